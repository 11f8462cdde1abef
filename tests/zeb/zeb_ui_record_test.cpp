// The record editor as a record list opens it: the dialog from the program's resources, its
// in-place editor and value dialogs driven with injected keys and clicks, the stored record
// read back from the base.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "../widgets/dialog_fixture.h"
#include "golden_png.h"
#include "qx_nrowv.h"
#include "qx_ntext.h"
#include "qx_stddlg_ask.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
#include "zeb_hooks.h"
#include "zeb_query.h"
#include "zeb_ui_list.h"
#include "zeb_ui_record.h"

namespace {

using widgets_test::DialogTest;

constexpr u32 kClips = FOURCC("CLIP");
constexpr u16 kReturn = 13, kEscape = 27, kBackspace = 8;

// One field of the edited table, with what the user enters and what is stored.
struct TypeCase {
  u32 id;
  const char *name;
  s16 type;
  const char *typed;   // in-place rows only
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
};
constexpr u32 kInPlaceRows = 13;

class RecordEditor : public DialogTest {
 protected:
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
  void TearDown() override {
    while (gCURSORS) {
      ZEB_CURSOR *c = gCURSORS;
      ZEB_CURS_DISPOSE(&c);
    }
    ZEB_UI_CLOSE_BASES();
    ZEB_BASE_SET_MONITOR_PROCS(nullptr);
    ZEB_UI_SET_EDITORS(nullptr);
    ZEB_EXCHANGE_SET_DIALOGS(nullptr);
    ZEB_TEST_FILL_SET_INSERTER(nullptr);
    _N_RV_KILL();
    DialogTest::TearDown();
  }
  // A cursor whose found set holds every record of the table.
  ZEB_CURSOR *Found() {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
    EXPECT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
    return c;
  }
  void InsertOne(u32 size) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
    ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kTypes[0].id, 0, size);
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ZEB_CURS_DISPOSE(&c);
  }
  static N_ROWVIEW *List(QX_WINDOW *w) { return static_cast<N_ROWVIEW *>(Element(w, kZEB_RED_LIST)->widget); }
  static void ClickRow(QX_WINDOW *w, u32 row, u16 column) {
    const Rect r = N_RV_GETITEMRECT(List(w), 0, 0, column, row);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16(r.left + 4)));
  }
  // Replaces the text of the open in-place editor, as a user's select-all and typing do.
  static void Retype(const std::string &text) {
    s16 index = 0;
    QX_WINDOW *w = QX_WIND_GETFOCUS(&index);
    QX_ELEMENT *e = w ? Element(w, u16(index)) : nullptr;
    ASSERT_NE(e, nullptr);
    Str255 t;
    STR_SLOT_COPYC(t, sizeof t, text.c_str());
    N_TN_SETTEXT(static_cast<N_TEXTFIELD *>(e->widget), t);
  }
  static std::string Shown(ZEB_CURSOR *c, u32 id) {
    Str255 t{};
    ZEB_CURS_DATA_TO_STRING(c, 0, id, 0, t);
    return std::string(reinterpret_cast<const char *>(t + 1), t[0]);
  }
  vexa_test::TempDir dir_;
  ZEB_BASE *base_ = nullptr;
};

TEST_F(RecordEditor, StoresAValueOfEveryType) {
  InsertOne(7);
  ZEB_CURSOR *c = Found();
  ASSERT_EQ(c->foundCount, 1u);
  bool matched = false;
  std::vector<u32> editedRows;
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    N_ROWVIEW *rv = List(w);
    EXPECT_EQ(rv->rowCount, std::size(kTypes)) << "one row per visible field, no record head";
    for (u32 k = 0; k < kInPlaceRows; ++k) {
      ASSERT_NE(gEDITRV, nullptr) << kTypes[k].name << ": an in-place editor is open";
      editedRows.push_back(rv->currentRow);
      Retype(kTypes[k].typed);
      Key(kReturn);
    }
    editedRows.push_back(rv->currentRow);
    ClickRow(w, kInPlaceRows, 1);  // the boolean toggles
    ClickRow(w, kInPlaceRows + 1, 1);
  });
  Then(kZEB_UI_ACCESS_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(QX_ELEMENT_GETVAL(w, kZEB_AED_FIRST_BOX), 0);
    ClickItem(w, kZEB_AED_FIRST_BOX + 2);  // modify
    ClickItem(w, kZEB_AED_CREATE_USERS);
    ClickItem(w, kZEB_AED_OK);
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickRow(w, kInPlaceRows + 2, 1); });
  Then(kZEB_UI_SYNCHRO_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), w);
    s16 focus = 0;
    QX_WIND_GETFOCUS(&focus);
    EXPECT_EQ(focus, kZEB_SED_FIRST_WORD + 1) << "the first word takes no focus";
    Retype("1A2B");
    Key('\t');
    Retype("FF");
    ClickItem(w, kZEB_SED_OK);
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    _QX_WIND_IDLE_ALL();
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/zeb/golden/record_editor.png");
    ClickItem(w, kZEB_RED_OK);
  });
  EXPECT_NE(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
  EXPECT_TRUE(matched);
  std::vector<u32> expectedRows;
  for (u32 k = 0; k < kInPlaceRows; ++k) expectedRows.push_back(k);
  expectedRows.push_back(0);  // Return in the last in-place row wraps to the first
  EXPECT_EQ(editedRows, expectedRows);

  ZEB_CURSOR *after = Found();
  ASSERT_EQ(after->foundCount, 1u);
  for (const TypeCase &k : kTypes)
    if (k.stored) EXPECT_EQ(Shown(after, k.id), k.stored) << k.name;
  const u8 *secret = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("pass"), 0);
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(secret + 1), secret[0]), "open");
  SMPTE_TIME t{};
  ASSERT_TRUE(ZEB_CURS_FIELD_GET(after, 0, FOURCC("time"), 0, &t, sizeof t));
  EXPECT_EQ((std::vector<int>{t.hours, t.minutes, t.seconds, t.frames}), (std::vector<int>{1, 2, 3, 4}));
  const u8 *ratio = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("dubl"), 0);
  ASSERT_NE(ratio, nullptr);
  EXPECT_DOUBLE_EQ(std::bit_cast<double>(zeb_get_u64(ratio)), 1234.567);
  EXPECT_EQ(ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("bool"), 0)[0], 1);
  EXPECT_EQ(zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("accs"), 0)),
            u32(kZEB_ACCESS_MODIFY | kZEB_ACCESS_CREATE_USERS));
  const u8 *sync = ZEB_CURS_FIELD_GET_PTR(after, 0, FOURCC("sync"), 0);
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ((std::vector<u32>{zeb_get_u32(sync), zeb_get_u32(sync + 4), zeb_get_u32(sync + 8)}),
            (std::vector<u32>{0, 0x1A2B, 0xFF}));
}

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

TEST_F(RecordEditor, BackspaceClearsTheSelectedValue) {
  InsertOne(7);
  ZEB_CURSOR *c = Found();
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    Key(kEscape);  // ends the in-place edit without storing
    EXPECT_EQ(gEDITRV, nullptr);
    Key(kBackspace);
    ClickItem(w, kZEB_RED_OK);
  });
  EXPECT_NE(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL), 0u);
  EXPECT_EQ(Shown(Found(), kTypes[0].id), "-") << "no value";
}

TEST_F(RecordEditor, ANewRecordIsInsertedWithANewId) {
  ZEB_CURSOR *c = Found();
  ASSERT_EQ(c->foundCount, 0u);
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_EQ(Title(w, kZEB_RED_BOX), "New record of \"Clips\"");
    Retype("12");
    Key(kReturn);
    ClickItem(w, kZEB_RED_OK);
  });
  const u32 id = ZEB_UI_RECORD_EDIT(c, 0, true, kZEB_ACCESS_ALL);
  EXPECT_NE(id, 0u);
  ZEB_CURSOR *after = Found();
  ASSERT_EQ(after->foundCount, 1u);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(after, 0, 0), id);
  EXPECT_EQ(Shown(after, kTypes[0].id), "12");
}

}  // namespace

namespace {

TEST_F(RecordEditor, TheAccessBoxesShowAndRebuildEveryBit) {
  const u32 bits[] = {kZEB_ACCESS_FULL,     kZEB_ACCESS_BROWSE,           kZEB_ACCESS_MODIFY,
                      kZEB_ACCESS_CREATE,   kZEB_ACCESS_DELETE,           kZEB_ACCESS_UPLOAD,
                      kZEB_ACCESS_DOWNLOAD, kZEB_ACCESS_CHANGE_TEMPLATES, kZEB_ACCESS_CREATE_USERS};
  for (size_t b = 0; b < std::size(bits); ++b) {
    SCOPED_TRACE(b);
    const s16 box = b + 1 < std::size(bits) ? s16(kZEB_AED_FIRST_BOX + b) : s16(kZEB_AED_CREATE_USERS);
    u32 value = bits[b];
    std::vector<int> shown;
    Then(kZEB_UI_ACCESS_DIALOG, [&](QX_WINDOW *w) {
      for (s16 i : {3, 4, 5, 6, 7, 8, 9, 10, 12}) shown.push_back(QX_ELEMENT_GETVAL(w, i));
      ClickItem(w, box);  // cleared again
      ClickItem(w, kZEB_AED_OK);
    });
    ASSERT_EQ(ZEB_UI_ACCESS_EDIT(&value), 1);
    std::vector<int> expected(9, 0);
    expected[b] = 1;
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(value, 0u);
  }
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
u32 gRecordHookCalls = 0;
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
  const ZEB_HOOK hook{kZEB_HOOK_RECORD_EDIT, 0, 0, 0, nullptr, record_hook};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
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
    EXPECT_EQ(ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL) != 0, k.written) << "no dialog opens";
    EXPECT_EQ(gRecordHookCalls, 1u);
    ZEB_CURS_DISPOSE(&c);
  }
  ZEB_HOOKS_INSTALL(nullptr, 0);
}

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
    ZEB_CURS_GET_FIELD(c, kTypes[0].id)->flags |= kZEB_FIELD_LOCKED;
    bool editorOnFirst = true;
    modifiers = k.modifiers;
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
      editorOnFirst = gEDITRV && List(w)->currentRow == 0;
      if (editorOnFirst) {
        Retype("8");
        Key(kReturn);
      }
      ClickItem(w, kZEB_RED_OK);
    });
    ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL);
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
s32 owner_hook(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *, void *) {
  return message == kZEB_CURS_DETACHED_INSERT ? gInsertAnswer : 0;
}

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
    ASSERT_TRUE(ZEB_CURS_ADD_HOOK(list, owner_hook, nullptr));
    gInsertAnswer = k.answer;
    bool alerted = false;
    Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
      Retype("5");
      Key(kReturn);
      ClickItem(w, kZEB_RED_OK);
    });
    if (k.alerted)
      Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) {
        alerted = true;
        ClickItem(w, 1);
      });
    const u32 id = ZEB_UI_RECORD_EDIT(list, 0, true, kZEB_ACCESS_ALL);
    EXPECT_EQ(id != 0, !k.alerted);
    EXPECT_EQ(alerted, k.alerted);
    EXPECT_EQ(list->foundCount, k.rows);
    ZEB_CURS_DISPOSE(&list);
    ZEB_CURS_DISPOSE(&found);
  }
}

}  // namespace
