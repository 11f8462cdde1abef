// The program on an X server of the test's own, as a user meets it after a restart and while
// it waits: the stored presets, monitors and tasks are listed in the monitor window from its
// first drawing; the switches are written the moment they are ticked; the message window comes
// up at the first error; with a playout server that takes the connection and never answers,
// the windows still answer during the reply wait (a menu opens on screen) and Control+Q ends
// the program at once, the task kept for the next run. Last, the user's whole path: a first
// start, an empty preset refused with a note, a preset typed and picked in the editor, a clip
// taken to "Done", and a restart.
// Clicks count as the hand spaced them, however late a held program reads them. Everything is
// read back from the X server, never from the program's own pictures.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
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
constexpr int kListProbe = 600, kFirstColumnLeft = 6, kFirstColumnRight = 40, kRowMargin = 3;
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

// ---- contrast, as WCAG 2 defines it ----------------------------------------------------------

double Luminance(unsigned long p) {
  auto channel = [](unsigned long v) {
    const double c = double(v & 0xFF) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(p >> 16) + 0.7152 * channel(p >> 8) + 0.0722 * channel(p);
}
double Contrast(unsigned long a, unsigned long b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
bool Reddish(unsigned long p) {
  const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
  return r - g > 0x40 && r - b > 0x40;
}
// The text of an area against its ground (the area's commonest colour): the best contrast any
// of its pixels that `ink` accepts reaches, as a glyph's full strokes reach its colour.
double TextContrast(const Picture &p, int top, int bottom, int left, int right, bool (*ink)(unsigned long)) {
  std::map<unsigned long, int> seen;
  for (int v = top; v < bottom; ++v)
    for (int h = left; h < right; ++h) ++seen[p.at(h, v)];
  unsigned long ground = 0;
  int most = -1;
  for (const auto &[colour, n] : seen)
    if (n > most) most = n, ground = colour;
  double best = 1.0;
  for (int v = top; v < bottom; ++v)
    for (int h = left; h < right; ++h)
      if (!ink || ink(p.at(h, v))) best = std::max(best, Contrast(p.at(h, v), ground));
  return best;
}

// ---- the fixture --------------------------------------------------------------------------

// Content points of the preset editor: its fields, its container popup and OK; and of a
// question: its first ("Yes", "Create") and its second button ("No", "Cancel").
constexpr Spot kEditorName{58, 135}, kEditorDropFolder{138, 150}, kEditorDestination{178, 150},
    kEditorContainer{260, 160}, kEditorOk{580, 710};
constexpr Spot kQuestionYes{115, 350}, kQuestionNo{115, 260};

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
  Window Start(bool raise = true) {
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
    if (monitor && raise) XRaiseWindow(screen->display(), monitor);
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
  // A playout server that takes the program's request and keeps it waiting (`reply`), a clip
  // of a preset that registers there dropped, and the program in the wait: its monitor window.
  Window StartWaitingAt(FakeMediaServer &playout, FakeMediaServer::Reply reply) {
    if (!playout.start()) {
      ADD_FAILURE() << "the fake playout server did not start";
      return 0;
    }
    playout.set_reply(reply);
    Plant("Setup.intel", SetupRecord(true));
    Plant("Behavior.intel", QuickBehavior());
    Plant("New Destinations.intel", RegisteringPreset(1, "News", drop, dest, playout.port()));
    const Window monitor = Start();
    if (!monitor) return 0;
    Drop("wait.dv");
    const bool waiting = Until("the create at the silent server", [&] { return playout.creates() >= 1; }) &&
                         Until("the task waiting at playout", [&] {
                           const auto t = Todo();
                           return t.size() == 1 && t[0].state == kStateRegisteringPlayout;
                         });
    EXPECT_TRUE(waiting) << r.err;
    return waiting ? monitor : 0;
  }
  // The editor of a new preset, opened by the button right of the preset list; 0 when it
  // did not come up.
  Window NewPresetEditor(Window monitor) {
    const int strip = screen->Strip(monitor);
    Spot add{-1, -1};
    const bool found = Until("the new-preset button", [&] {
      const Picture p(screen->display(), monitor);
      const auto rows = p.ListRows(kListProbe);
      return !rows.empty() && vexa_test::FindAddButton(screen->display(), monitor, rows[0].first,
                                                       rows[0].second + 40, 612, &add.h, &add.v);
    });
    EXPECT_TRUE(found);
    if (!found) return 0;
    screen->Click(screen->Root(monitor, Spot{add.v - strip, add.h}, strip));
    Window editor = 0;
    EXPECT_TRUE(Until("the preset editor", [&] { return (editor = screen->Named("Preset")) != 0; }));
    if (editor) screen->Focus(editor);
    return editor;
  }
  // A note or a question over the editor: a viewable window neither of the two; 0 when none.
  Window NoteOver(Window editor, Window monitor) {
    for (Window w : vexa_test::ViewableWindows(screen->display(), false))
      if (w != editor && w != monitor) return w;
    return 0;
  }
  // Text typed into a field of the editor, its first character seen on screen while the field
  // still has the focus.
  void TypeInto(Window editor, Spot field, const std::string &text) {
    screen->Click(screen->Root(editor, field));
    const Picture before(screen->display(), editor);
    screen->Type(text.substr(0, 1));
    EXPECT_TRUE(Until("the first character on screen", [&] {
      return Picture(screen->display(), editor)
          .Differs(before, field.v - 8, field.v + 8, std::max(0, field.h - 140), field.h + 200);
    }));
    screen->Type(text.substr(1));
  }
  // The program started with the station clock's window open, the monitor window not raised.
  Window StartWithTheClocksWindow() {
    std::string setup = SetupRecord(false);
    PutLe(setup, 4, 0x2, 4);  // the clock's options: its monitor window
    for (int k = 0; k < 3; ++k) PutLe(setup, 4 + 472 + 2 * size_t(k), 1, 2);  // the local clock
    Plant("Setup.intel", setup);
    return Start(false);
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

// Clicks count as the hand made them, not as a busy program reads them: two quick clicks on a
// preset row open its editor; two a second apart, both read at once after the program was
// held, open nothing.
TEST_F(UserOnScreen, TwoClicksASecondApartAreNoDoubleClickHoweverLateTheProgramReadsThem) {
  Plant("New Destinations.intel", PresetRecord(1, "Alpha", drop));
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  ASSERT_TRUE(Until("the preset listed", [&] { return Lines(monitor, kPresetList) == 1; }));
  const auto rows = Picture(screen->display(), monitor).ListRows(kListProbe);
  ASSERT_GE(rows.size(), 3u);
  const int strip = screen->Strip(monitor);
  const Spot row = screen->Root(monitor, Spot{rows[kPresetList].first + 8 - strip, 20}, strip);
  screen->Click(row);
  screen->Click(row);
  Window editor = 0;
  ASSERT_TRUE(Until("a quick double click opens the editor", [&] { return (editor = screen->Named("Preset")) != 0; }));
  screen->Focus(editor);
  screen->Key(XK_Escape);
  ASSERT_TRUE(Until("the editor cancelled", [&] { return screen->Named("Preset") == 0; }));

  ASSERT_EQ(::kill(r.pid, SIGSTOP), 0);
  screen->Click(row);
  XSync(screen->display(), False);
  // The user's own pause between the clicks, longer than any double click.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  screen->Click(row);
  XSync(screen->display(), False);
  ASSERT_EQ(::kill(r.pid, SIGCONT), 0);
  // A key after the clicks: once its window shows, both clicks were handled.
  screen->Focus(monitor);
  screen->Key(XK_2, true);
  EXPECT_TRUE(Until("Control+2 shows the message window", [&] { return screen->Named("Messages") != 0; }));
  EXPECT_EQ(screen->Named("Preset"), Window(0)) << "two clicks a second apart opened the editor";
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

// Control+2 brings the message window (the Window menu's second window) up over the monitor
// window. One click on a task row of the monitor window behind it then both brings that window
// forward and selects the row, as on every Linux desktop; Backspace asks before any task goes,
// and only a Yes deletes the selected one, with one log line naming its clip.
TEST_F(UserOnScreen, AClickOnATaskRowBehindAnotherWindowSelectsItAndBackspaceAsksFirst) {
  std::string tasks;
  for (int k = 0; k < 16; ++k) tasks += DoneTask(1, "clip-" + std::to_string(k) + ".dv");
  Plant("New Destinations.intel", PresetRecord(1, "Alpha", drop));
  Plant("Todo.intel", tasks);
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  ASSERT_TRUE(Until("the 16 tasks listed", [&] { return Lines(monitor, kTaskList) == 16; }));
  const int strip = screen->Strip(monitor);
  std::pair<int, int> area{0, 0};
  ASSERT_TRUE(Until("the task list's rows", [&] {
    const auto rows = Picture(screen->display(), monitor).ListRows(kListProbe);
    if (rows.size() < 3) return false;
    area = rows[kTaskList];
    return true;
  }));
  // The rows' pitch, from the one-pixel lines below the second and the third row (the first
  // is the current one, drawn selected).
  std::vector<int> lines;
  unsigned long ground = 0;
  {
    const Picture p(screen->display(), monitor);
    // Looked for at the rows' left margin, where no column's text reaches.
    ground = p.at(kRowMargin, area.second - 3);
    for (int v = area.first + 1; v + 1 < area.second && lines.size() < 2; ++v)
      if (p.at(kRowMargin, v) != ground && p.at(kRowMargin, v - 1) == ground && p.at(kRowMargin, v + 1) == ground)
        lines.push_back(v);
  }
  ASSERT_EQ(lines.size(), 2u) << "no row lines";
  const int pitch = lines[1] - lines[0];
  int rowV = 0, row = 0;  // set once the message window shows: the first row it leaves free (row 0 first)
  auto rowSelected = [&] {
    const Picture p(screen->display(), monitor);
    return Apart(p.at(kRowMargin, rowV), ground);
  };
  screen->Focus(monitor);
  screen->Key(XK_2, true);
  Window messages = 0;
  ASSERT_TRUE(Until("Control+2 shows the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  const auto above = [&](Window a, Window b) {
    const std::vector<Window> stack = screen->Stack();
    const auto at = [&](Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
    return at(a) > at(b);
  };
  ASSERT_TRUE(Until("the message window in front", [&] { return above(messages, monitor); }));
  // A row below the message window, where a user can reach it.
  XWindowAttributes m{};
  int monitorLeft = 0, monitorTop = 0;
  {
    Window child;
    XGetWindowAttributes(screen->display(), messages, &m);
    XTranslateCoordinates(screen->display(), monitor, DefaultRootWindow(screen->display()), 0, 0, &monitorLeft,
                          &monitorTop, &child);
  }
  for (row = 2; row < 16; ++row)
    if ((rowV = lines[0] + (row - 2) * pitch + pitch / 2) + monitorTop > m.y + m.height) break;
  ASSERT_LT(row, 16) << "every row under the message window";
  ASSERT_LT(rowV, area.second);
  screen->Click(screen->Root(monitor, Spot{rowV - strip, 20}, strip));
  ASSERT_TRUE(Until("the monitor window in front", [&] { return above(monitor, messages); }));
  ASSERT_TRUE(Until("the clicked row drawn selected", rowSelected)) << "the first click only activated the window";
  const auto question = [&] { return vexa_test::ViewableOfSize(screen->display(), 400, 140); };
  screen->Key(XK_BackSpace);
  Window asked = 0;
  ASSERT_TRUE(Until("the question", [&] { return (asked = question()) != 0; }));
  EXPECT_EQ(Todo().size(), 16u) << "nothing deleted before the answer";
  screen->Click(screen->Root(asked, Spot{115, 260}));  // No
  ASSERT_TRUE(Until("the question answered", [&] { return question() == 0; }));
  EXPECT_TRUE(Until("the 16 rows drawn again where the question was", [&] { return Lines(monitor, kTaskList) == 16; }));
  EXPECT_FALSE(Shows("Task Deleted"));
  screen->Key(XK_BackSpace);
  ASSERT_TRUE(Until("the question again", [&] { return (asked = question()) != 0; }));
  screen->Click(screen->Root(asked, Spot{115, 350}));  // Yes
  ASSERT_TRUE(Until("the task deleted and stored", [&] { return Todo().size() == 15; }));
  const std::string clip = "clip-" + std::to_string(row) + ".dv";
  EXPECT_TRUE(Until("its line", [&] { return Shows("Task Deleted - " + clip); }));
  EXPECT_EQ(Count(r.err, "Task Deleted"), 1u);
  EXPECT_TRUE(Until("15 rows on screen", [&] { return Lines(monitor, kTaskList) == 15; }));
  for (const StoredTask &t : Todo()) EXPECT_NE(t.name, clip) << "the clicked row's task went";
}

// The station clock's window, asked for in the setup, opens beside the monitor window and in
// front of it, not hidden behind it; its close box hides it and Control with its number in the
// Window menu brings it back.
TEST_F(UserOnScreen, TheStationClocksWindowOpensInFrontAndTheWindowMenuBringsItBack) {
  const Window monitor = StartWithTheClocksWindow();
  ASSERT_NE(monitor, Window(0));
  Window clock = 0;
  ASSERT_TRUE(Until("the clock's window", [&] { return (clock = screen->Named("Real-Time-Clock")) != 0; }));
  const auto place = [&](Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(screen->display(), w, &a);
    return std::vector<int>{a.x, a.y, a.x + a.width, a.y + a.height};
  };
  const std::vector<int> m = place(monitor), c = place(clock);
  EXPECT_TRUE(c[0] >= m[2] || c[2] <= m[0] || c[1] >= m[3] || c[3] <= m[1]) << "the clock's window lies on the monitor window: " << c[0] << "," << c[1] << " " << c[2] << "," << c[3] << " on " << m[0] << "," << m[1] << " " << m[2] << "," << m[3];
  const std::vector<Window> stack = screen->Stack();
  const auto at = [&](Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
  EXPECT_GT(at(clock), at(monitor)) << "behind the monitor window";
  EXPECT_TRUE(Until("the clock drawn", [&] {
    const Picture p(screen->display(), clock);
    return p && p.Any(0, p.height(), 0, p.width(), Dark);
  }));
  screen->CloseBox(clock);
  ASSERT_TRUE(Until("the clock's window hidden", [&] { return screen->Named("Real-Time-Clock") == 0; }));
  // The Window menu lists the documents with Control+1 to 9: one of them is the clock's.
  bool back = false;
  for (KeySym k : {XK_1, XK_2, XK_3}) {
    screen->Focus(monitor);
    screen->Key(k, true);
    if ((back = vexa_test::WaitFor("a window shown or hidden", [&] { return screen->Named("Real-Time-Clock") != 0; },
                                   [&] { ReadSome(r); }, std::chrono::seconds(5))))
      break;
    if (!screen->Named("VEXA Relayon Monitor")) screen->Key(k, true);  // that one hid the monitor window: again
  }
  EXPECT_TRUE(back) << "no Window menu item brings the clock's window back";
}

// What the windows offer, they do: the task list's add button, with nothing to add, is drawn
// disabled beside the preset list's live one, and File → Close (Control+W) closes the window in
// front.
TEST_F(UserOnScreen, TheTaskListOffersNoBlankRowAndCloseClosesTheFrontWindow) {
  const Window monitor = StartWithTheClocksWindow();
  ASSERT_NE(monitor, Window(0));
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(Until("the lists drawn", [&] {
    return (rows = Picture(screen->display(), monitor).ListRows(kListProbe)).size() == 3;
  }));
  int h = 0, v = 0;
  ASSERT_TRUE(Until("the preset list's add button", [&] {
    return vexa_test::FindAddButton(screen->display(), monitor, rows[kPresetList].first,
                                    rows[kPresetList].second + 40, 612, &h, &v);
  }));
  EXPECT_FALSE(vexa_test::FindAddButton(screen->display(), monitor, rows[kTaskList].first,
                                        rows[kTaskList].second + 40, 612, &h, &v))
      << "the task list's add button is drawn live at " << h << "," << v;
  Window clock = 0;
  ASSERT_TRUE(Until("the clock's window", [&] { return (clock = screen->Named("Real-Time-Clock")) != 0; }));
  XRaiseWindow(screen->display(), clock);
  screen->Focus(clock);
  ASSERT_TRUE(Until("the clock drawn", [&] {
    const Picture p(screen->display(), clock);
    return p && p.Any(0, p.height(), 0, p.width(), Dark);
  }));
  screen->Key(XK_w, true);
  EXPECT_TRUE(Until("the clock's window closed by Control+W", [&] { return screen->Named("Real-Time-Clock") == 0; },
                    std::chrono::seconds(20)));
  EXPECT_NE(screen->Named("VEXA Relayon Monitor"), Window(0)) << "closed the monitor window instead";
}

// The bar of the running copy is labelled "One:" on screen, between "Reset" and the bar.
TEST_F(UserOnScreen, TheCopysBarIsLabelled) {
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  const int strip = screen->Strip(monitor);
  ASSERT_TRUE(Until("the label drawn", [&] {
    return Picture(screen->display(), monitor).Any(strip + 8, strip + 24, 414, 436, Dark);
  }, std::chrono::seconds(20)));
}

// Every text keeps 4.5:1 against its ground where a user reads it: the current task row,
// selected in a list without the focus, and an error's red row in the message window (pure red
// on the dark rows, 2:1).
TEST_F(UserOnScreen, TextKeepsFourAndAHalfToOneOnTheSelectedRowAndTheMessageWindowsRedRows) {
  Plant("Setup.intel", SetupRecord(false));
  Plant("New Destinations.intel", PresetRecord(1, "Gone", dir.path() / "no-such-folder"));
  Plant("Todo.intel", DoneTask(1, "one.dv") + DoneTask(1, "two.dv") + DoneTask(1, "three.dv"));
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  ASSERT_TRUE(Until("the three tasks listed", [&] { return Lines(monitor, kTaskList) == 3; }));
  // The current row's text against its ground; 0 while the list is not drawn so.
  const auto currentRow = [&] {
    const Picture p(screen->display(), monitor);
    const auto rows = p.ListRows(kListProbe);
    if (rows.size() < 3) return 0.0;
    const auto [top, bottom] = rows[kTaskList];
    const unsigned long ground = p.at(kListProbe, bottom - 3);
    int end = top;
    while (end < bottom && p.at(kListProbe, end) != ground) ++end;  // the current row's own ground
    return end - top > 6 ? TextContrast(p, top, end - 1, kFirstColumnLeft, kFirstColumnRight, nullptr) : 0.0;
  };
  double ratio = 0;
  EXPECT_TRUE(Until("the current row drawn", [&] { return (ratio = currentRow()) > 0; }));
  EXPECT_GE(ratio, 4.5) << "the selected row in the front window";
  screen->Click(screen->Root(monitor, kActive, screen->Strip(monitor)));
  ASSERT_TRUE(Until("the error", [&] { return Shows("Can't find Watchfolder"); }));
  Window messages = 0;
  ASSERT_TRUE(Until("the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  int redTop = -1, redBottom = -1;
  ASSERT_TRUE(Until("an error's row in red", [&] {
    const Picture p(screen->display(), messages);
    for (int v = 0; v < p.height() && redTop < 0; ++v)
      if (p.Any(v, v + 1, 0, p.width(), Reddish)) redTop = v;
    if (redTop < 0) return false;
    redBottom = redTop;
    while (redBottom < p.height() && p.Any(redBottom, redBottom + 1, 0, p.width(), Reddish)) ++redBottom;
    return true;
  }));
  const Picture p(screen->display(), messages);
  EXPECT_GE(TextContrast(p, redTop - 2, redBottom + 2, 0, p.width() - 20, Reddish), 4.5) << "the red row";
}

// The reply wait runs the event loop: a click on a menu title opens the menu on screen while
// the server keeps the program waiting, and Control+Q ends it without waiting the wait out.
TEST_F(UserOnScreen, WhileThePlayoutServerIsSilentAMenuOpensAndControlQQuits) {
  FakeMediaServer playout;
  const Window monitor = StartWaitingAt(playout, FakeMediaServer::Reply::kSilent);
  ASSERT_NE(monitor, Window(0));
  const int strip = screen->Strip(monitor);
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

// Where the first line of a list's text ends: the first run of ink along the band, from the
// left edge, that no gap of more than 12 pixels breaks (words and letters lie closer).
int FirstTextEnd(const Picture &p, int top, int bottom, int left) {
  std::map<unsigned long, int> seen;
  for (int v = top; v < bottom; ++v)
    for (int h = left; h < p.width(); ++h) ++seen[p.at(h, v)];
  unsigned long ground = 0;
  int most = -1;
  for (const auto &[colour, n] : seen)
    if (n > most) most = n, ground = colour;
  int end = -1;
  for (int h = left; h < p.width(); ++h) {
    bool ink = false;
    for (int v = top; v < bottom && !ink; ++v) ink = Apart(p.at(h, v), ground);
    if (!ink) continue;
    if (end >= 0 && h - end > 12) break;
    end = h;
  }
  return end;
}

// A playout server that takes the connection and never sends a byte. While the program waits
// for its reply, a part of the monitor window that another window uncovers is drawn again at
// once; once the server is logged as not answering, the task's row says that its registration
// waits on the playout server, and once the server answers, the row goes on to "Done".
TEST_F(UserOnScreen, WhileAServerIsSilentTheWindowIsRedrawnAndTheRowSaysWhatItWaitsOn) {
  FakeMediaServer playout;
  const Window monitor = StartWaitingAt(playout, FakeMediaServer::Reply::kMute);
  ASSERT_NE(monitor, Window(0));
  Display *d = screen->display();
  const size_t asked = playout.creates();
  // The task row: the first row of the task list, its status text in the first column.
  int rowTop = 0, rowBottom = 0, rowEnd = -1;
  ASSERT_TRUE(Until("the task row drawn", [&] {
    const Picture p(d, monitor);
    const auto rows = p.ListRows(kListProbe);
    if (rows.size() < 3) return false;
    rowTop = rows[kTaskList].first;
    // The row is the band of its own ground (a gradient of close colours) at its left edge.
    rowBottom = rowTop + 1;
    while (rowBottom < rows[kTaskList].second && !Apart(p.at(kFirstColumnLeft, rowBottom), p.at(kFirstColumnLeft, rowTop)))
      ++rowBottom;
    return (rowEnd = FirstTextEnd(p, rowTop, rowBottom, kFirstColumnLeft)) > 0;
  }));

  // Another window covers the monitor window and goes: what it uncovered is drawn again well
  // inside the minute the reply wait lasts. Read from the root: what the screen shows there.
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, monitor, &a));
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(d, monitor, DefaultRootWindow(d), 0, 0, &left, &top, &child);
  auto differs = [&](const Picture &x, const Picture &y) {
    for (int v = top; v < top + rowTop; ++v)
      for (int h = left; h < left + a.width; ++h)
        if (x.at(h, v) != y.at(h, v)) return true;
    return false;
  };
  const Picture before(d, DefaultRootWindow(d));
  XSetWindowAttributes over{};
  over.override_redirect = True;
  over.background_pixel = 0xFF00FF;
  const Window cover = XCreateWindow(d, DefaultRootWindow(d), left, top, unsigned(a.width), unsigned(a.height), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                     &over);
  XMapRaised(d, cover);
  XSync(d, False);
  ASSERT_TRUE(Until("the monitor window covered", [&] {
    return Picture(d, DefaultRootWindow(d)).at(left + a.width / 2, top + rowTop - 40) == 0xFF00FF;
  }));
  XDestroyWindow(d, cover);
  XSync(d, False);
  ASSERT_TRUE(Until("the uncovered window drawn again",
                    [&] { return !differs(Picture(d, DefaultRootWindow(d)), before); }, std::chrono::seconds(10)));
  EXPECT_EQ(playout.creates(), asked) << "still the first attempt's wait";

  // The wait runs out: the row says that the task waits on the playout server; its text is
  // longer than the state's own.
  ASSERT_TRUE(Until("the silent server logged", [&] { return Shows("VEXA Remote Control Server Does Not Answer"); }));
  // The message window comes up with the error, over the monitor window: the user moves it aside.
  Window messages = 0;
  ASSERT_TRUE(Until("the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  XMoveWindow(d, messages, left + a.width + 20, top);
  XSync(d, False);
  int waiting = -1;
  EXPECT_TRUE(Until("the row saying what it waits on", [&] {
    return (waiting = FirstTextEnd(Picture(d, monitor), rowTop, rowBottom, kFirstColumnLeft)) > rowEnd + 20;
  }, std::chrono::seconds(20))) << "the status text ends at " << waiting << ", as \"Registering @ Playout\" did at "
                                 << rowEnd;
  // The server answers: at its next attempt the clip is registered and the row says "Done".
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  ASSERT_TRUE(Until("the clip done", [&] {
    const auto t = Todo();
    return t.size() == 1 && t[0].state == kStateDone;
  }));
  EXPECT_TRUE(Until("the row's text shorter again", [&] {
    return FirstTextEnd(Picture(d, monitor), rowTop, rowBottom, kFirstColumnLeft) < rowEnd;
  }, std::chrono::seconds(20)));
  Stop(r, SIGTERM);
}

// ---- the user's whole path ----------------------------------------------------------------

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
  const Window editor = NewPresetEditor(monitor);
  ASSERT_NE(editor, Window(0));
  // OK on the empty editor: a note in a window of its own says what the preset lacks, and once
  // it is answered the editor is still there and nothing is stored.
  const auto note = [&] { return NoteOver(editor, monitor); };
  screen->Click(screen->Root(editor, kEditorOk));
  Window refused = 0;
  ASSERT_TRUE(Until("the note on the empty preset", [&] { return (refused = note()) != 0; }));
  EXPECT_TRUE(Until("its text drawn", [&] {
    const Picture p(screen->display(), refused);
    return p && p.InkBands(0, p.height(), 10, p.width() - 10) >= 2;
  }));
  screen->Focus(refused);
  screen->Key(XK_Return);
  ASSERT_TRUE(Until("the note answered", [&] { return note() == 0; }));
  EXPECT_NE(screen->Named("Preset"), Window(0)) << "the editor closed on an empty preset";
  EXPECT_FALSE(fs::exists(records / "New Destinations.intel"));
  screen->Focus(editor);
  const auto typed = [&](Spot field, const std::string &text) { TypeInto(editor, field, text); };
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

// A typed folder names exactly that folder or nothing. With "Active" on: a drop folder typed
// one level past an existing folder that holds a clip and a text file asks at OK whether to
// make it ("Cancel" keeps the editor, stores nothing and makes nothing; "Create" makes it and
// stores it), and the preset then takes the clips dropped there and never the files of the
// folder above. A drop folder that is the destination is refused with a note; one that
// already holds files asks before they are taken, and "Cancel" stores nothing.
TEST_F(UserOnScreen, ATypedFolderIsThatFolderOrNothingAndAFullOrSharedDropFolderIsAskedFor) {
  Plant("Setup.intel", SetupRecord(true));
  Plant("Behavior.intel", QuickBehavior());
  const fs::path keep = dir.path() / "keep", incoming = keep / "incoming";
  fs::create_directories(keep);
  vexa_test::write_file(keep / "own.dv", dv);
  vexa_test::write_file(keep / "notes.txt", "the user's own notes\n");
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  const auto stored = [&] {
    std::error_code ec;
    return fs::exists(records / "New Destinations.intel", ec) ? vexa_test::read_file(records / "New Destinations.intel")
                                                              : std::string();
  };
  // OK, then the answer to the question or note that comes up; the window left on screen.
  const auto answer = [&](Window editor, Spot button) {
    screen->Click(screen->Root(editor, kEditorOk));
    Window asked = 0;
    EXPECT_TRUE(Until("the question", [&] { return (asked = NoteOver(editor, monitor)) != 0; }));
    if (!asked) return;
    EXPECT_TRUE(Until("its text drawn", [&] {
      const Picture p(screen->display(), asked);
      return p && p.InkBands(0, p.height(), 10, p.width() - 10) >= 2;
    }));
    screen->Click(screen->Root(asked, button));
    EXPECT_TRUE(Until("the question answered", [&] { return NoteOver(editor, monitor) == 0 || !screen->Named("Preset"); }));
  };

  Window editor = NewPresetEditor(monitor);
  ASSERT_NE(editor, Window(0));
  TypeInto(editor, kEditorName, "Incoming");
  TypeInto(editor, kEditorDropFolder, incoming.string());
  TypeInto(editor, kEditorDestination, dest.string());
  answer(editor, kQuestionNo);
  EXPECT_NE(screen->Named("Preset"), Window(0)) << "Cancel closed the editor";
  EXPECT_FALSE(fs::exists(incoming)) << "made though the user said Cancel";
  EXPECT_EQ(stored(), "") << "stored though the user said Cancel";
  answer(editor, kQuestionYes);
  ASSERT_TRUE(Until("the editor closed", [&] { return screen->Named("Preset") == 0; }));
  EXPECT_TRUE(fs::is_directory(incoming));
  ASSERT_TRUE(Until("the preset stored", [&] { return stored().size() == 4096; }));
  // Stored as the folder chooser names a folder: its volume and its path.
  const auto location = [](const fs::path &f) {
    const std::string url = FolderUrl(f);
    return url.substr(url.find("[v=")) + std::string(1, '\0');
  };
  EXPECT_EQ(stored().substr(68, location(incoming).size()), location(incoming)) << "the drop folder typed";
  EXPECT_EQ(stored().substr(1100, location(dest).size()), location(dest)) << "the destination typed";
  vexa_test::write_file(incoming / "taken.dv", dv);
  ASSERT_TRUE(Until("the clip dropped there done", [&] {
    for (const StoredTask &t : Todo())
      if (t.name == "taken.dv") return t.state == kStateDone;
    return false;
  }));
  EXPECT_TRUE(fs::exists(dest / "taken.dv"));
  for (const char *own : {"own.dv", "notes.txt"}) {
    EXPECT_TRUE(fs::exists(keep / own)) << own << " taken from the folder above";
    EXPECT_FALSE(fs::exists(dest / own)) << own;
  }

  // A drop folder that is the destination, then one that already holds files.
  const struct {
    const char *what;
    fs::path drop;
    Spot answer;
  } kRefused[] = {
      {"a drop folder that is the destination", dest, kQuestionYes},
      {"a drop folder holding the user's files", keep, kQuestionNo},
  };
  for (const auto &c : kRefused) {
    SCOPED_TRACE(c.what);
    editor = NewPresetEditor(monitor);
    ASSERT_NE(editor, Window(0));
    TypeInto(editor, kEditorName, "Other");
    TypeInto(editor, kEditorDropFolder, c.drop.string());
    TypeInto(editor, kEditorDestination, dest.string());
    answer(editor, c.answer);
    EXPECT_NE(screen->Named("Preset"), Window(0)) << "the editor closed";
    screen->Focus(editor);
    screen->Key(XK_Escape);
    ASSERT_TRUE(Until("the editor cancelled", [&] { return screen->Named("Preset") == 0; }));
    EXPECT_EQ(stored().size(), 4096u) << "a second preset stored";
  }
  for (const char *own : {"own.dv", "notes.txt"}) EXPECT_TRUE(fs::exists(keep / own)) << own;
  Stop(r, SIGTERM);
}

}  // namespace
