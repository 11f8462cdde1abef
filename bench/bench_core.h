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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bench {

// The main loop's sleep as the program has it: file workers and toolbox tasks wake the main
// thread (QX_ASYNC_THREAD_TASK_WAKE_MAIN) when a job is done, and the loop sleeps between
// passes until such a wake-up or its next idle tick (225 a second), which serves what a pass
// leaves for the next one (a toolbox task reaped in one pass reports in the next).
struct Wakes {
  std::mutex m;
  std::condition_variable cv;
  u64 count = 0;
};

inline Wakes &TheWakes() {
  static Wakes *w = new Wakes;  // never destroyed: a worker may wake it while the process ends
  return *w;
}

inline void OnWake() {
  Wakes &w = TheWakes();
  {
    std::lock_guard<std::mutex> g(w.m);
    ++w.count;
  }
  w.cv.notify_all();
}

inline void InstallWake() { QX_ASYNC_SET_WAKE_PROC(OnWake); }

constexpr auto kIdleTick = std::chrono::microseconds(1000000 / 225);

// Runs passes of the deliveries until done() holds, sleeping after a pass until a wake-up that
// came after the pass began (at once when one came during it) or the idle tick, unless the
// pass asked for no sleep (more finished jobs wait).
template <typename Done, typename Pass>
void DeliverUntil(Done done, Pass pass) {
  Wakes &w = TheWakes();
  while (!done()) {
    u64 seen;
    {
      std::lock_guard<std::mutex> g(w.m);
      seen = w.count;
    }
    pass();
    if (done() || std::atomic_ref<u8>(ap.noSleep).exchange(0)) continue;
    std::unique_lock<std::mutex> lk(w.m);
    w.cv.wait_for(lk, kIdleTick, [&] { return w.count != seen; });
  }
}

}  // namespace bench
