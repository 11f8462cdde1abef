// The window server stand-in, headless: frames, part codes, stacking, updates, tracking,
// injection, composing screens of different depths and the screenshot request.
// ctest-label: tsan
#include "wm.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "clock.h"
#include "golden_png.h"
#include "loop.h"
#include "test_support.h"
#include "text.h"
#include "wm_internal.h"

namespace {

using vexa_test::TempDir;

constexpr RGBColor kRed{65535, 0, 0};
constexpr RGBColor kBlue{0, 0, 65535};

RGBColor At(const PixMap *pm, s16 h, s16 v) { return GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, h, v)); }
bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

class Wm : public ::testing::Test {
 protected:
  void SetUp() override {
    TEXT_TEST_INSTALL({"Geneva"});
    LOOP_RESET();
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_HEADLESS));
  }
  void TearDown() override {
    WM_SET_DRAW_DUE_PROC(nullptr);
    WM_CLOSE();
    LOOP_RESET();
    CLK_TEST_REMOVE();
    TEXT_TEST_REMOVE();
  }
  static WindowRef Make(u16 frame, Rect content, u32 attrs = kWM_ATTR_CLOSE_BOX | kWM_ATTR_ZOOM_BOX) {
    WindowRef w = WM_NEW_WINDOW(frame, attrs, &content);
    EXPECT_NE(w, nullptr);
    return w;
  }
  static void Fill(WindowRef w, RGBColor c) {
    CGrafPtr save;
    GDHandle dev;
    GetGWorld(&save, &dev);
    SetGWorld(WM_GET_PORT(w), nullptr);
    RGBForeColor(&c);
    Rect r = WM_GET_PORT(w)->portRect;
    PaintRect(&r);
    SetGWorld(save, dev);
  }
  // Every queued event, in order.
  static std::vector<LOOP_EVENT> Drain() {
    std::vector<LOOP_EVENT> out;
    LOOP_EVENT e;
    while (LOOP_PENDING() && LOOP_RECEIVE_NEXT_EVENT(0, &e) == kLOOP_OK) out.push_back(e);
    return out;
  }
};

TEST_F(Wm, FrameWidthsAreFixedPerStyle) {
  struct Row {
    u16 frame;
    WM_FRAME_WIDTHS widths;
  } rows[] = {
      {kWM_FRAME_DOCUMENT, {1, 22, 1, 1}},
      {kWM_FRAME_UTILITY, {1, 11, 1, 1}},
      {kWM_FRAME_PLAIN, {0, 0, 0, 0}},
      {kWM_FRAME_DRAWER, {0, 0, 0, 0}},
  };
  for (const Row &row : rows) {
    WindowRef w = Make(row.frame, Rect{100, 100, 200, 300});
    WM_FRAME_WIDTHS f;
    WM_GET_FRAME_WIDTHS(w, &f);
    EXPECT_EQ(f.left, row.widths.left) << row.frame;
    EXPECT_EQ(f.top, row.widths.top) << row.frame;
    Rect s;
    WM_GET_STRUCTURE_RECT(w, &s);
    EXPECT_EQ(s.top, 100 - row.widths.top);
    EXPECT_EQ(s.right, 300 + row.widths.right);
    EXPECT_EQ(WM_GET_PORT(w)->portRect.right, 200);
    WM_DISPOSE_WINDOW(w);
    EXPECT_FALSE(WM_IS_WINDOW(w));
  }
}

TEST_F(Wm, PartCodesOfTheFrontMostVisibleWindow) {
  WindowRef back = Make(kWM_FRAME_DOCUMENT, Rect{100, 100, 300, 400});
  WindowRef front = Make(kWM_FRAME_DOCUMENT, Rect{150, 150, 250, 250});
  WindowRef hidden = Make(kWM_FRAME_DOCUMENT, Rect{100, 100, 300, 400});
  WM_SHOW(back);
  WM_SHOW(front);
  WM_BRING_TO_FRONT(hidden);
  WM_BRING_TO_FRONT(front);
  struct Row {
    Point where;
    s16 part;
    WindowRef window;
  } rows[] = {
      {{5, 500}, kWM_IN_MENU_BAR, nullptr},
      {{600, 600}, kWM_IN_DESK, nullptr},
      {{200, 200}, kWM_IN_CONTENT, front},
      {{290, 390}, kWM_IN_CONTENT, back},
      {{128 + 11, 150 + 12}, kWM_IN_GO_AWAY, front},        // close box: 6 in, centred in the bar
      {{128 + 11, 250 + 1 - 6 - 6}, kWM_IN_ZOOM_IN, front},  // zoom box at the right end
      {{128 + 11, 200}, kWM_IN_DRAG, front},
      {{299, 250}, kWM_IN_CONTENT, back},
      {{300, 250}, kWM_IN_DRAG, back},  // the outline
  };
  for (const Row &row : rows) {
    WindowRef hit = reinterpret_cast<WindowRef>(1);
    EXPECT_EQ(WM_FIND_WINDOW(row.where, &hit), row.part) << row.where.v << "," << row.where.h;
    EXPECT_EQ(hit, row.window) << row.where.v << "," << row.where.h;
  }
  WM_SET_COLLAPSED(front, true);
  WindowRef hit;
  EXPECT_EQ(WM_FIND_WINDOW(Point{200, 200}, &hit), kWM_IN_CONTENT);
  EXPECT_EQ(hit, back);
}

TEST_F(Wm, StackingFrontToBack) {
  WindowRef a = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 100, 100});
  WindowRef b = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 100, 100});
  WindowRef c = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 100, 100});
  EXPECT_EQ(WM_FRONT_WINDOW(false), a);  // new windows join at the back
  WM_BRING_TO_FRONT(c);
  WM_SEND_BEHIND(a, c);
  EXPECT_EQ(WM_FRONT_WINDOW(false), c);
  EXPECT_EQ(WM_NEXT_WINDOW(c, false), a);
  EXPECT_EQ(WM_NEXT_WINDOW(a, false), b);
  EXPECT_EQ(WM_NEXT_WINDOW(b, false), nullptr);
  EXPECT_EQ(WM_FRONT_WINDOW(true), nullptr);
  WM_SHOW(b);
  EXPECT_EQ(WM_FRONT_WINDOW(true), b);
}

TEST_F(Wm, ADrawerHangsOffItsParentAndFollowsIt) {
  WindowRef parent = Make(kWM_FRAME_DOCUMENT, Rect{100, 100, 300, 400});
  WindowRef drawer = Make(kWM_FRAME_DRAWER, Rect{0, 0, 50, 120}, 0);
  WindowRef other = Make(kWM_FRAME_DOCUMENT, Rect{100, 100, 300, 400});
  WM_SET_DRAWER_PARENT(drawer, parent);
  EXPECT_EQ(WM_GET_DRAWER_PARENT(drawer), parent);
  for (WindowRef w : {parent, drawer, other}) WM_SHOW(w);
  auto expect_beside = [&](const char *when) {
    Rect ps, dc, pc;
    WM_GET_STRUCTURE_RECT(parent, &ps);
    WM_GET_CONTENT_RECT(parent, &pc);
    WM_GET_CONTENT_RECT(drawer, &dc);
    EXPECT_EQ(dc.left, ps.right) << when;
    EXPECT_EQ(dc.top, pc.top + 20) << when;
    EXPECT_EQ(dc.bottom - dc.top, pc.bottom - pc.top - 40) << when;
    EXPECT_EQ(dc.right - dc.left, 120) << when << ": the drawer keeps its own width";
  };
  expect_beside("attached");
  WM_MOVE(parent, 10, 60);
  expect_beside("parent moved");
  WM_SIZE(parent, 200, 400);
  expect_beside("parent sized");

  WM_BRING_TO_FRONT(other);
  WM_BRING_TO_FRONT(parent);
  EXPECT_EQ(WM_FRONT_WINDOW(true), parent);
  EXPECT_EQ(WM_NEXT_WINDOW(parent, true), drawer) << "right behind its parent";
  EXPECT_EQ(WM_NEXT_WINDOW(drawer, true), other);
  WM_SEND_BEHIND(parent, other);
  EXPECT_EQ(WM_NEXT_WINDOW(parent, true), drawer);

  // Shown only while the parent shows; a drawer never takes a click for a hidden parent.
  Rect dc;
  WM_GET_CONTENT_RECT(drawer, &dc);
  const Point inside{s16(dc.top + 5), s16(dc.left + 5)};
  WindowRef hit = nullptr;
  WM_BRING_TO_FRONT(parent);
  EXPECT_EQ(WM_FIND_WINDOW(inside, &hit), kWM_IN_CONTENT);
  EXPECT_EQ(hit, drawer);
  WM_HIDE(parent);
  EXPECT_FALSE(WM_IS_VISIBLE(drawer));
  WM_FIND_WINDOW(inside, &hit);
  EXPECT_NE(hit, drawer);
  WM_SHOW(parent);
  EXPECT_TRUE(WM_IS_VISIBLE(drawer)) << "it opens again with its parent";
  WM_DISPOSE_WINDOW(parent);
  EXPECT_EQ(WM_GET_DRAWER_PARENT(drawer), nullptr);
  EXPECT_FALSE(WM_IS_VISIBLE(drawer)) << "closed with its parent";

  // Only drawers take a parent, and drawers do not nest.
  WM_SET_DRAWER_PARENT(other, drawer);
  EXPECT_EQ(WM_GET_DRAWER_PARENT(other), nullptr);
}

TEST_F(Wm, OneUpdateEventUntilTheUpdateBegins) {
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 150, 250});
  Rect part{0, 0, 10, 10};
  WM_INVAL_RECT(w, &part);
  EXPECT_EQ(LOOP_PENDING(), 0u) << "a hidden window gets no update event";
  WM_SHOW(w);
  WM_INVAL_RECT(w, &part);
  auto events = Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventClass, kLOOP_CLASS_WIND);
  EXPECT_EQ(events[0].kind, 1u);
  EXPECT_EQ(events[0].window, w);
  Rect bounds;
  ASSERT_TRUE(WM_GET_UPDATE_BOUNDS(w, &bounds));
  EXPECT_EQ(bounds.right, 200);
  WM_BEGIN_UPDATE(w);
  EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(w, nullptr));
  Rect clip;
  GetRegionBounds(&WM_GET_PORT(w)->clip, &clip);
  EXPECT_EQ(clip.right, bounds.right) << "the clip is the update region while the update runs";
  WM_END_UPDATE(w);
  WM_INVAL_RECT(w, &part);
  WM_VALID_RECT(w, &part);
  EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(w, nullptr));
  EXPECT_EQ(Drain().size(), 1u) << "a new invalidation after the update posts again";
}

// A shown window is drawn at its update, or, when its pixels are wanted first (a composed
// screen, its PNG), by the installed proc then; never a hidden one, one whose update has begun,
// or one with nothing due.
TEST_F(Wm, WhatWantsAWindowsPixelsHasItsDuePartDrawnFirst) {
  static std::vector<WindowRef> drawn;
  drawn.clear();
  WM_SET_DRAW_DUE_PROC([](WindowRef w) {
    drawn.push_back(w);
    WM_BEGIN_UPDATE(w);
    Fill(w, kRed);
    WM_END_UPDATE(w);
  });
  WindowRef w = Make(kWM_FRAME_PLAIN, Rect{100, 100, 140, 140}), hidden = Make(kWM_FRAME_PLAIN, Rect{0, 0, 20, 20});
  WM_SHOW(w);
  const Rect part{0, 0, 10, 10};
  WM_INVAL_RECT(hidden, &part);
  for (int i = 0; i < 2; ++i) {
    GWorldPtr screen = WM_COMPOSE_SCREEN(0);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(Same(At(&screen->pixmap, 120, 120), kRed)) << "the screen shows the window drawn";
    DisposeGWorld(screen);
  }
  EXPECT_EQ(drawn, std::vector<WindowRef>{w}) << "drawn once, the hidden window not at all";
  WM_INVAL_RECT(w, &part);
  WM_BEGIN_UPDATE(w);
  WM_DRAW_DUE(w);
  WM_END_UPDATE(w);
  EXPECT_EQ(drawn.size(), 1u) << "drawn again inside its own update";
  WM_INVAL_RECT(w, &part);
  vexa_test::TempDir dir;
  std::string why;
  ASSERT_TRUE(WM_WRITE_WINDOW_PNG(w, (dir / "w.png").string(), &why)) << why;
  EXPECT_EQ(drawn.size(), 2u) << "the window's picture is drawn before it is written";
}

TEST_F(Wm, ResizeKeepsWhatWasDrawnAndInvalidatesTheNewStrips) {
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 90, 90});
  WM_SHOW(w);
  WM_BEGIN_UPDATE(w);
  WM_END_UPDATE(w);
  Drain();
  Fill(w, kRed);
  WM_SIZE(w, 60, 30);
  const PixMap *pm = &WM_GET_PORT(w)->pixmap;
  EXPECT_TRUE(Same(At(pm, 0, 0), kRed));
  EXPECT_TRUE(Same(At(pm, 39, 29), kRed));
  Rect bounds;
  ASSERT_TRUE(WM_GET_UPDATE_BOUNDS(w, &bounds));
  EXPECT_EQ(bounds.left, 40);
  EXPECT_EQ(bounds.right, 60);
}

// Pages of [at, at + bytes) the system has given the process, after the first.
size_t ResidentAfterFirst(const void *at, size_t bytes) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (uintptr_t(at) + page - 1) / page * page + page;
  const uintptr_t to = (uintptr_t(at) + bytes) / page * page;
  if (to <= from) return 0;
  std::vector<unsigned char> in((to - from) / page);
  if (::mincore(reinterpret_cast<void *>(from), to - from, in.data()) != 0) return size_t(-1);
  return size_t(std::count_if(in.begin(), in.end(), [](unsigned char r) { return r & 1; }));
}

// A window's store is touched first when the window is drawn into or its pixels are read: made,
// titled, lit, coloured, sized and shown, it takes no memory until its update draws it; read
// first (a composed screen), it is filled with its colour and its frame is there.
TEST_F(Wm, AWindowNeitherDrawnNorReadLeavesItsStoreUntouched) {
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 700, 700}, 32, true}});
  const RGBColor grey{0x5050, 0x5050, 0x5050};
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{40, 20, 640, 620});
  WM_SET_TITLE(w, "Monitor");
  WM_HILITE(w, true);
  WM_SET_CONTENT_COLOR(w, &grey);
  WM_SIZE(w, 590, 590);
  const PixMap *store = &w->store->pixmap;
  const size_t bytes = size_t(store->rowBytes) * size_t(store->bounds.bottom);
  EXPECT_EQ(ResidentAfterFirst(store->baseAddr, bytes), 0u) << "pages of a hidden window's store touched";
  WM_SHOW(w);
  EXPECT_EQ(ResidentAfterFirst(store->baseAddr, bytes), 0u) << "pages of a window shown but not drawn touched";
  GWorldPtr screen = WM_COMPOSE_SCREEN(0);
  ASSERT_NE(screen, nullptr);
  const PixMap *pm = &WM_GET_PORT(w)->pixmap;
  for (const auto &[h, v] : {std::pair{0, 0}, {589, 0}, {0, 589}, {589, 589}})
    EXPECT_TRUE(Same(At(pm, s16(h), s16(v)), grey)) << h << "," << v;
  EXPECT_TRUE(Same(At(&screen->pixmap, 300, 300), grey)) << "the content on the screen";
  const RGBColor line{0x4444, 0x4444, 0x4444};
  for (const auto &[h, v] : {std::pair{19, 300}, {300, 630}, {610, 300}, {300, 39}})
    EXPECT_TRUE(Same(At(&screen->pixmap, s16(h), s16(v)), line)) << "the frame at " << h << "," << v;
  DisposeGWorld(screen);
}

// A window shown and sized before its update came keeps all of its content due, not only
// the strips the size added: nothing of it is left undrawn.
TEST_F(Wm, ResizeBeforeTheUpdateKeepsWhatWasDue) {
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 90, 90});
  WM_SHOW(w);
  WM_SIZE(w, 60, 30);
  Rect bounds;
  ASSERT_TRUE(WM_GET_UPDATE_BOUNDS(w, &bounds));
  EXPECT_EQ(std::vector<s16>({bounds.top, bounds.left, bounds.bottom, bounds.right}), std::vector<s16>({0, 0, 30, 60}))
      << "the whole content, cut to its new size";
  WM_SIZE(w, 20, 20);
  ASSERT_TRUE(WM_GET_UPDATE_BOUNDS(w, &bounds));
  EXPECT_EQ(std::vector<s16>({bounds.top, bounds.left, bounds.bottom, bounds.right}), std::vector<s16>({0, 0, 20, 20}));
  EXPECT_EQ(Drain().size(), 1u) << "one update for all of it";
}

// A window given its colour after it was made shows that colour everywhere, also after it grows:
// no part of its first size keeps the white it was made with.
TEST_F(Wm, TheContentColourFillsTheWholeContentAndItsNewStrips) {
  const RGBColor grey{0x5050, 0x5050, 0x5050};
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{50, 50, 90, 90});
  WM_SHOW(w);
  WM_BEGIN_UPDATE(w);
  CGrafPtr was;
  GDHandle device;
  GetGWorld(&was, &device);
  SetGWorld(WM_GET_PORT(w), nullptr);  // its update draws: the content is filled in white
  SetGWorld(was, device);
  WM_END_UPDATE(w);
  Drain();
  WM_SET_CONTENT_COLOR(w, &grey);
  Rect bounds;
  ASSERT_TRUE(WM_GET_UPDATE_BOUNDS(w, &bounds)) << "the content is drawn anew";
  EXPECT_EQ(bounds.right - bounds.left, 40);
  WM_BEGIN_UPDATE(w);
  WM_END_UPDATE(w);
  WM_SIZE(w, 80, 70);
  const PixMap *pm = &WM_GET_PORT(w)->pixmap;
  for (const auto &[h, v] : {std::pair{0, 0}, {39, 39}, {79, 0}, {0, 69}, {79, 69}})
    EXPECT_TRUE(Same(At(pm, s16(h), s16(v)), grey)) << h << "," << v;
}

TEST_F(Wm, TrackingFollowsTheInjectedPointerUntilRelease) {
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{100, 100, 200, 300});
  WM_SHOW(w);
  Drain();
  Point close{89, 111};  // structure top 78, box 5 down and 6 in, 12 wide
  // Released inside the close box, after a detour; a key typed meanwhile waits.
  // What the user did after the release, queued before the tracking began (a loaded machine),
  // stays behind the key typed during it.
  WM_INJECT_MOUSE_MOVE(Point{300, 300});
  WM_INJECT_KEY(0, 'a');
  WM_INJECT_MOUSE_UP(close);
  WM_INJECT_KEY(0, 'b');
  EXPECT_TRUE(WM_TRACK_BOX(w, close, kWM_IN_GO_AWAY));
  auto kept = Drain();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].eventClass, kLOOP_CLASS_KEYB);
  EXPECT_EQ(kept[0].charCode, 'a');
  EXPECT_EQ(kept[1].charCode, 'b');
  WM_INJECT_MOUSE_UP(Point{300, 300});
  EXPECT_FALSE(WM_TRACK_BOX(w, close, kWM_IN_GO_AWAY));

  // Dragging by the title bar, never above the limit.
  WM_INJECT_MOUSE_MOVE(Point{90, 150});
  WM_INJECT_MOUSE_UP(Point{10, 160});
  int steps = 0;
  EXPECT_TRUE(WM_DRAG_WINDOW(w, Point{90, 110}, 44, [](void *n) { ++*static_cast<int *>(n); }, &steps));
  Rect c;
  WM_GET_CONTENT_RECT(w, &c);
  EXPECT_EQ(c.left, 150);
  EXPECT_EQ(c.top, 44);
  EXPECT_EQ(steps, 1);

  // Growing within limits: (height << 16) | width.
  Rect limits{50, 80, 120, 500};
  WM_INJECT_MOUSE_UP(Point{s16(c.bottom + 100), s16(c.right + 300)});
  EXPECT_EQ(WM_GROW_WINDOW(w, Point{c.bottom, c.right}, &limits), (120 << 16) | 500);
  WM_INJECT_MOUSE_UP(Point{c.bottom, c.right});
  EXPECT_EQ(WM_GROW_WINDOW(w, Point{c.bottom, c.right}, &limits), 0);
}

TEST_F(Wm, InjectedEventsCarryTicksStateAndParameters) {
  CLK_TEST_SET_TICKS(4242);
  WM_INJECT_MOUSE_DOWN(Point{10, 20}, 1, 0x200);
  EXPECT_TRUE(WM_BUTTON());
  EXPECT_EQ(WM_GET_MOUSE().h, 20);
  WM_INJECT_MOUSE_MOVE(Point{11, 21});
  WM_INJECT_MOUSE_UP(Point{12, 22});
  EXPECT_FALSE(WM_BUTTON());
  WM_INJECT_WHEEL(Point{1, 1}, -3);
  WM_INJECT_MODIFIERS(0x100);
  WM_INJECT_ACTIVATE(false);
  WM_INJECT_OPEN_DOCUMENTS({"/tmp/a.dv"});
  WM_INJECT_QUIT();
  auto e = Drain();
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0].tick, 4242u);
  EXPECT_EQ(e[0].kind, 1u);
  EXPECT_EQ(e[0].modifiers, 0x200u);
  EXPECT_TRUE(e[0].has & kLOOP_HAS_BUTTON);
  EXPECT_EQ(e[1].kind, 6u) << "a move with the button down is a drag";
  EXPECT_EQ(e[2].kind, 2u);
  EXPECT_EQ(e[3].kind, 10u);
  EXPECT_EQ(e[3].wheelDelta, -3);
  EXPECT_EQ(e[4].eventClass, kLOOP_CLASS_KEYB);
  EXPECT_EQ(e[4].kind, 4u);
  EXPECT_EQ(WM_CURRENT_MODIFIERS(), 0x100u);
  EXPECT_EQ(e[5].eventClass, kLOOP_CLASS_APPL);
  EXPECT_EQ(e[5].kind, 2u);
  EXPECT_EQ(e[6].aeID, kLOOP_AE_OPEN_DOCS);
  ASSERT_EQ(e[6].docs.size(), 1u);
  EXPECT_EQ(e[7].aeID, kLOOP_AE_QUIT);
}

TEST_F(Wm, TwoScreensOfDifferentDepthsCompose) {
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 200, 300}, 32, true}, WM_SCREEN{Rect{0, 300, 200, 500}, 8, false}});
  Rect a;
  ASSERT_TRUE(WM_GET_SCREEN_AVAILABLE(0, &a));
  EXPECT_EQ(a.top, kWM_MENU_BAR_HEIGHT);
  ASSERT_TRUE(WM_GET_SCREEN_AVAILABLE(1, &a));
  EXPECT_EQ(a.top, 0);
  WindowRef w = Make(kWM_FRAME_PLAIN, Rect{50, 250, 100, 350}, 0);
  Fill(w, kRed);
  WM_SHOW(w);
  GWorldPtr main = WM_COMPOSE_SCREEN(0), side = WM_COMPOSE_SCREEN(1);
  ASSERT_TRUE(main && side);
  EXPECT_EQ(main->pixmap.pixelSize, 32);
  EXPECT_EQ(side->pixmap.pixelSize, 8);
  EXPECT_TRUE(Same(At(&main->pixmap, 299, 60), kRed));
  EXPECT_TRUE(Same(At(&side->pixmap, 0, 60), kRed)) << "pure red is in the 8-bit table";
  EXPECT_TRUE(Same(At(&main->pixmap, 10, 5), RGBColor{65535, 65535, 65535})) << "menu bar on the main screen";
  EXPECT_FALSE(Same(At(&side->pixmap, 10, 5), RGBColor{65535, 65535, 65535})) << "no menu bar on the other";
  DisposeGWorld(main);
  DisposeGWorld(side);
  // Half transparent over the desktop: a blend, neither one nor the other.
  WM_SET_ALPHA(w, 0.5f);
  main = WM_COMPOSE_SCREEN(0);
  RGBColor mid = At(&main->pixmap, 260, 60);
  EXPECT_FALSE(Same(mid, kRed));
  EXPECT_GT(mid.red, 0x8000);
  DisposeGWorld(main);
  EXPECT_EQ(WM_COMPOSE_SCREEN(2), nullptr);
}

TEST_F(Wm, FramesDrawnForHighlightAndTitle) {
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 120, 200}, 32, true}});
  WindowRef w = Make(kWM_FRAME_DOCUMENT, Rect{50, 20, 100, 180});
  WM_SET_TITLE(w, "Monitor");
  Fill(w, kBlue);
  WM_SHOW(w);
  WM_HILITE(w, true);
  GWorldPtr s = WM_COMPOSE_SCREEN(0);
  EXPECT_TRUE(vexa_test::MatchesGolden(&s->pixmap, "tests/platform/golden/wm_framed_window.png"));
  DisposeGWorld(s);
  TempDir dir;
  std::string why;
  EXPECT_TRUE(WM_WRITE_WINDOW_PNG(w, (dir / "w.png").string(), &why)) << why;
  u32 width = 0, height = 0;
  vexa_test::ReadPngRgb((dir / "w.png").string(), &width, &height);
  EXPECT_EQ(width, 162u);
  EXPECT_EQ(height, 73u);
}

TEST_F(Wm, ScreenshotRequestWritesEveryScreenOnTheLoopThread) {
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 100, 100}, 32, true}, WM_SCREEN{Rect{0, 100, 50, 150}, 16, false}});
  TempDir dir;
  std::string why;
  ASSERT_TRUE(WM_SET_SCREENSHOT_FOLDER((dir / "shots").string(), &why)) << why;  // made when missing
  ASSERT_EQ(::raise(SIGUSR1), 0);
  // The service thread hands the request to the loop: wait for it with a wall-clock deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (WM_SCREENSHOTS_TAKEN() == 0 && std::chrono::steady_clock::now() < deadline)
    LOOP_RECEIVE_NEXT_EVENT(1.0, nullptr);
  ASSERT_EQ(WM_SCREENSHOTS_TAKEN(), 1u) << "no screenshot within 30 s of SIGUSR1";
  u32 w = 0, h = 0;
  EXPECT_FALSE(vexa_test::ReadPngRgb((dir / "shots" / "screen-0-1.png").string(), &w, &h).empty());
  EXPECT_EQ(w, 100u);
  EXPECT_FALSE(vexa_test::ReadPngRgb((dir / "shots" / "screen-1-1.png").string(), &w, &h).empty());
  EXPECT_EQ(h, 50u);
  vexa_test::write_file(dir / "file", "x");
  EXPECT_FALSE(WM_SET_SCREENSHOT_FOLDER((dir / "file" / "shots").string(), &why));
  EXPECT_NE(why.find("screenshot folder"), std::string::npos) << why;
}

TEST_F(Wm, X11WithoutADisplayIsRefusedWithAReason) {
  WM_CLOSE();
  const char *old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  ::setenv("DISPLAY", ":9999", 1);  // no server answers there
  std::string why;
  EXPECT_FALSE(WM_OPEN(kWM_BACKEND_X11, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(WM_OPEN(kWM_BACKEND_AUTO));
  EXPECT_EQ(WM_BACKEND(), kWM_BACKEND_HEADLESS) << "auto falls back to headless";
  if (old)
    ::setenv("DISPLAY", saved.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

// Input times of the display server carried onto our ticks: clicks the hand made a second
// apart stay 60 ticks apart though both are read at once, and two made 200 ms apart 12 ticks
// apart though read 50 ticks apart; a reckoning over two seconds off starts anew.
TEST(WmServerClock, InputKeepsTheSpacingTheServerGaveItHoweverLateItIsRead) {
  const struct {
    const char *what;
    u32 serverMs, now, tick;
  } steps[] = {
      {"the first event, read late", 10000, 1000, 1000},
      {"a click a second later, read at once with it", 11000, 1001, 1060},
      {"a click 200 ms on, read 50 ticks later", 11200, 1051, 1072},
      {"read over two seconds late: a fresh reckoning", 11300, 1300, 1300},
      {"the server's clock wrapped", 5, 1310, 1310},
      {"and on from there", 505, 1345, 1340},
      {"stamped over two seconds ahead: a fresh reckoning", 3000, 1350, 1350},
  };
  WM_SERVER_CLOCK clock;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(_WM_TICK_OF_SERVER_TIME(&clock, s.serverMs, s.now), s.tick);
  }
}

}  // namespace
