// A test program that starts processes and then ends without ending them, in the way the
// environment variable VEXA_KEEPER_CRASH names: "abort", "segv", "kill" (a crash), "exit" (an
// exit past every destructor) or "pass" (the test returns with them running). It starts an
// Xvfb and a shell that starts a sleeping grandchild, both holding its standard output, as a
// test's program and X server hold ctest's pipe. Driven by child_keeper_test.cpp; not a test
// of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xvfb.h"

namespace {

// sh, which starts `sleep` in the background and then becomes a second `sleep`; it says "up" on
// the pipe once both run, so that the crash comes after them.
bool start_sleepers() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
  const char *argv[] = {"sh", "-c", "sleep 600 3>&- & echo up >&3; exec sleep 600 3>&-", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "sh", &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(ready[1]);
  char up[3] = {};
  const bool ok = spawned == 0 && ::read(ready[0], up, sizeof up) == 3;
  ::close(ready[0]);
  return ok;
}

}  // namespace

TEST(KeeperCrash, LeavesItsProcessesRunningAndEnds) {
  vexa_test::Xvfb x("320x240x24");
  ASSERT_TRUE(start_sleepers());
  const char *how = std::getenv("VEXA_KEEPER_CRASH");
  const std::string mode = how ? how : "";
  std::printf("ending by %s\n", mode.c_str());
  std::fflush(stdout);
  if (mode == "abort") std::abort();
  if (mode == "segv") ::raise(SIGSEGV);
  if (mode == "kill") ::raise(SIGKILL);
  if (mode == "exit") ::_exit(3);
  // "pass": Xvfb ends with its guard, the sleepers stay.
}
