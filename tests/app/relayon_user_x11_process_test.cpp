// The program on an X server of the test's own, as a user meets it after a restart and while
// it waits: the stored presets, monitors and tasks are listed in the monitor window from its
// first drawing; the switches are written the moment they are ticked; the message window comes
// up at the first error; with a playout server that takes the connection and never answers,
// the windows still answer during the reply wait (a menu opens on screen) and Control+Q ends
// the program at once, the task kept for the next run. Last, the user's whole path: a first
// start, a preset typed and picked in the editor, a clip taken to "Done", and a restart.
// Everything is read back from the X server, never from the program's own pictures.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "fake_media_server.h"
#include "relayon_clip_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "relayon_screen.h"

namespace {

using namespace relayon_test;
using vexa_test::FakeMediaServer;

// The monitor window's three lists, from the top; their row areas are found along a column
// where no text of theirs lies, and their lines counted across the first column's text (no
// column line crosses it).
enum List { kPresetList = 0, kMonitorList = 1, kTaskList = 2 };
constexpr int kListProbe = 600, kFirstColumnLeft = 6, kFirstColumnRight = 40;
constexpr Spot kActive{18, 20}, kReAdd{18, 120};
constexpr int kSplashWidth = 460, kSplashHeight = 260;
constexpr uint16_t kStateDone = 11, kStateRegisteringPlayout = 8;
// Far inside the minute the reply wait gives a silent server, however loaded the machine.
constexpr std::chrono::seconds kInsideTheWait{20};

// ---- the records the program reads, from their stored layouts --------------------------------

// "Setup": processing on or off, every timing one second.
std::string SetupRecord(bool active) {
  std::string b(1112, '\0');
  b[0] = active ? 1 : 0;
  for (int k = 0; k < 9; ++k) PutLe(b, 1076 + 4 * size_t(k), 1, 4);
  return b;
}

// A preset that copies its clips to `dest` and registers them at the playout server on `port`.
std::string RegisteringPreset(uint32_t uid, const std::string &name, const fs::path &drop, const fs::path &dest,
                              uint16_t port) {
  std::string b = PresetRecord(uid, name, drop);
  PutLe(b, 568, 0x1, 4);  // register at playout
  b.replace(644, 456, Loopback(port));
  const std::string to = FolderUrl(dest);
  b.replace(1100, to.size(), to);
  PutCounted(b, 1600, "PLAY");
  PutLe(b, 2848, 1, 2);  // stable for a second
  PutLe(b, 2850, 61, 2);
  return b;
}

std::string MonitorRecord(uint32_t uid, const std::string &device) {
  std::string b(4432, '\0');
  PutLe(b, 0, uid, 4);
  PutCounted(b, 4, device);
  PutCounted(b, 1578, device);
  return b;
}

// A finished task of the preset, which stays in the list.
std::string DoneTask(uint32_t preset, const std::string &name) {
  std::string b(4680, '\0');
  PutLe(b, 12, kStateDone, 2);
  PutLe(b, 16, preset, 4);
  PutCounted(b, 26, name);
  PutLe(b, 1112, 0x4, 4);  // finished
  return b;
}

// ---- the fixture --------------------------------------------------------------------------

class UserOnScreen : public ProgramWithClip {
 protected:
  std::optional<Desk> screen;

  void SetUp() override {
    ProgramWithClip::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const fs::path &p : {records, dest}) fs::create_directories(p);
  }
  void TearDown() override {
    screen.reset();
    ProgramWithClip::TearDown();
  }
  void Plant(const std::string &name, const std::string &bytes) { vexa_test::write_file(records / name, bytes); }
  // Starts the program on the test's X server and waits for its monitor window, the splash gone.
  Window Start() {
    r = Spawn(Program().string(), {"--settings", (dir.path() / "s").string(), "--display", "x11"},
              {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TZ", "UTC"}, {"LC_ALL", "C"}});
    if (!ReadUntil(r, "Software Release")) {
      ADD_FAILURE() << r.err;
      return 0;
    }
    if (!screen) screen.emplace(x.display());
    Window monitor = 0;
    EXPECT_TRUE(Until("the monitor window", [&] { return (monitor = screen->Named("VEXA Relayon Monitor")) != 0; }));
    EXPECT_TRUE(Until("the splash gone",
                      [&] { return vexa_test::ViewableOfSize(screen->display(), kSplashWidth, kSplashHeight) == 0; }));
    if (monitor) XRaiseWindow(screen->display(), monitor);
    return monitor;
  }
  // The rows a list of the monitor window shows, as lines of its first column; -1 while the
  // lists are not drawn.
  int Lines(Window monitor, List list) {
    const Picture p(screen->display(), monitor);
    const auto rows = p.ListRows(kListProbe);
    if (rows.size() < 3) return -1;
    return p.InkBands(rows[list].first, rows[list].second, kFirstColumnLeft, kFirstColumnRight);
  }
  std::string StoredSetup() {
    std::error_code ec;
    return fs::exists(records / "Setup.intel", ec) ? vexa_test::read_file(records / "Setup.intel") : std::string();
  }
};

// The lists are read after the window is made: each must still show what was stored, on
// screen, without a change to bring its rows in.
TEST_F(UserOnScreen, StoredPresetsMonitorsAndTasksAreListedFromTheFirstDrawing) {
  Plant("New Destinations.intel", PresetRecord(1, "Alpha", drop) + PresetRecord(2, "Bravo", drop));
  Plant("Monitors.intel", MonitorRecord(7, "Studio"));
  Plant("Todo.intel", DoneTask(1, "one.dv") + DoneTask(2, "two.dv"));
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  const struct {
    const char *what;
    List list;
    int lines;  // one per record
  } kLists[] = {{"the two presets", kPresetList, 2}, {"the monitor", kMonitorList, 1}, {"the two tasks", kTaskList, 2}};
  for (const auto &l : kLists) {
    int shown = 0;
    EXPECT_TRUE(Until(l.what, [&] { return (shown = Lines(monitor, l.list)) == l.lines; }))
        << "lines shown: " << shown;
  }
}

// A tick is written before anything else happens: a program killed right after it still
// starts as the user left it.
TEST_F(UserOnScreen, TheMonitorWindowsSwitchesAreWrittenTheMomentTheyAreTicked) {
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  const int strip = screen->Strip(monitor);
  ASSERT_TRUE(StoredSetup().empty() || StoredSetup()[0] == 0) << "a first start is off";
  screen->Click(screen->Root(monitor, kActive, strip));
  ASSERT_TRUE(Until("\"Active\" in Setup", [&] { return StoredSetup().size() == 1112 && StoredSetup()[0] == 1; }));
  screen->Click(screen->Root(monitor, kReAdd, strip));
  ASSERT_TRUE(Until("\"Add finished files again\" in Setup", [&] { return StoredSetup().size() == 1112 && StoredSetup()[1] == 1; }));
  Stop(r, SIGKILL);
  EXPECT_EQ(StoredSetup().substr(0, 2), std::string("\x01\x01", 2)) << "kept without the exit";
}

// The start's own lines open the message window first; the first error (a preset's folder
// missing at the first scan once "Active" is ticked) brings it up in front of the monitor
// window, its row drawn red.
TEST_F(UserOnScreen, TheMessageWindowComesUpAtTheFirstError) {
  Plant("Setup.intel", SetupRecord(false));
  Plant("New Destinations.intel", PresetRecord(1, "Gone", dir.path() / "no-such-folder"));
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  ASSERT_FALSE(Shows("Can't find Watchfolder"));
  screen->Click(screen->Root(monitor, kActive, screen->Strip(monitor)));
  ASSERT_TRUE(Until("the error", [&] { return Shows("Can't find Watchfolder"); }));
  Window messages = 0;
  ASSERT_TRUE(Until("the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  EXPECT_TRUE(Until("above the monitor window", [&] {
    const std::vector<Window> stack = screen->Stack();
    const auto at = [&](Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
    return at(messages) > at(monitor);
  }));
  EXPECT_TRUE(Until("the error's row in red", [&] {
    const Picture p(screen->display(), messages);
    return p.Any(0, p.height(), 0, p.width(), Red);
  }));
}

// The reply wait runs the event loop: a click on a menu title opens the menu on screen while
// the server keeps the program waiting, and Control+Q ends it without waiting the wait out.
TEST_F(UserOnScreen, WhileThePlayoutServerIsSilentAMenuOpensAndControlQQuits) {
  FakeMediaServer playout;
  ASSERT_TRUE(playout.start());
  playout.set_reply(FakeMediaServer::Reply::kSilent);
  Plant("Setup.intel", SetupRecord(true));
  Plant("Behavior.intel", QuickBehavior());
  Plant("New Destinations.intel", RegisteringPreset(1, "News", drop, dest, playout.port()));
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  const int strip = screen->Strip(monitor);
  Drop("wait.dv");
  ASSERT_TRUE(Until("the create at the silent server", [&] { return playout.creates() >= 1; }));
  ASSERT_TRUE(Until("the task waiting at playout", [&] {
    const auto t = Todo();
    return t.size() == 1 && t[0].state == kStateRegisteringPlayout;
  }));
  const size_t asked = playout.creates();

  // File, the second title, opens on a click: its menu is a window of its own, drawn, well
  // before the minute the reply wait gives the server has run out.
  std::vector<std::pair<int, int>> titles;
  ASSERT_TRUE(Until("the menu titles", [&] { return (titles = screen->MenuTitles(monitor, strip)).size() >= 4; }));
  const Spot file = screen->Root(monitor, Spot{strip / 2, (titles[1].first + titles[1].second) / 2});
  screen->Click(file);
  std::vector<Window> menus;
  ASSERT_TRUE(Until("the File menu on screen", [&] {
    if ((menus = screen->Popups()).size() != 1) return false;
    const Picture p(screen->display(), menus[0]);
    return p.Any(0, p.height(), 0, p.width(), White) && p.Any(0, p.height(), 0, p.width(), Dark);
  }, kInsideTheWait));
  EXPECT_EQ(playout.creates(), asked) << "still the first attempt's wait";
  screen->Key(XK_Escape);
  ASSERT_TRUE(Until("the menu closed", [&] { return screen->Popups().empty(); }));

  screen->Focus(monitor);
  const auto quit = std::chrono::steady_clock::now();
  screen->Key(XK_q, true);
  const int status = Finish(r);
  const auto took = std::chrono::steady_clock::now() - quit;
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  EXPECT_LT(took, kInsideTheWait) << "the quit waited for the server\n" << r.err;
  EXPECT_EQ(playout.creates(), asked) << "no new attempt once the quit began";
  ASSERT_EQ(Todo().size(), 1u);
  EXPECT_EQ(Todo()[0].state, kStateRegisteringPlayout) << "registered in the next run";
  EXPECT_FALSE(Shows("No reply from the server in time")) << r.err;
  EXPECT_FALSE(fs::exists(records / "Crashcheck")) << "the exit ran to its end";
}

// ---- the user's whole path ----------------------------------------------------------------

// Content points of the preset editor: its fields, its container popup and OK.
constexpr Spot kEditorName{58, 135}, kEditorDropFolder{138, 150}, kEditorDestination{178, 150},
    kEditorContainer{260, 160}, kEditorOk{580, 710};
constexpr uint32_t kDvStream = 0x64766321;  // 'dvc!', the container "DV Stream"

// A first start on empty settings; a preset made in the editor by typing (each character on
// screen as it is typed) and by picking its container from the popup's list; "Active" ticked;
// a DV clip dropped into the preset's folder and watched to "Done"; then the program started
// again, the preset still listed.
TEST_F(UserOnScreen, AFirstStartAPresetTypedAndPickedAClipDoneAndARestart) {
  fs::remove_all(records);
  Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  int strip = screen->Strip(monitor);
  // The new-preset button lies right of the preset list, among its bar's buttons.
  Spot add{-1, -1};
  ASSERT_TRUE(Until("the new-preset button", [&] {
    const Picture p(screen->display(), monitor);
    const auto rows = p.ListRows(kListProbe);
    return !rows.empty() &&
           vexa_test::FindAddButton(screen->display(), monitor, rows[0].first, rows[0].second + 40, 612, &add.h, &add.v);
  }));
  screen->Click(screen->Root(monitor, Spot{add.v - strip, add.h}, strip));
  Window editor = 0;
  ASSERT_TRUE(Until("the preset editor", [&] { return (editor = screen->Named("Preset")) != 0; }));
  screen->Focus(editor);
  const auto typed = [&](Spot field, const std::string &text) {
    screen->Click(screen->Root(editor, field));
    const Picture before(screen->display(), editor);
    screen->Type(text.substr(0, 1));
    // The first character shows while the field still has the focus.
    EXPECT_TRUE(Until("the first character on screen", [&] {
      return Picture(screen->display(), editor).Differs(before, field.v - 8, field.v + 8, std::max(0, field.h - 140), field.h + 200);
    }));
    screen->Type(text.substr(1));
  };
  typed(kEditorName, "Clips");
  typed(kEditorDropFolder, FolderUrl(drop));
  typed(kEditorDestination, FolderUrl(dest));
  // The container popup's list is a window of its own above the editor; "DV Stream" is its
  // first item.
  screen->Press(screen->Root(editor, kEditorContainer));
  std::vector<Window> lists;
  ASSERT_TRUE(Until("the popup's list", [&] { return (lists = screen->Popups()).size() == 1; }));
  const Spot first = screen->Root(lists[0], Spot{8, 20});
  screen->Release(first);
  ASSERT_TRUE(Until("the list closed", [&] { return screen->Popups().empty(); }));
  screen->Click(screen->Root(editor, kEditorOk));
  ASSERT_TRUE(Until("the editor closed", [&] { return screen->Named("Preset") == 0; }));
  ASSERT_TRUE(Until("the preset stored with its container", [&] {
    std::error_code ec;
    if (!fs::exists(records / "New Destinations.intel", ec)) return false;
    const std::string b = vexa_test::read_file(records / "New Destinations.intel");
    return b.size() == 4096 && uint32_t(uint8_t(b[636])) + (uint32_t(uint8_t(b[637])) << 8) +
                                       (uint32_t(uint8_t(b[638])) << 16) + (uint32_t(uint8_t(b[639])) << 24) ==
                                   kDvStream;
  }));
  EXPECT_TRUE(Until("the new preset listed", [&] { return Lines(monitor, kPresetList) == 1; }));
  screen->Click(screen->Root(monitor, kActive, strip));
  ASSERT_TRUE(Until("\"Active\" stored", [&] { return StoredSetup().size() == 1112 && StoredSetup()[0] == 1; }));
  Drop("one.dv");
  ASSERT_TRUE(Until("the clip done", [&] {
    const auto t = Todo();
    return t.size() == 1 && t[0].state == kStateDone;
  }));
  EXPECT_TRUE(Until("its row on screen", [&] { return Lines(monitor, kTaskList) == 1; }));
  EXPECT_EQ(ExitText(Stop(r, SIGTERM)), "exit 0") << r.err;

  monitor = Start();
  ASSERT_NE(monitor, Window(0));
  strip = screen->Strip(monitor);
  EXPECT_TRUE(Until("the preset listed after the restart", [&] { return Lines(monitor, kPresetList) == 1; }));
  EXPECT_TRUE(Until("its task listed too", [&] { return Lines(monitor, kTaskList) == 1; }));
}

}  // namespace
