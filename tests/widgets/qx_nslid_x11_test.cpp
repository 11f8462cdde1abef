// A slider on an X server of the test's own, dragged through XTest: its thumb moves on the
// screen while the button is still held, so the tracking loop lets the window server's
// presents run. Another connection of the test drives the pointer and reads the screen back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../gui/headless_views.h"
#include "loop.h"
#include "qx_core.h"
#include "qx_elems.h"
#include "qx_nslid.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wait.h"
#include "wm.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "xvfb.h"

namespace {

constexpr u16 kBar = 1;
constexpr Point kWindowAt{100, 100};       // the window's content, global
const Rect kBarRect{40, 20, 50, 340};      // a horizontal slider of 320 pixels, thumb 33 wide
constexpr s16 kDrag = 150;                 // pixels to the right
constexpr std::chrono::milliseconds kDeadline{30000};

// The window redraws itself on each change the slider reports, as windows showing a value do.
s32 RedrawingHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *) {
  if (message == kQX_WIND_MSG_VALUE_CHANGED) {
    QX_VIEW_DRAW(w->view);
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

class SliderOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<vexa_test::Xvfb>("800x600x24");
    ASSERT_FALSE(xvfb_->display().empty()) << xvfb_->why();
    LOOP_RESET();
    gui_test::StartHeadlessViews(Rect{0, 0, 600, 800});
    WM_CLOSE();
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 600, 800}, 32, true}});
    ap.lookStyle = kQX_LOOK_STANDARD;
    QX_GUI_PROCS g{};
    g.mouseButtonDown = WM_BUTTON;
    QX_CORE_SET_GUI_PROCS(&g);
  }
  void TearDown() override {
    _QX_WIND_TEST_RESET();
    QX_CORE_SET_GUI_PROCS(nullptr);
    gui_test::StopHeadlessViews();
    LOOP_RESET();
    xvfb_.reset();
  }
  std::unique_ptr<vexa_test::Xvfb> xvfb_;
};

// The left edge of the thumb on the screen along the bar's middle row: the first pixel, from
// the track's left, that is not the track's colour (its right end's); -1 when none.
int ThumbLeft(Display *d, Point trackLeft, int width) {
  XImage *img = XGetImage(d, DefaultRootWindow(d), trackLeft.h, trackLeft.v, unsigned(width), 1, AllPlanes, ZPixmap);
  int found = -1;
  const unsigned long track = img ? XGetPixel(img, width - 3, 0) & 0xFFFFFF : 0;
  for (int h = 3; img && h < width - 3 && found < 0; ++h)
    if ((XGetPixel(img, h, 0) & 0xFFFFFF) != track) found = h;
  if (img) XDestroyImage(img);
  return found;
}

TEST_F(SliderOnX11, TheThumbMovesOnTheScreenWhileTheButtonIsHeld) {
  QX_WINDOW *w = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, RedrawingHook, nullptr, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  QX_VIEW_SET_SIZE(w->view, 400, 200, 0);
  QX_VIEW_SET_POS_EXTENDED(w->view, kWindowAt.h, kWindowAt.v, 0);
  ASSERT_NE(QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, kBar, &kBarRect, 0, nullptr, nullptr), nullptr);
  N_SLIDER *s = N_SL_INIT(nullptr, w, nullptr, kBar, kN_SL_STYLE_H_SLIDER, 100, 0, nullptr);
  ASSERT_NE(s, nullptr);
  QX_WIND_SHOW(w);
  QX_VIEW_DRAW(w->view);
  WM_SYNC();
  _N_SL_CALCTHUMP(s);
  const s16 middle = s16((s->thumb.top + s->thumb.bottom) / 2);
  Point local{middle, s16((s->thumb.left + s->thumb.right) / 2)}, grab{}, track{};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &grab);
  Point trackLocal{middle, s->track.left};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &trackLocal, &track);
  const int width = s->track.right - s->track.left;

  Display *d = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(d, nullptr);
  int before = -1;
  ASSERT_TRUE(vexa_test::WaitFor("the thumb on the screen before the drag",
                                 [&] { return (before = ThumbLeft(d, track, width)) >= 0; }, WM_SYNC, kDeadline));
  // Presses on the thumb, drags it to the right, waits for the screen to show it moved, and
  // only then lets go.
  std::atomic<bool> moved{false};
  std::thread driver([&] {
    Display *x = XOpenDisplay(xvfb_->display().c_str());
    if (!x) return;
    XTestFakeMotionEvent(x, DefaultScreen(x), grab.h, grab.v, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    for (int k = 1; k <= 10; ++k) XTestFakeMotionEvent(x, DefaultScreen(x), grab.h + k * kDrag / 10, grab.v, 0);
    XFlush(x);
    moved = bool(vexa_test::WaitFor("the thumb moved on the screen",
                                    [&] { return ThumbLeft(x, track, width) >= before + kDrag / 2; },
                                    vexa_test::NoPump, kDeadline));
    XTestFakeButtonEvent(x, 1, False, 0);
    XFlush(x);
    XCloseDisplay(x);
  });
  // The press arrives as the window server's event; the click goes to the slider as the
  // window layer hands it on.
  LOOP_EVENT e;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  bool pressed = false;
  while (!pressed && std::chrono::steady_clock::now() < until)
    pressed = LOOP_RECEIVE_NEXT_EVENT(1, &e) == kLOOP_OK && e.eventClass == kLOOP_CLASS_MOUS && e.kind == kLOOP_MOUS_DOWN;
  ASSERT_TRUE(pressed) << "the press within 30 s";
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, &e.where, &w->view->lastClick);
  const u32 value = N_SL_HANDLE(s);
  driver.join();
  EXPECT_TRUE(moved) << "the thumb did not move on the screen while the button was held";
  EXPECT_GT(value, 30u);
  XCloseDisplay(d);
}

}  // namespace
