// The device server driven by a raw packet client on loopback (the fake packet peer, its own
// byte writer): the device list, subscriptions with their pushes, actions run on the tests'
// driver and answered, requests that do not fit, refused peers and the peer list, the end
// of a connection, the servers the start's flags make, and an alias of this program driving
// a device of this program through its own server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "counted.h"
#include "fake_device_server.h"
#include "fake_packet_peer.h"
#include "mpr_net_fixture.h"
#include "mpr_test_driver.h"
#include "loop.h"
#include "qx_core.h"
#include "qx_mem.h"

namespace {

using namespace vexa_test;
using mpr_net::Golden;
using mpr_net::Hex;

// An action message written by the test: header words, then the data.
std::string Action(u32 seq, u32 device, u16 command, const std::string &data, u32 wants = 1) {
  // The header mixes byte orders: sequence, the 99 and the wants flag are little-endian, while
  // device, command and data size are big-endian. Sequence 41 therefore travels as 29000000, and
  // the server gives those words back in its completion just as they came.
  std::string m(72, '\0');
  m.replace(12, 4, FakeLe32(seq));
  m.replace(16, 4, FakeBe32(device));
  m.replace(20, 2, FakeBe16(command));
  m.replace(48, 4, FakeLe32(99));
  m.replace(52, 4, FakeLe32(wants));
  m.replace(68, 4, FakeBe32(u32(data.size())));
  // Four zero bytes follow the data, so an action without data is 72 + 4 = 76 bytes. The 75 byte
  // case further down is one byte short of that.
  return m + data + std::string(4, '\0');
}
std::string Entry(u32 device) {
  // A subscription entry is 76 bytes: the subscriber's counted name in a 64 byte field, the device
  // number big-endian at 64, and zeros to the end.
  std::string e(76, '\0');
  e.replace(0, 64, FakeCounted("client", 64));
  e.replace(64, 4, FakeBe32(device));
  return e;
}

// Fixture with two open players, 1 and 2, and an emulator, 50, that is created but not opened. No
// server runs after SetUp; a test calls Connect, or Start with a peer of its own, and then talks
// in raw messages through send_message and Next.
class Server : public mpr_net::NetTest {
 protected:
  FakePacketPeer client;
  // Index of the first message in client.messages() that Next has not passed yet. Messages of
  // other codes that Next skips are passed too, so tests must ask for answers in the order they
  // arrive.
  size_t taken = 0;

  void SetUp() override {
    NetTest::SetUp();
    mpr_test::Install();
    ASSERT_TRUE(MPR_INIT(0));
    for (u32 i = 1; i <= 2; ++i) {
      MPR_DEV_SETUP s{};
      s.kind = mpr_test::kTestKind;
      s.deviceId = i;
      s.flags = i == 2 ? u32(kMPR_SETUP_AUTODETECT) : 0u;
      SetCounted(s.name, i == 1 ? "Player A" : "Player B");
      ASSERT_NE(_MPR_DEV_CREATE_ONE(&s, false, false, false), nullptr);
      ASSERT_TRUE(_MPR_DEV_OPEN(_MPR_DEV_FIND(nullptr, i, 0)));
    }
    MPR_DEV_SETUP e{};
    e.kind = mpr_test::kTestKind;
    e.deviceId = 50;
    SetCounted(e.name, "Emu");
    // The last argument is what sets this device apart from the two players: it is listed under
    // selector 1, and a subscription to 50 is answered as one to no player.
    ASSERT_NE(_MPR_DEV_CREATE_ONE(&e, false, false, true), nullptr);
  }
  void TearDown() override {
    // The base fixture is taken down while the test driver is still installed, the reverse of the
    // order in SetUp.
    NetTest::TearDown();
    mpr_test::Remove();
  }
  // A server on a port the system picks.
  u16 Start() {
    CLS_SERVER_SETUP s = CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup);
    s.tcpPort = 0;
    s.tcpPipes = 4;
    EXPECT_TRUE(_MPR_SRV_INIT(gMPRSYS, s));
    CLS_SERVER *server = gMPRSYS->servers.back();
    // The setup goes in with port 0 and the real port appears in the server's own setup once it
    // listens, so the port can be read only after this wait. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    EXPECT_TRUE(Until([&] { return server->setup.tcpPort != 0; }, "the listener"));
    return server->setup.tcpPort;
  }
  bool Connect() {
    const u16 port = Start();
    if (!client.connect(port)) return false;
    // The server speaks first: its configuration must have arrived before a test sends its first
    // message.
    return Run([&] { return !client.config().empty(); }, "the server's configuration");
  }
  // Steps the fake client on each pass of the wait, so that what the server sends is taken in
  // meanwhile. Peers made inside a test need their own step function with Until instead.
  bool Run(const std::function<bool()> &done, const std::string &what, u32 ticks = 1) {
    return Until(done, what, ticks, [this] { client.step(); });
  }
  // The next message of `code` from the server (others are skipped).
  std::string Next(u32 code) {
    // Stays empty when no such message arrives, which looks the same as a message without payload;
    // tests that go on to read fields therefore check the size first.
    std::string out;
    bool found = false;
    Run(
        [&] {
          const auto &m = client.messages();
          // The increment still runs after a match and before `found` ends the loop, so `taken`
          // ends up one past the message returned and the next call cannot return it again.
          for (; taken < m.size() && !found; ++taken)
            if (m[taken].first == code) {
              out = m[taken].second;
              found = true;
            }
          return found;
        },
        "a message from the server");
    return out;
  }
  bool NothingMore(u32 code) {
    Passes(10, [this] { client.step(); });
    // Looks from `taken` on without moving it, so whatever is seen here is still there for a later
    // Next.
    for (size_t i = taken; i < client.messages().size(); ++i)
      if (client.messages()[i].first == code) return false;
    return true;
  }
};

TEST_F(Server, ListsPlayersOrEmulatorsBySelector) {
  ASSERT_TRUE(Connect());
  struct Case {
    const char *what;
    // A selector is two bytes, big-endian. The cases give their length explicitly because the
    // leading zero would otherwise end the string. Three bytes are not read as a selector even
    // though they begin with 0 1: the answer is the players, as without payload.
    std::string payload;
    std::vector<std::string> names;
  } cases[] = {
      {"no payload", "", {"Player A", "Player B"}},
      {"selector 1", std::string("\0\1", 2), {"Emu"}},
      {"selector 2", std::string("\0\2", 2), {"Player A", "Player B"}},
      {"three bytes", std::string("\0\1\0", 3), {"Player A", "Player B"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    client.send_message(kMPR_MSG_LIST, c.payload);
    const std::string r = Next(kMPR_MSG_LIST_REPLY);
    // The reply is bare entries of 76 bytes with no count in front, so two players make 152 bytes
    // and the number of devices follows from the size.
    ASSERT_EQ(r.size(), 76 * c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(r.substr(76 * i + 1, size_t(u8(r[76 * i]))), c.names[i]);
  }
  client.send_message(kMPR_MSG_LIST, "");
  const std::string r = Next(kMPR_MSG_LIST_REPLY);
  // The second entry starts at 76. Its name is the length byte 08 and "Player B"; from 64 on come
  // device 2, a word of 0x10 and the kind, 4d = 77.
  EXPECT_EQ(Hex(r.substr(76, 76)), Golden(76, {{0, "08506c617965722042"}, {64, "000000020000001000" "4d"}}));
}

TEST_F(Server, ASubscriberGetsTheDeviceThenItsChangesAndCanDriveItsPlayer) {
  ASSERT_TRUE(Connect());
  client.send_message(kMPR_MSG_SUBSCRIBE, Entry(1));
  const std::string sub = Next(kMPR_MSG_SUBSCRIBE_REPLY);
  // The reply is a description of 624 bytes followed by a status of 1648, 2272 together. The same
  // two blocks are pushed separately later, so offsets found here hold there too, the status ones
  // less 624.
  ASSERT_EQ(sub.size(), 2272u);
  EXPECT_EQ(Hex(sub.substr(0, 10)), "08506c61796572204100");
  EXPECT_EQ(Hex(sub.substr(320, 8)), "004d000000000001") << "kind 77, device 1";
  EXPECT_EQ(Hex(sub.substr(624, 8)), "0000000100000001") << "status: device 1, transport idle";
  EXPECT_EQ(Logged("Remote Alias Subscribed"), 1);
  ASSERT_EQ(_MPR_DEV_FIND(nullptr, 1, 0)->subscribers.size(), 1u);
  EXPECT_EQ(Str(_MPR_DEV_FIND(nullptr, 1, 0)->subscribers[0].name), "client");

  // Play at speed 2: echoed unchanged at once, run on the player, completed.
  const std::string play = Action(41, 1, kMPR_CMD_PLAY, FakeBe32(0x40000000));
  // The speed is the bit pattern of a float in big-endian order: 0x40000000 is 2.0f, which the
  // driver is checked to have received.
  client.send_message(kMPR_MSG_ACTION, play);
  EXPECT_EQ(Next(kMPR_MSG_ACTION), play);
  const std::string done = Next(kMPR_MSG_COMPLETION);
  // Sequence 41 (0x29) and the 99 (0x63) return in the little-endian form they were sent in,
  // beside device 1 and command 5, so the sender can match the completion to its action.
  EXPECT_EQ(Hex(done), Golden(76, {{12, "29000000"}, {16, "000000010005"}, {48, "6300000001"}}));
  ASSERT_EQ(mpr_test::R().actions.size(), 1u);
  EXPECT_EQ(mpr_test::R().actions[0].command, kMPR_CMD_PLAY);
  EXPECT_EQ(mpr_test::R().actions[0].speed, 2.0f);

  // Several changes within the push time reach the subscriber as one status.
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, 1, 0);
  _MPR_DEV_MODIFY_STATUS(d, 0x4, true);
  // Gives the foreground work a turn between the two changes. The server has seen 0x4 by then but
  // must hold it back, or the first status to arrive would lack 0x8.
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  _MPR_DEV_MODIFY_STATUS(d, 0x8, true);
  const std::string st = Next(kMPR_MSG_STATUS);
  ASSERT_EQ(st.size(), 1648u);
  EXPECT_EQ(Hex(st.substr(0, 8)), "000000010000000c") << "the status of both changes";
  d->desc.features = 0x800;
  // The description is written directly here, so the flag has to be raised by hand for the server
  // to push it.
  d->descChanged = 1;
  const std::string ds = Next(kMPR_MSG_DESCRIPTION);
  ASSERT_EQ(ds.size(), 624u);
  EXPECT_EQ(Hex(ds.substr(324, 8)), "0000000100000800");

  // Unsubscribed, it hears no more.
  client.send_message(kMPR_MSG_UNSUBSCRIBE, Entry(1));
  EXPECT_EQ(Next(kMPR_MSG_UNSUBSCRIBE_REPLY), "");
  EXPECT_TRUE(d->subscribers.empty());
  _MPR_DEV_MODIFY_STATUS(d, 0x10, true);
  EXPECT_TRUE(NothingMore(kMPR_MSG_STATUS));
}

// A peer that subscribes to a device twice on one connection holds one subscription: each
// change reaches it once, and one unsubscribe ends it.
TEST_F(Server, SubscribingTwiceOnOneConnectionIsOneSubscription) {
  ASSERT_TRUE(Connect());
  for (int k = 0; k < 2; ++k) {
    client.send_message(kMPR_MSG_SUBSCRIBE, Entry(1));
    ASSERT_EQ(Next(kMPR_MSG_SUBSCRIBE_REPLY).size(), 2272u) << "answered each time";
  }
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, 1, 0);
  EXPECT_EQ(d->subscribers.size(), 1u);
  _MPR_DEV_MODIFY_STATUS(d, 0x4, true);
  EXPECT_EQ(Next(kMPR_MSG_STATUS).size(), 1648u);
  // Next has already taken one status, so a second one here would mean the peer was still entered
  // twice among the subscribers.
  EXPECT_TRUE(NothingMore(kMPR_MSG_STATUS)) << "one status for one change";
  client.send_message(kMPR_MSG_UNSUBSCRIBE, Entry(1));
  EXPECT_EQ(Next(kMPR_MSG_UNSUBSCRIBE_REPLY), "");
  EXPECT_TRUE(d->subscribers.empty());
}

// Reboot, Shutdown, Quit and Relaunch come as private commands; from a peer that is not on the
// trusted list (none is, here) each is dropped and logged, and none reaches the system.
int gSystemCalls = 0;
TEST_F(Server, RebootShutdownQuitAndRelaunchFromAnUntrustedPeerAreDropped) {
  const QX_GUI_PROCS *was = QX_CORE_GUI_PROCS();
  // Works on a copy so the other procs stay as they were; with no table installed it starts from
  // an empty one. Quit has no counter here and is checked through QX_CORE_QUITTING.
  QX_GUI_PROCS counting = was ? *was : QX_GUI_PROCS{};
  counting.systemReboot = counting.systemShutdown = counting.appRelaunch = [] { ++gSystemCalls; };
  QX_CORE_SET_GUI_PROCS(&counting);
  gSystemCalls = 0;
  CLS_PAD_SET_TRUSTED_PEERS(nullptr, 0);
  ASSERT_TRUE(Connect());
  // Cleared after connecting, so that the count of four below covers just the four commands, one
  // line for each.
  logs_.clear();
  for (u32 code : {kCLS_PRIV_REBOOT, kCLS_PRIV_SHUTDOWN, kCLS_PRIV_QUIT, kCLS_PRIV_RELAUNCH})
    client.send_packet(code, kCLS_PAD_FLAG_PRIVATE, 0, 1, 1, "");
  // A request after them: once it is answered, the commands before it were handled.
  client.send_message(kMPR_MSG_LIST, "");
  Next(kMPR_MSG_LIST_REPLY);
  EXPECT_EQ(gSystemCalls, 0);
  EXPECT_FALSE(QX_CORE_QUITTING());
  EXPECT_EQ(Logged("PAD private command from an untrusted peer dropped"), 4);
  // EXPECT lets the test run on after a failure, so a quit that did get through is withdrawn here
  // before it can end the loop for later tests.
  LOOP_ASK_QUIT(false);
  // The counting table lives only as long as this test, so the earlier one has to go back before
  // it returns.
  QX_CORE_SET_GUI_PROCS(was);
}

TEST_F(Server, RequestsThatDoNotFitGetAnEmptyAnswer) {
  ASSERT_TRUE(Connect());
  struct Case {
    const char *what;
    u32 code;
    // Each payload breaks one size rule: 75 bytes where 76 are the least, a size word of 9 with no
    // data behind it, two bytes where a float needs four, a length byte of 9 before three
    // characters. That last literal is split because "\x09abc" would be read as one long hex
    // escape.
    std::string payload;
    u32 answer;
    // Null means the case expects no particular log line and the log is not checked.
    const char *log;
  } cases[] = {
      {"a subscription of 75 bytes", kMPR_MSG_SUBSCRIBE, Entry(1).substr(0, 75), kMPR_MSG_SUBSCRIBE_REPLY, nullptr},
      {"a subscription to no player", kMPR_MSG_SUBSCRIBE, Entry(50), kMPR_MSG_SUBSCRIBE_REPLY, nullptr},
      {"an action of 75 bytes", kMPR_MSG_ACTION, Action(1, 1, kMPR_CMD_STOP, "").substr(0, 75), kMPR_MSG_COMPLETION,
       "Datasize Incorrect"},
      {"an action whose data is past its end", kMPR_MSG_ACTION, Action(1, 1, kMPR_CMD_STOP, "").replace(68, 4, FakeBe32(9)),
       kMPR_MSG_COMPLETION, "Datasize Incorrect"},
      {"a Play with two bytes of speed", kMPR_MSG_ACTION, Action(1, 1, kMPR_CMD_PLAY, "ab"), kMPR_MSG_COMPLETION,
       "Datasize Incorrect"},
      {"a clip list fetch of a whole clip spec", kMPR_MSG_ACTION, Action(1, 1, kMPR_CMD_LIST_CLIPS, std::string(856, 'x')),
       kMPR_MSG_COMPLETION, "Datasize Incorrect"},
      {"a counted string longer than its data", kMPR_MSG_ACTION, Action(1, 1, kMPR_CMD_24, "\x09" "abc"),
       kMPR_MSG_COMPLETION, "Datasize Incorrect"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    client.send_message(c.code, c.payload);
    EXPECT_EQ(Next(c.answer), "");
    if (c.log) {
      EXPECT_EQ(Logged(c.log), 1);
    }
  }
  // After all the cases nothing may have reached the driver and no subscriber may have been added:
  // a request that does not fit is turned away before it has an effect.
  EXPECT_TRUE(mpr_test::R().actions.empty());
  EXPECT_TRUE(_MPR_DEV_FIND(nullptr, 1, 0)->subscribers.empty());
}

TEST_F(Server, ActionsThatCannotRunAreAnsweredAtOnceAndUnwantedAnswersAreNotSent) {
  ASSERT_TRUE(Connect());
  // No player 9: refused with -328.
  client.send_message(kMPR_MSG_ACTION, Action(5, 9, kMPR_CMD_STOP, ""));
  const std::string refused = Next(kMPR_MSG_COMPLETION);
  ASSERT_EQ(refused.size(), 76u);
  // The result is the signed big-endian word at 44: -328 is 0x100000000 - 0x148 = 0xfffffeb8.
  EXPECT_EQ(Hex(refused.substr(44, 4)), "fffffeb8");
  // The driver refuses to begin: the completion carries -1.
  mpr_test::R().script.takes = false;
  client.send_message(kMPR_MSG_ACTION, Action(6, 1, kMPR_CMD_STOP, ""));
  EXPECT_EQ(Hex(Next(kMPR_MSG_COMPLETION).substr(44, 4)), "ffffffff");
  // The driver must take actions again, or the next two would be refused as well and prove nothing
  // about unwanted answers and aborts.
  mpr_test::R().script.takes = true;
  // Without the completion wanted: the echo only.
  client.send_message(kMPR_MSG_ACTION, Action(7, 1, kMPR_CMD_STOP, "", 0));
  // Waiting for the echo first shows that the action has reached the server, so the silence after
  // it is about the completion and not about a message still under way.
  Next(kMPR_MSG_ACTION);
  EXPECT_TRUE(NothingMore(kMPR_MSG_COMPLETION));
  // An abort is done once accepted.
  client.send_message(kMPR_MSG_ACTION, Action(8, 1, kMPR_CMD_ABORT, ""));
  EXPECT_EQ(Hex(Next(kMPR_MSG_COMPLETION).substr(12, 4)), "08000000");
  // Refused, unwanted and aborted actions must all have left the list of served ones, whether or
  // not a completion was sent for them.
  EXPECT_TRUE(gMPRSYS->served.empty());
}

TEST_F(Server, AttachedClipDataIsKeptUnderALocalHandleWhileTheActionRuns) {
  ASSERT_TRUE(Connect());
  // Keeps the action running at the player, so that its spec and the attached data can be looked
  // at before the test ends it by hand.
  mpr_test::R().script.finishAtOnce = false;
  std::string spec(856, '\0');
  spec.replace(0, 4, FakeBe32(kMPR_CLIP_ATTACHED));
  spec.replace(72, 4, FakeBe32(0xDEADBEEF));  // an address of the sender: never used here
  // The attached bytes come after the four that close the action and are not part of its data
  // size, which stays 856, the size of the clip spec.
  client.send_message(kMPR_MSG_ACTION, Action(3, 1, kMPR_CMD_OPEN_PLAY, spec) + "payload");
  ASSERT_TRUE(Run([&] { return mpr_test::R().actions.size() == 1; }, "the open at the player"));
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, 1, 0);
  ASSERT_NE(d->current, nullptr);
  // The player's copy of the spec carries a handle made on this side, and that handle is what
  // finds the attached bytes.
  const u32 handle = d->current->spec.clipId;
  ASSERT_NE(MPR_ATTACH_GET(handle), nullptr);
  EXPECT_EQ(std::string(MPR_ATTACH_GET(handle)->begin(), MPR_ATTACH_GET(handle)->end()), "payload");
  // Ends the action in place of the driver, with result 0. This is what sends the completion and
  // lets go of the attachment.
  _MPR_DEV_CONTROL_END(d, 0, 0, nullptr, 0);
  Next(kMPR_MSG_COMPLETION);
  EXPECT_EQ(MPR_ATTACH_GET(handle), nullptr) << "forgotten with the action";
}

TEST_F(Server, PeersOutsideTheListAreRefusedAndLogged) {
  struct Case {
    const char *what;
    // Addresses are numbers with the first part in the highest byte, the same form the settings
    // file is parsed into.
    std::vector<u32> peers;
    bool accepted;
  } cases[] = {
      {"no list: this machine", {}, true},
      {"a list naming loopback", {0x7F000001}, true},
      {"a list naming others only", {0x0A000001, 0xC0A80002}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MPR_SRV_SET_PEERS(c.peers);
    logs_.clear();
    FakePacketPeer peer;
    // Connecting succeeds even for a peer that will be refused: the server accepts, looks at the
    // address and then closes. A refusal shows only as the connection ending with nothing
    // answered.
    ASSERT_TRUE(peer.connect(Start()));
    peer.send_message(kMPR_MSG_LIST, "");
    if (c.accepted) {
      ASSERT_TRUE(Until([&] { return !peer.messages().empty(); }, "the list", 1, [&] { peer.step(); }));
      EXPECT_EQ(Logged("Remote Alias Connected"), 1);
    } else {
      ASSERT_TRUE(Until([&] { return !peer.connected(); }, "the connection closed", 1, [&] { peer.step(); }));
      EXPECT_TRUE(peer.messages().empty()) << "nothing answered";
      EXPECT_EQ(Logged("Remote Alias Refused"), 1);
    }
    // Ends this case's server, so the next case starts its own under the new list.
    _MPR_SRV_KILL(gMPRSYS);
  }
}

TEST_F(Server, ThePeerListIsReadFromItsSettingsFile) {
  std::vector<std::string> bad;
  // Covers a comment line, a CR LF ending, leading blanks, a comment after an address and an empty
  // line. The last two lines are no addresses, the second of them for having three parts, and they
  // are reported without stopping the rest.
  const std::string text = "# peers\n10.0.0.1\r\n  192.168.1.20  # studio\n\nnot-an-address\n10.0.0\n";
  EXPECT_EQ(MPR_SRV_PARSE_PEERS(text.data(), text.size(), &bad), (std::vector<u32>{0x0A000001, 0xC0A80114}));
  EXPECT_EQ(bad, (std::vector<std::string>{"not-an-address", "10.0.0"}));
  ASSERT_TRUE(FT_PREFS_WRITE(text.data(), text.size(), QXP("MPR Server Peers"), nullptr, kFT_PATH_PREFERENCES, nullptr));
  // Makes the next server start read the file; with the flag still set the list in memory would be
  // kept.
  gMPRSYS->peersLoaded = 0;
  Start();
  EXPECT_EQ(gMPRSYS->peers, (std::vector<u32>{0x0A000001, 0xC0A80114}));
  EXPECT_EQ(Logged("Device server peer is no IPv4 address, ignored"), 2);
  EXPECT_FALSE(MPR_SRV_PEER_ALLOWED(0x7F000001)) << "a list names every peer, this machine too";
}

TEST_F(Server, AClosedConnectionEndsItsSubscriptionsOnEveryDevice) {
  ASSERT_TRUE(Connect());
  for (u32 id : {1u, 2u}) {
    client.send_message(kMPR_MSG_SUBSCRIBE, Entry(id));
    ASSERT_EQ(Next(kMPR_MSG_SUBSCRIBE_REPLY).size(), 2272u);
  }
  // Goes away without unsubscribing, so clearing both devices' subscriber lists is left to the
  // server when it notices the loss.
  client.drop();
  ASSERT_TRUE(Run([&] { return Logged("Remote Alias Disconnected") == 1; }, "the disconnection"));
  EXPECT_TRUE(_MPR_DEV_FIND(nullptr, 1, 0)->subscribers.empty());
  EXPECT_TRUE(_MPR_DEV_FIND(nullptr, 2, 0)->subscribers.empty());
}

// Binds to port 0 so the system picks a free one, reads it back and releases it. The start's flags
// need a port number known beforehand, which Start with its port 0 cannot give; nothing reserves
// the number afterwards, so use it at once.
u16 FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(Server, TheStartsServerFlagsStartServersThatAnAliasOfThisProgramDrives) {
  // SetUp has already started the system, and the server flag has its effect at the start, so it
  // is ended and started anew. The test makes its own device for the same reason.
  MPR_KILL();
  const u16 port = FreePort();
  ASSERT_TRUE(MPR_INIT_EXT(kMPR_INIT_SERVER, port));
  ASSERT_EQ(gMPRSYS->servers.size(), 1u);
  EXPECT_EQ(gMPRSYS->servers[0]->setup.tcpPort, port);
  EXPECT_EQ(gMPRSYS->servers[0]->setup.compression, 0);
  MPR_DEV_SETUP s{};
  s.kind = mpr_test::kTestKind;
  s.deviceId = 100;
  SetCounted(s.name, "Local");
  ASSERT_NE(_MPR_DEV_CREATE_ONE(&s, false, false, false), nullptr);
  ASSERT_TRUE(_MPR_DEV_OPEN(_MPR_DEV_FIND(nullptr, 100, 0)));
  CLS_ADR a = comm_test::TcpAddress(port);
  // Marked as resolved with the loopback address filled in, so no name lookup is needed.
  a.resolved = 1;
  a.address[0] = 0x7F000001;
  const u32 alias = MPR_ALIAS_CREATE(100, &a, 1, QXP("Local"));
  ASSERT_NE(alias, 0u);
  MPR_DEV *ad = _MPR_DEV_FIND(nullptr, alias, 0);
  // The alias begins offline and loses that bit when its subscription is answered; until then its
  // description is not the player's.
  ASSERT_TRUE(Until([&] { return !(ad->status.state & kMPR_DEVSTATE_OFFLINE); }, "the alias subscribed", 2));
  EXPECT_EQ(ad->desc.kind, mpr_test::kTestKind);
  // Static because the completion callback is a lambda without captures, passed as a plain
  // function, and can reach nothing local. It is emptied on each run since it outlives the test.
  static std::vector<s32> results;
  results.clear();
  const float speed = 3.0f;
  ASSERT_TRUE(MPR_CONTROL(alias, kMPR_CMD_PLAY, 0, &speed, nullptr,
                          [](u32, s32 r, u16, u32, void *d, u32, void *) {
                            results.push_back(r);
                            // The callback owns the data it is handed and must release it.
                            MEM_DISPOSE_PTR(&d);
                          },
                          nullptr));
  ASSERT_TRUE(Until([&] { return results.size() == 1; }, "the completion through the server"));
  EXPECT_EQ(results[0], 0);
  ASSERT_FALSE(mpr_test::R().actions.empty());
  EXPECT_EQ(mpr_test::R().actions.back().speed, 3.0f);
}

}  // namespace

namespace {

TEST_F(Server, ARemovedDevicesSubscribersHearItsLastStatus) {
  ASSERT_TRUE(Connect());
  client.send_message(kMPR_MSG_SUBSCRIBE, Entry(2));
  ASSERT_EQ(Next(kMPR_MSG_SUBSCRIBE_REPLY).size(), 2272u);
  // Steps past the push interval since the subscription, so the last status is not held back by it
  // when the device goes.
  CLK_TEST_ADVANCE_TICKS(kMPR_SRV_PUSH_TICKS + 1);
  ASSERT_TRUE(MPR_DEVICE_REMOVE(2));
  const std::string last = Next(kMPR_MSG_STATUS);
  ASSERT_EQ(last.size(), 1648u);
  EXPECT_EQ(Hex(last.substr(0, 4)), "00000002");
  // The device's state is the word at 12, apart from the transport state at 4 that the earlier
  // tests read.
  EXPECT_EQ(FakeGetBe32(last, 12) & kMPR_DEVSTATE_CLOSED, u32(kMPR_DEVSTATE_CLOSED));
}

// Counts of the calls each start proc received; global so that the procs, lambdas without
// captures, can reach it.
struct Opened {
  int monitor = 0, variant = 0, monitors = 0, hid = 0, closed = 0;
} gOpened;

TEST_F(Server, TheStartsWindowAndHidFlagsGoToTheirModulesOrAreLogged) {
  struct Case {
    const char *what;
    u32 flags;
    bool installed;
    Opened opened;
    // Number of log lines expected for flags whose module is absent: the first case sets three
    // such flags and gets three lines.
    int logged;
  } cases[] = {
      {"nothing installed", kMPR_INIT_MONITOR_WINDOW | kMPR_INIT_MONITORS_WINDOW | kMPR_INIT_USB, false, {}, 3},
      {"the monitor window, its variant", kMPR_INIT_MONITOR_WINDOW | kMPR_INIT_MONITOR_VARIANT, true,
       {.monitor = 1, .variant = 1, .closed = 1}, 0},
      {"the monitors window and the HID driver", kMPR_INIT_MONITORS_WINDOW | kMPR_INIT_USB, true,
       {.monitors = 1, .hid = 1, .closed = 1}, 0},
      {"no flags", 0, true, {.closed = 1}, 0},
  };
  static const MPR_INIT_PROCS procs{
      .monitorWindow = [](bool variant) { return ++gOpened.monitor, gOpened.variant += variant, true; },
      .monitorsWindow = [] { return ++gOpened.monitors, true; },
      .hidInit = [] { return ++gOpened.hid, true; },
      .closeWindows = [] { ++gOpened.closed; },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Ends the system of SetUp while the earlier procs are still set. The counters are zeroed
    // after this, so the one closing expected in the installed cases comes from the start and end
    // below.
    MPR_KILL();
    MPR_SET_INIT_PROCS(c.installed ? &procs : nullptr);
    gOpened = {};
    logs_.clear();
    ASSERT_TRUE(MPR_INIT_EXT(c.flags, 0));
    EXPECT_TRUE(gMPRSYS->servers.empty());
    MPR_KILL();
    EXPECT_EQ(gOpened.monitor, c.opened.monitor);
    EXPECT_EQ(gOpened.variant, c.opened.variant);
    EXPECT_EQ(gOpened.monitors, c.opened.monitors);
    EXPECT_EQ(gOpened.hid, c.opened.hid);
    // With procs installed the windows are closed once even when no flag opened one; without them
    // there is nothing to call.
    EXPECT_EQ(gOpened.closed, c.opened.closed);
    EXPECT_EQ(Logged("is not part of this program"), c.logged);
  }
  MPR_SET_INIT_PROCS(nullptr);
}

}  // namespace
