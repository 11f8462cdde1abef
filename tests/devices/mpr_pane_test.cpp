// Device panes against the tests' recording driver, through the device layer's queue: the
// transport buttons and the JKL keys, the LCD's timecode entry, the shuttle slider's modes,
// monitor-only panes, the local, offline and no-media alerts, completions, the element states
// that follow the status, the audio page's properties and the HID actions' registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../widgets/dialog_fixture.h"
#include "clock.h"
#include "counted.h"
#include "fixed_clock.h"
#include "message_texts.h"
#include "mpr_main.h"
#include "mpr_pane.h"
#include "mpr_test_driver.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_timer.h"
#include "test_support.h"

namespace {

using vexa_test::SetCounted;
using vexa_test::Str;

// Texts of the alerts the panes raise, filled by the procedure SetUp installs. Nothing but SetUp
// empties it, so a test that checks several alerts clears it between its cases.
std::vector<std::string> gAlerts;

// The control procedure the panes are attached with. It hands the command to the device layer and
// returns the layer's answer, so a refusal there comes back to the pane as false.
bool Route(u32 id, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when, MPR_COMPLETION completion,
           void *context, void *) {
  return MPR_CONTROL(id, command, clipRef, data, when, completion, context);
}

// Each pane sits in a window of the test's own (one user item, the pane's host).
class Panes : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    // The dialog fixture comes up first and goes down last. The driver is installed before the
    // device layer starts and removed only after MPR_KILL, so the layer has its driver for its
    // whole life.
    DialogTest::SetUp();
    mpr_test::Install();
    vexa_test::DrainMessages();
    gAlerts.clear();
    MPR_PANE_SET_ALERT_PROC([](ConstStringPtr text) { gAlerts.push_back(Str(text)); });
    ASSERT_TRUE(MPR_INIT(0));
  }
  void TearDown() override {
    // Each turn reads the head of the list again, so the loop ends only because a kill unlinks its
    // pane. MPR_PANE_KILL gets the address of a copy, since it nulls the pointer it is given.
    while (gMPR_PANES) {
      MPR_PANE *p = gMPR_PANES;
      MPR_PANE_KILL(&p);
    }
    MPR_PANE_SET_ALERT_PROC(nullptr);
    MPR_PANE_SET_HID_PROCS(nullptr);
    MPR_KILL();
    mpr_test::Remove();
    DialogTest::TearDown();
  }
  MPR_PANE *New(u32 options, const char *title) {
    QX_WINDOW *host = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &hosts_,
                                 {gui_test::Item{.kind = kQX_ELEM_KIND_USER_ITEM, .index = 1, .bounds = {0, 0, 130, 460}}});
    Str255 t;
    STR_C2P(title, t);
    // Without a host there is no pane: a null window passed to MPR_PANE_NEW would ask for a window
    // of the pane's own instead.
    return host ? MPR_PANE_NEW(host, 1, options, t, 0) : nullptr;
  }
  // Shared by the host windows New makes. As a member it is still there when TearDown takes those
  // windows down.
  gui_test::HookLog hosts_{.standard = true};

  // A device of the tests' driver and a pane attached to it, shown active.
  MPR_PANE *Pane(u32 capabilities, u32 options = 0, u32 features = 0) {
    // The script is filled before the device is created and opened, so the description read back
    // below can carry these capabilities and features.
    auto &script = mpr_test::R().script;
    script.capabilities = capabilities;
    script.features = features;
    MPR_DEV_SETUP s{};
    s.kind = mpr_test::kTestKind;
    // The helpers and tests look the device up by this id. Pane is therefore called at most once a
    // test, and further panes are made with New and attached to the same device.
    s.deviceId = 9;
    SetCounted(s.name, "Deck");
    dev = _MPR_DEV_CREATE_ONE(&s, false, false, false);
    EXPECT_NE(dev, nullptr);
    EXPECT_TRUE(_MPR_DEV_OPEN(dev));
    MPR_PANE *p = New(options, "Pane");
    MPR_DEV_DESC d{};
    EXPECT_TRUE(MPR_DESCRIBE(9, &d));
    EXPECT_TRUE(MPR_PANE_ATTACH(p, &d, Route, nullptr));
    Status(p, 0);
    return p;
  }
  // Works on a copy of the layer's status: only state and transport are replaced, and the layer's
  // own record stays as it was. A command stopped after Status(p, kMPR_DEVSTATE_OFFLINE) was thus
  // stopped by the pane, not by the layer.
  void Status(MPR_PANE *p, u32 state, u32 transport = kMPR_TRANSPORT_IDLE) {
    MPR_DEV_STATUS st{};
    EXPECT_TRUE(MPR_GET_STATUS(9, &st));
    st.state = state;
    st.transport = transport;
    MPR_PANE_UPDATE_STATUS(p, &st, true);
  }
  // The commands the driver got since the last look: command and speed or step.
  std::vector<std::pair<u16, float>> Sent() {
    std::vector<std::pair<u16, float>> out;
    auto &a = mpr_test::R().actions;
    // Starts at seen_ and then moves it to the end, so a call consumes what it returns, and a bare
    // Sent() throws away what came before. A step keeps its signed count in `word`, the other
    // commands their figure in `speed`; both become one float, so a step back of 25 compares as
    // {kMPR_CMD_STEP, -25}.
    for (size_t i = seen_; i < a.size(); ++i)
      out.push_back({a[i].command, a[i].command == kMPR_CMD_STEP ? float(a[i].word) : a[i].speed});
    seen_ = a.size();
    return out;
  }
  // Looks at the newest action without moving seen_. There must be one: back() on an empty list is
  // undefined.
  const mpr_test::Seen &Last() { return mpr_test::R().actions.back(); }
  // Aborts reach the driver as its abort-all message, not as an action.
  size_t Aborts() {
    // Counts over the whole history, so tests compare with a count taken just before the hit.
    const auto &m = mpr_test::R().messages;
    return size_t(std::count(m.begin(), m.end(), kMPR_DRV_MSG_ABORT_ALL));
  }
  // Set by Pane. Tests reach through it to change the device's status or to end a command the
  // driver holds back.
  MPR_DEV *dev = nullptr;
  size_t seen_ = 0;
};

using Sends = std::vector<std::pair<u16, float>>;

TEST_F(Panes, TheTransportButtonsSendTheirCommands) {
  MPR_PANE *p = Pane(0xFFFF);
  struct Case {
    s16 element;
    bool option;
    Sends sent;
  } cases[] = {
      {kMPR_PANE_PLAY, false, {{kMPR_CMD_PLAY, 100}}},
      {kMPR_PANE_PLAY, true, {{kMPR_CMD_PLAY, -100}}},
      {kMPR_PANE_STOP, false, {{kMPR_CMD_STOP, 0}}},
      {kMPR_PANE_STILL, false, {{kMPR_CMD_STILL, 0}}},
      {kMPR_PANE_REW, false, {{kMPR_CMD_REW, 0}}},
      {kMPR_PANE_FFD, false, {{kMPR_CMD_FFD, 0}}},
      {kMPR_PANE_STEP_BACK, false, {{kMPR_CMD_STEP, -1}}},
      {kMPR_PANE_STEP_FORWARD, false, {{kMPR_CMD_STEP, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element);
    _MPR_PANE_HIT(p, c.element, c.option);
    EXPECT_EQ(Sent(), c.sent);
  }
  const size_t aborts = Aborts();
  _MPR_PANE_HIT(p, kMPR_PANE_ABORT, false);
  EXPECT_EQ(Aborts(), aborts + 1);
  _MPR_PANE_SET_STEP_SIZE(p, 25);
  _MPR_PANE_SET_STEP_SIZE(p, 7);  // not a step size of the menu
  // The refused 7 must leave the 25 in place: Step Back sends the size negated, -25.
  _MPR_PANE_HIT(p, kMPR_PANE_STEP_BACK, false);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_STEP, -25}}));
  // The compact layout's Play is Still while the device plays.
  MPR_PANE *compact = New(kMPR_PANE_COMPACT, "Compact");
  // The second pane shares the first one's description, so both drive device 9. Only this pane is
  // told of transport 0x2, and its Play decides by its own status.
  MPR_PANE_ATTACH(compact, &p->desc, Route, nullptr);
  Status(compact, 0, 0x2);
  _MPR_PANE_HIT(compact, kMPR_PANE_PLAY, false);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_STILL, 0}}));
  EXPECT_EQ(Str(compact->title), "") << "compact panes keep no title";
  // The recording driver completes commands at once unless its script says otherwise, so no
  // command may still be counted here.
  EXPECT_EQ(p->waiting, 0) << "every completion came";
}

TEST_F(Panes, JklChangesThePlaySpeedStepByStepAndKHeldSteps) {
  MPR_PANE *p = Pane(0xFFFF);
  // A press reaches the hook as value 1 and the release as value 0. One press is expected to give
  // one command, so the release must send nothing.
  auto press = [&](u32 action) {
    _MPR_PANE_HIFD_HOOK(1, 0, action, p);
    _MPR_PANE_HIFD_HOOK(0, 0, action, p);
  };
  constexpr u32 J = 139, K = 140, L = 141;
  press(L);
  press(L);
  press(L);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_PLAY, 100}, {kMPR_CMD_PLAY, 200}, {kMPR_CMD_PLAY, 300}}));
  // From 300, three presses of J give 200, 100 and then -100; the 0 between them is left out on
  // the way down too.
  press(J);
  press(J);
  press(J);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_PLAY, 200}, {kMPR_CMD_PLAY, 100}, {kMPR_CMD_PLAY, -100}}));
  press(L);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_PLAY, 100}})) << "from -1, L skips 0";
  // Twelve presses from 1 would reach 13. The last speed sent is 900, so the count stops at 9.
  for (int i = 0; i < 12; ++i) press(L);
  EXPECT_EQ(Sent().back(), (std::pair<u16, float>{kMPR_CMD_PLAY, 900})) << "kept within 9";
  // K pressed while a JKL speed is set stills; with K held, J and L step.
  _MPR_PANE_HIFD_HOOK(1, 0, K, p);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_STILL, 0}}));
  press(J);
  press(L);
  // Letting K go sends nothing of its own: the list below holds just the two steps.
  _MPR_PANE_HIFD_HOOK(0, 0, K, p);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_STEP, -1}, {kMPR_CMD_STEP, 1}}));
  // Any other pane command resets the JKL step.
  press(L);
  press(L);
  // The two presses before this began at 100 again, so the K sequence had cleared the 900 reached
  // earlier. Stop clears the 200 in the same way, and the next L gives 100.
  _MPR_PANE_HIT(p, kMPR_PANE_STOP, false);
  press(L);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_PLAY, 100}, {kMPR_CMD_PLAY, 200}, {kMPR_CMD_STOP, 0}, {kMPR_CMD_PLAY, 100}}));
  // Other actions of the table.
  struct Case {
    // Actions 10 and 11 scale with the hook's value: 0.5 steps 50 and -0.25 shuttles at -25. The
    // last case is a release of action 3, which sends nothing where its press sends Play.
    u32 action;
    float value;
    Sends sent;
  } cases[] = {
      {3, 1, {{kMPR_CMD_PLAY, 100}}},      {2, 1, {{kMPR_CMD_STOP, 0}}},
      {10, 0.5f, {{kMPR_CMD_STEP, 50}}},   {11, -0.25f, {{kMPR_CMD_SHUTTLE, -25}}},
      {110, 1, {{kMPR_CMD_STEP, 10}}},     {114, 1, {{kMPR_CMD_STEP, -25}}},
      {115, 1, {{kMPR_CMD_PLAY, 100}}},    {124, 1, {{kMPR_CMD_SHUTTLE, -50}}},
      {138, 1, {{kMPR_CMD_SHUTTLE, 100}}},  // the device layer keeps Shuttle within 100
      {3, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.action);
    _MPR_PANE_HIFD_HOOK(c.value, 0, c.action, p);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(Panes, TheLcdTakesAnEightDigitTimecodeAndGoesThere) {
  // 0x2 is the only capability given, and it is enough for the entry and for the Goto. The next
  // test gives 0x1 instead and gets neither.
  MPR_PANE *p = Pane(0x2);
  auto type = [&](const std::string &keys) {
    for (char k : keys) EXPECT_TRUE(_MPR_PANE_KEY(p, u8(k)));
  };
  _MPR_PANE_HIT(p, kMPR_PANE_LCD, false);
  EXPECT_EQ(p->entryActive, 1);
  type("10000000");
  // The key still answers true: it is swallowed without effect, and the time stays 10:00:00:00.
  type("5");  // a ninth digit is not taken
  EXPECT_TRUE(_MPR_PANE_KEY(p, kQX_KEY_RETURN));
  ASSERT_EQ(Sent(), (Sends{{kMPR_CMD_GOTO, 0}}));
  EXPECT_EQ(Last().selection.flags, u32(kMPR_SEL_POSITION));
  EXPECT_EQ(SMPTE_TO_WORD(Last().selection.position), SMPTE_TO_WORD(SMPTE_TIME{10, 0, 0, 0}));
  EXPECT_EQ(p->entryActive, 0);

  // Fewer digits fill from the right; Enter takes them too.
  type("1234");
  // 1234 is read as 00:00:12:34. No click on the LCD came before it, so typing a digit opens the
  // entry by itself.
  EXPECT_TRUE(_MPR_PANE_KEY(p, kQX_KEY_ENTER));
  // Called only to move the mark past this Goto, so that the check for an empty list further down
  // sees later commands alone.
  Sent();
  EXPECT_EQ(SMPTE_TO_WORD(Last().selection.position), SMPTE_TO_WORD(SMPTE_TIME{0, 0, 12, 34}));
  // Display mode 3 counts down: the remaining frames are taken off.
  p->remaining = 25;
  // The typed 00:00:02:00 less the 25 remaining frames is 00:00:01:00, with 25 frames to the
  // second. Key 115 takes the entry just as Return does.
  p->displayMode = 3;
  type("00000200");
  EXPECT_TRUE(_MPR_PANE_KEY(p, 115));
  Sent();
  EXPECT_EQ(SMPTE_TO_WORD(Last().selection.position), SMPTE_TO_WORD(SMPTE_TIME{0, 0, 1, 0}));
  p->displayMode = 1;
  // Escape ends the entry; nothing goes.
  type("11");
  EXPECT_TRUE(_MPR_PANE_KEY(p, kQX_KEY_ESCAPE));
  // With the entry closed, Return is still claimed by the pane but sends nothing. The 'x' below is
  // not claimed, so it stays free for others.
  EXPECT_TRUE(_MPR_PANE_KEY(p, kQX_KEY_RETURN));
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(_MPR_PANE_KEY(p, 'x'));
  // An entry left alone runs out after 2 s a digit and stills the device.
  type("1");
  // One digit gives 120 ticks, 2 s at 60 ticks a second. After 119 the entry must still be open,
  // and one tick more ends it.
  CLK_TEST_ADVANCE_TICKS(119);
  _MPR_PANE_IDLE(p);
  EXPECT_EQ(p->entryActive, 1);
  CLK_TEST_ADVANCE_TICKS(1);
  _MPR_PANE_IDLE(p);
  EXPECT_EQ(p->entryActive, 0);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_STILL, 0}}));
}

TEST_F(Panes, ADeviceWithoutTimecodeEntryTakesNoEntry) {
  MPR_PANE *p = Pane(0x1);
  _MPR_PANE_HIT(p, kMPR_PANE_LCD, false);
  EXPECT_EQ(p->entryActive, 0);
  // What the keys answer is left unchecked here; the point is that neither the click nor the
  // typing opens an entry or sends a Goto.
  for (char k : std::string("10000000")) _MPR_PANE_KEY(p, u8(k));
  _MPR_PANE_KEY(p, kQX_KEY_RETURN);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Panes, TheShuttleSliderSpringsBackLatchesOrPositions) {
  MPR_PANE *spring = Pane(0x4 | 0x400);
  // The slider rests at 50 and the speed is twice the distance from there: 75 gives 50 and 20
  // gives -60. The last argument marks the release, which sends 0.
  _MPR_PANE_SLIDER(spring, 75, false);
  _MPR_PANE_SLIDER(spring, 20, false);
  _MPR_PANE_SLIDER(spring, 20, true);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_SHUTTLE, 50}, {kMPR_CMD_SHUTTLE, -60}, {kMPR_CMD_SHUTTLE, 0}}));
  EXPECT_EQ(spring->value[kMPR_PANE_SLIDER], 50) << "back to the middle";

  // Shuttle mode 2: every move goes to the selection's start plus the slider's frames.
  dev->status.time28 = {10, 0, 0, 0};
  // Status starts from the layer's record, so the time just written there reaches the pane as the
  // start that mode 2 counts from.
  Status(spring, 0);
  _MPR_PANE_SET_SHUTTLE_MODE(spring, 2);
  ASSERT_EQ(spring->shuttleMode, 2);
  _MPR_PANE_SLIDER(spring, 30, false);
  // The release at the same value adds no second Goto. 30 frames past 10:00:00:00 are 10:00:01:05.
  _MPR_PANE_SLIDER(spring, 30, true);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_GOTO, 0}}));
  EXPECT_EQ(SMPTE_TO_WORD(Last().selection.position), SMPTE_TO_WORD(SMPTE_TIME{10, 0, 1, 5}));

  MPR_PANE *latch = New(0, "Latch");
  // A changed copy of the description gives this pane a latching shuttle (0x2000) without the
  // position mode (0x400), while both panes go on using one device.
  MPR_DEV_DESC d = spring->desc;
  d.capabilities = 0x4 | 0x2000;
  MPR_PANE_ATTACH(latch, &d, Route, nullptr);
  Status(latch, 0);
  _MPR_PANE_SLIDER(latch, 60, false);
  _MPR_PANE_SLIDER(latch, 75, false);
  EXPECT_TRUE(Sent().empty()) << "a latching slider sends when let go";
  _MPR_PANE_SLIDER(latch, 75, true);
  EXPECT_EQ(Sent(), (Sends{{kMPR_CMD_SHUTTLE, 50}}));
  EXPECT_EQ(latch->value[kMPR_PANE_SLIDER], 75) << "and stays";
  _MPR_PANE_HIT(latch, kMPR_PANE_STILL, false);
  EXPECT_EQ(latch->value[kMPR_PANE_SLIDER], 50) << "Still brings it back";
  _MPR_PANE_SET_SHUTTLE_MODE(latch, 2);
  EXPECT_EQ(latch->shuttleMode, 1) << "mode 2 needs capability 0x400";
}

TEST_F(Panes, AMonitorOnlyPaneSendsNothingAtAll) {
  MPR_PANE *p = Pane(0xFFFF, kMPR_PANE_MONITOR_ONLY);
  for (s16 e : {kMPR_PANE_PLAY, kMPR_PANE_STOP, kMPR_PANE_ABORT, kMPR_PANE_STEP_FORWARD, kMPR_PANE_EJECT})
    _MPR_PANE_HIT(p, e, false);
  _MPR_PANE_SLIDER(p, 90, false);
  _MPR_PANE_HIFD_HOOK(1, 0, 141, p);
  const size_t aborts = Aborts();
  // The answer is true although nothing goes out, so a caller does not take the silence of a
  // monitor-only pane for a refusal.
  EXPECT_TRUE(_MPR_PANE_CONTROL(p, kMPR_CMD_ABORT, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Aborts(), aborts);
  EXPECT_EQ(p->waiting, 0);
}

TEST_F(Panes, LocalOfflineAndNoMediaDevicesAreRefusedWithAnAlertButAbortStillGoes) {
  MPR_PANE *p = Pane(0xFFFF);
  // The last case sets two states at once: a single alert comes, and Local Mode wins over the
  // missing media.
  struct Case {
    u32 state;
    const char *alert;
  } cases[] = {
      {kMPR_DEVSTATE_LOCAL, "Device is in Local Mode"},
      {kMPR_DEVSTATE_OFFLINE, "Device is offline"},
      {kMPR_DEVSTATE_NO_MEDIA, "Device has no Media"},
      {kMPR_DEVSTATE_LOCAL | kMPR_DEVSTATE_NO_MEDIA, "Device is in Local Mode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alert);
    gAlerts.clear();
    Status(p, c.state);
    // The pane's own completion is passed, so a command counted as waiting before its refusal
    // would show in the check of `waiting` at the end.
    EXPECT_FALSE(_MPR_PANE_CONTROL(p, kMPR_CMD_PLAY, 0, nullptr, nullptr, _MPR_PANE_CONTROL_COMPLETION, p));
    EXPECT_EQ(gAlerts, std::vector<std::string>{c.alert});
    EXPECT_TRUE(Sent().empty());
    const size_t aborts = Aborts();
    _MPR_PANE_HIT(p, kMPR_PANE_ABORT, false);
    EXPECT_EQ(Aborts(), aborts + 1);
    EXPECT_EQ(p->waiting, 0);
  }
}

TEST_F(Panes, CompletionsAndRefusalsAreReported) {
  MPR_PANE *p = Pane(0xFFFF);
  auto &script = mpr_test::R().script;
  MPR_PANE *refusing = New(0, "Refusing");
  MPR_PANE_ATTACH(
      refusing, &p->desc,
      [](u32, u16, u32, const void *, const MPR_WHEN *, MPR_COMPLETION, void *, void *) { return false; }, nullptr);
  const u32 beeps = _SYS_BEEP_COUNT();
  // The route of this pane refuses whatever it gets. The pane answers with one beep and takes the
  // command off its count again, since no completion will come for it.
  EXPECT_FALSE(_MPR_PANE_CONTROL(refusing, kMPR_CMD_PLAY, 0, nullptr, nullptr, _MPR_PANE_CONTROL_COMPLETION, refusing));
  EXPECT_EQ(_SYS_BEEP_COUNT(), beeps + 1);
  EXPECT_EQ(refusing->waiting, 0);
  // Keeps the driver from finishing commands at once, so that Stop stays pending until
  // _MPR_DEV_CONTROL_END ends it below.
  script.finishAtOnce = false;
  ASSERT_TRUE(_MPR_PANE_CONTROL(p, kMPR_CMD_STOP, 0, nullptr, nullptr, _MPR_PANE_CONTROL_COMPLETION, p));
  EXPECT_EQ(p->waiting, 1);
  _MPR_PANE_IDLE(p);
  EXPECT_EQ(p->value[kMPR_PANE_ABORT], 1) << "the busy lamp lights while a completion is awaited";
  vexa_test::DrainMessages();
  // Ends the held command with an error. That runs the pane's completion, which lowers the count
  // and logs the failure; the messages were drained just before, so the text found is this one.
  _MPR_DEV_CONTROL_END(dev, kMPR_ERR_CLIP_NOT_FOUND, 0, nullptr, 0);
  EXPECT_EQ(p->waiting, 0);
  const auto logged = vexa_test::DrainEveryMessage();
  bool failed = false;
  for (const auto &m : logged) failed |= m.find("[MPR] Control failed") != std::string::npos;
  EXPECT_TRUE(failed);
  _MPR_PANE_IDLE(p);
  EXPECT_EQ(p->value[kMPR_PANE_ABORT], 0);
}

TEST_F(Panes, ElementStatesAndTheSelectionFollowTheStatus) {
  // This mix enables Play, the shuttle, Rewind and Eject but neither Fast Forward nor the steps,
  // so the checks see both outcomes.
  MPR_PANE *p = Pane(0x1 | 0x4 | 0x40 | 0x20, 0, 0x10);
  EXPECT_TRUE(p->enabled[kMPR_PANE_PLAY]);
  EXPECT_TRUE(p->enabled[kMPR_PANE_SLIDER]);
  EXPECT_TRUE(p->enabled[kMPR_PANE_REW]);
  EXPECT_FALSE(p->enabled[kMPR_PANE_FFD]);
  EXPECT_FALSE(p->enabled[kMPR_PANE_STEP_BACK]);
  EXPECT_TRUE(p->enabled[kMPR_PANE_EJECT]);
  EXPECT_TRUE(p->enabled[kMPR_PANE_STOP]);
  Status(p, kMPR_DEVSTATE_NO_MEDIA);
  EXPECT_FALSE(p->enabled[kMPR_PANE_PLAY]);
  EXPECT_FALSE(p->enabled[kMPR_PANE_STOP]);
  EXPECT_TRUE(p->enabled[kMPR_PANE_LOAD]) << "a clip can still be loaded";
  EXPECT_TRUE(p->enabled[kMPR_PANE_LCD]);
  // The pane's own status goes in again with only the active flag changed, so the LCD can go off
  // for no other reason.
  MPR_PANE_UPDATE_STATUS(p, &p->status, false);
  EXPECT_FALSE(p->enabled[kMPR_PANE_LCD]) << "nothing while inactive";

  // Open play clips: the first is selected; a selection that is no longer open is dropped.
  MPR_DEV_STATUS st = p->status;
  st.state = 0;
  st.playCount = 2;
  st.play[0].clipRef = 11;
  st.play[1].clipRef = 12;
  st.transport = 0x2 | 0x40;
  st.current = {10, 0, 0, 0};
  st.time24 = {10, 0, 1, 0};
  // No pane is named, yet the update reaches p, as a status broadcast by the layer would.
  MPR_PANE_UPDATE_STATUS(nullptr, &st, true);
  EXPECT_EQ(p->clipRef, 11u);
  // From `current` 10:00:00:00 to `time24` 10:00:01:00 is one second, 25 frames.
  EXPECT_EQ(p->remaining, 25);
  ASSERT_TRUE(MPR_PANE_SELECT_CLIP(p, 12));
  // Clip 12 is the selected one and drops out of the open list here, so the selection falls back
  // to the first clip, 11.
  st.playCount = 1;
  MPR_PANE_UPDATE_STATUS(nullptr, &st, true);
  EXPECT_EQ(p->clipRef, 11u);
  // The lamps are read after an idle pass. Fast Forward lights although its button is disabled:
  // lamps go by the status, not by the capabilities.
  _MPR_PANE_IDLE(p);
  EXPECT_EQ(p->value[kMPR_PANE_PLAY], 1);
  EXPECT_EQ(p->value[kMPR_PANE_FFD], 1);
  EXPECT_EQ(p->value[kMPR_PANE_ALARM], 1);
  EXPECT_EQ(SMPTE_TO_WORD(p->lcd), SMPTE_TO_WORD(st.current));
  // Eject with open clips closes the selected one; without, it ejects.
  _MPR_PANE_HIT(p, kMPR_PANE_EJECT, false);
  EXPECT_EQ(Last().command, kMPR_CMD_CLOSE_PLAY);
  EXPECT_EQ(Last().clipRef, 11u);
  // Removing the device detaches its panes.
  ASSERT_TRUE(MPR_PANE_DEVICE_REMOVED(9));
  // This pane sits in a host window, so it survives its device: it stays with id 0 and a changed
  // title, and refuses commands from then on.
  EXPECT_EQ(p->deviceId, 0u);
  EXPECT_EQ(Str(p->title), "Control Disabled");
  EXPECT_FALSE(_MPR_PANE_CONTROL(p, kMPR_CMD_PLAY, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Panes, TheAudioPageSendsVolumeAndMixdownProperties) {
  // Called for the device it makes; its control pane is not used. The audio pane is a second one
  // on the same device.
  Pane(0x8000, 0, 0x400);
  MPR_PANE *a = New(kMPR_PANE_AUDIO, "Audio");
  MPR_DEV_DESC d{};
  ASSERT_TRUE(MPR_DESCRIBE(9, &d));
  ASSERT_TRUE(MPR_PANE_ATTACH(a, &d, Route, nullptr));
  Status(a, 0);
  EXPECT_TRUE(a->enabled[kMPR_AUDIO_VOLUME]);
  EXPECT_TRUE(a->enabled[kMPR_AUDIO_LEFT_FIRST]);
  EXPECT_FALSE(a->enabled[kMPR_AUDIO_METER_1]) << "no meters without feature 0x200";
  Sent();
  // Reads the newest action and leaves the mark alone, so the count at the end still covers what
  // was sent since the Sent() above.
  auto property = [&] {
    EXPECT_EQ(Last().command, kMPR_CMD_SET_PROPERTIES);
    EXPECT_EQ(Last().clipRef, 0xFFFFFFFFu);
    return Last().property;
  };
  _MPR_PANE_AUDIO_VOLUME(a, 70);
  EXPECT_EQ(property().kind, FOURCC("VOLU"));
  EXPECT_EQ(property().value[2], 70.0f);
  _MPR_PANE_AUDIO_MUTE(a, true);
  EXPECT_EQ(property().value[2], 0.0f);
  EXPECT_FALSE(a->enabled[kMPR_AUDIO_VOLUME]) << "the slider rests while muted";
  _MPR_PANE_AUDIO_MUTE(a, false);
  EXPECT_EQ(property().value[2], 70.0f) << "the volume it had";
  _MPR_PANE_AUDIO_MUTE(a, true);
  // -1 stands for no remembered volume. Unmuting then sends 100 and not the 70 set earlier.
  a->rememberedVolume = -1;
  _MPR_PANE_AUDIO_MUTE(a, false);
  EXPECT_EQ(property().value[2], 100.0f) << "without one, full volume";
  _MPR_PANE_AUDIO_SELECT(a, kMPR_AUDIO_LEFT_FIRST + 1, true);
  _MPR_PANE_AUDIO_SELECT(a, kMPR_AUDIO_RIGHT_FIRST, true);
  const MPR_PROPERTY sel = property();
  EXPECT_EQ(sel.kind, FOURCC("asel"));
  // Left channels take the low half of the word and right channels the high half. The second left
  // box is 0x2 and the first right box 0x10000; the second message carries both, 0x10002.
  u32 bits = 0;
  std::memcpy(&bits, sel.extra, 4);
  EXPECT_EQ(bits, 0x10002u);
  // One volume, four mute changes and two channel choices make seven.
  EXPECT_EQ(Sent().size(), 7u);
  // The status shows the channel bits and the volume.
  MPR_DEV_STATUS st = a->status;
  // These bits replace the choice made above: the first left and the second right box come on, and
  // the second left one goes off. The volume sits in the upper sixteen bits of audio40, so 40 <<
  // 16 shows as 40.
  st.audio44 = 0x1 | 0x20000;
  st.audio40 = 40u << 16;
  MPR_PANE_UPDATE_STATUS(a, &st, true);
  _MPR_PANE_AUDIO_IDLE(a);
  EXPECT_EQ(a->value[kMPR_AUDIO_LEFT_FIRST], 1);
  EXPECT_EQ(a->value[kMPR_AUDIO_LEFT_FIRST + 1], 0);
  EXPECT_EQ(a->value[kMPR_AUDIO_RIGHT_FIRST + 1], 1);
  EXPECT_EQ(a->value[kMPR_AUDIO_VOLUME], 40);
  EXPECT_FALSE(MPR_PANE_CONTROL(a, 3, nullptr)) << "audio panes take no transport actions";
  // Removing the device keeps an audio pane.
  ASSERT_TRUE(MPR_PANE_DEVICE_REMOVED(9));
  EXPECT_EQ(gMPR_PANES != nullptr, true);
}

// One call of the HID driver's add procedure. `owner` is the pane itself, and the remove procedure
// later gets the same kind of pointer.
struct Registered {
  std::string title;
  u32 count;
  void *owner;
};
// Kept at file scope so that the captureless procedures below can reach them. They outlive a run
// of the test, which is why it clears them first.
std::vector<Registered> gRegistered;
std::vector<void *> gRemoved;

TEST_F(Panes, APaneRegistersItsActionsWithTheHidDriverOnceAndRemovesThemWhenItGoes) {
  const MPR_PANE_HID_PROCS procs{
      .add = [](ConstStringPtr title, const MPR_PANE_HID_ACTION *, u32 count, MPR_PANE_HID_PROC, void *owner) {
        gRegistered.push_back({Str(title), count, owner});
        return true;
      },
      .remove = [](void *owner) { gRemoved.push_back(owner); },
  };
  gRegistered.clear();
  gRemoved.clear();
  // Made before there are HID procedures, so it has nothing to register with, in spite of its
  // option.
  MPR_PANE *none = New(kMPR_PANE_HID, "Before the driver");
  EXPECT_TRUE(gRegistered.empty());
  MPR_PANE_KILL(&none);
  MPR_PANE_SET_HID_PROCS(&procs);
  MPR_PANE *p = New(kMPR_PANE_HID, "Deck A");
  MPR_PANE *untitled = New(kMPR_PANE_HID, "");
  MPR_PANE *plain = New(0, "No HID");
  // Of the three panes only the first counts: the second has no title to register under, and the
  // third lacks the HID option.
  ASSERT_EQ(gRegistered.size(), 1u);
  EXPECT_EQ(gRegistered[0].title, "Deck A");
  EXPECT_EQ(gRegistered[0].count, 38u);
  EXPECT_EQ(gRegistered[0].owner, p);
  u32 n = 0;
  const MPR_PANE_HID_ACTION *a = MPR_PANE_HID_ACTIONS(&n);
  EXPECT_EQ(std::string(a[0].name) + " " + a[8].name + " " + a[n - 1].name, "Play Jog L");
  EXPECT_EQ(a[8].kind, kMPR_HID_KNOB);
  MPR_PANE_KILL(&p);
  EXPECT_EQ(p, nullptr);
  // Checked before the other two panes are killed, so the call can only come from killing p.
  ASSERT_FALSE(gRemoved.empty());
  MPR_PANE_KILL(&untitled);
  MPR_PANE_KILL(&plain);
}

}  // namespace
