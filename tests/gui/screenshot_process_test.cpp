// The running program's screenshot: started once headless and once on an X server (Xvfb through
// xvfb-run), each told by SIGUSR1 to write its screens; the picture the X server shows must be
// the picture the headless back end composes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "golden_png.h"
#include "test_support.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using vexa_test::TempDir;
constexpr auto kWait = std::chrono::seconds(60);

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

struct Child {
  pid_t pid = -1;
  int err = -1;  // its standard error
  std::string seen;
};

// Starts argv with standard error on a pipe; the environment less DISPLAY when asked.
Child Spawn(const std::vector<std::string> &args, bool keepDisplay) {
  Child c;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string s = *e;
    if ((!keepDisplay && s.rfind("DISPLAY=", 0) == 0) || s.rfind("ASAN_OPTIONS=", 0) == 0) continue;
    env.push_back(s);
  }
  // Xlib keeps caches for the process's life; the leak check is for our code, in the unit tests.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  c.err = fds[0];
  return c;
}

// Reads the child's standard error until `text` shows up; false at the deadline or at its end.
bool ReadUntil(Child &c, const std::string &text, Clock::time_point deadline) {
  while (c.seen.find(text) == std::string::npos) {
    pollfd p{c.err, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(c.err, buf, sizeof buf);
    if (n <= 0) return false;
    c.seen.append(buf, size_t(n));
  }
  return true;
}

// Waits for a file to be renamed into the folder (the program writes beside and renames).
bool WaitForFile(const std::filesystem::path &folder, const std::string &name, Clock::time_point deadline) {
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return false;
  ::inotify_add_watch(in, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  bool found = std::filesystem::exists(folder / name);
  while (!found) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) break;
    alignas(inotify_event) char buf[4096];
    while (::read(in, buf, sizeof buf) > 0) {
    }
    found = std::filesystem::exists(folder / name);
  }
  ::close(in);
  return found;
}

// Waits for the process to end; kills it at the deadline. Answers whether it ended by itself.
bool WaitForExit(pid_t pid, Clock::time_point deadline) {
  int pfd = int(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    ended = ::poll(&p, 1, MsLeft(deadline)) > 0;
    ::close(pfd);
  }
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ended;
}

std::string Program() { return (vexa_test::build_dir() / "vexa-relayon").string(); }

bool OnPath(const char *tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs the program (through a wrapper when given), asks for one screenshot, and stops it.
// Answers the folder's screen-0-1.png path, empty on failure with the reason recorded.
std::string Shoot(const std::vector<std::string> &wrapper, const std::string &display, const TempDir &dir,
                  const std::string &tag, bool keepDisplay) {
  auto shots = dir / (tag + "-shots"), settings = dir / (tag + "-settings");
  std::filesystem::create_directories(shots);
  std::vector<std::string> args = wrapper;
  if (!wrapper.empty()) {
    // The wrapper's shell says the program's pid, then becomes the program.
    for (const char *a : {"/bin/sh", "-c", "echo \"pid $$\" >&2; exec \"$0\" \"$@\""}) args.emplace_back(a);
  }
  for (const std::string &a : {Program(), std::string("--display"), display, std::string("--screenshots"), shots.string(),
                               std::string("--settings"), settings.string()})
    args.push_back(a);
  Child c = Spawn(args, keepDisplay);
  if (c.pid < 0) {
    ADD_FAILURE() << tag << ": could not start " << args[0];
    return {};
  }
  const auto deadline = Clock::now() + kWait;
  pid_t program = c.pid;
  if (!wrapper.empty()) {
    if (!ReadUntil(c, "\n", deadline) || c.seen.rfind("pid ", 0) != 0) {
      ADD_FAILURE() << tag << ": the wrapper did not say the program's pid within 60 s: " << c.seen;
      WaitForExit(c.pid, Clock::now());
      return {};
    }
    program = pid_t(std::stol(c.seen.substr(4)));
  }
  std::string png;
  if (!ReadUntil(c, "Software Release", deadline)) {
    ADD_FAILURE() << tag << ": the program did not finish its start within 60 s: " << c.seen;
  } else {
    ::kill(program, SIGUSR1);
    if (WaitForFile(shots, "screen-0-1.png", deadline))
      png = (shots / "screen-0-1.png").string();
    else
      ADD_FAILURE() << tag << ": no screenshot within 60 s of SIGUSR1: " << c.seen;
  }
  ::kill(program, SIGTERM);
  EXPECT_TRUE(WaitForExit(c.pid, Clock::now() + kWait)) << tag << ": did not stop within 60 s of SIGTERM";
  ::close(c.err);
  return png;
}

TEST(ScreenshotProcess, TheXDisplayShowsWhatTheHeadlessServerComposes) {
  ASSERT_TRUE(std::filesystem::exists(Program())) << "the program is built beside the tests: " << Program();
  ASSERT_TRUE(OnPath("xvfb-run")) << "xvfb-run is missing: scripts/install-deps test installs xvfb";
  TempDir dir;
  std::string headless = Shoot({}, "headless", dir, "headless", false);
  // The program takes the X server's screen: one of the headless screen's size.
  std::string x11 = Shoot({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"}, "x11", dir, "x11", false);
  ASSERT_FALSE(headless.empty());
  ASSERT_FALSE(x11.empty());
  u32 hw = 0, hh = 0, xw = 0, xh = 0;
  std::string a = vexa_test::ReadPngRgb(headless, &hw, &hh), b = vexa_test::ReadPngRgb(x11, &xw, &xh);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(hw, 1024u);
  EXPECT_EQ(hh, 768u);
  EXPECT_EQ(xw, hw);
  EXPECT_EQ(xh, hh);
  EXPECT_TRUE(a == b) << "the picture read back from the X server differs from the headless one";
}

}  // namespace
