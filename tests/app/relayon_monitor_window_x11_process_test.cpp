// The program on an X server of the test's own, set up and watched as a user would: started
// with an empty settings folder, a preset made in the preset editor with the keyboard and the
// mouse (XTest), switched on, a DV clip dropped into its folder and followed in the monitor
// window to "Done"; a second clip whose destination cannot be written goes to "Error" (its row
// drawn red), and once the folder is writable again the user's reset brings it to "Done". A
// right-click on its row then moves it to a second preset through the context menu. Typed
// into the editor's name field, each character shows on the screen while the field keeps the
// focus. The MXF folders typed into their panel of the Preferences dialog show as typed and are
// stored when the dialog ends with OK; the Web panel's box, port and token (shown as bullets)
// start the web view there at OK.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "read_only_folder.h"
#include "http_client.h"
#include "relayon_clip_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "relayon_screen.h"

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
constexpr Spot kName{58, 135}, kDropFolder{138, 150}, kDestination{178, 150}, kOk{580, 710};
// The editor's container popup, its playout check box and address button, its Cancel; the
// host dialog's kind popup and Cancel.
constexpr Spot kContainer{266, 60}, kPlayout{41, 396}, kPlayoutAddress{169, 474}, kEditorCancel{580, 630};
constexpr Spot kKind{36, 107}, kHostCancel{304, 282};
constexpr int kContainerTop = 259, kContainerLeft = 19, kContainerBottom = 274, kContainerRight = 181;
constexpr int kKindTop = 29, kKindLeft = 70, kKindBottom = 43, kKindRight = 146;
// Rows of an open list from its top, at the middle of an item: 2 pixels of border, 16 for an
// item, 8 for a separator. The container menu's separators are items 2, 7, 9 and 12.
constexpr int kAiffRow = 2 + 16 + 8 + 4 * 16 + 8 + 8, kCopyRow = kAiffRow + 16 + 8, kTcpRow = 2 + 16 + 8;
constexpr unsigned long kLit = 0x3366CC;  // a lit item's background
constexpr uint32_t kAiff = 0x41494646;   // the AIFF container's code ('AIFF')

Window Named(Display *d, const std::string &name) {
  for (Window w : vexa_test::ViewableWindows(d, false))
    if (vexa_test::NetWmName(d, w) == name) return w;
  return 0;
}

class OnScreen : public ProgramWithClip {
 protected:
  vexa_test::TempDir shots;
  std::optional<vexa_test::Lockable> lock;
  Display *d = nullptr;

  void SetUp() override {
    ProgramWithClip::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lock.emplace(dest);  // before the program starts: it shares the test's mounts
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    ProgramWithClip::TearDown();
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
  // The program on empty settings, taking screenshots on SIGUSR1, until its monitor window
  // shows and the splash has closed itself after its three seconds.
  void StartProgram(Window *monitor) {
    r = Spawn(Program().string(),
              {"--settings", (dir.path() / "s").string(), "--display", "x11", "--screenshots", shots.path().string()},
              {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TZ", "UTC"}, {"LC_ALL", "C"}});
    ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
    d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Until("the monitor window", [&] { return (*monitor = Named(d, "VEXA Relayon Monitor")) != 0; }));
    ASSERT_TRUE(Until("the splash gone", [&] { return vexa_test::ViewableOfSize(d, 460, 260) == 0; }));
  }
  // The preset editor opened by the new-preset button, with the keyboard's focus.
  void OpenEditor(Window monitor, int strip, Window *editor) {
    XRaiseWindow(d, monitor);
    Spot add{-1, -1};
    ASSERT_TRUE(Until("the new-preset button", [&] { return (add = NewPresetButton(monitor, strip)).v >= 0; }));
    Click(Root(monitor, add, strip));
    ASSERT_TRUE(Until("the preset editor", [&] { return (*editor = Named(d, "Preset")) != 0; }));
    XSetInputFocus(d, *editor, RevertToParent, CurrentTime);
  }
  // A preset made in the editor opened by the new-preset button, typed as a user would;
  // `more` acts in the editor before its OK.
  void MakePreset(Window monitor, int strip, const std::string &name, const fs::path &from, const fs::path &to,
                  const std::function<void(Window editor)> &more = {}) {
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(OpenEditor(monitor, strip, &editor));
    Click(Root(editor, kName, 0));
    Type(name);
    Click(Root(editor, kDropFolder, 0));
    Type(FolderUrl(from));
    Click(Root(editor, kDestination, 0));
    Type(FolderUrl(to));
    if (more) { ASSERT_NO_FATAL_FAILURE(more(editor)); }
    Click(Root(editor, kOk, 0));
    ASSERT_TRUE(Until("the editor closed", [&] { return Named(d, "Preset") == 0; }));
  }
  void Type(const std::string &text) { Desk(d).Type(text); }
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
  // Columns of a window's rectangle (top, left, bottom, right) holding a light pixel: the
  // fields draw light text on a dark ground.
  int LitColumns(Window w, int top, int left, int bottom, int right) {
    XImage *img = XGetImage(d, w, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
    int lit = 0;
    for (int h = 0; img && h < right - left; ++h)
      for (int v = 0; v < bottom - top; ++v) {
        const unsigned long p = XGetPixel(img, h, v);
        if (((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3 > 0x80) {
          ++lit;
          break;
        }
      }
    if (img) XDestroyImage(img);
    return lit;
  }
  // A window's pixels in a rectangle, 0xRRGGBB each; empty when the window is gone.
  std::vector<unsigned long> Pixels(Window w, int top, int left, int bottom, int right) {
    vexa_test::IgnoreXErrors quiet(d);
    XImage *img = XGetImage(d, w, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    for (int v = 0; img && v < bottom - top; ++v)
      for (int h = 0; h < right - left; ++h) out.push_back(XGetPixel(img, h, v) & 0xFFFFFF);
    if (img) XDestroyImage(img);
    return out;
  }
  // The one open list (an override-redirect window of its own), 0 while none is.
  Window List() {
    const std::vector<Window> lists = vexa_test::OpenMenus(d);
    return lists.size() == 1 ? lists[0] : 0;
  }
  // A list's item at that row drawn lit, at its left, on the X screen.
  bool Lit(Window list, int row) {
    const std::vector<unsigned long> p = Pixels(list, row, 4, row + 1, 5);
    return p.size() == 1 && p[0] == kLit;
  }
  Spot Row(Window list, int row) { return Root(list, Spot{row, 30}, 0); }
  void Key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
  }
  void Press(Spot root) {
    XTestFakeMotionEvent(d, DefaultScreen(d), root.h, root.v, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
  }
  void MoveTo(Spot root) {
    XTestFakeMotionEvent(d, DefaultScreen(d), root.h, root.v, 0);
    XFlush(d);
  }
  void Release() {
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
  }
  // The list opened over its control (the press point lies inside it), showing `row` lit.
  ::testing::AssertionResult ListOpen(Spot press, int row, Window *list) {
    ::testing::AssertionResult shown = Until("a list window", [&] { return (*list = List()) != 0 && Lit(*list, row); });
    if (!shown) return shown;
    const Spot at = Root(*list, Spot{0, 0}, 0);
    XWindowAttributes a;
    XGetWindowAttributes(d, *list, &a);
    if (press.v < at.v || press.v >= at.v + a.height || press.h < at.h || press.h >= at.h + a.width)
      return ::testing::AssertionFailure() << "the list lies away from its control";
    return ::testing::AssertionSuccess();
  }
  // Pixels that show a drawing, not the bare background an X window shows before its picture
  // comes back.
  static bool Drawn(const std::vector<unsigned long> &p) {
    return !p.empty() && std::count(p.begin(), p.end(), p[0]) != long(p.size());
  }
  // A popup control of `width` drawn again after its list closed: its arrow, at its right end,
  // as in `before`, not what the list left on the screen.
  static bool ArrowAsBefore(const std::vector<unsigned long> &now, const std::vector<unsigned long> &before,
                            int width) {
    if (now.size() != before.size()) return false;
    for (size_t at = 0; at < now.size(); ++at)
      if (int(at % size_t(width)) >= width - 16 && now[at] != before[at]) return false;
    return true;
  }
  // The editor's container popup: press, drag and release on AIFF; a click and a click on Copy;
  // Up and Return to AIFF; Down and Escape, which keep it. Each choice shows in the control.
  void PickContainers(Window editor) {
    const Spot popup = Root(editor, kContainer, 0);
    auto look = [&] { return Pixels(editor, kContainerTop, kContainerLeft, kContainerBottom, kContainerRight); };
    std::vector<unsigned long> copy, aiff;
    ASSERT_TRUE(Until("the popup drawn", [&] { return Drawn(copy = look()); }));
    Window list = 0;
    Press(popup);
    ASSERT_TRUE(ListOpen(popup, kCopyRow, &list)) << "Copy, the current item, lit over the control";
    MoveTo(Row(list, kAiffRow));
    ASSERT_TRUE(Until("AIFF lit while the button is held", [&] { return Lit(list, kAiffRow); }));
    Release();
    ASSERT_TRUE(Until("the list closed", [&] { return List() == 0; }));
    // Taken only once the control reads the same twice: a picture caught while it was drawn
    // again would be matched by nothing after.
    std::vector<unsigned long> last;
    ASSERT_TRUE(Until("AIFF in the control", [&] {
      aiff = look();
      const bool settled = aiff == last;
      last = aiff;
      return settled && ArrowAsBefore(aiff, copy, kContainerRight - kContainerLeft) && aiff != copy;
    }));

    Click(popup);
    ASSERT_TRUE(ListOpen(popup, kAiffRow, &list));
    MoveTo(Row(list, kCopyRow));
    ASSERT_TRUE(Until("Copy lit: the list stayed open after the click", [&] { return Lit(list, kCopyRow); }));
    Click(Row(list, kCopyRow));
    ASSERT_TRUE(Until("the list closed", [&] { return List() == 0; }));
    ASSERT_TRUE(Until("Copy in the control again", [&] { return look() == copy; }));

    // Up from Copy over the separator to AIFF, and Return picks it; Down to Copy, and Escape
    // keeps AIFF.
    const struct {
      KeySym move;
      int from, to;
      KeySym end;
    } keys[] = {{XK_Up, kCopyRow, kAiffRow, XK_Return}, {XK_Down, kAiffRow, kCopyRow, XK_Escape}};
    for (const auto &k : keys) {
      Click(popup);
      ASSERT_TRUE(ListOpen(popup, k.from, &list));
      Key(k.move);
      ASSERT_TRUE(Until("the arrow key lighting the next item", [&] { return Lit(list, k.to); }));
      Key(k.end);
      ASSERT_TRUE(Until("the list closed", [&] { return List() == 0; }));
      ASSERT_TRUE(Until("AIFF in the control", [&] { return look() == aiff; }));
    }
  }
  uint32_t StoredContainer() {
    const std::string b = vexa_test::read_file(records / "New Destinations.intel");
    if (b.size() < 640) return 0xFFFFFFFF;
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(b[636 + size_t(k)]);
    return v;
  }
  bool Tasks(std::vector<uint16_t> states) {
    std::vector<uint16_t> now;
    for (const StoredTask &t : Todo()) now.push_back(t.state);
    return now == states;
  }
  // A screenshot of the program's screen, kept under the name of what it shows.
  std::vector<fs::path> Pictures() {
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(shots.path()))
      if (e.path().extension() == ".png") out.push_back(e.path());  // not the ".part" being written
    return out;
  }
  void OpenPanel(Window monitor, int row, Window *prefs);
  std::vector<int> Marks(Window w, const std::array<int, 4> &r);
  void PressReturn();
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
  Window monitor = 0;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&monitor));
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
  // The run's first error brings the message window up in front of the monitor window: the
  // user closes it, which only hides it.
  Window messages = 0;
  ASSERT_TRUE(Until("the message window up", [&] { return (messages = Named(d, "Messages")) != 0; }));
  Desk(d).CloseBox(messages);
  ASSERT_TRUE(Until("the message window hidden", [&] { return Named(d, "Messages") == 0; }));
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
  ASSERT_TRUE(Until("the context menu", [&] { return (menus = vexa_test::OpenMenus(d)).size() == 1; }));
  int menuLeft = 0, menuTop = 0;
  Window child;
  XTranslateCoordinates(d, menus[0], DefaultRootWindow(d), 0, 0, &menuLeft, &menuTop, &child);
  Click(Spot{menuTop + 2 + 16 + 8, menuLeft + 20});
  ASSERT_TRUE(Until("the task moved", [&] { return Todo()[1].preset != ownPreset; }));
  EXPECT_EQ(Todo()[0].preset, ownPreset) << "only the selected task moves";
  ASSERT_TRUE(Until("the menu closed", [&] { return vexa_test::OpenMenus(d).empty(); }));
  XCloseDisplay(d);
  d = nullptr;
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;
}

TEST_F(OnScreen, PopupListsShowOverTheirControlsAndPickByTheMouseAndTheKeys) {
  Window monitor = 0;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&monitor));
  const int strip = Strip(monitor);
  MakePreset(monitor, strip, "Lists", drop, dest, [&](Window editor) { PickContainers(editor); });
  ASSERT_TRUE(Until("the preset stored", [&] { return fs::exists(records / "New Destinations.intel"); }));
  EXPECT_EQ(StoredContainer(), kAiff);

  // The host dialog's kind popup, dragged from Local to TCP/IP.
  Window editor = 0, host = 0, list = 0;
  ASSERT_NO_FATAL_FAILURE(OpenEditor(monitor, strip, &editor));
  Click(Root(editor, kPlayout, 0));
  Click(Root(editor, kPlayoutAddress, 0));
  ASSERT_TRUE(Until("the host dialog", [&] { return (host = Named(d, "Select Host")) != 0; }));
  auto look = [&] { return Pixels(host, kKindTop, kKindLeft, kKindBottom, kKindRight); };
  std::vector<unsigned long> local;
  ASSERT_TRUE(Until("the kind popup drawn", [&] { return Drawn(local = look()); }));
  const Spot kind = Root(host, kKind, 0);
  Press(kind);
  ASSERT_TRUE(ListOpen(kind, 10, &list)) << "Local, the current kind, lit over the control";
  MoveTo(Row(list, kTcpRow));
  ASSERT_TRUE(Until("TCP/IP lit while the button is held", [&] { return Lit(list, kTcpRow); }));
  Release();
  ASSERT_TRUE(Until("the list closed", [&] { return List() == 0; }));
  ASSERT_TRUE(Until("TCP/IP in the control", [&] {
    const std::vector<unsigned long> now = look();
    return ArrowAsBefore(now, local, kKindRight - kKindLeft) && now != local;
  }));
  Click(Root(host, kHostCancel, 0));
  ASSERT_TRUE(Until("the host dialog closed", [&] { return Named(d, "Select Host") == 0; }));
  Click(Root(editor, kEditorCancel, 0));
  ASSERT_TRUE(Until("the editor closed", [&] { return Named(d, "Preset") == 0; }));
  XCloseDisplay(d);
  d = nullptr;
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;
}


TEST_F(OnScreen, CharactersTypedIntoThePresetEditorShowOneByOneWhileTheFieldHasTheFocus) {
  Window monitor = 0;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&monitor));
  Window editor = 0;
  ASSERT_NO_FATAL_FAILURE(OpenEditor(monitor, Strip(monitor), &editor));
  Click(Root(editor, kName, 0));
  // Inside the name field's frame, on the line of its text.
  const int top = kName.v - 7, bottom = kName.v + 4, left = 20, right = 249;
  for (char c : std::string("WXMHWM")) {
    SCOPED_TRACE(std::string(1, c));
    const int before = LitColumns(editor, top, left, bottom, right);
    Type(std::string(1, c));
    // Wider than the caret's one column, which blinks meanwhile.
    ASSERT_TRUE(Until("the character on the screen", [&] { return LitColumns(editor, top, left, bottom, right) >= before + 2; }));
  }
  EXPECT_EQ(Count(r.err, "X Error"), 0u) << r.err;
  XCloseDisplay(d);
  d = nullptr;
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;
}

// The MXF panel's two fields (content points of their text lines; the panel's items sit where
// its item list puts them) and its row in the dialog's panel list, third after Timings and RTC.
constexpr Spot kMxfKeep{73, 158}, kMxfClip{118, 158};
constexpr int kMxfRow = 2, kPanelRowHeight = 48, kPanelListTop = 16, kPanelListFromRight = 77;

// Edit, then its last item, "Preferences...", and in the dialog the panel of that row.
void OnScreen::OpenPanel(Window monitor, int row, Window *prefs) {
  const int strip = Strip(monitor);
  XRaiseWindow(d, monitor);
  std::vector<std::pair<int, int>> titles;
  ASSERT_TRUE(Until("the menu titles", [&] { return (titles = Desk(d).MenuTitles(monitor, strip)).size() >= 4; }));
  Click(Root(monitor, Spot{strip / 2 - strip, (titles[2].first + titles[2].second) / 2}, strip));
  std::vector<Window> menus;
  ASSERT_TRUE(Until("the Edit menu", [&] { return (menus = vexa_test::OpenMenus(d)).size() == 1; }));
  XWindowAttributes m;
  ASSERT_TRUE(XGetWindowAttributes(d, menus[0], &m));
  Click(Root(menus[0], Spot{m.height - 10, 30}, 0));
  *prefs = 0;
  ASSERT_TRUE(Until("the Preferences dialog", [&] {
    for (Window w : vexa_test::ViewableWindows(d, false))
      if (w != monitor && vexa_test::OpenMenus(d).empty()) *prefs = w;
    return *prefs != 0;
  }));
  XWindowAttributes p;
  ASSERT_TRUE(XGetWindowAttributes(d, *prefs, &p));
  XSetInputFocus(d, *prefs, RevertToParent, CurrentTime);
  Click(Root(*prefs, Spot{kPanelListTop + row * kPanelRowHeight + kPanelRowHeight / 2, p.width - kPanelListFromRight}, 0));
}

void OnScreen::PressReturn() {
  const KeyCode ret = XKeysymToKeycode(d, XK_Return);
  XTestFakeKeyEvent(d, ret, True, 0);
  XTestFakeKeyEvent(d, ret, False, 0);
  XFlush(d);
}

TEST_F(OnScreen, TheMxfFoldersTypedIntoTheirPreferencesPanelShowAndAreStoredOnOk) {
  Window monitor = 0;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&monitor));
  Window prefs = 0;
  ASSERT_NO_FATAL_FAILURE(OpenPanel(monitor, kMxfRow, &prefs));
  // Typed into each field, the text shows on the screen.
  const std::string keep = "Share:keep:", clip = "Share:clips:";
  for (const auto &field : {std::pair{kMxfKeep, keep}, std::pair{kMxfClip, clip}}) {
    const Spot at = field.first;
    const std::string &text = field.second;
    SCOPED_TRACE(text);
    // Inside the field's frame, which its focus draws light.
    const int top = at.v - 4, bottom = at.v + 4, left = at.h - 126, right = at.h + 156;
    int before = -1;
    // The panel is up once its empty field is drawn: a dark line with no light text in it.
    ASSERT_TRUE(Until("the MXF panel's field", [&] {
      Click(Root(prefs, at, 0));
      before = LitColumns(prefs, top, left, bottom, right);
      return before >= 0 && before < 3;
    }));
    Type(text);
    ASSERT_TRUE(Until("the typed path on the screen", [&] { return LitColumns(prefs, top, left, bottom, right) > before + 20; }));
  }
  PressReturn();
  const fs::path record = records / "MXF Paths.intel";
  ASSERT_TRUE(Until("the folders stored", [&] { return fs::exists(record); }));
  const std::string bytes = vexa_test::read_file(record);
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(bytes.substr(0, 1 + keep.size()), char(keep.size()) + keep);
  EXPECT_EQ(bytes.substr(256, 1 + clip.size()), char(clip.size()) + clip);
  EXPECT_EQ(Count(r.err, "X Error"), 0u) << r.err;
  XCloseDisplay(d);
  d = nullptr;
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;
}

// The Web panel, fourth: its check box, the listen address and the port side by side, the
// token below: the lines inside the fields' frames (top, left, bottom, right), where its item
// list puts the fields.
constexpr int kWebRow = 3;
constexpr Spot kWebOn{52, 36};
constexpr std::array<int, 4> kWebAddress{91, 31, 99, 231}, kWebPort{91, 251, 99, 341}, kWebToken{136, 31, 144, 341};
Spot Middle(const std::array<int, 4> &r) { return Spot{(r[0] + r[2]) / 2, (r[1] + r[3]) / 2}; }

int Brightness(unsigned long p) { return int((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3; }

// The widths of the marks along a field's line (top, left, bottom, right): runs of two columns
// or more holding a pixel lighter than the field's ground (the caret, one column, is none).
std::vector<int> OnScreen::Marks(Window w, const std::array<int, 4> &r) {
  const Picture p(d, w);
  std::map<unsigned long, int> seen;
  for (int v = r[0]; v < r[2]; ++v)
    for (int h = r[1]; h < r[3]; ++h) ++seen[p.at(h, v)];
  const auto ground = std::max_element(seen.begin(), seen.end(), [](auto &a, auto &b) { return a.second < b.second; });
  std::vector<int> widths;
  int run = 0;
  for (int h = r[1]; h <= r[3]; ++h) {
    bool ink = false;
    for (int v = r[0]; v < r[2] && h < r[3] && !ink; ++v) ink = Brightness(p.at(h, v)) > Brightness(ground->first) + 0x20;
    if (ink) {
      ++run;
      continue;
    }
    if (run >= 2) widths.push_back(run);
    run = 0;
  }
  return widths;
}

// The panel shows the defaults (127.0.0.1, 8080, the box clear); the box ticked on the screen,
// the port and a token typed, OK starts the web view there at once, stores "Web" and keeps
// the token out of the record and the log; the view asks for it.
TEST_F(OnScreen, TheWebPanelTurnsTheWebViewOnAtOkWhereItsFieldsSay) {
  Window monitor = 0;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&monitor));
  Window prefs = 0;
  ASSERT_NO_FATAL_FAILURE(OpenPanel(monitor, kWebRow, &prefs));
  const auto lit = [&](const std::array<int, 4> &r) { return LitColumns(prefs, r[0], r[1], r[2], r[3]); };
  const auto &address = kWebAddress, &port = kWebPort, &token = kWebToken;
  // The panel is up once the stored address and port are drawn and the token's field is empty.
  ASSERT_TRUE(Until("the Web panel's fields", [&] { return lit(address) > 20 && lit(port) > 10 && lit(token) < 3; }));
  const std::vector<unsigned long> clear = Pixels(prefs, kWebOn.v - 6, kWebOn.h - 6, kWebOn.v + 6, kWebOn.h + 6);
  Click(Root(prefs, kWebOn, 0));
  ASSERT_TRUE(Until("the box ticked on the screen", [&] {
    return Pixels(prefs, kWebOn.v - 6, kWebOn.h - 6, kWebOn.v + 6, kWebOn.h + 6) != clear;
  }));
  // The port: the caret after "8080", the digits taken back one by one, a free port typed.
  Click(Root(prefs, Spot{Middle(port).v, port[3] - 4}, 0));
  const KeyCode back = XKeysymToKeycode(d, XK_BackSpace);
  for (int k = 0; k < 6; ++k) {
    XTestFakeKeyEvent(d, back, True, 0);
    XTestFakeKeyEvent(d, back, False, 0);
  }
  XFlush(d);
  ASSERT_TRUE(Until("the port's field empty", [&] { return lit(port) < 3; }));
  const u16 free = vexa_test::FreePort();
  ASSERT_NE(free, 0);
  Type(std::to_string(free));
  ASSERT_TRUE(Until("the typed port on the screen", [&] { return lit(port) > 10; }));
  const std::string secret = "tok-x11-7Qz";
  Click(Root(prefs, Middle(token), 0));
  Type(secret);
  // One bullet a character, all of one width (the caret beside the last may widen it by a
  // column): never the token's letters.
  std::vector<int> marks;
  ASSERT_TRUE(Until("a bullet for each character of the token", [&] {
    marks = Marks(prefs, token);
    return marks.size() == secret.size();
  })) << marks.size();
  EXPECT_LE(*std::max_element(marks.begin(), marks.end()) - *std::min_element(marks.begin(), marks.end()), 1);
  Shot("web-panel");
  PressReturn();
  const std::string started = "Web View Started - 127.0.0.1:" + std::to_string(free);
  ASSERT_TRUE(Until("the web view started", [&] { return Shows(started); }));
  EXPECT_EQ(vexa_test::HttpGet(free, "/api/status").status, 401);
  EXPECT_EQ(vexa_test::HttpGet(free, "/api/status", {"Authorization: Bearer " + secret}).status, 200);
  const std::string record = vexa_test::read_file(records / "Web.intel");
  ASSERT_EQ(record.size(), 72u);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(u16(u8(record[2]) | u8(record[3]) << 8), free);
  EXPECT_EQ(record.substr(4, 10), std::string("\x09") + "127.0.0.1");
  EXPECT_EQ(record.find(secret), std::string::npos);
  EXPECT_EQ(Count(r.err, "X Error"), 0u) << r.err;
  XCloseDisplay(d);
  d = nullptr;
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;
  EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
}

}  // namespace
