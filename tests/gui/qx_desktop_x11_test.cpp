// The desktop on an X server whose screen changes size while the program runs (RandR, as a
// user's display settings change it): the framework's screen geometry follows, and a window
// zoomed afterwards fills the new screen, read back from the X server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loop.h"
#include "qx_core.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "window_fixture.h"
#include "wm.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_peer.h"
#include "x11_randr.h"

namespace {

using Clock = std::chrono::steady_clock;

class DesktopOnX : public gui_test::X11WindowTest {
 protected:
  void SetUp() override {
    X11WindowTest::SetUp();
    peer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    if (peer_) XCloseDisplay(peer_);
    X11WindowTest::TearDown();
  }
  // Runs the loop until `done`, or 30 s have passed.
  template <typename Done>
  static bool RunUntil(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      LOOP_RECEIVE_NEXT_EVENT(0.05, nullptr);
    }
    return true;
  }
  // The root rectangle of the viewable X window of that title, waited for.
  bool Geometry(const std::string &title, XWindowAttributes *out) {
    return RunUntil([&] {
      WM_SYNC();
      for (Window w : vexa_test::ViewableWindows(peer_, false))
        if (vexa_test::NetWmName(peer_, w) == title && XGetWindowAttributes(peer_, w, out)) return true;
      return false;
    });
  }
  Display *peer_ = nullptr;
};

TEST_F(DesktopOnX, AWindowZoomedAfterTheScreenShrankFillsTheNewScreen) {
  ASSERT_TRUE(vexa_test::ResizeScreen(peer_, 800, 600)) << "Xvfb without RandR";
  ASSERT_TRUE(RunUntil([] { return ap.screenWidth == 800 && ap.screenHeight == 600; }))
      << "the desktop still says " << ap.screenWidth << " x " << ap.screenHeight;
  gui_test::HookLog log;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_ZOOM | kQX_VIEW_KIND_GROW, &log);
  ASSERT_NE(w, nullptr);
  WM_SET_TITLE(w->view->window, "Zoomed");
  QX_WIND_SHOW(w);
  QX_VIEW_ZOOM(w->view, kQX_VIEW_ZOOM_FULL);
  XWindowAttributes a{};
  ASSERT_TRUE(Geometry("Zoomed", &a));
  EXPECT_LE(a.x + a.width, 800);
  EXPECT_LE(a.y + a.height, 600);
  EXPECT_GE(a.width, 780) << "as wide as the screen";
  EXPECT_GE(a.height, 500) << "as high as the screen below the menu bar";
  QX_WIND_KILL(w);
}

}  // namespace
