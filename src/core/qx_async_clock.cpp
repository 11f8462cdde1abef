// The program clock. The source and its reference are read under a shared lock that stays
// held while the source runs, so that installing another source waits for every reading
// still inside the old one.
#include "qx_async_clock.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex gSourceLock;
QX_CLOCK_SOURCE_PROC gSource = nullptr;
void *gReference = nullptr;
// Set under the lock with the source: without a source a reading needs no lock at all (the
// idle pass reads the clock on every pass).
[[gnu::section(".idle_pass")]] std::atomic<bool> gHaveSource{false};
[[gnu::section(".idle_pass")]] std::atomic<u32> gSourceChanges{0};

// The pass reading (main thread only).
[[gnu::section(".idle_pass")]] int gPassDepth = 0;
[[gnu::section(".idle_pass")]] bool gPassRead = false;
[[gnu::section(".idle_pass")]] u32 gPassSourceChanges = 0;
[[gnu::section(".idle_pass")]] QXT_TIME gPassTime{};
[[gnu::section(".idle_pass")]] u32 gPassMicros = 0;

// The last value read, packed as day number (high word) and timecode word (low word).
[[gnu::section(".idle_pass")]] std::atomic<u64> gLastRead{0};
[[gnu::section(".idle_pass")]] std::atomic<bool> gHaveRead{false};

}  // namespace

void QX_ASYNC_CLOCK_SET_SOURCE(QX_CLOCK_SOURCE_PROC source, void *reference) {
  std::unique_lock<std::shared_mutex> g(gSourceLock);
  gSource = source;
  gReference = source ? reference : nullptr;
  gHaveSource.store(source != nullptr, std::memory_order_release);
  gSourceChanges.fetch_add(1, std::memory_order_relaxed);
}

[[gnu::hot]] u32 QX_ASYNC_CLOCK_TIME2(QXT_TIME *out, void *argument) {
  QXT_TIME now{};
  u32 micros;
  if (!gHaveSource.load(std::memory_order_acquire)) {
    micros = QXT_RTC_GET(&now);
  } else {
    std::shared_lock<std::shared_mutex> g(gSourceLock);
    if (gSource)
      micros = gSource(&now, 0, argument, gReference);
    else
      micros = QXT_RTC_GET(&now);
  }
  gLastRead.store((u64(u32(now.day)) << 32) | SMPTE_TO_WORD(now.time), std::memory_order_relaxed);
  gHaveRead.store(true, std::memory_order_release);
  if (out) *out = now;
  return micros;
}

u32 QX_ASYNC_CLOCK_TIME(QXT_TIME *out) { return QX_ASYNC_CLOCK_TIME2(out, nullptr); }

// A pass inside a hook (a wait that runs passes) reads afresh, and so does the outer pass after
// it: time never stands still for a loop of passes.
[[gnu::hot]] void QX_ASYNC_CLOCK_PASS_BEGIN() {
  ++gPassDepth;
  gPassRead = false;
}

[[gnu::hot]] void QX_ASYNC_CLOCK_PASS_END() {
  if (gPassDepth > 0) --gPassDepth;
  gPassRead = false;
}

[[gnu::hot]] u32 QX_ASYNC_CLOCK_PASS_TIME(QXT_TIME *out) {
  const u32 changes = gSourceChanges.load(std::memory_order_relaxed);
  if (gPassDepth == 0 || !gPassRead || gPassSourceChanges != changes) {
    gPassMicros = QX_ASYNC_CLOCK_TIME(&gPassTime);
    gPassRead = gPassDepth > 0;
    gPassSourceChanges = changes;
  }
  if (out) *out = gPassTime;
  return gPassMicros;
}

u32 QX_ASYNC_CLOCK_RTC_TIME(QXT_TIME *out) {
  QXT_TIME now{};
  u32 micros = QXT_RTC_GET(&now);
  if (out) *out = now;
  return micros;
}

s32 QX_ASYNC_CLOCK_CYCLE() {
  if (!gHaveRead.load(std::memory_order_acquire)) return 0;
  u64 packed = gLastRead.load(std::memory_order_relaxed);
  return s32(SMPTE_TIME2FRAMES(SMPTE_FROM_WORD(u32(packed))));
}
