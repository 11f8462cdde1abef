// The station clock against a fake master clock on loopback, over the communications layer's
// real packet client: the offset a master answer sets (sign, frames, days) and the fixed
// date, the identification, the next address tried after a failed open, a master that falls
// silent (the link gives up on it and recovers once the master answers again), and one that
// goes away and comes back (the operator is told once of each).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "../comm/comm_fixture.h"
#include "../comm/serial_fixture.h"
#include "cls_client.h"
#include "cls_core.h"
#include "cls_pipes.h"
#include "fake_master_clock.h"
#include "message_texts.h"
#include "rtc.h"

namespace {

using namespace vexa_test;

constexpr u32 kLoopback = 0x7F000001, kLoopback2 = 0x7F000002;

s64 gWall = 0;  // where the wall clock is held

// Time passes by ticks only: the wall clock stays where the test set it, so offsets are exact.
void LetTicksPass() {
  CLK_TEST_ADVANCE_TICKS(15);
  CLK_TEST_SET_WALL(gWall, 0);
}

std::string Text(const QXT_TIME &t) {
  Str255 s;
  SMPTE_TIME2STRING(t.time, s, true);
  return Str(s) + " " + std::to_string(t.day);
}

class MasterLink : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    _OT_TEST_SET_INET_BACKEND(&comm_test::kOffline);
    ASSERT_TRUE(master.listen());
    // The client's own waits (closing drains its queue) let time pass as well.
    _CLS_CLIENT_SET_WAIT_PROC([] {
      _CLS_WAIT_TURN();
      LetTicksPass();
    });
    QXT_TIME now;
    QXT_RTC_GET(&now);
    today = now.day;
    SetSystem(12, 0, 1);
  }
  void TearDown() override {
    _RTC_TEST_RESET();
    _TC100_TEST_RESET();
    _CLS_KILL();
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    _OT_TEST_SET_INET_BACKEND(nullptr);
    SerialTest::TearDown();
  }
  void SetSystem(int h, int m, int s) {
    gWall = kT0 - (kT0 % 86400) + h * 3600 + m * 60 + s;
    CLK_TEST_SET_WALL(gWall, 0);
  }

  RTC_CLOCK *New(u32 options, std::initializer_list<u32> addresses) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_TCPIP;
    STR_SLOT_COPYC(a.host, 64, "master");
    a.port = master.port();
    a.resolved = 1;
    int i = 0;
    for (u32 x : addresses) a.address[i++] = x;
    RTC_SETTINGS s{};
    s.options = options;
    s.source[0] = s.source[1] = s.source[2] = kRTC_SOURCE_MASTER;
    s.reader.variant = kTC100_VARIANT_TEST;
    CLS_ADR_ENCODE(&a, s.master, false);
    clock = RTC_NEW(&s);
    return clock;
  }
  CLS_PIPE *Pipe() { return static_cast<CLS_PIPE *>(RTC_GET_PIPE(clock)); }

  // Runs the program's idle hooks and the master, a quarter second of ticks a turn, until
  // done() holds.
  bool Until(const std::function<bool()> &done, const char *what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      master.step();
      QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      _CLS_WAIT_TURN();
      LetTicksPass();
    }
  }
  QXT_TIME Station() {
    QXT_TIME t{};
    RTC_GET_TIME(clock, &t);
    return t;
  }

  FakeMasterClock master;
  RTC_CLOCK *clock = nullptr;
  s32 today = 0;
};

TEST_F(MasterLink, TheMasterAnswerSetsTheOffset) {
  struct Case {
    const char *what;
    MasterTime time;
    bool longForm;
    u32 options;
    s16 sign;
    u32 frames;
    s16 days;
    bool fixedDate;
  } cases[] = {
      {"behind by a second", {12, 0, 0, 0, 0}, false, 0, 1, 25, 0, false},
      {"a day and two frames ahead", {12, 0, 1, 2, 1}, true, 0, -1, 2, 1, false},
      {"the fixed date", {12, 0, 1, 2, 1}, false, kRTC_OPT_FIXED_DATE, -1, 2, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    master.time = c.time;
    master.time.day += today;
    master.long_form = c.longForm;
    ASSERT_NE(New(c.options, {kLoopback}), nullptr);
    ASSERT_TRUE(Until([&] { return clock->synced == 1; }, "the first answer"));
    EXPECT_EQ(clock->offsetSign, c.sign);
    EXPECT_EQ(clock->offsetFrames, c.frames);
    EXPECT_EQ(clock->offsetDays, c.days);
    const QXT_TIME t = Station();
    EXPECT_EQ(Text({t.time, 0}), Text({{c.time.hours, c.time.minutes, c.time.seconds, c.time.frames}, 0}));
    EXPECT_EQ(t.day, c.fixedDate ? clock->fixedDay : master.time.day);
    EXPECT_TRUE(Until([&] { return master.idents() >= 1; }, "the identification"));
    _RTC_TEST_RESET();
    master.drop();
  }
}

TEST_F(MasterLink, AFailedOpenTriesTheNextAddress) {
  // Nothing listens on the first address; the master is at the second.
  ASSERT_NE(New(0, {kLoopback2, kLoopback}), nullptr);
  ASSERT_TRUE(Until([&] { return clock->synced == 1; }, "an answer from the second address"));
  ASSERT_NE(Pipe(), nullptr);
  EXPECT_EQ(Pipe()->peer.address[0], kLoopback);
  EXPECT_EQ(Pipe()->peer.address[1], 0u);
  EXPECT_EQ(Pipe()->peer.address[3], kLoopback2);
}

TEST_F(MasterLink, ASilentMasterIsGivenUpAndTheLinkRecovers) {
  ASSERT_NE(New(0, {kLoopback}), nullptr);
  ASSERT_TRUE(Until([&] { return clock->synced == 1; }, "the first answer"));
  master.set_silent(true);
  const int asked = master.requests();
  // Unanswered requests are asked again; the keep-alive poll goes unanswered too, so the
  // link is closed.
  ASSERT_TRUE(Until([&] { return master.requests() >= asked + 2; }, "requests made again"));
  ASSERT_TRUE(Until([&] { return clock->synced == 0 && clock->error == 1; }, "the link closed"));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(Pipe()));
  master.drop();
  master.set_silent(false);
  clock->error = 0;
  const int answered = master.answered();
  ASSERT_TRUE(Until([&] { return clock->synced == 1 && master.answered() > answered; }, "the link back"));
  EXPECT_EQ(clock->error, 0);
}

TEST_F(MasterLink, AMasterThatGoesAndComesBackIsReportedOnceEach) {
  ASSERT_NE(New(0, {kLoopback}), nullptr);
  ASSERT_TRUE(Until([&] { return clock->synced == 1; }, "the first answer"));
  DrainEveryMessage();
  master.stop();
  ASSERT_TRUE(Until([&] { return clock->synced == 0 && clock->error == 1; }, "the link closed"));
  // Connecting again is refused a few times (each failure sets the error indication again).
  for (int i = 0; i < 3; ++i) {
    clock->error = 0;
    ASSERT_TRUE(Until([&] { return clock->error == 1; }, "a refused reconnection"));
  }
  ASSERT_TRUE(master.restart());
  const int answered = master.answered();
  ASSERT_TRUE(Until([&] { return clock->synced == 1 && master.answered() >= answered + 3; }, "answers again"));
  EXPECT_EQ(DrainEveryMessage(),
            (std::vector<std::string>{"Connection to Masterclock Suspended", "Connection to Masterclock Resumed"}));
}

}  // namespace
