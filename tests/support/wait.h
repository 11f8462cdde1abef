// The one wait of the tests: runs a pump (a pass of the main loop's hooks, the async tasks,
// the completion queue) until a condition holds or a wall-clock deadline passes. Workers run
// on their own time, and on a loaded machine that time is long, so nothing here counts
// passes; the deadline only keeps a broken build from hanging, and the failure says what
// the test waited for. Header-only: the support library sits below the layers it pumps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vexa_test {

inline constexpr std::chrono::seconds kWaitDeadline{60};

// Nothing to pump: the event comes from another thread alone.
inline void NoPump() {}

// Pumps until done() holds. Between passes the thread sleeps a little (a waiting thread
// sleeps; the worker it waits for may need this core), unless `pump` itself waits for work.
template <typename Done, typename Pump = void (*)()>
::testing::AssertionResult WaitFor(const char *what, Done done, Pump pump = NoPump,
                                   std::chrono::milliseconds deadline = kWaitDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > until) break;
    pump();
    if (done()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ::testing::AssertionFailure() << "gave up after " << deadline.count() / 1000
                                       << " s waiting for " << what;
}

}  // namespace vexa_test

// WAIT_FOR(condition, pump): the condition's own text says what was waited for.
#define WAIT_FOR(cond, pump) ::vexa_test::WaitFor(#cond, [&] { return bool(cond); }, pump)
