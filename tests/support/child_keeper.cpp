#include "child_keeper.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa_test {
namespace {

pid_t runner_pid = -1;
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A signal somebody sent the keeper (ctest's time-out, kill) goes on to the runner. One the
// terminal raised (Control+C) has reached the runner already: it is in the same group.
void forward(int sig, siginfo_t *info, void *) {
  if (info->si_code == SI_USER || info->si_code == SI_QUEUE) ::kill(runner_pid, sig);
}

// The parent of process `pid`, read from /proc/<pid>/stat (after the name's closing paren:
// the state, then the parent); -1 when it is gone.
pid_t parent_of(const char *pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  std::FILE *f = std::fopen(path, "re");
  if (!f) return -1;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char *close = std::strrchr(buf, ')');
  char state = 0;
  int ppid = -1;
  if (!close || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return pid_t(ppid);
}

// SIGKILL to every child of ours still alive. Grandchildren become ours as their parents die.
void kill_children() {
  DIR *proc = ::opendir("/proc");
  if (!proc) return;
  const pid_t self = ::getpid();
  while (const dirent *e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (parent_of(e->d_name) == self) ::kill(pid_t(std::atoi(e->d_name)), SIGKILL);
  }
  ::closedir(proc);
}

// Ends the keeper as the runner ended.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT;
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);  // the runner wrote its own core
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

[[noreturn]] void keep(pid_t runner) {
  runner_pid = runner;
  struct sigaction sa {};
  sa.sa_sigaction = forward;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kForwarded) ::sigaction(sig, &sa, nullptr);
  // Orphans handed to us during the run are reaped as they end, so that a test which waits
  // for one of its grandchildren to be gone sees it gone.
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(-1, &status, 0);
    if (r == runner) break;
    if (r < 0 && errno != EINTR) end_as(W_EXITCODE(70, 0));
  }
  for (;;) {
    kill_children();
    const pid_t r = ::waitpid(-1, nullptr, 0);
    if (r < 0 && errno != EINTR) break;  // ECHILD: nobody is left
  }
  end_as(status);
}

}  // namespace

void keep_children() {
  const char *off = std::getenv("VEXA_TEST_KEEPER");
  if (off && std::strcmp(off, "0") == 0) return;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;  // then the tests run unkept
  const pid_t keeper = ::getpid();
  const pid_t runner = ::fork();
  if (runner < 0) return;
  if (runner > 0) keep(runner);
  // The runner. It forks its own children freely; a subreaper flag is not inherited.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != keeper) ::_exit(70);  // the keeper died before the line above
}

}  // namespace vexa_test
