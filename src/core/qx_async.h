// Asynchronous tasks polled on the main thread (delays, timers, intervals, schedule watchers,
// deferred calls, worker threads), the lock handles and the cookie table.
//
// The task list belongs to the main thread: create, abort and poll tasks there only. Every
// callback runs on the main thread, except a worker thread's entry routine. Locks, cookies,
// QX_ASYNC_THREAD_TASK_WAKE_MAIN and the thread entry helpers are safe on any thread.
#pragma once

#include "qx_async_clock.h"
#include "qx_date.h"
#include "qx_types.h"

// ---- locks ---------------------------------------------------------------------------

// A lock handle: the address of a heap cell that holds a mutex, a counting semaphore or a
// re-entrant critical region. Null stands for "no lock".
struct QX_MUTEX_CELL;
using QX_MUTEX = QX_MUTEX_CELL *;

// Bit 0 of the lock flags: wait at most `timeout` milliseconds instead of without limit.
enum : u32 { kQX_ASYNC_LOCK_TIMEOUT = 1 };

// Binary mutex, initially free. Any thread may unlock it (it is a semaphore of maximum 1).
QX_MUTEX QX_ASYNC_MUTEX_CREATE();
bool QX_ASYNC_MUTEX_LOCK(QX_MUTEX m, u32 flags = 0, s32 timeout = 0);
void QX_ASYNC_MUTEX_UNLOCK(QX_MUTEX m);
void QX_ASYNC_MUTEX_DISPOSE(QX_MUTEX *m);

// Counting semaphore. A signal at the maximum is lost. The wait takes the same optional
// flags/time-out as the mutex lock.
QX_MUTEX QX_ASYNC_SEMA_CREATE(s32 initial, s32 maximum);
bool QX_ASYNC_SEMA_WAITFOR(QX_MUTEX m, u32 flags = 0, s32 timeout = 0);
void QX_ASYNC_SEMA_SIGNAL(QX_MUTEX m);
void QX_ASYNC_SEMA_DISPOSE(QX_MUTEX *m);

// Re-entrant critical region: the owning thread may enter again; it is free after as many
// leaves as enters. ENTER answers true for a null handle (no lock wanted) and false when the
// region was disposed while this thread waited for it.
QX_MUTEX QX_ASYNC_CRITSECT_CREATE();
bool QX_ASYNC_CRITSECT_ENTER(QX_MUTEX m);
void QX_ASYNC_CRITSECT_LEAVE(QX_MUTEX m);
void QX_ASYNC_CRITSECT_DISPOSE(QX_MUTEX *m);

// ---- cookies -------------------------------------------------------------------------

// An integer that stands for a pointer. A late callback holding the cookie of a freed object
// finds nothing instead of a dangling pointer.
using QX_COOKIE = s32;

// The next cookie (1, 2, 3, ... for the life of the process); 0 for a null pointer or when the
// table cannot grow (the counter advances in both cases).
QX_COOKIE QX_ASYNC_REGISTER_COOKIE(void *p);
void QX_ASYNC_UNREGISTER_COOKIE(QX_COOKIE c);
// The pointer, or null with the message "[QX Async] Cookie not found".
void *QX_ASYNC_FIND_COOKIE(QX_COOKIE c);

// ---- tasks ---------------------------------------------------------------------------

enum : u32 {
  kQX_ASYNC_FLAG_PAUSED = 1,  // skipped by the poll
  kQX_ASYNC_FLAG_HOLD = 2,    // thread created held: runs after QX_ASYNC_THREAD_START
};

enum : u16 {
  kQX_ASYNC_DELAY = 1,
  kQX_ASYNC_TIMER = 2,
  kQX_ASYNC_INTERVAL = 3,
  kQX_ASYNC_THREAD = 4,
  kQX_ASYNC_SCHEDULE = 5,
  kQX_ASYNC_DEFERRED = 6,
};

struct QX_ASYNC_TASK;

// Delay, timer and interval callback: result 0 when due, or the abort code.
using QX_ASYNC_PROC = void (*)(s32 result, void *user);
// Schedule callback: inside 1 entered, 0 left, or the abort code; false ends the task.
using QX_ASYNC_SCHEDULE_PROC = u8 (*)(QX_ASYNC_TASK *task, s32 inside, void *user);
// Worker entry, on its own thread; the return value becomes the task's result.
using QX_ASYNC_THREAD_PROC = s32 (*)(QX_ASYNC_TASK *task, void *thread_data);
// Completion of a worker, on the main thread.
using QX_ASYNC_DONE_PROC = void (*)(QX_ASYNC_TASK *task, s32 result, s32 value, void *user);
// Deferred call: the four arguments given at creation.
using QX_ASYNC_DEFERRED_PROC = void (*)(void *a0, void *a1, u32 a2, void *a3);

struct QX_ASYNC_THREAD_STATE;  // shared between the main thread and a worker

// One task of the list. Callers may read the fields; the thread fields (value, result,
// finished) belong to the worker and are reached through the helpers below.
struct QX_ASYNC_TASK {
  QX_ASYNC_TASK *next;
  QX_ASYNC_TASK *prev;
  u32 flags;
  QXS_SCHEDULE schedule;
  QXT_TIME due;
  QXD_DURATION interval;
  u16 kind;
  QX_ASYNC_PROC callback;
  QX_ASYNC_SCHEDULE_PROC schedule_callback;
  void *user;
  u8 done;    // removed at the next poll
  u8 held;    // created with kQX_ASYNC_FLAG_HOLD, not yet started
  u8 inside;  // schedule: the last poll found the time inside a slot
  QX_ASYNC_THREAD_PROC entry;
  QX_ASYNC_DONE_PROC completion;
  void *thread_data;
  s32 value;
  s32 result;
  u8 finished;
  u8 not_started;
  QX_MUTEX lock;  // guards result, value and finished
  void *d0;
  void *d1;
  u32 d2;
  void *d3;
  QX_ASYNC_DEFERRED_PROC deferred;
  u16 polls;
  QX_ASYNC_THREAD_STATE *thread;  // the system thread; null when none
  QX_MUTEX start;                 // start signal of a thread task
};

// Creation: true on success; `out`, when given, receives the task.
// Due now + delay (now when delay is null).
bool QX_ASYNC_NEW_DELAY(QX_ASYNC_TASK **out, u32 flags, const QXD_DURATION *delay, QX_ASYNC_PROC callback,
                        void *user);
// Due at the given time (the zero time, so at once, when null).
bool QX_ASYNC_NEW_TIMER(QX_ASYNC_TASK **out, u32 flags, const QXT_TIME *at, QX_ASYNC_PROC callback, void *user);
// First due one interval from now, then one interval after each poll that fired it.
bool QX_ASYNC_NEW_INTERVAL(QX_ASYNC_TASK **out, u32 flags, const QXD_DURATION *every, QX_ASYNC_PROC callback,
                           void *user);
// Reports entering (1) and leaving (0) the slots of a weekly schedule.
bool QX_ASYNC_NEW_SCHEDULE(QX_ASYNC_TASK **out, u32 flags, const QXS_SCHEDULE *schedule,
                           QX_ASYNC_SCHEDULE_PROC callback, void *user);
// A worker thread running entry(task, thread_data); completion(task, result, value, user) on
// the main thread once it has returned. Starts at the next poll, or after
// QX_ASYNC_THREAD_START with kQX_ASYNC_FLAG_HOLD.
bool QX_ASYNC_NEW_THREAD(QX_ASYNC_TASK **out, u32 flags, QX_ASYNC_THREAD_PROC entry, void *thread_data,
                         QX_ASYNC_DONE_PROC completion, void *user);
// callback(a0, a1, a2, a3) at the second poll after the call (after the current pass).
bool QX_ASYNC_NEW_DEFERRED_CALLBACK(u32 flags, void *a0, void *a1, u32 a2, void *a3,
                                    QX_ASYNC_DEFERRED_PROC callback);

// Not for threads: callback(code or -2994 for 0, user), schedule callback likewise, then
// marked done (unlinked at the next poll, so the pointer stays valid until then).
void QX_ASYNC_ABORT(QX_ASYNC_TASK *task, s32 code);
// Not for threads: callback(value, user) and removal.
void QX_ASYNC_FINISHED(QX_ASYNC_TASK *task);
void _QX_ASYNC_REMOVE(QX_ASYNC_TASK *task);

// Releases a held thread task.
void QX_ASYNC_THREAD_START(QX_ASYNC_TASK *task);
// Removes a thread task at once. A thread still running is asked to stop
// (QX_ASYNC_THREAD_STOP_REQUESTED) and left to end by itself; its result is dropped, its
// completion never runs and the task record is freed when the thread ends.
void QX_ASYNC_THREAD_KILL(QX_ASYNC_TASK *task);
void QX_ASYNC_THREAD_SLEEP(s32 ms);

// For a worker's entry routine, on its own thread.
void QX_ASYNC_THREAD_SET_RESULT(QX_ASYNC_TASK *task, s32 result);  // kept over the return value when non-zero
void QX_ASYNC_THREAD_SET_VALUE(QX_ASYNC_TASK *task, s32 value);
bool QX_ASYNC_THREAD_STOP_REQUESTED(QX_ASYNC_TASK *task);

// Any thread: wakes the main loop so that the next poll comes at once.
void QX_ASYNC_THREAD_TASK_WAKE_MAIN();
// The main loop installs its wake-up here (null: waking does nothing).
using QX_ASYNC_WAKE_PROC = void (*)();
void QX_ASYNC_SET_WAKE_PROC(QX_ASYNC_WAKE_PROC proc);

// Life cycle. _QX_ASYNC_INIT registers the idle hook "Async"; _QX_ASYNC_KILL leaves the task
// list as it is. _QX_ASYNC_TASKS is one poll (the hook calls it).
bool _QX_ASYNC_INIT();
void _QX_ASYNC_KILL();
void _QX_ASYNC_TASKS_HOOK(void *user);
void _QX_ASYNC_TASKS();

// Inspection, for tests and diagnostics (main thread).
u32 _QX_ASYNC_TASK_COUNT();
bool _QX_ASYNC_TASK_IN_LIST(const QX_ASYNC_TASK *task);
// Killed threads that have not ended yet (any thread).
u32 _QX_ASYNC_DETACHED_THREADS();
// Threads waiting in a lock (any thread).
u32 _QX_ASYNC_LOCK_WAITERS(QX_MUTEX m);
// Tests: make every growth of the cookie table fail.
void _QX_ASYNC_COOKIE_TEST_FAIL_GROWTH(bool fail);
// The last cookie handed out, so that a test reaches the end of the counter.
void _QX_ASYNC_COOKIE_TEST_SET_COUNTER(QX_COOKIE last);
