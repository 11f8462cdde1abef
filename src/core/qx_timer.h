// Tick cache, tick timers and time-outs, the stopwatch, program-wide unique ids, and the
// beep and sound calls.
//
// Ticks run at 60 a second and wrap around after 2^32; every expiry test is a signed 32-bit
// difference, so the wrap is harmless for spans below about 414 days.
#pragma once

#include <atomic>

#include "qx_types.h"

// ---- ticks and timers ----------------------------------------------------------------

// Cached tick count. Written on the main thread by QX_TIMERS_IDLE and the time-out calls;
// atomic so that a worker reading it stays well defined.
extern std::atomic<u32> gTIMER_TICK;

// Refreshes the cache from the platform tick clock and returns it.
u32 QX_TIMERS_IDLE();

struct QX_TIMER {
  s32 expiry;  // tick
  u8 marker;   // 1
};

// A timer already expired (expiry = cached tick); null when memory is short.
QX_TIMER *QX_TIMER_NEW();
void QX_TIMER_KILL(QX_TIMER **t);
// expiry = cached tick + ticks + seconds * 60 (the cache is not refreshed).
void QX_TIMER_MARK(QX_TIMER *t, s32 ticks, s32 seconds);
void QX_TIMER_OFFSET(QX_TIMER *t, s32 ticks, s32 seconds);
// True for null, or when the cached tick has reached the expiry.
bool QX_TIMER_EXPIRED(const QX_TIMER *t);

// Refreshes the cache; answers now + seconds * 60 + ticks.
s32 TIMEOUT_MARK(s32 ticks, s32 seconds);
// True for 0 (no time-out); otherwise refreshes the cache and tests now - mark >= 0.
bool TIMEOUT_IS_EXPIRED(s32 mark);

// Blocks the calling thread for 2 * n ticks.
void WAIT_FRAMES(s32 n);

// ---- stopwatch -----------------------------------------------------------------------

struct QX_STOPWATCH {
  u8 started;
  s64 seconds;       // platform time of day at the mark
  s32 microseconds;
};

void QX_STOPWATCH_MARK(QX_STOPWATCH *sw);
// Unit 0 milliseconds, 1 microseconds, others 0; 0 when never marked. With a text and flag
// bit 0 clear the text becomes the value and " ms" / " us"; with bit 0 set that text is the
// place of a warning message carrying `text`.
s64 QX_STOPWATCH_MEASURE(QX_STOPWATCH *sw, StringPtr text, u16 unit, u32 flags);

// ---- unique ids ----------------------------------------------------------------------

// How far the counter skips after an unclean end: the ids handed out since the last save
// are unknown, so the counter jumps over them.
constexpr s32 kQX_UID_CRASH_MARGIN = 1000000;

// Main thread only. Answers the counter and advances it by 1 (or n). The counter is saved at
// most once every 5 seconds while ids are taken.
s32 GET_UID();
s32 GET_UIDS(s32 n);

// Start-up: the counter starts from a positive value that grows with time (seconds since
// 1 January 2001), or from the stored counter when that is higher; when the previous run
// did not end cleanly (`unclean_end`, from the crash marker), from the stored counter plus
// kQX_UID_CRASH_MARGIN.
void _INIT_TOOLS(bool unclean_end = false);
// Exit: writes the counter (the next id to hand out).
void _QX_UID_SAVE();

// Where the counter is kept ("Last UniqueID", 4 bytes). The preference layer installs its
// record reader and writer here; until then the value lives in memory for the process.
using QX_UID_LOAD_PROC = bool (*)(s32 *value);
using QX_UID_SAVE_PROC = bool (*)(s32 value);
void QX_UID_SET_STORE(QX_UID_LOAD_PROC load, QX_UID_SAVE_PROC save);
bool _QX_UID_STORE_LOAD(s32 *value);
bool _QX_UID_STORE_SAVE(s32 value);

// ---- sound ---------------------------------------------------------------------------

// There is no alert sound on a headless Linux host: the bell goes nowhere. The calls stay
// harmless and are counted, so that callers' beeps can be observed.
void SYS_BEEP(s16 n);
void PLAY_SND(s16 id);
u32 _SYS_BEEP_COUNT();

// User input: FLUSH_EVENTS drops pending mouse-down, mouse-up, key-down, key-up and auto-key
// events. WAIT_DBLCLICK: true when the button, held at the call, is released, pressed and
// released again within the double-click time; pending input is flushed either way.
// TEST_KEYMODIFIER: 0 option, 1 command, 2 control, 3 shift, 4 caps lock; others false.
void FLUSH_EVENTS();
bool WAIT_DBLCLICK();
bool TEST_KEYMODIFIER(s16 which);
