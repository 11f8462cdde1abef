// The serial timecode reader on a pseudo-terminal line, for each variant: readings and their
// lock judgement on the test clock, bad lines, input overflow, the set-up strings on the
// line, the generator's output, the test source and reconnection after a closed pipe.
#include "bcdtc100.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../comm/serial_fixture.h"
#include "bytes.h"
#include "qx_timer.h"

namespace {

using namespace vexa_test;

// A pipe over the serial connection API, standing in for the pipe layer's serial pipes. The
// address is a peer address record: kind at 454, the serial port's name at 388.
struct TestPipe {
  C_PORT *port = nullptr;
  TC100_PIPE_STATUS_PROC status = nullptr;
  void *owner = nullptr;
  int reconnects = 0;
  QXT_TIME reconnectAt{};
};
std::vector<std::unique_ptr<TestPipe>> gPipes;

bool SerialName(const u8 *address, StringPtr name) {
  if (bytes::get_s16_le(address + 454) != 3) return false;
  std::memcpy(name, address + 388, address[388] + 1u);
  return true;
}

const TC100_PIPE_PROCS kTestPipes = {
    .New = [](const u8 *, TC100_PIPE_STATUS_PROC status, void *owner) -> void * {
      auto p = std::make_unique<TestPipe>();
      p->status = status;
      p->owner = owner;
      gPipes.push_back(std::move(p));
      return gPipes.back().get();
    },
    .OpenAsync =
        [](void *pipe, const u8 *address) {
          Str255 name;
          if (!SerialName(address, name)) return false;
          auto *p = static_cast<TestPipe *>(pipe);
          p->port = C_OPEN(C_INDEX_FROM_NAME(name), nullptr);
          return p->port != nullptr;
        },
    .Idle = [](void *) {},
    .Count = [](void *pipe) -> u32 { return C_GETINPUTSIZE_CON(static_cast<TestPipe *>(pipe)->port); },
    .Read =
        [](void *pipe, void *buffer, u32 *count) {
          u16 n = u16(*count);
          const bool ok = C_RECEIVE_DATA(static_cast<TestPipe *>(pipe)->port, kC_DATA_RAW, buffer, &n, *count);
          *count = n;
          return ok;
        },
    .WritePstr = [](void *pipe, ConstStringPtr text) {
      return C_SEND_DATA(static_cast<TestPipe *>(pipe)->port, kC_DATA_PSTR, text, nullptr);
    },
    .Reconnect =
        [](void *pipe, const QXT_TIME *at) {
          auto *p = static_cast<TestPipe *>(pipe);
          ++p->reconnects;
          p->reconnectAt = *at;
        },
    .SerialPortName = SerialName,
};

struct Reading {
  u16 message;
  std::string time;  // "HH:MM:SS:FF", empty without a reading
  int locked;
  bool operator==(const Reading &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Reading &r) {
  return o << "{" << r.message << " " << r.time << " " << r.locked << "}";
}

std::string Text(const SMPTE_TIME &t) {
  Str255 s;
  SMPTE_TIME2STRING(t, s, true);
  return Str(s);
}

class TcReader : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    far = AddPorts({"ttyTC"})[0];
    ASSERT_TRUE(C_INIT());
    TC100_SET_PIPE_PROCS(&kTestPipes);
  }
  void TearDown() override {
    _TC100_TEST_RESET();
    gPipes.clear();
    SerialTest::TearDown();
  }

  TC100_READER *New(s16 variant) {
    TC100_SETTINGS s{};
    s.variant = variant;
    bytes::put_s16_le(s.address + 454, 3);
    SetCounted(s.address + 388, "ttyTC");
    reader = TC100_NEW(&s, [](TC100_READER *, u16 msg, const SMPTE_TIME *t, u8 locked, void *me) {
      static_cast<TcReader *>(me)->got.push_back({msg, t ? Text(*t) : "", locked});
    }, this);
    return reader;
  }

  // What the reader wrote to the line, once n bytes came (or the deadline passed).
  std::string Line(std::size_t n) { return ReadFarEnd(far, n); }
  // Nothing more was written.
  bool LineQuiet() {
    pollfd p{far, POLLIN, 0};
    return ::poll(&p, 1, 50) == 0;
  }

  // Puts bytes on the line, sleeps until all of them wait at the port, then runs one pass.
  void Feed(const std::string &bytes) {
    ASSERT_EQ(::write(far, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_TRUE(WaitWaiting(C_CON_FROM_INDEX(0), u16(bytes.size()))) << "waiting for the bytes at the port";
    _TC100_IDLE(reader);
  }
  std::vector<Reading> Take() { return std::exchange(got, {}); }

  // Messages as "text code".
  std::vector<std::string> Messages() {
    while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
    std::vector<std::string> out;
    for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
      const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
      for (u16 k = 0; k <= m->repeat; ++k) out.push_back(Str(m->text) + " " + std::to_string(m->code));
    }
    QX_CORE_ERROR_HISTORY_CLEAR();
    return out;
  }

  int far = -1;
  TC100_READER *reader = nullptr;
  std::vector<Reading> got;
};

TEST_F(TcReader, CreationSetsTheLineAndRegistersTheHook) {
  C_PORT *port = C_CON_FROM_INDEX(0);
  port->baud = 14;
  port->parity = 2;
  port->dataBits = 3;
  port->stopBits = 3;
  ASSERT_NE(New(kTC100_VARIANT_LINE), nullptr);
  EXPECT_EQ(port->baud, 9);
  EXPECT_EQ(port->dataBits, 4);
  EXPECT_EQ(port->parity, 1);
  EXPECT_EQ(port->stopBits, 1);
  EXPECT_EQ(port->packetSize, 4000);
  EXPECT_EQ(port->state, kC_STATE_OPEN);
  EXPECT_EQ(gTCHS, reader);
  EXPECT_EQ(reader->bufferWatch, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Initializing TC lock 4"});
  // Without the pipe layer there is no connection, so no reader.
  TC100_SET_PIPE_PROCS(nullptr);
  reader = nullptr;
  EXPECT_EQ(New(kTC100_VARIANT_POLLED), nullptr);
}

TEST_F(TcReader, PolledReadersAskAgainAtOnce) {
  ASSERT_NE(New(kTC100_VARIANT_POLLED), nullptr);
  _TC100_IDLE(reader);  // nothing waits and the poll timer is due
  EXPECT_EQ(Line(1), "L");
  _TC100_IDLE(reader);
  EXPECT_TRUE(LineQuiet());  // not again within 2 s
  Feed("L10:00:00:00");
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "10:00:00:00", 1}}));
  EXPECT_EQ(Line(1), "L");
  Feed("L10:00:00:00");  // the same reading is dropped
  EXPECT_TRUE(Take().empty());
  CLK_TEST_ADVANCE_TICKS(120);
  Feed("V10:0x:00:01");  // a broken reading is dropped
  _TC100_IDLE(reader);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Line(1), "L");
}

TEST_F(TcReader, Variant3SendsItsStartString) {
  ASSERT_NE(New(kTC100_VARIANT_POLLED_START), nullptr);
  EXPECT_EQ(Line(11), "U23580000\rG");
}

TEST_F(TcReader, LineReaderLocksOnContinuity) {
  ASSERT_NE(New(kTC100_VARIANT_LINE), nullptr);
  Feed("10:00:00:00\r");
  Feed("10:00:00:01\r");
  CLK_TEST_ADVANCE_TICKS(10);
  Feed("10:00:00:03\r");  // two frames on keep the lock
  Feed("10:00:00:03\r");  // the same reading is dropped
  Feed("23:59:59:24\r");
  Feed("00:00:00:00\r");  // backwards
  CLK_TEST_ADVANCE_TICKS(9);
  Feed("00:00:00:01\r");
  CLK_TEST_ADVANCE_TICKS(1);
  Feed("00:00:00:02\r");
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "10:00:00:00", 0},
                                          {1, "10:00:00:01", 0},
                                          {1, "10:00:00:03", 1},
                                          {1, "23:59:59:24", 0},
                                          {1, "00:00:00:00", 0},
                                          {1, "00:00:00:01", 0},
                                          {1, "00:00:00:02", 1}}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Initializing TC lock 4"});
}

TEST_F(TcReader, LineReaderLogsEachBadLineOnce) {
  ASSERT_NE(New(kTC100_VARIANT_LINE), nullptr);
  Messages();
  Feed("30:00:00:00\r");
  Feed("12:61:00:00\r12:00:00:00x\r");
  Feed("12:00:00:00\r");
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "12:00:00:00", 0}}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Parser Error 0", "Parser Error 0", "Parser Error 0"}));
}

TEST_F(TcReader, ReaderProtocolLinesAndItsSetupSequence) {
  ASSERT_NE(New(kTC100_VARIANT_MIRANDA_LR), nullptr);
  _TC100_IDLE(reader);
  const std::string setup = "\x13R*>0\rRF>0\rRT>1\rRU>0\rRS>1\rRM>1\r\x11";
  EXPECT_EQ(Line(32), setup);
  Feed("10000000 +any\r");
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "10:00:00:00", 1}}));
  Feed("10000001-+\r");
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(reader->locked, 1);
  // While valid lines arrive the setup sequence is not repeated.
  CLK_TEST_ADVANCE_TICKS(119);
  _TC100_IDLE(reader);
  EXPECT_TRUE(LineQuiet());
  CLK_TEST_ADVANCE_TICKS(1);
  _TC100_IDLE(reader);
  EXPECT_EQ(Line(32), setup);
}

TEST_F(TcReader, OverflowIsReportedAndOnlyTheTailDecoded) {
  ASSERT_NE(New(kTC100_VARIANT_MIRANDA_LR), nullptr);
  Messages();
  // 40 bytes: the first line lies before the last 30, the second within them.
  const std::string first = "11000000 +" + std::string(5, '.') + "\r";
  const std::string second = "12000000 +" + std::string(7, '.') + "\r";
  const std::string chunk = first + std::string(40 - first.size() - second.size() - 3, 'x') + "99\r" + second;
  ASSERT_EQ(chunk.size(), 40u);
  Feed(chunk);
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "12:00:00:00", 1}, {4, "", 0}}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Buffer Full 40"});
  EXPECT_EQ(reader->locked, 0);
}

TEST_F(TcReader, FifteenBytesOverflowTheOtherVariantsButNotTheLineReader) {
  ASSERT_NE(New(kTC100_VARIANT_POLLED_2), nullptr);
  Messages();
  Feed(std::string(15, 'x'));
  EXPECT_EQ(Take(), std::vector<Reading>({{4, "", 0}}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Buffer Full 15"});
  _TC100_TEST_RESET();
  TC100_SET_PIPE_PROCS(&kTestPipes);
  C_PORT *port = C_CON_FROM_INDEX(0);
  C_RECEIVE_FLUSH(port);
  ASSERT_NE(New(kTC100_VARIANT_LINE), nullptr);
  Messages();
  Feed("10:00:00:00\r10:00:00:01\r");
  EXPECT_EQ(Take().size(), 2u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TcReader, TheDefaultParserLocksOnContinuity) {
  ASSERT_NE(New(9), nullptr);  // a variant without a parser of its own
  Feed("V01:02:03:04");
  Feed("V01:02:03:05");
  CLK_TEST_ADVANCE_TICKS(10);
  Feed("V01:02:03:06");
  Feed("V01:02:03:08");
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "01:02:03:04", 0},
                                          {1, "01:02:03:05", 0},
                                          {1, "01:02:03:06", 1},
                                          {1, "01:02:03:08", 0}}));
}

TEST_F(TcReader, TheTestSourceRunsBehindTheClock) {
  ASSERT_NE(New(kTC100_VARIANT_TEST), nullptr);
  EXPECT_EQ(reader->pipe, nullptr);
  EXPECT_TRUE(gPipes.empty());
  _TC100_IDLE(reader);
  _TC100_IDLE(reader);
  CLK_TEST_ADVANCE(40000);  // one frame at 25 a second
  _TC100_IDLE(reader);
  // 14:07:09:00 less 1500 frames (one minute).
  EXPECT_EQ(Take(), std::vector<Reading>({{1, "14:06:09:00", 1}, {1, "14:06:09:01", 1}}));
}

TEST_F(TcReader, TheGeneratorWritesTheTime) {
  ASSERT_NE(New(kTC100_VARIANT_GENERATOR), nullptr);
  _TC100_IDLE(reader);
  EXPECT_EQ(Line(12), "14:07:09:00\r");
  _TC100_IDLE(reader);
  EXPECT_TRUE(LineQuiet());
  CLK_TEST_ADVANCE(40000);
  _TC100_IDLE(reader);
  EXPECT_EQ(Line(12), "14:07:09:01\r");
  EXPECT_TRUE(Take().empty());
}

TEST_F(TcReader, AClosedOrFailedPipeReconnectsThreeSecondsLater) {
  ASSERT_NE(New(kTC100_VARIANT_LINE), nullptr);
  TestPipe *p = gPipes.back().get();
  for (s32 code : {1, 2, 3, 6}) p->status(p, code, p->owner);
  EXPECT_EQ(p->reconnects, 0);
  p->status(p, kTC100_PIPE_CLOSED, p->owner);
  p->status(p, kTC100_PIPE_OPEN_FAILED, p->owner);
  EXPECT_EQ(p->reconnects, 2);
  EXPECT_EQ(Text(p->reconnectAt.time), "14:07:12:00");
}

}  // namespace
