// The log settings page in a window of its own and in its modal dialog: filled from the
// record, the name repaired, an existing file only reused when the user agrees, the enable
// bits, and OK storing the copy while Cancel changes nothing.
#include "qx_log_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_window_fixture.h"
#include "qx_npopup.h"
#include "qx_pane.h"
#include "qx_questions.h"

namespace {

using gui_test::Item;

// The page calls its question and list hooks as plain functions with no user data, so the answer
// to give and the count of questions live in globals. SetUp resets them for each test.
u8 gAnswer = 1;
int gAsked = 0;

// The list the user was shown and the item picked from it (0: dismissed).
struct ListShown {
  s16 menuId = 0;
  std::vector<std::string> items;
  u16 current = 0;
};
std::vector<ListShown> gLists;
// Items count from 1, which leaves 0 free for a dismissed list.
u16 gPick = 0;
// Takes the place of the popup's list: it records what would have been shown and answers gPick at
// once, so no test waits for a mouse. Item texts carry their length in byte 0 and their characters
// from byte 1.
u16 PickFromList(N_POPUP *, N_PU_MENU *menu, Point, u16 current) {
  ListShown s{menu->id, {}, current};
  for (u16 k = 0; k < menu->count; ++k)
    s.items.emplace_back(reinterpret_cast<const char *>(menu->items[k].text + 1), menu->items[k].text[0]);
  gLists.push_back(s);
  return gPick;
}

std::string Name(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

class LogSettings : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    gAnswer = 1;
    gAsked = 0;
    QX_QUESTION_PROCS q{};
    q.AskQuestion = [](ConstStringPtr) {
      ++gAsked;
      return gAnswer;
    };
    QX_QUESTIONS_SET(&q);
    gLists.clear();
    N_PU_SET_CHOOSER(PickFromList);
    // The defaults go in first, then the values the tests expect to find. deleteOld keeps its
    // default, which the first test reads back as 0.
    _QX_LOG_SETTINGS_DEFAULTS(&record_);
    STR_COPY(record_.name, QXP("Main Log"));
    record_.periodIndex = 3;
    record_.retentionIndex = 5;
    record_.newFilePerPeriod = 1;
    // An ofstream creates no folders, so the folder must be there before a test can put a file in
    // it.
    std::filesystem::create_directories(record_path());
  }
  // The hooks are process-wide, so they are taken out before the base fixture goes and cannot
  // reach into a later test.
  void TearDown() override {
    N_PU_SET_CHOOSER(nullptr);
    QX_QUESTIONS_SET(nullptr);
    AppWindowTest::TearDown();
  }
  std::filesystem::path record_path() const { return settings_.path() / "Prog"; }
  // Item 3 marks the place in the window that the tests hand to QX_LOG_SETTINGS_ELEMENT_ADD for
  // the page.
  QX_WINDOW *Host() {
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, nullptr, {Item{kQX_ELEM_KIND_USER_ITEM, 3, {10, 10, 190, 370}}});
    QX_VIEW_SET_SIZE(w->view, 400, 260, 0);
    return w;
  }
  // Sets the text of element 1 first and then sends the page's hook the value change itself, so
  // the hook finds the new text in the field when it runs.
  static void UserTyped(QX_WINDOW *page, const char *text) {
    Str255 t;
    STR_C2P(text, t);
    QX_ELEMENT_SETVAL_BY_TYPE(page, 1, kQX_VALTYPE_PSTRING, t);
    page->hook(page, kQX_WIND_MSG_VALUE_CHANGED, 1, 1, nullptr, nullptr, page->hookData);
  }
  static std::string Shown(QX_WINDOW *page) {
    Str255 t{};
    QX_ELEMENT_GETVAL_BY_TYPE(page, 1, kQX_VALTYPE_PSTRING, t);
    return Name(t);
  }
  static void UserSet(QX_WINDOW *page, s16 index, u16 value) {
    QX_ELEMENT_SETVAL(page, index, value);
    page->hook(page, kQX_WIND_MSG_VALUE_CHANGED, 1, index, nullptr, nullptr, page->hookData);
  }
  // A click on a popup of the page and the item picked from its list.
  static void UserPicks(QX_WINDOW *page, s16 index, u16 item) {
    // Set before the hit, because the list hook runs inside QX_WIND_HIT_ELEMENT and reads gPick
    // there.
    gPick = item;
    QX_WIND_HIT_ELEMENT(page, index);
  }
  // The element found is used without a check, so the index must be one the page has.
  static bool Enabled(QX_WINDOW *page, u16 index) {
    return QX_ELEMENT_FIND_BY_INDEX(page->elements, index)->flags & kQX_ELEM_FLAG_ENABLED;
  }

  // A page added to a window writes into this record as each change arrives, with no OK step, so
  // tests read the result here straight after an action.
  QX_LOG_SETTINGS record_{};
};

TEST_F(LogSettings, ThePageShowsTheRecordAndStoresWhatTheUserChanges) {
  QX_WINDOW *w = Host();
  QX_LOG_SETTINGS_ELEMENT *e = QX_LOG_SETTINGS_ELEMENT_ADD(w, 3, &record_, kQX_LOG_SETTINGS_ENABLE_ALL);
  ASSERT_NE(e, nullptr);
  QX_WINDOW *page = e->page;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(QX_PANE_GET_PANE(page), e->pane);
  EXPECT_EQ(Shown(page), "Main Log");
  u32 longest = 0;
  QX_ELEMENT_GETVAL_BY_TYPE(page, 1, kQX_VALTYPE_MAX, &longest);
  EXPECT_EQ(longest, 26u) << "the name is a text field of at most 26 characters";
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, 3), 1);
  ASSERT_NE(e->periodPopup, nullptr);
  ASSERT_NE(e->retentionPopup, nullptr);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_INDEX(page->elements, 4)->kind, kQX_ELEM_KIND_POPUP);
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, 4), 3);
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, 5), 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, 6), 5);
  EXPECT_TRUE(Enabled(page, 4));
  // Popup 6 follows deleteOld, which is 0 here; ticking element 5 below enables it.
  EXPECT_FALSE(Enabled(page, 6)) << "no retention while nothing is deleted";

  UserTyped(page, "Ingest.log  ");
  EXPECT_EQ(Name(record_.name), "Ingest") << "stored without the dot and what follows";
  UserSet(page, 5, 1);
  EXPECT_EQ(record_.deleteOld, 1);
  EXPECT_TRUE(Enabled(page, 6));
  UserPicks(page, 6, 2);
  EXPECT_EQ(record_.retentionIndex, 2);
  UserPicks(page, 4, 6);
  EXPECT_EQ(record_.periodIndex, 6);
  // Lists are recorded in the order of the clicks: retention first, then period.
  ASSERT_EQ(gLists.size(), 2u);
  EXPECT_EQ(gLists[0].menuId, 2015);
  // Item 5 counted from 1 is "14 days"; the pick of item 2 above stored "2 days".
  EXPECT_EQ(gLists[0].current, 5) << "the list opens on the stored retention";
  EXPECT_EQ(gLists[0].items,
            (std::vector<std::string>{"1 day", "2 days", "5 days", "7 days", "14 days", "28 days"}));
  EXPECT_EQ(gLists[1].menuId, 2014);
  EXPECT_EQ(gLists[1].current, 3);
  EXPECT_EQ(gLists[1].items.back(), "24 hours");
  UserPicks(page, 4, 0);
  EXPECT_EQ(record_.periodIndex, 6) << "a dismissed list changes nothing";
  // Unticking element 3 disables the period popup but leaves the stored index at 6.
  UserSet(page, 3, 0);
  EXPECT_EQ(record_.newFilePerPeriod, 0);
  EXPECT_FALSE(Enabled(page, 4));
  gLists.clear();
  UserPicks(page, 4, 1);
  EXPECT_TRUE(gLists.empty()) << "a disabled popup shows no list";
  EXPECT_EQ(record_.periodIndex, 6);
  QX_LOG_SETTINGS_ELEMENT_REMOVE(&e);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(w->panes, nullptr);
}

TEST_F(LogSettings, AnExistingFileIsReusedOnlyWhenTheUserAgrees) {
  // The file is written with .txt while the user types the bare name, so the page has to add the
  // extension to find it. The temporary stream closes at the end of the statement, before the page
  // exists.
  std::ofstream(record_path() / "Other.txt") << "old lines\r";
  QX_WINDOW *w = Host();
  QX_LOG_SETTINGS_ELEMENT *e = QX_LOG_SETTINGS_ELEMENT_ADD(w, 3, &record_, kQX_LOG_SETTINGS_ENABLE_ALL);
  ASSERT_NE(e, nullptr);
  gAnswer = 0;
  UserTyped(e->page, "Other");
  EXPECT_EQ(gAsked, 1);
  EXPECT_EQ(Name(record_.name), "Main Log") << "no: the previous name";
  EXPECT_EQ(Shown(e->page), "Main Log");
  gAnswer = 1;
  // The refusal put "Main Log" back, so typing "Other" is a change once more and asks a second
  // time.
  UserTyped(e->page, "Other");
  EXPECT_EQ(Name(record_.name), "Other");
  UserTyped(e->page, "Fresh");
  EXPECT_EQ(gAsked, 2) << "a name without a file is not asked about";
  QX_LOG_SETTINGS_ELEMENT_REMOVE(&e);
}

TEST_F(LogSettings, TheEnableBitsChooseWhatMayChange) {
  QX_WINDOW *w = Host();
  record_.deleteOld = 1;
  // 0x3 sets only the two lowest bits, which leave elements 1 and 2 enabled. deleteOld and
  // newFilePerPeriod are both 1, so popups 4 and 6 are disabled by the bits and not by the record.
  QX_LOG_SETTINGS_ELEMENT *e = QX_LOG_SETTINGS_ELEMENT_ADD(w, 3, &record_, 0x3);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(Enabled(e->page, 1));
  EXPECT_TRUE(Enabled(e->page, 2));
  for (u16 i : {3, 4, 5, 6}) EXPECT_FALSE(Enabled(e->page, i)) << "element " << i;
  QX_LOG_SETTINGS_ELEMENT_REMOVE(&e);
}

TEST_F(LogSettings, TheNameIsRepairedIntoAFileName) {
  struct Case {
    const char *typed, *stored;
  };
  // The name ends at the first dot, so "a.b.c" gives "a"; trailing blanks and line ends go; the
  // last case is cut to 26 characters, the field's limit.
  const Case cases[] = {{"Main Log", "Main Log"},
                        {"Main Log.txt", "Main Log"},
                        {"trailing   \r\n", "trailing"},
                        {"a.b.c", "a"},
                        {"A name far longer than the field allows", "A name far longer than the"}};
  for (const Case &c : cases) {
    Str255 typed, out;
    STR_C2P(c.typed, typed);
    _QX_LOG_SETTINGS_FIX_NAME(typed, out);
    EXPECT_EQ(Name(out), c.stored) << c.typed;
  }
}

// The dialog, played from an idle pass of its modal run.
struct Play {
  bool ok;
  int passes = 0;
};
Play *gPlay = nullptr;

void PlayDialog(void *) {
  // The count goes up on each pass but only the first one acts, so the dialog is changed and
  // clicked once.
  if (!gPlay || gPlay->passes++ != 0) return;
  QX_WINDOW *d = QX_WIND_GET_TOP_DIALOG();
  if (!d || !d->panes) return;
  QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(d->panes);
  if (!page) return;
  Str255 t;
  STR_C2P("Changed", t);
  QX_ELEMENT_SETVAL_BY_TYPE(page, 1, kQX_VALTYPE_PSTRING, t);
  page->hook(page, kQX_WIND_MSG_VALUE_CHANGED, 1, 1, nullptr, nullptr, page->hookData);
  // Item 1 of the dialog is OK and item 2 is Cancel; either one ends the modal run.
  QX_WIND_HIT_ELEMENT(d, gPlay->ok ? 1 : 2);
}

TEST_F(LogSettings, TheDialogStoresOnOkAndChangesNothingOnCancel) {
  // Must come before the dialog is opened, since the call to open it returns only when the dialog
  // has ended.
  StartModalRuns(PlayDialog);
  // Cancel goes first, while the record still holds "Main Log"; the second round then shows that
  // the same edit is stored by OK.
  for (bool ok : {false, true}) {
    Play play{ok};
    gPlay = &play;
    const QX_LOG_SETTINGS before = record_;
    EXPECT_EQ(QX_LOG_SETTINGS_EDIT_DIALOG(nullptr, &record_, kQX_LOG_SETTINGS_ENABLE_ALL), ok ? 1 : 0);
    EXPECT_GT(play.passes, 0) << "the dialog ran";
    if (ok)
      EXPECT_EQ(Name(record_.name), "Changed");
    else
      EXPECT_EQ(std::memcmp(&before, &record_, sizeof before), 0) << "Cancel changes nothing";
  }
  // gPlay pointed at a local of the loop body; with null, a later idle pass returns at once.
  gPlay = nullptr;
}

}  // namespace
