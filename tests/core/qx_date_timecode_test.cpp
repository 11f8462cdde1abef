// Timecode: the format table, every frame of a day through timecode and back in all nine
// formats (checked against an independent count of timecodes), drop frame, wrapping, texts,
// ticks and the packed word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qx_date.h"
#include "qx_date_fixture.h"

namespace {

using namespace qx_date_test;

// Tests here start at 25 fps: the first checks in the format test pin that down, and the add and
// difference tests count 25 frames to the second without setting it.
class Timecode : public TimeTest {};

TEST_F(Timecode, FormatTableHoldsTheExactSinglePrecisionRows) {
  // The ms column is the frame time cut to whole milliseconds, so 1000 / 24 = 41.67 gives 41. The
  // drop frame row shares the 30 fps columns except the day: two numbers go in 54 minutes of each
  // hour, 24 * 54 * 2 = 2592, and 2592000 - 2592 = 2589408.
  struct Row {
    s32 ms;
    double fps, fpm, fph, fpd;
  } const rows[9] = {
      {41, 24, 1440, 86400, 2073600},
      {40, 25, 1500, 90000, 2160000},
      {33, 30, 1800, 108000, 2592000},
      {33, 30, 1800, 108000, 2589408},
      {10, 100, 6000, 360000, 8640000},
      {16, 59.94, 3596.4, 215784, 5178816},
      {16, 60, 3600, 216000, 5184000},
      {20, 50, 3000, 180000, 4320000},
      {33, 29.970029830932617, 1798.2017822265625, 107892.109375, 2589410.5},
  };
  const SMPTE_FORMAT *t = SMPTE_GETIT();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(t[i].ms, rows[i].ms) << i;
    EXPECT_EQ(t[i].perSecond, float(rows[i].fps)) << i;
    EXPECT_EQ(t[i].perMinute, float(rows[i].fpm)) << i;
    EXPECT_EQ(t[i].perHour, float(rows[i].fph)) << i;
    EXPECT_EQ(t[i].perDay, float(rows[i].fpd)) << i;
  }
  EXPECT_EQ(double(t[8].perSecond), 29.970029830932617);
  EXPECT_EQ(float(30000.0 / 1001.0), t[8].perSecond);
}

TEST_F(Timecode, SetFormatCopiesTheRateAndRefusesUnknownFormats) {
  EXPECT_EQ(SMPTE_GET_FORMAT(), kSMPTE_25);
  EXPECT_EQ(gFPS.load(), 25.0f);
  SMPTE_SET_FORMAT(kSMPTE_2997);
  EXPECT_EQ(SMPTE_GET_FORMAT(), kSMPTE_2997);
  EXPECT_EQ(gFPS.load(), SMPTE_GETIT()[8].perSecond);
  // The table has rows 0 to 8, so 9 and -1 are the nearest values outside it. Both calls must
  // leave the format set before them in force.
  SMPTE_SET_FORMAT(9);
  SMPTE_SET_FORMAT(-1);
  EXPECT_EQ(SMPTE_GET_FORMAT(), kSMPTE_2997);
  EXPECT_EQ(SMPTE_TIME2FRAMES_WF(TC(0, 0, 1, 0), 42), 0u);
}

// Walks every timecode of a day in order, as a tape counter would, and checks that the n-th
// one is frame n both ways.
void CheckEveryFrame(s16 format, u32 fps, bool drop) {
  SMPTE_SET_FORMAT(format);
  // n is advanced only by the loops, so it stays independent of the conversions it judges.
  // Mismatches are counted and only the first is kept, so a broken format gives one message and
  // not millions.
  u32 n = 0, bad = 0;
  SMPTE_TIME firstBad{};
  u32 firstBadN = 0;
  for (u32 h = 0; h < 24; ++h)
    for (u32 m = 0; m < 60; ++m)
      for (u32 s = 0; s < 60; ++s)
        for (u32 f = 0; f < fps; ++f) {
          // Skipped numbers do not advance n: after 00:00:59:29 as frame 1799 the walk goes to
          // 00:01:00:02 as frame 1800.
          if (drop && s == 0 && f < 2 && m % 10 != 0) continue;  // dropped frame numbers
          SMPTE_TIME tc = TC(int(h), int(m), int(s), int(f));
          SMPTE_TIME back = SMPTE_FRAMES2TIME(n);
          // The four bytes are hours, minutes, seconds and frames. SMPTE_TIME2FRAMES uses the
          // format set above, the _WF form takes it as an argument, and both must give n.
          if (std::memcmp(&back, &tc, 4) != 0 || SMPTE_TIME2FRAMES(tc) != n || SMPTE_TIME2FRAMES_WF(tc, format) != n) {
            if (!bad++) firstBad = tc, firstBadN = n;
          }
          ++n;
        }
  EXPECT_EQ(bad, 0u) << "format " << format << ", first at frame " << firstBadN << " " << TcText(firstBad);
  EXPECT_EQ(n, u32(SMPTE_GETIT()[format].perDay)) << format;
  // The day wraps: one frame past the last is midnight again.
  EXPECT_EQ(TcText(SMPTE_FRAMES2TIME(n)), "00:00:00:00") << format;
}

struct Integral {
  s16 format;
  // Given by hand and not read from the table, so that a wrong row cannot shape the walk that
  // checks it.
  u32 fps;
};
class EveryFrame : public TimeTest, public ::testing::WithParamInterface<Integral> {};

TEST_P(EveryFrame, RoundTripsInTheIntegralFormats) { CheckEveryFrame(GetParam().format, GetParam().fps, false); }

INSTANTIATE_TEST_SUITE_P(Formats, EveryFrame,
                         ::testing::Values(Integral{kSMPTE_24, 24}, Integral{kSMPTE_25, 25}, Integral{kSMPTE_30, 30},
                                           Integral{kSMPTE_100, 100}, Integral{kSMPTE_60, 60}, Integral{kSMPTE_50, 50}));

TEST_F(Timecode, EveryFrameOfADayRoundTripsInDropFrame) { CheckEveryFrame(kSMPTE_30DF, 30, true); }

// The fractional rates keep whole frames per second in the timecode, so a timecode second
// holds one frame number more than the rate: frames to timecode and back may lose up to
// three frames (the truncation at each of hours, minutes and frames), never gain one, and
// the timecode still advances with the count.
TEST_F(Timecode, FractionalRatesRoundTripWithinThreeFramesAndStayInOrder) {
  for (s16 format : {kSMPTE_5994, kSMPTE_2997}) {
    SMPTE_SET_FORMAT(format);
    const SMPTE_FORMAT &row = SMPTE_GETIT()[format];
    // The day is cut to whole frames, 2589410.5 to 2589410, and the highest frame number comes
    // from the rate rounded up: 29.97 gives 30 - 1 = 29, 59.94 gives 59.
    u32 D = u32(row.perDay), last = u32(std::ceil(row.perSecond)) - 1;
    u32 bad = 0, backwards = 0, exact = 0;
    u32 prevWord = 0;
    for (u32 n = 0; n < D; ++n) {
      SMPTE_TIME t = SMPTE_FRAMES2TIME(n);
      u32 back = SMPTE_TIME2FRAMES(t);
      // A gained frame has its own test, since n - back is unsigned and only means a loss when
      // back is not above n.
      if (back > n || n - back > 3 || t.hours > 23 || t.minutes > 59 || t.seconds > 59 || t.frames > last) ++bad;
      if (back == n) ++exact;
      // Hours go in the top byte here so that comparing words compares times; the word of
      // SMPTE_TO_WORD has hours lowest and would not sort.
      u32 word = (u32(t.hours) << 24) | (u32(t.minutes) << 16) | (u32(t.seconds) << 8) | t.frames;
      if (n && word < prevWord) ++backwards;
      prevWord = word;
    }
    EXPECT_EQ(bad, 0u) << format;
    EXPECT_EQ(backwards, 0u) << format;
    // The tolerance alone would pass a conversion that is off on each frame, so some frames must
    // come back exact.
    EXPECT_GT(exact, 0u) << format;
  }
  SMPTE_SET_FORMAT(kSMPTE_2997);
  EXPECT_EQ(TcText(SMPTE_FRAMES2TIME(30)), "00:00:01:00");
  EXPECT_EQ(SMPTE_TIME2FRAMES(TC(0, 0, 1, 0)), 29u);
  EXPECT_EQ(TcText(SMPTE_FRAMES2TIME(2589409)), "23:59:59:27");
  SMPTE_SET_FORMAT(kSMPTE_5994);
  EXPECT_EQ(TcText(SMPTE_FRAMES2TIME(60)), "00:00:01:00");
  EXPECT_EQ(SMPTE_TIME2FRAMES(TC(0, 0, 1, 0)), 59u);
}

TEST_F(Timecode, DropFrameCountsAndValidation) {
  SMPTE_SET_FORMAT(kSMPTE_30DF);
  // The cases sit on both sides of the drops. The first minute of ten has 1800 frames and each of
  // the next nine 1798, so ten minutes hold 1800 + 9 * 1798 = 17982, an hour six times that,
  // 107892, and a day 2589408, which wraps to zero.
  struct {
    u32 frames;
    const char *tc;
  } const cases[] = {
      {0, "00:00:00:00"},     {1799, "00:00:59:29"},   {1800, "00:01:00:02"},   {3597, "00:01:59:29"},
      {3598, "00:02:00:02"},  {17981, "00:09:59:29"},  {17982, "00:10:00:00"},  {17983, "00:10:00:01"},
      {17984, "00:10:00:02"}, {19782, "00:11:00:02"},  {107892, "01:00:00:00"}, {2589407, "23:59:59:29"},
      {2589408, "00:00:00:00"},
  };
  for (const auto &c : cases) EXPECT_EQ(TcText(SMPTE_FRAMES2TIME(c.frames)), c.tc) << c.frames;
  EXPECT_EQ(SMPTE_TIME2FRAMES(TC(0, 1, 0, 2)), 1800u);

  // Validation moves a dropped number forward to :02 in place and still returns true. Only frames
  // 0 and 1 of second 0 are touched; minute 10 and second 1 stay as they are.
  SMPTE_TIME t = TC(0, 1, 0, 0);
  EXPECT_TRUE(SMPTE_TIME_VALIDATE(&t));
  EXPECT_EQ(TcText(t), "00:01:00:02");
  t = TC(0, 1, 0, 1);
  SMPTE_TIME_VALIDATE(&t);
  EXPECT_EQ(TcText(t), "00:01:00:02");
  t = TC(0, 10, 0, 0);
  SMPTE_TIME_VALIDATE(&t);
  EXPECT_EQ(TcText(t), "00:10:00:00");
  t = TC(0, 1, 1, 0);
  SMPTE_TIME_VALIDATE(&t);
  EXPECT_EQ(TcText(t), "00:01:01:00");

  // Other formats leave a "dropped" number alone.
  SMPTE_SET_FORMAT(kSMPTE_30);
  t = TC(0, 1, 0, 0);
  EXPECT_TRUE(SMPTE_TIME_VALIDATE(&t));
  EXPECT_EQ(TcText(t), "00:01:00:00");
}

TEST_F(Timecode, AddWrapsAroundMidnightBothWays) {
  EXPECT_EQ(TcText(SMPTE_FRAMES2TIME(2159999)), "23:59:59:24");
  SMPTE_TIME t = TC(23, 59, 59, 24);
  SMPTE_TIMEADD(&t, 1);
  EXPECT_EQ(TcText(t), "00:00:00:00");
  SMPTE_TIMEADD(&t, -1);
  EXPECT_EQ(TcText(t), "23:59:59:24");
  SMPTE_TIMEADD(&t, 2160000 * 3 + 26);  // whole days vanish
  EXPECT_EQ(TcText(t), "00:00:01:00");
  SMPTE_TIMEADD(&t, -2160000);
  EXPECT_EQ(TcText(t), "00:00:01:00");
  // The most negative step has no positive counterpart in 32 bits, so the expected value is worked
  // out in 64 bits: t is at frame 25, 2147483648 % 2160000 = 443648, and 25 + 2160000 - 443648 =
  // 1716377.
  SMPTE_TIMEADD(&t, INT32_MIN);
  EXPECT_EQ(SMPTE_TIME2FRAMES(t), u32((25 + 2160000 - (2147483648LL % 2160000)) % 2160000));
  SMPTE_TIMEADD(nullptr, 1);

  SMPTE_SET_FORMAT(kSMPTE_30DF);
  t = TC(0, 0, 0, 0);
  SMPTE_TIMEADD(&t, -1);
  EXPECT_EQ(TcText(t), "23:59:59:29");
  SMPTE_TIMEADD(&t, 1801);
  EXPECT_EQ(TcText(t), "00:01:00:02");
}

TEST_F(Timecode, DifferenceIsAbsoluteOrTwosComplement) {
  EXPECT_EQ(SMPTE_DIF(TC(0, 0, 0, 5), TC(0, 0, 0, 10), true), 5u);
  // With false the result is the first minus the second in 32-bit wraparound, so a caller gets the
  // sign back by reading it as signed.
  EXPECT_EQ(SMPTE_DIF(TC(0, 0, 0, 5), TC(0, 0, 0, 10), false), u32(-5));
  EXPECT_EQ(SMPTE_DIF(TC(0, 0, 1, 0), TC(0, 0, 0, 10), false), 15u);
  EXPECT_EQ(SMPTE_DIF(TC(0, 0, 1, 0), TC(0, 0, 1, 0), true), 0u);
}

TEST_F(Timecode, TextInAndOut) {
  SMPTE_TIME t{};
  SMPTE_STRING2TIME(&t, QXP("01:02:03:04"));
  EXPECT_EQ(TcText(t), "01:02:03:04");
  SMPTE_STRING2TIME(&t, QXP("10203040"));
  EXPECT_EQ(TcText(t), "10:20:30:40");
  // Nothing is validated: any separator at the third place counts as "no colons".
  SMPTE_STRING2TIME(&t, QXP("01.02.03.04"));
  // "01" ".0" "2." "03" in eight-bit arithmetic: '.' is two below '0'.
  EXPECT_EQ(t.hours, 1);
  EXPECT_EQ(t.minutes, u8(-20));
  EXPECT_EQ(t.seconds, 18);
  EXPECT_EQ(t.frames, 3);
  // A short text reads as if padded with zeros, never past its end.
  SMPTE_STRING2TIME(&t, QXP("12:3"));
  EXPECT_EQ(TcText(t), "12:30:00:00");
  SMPTE_STRING2TIME(&t, QXP(""));
  EXPECT_EQ(TcText(t), "00:00:00:00");
  SMPTE_STRING2TIME(&t, nullptr);
  EXPECT_EQ(TcText(t), "00:00:00:00");

  Str255 s;
  SMPTE_TIME2STRING(TC(1, 2, 3, 4), s, false);
  EXPECT_EQ(Str(s), "01020304");
  SMPTE_TIME2STRING(TC(23, 59, 59, 99), s, true);
  EXPECT_EQ(Str(s), "23:59:59:99");
  SMPTE_TIME2STRING(TC(100, 0, 0, 0), s, true);
  EXPECT_EQ(Str(s), "100:00:00:00");
  SMPTE_TIME2STRING(SMPTE_UNSET(), s, true);
  EXPECT_EQ(Str(s), "--:--:--:--");
  SMPTE_TIME2STRING(SMPTE_UNSET(), s, false);
  EXPECT_EQ(Str(s), "--------");
}

TEST_F(Timecode, TicksInTheFormatsThatHaveThem) {
  // At 25 fps a frame is 2.4 ticks, yet one frame gives 3 and 25 frames give 61, not 60, so ticks
  // are not a plain product there. Formats without ticks give 0 even for one second.
  struct {
    s16 format;
    SMPTE_TIME t;
    u32 ticks;
  } const cases[] = {
      {kSMPTE_24, TC(0, 0, 1, 0), 60},  {kSMPTE_25, TC(0, 0, 1, 0), 61}, {kSMPTE_25, TC(0, 0, 0, 0), 0},
      {kSMPTE_25, TC(0, 0, 0, 1), 3},   {kSMPTE_30, TC(0, 0, 1, 0), 60}, {kSMPTE_30DF, TC(0, 0, 1, 0), 60},
      {kSMPTE_100, TC(0, 0, 1, 0), 60}, {kSMPTE_60, TC(0, 0, 1, 0), 0},  {kSMPTE_2997, TC(0, 0, 1, 0), 0},
  };
  for (const auto &c : cases) {
    SMPTE_SET_FORMAT(c.format);
    EXPECT_EQ(SMPTE_SMPTE2TICKS(c.t), c.ticks) << c.format;
  }
  // The way back cuts to whole frames: 59 ticks at 25 fps are 24.58 frames and give 24. It does
  // not mirror the 61 above, since 60 ticks already make one second.
  struct {
    s16 format;
    u32 ticks;
    const char *tc;
  } const back[] = {
      {kSMPTE_24, 60, "00:00:01:00"},  {kSMPTE_25, 60, "00:00:01:00"}, {kSMPTE_25, 59, "00:00:00:24"},
      {kSMPTE_30, 60, "00:00:01:00"},  {kSMPTE_100, 60, "00:00:01:00"}, {kSMPTE_100, 3, "00:00:00:05"},
      {kSMPTE_50, 60, "00:00:00:00"},
  };
  for (const auto &c : back) {
    SMPTE_SET_FORMAT(c.format);
    EXPECT_EQ(TcText(SMPTE_TICKS2SMPTE(c.ticks)), c.tc) << c.format << " " << c.ticks;
  }
}

TEST_F(Timecode, PackedWordPutsHoursInTheLowByte) {
  EXPECT_EQ(SMPTE_TO_WORD(TC(1, 2, 3, 4)), 0x04030201u);
  EXPECT_EQ(TcText(SMPTE_FROM_WORD(0x04030201u)), "01:02:03:04");
  EXPECT_TRUE(SMPTE_IS_UNSET(SMPTE_FROM_WORD(kSMPTE_UNSET_WORD)));
  EXPECT_FALSE(SMPTE_IS_UNSET(TC(255, 255, 255, 0)));
}

TEST_F(Timecode, StoredRecordsKeepTheirByteLayout) {
  QXT_TIME t = At(150511, 8, 12, 31, 7);
  u8 be[8], le[8];
  QXT_PACK(&t, be);
  QXT_PACK(&t, le, false);
  const u8 wantBe[8] = {8, 12, 31, 7, 0x00, 0x02, 0x4B, 0xEF};
  const u8 wantLe[8] = {8, 12, 31, 7, 0xEF, 0x4B, 0x02, 0x00};
  EXPECT_EQ(std::memcmp(be, wantBe, 8), 0);
  EXPECT_EQ(std::memcmp(le, wantLe, 8), 0);
  QXT_TIME back{};
  QXT_UNPACK(be, &back);
  EXPECT_EQ(StampText(back), StampText(t));
  QXT_UNPACK(le, &back, false);
  EXPECT_EQ(StampText(back), StampText(t));
  QXT_TIME neg = At(-1, 0, 0, 0, 0);
  QXT_PACK(&neg, be);
  EXPECT_EQ(be[4] & be[5] & be[6] & be[7], 0xFF);

  QXT_TIME sw = t;
  QXT_SWIXEL(&sw);
  EXPECT_EQ(u32(sw.day), 0xEF4B0200u);
  EXPECT_EQ(QXT_SWIXEL(&sw)->day, 150511);

  QXD_DURATION d{};
  d.frames = 1;
  d.seconds = 2;
  d.minutes = 3;
  d.hours = 4;
  d.days = 0x0102;
  d.total = 0x0A0B0C0D;
  u8 db[16];
  QXD_PACK(&d, db);
  // db is not initialised, so the zeros at 6 to 11 must be written by the pack itself. days lies
  // at 4 and total at 12, high byte first by default.
  const u8 wantD[16] = {1, 2, 3, 4, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(std::memcmp(db, wantD, 16), 0);
  QXD_DURATION dback{};
  QXD_UNPACK(db, &dback);
  EXPECT_EQ(std::memcmp(&dback, &d, sizeof d), 0);
  QXD_SWIXEL(&dback);
  EXPECT_EQ(dback.days, 0x0201);
  EXPECT_EQ(dback.total, 0x0D0C0B0Au);
}

}  // namespace
