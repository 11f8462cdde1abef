// bench-layer: platform
// The program idle: 20 presets with empty drop folders, 1,000 finished tasks listed, the
// scan running on its default interval. Prints the CPU time the process used per second of
// wall time, as a share of one core (aim: under 1%), over several windows: median and spread.
// The CPU time is the scheduler's own count (schedstat of each thread, nanoseconds on a CPU);
// utime + stime, which the kernel samples at its timer tick (10 ms steps in /proc), are
// printed beside it. A program path as the third argument measures another build.
//
//   relayon_idle_bench [seconds per window, default 10] [windows, default 3] [program]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

void PutLe(std::string &b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = char(uint8_t(v >> (8 * k)));
}

void Write(const fs::path &p, const std::string &b) {
  std::ofstream f(p, std::ios::binary);
  f << b;
}

std::string FolderUrl(const fs::path &folder) {
  std::string l;
  for (const auto &part : folder.relative_path()) l += (l.empty() ? "" : ":") + part.string();
  return "[f=" + folder.filename().string() + "][v=Root][l=" + l + "]";
}

// Time the process's threads spent on a CPU, in seconds: schedstat of every thread.
double CpuSeconds(pid_t pid) {
  std::error_code ec;
  double sum = 0;
  bool any = false;
  for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    unsigned long long ns = 0;
    if (f >> ns) {
      sum += double(ns) / 1e9;
      any = true;
    }
  }
  return any ? sum : -1;
}

// utime + stime of the process, in seconds, as the tick sampled them.
double TickCpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < all.size()) {
    size_t sp = all.find(' ', at);
    fields.push_back(all.substr(at, sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
  if (fields.size() < 13) return -1;
  return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char **argv) {
  const int window = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const int windows = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  fs::path program = argc > 3 ? fs::path(argv[3])
                              : fs::canonical("/proc/self/exe").parent_path().parent_path() / "vexa-relayon";
  std::string root = bench::MakeScratchFolder(fs::temp_directory_path().string(), "relayon-idle");
  if (root.empty() || !fs::exists(program)) {
    std::fprintf(stderr, "relayon_idle_bench: needs %s and a scratch folder\n", program.c_str());
    return 1;
  }
  fs::path records = fs::path(root) / "s" / "VEXA Relayon";
  fs::create_directories(records);
  std::string setup(1112, '\0');
  setup[0] = 1;  // active; every timing takes its default
  Write(records / "Setup.intel", setup);
  std::string presets;
  for (uint32_t k = 1; k <= 20; ++k) {
    fs::path drop = fs::path(root) / ("drop" + std::to_string(k));
    fs::create_directories(drop);
    std::string b(4096, '\0');
    PutLe(b, 0, k, 4);
    std::string name = "Preset " + std::to_string(k), url = FolderUrl(drop);
    b[4] = char(name.size());
    b.replace(5, name.size(), name);
    b.replace(68, url.size(), url);
    presets += b;
  }
  Write(records / "New Destinations.intel", presets);
  std::string todo;
  for (uint32_t k = 0; k < 1000; ++k) {
    std::string t(4680, '\0');
    PutLe(t, 12, 11, 2);             // Done
    PutLe(t, 16, 1 + k % 20, 4);     // preset
    std::string name = "done" + std::to_string(k) + ".mov";
    t[26] = char(name.size());
    t.replace(27, name.size(), name);
    PutLe(t, 1112, 0x4 | 0x18, 4);   // finished
    PutLe(t, 3668 + 4, 0x7FFFFFFF, 4);  // expiry far ahead: they stay listed
    todo += t;
  }
  Write(records / "Todo.intel", todo);

  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stderr);
    freopen("/dev/null", "w", stdout);
    std::string s = (fs::path(root) / "s").string();
    execl(program.c_str(), program.c_str(), "--settings", s.c_str(), "--run-flags", "9", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Start-up is not idling.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<double> shares, tickShares;
  for (int w = 0; w < windows; ++w) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds(pid), k0 = TickCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(window));
    double c1 = CpuSeconds(pid), k1 = TickCpuSeconds(pid);
    double wall = bench::Seconds(t0, std::chrono::steady_clock::now());
    if (c0 < 0 || c1 < 0) {
      std::fprintf(stderr, "relayon_idle_bench: the program ended\n");
      return 1;
    }
    shares.push_back(100.0 * (c1 - c0) / wall);
    tickShares.push_back(100.0 * (k1 - k0) / wall);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(root);
  std::sort(shares.begin(), shares.end());
  std::sort(tickShares.begin(), tickShares.end());
  std::printf("idle, 20 presets, 1000 finished tasks: CPU %.3f%% of one core (median of %d x %d s; min %.3f%%, max %.3f%%); aim < 1%%"
              " [utime+stime by tick: median %.2f%%]\n",
              shares[shares.size() / 2], windows, window, shares.front(), shares.back(), tickShares[tickShares.size() / 2]);
  return 0;
}
