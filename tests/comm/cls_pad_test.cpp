// The packet layer over a pipe in memory: golden packets of every layout written by the tests'
// own byte writer, queueing with merge and front, encapsulation, and the receiving side with
// a table of malformed input that must neither crash nor stall and must let the stream go on.
// Split messages cut at every place, read one buffer at a time and scattered, in memory and
// over TCP from a peer that writes in chosen pieces.
#include "cls_pad.h"

#include <algorithm>

#include "pad_fixture.h"
#include "qx_mem_codec.h"

namespace {

using comm_test::Bytes;
using comm_test::CommTest;
using comm_test::FourCC;
using comm_test::MemIO;
using comm_test::Statuses;

struct Delivered {
  u32 code;
  std::string data;
  bool null;
};
std::vector<Delivered> gGot;
void Collect(void *, u32 code, void *data, u32 size, CLS_PIPE *) {
  gGot.push_back({code, data ? std::string(static_cast<char *>(data), size) : std::string(), data == nullptr});
  MEM_DISPOSE_PTR(&data);
}

class Pad : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    gGot.clear();
    pipe = CLS_PIPE_NEW(&pipes_, kCLS_KIND_LOCAL, comm_test::RecordStatus, &s, 0, 0);
    ASSERT_NE(pipe, nullptr);
    comm_test::MakeMemoryPipe(pipe, &io);
  }
  // Runs the send step until nothing is left to write.
  std::vector<std::string> Flush() {
    for (int i = 0; i < 100000 && pipe->pad && (pipe->pad->outQueue || pipe->pad->sending); ++i)
      CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr);
    std::vector<std::string> w;
    w.swap(io.writes);
    return w;
  }
  // Feeds bytes and runs service steps until every input packet is handled (a bounded number).
  void Feed(const std::string &bytes, int steps = 50) {
    io.in += bytes;
    for (int i = 0; i < steps; ++i) CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr);
  }
  Statuses s;
  MemIO io;
  CLS_PIPE *pipe = nullptr;
};

const u32 kTEST = 0x54455354;  // 'TEST'

TEST_F(Pad, GoldenPacketsOfEveryLayout) {
  struct Case {
    const char *name;
    std::function<bool(CLS_PIPE *)> build;
    std::vector<std::string> wire;
  };
  std::string twoHundred(200, 'x');
  for (size_t i = 0; i < twoHundred.size(); ++i) twoHundred[i] = char('a' + i % 26);
  const u8 machine[4] = {};
  (void)machine;
  const u32 id = CLS_GET_HARDWARE_ADR(nullptr);
  const u32 format = u32(SMPTE_GET_FORMAT());
  const std::vector<Case> cases = {
      {"one packet", [](CLS_PIPE *p) { return CLS_PAD_MAKE(p, "hello", 5, kTEST, 8192, false); },
       {Bytes().header(kTEST, 0, 5, 5, 1, 1).raw("hello").b}},
      {"urgent, no data", [](CLS_PIPE *p) { return CLS_PAD_MAKE(p, nullptr, 0, kTEST, 8192, true); },
       {Bytes().header(kTEST, 0x9, 0, 0, 1, 1).b}},
      {"split at 128: 200 bytes in 84 + 84 + 32",
       [&](CLS_PIPE *p) { return CLS_PAD_MAKE(p, twoHundred.data(), 200, kTEST, 128, false); },
       {Bytes().header(kTEST, 0, 200, 84, 3, 1).raw(twoHundred.substr(0, 84)).b,
        Bytes().header(kTEST, 0, 200, 84, 3, 2).raw(twoHundred.substr(84, 84)).b,
        Bytes().header(kTEST, 0, 200, 32, 3, 3).raw(twoHundred.substr(168)).b}},
      {"exactly two units", [&](CLS_PIPE *p) { return CLS_PAD_MAKE(p, twoHundred.data(), 168, kTEST, 128, false); },
       {Bytes().header(kTEST, 0, 168, 84, 2, 1).raw(twoHundred.substr(0, 84)).b,
        Bytes().header(kTEST, 0, 168, 84, 2, 2).raw(twoHundred.substr(84, 84)).b}},
      {"scrambled",
       [](CLS_PIPE *p) {
         p->flags |= kCLS_PIPE_FLAG_SCRAMBLE;
         return CLS_PAD_MAKE(p, "abc", 3, kTEST, 8192, false);
       },
       {Bytes().header(kTEST, 0x100, 3, 3, 1, 1).raw(std::string("\x03\x01\x60", 3)).b}},
      {"raw bytes have no header", [](CLS_PIPE *p) { return CLS_PAD_MAKE(p, "raw!", 4, 0, 8192, false); }, {"raw!"}},
      {"configuration",
       [](CLS_PIPE *p) { return _CLS_PAD_MAKE_CONFIG_PACK(p, CLS_PAD_OWN_CONFIG(p, 60)); },
       {Bytes()
            .header(FourCC("NILL"), 0x200, 40, 40, 1, 1)
            .be16(5).be16(0).be16(0).be16(0).be16(0).zeros(2)
            .raw("MAC ").be32(id).be32(60).be32(8192).zeros(12).b}},
      {"server's poll request",
       [](CLS_PIPE *p) {
         p->flags |= kCLS_PIPE_FLAG_SERVER;
         return _CLS_PAD_MAKE_SYNC_PACK(p, false, nullptr);
       },
       {Bytes().header(FourCC("POLL"), 0x20, 16, 16, 1, 1).zeros(16).b}},
      {"application configuration", [](CLS_PIPE *p) { return CLS_PAD_SND_APP_CONFIG(p); },
       {Bytes().header(11, 0x800, 64, 64, 1, 1).be32(1).be32(format).be32(0).zeros(52).b}},
      {"identification",
       [](CLS_PIPE *p) { return CLS_PAD_SND_IDENT_MSG(p, QXP("me"), QXP("hi"), 7); },
       {Bytes().header(6, 0x800, 144, 144, 1, 1).raw("\x02me").zeros(61).raw("\x02hi").zeros(61).be32(7).zeros(12).b}},
      {"two small messages in one 'PCKS'",
       [](CLS_PIPE *p) {
         p->flags |= kCLS_PIPE_FLAG_ENCAPSULATE;
         return CLS_PAD_MAKE(p, "one", 3, kTEST, 8192, false) && CLS_PAD_MAKE(p, "two!", 4, kTEST + 1, 8192, false);
       },
       {Bytes()
            .header(FourCC("PCKS"), 0x1000, 44 * 2 + 7, 44 * 2 + 7, 1, 1)
            .header(kTEST, 0, 3, 3, 1, 1).raw("one")
            .header(kTEST + 1, 0, 4, 4, 1, 1).raw("two!").b}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pipe->flags &= ~(kCLS_PIPE_FLAG_SCRAMBLE | kCLS_PIPE_FLAG_SERVER | kCLS_PIPE_FLAG_ENCAPSULATE);
    ASSERT_TRUE(c.build(pipe));
    EXPECT_EQ(Flush(), c.wire);
  }
}

TEST_F(Pad, CompressedMessagesCarryTheirFlagAndComeBackWhole) {
  std::string fox, text = "short";
  for (int i = 0; i < 150; ++i) fox += "the quick brown fox ";
  for (u32 mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    const std::string runs = mode == 1 ? std::string(3000, 'A') : fox;
    pipe->flags = (pipe->flags & ~kCLS_PIPE_FLAG_COMPRESSION) | (mode << 12);
    ASSERT_TRUE(CLS_PAD_MAKE(pipe, runs.data(), u32(runs.size()), kTEST, 8192, false));
    ASSERT_TRUE(CLS_PAD_MAKE(pipe, text.data(), u32(text.size()), kTEST, 8192, false));  // too short to gain
    std::vector<std::string> w = Flush();
    ASSERT_EQ(w.size(), 2u);
    const u32 flags = (u8(w[0][24]) << 24) | (u8(w[0][25]) << 16) | (u8(w[0][26]) << 8) | u8(w[0][27]);
    EXPECT_EQ(flags, mode == 1 ? 0x80u : 0x400u);
    EXPECT_LT(w[0].size(), 2000u);
    EXPECT_EQ(w[1], Bytes().header(kTEST, 0, 5, 5, 1, 1).raw("short").b);
    gGot.clear();
    Feed(w[0] + w[1]);
    ASSERT_EQ(gGot.size(), 2u);
    EXPECT_EQ(gGot[0].data, runs);
    EXPECT_EQ(gGot[1].data, text);
  }
}

TEST_F(Pad, QueueingWithMergeAndFront) {
  // A one-packet message merges into the queued one with the same code and size, in place.
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "aaaa", 4, kTEST, 8192, false));
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "bbbb", 4, kTEST + 1, 8192, false));
  ASSERT_TRUE(CLS_PAD_MAKE_EXTENDED(pipe, "cccc", 4, kTEST, 8192, false, false, true, nullptr));
  // Front applies to one-packet messages only; a split one goes to the tail.
  ASSERT_TRUE(CLS_PAD_MAKE_EXTENDED(pipe, "dd", 2, kTEST + 2, 8192, false, true, false, nullptr));
  std::string big(200, 'e');
  ASSERT_TRUE(CLS_PAD_MAKE_EXTENDED(pipe, big.data(), 200, kTEST + 3, 128, false, true, false, nullptr));
  // A merge test that refuses keeps both.
  ASSERT_TRUE(CLS_PAD_MAKE_EXTENDED(pipe, "ffff", 4, kTEST + 1, 8192, false, false, true,
                                    [](u32, const void *, const void *) { return false; }));
  std::vector<std::string> w = Flush();
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[0].substr(44), "dd");
  EXPECT_EQ(w[1].substr(44), "cccc");
  EXPECT_EQ(w[2].substr(44), "bbbb");
  EXPECT_EQ(w[3].substr(44), std::string(84, 'e'));
  EXPECT_EQ(w[6].substr(44), "ffff");

  // A split message merged replaces every queued piece of the older one.
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, big.data(), 200, kTEST, 128, false));
  std::string big2(150, 'g');
  ASSERT_TRUE(CLS_PAD_MAKE_EXTENDED(pipe, big2.data(), 150, kTEST, 128, false, false, true, nullptr));
  w = Flush();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].substr(44), std::string(84, 'g'));
}

TEST_F(Pad, ARefusedWriteIsWrittenAgainUnchanged) {
  io.refuse = true;
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "hello", 5, kTEST, 8192, false));
  EXPECT_FALSE(CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr));
  EXPECT_FALSE(CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr));
  io.refuse = false;
  EXPECT_EQ(Flush(), std::vector<std::string>{Bytes().header(kTEST, 0, 5, 5, 1, 1).raw("hello").b});
}

// A write that the transport reports failed once it was under way is logged and written again
// with the same bytes; the packet goes once that write is done.
TEST_F(Pad, AWriteThatFailsAfterItWasIssuedIsLoggedAndWrittenAgainWithTheSameBytes) {
  // The transport's state: its first write failed, the next one is done.
  pipe->procs.wdone = [](CLS_PIPE *p) -> s16 { return comm_test::IO(p)->writes.size() == 1 ? -1 : 0; };
  vexa_test::DrainMessages();  // the fixture's own start
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "hello", 5, kTEST, 8192, false));
  const std::vector<std::string> w = Flush();
  const std::string once = Bytes().header(kTEST, 0, 5, 5, 1, 1).raw("hello").b;
  EXPECT_EQ(w, (std::vector<std::string>{once, once}));
  EXPECT_EQ(vexa_test::DrainEveryMessage(), std::vector<std::string>{"PAD Data out _DONEWRITE error, retrying"})
      << "the failed write is named once";
  EXPECT_EQ(pipe->pad->outQueue, nullptr);
  EXPECT_EQ(pipe->pad->sending, nullptr) << "the packet went once its second write was done";
}

TEST_F(Pad, QueuedPacketsGoOutInOneGatheredWriteWithTheSameBytes) {
  pipe->gather = [](CLS_PIPE *p, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes) {
    if (comm_test::IO(p)->refuse) return false;
    std::string w;
    for (u32 i = 0; i < count; ++i) w.append(static_cast<const char *>(pieces[i].data), pieces[i].length);
    *bytes = u32(w.size());
    comm_test::IO(p)->writes.push_back(w);
    return true;
  };
  std::string big(200, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, big.data(), 200, kTEST, 128, false));
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "hello", 5, kTEST + 1, 8192, false));
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "raw!", 4, 0, 8192, false));  // raw bytes travel alone
  io.refuse = true;
  for (int i = 0; i < 3; ++i) CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr);
  EXPECT_TRUE(io.writes.empty());
  io.refuse = false;
  const std::string gathered = Bytes()
                                   .header(kTEST, 0, 200, 84, 3, 1).raw(big.substr(0, 84))
                                   .header(kTEST, 0, 200, 84, 3, 2).raw(big.substr(84, 84))
                                   .header(kTEST, 0, 200, 32, 3, 3).raw(big.substr(168))
                                   .header(kTEST + 1, 0, 5, 5, 1, 1).raw("hello").b;
  EXPECT_EQ(Flush(), (std::vector<std::string>{gathered, "raw!"}));
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_BEFORE_SEND), 2) << "a refused write is offered again as it was, not built again";
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_PACKET_SENT), 5);
  EXPECT_EQ(pipe->stats[kCLS_STAT_PACKETS_SENT], 5u + 3u * 4u) << "every offer counts its packets";
}

TEST_F(Pad, ReceivingDeliversWholeMessagesOneAStep) {
  std::string big(200, 'x');
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, big.data(), 200, kTEST, 128, false));
  pipe->flags |= kCLS_PIPE_FLAG_SCRAMBLE;
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "secret", 6, kTEST + 1, 8192, false));
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, nullptr, 0, kTEST + 2, 8192, false));
  std::string all;
  for (const std::string &w : Flush()) all += w;
  io.in = all;
  CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr);
  EXPECT_EQ(gGot.size(), 1u);  // one message per step
  Feed("");
  ASSERT_EQ(gGot.size(), 3u);
  EXPECT_EQ(gGot[0].data, big);
  EXPECT_EQ(gGot[1].data, "secret");
  EXPECT_TRUE(gGot[2].null);
  EXPECT_EQ(pipe->stats[kCLS_STAT_DELIVERED], 3u);
}

TEST_F(Pad, ARequestedPollIsAnsweredAndConfigurationIsClamped) {
  Feed(Bytes().header(FourCC("POLL"), 0x20, 0, 0, 1, 1).b);
  std::vector<std::string> w = Flush();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].substr(20, 12), Bytes().raw("POLL").be32(0x40).be32(16).b);

  struct Case {
    u32 offered, expected;
  } cases[] = {{0, 8192}, {10, 128}, {1000, 1000}, {1000000, 65535}};
  for (const Case &c : cases) {
    Feed(Bytes().header(FourCC("NILL"), 0x200, 40, 40, 1, 1).be16(5).be16(0).be16(0).be16(1).be16(1).zeros(2)
             .raw("MAC ").be32(1).be32(30).be32(c.offered).zeros(12).b);
    EXPECT_EQ(pipe->maxPacketSize, c.expected) << c.offered;
    pipe->maxPacketSize = 8192;
  }
  EXPECT_EQ(pipe->keepAliveSeconds, 30u);
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_FLAG_SCRAMBLE);
  EXPECT_EQ((pipe->flags >> 12) & 3, 1u);
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_FLAG_ENCAPSULATE);
  EXPECT_EQ(pipe->peerPlatform, FourCC("MAC "));
  EXPECT_EQ(s.count(kCLS_PIPE_MSG_CONFIG), 4);
}

// A poll request's time stamp (four time-of-day bytes, then the day) comes back first in a
// server's answer, byte for byte, and the answer's own stamp follows it.
TEST_F(Pad, AServersPollAnswerEchoesTheRequestsTimeStamp) {
  pipe->flags |= kCLS_PIPE_FLAG_SERVER;
  const std::string stamp = Bytes().raw("\x0A\x0B\x0C\x0D").be32(0x00123456).b;
  Feed(Bytes().header(FourCC("POLL"), 0x20, 16, 16, 1, 1).raw(stamp).zeros(8).b);
  std::vector<std::string> w = Flush();
  ASSERT_EQ(w.size(), 1u);
  ASSERT_EQ(w[0].size(), 44u + 16u);
  EXPECT_EQ(w[0].substr(44, 8), stamp);
}

// Every field of the configuration record at its offset, the process serial number and the
// pipe's reference in the original machines' little-endian order, and read back the same.
TEST_F(Pad, TheConfigurationRecordKeepsEveryFieldAtItsOffsetBothWays) {
  const CLS_PIPE_CONFIG c{.version = 0x0102, .optionA = 0x0304, .optionB = 0x0506, .compression = 0x0708,
                          .scrambling = 0x090A, .platform = FourCC("MAC "), .machineId = 0x11121314,
                          .keepAlive = 0x21222324, .maxPacketSize = 0x31323334, .psnLow = 0x41424344,
                          .psnHigh = 0x51525354, .pipeRef = 0x61626364};
  const std::string want = Bytes()
                               .be16(0x0102).be16(0x0304).be16(0x0506).be16(0x0708).be16(0x090A).zeros(2)
                               .raw("MAC ").be32(0x11121314).be32(0x21222324).be32(0x31323334)
                               .le16(0x4344).le16(0x4142).le16(0x5354).le16(0x5152).le16(0x6364).le16(0x6162)
                               .b;
  u8 out[kCLS_PIPE_CONFIG_SIZE];
  std::memset(out, 0xEE, sizeof out);
  CLS_PIPE_CONFIG_PUT(out, c);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), want);
  auto fields = [](const CLS_PIPE_CONFIG &r) {
    return std::vector<u32>{r.version, r.optionA,   r.optionB,       r.compression, r.scrambling, r.platform,
                            r.machineId, r.keepAlive, r.maxPacketSize, r.psnLow,      r.psnHigh,    r.pipeRef};
  };
  EXPECT_EQ(fields(CLS_PIPE_CONFIG_GET(out, sizeof out)), fields(c));
  const CLS_PIPE_CONFIG shorter = CLS_PIPE_CONFIG_GET(out, 12);  // what is missing reads as zero
  EXPECT_EQ(shorter.scrambling, 0x090A);
  EXPECT_EQ(shorter.platform, 0u);
  EXPECT_EQ(shorter.pipeRef, 0u);
}

// A packet size set on this side (a serial setup allows 1 to 32000) is clamped like a peer's:
// below the header's 44 bytes a packet would hold nothing, and a unit of 0 divides by zero.
TEST_F(Pad, ALocallySetPacketSizeIsClampedBeforeMessagesAreCut) {
  struct Case {
    u32 local, unit;
  } cases[] = {{1, 84}, {43, 84}, {44, 84}, {45, 84}, {128, 84}, {129, 85}, {32000, 31956}};
  std::string data(500, '\0');
  for (size_t k = 0; k < data.size(); ++k) data[k] = char(k * 7 + 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.local);
    pipe->maxPacketSize = c.local;
    ASSERT_TRUE(CLS_PAD_MAKE(pipe, data.data(), u32(data.size()), kTEST, u16(c.local), false));
    const u32 count = u32((data.size() + c.unit - 1) / c.unit);
    Bytes want;
    for (u32 i = 0, at = 0; i < count; ++i, at += c.unit) {
      const u32 n = std::min<u32>(c.unit, u32(data.size()) - at);
      want.header(kTEST, 0, u32(data.size()), n, count, i + 1).raw(data.substr(at, n));
    }
    std::string sent;
    for (const std::string &w : Flush()) sent += w;
    EXPECT_EQ(sent, want.b);
    // A private command of 40 bytes (a configuration) fits whatever the size.
    const std::string config(40, 'c');
    EXPECT_TRUE(_CLS_PAD_MAKE_PRIVATE_PACK(pipe, FourCC("NILL"), config.data(), 40));
    EXPECT_FALSE(_CLS_PAD_MAKE_PRIVATE_PACK(pipe, FourCC("NILL"), data.data(), c.unit + 1)) << "one packet at most";
    Flush();
  }
  pipe->maxPacketSize = 8192;
}

int gAppCalls = 0;
s32 CountApp(s32 msg, s32, void *, s32, s32, void *) {
  if (msg == kQX_APP_MSG_PRIVATE_9 || msg == kQX_APP_MSG_APPCONFIG) ++gAppCalls;
  return 0;
}

TEST_F(Pad, PrivateCommandsOnlyFromThePipeTheOwnerNames) {
  gAppCalls = 0;
  ap.hook = CountApp;
  const std::string nine = Bytes().header(9, 0x800, 0, 0, 1, 1).b;
  const std::string eleven = Bytes().header(11, 0x800, 64, 64, 1, 1).be32(1).be32(3).zeros(56).b;
  const std::string quit = Bytes().header(3, 0x800, 0, 0, 1, 1).b;
  Feed(nine + eleven + quit);
  EXPECT_EQ(gAppCalls, 0);
  CLS_PAD_STATE_OF(pipe)->privateCommands = 1;
  Feed(nine + eleven);
  EXPECT_EQ(gAppCalls, 2);
  EXPECT_TRUE(gGot.empty());
  ap.hook = nullptr;
}

TEST_F(Pad, AHeaderThatEndsTheInputWaitsForItsPayload) {
  const std::string packet = Bytes().header(kTEST, 0, 5, 5, 1, 1).raw("later").b;
  Feed(packet.substr(0, 44), 1);
  EXPECT_NE(pipe->pad->reading, nullptr);
  Feed(packet.substr(44), 2);
  ASSERT_EQ(gGot.size(), 1u);
  EXPECT_EQ(gGot[0].data, "later");
  EXPECT_FALSE(Logged("Read Error"));
}

TEST_F(Pad, SplitMessagesComeWholeWhateverComesBetweenTheirPieces) {
  auto piece = [](u32 code, u32 index, const std::string &part) {
    return Bytes().header(code, 0, 12, 4, 3, index).raw(part).b;
  };
  const std::string single = Bytes().header(kTEST + 1, 0, 2, 2, 1, 1).raw("hi").b;
  // A message of its own between two pieces, and a piece that comes twice: reassembly takes
  // the first of each index, as it always did.
  Feed(piece(kTEST, 1, "abcd") + single + piece(kTEST, 2, "efgh") + piece(kTEST, 2, "EFGH") + piece(kTEST, 3, "ijkl"));
  ASSERT_EQ(gGot.size(), 2u);
  EXPECT_EQ(gGot[0].data, "hi");
  EXPECT_EQ(gGot[1].data, "abcdefghijkl");
  // The leftover piece is met first by the next message of the same code and size.
  gGot.clear();
  Feed(piece(kTEST, 1, "mnop") + piece(kTEST, 3, "uvwx"));
  ASSERT_EQ(gGot.size(), 1u);
  EXPECT_EQ(gGot[0].data, "mnopEFGHuvwx");
  // Another message's missing piece drops the input list while a piece is still arriving:
  // that piece goes on in a packet of its own, and its message is missing its start.
  gGot.clear();
  const std::string m2 = piece(kTEST, 2, "2222");
  Feed(piece(kTEST, 1, "1111") + piece(kTEST + 2, 3, "zzzz") + m2.substr(0, 46), 1);
  EXPECT_TRUE(Logged("Missing Packet in PAD"));
  seen_.clear();
  Feed(m2.substr(46) + piece(kTEST, 3, "3333"));
  EXPECT_TRUE(Logged("Missing Packet in PAD"));
  EXPECT_TRUE(gGot.empty());
  Feed(single);
  ASSERT_EQ(gGot.size(), 1u);
  EXPECT_EQ(gGot[0].data, "hi");
  // And the stream goes on.
  gGot.clear();
  Feed(piece(kTEST, 1, "ABCD") + piece(kTEST, 2, "EFGH") + piece(kTEST, 3, "IJKL"));
  ASSERT_EQ(gGot.size(), 1u);
  EXPECT_EQ(gGot[0].data, "ABCDEFGHIJKL");
  EXPECT_EQ(pipe->pad->inList, nullptr);
}

TEST_F(Pad, FilesAreRefusedWhenNobodyAskedForThem) {
  Bytes info;
  info.be32(3).be32(0).raw("\x0a../../evil").zeros(25).be32(FourCC("TEXT")).be32(FourCC("ttxt")).zeros(268);
  Feed(Bytes().header(kTEST, 0x2, 320, 320, 2, 1).raw(info.b).b + Bytes().header(kTEST, 0x2, 320, 3, 2, 2).raw("abc").b);
  EXPECT_TRUE(Logged("PAD file refused"));
  EXPECT_TRUE(gGot.empty());
}

TEST_F(Pad, MalformedInputNeitherCrashesNorStallsAndTheStreamGoesOn) {
  const std::string good = Bytes().header(kTEST, 0, 2, 2, 1, 1).raw("ok").b;
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += Bytes().header(kTEST + 9, 0x1, 0, 0, 1, 1).b;
  std::string rleBomb = Bytes().be32(kMEM_RLE_MAGIC).be32(0x40000000).be32(4).raw("\x00\x00\x00\x00").b;
  struct Case {
    const char *name;
    std::string bytes;
    size_t delivered;  // of the malformed bytes themselves
    const char *log;
  } cases[] = {
      {"bad magic", Bytes().header(kTEST, 0, 2, 2, 1, 1, 0x12345678).raw("zz").b, 0, "Missed data"},
      {"payload above the packet size", Bytes().header(kTEST, 0, 70000, 70000, 1, 1).b, 0, "too large"},
      {"payload size near 4 GiB", Bytes().header(kTEST, 0, 5, 0xFFFFFFF0u, 1, 1).b, 0, "too large"},
      {"message size above the limit", Bytes().header(kTEST, 0, 0x7FFFFFFF, 10, 300000, 1).raw("0123456789").b, 0,
       "too large"},
      {"index above count", Bytes().header(kTEST, 0, 4, 4, 1, 2).raw("abcd").b, 0, "too large"},
      {"missing piece", Bytes().header(kTEST, 0, 8, 4, 3, 1).raw("abcd").b + Bytes().header(kTEST, 0, 8, 4, 3, 3).raw("efgh").b,
       0, "Missing Packet in PAD"},
      {"pieces longer than declared",
       Bytes().header(kTEST, 0, 4, 4, 2, 1).raw("abcd").b + Bytes().header(kTEST, 0, 4, 4, 2, 2).raw("efgh").b, 1, ""},
      {"PCKS with an overrunning inner packet",
       Bytes().header(FourCC("PCKS"), 0x1000, 60, 60, 1, 1).header(kTEST, 0, 2, 2, 1, 1).raw("hi").header(kTEST, 0, 9, 9, 1, 1).b
           .substr(0, 44 + 60),
       1, "Decapsulation Error"},
      {"RLE container claiming 1 GiB", Bytes().header(kTEST, 0x80, u32(rleBomb.size()), u32(rleBomb.size()), 1, 1).raw(rleBomb).b,
       0, ""},
      {"Huffman container claiming 1 GiB",
       Bytes().header(kTEST, 0x400, 12, 12, 1, 1).raw("fFUh").raw(std::string("\x00\x00\x00\x40", 4)).zeros(4).b, 0, ""},
      {"a flood of empty packets", flood, 3000, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gGot.clear();
    seen_.clear();
    vexa_test::DrainMessages();
    Feed(c.bytes, 3100);
    EXPECT_EQ(gGot.size(), c.delivered);
    if (c.log[0]) { EXPECT_TRUE(Logged(c.log)); }
    gGot.clear();
    io.in.clear();
    Feed(good);
    ASSERT_EQ(gGot.size(), 1u) << "the stream goes on";
    EXPECT_EQ(gGot[0].data, "ok");
  }
  // A truncated header waits for the rest.
  gGot.clear();
  io.in = good.substr(0, 43);
  EXPECT_TRUE(CLS_PROCESS_PIPE_IN_PACKETS(pipe, Collect, nullptr, nullptr));
  EXPECT_EQ(io.in.size(), 43u);
  Feed(good.substr(43));
  EXPECT_EQ(gGot.size(), 1u);
}

// Messages of several pieces with what can come between their pieces: another message's
// packet, a 'POLL' request, a message cut like the one before it but longer, messages of one
// code and size apart and back to back. Each case is read over a pipe that reads one buffer
// at a time and over one that reads scattered (straight into the messages' blocks, guessing
// where the next pieces go).
struct Cut {
  std::string stream;
  std::vector<std::string> messages;  // what must be delivered, in order
};

// A message as its packets, each carrying at most unit bytes.
std::string Packets(u32 code, const std::string &message, u32 unit) {
  const u32 size = u32(message.size()), count = (size + unit - 1) / unit;
  std::string out;
  for (u32 i = 0; i < count; ++i) {
    const std::string part = message.substr(size_t(i) * unit, unit);
    out += Bytes().header(code, 0, size, u32(part.size()), count, i + 1).raw(part).b;
  }
  return out;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 131 + (i >> 9));
  return s;
}

Cut SplitMessagesWithCompany() {
  auto piece = [](u32 code, u32 size, u32 count, u32 index, const std::string &part) {
    return Bytes().header(code, 0, size, u32(part.size()), count, index).raw(part).b;
  };
  Cut c;
  c.stream = piece(kTEST, 12, 3, 1, "abcde") + piece(kTEST, 12, 3, 2, "fghij") + piece(kTEST, 12, 3, 3, "kl") +
             piece(kTEST + 8, 14, 3, 1, "mnopq") + piece(kTEST + 8, 14, 3, 2, "rstuv") +
             piece(kTEST + 8, 14, 3, 3, "wxyz") + piece(kTEST + 1, 2, 1, 1, "hi") + piece(kTEST + 2, 9, 3, 1, "1234") +
             Bytes().header(FourCC("POLL"), 0x20, 0, 0, 1, 1).b + piece(kTEST + 2, 9, 3, 2, "5678") +
             piece(kTEST + 2, 9, 3, 3, "9") + piece(kTEST, 12, 3, 1, "ABCDE") + piece(kTEST, 12, 3, 2, "FGHIJ") +
             piece(kTEST, 12, 3, 3, "KL") + piece(kTEST + 3, 8, 2, 1, "wxyz") + piece(kTEST + 4, 1, 1, 1, "!") +
             piece(kTEST + 3, 8, 2, 2, "WXYZ");
  // Messages of one kind back to back, as a stream sends them.
  for (const char *m : {"abcdef", "ghijkl", "mnopqr"})
    c.stream += piece(kTEST + 7, 6, 2, 1, std::string(m, 3)) + piece(kTEST + 7, 6, 2, 2, std::string(m + 3, 3));
  c.messages = {"abcdefghijkl", "mnopqrstuvwxyz", "hi", "123456789", "ABCDEFGHIJKL", "!", "wxyzWXYZ", "abcdef", "ghijkl", "mnopqr"};
  return c;
}

// Runs of messages of one kind, long enough that the reader guesses each next one starts
// like the last, each run broken by what such a guess must not take: a message of the same
// code and size cut otherwise, a 'POLL', a message of the same code but another size, one
// with another flag, one cut unevenly; the last run ends the stream, so a guess reaches
// past what came.
Cut RunsOfOneKind() {
  const u32 kind = kTEST + 9;
  Cut c;
  int n = 0;
  auto run = [&](int messages) {
    for (int i = 0; i < messages; ++i, ++n) {
      const std::string m = "run" + std::to_string(100 + n).substr(1) + "!!!!";  // 9 bytes
      c.stream += Packets(kind, m, 4);
      c.messages.push_back(m);
    }
  };
  auto breaker = [&](const std::string &bytes, const char *delivered) {
    c.stream += bytes;
    if (delivered) c.messages.push_back(delivered);
  };
  run(6);
  breaker(Packets(kind, "otherwise", 5), "otherwise");
  run(6);
  breaker(Bytes().header(FourCC("POLL"), 0x20, 0, 0, 1, 1).b, nullptr);
  run(6);
  breaker(Packets(kind, "other size", 4), "other size");
  run(6);
  breaker(Bytes().header(kind, kCLS_PAD_FLAG_URGENT, 9, 4, 3, 1).raw("urge").b +
              Bytes().header(kind, kCLS_PAD_FLAG_URGENT, 9, 4, 3, 2).raw("nt m").b +
              Bytes().header(kind, kCLS_PAD_FLAG_URGENT, 9, 1, 3, 3).raw("e").b,
          "urgent me");
  run(6);
  // Pieces cut unevenly: the one being assembled goes back to the input list, and the next
  // guess starts from a message, not from the middle of this one.
  breaker(Bytes().header(kind, 0, 9, 4, 3, 1).raw("orde").b + Bytes().header(kind, 0, 9, 3, 3, 2).raw("red").b +
              Bytes().header(kind, 0, 9, 2, 3, 3).raw(" !").b,
          "ordered !");
  run(7);
  return c;
}

class PadCuts : public Pad, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Pad::SetUp();
    if (GetParam()) comm_test::GiveScatteredReads(pipe);
  }
  // Feeds the stream in the pieces the cuts make, a few service steps after each, then steps
  // until the pipe has nothing left to do (a message is delivered per step), and says what
  // was delivered; the pipe's state is cleared afterwards.
  std::vector<std::string> Read(const std::string &stream, const std::vector<size_t> &cuts) {
    gGot.clear();
    size_t at = 0;
    for (size_t cut : cuts) {
      Feed(stream.substr(at, cut - at), 3);
      at = cut;
    }
    Feed(stream.substr(at), 3);
    for (int bound = 100000; bound > 0 && CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr); --bound) {
    }
    std::vector<std::string> got;
    for (const Delivered &d : gGot) got.push_back(d.data);
    EXPECT_TRUE(io.in.empty()) << io.in.size() << " bytes left unread";
    CLS_PAD_PIPE_CLEANUP(pipe);
    io.in.clear();
    return got;
  }
};

TEST_P(PadCuts, SplitMessagesComeWholeWhereverTheInputIsCut) {
  for (const Cut &c : {SplitMessagesWithCompany(), RunsOfOneKind()}) {
    EXPECT_EQ(Read(c.stream, {}), c.messages) << "all in one read";
    for (size_t cut = 1; cut < c.stream.size(); ++cut) EXPECT_EQ(Read(c.stream, {cut}), c.messages) << "cut at " << cut;
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < c.stream.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(Read(c.stream, everyByte), c.messages) << "a byte a read";
  }
  EXPECT_FALSE(Logged("Missing Packet")) << "no piece was lost on the way";
  EXPECT_FALSE(Logged("Read Error"));
}

TEST_P(PadCuts, AMessageLargerThanOneReadComesWhole) {
  // 400 KiB in pieces of the TCP packet size: more than one scattered read takes, and more
  // than the endpoint's read-ahead holds; then messages of one kind back to back, more of
  // them than one read takes, so that later ones are guessed to start like the last.
  const std::string big = Pattern(400u << 10), medium = Pattern(40000).substr(3);
  std::string stream = Packets(kTEST, big, 8148);
  std::vector<std::string> messages = {big};
  for (int i = 0; i < 12; ++i) {
    stream += Packets(kTEST + 2, medium, 8148);
    messages.push_back(medium);
  }
  stream += Packets(kTEST + 1, "after", 8148);
  messages.push_back("after");
  struct Case {
    const char *name;
    std::vector<size_t> cuts;
  } cases[] = {
      {"all in one read", {}},
      {"inside the third header", {2 * 8192 + 20}},
      {"at the end of a header", {8192 + 44}},
      {"inside a payload, then at a header's start", {5000, 4 * 8192}},
      {"one byte before the end", {stream.size() - 1}},
  };
  for (const Case &c : cases) EXPECT_TRUE(Read(stream, c.cuts) == messages) << c.name;
  std::vector<size_t> steps;
  for (size_t cut = 1000; cut < stream.size(); cut += 1000) steps.push_back(cut);
  EXPECT_TRUE(Read(stream, steps) == messages) << "in pieces of 1000 bytes";
}

INSTANTIATE_TEST_SUITE_P(ReadOneBufferOrScattered, PadCuts, ::testing::Bool());

std::string Joined(const std::vector<std::string> &writes) {
  std::string all;
  for (const std::string &w : writes) all += w;
  return all;
}

// A large message made while nothing waits goes to the transport at once from the caller's
// bytes; wherever the transport stops taking, the send step writes the rest, and the bytes on
// the wire are those of the message's packets.
TEST_F(Pad, ALargeMessageGoesAtOnceAndTheRestFollowsWhereverTheTransportStopped) {
  comm_test::GiveWritesAtOnce(pipe);
  const std::string message = Pattern(40000);  // four pieces of 8148 bytes and one of 7408
  const std::string wire = Packets(kTEST, message, 8148);
  const size_t packet = 8192;
  struct Case {
    const char *name;
    size_t taken;
  } cases[] = {
      {"all of it", wire.size()},
      {"nothing", 0},
      {"inside the first header", 20},
      {"the first header only", 44},
      {"inside a payload", 5000},
      {"one packet exactly", packet},
      {"inside the third header", 2 * packet + 10},
      {"all but the last byte", wire.size() - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    io.takeNow = c.taken;
    io.nowWrites = io.pushes = 0;
    s.codes.clear();
    pipe->stats[kCLS_STAT_PACKETS_SENT] = 0;
    std::string caller = message;
    ASSERT_TRUE(CLS_PAD_MAKE(pipe, caller.data(), u32(caller.size()), kTEST, 8192, false));
    caller.assign(caller.size(), 'X');  // the caller has its buffer back at once
    EXPECT_EQ(io.nowWrites, 1);
    EXPECT_TRUE(s.codes.empty()) << "statuses come from the send step, never from the maker";
    CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr);
    EXPECT_EQ(Joined(Flush()), wire);
    EXPECT_EQ(io.pushes, c.taken ? 1 : 0) << "what a write at once left held back is pushed by the step";
    EXPECT_EQ(s.count(kCLS_PIPE_MSG_PACKET_SENT), 5);
    EXPECT_GE(s.count(kCLS_PIPE_MSG_BEFORE_SEND), 1);
    EXPECT_EQ(pipe->stats[kCLS_STAT_PACKETS_SENT], 5u);
  }
}

TEST_F(Pad, WhatWaitsGoesFirstAndSmallOrScrambledMessagesAreQueued) {
  comm_test::GiveWritesAtOnce(pipe);
  const std::string big = Pattern(40000), wire = Packets(kTEST, big, 8148);
  const std::string hello = Bytes().header(kTEST + 1, 0, 5, 5, 1, 1).raw("hello").b;
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "hello", 5, kTEST + 1, 8192, false));
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, big.data(), u32(big.size()), kTEST, 8192, false));
  EXPECT_EQ(io.nowWrites, 0) << "a message behind a queued one waits its turn";
  EXPECT_EQ(Joined(Flush()), hello + wire);

  pipe->flags |= kCLS_PIPE_FLAG_SCRAMBLE;  // the payloads are changed in their packets
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, big.data(), u32(big.size()), kTEST, 8192, false));
  EXPECT_EQ(io.nowWrites, 0);
  Flush();
  pipe->flags &= ~kCLS_PIPE_FLAG_SCRAMBLE;

  // A packet the transport cut into is finished before anything made later, even a packet
  // queued in front.
  io.takeNow = 8192 + 100;
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, big.data(), u32(big.size()), kTEST, 8192, false));
  EXPECT_EQ(io.nowWrites, 1);
  ASSERT_TRUE(_CLS_PAD_MAKE_SYNC_PACK(pipe, false, nullptr));
  ASSERT_TRUE(CLS_PAD_MAKE(pipe, "after", 5, kTEST + 2, 8192, false));
  const std::string all = Joined(Flush());
  EXPECT_EQ(all.substr(0, 2 * 8192), wire.substr(0, 2 * 8192));
  gGot.clear();
  Feed(all);
  ASSERT_EQ(gGot.size(), 2u);
  EXPECT_TRUE(gGot[0].data == big);
  EXPECT_EQ(gGot[1].data, "after");
}

// The same over TCP, from a peer that writes the stream in the pieces a case gives and waits
// until the endpoint has taken each one from the system before it writes the next, so that
// each piece is a read of its own.
class PadOverTcp : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    gGot.clear();
    ASSERT_TRUE(peer.listen());
    pipe = NewTcpPipe(&s);
    ASSERT_NE(pipe, nullptr);
    const CLS_ADR a = comm_test::TcpAddress(peer.port());
    ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));
    ASSERT_TRUE(WaitFor([&] { return CLS_PIPE_IS_OPEN(pipe) && peer.connected(); }, "the pipe to open"));
  }
  u64 Received() {
    OT_STATS st{};
    OT_GET_STATS(&st);
    return st.received;
  }
  // Writes the stream cut where the case says (and into pieces of at most 48 KiB, which a
  // socket always takes at once), then waits for count messages.
  void Write(const std::string &stream, std::vector<size_t> cuts, size_t count) {
    for (size_t at = 48u << 10; at < stream.size(); at += 48u << 10) cuts.push_back(at);
    cuts.push_back(stream.size());
    std::sort(cuts.begin(), cuts.end());
    const u64 base = Received();
    size_t at = 0;
    for (size_t cut : cuts) {
      if (cut <= at) continue;
      ASSERT_TRUE(peer.send(stream.substr(at, cut - at)));
      at = cut;
      ASSERT_TRUE(WaitFor(
          [&] {
            CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr);
            return Received() - base == at;
          },
          "the endpoint to take the piece ending at " + std::to_string(cut)));
    }
    ASSERT_TRUE(WaitFor(
        [&] {
          CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr);
          return gGot.size() >= count;
        },
        "the messages"));
  }
  Statuses s;
  CLS_PIPE *pipe = nullptr;
};

TEST_F(PadOverTcp, SplitMessagesComeWholeWhereverTheWritesCut) {
  ASSERT_NE(pipe->scatter.read, nullptr);
  const std::string big = Pattern(300u << 10), medium = Pattern(64u << 10).substr(7);
  const Cut company = SplitMessagesWithCompany(), runs = RunsOfOneKind();
  const std::string bigPackets = Packets(kTEST, big, 8148);
  std::string stream = bigPackets + company.stream + runs.stream;
  std::vector<std::string> messages = {big};
  messages.insert(messages.end(), company.messages.begin(), company.messages.end());
  messages.insert(messages.end(), runs.messages.begin(), runs.messages.end());
  // Messages of one kind back to back, more than one read takes, then another kind.
  for (int i = 0; i < 7; ++i) {
    stream += Packets(kTEST + 5, medium, 8148);
    messages.push_back(medium);
  }
  stream += Packets(kTEST + 6, "end", 8148);
  messages.push_back("end");
  const size_t packet = 8192, company0 = bigPackets.size();
  std::vector<size_t> everyKiB;
  for (size_t at = 1000; at < stream.size(); at += 1000) everyKiB.push_back(at);
  std::vector<size_t> aroundHeaders;
  for (size_t at = packet; at < company0; at += packet)
    aroundHeaders.insert(aroundHeaders.end(), {at - 1, at + 1, at + 43});
  struct Case {
    const char *name;
    std::vector<size_t> cuts;
  } cases[] = {
      {"as it comes", {}},
      {"inside the first header and a later one", {20, 3 * packet + 10}},
      {"inside payloads", {5000, 5 * packet + 44 + 3000, company0 + 30}},
      {"at packet boundaries", {packet, 2 * packet, company0}},
      {"a byte either side of each header, and at its end", aroundHeaders},
      {"every 1000 bytes", everyKiB},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gGot.clear();
    Write(stream, c.cuts, messages.size());
    std::vector<std::string> got;
    for (const Delivered &d : gGot) got.push_back(d.data);
    EXPECT_TRUE(got == messages) << got.size() << " messages";
  }
  EXPECT_FALSE(Logged("Missing Packet"));
  EXPECT_FALSE(Logged("Read Error"));
}

// Large messages go at once while the socket takes them, and are cut where it stops: with
// the peer not reading until the socket is full, every byte still arrives in order, and a
// message sent at once after the rush is not held back in the system.
TEST_F(PadOverTcp, MessagesMadeWhileThePeerDoesNotReadArriveWholeAndInOrder) {
  ASSERT_NE(pipe->gatherNow, nullptr);
  peer.set_reading(false);
  OT_STATS before{};
  OT_GET_STATS(&before);
  const auto heldBack = [&] {
    OT_STATS now{};
    OT_GET_STATS(&now);
    return now.flowHeld > before.flowHeld;
  };
  std::string expected, caller;
  u32 made = 0;
  const auto make = [&](size_t size) {
    caller = Pattern(size + made).substr(made);  // each message its own bytes
    const u32 code = kTEST + made % 2;
    expected += Packets(code, caller, 8148);
    ASSERT_TRUE(CLS_PAD_MAKE(pipe, caller.data(), u32(caller.size()), code, 8192, false));
    caller.assign(caller.size(), 'X');
    ++made;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        make(made % 3 ? 40001 : 300u << 10);
        CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr);
        return heldBack() && made > 4;
      },
      "the socket to fill"));
  peer.set_reading(true);
  const auto arrived = [&] {
    CLS_PROCESS_PIPE_PACKETS(pipe, Collect, nullptr, nullptr);
    return peer.received_size() >= expected.size();
  };
  ASSERT_TRUE(WaitFor(arrived, "every byte at the peer"));
  make(50000);
  ASSERT_TRUE(WaitFor(arrived, "the message made after the rush"));
  EXPECT_EQ(peer.received_size(), expected.size());
  EXPECT_TRUE(peer.received() == expected);
}

}  // namespace
