// What the widgets' mouse-tracking loops share: whether the button is still held since the
// press (through the core's hook, so that tests and other front ends can drive it), and the
// wait of one pass so that a held button does not spin the processor.
#pragma once

#include <chrono>
#include <thread>

#include "qx_core.h"
#include "wm.h"

inline bool QX_TRACK_BUTTON_HELD() {
  bool (*button)() = QX_CORE_GUI_PROCS()->mouseButtonDown;
  return button ? button() : WM_BUTTON();
}

inline void QX_TRACK_PACE() { std::this_thread::sleep_for(std::chrono::microseconds(1000000 / 60)); }
