// The clock stand-in: the fixed test clock (wall time, ticks, their wrap), the pinned and
// the rule-based time zone, and the date settings with the platform's date texts.
// ctest-label: tsan
#include "clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "counted.h"
#include "german_dates.h"
#include "wait.h"

namespace {

// Before anything reads the locale: the process locale is the C one whatever the shell says.
const int kPinnedLocale = (setenv("LC_ALL", "C", 1), 0);

using vexa_test::Str;

// 15 November 1994 08:12:31.250 UTC.
constexpr s64 kT0 = 784887151;

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kPinnedLocale;
    CLK_TEST_INSTALL(kT0, 250000, 1000);
    CLK_TEST_SET_ZONE(0);
  }
  void TearDown() override {
    CLK_TEST_REMOVE();
    CLK_TEST_CLEAR_ZONE();
    CLK_TEST_CLEAR_INTL();
  }
};

TEST_F(ClockTest, FixedClockStandsStillUntilAdvanced) {
  s64 s = 0;
  s32 us = 0;
  EXPECT_EQ(CLK_GET_TIME_OF_DAY(&s, &us), 0);
  EXPECT_EQ(s, kT0);
  EXPECT_EQ(us, 250000);
  EXPECT_EQ(TickCount(), 1000u);
  EXPECT_EQ(TickCount(), 1000u);

  CLK_TEST_ADVANCE(16666);  // a tick is 16666.7 microseconds
  EXPECT_EQ(TickCount(), 1000u);
  CLK_TEST_ADVANCE(1);
  EXPECT_EQ(TickCount(), 1001u);

  CLK_TEST_ADVANCE(750000 - 16667);  // 0.75 s after the start: 45 ticks
  EXPECT_EQ(CLK_GET_TIME_OF_DAY(&s, &us), 0);
  EXPECT_EQ(s, kT0 + 1);
  EXPECT_EQ(us, 0);
  EXPECT_EQ(TickCount(), 1045u);
}

TEST_F(ClockTest, TicksWrapAndTickStepsMoveTheWallClock) {
  CLK_TEST_SET_TICKS(0xFFFFFFFEu);
  EXPECT_EQ(TickCount(), 0xFFFFFFFEu);
  CLK_TEST_ADVANCE_TICKS(1);
  EXPECT_EQ(TickCount(), 0xFFFFFFFFu);
  CLK_TEST_ADVANCE_TICKS(1);
  EXPECT_EQ(TickCount(), 0u);
  CLK_TEST_ADVANCE_TICKS(60);
  EXPECT_EQ(TickCount(), 60u);
  // The wall clock went along by about a second (62 ticks).
  s64 s = 0;
  s32 us = 0;
  CLK_GET_TIME_OF_DAY(&s, &us);
  s64 elapsed = (s - kT0) * 1000000 + us - 250000;
  EXPECT_GT(elapsed, 62 * 1000000 / 60 - 1000000 / 60);
  EXPECT_LE(elapsed, 62 * 1000000 / 60 + 1);
}

TEST_F(ClockTest, SecondsSince1904FollowTheZone) {
  u32 local = 0, utc = 0;
  GetDateTime(&local);
  GetUTCDateTime(&utc);
  EXPECT_EQ(utc, u32(kT0 + kCLK_1904_TO_1970));
  EXPECT_EQ(local, utc);

  CLK_TEST_SET_ZONE(-3600);
  GetDateTime(&local);
  EXPECT_EQ(local, utc - 3600);
  MachineLocation loc{};
  ReadLocation(&loc);
  EXPECT_EQ(loc.gmtDelta, -3600);
  EXPECT_EQ(loc.dlsDelta, 0);

  CLK_TEST_SET_ZONE(7200, 60);
  u32 l2 = 0;
  s32 us = -1;
  EXPECT_EQ(CLK_GET_LOCAL_TIME(&l2, &us), 0);
  EXPECT_EQ(l2, utc + 7200);
  EXPECT_EQ(us, 250000);
  ReadLocation(&loc);
  EXPECT_EQ(loc.dlsDelta, 60);
}

// Puts TZ back and lets the clock read the zone rules under it, so that what the C library
// holds and what the clock remembers it read agree for the tests that follow.
void RestoreTz(bool had, const std::string &saved) {
  if (had)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  CLK_TEST_CLEAR_ZONE();
  MachineLocation loc{};
  ReadLocation(&loc);
}

TEST_F(ClockTest, ProcessZoneRulesGiveOffsetAndDaylightSaving) {
  // A rule-based zone needs no zone database: central Europe with summer time.
  const char *old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  CLK_TEST_CLEAR_ZONE();

  MachineLocation loc{};
  ReadLocation(&loc);  // November: standard time
  EXPECT_EQ(loc.gmtDelta, 3600);
  EXPECT_EQ(loc.dlsDelta, 0);

  CLK_TEST_SET_WALL(kT0 - 140 * 86400, 0);  // late June 1994
  ReadLocation(&loc);
  EXPECT_EQ(loc.gmtDelta, 7200);
  EXPECT_EQ(loc.dlsDelta, 60);

  RestoreTz(old != nullptr, saved);
}

TEST_F(ClockTest, ChangedZoneSettingIsReadAgain) {
  // The zone rules are kept between readings; a new TZ is seen without anyone calling tzset().
  const char *old = std::getenv("TZ");
  std::string saved = old ? old : "";
  CLK_TEST_CLEAR_ZONE();
  struct Case {
    const char *tz;
    s32 gmtDelta;
  };
  const Case cases[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", 3600}, {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600}, {"UTC0", 0}};
  for (const Case &c : cases) {
    setenv("TZ", c.tz, 1);
    MachineLocation loc{};
    ReadLocation(&loc);  // November: standard time everywhere here
    EXPECT_EQ(loc.gmtDelta, c.gmtDelta) << c.tz;
  }
  RestoreTz(old != nullptr, saved);
}

TEST_F(ClockTest, UnderTheMachineClockAChangedZoneIsSeenWithinSeconds) {
  // Readings of one second share one answer without a look at the rules; a later second
  // looks again, so the change shows within a second or two.
  const char *old = std::getenv("TZ");
  std::string saved = old ? old : "";
  CLK_TEST_CLEAR_ZONE();
  CLK_TEST_REMOVE();
  MachineLocation loc{};
  const struct {
    const char *tz;
    s32 gmtDelta;
  } cases[] = {{"EST5", -5 * 3600}, {"UTC0", 0}, {"JST-9", 9 * 3600}};
  for (const auto &c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_TRUE(WAIT_FOR((ReadLocation(&loc), loc.gmtDelta == c.gmtDelta), vexa_test::NoPump)) << c.tz;
  }
  RestoreTz(old != nullptr, saved);
}

TEST_F(ClockTest, LocalTimeReadFromManyThreadsAcrossSecondsKeepsOneOffset) {
  // Each new second makes one thread read the rules while the others take the kept answer.
  CLK_TEST_CLEAR_ZONE();
  CLK_TEST_REMOVE();
  // A zone of its own, waited for: an answer an earlier reading kept may stand a second or two.
  const char *old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "JST-9", 1);
  MachineLocation here{};
  ASSERT_TRUE(WAIT_FOR((ReadLocation(&here), here.gmtDelta == 9 * 3600), vexa_test::NoPump));
  std::atomic<int> wrong{0};
  auto reader = [&] {
    s64 first = 0, now = 0;
    s32 us = 0;
    CLK_GET_TIME_OF_DAY(&first, &us);
    do {  // until two second boundaries have passed
      MachineLocation loc{};
      ReadLocation(&loc);
      if (loc.gmtDelta != here.gmtDelta || loc.dlsDelta != here.dlsDelta) wrong++;
      u32 local = 0;
      CLK_GET_LOCAL_TIME(&local, &us);
      CLK_GET_TIME_OF_DAY(&now, &us);
    } while (now < first + 2);
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(reader);
  for (std::thread &t : threads) t.join();
  RestoreTz(old != nullptr, saved);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ClockTest, RemovedTestClockReadsTheMachine) {
  EXPECT_TRUE(CLK_TEST_ACTIVE());
  CLK_TEST_REMOVE();
  EXPECT_FALSE(CLK_TEST_ACTIVE());
  u32 a = TickCount();
  u32 b = TickCount();
  EXPECT_LE(u32(b - a), 60u);  // monotonic, and no second passes between two reads
  s32 us = -1;
  EXPECT_EQ(CLK_GET_TIME_OF_DAY(nullptr, &us), 0);
  EXPECT_GE(us, 0);
  EXPECT_LT(us, 1000000);
}

TEST_F(ClockTest, CLocaleGivesEnglishNamesAndNumericOrder) {
  CLK_INTL intl{};
  CLK_GET_INTL(&intl);
  EXPECT_EQ(Str(intl.months[0]), "January");
  EXPECT_EQ(Str(intl.months[11]), "December");
  EXPECT_EQ(Str(intl.days[0]), "Sunday");
  EXPECT_EQ(Str(intl.days[6]), "Saturday");
  EXPECT_EQ(intl.abbrLen, 3);
  EXPECT_EQ(intl.dateSep, '/');
  EXPECT_EQ(intl.dateOrder, kCLK_ORDER_MDY);
  // The C locale's short date is %m/%d/%y: both fields padded.
  EXPECT_EQ(intl.dayLeading0, 1);
  EXPECT_EQ(intl.monthLeading0, 1);
}

TEST_F(ClockTest, DateTextsInEachStyleAndOrder) {
  CLK_INTL en{};
  CLK_INTL_ENGLISH(&en);
  CLK_INTL de;
  vexa_test::GermanDates(&de);
  struct {
    const CLK_INTL *intl;
    s32 year, month, day, weekday;
    s16 style;
    const char *text;
  } const cases[] = {
      {&en, 2004, 1, 5, 2, kCLK_DATE_SHORT, "1/5/2004"},
      {&en, 2004, 1, 5, 2, kCLK_DATE_ABBREV, "Mon, Jan 5, 2004"},
      {&en, 2004, 1, 5, 2, kCLK_DATE_LONG, "Monday, January 5, 2004"},
      {&en, 94, 11, 15, 3, kCLK_DATE_SHORT, "11/15/0094"},
      {&de, 2004, 3, 5, 6, kCLK_DATE_SHORT, "05.03.2004"},
      {&de, 2004, 3, 5, 6, kCLK_DATE_LONG, "Freitag, 5. M\xE4rz 2004"},
      {&de, 2004, 3, 5, 6, kCLK_DATE_ABBREV, "Fr, 5. M\xE4 2004"},
  };
  Str255 out;
  for (const auto &c : cases) {
    CLK_TEST_SET_INTL(c.intl);
    CLK_DATE_STRING(c.year, c.month, c.day, c.weekday, c.style, out);
    EXPECT_EQ(Str(out), c.text) << (c.intl == &en ? "en " : "de ") << c.year << "-" << c.month << "-" << c.day
                                << " style " << c.style;
  }

  struct {
    u8 order;
    const char *text;
  } const orders[] = {{kCLK_ORDER_MDY, "03.05.2004"}, {kCLK_ORDER_DMY, "05.03.2004"}, {kCLK_ORDER_YMD, "2004.03.05"},
                      {kCLK_ORDER_MYD, "03.2004.05"}, {kCLK_ORDER_DYM, "05.2004.03"}, {kCLK_ORDER_YDM, "2004.05.03"}};
  for (const auto &c : orders) {
    de.dateOrder = c.order;
    CLK_TEST_SET_INTL(&de);
    CLK_DATE_STRING(2004, 3, 5, 6, kCLK_DATE_SHORT, out);
    EXPECT_EQ(Str(out), c.text) << int(c.order);
  }
}

TEST_F(ClockTest, OutOfRangeNamesAreLeftOut) {
  CLK_TEST_SET_INTL(nullptr);  // English
  Str255 out;
  CLK_DATE_STRING(2004, 13, 1, 0, kCLK_DATE_LONG, out);
  EXPECT_EQ(Str(out), " 1, 2004");
}

}  // namespace
