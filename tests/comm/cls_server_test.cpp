// The packet server on its own: the idle budget and its rotating cursor over quiet pipes,
// which addresses designate the server itself, a transport this system lacks, and a server
// answering on a serial port (a pseudo-terminal pair; the test carries the line).
#include "cls_server.h"

#include "cls_client.h"
#include "comm_fixture.h"
#include "serial_fixture.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;

class Server : public CommTest {
 protected:
  void TearDown() override {
    if (server) CLS_SERVER_KILL(server);
    CommTest::TearDown();
  }
  // A server just made: its listener is not bound yet.
  void Init(u16 pipes, u32 transports = kCLS_SERVER_TCPIP) {
    CLS_SERVER_SETUP setup{};
    setup.transports = transports;
    setup.tcpPipes = pipes;
    setup.appleTalkPipes = 3;
    server = CLS_SERVER_INIT(&setup, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(server, nullptr);
  }
  // A TCP/IP server whose pipes exist (they are made once the listener is bound).
  void Start(u16 pipes, u32 transports = kCLS_SERVER_TCPIP) {
    ASSERT_NO_FATAL_FAILURE(Init(pipes, transports));
    ASSERT_TRUE(WaitFor([&] { return CLS_EARS_IDLE(server->ears), server->setup.tcpPort != 0; }, "the listener"));
  }
  int Index(const CLS_PIPE *p) const {
    int i = 1;
    for (const CLS_PIPE *q = server->pipes; q; q = reinterpret_cast<CLS_PIPE *>(q->links.next), ++i)
      if (q == p) return i;
    return 0;
  }
  int Count() const {
    int n = 0;
    for (const CLS_PIPE *q = server->pipes; q; q = reinterpret_cast<CLS_PIPE *>(q->links.next)) ++n;
    return n;
  }
  CLS_SERVER *server = nullptr;
};

TEST_F(Server, TheIdleBudgetIsTheRootOfThePipeCountAndAtLeastFive) {
  struct Case {
    u16 pipes, budget;
  } cases[] = {{100, 10}, {10, 5}, {1, 5}, {36, 6}, {35, 5}};
  for (const Case &c : cases) {
    CLS_SERVER_SETUP setup{};
    setup.tcpPipes = c.pipes;  // no transport: nothing is made, the budget is all that counts
    CLS_SERVER *s = CLS_SERVER_INIT(&setup, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->budget, c.budget) << c.pipes << " pipes";
    CLS_SERVER_KILL(s);
  }
}

TEST_F(Server, QuietPipesShareTheBudgetAndTheCursorStaysOnTheLastServed) {
  Start(10);
  ASSERT_EQ(Count(), 10);
  ASSERT_EQ(server->budget, 5);
  server->cursor = nullptr;
  // Pipes 1-5, then 5-9, then 9, 10, 1, 2, 3: each step starts on the pipe that used the last unit.
  const int expected[] = {5, 9, 3, 7};
  for (int want : expected) {
    CLS_SERVER_IDLE(server);
    EXPECT_EQ(Index(server->cursor), want);
  }
  // A pipe with work is served on top of the budget: from 7 the units go to 7, 8, 10, 1, 2.
  CLS_PIPE *busy = server->pipes;
  for (int i = 1; i < 9; ++i) busy = reinterpret_cast<CLS_PIPE *>(busy->links.next);
  busy->serverActivity = 1;
  CLS_SERVER_IDLE(server);
  EXPECT_EQ(Index(server->cursor), 2);
  EXPECT_EQ(busy->serverActivity, 0) << "pipe 9 was served";
}

// The pass that learns the bound port did work (it made the pipes): a caller that sleeps
// only after quiet passes must not wait out a slice for the port it already has.
TEST_F(Server, TheListenersIdleAnswersWorkOnceOnThePassThatLearnsItsPort) {
  ASSERT_NO_FATAL_FAILURE(Init(2));
  int worked = 0;
  bool workedWhenLearnt = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        const bool work = CLS_EARS_IDLE(server->ears) != 0;
        worked += work;
        if (server->setup.tcpPort != 0) workedWhenLearnt = work;
        return server->setup.tcpPort != 0;
      },
      "the listener"));
  EXPECT_TRUE(workedWhenLearnt);
  EXPECT_EQ(worked, 1);
  EXPECT_EQ(CLS_EARS_IDLE(server->ears), 0) << "a bound listener has nothing more to do";
  EXPECT_EQ(Count(), 2);
}

TEST_F(Server, AnAddressIsTheServerOnlyWithItsPortOnThisMachine) {
  Start(1);
  const u32 here = CLS_GET_LOCAL_IPADR(nullptr, nullptr);
  auto address = [&](u16 kind, u16 port, u32 ip) {
    CLS_ADR a = TcpAddress(port);
    a.kind = kind;
    a.resolved = 1;
    a.address[0] = ip;
    return a;
  };
  struct Case {
    const char *what;
    CLS_ADR adr;
    bool self;
  } cases[] = {
      {"this machine on the server's port", address(kCLS_KIND_TCPIP, server->setup.tcpPort, here), true},
      {"this machine on another port", address(kCLS_KIND_TCPIP, u16(server->setup.tcpPort + 1), here), false},
      {"another machine on the server's port", address(kCLS_KIND_TCPIP, server->setup.tcpPort, here + 1), false},
      {"an AppleTalk address", address(kCLS_KIND_APPLETALK, server->setup.tcpPort, here), false},
  };
  for (Case &c : cases) EXPECT_EQ(CLS_SERVER_IS_ADRES_OK(server, &c.adr), c.self) << c.what;
  // A name that cannot be resolved designates nothing.
  CLS_ADR unknown = TcpAddress(server->setup.tcpPort, "nowhere.invalid");
  EXPECT_FALSE(CLS_SERVER_IS_ADRES_OK(server, &unknown));
  // Without TCP/IP the server is no TCP/IP address at all.
  server->setup.transports = kCLS_SERVER_SERIAL;
  CLS_ADR self = address(kCLS_KIND_TCPIP, server->setup.tcpPort, here);
  EXPECT_FALSE(CLS_SERVER_IS_ADRES_OK(server, &self));
}

TEST_F(Server, AppleTalkIsRefusedOnceWithItsReasonAndTcpStillServes) {
  Start(2, kCLS_SERVER_APPLETALK | kCLS_SERVER_TCPIP);
  EXPECT_TRUE(Logged("AppleTalk is not available on this system"));
  EXPECT_EQ(Count(), 2) << "the TCP/IP pipes only";
  for (const CLS_PIPE *p = server->pipes; p; p = reinterpret_cast<CLS_PIPE *>(p->links.next))
    EXPECT_EQ(p->kind, kCLS_KIND_TCPIP);
}

// ---- on a serial port -----------------------------------------------------------------------

constexpr u32 kASK = 0x41534B20;     // 'ASK '
constexpr u32 kANSWER = 0x414E5352;  // 'ANSR'
CLS_SERVER *gSerialServer = nullptr;
std::vector<std::string> gAnswers;

void Answer(void *, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  if (code == kASK) CLS_SERVER_SEND(gSerialServer, pipe, data, kANSWER, size);
  MEM_DISPOSE_PTR(&data);
}
void TakeAnswer(void *, u32 code, void *data, u32 size, CLS_PIPE *) {
  if (code == kANSWER) gAnswers.emplace_back(static_cast<char *>(data), size);
  MEM_DISPOSE_PTR(&data);
}

class SerialServer : public vexa_test::SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    _OT_TEST_SET_INET_BACKEND(&comm_test::kOffline);
    _C_KILL(nullptr);  // a port list an earlier test of this process built has no test ports
    const std::vector<int> ends = AddPorts({"left", "right"});
    farLeft = ends[0];
    farRight = ends[1];
    ASSERT_GE(farLeft, 0);
    ASSERT_GE(farRight, 0);
    ASSERT_TRUE(CLS_INIT());
    gAnswers.clear();
  }
  void TearDown() override {
    if (client) CLS_CLIENT_KILL(client);
    if (gSerialServer) CLS_SERVER_KILL(gSerialServer);
    gSerialServer = nullptr;
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    _CLS_KILL();
    _OT_TEST_SET_INET_BACKEND(nullptr);
    SerialTest::TearDown();
  }
  static void Line() {
    vexa_test::Carry(gSelf->farLeft, gSelf->farRight);
    vexa_test::Carry(gSelf->farRight, gSelf->farLeft);
  }
  bool Drive(const std::function<bool()> &done, const char *what) {
    return vexa_test::DriveLine(
        farLeft, farRight,
        [&] {
          CLS_SERVER_IDLE(gSerialServer);
          CLS_CLIENT_IDLE(client);
        },
        done, what);
  }
  static SerialServer *gSelf;
  int farLeft = -1, farRight = -1;
  CLS_CLIENT *client = nullptr;
};
SerialServer *SerialServer::gSelf = nullptr;

TEST_F(SerialServer, AServerOnASerialPortRunsTheOpenSequenceAndAnswers) {
  gSelf = this;
  CLS_SERVER_SETUP setup{};
  setup.transports = kCLS_SERVER_SERIAL;
  setup.serialCount = 1;
  const s16 right = C_INDEX_FROM_NAME(QXP("right"));
  ASSERT_GE(right, 0);
  setup.serialPorts[0] = u16(right);
  gSerialServer = CLS_SERVER_INIT(&setup, Answer, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gSerialServer, nullptr);
  CLS_PIPE *pipe = gSerialServer->pipes;
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pipe->links.next, nullptr) << "one pipe per listed port";
  EXPECT_EQ(pipe->kind, kCLS_KIND_SERIAL);
  EXPECT_EQ(pipe->flags & (kCLS_PIPE_FLAG_SERVER | kCLS_PIPE_FLAG_KEEP_ALIVE),
            u32(kCLS_PIPE_FLAG_SERVER | kCLS_PIPE_FLAG_KEEP_ALIVE));

  client = CLS_CLIENT_INIT(TakeAnswer, nullptr, nullptr, nullptr);
  _CLS_CLIENT_SET_WAIT_PROC([] {  // the client's closing waits for the server's 'POLL' answer
    CLS_SERVER_IDLE(gSerialServer);
    Line();
    _CLS_WAIT_TURN();
  });
  CLS_ADR left;
  CLS_ADR_INIT(&left);
  left.kind = kCLS_KIND_SERIAL;
  STR_SLOT_COPYC(left.serialPort, 33, "left");
  ASSERT_TRUE(CLS_CLIENT_OPEN(client, &left));
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "over the line", kASK, 13));  // the server opens on the first bytes
  ASSERT_TRUE(Drive([&] { return !gAnswers.empty(); }, "the answer over the line"));
  EXPECT_EQ(gAnswers[0], "over the line");
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(client->pipe->peerPlatform, kCLS_PLATFORM_MAC) << "the server's configuration came first";
}

}  // namespace
