// The query editor as a record list runs it: the dialog from the program's resources, driven
// with injected clicks and keys, the query block checked afterwards.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "../widgets/dialog_fixture.h"
#include "cls_dlgs.h"
#include "cls_utils.h"
#include "golden_png.h"
#include "qx_date.h"
#include "qx_npopup.h"
#include "qx_pane.h"
#include "qx_prefs.h"
#include "qx_stddlg_ask.h"
#include "qx_stdpane.h"
#include "qx_timer.h"
#include "test_support.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "zeb_query.h"
#include "zeb_ui_query.h"
#include "zeb_ui_record.h"

namespace {

using widgets_test::DialogTest;

// Field ids need to be unique only within a table: the tiny table uses the clips' name and size
// again.
constexpr u32 kClips = FOURCC("CLIP"), kTiny = FOURCC("TINY"), kSlots = FOURCC("SLOT");
constexpr u32 kStamp = FOURCC("stmp"), kPlan = FOURCC("plan"), kPeer = FOURCC("peer"), kRights = FOURCC("rght"),
              kFile = FOURCC("file"), kSync = FOURCC("sync");
constexpr u32 kName = FOURCC("name"), kSize = FOURCC("size"), kLevel = FOURCC("levl"), kRatio = FOURCC("rato");

// The item the popups' chooser picks next (0: the popup's own value).
u16 gPick = 0;

// ZEB_UI_QUERY_EDIT returns only when its dialog has ended, so a test first registers its steps
// with Then and calls the editor afterwards. The steps run in that order, each when its dialog is
// up. The editor changes the query block it is given in place, and the tests read the result from
// that block. Hit and Choose act at once, while ClickItem goes through the event queue, which
// suits the click that ends a dialog or opens another.
class QueryEditor : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    N_PU_SET_CHOOSER([](N_POPUP *, N_PU_MENU *, Point, u16 current) -> u16 {
      // The pick holds for one popup only. It is cleared here, so a later popup without a pick
      // keeps its current value and doesn't repeat the old choice.
      const u16 pick = gPick ? gPick : current;
      gPick = 0;
      return pick;
    });
    ZEB_DESC clips, tiny;
    zeb_test::MakeDesc(&clips, "Clips", kClips,
                       {{kName, "Name", kZEB_TYPE_STR31, 0, 0},
                        {kSize, "Size", kZEB_TYPE_ULONG, 0, 0},
                        {kLevel, "Level", kZEB_TYPE_SHORT, 0, 0},
                        {kRatio, "Ratio", kZEB_TYPE_DOUBLE, 0, 0}});
    zeb_test::MakeDesc(&tiny, "Tiny", kTiny, {{kName, "Name", kZEB_TYPE_STR15, 0, 0}, {kSize, "Size", kZEB_TYPE_ULONG, 0, 0}});
    ZEB_DESC slots;
    zeb_test::MakeDesc(&slots, "Slots", kSlots,
                       {{kStamp, "Stamp", kZEB_TYPE_QXT, 0, 0},
                        {kPlan, "Plan", kZEB_TYPE_QXS, 0, 0},
                        {kPeer, "Peer", kZEB_TYPE_ADDRESS, 0, 0},
                        {kRights, "Rights", kZEB_TYPE_ACCESS, 0, 0},
                        {kFile, "File", kZEB_TYPE_FSPEC, 0, 0},
                        {kSync, "Sync", kZEB_TYPE_SYNCHRO, 0, 0}});
    base_ = zeb_test::NewBase("News", 3);
    zeb_test::AddTable(base_, &clips);
    zeb_test::AddTable(base_, &tiny);
    zeb_test::AddTable(base_, &slots);
    // The shared cursor and query belong to the clips. Tests on the other two tables make their
    // own pair and dispose of it themselves.
    cursor_ = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(cursor_, nullptr);
    query_ = ZEB_QUERY_NEW(&cursor_->desc);
    ASSERT_NE(query_, nullptr);
  }
  void TearDown() override {
    // Goes from the inside out: the query, then the cursor it was made for, then the base the
    // cursor reads from.
    ZEB_QUERY_DISPOSE(&query_);
    ZEB_CURS_DISPOSE(&cursor_);
    zeb_test::CloseBases();
    N_PU_SET_CHOOSER(nullptr);
    DialogTest::TearDown();
  }
  // A hit on an element as the window layer reports a click on it, taken at once, so that a
  // step sees its effect.
  static void Hit(QX_WINDOW *w, s16 index) {
    _QX_ELEMENT_TELL_WINDOW(Element(w, u16(index)), kQX_WIND_MSG_ELEMENT_HIT, 0, nullptr);
  }
  // Picks an item of a popup the way the user does: a hit, and the chooser's answer.
  static void Choose(QX_WINDOW *w, s16 popup, u16 item) {
    // The pick has to be stored before the hit, because the chooser is asked while the hit is
    // being handled.
    gPick = item;
    Hit(w, popup);
  }
  // Types into a value field: a click into it, then the keys.
  static void Enter(QX_WINDOW *w, s16 field, const std::string &text) {
    QX_WIND_SETFOCUS(w, field);
    Type(text);
  }
  // Every row takes four elements, so the second value of the second row, Row(1, 3), is 4 * 1 + 3
  // = 7 after kZEB_QED_FIRST_ROW.
  static s16 Row(int n, int part) { return s16(kZEB_QED_FIRST_ROW + 4 * n + part); }  // 0 op, 1 field, 2, 3 values
  ZEB_BASE *base_ = nullptr;
  ZEB_CURSOR *cursor_ = nullptr;
  u8 *query_ = nullptr;
};

TEST_F(QueryEditor, TheRowsAndOptionsBecomeTheQueryRecordsBytes) {
  bool matched = false;
  // Each step acts once the dialog has taken the previous step's events.
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    // The popup counts fields from 1 and item 1 is the hidden record head, so the name, the first
    // visible field, is item 2.
    EXPECT_EQ(QX_ELEMENT_GETVAL(w, Row(0, 1)), 2) << "the first row takes the first visible field";
    EXPECT_EQ(QX_ELEMENT_GETVAL(w, Row(0, 0)), kZEB_QOP_BEGINS) << "a string field starts with begins-with";
    Choose(w, Row(0, 0), kZEB_QOP_CONTAINS);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    Enter(w, Row(0, 2), "news");
    Hit(w, kZEB_QED_ADD);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(QX_ELEMENT_GETVAL(w, Row(1, 1)), 3) << "the next row the next free field";
    // The operator is chosen in a step of its own, because the second value appears only for a
    // range and must be there before the next step types into it.
    Choose(w, Row(1, 0), kZEB_QOP_IN_RANGE);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_TRUE(Visible(w, Row(1, 3))) << "a range shows both bounds";
    Enter(w, Row(1, 2), "10");
    Enter(w, Row(1, 3), "20");
    Hit(w, kZEB_QED_ANY);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    // Five is set on the element directly, while the other values are typed. It must turn up as
    // the most results in the query block.
    u32 most = 5;
    QX_ELEMENT_SETVAL_BY_TYPE(w, kZEB_QED_MAX_RESULTS, kQX_VALTYPE_U32, &most);
    _QX_WIND_IDLE_ALL();
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/query_editor.png");
    ClickItem(w, kZEB_QED_OK);
  });
  ASSERT_EQ(ZEB_UI_QUERY_EDIT(cursor_, query_), 1);
  EXPECT_TRUE(matched);

  // The same query made through the query calls themselves.
  u8 *expected = ZEB_QUERY_NEW(&cursor_->desc);
  Str31 news{}, none{};
  STR_SLOT_COPYC(news, sizeof news, "news");
  u8 lower[8] = {}, upper[8] = {};
  zeb_put_u32(lower, 10);
  zeb_put_u32(upper, 20);
  // The size key is put in before the name, the other way round from the dialog. The byte
  // comparison below therefore also requires that the block doesn't depend on the order in which
  // the keys were entered.
  ZEB_QUERY_SET_KEY_VALUE(expected, kSize, kZEB_QOP_IN_RANGE, lower, upper);
  ZEB_QUERY_SET_KEY_TYPE(expected, kSize, kZEB_QOP_IN_RANGE);
  ZEB_QUERY_SET_KEY_VALUE(expected, kName, kZEB_QOP_IN_RANGE, news, none);
  // The operator is set after the value, by a separate call. The name has only one bound, so its
  // second is passed as an empty string.
  ZEB_QUERY_SET_KEY_TYPE(expected, kName, kZEB_QOP_CONTAINS);
  // The "any" option of the dialog becomes the OR flag, so a record matches if one of the keys
  // does.
  zeb_query_set_flags(expected, zeb_query_flags(expected) | kZEB_QUERY_OR);
  zeb_query_set_max_results(expected, 5);
  ZEB_QUERY_CHECK(&cursor_->desc, expected);
  const u32 size = zeb_get_u32(expected + kZEB_QUERY_TOTAL);
  // The sizes are compared first and the test stops if they differ, so the comparison below never
  // reads past the shorter block.
  ASSERT_EQ(zeb_get_u32(query_ + kZEB_QUERY_TOTAL), size);
  EXPECT_EQ(vexa_test::hex(query_, size), vexa_test::hex(expected, size));
  ZEB_QUERY_DISPOSE(&expected);
}

TEST_F(QueryEditor, ATableOfThreeFieldsTakesThreeRowsAndNoMore) {
  ZEB_CURSOR *tiny = ZEB_CURS_NEW(base_->id, kTiny, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(tiny, nullptr);
  u8 *q = ZEB_QUERY_NEW(&tiny->desc);
  std::vector<bool> addEnabled, removeEnabled;
  std::vector<u16> fields;
  for (int i = 0; i < 3; ++i)
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      // The state of the buttons is noted before Add is hit, so the steps see one, two and three
      // rows. The third hit comes when Add is already disabled and must not make a row. The last
      // step sees Add still disabled, which makes four entries for Add and three for Remove.
      addEnabled.push_back(Enabled(w, kZEB_QED_ADD));
      removeEnabled.push_back(Enabled(w, kZEB_QED_REMOVE));
      Hit(w, kZEB_QED_ADD);
    });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    addEnabled.push_back(Enabled(w, kZEB_QED_ADD));
    for (int i = 0; i < 3; ++i) fields.push_back(QX_ELEMENT_GETVAL(w, Row(i, 1)));
    EXPECT_EQ(QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(Row(3, 0))), nullptr) << "no fourth row";
    ClickItem(w, kZEB_QED_CANCEL);
  });
  EXPECT_EQ(ZEB_UI_QUERY_EDIT(tiny, q), 0) << "cancelled";
  EXPECT_EQ(addEnabled, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(removeEnabled, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(fields, (std::vector<u16>{2, 3, 1})) << "the visible fields first, then the hidden record head";
  ZEB_QUERY_DISPOSE(&q);
  ZEB_CURS_DISPOSE(&tiny);
}

TEST_F(QueryEditor, DeletingTheFoundRecordsNeedsAYes) {
  struct Case {
    const char *what;
    s16 answer;  // element of the question
    bool deletes;
  } cases[] = {{"no", 3, false}, {"yes", 1, true}};
  // "No" runs first, as both cases edit the same query block and "yes" leaves the delete flag in
  // it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      // Narrowing is switched on first so that choosing deletion has something to switch off,
      // which the next step checks.
      Hit(w, kZEB_QED_NARROW);
      Hit(w, kZEB_QED_DELETE);
    });
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      EXPECT_EQ(QX_ELEMENT_GETVAL(w, kZEB_QED_NARROW), 0) << "the two options exclude each other";
      ClickItem(w, kZEB_QED_OK);
    });
    Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, c.answer); });
    // The editor returns 1 for both answers. "No" doesn't cancel the edit, it only keeps the
    // delete flag out of the query.
    EXPECT_EQ(ZEB_UI_QUERY_EDIT(cursor_, query_), 1);
    EXPECT_EQ((zeb_query_flags(query_) & kZEB_QUERY_DELETE) != 0, c.deletes);
  }
}

TEST_F(QueryEditor, BoundsKeepTheirValuesByFieldType) {
  struct Case {
    const char *what;
    // Item 1 is the record head, so the ratio, fourth in the description, is item 5 and the level
    // is item 4.
    u16 field;  // 1-based
    std::string low, high;
    u32 fieldId;
  } cases[] = {
      {"a double keeps its decimals", 5, "0.5", "1234.5678", kRatio},
      {"a signed 16-bit field takes its extremes", 4, "-32768", "32767", kLevel},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one query block, and the key of the first must not be there when the second
    // opens its dialog.
    ZEB_QUERY_CLEAR(query_);
    // Field, operator and values are entered in three steps, because each depends on the one
    // before: a new field brings its own operators, and only the range operator shows the second
    // value.
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) { Choose(w, Row(0, 1), c.field); });
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) { Choose(w, Row(0, 0), kZEB_QOP_IN_RANGE); });
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      Enter(w, Row(0, 2), c.low);
      Enter(w, Row(0, 3), c.high);
      ClickItem(w, kZEB_QED_OK);
    });
    ASSERT_EQ(ZEB_UI_QUERY_EDIT(cursor_, query_), 1);
    EXPECT_EQ(ZEB_QUERY_GET_KEY_TYPE(query_, c.fieldId), kZEB_QOP_IN_RANGE);
    u8 lower[16] = {}, upper[16] = {};
    ASSERT_TRUE(ZEB_QUERY_GET_KEY_VALUE(query_, c.fieldId, lower, upper));
    if (c.fieldId == kRatio) {
      // A double is stored in the key as its 64 bits, so it is read as an integer and its bits are
      // taken over unchanged.
      EXPECT_DOUBLE_EQ(std::bit_cast<double>(zeb_get_u64(lower)), 0.5);
      EXPECT_DOUBLE_EQ(std::bit_cast<double>(zeb_get_u64(upper)), 1234.5678);
    } else {
      // The key holds the 16 bits without a sign. The cast brings it back: 32768 read as unsigned
      // is -32768.
      EXPECT_EQ(s16(zeb_get_u16(lower)), -32768);
      EXPECT_EQ(s16(zeb_get_u16(upper)), 32767);
    }
  }
}

s32 DayNumber(int year, int month, int day) {
  // Only year, month and day are filled in, and DT_DATE_TO_GDN works out the day number from them.
  DT_DATE d{};
  d.year = u16(year), d.month = u16(month), d.day = u16(day);
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

// A value in the record's layout, as the query calls take it.
std::vector<u8> StampBytes(SMPTE_TIME time, s32 day) {
  // Eight bytes: the time as it lies in memory in the first four, and the day number in the last
  // four. The date dialog is expected to change only the second half.
  std::vector<u8> v(8);
  std::memcpy(v.data(), &time, 4);
  zeb_put_u32(v.data() + 4, u32(day));
  return v;
}
std::vector<u8> PlanBytes(const QXS_SCHEDULE &s) {
  std::vector<u8> v(kQXS_STORED_SIZE);
  // Packed in the byte order of this machine, as the host selection's address is decoded further
  // down, so the bytes can be compared with those in the query.
  QXS_PACK(&s, v.data(), kZEB_HOST_BIG);
  return v;
}
std::vector<u8> WordBytes(u32 w) {
  std::vector<u8> v(4);
  zeb_put_u32(v.data(), w);
  return v;
}

// The address book of the host selection in a folder of the test's own.
struct OwnSettings {
  vexa_test::TempDir dir;
  // This initializer runs before the constructor's body, so it keeps the flags as they were before
  // one of them is cleared. The destructor writes them back.
  u32 runFlags = ap.runFlags;
  OwnSettings() {
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The reset comes after the variable is set, so that whatever the preferences look up next is
    // found in the test's own folder.
    _FT_PREFS_TEST_RESET();
    STR_COPY(ap.makerName, QXP("JVQ"));
    STR_COPY(ap.programName, QXP("VEXA Relayon"));
    ap.runFlags &= ~kQX_RUN_SETTINGS_BESIDE;
  }
  ~OwnSettings() {
    ap.runFlags = runFlags;
    _FT_PREFS_TEST_RESET();
    unsetenv("XDG_CONFIG_HOME");
  }
};

// A click into a bound opens the dialog of the field's type (or none); what the user chooses
// there becomes that bound of the key, and the editor's query bytes are those the query calls
// make of the same values.
TEST_F(QueryEditor, ABoundChosenByADialogEndsUpInTheQueryAsTheQueryCallsPutIt) {
  // Has to live until the test ends, since the case with the host selection runs in the middle of
  // the loop.
  OwnSettings settings;
  ZEB_CURSOR *slots = ZEB_CURS_NEW(base_->id, kSlots, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(slots, nullptr);
  QXS_SCHEDULE fullWeek;
  QXS_INIT(&fullWeek);
  QXS_SCHEDULE noTuesdayMorning = fullWeek;
  // The expected result differs from the full week in one place: the first slot of the second day
  // has no start and no end.
  noTuesdayMorning.slots[1][0] = QXS_SLOT{SMPTE_UNSET(), SMPTE_UNSET()};
  const SMPTE_TIME ten{10, 0, 0, 0};
  struct Case {
    const char *what;
    u32 field;
    s16 op;
    bool upper;                               // the click goes into the second value
    std::vector<u8> start;                    // both bounds before
    s16 dialog;                               // 0: none opens
    std::function<void(QX_WINDOW *)> choose;  // in the dialog; ends it
    std::vector<u8> chosen;                   // empty: checked by check
    std::function<void(const u8 *)> check;
    bool beeps;
  } cases[] = {
      {"a time stamp through the date dialog", kStamp, kZEB_QOP_EQUAL, false,
       StampBytes(ten, DayNumber(2023, 3, 5)), kQX_STDDLG_DATE_DIALOG,
       [](QX_WINDOW *d) {
         u32 day = 20;
         // Setting the value alone doesn't tell the dialog about it. The change is dispatched
         // separately, as it would be after an edit by the user, and without it OK could still
         // return the old day.
         QX_ELEMENT_SETVAL_BY_TYPE(d, 5, kQX_VALTYPE_U32, &day);
         QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(d->elements, 5), 1);
         ClickItem(d, 1);
       },
       StampBytes(ten, DayNumber(2023, 3, 20)), nullptr, false},
      {"a schedule through the schedule dialog", kPlan, kZEB_QOP_EQUAL, false, PlanBytes(fullWeek),
       kQX_STDDLG_SLOT_DIALOG,
       [](QX_WINDOW *d) {
         // Tuesday's first hour unticked, as a click on its box does
         ASSERT_TRUE(QX_PANE_SELECT(d->panes, 2, 1));
         QX_ELEMENT_FLIP(QX_PANE_GET_SELECTED_WIND(d->panes), 49);
         ClickItem(d, 1);
       },
       PlanBytes(noTuesdayMorning), nullptr, false},
      {"an address through the host selection", kPeer, kZEB_QOP_EQUAL, false, std::vector<u8>(kCLS_ADR_SIZE),
       kCLS_SELECT_HOST_DIALOG,
       [](QX_WINDOW *d) {
         QX_WINDOW *main = QX_PANE_GET_SELECTED_WIND(d->panes);
         ASSERT_NE(main, nullptr);
         // the kind popup: item 1 this machine, item 2 TCP/IP
         EXPECT_EQ(QX_ELEMENT_GETVAL(main, 1), 1) << "an empty address starts as a new one, on this machine";
         QX_ELEMENT *kind = QX_ELEMENT_FIND_BY_INDEX(main->elements, 1);
         ASSERT_EQ(kind->kind, kQX_ELEM_KIND_POPUP);
         N_PU_SETVAL(static_cast<N_POPUP *>(kind->widget), 2);
         // Dispatching the change makes the window switch to the pane of the chosen kind. The
         // TCP/IP pane is therefore fetched only after this line; before it, the selected pane
         // would still be that of this machine.
         QX_ELEMENT_DISPATCH_VALCHANGED(kind, 1);
         QX_WINDOW *tcp = QX_PANE_GET_SELECTED_WIND(main->panes);
         ASSERT_NE(tcp, nullptr);
         Str255 host;
         STR_C2P("localhost", host);
         QX_ELEMENT_SETVAL_BY_TYPE(tcp, 1, kQX_VALTYPE_PSTRING, host);
         QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(tcp->elements, 1), 1);
         u32 port = 40000;
         QX_ELEMENT_SETVAL_BY_TYPE(tcp, 2, kQX_VALTYPE_U32, &port);
         QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(tcp->elements, 2), 1);
         ClickItem(d, 1);
       },
       {},
       [](const u8 *v) {
         // The case gives no bytes to expect, so the address is decoded and its parts are checked
         // one by one.
         CLS_ADR a;
         CLS_ADR_DECODE(v, &a, kZEB_HOST_BIG);
         EXPECT_EQ(a.kind, kCLS_KIND_TCPIP);
         EXPECT_EQ(pstr::text(a.host), "localhost");
         EXPECT_EQ(a.port, 40000);
       },
       false},
      {"the upper bound of access rights through the access editor", kRights, kZEB_QOP_IN_RANGE, true,
       WordBytes(kZEB_ACCESS_BROWSE), kZEB_UI_ACCESS_DIALOG,
       [](QX_WINDOW *d) {
         // The browse right is already ticked from the start value, so two clicks lead to browse,
         // modify and delete together.
         ClickItem(d, kZEB_AED_FIRST_BOX + 2);  // modify
         ClickItem(d, kZEB_AED_FIRST_BOX + 4);  // delete
         ClickItem(d, kZEB_AED_OK);
       },
       WordBytes(kZEB_ACCESS_BROWSE | kZEB_ACCESS_MODIFY | kZEB_ACCESS_DELETE), nullptr, false},
      {"a file spec: nothing opens", kFile, kZEB_QOP_EQUAL, false, std::vector<u8>(522), 0, nullptr,
       std::vector<u8>(522), nullptr, false},
      {"a synchro value: a beep", kSync, kZEB_QOP_EQUAL, false, std::vector<u8>(12), 0, nullptr,
       std::vector<u8>(12), nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(slots, c.field);
    ASSERT_NE(f, nullptr);
    // The query calls take the bounds as bare pointers, so a start value shorter than the field
    // would be read past its end. A wrong size in a case stops the test here.
    ASSERT_EQ(c.start.size(), f->size);
    u8 *query = ZEB_QUERY_NEW(&slots->desc);
    ZEB_QUERY_SET_KEY_VALUE(query, c.field, c.op, c.start.data(), c.start.data());
    ZEB_QUERY_SET_KEY_TYPE(query, c.field, c.op);
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      // The distance from the first field gives an index from 0 and the popup counts from 1, so
      // the stamp at index 1 is expected as item 2.
      EXPECT_EQ(QX_ELEMENT_GETVAL(w, Row(0, 1)), u16(f - slots->desc.fields + 1)) << "the key's row";
      ClickItem(w, Row(0, c.upper ? 3 : 2));
    });
    // The step for the field's dialog exists only where one is expected. In the other cases the
    // next thing to happen is the click on OK in the editor.
    if (c.dialog) Then(c.dialog, c.choose);
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_QED_OK); });
    // The counter runs on through the whole program, so only the difference across the edit says
    // whether this case beeped.
    const u32 beeps = _SYS_BEEP_COUNT();
    ASSERT_EQ(ZEB_UI_QUERY_EDIT(slots, query), 1);
    // A step left over means that an expected dialog never came up.
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(_SYS_BEEP_COUNT() - beeps, c.beeps ? 1u : 0u);

    std::vector<u8> lower(f->size), upper(f->size);
    ASSERT_TRUE(ZEB_QUERY_GET_KEY_VALUE(query, c.field, lower.data(), upper.data()));
    const std::vector<u8> &bound = c.upper ? upper : lower;
    if (c.check) c.check(bound.data());
    // Without bytes to expect, the value just checked stands in for them, so the comparison below
    // still covers the rest of the query block.
    const std::vector<u8> chosen = c.chosen.empty() ? bound : c.chosen;
    u8 *expected = ZEB_QUERY_NEW(&slots->desc);
    // Only the clicked bound gets the chosen value. The other must still hold what it started
    // with, so a dialog's result written to the wrong side shows up as a difference.
    ZEB_QUERY_SET_KEY_VALUE(expected, c.field, c.op, c.upper ? c.start.data() : chosen.data(),
                            c.upper ? chosen.data() : c.start.data());
    ZEB_QUERY_SET_KEY_TYPE(expected, c.field, c.op);
    ZEB_QUERY_CHECK(&slots->desc, expected);
    const u32 size = zeb_get_u32(expected + kZEB_QUERY_TOTAL);
    ASSERT_EQ(zeb_get_u32(query + kZEB_QUERY_TOTAL), size);
    EXPECT_EQ(vexa_test::hex(query, size), vexa_test::hex(expected, size));
    ZEB_QUERY_DISPOSE(&expected);
    ZEB_QUERY_DISPOSE(&query);
  }
  ZEB_CURS_DISPOSE(&slots);
}

TEST_F(QueryEditor, TheOptionKeyClearsTheQueryWithoutADialog) {
  Str31 news{};
  STR_SLOT_COPYC(news, sizeof news, "news");
  // The query starts with a real key, so the checks at the end can tell a cleared query from one
  // that was empty all along.
  ZEB_QUERY_SET_KEY_VALUE(query_, kName, kZEB_QOP_IN_RANGE, news, news);
  ZEB_QUERY_SET_KEY_TYPE(query_, kName, kZEB_QOP_EQUAL);
  // The editor looks at the modifiers when it is called. No step is registered, because no dialog
  // may open. The modifiers are put back right after, as they are global and would affect later
  // tests.
  modifiers = kQX_MOD_OPTION;
  EXPECT_EQ(ZEB_UI_QUERY_EDIT(cursor_, query_), 1);
  modifiers = 0;
  // The key has lost its operator and the block is flagged as having no key. The pointer stays
  // valid: the query was emptied in place, and TearDown still disposes of it.
  EXPECT_EQ(ZEB_QUERY_GET_KEY_TYPE(query_, kName), kZEB_QOP_NONE);
  EXPECT_NE(zeb_query_flags(query_) & kZEB_QUERY_NO_KEY, 0u);
}

}  // namespace
