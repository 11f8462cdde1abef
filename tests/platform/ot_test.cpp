// The Open Transport stand-in on loopback: events come from changes of the sockets' state,
// each once; a refused event is offered again; a held-back send ends in T_GODATA; the wait
// wakes when a socket changes; a closed provider's reference is refused.
#include "ot.h"

#include "loop.h"
#include "resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// Holds what the notifier accepted, in order of delivery. Its address is the notifier's context,
// so it has to outlive the endpoint or at least every wait that can still deliver.
struct Seen {
  std::vector<std::pair<OTEventCode, OTResult>> events;
  bool refuse = false;
  int count(OTEventCode c) const {
    int n = 0;
    for (auto &e : events) n += e.first == c;
    return n;
  }
};

// Refusing returns false before anything is recorded, so a refused event leaves no trace in events
// and the counts cover accepted deliveries alone.
bool Notify(void *context, OTEventCode code, OTResult result, void *) {
  auto *s = static_cast<Seen *>(context);
  if (s->refuse) return false;
  s->events.emplace_back(code, result);
  return true;
}

class OtStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitOpenTransport());
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listenFd, 4), 0);
    socklen_t sl = sizeof sa;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&sa), &sl);
    port = ntohs(sa.sin_port);
  }
  void TearDown() override {
    // A test that closes conn itself sets it to -1, or the descriptor would be closed a second
    // time here.
    if (conn >= 0) close(conn);
    close(listenFd);
    CloseOpenTransport();
  }
  // Runs done before each look at the clock, so a condition that holds at the last moment still
  // passes. done is called again after each wait and may do work of its own, such as reading from
  // the peer. A time-out adds a failure without ending the test.
  bool WaitFor(const std::function<bool()> &done, const char *what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      OT_WAIT(0.05);
    }
    return true;
  }
  // Brings an endpoint to the connected state and leaves the accepted peer socket in conn. The
  // notifier goes in before the bind, so T_BINDCOMPLETE is the first event recorded. The caller
  // closes the returned endpoint; TearDown closes conn.
  EndpointRef Connect(Seen *seen) {
    OTResult err;
    EndpointRef ep = OTOpenEndpoint("tcp", &err);
    EXPECT_EQ(err, kOTNoError);
    OTInstallNotifier(ep, Notify, seen);
    OTSetAsynchronous(ep);
    // Accepted send buffers are then reported back with T_MEMORYRELEASED, which the held-back send
    // test adds up.
    OTAckSends(ep);
    EXPECT_EQ(OTBind(ep, nullptr, nullptr), kOTNoError);
    TCall call{InetAddress{kOT_AF_INET, port, 0x7F000001}, 0};
    // On an asynchronous endpoint kOTNoDataErr means that the connect is under way; T_CONNECT
    // reports its success.
    EXPECT_EQ(OTConnect(ep, &call, nullptr), kOTNoDataErr);
    WaitFor([&] { return seen->count(T_CONNECT) == 1; }, "T_CONNECT");
    // T_CONNECT has been seen, so the connection is already queued on the listener and accept has
    // something to take.
    conn = accept(listenFd, nullptr, nullptr);
    return ep;
  }
  int listenFd = -1, conn = -1;
  u16 port = 0;
};

TEST_F(OtStandIn, ConfigurationsOtherThanTcpAreRefused) {
  for (const char *c : {"udp", "adsp", "pap", "x"}) {
    // Starts at a value that is no error, so the check below shows that the call wrote it.
    OTResult err = 0;
    EXPECT_EQ(OTOpenEndpoint(c, &err), nullptr) << c;
    EXPECT_EQ(err, kOTBadConfigurationErr);
  }
}

TEST_F(OtStandIn, ProvidersOfEitherKindAreRefusedOnceClosedAndTheOthersStayOpen) {
  Seen seen;
  OTResult err = 1;
  EndpointRef eps[3];
  InetSvcRef svcs[3];
  for (int i = 0; i < 3; ++i) {
    eps[i] = OTOpenEndpoint("tcp", &err);
    ASSERT_EQ(err, kOTNoError);
    svcs[i] = OTOpenInternetServices(&err);
    ASSERT_EQ(err, kOTNoError);
    ASSERT_TRUE(eps[i] && svcs[i]);
  }
  // The middle one of three is closed, so a mix-up with the neighbour on either side would show in
  // the loop below.
  EXPECT_EQ(OTCloseProvider(eps[1]), kOTNoError);
  EXPECT_EQ(OTCloseProvider(svcs[1]), kOTNoError);
  for (int i : {0, 2}) {
    EXPECT_EQ(OTInstallNotifier(eps[i], Notify, &seen), kOTNoError) << i;
    EXPECT_EQ(OTInstallNotifier(svcs[i], Notify, &seen), kOTNoError) << i;
  }
  // A closed or null reference is refused by every call, closing included.
  for (EndpointRef ep : {eps[1], EndpointRef{}}) {
    EXPECT_EQ(OTCloseProvider(ep), kOTBadReferenceErr);
    EXPECT_EQ(OTInstallNotifier(ep, Notify, &seen), kOTBadReferenceErr);
    EXPECT_EQ(OTBind(ep, nullptr, nullptr), kOTBadReferenceErr);
  }
  InetHostInfo info{};
  for (InetSvcRef svc : {svcs[1], InetSvcRef{}}) {
    EXPECT_EQ(OTCloseProvider(svc), kOTBadReferenceErr);
    EXPECT_EQ(OTInstallNotifier(svc, Notify, &seen), kOTBadReferenceErr);
    EXPECT_EQ(OTInetStringToAddress(svc, "localhost", &info), kOTBadReferenceErr);
  }
  for (int i : {0, 2}) {
    EXPECT_EQ(OTCloseProvider(eps[i]), kOTNoError) << i;
    EXPECT_EQ(OTCloseProvider(svcs[i]), kOTNoError) << i;
  }
  // Installing a notifier and closing a provider must not call the notifier by themselves.
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(OtStandIn, DataIsAnnouncedOncePerArrivalAfterTheReaderFoundNone) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  EXPECT_EQ(seen.events[0].first, T_BINDCOMPLETE);
  ASSERT_EQ(send(conn, "abc", 3, 0), 3);
  WaitFor([&] { return seen.count(T_DATA) == 1; }, "T_DATA");
  ASSERT_EQ(send(conn, "def", 3, 0), 3);
  // Gives a wrong second announcement five chances to turn up before the count is checked.
  for (int i = 0; i < 5; ++i) OT_WAIT(0.02);
  EXPECT_EQ(seen.count(T_DATA), 1) << "unread data is not announced again";
  char buf[16];
  OTFlags flags;
  // Three bytes announced and three that came later give 6 of the 16 asked for. That short read
  // shows the queue is empty, so the next arrival is announced again.
  EXPECT_EQ(OTRcv(ep, buf, sizeof buf, &flags), 6);  // short read: everything was taken
  ASSERT_EQ(send(conn, "g", 1, 0), 1);
  WaitFor([&] { return seen.count(T_DATA) == 2; }, "the second T_DATA");
  OTByteCount n = 0;
  EXPECT_EQ(OTCountDataBytes(ep, &n), kOTNoError);
  EXPECT_EQ(n, 1u);
  // A one-byte buffer is filled exactly, so this read can't tell by its length that nothing is
  // left; the count after it does.
  EXPECT_EQ(OTRcv(ep, buf, 1, &flags), 1);
  EXPECT_EQ(OTCountDataBytes(ep, &n), kOTNoDataErr);
  // The release comes once, after the data.
  close(conn);
  conn = -1;
  WaitFor([&] { return seen.count(T_ORDREL) == 1; }, "T_ORDREL");
  for (int i = 0; i < 5; ++i) OT_WAIT(0.02);
  EXPECT_EQ(seen.count(T_ORDREL), 1);
  EXPECT_EQ(seen.count(T_DISCONNECT), 0);
  // With the release reported and not taken up, a read answers kOTLookErr and not a length of 0.
  EXPECT_EQ(OTRcv(ep, buf, 1, &flags), kOTLookErr);
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, DataThatCameWithTheReleaseIsAnnouncedBeforeIt) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  ASSERT_EQ(send(conn, "abc", 3, 0), 3);
  close(conn);  // before any pump saw the data
  conn = -1;
  WaitFor([&] { return seen.count(T_DATA) == 1; }, "T_DATA");
  EXPECT_EQ(seen.count(T_ORDREL), 0) << "the release waits until the data is read";
  char buf[8];
  OTFlags flags;
  // The buffer is larger than the three bytes, so this read empties the queue and the release may
  // follow.
  ASSERT_EQ(OTRcv(ep, buf, sizeof buf, &flags), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  WaitFor([&] { return seen.count(T_ORDREL) == 1; }, "T_ORDREL");
  EXPECT_EQ(seen.count(T_DISCONNECT), 0);
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, BytesSentWithMoreToFollowGoWithTheNextSendOrThePush) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  std::string got;
  // got keeps growing across calls, so n is the running total: 6 after the first pair, 9 after the
  // push. MSG_DONTWAIT keeps the check from blocking, so the wait between checks goes on running.
  const auto atPeer = [&](size_t n) {
    return WaitFor(
        [&] {
          char buf[16];
          const ssize_t k = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
          if (k > 0) got.append(buf, size_t(k));
          return got.size() >= n;
        },
        "the bytes at the peer");
  };
  EXPECT_EQ(OT_SND_PUSH(ep), kOTNoError) << "nothing held: nothing to do";
  // A held send still answers the full count of bytes taken.
  EXPECT_EQ(OTSnd(ep, "abc", 3, T_MORE), 3);
  EXPECT_EQ(OTSnd(ep, "def", 3, 0), 3);
  ASSERT_TRUE(atPeer(6));
  // No send follows this one, so the push has to let the bytes go.
  EXPECT_EQ(OTSnd(ep, "ghi", 3, T_MORE), 3);
  EXPECT_EQ(OT_SND_PUSH(ep), kOTNoError);
  ASSERT_TRUE(atPeer(9));
  EXPECT_EQ(got, "abcdefghi");
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, RefusedEventsAreOfferedAgainInOrder) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  // Set after Connect, which needs its own events accepted to get through its wait.
  seen.refuse = true;
  _OT_TEST_POST(ep, 0x4000, 1);
  _OT_TEST_POST(ep, 0x4000, 2);
  // The pump answers the number of events accepted. The first refusal leaves both queued, and
  // OTLook then shows the one at the head.
  EXPECT_EQ(OT_PUMP(), 0u);
  EXPECT_EQ(OTLook(ep), 0x4000);
  seen.refuse = false;
  EXPECT_EQ(OT_PUMP(), 2u);
  ASSERT_GE(seen.events.size(), 2u);
  // Connect's events come first in the list, so the posted two are looked up from its end: result
  // 1, then 2.
  EXPECT_EQ(seen.events[seen.events.size() - 2].second, 1);
  EXPECT_EQ(seen.events.back().second, 2);
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, HeldBackSendEndsInOneGoData) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  std::string block(1 << 16, 'x');
  OTResult r = 0;
  size_t released = 0;
  // The peer reads nothing, so 64 KiB blocks pile up until a send is cut short or refused with
  // kOTFlowErr.
  while ((r = OTSnd(ep, block.data(), OTByteCount(block.size()), 0)) == OTResult(block.size())) {
  }
  ASSERT_TRUE(r == kOTFlowErr || (r >= 0 && r < OTResult(block.size())));
  OT_PUMP();
  // The peer still has not read, so there is no room to announce.
  EXPECT_EQ(seen.count(T_GODATA), 0);
  for (auto &e : seen.events)
    if (e.first == T_MEMORYRELEASED) released += size_t(e.second);
  EXPECT_GT(released, 0u);
  // The peer drains; flow control lifts once.
  std::vector<char> sink(1 << 20);
  WaitFor(
      [&] {
        // Drains inside the condition because more bytes can arrive after each emptying; one pass
        // might not free enough room.
        while (recv(conn, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
        }
        return seen.count(T_GODATA) == 1;
      },
      "T_GODATA");
  for (int i = 0; i < 5; ++i) OT_WAIT(0.02);
  EXPECT_EQ(seen.count(T_GODATA), 1);
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, AGatheredSendGoesOutInOrderAsOneWrite) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  // Built back to front, since each piece points to the next: a, b, c. The empty b in the middle
  // must neither end the chain nor add a byte, so 5 + 0 + 3 gives 8.
  const OTData c{nullptr, "fgh", 3}, b{&c, "", 0}, a{&b, "abcde", 5};
  // kNetbufDataIsOTData in place of a length says that the pointer leads to a chain of pieces, not
  // to bytes.
  EXPECT_EQ(OTSnd(ep, &a, kNetbufDataIsOTData, 0), 8);
  std::string got;
  WaitFor(
      [&] {
        char buf[16];
        const ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        return got.size() >= 8;
      },
      "the gathered bytes at the peer");
  EXPECT_EQ(got, "abcdefgh");
  // A longer chain than one send takes: its first pieces go, as a part taken.
  std::vector<OTData> chain(kOT_SND_PIECES + 1);
  // Each piece is one byte, so the answered count equals the number of pieces taken. The vector
  // keeps its size from here on, which keeps the links valid.
  for (size_t i = 0; i < chain.size(); ++i) chain[i] = OTData{i + 1 < chain.size() ? &chain[i + 1] : nullptr, "z", 1};
  EXPECT_EQ(OTSnd(ep, chain.data(), kNetbufDataIsOTData, 0), OTResult(kOT_SND_PIECES));
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, AScatteredReceiveFillsItsPiecesInOrder) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  ASSERT_EQ(send(conn, "abcdefghij", 10, 0), 10);
  char x[4] = {}, y[3] = {}, z[8] = {};
  // Ten bytes over pieces of 4, 3 and 8 fill the first two and put three in the last, whose other
  // five stay unused.
  OTData c{nullptr, z, sizeof z}, b{&c, y, sizeof y}, a{&b, x, sizeof x};
  OTResult n = 0;
  WaitFor(
      [&] {
        OT_WAIT(0.02);
        n = OTRcv(ep, &a, kNetbufDataIsOTData, nullptr);
        // An error other than kOTNoDataErr also ends the wait, and the check of n then reports it.
        return n != kOTNoDataErr;
      },
      "the bytes");
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::string(x, 4) + std::string(y, 3) + std::string(z, 3), "abcdefghij");
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, ResetIsOneDisconnect) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  // Lingering switched on with a time of 0 makes close send a reset in place of an orderly
  // release.
  linger l{1, 0};
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(conn);
  conn = -1;
  WaitFor([&] { return seen.count(T_DISCONNECT) == 1; }, "T_DISCONNECT");
  for (int i = 0; i < 5; ++i) OT_WAIT(0.02);
  EXPECT_EQ(seen.count(T_DISCONNECT), 1);
  EXPECT_EQ(seen.count(T_ORDREL), 0);
  char b;
  OTFlags f;
  // The disconnect has not been taken up, so both directions answer kOTLookErr.
  EXPECT_EQ(OTSnd(ep, "x", 1, 0), kOTLookErr);
  EXPECT_EQ(OTRcv(ep, &b, 1, &f), kOTLookErr);
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, AConnectThatMeetsItselfIsRefused) {
  // An endpoint bound to a free loopback port connecting to that same port: the kernel lets
  // it meet itself, which would look like a server that is not there.
  close(listenFd);
  listenFd = socket(AF_INET, SOCK_STREAM, 0);  // for TearDown
  Seen seen;
  OTResult err;
  EndpointRef ep = OTOpenEndpoint("tcp", &err);
  ASSERT_EQ(err, kOTNoError);
  OTInstallNotifier(ep, Notify, &seen);
  OTSetAsynchronous(ep);
  TBind want{InetAddress{kOT_AF_INET, port, 0x7F000001}, 0}, got{};
  ASSERT_EQ(OTBind(ep, &want, &got), kOTNoError);
  // The bind has to give exactly the wanted port, or the connect below would not be aimed at the
  // endpoint itself.
  ASSERT_EQ(got.addr.fPort, port);
  TCall call{InetAddress{kOT_AF_INET, port, 0x7F000001}, 0};
  OTConnect(ep, &call, nullptr);
  // Waits for either outcome, so a wrong T_CONNECT fails at once and not after the full time-out.
  WaitFor([&] { return seen.count(T_CONNECT) + seen.count(T_DISCONNECT) > 0; }, "the connect's end");
  EXPECT_EQ(seen.count(T_CONNECT), 0);
  EXPECT_EQ(seen.count(T_DISCONNECT), 1);
  OTCloseProvider(ep);
}

TEST_F(OtStandIn, EventLoopWaitPumpsWhenASocketChanges) {
  Seen seen;
  EndpointRef ep = Connect(&seen);
  ASSERT_EQ(send(conn, "abc", 3, 0), 3);
  // Keeps its own deadline because WaitFor calls OT_WAIT, which could deliver the event in place
  // of the loop's wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.count(T_DATA) == 0 && std::chrono::steady_clock::now() < end) LOOP_RECEIVE_NEXT_EVENT(1.0, nullptr);
  EXPECT_EQ(seen.count(T_DATA), 1) << "the loop's wait delivers the arrival";
  OTCloseProvider(ep);
}

}  // namespace
