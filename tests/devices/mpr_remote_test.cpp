// The remote alias against a fake media server on loopback, over the real packet client: the
// subscription and what it mirrors, status and description pushes, actions echoed and
// completed (replies converted), time-outs, a server that goes and comes back, a flood of
// statuses, messages that do not fit, closing, attached clip data, and the bytes of each
// message the alias sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "counted.h"
#include "fake_device_server.h"
#include "mpr_net_fixture.h"
#include "qx_mem.h"

namespace {

using namespace vexa_test;
using mpr_net::Golden;
using mpr_net::Hex;

// What one completion delivered, copied out so that a test can look at it after Record has
// disposed the reply block. The clips are filled in only for kMPR_CMD_LIST_CLIPS; for other
// commands size alone tells how much data came.
struct Done {
  s32 result;
  u16 command;
  u32 word;
  std::vector<MPR_CLIPSPEC> clips;
  u32 size;
};
std::vector<Done> gDone;
// The completion callback handed to MPR_CONTROL throughout. It takes over the reply block, so the
// clips must be copied before the dispose at its end. The block carries no count: 1712 bytes
// divided by kMPR_CLIPSPEC_SIZE (856 on the wire) give the two clips of the list test.
void Record(u32, s32 result, u16 command, u32 word, void *data, u32 size, void *) {
  Done d{result, command, word, {}, size};
  if (data && command == kMPR_CMD_LIST_CLIPS) {
    const auto *c = static_cast<const MPR_CLIPSPEC *>(data);
    d.clips.assign(c, c + size / kMPR_CLIPSPEC_SIZE);
  }
  gDone.push_back(d);
  MEM_DISPOSE_PTR(&data);
}

std::vector<MPR_DEV_STATUS> gStatuses;
std::vector<MPR_DEV_DESC> gDescs;
// Either pointer may be null, since a call can carry a status, a description or both. Copies are
// kept, so the tests don't depend on how long the caller's structures live.
void Hook(u32, const MPR_DEV_STATUS *s, const MPR_DEV_DESC *d, u32) {
  if (s) gStatuses.push_back(*s);
  if (d) gDescs.push_back(*d);
}

// A clip spec in wire form, written by the test: flags, name, the selection's out-point.
std::string WireClip(const std::string &name, uint8_t outSeconds) {
  // Starts from zeros, so the fields not written below read as zero. 856 is the size of one clip
  // on the wire, which lets a test join several of them into a list reply.
  std::string c(856, '\0');
  c.replace(0, 4, FakeBe32(0x1));
  c.replace(4, 64, FakeCounted(name, 64));
  c.replace(336, 4, FakeBe32(0x2));
  // The selection begins at 336 and its out-point 8 bytes later. A time is four bytes, hours,
  // minutes, seconds and frames, so the seconds are byte 346.
  c[344 + 2] = char(outSeconds);
  return c;
}

// Test and fake server take turns: the server moves when its step is called, so whatever needs an
// answer has to be awaited through Run, Until or Passes with a step. A test calls Create first,
// because id and dev mean nothing before it.
class Alias : public mpr_net::NetTest {
 protected:
  FakeDeviceServer server;

  void SetUp() override {
    NetTest::SetUp();
    // These lists are globals and outlive a test, so what the previous test left in them must go
    // before anything is counted.
    gDone.clear();
    gStatuses.clear();
    gDescs.clear();
    ASSERT_TRUE(MPR_INIT(0));
    ASSERT_TRUE(server.listen());
    mpr_net::WaitStep() = [this] { server.step(); };
  }
  // Makes the alias and returns without waiting for a connection; the device is still offline
  // until Subscribed succeeds. server.device_id is the id at the far end, while the id returned is
  // the local one, and 0 means failure.
  u32 Create() {
    CLS_ADR a = comm_test::TcpAddress(server.port());
    a.resolved = 1;
    a.address[0] = 0x7F000001;
    Str63 name;
    SetCounted(name, "Server 1");
    id = MPR_ALIAS_CREATE(server.device_id, &a, 1, name);
    dev = _MPR_DEV_FIND(nullptr, id, 0);
    return id;
  }
  bool Run(const std::function<bool()> &done, const std::string &what, u32 ticks = 1) {
    return Until(done, what, ticks, [this] { server.step(); });
  }
  // Both ends must agree: the server has counted a subscription and the alias has dropped its
  // offline bit. The count is never reset here, so this suits the first connection; a test of a
  // later one has to wait for a higher count.
  bool Subscribed() {
    return Run([&] { return server.subscribes() >= 1 && !(dev->status.state & kMPR_DEVSTATE_OFFLINE); },
               "the subscription", 2);
  }
  // A subscribed alias with a Stop that the server holds unanswered.
  FakeAction HeldStop() {
    server.complete_actions = false;
    // EXPECT is used in this helper because the ASSERT macros return without a value and so need a
    // void function. On failure an empty FakeAction comes back, which callers detect by its empty
    // raw bytes.
    EXPECT_NE(Create(), 0u);
    EXPECT_TRUE(Subscribed());
    EXPECT_TRUE(MPR_CONTROL(id, kMPR_CMD_STOP, 0, nullptr, nullptr, Record, nullptr));
    EXPECT_TRUE(Run([&] { return !server.actions().empty(); }, "the action"));
    return server.actions().empty() ? FakeAction{} : server.actions().back();
  }
  u32 id = 0;
  MPR_DEV *dev = nullptr;
};

TEST_F(Alias, ItIdentifiesItselfSubscribesAndMirrorsTheServersDevice) {
  ASSERT_NE(Create(), 0u);
  // Checked before any server step has run, so this is the state that creation itself sets.
  EXPECT_EQ(dev->status.state, kMPR_DEVSTATE_OFFLINE | kMPR_DEVSTATE_LOCAL | kMPR_DEVSTATE_NOT_YET);
  EXPECT_EQ(Str(dev->desc.info), "Remote Device (No Info yet)");
  ASSERT_TRUE(Subscribed());
  EXPECT_GE(server.idents(), 1);
  EXPECT_EQ(Str(dev->desc.info), "A fake device");
  EXPECT_EQ(dev->desc.kind, 24);
  EXPECT_EQ(dev->desc.deviceId, id) << "the local id, not the server's";
  EXPECT_EQ(dev->status.deviceId, id);
  EXPECT_EQ(dev->desc.features, 0x800u);
  // The latency table stays the alias's own.
  EXPECT_EQ(std::memcmp(dev->desc.latency, dev->setup.latency, sizeof dev->desc.latency), 0);
  // The subscription: the user's name and the remote device id.
  const auto got = server.received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].first, kMPR_MSG_SUBSCRIBE);
  // The name is a counted string: length byte 06, then "tester". At 64 comes the server's own
  // device id, 7, big-endian, and not the local id.
  EXPECT_EQ(Hex(got[0].second), Golden(76, {{0, "06746573746572"}, {64, "00000007"}}));
}

TEST_F(Alias, StatusAndDescriptionPushesReachTheHooks) {
  ASSERT_NE(Create(), 0u);
  // Hooked up before the subscription, so the lists may already hold what came with it. The waits
  // below therefore look for a particular state or name in the newest entry and not for a first
  // entry.
  ASSERT_TRUE(MPR_ADD_STATUS_HOOK(id, Hook, 5));
  ASSERT_TRUE(Subscribed());
  FakeDeviceStatus s;
  s.transport = 0x4;
  s.state = kMPR_DEVSTATE_CLIPS_ADDED;
  s.hours = 10;
  s.frames = 5;
  s.speed = 1.5f;
  server.send_status(s);
  ASSERT_TRUE(Run([&] { return !gStatuses.empty() && gStatuses.back().state == kMPR_DEVSTATE_CLIPS_ADDED; },
                  "the pushed status"));
  const MPR_DEV_STATUS &st = gStatuses.back();
  EXPECT_EQ(st.deviceId, id);
  EXPECT_EQ(st.transport, 0x4u);
  EXPECT_EQ(st.speed, 1.5f);
  EXPECT_EQ(st.current.hours, 10);
  EXPECT_EQ(st.current.frames, 5);
  server.device_name = "Renamed";
  server.send_description();
  ASSERT_TRUE(Run([&] { return !gDescs.empty() && Str(gDescs.back().name) == "Renamed"; }, "the description"));
  EXPECT_EQ(gDescs.back().deviceId, id);
}

TEST_F(Alias, ActionsAreEchoedThenCompletedWithTheirRepliesConverted) {
  ASSERT_NE(Create(), 0u);
  ASSERT_TRUE(Subscribed());
  // The fake answers a list request with these 1712 bytes, two clips in wire form. The names are
  // deliberately out of alphabetical order, so a sort on the way would show.
  server.replies[kMPR_CMD_LIST_CLIPS] = WireClip("B clip", 9) + WireClip("a clip", 3);
  const float speed = 1.0f;
  const s16 listAll = kMPR_LIST_ALL;
  ASSERT_TRUE(MPR_CONTROL(id, kMPR_CMD_PLAY, 0, &speed, nullptr, Record, nullptr));
  ASSERT_TRUE(MPR_CONTROL(id, kMPR_CMD_LIST_CLIPS, 0, &listAll, nullptr, Record, nullptr));
  ASSERT_TRUE(Run([&] { return gDone.size() == 2; }, "both completions"));
  // A completed action has to leave the pending list, or it would later run into its time-out as
  // well.
  EXPECT_TRUE(_MPR_REMOTE_OF(dev)->pending.empty());
  EXPECT_EQ(gDone[0].command, kMPR_CMD_PLAY);
  EXPECT_EQ(gDone[0].result, 0);
  ASSERT_EQ(gDone[1].clips.size(), 2u);
  EXPECT_EQ(Str(gDone[1].clips[0].name), "B clip") << "the server's order";
  EXPECT_EQ(gDone[1].clips[0].selection.out.seconds, 9);
  // The flags went out as the big-endian word 00000001, so reading 0x1 here shows that the reply
  // was converted to host order.
  EXPECT_EQ(gDone[1].clips[1].flags, 0x1u);
  // The Play as it went: the sender's words (time-out mark and sequence) are its own.
  ASSERT_GE(server.actions().size(), 2u);
  std::string play = server.actions()[0].raw;
  // Bytes 8 to 15 differ from run to run, so they are blanked before the comparison. In what
  // remains, the server's device id 7 is at 16, the local id is at 48 in little-endian order, and
  // the data size 4 at 68 is followed by 3f800000, the speed 1.0.
  play.replace(8, 8, std::string(8, '\0'));
  EXPECT_EQ(Hex(play), Golden(80, {{16, "000000070005"}, {48, Hex(FakeLe32(id)) + "01"}, {68, "000000043f800000"}}));
  EXPECT_EQ(server.actions()[1].data, std::string("\0\0", 2));
  EXPECT_EQ(server.actions()[1].seq, server.actions()[0].seq + 1);
}

// Each case sends one action that the server never completes, moves the clock to just before the
// limit and then past it. The limit depends on the command and on the remote device's kind, and
// the log text on whether an echo arrived. One alias serves all the cases, so the lists are
// cleared in each round.
TEST_F(Alias, AnActionWithoutAnAnswerTimesOutAfterItsCommandsTime) {
  struct Case {
    const char *what;
    u16 command;
    u16 remoteKind;
    bool echo;
    u32 seconds;
    const char *log;
  } cases[] = {
      {"Play, echoed", kMPR_CMD_PLAY, 24, true, 5, "Controling Alias Timeout, was confirmed but not completed"},
      {"Goto, not echoed", kMPR_CMD_GOTO, 24, false, 1000, "Controling Alias Timeout, no completion"},
      {"Open Clip (Play)", kMPR_CMD_OPEN_PLAY, 24, true, 15, "was confirmed but not completed"},
      {"Open Clip (Play) on a kind-2 device", kMPR_CMD_OPEN_PLAY, 2, true, 250, "was confirmed but not completed"},
      {"Stop", kMPR_CMD_STOP, 24, false, 15, "no completion"},
  };
  server.complete_actions = false;
  ASSERT_NE(Create(), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server.echo = c.echo;
    server.device_kind = c.remoteKind;
    server.send_description();
    // The new kind must have reached the alias before the action is sent, because it decides the
    // limit: Open Clip (Play) gets 15 seconds on kind 24 but 250 on kind 2. In the first round
    // this also waits for the connection, as Subscribed isn't called here.
    ASSERT_TRUE(Run([&] { return dev->desc.kind == c.remoteKind && !(dev->status.state & 1); }, "the description", 2));
    gDone.clear();
    logs_.clear();
    // The server keeps the actions of earlier cases, so a new one is recognised by the count
    // growing.
    const size_t before = server.actions().size();
    MPR_CLIPSPEC spec{};
    MPR_SELECTION sel{};
    const void *data = c.command == kMPR_CMD_OPEN_PLAY ? static_cast<const void *>(&spec)
                       : c.command == kMPR_CMD_GOTO    ? static_cast<const void *>(&sel)
                                                       : nullptr;
    ASSERT_TRUE(MPR_CONTROL(id, c.command, 0, data, nullptr, Record, nullptr));
    ASSERT_TRUE(Run([&] { return server.actions().size() > before; }, "the action at the server"));
    if (c.echo) {
      ASSERT_TRUE(Run([&] { return _MPR_REMOTE_OF(dev)->pending.back().acknowledged == 1; }, "the echo"));
    } else {
      // With no echo there is no event to wait for; a few passes give an unexpected one the chance
      // to arrive.
      Passes(5, [this] { server.step(); });
    }
    // The limits are in seconds and the clock runs at 60 ticks a second. For Play, 5 seconds are
    // 300 ticks: this advance makes 270, and the 31 below bring it to 301, just past the limit.
    CLK_TEST_ADVANCE_TICKS(c.seconds * 60 - 30);
    Passes(5, [this] { server.step(); });
    EXPECT_TRUE(gDone.empty()) << "not before its time";
    CLK_TEST_ADVANCE_TICKS(31);
    Passes(3, [this] { server.step(); });
    ASSERT_EQ(gDone.size(), 1u);
    EXPECT_EQ(gDone[0].result, kMPR_ERR_ALIAS_TIMEOUT);
    EXPECT_EQ(Logged(c.log), 1);
    // A reply that comes after its time is logged and dropped.
    server.complete(server.actions().back(), 0);
    ASSERT_TRUE(Run([&] { return Logged("Control Alias reply not found (was expired)") == 1; }, "the late reply"));
    // Still one: the time-out took the action off the pending list, so the late reply finds
    // nothing to complete and Record isn't called twice.
    EXPECT_EQ(gDone.size(), 1u);
  }
}

TEST_F(Alias, AfterTheServerRestartsTheAliasConnectsAndSubscribesAgain) {
  ASSERT_NE(Create(), 0u);
  ASSERT_TRUE(Subscribed());
  server.stop();
  ASSERT_TRUE(Run([&] { return (dev->status.state & kMPR_DEVSTATE_OFFLINE) != 0; }, "the alias offline"));
  // A refused action makes no completion either, which is why the wait near the end of this test
  // can expect exactly one entry in gDone.
  EXPECT_FALSE(MPR_CONTROL(id, kMPR_CMD_STOP, 0, nullptr, nullptr, Record, nullptr)) << "nothing goes to no server";
  // Reconnecting is refused while the server is away; then it is back on its port.
  Passes(20, [this] { server.step(); });
  ASSERT_TRUE(server.restart());
  // The count carries on across the restart, so 2 means a subscription made after it. The offline
  // bit is checked too, since the alias must also have noticed that it is connected again.
  ASSERT_TRUE(Run([&] { return server.subscribes() >= 2 && !(dev->status.state & kMPR_DEVSTATE_OFFLINE); },
                  "a new subscription", 15));
  EXPECT_GE(server.idents(), 2);
  ASSERT_TRUE(MPR_CONTROL(id, kMPR_CMD_STOP, 0, nullptr, nullptr, Record, nullptr));
  ASSERT_TRUE(Run([&] { return gDone.size() == 1; }, "a completion over the new connection"));
  EXPECT_EQ(gDone[0].result, 0);
}

TEST_F(Alias, AFloodOfStatusesLeavesTheAliasWorking) {
  ASSERT_NE(Create(), 0u);
  ASSERT_TRUE(Subscribed());
  FakeDeviceStatus s;
  // The times run at 25 frames a second, so i = 1499 gives second 59, frame 24. The loop leaves
  // the hours alone, which lets hour 23 mark the status sent after the flood.
  for (int i = 0; i < 1500; ++i) {
    s.seconds = u8(i / 25 % 60);
    s.minutes = u8(i / 1500);
    s.frames = u8(i % 25);
    server.send_status(s);
  }
  // What waits beyond the flood limit may be thrown away; what comes after the flood is taken.
  ASSERT_TRUE(Run([&] { return SMPTE_TIME2FRAMES(dev->status.current) != 0; }, "statuses of the flood"));
  CLS_PIPE *pipe = _MPR_REMOTE_OF(dev)->client->pipe;
  // The flood counts as read when all three places are empty: the server has nothing left to send,
  // no message waits in the pipe, and the pipe's pad, if it has one, is in no list.
  ASSERT_TRUE(Run(
      [&] {
        u16 waiting = 0;
        CLS_PIPE_COUNT(pipe, &waiting);
        return !server.sending() && waiting == 0 && (!pipe->pad || !pipe->pad->inList);
      },
      "the flood read"));
  // The flood's tail can still be in the socket when the fake has handed it over, and a step
  // that reads it together with the new status throws both away: the status is sent again, one
  // a turn, until it is taken.
  s.hours = 23;
  // Until is called directly because Run's step can't send anything. A new copy goes out only once
  // the server has finished sending the last one, so the retries don't build up into another
  // flood.
  ASSERT_TRUE(Until([&] { return dev->status.current.hours == 23; }, "the status after the flood", 1, [&] {
    server.step();
    if (!server.sending()) server.send_status(s);
  }));
  // The alias still answers.
  ASSERT_TRUE(MPR_CONTROL(id, kMPR_CMD_STOP, 0, nullptr, nullptr, Record, nullptr));
  ASSERT_TRUE(Run([&] { return gDone.size() == 1; }, "a completion after the flood"));
}

// A Stop is left pending while bad messages arrive, which shows that none of them completes it,
// changes the mirrored status or breaks the connection for the real reply at the end.
TEST_F(Alias, MessagesThatDoNotFitAreLoggedAndDropped) {
  const FakeAction held = HeldStop();
  ASSERT_FALSE(held.raw.empty());
  // Overwrites bytes in a copy of the held Stop without changing its length, so each message
  // differs from a valid one in a single field: the little-endian sequence at 12 or the big-endian
  // data size at 68.
  auto with = [&](size_t at, const std::string &bytes) {
    std::string m = held.raw;
    m.replace(at, bytes.size(), bytes);
    return m;
  };
  // The right sizes are 1648 bytes for a status and 624 for a description, and an action or reply
  // needs at least 76. The 0x7f filling would show up in the mirrored status if such a message
  // were taken. The size 0xFFFFFFF0 plus 76 wraps round to 60 in 32 bits, less than the message
  // holds, and must be refused all the same.
  struct Case {
    const char *what;
    u32 code;
    std::string payload;
    const char *log;
  } cases[] = {
      {"a status a byte short", kMPR_MSG_STATUS, std::string(1647, '\x7f'), "Alias message of wrong size dropped"},
      {"a description a byte long", kMPR_MSG_DESCRIPTION, std::string(625, '\x7f'), "wrong size"},
      {"an echo of 75 bytes", kMPR_MSG_ACTION, held.raw.substr(0, 75), "Alias cmd no data"},
      {"an echo nobody sent", kMPR_MSG_ACTION, with(12, FakeLe32(999)), "Alias cmd ack not found"},
      {"a reply of 75 bytes", kMPR_MSG_COMPLETION, held.raw.substr(0, 75), "Alias reply has no data"},
      {"a reply whose data size is past its end", kMPR_MSG_COMPLETION, with(68, FakeBe32(100)), "Alias reply dropped"},
      {"a reply of a huge data size", kMPR_MSG_COMPLETION, with(68, FakeBe32(0xFFFFFFF0)), "Alias reply dropped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    const MPR_DEV_STATUS before = dev->status;
    server.send_raw(c.code, c.payload);
    ASSERT_TRUE(Run([&] { return Logged(c.log) == 1; }, c.log));
    EXPECT_EQ(std::memcmp(&before, &dev->status, sizeof before), 0);
    EXPECT_TRUE(gDone.empty());
  }
  // The cut-off and renumbered messages were made from this very action, yet it has to stay
  // pending so that the proper reply below still finds it.
  EXPECT_EQ(_MPR_REMOTE_OF(dev)->pending.size(), 1u) << "the action still waits for its answer";
  server.complete(held, kMPR_ERR_CLIP_NOT_FOUND);
  ASSERT_TRUE(Run([&] { return gDone.size() == 1; }, "the real reply"));
  EXPECT_EQ(gDone[0].result, kMPR_ERR_CLIP_NOT_FOUND);
}

TEST_F(Alias, RemovingTheAliasFailsWhatWaitsAndUnsubscribes) {
  ASSERT_FALSE(HeldStop().raw.empty());
  ASSERT_TRUE(MPR_DEVICE_REMOVE(id));
  // Asserted with no server step in between: removal calls the completion itself, before it
  // returns. From here on the tests look at the server and at gDone, not at dev.
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, kMPR_ERR_ALIAS_CLOSED);
  // The unsubscription is awaited because it still has to cross the connection after the alias is
  // gone. It is the last message the server gets, with the same name and device id as the
  // subscription.
  ASSERT_TRUE(Run([&] { return server.unsubscribes() == 1; }, "the unsubscription", 1));
  const auto got = server.received();
  EXPECT_EQ(Hex(got.back().second), Golden(76, {{0, "06746573746572"}, {64, "00000007"}}));
  // The abort that removal sends goes first.
  EXPECT_EQ(server.actions().back().command, kMPR_CMD_ABORT);
  EXPECT_EQ(server.actions().back().wants, 0u);
}

TEST_F(Alias, AttachedClipDataTravelsBehindTheClipSpecAndNoHandleDoes) {
  ASSERT_NE(Create(), 0u);
  ASSERT_TRUE(Subscribed());
  MPR_CLIPSPEC spec{};
  spec.flags = kMPR_CLIP_NAME | kMPR_CLIP_ATTACHED;
  SetCounted(spec.name, "with data");
  // In the local structure clipId holds the handle of the attached block, which has no meaning on
  // another machine.
  spec.clipId = MPR_ATTACH_ADD({'a', 't', 't'});
  ASSERT_TRUE(MPR_CONTROL(id, kMPR_CMD_OPEN_PLAY, 0, &spec, nullptr, Record, nullptr));
  ASSERT_TRUE(Run([&] { return !server.actions().empty(); }, "the action"));
  const FakeAction &a = server.actions().back();
  // The data size covers the clip spec alone; the three attached bytes are carried separately
  // behind it.
  EXPECT_EQ(a.data_size, 856u);
  EXPECT_EQ(a.attached, "att");
  EXPECT_EQ(FakeGetBe32(a.data, 0), kMPR_CLIP_NAME | kMPR_CLIP_ATTACHED);
  EXPECT_EQ(FakeGetBe32(a.data, 72), 0u) << "the handle is ours alone";
  spec.clipId = 12345;  // a handle nobody made
  // The unknown handle is found before anything is sent, so MPR_CONTROL itself returns false.
  EXPECT_FALSE(MPR_CONTROL(id, kMPR_CMD_OPEN_PLAY, 0, &spec, nullptr, Record, nullptr));
  EXPECT_EQ(Logged("unknown attached data"), 1);
}

}  // namespace

namespace {

// The data of each command in its wire form (numbers big-endian, Review's record in the
// sender's order), and back.
TEST(DeviceProtocol, CommandDataTravelsInItsWireFormAndComesBackTheSame) {
  const float speed = 1.5f;
  const s16 step = -2, list = 1;
  MPR_SELECTION sel{};
  sel.flags = kMPR_SEL_POSITION;
  sel.position = {10, 0, 0, 1};
  sel.track = 2;
  MPR_TIMED timed{};
  timed.word = 1;
  timed.in = {1, 2, 3, 4};
  timed.value24 = 3;
  const u32 words[2] = {1, 2};
  u8 text[] = {2, 'a', 'b'};
  // Play without data still takes four bytes, a speed of zero. Review and Timed Play share one
  // record and differ only in byte order: the word 1 is 01000000 in the first and 00000001 in the
  // second, while the time 01020304 is single bytes and stays the same. Rew is given a selection
  // but sends nothing.
  struct Case {
    const char *what;
    u16 command;
    const void *data;
    std::string hex;
  } cases[] = {
      {"Play", kMPR_CMD_PLAY, &speed, "3fc00000"},
      {"Play without a speed", kMPR_CMD_PLAY, nullptr, "00000000"},
      {"Step", kMPR_CMD_STEP, &step, "fffe"},
      {"a clip list fetch", kMPR_CMD_LIST_CLIPS, &list, "0001"},
      {"Goto", kMPR_CMD_GOTO, &sel, "00000004" "00000000" "00000000" "0a000001" "0002" "0000"},
      {"Review, in the sender's order", kMPR_CMD_REVIEW, &timed,
       "01000000" "00000000" "01020304" "00000000" "00000000" "00000000" "0300" "0000"},
      {"Timed Play", kMPR_CMD_TIMED_PLAY, &timed,
       "00000001" "00000000" "01020304" "00000000" "00000000" "00000000" "0003" "0000"},
      {"a counted string", kMPR_CMD_24, text, "026162"},
      {"two words", kMPR_CMD_25, words, "0000000100000002"},
      {"Rew keeps its selection", kMPR_CMD_REW, &sel, ""},
      {"Stop", kMPR_CMD_STOP, nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const u32 size = MPR_RMT_REQUEST_SIZE(c.command, c.data);
    std::vector<u8> wire(size);
    MPR_RMT_ENCODE_REQUEST(c.command, c.data, wire.data(), size);
    EXPECT_EQ(Hex(wire), c.hex);
    void *back = nullptr;
    const char *why = nullptr;
    ASSERT_TRUE(MPR_RMT_DECODE_REQUEST(c.command, wire.data(), size, &back, &why));
    // Skipped where there is nothing to compare with: Play without a speed has no original, and
    // Rew and Stop have no bytes. Comparing size bytes works because these records are as long in
    // memory as on the wire.
    if (c.data && size) {
      EXPECT_EQ(std::memcmp(back, c.data, size), 0);
    }
    MEM_DISPOSE_PTR(&back);
  }
}

TEST(DeviceProtocol, ArraysTravelAsWholeElements) {
  // The size call takes no count and has to work it out from the block, so the block must come
  // from MEM_NEW_PTR. With 56 bytes to a property, 122 bytes hold two and leave 10 over, giving
  // 112.
  auto *props = static_cast<MPR_PROPERTY *>(MEM_NEW_PTR(2 * sizeof(MPR_PROPERTY) + 10, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  props[1].kind = FOURCC("VOLU");
  props[1].value[2] = 0.5f;
  ASSERT_EQ(MPR_RMT_REQUEST_SIZE(kMPR_CMD_SET_PROPERTIES, props), 112u) << "the block's tail is no element";
  std::vector<u8> wire(112);
  MPR_RMT_ENCODE_REQUEST(kMPR_CMD_SET_PROPERTIES, props, wire.data(), 112);
  // Looks into the second element, which starts at 56. Its kind is at 36, "VOLU" as 564f4c55,
  // followed by three values, the last being 0.5 as 3f000000.
  EXPECT_EQ(Hex(std::vector<u8>(wire.begin() + 56 + 36, wire.begin() + 56 + 52)), "564f4c5500000000000000003f000000");
  MEM_DISPOSE_PTR(&props);
  EXPECT_EQ(MPR_RMT_REQUEST_SIZE(kMPR_CMD_GET_PROPERTIES, nullptr), 0u) << "the caller's block stays here";
}

TEST(DeviceProtocol, DataOfTheWrongSizeIsRefused) {
  // The sizes sit just beside valid ones: a selection is 20 bytes, a clip 856 and a property 56.
  // The text literals are split after the escape because a and b are hex digits and would
  // otherwise be read as part of it.
  struct Case {
    const char *what;
    u16 command;
    bool reply;
    std::string bytes;
  } cases[] = {
      {"a speed of three bytes", kMPR_CMD_PLAY, false, "abc"},
      {"a selection of 21 bytes", kMPR_CMD_GOTO, false, std::string(21, '\0')},
      {"a counted string longer than its data", kMPR_CMD_24, false, "\x05" "ab"},
      {"a counted string shorter than its data", kMPR_CMD_24, false, std::string("\x01" "abc", 4)},
      {"data for Stop", kMPR_CMD_STOP, false, "x"},
      {"a clip list of half a clip", kMPR_CMD_CLIPS_31, false, std::string(428, '\0')},
      {"a reply clip list of a clip and a byte", kMPR_CMD_LIST_CLIPS, true, std::string(857, '\0')},
      {"reply properties of 55 bytes", kMPR_CMD_GET_PROPERTIES, true, std::string(55, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null value that is no real block, so the check below proves that a refusal
    // sets the pointer to null and doesn't just leave it alone.
    void *block = reinterpret_cast<void *>(1);
    const char *why = nullptr;
    const auto *in = reinterpret_cast<const u8 *>(c.bytes.data());
    const u32 n = u32(c.bytes.size());
    EXPECT_FALSE(c.reply ? MPR_RMT_DECODE_REPLY(c.command, in, n, &block, &why)
                         : MPR_RMT_DECODE_REQUEST(c.command, in, n, &block, &why));
    EXPECT_EQ(block, nullptr);
    EXPECT_NE(why, nullptr);
  }
}

}  // namespace
