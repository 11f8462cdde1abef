// bench-layer: platform
// The program idle with a long task list: 20 presets with empty drop folders, a number of
// finished tasks listed (10,000 unless told), the scan on its default interval. Beside it the
// floor: a bare loop that wakes as often as the program does (the program's context switches
// a second, taken in a first window) and does nothing else; a second floor wakes as often but
// sleeps as the program's loop does (epoll on a set of three descriptors), so that what is left
// between it and the program is the program's own pass. The CPU time is the scheduler's own
// count (schedstat of each thread, nanoseconds on a CPU), over several windows in which all
// three run at once: the median and the spread of each one's share of a core, and the ratio of
// the floor's CPU over the program's (the reference over ours; aim: at least 0.8, the program
// costing at most a quarter more than its wake-ups alone). utime + stime, which the kernel
// samples at its tick, are printed beside it. The wake-ups a second of each, and the rate the
// floors were set to, show a program that wakes more often than it did in the first window.
//
//   relayon_idle_bench [tasks, default 10000] [seconds per window, default 10] [windows, default 3] [program]
//   relayon_idle_bench --side floor|floor-loop RATE [seconds]   a floor alone, for an outside timer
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

pid_t Spawn(const std::vector<std::string> &args) {
  std::fflush(stdout);  // what is printed so far is not the child's to print again
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 3 && std::string(argv[1]) == "--side" &&
      (std::string(argv[2]) == "floor" || std::string(argv[2]) == "floor-loop"))
    return bench::FloorLoop(std::atol(argv[3]), argc > 4 ? std::max(0, atoi(argv[4])) : 0,
                            std::string(argv[2]) == "floor-loop");
  const int tasks = argc > 1 ? std::max(0, atoi(argv[1])) : 10000;
  const int window = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
  const int windows = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
  fs::path program = argc > 4 ? fs::path(argv[4])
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
  for (uint32_t k = 0; k < uint32_t(tasks); ++k) {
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

  const pid_t pid = Spawn({program.string(), "--settings", (fs::path(root) / "s").string(), "--run-flags", "9"});
  // Start-up (reading the list, the first passes) is not idling; then the program's wake-ups.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const bench::ProcSample w0 = bench::ReadProc(pid);
  const auto r0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(window));
  const bench::ProcSample w1 = bench::ReadProc(pid);
  const double rateWall = bench::Seconds(r0, std::chrono::steady_clock::now());
  const long rate = long(double(w1.switches - w0.switches) / rateWall + 0.5);
  const pid_t floor = Spawn({bench::SelfPath(), "--side", "floor", std::to_string(rate)});
  const pid_t loopFloor = Spawn({bench::SelfPath(), "--side", "floor-loop", std::to_string(rate)});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> shares, floorShares, loopShares, tickShares, ratios, loopRatios, wakes, floorWakes, loopWakes;
  for (int w = 0; w < windows; ++w) {
    const auto t0 = std::chrono::steady_clock::now();
    const bench::ProcSample a = bench::ReadProc(pid), fa = bench::ReadProc(floor), la = bench::ReadProc(loopFloor);
    const double k0 = TickCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(window));
    const bench::ProcSample b = bench::ReadProc(pid), fb = bench::ReadProc(floor), lb = bench::ReadProc(loopFloor);
    const double k1 = TickCpuSeconds(pid);
    const double wall = bench::Seconds(t0, std::chrono::steady_clock::now());
    if (a.threads == 0 || b.threads == 0 || fa.threads == 0 || fb.threads == 0 || la.threads == 0 || lb.threads == 0) {
      std::fprintf(stderr, "relayon_idle_bench: the program or a floor ended\n");
      End(pid);
      End(floor);
      End(loopFloor);
      return 1;
    }
    shares.push_back(100.0 * (b.cpu - a.cpu) / wall);
    floorShares.push_back(100.0 * (fb.cpu - fa.cpu) / wall);
    loopShares.push_back(100.0 * (lb.cpu - la.cpu) / wall);
    ratios.push_back(b.cpu > a.cpu ? (fb.cpu - fa.cpu) / (b.cpu - a.cpu) : 0);
    loopRatios.push_back(b.cpu > a.cpu ? (lb.cpu - la.cpu) / (b.cpu - a.cpu) : 0);
    tickShares.push_back(100.0 * (k1 - k0) / wall);
    wakes.push_back(double(b.switches - a.switches) / wall);
    floorWakes.push_back(double(fb.switches - fa.switches) / wall);
    loopWakes.push_back(double(lb.switches - la.switches) / wall);
  }
  End(pid);
  End(floor);
  End(loopFloor);
  fs::remove_all(root);
  const bench::Stats ours = bench::Summary(shares), theirs = bench::Summary(floorShares), r = bench::Summary(ratios);
  const bench::Stats loop = bench::Summary(loopShares), lr = bench::Summary(loopRatios);
  std::printf("idle, 20 presets, %d finished tasks listed, %d windows of %d s, %s:\n", tasks, windows, window,
              bench::LoadText().c_str());
  std::printf("  program  CPU %.3f%% of one core (min %.3f%%, max %.3f%%), %.0f wake-ups a second"
              " [utime+stime by tick: %.2f%%]\n",
              ours.median, ours.min, ours.max, bench::Median(wakes), bench::Median(tickShares));
  std::printf("  floor    CPU %.3f%% of one core (min %.3f%%, max %.3f%%), %.0f wake-ups a second (ppoll, no descriptors)\n",
              theirs.median, theirs.min, theirs.max, bench::Median(floorWakes));
  std::printf("  floor waiting as the loop does (epoll, 3 descriptors) CPU %.3f%% of one core (min %.3f%%, max %.3f%%),"
              " %.0f wake-ups a second\n",
              loop.median, loop.min, loop.max, bench::Median(loopWakes));
  std::printf("  wake-ups a second: program %.0f, floor %.0f, both floors set to %ld (the program's in the first window);"
              " the program %+.0f a second over the floor\n",
              bench::Median(wakes), bench::Median(floorWakes), rate, bench::Median(wakes) - bench::Median(floorWakes));
  std::printf("  ratio floor CPU / program CPU (the bare loop's over ours): %.2f (min %.2f, max %.2f); aim at least 0.8\n",
              r.median, r.min, r.max);
  std::printf("  ratio loop-waiting floor CPU / program CPU (what is left is the program's own pass): %.2f (min %.2f, max %.2f)\n",
              lr.median, lr.min, lr.max);
  return 0;
}
