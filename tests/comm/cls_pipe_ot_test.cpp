// Endpoints on loopback: the hook sequences of bind and connect, one data report per
// arrival, scattered reads and bytes given back, the remote release, our own disconnect,
// the 40-slot queue overflowing and recovering, and a listener accepting into a linked
// endpoint.
#include "cls_pipe_ot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "comm_fixture.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;

// The hook's calls in the order they came. codes and results grow together, so one index in both
// belongs to the same call.
struct HookLog {
  std::vector<u32> codes;  // without the notifier's code 11
  std::vector<s32> results;
  u32 openValue = 0;
  u32 connectingPort = 0;
  int count(u32 c) const { return int(std::count(codes.begin(), codes.end(), c)); }
};

// The user pointer is the HookLog handed to OT_PEER_CREATE. Notifier data calls return before
// anything is stored; otherwise they would shift the positions tests rely on, such as codes[4] for
// the first report after the four of a connect.
void Record(OT_PEER *, u32 code, s32 result, u32 value, void *user) {
  auto *log = static_cast<HookLog *>(user);
  if (code == kOT_PEER_MSG_NOTIFIER_DATA) return;
  log->codes.push_back(code);
  log->results.push_back(result);
  if (code == kOT_PEER_MSG_OPEN) log->openValue = value;
  if (code == kOT_PEER_MSG_CONNECTING) log->connectingPort = value;
}

// Code and result of the events given to the trace proc, oldest first. It lives outside the
// fixture because the lambda that fills it captures nothing.
std::vector<std::pair<s32, s32>> gTrace;

class Endpoint : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
    gTrace.clear();
    _OT_PEER_SET_TRACE([](OT_PEER *, s32 code, s32 result) { gTrace.emplace_back(code, result); });
  }
  // The trace is taken away first, so nothing the disposal sets off is recorded. A test that
  // disposed of the record itself counts on peer_ being null here.
  void TearDown() override {
    _OT_PEER_SET_TRACE(nullptr);
    if (peer_) OT_PEER_DISPOSE(&peer_);
    CommTest::TearDown();
  }
  // Queued events reach the hook and the trace only when the record is idled, so a plain WaitFor
  // on the log could wait in vain. The null check lets it run when there is no record.
  bool WaitPeer(const std::function<bool()> &done, const std::string &what) {
    return WaitFor(
        [&] {
          if (peer_) OT_PEER_IDLE(peer_);
          return done();
        },
        what);
  }
  // Gives a record whose connection both sides have seen: the hook reported the open and the fake
  // peer accepted. It uses EXPECT because the ASSERT macros cannot stand in a function that
  // returns a value, so peer_ comes back even when a step failed. The log is not cleared, so a
  // second connection in the same test is open count 2.
  OT_PEER *Connected() {
    EXPECT_TRUE(peer.listen());
    peer_ = OT_PEER_CREATE(kOT_KIND_TCP, kOT_OPTION_KEEPALIVE | kOT_OPTION_NODELAY, Record, &log);
    CLS_ADR a = TcpAddress(peer.port());
    a.address[0] = 0x7F000001;
    EXPECT_TRUE(OT_PEER_CONNECT(peer_, &a));
    WaitPeer([&] { return log.count(kOT_PEER_MSG_OPEN) == 1 && peer.connected(); }, "the connection");
    return peer_;
  }
  OT_PEER *peer_ = nullptr;
  HookLog log;
};

// Comparing the whole vector checks the order and also that no further report came in between or
// was repeated.
TEST_F(Endpoint, ConnectRaisesBoundConnectingConnectedOpen) {
  OT_PEER *p = Connected();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(log.codes, (std::vector<u32>{kOT_PEER_MSG_BOUND, kOT_PEER_MSG_CONNECTING, kOT_PEER_MSG_CONNECTED,
                                         kOT_PEER_MSG_OPEN}));
  EXPECT_NE(log.connectingPort, 0u);
  EXPECT_EQ(log.openValue, 0x7F000001u);
  EXPECT_EQ(p->state, kOT_STATE_ESTABLISHED);
}

TEST_F(Endpoint, TheEngineRestsWithoutEndpointsAndAnOpenedEndpointWakesIt) {
  // Looks the hook up again on each call. Names are counted strings, with the length in n[0] and
  // the text from n + 1. The cast on the last return gives both returns the same type, which the
  // lambda's deduced return type needs.
  auto engine = [] {
    for (u16 i = 0; i < gCORE->hookCount; ++i) {
      const u8 *n = gCORE->hooks[i].name;
      if (std::string(reinterpret_cast<const char *>(n + 1), n[0]) == "OpenTransport Engine") return &gCORE->hooks[i];
    }
    return static_cast<QX_HOOK *>(nullptr);
  };
  ASSERT_NE(engine(), nullptr);
  Step();
  EXPECT_EQ(engine()->resting, kQX_HOOK_REST_UNTIL_WOKEN);
  // The connection's events come in passes, and the engine stays awake while it stands.
  OT_PEER *p = Connected();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(log.codes, (std::vector<u32>{kOT_PEER_MSG_BOUND, kOT_PEER_MSG_CONNECTING, kOT_PEER_MSG_CONNECTED,
                                         kOT_PEER_MSG_OPEN}));
  Step();
  EXPECT_EQ(engine()->resting, kQX_HOOK_AWAKE);
  // Once the connection is over and the record gone it rests again.
  ASSERT_TRUE(OT_PEER_DISCONNECT(p));
  WaitPeer([&] { return peer.peer_closed(); }, "the peer to see our release");
  // The peer has to close its side too: our release alone leaves the endpoint waiting for the
  // other one before it unbinds.
  peer.close_connection();
  WaitPeer([&] { return p->endpoint == nullptr; }, "the unbind");
  OT_PEER_DISPOSE(&peer_);
  EXPECT_TRUE(WaitFor([&] { return engine()->resting == kQX_HOOK_REST_UNTIL_WOKEN; }, "the engine to rest"));
}

// The expected counts are running totals, while the byte counts are per round: 100, 200, then 300.
// Each round therefore has to read everything, or its leftover would be added to the next byte
// count.
TEST_F(Endpoint, OneDataReportPerArrival) {
  OT_PEER *p = Connected();
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(peer.send(std::string(size_t(round) * 100, 'a')));
    WaitPeer([&] { return log.count(kOT_PEER_MSG_DATA) == round; }, "data");
    for (int i = 0; i < 5; ++i) {
      Turn();
      OT_PEER_IDLE(p);
    }
    EXPECT_EQ(log.count(kOT_PEER_MSG_DATA), round) << "no report while the data waits unread";
    u16 n = OT_PEER_GET_BYTECOUNT(p);
    EXPECT_EQ(n, round * 100);
    std::string buf(n, '\0');
    ASSERT_TRUE(OT_PEER_READ(p, buf.data(), &n));
    EXPECT_EQ(n, round * 100);
    EXPECT_EQ(OT_PEER_GET_BYTECOUNT(p), 0);
  }
  // The hook's three reports must also rest on three arrival events from below, not on one event
  // reported several times.
  int dataEvents = 0;
  for (auto &e : gTrace) dataEvents += e.first == s32(T_DATA);
  EXPECT_EQ(dataEvents, 3);
}

TEST_F(Endpoint, ScatteredReadsTakeTheReadAheadFirstAndBytesGivenBackComeFirst) {
  OT_PEER *p = Connected();
  std::string big(20000, '\0');
  // The letters repeat every 23 bytes, so a piece that lands a few bytes off shows up in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  const std::string small(100, 's');
  // A little input is taken into the read-ahead by the count; more is left in the system.
  ASSERT_TRUE(peer.send(small));
  WaitPeer([&] { return OT_PEER_GET_BYTECOUNT(p) == 100; }, "the small input");
  EXPECT_EQ(p->readEnd - p->readAt, 100u);
  ASSERT_TRUE(peer.send(big));
  WaitPeer([&] { return OT_PEER_GET_BYTECOUNT(p) == 20100; }, "the large input");
  EXPECT_EQ(p->readEnd - p->readAt, 100u) << "the large input stays in the system";
  // The total so far, because the next arrival is checked as one more than this.
  const int reports = log.count(kOT_PEER_MSG_DATA);

  // The pieces offer 50 + 10000 + 10060 = 20110 bytes for 20100 waiting. The small input fills a
  // and the first 50 bytes of b, the large one the rest, and c ends with 10 bytes unused; hence
  // got is 20100 and only 10050 bytes of c are compared.
  std::string a(50, '\0'), b(10000, '\0'), c(10060, '\0');
  const OTData pieces[] = {{nullptr, a.data(), 50}, {nullptr, b.data(), 10000}, {nullptr, c.data(), 10060}};
  u32 got = 0;
  ASSERT_TRUE(OT_PEER_READV(p, pieces, 3, &got));
  EXPECT_EQ(got, 20100u);
  EXPECT_EQ(a + b + c.substr(0, 10050), small + big);
  EXPECT_EQ(OT_PEER_GET_BYTECOUNT(p), 0);

  // What is given back is read before anything else, also before what the read-ahead holds.
  ASSERT_TRUE(peer.send("later"));
  WaitPeer([&] { return log.count(kOT_PEER_MSG_DATA) == reports + 1; }, "the next arrival reported");
  WaitPeer([&] { return OT_PEER_GET_BYTECOUNT(p) == 5; }, "the next input");
  // Pieces given back keep their order: 3 + 5 bytes go in front of the 5 of "later", which makes
  // 13.
  const OTData back[] = {{nullptr, "xyz", 3}, {nullptr, "12345", 5}};
  ASSERT_TRUE(OT_PEER_UNREAD(p, back, 2));
  EXPECT_EQ(OT_PEER_GET_BYTECOUNT(p), 13);
  std::string all(13, '\0');
  u16 n = 13;
  ASSERT_TRUE(OT_PEER_READ(p, all.data(), &n));
  EXPECT_EQ(all.substr(0, n), "xyz12345later");
  // One byte more than the read-ahead's size is refused.
  const std::string huge(kOT_READ_AHEAD + 1, 'h');
  const OTData tooMuch[] = {{nullptr, huge.data(), u32(huge.size())}};
  EXPECT_FALSE(OT_PEER_UNREAD(p, tooMuch, 1));
}

// The hook hears of the end only after the unbind, so when the wait returns the last traced event
// is the unbind and the endpoint is already gone. The record itself survives and can connect
// again.
TEST_F(Endpoint, RemoteReleaseIsAnsweredThenUnboundThenReported) {
  OT_PEER *p = Connected();
  peer.close_connection();
  WaitPeer([&] { return log.count(kOT_PEER_MSG_DISCONNECTED) == 1; }, "the end of the connection");
  std::vector<s32> codes;
  for (auto &e : gTrace) codes.push_back(e.first);
  EXPECT_NE(std::find(codes.begin(), codes.end(), s32(T_ORDREL)), codes.end());
  EXPECT_EQ(codes.back(), s32(T_UNBINDCOMPLETE));
  EXPECT_EQ(p->endpoint, nullptr) << "the connect's endpoint is made anew for the next one";
  // Further idling must not report the same end twice.
  for (int i = 0; i < 10; ++i) {
    Turn();
    OT_PEER_IDLE(p);
  }
  EXPECT_EQ(log.count(kOT_PEER_MSG_DISCONNECTED), 1);
  // The record connects again.
  ASSERT_TRUE(peer.listen(peer.port()));
  CLS_ADR a = TcpAddress(peer.port());
  a.address[0] = 0x7F000001;
  ASSERT_TRUE(OT_PEER_CONNECT(p, &a));
  WaitPeer([&] { return log.count(kOT_PEER_MSG_OPEN) == 2; }, "the second connection");
}

// Unlike a remote release, our own disconnect is reported inside the call, before any turn runs;
// the unbind follows once the peer closes too. A second call while this is under way succeeds.
// Indexes 0 to 3 are the connect's reports, so the disconnect is index 4.
TEST_F(Endpoint, OwnDisconnectReportsAtOnceThenUnbinds) {
  OT_PEER *p = Connected();
  ASSERT_TRUE(OT_PEER_DISCONNECT(p));
  EXPECT_EQ(log.codes.back(), kOT_PEER_MSG_DISCONNECTED);
  EXPECT_TRUE(OT_PEER_DISCONNECT(p)) << "already disconnecting";
  WaitPeer([&] { return peer.peer_closed(); }, "the peer to see our release");
  peer.close_connection();
  WaitPeer([&] { return p->endpoint == nullptr; }, "the unbind");
  EXPECT_EQ(log.codes[4], kOT_PEER_MSG_DISCONNECTED) << "reported before anything else happened";
}

// The peer sees our release but never closes its side. The clock is held from the start, so only
// the explicit advance can bring the deadline that replaces the missing answer.
TEST_F(Endpoint, PeerThatNeverReleasesStillLetsTheEndpointGo) {
  FixTicks();
  OT_PEER *p = Connected();
  ASSERT_TRUE(OT_PEER_DISCONNECT(p));
  WaitPeer([&] { return peer.peer_closed(); }, "the peer to see our release");
  AdvanceSeconds(kOT_ORDREL_SECONDS);
  WaitPeer([&] { return p->endpoint == nullptr; }, "the release deadline");
  OT_PEER_DISPOSE(&peer_);
  WaitFor([&] { return gOT_PEERS == nullptr; }, "the record to be freed");
  EXPECT_FALSE(Logged("OT Peer NOT Destroyed"));
}

TEST_F(Endpoint, FortyOneEventsIntoFortySlots) {
  OT_PEER *p = Connected();
  // Drops the connect's own events, so the sizes and indexes below count the posted ones alone.
  gTrace.clear();
  // 41 events before the main thread idles (codes the endpoint does not know: "Event ?").
  for (s32 i = 1; i <= 41; ++i) _OT_TEST_POST(p->endpoint, 0x4000, i);
  // Pumping moves events into the record's queue, and idling takes them out. Without an idle in
  // between, 40 fill the queue and the 41st finds no slot.
  OT_PUMP();
  EXPECT_TRUE(Logged("OT_PEER_FIFO_EVENT cue Full"));
  OT_PEER_IDLE(p);
  // Stops the test on a wrong size, since the loop below indexes 40 entries. The results 1 to 40
  // double as sequence numbers.
  ASSERT_EQ(gTrace.size(), 40u);
  for (s32 i = 0; i < 40; ++i) EXPECT_EQ(gTrace[size_t(i)].second, i + 1);
  // The refused event was kept, and comes once there is room: nothing is lost.
  OT_PUMP();
  OT_PEER_IDLE(p);
  ASSERT_EQ(gTrace.size(), 41u);
  EXPECT_EQ(gTrace.back().second, 41);
  OT_STATS st{};
  OT_GET_STATS(&st);
  EXPECT_GT(st.refused, 0u);
}

TEST_F(Endpoint, DisconnectArrivingAtAFullQueueIsNotLost) {
  OT_PEER *p = Connected();
  for (s32 i = 1; i <= 40; ++i) _OT_TEST_POST(p->endpoint, 0x4000, i);
  // The record is not idled here, so the 40 slots are still taken when the peer resets.
  OT_PUMP();
  peer.reset_connection();
  WaitPeer([&] { return log.count(kOT_PEER_MSG_DISCONNECTED) == 1; }, "the reset behind a full queue");
}

TEST_F(Endpoint, ListenerAcceptsIntoALinkedEndpoint) {
  // Port 0 lets the system choose, so the real port can be read from bindReturn only after the
  // bind is done.
  CLS_ADR at = TcpAddress(0);
  at.address[0] = 0x7F000001;
  OT_EAR *ear = OT_EAR_CREATE(kOT_KIND_TCP, &at, 4, 0, nullptr, nullptr);
  ASSERT_NE(ear, nullptr);
  WaitFor([&] { return (ear->state & kOT_STATE_BOUND) != 0; }, "the listener to bind");
  const u16 port = ear->bindReturn.addr.fPort;
  EXPECT_EQ(OT_EAR_FIND_BY_IP_PORT(kOT_KIND_TCP, port), ear);
  peer_ = OT_PEER_CREATE(kOT_KIND_TCP, 0, Record, &log);
  ASSERT_TRUE(OT_PEER_LINK_TO_EAR(peer_, ear));
  // Two connections: the linked endpoint takes one, the other is refused.
  vexa_test::FakeTcpPeer unused;
  int c1 = socket(AF_INET, SOCK_STREAM, 0), c2 = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(c1, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  WaitPeer([&] { return log.count(kOT_PEER_MSG_OPEN) == 1; }, "the accept");
  EXPECT_EQ(log.openValue, 0x7F000001u);
  // The system completes the handshake before the listener decides, so this connect succeeds too.
  // The refusal shows afterwards, as a close or a reset on c2.
  ASSERT_EQ(connect(c2, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  char b;
  // The read must not block, or the turns that carry out the refusal would never run. Zero means
  // an orderly close.
  WaitPeer([&] { return recv(c2, &b, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET; }, "the refusal");
  ASSERT_EQ(send(c1, "x", 1, 0), 1);
  WaitPeer([&] { return log.count(kOT_PEER_MSG_DATA) == 1; }, "data on the accepted connection");
  ::close(c1);
  ::close(c2);
  OT_EAR_KILL(ear);
}

// The fake peer keeps the port throughout, so each bind fails. The first failure comes before the
// loop and 12 more inside it, and the message must be absent until the 13th.
TEST_F(Endpoint, ListenerOnATakenPortRetriesThenGivesUp) {
  FixTicks();
  ASSERT_TRUE(peer.listen());
  CLS_ADR at = TcpAddress(peer.port());
  at.address[0] = 0x7F000001;
  OT_EAR *ear = OT_EAR_CREATE(kOT_KIND_TCP, &at, 4, 0, nullptr, nullptr);
  ASSERT_NE(ear, nullptr);
  WaitFor([&] { return ear->bindRetries == 1; }, "the first failed bind");
  // One more try every 5 s; the 13th failure is reported.
  for (u32 tries = 1; tries <= 12; ++tries) {
    EXPECT_FALSE(Logged("TCP/IP Port is in use by another process")) << tries;
    // In microseconds: 5 s and another 20 ms, so the clock is past the retry time and not just on
    // it.
    CLK_TEST_ADVANCE(s64(5) * 1000000 + 20000);
    WaitFor(
        [&] {
          _QX_ASYNC_TASKS();
          return ear->bindRetries == tries + 1;
        },
        "the next bind attempt");
  }
  EXPECT_TRUE(Logged("TCP/IP Port is in use by another process"));
  EXPECT_FALSE(ear->state & kOT_STATE_BOUND);
  OT_EAR_KILL(ear);
}

}  // namespace
