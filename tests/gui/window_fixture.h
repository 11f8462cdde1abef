// Windows over headless views for the tests of the window layer and everything built on it:
// a fresh core with its settings in a temporary folder, the settable clock, one screen, the
// window layer installed into the core's table, a recording window hook, and a maker of
// windows without resources whose elements are added by hand; on headless views, or on an X
// server of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "headless_views.h"
#include "loop.h"
#include "mac_main.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind.h"
#include "test_support.h"
#include "wm.h"
#include "xvfb.h"

namespace gui_test {

// One window message as the hook saw it.
struct Heard {
  s16 message, p2, index;
  QX_ELEMENT *element;
};

// What a window hook heard, and how it answers: a fixed answer per message, else `on` when
// set, else the default handling when `standard` is set, else 0.
struct HookLog {
  std::vector<Heard> heard{};
  std::map<s16, s32> answers{};
  std::function<s32(QX_WINDOW *, s16 message, s16 p2, s16 index, QX_ELEMENT *, void *ptr)> on{};
  bool standard = false;

  std::vector<s16> messages() const {
    std::vector<s16> out;
    for (const Heard &h : heard) out.push_back(h.message);
    return out;
  }
  // The messages heard, without the ones listed (drawing and the like).
  std::vector<s16> messages_except(std::initializer_list<s16> drop) const {
    std::vector<s16> out;
    for (const Heard &h : heard)
      if (std::find(drop.begin(), drop.end(), h.message) == drop.end()) out.push_back(h.message);
    return out;
  }
  size_t count(s16 message) const {
    size_t n = 0;
    for (const Heard &h : heard) n += h.message == message;
    return n;
  }
  void clear() { heard.clear(); }
};

inline s32 RecordingHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *data) {
  auto *log = static_cast<HookLog *>(data);
  if (!log) return 0;
  log->heard.push_back(Heard{message, p2, index, e});
  if (auto it = log->answers.find(message); it != log->answers.end()) return it->second;
  if (log->on) return log->on(w, message, p2, index, e, ptr);
  if (log->standard) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  return 0;
}

// An element added by hand: kind, index, bounds, title; flags set on it afterwards.
struct Item {
  u16 kind;
  u16 index;
  Rect bounds;
  const char *title = "";
  u32 setFlags = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_.emplace();
    CLK_TEST_SET_TICKS(1000);
    LOOP_RESET();
    std::memcpy(ap.prefsSubfolder, "\x04Prog", 5);
    ap.runFlags = kQX_RUN_SETTINGS_BESIDE;
    _QX_CORE_SET_SETTINGS_PATH(settings_.path().c_str());
    for (int i = 0; i < 5; ++i) {
      STR_SLOT_COPYC(ap.fontNames[i], sizeof ap.fontNames[i], i == 1 ? "Chicago" : "Geneva");
      ap.fontSizes[i] = 12;
    }
    StartHeadlessViews(Rect{0, 0, 768, 1024});
    QX_GUI_PROCS procs{};
    seams = QX_MAC_SEAMS{};
    QX_VIEW_INSTALL(&procs, &seams);
    QX_WIND_INSTALL(&procs, &seams);
    modifiers = 0;
    procs.modifierKeys = [] { return modifiers; };
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams);
  }
  void TearDown() override {
    // The hooks' logs lived in the test body: the windows left over close without them.
    for (QX_WINDOW *w = gWINDLIST; w; w = reinterpret_cast<QX_WINDOW *>(w->links.next))
      w->hook = [](QX_WINDOW *, s16, s16, s16, QX_ELEMENT *, void *, void *) { return s32(0); };
    _QX_WIND_TEST_RESET();
    QX_WIND_SET_WIDGET_PROCS(nullptr);
    QX_VIEW_LAYER_SET_HOOKS(nullptr);
    _QX_VIEW_SET_PANE_QUERY(nullptr);
    QX_MAC_SET_SEAMS(nullptr);
    StopHeadlessViews();
    _QX_VIEW_LAYER_RESET();
    LOOP_RESET();
    messages_.reset();
  }

  // A window without resources with the items added, its hook recording into log.
  QX_WINDOW *MakeWindow(u32 kind, HookLog *log, std::initializer_list<Item> items = {}, u32 windowId = 0) {
    QX_WINDOW *w = QX_WIND_NEW_EXT(0, kind, RecordingHook, log, 0, nullptr, windowId);
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    for (const Item &it : items) {
      Str255 title;
      STR_SLOT_COPYC(title, sizeof title, it.title);
      QX_ELEMENT *e = QX_ELEMENT_ADD(w, it.kind, it.index, &it.bounds, 0, title, nullptr);
      EXPECT_NE(e, nullptr) << "element " << it.index;
      if (e) e->flags |= it.setFlags;
    }
    return w;
  }
  static QX_ELEMENT *Element(QX_WINDOW *w, u16 index) { return QX_ELEMENT_FIND_BY_INDEX(w->elements, index); }

  // A view message as the view layer delivers it.
  static s32 ViewMessage(QX_WINDOW *w, s16 message, void *ptr = nullptr) { return _QX_VIEW_CALL(w->view, message, ptr); }
  static s32 Click(QX_WINDOW *w, s16 v, s16 h) {
    Point p{v, h};
    return ViewMessage(w, kQX_VIEW_MSG_CONTENT_CLICK, &p);
  }
  // A screen point at the local point of the window's content.
  static Point Screen(QX_WINDOW *w, s16 v, s16 h) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    return Point{s16(top + v), s16(left + h)};
  }

  std::filesystem::path SettingsFile(const std::string &record) const {
    return settings_.path() / "Prog" / (record + ".intel");
  }

  vexa_test::TempDir settings_;
  // The main loop's seams as the window and view layers filled them.
  QX_MAC_SEAMS seams{};
  // The modifier keys held (kQX_MOD_*), as the core reads them.
  static inline u16 modifiers = 0;

 private:
  std::optional<Messages> messages_;
};

// The same on the X11 back end of an Xvfb of the test's own (one 1024 x 768 screen), for what
// must reach an X server.
class X11WindowTest : public WindowTest {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<vexa_test::Xvfb>("1024x768x24");
    ASSERT_FALSE(xvfb_->display().empty()) << xvfb_->why();
    WindowTest::SetUp();
    // the window layer stands on the X back end from here on
    WM_CLOSE();
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 768, 1024}, 32, true}});
  }
  void TearDown() override {
    WindowTest::TearDown();
    xvfb_.reset();
  }
  std::unique_ptr<vexa_test::Xvfb> xvfb_;
};

}  // namespace gui_test
