// The record editor as a record list opens it: the dialog from the program's resources, its
// in-place editor and value dialogs driven with injected keys and clicks, the stored record
// read back from the base.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../widgets/dialog_fixture.h"
#include "cls_dlgs.h"
#include "golden_png.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_fp.h"
#include "qx_mem.h"
#include "qx_npopup.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_pane.h"
#include "qx_stddlg_ask.h"
#include "qx_stdpane.h"
#include "qx_texte.h"
#include "qx_twind.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
#include "zeb_ui_fixture.h"
#include "zeb_hooks.h"
#include "zeb_query.h"
#include "zeb_ui_list.h"
#include "zeb_ui_record.h"

namespace {

using widgets_test::DialogTest;

// Table id used for creating the table, for inserting into it and for finding its records again.
constexpr u32 kClips = FOURCC("CLIP");
// Character codes that Key injects: Return confirms an in-place value, Escape drops it, Backspace
// clears the selected row.
constexpr u16 kReturn = 13, kEscape = 27, kBackspace = 8;

// One field of the edited table, with what the user enters and what is stored.
struct TypeCase {
  // The field's id in the table. RowOf also looks rows up by it, so it has to be unique within
  // kTypes.
  u32 id;
  const char *name;
  s16 type;
  const char *typed;   // in-place rows only
  // Null when the text form is not compared; the read-back loop skips such a row and its value is
  // checked separately.
  const char *stored;  // the value as the cursor shows it
};

// Every in-place type first, then the dialog-edited ones.
const TypeCase kTypes[] = {
    {FOURCC("ulng"), "Count", kZEB_TYPE_ULONG, "2000000000", "2000000000"},
    {FOURCC("hexl"), "Mask", kZEB_TYPE_HEXLONG, "BEEF", "0000beef"},
    {FOURCC("ushr"), "Port", kZEB_TYPE_USHORT, "40000", "40000"},
    {FOURCC("long"), "Offset", kZEB_TYPE_LONG, "-123456", "-123456"},
    {FOURCC("shrt"), "Level", kZEB_TYPE_SHORT, "-300", "-300"},
    {FOURCC("flot"), "Gain", kZEB_TYPE_FLOAT, "2.5", "2.5"},
    {FOURCC("st15"), "Code", kZEB_TYPE_STR15, "AB-12", "AB-12"},
    {FOURCC("st31"), "Name", kZEB_TYPE_STR31, "Evening news", "Evening news"},
    {FOURCC("st63"), "Title", kZEB_TYPE_STR63, "Weather at eight", "Weather at eight"},
    {FOURCC("s255"), "Notes", kZEB_TYPE_STR255, "Long notes here", "Long notes here"},
    {FOURCC("pass"), "Secret", kZEB_TYPE_PASSWORD, "open", nullptr},  // checked by its bytes
    {FOURCC("time"), "Start", kZEB_TYPE_TIME, "01:02:03:04", nullptr},
    {FOURCC("dubl"), "Ratio", kZEB_TYPE_DOUBLE, "1234.567", nullptr},
    {FOURCC("bool"), "Live", kZEB_TYPE_BOOL, nullptr, nullptr},
    {FOURCC("accs"), "Rights", kZEB_TYPE_ACCESS, nullptr, nullptr},
    {FOURCC("sync"), "Sync", kZEB_TYPE_SYNCHRO, nullptr, nullptr},
    {FOURCC("addr"), "Server", kZEB_TYPE_ADDRESS, nullptr, nullptr},
    {FOURCC("file"), "Source", kZEB_TYPE_FSPEC, nullptr, nullptr},
    {FOURCC("date"), "Aired", kZEB_TYPE_DATE, nullptr, nullptr},
    {FOURCC("stmp"), "Logged", kZEB_TYPE_QXT, nullptr, nullptr},
    {FOURCC("dura"), "Keep for", kZEB_TYPE_QXD, nullptr, nullptr},
    {FOURCC("cont"), "Script", kZEB_TYPE_CONTAINER, nullptr, nullptr},
    {FOURCC("slot"), "On air", kZEB_TYPE_QXS, nullptr, nullptr},
};
// Entries 0 to 12 of kTypes, "ulng" to "dubl", are edited in place, so row 13 is the boolean, 14
// the access rights and 15 the synchro value. A new in-place type has to go before "bool" and
// raise this count, or the row arithmetic in the tests shifts.
constexpr u32 kInPlaceRows = 13;

// Fixture with one table that has a field for each entry of kTypes. A test queues its steps with
// Then and afterwards calls the edit function, which runs the dialog and returns its result; the
// steps act inside that call, in the order queued, each on the dialog it names. Locals captured by
// reference therefore have to outlive the edit call, and they hold their results only once it has
// returned.
class RecordEditor : public zeb_test::ZebUiTest {
 protected:
  // Adds the fields in kTypes order. The tests rely on this: row n of the editor's list is taken
  // to be kTypes[n].
  void SetUp() override {
    DialogTest::SetUp();
    ZEB_UI_INSTALL();
    ZEB_DESC desc;
    zeb_test::MakeDesc(&desc, "Clips", kClips, {});
    for (const TypeCase &c : kTypes) _ZEB_BASE_FIELD_ADD(&desc, c.id, QXP(c.name), c.type, 0, 0);
    ZEB_TABLE *table = nullptr;
    zeb_test::OpenBaseWithTable(dir_.path() / "News", "News", &desc, &base_, &table);
    ASSERT_NE(base_, nullptr);
  }
  // A cursor whose found set holds every record of the table.
  ZEB_CURSOR *Found() { return zeb_test::FoundAll(base_, kClips); }
  // Inserts one record by way of the cursor's selection, list 1, where list 0 is the found set.
  // Despite its name, size is the value given to the first field, so InsertOne(7) makes a record
  // whose "Count" reads "7".
  void InsertOne(u32 size) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
    ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kTypes[0].id, 0, size);
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ZEB_CURS_DISPOSE(&c);
  }
  // The cast is unchecked, so w has to be the record dialog itself and not one of the value
  // dialogs opened from it.
  static N_ROWVIEW *List(QX_WINDOW *w) { return static_cast<N_ROWVIEW *>(Element(w, kZEB_RED_LIST)->widget); }
  // Clicks 4 pixels in from the cell's left edge, at half its height: a cell from top 40 to bottom
  // 56 is clicked at 48. The tests pass column 1, which holds the value.
  static void ClickRow(QX_WINDOW *w, u32 row, u16 column) {
    const Rect r = N_RV_GETITEMRECT(List(w), 0, 0, column, row);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
  }
  // Replaces the text of the open in-place editor, as a user's select-all and typing do.
  static void Retype(const std::string &text) {
    // Looks for the text field through the focus and not by an index, so the same helper serves
    // the list's in-place editor and the word fields of the synchro dialog. A failed ASSERT leaves
    // just this helper; the calling step goes on.
    s16 index = 0;
    QX_WINDOW *w = QX_WIND_GETFOCUS(&index);
    QX_ELEMENT *e = w ? Element(w, u16(index)) : nullptr;
    ASSERT_NE(e, nullptr);
    Str255 t;
    STR_SLOT_COPYC(t, sizeof t, text.c_str());
    // Setting the text does not confirm it. The caller follows with Return, Tab or a click on OK.
    N_TN_SETTEXT(static_cast<N_TEXTFIELD *>(e->widget), t);
  }
  // Text of a field in the first found record. The result is a Pascal string, with its length in
  // t[0] and its characters from t[1].
  static std::string Shown(ZEB_CURSOR *c, u32 id) {
    Str255 t{};
    ZEB_CURS_DATA_TO_STRING(c, 0, id, 0, t);
    return std::string(reinterpret_cast<const char *>(t + 1), t[0]);
  }
  // Holds the base's file and, in the derived fixture, the media folder as well.
  vexa_test::TempDir dir_;
  // Opened by SetUp; the cursors of the tests are made on it.
  ZEB_BASE *base_ = nullptr;
};

// Gives values to rows 0 to 15: thirteen in place, the boolean by a click, rights and synchro
// through their dialogs. The remaining rows get theirs in the RecordEditorDialogs tests.
TEST_F(RecordEditor, StoresAValueOfEveryType) {
  InsertOne(7);
  ZEB_CURSOR *c = Found();
  ASSERT_EQ(c->foundCount, 1u);
  // Set inside a step but checked after the edit call; starting as false, it fails the test if
  // that step does not run.
  bool matched = false;
  std::vector<u32> editedRows;
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    N_ROWVIEW *rv = List(w);
    EXPECT_EQ(rv->rowCount, std::size(kTypes)) << "one row per visible field, no record head";
    for (u32 k = 0; k < kInPlaceRows; ++k) {
      ASSERT_NE(gEDITRV, nullptr) << kTypes[k].name << ": an in-place editor is open";
      // Read before Return is sent, because Return moves the editor on to the next row.
      editedRows.push_back(rv->currentRow);
      Retype(kTypes[k].typed);
      // Stores the value and opens the next in-place row, so the loop needs no clicks between
      // fields.
      Key(kReturn);
    }
    // The fourteenth entry, taken after the last Return: it shows where the editor went from row
    // 12.
    editedRows.push_back(rv->currentRow);
    ClickRow(w, kInPlaceRows, 1);  // the boolean toggles
    // Row 14 opens the access dialog, which the next queued step takes over.
    ClickRow(w, kInPlaceRows + 1, 1);
  });
  Then(kZEB_UI_ACCESS_DIALOG, [&](QX_WINDOW *w) {
    // The record was inserted without rights, so the first box has to start unticked.
    EXPECT_EQ(QX_ELEMENT_GETVAL(w, kZEB_AED_FIRST_BOX), 0);
    // Boxes follow the order of the rights, full, browse, modify, so an offset of 2 is the modify
    // box.
    ClickItem(w, kZEB_AED_FIRST_BOX + 2);  // modify
    ClickItem(w, kZEB_AED_CREATE_USERS);
    ClickItem(w, kZEB_AED_OK);
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, kInPlaceRows + 2, 1); });
  Then(kZEB_UI_SYNCHRO_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), w);
    s16 focus = 0;
    QX_WIND_GETFOCUS(&focus);
    // Focus starts on the second word, so the two Retype calls fill words two and three, with Tab
    // moving between them. The first word stays 0, which the stored {0, 0x1A2B, 0xFF} confirms.
    EXPECT_EQ(focus, kZEB_SED_FIRST_WORD + 1) << "the first word takes no focus";
    Retype("1A2B");
    Key('\t');
    Retype("FF");
    ClickItem(w, kZEB_SED_OK);
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    // Lets the windows do their idle work before the pixmap is compared, so that the picture shows
    // the values just entered.
    _QX_WIND_IDLE_ALL();
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/record_editor.png");
    ClickItem(w, kZEB_RED_OK);
  });
  // Runs the queued steps. A non-zero result means the record was kept.
  EXPECT_NE(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
  EXPECT_TRUE(matched);
  std::vector<u32> expectedRows;
  for (u32 k = 0; k < kInPlaceRows; ++k) expectedRows.push_back(k);
  expectedRows.push_back(0);  // Return in the last in-place row wraps to the first
  EXPECT_EQ(editedRows, expectedRows);

  // A new cursor is used for the check, so the values come from the base and not from the cursor
  // the editor worked with.
  ZEB_CURSOR *after = Found();
  ASSERT_EQ(after->foundCount, 1u);
  for (const TypeCase &k : kTypes)
    if (k.stored) { EXPECT_EQ(Shown(after, k.id), k.stored) << k.name; }
  const u8 *secret = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("pass"), 0);
  ASSERT_NE(secret, nullptr);
  // Stored as a Pascal string: the length byte 4, then the four characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret + 1), secret[0]), "open");
  SMPTE_TIME t{};
  ASSERT_TRUE(ZEB_CURS_FIELD_GET(after, 0, FOURCC("time"), 0, &t, sizeof t));
  EXPECT_EQ((std::vector<int>{t.hours, t.minutes, t.seconds, t.frames}), (std::vector<int>{1, 2, 3, 4}));
  const u8 *ratio = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("dubl"), 0);
  ASSERT_NE(ratio, nullptr);
  // The eight stored bytes are read as one integer and bit_cast takes that bit pattern as a
  // double; an ordinary conversion would turn the integer's value into a number instead.
  EXPECT_DOUBLE_EQ(std::bit_cast<double>(zeb_get_u64(ratio)), 1234.567);
  EXPECT_EQ(ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("bool"), 0)[0], 1);
  // Exactly the two boxes ticked in the access dialog; an extra or lost bit fails the comparison.
  EXPECT_EQ(zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("accs"), 0)),
            u32(kZEB_ACCESS_MODIFY | kZEB_ACCESS_CREATE_USERS));
  const u8 *sync = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("sync"), 0);
  ASSERT_NE(sync, nullptr);
  // Three 32-bit words at offsets 0, 4 and 8.
  EXPECT_EQ((std::vector<u32>{zeb_get_u32(sync), zeb_get_u32(sync + 4), zeb_get_u32(sync + 8)}),
            (std::vector<u32>{0, 0x1A2B, 0xFF}));
}

// Return has already confirmed "99" in the editor when Cancel is clicked, so this shows that a
// confirmed row goes no further than the editor until OK.
TEST_F(RecordEditor, CancelLeavesTheRecordAsItWas) {
  InsertOne(7);
  ZEB_CURSOR *c = Found();
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    Retype("99");
    Key(kReturn);
    ClickItem(w, kZEB_RED_CANCEL);
  });
  EXPECT_EQ(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
  EXPECT_EQ(Shown(Found(), kTypes[0].id), "7");
}

// With the move flag the record goes into the editor and comes back to its own row: the
// caller's list keeps every record in its place, whether the edit is kept or cancelled.
TEST_F(RecordEditor, AMovedRecordComesBackToItsRow) {
  for (u32 v : {1u, 2u, 3u}) InsertOne(v);
  // The same cursor is used for both passes and is not searched again, so rows() shows what the
  // edit did to the caller's own list.
  ZEB_CURSOR *c = Found();
  ASSERT_EQ(c->foundCount, 3u);
  // Joins the first field of the found records in row order, each followed by a space, such as "1
  // 2 3 ".
  const auto rows = [&] {
    std::string out;
    for (u32 row = 0; row < c->foundCount; ++row) {
      Str255 t{};
      ZEB_CURS_DATA_TO_STRING(c, 0, kTypes[0].id, row, t);
      out += std::string(reinterpret_cast<const char *>(t + 1), t[0]) + " ";
    }
    return out;
  };
  // Taken from the list itself, so the test does not depend on the order in which the search
  // returns the three records.
  const std::string before = rows();
  // The one character after the first space, "2" in "1 2 3 ". Taking one character is enough
  // because the inserted values have one digit.
  const std::string second = before.substr(before.find(' ') + 1, 1);
  // The cancelled pass comes first because it leaves the values alone; before is then still right
  // when the kept pass starts.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "cancelled");
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
      Retype("22");
      Key(kReturn);
      ClickItem(w, keep ? kZEB_RED_OK : kZEB_RED_CANCEL);
    });
    // Row 1 is the middle record, so a record put back at either end of the list would show in
    // rows().
    const u32 result = ZEB_UI_RECORD_EDIT_EXTENDED(c, 1, kZEB_ACCESS_ALL, kZEB_RED_MOVE);
    EXPECT_EQ(result != 0, keep);
    std::string expected = before;
    // Replaces the second value where it stands: "1 2 3 " becomes "1 22 3 ".
    if (keep) expected.replace(expected.find(' ') + 1, second.size(), "22");
    EXPECT_EQ(rows(), expected);
  }
}

TEST_F(RecordEditor, BackspaceClearsTheSelectedValue) {
  InsertOne(7);
  ZEB_CURSOR *c = Found();
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    // The dialog opens with an in-place editor on the first row. It has to be closed first, so
    // that Backspace acts on the row's value and not on the text being typed.
    Key(kEscape);  // ends the in-place edit without storing
    EXPECT_EQ(gEDITRV, nullptr);
    Key(kBackspace);
    ClickItem(w, kZEB_RED_OK);
  });
  EXPECT_NE(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
  // A field without a value is shown as "-", which tells it apart from a stored 0.
  EXPECT_EQ(Shown(Found(), kTypes[0].id), "-") << "no value";
}

// Starts from an empty table, so the one record found afterwards has to be the new one, and the id
// returned by the edit call can be compared with it directly.
TEST_F(RecordEditor, ANewRecordIsInsertedWithANewId) {
  ZEB_CURSOR *c = Found();
  ASSERT_EQ(c->foundCount, 0u);
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(Title(w, kZEB_RED_BOX), "New record of \"Clips\"");
    Retype("12");
    Key(kReturn);
    ClickItem(w, kZEB_RED_OK);
  });
  // The third argument asks for a new record, so row 0 need not exist in the empty found set.
  const u32 id = ZEB_UI_RECORD_EDIT(c, 0, true, kZEB_ACCESS_ALL);
  EXPECT_NE(id, 0u);
  ZEB_CURSOR *after = Found();
  ASSERT_EQ(after->foundCount, 1u);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(after, 0, 0), id);
  EXPECT_EQ(Shown(after, kTypes[0].id), "12");
}

}  // namespace

namespace {

// Opens the access dialog directly on a value with a single bit set, once per bit. That shows
// which box stands for the bit, and unticking that box has to bring the value back to 0.
TEST_F(RecordEditor, TheAccessBoxesShowAndRebuildEveryBit) {
  const u32 bits[] = {kZEB_ACCESS_FULL,     kZEB_ACCESS_BROWSE,           kZEB_ACCESS_MODIFY,
                      kZEB_ACCESS_CREATE,   kZEB_ACCESS_DELETE,           kZEB_ACCESS_UPLOAD,
                      kZEB_ACCESS_DOWNLOAD, kZEB_ACCESS_CHANGE_TEMPLATES, kZEB_ACCESS_CREATE_USERS};
  for (size_t b = 0; b < std::size(bits); ++b) {
    SCOPED_TRACE(b);
    // The first eight bits have consecutive boxes; the ninth, create users, has a box of its own
    // index. For b = 7 the test 8 < 9 holds and gives FIRST_BOX + 7; for b = 8 it fails and gives
    // kZEB_AED_CREATE_USERS.
    const s16 box = b + 1 < std::size(bits) ? s16(kZEB_AED_FIRST_BOX + b) : s16(kZEB_AED_CREATE_USERS);
    u32 value = bits[b];
    std::vector<int> shown;
    Then(kZEB_UI_ACCESS_DIALOG, [&](QX_WINDOW *w) {
      // Read in the order of bits, skipping index 11, so that shown[b] belongs to bits[b]. It has
      // to come before the click, which changes the box.
      for (s16 i : {3, 4, 5, 6, 7, 8, 9, 10, 12}) shown.push_back(QX_ELEMENT_GETVAL(w, i));
      ClickItem(w, box);  // cleared again
      ClickItem(w, kZEB_AED_OK);
    });
    ASSERT_EQ(ZEB_UI_ACCESS_EDIT(&value), 1);
    std::vector<int> expected(9, 0);
    // One box ticked, the other eight empty: a bit shown in two boxes fails as well as one shown
    // in the wrong box.
    expected[b] = 1;
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(value, 0u);
  }
  // After Cancel the call returns 0 and the caller's value keeps its modify bit, although the
  // first box was clicked.
  u32 kept = kZEB_ACCESS_MODIFY;
  Then(kZEB_UI_ACCESS_DIALOG, [&](QX_WINDOW *w) {
    ClickItem(w, kZEB_AED_FIRST_BOX);
    ClickItem(w, kZEB_AED_CANCEL);
  });
  EXPECT_EQ(ZEB_UI_ACCESS_EDIT(&kept), 0);
  EXPECT_EQ(kept, u32(kZEB_ACCESS_MODIFY)) << "cancel changes nothing";
}

// The record-edit hook sees the record before any dialog opens.
s32 gRecordAnswer = 0;
// Set back to 0 before each case, so that the check for one call counts that case alone.
u32 gRecordHookCalls = 0;
// A plain function pointer cannot capture, so the answer and the call count pass through globals.
s32 record_hook(ZEB_HOOK_PARAMS *, void *) {
  ++gRecordHookCalls;
  return gRecordAnswer;
}

TEST_F(RecordEditor, TheRecordEditHookAnswersForTheDialog) {
  InsertOne(7);
  ZEB_TABLE *table = _ZEB_BASE_TABLE_FIND(base_, kClips);
  ASSERT_NE(table, nullptr);
  table->desc.flags |= 0x20;
  table->view.flags |= 0x20;
  // Names the record-edit event and the function that answers it.
  const ZEB_HOOK hook{kZEB_HOOK_RECORD_EDIT, 0, 0, 0, nullptr, record_hook};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  // Answer 3 makes the edit call return 0; answers 2 and 1 make it return a non-zero result.
  struct Case {
    const char *what;
    s32 answer;
    bool written;
  } cases[] = {{"cancelled", 3, false}, {"confirmed", 2, true}, {"saved by the hook", 1, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    gRecordAnswer = k.answer;
    gRecordHookCalls = 0;
    ZEB_CURSOR *c = Found();
    // No step is queued here, so nothing would click a dialog away: the hook's answer alone has to
    // settle the edit.
    EXPECT_EQ(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL) != 0, k.written) << "no dialog opens";
    EXPECT_EQ(gRecordHookCalls, 1u);
    ZEB_CURS_DISPOSE(&c);
  }
  // Installs an empty set, so that record_hook does not answer for edits in later tests.
  ZEB_HOOKS_INSTALL(nullptr, 0);
}

// Both passes edit the same record. The pass without the key comes first and has to leave "7",
// which the second pass then changes to "8".
TEST_F(RecordEditor, ALockedFieldIsEditedOnlyWithTheOptionKey) {
  InsertOne(7);
  struct Case {
    const char *what;
    u16 modifiers;
    const char *stored;
  } cases[] = {{"without the option key", 0, "7"}, {"with it", kQX_MOD_OPTION, "8"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZEB_CURSOR *c = Found();
    // Set before the editor opens, and again in the second pass, which works with a new cursor.
    ZEB_CURS_GET_FIELD(c, kTypes[0].id)->flags |= kZEB_FIELD_LOCKED;
    // Starts as true, so the first case, which expects false, fails if the step does not run.
    bool editorOnFirst = true;
    // The keys have to be held before the edit call: the first in-place editor is already open
    // when the step gets the dialog.
    modifiers = k.modifiers;
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
      // An open editor alone proves nothing, since it may stand on a later, unlocked row; it has
      // to be on row 0. Typing is skipped otherwise, so that "8" does not land in another field.
      editorOnFirst = gEDITRV && List(w)->currentRow == 0;
      if (editorOnFirst) {
        Retype("8");
        Key(kReturn);
      }
      ClickItem(w, kZEB_RED_OK);
    });
    ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL);
    // The modifiers are global and would act on the next pass and on later tests if left set.
    modifiers = 0;
    EXPECT_EQ(editorOnFirst, k.modifiers != 0);
    EXPECT_EQ(Shown(Found(), kTypes[0].id), k.stored);
    ZEB_CURS_DISPOSE(&c);
  }
}

}  // namespace

namespace {

// The owner of a detached list answers each new record with the test's answer.
s32 gInsertAnswer = 0;
// Answers the insert message alone and returns 0 for the others. In these cases 0 accepts the new
// record and 2 refuses it.
s32 owner_hook(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *, void *) {
  return message == kZEB_CURS_DETACHED_INSERT ? gInsertAnswer : 0;
}

// Adds a record to a detached copy of the found set, whose owner accepts or refuses it. Each pass
// copies a new search of the base. The refused pass ends with 1 row although the accepted pass
// went before it, so the accepted record joined the list and not the base.
TEST_F(RecordEditor, ADetachedListsOwnerDecidesOnANewRecord) {
  InsertOne(7);
  struct Case {
    const char *what;
    s32 answer;
    bool alerted;
    u32 rows;  // after
  } cases[] = {{"accepted", 0, false, 2}, {"refused", 2, true, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZEB_CURSOR *found = Found();
    ZEB_CURSOR *list = ZEB_CURS_CLONE(found, kZEB_CURS_COPY_FOUND_SET, kZEB_CURS_OPT_DETACHED);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->options & kZEB_CURS_OPT_DETACHED);
    // The hook is added to the detached copy, the cursor handed to the editor, and not to the
    // cursor it was copied from.
    ASSERT_TRUE(ZEB_CURS_ADD_HOOK(list, owner_hook, nullptr));
    gInsertAnswer = k.answer;
    bool alerted = false;
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
      Retype("5");
      Key(kReturn);
      ClickItem(w, kZEB_RED_OK);
    });
    // Queued just for the refused case. In the accepted case the step would wait for an alert that
    // does not come.
    if (k.alerted)
      Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) {
        alerted = true;
        ClickItem(w, 1);
      });
    // Returns 0 when the owner refuses, although OK was clicked in the editor.
    const u32 id = ZEB_UI_RECORD_EDIT(list, 0, true, kZEB_ACCESS_ALL);
    EXPECT_EQ(id != 0, !k.alerted);
    EXPECT_EQ(alerted, k.alerted);
    EXPECT_EQ(list->foundCount, k.rows);
    ZEB_CURS_DISPOSE(&list);
    ZEB_CURS_DISPOSE(&found);
  }
}

}  // namespace

namespace {

// The rows whose value a dialog of its own edits: each opened from its row, given a value,
// confirmed, the editor confirmed, the record read back from the base.
class RecordEditorDialogs : public RecordEditor {
 protected:
  // Prepares a folder with one file and one subfolder, "take.dv" and "Clips", as the file dialog's
  // starting place, and one record to edit.
  void SetUp() override {
    RecordEditor::SetUp();
    media_ = dir_.path() / "media";
    std::filesystem::create_directories(media_ / "Clips");
    std::ofstream(media_ / "take.dv") << "x";
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(media_.c_str(), &gDEFAULT_DIR));
    gDEFAULT_DIR.name[0] = 0;
    // Saved before the flag is added, so that TearDown can put back the exact former options,
    // whether or not the flag was already set.
    fileOptions_ = QX_CORE_GET_BEHAVIOR()->fileOptions;
    // Makes the file row open the picker dialog that PickEntry drives.
    QX_CORE_GET_BEHAVIOR()->fileOptions |= kQX_BEHA_FILE_PICKER;
    InsertOne(7);
  }
  // Undoes the global settings first and leaves the base fixture's own clean-up for last.
  void TearDown() override {
    QX_CORE_GET_BEHAVIOR()->fileOptions = fileOptions_;
    gDEFAULT_DIR = FT_SPEC{};
    RecordEditor::TearDown();
  }
  // The list row of a field, which is its index in kTypes: "date" gives 18. An unknown id gives 0,
  // the same as the first field, so pass ids that are in the table.
  static u32 RowOf(u32 id) {
    for (u32 r = 0; r < std::size(kTypes); ++r)
      if (kTypes[r].id == id) return r;
    return 0;
  }
  // The day number in which dates are stored, worked out from the calendar date, so that the
  // checks can be written with year, month and day.
  static s32 DayNumber(int year, int month, int day) {
    DT_DATE d{};
    d.year = u16(year), d.month = u16(month), d.day = u16(day);
    DT_DATE_TO_GDN(&d);
    return d.gdn;
  }
  // An element's value set as the user's typing sets it: the value, then the change heard.
  template <class T>
  static void SetValue(QX_WINDOW *w, s16 index, u16 type, T value) {
    // The value goes in as an untyped pointer, so T has to be the type that the value code stands
    // for: u32 with kQX_VALTYPE_U32, u16 with kQX_VALTYPE_U16. The compiler does not notice a
    // mismatch.
    QX_ELEMENT_SETVAL_BY_TYPE(w, index, type, &value);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)), 1);
  }
  // The text goes into a Str255 and so has to fit in 255 bytes.
  static void SetText(QX_WINDOW *w, s16 index, const char *text) {
    Str255 t;
    STR_C2P(text, t);
    QX_ELEMENT_SETVAL_BY_TYPE(w, index, kQX_VALTYPE_PSTRING, t);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)), 1);
  }
  // The date dialog's year, month and day.
  static void SetDate(QX_WINDOW *w, u32 year, u16 month, u32 day) {
    // Year and month come before the day, so that for 29 February 2024 the leap year's month is
    // already in place when 29 is set.
    SetValue(w, 3, kQX_VALTYPE_U32, year);
    QX_ELEMENT *popup = QX_ELEMENT_FIND_BY_INDEX(w->elements, 4);
    // The month is set on the popup widget itself, and the change is then reported by hand as
    // SetValue does for the other two.
    N_PU_SETVAL(static_cast<N_POPUP *>(popup->widget), month);
    QX_ELEMENT_DISPATCH_VALCHANGED(popup, 1);
    SetValue(w, 5, kQX_VALTYPE_U32, day);
  }
  // Selects the entry by name in the picker and accepts it with Return. List row i stands for
  // specs[i]. If the name is not there the selection stays as it was, and the check of the stored
  // path shows it.
  static void PickEntry(QX_WINDOW *w, const std::string &name) {
    auto *fp = static_cast<QX_FP_DIALOG *>(w->hookData);
    for (size_t i = 0; i < fp->specs.size(); ++i)
      if (pstr::text(fp->specs[i].name) == name) N_RV_SELECT_ITEM(&fp->list, u32(i));
    Key(kReturn);
  }
  // Replaces the whole text and confirms it. The index of the OK button comes from the text window
  // itself, not from a constant.
  static void ReplaceText(QX_WINDOW *w, const std::string &text) {
    QX_TEXT_WINDOW *t = TW_GET(w);
    ASSERT_NE(t, nullptr);
    QX_TEXTED_SET_TEXT(t->editor, text.data(), u32(text.size()));
    ClickItem(w, s16(t->okButton));
  }
  // The text held by a container field of the first found record, or an empty string when there is
  // none. The length comes from the field's stored header, and the content buffer belongs to the
  // caller, so it is copied into the string before it is released.
  static std::string Content(ZEB_CURSOR *c, u32 id) {
    u8 *data = nullptr;
    if (!ZEB_CURS_CONTAINER_GET_CONTENT(c, 0, id, 0, &data, 0) || !data) return "";
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 0, id, 0);
    std::string s(reinterpret_cast<const char *>(data), zeb_get_u32(v + kZEB_CONT_LENGTH));
    MEM_DISPOSE_PTR(&data);
    return s;
  }
  std::string PathOf(const u8 *v) {
    FT_SPEC spec;
    // The stored spec is in the byte order that kZEB_HOST_BIG names, and the decoder has to be
    // told the same one.
    FT_SPEC_DECODE(v, &spec, kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
    std::string path;
    EXPECT_TRUE(FT_SPEC_TO_UNIX_PATH(&spec, path));
    return path;
  }

  // A step that acts once ready(w) holds, waiting up to 30 s for it.
  struct Waiting {
    s16 dialog;
    std::function<bool(QX_WINDOW *)> ready;
    std::function<void(QX_WINDOW *)> act;
    std::chrono::steady_clock::time_point since{};
  };
  // Queues a step that may need several tries. The waiting state is shared, because each try is a
  // new step that has to keep the same start time.
  void ThenWhen(s16 dialog, std::function<bool(QX_WINDOW *)> ready, std::function<void(QX_WINDOW *)> act) {
    auto wait = std::make_shared<Waiting>(Waiting{dialog, std::move(ready), std::move(act)});
    Then(dialog, [this, wait](QX_WINDOW *w) { Poll(wait, w); });
  }
  // Tries a waiting step once: acts when the condition holds, otherwise queues itself again.
  void Poll(const std::shared_ptr<Waiting> &wait, QX_WINDOW *w) {
    const auto now = std::chrono::steady_clock::now();
    // The time starts with the first try and not when the step is queued, so the steps before it
    // do not use up the 30 seconds.
    if (wait->since == std::chrono::steady_clock::time_point{}) wait->since = now;
    if (wait->ready(w)) return wait->act(w);
    if (now - wait->since > std::chrono::seconds(30)) {
      ADD_FAILURE() << "waited 30 s for the dialog's change";
      // Acts even after the time has run out: the action is what closes the dialog, and without it
      // the edit call would not return.
      return wait->act(w);
    }
    // Goes to the front of the queue, so that steps queued after this one still wait for it.
    // Returning in between gives the program time to handle the injected events.
    steps_.push_front(Step{wait->dialog, [this, wait](QX_WINDOW *x) { Poll(wait, x); }});
  }

  std::filesystem::path media_;
  u32 fileOptions_ = 0;
};

// Runs the cases on the same record, one field at a time: click the row, fill in its dialog,
// confirm it, confirm the editor, and check the stored bytes. A new value type with its own dialog
// needs one more entry here.
TEST_F(RecordEditorDialogs, EachDialogRowStoresWhatItsDialogAccepts) {
  struct Case {
    const char *what;
    u32 id;
    s16 dialog;
    u16 modifiers;  // held while the row is clicked
    // Fills in the value dialog and has to close it too, since the next step waits for the record
    // editor.
    std::function<void(QX_WINDOW *)> set;
    // Gets a new cursor on the record and the stored bytes of the field.
    std::function<void(ZEB_CURSOR *, const u8 *)> check;
  };
  const Case cases[] = {
      {"address", FOURCC("addr"), kCLS_SELECT_HOST_DIALOG, 0,
       [](QX_WINDOW *w) {
         // The pages are nested: the dialog's pane holds the main page, whose own pane shows the
         // fields for the chosen kind of address.
         QX_WINDOW *main = QX_PANE_GET_SELECTED_WIND(w->panes);
         ASSERT_NE(main, nullptr);
         EXPECT_EQ(QX_ELEMENT_GETVAL(main, 1), 1u) << "an empty address starts as a local one";
         QX_ELEMENT_SETVAL(main, 1, 2);  // TCP/IP
         // Has to come before the inner page is fetched: hearing the change is what switches that
         // page to the TCP/IP fields.
         QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(main->elements, 1), 1);
         QX_WINDOW *tcp = QX_PANE_GET_SELECTED_WIND(main->panes);
         ASSERT_NE(tcp, nullptr);
         SetText(tcp, 1, "playout-2");
         SetValue(tcp, 2, kQX_VALTYPE_U32, u32(40100));
         ClickItem(w, 1);
       },
       [](ZEB_CURSOR *, const u8 *v) {
         CLS_ADR a;
         CLS_ADR_DECODE(v, &a, kZEB_HOST_BIG);
         EXPECT_EQ(a.kind, kCLS_KIND_TCPIP);
         EXPECT_EQ(pstr::text(a.host), "playout-2");
         EXPECT_EQ(a.port, 40100);
       }},
      {"file", FOURCC("file"), kQX_FP_DIALOG, 0, [](QX_WINDOW *w) { PickEntry(w, "take.dv"); },
       [this](ZEB_CURSOR *, const u8 *v) { EXPECT_EQ(std::filesystem::path(PathOf(v)), media_ / "take.dv"); }},
      {"folder, with the option key", FOURCC("file"), kQX_FP_DIALOG, kQX_MOD_OPTION,
       [](QX_WINDOW *w) {
         // The option key held during the click on the row turns the file picker into a folder
         // picker.
         EXPECT_EQ(static_cast<QX_FP_DIALOG *>(w->hookData)->mode, u32(kQX_FP_MODE_FOLDER));
         PickEntry(w, "Clips");
       },
       [this](ZEB_CURSOR *, const u8 *v) {
         // Both paths are normalised, so that a spelling such as "a/./Clips" equals "a/Clips".
         EXPECT_EQ(std::filesystem::path(PathOf(v)).lexically_normal(), (media_ / "Clips").lexically_normal());
       }},
      {"date", FOURCC("date"), kQX_STDDLG_DATE_DIALOG, 0,
       [](QX_WINDOW *w) {
         EXPECT_FALSE(QX_ELEMENT_GETVIS(w, 7)) << "a date without its time of day";
         SetDate(w, 2024, 2, 29);
         ClickItem(w, 1);
       },
       [](ZEB_CURSOR *, const u8 *v) { EXPECT_EQ(s32(zeb_get_u32(v)), DayNumber(2024, 2, 29)); }},
      {"time stamp", FOURCC("stmp"), kQX_STDDLG_DATE_DIALOG, 0,
       [](QX_WINDOW *w) {
         SetDate(w, 2023, 11, 14);
         // The same dialog as for a plain date, with element 7 now taking the time of day.
         SetValue(w, 7, kQX_VALTYPE_TIMECODE, SMPTE_TIME{10, 20, 30, 0});
         ClickItem(w, 1);
       },
       [](ZEB_CURSOR *, const u8 *v) {
         QXT_TIME t;
         QXT_UNPACK(v, &t, kZEB_HOST_BIG);
         EXPECT_EQ(t.day, DayNumber(2023, 11, 14));
         EXPECT_EQ((std::vector<int>{t.time.hours, t.time.minutes, t.time.seconds}), (std::vector<int>{10, 20, 30}));
       }},
      {"duration", FOURCC("dura"), kQX_STDDLG_DURATION_DIALOG, 0,
       [](QX_WINDOW *w) {
         QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(w->panes);
         ASSERT_NE(page, nullptr);
         SetValue(page, 1, kQX_VALTYPE_U16, u16(3));
         ClickItem(w, 1);
       },
       [](ZEB_CURSOR *, const u8 *v) {
         QXD_DURATION d;
         QXD_UNPACK(v, &d, kZEB_HOST_BIG);
         EXPECT_EQ(d.days, 3);
       }},
      {"schedule", FOURCC("slot"), kQX_STDDLG_SLOT_DIALOG, 0,
       [](QX_WINDOW *w) {
         EXPECT_EQ(pstr::text(w->view->title), "Schedule");
         // Page 2 of the pane is Monday, and its slots are in slots[1] of the stored schedule, so
         // the page number is one more than the index used in the check.
         ASSERT_TRUE(QX_PANE_SELECT(w->panes, 2, 1));  // Monday's page
         QX_WINDOW *day = QX_PANE_GET_SELECTED_WIND(w->panes);
         ASSERT_NE(day, nullptr);
         // Element 49 + n is the tick box of slot n on a day's page.
         QX_ELEMENT_FLIP(day, 49 + 0);  // its one slot, the whole day, unticked
         ClickItem(w, 1);
       },
       [](ZEB_CURSOR *, const u8 *v) {
         QXS_SCHEDULE s;
         QXS_UNPACK(v, &s, kZEB_HOST_BIG);
         // Tuesday is checked as well, to show that clearing Monday's slot left the next day
         // alone.
         EXPECT_TRUE(SMPTE_IS_UNSET(s.slots[1][0].start)) << "Monday off";
         EXPECT_FALSE(SMPTE_IS_UNSET(s.slots[2][0].start)) << "Tuesday all day";
       }},
      {"container text", FOURCC("cont"), kTW_DIALOG, 0,
       [](QX_WINDOW *w) {
         EXPECT_EQ(pstr::text(w->view->title), "Script");
         ReplaceText(w, "Good evening, this is the news at eight.");
       },
       [](ZEB_CURSOR *c, const u8 *v) {
         EXPECT_EQ(Content(c, FOURCC("cont")), "Good evening, this is the news at eight.");
         EXPECT_EQ(zeb_get_u32(v + kZEB_CONT_TYPE), FOURCC("TEXT"));
         // The name is made from the text: "Good evening, this is the news" is 30 characters, and
         // the byte 0x85, the ellipsis in Windows-1252, makes 31.
         EXPECT_EQ(std::string(reinterpret_cast<const char *>(v + kZEB_CONT_NAME + 1), v[kZEB_CONT_NAME]),
                   "Good evening, this is the news\x85") << "its first 30 characters and an ellipsis";
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZEB_CURSOR *c = Found();
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
      // Set in the step just before the click, because the row reads the keys when it is clicked.
      modifiers = k.modifiers;
      ClickRow(w, RowOf(k.id), 1);
    });
    Then(k.dialog, [&](QX_WINDOW *w) {
      // Released before the dialog is filled in, so that the option key does not change the clicks
      // and keys sent there.
      modifiers = 0;
      k.set(w);
    });
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_RED_OK); });
    EXPECT_NE(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
    // A step left over means that an expected dialog did not open. The queue is then cleared so
    // that the step does not act in the next case.
    EXPECT_TRUE(steps_.empty());
    steps_.clear();
    ZEB_CURSOR *after = Found();
    ASSERT_EQ(after->foundCount, 1u);
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(after, 0, k.id, 0);
    ASSERT_NE(v, nullptr);
    // The stored bytes were fetched through this cursor, so it is disposed of after the check has
    // read them.
    k.check(after, v);
    ZEB_CURS_DISPOSE(&after);
    ZEB_CURS_DISPOSE(&c);
  }
}

// A schedule not set yet opens as every day, all day; one that is set opens as it is.
TEST_F(RecordEditorDialogs, AnUnsetScheduleOpensAsEveryDayAllDayAndASetOneAsItIs) {
  QXS_SCHEDULE everyDay;
  QXS_INIT(&everyDay);
  u8 want[kQXS_STORED_SIZE];
  // The bytes a stored schedule of every day, all day should have, in the base's byte order, for
  // direct comparison with the field.
  QXS_PACK(&everyDay, want, kZEB_HOST_BIG);
  // Confirmed twice without a change: first from no value, then from the stored one.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ZEB_CURSOR *c = Found();
    const u8 *before = ZEB_CURS_FIELD_GET_PTR(c, 0, FOURCC("slot"), 0);
    ASSERT_NE(before, nullptr);
    // Unequal in the first pass, where no schedule has been stored, and equal in the second, which
    // starts from what the first one confirmed.
    EXPECT_EQ(std::memcmp(before, want, kQXS_STORED_SIZE) == 0, pass == 1);
    // Both start as the opposite of what is expected, so the test fails if the schedule dialog
    // does not open.
    bool slot0 = false, slot5 = true;
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, RowOf(FOURCC("slot")), 1); });
    Then(kQX_STDDLG_SLOT_DIALOG, [&](QX_WINDOW *w) {
      ASSERT_TRUE(QX_PANE_SELECT(w->panes, 2, 1));  // Monday's page
      QX_WINDOW *day = QX_PANE_GET_SELECTED_WIND(w->panes);
      ASSERT_NE(day, nullptr);
      slot0 = QX_ELEMENT_GETVAL(day, 49 + 0) != 0;
      slot5 = QX_ELEMENT_GETVAL(day, 49 + 5) != 0;
      ClickItem(w, 1);
    });
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_RED_OK); });
    EXPECT_NE(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
    EXPECT_TRUE(slot0) << "Monday's first slot, the whole day";
    EXPECT_FALSE(slot5) << "the other slots empty";
    ZEB_CURSOR *after = Found();
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("slot"), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::memcmp(v, want, kQXS_STORED_SIZE), 0);
    ZEB_CURS_DISPOSE(&after);
    ZEB_CURS_DISPOSE(&c);
  }
}

// Confirms a date and a container text in their own dialogs and then cancels the editor. The
// values have to live in the editor in between, as the reopened text shows, and must not reach the
// base.
TEST_F(RecordEditorDialogs, CancelKeepsTheStoredValuesTheDialogsAccepted) {
  ZEB_CURSOR *c = Found();
  std::string shownText;
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, RowOf(FOURCC("date")), 1); });
  Then(kQX_STDDLG_DATE_DIALOG, [&](QX_WINDOW *w) {
    SetDate(w, 2024, 2, 29);
    ClickItem(w, 1);
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, RowOf(FOURCC("cont")), 1); });
  Then(kTW_DIALOG, [&](QX_WINDOW *w) { ReplaceText(w, "Not kept"); });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, RowOf(FOURCC("cont")), 1); });
  Then(kTW_DIALOG, [&](QX_WINDOW *w) {
    QX_TEXT_WINDOW *t = TW_GET(w);
    ASSERT_NE(t, nullptr);
    // The string is first given the length of the text and then filled in place.
    shownText.assign(QX_TEXTED_COUNT_TEXT(t->editor), '\0');
    QX_TEXTED_GET_TEXT(t->editor, shownText.data(), u32(shownText.size()), 0);
    ClickItem(w, s16(t->okButton));
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_RED_CANCEL); });
  EXPECT_EQ(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
  EXPECT_EQ(shownText, "Not kept") << "the editor reopens on the text it accepted";
  ZEB_CURSOR *after = Found();
  ASSERT_EQ(after->foundCount, 1u);
  // The date is still 0, the value it had before the edit.
  EXPECT_EQ(zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("date"), 0)), 0u);
  const u8 *script = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("cont"), 0);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(zeb_get_u32(script + kZEB_CONT_LENGTH), 0u);
  EXPECT_EQ(Content(after, FOURCC("cont")), "");
}

// The editor follows its window's size: a drag of the grow box moves the buttons with the
// bottom right corner and stretches the list and its box.
TEST_F(RecordEditorDialogs, TheListAndButtonsFollowTheWindowsSize) {
  ZEB_CURSOR *c = Found();
  u16 width0 = 0, height0 = 0;
  Rect list0{};
  u32 rows0 = 0;
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    QX_VIEW_GET_SIZE(w->view, &width0, &height0);
    QX_ELEMENT_GETPOS(w, kZEB_RED_LIST, &list0);
    rows0 = List(w)->visibleRows;
    // A point 4 pixels inside the bottom right corner, within the grow box. Screen takes the
    // vertical coordinate first.
    const Point corner = Screen(w, s16(height0 - 4), s16(width0 - 4));
    WM_INJECT_MOUSE_DOWN(corner);
    WM_INJECT_MOUSE_MOVE(Point{s16(corner.v + 60), s16(corner.h + 100)});
    // Released where the move ended, so the drag amounts to 60 down and 100 to the right.
    WM_INJECT_MOUSE_UP(Point{s16(corner.v + 60), s16(corner.h + 100)});
  });
  Rect list{}, box{}, ok{}, cancel{};
  u16 width = 0, height = 0;
  u32 rows = 0;
  // The new size does not exist yet when the step that injects the drag returns, so this step
  // waits until the width differs from the one noted before.
  ThenWhen(
      kZEB_UI_RECORD_DIALOG,
      [&](QX_WINDOW *w) {
        QX_VIEW_GET_SIZE(w->view, &width, &height);
        return width != width0;
      },
      [&](QX_WINDOW *w) {
        QX_ELEMENT_GETPOS(w, kZEB_RED_LIST, &list);
        QX_ELEMENT_GETPOS(w, kZEB_RED_BOX, &box);
        QX_ELEMENT_GETPOS(w, kZEB_RED_OK, &ok);
        QX_ELEMENT_GETPOS(w, kZEB_RED_CANCEL, &cancel);
        rows = List(w)->visibleRows;
        // The positions are read before this click, which closes the window they belong to.
        ClickItem(w, kZEB_RED_CANCEL);
      });
  ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL);
  // The width follows the drag exactly. The height is not compared with 60, because it settles on
  // whole list rows.
  EXPECT_EQ(width, width0 + 100);
  EXPECT_EQ(list.top, list0.top);
  EXPECT_EQ(list.left, list0.left);
  EXPECT_EQ(list.right, list0.right + 100);
  EXPECT_EQ(list.right, width - 36);
  EXPECT_GT(rows, rows0) << "more rows show";
  // With the list ending at 300, the window is 346 high and the buttons start at 316, which is 30
  // above its lower edge.
  EXPECT_EQ(height, list.bottom + 46) << "the window keeps to the list's whole rows";
  EXPECT_EQ((std::vector<s16>{box.right, box.bottom}), (std::vector<s16>{s16(list.right + 24), s16(list.bottom + 5)}));
  EXPECT_EQ((std::vector<s16>{ok.top, ok.left, s16(ok.bottom - ok.top)}),
            (std::vector<s16>{s16(height - 30), s16(width - 85), 20}))
      << "OK ends where the grow box begins";
  // Cancel starts 75 pixels to the left of OK on the same line, so the two keep their distance as
  // the window grows.
  EXPECT_EQ((std::vector<s16>{cancel.top, cancel.left}), (std::vector<s16>{s16(height - 30), s16(width - 160)}));
}

// Two ways in which a confirmed text is not taken: a locked field does so without a word, a text
// of 40000 bytes with an alert. Both cases have to leave the container empty, so the second starts
// from the same state as the first.
TEST_F(RecordEditorDialogs, ALockedOrTooLongContainerTextIsNotStored) {
  struct Case {
    const char *what;
    bool locked;
    std::string typed;
    bool alerted;
  } cases[] = {{"locked: shown read-only", true, "Changed", false},
               {"over 32768 bytes", false, std::string(40000, 'x'), true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ZEB_CURSOR *c = Found();
    if (k.locked) ZEB_CURS_GET_FIELD(c, FOURCC("cont"))->flags |= kZEB_FIELD_LOCKED;
    // Starts as the opposite of what the case expects, so a text window that does not open fails
    // the check.
    bool readOnly = !k.locked, alerted = false;
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, RowOf(FOURCC("cont")), 1); });
    Then(kTW_DIALOG, [&](QX_WINDOW *w) {
      readOnly = TW_GET(w) && TW_GET(w)->readOnly;
      // Tries to change the text in the locked case too, so the result shows more than the
      // read-only mark.
      ReplaceText(w, k.typed);
    });
    if (k.alerted)
      Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) {
        alerted = true;
        ClickItem(w, 1);
      });
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_RED_OK); });
    ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL);
    EXPECT_EQ(readOnly, k.locked);
    EXPECT_EQ(alerted, k.alerted);
    ZEB_CURSOR *after = Found();
    EXPECT_EQ(Content(after, FOURCC("cont")), "");
    ZEB_CURS_DISPOSE(&after);
    ZEB_CURS_DISPOSE(&c);
  }
}

// The last question put to ask_and_refuse. Empty means that none has been asked since it was
// cleared.
std::string gAsked;
// Stands in for the program's question to the user. It notes the question and answers no, so the
// file is not opened.
bool ask_and_refuse(ConstStringPtr question) {
  gAsked = pstr::text(question);
  return false;
}

TEST_F(RecordEditorDialogs, AContainerHoldingAFileOffersToOpenIt) {
  // The file's stored spec under the file content type and its info flag.
  FT_SPEC spec;
  // Uses a file that exists in the media folder, so that the container holds the spec of a real
  // file.
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((media_ / "take.dv").c_str(), &spec));
  u8 data[kFT_SPEC_SIZE];
  FT_SPEC_ENCODE(&spec, data, kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
  ZEB_CURSOR *writer = Found();
  ASSERT_TRUE(ZEB_CURS_CONTAINER_SET_CONTENT(writer, 0, FOURCC("cont"), 0, data, sizeof data, QXP("take.dv"),
                                             kZEB_CONT_TYPE_FILE, kZEB_CONT_INFO_FILE, true));
  // The stored content is in place before the editor's own cursor searches for the record.
  ZEB_CURS_DISPOSE(&writer);

  // Installed before the editor opens, and taken out again after the edit call, since it applies
  // to the whole program and not to one dialog.
  ZEB_EXCHANGE_SET_ASK(ask_and_refuse);
  gAsked.clear();
  ZEB_CURSOR *c = Found();
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, RowOf(FOURCC("cont")), 1); });
  // The question opens no dialog that a step could wait for, so the noted text is polled instead,
  // and the editor is closed once it is there.
  ThenWhen(kZEB_UI_RECORD_DIALOG, [](QX_WINDOW *) { return !gAsked.empty(); },
           [](QX_WINDOW *w) { ClickItem(w, kZEB_RED_CANCEL); });
  ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL);
  ZEB_EXCHANGE_SET_ASK(nullptr);
  EXPECT_EQ(gAsked, "Open \"take.dv\" with its application?");
}

// A container text entered before its record exists in the base has to be stored when the new
// record is inserted.
TEST_F(RecordEditorDialogs, ANewRecordsContainerTextIsStoredWithIt) {
  ZEB_CURSOR *c = Found();
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    Key(kEscape);  // the first row's in-place edit
    ClickRow(w, RowOf(FOURCC("cont")), 1);
  });
  Then(kTW_DIALOG, [&](QX_WINDOW *w) { ReplaceText(w, "First words"); });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kZEB_RED_OK); });
  const u32 id = ZEB_UI_RECORD_EDIT(c, 0, true, kZEB_ACCESS_ALL);
  ASSERT_NE(id, 0u);
  ZEB_CURSOR *after = Found();
  // The fixture's own record and the new one.
  ASSERT_EQ(after->foundCount, 2u);
  // The order of the two found records is not assumed; the id returned by the editor tells which
  // one is new.
  const u32 row = ZEB_CURS_RECORD_GET_ID(after, 0, 0) == id ? 0 : 1;
  // The new record is brought into the selection and read there as list 1, since Content reads
  // just the first row of the found set.
  ZEB_CURS_RECORD_TO_SELECTION(after, after, row, false);
  u8 *data = nullptr;
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_CONTENT(after, 1, FOURCC("cont"), 0, &data, 0));
  ASSERT_NE(data, nullptr);
  // "First words" has 11 characters. The buffer is compared by length, since nothing here says
  // that it ends with a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), 11), "First words");
  MEM_DISPOSE_PTR(&data);
}

}  // namespace
