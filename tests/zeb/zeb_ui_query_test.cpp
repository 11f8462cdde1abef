// The query editor as a record list runs it: the dialog from the program's resources, driven
// with injected clicks and keys, the query block checked afterwards.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "../widgets/dialog_fixture.h"
#include "golden_png.h"
#include "qx_npopup.h"
#include "qx_stddlg_ask.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "zeb_query.h"
#include "zeb_ui_query.h"

namespace {

using widgets_test::DialogTest;

constexpr u32 kClips = FOURCC("CLIP"), kTiny = FOURCC("TINY");
constexpr u32 kName = FOURCC("name"), kSize = FOURCC("size"), kLevel = FOURCC("levl"), kRatio = FOURCC("rato");

// The item the popups' chooser picks next (0: the popup's own value).
u16 gPick = 0;

class QueryEditor : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    N_PU_SET_CHOOSER([](N_POPUP *, N_PU_MENU *, Point, u16 current) -> u16 {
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
    base_ = zeb_test::NewBase("News", 3);
    zeb_test::AddTable(base_, &clips);
    zeb_test::AddTable(base_, &tiny);
    cursor_ = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(cursor_, nullptr);
    query_ = ZEB_QUERY_NEW(&cursor_->desc);
    ASSERT_NE(query_, nullptr);
  }
  void TearDown() override {
    ZEB_QUERY_DISPOSE(&query_);
    ZEB_CURS_DISPOSE(&cursor_);
    while (gBASES) {
      ZEB_BASE *b = gBASES;
      ZEB_BASE_CLOSE(&b);
    }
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
    gPick = item;
    Hit(w, popup);
  }
  // Types into a value field: a click into it, then the keys.
  static void Enter(QX_WINDOW *w, s16 field, const std::string &text) {
    QX_WIND_SETFOCUS(w, field);
    Type(text);
  }
  static s16 Row(int n, int part) { return s16(kZEB_QED_FIRST_ROW + 4 * n + part); }  // 0 op, 1 field, 2, 3 values
  ZEB_BASE *base_ = nullptr;
  ZEB_CURSOR *cursor_ = nullptr;
  u8 *query_ = nullptr;
};

TEST_F(QueryEditor, TheRowsAndOptionsBecomeTheQueryRecordsBytes) {
  bool matched = false;
  // Each step acts once the dialog has taken the previous step's events.
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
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
    Choose(w, Row(1, 0), kZEB_QOP_IN_RANGE);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
    EXPECT_TRUE(Visible(w, Row(1, 3))) << "a range shows both bounds";
    Enter(w, Row(1, 2), "10");
    Enter(w, Row(1, 3), "20");
    Hit(w, kZEB_QED_ANY);
  });
  Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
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
  ZEB_QUERY_SET_KEY_VALUE(expected, kSize, kZEB_QOP_IN_RANGE, lower, upper);
  ZEB_QUERY_SET_KEY_TYPE(expected, kSize, kZEB_QOP_IN_RANGE);
  ZEB_QUERY_SET_KEY_VALUE(expected, kName, kZEB_QOP_IN_RANGE, news, none);
  ZEB_QUERY_SET_KEY_TYPE(expected, kName, kZEB_QOP_CONTAINS);
  zeb_query_set_flags(expected, zeb_query_flags(expected) | kZEB_QUERY_OR);
  zeb_query_set_max_results(expected, 5);
  ZEB_QUERY_CHECK(&cursor_->desc, expected);
  const u32 size = zeb_get_u32(expected + kZEB_QUERY_TOTAL);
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      Hit(w, kZEB_QED_NARROW);
      Hit(w, kZEB_QED_DELETE);
    });
    Then(kZEB_UI_QUERY_DIALOG, [&](QX_WINDOW *w) {
      EXPECT_EQ(QX_ELEMENT_GETVAL(w, kZEB_QED_NARROW), 0) << "the two options exclude each other";
      ClickItem(w, kZEB_QED_OK);
    });
    Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, c.answer); });
    EXPECT_EQ(ZEB_UI_QUERY_EDIT(cursor_, query_), 1);
    EXPECT_EQ((zeb_query_flags(query_) & kZEB_QUERY_DELETE) != 0, c.deletes);
  }
}

TEST_F(QueryEditor, BoundsKeepTheirValuesByFieldType) {
  struct Case {
    const char *what;
    u16 field;  // 1-based
    std::string low, high;
    u32 fieldId;
  } cases[] = {
      {"a double keeps its decimals", 5, "0.5", "1234.5678", kRatio},
      {"a signed 16-bit field takes its extremes", 4, "-32768", "32767", kLevel},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZEB_QUERY_CLEAR(query_);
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
      EXPECT_DOUBLE_EQ(std::bit_cast<double>(zeb_get_u64(lower)), 0.5);
      EXPECT_DOUBLE_EQ(std::bit_cast<double>(zeb_get_u64(upper)), 1234.5678);
    } else {
      EXPECT_EQ(s16(zeb_get_u16(lower)), -32768);
      EXPECT_EQ(s16(zeb_get_u16(upper)), 32767);
    }
  }
}

TEST_F(QueryEditor, TheOptionKeyClearsTheQueryWithoutADialog) {
  Str31 news{};
  STR_SLOT_COPYC(news, sizeof news, "news");
  ZEB_QUERY_SET_KEY_VALUE(query_, kName, kZEB_QOP_IN_RANGE, news, news);
  ZEB_QUERY_SET_KEY_TYPE(query_, kName, kZEB_QOP_EQUAL);
  modifiers = kQX_MOD_OPTION;
  EXPECT_EQ(ZEB_UI_QUERY_EDIT(cursor_, query_), 1);
  modifiers = 0;
  EXPECT_EQ(ZEB_QUERY_GET_KEY_TYPE(query_, kName), kZEB_QOP_NONE);
  EXPECT_NE(zeb_query_flags(query_) & kZEB_QUERY_NO_KEY, 0u);
}

}  // namespace
