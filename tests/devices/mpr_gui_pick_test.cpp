// The device picker against a fake media server's device server and among the local setups,
// the clip chooser against the tests' driver and a remote alias, the file picker's filter, a
// file as a clip spec and clip specs as text. The list dialogs are played by a chooser that
// records what it was shown and picks a row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counted.h"
#include "fake_device_server.h"
#include "mpr_gui.h"
#include "mpr_net_fixture.h"
#include "mpr_test_driver.h"
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_mem.h"

namespace {

using namespace vexa_test;
using mpr_net::Hex;

// What one list dialog was given. The rows pointer is kept as it came, not copied, and the clip
// list is freed once a choice is made, so the tests compare title, count and draw procedure and do
// not read through rows afterwards.
struct Shown {
  std::string title;
  u16 count;
  void *rows;
  QX_STDDLG_LIST_DRAWPROC draw;
};
std::vector<Shown> gShown;
int gPick = 0;  // the row the user picks; -1 cancels

u8 Chooser(ConstStringPtr title, u16 *row, u16 count, void *rows, QX_STDDLG_LIST_DRAWPROC draw) {
  gShown.push_back({Str(title), count, rows, draw});
  // A row past the end counts as a cancel, just like -1, and leaves *row untouched. The call has
  // been recorded by then, so a cancelled list still shows up in gShown.
  if (gPick < 0 || gPick >= count) return 0;
  *row = u16(gPick);
  return 1;
}

// A clip spec in wire form, written by the test: flags, name, the clip-id word, in and out.
std::string WireClip(u32 flags, const std::string &name, u32 clipId, u8 inHours, u8 outSeconds) {
  // Each replace puts in as many bytes as it takes out, so the size stays at 856 and the later
  // offsets hold.
  std::string c(856, '\0');
  c.replace(0, 4, FakeBe32(flags));
  c.replace(4, 64, FakeCounted(name, 64));
  c.replace(72, 4, FakeBe32(clipId));
  c.replace(336, 4, FakeBe32(kMPR_SEL_IN | kMPR_SEL_OUT));
  c[340] = char(inHours);
  // The out point gets the same hour as the in point, so outSeconds is also the duration: hour 10
  // and 7 seconds run from 10:00:00:00 to 10:00:07:00.
  c[344] = char(inHours);
  c[344 + 2] = char(outSeconds);
  return c;
}

// The name goes into the first name field whatever the flags say, and all fields not given are
// zero. A test can therefore make a spec whose name or points are filled in but not flagged as
// valid.
MPR_CLIPSPEC Spec(const char *name, u32 flags, SMPTE_TIME in, SMPTE_TIME out, u32 selFlags) {
  MPR_CLIPSPEC s{};
  s.flags = flags;
  SetCounted(s.name, name);
  s.selection.flags = selFlags;
  s.selection.in = in;
  s.selection.out = out;
  return s;
}

std::string Text(const MPR_CLIPSPEC &s) {
  Str255 t;
  MPR_CLIPSPEC_TO_TEXT(&s, t);
  return Str(t);
}

class Pickers : public mpr_net::NetTest {
 protected:
  FakeDeviceServer server;

  void SetUp() override {
    NetTest::SetUp();
    // The test driver is installed before MPR_INIT starts the layer, and removed in TearDown only
    // after the base class has finished.
    mpr_test::Install();
    gShown.clear();
    gPick = 0;
    MPR_GUI_SET_LIST_CHOOSER(Chooser);
    ASSERT_TRUE(MPR_INIT(0));
    ASSERT_TRUE(server.listen());
    // The fake has no thread of its own: it answers only when step runs, so each wait of the
    // fixture has to drive it.
    mpr_net::WaitStep() = [this] { server.step(); };
  }
  void TearDown() override {
    // The GUI procs from ServeWhileWaiting point at this fixture's server through a static, so
    // they are taken out before the fixture and its server go away.
    QX_CORE_SET_GUI_PROCS(nullptr);
    MPR_GUI_SET_LIST_CHOOSER(nullptr);
    NetTest::TearDown();
    mpr_test::Remove();
  }
  CLS_ADR Host(u16 port) {
    CLS_ADR a = comm_test::TcpAddress(port);
    a.resolved = 1;
    a.address[0] = 0x7F000001;
    return a;
  }
  MPR_DEV *Local(u32 id, const char *name, bool emulator = false) {
    MPR_DEV_SETUP s{};
    s.kind = mpr_test::kTestKind;
    s.deviceId = id;
    SetCounted(s.name, name);
    MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, emulator);
    EXPECT_NE(d, nullptr);
    // An emulator is created but not opened. A failed create is reported here and returned as
    // null, so a test that uses the device still has to check the pointer.
    if (d && !emulator) { EXPECT_TRUE(_MPR_DEV_OPEN(d)); }
    return d;
  }
  // A fake of its own, served by the client's waits while it lives.
  struct FakeServer {
    explicit FakeServer(Pickers *t) : test(t) {
      EXPECT_TRUE(fake.listen());
      // This hook captures the object itself, so it must not outlast it; the destructor replaces
      // it.
      mpr_net::WaitStep() = [this] { fake.step(); };
    }
    ~FakeServer() {
      // The test pointer is copied into the hook because the hook lives on after this object is
      // destroyed. From here on waits serve the fixture's own server again.
      mpr_net::WaitStep() = [t = test] { t->server.step(); };
    }
    Pickers *test;
    FakeDeviceServer fake;
  };
  // The loop of a modal wait: time passes and the fake is served (the chooser's wait runs it).
  void ServeWhileWaiting(bool (*abort)() = nullptr) {
    // The procs are plain function pointers, so the lambda can't capture anything and reaches the
    // server through this static.
    static FakeDeviceServer *fake;
    fake = &server;
    static QX_GUI_PROCS procs;
    // Cleared on every call, so an abort procedure from an earlier call doesn't linger.
    procs = QX_GUI_PROCS{};
    procs.loopNullEvents = [] {
      _CLS_WAIT_TURN();
      // The test clock moves only when told to. Without these two ticks a turn, a modal wait with
      // a time limit would never reach it.
      CLK_TEST_ADVANCE_TICKS(2);
      fake->step();
    };
    procs.userAbortPressed = abort;
    QX_CORE_SET_GUI_PROCS(&procs);
  }
};

TEST_F(Pickers, TheDevicePickerListsARemoteServersDevicesAndHandsOutThePickedOne) {
  struct Case {
    s16 selector;
    int pick;
    u32 id;
  } cases[] = {{0, 0, 7}, {1, 0, 7}, {0, -1, 0}};
  // The first two cases pick row 0 with selectors 0 and 1 and get device 7. The third cancels the
  // list and must return 0 with the name still empty.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selector);
    gShown.clear();
    gPick = c.pick;
    FakeServer fresh(this);  // the fake serves one connection at a time: a new one a case
    FakeDeviceServer &server = fresh.fake;
    CLS_ADR host = Host(server.port());
    Str255 name{};
    s16 kind = 0;
    const size_t before = 0;
    EXPECT_EQ(MPR_DEVICE_PICKER(&host, name, &kind, c.selector), c.id);
    ASSERT_EQ(gShown.size(), 1u);
    EXPECT_EQ(gShown[0].title, "Select a (Remote) Device");
    EXPECT_EQ(gShown[0].count, 1);
    EXPECT_EQ(gShown[0].draw, _MPR_DEVICE_PICKER_DRWLST);
    if (c.id) {
      EXPECT_EQ(Str(name), "Server 1");
      EXPECT_EQ(kind, 24);
    } else {
      EXPECT_EQ(Str(name), "") << "nothing handed out when nothing was picked";
    }
    // The request: 'mpr ' with the selector, big-endian.
    const auto got = server.received();
    bool asked = false;
    // The server is new for each case, so the search starts at its first message. If several list
    // requests came in, the last one decides; selector 1 must arrive as the two bytes 00 01.
    for (size_t i = before; i < got.size(); ++i)
      if (got[i].first == kMPR_MSG_LIST) asked = Hex(got[i].second) == Hex(FakeBe16(u16(c.selector)));
    EXPECT_TRUE(asked);
  }
}

TEST_F(Pickers, AnUnreachableSilentOrMisshapenServerGivesNoDevice) {
  struct Case {
    const char *what;
    bool listen, answer;
    std::string payload;
    const char *log;
  } cases[] = {
      {"a server that never answers", true, false, "", nullptr},
      {"a list of 75 bytes", true, true, std::string(75, '\x01'), "Device list of wrong size dropped"},
      {"a list of one and a half entries", true, true, std::string(114, '\x01'), "Device list of wrong size dropped"},
      {"no server at all", false, true, "", nullptr},
  };
  // One and a half entries are 114 bytes, so an entry takes 76. The 75-byte list is one byte short
  // of a single entry, and both wrong sizes must be dropped whole, not read as far as they go.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gShown.clear();
    logs_.clear();
    FakeServer fresh(this);
    FakeDeviceServer &server = fresh.fake;
    server.answer_list = c.answer;
    server.list_payload = c.payload;
    if (!c.listen) server.stop();
    CLS_ADR host = Host(server.port());
    const u32 start = TickCount();
    // Name and kind are optional outputs; the picker takes null for both.
    EXPECT_EQ(MPR_DEVICE_PICKER(&host, nullptr, nullptr, 0), 0u);
    EXPECT_TRUE(gShown.empty()) << "no list shown";
    if (c.log) { EXPECT_EQ(Logged(c.log), 1); }
    if (c.listen && !c.answer) {
      // Times are in ticks, 60 to a second. The silent server must use up the full picker time,
      // with at most ten seconds on top.
      EXPECT_GE(TickCount() - start, kMPR_PICKER_SECONDS * 60) << "it waited its whole time";
      EXPECT_LT(TickCount() - start, (kMPR_PICKER_SECONDS + 10) * 60) << "and not much longer";
    }
  }
}

TEST_F(Pickers, WithoutAHostOrWithThisProgramsOwnServerThePickerListsTheLocalSetups) {
  Local(3, "Player Three");
  Local(4, "Player Four");
  Local(60, "Emulator", true);
  // Row 1 of the two ordinary setups is device 4. The emulator is not in this list, which is why
  // the count below is 2 and not 3.
  gPick = 1;
  Str255 name{};
  s16 kind = 0;
  EXPECT_EQ(MPR_DEVICE_PICKER(nullptr, name, &kind, 0), 4u);
  EXPECT_EQ(Str(name), "Player Four");
  EXPECT_EQ(kind, s16(mpr_test::kTestKind));
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].title, "Select a (Local) Device");
  EXPECT_EQ(gShown[0].count, 2);
  EXPECT_EQ(gShown[0].draw, _MPR_DEVICE_PICKER_DRWSETUP);
  gPick = 0;
  EXPECT_EQ(MPR_DEVICE_PICKER(nullptr, name, nullptr, 1), 60u) << "selector 1: the emulators";
  EXPECT_EQ(Str(name), "Emulator");

  // This program's own device server: the same list, and nothing goes over the network.
  CLS_SERVER_SETUP s = CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup);
  // Port 0 lets the system choose a free port. The setup shows the real one only once the listener
  // is up, hence the wait for a nonzero value.
  s.tcpPort = 0;
  ASSERT_TRUE(_MPR_SRV_INIT(gMPRSYS, s));
  CLS_SERVER *own = gMPRSYS->servers.back();
  ASSERT_TRUE(Until([&] { return own->setup.tcpPort != 0; }, "the listener"));
  CLS_ADR self = Host(own->setup.tcpPort);
  // The machine's own address replaces the loopback one. Together with the listener's port it
  // names this program's own server.
  self.address[0] = CLS_GET_LOCAL_IPADR(nullptr, nullptr);
  gShown.clear();
  gPick = 0;
  EXPECT_EQ(MPR_DEVICE_PICKER(&self, nullptr, nullptr, 0), 3u);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].title, "Select a (Local) Device");
  EXPECT_EQ(gCLSC, nullptr) << "no client was made";

  // No setups of that kind: nothing to show.
  for (MPR_DEV *d : std::vector<MPR_DEV *>(gMPRSYS->emulators)) _MPR_DEV_DISPOSE_ONE(d, false);
  gShown.clear();
  EXPECT_EQ(MPR_DEVICE_PICKER(nullptr, nullptr, nullptr, 1), 0u);
  EXPECT_TRUE(gShown.empty());
}

TEST_F(Pickers, TheClipChooserListsALocalDevicesClipsAndHandsOutTheChosenSpecAsItCame) {
  auto &script = mpr_test::R().script;
  // This feature bit makes the device one that can list clips; the end of the test clears it and
  // expects no request at all.
  script.features = 0x1;
  // A real handle of this program, so the second clip shows that a local device's attached data
  // passes through the chooser unchanged.
  const u32 handle = MPR_ATTACH_ADD({'l', 'o', 'c'});
  script.clipList = {Spec("First", kMPR_CLIP_NAME, {10, 0, 0, 0}, {10, 0, 5, 0}, kMPR_SEL_IN | kMPR_SEL_OUT),
                     Spec("Second", kMPR_CLIP_NAME | kMPR_CLIP_ATTACHED, {}, {}, 0)};
  script.clipList[1].clipId = handle;
  script.clipList[1].url[0] = 'u';
  MPR_DEV *d = Local(5, "Clips");
  ASSERT_NE(d, nullptr);
  for (int pick : {0, 1}) {
    SCOPED_TRACE(pick);
    gShown.clear();
    gPick = pick;
    MPR_CLIPSPEC out{};
    ASSERT_TRUE(MPR_CHOOSE_CLIP(5, &out));
    ASSERT_EQ(gShown.size(), 1u);
    EXPECT_EQ(gShown[0].title, "Select Clip");
    EXPECT_EQ(gShown[0].count, 2);
    EXPECT_EQ(gShown[0].draw, _MPR_CHOOSE_CLIP_DRAW);
    // Byte for byte what the device listed, its own attached handle included.
    EXPECT_EQ(std::memcmp(&out, &script.clipList[pick], sizeof out), 0);
    EXPECT_EQ(mpr_test::R().actions.back().command, kMPR_CMD_LIST_CLIPS);
    EXPECT_EQ(mpr_test::R().actions.back().word, kMPR_LIST_ALL);
    EXPECT_EQ(gMPR_CHOOSE_CLIPS, nullptr) << "the list is freed";
  }
  // Cancelled in the list, refused by the device, an empty list, no clip lists at all.
  gPick = -1;
  MPR_CLIPSPEC out{};
  EXPECT_FALSE(MPR_CHOOSE_CLIP(5, &out));
  gPick = 0;
  script.clipList.clear();
  gShown.clear();
  EXPECT_FALSE(MPR_CHOOSE_CLIP(5, &out));
  EXPECT_TRUE(gShown.empty());
  // With takes off the driver refuses the list command, so the chooser fails before there is
  // anything to show.
  script.takes = false;
  EXPECT_FALSE(MPR_CHOOSE_CLIP(5, &out));
  // The feature is cleared on the live device and the action count taken first, so an unchanged
  // count proves that no command went out.
  d->desc.features = 0;
  const size_t sent = mpr_test::R().actions.size();
  EXPECT_FALSE(MPR_CHOOSE_CLIP(5, &out));
  EXPECT_EQ(mpr_test::R().actions.size(), sent) << "a device without clip lists is not asked";
  EXPECT_FALSE(MPR_CHOOSE_CLIP(999, &out));
}

TEST_F(Pickers, TheClipChooserListsARemoteClipListAndNeverReopensThePeersClipIdWord) {
  server.features = 0x801;
  CLS_ADR host = Host(server.port());
  const u32 id = MPR_ALIAS_CREATE(server.device_id, &host, 1, QXP("Server 1"));
  ASSERT_NE(id, 0u);
  MPR_DEV *dev = _MPR_DEV_FIND(nullptr, id, 0);
  // The request must wait for both sides: the fake has seen the subscription, and the local alias
  // is no longer marked offline.
  ASSERT_TRUE(Until([&] { return server.subscribes() >= 1 && !(dev->status.state & kMPR_DEVSTATE_OFFLINE); },
                    "the subscription", 2, [this] { server.step(); }));
  const std::string plain = WireClip(kMPR_CLIP_NAME | kMPR_CLIP_ID, "Plain", 0x1234, 10, 7);
  // The peer marks this word as an attached handle. A handle means something only in the program
  // that made it, so the number must not be taken for one of ours.
  const std::string attached = WireClip(kMPR_CLIP_NAME | kMPR_CLIP_ATTACHED, "Attached", 0xDEADBEEF, 11, 3);
  server.replies[kMPR_CMD_LIST_CLIPS] = plain + attached;
  // The chooser waits inside its own modal loop, so the fake has to be served from the GUI procs
  // as well.
  ServeWhileWaiting();

  gPick = 0;
  MPR_CLIPSPEC out{};
  ASSERT_TRUE(MPR_CHOOSE_CLIP(id, &out));
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].count, 2);
  // The duration is worked out from the points: 10:00:07:00 less 10:00:00:00 is 7 seconds.
  EXPECT_EQ(Text(out), "Plain  [DUR 00:00:07:00][TCIN 10:00:00:00][TCOUT 10:00:07:00]");
  u8 wire[kMPR_CLIPSPEC_SIZE];
  MPR_ENCODE_CLIPSPEC(&out, wire, true);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char *>(wire), sizeof wire)), Hex(plain))
      << "the chosen spec goes back as it came, its clip id (flag 0x4) the device's own";

  gPick = 1;
  ASSERT_TRUE(MPR_CHOOSE_CLIP(id, &out));
  EXPECT_EQ(Str(out.name), "Attached");
  // Both the attached flag and its word are dropped, which leaves a clip known by name only. The
  // plain clip above keeps its id because that word is just a value the device gave out.
  EXPECT_EQ(out.flags, kMPR_CLIP_NAME) << "no attached data came with the list";
  EXPECT_EQ(out.clipId, 0u);
  // Reopening it sends no handle and no data of ours.
  const size_t before = server.actions().size();
  ASSERT_TRUE(MPR_CONTROL(id, kMPR_CMD_OPEN_PLAY, 0, &out, nullptr, nullptr, nullptr));
  ASSERT_TRUE(Until([&] { return server.actions().size() > before; }, "the reopen", 1, [this] { server.step(); }));
  // Offset 72 is the clip-id word, the same place WireClip writes it.
  EXPECT_EQ(FakeGetBe32(server.actions().back().data, 72), 0u);
  EXPECT_EQ(server.actions().back().attached, "");
}

TEST_F(Pickers, AClipListOfTheWrongSizeOrACancelledWaitChoosesNothing) {
  server.features = 0x801;
  CLS_ADR host = Host(server.port());
  const u32 id = MPR_ALIAS_CREATE(server.device_id, &host, 1, QXP("Server 1"));
  MPR_DEV *dev = _MPR_DEV_FIND(nullptr, id, 0);
  ASSERT_TRUE(Until([&] { return server.subscribes() >= 1 && !(dev->status.state & kMPR_DEVSTATE_OFFLINE); },
                    "the subscription", 2, [this] { server.step(); }));
  // A device's list that is not a whole number of clip specs.
  mpr_test::R().script.features = 0x1;
  // A spec is 856 bytes. 428 is half of one, 857 is one byte too many and 1711 is one byte short
  // of two, so the check must look at the remainder and not just at a minimum size.
  for (u32 size : {428u, 857u, 1711u}) {
    SCOPED_TRACE(size);
    mpr_test::R().script.rawClipReply.assign(size, 1);
    Local(5, "Clips");
    logs_.clear();
    MPR_CLIPSPEC out{};
    EXPECT_FALSE(MPR_CHOOSE_CLIP(5, &out));
    EXPECT_TRUE(gShown.empty());
    EXPECT_EQ(Logged("Clip list of wrong size dropped"), 1);
    // Device 5 is made anew in every round, because the reply size is set before it is created;
    // disposing of it frees the id for the next round.
    _MPR_DEV_DISPOSE_ONE(_MPR_DEV_FIND(nullptr, 5, 0), false);
  }

  // The user cancels while the server holds the answer; the answer that comes later is dropped.
  server.replies[kMPR_CMD_LIST_CLIPS] = WireClip(kMPR_CLIP_NAME, "Late", 0, 1, 1);
  // The fake takes the request but holds back its completion, so the answer can be sent by hand
  // after the cancel.
  server.complete_actions = false;
  // The abort procedure always says yes, so the wait ends as soon as it asks.
  ServeWhileWaiting([] { return true; });
  MPR_CLIPSPEC out{};
  EXPECT_FALSE(MPR_CHOOSE_CLIP(id, &out));
  ASSERT_TRUE(Until([&] { return !server.actions().empty() && server.actions().back().command == kMPR_CMD_LIST_CLIPS; },
                    "the list request", 1, [this] { server.step(); }));
  server.complete(server.actions().back(), 0, server.replies[kMPR_CMD_LIST_CLIPS]);
  // The pending list becomes empty when the late answer is matched to its request. Only then do
  // the checks below show that it brought back no clip list and opened no dialog.
  ASSERT_TRUE(Until([&] { return _MPR_REMOTE_OF(dev)->pending.empty(); }, "the late answer", 1,
                    [this] { server.step(); }));
  EXPECT_EQ(gMPR_CHOOSE_CLIPS, nullptr);
  EXPECT_TRUE(gShown.empty());
}

TEST(ClipSpecText, NamesDurationAndPointsFollowEachOtherWithoutSeparators) {
  const SMPTE_TIME in{10, 0, 0, 0}, out{10, 0, 10, 0}, zero{};
  struct Case {
    MPR_CLIPSPEC spec;
    const char *text;
  } cases[] = {
      {Spec("Name", kMPR_CLIP_NAME, in, out, kMPR_SEL_IN | kMPR_SEL_OUT),
       "Name  [DUR 00:00:10:00][TCIN 10:00:00:00][TCOUT 10:00:10:00]"},
      {Spec("Name", 0, in, out, 0), "No Name"},
      {Spec("Second name", kMPR_CLIP_NAME2, zero, out, kMPR_SEL_OUT), "Second name[TCOUT 10:00:10:00]"},
      {Spec("In only", kMPR_CLIP_NAME, in, zero, kMPR_SEL_IN), "In only[TCIN 10:00:00:00]"},
      {Spec("Zero in", kMPR_CLIP_NAME, zero, out, kMPR_SEL_IN | kMPR_SEL_OUT),
       "Zero in  [DUR 10:00:10:00][TCOUT 10:00:10:00]"},
      {Spec("Points unset", kMPR_CLIP_NAME, in, out, kMPR_SEL_POSITION), "Points unset"},
  };
  // A duration needs both points flagged. A zero in point gets no TCIN but still counts for the
  // duration, so zero to 10:00:10:00 gives DUR 10:00:10:00. Points without their flags are left
  // out, and a name without its flag reads No Name.
  for (const Case &c : cases) EXPECT_EQ(Text(c.spec), c.text);
  MPR_CLIPSPEC longName = Spec("", kMPR_CLIP_NAME, zero, zero, 0);
  // The name slot holds a length byte and 63 characters. A length of 255 must be cut to 63, or the
  // text would run on into the fields behind the name.
  longName.name[0] = 255;  // a peer's length byte past its slot
  std::memset(longName.name + 1, 'x', 63);
  EXPECT_EQ(Text(longName), std::string(63, 'x'));
}

class FileSpecs : public Pickers {
 protected:
  FT_SPEC File(const std::string &name, u32 type) {
    const auto path = tmp / "media";
    std::filesystem::create_directories(path);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its spec is made.
    std::ofstream(path / name) << "not really media";
    FT_SPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((path / name).c_str(), &spec));
    // With type 0 no file type is set, which leaves the layer to detect the format itself.
    if (type) {
      FT_FINFO info{};
      info.type = type;
      EXPECT_TRUE(FT_SET_FINFO(&spec, nullptr, nullptr, &info));
    }
    return spec;
  }
};

TEST_F(FileSpecs, AFileBecomesAClipSpecWithItsNamePathUrlAndCdTrack) {
  struct Case {
    const char *name;
    u32 type;
    s16 track;  // 0: none
  } cases[] = {
      {"clip.dv", FOURCC("dvc!"), 0},
      {"05 Song", FOURCC("trak"), 5},
      {"99 Too far", FOURCC("trak"), 0},
      {"00 Zero", FOURCC("trak"), 0},
      {"12 Not a track", FOURCC("TEXT"), 0},
      {"7", FOURCC("trak"), 0},
  };
  // A track number needs both the track file type and two leading digits from a limited range. 05
  // Song gives track 5, while 00, 99, the single digit 7 and a text file named 12 give none.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FT_SPEC f = File(c.name, c.type);
    MPR_CLIPSPEC spec{};
    // A leftover value in the caller's struct, there to show that the conversion clears the spec
    // first.
    spec.clipId = 99;
    ASSERT_TRUE(MPR_FSPEC_TO_CLIPSPEC(&f, &spec));
    EXPECT_EQ(Str(spec.name), c.name);
    EXPECT_EQ(spec.clipId, 0u) << "the clip spec starts from zero";
    u32 flags = kMPR_CLIP_NAME | kMPR_CLIP_PATH | kMPR_CLIP_URL;
    if (c.track) flags |= kMPR_CLIP_CD_TRACK;
    EXPECT_EQ(spec.flags, flags);
    EXPECT_EQ(spec.selection.track, c.track);
    EXPECT_EQ(spec.selection.flags, c.track ? u32(kMPR_SEL_AUDIO_TRACK) : 0u);
    Str255 path;
    ASSERT_EQ(FT_FSSpec2PATHNAME(&f, path), 0);
    EXPECT_EQ(Str(spec.path), Str(path));
    // The name is looked for exactly as written, so the url must keep the space in 05 Song
    // unescaped.
    EXPECT_NE(std::string(reinterpret_cast<const char *>(spec.url)).find(c.name), std::string::npos);
    // The stored and wire forms give the same spec back, byte for byte.
    for (bool big : {false, true}) {
      u8 a[kMPR_CLIPSPEC_SIZE], b[kMPR_CLIPSPEC_SIZE];
      MPR_ENCODE_CLIPSPEC(&spec, a, big);
      MPR_CLIPSPEC back{};
      MPR_DECODE_CLIPSPEC(a, &back, big);
      MPR_ENCODE_CLIPSPEC(&back, b, big);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
      EXPECT_EQ(std::memcmp(&back, &spec, sizeof spec), 0);
    }
  }
}

TEST_F(FileSpecs, ADeviceTakesOnlyFilesOfItsPlayFormats) {
  MPR_DEV *d = Local(8, "Files");
  ASSERT_NE(d, nullptr);
  const u32 dv = FOURCC("dvc!"), mov = FOURCC("MooV");
  // The format goes into slot 3 with the slots before it empty, so the search must not stop at the
  // first zero. The type 0 case below must not match those empty slots either.
  d->desc.formats[3] = dv;
  EXPECT_FALSE(MPR_DEV_CAN_DO_THIS_FILE(nullptr, dv, 8)) << "without capability 0x200 no file at all";
  d->desc.capabilities = kMPR_CAP_FILES;
  EXPECT_TRUE(MPR_DEV_CAN_DO_THIS_FILE(nullptr, dv, 8));
  EXPECT_FALSE(MPR_DEV_CAN_DO_THIS_FILE(nullptr, mov, 8));
  EXPECT_FALSE(MPR_DEV_CAN_DO_THIS_FILE(nullptr, 0, 8)) << "an empty slot is no format";
  EXPECT_FALSE(MPR_DEV_CAN_DO_THIS_FILE(nullptr, dv, 9)) << "no such device";
  // A file's own detected format decides (a text file is no media format).
  FT_SPEC f = File("notes.txt", 0);
  // The type passed in is one the device plays, yet the answer is no: when a file is given, its
  // detected format counts and the argument does not.
  EXPECT_FALSE(MPR_DEV_CAN_DO_THIS_FILE(&f, dv, 8));
  // The filter gets no device argument and reads this global instead. Its result is turned round:
  // true means the file is hidden.
  gMPRTEMPDEV = 8;
  EXPECT_TRUE(_MPR_FILE_PICKER_FILTER(&f, 0)) << "the picker hides it";
  gMPRTEMPDEV = 0;
  MPR_CLIPSPEC out{};
  EXPECT_FALSE(MPR_FILE_PICKER(&out, 0)) << "no device, no picker";
  EXPECT_FALSE(MPR_FILE_PICKER(&out, 8)) << "no picker installed: nothing shown";
  // The picker must leave the global at 0 even when it shows nothing, so that no later filter call
  // works with an old device.
  EXPECT_EQ(gMPRTEMPDEV, 0u);
}

}  // namespace
