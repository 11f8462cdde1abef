// Core record, idle hook scheduler, start-up and exit, registered variables, settings folder
// and crash marker, and the core event dispatchers.
#include "qx_core.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cp1252.h"
#include "credentials.h"
#include "fs.h"
#include "loop.h"
#include "ot.h"
#include "qx_async.h"
#include "qx_async_clock.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_log.h"
#include "qx_prefs.h"
#include "qx_mem_ext.h"
#include "qx_str.h"
#include "qx_timer.h"

[[gnu::section(".idle_pass")]] QX_APP_RECORD ap;
[[gnu::section(".idle_pass")]] QX_CORE_STATE *gCORE = nullptr;
s16 gMOUSE_WHEEL_DELTA = 0;
u8 gMOUSE_WHEEL_HORIZ = 0;

namespace {

[[gnu::section(".idle_pass")]] u8 gNOSLEEP = 0;
// The rest the current hook asked for during its call (QX_CORE_HOOK_REST...).
struct RestAsk {
  u8 kind = kQX_HOOK_AWAKE;
  u32 tick = 0;
  QXT_TIME time{};
};
[[gnu::section(".idle_pass")]] RestAsk gRestAsked;
[[gnu::section(".idle_pass")]] bool gInHookCall = false;
// Woken hooks, one bit per id modulo 64 (a shared bit only wakes a neighbour for one call).
[[gnu::section(".idle_pass")]] std::atomic<u64> gHookWakes{0};
// Which entries of the hook table a pass of `passMask` must look at, one bit per index (the
// first 64): worked out again only after the table or a hook's rest changed. Most hooks rest
// until woken or run only at the exit; looking at each of them on every pass read most of
// the table, a line or two per hook, after every sleep.
struct PassPlan {
  bool valid = false;
  u32 passMask = 0;
  u64 looked = 0;
};
[[gnu::section(".idle_pass")]] PassPlan gPlan;
void plan_changed() { gPlan.valid = false; }
thread_local bool tRunsPasses = false;  // this thread runs hook passes: its wakes need no loop wake-up
// Wait passes under way (main thread): a quit asked inside one is run by the loop once the
// wait has returned, and the quit request is queued for it when the last pass ends.
u32 gWaitPasses = 0;
bool gQuitOwed = false;
bool gForcedPass = false;  // exit step 2: hooks run although `running` is 0

[[gnu::section(".idle_pass")]] QX_APP_PROCS gApp{};
QX_GUI_PROCS gGui{};
QX_WIDGET_PROCS gWidgets{};

u32 gExitLimitTicks = 30 * 60;
u32 gExitLimitPasses = 0;

// ---- growable arrays of plain records --------------------------------------------------------

template <class T>
bool grow(T *&array, u16 count, u16 &capacity) {
  if (count < capacity) return true;
  if (capacity == 0xFFFF) return false;
  u32 cap = capacity ? u32(capacity) * 2 : 16;
  if (cap > 0xFFFF) cap = 0xFFFF;
  void *p = std::realloc(array, cap * sizeof(T));
  if (!p) return false;
  array = static_cast<T *>(p);
  capacity = u16(cap);
  return true;
}

// A zeroed record added at the end, or null when the array cannot grow.
template <class T>
T *append_zeroed(T *&array, u16 &count, u16 &capacity) {
  if (!grow(array, count, capacity)) return nullptr;
  T *r = &array[count++];
  std::memset(r, 0, sizeof *r);
  return r;
}

template <class T>
T *with_id(T *array, u16 count, s32 id) {
  for (u16 i = 0; i < count; ++i)
    if (array[i].id == id) return &array[i];
  return nullptr;
}

// The record taken out, the ones after it moved up.
template <class T>
void remove_record(T *array, u16 &count, T *r) {
  std::memmove(r, r + 1, (count - u16(r - array) - 1) * sizeof(T));
  --count;
}

void name_hook(StringPtr out, ConstStringPtr name, const char *fallback) {
  if (name && name[0])
    STR_LEFT(out, name, 35);
  else
    STR_C2P(fallback, out);
}

s32 next_id() {
  s32 id = gCORE->idCounter;
  // Id 0 means failure to every caller, so it is never handed out, not even after a wrap.
  gCORE->idCounter = (id >= INT32_MAX) ? 1 : id + 1;
  return id;
}

s32 app_hook(s32 msg, s32 a1, void *a2, s32 a3, s32 a4, void *a5) {
  return ap.hook ? ap.hook(msg, a1, a2, a3, a4, a5) : 0;
}

bool no_ui() { return (ap.runFlags & kQX_RUN_NO_UI) != 0; }

// The hook with that id, or null; a call may have moved or changed the table.
QX_HOOK *hook_by_id(s32 id) {
  for (u16 k = 0; k < gCORE->hookCount; ++k)
    if (gCORE->hooks[k].id == id) return &gCORE->hooks[k];
  return nullptr;
}

u64 wake_bit(s32 id) { return u64(1) << (u32(id) & 63); }

// After a hook's call: no longer busy, whether it asked the next pass not to sleep, and
// whether it rests.
void end_call(QX_HOOK *h, const RestAsk &rest) {
  if (!h) return;
  h->busy = 0;
  h->noSleep = gNOSLEEP;
  if (rest.kind == kQX_HOOK_AWAKE || (h->mask & kQX_HOOK_BLOCKS_EXIT)) return;
  h->resting = rest.kind;
  plan_changed();
  h->wakeTick = rest.tick;
  h->wakeTime = rest.time;
}

// A resting hook whose alarm is due wakes; answers whether the hook still rests.
bool still_resting(QX_HOOK &h) {
  switch (h.resting) {
    case kQX_HOOK_AWAKE:
      return false;
    case kQX_HOOK_REST_UNTIL_TICK:
      if (s32(gTIMER_TICK.load(std::memory_order_relaxed) - h.wakeTick) < 0) return true;
      break;
    case kQX_HOOK_REST_UNTIL_TIME: {
      QXT_TIME now{};
      QX_ASYNC_CLOCK_PASS_TIME(&now);
      if (!QXT_AFTER(&now, &h.wakeTime)) return true;
      break;
    }
    default:
      return true;
  }
  h.resting = kQX_HOOK_AWAKE;
  return false;
}

void ask_rest(u8 kind, u32 tick, const QXT_TIME *time) {
  if (!gInHookCall) return;
  gRestAsked.kind = kind;
  gRestAsked.tick = tick;
  gRestAsked.time = time ? *time : QXT_TIME{};
}

// Hooks woken since the last pass take part again. The wake bits are taken before any hook
// runs, so a wake that comes while its hook decides to rest is seen by the next pass.
void take_wakes() {
  if (gHookWakes.load(std::memory_order_relaxed) == 0) return;
  const u64 woken = gHookWakes.exchange(0, std::memory_order_acq_rel);
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (woken & wake_bit(gCORE->hooks[i].id)) gCORE->hooks[i].resting = kQX_HOOK_AWAKE;
  plan_changed();
}

// True when a pass of `passMask` neither calls the hook nor counts it against its divider,
// whatever its busy and no-sleep bytes say: the pass would pass over it without a change.
bool passed_over(const QX_HOOK &h, u32 passMask) {
  if (!h.enabled || !h.proc) return true;
  if (h.divider > 1) return false;
  if (!(h.mask & passMask)) return true;
  // Any rest but these lasts until the hook is woken.
  return h.resting != kQX_HOOK_AWAKE && h.resting != kQX_HOOK_REST_UNTIL_TICK &&
         h.resting != kQX_HOOK_REST_UNTIL_TIME;
}

[[gnu::hot]] void plan_pass(u32 passMask) {
  if (gPlan.valid && gPlan.passMask == passMask) return;
  u64 looked = 0;
  for (u16 i = 0; i < gCORE->hookCount && i < 64; ++i)
    if (!passed_over(gCORE->hooks[i], passMask)) looked |= u64(1) << i;
  gPlan = PassPlan{true, passMask, looked};
}

// The plan may change during a hook's call (a hook added, a rest asked, an inner pass with
// another mask): each entry asks the plan as it is then.
[[gnu::hot]] bool plan_passes_over(u16 i, u32 passMask) {
  return i < 64 && gPlan.valid && gPlan.passMask == passMask && !(gPlan.looked & (u64(1) << i));
}

// The call changed the table: its hook is found again by its id. Out of line, as it is rare.
[[gnu::cold, gnu::noinline]] void end_call_after_change(s32 id, QX_HOOK *&table, u16 &count, const RestAsk &rest) {
  table = gCORE->hooks;
  count = gCORE->hookCount;
  end_call(hook_by_id(id), rest);
}

// Calls one hook entry at index i of the current table; answers false when the pass must end.
// `table` and `count` are the caller's remembered table.
void call_entry(u16 i, QX_HOOK *&table, u16 &count, bool &endPass) {
  QX_HOOK &h = gCORE->hooks[i];
  h.busy = 1;
  gCORE->tableChanged = 0;
  s32 id = h.id;
  gNOSLEEP = 0;
  // A pass run inside this call (a waiting loop) must not take this hook's request to rest.
  const RestAsk outerRest = gRestAsked;
  const bool outerInCall = gInHookCall;
  gRestAsked = RestAsk{};
  gInHookCall = true;
  h.proc(h.userData);
  const RestAsk rest = gRestAsked;
  gRestAsked = outerRest;
  gInHookCall = outerInCall;
  // The busy byte is cleared before a quit ends the pass: a hook that quit from inside its
  // own call must still get the exit's passes.
  endPass = !ap.running && !gForcedPass;
  if (gCORE->tableChanged || table != gCORE->hooks || count != gCORE->hookCount)
    end_call_after_change(id, table, count, rest);
  else
    end_call(&gCORE->hooks[i], rest);
}

// Exit and kill phases: every hook whose whole mask is `phase`, last registered first; each
// at most once, none added during the phase.
void run_phase(u32 phase) {
  std::vector<s32> ids;
  for (u16 i = gCORE->hookCount; i-- > 0;)
    if (gCORE->hooks[i].mask == phase) ids.push_back(gCORE->hooks[i].id);
  for (s32 id : ids) {
    QX_HOOK *h = hook_by_id(id);
    if (!h || !h->enabled || h->mask != phase || !h->proc) continue;
    h->busy = 1;
    gNOSLEEP = 0;
    h->proc(h->userData);
    end_call(hook_by_id(id), RestAsk{});
  }
}

void log_holding_hooks() {
  for (u16 i = 0; i < gCORE->hookCount; ++i) {
    const QX_HOOK &h = gCORE->hooks[i];
    if (!(h.mask & kQX_HOOK_BLOCKS_EXIT)) continue;
    QX_CORE_MESSAGE(QXP("Exit held by hook"), 0, h.name, QXP("QX"), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_WARNING);
  }
}

// "Last UniqueID": one s32 in host order (little-endian), in the program's subfolder of the
// preferences folder.
bool uid_load(s32 *value) {
  u8 b[4];
  const s16 got = _QX_CORE_PREFS_READ(QXP("Last UniqueID"), b, 4);
  if (got == kFT_PREFS_SHORTER || got == kFT_PREFS_LONGER)
    _QX_CORE_PREFS_REFUSE(QXP("Last UniqueID"), got == kFT_PREFS_SHORTER ? "shorter than 4 bytes" : "longer than 4 bytes");
  if (got != kFT_PREFS_EXACT) return false;
  *value = bytes::get_s32_le(b);
  return true;
}

bool uid_save(s32 value) {
  u8 b[4];
  bytes::put_u32_le(b, u32(value));
  return _QX_CORE_PREFS_WRITE(QXP("Last UniqueID"), b, 4);
}

}  // namespace

// ---- tables ----------------------------------------------------------------------------------

void QX_CORE_SET_APP_PROCS(const QX_APP_PROCS *p) { gApp = p ? *p : QX_APP_PROCS{}; }
void QX_CORE_SET_GUI_PROCS(const QX_GUI_PROCS *p) { gGui = p ? *p : QX_GUI_PROCS{}; }
void QX_CORE_SET_WIDGET_PROCS(const QX_WIDGET_PROCS *p) { gWidgets = p ? *p : QX_WIDGET_PROCS{}; }
const QX_APP_PROCS *QX_CORE_APP_PROCS() { return &gApp; }
const QX_GUI_PROCS *QX_CORE_GUI_PROCS() { return &gGui; }
const QX_WIDGET_PROCS *QX_CORE_WIDGET_PROCS() { return &gWidgets; }

void _QX_CORE_SET_EXIT_LIMIT(u32 ticks, u32 passes) {
  gExitLimitTicks = ticks;
  gExitLimitPasses = passes;
}

// ---- core record -----------------------------------------------------------------------------

bool _QX_CORE_CREATE() {
  if (gCORE) return true;
  auto *core = static_cast<QX_CORE_STATE *>(std::calloc(1, sizeof(QX_CORE_STATE)));
  if (!core) return false;
  core->idCounter = 1;
  gCORE = core;
  plan_changed();
  if (gWidgets.appearanceDefaults) gWidgets.appearanceDefaults(&gCORE->appearance);
  if (gWidgets.behaviourDefaults) gWidgets.behaviourDefaults(&gCORE->behavior);
  // The message centre makes its pool on first use.
  return true;
}

void _QX_CORE_TEST_RESET() {
  LOOP_ASK_QUIT(false);
  gQuitOwed = false;
  if (gCORE) {
    std::free(gCORE->hooks);
    std::free(gCORE->osHooks);
    std::free(gCORE->vars);
    std::free(gCORE);
    gCORE = nullptr;
  }
  plan_changed();
  std::memset(&ap, 0, sizeof ap);
  gApp = QX_APP_PROCS{};
  gGui = QX_GUI_PROCS{};
  gWidgets = QX_WIDGET_PROCS{};
  gNOSLEEP = 0;
  gRestAsked = RestAsk{};
  gInHookCall = false;
  gHookWakes.store(0);
  gForcedPass = false;
  gExitLimitTicks = 30 * 60;
  gExitLimitPasses = 0;
  _FT_PREFS_TEST_RESET();
  gMOUSE_WHEEL_DELTA = 0;
  gMOUSE_WHEEL_HORIZ = 0;
}

QX_APPEARANCE *QX_CORE_GET_APPEARANCE() {
  if (!gCORE) return nullptr;
  if (gWidgets.appearanceFonts) gWidgets.appearanceFonts(&gCORE->appearance);
  return &gCORE->appearance;
}

ConstStringPtr QX_CORE_FONT_NAME(int n) {
  if (gCORE && gWidgets.appearanceFonts) gWidgets.appearanceFonts(&gCORE->appearance);
  return ap.fontNames[n];
}
QX_BEHAVIOR *QX_CORE_GET_BEHAVIOR() { return gCORE ? &gCORE->behavior : nullptr; }
FT_SPEC *QX_CORE_GET_HOMEDIR() { return &ap.homeFolder; }

// ---- hooks -----------------------------------------------------------------------------------

s32 QX_CORE_HOOK_REGISTER_EXTENDED(QX_HOOK_PROC proc, void *userData, u32 mask, ConstStringPtr name,
                                   u16 divider) {
  if (!_QX_CORE_CREATE()) return 0;
  QX_HOOK *h = append_zeroed(gCORE->hooks, gCORE->hookCount, gCORE->hookCapacity);
  if (!h) return 0;
  h->id = next_id();
  h->enabled = 1;
  h->divider = divider ? divider : 1;
  h->proc = proc;
  h->userData = userData;
  h->mask = mask;
  name_hook(h->name, name, "unknown hook");
  gCORE->tableChanged = 1;
  plan_changed();
  if (mask & kQX_HOOK_BLOCKS_EXIT) gCORE->exitBlockCount++;
  return h->id;
}

void QX_CORE_HOOK_UNREGISTER(s32 id) {
  if (id <= 0 || !_QX_CORE_CREATE()) return;
  if (QX_HOOK *h = with_id(gCORE->hooks, gCORE->hookCount, id)) {
    if ((h->mask & kQX_HOOK_BLOCKS_EXIT) && gCORE->exitBlockCount) gCORE->exitBlockCount--;
    remove_record(gCORE->hooks, gCORE->hookCount, h);
    gCORE->tableChanged = 1;
    plan_changed();
  }
  if (QX_OSHOOK *h = with_id(gCORE->osHooks, gCORE->osHookCount, id)) remove_record(gCORE->osHooks, gCORE->osHookCount, h);
}

s32 QX_CORE_HOOK_REGISTER_OSHOOK(QX_OSHOOK_PROC proc, void *userData, ConstStringPtr name) {
  if (!_QX_CORE_CREATE()) return 0;
  QX_OSHOOK *h = append_zeroed(gCORE->osHooks, gCORE->osHookCount, gCORE->osHookCapacity);
  if (!h) return 0;
  h->id = next_id();
  h->proc = proc;
  h->userData = userData;
  name_hook(h->name, name, "unknown OS hook");
  return h->id;
}

bool _QX_CORE_CALL_OSHOOK(QX_EVENT_RECORD *event) {
  if (!_QX_CORE_CREATE()) return false;
  QX_EVENT_RECORD *ev = event;
  for (u16 i = 0; i < gCORE->osHookCount; ++i) {
    QX_OSHOOK h = gCORE->osHooks[i];
    if (h.proc && h.proc(&ev, h.userData)) return true;
  }
  return false;
}

[[gnu::hot]] void QX_CORE_HOOK_CALL(u32 passMask) {
  if (!_QX_CORE_CREATE()) return;
  QX_HOOK *table = gCORE->hooks;
  u16 count = gCORE->hookCount;
  if (count == 0) return;
  tRunsPasses = true;
  take_wakes();
  plan_pass(passMask);
  // The hooks of one pass share one clock reading.
  QX_ASYNC_CLOCK_PASS_BEGIN();
  struct PassEnd {
    ~PassEnd() { QX_ASYNC_CLOCK_PASS_END(); }
  } passEnd;
  for (u16 i = 0; i < gCORE->hookCount; ++i) {
    if (plan_passes_over(i, passMask)) continue;
    QX_HOOK &h = gCORE->hooks[i];
    if (!h.enabled || !h.proc) continue;
    if (h.busy && !(h.mask & kQX_HOOK_REENTER)) continue;
    if (h.divider > 1) {
      h.counter++;
      if (h.counter < h.divider) continue;
      h.counter = 0;
    }
    if (!(h.mask & passMask)) continue;
    if ((passMask & kQX_HOOK_NOSLEEP_PASS) && !h.noSleep) continue;
    if (h.resting && still_resting(h)) continue;
    bool endPass = false;
    call_entry(i, table, count, endPass);
    if (endPass) return;
  }
}

void QX_CORE_HOOK_REST() { ask_rest(kQX_HOOK_REST_UNTIL_WOKEN, 0, nullptr); }
void QX_CORE_HOOK_REST_UNTIL_TICK(u32 tick) { ask_rest(kQX_HOOK_REST_UNTIL_TICK, tick, nullptr); }

void QX_CORE_HOOK_REST_UNTIL_TIME(const QXT_TIME *time) {
  if (time) ask_rest(kQX_HOOK_REST_UNTIL_TIME, 0, time);
}

void QX_CORE_HOOK_WAKE(s32 id) {
  if (id <= 0) return;
  gHookWakes.fetch_or(wake_bit(id), std::memory_order_acq_rel);
  if (!tRunsPasses) {
    QX_ASYNC_THREAD_TASK_WAKE_MAIN();
    return;
  }
  // On the pass thread the next pass comes anyway, and the hook takes part at once: one that
  // comes later in this pass is called in it, as it was before it rested.
  if (!gCORE) return;
  if (QX_HOOK *h = hook_by_id(id); h && !h->busy) {
    h->resting = kQX_HOOK_AWAKE;
    plan_changed();
  }
}

[[gnu::hot]] void _QX_CORE_YIELD_TO_CORE(bool noSleep) {
  QX_TIMERS_IDLE();
  if (!ap.running || !_QX_CORE_CREATE()) return;
  u32 mask = ap.foreground ? kQX_HOOK_FOREGROUND : kQX_HOOK_BACKGROUND;
  if (noSleep) mask |= kQX_HOOK_NOSLEEP_PASS;
  u16 n = u16(gCORE->behavior.extraPasses + ap.extraPasses);
  if (n) {
    gCORE->extraPass = 1;
    for (u16 k = 0; k < n; ++k) QX_CORE_HOOK_CALL(mask);
    gCORE->extraPass = 0;
  }
  QX_CORE_HOOK_CALL(mask);
}

void QX_CORE_YIELD_NO_SLEEP() {
  gNOSLEEP = 1;
  // The wake-up of the main loop sets the same byte from other threads.
  std::atomic_ref<u8>(ap.noSleep).store(1, std::memory_order_relaxed);
}

namespace {

void poll_system() {
  if (gGui.loopSystemNullEvents) gGui.loopSystemNullEvents();
  QX_TIMERS_IDLE();
  OT_PUMP();  // network events reach their endpoints while a caller waits
}

}  // namespace

void QX_CORE_YIELD_TO_OS() {
  // What runs in the wait is not the waiting step's: its messages are about no clip of it.
  const QX_MSG_SUBJECT_SCOPE none(nullptr);
  poll_system();
  // A wait on the thread that runs the loop keeps the windows answering: one pass of the event
  // loop (input, drawing, due timers). Once a quit is asked the wait is about to end.
  if (!gGui.loopWaitPass || !tRunsPasses || QX_CORE_QUITTING()) return;
  ++gWaitPasses;
  gGui.loopWaitPass();
  if (--gWaitPasses == 0 && gQuitOwed) {
    gQuitOwed = false;
    LOOP_POST_QUIT();
  }
}

void QX_CORE_YIELD_TO_ME() {
  if (gGui.loopNullEvents) gGui.loopNullEvents();
}

void QX_CORE_YIELD_TO_ALL() {
  const QX_MSG_SUBJECT_SCOPE none(nullptr);
  // Tracking loops take the pointer's events themselves: no event pass here.
  poll_system();
  QX_CORE_YIELD_TO_ME();
}

// ---- registered variables --------------------------------------------------------------------

namespace {
bool var_append(ConstStringPtr name, s32 key, s32 value, ConstStringPtr str) {
  QX_CORE_VAR_UNREGISTER(key);
  QX_CORE_VAR *v = append_zeroed(gCORE->vars, gCORE->varCount, gCORE->varCapacity);
  if (!v) return false;
  v->key = key;
  v->value = value;
  if (name && name[0])
    STR_LEFT(v->name, name, 33);
  else if (key == kQX_CORE_VAR_MAKER)
    STR_LEFT(v->name, GETRESSTR(2050, 2), 33);
  if (str) STR_LEFT(v->str, str, 63);
  return true;
}
}  // namespace

bool QX_CORE_VAR_REGISTER(ConstStringPtr name, s32 key, s32 value) {
  if (!_QX_CORE_CREATE()) return false;
  return var_append(name, key, value, nullptr);
}

bool QX_CORE_VAR_REGISTER_STRING(ConstStringPtr name, s32 key, ConstStringPtr value) {
  if (!_QX_CORE_CREATE() || !value || key == 0) return false;
  return var_append(name, key, 0, value);
}

bool QX_CORE_VAR_UNREGISTER(s32 key) {
  if (!_QX_CORE_CREATE()) return false;
  for (u16 i = 0; i < gCORE->varCount; ++i)
    if (gCORE->vars[i].key == key) {
      remove_record(gCORE->vars, gCORE->varCount, &gCORE->vars[i]);
      return true;
    }
  return false;
}

bool QX_CORE_VAR_GET(s32 key, s32 *value) {
  if (!_QX_CORE_CREATE()) return false;
  for (u16 i = 0; i < gCORE->varCount; ++i)
    if (gCORE->vars[i].key == key) {
      if (value) *value = gCORE->vars[i].value;
      return true;
    }
  return false;
}

bool QX_CORE_VAR_GET_STRING(s32 key, StringPtr out) {
  if (!_QX_CORE_CREATE()) return false;
  for (u16 i = 0; i < gCORE->varCount; ++i)
    if (gCORE->vars[i].key == key) {
      if (out) STR_LEFT(out, gCORE->vars[i].str, 63);
      return true;
    }
  return false;
}

// ---- settings folder, crash marker, preference records ---------------------------------------

void _QX_CORE_SET_HOME_PATH(const char *p) { FT_PREFS_SET_HOME_FOLDER(p); }
void _QX_CORE_SET_SETTINGS_PATH(const char *p) { FT_PREFS_SET_SETTINGS_FOLDER(p); }

bool _QX_CORE_PREFS_FOLDER(char *out, size_t capacity) {
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  std::string path;
  if (!out || !FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &folder, ap.prefsSubfolder) || folder.parID == 0 ||
      !FT_SPEC_TO_UNIX_PATH(&folder, path) || path.size() + 1 > capacity)
    return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

namespace {

u32 gPrefsWriteFailures = 0;  // the exit fails when one of its saves did

// One message for a folder or file the settings cannot be kept in: what failed, the errno's
// words (with the platform code as the code), and the path it failed on.
// An errno of 0: the folder is fine and the write itself failed.
void report_fault(const char *what, int err, const std::string &path) {
  std::string text = std::string(what) + " (" + (err ? std::strerror(err) : "the write failed") + ")";
  Str255 t, where;
  STR_FROM_CP1252(cp1252::from_utf8(text), t);
  QX_CORE_WHERE_FROM_PATH(path, where);
  QX_CORE_MESSAGE(t, err ? FS_ERRNO_TO_OSERR(err) : ioErr, where, nullptr, kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
}

// A file of the settings folder that could not be written or removed: the folder's fault
// when it has one, else the file with the write's failure.
void report_settings_file_fault(const char *what, const std::string &file) {
  std::string folder = FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder);
  std::string at;
  int err = FT_FOLDER_FAULT(folder, &at);
  report_fault(what, err, err && at != folder ? at : file);
}

// A folder the program must keep files in: true when it can, else one message and false.
bool folder_usable(const char *what, const std::string &path) {
  std::string at;
  int err = FT_FOLDER_FAULT(path, &at);
  if (err) report_fault(what, err, at);
  return err == 0;
}

// The lock of the settings folder this process holds (kept to the process's end: the file
// layer still writes the folder's id table as the process exits), and that folder.
int gSettingsLock = -1;
std::string gSettingsLockFolder;

// One program per settings folder: two would watch the same drop folders, take each other's
// clips and write over each other's records. The lock comes before anything is written
// there (the writability probe, the crash marker, the log), so that a second start leaves
// the folder as it found it. A core started again in this process keeps the lock it holds.
// True when held; an open that fails for the folder's own fault is left to the folder check.
bool settings_folder_locked(const std::string &folder, int *openErr) {
  *openErr = 0;
  if (gSettingsLock >= 0 && gSettingsLockFolder == folder) return true;
  FS_RELEASE_LOCK_FILE(&gSettingsLock);
  long holder = 0;
  const int err = FS_HOLD_LOCK_FILE((folder + "/" + kQX_CORE_LOCK_FILE_NAME).c_str(), &gSettingsLock, &holder);
  if (err == 0) {
    gSettingsLockFolder = folder;
    return true;
  }
  if (err != EWOULDBLOCK) {
    *openErr = err;
    return false;
  }
  std::string text = "Settings folder is in use by another running program";
  if (holder > 0) text += " (process " + std::to_string(holder) + ")";
  Str255 t, where;
  STR_FROM_CP1252(text, t);
  QX_CORE_WHERE_FROM_PATH(folder, where);
  QX_CORE_MESSAGE(t, fBsyErr, where, nullptr, kQX_MSG_FLAG_NOLOG, kQX_MSG_KIND_ERROR);
  return false;
}

// The folder the program's records go to, held and proved writable: a run whose settings
// are silently not kept (and whose crash marker is never made) would mislead the facility's
// operator.
bool settings_folder_usable() {
  FT_SPEC folder;
  FT_INIT_SPEC(&folder);
  FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, &folder, ap.prefsSubfolder);  // makes it when missing
  std::string path = FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder);
  if (path.empty()) {
    const OSErr code = FS_ERRNO_TO_OSERR(ENOENT);
    if (ap.runFlags & kQX_RUN_SETTINGS_BESIDE)
      QX_CORE_MESSAGE(QXP("No settings folder: the program's folder is unknown"), code, nullptr, nullptr,
                      kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
    else
      QX_CORE_MESSAGE(QXP("No settings folder: HOME is not set (name one with --settings)"), code, nullptr, nullptr,
                      kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
    return false;
  }
  int lockErr = 0;
  const bool locked = settings_folder_locked(path, &lockErr);
  if (!locked && !lockErr) return false;  // held by another program: said, nothing touched
  // Held, it is a folder; that it takes files the crash marker proves (settings_folder_takes_files).
  if (locked) return true;
  if (folder_usable("Settings folder cannot be used", path))
    report_fault("Settings folder cannot be locked", lockErr, path + "/" + kQX_CORE_LOCK_FILE_NAME);
  return false;
}

// A settings folder that takes no files fails the start as its lock does. The crash marker
// made there proves it takes them, as a probe file made and removed would; a marker the last
// run left proves nothing, and a probe file does it then.
bool settings_folder_takes_files(OSErr markerErr, u8 crashed) {
  if (markerErr == noErr && !crashed) return true;
  return folder_usable("Settings folder cannot be used", FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder));
}

// A log folder of its own named by the behaviour settings must be usable too (an empty URL
// is the settings folder).
bool log_folder_usable(const QX_LOG_SETTINGS &log) {
  if (log.folderURL[0] == 0) return true;
  std::string url(log.folderURL, strnlen(log.folderURL, sizeof log.folderURL));
  FT_SPEC folder;
  std::string path;
  if (!_QX_LOG_FOLDER(&log, &folder) || !FT_SPEC_TO_UNIX_PATH(&folder, path)) {
    report_fault("Log folder cannot be found", ENOENT, url);
    return false;
  }
  return folder_usable("Log folder cannot be used", path);
}

bool gStartRefused = false;

// Ends a start that cannot go on: its messages go out at once, as the loop never runs.
bool refuse_start() {
  gStartRefused = true;
  _QX_CORE_ERROR_FLUSH();
  return false;
}

// The crash marker's spec; false when its folder cannot be found.
bool crash_marker(FT_SPEC *marker) {
  FT_INIT_SPEC(marker);
  if (!FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, marker, ap.prefsSubfolder) || marker->parID == 0) return false;
  STR_COPY(marker->name, QXP("Crashcheck"));
  return true;
}
}  // namespace

namespace {
// The crash marker made unless it is there: noErr (existed tells which) or why it is not.
OSErr make_crash_marker(u8 *existed) {
  if (existed) *existed = 0;
  FT_SPEC marker;
  if (!crash_marker(&marker)) return fnfErr;
  // A one-byte marker, there exactly while the program runs: made in one step, and one
  // already there is the last run's.
  const OSErr e = FS_CREATE_FILE_SIZED(marker.vRefNum, marker.parID, marker.name, ap.creator, kFT_TYPE_PREF, 1, nullptr);
  if (e != dupFNErr) return e;
  if (existed) *existed = 1;
  return noErr;
}

void report_crash_marker_fault() {
  report_settings_file_fault("Crash marker cannot be made",
                             FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder) + "/Crashcheck");
}
}  // namespace

bool _QX_CORE_CRASHMARK_CHECK(u8 *existed) {
  if (make_crash_marker(existed) == noErr) return true;
  report_crash_marker_fault();
  return false;
}

bool _QX_CORE_CRASHMARK_DELETE() {
  FT_SPEC marker;
  if (!crash_marker(&marker) || FT_DELETE(&marker)) return true;
  report_settings_file_fault("Crash marker cannot be deleted",
                          FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder) + "/Crashcheck");
  return false;
}

s16 _QX_CORE_PREFS_READ(ConstStringPtr name, void *data, u64 size) {
  return FT_PREFS_READ(data, size, name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, nullptr, nullptr);
}

void _QX_CORE_PREFS_REFUSE(ConstStringPtr name, const std::string &why, const char *text) {
  FT_PREFS_REFUSE(FT_PREFS_RECORD_PATH(name, ap.prefsSubfolder, kFT_PATH_PREFERENCES), text, why, 0, QXP("QX"));
}

bool _QX_CORE_PREFS_WRITE(ConstStringPtr name, const void *data, u64 size) {
  if (FT_PREFS_WRITE(data, size, name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, nullptr)) return true;
  ++gPrefsWriteFailures;
  report_settings_file_fault("Settings cannot be saved", FT_PREFS_RECORD_PATH(name, ap.prefsSubfolder, kFT_PATH_PREFERENCES));
  return false;
}

// ---- start-up and exit -----------------------------------------------------------------------

// The start-up knew only the home folder's path: its volume and directory id are taken once the
// ids are those kept with the settings, so that file calls (the picker's start, "[o=1]"
// locations) can follow it.
namespace {
void locate_home_folder() {
  FT_SPEC &home = ap.homeFolder;
  FT_SPEC found;
  if (home.vRefNum || !home.path[0] || !FT_SPEC_FROM_UNIX_PATH(home.path, &found) || found.name[0]) return;
  home.vRefNum = found.vRefNum;
  home.parID = found.parID;
}
}  // namespace

bool _QX_CORE_START_REFUSED() { return gStartRefused; }

bool _QX_CORE_INIT() {
  if (!_QX_CORE_CREATE()) return false;
  tRunsPasses = true;  // the starting thread runs the loop's passes
  ap.startState = 5;
  if (!QX_CORE_VAR_GET(kQX_CORE_VAR_MAKER, nullptr)) QX_CORE_VAR_REGISTER(nullptr, kQX_CORE_VAR_MAKER, s32(FOURCC("JVQ ")));

  if (!settings_folder_usable()) return refuse_start();

  // Directory ids and share credentials must survive restarts: keep them with the settings.
  char folder[4096];
  if (_QX_CORE_PREFS_FOLDER(folder, sizeof folder)) {
    FS_SET_ID_TABLE_FOLDER(folder);
    CRED_SET_FOLDER(folder);
  }
  locate_home_folder();
  FT_SET_DESKTOP_PROC(FT_USER_DESKTOP_FOLDER);  // the file picker's root list ends with the desktop's items

  u8 crashed = 0;
  const OSErr markerErr = make_crash_marker(&crashed);
  if (!settings_folder_takes_files(markerErr, crashed)) return refuse_start();
  if (markerErr != noErr) {
    report_crash_marker_fault();
    return refuse_start();
  }
  if (crashed) {
    QX_CORE_VAR_REGISTER(QXP("Crashcheck"), kQX_CORE_VAR_CRASHED, 1);
    QX_CORE_MESSAGE(QXP("Previous run did not end cleanly"), 0, QXP("Crashcheck"), QXP("QX"), kQX_MSG_FLAG_LOG,
                    kQX_MSG_KIND_WARNING);
  }

  _DTU_INIT();
  QXT_GET(&ap.lastTime);

  if (gWidgets.appearanceDefaults) gWidgets.appearanceDefaults(&gCORE->appearance);
  if (gWidgets.behaviourDefaults) gWidgets.behaviourDefaults(&gCORE->behavior);
  if (gWidgets.settingsRead) gWidgets.settingsRead(&gCORE->appearance, &gCORE->behavior);
  if (!log_folder_usable(gCORE->behavior.log)) {
    _QX_CORE_CRASHMARK_DELETE();  // nothing ran
    return refuse_start();
  }
  if (gWidgets.behaviourApply) gWidgets.behaviourApply(&gCORE->behavior);
  if (gWidgets.appearanceApply) gWidgets.appearanceApply(&gCORE->appearance);

  QX_UID_SET_STORE(uid_load, uid_save);
  _INIT_TOOLS(crashed != 0);
  QX_TIMERS_IDLE();
  if (gGui.desktopInit) gGui.desktopInit();

  if (!no_ui()) {
    if (gWidgets.settingsInit) gWidgets.settingsInit();
    if (gGui.penInit) gGui.penInit();
    if (gGui.viewsInit) gGui.viewsInit();
    if (gGui.dragInit) gGui.dragInit();
    if (gGui.windowsInit) gGui.windowsInit();
    if (gGui.loadMenuBar) gGui.loadMenuBar(ap.menuBarID);
    if (gWidgets.macrosInit) gWidgets.macrosInit();
    if ((gCORE->behavior.windowOptions & kQX_BEHA_DESKTOP_WINDOW) && gGui.createDesktopWindow)
      gCORE->desktopWindow = gGui.createDesktopWindow();
  }

  if (gApp.initLibs) gApp.initLibs();
  app_hook(kQX_APP_MSG_INIT, 0, nullptr, 0, 0, nullptr);

  // Block pools made before this point registered their idle hooks in waiting.
  MEM_POOL_SET_HOOK_REGISTRAR(QX_CORE_HOOK_REGISTER_EXTENDED);
  _QX_ASYNC_INIT();
  if (gWidgets.behaviourApplyLog) gWidgets.behaviourApplyLog(&gCORE->behavior);

  QX_CORE_HOOK_REGISTER_EXTENDED(_QX_CORE_IDLE, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("Core"), 1);
  return true;
}

bool _QX_CORE_EXIT() {
  if (!_QX_CORE_CREATE()) return true;
  gCORE->exiting = 1;
  const u32 failuresBefore = gPrefsWriteFailures;

  // Hooks that hold up the exit get passes until they unregister, within the limit.
  if (gCORE->exitBlockCount) {
    u32 start = QX_TIMERS_IDLE();
    u32 passes = 0;
    gForcedPass = true;
    while (gCORE->exitBlockCount) {
      QX_CORE_HOOK_CALL(ap.foreground ? kQX_HOOK_FOREGROUND : kQX_HOOK_BACKGROUND);
      ++passes;
      u32 now = QX_TIMERS_IDLE();
      if ((gExitLimitPasses && passes >= gExitLimitPasses) || u32(now - start) >= gExitLimitTicks) {
        if (gCORE->exitBlockCount) log_holding_hooks();
        break;
      }
    }
    gForcedPass = false;
  }

  run_phase(kQX_HOOK_EXIT_PHASE);

  if (gWidgets.settingsStore) gWidgets.settingsStore(&gCORE->appearance, &gCORE->behavior);
  _QX_ASYNC_KILL();
  app_hook(kQX_APP_MSG_EXIT, 0, nullptr, 0, 0, nullptr);

  _QX_UID_SAVE();

  // The window goes now; the log stays open for the kill phase's messages.
  _QX_CORE_ERROR_CLOSE_WINDOW();
  if (ap.msgWindow) {
    if (gGui.destroyWindow) gGui.destroyWindow(ap.msgWindow);
    ap.msgWindow = nullptr;
  }

  if (!no_ui()) {
    if (gWidgets.rowViewEndEdit) gWidgets.rowViewEndEdit();
    if (gWidgets.macrosKill) gWidgets.macrosKill();
    if (gGui.windowsKillAll) gGui.windowsKillAll();
    if (gGui.viewsKill) gGui.viewsKill();
    if (gGui.penKill) gGui.penKill();
    if (gGui.fontsKill) gGui.fontsKill();
  }

  run_phase(kQX_HOOK_KILL_PHASE);
  // The file layer writes its id table at process exit too, but too late to fail the exit.
  int idErr = 0;
  if (FS_FLUSH_ID_TABLE(&idErr) != noErr) {
    ++gPrefsWriteFailures;
    report_fault("Directory IDs cannot be saved", idErr,
                 FT_SYSTEM_FOLDER_PATH(kFT_PATH_PREFERENCES, ap.prefsSubfolder) + "/" + kFS_ID_TABLE_NAME);
  }
  _QX_CORE_ERROR_KILL();
  MEM_POOL_SET_HOOK_REGISTRAR(nullptr);

  bool markerGone = _QX_CORE_CRASHMARK_DELETE();
  if (!markerGone) _QX_CORE_ERROR_FLUSH();  // the message centre has closed: out at once
  if (gGui.desktopKill) gGui.desktopKill();
  LOOP_ASK_QUIT(false);  // the quit is over; a core started again starts afresh
  return markerGone && gPrefsWriteFailures == failuresBefore;
}

namespace {

// A new frame of the clock: the windows and elements have their idles. Out of the every-pass
// code, beside the code those idles run.
[[gnu::noinline, gnu::section(".text.sorted.idle_frame")]] void frame_idles(u32 word) {
  gCORE->lastClock = word;
  if (gGui.tooltipsIdle) gGui.tooltipsIdle();
  if (gGui.desktopIdle) gGui.desktopIdle();
  if (gGui.windowsIdle) gGui.windowsIdle();
  if (gWidgets.textAreasIdle) gWidgets.textAreasIdle();
}

}  // namespace

[[gnu::hot]] void _QX_CORE_IDLE(void *) {
  app_hook(kQX_APP_MSG_IDLE, 0, nullptr, 0, 0, nullptr);
  if (gApp.nullEvent) gApp.nullEvent();
  if (!ap.running) return;
  QX_TIMERS_IDLE();
  QXT_TIME now{};
  QX_ASYNC_CLOCK_PASS_TIME(&now);
  QXT_SET_LAST(&now);
  if (!gCORE->extraPass && !no_ui()) {
    u32 word = SMPTE_TO_WORD(ap.lastTime.time);
    if (word != gCORE->lastClock) frame_idles(word);
  }
  _QX_CORE_ERROR_IDLE();
}

s32 _QX_CORE_DT_HOOK(QX_WINDOW *, s32, s32, s16, void *, void *, void *) { return 0; }

// ---- event dispatch --------------------------------------------------------------------------

bool _QX_CORE_DISPATCH_KEY_HIT(u16 key) {
  if (!_QX_CORE_CREATE()) return true;
  if (gCORE->behavior.keyOptions & kQX_BEHA_KEYS_OFF) return true;
  if (key == 'o' && (QX_CORE_GET_MODKEYS() & (kQX_MOD_SHIFT | kQX_MOD_COMMAND)) && gGui.viewLayersCheckOrder)
    gGui.viewLayersCheckOrder();
  if (gGui.keyFilter && gGui.keyFilter(&key)) return true;
  app_hook(kQX_APP_MSG_KEY, key, nullptr, 0, 0, nullptr);
  if (gApp.appKey) gApp.appKey(key);
  if ((key == kQX_KEY_ENTER || key == kQX_KEY_RETURN || key == kQX_KEY_ESCAPE) && gGui.topDialogKey &&
      gGui.topDialogKey(key))
    return true;
  if (gGui.windowsKey) gGui.windowsKey(key);
  return true;
}

s32 _QX_CORE_DISPATCH_MENU_SETUP() {
  app_hook(kQX_APP_MSG_MENU_SETUP, 0, nullptr, 0, 0, nullptr);
  if (gGui.windowMenuSetUp) gGui.windowMenuSetUp();
  if (gGui.textMenusAdjust) gGui.textMenusAdjust();
  if (gApp.adjustMenus) gApp.adjustMenus();
  return gGui.windowsSend ? gGui.windowsSend(49, 0, 0, nullptr, 1, 0) : 0;
}

bool _QX_CORE_DISPATCH_MENU_HIT(u16 menu, u16 item) {
  if (gWidgets.macroRecordMenuHit) gWidgets.macroRecordMenuHit(s16(menu), s16(item));
  if (menu == 128) {
    if (item == 1) {
      if (gGui.showHelpText) gGui.showHelpText();
      return true;
    }
    item = u16(item - 1);
  }
  s32 command = gGui.menuCommand ? gGui.menuCommand(s16(menu), s16(item)) : 0;
  if (app_hook(kQX_APP_MSG_MENU_HIT, 0, nullptr, s16(menu), s16(item), reinterpret_cast<void *>(intptr_t(command))))
    return true;
  if (gGui.windowsSend && gGui.windowsSend(50, menu, item, nullptr, 1, 0)) return true;
  switch (menu) {
    case 200:
      if (gGui.textStyleMenu) gGui.textStyleMenu(s16(item));
      break;
    case 201:
      if (gGui.textSizeMenu) gGui.textSizeMenu(s16(item));
      break;
    case 6002:
      if (gGui.textFontMenu) gGui.textFontMenu(s16(item));
      break;
    case 202:
    case 2005:
      if (gGui.windowMenuHit) gGui.windowMenuHit(s16(menu), s16(item));
      break;
    case 203:
      break;
    default:
      if (gApp.handleMenu) gApp.handleMenu(s16(menu), s16(item));
      break;
  }
  return true;
}

void _QX_CORE_DISPATCH_ABOUTBOX() {
  if (gApp.aboutBox) gApp.aboutBox();
}

void _QX_CORE_DISPATCH_MOUSE_MOVED(Point *) {
  ap.mouseMoveTick = s32(QX_TIMERS_IDLE());
  if (!no_ui() && gGui.tooltipsMouseMove) gGui.tooltipsMouseMove();
}

void _QX_CORE_DISPATCH_MOUSE_WHEEL(s32 delta, Point where, u8 horizontal) {
  gMOUSE_WHEEL_DELTA = s16(delta);
  gMOUSE_WHEEL_HORIZ = horizontal;
  // The window layer finds the window under the point (none: dropped) and hands it view
  // message 26 at the local point.
  if (gGui.dispatchWheel) gGui.dispatchWheel(where);
}

u8 _QX_CORE_DISPATCH_FILE_DROP(FT_SPEC *document) {
  if (app_hook(kQX_APP_MSG_OPEN_DOCUMENTS, 0, nullptr, 0, 0, document)) return 0;
  return gApp.openDocument ? gApp.openDocument(document) : 0;
}

void _QX_CORE_CONTEXT_SWITCH(u8 foreground) {
  foreground = foreground ? 1 : 0;
  if (foreground == ap.foreground) return;
  ap.foreground = foreground;
  if (!no_ui() && _QX_CORE_CREATE()) {
    if (gCORE->desktopWindow) {
      if (gGui.desktopShow) gGui.desktopShow(gCORE->desktopWindow, foreground);
      if (foreground && gGui.desktopActivate) gGui.desktopActivate();
    } else if (foreground && gGui.desktopActivate) {
      gGui.desktopActivate();
    }
    if (gGui.viewsSuspendResume) gGui.viewsSuspendResume(foreground);
    if (foreground) {
      if (gGui.focusSet) gGui.focusSet(gCORE->savedFocusWindow, gCORE->savedFocusIndex);
    } else {
      if (gGui.focusGet) gGui.focusGet(&gCORE->savedFocusWindow, &gCORE->savedFocusIndex);
      if (gGui.focusSet) gGui.focusSet(nullptr, 0);
    }
  }
  app_hook(foreground ? kQX_APP_MSG_RESUME : kQX_APP_MSG_SUSPEND, 0, nullptr, 0, 0, nullptr);
  if (gApp.suspendResume) gApp.suspendResume(foreground);
}

bool QX_CORE_PROC_QUIT() {
  if (!ap.running) return true;
  // Asked from a wait's pass (the menu, Control+Q, a close box): the wait ends first, as at a
  // quit signal, and the quit then runs from the loop, not from inside the waiting step.
  if (gWaitPasses) {
    LOOP_ASK_QUIT();
    gQuitOwed = true;
    return true;
  }
  LOOP_ASK_QUIT();
  if (gApp.killApp && !gApp.killApp()) {
    LOOP_ASK_QUIT(false);
    return false;
  }
  ap.running = 0;
  if (gGui.loopQuit) gGui.loopQuit();
  return true;
}

void QX_CORE_PROC_RELAUNCH() {
  if (gGui.appRelaunch) gGui.appRelaunch();
}
void QX_CORE_OS_REBOOT() {
  if (gGui.systemReboot) gGui.systemReboot();
}
void QX_CORE_OS_SHUTDOWN() {
  if (gGui.systemShutdown) gGui.systemShutdown();
}
bool QX_CORE_USER_ABORTED() { return gGui.userAbortPressed ? gGui.userAbortPressed() : false; }
bool QX_CORE_QUITTING() { return LOOP_QUIT_ASKED(); }
u16 QX_CORE_GET_MODKEYS() { return gGui.modifierKeys ? gGui.modifierKeys() : 0; }
