// The set-up the serial tests share: the core with its preference folders in a folder of the
// test's own, the test clock, pseudo-terminal ports in place of the machine's, and the
// modem's blocking waits recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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
