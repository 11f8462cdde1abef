// ctest-label: tsan
// The scheduler's rules on a test base: index-only mode, the choice and blocking of
// transactions, table events, refused jobs, and synchronous runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixed_clock.h"
#include "qx_async.h"
#include "qx_core.h"
#include "zeb_fixture.h"
#include "zeb_hooks.h"
#include "zeb_jobs.h"
#include "zeb_views.h"

namespace {

// Ids of the two tables that SetUp adds to each test's base. Clips takes every kind of job used
// here, while Queries is flagged query-only.
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kQueries = FOURCC("Qury");

// What ran, in order: "<tag>" per step of a test executor.
std::vector<std::string> gSteps;

// A test executor: logs its tag (kept in the job's field id slot as characters) and ends
// after as many steps as its counter says.
void counting_executor(ZEB_JOB *job) {
  // fieldId holds the tag as a plain number, so the cast back to char recovers the letter given to
  // Job().
  gSteps.push_back(std::string(1, char(job->fieldId)));
  // The counter goes up before the test, so a job with count 3 logs on three calls and finishes
  // during the third. A count of 0 or 1 finishes on the first call.
  if (++job->counter >= job->count) _ZEB_JOB_FINISH(job);
}

class ZebJobs : public zeb_test::ZebTest {
 protected:
  ZEB_BASE *base = nullptr;
  // Runs before each test, so the step log and the base start fresh. The base gets number 1, which
  // the transaction calls below pass instead of a pointer.
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    gSteps.clear();
    base = zeb_test::NewBase("Main", 1);
    for (u32 id : {kClips, kQueries}) {
      ZEB_DESC d;
      zeb_test::MakeDesc(&d, id == kClips ? "Clips" : "Queries", id, {{FOURCC("Numb"), "Number", kZEB_TYPE_ULONG, 0, 0}});
      // The flag must be in the description before AddTable, which is what makes the insert into
      // this table refusable later.
      if (id == kQueries) d.flags |= kZEB_DESC_QUERY_ONLY;
      zeb_test::AddTable(base, &d);
    }
  }
  // A queued job of the kind that takes `steps` steps and logs tag at each.
  ZEB_JOB *Job(s16 kind, char tag, u16 steps = 1, u32 transaction = 0) {
    // Creation also queues the job, so a test need not keep the pointer. The checks made at
    // creation still apply, and a refusal fails the test here instead of crashing on the
    // assignments below.
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kind);
    EXPECT_NE(j, nullptr);
    if (!j) return nullptr;
    // Replaces the executor on this job alone; the executor registered for its kind stays as it
    // was.
    j->executor = counting_executor;
    j->fieldId = u32(tag);
    j->count = steps;
    j->transaction = transaction;
    return j;
  }
  // Gives the scheduler one pass over the base and returns the tags logged in it, in order. "wr"
  // means a write step and then a read step within the same turn; an empty string means that no
  // counting job stepped.
  std::string Turn() {
    gSteps.clear();
    _ZEB_JOB_IDLE_ALL(base);
    std::string s;
    for (const std::string &x : gSteps) s += x;
    return s;
  }
};

TEST_F(ZebJobs, IndexJobsRunAloneOnceNothingElseIsQueuedUntilTheyAreDone) {
  Job(kZEB_JOB_REINDEX, 'i', 3);
  Job(kZEB_JOB_QUERY, 'r', 1);
  EXPECT_EQ(Turn(), "r") << "a queued read keeps the index job waiting";
  EXPECT_EQ(Turn(), "") << "the read ends";
  EXPECT_EQ(Turn(), "i") << "nothing else queued: index-only mode";
  Job(kZEB_JOB_INSERT, 'w', 1);
  Job(kZEB_JOB_QUERY, 'r', 1);
  EXPECT_EQ(Turn(), "i") << "writes and reads wait while the mode lasts";
  // The third "i" reaches the job's count of 3, yet the mode is still on afterwards. It takes one
  // more turn, with no step logged, to remove the finished job and clear indexOnly; only the turn
  // after that reaches the waiting write and read.
  EXPECT_EQ(Turn(), "i");
  EXPECT_EQ(base->indexOnly, 1);
  EXPECT_EQ(Turn(), "") << "the index job ends; the mode ends with the queue";
  EXPECT_EQ(base->indexOnly, 0);
  EXPECT_EQ(Turn(), "wr");
}

TEST_F(ZebJobs, OneMaintenanceStepPerTurnRoundRobin) {
  Job(kZEB_JOB_PACK, 'a', 3);
  Job(kZEB_JOB_BACKUP, 'b', 3);
  std::string s;
  // Four turns give each job two of its three steps, so neither finishes and the alternation isn't
  // disturbed by a job leaving the queue.
  for (int k = 0; k < 4; ++k) s += Turn();
  EXPECT_EQ(s, "abab");
}

struct Request {
  std::vector<std::string> *calls;
  const char *name;
  s32 beginAnswer;
};
// Logs "<name> <message>" and returns beginAnswer whatever the message is. Any message other than
// begin or idle is logged as "end".
s32 request_proc(ZEB_TRANSACTION *, s16 message, void *user) {
  auto *r = static_cast<Request *>(user);
  const char *m = message == kZEB_TRANSACTION_BEGIN ? "begin" : message == kZEB_TRANSACTION_IDLE ? "idle" : "end";
  r->calls->push_back(std::string(r->name) + " " + m);
  return r->beginAnswer;
}

// Requests a and b come first but carry option 0x4, so the pass goes over them to c, which lacks
// it. Queue order alone would have begun a.
TEST_F(ZebJobs, ARequestThatYieldsGivesWayToTheFirstThatDoesNot) {
  std::vector<std::string> calls;
  Request a{&calls, "a", 1}, b{&calls, "b", 1}, c{&calls, "c", 1};
  ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &a, 0x4);
  ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &b, 0x4);
  const u32 third = ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &c, 0);
  Turn();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "c begin");
  ASSERT_NE(base->currentTransaction, nullptr);
  EXPECT_EQ(base->currentTransaction->number, third);
}

TEST_F(ZebJobs, ACurrentRequestBlocksOtherWritesUntilItEndsButReadsGoOn) {
  std::vector<std::string> calls;
  Request a{&calls, "a", 1};
  const u32 n = ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &a, 0);
  // This turn has no jobs; it only makes the request current, which must happen before the write
  // below can be blocked by it.
  EXPECT_EQ(Turn(), "");
  EXPECT_EQ(calls.front(), "a begin");
  Job(kZEB_JOB_INSERT, 'w', 1);
  Job(kZEB_JOB_QUERY, 'r', 1);
  EXPECT_EQ(Turn(), "r") << "the write of no request waits";
  // Carrying the number n in the job's transaction field is what lets this write pass while 'w',
  // with 0 there, stays queued.
  Job(kZEB_JOB_INSERT, 't', 1, n);
  EXPECT_EQ(Turn(), "t") << "the request's own write runs";
  ZEB_BASE_TRANSACTION_END(1, n);
  // Cleared after the END call, so the "a end" expected below must have been delivered by the turn
  // itself.
  calls.clear();
  EXPECT_EQ(Turn(), "w") << "the end opens the write queue within the same turn";
  EXPECT_EQ(calls, (std::vector<std::string>{"a end"}));
  EXPECT_EQ(base->currentTransaction, nullptr);
}

TEST_F(ZebJobs, ARequestWithOption1LetsOtherWritesRunWhileItIdles) {
  std::vector<std::string> calls;
  Request a{&calls, "a", 1};
  // Option 0x1 makes the difference to the test above: the write carries no transaction number,
  // yet it runs while the request is current.
  ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &a, 0x1);
  Turn();
  Job(kZEB_JOB_INSERT, 'w', 1);
  EXPECT_EQ(Turn(), "w");
  EXPECT_EQ(calls.back(), "a idle");
}

TEST_F(ZebJobs, ARefusedRequestIsDroppedAndTheNextTakesItsPlace) {
  std::vector<std::string> calls;
  Request a{&calls, "a", 0}, b{&calls, "b", 1};
  ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &a, 0);
  ZEB_BASE_TRANSACTION_REQUEST(1, request_proc, &b, 0);
  // The answer 0 refuses the begin, and b is not tried in the same turn. The next turn begins b
  // and also sends it its first idle, hence three calls after two turns.
  Turn();
  EXPECT_EQ(base->currentTransaction, nullptr);
  Turn();
  EXPECT_EQ(calls, (std::vector<std::string>{"a begin", "b begin", "b idle"}));
  ASSERT_NE(base->currentTransaction, nullptr);
}

struct Events {
  std::vector<u16> seen;
};
s32 event_hook(ZEB_HOOK_PARAMS *p, void *user) {
  static_cast<Events *>(user)->seen.push_back(p->number);
  return 0;
}

TEST_F(ZebJobs, TheFirstQueuedAndTheLastEndedWriteOfATableAreToldOnce) {
  Events ev;
  const ZEB_HOOK hook{.kind = kZEB_HOOK_TABLE_EVENT, .tableId = 0, .baseId = 0, .fieldId = 0, .user = &ev, .proc = event_hook};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  Job(kZEB_JOB_INSERT, 'a', 1);
  Job(kZEB_JOB_MODIFY, 'b', 1);
  Job(kZEB_JOB_DELETE, 'c', 1);
  // Stops as soon as the write queue is empty; the limit of six turns keeps a job that never ends
  // from hanging the test.
  for (int k = 0; k < 6 && base->writeJobs.head; ++k) Turn();
  EXPECT_EQ(base->writeJobs.head, nullptr);
  // Three queued writes give three start events, one each, but the end event comes a single time,
  // when the last write has gone.
  EXPECT_EQ(ev.seen, (std::vector<u16>{kZEB_TABLE_EVENT_WRITES_START, kZEB_TABLE_EVENT_WRITES_START,
                                       kZEB_TABLE_EVENT_WRITES_START, kZEB_TABLE_EVENT_WRITES_END}));
  EXPECT_EQ(base->tables->writeJobsQueued, 0);
}

TEST_F(ZebJobs, JobsThatCannotBeAreNeverCreated) {
  EXPECT_EQ(_ZEB_JOB_CREATE(base, kQueries, kZEB_JOB_INSERT), nullptr) << "a query-only table takes no insert";
  EXPECT_NE(_ZEB_JOB_CREATE(base, kQueries, kZEB_JOB_QUERY), nullptr);
  EXPECT_EQ(_ZEB_JOB_CREATE(base, FOURCC("None"), kZEB_JOB_QUERY), nullptr);
  EXPECT_EQ(_ZEB_JOB_CREATE(base, kClips, 7), nullptr) << "no kind 7";
  EXPECT_EQ(base->writeJobs.count, 0u);
  zeb_test::Messages();
}

TEST_F(ZebJobs, AKindWithoutItsExecutorAbortsItsJobs) {
  // The setter returns the previous executor, kept so it can be put back for later tests. The job
  // is created directly because Job() would give it an executor of its own.
  const ZEB_JOB_PROC saved = _ZEB_JOB_SET_EXECUTOR(kZEB_JOB_PACK, nullptr);
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_PACK);
  ASSERT_NE(j, nullptr);
  // An answer of 0 stands for an aborted job, and the run also takes the job off its queue, so j
  // is not used again.
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 0);
  EXPECT_EQ(base->maintenanceJobs.head, nullptr);
  _ZEB_JOB_SET_EXECUTOR(kZEB_JOB_PACK, saved);
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const auto &m) { return m.text == "[JOB] No executor for this job kind"; }));
}

TEST_F(ZebJobs, ASynchronousRunEndsWithItsJobsAnswer) {
  ZEB_JOB *j = Job(kZEB_JOB_INSERT, 'w', 4);
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  EXPECT_EQ(gSteps.size(), 4u);
}

bool gAbortAsked = false;
TEST_F(ZebJobs, ASynchronousRunThatTheUserCancelsAbortsItsJob) {
  // The step count is far beyond what the run should reach, yet fits the 16-bit count field.
  ZEB_JOB *j = Job(kZEB_JOB_INSERT, 'w', 60000);
  gAbortAsked = true;
  // Starts from a copy of the current callbacks so that only the abort check changes.
  QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
  procs.userAbortPressed = [] { return gAbortAsked; };
  QX_CORE_SET_GUI_PROCS(&procs);
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 0);
  procs.userAbortPressed = nullptr;
  QX_CORE_SET_GUI_PROCS(&procs);
  EXPECT_LT(gSteps.size(), 60000u);
  EXPECT_EQ(base->writeJobs.head, nullptr);
}

// A read job holds its results while its connection still has data queued; the connection
// drains on another thread, which wakes the sleeping synchronous run.
std::atomic<bool> gQueued{true};
// Finishes on its first step and logs nothing, so the only thing that can delay the job is its
// connection.
void finishing_executor(ZEB_JOB *job) { _ZEB_JOB_FINISH(job); }

TEST_F(ZebJobs, ASynchronousRunSleepsWhileItsJobWaitsOnItsConnectionAndWakesWhenToldTo) {
  gQueued = true;
  ZEB_JOB_SET_CONNECTION_BUSY_PROC([](void *) { return gQueued.load(); });
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_QUERY);
  ASSERT_NE(j, nullptr);
  int connection = 0;
  j->executor = finishing_executor;
  // The address of a local variable serves as the connection's identity; the busy callback ignores
  // its argument.
  j->remote = &connection;
  j->flags |= kZEB_JOB_HOLD_RESULTS;
  EXPECT_FALSE(_ZEB_JOB_IDLE_ALL(base)) << "nothing can step while the connection is busy";
  std::thread drain([] {
    // The flag must change before the wake. In the other order the sleeper could wake, still find
    // the connection busy and go back to sleep with no further wake to come.
    gQueued = false;
    ZEB_JOB_WAKE();
  });
  // Correct whichever thread gets ahead: if the drain has already happened, the run finds the
  // connection free.
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  drain.join();
  ZEB_JOB_SET_CONNECTION_BUSY_PROC(nullptr);
}

// A container pack in the middle of a move: each step moves one piece, the third ends it.
void moving_executor(ZEB_JOB *job) {
  // Never finishes the job itself: the third call only clears the must-complete bit, so the pack
  // stays queued with its move done.
  gSteps.push_back("m");
  if (++job->counter >= 3) job->state &= ~kZEB_JOB_STATE_MUST_COMPLETE;
}

TEST_F(ZebJobs, AWriteCreatedDuringAContainerMoveOfItsTableFirstCompletesTheMove) {
  ZEB_JOB *pack = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_CONTPACK);
  ASSERT_NE(pack, nullptr);
  pack->executor = moving_executor;
  pack->state |= kZEB_JOB_STATE_MUST_COMPLETE;
  gSteps.clear();
  ASSERT_NE(_ZEB_JOB_CREATE(base, kQueries, kZEB_JOB_QUERY), nullptr);
  EXPECT_TRUE(gSteps.empty()) << "a read does not wait for the move";
  // No turn is run here. The three "m" steps happen inside the creation of the insert, before
  // Job() returns, and no 'w' is logged because the insert itself has not stepped yet.
  Job(kZEB_JOB_INSERT, 'w', 1);
  EXPECT_EQ(gSteps.size(), 3u);
  EXPECT_FALSE(pack->state & kZEB_JOB_STATE_MUST_COMPLETE);
}

TEST_F(ZebJobs, AbortingACursorsQueriesEndsThoseOfItsConnectionBelowTheQueryNumber) {
  int connection = 0;
  std::vector<ZEB_JOB *> jobs;
  for (u32 n : {1u, 2u, 3u}) {
    ZEB_JOB *j = Job(kZEB_JOB_QUERY, 'r', 1000);
    j->cursorId = 4;
    j->queryNumber = n;
    j->remote = &connection;
    jobs.push_back(j);
  }
  ZEB_JOB *other = Job(kZEB_JOB_QUERY, 'o', 1000);
  other->cursorId = 4;  // a local cursor of the same id
  // The limit is exclusive: with 3, queries 1 and 2 are aborted and 3 survives. The job 'o' shares
  // cursor id 4 but has no remote set, so it does not match the connection.
  EXPECT_TRUE(ZEB_JOB_ABORT_ALL_FOR_CURSOR(base, 4, 3, &connection));
  EXPECT_EQ(Turn(), "ro") << "the first two end, the third and the local one step";
  EXPECT_EQ(base->readJobs.count, 2u);
  EXPECT_FALSE(ZEB_JOB_ABORT_ALL_FOR_CURSOR(nullptr, 4, 0, nullptr));
}

// Tests on the fixed clock: delays and slow callbacks.
class ZebJobsTimed : public ZebJobs {
 protected:
  void SetUp() override {
    ZebJobs::SetUp();
    ASSERT_TRUE(vexa_test::StartCoreAtT0());
    for (int k = 0; k < 3; ++k) _QX_ASYNC_TASKS();  // leftovers of earlier tests
  }
  // The base is torn down while the test clock still runs; the clock stops last, the reverse of
  // SetUp.
  void TearDown() override {
    ZebJobs::TearDown();
    vexa_test::StopTestClock();
  }
};

TEST_F(ZebJobsTimed, ADelayedMaintenanceJobWaitsForItsTime) {
  ZEB_JOB *j = Job(kZEB_JOB_PACK, 'p', 2);
  QXD_DURATION two{};
  QXD_MAKE_FROM_FRAMES(&two, 50);
  ASSERT_TRUE(_ZEB_JOB_SET_DELAY(j, &two));
  EXPECT_FALSE(_ZEB_JOB_SET_DELAY(j, &two)) << "one delay at a time";
  // The async tasks are run before each turn so that a delay that has run out can release its job.
  _QX_ASYNC_TASKS();
  EXPECT_EQ(Turn(), "");
  CLK_TEST_ADVANCE(1999000);
  _QX_ASYNC_TASKS();
  EXPECT_EQ(Turn(), "");
  // The two advances bracket the end of the delay: after 1999000 the job still waits, after
  // 2001000 in total it steps.
  CLK_TEST_ADVANCE(2000);
  _QX_ASYNC_TASKS();
  EXPECT_EQ(Turn(), "p");
}

// Moves the clock by 40 ticks from inside the callback, so the caller measures a slow call without
// any real waiting. The answer 1 accepts the begin.
s32 slow_begin(ZEB_TRANSACTION *, s16, void *) {
  CLK_TEST_ADVANCE_TICKS(40);
  return 1;
}

TEST_F(ZebJobsTimed, ASlowTransactionCallbackIsLoggedAndNotInterrupted) {
  zeb_test::Messages();
  ZEB_BASE_TRANSACTION_REQUEST(1, slow_begin, nullptr, 0);
  Turn();
  EXPECT_NE(base->currentTransaction, nullptr);
  bool logged = false;
  // The message's code carries the measured 40 ticks.
  for (const zeb_test::Message &m : zeb_test::Messages())
    logged |= m.text == "Hook took long kZEB_TRANSACTION_BEGIN" && m.code == 40 && m.where.size() == 8;
  EXPECT_TRUE(logged);
}

}  // namespace
