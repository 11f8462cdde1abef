// Our packet client against our packet server on loopback: messages of every size class under
// every coding the server can ask for, merge and front, the synchronous retrieve with its
// time-out, a late reply and a user cancel, and the keep-alive closing a silent link and
// reconnecting it.
#include "cls_client.h"
#include "cls_pad_stats.h"
#include "cls_server.h"

#include <filesystem>
#include <fstream>

#include "comm_fixture.h"
#include "pstr.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_menus.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;

constexpr u32 kECHO = 0x4543484F;   // 'ECHO': the server answers with kREPLY and the same bytes
constexpr u32 kSLOW = 0x534C4F57;   // 'SLOW': the server keeps it and answers when told
constexpr u32 kREPLY = 0x52504C59;  // 'RPLY'

// One delivered message, its bytes copied out so that the callback can free the packet layer's
// block at once.
struct Got {
  u32 code;
  std::string data;
};

// What one end of the link has heard. On the server's end, held pairs a kSLOW request with the
// pipe it came in on, so a test can answer it later by hand; those pipes belong to the server, so
// the record is replaced whenever a test kills the server.
struct Side {
  std::vector<Got> got;
  CLS_SERVER *server = nullptr;
  std::vector<std::pair<CLS_PIPE *, std::string>> held;
};
Side gServerSide, gClientSide;

// The callback owns the block it is given: it copies the bytes and frees the block before
// answering. An empty message may come as a null pointer, which becomes an empty string.
void ServerData(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  auto *side = static_cast<Side *>(user);
  std::string bytes = data ? std::string(static_cast<char *>(data), size) : std::string();
  MEM_DISPOSE_PTR(&data);
  side->got.push_back({code, bytes});
  // The echo goes out from inside the data callback, on the pipe that brought the request. An
  // empty message is echoed as a null pointer with size 0, the same form the tests send it in.
  if (code == kECHO) CLS_SERVER_SEND(side->server, pipe, bytes.empty() ? nullptr : bytes.data(), kREPLY, u32(bytes.size()));
  if (code == kSLOW) side->held.emplace_back(pipe, bytes);
}

// Replies taken by a synchronous retrieve do not come through here, so an entry in got is a
// message that nobody was waiting for. The block is freed here too.
void ClientData(void *user, u32 code, void *data, u32 size, CLS_PIPE *) {
  static_cast<Side *>(user)->got.push_back({code, data ? std::string(static_cast<char *>(data), size) : ""});
  MEM_DISPOSE_PTR(&data);
}

std::vector<s16> gClientStatuses;
// Activity codes are left out so that the list holds just the other status changes, in order.
s32 ClientStatus(CLS_PIPE *, s16 code, void *) {
  if (code != kCLS_PIPE_MSG_ACTIVITY) gClientStatuses.push_back(code);
  return 0;
}

// Files: the server takes every offered file into its folder; both sides record what they hear.
namespace fsys = std::filesystem;
// One side's record of file transfers. SourceFile fills in folder, so it must run before a file is
// offered to the server.
struct Files {
  FT_SPEC folder{};
  std::vector<s16> codes;  // file-callback codes, in order
  std::string received;    // name of the last received file
  std::string callerData;
};
Files gServerFiles, gClientFiles;

// The name is a counted string: the length is in byte 0 and the text starts at byte 1.
std::string Name(const FT_SPEC *spec) { return std::string(reinterpret_cast<const char *>(spec->name + 1), spec->name[0]); }

// Accepts an offer by pointing the spec at the target folder and leaving its name alone, so the
// file lands there under the name it was offered with. The sender's extra data arrives with the
// received report as a block this callback must free.
bool ServerFile(void *, s16 code, FT_SPEC *spec, u32, u32, CLS_PIPE *, u32 size, void *data) {
  gServerFiles.codes.push_back(code);
  if (code == kCLS_FILE_MSG_OFFERED) {
    spec->vRefNum = gServerFiles.folder.vRefNum;
    spec->parID = gServerFiles.folder.parID;
  } else if (code == kCLS_FILE_MSG_RECEIVED) {
    gServerFiles.received = Name(spec);
    gServerFiles.callerData = data ? std::string(static_cast<char *>(data), size) : "";
    MEM_DISPOSE_PTR(&data);
  }
  return true;
}

bool ClientFile(void *, s16 code, FT_SPEC *, u32, u32, CLS_PIPE *, u32, void *) {
  gClientFiles.codes.push_back(code);
  return true;
}

std::string ReadAll(const fsys::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Read by the userAbortPressed hook that SetUp installs; while true, a wait sees the user pressing
// cancel.
bool gAbort = false;
u32 gTicksPerWait = 0;  // when set, every wait turn moves the settable clock on
u16 gCursorSeen = 0;    // the last cursor a wait turn saw

// One turn of a synchronous wait. The retrieve blocks the test body, which is also what drives the
// server, so the server has to be idled from here or the reply would never be made.
void ServeWhileWaiting() {
  gCursorSeen = CU_GET();
  CLS_SERVER_IDLE(gServerSide.server);
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  if (gTicksPerWait) CLK_TEST_ADVANCE_TICKS(gTicksPerWait);
  _CLS_WAIT_TURN();
}

class ClientServer : public CommTest {
 protected:
  // The callbacks write to globals, which outlive the fixture, so they are emptied before each
  // test.
  void SetUp() override {
    CommTest::SetUp();
    gServerSide = Side();
    gClientSide = Side();
    gClientStatuses.clear();
    gServerFiles = Files();
    gClientFiles = Files();
    gAbort = false;
    gTicksPerWait = 0;
    _CLS_CLIENT_SET_WAIT_PROC(ServeWhileWaiting);
    // The server stands for one on another machine unless a test says otherwise: a peer on
    // this machine is neither compressed nor scrambled.
    _CLS_SET_THIS_MACHINE_PROC(OnAnotherMachine);
    // The current table is copied and one entry replaced, so the other GUI procedures stay as they
    // were.
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    procs.userAbortPressed = [] { return gAbort; };
    QX_CORE_SET_GUI_PROCS(&procs);
  }
  // Either end may be missing, because a test may have killed it itself or Start may have stopped
  // early. A test that kills one must clear its pointer, or it would be killed a second time here.
  void TearDown() override {
    if (client) CLS_CLIENT_KILL(client);
    if (gServerSide.server) CLS_SERVER_KILL(gServerSide.server);
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    _CLS_SET_THIS_MACHINE_PROC(nullptr);
    CommTest::TearDown();
  }
  static bool OnAnotherMachine(u32) { return false; }

  // Brings up a server and a connected client. The order matters: the client needs the bound port,
  // and the tests need the server's configuration to have arrived before they look at the pipe's
  // coding.
  void Start(u16 compression = 0, u16 scrambling = 0, u16 optionA = 0, u16 optionB = 0) {
    CLS_SERVER_SETUP setup{};
    setup.transports = kCLS_SERVER_TCPIP;
    setup.tcpPipes = 3;
    setup.compression = compression;
    setup.scrambling = scrambling;
    setup.optionA = optionA;
    setup.optionB = optionB;
    gServerSide.server = CLS_SERVER_INIT(&setup, ServerData, ServerFile, nullptr, nullptr, &gServerSide);
    ASSERT_NE(gServerSide.server, nullptr);
    // The setup went in zeroed, so the 60 was filled in by the server's initialisation.
    EXPECT_EQ(setup.keepAlive, 60);
    // No port is asked for, so the chosen one is read back from the server's own setup, where it
    // is 0 until the listener is bound.
    ASSERT_TRUE(Until([&] { return gServerSide.server->setup.tcpPort != 0; }, "the listener to bind"));
    client = CLS_CLIENT_INIT(ClientData, ClientFile, ClientStatus, &gClientSide);
    ASSERT_NE(client, nullptr);
    CLS_ADR a = TcpAddress(gServerSide.server->setup.tcpPort);
    ASSERT_TRUE(CLS_CLIENT_OPEN(client, &a));
    ASSERT_TRUE(Until([&] { return client->pipe->peerPlatform == comm_test_mac(); }, "the server's configuration"));
  }
  static u32 comm_test_mac() { return kCLS_PLATFORM_MAC; }

  // Waits while idling both ends. The client is checked for null because Start already waits here
  // before it has made one. A test that wants a silent server calls WaitFor directly instead.
  bool Until(const std::function<bool()> &done, const std::string &what) {
    return WaitFor(
        [&] {
          CLS_SERVER_IDLE(gServerSide.server);
          if (client) CLS_CLIENT_IDLE(client);
          return done();
        },
        what);
  }

  // A source file of size bytes in its own folder, and the server's target folder.
  FT_SPEC SourceFile(const std::string &name, size_t size, std::string *bytes) {
    bytes->resize(size);
    // Mixes repetitive and varied stretches: of each 3000 bytes the first 2000 cycle through 'a'
    // to 'g', the rest vary. Byte 1999 is 'e' (1999 % 7 = 4), while byte 2000 is the low byte of
    // 262000 >> 5 = 8187, which is 0xFB.
    for (size_t i = 0; i < size; ++i) (*bytes)[i] = char(i % 3000 < 2000 ? 'a' + i % 7 : (i * 131) >> 5);
    fsys::create_directories(dir_.path() / "out");
    fsys::create_directories(dir_.path() / "in");
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement, before a spec is made for it.
    std::ofstream(dir_.path() / "out" / name, std::ios::binary) << *bytes;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir_.path() / "in").c_str(), &gServerFiles.folder));
    FT_SPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir_.path() / "out" / name).c_str(), &spec));
    return spec;
  }
  fsys::path In() { return dir_.path() / "in"; }

  CLS_CLIENT *client = nullptr;
  vexa_test::TempDir dir_;
};

// What the statistics window lists for a live connection: the peer's method and address, and
// the counters the packet layer kept while messages went both ways.
TEST_F(ClientServer, TheStatisticsOfALiveConnection) {
  Start();
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "ping", kECHO, 4));
  ASSERT_TRUE(Until([&] { return gClientSide.got.size() == 1; }, "the echo"));
  CLS_PAD_STATS_CONNECTION e{};
  e.pipe = client->pipe;
  STR_C2P("Echo", e.name);
  e.out = 1;
  Str255 cell;
  // Column 0 joins the name with the outgoing count set above; column 3 gives the method and
  // address.
  _CLS_PAD_STATS_CELL(&e, 0, cell);
  EXPECT_EQ(pstr::text(cell), "Echo (out: 1)");
  _CLS_PAD_STATS_CELL(&e, 3, cell);
  EXPECT_NE(pstr::text(cell).find("TCP/IP @ 127.0.0.1"), std::string::npos) << pstr::text(cell);
  EXPECT_GE(client->pipe->stats[kCLS_STAT_PACKETS_SENT], 1u);
  EXPECT_GE(client->pipe->stats[kCLS_STAT_DELIVERED], 1u);
}

TEST_F(ClientServer, MessagesOfEverySizeUnderEveryCoding) {
  struct Coding {
    u16 compression, scrambling;
  } codings[] = {{0, 0}, {1, 1}, {2, 0}, {2, 1}};
  for (const Coding &c : codings) {
    SCOPED_TRACE(testing::Message() << "compression " << c.compression << " scrambling " << c.scrambling);
    Start(c.compression, c.scrambling);
    // The compression in force sits in bits 12 and 13 of the pipe's flags: setting 2 reads as
    // 0x2000, shifted down to 2.
    EXPECT_EQ((client->pipe->flags >> 12) & 3, c.compression);
    std::vector<std::string> messages = {"", "x", std::string(8148, 'u'), std::string(8149, 'v')};
    std::string big(64 << 10, '\0'), huge(1 << 20, '\0');
    // The low byte of i * 7 repeats every 256 bytes, and i >> 9 changes the pattern every 512:
    // byte 0 is 0, byte 512 is 1. A block lost or swapped would therefore show in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7) ^ (i >> 9));
    // Runs of 200 equal letters followed by 51 changing bytes, so compression has something to
    // gain and something to leave alone.
    for (size_t i = 0; i < huge.size(); ++i) huge[i] = char(i % 251 < 200 ? 'a' : i);
    messages.push_back(big);
    messages.push_back(huge);
    // The whole set is queued before the ends are idled again, so small and large messages wait in
    // one queue and must still come out in the order sent.
    for (const std::string &m : messages) ASSERT_TRUE(CLS_CLIENT_SEND(client, m.empty() ? nullptr : m.data(), kECHO, u32(m.size())));
    ASSERT_TRUE(Until([&] { return gClientSide.got.size() == messages.size(); }, "every echo"));
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(gServerSide.got[i].data, messages[i]) << i;
      EXPECT_EQ(gClientSide.got[i].code, kREPLY);
      EXPECT_EQ(gClientSide.got[i].data, messages[i]) << i;
    }
    // Start builds a new pair for the next coding. Emptying both records makes the indexes above
    // start again at 0 and clears the killed server's pointer.
    CLS_CLIENT_KILL(client);
    client = nullptr;
    CLS_SERVER_KILL(gServerSide.server);
    gServerSide = Side();
    gClientSide = Side();
  }
}

// Our client and server in this one process on one machine: both pipes turn local at the
// configuration (the process does not count: each pipe keeps its own connection), take packets
// of 40,960 bytes and drop the compression and scrambling the server offers; the same pair
// standing for two machines keeps the transport's packets and the server's coding.
TEST_F(ClientServer, APeerOnThisMachineTakesTheLargePacketsUncoded) {
  struct Case {
    bool sameMachine;
    u32 packetSize, packetsOfBig;
    // 65,536 bytes need two packets of 40,960. Eight packets of 8192 would hold exactly 65,536
    // with no room for anything else, so the ninth shows that a packet carries less than its full
    // size in message bytes. Compression does not lower the count.
    u16 compression;
  } cases[] = {{true, u32(kCLS_LOCAL_PACKET_SIZE), 2, 0}, {false, 8192, 9, 2}};
  const std::string big(64 << 10, 'b');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sameMachine ? "same machine" : "another machine");
    // Null puts back the built-in check, which finds that the loopback peer is on this machine.
    _CLS_SET_THIS_MACHINE_PROC(c.sameMachine ? nullptr : OnAnotherMachine);
    Start(2, 1);
    CLS_PIPE *served = gServerSide.server->pipes;
    ASSERT_NE(served, nullptr);
    // Start waits for the server's configuration at the client; the other direction has to be
    // awaited separately before the server's pipe can be checked.
    ASSERT_TRUE(Until([&] { return served->peerPlatform != 0; }, "the client's configuration at the server"));
    for (CLS_PIPE *p : {client->pipe, served}) {
      EXPECT_EQ((p->flags & kCLS_PIPE_FLAG_LOCAL) != 0, c.sameMachine);
      EXPECT_EQ(p->maxPacketSize, c.packetSize);
    }
    EXPECT_EQ((client->pipe->flags >> 12) & 3, c.compression);
    EXPECT_EQ((client->pipe->flags & kCLS_PIPE_FLAG_SCRAMBLE) != 0, !c.sameMachine);
    // Counted from here, so packets sent while connecting do not disturb the figure.
    const u32 before = client->pipe->stats[kCLS_STAT_PACKETS_SENT];
    ASSERT_TRUE(CLS_CLIENT_SEND(client, big.data(), kECHO, u32(big.size())));
    ASSERT_TRUE(Until([&] { return gClientSide.got.size() == 1; }, "the echo"));
    EXPECT_EQ(gServerSide.got[0].data, big);
    EXPECT_EQ(gClientSide.got[0].data, big);
    EXPECT_EQ(client->pipe->stats[kCLS_STAT_PACKETS_SENT] - before, c.packetsOfBig);
    CLS_CLIENT_KILL(client);
    client = nullptr;
    CLS_SERVER_KILL(gServerSide.server);
    gServerSide = Side();
    gClientSide = Side();
  }
}

TEST_F(ClientServer, AFileSentByTheClientArrivesWholeAndOnlyThenUnderItsName) {
  struct Coding {
    u16 optionA, optionB;
  } codings[] = {{0, 0}, {1, 1}, {2, 0}};
  for (const Coding &c : codings) {
    SCOPED_TRACE(testing::Message() << "option A " << c.optionA << " option B " << c.optionB);
    Start(0, 0, c.optionA, c.optionB);
    std::string bytes;
    const FT_SPEC spec = SourceFile("clip one.mov", 300000, &bytes);
    // True means the file was queued; its contents go out in later idle turns.
    ASSERT_TRUE(CLS_PAD_SND_FILE(client->pipe, &spec, kECHO, "meta", 4));
    ASSERT_TRUE(CLS_CLIENT_SEND(client, "beside", kSLOW, 6));  // a message goes between the chunks
    bool namedEarly = false;
    ASSERT_TRUE(Until(
        [&] {
          // Looked at on each turn until the received report: the final name must not appear while
          // the copy is still incomplete.
          if (gServerFiles.received.empty() && fsys::exists(In() / "clip one.mov")) namedEarly = true;
          return !gServerFiles.received.empty() && !gClientFiles.codes.empty();
        },
        "the file at the server and the sent report"));
    EXPECT_FALSE(namedEarly);
    EXPECT_EQ(gServerFiles.received, "clip one.mov");
    EXPECT_EQ(gServerFiles.callerData, "meta");
    EXPECT_EQ(ReadAll(In() / "clip one.mov"), bytes);
    EXPECT_EQ(std::distance(fsys::directory_iterator(In()), fsys::directory_iterator()), 1);  // no partial copy left
    EXPECT_EQ(gServerFiles.codes, (std::vector<s16>{kCLS_FILE_MSG_OFFERED, kCLS_FILE_MSG_RECEIVED}));
    EXPECT_EQ(gClientFiles.codes, std::vector<s16>{kCLS_FILE_MSG_SENT});
    ASSERT_TRUE(Until([&] { return !gServerSide.held.empty(); }, "the message sent beside the file"));
    CLS_CLIENT_KILL(client);
    client = nullptr;
    CLS_SERVER_KILL(gServerSide.server);
    gServerSide = Side();
    gServerFiles = Files();
    gClientFiles = Files();
    // The next round counts the entries in this folder, so it must start empty; SourceFile makes
    // it again.
    fsys::remove_all(dir_.path() / "in");
  }
}

TEST_F(ClientServer, AConnectionLostMidFileLeavesNothingUnderTheFinalName) {
  Start();
  std::string bytes;
  // 16 MB takes many turns to send, which leaves time to cut the link after the first chunks.
  // Should the file get through first, the assertion below says so.
  const FT_SPEC spec = SourceFile("long.mov", 16 << 20, &bytes);
  ASSERT_TRUE(CLS_PAD_SND_FILE(client->pipe, &spec, kECHO, nullptr, 0));
  ASSERT_TRUE(Until([&] { return fsys::exists(In() / ".long.mov.part") && fsys::file_size(In() / ".long.mov.part") > 0; },
                    "the first chunks at the server"));
  ASSERT_TRUE(gServerFiles.received.empty()) << "the file went whole before the test could cut it";
  CLS_PIPE_CLOSE(client->pipe);
  // The server has to notice the closed link by itself, and it then removes the partial copy.
  ASSERT_TRUE(Until([&] { return !fsys::exists(In() / ".long.mov.part"); }, "the partial copy to go"));
  EXPECT_FALSE(fsys::exists(In() / "long.mov"));
  EXPECT_TRUE(gServerFiles.received.empty());
}

TEST_F(ClientServer, AFileThatCannotBeReadIsReportedFailedAndNothingIsSent) {
  Start();
  std::string bytes;
  const FT_SPEC spec = SourceFile("gone.mov", 1000, &bytes);
  ASSERT_TRUE(CLS_PAD_SND_FILE(client->pipe, &spec, kECHO, nullptr, 0));
  // Removed after the send was accepted but before the client is idled again, so the failure comes
  // when the queue is serviced, not from the send call.
  fsys::remove(dir_.path() / "out" / "gone.mov");
  ASSERT_TRUE(Until([&] { return !gClientFiles.codes.empty(); }, "the failure report"));
  EXPECT_EQ(gClientFiles.codes, std::vector<s16>{kCLS_FILE_MSG_FAILED});
  // The pipe must still work after the failed file, and once this message is through, the server
  // has still not been offered anything.
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "after", kSLOW, 5));
  ASSERT_TRUE(Until([&] { return !gServerSide.held.empty(); }, "the next message"));
  EXPECT_TRUE(gServerFiles.codes.empty());
}

TEST_F(ClientServer, MergeAndFrontOrderTheQueue) {
  Start();
  // Queued in one go, before any service step.
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "old!", 1, 4));
  ASSERT_TRUE(CLS_CLIENT_SEND(client, "keep", 2, 4));
  // Merge replaces the queued message of the same code in its place, so the queue goes from old!,
  // keep to new!, keep. The front send below then makes it head, new!, keep: three messages from
  // four sends.
  ASSERT_TRUE(CLS_CLIENT_SEND_EXTENDED(client, "new!", 1, 4, false, true, nullptr));
  ASSERT_TRUE(CLS_CLIENT_SEND_EXTENDED(client, "head", 3, 4, true, false, nullptr));
  ASSERT_TRUE(Until([&] { return gServerSide.got.size() == 3; }, "three messages"));
  EXPECT_EQ(gServerSide.got[0].data, "head");
  EXPECT_EQ(gServerSide.got[1].data, "new!");
  EXPECT_EQ(gServerSide.got[2].data, "keep");
}

TEST_F(ClientServer, SynchronousRetrieveWithTimeOutLateReplyAndCancel) {
  Start();
  // Starts as true so that the check below proves a successful retrieve clears it.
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
  const u16 cursor = CU_GET();
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kSLOW, "first", 5, kREPLY, 0, &timedOut, &code, 3, false, &size);
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(gCursorSeen, 4) << "the watch shows while a long wait goes on";
  EXPECT_EQ(CU_GET(), cursor) << "and goes when it ends";
  // A time-out overwrites the results too: code and size do not keep kREPLY and 4 from the
  // retrieve before.
  EXPECT_EQ(code, kCLS_CODE_CONFIG);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(gServerSide.held.size(), 1u);
  // The clock stands still again, so the 10 second limit of the next retrieve cannot run out.
  gTicksPerWait = 0;
  // The late reply has the code the next request waits for and is sent ahead of its answer, so
  // matching by code alone would return "late".
  CLS_SERVER_SEND(gServerSide.server, gServerSide.held[0].first, "late", kREPLY, 4);
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kECHO, "second", 6, kREPLY, 0, &timedOut, &code, 10, false, &size);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(reply), size), "second");
  MEM_DISPOSE_PTR(&reply);
  EXPECT_EQ(client->staleDropped, 1u);
  EXPECT_TRUE(Logged("Late reply to a request that timed out dropped"));
  // A dropped reply is not passed on to the data callback either.
  EXPECT_TRUE(gClientSide.got.empty());

  // A user cancel ends the wait, unless the caller ignores it.
  gAbort = true;
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kSLOW, "cancel", 6, kREPLY, 0, &timedOut, &code, 10, false, &size);
  EXPECT_EQ(reply, nullptr);
  // A cancel is reported just like a time-out: a null reply with timedOut set.
  EXPECT_TRUE(timedOut);
  // The cancel can end the wait before the request has reached the server, so its arrival is
  // awaited before it is answered late.
  ASSERT_TRUE(Until([&] { return gServerSide.held.size() == 2; }, "the cancelled request at the server"));
  CLS_SERVER_SEND(gServerSide.server, gServerSide.held[1].first, "late", kREPLY, 4);
  // gAbort is still true here; the ignore flag after the time limit is what lets this wait finish.
  reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kECHO, "anyway", 6, kREPLY, 0, &timedOut, &code, 10, true, &size);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(reply), size), "anyway");
  MEM_DISPOSE_PTR(&reply);
  EXPECT_EQ(client->staleDropped, 2u);
  gAbort = false;
}

TEST_F(ClientServer, KeepAliveClosesASilentLinkAndTheClientReconnects) {
  // The clock is fixed before the link opens, so the keep-alive times are measured on the settable
  // clock from the start.
  FixTicks();
  Start();
  // The server stops answering; the client polls after 60 s and closes after 60 s more.
  AdvanceSeconds(61);
  // Idling the client alone keeps the server silent, so the poll sent here gets no answer.
  for (int i = 0; i < 3; ++i) CLS_CLIENT_IDLE(client);
  EXPECT_EQ(client->pipe->pollState, 1);
  AdvanceSeconds(61);
  // WaitFor and not Until, because Until would idle the server and let it answer the poll.
  ASSERT_TRUE(WaitFor([&] { return CLS_CLIENT_IDLE(client), !CLS_CLIENT_IS_ONLINE(client); }, "the keep-alive close"));
  EXPECT_TRUE(client->pipe->flags & kCLS_PIPE_FLAG_RECONNECT);
  // The reconnect is due 10 seconds after the loss, so 11 takes the clock past it. From here Until
  // serves the server again, which can then accept the new connection.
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
  // Start waits for the client's view of the link; the server's own pipe may open later, and the
  // broadcast needs it open.
  ASSERT_TRUE(Until([&] { return gServerSide.server->pipes && CLS_PIPE_IS_OPEN(gServerSide.server->pipes); }, "the server pipe"));
  EXPECT_FALSE(CLS_SERVER_SEND(gServerSide.server, client->pipe, "x", 1, 1));  // not the server's
  // A null pipe addresses the server's open pipes, here the one client.
  EXPECT_TRUE(CLS_SERVER_SEND_EXTENDED(gServerSide.server, nullptr, "all", 7, 3, false, false, nullptr));
  ASSERT_TRUE(Until([&] { return !gClientSide.got.empty(); }, "the broadcast"));
  EXPECT_EQ(gClientSide.got[0].data, "all");
  // Once closed by its owner, the client refuses a send straight away instead of queueing it.
  CLS_CLIENT_CLOSE(client);
  EXPECT_FALSE(CLS_CLIENT_SEND(client, "x", 1, 1));
}

}  // namespace
