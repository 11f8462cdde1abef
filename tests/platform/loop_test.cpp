// The event loop stand-in: queue order, timers on a test clock however many come and go, every
// source that wakes a wait without limit, what a timer's procedure changes seen by the turn
// after it, events from many threads at once, quit signals through the self-pipe ahead of due
// timers, and the signals that never end the program; due timers between steady events, the
// present once a pass, and pauses that leave the events queued.
// ctest-label: tsan
#include "loop.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wait.h"

namespace {

double gFakeNow = 0;
double FakeNow() { return gFakeNow; }

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LOOP_INIT());
    LOOP_RESET();
    gFakeNow = 1000.0;
    LOOP_SET_CLOCK(FakeNow);
  }
  void TearDown() override {
    LOOP_RESET();
    LOOP_SET_CLOCK(nullptr);
  }
};

struct Fires {
  std::vector<double> at;
  LOOP_TIMER *removeSelfAfter = nullptr;
  size_t removeAfter = 0;
};

void OnFire(LOOP_TIMER *t, void *user) {
  auto *f = static_cast<Fires *>(user);
  f->at.push_back(gFakeNow);
  if (f->removeAfter && f->at.size() == f->removeAfter) LOOP_TIMER_REMOVE(t);
}

LOOP_EVENT Key(u8 c) {
  LOOP_EVENT e;
  e.eventClass = kLOOP_CLASS_KEYB;
  e.kind = 1;
  e.charCode = c;
  e.has = kLOOP_HAS_KEY;
  return e;
}

TEST_F(Loop, EventsComeOutInOrderThenTheWaitTimesOut) {
  LOOP_POST_EVENT(Key('a'));
  LOOP_POST_EVENT(Key('b'));
  EXPECT_EQ(LOOP_PENDING(), 2u);
  LOOP_EVENT e;
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(e.charCode, 'a');
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(kLOOP_WAIT_FOREVER, &e), kLOOP_OK);
  EXPECT_EQ(e.charCode, 'b');
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
}

TEST_F(Loop, AnEventOfOneClassAndKindIsTakenOutOfTurn) {
  LOOP_EVENT update;
  update.eventClass = kLOOP_CLASS_WIND;
  update.kind = kLOOP_WIND_UPDATE;
  LOOP_POST_EVENT(Key('a'));
  LOOP_POST_EVENT(update);
  LOOP_POST_EVENT(Key('b'));
  LOOP_EVENT e;
  ASSERT_TRUE(LOOP_TAKE_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_UPDATE, &e));
  EXPECT_EQ(e.eventClass, kLOOP_CLASS_WIND);
  EXPECT_FALSE(LOOP_TAKE_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_UPDATE, &e)) << "only one was queued";
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(e.charCode, 'a') << "the others keep their order";
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(e.charCode, 'b');
}

TEST_F(Loop, RepeatingTimerKeepsItsRhythmOnTheTestClock) {
  Fires f;
  LOOP_TIMER *t = LOOP_TIMER_INSTALL(0.0, 0.5, OnFire, &f);
  ASSERT_NE(t, nullptr);
  LOOP_EVENT e;
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);  // no initial delay
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);    // not due again yet
  gFakeNow += 0.5;
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);
  gFakeNow += 2.0;  // a late wake fires once, not once per missed interval
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  EXPECT_EQ(f.at, (std::vector<double>{1000.0, 1000.5, 1002.5}));
  // An event waiting wins over a due timer.
  gFakeNow += 0.5;
  LOOP_POST_EVENT(Key('x'));
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);
  LOOP_TIMER_REMOVE(t);
}

TEST_F(Loop, FireNowAndRemoval) {
  Fires f;
  f.removeAfter = 2;  // the timer removes itself inside its second call
  LOOP_TIMER *t = LOOP_TIMER_INSTALL(10.0, 10.0, OnFire, &f);
  LOOP_EVENT e;
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  LOOP_TIMER_SET_NEXT_FIRE(t, 0);
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);
  LOOP_TIMER_SET_NEXT_FIRE(t, 0);
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);
  LOOP_TIMER_SET_NEXT_FIRE(t, 0);  // removed: ignored
  gFakeNow += 100;
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  EXPECT_EQ(f.at.size(), 2u);
}

void Count(LOOP_TIMER *, void *user) { ++*static_cast<int *>(user); }

TEST_F(Loop, WhatATimersProcedureChangesIsSeenByTheTurnAfterIt) {
  // The turn after a timer's procedure decides again from what the procedure (or another
  // thread meanwhile) left: events, timers added, moved or removed, and the time gone by.
  struct Case {
    const char *what;
    void (*during)(LOOP_TIMER *other);  // inside the procedure; other: a timer 100 s off
    double later;                       // seconds the clock moves before the next turn
    s32 next;                           // what the next turn answers
    int otherFires;
  };
  const Case cases[] = {
      {"nothing", [](LOOP_TIMER *) {}, 0.0, kLOOP_TIMED_OUT, 0},
      {"nothing, and the repeat is due", [](LOOP_TIMER *) {}, 1.0, kLOOP_TIMER_FIRED, 0},
      {"an event posted", [](LOOP_TIMER *) { LOOP_POST_EVENT(Key('p')); }, 0.0, kLOOP_OK, 0},
      {"another timer moved to now", [](LOOP_TIMER *o) { LOOP_TIMER_SET_NEXT_FIRE(o, 0); }, 0.0, kLOOP_TIMER_FIRED, 1},
      {"another timer moved to now, then removed by another thread",
       [](LOOP_TIMER *o) {
         LOOP_TIMER_SET_NEXT_FIRE(o, 0);
         std::thread([o] { LOOP_TIMER_REMOVE(o); }).join();
       },
       0.0, kLOOP_TIMED_OUT, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LOOP_RESET();
    struct Ctx {
      const Case *c;
      LOOP_TIMER *other;
      int calls;
    } ctx{&c, nullptr, 0};
    int otherFires = 0;
    ctx.other = LOOP_TIMER_INSTALL(100.0, 100.0, Count, &otherFires);
    LOOP_TIMER_INSTALL(0.0, 1.0,
                       [](LOOP_TIMER *, void *user) {
                         auto *x = static_cast<Ctx *>(user);
                         if (x->calls++ == 0) x->c->during(x->other);
                       },
                       &ctx);
    LOOP_EVENT e;
    ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMER_FIRED);
    gFakeNow += c.later;
    EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), c.next);
    EXPECT_EQ(otherFires, c.otherFires);
    EXPECT_EQ(ctx.calls, c.later > 0 ? 2 : 1);
    // Nothing is left over: the turn after that times out.
    EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  }
}

// Ends a wait without limit that nothing else ends, with an event of its own ('!'), so that a
// broken wake-up fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock<std::mutex> lk(m_);
          if (!cv_.wait_for(lk, vexa_test::kWaitDeadline, [this] { return done_; })) LOOP_POST_EVENT(Key('!'));
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The descriptor the loop watches in the wake test; its procedure empties it and says so.
int gWatched[2] = {-1, -1};
void OnWatched() {
  char c;
  while (read(gWatched[0], &c, 1) > 0) {
  }
  LOOP_POST_EVENT(Key('d'));
}

// Each thing that may end a wait without limit, done by another thread while the main thread
// sleeps (or before it goes to sleep: either way the wait must end), with a watched descriptor
// in the wait set as the program has.
TEST_F(Loop, EveryWakeSourceEndsAWaitWithoutLimit) {
  LOOP_SET_CLOCK(nullptr);  // real waits
  ASSERT_TRUE(LOOP_CATCH_QUIT_SIGNALS());
  ASSERT_EQ(pipe2(gWatched, O_NONBLOCK | O_CLOEXEC), 0);
  LOOP_SET_WATCH(gWatched[0], OnWatched);
  static LOOP_TIMER *sleeper;  // an hour off unless a case moves it
  static int fires;
  struct Case {
    const char *source;
    void (*act)();        // on another thread; null: nothing, a timer comes due
    s32 result;
    u32 eventClass = 0;   // of the event that kLOOP_OK returns
    u8 charCode = 0;
    u32 aeID = 0;
  } cases[] = {
      {.source = "an event posted", .act = [] { LOOP_POST_EVENT(Key('w')); }, .result = kLOOP_OK,
       .eventClass = kLOOP_CLASS_KEYB, .charCode = 'w'},
      {.source = "a timer moved to now", .act = [] { LOOP_TIMER_SET_NEXT_FIRE(sleeper, 0); },
       .result = kLOOP_TIMER_FIRED},
      {.source = "a timer installed", .act = [] { LOOP_TIMER_INSTALL(0, 0, Count, &fires); },
       .result = kLOOP_TIMER_FIRED},
      {.source = "a timer coming due", .act = nullptr, .result = kLOOP_TIMER_FIRED},
      {.source = "the watched descriptor turning readable", .act = [] { (void)!write(gWatched[1], "x", 1); },
       .result = kLOOP_OK, .eventClass = kLOOP_CLASS_KEYB, .charCode = 'd'},
      {.source = "a quit signal", .act = [] { kill(getpid(), SIGTERM); }, .result = kLOOP_OK,
       .eventClass = kLOOP_CLASS_EPPC, .aeID = kLOOP_AE_QUIT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    LOOP_RESET();
    fires = 0;
    sleeper = LOOP_TIMER_INSTALL(3600.0, 3600.0, Count, &fires);
    if (!c.act) LOOP_TIMER_INSTALL(0.02, 0, Count, &fires);
    Watchdog watchdog;
    std::thread actor(c.act ? c.act : +[] {});
    LOOP_EVENT e;
    EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(kLOOP_WAIT_FOREVER, &e), c.result);
    actor.join();
    if (c.result == kLOOP_OK) {
      EXPECT_EQ(e.eventClass, c.eventClass);
      EXPECT_EQ(e.charCode, c.charCode);
      EXPECT_EQ(e.aeID, c.aeID);
    } else {
      EXPECT_EQ(fires, 1);
    }
  }
  LOOP_SET_WATCH(-1, nullptr);
  close(gWatched[0]);
  close(gWatched[1]);
  LOOP_RESET();
}

TEST_F(Loop, QuitSignalsBecomeQuitRequestsAheadOfDueTimersAndOtherSignalsNeverEndTheProcess) {
  ASSERT_TRUE(LOOP_CATCH_QUIT_SIGNALS());
  ASSERT_TRUE(LOOP_CATCH_QUIT_SIGNALS());  // twice is harmless
  struct Case {
    int sig;
    bool quits;         // a quit request, and the quit flag up
    bool told;          // an event that says the signal was ignored
  } cases[] = {
      {.sig = SIGTERM, .quits = true, .told = false}, {.sig = SIGINT, .quits = true, .told = false},
      {.sig = SIGHUP, .quits = true, .told = false},  {.sig = SIGUSR1, .quits = false, .told = true},
      {.sig = SIGPIPE, .quits = false, .told = false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sig);
    LOOP_RESET();
    EXPECT_FALSE(LOOP_QUIT_ASKED());
    // A timer already due does not hold the request back.
    int fired = 0;
    LOOP_TIMER_INSTALL(0, 1, Count, &fired);
    ASSERT_EQ(raise(c.sig), 0);
    EXPECT_EQ(LOOP_QUIT_ASKED(), c.quits);
    LOOP_EVENT e;
    const s32 got = LOOP_RECEIVE_NEXT_EVENT(0, &e);
    if (c.quits) {
      ASSERT_EQ(got, kLOOP_OK);
      EXPECT_EQ(e.eventClass, kLOOP_CLASS_EPPC);
      EXPECT_EQ(e.kind, 1u);
      EXPECT_EQ(e.aeID, kLOOP_AE_QUIT);
      EXPECT_EQ(fired, 0);
    } else if (c.told) {
      ASSERT_EQ(got, kLOOP_OK);
      EXPECT_EQ(e.eventClass, kLOOP_CLASS_APPL);
      EXPECT_EQ(e.kind, kLOOP_APPL_SIGNAL_IGNORED);
      EXPECT_EQ(e.signalNumber, SIGUSR1);
    } else {
      EXPECT_EQ(got, kLOOP_TIMER_FIRED);
    }
  }
  LOOP_RESET();
  EXPECT_FALSE(LOOP_QUIT_ASKED());
  LOOP_ASK_QUIT();
  EXPECT_TRUE(LOOP_QUIT_ASKED());
  LOOP_ASK_QUIT(false);
  EXPECT_FALSE(LOOP_QUIT_ASKED());
}

// However many timers there are, and however they come and go, each fires once, at its time:
// installed latest first, every third taken back before it is due, in rounds that install
// afresh where the last round's timers were.
TEST_F(Loop, TimersFireAtTheirTimesHoweverManyComeAndGo) {
  struct Fired {
    std::vector<size_t> *order;
    size_t index;
  };
  for (size_t count : {1u, 8u, 9u, 20u}) {
    SCOPED_TRACE(count);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      LOOP_RESET();
      std::vector<size_t> order, expected;
      std::vector<Fired> fired(count);
      std::vector<LOOP_TIMER *> timers(count);
      for (size_t i = 0; i < count; ++i) {
        fired[i] = {&order, i};
        timers[i] = LOOP_TIMER_INSTALL(double(count - i), 0,
                                       [](LOOP_TIMER *, void *user) {
                                         auto *f = static_cast<Fired *>(user);
                                         f->order->push_back(f->index);
                                       },
                                       &fired[i]);
        ASSERT_NE(timers[i], nullptr);
      }
      for (size_t i = 0; i < count; i += 3) LOOP_TIMER_REMOVE(timers[i]);
      for (size_t i = count; i-- > 0;)
        if (i % 3 != 0) expected.push_back(i);
      LOOP_EVENT e;
      for (size_t k = 0; k <= count; ++k) {
        gFakeNow += 1.0;
        while (LOOP_RECEIVE_NEXT_EVENT(0, &e) == kLOOP_TIMER_FIRED) {
        }
      }
      EXPECT_EQ(order, expected);
    }
  }
}

// Threads that post at once, while the main thread takes events out, each see all their events
// arrive, in their order: the queue's lock holds however they meet.
TEST_F(Loop, EventsPostedByManyThreadsAtOnceAllArriveInOrder) {
  LOOP_SET_CLOCK(nullptr);  // real waits
  constexpr int kThreads = 4;
  constexpr u32 kEach = 5000;
  Watchdog watchdog;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([t] {
      for (u32 n = 0; n < kEach; ++n) {
        LOOP_EVENT e = Key(u8('A' + t));
        e.aeID = n;
        LOOP_POST_EVENT(e);
      }
    });
  u32 next[kThreads] = {};
  bool inOrder = true;
  u32 got = 0;
  while (got < kThreads * kEach) {
    LOOP_EVENT e;
    if (LOOP_RECEIVE_NEXT_EVENT(kLOOP_WAIT_FOREVER, &e) != kLOOP_OK) continue;
    if (e.charCode == '!') break;  // the watchdog gave up
    const int t = e.charCode - 'A';
    inOrder = inOrder && t >= 0 && t < kThreads && e.aeID == next[t];
    if (t >= 0 && t < kThreads) next[t] = e.aeID + 1;
    ++got;
  }
  for (std::thread &p : posters) p.join();
  EXPECT_EQ(got, kThreads * kEach) << "gave up waiting";
  EXPECT_TRUE(inOrder);
  for (u32 n : next) EXPECT_EQ(n, kEach);
}

// Steady input holds no timer back: a timer that is due waits behind one queued event at
// most, and then the events go on in their order.
TEST_F(Loop, ADueTimerWaitsBehindOneQueuedEventAtMost) {
  Fires f;
  LOOP_TIMER *t = LOOP_TIMER_INSTALL(0, 1.0, OnFire, &f);
  std::string order;
  auto run = [&](int passes) {
    for (int k = 0; k < passes; ++k) {
      LOOP_EVENT e;
      const s32 r = LOOP_RECEIVE_NEXT_EVENT(0, &e);
      order += r == kLOOP_OK ? char(e.charCode) : r == kLOOP_TIMER_FIRED ? '*' : '.';
    }
  };
  for (u8 c : {'a', 'b', 'c', 'd'}) LOOP_POST_EVENT(Key(c));
  run(6);
  gFakeNow += 1.0;
  for (u8 c : {'e', 'f'}) LOOP_POST_EVENT(Key(c));
  run(4);
  EXPECT_EQ(order, "a*bcd.e*f.");
  LOOP_TIMER_REMOVE(t);
}

// A window's update at the front of the queue lets a due timer go first (the idle pass whose
// log lines the start is waited on); other events do not, and with no timer due it comes in turn.
TEST_F(Loop, AWindowUpdateWaitsForADueTimerAndOtherEventsDoNot) {
  Fires f;
  LOOP_TIMER *t = LOOP_TIMER_INSTALL(0, 1.0, OnFire, &f);
  LOOP_EVENT update;
  update.eventClass = kLOOP_CLASS_WIND;
  update.kind = kLOOP_WIND_UPDATE;
  std::string order;
  auto run = [&](int passes) {
    for (int k = 0; k < passes; ++k) {
      LOOP_EVENT e;
      const s32 r = LOOP_RECEIVE_NEXT_EVENT(0, &e);
      order += r == kLOOP_OK ? (e.eventClass == kLOOP_CLASS_WIND ? 'u' : char(e.charCode)) : r == kLOOP_TIMER_FIRED ? '*' : '.';
    }
  };
  LOOP_POST_EVENT(update);
  LOOP_POST_EVENT(Key('a'));
  run(4);
  gFakeNow += 1.0;
  LOOP_POST_EVENT(Key('b'));
  LOOP_POST_EVENT(update);
  run(4);
  EXPECT_EQ(order, "*ua.b*u.");
  LOOP_TIMER_REMOVE(t);
}

// A timer whose work outlasts its interval is due whenever the loop looks: it holds a window's
// update back once, never for good, so a busy program still draws its windows.
void OnBusyFire(LOOP_TIMER *, void *user) {
  ++*static_cast<int *>(user);
  gFakeNow += 0.05;
}

TEST_F(Loop, AnUpdateLetsOneDueTimerGoFirstNotEveryOne) {
  int fires = 0;
  LOOP_TIMER *t = LOOP_TIMER_INSTALL(0, 0.01, OnBusyFire, &fires);
  LOOP_EVENT update;
  update.eventClass = kLOOP_CLASS_WIND;
  update.kind = kLOOP_WIND_UPDATE;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LOOP_POST_EVENT(update);
    std::string order;
    for (int k = 0; k < 6 && order.find('u') == std::string::npos; ++k) {
      LOOP_EVENT e;
      const s32 r = LOOP_RECEIVE_NEXT_EVENT(0, &e);
      order += r == kLOOP_OK ? 'u' : r == kLOOP_TIMER_FIRED ? '*' : '.';
    }
    EXPECT_EQ(order, "*u");
  }
  LOOP_TIMER_REMOVE(t);
}

int gPresents = 0;
std::thread::id gPresentThread;
bool gPresentPosts = false;  // the present posts an event, which ends a wait without limit
void CountPresent() {
  ++gPresents;
  gPresentThread = std::this_thread::get_id();
  if (gPresentPosts) LOOP_POST_EVENT(Key('p'));
}

// The present runs once a pass while one was asked for, on the thread that waits, before the
// event or timer of that pass; asked from another thread it wakes a wait without limit.
TEST_F(Loop, ThePresentRunsOnceAPassWhileAskedForOnTheWaitingThread) {
  gPresents = 0;
  gPresentPosts = false;
  LOOP_SET_PRESENT_PROC(CountPresent);
  LOOP_EVENT e;
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  EXPECT_EQ(gPresents, 0) << "not asked for";
  LOOP_PRESENT_DUE();
  LOOP_PRESENT_DUE();
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  EXPECT_EQ(gPresents, 1) << "two asks before a pass are one present";
  LOOP_POST_EVENT(Key('a'));
  LOOP_PRESENT_DUE();
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(gPresents, 2) << "a pass that hands out an event presents first";
  EXPECT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_TIMED_OUT);
  EXPECT_EQ(gPresents, 2);

  LOOP_SET_CLOCK(nullptr);  // real waits
  gPresentPosts = true;
  Watchdog watchdog;
  std::thread asker([] { LOOP_PRESENT_DUE(); });
  s32 r;
  do r = LOOP_RECEIVE_NEXT_EVENT(kLOOP_WAIT_FOREVER, &e);
  while (r != kLOOP_OK);
  asker.join();
  EXPECT_EQ(e.charCode, 'p') << "the wait ended by the watchdog, not the present";
  EXPECT_EQ(gPresents, 3);
  EXPECT_EQ(gPresentThread, std::this_thread::get_id());
  LOOP_SET_PRESENT_PROC(nullptr);
}

// Presents counted from none, beside a timer due at once that notes its fires.
LOOP_TIMER *CountPresentsBesideATimer(Fires *f) {
  gPresents = 0;
  gPresentPosts = false;
  LOOP_SET_PRESENT_PROC(CountPresent);
  return LOOP_TIMER_INSTALL(0, 0.25, OnFire, f);
}

// A pause runs the due timers and the present, and leaves the queued events for later in
// their order.
TEST_F(Loop, APauseRunsTimersAndThePresentAndLeavesEventsQueued) {
  Fires f;
  LOOP_TIMER *t = CountPresentsBesideATimer(&f);
  LOOP_POST_EVENT(Key('a'));
  LOOP_POST_EVENT(Key('b'));
  LOOP_PRESENT_DUE();
  LOOP_PAUSE(1.0);
  EXPECT_EQ(gPresents, 1);
  EXPECT_EQ(f.at, std::vector<double>{1000.0}) << "the test clock stands still: one fire";
  EXPECT_EQ(LOOP_PENDING(), 2u);
  LOOP_TIMER_REMOVE(t);
  LOOP_EVENT e;
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(e.charCode, 'a');
  ASSERT_EQ(LOOP_RECEIVE_NEXT_EVENT(0, &e), kLOOP_OK);
  EXPECT_EQ(e.charCode, 'b');
  LOOP_SET_PRESENT_PROC(nullptr);
}

// A present asked for runs at once outside any wait, once, with no timer fired and no event
// taken.
TEST_F(Loop, APresentNowRunsOnlyWhenAskedForAndTouchesNeitherTimersNorEvents) {
  Fires f;
  LOOP_TIMER *t = CountPresentsBesideATimer(&f);
  LOOP_POST_EVENT(Key('a'));
  LOOP_PRESENT_NOW();
  EXPECT_EQ(gPresents, 0) << "not asked for";
  LOOP_PRESENT_DUE();
  LOOP_PRESENT_NOW();
  LOOP_PRESENT_NOW();
  EXPECT_EQ(gPresents, 1);
  EXPECT_TRUE(f.at.empty()) << "no timer fired";
  EXPECT_EQ(LOOP_PENDING(), 1u) << "the event still queued";
  LOOP_TIMER_REMOVE(t);
  LOOP_SET_PRESENT_PROC(nullptr);
}

}  // namespace
