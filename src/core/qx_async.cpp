// Asynchronous tasks, worker threads, lock handles and cookies.
#include "qx_async.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"

// ---------------------------------------------------------------------------------------
// Lock cells
//
// All three kinds share one cell: a std::mutex guarding the state and a condition variable
// for waiters. A cell disposed while threads wait in it is only marked deleted: each waiter
// wakes, fails its wait and the last one out frees the cell.

namespace {
enum class LockKind : u8 { kMutex, kSema, kCrit };
}

struct QX_MUTEX_CELL {
  LockKind kind;
  std::mutex m;
  std::condition_variable cv;
  s32 count = 0;  // mutex and semaphore: free units
  s32 maximum = 1;
  std::thread::id owner;  // critical region
  u32 depth = 0;
  u32 waiters = 0;
  bool deleted = false;
  explicit QX_MUTEX_CELL(LockKind k) : kind(k) {}
};

namespace {

QX_MUTEX new_cell(LockKind kind) { return new (std::nothrow) QX_MUTEX_CELL(kind); }

// Marks the cell deleted and frees it unless a waiter still holds on to it.
void dispose_cell(QX_MUTEX *handle) {
  if (!handle || !*handle) return;
  QX_MUTEX cell = *handle;
  *handle = nullptr;
  bool free_now;
  {
    std::lock_guard<std::mutex> g(cell->m);
    cell->deleted = true;
    free_now = cell->waiters == 0;
    cell->cv.notify_all();
  }
  if (free_now) delete cell;
}

// Waits until ready() holds under the cell's lock. False when the wait timed out or the cell
// was disposed meanwhile (the last such waiter frees the cell; `lk` is then released).
template <typename Ready>
bool wait_cell(QX_MUTEX cell, std::unique_lock<std::mutex> &lk, bool limited, s32 timeout_ms, Ready ready) {
  if (cell->deleted) return false;
  if (ready()) return true;
  ++cell->waiters;
  bool ok;
  if (limited) {
    ok = cell->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                           [&] { return cell->deleted || ready(); });
  } else {
    cell->cv.wait(lk, [&] { return cell->deleted || ready(); });
    ok = true;
  }
  --cell->waiters;
  if (cell->deleted) {
    bool last = cell->waiters == 0;
    lk.unlock();
    if (last) delete cell;
    return false;
  }
  return ok;
}

bool take_unit(QX_MUTEX m, u32 flags, s32 timeout) {
  if (!m) return false;
  std::unique_lock<std::mutex> lk(m->m);
  if (!wait_cell(m, lk, (flags & kQX_ASYNC_LOCK_TIMEOUT) != 0, timeout, [&] { return m->count > 0; })) return false;
  --m->count;
  return true;
}

void give_unit(QX_MUTEX m) {
  if (!m) return;
  std::lock_guard<std::mutex> g(m->m);
  if (m->count < m->maximum) {
    ++m->count;
    m->cv.notify_one();
  }
}

}  // namespace

QX_MUTEX QX_ASYNC_MUTEX_CREATE() {
  QX_MUTEX m = new_cell(LockKind::kMutex);
  if (!m) {
    QX_CORE_MESSAGE(QXP("Can't create Mutex"), memFullErr, QXP("QX_ASYNC_MUTEX_CREATE"), QXP("QX_ASYNC"), 0,
                    kQX_MSG_KIND_WARNING);
    return nullptr;
  }
  m->count = 1;
  m->maximum = 1;
  return m;
}

bool QX_ASYNC_MUTEX_LOCK(QX_MUTEX m, u32 flags, s32 timeout) { return take_unit(m, flags, timeout); }
void QX_ASYNC_MUTEX_UNLOCK(QX_MUTEX m) { give_unit(m); }
void QX_ASYNC_MUTEX_DISPOSE(QX_MUTEX *m) { dispose_cell(m); }

QX_MUTEX QX_ASYNC_SEMA_CREATE(s32 initial, s32 maximum) {
  QX_MUTEX m = new_cell(LockKind::kSema);
  if (!m) return nullptr;
  if (maximum < 1) maximum = 1;
  if (initial < 0) initial = 0;
  if (initial > maximum) initial = maximum;
  m->count = initial;
  m->maximum = maximum;
  return m;
}

bool QX_ASYNC_SEMA_WAITFOR(QX_MUTEX m, u32 flags, s32 timeout) { return take_unit(m, flags, timeout); }
void QX_ASYNC_SEMA_SIGNAL(QX_MUTEX m) { give_unit(m); }
void QX_ASYNC_SEMA_DISPOSE(QX_MUTEX *m) { dispose_cell(m); }

QX_MUTEX QX_ASYNC_CRITSECT_CREATE() { return new_cell(LockKind::kCrit); }

bool QX_ASYNC_CRITSECT_ENTER(QX_MUTEX m) {
  if (!m) return true;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(m->m);
  if (!wait_cell(m, lk, false, 0, [&] { return m->depth == 0 || m->owner == self; })) return false;
  m->owner = self;
  ++m->depth;
  return true;
}

void QX_ASYNC_CRITSECT_LEAVE(QX_MUTEX m) {
  if (!m) return;
  std::lock_guard<std::mutex> g(m->m);
  if (m->depth == 0 || m->owner != std::this_thread::get_id()) return;
  if (--m->depth == 0) {
    m->owner = std::thread::id();
    m->cv.notify_one();
  }
}

void QX_ASYNC_CRITSECT_DISPOSE(QX_MUTEX *m) { dispose_cell(m); }

u32 _QX_ASYNC_LOCK_WAITERS(QX_MUTEX m) {
  if (!m) return 0;
  std::lock_guard<std::mutex> g(m->m);
  return m->waiters;
}

// ---------------------------------------------------------------------------------------
// Cookies

namespace {

struct CookiePair {
  QX_COOKIE cookie;
  void *pointer;
};

std::mutex gCookieLock;
CookiePair *gCookies = nullptr;  // malloc'd, so that a failed growth is seen
u32 gCookieCount = 0;
u32 gCookieCapacity = 0;
QX_COOKIE gCookieCounter = 0;
bool gCookieFailGrowth = false;

}  // namespace

QX_COOKIE QX_ASYNC_REGISTER_COOKIE(void *p) {
  std::lock_guard<std::mutex> g(gCookieLock);
  // Wraps to 1, never to 0 (failure) or below (results that carry a cookie are not errors).
  gCookieCounter = gCookieCounter >= INT32_MAX || gCookieCounter < 0 ? 1 : gCookieCounter + 1;
  const QX_COOKIE c = gCookieCounter;
  if (!p) return 0;
  if (gCookieCount == gCookieCapacity) {
    const u32 capacity = gCookieCapacity ? gCookieCapacity * 2 : 64;
    void *grown = gCookieFailGrowth ? nullptr : std::realloc(gCookies, capacity * sizeof(CookiePair));
    if (!grown) return 0;  // nothing is stored under c, so c must not be handed out
    gCookies = static_cast<CookiePair *>(grown);
    gCookieCapacity = capacity;
  }
  gCookies[gCookieCount++] = CookiePair{c, p};
  return c;
}

void QX_ASYNC_UNREGISTER_COOKIE(QX_COOKIE c) {
  std::lock_guard<std::mutex> g(gCookieLock);
  u32 kept = 0;
  for (u32 i = 0; i < gCookieCount; ++i)
    if (gCookies[i].cookie != c) gCookies[kept++] = gCookies[i];
  gCookieCount = kept;
}

void *QX_ASYNC_FIND_COOKIE(QX_COOKIE c) {
  {
    std::lock_guard<std::mutex> g(gCookieLock);
    for (u32 i = 0; i < gCookieCount; ++i)
      if (gCookies[i].cookie == c) return gCookies[i].pointer;
  }
  QX_CORE_ERROR(QXP("[QX Async] Cookie not found"), -1, nullptr);
  return nullptr;
}

void _QX_ASYNC_COOKIE_TEST_FAIL_GROWTH(bool fail) {
  std::lock_guard<std::mutex> g(gCookieLock);
  gCookieFailGrowth = fail;
}

void _QX_ASYNC_COOKIE_TEST_SET_COUNTER(QX_COOKIE last) {
  std::lock_guard<std::mutex> g(gCookieLock);
  gCookieCounter = last;
}

// ---------------------------------------------------------------------------------------
// Tasks

// What a worker and the main thread share besides the task's guarded fields.
struct QX_ASYNC_THREAD_STATE {
  std::thread thread;
  std::atomic<bool> stop{false};
  bool killed = false;  // under the task's lock: the worker owns and frees the task
};

namespace {

QX_ASYNC_TASK *gASYNCS = nullptr;  // head; head->prev is the tail
// The next node of each running walk (a callback may run a nested poll), kept right when a
// task is unlinked under it.
struct PollFrame {
  QX_ASYNC_TASK *next;
  PollFrame *outer;
};
PollFrame *gPollTop = nullptr;
s32 gHookID = 0;
std::atomic<u32> gDetached{0};  // killed workers still running
std::atomic<QX_ASYNC_WAKE_PROC> gWakeProc{nullptr};

bool in_list(const QX_ASYNC_TASK *task) {
  if (!task) return false;
  for (QX_ASYNC_TASK *t = gASYNCS; t; t = t->next)
    if (t == task) return true;
  return false;
}

QX_ASYNC_TASK *new_task(u16 kind, u32 flags) {
  QX_ASYNC_TASK *t = new (std::nothrow) QX_ASYNC_TASK{};
  if (!t) return nullptr;
  t->kind = kind;
  t->flags = flags;
  return t;
}

void append(QX_ASYNC_TASK *t) {
  t->next = nullptr;
  if (!gASYNCS) {
    t->prev = t;
    gASYNCS = t;
  } else {
    QX_ASYNC_TASK *tail = gASYNCS->prev;
    tail->next = t;
    t->prev = tail;
    gASYNCS->prev = t;
  }
}

void unlink(QX_ASYNC_TASK *t) {
  for (PollFrame *f = gPollTop; f; f = f->outer)
    if (f->next == t) f->next = t->next;
  if (t == gASYNCS) {
    gASYNCS = t->next;
    if (gASYNCS) gASYNCS->prev = t->prev;
  } else {
    t->prev->next = t->next;
    if (t->next)
      t->next->prev = t->prev;
    else
      gASYNCS->prev = t->prev;
  }
  t->next = t->prev = nullptr;
}

void free_task(QX_ASYNC_TASK *t) {
  QX_ASYNC_MUTEX_DISPOSE(&t->lock);
  QX_ASYNC_SEMA_DISPOSE(&t->start);
  delete t->thread;
  delete t;
}

void publish(QX_ASYNC_TASK *t, QX_ASYNC_TASK **out) {
  append(t);
  if (out) *out = t;
  QX_CORE_HOOK_WAKE(gHookID);  // the poll may be resting
}

bool timed(const QX_ASYNC_TASK *t) {
  return t->kind == kQX_ASYNC_DELAY || t->kind == kQX_ASYNC_TIMER || t->kind == kQX_ASYNC_INTERVAL;
}

// After a poll: with nothing but timed tasks the poll rests until the first is due (the pass
// compares that time as the poll does, so a clock that jumps is followed just the same); with
// no task at all until one is added. Anything else is looked at in every pass.
void rest_when_only_timed() {
  const QXT_TIME *first = nullptr;
  for (const QX_ASYNC_TASK *t = gASYNCS; t; t = t->next) {
    if (t->done || t->held || (t->flags & kQX_ASYNC_FLAG_PAUSED) || !timed(t)) return;
    if (!first || QXT_AFTER(first, &t->due)) first = &t->due;
  }
  if (first)
    QX_CORE_HOOK_REST_UNTIL_TIME(first);
  else
    QX_CORE_HOOK_REST();
}

QXT_TIME now_time() {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  return now;
}

// Thread body.
void _QX_ASYNC_THM_MAIN(QX_ASYNC_TASK *task) {
  QX_ASYNC_SEMA_WAITFOR(task->start);
  QX_ASYNC_MUTEX_LOCK(task->lock);
  const bool killed_before = task->thread->killed;
  QX_ASYNC_MUTEX_UNLOCK(task->lock);
  const s32 r = killed_before ? 0 : task->entry(task, task->thread_data);
  QX_ASYNC_MUTEX_LOCK(task->lock);
  if (task->thread->killed) {
    // The task left the list while the entry ran: nobody waits for this result.
    QX_ASYNC_MUTEX_UNLOCK(task->lock);
    free_task(task);
    gDetached.fetch_sub(1);
    return;
  }
  if (task->result == 0) task->result = r;
  task->finished = 1;
  QX_ASYNC_MUTEX_UNLOCK(task->lock);
  // The main thread may free the task from here on.
}

}  // namespace

bool QX_ASYNC_NEW_DELAY(QX_ASYNC_TASK **out, u32 flags, const QXD_DURATION *delay, QX_ASYNC_PROC callback,
                        void *user) {
  if (!callback) return false;
  QX_ASYNC_TASK *t = new_task(kQX_ASYNC_DELAY, flags);
  if (!t) return false;
  t->due = now_time();
  if (delay) QXT_ADD_DURATION(&t->due, delay);
  t->callback = callback;
  t->user = user;
  publish(t, out);
  return true;
}

bool QX_ASYNC_NEW_TIMER(QX_ASYNC_TASK **out, u32 flags, const QXT_TIME *at, QX_ASYNC_PROC callback, void *user) {
  if (!callback) return false;
  QX_ASYNC_TASK *t = new_task(kQX_ASYNC_TIMER, flags);
  if (!t) return false;
  if (at) t->due = *at;
  t->callback = callback;
  t->user = user;
  publish(t, out);
  return true;
}

bool QX_ASYNC_NEW_INTERVAL(QX_ASYNC_TASK **out, u32 flags, const QXD_DURATION *every, QX_ASYNC_PROC callback,
                           void *user) {
  if (!callback || !every) return false;
  QX_ASYNC_TASK *t = new_task(kQX_ASYNC_INTERVAL, flags);
  if (!t) return false;
  t->interval = *every;
  t->due = now_time();
  QXT_ADD_DURATION(&t->due, every);
  t->callback = callback;
  t->user = user;
  publish(t, out);
  return true;
}

bool QX_ASYNC_NEW_SCHEDULE(QX_ASYNC_TASK **out, u32 flags, const QXS_SCHEDULE *schedule,
                           QX_ASYNC_SCHEDULE_PROC callback, void *user) {
  if (!callback || !schedule) return false;
  QX_ASYNC_TASK *t = new_task(kQX_ASYNC_SCHEDULE, flags);
  if (!t) return false;
  t->schedule = *schedule;
  t->schedule_callback = callback;
  t->user = user;
  publish(t, out);
  return true;
}

bool QX_ASYNC_NEW_THREAD(QX_ASYNC_TASK **out, u32 flags, QX_ASYNC_THREAD_PROC entry, void *thread_data,
                         QX_ASYNC_DONE_PROC completion, void *user) {
  if (!entry) return false;
  QX_ASYNC_TASK *t = new_task(kQX_ASYNC_THREAD, flags);
  if (!t) return false;
  t->entry = entry;
  t->thread_data = thread_data;
  t->completion = completion;
  t->user = user;
  t->held = (flags & kQX_ASYNC_FLAG_HOLD) ? 1 : 0;
  t->not_started = 1;
  t->start = QX_ASYNC_SEMA_CREATE(0, 1);
  t->lock = QX_ASYNC_MUTEX_CREATE();
  t->thread = new (std::nothrow) QX_ASYNC_THREAD_STATE;
  if (!t->start || !t->lock || !t->thread) {
    free_task(t);
    return false;
  }
  try {
    t->thread->thread = std::thread(_QX_ASYNC_THM_MAIN, t);
  } catch (...) {
    free_task(t);
    return false;
  }
  publish(t, out);
  return true;
}

bool QX_ASYNC_NEW_DEFERRED_CALLBACK(u32 flags, void *a0, void *a1, u32 a2, void *a3,
                                    QX_ASYNC_DEFERRED_PROC callback) {
  if (!callback) return false;
  QX_ASYNC_TASK *t = new_task(kQX_ASYNC_DEFERRED, flags);
  if (!t) return false;
  t->d0 = a0;
  t->d1 = a1;
  t->d2 = a2;
  t->d3 = a3;
  t->deferred = callback;
  publish(t, nullptr);
  return true;
}

void QX_ASYNC_ABORT(QX_ASYNC_TASK *task, s32 code) {
  if (!in_list(task)) {
    QX_CORE_ERROR(QXP("Async not found..."), -1, QXP("QX_ASYNC_ABORT"));
    return;
  }
  if (task->kind == kQX_ASYNC_THREAD) return;
  if (code == 0) code = kQX_ERR_ABORTED;
  if (task->callback) task->callback(code, task->user);
  if (task->schedule_callback) task->schedule_callback(task, code, task->user);
  task->done = 1;
  QX_CORE_HOOK_WAKE(gHookID);  // removed at the next poll
}

void _QX_ASYNC_REMOVE(QX_ASYNC_TASK *task) {
  if (!in_list(task)) {
    QX_CORE_ERROR(QXP("Async Task not found..."), -1, QXP("_QX_ASYNC_REMOVE"));
    return;
  }
  if (task->kind == kQX_ASYNC_THREAD) {
    QX_ASYNC_THREAD_KILL(task);
    return;
  }
  unlink(task);
  free_task(task);
}

void QX_ASYNC_FINISHED(QX_ASYNC_TASK *task) {
  if (!task || task->kind == kQX_ASYNC_THREAD) return;
  if (task->callback) task->callback(task->value, task->user);
  // The callback may have removed the task itself.
  if (in_list(task)) _QX_ASYNC_REMOVE(task);
}

void QX_ASYNC_THREAD_START(QX_ASYNC_TASK *task) {
  if (!in_list(task) || task->kind != kQX_ASYNC_THREAD) return;
  if (!task->held || !task->not_started) return;
  task->held = 0;
  task->not_started = 0;
  QX_ASYNC_SEMA_SIGNAL(task->start);
}

void QX_ASYNC_THREAD_KILL(QX_ASYNC_TASK *task) {
  if (!in_list(task) || task->kind != kQX_ASYNC_THREAD) {
    QX_CORE_ERROR(QXP("Async Thread not found..."), -1, QXP("QX_ASYNC_THREAD_KILL"));
    return;
  }
  unlink(task);
  QX_ASYNC_THREAD_STATE *st = task->thread;
  QX_ASYNC_MUTEX_LOCK(task->lock);
  if (task->finished) {
    QX_ASYNC_MUTEX_UNLOCK(task->lock);
    if (st->thread.joinable()) st->thread.join();
    free_task(task);
    return;
  }
  // Still running or waiting for its start: ask it to stop and let it go. From here the
  // worker owns the task and frees it; nothing below may touch the task after the unlock.
  st->killed = true;
  st->stop.store(true);
  st->thread.detach();
  gDetached.fetch_add(1);
  QX_ASYNC_SEMA_SIGNAL(task->start);
  QX_ASYNC_MUTEX_UNLOCK(task->lock);
}

void QX_ASYNC_THREAD_SLEEP(s32 ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void QX_ASYNC_THREAD_SET_RESULT(QX_ASYNC_TASK *task, s32 result) {
  if (!task || !task->lock) return;
  QX_ASYNC_MUTEX_LOCK(task->lock);
  task->result = result;
  QX_ASYNC_MUTEX_UNLOCK(task->lock);
}

void QX_ASYNC_THREAD_SET_VALUE(QX_ASYNC_TASK *task, s32 value) {
  if (!task || !task->lock) return;
  QX_ASYNC_MUTEX_LOCK(task->lock);
  task->value = value;
  QX_ASYNC_MUTEX_UNLOCK(task->lock);
}

bool QX_ASYNC_THREAD_STOP_REQUESTED(QX_ASYNC_TASK *task) {
  return task && task->thread && task->thread->stop.load();
}

void QX_ASYNC_THREAD_TASK_WAKE_MAIN() {
  if (QX_ASYNC_WAKE_PROC proc = gWakeProc.load()) proc();
}

void QX_ASYNC_SET_WAKE_PROC(QX_ASYNC_WAKE_PROC proc) { gWakeProc.store(proc); }

bool _QX_ASYNC_INIT() {
  if (gHookID == 0) gHookID = QX_CORE_HOOK_REGISTER_EXTENDED(_QX_ASYNC_TASKS_HOOK, nullptr, 3, QXP("Async"), 1);
  return gHookID != 0;
}

void _QX_ASYNC_KILL() {}

void _QX_ASYNC_TASKS_HOOK(void *) {
  _QX_ASYNC_TASKS();
  rest_when_only_timed();
}

namespace {

void poll_thread(QX_ASYNC_TASK *t) {
  if (t->not_started) {
    t->not_started = 0;
    QX_ASYNC_SEMA_SIGNAL(t->start);
    return;
  }
  QX_ASYNC_MUTEX_LOCK(t->lock);
  if (!t->finished) {
    QX_ASYNC_MUTEX_UNLOCK(t->lock);
    return;
  }
  const s32 result = t->result, value = t->value;
  QX_ASYNC_DONE_PROC completion = t->completion;
  t->completion = nullptr;  // once
  QX_ASYNC_MUTEX_UNLOCK(t->lock);
  // The worker has left its entry; joining only waits for the thread to return.
  if (t->thread->thread.joinable()) t->thread->thread.join();
  if (completion) completion(t, result, value, t->user);
  if (in_list(t)) QX_ASYNC_THREAD_KILL(t);
}

void poll_schedule(QX_ASYNC_TASK *t, const QXT_TIME &now) {
  QXT_TIME when = now;
  const s32 fits = QXS_QXT_FITS(&when, &t->schedule);
  u8 keep = 1;
  if (fits == 0 && !t->inside) {
    t->inside = 1;
    keep = t->schedule_callback(t, 1, t->user);
  } else if (fits != 0 && t->inside) {
    t->inside = 0;
    keep = t->schedule_callback(t, 0, t->user);
  }
  if (!keep) t->done = 1;
}

}  // namespace

void _QX_ASYNC_TASKS() {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_PASS_TIME(&now);
  QXT_SET_LAST(&now);
  PollFrame frame{nullptr, gPollTop};
  gPollTop = &frame;
  for (QX_ASYNC_TASK *t = gASYNCS; t; t = frame.next) {
    frame.next = t->next;
    if (t->done) {
      _QX_ASYNC_REMOVE(t);
      continue;
    }
    if (t->held || (t->flags & kQX_ASYNC_FLAG_PAUSED)) continue;
    switch (t->kind) {
      case kQX_ASYNC_DELAY:
      case kQX_ASYNC_TIMER:
        if (QXT_AFTER(&now, &t->due)) {
          t->callback(0, t->user);
          if (in_list(t)) _QX_ASYNC_REMOVE(t);
        }
        break;
      case kQX_ASYNC_INTERVAL:
        if (QXT_AFTER(&now, &t->due)) {
          t->callback(0, t->user);
          if (in_list(t) && !t->done) {
            t->due = now;
            QXT_ADD_DURATION(&t->due, &t->interval);
          }
        }
        break;
      case kQX_ASYNC_THREAD:
        poll_thread(t);
        break;
      case kQX_ASYNC_SCHEDULE:
        poll_schedule(t, now);
        break;
      case kQX_ASYNC_DEFERRED:
        if (++t->polls >= 2) {
          t->done = 1;
          t->deferred(t->d0, t->d1, t->d2, t->d3);
        }
        break;
      default:
        break;
    }
  }
  gPollTop = frame.outer;
}

u32 _QX_ASYNC_TASK_COUNT() {
  u32 n = 0;
  for (QX_ASYNC_TASK *t = gASYNCS; t; t = t->next) ++n;
  return n;
}

bool _QX_ASYNC_TASK_IN_LIST(const QX_ASYNC_TASK *task) { return in_list(task); }

u32 _QX_ASYNC_DETACHED_THREADS() { return gDetached.load(); }
