// Standard dialogs driven as the user drives them: the application's resources, the widget
// layer installed, the main loop's timer running the core's idle passes, and a queue of steps.
// Each step waits for a visible top dialog made from its dialog id, then acts (keys, clicks
// injected into the event queue, or element hits). A dialog that does not end within 30 s of
// its last step fails the test and is ended with 99.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>

#include "../gui/window_fixture.h"
#include "app_resources.h"
#include "pstr.h"
#include "qx_nrowv.h"
#include "qx_appearance.h"
#include "qx_gui.h"
#include "qx_dirs.h"
#include "qx_questions.h"
#include "qx_ntext.h"
#include "qx_texte.h"
#include "qx_widgets.h"

namespace widgets_test {

class DialogTest : public gui_test::WindowTest {
 protected:
  struct Step {
    s16 dialog;  // the DLOG the top dialog was made from, or kAnyDialog
    std::function<void(QX_WINDOW *)> act;
  };

  void SetUp() override {
    WindowTest::SetUp();
    res_ = vexa_test::OpenAppResources();
    ASSERT_GT(res_, 0);
    // The program's default look: its fonts, colours and pens.
    QX_APPEARANCE look{};
    QX_APBE_APPE_DEFAULT(&look);
    QX_APBE_APPE_APPLY(&look);
    _QXGUI_INIT();  // the built-in controls: buttons, labels, group boxes, progress bars
    QX_WIDGETS_INSTALL();
    gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
    gMACOS->idleInterval = 0.005;
    ASSERT_TRUE(LOOP_INIT());
    self_ = this;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    idleHook_ = QX_CORE_HOOK_REGISTER_EXTENDED(
        [](void *) {
          _QX_WIND_IDLE_ALL();
          if (self_->onIdle) self_->onIdle();
          QX_WINDOW *dialog = QX_WIND_GET_TOP_DIALOG();
          if (!dialog || !QX_VIEW_IS_VISIBLE(dialog->view)) return;
          auto &steps = self_->steps_;
          if (!steps.empty() && (steps.front().dialog == kAnyDialog || steps.front().dialog == s16(dialog->ditlId))) {
            Step step = std::move(steps.front());
            steps.pop_front();
            self_->deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            step.act(dialog);
          } else if (std::chrono::steady_clock::now() > self_->deadline_) {
            ADD_FAILURE() << "dialog " << dialog->ditlId << " did not end within 30 s of the test's last step";
            QX_DLG_DONE(dialog, 99);
          }
        },
        nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("Windows"), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps never ran";
    QX_CORE_HOOK_UNREGISTER(idleHook_);
    QX_FONTS_SET_LIST_CHOOSER(nullptr);
    QX_CORE_SET_WIDGET_PROCS(nullptr);
    FT_SET_PICKER_PROCS(nullptr);
    QX_QUESTIONS_SET(nullptr);
    std::free(gMACOS);
    gMACOS = nullptr;
    if (res_ > 0) CloseResFile(res_);
    self_ = nullptr;
    _N_RV_KILL();  // the lists' measuring context holds pens of this test's views
    WindowTest::TearDown();
  }

  static constexpr s16 kAnyDialog = -1;
  void Then(s16 dialog, std::function<void(QX_WINDOW *)> act) { steps_.push_back(Step{dialog, std::move(act)}); }
  // A step for whichever dialog is on top next.
  void Next(std::function<void(QX_WINDOW *)> act) { Then(kAnyDialog, std::move(act)); }

  static void Key(u16 key) { _QX_CORE_DISPATCH_KEY_HIT(key); }
  static void Type(const std::string &text) {
    for (char c : text) Key(u8(c));
  }
  // A click at the middle of an element, through the event queue.
  static void ClickItem(QX_WINDOW *w, s16 index) {
    Rect r{};
    QX_ELEMENT_GETPOS(w, index, &r);
    WM_INJECT_CLICK(Screen(w, s16((r.top + r.bottom) / 2), s16((r.left + r.right) / 2)));
  }
  static std::string FieldText(QX_WINDOW *w, s16 index) {
    char text[512] = {};
    N_TN_CSTRING_OUT out{text, sizeof text, 0};
    QX_ELEMENT_GETVAL_BY_TYPE(w, index, kQX_VALTYPE_CSTRING, &out);
    return text;
  }
  static std::string Title(QX_WINDOW *w, s16 index) {
    QX_ELEMENT *e = Element(w, u16(index));
    return e ? std::string(reinterpret_cast<const char *>(e->title + 1), e->title[0]) : std::string("<none>");
  }
  static bool Enabled(QX_WINDOW *w, s16 index) {
    QX_ELEMENT *e = Element(w, u16(index));
    return e && (e->flags & kQX_ELEM_FLAG_ENABLED);
  }
  static bool Visible(QX_WINDOW *w, s16 index) { return QX_ELEMENT_GETVIS(w, index) != 0; }

  std::function<void()> onIdle;
  std::deque<Step> steps_;
  std::chrono::steady_clock::time_point deadline_{};
  s16 res_ = -1;
  s32 idleHook_ = 0;
  static inline DialogTest *self_ = nullptr;
};

}  // namespace widgets_test
