// Timecode, time stamps, durations, the calendar, date and time texts, schedules and mail
// dates. The arithmetic follows the original single-precision rules wherever results within
// one day depend on them (the fractional rates make frame counts and timecode disagree by a
// frame, and stored logs rely on that); counts that span days are split in double precision
// so that long durations keep every frame.
#include "qx_date.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bytes.h"
#include "clock.h"
#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"

// ---- program-wide state ---------------------------------------------------------------------

[[gnu::section(".idle_pass")]] std::atomic<s16> gTFORMAT{kSMPTE_25};
// Holds the perSecond value of the current format. SMPTE_SET_FORMAT stores it together with
// gTFORMAT and gFrameRule, so a change of rate has to go through that function for the three to
// agree.
std::atomic<float> gFPS{25.0f};

namespace {

// The format table. It is constant from the start (so nothing can read it half filled or
// divide by zero before start-up), and read by the clock on any thread.
constexpr SMPTE_FORMAT gSMTPE[kSMPTE_FORMAT_COUNT] = {
    {41, 24.0f, 1440.0f, 86400.0f, 2073600.0f},
    {40, 25.0f, 1500.0f, 90000.0f, 2160000.0f},
    {33, 30.0f, 1800.0f, 108000.0f, 2592000.0f},
    {33, 30.0f, 1800.0f, 108000.0f, 2589408.0f},
    {10, 100.0f, 6000.0f, 360000.0f, 8640000.0f},
    {16, 59.94f, 3596.4f, 215784.0f, 5178816.0f},
    {16, 60.0f, 3600.0f, 216000.0f, 5184000.0f},
    {20, 50.0f, 3000.0f, 180000.0f, 4320000.0f},
    {33, 29.970029830932617f, 1798.2017822265625f, 107892.109375f, 2589410.5f},
};

// The last frame number of each format, its rate rounded up less one: worked out here once, as
// the clock asks for it at every pass.
constexpr u32 rate_rounded_up(float perSecond) {
  // The cast drops the fraction, and the comparison adds one back if there was any: 59.94 gives
  // 59, which is less than 59.94, so 60; 25.0 gives 25 and stays.
  const u32 whole = u32(perSecond);
  return float(whole) < perSecond ? whole + 1 : whole;
}
// Built by a lambda evaluated at compile time, so the table is a constant that needs no start-up
// code. The rate 59.94 rounds up to 60 and its last frame is 59.
constexpr auto kLastFrame = [] {
  std::array<u32, kSMPTE_FORMAT_COUNT> last{};
  for (int i = 0; i < kSMPTE_FORMAT_COUNT; ++i) last[i] = rate_rounded_up(gSMTPE[i].perSecond) - 1;
  return last;
}();
static_assert(kLastFrame[kSMPTE_25] == 24 && kLastFrame[kSMPTE_5994] == 59 && kLastFrame[kSMPTE_2997] == 29);

// The current format's frame length (low word, milliseconds) and last frame (high word), set
// with the format: the clock reads them at every pass, and the tables above lie on a page of
// constants that the pass would touch for these two numbers alone.
constexpr u64 frame_rule(s16 format) { return u64(kLastFrame[format]) << 32 | u32(gSMTPE[format].ms); }
// Both numbers share one atomic, so a reader gets the length and the last frame of the same format
// even while another thread changes it. At 25 frames a second the low word is 40 and the high word
// 24.
[[gnu::section(".idle_pass")]] std::atomic<u64> gFrameRule{frame_rule(kSMPTE_25)};

// Drop-frame constants: frames in ten minutes, in a dropping minute, in an hour.
constexpr u32 kDF_TEN_MINUTES = 17982;
// A dropping minute has 30 * 60 - 2 = 1798 frames. Nine of those and one full minute of 1800 make
// the 17982 of ten minutes, and six times that makes the hour.
constexpr u32 kDF_MINUTE = 1798;
constexpr u32 kDF_HOUR = 107892;

// The last time taken by QXT_GET, for readers on other threads.
[[gnu::section(".idle_pass")]] std::atomic<u64> gLastPacked{0};

// Date settings beyond DT_INTL that the texts need (words, suffixes), loaded with it.
CLK_INTL gIntl;
// Becomes true in _DTU_INIT once gIntl and gDATE are filled. Functions that need names, words or
// the separator go through ensure_loaded first.
bool gDateLoaded = false;

const QXP kModule("QX");

// An out-of-range value in the program-wide setting reads as 25 frames a second, so row() can
// index the table without a check of its own.
s16 current_format() {
  s16 f = gTFORMAT.load(std::memory_order_relaxed);
  return (f >= 0 && f < kSMPTE_FORMAT_COUNT) ? f : s16(kSMPTE_25);
}
const SMPTE_FORMAT &row() { return gSMTPE[current_format()]; }

// Float or double to u32, truncated towards zero, with negatives and NaN at 0 and large
// values at the top.
u32 clamp_u32(double v) {
  // Written as a negated "greater than" because every comparison with NaN is false: NaN lands here
  // with the negatives, before a cast whose result the language leaves undefined.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(v);
}
float trunc_floor0(float v) { return v > 0.0f ? std::trunc(v) : 0.0f; }

// C++ division cuts towards zero; this rounds down instead. For -1 by 4 the quotient is 0 with a
// remainder and unlike signs, so the result is -1. The divisor must not be zero.
s64 floor_div(s64 a, s64 b) {
  s64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// With a positive divisor the result lies from 0 to b - 1 even for negative a: -1 by 86400 gives
// 86399, the last second of the day before.
s64 floor_mod(s64 a, s64 b) { return a - floor_div(a, b) * b; }

// Day numbers wrap like the 32-bit field they live in.
s32 day_add(s32 day, s64 delta) { return s32(u32(u64(s64(day) + delta))); }

void append(std::string &s, ConstStringPtr counted) {
  s += pstr::view(counted);
}
// The width is a minimum, filled with leading zeros: 7 at width 2 gives "07", while 123 at width 2
// stays "123".
void append_num(std::string &s, s64 v, int width = 1) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  s += buf;
}
void append_two(std::string &s, s64 v) { append_num(s, v, 2); }

bool same_time(SMPTE_TIME a, SMPTE_TIME b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.frames == b.frames;
}

// -1, 0, 1 by day number, then hours, minutes, seconds, frames.
int order(const QXT_TIME &a, const QXT_TIME &b) {
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  const u8 x[4] = {a.time.hours, a.time.minutes, a.time.seconds, a.time.frames};
  const u8 y[4] = {b.time.hours, b.time.minutes, b.time.seconds, b.time.frames};
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Packing day and time into one 64-bit word lets QXT_SET_LAST publish a whole stamp in a single
// store. The packed values are not in time order, since the hours sit in the lowest byte.
u64 pack_stamp(const QXT_TIME &t) { return (u64(u32(t.day)) << 32) | SMPTE_TO_WORD(t.time); }
QXT_TIME unpack_stamp(u64 v) {
  QXT_TIME t;
  t.time = SMPTE_FROM_WORD(u32(v));
  t.day = s32(u32(v >> 32));
  return t;
}

void ensure_loaded() {
  if (!gDateLoaded) _DTU_INIT();
}

// An item of the date texts' string list; the platform's settings stand in for a missing
// resource.
constexpr s16 kDATE_STRINGS = 2051;
// Item numbers used here: 2 to 8 are header day names from Sunday, 9 to 20 header months, 21 the
// time suffix, 22 to 28 long day names, 69 to 71 the words for day, month and year, 73 and 74 the
// singular and plural of days. A resource text wins over the built-in one, and an item known to
// neither adds nothing.
void date_string(s16 item, std::string &s) {
  ensure_loaded();
  StringPtr res = GETRESSTR(kDATE_STRINGS, item);
  if (res && res[0]) {
    append(s, res);
    return;
  }
  static const char *const kHeaderDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kHeaderMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (item >= 2 && item <= 8)
    s += kHeaderDays[item - 2];
  else if (item >= 9 && item <= 20)
    s += kHeaderMonths[item - 9];
  else if (item == 21)
    append(s, gIntl.timeSuffix);
  else if (item >= 22 && item <= 28)
    append(s, gDATE.dayLong[item - 22]);
  else if (item == 69)
    append(s, gIntl.dayWord);
  else if (item == 70)
    append(s, gIntl.monthWord);
  else if (item == 71)
    append(s, gIntl.yearWord);
  else if (item == 73)
    append(s, gIntl.oneDay);
  else if (item == 74)
    append(s, gIntl.manyDays);
}

// A header word without the separators a string list may carry with it.
void header_word(s16 item, std::string &s) {
  // Collected in a string of its own, so that the trimming cannot eat separators already at the
  // end of s.
  std::string w;
  date_string(item, w);
  while (!w.empty() && (w.back() == ' ' || w.back() == ',')) w.pop_back();
  s += w;
}

// " +hhmm", " -hhmm" of the offset from GMT; zero gives " +0000".
void append_offset(std::string &s, s32 offset) {
  // The offset is in seconds: 19800 gives 5 hours and 1800 seconds over, so " +0530". Seconds
  // beyond whole minutes are dropped.
  s += offset < 0 ? " -" : " +";
  // Widened before the sign is turned, as the lowest 32-bit value has no positive counterpart in
  // 32 bits.
  s64 a = offset < 0 ? -s64(offset) : s64(offset);
  append_two(s, a / 3600);
  append_two(s, (a % 3600) / 60);
}

s32 gmt_offset() {
  MachineLocation loc{};
  ReadLocation(&loc);
  return loc.gmtDelta;
}

}  // namespace

// ---- stored forms -------------------------------------------------------------------------------

static_assert(kQXT_STORED_SIZE == 8 && kQXD_STORED_SIZE == 16 && kQXS_STORED_SIZE == 1364);

namespace {
// The stored forms come in either byte order, chosen by the caller.
void put32(u8 *p, u32 v, bool be) { be ? bytes::put_u32_be(p, v) : bytes::put_u32_le(p, v); }
u32 get32(const u8 *p, bool be) { return be ? bytes::get_u32_be(p) : bytes::get_u32_le(p); }
void put16(u8 *p, u16 v, bool be) { be ? bytes::put_u16_be(p, v) : bytes::put_u16_le(p, v); }
u16 get16(const u8 *p, bool be) { return be ? bytes::get_u16_be(p) : bytes::get_u16_le(p); }
}  // namespace

// Eight bytes: hours, minutes, seconds and frames as single bytes, then the day at offset 4. Only
// the day depends on the byte order. A null argument leaves the output untouched.
void QXT_PACK(const QXT_TIME *t, u8 *out, bool big_endian) {
  if (!t || !out) return;
  out[0] = t->time.hours;
  out[1] = t->time.minutes;
  out[2] = t->time.seconds;
  out[3] = t->time.frames;
  put32(out + 4, u32(t->day), big_endian);
}

void QXT_UNPACK(const u8 *in, QXT_TIME *t, bool big_endian) {
  if (!in || !t) return;
  t->time = {in[0], in[1], in[2], in[3]};
  t->day = s32(get32(in + 4, big_endian));
}

// Sixteen bytes, with the time fields in the reverse order of QXT_PACK: frames first, hours last.
// Days follow at offset 4, the six reserved bytes at 6 and the total at 12. QXD_UNPACK must mirror
// this layout.
void QXD_PACK(const QXD_DURATION *d, u8 *out, bool big_endian) {
  if (!d || !out) return;
  out[0] = d->frames;
  out[1] = d->seconds;
  out[2] = d->minutes;
  out[3] = d->hours;
  put16(out + 4, d->days, big_endian);
  std::memcpy(out + 6, d->reserved, 6);
  put32(out + 12, d->total, big_endian);
}

void QXD_UNPACK(const u8 *in, QXD_DURATION *d, bool big_endian) {
  if (!in || !d) return;
  d->frames = in[0];
  d->seconds = in[1];
  d->minutes = in[2];
  d->hours = in[3];
  d->days = get16(in + 4, big_endian);
  std::memcpy(d->reserved, in + 6, 6);
  d->total = get32(in + 12, big_endian);
}

// Swaps in place, so a second call restores the value. The time fields are single bytes and have
// no byte order; the day is the one field that needs it. Null is passed back as it came.
QXT_TIME *QXT_SWIXEL(QXT_TIME *t) {
  if (t) t->day = s32(bytes::swap32(u32(t->day)));
  return t;
}

QXD_DURATION *QXD_SWIXEL(QXD_DURATION *d) {
  if (d) {
    d->days = bytes::swap16(d->days);
    d->total = bytes::swap32(d->total);
  }
  return d;
}

// Good for storing and for testing equality, not for ordering: one hour gives the word 1, while a
// single frame gives 0x01000000. Use frame counts or order() to tell which time is earlier.
// SMPTE_FROM_WORD takes the bytes apart in the same order.
[[gnu::hot]] u32 SMPTE_TO_WORD(SMPTE_TIME t) {
  return (u32(t.frames) << 24) | (u32(t.seconds) << 16) | (u32(t.minutes) << 8) | u32(t.hours);
}

SMPTE_TIME SMPTE_FROM_WORD(u32 w) { return {u8(w), u8(w >> 8), u8(w >> 16), u8(w >> 24)}; }

bool SMPTE_IS_UNSET(SMPTE_TIME t) { return SMPTE_TO_WORD(t) == kSMPTE_UNSET_WORD; }
// 0xFF lies beyond the range of hours, minutes and seconds, so this marker cannot be mistaken for
// a time of day. Test for it before any arithmetic, which would take the bytes as numbers.
SMPTE_TIME SMPTE_UNSET() { return {0xFF, 0xFF, 0xFF, 0xFF}; }
QXT_TIME QXT_UNSET() { return {SMPTE_UNSET(), -1}; }

// ---- format ---------------------------------------------------------------------------------------

const SMPTE_FORMAT *SMPTE_GETIT() { return gSMTPE; }

s16 SMPTE_GET_FORMAT() { return gTFORMAT.load(std::memory_order_relaxed); }

void SMPTE_SET_FORMAT(s16 format) {
  // An unknown number is reported and the format in force stays as it was.
  if (format < 0 || format >= kSMPTE_FORMAT_COUNT) {
    QX_CORE_ERROR(QXP("Unknown timecode format"), format, QXP("SMPTE_SET_FORMAT"));
    return;
  }
  // Three separate relaxed stores: a thread reading in between can pair the new format with the
  // old rate. Code that needs values which belong together should take them from one source, as
  // QXT_RTC_GET does with gFrameRule.
  gTFORMAT.store(format, std::memory_order_relaxed);
  gFrameRule.store(frame_rule(format), std::memory_order_relaxed);
  gFPS.store(gSMTPE[format].perSecond, std::memory_order_relaxed);
}

// ---- timecode ---------------------------------------------------------------------------------------

SMPTE_TIME SMPTE_FRAMES2TIME(u32 n) {
  SMPTE_TIME t;
  if (current_format() == kSMPTE_30DF) {
    // Drop-frame skips labels, not frames, so the skipped labels are added back and the sum is
    // split at a plain 30 a second. Every ten minutes skip 18 labels: frame 17982 becomes 18000,
    // which reads 00:10:00:00.
    u64 d = n / kDF_TEN_MINUTES;
    u64 m = n % kDF_TEN_MINUTES;
    u64 e = u64(n) + 18 * d;
    // Within ten minutes, two labels are added for each dropping minute begun. Frame 1799 adds
    // none and reads 00:00:59:29; frame 1800 gives 1798 / 1798 = 1, becomes 1802 and reads
    // 00:01:00:02. The test on m keeps the unsigned m - 2 from wrapping for 0 and 1.
    if (m > 1) e += 2 * ((m - 2) / kDF_MINUTE);
    t.frames = u8(e % 30);
    t.seconds = u8((e / 30) % 60);
    t.minutes = u8((e / 1800) % 60);
    t.hours = u8((e / 108000) % 24);
    return t;
  }
  const SMPTE_FORMAT &f = row();
  // Single precision, one rounding per step, as the frame counts of stored logs were made.
  float x = float(n);
  // Hours, minutes, seconds and frames are peeled off in turn. At 25 frames a second, 91526 leaves
  // 1526 after one hour, 26 after one minute and 1 after one second: 01:01:01:01.
  float h = std::trunc(x / f.perHour);
  float hp = h * f.perHour;
  // The division may round up to the next whole number, which would make this remainder negative.
  // trunc_floor0 holds it at zero and drops the fraction that the fractional rates leave.
  float r = trunc_floor0(x - hp);
  float m = std::trunc(r / f.perMinute);
  float mp = m * f.perMinute;
  r = trunc_floor0(r - mp);
  float s = std::trunc(r / f.perSecond);
  float sp = s * f.perSecond;
  float fr = trunc_floor0(r - sp);
  // Hours wrap at 24, so the result is a time of day and whole days are lost. Callers that need
  // the days split them off first, as QXD_MAKE_FROM_FRAMES does.
  t.hours = u8(clamp_u32(h) % 24);
  t.minutes = u8(clamp_u32(m));
  t.seconds = u8(clamp_u32(s));
  t.frames = u8(clamp_u32(fr));
  return t;
}

u32 SMPTE_TIME2FRAMES_WF(SMPTE_TIME t, s16 format) {
  if (format < 0 || format >= kSMPTE_FORMAT_COUNT) {
    QX_CORE_ERROR(QXP("Unknown timecode format"), format, QXP("SMPTE_TIME2FRAMES_WF"));
    return 0;
  }
  // The inverse of the drop-frame branch in SMPTE_FRAMES2TIME: 00:01:00:02 gives 2 + 1798 = 1800.
  // The last term adds back the two labels that minutes 0, 10, 20 and so on do not drop, so ten
  // minutes give 17980 + 2 = 17982.
  if (format == kSMPTE_30DF)
    return u32(t.frames) + 30u * t.seconds + kDF_HOUR * t.hours + kDF_MINUTE * t.minutes + 2u * (t.minutes / 10u);
  const SMPTE_FORMAT &f = gSMTPE[format];
  // Summed in double and truncated once at the end. With 59.94 frames a second, 00:00:01:00 comes
  // to 59, and SMPTE_FRAMES2TIME(59) reads 00:00:00:59: a round trip can lose a frame.
  double sum = double(t.frames) + double(t.hours) * double(f.perHour);
  sum += double(t.minutes) * double(f.perMinute);
  sum += double(t.seconds) * double(f.perSecond);
  return clamp_u32(sum);
}

u32 SMPTE_TIME2FRAMES(SMPTE_TIME t) { return SMPTE_TIME2FRAMES_WF(t, current_format()); }

// Moves the time round the clock face and says nothing about crossing midnight. The duration
// functions find that out by comparing frame counts before and after.
void SMPTE_TIMEADD(SMPTE_TIME *t, s32 delta) {
  if (!t) return;
  s64 D = s64(row().perDay);
  s64 d = delta;
  // Turns a negative step into the equal step forward. At 25 frames a second a day has 2160000
  // frames, so -1 becomes 2159999 and midnight goes to 23:59:59:24. A whole number of days back
  // gives D itself, which the last remainder brings to 0.
  d = d < 0 ? D - ((-d) % D) : d % D;
  s64 x = ((s64(SMPTE_TIME2FRAMES(*t)) % D) + d) % D;
  *t = SMPTE_FRAMES2TIME(u32(x));
}

// Works within one day and does not look for the shorter way round midnight. With absolute set the
// order of the arguments does not matter.
u32 SMPTE_DIF(SMPTE_TIME a, SMPTE_TIME b, bool absolute) {
  u32 fa = SMPTE_TIME2FRAMES(a), fb = SMPTE_TIME2FRAMES(b);
  if (fb > fa && absolute) return fb - fa;
  return fa - fb;  // two's complement when b is later
}

// In drop-frame the labels 00 and 01 do not exist at the start of a minute, except for every
// tenth: 00:01:00:00 is moved to 00:01:00:02. Left alone it would count as 1798, the same as
// 00:00:59:28. The result is true in all cases.
bool SMPTE_TIME_VALIDATE(SMPTE_TIME *t) {
  if (t && current_format() == kSMPTE_30DF && t->seconds == 0 && t->minutes % 10 != 0 && t->frames < 2)
    t->frames = 2;
  return true;
}

// A colon as the third character selects the form "hh:mm:ss:ff"; otherwise the digits are taken as
// "hhmmssff". Text may be short: "10:30" gives 10:30:00:00. Characters are taken to be digits and
// fields are not checked for range.
void SMPTE_STRING2TIME(SMPTE_TIME *t, ConstStringPtr text) {
  if (!t) return;
  // Characters past the end of the text read as '0'.
  auto at = [&](int i) -> u8 { return (text && i <= text[0]) ? text[i] : u8('0'); };
  auto pair = [&](int i) -> u8 { return u8(10 * u8(at(i) - '0') + u8(at(i + 1) - '0')); };
  if (at(3) == ':') {
    *t = {pair(1), pair(4), pair(7), pair(10)};
  } else {
    *t = {pair(1), pair(3), pair(5), pair(7)};
  }
}

// With colons and two-digit fields the text is 11 characters long. QXT_TO_STRING relies on that
// when it cuts frames or seconds off the end.
void SMPTE_TIME2STRING(SMPTE_TIME t, StringPtr text, bool colons) {
  if (!text) return;
  if (SMPTE_IS_UNSET(t)) {
    STR_FROM_CP1252(colons ? "--:--:--:--" : "--------", text);
    return;
  }
  std::string s;
  const u8 parts[4] = {t.hours, t.minutes, t.seconds, t.frames};
  for (int i = 0; i < 4; ++i) {
    if (i && colons) s += ':';
    append_two(s, parts[i]);
  }
  STR_FROM_CP1252(s, text);
}

u32 SMPTE_SMPTE2TICKS(SMPTE_TIME t) {
  float f = float(SMPTE_TIME2FRAMES(t));
  switch (current_format()) {
    case kSMPTE_24: return clamp_u32(f * 2.5f);
    case kSMPTE_25: {
      u32 v = clamp_u32(f * 2.4f);
      // One more than the truncated value, so that the way back finds the same frame: frame 1
      // gives 2.4, then 2, then 3 ticks, and SMPTE_TICKS2SMPTE makes 1.25 of 3, frame 1 again. Two
      // ticks would give 0.83 and frame 0.
      return v ? v + 1 : 0;
    }
    case kSMPTE_30:
    case kSMPTE_30DF: return clamp_u32(f * 2.0f);
    case kSMPTE_100: return clamp_u32(f * 0.6f);
    default: return 0;
  }
}

SMPTE_TIME SMPTE_TICKS2SMPTE(u32 ticks) {
  double factor;
  switch (current_format()) {
    case kSMPTE_24: factor = 0.4; break;
    case kSMPTE_25: factor = 0.41666666667; break;
    case kSMPTE_30:
    case kSMPTE_30DF: factor = 0.5; break;
    case kSMPTE_100: factor = 1.67; break;
    default: return {0, 0, 0, 0};
  }
  return SMPTE_FRAMES2TIME(clamp_u32(double(ticks) * factor));
}

// ---- time stamps ----------------------------------------------------------------------------------

const QXT_TIME *QXT_GET(QXT_TIME *out) {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  QXT_SET_LAST(&now);
  if (out) *out = now;
  return &ap.lastTime;
}

const QXT_TIME *QXT_GET_LAST(QXT_TIME *out) {
  // Copied from the packed word, not from ap.lastTime, so a reader on another thread gets day and
  // time from one and the same stamp.
  if (out) *out = unpack_stamp(gLastPacked.load(std::memory_order_acquire));
  return &ap.lastTime;
}

[[gnu::hot]] void QXT_SET_LAST(const QXT_TIME *t) {
  if (!t) return;
  ap.lastTime = *t;
  // Release here pairs with the acquire in QXT_GET_LAST. The record in ap is written first and
  // serves the pointers that QXT_GET and QXT_GET_LAST return.
  gLastPacked.store(pack_stamp(*t), std::memory_order_release);
}

// Fills out with local time from the platform and returns the microseconds within the second, or 0
// if the clock could not be read. Unlike QXT_GET it does not record the reading as the last time.
[[gnu::hot]] u32 QXT_RTC_GET(QXT_TIME *out) {
  u32 seconds = 0;
  s32 micros = 0;
  s32 rc = -1;
  // The platform has been seen to answer 0 right after a clock change; read again.
  for (int i = 0; i < 3; ++i) {
    rc = CLK_GET_LOCAL_TIME(&seconds, &micros);
    // Leaves on an error or on any time other than 0, so the clock is read again just for the
    // doubtful answer, three times at most.
    if (rc != 0 || seconds != 0) break;
  }
  QXT_TIME t{};
  // After a failure the stamp is midnight of kQXT_DAY_1904, with zero frames.
  APPLE2QXT(rc == 0 ? seconds : 0, &t);
  if (rc == 0 && micros > 0) {
    const u64 rule = gFrameRule.load(std::memory_order_relaxed);
    // Milliseconds divided by the whole-millisecond frame length. At 24 frames a second the length
    // is 41, so 999 ms would give frame 24; the cap in the high word brings it back to 23.
    const u32 frame = u32(micros / 1000) / u32(rule);
    t.time.frames = u8(std::min(frame, u32(rule >> 32)));
  }
  if (out) *out = t;
  return rc == 0 ? u32(micros) : 0;
}

// Equal stamps count as after, so this answers "has this moment been reached". A null on either
// side gives false.
[[gnu::hot]] bool QXT_AFTER(const QXT_TIME *a, const QXT_TIME *b) {
  if (!a || !b) return false;
  return order(*a, *b) >= 0;
}

// Returns 1 when a is later, -1 when b is, and 0 for equal stamps or a null. The difference is
// cleared first and then holds the distance without a sign; the result tells the direction.
s32 QXT_COMPARE(const QXT_TIME *a, const QXT_TIME *b, QXD_DURATION *difference) {
  if (difference) std::memset(difference, 0, sizeof *difference);
  if (!a || !b) return 0;
  if (order(*a, *b) == 0) return 0;
  u32 c = SMPTE_TIME2FRAMES(a->time), e = SMPTE_TIME2FRAMES(b->time);
  float perDay = row().perDay;
  // The later time less the earlier one, borrowing a day when its frames are fewer.
  const bool aLater = a->day > b->day || (a->day == b->day && c > e);
  const QXT_TIME &later = aLater ? *a : *b, &earlier = aLater ? *b : *a;
  const u32 fl = aLater ? c : e, fe = aLater ? e : c;
  s64 days = s64(later.day) - earlier.day;
  u32 f = fl - fe;
  // The later stamp can have the smaller time of day. At 25 frames a second, from 23:00 to 01:00
  // the next day: 90000 + 2160000 - 2070000 = 180000 frames, two hours, and the one day between
  // them is used up by the borrowing.
  if (fl < fe) {
    float x = float(fl) + perDay;
    f = clamp_u32(x - float(fe));
    --days;
  }
  const s32 result = aLater ? 1 : -1;
  if (difference) {
    difference->days = u16(days);
    // Here total counts the frames beyond whole days. In a duration made by QXD_MAKE_FROM_FRAMES
    // it holds the full count, days included, so the two must not be mixed.
    difference->total = f;
    SMPTE_TIME tod = SMPTE_FRAMES2TIME(f);
    difference->hours = tod.hours;
    difference->minutes = tod.minutes;
    difference->seconds = tod.seconds;
    difference->frames = tod.frames;
  }
  return result;
}

SMPTE_TIME QXD_TIME_OF_DAY(const QXD_DURATION *d) {
  if (!d) return {0, 0, 0, 0};
  return {d->hours, d->minutes, d->seconds, d->frames};
}

void QXT_ADD_DURATION(QXT_TIME *t, const QXD_DURATION *d) {
  if (!t || !d) return;
  u32 a = SMPTE_TIME2FRAMES(t->time);
  u32 b = SMPTE_TIME2FRAMES(QXD_TIME_OF_DAY(d));
  SMPTE_TIMEADD(&t->time, s32(std::min<u32>(b, 0x7FFFFFFF)));
  // The added time of day is less than a day, so a count lower than before means midnight was
  // passed: 23:00 plus two hours gives 01:00 and one day more. Whole days of the duration are
  // added after that.
  if (SMPTE_TIME2FRAMES(t->time) < a) t->day = day_add(t->day, 1);
  t->day = day_add(t->day, d->days);
}

void QXT_SUB_DURATION(QXT_TIME *t, const QXD_DURATION *d) {
  if (!t || !d) return;
  u32 a = SMPTE_TIME2FRAMES(t->time);
  u32 b = SMPTE_TIME2FRAMES(QXD_TIME_OF_DAY(d));
  SMPTE_TIMEADD(&t->time, -s32(std::min<u32>(b, 0x7FFFFFFF)));
  // The mirror of the test in QXT_ADD_DURATION: a higher count after going back means the time
  // wrapped to the evening before.
  if (SMPTE_TIME2FRAMES(t->time) > a) t->day = day_add(t->day, -1);
  t->day = day_add(t->day, -s64(d->days));
}

void QXT_ADD_FRAMES(QXT_TIME *t, u32 frames) {
  if (!t || !frames) return;
  QXD_DURATION d;
  // Split into days and rest first, since SMPTE_TIMEADD discards whole days.
  QXD_MAKE_FROM_FRAMES(&d, frames);
  QXT_ADD_DURATION(t, &d);
}

void QXT_SUB_FRAMES(QXT_TIME *t, u32 frames) {
  if (!t || !frames) return;
  QXD_DURATION d;
  QXD_MAKE_FROM_FRAMES(&d, frames);
  QXT_SUB_DURATION(t, &d);
}

// Works on the clock fields without going through frame counts, so the result does not depend on
// the timecode format and the frames field stays as it is.
void QXT_ADD_SECONDS(QXT_TIME *t, u32 seconds) {
  if (!t || !seconds) return;
  // Added up in 64 bits, as seconds may be close to the top of its own type.
  u64 total = u64(t->time.seconds) + 60u * u64(t->time.minutes) + 3600u * u64(t->time.hours) + seconds;
  t->time.seconds = u8(total % 60);
  t->time.minutes = u8((total / 60) % 60);
  u64 hours = total / 3600;
  t->time.hours = u8(hours % 24);
  t->day = day_add(t->day, s64(hours / 24));
}

// Counts seconds from midnight of kQXT_DAY_1904. 90061 seconds give one day and 3661 over, so the
// next day at 01:01:01. The frames are set to 0.
bool APPLE2QXT(u32 seconds, QXT_TIME *out) {
  if (!out) return false;
  u32 r = seconds % 86400;
  out->day = s32(seconds / 86400) + kQXT_DAY_1904;
  out->time = {u8(r / 3600), u8((r / 60) % 60), u8(r % 60), 0};
  return true;
}

bool DT_SYS_TO_QXT(QXT_TIME *out, u32 seconds) { return APPLE2QXT(seconds, out); }

// A day outside the range gives false with the nearest end of the range in out, 0 or all ones. A
// null stamp gives 0 and false. Frames are dropped.
bool QXT2APPLE(const QXT_TIME *t, u32 *out) {
  u32 dummy;
  if (!out) out = &dummy;
  if (!t || t->day < kQXT_DAY_1904) {
    *out = 0;
    return false;
  }
  if (t->day > kQXT_DAY_2040) {
    *out = 0xFFFFFFFFu;
    return false;
  }
  // Formed in 64 bits and then held at the top, because 32 bits of seconds end partway through a
  // day, after 49710 days and about six and a half hours. A held value still returns true.
  u64 s = u64(t->day - kQXT_DAY_1904) * 86400 + u64(t->time.hours) * 3600 + u64(t->time.minutes) * 60 + t->time.seconds;
  *out = u32(std::min<u64>(s, 0xFFFFFFFFu));
  return true;
}

u32 DT_QXT_TO_SYS(const QXT_TIME *t) {
  u32 s = 0;
  QXT2APPLE(t, &s);
  return s;
}

u32 DT_GDN_TO_MAC(s32 day) {
  if (day < kQXT_DAY_1904) return 0;
  if (day > kQXT_DAY_2040) return 0xFFFFFFFFu;
  return u32(day - kQXT_DAY_1904) * 86400u;
}

// ---- durations ------------------------------------------------------------------------------------

void QXD_MAKE_FROM_FRAMES(QXD_DURATION *d, u32 frames) {
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  double perDay = row().perDay;
  // Days are split off in double precision before the single-precision split of the rest. At 25
  // frames a second, 2160026 gives one day and 26 frames, so 1 second and 1 frame. No rate in the
  // table lets a 32-bit count reach more than 2071 days, so days fits its 16 bits.
  u32 days = clamp_u32(std::floor(double(frames) / perDay));
  double rest = double(frames) - double(days) * perDay;
  SMPTE_TIME tod = SMPTE_FRAMES2TIME(clamp_u32(rest));
  d->days = u16(days);
  d->hours = tod.hours;
  d->minutes = tod.minutes;
  d->seconds = tod.seconds;
  d->frames = tod.frames;
  d->total = frames;
}

// Rebuilt from the fields; total is not consulted, so a duration from QXT_COMPARE gives its days
// as well. Counts past 32 bits are held at the top.
u32 QXD_TO_FRAMES(const QXD_DURATION *d) {
  if (!d) return 0;
  double v = double(SMPTE_TIME2FRAMES(QXD_TIME_OF_DAY(d))) + double(d->days) * double(row().perDay);
  return clamp_u32(v);
}

// For durations too long for QXD_TO_FRAMES: the sum is not capped at 32 bits. Here the parts are
// truncated one by one, not the sum, so with fractional rates the two can differ slightly.
u64 QXD_TO_QXUInt64(const QXD_DURATION *d) {
  if (!d) return 0;
  const SMPTE_FORMAT &f = row();
  auto part = [](double v) -> u64 { return v > 0.0 ? u64(v) : 0; };
  return u64(d->frames) + part(d->seconds * double(f.perSecond)) + part(d->minutes * double(f.perMinute)) +
         part(d->hours * double(f.perHour)) + part(d->days * double(f.perDay));
}

s32 QXD_COMPARE(const QXD_DURATION *a, const QXD_DURATION *b) {
  if (!a || !b) return 0;
  if (a->days != b->days) return a->days < b->days ? -1 : 1;
  SMPTE_TIME x = QXD_TIME_OF_DAY(a), y = QXD_TIME_OF_DAY(b);
  if (same_time(x, y)) return 0;
  u32 fx = SMPTE_TIME2FRAMES(x), fy = SMPTE_TIME2FRAMES(y);
  // Different labels can stand for the same frame and then count as equal: in drop-frame
  // 00:01:00:00 and 00:00:59:28 both give 1798.
  if (fx == fy) return 0;
  return fx < fy ? -1 : 1;
}

// ---- calendar ---------------------------------------------------------------------------------------

s16 MONTH_LEN[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Changes the shared MONTH_LEN table until DT_RESET_FEB_LENGTH is called. The calendar functions
// here use kMonthDays through month_len and are not affected.
void DT_SET_FEB_LENGTH(s32 year) { MONTH_LEN[2] = DT_IS_LEAP_YEAR(year) ? 29 : 28; }
void DT_RESET_FEB_LENGTH() { MONTH_LEN[2] = 28; }

namespace {
constexpr s16 kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// 577735 days after that date falls on 15 October 1582, so day 0 is the first day of the Gregorian
// calendar. Earlier dates have negative numbers under the same leap-year rules.
constexpr s64 kDaysToGregorian = 577735;  // 1 January of year 1 to day 0

bool leap(s64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
s64 month_len(s64 m, s64 y) { return (m == 2 && leap(y)) ? 29 : kMonthDays[m]; }

// Day number of a proleptic Gregorian date; months past 12 carry into later years and days
// past the month's end into later months.
s64 gdn_of(s64 y, s64 m, s64 d) {
  // Month 14 of 2023 becomes month 2 of 2024. This comes before the loop, which must index the
  // month table from 1 to 12.
  if (m > 12) {
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
  }
  s64 before = 0;
  for (s64 i = 1; i < m; ++i) before += month_len(i, y);
  // 365 days a year plus the leap days of the years before y. floor_div rounds down, which keeps
  // the count right for year 0 and earlier, where y - 1 is negative.
  return 365 * y + floor_div(y - 1, 4) + floor_div(y - 1, 400) - floor_div(y - 1, 100) - 365 + before + d - 577736;
}

void date_of(s64 gdn, s64 *year, s64 *month, s64 *day) {
  s64 x = gdn + kDaysToGregorian;
  // 146097 days make a full 400-year cycle. Rounding down keeps the rest r at zero or more for
  // days before year 1, so plain division serves from here on.
  s64 n400 = floor_div(x, 146097);
  s64 r = x - n400 * 146097;
  // The fourth century of a cycle has one day more than the others, and its last day would come
  // out as century 4. For 31 December 2000 r is 146096, and 146096 / 36524 is 4, so it is held at
  // 3.
  s64 n100 = std::min<s64>(r / 36524, 3);
  r -= n100 * 36524;
  s64 n4 = r / 1461;
  r -= n4 * 1461;
  // The same for the last day of a leap year: in the example r is now 1460, and 1460 / 365 would
  // be 4. Held at 3 it leaves r = 365 in year 2000, and the month loop ends at 31 December.
  s64 n1 = std::min<s64>(r / 365, 3);
  r -= n1 * 365;
  s64 y = n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1;
  s64 m = 1;
  while (m < 12 && r >= month_len(m, y)) {
    r -= month_len(m, y);
    ++m;
  }
  *year = y;
  *month = m;
  *day = r + 1;
}
}  // namespace

// Sunday is 1 and Saturday 7. Adding 12 keeps the sum positive for negative days, whose remainder
// is negative: day 0 gives 12 % 7 + 1 = 6, a Friday, and day -1 gives 5.
u8 DT_DOW(s32 gdn) { return u8(((gdn % 7) + 12) % 7 + 1); }

// Takes gdn as the input and overwrites year, month, day and weekday. DT_DATE_TO_GDN goes the
// other way.
DT_DATE *DT_GDN_TO_DATE(DT_DATE *date) {
  if (!date) return nullptr;
  s64 y, m, d;
  date_of(date->gdn, &y, &m, &d);
  date->year = u16(y);
  date->month = u16(m);
  date->day = u16(d);
  date->weekday = DT_DOW(date->gdn);
  date->valid = 1;
  return date;
}

u8 DT_DATE_TO_GDN(DT_DATE *date) {
  if (!date) return 0;
  // Days past the end of the month carry over in gdn but not in the fields: 30 February 2023 gets
  // the number of 2 March and still reads month 2, day 30. Call DT_GDN_TO_DATE afterwards to bring
  // the fields into line.
  date->gdn = s32(u32(u64(gdn_of(date->year, date->month, date->day))));
  date->weekday = DT_DOW(date->gdn);
  date->valid = 1;
  return date->weekday;
}

bool DT_IS_LEAP_YEAR(s32 year) { return leap(year); }

s16 DT_MONTHLEN(s32 month, s32 year) {
  if (month < 1 || month > 12) return 0;
  return s16(month_len(month, year));
}

s32 DT_LFLOOR(s32 a, s32 b) {
  if (b == 0) return 0;
  s64 q = floor_div(a, b);
  // Division in 64 bits can give 2147483648, for the lowest value by -1, which 32 bits cannot
  // hold.
  return q > 2147483647 ? 2147483647 : s32(q);
}

// The lowest 32-bit value has no positive counterpart, so the highest one is returned for it.
s32 DT_LABS(s32 a) { return a == INT32_MIN ? INT32_MAX : (a < 0 ? -a : a); }

DT_DATE *DT_GETCURRENT(DT_DATE *date) {
  if (!date) return nullptr;
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  date->gdn = now.day;
  return DT_GDN_TO_DATE(date);
}

u16 DT_GETCURRENTYEAR() {
  DT_DATE d{};
  return DT_GETCURRENT(&d)->year;
}

void DT_GET_MONTH_START(DT_DATE *date) {
  if (!date) return;
  // The month is found from gdn, so the caller must have set that; year, month and day on entry
  // are ignored. DT_GET_MONTH_END works the same way.
  DT_GDN_TO_DATE(date);
  date->day = 1;
  DT_DATE_TO_GDN(date);
}

void DT_GET_MONTH_END(DT_DATE *date) {
  if (!date) return;
  DT_GDN_TO_DATE(date);
  date->day = u16(DT_MONTHLEN(date->month, date->year));
  DT_DATE_TO_GDN(date);
}

// Gives the Monday that starts week 1, the week holding the year's first Thursday.
s32 DT_GETWEEK1GDN(s32 year) {
  s64 jan1 = gdn_of(year, 1, 1);
  // Entry 0 is a filler, as weekdays start at 1. Up to Thursday the shift goes back to the Monday
  // of the same week, from Friday on forward to the next: 1 January 2021 was a Friday, so week 1
  // began on 4 January.
  static const s8 kShift[8] = {0, 1, 0, -1, -2, -3, 3, 2};  // by weekday, Sunday = 1
  return s32(jan1 + kShift[DT_DOW(s32(jan1))]);
}

s16 DT_GETWEEKNUM(const DT_DATE *date) {
  if (!date) return 0;
  s32 w1 = DT_GETWEEK1GDN(date->year);
  // The first days of January can belong to the old year's last week, and the last of December to
  // week 1 of the new one. 1 January 2021 lies 368 days after the start of week 1 of 2020, and 368
  // / 7 + 1 is week 53. Both year and gdn must be set and agree.
  if (date->gdn < w1) {
    w1 = DT_GETWEEK1GDN(date->year - 1);
  } else {
    s32 next = DT_GETWEEK1GDN(date->year + 1);
    if (date->gdn >= next) w1 = next;
  }
  return s16((s64(date->gdn) - w1) / 7 + 1);
}

// 371 days are 53 weeks; an ordinary week-numbered year has 364.
bool DT_WEEK53(s32 year) { return DT_GETWEEK1GDN(year + 1) - DT_GETWEEK1GDN(year) == 371; }

void DT_GETWEEKDATA(s16 week, s32 year, DT_DATE *first, DT_DATE *last) {
  s16 most = DT_WEEK53(year) ? 53 : 52;
  // A week number that is too high means the last week of the year. Low numbers are not limited:
  // week 0 gives the week before week 1.
  if (week > most) week = most;
  s32 monday = day_add(DT_GETWEEK1GDN(year), (s64(week) - 1) * 7);
  if (first) {
    first->gdn = monday;
    DT_GDN_TO_DATE(first);
  }
  if (last) {
    last->gdn = day_add(monday, 6);
    DT_GDN_TO_DATE(last);
  }
}

DT_DATE *DT_GET_FIRSTFULLMOON(const DT_DATE *date, DT_DATE *out) {
  if (!date || !out) return out;
  const float ref = 150278.55f;     // full moon of 27 March 1994
  const float month = 29.530588f;   // synodic month in days
  // Counts whole mean months from the reference and steps one further, so the moment found is
  // later than the start of the given day, and that day itself can be the result. At this size a
  // float resolves a 64th of a day.
  float k = std::floor((float(date->gdn) - ref) / month) + 1.0f;
  float moons = k * month;
  float at = ref + moons;
  out->gdn = s32(std::floor(at));
  return DT_GDN_TO_DATE(out);
}

DT_DATE *DT_GETEASTER(s32 year, DT_DATE *out) {
  if (!out) return nullptr;
  DT_DATE march21{};
  march21.gdn = s32(gdn_of(year, 3, 21));
  DT_DATE moon{};
  DT_GET_FIRSTFULLMOON(&march21, &moon);
  // The Sunday after the full moon. A moon on a Saturday, weekday 7, adds one day; on a Sunday,
  // weekday 1, it adds seven, so Easter does not fall on the day of the moon itself.
  out->gdn = moon.gdn + (8 - DT_DOW(moon.gdn));
  return DT_GDN_TO_DATE(out);
}

// ---- localised settings ---------------------------------------------------------------------------

DT_INTL gDATE;

// Reads the platform's settings and rebuilds gDATE from them. Calling it again takes in changed
// settings; otherwise ensure_loaded runs it at the first use.
void _DTU_INIT() {
  CLK_GET_INTL(&gIntl);
  std::memset(&gDATE, 0, sizeof gDATE);
  // A Str15 holds 15 characters at most, and an abbreviation of none would leave the names empty.
  u8 cut = std::clamp<u8>(gIntl.abbrLen, 1, 15);
  // The long names as the settings give them, the short ones their first cut letters.
  auto take_names = [cut](const Str15 *names, int count, Str15 *longNames, Str15 *shortNames) {
    for (int i = 0; i < count; ++i) {
      std::memcpy(longNames[i], names[i], sizeof(Str15));
      longNames[i][0] = std::min<u8>(longNames[i][0], 15);
      std::memcpy(shortNames[i], longNames[i], sizeof(Str15));
      // Cutting the length byte is enough to shorten a counted string; the characters behind it
      // stay but no longer count.
      shortNames[i][0] = std::min(shortNames[i][0], cut);
    }
  };
  take_names(gIntl.months, 12, gDATE.monthLong, gDATE.monthShort);
  take_names(gIntl.days, 7, gDATE.dayLong, gDATE.dayShort);
  gDATE.dateSep = gIntl.dateSep ? gIntl.dateSep : '/';
  gDATE.shortDateOrder = gIntl.dateOrder;
  gDATE.fourDigitYears = 1;
  gDATE.dayLeadingZero = gIntl.dayLeading0;
  // Set before DT_GETDATESEP is handed out: that function calls ensure_loaded, which would enter
  // this routine again while the flag was still false.
  gDateLoaded = true;
  QX_STR_SET_DATE_SEP_PROC(DT_GETDATESEP);
}

namespace {

// Name n (from 1) of a list of count, short or long; empty when n is outside the list.
void name_at(const Str15 *shortNames, const Str15 *longNames, s32 count, s32 n, StringPtr out, bool shortName) {
  if (!out) return;
  ensure_loaded();
  out[0] = 0;
  if (n < 1 || n > count) return;
  // The whole Str15 is copied whatever the length of the name, so out needs room for 16 bytes.
  std::memcpy(out, shortName ? shortNames[n - 1] : longNames[n - 1], sizeof(Str15));
}

}  // namespace

void DT_GETMONTHNAME(s32 month, StringPtr out, bool shortName) {
  name_at(gDATE.monthShort, gDATE.monthLong, 12, month, out, shortName);
}

void DT_GETDAYNAME(s32 weekday, StringPtr out, bool shortName) {
  name_at(gDATE.dayShort, gDATE.dayLong, 7, weekday, out, shortName);
}

u8 DT_GETDATESEP() {
  ensure_loaded();
  return gDATE.dateSep;
}

u8 DT_GET_SHORTDATE_FORMAT() {
  ensure_loaded();
  return gDATE.shortDateOrder;
}

void DT_GET_DATE_FORMAT_STR(StringPtr out) {
  if (!out) return;
  out[0] = 0;
  u8 fmt = DT_GET_SHORTDATE_FORMAT();
  // One row for each date order, as items for month (70), day (69) and year (71). The rows must
  // match the cases in DT_STRING_TO_DATE, so that the pattern shown is the one that is read.
  static const s16 kItems[6][3] = {{70, 69, 71}, {69, 70, 71}, {71, 70, 69}, {70, 71, 69}, {69, 71, 70}, {71, 69, 70}};
  if (fmt > 5) return;
  std::string s;
  for (int i = 0; i < 3; ++i) {
    if (i) s += char(gDATE.dateSep);
    date_string(kItems[fmt][i], s);
  }
  STR_FROM_CP1252(s, out);
}

// ---- date text -------------------------------------------------------------------------------------

void DT_DATE_TO_STRING(const DT_DATE *date, s16 style, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!date) return;
  ensure_loaded();
  if (style == kDT_STYLE_WORDS) {
    std::string s;
    if (date->weekday >= 1 && date->weekday <= 7) date_string(s16(21 + date->weekday), s);
    s += ", ";
    append_num(s, date->day, (date->day <= 9 && gDATE.dayLeadingZero) ? 2 : 1);
    s += ' ';
    if (date->month >= 1 && date->month <= 12) append(s, gDATE.monthShort[date->month - 1]);
    s += ' ';
    append_num(s, date->year, 4);
    // The closing space separates the date from the time, since QXT_TO_STRING adds no " - " in
    // this style.
    s += ' ';
    STR_FROM_CP1252(s, out);
    return;
  }
  s16 platformStyle = style == kDT_STYLE_ABBREV ? kCLK_DATE_ABBREV : style == kDT_STYLE_LONG ? kCLK_DATE_LONG : kCLK_DATE_SHORT;
  CLK_DATE_STRING(date->year, date->month, date->day, date->weekday, platformStyle, out);
}

// Reads three numbers between the first two separators, in the order of the platform's short date.
// The year is taken as written, so "94" is the year 94. On failure out is left untouched.
bool DT_STRING_TO_DATE(ConstStringPtr text, DT_DATE *out) {
  if (!text || !out) return false;
  u8 sep = DT_GETDATESEP();
  int len = text[0];
  int first = 0, second = 0;
  for (int i = 1; i <= len; ++i)
    if (text[i] == sep) {
      first = i;
      break;
    }
  if (!first) return false;
  for (int i = first + 1; i <= len; ++i)
    if (text[i] == sep) {
      second = i;
      break;
    }
  if (!second) return false;
  auto field = [&](int from, int to) -> s32 {  // characters from..to-1
    Str255 part;
    int n = std::max(0, to - from);
    part[0] = u8(n);
    if (n) std::memcpy(part + 1, text + from, std::size_t(n));
    // An empty field counts as 0, which the range check then refuses for a month or a day.
    return n ? STRING_TO_NUM(part, nullptr) : 0;
  };
  s32 a = field(1, first), b = field(first + 1, second), c = field(second + 1, len + 1);
  s32 y, m, d;
  switch (gDATE.shortDateOrder) {
    case 1: d = a, m = b, y = c; break;
    case 2: y = a, m = b, d = c; break;
    case 3: m = a, y = b, d = c; break;
    case 4: d = a, y = b, m = c; break;
    case 5: y = a, d = b, m = c; break;
    default: m = a, d = b, y = c; break;
  }
  if (m < 1 || m > 12 || d < 1) return false;
  if (y < 0 || y > 65535) return false;  // the record holds 16 bits
  // The table has 28 days for February, so the 29th is let through separately in leap years.
  if (d > kMonthDays[m] && !(m == 2 && d == 29 && DT_IS_LEAP_YEAR(y))) return false;
  out->year = u16(y);
  out->month = u16(m);
  out->day = u16(d);
  DT_DATE_TO_GDN(out);
  return true;
}

// ---- time-stamp text --------------------------------------------------------------------------

bool QXT_TO_QXT_INFO(const QXT_TIME *t, QXT_INFO *info) {
  QXT_TIME now{};
  // A null stamp means the present moment. The result tells whether the year is a leap year, not
  // whether the call worked, and info may be null if that is all the caller wants.
  if (!t) {
    QX_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  DT_DATE d{};
  d.gdn = t->day;
  DT_GDN_TO_DATE(&d);
  bool isLeap = DT_IS_LEAP_YEAR(d.year);
  if (info) {
    info->frames = t->time.frames;
    info->seconds = t->time.seconds;
    info->minutes = t->time.minutes;
    info->hours = t->time.hours;
    info->year = d.year;
    info->day = d.day;
    info->weekday = d.weekday;
    info->month = u8(d.month);
    info->week = u8(DT_GETWEEKNUM(&d));
    info->flags = isLeap ? kQXT_INFO_LEAP_YEAR : 0;
  }
  return isLeap;
}

void QXT_TO_STRING(const QXT_TIME *t, s16 style, bool date, bool timeOfDay, bool seconds, StringPtr out) {
  if (!out) return;
  QXT_TIME now{};
  if (!t) {
    if (!date) return;
    QX_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  std::string s;
  // This style writes date, time and offset in full and ignores the three flags. The time stays
  // local and the offset from GMT follows it.
  if (style == kDT_STYLE_RFC822) {
    // "Tue, 15 Nov 1994 08:12:31 +0100"
    DT_DATE d{};
    d.gdn = t->day;
    DT_GDN_TO_DATE(&d);
    // The item numbers follow from date_string: Sunday, weekday 1, is item 2, and January, month
    // 1, is item 9.
    header_word(s16(d.weekday + 1), s);
    s += ", ";
    append_two(s, d.day);
    s += ' ';
    header_word(s16(d.month + 8), s);
    s += ' ';
    append_num(s, d.year);
    s += ' ';
    append_two(s, t->time.hours);
    s += ':';
    append_two(s, t->time.minutes);
    s += ':';
    append_two(s, t->time.seconds);
    append_offset(s, gmt_offset());
    STR_FROM_CP1252(s, out);
    return;
  }
  if (date) {
    DT_DATE d{};
    d.gdn = t->day;
    DT_GDN_TO_DATE(&d);
    Str255 text;
    DT_DATE_TO_STRING(&d, style, text);
    append(s, text);
  }
  if (timeOfDay) {
    if (date && style != kDT_STYLE_WORDS) s += " - ";
    Str255 tc;
    SMPTE_TIME2STRING(t->time, tc, true);
    // Cuts from the end of "hh:mm:ss:ff": six characters leave "hh:mm", three leave "hh:mm:ss".
    // Styles other than words keep the frames when seconds are asked for.
    std::size_t n = tc[0];
    if (!seconds)
      n = n > 6 ? n - 6 : 0;
    else if (style == kDT_STYLE_WORDS)
      n = n > 3 ? n - 3 : 0;
    s += pstr::view(tc).substr(0, n);
    if (style == kDT_STYLE_LONG) {
      s32 offset = gmt_offset();
      if (offset != 0) append_offset(s, offset);
      date_string(21, s);
    } else if (style == kDT_STYLE_WORDS) {
      date_string(21, s);
    }
  }
  STR_FROM_CP1252(s, out);
}

void QXT_TO_FORMAT_STRING(const QXT_TIME *t, ConstStringPtr pattern, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!pattern) return;
  QXT_TIME now{};
  if (!t) {
    // Unlike QXT_TO_STRING, which reads the clock directly, this also records the moment as the
    // last time.
    QXT_GET(&now);
    t = &now;
  }
  ensure_loaded();
  QXT_INFO info{};
  QXT_TO_QXT_INFO(t, &info);
  bool unset = SMPTE_IS_UNSET(t->time);
  std::string s;
  auto number = [&](u32 v, int n) {
    if (n == 1)
      append_num(s, v);
    else if (n == 2)
      append_two(s, v);
    else
      append_num(s, v, 4);
  };
  auto timeField = [&](u32 v, int n) {
    // An unset time shows a dash for each digit the field would have had. Date fields are not
    // affected.
    if (unset)
      s.append(n >= 3 ? 4 : std::size_t(n), '-');
    else
      number(v, n);
  };
  // One or two letters give the number, three the short name, four the long one.
  auto number_or_name = [&](u32 v, void (*name_of)(s32, StringPtr, bool), s32 which, int n) {
    if (n <= 2) {
      number(v, n);
      return;
    }
    Str15 name;
    name_of(which, name, n == 3);
    append(s, name);
  };
  int len = pattern[0];
  bool literal = false;
  // Ends when the pattern does or once 255 characters are reached, the most a counted string can
  // hold.
  for (int i = 1; i <= len && s.size() < 255;) {
    u8 c = pattern[i];
    if (literal) {
      if (c == '"')
        literal = false;
      else
        s += char(c);
      ++i;
      continue;
    }
    if (c == '"') {
      literal = true;
      ++i;
      continue;
    }
    // The next character is taken literally, even a quote or a field letter. Within quotes the
    // backslash has no special meaning, as that case is handled above.
    if (c == '\\') {
      if (i + 1 <= len) s += char(pattern[i + 1]);
      i += 2;
      continue;
    }
    // The length of a run of equal characters chooses the form of a field: "dd/mm/yyyy" for 5
    // March 2024 gives "05/03/2024". Case matters: m is the month and M the minutes.
    int n = 1;
    while (i + n <= len && pattern[i + n] == c) ++n;
    i += n;
    // Separators are copied as often as they occur, so this must precede the test that drops runs
    // of more than four.
    if (c == '\t' || c == ' ' || c == '(' || c == ')' || c == '-' || c == '/' || c == ':') {
      s.append(std::size_t(n), char(c));
      continue;
    }
    if (n > 4) continue;
    switch (c) {
      case 'd': number_or_name(info.day, DT_GETDAYNAME, info.weekday, n); break;
      case 'm': number_or_name(info.month, DT_GETMONTHNAME, info.month, n); break;
      case 'y':
        if (n <= 2)
          number(info.year % 100, n);
        else
          append_num(s, info.year, 4);
        break;
      case 'w': number(info.week, n); break;
      case 'H': timeField(t->time.hours, n); break;
      case 'h': {
        u32 h = t->time.hours % 12;
        // On the twelve-hour clock both midnight and noon show as 12, while 13 shows as 1.
        timeField(h ? h : 12, n);
        break;
      }
      case 'M': timeField(t->time.minutes, n); break;
      case 'S': timeField(t->time.seconds, n); break;
      case 'F': timeField(t->time.frames, n); break;
      case 'A':
      case 'a': {
        bool pm = t->time.hours >= 12;
        if (c == 'A') {
          s += pm ? 'P' : 'A';
          if (n > 1) s += 'M';
        } else {
          s += pm ? 'p' : 'a';
          if (n > 1) s += 'm';
        }
        break;
      }
      default: break;  // dropped
    }
  }
  STR_FROM_CP1252(s, out);
}

void QXD_TO_STRING(const QXD_DURATION *d, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!d) return;
  std::string s;
  SMPTE_TIME tod = QXD_TIME_OF_DAY(d);
  if (d->days) {
    append_num(s, d->days);
    // No space is added here, so one between number and word has to come with the word.
    date_string(d->days == 1 ? 73 : 74, s);
    // Whole days are shown without a time of day. A duration below one day shows the time even
    // when it is zero.
    if (SMPTE_TO_WORD(tod) == 0) {
      STR_FROM_CP1252(s, out);
      return;
    }
    s += ", ";
  }
  Str255 tc;
  SMPTE_TIME2STRING(tod, tc, true);
  append(s, tc);
  STR_FROM_CP1252(s, out);
}

bool QXT_GET_WORLDWIDE_LOCATION(s32 *latitude, s32 *longitude, s16 *daylight, s32 *offset) {
  MachineLocation loc{};
  ReadLocation(&loc);
  if (latitude) *latitude = loc.latitude;
  if (longitude) *longitude = loc.longitude;
  if (daylight) *daylight = loc.dlsDelta;
  if (offset) *offset = loc.gmtDelta;
  return true;
}

bool QXT_GET_GMT_OFFSET(QXD_DURATION *d, bool *east) {
  if (!d || !east) return false;
  std::memset(d, 0, sizeof *d);
  *east = true;
  s32 offset = 0;
  QXT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
  s64 a = offset;
  if (a < 0) {
    *east = false;
    a = -a;
  }
  // Moves a zero stamp by the offset and measures the distance, which yields the offset as a
  // duration in the current format. -18000 gives five hours with east false.
  QXT_TIME zero{{0, 0, 0, 0}, 0};
  QXT_TIME moved = zero;
  QXT_ADD_SECONDS(&moved, u32(a));
  QXT_COMPARE(&moved, &zero, d);
  return true;
}

// ---- mail dates ---------------------------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool rfc_fail(const char *why) {
  QX_CORE_MESSAGE(QXP(why), paramErr, QXP("QXT_STRING_TO_QXT_RFC822"), kModule, 0, kQX_MSG_KIND_WARNING);
  return false;
}

// Decimal value of the leading digits of [p, end), limited so that it cannot overflow.
s64 read_number(const char *p, const char *end) {
  // Once v reaches 100000000 further digits are skipped, so the result stays below a thousand
  // million and still fails the range checks.
  s64 v = 0;
  for (; p < end && is_digit(*p); ++p)
    if (v < 100000000) v = v * 10 + (*p - '0');
  return v;
}

// Month of a word by the sum of the alphabet positions of its first three letters.
int month_of_word(const char *p, const char *end) {
  if (end - p < 3) return 0;
  int sum = 0;
  for (int i = 0; i < 3; ++i) {
    char c = lower(p[i]);
    if (c < 'a' || c > 'z') return 0;
    sum += c - 'a';
  }
  // With a counted as 0, "Mar" and "March" both give 12 + 0 + 17 = 29, the third entry. The twelve
  // sums differ from one another, so each names one month.
  static const int kSums[12] = {22, 10, 29, 32, 36, 42, 40, 26, 37, 35, 48, 9};
  for (int m = 0; m < 12; ++m)
    if (kSums[m] == sum) return m + 1;
  return 0;
}

// Seconds to add to move the zone's local time to GMT; 0 for GMT, an unknown or no zone.
s64 zone_seconds(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  // The comparisons stop at the first mismatch, so a shorter text ends at its closing zero without
  // being read past.
  if (lower(p[0]) == 'g' && lower(p[1]) == 'm' && lower(p[2]) == 't') {
    p += 3;
    while (*p == ' ') ++p;
  }
  if (*p == '+' || *p == '-') {
    bool minus = *p == '-';
    const char *q = p + 1;
    if (!is_digit(q[0]) || !is_digit(q[1])) return 0;
    int hh = (q[0] - '0') * 10 + (q[1] - '0');
    q += 2;
    if (*q == ':') ++q;
    if (!is_digit(q[0]) || !is_digit(q[1])) return 0;
    int mm = (q[0] - '0') * 10 + (q[1] - '0');
    if (hh > 23 || mm > 59) return 0;
    s64 off = s64(hh) * 3600 + s64(mm) * 60;
    // The value turns local time into GMT: "+0100" gives -3600 and "-0500" gives 18000.
    return minus ? off : -off;  // a zone west of GMT is behind it: add
  }
  static const struct {
    const char *name;
    int hours;
  } kZones[] = {{"edt", 4}, {"est", 5}, {"cdt", 5}, {"cst", 6}, {"mdt", 6}, {"mst", 7}, {"pdt", 7}, {"pst", 8}};
  char w[3];
  for (int i = 0; i < 3; ++i) {
    if (!p[i]) return 0;
    w[i] = lower(p[i]);
  }
  char after = lower(p[3]);
  // A fourth letter makes it a longer word that merely starts like a zone name.
  if (after >= 'a' && after <= 'z') return 0;
  for (const auto &z : kZones)
    if (std::memcmp(z.name, w, 3) == 0) return s64(z.hours) * 3600;
  return 0;
}

}  // namespace

// Reads a mail date and returns it in GMT with zero frames. On failure a warning is reported and
// out is left untouched.
bool QXT_STRING_TO_QXT_RFC822(const char *text, QXT_TIME *out) {
  if (!text || !out) return false;
  const char *form = std::strpbrk(text, " -/");
  if (!form) return rfc_fail("Mail date without separators");
  // A space as the first separator means the form "Tue, 15 Nov 1994 08:12:31 +0100"; a dash or
  // slash means numbers with the year first, such as "1994-11-15 08:12:31".
  bool words = *form == ' ';
  // In the form with words, 0 is the weekday, which is skipped, then day, month and year; in the
  // other form 1 to 3 are year, month and day. Both keep hours, minutes and seconds in 4 to 6, and
  // fields that are absent stay 0.
  s64 tok[7] = {0, 0, 0, 0, 0, 0, 0};
  const char *p = text;
  const char *rest = text + std::strlen(text);
  if (words) {
    int index = 0;
    const char *lastEnd = text;
    while (index <= 6) {
      const char *sepStart = p;
      while (*p == ' ' || *p == ':') ++p;
      if (!*p) {
        rest = p;
        break;
      }
      // Seconds are optional. In "08:12 +0100" the seventh part does not follow a colon, so it is
      // left for zone_seconds.
      if (index == 6 && (p == sepStart || p[-1] != ':')) {
        rest = lastEnd;  // no seconds: what follows the minutes is the zone
        break;
      }
      const char *start = p;
      while (*p && *p != ' ' && *p != ':') ++p;
      if (index == 2) {
        tok[2] = month_of_word(start, p);
        if (!tok[2]) return rfc_fail("Mail date with an unknown month");
      } else if (index > 0) {
        tok[index] = read_number(start, p);
      }
      lastEnd = p;
      rest = p;
      ++index;
    }
  } else {
    int index = 1;
    while (index <= 6) {
      const char *sepStart = p;
      while (*p && !is_digit(*p)) ++p;
      if (!*p) {
        rest = p;
        break;
      }
      // A sign right before the digits of the time's fields starts the zone.
      if (index >= 4 && p > sepStart && (p[-1] == '+' || p[-1] == '-')) {
        rest = p - 1;
        break;
      }
      const char *start = p;
      while (is_digit(*p)) ++p;
      tok[index] = read_number(start, p);
      rest = p;
      ++index;
    }
  }
  s64 year, month, day;
  if (words) {
    day = tok[1], month = tok[2], year = tok[3];
  } else {
    year = tok[1], month = tok[2], day = tok[3];
  }
  s64 hours = tok[4], minutes = tok[5], seconds = tok[6];
  // The month is checked before month_len uses it as a table index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > month_len(month, year))
    return rfc_fail("Mail date with an impossible date");
  if (hours > 23 || minutes > 59 || seconds > 60) return rfc_fail("Mail date with an impossible time");
  if (seconds == 60) seconds = 59;  // a leap second stays within its minute
  s64 total = hours * 3600 + minutes * 60 + seconds + zone_seconds(rest);
  // The zone can move the time into a neighbouring day. 00:30 at +0100 gives 1800 - 3600 = -1800;
  // rounding down takes one day off, and the remainder is 84600, or 23:30.
  s64 gdn = gdn_of(year, month, day) + floor_div(total, 86400);
  total = floor_mod(total, 86400);
  out->day = s32(gdn);
  out->time = {u8(total / 3600), u8((total / 60) % 60), u8(total % 60), 0};
  return true;
}

// ---- schedules ------------------------------------------------------------------------------------

void QXS_PACK(const QXS_SCHEDULE *s, u8 *out, bool big_endian) {
  if (!s || !out) return;
  QXT_PACK(&s->start, out, big_endian);
  QXT_PACK(&s->end, out + 8, big_endian);
  put32(out + 16, s->reserved, big_endian);
  // The slots start at byte 20, after two stamps and the reserved word. Seven days of 24 slots at
  // 8 bytes make 1344, hence 1364 in all. They are single bytes and do not depend on the byte
  // order.
  u8 *p = out + 20;
  for (const auto &day : s->slots)
    for (const auto &slot : day) {
      const SMPTE_TIME *two[2] = {&slot.start, &slot.end};
      for (const SMPTE_TIME *t : two) {
        *p++ = t->hours;
        *p++ = t->minutes;
        *p++ = t->seconds;
        *p++ = t->frames;
      }
    }
}

void QXS_UNPACK(const u8 *in, QXS_SCHEDULE *s, bool big_endian) {
  if (!in || !s) return;
  QXT_UNPACK(in, &s->start, big_endian);
  QXT_UNPACK(in + 8, &s->end, big_endian);
  s->reserved = get32(in + 16, big_endian);
  const u8 *p = in + 20;
  for (auto &day : s->slots)
    for (auto &slot : day) {
      slot.start = {p[0], p[1], p[2], p[3]};
      slot.end = {p[4], p[5], p[6], p[7]};
      p += 8;
    }
}

QXS_SCHEDULE *QXS_SWIXEL(QXS_SCHEDULE *s) {
  if (s) {
    QXT_SWIXEL(&s->start);
    QXT_SWIXEL(&s->end);
    s->reserved = bytes::swap32(s->reserved);
  }
  return s;
}

void QXS_INIT(QXS_SCHEDULE *s) {
  if (!s) return;
  // A new schedule is open at both ends and covers every day in full: the first slot runs from
  // midnight to the last frame of the day, and the other 23 are unset.
  s->start = {{0, 0, 0, 0}, kQXS_OPEN_START};
  s->end = {{0, 0, 0, 0}, kQXS_OPEN_END};
  s->reserved = 0;
  SMPTE_TIME last = SMPTE_FRAMES2TIME(u32(row().perDay) - 1);
  for (auto &day : s->slots) {
    day[0] = {{0, 0, 0, 0}, last};
    for (int i = 1; i < 24; ++i) day[i] = {SMPTE_UNSET(), SMPTE_UNSET()};
  }
}

s32 QXS_COMPARE(const QXS_SCHEDULE *a, const QXS_SCHEDULE *b) {
  if (!a || !b) return 0;
  if (order(a->start, b->start) != 0 || order(a->end, b->end) != 0) {
    if (order(a->start, b->start) < 0) return -1;
    if (order(a->start, b->end) > 0) return 1;
  }
  u8 x[kQXS_STORED_SIZE], y[kQXS_STORED_SIZE];
  QXS_PACK(a, x);
  QXS_PACK(b, y);
  // Compares the slots alone, from byte 20 on. The stored order of hours, minutes, seconds and
  // frames makes a comparison of bytes follow the time.
  int c = std::memcmp(x + 20, y + 20, kQXS_STORED_SIZE - 20);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Returns the number of the first slot that holds the time, counted from 1 through the week, or 0
// for none. Sunday has 1 to 24 and Monday starts at 25.
s16 QXS_QXT_IN_SLOT(const QXT_TIME *t, const QXS_SCHEDULE *s) {
  if (!t || !s) return 0;
  if (order(*t, s->start) < 0 || order(*t, s->end) > 0) return 0;
  int wd = DT_DOW(t->day) - 1;
  u32 f = SMPTE_TIME2FRAMES(t->time);
  for (int i = 0; i < 24; ++i) {
    const QXS_SLOT &slot = s->slots[wd][i];
    if (SMPTE_IS_UNSET(slot.start) || SMPTE_IS_UNSET(slot.end)) continue;
    // Both ends belong to the slot. A slot whose start is later than its end matches nothing, so a
    // span across midnight needs one slot on each day.
    if (f >= SMPTE_TIME2FRAMES(slot.start) && f <= SMPTE_TIME2FRAMES(slot.end)) return s16(wd * 24 + i + 1);
  }
  return 0;
}

// -1 is before the schedule's start, 1 after its end, 0 within a slot, and 2 inside the dates but
// in no slot, or a null argument.
s16 QXS_QXT_FITS(const QXT_TIME *t, const QXS_SCHEDULE *s) {
  if (!t || !s) return 2;
  if (order(*t, s->start) < 0) return -1;
  if (order(*t, s->end) > 0) return 1;
  return QXS_QXT_IN_SLOT(t, s) ? 0 : 2;
}

void QXS_TO_STRING(const QXS_SCHEDULE *s, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!s) return;
  std::string text;
  // A schedule open at both ends shows no dates, just the weekdays that have a slot.
  if (s->start.day != kQXS_OPEN_START || s->end.day != kQXS_OPEN_END) {
    Str255 part;
    QXT_TO_STRING(&s->start, kDT_STYLE_SHORT, true, true, false, part);
    append(text, part);
    // With an end day of 0 the text is the start alone, without an arrow or weekdays.
    if (s->end.day == 0) {
      STR_FROM_CP1252(text, out);
      return;
    }
    text += " -> ";
    QXT_TO_STRING(&s->end, kDT_STYLE_SHORT, true, true, false, part);
    append(text, part);
  }
  if (s->end.day != 0) {
    for (int wd = 0; wd < 7; ++wd) {
      bool any = false;
      for (const QXS_SLOT &slot : s->slots[wd])
        if (!SMPTE_IS_UNSET(slot.start)) any = true;
      if (!any) continue;
      Str15 name;
      DT_GETDAYNAME(wd + 1, name, true);
      text += " [";
      append(text, name);
      text += ']';
    }
  }
  STR_FROM_CP1252(text, out);
}
