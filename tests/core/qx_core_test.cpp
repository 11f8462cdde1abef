// The idle hook scheduler, exit phases, registered variables, system-event hooks, the crash
// marker and preference records of the core, and the core event dispatchers.
// ctest-label: tsan
#include "qx_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "fs.h"
#include "qx_async.h"
#include "qx_async_clock.h"
#include "qx_dirs.h"
#include "qx_timer.h"
#include "qx_core_error.h"
#include "test_app.h"
#include "test_support.h"
#include "wait.h"

namespace {

// Every hook of a test records its calls here, by name.
std::vector<std::string> gLog;

struct TestHook {
  explicit TestHook(std::string n) : name(std::move(n)) {}
  std::string name;
  std::function<void()> body;
  s32 id = 0;
};

void RunTestHook(void *user) {
  auto *h = static_cast<TestHook *>(user);
  gLog.push_back(h->name);
  if (h->body) h->body();
}

s32 Reg(TestHook &h, u32 mask, u16 divider = 1) {
  h.id = QX_CORE_HOOK_REGISTER_EXTENDED(RunTestHook, &h, mask, QXP(h.name.c_str()), divider);
  return h.id;
}

const QX_HOOK *Find(s32 id) {
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == id) return &gCORE->hooks[i];
  return nullptr;
}

std::string Name(const u8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    test_app::Install();
    gLog.clear();
  }
  void TearDown() override {
    _QX_CORE_TEST_RESET();
    CLK_TEST_REMOVE();
  }
};

// ---- registration ----------------------------------------------------------------------------

TEST_F(Core, IdsStartAtOneAndZeroNeverRemovesALiveHook) {
  TestHook a{"A"}, b{"B"};
  EXPECT_EQ(Reg(a, 3), 1);
  EXPECT_EQ(Reg(b, 3), 2);
  // A caller whose registration failed holds 0 and unregisters it later.
  QX_CORE_HOOK_UNREGISTER(0);
  EXPECT_EQ(gCORE->hookCount, 2);
  s32 os = QX_CORE_HOOK_REGISTER_OSHOOK([](QX_EVENT_RECORD **, void *) -> u8 { return 0; }, nullptr, nullptr);
  EXPECT_EQ(os, 3);  // the counter is shared with idle hooks
  QX_CORE_HOOK_UNREGISTER(os);
  EXPECT_EQ(gCORE->osHookCount, 0);
  EXPECT_EQ(gCORE->hookCount, 2);
}

TEST_F(Core, RegistrationDefaults) {
  s32 a = QX_CORE_HOOK_REGISTER_EXTENDED(RunTestHook, nullptr, 3, nullptr, 0);
  s32 b = QX_CORE_HOOK_REGISTER_EXTENDED(RunTestHook, nullptr, 3,
                                         QXP("a name that is much longer than thirty-five characters"), 7);
  s32 c = QX_CORE_HOOK_REGISTER_OSHOOK(nullptr, nullptr, QXP(""));
  EXPECT_EQ(Find(a)->divider, 1);
  EXPECT_EQ(Name(Find(a)->name), "unknown hook");
  EXPECT_EQ(Find(a)->enabled, 1);
  EXPECT_EQ(Find(b)->divider, 7);
  EXPECT_EQ(Name(Find(b)->name), std::string("a name that is much longer than thirty-five characters").substr(0, 35));
  EXPECT_EQ(Name(gCORE->osHooks[0].name), "unknown OS hook");
  EXPECT_GT(c, 0);
}

// ---- passes ----------------------------------------------------------------------------------

TEST_F(Core, MasksAndDividers) {
  TestHook front{"front"}, back{"back"}, both{"both"}, third{"third"};
  Reg(front, kQX_HOOK_FOREGROUND);
  Reg(back, kQX_HOOK_BACKGROUND);
  Reg(both, 3);
  Reg(third, kQX_HOOK_FOREGROUND, 3);  // counts every pass that reaches it, in the back too
  struct Step {
    u32 mask;
    std::vector<std::string> expect;
  } steps[] = {
      {2, {"back", "both"}},
      {2, {"back", "both"}},
      {1, {"front", "both", "third"}},
      {1, {"front", "both"}},
      {1, {"front", "both"}},
      {2, {"back", "both"}},  // third's counter reached 3 here but the mask does not match
      {1, {"front", "both"}},
  };
  int n = 0;
  for (const Step &s : steps) {
    gLog.clear();
    QX_CORE_HOOK_CALL(s.mask);
    EXPECT_EQ(gLog, s.expect) << "pass " << n;
    ++n;
  }
}

TEST_F(Core, SelfRemovalSkipsTheNeighbourAndLeavesNoBusyByte) {
  TestHook a{"A"}, b{"B"}, c{"C"};
  a.body = [&] { QX_CORE_HOOK_UNREGISTER(a.id); };
  Reg(a, 3);
  Reg(b, 3);
  Reg(c, 3);
  QX_CORE_HOOK_CALL(1);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A", "C"}));
  for (u16 i = 0; i < gCORE->hookCount; ++i) EXPECT_EQ(gCORE->hooks[i].busy, 0);
  gLog.clear();
  QX_CORE_HOOK_CALL(1);
  EXPECT_EQ(gLog, (std::vector<std::string>{"B", "C"}));
}

TEST_F(Core, HookAddedDuringAPassRunsInThatPass) {
  TestHook a{"A"}, late{"late"};
  a.body = [&] {
    if (!late.id) Reg(late, 1);
  };
  Reg(a, 3);
  QX_CORE_HOOK_CALL(1);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A", "late"}));
  EXPECT_EQ(Find(a.id)->busy, 0);
}

TEST_F(Core, BusyHookIsSkippedFromANestedPassUnlessReentrant) {
  // Each hook runs a nested event loop (one more pass) from inside its first call.
  TestHook plain{"plain"}, reenter{"reenter"};
  int plainCalls = 0, reenterCalls = 0;
  plain.body = [&] {
    if (plainCalls++ == 0) QX_CORE_HOOK_CALL(1);
  };
  reenter.body = [&] {
    if (reenterCalls++ == 0) QX_CORE_HOOK_CALL(2);
  };
  Reg(plain, 3);
  Reg(reenter, 3 | kQX_HOOK_REENTER);
  QX_CORE_HOOK_CALL(1);
  // plain's nested pass skips plain (busy) and calls reenter, whose own nested pass skips
  // plain again but calls reenter inside itself.
  EXPECT_EQ(gLog, (std::vector<std::string>{"plain", "reenter", "reenter", "reenter"}));
  EXPECT_EQ(Find(plain.id)->busy, 0);
  EXPECT_EQ(Find(reenter.id)->busy, 0);
}

TEST_F(Core, NoSleepPassesCallOnlyHooksThatAsked) {
  TestHook eager{"eager"}, lazy{"lazy"};
  bool ask = true;
  eager.body = [&] {
    if (ask) QX_CORE_YIELD_NO_SLEEP();
  };
  Reg(eager, 3);
  Reg(lazy, 3);
  _QX_CORE_YIELD_TO_CORE(false);
  EXPECT_EQ(Find(eager.id)->noSleep, 1);
  EXPECT_EQ(Find(lazy.id)->noSleep, 0);
  EXPECT_EQ(ap.noSleep, 1);
  gLog.clear();
  _QX_CORE_YIELD_TO_CORE(true);
  EXPECT_EQ(gLog, (std::vector<std::string>{"eager"}));
  ask = false;  // it stops asking: the next no-sleep pass still calls it once, then never
  _QX_CORE_YIELD_TO_CORE(true);
  gLog.clear();
  _QX_CORE_YIELD_TO_CORE(true);
  EXPECT_TRUE(gLog.empty());
}

std::atomic<int> gLoopWakes{0};
void CountLoopWake() { gLoopWakes++; }

TEST_F(Core, ARestingHookIsLeftOutUntilItsProducerWakesIt) {
  struct Case {
    const char *from;
    bool otherThread;
    bool loopWoken;  // the loop's wait must end: the next pass would not come by itself
  };
  for (const Case c : {Case{"this thread", false, false}, Case{"another thread", true, true}}) {
    SCOPED_TRACE(c.from);
    _QX_CORE_TEST_RESET();
    test_app::Install();
    gLog.clear();
    gLoopWakes = 0;
    QX_ASYNC_SET_WAKE_PROC(CountLoopWake);
    TestHook idle{"idle"}, other{"other"};
    std::atomic<int> pending{0};
    int done = 0;
    idle.body = [&] {
      if (pending.load() == 0) {
        QX_CORE_HOOK_REST();
        return;
      }
      pending--;
      done++;
    };
    Reg(idle, 3);
    Reg(other, 3);
    QX_CORE_HOOK_CALL(1);
    EXPECT_EQ(Find(idle.id)->resting, 1);
    gLog.clear();
    QX_CORE_HOOK_CALL(1);
    QX_CORE_HOOK_CALL(2);
    EXPECT_EQ(gLog, (std::vector<std::string>{"other", "other"}));
    auto post = [&] {
      pending++;
      QX_CORE_HOOK_WAKE(idle.id);
    };
    if (c.otherThread)
      std::thread(post).join();
    else
      post();
    EXPECT_EQ(gLoopWakes.load() > 0, c.loopWoken);
    EXPECT_TRUE(WAIT_FOR(done == 1, [] { QX_CORE_HOOK_CALL(1); }));
    EXPECT_EQ(pending.load(), 0);
    // Nothing left: it rests again at its next call.
    QX_CORE_HOOK_CALL(1);
    EXPECT_EQ(Find(idle.id)->resting, 1);
    QX_ASYNC_SET_WAKE_PROC(nullptr);
  }
}

TEST_F(Core, AWakeDuringTheCallThatRestsIsKeptForTheNextPass) {
  // The producer comes between the hook's look at its work and its rest.
  TestHook h{"h"};
  int calls = 0;
  h.body = [&] {
    if (++calls == 1) QX_CORE_HOOK_WAKE(h.id);
    QX_CORE_HOOK_REST();
  };
  Reg(h, 3);
  QX_CORE_HOOK_CALL(1);
  QX_CORE_HOOK_CALL(1);
  QX_CORE_HOOK_CALL(1);
  EXPECT_EQ(calls, 2);
}

TEST_F(Core, AWakeOnThePassThreadTakesPartAtOnce) {
  // A producer on the pass thread wakes a resting hook: one later in the table is called in
  // that very pass, as it was before it rested; one earlier, in the next.
  struct Case {
    const char *order;
    bool wakerFirst;
    std::vector<std::vector<std::string>> passes;  // the calls of the passes after the wake
  };
  const Case cases[] = {
      {"waker first", true, {{"waker", "sleeper"}, {"waker", "sleeper"}, {"waker"}}},
      {"sleeper first", false, {{"waker"}, {"sleeper", "waker"}, {"sleeper", "waker"}, {"waker"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order);
    _QX_CORE_TEST_RESET();
    test_app::Install();
    TestHook waker{"waker"}, sleeper{"sleeper"};
    bool produce = false;
    int work = 0;
    sleeper.body = [&] {
      if (work == 0) {
        QX_CORE_HOOK_REST();
        return;
      }
      work--;
    };
    waker.body = [&] {
      if (!produce) return;
      produce = false;
      work++;
      QX_CORE_HOOK_WAKE(sleeper.id);
    };
    if (c.wakerFirst) {
      Reg(waker, 3);
      Reg(sleeper, 3);
    } else {
      Reg(sleeper, 3);
      Reg(waker, 3);
    }
    QX_CORE_HOOK_CALL(1);
    ASSERT_EQ(Find(sleeper.id)->resting, kQX_HOOK_REST_UNTIL_WOKEN);
    produce = true;
    for (const std::vector<std::string> &expected : c.passes) {
      gLog.clear();
      QX_CORE_HOOK_CALL(1);
      EXPECT_EQ(gLog, expected);
    }
    EXPECT_EQ(work, 0);
    EXPECT_EQ(Find(sleeper.id)->resting, kQX_HOOK_REST_UNTIL_WOKEN);
  }
}

TEST_F(Core, RestBelongsToTheHookThatAskedEvenAcrossANestedPass) {
  TestHook outer{"outer"}, inner{"inner"}, blocker{"blocker"};
  int outerCalls = 0;
  outer.body = [&] {
    if (outerCalls++ == 0) QX_CORE_HOOK_CALL(1);  // a waiting loop inside the call
  };
  inner.body = [&] { QX_CORE_HOOK_REST(); };
  blocker.body = [&] { QX_CORE_HOOK_REST(); };  // holds up the exit: must keep its passes
  Reg(outer, 3);
  Reg(inner, 3);
  Reg(blocker, 3 | kQX_HOOK_BLOCKS_EXIT);
  QX_CORE_HOOK_CALL(1);
  EXPECT_EQ(Find(outer.id)->resting, 0);
  EXPECT_EQ(Find(inner.id)->resting, 1);
  EXPECT_EQ(Find(blocker.id)->resting, 0);
  QX_CORE_HOOK_REST();  // outside any hook's call: nothing to rest
  gLog.clear();
  QX_CORE_HOOK_CALL(1);
  EXPECT_EQ(gLog, (std::vector<std::string>{"outer", "blocker"}));
  QX_CORE_HOOK_UNREGISTER(blocker.id);
}

TEST_F(Core, ARestWithATimeEndsInThePassThatReachesItOrAtAWake) {
  // The hook's work is due one second on: the tick cache (as its timers read it) or the
  // program clock (as the task poll reads it) decides, in the pass that reaches the time.
  struct Case {
    const char *clock;
    void (*rest)();
    void (*advance)(s64 micros);
  };
  const Case cases[] = {
      {"ticks", [] { QX_CORE_HOOK_REST_UNTIL_TICK(QX_TIMERS_IDLE() + 60); },
       [](s64 us) {
         CLK_TEST_ADVANCE(us);
         QX_TIMERS_IDLE();
       }},
      {"program clock",
       [] {
         QXT_TIME due{};
         QX_ASYNC_CLOCK_TIME(&due);
         QXT_ADD_SECONDS(&due, 1);
         QX_CORE_HOOK_REST_UNTIL_TIME(&due);
       },
       [](s64 us) { CLK_TEST_ADVANCE(us); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clock);
    _QX_CORE_TEST_RESET();
    test_app::Install();
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    QX_TIMERS_IDLE();
    TestHook timed{"timed"};
    bool rest = true;
    timed.body = [&] {
      if (rest) c.rest();
    };
    Reg(timed, 3);
    QX_CORE_HOOK_CALL(1);
    gLog.clear();
    c.advance(980000);  // not yet
    QX_CORE_HOOK_CALL(1);
    QX_CORE_HOOK_CALL(2);
    EXPECT_TRUE(gLog.empty());
    c.advance(20000);  // one second on
    QX_CORE_HOOK_CALL(1);
    EXPECT_EQ(gLog, (std::vector<std::string>{"timed"}));
    // Resting again, with a time far off: a wake brings it back in the next pass.
    gLog.clear();
    QX_CORE_HOOK_CALL(1);
    QX_CORE_HOOK_WAKE(timed.id);
    rest = false;
    QX_CORE_HOOK_CALL(1);
    QX_CORE_HOOK_CALL(1);
    EXPECT_EQ(gLog, (std::vector<std::string>{"timed", "timed"}));
    EXPECT_EQ(Find(timed.id)->resting, kQX_HOOK_AWAKE);
  }
}

TEST_F(Core, ARestingHookKeepsItsDividerRhythm) {
  // A hook called every third pass rests until a tick: it comes back in its own third pass.
  TestHook slow{"slow"};
  u32 until = 0;
  slow.body = [&] {
    if (until) QX_CORE_HOOK_REST_UNTIL_TICK(until);
  };
  Reg(slow, 3, 3);
  QX_TIMERS_IDLE();
  until = gTIMER_TICK.load() + 1;
  std::vector<int> calledIn;
  for (int pass = 1; pass <= 9; ++pass) {
    if (pass == 4) {  // the tick comes between its third and fourth pass
      CLK_TEST_ADVANCE_TICKS(1);
      QX_TIMERS_IDLE();
    }
    gLog.clear();
    QX_CORE_HOOK_CALL(1);
    if (!gLog.empty()) calledIn.push_back(pass);
  }
  // Its third pass rests it; the sixth is its next and the tick has come by then.
  EXPECT_EQ(calledIn, (std::vector<int>{3, 6, 9}));
}

TEST_F(Core, ExtraPassesPerIdlePass) {
  TestHook a{"A"};
  std::vector<u8> extraFlag;
  a.body = [&] { extraFlag.push_back(gCORE->extraPass); };
  Reg(a, 3);
  gCORE->behavior.extraPasses = 2;
  ap.extraPasses = 1;
  _QX_CORE_YIELD_TO_CORE(false);
  EXPECT_EQ(extraFlag, (std::vector<u8>{1, 1, 1, 0}));
  ap.foreground = 0;  // background passes use mask 2
  TestHook front{"front"};
  Reg(front, 1);
  gLog.clear();
  _QX_CORE_YIELD_TO_CORE(false);
  EXPECT_EQ(gLog, (std::vector<std::string>(4, "A")));
}

TEST_F(Core, QuitInsideAHookEndsThePass) {
  TestHook a{"A"}, b{"B"};
  a.body = [] { QX_CORE_PROC_QUIT(); };
  Reg(a, 3);
  Reg(b, 3);
  _QX_CORE_YIELD_TO_CORE(false);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A"}));
  gLog.clear();
  _QX_CORE_YIELD_TO_CORE(false);  // running is 0: no hook runs
  EXPECT_TRUE(gLog.empty());
}

// A quit is known everywhere from its first step (so that waits for peers end), and a quit
// the application refuses is no quit; the exit ends it.
TEST_F(Core, QuittingHoldsFromTheQuitToTheEndOfTheExitUnlessTheApplicationRefuses) {
  EXPECT_FALSE(QX_CORE_QUITTING());
  test_app::S().killAnswer = 0;
  EXPECT_FALSE(QX_CORE_PROC_QUIT());
  EXPECT_FALSE(QX_CORE_QUITTING());
  EXPECT_EQ(ap.running, 1);
  test_app::S().killAnswer = 1;
  ASSERT_TRUE(QX_CORE_PROC_QUIT());
  EXPECT_TRUE(QX_CORE_QUITTING());
  EXPECT_TRUE(_QX_CORE_EXIT());
  EXPECT_FALSE(QX_CORE_QUITTING());
}

// ---- exit ------------------------------------------------------------------------------------

TEST_F(Core, ExitRunsBlockersThenPhasesInReverseOrder) {
  TestHook blocker{"blocker"}, a{"exit A"}, b{"exit B"}, c{"exit C"}, k1{"kill 1"}, k2{"kill 2"}, added{"added"};
  int passes = 0;
  blocker.body = [&] {
    if (++passes == 5) QX_CORE_HOOK_UNREGISTER(blocker.id);
  };
  b.body = [&] {
    QX_CORE_HOOK_UNREGISTER(a.id);  // removed by an earlier call of the phase: not called
    Reg(added, kQX_HOOK_EXIT_PHASE);  // added during the phase: not called
  };
  Reg(blocker, 3 | kQX_HOOK_BLOCKS_EXIT);
  Reg(a, kQX_HOOK_EXIT_PHASE);
  Reg(k1, kQX_HOOK_KILL_PHASE);
  Reg(b, kQX_HOOK_EXIT_PHASE);
  Reg(c, kQX_HOOK_EXIT_PHASE);
  Reg(k2, kQX_HOOK_KILL_PHASE);
  EXPECT_EQ(gCORE->exitBlockCount, 1);
  ASSERT_TRUE(QX_CORE_PROC_QUIT());
  EXPECT_TRUE(_QX_CORE_EXIT());
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(gCORE->exitBlockCount, 0);
  std::vector<std::string> expect{"blocker", "blocker", "blocker", "blocker", "blocker",
                                  "exit C",  "exit B",  "kill 2",  "kill 1"};
  EXPECT_EQ(gLog, expect);
  EXPECT_EQ(gCORE->exiting, 1);
  EXPECT_EQ(test_app::S().calls.back(), "hook exit");
}

TEST_F(Core, ExitWaitIsBoundedByPasses) {
  TestHook stuck{"stuck"};
  Reg(stuck, 3 | kQX_HOOK_BLOCKS_EXIT);
  _QX_CORE_SET_EXIT_LIMIT(1000000, 50);
  ap.running = 0;
  static std::string echoed;
  echoed.clear();
  QX_CORE_ERROR_SET_ECHO_PROC([](const char *line) { echoed += std::string(line) + "\n"; });
  EXPECT_TRUE(_QX_CORE_EXIT());
  QX_CORE_ERROR_SET_ECHO_PROC(nullptr);
  EXPECT_EQ(gLog.size(), 50u);
  EXPECT_NE(echoed.find("Exit held by hook - stuck in QX"), std::string::npos) << echoed;
}

TEST_F(Core, ExitWaitIsBoundedByTime) {
  TestHook stuck{"stuck"};
  stuck.body = [] { CLK_TEST_ADVANCE_TICKS(60); };  // each pass takes a second
  Reg(stuck, 3 | kQX_HOOK_BLOCKS_EXIT);
  ap.running = 0;
  EXPECT_TRUE(_QX_CORE_EXIT());
  EXPECT_EQ(gLog.size(), 30u);  // the default limit is 30 seconds
}

TEST_F(Core, HookThatQuitsInsideItsOwnCallGetsItsExitPasses) {
  // It quits from inside its call; the exit's passes still call it until it lets go.
  TestHook holder{"holder"};
  int calls = 0;
  holder.body = [&] {
    if (++calls == 1) QX_CORE_PROC_QUIT();
    if (calls == 3) QX_CORE_HOOK_UNREGISTER(holder.id);
  };
  Reg(holder, 3 | kQX_HOOK_BLOCKS_EXIT);
  _QX_CORE_YIELD_TO_CORE(false);
  ASSERT_EQ(ap.running, 0);
  EXPECT_EQ(Find(holder.id)->busy, 0);
  _QX_CORE_SET_EXIT_LIMIT(1000000, 100);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(_QX_CORE_EXIT());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(gCORE->exitBlockCount, 0);
  EXPECT_EQ(err.find("Exit held by hook"), std::string::npos) << err;
}

// What the message centre writes to its log, as texts without the stamp.
std::vector<std::string> gLogLines;
void LogSink(ConstStringPtr line, void *) {
  std::string l(reinterpret_cast<const char *>(line + 1), line[0]);
  gLogLines.push_back(l.substr(l.find(" - ") + 3));
}

TEST_F(Core, MessagesOfTheExitAndItsKillPhaseReachTheLog) {
  ASSERT_TRUE(_QX_CORE_CREATE());
  gCORE->msgLogAll = 1;
  gLogLines.clear();
  QX_CORE_ERROR_SET_LOG_SINK(LogSink, nullptr);
  TestHook exit_hook{"exit"}, kill_hook{"kill"};
  exit_hook.body = [] { QX_CORE_DEBUG(QXP("Debug in exit"), 0, nullptr, nullptr, 0); };
  kill_hook.body = [] {
    QX_CORE_ERROR(QXP("Closing device"), -1, QXP("kill phase"));
    QX_CORE_DEBUG(QXP("Debug in kill"), 0, nullptr, nullptr, 0);
  };
  Reg(exit_hook, kQX_HOOK_EXIT_PHASE);
  Reg(kill_hook, kQX_HOOK_KILL_PHASE);
  ap.running = 0;
  EXPECT_TRUE(_QX_CORE_EXIT());
  QX_CORE_ERROR_SET_LOG_SINK(nullptr, nullptr);
  EXPECT_EQ(gLogLines, (std::vector<std::string>{"Debug in exit\r", "Closing device [-1] - kill phase\r",
                                                 "Debug in kill\r"}));
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 0u);
}

TEST_F(Core, ExitFailsAndNamesTheFileWhenTheDirectoryIdsCannotBeSaved) {
  vexa_test::TempDir dir;
  _QX_CORE_SET_SETTINGS_PATH(dir.path().c_str());
  std::memcpy(ap.prefsSubfolder, "\x04Test", 5);
  ASSERT_TRUE(_QX_CORE_CRASHMARK_CHECK(nullptr));
  const auto settings = dir / "Test";
  // A folder where the table goes: neither appending to it nor renaming over it can work.
  std::filesystem::create_directories(settings / kFS_ID_TABLE_NAME);
  ASSERT_EQ(FS_SET_ID_TABLE_FOLDER(settings.c_str()), noErr);
  std::filesystem::create_directories(dir / "media" / "clips");
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "media" / "clips" / "a.mov").c_str(), &spec));  // a new folder id
  ASSERT_TRUE(_QX_CORE_CREATE());
  gLogLines.clear();
  QX_CORE_ERROR_SET_LOG_SINK(LogSink, nullptr);
  ap.running = 0;
  EXPECT_FALSE(_QX_CORE_EXIT());
  QX_CORE_ERROR_SET_LOG_SINK(nullptr, nullptr);
  FS_SET_ID_TABLE_FOLDER(nullptr);
  EXPECT_EQ(gLogLines, (std::vector<std::string>{"Directory IDs cannot be saved (" + std::string(strerror(EISDIR)) +
                                                 ") [" + std::to_string(FS_ERRNO_TO_OSERR(EISDIR)) + "] - " +
                                                 (settings / kFS_ID_TABLE_NAME).string() + "\r"}));
}

// ---- variables and system-event hooks --------------------------------------------------------

TEST_F(Core, Variables) {
  EXPECT_TRUE(QX_CORE_VAR_REGISTER(QXP("Maker"), kQX_CORE_VAR_MAKER, 1));
  EXPECT_TRUE(QX_CORE_VAR_REGISTER(QXP("Maker"), kQX_CORE_VAR_MAKER, 2));
  EXPECT_EQ(gCORE->varCount, 1);
  s32 v = 0;
  EXPECT_TRUE(QX_CORE_VAR_GET(kQX_CORE_VAR_MAKER, &v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(QX_CORE_VAR_REGISTER_STRING(QXP("Zero"), 0, QXP("x")));
  EXPECT_FALSE(QX_CORE_VAR_REGISTER_STRING(QXP("Null"), kQX_CORE_VAR_HOST_NAME, nullptr));
  EXPECT_TRUE(QX_CORE_VAR_REGISTER_STRING(QXP("Host"), kQX_CORE_VAR_HOST_NAME, QXP("studio-7")));
  u8 out[256] = {0};
  EXPECT_TRUE(QX_CORE_VAR_GET_STRING(kQX_CORE_VAR_HOST_NAME, out));
  EXPECT_EQ(Name(out), "studio-7");
  EXPECT_FALSE(QX_CORE_VAR_UNREGISTER(kQX_CORE_VAR_HOST_ADDRESS));
  EXPECT_TRUE(QX_CORE_VAR_UNREGISTER(kQX_CORE_VAR_HOST_NAME));
  EXPECT_FALSE(QX_CORE_VAR_GET(kQX_CORE_VAR_HOST_NAME, nullptr));
}

TEST_F(Core, SystemEventHooksStopAtTheFirstConsumer) {
  static std::vector<int> seen;
  seen.clear();
  auto h = [](QX_EVENT_RECORD **ev, void *user) -> u8 {
    int n = int(reinterpret_cast<intptr_t>(user));
    seen.push_back(n);
    return (*ev)->what == kQX_EVENT_KEY_DOWN && n == 2;
  };
  QX_CORE_HOOK_REGISTER_OSHOOK(h, reinterpret_cast<void *>(1), QXP("one"));
  QX_CORE_HOOK_REGISTER_OSHOOK(h, reinterpret_cast<void *>(2), QXP("two"));
  QX_CORE_HOOK_REGISTER_OSHOOK(h, reinterpret_cast<void *>(3), QXP("three"));
  QX_EVENT_RECORD ev{};
  ev.what = kQX_EVENT_KEY_DOWN;
  EXPECT_TRUE(_QX_CORE_CALL_OSHOOK(&ev));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  seen.clear();
  ev.what = kQX_EVENT_KEY_UP;
  EXPECT_FALSE(_QX_CORE_CALL_OSHOOK(&ev));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// ---- settings folder, crash marker, records ---------------------------------------------------

TEST_F(Core, CrashMarkerLivesWhileTheProgramRuns) {
  vexa_test::TempDir dir;
  _QX_CORE_SET_SETTINGS_PATH(dir.path().c_str());
  std::memcpy(ap.prefsSubfolder, "\x04Test", 5);
  u8 existed = 9;
  ASSERT_TRUE(_QX_CORE_CRASHMARK_CHECK(&existed));
  EXPECT_EQ(existed, 0);
  auto marker = dir / "Test" / "Crashcheck";
  ASSERT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(std::filesystem::file_size(marker), 1u);
  ASSERT_TRUE(_QX_CORE_CRASHMARK_CHECK(&existed));  // the next start after a crash
  EXPECT_EQ(existed, 1);
  _QX_CORE_CRASHMARK_DELETE();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Core, SettingsFolderBesideTheProgram) {
  vexa_test::TempDir dir;
  _QX_CORE_SET_HOME_PATH(dir.path().c_str());
  std::memcpy(ap.programName, "\x0cVEXA Relayon", 13);
  std::memcpy(ap.prefsSubfolder, "\x0cVEXA Relayon", 13);
  char out[4096];
  ASSERT_TRUE(_QX_CORE_PREFS_FOLDER(out, sizeof out));
  EXPECT_EQ(std::string(out), (dir / "VEXA Relayon Settings" / "VEXA Relayon").string());
  EXPECT_FALSE(_QX_CORE_PREFS_FOLDER(out, 10));  // too small a buffer
}

TEST_F(Core, PreferenceRecordsReadAsThePreferenceModuleAnswers) {
  vexa_test::TempDir dir;
  _QX_CORE_SET_SETTINGS_PATH(dir.path().c_str());
  const u8 twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(_QX_CORE_PREFS_WRITE(QXP("a/b#c"), twelve, sizeof twelve));
  EXPECT_TRUE(std::filesystem::exists(dir / "a_b-c.intel"));
  u8 buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(_QX_CORE_PREFS_READ(QXP("a/b#c"), buf, 16), 2);  // shorter: only its bytes
  EXPECT_EQ(buf[11], 12);
  EXPECT_EQ(buf[12], 0xEE);
  EXPECT_EQ(_QX_CORE_PREFS_READ(QXP("a/b#c"), buf, 12), 1);
  EXPECT_EQ(_QX_CORE_PREFS_READ(QXP("a/b#c"), buf, 8), 3);
  EXPECT_TRUE(_QX_CORE_PREFS_WRITE(QXP("a/b#c"), nullptr, 0));  // size 0 deletes
  EXPECT_EQ(_QX_CORE_PREFS_READ(QXP("a/b#c"), buf, 12), 0);
  // A name is repaired into one path component.
  EXPECT_TRUE(_QX_CORE_PREFS_WRITE(QXP(".."), twelve, 4));
  EXPECT_TRUE(std::filesystem::remove(dir / "__.intel"));
  // Nothing but the records is left behind (no temporary files).
  int files = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 0);
}

// ---- dispatch --------------------------------------------------------------------------------

struct FakeGui {
  std::vector<std::string> calls;
  s32 filterAnswer = 0;
  bool dialogTakes = false;
  s32 windowMenuAnswer = 0;
  u16 mods = 0;
};
FakeGui gFake;

void InstallFakeGui() {
  gFake = FakeGui{};
  QX_GUI_PROCS g{};
  g.keyFilter = [](u16 *key) -> s32 {
    gFake.calls.push_back("filter " + std::to_string(*key));
    return gFake.filterAnswer;
  };
  g.topDialogKey = [](u16 key) -> u8 {
    gFake.calls.push_back("dialog " + std::to_string(key));
    return gFake.dialogTakes;
  };
  g.windowsKey = [](u16 key) { gFake.calls.push_back("keyall " + std::to_string(key)); };
  g.viewLayersCheckOrder = [] { gFake.calls.push_back("zorder"); };
  g.modifierKeys = []() -> u16 { return gFake.mods; };
  g.windowsSend = [](s32 msg, s32 p2, s32 index, void *, u8, s32) -> s32 {
    gFake.calls.push_back("send " + std::to_string(msg) + " " + std::to_string(p2) + " " + std::to_string(index));
    return msg == 50 ? gFake.windowMenuAnswer : 0;
  };
  g.showHelpText = [] { gFake.calls.push_back("help"); };
  g.loopQuit = []() -> bool {
    gFake.calls.push_back("quit flag");
    return true;
  };
  QX_CORE_SET_GUI_PROCS(&g);
}

TEST_F(Core, KeyDispatchOrder) {
  InstallFakeGui();
  ap.runFlags = 0;
  struct Case {
    u16 key;
    u16 mods;
    s32 filter;
    bool dialogTakes;
    std::vector<std::string> gui;
    std::vector<std::string> app;
  } cases[] = {
      {'a', 0, 0, false, {"filter 97", "keyall 97"}, {"hook key 97", "apkey 97"}},
      {'a', 0, 1, false, {"filter 97"}, {}},  // a filter takes it from the application
      {13, 0, 0, true, {"filter 13", "dialog 13"}, {"hook key 13", "apkey 13"}},
      {13, 0, 0, false, {"filter 13", "dialog 13", "keyall 13"}, {"hook key 13", "apkey 13"}},
      {'o', kQX_MOD_SHIFT, 0, false, {"zorder", "filter 111", "keyall 111"}, {"hook key 111", "apkey 111"}},
  };
  for (const Case &c : cases) {
    gFake.calls.clear();
    test_app::S().calls.clear();
    gFake.mods = c.mods;
    gFake.filterAnswer = c.filter;
    gFake.dialogTakes = c.dialogTakes;
    EXPECT_TRUE(_QX_CORE_DISPATCH_KEY_HIT(c.key));
    EXPECT_EQ(gFake.calls, c.gui) << c.key;
    EXPECT_EQ(test_app::S().calls, c.app) << c.key;
  }
  gCORE->behavior.keyOptions = kQX_BEHA_KEYS_OFF;
  gFake.calls.clear();
  test_app::S().calls.clear();
  _QX_CORE_DISPATCH_KEY_HIT('a');
  EXPECT_TRUE(gFake.calls.empty());
  EXPECT_TRUE(test_app::S().calls.empty());
}

TEST_F(Core, MenuDispatch) {
  InstallFakeGui();
  _QX_CORE_DISPATCH_MENU_HIT(128, 1);  // help text, the application is not asked
  EXPECT_EQ(gFake.calls, (std::vector<std::string>{"help"}));
  EXPECT_TRUE(test_app::S().calls.empty());

  gFake.calls.clear();
  _QX_CORE_DISPATCH_MENU_HIT(128, 3);
  EXPECT_EQ(test_app::S().lastMenuHitA3, 128);
  EXPECT_EQ(test_app::S().lastMenuHitA4, 2);
  EXPECT_EQ(test_app::S().calls.back(), "stdmenu 128 2");

  gFake.calls.clear();
  test_app::S().menuHitAnswer = 1;  // the application takes it: no window sees message 50
  _QX_CORE_DISPATCH_MENU_HIT(129, 4);
  EXPECT_TRUE(gFake.calls.empty());

  test_app::S().menuHitAnswer = 0;
  gFake.windowMenuAnswer = 1;
  test_app::S().calls.clear();
  _QX_CORE_DISPATCH_MENU_HIT(129, 4);
  EXPECT_EQ(gFake.calls, (std::vector<std::string>{"send 50 129 4"}));
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"hook menu 129 4"}));
}

TEST_F(Core, SuspendResumeAndQuit) {
  InstallFakeGui();
  _QX_CORE_CONTEXT_SWITCH(1);  // already in front: nothing
  EXPECT_TRUE(test_app::S().calls.empty());
  _QX_CORE_CONTEXT_SWITCH(0);
  _QX_CORE_CONTEXT_SWITCH(0);
  _QX_CORE_CONTEXT_SWITCH(1);
  EXPECT_EQ(test_app::S().calls,
            (std::vector<std::string>{"hook suspend", "susres 0", "hook resume", "susres 1"}));

  test_app::S().calls.clear();
  test_app::S().killAnswer = 0;
  EXPECT_FALSE(QX_CORE_PROC_QUIT());
  EXPECT_EQ(ap.running, 1);
  test_app::S().killAnswer = 1;
  EXPECT_TRUE(QX_CORE_PROC_QUIT());
  EXPECT_TRUE(QX_CORE_PROC_QUIT());  // once quitting, the application is not asked again
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"kill", "kill"}));
  EXPECT_EQ(ap.running, 0);
  EXPECT_EQ(gFake.calls, (std::vector<std::string>{"quit flag"}));
}

TEST_F(Core, DocumentsGoToTheHookThenTheApplication) {
  FT_SPEC spec{};
  EXPECT_EQ(_QX_CORE_DISPATCH_FILE_DROP(&spec), 0);
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"hook docs", "opendoc"}));
  test_app::S().calls.clear();
  test_app::S().openDocsHookAnswer = 1;
  EXPECT_EQ(_QX_CORE_DISPATCH_FILE_DROP(&spec), 0);
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"hook docs"}));
  test_app::S().openDocsHookAnswer = 0;
  test_app::S().openDocAnswer = 1;
  EXPECT_EQ(_QX_CORE_DISPATCH_FILE_DROP(&spec), 1);
}

}  // namespace
