// The idle program: starts vexa-relayon with a fresh settings folder and nothing to do, lets
// it settle, then samples the CPU time of all its threads from /proc over 30 seconds
// (schedstat, in nanoseconds) and its context switches, and stops it with SIGTERM. Printed:
// the share of one core and the wake-ups a second.
//
// Usage: idle_bench [seconds [program]]   (defaults 30, the vexa-relayon of this build)
// bench-layer: platform
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"

namespace {

struct Sample {
  double cpu = 0;     // seconds on a CPU, all threads
  u64 switches = 0;   // voluntary and involuntary, all threads
  int threads = 0;
};

Sample Read(pid_t pid) {
  Sample s;
  std::error_code ec;
  for (const auto &t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(t.path() / "schedstat");
    u64 ns = 0;
    if (sched >> ns) s.cpu += double(ns) / 1e9;
    std::ifstream status(t.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        s.switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    }
    ++s.threads;
  }
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::string program = argc > 2 ? argv[2] : "";
  if (program.empty()) program = (std::filesystem::path(bench::SelfPath()).parent_path().parent_path() / "vexa-relayon").string();
  if (!std::filesystem::exists(program)) {
    std::fprintf(stderr, "no program at %s\n", program.c_str());
    return 1;
  }
  const std::string folder = bench::MakeScratchFolder(std::filesystem::temp_directory_path(), "qx-idle-bench");
  if (folder.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string out = folder + "/output.txt";
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(out.c_str(), "a", stderr);
    const std::string settings = folder + "/settings";
    ::execl(program.c_str(), program.c_str(), "--settings", settings.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  // Start-up (settings written, the first passes) is not idle time.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Sample a = Read(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Sample b = Read(pid);
  const double wall = bench::Seconds(t0, std::chrono::steady_clock::now());
  // Asked to quit as an operator would; killed when it has not ended 20 s later.
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  struct pollfd p {pidfd, POLLIN, 0};
  if (pidfd < 0 || ::poll(&p, 1, 20000) <= 0) ::kill(pid, SIGKILL);
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove_all(folder);
  if (a.threads == 0 || b.threads == 0) {
    std::fprintf(stderr, "the program ended before the sample\n");
    return 1;
  }
  const double share = (b.cpu - a.cpu) / wall * 100.0;
  std::printf("Idle %s over %.1f s (%d threads)\n", std::filesystem::path(program).filename().c_str(), wall, b.threads);
  std::printf("  CPU %.3f s = %.2f%% of one core; %.0f context switches a second\n", b.cpu - a.cpu, share,
              double(b.switches - a.switches) / wall);
  std::printf("  %s (limit 0.5%%)\n", share < 0.5 ? "under the limit" : "OVER the limit");
  return share < 0.5 ? 0 : 2;
}
