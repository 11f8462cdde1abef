// The device monitor's tree texts and icons following the devices of the tests' driver, the
// monitors window's cells, the device settings dialog's decisions and what it stores, and the
// monitor window itself on the headless window server (its tree, the pane it attaches, a PNG).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../widgets/dialog_fixture.h"
#include "counted.h"
#include "golden_png.h"
#include "mpr_gui_install.h"
#include "mpr_monitor.h"
#include "mpr_test_driver.h"
#include "qx_ntv.h"
#include "qx_pane.h"

namespace {

using vexa_test::SetCounted;
using vexa_test::Str;
using widgets_test::DialogTest;

// MPR_MONITOR_TEXT fills a counted string. The data pointer has to match the row value: a device
// for a player row, a subscriber for a user row, an open clip for a clip row.
std::string Text(u32 value, const void *data) {
  Str255 t;
  MPR_MONITOR_TEXT(value, data, t);
  return Str(t);
}

// Puts the tests' driver and a running layer on top of the dialog fixture, so the monitor windows
// and the settings dialog work on real device records.
class Monitor : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    mpr_test::Install();
    ASSERT_TRUE(MPR_INIT(0));
  }
  // The windows close while the devices they show still exist, and the driver goes only after
  // MPR_KILL has disposed the devices that use it.
  void TearDown() override {
    MPR_MONITOR_CLOSE();
    MPR_MOWI_CLOSE();
    MPR_SET_PREFS_RUNNER(nullptr);
    MPR_KILL();
    mpr_test::Remove();
    DialogTest::TearDown();
  }
  // Returns the newest entry of the list and not the result of the creation, which may be null for
  // a kind without a driver. Only players are opened; an emulator is just listed.
  MPR_DEV *Device(u32 id, const char *name, u16 kind = mpr_test::kTestKind, bool emulator = false) {
    MPR_DEV_SETUP s{};
    s.kind = kind;
    s.deviceId = id;
    SetCounted(s.name, name);
    // A kind without a driver here is listed all the same (and never opened).
    MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, emulator);
    if (d && !emulator) { EXPECT_TRUE(_MPR_DEV_OPEN(d)); }
    auto &list = emulator ? gMPRSYS->emulators : gMPRSYS->players;
    return list.empty() ? nullptr : list.back();
  }
  // The monitor window open with the tree's first device selected: its control pane.
  MPR_PANE *OpenOnFirstDevice() {
    EXPECT_TRUE(MPR_MONITOR_OPEN(false));
    if (!gMPR_MONITOR || !gMPR_MONITOR->tree) return nullptr;
    // Row 0 is the "Media Players" heading, so row 1 is the first device. Selecting it is what
    // attaches the pane.
    _N_TV_SELECT_ROW(gMPR_MONITOR->tree, 1, 1);
    return gMPR_MONITOR->pane;
  }
};

TEST_F(Monitor, TreeTextsAndIconsFollowTheDevices) {
  MPR_DEV *player = Device(1, "Deck");
  MPR_DEV *alias = Device(2, "Alias", kMPR_KIND_REMOTE_ALIAS);
  MPR_DEV *emu = Device(50, "Emu", 6, true);
  ASSERT_TRUE(player && alias && emu);
  EXPECT_EQ(Text(kMPR_TREE_PLAYERS, nullptr), "Media Players");
  EXPECT_EQ(Text(kMPR_TREE_EMULATORS, nullptr), "Emulators");
  EXPECT_EQ(Text(kMPR_TREE_PLAYER, player), "Deck");
  EXPECT_EQ(Text(kMPR_TREE_PLAYER, alias), "Alias");
  EXPECT_EQ(Text(kMPR_TREE_EMULATOR, emu), "Emu");
  // The driver's state changes what the rows say.
  SetCounted(alias->desc.name, "Server 1");
  // Two subscribers appear as "[2]" after the name. Only the first gets a name, for the user row
  // below.
  player->subscribers.resize(2);
  SetCounted(player->subscribers[0].name, "tester");
  // The emulator stores the id of its player. The row text looks that id up and shows the player's
  // name.
  emu->setup.emuPlayerId = 1;
  SetCounted(player->desc.info, "A test deck");
  EXPECT_EQ(Text(kMPR_TREE_PLAYER, alias), "Alias (Server 1 )");
  EXPECT_EQ(Text(kMPR_TREE_PLAYER, player), "Deck [2]");
  EXPECT_EQ(Text(kMPR_TREE_EMULATOR, emu), "Emu attached to \"Deck\"");
  EXPECT_EQ(Text(kMPR_TREE_INFO, player), "A test deck");
  EXPECT_EQ(Text(kMPR_TREE_USER, &player->subscribers[0]), "tester");
  MPR_OPEN_CLIP clip{};
  clip.dev = player;
  SetCounted(clip.spec.name, "Clip 1");
  EXPECT_EQ(Text(kMPR_TREE_CLIP, &clip), "Clip 1");

  // Several kinds share an icon, such as 8 and 31. Kinds 4 and 77 both give 4204, the icon for a
  // kind without one of its own.
  struct Case {
    u16 kind;
    s16 icon;
  } kinds[] = {{1, 4200}, {2, 4201}, {3, 4203}, {14, 4202}, {8, 4207}, {31, 4207}, {17, 4209}, {11, 4214},
               {21, 4212}, {19, 4213}, {24, 4217}, {25, 4215}, {26, 4216}, {27, 4218}, {29, 4219}, {30, 4220},
               {4, 4204},  {77, 4204}};
  for (const Case &c : kinds) {
    SCOPED_TRACE(c.kind);
    player->setup.kind = c.kind;
    EXPECT_EQ(MPR_MONITOR_ICON(kMPR_TREE_PLAYER, player), c.icon);
  }
  // The loop changed the kind of a live device. It is put back so that the device is later
  // disposed with the kind it was created with.
  player->setup.kind = mpr_test::kTestKind;
  alias->desc.kind = 24;
  EXPECT_EQ(MPR_MONITOR_ICON(kMPR_TREE_PLAYER, alias), 4217) << "an alias shows the kind it stands for";
  EXPECT_EQ(MPR_MONITOR_ICON(kMPR_TREE_INFO, player), 4205);
  EXPECT_EQ(MPR_MONITOR_ICON(kMPR_TREE_RECORD_CLIP, &clip), 4206);
  EXPECT_EQ(MPR_MONITOR_ICON(kMPR_TREE_USER, &player->subscribers[0]), 4210);
  EXPECT_EQ(MPR_MONITOR_ICON(kMPR_TREE_EMULATORS, nullptr), 4211);
  // These entries were made by hand, with no client behind them, so they go before the layer
  // stops.
  player->subscribers.clear();
}

// Cells lie 158 apart downwards and 188 across, starting at top 8 and left 4, and even a width of
// 0 gives one column. A width of 400 holds two columns, so slot 7 is row 3, column 1: top 8 + 3 *
// 158 = 482, left 4 + 188 = 192. The display is the label's rectangle less 16 at the top and 2 on
// the other sides.
TEST(MonitorsWindow, SlotsFillAsManyColumnsAsTheWidthHolds) {
  struct Case {
    s16 width;
    u16 slot;
    Rect label, display;
  } cases[] = {
      {100, 0, {8, 4, 158, 188}, {24, 6, 156, 186}},
      {100, 1, {166, 4, 316, 188}, {182, 6, 314, 186}},
      {400, 1, {8, 192, 158, 376}, {24, 194, 156, 374}},
      {400, 2, {166, 4, 316, 188}, {182, 6, 314, 186}},
      {400, 7, {482, 192, 632, 376}, {498, 194, 630, 374}},
      {800, 5, {166, 192, 316, 376}, {182, 194, 314, 374}},
      {0, 3, {482, 4, 632, 188}, {498, 6, 630, 186}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " slot " + std::to_string(c.slot));
    Rect label, display;
    MPR_MOWI_CELL(c.width, c.slot, &label, &display);
    EXPECT_EQ(std::vector<s16>({label.top, label.left, label.bottom, label.right}),
              std::vector<s16>({c.label.top, c.label.left, c.label.bottom, c.label.right}));
    EXPECT_EQ(std::vector<s16>({display.top, display.left, display.bottom, display.right}),
              std::vector<s16>({c.display.top, c.display.left, c.display.bottom, c.display.right}));
  }
}

TEST_F(Monitor, CommandFAndRSendFullScreenToTheFirstVideoDevice) {
  Device(1, "Deck");
  MPR_DEV *video = Device(2, "Video", 2);
  ASSERT_NE(video, nullptr);
  // The second argument says whether the command key is down. F alone is not taken, nor is another
  // letter with the key, so both can go on to other handlers.
  EXPECT_FALSE(_MPR_MOWI_KEY('f', false));
  EXPECT_FALSE(_MPR_MOWI_KEY('x', true));
  EXPECT_TRUE(_MPR_MOWI_KEY('F', true)) << "no driver for kind 2: nothing queued, the key still taken";
  EXPECT_TRUE(_MPR_MOWI_KEY('r', true));
}

// The settings dialog played by a runner that opens it, makes the user's changes and ends it.
std::function<void(MPR_PREFS_FORM *)> gUser;
// Stands in for the window: the open message fills the form, gUser changes it and sends the hits,
// and the hook leaves the outcome in result. It needs no window, so the dialog's decisions can be
// tested alone.
s16 Runner(MPR_PREFS_FORM *f) {
  _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_OPEN, 0);
  if (gUser) gUser(f);
  return f->result;
}

TEST_F(Monitor, TheSettingsDialogStoresTheDeviceSetup) {
  MPR_SET_PREFS_RUNNER(Runner);
  MPR_DEV *d = Device(3, "Deck");
  ASSERT_NE(d, nullptr);
  // Set so that the test can see it cleared: the user unticks the box below and the flag has to
  // leave the stored setup.
  d->setup.flags = kMPR_SETUP_AUTODETECT;
  MPR_DEV_SETUP s = d->setup;
  MPR_PREFS_FORM seen{};
  gUser = [&](MPR_PREFS_FORM *f) {
    // A copy of the form as it was opened, taken before the changes. The checks after the dialog
    // read this copy for the first state of each control.
    seen = *f;
    STR_C2P("Renamed", f->name);
    f->value[kMPR_PREFS_PANE] = 1;
    // Setting the value alone changes nothing else. The hit is what makes the hook work out again
    // which controls are enabled.
    _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, kMPR_PREFS_PANE);
    EXPECT_TRUE(f->enabled[kMPR_PREFS_MONITOR_ONLY]) << "monitor-only follows the pane box";
    f->value[kMPR_PREFS_MONITOR_ONLY] = 1;
    f->value[kMPR_PREFS_AUTODETECT] = 0;
    f->value[kMPR_PREFS_KIND] = MPR_KIND_TO_ITEM(2);  // the popup is off for an existing device
    f->latency[kMPR_LAT_PREROLL] = {0, 0, 5, 0};
    // Item 1 accepts the dialog and stores the form; item 2, used further down, cancels it.
    _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, 1);
  };
  ASSERT_TRUE(_MPR_EDIT_PREFS(&s, d));
  EXPECT_EQ(seen.value[kMPR_PREFS_KIND], MPR_KIND_TO_ITEM(mpr_test::kTestKind));
  EXPECT_FALSE(seen.enabled[kMPR_PREFS_KIND]);
  EXPECT_FALSE(seen.enabled[kMPR_PREFS_MONITOR_ONLY]);
  EXPECT_TRUE(seen.enabled[kMPR_PREFS_SIMULATION]);
  EXPECT_TRUE(seen.enabled[kMPR_PREFS_LATENCY[0]]);
  EXPECT_TRUE(seen.enabled[kMPR_PREFS_DEVICE]);
  EXPECT_EQ(Str(s.name), "Renamed");
  EXPECT_EQ(s.flags, u32(kMPR_SETUP_PANE | kMPR_SETUP_MONITOR_ONLY));
  // The form carried kind 2, but the popup was disabled, so the value is ignored and the device
  // keeps its kind.
  EXPECT_EQ(s.kind, mpr_test::kTestKind);
  EXPECT_EQ(s.latency[kMPR_LAT_PREROLL].seconds, 5);
  // The new name also reaches the description of the live device, not only the setup that was
  // edited.
  EXPECT_EQ(Str(d->desc.name), "Renamed");

  // A new device: the kind is chosen; simulation stays off; Cancel stores nothing.
  MPR_DEV_SETUP fresh{};
  fresh.kind = 14;
  SetCounted(fresh.name, "New Player");
  gUser = [&](MPR_PREFS_FORM *f) {
    seen = *f;
    f->value[kMPR_PREFS_KIND] = MPR_KIND_TO_ITEM(kMPR_KIND_REMOTE_ALIAS);
    _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, 1);
  };
  // A null device means the setup is for a new one. The kind may then be chosen, while simulation
  // cannot be switched on yet.
  ASSERT_TRUE(_MPR_EDIT_PREFS(&fresh, nullptr));
  EXPECT_TRUE(seen.enabled[kMPR_PREFS_KIND]);
  EXPECT_FALSE(seen.enabled[kMPR_PREFS_SIMULATION]);
  EXPECT_FALSE(seen.enabled[kMPR_PREFS_LATENCY[13]]);
  EXPECT_EQ(fresh.kind, kMPR_KIND_REMOTE_ALIAS);
  gUser = [](MPR_PREFS_FORM *f) {
    STR_C2P("Never", f->name);
    _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, 2);
  };
  EXPECT_FALSE(_MPR_EDIT_PREFS(&fresh, nullptr));
  EXPECT_EQ(Str(fresh.name), "New Player");
}

TEST_F(Monitor, TheSettingsDialogWindowStoresWhatTheUserSets) {
  MPR_SET_PREFS_RUNNER(_MPR_PREFS_RUN_DIALOG);
  MPR_DEV *d = Device(4, "Deck");
  ASSERT_NE(d, nullptr);
  MPR_DEV_SETUP s = d->setup;
  // Two frames of latency have to appear in the field as "00:00:00:02" and be read back as two
  // frames, which checks both conversions.
  s.latency[kMPR_LAT_PLAY] = {0, 0, 0, 2};
  std::string name, play;
  // Each flag starts as the opposite of what is expected, so a step that does not run makes the
  // test fail.
  bool kindEnabled = true, monitorOnlyBefore = true, monitorOnlyAfter = false;
  bool matched = false;
  Then(kMPR_PREFS_DIALOG, [&](QX_WINDOW *w) {
    name = FieldText(w, kMPR_PREFS_NAME);
    play = FieldText(w, kMPR_PREFS_LATENCY[kMPR_LAT_PLAY]);
    kindEnabled = Enabled(w, kMPR_PREFS_KIND);
    monitorOnlyBefore = Enabled(w, kMPR_PREFS_MONITOR_ONLY);
    QX_WIND_SETFOCUS(w, kMPR_PREFS_NAME);
    // Ten backspaces are more than the four letters of "Deck", so the field is empty before the
    // new name is typed.
    for (int k = 0; k < 10; ++k) Key(8);
    Type("Studio A");
    ClickItem(w, kMPR_PREFS_PANE);
  });
  // The second step sees the dialog after the click on the pane box, compares its picture and then
  // accepts it.
  Then(kMPR_PREFS_DIALOG, [&](QX_WINDOW *w) {
    monitorOnlyAfter = Enabled(w, kMPR_PREFS_MONITOR_ONLY);
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/devices/golden/device_settings.png");
    ClickItem(w, 1);
  });
  ASSERT_TRUE(_MPR_EDIT_PREFS(&s, d));
  EXPECT_EQ(name, "Deck");
  EXPECT_EQ(play, "00:00:00:02");
  EXPECT_FALSE(kindEnabled) << "an existing device keeps its kind";
  EXPECT_FALSE(monitorOnlyBefore);
  EXPECT_TRUE(monitorOnlyAfter);
  EXPECT_TRUE(matched);
  EXPECT_EQ(Str(s.name), "Studio A");
  // Monitor-only became available but was not ticked, so only the pane flag is stored.
  EXPECT_EQ(s.flags, u32(kMPR_SETUP_PANE));
  EXPECT_EQ(s.latency[kMPR_LAT_PLAY].frames, 2);
  EXPECT_EQ(s.kind, mpr_test::kTestKind);
}

TEST_F(Monitor, TheControlPaneShowsAPlayingDevice) {
  // Set before the device is created, so that the pane finds a player able to play and eject. With
  // the default script the Play button stays disabled.
  mpr_test::R().script.capabilities = 0xFFFF;
  mpr_test::R().script.features = 0x10;
  MPR_DEV *deck = Device(1, "Playing Deck");
  ASSERT_NE(deck, nullptr);
  MPR_PANE *p = OpenOnFirstDevice();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->deviceId, 1u);
  // The device plays: its status reaches the pane through the layer's broadcast.
  deck->status.current = {10, 0, 12, 5};
  // Changes the status only in the layer. The idle pass on the next line is what broadcasts it to
  // the pane.
  _MPR_DEV_MODIFY_STATUS(deck, 0x2, true);
  _MPR_IDLE(nullptr);
  EXPECT_EQ(p->value[kMPR_PANE_PLAY], 1);
  EXPECT_TRUE(Enabled(p->page, kMPR_PANE_PLAY));
  EXPECT_TRUE(Enabled(p->page, kMPR_PANE_EJECT));
  EXPECT_EQ(QX_ELEMENT_GETVAL(p->page, kMPR_PANE_SLIDER), 50);
  // A click on Play goes to the device through the page.
  const size_t before = mpr_test::R().actions.size();
  QX_WIND_HIT_ELEMENT(p->page, kMPR_PANE_PLAY);
  ASSERT_EQ(mpr_test::R().actions.size(), before + 1);
  EXPECT_EQ(mpr_test::R().actions.back().command, kMPR_CMD_PLAY);
  // The window and the pane's page are drawn separately, and both have to be up to date before the
  // picture is compared.
  QX_WIND_UPDATE(gMPR_MONITOR->window);
  QX_WIND_UPDATE(p->page);
  EXPECT_TRUE(vexa_test::MatchesGolden(gMPR_MONITOR->window->view->gdi.pixmap, "tests/devices/golden/device_pane.png"));
}

TEST_F(Monitor, ARemovedDeviceLetsGoOfThePaneAndLeavesTheTree) {
  MPR_DEV *deck = Device(1, "Deck");
  Device(2, "Second Deck");
  ASSERT_NE(deck, nullptr);
  MPR_PANE *p = OpenOnFirstDevice();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->deviceId, 1u);
  // The device is disposed while the pane is attached to it and the tree has a row for it. Both
  // have to drop it at once, because no idle pass runs before the checks.
  _MPR_DEV_DISPOSE_ONE(deck, false);
  EXPECT_EQ(p->deviceId, 0u) << "the pane let the device go";
  std::vector<std::string> rows;
  // Each row's text is read through the item's data pointer, so a row left behind would read the
  // disposed device.
  for (const N_TV_VISIBLE &v : gMPR_MONITOR->tree->visible) rows.push_back(Text(v.item->value, v.item->data));
  EXPECT_EQ(rows, (std::vector<std::string>{"Media Players", "Second Deck", "Emulators"}));
  // Repaints once more, so the drawing also has to manage without the device.
  QX_WIND_UPDATE(gMPR_MONITOR->window);
}

TEST(KindMenu, KindsAndMenuItemsMapBothWays) {
  // Kinds that have a menu item. The gaps in the sequence are left out on purpose here; kind 4 is
  // checked below as one without an item.
  const u16 kinds[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31};
  std::vector<u16> items;
  for (u16 k : kinds) {
    const u16 item = MPR_KIND_TO_ITEM(k);
    EXPECT_NE(item, 0) << k;
    EXPECT_EQ(MPR_ITEM_TO_KIND(item), k);
    items.push_back(item);
  }
  // adjacent_find only sees equal neighbours, so the items are sorted first to bring duplicates
  // together.
  std::sort(items.begin(), items.end());
  EXPECT_EQ(std::adjacent_find(items.begin(), items.end()), items.end()) << "one item a kind";
  // 0 is the answer for no match in both directions, which is why the loop above refuses it as an
  // item.
  EXPECT_EQ(MPR_KIND_TO_ITEM(4), 0);
  EXPECT_EQ(MPR_ITEM_TO_KIND(3), 0) << "item 3 is no kind";
}

TEST_F(Monitor, TheMonitorWindowShowsTheTreeAndSelectingAPlayerAttachesThePane) {
  MPR_DEV *deck = Device(1, "Deck");
  Device(2, "Second Deck");
  Device(50, "Emu", 6, true);
  ASSERT_NE(deck, nullptr);
  SetCounted(deck->desc.info, "A test deck");
  ASSERT_TRUE(MPR_MONITOR_OPEN(false));
  ASSERT_NE(gMPR_MONITOR, nullptr);
  QX_WINDOW *w = gMPR_MONITOR->window;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Str(w->view->title), "Media Player Status");
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(w->view));
  N_TREEVIEW *tv = gMPR_MONITOR->tree;
  ASSERT_NE(tv, nullptr);
  // The visible rows from top to bottom. Both headings are there, each followed by its devices in
  // the order they were created.
  std::vector<std::string> rows;
  for (const N_TV_VISIBLE &v : tv->visible) rows.push_back(Text(v.item->value, v.item->data));
  EXPECT_EQ(rows, (std::vector<std::string>{"Media Players", "Deck", "Second Deck", "Emulators", "Emu"}));
  // Selecting the second row (the first deck) attaches the control pane to it.
  _N_TV_SELECT_ROW(tv, 1, 1);
  ASSERT_NE(gMPR_MONITOR->pane, nullptr);
  EXPECT_EQ(gMPR_MONITOR->pane->deviceId, 1u);
  EXPECT_EQ(Str(gMPR_MONITOR->pane->title), "Deck");
  EXPECT_EQ(gMPR_MONITOR->pane->active, 1) << "the device's status is shown";
  ASSERT_NE(gMPR_MONITOR->audio, nullptr);
  EXPECT_EQ(gMPR_MONITOR->audio->deviceId, 1u) << "the audio pane follows the selection too";
  EXPECT_EQ(Str(gMPR_MONITOR->audio->ownWindow->view->title), "Deck - Audio");
  EXPECT_TRUE(Enabled(gMPR_MONITOR->pane->page, kMPR_PANE_STOP));
  // The default script gives no play capability, so only Stop can be used. The pane follows what
  // the driver reports and not the kind of the device.
  EXPECT_FALSE(Enabled(gMPR_MONITOR->pane->page, kMPR_PANE_PLAY)) << "the test device cannot play";
  // The tree is drawn again after the selection, then the window and the page, so that the picture
  // shows the selected row beside its pane.
  N_RV_REDRAW(&tv->rv);
  QX_WIND_UPDATE(w);
  QX_WIND_UPDATE(gMPR_MONITOR->pane->page);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/devices/golden/device_monitor.png"));
}

}  // namespace
