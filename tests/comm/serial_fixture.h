// The set-up the serial tests share: the core with its preference folders in a folder of the
// test's own, the test clock, pseudo-terminal ports in place of the machine's, and the
// modem's blocking waits recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connect.h"
#include "connect_api.h"
#include "connect_modem.h"
#include "counted.h"
#include "fixed_clock.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "res.h"
#include "res_compile.h"
#include "serial.h"
#include "test_support.h"

namespace vexa_test {

inline std::vector<int> &RecordedWaits() {
  static std::vector<int> w;
  return w;
}

// What arrived at the far end of a test port, once n bytes came or the deadline passed.
inline std::string ReadFarEnd(int fd, std::size_t n) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[512];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) out.append(buf, std::size_t(r));
  }
  return out;
}

// Sleeps until the port has n bytes waiting (a pseudo-terminal hands bytes over on its own
// time); false after the deadline.
inline bool WaitWaiting(C_PORT *port, u16 n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (C_GETINPUTSIZE_CON(port) < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Sleeps for the first byte; the rest of a write follows within moments, and a terminal
    // cannot be waited on for "more", so a short pause between looks.
    if (port->waiting == 0)
      SER_WAIT_INPUT(port->fd, 100);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whatever one far end of a test port pair has is written to the other, as a cable would.
inline void Carry(int from, int to) {
  char buf[4096];
  for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;) ASSERT_EQ(::write(to, buf, size_t(n)), n);
}

// Runs step() and carries the line both ways between the far ends a and b until done()
// holds, sleeping on the far ends between turns; false (and a failure) after 30 s.
inline bool DriveLine(int a, int b, const std::function<void()> &step, const std::function<bool()> &done,
                      const char *what) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    step();
    Carry(a, b);
    Carry(b, a);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return false;
    }
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    ::poll(fds, 2, 20);
  }
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    _QX_CORE_TEST_RESET();
    _FT_PREFS_TEST_RESET();
    ASSERT_TRUE(StartCoreAtT0());
    STR_COPY(ap.programName, QXP("VEXA Relayon"));
    STR_COPY(ap.makerName, QXP("JVQ"));
    STR_COPY(ap.prefsSubfolder, QXP("VEXA Relayon"));
    ap.creator = FOURCC("RLNX");
    ap.running = 1;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    RecordedWaits().clear();
    _C_MODEM_SET_WAIT_PROC([](s32 frames) { RecordedWaits().push_back(frames); });
    OpenStrings();
    DrainMessages();
  }
  void TearDown() override {
    _C_KILL(nullptr);
    _C_MODEM_SET_WAIT_PROC(nullptr);
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    SER_TEST_RESET();
    if (res_ > 0) CloseResFile(res_);
    _FT_PREFS_TEST_RESET();
    _QX_CORE_TEST_RESET();
    StopTestClock();
    unsetenv("XDG_CONFIG_HOME");
  }

  // The texts of string list 3000 the modem dialogue reports.
  void OpenStrings() {
    const char *source = R"(
      resource 'STR#' (3000) { "", "", "", "", "", "", "", "", "No carrier", "No dial tone", "Busy",
                               "No answer", "Modem error", "", "Modem timeout" }
    )";
    std::vector<u8> bytes;
    std::string error;
    ASSERT_TRUE(rescomp::compile(source, "serial.r", bytes, error)) << error;
    res_ = RES_OPEN_MEMORY(bytes.data(), bytes.size(), "serial.r");
    ASSERT_GT(res_, 0);
  }

  // Test ports added before the list is built; answers each port's far end.
  std::vector<int> AddPorts(const std::vector<std::string> &names) {
    std::vector<int> ends;
    for (const std::string &n : names) ends.push_back(SER_TEST_ADD_PTY(n.c_str()));
    return ends;
  }

  // The program's preferences subfolder.
  std::filesystem::path Prefs() const { return dir.path() / "config" / "JVQ" / "VEXA Relayon"; }

  TempDir dir;
  s16 res_ = -1;
};

}  // namespace vexa_test
