// The station clock on the test clock: the offset a master answer or a reader frame sets,
// station time with and without the fixed date, the master link's requests, statuses and
// address rotation (through a fake packet client), the jump watch, and the clock source read
// from a second thread while the offset changes.
// ctest-label: tsan
#include "rtc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "../comm/serial_fixture.h"
#include "bytes.h"
#include "qx_async_clock.h"

namespace {

using namespace vexa_test;

// A packet client that records what the clock asks of it. The address record holds its
// four IPv4 addresses at 240 to 252, in host order.
struct FakeClient {
  RTC_DATA_PROC data = nullptr;
  RTC_STATUS_PROC status = nullptr;
  void *clock = nullptr;
  bool online = false;
  bool opening = false;
  std::vector<s32> sent;
  int opens = 0;
  int idents = 0;
  u8 address[456] = {};
};
FakeClient gFake;
int gPipe;  // the fake's pipe is this address

const RTC_CLIENT_PROCS kFakeClient = {
    .Init = [](RTC_DATA_PROC data, RTC_STATUS_PROC status, void *clock) -> void * {
      gFake.data = data;
      gFake.status = status;
      gFake.clock = clock;
      return &gFake;
    },
    .OpenAsync =
        [](void *, const u8 *address) {
          ++gFake.opens;
          if (address != gFake.address) std::memcpy(gFake.address, address, 456);
          return true;
        },
    .Idle = [](void *) {},
    .IsOnline = [](void *) { return gFake.online; },
    .Send =
        [](void *, s32 code, const void *, u32) {
          gFake.sent.push_back(code);
          return true;
        },
    .Pipe = [](void *) -> void * { return &gPipe; },
    .PipeOpening = [](void *) { return gFake.opening; },
    .PipeAddress = [](void *, u8 out[456]) { std::memcpy(out, gFake.address, 456); },
    .SetPipeAddress = [](void *, const u8 in[456]) { std::memcpy(gFake.address, in, 456); },
    .GetAddresses =
        [](const u8 *a, u32 out[4]) {
          for (int i = 0; i < 4; ++i) out[i] = bytes::get_u32_le(a + 240 + 4 * i);
        },
    .SetAddresses =
        [](u8 *a, const u32 in[4]) {
          for (int i = 0; i < 4; ++i) bytes::put_u32_le(a + 240 + 4 * i, in[i]);
        },
    .SendIdent = [](void *) { ++gFake.idents; },
};

// A master answer as the master sends it: time, big-endian day, optionally three words.
void *Answer(SMPTE_TIME t, s32 day, u32 size = 8) {
  auto *p = static_cast<u8 *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  p[0] = t.hours;
  p[1] = t.minutes;
  p[2] = t.seconds;
  p[3] = t.frames;
  if (size >= 8) bytes::put_s32_be(p + 4, day);
  return p;
}

std::string Text(const QXT_TIME &t) {
  Str255 s;
  SMPTE_TIME2STRING(t.time, s, true);
  return Str(s) + " " + std::to_string(t.day);
}

class StationClock : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    gFake = FakeClient{};
    RTC_SET_CLIENT_PROCS(&kFakeClient);
    QXT_TIME now;
    QXT_RTC_GET(&now);
    today = now.day;
  }
  void TearDown() override {
    _RTC_TEST_RESET();
    _TC100_TEST_RESET();
    SerialTest::TearDown();
  }
  // The system clock at that time of day (today, in GMT).
  void SetSystem(int h, int m, int s, s32 dayShift = 0) {
    CLK_TEST_SET_WALL(kT0 - (kT0 % 86400) + h * 3600 + m * 60 + s + dayShift * 86400, 0);
  }
  RTC_CLOCK *New(u32 options, s16 a, s16 b, s16 c, s16 readerVariant = kTC100_VARIANT_TEST) {
    RTC_SETTINGS s{};
    s.options = options;
    s.source[0] = a;
    s.source[1] = b;
    s.source[2] = c;
    s.reader.variant = readerVariant;
    clock = RTC_NEW(&s);
    return clock;
  }
  QXT_TIME Station() {
    QXT_TIME t{};
    RTC_GET_TIME(clock, &t);
    return t;
  }
  std::vector<std::string> Texts() { return DrainEveryMessage(); }

  RTC_CLOCK *clock = nullptr;
  s32 today = 0;
};

TEST_F(StationClock, AMasterAnswerSetsTheOffset) {
  ASSERT_NE(New(0, 2, 2, 2), nullptr);
  ASSERT_EQ(gFake.clock, clock);
  EXPECT_EQ(gFake.opens, 1);
  SetSystem(12, 0, 1);
  gFake.data(clock, kRTC_TIME_REQUEST, Answer({12, 0, 0, 0}, today), 8, &gPipe);
  EXPECT_EQ(clock->offsetSign, 1);
  EXPECT_EQ(clock->offsetFrames, 25u);
  EXPECT_EQ(clock->offsetDays, 0);
  EXPECT_EQ(clock->synced, 1);
  EXPECT_EQ(clock->offsetChanged, 1);
  EXPECT_EQ(Text(Station()), Text({{12, 0, 0, 0}, today}));
  SetSystem(12, 0, 2);
  EXPECT_EQ(Text(Station()), Text({{12, 0, 1, 0}, today}));

  // A master a day and two frames ahead, in the 20-byte form.
  gFake.data(clock, kRTC_TIME_REQUEST, Answer({12, 0, 2, 2}, today + 1, 20), 20, &gPipe);
  EXPECT_EQ(clock->offsetSign, -1);
  EXPECT_EQ(clock->offsetFrames, 2u);
  EXPECT_EQ(clock->offsetDays, 1);
  EXPECT_EQ(Text(Station()), Text({{12, 0, 2, 2}, today + 1}));
  // Another size ends the request and changes nothing.
  clock->requestPending = 1;
  gFake.data(clock, kRTC_TIME_REQUEST, Answer({1, 1, 1, 1}, today, 7), 7, &gPipe);
  EXPECT_EQ(clock->requestPending, 0);
  EXPECT_EQ(clock->offsetDays, 1);
  // Other codes are ignored.
  clock->requestPending = 1;
  gFake.data(clock, 5, Answer({1, 1, 1, 1}, today), 8, &gPipe);
  EXPECT_EQ(clock->requestPending, 1);
}

TEST_F(StationClock, TheFixedDateIsFirstJanuary2005) {
  ASSERT_NE(New(kRTC_OPT_FIXED_DATE, 1, 1, 1), nullptr);
  DT_DATE d{};
  d.year = 2005;
  d.month = 1;
  d.day = 1;
  DT_DATE_TO_GDN(&d);
  for (s32 shift : {0, 400, -4000}) {
    SetSystem(10, 0, 0, shift);
    EXPECT_EQ(Station().day, d.gdn);
  }
  EXPECT_EQ(gFake.clock, nullptr);  // no link unless all three are the master
}

TEST_F(StationClock, RequestsGoOutEveryFiveSecondsAndASilentMasterIsAskedAgain) {
  ASSERT_NE(New(0, 2, 2, 2), nullptr);
  gFake.online = true;
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.sent, std::vector<s32>{kRTC_TIME_REQUEST});
  EXPECT_EQ(clock->requestPending, 1);
  CLK_TEST_ADVANCE_TICKS(299);
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.sent.size(), 1u);
  gFake.data(clock, kRTC_TIME_REQUEST, Answer({12, 0, 0, 0}, today), 8, &gPipe);
  CLK_TEST_ADVANCE_TICKS(1);
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.sent.size(), 2u);
  // No answer: five seconds later the request is given up and made again.
  CLK_TEST_ADVANCE_TICKS(299);
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.sent.size(), 2u);
  CLK_TEST_ADVANCE_TICKS(1);
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.sent.size(), 3u);
  // Offline: connect again to the pipe's address unless it is opening.
  gFake.online = false;
  gFake.opening = true;
  CLK_TEST_ADVANCE_TICKS(300);
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.opens, 1);
  gFake.opening = false;
  CLK_TEST_ADVANCE_TICKS(300);
  _RTC_TM_IDLE(clock);
  EXPECT_EQ(gFake.opens, 2);
}

TEST_F(StationClock, TheLinkStepRestsOnlyWhenThereIsNoLinkToService) {
  // Without a master link and without the monitor nothing needs the step (nobody reads its
  // pass count); with the link it runs in every pass.
  struct Case {
    const char *what;
    s16 source;
    u8 resting;
  };
  for (const Case c : {Case{"local clock", kRTC_SOURCE_LOCAL, kQX_HOOK_REST_UNTIL_WOKEN},
                       Case{"master link", kRTC_SOURCE_MASTER, kQX_HOOK_AWAKE}}) {
    SCOPED_TRACE(c.what);
    gFake = FakeClient{};
    gFake.online = true;
    RTC_SET_CLIENT_PROCS(&kFakeClient);
    ap.running = 1;
    ASSERT_NE(New(0, c.source, c.source, c.source), nullptr);
    auto hook = [&]() -> const QX_HOOK * {
      for (u16 i = 0; i < gCORE->hookCount; ++i)
        if (gCORE->hooks[i].id == clock->linkHook) return &gCORE->hooks[i];
      return nullptr;
    };
    ASSERT_NE(hook(), nullptr);
    for (int pass = 0; pass < 3; ++pass) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    EXPECT_EQ(hook()->resting, c.resting);
    // The link keeps asking its master.
    EXPECT_EQ(gFake.sent.size(), c.source == kRTC_SOURCE_MASTER ? 1u : 0u);
    _RTC_TEST_RESET();
    clock = nullptr;
  }
}

TEST_F(StationClock, LinkStatuses) {
  ASSERT_NE(New(0, 2, 2, 2), nullptr);
  auto set = [](std::array<u32, 4> a) { kFakeClient.SetAddresses(gFake.address, a.data()); };
  auto get = [] {
    std::array<u32, 4> a;
    kFakeClient.GetAddresses(gFake.address, a.data());
    return a;
  };
  gFake.status(&gPipe, kRTC_PIPE_OPENED, clock);
  EXPECT_EQ(gFake.idents, 1);
  gFake.status(&gPipe, kRTC_PIPE_REOPENED, clock);
  EXPECT_EQ(gFake.idents, 2);
  // The master has not answered yet: nothing was resumed, and nothing is lost below.
  EXPECT_TRUE(Texts().empty());

  clock->valid[0] = clock->valid[1] = clock->valid[2] = clock->synced = clock->requestPending = 1;
  set({0, 0xB, 0, 0xD});
  gFake.status(&gPipe, kRTC_PIPE_OPEN_FAILED, clock);
  EXPECT_EQ(get(), (std::array<u32, 4>{0xB, 0, 0xD, 0}));
  EXPECT_EQ(clock->valid[0] + clock->valid[1] + clock->valid[2] + clock->synced + clock->requestPending, 0);
  EXPECT_EQ(clock->error, 1);
  gFake.status(&gPipe, kRTC_PIPE_LOST, clock);
  EXPECT_EQ(get(), (std::array<u32, 4>{0xD, 0, 0xB, 0}));
  EXPECT_TRUE(Texts().empty());
  set({0, 0, 0, 0});
  gFake.status(&gPipe, kRTC_PIPE_OPEN_FAILED, clock);
  EXPECT_EQ(get(), (std::array<u32, 4>{0, 0, 0, 0}));
  clock->error = 0;
  gFake.status(&gPipe, kRTC_PIPE_CLOSED, clock);
  EXPECT_EQ(clock->error, 1);
  EXPECT_EQ(RTC_GET_PIPE(clock), &gPipe);
}

TEST_F(StationClock, TheOperatorHearsOnceWhenTheMasterGoesAndOnceWhenItComesBack) {
  const std::string suspended = "Connection to Masterclock Suspended", resumed = "Connection to Masterclock Resumed";
  ASSERT_NE(New(0, 2, 2, 2), nullptr);
  gFake.online = true;
  auto answer = [&] { gFake.data(clock, kRTC_TIME_REQUEST, Answer({12, 0, 0, 0}, today), 8, &gPipe); };
  auto request = [&] {
    CLK_TEST_ADVANCE_TICKS(300);
    _RTC_TM_IDLE(clock);
  };
  struct Loss {
    const char *what;
    std::function<void()> lose;
  } losses[] = {
      {"an overdue answer", [&] { request(); }},
      {"a closed link", [&] { gFake.status(&gPipe, kRTC_PIPE_CLOSED, clock); }},
      {"a failed open", [&] { gFake.status(&gPipe, kRTC_PIPE_OPEN_FAILED, clock); }},
      {"a lost pipe", [&] { gFake.status(&gPipe, kRTC_PIPE_LOST, clock); }},
  };
  for (const Loss &l : losses) {
    SCOPED_TRACE(l.what);
    request();
    answer();
    request();  // asked again, and this one goes unanswered
    l.lose();
    EXPECT_EQ(Texts(), std::vector<std::string>{suspended});
    // Further failures while the master is away say nothing more.
    request();
    gFake.status(&gPipe, kRTC_PIPE_OPEN_FAILED, clock);
    request();
    gFake.status(&gPipe, kRTC_PIPE_REOPENED, clock);
    EXPECT_TRUE(Texts().empty());
    answer();
    answer();
    EXPECT_EQ(Texts(), std::vector<std::string>{resumed});
  }
  // An answer of another size ends the request but does not bring the master back.
  request();
  request();
  EXPECT_EQ(Texts(), std::vector<std::string>{suspended});
  gFake.data(clock, kRTC_TIME_REQUEST, Answer({12, 0, 0, 0}, today, 12), 12, &gPipe);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(StationClock, ReaderFramesSetTheOffsetInTheFirstHalfOfEachMinute) {
  ASSERT_NE(New(0, 1, 6, 6), nullptr);
  ASSERT_NE(clock->reader, nullptr);
  auto frame = [&](SMPTE_TIME t, u8 locked) { _RTC_TC100_CALLBCK(clock->reader, 1, &t, locked, clock); };
  SetSystem(10, 0, 40);
  frame({10, 0, 31, 0}, 1);  // seconds 31: no offset, but the lock counts
  EXPECT_EQ(clock->lockSeen, 1);
  EXPECT_EQ(clock->offsetSign, 0);
  EXPECT_EQ(clock->lastLocked.seconds, 31);
  frame({10, 0, 30, 0}, 1);
  EXPECT_EQ(clock->offsetSign, 1);
  EXPECT_EQ(clock->offsetFrames, 250u);
  EXPECT_EQ(clock->synced, 1);

  SetSystem(0, 0, 2);
  frame({23, 59, 20, 10}, 1);  // read just before midnight: yesterday's
  EXPECT_EQ(Text(Station()), Text({{23, 59, 20, 10}, today - 1}));
  SetSystem(23, 59, 58);
  frame({0, 0, 1, 0}, 1);  // just after: tomorrow's
  EXPECT_EQ(Text(Station()), Text({{0, 0, 1, 0}, today + 1}));

  frame({0, 0, 2, 0}, 0);  // not locked
  EXPECT_EQ(clock->valid[0] + clock->valid[1], 0);
  EXPECT_EQ(clock->synced, 0);
  _RTC_TC100_CALLBCK(clock->reader, 4, nullptr, 0, clock);
  EXPECT_EQ(clock->error, 1);
}

TEST_F(StationClock, AReaderThatCannotBeMadeLeavesTheLocalClock) {
  RTC_SET_CLIENT_PROCS(nullptr);
  TC100_SET_PIPE_PROCS(nullptr);
  ASSERT_NE(New(0, 1, 6, 6, kTC100_VARIANT_LINE), nullptr);
  EXPECT_EQ(clock->reader, nullptr);
  EXPECT_EQ(clock->settings.source[1], 1);
  EXPECT_EQ(clock->settings.source[2], 1);
}

TEST_F(StationClock, TheJumpWatchReportsJumps) {
  ASSERT_NE(New(kRTC_OPT_JUMP_WATCH, 1, 1, 1), nullptr);
  Texts();
  for (int i = 0; i < 4; ++i) {
    CLK_TEST_ADVANCE(500000);  // steady: half a second in ticks and wall time
    _RTC_JMP_IDLE(clock);
  }
  EXPECT_TRUE(Texts().empty());
  CLK_TEST_ADVANCE_TICKS(29);
  _RTC_JMP_IDLE(clock);  // not yet half a second
  CLK_TEST_ADVANCE_TICKS(1);
  s64 sec = 0;
  s32 us = 0;
  CLK_GET_TIME_OF_DAY(&sec, &us);
  CLK_TEST_SET_WALL(sec - 2, us);
  _RTC_JMP_IDLE(clock);
  const std::vector<std::string> t = Texts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].rfind("Time Jump: -", 0), 0u) << t[0];
  EXPECT_EQ(t[1], "Time Set Back!");
}

TEST_F(StationClock, TheClockSourceSeesOneWholeOffsetFromAnyThread) {
  ASSERT_NE(New(kRTC_OPT_CLOCK_SOURCE, 2, 2, 2), nullptr);
  SetSystem(12, 0, 1);
  const QXT_TIME behind{{12, 0, 0, 0}, today}, ahead{{12, 0, 2, 2}, today + 1};
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      QXT_TIME t;
      QX_ASYNC_CLOCK_TIME(&t);
      const bool ok = std::memcmp(&t, &behind, sizeof t) == 0 || std::memcmp(&t, &ahead, sizeof t) == 0 ||
                      (t.day == today && t.time.hours == 12 && t.time.minutes == 0 && t.time.seconds == 1);
      if (!ok) mixed.fetch_add(1);
    }
    done = true;
  });
  for (int i = 0; !done; ++i) {
    const QXT_TIME &ref = i % 2 ? ahead : behind;
    gFake.data(clock, kRTC_TIME_REQUEST, Answer(ref.time, ref.day), 8, &gPipe);
  }
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
