// The widget layer as the program installs it: a value the program gives a bar is drawn by the
// window's idle pass, in a shown window at once and in a hidden one when it is shown.
#include "qx_widgets.h"

#include <gtest/gtest.h>

#include "app_window_fixture.h"
#include "qx_nslid.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

namespace {

s32 StandardHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *) {
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}

class Widgets : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    MakeWindow();
  }
  // A hidden 300 x 260 window in place of the one before.
  void MakeWindow() {
    if (window_) QX_WIND_KILL(window_);
    window_ = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, StandardHook, nullptr, 0, nullptr, 0);
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 300, 260, 0);
  }
  // The pixel at a local point of the window's content, as 0xRRGGBB; what its update would
  // draw is drawn first, as for any reader of the window's picture.
  u32 Pixel(s16 v, s16 h) const {
    WM_DRAW_DUE(window_->view->window);
    const PixMap *pm = window_->view->gdi.pixmap;
    const u8 *p = pm->baseAddr + size_t(v) * pm->rowBytes + size_t(h) * 4;
    return u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
  }
  N_SLIDER *Bar(u16 index, Rect r) {
    EXPECT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, index, &r, 0, nullptr, nullptr), nullptr);
    return N_SL_INIT(nullptr, window_, nullptr, s16(index), kN_SL_STYLE_V_SCROLL, 100, 0, nullptr);
  }
  QX_WINDOW *window_ = nullptr;
};

TEST_F(Widgets, TheIdlePassDrawsABarsNewValue) {
  struct Case {
    const char *what;
    bool shownFirst;
  } cases[] = {
      {.what = "shown window", .shownFirst = true},
      {.what = "hidden window, shown after the pass", .shownFirst = false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A bar that stays put beside the one that moves: the pass must not skip either.
    N_SLIDER *still = Bar(1, Rect{20, 60, 220, 76});
    N_SLIDER *moved = Bar(2, Rect{20, 20, 220, 36});
    ASSERT_NE(still, nullptr);
    ASSERT_NE(moved, nullptr);
    if (c.shownFirst) QX_WIND_SHOW(window_);
    _QX_WIND_IDLE_ALL();
    N_SL_SETVAL(moved, 100);  // its thumb goes to rows 195-206
    _QX_WIND_IDLE_ALL();
    EXPECT_FALSE(moved->element->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE);
    if (!c.shownFirst) QX_WIND_SHOW(window_);
    EXPECT_EQ(Pixel(200, 28), Pixel(40, 68)) << "the thumb stands where the other bar's stands at 0";
    EXPECT_EQ(Pixel(40, 28), Pixel(150, 68)) << "the old place is track";
    EXPECT_NE(Pixel(40, 68), Pixel(150, 68)) << "the bar that stayed still keeps its thumb";
    MakeWindow();
  }
}

}  // namespace
