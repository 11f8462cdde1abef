// Record list windows and the pick-by-field dialog over a base of two tables, made from the
// program's resources and driven with injected events through the window layer.
#include <gtest/gtest.h>

#include <cstring>

#include "../widgets/dialog_fixture.h"
#include "golden_png.h"
#include "qx_async.h"
#include "qx_drag.h"
#include "qx_npopup.h"
#include "qx_nrowv.h"
#include "qx_stddlg_ask.h"
#include "wait.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_ui_list.h"
#include "zeb_ui_query.h"

namespace {

using widgets_test::DialogTest;

// Name and size are field ids of both tables, while note and clip belong to the bins alone. The
// drop test needs that overlap: it expects a field to travel to the other table when its id and
// type match.
constexpr u32 kClips = FOURCC("CLIP"), kBins = FOURCC("BINS");
constexpr u32 kName = FOURCC("name"), kSize = FOURCC("size"), kNote = FOURCC("note"), kClip = FOURCC("clip");

// SetUp leaves an open base with three clips and an empty bins table, and the tests lean on both:
// the picks expect three rows, and picking from the bins expects none. Open gives a window whose
// first query is finished, Names reads a table through a cursor of its own, and DragRows performs
// a complete drop. Database work advances only while _ZEB_BASE_IDLE is pumped, so a test that
// changes records waits for the write jobs before it reads the table again.
class RecordLists : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // With recordEdit null the lists get no button for new records, which
    // TheButtonsFollowTheUsersAccess checks. The struct is static so that it outlives SetUp, as
    // the setter is given its address.
    static const ZEB_UI_EDITORS kEditors{.recordEdit = nullptr, .queryEdit = ZEB_UI_QUERY_EDIT};
    ZEB_UI_SET_EDITORS(&kEditors);
    _QX_DRAG_INIT();
    // Two tables of one base: the bins share the clips' name but keep their size as text.
    ZEB_DESC clips, bins;
    zeb_test::MakeDesc(&clips, "Clips", kClips,
                       {{kName, "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED}, {kSize, "Size", kZEB_TYPE_ULONG, 0, 0}});
    zeb_test::MakeDesc(&bins, "Bins", kBins,
                       {{kName, "Name", kZEB_TYPE_STR31, 0, 0}, {kSize, "Size", kZEB_TYPE_STR15, 0, 0},
                        {kNote, "Note", kZEB_TYPE_STR63, 0, 0},
                        {kClip, "Clip", kZEB_TYPE_RELATION, 0, 0}});
    // A bin's clip: a record of the clips, by its id.
    ZEB_FIELD &clip = bins.fields[4];
    clip.relTable = kClips;
    clip.relMarker = kZEB_FIELD_ID_RECORD;
    clip.relField = kZEB_FIELD_ID_RECORD;
    ZEB_TABLE *table = nullptr;
    const auto folder = dir_.path() / "News";
    std::filesystem::create_directories(folder / "Bins");
    // The bins are written to disk as a finished description before the base is opened, so that
    // opening the base finds them as a second table. The clips take the other way and are made by
    // OpenBaseWithTable. The bytes are a copy of their own, so the description can be cleared
    // right after the file is written.
    const std::vector<u8> bytes = _ZEB_DISK_BUILD_DESC(&bins);
    vexa_test::write_file(folder / "Bins" / "Bins.des", std::string(bytes.begin(), bytes.end()));
    _ZEB_BASE_DESC_CLEAR(&bins);
    zeb_test::OpenBaseWithTable(folder, "News", &clips, &base_, &table);
    ASSERT_NE(base_, nullptr);
    // Confirms that the description file was really picked up; without this check a missing table
    // would only show later, as failing cursors in the tests that use the bins.
    ASSERT_NE(_ZEB_BASE_TABLE_FIND(base_, kBins), nullptr);
    // The size of each clip is the length of its name: 5 for Alpha and Bravo, 7 for Charlie. The
    // bins get no records here.
    for (const char *n : {"Alpha", "Bravo", "Charlie"}) Insert(kClips, n, u32(std::strlen(n)));
  }
  void TearDown() override {
    // The windows go first, because their cursors and lists still refer to the base that the next
    // call closes. The editors, the lists' measuring context and the clipboard outlive a single
    // test, so they are reset by hand.
    _QX_WIND_TEST_RESET();
    zeb_test::CloseBases();
    ZEB_UI_SET_EDITORS(nullptr);
    _N_RV_KILL();
    QX_CLIP_CLEAR();
    DialogTest::TearDown();
  }
  // Makes one record in the cursor's selection, fills its fields and inserts it into the table.
  // The field calls pass 1 as second argument for this selection, where the reads from a found set
  // in Names pass 0.
  void Insert(u32 table, const char *name, u32 size) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, table, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
    Str255 n;
    STR_SLOT_COPYC(n, sizeof n, name);
    // The length handed over covers the length byte and the characters of the Pascal string, so
    // "Alpha" takes 5 + 1 = 6 bytes.
    ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kName, 0, n, n[0] + 1, 0);
    // Only the clips hold their size as a number. The bins' size is a string field, so it is left
    // unset here.
    if (table == kClips) ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kSize, 0, size);
    EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ZEB_CURS_DISPOSE(&c);
  }
  // The names of a table's records, in record order.
  std::vector<std::string> Names(u32 table) {
    // A fresh cursor with an empty query reads what the table holds now, independent of the found
    // set of any open window. A cursor that can't be made gives an empty list, which the callers'
    // comparisons then report.
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, table, 0, nullptr, nullptr, nullptr);
    std::vector<std::string> out;
    if (!c) return out;
    ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
    for (u32 r = 0; r < c->foundCount; ++r) {
      Str255 t;
      ZEB_CURS_DATA_TO_STRING(c, 0, kName, r, t);
      out.emplace_back(reinterpret_cast<char *>(t + 1), t[0]);
    }
    ZEB_CURS_DISPOSE(&c);
    return out;
  }
  // A record list window on the table, its found set filled by the first query the window
  // runs by itself (the tables ask for one at once by default).
  QX_WINDOW *Open(u32 table, u32 access) {
    // This function returns a value, and the ASSERT macros work only in void functions, so a
    // failed cursor is reported with EXPECT and returned as null. Callers check the window before
    // they use it.
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, table, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    QX_WINDOW *w = ZEB_UI_WIND_ATTACH(c, nullptr, access, 0, true);
    EXPECT_NE(w, nullptr);
    // The idle pass is what makes the window start its first query. Waiting without it would
    // succeed at once, since no query would be pending yet, and the list would still be empty; the
    // check on c->query guards against that.
    _QX_WIND_IDLE_ALL();
    EXPECT_NE(c->query, nullptr) << "the first query started";
    EXPECT_TRUE(WAIT_FOR(c->pendingQueries.empty(), [&] { _ZEB_BASE_IDLE(base_); }));
    return w;
  }
  // The cast is unchecked, so this fits only windows made by ZEB_UI_WIND_ATTACH. The pick dialog
  // keeps a ZEB_UI_PICK in hookData, and its tests cast to that instead.
  static ZEB_UI_WINDOW *Ui(QX_WINDOW *w) { return static_cast<ZEB_UI_WINDOW *>(w->hookData); }
  static N_ROWVIEW *List(QX_WINDOW *w) { return Ui(w)->list; }
  // Drags the selected rows of one window's list onto another's and waits for the inserts.
  void DragRows(QX_WINDOW *from, QX_WINDOW *to) {
    N_ROWVIEW *target = List(to);
    // The drop point is half way down the target list and 30 pixels in from its left edge. Screen
    // takes the vertical coordinate first, in the same order as the members of Point.
    const Point at = Screen(to, s16((target->elementRect.top + target->elementRect.bottom) / 2),
                            s16(target->elementRect.left + 30));
    // The move and the release are injected before the drag starts, because ZEB_UI_RV_DRAG runs
    // the drag within the call. Injected afterwards, they would come too late to steer or end it.
    // The move stops one pixel above the release point.
    WM_INJECT_MOUSE_MOVE(Point{s16(at.v - 1), at.h});
    WM_INJECT_MOUSE_UP(at);
    ZEB_UI_RV_DRAG(List(from));
    // The tasks left by the drop have to run before the write jobs are looked at. Otherwise the
    // job list could still be empty because nothing had reached it, and the wait below would end
    // before the inserts.
    _QX_ASYNC_TASKS();
    EXPECT_TRUE(WAIT_FOR(base_->writeJobs.count == 0 && base_->writeJobs.head == nullptr, [&] { _ZEB_BASE_IDLE(base_); }));
  }
  vexa_test::TempDir dir_;
  ZEB_BASE *base_ = nullptr;
};

TEST_F(RecordLists, AListBoundToACursorFollowsItsHookMessages) {
  QX_WINDOW *w = Open(kClips, kZEB_ACCESS_ALL);
  ASSERT_NE(w, nullptr);
  ZEB_CURSOR *c = Ui(w)->cursor;
  N_ROWVIEW *rv = List(w);
  EXPECT_EQ(rv->rowCount, 3u) << "the query's results";
  // The hook is called by hand, with no query behind it, so the button's state can only come from
  // the message itself.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_STARTED, 0, 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, kZEB_UI_LIST_QUERY), 1) << "the query button is pressed while it runs";
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_DONE, 0, 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, kZEB_UI_LIST_QUERY), 0);
  // Takes one record out of the cursor's found set, 3 down to 2. The message with the new count is
  // then sent by hand, and the list is expected to follow it.
  ASSERT_TRUE(ZEB_CURS_DATA_REMOVE_ONE(c, 0, 1));
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_FOUND_SET_CHANGED, c->foundCount, 0);
  EXPECT_EQ(rv->rowCount, 2u);
  // An idle pass and a redraw must not bring back the old count of 3, so the count is checked
  // after each of them and before the picture is compared.
  _QX_WIND_IDLE_ALL();
  EXPECT_EQ(rv->rowCount, 2u) << "after idle";
  N_RV_REDRAW(rv);
  EXPECT_EQ(rv->rowCount, 2u) << "after redraw";
  QX_WIND_UPDATE(w);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/record_list.png"));
  // Disposing of the cursor also closes its window, so from here on w may only be asked whether it
  // still exists.
  ZEB_CURS_DISPOSE(&c);
  EXPECT_FALSE(QX_WIND_EXISTS(w)) << "the window goes with its cursor";
}

TEST_F(RecordLists, TheButtonsFollowTheUsersAccess) {
  struct Case {
    const char *what;
    u32 access;
    bool deleteButton, queryButton;
  } cases[] = {
      {"browse only", kZEB_ACCESS_BROWSE, false, true},
      {"everything", kZEB_ACCESS_ALL, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    QX_WINDOW *w = Open(kClips, k.access);
    ASSERT_NE(w, nullptr);
    // The list names its buttons by element number. Without the right to delete, buttonB must not
    // name the delete element, and the element itself must be hidden, so both sides are checked.
    EXPECT_EQ(List(w)->buttonB == kZEB_UI_LIST_DELETE, k.deleteButton);
    EXPECT_EQ(Visible(w, kZEB_UI_LIST_DELETE), k.deleteButton);
    EXPECT_EQ(List(w)->buttonC == kZEB_UI_LIST_QUERY, k.queryButton);
    EXPECT_EQ(List(w)->buttonA, 0) << "no record editor installed: no new button";
    // Each case closes its window, so the next one is opened with its own access and stands alone.
    QX_WIND_KILL(w);
  }
}

// A header click sorts by that column alone; a shift-click adds the column as the next key;
// the next plain click starts again from its own column.
TEST_F(RecordLists, AShiftClickOnAHeaderAddsASortKeyAndAPlainClickReplacesThem) {
  QX_WINDOW *w = Open(kClips, kZEB_ACCESS_ALL);
  ASSERT_NE(w, nullptr);
  ZEB_CURSOR *c = Ui(w)->cursor;
  N_ROWVIEW *rv = List(w);
  // The sort keys and the columns' ids both count the listed fields from 0, without the record
  // head, so one set of numbers serves for the clicks, the keys and the marks.
  const u32 name = 0, size = 1;  // the fields' columns
  auto keys = [&] {
    std::vector<u32> out;
    for (const ZEB_SORT_KEY &k : c->sortKeys) out.push_back(k.field);
    return out;
  };
  // Each click builds on the keys left by the one before, so the order of the rows matters. Size
  // alone gives {1}, shift with name gives {1, 0}, a plain click on name falls back to {0}, and
  // shift with size ends at {0, 1}.
  struct Click {
    u32 column;
    bool shift;
    std::vector<u32> keys;
  } clicks[] = {{size, false, {size}}, {name, true, {size, name}}, {name, false, {name}}, {size, true, {name, size}}};
  for (const Click &k : clicks) {
    SCOPED_TRACE(testing::Message() << "column " << k.column << (k.shift ? " with shift" : ""));
    // The modifiers are global state that the sort reads during the call, so they are set before
    // each click and put back to 0 at the end. A shift left behind would change the clicks of
    // later tests.
    modifiers = k.shift ? u16(kQX_MOD_SHIFT) : u16(0);  // the keys held at the click
    ASSERT_EQ(ZEB_UI_RV_SORT(rv, u16(k.column), 1), 1);
    EXPECT_EQ(keys(), k.keys);
    for (u16 col = 0; col < rv->columnCount; ++col) {
      const bool marked = (rv->columns[col].bits & kN_RV_COL_SORT_MASK) != 0;
      // Compares in both directions: a column among the keys must carry a sort mark, and a column
      // outside them must have lost the one it got from an earlier click.
      EXPECT_EQ(marked, std::find(k.keys.begin(), k.keys.end(), u32(N_RV_COL_ID(rv->columns[col]))) != k.keys.end())
          << "the mark of column " << col;
    }
  }
  modifiers = 0;
}

// A query's text joins the window's title after ": ", and the whole title is cut at 63
// characters.
TEST_F(RecordLists, TheTitleWithTheQueryIsCutAt63Characters) {
  // The 52 characters and the ": " make 54, which leaves room for 9 characters of the query's
  // text. A much longer base title would push the separator out of the 63 and break the second
  // check.
  const std::string base = "Clips of the evening news from every reel since 1990";  // 52 characters
  ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  Str255 title;
  STR_SLOT_COPYC(title, sizeof title, base.c_str());
  // Attached directly instead of through Open, because Open passes no title. The idle pass and the
  // wait below repeat what Open does, since the query's text is expected in the title only once
  // the query has run.
  QX_WINDOW *w = ZEB_UI_WIND_ATTACH(c, title, kZEB_ACCESS_ALL, 0, true);
  ASSERT_NE(w, nullptr);
  _QX_WIND_IDLE_ALL();
  ASSERT_TRUE(WAIT_FOR(c->pendingQueries.empty(), [&] { _ZEB_BASE_IDLE(base_); }));
  Str255 shown;
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_TITLE, shown);
  const std::string t = vexa_test::Str(shown);
  EXPECT_EQ(t.size(), 63u) << t;
  EXPECT_EQ(t.substr(0, base.size() + 2), base + ": ");
  QX_WIND_KILL(w);
}

// Cut copies the selected records and then asks the delete question: yes deletes them from
// the table, no leaves them; the clipboard holds them either way.
TEST_F(RecordLists, CutAsksTheDeleteQuestionAndDeletesOnlyOnYes) {
  // The order of the cases matters: "no" runs first and has to leave all three records for "yes"
  // to delete one of them. Both work on the same base.
  struct Case {
    const char *what;
    s16 answer;  // the alert's button
    std::vector<std::string> left;
  } cases[] = {{"no", 3, {"Alpha", "Bravo", "Charlie"}}, {"yes", 1, {"Bravo", "Charlie"}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Emptied for each case, so that the record found on the clipboard below can only come from
    // this case's cut.
    QX_CLIP_CLEAR();
    QX_WINDOW *w = Open(kClips, kZEB_ACCESS_ALL);
    ASSERT_NE(w, nullptr);
    ZEB_CURSOR *c = Ui(w)->cursor;
    // The row is looked up by name, so the test doesn't depend on the order of the found set.
    u32 alpha = 0;
    for (u32 r = 0; r < c->foundCount; ++r) {
      Str255 n;
      ZEB_CURS_DATA_TO_STRING(c, 0, kName, r, n);
      if (vexa_test::Str(n) == "Alpha") alpha = r;
    }
    N_RV_SELECT_NONE_BUT_ONE(List(w), alpha, 0);
    QX_WIND_SETFOCUS(w, kZEB_UI_LIST);
    bool asked = false;
    // The answer has to be registered before the cut is sent, because the question runs inside the
    // hook call. That is also why asked can be checked as soon as the call returns.
    Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *q) {
      asked = true;
      ClickItem(q, k.answer);
    });
    ASSERT_EQ(w->hook(w, kQX_WIND_MSG_CUT, 0, 0, nullptr, nullptr, w->hookData), 1);
    EXPECT_TRUE(asked);
    // The delete is a write job that finishes while the base idles. Reading the names before the
    // job list is empty could still show Alpha.
    EXPECT_TRUE(WAIT_FOR(base_->writeJobs.count == 0 && base_->writeJobs.head == nullptr, [&] { _ZEB_BASE_IDLE(base_); }));
    u32 size = 0;
    void *data = QX_CLIP_GET(&size, kZEB_UI_FLAVOR_DATA);
    EXPECT_EQ(size, c->desc.recordSize) << "the cut record on the clipboard";
    // The clipboard hands out a block that belongs to the caller, so the test frees it after
    // checking its size.
    MEM_DISPOSE_PTR(&data);
    std::vector<std::string> names = Names(kClips);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, k.left);
    QX_WIND_KILL(w);
  }
}

// Each icon button beside the list says what it does in its tooltip: new record, delete,
// query and edit, each its own text.
TEST_F(RecordLists, EachIconButtonHasTheTooltipOfWhatItDoes) {
  // With a record editor installed the list also gets its new button, so all four can be checked.
  // The test only looks at the buttons and never starts the editor, so a function returning 0 will
  // do. It must be installed before Open, since the window is made with the editors set at that
  // time.
  static const ZEB_UI_EDITORS kWithRecordEditor{.recordEdit = [](ZEB_CURSOR *, u32, bool, u32) { return 0u; },
                                                .queryEdit = ZEB_UI_QUERY_EDIT};
  ZEB_UI_SET_EDITORS(&kWithRecordEditor);
  QX_WINDOW *w = Open(kClips, kZEB_ACCESS_ALL);
  ASSERT_NE(w, nullptr);
  N_ROWVIEW *rv = List(w);
  struct Button {
    // The element number expected and the one the list holds for that button. They must agree
    // before the tooltip is read, or a text could be checked on an element the list doesn't use.
    s16 element, listed;
    const char *tip;
  } buttons[] = {{kZEB_UI_LIST_NEW, rv->buttonA, "Add a row"},
                 {kZEB_UI_LIST_DELETE, rv->buttonB, "Remove the selected rows"},
                 {kZEB_UI_LIST_QUERY, rv->buttonC, "Find rows"},
                 {kZEB_UI_LIST_EDIT, rv->buttonD, "Edit the selected row"}};
  for (const Button &b : buttons) {
    SCOPED_TRACE(b.tip);
    EXPECT_EQ(b.listed, b.element) << "the list's button is the window's element";
    QX_ELEMENT *e = Element(w, u16(b.element));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vexa_test::Str(e->tooltip), b.tip);
  }
  QX_WIND_KILL(w);
}

TEST_F(RecordLists, ABrowsingUserMayCopyButNotPasteOrDrop) {
  QX_WINDOW *w = Open(kClips, kZEB_ACCESS_BROWSE);
  ASSERT_NE(w, nullptr);
  N_RV_SELECT_ALL(List(w), 0);
  QX_WIND_SETFOCUS(w, kZEB_UI_LIST);
  ASSERT_EQ(w->hook(w, kQX_WIND_MSG_COPY, 0, 0, nullptr, nullptr, w->hookData), 1);
  u32 size = 0;
  void *data = QX_CLIP_GET(&size, kZEB_UI_FLAVOR_DATA);
  // All three records were selected, so the clipboard holds 3 times the record size, hidden head
  // included.
  EXPECT_EQ(size, 3 * Ui(w)->cursor->desc.recordSize) << "the three records, whole";
  MEM_DISPOSE_PTR(&data);
  EXPECT_TRUE(QX_CLIP_HAS_FLAVOR(kZEB_UI_FLAVOR_CURSOR));
  // The result of the paste isn't looked at. What counts is the number of records, checked once at
  // the end for the paste and the drop together.
  w->hook(w, kQX_WIND_MSG_PASTE, 0, 0, nullptr, nullptr, w->hookData);
  QX_WINDOW *other = Open(kClips, kZEB_ACCESS_BROWSE);
  N_RV_SELECT_ALL(List(other), 0);
  // Both windows were opened for browsing, so the target may not take records. With no inserts
  // queued the wait in DragRows ends at once, and the count must still be 3.
  DragRows(other, w);
  EXPECT_EQ(Names(kClips).size(), 3u) << "nothing pasted or dropped";
}

TEST_F(RecordLists, DroppedRecordsAreCopiedWithinATableAndByMatchingFieldsAcrossTables) {
  QX_WINDOW *clips = Open(kClips, kZEB_ACCESS_ALL);
  ASSERT_NE(clips, nullptr);
  // A drag carries the selected rows, so the selection made here decides what is dropped. Three
  // records dropped on a window of the same table give 3 + 3 = 6, each name twice.
  N_RV_SELECT_ALL(List(clips), 0);
  QX_WINDOW *again = Open(kClips, kZEB_ACCESS_ALL);
  DragRows(clips, again);
  std::vector<std::string> names = Names(kClips);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Alpha", "Bravo", "Bravo", "Charlie", "Charlie"}));
  QX_WIND_KILL(again);

  QX_WINDOW *bins = Open(kBins, kZEB_ACCESS_ALL);
  ASSERT_NE(bins, nullptr);
  // The earlier selection of all rows is still in place and has to be cleared first. Then row 0,
  // Alpha, is dropped alone, so the bins end up with exactly one record.
  N_RV_SELECT_NONE(List(clips), 0);
  N_RV_SELECT_ITEM(List(clips), 0);
  DragRows(clips, bins);
  // Read through a new cursor, so the result shows what was stored in the bins and not only what
  // the target window displays.
  ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kBins, 0, nullptr, nullptr, nullptr);
  ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  ASSERT_EQ(c->foundCount, 1u);
  Str255 t;
  ZEB_CURS_DATA_TO_STRING(c, 0, kName, 0, t);
  EXPECT_EQ(vexa_test::Str(t), "Alpha") << "the name has the same id and type";
  // Alpha's size is 5. A copy that turned the number into text would give "5" here, while the
  // field left unset reads as "-".
  ZEB_CURS_DATA_TO_STRING(c, 0, kSize, 0, t);
  EXPECT_EQ(vexa_test::Str(t), "-") << "the size is a number there and text here: not copied";
  EXPECT_NE(ZEB_CURS_RECORD_GET_ID(c, 0, 0), 0u) << "a new record of its own";
  ZEB_CURS_DISPOSE(&c);
}

TEST_F(RecordLists, PickByFieldPreselectsTheCurrentValueAndReturnsThePickedOne) {
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_FLAGS(base_, kClips, kZEB_DESC_OPTION_8, kZEB_DESC_OPTION_8));
  struct Case {
    const char *what, *current;
    bool preselected;
    // The row to click, counted from 0 in the order Alpha, Bravo, Charlie, so 2 picks Charlie and
    // 0 picks Alpha.
    int pickRow;  // -1: OK with nothing picked
    const char *picked;
  } cases[] = {
      {"the current value is preselected", "Bravo", true, 2, "Charlie"},
      {"no record has the current value", "Zulu", false, 0, "Alpha"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Str31 value{};
    STR_SLOT_COPYC(value, sizeof value, k.current);
    // The dialog runs within ZEB_UI_RECORD_SELECT_BY_FIELD, so the step stores what it saw in
    // these variables and the checks follow after the call.
    bool preselected = false;
    bool matched = true;
    Then(kZEB_UI_PICK_DIALOG, [&](QX_WINDOW *w) {
      auto *p = static_cast<ZEB_UI_PICK *>(w->hookData);
      // The dialog fills its list by a query. The step waits until the three rows are there and no
      // query is running, because neither the selection nor the rectangle of a row means anything
      // before that.
      EXPECT_TRUE(WAIT_FOR(p->w.list->rowCount == 3 && p->w.queryRunning == 0, [&] { _ZEB_BASE_IDLE(base_); }));
      u32 row = 0;
      // Bravo is row 1. For "Zulu" no row may be selected at all, so the first call fails and the
      // result stays false.
      preselected = N_RV_GET_FIRST_SELECTED_X(p->w.list, &row) && row == 1;
      // The picture is taken before the click below, while the preselected row is still the
      // selected one.
      if (k.preselected) matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/pick_record.png");
      const Rect r = N_RV_GETITEMRECT(p->w.list, 0, 0, 0, u32(k.pickRow));
      WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
      _QX_WIND_IDLE_ALL();
      ClickItem(w, kZEB_UI_PICK_OK);
    });
    // The value goes in as the current choice and comes back as the picked one in the same buffer.
    // A result of 1 means that a record was picked.
    EXPECT_EQ(ZEB_UI_RECORD_SELECT_BY_FIELD(value, base_->id, kClips, kName, nullptr, kZEB_ACCESS_BROWSE, nullptr,
                                            nullptr),
              1);
    EXPECT_EQ(vexa_test::Str(value), k.picked);
    EXPECT_EQ(preselected, k.preselected);
    EXPECT_TRUE(matched);
  }
}

TEST_F(RecordLists, PickingFromAnEmptyTableEndsWithNothingAndLeavesTheValue) {
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_FLAGS(base_, kBins, kZEB_DESC_OPTION_8, kZEB_DESC_OPTION_8));
  Str31 value{};
  STR_SLOT_COPYC(value, sizeof value, "Keep");
  // OK is clicked although there is no row to pick. The call must then return 0, the same as for
  // no choice, and leave the caller's buffer as it was.
  Then(kZEB_UI_PICK_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_UI_PICK_OK); });
  EXPECT_EQ(ZEB_UI_RECORD_SELECT_BY_FIELD(value, base_->id, kBins, kName, nullptr, kZEB_ACCESS_BROWSE, nullptr, nullptr),
            0);
  EXPECT_EQ(vexa_test::Str(value), "Keep");
}

TEST_F(RecordLists, TheQueryEditorPicksTheRecordOfARelationFromItsTable) {
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_FLAGS(base_, kClips, kZEB_DESC_OPTION_8, kZEB_DESC_OPTION_8));
  ZEB_CURSOR *bins = ZEB_CURS_NEW(base_->id, kBins, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(bins, nullptr);
  u8 *query = ZEB_QUERY_NEW(&bins->desc);
  // The first element of the editor's first row. The field popup is at row + 1 and the first value
  // at row + 2.
  const s16 row = kZEB_QED_FIRST_ROW;
  // Three steps follow one another: the query editor opens the pick dialog, the pick dialog is
  // answered, and the editor is closed with OK. They are registered in the order in which the
  // dialogs come to the front.
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    // The clip field (the fifth) in the first row, then a click into its value.
    N_PU_SET_CHOOSER([](N_POPUP *, N_PU_MENU *, Point, u16) -> u16 { return 5; });
    // The hit is handled within this call, so the chooser is needed only around it and can be
    // removed on the next line.
    _QX_ELEMENT_TELL_WINDOW(Element(w, u16(row + 1)), kQX_WIND_MSG_ELEMENT_HIT, 0, nullptr);
    N_PU_SET_CHOOSER(nullptr);
    ClickItem(w, s16(row + 2));  // through the event queue: the pick dialog runs from the click
  });
  Then(kZEB_UI_PICK_DIALOG, [&](QX_WINDOW *w) {
    auto *p = static_cast<ZEB_UI_PICK *>(w->hookData);
    EXPECT_TRUE(WAIT_FOR(p->w.list->rowCount == 3 && p->w.queryRunning == 0, [&] { _ZEB_BASE_IDLE(base_); }));
    // Row 1 of the pick list. The check at the end reads the id of row 1 from a separate cursor on
    // the clips, so both must list the records in the same order.
    const Rect r = N_RV_GETITEMRECT(p->w.list, 0, 0, 0, 1);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
    ClickItem(w, kZEB_UI_PICK_OK);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_QED_OK); });
  ASSERT_EQ(ZEB_UI_QUERY_EDIT(bins, query), 1);
  ZEB_CURSOR *clips = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
  ZEB_CURS_SET_QUERY(clips, ZEB_QUERY_NEW(&clips->desc));
  ASSERT_TRUE(ZEB_CURS_QUERY(clips, nullptr, true));
  u8 lower[8] = {}, upper[8] = {};
  ASSERT_TRUE(ZEB_QUERY_GET_KEY_VALUE(query, kClip, lower, upper));
  // A relation is stored in the key as the id of the record, in the first four bytes of the bound,
  // and not as the clip's name.
  EXPECT_EQ(zeb_get_u32(lower), ZEB_CURS_RECORD_GET_ID(clips, 0, 1)) << "the id of the picked clip";
  ZEB_QUERY_DISPOSE(&query);
  ZEB_CURS_DISPOSE(&clips);
  ZEB_CURS_DISPOSE(&bins);
}

}  // namespace
