// The idle program: starts vexa-relayon with a fresh settings folder and nothing to do, and
// beside it the floor, a bare loop that wakes as often as the program's idle timer (225 times
// a second) with ppoll and does nothing else. Both settle, then the CPU time of all their
// threads is sampled from /proc over the same 30 seconds (schedstat, in nanoseconds) with
// their context switches; the program is stopped with SIGTERM. Printed: each one's share of
// one core and wake-ups a second, the ratio program / floor (aim: at most 1.25) and the load.
//
// Usage: idle_bench [seconds [program]]   (defaults 30, the vexa-relayon of this build)
//        idle_bench --side floor [seconds]  the floor alone, for an outside timer
// bench-layer: platform
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using Sample = bench::ProcSample;
Sample Read(pid_t pid) { return bench::ReadProc(pid); }

constexpr long kPassesPerSecond = 225;  // the program's idle timer

pid_t Start(const std::vector<std::string> &args, const std::string &out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(out.c_str(), "a", stderr);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Asked to quit as an operator would; killed when it has not ended 20 s later.
void Stop(pid_t pid) {
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  struct pollfd p {pidfd, POLLIN, 0};
  if (pidfd < 0 || ::poll(&p, 1, 20000) <= 0) ::kill(pid, SIGKILL);
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--side") == 0 && std::strcmp(argv[2], "floor") == 0)
    return bench::FloorLoop(kPassesPerSecond, argc > 3 ? std::max(0, std::atoi(argv[3])) : 0);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const std::string program = bench::ProgramOfThisBuild(argc > 2 ? argv[2] : "");
  if (program.empty()) return 1;
  const std::string folder = bench::MakeScratchFolder(std::filesystem::temp_directory_path(), "qx-idle-bench");
  if (folder.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const pid_t pid = Start({program, "--settings", folder + "/settings"}, folder + "/output.txt");
  const pid_t floor = Start({bench::SelfPath(), "--side", "floor"}, folder + "/floor.txt");
  if (pid < 0 || floor < 0) {
    std::perror("fork");
    if (pid > 0) Stop(pid);
    if (floor > 0) Stop(floor);
    std::filesystem::remove_all(folder);
    return 1;
  }
  // Start-up (settings written, the first passes) is not idle time.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Sample a = Read(pid), fa = Read(floor);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Sample b = Read(pid), fb = Read(floor);
  const double wall = bench::Seconds(t0, std::chrono::steady_clock::now());
  Stop(pid);
  Stop(floor);
  std::filesystem::remove_all(folder);
  if (a.threads == 0 || b.threads == 0 || fa.threads == 0 || fb.threads == 0) {
    std::fprintf(stderr, "the program or the floor ended before the sample\n");
    return 1;
  }
  const double share = (b.cpu - a.cpu) / wall * 100.0, floorShare = (fb.cpu - fa.cpu) / wall * 100.0;
  const double ratio = floorShare > 0 ? share / floorShare : 0;
  std::printf("Idle %s over %.1f s (%d threads), %s\n", std::filesystem::path(program).filename().c_str(), wall,
              b.threads, bench::LoadText().c_str());
  std::printf("  program CPU %.3f s = %.3f%% of one core; %.0f context switches a second\n", b.cpu - a.cpu, share,
              double(b.switches - a.switches) / wall);
  std::printf("  floor   CPU %.3f s = %.3f%% of one core; %.0f context switches a second (ppoll %ld times a second)\n",
              fb.cpu - fa.cpu, floorShare, double(fb.switches - fa.switches) / wall, kPassesPerSecond);
  std::printf("  ratio (ours over the reference: the program's CPU / the floor's): %.2f, %s (aim: at most 1.25)\n", ratio,
              ratio <= 1.25 ? "within the aim" : "OVER the aim");
  return 0;
}
