// The platform clock and the international date settings: 60 Hz ticks, local wall-clock
// seconds since 1904, microseconds, the offset from GMT, and the month and weekday names,
// short-date separator and order that the date code reads.
//
// Every reading can be replaced for tests: a test installs a fixed clock (which moves only
// when the test advances it), pins the time zone and pins the date settings, so that nothing
// a test expects depends on the machine it runs on. All calls are safe on any thread.
#pragma once

#include "qx_types.h"

// Seconds from 1 January 1904 to 1 January 1970.
constexpr s64 kCLK_1904_TO_1970 = 2082844800;

// ---- readings --------------------------------------------------------------------------

// Ticks: 60 a second from the monotonic clock, wrapping at 2^32.
u32 TickCount();

// Local wall-clock time as seconds since midnight, 1 January 1904 (wraps in February 2040,
// as the unsigned 32-bit count does).
void GetDateTime(u32 *seconds);

// UTC seconds since midnight, 1 January 1904 (same wrap).
void GetUTCDateTime(u32 *seconds);

// The wall clock as UTC seconds since 1970 and microseconds within the second
// (gettimeofday). Answers 0, or -1 when the clock cannot be read.
s32 CLK_GET_TIME_OF_DAY(s64 *seconds, s32 *microseconds);

// Local seconds since 1904 and the microseconds within that second, taken from one reading,
// so the two always belong to the same second. Answers 0, or -1 when the clock fails.
s32 CLK_GET_LOCAL_TIME(u32 *seconds, s32 *microseconds);

// Where the machine is and how local time relates to GMT.
struct MachineLocation {
  s32 latitude;   // 2.30 fixed point fraction of a great circle, 0 when unknown
  s32 longitude;  // same
  s32 gmtDelta;   // seconds local time is ahead of GMT (east positive), daylight saving included
  s16 dlsDelta;   // minutes of daylight saving in effect now, 0 outside it
};
void ReadLocation(MachineLocation *loc);

// ---- international date settings ---------------------------------------------------------

enum : u8 {
  kCLK_ORDER_MDY = 0,
  kCLK_ORDER_DMY = 1,
  kCLK_ORDER_YMD = 2,
  kCLK_ORDER_MYD = 3,
  kCLK_ORDER_DYM = 4,
  kCLK_ORDER_YDM = 5,
};

enum : s16 {
  kCLK_DATE_SHORT = 0,   // 1/15/2004
  kCLK_DATE_ABBREV = 1,  // Thu, Jan 15, 2004
  kCLK_DATE_LONG = 2,    // Thursday, January 15, 2004
};

// The date settings of the current locale. Texts are cp1252 counted strings.
struct CLK_INTL {
  Str15 months[12];     // long month names, January first
  Str15 days[7];        // long weekday names, Sunday first
  u8 abbrLen;           // length of an abbreviated name (1-15)
  u8 dateSep;           // short-date separator
  u8 dateOrder;         // kCLK_ORDER_*
  u8 dayLeading0;       // short dates give days below 10 a leading zero
  u8 monthLeading0;     // short dates give months below 10 a leading zero
  u8 longDayFirst;      // long dates: weekday, day month year (else weekday, month day, year)
  u8 longDaySuffix;     // character after the day in long dates ('.' in German), 0 for none
  Str15 timeSuffix;     // text after a time of day in long dates (" Uhr"), often empty
  Str31 dayWord;        // the words of the date-pattern hint: "day", "month", "year"
  Str31 monthWord;
  Str31 yearWord;
  Str31 oneDay;         // after a count of one day: " day"
  Str31 manyDays;       // after any other count: " days"
};

// The settings in force: the pinned ones, else the process locale's (LC_TIME), else
// English with month/day/year order.
void CLK_GET_INTL(CLK_INTL *out);

// English names, month/day/year order, '/' separator, no leading zeros: the settings of the
// C locale.
void CLK_INTL_ENGLISH(CLK_INTL *out);

// The platform's text of a calendar date in one of the kCLK_DATE_* styles, from the settings
// in force. weekday is 1 (Sunday) to 7; a year is written with four digits.
void CLK_DATE_STRING(s32 year, s32 month, s32 day, s32 weekday, s16 style, Str255 out);

// ---- test controls -----------------------------------------------------------------------

// Replaces the machine clock by a fixed one: the wall clock stands at the given UTC instant
// and the ticks at `ticks`; neither moves until the test advances them.
void CLK_TEST_INSTALL(s64 unix_seconds, s32 microseconds, u32 ticks = 0);
// Back to the machine clock.
void CLK_TEST_REMOVE();
bool CLK_TEST_ACTIVE();
// Moves the wall clock to a new instant; the ticks stay.
void CLK_TEST_SET_WALL(s64 unix_seconds, s32 microseconds);
// Sets the tick count; the wall clock stays.
void CLK_TEST_SET_TICKS(u32 ticks);
// Lets time pass: the wall clock and the ticks move together (ticks follow the elapsed
// microseconds at 60 a second, wrapping at 2^32).
void CLK_TEST_ADVANCE(s64 microseconds);
void CLK_TEST_ADVANCE_TICKS(u32 ticks);

// Pins the time zone to a fixed offset from GMT (seconds, east positive) and a daylight
// saving delta in minutes (already included in the offset). CLK_TEST_CLEAR_ZONE restores
// the process time zone.
void CLK_TEST_SET_ZONE(s32 gmt_offset_seconds, s16 dst_minutes = 0);
void CLK_TEST_CLEAR_ZONE();

// Pins the date settings; CLK_TEST_CLEAR_INTL restores the locale's.
void CLK_TEST_SET_INTL(const CLK_INTL *intl);
void CLK_TEST_CLEAR_INTL();
