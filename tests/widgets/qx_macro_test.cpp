// The macro recorder, made by its test switch on a headless window server with the
// application's resources: macros and their names, recorded menu choices as rows, cut, copy,
// paste, drop and reorder of events, the macro file byte for byte, and files that are refused.
#include "qx_macro.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../gui/window_fixture.h"
#include "app_widgets.h"
#include "bytes.h"
#include "message_texts.h"
#include "pstr.h"
#include "qx_appearance.h"
#include "qx_gui.h"
#include "qx_ntext.h"
#include "qx_async.h"
#include "qx_dirs.h"
#include "qx_drag.h"
#include "qx_prefs.h"
#include "qx_widgets.h"
#include "test_support.h"

namespace {

using namespace bytes;

// The recorder's questions about menus and the clipboard are answered by hooks that this fixture
// supplies. SetUp does not make the recorder's own state: a test calls _QX_MACRO_STATE_NEW before
// it makes its first macro, and TearDown kills the state again.
class MacroRecorder : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    res_ = widgets_test::OpenAppWidgets();
    // A fatal failure here ends SetUp and keeps the test body from running, but TearDown still
    // runs, so it has to cope with a res_ that was never opened.
    ASSERT_GT(res_, 0);
    ap.runFlags |= kQX_RUN_NO_UI;  // alerts and questions answer at once
    // Set before the hooks are installed, because the clipboard hooks capture nothing and find the
    // fixture through this pointer.
    current_ = this;
    QX_MACRO_PROCS procs{};
    // Menu 129 is the one known menu: item 3 gives the title "File" and the text "Item 3". For
    // another menu the hook returns false and leaves both strings as they were.
    procs.menuTexts = [](s16 menu, u16 item, StringPtr title, StringPtr text) {
      if (menu != 129) return false;
      pstr::set(title, "File");
      pstr::set(text, "Item " + std::to_string(item));
      return true;
    };
    // Copies the bytes, so the caller's buffer need not outlive the call. A second set of the same
    // flavor replaces the first.
    procs.clipSet = [](u32 flavor, const void *data, u32 size) {
      current_->clip_[flavor].assign(static_cast<const u8 *>(data), static_cast<const u8 *>(data) + size);
    };
    // Returns false and leaves `out` alone for a flavor that was never set, which is how an empty
    // clipboard looks to the recorder.
    procs.clipGet = [](u32 flavor, std::vector<u8> &out) {
      auto it = current_->clip_.find(flavor);
      if (it == current_->clip_.end()) return false;
      out = it->second;
      return true;
    };
    QX_MACRO_SET_PROCS(&procs);
  }
  // Undoes SetUp from the inside out. The macro state goes first, while the hooks, current_ and
  // the resources are still in place, and the window server's fixture goes last.
  void TearDown() override {
    _QX_MACRO_KILL();
    QX_MACRO_SET_PROCS(nullptr);
    current_ = nullptr;
    widgets_test::CloseAppWidgets(res_);
    WindowTest::TearDown();
  }

  // The slot of 256 bytes holds a Pascal string: one length byte and up to 255 characters.
  static QX_MACRO_EVENT Message(const std::string &text) {
    QX_MACRO_EVENT e = QX_MACRO_EVENT_MAKE(kQX_MACRO_EVENT_MESSAGE);
    Str255 s;
    pstr::set(s, text);
    QX_MACRO_EVENT_SET_STRING(e, kQX_MEV_MESSAGE, 256, s);
    return e;
  }
  // An event is shown as three texts. The tests compare the last one, which carries a message's
  // words or a menu choice's description, and drop the other two.
  static std::string TextOf(const QX_MACRO_EVENT &e) {
    std::string label, first, second;
    _QX_MACRO_EVENT_TEXTS(e, &label, &first, &second);
    return second;
  }
  // The messages of the macro's events, in list order.
  static std::vector<std::string> Texts(QX_MACRO *m) {
    std::vector<std::string> out;
    for (const QX_MACRO_EVENT &e : m->events) out.push_back(TextOf(e));
    return out;
  }
  // Makes a new macro in its own window with one message event per text, in the order given. The
  // checks are EXPECT because a gtest ASSERT cannot be used in a function that returns a value, so
  // callers must test the result for null themselves.
  QX_MACRO *WithMessages(std::initializer_list<const char *> texts) {
    QX_MACRO *m = QX_MACRO_NEW(1);
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    for (const char *t : texts) {
      const QX_MACRO_EVENT e = Message(t);
      EXPECT_TRUE(QX_MACRO_EVENT_ADD(m, &e));
    }
    return m;
  }
  // Replaces the selection, since the old one is cleared first. An empty list therefore just
  // deselects.
  static void SelectRows(QX_MACRO *m, std::initializer_list<u32> rows) {
    N_RV_SELECT_NONE(&m->list, 0);
    for (u32 r : rows) N_RV_SET_SELECTED(&m->list, r, 1, 0);
  }
  // Rows come out in ascending order whatever order they were selected in, so the result can be
  // compared with a plain vector.
  static std::vector<u32> Selected(QX_MACRO *m) {
    std::vector<u32> out;
    for (u32 r = 0; r < m->list.rowCount; ++r)
      if (N_RV_GET_SELECTED(&m->list, r)) out.push_back(r);
    return out;
  }
  std::filesystem::path MacroFolder() const {
    return FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder) + "/Macro Files";
  }
  // The error code keeps a missing folder from throwing, so the result is then simply empty. The
  // order of the paths is unspecified, which does not matter to a test that expects one file.
  std::vector<std::filesystem::path> MacroFiles() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(MacroFolder(), ec)) out.push_back(e.path());
    return out;
  }
  // A path that cannot be converted fails the test without stopping it, so the caller still gets a
  // spec back.
  static FT_SPEC SpecOf(const std::filesystem::path &p) {
    FT_SPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(p.string().c_str(), &spec)) << p;
    return spec;
  }

  // Static because the hooks have no other way to reach the running test. It is null outside SetUp
  // to TearDown.
  static inline MacroRecorder *current_ = nullptr;
  s16 res_ = -1;
  // Clipboard contents by flavor. gtest builds a new fixture object for each test, so it starts
  // empty every time.
  std::map<u32, std::vector<u8>> clip_;
};

// With no state made, gMACRO is null. Making, recording and finding must all tolerate that, and
// recording must not create the state as a side effect.
TEST_F(MacroRecorder, WithoutItsStateNothingIsMadeOrRecorded) {
  EXPECT_EQ(QX_MACRO_NEW(1), nullptr);
  _QX_MACRO_REC_MENU_HIT(129, 1);
  EXPECT_EQ(gMACRO, nullptr);
  EXPECT_EQ(QX_MACRO_FIND_BY_NAME(QXP("Untitled Macro 0")), nullptr);
}

TEST_F(MacroRecorder, NewMacrosGetTheFirstFreeUntitledNumber) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *first = QX_MACRO_NEW(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pstr::text(first->name), "Untitled Macro 0");
  EXPECT_EQ(first->window->windowId, kQX_MACRO_WINDOW_ID);
  EXPECT_EQ(first->capacity, 100u);
  // This rename frees number 0 and takes number 1. The next macro is nevertheless expected to be
  // 2, so the numbering skips a name in use but does not go back to a number given up earlier.
  EXPECT_EQ(_QX_MACRO_RENAME(first, QXP("Untitled Macro 1")), kQX_MACRO_RENAME_DONE);
  QX_MACRO *second = QX_MACRO_NEW(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pstr::text(second->name), "Untitled Macro 2");
  // The play menu lists the macros by their current names in the order they were made, then a
  // separator and the entry that deselects.
  EXPECT_EQ(gMACRO->playMenu, (std::vector<std::string>{"Untitled Macro 1", "Untitled Macro 2", "-", "< Select None >"}));

  struct Rename {
    const char *name;
    s16 outcome;
  };
  // Each refusal has its own outcome: no name, the text of the menu's deselect entry, the macro's
  // own present name, and a name another macro holds. None of them may alter the macro, which the
  // check after the loop confirms.
  for (const Rename &r : {Rename{"", kQX_MACRO_RENAME_EMPTY}, Rename{"< Select None >", kQX_MACRO_RENAME_RESERVED},
                          Rename{"Untitled Macro 2", kQX_MACRO_RENAME_SAME},
                          Rename{"Untitled Macro 1", kQX_MACRO_RENAME_TAKEN}}) {
    Str255 n;
    pstr::set(n, r.name);
    EXPECT_EQ(_QX_MACRO_RENAME(second, n), r.outcome) << r.name;
  }
  EXPECT_EQ(pstr::text(second->name), "Untitled Macro 2");
  // The macro ends with its window, so `first` is not used after this line.
  QX_WIND_KILL(first->window);
  EXPECT_EQ(QX_MACRO_FIND_BY_NAME(QXP("Untitled Macro 1")), nullptr) << "closing its window ends the macro";
}

TEST_F(MacroRecorder, RecordedMenuChoicesBecomeRows) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *m = QX_MACRO_NEW(1);
  ASSERT_NE(m, nullptr);
  _QX_MACRO_REC_MENU_HIT(129, 3);
  EXPECT_TRUE(m->events.empty()) << "nothing is recorded before recording starts";
  gMACRO->recording = m;
  _QX_MACRO_REC_MENU_HIT(129, 3);
  // The menu hook returns false for 300. The choice is recorded all the same, with its numbers
  // kept and its two texts empty.
  _QX_MACRO_REC_MENU_HIT(300, 1);  // a menu nobody knows
  ASSERT_EQ(m->events.size(), 2u);
  EXPECT_EQ(m->list.rowCount, 2u);
  EXPECT_EQ(TextOf(m->events[0]), "Item  \"Item 3\"  from  \"File\" Menu");
  EXPECT_EQ(TextOf(m->events[1]), "Item  \"\"  from  \"\" Menu");
  // The numbers are stored little-endian in the event, the item unsigned and the menu signed.
  EXPECT_EQ(get_u16_le(m->events[0].bytes + kQX_MEV_ITEM), 3);
  EXPECT_EQ(get_s16_le(m->events[1].bytes + kQX_MEV_MENU), 300);
  EXPECT_TRUE(m->modified);

  // Two events exist already, so these 99 bring the count to 101, one more than the first block of
  // 100 holds.
  for (int i = 2; i < 101; ++i) _QX_MACRO_REC_MENU_HIT(129, 1);
  EXPECT_EQ(m->events.size(), 101u);
  EXPECT_EQ(m->capacity, 200u) << "the 101st event grows the block by 100";
}

TEST_F(MacroRecorder, CutCopyPasteDropAndReorder) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *m = WithMessages({"e0", "e1", "e2", "e3", "e4"});
  ASSERT_NE(m, nullptr);

  // Rows 1 and 3 are not adjacent, so removing the first must not shift which event the second one
  // means: e1 and e3 go, not e1 and e4.
  SelectRows(m, {1, 3});
  ASSERT_TRUE(QX_MACRO_CLEAR_EVENTS(m));
  EXPECT_EQ(Texts(m), (std::vector<std::string>{"e0", "e2", "e4"}));

  // Rows 0 and 2 now hold e0 and e4. The 1 sends the copy through the clipboard hooks, where it
  // arrives as two whole events.
  SelectRows(m, {0, 2});
  ASSERT_TRUE(QX_MACRO_COPY_EVENTS(m, 1));
  EXPECT_EQ(clip_[kQX_FLAVOR_MACRO_CLIP].size(), 2 * kQX_MACRO_EVENT_SIZE);
  // Pasting at 2 inserts before row 2: e0 and e4 land in rows 2 and 3, the old e4 moves to row 4,
  // and row 3 is left selected.
  ASSERT_TRUE(QX_MACRO_PASTE_EVENTS(m, 2, 1));
  EXPECT_EQ(Texts(m), (std::vector<std::string>{"e0", "e2", "e0", "e4", "e4"}));
  EXPECT_EQ(Selected(m), std::vector<u32>{3}) << "the last pasted event";

  SelectRows(m, {1});
  // With 0 the event goes to the recorder's own clipboard. The hooks' clipboard still holds e0 and
  // e4, so getting e2 back from the paste below shows that the two are separate.
  ASSERT_TRUE(QX_MACRO_CUT_EVENTS(m, 0));
  EXPECT_EQ(Texts(m), (std::vector<std::string>{"e0", "e0", "e4", "e4"}));
  ASSERT_TRUE(QX_MACRO_PASTE_EVENTS(m, 2, 0));
  EXPECT_EQ(Texts(m), (std::vector<std::string>{"e0", "e0", "e2", "e4", "e4"}));
  EXPECT_EQ(Selected(m), std::vector<u32>{1}) << "the event before the pasted ones";
  N_RV_SELECT_NONE(&m->list, 0);
  EXPECT_FALSE(QX_MACRO_COPY_EVENTS(m, 0)) << "nothing selected";

  // a drop pastes the dropped events, not the recorder's own clipboard
  bool registered = false;
  // Element 7 of the macro's window is the event list. It must be registered under the flavor for
  // dragged events or the drag layer would not offer them to it.
  for (const QX_DRAG_TARGET &t : _QX_DRAG_TARGETS())
    registered |= t.window == m->window && t.element->index == 7 && t.flavor == kQX_FLAVOR_MACRO_EVENT;
  EXPECT_TRUE(registered) << "the event list takes dropped events";
  QX_MACRO_EVENT dropped = Message("dropped");
  QX_DROP_ITEM list[2];
  // The first item has a foreign flavor and must be passed over, though it is the one that carries
  // the row and the item count. Row 1 puts the event before the old row 1.
  list[0].flavor = FOURCC("TEXT");
  list[0].data = const_cast<char *>("text");
  list[0].size = 4;
  list[0].row = 1;
  list[0].count = 2;
  list[1].flavor = kQX_FLAVOR_MACRO_EVENT;
  list[1].data = dropped.bytes;
  list[1].size = kQX_MACRO_EVENT_SIZE;
  _QX_MACRO_WINDOW_HOOK(m->window, kQX_WIND_MSG_DROP, 2, 7, nullptr, list, m);
  EXPECT_EQ(Texts(m), (std::vector<std::string>{"e0", "dropped", "e0", "e2", "e4", "e4"}));
  // One byte less than an event holds no whole event, so the list must stay at six.
  list[1].size = kQX_MACRO_EVENT_SIZE - 1;
  _QX_MACRO_WINDOW_HOOK(m->window, kQX_WIND_MSG_DROP, 2, 7, nullptr, list, m);
  EXPECT_EQ(Texts(m).size(), 6u) << "no whole event, nothing pasted";

  struct Move {
    u32 from, to;
    std::vector<std::string> after;
    u32 selected;
  };
  // A moved row goes in before the row it is dropped on. Moving c from 2 onto 4 takes it out
  // first, which shifts e up to row 3, so c ends in row 3. Moving e from 4 onto 1 needs no such
  // correction. A row dropped on itself changes nothing and selects nothing.
  const std::vector<Move> moves = {
      {2, 4, {"a", "b", "d", "c", "e"}, 3},
      {4, 1, {"a", "e", "b", "c", "d"}, 1},
      {2, 2, {"a", "b", "c", "d", "e"}, kN_RV_NO_ROW},
  };
  for (const Move &mv : moves) {
    QX_MACRO *list = WithMessages({"a", "b", "c", "d", "e"});
    ASSERT_NE(list, nullptr);
    N_RV_SELECT_NONE(&list->list, 0);
    // The target row comes first in this struct and the source second, the reverse of Move.
    QX_DRAG_SWAP rows{mv.to, mv.from};
    _QX_MACRO_WINDOW_HOOK(list->window, kQX_WIND_MSG_SWAP, s16(mv.from), 7, nullptr, &rows, list);
    EXPECT_EQ(Texts(list), mv.after) << mv.from << " onto " << mv.to;
    EXPECT_EQ(Selected(list), mv.selected == kN_RV_NO_ROW ? std::vector<u32>{} : std::vector<u32>{mv.selected});
    QX_WIND_KILL(list->window);
  }
}

// Events dragged with the mouse through the drag layer, as the program installs it: one row
// dropped on a row of its own list moves there, several rows are pasted where they land.
TEST_F(MacroRecorder, EventsDraggedWithTheMouseMoveOrCopyOnTheirList) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  // Installs the widgets' hooks as the program does, so that the drag passes through the real drag
  // layer and not a direct call of the window's hook.
  QX_WIDGETS_INSTALL();
  // Takes back the flag that SetUp set, since dragging needs windows the mouse can reach.
  ap.runFlags &= ~u32(kQX_RUN_NO_UI);  // windows on the window server, where the mouse drags
  // `selected` holds the dragged rows and `onto` the row under the mouse at release. One row
  // moves, so the count stays five; two rows are copied, so a and b appear again before d and the
  // count is seven.
  struct Case {
    const char *what;
    std::vector<u32> selected;
    u32 onto;
    std::vector<std::string> after;
  } cases[] = {
      {"one row onto a later row", {1}, 3, {"a", "c", "b", "d", "e"}},
      {"one row onto an earlier row", {4}, 1, {"a", "e", "b", "c", "d"}},
      {"two rows: pasted where they land", {0, 1}, 3, {"a", "b", "c", "a", "b", "d", "e"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QX_MACRO *m = WithMessages({"a", "b", "c", "d", "e"});
    ASSERT_NE(m, nullptr);
    QX_VIEW_SET_POS_EXTENDED(m->window->view, 300, 260, 0);
    QX_WIND_SELECT(m->window);
    SelectRows(m, {});
    if (c.selected.size() == 1) N_RV_SELECT_ITEM(&m->list, c.selected[0]);
    for (u32 r : c.selected) N_RV_SET_SELECTED(&m->list, r, 1, 0);
    const Rect rows = m->list.rowRect;
    // A point 4 pixels into the target row and 40 in from the left edge of the rows. The sum takes
    // row 0 to be at the top, so the list must not be scrolled.
    const Point at = Screen(m->window, s16(rows.top + s16(c.onto * m->list.rowHeight) + 4), s16(rows.left + 40));
    // The move and the release are queued before the drag starts, because the drag follows the
    // mouse within the hook call below and the test has no chance to inject anything meanwhile.
    WM_INJECT_MOUSE_MOVE(Point{s16(at.v - 2), at.h});
    WM_INJECT_MOUSE_UP(at);
    _QX_MACRO_EVENT_RV_DRAG_HOOK(&m->list);
    // Runs the waiting tasks before the list is read, so that work put off by the drop is done
    // too.
    _QX_ASYNC_TASKS();
    EXPECT_EQ(Texts(m), c.after);
    QX_WIND_KILL(m->window);
  }
}

TEST_F(MacroRecorder, ASavedMacroIsItsRecordLayoutByteForByteAndReadsBack) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *m = WithMessages({"one", "two", "three"});
  ASSERT_NE(m, nullptr);
  // Slashes and dots in the name must not lead out of the macro folder. The file name has to drop
  // the slashes, while the name inside the file keeps them.
  ASSERT_EQ(_QX_MACRO_RENAME(m, QXP("Nightly/../ingest")), kQX_MACRO_RENAME_DONE);
  STR_COPY(m->comment, QXP("runs at night"));
  m->repeat = 7;
  // Four different bytes, so a wrong byte order would show in the file.
  m->uid = 0x01020304;
  m->created = DT_DATE{2026, 12, 19, 7, 2461394, 1};
  ASSERT_TRUE(QX_MACRO_SAVE(m, nullptr));
  EXPECT_FALSE(m->modified);
  const std::vector<std::filesystem::path> files = MacroFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(files[0].parent_path(), MacroFolder()) << "the name stays one file in the macro folder";

  const std::string bytes = vexa_test::read_file(files[0]);
  // One header and record, then one header and three events: 12 + 1036 + 12 + 936 = 1996 bytes,
  // with no padding between them.
  ASSERT_EQ(bytes.size(), 12u + 1036 + 12 + 3 * 312);
  const auto *b = reinterpret_cast<const u8 *>(bytes.data());
  EXPECT_EQ(std::string(bytes.data(), 4), "MACR");
  // Both chunk headers hold a tag, an item size and an item count, the numbers big-endian. The
  // fields inside the record and the events are little-endian.
  EXPECT_EQ(get_u32_be(b + 4), 1036u);
  EXPECT_EQ(get_u32_be(b + 8), 1u);
  const u8 *r = b + 12;
  // The strings sit in fixed slots back to back: the name takes 33 bytes from 8, the comment 256
  // bytes from 41, and the program's name starts at 297.
  EXPECT_EQ(pstr::text(r + 8), "Nightly/../ingest");
  EXPECT_EQ(pstr::text(r + 41), "runs at night");
  EXPECT_EQ(pstr::text(r + 297), pstr::text(ap.programName));
  EXPECT_EQ(get_u16_le(r + 364), 2026);
  EXPECT_EQ(get_u16_le(r + 366), 12);
  EXPECT_EQ(get_u16_le(r + 368), 19);
  EXPECT_EQ(r[370], 7);
  EXPECT_EQ(get_u32_le(r + 372), 2461394u);
  EXPECT_EQ(r[376], 1);
  EXPECT_EQ(get_u32_le(r + 388), 7u);
  EXPECT_EQ(get_u32_le(r + 392), 0x01020304u);
  EXPECT_EQ(get_u32_le(r + 404), 3u);
  EXPECT_EQ(get_u32_le(r + 408), 100u);
  // Slots that mean something only while the program runs are written as zero. Otherwise the file
  // written again after loading could differ from the first.
  for (u32 run : {0u, 396u, 400u, 416u, 420u, 422u, 1000u}) EXPECT_EQ(r[run], 0) << "run-time slot " << run;
  const u8 *ev = r + 1036;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ev), 4), "EVNT");
  EXPECT_EQ(get_u32_be(ev + 4), 312u);
  EXPECT_EQ(get_u32_be(ev + 8), 3u);
  EXPECT_EQ(get_u32_le(ev + 12), kQX_MACRO_EVENT_MESSAGE);
  // Event 1 starts 312 bytes after event 0, and its message slot lies 56 bytes into it.
  EXPECT_EQ(pstr::text(ev + 12 + 312 + 56), "two");

  // A copy, because m and its events end with the window on the next line.
  const std::vector<QX_MACRO_EVENT> events = m->events;
  QX_WIND_KILL(m->window);
  const FT_SPEC spec = SpecOf(files[0]);
  QX_MACRO *back = QX_MACRO_LOAD(&spec, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(pstr::text(back->name), "Nightly/../ingest");
  EXPECT_EQ(back->repeat, 7u);
  EXPECT_EQ(back->created.gdn, 2461394);
  ASSERT_EQ(back->events.size(), 3u);
  EXPECT_EQ(std::memcmp(back->events[2].bytes, events[2].bytes, kQX_MACRO_EVENT_SIZE), 0);
  EXPECT_EQ(back->list.rowCount, 3u);
  const std::vector<u8> again = QX_MACRO_FILE_BYTES(back);
  // Encoding the loaded macro again catches a field that loading forgets, even one not checked
  // singly above.
  EXPECT_EQ(std::string(again.begin(), again.end()), bytes) << "read and written again, the same bytes";

  EXPECT_EQ(QX_MACRO_LOAD(&spec, 1), nullptr) << "a macro of that name is open already";
}

TEST_F(MacroRecorder, FilesThatDoNotFitAreRefusedWithAMessage) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_MACRO *m = WithMessages({"one", "two"});
  ASSERT_NE(m, nullptr);
  // A valid file of two events, encoded in memory. Each case damages a fresh copy of it, so a
  // refusal can come only from that one damage.
  const std::vector<u8> good = QX_MACRO_FILE_BYTES(m);
  QX_WIND_KILL(m->window);
  // `bytes` overwrite the file from `offset`, and then `cut` bytes come off the end. With the
  // default of 0 the length stays as it was.
  struct Bad {
    const char *what;
    size_t offset;  // in the file
    std::vector<u8> bytes;
    size_t cut = 0;  // bytes taken off the end
  };
  const size_t rec = 12, evnt = 12 + 1036, ev0 = evnt + 12;
  // The damage follows each field's byte order. In the record E9 03 is 1001 events against a
  // capacity of 100; in the event header 0, 0, 2, 0 is an item size of 512 against 312. Cutting 2
  // * 312 + 12 = 636 bytes removes the events with their header and leaves the record whole.
  const std::vector<Bad> cases = {
      {"another tag", 0, {'M', 'A', 'C', 'X'}},
      {"a record item size beyond 1036", 4, {0, 0, 0xFF, 0xFF}},
      {"two record items", 8, {0, 0, 0, 2}},
      {"a name longer than its slot", rec + 8, {40}},
      {"an application longer than its slot", rec + 297, {64}},
      {"more events than the capacity", rec + 404, {0xE9, 3, 0, 0}},
      {"a capacity no macro has", rec + 408, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"an event item size beyond 312", evnt + 4, {0, 0, 2, 0}},
      {"more event items than events", evnt + 8, {0, 0, 0, 3}},
      {"a menu title longer than its slot", ev0, {4, 0, 0, 0}},  // kind menu; its texts then overrun
      {"events cut short", 0, {}, 100},
      {"no event chunk", 0, {}, 2 * 312 + 12},
  };
  for (const Bad &c : cases) {
    std::vector<u8> file = good;
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + std::ptrdiff_t(c.offset));
    // This case needs damage in two places. The table turned the event's kind into a menu choice,
    // and here the length byte of its title becomes 90.
    if (c.what == std::string("a menu title longer than its slot")) file[ev0 + 56] = 90;
    file.resize(file.size() - c.cut);
    QX_MACRO decoded{};
    std::string why;
    EXPECT_FALSE(QX_MACRO_DECODE_FILE(file.data(), file.size(), &decoded, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;

    const auto path = settings_ / "bad.mac";
    vexa_test::write_file(path, std::string(file.begin(), file.end()));
    // Empties the message log first, so that a refusal logged by an earlier case cannot satisfy
    // the check below.
    vexa_test::DrainMessages();
    const FT_SPEC bad = SpecOf(path);
    EXPECT_EQ(QX_MACRO_LOAD(&bad, 1), nullptr) << c.what;
    bool logged = false;
    for (const std::string &line : vexa_test::DrainMessages()) logged |= line.find("Macro file refused") != std::string::npos;
    EXPECT_TRUE(logged) << c.what;
    // A refused file must leave no half-made macro in the list. The macro that supplied the good
    // bytes was closed before the loop.
    EXPECT_TRUE(gMACRO->macros.empty()) << c.what;
  }
}

TEST_F(MacroRecorder, TheToolbarAssignsMacrosForPlayingAndRecording) {
  ASSERT_TRUE(_QX_MACRO_STATE_NEW());
  QX_WINDOW *bar = QX_MACRO_GET_TOOLBAR_WIND();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->windowId, kQX_MACRO_TOOLBAR_ID);
  for (u16 i : {1, 2, 3, 8, 9, 10, 11, 15, 16, 17}) EXPECT_NE(Element(bar, i), nullptr) << "element " << i;
  EXPECT_EQ(gMACRO->recordMenu, std::vector<std::string>{"< Select None >"});
  QX_MACRO *m = WithMessages({"first"});
  ASSERT_NE(m, nullptr);
  // Calls the toolbar's hook directly with the message of a hit. Element 8 starts playing, 9 stops
  // it and 10 starts recording.
  auto hit = [&](s16 index) { _QX_MACRO_TOOLBAR_HOOK(bar, kQX_WIND_MSG_ELEMENT_HIT, 0, index, Element(bar, index), nullptr, nullptr); };
  // Field 11 names the macro to play and field 17 the one to record. The text is set and the
  // change is then reported to the hook by hand.
  auto name = [&](s16 index, ConstStringPtr text) {
    N_TN_SETTEXT(static_cast<N_TEXTFIELD *>(Element(bar, index)->widget), text);
    _QX_MACRO_TOOLBAR_HOOK(bar, kQX_WIND_MSG_VALUE_CHANGED, 1, index, Element(bar, index), nullptr, nullptr);
  };

  hit(8);
  EXPECT_EQ(gMACRO->playing, nullptr) << "no macro named";
  name(11, m->name);
  hit(8);
  EXPECT_EQ(gMACRO->playing, m);
  EXPECT_EQ(gMACRO->running, 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL(bar, 8), 1);
  hit(9);
  EXPECT_EQ(gMACRO->playing, nullptr);
  EXPECT_EQ(QX_ELEMENT_GETVAL(bar, 8), 0);

  // Naming the same macro for recording must clear it from the play field.
  name(17, m->name);
  Str255 shown;
  N_TN_GETTEXT(static_cast<N_TEXTFIELD *>(Element(bar, 11)->widget), shown);
  EXPECT_EQ(pstr::text(shown), "") << "one macro is not played and recorded at once";
  hit(10);
  EXPECT_EQ(gMACRO->recording, m);
  // The macro began with one message, so this choice is its second event and its second row.
  _QX_MACRO_REC_MENU_HIT(129, 2);
  EXPECT_EQ(m->events.size(), 2u);
  EXPECT_EQ(m->list.rowCount, 2u);
  // The recording pointer must be cleared when its macro goes, or the next menu choice would be
  // recorded into a macro that no longer exists.
  QX_WIND_KILL(m->window);
  EXPECT_EQ(gMACRO->recording, nullptr) << "closing the window ends the recording";
}

}  // namespace
