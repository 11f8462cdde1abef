// The station clock's monitor and preference panel, and the timecode reader's panel, driven
// as their windows would drive them: the monitor's elements on each idle pass (the lamps
// going out 3 s later on the test clock), the panels' elements from and to the stored
// settings, and which dialog each button opens. Their item lists in the program's resources
// are checked against the elements used.
#include <gtest/gtest.h>

#include "../comm/serial_fixture.h"
#include "../gui/headless_views.h"
#include "app_resources.h"
#include "connect_dlgs.h"
#include "golden_png.h"
#include "qx_view_layer.h"
#include "rtc.h"

namespace {

using namespace vexa_test;

struct Asked {
  std::string dialog, title;
  const u8 *address = nullptr;
};
std::vector<Asked> gAsked;
bool gConfirm = true;
s16 gVariantChosen = 0;

const TC100_PANEL_PROCS kPanels = {
    .Run = [](ConstStringPtr title, TC100_PREFS_FORM *form, TC100_SETTINGS *settings) {
      gAsked.push_back({"reader", Str(title)});
      _TC100_EDIT_PREFS(form, kC_DLG_MSG_OPEN, 0, settings);
      form->variant = u16(gVariantChosen);
      if (gConfirm) _TC100_EDIT_PREFS(form, kC_DLG_MSG_PAGE_OK, 0, settings);
      return gConfirm;
    },
    .SelectHost = [](u8 *address, ConstStringPtr title) {
      gAsked.push_back({"host", Str(title), address});
      return true;
    },
};

class ClockWindows : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    RTC_SET_CLIENT_PROCS(nullptr);
    TC100_SET_PANEL_PROCS(&kPanels);
    gAsked.clear();
    gConfirm = true;
  }
  void TearDown() override {
    _RTC_TEST_RESET();
    _TC100_TEST_RESET();
    SerialTest::TearDown();
  }
};

TEST_F(ClockWindows, TheMonitorShowsTheClockAndItsLampsForThreeSeconds) {
  RTC_SETTINGS s{};
  s.source[0] = s.source[1] = s.source[2] = kRTC_SOURCE_LOCAL;
  RTC_CLOCK *clock = RTC_NEW(&s);
  ASSERT_NE(clock, nullptr);
  QXT_TIME now;
  RTC_GET_TIME(clock, &now);
  RTC_MONITOR_VIEW v{};
  _RTC_MONITOR_IDLE(clock, &v);
  EXPECT_EQ(SMPTE_TO_WORD(v.time), SMPTE_TO_WORD(now.time));
  EXPECT_EQ(v.day, now.day);
  EXPECT_EQ(v.dayChanged, 1);
  EXPECT_EQ(v.offsetLamp + v.errorLamp + v.synced, 0);
  _RTC_MONITOR_IDLE(clock, &v);
  EXPECT_EQ(v.dayChanged, 0);  // the date field is set only when the day changes

  clock->offsetChanged = 1;
  clock->error = 1;
  clock->synced = 1;
  clock->offsetFrames = 42;
  clock->passesLastSecond = 1234;
  clock->readerInterval = 40000;
  _RTC_MONITOR_IDLE(clock, &v);
  EXPECT_EQ(v.offsetLamp, 1);
  EXPECT_EQ(v.errorLamp, 1);
  EXPECT_EQ(v.synced, 1);
  EXPECT_EQ(v.offsetFrames, 42u);
  EXPECT_EQ(v.passes, 1234u);
  EXPECT_EQ(v.response, 0u);
  EXPECT_EQ(v.readerInterval, 40000u);
  EXPECT_EQ(clock->offsetChanged + clock->error, 0);  // the monitor took both
  CLK_TEST_ADVANCE_TICKS(179);
  _RTC_MONITOR_IDLE(clock, &v);
  EXPECT_EQ(v.offsetLamp + v.errorLamp, 2);
  CLK_TEST_ADVANCE_TICKS(1);
  _RTC_MONITOR_IDLE(clock, &v);
  EXPECT_EQ(v.offsetLamp + v.errorLamp, 0);

  // A click on the error lamp clears the indication; 2, 3 and 7 get no standard handling.
  clock->error = 1;
  EXPECT_TRUE(_RTC_MONITOR_CLICK(clock, 3));
  EXPECT_EQ(clock->error, 0);
  EXPECT_TRUE(_RTC_MONITOR_CLICK(clock, 2));
  EXPECT_TRUE(_RTC_MONITOR_CLICK(clock, 7));
  EXPECT_FALSE(_RTC_MONITOR_CLICK(clock, 5));
}

TEST_F(ClockWindows, ThePanelEditsTheStoredSettings) {
  RTC_SETTINGS s{};
  s.options = kRTC_OPT_MONITOR | kRTC_OPT_FIXED_DATE | 0x100;  // 0x100: no box of its own
  s.source[0] = kRTC_SOURCE_LOCAL;
  s.source[1] = s.source[2] = kRTC_SOURCE_MASTER;
  s.reader.variant = kTC100_VARIANT_LINE;
  RTC_PREFS_FORM f{};
  ASSERT_TRUE(_RTC_EDIT_PREFS(&f, kC_DLG_MSG_OPEN, 0, &s));
  EXPECT_EQ(std::vector<u16>(f.value + 1, f.value + 12),
            (std::vector<u16>{1, kRTC_SOURCE_LOCAL, kRTC_SOURCE_MASTER, kRTC_SOURCE_MASTER, 0, 0, 0, 0, 1, 0, 0}));

  // The user: the monitor off, the jump watch and the clock source on, the reader as the
  // second and third source.
  f.value[1] = 0;
  f.value[8] = 1;
  f.value[10] = 1;
  f.value[3] = f.value[4] = kRTC_SOURCE_TC_READER;
  // Buttons go by what the popups show now: 6 the reader's dialog, 5 the master's address.
  gVariantChosen = kTC100_VARIANT_MIRANDA_LR;
  _RTC_EDIT_PREFS(&f, kC_DLG_MSG_HIT, 6, &s);
  _RTC_EDIT_PREFS(&f, kC_DLG_MSG_HIT, 5, &s);
  f.value[4] = kRTC_SOURCE_MASTER;
  _RTC_EDIT_PREFS(&f, kC_DLG_MSG_HIT, 7, &s);
  ASSERT_EQ(gAsked.size(), 3u);
  EXPECT_EQ(gAsked[0].dialog + " " + gAsked[0].title, "reader TC Reader Settings:");
  EXPECT_EQ(gAsked[1].dialog + " " + gAsked[1].title, "host Setup Connection:");
  EXPECT_EQ(gAsked[1].address, s.master);
  EXPECT_EQ(gAsked[2].dialog, "host");
  EXPECT_EQ(s.reader.variant, kTC100_VARIANT_MIRANDA_LR);
  f.value[4] = kRTC_SOURCE_TC_READER;
  EXPECT_EQ(s.options, kRTC_OPT_MONITOR | kRTC_OPT_FIXED_DATE | 0x100u);  // nothing before OK

  ASSERT_TRUE(_RTC_EDIT_PREFS(&f, kC_DLG_MSG_PAGE_OK, 0, &s));
  EXPECT_EQ(s.options, kRTC_OPT_CLOCK_SOURCE | kRTC_OPT_FIXED_DATE | kRTC_OPT_JUMP_WATCH | 0x100u);
  EXPECT_EQ(s.source[1], kRTC_SOURCE_TC_READER);
  EXPECT_EQ(s.source[2], kRTC_SOURCE_TC_READER);
  // As stored in the "Setup" record and read back.
  u8 stored[kRTC_SETTINGS_SIZE];
  RTC_SETTINGS_ENCODE(&s, stored);
  RTC_SETTINGS back{};
  RTC_SETTINGS_DECODE(stored, &back);
  EXPECT_EQ(back.options, s.options);
  EXPECT_EQ(std::vector<s16>(back.source, back.source + 3), std::vector<s16>(s.source, s.source + 3));
  EXPECT_EQ(back.reader.variant, kTC100_VARIANT_MIRANDA_LR);
  EXPECT_EQ(_RTC_EDIT_PREFS(&f, kC_DLG_MSG_HIT, 9, &s), 0);  // a check box: standard handling
}

TEST_F(ClockWindows, TheReadersPanelChangesTheSettingsOnlyOnOK) {
  TC100_SETTINGS s{};
  s.variant = kTC100_VARIANT_POLLED;
  gVariantChosen = kTC100_VARIANT_GENERATOR;
  gConfirm = false;
  TC100_EDIT_PREFS(&s);
  EXPECT_EQ(s.variant, kTC100_VARIANT_POLLED);
  gConfirm = true;
  TC100_EDIT_PREFS(&s);
  EXPECT_EQ(s.variant, kTC100_VARIANT_GENERATOR);

  TC100_PREFS_FORM f{};
  _TC100_EDIT_PREFS(&f, kC_DLG_MSG_OPEN, 0, &s);
  EXPECT_EQ(f.variant, kTC100_VARIANT_GENERATOR);
  gAsked.clear();
  EXPECT_TRUE(_TC100_EDIT_PREFS(&f, kC_DLG_MSG_HIT, 2, &s));
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].title, "Setup Connection:");
  EXPECT_EQ(gAsked[0].address, s.address);
  EXPECT_EQ(_TC100_EDIT_PREFS(&f, kC_DLG_MSG_HIT, 1, &s), 0);
}

TEST_F(ClockWindows, TheItemListsHaveTheElementsUsed) {
  const s16 app = OpenAppResources();
  ASSERT_GT(app, 0);
  using gui_test::ExpectItemKinds;
  ExpectItemKinds(kRTC_MONITOR_DIALOG, 10,
                  {{1, kQX_DITL_KIND_USER}, {2, kQX_DITL_KIND_CHECKBOX}, {3, kQX_DITL_KIND_CHECKBOX},
                   {4, kQX_DITL_KIND_CHECKBOX}});
  ExpectItemKinds(kRTC_PANEL_DITL, 11,
                  {{1, kQX_DITL_KIND_CHECKBOX},
                   {2, kQX_DITL_KIND_USER},
                   {4, kQX_DITL_KIND_USER},
                   {5, kQX_DITL_KIND_BUTTON},
                   {7, kQX_DITL_KIND_BUTTON},
                   {8, kQX_DITL_KIND_CHECKBOX},
                   {11, kQX_DITL_KIND_CHECKBOX}});
  ExpectItemKinds(kTC100_PANEL_DITL, 2, {{1, kQX_DITL_KIND_USER}, {2, kQX_DITL_KIND_BUTTON}});
  auto *dlog = static_cast<QX_DLOG *>(GET_RESOURCE(FOURCC("DLOG"), kRTC_MONITOR_DIALOG));
  ASSERT_NE(dlog, nullptr);
  EXPECT_EQ(Str(dlog->title), "Real-Time-Clock");
  DISPOSE_RESOURCE(dlog);
  CloseResFile(app);
}

// The monitor as a window of the headless window server, in the built-in bitmap font.
class MonitorWindow : public ClockWindows {
 protected:
  void SetUp() override {
    ClockWindows::SetUp();
    gui_test::StartHeadlessViews(Rect{0, 0, 300, 320});
    app_ = OpenAppResources();
    ASSERT_GT(app_, 0);
  }
  void TearDown() override {
    _RTC_TEST_RESET();
    gui_test::StopHeadlessViews();
    if (app_ > 0) CloseResFile(app_);
    ClockWindows::TearDown();
  }
  // A click at a point of the window's content, as the window server hands it over.
  s32 Click(QX_VIEW *v, s16 dv, s16 dh) {
    u16 left, top;
    QX_VIEW_GET_POS(v, &left, &top);
    const Point p{s16(top + dv), s16(left + dh)};
    WM_INJECT_MOUSE_UP(p);
    return _QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_CONTENT, v->window, p);
  }
  s16 app_ = -1;
};

TEST_F(MonitorWindow, TheMonitorWindowShowsTheStationClock) {
  RTC_SETTINGS s{};
  s.options = kRTC_OPT_MONITOR;
  s.source[0] = s.source[1] = s.source[2] = kRTC_SOURCE_LOCAL;
  RTC_CLOCK *clock = RTC_NEW(&s);
  ASSERT_NE(clock, nullptr);
  QX_VIEW *v = clock->monitor;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Str(v->title), "Real-Time-Clock");
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(v));
  QX_VIEW_SET_POS_EXTENDED(v, 20, 40, 0);

  // The error indication cleared by a click on its lamp never lights it; the offset's does.
  clock->error = 1;
  EXPECT_EQ(Click(v, 55, 120), 0);
  EXPECT_EQ(clock->error, 0);
  clock->offsetChanged = 1;
  clock->synced = 1;
  clock->offsetFrames = 25;
  clock->passesLastSecond = 120;
  clock->readerInterval = 40000;
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);  // the "RTC" pass redraws what changed
  EXPECT_EQ(clock->shown.offsetLamp, 1);
  EXPECT_EQ(clock->shown.errorLamp, 0);
  GWorldPtr screen = WM_COMPOSE_SCREEN(0);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(MatchesGolden(&screen->pixmap, "tests/devices/golden/rtc_monitor.png"));
  DisposeGWorld(screen);
}

}  // namespace
