// The program on an X server of the test's own, with its settings folder, a drop folder, a
// destination and a DV clip to drop: the common ground of the tests that follow a clip on the
// screen. Skips where the program or ffmpeg is missing; the program is killed at the end if it
// still runs. Holds no Xlib type: include it before relayon_screen.h.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

namespace relayon_test {

class ProgramWithClip : public ::testing::Test {
 protected:
  OwnXServer x;
  vexa_test::TempDir dir;
  fs::path records, drop, dest;  // records: the program's own folder inside the settings
  Child r;
  std::string dv;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
    ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
    dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
    records = dir.path() / "s" / "VEXA Relayon";
    drop = dir.path() / "drop";
    dest = dir.path() / "dest";
    fs::create_directories(drop);
  }
  void TearDown() override {
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
  }
  std::vector<StoredTask> Todo() { return ReadTodo(records / "Todo.intel"); }
  // A clip written whole, its dates an hour back so that nobody counts as still writing it.
  void Drop(const std::string &name) { WriteSettled(drop / name, dv); }
  bool Shows(const std::string &line) const { return r.err.find(line) != std::string::npos; }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done,
                                   std::chrono::seconds limit = std::chrono::seconds(90)) {
    return vexa_test::WaitFor(what, done, [&] { ReadSome(r); }, limit) << "\n" << r.err;
  }
};

}  // namespace relayon_test
