// Tick cache, tick timers, time-outs, stopwatch, unique ids and the (silent) beep.
#include "qx_timer.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "clock.h"
#include "loop.h"
#include "qx_core.h"
#include "qx_async_clock.h"
#include "qx_core_error.h"
#include "qx_date.h"

// ---------------------------------------------------------------------------------------
// Ticks and timers

[[gnu::section(".idle_pass")]] std::atomic<u32> gTIMER_TICK{0};

namespace {

// Signed difference of two tick values: correct across the wrap at 2^32.
s32 tick_diff(u32 now, u32 mark) { return static_cast<s32>(now - mark); }

// Sums in unsigned arithmetic, so a negative offset or a passage over 2^32 simply wraps and
// tick_diff still reads it correctly. Base 100 with 10 ticks and 2 seconds gives 230.
u32 later(u32 base, s32 ticks, s32 seconds) {
  return base + static_cast<u32>(seconds) * 60u + static_cast<u32>(ticks);
}

}  // namespace

// Relaxed order is enough because the tick value is the only thing shared; no other data is
// published through it.
[[gnu::hot]] u32 QX_TIMERS_IDLE() {
  const u32 now = TickCount();
  gTIMER_TICK.store(now, std::memory_order_relaxed);
  return now;
}

QX_TIMER *QX_TIMER_NEW() {
  QX_TIMER *t = new (std::nothrow) QX_TIMER;
  if (!t) return nullptr;
  t->expiry = static_cast<s32>(gTIMER_TICK.load(std::memory_order_relaxed));
  t->marker = 1;
  return t;
}

void QX_TIMER_KILL(QX_TIMER **t) {
  if (!t || !*t) return;
  delete *t;
  *t = nullptr;
}

// Counts from the cached tick, so a stale cache shortens the span: with 1000 cached while the
// clock stands at 1030, a 60 tick timer expires at 1060, only 30 ticks away.
void QX_TIMER_MARK(QX_TIMER *t, s32 ticks, s32 seconds) {
  if (!t) return;
  t->expiry = static_cast<s32>(later(gTIMER_TICK.load(std::memory_order_relaxed), ticks, seconds));
}

// Counts from the old expiry instead of the present tick, so a periodic timer advanced this way
// does not drift by the delay of each check.
void QX_TIMER_OFFSET(QX_TIMER *t, s32 ticks, s32 seconds) {
  if (!t) return;
  t->expiry = static_cast<s32>(later(static_cast<u32>(t->expiry), ticks, seconds));
}

// Reads the cache without refreshing it. Unless QX_TIMERS_IDLE or a time-out call runs in between,
// a pending timer stays pending however long the caller loops.
bool QX_TIMER_EXPIRED(const QX_TIMER *t) {
  if (!t) return true;
  return tick_diff(gTIMER_TICK.load(std::memory_order_relaxed), static_cast<u32>(t->expiry)) >= 0;
}

s32 TIMEOUT_MARK(s32 ticks, s32 seconds) { return static_cast<s32>(later(QX_TIMERS_IDLE(), ticks, seconds)); }

[[gnu::section(".text.sorted.idle_frame")]] bool TIMEOUT_IS_EXPIRED(s32 mark) {
  // Tested before any clock access, so a zero mark leaves the cache as it was.
  if (mark == 0) return true;
  return tick_diff(QX_TIMERS_IDLE(), static_cast<u32>(mark)) >= 0;
}

void WAIT_FRAMES(s32 n) {
  if (n <= 0) return;
  // 2 ticks a frame, 60 ticks a second.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<s64>(n) * 2 * 1000000 / 60));
}

// ---------------------------------------------------------------------------------------
// Stopwatch

void QX_STOPWATCH_MARK(QX_STOPWATCH *sw) {
  if (!sw) return;
  s64 sec = 0;
  s32 usec = 0;
  CLK_GET_TIME_OF_DAY(&sec, &usec);
  sw->started = 1;
  sw->seconds = sec;
  sw->microseconds = usec;
}

s64 QX_STOPWATCH_MEASURE(QX_STOPWATCH *sw, StringPtr text, u16 unit, u32 flags) {
  if (!sw || !sw->started) return 0;
  s64 sec = 0;
  s32 usec = 0;
  CLK_GET_TIME_OF_DAY(&sec, &usec);
  const s64 dsec = sec - sw->seconds;
  // May be negative; the sum still comes out right. From 5 s 900000 us to 7 s 100000 us the parts
  // are 2 and -800000, giving 2000 - 800 = 1200 ms.
  const s64 dusec = static_cast<s64>(usec) - sw->microseconds;
  s64 value = 0;
  if (unit == 0)
    value = dsec * 1000 + dusec / 1000;
  else if (unit == 1)
    value = dsec * 1000000 + dusec;
  if (text) {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%lld%s", static_cast<long long>(value), unit == 0 ? " ms" : " us");
    QXP counted(n > 0 ? buf : "");
    if (flags & 1)
      QX_CORE_MESSAGE(text, 0, counted, nullptr, 1, kQX_MSG_KIND_WARNING);
    else
      std::memcpy(text, counted.b, counted.b[0] + 1u);
  }
  return value;
}

// ---------------------------------------------------------------------------------------
// Unique ids

namespace {

// 1 January 2001: the time base of fresh counters. Seconds from here stay positive in an s32
// until 2069.
constexpr s32 kUID_EPOCH_DAY = 152750;
constexpr u32 kUID_SAVE_SECONDS = 5;

s32 gUID = 1;
QXT_TIME gUID_SAVE_QXT{};  // not saved again before this time

// While either procedure is null, its side of the store falls back to gMemValue below.
QX_UID_LOAD_PROC gLoad = nullptr;
QX_UID_SAVE_PROC gSave = nullptr;
s32 gMemValue = 0;  // the record while no preference layer is installed
bool gMemHave = false;

// The day difference is widened to 64 bits before multiplying, so late dates cannot overflow here;
// clamp_uid limits the result afterwards.
s64 seconds_since_epoch() {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  return (static_cast<s64>(now.day) - kUID_EPOCH_DAY) * 86400 + now.time.hours * 3600 + now.time.minutes * 60 +
         now.time.seconds;
}

// Keeps the counter between 1 and the largest s32. Callers add in 64 bits first, so the sum cannot
// wrap to a negative id before it is limited.
s32 clamp_uid(s64 v) {
  if (v < 1) return 1;
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  return static_cast<s32>(v);
}

void save_throttled() {
  QXT_TIME last{};
  QXT_GET_LAST(&last);
  if (!QXT_AFTER(&last, &gUID_SAVE_QXT)) return;
  // The next permitted time is set before the save and whatever its result, so a failed save is
  // not tried again until another id is taken after the 5 seconds.
  gUID_SAVE_QXT = last;
  QXT_ADD_SECONDS(&gUID_SAVE_QXT, kUID_SAVE_SECONDS);
  _QX_UID_STORE_SAVE(gUID);
}

// Hands out the old counter and advances before saving, so the stored value is the next free id.
// With the counter at 500 and n = 3, the caller owns 500 to 502 and 503 is kept.
s32 take(s32 n) {
  const s32 id = gUID;
  gUID = clamp_uid(static_cast<s64>(gUID) + n);
  save_throttled();
  return id;
}

}  // namespace

void QX_UID_SET_STORE(QX_UID_LOAD_PROC load, QX_UID_SAVE_PROC save) {
  gLoad = load;
  gSave = save;
}

// Leaves *value untouched when the memory record is still empty, so callers preset it.
bool _QX_UID_STORE_LOAD(s32 *value) {
  if (!value) return false;
  if (gLoad) return gLoad(value);
  if (!gMemHave) return false;
  *value = gMemValue;
  return true;
}

bool _QX_UID_STORE_SAVE(s32 value) {
  if (gSave) return gSave(value);
  gMemValue = value;
  gMemHave = true;
  return true;
}

s32 GET_UID() { return take(1); }

// A count of zero or less reserves nothing: the answer is the current counter, which the next call
// hands out again.
s32 GET_UIDS(s32 n) { return take(n > 0 ? n : 0); }

// Takes the larger of clock and stored counter, then adds the crash margin to it: clock 800000000
// and stored 800000500 give 801000500 after an unclean end. The store procedures must be installed
// before this call, or only the memory record is consulted.
void _INIT_TOOLS(bool unclean_end) {
  s64 start = seconds_since_epoch();
  s32 stored = 0;
  // A stored counter at or below 0 comes from the old seconds-since-1904 start: every id it
  // gave is negative, so the fresh positive base cannot meet them.
  if (_QX_UID_STORE_LOAD(&stored) && stored > 0 && stored > start) start = stored;
  if (unclean_end) start += kQX_UID_CRASH_MARGIN;
  gUID = clamp_uid(start);
  gUID_SAVE_QXT = QXT_TIME{};
}

// Bypasses the 5 second throttle, so ids taken since the last periodic save are covered too.
void _QX_UID_SAVE() { _QX_UID_STORE_SAVE(gUID); }

// ---------------------------------------------------------------------------------------
// Sound

namespace {
std::atomic<u32> gBeeps{0};
}

void SYS_BEEP(s16) { gBeeps.fetch_add(1, std::memory_order_relaxed); }

void PLAY_SND(s16) {}

u32 _SYS_BEEP_COUNT() { return gBeeps.load(std::memory_order_relaxed); }

// ---- user input --------------------------------------------------------------------------

void FLUSH_EVENTS() { LOOP_FLUSH_INPUT(); }

// Polls the button through the three stages and blocks the caller for up to the double-click time.
// Without a button procedure, or with the button up at the call, it answers false at once.
bool WAIT_DBLCLICK() {
  bool (*button)() = QX_CORE_GUI_PROCS()->mouseButtonDown;
  bool result = false;
  if (button && button()) {
    const u32 deadline = LOOP_GET_TICKS() + LOOP_GET_DBL_TIME();
    int stage = 0;  // 0 wait for the release, 1 for the second press, 2 for its release
    while (s32(LOOP_GET_TICKS() - deadline) < 0) {
      const bool down = button();
      if (stage == 0 && !down) stage = 1;
      else if (stage == 1 && down) stage = 2;
      else if (stage == 2 && !down) {
        result = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Also done after a failed or skipped wait, so that clicks already judged here do not arrive
  // again as events.
  FLUSH_EVENTS();
  return result;
}

bool TEST_KEYMODIFIER(s16 which) {
  // The order is the numbering of the which argument, so entries cannot be rearranged without
  // changing callers.
  static constexpr u16 kBits[] = {kQX_MOD_OPTION, kQX_MOD_COMMAND, kQX_MOD_CONTROL, kQX_MOD_SHIFT,
                                  kQX_MOD_CAPSLOCK};
  if (which < 0 || which > 4) return false;
  return (QX_CORE_GET_MODKEYS() & kBits[which]) != 0;
}
