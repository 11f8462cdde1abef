// Our client and our server against an independent peer with its own byte writer: the
// configuration exchange (our 'MAC ' platform code), 'POLL' answers and split messages both
// ways, and a file with a hostile name.
#include "cls_client.h"
#include "cls_server.h"

#include <filesystem>
#include <fstream>

#include "comm_fixture.h"
#include "fake_packet_peer.h"
#include "qx_dirs.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;

// Filled by Collect in arrival order. It outlives each test, so SetUp clears it.
std::vector<std::pair<u32, std::string>> gGot;
CLS_SERVER *gServer = nullptr;

// The handler disposes of the block it is given, so the bytes are copied first. A null block is
// recorded as an empty string.
void Collect(void *, u32 code, void *data, u32 size, CLS_PIPE *) {
  gGot.emplace_back(code, data ? std::string(static_cast<char *>(data), size) : "");
  MEM_DISPOSE_PTR(&data);
}
// Replies with the code raised by one, so an echo can't be mistaken for the request: 100 comes
// back as 101. The block is disposed of after the send has used it.
void Echo(void *, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  CLS_SERVER_SEND(gServer, pipe, data, code + 1, size);
  MEM_DISPOSE_PTR(&data);
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // i * 31 alone repeats every 256 bytes; adding i >> 8 makes byte 256 a 1 where byte 0 is 0, so a
  // piece put back 256 bytes off shows up.
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 31 + (i >> 8));
  return s;
}

// The wait procedure is a lambda without captures, so it reaches the fixture's peer through this
// pointer.
vexa_test::FakePacketPeer *gFake = nullptr;

class FakePeer : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    gGot.clear();
    gFake = &fake;
    // The client's closing waits for the peer's 'POLL' answer: the peer runs meanwhile.
    _CLS_CLIENT_SET_WAIT_PROC([] {
      gFake->step();
      _CLS_WAIT_TURN();
    });
  }
  void TearDown() override {
    // Removed while the peer still exists, since the procedure steps it.
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    CommTest::TearDown();
  }
  vexa_test::FakePacketPeer fake;
};

TEST_F(FakePeer, OurClientTalksToAnIndependentServer) {
  ASSERT_TRUE(fake.listen());
  CLS_CLIENT *client = CLS_CLIENT_INIT(Collect, nullptr, nullptr, nullptr);
  CLS_ADR a = TcpAddress(fake.port());
  ASSERT_TRUE(CLS_CLIENT_OPEN(client, &a));
  // The comma operator runs both sides on each turn, and the last operand alone decides when to
  // stop.
  ASSERT_TRUE(WaitFor([&] { return fake.step(), CLS_CLIENT_IDLE(client), fake.config().size() == 40; },
                      "our configuration at the peer"));
  // The platform code follows five 16-bit fields and two zero bytes, hence offset 12.
  EXPECT_EQ(fake.config().substr(12, 4), "MAC ");
  EXPECT_EQ(client->pipe->maxPacketSize, 1024u);  // the peer's packet size, adopted
  // A 1024-byte packet with a 44-byte header holds 980 bytes, so this message needs at least 21
  // packets.
  const std::string big = Pattern(20000);
  ASSERT_TRUE(CLS_CLIENT_SEND(client, big.data(), 0x41424344, u32(big.size())));
  fake.send_message(7, Pattern(5000));
  fake.send_message(8, "small");
  ASSERT_TRUE(WaitFor([&] { return fake.step(), CLS_CLIENT_IDLE(client), !fake.messages().empty() && gGot.size() == 2; },
                      "messages both ways"));
  EXPECT_EQ(fake.messages()[0].first, 0x41424344u);
  EXPECT_EQ(fake.messages()[0].second, big);
  EXPECT_EQ(gGot[0], std::make_pair(u32(7), Pattern(5000)));
  EXPECT_EQ(gGot[1], std::make_pair(u32(8), std::string("small")));
  // Killed here rather than in TearDown, because closing needs the wait procedure to keep the peer
  // answering.
  CLS_CLIENT_KILL(client);
}

TEST_F(FakePeer, AnIndependentClientTalksToOurServer) {
  CLS_SERVER_SETUP setup{};
  setup.transports = kCLS_SERVER_TCPIP;
  setup.tcpPipes = 2;
  gServer = CLS_SERVER_INIT(&setup, Echo, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gServer, nullptr);
  // The setup leaves the port at 0; it turns nonzero once the server listens, and the peer
  // connects to that number.
  ASSERT_TRUE(WaitFor([&] { return CLS_SERVER_IDLE(gServer), gServer->setup.tcpPort != 0; }, "the listener"));
  ASSERT_TRUE(fake.connect(gServer->setup.tcpPort));
  ASSERT_TRUE(WaitFor([&] { return fake.step(), CLS_SERVER_IDLE(gServer), fake.polls_answered() > 0 && fake.config().size() == 40; },
                      "the server's configuration and poll"));
  EXPECT_EQ(fake.config().substr(12, 4), "MAC ");
  const std::string big = Pattern(30000);
  fake.send_message(100, big);
  ASSERT_TRUE(WaitFor([&] { return fake.step(), CLS_SERVER_IDLE(gServer), !fake.messages().empty(); }, "the echo"));
  EXPECT_EQ(fake.messages()[0].first, 101u);
  EXPECT_EQ(fake.messages()[0].second, big);
  CLS_SERVER_KILL(gServer);
  gServer = nullptr;
}

// The peer names the file; what lands is one name inside the folder the owner chose.
TEST_F(FakePeer, AFileFromAnIndependentClientLandsUnderARepairedNameInTheOwnersFolder) {
  vexa_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "in");
  // Static, like received below, so that the handler can use it without a capture.
  static FT_SPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir.path() / "in").c_str(), &folder));
  static std::string received;
  received.clear();
  auto file = [](void *, s16 code, FT_SPEC *spec, u32, u32, CLS_PIPE *, u32, void *data) -> bool {
    // Just the folder is set here; the offered name is left for the server to repair.
    if (code == kCLS_FILE_MSG_OFFERED) {
      spec->vRefNum = folder.vRefNum;
      spec->parID = folder.parID;
    }
    // The name is a counted string: its length is in byte 0 and its text starts at byte 1.
    if (code == kCLS_FILE_MSG_RECEIVED) received.assign(reinterpret_cast<char *>(spec->name + 1), spec->name[0]);
    MEM_DISPOSE_PTR(&data);
    return true;
  };
  CLS_SERVER_SETUP setup{};
  setup.transports = kCLS_SERVER_TCPIP;
  setup.tcpPipes = 1;
  gServer = CLS_SERVER_INIT(&setup, Echo, file, nullptr, nullptr, nullptr);
  ASSERT_TRUE(WaitFor([&] { return CLS_SERVER_IDLE(gServer), gServer->setup.tcpPort != 0; }, "the listener"));
  ASSERT_TRUE(fake.connect(gServer->setup.tcpPort));
  ASSERT_TRUE(WaitFor([&] { return fake.step(), CLS_SERVER_IDLE(gServer), fake.config().size() == 40; },
                      "the server's configuration"));
  // The file record in the peer's own bytes: sizes, a counted name, type, creator, zeros.
  std::string info;
  auto be32 = [&](u32 v) { for (int s = 24; s >= 0; s -= 8) info.push_back(char(v >> s)); };
  // The length of "hello", sent as the second packet.
  be32(5);
  be32(0);
  const std::string name = "../../evil";
  info.push_back(char(name.size()));
  info += name;
  // The name field is 36 bytes with its count: 1 + 10 + 25 zeros here, so the type starts at
  // offset 44.
  info.append(35 - name.size(), '\0');
  be32(0x54455854);  // 'TEXT'
  be32(0x74747874);  // 'ttxt'
  // 52 bytes are written so far, so 268 zeros complete the record.
  info.append(320 - info.size(), '\0');
  // Both packets declare the record's 320 bytes as the message size, even though the second
  // carries five bytes of content.
  fake.send_packet(0x46494C45, 0x2, 320, 2, 1, info);
  fake.send_packet(0x46494C45, 0x2, 320, 2, 2, "hello");
  ASSERT_TRUE(WaitFor([&] { return fake.step(), CLS_SERVER_IDLE(gServer), !received.empty(); }, "the received file"));
  // Each slash becomes an underscore and the dots stay, leaving a single name with no path in it.
  EXPECT_EQ(received, ".._.._evil");
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path() / "in")) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  std::ifstream f(dir.path() / "in" / names[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "hello");
  // From "in", one step up would land in the temporary folder and the two steps in the name would
  // land in its parent, so both are checked.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "evil"));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "evil"));
  CLS_SERVER_KILL(gServer);
  gServer = nullptr;
}

}  // namespace
