// The program clock: every time stamp of the program (messages, tasks, logs) comes from here.
// Without an installed source it is the system clock (QXT_RTC_GET); the station clock installs
// a source that follows its reference. Every call is safe on any thread.
#pragma once

#include "qx_date.h"
#include "qx_types.h"

// A clock source: fills out (never null) with the current time and answers the microseconds
// within the second. reserved is 0. It is called on whatever thread takes a stamp, so it must
// be thread-safe; it may read QX_ASYNC_CLOCK_RTC_TIME but must not install a source.
typedef u32 (*QX_CLOCK_SOURCE_PROC)(QXT_TIME *out, s32 reserved, void *argument, void *reference);

// Installs a source (null restores the system clock). When it returns, no thread is still
// inside the previous source, so its reference may be freed.
void QX_ASYNC_CLOCK_SET_SOURCE(QX_CLOCK_SOURCE_PROC source, void *reference);

// The current time from the source, called with (out, 0, argument, reference), or from the
// system clock. out may be null. Answers the microseconds within the second.
u32 QX_ASYNC_CLOCK_TIME2(QXT_TIME *out, void *argument);
u32 QX_ASYNC_CLOCK_TIME(QXT_TIME *out);

// One reading for a whole idle pass: between PASS_BEGIN and PASS_END (main thread) the first
// PASS_TIME reads the clock and the later ones of the pass answer that reading, unless a source
// was installed meanwhile or a pass ran inside. Outside a pass PASS_TIME reads each time.
void QX_ASYNC_CLOCK_PASS_BEGIN();
void QX_ASYNC_CLOCK_PASS_END();
u32 QX_ASYNC_CLOCK_PASS_TIME(QXT_TIME *out);

// The system clock, ignoring any source.
u32 QX_ASYNC_CLOCK_RTC_TIME(QXT_TIME *out);

// Time of day of the last value QX_ASYNC_CLOCK_TIME2 read, as a frame count in the current
// timecode format (0 before the first reading).
s32 QX_ASYNC_CLOCK_CYCLE();
