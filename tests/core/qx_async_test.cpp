// Asynchronous tasks of every kind against a fixed clock, worker threads with their start,
// results and kill, the three lock kinds, and cookies.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "clock.h"
#include "fixed_clock.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "wait.h"
#include "qx_date.h"

namespace {

// The program counts 25 frames to a second, so Seconds(2) is a duration of 50 frames.
QXD_DURATION Seconds(u32 n) {
  QXD_DURATION d{};
  QXD_MAKE_FROM_FRAMES(&d, n * 25);
  return d;
}

// Walks the task list directly, without the hook table, so a test decides exactly how many walks
// happen between two steps of the clock.
void Poll(int n = 1) {
  for (int i = 0; i < n; ++i) _QX_ASYNC_TASKS();
}


struct Calls {
  std::vector<s32> results;
};

// Stores each result in the order it arrives. The user pointer must lead to a Calls that is still
// alive when the task fires or is aborted.
void Record(s32 result, void *user) { static_cast<Calls *>(user)->results.push_back(result); }

class Async : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vexa_test::StartCoreAtT0());
    Poll(3);  // finish leftovers of earlier tests
    // Count() is measured against this base, so tasks that outlast the three polls do not upset
    // the exact counts the tests expect.
    base_ = _QX_ASYNC_TASK_COUNT();
  }
  void TearDown() override { vexa_test::StopTestClock(); }
  // The subtraction is unsigned: if an older task vanished during a test, the count would wrap to
  // a huge number and fail the comparison.
  u32 Count() const { return _QX_ASYNC_TASK_COUNT() - base_; }
  u32 base_ = 0;
};

// ---- delays, timers, intervals ------------------------------------------------------------

TEST_F(Async, NullDelayAndNullTimerFireAtTheFirstPoll) {
  Calls c;
  QX_ASYNC_TASK *d = nullptr, *t = nullptr;
  // A null duration means due at once, and so does the null time of the timer below. Neither needs
  // the clock to move.
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(&d, 0, nullptr, Record, &c));
  ASSERT_TRUE(QX_ASYNC_NEW_TIMER(&t, 0, nullptr, Record, &c));
  EXPECT_EQ(d->kind, kQX_ASYNC_DELAY);
  EXPECT_EQ(t->kind, kQX_ASYNC_TIMER);
  EXPECT_EQ(Count(), 2u);
  Poll();
  EXPECT_EQ(c.results, (std::vector<s32>{0, 0}));
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, DelayAndTimerWaitForTheirTime) {
  Calls c;
  // The delay is relative and the timer absolute. Both start from the same fixed time, so they
  // fall due at 2 s and 3 s.
  QXD_DURATION two = Seconds(2);
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, &two, Record, &c));
  QXT_TIME at{};
  QX_ASYNC_CLOCK_TIME(&at);
  QXT_ADD_SECONDS(&at, 3);
  ASSERT_TRUE(QX_ASYNC_NEW_TIMER(nullptr, 0, &at, Record, &c));
  Poll();
  // The clock moves in microseconds. This stops at 1.999 s, one millisecond short of the delay;
  // the next two steps reach exactly 2 s and 3 s, and each lets one more task fire.
  CLK_TEST_ADVANCE(1999000);
  Poll();
  EXPECT_TRUE(c.results.empty());
  CLK_TEST_ADVANCE(1000);
  Poll();
  EXPECT_EQ(c.results.size(), 1u);
  CLK_TEST_ADVANCE(1000000);
  Poll();
  EXPECT_EQ(c.results.size(), 2u);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, CreationNeedsACallback) {
  QXD_DURATION one = Seconds(1);
  EXPECT_FALSE(QX_ASYNC_NEW_DELAY(nullptr, 0, &one, nullptr, nullptr));
  EXPECT_FALSE(QX_ASYNC_NEW_TIMER(nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_FALSE(QX_ASYNC_NEW_INTERVAL(nullptr, 0, &one, nullptr, nullptr));
  Calls c;
  // An interval needs its duration even when the callback is given, unlike a delay, where null
  // means due at once.
  EXPECT_FALSE(QX_ASYNC_NEW_INTERVAL(nullptr, 0, nullptr, Record, &c));
  EXPECT_FALSE(QX_ASYNC_NEW_DEFERRED_CALLBACK(0, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_FALSE(QX_ASYNC_NEW_THREAD(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  // A refused creation must leave nothing linked in the list.
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, IntervalCountsFromThePollThatFiredIt) {
  Calls c;
  QXD_DURATION one = Seconds(1);
  QX_ASYNC_TASK *t = nullptr;
  ASSERT_TRUE(QX_ASYNC_NEW_INTERVAL(&t, 0, &one, Record, &c));
  CLK_TEST_ADVANCE(1500000);  // half a second late
  Poll();
  EXPECT_EQ(c.results.size(), 1u);
  CLK_TEST_ADVANCE(960000);  // 2.46 s: one second after the poll is 2.5 s
  Poll();
  // Had the next time been counted from the missed due time of 1 s, the interval would have been
  // due at 2 s and would already have fired again here.
  EXPECT_EQ(c.results.size(), 1u);
  CLK_TEST_ADVANCE(40000);
  Poll();
  EXPECT_EQ(c.results.size(), 2u);
  // The abort calls the callback at once, before any poll. The task itself leaves the list only at
  // the next poll.
  QX_ASYNC_ABORT(t, 0);
  EXPECT_EQ(c.results.back(), kQX_ERR_ABORTED);
  Poll();
  EXPECT_EQ(Count(), 0u);
}

struct SelfAbort {
  QX_ASYNC_TASK *task = nullptr;
  int calls = 0;
};

// An abort reports its code through this same callback. The test for 0 lets only a regular firing
// count and abort, so the call that brings -5 neither counts nor aborts a second time.
void AbortMyself(s32 result, void *user) {
  auto *s = static_cast<SelfAbort *>(user);
  if (result == 0) {
    ++s->calls;
    QX_ASYNC_ABORT(s->task, -5);
  }
}

TEST_F(Async, IntervalThatAbortsItselfIsNotRescheduled) {
  SelfAbort s;
  QXD_DURATION one = Seconds(1);
  ASSERT_TRUE(QX_ASYNC_NEW_INTERVAL(&s.task, 0, &one, AbortMyself, &s));
  // Copied before the firing, because a reschedule would show as a changed due time in the task.
  const QXT_TIME due = s.task->due;
  CLK_TEST_ADVANCE(1000000);
  Poll();
  EXPECT_EQ(s.calls, 1);
  // The task can still be read here because an aborted task stays linked until the following poll.
  // After that poll s.task must not be used.
  EXPECT_TRUE(s.task->done);
  EXPECT_EQ(std::memcmp(&s.task->due, &due, sizeof due), 0);
  EXPECT_EQ(Count(), 1u);  // unlinked at the next poll
  CLK_TEST_ADVANCE(5000000);
  Poll();
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, AbortPassesItsCode) {
  struct Case {
    s32 code, seen;
  };
  // A code of 0 is replaced by kQX_ERR_ABORTED, since 0 is what a regular firing reports and the
  // callback could not tell the two apart. Any other code, here -5, passes unchanged.
  for (const Case &k : {Case{0, kQX_ERR_ABORTED}, Case{-5, -5}}) {
    Calls c;
    QXD_DURATION ten = Seconds(10);
    QX_ASYNC_TASK *t = nullptr;
    ASSERT_TRUE(QX_ASYNC_NEW_DELAY(&t, 0, &ten, Record, &c));
    QX_ASYNC_ABORT(t, k.code);
    EXPECT_EQ(c.results, (std::vector<s32>{k.seen}));
    Poll();
    EXPECT_EQ(Count(), 0u);
  }
}

TEST_F(Async, UnknownTasksAreReported) {
  // This task lives on the stack and was never linked. Each of the three calls below must report
  // one error, hence before + 3.
  QX_ASYNC_TASK stranger{};
  const u32 before = QX_CORE_ERROR_PENDING();
  QX_ASYNC_ABORT(&stranger, 0);
  _QX_ASYNC_REMOVE(&stranger);
  QX_ASYNC_THREAD_KILL(&stranger);
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), before + 3);
}

TEST_F(Async, PausedTasksAreSkipped) {
  Calls c;
  QX_ASYNC_TASK *t = nullptr;
  // With a null duration the task would fire at the first poll, so only the pause flag can hold it
  // back through the three polls.
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(&t, kQX_ASYNC_FLAG_PAUSED, nullptr, Record, &c));
  Poll(3);
  EXPECT_TRUE(c.results.empty());
  t->flags &= ~kQX_ASYNC_FLAG_PAUSED;
  Poll();
  EXPECT_EQ(c.results.size(), 1u);
}

// A callback that removes the task after it in the list must not break the walk.
struct Remover {
  QX_ASYNC_TASK *victim = nullptr;
  int calls = 0;
};
// Removes the victim without its callback being called, then forgets the pointer so that a later
// call cannot remove it twice.
void RemoveVictim(s32, void *user) {
  auto *r = static_cast<Remover *>(user);
  ++r->calls;
  if (r->victim) _QX_ASYNC_REMOVE(r->victim);
  r->victim = nullptr;
}

TEST_F(Async, CallbackMayRemoveTheNextTask) {
  Remover r;
  Calls c;
  // The order of creation matters: the remover has to be reached before its victim, and a third
  // task behind them shows that the walk goes on past the gap. r.victim is filled in by the second
  // creation, before the poll runs.
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, nullptr, RemoveVictim, &r));
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(&r.victim, 0, nullptr, Record, &c));
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, nullptr, Record, &c));
  Poll();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(c.results.size(), 1u);  // the victim never ran; the third did
  EXPECT_EQ(Count(), 0u);
}

// ---- deferred calls ---------------------------------------------------------------------------

struct Deferred {
  // Kept in a global because all four arguments of the deferred call are under test, which leaves
  // none to carry a pointer to the record.
  int calls = 0;
  void *a0 = nullptr, *a1 = nullptr, *a3 = nullptr;
  u32 a2 = 0;
} gDeferred;

void DeferredProc(void *a0, void *a1, u32 a2, void *a3) {
  ++gDeferred.calls;
  gDeferred.a0 = a0;
  gDeferred.a1 = a1;
  gDeferred.a2 = a2;
  gDeferred.a3 = a3;
}

TEST_F(Async, DeferredCallRunsAtTheSecondPoll) {
  gDeferred = Deferred{};
  // Only the addresses of these are used, as three distinct pointers that show whether any
  // arguments were swapped.
  int x, y, z;
  ASSERT_TRUE(QX_ASYNC_NEW_DEFERRED_CALLBACK(0, &x, &y, 77, &z, DeferredProc));
  Poll();
  EXPECT_EQ(gDeferred.calls, 0);
  Poll();
  EXPECT_EQ(gDeferred.calls, 1);
  EXPECT_EQ(gDeferred.a0, &x);
  EXPECT_EQ(gDeferred.a1, &y);
  EXPECT_EQ(gDeferred.a2, 77u);
  EXPECT_EQ(gDeferred.a3, &z);
  Poll(2);
  EXPECT_EQ(gDeferred.calls, 1);
  EXPECT_EQ(Count(), 0u);
}

// ---- schedules ----------------------------------------------------------------------------------

struct Watch {
  std::vector<s32> seen;
  u8 answer = 1;
};
// The second argument is 1 on entering the schedule, 0 on leaving it, and the error code when the
// task is aborted. Returning 0 ends the task.
u8 OnSchedule(QX_ASYNC_TASK *, s32 inside, void *user) {
  auto *w = static_cast<Watch *>(user);
  w->seen.push_back(inside);
  return w->answer;
}

TEST_F(Async, ScheduleReportsEnteringAndLeavingOnce) {
  Watch w;
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  QX_ASYNC_TASK *t = nullptr;
  // The task works on a schedule of its own, t->schedule. The test edits that one further down,
  // and the next poll sees the change without a new task.
  ASSERT_TRUE(QX_ASYNC_NEW_SCHEDULE(&t, 0, &s, OnSchedule, &w));
  Poll(3);
  EXPECT_EQ(w.seen, (std::vector<s32>{1}));
  // The schedule ends yesterday: the time is now outside it.
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  t->schedule.end = now;
  t->schedule.end.day -= 1;
  Poll(3);
  EXPECT_EQ(w.seen, (std::vector<s32>{1, 0}));
  QX_ASYNC_ABORT(t, 0);
  // The abort code arrives in the place of the inside flag, so a callback must not take every
  // nonzero value to mean inside.
  EXPECT_EQ(w.seen.back(), kQX_ERR_ABORTED);
  Poll();
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, ScheduleAnswerFalseEndsTheTask) {
  Watch w;
  w.answer = 0;
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  ASSERT_TRUE(QX_ASYNC_NEW_SCHEDULE(nullptr, 0, &s, OnSchedule, &w));
  Poll();
  EXPECT_EQ(w.seen.size(), 1u);
  // The answer 0 only marks the end. As with an abort, the task leaves the list at the next poll.
  Poll();
  EXPECT_EQ(Count(), 0u);
}

// ---- worker threads ---------------------------------------------------------------------------------

struct Work {
  // The flags are atomic because the test and the worker use them at the same time. The plain
  // fields below are set before the thread is created and only read by the worker.
  std::atomic<bool> ran{false};
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> release{false};
  // Zero in this field or the next means that Entry does not store it, so a stored zero cannot be
  // tested this way.
  s32 store_result = 0;
  s32 value = 0;
  s32 ret = 0;
};

s32 Entry(QX_ASYNC_TASK *task, void *data) {
  auto *w = static_cast<Work *>(data);
  w->ran.store(true);
  if (w->store_result) QX_ASYNC_THREAD_SET_RESULT(task, w->store_result);
  if (w->value) QX_ASYNC_THREAD_SET_VALUE(task, w->value);
  // Reports an error from the worker, so that the error list is also used off the main thread.
  QX_CORE_ERROR(QXP("worker reports"), 0, nullptr);
  return w->ret;
}

// Plain integers are enough here, because the completion is delivered by a poll on the test's own
// thread and not by the worker.
struct Done {
  int calls = 0;
  s32 result = 0, value = 0;
};
void OnDone(QX_ASYNC_TASK *, s32 result, s32 value, void *user) {
  auto *d = static_cast<Done *>(user);
  ++d->calls;
  d->result = result;
  d->value = value;
}

TEST_F(Async, ThreadResultAndValueReachTheCompletion) {
  struct Case {
    s32 stored, returned, expected;
  };
  // A stored result wins over the returned one: -43 stored and 7 returned gives -43, while nothing
  // stored gives the returned 7. The value 99 travels separately and arrives in every case.
  for (const Case &k : {Case{0, 7, 7}, Case{-43, 7, -43}, Case{0, 0, 0}}) {
    Work w;
    w.store_result = k.stored;
    w.ret = k.returned;
    w.value = 99;
    Done d;
    QX_ASYNC_TASK *t = nullptr;
    ASSERT_TRUE(QX_ASYNC_NEW_THREAD(&t, 0, Entry, &w, OnDone, &d));
    EXPECT_EQ(t->kind, kQX_ASYNC_THREAD);
    // Polling is part of the wait, since a poll both starts the worker and delivers its
    // completion. It also keeps w and d alive until the worker is through with them.
    ASSERT_TRUE(WAIT_FOR(d.calls > 0, _QX_ASYNC_TASKS));
    EXPECT_TRUE(w.ran.load());
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.result, k.expected);
    EXPECT_EQ(d.value, 99);
    EXPECT_EQ(Count(), 0u);
  }
}

TEST_F(Async, HeldThreadWaitsForItsStart) {
  Work w;
  Done d;
  QX_ASYNC_TASK *t = nullptr;
  ASSERT_TRUE(QX_ASYNC_NEW_THREAD(&t, kQX_ASYNC_FLAG_HOLD, Entry, &w, OnDone, &d));
  EXPECT_TRUE(t->held);
  // The worker is parked on its start signal however often the list is polled.
  EXPECT_TRUE(WAIT_FOR(_QX_ASYNC_LOCK_WAITERS(t->start) > 0, vexa_test::NoPump));
  // The wait above proved that the thread exists and is parked. Without it, the checks below could
  // pass merely because the thread was slow to come up.
  Poll(5);
  EXPECT_FALSE(w.ran.load());
  EXPECT_EQ(d.calls, 0);
  QX_ASYNC_THREAD_START(t);
  QX_ASYNC_THREAD_START(t);  // a second start does nothing
  ASSERT_TRUE(WAIT_FOR(d.calls > 0, _QX_ASYNC_TASKS));
  EXPECT_TRUE(w.ran.load());
  EXPECT_EQ(d.calls, 1);
}

// Signals in steps so the test can follow: running, then stop seen and a late result stored, then
// held until released. It waits without pumping, because the task list belongs to the main thread.
s32 WaitForStop(QX_ASYNC_TASK *task, void *data) {
  auto *w = static_cast<Work *>(data);
  w->ran.store(true);
  EXPECT_TRUE(WAIT_FOR(QX_ASYNC_THREAD_STOP_REQUESTED(task), vexa_test::NoPump));
  QX_ASYNC_THREAD_SET_RESULT(task, 5);  // late: nobody may see it
  w->saw_stop.store(true);
  EXPECT_TRUE(WAIT_FOR(w->release.load(), vexa_test::NoPump));
  return 5;
}

TEST_F(Async, KilledThreadIsAskedToStopAndItsResultIsDropped) {
  Work w;
  Done d;
  QX_ASYNC_TASK *t = nullptr;
  ASSERT_TRUE(QX_ASYNC_NEW_THREAD(&t, 0, WaitForStop, &w, OnDone, &d));
  ASSERT_TRUE(WAIT_FOR(w.ran.load(), _QX_ASYNC_TASKS));
  QX_ASYNC_THREAD_KILL(t);
  // The task is off the list although its thread is still running. From here on, only the count of
  // detached threads tells when it has ended.
  EXPECT_EQ(Count(), 0u);  // gone from the list at once
  EXPECT_TRUE(WAIT_FOR(w.saw_stop.load(), vexa_test::NoPump));
  w.release.store(true);
  // The worker still reads w after the kill, so the test must not return, and w must not go out of
  // scope, before the detached thread is gone.
  EXPECT_TRUE(WAIT_FOR(_QX_ASYNC_DETACHED_THREADS() == 0, vexa_test::NoPump));
  Poll(3);
  EXPECT_EQ(d.calls, 0);
}

TEST_F(Async, KilledHeldThreadNeverRuns) {
  Work w;
  Done d;
  QX_ASYNC_TASK *t = nullptr;
  ASSERT_TRUE(QX_ASYNC_NEW_THREAD(&t, kQX_ASYNC_FLAG_HOLD, Entry, &w, OnDone, &d));
  QX_ASYNC_THREAD_KILL(t);
  // The kill has to release the parked worker, which then ends without calling Entry. Only once
  // the detached count is back at zero does the check on w.ran prove anything.
  EXPECT_TRUE(WAIT_FOR(_QX_ASYNC_DETACHED_THREADS() == 0, vexa_test::NoPump));
  EXPECT_FALSE(w.ran.load());
  EXPECT_EQ(d.calls, 0);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, FinishedThreadKilledBeforeItsCompletion) {
  Work w;
  Done d;
  QX_ASYNC_TASK *t = nullptr;
  ASSERT_TRUE(QX_ASYNC_NEW_THREAD(&t, 0, Entry, &w, OnDone, &d));
  Poll();  // starts it
  // Wait for the entry to return without letting a poll deliver the completion.
  auto finished = [t] {
    // The worker sets the finished flag, so it is read under the task's lock.
    QX_ASYNC_MUTEX_LOCK(t->lock);
    const bool done = t->finished;
    QX_ASYNC_MUTEX_UNLOCK(t->lock);
    return done;
  };
  ASSERT_TRUE(WAIT_FOR(finished(), vexa_test::NoPump));
  // The result is ready but not yet delivered. The kill must discard it, so the poll that follows
  // finds nothing to complete.
  QX_ASYNC_THREAD_KILL(t);
  Poll();
  EXPECT_EQ(d.calls, 0);
  EXPECT_EQ(Count(), 0u);
}

// Late results come back through cookies: an object freed meanwhile is not found.
struct Owner {
  QX_COOKIE cookie = 0;
  int results = 0;
};
// The worker carries the cookie by value and never a pointer to the Owner, so it touches nothing
// that may have been freed.
struct CookieWork {
  QX_COOKIE cookie;
  std::atomic<bool> go{false};
};
s32 CookieEntry(QX_ASYNC_TASK *, void *data) {
  auto *w = static_cast<CookieWork *>(data);
  EXPECT_TRUE(WAIT_FOR(w->go.load(), vexa_test::NoPump));
  return w->cookie;
}
// Turns the number back into an object only when the result arrives. A cookie no longer registered
// gives null, and the result is dropped.
void CookieDone(QX_ASYNC_TASK *, s32 result, s32, void *) {
  if (auto *o = static_cast<Owner *>(QX_ASYNC_FIND_COOKIE(result))) ++o->results;
}

TEST_F(Async, LateCallbacksForAFreedObjectFindNothing) {
  auto *owner = new Owner;
  owner->cookie = QX_ASYNC_REGISTER_COOKIE(owner);
  ASSERT_NE(owner->cookie, 0);
  CookieWork live{owner->cookie};
  CookieWork late{owner->cookie};
  bool done_live = false, done_late = false;
  ASSERT_TRUE(QX_ASYNC_NEW_THREAD(nullptr, 0, CookieEntry, &live,
                                  [](QX_ASYNC_TASK *t, s32 r, s32 v, void *u) {
                                    CookieDone(t, r, v, nullptr);
                                    *static_cast<bool *>(u) = true;
                                  },
                                  &done_live));
  ASSERT_TRUE(QX_ASYNC_NEW_THREAD(nullptr, 0, CookieEntry, &late,
                                  [](QX_ASYNC_TASK *t, s32 r, s32 v, void *u) {
                                    CookieDone(t, r, v, nullptr);
                                    *static_cast<bool *>(u) = true;
                                  },
                                  &done_late));
  live.go.store(true);
  ASSERT_TRUE(WAIT_FOR(done_live, _QX_ASYNC_TASKS));
  EXPECT_EQ(owner->results, 1);
  // The object goes away while the second worker is still busy.
  QX_ASYNC_UNREGISTER_COOKIE(owner->cookie);
  // Copied out before the delete, because owner->cookie cannot be read afterwards.
  const QX_COOKIE gone = owner->cookie;
  delete owner;
  // Taken before the second worker may finish, so that both failed lookups are counted: the one in
  // CookieDone and the one made directly below.
  const u32 before = QX_CORE_ERROR_PENDING();
  late.go.store(true);
  ASSERT_TRUE(WAIT_FOR(done_late, _QX_ASYNC_TASKS));
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(gone), nullptr);
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), before + 2);  // "[QX Async] Cookie not found" twice
}

TEST_F(Async, WakeMainFromAWorker) {
  // Static, because the wake procedure is a plain function without a user pointer and its lambda
  // can capture nothing.
  static std::atomic<int> wakes{0};
  wakes.store(0);
  QX_ASYNC_SET_WAKE_PROC([] { wakes.fetch_add(1); });
  std::thread worker([] { QX_ASYNC_THREAD_TASK_WAKE_MAIN(); });
  worker.join();
  EXPECT_EQ(wakes.load(), 1);
  // With no procedure installed, waking does nothing and the count stays at 1.
  QX_ASYNC_SET_WAKE_PROC(nullptr);
  QX_ASYNC_THREAD_TASK_WAKE_MAIN();
  EXPECT_EQ(wakes.load(), 1);
}

TEST_F(Async, HookRunsThePoll) {
  ASSERT_TRUE(_QX_ASYNC_INIT());
  ASSERT_TRUE(_QX_ASYNC_INIT());  // registers once
  Calls c;
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, nullptr, Record, &c));
  ap.running = 1;
  ap.foreground = 1;
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  EXPECT_EQ(c.results.size(), 1u);
}

// Finds the hook by its procedure. The callers use the result without a null test, so
// _QX_ASYNC_INIT must have run first.
const QX_HOOK *AsyncHook() {
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].proc == _QX_ASYNC_TASKS_HOOK) return &gCORE->hooks[i];
  return nullptr;
}

TEST_F(Async, TheHookRestsUntilTheFirstTimedTaskIsDueAndANewTaskWakesIt) {
  ASSERT_TRUE(_QX_ASYNC_INIT());
  ASSERT_EQ(Count(), 0u);
  ap.running = 1;
  ap.foreground = 1;
  auto pass = [] { QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND); };
  Calls c;
  QXD_DURATION two = Seconds(2), five = Seconds(5);
  // The longer delay is created first on purpose: the hook must rest until the earliest due time,
  // 2 s, and not until that of the first task in the list.
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, &five, Record, &c));
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, &two, Record, &c));
  pass();
  EXPECT_EQ(AsyncHook()->resting, kQX_HOOK_REST_UNTIL_TIME);
  CLK_TEST_ADVANCE(1999000);
  pass();
  EXPECT_TRUE(c.results.empty());
  CLK_TEST_ADVANCE(1000);
  pass();  // the pass that reaches the first one's time
  EXPECT_EQ(c.results.size(), 1u);
  // A task added while the poll rests for the other is polled in the next pass.
  ASSERT_TRUE(QX_ASYNC_NEW_DELAY(nullptr, 0, nullptr, Record, &c));
  pass();
  EXPECT_EQ(c.results.size(), 2u);
  // Brings the clock to 5 s, when the longer delay falls due.
  CLK_TEST_ADVANCE(3000000);
  pass();
  EXPECT_EQ(c.results.size(), 3u);
  // One more pass is needed: only a poll that finds the list empty lets the hook rest until it is
  // woken.
  pass();
  EXPECT_EQ(AsyncHook()->resting, kQX_HOOK_REST_UNTIL_WOKEN);  // nothing left
  EXPECT_EQ(Count(), 0u);
}

TEST_F(Async, TasksTheClockDoesNotDecideKeepTheHookPolling) {
  ASSERT_TRUE(_QX_ASYNC_INIT());
  ap.running = 1;
  ap.foreground = 1;
  QXD_DURATION one = Seconds(1);
  QXS_SCHEDULE always{};
  struct Case {
    const char *what;
    std::function<QX_ASYNC_TASK *()> make;
  };
  const Case cases[] = {
      {"paused delay",
       [&] {
         QX_ASYNC_TASK *t = nullptr;
         // The null user pointer would crash Record if it were ever called. The pause prevents a
         // firing, and the removal at the end of the loop makes no callback.
         QX_ASYNC_NEW_DELAY(&t, kQX_ASYNC_FLAG_PAUSED, &one, Record, nullptr);
         return t;
       }},
      {"schedule",
       [&] {
         QX_ASYNC_TASK *t = nullptr;
         QX_ASYNC_NEW_SCHEDULE(&t, 0, &always, [](QX_ASYNC_TASK *, s32, void *) -> u8 { return 1; }, nullptr);
         return t;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QX_ASYNC_TASK *t = c.make();
    ASSERT_NE(t, nullptr);
    QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    EXPECT_EQ(AsyncHook()->resting, kQX_HOOK_AWAKE);
    // Removed rather than aborted, because an abort would call the callback. It also leaves the
    // list empty, so the next case is judged on its own task.
    _QX_ASYNC_REMOVE(t);
  }
}

// ---- locks -------------------------------------------------------------------------------------

TEST_F(Async, MutexIsBinaryAndAnyThreadMayRelease) {
  QX_MUTEX m = QX_ASYNC_MUTEX_CREATE();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(QX_ASYNC_MUTEX_LOCK(m));
  // A timeout of 0 only tries. It fails even for the thread that holds the mutex, so this lock is
  // not reentrant, unlike the critical section.
  EXPECT_FALSE(QX_ASYNC_MUTEX_LOCK(m, kQX_ASYNC_LOCK_TIMEOUT, 0));
  std::thread other([m] { QX_ASYNC_MUTEX_UNLOCK(m); });
  other.join();
  EXPECT_TRUE(QX_ASYNC_MUTEX_LOCK(m, kQX_ASYNC_LOCK_TIMEOUT, 0));
  QX_ASYNC_MUTEX_UNLOCK(m);
  QX_ASYNC_MUTEX_UNLOCK(m);  // a second unlock does not make two units
  EXPECT_TRUE(QX_ASYNC_MUTEX_LOCK(m, kQX_ASYNC_LOCK_TIMEOUT, 0));
  EXPECT_FALSE(QX_ASYNC_MUTEX_LOCK(m, kQX_ASYNC_LOCK_TIMEOUT, 0));
  QX_ASYNC_MUTEX_DISPOSE(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_FALSE(QX_ASYNC_MUTEX_LOCK(nullptr));
  QX_ASYNC_MUTEX_DISPOSE(&m);  // null: nothing
}

TEST_F(Async, SemaphoreCountsUpToItsMaximum) {
  // Starts with no units and holds at most two, so of the three signals below the last adds
  // nothing and only two waits succeed.
  QX_MUTEX s = QX_ASYNC_SEMA_CREATE(0, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(QX_ASYNC_SEMA_WAITFOR(s, kQX_ASYNC_LOCK_TIMEOUT, 0));
  for (int i = 0; i < 3; ++i) QX_ASYNC_SEMA_SIGNAL(s);
  EXPECT_TRUE(QX_ASYNC_SEMA_WAITFOR(s));
  EXPECT_TRUE(QX_ASYNC_SEMA_WAITFOR(s));
  EXPECT_FALSE(QX_ASYNC_SEMA_WAITFOR(s, kQX_ASYNC_LOCK_TIMEOUT, 0));
  // A waiter without limit is released by a signal from another thread.
  std::thread waiter([s] { EXPECT_TRUE(QX_ASYNC_SEMA_WAITFOR(s)); });
  // Makes sure the waiter is really blocked. A signal sent earlier would simply leave a unit
  // behind, and the release of a waiter would go untested.
  EXPECT_TRUE(WAIT_FOR(_QX_ASYNC_LOCK_WAITERS(s) > 0, vexa_test::NoPump));
  QX_ASYNC_SEMA_SIGNAL(s);
  waiter.join();
  QX_ASYNC_SEMA_DISPOSE(&s);
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(QX_ASYNC_SEMA_WAITFOR(nullptr));
}

TEST_F(Async, CriticalSectionIsReentrantForItsOwner) {
  QX_MUTEX cs = QX_ASYNC_CRITSECT_CREATE();
  ASSERT_NE(cs, nullptr);
  EXPECT_TRUE(QX_ASYNC_CRITSECT_ENTER(cs));
  EXPECT_TRUE(QX_ASYNC_CRITSECT_ENTER(cs));
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_TRUE(QX_ASYNC_CRITSECT_ENTER(cs));
    entered.store(true);
    QX_ASYNC_CRITSECT_LEAVE(cs);
  });
  // The other thread has to be seen waiting first, or the check after the first leave would pass
  // just because it had not yet tried to enter.
  EXPECT_TRUE(WAIT_FOR(_QX_ASYNC_LOCK_WAITERS(cs) > 0, vexa_test::NoPump));
  QX_ASYNC_CRITSECT_LEAVE(cs);
  EXPECT_FALSE(entered.load());  // still held once
  QX_ASYNC_CRITSECT_LEAVE(cs);
  other.join();
  EXPECT_TRUE(entered.load());
  QX_ASYNC_CRITSECT_DISPOSE(&cs);
  // Entering a null critical section succeeds and leaving it does nothing, whereas locking a null
  // mutex or waiting for a null semaphore fails.
  EXPECT_TRUE(QX_ASYNC_CRITSECT_ENTER(nullptr));
  QX_ASYNC_CRITSECT_LEAVE(nullptr);
}

TEST_F(Async, DisposedWhileWaitingIsNotEntered) {
  // One row for each kind of lock. The take step uses the lock up so that the waiter must block;
  // the semaphore starts with no units, so its take has nothing to do.
  struct Case {
    QX_MUTEX (*create)();
    bool (*wait)(QX_MUTEX);
    void (*dispose)(QX_MUTEX *);
    bool (*take)(QX_MUTEX);
  };
  const Case cases[] = {
      {QX_ASYNC_CRITSECT_CREATE, QX_ASYNC_CRITSECT_ENTER, QX_ASYNC_CRITSECT_DISPOSE, QX_ASYNC_CRITSECT_ENTER},
      {QX_ASYNC_MUTEX_CREATE, [](QX_MUTEX m) { return QX_ASYNC_MUTEX_LOCK(m); }, QX_ASYNC_MUTEX_DISPOSE,
       [](QX_MUTEX m) { return QX_ASYNC_MUTEX_LOCK(m); }},
      {[] { return QX_ASYNC_SEMA_CREATE(0, 1); }, [](QX_MUTEX m) { return QX_ASYNC_SEMA_WAITFOR(m); },
       QX_ASYNC_SEMA_DISPOSE, [](QX_MUTEX) { return true; }},
  };
  for (const Case &c : cases) {
    QX_MUTEX m = c.create();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(c.take(m));
    std::atomic<int> answer{-1};
    std::thread waiter([&] { answer.store(c.wait(m) ? 1 : 0); });
    // The waiter reads m by reference. Once it counts as waiting it has its copy of the handle, so
    // the dispose may set m to null.
    EXPECT_TRUE(WAIT_FOR(_QX_ASYNC_LOCK_WAITERS(m) > 0, vexa_test::NoPump));
    c.dispose(&m);
    waiter.join();
    // The waiter must come back with a refusal. An answer of 1 would mean it had entered a lock
    // that no longer exists.
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(m, nullptr);
  }
}

// ---- cookies -------------------------------------------------------------------------------------

TEST_F(Async, CookiesCountUpAndNullTakesANumber) {
  int a, b;
  const QX_COOKIE ca = QX_ASYNC_REGISTER_COOKIE(&a);
  EXPECT_GT(ca, 0);
  EXPECT_EQ(QX_ASYNC_REGISTER_COOKIE(nullptr), 0);
  const QX_COOKIE cb = QX_ASYNC_REGISTER_COOKIE(&b);
  // Registering null answers 0 but still uses up a number: if ca is 5, the null takes 6 and cb
  // becomes 7.
  EXPECT_EQ(cb, ca + 2);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(ca), &a);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(cb), &b);
  QX_ASYNC_UNREGISTER_COOKIE(ca);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(ca), nullptr);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(cb), &b);
  QX_ASYNC_UNREGISTER_COOKIE(cb);
}

TEST_F(Async, FailedCookieRegistrationAnswersZeroAndKeepsTheTable) {
  // Each cookie names its own (never dereferenced) address, so a lost table shows.
  auto object = [](size_t i) { return reinterpret_cast<void *>(uintptr_t(0x10000 + 16 * i)); };
  std::vector<QX_COOKIE> taken;
  _QX_ASYNC_COOKIE_TEST_FAIL_GROWTH(true);
  QX_COOKIE c;
  // Fill whatever room the table has; the first registration that needs growth fails.
  while ((c = QX_ASYNC_REGISTER_COOKIE(object(taken.size()))) != 0) {
    // The index of a cookie in this list is also the number its address was made from, so the
    // check at the end can rebuild each expected pointer.
    taken.push_back(c);
    ASSERT_LT(taken.size(), 1u << 20) << "the table never refused to grow";
  }
  _QX_ASYNC_COOKIE_TEST_FAIL_GROWTH(false);
  int x;
  // Growth is allowed again, so this one succeeds. Numbers are given out in sequence, which makes
  // next - 1 the number of the refused registration.
  const QX_COOKIE next = QX_ASYNC_REGISTER_COOKIE(&x);
  ASSERT_NE(next, 0);
  // The failed one consumed a number that nothing answers to; everything before it stays.
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(next - 1), nullptr);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(next), &x);
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(QX_ASYNC_FIND_COOKIE(taken[i]), object(i)) << i;
  for (QX_COOKIE k : taken) QX_ASYNC_UNREGISTER_COOKIE(k);
  QX_ASYNC_UNREGISTER_COOKIE(next);
}

TEST_F(Async, CookieCounterWrapsToOneNeverZero) {
  int x;
  // The counter holds the last number given out, so the next cookie is INT32_MAX and the one after
  // it wraps. Zero is skipped because it is the answer for a failed registration.
  _QX_ASYNC_COOKIE_TEST_SET_COUNTER(INT32_MAX - 1);
  const QX_COOKIE last = QX_ASYNC_REGISTER_COOKIE(&x);
  const QX_COOKIE wrapped = QX_ASYNC_REGISTER_COOKIE(&x);
  EXPECT_EQ(last, INT32_MAX);
  EXPECT_EQ(wrapped, 1);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(last), &x);
  EXPECT_EQ(QX_ASYNC_FIND_COOKIE(wrapped), &x);
  QX_ASYNC_UNREGISTER_COOKIE(last);
  QX_ASYNC_UNREGISTER_COOKIE(wrapped);
}

TEST_F(Async, CookieTableIsSafeAcrossThreads) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> workers;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&bad] {
      // Each thread registers addresses from its own stack, so a cookie that led to another
      // thread's object would be counted as bad. The cookies are unregistered before these arrays
      // go away.
      int objects[kEach];
      QX_COOKIE cookies[kEach];
      for (int i = 0; i < kEach; ++i) cookies[i] = QX_ASYNC_REGISTER_COOKIE(&objects[i]);
      for (int i = 0; i < kEach; ++i)
        if (QX_ASYNC_FIND_COOKIE(cookies[i]) != &objects[i]) bad.fetch_add(1);
      for (int i = 0; i < kEach; ++i) QX_ASYNC_UNREGISTER_COOKIE(cookies[i]);
    });
  }
  for (std::thread &w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
