// A window of the headless window server for slider tests: its hook records the value changes
// the sliders report, elements are added by hand, and presses are tracked by N_SL_HANDLE with
// the pointer driven by injected events from inside the tracking loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "../gui/core_fixture.h"
#include "../gui/headless_views.h"
#include "loop.h"
#include "mac_main.h"
#include "qx_core.h"
#include "qx_elems.h"
#include "qx_nslid.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

namespace slider_test {

struct Report {
  s16 byUser;
  s16 index;
  u32 value;
  bool operator==(const Report &) const = default;
};

struct Heard {
  std::vector<Report> changes;
};

inline s32 WindowHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *h = static_cast<Heard *>(data);
  if (message == kQX_WIND_MSG_VALUE_CHANGED && h) {
    h->changes.push_back(Report{p2, index, u32(uintptr_t(ptr))});
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// What a press does on each pass of the tracking loop: `release` answers true once the
// button is to go up. The deadline keeps a broken loop from hanging the test.
struct Driver {
  std::function<bool()> release;
  std::chrono::steady_clock::time_point deadline;
  bool timedOut = false;
};
inline Driver *gDriver = nullptr;

inline void DriverHook(void *) {
  Driver *d = gDriver;
  if (!d || !WM_BUTTON()) return;
  const bool late = std::chrono::steady_clock::now() > d->deadline;
  if (late) d->timedOut = true;
  if (late || d->release()) WM_INJECT_MOUSE_UP(WM_GET_MOUSE());
}

class SliderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    LOOP_RESET();
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
    STR_COPY(ap.fontNames[0], QXP("Geneva"));
    ap.fontSizes[0] = 9;
    ap.lookStyle = kQX_LOOK_STANDARD;
    QX_GUI_PROCS g{};
    g.loopNullEvents = _OS_NULL_EVENTS;  // the core's idle pass, where the press driver runs
    g.mouseButtonDown = WM_BUTTON;
    QX_CORE_SET_GUI_PROCS(&g);
    MakeWindow();
  }
  // A hidden 400 x 300 window in place of the one before.
  void MakeWindow() {
    if (window_) QX_WIND_KILL(window_);
    window_ = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, WindowHook, &heard_, 0, nullptr, 0);
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 400, 300, 0);
    QX_VIEW_SET_POS_EXTENDED(window_->view, 100, 100, 0);
  }
  void TearDown() override {
    gDriver = nullptr;
    _QX_WIND_TEST_RESET();
    QX_CORE_SET_GUI_PROCS(nullptr);
    gui_test::StopHeadlessViews();
    LOOP_RESET();
  }

  QX_ELEMENT *Add(u16 index, Rect r) {
    return QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, index, &r, 0, nullptr, nullptr);
  }
  // Element `index` at r made a slider of `style` (owned by the element without a record).
  N_SLIDER *Bar(u16 index, Rect r, u16 style, u32 maximum, N_SLIDER *record = nullptr, s32 zeroOffset = 0) {
    EXPECT_NE(Add(index, r), nullptr);
    N_SLIDER *s = N_SL_INIT(record, window_, nullptr, s16(index), style, maximum, zeroOffset, nullptr);
    EXPECT_NE(s, nullptr);
    return s;
  }

  // Presses the button at the local point (as the view saw the click) and tracks the press;
  // `release` runs on every pass of the tracking loop until it answers true. Answers
  // N_SL_HANDLE's value.
  u32 Press(N_SLIDER *s, Point local, std::function<bool()> release, const char *what) {
    Point g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &g);
    window_->view->lastClick = local;
    WM_INJECT_MOUSE_DOWN(g);
    Driver d{std::move(release), std::chrono::steady_clock::now() + std::chrono::seconds(20)};
    gDriver = &d;
    const s32 id = QX_CORE_HOOK_REGISTER_EXTENDED(DriverHook, nullptr, kQX_HOOK_FOREGROUND, QXP("press"), 1);
    const u32 v = N_SL_HANDLE(s);
    QX_CORE_HOOK_UNREGISTER(id);
    gDriver = nullptr;
    if (WM_BUTTON()) WM_INJECT_MOUSE_UP(g);
    EXPECT_FALSE(d.timedOut) << "gave up after 20 s waiting for " << what;
    LOOP_FLUSH_INPUT();
    return v;
  }
  // Moves the pointer to a local point of the window.
  void MoveTo(Point local) {
    Point g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &g);
    WM_INJECT_MOUSE_MOVE(g);
  }

  std::vector<u32> UserValues() const {
    std::vector<u32> out;
    for (const Report &r : heard_.changes) {
      EXPECT_EQ(r.byUser, 1);
      out.push_back(r.value);
    }
    return out;
  }

  gui_test::Messages messages_;
  Heard heard_;
  QX_WINDOW *window_ = nullptr;
};

}  // namespace slider_test
