// The desktop on an X server whose screen changes size while the program runs (RandR, as a
// user's display settings change it): the framework's screen geometry follows, and a window
// zoomed afterwards fills the new screen, read back from the X server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loop.h"
#include "qx_core.h"
#include "qx_desktop.h"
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

// Two monitors on one root, as `xrandr --setmonitor` makes them, with a strip no monitor shows
// between them: the desktop takes the monitors (not the one CRTC under them), and a dialog comes
// up whole on the monitor of the window it was opened from, also when that window lies across
// the border.
TEST_F(DesktopOnX, ADialogOpensWholeOnTheMonitorOfTheWindowItWasOpenedFrom) {
  int major = 0, minor = 0;
  if (!XRRQueryVersion(peer_, &major, &minor) || major * 100 + minor < 105) GTEST_SKIP() << "Xvfb without RandR 1.5";
  const Window root = DefaultRootWindow(peer_);
  struct Monitor {
    const char *name;
    int x, width;
  } monitors[] = {{"LEFT", 0, 500}, {"RIGHT", 524, 500}};
  // The first names the screen's output, which then shows no monitor of its own; the second
  // names none, as `xrandr --setmonitor RIGHT 500/125x768/192+524+0 none` makes it.
  XRRScreenResources *res = XRRGetScreenResourcesCurrent(peer_, root);
  ASSERT_TRUE(res && res->noutput > 0);
  const RROutput output = res->outputs[0];
  XRRFreeScreenResources(res);
  for (const Monitor &m : monitors) {
    XRRMonitorInfo *info = XRRAllocateMonitor(peer_, 1);
    info->name = XInternAtom(peer_, m.name, False);
    info->x = m.x;
    info->y = 0;
    info->width = m.width;
    info->height = 768;
    info->mwidth = m.width / 4;
    info->mheight = 768 / 4;
    info->primary = m.x == 0;
    info->outputs[0] = output;
    info->noutput = m.x == 0 ? 1 : 0;
    XRRSetMonitor(peer_, root, info);
    XRRFreeMonitors(info);
  }
  XSync(peer_, False);
  // The monitors are read again when RandR tells of a change; the root's size set again tells one.
  XRRSetScreenSize(peer_, root, 1024, 768, DisplayWidthMM(peer_, 0), DisplayHeightMM(peer_, 0));
  XSync(peer_, False);
  ASSERT_TRUE(RunUntil([] { return QX_DESKTOP_GET()->count == 2; })) << "the desktop has " << QX_DESKTOP_GET()->count << " screens";
  struct Row {
    const char *what;
    s16 left;        // of the window the dialog is opened from
    int from, to;    // the monitor the dialog must lie on
  } rows[] = {{"from the right monitor", 600, 524, 1024},
              {"from a window mostly on the right, across the border", 420, 524, 1024},
              {"from the left monitor", 40, 0, 500}};
  gui_test::HookLog log;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    QX_WINDOW *opener = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log);
    ASSERT_NE(opener, nullptr);
    QX_VIEW_SET_SIZE(opener->view, 400, 300, 0);
    QX_VIEW_SET_POS_EXTENDED(opener->view, r.left, 100, 0);
    QX_WIND_SHOW(opener);
    QX_WINDOW *dialog = MakeWindow(kQX_VIEW_KIND_DIALOG, &log);
    ASSERT_NE(dialog, nullptr);
    QX_VIEW_SET_SIZE(dialog->view, 440, 320, 0);
    QX_VIEW_CENTRE(dialog->view);
    WM_SET_TITLE(dialog->view->window, "Opened");
    QX_WIND_SHOW(dialog);
    XWindowAttributes a{};
    ASSERT_TRUE(Geometry("Opened", &a));
    EXPECT_GE(a.x, r.from);
    EXPECT_LE(a.x + a.width, r.to);
    QX_WIND_KILL(dialog);
    QX_WIND_KILL(opener);
  }
}

}  // namespace
