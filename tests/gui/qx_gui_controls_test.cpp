// Built-in controls on real elements of a headless window: drawing by state, titles, tracking a
// press with injected mouse events, typed values, sizing to the title, icon and branded sets,
// pictures, labels, group boxes, separators, progress bars and blinking.
#include "qx_gui.h"
#include "qx_menus.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_resources.h"
#include "clock.h"
#include "core_fixture.h"
#include "counted.h"
#include "gdi_fixture.h"
#include "golden_png.h"
#include "headless_views.h"
#include "loop.h"
#include "qx_draw.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "window_fixture.h"
#include "wm.h"

namespace {

using gdi_test::Px;
using gdi_test::Same;
using vexa_test::Counted;

// Pen colours of the headless appearance (headless_views.h): part, state -> applied colour.
constexpr RGBColor kLight{65535, 65535, 65535};   // part 0
constexpr RGBColor kDark{0x8888, 0x8888, 0x8888};  // part 1
constexpr RGBColor kShadow{0x4444, 0x4444, 0x4444};  // part 2
constexpr RGBColor kText{0, 0, 0};                // part 3
constexpr RGBColor kBack{0xDDDD, 0xDDDD, 0xDDDD};  // window background, part 4 state 1
constexpr RGBColor kFace{0xEEEE, 0xEEEE, 0xEEEE};  // part 5 state 1
constexpr RGBColor kFrameOn{0x2222, 0x2222, 0x2222};   // parts 6 and 8 in state 1, part 8 in state 2
constexpr RGBColor kFrameOff{0x5555, 0x5555, 0x5555};  // part 8 state 0
constexpr RGBColor kBar{0xCECE, 0xCECE, 0xFFFF};       // part 7
constexpr RGBColor kBase{0xC000, 0xC000, 0xC000};      // applied colour 9
constexpr RGBColor kRed{65535, 0, 0};
// This green matches no pen colour above, so counting it finds only ink drawn in a control's
// custom colour.
constexpr RGBColor kCustom{0, 0x9999, 0};

// A 4 x 4 red colour icon (A, R, G, B rows), a grey 10 x 20 picture, branded sets and an item
// list whose first item is a check box.
std::string Resources() {
  // The icon is its two dimensions followed by 16 opaque red pixels. Tests count kRed and expect
  // 16 when it is drawn at its own size.
  std::string icon = "data 'cicn' (400) { u16 4, u16 4";
  for (int i = 0; i < 16; ++i) icon += ", $\"FF FF 00 00\"";
  icon += " }\n";
  // The ids are linked: set 600 names picture 500, while sets 601 and 402 name icon 400. Tests
  // also rely on ids 501 and 999 being absent, so new resources must not take them.
  return icon +
         "data 'PICT' (500) { u16 0  rect 0, 0, 10, 20  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24"
         "  u16 0x001A  u16 0x8000  u16 0x8000  u16 0x8000  u16 0x0031  rect 0, 0, 10, 20  u16 0x00FF }\n"
         "data 'JVQB' (600) { s16 500  s16 0  s16 0  s16 0  s16 1  s16 0  s16 1  s16 1 }\n"
         "data 'JVQB' (601) { s16 400  s16 0  s16 0  s16 0  s16 0  s16 0  s16 0  s16 0 }\n"
         "data 'GSSB' (402) { s16 400  s16 0  s16 0  s16 0  s16 0 }\n"
         "data 'DITL' (700) { s16 0  u32 0  rect 10, 20, 50, 120  u8 5  pstring \"Wrap me\" }\n";
}

// One message as the window's hook heard it. The pointer is kept only to compare addresses and may
// be stale by the time a test looks at it.
struct Told {
  s16 message, p2, index;
  void *ptr;
};

// Each test works on a real window whose hook records control messages in heard_. Tracking runs
// until the button is released and does not return in between, so a test steers it from
// onMessage_, which the hook calls while tracking is under way and which injects the next mouse
// events.
class Controls : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Applied colours are numbered from 1 and the array from 0, so index 8 holds colour 9, the
    // base for gradients and shaded marks.
    ap.colors[8] = kBase;
    vexa_test::SetCounted(ap.fontNames[0], "Geneva");
    vexa_test::SetCounted(ap.fontNames[1], "Chicago");
    ap.fontSizes[0] = 9;
    ap.fontSizes[1] = 12;
    // The resources are opened before any control exists, because icon, picture and branded
    // controls look up their data when they are created.
    res_ = vexa_test::OpenResourceSource(Resources(), "controls.r");
    _QXGUI_INIT();
    window_ = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, Hook, this, 0, nullptr, 0);
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 320, 240, 0);
    QX_WIND_SHOW(window_);
    // Showing the window may draw and send messages, so pixels and record are both reset to give
    // each test a known start.
    Clear();
    heard_.clear();
  }
  void TearDown() override {
    // The hook gets null data from here on and returns at once, so messages sent while the windows
    // are torn down do not reach this fixture. window_ is null if SetUp stopped early.
    if (window_) window_->hookData = nullptr;
    // Windows go before the resource file is closed, since their controls may still hold data
    // loaded from it.
    _QX_WIND_TEST_RESET();
    if (res_ > 0) CloseResFile(res_);
    WindowTest::TearDown();
  }

  static s32 Hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *data) {
    auto *t = static_cast<Controls *>(data);
    if (!t) return 0;
    switch (message) {
      case kQX_WIND_MSG_ELEMENT_HIT:
      case kQX_WIND_MSG_VALUE_CHANGED:
      case kQX_WIND_MSG_MENU_ITEM:
      case kQX_WIND_MSG_MENU_OPEN:
      case kQX_WIND_MSG_BUTTON_HELD:
      case kQX_WIND_MSG_BUTTON_PRESSED:
      case kQX_WIND_MSG_BUTTON_RELEASED: t->heard_.push_back(Told{message, p2, index, ptr}); break;
      default: break;
    }
    // The callback runs after the message has been recorded, so a test that looks at heard_ from
    // inside it already finds the current message.
    if (t->onMessage_) t->onMessage_(message);
    // By default the hook answers 0 and the window's own reaction to a hit, such as flipping a
    // check box, does not happen. Tests that need it set standard_.
    return t->standard_ ? QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr) : 0;
  }
  // The control messages the window heard, in order.
  std::vector<s16> Heard() const {
    std::vector<s16> out;
    for (const auto &h : heard_) out.push_back(h.message);
    return out;
  }

  // Returns null when the control refuses to be created, for example because its resource is
  // missing. The bounds are top, left, bottom, right, and some kinds shrink them to fit their
  // title or image.
  QX_ELEMENT *Add(u16 kind, Rect bounds, const std::string &title = "", u16 parameter = 0) {
    Counted t(title);
    return QX_ELEMENT_ADD(window_, kind, 0, &bounds, parameter, t, nullptr);
  }
  QX_GDI &Gdi() { return window_->view->gdi; }
  // The horizontal position comes first here, while Point and Rect put the vertical one first:
  // At(25, 20) is the pixel of Point{20, 25}.
  RGBColor At(s16 h, s16 v) { return Px(Gdi(), h, v); }
  int Count(RGBColor c, const Rect &in) { return gdi_test::Count(Gdi(), c, &in); }
  // The whole content in a colour none of the controls uses.
  void Clear() {
    QX_GDI_SAVE save;
    // The view's context must be entered before painting, as drawing into a context that is not
    // current is refused.
    GDI_ENTER(&Gdi(), &save);
    GDI_SET_FORE_RGB(&Gdi(), 0x1111, 0x7777, 0x1111);
    DRW_PAINT_RECT(&Gdi(), &Gdi().bounds);
    GDI_LEAVE(&Gdi(), &save);
  }
  void Draw(QX_ELEMENT *e) {
    // Wiping the content first means that any control colour found afterwards was put there by
    // this one draw.
    Clear();
    QX_ELEMENT_DRAW(e);
  }
  Point Global(Point local) {
    Point g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &g);
    return g;
  }
  // The button held down at a local point, as the window layer sees it when tracking starts.
  void Press(Point local) {
    WM_INJECT_MOUSE_DOWN(Global(local));
    // The press is taken in before tracking starts, so that the tracker finds the button already
    // down.
    LOOP_FLUSH_INPUT();
  }

  s16 res_ = -1;
  QX_WINDOW *window_ = nullptr;
  std::vector<Told> heard_;
  std::function<void(s16)> onMessage_;
  bool standard_ = false;  // the hook falls back on the window's default handling
};

// ---- push buttons ------------------------------------------------------------------------------

TEST_F(Controls, PushButtonsDrawTheirFramesByState) {
  // Each row gives the colours at three sample points. For the button at left 20 and top 20 they
  // are (25, 20), (25, 21) and (23, 30), which are clear of the rounded view of the corners and of
  // any title.
  struct Row {
    const char *what;
    u16 kind;
    u32 flags, value;
    RGBColor outerTop, innerTop, middle;  // at (left + 5, top), (left + 5, top + 1), (left + 3, mid)
  } rows[] = {
      {"up", kQX_ELEM_KIND_PUSH_BUTTON, 0, 0, kLight, kShadow, kBack},
      {"flat up", kQX_ELEM_KIND_PUSH_BUTTON, kQX_ELEM_FLAG_FLAT, 0, kShadow, kBack, kBack},
      {"pressed", kQX_ELEM_KIND_PUSH_BUTTON, 0, 3, kLight, kLight, kFace},
      {"on", kQX_ELEM_KIND_PUSH_BUTTON, 0, 1, kLight, kLight, kFace},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    QX_ELEMENT *b = Add(row.kind, Rect{20, 20, 40, 100});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->hook, QXGUI_BUT_NORMAL);
    // Flags and value are written straight into the element, which neither draws nor tells the
    // window. Draw then shows that state alone.
    b->flags |= row.flags;
    b->value = row.value;
    Draw(b);
    EXPECT_TRUE(Same(At(25, 20), row.outerTop));
    EXPECT_TRUE(Same(At(25, 21), row.innerTop));
    EXPECT_TRUE(Same(At(23, 30), row.middle));
    QX_ELEMENT_KILL(window_, b);
  }
}

TEST_F(Controls, MonochromePushButtonsAreErasedOrBlackened) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{20, 20, 40, 100});
  constexpr RGBColor kBlack{0, 0, 0}, kWhite{65535, 65535, 65535};
  for (u32 value : {0u, 3u}) {
    SCOPED_TRACE(value);
    b->value = value;
    Clear();
    QX_GDI_SAVE save;
    GDI_ENTER(&Gdi(), &save);
    // The drawing function is called directly with a last argument of 0 for the monochrome look.
    // It does not go through QX_ELEMENT_DRAW, so the test enters the context itself.
    _QXGUI_BUT_NORMAL_DRAW_DO(&Gdi(), b, 0);
    GDI_LEAVE(&Gdi(), &save);
    EXPECT_TRUE(Same(At(20, 20), kBlack)) << "a one-pixel black frame";
    EXPECT_TRUE(Same(At(21, 21), value ? kBlack : kBack)) << "pressed: black inside the frame";
    EXPECT_TRUE(Same(At(40, 30), value ? kWhite : kBack));
  }
}

TEST_F(Controls, GradientButtonShadesTheBaseColourTopToBottom) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_GRADIENT_BUTTON, Rect{20, 20, 60, 100});
  ASSERT_EQ(b->hook, QXGUI_BUT_NORMAL);
  Draw(b);
  // Both samples lie near the left edge just inside the frame: row 21 is the first below the top
  // line, and row 58 is close to the exclusive bottom at 60.
  const RGBColor top = At(23, 21), bottom = At(23, 58);
  EXPECT_TRUE(Same(At(25, 20), kShadow)) << "a sunken frame";
  EXPECT_GT(top.red, bottom.red) << "80 % at the top, 60 % at the bottom";
  // The base red is 0xC000 = 49152, so about 39322 is expected at the top and 29491 at the bottom,
  // each within its tolerance.
  EXPECT_NEAR(top.red, kBase.red * 0.8, 0x300);
  EXPECT_NEAR(bottom.red, kBase.red * 0.6, 0x600);
  b->value = 3;
  Draw(b);
  // Pressing turns the shading round as well as lightening it, so now the lower sample is the
  // brighter one.
  EXPECT_GT(At(23, 57).red, At(23, 22).red) << "pressed: 80 % to 100 %";
}

TEST_F(Controls, PushButtonTitlesFollowTheirLastCharacter) {
  // Ink of the title in the frame pen, and what the string capture saw.
  auto draw = [&](const std::string &title, u32 flags = 0) {
    QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{20, 20, 50, 120}, title);
    b->flags |= flags;
    gSTRCAPSTATE.armed = 1;
    // The capture buffer is emptied before each draw, so an empty result means that no text was
    // drawn and not that an older title was left in it.
    gSTRCAP[0] = 0;
    Draw(b);
    gSTRCAPSTATE.armed = 0;
    // Both the enabled and the disabled frame pen are counted, so the ink is found whatever state
    // the flags put the button in.
    const int ink = Count(kFrameOn, b->bounds) + Count(kFrameOff, b->bounds);
    QX_ELEMENT_KILL(window_, b);
    return std::make_pair(vexa_test::Str(gSTRCAP), ink);
  };
  // A last '#', '^' or '[' is a style mark and is left out of the text. The same "OK" with '#' and
  // '^' makes the two ink counts comparable.
  const auto bold = draw("OK#"), plain = draw("OK^"), other = draw("OK"), play = draw(">[");
  EXPECT_EQ(bold.first, "OK");
  EXPECT_EQ(plain.first, "OK");
  EXPECT_EQ(other.first, "OK") << "an ordinary title keeps its last character";
  EXPECT_GT(bold.second, plain.second) << "'#' draws the title in bold";
  EXPECT_GT(plain.second, 0);
  EXPECT_EQ(play.first, "") << "'[' draws a symbol, not text";
  EXPECT_GT(play.second, 20) << "the play symbol";
}

TEST_F(Controls, PushButtonTitleColourByStateAndTheDefaultRing) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{30, 30, 60, 130}, "Go");
  Draw(b);
  EXPECT_GT(Count(kFrameOn, b->bounds), 0);
  EXPECT_GT(Count(kText, b->bounds), 0) << "a shadow in the text pen, one pixel lower right";
  b->customColor = kCustom;
  Draw(b);
  EXPECT_GT(Count(kCustom, b->bounds), 0);
  EXPECT_EQ(Count(kFrameOn, b->bounds), 0);
  // Only the enabled bit is cleared. The custom colour stays stored in the element and is merely
  // not used while it is disabled.
  b->flags &= ~kQX_ELEM_FLAG_ENABLED;
  Draw(b);
  EXPECT_EQ(Count(kCustom, b->bounds), 0) << "a disabled button ignores its custom colour";
  EXPECT_EQ(Count(kText, b->bounds), 0) << "and has no shadow";
  b->flags |= kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_DEFAULT;
  Draw(b);
  // The button's top is 30, so the ring takes rows 26 and 27 and leaves row 28 as a gap. It lies
  // outside the bounds, so erasing only the bounds would leave it behind.
  EXPECT_TRUE(Same(At(60, 26), kFrameOn)) << "the ring 4 pixels outside";
  EXPECT_TRUE(Same(At(60, 27), kFrameOn)) << "and 3 pixels outside";
  EXPECT_FALSE(Same(At(60, 28), kFrameOn));
  // The right edge 130 is exclusive and the last column inside is 129, so column 132 is the third
  // one outside.
  EXPECT_TRUE(Same(At(132, 45), kFrameOn)) << "right side: 3 pixels outside the exclusive edge";
}

// ---- tracking ----------------------------------------------------------------------------------

TEST_F(Controls, TrackingAcceptsAReleaseInsideAndRefusesOneOutside) {
  // While pressed, a button shows its old value plus 3: 0 becomes 3, 1 becomes 4 and 2 becomes 5.
  // The old value can therefore be recovered when the press ends.
  struct Row {
    const char *what;
    u16 kind;
    u32 start, pressed;
    bool outside, accepted;
  } rows[] = {
      {"push, released inside", kQX_ELEM_KIND_PUSH_BUTTON, 0, 3, false, true},
      {"push, released outside", kQX_ELEM_KIND_PUSH_BUTTON, 0, 3, true, false},
      {"check box on, inside", kQX_ELEM_KIND_CHECK_BOX, 1, 4, false, true},
      {"mixed check box, outside", kQX_ELEM_KIND_CHECK_BOX, 2, 5, true, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    heard_.clear();
    QX_ELEMENT *b = Add(row.kind, Rect{20, 20, 40, 100}, "Press");
    b->value = row.start;
    // 99 is no button value and marks that no press has been seen. Coming back inside sends the
    // pressed message again, and this check keeps the mouse events from being injected twice.
    u32 seen = 99;
    onMessage_ = [&](s16 m) {
      if (m != kQX_WIND_MSG_BUTTON_PRESSED || seen != 99) return;
      seen = b->value;
      const Point out = Global(Point{80, 200}), in = Global(Point{30, 30});
      // The whole path is queued during the first pressed message: out, in, perhaps out again,
      // then the release. The tracker works through it before it returns.
      WM_INJECT_MOUSE_MOVE(out);  // away and back: the press shows again
      WM_INJECT_MOUSE_MOVE(in);
      if (row.outside) WM_INJECT_MOUSE_MOVE(out);
      WM_INJECT_MOUSE_UP(row.outside ? out : in);
    };
    Point at{30, 30};
    Press(at);
    EXPECT_EQ(_QX_ELEMENT_TRACK(b, &at), row.accepted ? 1 : 0);
    // The callback refers to locals of this loop pass, so it is removed before they go out of
    // scope and before the kill can send a message.
    onMessage_ = nullptr;
    EXPECT_EQ(seen, row.pressed);
    EXPECT_EQ(b->value, row.start) << "tracking never changes the value for good";
    // pressed, left, back inside, released: the old value is told as pressed when it is not 0
    const s16 back = row.start ? kQX_WIND_MSG_BUTTON_PRESSED : kQX_WIND_MSG_BUTTON_RELEASED;
    // From 0 the window hears pressed, released, pressed, released. From 1 or 2 it hears pressed
    // four times, so a window cannot tell from the message alone that the mouse has left.
    EXPECT_EQ(Heard(), (std::vector<s16>{kQX_WIND_MSG_BUTTON_PRESSED, back, kQX_WIND_MSG_BUTTON_PRESSED, back}));
    QX_ELEMENT_KILL(window_, b);
  }
}

TEST_F(Controls, AClickReleasedInsideFlipsACheckBoxAndOneReleasedOutsideDoesNot) {
  // Flipping the value is the window's default reaction to a hit and not part of tracking, so the
  // hook has to pass messages on here.
  standard_ = true;
  QX_ELEMENT *c = Add(kQX_ELEM_KIND_CHECK_BOX, Rect{20, 20, 31, 100}, "Loop");
  struct Row {
    Point release;
    u32 value;
  } rows[] = {{Point{25, 30}, 1}, {Point{90, 30}, 1}, {Point{25, 40}, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.release.v);
    Press(Point{25, 25});
    // Move and release are queued before the click is delivered, because delivering it tracks the
    // mouse until the release and returns only then.
    WM_INJECT_MOUSE_MOVE(Global(row.release));
    WM_INJECT_MOUSE_UP(Global(row.release));
    // the content click as the view layer delivers it, at the press
    Point at{25, 25};
    _QX_VIEW_CALL(window_->view, kQX_VIEW_MSG_CONTENT_CLICK, &at);
    EXPECT_EQ(c->value, row.value);
  }
}

TEST_F(Controls, APressReleasedOutsideIsPressedReleasedAndNoHit) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{20, 20, 40, 100});
  onMessage_ = [&](s16 m) {
    // The release comes at row 60, below the button's bottom of 40, with no move before it. The
    // release position alone has to be enough to refuse the press.
    if (m == kQX_WIND_MSG_BUTTON_PRESSED) WM_INJECT_MOUSE_UP(Global(Point{60, 30}));
  };
  Point at{30, 30};
  Press(at);
  EXPECT_EQ(_QX_ELEMENT_TRACK(b, &at), 0);
  EXPECT_EQ(Heard(), (std::vector<s16>{kQX_WIND_MSG_BUTTON_PRESSED, kQX_WIND_MSG_BUTTON_RELEASED}));
  EXPECT_EQ(b->value, 0u);
}

TEST_F(Controls, APressOutsideTheButtonIsNoTrack) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{20, 20, 40, 100});
  Point at{5, 5};
  // The control's hook is called directly with a point outside its bounds. It returns before
  // anything is shown as pressed, so the window hears no message.
  EXPECT_EQ(QXGUI_BUT_NORMAL(b, kQX_ELEM_MSG_TRACK, 0, &at, b->hookData), 0);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(Controls, HoldingAButtonTellsTheWindowOnce) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{20, 20, 40, 100});
  onMessage_ = [&](s16 m) {
    // The test clock is pushed just past the hold limit as soon as the press is reported, so no
    // real time has to pass.
    if (m == kQX_WIND_MSG_BUTTON_PRESSED) CLK_TEST_ADVANCE_TICKS(kQXGUI_HOLD_TICKS + 1);
    if (m != kQX_WIND_MSG_BUTTON_HELD) return;
    // These moves give the tracker further passes after the limit has gone by. A second held
    // message would show up in the list below.
    for (s16 dh = 0; dh < 3; ++dh) WM_INJECT_MOUSE_MOVE(Global(Point{30, s16(30 + dh)}));
    WM_INJECT_MOUSE_UP(Global(Point{30, 33}));
  };
  Point at{30, 30};
  Press(at);
  // Holding alone does not cancel the press: the release at (30, 33) is inside, so the track is
  // still accepted.
  EXPECT_EQ(_QX_ELEMENT_TRACK(b, &at), 1);
  EXPECT_EQ(Heard(),
            (std::vector<s16>{kQX_WIND_MSG_BUTTON_PRESSED, kQX_WIND_MSG_BUTTON_HELD, kQX_WIND_MSG_BUTTON_RELEASED}));
}

TEST_F(Controls, HoldingAButtonWithAMenuOpensItAndIsNeverAHit) {
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{20, 20, 40, 100});
  QX_MENU *menu = QX_MENU_NEW(400, QXP("Held"));
  QX_MENU_APPEND_ITEM(menu, QXP("First"), 0, 0);
  // A button with a menu opens it at the hold limit instead of sending the held message.
  b->menu = menu;
  onMessage_ = [&](s16 m) {
    if (m == kQX_WIND_MSG_BUTTON_PRESSED) CLK_TEST_ADVANCE_TICKS(kQXGUI_HOLD_TICKS + 1);
  };
  // The menu opens below the button's bottom-left corner; its first item is clicked there.
  static Point corner;
  // The corner is static because the track procedure below is a plain function pointer, and a
  // lambda that captures cannot be turned into one.
  corner = Global(Point{40, 20});
  MN_SET_TRACK_PROC([](MenuRef, u16) {
    // The procedure removes itself first, so it runs for this one menu and cannot inject its click
    // into a later one.
    MN_SET_TRACK_PROC(nullptr);
    // The click lands 10 pixels below the button's bottom edge and 20 to the right of its left
    // edge, which is within the first item.
    const Point item{s16(corner.v + 2 + 8), s16(corner.h + 20)};
    WM_INJECT_MOUSE_DOWN(item);
    WM_INJECT_MOUSE_UP(item);
  });
  Point at{30, 30};
  Press(at);
  // Choosing from the menu ends the track with 0, so the caller does not also treat the press as a
  // hit. No released message is sent either, yet the value is back at 0.
  EXPECT_EQ(_QX_ELEMENT_TRACK(b, &at), 0);
  ASSERT_EQ(Heard(), (std::vector<s16>{kQX_WIND_MSG_BUTTON_PRESSED, kQX_WIND_MSG_MENU_OPEN, kQX_WIND_MSG_MENU_ITEM}));
  EXPECT_EQ(heard_[1].ptr, menu);
  EXPECT_EQ(heard_.back().p2, 1) << "the chosen item";
  EXPECT_EQ(b->value, 0u);
  _QX_MENU_RESET();
}

// ---- keys --------------------------------------------------------------------------------------

TEST_F(Controls, TheSpaceKeyHitsCheckBoxesButNotIconButtons) {
  QX_ELEMENT *check = Add(kQX_ELEM_KIND_CHECK_BOX, Rect{20, 20, 31, 100}, "Loop");
  QX_ELEMENT *icon = Add(kQX_ELEM_KIND_ICON_BUTTON, Rect{50, 20, 70, 40}, "", 400);
  ASSERT_NE(icon, nullptr);
  // The icon button leaves the space key unused and sends nothing, so a caller can offer the key
  // elsewhere.
  EXPECT_EQ(_QX_ELEMENT_KEY(icon, ' '), 0);
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(_QX_ELEMENT_KEY(check, 'a'), 0);
  // The space key is reported as a hit on the element's index, the same message a click leads to.
  // Any change of the value is left to the window.
  EXPECT_EQ(_QX_ELEMENT_KEY(check, ' '), 1);
  ASSERT_FALSE(heard_.empty());
  EXPECT_EQ(heard_.front().message, kQX_WIND_MSG_ELEMENT_HIT);
  EXPECT_EQ(heard_.front().index, s16(check->index));
}

// ---- values ------------------------------------------------------------------------------------

TEST_F(Controls, ButtonValuesConvertByType) {
  QX_ELEMENT *c = Add(kQX_ELEM_KIND_CHECK_BOX, Rect{20, 20, 31, 100}, "Loop");
  const s16 i = s16(c->index);
  struct Row {
    u16 type;
    // The test passes the address of a 32-bit value for every type. Narrow types read only its
    // first bytes, which hold the number because the low byte comes first.
    u32 bytes;  // the value's bytes, low first
    u32 stored;
  } rows[] = {
      {kQX_VALTYPE_BYTE, 1, 1}, {kQX_VALTYPE_S16, 2, 2}, {kQX_VALTYPE_U16, 1, 1},
      {kQX_VALTYPE_S32, 2, 2},  {kQX_VALTYPE_U32, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.type);
    u32 in = row.bytes;
    EXPECT_EQ(QX_ELEMENT_SETVAL_BY_TYPE(window_, i, row.type, &in), 1);
    EXPECT_EQ(c->value, row.stored);
    // The output starts as all ones, since a narrow type writes only its own bytes and leaves the
    // others as they were.
    u32 out = 0xFFFFFFFF;
    EXPECT_EQ(QX_ELEMENT_GETVAL_BY_TYPE(window_, i, row.type, &out), 1);
    // Only the bytes that belong to the type are compared. The test counts on the 8- and 16-bit
    // types being numbered no higher than kQX_VALTYPE_U16.
    const u32 width = row.type == kQX_VALTYPE_BYTE ? 0xFF : row.type <= kQX_VALTYPE_U16 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(out & width, row.stored);
  }
  float f = 1.0f;
  c->value = 1;
  // An unsupported type returns 0 and leaves the value alone, so 1 is still stored.
  EXPECT_EQ(QX_ELEMENT_SETVAL_BY_TYPE(window_, i, kQX_VALTYPE_FLOAT, &f), 0) << "a type buttons do not take";
  EXPECT_EQ(c->value, 1u);
  RGBColor colour = kCustom, back{};
  // The RGB type carries the control's colour and not its state, which is why it can be set and
  // read back apart from the value.
  EXPECT_EQ(QX_ELEMENT_SETVAL_BY_TYPE(window_, i, kQX_VALTYPE_RGB, &colour), 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL_BY_TYPE(window_, i, kQX_VALTYPE_RGB, &back), 1);
  EXPECT_TRUE(Same(back, kCustom));
}

TEST_F(Controls, AChangedValueIsDrawnAndReportedOnceAndTheSameValueNotAtAll) {
  QX_ELEMENT *c = Add(kQX_ELEM_KIND_CHECK_BOX, Rect{20, 20, 31, 100}, "Loop");
  Draw(c);
  heard_.clear();
  // the check mark's lowest point: (left + 5, top + 8)
  EXPECT_FALSE(Same(At(25, 28), kFrameOn));
  // Setting a different value draws at once, without a separate draw call, and then the window is
  // told. The colour differs from a full draw because only the value part is painted.
  QX_ELEMENT_SETVAL(window_, s16(c->index), 1);
  EXPECT_TRUE(Same(At(25, 28), kDark)) << "the value part draws the mark in the pen the frame left";
  EXPECT_EQ(Heard(), std::vector<s16>{kQX_WIND_MSG_VALUE_CHANGED});
  heard_.clear();
  // The content is wiped so that a redraw of the unchanged value would be seen by its light frame
  // pixels.
  Clear();
  u16 same = 1;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, s16(c->index), kQX_VALTYPE_U16, &same);
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(Count(kLight, c->bounds), 0) << "no redraw";
}

TEST_F(Controls, ProgressBarsClampTheirValueAndReportNothing) {
  QX_ELEMENT *bar = Add(kQX_ELEM_KIND_PROGRESS_BAR, Rect{20, 20, 30, 120});
  ASSERT_EQ(bar->hook, QXGUI_ITM_GROUP);
  const s16 i = s16(bar->index);
  // The bar is 100 wide and 10 high, 1000 pixels in all. A maximum of 0 is drawn as empty, so it
  // must not be used as a divisor.
  Draw(bar);
  EXPECT_EQ(Count(kDark, bar->bounds), 1000) << "maximum 0: an empty bar";
  EXPECT_TRUE(Same(At(20, 19), kLight)) << "a raised frame just outside";
  heard_.clear();
  // 25 of 100 fills 25 of the 100 columns, and 25 x 10 = 250 pixels are light. The other 750 are
  // in the bar pen, not in the dark pen of a full draw.
  QX_ELEMENT_SETBAR(window_, i, 25.0f, 100.0f);
  EXPECT_EQ(bar->value, 25u);
  EXPECT_EQ(bar->maximum, 100u);
  EXPECT_EQ(Count(kLight, bar->bounds), 250) << "a quarter filled";
  EXPECT_EQ(Count(kBar, bar->bounds), 750) << "the value part shows the rest in the bar pen";
  // 500 is above the maximum of 100, so 100 is stored and the whole bar is filled. Unlike a check
  // box, the bar sends no changed message.
  u32 above = 500;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, i, kQX_VALTYPE_U32, &above);
  EXPECT_EQ(Count(kLight, bar->bounds), 1000);
  EXPECT_EQ(bar->value, 100u) << "the maximum is stored as the value";
  EXPECT_TRUE(Heard().empty());
  RGBColor colour{1, 2, 3}, back{};
  EXPECT_EQ(QX_ELEMENT_GETVAL_BY_TYPE(window_, i, kQX_VALTYPE_U32, &back), 0) << "only the colour is read back";
  QX_ELEMENT_SETVAL_BY_TYPE(window_, i, kQX_VALTYPE_RGB, &colour);
  EXPECT_EQ(QX_ELEMENT_GETVAL_BY_TYPE(window_, i, kQX_VALTYPE_RGB, &back), 1);
  EXPECT_TRUE(Same(back, colour));
}

// ---- check boxes and radio buttons -------------------------------------------------------------

TEST_F(Controls, CheckBoxesSizeToTheirTitleUnlessMultiline) {
  QX_ELEMENT *c = Add(kQX_ELEM_KIND_CHECK_BOX, Rect{10, 20, 90, 300}, "Wrap me");
  QX_GDI_SAVE save;
  GDI_ENTER(&Gdi(), &save);
  // The text is measured with the small font, plain, just as the control does it. With another
  // font, face or size the expected width would not match.
  GDI_SET_TEXT_SPECS(&Gdi(), ap.fontNames[0], 0, ap.fontSizes[0]);
  const s16 w = GDI_GET_TEXT_WIDTH(&Gdi(), Counted("Wrap me"));
  GDI_LEAVE(&Gdi(), &save);
  // The 16 extra pixels hold the box and its gap. The bounds shrink from the 280 x 80 asked for to
  // the title's width and a height of 11.
  EXPECT_EQ(c->bounds.right - c->bounds.left, w + 16);
  EXPECT_EQ(c->bounds.bottom - c->bounds.top, 11);
  EXPECT_EQ(c->focusRect.left, c->bounds.left - 2);
  QX_ELEMENT *flat = Add(kQX_ELEM_KIND_RADIO_BUTTON, Rect{40, 20, 90, 300}, "Wrap me");
  EXPECT_EQ(flat->variant, 0);
  flat->flags |= kQX_ELEM_FLAG_FLAT;
  // The flag was set after creation, so the size is worked out again only when the position is
  // set. Passing the same bounds is enough.
  QX_ELEMENT_SETPOS_EXTENDED(window_, s16(flat->index), &flat->bounds, 0);
  EXPECT_EQ(flat->bounds.bottom - flat->bounds.top, 12) << "the classic look is one pixel higher";
  window_->ditlId = 700;
  // The property call addresses the control by index and takes the rectangle of the dialog item
  // with that number. Item 1 is the only one in list 700, so the check box has to be first.
  ASSERT_EQ(c->index, 1);
  QX_ELEMENT_SET_PROPERTY_BY_VAL(window_, 1, kQX_ELEM_PROP_MULTILINE, 1);
  EXPECT_TRUE(c->flags & kQX_ELEM_FLAG_MULTILINE);
  EXPECT_EQ(c->bounds.top, 10);
  EXPECT_EQ(c->bounds.left, 20);
  EXPECT_EQ(c->bounds.bottom, 50);
  EXPECT_EQ(c->bounds.right, 120) << "the dialog item's rectangle";
}

// Sizing controls to their titles measures text in the window's context, and sizing the view
// sets its context again: neither draws, so a window made, sized and shown so (as the program's
// windows are before its start is done) keeps its content unfilled until its update draws it.
TEST_F(Controls, ControlsSizedInANewWindowLeaveItUnfilledUntilItsUpdateDrawsThem) {
  QX_WINDOW *w = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, Hook, this, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  // The port's beforeFirstDrawing is non-null as long as nothing has been drawn into it. Each
  // check below follows a step that uses the context but must not count as drawing.
  const GrafPort *port = WM_GET_PORT(w->view->window);
  Rect box{10, 20, 90, 300}, label{40, 20, 60, 300};
  QX_ELEMENT *c = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_CHECK_BOX, 0, &box, 0, Counted("Wrap me"), nullptr);
  QX_ELEMENT *l = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_LABEL, 0, &label, 0, Counted("Source"), nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_LT(c->bounds.right, 200) << "the check box sized to its title";
  EXPECT_LT(l->bounds.right, 200) << "the label sized to its title";
  EXPECT_NE(port->beforeFirstDrawing, nullptr) << "filled to measure the titles";
  QX_VIEW_SET_SIZE(w->view, 320, 240, 0);
  EXPECT_NE(port->beforeFirstDrawing, nullptr) << "filled as the view took its size";
  QX_WIND_SHOW(w);
  EXPECT_NE(port->beforeFirstDrawing, nullptr) << "filled as it was shown, before its update";
  // This runs the window's pending update. It is the first real drawing, so it clears
  // beforeFirstDrawing after the background and both controls have had their chance to appear.
  WM_DRAW_DUE(w->view->window);
  EXPECT_EQ(port->beforeFirstDrawing, nullptr) << "filled by its update";
  EXPECT_GT(gdi_test::Count(w->view->gdi, kFrameOn, &c->bounds), 0) << "the check box's title drawn by the update";
  EXPECT_GT(gdi_test::Count(w->view->gdi, kBack, &w->view->gdi.bounds), 1000) << "the window's colour around it";
  QX_WIND_KILL(w);
}

TEST_F(Controls, DisabledCheckBoxesDrawTheirTitleInTheDisabledFramePen) {
  for (u16 kind : {kQX_ELEM_KIND_CHECK_BOX, kQX_ELEM_KIND_RADIO_BUTTON}) {
    SCOPED_TRACE(kind);
    QX_ELEMENT *c = Add(kind, Rect{20, 20, 31, 100}, "Loop");
    // The rectangle starts 15 pixels right of the box, so the frame and mark, which may use the
    // same pens, do not enter the counts.
    const Rect title{20, 35, 31, c->bounds.right};
    Draw(c);
    EXPECT_GT(Count(kFrameOn, title), 0);
    EXPECT_EQ(Count(kFrameOff, title), 0);
    QX_ELEMENT_SETSTATE(window_, s16(c->index), 0);
    Draw(c);
    EXPECT_EQ(Count(kFrameOn, title), 0);
    EXPECT_GT(Count(kFrameOff, title), 0);
    c->customColor = kCustom;
    Draw(c);
    EXPECT_EQ(Count(kCustom, title), 0) << "a custom colour only when enabled";
    // Changing the state redraws the control by itself, so the colour stored while it was disabled
    // appears without another draw.
    QX_ELEMENT_SETSTATE(window_, s16(c->index), 1);
    EXPECT_GT(Count(kCustom, title), 0);
    QX_ELEMENT_KILL(window_, c);
  }
}

TEST_F(Controls, ClassicRadioButtonsFollowTheirMask) {
  // The application's flat setting is read when the radio button is created and fixed in its
  // variant. It is put back at once, as drawing no longer needs it.
  ap.flat = 1;
  QX_ELEMENT *r = Add(kQX_ELEM_KIND_RADIO_BUTTON, Rect{20, 20, 32, 100}, "Cue");
  ap.flat = 0;
  ASSERT_EQ(r->variant, 2) << "a flat radio button is classic";
  Draw(r);
  struct Cell {
    s16 row, col;
    RGBColor c;
  } cells[] = {{0, 4, kLight}, {1, 2, kLight}, {2, 10, kDark}, {11, 7, kDark}, {6, 6, kShadow}, {1, 4, kShadow}};
  // Cells are given as row and column from the top-left corner at 20, 20, and are swapped here
  // because At takes the column first.
  for (const Cell &cell : cells) EXPECT_TRUE(Same(At(s16(20 + cell.col), s16(20 + cell.row)), cell.c)) << cell.row << "," << cell.col;
  EXPECT_FALSE(Same(At(20, 20), kLight)) << "corners stay";
  r->value = 1;
  Draw(r);
  EXPECT_TRUE(Same(At(26, 26), kFrameOn)) << "the dot";
  EXPECT_TRUE(Same(At(22, 26), kShadow));
}

TEST_F(Controls, SquareBoxesShowTheirValue) {
  struct Row {
    u16 kind;
    u32 value;
    bool mark;
  } rows[] = {
      {kQX_ELEM_KIND_CHECK_BOX, 0, false}, {kQX_ELEM_KIND_CHECK_BOX, 1, true}, {kQX_ELEM_KIND_CHECK_BOX, 2, true},
      {kQX_ELEM_KIND_CHECK_BOX, 4, false}, {kQX_ELEM_KIND_RADIO_BUTTON, 0, false},
      {kQX_ELEM_KIND_RADIO_BUTTON, 1, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + " value " + std::to_string(row.value));
    QX_ELEMENT *c = Add(row.kind, Rect{20, 20, 31, 100}, "Box");
    c->value = row.value;
    Draw(c);
    // This 5 x 5 area lies well inside the 11 x 11 box, so the raised frame cannot be counted as a
    // mark.
    const Rect inside{23, 23, 28, 28};
    const int marked = Count(kFrameOn, inside) + Count(kBase, inside) + (Count(kText, inside));
    // A radio button fills its square with shades instead of drawing a mark, so it is judged by
    // whether the middle still has the background colour. Counting pens would not do here.
    if (row.kind == kQX_ELEM_KIND_RADIO_BUTTON)
      EXPECT_EQ(Same(At(25, 25), kBack), !row.mark) << "radio: a shaded square";
    else
      EXPECT_EQ(marked > 0, row.mark);
    EXPECT_TRUE(Same(At(25, 20), kLight)) << "raised frame";
    QX_ELEMENT_KILL(window_, c);
  }
}

TEST_F(Controls, LedRadioButtonsBlinkWithTheApplication) {
  QX_ELEMENT *r = Add(kQX_ELEM_KIND_RADIO_BUTTON, Rect{20, 20, 31, 100}, "Rec");
  // The LED look is chosen by hand through the variant, since creation did not ask for it.
  r->variant = 1;
  r->flags |= kQX_ELEM_FLAG_BLINK;
  Draw(r);
  const RGBColor dark = At(25, 25);
  EXPECT_GT(dark.red, 0);
  EXPECT_LT(dark.red, 40000) << "an unlit LED";
  ap.blinkPhase = 1;
  // The idle message compares ap.blinkPhase with the phase bit in the element's flags. Only when
  // they differ does it draw and store the new phase, so many idle calls within one phase cost no
  // drawing.
  QXGUI_BUT_RADIO(r, kQX_ELEM_MSG_IDLE, 0, nullptr, r->hookData);
  EXPECT_GT(At(25, 25).red, dark.red) << "the lit phase";
  EXPECT_EQ(r->value, 0u) << "blinking keeps the value";
  EXPECT_TRUE(r->flags & kQX_ELEM_FLAG_BLINK_PHASE);
  Clear();
  QXGUI_BUT_RADIO(r, kQX_ELEM_MSG_IDLE, 0, nullptr, r->hookData);
  EXPECT_EQ(Count(kRed, r->bounds), 0) << "the same phase is not drawn again";
  ap.blinkPhase = 0;
  QXGUI_BUT_RADIO(r, kQX_ELEM_MSG_IDLE, 0, nullptr, r->hookData);
  EXPECT_FALSE(r->flags & kQX_ELEM_FLAG_BLINK_PHASE);
}

// The window's idle pass carries the blink to every blinking control and leaves the others be.
TEST_F(Controls, TheIdlePassBlinksEveryBlinkingControl) {
  struct Case {
    const char *what;
    u16 kind;
    u16 parameter;
    u8 variant;
    bool blinking;
  } cases[] = {
      {.what = "LED radio button", .kind = kQX_ELEM_KIND_RADIO_BUTTON, .parameter = 0, .variant = 1, .blinking = true},
      {.what = "check box", .kind = kQX_ELEM_KIND_CHECK_BOX, .parameter = 0, .variant = 0, .blinking = true},
      {.what = "icon button", .kind = kQX_ELEM_KIND_ICON_BUTTON, .parameter = 400, .variant = 0, .blinking = true},
      {.what = "steady check box", .kind = kQX_ELEM_KIND_CHECK_BOX, .parameter = 0, .variant = 0, .blinking = false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QX_ELEMENT *e = Add(c.kind, Rect{20, 20, 40, 100}, "Rec", c.parameter);
    ASSERT_NE(e, nullptr);
    e->variant = c.variant;
    if (c.blinking) e->flags |= kQX_ELEM_FLAG_BLINK;
    bool lit = false, dark = false;
    // Three passes 60 ticks apart cover both phases whichever one the application starts in.
    for (int second = 0; second < 3; ++second) {
      _QX_WIND_IDLE_ALL();
      const bool phase = (e->flags & kQX_ELEM_FLAG_BLINK_PHASE) != 0;
      // The expectation follows ap.blinkPhase instead of a fixed order, because the phase at the
      // start depends on the clock left by earlier cases.
      EXPECT_EQ(phase, c.blinking && ap.blinkPhase != 0) << "second " << second;
      (phase ? lit : dark) = true;
      CLK_TEST_ADVANCE_TICKS(60);
    }
    // A blinking control must have been seen both lit and dark, while the steady one was dark in
    // all three passes.
    EXPECT_EQ(lit && dark, c.blinking);
    QX_ELEMENT_KILL(window_, e);
  }
}

// ---- icon and branded buttons, pictures --------------------------------------------------------

TEST_F(Controls, IconButtonsPickTheirEntryAndDimAnOnlyIcon) {
  // The number 400 has no 'GSSB' set, so it is taken as the id of a single icon, which fills entry
  // 0 only.
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_ICON_BUTTON, Rect{20, 20, 40, 40}, "", 400);
  ASSERT_NE(b, nullptr);
  auto *set = static_cast<QXGUI_ICON_SET *>(b->hookData);
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->icon[0], nullptr);
  EXPECT_EQ(b->flags & kQX_ELEM_FLAG_SHADOW_ICON, 0x100u) << "without a 'GSSB' set the button is framed";
  Draw(b);
  // The 4 x 4 icon is centred in the 20 x 20 button: (20 - 4) / 2 = 8 pixels in from each side, so
  // it starts at 28.
  const Rect icon{28, 28, 32, 32};
  EXPECT_EQ(Count(kRed, icon), 16) << "centred at its own size";
  EXPECT_TRUE(Same(At(25, 20), kLight));
  QX_ELEMENT_SETSTATE(window_, s16(b->index), 0);
  Draw(b);
  EXPECT_LT(Count(kRed, icon), 16) << "a disabled button with only entry 0 dims it";
  EXPECT_GT(Count(kRed, icon), 0);
  QX_ELEMENT *item = Add(kQX_ELEM_KIND_ICON_ITEM, Rect{50, 20, 70, 40}, "", 400);
  ASSERT_NE(item, nullptr);
  // An icon item is turned into an icon button when it is created. Later code can tell the two
  // apart by fromItem in the icon set, not by the kind.
  EXPECT_EQ(item->kind, kQX_ELEM_KIND_ICON_BUTTON);
  EXPECT_EQ(item->subKind, 0);
  EXPECT_EQ(static_cast<QXGUI_ICON_SET *>(item->hookData)->fromItem, 1);
  EXPECT_EQ(item->flags & kQX_ELEM_FLAG_SHADOW_ICON, 0u);
  QX_ELEMENT *sets = Add(kQX_ELEM_KIND_ICON_BUTTON, Rect{80, 20, 100, 40}, "", 402);
  EXPECT_EQ(sets->flags & kQX_ELEM_FLAG_SHADOW_ICON, 0u) << "a 'GSSB' set is not framed";
  // A set has entries for the values 0 to 5. With 7 nothing is drawn from it, and the lookup must
  // not read past the end.
  sets->value = 7;
  Draw(sets);
  EXPECT_EQ(Count(kRed, sets->bounds), 0) << "values above 5 have no icon";
}

TEST_F(Controls, BrandedButtonsNeedTheirSetAndComposePictures) {
  EXPECT_EQ(Add(kQX_ELEM_KIND_JVQ_BUTTON, Rect{20, 20, 60, 60}, "", 999), nullptr) << "no 'JVQB' resource";
  QX_ELEMENT *b = Add(kQX_ELEM_KIND_JVQ_BUTTON, Rect{20, 20, 90, 190}, "", 600);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->linkedIndex, 0);
  // The bounds asked for were 70 x 170. The picture is 10 high and 20 wide and the frame adds 4
  // each way, which gives 14 x 24.
  EXPECT_EQ(b->bounds.bottom - b->bounds.top, 14) << "autosized to the picture, framed: 4 more";
  EXPECT_EQ(b->bounds.right - b->bounds.left, 24);
  EXPECT_EQ(b->flags & kQX_ELEM_FLAG_FLAT, 0u);
  auto *set = static_cast<QXGUI_ICON_SET *>(b->hookData);
  ASSERT_TRUE(set->composite.flags & kQX_GDI_FLAG_OFFSCREEN);
  Draw(b);
  // The sample is the middle of the 24 x 14 button, 12 right and 7 down from its corner, well
  // clear of the frame.
  const RGBColor normal = At(32, 27);
  EXPECT_NEAR(normal.red, 0x8000, 0x200);
  b->value = 3;
  Draw(b);
  // The set has no pressed image, so the normal one is altered while drawing. The margin of 0x1000
  // keeps rounding from passing as a change.
  EXPECT_GT(At(32, 27).red, normal.red + 0x1000) << "pressed without a pressed image: brightened";
  b->value = 0;
  b->flags &= ~kQX_ELEM_FLAG_ENABLED;
  Draw(b);
  EXPECT_LT(At(32, 27).red, normal.red - 0x1000) << "disabled: darkened";
  QX_ELEMENT *icon = Add(kQX_ELEM_KIND_JVQ_BUTTON, Rect{100, 20, 130, 60}, "", 601);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->variant, 1) << "not autosized: the image fills the button";
  Draw(icon);
  EXPECT_EQ(Count(kRed, icon->bounds), 16);
  // Value 4 is the pressed form of 1. In this variant the image is inverted instead of brightened,
  // so no red pixel is left.
  icon->value = 4;
  Draw(icon);
  EXPECT_EQ(Count(kRed, icon->bounds), 0) << "pressed without a pressed image: inverted";
}

TEST_F(Controls, PicturesLoadAtCreationAndAreClickableWhenEnabled) {
  EXPECT_EQ(Add(kQX_ELEM_KIND_PICTURE, Rect{20, 20, 40, 60}, "", 501), nullptr) << "no such picture";
  QX_ELEMENT *p = Add(kQX_ELEM_KIND_PICTURE, Rect{20, 20, 40, 60}, "", 500);
  ASSERT_NE(p, nullptr);
  Draw(p);
  const RGBColor grey{0x8080, 0x8080, 0x8080};  // 0x8000 kept in eight bits
  // The 10 x 20 picture is stretched to 20 x 40, which covers all 800 pixels of the bounds in one
  // grey.
  EXPECT_EQ(Count(grey, p->bounds), 800) << "scaled to the whole bounds";
  QX_ELEMENT_SETSTATE(window_, s16(p->index), 0);
  EXPECT_TRUE(p->flags & kQX_ELEM_FLAG_NOT_CLICKABLE);
  QX_ELEMENT_SETSTATE(window_, s16(p->index), 1);
  EXPECT_FALSE(p->flags & kQX_ELEM_FLAG_NOT_CLICKABLE);
  Point at{30, 30};
  // No mouse event is injected: an enabled picture accepts the point without following the button
  // as a push button does.
  EXPECT_EQ(_QX_ELEMENT_TRACK(p, &at), 1);
}

// ---- labels, group boxes, separators -----------------------------------------------------------

TEST_F(Controls, LabelsSizeToTheirBoldTitle) {
  QX_ELEMENT *l = Add(kQX_ELEM_KIND_LABEL, Rect{20, 20, 60, 300}, "Source");
  ASSERT_EQ(l->hook, QXGUI_ITM_GROUP);
  EXPECT_TRUE(l->flags & kQX_ELEM_FLAG_NOT_CLICKABLE);
  QX_GDI_SAVE save;
  GDI_ENTER(&Gdi(), &save);
  // The label is drawn in bold, so it is measured in bold. A plain measurement would come out too
  // narrow.
  GDI_SET_TEXT_SPECS(&Gdi(), ap.fontNames[0], bold, ap.fontSizes[0]);
  const s16 w = GDI_GET_TEXT_WIDTH(&Gdi(), Counted("Source"));
  GDI_LEAVE(&Gdi(), &save);
  EXPECT_EQ(l->bounds.right, 20 + w + 1);
  EXPECT_EQ(l->bounds.bottom, 20 + 9);
  // The erase area reaches 3 pixels beyond the bounds, to 32 below and 17 on the left, so
  // undrawing also removes what lies just outside, such as the shadow.
  EXPECT_EQ(l->eraseRect.bottom, 29 + 3);
  EXPECT_EQ(l->eraseRect.left, 17);
  Draw(l);
  EXPECT_GT(Count(kFrameOn, l->eraseRect), 0) << "the title in the secondary-text pen";
  EXPECT_GT(Count(kText, l->eraseRect), 0) << "over its shadow";
  // Drawing switches the context to bold and has to switch it back, or the next text would inherit
  // the face.
  EXPECT_EQ(Gdi().face, 0) << "the context is left plain";
}

TEST_F(Controls, GroupBoxesFrameTheirAreaAndAFlatOneIsASeparator) {
  QX_ELEMENT *g = Add(kQX_ELEM_KIND_GROUP_BOX, Rect{30, 20, 100, 200});
  QX_ELEMENT *s = Add(kQX_ELEM_KIND_GROUP_BOX, Rect{120, 20, 122, 200});
  EXPECT_EQ(g->kind, kQX_ELEM_KIND_GROUP_BOX);
  // The kind is changed at creation according to the height, so code that looks for group boxes by
  // kind will not find this one.
  EXPECT_EQ(s->kind, kQX_ELEM_KIND_SEPARATOR) << "two pixels high";
  EXPECT_EQ(g->focusRect.top, 33);
  // The erase area starts 9 pixels above the top line, because a title straddles that line.
  EXPECT_EQ(g->eraseRect.top, 30 - 9);
  Draw(g);
  EXPECT_TRUE(Same(At(20, 60), kLight));
  EXPECT_TRUE(Same(At(21, 60), kShadow));
  EXPECT_TRUE(Same(At(200, 60), kLight)) << "the right line on the exclusive edge";
  // Bottom and right lines are drawn on and just past the exclusive edges, here rows 100 and 101.
  // The frame is therefore larger than the bounds.
  EXPECT_TRUE(Same(At(100, 100), kLight));
  EXPECT_TRUE(Same(At(100, 101), kShadow));
  Draw(s);
  EXPECT_TRUE(Same(At(100, 120), kLight));
  EXPECT_TRUE(Same(At(100, 121), kShadow));
  EXPECT_FALSE(Same(At(100, 122), kLight));
  // Drawing the separator wiped the content, so the box is drawn again to give the undraw
  // something to remove.
  Draw(g);
  QX_ELEMENT_UNDRAW(g);
  // The points are on the left line, the right line, the bottom line and in the title strip above
  // the box. Two of them, column 201 and row 101, lie outside the bounds.
  for (Point p : {Point{60, 20}, Point{60, 201}, Point{101, 100}, Point{25, 100}})
    EXPECT_TRUE(Same(At(p.h, p.v), kBack)) << "the frame's strips and the title strip: " << p.v << "," << p.h;
}

TEST_F(Controls, GroupBoxTitlesBreakTheTopLine) {
  QX_ELEMENT *g = Add(kQX_ELEM_KIND_GROUP_BOX, Rect{40, 20, 100, 200}, "Inputs");
  Draw(g);
  EXPECT_TRUE(Same(At(22, 40), kLight)) << "the line before the title";
  // Column 30 is under the title and column 190 is past it, so the line stops for the text and
  // then goes on to the right edge.
  EXPECT_FALSE(Same(At(30, 40), kLight)) << "broken under the title";
  EXPECT_TRUE(Same(At(190, 40), kLight));
  EXPECT_GT(Count(kFrameOn, g->eraseRect), 0);
}

// ---- one picture of them all -------------------------------------------------------------------

TEST_F(Controls, APanelOfControlsMatchesItsPicture) {
  Add(kQX_ELEM_KIND_GROUP_BOX, Rect{20, 10, 230, 310}, "Controls");
  QX_ELEMENT *def = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{35, 20, 55, 90}, "OK");
  // States are set straight on the elements after adding them. Nothing is drawn until the end, so
  // the order of these changes does not show in the picture.
  def->flags |= kQX_ELEM_FLAG_DEFAULT;
  Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{35, 100, 55, 170}, "Stop#")->value = 3;
  Add(kQX_ELEM_KIND_GRADIENT_BUTTON, Rect{35, 180, 55, 220}, ">[");
  QX_ELEMENT *off = Add(kQX_ELEM_KIND_PUSH_BUTTON, Rect{35, 230, 55, 300}, "Off");
  off->flags &= ~kQX_ELEM_FLAG_ENABLED;
  Add(kQX_ELEM_KIND_CHECK_BOX, Rect{65, 20, 76, 100}, "Loop")->value = 1;
  Add(kQX_ELEM_KIND_CHECK_BOX, Rect{65, 120, 76, 200}, "Mixed")->value = 2;
  QX_ELEMENT *held = Add(kQX_ELEM_KIND_CHECK_BOX, Rect{65, 200, 76, 300}, "Held");
  // This box is both pressed and disabled, a combination the other tests do not draw.
  held->value = 3;
  held->flags &= ~kQX_ELEM_FLAG_ENABLED;
  Add(kQX_ELEM_KIND_RADIO_BUTTON, Rect{85, 20, 96, 100}, "Tape")->value = 1;
  QX_ELEMENT *classic = Add(kQX_ELEM_KIND_RADIO_BUTTON, Rect{85, 120, 96, 200}, "Disk");
  classic->variant = 2;
  classic->value = 1;
  Add(kQX_ELEM_KIND_LABEL, Rect{110, 20, 120, 100}, "Level");
  Add(kQX_ELEM_KIND_SEPARATOR, Rect{130, 20, 132, 300});
  QX_ELEMENT *bar = Add(kQX_ELEM_KIND_PROGRESS_BAR, Rect{145, 20, 155, 300});
  // With 1 of 3 the filled part ends at a third of 280 pixels, which is no whole number, so the
  // picture also fixes how the bar rounds.
  bar->maximum = 3;
  bar->value = 1;
  Add(kQX_ELEM_KIND_ICON_BUTTON, Rect{165, 20, 185, 40}, "", 400);
  Add(kQX_ELEM_KIND_JVQ_BUTTON, Rect{165, 60, 185, 100}, "", 600);
  Add(kQX_ELEM_KIND_PICTURE, Rect{165, 120, 185, 160}, "", 500);
  QX_GDI_SAVE save;
  GDI_ENTER(&Gdi(), &save);
  // The window's own background is laid down first, in place of the test green used by Clear, and
  // all elements are then drawn in one entry of the context.
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(window_->view, &Gdi().bounds, nullptr);
  _QX_ELEMENT_DRAW_ALL(window_->elements);
  GDI_LEAVE(&Gdi(), &save);
  // The whole pixel map is compared, so moving, adding or restyling any control above means that
  // the stored picture has to be made again.
  EXPECT_TRUE(vexa_test::MatchesGolden(Gdi().pixmap, "tests/gui/golden/controls_panel.png"));
}

}  // namespace
