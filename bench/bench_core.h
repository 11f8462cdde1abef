// The core as the media benches start it: the clock and timecode tables, PAL, the async
// layer, and the application running in the foreground (so the idle hooks free the files).
#pragma once

#include "qx_async.h"
#include "qx_core.h"
#include "qx_date.h"

namespace bench {

inline void StartCore() {
  _QX_CORE_CREATE();
  _DTU_INIT();
  SMPTE_SET_FORMAT(kSMPTE_25);
  _QX_ASYNC_INIT();
  ap.running = 1;
  ap.foreground = 1;
}

}  // namespace bench
