// Serial pipes over pseudo-terminal ports: packets end to end from a client pipe on one port
// to a listening pipe on another (the test carries the bytes between the far ends as the
// cable would), the listening pipe accepting on the first bytes and listening again after a
// close, the port's packet size, and opens that must fail.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "cls_core.h"
#include "cls_pad.h"
#include "cls_pipes.h"
#include "comm_fixture.h"
#include "serial_fixture.h"

namespace {

using namespace vexa_test;

struct Delivered {
  std::vector<std::pair<u32, std::string>> messages;
};

void Collect(void *user, u32 code, void *data, u32 size, CLS_PIPE *) {
  static_cast<Delivered *>(user)->messages.emplace_back(code, std::string(static_cast<char *>(data), size));
  MEM_DISPOSE_PTR(&data);
}

class SerialPipe : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    _OT_TEST_SET_INET_BACKEND(&comm_test::kOffline);
    const std::vector<int> ends = AddPorts({"left", "right"});
    farLeft = ends[0];
    farRight = ends[1];
    ASSERT_GE(farLeft, 0);
    ASSERT_GE(farRight, 0);
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    while (pipes_) {
      pipes_->statusHook = nullptr;
      CLS_PIPE_KILL(pipes_, &pipes_);
    }
    _CLS_KILL();
    _OT_TEST_SET_INET_BACKEND(nullptr);
    SerialTest::TearDown();
  }

  static CLS_ADR SerialAddress(const char *port) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_SERIAL;
    STR_SLOT_COPYC(a.serialPort, 33, port);
    return a;
  }

  // Steps both pipes' packet service and carries the line both ways until done() holds.
  bool Drive(const std::function<bool()> &done, const char *what) {
    return DriveLine(
        farLeft, farRight,
        [&] {
          for (CLS_PIPE *p = pipes_; p; p = reinterpret_cast<CLS_PIPE *>(p->links.next)) {
            CLS_PIPE_IDLE(p);
            CLS_PROCESS_PIPE_PACKETS(p, Collect, nullptr, p == server ? &atServer : &atClient);
          }
        },
        done, what);
  }

  int farLeft = -1, farRight = -1;
  CLS_PIPE *pipes_ = nullptr;
  CLS_PIPE *server = nullptr;
  comm_test::Statuses clientStatus, serverStatus;
  Delivered atClient, atServer;
};

TEST_F(SerialPipe, SerialIsAvailableOnceTheLayerStarted) {
  ASSERT_NE(gCLSDATA, nullptr);
  EXPECT_EQ(gCLSDATA->serialAvailable, 1);
}

// The layer's start scans no ports: the list (with the stored port settings) is built by the
// first question about a port.
TEST_F(SerialPipe, ThePortListIsBuiltByTheFirstQuestionNotByTheLayersStart) {
  EXPECT_EQ(gC_SYSTEM, nullptr) << "the layer's start built the port list";
  EXPECT_GE(C_INDEX_FROM_NAME(QXP("right")), 0);
  EXPECT_NE(gC_SYSTEM, nullptr);
}

TEST_F(SerialPipe, PacketsTravelBothWaysAndTheServerListensAgain) {
  const s16 right = C_INDEX_FROM_NAME(QXP("right"));
  ASSERT_GE(right, 0);
  server = CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, comm_test::RecordStatus, &serverStatus, 1, u16(right));
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(server));
  C_CON_FROM_INDEX(C_INDEX_FROM_NAME(QXP("left")))->packetSize = 300;
  CLS_PIPE *client = CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, comm_test::RecordStatus, &clientStatus, 0, 0);
  ASSERT_NE(client, nullptr);
  const CLS_ADR left = SerialAddress("left");
  ASSERT_TRUE(CLS_PIPE_OPEN(client, &left));
  EXPECT_TRUE(clientStatus.has(kCLS_PIPE_MSG_OPENED));
  EXPECT_EQ(client->maxPacketSize, 300u);  // the port's setting

  // Larger than one packet of the port, so it goes in pieces.
  std::string big(1000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  ASSERT_TRUE(CLS_PAD_MAKE(client, big.data(), u32(big.size()), 0x54455354, u16(client->maxPacketSize), false));
  ASSERT_TRUE(Drive([&] { return !atServer.messages.empty(); }, "the message at the server"));
  EXPECT_TRUE(serverStatus.has(kCLS_PIPE_MSG_OPENED));  // accepted on the first bytes
  EXPECT_EQ(atServer.messages[0].first, 0x54455354u);
  EXPECT_EQ(atServer.messages[0].second, big);

  ASSERT_TRUE(CLS_PAD_MAKE(server, "back", 4, 0x4241434B, u16(server->maxPacketSize), false));
  ASSERT_TRUE(Drive([&] { return !atClient.messages.empty(); }, "the answer at the client"));
  EXPECT_EQ(atClient.messages[0].second, "back");

  // Closed, the server pipe listens again and accepts the next caller.
  ASSERT_TRUE(CLS_PIPE_CLOSE(server));
  EXPECT_TRUE(serverStatus.has(kCLS_PIPE_MSG_CLOSED));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(server));
  atServer.messages.clear();
  ASSERT_TRUE(CLS_PAD_MAKE(client, "again", 5, 0x54455354, u16(client->maxPacketSize), false));
  ASSERT_TRUE(Drive([&] { return !atServer.messages.empty(); }, "the second message at the server"));
  EXPECT_EQ(serverStatus.count(kCLS_PIPE_MSG_OPENED), 2);
  EXPECT_EQ(atServer.messages[0].second, "again");
}

TEST_F(SerialPipe, APortsPacketSizeIsKeptInThePacketLayersRange) {
  struct Case {
    u16 stored;
    u32 used;
  } cases[] = {{0, 2000}, {1, kCLS_PAD_MIN_PACKET_SIZE}, {44, kCLS_PAD_MIN_PACKET_SIZE}, {65535, 65535}};
  C_PORT *port = C_CON_FROM_INDEX(C_INDEX_FROM_NAME(QXP("left")));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    port->packetSize = c.stored;  // as a stored record may hold it
    CLS_PIPE *client = CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, comm_test::RecordStatus, &clientStatus, 0, 0);
    ASSERT_NE(client, nullptr);
    const CLS_ADR left = SerialAddress("left");
    ASSERT_TRUE(CLS_PIPE_OPEN(client, &left));
    EXPECT_EQ(client->maxPacketSize, c.used);
    ASSERT_TRUE(CLS_PIPE_CLOSE(client));
  }
}

TEST_F(SerialPipe, OpensThatFail) {
  CLS_PIPE *client = CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, comm_test::RecordStatus, &clientStatus, 0, 0);
  ASSERT_NE(client, nullptr);
  const CLS_ADR unknown = SerialAddress("nowhere");
  EXPECT_FALSE(CLS_PIPE_OPEN(client, &unknown));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(client));
  EXPECT_TRUE(clientStatus.codes.empty());

  // A listening pipe does not dial out.
  server = CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, comm_test::RecordStatus, &serverStatus, 1, 1);
  ASSERT_NE(server, nullptr);
  const CLS_ADR left = SerialAddress("left");
  EXPECT_FALSE(CLS_PIPE_OPEN(server, &left));
  // A server pipe on a port that does not exist is not made.
  EXPECT_EQ(CLS_PIPE_NEW(&pipes_, kCLS_KIND_SERIAL, comm_test::RecordStatus, &serverStatus, 1, 9), nullptr);
  // Nothing to read or write on a closed pipe.
  u16 n = 4;
  char buf[4];
  EXPECT_FALSE(CLS_PIPE_READ(client, buf, &n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CLS_PIPE_WRITE_EXTENDED(client, "x", 1, 1, 1), 0);
}

}  // namespace
