// The packet server on its own: the idle budget and its rotating cursor over quiet pipes,
// which addresses designate the server itself, and a transport this system lacks.
#include "cls_server.h"

#include "comm_fixture.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;

class Server : public CommTest {
 protected:
  void TearDown() override {
    if (server) CLS_SERVER_KILL(server);
    CommTest::TearDown();
  }
  // A TCP/IP server whose pipes exist (they are made once the listener is bound).
  void Start(u16 pipes, u32 transports = kCLS_SERVER_TCPIP) {
    CLS_SERVER_SETUP setup{};
    setup.transports = transports;
    setup.tcpPipes = pipes;
    setup.appleTalkPipes = 3;
    server = CLS_SERVER_INIT(&setup, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(server, nullptr);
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

}  // namespace
