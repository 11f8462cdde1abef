// The program on an X server of the test's own, set up and watched as a user would: started
// with an empty settings folder, a preset made in the preset editor with the keyboard and the
// mouse (XTest), switched on, a DV clip dropped into its folder and followed in the monitor
// window to "Done"; a second clip whose destination cannot be written goes to "Error" (its row
// drawn red), and once the folder is writable again the user's reset brings it to "Done". A
// right-click on its row then moves it to a second preset through the context menu.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "read_only_folder.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x11_peer.h"

namespace {

using namespace relayon_test;

// The monitor window's content size as its dialog resource gives it.
constexpr int kMonitorHeight = 560;
// Content points of the monitor window's elements (the resource's layout).
constexpr int kActiveV = 18, kActiveH = 20;
constexpr int kResetV = 18, kResetH = 370;
constexpr int kButtonsLeft = 612;  // the buttons beside the lists' bars lie right of this
constexpr int kPresetsTop = 56, kPresetsBottom = 166;
constexpr int kTasksTop = 266, kTasksBottom = 540;
// Content points of the preset editor's fields and OK.
struct Spot {
  int v, h;
};
constexpr Spot kName{58, 135}, kDropFolder{138, 150}, kDestination{178, 150}, kOk{580, 710};

Window Named(Display *d, const std::string &name) {
  for (Window w : vexa_test::ViewableWindows(d, false))
    if (vexa_test::NetWmName(d, w) == name) return w;
  return 0;
}

class OnScreen : public ::testing::Test {
 protected:
  OwnXServer x;
  vexa_test::TempDir dir, shots;
  fs::path records, drop, dest;
  std::optional<vexa_test::Lockable> lock;
  Display *d = nullptr;
  Child r;
  std::string dv;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
    ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
    dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
    records = dir.path() / "s" / "VEXA Relayon";
    drop = dir.path() / "drop";
    dest = dir.path() / "dest";
    fs::create_directories(drop);
    lock.emplace(dest);  // before the program starts: it shares the test's mounts
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
  }
  bool Shows(const std::string &line) const { return r.err.find(line) != std::string::npos; }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done) {
    return vexa_test::WaitFor(what, done, [&] { ReadSome(r); }, std::chrono::seconds(90)) << "\n" << r.err;
  }
  // A content point of a window as a root point (main windows carry the menu bar above it).
  Spot Root(Window w, Spot at, int strip) {
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &left, &top, &child);
    return Spot{top + strip + at.v, left + at.h};
  }
  void Click(Spot root) {
    XTestFakeMotionEvent(d, DefaultScreen(d), root.h, root.v, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
  }
  void RightClick(Spot root) {
    XTestFakeMotionEvent(d, DefaultScreen(d), root.h, root.v, 0);
    XTestFakeButtonEvent(d, 3, True, 0);
    XTestFakeButtonEvent(d, 3, False, 0);
    XFlush(d);
  }
  // A preset made in the editor opened by the new-preset button, typed as a user would.
  void MakePreset(Window monitor, int strip, const std::string &name, const fs::path &from, const fs::path &to) {
    XRaiseWindow(d, monitor);
    Spot add{-1, -1};
    ASSERT_TRUE(Until("the new-preset button", [&] { return (add = NewPresetButton(monitor, strip)).v >= 0; }));
    Click(Root(monitor, add, strip));
    Window editor = 0;
    ASSERT_TRUE(Until("the preset editor", [&] { return (editor = Named(d, "Preset")) != 0; }));
    XSetInputFocus(d, editor, RevertToParent, CurrentTime);
    Click(Root(editor, kName, 0));
    Type(name);
    Click(Root(editor, kDropFolder, 0));
    Type(FolderUrl(from));
    Click(Root(editor, kDestination, 0));
    Type(FolderUrl(to));
    Click(Root(editor, kOk, 0));
    ASSERT_TRUE(Until("the editor closed", [&] { return Named(d, "Preset") == 0; }));
  }
  void Type(const std::string &text) {
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (char c : text) {
      const std::string name(1, c);
      KeySym sym = XStringToKeysym(name.c_str());
      if (c == '[') sym = XK_bracketleft;
      if (c == ']') sym = XK_bracketright;
      if (c == '=') sym = XK_equal;
      if (c == ':') sym = XK_colon;
      if (c == '/') sym = XK_slash;
      if (c == '.') sym = XK_period;
      if (c == '_') sym = XK_underscore;
      if (c == '-') sym = XK_minus;
      const KeyCode code = XKeysymToKeycode(d, sym);
      const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(d, shift, True, 0);
      XTestFakeKeyEvent(d, code, True, 0);
      XTestFakeKeyEvent(d, code, False, 0);
      if (shifted) XTestFakeKeyEvent(d, shift, False, 0);
    }
    XFlush(d);
  }
  int Strip(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    return a.height - kMonitorHeight;
  }
  // The new-preset button beside the preset list, found by its icon. (-1, -1) when not drawn.
  Spot NewPresetButton(Window w, int strip) {
    int h = -1, v = -1;
    if (!vexa_test::FindAddButton(d, w, strip + kPresetsTop + 4, strip + kPresetsBottom + 40, kButtonsLeft, &h, &v))
      return Spot{-1, -1};
    return Spot{v - strip, h};
  }
  // The first content row of the task list drawn in red: the row of a task in error.
  int RedRow(Window w, int strip) {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    XImage *img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    int found = -1;
    for (int v = kTasksTop; img && v < kTasksBottom && found < 0; ++v)
      for (int h = 5; h < 600 && found < 0; ++h) {
        const unsigned long p = XGetPixel(img, h, strip + v);
        const int red = int((p >> 16) & 0xFF), green = int((p >> 8) & 0xFF), blue = int(p & 0xFF);
        if (red > 0xB0 && red - green > 0x40 && red - blue > 0x40) found = v;  // a red readable on the rows
      }
    if (img) XDestroyImage(img);
    return found;
  }
  std::vector<StoredTask> Todo() { return ReadTodo(records / "Todo.intel"); }
  bool Tasks(std::vector<uint16_t> states) {
    std::vector<uint16_t> now;
    for (const StoredTask &t : Todo()) now.push_back(t.state);
    return now == states;
  }
  // A clip written whole, its dates an hour back so that nobody counts as still writing it.
  void Drop(const std::string &name) {
    vexa_test::write_file(drop / name, dv);
    timeval back[2];
    gettimeofday(&back[0], nullptr);
    back[0].tv_sec -= 3600;
    back[1] = back[0];
    utimes((drop / name).c_str(), back);
  }
  // A screenshot of the program's screen, kept under the name of what it shows.
  std::vector<fs::path> Pictures() {
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(shots.path()))
      if (e.path().extension() == ".png") out.push_back(e.path());  // not the ".part" being written
    return out;
  }
  void Shot(const std::string &what) {
    for (const fs::path &p : Pictures()) fs::remove(p);
    ASSERT_EQ(kill(r.pid, SIGUSR1), 0);
    ASSERT_TRUE(Until("the screenshot", [&] { return !Pictures().empty(); }));
    // Kept in the build tree, where they outlive the test.
    const fs::path folder = vexa_test::build_dir() / "screens";
    fs::create_directories(folder);
    const fs::path kept = folder / ("monitor-window-" + what + ".png");
    fs::copy_file(Pictures().front(), kept, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(fs::exists(kept)) << what;
  }
};

TEST_F(OnScreen, APresetMadeInTheEditorTakesAClipToDoneAndAResetTaskCompletesAfterItsError) {
  r = Spawn(Program().string(),
            {"--settings", (dir.path() / "s").string(), "--display", "x11", "--screenshots", shots.path().string()},
            {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TZ", "UTC"}, {"LC_ALL", "C"}});
  ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  Window monitor = 0;
  ASSERT_TRUE(Until("the monitor window", [&] { return (monitor = Named(d, "VEXA Relayon Monitor")) != 0; }));
  // The splash closes itself after its three seconds.
  ASSERT_TRUE(Until("the splash gone", [&] { return vexa_test::ViewableOfSize(d, 460, 260) == 0; }));
  const int strip = Strip(monitor);
  XRaiseWindow(d, monitor);
  MakePreset(monitor, strip, "Clips", drop, dest);
  ASSERT_TRUE(Until("the preset stored", [&] { return fs::exists(records / "New Destinations.intel"); }));
  // A second preset, for the task list's context menu.
  const fs::path otherDrop = dir.path() / "other-drop", otherDest = dir.path() / "other-dest";
  fs::create_directories(otherDrop);
  fs::create_directories(otherDest);
  const auto presetsBefore = fs::file_size(records / "New Destinations.intel");
  MakePreset(monitor, strip, "Other", otherDrop, otherDest);
  ASSERT_TRUE(Until("the second preset stored",
                    [&] { return fs::file_size(records / "New Destinations.intel") > presetsBefore; }));
  // Switched on in the monitor window.
  XRaiseWindow(d, monitor);
  Click(Root(monitor, Spot{kActiveV, kActiveH}, strip));

  Drop("one.dv");
  ASSERT_TRUE(Until("the clip taken", [&] { return Todo().size() == 1; }));
  Shot("taken");
  ASSERT_TRUE(Until("a step further", [&] { return Shows("Checking Format - one.dv") || Tasks({11}); }));
  Shot("checked");
  ASSERT_TRUE(Until("the clip done", [&] { return Tasks({11}); }));
  Shot("done");
  EXPECT_TRUE(vexa_test::read_file(dest / "one.dv") == dv) << "the clip in its destination";

  // A destination that cannot be written sends the next clip to "Error".
  if (!lock->LockNow()) GTEST_SKIP() << "the destination cannot be made read-only: " << lock->why();
  Drop("two.dv");
  ASSERT_TRUE(Until("the second clip in error", [&] { return Tasks({11, 13}); }));
  XRaiseWindow(d, monitor);
  int red = -1;
  ASSERT_TRUE(Until("its row drawn red", [&] { return (red = RedRow(monitor, strip)) >= 0; }));
  Shot("error");
  ASSERT_TRUE(lock->UnlockNow());
  Click(Root(monitor, Spot{red + 3, 40}, strip));
  Click(Root(monitor, Spot{kResetV, kResetH}, strip));
  ASSERT_TRUE(Until("the reset clip done", [&] { return Tasks({11, 11}); }));
  EXPECT_TRUE(vexa_test::read_file(dest / "two.dv") == dv);

  // A right-click on the task's row opens menu 131 with the presets' names; the second moves it.
  const uint32_t ownPreset = Todo()[1].preset;
  ASSERT_EQ(Todo()[0].preset, ownPreset);
  RightClick(Root(monitor, Spot{red + 3, 40}, strip));
  std::vector<Window> menus;
  ASSERT_TRUE(Until("the context menu", [&] { return (menus = vexa_test::ViewableWindows(d, true)).size() == 1; }));
  int menuLeft = 0, menuTop = 0;
  Window child;
  XTranslateCoordinates(d, menus[0], DefaultRootWindow(d), 0, 0, &menuLeft, &menuTop, &child);
  Click(Spot{menuTop + 2 + 16 + 8, menuLeft + 20});
  ASSERT_TRUE(Until("the task moved", [&] { return Todo()[1].preset != ownPreset; }));
  EXPECT_EQ(Todo()[0].preset, ownPreset) << "only the selected task moves";
  ASSERT_TRUE(Until("the menu closed", [&] { return vexa_test::ViewableWindows(d, true).empty(); }));
  XCloseDisplay(d);
  d = nullptr;
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;
}

}  // namespace
