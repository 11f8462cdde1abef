// Broadcast time: SMPTE timecode in the program-wide format, time stamps (time of day plus a
// day number counted from 15 October 1582), durations, the calendar, date and time texts,
// weekly schedules and mail-header dates.
//
// Conversions and texts are main-thread calls (they read the program-wide format and the
// date settings loaded by _DTU_INIT); the stored-record packers and the pure calendar
// arithmetic are safe anywhere. Time stamps always come from the clock source of
// qx_async_clock.h, which tests replace through the platform clock.
#pragma once

#include <atomic>

#include "qx_types.h"

// ---- records -----------------------------------------------------------------------------

// Time of day in the current timecode format. All four bytes 0xFF mean "unset".
struct SMPTE_TIME {
  u8 hours;    // 0-23
  u8 minutes;  // 0-59
  u8 seconds;  // 0-59
  u8 frames;   // 0 to the format's last frame
};
static_assert(sizeof(SMPTE_TIME) == 4);

// Time stamp: local wall-clock time of day and the day number (day 0 = 15 October 1582,
// 1 January 1904 = day 117320). All eight bytes 0xFF mean "unset".
struct QXT_TIME {
  SMPTE_TIME time;
  s32 day;
};
static_assert(sizeof(QXT_TIME) == 8);

// Duration; its time-of-day bytes run in the reverse order of an SMPTE_TIME.
struct QXD_DURATION {
  u8 frames;
  u8 seconds;
  u8 minutes;
  u8 hours;
  u16 days;
  u8 reserved[6];
  u32 total;  // frame count, filled by QXD_MAKE_FROM_FRAMES and QXT_COMPARE
};
static_assert(sizeof(QXD_DURATION) == 16);

// One row of the timecode format table.
struct SMPTE_FORMAT {
  s32 ms;          // frame duration in whole milliseconds
  float perSecond;
  float perMinute;
  float perHour;
  float perDay;
};

enum : s16 {
  kSMPTE_24 = 0,
  kSMPTE_25 = 1,
  kSMPTE_30 = 2,
  kSMPTE_30DF = 3,
  kSMPTE_100 = 4,
  kSMPTE_5994 = 5,
  kSMPTE_60 = 6,
  kSMPTE_50 = 7,
  kSMPTE_2997 = 8,
  kSMPTE_FORMAT_COUNT = 9,
};

constexpr s32 kQXT_DAY_1904 = 117320;        // 1 January 1904
constexpr s32 kQXT_DAY_2040 = 166994;        // 1 January 2040, last day system seconds reach
constexpr s32 kQXS_OPEN_START = -1;          // day number of an open schedule start
constexpr s32 kQXS_OPEN_END = 2147483647;    // day number of an open schedule end

// The current timecode format (kSMPTE_25 at start) and its frames per second. Written on the
// main thread by SMPTE_SET_FORMAT; atomic because workers and the clock read them.
extern std::atomic<s16> gTFORMAT;
extern std::atomic<float> gFPS;

// ---- stored forms --------------------------------------------------------------------------
// Stored records hold the day number (and the duration's days and total) big-endian; host
// order is for the raw preference records that keep native layouts.

constexpr std::size_t kQXT_STORED_SIZE = 8;
constexpr std::size_t kQXD_STORED_SIZE = 16;
constexpr std::size_t kQXS_STORED_SIZE = 1364;

void QXT_PACK(const QXT_TIME *t, u8 *out, bool big_endian = true);
void QXT_UNPACK(const u8 *in, QXT_TIME *t, bool big_endian = true);
void QXD_PACK(const QXD_DURATION *d, u8 *out, bool big_endian = true);
void QXD_UNPACK(const u8 *in, QXD_DURATION *d, bool big_endian = true);

// Swap the multi-byte fields in place between host and big-endian order.
QXT_TIME *QXT_SWIXEL(QXT_TIME *t);
QXD_DURATION *QXD_SWIXEL(QXD_DURATION *d);

// Packed timecode word: frames << 24 | seconds << 16 | minutes << 8 | hours.
constexpr u32 kSMPTE_UNSET_WORD = 0xFFFFFFFFu;
u32 SMPTE_TO_WORD(SMPTE_TIME t);
SMPTE_TIME SMPTE_FROM_WORD(u32 w);
bool SMPTE_IS_UNSET(SMPTE_TIME t);
SMPTE_TIME SMPTE_UNSET();
QXT_TIME QXT_UNSET();

// ---- timecode format -------------------------------------------------------------------------

const SMPTE_FORMAT *SMPTE_GETIT();  // nine rows
s16 SMPTE_GET_FORMAT();
void SMPTE_SET_FORMAT(s16 format);  // 0-8; anything else is refused and logged

// ---- timecode (current format) -----------------------------------------------------------------

SMPTE_TIME SMPTE_FRAMES2TIME(u32 frames);
u32 SMPTE_TIME2FRAMES(SMPTE_TIME t);
u32 SMPTE_TIME2FRAMES_WF(SMPTE_TIME t, s16 format);
void SMPTE_TIMEADD(SMPTE_TIME *t, s32 delta);
u32 SMPTE_DIF(SMPTE_TIME a, SMPTE_TIME b, bool absolute);
bool SMPTE_TIME_VALIDATE(SMPTE_TIME *t);
void SMPTE_STRING2TIME(SMPTE_TIME *t, ConstStringPtr text);
void SMPTE_TIME2STRING(SMPTE_TIME t, StringPtr text, bool colons);
u32 SMPTE_SMPTE2TICKS(SMPTE_TIME t);
SMPTE_TIME SMPTE_TICKS2SMPTE(u32 ticks);

// ---- time stamps ------------------------------------------------------------------------------

// Reads the program clock (QX_ASYNC_CLOCK_TIME), keeps it as the last time and copies it out.
const QXT_TIME *QXT_GET(QXT_TIME *out);
// The last time taken, without reading the clock.
const QXT_TIME *QXT_GET_LAST(QXT_TIME *out);
// Stores a time as the last one (the task poll keeps it current).
void QXT_SET_LAST(const QXT_TIME *t);
// The system clock as a time stamp with frames from the sub-second part; answers the
// microseconds within the second (0 when the clock fails).
u32 QXT_RTC_GET(QXT_TIME *out);

bool QXT_AFTER(const QXT_TIME *a, const QXT_TIME *b);  // a at or after b
s32 QXT_COMPARE(const QXT_TIME *a, const QXT_TIME *b, QXD_DURATION *difference);
void QXT_ADD_DURATION(QXT_TIME *t, const QXD_DURATION *d);
void QXT_SUB_DURATION(QXT_TIME *t, const QXD_DURATION *d);
void QXT_ADD_FRAMES(QXT_TIME *t, u32 frames);
void QXT_SUB_FRAMES(QXT_TIME *t, u32 frames);
void QXT_ADD_SECONDS(QXT_TIME *t, u32 seconds);

// System seconds: local time in seconds since midnight, 1 January 1904, unsigned 32 bits.
bool APPLE2QXT(u32 seconds, QXT_TIME *out);
// The name the widget and media code call it by.
inline bool APPLE2CPT(u32 seconds, QXT_TIME *out) { return APPLE2QXT(seconds, out); }
bool DT_SYS_TO_QXT(QXT_TIME *out, u32 seconds);
// Days 117320 to 166994 convert; earlier gives 0 and later 0xFFFFFFFF, both answering false.
bool QXT2APPLE(const QXT_TIME *t, u32 *out);
u32 DT_QXT_TO_SYS(const QXT_TIME *t);
u32 DT_GDN_TO_MAC(s32 day);

// ---- durations ----------------------------------------------------------------------------------

void QXD_MAKE_FROM_FRAMES(QXD_DURATION *d, u32 frames);
u32 QXD_TO_FRAMES(const QXD_DURATION *d);
u64 QXD_TO_QXUInt64(const QXD_DURATION *d);
s32 QXD_COMPARE(const QXD_DURATION *a, const QXD_DURATION *b);
SMPTE_TIME QXD_TIME_OF_DAY(const QXD_DURATION *d);  // the time-of-day bytes as an SMPTE_TIME

// ---- calendar ----------------------------------------------------------------------------------

struct DT_DATE {
  u16 year;
  u16 month;    // 1-12
  u16 day;      // 1-31
  u8 weekday;   // 1 = Sunday ... 7 = Saturday
  s32 gdn;      // day number
  u8 valid;     // 1 once a conversion filled the record
};

// Month lengths by month (index 0 holds 0); February is 28 outside DT_SET_FEB_LENGTH.
extern s16 MONTH_LEN[13];
void DT_SET_FEB_LENGTH(s32 year);
void DT_RESET_FEB_LENGTH();

DT_DATE *DT_GDN_TO_DATE(DT_DATE *date);
u8 DT_DATE_TO_GDN(DT_DATE *date);
u8 DT_DOW(s32 gdn);
bool DT_IS_LEAP_YEAR(s32 year);
s16 DT_MONTHLEN(s32 month, s32 year);
s32 DT_LFLOOR(s32 a, s32 b);
s32 DT_LABS(s32 a);
DT_DATE *DT_GETCURRENT(DT_DATE *date);
u16 DT_GETCURRENTYEAR();
void DT_GET_MONTH_START(DT_DATE *date);
void DT_GET_MONTH_END(DT_DATE *date);

s32 DT_GETWEEK1GDN(s32 year);
s16 DT_GETWEEKNUM(const DT_DATE *date);
bool DT_WEEK53(s32 year);
void DT_GETWEEKDATA(s16 week, s32 year, DT_DATE *first, DT_DATE *last);

DT_DATE *DT_GET_FIRSTFULLMOON(const DT_DATE *date, DT_DATE *out);
DT_DATE *DT_GETEASTER(s32 year, DT_DATE *out);

// ---- localised settings and names ------------------------------------------------------------

struct DT_INTL {
  Str15 monthLong[12];
  Str15 monthShort[12];
  Str15 dayLong[7];    // Sunday first
  Str15 dayShort[7];
  u8 dateSep;
  u8 shortDateOrder;   // 0 m/d/y, 1 d/m/y, 2 y/m/d, 3 m/y/d, 4 d/y/m, 5 y/d/m
  u8 fourDigitYears;   // always 1
  u8 dayLeadingZero;
};
extern DT_INTL gDATE;

// Loads the date settings from the platform (the timecode format table is constant). Called by
// the core's start-up; again after a test pins other settings.
void _DTU_INIT();

void DT_GETMONTHNAME(s32 month, StringPtr out, bool shortName);
void DT_GETDAYNAME(s32 weekday, StringPtr out, bool shortName);
u8 DT_GETDATESEP();
u8 DT_GET_SHORTDATE_FORMAT();
void DT_GET_DATE_FORMAT_STR(StringPtr out);

enum : s16 {
  kDT_STYLE_SHORT = 0,
  kDT_STYLE_ABBREV = 1,
  kDT_STYLE_LONG = 2,
  kDT_STYLE_RFC822 = 3,
  kDT_STYLE_WORDS = 4,
};

void DT_DATE_TO_STRING(const DT_DATE *date, s16 style, StringPtr out);
bool DT_STRING_TO_DATE(ConstStringPtr text, DT_DATE *out);

// ---- time-stamp text ---------------------------------------------------------------------------

struct QXT_INFO {
  u8 frames;
  u8 seconds;
  u8 minutes;
  u8 hours;
  u16 year;
  u16 day;      // day of the month
  u8 weekday;   // 1 = Sunday
  u8 month;
  u8 week;      // ISO week number
  u16 flags;    // bit 0: leap year
};
enum : u16 { kQXT_INFO_LEAP_YEAR = 1 };

// A null time means now. Answers the leap-year flag.
bool QXT_TO_QXT_INFO(const QXT_TIME *t, QXT_INFO *info);
void QXT_TO_STRING(const QXT_TIME *t, s16 style, bool date, bool timeOfDay, bool seconds, StringPtr out);
// Letter pattern (yyyy-mm-dd HH:MM:SS); a null time means QXT_GET.
void QXT_TO_FORMAT_STRING(const QXT_TIME *t, ConstStringPtr pattern, StringPtr out);
void QXD_TO_STRING(const QXD_DURATION *d, StringPtr out);

bool QXT_GET_WORLDWIDE_LOCATION(s32 *latitude, s32 *longitude, s16 *daylight, s32 *offset);
bool QXT_GET_GMT_OFFSET(QXD_DURATION *d, bool *east);

// Header date ("Tue, 15 Nov 1994 08:12:31 GMT" or "1994-11-15 08:12:31"), moved to GMT.
// text is NUL-terminated; false (and a logged warning) for a text that is not a date.
bool QXT_STRING_TO_QXT_RFC822(const char *text, QXT_TIME *out);

// ---- weekly schedules --------------------------------------------------------------------------

struct QXS_SLOT {
  SMPTE_TIME start;  // all 0xFF: empty
  SMPTE_TIME end;
};

struct QXS_SCHEDULE {
  QXT_TIME start;      // day kQXS_OPEN_START: open
  QXT_TIME end;        // day kQXS_OPEN_END: open
  u32 reserved;        // 0
  QXS_SLOT slots[7][24];  // Sunday first
};
static_assert(sizeof(QXS_SCHEDULE) == kQXS_STORED_SIZE);

void QXS_PACK(const QXS_SCHEDULE *s, u8 *out, bool big_endian = true);
void QXS_UNPACK(const u8 *in, QXS_SCHEDULE *s, bool big_endian = true);

void QXS_INIT(QXS_SCHEDULE *s);
s32 QXS_COMPARE(const QXS_SCHEDULE *a, const QXS_SCHEDULE *b);
s16 QXS_QXT_IN_SLOT(const QXT_TIME *t, const QXS_SCHEDULE *s);  // 0, or 1-168
s16 QXS_QXT_FITS(const QXT_TIME *t, const QXS_SCHEDULE *s);     // -1 before, 1 after, 0 in a slot, 2 not
void QXS_TO_STRING(const QXS_SCHEDULE *s, StringPtr out);
QXS_SCHEDULE *QXS_SWIXEL(QXS_SCHEDULE *s);
