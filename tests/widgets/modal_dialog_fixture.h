// Standard dialogs run modally in tests: the program's resources, the widget layer installed,
// the main loop's timer, and an idle hook that runs the test's step once the dialog is up and
// ends the run with 99 (a failure) when nothing ended it within 30 s of the step.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "../gui/window_fixture.h"
#include "app_resources.h"
#include "qx_widgets.h"

namespace widgets_test {

class ModalDialogTest : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    res_ = vexa_test::OpenAppResources();
    ASSERT_GT(res_, 0);
    QX_WIDGETS_INSTALL();
    gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
    gMACOS->idleInterval = 0.005;
    ASSERT_TRUE(LOOP_INIT());
    self_ = this;
    // Every core idle pass runs the window idle pass and then, once the dialog is up, the
    // test's step (once).
    idleHook_ = QX_CORE_HOOK_REGISTER_EXTENDED(
        [](void *) {
          _QX_WIND_IDLE_ALL();
          QX_WINDOW *dialog = QX_WIND_GET_TOP_DIALOG();
          if (!dialog || !QX_VIEW_IS_VISIBLE(dialog->view)) return;
          if (self_->step_) {
            auto step = std::move(self_->step_);
            self_->step_ = nullptr;
            self_->deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            step(dialog);
          } else if (std::chrono::steady_clock::now() > self_->deadline_) {
            ADD_FAILURE() << "the dialog did not end within 30 s of the test's step";
            QX_DLG_DONE(dialog, 99);
          }
        },
        nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("Windows"), 1);
  }
  void TearDown() override {
    QX_CORE_HOOK_UNREGISTER(idleHook_);
    QX_CORE_SET_WIDGET_PROCS(nullptr);
    std::free(gMACOS);
    gMACOS = nullptr;
    if (res_ > 0) CloseResFile(res_);
    self_ = nullptr;
    WindowTest::TearDown();
  }

  std::function<void(QX_WINDOW *)> step_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  s16 res_ = -1;
  s32 idleHook_ = 0;
  static inline ModalDialogTest *self_ = nullptr;
};

}  // namespace widgets_test
