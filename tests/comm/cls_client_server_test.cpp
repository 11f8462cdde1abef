// Our packet client against our packet server on loopback: messages of every size class under
// every coding the server can ask for, merge and front, the synchronous retrieve with its
// time-out, a late reply and a user cancel, and the keep-alive closing a silent link and
// reconnecting it.
#include "cls_client.h"
#include "cls_server.h"

#include "comm_fixture.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;

constexpr u32 kECHO = 0x4543484F;   // 'ECHO': the server answers with kREPLY and the same bytes
constexpr u32 kSLOW = 0x534C4F57;   // 'SLOW': the server keeps it and answers when told
constexpr u32 kREPLY = 0x52504C59;  // 'RPLY'

struct Got {
  u32 code;
  std::string data;
};

struct Side {
  std::vector<Got> got;
  CLS_SERVER *server = nullptr;
  std::vector<std::pair<CLS_PIPE *, std::string>> held;
};
Side gServerSide, gClientSide;

void ServerData(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  auto *side = static_cast<Side *>(user);
  std::string bytes = data ? std::string(static_cast<char *>(data), size) : std::string();
  MEM_DISPOSE_PTR(&data);
  side->got.push_back({code, bytes});
  if (code == kECHO) CLS_SERVER_SEND(side->server, pipe, bytes.empty() ? nullptr : bytes.data(), kREPLY, u32(bytes.size()));
  if (code == kSLOW) side->held.emplace_back(pipe, bytes);
}

void ClientData(void *user, u32 code, void *data, u32 size, CLS_PIPE *) {
  static_cast<Side *>(user)->got.push_back({code, data ? std::string(static_cast<char *>(data), size) : ""});
  MEM_DISPOSE_PTR(&data);
}

std::vector<s16> gClientStatuses;
s32 ClientStatus(CLS_PIPE *, s16 code, void *) {
  if (code != kCLS_PIPE_MSG_ACTIVITY) gClientStatuses.push_back(code);
  return 0;
}

bool gAbort = false;
u32 gTicksPerWait = 0;  // when set, every wait turn moves the settable clock on

void ServeWhileWaiting() {
  CLS_SERVER_IDLE(gServerSide.server);
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  if (gTicksPerWait) CLK_TEST_ADVANCE_TICKS(gTicksPerWait);
  _CLS_WAIT_TURN();
}

class ClientServer : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    gServerSide = Side();
    gClientSide = Side();
    gClientStatuses.clear();
    gAbort = false;
    gTicksPerWait = 0;
    _CLS_CLIENT_SET_WAIT_PROC(ServeWhileWaiting);
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    procs.TestUserAbort = [] { return gAbort; };
    QX_CORE_SET_GUI_PROCS(&procs);
  }
  void TearDown() override {
    if (client) CLS_CLIENT_KILL(client);
    if (gServerSide.server) CLS_SERVER_KILL(gServerSide.server);
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    CommTest::TearDown();
  }

  void Start(u16 compression = 0, u16 scrambling = 0) {
    CLS_SERVER_SETUP setup{};
    setup.transports = kCLS_SERVER_TCPIP;
    setup.tcpPipes = 3;
    setup.compression = compression;
    setup.scrambling = scrambling;
    gServerSide.server = CLS_SERVER_INIT(&setup, ServerData, nullptr, nullptr, nullptr, &gServerSide);
    ASSERT_NE(gServerSide.server, nullptr);
    EXPECT_EQ(setup.keepAlive, 60);
    ASSERT_TRUE(Until([&] { return gServerSide.server->setup.tcpPort != 0; }, "the listener to bind"));
    client = CLS_CLIENT_INIT(ClientData, nullptr, ClientStatus, &gClientSide);
    ASSERT_NE(client, nullptr);
    CLS_ADR a = TcpAddress(gServerSide.server->setup.tcpPort);
    ASSERT_TRUE(CLS_CLIENT_OPEN(client, &a));
    ASSERT_TRUE(Until([&] { return client->pipe->peerPlatform == comm_test_mac(); }, "the server's configuration"));
  }
  static u32 comm_test_mac() { return kCLS_PLATFORM_MAC; }

  bool Until(const std::function<bool()> &done, const std::string &what) {
    return WaitFor(
        [&] {
          const bool busy = CLS_SERVER_IDLE(gServerSide.server) | (client && CLS_CLIENT_IDLE(client));
          (void)busy;
          return done();
        },
        what);
  }

  CLS_CLIENT *client = nullptr;
};

TEST_F(ClientServer, MessagesOfEverySizeUnderEveryCoding) {
  struct Coding {
    u16 compression, scrambling;
  } codings[] = {{0, 0}, {1, 1}, {2, 0}, {2, 1}};
  for (const Coding &c : codings) {
    SCOPED_TRACE(testing::Message() << "compression " << c.compression << " scrambling " << c.scrambling);
    Start(c.compression, c.scrambling);
    EXPECT_EQ((client->pipe->flags >> 12) & 3, c.compression);
    std::vector<std::string> messages = {"", "x", std::string(8148, 'u'), std::string(8149, 'v')};
    std::string big(64 << 10, '\0'), huge(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7) ^ (i >> 9));
    for (size_t i = 0; i < huge.size(); ++i) huge[i] = char(i % 251 < 200 ? 'a' : i);
    messages.push_back(big);
    messages.push_back(huge);
    for (const std::string &m : messages) ASSERT_TRUE(CLS_CLIENT_SEND(client, m.empty() ? nullptr : m.data(), kECHO, u32(m.size())));
    ASSERT_TRUE(Until([&] { return gClientSide.got.size() == messages.size(); }, "every echo"));
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(gServerSide.got[i].data, messages[i]) << i;
      EXPECT_EQ(gClientSide.got[i].code, kREPLY);
      EXPECT_EQ(gClientSide.got[i].data, messages[i]) << i;
    }
    CLS_CLIENT_KILL(client);
    client = nullptr;
    CLS_SERVER_KILL(gServerSide.server);
    gServerSide = Side();
    gClientSide = Side();
  }
}

TEST_F(ClientServer, MergeAndFrontOrderTheQueue) {
  Start();
  // Queued in one go, before any service step.
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "old!", 1, 4));
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "keep", 2, 4));
  ASSERT_TRUE(CLS_CLIENT_SEND_EXTENDED(client, "new!", 1, 4, false, true, nullptr));
  ASSERT_TRUE(CLS_CLIENT_SEND_EXTENDED(client, "head", 3, 4, true, false, nullptr));
  ASSERT_TRUE(Until([&] { return gServerSide.got.size() == 3; }, "three messages"));
  EXPECT_EQ(gServerSide.got[0].data, "head");
  EXPECT_EQ(gServerSide.got[1].data, "new!");
  EXPECT_EQ(gServerSide.got[2].data, "keep");
}

TEST_F(ClientServer, SynchronousRetrieveWithTimeOutLateReplyAndCancel) {
  Start();
  bool timedOut = true;
  u32 code = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kECHO, "ping", 4, kREPLY, 0, &timedOut, &code, 10, false, &size);
  ASSERT_NE(reply, nullptr);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(code, kREPLY);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(static_cast<char *>(reply), size), "ping");
  MEM_DISPOSE_PTR(&reply);

  // The server holds the request: the wait ends at its time limit (the clock moves a second a
  // turn), and the reply that comes afterwards is dropped, never taken for the next request.
  FixTicks();
  gTicksPerWait = 60;
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kSLOW, "first", 5, kREPLY, 0, &timedOut, &code, 3, false, &size);
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(code, kCLS_CODE_CONFIG);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(gServerSide.held.size(), 1u);
  gTicksPerWait = 0;
  CLS_SERVER_SEND(gServerSide.server, gServerSide.held[0].first, "late", kREPLY, 4);
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kECHO, "second", 6, kREPLY, 0, &timedOut, &code, 10, false, &size);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(reply), size), "second");
  MEM_DISPOSE_PTR(&reply);
  EXPECT_EQ(client->staleDropped, 1u);
  EXPECT_TRUE(Logged("Late reply to a request that timed out dropped"));
  EXPECT_TRUE(gClientSide.got.empty());

  // A user cancel ends the wait, unless the caller ignores it.
  gAbort = true;
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kSLOW, "cancel", 6, kREPLY, 0, &timedOut, &code, 10, false, &size);
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(timedOut);
  ASSERT_TRUE(Until([&] { return gServerSide.held.size() == 2; }, "the cancelled request at the server"));
  CLS_SERVER_SEND(gServerSide.server, gServerSide.held[1].first, "late", kREPLY, 4);
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kECHO, "anyway", 6, kREPLY, 0, &timedOut, &code, 10, true, &size);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(reply), size), "anyway");
  MEM_DISPOSE_PTR(&reply);
  EXPECT_EQ(client->staleDropped, 2u);
  gAbort = false;
}

TEST_F(ClientServer, KeepAliveClosesASilentLinkAndTheClientReconnects) {
  FixTicks();
  Start();
  // The server stops answering; the client polls after 60 s and closes after 60 s more.
  AdvanceSeconds(61);
  for (int i = 0; i < 3; ++i) CLS_CLIENT_IDLE(client);
  EXPECT_EQ(client->pipe->pollState, 1);
  AdvanceSeconds(61);
  ASSERT_TRUE(WaitFor([&] { return CLS_CLIENT_IDLE(client), !CLS_CLIENT_IS_ONLINE(client); }, "the keep-alive close"));
  EXPECT_TRUE(client->pipe->flags & kCLS_PIPE_FLAG_RECONNECT);
  AdvanceSeconds(11);
  ASSERT_TRUE(Until([&] { return CLS_CLIENT_IS_ONLINE(client); }, "the reconnect"));
  EXPECT_NE(std::find(gClientStatuses.begin(), gClientStatuses.end(), kCLS_PIPE_MSG_REOPENED), gClientStatuses.end());
  bool timedOut = true;
  u32 code = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kECHO, "back", 4, kREPLY, 0, &timedOut, &code, 10, false, &size);
  ASSERT_NE(reply, nullptr);
  MEM_DISPOSE_PTR(&reply);
}

TEST_F(ClientServer, SendsNeedAnOpenPipeOfTheServer) {
  Start();
  ASSERT_TRUE(Until([&] { return gServerSide.server->pipes && CLS_PIPE_IS_OPEN(gServerSide.server->pipes); }, "the server pipe"));
  EXPECT_FALSE(CLS_SERVER_SEND(gServerSide.server, client->pipe, "x", 1, 1));  // not the server's
  EXPECT_TRUE(CLS_SERVER_SEND_EXTENDED(gServerSide.server, nullptr, "all", 7, 3, false, false, nullptr));
  ASSERT_TRUE(Until([&] { return !gClientSide.got.empty(); }, "the broadcast"));
  EXPECT_EQ(gClientSide.got[0].data, "all");
  CLS_CLIENT_CLOSE(client);
  EXPECT_FALSE(CLS_CLIENT_SEND(client, "x", 1, 1));
}

}  // namespace
