// The program on an X server of the test's own, driven as a user drives it through XTest: its
// windows are windows of the X desktop with their titles, the menu bar is a strip along the top
// of the monitor window, a menu opened on it is an override-redirect window that the screenshot
// shows, and the menu's Quit item ends the program through its normal exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "golden_png.h"
#include "relayon_process.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/Xatom.h>

#include "relayon_screen.h"

namespace {

using namespace relayon_test;

constexpr int kMonitorHeight = 560;  // the monitor window's content, as its resource gives it
constexpr int kSplashWidth = 460, kSplashHeight = 260;

Window Named(Display *d, const std::string &name) {
  for (Window w : vexa_test::ViewableWindows(d, false))
    if (vexa_test::NetWmName(d, w) == name) return w;
  return 0;
}

void Click(Display *d, int x, int y) {
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

TEST(ProgramOnX11, ItsMenuBarIsAWindowOfTheDesktopAndItsQuitItemEndsTheProgram) {
  OwnXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
  vexa_test::TempDir dir, shots;
  Child r = Spawn(Program().string(),
                  {"--settings", dir.path().string(), "--run-flags", "8", "--display", "x11", "--screenshots",
                   shots.path().string()},
                  {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  int event, error, major, minor;
  ASSERT_TRUE(XTestQueryExtension(d, &event, &error, &major, &minor)) << "Xvfb without XTest";
  // The monitor window is the program's main window: its menu bar runs along its top, and
  // answers once the splash, which holds the menus, has closed itself.
  Window bar = 0;
  ASSERT_TRUE(WAIT_FOR((bar = Named(d, "VEXA Relayon Monitor")) != 0, vexa_test::NoPump));
  ASSERT_TRUE(WAIT_FOR(vexa_test::ViewableOfSize(d, kSplashWidth, kSplashHeight) == 0, vexa_test::NoPump));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, bar, &a));
  a.height -= kMonitorHeight;  // the strip
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(d, bar, DefaultRootWindow(d), 0, 0, &left, &top, &child);
  std::vector<std::pair<int, int>> titles;
  ASSERT_TRUE(WAIT_FOR((titles = Desk(d).MenuTitles(bar, a.height)).size() >= 4, vexa_test::NoPump))
      << "the program's menu, File, Edit and Window";
  // File opens on a click and stays open.
  const int fileLeft = titles[1].first - 10;  // the title's pad
  Click(d, left + (titles[1].first + titles[1].second) / 2, top + a.height / 2);
  std::vector<Window> menus;
  ASSERT_TRUE(WAIT_FOR((menus = vexa_test::OpenMenus(d)).size() == 1, vexa_test::NoPump)) << "the open menu";
  XWindowAttributes m;
  ASSERT_TRUE(XGetWindowAttributes(d, menus[0], &m));
  int menuLeft = 0, menuTop = 0;
  XTranslateCoordinates(d, menus[0], DefaultRootWindow(d), 0, 0, &menuLeft, &menuTop, &child);
  EXPECT_EQ(menuLeft, left + fileLeft) << "under its title";
  EXPECT_EQ(menuTop, top + a.height);
  // The screenshot shows the open menu.
  ASSERT_EQ(kill(r.pid, SIGUSR1), 0);
  const fs::path shot = shots.path() / "screen-0-1.png";
  ASSERT_TRUE(WAIT_FOR(fs::exists(shot), vexa_test::NoPump));
  u32 w = 0, h = 0;
  const std::string rgb = vexa_test::ReadPngRgb(shot.string(), &w, &h);
  ASSERT_FALSE(rgb.empty());
  const size_t at = (size_t(menuTop + 2 + 8) * w + size_t(menuLeft + m.width - 4)) * 3;  // right of "New"
  ASSERT_LT(at + 2, rgb.size());
  EXPECT_EQ(rgb.substr(at, 3), std::string("\xff\xff\xff")) << "the menu's white, not the desktop";
  // A click far outside the program's windows closes the menu; the program goes on.
  Click(d, 1200, 1000);
  ASSERT_TRUE(WAIT_FOR(vexa_test::OpenMenus(d).empty(), vexa_test::NoPump)) << "the menu closed";
  Click(d, left + (titles[1].first + titles[1].second) / 2, top + a.height / 2);
  ASSERT_TRUE(WAIT_FOR((menus = vexa_test::OpenMenus(d)).size() == 1, vexa_test::NoPump)) << "open again";
  // Quit, item 4 of File.
  Click(d, menuLeft + 20, menuTop + 2 + 3 * 16 + 8);
  XCloseDisplay(d);
  const int status = Finish(r);
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  EXPECT_EQ(Count(r.err, "Software Release"), 1u) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "VEXA Relayon" / "Crashcheck")) << "the exit ran to its end\n" << r.err;
}

TEST(ProgramOnX11, ControlQQuitsAsTheCommandKeyWould) {
  OwnXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
  vexa_test::TempDir dir;
  Child r = Spawn(Program().string(), {"--settings", dir.path().string(), "--run-flags", "8", "--display", "x11"},
                  {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  Window bar = 0;
  ASSERT_TRUE(WAIT_FOR((bar = Named(d, "VEXA Relayon Monitor")) != 0, vexa_test::NoPump));
  ASSERT_TRUE(WAIT_FOR(vexa_test::ViewableOfSize(d, kSplashWidth, kSplashHeight) == 0, vexa_test::NoPump));
  // The keys go to the window that has the focus.
  XSetInputFocus(d, bar, RevertToParent, CurrentTime);
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), q = XKeysymToKeycode(d, XK_q);
  XTestFakeKeyEvent(d, control, True, 0);
  XTestFakeKeyEvent(d, q, True, 0);
  XTestFakeKeyEvent(d, q, False, 0);
  XTestFakeKeyEvent(d, control, False, 0);
  XFlush(d);
  XCloseDisplay(d);
  const int status = Finish(r);
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "VEXA Relayon" / "Crashcheck")) << r.err;
}

}  // namespace
