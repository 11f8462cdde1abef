// Shared set-up of the device layer's network tests: a fresh core on the settable clock, its
// own settings folder, a world without name lookups, a fixed user name, the layer started with
// the program's drivers, and a loop that runs the idle hooks and a fake until something holds
// (with a generous wall-clock deadline).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../comm/comm_fixture.h"
#include "cls_client.h"
#include "fixed_clock.h"
#include "message_texts.h"
#include "mpr_cls.h"
#include "mpr_core_fixture.h"
#include "mpr_main.h"
#include "mpr_remote.h"
#include "qx_prefs.h"
#include "test_support.h"

namespace mpr_net {

// What the client's own waits run (closing drains its queue and waits for the peer's answer):
// time passes and the test's fake is served.
inline std::function<void()> &WaitStep() {
  static std::function<void()> step;
  return step;
}

class NetTest : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;

  void SetUp() override {
    ASSERT_TRUE(mpr_test::StartCore(tmp.path()));
    _OT_TEST_SET_INET_BACKEND(&comm_test::kOffline);
    _CLS_SET_NAME_PROCS(
        [](std::string *out) {
          *out = "machine";
          return true;
        },
        [](std::string *out) {
          *out = "tester";
          return true;
        });
    _MPR_ATTACH_RESET();
    _CLS_CLIENT_SET_WAIT_PROC([] {
      _CLS_WAIT_TURN();
      CLK_TEST_ADVANCE_TICKS(15);
      if (WaitStep()) WaitStep()();
    });
    MPR_INSTALL();
    vexa_test::DrainMessages();
  }
  void TearDown() override {
    MPR_KILL();
    _CLS_KILL();
    _CLS_CLIENT_SET_WAIT_PROC(nullptr);
    WaitStep() = nullptr;
    MPR_REGISTER_DRIVER_KIND({.kind = kMPR_KIND_REMOTE_ALIAS, .main = nullptr, .control = nullptr, .forward = nullptr});
    _CLS_SET_NAME_PROCS(nullptr, nullptr);
    _OT_TEST_SET_INET_BACKEND(nullptr);
    mpr_test::StopCore();
  }

  // Runs `step` (the fake) and the idle hooks, `ticks` of the clock a turn, until done() holds.
  bool Until(const std::function<bool()> &done, const std::string &what, u32 ticks = 1,
             const std::function<void()> &step = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (step) step();
      QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
      if (step) step();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      _CLS_WAIT_TURN();
      CLK_TEST_ADVANCE_TICKS(ticks);
    }
  }
  // Idle passes without waiting for anything (the clock stands still).
  void Passes(int n, const std::function<void()> &step = nullptr) {
    for (int i = 0; i < n; ++i) {
      if (step) step();
      QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    }
  }

  std::vector<std::string> logs_;
  int Logged(const std::string &text) {
    for (auto &m : vexa_test::DrainEveryMessage()) logs_.push_back(m);
    int n = 0;
    for (auto &m : logs_) n += m.find(text) != std::string::npos;
    return n;
  }
};

// Hex of bytes, for comparing wire forms with golden texts.
inline std::string Hex(const std::string &b) {
  static const char *d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}
inline std::string Hex(const std::vector<u8> &b) { return Hex(std::string(b.begin(), b.end())); }

// A golden wire form: every byte zero except the runs given (offset, hex).
inline std::string Golden(size_t size, std::initializer_list<std::pair<size_t, std::string>> runs) {
  std::string out(size * 2, '0');
  for (const auto &[at, hex] : runs) out.replace(at * 2, hex.size(), hex);
  return out;
}

}  // namespace mpr_net
