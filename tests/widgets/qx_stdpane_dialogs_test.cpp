// The standard dialogs over the editor panes, run modally: the date picker (OK answers the day
// chosen with the caller's time of day) and the duration question (OK writes the edited
// duration); Cancel leaves the caller's value alone in both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "dialog_fixture.h"
#include "german_dates.h"
#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_pane.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "qx_stdpane.h"
#include "qx_widgets.h"

namespace {

// The conversion writes the day number into the gdn member of the structure it is given, which is
// why the date is filled in first and gdn read last.
s32 DayNumber(int year, int month, int day) {
  DT_DATE d{};
  d.year = u16(year), d.month = u16(month), d.day = u16(day);
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

class Dialogs : public widgets_test::DialogTest {
 protected:
  void TearDown() override {
    // The picker hook is set without naming a window or field, so it would outlast the test; it is
    // cleared before the base class tears down.
    N_TN_SET_ASK_CAL(nullptr);
    DialogTest::TearDown();
  }

  // A field of the dialog's editor pane (on the pane's page window).
  static QX_ELEMENT *FieldOf(QX_WINDOW *w, u16 type) {
    // The editor's fields belong to the window of the selected pane page, so searching the
    // dialog's own elements would not find them. Without a page the loop does not start and the
    // answer is null. The kind is tested before the cast, since just a text field's widget may be
    // read as an N_TEXTFIELD.
    QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(w->panes);
    for (QX_ELEMENT *e = page ? page->elements : nullptr; e; e = reinterpret_cast<QX_ELEMENT *>(e->links.next))
      if (e->kind == kQX_ELEM_KIND_TEXT_FIELD && static_cast<N_TEXTFIELD *>(e->widget)->type == type) return e;
    return nullptr;
  }
  static QX_ELEMENT *DateField(QX_WINDOW *w) { return FieldOf(w, kN_TN_TYPE_DATE); }
  // A range page window of its own over a schedule editor (made in a host of its own).
  QX_WINDOW *RangePage(gui_test::HookLog &log, QX_STDPANE_EDIT_QXTSLOT **ed) {
    // The page is a window apart from the editor's tabbed pane, and the test sends it messages by
    // hand. The editor goes back through ed, and the caller has to remove it.
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log);
    *ed = QX_STDPANE_EDIT_QXTSLOT_CREATE(Host(log), 1, 0, nullptr);
    if (!w || !*ed || QX_WIND_APPEND_DITL_EXTENDED(w, nullptr, kQXS_RANGE_PAGE, 1) <= 0) return nullptr;
    // Hook and hookData are in place before the open message is sent, as the page is set up from
    // the editor while handling it.
    w->hook = _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE;
    w->hookData = *ed;
    w->hook(w, kQX_WIND_MSG_OPEN, 0, 0, nullptr, nullptr, *ed);
    return w;
  }
  // A window whose element 1 holds a schedule editor's tabbed pane.
  QX_WINDOW *Host(gui_test::HookLog &log) {
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log, {gui_test::Item{kQX_ELEM_KIND_USER_ITEM, 1, {10, 10, 325, 485}}});
    // The host element reaches to 485 across and 325 down, so the view is made 500 by 340 to hold
    // it.
    QX_VIEW_SET_SIZE(w->view, 500, 340, 0);
    return w;
  }
};

TEST_F(Dialogs, PickerOkAnswersTheChosenDayWithTheCallersTimeOfDay) {
  const s32 chosen = DayNumber(2024, 2, 29);
  // The step has to be queued before the question is asked: the dialog is modal, and ASK_CAL does
  // not return until the step has closed it.
  Next([chosen](QX_WINDOW *w) {
    QX_ELEMENT *date = DateField(w);
    ASSERT_NE(date, nullptr);
    u32 day = u32(chosen);
    QX_ELEMENT_SETVAL_BY_TYPE(date->window, s16(date->index), kQX_VALTYPE_U32, &day);
    QX_ELEMENT_DISPATCH_VALCHANGED(date, 1);  // as typing it in would
    // Element 1 is OK in this dialog, and element 2 is Cancel.
    QX_WIND_HIT_ELEMENT(w, 1);
  });
  QXT_TIME t{SMPTE_TIME{9, 15, 0, 0}, DayNumber(2023, 11, 14)};
  EXPECT_EQ(QX_STDDLG_ASK_CAL(&t, 0, nullptr), 1);
  EXPECT_EQ(t.day, chosen);
  EXPECT_EQ(t.time.hours, 9);
  EXPECT_EQ(t.time.minutes, 15);
}

TEST_F(Dialogs, PickerCancelLeavesTheTimeAlone) {
  Next([](QX_WINDOW *w) { QX_WIND_HIT_ELEMENT(w, 2); });
  QXT_TIME t{SMPTE_TIME{9, 15, 0, 0}, DayNumber(2023, 11, 14)};
  EXPECT_EQ(QX_STDDLG_ASK_CAL(&t, 0, nullptr), 0);
  EXPECT_EQ(t.day, DayNumber(2023, 11, 14));
}

TEST_F(Dialogs, DurationOkWritesTheEditedDuration) {
  Next([](QX_WINDOW *w) {
    QX_ELEMENT *days = FieldOf(w, kN_TN_TYPE_INT), *tc = FieldOf(w, kN_TN_TYPE_SMPTE);
    ASSERT_NE(days, nullptr);
    ASSERT_NE(tc, nullptr);
    Str255 shown{};
    QX_ELEMENT_GETVAL_BY_TYPE(tc->window, s16(tc->index), kQX_VALTYPE_PSTRING, shown);
    // The timecode field shows what is left beyond whole days, so two days and one hour appear
    // here as one hour.
    EXPECT_EQ(pstr::text(shown), "01:00:00:00");
    u16 three = 3;
    // Unlike the picker test, this one sets the field without reporting a change. OK must
    // therefore take the duration from the fields as they stand.
    QX_ELEMENT_SETVAL_BY_TYPE(days->window, s16(days->index), kQX_VALTYPE_U16, &three);
    QX_WIND_HIT_ELEMENT(w, 1);
  });
  QXD_DURATION d{};
  d.days = 2;
  d.hours = 1;
  EXPECT_EQ(QX_STDDLG_ASK_DURATION(&d, 0, QXP("Keep for")), 1);
  EXPECT_EQ(d.days, 3);
  EXPECT_EQ(d.hours, 1);
  // Three days and one hour at 25 frames a second: 6,480,000 + 90,000 = 6,570,000 frames. The
  // caller passed a total of 0, so OK fills it in as well.
  EXPECT_EQ(d.total, 3u * 25 * 86400 + 25 * 3600);  // the total for the current format
}

TEST_F(Dialogs, DurationCancelChangesNothing) {
  Next([](QX_WINDOW *w) {
    QX_ELEMENT *days = FieldOf(w, kN_TN_TYPE_INT);
    ASSERT_NE(days, nullptr);
    u16 nine = 9;
    QX_ELEMENT_SETVAL_BY_TYPE(days->window, s16(days->index), kQX_VALTYPE_U16, &nine);
    QX_WIND_HIT_ELEMENT(w, 2);
  });
  QXD_DURATION d{};
  d.days = 2;
  EXPECT_EQ(QX_STDDLG_ASK_DURATION(&d, 0, nullptr), 0);
  EXPECT_EQ(d.days, 2);
  // The total would have been computed on OK; that it is still 0 shows that nothing at all was
  // written back.
  EXPECT_EQ(d.total, 0u);
}

// The date question with a step that changes fields as the user would (value set, change
// reported by the user) and ends with OK or Cancel.
struct DateEdit {
  // Item 3 is the year, 4 the month and 5 the day.
  s16 item;
  u32 value;  // the month is the element's value; the others the field's number
};

TEST_F(Dialogs, DateQuestionEditsOnlyTheMaskedParts) {
  // The first case moves 5 March to 20 March with just the day unmasked. In the second, choosing
  // February pulls day 31 back to 28, unlike the calendar's arrows, which run on into March. In
  // the last, the day field is set to 9 although the mask names just the hours, so the edit must
  // have no effect.
  struct Case {
    u32 mask;
    std::vector<DateEdit> edits;
    QXT_TIME start, want;
  } cases[] = {
      {kQX_ASK_DATE_DAY, {{5, 20}}, {SMPTE_TIME{10, 0, 0, 0}, DayNumber(2023, 3, 5)},
       {SMPTE_TIME{10, 0, 0, 0}, DayNumber(2023, 3, 20)}},
      {kQX_ASK_DATE_YEAR | kQX_ASK_DATE_MONTH | kQX_ASK_DATE_DAY, {{4, 2}},  // 31 January: February holds 28
       {SMPTE_TIME{}, DayNumber(2023, 1, 31)}, {SMPTE_TIME{}, DayNumber(2023, 2, 28)}},
      {kQX_ASK_DATE_YEAR | kQX_ASK_DATE_MONTH | kQX_ASK_DATE_DAY, {{3, 99999}},  // held at the last year
       {SMPTE_TIME{1, 0, 0, 0}, DayNumber(2023, 6, 1)}, {SMPTE_TIME{1, 0, 0, 0}, DayNumber(20212, 6, 1)}},
      {kQX_ASK_DATE_HOURS, {{5, 9}}, {SMPTE_TIME{10, 20, 0, 0}, DayNumber(2023, 3, 5)},
       {SMPTE_TIME{10, 20, 0, 0}, DayNumber(2023, 3, 5)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask);
    // Capturing the case by reference is sound because the step runs inside the ASK_DATE call
    // below, while c still exists.
    Next([&c](QX_WINDOW *w) {
      for (const DateEdit &e : c.edits) {
        QX_ELEMENT *el = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(e.item));
        ASSERT_NE(el, nullptr);
        // The month is a popup and is set by its menu number through the widget; the other parts
        // take a number as the element's value.
        if (e.item == 4) {
          ASSERT_EQ(el->kind, kQX_ELEM_KIND_POPUP);
          N_PU_SETVAL(static_cast<N_POPUP *>(el->widget), u16(e.value));
        } else {
          u32 v = e.value;
          QX_ELEMENT_SETVAL_BY_TYPE(w, e.item, kQX_VALTYPE_U32, &v);
        }
        QX_ELEMENT_DISPATCH_VALCHANGED(el, 1);
      }
      EXPECT_EQ(QX_ELEMENT_GETVIS(w, 3), (c.mask & kQX_ASK_DATE_YEAR) != 0);
      // 0x78 covers bits 3 to 6 of the mask; item 7 shows as soon as one of them is set.
      EXPECT_EQ(QX_ELEMENT_GETVIS(w, 7), (c.mask & 0x78) != 0);
      QX_WIND_HIT_ELEMENT(w, 1);
    });
    QXT_TIME t = c.start;
    ASSERT_EQ(QX_STDDLG_ASK_DATE(&t, c.mask, QXP("When")), 1);
    EXPECT_EQ(t.day, c.want.day);
    EXPECT_EQ(SMPTE_TO_WORD(t.time), SMPTE_TO_WORD(c.want.time));
  }
}

TEST_F(Dialogs, DateQuestionsMonthIsAPopupOfTheMonthNames) {
  Next([](QX_WINDOW *w) {
    QX_ELEMENT *el = QX_ELEMENT_FIND_BY_INDEX(w->elements, 4);
    ASSERT_NE(el, nullptr);
    ASSERT_EQ(el->kind, kQX_ELEM_KIND_POPUP);
    const N_PU_MENU *months = static_cast<N_POPUP *>(el->widget)->menu;
    ASSERT_EQ(months->count, 12);
    // Months count from 1 and menu items from 0, so March is items[2] while the element's value is
    // 3. The names are asked from the date library, which keeps the test free of a fixed language.
    for (s32 m = 1; m <= 12; ++m) {
      Str255 name;
      DT_GETMONTHNAME(m, name, false);
      EXPECT_EQ(pstr::text(months->items[m - 1].text), pstr::text(name)) << m;
    }
    EXPECT_EQ(el->value, 3u);  // the start's month
    QX_WIND_HIT_ELEMENT(w, 1);
  });
  QXT_TIME t{SMPTE_TIME{}, DayNumber(2023, 3, 5)};
  EXPECT_EQ(QX_STDDLG_ASK_DATE(&t, 0x7F, nullptr), 1);
}

TEST_F(Dialogs, DateQuestionCancelledOrUnsetStart) {
  Next([](QX_WINDOW *w) {
    // The day is changed and the change reported before Cancel, so the edit has reached the dialog
    // and must still not reach the caller.
    u32 v = 1;
    QX_ELEMENT_SETVAL_BY_TYPE(w, 5, kQX_VALTYPE_U32, &v);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(w->elements, 5), 1);
    QX_WIND_HIT_ELEMENT(w, 2);
  });
  QXT_TIME t{SMPTE_TIME{}, DayNumber(2023, 3, 5)};
  EXPECT_EQ(QX_STDDLG_ASK_DATE(&t, 0x7F, nullptr), 0);
  EXPECT_EQ(t.day, DayNumber(2023, 3, 5));
  Next([](QX_WINDOW *w) { QX_WIND_HIT_ELEMENT(w, 1); });
  // A day number of 0 stands for no date. Just the day is compared with the clock afterwards, so
  // time passing while the dialog is open does not matter.
  QXT_TIME unset{SMPTE_TIME{}, 0};
  ASSERT_EQ(QX_STDDLG_ASK_DATE(&unset, 0x7F, nullptr), 1);
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  EXPECT_EQ(unset.day, now.day);  // opened on the clock's time
}

// The range page's choose button runs the list chooser: Return picks the first preset, which
// replaces the edited schedule, or is deleted with shift held.
TEST_F(Dialogs, ChoosingAPresetAppliesItOrDeletesItWithShift) {
  // The preset list is global. It is reset at the start and at the end so that neither an earlier
  // list nor this one leaks into another test.
  _QXS_PRESETS_RESET();
  gui_test::HookLog log;
  QX_STDPANE_EDIT_QXTSLOT *ed = nullptr;
  QX_WINDOW *w = RangePage(log, &ed);
  ASSERT_NE(w, nullptr);
  // Emptying hour 0 of the first day makes the preset's effect visible: the slot can be filled
  // again just by applying a schedule that uses it.
  ed->schedule.slots[0][0] = QXS_SLOT{SMPTE_UNSET(), SMPTE_UNSET()};
  auto choose_first = [](QX_WINDOW *) { _QX_CORE_DISPATCH_KEY_HIT(kQX_KEY_RETURN); };
  // Queued first because the hook call below runs the chooser modally and returns when it has
  // closed.
  Next(choose_first);
  w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, 10, nullptr, nullptr, ed);
  EXPECT_FALSE(SMPTE_IS_UNSET(ed->schedule.slots[0][0].start));  // "Every Day" applied
  ASSERT_EQ(QXS_PRESETS_COUNT(), 3u);
  // The shift state is a global read by the code under test, and it is put back to 0 right after
  // the call so that later keys and clicks count as unshifted.
  modifiers = 1;  // shift
  Next(choose_first);
  w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, 10, nullptr, nullptr, ed);
  modifiers = 0;
  ASSERT_EQ(QXS_PRESETS_COUNT(), 2u);
  // The first preset, "Every Day", was the one deleted, so the second has moved up to index 0.
  EXPECT_EQ(pstr::text(gQXSPRESETS[0].name), "Monday to Friday");
  QX_STDPANE_EDIT_QXTSLOT_REMOVE(&ed);
  _QXS_PRESETS_RESET();
}

TEST_F(Dialogs, ThePresetButtonsAskThroughTheStandardDialogs) {
  _QXS_PRESETS_RESET();
  gui_test::HookLog log;
  QX_STDPANE_EDIT_QXTSLOT *ed = nullptr;
  QX_WINDOW *w = RangePage(log, &ed);
  ASSERT_NE(w, nullptr);

  // The step is tied to the dialog it expects; it types a name and confirms with Return.
  Then(kQX_STDDLG_ASK_STRING_DIALOG, [](QX_WINDOW *) {
    Type("Night");
    Key(kQX_KEY_RETURN);
  });
  w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, 9, nullptr, nullptr, ed);  // add preset
  // The three defaults are in the list before the new preset is added, which puts "Night" at index
  // 3.
  ASSERT_EQ(QXS_PRESETS_COUNT(), 4u);
  EXPECT_EQ(pstr::text(gQXSPRESETS[3].name), "Night");

  // The refusal runs first and leaves four presets, so the second round starts from the same list
  // and ends with three.
  for (bool yes : {false, true}) {
    Then(kQX_STDDLG_LIST_DIALOG, [](QX_WINDOW *) { Key(kQX_KEY_RETURN); });
    // Removing goes through two dialogs, the list and then the alert, where item 1 is yes and item
    // 3 is no. Both steps are queued before the button is pressed, and the empty queue afterwards
    // shows that both dialogs came up.
    Then(kQX_STDDLG_ALERT_DIALOG, [yes](QX_WINDOW *d) { ClickItem(d, yes ? 1 : 3); });
    w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, 11, nullptr, nullptr, ed);  // remove preset
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(QXS_PRESETS_COUNT(), yes ? 3u : 4u) << "removed only after a yes";
  }
  QX_STDPANE_EDIT_QXTSLOT_REMOVE(&ed);
  _QXS_PRESETS_RESET();
}

TEST_F(Dialogs, TheScheduleDialogWritesBackOnlyOnOk) {
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    // A fresh schedule with hour 0 in use for each round, so the outcome of one cannot hide in the
    // other.
    QXS_SCHEDULE s;
    QXS_INIT(&s);
    std::string title;
    u16 pages = 0;
    Then(kQX_STDDLG_SLOT_DIALOG, [&](QX_WINDOW *d) {
      title = pstr::text(d->view->title);
      ASSERT_NE(d->panes, nullptr);
      pages = d->panes->pageCount;
      EXPECT_NE(d->panes->tabBar, nullptr) << "the pages are reached through tabs";
      // Tuesday's hour 0 unticked, as a click on its box does.
      ASSERT_TRUE(QX_PANE_SELECT(d->panes, 2, 1));
      QX_WINDOW *day = QX_PANE_GET_SELECTED_WIND(d->panes);
      ASSERT_NE(day, nullptr);
      // The box of hour h is item 49 + h, so 49 is hour 0. The page chosen by key 2 edits
      // slots[1], since keys count from 1 and the array from 0.
      QX_ELEMENT_FLIP(day, 49);
      ClickItem(d, ok ? 1 : 2);
    });
    EXPECT_EQ(QX_STDDLG_ASK_SLOT(&s, -1, nullptr), ok ? 1 : 0);
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(title, "Schedule");
    EXPECT_EQ(pages, 8);
    // The edited day is empty after OK and unchanged after Cancel, while the day before it in the
    // array keeps its slot in both rounds.
    EXPECT_EQ(SMPTE_IS_UNSET(s.slots[1][0].start), ok);
    EXPECT_FALSE(SMPTE_IS_UNSET(s.slots[0][0].start));
  }
}

}  // namespace
