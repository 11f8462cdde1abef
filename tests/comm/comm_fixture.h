// Shared set-up of the communications tests: a fresh core and communications state for each
// test, its own preferences folder, a name resolver that knows no name (no test asks the
// network), a recorder of pipe statuses, and a waiting loop that drives pipes, the fake peer and
// the idle hooks until something happens (with a generous wall-clock deadline).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "cls_core.h"
#include "cls_pipes.h"
#include "fake_tcp_peer.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"
#include "resolver.h"
#include "test_support.h"

namespace comm_test {

struct Statuses {
  std::vector<s16> codes;  // every status but the notifier's activity
  int activity = 0;
  bool has(s16 code) const {
    for (s16 c : codes)
      if (c == code) return true;
    return false;
  }
  int count(s16 code) const {
    int n = 0;
    for (s16 c : codes) n += c == code;
    return n;
  }
};

inline s32 RecordStatus(CLS_PIPE *, s16 code, void *owner) {
  auto *s = static_cast<Statuses *>(owner);
  if (code == kCLS_PIPE_MSG_ACTIVITY)
    ++s->activity;
  else
    s->codes.push_back(code);
  return 0;
}

// The world without a network: every lookup finds nothing.
inline const OT_INET_BACKEND kOffline = {
    .nameToAddresses = [](const std::string &, std::string *, std::vector<u32> *) -> OTResult { return kOTNoDataErr; },
    .addressToName = [](u32, std::string *) -> OTResult { return kOTNoDataErr; },
    .mailExchange = [](const std::string &, std::vector<InetMailExchange> *) -> OTResult { return kOTNoDataErr; },
};

inline CLS_ADR TcpAddress(unsigned short port, const char *host = "127.0.0.1") {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_KIND_TCPIP;
  STR_SLOT_COPYC(a.host, 64, host);
  a.port = port;
  return a;
}

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_TEST_RESET();
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    _OT_TEST_SET_INET_BACKEND(&kOffline);
    ASSERT_TRUE(_QX_CORE_CREATE());
    ap.running = 1;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    vexa_test::DrainMessages();
  }
  void TearDown() override {
    for (CLS_PIPE *p = pipes_; p;) {
      CLS_PIPE *next = reinterpret_cast<CLS_PIPE *>(p->links.next);
      p->statusHook = nullptr;  // the test's recorders are gone
      CLS_PIPE_KILL(p, &pipes_);
      p = next;
    }
    _CLS_KILL();
    if (CLK_TEST_ACTIVE()) CLK_TEST_REMOVE();
    vexa_test::DrainMessages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    _QX_CORE_TEST_RESET();
    _OT_TEST_SET_INET_BACKEND(nullptr);
    unsetenv("XDG_CONFIG_HOME");
  }

  CLS_PIPE *NewTcpPipe(Statuses *s) { return CLS_PIPE_NEW(&pipes_, kCLS_KIND_TCPIP, RecordStatus, s, 0, 0); }

  // One step: pipes, the peer and the idle hooks.
  void Step() {
    for (CLS_PIPE *p = pipes_; p; p = reinterpret_cast<CLS_PIPE *>(p->links.next)) CLS_PIPE_IDLE(p);
    peer.step();
    QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  }
  // A step, then a short sleep until a socket changes.
  void Turn() {
    Step();
    _CLS_WAIT_TURN();
  }

  bool WaitFor(const std::function<bool()> &done, const std::string &what, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      Step();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      _CLS_WAIT_TURN();
    }
  }

  // Starts the settable clock, so that a test moves deadlines on by hand.
  void FixTicks() { CLK_TEST_INSTALL(1700000000, 0, 1000); }
  void AdvanceSeconds(u32 s) { CLK_TEST_ADVANCE_TICKS(s * 60 + 1); }

  bool Logged(const std::string &text) { return LoggedTimes(text) > 0; }
  size_t LoggedTimes(const std::string &text) {
    for (const std::string &m : vexa_test::DrainMessages()) {
      seen_.push_back(m);
    }
    size_t n = 0;
    for (const std::string &m : seen_)
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }

  vexa_test::TempDir config_;  // the preferences folder ("DNR-Cache.dat")
  CLS_PIPE *pipes_ = nullptr;
  vexa_test::FakeTcpPeer peer;
  std::vector<std::string> seen_;
};

}  // namespace comm_test
