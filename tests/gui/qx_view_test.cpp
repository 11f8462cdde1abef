// Views, their layers and the desktop over the headless window server: kinds, stacking and
// highlight, showing and hiding, dialog click rules, docking, zoom, keep-inside, titles,
// screens of different depths, and a composed screen of framed windows in three layers.
#include "qx_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app_resources.h"
#include "clock.h"
#include "core_fixture.h"
#include "golden_png.h"
#include "headless_views.h"
#include "loop.h"
#include "qx_core.h"
#include "qx_desktop.h"
#include "qx_draw.h"
#include "qx_fonts.h"
#include "qx_timer.h"
#include "qx_view_layer.h"
#include "res.h"
#include "text.h"

namespace {

// One record for each hook: what it was told, in order, and what it shall answer. Both answers
// start at 0, which lets a hide go ahead and leaves the sizing to the framework; a test sets 1 to
// refuse the hide or to claim the sizing.
struct Heard {
  std::vector<s16> messages;
  s32 answerHide = 0;
  s32 answerResize = 0;
  Point lastPoint{0, 0};
};

s32 RecordingHook(QX_VIEW *, s16 message, void *ptr, void *data) {
  auto *h = static_cast<Heard *>(data);
  if (!h) return 0;  // the test that heard it is over
  h->messages.push_back(message);
  if ((message == kQX_VIEW_MSG_CONTENT_CLICK || message == kQX_VIEW_MSG_CLOSE_BOX) && ptr)
    h->lastPoint = *static_cast<Point *>(ptr);
  if (message == kQX_VIEW_MSG_HIDE) return h->answerHide;
  // A resize message that carries no pointer is answered 0 even when answerResize is set.
  if (message == kQX_VIEW_MSG_RESIZE && ptr) return h->answerResize;
  return 0;
}

// Returns a copy, so a later restack cannot change a list already taken. A layer without a table
// gives an empty list.
std::vector<QX_VIEW *> Table(u32 kind) {
  u16 n = 0;
  const std::vector<QX_VIEW *> *t = _QX_VIEW_LAYER_GET_TABLE(kind, &n, nullptr);
  return t ? *t : std::vector<QX_VIEW *>{};
}

// The window server's visible windows, front to back, as views.
std::vector<QX_VIEW *> Stack() {
  std::vector<QX_VIEW *> out;
  for (WindowRef w = WM_FRONT_WINDOW(true); w; w = WM_NEXT_WINDOW(w, true)) out.push_back(_QX_VIEW_GET_VIEW(w));
  return out;
}

class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    LOOP_RESET();
    // Clears the application record, so a hook, run flag or look style set by an earlier test does
    // not carry over. The screen below is 768 high and 1024 wide, as a Rect is given top, left,
    // bottom, right.
    std::memset(&ap, 0, sizeof ap);
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
  }
  void TearDown() override {
    // The Heard records are locals of the test body and are gone by now. Views still alive may
    // send messages while they are shut down, and with a null hookData the hook returns before it
    // touches the dead record.
    for (QX_VIEW *v = QX_VIEW_LIST_HEAD(); v; v = v->next) v->hookData = nullptr;
    gui_test::StopHeadlessViews();
    LOOP_RESET();
    CLK_TEST_REMOVE();
  }
  QX_VIEW *Make(u32 kind, Heard *heard) {
    QX_VIEW *v = QX_VIEW_NEW(0, kind, RecordingHook, heard);
    EXPECT_NE(v, nullptr);
    return v;
  }
  // Turns an offset inside the content into a screen point. The vertical offset comes first, as in
  // Point, while the position is handed out left first.
  static Point Global(QX_VIEW *v, s16 dv, s16 dh) {
    u16 left, top;
    QX_VIEW_GET_POS(v, &left, &top);
    return Point{s16(top + dv), s16(left + dh)};
  }
};

TEST_F(Views, KindsAreNormalised) {
  // The rows show three rules. Toolbars lose extra flags such as close or palette. A request that
  // names no layer, be it 0 or grow alone, becomes a document. A dialog or a background view stays
  // as asked.
  struct Row {
    u32 asked, got;
  } rows[] = {
      {kQX_VIEW_KIND_TOOLBAR_BOTTOM | kQX_VIEW_KIND_CLOSE, 0x500},
      {kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_PALETTE, 0x300},
      {0, kQX_VIEW_KIND_DOCUMENT},
      {kQX_VIEW_KIND_GROW, kQX_VIEW_KIND_GROW | kQX_VIEW_KIND_DOCUMENT},
      {kQX_VIEW_KIND_DIALOG, kQX_VIEW_KIND_DIALOG},
      {kQX_VIEW_KIND_BACKGROUND | kQX_VIEW_KIND_PLAIN, kQX_VIEW_KIND_BACKGROUND | kQX_VIEW_KIND_PLAIN},
  };
  Heard h;
  for (const Row &row : rows) EXPECT_EQ(Make(row.asked, &h)->kind, row.got) << std::hex << row.asked;
  EXPECT_EQ(QX_VIEW_NEW(0, 0, nullptr, nullptr), nullptr) << "a view needs a hook";
  EXPECT_EQ(QX_VIEW_NEW(31000, 0, RecordingHook, &h), nullptr) << "a missing layout gives no view";
}

TEST_F(Views, ActivatingTheBackDocumentRestacksEveryLayer) {
  Heard h;
  QX_VIEW *a = Make(0, &h), *b = Make(0, &h), *c = Make(0, &h);
  QX_VIEW *pal = Make(kQX_VIEW_KIND_PALETTE, &h), *dlg = Make(kQX_VIEW_KIND_DIALOG, &h),
          *front = Make(kQX_VIEW_KIND_FRONTMOST, &h), *bck = Make(kQX_VIEW_KIND_BACKGROUND, &h);
  // The dialog is left out on purpose: it exists but stays hidden, which the highlight checks and
  // the walk over hidden views further down rely on.
  for (QX_VIEW *v : {bck, a, b, c, pal, front}) QX_VIEW_SHOW(v);
  EXPECT_EQ(Table(kQX_VIEW_KIND_DOCUMENT), (std::vector<QX_VIEW *>{a, b, c}));
  EXPECT_EQ(QX_VIEW_GET_TOP_WINDOW(), c);
  QX_VIEW_ACTIVATE(a);
  // The table runs from back to front, so activating a view moves it to the end. Stack() runs the
  // other way, from front to back, and there the same documents read a, c, b.
  EXPECT_EQ(Table(kQX_VIEW_KIND_DOCUMENT), (std::vector<QX_VIEW *>{b, c, a}));
  EXPECT_EQ(Stack(), (std::vector<QX_VIEW *>{front, pal, a, c, b, bck}));
  // The dialog goes in above the palette but stays below the front-most layer, although it is the
  // view shown last.
  QX_VIEW_SHOW(dlg);
  EXPECT_EQ(Stack(), (std::vector<QX_VIEW *>{front, dlg, pal, a, c, b, bck}));
  // Highlight: with a dialog up only it, the front-most and the background layer.
  EXPECT_TRUE(QX_VIEW_IS_HILITED(dlg));
  EXPECT_TRUE(QX_VIEW_IS_HILITED(front));
  EXPECT_TRUE(QX_VIEW_IS_HILITED(bck));
  EXPECT_FALSE(QX_VIEW_IS_HILITED(a));
  EXPECT_FALSE(QX_VIEW_IS_HILITED(pal));
  QX_VIEW_HIDE(dlg);
  // Once the dialog is hidden, the top document and the palette get their highlight back without
  // being activated again; c, a document further back, stays plain.
  EXPECT_TRUE(QX_VIEW_IS_HILITED(a));
  EXPECT_TRUE(QX_VIEW_IS_HILITED(pal));
  EXPECT_FALSE(QX_VIEW_IS_HILITED(c));
  EXPECT_TRUE(WM_IS_HILITED(a->window)) << "the system window follows";
  // In the background nothing is highlighted.
  ap.foreground = 0;
  // The flag alone changes nothing that is shown; this call applies it to the views, so the flag
  // has to be set first, both here and on the way back.
  _QX_VIEW_SUSRES(0);
  for (QX_VIEW *v : {a, pal, front, bck}) EXPECT_FALSE(QX_VIEW_IS_HILITED(v));
  ap.foreground = 1;
  _QX_VIEW_SUSRES(1);
  EXPECT_TRUE(QX_VIEW_IS_HILITED(a));
  // The walk counts from the front, and a second argument of 1 skips hidden views. Six views are
  // visible, so the valid numbers are 0 to 5 and 6 gives null. When hidden ones count too, the
  // dialog takes place 1 ahead of the palette.
  EXPECT_EQ(QX_VIEW_WALK_TOP_DOWN(0, 1), front);
  EXPECT_EQ(QX_VIEW_WALK_TOP_DOWN(1, 1), pal);
  EXPECT_EQ(QX_VIEW_WALK_TOP_DOWN(1, 0), dlg) << "hidden views count when asked";
  EXPECT_EQ(QX_VIEW_WALK_TOP_DOWN(6, 1), nullptr);
}

TEST_F(Views, HidingTheFrontDocumentSendsItToTheBack) {
  Heard h;
  QX_VIEW *a = Make(0, &h), *b = Make(0, &h);
  QX_VIEW_SHOW(a);
  QX_VIEW_SHOW(b);
  EXPECT_TRUE(QX_VIEW_IS_HILITED(b));
  QX_VIEW_HIDE(b);
  // b moves to the start of the table, which is the back, so a becomes the last visible document
  // and takes over the highlight. Left at the end, the hidden b would still hold the top place.
  EXPECT_EQ(Table(kQX_VIEW_KIND_DOCUMENT), (std::vector<QX_VIEW *>{b, a}));
  EXPECT_EQ(QX_VIEW_GET_TOP_WINDOW(), a);
  EXPECT_TRUE(QX_VIEW_IS_HILITED(a));
  EXPECT_FALSE(QX_VIEW_IS_HILITED(b));
}

TEST_F(Views, ShowAndHideMessages) {
  Heard ha, hb;
  QX_VIEW *a = Make(0, &ha), *b = Make(0, &hb);
  QX_VIEW_SHOW(a);
  EXPECT_EQ(ha.messages, (std::vector<s16>{kQX_VIEW_MSG_BEFORE_SHOW, kQX_VIEW_MSG_ACTIVATE, kQX_VIEW_MSG_AFTER_SHOW}))
      << "the view is drawn at its update, not by the show";
  QX_VIEW_SHOW(b);
  ha.messages.clear();
  hb.messages.clear();
  QX_VIEW_SHOW(b);
  EXPECT_TRUE(hb.messages.empty()) << "showing the visible front view does nothing";
  QX_VIEW_SHOW(a);
  EXPECT_EQ(QX_VIEW_GET_TOP_WINDOW(), a);
  EXPECT_EQ(ha.messages, (std::vector<s16>{kQX_VIEW_MSG_ACTIVATE})) << "only brought forward";
  // An answer other than 0 to the hide message keeps the view up: it stays visible and its shown
  // field stays 1.
  ha.answerHide = 1;
  QX_VIEW_HIDE(a);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(a));
  EXPECT_EQ(a->shown, 1);
}

TEST_F(Views, WhileADialogIsUpOtherWindowsOnlyMove) {
  Heard hd, hdlg;
  QX_VIEW *doc = Make(kQX_VIEW_KIND_CLOSE, &hd), *dlg = Make(kQX_VIEW_KIND_DIALOG, &hdlg);
  QX_VIEW_SHOW(doc);
  QX_VIEW_SHOW(dlg);
  hd.messages.clear();
  u16 left0, top0;
  QX_VIEW_GET_POS(doc, &left0, &top0);
  Point start = Global(doc, 50, 50);
  // The move and the release are queued before the click is handed over, because the call carries
  // out the whole drag and the new position is read as soon as it returns.
  WM_INJECT_MOUSE_MOVE(Point{s16(start.v + 30), s16(start.h + 40)});
  WM_INJECT_MOUSE_UP(Point{s16(start.v + 30), s16(start.h + 40)});
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_CONTENT, doc->window, start), 0);
  u16 left, top;
  QX_VIEW_GET_POS(doc, &left, &top);
  // The mouse went 40 to the right and 30 down, and the window follows by the same amounts.
  EXPECT_EQ(left, left0 + 40);
  EXPECT_EQ(top, top0 + 30);
  EXPECT_TRUE(hd.messages.empty()) << "the clicked window is neither activated nor told";
  EXPECT_EQ(QX_VIEW_GET_TOP_DIALOG(), dlg);
  EXPECT_EQ(WM_GET_ALPHA(doc->window), 1.0f) << "alpha restored after the move";
  u32 beeps = _SYS_BEEP_COUNT();
  // A click in the close box of a blocked window is not a move: it gives one beep, and the hook
  // hears nothing of it.
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_GO_AWAY, doc->window, start), 0);
  EXPECT_EQ(_SYS_BEEP_COUNT(), beeps + 1);
  EXPECT_TRUE(hd.messages.empty());

  // A dialog that closes on an outside click ends on the first such click.
  static QX_VIEW *ended;
  ended = nullptr;
  dlg->ownerTag = kQX_VIEW_OWNER_WINDOW;
  QX_VIEW_LAYER_HOOKS hooks{};
  hooks.EndDialogOnOutsideClick = [](QX_VIEW *d) -> u8 {
    ended = d;
    return 1;
  };
  QX_VIEW_LAYER_SET_HOOKS(&hooks);
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_CONTENT, doc->window, start), 0);
  EXPECT_EQ(ended, dlg);
  // The hooks are shared by all views and would otherwise go on answering in later tests.
  QX_VIEW_LAYER_SET_HOOKS(nullptr);
}

TEST_F(Views, MouseDownsByPart) {
  Heard h;
  QX_VIEW *v = Make(kQX_VIEW_KIND_CLOSE | kQX_VIEW_KIND_GROW, &h);
  QX_VIEW_SHOW(v);
  h.messages.clear();
  // The click is given as a screen point, but the hook must get it relative to the content: 20
  // down and 30 across come back unchanged.
  Point p = Global(v, 20, 30);
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_CONTENT, v->window, p), 0);
  ASSERT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_CONTENT_CLICK}));
  EXPECT_EQ(h.lastPoint.v, 20);
  EXPECT_EQ(h.lastPoint.h, 30);
  EXPECT_EQ(ap.clickCount, 1) << "more than 6 pixels from the last click";

  // The grow square: released 40 pixels further, the hook hears the size and the view takes it.
  h.messages.clear();
  // 95, 95 lies in the lower right corner of a 100 x 100 view. Released 40 further down and 20
  // further right, the height becomes 140 and the width 120.
  Point corner = Global(v, 95, 95);
  WM_INJECT_MOUSE_UP(Point{s16(corner.v + 40), s16(corner.h + 20)});
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_CONTENT, v->window, corner), 0);
  u16 w, ht;
  QX_VIEW_GET_SIZE(v, &w, &ht);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(ht, 140);
  // Sizing by hand leaves the user zoom state a new view starts in, and makes the new size the
  // standard one.
  EXPECT_EQ(v->state.zoomState, kQX_VIEW_ZOOM_STANDARD);
  ASSERT_FALSE(h.messages.empty());
  EXPECT_EQ(h.messages[0], kQX_VIEW_MSG_RESIZE);

  // The close box, released inside.
  h.messages.clear();
  Rect s;
  WM_GET_STRUCTURE_RECT(v->window, &s);
  // The point is taken from the structure rectangle, which includes the frame. That rectangle is
  // read after the resize, so it also fits the title bar click below.
  Point close{s16(s.top + 11), s16(s.left + 12)};
  WM_INJECT_MOUSE_UP(close);
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_GO_AWAY, v->window, close), 1);
  EXPECT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_CLOSE_BOX}));

  // The title bar moves the window unless the hook takes the click; never under the menu bar.
  Point title{s16(s.top + 11), s16(s.left + 50)};
  // Released at the very top of the screen, where the title bar would lie under the menu bar. The
  // content top must stop at the menu bar's height plus the title bar, while the sideways move of
  // 10 is still applied.
  WM_INJECT_MOUSE_UP(Point{0, s16(s.left + 60)});
  EXPECT_EQ(_QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_DRAG, v->window, title), 0);
  u16 left, top;
  QX_VIEW_GET_POS(v, &left, &top);
  EXPECT_EQ(top, kWM_MENU_BAR_HEIGHT + v->frameTop);
  // The extra 1 is the frame's left edge, which lies between the structure rectangle and the
  // content.
  EXPECT_EQ(left, s.left + 1 + 10);
}

// An update draws what is due. Showing a view draws nothing: the update the show posts draws
// it whole, once, also when more changed before it came; what changes after it posts again.
TEST_F(Views, UpdateEventsDrawWhatIsDue) {
  Heard h;
  QX_VIEW *v = Make(0, &h), *w = Make(0, &h);
  // Takes one posted update, checks that it belongs to the expected view and handles it. It
  // returns false when none is waiting, so a missing event fails the ASSERT at the call.
  auto next_update = [](QX_VIEW *of) {
    LOOP_EVENT e;
    if (!LOOP_TAKE_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_UPDATE, &e)) return false;
    EXPECT_EQ(_QX_VIEW_GET_VIEW(static_cast<WindowRef>(e.window)), of);
    _QX_VIEW_SYSTEM_EVENT_MAC(2, 0, static_cast<WindowRef>(e.window), Point{0, 0});
    return true;
  };
  QX_VIEW_SHOW(v);
  EXPECT_TRUE(std::count(h.messages.begin(), h.messages.end(), kQX_VIEW_MSG_DRAW) == 0) << "the show drew the view";
  h.messages.clear();
  ASSERT_TRUE(next_update(v));
  EXPECT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_DRAW})) << "the show's update draws the view";
  // Handling the update must leave nothing due. An area that stayed due would keep the next change
  // from posting an event of its own.
  EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(v->window, nullptr));
  h.messages.clear();
  const Rect part{0, 0, 10, 10};
  WM_INVAL_RECT(v->window, &part);
  ASSERT_TRUE(next_update(v)) << "the empty update was closed, so a change posts again";
  EXPECT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_DRAW}));
  EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(v->window, nullptr));
  // A change while the show's update is still queued is drawn by that update.
  QX_VIEW_SHOW(w);
  // The show has already made the whole view due. This small part must neither add a second
  // drawing nor shrink the first.
  WM_INVAL_RECT(w->window, &part);
  h.messages.clear();
  ASSERT_TRUE(next_update(w));
  EXPECT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_DRAW}));
  EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(w->window, nullptr));
  EXPECT_EQ(_QX_VIEW_GET_VIEW(nullptr), nullptr);
}

// What wants a shown view's pixels before its update comes (a screenshot, a window's PNG, the
// X server at a present) has it drawn first, once; the update then finds nothing due.
TEST_F(Views, AShownViewIsDrawnWhenItsPixelsAreWantedBeforeItsUpdate) {
  Heard h;
  QX_VIEW *v = Make(0, &h);
  QX_VIEW_SHOW(v);
  h.messages.clear();
  // The first round draws the view and clears what is due, so the second finds nothing left to
  // draw.
  for (int i = 0; i < 2; ++i) {
    GWorldPtr screen = WM_COMPOSE_SCREEN(0);
    ASSERT_NE(screen, nullptr);
    DisposeGWorld(screen);
  }
  EXPECT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_DRAW})) << "composed twice, drawn once";
  EXPECT_FALSE(WM_GET_UPDATE_BOUNDS(v->window, nullptr));
  h.messages.clear();
  LOOP_EVENT e;
  // Drawing early does not take the event out of the queue. It still arrives and has to be handled
  // as an update with nothing to do.
  ASSERT_TRUE(LOOP_TAKE_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_UPDATE, &e));
  _QX_VIEW_SYSTEM_EVENT_MAC(2, 0, static_cast<WindowRef>(e.window), Point{0, 0});
  EXPECT_TRUE(h.messages.empty()) << "the update drew again";
  const Rect part{0, 0, 10, 10};
  WM_INVAL_RECT(v->window, &part);
  vexa_test::TempDir dir;
  std::string why;
  ASSERT_TRUE(WM_WRITE_WINDOW_PNG(v->window, (dir / "w.png").string(), &why)) << why;
  EXPECT_EQ(h.messages, (std::vector<s16>{kQX_VIEW_MSG_DRAW})) << "the window's picture is drawn before it is written";
}

TEST_F(Views, ToolbarsDockNewestFirst) {
  Heard h;
  QX_VIEW *older = Make(kQX_VIEW_KIND_TOOLBAR_TOP, &h);
  QX_VIEW_SET_SIZE(older, 100, 30, 0);
  QX_VIEW *newer = Make(kQX_VIEW_KIND_TOOLBAR_TOP, &h);
  QX_VIEW_SET_SIZE(newer, 100, 20, 0);
  QX_VIEW *bottom = Make(kQX_VIEW_KIND_TOOLBAR_BOTTOM, &h);
  QX_VIEW_SET_SIZE(bottom, 100, 25, 0);
  for (QX_VIEW *v : {older, newer, bottom}) QX_VIEW_SHOW(v);
  u16 left, top, width, height;
  QX_VIEW_GET_POS(newer, &left, &top);
  // The menu bar ends at 22, where the newest bar starts. It is 20 high, so the older one starts
  // at 42, and with its 30 the free area begins at 72.
  EXPECT_EQ(top, 22);
  EXPECT_EQ(left, 0);
  QX_VIEW_GET_POS(older, &left, &top);
  EXPECT_EQ(top, 42);
  QX_VIEW_GET_POS(bottom, &left, &top);
  EXPECT_EQ(top, 768 - 25);
  QX_VIEW_GET_SIZE(older, &width, &height);
  EXPECT_EQ(width, 1024) << "as wide as the available rectangle";
  EXPECT_EQ(height, 30);
  EXPECT_EQ(ap.desktopRect.top, 72);
  EXPECT_EQ(ap.desktopRect.bottom, 768 - 25);
  // After a desktop update the available rectangle is the main screen's less the toolbars.
  QX_DESKTOP_UPDATE();
  EXPECT_EQ(ap.desktopRect.top, 72);
  QX_VIEW_HIDE(newer);
  // Without the 20-high bar the older one moves up to 22, so the free area starts at 22 + 30 = 52.
  EXPECT_EQ(ap.desktopRect.top, 52);
}

TEST_F(Views, BackgroundViewsKeepTheirOrderThroughRestacks) {
  Heard h;
  QX_VIEW *b1 = Make(kQX_VIEW_KIND_BACKGROUND, &h), *b2 = Make(kQX_VIEW_KIND_BACKGROUND, &h);
  QX_VIEW *doc = Make(0, &h);
  for (QX_VIEW *v : {b1, b2, doc}) QX_VIEW_SHOW(v);
  // A restack that turned the layer's order round would look right after every second pass, so the
  // order is compared after each of three.
  for (int i = 0; i < 3; ++i) {
    _QX_VIEW_LAYER_CHECK_Z_ORDER();
    QX_VIEW_ACTIVATE(doc);
    EXPECT_EQ(Stack(), (std::vector<QX_VIEW *>{doc, b2, b1}));
  }
}

TEST_F(Views, ZoomStates) {
  Heard h;
  QX_VIEW *v = Make(kQX_VIEW_KIND_ZOOM, &h);
  QX_VIEW_SHOW(v);
  h.messages.clear();
  QX_VIEW_ZOOM(v, kQX_VIEW_ZOOM_USER);
  EXPECT_TRUE(h.messages.empty()) << "the state it is in: nothing";
  // Set by hand, as leaving the standard state is what makes the zoom store the position. The two
  // checks after the zoom show that 300, 200 was kept.
  v->state.zoomState = kQX_VIEW_ZOOM_STANDARD;
  QX_VIEW_SET_POS_EXTENDED(v, 300, 200, 0);
  QX_VIEW_ZOOM(v, kQX_VIEW_ZOOM_FULL);
  EXPECT_EQ(v->state.positions[kQX_VIEW_ZOOM_STANDARD].h, 300) << "standard saved before leaving it";
  EXPECT_EQ(v->state.positions[kQX_VIEW_ZOOM_STANDARD].v, 200);
  u16 left, top, width, height;
  QX_VIEW_GET_POS(v, &left, &top);
  QX_VIEW_GET_SIZE(v, &width, &height);
  // The full size leaves room for the frame: 1 pixel on the left, right and bottom, and 22 for the
  // title bar under the 22 of the menu bar. That gives a content of 1022 x 723.
  EXPECT_EQ(left, 1);
  EXPECT_EQ(top, 22 + 22);
  EXPECT_EQ(width, 1024 - 2);
  EXPECT_EQ(height, 768 - 22 - 22 - 1);
  EXPECT_EQ(h.messages.front(), kQX_VIEW_MSG_RESIZE);
  QX_VIEW_ZOOM(v, kQX_VIEW_ZOOM_TOGGLE);  // full goes to standard
  QX_VIEW_GET_POS(v, &left, &top);
  EXPECT_EQ(left, 300);
  EXPECT_EQ(v->state.zoomState, kQX_VIEW_ZOOM_STANDARD);
  h.messages.clear();
  QX_VIEW_ZOOM(v, kQX_VIEW_ZOOM_COLLAPSED);
  QX_VIEW_GET_SIZE(v, &width, &height);
  // Collapsing keeps a width of 100 and a height of 0, which leaves just the title bar.
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 0);
  for (s16 m : h.messages) EXPECT_NE(m, kQX_VIEW_MSG_RESIZE) << "collapsing does not ask the hook";
  // A hook that sizes the view itself keeps the framework from applying the size.
  h.answerResize = 1;
  QX_VIEW_ZOOM(v, kQX_VIEW_ZOOM_FULL);
  QX_VIEW_GET_SIZE(v, &width, &height);
  // The hook said it did the sizing but changed nothing, so the width is still the collapsed 100
  // and not 1022.
  EXPECT_EQ(width, 100);
}

TEST_F(Views, KeepInsideRules) {
  Heard h;
  QX_VIEW *v = Make(0, &h);  // 100 x 100, title bar 22
  // On the 1024 x 768 screen the right limit is 1024 - 20 = 1004 and the lower one 768 - 5 = 763.
  // On the left a view is pulled back only once it is wholly outside: -500 is below -100 and goes
  // to -90, while -99 still shows one pixel column and stays.
  struct Row {
    s16 left, top, wantLeft, wantTop;
  } rows[] = {
      {5000, 300, 1004, 300},  // left >= right - 20
      {200, 10, 200, 22},      // top - title bar above the union top
      {200, 900, 200, 763},    // top >= bottom - 5
      {-500, 300, -90, 300},   // left < union left - width
      {-99, 300, -99, 300},
  };
  for (const Row &r : rows) {
    QX_VIEW_SET_POS_EXTENDED(v, r.left, r.top, 1);
    u16 left, top;
    QX_VIEW_GET_POS(v, &left, &top);
    // Positions come back unsigned, so -90 reads as 65446 until it is cast to a signed 16-bit
    // number.
    EXPECT_EQ(s16(left), r.wantLeft) << r.left << "," << r.top;
    EXPECT_EQ(s16(top), r.wantTop) << r.left << "," << r.top;
  }
  QX_VIEW_SET_POS_EXTENDED(v, 5000, 900, 0);
  u16 left, top;
  QX_VIEW_GET_POS(v, &left, &top);
  EXPECT_EQ(left, 5000) << "without keep-inside anywhere";
}

TEST_F(Views, TitlesAreCutAndTranslated) {
  Heard h;
  QX_VIEW *v = Make(0, &h);
  std::string longTitle(120, 'x');
  QX_VIEW_SET_PROPERTY(v, kQX_VIEW_PROP_TITLE, 0, QXP(longTitle.c_str()));
  Str255 got;
  ASSERT_TRUE(QX_VIEW_GET_PROPERTY(v, kQX_VIEW_PROP_TITLE, got));
  // Byte 0 is the length, so the 99 characters are bytes 1 to 99 and the three dots are bytes 97
  // to 99.
  EXPECT_EQ(got[0], 99);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got) + 97, 3), "...");
  ap.hook = [](s32 msg, s32 n, void *pp, s32, s32, void *) -> s32 {
    static const char kOther[] = "Uberwachung";
    // The hook swaps the pointer to the text but not the length. "Monitor" has 7 letters, so just
    // the first 7 of the longer word are used. The replacement is static so that it is still there
    // after the hook returns.
    if (msg == kQX_APP_MSG_TRANSLATE_TEXT && n == 7) *static_cast<void **>(pp) = const_cast<char *>(kOther);
    return 0;
  };
  QX_VIEW_SET_PROPERTY(v, kQX_VIEW_PROP_TITLE, 0, QXP("Monitor"));
  EXPECT_EQ(WM_GET_TITLE(v->window), "Uberwac") << "other characters, the same number";
  ap.hook = nullptr;
  // The background colour can be set but not read back through this call.
  EXPECT_FALSE(QX_VIEW_GET_PROPERTY(v, kQX_VIEW_PROP_BG_COLOR, got));
}

TEST_F(Views, BackgroundsAndTransparency) {
  Heard h;
  QX_VIEW *v = Make(0, &h);
  QX_VIEW_SHOW(v);
  RGBColor green{0, 65535, 0};
  EXPECT_EQ(QX_VIEW_SET_PROPERTY(v, kQX_VIEW_PROP_BG_COLOR, 0, &green), 1);
  QX_VIEW_REFRESH(v);
  // The pixels are read straight from the window's own port, as the refresh draws at once and does
  // not wait for an update event.
  const PixMap *pm = &WM_GET_PORT(v->window)->pixmap;
  RGBColor px = GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, 50, 50));
  EXPECT_EQ(px.green, 65535);
  EXPECT_EQ(px.red, 0);
  EXPECT_EQ(QX_VIEW_SET_PROPERTY(v, kQX_VIEW_PROP_BG_OFFSCREEN, 0, nullptr), 1);
  EXPECT_EQ(v->bgKind, kQX_VIEW_BG_OFFSCREEN);
  ASSERT_NE(v->bgOffscreen, nullptr);
  EXPECT_EQ(QX_VIEW_SET_PROPERTY(v, kQX_VIEW_PROP_BG_NONE, 0, nullptr), 1);
  EXPECT_EQ(v->bgOffscreen, nullptr);
  // A return of 0 does not mean the value was refused: the transparency of 40 percent is applied
  // as an alpha of 0.4. An unknown property, as in the last line, gives 0 too.
  EXPECT_EQ(QX_VIEW_SET_PROPERTY(v, kQX_VIEW_PROP_TRANSPARENCY, 40, nullptr), 0);
  EXPECT_FLOAT_EQ(WM_GET_ALPHA(v->window), 0.4f);
  EXPECT_EQ(QX_VIEW_SET_PROPERTY(v, 99, 0, nullptr), 0);
}

// Picture 300 paints its whole 10 x 10 frame red; picture 301 is too short to be a picture.
constexpr const char *kPictures =
    "data 'PICT' (300) { u16 0  rect 0, 0, 10, 10  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24\n"
    "  u16 0x001A  u16 0xFFFF  u16 0  u16 0  u16 0x0031  rect 0, 0, 10, 10  u16 0x00FF }\n"
    "data 'PICT' (301) { u16 0 }\n";

TEST_F(Views, PictureBackgroundsAreSharedByIdAndFreedByTheLastView) {
  gui_test::Messages centre;
  const s16 file = vexa_test::OpenResourceSource(kPictures, "pictures.r");
  ASSERT_GT(file, 0);
  Heard h;
  QX_VIEW *a = Make(0, &h);
  QX_VIEW *b = Make(0, &h);
  // Compares all three channels, so a white pixel, which also has full red, does not pass.
  auto red_at = [](QX_VIEW *v, s16 x, s16 y) {
    const PixMap *pm = &WM_GET_PORT(v->window)->pixmap;
    RGBColor px = GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, x, y));
    return px.red == 65535 && px.green == 0 && px.blue == 0;
  };
  ASSERT_EQ(QX_VIEW_SET_PROPERTY(a, kQX_VIEW_PROP_BG_PICTURE_ID, 300, nullptr), 1);
  ASSERT_EQ(QX_VIEW_SET_PROPERTY(b, kQX_VIEW_PROP_BG_PICTURE_ID, 300, nullptr), 1);
  EXPECT_EQ(a->bgKind, kQX_VIEW_BG_PICTURE);
  EXPECT_EQ(a->bgPicture, b->bgPicture) << "one picture for one id";
  QX_VIEW_SHOW(b);
  QX_VIEW_REFRESH(b);
  // The frame is only 10 x 10, so a picture drawn at its own size would leave 50, 50 untouched.
  EXPECT_TRUE(red_at(b, 50, 50)) << "the picture is scaled over the whole content";
  QX_VIEW_KILL(a);  // b keeps the picture; the sanitizers see a use after free otherwise
  QX_VIEW_REFRESH(b);
  EXPECT_TRUE(red_at(b, 99, 99));

  // A picture that does not load leaves no background; an offscreen gets the picture once.
  ASSERT_EQ(QX_VIEW_SET_PROPERTY(b, kQX_VIEW_PROP_BG_PICTURE_ID, 301, nullptr), 1);
  EXPECT_EQ(b->bgKind, kQX_VIEW_BG_NONE);
  EXPECT_EQ(b->bgPicture, nullptr);
  QX_VIEW_REFRESH(b);
  EXPECT_FALSE(red_at(b, 50, 50));
  // Here the value is the id of a picture to paint into the new offscreen; with 0, as in the test
  // before, no picture is named.
  ASSERT_EQ(QX_VIEW_SET_PROPERTY(b, kQX_VIEW_PROP_BG_OFFSCREEN, 300, nullptr), 1);
  QX_VIEW_REFRESH(b);
  EXPECT_TRUE(red_at(b, 50, 50));
  const std::vector<std::string> said = vexa_test::DrainMessages();
  // Picture 300 is used three times without a word; the one complaint is about 301.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("Bad resource 'PICT' 301", 0), 0u) << said[0];
  CloseResFile(file);
}

TEST_F(Views, GraniteIsLaidFromPicture2000AndWoodWithoutItsPictureFallsBackToTheColour) {
  // The picture is 8 x 8 red with a blue 4 x 4 square in its top left corner, which tells where
  // each tile starts.
  const std::string src =
      "data 'PICT' (2000) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24\n"
      "  u16 0x001A  u16 0xFFFF  u16 0  u16 0  u16 0x0031  rect 0, 0, 8, 8\n"
      "  u16 0x001A  u16 0  u16 0  u16 0xFFFF  u16 0x0031  rect 0, 0, 4, 4  u16 0x00FF }\n";
  const s16 file = vexa_test::OpenResourceSource(src, "granite.r");
  ASSERT_GT(file, 0);
  // The views are shut down before the pens are made anew, and started again only after that,
  // since the pens must exist first.
  _QX_VIEW_KILL();  // the patterns are read when the pens are made
  _QX_PEN_INIT();
  _QX_VIEW_INIT();
  Heard h;
  QX_VIEW *v = Make(0, &h);
  QX_VIEW_SHOW(v);
  auto at = [&](s16 x, s16 y) {
    const PixMap *pm = &WM_GET_PORT(v->window)->pixmap;
    return GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, x, y));
  };
  ap.lookStyle = kQX_LOOK_GRANITE;
  QX_VIEW_REFRESH(v);
  struct Row {
    s16 x, y;
    bool blue;
  } rows[] = {{1, 1, true}, {5, 5, false}, {9, 9, true}, {13, 2, false}, {94, 94, false}, {81, 83, true}};
  for (const Row &r : rows) {
    RGBColor c = at(r.x, r.y);
    EXPECT_EQ(c.blue == 65535 && c.red == 0, r.blue) << r.x << "," << r.y;
    EXPECT_EQ(c.red == 65535 && c.blue == 0, !r.blue) << r.x << "," << r.y;
  }
  ap.lookStyle = kQX_LOOK_WOOD;  // no picture 2001 here: the window colour
  QX_VIEW_REFRESH(v);
  // 0xDDDD is the plain window colour, which also shows that the granite of the last refresh was
  // painted over.
  EXPECT_EQ(at(1, 1).red, 0xDDDD);
  CloseResFile(file);
}

TEST_F(Views, ADrawerOpensBesideItsParentAndItsContextFollowsTheParentsSize) {
  Heard hp, hd;
  QX_VIEW *parent = Make(kQX_VIEW_KIND_GROW, &hp);
  QX_VIEW *drawer = Make(kQX_VIEW_KIND_DRAWER, &hd);
  QX_VIEW_SET_SIZE(parent, 300, 200, 0);
  // The parent is set before the drawer is shown, since the place and height of the drawer are
  // worked out from it. The 0 returned here is no refusal.
  EXPECT_EQ(QX_VIEW_SET_PROPERTY(drawer, kQX_VIEW_PROP_DRAWER_PARENT, 0, parent), 0);
  QX_VIEW_SHOW(parent);
  QX_VIEW_SHOW(drawer);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(drawer));
  EXPECT_EQ(drawer->gdi.bounds.bottom, 160) << "the parent's height less 40";
  QX_VIEW_SET_SIZE(parent, 300, 400, 1);
  // 400 less 40. The drawer's own size is never set in this test; it follows the parent's.
  EXPECT_EQ(drawer->gdi.bounds.bottom, 360);
  RGBColor blue{0, 0, 65535};
  QX_VIEW_SET_PROPERTY(drawer, kQX_VIEW_PROP_BG_COLOR, 0, &blue);
  QX_VIEW_REFRESH(drawer);  // draws into the store made by the parent's resize
  const PixMap *pm = &WM_GET_PORT(drawer->window)->pixmap;
  // Row 350 lies below the drawer's first height of 160, so it exists only if the pixel store grew
  // along with the bounds.
  EXPECT_EQ(GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, 5, 350)).blue, 65535);
  u16 pl, pt, pw, ph, dl, dt;
  QX_VIEW_GET_POS(parent, &pl, &pt);
  QX_VIEW_GET_SIZE(parent, &pw, &ph);
  QX_VIEW_GET_POS(drawer, &dl, &dt);
  // The drawer starts where the parent's right frame ends and 20 pixels below the top of its
  // content.
  EXPECT_EQ(dl, pl + pw + parent->frameRight);
  EXPECT_EQ(dt, pt + 20);
  QX_VIEW_HIDE(parent);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(drawer));
}

TEST_F(Views, KillingAViewThatAPanePageStillUsesIsLoggedAndGoesOn) {
  gui_test::Messages centre;
  Heard h;
  // Static for the same reason as in the dialog test: the query is a plain function pointer and
  // its lambda can capture nothing.
  static QX_VIEW *used;
  used = Make(0, &h);
  QX_VIEW *free_view = Make(0, &h);
  _QX_VIEW_SET_PANE_QUERY([](QX_VIEW *v) { return v == used; });
  QX_VIEW_KILL(free_view);
  EXPECT_TRUE(vexa_test::DrainMessages().empty());
  // A second pointer, as QX_VIEW_EXISTS takes the address and may clear what it finds there. The
  // query goes on comparing with the first.
  QX_VIEW *gone = used;
  QX_VIEW_KILL(gone);
  EXPECT_EQ(vexa_test::DrainMessages(),
            std::vector<std::string>{"[DEBUG] There is a View killed while there were still Panes with that view"});
  EXPECT_FALSE(QX_VIEW_EXISTS(&gone)) << "the kill goes on";
  // The query outlives this test and would be asked again when other views are killed.
  _QX_VIEW_SET_PANE_QUERY(nullptr);
}

TEST_F(Views, DepthsFromTheScreensAViewCovers) {
  // Four screens in a square: 8 bits top left, 32 top right, 2 bottom left and 4 bottom right.
  // Together they measure 2048 x 1536.
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 768, 1024}, 8, true}, WM_SCREEN{Rect{0, 1024, 768, 2048}, 32, false},
                  WM_SCREEN{Rect{768, 0, 1536, 1024}, 2, false}, WM_SCREEN{Rect{768, 1024, 1536, 2048}, 4, false}});
  ASSERT_TRUE(QX_DESKTOP_CHANGED());
  EXPECT_FALSE(QX_DESKTOP_CHANGED()) << "no change the second time";
  EXPECT_EQ(QX_DESKTOP_SCREEN_COUNT(), 4);
  Rect u;
  QX_DESKTOP_GET_RECT(&u);
  EXPECT_EQ(u.right, 2048);
  EXPECT_EQ(u.bottom, 1536);
  EXPECT_EQ(ap.screenWidth, 2048);
  Heard h;
  QX_VIEW *v = Make(0, &h);
  struct Row {
    s16 left, top;
    u8 changed;
    u16 depth, format, depthClass;
    bool colour;
  } rows[] = {
      {1500, 300, 1, 32, 7, 6, true},   // on the 32-bit screen (made on the 8-bit one)
      {1000, 300, 1, 8, 4, 3, true},    // spans the 8-bit and the 32-bit screen
      {1500, 300, 1, 32, 7, 6, true},   // moved onto the 32-bit one alone
      {1500, 300, 0, 32, 7, 6, true},   // applied again: no change
      {300, 1000, 1, 1, 1, 1, false},   // 2 bits
      {1500, 1000, 1, 4, 3, 2, false},  // 4 bits is no colour
      {3000, 300, 1, 0, 0, 0, false},   // on no screen; the colour flag stays
  };
  for (const Row &r : rows) {
    QX_VIEW_SET_POS_EXTENDED(v, r.left, r.top, 0);
    EXPECT_EQ(QX_DESKTOP_APPLY_TO_VIEW(v), r.changed) << r.left << "," << r.top;
    EXPECT_EQ(v->gdi.depth, r.depth) << r.left << "," << r.top;
    EXPECT_EQ(v->gdi.format, r.format);
    EXPECT_EQ(v->gdi.depthClass, r.depthClass);
    EXPECT_EQ((v->gdi.flags & kQX_GDI_FLAG_COLOR) != 0, r.colour) << r.left << "," << r.top;
  }
}

TEST_F(Views, DepthTableOfEveryPixelSize) {
  struct Row {
    s16 pixelSize;
    // Sizes from 33 to 40 are the grey versions of 1 to 8 bits, written as 32 plus the depth. They
    // share the row of their colour partner except at 8 bits, where grey has format 2 and colour
    // 4. Two bits count as one. The depth class does not rise with the depth: 24 bits has 7 and 32
    // bits has 6.
    u16 depth, format, depthClass;
  } rows[] = {{1, 1, 1, 1},   {2, 1, 1, 1},  {33, 1, 1, 1}, {34, 1, 1, 1},  {4, 4, 3, 2},   {36, 4, 3, 2},
              {8, 8, 4, 3},   {40, 8, 2, 3}, {16, 16, 5, 4}, {24, 24, 6, 7}, {32, 32, 7, 6}};
  for (const Row &r : rows) {
    WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 600, 800}, r.pixelSize, true}});
    QX_DESKTOP_CHANGED();
    const QX_DESKTOP_SCREEN &s = QX_DESKTOP_GET()->screens[0];
    EXPECT_EQ(s.depth, r.depth) << r.pixelSize;
    EXPECT_EQ(s.pixelFormat, r.format) << r.pixelSize;
    EXPECT_EQ(s.depthClass, r.depthClass) << r.pixelSize;
    EXPECT_EQ(s.available.top, 22);
    EXPECT_EQ(s.width, 800);
  }
  // The loop above ends with 32 bits, and that is the value expected to survive. A row added after
  // it would change what this check has to expect.
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 600, 800}, 3, true}});
  QX_DESKTOP_CHANGED();
  EXPECT_EQ(QX_DESKTOP_GET()->screens[0].depth, 32) << "an unknown pixel size keeps what was there";
}

// Three framed windows in three layers, drawn with the appearance pens, composed.
void DrawSample(QX_VIEW *v, RGBColor fill) {
  QX_GDI_SAVE save;
  // Enter and leave are a pair around the drawing: the state stored in save has to be put back at
  // the end, so an early return between them would leave this view's drawing context active.
  GDI_ENTER(&v->gdi, &save);
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &v->gdi.bounds, nullptr);
  Rect r{10, 10, 40, 70};
  GDI_SET_FORE_RGB(&v->gdi, fill.red, fill.green, fill.blue);
  DRW_PAINT_RECT(&v->gdi, &r);
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 2, 1, 1, 1, 1, nullptr);
  Rect dim{50, 10, 60, 70};
  QX_VIEW_APPEARANCE_DIM_RECT_EXT(v, &dim, nullptr);
  QX_VIEW_DRAW_GROW(v);
  GDI_LEAVE(&v->gdi, &save);
}

TEST_F(Views, ComposedScreenOfThreeLayers) {
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 300, 400}, 32, true}});
  QX_DESKTOP_CHANGED();
  Heard h;
  QX_VIEW *doc = Make(kQX_VIEW_KIND_CLOSE | kQX_VIEW_KIND_ZOOM | kQX_VIEW_KIND_GROW, &h);
  QX_VIEW *pal = Make(kQX_VIEW_KIND_PALETTE | kQX_VIEW_KIND_UTILITY_FRAME | kQX_VIEW_KIND_CLOSE, &h);
  QX_VIEW *dlg = Make(kQX_VIEW_KIND_DIALOG, &h);
  QX_VIEW_SET_PROPERTY(doc, kQX_VIEW_PROP_TITLE, 0, QXP("Monitor"));
  QX_VIEW_SET_PROPERTY(pal, kQX_VIEW_PROP_TITLE, 0, QXP("Tools"));
  QX_VIEW_SET_PROPERTY(dlg, kQX_VIEW_PROP_TITLE, 0, QXP("Setup"));
  QX_VIEW_SET_SIZE(doc, 200, 150, 0);
  QX_VIEW_SET_POS_EXTENDED(doc, 20, 60, 0);
  QX_VIEW_SET_POS_EXTENDED(pal, 250, 40, 0);
  QX_VIEW_SET_POS_EXTENDED(dlg, 150, 150, 0);
  // Shown from the back layer to the front one, and the stack below lists them the other way
  // round. The positions overlap in part, so the composed picture also depends on that order.
  for (QX_VIEW *v : {doc, pal, dlg}) QX_VIEW_SHOW(v);
  DrawSample(doc, RGBColor{0xFFFF, 0x8000, 0});
  DrawSample(pal, RGBColor{0, 0x8000, 0xFFFF});
  DrawSample(dlg, RGBColor{0x8000, 0, 0x8000});
  EXPECT_EQ(Stack(), (std::vector<QX_VIEW *>{dlg, pal, doc}));
  GWorldPtr s = WM_COMPOSE_SCREEN(0);
  ASSERT_NE(s, nullptr);
  // The whole screen is compared with a stored picture, so a change to a frame, a title, the grow
  // square or the layer order shows up here.
  EXPECT_TRUE(vexa_test::MatchesGolden(&s->pixmap, "tests/gui/golden/three_layers.png"));
  DisposeGWorld(s);
}

TEST_F(Views, NoGuiViewsRecordOnly) {
  // Set before the view is made, as it decides whether a window is created at all. Without one the
  // view is only a record, with bounds 200 wide and not the usual 100.
  ap.runFlags = kQX_RUN_NO_UI;
  Heard h;
  QX_VIEW *v = Make(0, &h);
  EXPECT_EQ(v->window, nullptr);
  EXPECT_EQ(v->gdi.bounds.right, 200);
  QX_VIEW_SHOW(v);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(v));
  EXPECT_TRUE(h.messages.empty());
  // Even with hidden views asked for, the walk finds nothing: the view exists but stands in no
  // layer.
  EXPECT_EQ(QX_VIEW_WALK_TOP_DOWN(0, 0), nullptr);
  QX_VIEW_KILL(v);
  // The call takes the pointer's address and sets the pointer to null when the view is gone, so
  // the caller is not left with a dead one.
  EXPECT_EQ(QX_VIEW_EXISTS(&v), 0);
  EXPECT_EQ(v, nullptr);
  ap.runFlags = 0;
}

}  // namespace
