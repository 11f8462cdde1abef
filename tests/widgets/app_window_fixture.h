// Windows of the widget layer over the application's resource file: the window fixture with
// the built-in controls and every widget installed, and the resources open for the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "../gui/window_fixture.h"
#include "app_resources.h"
#include "qx_gui.h"
#include "qx_widgets.h"

namespace widgets_test {

class AppWindowTest : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    res_ = vexa_test::OpenAppResources();
    ASSERT_GT(res_, 0);
    _QXGUI_INIT();
    QX_WIDGETS_INSTALL();
  }
  void TearDown() override {
    StopModalRuns();
    WindowTest::TearDown();
    if (res_ > 0) CloseResFile(res_);
  }
  // Modal runs need the main loop's record; play runs on every idle pass of a run.
  void StartModalRuns(void (*play)(void *)) {
    gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
    gMACOS->idleInterval = 0.005;
    ASSERT_TRUE(LOOP_INIT());
    playHook_ = QX_CORE_HOOK_REGISTER_EXTENDED(play, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                               QXP("play"), 1);
  }
  void StopModalRuns() {
    if (playHook_) QX_CORE_HOOK_UNREGISTER(playHook_);
    playHook_ = 0;
    std::free(gMACOS);
    gMACOS = nullptr;
  }
  s16 res_ = 0;
  s32 playHook_ = 0;
};

}  // namespace widgets_test
