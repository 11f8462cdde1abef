// The device layer's tests without a network: a fresh core on the settable clock with its own
// settings folder, quiet system log, and the tests' driver kind installed (mpr_test_driver.h).
// The layer itself is started by each test (MPR_INIT) and stopped here.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "counted.h"
#include "fixed_clock.h"
#include "message_texts.h"
#include "mpr_main.h"
#include "mpr_test_driver.h"
#include "qx_core_error.h"
#include "qx_prefs.h"
#include "test_support.h"

namespace mpr_test {

// A fresh core at the test clock's start with its settings in dir, and its end.
inline bool StartCore(const std::filesystem::path &dir) {
  _QX_CORE_TEST_RESET();
  if (!vexa_test::StartCoreAtT0()) return false;
  ap.running = 1;
  QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
  FT_PREFS_SET_SETTINGS_FOLDER((dir / "settings").c_str());
  return true;
}
inline void StopCore() {
  FT_PREFS_SET_SETTINGS_FOLDER(nullptr);
  vexa_test::DrainMessages();
  QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
  vexa_test::StopTestClock();
  _QX_CORE_TEST_RESET();
}

class CoreTest : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;

  void SetUp() override {
    ASSERT_TRUE(StartCore(tmp.path()));
    Install();
    vexa_test::DrainMessages();
  }
  void TearDown() override {
    MPR_KILL();
    Remove();
    StopCore();
  }
};

}  // namespace mpr_test
