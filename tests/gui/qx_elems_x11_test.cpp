// A push button hit from the program (QX_ELEMENT_HILITESHORT, as the keyboard's Return or a
// macro does) shows its pressed look on an X server of the test's own while it waits, then its
// normal look again, read back from the X server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "qx_gui.h"
#include "window_fixture.h"
#include "wm.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_peer.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using gui_test::HookLog;

constexpr u16 kButton = 3;

// The X server's pixels of a rectangle of an X window.
std::vector<unsigned long> Pixels(Display *d, Window w, const Rect &r) {
  std::vector<unsigned long> out;
  vexa_test::IgnoreXErrors quiet(d);
  XImage *img = XGetImage(d, w, r.left, r.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top), AllPlanes,
                          ZPixmap);
  if (!img) return out;
  for (int v = 0; v < r.bottom - r.top; ++v)
    for (int h = 0; h < r.right - r.left; ++h) out.push_back(XGetPixel(img, h, v) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

class ElementsOnX : public gui_test::X11WindowTest {
 protected:
  void SetUp() override {
    X11WindowTest::SetUp();
    _QXGUI_INIT();  // the built-in buttons
    peer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    if (peer_) XCloseDisplay(peer_);
    X11WindowTest::TearDown();
  }
  Display *peer_ = nullptr;
};

// What the timer saw while the button was held pressed.
struct Watch {
  Display *peer;
  Window window;
  Rect button;
  std::vector<unsigned long> normal;
  bool pressedShown = false;
};
Watch *gWatch = nullptr;

TEST_F(ElementsOnX, AShortHiliteShowsThePressedButtonOnTheScreenWhileItWaits) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log,
                            {{kQX_ELEM_KIND_PUSH_BUTTON, kButton, Rect{20, 20, 44, 120}, "Push"}});
  ASSERT_NE(w, nullptr);
  QX_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 0);
  QX_VIEW_SET_SIZE(w->view, 300, 200, 0);
  WM_SET_TITLE(w->view->window, "Buttons");
  QX_WIND_SHOW(w);
  Window xw = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!xw && Clock::now() < deadline) {
    LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    for (Window m : vexa_test::ViewableWindows(peer_, false))
      if (vexa_test::NetWmName(peer_, m) == "Buttons") xw = m;
  }
  ASSERT_NE(xw, 0u) << "the window within 30 s";
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(peer_, xw, &a));
  Rect content;
  WM_GET_CONTENT_RECT(w->view->window, &content);
  const s16 strip = s16(a.height - (content.bottom - content.top));
  const Rect button{s16(20 + strip), 20, s16(44 + strip), 120};
  Watch watch{peer_, xw, button, {}, false};
  // The button as drawn at rest, once it is on the screen and stays.
  std::vector<unsigned long> last;
  while (Clock::now() < deadline) {
    LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    std::vector<unsigned long> now = Pixels(peer_, xw, button);
    if (!now.empty() && now == last && std::count(now.begin(), now.end(), now.front()) != long(now.size())) break;
    last = std::move(now);
  }
  watch.normal = last;
  ASSERT_FALSE(watch.normal.empty());
  // A timer due at once runs inside the hilite's wait and watches the screen from there.
  gWatch = &watch;
  LOOP_TIMER_INSTALL(0, 0, [](LOOP_TIMER *, void *) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!gWatch->pressedShown && Clock::now() < until)
      gWatch->pressedShown = Pixels(gWatch->peer, gWatch->window, gWatch->button) != gWatch->normal;
  }, nullptr);
  QX_ELEMENT_HILITESHORT(w, s16(kButton));
  gWatch = nullptr;
  EXPECT_TRUE(watch.pressedShown) << "the pressed look reached the screen during the wait";
  EXPECT_EQ(Element(w, kButton)->value, 0u);
  bool back = false;
  while (!back && Clock::now() < deadline) {
    LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    back = Pixels(peer_, xw, button) == watch.normal;
  }
  EXPECT_TRUE(back) << "the normal look again";
}

}  // namespace
