// The modem dialogue against a scripted modem on a pseudo-terminal: reply matching, dialling
// (connect, the modem's failure replies, the time-outs), the dial characters a number may
// hold, answering calls, a lost carrier and hanging up.
#include <gtest/gtest.h>

#include <chrono>

#include "connect_ser.h"
#include "fake_modem.h"
#include "serial_fixture.h"

namespace {

using namespace vexa_test;

class SerialModem : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    far = AddPorts({"modem"})[0];
    ASSERT_TRUE(C_INIT());
    port = C_CON_FROM_INDEX(0);
    port->modem = 1;
    SetCounted(port->phone, "0,");
    modem = std::make_unique<FakeModem>(far);
  }
  void TearDown() override {
    // The modem goes while its line is still there; time passes for the hang-up of a port
    // still open.
    modem.reset();
    PassTimeWhileWaiting(60);
    SerialTest::TearDown();
  }

  // Each yield of a waiting call lets `ticks` pass on the test clock.
  static inline u32 gTicksPerYield = 0;
  void PassTimeWhileWaiting(u32 ticks) {
    gTicksPerYield = ticks;
    QX_GUI_PROCS procs{};
    procs.loopSystemNullEvents = [] { CLK_TEST_ADVANCE_TICKS(gTicksPerYield); };
    QX_CORE_SET_GUI_PROCS(&procs);
  }

  // A wait that would never end (a number dialled that no modem answers, the test clock
  // standing) ends after a generous real-time deadline: from then each yield lets a minute of
  // the test clock pass, so the call returns and the test fails by its assertions.
  static inline std::chrono::steady_clock::time_point gDeadline;
  void WaitsEndAfter(std::chrono::seconds limit) {
    gDeadline = std::chrono::steady_clock::now() + limit;
    QX_GUI_PROCS procs{};
    procs.loopSystemNullEvents = [] {
      if (std::chrono::steady_clock::now() > gDeadline) CLK_TEST_ADVANCE_TICKS(3600);
    };
    QX_CORE_SET_GUI_PROCS(&procs);
  }

  // Steps the dial until it ends or `until` holds; answers the last step's result.
  template <class F> s16 StepDial(F until) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const s16 r = C_OPEN_ASYNC_TEST(port);
      if (r != 1 || until() || std::chrono::steady_clock::now() >= end) return r;
      _C_WAIT_INPUT(port);
    }
  }
  s16 StepDial() {
    return StepDial([] { return false; });
  }
  // Dials the number after the modem answers the dial with the reply.
  C_PORT *Dial(const char *reply, const char *digits = "1") {
    modem->Answer("ATD", reply);
    Counted number{std::string(digits)};
    return C_OPEN(0, number);
  }

  int far = -1;
  C_PORT *port = nullptr;
  std::unique_ptr<FakeModem> modem;
};

TEST(SerialReplyMatch, PatternsCompleteByteByByte) {
  const struct {
    const char *pattern, *input;
    int matches;
  } cases[] = {
      {"OK\r\n", "OK\r\n", 1},
      {"OK\r\n", "xxOK\r\nOK\r\n", 2},
      {"OK\r\n", "OOK\r\n", 1},  // a repeat of the previous character keeps the place
      {"CONNECT ~~~~\r\n", "CONNECT 9600\r\n", 1},
      {"CONNECT ~~~~~\r\n", "CONNECT 9600\r\n", 0},
      {"CONNECT ~~~~~\r\n", "CONNECT 19200\r\n", 1},
      {"CONNECT ~~~~\r\n", "CONNECT 19200\r\n", 1},
      {"CONNECT ~~~~\r\n", "CONNECT 960\r\n", 0},
      {"NO CARRIER\r\n", "NNO CARRIER\r\n", 1},
      // The byte that broke a match is not tried against the first character again.
      {"NO CARRIER\r\n", "NONO CARRIER\r\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " <- " + c.input);
    C_REPLY_MATCH m;
    C_SETUP_WF(&m, Counted(c.pattern));
    int n = 0;
    for (const char *p = c.input; *p; ++p) n += C_TEST_WF(&m, u8(*p));
    EXPECT_EQ(n, c.matches);
  }
}

TEST_F(SerialModem, DialsAndConnects) {
  ASSERT_EQ(Dial("CONNECT 9600\r\n", "5551234"), port);
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"AT", "ATE0Q0V1X4&K3\\N0", "ATDT0,5551234"}));
  EXPECT_EQ(RecordedWaits(), (std::vector<int>{15, 15, 25, 200}));
  EXPECT_EQ(port->modemState->connected, 1);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Modems Connected"});
}

TEST_F(SerialModem, PulseDiallingAndNoInitString) {
  port->dialMode = 1;
  port->initString[0] = 0;
  ASSERT_EQ(Dial("CONNECT 115200\r\n", "7"), port);
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"AT", "ATDP0,7"}));
}

TEST_F(SerialModem, TheModemsFailureRepliesEndTheDial) {
  const struct {
    const char *reply, *text;
  } cases[] = {{"NO CARRIER\r\n", "No carrier"}, {"NO DIALTONE\r\n", "No dial tone"}, {"BUSY\r\n", "Busy"},
               {"NO ANSWER\r\n", "No answer"},   {"ERROR\r\n", "Modem error"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(Dial(c.reply), nullptr);
    EXPECT_EQ(port->state, kC_STATE_CLOSED);
    EXPECT_EQ(port->modemState, nullptr);
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{c.text});
  }
}

TEST_F(SerialModem, ADialWithoutConnectIsGivenUpAfterSixtySeconds) {
  for (const char *reply : {"", "CONNECT 960\r\n", "CONNECT\r\n"}) {
    SCOPED_TRACE(reply);
    modem->Answer("ATD", reply);
    Str31 number;
    SetCounted(number, "1");
    const int before = int(modem->Commands().size());
    ASSERT_EQ(C_OPEN_ASYNC(0, number), port);
    ASSERT_EQ(StepDial([&] { return port->modemStep == 5; }), 1);
    ASSERT_TRUE(modem->WaitReceived("ATDT0,1\r"));
    CLK_TEST_ADVANCE_TICKS(3599);
    EXPECT_EQ(C_OPEN_ASYNC_TEST(port), 1);
    EXPECT_EQ(port->modemStep, 5);
    CLK_TEST_ADVANCE_TICKS(1);
    EXPECT_EQ(StepDial(), -1);
    EXPECT_EQ(port->state, kC_STATE_CLOSED);
    // A lone carriage return stops the dialling.
    EXPECT_TRUE(modem->WaitCommand("", before + 4));  // "AT", the init string, the dial, "\r"
    EXPECT_EQ(modem->Commands().back(), "");
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Modem timeout"});
  }
}

TEST_F(SerialModem, AModemThatNeverSaysOkIsGivenUpAfterTwentySeconds) {
  modem->Answer("AT", "");
  Str31 number;
  SetCounted(number, "1");
  ASSERT_EQ(C_OPEN_ASYNC(0, number), port);
  ASSERT_TRUE(modem->WaitCommand("AT"));
  CLK_TEST_ADVANCE_TICKS(1200);
  EXPECT_EQ(StepDial(), -1);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Modem timeout"});
}

TEST_F(SerialModem, NumbersAreCheckedAndCut) {
  WaitsEndAfter(std::chrono::seconds(20));
  Str31 empty = {0};
  EXPECT_EQ(C_OPEN(0, empty), nullptr);
  EXPECT_EQ(port->fd, 0);  // the device was not touched

  // Only dial characters: anything else could run further modem commands.
  for (const char *bad : {"123\rATH", "1;ATZ", "12+++", "(030) 1234", "12-34", "9ABCD", "9w1", "1&F"}) {
    SCOPED_TRACE(bad);
    Counted number{std::string(bad)};
    EXPECT_EQ(C_OPEN(0, number), nullptr);
    EXPECT_EQ(port->fd, 0);
    EXPECT_EQ(DrainMessages(),
              std::vector<std::string>{"[SER] Refused to dial a number with characters other than dial characters"});
  }
  SetCounted(port->phone, "0;");
  Str31 fine;
  SetCounted(fine, "1");
  EXPECT_EQ(C_OPEN(0, fine), nullptr);
  EXPECT_TRUE(modem->Commands().empty());
  DrainMessages();

  SetCounted(port->phone, "9W");
  modem->Answer("ATD", "CONNECT 2400\r\n");
  const std::string forty = "030 1234 5678,,*#!@TPW0123456789012345";
  Counted number(forty);
  ASSERT_EQ(C_OPEN(0, number), port);
  EXPECT_EQ(number.b[0], 31);  // cut in place
  EXPECT_EQ(modem->Commands().back(), "ATDT9W" + forty.substr(0, 31));
}

TEST_F(SerialModem, AnsweringACall) {
  modem->Answer("ATA", "");
  C_PORT *p = C_LISTEN(0);
  ASSERT_EQ(p, port);
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"AT", "ATE0Q0V1X4&K3\\N0", "ATS0=0"}));
  EXPECT_EQ(RecordedWaits(), (std::vector<int>{25, 25}));
  EXPECT_EQ(port->modem, 1);

  auto listen_until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool accepted = false;
    while (!done() && std::chrono::steady_clock::now() < end) {
      accepted = C_LISTEN_DONE(p) || accepted;
      _C_WAIT_INPUT(p);
    }
    return accepted;
  };
  modem->Send("RING\r\n");
  EXPECT_FALSE(listen_until([&] { return modem->WaitCommand("ATA", 1, 0); }));
  // The number of messages so far (repeats included), without clearing them.
  auto seen = [] {
    while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
    int n = 0;
    for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) n += 1 + QX_CORE_ERROR_HISTORY_GET(i)->repeat;
    return n;
  };
  modem->Send("RING\r\n");
  EXPECT_FALSE(listen_until([&] { return seen() == 2; }));
  modem->Send("NO CARRIER\r\n");
  EXPECT_FALSE(listen_until([&] { return C_GETINPUTSIZE_CON(p) == 0 && port->modemState->answered == 0; }));
  // The next call is answered again, and connects.
  modem->Send("RING\r\n");
  EXPECT_FALSE(listen_until([&] { return modem->WaitCommand("ATA", 2, 0); }));
  EXPECT_EQ(modem->Commands().size(), 5u);  // one "ATA" for each call
  modem->Send("CONNECT 19200\r\n");
  EXPECT_TRUE(listen_until([&] { return port->modemState->connected == 1; }));
  // The two rings of the first call are one entry of the history, repeated.
  EXPECT_EQ(DrainMessages(), (std::vector<std::string>{"Ring...", "Connection failed, restoring modem...", "Ring...",
                                                       "Modem Connected..."}));
}

TEST_F(SerialModem, NoCarrierInTheDataEndsTheConnection) {
  ASSERT_EQ(Dial("CONNECT 9600\r\n"), port);
  modem->Send("data\r\nNO CARRIER\r\nmore");
  ASSERT_TRUE(WaitWaiting(port, 22));
  u8 buf[64];
  u16 n = 0;
  EXPECT_FALSE(C_RECEIVE_DATA(port, kC_DATA_RAW, buf, &n, sizeof buf));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(port->modemState->connected, 0);
}

TEST_F(SerialModem, AnswerPreparationGivesUpAfterTwentySeconds) {
  modem->Answer("ATE0", "");
  PassTimeWhileWaiting(60);
  EXPECT_EQ(C_LISTEN(0), nullptr);
  EXPECT_EQ(port->state, kC_STATE_CLOSED);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Modem timeout"});
}

TEST_F(SerialModem, HangingUp) {
  ASSERT_EQ(Dial("CONNECT 9600\r\n"), port);
  DrainMessages();
  C_PORT *p = port;
  C_CLOSE_ASYNC(&p);
  EXPECT_EQ(port->modemState, nullptr);
  ASSERT_TRUE(modem->WaitReceived("+++"));
  CLK_TEST_ADVANCE_TICKS(179);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(&p), 1);
  EXPECT_EQ(port->modemStep, 1);
  CLK_TEST_ADVANCE_TICKS(1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(&p), 1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(&p), 1);
  ASSERT_TRUE(modem->WaitReceived("+++ATH0\r"));
  CLK_TEST_ADVANCE_TICKS(600);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(&p), 1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(&p), 0);
  EXPECT_EQ(port->state, kC_STATE_CLOSED);
  EXPECT_EQ(port->fd, 0);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Modems Disonnected"});
}

}  // namespace
