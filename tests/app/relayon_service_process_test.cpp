// The program under a service manager, played by a notify socket of the test's own
// (NOTIFY_SOCKET, WATCHDOG_USEC): READY=1 once it has started, STATUS= with the task counts as
// a clip goes through, WATCHDOG=1 from the main loop at half the interval asked for and never
// faster, none while the loop is stalled through the test seam and again once it turns, and
// STOPPING=1 at SIGTERM before the normal exit with status 0, the task list saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "notify_socket.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

namespace {

using namespace relayon_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kHalfInterval = 200ms;  // WATCHDOG_USEC 400000

struct Heard {
  Clock::time_point at;
  std::string what;
};

class Service : public ::testing::Test {
 protected:
  vexa_test::TempDir dir;
  fs::path records, drop, dest, stall;
  std::optional<vexa_test::NotifySocket> manager;
  std::vector<Heard> heard;
  Child r;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    records = dir / "s" / "VEXA Relayon";
    drop = dir / "drop";
    dest = dir / "dest";
    stall = dir / "stall";
    WriteCopySettings(records, drop, dest);
    manager.emplace(dir / "notify");
    ASSERT_TRUE(manager->ok());
  }
  void TearDown() override {
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
  }
  void Start() {
    r = Spawn(Program().string(), {"--settings", (dir / "s").string(), "--run-flags", "9"},
              {{"NOTIFY_SOCKET", manager->path()},
               {"WATCHDOG_USEC", "400000"},
               {"WATCHDOG_PID", std::nullopt},
               {"VEXA_RELAYON_TEST_STALL", stall.string()},
               {"TZ", "UTC"},
               {"LC_ALL", "C"}});
  }
  // Listens (and reads the program's standard error) until a notification satisfies `is`.
  ::testing::AssertionResult Hear(const char *what, const std::function<bool(const std::string &)> &is,
                                  std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      ReadSome(r);
      if (auto n = manager->Receive(100ms)) {
        heard.push_back({Clock::now(), *n});
        if (is(*n)) return ::testing::AssertionSuccess();
      }
    }
    std::string all;
    for (const Heard &h : heard) all += h.what + "\n";
    return ::testing::AssertionFailure() << "no " << what << " within " << limit.count() << " s; heard:\n"
                                         << all << r.err;
  }
  static bool Is(const std::string &n, const std::string &what) { return n == what; }
  size_t Count(const std::string &what) const {
    return size_t(std::count_if(heard.begin(), heard.end(), [&](const Heard &h) { return h.what == what; }));
  }
  ::testing::AssertionResult HearWatchdogs(size_t more) {
    const size_t want = Count("WATCHDOG=1") + more;
    return Hear("the watchdog", [&](const std::string &n) { return n == "WATCHDOG=1" && Count(n) + 1 >= want; });
  }
  void Drop(const std::string &name) {
    WriteSettled(drop / name, vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0])));
  }
  void StopAndExpectStopping() {
    kill(r.pid, SIGTERM);
    EXPECT_TRUE(Hear("STOPPING=1", [](const std::string &n) { return n == "STOPPING=1"; }));
    const int status = Finish(r);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << "\n" << r.err;
  }
};

TEST_F(Service, ReadyStatusAndAPacedWatchdogThenStoppingAtSigterm) {
  if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
  Start();
  ASSERT_TRUE(Hear("READY=1", [](const std::string &n) { return n == "READY=1"; }));
  // The line was written before READY was sent: what the pipe holds now has it.
  ReadSome(r);
  EXPECT_NE(r.err.find("Software Release"), std::string::npos) << "ready once the start is done:\n" << r.err;
  ASSERT_TRUE(HearWatchdogs(6));
  // Paced: never more often than every half interval (a late turn may come later, not sooner).
  std::vector<Clock::time_point> dogs;
  for (const Heard &h : heard)
    if (h.what == "WATCHDOG=1") dogs.push_back(h.at);
  const auto span = dogs.back() - dogs.front();
  EXPECT_LE(dogs.size() - 1, size_t(span / kHalfInterval) + 2) << "watchdogs come faster than asked";
  EXPECT_EQ(heard.front().what.rfind("STATUS=", 0), 0u) << heard.front().what;
  EXPECT_EQ(heard.front().what, "STATUS=0 tasks: 0 waiting, 0 working, 0 done, 0 failed");

  Drop("clip.dv");
  EXPECT_TRUE(Hear("a status with the clip's task", [](const std::string &n) { return n.rfind("STATUS=1 task:", 0) == 0; }));
  ASSERT_TRUE(Hear("a status with the task done",
                   [](const std::string &n) { return n == "STATUS=1 task: 0 waiting, 0 working, 1 done, 0 failed"; }));
  // STATUS only when the counts changed (no two alike in a row), and at most once a second
  // however fast the clip went through its states (half a second's slack for the listening).
  std::vector<std::string> statuses;
  std::vector<Clock::time_point> statusTimes;
  for (const Heard &h : heard)
    if (h.what.rfind("STATUS=", 0) == 0) {
      statuses.push_back(h.what);
      statusTimes.push_back(h.at);
    }
  EXPECT_EQ(std::adjacent_find(statuses.begin(), statuses.end()), statuses.end());
  for (size_t k = 1; k < statusTimes.size(); ++k)
    EXPECT_GE(statusTimes[k] - statusTimes[k - 1], 500ms) << statuses[k - 1] << " then " << statuses[k];
  StopAndExpectStopping();
  const auto tasks = ReadTodo(records / "Todo.intel");
  ASSERT_EQ(tasks.size(), 1u) << "the exit saved the task list";
  EXPECT_EQ(tasks[0].state, 11);
}

TEST_F(Service, AStalledLoopSendsNoWatchdogUntilItTurnsAgain) {
  Start();
  ASSERT_TRUE(Hear("READY=1", [](const std::string &n) { return n == "READY=1"; }));
  ASSERT_TRUE(HearWatchdogs(2));
  ASSERT_EQ(mkfifo(stall.c_str(), 0600), 0);
  // The main loop has stopped once its stall reads the pipe: a writer can then open it.
  int writer = -1;
  ASSERT_TRUE(vexa_test::WaitFor("the main loop to stall on the pipe", [&] {
    writer = open(stall.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }, [&] { ReadSome(r); }));
  while (auto n = manager->Receive(0ms)) heard.push_back({Clock::now(), *n});  // sent before the stall
  const size_t before = Count("WATCHDOG=1");
  const auto quiet = Clock::now() + 10 * kHalfInterval;
  while (Clock::now() < quiet)
    if (auto n = manager->Receive(std::chrono::duration_cast<std::chrono::milliseconds>(quiet - Clock::now())))
      heard.push_back({Clock::now(), *n});
  EXPECT_EQ(Count("WATCHDOG=1"), before) << "a stalled loop told the manager it was alive";
  close(writer);  // the stall ends: the loop turns again
  EXPECT_TRUE(HearWatchdogs(1));
  StopAndExpectStopping();
}

}  // namespace

namespace {

// Lines meant for a journal that is not there (no journald on this machine) are not lost:
// that is said once, and each line goes to standard error as without --log journal.
TEST(Journal, LinesTheJournalDoesNotTakeStayOnStandardError) {
  if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
  if (fs::exists("/run/systemd/journal/socket")) GTEST_SKIP() << "a journal runs here: the lines go to it";
  vexa_test::TempDir dir;
  Child r = Spawn(Program().string(), {"--settings", dir.path().string(), "--run-flags", "9", "--log", "journal"},
                  {{"NOTIFY_SOCKET", std::nullopt}, {"JOURNAL_STREAM", std::nullopt}});
  EXPECT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  const int status = Stop(r, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << "\n" << r.err;
  EXPECT_EQ(Count(r.err, "Software Release"), 1u) << "each line once:\n" << r.err;
  EXPECT_EQ(Count(r.err, "vexa-relayon: no journal to log to (/run/systemd/journal/socket is not there); message lines go "
                         "to standard error\n"),
            1u)
      << r.err;
}

}  // namespace
