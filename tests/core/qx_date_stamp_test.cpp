// Time stamps and durations: the system clock with frames, the last time, comparison with its
// difference, moving by frames, seconds and durations, system seconds, and durations made
// from and turned into frame counts.
#include <gtest/gtest.h>

#include <cstring>

#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_date_fixture.h"

namespace {

using namespace qx_date_test;

// Checks the arithmetic on stamps, which pair a day number with a time of day in frames, and on
// durations, mainly by turning each result into text and comparing it. The fixture starts every
// test at kT0, GMT and 25 frames a second. Tests then move the wall clock, the zone or the frame
// format. That format is global and decides how many frames make a second and a day, so it has to
// be set before the calls that depend on it.
class Stamp : public TimeTest {};

// Shows the total beside the fields, so a total that disagrees with them fails the comparison too.
std::string DurText(const QXD_DURATION &d) {
  return std::to_string(d.days) + "d " + TcText(QXD_TIME_OF_DAY(&d)) + " /" + std::to_string(d.total);
}

TEST_F(Stamp, SystemClockGivesLocalDateTimeAndFrames) {
  QXT_TIME t{};
  EXPECT_EQ(QXT_RTC_GET(&t), 0u);
  EXPECT_EQ(StampText(t), "150511 08:12:31:00");
  EXPECT_EQ(Gdn(1994, 11, 15), 150511);

  CLK_TEST_SET_ZONE(-8 * 3600);  // Pacific standard time: still the 15th, midnight
  CLK_TEST_SET_WALL(kT0, 500000);
  EXPECT_EQ(QXT_RTC_GET(&t), 500000u);
  // Half a second at 25 frames is 12.5 and is cut to frame 12, not rounded.
  EXPECT_EQ(StampText(t), "150511 00:12:31:12");
  CLK_TEST_SET_ZONE(-9 * 3600);
  QXT_RTC_GET(&t);
  EXPECT_EQ(StampText(t), "150510 23:12:31:12");

  // The last frame number is never passed, whatever the milliseconds say.
  struct {
    s16 format;
    s32 us;
    int frame;
  } const cases[] = {
      {kSMPTE_30, 999000, 29}, {kSMPTE_30, 999999, 29}, {kSMPTE_25, 999000, 24}, {kSMPTE_25, 39999, 0},
      {kSMPTE_25, 40000, 1},   {kSMPTE_2997, 999999, 29}, {kSMPTE_5994, 999000, 59}, {kSMPTE_60, 999000, 59},
      {kSMPTE_100, 999999, 99}, {kSMPTE_24, 999999, 23},
  };
  // Cutting gives 39999 us * 25 = 0.99 frames, so frame 0, and 40000 us exactly frame 1.
  for (const auto &c : cases) {
    SMPTE_SET_FORMAT(c.format);
    CLK_TEST_SET_WALL(kT0, c.us);
    EXPECT_EQ(QXT_RTC_GET(&t), u32(c.us));
    EXPECT_EQ(t.time.frames, c.frame) << c.format << " " << c.us;
  }
  // Without a target the microseconds still come back, here those of the last case.
  EXPECT_EQ(QXT_RTC_GET(nullptr), 999999u);
}

TEST_F(Stamp, GetKeepsTheLastTimeInTheApplicationRecord) {
  CLK_TEST_SET_WALL(kT0, 80000);
  QXT_TIME t{};
  const QXT_TIME *last = QXT_GET(&t);
  EXPECT_EQ(StampText(t), "150511 08:12:31:02");
  EXPECT_EQ(StampText(*last), StampText(t));
  EXPECT_EQ(StampText(ap.lastTime), StampText(t));

  CLK_TEST_ADVANCE(1000000);
  QXT_TIME seen{};
  QXT_GET_LAST(&seen);  // no clock read
  EXPECT_EQ(StampText(seen), "150511 08:12:31:02");
  // Even with no target the clock is read and the stored last time renewed.
  QXT_GET(nullptr);
  QXT_GET_LAST(&seen);
  EXPECT_EQ(StampText(seen), "150511 08:12:32:02");

  QXT_TIME set = At(7, 1, 2, 3, 4);
  QXT_SET_LAST(&set);
  EXPECT_EQ(StampText(*QXT_GET_LAST(nullptr)), "7 01:02:03:04");
}

TEST_F(Stamp, CompareOrdersByDayThenTimeAndMeasuresTheDistance) {
  QXT_TIME a = At(10, 0, 0, 0, 10), b = At(9, 23, 59, 59, 20);
  QXD_DURATION d;
  EXPECT_EQ(QXT_COMPARE(&a, &b, &d), 1);
  // From frame 20 to midnight are 5 frames at 25 a second, and 10 more follow on the next day.
  EXPECT_EQ(DurText(d), "0d 00:00:00:15 /15");
  EXPECT_EQ(QXT_COMPARE(&b, &a, &d), -1);
  EXPECT_EQ(DurText(d), "0d 00:00:00:15 /15");

  QXT_TIME c = At(12, 1, 0, 0, 0);
  EXPECT_EQ(QXT_COMPARE(&c, &b, &d), 1);
  // The total here leaves the days out: one hour is 90000 frames, plus 5.
  EXPECT_EQ(DurText(d), "2d 01:00:00:05 /90005");
  EXPECT_EQ(QXT_COMPARE(&a, &a, &d), 0);
  EXPECT_EQ(DurText(d), "0d 00:00:00:00 /0");
  QXT_TIME e = At(10, 0, 0, 1, 0);
  EXPECT_EQ(QXT_COMPARE(&a, &e, &d), -1);
  EXPECT_EQ(DurText(d), "0d 00:00:00:15 /15");
  EXPECT_EQ(QXT_COMPARE(&e, &a, nullptr), 1);

  EXPECT_TRUE(QXT_AFTER(&a, &b));
  // Equal stamps count as after, so the test is really "not before".
  EXPECT_TRUE(QXT_AFTER(&a, &a));
  EXPECT_FALSE(QXT_AFTER(&b, &a));
  QXT_TIME neg = At(-3, 0, 0, 0, 0);
  EXPECT_TRUE(QXT_AFTER(&b, &neg));
}

TEST_F(Stamp, FramesCarryIntoTheDayNumber) {
  QXT_TIME t = At(140000, 23, 59, 59, 24);
  QXT_ADD_FRAMES(&t, 1);
  EXPECT_EQ(StampText(t), "140001 00:00:00:00");
  QXT_SUB_FRAMES(&t, 1);
  EXPECT_EQ(StampText(t), "140000 23:59:59:24");
  QXT_ADD_FRAMES(&t, 2160000 * 2 + 26);
  // A day at 25 frames has 2160000 frames. Two days lead to 140002 23:59:59:24, one more frame to
  // midnight of 140003, and the other 25 make the second.
  EXPECT_EQ(StampText(t), "140003 00:00:01:00");
  QXT_SUB_FRAMES(&t, 2160000 * 3 + 25);
  EXPECT_EQ(StampText(t), "140000 00:00:00:00");
  QXT_ADD_FRAMES(&t, 0);
  QXT_ADD_FRAMES(nullptr, 5);
  EXPECT_EQ(StampText(t), "140000 00:00:00:00");

  SMPTE_SET_FORMAT(kSMPTE_30DF);
  t = At(5, 23, 59, 59, 29);
  QXT_ADD_FRAMES(&t, 3);
  // Minute 0 drops no frame numbers, so the count runs on through 00 and 01.
  EXPECT_EQ(StampText(t), "6 00:00:00:02");
}

TEST_F(Stamp, DurationsMoveStampsBothWays) {
  QXD_DURATION d{};
  d.days = 2;
  d.hours = 1;
  QXT_TIME t = At(100, 23, 30, 0, 0);
  QXT_ADD_DURATION(&t, &d);
  EXPECT_EQ(StampText(t), "103 00:30:00:00");
  QXT_SUB_DURATION(&t, &d);
  EXPECT_EQ(StampText(t), "100 23:30:00:00");
  QXT_ADD_DURATION(&t, nullptr);
  EXPECT_EQ(StampText(t), "100 23:30:00:00");
}

TEST_F(Stamp, SecondsCarryIntoMinutesHoursAndDaysAndLeaveFrames) {
  QXT_TIME t = At(1, 23, 59, 30, 7);
  QXT_ADD_SECONDS(&t, 45);
  EXPECT_EQ(StampText(t), "2 00:00:15:07");
  QXT_ADD_SECONDS(&t, 3 * 86400 + 3600);
  EXPECT_EQ(StampText(t), "5 01:00:15:07");
  QXT_ADD_SECONDS(&t, 0xFFFFFFFFu);
  // The largest u32 is 49710 days and 06:28:15. Added to 01:00:15 that stays below midnight, so no
  // extra day is carried.
  EXPECT_EQ(t.day, 5 + 49710);
}

TEST_F(Stamp, SystemSecondsCoverJust1904To2040) {
  QXT_TIME t{};
  EXPECT_TRUE(APPLE2QXT(0, &t));
  EXPECT_EQ(StampText(t), "117320 00:00:00:00");
  EXPECT_TRUE(DT_SYS_TO_QXT(&t, 86400 + 3661));
  EXPECT_EQ(StampText(t), "117321 01:01:01:00");
  EXPECT_TRUE(APPLE2QXT(0xFFFFFFFFu, &t));
  // Reading system seconds accepts the full u32 range, past the last day that QXT2APPLE converts
  // back.
  EXPECT_EQ(StampText(t), "167030 06:28:15:00");

  u32 s = 7;
  t = At(117320, 0, 0, 1, 20);
  EXPECT_TRUE(QXT2APPLE(&t, &s));
  EXPECT_EQ(s, 1u);
  t = At(166994, 23, 59, 59, 0);
  EXPECT_TRUE(QXT2APPLE(&t, &s));
  EXPECT_EQ(s, 49674u * 86400 + 86399);
  t = At(166995, 0, 0, 0, 0);
  EXPECT_FALSE(QXT2APPLE(&t, &s));
  // Out of range, the result is false and the seconds are clamped to the nearer end: all ones
  // above, 0 below.
  EXPECT_EQ(s, 0xFFFFFFFFu);
  t = At(117319, 23, 0, 0, 0);
  EXPECT_FALSE(QXT2APPLE(&t, &s));
  EXPECT_EQ(s, 0u);
  t = At(150511, 8, 12, 31, 0);
  EXPECT_EQ(DT_QXT_TO_SYS(&t), u32(kT0 + kCLK_1904_TO_1970));

  EXPECT_EQ(DT_GDN_TO_MAC(117320), 0u);
  EXPECT_EQ(DT_GDN_TO_MAC(117321), 86400u);
  EXPECT_EQ(DT_GDN_TO_MAC(0), 0u);
  EXPECT_EQ(DT_GDN_TO_MAC(166995), 0xFFFFFFFFu);

  // Round trip over the whole range, a day and a second apart.
  for (u32 secs = 0; secs < 49675u * 86400u; secs += 86401) {
    APPLE2QXT(secs, &t);
    // The loop stops at 49675 days, the range QXT2APPLE accepts, and one more step from there
    // still fits in a u32, so the counter cannot wrap.
    ASSERT_TRUE(QXT2APPLE(&t, &s));
    ASSERT_EQ(s, secs);
  }
}

TEST_F(Stamp, DurationsFromFramesKeepEveryFrame) {
  QXD_DURATION d;
  QXD_MAKE_FROM_FRAMES(&d, 2160000 * 3 + 25 * 61 + 4);
  EXPECT_EQ(DurText(d), "3d 00:01:01:04 /6481529");
  EXPECT_EQ(QXD_TO_FRAMES(&d), 6481529u);
  // Past 2^24 frames (7.7 days at 25) a single-precision split would lose frames.
  for (u32 n : {16777217u, 21599999u, 4294967295u}) {
    QXD_MAKE_FROM_FRAMES(&d, n);
    EXPECT_EQ(QXD_TO_FRAMES(&d), n) << n;
  }
  QXD_MAKE_FROM_FRAMES(&d, 21599999u);
  EXPECT_EQ(DurText(d), "9d 23:59:59:24 /21599999");
  QXD_MAKE_FROM_FRAMES(&d, 0);
  EXPECT_EQ(DurText(d), "0d 00:00:00:00 /0");
  EXPECT_EQ(QXD_TO_FRAMES(nullptr), 0u);

  SMPTE_SET_FORMAT(kSMPTE_30DF);
  QXD_MAKE_FROM_FRAMES(&d, 2589408 + 1800);
  // 2589408 frames are one drop-frame day. The next 1800 fill minute 0, and minute 1 starts at
  // frame number 02.
  EXPECT_EQ(DurText(d), "1d 00:01:00:02 /2591208");
  EXPECT_EQ(QXD_TO_FRAMES(&d), 2591208u);
  // The 64-bit count weighs an hour with the nominal 108000 frames in drop frame.
  d = {};
  d.hours = 1;
  d.days = 1;
  EXPECT_EQ(QXD_TO_QXUInt64(&d), 108000u + 2589408u);

  SMPTE_SET_FORMAT(kSMPTE_2997);
  d = {};
  d.days = 65535;
  d.seconds = 1;
  d.frames = 3;
  EXPECT_EQ(QXD_TO_QXUInt64(&d), 3u + 29u + u64(65535.0 * 2589410.5));
  // The count is far beyond 32 bits, so this call returns the largest u32 instead of wrapping,
  // while the 64-bit call above keeps the full value.
  EXPECT_EQ(QXD_TO_FRAMES(&d), 0xFFFFFFFFu);
  EXPECT_EQ(QXD_TO_QXUInt64(nullptr), 0u);
}

TEST_F(Stamp, DurationCompareByDaysThenTimeOfDay) {
  QXD_DURATION a{}, b{};
  EXPECT_EQ(QXD_COMPARE(&a, &b), 0);
  a.days = 1;
  b.hours = 23;
  EXPECT_EQ(QXD_COMPARE(&a, &b), 1);
  EXPECT_EQ(QXD_COMPARE(&b, &a), -1);
  a.days = 0;
  a.minutes = 59;
  EXPECT_EQ(QXD_COMPARE(&a, &b), -1);
  b = a;
  b.total = 99;  // the total is not compared
  EXPECT_EQ(QXD_COMPARE(&a, &b), 0);
}

}  // namespace
