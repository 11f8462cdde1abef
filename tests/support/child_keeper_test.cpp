// No process a test starts outlives its test program, whichever way the program ends: the
// helper starts an Xvfb and a shell with a grandchild, all holding its standard output, and
// then crashes, is killed, exits past its destructors or just ends. Its output pipe must close
// as soon as it has ended, and no process of its is left.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Xvfb may take long to start on a loaded machine (the helper gives it 30 s); once the helper
// has ended, its keeper has only to kill and reap.
constexpr auto kDeadline = std::chrono::seconds(90);
constexpr auto kAfterTheEnd = std::chrono::seconds(20);

// The processes whose environment holds `mark` (the helper's and every descendant's).
std::vector<pid_t> marked(const std::string &mark) {
  std::vector<pid_t> found;
  DIR *proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent *e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string env = vexa_test::read_file(std::string("/proc/") + e->d_name + "/environ");
    if (env.find(mark + '\0') != std::string::npos || env.rfind(mark, 0) == 0)
      found.push_back(pid_t(std::atoi(e->d_name)));
  }
  ::closedir(proc);
  return found;
}

// Whatever the helper left is killed when the case ends, so that a failing case leaves
// nothing either.
struct Sweep {
  std::string mark;
  ~Sweep() {
    for (pid_t p : marked(mark)) ::kill(p, SIGKILL);
  }
};

struct Case {
  const char *mode;
  bool crash;  // ended by a signal (else by exit status `code`)
  int code;
  friend std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.mode; }
};

class ChildKeeper : public ::testing::TestWithParam<Case> {};

TEST_P(ChildKeeper, LeavesNoProcessAndClosesThePipeWhenTheTestProgramEnds) {
  const Case c = GetParam();
  const std::string mark = "VEXA_KEEPER_MARK=" + std::to_string(::getpid()) + "-" + c.mode;
  Sweep sweep{mark};
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string helper = VEXA_KEEPER_CRASH_HELPER;
  const std::string mode = std::string("VEXA_KEEPER_CRASH=") + c.mode;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::putenv(const_cast<char *>(mark.c_str()));
    ::putenv(const_cast<char *>(mode.c_str()));
    ::execl(helper.c_str(), helper.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ASSERT_GT(pid, 0);
  // Read the helper's output to its end: that end comes only when nobody holds the pipe.
  // Starting may take long on a loaded machine; once the helper says it ends, the end of the
  // pipe follows at once.
  std::string said;
  bool closed = false;
  auto until = Clock::now() + kDeadline;
  bool ending = false;
  while (!closed) {
    if (!ending && said.find("ending by") != std::string::npos) {
      ending = true;
      until = Clock::now() + kAfterTheEnd;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) said.append(buf, size_t(n));
    closed = n == 0;
  }
  ::close(out[0]);
  EXPECT_TRUE(ending) << "the helper did not come to its end:\n" << said;
  EXPECT_TRUE(closed) << "the helper's output pipe is still held:\n" << said;
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (c.crash)
    EXPECT_TRUE(WIFSIGNALED(status)) << "the crash shows in the status: " << status << "\n" << said;
  else
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status << "\n" << said;
  EXPECT_EQ(marked(mark), std::vector<pid_t>{}) << "processes left behind";
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildKeeper,
                         ::testing::Values(Case{.mode = "abort", .crash = true, .code = 0},
                                           Case{.mode = "segv", .crash = true, .code = 0},
                                           Case{.mode = "kill", .crash = true, .code = 0},
                                           Case{.mode = "exit", .crash = false, .code = 3},
                                           Case{.mode = "pass", .crash = false, .code = 0}),
                         [](const auto &info) { return std::string(info.param.mode); });

}  // namespace
