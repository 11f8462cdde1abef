// The timecode reader end to end: a fake reader device on the far end of a pseudo-terminal,
// the reader on the communications layer's own serial pipe, for the polled, line and reader
// protocol forms; the reader locks and delivers the timecodes the device wrote, and the
// station clock on top of it shows the device's time.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../comm/comm_fixture.h"
#include "../comm/serial_fixture.h"
#include "bcdtc100.h"
#include "cls_core.h"
#include "cls_pipes.h"
#include "cls_utils.h"
#include "fake_tc_reader.h"
#include "rtc.h"

namespace {

using namespace vexa_test;

struct Reading {
  std::string time;
  int locked;
};

std::string Text(const SMPTE_TIME &t) {
  Str255 s;
  SMPTE_TIME2STRING(t, s, true);
  return Str(s);
}

class ReaderOnALine : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    _OT_TEST_SET_INET_BACKEND(&comm_test::kOffline);
    far = AddPorts({"ttyTC"})[0];
    ASSERT_GE(far, 0);
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    _RTC_TEST_RESET();
    _TC100_TEST_RESET();
    _CLS_KILL();
    _OT_TEST_SET_INET_BACKEND(nullptr);
    SerialTest::TearDown();
  }

  static TC100_SETTINGS Settings(s16 variant) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_SERIAL;
    STR_SLOT_COPYC(a.serialPort, 33, "ttyTC");
    TC100_SETTINGS s{};
    s.variant = variant;
    CLS_ADR_ENCODE(&a, s.address, false);
    return s;
  }
  static void Record(TC100_READER *, u16 message, const SMPTE_TIME *t, u8 locked, void *me) {
    if (message == kTC100_MSG_READING && t) static_cast<ReaderOnALine *>(me)->got.push_back({Text(*t), locked});
  }
  bool PipeOpen(TC100_READER *r) { return r && r->pipe && CLS_PIPE_IS_OPEN(static_cast<CLS_PIPE *>(r->pipe)); }

  // Runs the device and the program's idle hooks, two ticks a turn, until done() holds. What
  // the device wrote is waited for at the port before the hooks run, so each pass reads
  // whole answers; between turns the test sleeps until the reader writes or 20 ms pass.
  bool Drive(FakeTcReader *device, const std::function<bool()> &done, const char *what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    C_PORT *port = C_CON_FROM_INDEX(0);
    for (;;) {
      if (const size_t n = device ? device->step() : 0)
        if (!WaitWaiting(port, u16(n))) ADD_FAILURE() << "the device's bytes never arrived at the port";
      QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      pollfd p{far, POLLIN, 0};
      ::poll(&p, 1, 20);
      CLK_TEST_ADVANCE_TICKS(2);
    }
  }
  bool Locked() const { return !got.empty() && got.back().locked; }
  std::vector<std::string> Times() const {
    std::vector<std::string> t;
    for (const Reading &r : got) t.push_back(r.time);
    return t;
  }

  int far = -1;
  std::vector<Reading> got;
};

TEST_F(ReaderOnALine, EachFormLocksOnTheTimecodeTheDeviceWrites) {
  struct Case {
    const char *what;
    s16 variant;
    FakeTcReader::Form form;
    bool firstLocked;  // the first reading already counts as locked
  } cases[] = {
      {"polled", kTC100_VARIANT_POLLED, FakeTcReader::Form::kPolled, true},
      {"lines", kTC100_VARIANT_LINE, FakeTcReader::Form::kLine, false},
      {"reader protocol", kTC100_VARIANT_MIRANDA_LR, FakeTcReader::Form::kReaderProtocol, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    got.clear();
    const TC100_SETTINGS s = Settings(c.variant);
    TC100_READER *reader = TC100_NEW(&s, Record, this);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(Drive(nullptr, [&] { return PipeOpen(reader); }, "the reader's serial pipe open"));
    FakeTcReader device(far, c.form);
    device.set_time(10, 0, 0, 0);
    ASSERT_TRUE(Drive(&device, [&] { return Locked() && got.size() >= 3; }, "three readings, the last locked"));
    // Every reading the device wrote was delivered, in order, and nothing else.
    EXPECT_EQ(Times(), device.written());
    EXPECT_EQ(got.front().time, "10:00:00:00");
    EXPECT_EQ(got.front().locked, c.firstLocked);
    if (c.form == FakeTcReader::Form::kReaderProtocol) { EXPECT_TRUE(device.configured()); }
    if (c.form == FakeTcReader::Form::kPolled) { EXPECT_EQ(device.received().substr(0, 1), "L"); }
    _TC100_TEST_RESET();
    C_RECEIVE_FLUSH(C_CON_FROM_INDEX(0));
  }
}

TEST_F(ReaderOnALine, TheStationClockShowsTheDevicesTime) {
  RTC_SETTINGS s{};
  s.source[0] = kRTC_SOURCE_LOCAL;
  s.source[1] = s.source[2] = kRTC_SOURCE_TC_READER;
  s.reader = Settings(kTC100_VARIANT_LINE);
  RTC_CLOCK *clock = RTC_NEW(&s);
  ASSERT_NE(clock, nullptr);
  ASSERT_NE(clock->reader, nullptr);
  ASSERT_TRUE(Drive(nullptr, [&] { return PipeOpen(clock->reader); }, "the reader's serial pipe open"));
  FakeTcReader device(far, FakeTcReader::Form::kLine);
  device.set_time(10, 0, 10, 0);
  ASSERT_TRUE(Drive(&device, [&] { return clock->synced == 1; }, "the station clock synced to the reader"));
  QXT_TIME t{};
  RTC_GET_TIME(clock, &t);
  EXPECT_EQ(Text(t.time), device.written().back());
  EXPECT_EQ(clock->offsetSign, 1);  // the system clock (14:07) is ahead of the device
}

}  // namespace
