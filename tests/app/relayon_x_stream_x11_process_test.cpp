// The program's X connection through a proxy that misbehaves as a broken or hostile server
// would: error packets naming requests that were never sent are logged once and survived (the
// windows still answer the keyboard), and a connection the far end shuts is noticed at once.
#include <gtest/gtest.h>

#include <string>

#include "fake_x_proxy.h"
#include "relayon_process.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include "relayon_screen.h"

namespace {

using namespace relayon_test;

class XStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
    ASSERT_FALSE(proxy.display().empty()) << "no free display port on 127.0.0.1";
    r = Spawn(Program().string(), {"--settings", dir.path().string(), "--run-flags", "8", "--display", "x11"},
              {{"DISPLAY", proxy.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
    ASSERT_TRUE(proxy.Connected());
  }
  void TearDown() override {
    if (r.pid > 0 && ::kill(r.pid, 0) == 0) Stop(r, SIGKILL);
  }
  OwnXServer x;
  vexa_test::FakeXProxy proxy{x.display()};
  vexa_test::TempDir dir;
  Child r;
};

TEST_F(XStream, ErrorsNamingRequestsNeverSentAreLoggedOnceAndTheWindowsStillAnswer) {
  Desk desk(x.display());
  ASSERT_NE(desk.display(), nullptr);
  Window monitor = 0;
  ASSERT_TRUE(WAIT_FOR((monitor = desk.Named("VEXA Relayon Monitor")) != 0, vexa_test::NoPump));
  // 32 errors each: older than the last packet read, and far past the last request sent.
  ASSERT_TRUE(proxy.InjectErrors(32, [](int, uint16_t last) { return uint16_t(last - 40); }));
  ASSERT_TRUE(proxy.InjectErrors(32, [](int k, uint16_t last) { return uint16_t(last + 20000 + k); }));
  ASSERT_TRUE(ReadUntil(r, "naming no request sent")) << r.err;
  // The program goes on: Control+Q on its window ends it through its exit.
  XSetInputFocus(desk.display(), monitor, RevertToParent, CurrentTime);
  desk.Key(XK_q, true);
  const int status = Finish(r);
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  EXPECT_EQ(Count(r.err, "X Error [3] - an error on request 18 naming no request sent"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "X Display Lost"), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "VEXA Relayon" / "Crashcheck")) << r.err;
}

TEST_F(XStream, AConnectionTheFarEndShutsIsNoticedAtOnceAndTheExitRuns) {
  proxy.ShutClient();
  const int status = Finish(r);
  EXPECT_EQ(ExitText(status), "exit 3") << r.err;
  EXPECT_EQ(Count(r.err, "X Display Lost - " + proxy.display() + " in WM\n"), 1u) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "VEXA Relayon" / "Crashcheck")) << "the exit ran to its end\n" << r.err;
}

}  // namespace
