// The fixed start of the core tests that run against a test clock (core tests only:
// header-only, since the support library sits below the core layer).
#pragma once

#include "clock.h"
#include "qx_core.h"
#include "qx_date.h"

namespace vexa_test {

// Tuesday 5 March 2024 14:07:09 UTC.
constexpr s64 kT0 = 1709647629;

// The test clock at kT0 with 1000 ticks gone, in GMT; the core made, the date units set up and
// timecode at 25 frames. False when the core cannot be made.
inline bool StartCoreAtT0() {
  CLK_TEST_INSTALL(kT0, 0, 1000);
  CLK_TEST_SET_ZONE(0);
  if (!_QX_CORE_CREATE()) return false;
  _DTU_INIT();
  SMPTE_SET_FORMAT(kSMPTE_25);
  return true;
}

// Back to the machine's clock and zone.
inline void StopTestClock() {
  CLK_TEST_CLEAR_ZONE();
  CLK_TEST_REMOVE();
}

}  // namespace vexa_test
