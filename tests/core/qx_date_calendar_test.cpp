// The calendar: day numbers against the C library's own proleptic Gregorian calendar over
// years 1 to 9999, leap years and month lengths, ISO weeks against strftime, month
// boundaries, full moons and Easter, and today from the fixed clock.
#include <gtest/gtest.h>

#include <ctime>

#include "qx_date.h"
#include "qx_date_fixture.h"

namespace {

using namespace qx_date_test;

class Calendar : public TimeTest {};

constexpr s32 kGdn1970 = 141427;  // 1 January 1970

struct tm Civil(s32 gdn) {
  time_t t = time_t(s64(gdn - kGdn1970) * 86400);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return tm;
}

TEST_F(Calendar, DayNumbersMatchTheCLibraryFromYear1To9999) {
  const s32 first = Gdn(1, 1, 1), last = Gdn(9999, 12, 31);
  EXPECT_EQ(first, -577735);
  u32 bad = 0;
  s32 firstBad = 0;
  for (s32 n = first; n <= last; ++n) {
    struct tm tm = Civil(n);
    DT_DATE d{};
    d.gdn = n;
    DT_GDN_TO_DATE(&d);
    bool ok = d.year == tm.tm_year + 1900 && d.month == tm.tm_mon + 1 && d.day == tm.tm_mday &&
              d.weekday == tm.tm_wday + 1 && d.valid == 1 && DT_DOW(n) == tm.tm_wday + 1;
    DT_DATE back{};
    back.year = d.year;
    back.month = d.month;
    back.day = d.day;
    ok = ok && DT_DATE_TO_GDN(&back) == d.weekday && back.gdn == n && back.valid == 1;
    if (!ok && !bad++) firstBad = n;
  }
  EXPECT_EQ(bad, 0u) << "first at day " << firstBad;
}

TEST_F(Calendar, TheGregorianStartAnd1904) {
  struct {
    s32 gdn;
    int y, m, d, wd;
  } const cases[] = {
      {0, 1582, 10, 15, 6},   {-1, 1582, 10, 14, 5},   {-6, 1582, 10, 9, 7},     {117320, 1904, 1, 1, 6},
      {150511, 1994, 11, 15, 3}, {166994, 2040, 1, 1, 1}, {-577735, 1, 1, 1, 2},
  };
  for (const auto &c : cases) {
    DT_DATE d{};
    d.gdn = c.gdn;
    DT_GDN_TO_DATE(&d);
    EXPECT_EQ(d.year, c.y) << c.gdn;
    EXPECT_EQ(d.month, c.m) << c.gdn;
    EXPECT_EQ(d.day, c.d) << c.gdn;
    EXPECT_EQ(d.weekday, c.wd) << c.gdn;
    EXPECT_EQ(Gdn(c.y, c.m, c.d), c.gdn);
  }
  EXPECT_EQ(DT_GDN_TO_DATE(nullptr), nullptr);
}

TEST_F(Calendar, LeapYearsAndMonthLengths) {
  for (int y : {1600, 2000, 2004, 1996, 2400}) EXPECT_TRUE(DT_IS_LEAP_YEAR(y)) << y;
  for (int y : {1700, 1800, 1900, 2100, 2001, 2003}) EXPECT_FALSE(DT_IS_LEAP_YEAR(y)) << y;
  EXPECT_EQ(DT_MONTHLEN(2, 1900), 28);
  EXPECT_EQ(DT_MONTHLEN(2, 2000), 29);
  EXPECT_EQ(DT_MONTHLEN(4, 2005), 30);
  EXPECT_EQ(DT_MONTHLEN(12, 2005), 31);
  EXPECT_EQ(DT_MONTHLEN(0, 2005), 0);
  EXPECT_EQ(DT_MONTHLEN(13, 2005), 0);
  EXPECT_EQ(Gdn(1900, 3, 1), Gdn(1900, 2, 28) + 1);
  EXPECT_EQ(Gdn(2000, 3, 1), Gdn(2000, 2, 29) + 1);
  DT_DATE d{};
  d.gdn = Gdn(2000, 2, 29);
  DT_GDN_TO_DATE(&d);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);

  DT_SET_FEB_LENGTH(2004);
  EXPECT_EQ(MONTH_LEN[2], 29);
  DT_RESET_FEB_LENGTH();
  EXPECT_EQ(MONTH_LEN[2], 28);
}

TEST_F(Calendar, DaysAndMonthsPastTheEndCountOn) {
  EXPECT_EQ(Gdn(2005, 4, 31), Gdn(2005, 5, 1));
  EXPECT_EQ(Gdn(2005, 1, 365), Gdn(2005, 12, 31));
  EXPECT_EQ(Gdn(2005, 13, 1), Gdn(2006, 1, 1));
  EXPECT_EQ(Gdn(2005, 14, 3), Gdn(2006, 2, 3));
  EXPECT_EQ(Gdn(2005, 1, 0), Gdn(2004, 12, 31));
}

TEST_F(Calendar, IsoWeeksMatchStrftime) {
  u32 bad = 0;
  s32 firstBad = 0;
  for (s32 n = Gdn(1583, 1, 1); n <= Gdn(2600, 12, 31); ++n) {
    struct tm tm = Civil(n);
    char buf[8];
    strftime(buf, sizeof buf, "%V", &tm);
    DT_DATE d{};
    d.gdn = n;
    DT_GDN_TO_DATE(&d);
    if (DT_GETWEEKNUM(&d) != std::atoi(buf) && !bad++) firstBad = n;
  }
  EXPECT_EQ(bad, 0u) << "first at day " << firstBad;

  for (int y = 1583; y <= 2600; ++y) {
    struct tm tm = Civil(Gdn(y, 12, 28));  // always in the year's last week
    char buf[8];
    strftime(buf, sizeof buf, "%V", &tm);
    ASSERT_EQ(DT_WEEK53(y), std::atoi(buf) == 53) << y;
  }
}

TEST_F(Calendar, WeekExamplesAndWeekData) {
  DT_DATE d{};
  d.gdn = Gdn(2010, 1, 1);
  DT_GDN_TO_DATE(&d);
  EXPECT_EQ(d.weekday, 6);  // Friday
  EXPECT_EQ(DT_GETWEEKNUM(&d), 53);
  d.gdn = Gdn(2010, 1, 4);
  DT_GDN_TO_DATE(&d);
  EXPECT_EQ(DT_GETWEEKNUM(&d), 1);
  d.gdn = Gdn(2008, 12, 29);  // Monday of week 1 of 2009
  DT_GDN_TO_DATE(&d);
  EXPECT_EQ(DT_GETWEEKNUM(&d), 1);
  EXPECT_TRUE(DT_WEEK53(2009));
  EXPECT_FALSE(DT_WEEK53(2010));
  EXPECT_EQ(DT_GETWEEK1GDN(2009), Gdn(2008, 12, 29));
  EXPECT_EQ(DT_GETWEEK1GDN(2010), Gdn(2010, 1, 4));
  EXPECT_EQ(DT_GETWEEK1GDN(2012), Gdn(2012, 1, 2));  // 1 January a Sunday

  DT_DATE first{}, last{};
  DT_GETWEEKDATA(1, 2009, &first, &last);
  EXPECT_EQ(first.gdn, Gdn(2008, 12, 29));
  EXPECT_EQ(first.weekday, 2);
  EXPECT_EQ(last.gdn, Gdn(2009, 1, 4));
  EXPECT_EQ(last.weekday, 1);
  DT_GETWEEKDATA(60, 2009, &first, &last);  // limited to week 53
  EXPECT_EQ(first.gdn, Gdn(2009, 12, 28));
  DT_GETWEEKDATA(53, 2010, &first, &last);  // limited to week 52
  EXPECT_EQ(first.gdn, Gdn(2010, 12, 27));
  EXPECT_EQ(last.gdn, Gdn(2011, 1, 2));
}

TEST_F(Calendar, MonthStartAndEnd) {
  DT_DATE d{};
  d.gdn = Gdn(2004, 2, 17);
  DT_GET_MONTH_START(&d);
  EXPECT_EQ(d.gdn, Gdn(2004, 2, 1));
  DT_GET_MONTH_END(&d);
  EXPECT_EQ(d.gdn, Gdn(2004, 2, 29));
  EXPECT_EQ(d.weekday, 1);
  d.gdn = Gdn(1900, 2, 3);
  DT_GET_MONTH_END(&d);
  EXPECT_EQ(d.gdn, Gdn(1900, 2, 28));
  d.gdn = Gdn(2005, 12, 31);
  DT_GET_MONTH_START(&d);
  EXPECT_EQ(d.gdn, Gdn(2005, 12, 1));
}

TEST_F(Calendar, FullMoonAndEaster) {
  struct {
    int year, month, day;
  } const easter[] = {{1994, 4, 3}, {1990, 4, 15}, {2008, 3, 23}, {2011, 4, 24}};
  for (const auto &e : easter) {
    DT_DATE d{};
    DT_GETEASTER(e.year, &d);
    EXPECT_EQ(d.year, e.year);
    EXPECT_EQ(d.month, e.month) << e.year;
    EXPECT_EQ(d.day, e.day) << e.year;
    EXPECT_EQ(d.weekday, 1) << e.year;
  }
  // The reference full moon itself lies within 27 March 1994, so the first one after the
  // start of that day is that evening's; from the next day on it is a month later.
  DT_DATE day{}, moon{};
  day.gdn = Gdn(1994, 3, 27);
  DT_GET_FIRSTFULLMOON(&day, &moon);
  EXPECT_EQ(moon.gdn, Gdn(1994, 3, 27));
  day.gdn = Gdn(1994, 3, 28);
  DT_GET_FIRSTFULLMOON(&day, &moon);
  EXPECT_EQ(moon.gdn, Gdn(1994, 4, 26));  // one mean month on: just past midnight of the 26th
  // Before the reference the same rule counts back: the moon of 26 February 1994 (early on
  // the 26th) is found from the 26th, and from the 27th on it is 27 March's.
  day.gdn = Gdn(1994, 2, 26);
  DT_GET_FIRSTFULLMOON(&day, &moon);
  EXPECT_EQ(moon.gdn, Gdn(1994, 2, 26));
  day.gdn = Gdn(1994, 2, 27);
  DT_GET_FIRSTFULLMOON(&day, &moon);
  EXPECT_EQ(moon.gdn, Gdn(1994, 3, 27));
}

TEST_F(Calendar, FloorAbsAndToday) {
  EXPECT_EQ(DT_LFLOOR(7, 2), 3);
  EXPECT_EQ(DT_LFLOOR(-7, 2), -4);
  EXPECT_EQ(DT_LFLOOR(-8, 2), -4);
  EXPECT_EQ(DT_LFLOOR(7, -2), -4);
  EXPECT_EQ(DT_LFLOOR(5, 0), 0);
  EXPECT_EQ(DT_LFLOOR(INT32_MIN, -1), INT32_MAX);
  EXPECT_EQ(DT_LABS(-5), 5);
  EXPECT_EQ(DT_LABS(INT32_MIN), INT32_MAX);

  DT_DATE today{};
  DT_GETCURRENT(&today);
  EXPECT_EQ(today.year, 1994);
  EXPECT_EQ(today.month, 11);
  EXPECT_EQ(today.day, 15);
  EXPECT_EQ(today.weekday, 3);
  EXPECT_EQ(DT_GETCURRENTYEAR(), 1994);
  CLK_TEST_SET_ZONE(-9 * 3600);  // still the 14th there
  EXPECT_EQ(DT_GETCURRENT(&today)->day, 14);
}

}  // namespace
