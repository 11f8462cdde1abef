// The window server's X11 back end on an Xvfb server of the test's own: the X window shows the
// composed screen with its windows, X input arrives as loop events with the platform's key
// codes, characters and modifiers, an X error is told and drawing goes on, and the server's
// end is a quit request.
#include <gtest/gtest.h>

#include "loop.h"
#include "wm.h"

// Xlib's macros (None, Bool, Status) would break the test framework's headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


#include <chrono>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// An Xvfb of our own on a display it picks; DISPLAY points at it while the fixture lives.
class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, const_cast<char **>(argv), environ), 0)
        << "Xvfb is missing: scripts/install-deps test installs xvfb";
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      char c[16];
      ssize_t n = ms > 0 && ::poll(&p, 1, ms) > 0 ? ::read(fds[0], c, sizeof c) : 0;
      if (n <= 0) break;
      number.append(c, size_t(n));
    }
    ::close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb named no display within 30 s";
    const char *old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    if (old) oldDisplay_ = old;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    LOOP_RESET();
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    peer_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    WM_CLOSE();
    LOOP_RESET();
    if (peer_) XCloseDisplay(peer_);
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
    if (hadDisplay_)
      ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  // Our screen's X window, found by its name among the root's children.
  Window ScreenWindow() {
    Window root, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      char *name = nullptr;
      if (XFetchName(peer_, children[i], &name) && name) {
        if (std::string(name).find("screen 0") != std::string::npos) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  // The next loop event of a class, within a wall-clock deadline.
  static bool Next(u32 eventClass, LOOP_EVENT *out) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (LOOP_RECEIVE_NEXT_EVENT(left, out) == kLOOP_OK && out->eventClass == eventClass) return true;
    }
    return false;
  }
  void Send(Window w, XEvent ev, long mask) {
    XSendEvent(peer_, w, True, mask, &ev);
    XFlush(peer_);
  }
  pid_t xvfb_ = -1;
  Display *peer_ = nullptr;
  std::string display_, oldDisplay_;
  bool hadDisplay_ = false;
};

TEST_F(X11, TheXWindowShowsTheComposedScreenWithItsWindows) {
  Rect content{100, 100, 200, 300};
  WindowRef w = WM_NEW_WINDOW(kWM_FRAME_DOCUMENT, kWM_ATTR_CLOSE_BOX, &content);
  WM_SET_TITLE(w, "X11");
  WM_HILITE(w, true);
  WM_SHOW(w);
  // The screenshot reads back what the X server holds and compares it with the composition.
  std::string dir = ::testing::TempDir() + "/wm_x11_" + std::to_string(::getpid());
  std::string why;
  ASSERT_TRUE(WM_SET_SCREENSHOT_FOLDER(dir, &why)) << why;
  WM_REQUEST_SCREENSHOT();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (WM_SCREENSHOTS_TAKEN() == 0 && Clock::now() < deadline) LOOP_RECEIVE_NEXT_EVENT(1.0, nullptr);
  ASSERT_EQ(WM_SCREENSHOTS_TAKEN(), 1u) << "no screenshot within 30 s";
  Window xw = ScreenWindow();
  ASSERT_NE(xw, 0u);
  XImage *img = XGetImage(peer_, xw, 0, 0, 640, 480, AllPlanes, ZPixmap);  // the part on the X screen
  ASSERT_NE(img, nullptr);
  GWorldPtr composed = WM_COMPOSE_SCREEN(0);
  int differing = 0;
  for (int v = 0; v < 480; v += 3)
    for (int h = 0; h < 640; h += 3) {
      unsigned long px = XGetPixel(img, h, v);
      RGBColor c = GFX_VALUE_COLOR(&composed->pixmap, GFX_GET_VALUE(&composed->pixmap, s16(h), s16(v)));
      unsigned long want = (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | u32(c.blue >> 8);
      differing += (px & 0xFFFFFF) != want;
    }
  XDestroyImage(img);
  DisposeGWorld(composed);
  EXPECT_EQ(differing, 0) << "pixels of the X window differ from the composed screen";
  std::filesystem::remove_all(dir);
}

TEST_F(X11, InputBecomesLoopEvents) {
  Window xw = ScreenWindow();
  ASSERT_NE(xw, 0u);
  XEvent ev{};
  ev.xbutton.type = ButtonPress;
  ev.xbutton.window = xw;
  ev.xbutton.x = 40;
  ev.xbutton.y = 30;
  ev.xbutton.button = 3;
  ev.xbutton.state = ShiftMask;
  Send(xw, ev, ButtonPressMask);
  LOOP_EVENT e;
  ASSERT_TRUE(Next(kLOOP_CLASS_MOUS, &e)) << "no mouse-down within 30 s";
  EXPECT_EQ(e.kind, 1u);
  EXPECT_EQ(e.where.h, 40);
  EXPECT_EQ(e.where.v, 30);
  EXPECT_EQ(e.button, 2) << "the right button is the secondary one";
  EXPECT_EQ(e.modifiers, 0x200u);
  EXPECT_TRUE(WM_BUTTON());

  ev.xbutton.type = ButtonPress;
  ev.xbutton.button = 5;
  ev.xbutton.state = 0;
  Send(xw, ev, ButtonPressMask);
  ASSERT_TRUE(Next(kLOOP_CLASS_MOUS, &e)) << "no wheel within 30 s";
  EXPECT_EQ(e.kind, 10u);
  EXPECT_EQ(e.wheelDelta, -1);
  EXPECT_EQ(e.wheelAxis, 1);

  struct Row {
    KeySym sym;
    unsigned state;
    u32 keyCode;
    u8 charCode;
    u32 modifiers;
  } rows[] = {
      {XK_a, ControlMask, 0, 'a', 0x100},  // Control is the command key
      {XK_Return, 0, 36, 13, 0},
      {XK_Left, Mod1Mask, 123, 28, 0x800},
      {XK_Escape, 0, 53, 27, 0},
  };
  for (const Row &r : rows) {
    XEvent k{};
    k.xkey.type = KeyPress;
    k.xkey.window = xw;
    k.xkey.display = peer_;
    k.xkey.keycode = XKeysymToKeycode(peer_, r.sym);
    k.xkey.state = r.state;
    k.xkey.same_screen = True;
    Send(xw, k, KeyPressMask);
    ASSERT_TRUE(Next(kLOOP_CLASS_KEYB, &e)) << "no key within 30 s for " << r.sym;
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.keyCode, r.keyCode) << r.sym;
    EXPECT_EQ(e.charCode, r.charCode) << r.sym;
    EXPECT_EQ(e.modifiers, r.modifiers) << r.sym;
  }
}

// What the window server reported, from any thread.
std::mutex gReportLock;
std::vector<std::string> gReports;
void Capture(const char *text, s32 code, const std::string &place, bool fatal) {
  std::lock_guard<std::mutex> g(gReportLock);
  gReports.push_back(std::string(fatal ? "fatal " : "") + text + " [" + std::to_string(code) + "] " + place);
}
std::vector<std::string> Reports() {
  std::lock_guard<std::mutex> g(gReportLock);
  return gReports;
}

// An X error is told once and the program goes on drawing; the display going away is a quit
// request with one line naming it, never an exit of the process.
TEST_F(X11, AnXErrorIsToldOnceAndALostDisplayBecomesAQuit) {
  {
    std::lock_guard<std::mutex> g(gReportLock);
    gReports.clear();
  }
  WM_SET_REPORT_PROC(Capture);
  std::string dir = ::testing::TempDir() + "/wm_x11_lost_" + std::to_string(::getpid());
  std::string why;
  ASSERT_TRUE(WM_SET_SCREENSHOT_FOLDER(dir, &why)) << why;
  // Another client takes our window away: drawing into it fails on the server.
  Window xw = ScreenWindow();
  ASSERT_NE(xw, 0u);
  XDestroyWindow(peer_, xw);
  XSync(peer_, False);
  for (u32 n = 1; n <= 2; ++n) {
    WM_REQUEST_SCREENSHOT();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (WM_SCREENSHOTS_TAKEN() < n && Clock::now() < deadline) LOOP_RECEIVE_NEXT_EVENT(1.0, nullptr);
    ASSERT_EQ(WM_SCREENSHOTS_TAKEN(), n) << "the screenshot after the error, within 30 s";
  }
  std::vector<std::string> told = Reports();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0].rfind("X Error [", 0), 0u) << told[0];
  EXPECT_NE(told[0].find(display_), std::string::npos) << told[0];
  EXPECT_FALSE(WM_DISPLAY_LOST());

  // The server goes (our own peer leaves first: Xlib would end the test for its connection).
  XCloseDisplay(peer_);
  peer_ = nullptr;
  ::kill(xvfb_, SIGKILL);
  ::waitpid(xvfb_, nullptr, 0);
  xvfb_ = -1;
  LOOP_EVENT e;
  bool quit = false;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!quit && Clock::now() < deadline)
    quit = LOOP_RECEIVE_NEXT_EVENT(1.0, &e) == kLOOP_OK && e.eventClass == kLOOP_CLASS_APPL && e.kind == kLOOP_APPL_QUIT;
  ASSERT_TRUE(quit) << "no quit request within 30 s of the server's end";
  EXPECT_TRUE(LOOP_QUIT_ASKED());
  std::string name;
  ASSERT_TRUE(WM_DISPLAY_LOST(&name));
  EXPECT_EQ(name, display_);
  // Drawing and reading back after the loss do nothing and say nothing more.
  WM_REQUEST_SCREENSHOT();
  LOOP_RECEIVE_NEXT_EVENT(0.5, nullptr);
  told = Reports();
  ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[1], "fatal X Display Lost [0] " + display_);
  WM_SET_REPORT_PROC(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
