// Tick timers and time-outs (across the wrap of the tick count), the stopwatch, unique ids and
// their store, and the silent beep.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include <string>
#include <vector>

#include "clock.h"
#include "loop.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_str.h"
#include "qx_timer.h"

namespace {

// Starting wall time for the tests. Measured from kEpoch2001 it gives 1709647629 - 978307200 =
// 731340429, the id a fresh counter starts at.
constexpr s64 kT0 = 1709647629;          // 5 March 2024 14:07:09 UTC
constexpr s64 kEpoch2001 = 978307200;    // 1 January 2001 00:00:00 UTC

// Puts a hand-driven clock under each test, with the tick count at 1000. Ticks move through the
// CLK_TEST tick calls, so the deadlines below are exact and need no sleeping.
class Ticks : public ::testing::Test {
 protected:
  void SetUp() override { CLK_TEST_INSTALL(kT0, 0, 1000); }
  void TearDown() override { CLK_TEST_REMOVE(); }
};

TEST_F(Ticks, CacheFollowsTheTickClockOnlyWhenRefreshed) {
  EXPECT_EQ(QX_TIMERS_IDLE(), 1000u);
  CLK_TEST_ADVANCE_TICKS(5);
  EXPECT_EQ(gTIMER_TICK.load(), 1000u);
  // Refreshing returns the new count and also stores it in gTIMER_TICK. Until then the cache still
  // reads 1000 although the clock has reached 1005.
  EXPECT_EQ(QX_TIMERS_IDLE(), 1005u);
  EXPECT_EQ(gTIMER_TICK.load(), 1005u);
}

TEST_F(Ticks, TimerMarkCountsFromTheLastRefresh) {
  QX_TIMERS_IDLE();
  QX_TIMER *t = QX_TIMER_NEW();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->marker, 1);
  EXPECT_TRUE(QX_TIMER_EXPIRED(t));  // new timers start expired
  CLK_TEST_ADVANCE_TICKS(100);       // not seen by the mark: the cache is not refreshed
  // 30 ticks plus 2 seconds at 60 ticks each make 150. The mark adds them to the cached 1000, not
  // to the clock's 1100, so the timer runs out at 1150. That tick itself already counts as
  // expired.
  QX_TIMER_MARK(t, 30, 2);
  CLK_TEST_SET_TICKS(1000 + 149);
  QX_TIMERS_IDLE();
  EXPECT_FALSE(QX_TIMER_EXPIRED(t));
  CLK_TEST_SET_TICKS(1000 + 150);
  QX_TIMERS_IDLE();
  EXPECT_TRUE(QX_TIMER_EXPIRED(t));
  // The cache stands at 1150, the tick of expiry, so ten more ticks make the timer pending again
  // without any clock change.
  QX_TIMER_OFFSET(t, 10, 0);
  EXPECT_FALSE(QX_TIMER_EXPIRED(t));
  QX_TIMER_KILL(&t);
  EXPECT_EQ(t, nullptr);
  // The first kill cleared the pointer, so this one gets a null timer and must do nothing. A null
  // timer also reads as expired, and marking or offsetting it is harmless.
  QX_TIMER_KILL(&t);
  EXPECT_TRUE(QX_TIMER_EXPIRED(nullptr));
  QX_TIMER_MARK(nullptr, 1, 1);
  QX_TIMER_OFFSET(nullptr, 1, 1);
}

TEST_F(Ticks, TimersAndTimeOutsAcrossTheWrap) {
  struct Case {
    u32 start;
    s32 ticks, seconds;
  };
  // The deadlines are 0x0000000E, 0x00000158, 0x80000018 and 85. A plain "now >= deadline" would
  // call the first two expired at once, because the start is numerically far above the wrapped
  // deadline.
  const Case cases[] = {
      {0xFFFFFFF0u, 30, 0},  // expiry past the wrap
      {0xFFFFFF00u, 0, 10},  // 600 ticks, wraps
      {0x7FFFFFF0u, 40, 0},  // crosses the sign of a 32-bit value
      {5u, 20, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start);
    const u32 span = static_cast<u32>(c.ticks + c.seconds * 60);
    CLK_TEST_SET_TICKS(c.start);
    QX_TIMERS_IDLE();
    QX_TIMER *t = QX_TIMER_NEW();
    QX_TIMER_MARK(t, c.ticks, c.seconds);
    const s32 mark = TIMEOUT_MARK(c.ticks, c.seconds);
    // The mark is signed, and for the third start it is negative (0x80000018). Compared as u32,
    // both sides wrap the same way.
    EXPECT_EQ(static_cast<u32>(mark), c.start + span);

    CLK_TEST_SET_TICKS(c.start + span - 1);
    QX_TIMERS_IDLE();
    EXPECT_FALSE(QX_TIMER_EXPIRED(t));
    EXPECT_FALSE(TIMEOUT_IS_EXPIRED(mark));

    CLK_TEST_SET_TICKS(c.start + span);
    EXPECT_TRUE(TIMEOUT_IS_EXPIRED(mark));  // refreshes the cache itself
    // Must follow the time-out check. The timer reads the cached tick, which still held span - 1
    // until that check refreshed it.
    EXPECT_TRUE(QX_TIMER_EXPIRED(t));

    // Well past the deadline both must stay expired, so a test for equality with the deadline
    // would not be enough.
    CLK_TEST_SET_TICKS(c.start + span + 1000);
    QX_TIMERS_IDLE();
    EXPECT_TRUE(QX_TIMER_EXPIRED(t));
    EXPECT_TRUE(TIMEOUT_IS_EXPIRED(mark));
    QX_TIMER_KILL(&t);
  }
}

TEST_F(Ticks, ZeroTimeOutIsExpired) {
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(0));
  const s32 mark = TIMEOUT_MARK(1, 0);
  EXPECT_FALSE(TIMEOUT_IS_EXPIRED(mark));
  CLK_TEST_ADVANCE_TICKS(1);
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(mark));
}

TEST_F(Ticks, WaitFramesSleepsItsFramesAndNoneForNothing) {
  using namespace std::chrono;
  // Measured on the real steady clock, since the installed test clock moves when a test tells it
  // to and would show no time passing during a sleep.
  auto took = [](s32 frames) {
    const auto start = steady_clock::now();
    WAIT_FRAMES(frames);
    return steady_clock::now() - start;
  };
  EXPECT_GE(took(3), milliseconds(100));  // 3 frames of 2 ticks at 60 Hz; a lower bound only
  // Nothing to wait for: back at once (the bound is generous; a sleep of the magnitude of a
  // negative count, 2^31 frames at the most, would be years).
  for (s32 frames : {0, -3, INT32_MIN}) EXPECT_LT(took(frames), seconds(20)) << frames;
}

// ---- stopwatch ---------------------------------------------------------------------------------

TEST_F(Ticks, StopwatchMeasuresTheWallClock) {
  QX_STOPWATCH sw{};
  Str255 text;
  text[0] = 0;
  EXPECT_EQ(QX_STOPWATCH_MEASURE(&sw, text, 0, 0), 0);  // never marked
  QX_STOPWATCH_MARK(&sw);
  CLK_TEST_ADVANCE(1500700);
  // 1500700 microseconds are 1500.7 ms. The result is cut to 1500, not rounded to 1501. A null
  // text is allowed when just the number is wanted.
  EXPECT_EQ(QX_STOPWATCH_MEASURE(&sw, nullptr, 0, 0), 1500);
  EXPECT_EQ(QX_STOPWATCH_MEASURE(&sw, nullptr, 1, 0), 1500700);

  struct Case {
    u16 unit;
    const char *text;
  };
  // Unit 0 is milliseconds and 1 is microseconds; the unknown unit 2 yields zero. Each pass starts
  // from "old" to show that the text is replaced, not appended to.
  for (const Case &c : {Case{0, "1500 ms"}, Case{1, "1500700 us"}, Case{2, "0 us"}}) {
    STR_COPY(text, QXP("old"));
    QX_STOPWATCH_MEASURE(&sw, text, c.unit, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), c.text);
  }
}

TEST_F(Ticks, StopwatchCanReportAsAWarning) {
  QX_STOPWATCH sw{};
  QX_STOPWATCH_MARK(&sw);
  CLK_TEST_ADVANCE(250000);
  Str255 text;
  STR_COPY(text, QXP("Scan took"));
  const u32 before = QX_CORE_ERROR_PENDING();
  // With the last argument set, the measurement is queued as one core message and the caller's
  // text serves as input. The return value is still the elapsed time, 250000 us = 250 ms.
  EXPECT_EQ(QX_STOPWATCH_MEASURE(&sw, text, 0, 1), 250);
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), before + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Scan took");  // left as it was
}

// ---- unique ids --------------------------------------------------------------------------------

struct Store {
  bool have = false;
  s32 value = 0;
  std::vector<s32> writes;
} gStore;

// False means there is no record, and *v is then left untouched.
bool Load(s32 *v) {
  if (!gStore.have) return false;
  *v = gStore.value;
  return true;
}
bool Save(s32 v) {
  gStore.writes.push_back(v);
  gStore.have = true;
  gStore.value = v;
  return true;
}

// Adds a zero zone offset and an empty in-memory store to the test clock. The base set-up runs
// first because the rest works on that clock, and tear-down undoes things in reverse.
class UniqueIds : public Ticks {
 protected:
  void SetUp() override {
    Ticks::SetUp();
    CLK_TEST_SET_ZONE(0);
    _DTU_INIT();
    gStore = Store{};
    QX_UID_SET_STORE(Load, Save);
    QXT_GET(nullptr);
  }
  void TearDown() override {
    QX_UID_SET_STORE(nullptr, nullptr);
    CLK_TEST_CLEAR_ZONE();
    Ticks::TearDown();
  }
};

TEST_F(UniqueIds, FreshStartIsPositiveAndGrowsWithTime) {
  _INIT_TOOLS(false);
  const s32 first = GET_UID();
  EXPECT_EQ(first, kT0 - kEpoch2001);
  EXPECT_GT(first, 0);
  CLK_TEST_ADVANCE(10 * 1000000);
  _INIT_TOOLS(false);
  // One id was used but ten seconds passed, so the restart takes the clock's value instead of
  // first + 1.
  EXPECT_EQ(GET_UID(), first + 10);
}

TEST_F(UniqueIds, StartChoosesBetweenTimeAndTheStoredCounter) {
  const s32 now = static_cast<s32>(kT0 - kEpoch2001);
  struct Case {
    bool have;
    s32 stored;
    bool unclean;
    s32 first;
  };
  // The larger of clock and stored counter wins, so negative and zero records lose to the clock.
  // An unclean start adds the margin to the winner, and the sum stops at 0x7FFFFFFF instead of
  // wrapping negative.
  const Case cases[] = {
      {true, now + 5000, false, now + 5000},                          // stored is ahead of time
      {true, 1000, false, now},                                       // time is ahead
      {true, -1500000000, false, now},                                // old negative counter
      {true, 0, false, now},                                          // empty record
      {false, 0, true, now + kQX_UID_CRASH_MARGIN},                   // unclean, no record
      {true, now + 5000, true, now + 5000 + kQX_UID_CRASH_MARGIN},    // unclean: skip ahead
      {true, 0x7FFFFFF0, true, 0x7FFFFFFF},                           // no overflow
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored << " unclean " << c.unclean);
    // Replaces the whole store, dropping whatever the previous case saved.
    gStore = Store{c.have, c.stored, {}};
    _INIT_TOOLS(c.unclean);
    EXPECT_EQ(GET_UID(), c.first);
  }
}

TEST_F(UniqueIds, SavedAtMostEveryFiveSeconds) {
  _INIT_TOOLS(false);
  const s32 a = GET_UID();
  const s32 b = GET_UID();
  EXPECT_EQ(b, a + 1);
  ASSERT_EQ(gStore.writes.size(), 1u);  // two ids within 5 seconds: one write
  EXPECT_EQ(gStore.writes[0], a + 1);   // the next id to hand out
  CLK_TEST_ADVANCE(4 * 1000000);
  QXT_GET(nullptr);
  // Takes a + 2, but four seconds after the first write nothing is saved, so the stored counter
  // may lag behind the ids handed out.
  GET_UID();
  EXPECT_EQ(gStore.writes.size(), 1u);
  CLK_TEST_ADVANCE(1 * 1000000);
  QXT_GET(nullptr);
  // Five seconds after the first write a save is due again. The block covers a + 3 to a + 102, so
  // a + 103 is stored.
  const s32 block = GET_UIDS(100);
  EXPECT_EQ(block, a + 3);
  ASSERT_EQ(gStore.writes.size(), 2u);
  EXPECT_EQ(gStore.writes[1], a + 103);
  EXPECT_EQ(GET_UID(), a + 103);
  // An explicit save ignores the five-second spacing.
  _QX_UID_SAVE();
  EXPECT_EQ(gStore.writes.back(), a + 104);
}

TEST_F(UniqueIds, RestartContinuesFromTheSavedCounter) {
  _INIT_TOOLS(false);
  const s32 block = GET_UIDS(50000);  // far ahead of the clock
  _QX_UID_SAVE();
  _INIT_TOOLS(false);  // the next run
  EXPECT_EQ(GET_UID(), block + 50000);
}

TEST_F(UniqueIds, WithoutAStoreTheCounterLivesInMemory) {
  QX_UID_SET_STORE(nullptr, nullptr);
  _INIT_TOOLS(false);
  const s32 block = GET_UIDS(70000);
  _QX_UID_SAVE();
  // With no store to read, a repeated start must keep the counter in memory. Falling back to the
  // clock would hand out ids from the block again.
  _INIT_TOOLS(false);
  EXPECT_EQ(GET_UID(), block + 70000);
}

TEST(Sound, BeepsAreSilentAndCounted) {
  const u32 before = _SYS_BEEP_COUNT();
  SYS_BEEP(1);
  PLAY_SND(128);
  // PLAY_SND leaves the beep count alone, hence one and not two.
  EXPECT_EQ(_SYS_BEEP_COUNT(), before + 1);
}

}  // namespace

// ---- user input ------------------------------------------------------------------------------

namespace {

LOOP_EVENT Event(u32 eventClass, u32 kind) {
  LOOP_EVENT e;
  e.eventClass = eventClass;
  e.kind = kind;
  return e;
}

u16 gModKeys = 0;
u16 ModKeys() { return gModKeys; }

// The button's states, one per poll; every poll moves the tick clock on by one.
std::vector<bool> gButton;
size_t gPolls = 0;
// Once the script runs out its last state repeats, so {true} means held for good. The script must
// not be empty, as back() needs an element. The tick per poll lets a waiting loop reach its time
// limit.
bool Button() {
  CLK_TEST_ADVANCE_TICKS(1);
  bool down = gPolls < gButton.size() ? gButton[gPolls] : gButton.back();
  ++gPolls;
  return down;
}

class UserInput : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_TEST_INSTALL(kT0, 0, 1000);
    LOOP_RESET();
    QX_GUI_PROCS procs{};
    procs.modifierKeys = ModKeys;
    procs.mouseButtonDown = Button;
    QX_CORE_SET_GUI_PROCS(&procs);
    gPolls = 0;
  }
  void TearDown() override {
    QX_CORE_SET_GUI_PROCS(nullptr);
    LOOP_RESET();
    CLK_TEST_REMOVE();
  }
};

}  // namespace

TEST_F(UserInput, FlushDropsOnlyMouseButtonsAndKeys) {
  for (u32 k : {1u, 2u, 5u}) LOOP_POST_EVENT(Event(kLOOP_CLASS_MOUS, k));
  for (u32 k : {1u, 2u, 3u, 4u}) LOOP_POST_EVENT(Event(kLOOP_CLASS_KEYB, k));
  LOOP_POST_EVENT(Event(kLOOP_CLASS_CMDS, 1));
  // Eight events are queued. Mouse kinds 1 and 2 and key kinds 1 to 3 go, which leaves three.
  FLUSH_EVENTS();
  // Mouse moves, modifier changes and commands stay, in their order.
  std::vector<std::pair<u32, u32>> left;
  LOOP_EVENT e;
  while (LOOP_PENDING() && LOOP_RECEIVE_NEXT_EVENT(0, &e) == kLOOP_OK) left.emplace_back(e.eventClass, e.kind);
  EXPECT_EQ(left, (std::vector<std::pair<u32, u32>>{
                      {kLOOP_CLASS_MOUS, 5}, {kLOOP_CLASS_KEYB, 4}, {kLOOP_CLASS_CMDS, 1}}));
}

TEST_F(UserInput, KeyModifiersByNumber) {
  struct Case {
    u16 mods;
    s16 which;
    bool held;
  } cases[] = {
      {kQX_MOD_OPTION, 0, true},    {kQX_MOD_COMMAND, 1, true}, {kQX_MOD_CONTROL, 2, true},
      {kQX_MOD_SHIFT, 3, true},     {kQX_MOD_CAPSLOCK, 4, true}, {kQX_MOD_SHIFT, 0, false},
      {u16(0xFFFF), 5, false},      {u16(0xFFFF), -1, false},    {0, 3, false},
  };
  // The 0xFFFF rows have every modifier bit set, so their false results come from the numbers 5
  // and -1 being out of range.
  for (const Case &c : cases) {
    gModKeys = c.mods;
    EXPECT_EQ(TEST_KEYMODIFIER(c.which), c.held) << c.mods << " " << c.which;
  }
}

TEST_F(UserInput, DoubleClickWithinTheDoubleClickTime) {
  struct Case {
    std::vector<bool> button;
    bool doubleClick;
  } cases[] = {
      {{true, false, true, false}, true},
      {{true, true, false, false, true, true, false}, true},
      {{false}, false},              // not held at the call
      {{true}, false},               // held past the double-click time
      {{true, false}, false},        // released, never pressed again
      {{true, false, true}, false},  // pressed again but held
  };
  // A double click needs down, up, down, up; repeated equal states between the changes do not
  // matter.
  for (const Case &c : cases) {
    gButton = c.button;
    // Rewinds the script, or this case would start where the last one stopped polling.
    gPolls = 0;
    LOOP_POST_EVENT(Event(kLOOP_CLASS_MOUS, 1));
    EXPECT_EQ(WAIT_DBLCLICK(), c.doubleClick);
    EXPECT_EQ(LOOP_PENDING(), 0u);  // flushed either way
  }
}

TEST_F(UserInput, NoMouseNoDoubleClick) {
  QX_CORE_SET_GUI_PROCS(nullptr);
  // Without GUI callbacks there is no button to poll, so the call must report false instead of
  // waiting.
  EXPECT_FALSE(WAIT_DBLCLICK());
  EXPECT_FALSE(TEST_KEYMODIFIER(0));
}
