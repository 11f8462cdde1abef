// The month calendar: the grid's first Monday, showing a day, stepping months with the arrow
// buttons and the wheel, typing a date, the grid picture, and the date menu's picker item; the
// duration and time-stamp panes. Each is a pane of one page over its host element; the tests
// speak to the page through its window's hook, as the window layer does.
#include <gtest/gtest.h>

#include "golden_png.h"
#include "qx_ntext_fixture.h"
#include "qx_pane.h"
#include "qx_stdpane.h"

namespace {

using field_test::DayNumber;

// Calls the page's hook directly with the page's own hookData, so no event queue or focus comes
// into play. A null page is recorded as a failure and answered with 0, which lets the test run on
// to its own checks.
s32 ToPage(QX_WINDOW *page, s16 message, s16 p2, s16 index) {
  EXPECT_NE(page, nullptr);
  return page ? page->hook(page, message, p2, index, nullptr, nullptr, page->hookData) : 0;
}

class Calendar : public field_test::FieldWindow {
 protected:
  // Adds a bare user item as element 3 and creates the pane over it. The number matters later: the
  // pane's reports to its container carry index 3, which the tests look for in heard_.
  QX_STDPANE_EDIT_CAL *Make() {
    Rect host{10, 10, 185, 220};
    EXPECT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, 3, &host, 0, nullptr, nullptr), nullptr);
    QX_STDPANE_EDIT_CAL *c = QX_STDPANE_EDIT_CAL_CREATE(window_, 3, 0, nullptr);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Leaving out tod sets midnight, so a test that cares about the time of day must pass one.
  static void Show(QX_STDPANE_EDIT_CAL *c, s32 day, SMPTE_TIME tod = SMPTE_TIME{}) {
    QXT_TIME t{tod, day};
    QX_STDPANE_EDIT_CAL_SET(c, 0, &t);
  }
  std::string Title(QX_STDPANE_EDIT_CAL *c) {
    Str255 s{};
    QX_ELEMENT_GETVAL_BY_TYPE(c->page, kQX_CAL_ITEM_TITLE, kQX_VALTYPE_PSTRING, s);
    return pstr::text(s);
  }
  static void Hit(QX_STDPANE_EDIT_CAL *c, u16 item) { ToPage(c->page, kQX_WIND_MSG_ELEMENT_HIT, 0, s16(item)); }
};

// The rule is taken from the first of the month, not from the day given: 31 October 2023 goes back
// to Sunday 1 October, then six more days to Monday 25 September. For November 2023 the 1st is a
// Wednesday, two days after 30 October.
TEST_F(Calendar, TheGridStartsOnTheMondayOnOrBeforeTheFirst) {
  struct Case {
    s32 day;
    s32 first;
  } cases[] = {
      {DayNumber(2024, 1, 17), DayNumber(2024, 1, 1)},     // 1 January 2024 is a Monday
      {DayNumber(2023, 10, 31), DayNumber(2023, 9, 25)},   // 1 October 2023 is a Sunday
      {DayNumber(1904, 1, 1), DayNumber(1903, 12, 28)},    // a Friday
      {DayNumber(2023, 11, 14), DayNumber(2023, 10, 30)},
  };
  for (const Case &c : cases) EXPECT_EQ(QX_STDPANE_CAL_FIRST_DAY(c.day), c.first) << c.day;
}

TEST_F(Calendar, ArrowsStepTheMonthAndKeepTheDayOfTheMonth) {
  QX_STDPANE_EDIT_CAL *c = Make();
  ASSERT_NE(c, nullptr);
  Show(c, DayNumber(2007, 1, 31), SMPTE_TIME{8, 30, 0, 0});
  EXPECT_EQ(Title(c), "Januar 2007");
  // Creating and setting the pane may already have been heard, so the list is emptied to leave
  // just what the arrow causes.
  heard_.clear();
  Hit(c, kQX_CAL_ITEM_NEXT);
  EXPECT_EQ(c->time.day, DayNumber(2007, 3, 3));  // 31 February runs into March
  EXPECT_EQ(c->time.time.hours, 8);               // the time of day stays
  // The title is a single-byte string in which \xE4 is the a-umlaut. The escape ends before the r
  // because r is not a hexadecimal digit.
  EXPECT_EQ(Title(c), "M\xE4rz 2007");
  // heard_ can also hold reports with other indexes. Those for host element 3 are picked out, and
  // exactly one is expected, with p2 set to 1.
  std::vector<field_test::Report> toHost;
  for (const field_test::Report &r : heard_)
    if (r.index == 3) toHost.push_back(r);
  EXPECT_EQ(toHost, (std::vector<field_test::Report>{{kQX_WIND_MSG_VALUE_CHANGED, 1, 3}}));
  // Stepping back from January must also take the year down, from 2008 to 2007.
  Show(c, DayNumber(2008, 1, 15));
  Hit(c, kQX_CAL_ITEM_PREVIOUS);
  EXPECT_EQ(c->time.day, DayNumber(2007, 12, 15));
  // The wheel's direction is in p2: -1 goes to the previous month and 1 to the next, with the same
  // day kept.
  ToPage(c->page, kQX_WIND_MSG_WHEEL, -1, kQX_CAL_ITEM_TITLE);
  EXPECT_EQ(c->time.day, DayNumber(2007, 11, 15));
  ToPage(c->page, kQX_WIND_MSG_WHEEL, 1, kQX_CAL_ITEM_TITLE);
  EXPECT_EQ(c->time.day, DayNumber(2007, 12, 15));
  // The page pointer is copied first because the removal sets c to null. Afterwards the page
  // window must be gone and the pane unlinked from its container.
  QX_WINDOW *page = c->page;
  QX_STDPANE_EDIT_CAL_REMOVE(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(QX_WIND_EXISTS(page));
  EXPECT_EQ(window_->panes, nullptr);
}

TEST_F(Calendar, ATypedDateMovesTheSelectionAndIsReportedOnce) {
  QX_STDPANE_EDIT_CAL *c = Make();
  ASSERT_NE(c, nullptr);
  Show(c, DayNumber(2023, 11, 14));
  QX_WIND_SHOW(window_);
  ASSERT_NE(c->page, nullptr);
  auto *date = static_cast<N_TEXTFIELD *>(QX_ELEMENT_FIND_BY_INDEX(c->page->elements, kQX_CAL_ITEM_DATE)->widget);
  ASSERT_NE(date, nullptr);
  heard_.clear();
  // The date field reports the user's change to its page, which tells the container once.
  Put(date, "24.12.2023");
  // Turns the typed text into the field's value, which is the point where the change is reported.
  // Putting the text in is a separate step.
  _N_TN_TEXTTOVAL(date);
  EXPECT_EQ(c->time.day, DayNumber(2023, 12, 24));
  // The grid moves along with the selection: 1 December 2023 is a Friday, so the first cell is the
  // Monday four days before it.
  EXPECT_EQ(c->firstDay, DayNumber(2023, 11, 27));
  size_t toHost = 0;
  for (const field_test::Report &r : heard_) toHost += r.index == 3;
  EXPECT_EQ(toHost, 1u);
  QX_STDPANE_EDIT_CAL_REMOVE(&c);
}

TEST_F(Calendar, TheMonthGrid) {
  QX_STDPANE_EDIT_CAL *c = Make();
  ASSERT_NE(c, nullptr);
  QX_WIND_SHOW(window_);
  // The selected day is deliberately another than today, so that the picture shows both in
  // different cells.
  Show(c, DayNumber(2023, 11, 21));  // today is the 14th
  // The window is drawn before its pixmap is compared; otherwise the picture could lack the day
  // just set.
  QX_WIND_REFRESH(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/calendar.png"));
  QX_STDPANE_EDIT_CAL_REMOVE(&c);
}

TEST_F(Calendar, TheDateMenusPickDateItemRunsThePicker) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_DATE);
  // Static storage lets the lambda below write to it without a capture.
  static s32 asked = 0;
  N_TN_SET_ASK_CAL([](QXT_TIME *t, s32, ConstStringPtr title) -> u8 {
    asked = t->day;
    EXPECT_EQ(pstr::text(title), "Pick Date");
    // The picker answers through the same structure that brought it the field's day. Returning 1
    // accepts the answer, and the field must then hold the new day.
    t->day = DayNumber(2001, 1, 1);
    return 1;
  });
  s16 menu = kN_TN_MENU_ID_DATE;
  // Sends the menu choice straight to the field's element, as item 19 together with the id of the
  // date menu, so no menu has to be opened.
  QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_CONTEXT_ITEM, 19, &menu, 0);
  EXPECT_EQ(asked, DayNumber(2023, 11, 14));
  EXPECT_EQ(f->day, DayNumber(2001, 1, 1));
}

}  // namespace

namespace {

using field_test::DayNumber;

class Panes : public field_test::FieldWindow {
 protected:
  // A failed assertion here leaves Host but not the test that called it, so the tests still check
  // the pane they create.
  void Host(Rect r) { ASSERT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, 3, &r, 0, nullptr, nullptr), nullptr); }
  // Counts by walking the window's element list through links.next; an empty list gives 0.
  static u16 Count(const QX_WINDOW *w) {
    u16 n = 0;
    for (QX_ELEMENT *e = w->elements; e; e = reinterpret_cast<QX_ELEMENT *>(e->links.next)) ++n;
    return n;
  }
};

TEST_F(Panes, ADurationShowsDaysAndTimecodeAndReadsBackItsTotal) {
  Host(Rect{10, 10, 60, 300});
  QX_STDPANE_EDIT_QXD *p = QX_STDPANE_EDIT_QXD_CREATE(window_, 3, 0, QXP("Keep for"));
  ASSERT_NE(p, nullptr);
  QXD_DURATION d{};
  d.days = 2;
  d.hours = 1;
  QX_STDPANE_EDIT_QXD_SET(p, 0, &d);
  ASSERT_NE(p->page, nullptr);
  Str255 days{}, tc{};
  QX_ELEMENT_GETVAL_BY_TYPE(p->page, 1, kQX_VALTYPE_PSTRING, days);
  QX_ELEMENT_GETVAL_BY_TYPE(p->page, 2, kQX_VALTYPE_PSTRING, tc);
  EXPECT_EQ(pstr::text(days), "2 days");
  EXPECT_EQ(pstr::text(tc), "01:00:00:00");
  // The total is in frames and so depends on the current format, while days and hours do not. Two
  // days and one hour are 49 hours, or 176,400 seconds, which at 25 frames a second make
  // 4,410,000. The expected total is worked out anew after the format changes.
  for (s16 format : {kSMPTE_25, kSMPTE_30}) {
    SMPTE_SET_FORMAT(format);
    QXD_DURATION back{};
    QX_STDPANE_EDIT_QXD_GET(p, 0, &back);
    EXPECT_EQ(back.days, 2);
    EXPECT_EQ(back.total, QXD_TO_FRAMES(&d)) << format;
  }
  Rect r{};
  QX_ELEMENT_GETPOS(p->page, 1, &r);
  EXPECT_EQ(r.top, 30);   // 20 below the host's top with a title
  EXPECT_EQ(r.left, 20);  // the 10-pixel margin
  heard_.clear();
  // A change in the page's field 2 must go up to the container under the host's index 3, not under
  // the field's own number.
  ToPage(p->page, kQX_WIND_MSG_VALUE_CHANGED, 1, 2);
  EXPECT_EQ(heard_, (std::vector<field_test::Report>{{kQX_WIND_MSG_VALUE_CHANGED, 1, 3}}));
  QX_WINDOW *page = p->page;
  QX_STDPANE_EDIT_QXD_REMOVE(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(QX_WIND_EXISTS(page));
}

TEST_F(Panes, ATimeStampPageLaysOutByItsHeight) {
  // Less height costs fields first and then position: at 70 the third field is dropped, and at 50
  // the timecode field also moves up by 20, from 35 to 15.
  struct Case {
    s16 height;
    u16 items;    // fields made
    s16 tcTop;    // top of the timecode field, relative to the host
  } cases[] = {{90, 3, 35}, {70, 2, 35}, {50, 2, 15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.height);
    Host(Rect{0, 0, c.height, 300});
    QX_STDPANE_EDIT_QXD *p = QX_STDPANE_EDIT_QXT_CREATE(window_, 3, kQXT_PANE_DATE | kQXT_PANE_TIME, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->page, nullptr);
    EXPECT_EQ(Count(p->page), c.items);
    Rect r{};
    QX_ELEMENT_GETPOS(p->page, 2, &r);
    EXPECT_EQ(r.top, c.tcTop);
    QXT_TIME t{};
    QX_STDPANE_EDIT_QXT_GET(p, 0, &t);
    EXPECT_EQ(t.day, DayNumber(2023, 11, 14));  // it opens on the clock's time
    // The pane goes first and its host element after it, so that the next round can add element 3
    // again with another height.
    QX_STDPANE_EDIT_QXD_REMOVE(&p);
    QX_ELEMENT_KILL(window_, QX_ELEMENT_FIND_BY_INDEX(window_->elements, 3));
  }
}

TEST_F(Panes, ATimeStampSummaryFollowsItsFields) {
  Host(Rect{0, 0, 90, 300});
  QX_STDPANE_EDIT_QXD *p = QX_STDPANE_EDIT_QXT_CREATE(window_, 3, kQXT_PANE_DATE | kQXT_PANE_TIME, nullptr);
  ASSERT_NE(p, nullptr);
  QXT_TIME t{SMPTE_TIME{8, 5, 30, 0}, DayNumber(2009, 4, 3)};
  QX_STDPANE_EDIT_QXT_SET(p, 0, &t);
  Str255 summary{};
  QX_ELEMENT_GETVAL_BY_TYPE(p->page, 3, kQX_VALTYPE_PSTRING, summary);
  Str255 want{};
  // The expected text is built from the same time by the library's own formatter, so the test
  // checks that the summary follows the fields and does not fix the wording.
  QXT_TO_STRING(&t, 0, true, true, true, want);
  EXPECT_EQ(pstr::text(summary), pstr::text(want));
  QX_STDPANE_EDIT_QXD_REMOVE(&p);
}

}  // namespace
