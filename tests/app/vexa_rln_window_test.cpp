// The monitor window, the preset and monitor editors and the about box, made from the
// application's resources and driven through the window layer: clicks injected into the event
// queue, drops, context-menu and row-move messages routed as the window layer routes them; the
// records and the stored lists checked afterwards.
#include "vexa_rln_window.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../widgets/dialog_fixture.h"
#include "clock.h"
#include "cls_dlgs.h"
#include "cls_utils.h"
#include "credentials.h"
#include "drag.h"
#include "qx_drag.h"
#include "qx_fs_object.h"
#include "menu.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_nrowv.h"
#include "qx_pane.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "message_texts.h"
#include "relayon_process.h"
#include "wait.h"
#include "wm.h"

namespace {

namespace fs = std::filesystem;
using widgets_test::DialogTest;

// The first byte of the string is its length and the text starts at byte 1, so the result takes
// exactly s[0] characters and needs no terminating zero. The pointer is read at once, so it must
// not be null.
std::string Str(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// The folder every preset of these tests watches, and the one it writes to: an editor takes a
// preset only with both, apart, and asks when one is not there.
const fs::path &Folder() {
  // Made at the first call and kept until the program ends, so every test in one run gets the same
  // path. Whatever a test leaves in the folder is still there for the next one.
  static const vexa_test::TempDir folder;
  return folder.path();
}
const fs::path &Destination() {
  static const vexa_test::TempDir folder;
  return folder.path();
}

// Builds a preset that the editor accepts as it stands: it has a name, a drop folder and a first
// destination. Everything not set here, such as options, priority and the second destination,
// stays zero, and tests rely on that when they compare whole option words.
RLN_PRESET Preset(u32 uid, const char *name) {
  RLN_PRESET p{};
  p.uid = uid;
  STR_SLOT_COPYC(p.name, sizeof p.name, name);
  p.stableTime = 3;
  p.maxNameLength = 63;
  const std::string url = relayon_test::FolderUrl(Folder());
  // At most one byte less than the field is copied, and the last byte is still zero from the
  // initialisation above, so the text is terminated even if the URL has to be cut.
  std::strncpy(p.dropFolder, url.c_str(), sizeof p.dropFolder - 1);
  const std::string to = relayon_test::FolderUrl(Destination());
  std::strncpy(p.dest1, to.c_str(), sizeof p.dest1 - 1);
  return p;
}

// Makes a list entry without a file behind it. The size is 1000 rather than zero because a zero
// size adds "[EMPTY]" to the flags cell; the test that wants that text sets the size itself.
RLN_TASK Task(u16 state, u32 presetUid, const char *name, u32 flags = 0) {
  RLN_TASK t{};
  t.state = state;
  t.presetUid = presetUid;
  t.flags = flags;
  t.size = 1000;
  STR_SLOT_COPYC(t.source.name, sizeof t.source.name, name);
  return t;
}

// The text a question or alert window asks.
std::string AlertText(QX_WINDOW *w) {
  // The cast is unchecked, so this may be called only with a window whose hookData is a question
  // record, as in the steps for kQX_STDDLG_ALERT_DIALOG. A missing record or text gives an empty
  // string, which then fails the caller's comparison.
  const auto *rec = static_cast<const QX_STDDLG_ASK_REC *>(w->hookData);
  return rec && rec->text ? Str(rec->text) : std::string();
}

// A file that is not there reads as an empty vector, so a size check reports it as a failure.
// Callers that index into the bytes must assert the size first.
std::vector<u8> ReadFile(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

class MonitorWindow : public DialogTest {
 protected:
  // The settings folder is set before anything can store a list or a password, so all of it lands
  // in the fixture's own folder. The presets and the global pointer are in place before the window
  // layer is installed and before any window is made.
  void SetUp() override {
    DialogTest::SetUp();
    CRED_SET_FOLDER(settings_.path().c_str());
    for (int k = 0; k < kRLN_TIMING_COUNT; ++k) d_.timings[k] = kRLN_TIMING_DEFAULTS[k];
    // The rows of the preset list follow this order, so row 0 is uid 11, row 1 is uid 12 and row 2
    // is uid 13. The drop, move and delete tests count on these pairs.
    d_.presets = {Preset(11, "News"), Preset(12, "Sport"), Preset(13, "Promo")};
    // The global points into the fixture object, which dies with the test, so TearDown has to
    // clear it.
    gRLNDATA = &d_;
    VEXA_RLN_WINDOW_INSTALL();
  }
  // Undoes SetUp roughly backwards: the window goes first, while the data it was made with is
  // still in place, and only then are the pointers and the settings folder cleared. The base class
  // comes last because it set up what the others stand on.
  void TearDown() override {
    N_PU_SET_CHOOSER(nullptr);
    // Tests that only run an editor or the about box never call Open and leave w_ null. The
    // existence check keeps a window that is already closed from being killed twice.
    if (w_ && QX_WIND_EXISTS(w_)) QX_WIND_KILL(w_);
    d_.window = nullptr;
    VEXA_RLN_SET_WINDOW_PROCS(nullptr);
    gRLNDATA = nullptr;
    CRED_SET_FOLDER(nullptr);
    _N_RV_KILL();
    DialogTest::TearDown();
  }
  // Tests that need tasks fill d_.tasks before calling this, since nothing here refreshes the
  // lists afterwards. d_.window is set by hand, so code that reaches the window through the data
  // finds it.
  void Open() {
    w_ = static_cast<QX_WINDOW *>(RLN_NEW_MONITOR_WINDOW(&d_));
    ASSERT_NE(w_, nullptr);
    d_.window = w_;
    QX_WIND_SELECT(w_);
  }
  N_ROWVIEW *List(s16 element) { return RLN_WINDOW_LIST(w_, element); }
  // The screen point at the middle of a row's first cell.
  Point RowPoint(s16 element, u32 row) {
    // Takes the row's vertical middle and a spot 4 pixels in from the left edge: a cell from top
    // 20 to bottom 36 gives height 28. That stays inside the first cell however wide the column
    // is.
    const Rect r = N_RV_GETITEMRECT(List(element), 0, 0, 0, row);
    return Screen(w_, s16((r.top + r.bottom) / 2), s16(r.left + 4));
  }
  void SelectTasks(std::initializer_list<u32> rows) {
    // The old selection is dropped first, so afterwards exactly the given rows are selected, also
    // when a test selects a second time.
    N_RV_SELECT_NONE(List(kRLN_WIN_TASKS), 0);
    for (u32 r : rows) N_RV_SET_SELECTED(List(kRLN_WIN_TASKS), r, 1, 0);
  }
  // The event loop's passes, which take the queued clicks (and run the dialogs they open).
  static void Cycle() { _Mac_EventCycle(true); }
  // Addresses the window by its id and not through w_, so the monitor window must be open. The
  // result is the handler's answer, which the context-menu test reads.
  s32 Send(s16 message, s16 p2, s16 index, void *ptr) {
    return QX_WIND_SEND_EVENT(message, p2, index, ptr, 1, kRLN_MONITOR_WINDOW_ID);
  }
  std::vector<u16> States() {
    std::vector<u16> s;
    for (const RLN_TASK &t : d_.tasks) s.push_back(t.state);
    return s;
  }
  RLN_DATA d_{};
  QX_WINDOW *w_ = nullptr;
};

TEST_F(MonitorWindow, OpensWithItsListsSwitchesAndTitle) {
  d_.active = 1;
  d_.tasks = {Task(kRLN_STATE_DONE, 11, "a.dv")};
  Open();
  Str255 title{};
  QX_WIND_GET_PROPERTY(w_, kQX_WIND_PROP_TITLE, title);
  EXPECT_EQ(Str(title), "VEXA Relayon Monitor");
  EXPECT_EQ(w_->windowId, kRLN_MONITOR_WINDOW_ID);
  EXPECT_EQ(List(kRLN_WIN_TASKS)->rowCount, 1u);
  EXPECT_EQ(List(kRLN_WIN_PRESETS)->rowCount, 3u);
  EXPECT_EQ(List(kRLN_WIN_MONITORS)->rowCount, 0u);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w_, kRLN_WIN_ACTIVE), 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w_, kRLN_WIN_READD), 0);
  EXPECT_EQ(Title(w_, kRLN_WIN_PROGRESS_LABEL), "One:");  // the bar's label
  // The active switch is the processor's byte.
  ClickItem(w_, kRLN_WIN_ACTIVE);
  // The click is only queued, so the byte changes during one of the Cycle passes. Waiting here
  // also means the first switch has been handled before the second click is queued.
  EXPECT_TRUE(WAIT_FOR(d_.active == 0, Cycle));
  ClickItem(w_, kRLN_WIN_READD);
  EXPECT_TRUE(WAIT_FOR(d_.reAdd == 1, Cycle));
}

TEST_F(MonitorWindow, TheBarShowsTheRunningCopyAndEmptiesAtItsEnd) {
  Open();
  const RLN_WINDOW_PROCS *procs = VEXA_RLN_WINDOW_PROCS();
  ASSERT_TRUE(procs && procs->SetProgress);
  const struct {
    u64 done, total;
  } cases[] = {{50, 200}, {200, 200}, {0, 0}};
  // The bar keeps the raw byte counts and no percentage: 50 of 200 gives value 50 and maximum 200.
  // The last case, 0 of 0, is how the bar is emptied.
  for (const auto &c : cases) {
    procs->SetProgress(&d_, c.done, c.total);
    const QX_ELEMENT *bar = Element(w_, kRLN_WIN_PROGRESS);
    ASSERT_EQ(bar->kind, kQX_ELEM_KIND_PROGRESS_BAR);
    EXPECT_EQ(bar->value, c.done);
    EXPECT_EQ(bar->maximum, c.total);
  }
}

// Calls the cell formatters directly, without a window. The task's preset is looked up by uid, so
// uid 12 finds "Sport" in d_.presets, while the later uid 99 matches none and leaves the cell
// blank.
TEST_F(MonitorWindow, TheCellsShowTheRecords) {
  RLN_TASK t = Task(kRLN_STATE_ERROR, 12, "clip.dv", kRLN_TASK_MANUAL | kRLN_TASK_BUSY);
  t.size = 0;
  RLN_MONITOR m{};
  STR_SLOT_COPYC(m.deviceName, sizeof m.deviceName, "VTR 1");
  m.options = kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_STRIP_EXTENSION;
  m.registrations = 4;
  d_.presets[1].options = kRLN_OPT_REGISTER_PRODUCTION;
  d_.presets[1].priority = 7;
  EXPECT_EQ(RLN_TASK_CELL(&d_, t, 0), "Error");
  EXPECT_EQ(RLN_TASK_CELL(&d_, t, 1), "[BUSY][MANUAL][EMPTY]");
  EXPECT_EQ(RLN_TASK_CELL(&d_, t, 2), "clip.dv");
  EXPECT_EQ(RLN_TASK_CELL(&d_, t, 4), "Sport");
  EXPECT_EQ(RLN_TASK_CELL(&d_, t, 6), "") << "not done";
  t.presetUid = 99;
  EXPECT_EQ(RLN_TASK_CELL(&d_, t, 4), "") << "its preset is gone";
  EXPECT_EQ(RLN_PRESET_CELL(d_.presets[1], 1), "7");
  // The option texts each end in a space, also the last one, whereas the task flags above are
  // joined without any. The comparisons hold both forms exactly.
  EXPECT_EQ(RLN_PRESET_CELL(d_.presets[1], 2), "[CREATE CLIP F2] ");
  EXPECT_EQ(RLN_MONITOR_CELL(m, 1), "[CREATE CLIP F1] [STRIP EXTENSION] ");
  EXPECT_EQ(RLN_MONITOR_CELL(m, 2), "Not Connected Clip Count: 4");
}

// Files as the drag layer delivers them to the preset list: one 'hfs ' item of the files, with
// the row it landed on.
TEST_F(MonitorWindow, FilesDroppedOnAPresetRowBecomeManualTasksOfThatPreset) {
  vexa_test::TempDir drop;
  std::vector<QX_DROP_FILE> files;
  for (const char *name : {"one.dv", "two.dv", "three.dv"}) {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the drag record is made from its path.
    std::ofstream(drop.path() / name) << "dv";
    QX_DROP_FILE f{};
    ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH((drop.path() / name).string(), &f));
    files.push_back(f);
  }
  Open();
  ASSERT_NE(List(kRLN_WIN_PRESETS), nullptr);
  const struct {
    const char *where;
    u32 row;
    size_t tasks;
  } cases[] = {
      {"below the last preset row", u32(d_.presets.size()), 0},
      {"the second preset row", 1, 3},
  };
  // The tasks add up over the cases, so the drop that must do nothing comes first and expects 0.
  // The drop on row 1 then adds one task for each of the three files.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    QX_DROP_ITEM item{};
    item.flavor = kQX_FLAVOR_HFS;
    item.flags = kQX_DROP_DATA_FILES;
    item.data = files.data();
    // The size is in bytes, not files: three records give three times sizeof(QX_DROP_FILE).
    item.size = u32(files.size() * sizeof(QX_DROP_FILE));
    item.row = c.row;
    Send(kQX_WIND_MSG_DROP, 1, kRLN_WIN_PRESETS, &item);
    EXPECT_EQ(d_.tasks.size(), c.tasks);
  }
  for (const RLN_TASK &t : d_.tasks) {
    EXPECT_EQ(t.presetUid, 12u);
    EXPECT_TRUE(t.flags & kRLN_TASK_MANUAL);
  }
  // The drop above was sent straight to the window, which says nothing about whether the drag
  // layer would offer it files. So the registered targets are searched for this window, this list
  // and the file flavor together.
  bool registered = false;
  for (const QX_DRAG_TARGET &t : _QX_DRAG_TARGETS())
    registered |= t.window == w_ && t.element && t.element->index == kRLN_WIN_PRESETS && t.flavor == kQX_FLAVOR_HFS;
  EXPECT_TRUE(registered) << "the preset list takes files";
}

TEST_F(MonitorWindow, DeletingTasksAsksNamingHowManyAndLogsEachDeletedClip) {
  d_.tasks = {Task(kRLN_STATE_DONE, 11, "done.dv"), Task(kRLN_STATE_COPYING, 11, "copying.dv"),
              Task(kRLN_STATE_REG_PLAYOUT, 11, "registering.dv"), Task(kRLN_STATE_ERROR, 11, "error.dv"),
              Task(kRLN_STATE_DONE, 11, "unselected.dv")};
  Open();
  // Empties the log of everything written so far, so the lines collected at the end come from the
  // deletions alone.
  vexa_test::DrainEveryLine();
  // Answer 3 leaves all five tasks. Answer 1 removes the two selected tasks that are not running,
  // done.dv and error.dv, so 5 - 2 = 3 stay.
  const struct {
    s16 answer;
    size_t left;
  } cases[] = {{3, 5}, {1, 3}};  // no, then yes
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    SelectTasks({0, 1, 2, 3});
    std::string asked;
    // The step is queued before the click that opens the question, because the dialog runs inside
    // Cycle and needs its answer waiting. The captured locals outlive the step, since the wait
    // below ends only when no steps are left.
    Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) {
      asked = AlertText(w);
      ClickItem(w, c.answer);
    });
    ClickItem(w_, kRLN_WIN_TASK_DELETE);
    // Both conditions are needed: the step list is empty as soon as the answer is clicked, but the
    // deletion is finished only when the dialog has gone as well.
    EXPECT_TRUE(WAIT_FOR(steps_.empty() && !QX_WIND_GET_TOP_DIALOG(), Cycle));
    EXPECT_NE(asked.find("Delete these 2 Tasks?"), std::string::npos) << asked << ": the running two are not counted";
    EXPECT_EQ(d_.tasks.size(), c.left);
  }
  EXPECT_EQ(States(), (std::vector<u16>{kRLN_STATE_COPYING, kRLN_STATE_REG_PLAYOUT, kRLN_STATE_DONE}));
  EXPECT_EQ(List(kRLN_WIN_TASKS)->rowCount, 3u);
  EXPECT_EQ(ReadFile(SettingsFile("Todo")).size(), 3 * kRLN_TASK_SIZE) << "the list is stored at once";
  std::vector<std::string> deleted;
  for (const std::string &line : vexa_test::DrainEveryLine())
    if (line.starts_with("Task Deleted")) deleted.push_back(line);
  EXPECT_EQ(deleted, (std::vector<std::string>{"Task Deleted - done.dv", "Task Deleted - error.dv"}));
  // Only running tasks selected: nothing to ask about.
  SelectTasks({0, 1});
  // With done.dv gone from the top, rows 0 and 1 are now the copying and the registering task. No
  // step is queued, so a question would stay open and be seen below.
  ClickItem(w_, kRLN_WIN_TASK_DELETE);
  Cycle();
  EXPECT_EQ(QX_WIND_GET_TOP_DIALOG(), nullptr);
  EXPECT_EQ(d_.tasks.size(), 3u);
}

TEST_F(MonitorWindow, ResetPutsSelectedDoneAndFailedTasksBackToCheckingSize) {
  // The three bits a reset has to clear. The first task carries the manual bit as well, to show
  // that this one is kept, and the last task is not selected, so its state must stay an error.
  const u32 used = kRLN_TASK_BUSY | kRLN_TASK_SECOND_PASS | kRLN_TASK_FINISHED;
  d_.tasks = {Task(kRLN_STATE_ERROR, 11, "error.dv", used | kRLN_TASK_MANUAL),
              Task(kRLN_STATE_WRONG_FORMAT, 11, "wrong.dv", used), Task(kRLN_STATE_DONE, 11, "done.dv", used),
              Task(kRLN_STATE_COPYING, 11, "copying.dv", kRLN_TASK_BUSY),
              Task(kRLN_STATE_ERROR, 11, "unselected.dv", used)};
  Open();
  SelectTasks({0, 1, 2, 3});
  ClickItem(w_, kRLN_WIN_RESET);
  // Only the first task is waited for. The full list is compared afterwards, which also shows that
  // the wrong format, the running copy and the unselected error were passed over.
  EXPECT_TRUE(WAIT_FOR(d_.tasks.front().state == kRLN_STATE_CHECKING_SIZE, Cycle));
  EXPECT_EQ(States(), (std::vector<u16>{kRLN_STATE_CHECKING_SIZE, kRLN_STATE_WRONG_FORMAT, kRLN_STATE_CHECKING_SIZE,
                                        kRLN_STATE_COPYING, kRLN_STATE_ERROR}));
  auto it = d_.tasks.begin();
  EXPECT_EQ(it->flags, kRLN_TASK_MANUAL) << "the reset clears busy, second pass and finished";
  EXPECT_EQ(std::next(it)->flags, used) << "a wrong format is not reset";
}

TEST_F(MonitorWindow, TheContextMenuListsThePresetsAndMovesTheSelectedTasks) {
  d_.tasks = {Task(kRLN_STATE_ERROR, 11, "a.dv"), Task(kRLN_STATE_DONE, 11, "b.dv"), Task(kRLN_STATE_DONE, 12, "c.dv")};
  Open();
  SelectTasks({0, 2});
  QX_MENU *menu = QX_MENU_NEW(kRLN_TASK_MENU, QXP("Presets"));
  // An item left from an earlier showing. The setup message has to replace the menu's contents and
  // not add to them, or "stale" would turn up in the list compared below.
  QX_MENU_APPEND_ITEM(menu, QXP("stale"), 0, 0);
  EXPECT_EQ(Send(kQX_WIND_MSG_CONTEXT_SETUP, kRLN_TASK_MENU, kRLN_WIN_TASKS, menu), 0) << "the menu shows";
  std::vector<std::string> items;
  for (u16 k = 1; k <= QX_MENU_COUNT_ITEMS(menu); ++k) {
    Str255 t;
    QX_MENU_GET_ITEM_TEXT(menu, s16(k), t);
    items.push_back(Str(t));
  }
  QX_MENU_KILL(menu);
  EXPECT_EQ(items, (std::vector<std::string>{"News", "Sport", "Promo"}));
  // A right-click on a selected row as a user gives it: the menu opens under the pointer and stays
  // open after the release; a click on the third preset moves the selected tasks.
  QX_GUI_PROCS gui = *QX_CORE_GUI_PROCS();
  gui.modifierKeys = _Mac_GetModKeys;  // the buttons as the mouse events brought them
  QX_CORE_SET_GUI_PROCS(&gui);
  const Point at = RowPoint(kRLN_WIN_TASKS, 2);
  WM_INJECT_MOUSE_DOWN(at, 2);
  WM_INJECT_MOUSE_UP(at, 2);
  // Once the menu is up, a click on its third item.
  static bool clicked;
  // The static keeps its value if the test is run again in the same process, so it is reset each
  // time.
  clicked = false;
  // The tracker is passed as a plain function, so the lambda can capture nothing; that is why
  // clicked is static.
  MN_SET_TRACK_PROC([](MenuRef, u16) {
    WindowRef popup = WM_FRONT_WINDOW(true);
    // The tracker can be called many times, before the popup is up and after it. The click is
    // injected once, on the first call that finds a popup in front.
    if (clicked || !popup) return;
    clicked = true;
    Rect r;
    WM_GET_CONTENT_RECT(popup, &r);
    // Aims at the middle of the third item: a margin of 2, two items of 16 and half an item, so 2
    // + 32 + 8 = 42 below the top. That lies in the third item's band from 34 to 50.
    WM_INJECT_CLICK(Point{s16(r.top + 2 + 2 * 16 + 8), s16(r.left + 20)});
  });
  auto presets = [&] {
    std::vector<u32> out;
    for (const RLN_TASK &t : d_.tasks) out.push_back(t.presetUid);
    return out;
  };
  // Rows 0 and 2 were selected and take uid 13 from "Promo"; the unselected middle task keeps 11.
  const bool moved = WAIT_FOR(presets() == (std::vector<u32>{13, 11, 13}), Cycle);
  // Removed before the assertion, which may leave the test at once and would otherwise leave the
  // tracker set for the tests that follow.
  MN_SET_TRACK_PROC(nullptr);
  ASSERT_TRUE(moved);
  Send(kQX_WIND_MSG_CONTEXT_ITEM, 9, kRLN_WIN_TASKS, nullptr);  // past the last preset: nothing
  EXPECT_EQ(d_.tasks.front().presetUid, 13u);
  EXPECT_TRUE(fs::exists(SettingsFile("Todo")));
}

TEST_F(MonitorWindow, MovingAPresetRowReordersNewDestinations) {
  Open();
  // Moving row 0 to row 1 turns the uids 11, 12, 13 into 12, 11, 13.
  QX_DRAG_SWAP rows{.to = 1, .from = 0};  // as the drag layer hands a row move
  Send(kQX_WIND_MSG_SWAP, 0, kRLN_WIN_PRESETS, &rows);
  EXPECT_EQ(d_.presets[0].uid, 12u);
  EXPECT_EQ(d_.presets[1].uid, 11u);
  const std::vector<u8> stored = ReadFile(SettingsFile("New Destinations"));
  ASSERT_EQ(stored.size(), 3 * kRLN_PRESET_SIZE);
  // Each stored record begins with the preset's uid, lowest byte first, so with uids this small
  // one byte at the start of a record tells which preset it is.
  EXPECT_EQ(stored[0], 12) << "the first stored preset is the moved one's successor";
  EXPECT_EQ(stored[kRLN_PRESET_SIZE], 11);
}

TEST_F(MonitorWindow, TheWindowStopsAtItsMinimumSizeAndKeepsItsListsInside) {
  Open();
  // The first case is too small both ways, the second only in width, and the third is above both
  // minimums and must come through unchanged.
  const struct {
    s16 height, width;
    s16 wantHeight, wantWidth;
  } cases[] = {{200, 100, 400, kRLN_MONITOR_MIN_WIDTH}, {400, 420, 400, kRLN_MONITOR_MIN_WIDTH}, {700, 900, 700, 900}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Height comes before width. The handler corrects the two values in place, so the array is
    // both the request and the answer.
    s16 size[2] = {c.height, c.width};
    ViewMessage(w_, kQX_VIEW_MSG_RESIZE, size);
    EXPECT_EQ(size[0], c.wantHeight);
    EXPECT_EQ(size[1], c.wantWidth);
    Rect tasks{}, presets{}, monitors{}, bar{};
    QX_ELEMENT_GETPOS(w_, kRLN_WIN_TASKS, &tasks);
    QX_ELEMENT_GETPOS(w_, kRLN_WIN_PRESETS, &presets);
    QX_ELEMENT_GETPOS(w_, kRLN_WIN_MONITORS, &monitors);
    QX_ELEMENT_GETPOS(w_, kRLN_WIN_PROGRESS, &bar);
    // The lists keep to whole rows.
    EXPECT_LE(tasks.bottom, c.wantHeight - 20);
    // Together with the line above, this puts the list's bottom less than one row above the limit:
    // in a window 400 high it is at most 380, and the gap left is smaller than a row.
    EXPECT_GT(tasks.bottom, c.wantHeight - 20 - List(kRLN_WIN_TASKS)->rowHeight);
    EXPECT_EQ(tasks.right, c.wantWidth - 20);
    EXPECT_EQ(presets.left, 3);
    EXPECT_EQ(monitors.top, presets.bottom + 10);
    EXPECT_EQ(tasks.top, monitors.bottom + 10);
    EXPECT_EQ(bar.right, c.wantWidth - 3);
    // The switches, "Reset", the bar and its label lie apart, inside the window.
    const s16 top[] = {kRLN_WIN_ACTIVE, kRLN_WIN_READD, kRLN_WIN_RESET, kRLN_WIN_PROGRESS_LABEL, kRLN_WIN_PROGRESS,
                       kRLN_WIN_PASS_LAMP, kRLN_WIN_SCAN_LAMP};
    for (size_t i = 0; i < std::size(top); ++i) {
      Rect a{};
      ASSERT_TRUE(QX_ELEMENT_GETPOS(w_, top[i], &a)) << top[i];
      EXPECT_LE(a.right, c.wantWidth) << top[i];
      EXPECT_GT(a.right - a.left, 20) << top[i];
      // Starting at i + 1 compares each pair once, which makes 21 pairs for the seven elements,
      // and never an element with itself.
      for (size_t j = i + 1; j < std::size(top); ++j) {
        Rect b{};
        QX_ELEMENT_GETPOS(w_, top[j], &b);
        // Two rectangles are apart when one ends before the other begins, across or down. Edges
        // that touch count as apart.
        const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        EXPECT_TRUE(apart) << top[i] << " lies over " << top[j];
      }
    }
  }
}

TEST_F(MonitorWindow, APresetIsDeletedOnlyWhenSelectedAndConfirmed) {
  Open();
  ClickItem(w_, kRLN_WIN_PRESET_DELETE);  // no selection: no question, nothing deleted
  // Row 1 is "Sport" with uid 12. Once it is deleted, "Promo" with uid 13 moves up to index 1,
  // which the check after the loop looks for.
  N_RV_SELECT_ITEM(List(kRLN_WIN_PRESETS), 1);
  const struct {
    s16 answer;
    size_t left;
  } cases[] = {{3, 3}, {1, 2}};  // no, then yes
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, c.answer); });
    ClickItem(w_, kRLN_WIN_PRESET_DELETE);
    EXPECT_TRUE(WAIT_FOR(steps_.empty() && !QX_WIND_GET_TOP_DIALOG(), Cycle));
    EXPECT_EQ(d_.presets.size(), c.left);
  }
  EXPECT_EQ(d_.presets[1].uid, 13u) << "the selected one went";
  EXPECT_EQ(ReadFile(SettingsFile("New Destinations")).size(), 2 * kRLN_PRESET_SIZE);
}

TEST_F(MonitorWindow, ADoubleClickOnAPresetRowEditsItAndOkStoresIt) {
  Open();
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 45);
    // The backspaces clear up to two characters of the old priority, so the 7 replaces it and is
    // not added to it.
    Type("\b\b7");
    Key(kQX_KEY_RETURN);
  });
  // Two clicks on the same point, queued with no time passing between them, make the double click.
  // The editor's step is already waiting when they are handled.
  WM_INJECT_CLICK(RowPoint(kRLN_WIN_PRESETS, 2));
  WM_INJECT_CLICK(RowPoint(kRLN_WIN_PRESETS, 2));
  ASSERT_TRUE(WAIT_FOR(d_.presets[2].priority == 7, Cycle));
  EXPECT_EQ(Str(d_.presets[2].name), "Promo");
  EXPECT_EQ(ReadFile(SettingsFile("New Destinations")).size(), 3 * kRLN_PRESET_SIZE);
}

// ---- the editors ----------------------------------------------------------------------------

u16 gChoice = 0;
// Answers for the popup's menu without showing one: it returns the item number the test put in
// gChoice. It is a plain function, so a global carries the choice. TearDown takes the chooser out
// again.
u16 ScriptedChooser(N_POPUP *, N_PU_MENU *, Point, u16) { return gChoice; }

TEST_F(MonitorWindow, ANewPresetIsMadeInTheEditorAndItsSharePasswordGoesToTheCredentials) {
  Open();
  ClickItem(w_, kRLN_WIN_PRESET_NEW);
  // Both start with the opposite of the expected value, so a step that never ran fails the test.
  bool playoutFieldsAtFirst = true, playoutFieldsAfter = false;
  // The editor is driven in two steps because the click on the check box is only queued here. The
  // second step runs after the dialog has handled it and can see the fields it enabled.
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    playoutFieldsAtFirst = Enabled(w, 5);
    QX_WIND_SETFOCUS(w, 4);
    Type("Evening");
    QX_WIND_SETFOCUS(w, 12);
    // The w part carries the password. On OK it must leave the stored folder text and be found
    // under server, share and user instead, while the remaining parts stay in the preset.
    Type("[h=server][s=media][u=ed][w=secret][l=Drop]");
    QX_WIND_SETFOCUS(w, 9);
    Type(relayon_test::FolderUrl(Folder()));
    ClickItem(w, 6);  // register at playout
  });
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    playoutFieldsAfter = Enabled(w, 5);
    ClickItem(w, 1);
  });
  ASSERT_TRUE(WAIT_FOR(d_.presets.size() == 4, Cycle));
  const RLN_PRESET &p = d_.presets.back();
  EXPECT_EQ(Str(p.name), "Evening");
  EXPECT_NE(p.uid, 0u);
  EXPECT_EQ(p.maxNameLength, 63);
  EXPECT_EQ(p.options, kRLN_OPT_REGISTER_PLAYOUT);
  EXPECT_FALSE(playoutFieldsAtFirst);
  EXPECT_TRUE(playoutFieldsAfter);
  EXPECT_EQ(std::string(p.dropFolder).find("secret"), std::string::npos) << p.dropFolder;
  EXPECT_NE(std::string(p.dropFolder).find("[l=Drop]"), std::string::npos) << p.dropFolder;
  Str255 password{};
  EXPECT_EQ(CRED_LOOKUP(QXP("server"), QXP("media"), QXP("ed"), password), noErr);
  EXPECT_EQ(Str(password), "secret");
  const std::vector<u8> stored = ReadFile(SettingsFile("New Destinations"));
  EXPECT_EQ(stored.size(), 4 * kRLN_PRESET_SIZE);
  EXPECT_EQ(std::search(stored.begin(), stored.end(), std::begin("secret"), std::end("secret") - 1), stored.end());
  EXPECT_EQ(List(kRLN_WIN_PRESETS)->rowCount, 4u);
}

// OK on a preset without a name or folders says what it lacks and keeps the editor open; a
// destination that is not there is offered to be made, and only "Create" keeps the preset.
TEST_F(MonitorWindow, TheEditorRefusesAnEmptyPresetAndAsksAboutAMissingDestination) {
  Open();
  const std::string missing = (Destination() / "not-yet").string();
  std::vector<std::string> said;
  // The item is captured by value because the step runs long after this lambda has returned; said
  // is captured by reference and lives to the end of the test.
  auto answer = [&](s16 item) {
    Then(kQX_STDDLG_ALERT_DIALOG, [&, item](QX_WINDOW *w) {
      said.push_back(AlertText(w));
      ClickItem(w, item);
    });
  };
  ClickItem(w_, kRLN_WIN_PRESET_NEW);
  // From here steps for the editor and for the alert alternate, since each refused OK brings up
  // one message and then the editor again. The four messages are compared in that order further
  // down.
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });  // nothing typed
  answer(1);
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 4);
    Type("Late");
    QX_WIND_SETFOCUS(w, 12);
    Type(relayon_test::FolderUrl(Folder()));
    ClickItem(w, 1);  // still no destination
  });
  answer(1);
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 9);
    Type(relayon_test::FolderUrl(missing));
    ClickItem(w, 1);
  });
  answer(3);  // no: back to the editor
  // Nothing is typed this time. OK alone brings the same question again, which shows that the
  // fields survived the "no".
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });
  answer(1);  // yes
  ASSERT_TRUE(WAIT_FOR(steps_.empty() && !QX_WIND_GET_TOP_DIALOG(), Cycle));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "This preset needs a name, a drop folder and a destination folder.",
                      "This preset needs a destination folder.",
                      "Destination 1 names a folder that does not exist: " + missing + ". Create it?",
                      "Destination 1 names a folder that does not exist: " + missing + ". Create it?",
                  }));
  ASSERT_EQ(d_.presets.size(), 4u);
  EXPECT_EQ(Str(d_.presets.back().name), "Late");
  EXPECT_NE(std::string(d_.presets.back().dest1).find("not-yet"), std::string::npos) << d_.presets.back().dest1;
}

// Folders typed as paths are taken as the chooser would name them: nothing is asked about an
// existing destination, and the preset stores the form the watcher reads.
TEST_F(MonitorWindow, FoldersTypedAsPathsAreStoredAsTheChooserNamesThem) {
  Open();
  ClickItem(w_, kRLN_WIN_PRESET_NEW);
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 4);
    Type("Typed");
    QX_WIND_SETFOCUS(w, 12);
    Type(Folder().string());
    QX_WIND_SETFOCUS(w, 9);
    Type(Destination().string());
    ClickItem(w, 1);
  });
  // A question about the destination would be a dialog no step answers.
  ASSERT_TRUE(WAIT_FOR(steps_.empty() && !QX_WIND_GET_TOP_DIALOG(), Cycle));
  ASSERT_EQ(d_.presets.size(), 4u);
  // Both folders must have left the path form, so neither may begin with a slash, and each must
  // still resolve to a folder that exists.
  for (const char *stored : {d_.presets.back().dropFolder, d_.presets.back().dest1}) {
    FT_SPEC spec{};
    EXPECT_NE(stored[0], '/') << stored;
    EXPECT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(stored, &spec, kQX_OBJURL_MUST_EXIST, 0)) << stored;
  }
}

// A preset's folders on this machine show as their paths; a user sent back from OK by a
// question finds every field as typed, and OK on folders left alone stores them unchanged.
TEST_F(MonitorWindow, FolderFieldsShowPathsAndKeepWhatWasTypedWhenTheUserIsSentBack) {
  RLN_PRESET p = Preset(20, "Shown");
  const RLN_PRESET before = p;
  const std::string missing = (Folder() / "incoming").string();
  std::vector<std::string> opened, sentBack, said;
  // The steps are queued before the editor is called, because that call runs the dialogs to their
  // end and returns only then, true for OK and false for Cancel.
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    opened = {FieldText(w, 12), FieldText(w, 9)};
    QX_WIND_SETFOCUS(w, 12);
    // One backspace for each character shown empties the field, so the new path stands alone in
    // it.
    for (size_t k = 0; k < opened[0].size(); ++k) Key(kQX_KEY_BACKSPACE);
    Type(missing);
    ClickItem(w, 1);
  });
  Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) {
    said.push_back(AlertText(w));
    ClickItem(w, 3);  // back to the editor
  });
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    sentBack = {FieldText(w, 12), FieldText(w, 9)};
    ClickItem(w, 2);
  });
  EXPECT_FALSE(_VEXA_RLN_EDIT_SETUP(&p));
  EXPECT_EQ(opened, (std::vector<std::string>{Folder().string(), Destination().string()}));
  EXPECT_EQ(sentBack, (std::vector<std::string>{missing, Destination().string()}));
  EXPECT_EQ(said, (std::vector<std::string>{"Drop Folder names a folder that does not exist: " + missing + ". Create it?"}));
  EXPECT_FALSE(fs::exists(missing));

  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });
  ASSERT_TRUE(_VEXA_RLN_EDIT_SETUP(&p));
  // The same preset has been through a cancelled run and an accepted one. Equality with the copy
  // made at the start shows that the first changed nothing and that the second turned the shown
  // paths back into the same URLs.
  EXPECT_STREQ(p.dropFolder, before.dropFolder);
  EXPECT_STREQ(p.dest1, before.dest1);
  EXPECT_STREQ(p.dest2, "");
}

TEST_F(MonitorWindow, ACancelledNewPresetLeavesNothing) {
  Open();
  ClickItem(w_, kRLN_WIN_PRESET_NEW);
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 4);
    Type("Gone");
    ClickItem(w, 2);
  });
  EXPECT_TRUE(WAIT_FOR(steps_.empty() && !QX_WIND_GET_TOP_DIALOG(), Cycle));
  EXPECT_EQ(d_.presets.size(), 3u);
  // The list is written only on a change, and nothing else in this test changes it, so the file
  // must not exist at all.
  EXPECT_FALSE(fs::exists(SettingsFile("New Destinations")));
}

TEST_F(MonitorWindow, TheEditorsPopupAndCheckBoxesFollowTheirRules) {
  N_PU_SET_CHOOSER(ScriptedChooser);
  RLN_PRESET p = Preset(20, "Rules");
  p.options = kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_EXISTS_ERROR | kRLN_OPT_EXISTS_DELETE;
  p.container = 0xFF000012u;
  std::vector<bool> shown;
  u16 shownItem = 0;
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    shownItem = QX_ELEMENT_GETVAL(w, 8);
    shown = {Visible(w, 47), Enabled(w, 11), Enabled(w, 26), Enabled(w, 16)};
    // This click and the one on 27 are handled after their step returns, so each effect is read at
    // the start of the next step.
    ClickItem(w, 50);  // the counter excludes the error and the delete
  });
  std::vector<u16> exclusive;
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    exclusive = {QX_ELEMENT_GETVAL(w, 23), QX_ELEMENT_GETVAL(w, 44), QX_ELEMENT_GETVAL(w, 50)};
    ClickItem(w, 27);  // both folders: no second copy as is
  });
  bool secondAsIs = true;
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    secondAsIs = Enabled(w, 26);
    ClickItem(w, 1);
  });
  ASSERT_TRUE(_VEXA_RLN_EDIT_SETUP(&p));
  EXPECT_EQ(shownItem, 6) << "a wrapped code without an item of its own";
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(exclusive, (std::vector<u16>{0, 0, 1}));
  EXPECT_FALSE(secondAsIs);
  EXPECT_EQ(p.container, 0xFF000012u) << "kept without a touch of the popup";
  // The counter replaced the error and delete bits, and the click on 27 added the both-folders
  // bit. The playout bit was set at the start and stays.
  EXPECT_EQ(p.options, kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_EXISTS_COUNTER | kRLN_OPT_BOTH_FOLDERS);

  // A wrapped container chosen while registering at playout strips the extension.
  gChoice = 4;
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 8); });
  bool resaveOn = true;
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
    resaveOn = Enabled(w, 11);
    ClickItem(w, 1);
  });
  ASSERT_TRUE(_VEXA_RLN_EDIT_SETUP(&p));
  EXPECT_EQ(p.container, 0xFF000020u);
  EXPECT_TRUE(p.options & kRLN_OPT_STRIP_EXTENSION);
  EXPECT_FALSE(resaveOn) << "re-saving is for plain copies only";
}

// "Size Check Only" and "ASC MHL" each hold their bit of the options, shown and stored.
TEST_F(MonitorWindow, TheTwoChecksOfDeliveredBytesHoldTheirBits) {
  // Each case gives the options before, the box clicked and the options after. The last one starts
  // with both bits and clicks 52, so only the other bit stays: a click clears a set box and leaves
  // its neighbour alone.
  const struct Case {
    u32 before;
    s16 click;
    u32 after;
  } cases[] = {
      {0, 52, kRLN_OPT_SIZE_CHECK_ONLY},
      {0, 53, kRLN_OPT_ASC_MHL},
      {kRLN_OPT_SIZE_CHECK_ONLY | kRLN_OPT_ASC_MHL, 52, kRLN_OPT_ASC_MHL},
  };
  for (const Case &c : cases) {
    RLN_PRESET p = Preset(21, "Proof");
    p.options = c.before;
    std::vector<u16> shown;
    Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) {
      shown = {QX_ELEMENT_GETVAL(w, 52), QX_ELEMENT_GETVAL(w, 53)};
      // The two clicks are queued in order, so the box is switched before OK stores the options.
      // The values above are read before either takes effect.
      ClickItem(w, c.click);
      ClickItem(w, 1);
    });
    ASSERT_TRUE(_VEXA_RLN_EDIT_SETUP(&p));
    EXPECT_EQ(shown, (std::vector<u16>{u16((c.before & kRLN_OPT_SIZE_CHECK_ONLY) != 0),
                                       u16((c.before & kRLN_OPT_ASC_MHL) != 0)}));
    EXPECT_EQ(p.options, c.after);
  }
}

// The playout address button runs the host selection dialog on the preset's address.
TEST_F(MonitorWindow, ThePlayoutAddressIsEditedInTheHostDialog) {
  RLN_PRESET p = Preset(21, "Playout");
  p.options = kRLN_OPT_REGISTER_PLAYOUT;
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 7); });
  Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
    QX_WINDOW *main = QX_PANE_GET_SELECTED_WIND(w->panes);
    ASSERT_NE(main, nullptr);
    QX_ELEMENT_SETVAL(main, 1, 2);  // the kind popup: TCP/IP
    // The value was set from code, so the change is announced by hand. The address pane is fetched
    // only after that, because which pane is selected depends on the kind.
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(main->elements, 1), 1);
    QX_WINDOW *tcp = QX_PANE_GET_SELECTED_WIND(main->panes);
    ASSERT_NE(tcp, nullptr);
    Str255 host;
    STR_C2P("10.0.0.7", host);
    QX_ELEMENT_SETVAL_BY_TYPE(tcp, 1, kQX_VALTYPE_PSTRING, host);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(tcp->elements, 1), 1);
    ClickItem(w, 1);
  });
  Then(kRLN_PRESET_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 1); });
  ASSERT_TRUE(_VEXA_RLN_EDIT_SETUP(&p));
  CLS_ADR a;
  // The preset holds the address in encoded form, so it is decoded again before the kind and the
  // host are compared.
  CLS_ADR_DECODE(p.playoutAdr, &a, false);
  EXPECT_EQ(a.kind, kCLS_KIND_TCPIP);
  EXPECT_EQ(Str(a.host), "10.0.0.7");
}

TEST_F(MonitorWindow, TheMonitorEditorKeepsThePrefixToItsFieldAndCancelChangesNothing) {
  RLN_MONITOR m{};
  STR_SLOT_COPYC(m.name, sizeof m.name, "Server");
  m.fetchDelay = 5;
  // Must come back unchanged beside the bit that the click on 8 sets, so the editor may alter only
  // the bits it shows.
  m.options = 0x100000;  // a bit the editor does not show
  Then(kRLN_MONITOR_EDITOR_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 22);
    // All 26 letters are typed, and the prefix keeps the first 17, A to Q.
    Type("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    ClickItem(w, 8);
    ClickItem(w, 1);
  });
  ASSERT_TRUE(_VEXA_RLN_EDIT_SETUP2(&m));
  EXPECT_EQ(Str(m.prefix), "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(m.options, 0x100000u | kRLN_MON_SKIP_ZERO);
  EXPECT_EQ(m.fetchDelay, 5);
  const RLN_MONITOR before = m;
  Then(kRLN_MONITOR_EDITOR_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 4);
    Type("X");
    ClickItem(w, 2);
  });
  EXPECT_FALSE(_VEXA_RLN_EDIT_SETUP2(&m));
  EXPECT_EQ(Str(m.name), Str(before.name));
}

// ---- the about box ------------------------------------------------------------------------

TEST_F(MonitorWindow, TheSplashClosesItselfAfterItsTimeOutAndOnlyOneBoxOpens) {
  // Runs without the monitor window. The last argument is the time-out in seconds, and 0 means
  // none.
  VEXA_ABOUT(3301, nullptr, 3);
  ASSERT_NE(gVEXA_ABOUT_WIND, nullptr);
  QX_WINDOW *first = gVEXA_ABOUT_WIND;
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(first->view, &width, &height);
  EXPECT_EQ(width, 460);
  EXPECT_EQ(height, 260);
  VEXA_ABOUT(3301, nullptr, 0);
  EXPECT_EQ(gVEXA_ABOUT_WIND, first) << "the about item while the splash shows does nothing";
  _QX_WIND_IDLE_ALL();
  EXPECT_NE(gVEXA_ABOUT_WIND, nullptr) << "before its time";
  // Time is moved by hand, at 60 ticks a second: 3 * 60 + 1 = 181, one tick past the time-out. The
  // box closes in the idle pass that follows and not when the clock moves.
  CLK_TEST_ADVANCE_TICKS(3 * 60 + 1);
  _QX_WIND_IDLE_ALL();
  EXPECT_EQ(gVEXA_ABOUT_WIND, nullptr);
  // Without a time-out it stays until clicked.
  VEXA_ABOUT(3301, nullptr, 0);
  ASSERT_NE(gVEXA_ABOUT_WIND, nullptr);
  // Ten seconds, well past the time-out of the first box, so a limit left over from it would show
  // here.
  CLK_TEST_ADVANCE_TICKS(600);
  _QX_WIND_IDLE_ALL();
  ASSERT_NE(gVEXA_ABOUT_WIND, nullptr);
  WM_INJECT_CLICK(Screen(gVEXA_ABOUT_WIND, 20, 20));
  EXPECT_TRUE(WAIT_FOR(gVEXA_ABOUT_WIND == nullptr, Cycle));
  VEXA_ABOUT(3999, nullptr, 0);
  EXPECT_EQ(gVEXA_ABOUT_WIND, nullptr) << "no picture, no box";
}

}  // namespace
