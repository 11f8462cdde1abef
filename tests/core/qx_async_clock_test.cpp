// The program clock: the system clock by default, an installed source with its argument and
// reference, the cycle of the last reading, and sources swapped while other threads read.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qx_async_clock.h"
#include "qx_date.h"
#include "qx_date_fixture.h"
#include "wait.h"

namespace {

using namespace qx_date_test;

class ProgramClock : public TimeTest {
 protected:
  void TearDown() override {
    QX_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    TimeTest::TearDown();
  }
};

struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<void *> argument{nullptr};
  std::atomic<s32> reserved{-1};
};

// A station clock running one hour ahead of the system clock.
u32 HourAhead(QXT_TIME *out, s32 reserved, void *argument, void *reference) {
  auto *seen = static_cast<Seen *>(reference);
  seen->inside.fetch_add(1);
  seen->calls.fetch_add(1);
  if (argument) seen->argument = argument;
  seen->reserved = reserved;
  u32 us = QX_ASYNC_CLOCK_RTC_TIME(out);
  out->time.hours = u8((out->time.hours + 1) % 24);
  seen->inside.fetch_sub(1);
  return us;
}

TEST_F(ProgramClock, SystemClockUntilASourceIsInstalled) {
  CLK_TEST_SET_WALL(kT0, 123456);
  QXT_TIME t{};
  EXPECT_EQ(QX_ASYNC_CLOCK_TIME(&t), 123456u);
  EXPECT_EQ(StampText(t), "150511 08:12:31:03");

  Seen seen;
  int marker = 0;
  QX_ASYNC_CLOCK_SET_SOURCE(HourAhead, &seen);
  EXPECT_EQ(QX_ASYNC_CLOCK_TIME2(&t, &marker), 123456u);
  EXPECT_EQ(StampText(t), "150511 09:12:31:03");
  EXPECT_EQ(seen.argument.load(), &marker);
  EXPECT_EQ(seen.reserved.load(), 0);
  QXT_GET(&t);  // every stamp of the program follows the source
  EXPECT_EQ(StampText(t), "150511 09:12:31:03");
  DT_DATE today{};
  DT_GETCURRENT(&today);
  EXPECT_EQ(today.day, 15);
  EXPECT_EQ(QX_ASYNC_CLOCK_TIME(nullptr), 123456u);

  // The system clock is still there for the source itself.
  QX_ASYNC_CLOCK_RTC_TIME(&t);
  EXPECT_EQ(StampText(t), "150511 08:12:31:03");

  QX_ASYNC_CLOCK_SET_SOURCE(nullptr, &seen);
  int before = seen.calls.load();
  QX_ASYNC_CLOCK_TIME(&t);
  EXPECT_EQ(StampText(t), "150511 08:12:31:03");
  EXPECT_EQ(seen.calls.load(), before);
}

// Inside a pass the first reading serves the rest; a pass run inside it, the end of the pass
// and a new source each make the next reading fresh.
TEST_F(ProgramClock, APassReadsTheClockOnce) {
  Seen seen;
  QX_ASYNC_CLOCK_SET_SOURCE(HourAhead, &seen);
  QXT_TIME a{}, b{};
  QX_ASYNC_CLOCK_PASS_TIME(&a);
  QX_ASYNC_CLOCK_PASS_TIME(&a);
  EXPECT_EQ(seen.calls.load(), 2);  // outside a pass: every call reads

  CLK_TEST_SET_WALL(kT0, 100);
  QX_ASYNC_CLOCK_PASS_BEGIN();
  EXPECT_EQ(QX_ASYNC_CLOCK_PASS_TIME(&a), 100u);
  CLK_TEST_SET_WALL(kT0 + 5, 200);
  EXPECT_EQ(QX_ASYNC_CLOCK_PASS_TIME(&b), 100u);
  EXPECT_EQ(StampText(b), StampText(a));
  EXPECT_EQ(seen.calls.load(), 3);

  QX_ASYNC_CLOCK_PASS_BEGIN();  // a wait inside a hook runs passes of its own
  EXPECT_EQ(QX_ASYNC_CLOCK_PASS_TIME(&b), 200u);
  QX_ASYNC_CLOCK_PASS_END();
  CLK_TEST_SET_WALL(kT0 + 9, 300);
  EXPECT_EQ(QX_ASYNC_CLOCK_PASS_TIME(&b), 300u);
  Seen other;
  QX_ASYNC_CLOCK_SET_SOURCE(HourAhead, &other);
  CLK_TEST_SET_WALL(kT0 + 10, 400);
  EXPECT_EQ(QX_ASYNC_CLOCK_PASS_TIME(&b), 400u);
  EXPECT_EQ(other.calls.load(), 1);
  QX_ASYNC_CLOCK_PASS_END();

  QX_ASYNC_CLOCK_PASS_TIME(&b);
  EXPECT_EQ(other.calls.load(), 2);
}

TEST_F(ProgramClock, CycleIsTheFrameOfDayOfTheLastReading) {
  CLK_TEST_SET_WALL(kT0, 0);
  QX_ASYNC_CLOCK_TIME(nullptr);
  EXPECT_EQ(QX_ASYNC_CLOCK_CYCLE(), s32(SMPTE_TIME2FRAMES(TC(8, 12, 31, 0))));
  CLK_TEST_ADVANCE(40000);
  EXPECT_EQ(QX_ASYNC_CLOCK_CYCLE(), s32(SMPTE_TIME2FRAMES(TC(8, 12, 31, 0))));  // not read yet
  QX_ASYNC_CLOCK_TIME(nullptr);
  EXPECT_EQ(QX_ASYNC_CLOCK_CYCLE(), s32(SMPTE_TIME2FRAMES(TC(8, 12, 31, 1))));
}

TEST_F(ProgramClock, ReadersOnManyThreadsWhileSourcesChange) {
  Seen a, b;
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      QXT_TIME t{};
      while (!stop.load()) {
        QX_ASYNC_CLOCK_TIME(&t);
        QX_ASYNC_CLOCK_CYCLE();
        reads.fetch_add(1);
      }
    });
  for (int round = 0; round < 200; ++round) {
    Seen &s = round % 2 ? a : b;
    QX_ASYNC_CLOCK_SET_SOURCE(HourAhead, &s);
    QX_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    // Once the source is replaced nobody is inside it any more.
    EXPECT_EQ(s.inside.load(), 0);
  }
  EXPECT_TRUE(WAIT_FOR(reads.load() >= 1000, vexa_test::NoPump));
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(a.inside.load() + b.inside.load(), 0);
}

}  // namespace
