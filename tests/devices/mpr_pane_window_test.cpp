// Device panes on the headless window server, driven by injected clicks and keys against the
// tests' recording driver: panes in windows of their own, the panes of a setup that asks for
// them, the compact and audio pages, the context menus, the record dialog, the device
// server's settings, files dropped on Load, and the remote alias's configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../gui/menu_fixture.h"
#include "../widgets/dialog_fixture.h"
#include "cls_client.h"
#include "cls_core.h"
#include "cls_dlgs.h"
#include "cls_server.h"
#include "fake_device_server.h"
#include "counted.h"
#include "golden_png.h"
#include "menu.h"
#include "message_texts.h"
#include "mpr_gui.h"
#include "mpr_monitor.h"
#include "mpr_pane.h"
#include "mpr_remote.h"
#include "mpr_test_driver.h"
#include "qx_async.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_menus.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "qx_ppanel.h"
#include "qx_prefs.h"
#include "qx_stddlg_ask.h"
#include "wait.h"

namespace {

using vexa_test::SetCounted;
using vexa_test::Str;
using widgets_test::DialogTest;

// The control procedure of the panes these tests attach themselves. Clicks pass through it into
// the device layer, and the layer's answer goes back to the pane. Panes made for a setup flag do
// not use it.
bool Route(u32 id, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when, MPR_COMPLETION completion,
           void *context, void *) {
  return MPR_CONTROL(id, command, clipRef, data, when, completion, context);
}

class PaneWindows : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // Starts from a copy of the procedures in force, so what the dialog fixture installed is kept
    // while the menu code puts in its own. The seams are handed over again afterwards, because
    // QX_MENU_INSTALL was given them to change.
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    QX_MENU_INSTALL(&procs, &seams);
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams);
    // Bounds the tracking of an open menu, so that a menu in which nothing gets chosen does not
    // hang the run.
    MN_SET_TRACK_TIMEOUT(30);
    mpr_test::Install();
    ASSERT_TRUE(MPR_INIT(0));
  }
  void TearDown() override {
    while (gMPR_PANES) {
      MPR_PANE *p = gMPR_PANES;
      MPR_PANE_KILL(&p);
    }
    MPR_KILL();
    mpr_test::Remove();
    MN_SET_TRACK_PROC(nullptr);
    // The context menus name the panes' pages as their windows, so they are reset only after the
    // panes are gone.
    _QX_CTXM_RESET();
    _QX_MENU_RESET();
    DialogTest::TearDown();
  }

  // A device of the tests' driver that opens.
  MPR_DEV *Device(u32 caps, u32 features = 0, u32 clipHandling = 0, u32 setupFlags = 0) {
    // Filled before the device is made, since its description and limits are taken from the
    // driver's script. `setupFlags` can make the layer open panes by itself.
    auto &script = mpr_test::R().script;
    script.capabilities = caps;
    script.features = features;
    script.clipHandling = clipHandling;
    script.maxPlay = 2;  // counted clips: room for some
    script.maxRecord = 1;
    MPR_DEV_SETUP s{};
    s.kind = mpr_test::kTestKind;
    s.deviceId = 9;
    s.flags = setupFlags;
    SetCounted(s.name, "Deck");
    MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, false);
    // EXPECT and not ASSERT, because ASSERT macros need a function that returns void. Callers get
    // the null pointer and check it themselves.
    EXPECT_NE(d, nullptr);
    if (d) { EXPECT_TRUE(_MPR_DEV_OPEN(d)); }
    return d;
  }
  // A pane in its own window attached to the device and shown active.
  MPR_PANE *Pane(MPR_DEV *d, u32 options, u32 transport = kMPR_TRANSPORT_IDLE) {
    // A null host makes the pane open a window of its own, reached later as p->ownWindow.
    MPR_PANE *p = MPR_PANE_NEW(nullptr, 0, options, QXP("Deck"), 0);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    EXPECT_TRUE(MPR_PANE_ATTACH(p, &d->desc, Route, nullptr));
    Status(p, transport);
    return p;
  }
  // The device's status as the layer broadcasts it, with that many open play clips.
  void Status(MPR_PANE *p, u32 transport, u16 playClips = 0) {
    MPR_DEV *d = _MPR_DEV_FIND(nullptr, 9, 0);
    ASSERT_NE(d, nullptr);
    // Written into the layer's own record, not into a copy, so that a status the layer sends
    // during later event cycles agrees with the one handed to the pane below.
    d->status.transport = transport;
    d->status.playCount = playClips;
    for (u16 i = 0; i < playClips; ++i) {
      // The refs count from 100, so the third clip is 102, which the Load menu's case looks for.
      d->status.play[i].clipRef = 100u + i;
      SetCounted(d->status.play[i].name, ("Clip " + std::to_string(i + 1)).c_str());
    }
    MPR_DEV_STATUS st{};
    EXPECT_TRUE(MPR_GET_STATUS(9, &st));
    MPR_PANE_UPDATE_STATUS(p, &st, true);
  }
  // The elements live in the page inside the pane, not in the pane's window, so element calls take
  // Page(p), while drawing and closing take p->ownWindow.
  static QX_WINDOW *Page(MPR_PANE *p) { return QX_PANE_GET_SELECTED_WIND(p->qxPane); }
  static void Cycle() {
    _Mac_EventCycle(true);
    _QX_ASYNC_TASKS();  // drops are delivered from there
  }
  // Every command the driver got since the last look.
  std::vector<mpr_test::Seen> Sent() {
    // Returns copies and moves the mark to the end, so what one call returns is not seen by the
    // next.
    auto &a = mpr_test::R().actions;
    std::vector<mpr_test::Seen> out(a.begin() + long(seen_), a.end());
    seen_ = a.size();
    return out;
  }
  std::vector<u16> Commands() {
    std::vector<u16> out;
    for (const auto &s : Sent()) out.push_back(s.command);
    return out;
  }
  // Waits until the driver got one more command than it had, and answers it.
  mpr_test::Seen NextCommand() {
    // The size is compared with the mark, not with the size at the moment of the call: a command
    // that came during the click before this is found without waiting.
    const size_t before = seen_;
    EXPECT_TRUE(WAIT_FOR(mpr_test::R().actions.size() > before, Cycle));
    std::vector<mpr_test::Seen> s = Sent();
    // After a timeout the list is empty, and a default record lets the caller's checks fail
    // without touching front(). If several commands came together, the first is returned and the
    // rest are consumed with it.
    return s.empty() ? mpr_test::Seen{} : s.front();
  }
  // A context press on the element, choosing item n of the menu that opens under it.
  void ContextChoose(QX_WINDOW *page, s16 element, u16 item) {
    modifiers = kQX_MOD_CONTEXT_CLICK;
    // Armed before the press, so the choice is already waiting when the menu opens under the
    // mouse.
    gui_test::ClickMenuItemOnceOpen(item);
    Rect r{};
    QX_ELEMENT_GETPOS(page, element, &r);
    WM_INJECT_MOUSE_DOWN(Screen(page, s16((r.top + r.bottom) / 2), s16((r.left + r.right) / 2)));
  }
  // Both conditions are needed: the list of steps can be empty while the last dialog is still on
  // the screen.
  void WaitDialogsDone() { EXPECT_TRUE(WAIT_FOR(steps_.empty() && !QX_WIND_GET_TOP_DIALOG(), Cycle)); }

  size_t seen_ = 0;
};

TEST_F(PaneWindows, APaneWithoutAWindowGetsItsOwnAndClosingItKillsThePane) {
  MPR_DEV *d = Device(0xFFFF);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->ownWindow, nullptr);
  EXPECT_EQ(p->ownWindow->windowId, kMPR_PANE_WINDOW_ID);
  EXPECT_EQ(Str(p->ownWindow->view->title), "Deck - Control");
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(p->ownWindow->view));
  EXPECT_FALSE(Visible(Page(p), kMPR_PANE_TITLE)) << "the window's title says it";
  EXPECT_EQ(QX_ELEMENT_GETVAL(Page(p), kMPR_PANE_SLIDER), 50) << "the shuttle rests in the middle";
  ClickItem(Page(p), kMPR_PANE_PLAY);
  const mpr_test::Seen play = NextCommand();
  EXPECT_EQ(play.command, kMPR_CMD_PLAY);
  EXPECT_EQ(play.speed, 100);
  // The golden picture is compared with the window's pixmap, which shows only what has been drawn,
  // so an update comes first.
  QX_WIND_UPDATE(p->ownWindow);
  EXPECT_TRUE(vexa_test::MatchesGolden(p->ownWindow->view->gdi.pixmap, "tests/devices/golden/device_pane_window.png"));
  QX_WIND_HIT_CLOSEBOX(p->ownWindow);
  EXPECT_EQ(gMPR_PANES, nullptr) << "closing the window killed its pane";
}

TEST_F(PaneWindows, OnlyTheUsersDragOfTheShuttleSendsAndItsReleaseStopsIt) {
  MPR_DEV *d = Device(0x1 | 0x4);  // a spring-back shuttle
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  ASSERT_NE(p, nullptr);
  QX_WINDOW *page = Page(p);
  // Draws and idles once with no user at work, to show that setting up the slider is not taken for
  // a drag.
  QX_WIND_UPDATE(p->ownWindow);
  _QX_WIND_IDLE_ALL();
  EXPECT_TRUE(Sent().empty()) << "drawing the slider sends nothing";
  auto *slider = static_cast<N_SLIDER *>(Element(page, kMPR_PANE_SLIDER)->widget);
  // The pane itself moves the slider back to 50 after a release. If values set by code counted as
  // drags, that move would send a command of its own.
  N_SL_SETVAL(slider, 75);
  EXPECT_TRUE(Sent().empty()) << "a value set by the program sends nothing";
  QX_ELEMENT_DISPATCH_VALCHANGED(Element(page, kMPR_PANE_SLIDER), 1);  // the user drags it there
  QX_WIND_HIT_ELEMENT(page, kMPR_PANE_SLIDER);                          // and lets go
  const std::vector<mpr_test::Seen> sent = Sent();
  // The drag to 75 sends twice the distance from the middle, (75 - 50) * 2 = 50. The release sends
  // 0, because this shuttle springs back.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::make_pair(sent[0].command, sent[0].speed), std::make_pair(u16(kMPR_CMD_SHUTTLE), 50.0f));
  EXPECT_EQ(std::make_pair(sent[1].command, sent[1].speed), std::make_pair(u16(kMPR_CMD_SHUTTLE), 0.0f));
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, kMPR_PANE_SLIDER), 50) << "back in the middle";
}

TEST_F(PaneWindows, EveryHitTellsTheWindowsAndTheMarksAndGotosTellTheirOwnMessage) {
  MPR_DEV *d = Device(0xFFFF);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  ASSERT_NE(p, nullptr);
  struct HeardMsg {
    s16 message;
    MPR_PANE_WINDOW_MSG m;
  };
  // Static, so the hook below can use it without a capture; it outlives the test's run and is
  // therefore cleared first.
  static std::vector<HeardMsg> heard;
  heard.clear();
  gui_test::HookLog log;
  log.on = [](QX_WINDOW *, s16 message, s16, s16, QX_ELEMENT *, void *ptr) -> s32 {
    // Keeps only the panes' messages, as one range from the general hit to Goto Out, and copies
    // the record so that it can be checked after the hook has returned.
    if (message >= kMPR_PANE_MSG_HIT && message <= kMPR_PANE_MSG_GOTO_OUT && ptr)
      heard.push_back({message, *static_cast<const MPR_PANE_WINDOW_MSG *>(ptr)});
    return 0;
  };
  ASSERT_NE(MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log), nullptr);  // an editor that listens
  // The general hit comes first and the element's own message second. A mark needs a time on the
  // LCD: with SMPTE_UNSET() only the hit is heard. Stop has no message of its own.
  struct Case {
    s16 element;
    SMPTE_TIME lcd;
    std::vector<s16> messages;
  } cases[] = {
      {kMPR_PANE_MARK_IN, {10, 0, 0, 1}, {kMPR_PANE_MSG_HIT, kMPR_PANE_MSG_MARK_IN}},
      {kMPR_PANE_MARK_OUT, {10, 0, 5, 0}, {kMPR_PANE_MSG_HIT, kMPR_PANE_MSG_MARK_OUT}},
      {kMPR_PANE_MARK_IN, SMPTE_UNSET(), {kMPR_PANE_MSG_HIT}},  // no timecode shown: no mark
      {kMPR_PANE_GOTO_IN, {0, 0, 0, 0}, {kMPR_PANE_MSG_HIT, kMPR_PANE_MSG_GOTO_IN}},
      {kMPR_PANE_GOTO_OUT, {0, 0, 0, 0}, {kMPR_PANE_MSG_HIT, kMPR_PANE_MSG_GOTO_OUT}},
      {kMPR_PANE_STOP, {0, 0, 0, 0}, {kMPR_PANE_MSG_HIT}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element);
    heard.clear();
    // Put straight into the pane. No idle pass runs before the hit, so the device's status cannot
    // replace the time.
    p->lcd = c.lcd;
    _MPR_PANE_HIT(p, c.element, false);
    std::vector<s16> messages;
    for (const HeardMsg &h : heard) {
      messages.push_back(h.message);
      EXPECT_EQ(h.m.element, u16(c.element));
      EXPECT_EQ(h.m.deviceId, 9u);
      EXPECT_EQ(SMPTE_TO_WORD(h.m.time), SMPTE_TO_WORD(c.lcd));
    }
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(PaneWindows, RemovingTheDeviceKillsAControlPanesWindowButNotAnAudioPanes) {
  MPR_DEV *d = Device(0xFFFF);
  ASSERT_NE(d, nullptr);
  MPR_PANE *control = Pane(d, 0);
  MPR_PANE *audio = Pane(d, kMPR_PANE_AUDIO);
  ASSERT_TRUE(control && audio);
  EXPECT_EQ(Str(audio->ownWindow->view->title), "Deck - Audio");
  // Kept apart from the pane, so the window can be asked for after the removal without going
  // through the pane.
  QX_WINDOW *audioWindow = audio->ownWindow;
  // Detaching keeps the window and its title.
  MPR_PANE_DETTACH(control);
  EXPECT_TRUE(QX_WIND_EXISTS(control->ownWindow));
  EXPECT_EQ(Str(control->ownWindow->view->title), "Deck - Control");
  // Attached again, because only a pane tied to the device goes with it.
  MPR_PANE_ATTACH(control, &d->desc, Route, nullptr);
  _MPR_DEV_DISPOSE_ONE(d, false);
  // Asks by pointer whether the pane is still listed; `control` must not be followed any more.
  // Unlike a pane in a host window, a control pane with its own window is killed with its device.
  // The audio pane stays, with id 0.
  EXPECT_FALSE(_MPR_PANE_EXISTS(control));
  ASSERT_TRUE(_MPR_PANE_EXISTS(audio));
  EXPECT_EQ(audio->deviceId, 0u);
  EXPECT_TRUE(QX_WIND_EXISTS(audioWindow));
}

TEST_F(PaneWindows, ASetupThatAsksForPanesGetsAControlAndAnAudioPaneInTheirOwnWindows) {
  struct Case {
    u32 flags;
    size_t panes;
    u32 monitorOnly;
  } cases[] = {{0, 0, 0}, {kMPR_SETUP_PANE, 2, 0}, {kMPR_SETUP_PANE | kMPR_SETUP_MONITOR_ONLY, 2, kMPR_PANE_MONITOR_ONLY}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    // Pane is not called here: the panes found below were made by the layer while it created and
    // opened the device.
    MPR_DEV *d = Device(0xFFFF, 0, 0, c.flags);
    ASSERT_NE(d, nullptr);
    std::vector<MPR_PANE *> panes;
    for (MPR_PANE *p = gMPR_PANES; p; p = reinterpret_cast<MPR_PANE *>(p->links.next)) panes.push_back(p);
    ASSERT_EQ(panes.size(), c.panes);
    // One bit for each kind, 1 for control and 2 for audio. Two panes of the same kind would give
    // 1 or 2, and only one of each gives 3.
    u32 kinds = 0;
    for (MPR_PANE *p : panes) {
      EXPECT_EQ(p->deviceId, 9u);
      EXPECT_NE(p->ownWindow, nullptr);
      EXPECT_EQ(p->options & kMPR_PANE_MONITOR_ONLY, c.monitorOnly);
      EXPECT_EQ(p->active, 1);
      kinds |= (p->options & kMPR_PANE_AUDIO) ? 2 : 1;
    }
    if (c.panes) { EXPECT_EQ(kinds, 3u) << "one control and one audio pane"; }
    _MPR_DEV_DISPOSE_ONE(d, false);
    // The audio pane outlives its device, so the list is emptied by hand. Otherwise the next case
    // would count it as well.
    while (gMPR_PANES) {
      MPR_PANE *p = gMPR_PANES;
      MPR_PANE_KILL(&p);
    }
  }
}

TEST_F(PaneWindows, TheCompactPageHoldsTheTransportAndItsPlayStillsAPlayingDevice) {
  MPR_DEV *d = Device(0xFFFF);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, kMPR_PANE_COMPACT, 0x2);
  ASSERT_NE(p, nullptr);
  QX_WINDOW *page = Page(p);
  EXPECT_EQ(page->ditlId, u16(kMPR_PANE_COMPACT_PAGE));
  for (s16 e : {kMPR_PANE_LOAD, kMPR_PANE_EJECT, kMPR_PANE_SERVER, kMPR_PANE_EXTRAS})
    EXPECT_EQ(Element(page, u16(e))->kind, kQX_ELEM_KIND_USER_ITEM) << e << " is not part of the compact page";
  Rect lcd{}, host{};
  QX_ELEMENT_GETPOS(page, kMPR_PANE_LCD, &lcd);
  QX_PANE_GET_POS(p->qxPane, &host);
  // Measured from the pane's own corner, so the check does not depend on where the window puts the
  // pane.
  EXPECT_EQ(lcd.left - host.left, 129);
  EXPECT_EQ(lcd.top - host.top, 5);
  // Sets the playing bit through the layer's own call and lets an idle pass carry it to the panes,
  // as for a running device.
  _MPR_DEV_MODIFY_STATUS(d, 0x2, true);  // the device plays
  _MPR_IDLE(nullptr);
  ClickItem(page, kMPR_PANE_PLAY);
  EXPECT_EQ(NextCommand().command, kMPR_CMD_STILL) << "Play stills a playing device";
  QX_WIND_UPDATE(p->ownWindow);
  EXPECT_TRUE(vexa_test::MatchesGolden(p->ownWindow->view->gdi.pixmap, "tests/devices/golden/device_pane_compact.png"));
}

TEST_F(PaneWindows, TheAudioPageSendsMuteVolumeAndMixdownFromClicksAndShowsTheMeters) {
  // Feature 0x200 brings the meters and 0x400 the mixdown boxes; this test needs both.
  MPR_DEV *d = Device(0x8000, 0x200 | 0x400);
  ASSERT_NE(d, nullptr);
  // Set before the pane is made, because Pane hands it the device's record. The volume is in the
  // upper half, so 80 << 16 puts the slider at 80.
  d->status.audio40 = 80u << 16;  // the monitor volume
  MPR_PANE *p = Pane(d, kMPR_PANE_AUDIO);
  ASSERT_NE(p, nullptr);
  QX_WINDOW *page = Page(p);
  EXPECT_EQ(page->ditlId, u16(kMPR_PANE_AUDIO_PAGE));
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, kMPR_AUDIO_VOLUME), 80);
  // Waits for the next command and consumes it, then returns its kind, its volume and its channel
  // bits. The figure that does not belong to a kind is expected to be 0.
  auto property = [&] {
    const mpr_test::Seen s = NextCommand();
    EXPECT_EQ(s.command, kMPR_CMD_SET_PROPERTIES);
    EXPECT_EQ(s.clipRef, 0xFFFFFFFFu);
    u32 bits = 0;
    std::memcpy(&bits, s.property.extra, sizeof bits);
    return std::make_tuple(s.property.kind, s.property.value[2], bits);
  };
  ClickItem(page, kMPR_AUDIO_MUTE);
  EXPECT_EQ(property(), std::make_tuple(u32(FOURCC("VOLU")), 0.0f, 0u));
  EXPECT_FALSE(Enabled(page, kMPR_AUDIO_VOLUME)) << "muted: the slider rests";
  // The second click unmutes. The 80 it sends came with the status; the slider was not moved in
  // this test.
  ClickItem(page, kMPR_AUDIO_MUTE);
  EXPECT_EQ(property(), std::make_tuple(u32(FOURCC("VOLU")), 80.0f, 0u)) << "the remembered volume";
  ClickItem(page, kMPR_AUDIO_LEFT_FIRST);
  EXPECT_EQ(property(), std::make_tuple(u32(FOURCC("asel")), 0.0f, 0x1u));
  ClickItem(page, s16(kMPR_AUDIO_RIGHT_FIRST + 1));
  // The first left box is bit 0 and the second right box bit 17. The message carries the whole
  // choice, not the change alone: 0x1 | 0x20000 = 0x20001.
  EXPECT_EQ(property(), std::make_tuple(u32(FOURCC("asel")), 0.0f, 0x20001u));
  // Meter levels as a driver hands them: unknown channels and entries past the record's room
  // are left alone.
  MPR_VU_LEVELS levels{};
  // Channels 1 and 8 belong to the first and the eighth meter and 101 to the right mix meter.
  // Channel 55 has no meter, so its full level must not show up anywhere.
  levels.count = 4;
  levels.entry[0] = {1, 100};
  levels.entry[1] = {8, 50};
  levels.entry[2] = {101, 25};
  levels.entry[3] = {55, 100};
  _MPR_PANE_AUDIO_METERS(p, &levels);
  // Levels 100, 50 and 25 are compared by order only, so the test does not fix how a level is
  // scaled to a meter's value.
  EXPECT_GT(p->value[kMPR_AUDIO_METER_1], p->value[kMPR_AUDIO_METER_1 + 7]);
  EXPECT_GT(p->value[kMPR_AUDIO_METER_1 + 7], p->value[kMPR_AUDIO_MIX_RIGHT]);
  EXPECT_GT(p->value[kMPR_AUDIO_MIX_RIGHT], 0);
  EXPECT_EQ(p->value[kMPR_AUDIO_MIX_LEFT], 0);
  levels.count = 60000;
  _MPR_PANE_AUDIO_METERS(p, &levels);  // read no further than its ten entries
  _MPR_PANE_AUDIO_SHOW(p);
  QX_WIND_UPDATE(p->ownWindow);
  EXPECT_TRUE(vexa_test::MatchesGolden(p->ownWindow->view->gdi.pixmap, "tests/devices/golden/device_pane_audio.png"));
}

// At width 340 a part is 30 pixels (340 / 11, rounded down). Meter 1 runs from 4 to 30, and meter
// 8 starts at 4 + 7 * 30 = 214. The two mix meters share the rest, up to 336. The boxes take the
// left and right edges of the meter above them. Width 0 gives a right edge of -4, and the mute box
// is not placed here, so its rectangle stays zero.
TEST(PaneAudioLayout, MetersShareElevenPartsAndTheBoxesSitUnderTheirMeters) {
  struct Case {
    s16 width, element;
    Rect r;
  } cases[] = {
      {340, kMPR_AUDIO_METER_1, {32, 4, 132, 30}},
      {340, s16(kMPR_AUDIO_METER_1 + 7), {32, 214, 132, 240}},
      {340, kMPR_AUDIO_LEFT_FIRST, {134, 4, 150, 30}},
      {340, kMPR_AUDIO_RIGHT_FIRST, {150, 4, 166, 30}},
      {340, s16(kMPR_AUDIO_RIGHT_FIRST + 7), {150, 214, 166, 240}},
      {340, kMPR_AUDIO_MIX_LEFT, {32, 244, 164, 286}},
      {340, kMPR_AUDIO_MIX_RIGHT, {32, 290, 164, 336}},
      {0, kMPR_AUDIO_MIX_RIGHT, {32, 4, 164, -4}},
      {340, kMPR_AUDIO_MUTE, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " element " + std::to_string(c.element));
    Rect r{};
    _MPR_PANE_AUDIO_LAYOUT(c.width, c.element, &r);
    // Compared as vectors, so a failure prints the four edges.
    EXPECT_EQ(std::vector<s16>({r.top, r.left, r.bottom, r.right}),
              std::vector<s16>({c.r.top, c.r.left, c.r.bottom, c.r.right}));
  }
}

TEST_F(PaneWindows, ContextMenusChooseModesStepsClipsAndExtraFeatures) {
  MPR_DEV *d = Device(0xFFFF, 0x40, 0x1 | 0x4);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  ASSERT_NE(p, nullptr);
  // Three open clips, so that the Load menu has a third one to choose.
  Status(p, kMPR_TRANSPORT_IDLE, 3);
  QX_WINDOW *page = Page(p);
  // The effects are polled while events run, since a menu choice and its command arrive in later
  // cycles. The list of actions is tested for being empty before back() is read. The cases build
  // on one another: the mode settings stay in force for the checks after the loop.
  struct Case {
    s16 element;
    u16 item;
    std::function<bool()> done;
    const char *what;
  } cases[] = {
      {kMPR_PANE_LCD, 3, [&] { return p->displayMode == 3; }, "display mode 3"},
      {kMPR_PANE_STEP_FORWARD, 7, [&] { return p->stepSize == 25; }, "step size 25"},
      {kMPR_PANE_SLIDER, 2, [&] { return p->shuttleMode == 2; }, "the position mode"},
      {kMPR_PANE_LOAD, 3, [&] { return p->clipRef == 102u; }, "the third open clip selected"},
      {kMPR_PANE_EXTRAS, 2, [&] { return !mpr_test::R().actions.empty() && mpr_test::R().actions.back().command == kMPR_CMD_RECORD_ON; }, "Record On"},
      {kMPR_PANE_EXTRAS, 6, [&] { return !mpr_test::R().actions.empty() && mpr_test::R().actions.back().command == kMPR_CMD_GET_PROPERTIES; }, "Get Properties"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ContextChoose(page, c.element, c.item);
    EXPECT_TRUE(vexa_test::WaitFor(c.what, c.done, Cycle));
  }
  // With speeds the slider rests at 50. In mode 2 it counts frames from the start, so its rest is
  // 0.
  EXPECT_EQ(QX_ELEMENT_GETVAL(page, kMPR_PANE_SLIDER), 0) << "the position slider starts at the selection's start";
  // The device timecode mode stays disabled: choosing it changes nothing.
  QX_MENU *display = nullptr;
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
    if (e.window == page && e.element == kMPR_PANE_LCD) display = e.menu;
  ASSERT_NE(display, nullptr);
  // Called directly to refresh the items' states without opening the menu.
  _MPR_PANE_CONTEXT_SETUP(p, kMPR_PANE_LCD, display);
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(display, 2));
  // Goes past the menu to the handler itself, which must refuse the disabled item on its own. The
  // 3 chosen in the first case stays.
  _MPR_PANE_CONTEXT_ITEM(p, kMPR_PANE_LCD, 2);
  EXPECT_EQ(p->displayMode, 3);
  // Without record clips, the extras that need them are off.
  p->desc.clipHandling = 0;
  QX_MENU *extras = nullptr;
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
    if (e.window == page && e.element == kMPR_PANE_EXTRAS) extras = e.menu;
  ASSERT_NE(extras, nullptr);
  // The setup goes by the pane's description, so the cleared clip handling shows at once. Record
  // On (item 2) goes off with items 1 and 4, while Get Properties (item 6) needs no record clip
  // and stays on.
  _MPR_PANE_CONTEXT_SETUP(p, kMPR_PANE_EXTRAS, extras);
  EXPECT_EQ(std::vector<u8>({QX_MENU_GET_ITEM_ENABLE(extras, 1), QX_MENU_GET_ITEM_ENABLE(extras, 2),
                             QX_MENU_GET_ITEM_ENABLE(extras, 4), QX_MENU_GET_ITEM_ENABLE(extras, 6)}),
            std::vector<u8>({0, 0, 0, 1}));
}

TEST_F(PaneWindows, TheRecordDialogOpensANamedClipWithItsMaximumAndSendsTheRecordCommands) {
  MPR_DEV *d = Device(0xFFFF, 0, 0x1 | 0x4);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  ASSERT_NE(p, nullptr);
  // The steps are queued before the click that opens the first dialog and run in this order. Item
  // 1 leads to the question for a name, then the record dialog is used again: item 2 turns
  // recording on and item 4 closes the clip.
  Then(kMPR_RECORD_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, kMPR_RECORD_MAX_DURATION);
    // Eight digits, 00:01:00:00: one minute, which arrives below as the out point of the clip's
    // selection.
    Type("00010000");
    ClickItem(w, 1);
  });
  Then(kQX_STDDLG_ASK_STRING_DIALOG, [&](QX_WINDOW *) {
    Type("Take 1");
    Key(kQX_KEY_RETURN);
  });
  Then(kMPR_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 2); });
  Then(kMPR_RECORD_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, 4); });
  ClickItem(Page(p), kMPR_PANE_EXTRAS);
  WaitDialogsDone();
  const std::vector<mpr_test::Seen> sent = Sent();
  std::vector<u16> commands;
  for (const auto &s : sent) commands.push_back(s.command);
  ASSERT_EQ(commands, (std::vector<u16>{kMPR_CMD_OPEN_RECORD, kMPR_CMD_RECORD_ON, kMPR_CMD_CLOSE_RECORD}));
  EXPECT_EQ(sent[0].command, kMPR_CMD_OPEN_RECORD);
  EXPECT_EQ(Str(sent[0].spec.name), "Take 1");
  EXPECT_EQ(sent[0].spec.flags, u32(kMPR_CLIP_NAME2));
  EXPECT_EQ(sent[0].spec.selection.flags & kMPR_SEL_OUT, u32(kMPR_SEL_OUT));
  EXPECT_EQ(sent[0].spec.selection.out.minutes, 1);
  EXPECT_EQ(sent[1].command, kMPR_CMD_RECORD_ON);
  EXPECT_EQ(sent[2].command, kMPR_CMD_CLOSE_RECORD);
}

TEST_F(PaneWindows, TheServerButtonEditsTheDeviceServersSettingsAndOnlyOkStoresThem) {
  MPR_DEV *d = Device(0xFFFF);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  ASSERT_NE(p, nullptr);
  // The setting as it stood. The checks compare with it, so the test does not depend on whether
  // TCP/IP starts on or off.
  const CLS_SERVER_SETUP before = CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup);
  auto toggleTcp = [](QX_WINDOW *w) {
    ASSERT_NE(w->panes, nullptr);
    QX_WINDOW *tcp = QX_PANE_GET_SELECTED_WIND(w->panes);
    ASSERT_NE(tcp, nullptr);
    ClickItem(tcp, 1);
  };
  // The picture is compared inside the step, while the dialog is still open, and the result is
  // checked once it has closed.
  bool matched = false;
  // Toggling and pressing the button are two steps on the same dialog, so the change is made
  // before Cancel or OK comes.
  Then(kPP_DIALOG, toggleTcp);
  Then(kPP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kPP_ITEM_CANCEL); });
  ClickItem(Page(p), kMPR_PANE_SERVER);
  WaitDialogsDone();
  EXPECT_EQ(CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup).transports, before.transports) << "Cancel stores nothing";
  Then(kPP_DIALOG, toggleTcp);
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/devices/golden/device_server_settings.png");
    ClickItem(w, kPP_ITEM_OK);
  });
  ClickItem(Page(p), kMPR_PANE_SERVER);
  WaitDialogsDone();
  EXPECT_TRUE(matched);
  // One bit flipped against the first snapshot. This also shows that the cancelled round left
  // nothing behind: a toggle kept from it would have been undone by this one.
  EXPECT_EQ(CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup).transports, before.transports ^ kCLS_SERVER_TCPIP);
  // The settings are read back from the preferences too, so both the copy in use and the stored
  // one are checked.
  u8 stored[kMPR_SERVER_SETUP_SIZE];
  ASSERT_EQ(FT_PREFS_READ_EX(stored, sizeof stored, QXP("MPR Server Setup"), nullptr, kFT_PATH_PREFERENCES, nullptr,
                             nullptr, 0),
            kFT_PREFS_EXACT);
  EXPECT_EQ(CLS_SERVER_SETUP_GET(stored).transports, before.transports ^ kCLS_SERVER_TCPIP);
}

TEST_F(PaneWindows, AFileDroppedOnLoadIsOpenedAndAListOfTheWrongSizeIsRefused) {
  MPR_DEV *d = Device(0xFFFF);
  ASSERT_NE(d, nullptr);
  MPR_PANE *p = Pane(d, 0);
  MPR_PANE *watching = Pane(d, kMPR_PANE_MONITOR_ONLY);
  ASSERT_TRUE(p && watching);
  // Counts the file drop targets registered for one page; a pane that takes drops has exactly one.
  auto targets = [](QX_WINDOW *page) {
    size_t n = 0;
    for (const QX_DRAG_TARGET &t : _QX_DRAG_TARGETS()) n += t.window == page && t.flavor == kQX_FLAVOR_HFS;
    return n;
  };
  EXPECT_EQ(targets(Page(p)), 1u);
  EXPECT_EQ(targets(Page(watching)), 0u) << "a monitor-only pane takes no drops";
  const std::string file = (std::filesystem::path(settings_.path()) / "Evening News.dv").string();
  // The stream is a temporary, so the file is written and closed before it is dropped.
  std::ofstream(file) << "dv";
  Rect load{};
  QX_ELEMENT_GETPOS(Page(p), kMPR_PANE_LOAD, &load);
  const Point at = Screen(Page(p), s16((load.top + load.bottom) / 2), s16((load.left + load.right) / 2));
  ASSERT_TRUE(_QX_DRAG_DROP_PATHS(p->ownWindow->view->window, at, {file}));
  // Drops are delivered by the asynchronous tasks. The command appears only once the cycles run by
  // NextCommand have reached them.
  const mpr_test::Seen open = NextCommand();
  EXPECT_EQ(open.command, kMPR_CMD_OPEN_PLAY);
  EXPECT_EQ(Str(open.spec.name), "Evening News.dv");
  EXPECT_EQ(open.spec.flags & (kMPR_CLIP_NAME | kMPR_CLIP_PATH), u32(kMPR_CLIP_NAME | kMPR_CLIP_PATH));
  // A list whose files do not fill whole records is not read.
  vexa_test::DrainMessages();
  u8 cut[3] = {};
  QX_DROP_ITEM item;
  item.flavor = kQX_FLAVOR_HFS;
  item.flags = kQX_DROP_DATA_FILES;
  item.data = cut;
  item.size = sizeof cut;
  // Given straight to the drop handler, because _QX_DRAG_DROP_PATHS builds its list from paths and
  // cannot deliver a cut one.
  EXPECT_FALSE(_MPR_PANE_DROP(p, &item, 1));
  EXPECT_TRUE(Sent().empty());
  const std::vector<std::string> logged = vexa_test::DrainMessages();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Dropped file list of wrong size ignored"), logged.end());
  // A device that plays no files takes none.
  p->desc.capabilities &= ~u32(kMPR_CAP_FILES);
  // Decides again about the drop target, from the pane's own description. Only that copy lost the
  // capability; the device still has it.
  _MPR_PANE_UPDATE_DROP(p);
  EXPECT_EQ(targets(Page(p)), 0u);
}

// The fake device server the client's waits serve while the alias configures.
vexa_test::FakeDeviceServer *gFake = nullptr;

TEST_F(PaneWindows, TheAliasConfigurationPicksTheServedDeviceAndRefusesAnAliasOfAnAlias) {
  // SetUp gave the layer the recording driver alone. The remote alias is one of the program's
  // drivers, so these are installed here, and the alias's kind is unregistered at the end of the
  // test.
  MPR_INSTALL();
  // Stands in for the list dialog: it takes the first row and answers 1, or answers 0 for an empty
  // list, as there is no row to take.
  MPR_GUI_SET_LIST_CHOOSER([](ConstStringPtr, u16 *row, u16 count, void *, QX_STDDLG_LIST_DRAWPROC) -> u8 {
    if (!count) return 0;
    *row = 0;  // the first device listed
    return 1;
  });
  // The client waits for its answers on this same thread, so the fake server has to be served from
  // inside the wait, or no answer would come. The clock moves on as well, so that timeouts can run
  // out. gFake is null between the cases.
  _CLS_CLIENT_SET_WAIT_PROC([] {
    _CLS_WAIT_TURN();
    CLK_TEST_ADVANCE_TICKS(15);
    if (gFake) gFake->step();
  });
  // The setup begins with id 3 and the name "Before". A served deck replaces both, an alias is
  // refused with an alert and leaves id 0 with the old name, and a cancelled host dialog changes
  // neither.
  struct Case {
    const char *what;
    u16 kind;     // of the device the server lists
    s16 hostOk;   // the host dialog's button
    u32 id;       // the remote device id afterwards
    const char *name;
    bool alert;
  } cases[] = {
      {"a served deck", 24, 1, 7, "Server 1", false},
      {"an alias", kMPR_KIND_REMOTE_ALIAS, 1, 0, "Before", true},
      {"the host cancelled", 24, 2, 3, "Before", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case, so the messages looked through below belong to this case alone.
    vexa_test::FakeDeviceServer fake;
    ASSERT_TRUE(fake.listen());
    fake.device_kind = c.kind;
    gFake = &fake;
    MPR_DEV_SETUP s{};
    s.kind = kMPR_KIND_REMOTE_ALIAS;
    CLS_ADR_INIT(&s.address);
    s.address.kind = kCLS_KIND_TCPIP;
    STR_SLOT_COPYC(s.address.host, sizeof s.address.host, "127.0.0.1");
    s.address.port = fake.port();
    // Marked as resolved, with the numeric loopback address filled in, so the client has it
    // without a name lookup.
    s.address.resolved = 1;
    s.address.address[0] = 0x7F000001;
    s.remoteDeviceId = 3;
    SetCounted(s.remoteDeviceName, "Before");
    std::string prompt;
    Then(kCLS_SELECT_HOST_DIALOG, [&, c](QX_WINDOW *w) {
      prompt = Title(w, 3);
      ClickItem(w, c.hostOk);
    });
    // Queued only where an alert is due. The check that no steps are left then also shows that the
    // alert came up.
    if (c.alert) Then(kQX_STDDLG_ALERT_DIALOG, [](QX_WINDOW *w) { ClickItem(w, 1); });
    // No device is passed: the configuration works on the setup alone. It answers true for the
    // refused alias and the cancelled host as well, so the outcome has to be read from the setup.
    EXPECT_TRUE(_MPR_DEV_MAIN_REMOTE(nullptr, kMPR_DRV_MSG_CONFIGURE, &s));
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(s.remoteDeviceId, c.id);
    EXPECT_EQ(Str(s.remoteDeviceName), c.name);
    bool asked = false;
    for (const auto &m : fake.received()) asked |= m.first == kMPR_MSG_LIST;
    EXPECT_EQ(asked, c.hostOk == 1) << "the device list is asked for only with a host";
    // Cleared before the fake goes out of scope, because the wait procedure stays installed until
    // after the loop.
    gFake = nullptr;
  }
  _CLS_CLIENT_SET_WAIT_PROC(nullptr);
  MPR_GUI_SET_LIST_CHOOSER(nullptr);
  _CLS_KILL();
  MPR_REGISTER_DRIVER_KIND({.kind = kMPR_KIND_REMOTE_ALIAS, .main = nullptr, .control = nullptr, .forward = nullptr});
}

}  // namespace
