// TCP pipes over loopback against a fake peer: the statuses of a whole life, data arriving,
// writes, the peer's close, keep-open reconnection after the peer restarts, the connect
// time-out, a refused connect, and a 10 MB stream through flow control.
#include "cls_pipe_mtcp.h"

#include "comm_fixture.h"

namespace {

using comm_test::CommTest;
using comm_test::Statuses;
using comm_test::TcpAddress;

u64 Checksum(const std::vector<u8> &d) {
  u64 h = 1469598103934665603ull;
  for (u8 b : d) h = (h ^ b) * 1099511628211ull;
  return h;
}

class TcpPipe : public CommTest {
 protected:
  CLS_PIPE *OpenTo(Statuses *s, unsigned short port) {
    CLS_PIPE *pipe = NewTcpPipe(s);
    if (!pipe) return nullptr;
    CLS_ADR a = TcpAddress(port);
    if (!CLS_PIPE_OPEN_ASYNC(pipe, &a)) return nullptr;
    WaitFor([&] { return CLS_PIPE_IS_OPEN(pipe) && peer.connected(); }, "the pipe to open");
    return pipe;
  }
  // A pipe open to the peer, which reads nothing until told and keeps no copy of what it reads.
  CLS_PIPE *OpenToSilentPeer() {
    if (!peer.listen()) return nullptr;
    CLS_PIPE *pipe = OpenTo(&s, peer.port());
    peer.set_reading(false);
    peer.keep_received(false);
    return pipe;
  }
  std::string ReadAll(CLS_PIPE *pipe) {
    std::string got;
    u16 n = 0;
    while (CLS_PIPE_COUNT(pipe, &n) && n) {
      std::string buf(n, '\0');
      if (!CLS_PIPE_READ(pipe, buf.data(), &n)) break;
      got.append(buf.data(), n);
    }
    return got;
  }
  Statuses s;
};

TEST_F(TcpPipe, StatusesThroughAWholeLife) {
  ASSERT_TRUE(peer.listen());
  CLS_PIPE *pipe = OpenTo(&s, peer.port());
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(s.codes, std::vector<s16>{kCLS_PIPE_MSG_OPENED});
  EXPECT_EQ(pipe->peerAddress, 0x7F000001u);
  EXPECT_EQ(pipe->maxPacketSize, kCLS_TCP_PACKET_SIZE);

  // One input status per arrival, however many times the pipe idles meanwhile.
  ASSERT_TRUE(peer.send("hello"));
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_INPUT); }, "input");
  for (int i = 0; i < 20; ++i) Turn();
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_INPUT), 1);
  EXPECT_EQ(ReadAll(pipe), "hello");
  EXPECT_GT(s.activity, 0);
  ASSERT_TRUE(peer.send("again"));
  WaitFor([&] { return s.count(kCLS_PIPE_MSG_INPUT) == 2; }, "the second input");
  EXPECT_EQ(ReadAll(pipe), "again");

  EXPECT_EQ(CLS_PIPE_WRITE_EXTENDED(pipe, "reply", 5, 1, 10), 5);
  WaitFor([&] { return peer.received() == "reply"; }, "the peer to read the reply");
  EXPECT_TRUE(s.has(kCLS_PIPE_MSG_WRITE_DONE));
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_WRITE_FAILED));
  EXPECT_TRUE(CLS_PIPE_WRITE_SYNC_PSTR(pipe, QXP("+more")));
  WaitFor([&] { return peer.received() == "reply+more"; }, "the counted string");

  // The peer closes: the remote release ends the pipe once.
  peer.close_connection();
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_CLOSED); }, "the close");
  for (int i = 0; i < 20; ++i) Turn();
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_CLOSED), 1);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(pipe->peerAddress, 0u);
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_LOST));

  // The same pipe opens again, and our own close is status 4 as well.
  CLS_ADR a = TcpAddress(peer.port());
  ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &a));
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_OPENED), 2);
  EXPECT_EQ(pipe->peer.address[0], 0x7F000001u) << "the peer is kept with its address for a reconnect";
  EXPECT_TRUE(pipe->peer.resolved);
  pipe->flags |= kCLS_PIPE_FLAG_KEEP_OPEN;
  ASSERT_TRUE(CLS_PIPE_CLOSE(pipe));
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_CLOSED), 2);
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_LOST)) << "closing with keep-open is a plain close";
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_FLAG_KEEP_OPEN);
  WaitFor([&] { return peer.step(), peer.peer_closed(); }, "the peer to see our release");
}

TEST_F(TcpPipe, KeepOpenPipeReconnectsAfterThePeerRestarts) {
  FixTicks();
  ASSERT_TRUE(peer.listen());
  const unsigned short port = peer.port();
  CLS_PIPE *pipe = OpenTo(&s, port);
  ASSERT_NE(pipe, nullptr);
  pipe->flags |= kCLS_PIPE_FLAG_KEEP_OPEN;

  peer.stop_listening();
  peer.close_connection();
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_LOST); }, "the loss");
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_FLAG_RECONNECT);
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_CLOSED));

  // Not before 10 s: nothing happens while the clock stands.
  for (int i = 0; i < 20; ++i) Turn();
  EXPECT_EQ(s.codes.back(), kCLS_PIPE_MSG_LOST);

  // The first attempt finds nobody: no open-failed status, the next try 5 s later.
  AdvanceSeconds(kCLS_RECONNECT_SECONDS);
  auto *tcp = static_cast<CLS_PIPE_TCP *>(pipe->transport);
  WaitFor([&] { return tcp->connectState != 0 && tcp->connectState != 1; }, "the refused reconnect");
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_OPEN_FAILED));
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_FLAG_RECONNECT);

  ASSERT_TRUE(peer.listen(port));
  for (int i = 0; i < 10; ++i) Turn();
  EXPECT_EQ(peer.accepted(), 1) << "no attempt before the 5 s";
  AdvanceSeconds(kCLS_TCP_RETRY_SECONDS);
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_REOPENED); }, "the reopen");
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_FALSE(pipe->flags & kCLS_PIPE_FLAG_RECONNECT);
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_OPENED), 1);
}

TEST_F(TcpPipe, ConnectWithoutAnswerTimesOut) {
  vexa_test::BlackholeListener hole;
  ASSERT_TRUE(hole.open());
  FixTicks();
  CLS_PIPE *pipe = NewTcpPipe(&s);
  ASSERT_NE(pipe, nullptr);
  CLS_ADR a = TcpAddress(hole.port());
  ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));
  auto *tcp = static_cast<CLS_PIPE_TCP *>(pipe->transport);
  WaitFor([&] { return (pipe->flags & kCLS_PIPE_FLAG_OPENING) != 0; }, "the connect request");
  for (int i = 0; i < 10; ++i) Turn();
  EXPECT_EQ(tcp->connectState, 1) << "still waiting for an answer";
  AdvanceSeconds(kOT_CONNECT_SECONDS);
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_OPEN_FAILED); }, "the time-out");
  EXPECT_EQ(tcp->connectState, kCLS_ERR_CONNECT_TIMEOUT);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_FALSE(pipe->flags & kCLS_PIPE_FLAG_OPENING);
}

TEST_F(TcpPipe, RefusedConnectFails) {
  ASSERT_TRUE(peer.listen());
  const unsigned short port = peer.port();
  peer.stop_listening();
  CLS_PIPE *pipe = NewTcpPipe(&s);
  ASSERT_NE(pipe, nullptr);
  CLS_ADR a = TcpAddress(port);
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, &a));
  EXPECT_TRUE(s.has(kCLS_PIPE_MSG_OPEN_FAILED));
  auto *tcp = static_cast<CLS_PIPE_TCP *>(pipe->transport);
  EXPECT_LT(tcp->connectState, 0);
  EXPECT_NE(tcp->connectState, kCLS_ERR_CONNECT_TIMEOUT);
}

TEST_F(TcpPipe, TenMegabytesThroughFlowControl) {
  CLS_PIPE *pipe = OpenToSilentPeer();
  ASSERT_NE(pipe, nullptr);
  constexpr size_t kTotal = 10u << 20;
  constexpr u16 kChunk = 8192;
  std::vector<u8> data(kTotal);
  for (size_t i = 0; i < kTotal; ++i) data[i] = u8(i * 7 + (i >> 13));
  OT_STATS before{}, after{};
  OT_GET_STATS(&before);
  size_t sent = 0;
  auto *tcp = static_cast<CLS_PIPE_TCP *>(pipe->transport);
  // Write without waiting until the kernel holds part of a send back.
  while (sent < kTotal && tcp->peer->remainderCount == 0) {
    if (CLS_PIPE_WRITE_EXTENDED(pipe, &data[sent], kChunk, 0, 0) == 0) {
      Turn();
      continue;
    }
    WaitFor([&] { return tcp->writeState != 1 || tcp->peer->remainderCount != 0; }, "the send to settle");
    if (tcp->peer->remainderCount == 0) sent += kChunk;
  }
  ASSERT_LT(sent, kTotal) << "the peer never read, yet every byte went";
  EXPECT_EQ(tcp->writeState, 1) << "the held-back send is not done";
  peer.set_reading(true);
  WaitFor([&] { return tcp->writeState == 0; }, "flow control to lift");
  sent += kChunk;
  // The peer reads in the test's steps, so the rest goes without the pipe's own wait. What
  // the kernel does not take at once is sent by the endpoint when flow control lifts.
  while (sent < kTotal) {
    ASSERT_GT(CLS_PIPE_WRITE_EXTENDED(pipe, &data[sent], kChunk, 0, 0), 0) << sent;
    sent += kChunk;
    if (!WaitFor([&] { return tcp->writeState != 1; }, "the send to finish")) break;
  }
  WaitFor([&] { return peer.received_size() == kTotal; }, "all 10 MB at the peer");
  EXPECT_EQ(peer.checksum(), Checksum(data));
  OT_GET_STATS(&after);
  EXPECT_GT(after.goData, before.goData);
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_WRITE_FAILED));
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_WRITE_DONE), int(kTotal / kChunk));
}

TEST_F(TcpPipe, GatheredWritesHeldBackByFlowControlArriveWholeAndInOrder) {
  CLS_PIPE *pipe = OpenToSilentPeer();
  ASSERT_NE(pipe, nullptr);
  ASSERT_NE(pipe->gather, nullptr);
  // Pieces of uneven sizes, so that what the kernel holds back begins inside a piece.
  std::vector<u32> sizes(kCLS_PIPE_GATHER_PIECES);
  u32 perWrite = 0;
  for (u32 i = 0; i < sizes.size(); ++i) perWrite += sizes[i] = 1 + (i * 2957) % 6007;
  constexpr u32 kWrites = 64;
  std::vector<u8> data(size_t(perWrite) * kWrites);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 13 + (i >> 11));
  auto *tcp = static_cast<CLS_PIPE_TCP *>(pipe->transport);
  bool held = false;
  for (u32 w = 0; w < kWrites; ++w) {
    std::vector<CLS_PIPE_PIECE> pieces;
    size_t at = size_t(w) * perWrite;
    for (u32 n : sizes) {
      pieces.push_back(CLS_PIPE_PIECE{&data[at], n});
      at += n;
    }
    u32 accepted = 0;
    ASSERT_TRUE(pipe->gather(pipe, pieces.data(), u32(pieces.size()), &accepted)) << w;
    WaitFor([&] { return tcp->writeState != 1 || tcp->peer->remainderCount != 0; }, "the send to settle");
    if (tcp->peer->remainderCount == 0) continue;
    held = true;
    EXPECT_LT(accepted, perWrite);
    EXPECT_EQ(tcp->peer->remainderCount, perWrite - accepted);
    peer.set_reading(true);
    WaitFor([&] { return tcp->writeState == 0; }, "flow control to lift");
  }
  EXPECT_TRUE(held) << "the peer never read, yet every write went at once";
  WaitFor([&] { return peer.received_size() == data.size(); }, "every byte at the peer");
  EXPECT_EQ(peer.checksum(), Checksum(data));
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_WRITE_FAILED));
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_WRITE_DONE), int(kWrites));
}

// A write made at once takes what the socket takes and keeps nothing: the caller offers the
// rest again itself. It waits for no other write, and one held back by flow control is not
// settled by the releases of writes made at once before it.
TEST_F(TcpPipe, WritesMadeAtOnceTakeWhatFitsAndKeepNothing) {
  CLS_PIPE *pipe = OpenToSilentPeer();
  ASSERT_NE(pipe, nullptr);
  ASSERT_NE(pipe->gatherNow, nullptr);
  constexpr size_t kBlock = 256u << 10;
  std::vector<u8> data(64u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 11 + (i >> 12));
  auto *tcp = static_cast<CLS_PIPE_TCP *>(pipe->transport);
  OT_STATS before{};
  OT_GET_STATS(&before);
  size_t sent = 0;
  u32 writes = 0;  // each one that took bytes has its release reported
  bool cut = false;
  while (!cut && sent + kBlock <= data.size()) {
    std::vector<u8> caller(data.begin() + long(sent), data.begin() + long(sent + kBlock));
    const CLS_PIPE_PIECE pieces[] = {{caller.data(), 1000}, {caller.data() + 1000, u32(kBlock - 1000)}};
    u32 taken = 0;
    ASSERT_TRUE(pipe->gatherNow(pipe, pieces, 2, &taken));
    std::fill(caller.begin(), caller.end(), u8(0));  // the caller's again at once
    sent += taken;
    writes += taken > 0;
    cut = taken < kBlock;
  }
  ASSERT_TRUE(cut) << "the peer never read, yet every write went at once";
  EXPECT_EQ(tcp->peer->remainderCount, 0u) << "nothing kept";
  EXPECT_EQ(tcp->writeState, 0);

  // An ordinary write, held back whole, is under way until the peer reads, whatever
  // releases of the writes before it come in the meantime.
  const size_t ordinary = 3000;
  const CLS_PIPE_PIECE rest[] = {{&data[sent], u32(ordinary)}};
  u32 accepted = 0;
  ASSERT_TRUE(pipe->gather(pipe, rest, 1, &accepted));
  if (tcp->peer->remainderCount) {
    WaitFor(
        [&] {
          OT_STATS now{};
          OT_GET_STATS(&now);
          return now.delivered - before.delivered >= writes && !tcp->peer->queue;
        },
        "the releases of the writes made at once");
    EXPECT_EQ(tcp->writeState, 1) << "a held-back write is not done";
    u32 none = 0;
    EXPECT_FALSE(pipe->gatherNow(pipe, rest, 1, &none)) << "a write at once waits for no other";
    EXPECT_EQ(none, 0u);
  }
  sent += ordinary;
  peer.set_reading(true);
  WaitFor([&] { return tcp->writeState == 0; }, "flow control to lift");
  // What a write at once left held back goes once pushed.
  const CLS_PIPE_PIECE last[] = {{&data[sent], 100}};
  u32 taken = 0;
  ASSERT_TRUE(pipe->gatherNow(pipe, last, 1, &taken));
  ASSERT_EQ(taken, 100u);
  sent += taken;
  ASSERT_TRUE(pipe->gatherNow(pipe, nullptr, 0, &taken));
  WaitFor([&] { return peer.received_size() == sent; }, "every byte at the peer");
  data.resize(sent);
  EXPECT_EQ(peer.checksum(), Checksum(data));
  EXPECT_FALSE(s.has(kCLS_PIPE_MSG_WRITE_FAILED));
}

TEST_F(TcpPipe, ListenerAcceptsIntoAWaitingServerPipe) {
  CLS_EAR *ears = nullptr;
  static u16 boundPort = 0;
  boundPort = 0;
  CLS_EAR *ear = CLS_EAR_NEW(
      &ears, [](CLS_EAR *e, CLS_SERVER *, s16 code) -> s32 {
        if (code == kCLS_EAR_MSG_BOUND) boundPort = e->boundPort;
        return 0;
      },
      kCLS_KIND_TCPIP, nullptr, nullptr, nullptr, 0, 4);
  ASSERT_NE(ear, nullptr);
  WaitFor([&] { return CLS_EARS_IDLE(ears), boundPort != 0; }, "the listener to bind");
  CLS_PIPE *server = CLS_PIPE_NEW(&pipes_, kCLS_KIND_TCPIP, comm_test::RecordStatus, &s, 1, boundPort);
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->flags & kCLS_PIPE_FLAG_LISTENING);
  Statuses cs;
  CLS_PIPE *client = NewTcpPipe(&cs);
  CLS_ADR a = TcpAddress(boundPort);
  ASSERT_TRUE(CLS_PIPE_OPEN(client, &a));
  WaitFor([&] { return CLS_PIPE_IS_OPEN(server); }, "the server pipe to accept");
  EXPECT_EQ(s.codes, std::vector<s16>{kCLS_PIPE_MSG_OPENED});
  EXPECT_EQ(CLS_PIPE_WRITE_EXTENDED(client, "ping", 4, 1, 10), 4);
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_INPUT); }, "the server's input");
  EXPECT_EQ(ReadAll(server), "ping");
  CLS_PIPE_CLOSE(client);
  WaitFor([&] { return s.has(kCLS_PIPE_MSG_CLOSED); }, "the server pipe to close");
  CLS_EAR_KILL(ear, &ears);
}

TEST_F(TcpPipe, KilledOpenPipeReleasesItsEndpointOnceThePeerLetsGo) {
  ASSERT_TRUE(peer.listen());
  CLS_PIPE *pipe = OpenTo(&s, peer.port());
  ASSERT_NE(pipe, nullptr);
  CLS_PIPE_KILL(pipe, &pipes_);
  EXPECT_EQ(pipes_, nullptr);
  EXPECT_EQ(s.codes.back(), kCLS_PIPE_MSG_CLOSED);
  WaitFor([&] { return peer.peer_closed(); }, "the peer to see our release");
  peer.close_connection();
  WaitFor([&] { return gOT_PEERS == nullptr; }, "the endpoint record to be freed");
  EXPECT_FALSE(Logged("OT Peer NOT Destroyed"));
}

TEST_F(TcpPipe, ListenerWithQueueLengthZeroNeverBinds) {
  CLS_EAR *ears = nullptr;
  CLS_EAR *ear = CLS_EAR_NEW(&ears, nullptr, kCLS_KIND_TCPIP, nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(ear, nullptr);
  EXPECT_EQ(ear->listener, nullptr);
  EXPECT_EQ(CLS_EARS_IDLE(ears), 0);
  CLS_EAR_KILL(ear, &ears);
}

}  // namespace
