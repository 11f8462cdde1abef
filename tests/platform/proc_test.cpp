/*
 * Runs real children, namely small shell scripts in a temporary folder and the system's sleep and
 * true, and checks how they start, end and are collected. Spawn, wait and run answer 0 or an errno
 * value, while the way a child ended comes back in a PROC_EXIT. PROC_RUN starts and waits in one
 * call; after PROC_SPAWN the test holds a pid that must be waited for, or detached and reaped, or
 * a zombie stays behind. Several checks read Linux's /proc.
 */
#include "proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "test_support.h"

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

// Adds the interpreter line and the execute bit. A file from write_file alone can't be started,
// which the tests of refusals make use of.
fs::path write_script(const TempDir &dir, const std::string &name, const std::string &body) {
  const fs::path p = dir / name;
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

// Waits until the child has ended without reaping it.
void wait_ended_unreaped(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place, so the call under test still has something to collect.
  ASSERT_EQ(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
}

}  // namespace

TEST(Proc, FindProgramOnPathAndByPath) {
  TempDir dir;
  const fs::path tool = write_script(dir, "vexa-tool", "exit 0\n");
  write_file(dir / "not-exec", "data");
  fs::create_directory(dir / "folder");

  const char *old = std::getenv("PATH");
  // Copied before setenv, which may overwrite or free the string that getenv points to.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (std::string("/nonexistent:") + dir.path().string()).c_str(), 1);
  std::string found;
  // The first folder in PATH doesn't exist, so the search has to go past it to find the tool.
  EXPECT_TRUE(PROC_FIND_PROGRAM("vexa-tool", &found));
  EXPECT_EQ(found, tool.string());
  EXPECT_FALSE(PROC_FIND_PROGRAM("not-exec", &found));
  // A folder usually has execute bits too, so the mode alone can't decide.
  EXPECT_FALSE(PROC_FIND_PROGRAM("folder", &found));
  EXPECT_FALSE(PROC_FIND_PROGRAM("no-such-program-here", &found));
  ::setenv("PATH", saved.c_str(), 1);

  // PATH is back to its old value here, so a name with a slash has to be taken as a path and not
  // searched for.
  EXPECT_TRUE(PROC_FIND_PROGRAM(tool.string(), &found));
  EXPECT_EQ(found, tool.string());
  EXPECT_FALSE(PROC_FIND_PROGRAM((dir / "not-exec").string(), &found));
  EXPECT_FALSE(PROC_FIND_PROGRAM("", &found));
}

TEST(Proc, ExitStatusAndSignals) {
  struct Case {
    const char *body;
    bool exited;
    int code;
    // A child that exits has signal 0; one killed by a signal has code -1. The third script sends
    // SIGTERM to its own shell.
    int signal;
  } cases[] = {{"exit 0\n", true, 0, 0}, {"exit 3\n", true, 3, 0}, {"kill -TERM $$\n", false, -1, SIGTERM}};
  TempDir dir;
  for (const auto &c : cases) {
    const fs::path s = write_script(dir, "s", c.body);
    PROC_EXIT e;
    ASSERT_EQ(PROC_RUN(s.string(), {"s"}, nullptr, -1, &e), 0) << c.body;
    EXPECT_EQ(e.exited, c.exited) << c.body;
    EXPECT_EQ(e.code, c.code) << c.body;
    EXPECT_EQ(e.signal, c.signal) << c.body;
    EXPECT_EQ(PROC_EXIT_OK(e), c.exited && c.code == 0);
    fs::remove(s);
  }
}

TEST(Proc, ArgumentsReachTheProgramUntouchedByAnyShell) {
  TempDir dir;
  const fs::path out = dir / "args.txt";
  // For a script the kernel puts the interpreter and the script's path in place of argv[0], so the
  // first argument the shell sees is "ignored", which shift drops. The rest are printed one by
  // one.
  const fs::path s = write_script(dir, "echo-args", "shift; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n");
  // This file would appear if a shell on the way had run one of the two touch commands among the
  // arguments.
  const fs::path marker = dir / "pwned";
  const std::vector<std::string> tricky = {
      "two words", "semi;colon", "$(touch " + marker.string() + ")", "`touch " + marker.string() + "`",
      "'quoted'", "\"dq\"", "-flag", "", "back\\slash", "line\nbreak", "* ?"};
  std::vector<std::string> argv = {"echo-args", "ignored"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  const std::vector<std::string> env = {"OUT=" + out.string(), "PATH=/usr/bin:/bin"};
  PROC_SPAWN_OPTIONS o;
  o.env = &env;
  PROC_EXIT e;
  ASSERT_EQ(PROC_RUN(s.string(), argv, &o, -1, &e), 0);
  ASSERT_TRUE(PROC_EXIT_OK(e));
  std::string expected;
  // The brackets make the empty argument visible as [] and show where the one with a line break
  // begins and ends.
  for (const auto &a : tricky) expected += "[" + a + "]\n";
  EXPECT_EQ(read_file(out), expected);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Proc, StartFailuresAnswerErrno) {
  TempDir dir;
  // The content is a valid script, so the missing execute bit alone accounts for EACCES.
  write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
  fs::create_directory(dir / "folder");
  pid_t pid = -1;
  EXPECT_EQ(PROC_SPAWN((dir / "missing").string(), {"missing"}, nullptr, &pid), ENOENT);
  EXPECT_EQ(PROC_SPAWN((dir / "plain").string(), {"plain"}, nullptr, &pid), EACCES);
  EXPECT_EQ(PROC_SPAWN((dir / "folder").string(), {"folder"}, nullptr, &pid), EACCES);
  // An empty argument list and an empty path are refused with EINVAL.
  EXPECT_EQ(PROC_SPAWN("/bin/true", {}, nullptr, &pid), EINVAL);
  EXPECT_EQ(PROC_SPAWN("", {"x"}, nullptr, &pid), EINVAL);
  // Still the starting value after five failures: a failed start leaves the caller's pid alone.
  EXPECT_EQ(pid, -1);
  // This process is not its own child, so there is nothing to wait for.
  EXPECT_EQ(PROC_WAIT(::getpid(), 0, nullptr), ECHILD);
}

TEST(Proc, StreamsWorkingFolderAndNoLeakedDescriptors) {
  TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the child.
  const int leaked = ::open((dir / "secret").c_str(), O_CREAT | O_WRONLY, 0600);
  // Below 3 the number would be one of the standard streams, which the child has anyway, and the
  // probe would prove nothing.
  ASSERT_GE(leaked, 3);
  const fs::path s = write_script(dir, "probe",
                                  "read line; echo \"in=$line\"; pwd; echo err >&2; "
                                  "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo leaked; fi\n");
  write_file(dir / "input", "hello\n");
  // These three are close-on-exec, so the child gets them only as its standard streams, through
  // the options.
  const int in = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  const int err = ::open((dir / "err").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  fs::create_directory(dir / "work");
  const std::string work = (dir / "work").string();
  PROC_SPAWN_OPTIONS o;
  o.stdin_fd = in;
  o.stdout_fd = out;
  o.stderr_fd = err;
  o.working_dir = work.c_str();
  PROC_EXIT e;
  ASSERT_EQ(PROC_RUN(s.string(), {"probe"}, &o, -1, &e), 0);
  ::close(in);
  ::close(out);
  ::close(err);
  ::close(leaked);
  EXPECT_TRUE(PROC_EXIT_OK(e));
  // The whole output is compared, so a third line saying "leaked" would fail here.
  EXPECT_EQ(read_file(dir / "out"), "in=hello\n" + work + "\n");
  EXPECT_EQ(read_file(dir / "err"), "err\n");
}

TEST(Proc, NullStdinReadsNothing) {
  TempDir dir;
  // read fails at once at the end of input, and the script then exits with 0; a line read would
  // give 1.
  const fs::path s = write_script(dir, "r", "if read line; then exit 1; fi; exit 0\n");
  PROC_SPAWN_OPTIONS o;
  o.null_stdin = true;
  PROC_EXIT e;
  ASSERT_EQ(PROC_RUN(s.string(), {"r"}, &o, -1, &e), 0);
  EXPECT_TRUE(PROC_EXIT_OK(e));
}

TEST(Proc, TimeOutKillsAndReaps) {
  pid_t pid = -1;
  ASSERT_EQ(PROC_SPAWN("/bin/sleep", {"sleep", "1000"}, nullptr, &pid), 0);
  // A time-out of 0 only asks: the child is neither killed nor reaped, as the next check shows.
  EXPECT_EQ(PROC_WAIT(pid, 0, nullptr), ETIMEDOUT);
  EXPECT_TRUE(PROC_IS_RUNNING(pid));
  EXPECT_TRUE(PROC_KILL(pid, SIGKILL));
  PROC_EXIT e;
  ASSERT_EQ(PROC_WAIT(pid, -1, &e), 0);
  EXPECT_FALSE(e.exited);
  EXPECT_EQ(e.signal, SIGKILL);
  EXPECT_FALSE(PROC_IS_RUNNING(pid));

  PROC_EXIT e2;
  // The child would sleep for 1000 seconds, so the limit of 30 is reached first. PROC_RUN hands
  // back no pid, so the caller has nothing left to kill or wait for.
  EXPECT_EQ(PROC_RUN("/bin/sleep", {"sleep", "1000"}, nullptr, 30, &e2), ETIMEDOUT);
}

TEST(Proc, RunningListAndZombies) {
  TempDir dir;
  // A copy under its own path lets the listed program file be compared exactly.
  const fs::path copy = dir / "vexa-sleeper";
  fs::copy_file("/bin/sleep", copy);
  ::chmod(copy.c_str(), 0755);
  pid_t pid = -1;
  ASSERT_EQ(PROC_SPAWN(copy.string(), {"vexa-sleeper", "1000"}, nullptr, &pid), 0);
  bool listed = false;
  for (const auto &p : PROC_LIST_RUNNING()) {
    if (p.pid == pid) {
      listed = true;
      EXPECT_EQ(p.exe, copy.string());
    }
  }
  EXPECT_TRUE(listed);

  // Ended but not yet reaped: no longer running, no longer listed.
  ASSERT_TRUE(PROC_KILL(pid, SIGKILL));
  // The kill doesn't wait for the end. Without this step the checks below could still meet a live
  // process.
  wait_ended_unreaped(pid);
  EXPECT_FALSE(PROC_IS_RUNNING(pid));
  for (const auto &p : PROC_LIST_RUNNING()) EXPECT_NE(p.pid, pid);
  ASSERT_EQ(PROC_WAIT(pid, -1, nullptr), 0);
  EXPECT_FALSE(PROC_SET_FRONT(::getpid()));
}

// Whether a process may have written a temporary file: a run of this program (by the name of
// its program file) that began before the file last changed. A pid that another program, or a
// later process, took is not, nor one that ended.
TEST(Proc, OnlyARunOfThisProgramBegunBeforeTheChangeMayHaveWrittenAFile) {
  TempDir dir;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // A copy of sleep named like this test program passes for another run of it, though its folder
  // and content differ; the other copy has a foreign name.
  const fs::path same = dir / self.filename(), other = dir / "vexa-sleeper";
  for (const fs::path &p : {same, other}) {
    fs::copy_file("/bin/sleep", p);
    ::chmod(p.c_str(), 0755);
  }
  pid_t mine = -1, theirs = -1;
  ASSERT_EQ(PROC_SPAWN(same.string(), {"sleeper", "1000"}, nullptr, &mine), 0);
  ASSERT_EQ(PROC_SPAWN(other.string(), {"sleeper", "1000"}, nullptr, &theirs), 0);
  // Five seconds ahead leaves room for the start times of children spawned just now, so they count
  // as begun before the change. An hour earlier lies before both of them.
  const s64 now = s64(::time(nullptr)) + 5, before = now - 3600;
  struct Case {
    const char *what;
    pid_t pid;
    s64 changed;
    bool may;
  } cases[] = {
      {.what = "this program, begun before the change", .pid = mine, .changed = now, .may = true},
      {.what = "this program, begun after the change", .pid = mine, .changed = before, .may = false},
      {.what = "another program", .pid = theirs, .changed = now, .may = false},
      {.what = "this very process", .pid = ::getpid(), .changed = now, .may = true},
  };
  for (const Case &c : cases) EXPECT_EQ(PROC_MAY_HAVE_WRITTEN(c.pid, c.changed), c.may) << c.what;
  for (pid_t pid : {mine, theirs}) {
    ASSERT_TRUE(PROC_KILL(pid, SIGKILL));
    ASSERT_EQ(PROC_WAIT(pid, -1, nullptr), 0);
  }
  EXPECT_FALSE(PROC_MAY_HAVE_WRITTEN(mine, now)) << "ended";
}

TEST(Proc, DetachedChildrenAreReaped) {
  pid_t pid = -1;
  ASSERT_EQ(PROC_SPAWN("/bin/true", {"true"}, nullptr, &pid), 0);
  PROC_DETACH(pid);
  // The child must have ended first, or the reaping might find nothing to collect yet.
  wait_ended_unreaped(pid);
  PROC_REAP_DETACHED();
  // -1 with ECHILD means the child was already collected. Its pid would mean a zombie was left,
  // and 0 a child still running.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
