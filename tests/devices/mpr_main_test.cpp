// The device layer with the tests' driver kind and the settable clock: the queue, schedules,
// Review, open clips, clip-list changes, autodetection, status hooks and the setup files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "counted.h"
#include "fixed_clock.h"
#include "message_texts.h"
#include "mpr_core_fixture.h"
#include "mpr_main.h"
#include "mpr_test_driver.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "test_support.h"
#include "wait.h"

using vexa_test::SetCounted;

namespace {

// One completion as Record saw it. The reply's bytes are not kept, only their size, because Record
// disposes the block before it returns.
struct Done {
  u16 command;
  s32 result;
  u32 size;
};
// Completions in the order they arrived. It is a global because Record is a plain function that
// captures nothing, so SetUp has to empty it before each test.
std::vector<Done> gDone;

// The completion handed to MPR_CONTROL throughout these tests. The reply block belongs to the
// completion, so Record disposes it. The size goes into gDone first, and that is what lets a test
// count the clips of a reply after the block is gone.
void Record(u32, s32 result, u16 command, u32, void *data, u32 size, void *) {
  gDone.push_back({command, result, size});
  MEM_DISPOSE_PTR(&data);
}

class MprTest : public mpr_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    gDone.clear();
  }

  // Every field not set here is zero, so a test that needs flags, latencies or kind settings
  // changes the returned copy before it creates the device.
  static MPR_DEV_SETUP TestSetup(u32 id, const char *name, u16 kind = mpr_test::kTestKind) {
    MPR_DEV_SETUP s{};
    s.kind = kind;
    s.deviceId = id;
    SetCounted(s.name, name);
    return s;
  }
  // Starts the layer on first use, then creates and opens a player. It checks with EXPECT because
  // ASSERT cannot be used in a function that returns a value; a failed creation is therefore
  // reported and null is returned. Tests that script the driver's capabilities do so before
  // calling this.
  MPR_DEV *Open(u32 id, u32 flags = 0) {
    if (!gMPRSYS) {
      EXPECT_TRUE(MPR_INIT(0));
    }
    MPR_DEV_SETUP s = TestSetup(id, "Test");
    s.flags = flags;
    MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, false);
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(_MPR_DEV_OPEN(d));
    }
    return d;
  }
  // The clock counts 60 ticks a second, so 0.5 becomes 30 ticks and 9.9 becomes 594. A fraction of
  // a tick is cut off.
  void Seconds(double s) { CLK_TEST_ADVANCE_TICKS(u32(s * 60)); }
  std::vector<u16> Commands() {
    std::vector<u16> c;
    for (const auto &a : mpr_test::R().actions) c.push_back(a.command);
    return c;
  }
  std::vector<std::string> logs_;
  // Moves the waiting messages into logs_ and counts the lines there that contain the text. Lines
  // stay in logs_, so counts add up over a test: a second call with the same text includes what
  // the first one found.
  int Logged(const std::string &text) {
    for (auto &m : vexa_test::DrainMessages()) logs_.push_back(m);
    int n = 0;
    for (auto &m : logs_) n += m.find(text) != std::string::npos;
    return n;
  }
};

// Finds the layer's entry in the core's hook table by its procedure, or null when it is not
// registered. The result points into the table, so the tests ask again for each check instead of
// keeping it.
const QX_HOOK *MprHook() {
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].proc == _MPR_IDLE) return &gCORE->hooks[i];
  return nullptr;
}

TEST_F(MprTest, TheIdleHookRestsWithNothingToDriveAndADeviceAddedLaterWakesIt) {
  struct Case {
    const char *what;
    bool emulator;
  };
  for (const Case c : {Case{"player", false}, Case{"emulator", true}}) {
    SCOPED_TRACE(c.what);
    // Each row needs a layer without devices. The player left by the first row would otherwise
    // keep the hook awake in the second.
    MPR_KILL();
    ASSERT_TRUE(MPR_INIT(0));
    // The hook is put to rest by a pass that finds nothing to drive, so one has to run before
    // resting is checked.
    QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    ASSERT_NE(MprHook(), nullptr);
    EXPECT_EQ(MprHook()->resting, 1);
    MPR_DEV_SETUP s = TestSetup(7, "Late");
    MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, c.emulator);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(_MPR_DEV_OPEN(d));
    // Emptied after the open, so an idle message found below can only come from the hook running
    // again.
    mpr_test::R().messages.clear();
    auto idled = [] {
      const auto &m = mpr_test::R().messages;
      return std::count(m.begin(), m.end(), s16(kMPR_DRV_MSG_IDLE)) > 0;
    };
    // Passes are repeated until the driver hears an idle message, so the test does not depend on
    // how many of them the waking takes.
    EXPECT_TRUE(WAIT_FOR(idled(), [] { QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND); }));
    EXPECT_EQ(MprHook()->resting, 0);
  }
}

TEST_F(MprTest, CommandsRunOneAtATimeInTheOrderTheyWereIssued) {
  // The driver leaves each action running until the test ends it with _MPR_DEV_CONTROL_END, which
  // makes the waiting queue visible.
  mpr_test::R().script.finishAtOnce = false;
  MPR_DEV *d = Open(1);
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_PLAY, 0, nullptr, nullptr, Record, nullptr));
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_STOP, 0, nullptr, nullptr, Record, nullptr));
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_STILL, 0, nullptr, nullptr, Record, nullptr));
  _MPR_IDLE(nullptr);
  EXPECT_EQ(Commands(), (std::vector<u16>{kMPR_CMD_PLAY})) << "a running action holds the queue back";
  // The first round ends Play and begins Stop, the second ends Stop and begins Still. Ending and
  // beginning take separate idle passes, so one pass a round would leave the next command in the
  // queue.
  for (int i = 0; i < 2; ++i) {
    _MPR_DEV_CONTROL_END(d, 0, 0, nullptr, 0);
    _MPR_IDLE(nullptr);  // recycles the finished one
    _MPR_IDLE(nullptr);  // begins the next
  }
  // The Still is running by now. Ending it calls its completion directly, so the third entry in
  // gDone needs no further idle pass.
  _MPR_DEV_CONTROL_END(d, 0, 0, nullptr, 0);
  EXPECT_EQ(Commands(), (std::vector<u16>{kMPR_CMD_PLAY, kMPR_CMD_STOP, kMPR_CMD_STILL}));
  ASSERT_EQ(gDone.size(), 3u);
  EXPECT_EQ(gDone[2].command, kMPR_CMD_STILL);
}

TEST_F(MprTest, ADeviceTriggerWaitsOneSecondAndAnyScheduleAtMostTen) {
  Open(1);
  MPR_DEV *trigger = Open(2);
  // Device 2 stands at 10:00:00:00, so the 09:00:00:00 asked for below has already passed. Only
  // the one-second minimum can hold the Play back.
  trigger->status.current = {10, 0, 0, 0};
  MPR_WHEN w{};
  w.deviceId = 2;
  w.word = SMPTE_TO_WORD({9, 0, 0, 0});  // already passed
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_PLAY, 0, nullptr, &w, Record, nullptr));
  Seconds(0.5);
  _MPR_IDLE(nullptr);
  EXPECT_TRUE(gDone.empty()) << "not started within the first second";
  // The two advances make 30 + 36 = 66 ticks, just over the 60 of the first second.
  Seconds(0.6);
  _MPR_IDLE(nullptr);
  ASSERT_EQ(gDone.size(), 1u);

  // The trigger's position stays at 10:00:00:00, so 11:00:00:00 is not reached and only the
  // ten-second limit can start the Stop. 594 ticks are too few; 12 more make 606, past the limit
  // of 600.
  w.word = SMPTE_TO_WORD({11, 0, 0, 0});  // not reached
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_STOP, 0, nullptr, &w, Record, nullptr));
  Seconds(9.9);
  _MPR_IDLE(nullptr);
  EXPECT_EQ(gDone.size(), 1u);
  Seconds(0.2);
  _MPR_IDLE(nullptr);
  EXPECT_EQ(gDone.size(), 2u) << "due at the latest 10 s after issue";
}

TEST_F(MprTest, AFutureTimeStampWaitsAndIsLoggedWhenItRuns) {
  Open(1);
  MPR_WHEN w{};
  QXT_GET(&w.stamp);
  // The stamp lies 3 s ahead. The two clock advances below reach 2 s and then 4 s, one on either
  // side of it.
  QXT_ADD_SECONDS(&w.stamp, 3);
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_PLAY, 0, nullptr, &w, Record, nullptr));
  CLK_TEST_ADVANCE(2000000);
  _MPR_IDLE(nullptr);
  // Read only for the failure text, which shows the clock beside the stamp.
  QXT_TIME now;
  QXT_GET(&now);
  EXPECT_TRUE(gDone.empty()) << int(now.time.seconds) << " vs " << int(w.stamp.time.seconds);
  CLK_TEST_ADVANCE(2000000);
  _MPR_IDLE(nullptr);
  EXPECT_EQ(gDone.size(), 1u);
  EXPECT_EQ(Logged("Command Executed 'When'"), 1);
}

TEST_F(MprTest, ReviewBecomesGotoPlayAndAStillBeforeTheOutPoint) {
  MPR_DEV *d = Open(1);
  // The Still takes two frames to act, so it has to be issued that much before the out-point.
  d->setup.latency[kMPR_LAT_STILL] = {0, 0, 0, 2};
  MPR_TIMED t{};
  t.in = {10, 0, 0, 0};
  t.out = {10, 0, 5, 0};
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_REVIEW, 7, &t, nullptr, Record, nullptr));
  // The Goto begins inside MPR_CONTROL. The first pass recycles it and the second begins the Play,
  // while the Still stays queued for its timecode.
  _MPR_IDLE(nullptr);
  _MPR_IDLE(nullptr);
  ASSERT_EQ(Commands(), (std::vector<u16>{kMPR_CMD_GOTO, kMPR_CMD_PLAY}));
  const auto &go = mpr_test::R().actions[0];
  EXPECT_EQ(go.selection.flags, kMPR_SEL_POSITION);
  EXPECT_EQ(SMPTE_TO_WORD(go.selection.position), SMPTE_TO_WORD(t.in));
  EXPECT_EQ(go.clipRef, 7u);
  ASSERT_EQ(d->queue.size(), 1u);
  const MPR_ACTION *still = d->queue.front();
  EXPECT_EQ(still->command, kMPR_CMD_STILL);
  // The device is its own trigger: the Still waits for the position of the very player that is
  // playing.
  EXPECT_EQ(still->when.deviceId, 1u);
  // The out-point 10:00:05:00 less the two frames of latency is 10:00:04:23, counted at 25 frames
  // a second.
  EXPECT_EQ(SMPTE_TO_WORD(SMPTE_FROM_WORD(still->when.word)), SMPTE_TO_WORD({10, 0, 4, 23}));
  EXPECT_TRUE(gDone.empty()) << "only the Still carries the completion";
  EXPECT_FALSE(MPR_CONTROL(1, kMPR_CMD_REVIEW, 7, nullptr, nullptr, nullptr, nullptr)) << "Review needs data";
}

// A command the driver cannot carry out is replaced by one it can. With both bits of 0x1800 the
// timed play goes through, with 0x800 alone the driver's last action is a Still, and with neither
// it is a plain Play.
TEST_F(MprTest, TimedPlayIsDowngradedAndSpeedsAreKeptInRange) {
  const struct {
    u32 caps;
    u16 command;
  } rows[] = {{0x1800, kMPR_CMD_TIMED_PLAY}, {0x800, kMPR_CMD_STILL}, {0, kMPR_CMD_PLAY}};
  for (const auto &r : rows) {
    mpr_test::R().script.capabilities = r.caps;
    MPR_DEV *d = Open(10);
    MPR_TIMED t{};
    MPR_CONTROL(10, kMPR_CMD_TIMED_PLAY, 0, &t, nullptr, nullptr, nullptr);
    EXPECT_EQ(mpr_test::R().actions.back().command, r.command) << r.caps;
    // The id has to be free again before the next row creates device 10 with other capabilities.
    _MPR_DEV_DISPOSE_ONE(d, false);
  }
  Open(1);
  // Shuttle speeds are cut to the range -100 to 100 and keep their sign: 250 becomes 100 and -250
  // becomes -100.
  for (float speed : {250.0f, -250.0f}) {
    MPR_CONTROL(1, kMPR_CMD_SHUTTLE, 0, &speed, nullptr, nullptr, nullptr);
    EXPECT_EQ(mpr_test::R().actions.back().speed, speed > 0 ? 100.0f : -100.0f);
  }
  // The shuttle before this ran at -100. A command without a speed has to start from 0 and not
  // inherit it.
  MPR_CONTROL(1, kMPR_CMD_PLAY, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(mpr_test::R().actions.back().speed, 0.0f);
}

TEST_F(MprTest, OpenPlayClipsAreCountedAgainstTheMaximum) {
  mpr_test::R().script.capabilities = kMPR_CAP_COUNT_PLAY;
  mpr_test::R().script.maxPlay = 2;
  MPR_DEV *d = Open(1);
  MPR_CLIPSPEC c{};
  SetCounted(c.name, "A");
  // All three calls are accepted, even the one over the limit. The refusal arrives as the
  // completion's result, so a caller that looks only at the return value misses it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_OPEN_PLAY, 0, &c, nullptr, Record, nullptr));
  ASSERT_EQ(gDone.size(), 3u);
  EXPECT_EQ(gDone[0].result, 0);
  EXPECT_EQ(gDone[1].result, 0);
  EXPECT_EQ(gDone[2].result, kMPR_ERR_MAX_CLIPS);
  EXPECT_EQ(d->status.playCount, 2);
  // The open was issued with reference 0 and the layer gave the clip one of its own. It is copied
  // here because closing the clip changes the status array it is read from.
  const u32 first = d->status.play[0].clipRef;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(vexa_test::Str(d->status.play[0].name), "A");
  _MPR_IDLE(nullptr);
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_CLOSE_PLAY, first, nullptr, nullptr, Record, nullptr));
  EXPECT_EQ(d->status.playCount, 1);
  // The open clip list and the count in the status have to shrink together.
  EXPECT_EQ(d->openClips.size(), 1u);
}

TEST_F(MprTest, RecordClipsAreCountedAndExcludePlayClipsUnlessBothMayBeOpen) {
  const struct {
    u32 clipHandling;
    // The two clipHandling values differ only in bit 0x2. Without it a record clip is refused
    // while a play clip is open; with it both may be open.
    s32 recordWithPlayOpen;
  } rows[] = {{0x5, kMPR_ERR_MAX_CLIPS}, {0x7, 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.clipHandling);
    gDone.clear();
    auto &script = mpr_test::R().script;
    script.capabilities = kMPR_CAP_COUNT_PLAY;
    script.clipHandling = r.clipHandling;
    script.maxPlay = 4;
    script.maxRecord = 1;
    MPR_DEV *d = Open(1);
    MPR_CLIPSPEC c{};
    MPR_CONTROL(1, kMPR_CMD_OPEN_PLAY, 0, &c, nullptr, Record, nullptr);
    MPR_CONTROL(1, kMPR_CMD_OPEN_RECORD, 0, &c, nullptr, Record, nullptr);
    MPR_CONTROL(1, kMPR_CMD_OPEN_RECORD, 0, &c, nullptr, Record, nullptr);
    ASSERT_EQ(gDone.size(), 3u);
    EXPECT_EQ(gDone[1].result, r.recordWithPlayOpen);
    // The second record clip fails in both rows, but for different reasons: under 0x5 the play
    // clip is still open, under 0x7 the single record place is taken.
    EXPECT_EQ(gDone[2].result, kMPR_ERR_MAX_CLIPS);
    EXPECT_EQ(d->status.recordCount, r.recordWithPlayOpen == 0 ? 1 : 0);
    _MPR_DEV_DISPOSE_ONE(d, false);
  }
}

TEST_F(MprTest, ClipListChangesMoveClipsBetweenTheArraysAndAFetchEmptiesOne) {
  MPR_DEV *d = Open(1);
  MPR_CLIPSPEC five{}, zero{};
  five.clipId = 5;
  // The added clips come first and the removed ones second, followed by their two counts in the
  // same order. This call removes one clip and adds none.
  ASSERT_TRUE(MPR_CLIPLIST_CHANGED(1, nullptr, &five, 0, 1));
  EXPECT_EQ(d->removed.size(), 1u);
  EXPECT_TRUE(d->status.state & kMPR_DEVSTATE_CLIPS_REMOVED);
  ASSERT_TRUE(MPR_CLIPLIST_CHANGED(1, &five, nullptr, 1, 0));
  EXPECT_TRUE(d->removed.empty()) << "the removed entry goes";
  ASSERT_EQ(d->added.size(), 1u);
  MPR_CLIPLIST_CHANGED(1, &five, nullptr, 1, 0);
  EXPECT_EQ(d->added.size(), 1u) << "an id already there is overwritten, not appended";
  // The id decides whether two entries are the same clip, and 0 means there is none to compare.
  // Two such clips therefore join the one with id 5, which makes three.
  MPR_CLIPLIST_CHANGED(1, &zero, nullptr, 1, 0);
  MPR_CLIPLIST_CHANGED(1, &zero, nullptr, 1, 0);
  EXPECT_EQ(d->added.size(), 3u) << "clips without an id are always appended";
  const s16 kind = kMPR_LIST_ADDED;
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_LIST_CLIPS, 0, &kind, nullptr, Record, nullptr));
  ASSERT_EQ(gDone.size(), 1u);
  // The reply carries all three entries, and handing them out empties the array and clears its
  // status bit. The changes can thus be fetched only once.
  EXPECT_EQ(gDone[0].size, 3 * kMPR_CLIPSPEC_SIZE);
  EXPECT_TRUE(d->added.empty());
  EXPECT_FALSE(d->status.state & kMPR_DEVSTATE_CLIPS_ADDED);
  _MPR_IDLE(nullptr);
  ASSERT_TRUE(MPR_CONTROL(1, kMPR_CMD_LIST_CLIPS, 0, &kind, nullptr, Record, nullptr));
  EXPECT_EQ(gDone[1].size, 0u) << "the next fetch answers an empty reply";
}

// A clip with a name and an out-point but no id, so autodetection has only the name to recognise
// it by between two polls.
MPR_CLIPSPEC Named(const char *name, SMPTE_TIME out) {
  MPR_CLIPSPEC c{};
  SetCounted(c.name, name);
  c.selection.out = out;
  return c;
}

TEST_F(MprTest, AutodetectReportsNewGrowingAndRemovedClips) {
  // A reference, so a new clip list assigned below is what the driver reports at the next poll.
  auto &script = mpr_test::R().script;
  script.features = kMPR_FEATURE_CLIP_LISTS;
  script.clipList = {Named("old", {0, 1, 0, 0})};
  MPR_DEV *d = Open(1, kMPR_SETUP_AUTODETECT);
  // Lets 5.1 s go by so that the next poll is due, then runs two idle passes.
  auto poll = [&] {
    Seconds(5.1);
    _MPR_IDLE(nullptr);
    _MPR_IDLE(nullptr);
  };
  // The first poll only remembers what is there. Clips that were on the device before, such as
  // "old", are not reported as new.
  poll();  // the baseline
  EXPECT_TRUE(d->hasBaseline);
  EXPECT_EQ(Logged("Autodetect"), 0);
  script.clipList = {Named("old", {0, 1, 0, 0}), Named("done", {0, 0, 10, 0}), Named("empty", {0, 0, 0, 0})};
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is added to Device (without Growing)"), 1);
  EXPECT_EQ(d->added.size(), 1u);
  // "grow" is new with an out-point of 1 s. The count of two below is "done" from the poll before
  // plus "grow", since Logged adds up.
  script.clipList = {Named("done", {0, 0, 10, 0}), Named("grow", {0, 0, 1, 0})};
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is removed from Device"), 2) << "\"old\" and \"empty\" are gone";
  EXPECT_EQ(Logged("(without Growing)"), 2) << "the new growing clip is reported when it first shows up";
  // The name differs only in case, so it is taken for the same clip. Its out-point went from 1 s
  // to 2 s, which makes it a growing one.
  script.clipList = {Named("done", {0, 0, 10, 0}), Named("GROW", {0, 0, 2, 0})};
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is Added in Device (Growing)"), 1);
  EXPECT_EQ(d->added.size(), 2u) << "growing is not reported";
  // The list is unchanged, so the out-point stays at 2 s. That ends the growth, and the clip is
  // now added once more with its final length.
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is added to Device (no more Growing)"), 1);
  EXPECT_EQ(d->added.size(), 3u);
  EXPECT_EQ(Logged("empty"), 0) << "clips with a zero out-point are neither logged nor reported";
}

std::vector<std::pair<u32, bool>> gHeard;
void HookA(u32 id, const MPR_DEV_STATUS *s, const MPR_DEV_DESC *, u32) { gHeard.push_back({id, s != nullptr}); }
// Adds its key to the id, so the two hooks can be told apart in gHeard: device 3 with key 100
// appears as 103.
void HookB(u32 id, const MPR_DEV_STATUS *s, const MPR_DEV_DESC *, u32 key) { gHeard.push_back({id + key, s != nullptr}); }

TEST_F(MprTest, StatusHooksAreCalledOncePerChangeWithoutDuplicates) {
  gHeard.clear();
  MPR_DEV *d = Open(3);
  // Runs before a hook is added, so changes made by opening the device do not end up in gHeard.
  _MPR_IDLE(nullptr);
  EXPECT_TRUE(MPR_ADD_STATUS_HOOK(3, HookA, 1));
  // The same hook with the same key is answered true but not stored again, which leaves two
  // entries after three calls.
  EXPECT_TRUE(MPR_ADD_STATUS_HOOK(3, HookA, 1));
  EXPECT_TRUE(MPR_ADD_STATUS_HOOK(3, HookB, 100));
  EXPECT_EQ(d->hooks.size(), 2u);
  EXPECT_FALSE(MPR_ADD_STATUS_HOOK(4, HookA, 1));
  _MPR_DEV_MODIFY_DEV_STATUS(d, kMPR_DEVSTATE_OFFLINE, true);
  // Setting a bit that is already set is no change. Two calls and two idle passes still give one
  // call for each hook.
  _MPR_DEV_MODIFY_DEV_STATUS(d, kMPR_DEVSTATE_OFFLINE, true);
  _MPR_IDLE(nullptr);
  _MPR_IDLE(nullptr);
  EXPECT_EQ(gHeard, (std::vector<std::pair<u32, bool>>{{3, true}, {103, true}}));
  d->descChanged = 1;
  _MPR_IDLE(nullptr);
  EXPECT_EQ(gHeard.size(), 4u);
  EXPECT_FALSE(gHeard[2].second) << "a description change hands the description";
}

TEST_F(MprTest, ACommandToAClosedOrMissingDeviceIsRefused) {
  // The device is created but its open fails, so it stays in the list with no driver ready to take
  // commands.
  mpr_test::R().script.opens = false;
  ASSERT_TRUE(MPR_INIT(0));
  MPR_DEV_SETUP s = TestSetup(1, "Shut");
  MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, false);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(_MPR_DEV_OPEN(d));
  EXPECT_FALSE(MPR_CONTROL(1, kMPR_CMD_PLAY, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(Logged("MPR_CONTROL Failed - Device not open"), 1);
  EXPECT_FALSE(MPR_CONTROL(99, kMPR_CMD_PLAY, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MprTest, AnAliasGetsTheNextFreeIdARemoteNameAndTheDefaultPort) {
  MPR_REGISTER_DRIVER_KIND({.kind = kMPR_KIND_REMOTE_ALIAS, .main = mpr_test::Main, .control = mpr_test::Control,
                            .forward = nullptr});
  Open(1);
  // The search for an id begins after this counter. From 0 it tries 1, which the open player
  // holds, and settles on 2.
  gMPRDEVID = 0;
  CLS_ADR host;
  CLS_ADR_INIT(&host);
  vexa_test::Counted name("Server A");
  const u32 id = MPR_ALIAS_CREATE(42, &host, 0x1, name);
  // Taken out again before the first check, so a failing ASSERT cannot leave the driver registered
  // for later tests. It also sets up the second MPR_ALIAS_CREATE below, which has to answer 0.
  MPR_REGISTER_DRIVER_KIND({.kind = kMPR_KIND_REMOTE_ALIAS, .main = nullptr, .control = nullptr, .forward = nullptr});
  EXPECT_EQ(id, 2u) << "1 is taken";
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->open);
  EXPECT_EQ(vexa_test::Str(d->setup.name), "Remote Server A");
  EXPECT_EQ(vexa_test::Str(d->setup.remoteDeviceName), "Server A");
  EXPECT_EQ(d->setup.remoteDeviceId, 42u);
  EXPECT_EQ(d->setup.address.port, kMPR_DEFAULT_PORT);
  EXPECT_TRUE(d->setup.flags & kMPR_SETUP_TRANSIENT);
  EXPECT_EQ(MPR_ALIAS_CREATE(42, &host, 0, name), 0u) << "without the driver";
  EXPECT_TRUE(MPR_DEVICE_REMOVE(id));
  EXPECT_FALSE(MPR_DESCRIBE(id, nullptr));
}

TEST_F(MprTest, ClipDataGoesToThePlayerAndItsAttachedEmulators) {
  MPR_DEV *player = Open(1);
  MPR_DEV_SETUP es = TestSetup(50, "Emu");
  MPR_DEV *emu = _MPR_DEV_CREATE_ONE(&es, false, false, true);
  ASSERT_NE(emu, nullptr);
  ASSERT_TRUE(_MPR_DEV_OPEN(emu));
  ASSERT_TRUE(MPR_ATTACH_EMU2PLAYER(50, 1));
  EXPECT_FALSE(MPR_ATTACH_EMU2PLAYER(50, 9));
  mpr_test::R().messages.clear();
  // No clip count is passed along. The layer works it out from the size of the block, which is why
  // both devices end up with two entries.
  auto *block = static_cast<MPR_CLIPSPEC *>(MEM_NEW_PTR(2 * sizeof(MPR_CLIPSPEC), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  EXPECT_TRUE(MPR_CONTROL(1, kMPR_CMD_CLIPS_31, 0, block, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MPR_CONTROL(1, kMPR_CMD_CLIPS_31, 0, block, nullptr, Record, nullptr))
      << "answered true only without a completion";
  // The caller keeps the block: it is passed twice and disposed here, so the devices hold copies.
  MEM_DISPOSE_PTR(&block);
  EXPECT_EQ(player->data31.size(), 2u);
  EXPECT_EQ(emu->data31.size(), 2u);
  EXPECT_EQ(std::count(mpr_test::R().messages.begin(), mpr_test::R().messages.end(), kMPR_DRV_MSG_CLIPS_31), 4);
}

std::string SetupFile() {
  vexa_test::Counted n("MPR Device Setup");
  return FT_PREFS_RECORD_PATH(n, nullptr, kFT_PATH_PREFERENCES);
}

TEST_F(MprTest, StoredSetupsLoadInEitherByteOrderAndKindsWithoutADriverSurviveASave) {
  std::vector<u8> file(2 * kMPR_DEV_SETUP_SIZE);
  MPR_DEV_SETUP a = TestSetup(4, "Big");
  MPR_DEV_SETUP b = TestSetup(5, "Driverless", 5);
  // A pattern that differs from byte to byte, so a setup that is cleared, shifted or cut on its
  // way through the layer fails the comparison at the end.
  for (u32 i = 0; i < sizeof b.kindSettings; ++i) b.kindSettings[i] = u8(i * 3);
  // The first setup is written big-endian and the second little-endian, so the byte order has to
  // be recognised for each setup and not once for the file.
  MPR_ENCODE_DEVSETUP(&a, file.data(), true);  // written on a big-endian machine
  MPR_ENCODE_DEVSETUP(&b, file.data() + kMPR_DEV_SETUP_SIZE, false);
  vexa_test::Counted n("MPR Device Setup");
  // MPR_INIT reads the file, so it has to be there before the layer starts.
  ASSERT_TRUE(FT_PREFS_WRITE(file.data(), file.size(), n, nullptr, kFT_PATH_PREFERENCES, nullptr));
  ASSERT_TRUE(MPR_INIT(0));
  MPR_DEV *big = _MPR_DEV_FIND(nullptr, 4, 0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->setup.kind, mpr_test::kTestKind);
  EXPECT_TRUE(big->open);
  MPR_DEV *none = _MPR_DEV_FIND(nullptr, 5, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->open);
  ASSERT_TRUE(_MPR_SAVE_SETUP(false));
  const std::string saved = vexa_test::read_file(SetupFile());
  ASSERT_EQ(saved.size(), file.size());
  // Only the second setup is compared byte for byte, since the first went in big-endian.
  EXPECT_EQ(0, std::memcmp(saved.data() + kMPR_DEV_SETUP_SIZE, file.data() + kMPR_DEV_SETUP_SIZE, kMPR_DEV_SETUP_SIZE))
      << "the driverless setup comes back unchanged";
}

TEST_F(MprTest, ASetupFileThatIsNotWholeOrOutOfRangeIsRefusedAndKeptAsItIs) {
  const struct {
    const char *what;
    std::string bytes;
  } rows[] = {
      {"not a whole number of setups", std::string(kMPR_DEV_SETUP_SIZE + 10, '\0')},
      {"device name too long", [] {
         MPR_DEV_SETUP s = TestSetup(1, "x");
         // The first byte of a counted name is its length. 200 claims more characters than the
         // field may hold.
         s.name[0] = 200;
         std::string b(kMPR_DEV_SETUP_SIZE, '\0');
         MPR_ENCODE_DEVSETUP(&s, reinterpret_cast<u8 *>(b.data()), false);
         return b;
       }()},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::create_directories(std::filesystem::path(SetupFile()).parent_path());
    vexa_test::write_file(SetupFile(), r.bytes);
    ASSERT_TRUE(MPR_INIT(0));
    EXPECT_TRUE(gMPRSYS->players.empty());
    // The row's title is also the text expected in the log, so the two have to be changed
    // together.
    EXPECT_EQ(Logged(r.what), 1);
    // Loading failed and the player list is empty. A save now would replace the user's file with
    // nothing, so it is refused.
    EXPECT_FALSE(_MPR_SAVE_SETUP(false));
    EXPECT_EQ(vexa_test::read_file(SetupFile()), r.bytes) << "nothing overwritten";
    // A second MPR_INIT keeps a running layer, so without this the next row's file would not be
    // read. The log is emptied too, because Logged adds up.
    MPR_KILL();
    logs_.clear();
  }
}

TEST_F(MprTest, TheLayerStartsOnceRegistersItsIdleHookAndStopsCleanly) {
  EXPECT_TRUE(MPR_KILL()) << "safe before a start";
  ASSERT_TRUE(MPR_INIT(0));
  MPR_SYS *sys = gMPRSYS;
  EXPECT_TRUE(MPR_INIT(0));
  EXPECT_EQ(gMPRSYS, sys);
  EXPECT_GT(gMPRSYS->idleHook, 0);
  // The port is stored as a little-endian 16-bit value at byte 108 of the server setup.
  EXPECT_EQ(bytes::get_u16_le(gMPRSYS->serverSetup + 108), kMPR_DEFAULT_PORT);
  // Keeps the Play running, so the Stop stays queued behind it and MPR_KILL meets one action of
  // each sort.
  mpr_test::R().script.finishAtOnce = false;
  Open(1);
  MPR_CONTROL(1, kMPR_CMD_PLAY, 0, nullptr, nullptr, Record, nullptr);
  MPR_CONTROL(1, kMPR_CMD_STOP, 0, nullptr, nullptr, Record, nullptr);
  EXPECT_TRUE(MPR_KILL());
  EXPECT_EQ(gMPRSYS, nullptr);
  ASSERT_EQ(gDone.size(), 2u) << "the queued and the running action fail at dispose";
  EXPECT_EQ(gDone[0].result, -1);
  EXPECT_EQ(gDone[1].result, -1);
}

}  // namespace
