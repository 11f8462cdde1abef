// Dividers: the clamp to the limits, properties, the cursor, and drags in outline and live
// mode driven by injected pointer events.
#include "qx_ndiv.h"

#include <gtest/gtest.h>

#include <vector>

#include "qx_nslid_fixture.h"

namespace {

// Each test puts a divider on an element of the fixture's window and checks where its bar ends up.
// Injected pointer events and, for live drags, a replaced mouseButtonDown procedure drive
// N_DIV_HANDLE without a user. DividerHook copies the rectangle of a divider-moved message into
// the current test's Moves through gMoves, which is set in SetUp and cleared in TearDown. The
// clamp and cursor tests call the internal functions directly and need no drag.
struct Moves {
  std::vector<Rect> rects;
};
Moves *gMoves = nullptr;
// The replacement mouseButtonDown in Drag captures nothing, so the reads left and the pointer's
// target reach it through these two globals.
int gHeldPasses = 0;
Point gLiveTarget{};

// Records the moved message and still hands it to the fixture's hook, so whatever the fixture
// listens for keeps arriving. With gMoves null nothing is recorded.
s32 DividerHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  if (message == kQX_WIND_MSG_DIVIDER_MOVED && gMoves) gMoves->rects.push_back(*static_cast<Rect *>(ptr));
  return slider_test::WindowHook(w, message, p2, index, element, ptr, data);
}

class Divider : public slider_test::SliderWindow {
 protected:
  void SetUp() override {
    SliderWindow::SetUp();
    window_->hook = DividerHook;
    gMoves = &moves_;
  }
  void TearDown() override {
    // Cleared before the base class tears down, so a moved message sent during teardown records
    // nothing.
    gMoves = nullptr;
    SliderWindow::TearDown();
  }
  N_DIVIDER *Make(u16 index, Rect r, u16 orientation, u32 flags) {
    EXPECT_NE(Add(index, r), nullptr);
    N_DIVIDER *d = N_DIV_INIT(nullptr, window_, s16(index), orientation, flags);
    EXPECT_NE(d, nullptr);
    return d;
  }
  // Presses at `from`, moves the pointer to `to` from inside the drag loop, then lets go.
  void Drag(N_DIVIDER *d, Point from, Point to) {
    Point g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &from, &g);
    WM_INJECT_MOUSE_DOWN(g);
    int passes = 0;
    // The first call moves the pointer; the fourth returns true, because passes has then reached
    // 4.
    slider_test::Driver drv{[&] {
                              if (passes++ == 0) MoveTo(to);
                              return passes > 3;
                            },
                            std::chrono::steady_clock::now() + std::chrono::seconds(20)};
    slider_test::gDriver = &drv;
    const s32 id = QX_CORE_HOOK_REGISTER_EXTENDED(slider_test::DriverHook, nullptr, kQX_HOOK_FOREGROUND, QXP("drag"), 1);
    // a live drag runs no event cycle: the button reads as held for a few passes only, and
    // the pointer moves on the second
    QX_GUI_PROCS saved = *QX_CORE_GUI_PROCS();
    if (!(d->flags & kN_DIV_FLAG_OUTLINE)) {
      QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &to, &gLiveTarget);
      // Counting down from 4, the first read returns true and leaves 3, the second moves the
      // pointer, and the fifth finds 0 and reports the button as released.
      gHeldPasses = 4;
      QX_GUI_PROCS held = saved;
      held.mouseButtonDown = [] {
        if (gHeldPasses == 3) WM_INJECT_MOUSE_MOVE(gLiveTarget);
        return gHeldPasses-- > 0;
      };
      QX_CORE_SET_GUI_PROCS(&held);
    }
    N_DIV_HANDLE(d);
    QX_CORE_SET_GUI_PROCS(&saved);
    QX_CORE_HOOK_UNREGISTER(id);
    slider_test::gDriver = nullptr;
    // A live drag ends through the faked reads, so the injected press can still be down here. It
    // is released so that it does not run into the next drag.
    if (WM_BUTTON()) WM_INJECT_MOUSE_UP(WM_GET_MOUSE());
    EXPECT_FALSE(drv.timedOut);
    LOOP_FLUSH_INPUT();
  }
  Moves moves_;
};

TEST_F(Divider, TheBarIsHeldInsideItsLimits) {
  struct Case {
    const char *what;
    u16 orientation;
    Rect r;
    s16 d;
    Rect want;
  };
  // view 400 wide, 300 high; limits 50 left, 20 right margin, 40 top, 30 bottom margin
  const Case cases[] = {
      {"free move right", kN_DIV_VERTICAL, {0, 100, 300, 105}, 30, {0, 130, 300, 135}},
      {"stops at the minimum left", kN_DIV_VERTICAL, {0, 100, 300, 105}, -80, {0, 50, 300, 55}},
      {"stops at the right margin", kN_DIV_VERTICAL, {0, 100, 300, 108}, 400, {0, 375, 300, 380}},
      {"free move down", 0, {100, 0, 105, 400}, 20, {120, 0, 125, 400}},
      {"stops at the bottom margin", 0, {100, 0, 105, 400}, 300, {265, 0, 270, 400}},
      {"stops at the minimum top", 0, {100, 0, 105, 400}, -90, {40, 0, 45, 400}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    N_DIVIDER *d = Make(index, c.r, c.orientation, 0);
    const u16 limits[4] = {50, 20, 40, 30};
    // The four limit properties are numbered in a row from the minimum left, so the array must
    // keep the order left, right, top, bottom.
    for (u16 p = 0; p < 4; ++p) QX_ELEMENT_SET_PROPERTY(window_, s16(index), u16(kQX_ELEM_PROP_DIV_MIN_LEFT + p), const_cast<u16 *>(&limits[p]));
    // The last argument is the view's size along the axis the bar moves on. The clamp returns its
    // result, so the checks read that and not the element's bounds.
    const Rect got = _N_DIV_CLAMP(d, c.r, c.d, c.orientation == kN_DIV_VERTICAL ? 400 : 300);
    EXPECT_EQ(got.top, c.want.top) << c.what;
    EXPECT_EQ(got.left, c.want.left) << c.what;
    EXPECT_EQ(got.bottom, c.want.bottom) << c.what;
    EXPECT_EQ(got.right, c.want.right) << c.what;
    ++index;
  }
}

TEST_F(Divider, TheCursorShowsTheAxisOverTheBar) {
  N_DIVIDER *v = Make(1, Rect{0, 100, 300, 105}, kN_DIV_VERTICAL, 0);
  N_DIVIDER *h = Make(2, Rect{150, 200, 155, 400}, 0, 0);
  QX_WIND_SHOW(window_);
  // Points are {v, h}: {50, 102} lies between the first bar's edges at 100 and 105, and above the
  // second bar, which starts at v = 150.
  MoveTo(Point{50, 102});
  EXPECT_EQ(_N_DIV_GETCURSOR(v), kN_DIV_CURSOR_VERTICAL);
  EXPECT_EQ(_N_DIV_GETCURSOR(h), 0);
  MoveTo(Point{152, 300});
  EXPECT_EQ(_N_DIV_GETCURSOR(h), kN_DIV_CURSOR_HORIZONTAL);
}

TEST_F(Divider, AnOutlineDragMovesTheBarAtReleaseAndAStillClickDoesNot) {
  N_DIVIDER *d = Make(1, Rect{0, 100, 300, 105}, kN_DIV_VERTICAL, kN_DIV_FLAG_OUTLINE | kN_DIV_FLAG_SUNKEN);
  QX_WIND_SHOW(window_);
  Drag(d, Point{50, 102}, Point{50, 102});
  EXPECT_TRUE(moves_.rects.empty()) << "no move, no message";
  EXPECT_EQ(d->element->bounds.left, 100);
  Drag(d, Point{50, 102}, Point{50, 142});
  // From h = 102 to 142 is 40 pixels, so the left edge goes from 100 to 140. ASSERT stops the test
  // before rects[0] is read from an empty list.
  ASSERT_EQ(moves_.rects.size(), 1u);
  EXPECT_EQ(moves_.rects[0].left, 140);
  EXPECT_EQ(d->element->bounds.left, 140);
  EXPECT_EQ(d->element->bounds.right, 145);
}

TEST_F(Divider, ALiveDragFollowsThePointer) {
  N_DIVIDER *d = Make(1, Rect{100, 0, 105, 400}, 0, kN_DIV_FLAG_RAISED);
  QX_WIND_SHOW(window_);
  Drag(d, Point{102, 200}, Point{160, 200});
  // The number of messages in live mode is left open; at least one must come. The pointer travels
  // 160 - 102 = 58 pixels, so the top goes from 100 to 158.
  ASSERT_FALSE(moves_.rects.empty());
  EXPECT_EQ(d->element->bounds.top, 158) << "moved as far as the pointer";
  EXPECT_EQ(d->element->bounds.bottom, 163);
}

}  // namespace
