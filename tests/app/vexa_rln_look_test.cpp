// The program's dialogs as they are laid out when they open: every item lies inside its window
// and no two items cover each other unless one holds the other (a group box and its fields, a
// list and its own scroll bar and buttons, a colour picker and its fields), and none that can be
// pressed lies under a resizable window's grow box, as opened and once sized by the mouse. What
// an item covers is what it draws: a number field's step arrows and a field's title above it count.
#include <functional>
#include <string>
#include <vector>

#include "../devices/mpr_test_driver.h"
#include "../widgets/dialog_fixture.h"
#include "../zeb/zeb_fixture.h"
#include "../zeb/zeb_ui_fixture.h"
#include "hid.h"
#include "hifd.h"
#include "mpr_monitor.h"
#include "qx_core_error.h"
#include "qx_msgwind.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_nrowv.h"
#include "qx_pane.h"
#include "qx_ppanel.h"
#include "qx_view_layer.h"
#include "cls_dlgs.h"
#include "cls_pad_stats.h"
#include "cls_server.h"
#include "mpr_gui_install.h"
#include "mpr_pane.h"
#include "connect_dlgs.h"
#include "qx_menus.h"
#include "serial.h"
#include "qx_apbe_edit.h"
#include "qx_fp.h"
#include "qx_log_settings.h"
#include "qx_ncolp.h"
#include "qx_stddlg_objurl.h"
#include "rtc.h"
#include "wait.h"
#include "wm.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_index.h"
#include "zeb_query.h"
#include "zeb_settings_dialogs.h"
#include "zeb_ui_list.h"
#include "zeb_ui_monitor.h"
#include "zeb_ui_query.h"
#include "zeb_ui_record.h"
#include "vexa_rln_prefs.h"
#include "vexa_rln_window.h"

namespace {

using widgets_test::DialogTest;

bool Empty(const Rect &r) { return r.right <= r.left || r.bottom <= r.top; }
bool Inside(const Rect &in, const Rect &out) {
  return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}
bool Meet(const Rect &a, const Rect &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
std::string Text(const Rect &r) {
  return "{" + std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right) + "}";
}

struct Item {
  u16 index, linked;
  Rect drawn;
};


// The faults of items drawn in a content rectangle, one line each; empty when it is sound.
std::vector<std::string> ItemFaults(const Rect &content, const std::vector<Item> &items) {
  std::vector<std::string> faults;
  for (size_t a = 0; a < items.size(); ++a) {
    const Item &x = items[a];
    if (!Inside(x.drawn, content))
      faults.push_back("item " + std::to_string(x.index) + " " + Text(x.drawn) + " outside " + Text(content));
    for (size_t b = a + 1; b < items.size(); ++b) {
      const Item &y = items[b];
      const bool family = x.linked == y.index || y.linked == x.index || (x.linked && x.linked == y.linked);
      if (family || !Meet(x.drawn, y.drawn) || Inside(x.drawn, y.drawn) || Inside(y.drawn, x.drawn)) continue;
      faults.push_back("items " + std::to_string(x.index) + " " + Text(x.drawn) + " and " + std::to_string(y.index) +
                       " " + Text(y.drawn) + " overlap");
    }
  }
  return faults;
}

// The grow box takes the 15-pixel square in the bottom right corner of a window that can be
// sized: an enabled item there is drawn over and cannot be pressed, the press sizes the window.
// A list counts by its rows, its bars and buttons are items of their own; a pane's host counts
// by the items of its page.
std::vector<std::string> GrowBoxFaults(QX_WINDOW *w, u16 width, u16 height, const std::vector<Item> &items) {
  std::vector<std::string> faults;
  if (!(w->view->kind & kQX_VIEW_KIND_GROW)) return faults;
  const Rect box{s16(height - 15), s16(width - 15), s16(height), s16(width)};
  for (const Item &x : items) {
    const QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, x.index);
    bool host = false;
    for (QX_PANE *p = w->panes; p; p = reinterpret_cast<QX_PANE *>(p->links.next)) host |= p->hostIndex == x.index;
    const Rect drawn = e->kind == kQX_ELEM_KIND_ROW_VIEW ? e->bounds : x.drawn;
    if (!host && (e->flags & kQX_ELEM_FLAG_ENABLED) && Meet(drawn, box))
      faults.push_back("item " + std::to_string(x.index) + " " + Text(drawn) + " under the grow box " + Text(box));
  }
  return faults;
}

// The faults of a window's layout.
std::vector<std::string> LayoutFaults(QX_WINDOW *w) {
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  std::vector<Item> items;
  for (u16 i = 1; i < 1100; ++i) {
    const QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, i);
    if (!e || !(e->flags & kQX_ELEM_FLAG_VISIBLE)) continue;
    const Rect r = Empty(e->eraseRect) ? e->bounds : e->eraseRect;
    if (!Empty(r)) items.push_back({e->index, e->linkedIndex, r});
  }
  // A colour picker places its three fields beside its swatch: they are its own, but keep off
  // the swatch.
  std::vector<std::string> swatchFaults;
  for (const Item &p : items) {
    const QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, p.index);
    if (e->kind != kQX_ELEM_KIND_COLOR_PICKER || !e->widget) continue;
    const auto *picker = static_cast<const N_COLORPICKER *>(e->widget);
    for (Item &f : items) {
      if (f.index != picker->redIndex && f.index != picker->greenIndex && f.index != picker->blueIndex) continue;
      f.linked = p.index;
      if (Meet(f.drawn, e->bounds))
        swatchFaults.push_back("field " + std::to_string(f.index) + " " + Text(f.drawn) + " covers the swatch " +
                               Text(e->bounds) + " of " + std::to_string(p.index));
    }
  }
  std::vector<std::string> faults = ItemFaults(Rect{0, 0, s16(height), s16(width)}, items);
  faults.insert(faults.end(), swatchFaults.begin(), swatchFaults.end());
  for (const std::string &f : GrowBoxFaults(w, width, height, items)) faults.push_back(f);
  return faults;
}

// The station clock's monitor draws its item list itself: each item covers its rectangle and
// its text, and a text wider than its item would not show.
std::vector<std::string> ClockMonitorFaults(RTC_CLOCK *clock) {
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(clock->monitor, &width, &height);
  std::vector<Item> items;
  std::vector<std::string> faults;
  const u32 count = MEM_DB_OBJCOUNT(clock->monitorItems, sizeof(QX_DITL_ITEM));
  for (u16 i = 1; i <= count; ++i) {
    Rect drawn = clock->monitorItems[i - 1].bounds, text{};
    if (_RTC_MONITOR_TEXT_RECT(clock, s16(i), &text)) {
      if (!Inside(text, drawn)) faults.push_back("item " + std::to_string(i) + "'s text " + Text(text) + " cut");
      DRW_UNIONRECT(&drawn, &text, &drawn);
    }
    items.push_back({i, 0, drawn});
  }
  for (const std::string &f : ItemFaults(Rect{0, 0, s16(height), s16(width)}, items)) faults.push_back(f);
  return faults;
}

// The window after the user dragged its grow box to that content size.
QX_WINDOW *Grown(QX_WINDOW *w, s16 height, s16 width) {
  if (!w) return nullptr;
  _QX_VIEW_APPLY_GROW(w->view, height, width);
  u16 now = 0;
  QX_VIEW_GET_SIZE(w->view, &now, nullptr);
  EXPECT_EQ(now, u16(width)) << "the window took the width it was dragged to";
  return w;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

class Look : public DialogTest {
 protected:
  void TearDown() override {
    VEXA_RLN_SET_WINDOW_PROCS(nullptr);
    gRLNDATA = nullptr;
    _N_RV_KILL();  // the lists' measuring context holds pens of this test's views
    DialogTest::TearDown();
  }
  // A window as it opened: laid out soundly, the pages its panes show too, and titled.
  static void ExpectSound(QX_WINDOW *w) {
    ASSERT_NE(w, nullptr);
    std::vector<std::string> faults = LayoutFaults(w);
    for (QX_PANE *pane = w->panes; pane; pane = reinterpret_cast<QX_PANE *>(pane->links.next))
      if (QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(pane))
        for (const std::string &f : LayoutFaults(page))
          faults.push_back("page of item " + std::to_string(pane->hostIndex) + ": " + f);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    EXPECT_FALSE(WM_GET_TITLE(w->view->window).empty());
  }
  // The same of the modal dialog `open` runs, then cancelled.
  void ExpectSoundDialog(const std::function<void()> &open) {
    bool opened = false;
    Next([&](QX_WINDOW *w) {
      opened = true;
      ExpectSound(w);
      QX_DLG_DONE(w, 0);  // as Cancel
    });
    open();
    EXPECT_TRUE(opened);
  }
  RLN_DATA d_{};
};

TEST_F(Look, EveryPreferencesPanelFitsItsAreaAboveTheButtons) {
  for (int k = 0; k < kRLN_TIMING_COUNT; ++k) d_.timings[k] = kRLN_TIMING_DEFAULTS[k];
  std::vector<std::string> pages;
  std::vector<std::string> faults;
  u16 height = 0;
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    auto *set = static_cast<PP_PANELS *>(w->hookData);
    ASSERT_NE(set, nullptr);
    for (s16 k = 0; k < set->count; ++k) {
      N_RV_SELECT_ITEM(&set->list, u32(k));
      pages.push_back(pstr::text(set->panels[size_t(k)].name));
      for (const std::string &f : LayoutFaults(w)) faults.push_back(pages.back() + ": " + f);
      if (!set->panels[size_t(k)].icon) faults.push_back(pages.back() + ": no icon over its name");
    }
    u16 width = 0;
    QX_VIEW_GET_SIZE(w->view, &width, &height);
    ClickItem(w, kPP_ITEM_CANCEL);
  });
  VEXA_RLN_RUN_PREFERENCES(&d_);
  EXPECT_EQ(pages, (std::vector<std::string>{"Timings", "RTC", "MXF"}));
  EXPECT_TRUE(faults.empty()) << Joined(faults);
  EXPECT_LT(height, 300) << "the dialog ends 10 pixels below its list, as it lays itself out";
}

TEST_F(Look, ThePresetAndMonitorEditorsLayTheirItemsApart) {
  const struct {
    const char *name;
    s16 dialog;
  } cases[] = {{"preset", 2802}, {"monitor", 2804}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults;
    Then(c.dialog, [&](QX_WINDOW *w) {
      faults = LayoutFaults(w);
      ClickItem(w, 2);
    });
    RLN_PRESET p{};
    RLN_MONITOR m{};
    if (c.dialog == 2802)
      _VEXA_RLN_EDIT_SETUP(&p);
    else
      _VEXA_RLN_EDIT_SETUP2(&m);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
  }
}

}  // namespace

namespace {

// Text moved only as far as it must to stay readable on its ground (the rows themselves are
// read off the X server in the program's own tests).
TEST_F(Look, ErrorRowsKeepAReadableContrastOnTheirBackground) {
  // The mixing itself: a readable colour stays, others move only as far as they must.
  const RGBColor black{0, 0, 0}, white{65535, 65535, 65535}, grey{0x5050, 0x5050, 0x5050};
  EXPECT_EQ(GDI_RGB_READABLE(black, white).red, 0);
  EXPECT_NEAR(GDI_RGB_CONTRAST(black, white), 21.0, 0.01);
  const RGBColor lifted = GDI_RGB_READABLE(RGBColor{65535, 0, 0}, grey);
  EXPECT_GE(GDI_RGB_CONTRAST(lifted, grey), 4.5);
  EXPECT_LT(GDI_RGB_CONTRAST(lifted, grey), 5.5) << "no lighter than it needs";
}

}  // namespace

namespace {

// The standard dialogs the program opens: their own items, page hosts included.
TEST_F(Look, TheStandardDialogsLayTheirItemsApart) {
  QX_APPEARANCE look{};
  QX_BEHAVIOR behaviour{};
  QX_APBE_APPE_DEFAULT(&look);
  QX_LOG_SETTINGS log{};
  CLS_ADR host{};
  CLS_ADR_INIT(&host);
  char url[kQX_OBJURL_CAPACITY] = {};
  FT_SPEC picked{};
  const struct {
    const char *name;
    std::function<void()> open;
  } cases[] = {
      {"appearance editor", [&] { QX_APBE_EDIT(&look, &behaviour); }},
      {"log settings", [&] { QX_LOG_SETTINGS_EDIT_DIALOG(QXP("Log Settings"), &log, kQX_LOG_SETTINGS_ENABLE_ALL); }},
      {"host selection", [&] { CLS_SELECT_HOST(&host, QXP("Edit Connection")); }},
      {"location editor", [&] { QX_STDDLG_ASK_OBJURL(url, QXP("Drop Folder"), 0); }},
      {"file picker", [&] { QX_FP_SELECT_DIRECTORY(&picked, QXP("Choose a folder"), 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSoundDialog(c.open);
  }
}

}  // namespace

namespace {

// The appearance editor's pages, each in the pane the editor shows it in.
TEST_F(Look, EveryAppearanceEditorPageLaysItsItemsApart) {
  QX_APPEARANCE look{};
  QX_BEHAVIOR behaviour{};
  QX_APBE_APPE_DEFAULT(&look);
  QX_APBE_BEHA_DEFAULT(&behaviour);
  const struct {
    const char *name;
    u32 key;
  } cases[] = {{"behaviour", kQX_APBE_PAGE_BEHAVIOR}, {"application", kQX_APBE_PAGE_APPLICATION},
               {"fonts", kQX_APBE_PAGE_FONTS},         {"colours", kQX_APBE_PAGE_COLORS},
               {"hot list", kQX_APBE_PAGE_HOTLIST},     {"version", kQX_APBE_PAGE_VERSION}};
  std::vector<std::string> faults;
  size_t shown = 0;
  Next([&](QX_WINDOW *w) {
    for (const auto &c : cases) {
      if (!QX_PANE_SELECT(w->panes, c.key, 1)) continue;
      QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(w->panes);
      if (!page) continue;
      ++shown;
      for (const std::string &f : LayoutFaults(page)) faults.push_back(std::string(c.name) + ": " + f);
    }
    QX_DLG_DONE(w, 0);  // as Cancel
  });
  QX_APBE_EDIT(&look, &behaviour);
  EXPECT_EQ(shown, std::size(cases));
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

class SerialLook : public Look {
 protected:
  void SetUp() override {
    Look::SetUp();
    for (const char *n : {"ttyA", "ttyB"}) ASSERT_GE(SER_TEST_ADD_PTY(n), 0);
    ASSERT_TRUE(C_INIT());
    C_DIALOGS_INSTALL();
  }
  void TearDown() override {
    C_SET_DIALOG_PROCS(nullptr);
    _C_KILL(nullptr);
    C_SET_MENU_PROCS(nullptr);
    _QX_MENU_RESET();
    SER_TEST_RESET();
    Look::TearDown();
  }
};

// The serial port's setup and the connection type, as the ports menu opens them.
TEST_F(SerialLook, TheSerialDialogsLayTheirItemsApart) {
  const struct {
    const char *name;
    std::function<void()> open;
  } cases[] = {
      {"port setup", [] { C_SER_PORT_SETUP(C_CON_FROM_INDEX(0)); }},
      {"connection type", [] { C_ASK_CONTYPE(1); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSoundDialog(c.open);
  }
}

}  // namespace

namespace {

// The device panels the program adds to its settings dialogs, each with the pages it holds.
TEST_F(SerialLook, TheDevicePanelsFitTheirAreaAboveTheButtons) {
  MPR_GUI_INSTALL();
  RTC_SETTINGS clock{};
  TC100_SETTINGS reader{};
  CLS_SERVER_SETUP server{};
  server.tcpPort = 5000;
  server.tcpPipes = 4;
  const u32 serverPages[] = {kCLS_SERVER_PREFS_TCP, kCLS_SERVER_PREFS_SERIAL, kCLS_SERVER_PREFS_OPTIONS};
  std::vector<std::string> pages, faults;
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    auto *set = static_cast<PP_PANELS *>(w->hookData);
    ASSERT_NE(set, nullptr);
    for (s16 k = 0; k < set->count; ++k) {
      N_RV_SELECT_ITEM(&set->list, u32(k));
      const std::string name = pstr::text(set->panels[size_t(k)].name);
      pages.push_back(name);
      for (const std::string &f : LayoutFaults(w)) faults.push_back(name + ": " + f);
      if (!set->panels[size_t(k)].icon) faults.push_back(name + ": no icon over its name");
      if (name != "Device Server") continue;
      QX_PANE *pane = w->panes;
      while (pane && pane->hostIndex != kCLS_SERVER_PREFS_PANE) pane = reinterpret_cast<QX_PANE *>(pane->links.next);
      ASSERT_NE(pane, nullptr);
      for (u32 key : serverPages) {
        ASSERT_TRUE(QX_PANE_SELECT(pane, key, 1)) << key;
        QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(pane);
        ASSERT_NE(page, nullptr) << key;
        for (const std::string &f : LayoutFaults(page))
          faults.push_back(name + " page " + std::to_string(key) + ": " + f);
      }
    }
    ClickItem(w, kPP_ITEM_CANCEL);
  });
  PP_PANELS *set = PP_INIT(0, 0, QXP("Preferences:"));
  RTC_APPEND_PREFS(set, &clock);
  TC100_APPEND_PREFS(set, &reader);
  PP_ADD_PANEL(set, QXP("Device Server"), kMPR_SERVER_PANEL, kMPR_SERVER_PANEL, CLS_SERVER_PREFS, &server, kMPR_SERVER_PANEL_KEY);
  PP_HANDLE_PANEL(set);
  PP_KILL(set);
  TC100_SET_PANEL_PROCS(nullptr);
  EXPECT_EQ(pages, (std::vector<std::string>{"RTC", "TC Reader", "Device Server"}));
  EXPECT_TRUE(faults.empty()) << Joined(faults);

  // The device server's settings as a pane's extras open them: its one panel has its icon too.
  mpr_test::Install();
  ASSERT_TRUE(MPR_INIT(0));
  bool iconed = false;
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    auto *own = static_cast<PP_PANELS *>(w->hookData);
    iconed = own && own->count == 1 && own->panels[0].icon;
    ClickItem(w, kPP_ITEM_CANCEL);
  });
  _MPR_PANE_SERVER_SETTINGS(nullptr);
  EXPECT_TRUE(iconed);
  MPR_KILL();
  mpr_test::Remove();
}

}  // namespace

namespace {

// The clock's monitor with every number at its widest.
TEST_F(SerialLook, TheStationClockMonitorShowsEveryTextWhole) {
  RTC_SETTINGS s{};
  s.options = kRTC_OPT_MONITOR;
  s.source[0] = s.source[1] = s.source[2] = kRTC_SOURCE_LOCAL;
  RTC_CLOCK *clock = RTC_NEW(&s);
  ASSERT_NE(clock, nullptr);
  ASSERT_NE(clock->monitor, nullptr);
  clock->offsetFrames = clock->passesLastSecond = clock->readerInterval = 4000000000u;
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);  // the "RTC" pass takes them into what it shows
  ASSERT_EQ(clock->shown.readerInterval, 4000000000u);
  const std::vector<std::string> faults = ClockMonitorFaults(clock);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
  EXPECT_FALSE(WM_GET_TITLE(clock->monitor->window).empty());
  _RTC_TEST_RESET();
}

}  // namespace

namespace {

// A device whose setup asks for panes opens a control and an audio pane in windows of their own.
QX_WINDOW *DevicePane(bool audio) {
  mpr_test::Install();
  mpr_test::R().script.capabilities = 0xFFFF;
  if (!MPR_INIT(0)) return nullptr;
  MPR_DEV_SETUP s{};
  s.kind = mpr_test::kTestKind;
  s.deviceId = 9;
  s.flags = kMPR_SETUP_PANE;
  STR_C2P("Deck", s.name);
  MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, false);
  if (!d || !_MPR_DEV_OPEN(d)) return nullptr;
  for (MPR_PANE *p = gMPR_PANES; p; p = reinterpret_cast<MPR_PANE *>(p->links.next))
    if (bool(p->options & kMPR_PANE_AUDIO) == audio) return p->ownWindow;
  return nullptr;
}

void CloseDevicePanes() {
  while (gMPR_PANES) {
    MPR_PANE *p = gMPR_PANES;
    MPR_PANE_KILL(&p);
  }
  MPR_KILL();
  mpr_test::Remove();
}

// The program's own windows, each opened and closed as the program does it.
TEST_F(Look, TheMessageDeviceAndPacketWindowsLayTheirItemsApart) {
  CLS_PIPE local{};
  local.kind = kCLS_KIND_LOCAL;
  u8 statsOpen = 1;
  CLS_PAD_STATS_WINDOW stats{};
  STR_C2P("Device server", stats.title);
  stats.ownerFlag = &statsOpen;
  QX_WINDOW *statsWindow = nullptr;
  // Opened as its owner opens it, with one connection; `smallest`: then dragged as small as it goes.
  auto openStats = [&](bool smallest) {
    stats.connections = static_cast<CLS_PAD_STATS_CONNECTION *>(
        MEM_NEW_PTR(sizeof(CLS_PAD_STATS_CONNECTION), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    stats.connections[0].pipe = &local;
    STR_C2P("Playout", stats.connections[0].name);
    statsWindow = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, _CLS_PAD_STATS_WIN_HOOK, &stats, 0, nullptr, 0);
    if (statsWindow) QX_WIND_SHOW(statsWindow);
    if (statsWindow && smallest) _QX_VIEW_APPLY_GROW(statsWindow->view, 0, 0);
    return statsWindow;
  };
  const std::function<void()> closeStats = [&] {
    if (statsWindow) QX_WIND_KILL(statsWindow);
    MEM_DISPOSE_PTR(reinterpret_cast<void **>(&stats.connections));
  };
  const struct {
    const char *name;
    std::function<QX_WINDOW *()> open;
    std::function<void()> close;
  } cases[] = {
      {"message window",
       [] {
         QX_CORE_ERROR_HISTORY_CLEAR();
         QX_CORE_ERROR_WIND_SETUP(1);
         QX_CORE_ERROR(QXP("Drop folder unreachable"), -36, QXP("look"));
         _QX_CORE_ERROR_IDLE();
         return QX_MSGWIND_GET();
       },
       [] {
         _QX_CORE_ERROR_CLOSE_WINDOW();
         QX_CORE_ERROR_WIND_SETUP(0);
         QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
       }},
      {"media player status",
       [] {
         mpr_test::Install();
         return MPR_INIT(0) && MPR_MONITOR_OPEN(false) && gMPR_MONITOR ? gMPR_MONITOR->window : nullptr;
       },
       [] {
         MPR_MONITOR_CLOSE();
         MPR_KILL();
         mpr_test::Remove();
       }},
      {"device monitors",
       [] {
         mpr_test::Install();
         return MPR_INIT(0) && MPR_MOWI_OPEN() ? gMPR_MOWI : nullptr;
       },
       [] {
         MPR_MOWI_CLOSE();
         MPR_KILL();
         mpr_test::Remove();
       }},
      {"device monitors sized to end on their second row",
       [] {
         mpr_test::Install();
         return MPR_INIT(0) && MPR_MOWI_OPEN() ? Grown(gMPR_MOWI, 300, 760) : nullptr;
       },
       [] {
         MPR_MOWI_CLOSE();
         MPR_KILL();
         mpr_test::Remove();
       }},
      {"media player status grown",
       [] {
         mpr_test::Install();
         return MPR_INIT(0) && MPR_MONITOR_OPEN(false) && gMPR_MONITOR ? Grown(gMPR_MONITOR->window, 420, 600) : nullptr;
       },
       [] {
         MPR_MONITOR_CLOSE();
         MPR_KILL();
         mpr_test::Remove();
       }},
      {"packet statistics", [&] { return openStats(false); }, closeStats},
      {"control pane", [] { return DevicePane(false); }, [] { CloseDevicePanes(); }},
      {"audio pane", [] { return DevicePane(true); }, [] { CloseDevicePanes(); }},
      {"packet statistics at its smallest", [&] { return openStats(true); }, closeStats},
      {"HIFD control",
       [] {
         ap.running = 1;
         return HIFD_INIT(kHIFD_INIT_KEYBOARD) && gHIFD ? gHIFD->window : nullptr;
       },
       [] {
         _HIFD_TEST_RESET();
         HID_TEST_RESET();
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSound(c.open());
    c.close();
    _N_RV_KILL();
  }
}

}  // namespace

namespace {

// The database's windows on a base of one table "Clips" with three records.
class ZebLook : public Look {
 protected:
  void SetUp() override {
    Look::SetUp();
    ZEB_UI_INSTALL();
    ZEB_DESC desc;
    zeb_test::MakeDesc(&desc, "Clips", kClips,
                       {{FOURCC("name"), "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_UNIQUE},
                        {FOURCC("size"), "Size", kZEB_TYPE_ULONG, 0, 0}});
    zeb_test::OpenBaseWithTable(dir_.path() / "News", "News", &desc, &base_, &table_);
    ASSERT_NE(base_, nullptr);
    ASSERT_TRUE(ZEB_TEST_FILL(base_->id, kClips, 3));
    ASSERT_TRUE(WAIT_FOR(_ZEB_IDX_COUNT(table_->indexes) == 3, [&] { _ZEB_BASE_IDLE(base_); }));
    cursor_ = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(cursor_, nullptr);
  }
  void TearDown() override {
    ZEB_CURS_DISPOSE(&cursor_);
    zeb_test::CloseBases();
    zeb_test::TakeOffUiHooks();
    Look::TearDown();
  }
  static constexpr u32 kClips = FOURCC("CLIP");
  vexa_test::TempDir dir_;
  ZEB_BASE *base_ = nullptr;
  ZEB_TABLE *table_ = nullptr;
  ZEB_CURSOR *cursor_ = nullptr;
};

TEST_F(ZebLook, TheDatabaseWindowsLayTheirItemsApart) {
  u8 *query = ZEB_QUERY_NEW(&cursor_->desc);
  ASSERT_NE(query, nullptr);
  QX_WINDOW *list = nullptr;
  const struct {
    const char *name;
    bool modal;
    std::function<QX_WINDOW *()> open;
  } cases[] = {
      {"base monitor", false, [&] { return ZEB_BASE_MON_OF(base_) ? ZEB_BASE_MON_OF(base_)->window : nullptr; }},
      {"record list", false,
       [&] {
         ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
         list = c ? ZEB_UI_WIND_ATTACH(c, nullptr, kZEB_ACCESS_ALL, 0, true) : nullptr;
         _QX_WIND_IDLE_ALL();
         if (c) { EXPECT_TRUE(WAIT_FOR(c->pendingQueries.empty(), [&] { _ZEB_BASE_IDLE(base_); })); }
         return list;
       }},
      // Sized by the mouse: what keeps clear of the grow box follows it to the new corner.
      {"base monitor grown", false, [&] { return Grown(ZEB_BASE_MON_OF(base_)->window, 420, 640); }},
      {"record list grown", false, [&] { return Grown(list, 460, 700); }},
      {"query editor", true, [&] { ZEB_UI_QUERY_EDIT(cursor_, query); return nullptr; }},
      {"record editor", true, [&] { ZEB_UI_RECORD_EDIT(cursor_, 0, true, kZEB_ACCESS_ALL); return nullptr; }},
      {"table settings", true, [&] { _ZEB_BASE_PREF_EDIT(table_); return nullptr; }},
      {"backup setup", true, [&] { ZEB_BASE_BACKUP_SETUP(base_); return nullptr; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.modal)
      ExpectSoundDialog([&] { c.open(); });
    else
      ExpectSound(c.open());
  }
  if (list) QX_WIND_KILL(list);
  ZEB_QUERY_DISPOSE(&query);
}

}  // namespace
