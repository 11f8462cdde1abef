// bench-layer: app testsupport
// 100 small DV clips dropped at once into the program's drop folder with the shortest
// timings, end to end: size, access and format checks, a copy into destination folder 1, a
// move into folder 2, the result checks and the registrations at fake playout and production
// servers on loopback, until every task is Done. Against cp of the same files into folder 1
// and mv into folder 2, in the same run. Prints the wall time, the part of it the configured
// waits explain (scan, size checks, stable time, the one-second wait after each move, the
// 5-frame passes, the registration interval), and what is left per clip (aim: under 100 ms).
//
// Each round's figure is printed too (aim: every round under 100 ms a clip). The drop is made at
// two sizes, so that the growth shows: the program's CPU time a clip at each, and the larger
// drop's over the smaller's (aim: at most 1.2, a pass costing what the tasks that move cost).
//
// A size may carry a count of finished tasks listed beside the drop ("100@10000": 100 clips
// dropped while the stored list holds 10,000 Done tasks that stay listed): what a long list
// costs each clip shows in minutes, where a drop of 10,000 clips takes hours of configured
// waits (1.2 s a clip).
//
// With --web, each round of the program runs twice, alternating: once as above and once with
// its web view on (--http on loopback) and a loop of 1000 requests a second beside it (the
// task list, the metrics and the status in turn, from four threads), to show what serving
// costs the pipeline.
//
//   relayon_pipeline_bench [--web] [sizes, default 100,1000] [rounds, default 3] [program,
//                          default the vexa-relayon built beside the benches]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "../tests/app/relayon_process.h"
#include "fake_media_server.h"
#include "http_client.h"

namespace {

namespace fs = std::filesystem;
using namespace relayon_test;

struct Side {
  double wall = 0, cpu = 0;
  bool ok = false;
};

// The clips' last access and change a minute back, so the program finds them quiet (it waits
// until a file's last access lies 15 seconds back): each round starts from the same clips.
bool MakeQuiet(const std::vector<fs::path> &clips) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec back{now.tv_sec - 60, 0};
  const timespec times[2] = {back, back};
  for (const fs::path &c : clips)
    if (::utimensat(AT_FDCWD, c.c_str(), times, 0) != 0) return false;
  return true;
}

// One round of the program: the settings, the servers, the drop, the wait for Done.
// Finished tasks of the preset that stay listed (their expiry far ahead), as "Todo" holds them.
std::string ListedTasks(size_t count) {
  std::string todo;
  todo.reserve(count * 4680);
  for (size_t k = 0; k < count; ++k) {
    std::string t(4680, '\0');
    PutLe(t, 12, 11, 2);  // Done
    PutLe(t, 16, 1, 4);   // the bench's preset
    PutCounted(t, 26, "listed" + std::to_string(k) + ".dv");
    PutLe(t, 1112, 0x4 | 0x18, 4);      // finished
    PutLe(t, 3668 + 4, 0x7FFFFFFF, 4);  // expiry far ahead
    todo += t;
  }
  return todo;
}

// 1000 requests a second from four threads, each paced by the clock, until stopped.
struct RequestLoop {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> answered{0}, failed{0};
  std::vector<std::thread> threads;
  std::chrono::steady_clock::time_point began;
  void Start(uint16_t port) {
    began = std::chrono::steady_clock::now();
    static const char *const kPaths[] = {"/api/tasks", "/metrics", "/api/status"};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([this, port, t] {
        auto next = std::chrono::steady_clock::now();
        for (uint64_t k = 0; !stop.load(); ++k) {
          const auto a = vexa_test::HttpGet(port, kPaths[(k + uint64_t(t)) % 3]);
          (a.status == 200 ? answered : failed).fetch_add(1);
          next += std::chrono::microseconds(4000);
          std::this_thread::sleep_until(next);
        }
      });
  }
  double End() {
    stop = true;
    for (std::thread &t : threads) t.join();
    return double(answered.load()) / bench::Seconds(began, std::chrono::steady_clock::now());
  }
};

Side RunProgram(const fs::path &program, const fs::path &root, const std::vector<fs::path> &clips,
                const std::string &behavior, size_t listed, uint16_t webPort = 0, double *rate = nullptr) {
  Side out;
  const fs::path s = root / "s", records = s / "VEXA Relayon", drop = root / "drop", d1 = root / "d1", d2 = root / "d2";
  // Folder 1 keeps the last round's copies, and the program writes over no file there.
  for (const fs::path &d : {s, d1, d2}) fs::remove_all(d);
  for (const fs::path &d : {records, drop, d1, d2}) fs::create_directories(d);
  vexa_test::FakeMediaServer playout(1000), production(5000);
  if (!playout.start() || !production.start()) return out;
  std::string setup(1112, '\0');
  setup[0] = 1;
  for (int k = 0; k < 9; ++k) PutLe(setup, 1076 + 4 * size_t(k), 1, 4);
  vexa_test::write_file(records / "Setup.intel", setup);
  vexa_test::write_file(records / "Behavior.intel", behavior);
  std::string p = PresetRecord(1, "Bench", drop), u;
  PutLe(p, 568, 0x11 | 0x800, 4);  // both registrations, folder 2 gets the file as it is
  p.replace(644, 456, Loopback(playout.port()));
  u = FolderUrl(d1);
  p.replace(1100, u.size(), u);
  PutCounted(p, 1600, "PLAY");
  p.replace(1668, 456, Loopback(production.port()));
  u = FolderUrl(d2);
  p.replace(2124, u.size(), u);
  PutLe(p, 2848, 1, 2);
  PutLe(p, 2850, 61, 2);
  vexa_test::write_file(records / "New Destinations.intel", p);
  if (listed) vexa_test::write_file(records / "Todo.intel", ListedTasks(listed));

  std::fflush(stdout);  // what is printed so far is not the child's to print again
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
    const std::string listen = "127.0.0.1:" + std::to_string(webPort);
    if (webPort)
      execl(program.c_str(), program.c_str(), "--settings", s.c_str(), "--run-flags", "9", "--http", listen.c_str(),
            static_cast<char *>(nullptr));
    else
      execl(program.c_str(), program.c_str(), "--settings", s.c_str(), "--run-flags", "9", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up is not the road
  RequestLoop loop;
  if (webPort) loop.Start(webPort);
  const auto t0 = std::chrono::steady_clock::now();
  for (const fs::path &c : clips) fs::rename(c, drop / c.filename());
  const auto limit = t0 + std::chrono::seconds(60 + 10 * clips.size());
  // Done: every clip registered at both servers and gone from the drop folder.
  while (std::chrono::steady_clock::now() < limit) {
    if (production.wait_for_creates(clips.size(), std::chrono::seconds(1))) {
      bool empty = true;
      for (const auto &e : fs::directory_iterator(drop)) empty = empty && !e.is_regular_file();
      if (empty) {
        out.ok = true;
        break;
      }
    }
  }
  out.wall = bench::Seconds(t0, std::chrono::steady_clock::now());
  if (webPort) {
    const double r = loop.End();
    if (rate) *rate = r;
    if (loop.failed.load()) std::fprintf(stderr, "relayon_pipeline_bench: %llu requests failed\n",
                                         static_cast<unsigned long long>(loop.failed.load()));
  }
  kill(pid, SIGTERM);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  out.cpu = bench::Cpu(ru);
  // The clips go back for the next round (from folder 2, where they ended).
  for (const fs::path &c : clips) fs::rename(d2 / c.filename(), c);
  return out;
}

// cp and mv of a set of clips of their own: reading the program's clips would make them in
// use for the program's next round.
Side RunCp(const fs::path &root, const std::vector<fs::path> &clips) {
  Side out;
  const fs::path d1 = root / "cp1", d2 = root / "cp2";
  for (const fs::path &d : {d1, d2}) fs::remove_all(d), fs::create_directories(d);
  const auto t0 = std::chrono::steady_clock::now();
  std::string cmd = "cp";
  for (const fs::path &c : clips) cmd += " '" + c.string() + "'";
  cmd += " '" + d1.string() + "/'";
  bool ok = std::system(cmd.c_str()) == 0;
  cmd = "mv";
  for (const fs::path &c : clips) cmd += " '" + c.string() + "'";
  cmd += " '" + d2.string() + "/'";
  ok = ok && std::system(cmd.c_str()) == 0;
  out.wall = bench::Seconds(t0, std::chrono::steady_clock::now());
  out.ok = ok;
  for (const fs::path &c : clips) fs::rename(d2 / c.filename(), c);
  return out;
}

// One size of drop, its rounds against cp + mv; the program's median CPU time a clip, or a
// negative number when a round failed.
double RunSize(size_t n, size_t listed, int rounds, const fs::path &program, const std::string &root, bool web) {
  // Small clips of five frames, quiet before every drop of the program's round: a file counts
  // as in use until its last access lies 15 seconds back, and that wait is not the pipeline's.
  // cp and mv work on a copy of their own.
  std::string seed;
  if (!bench::MakePalDv(root, 5 * bench::kPalDvFrame, &seed)) {
    std::fprintf(stderr, "relayon_pipeline_bench: ffmpeg could not make the DV clip\n");
    return -1;
  }
  const fs::path stage = fs::path(root) / "stage", cpStage = fs::path(root) / "cpstage";
  for (const fs::path &d : {stage, cpStage}) fs::remove_all(d), fs::create_directories(d);
  std::vector<fs::path> clips, cpClips;
  for (size_t k = 0; k < n; ++k) {
    const std::string name = "clip" + std::to_string(k) + ".dv";
    clips.push_back(stage / name);
    cpClips.push_back(cpStage / name);
    fs::copy_file(seed, clips.back());
    fs::copy_file(seed, cpClips.back());
  }
  const std::string behavior = QuickBehavior();

  // What the configured timings make the program wait at the least: the scan (1 s), two size
  // checks a second apart and the stable second; then per clip, one after the other (one
  // output runs at a time), the second after the move into folder 2 and the 5-frame pass
  // (25 fps) that notices its end; the next clip's copy runs meanwhile. The registration
  // interval (1 s per kind of server) runs beside it. A model: passes may overlap more.
  const double perClipWait = 1.0 + 0.2;
  const double waits = 3.0 + perClipWait * double(n);
  std::vector<double> ours, theirs, cpu, served, servedCpu, rates;
  for (int r = 0; r < rounds; ++r) {
    if (web) {
      if (!MakeQuiet(clips)) return -1;
      double rate = 0;
      Side w = RunProgram(program, root, clips, behavior, listed, vexa_test::FreePort(), &rate);
      if (!w.ok) {
        std::fprintf(stderr, "relayon_pipeline_bench: round %d with the web view failed\n", r);
        return -1;
      }
      served.push_back(w.wall);
      servedCpu.push_back(w.cpu);
      rates.push_back(rate);
    }
    if (!MakeQuiet(clips)) {
      std::perror("relayon_pipeline_bench: utimensat");
      return -1;
    }
    Side a = RunProgram(program, root, clips, behavior, listed);
    Side b = RunCp(root, cpClips);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "relayon_pipeline_bench: round %d failed (program %d, cp %d)\n", r, a.ok, b.ok);
      return -1;
    }
    ours.push_back(a.wall);
    cpu.push_back(a.cpu);
    theirs.push_back(b.wall);
  }
  const bench::Stats a = bench::Summary(ours), b = bench::Summary(theirs);
  const double beyond = (a.median - waits) / double(n) * 1000.0;
  std::printf("%zu DV clips of 5 frames, end to end (copy, move, checks, 2 registrations), %zu finished tasks listed, %s:\n",
              n, listed, bench::LoadText().c_str());
  std::printf("  program   median %7.2f s (min %.2f, max %.2f); configured waits %.2f s\n", a.median, a.min, a.max, waits);
  std::printf("  cp + mv   median %7.3f s (min %.3f, max %.3f)\n", b.median, b.min, b.max);
  std::printf("  beyond the waits: %.1f ms a clip (aim < 100 ms); cp + mv: %.2f ms a clip\n", beyond,
              b.median / double(n) * 1000.0);
  std::printf("  each round beyond the waits (ms a clip):");
  for (double w : ours) std::printf(" %.1f", (w - waits) / double(n) * 1000.0);
  std::printf("\n");
  const double perClip = bench::Median(cpu) / double(n) * 1000.0;
  std::printf("  program CPU (start to exit): %.1f ms a clip\n", perClip);
  if (web) {
    const bench::Stats w = bench::Summary(served);
    std::printf("  program with its web view and %.0f requests/s beside it: median %7.2f s (min %.2f, max %.2f), "
                "beyond the waits %.1f ms a clip, CPU %.1f ms a clip\n",
                bench::Median(rates), w.median, w.min, w.max, (w.median - waits) / double(n) * 1000.0,
                bench::Median(servedCpu) / double(n) * 1000.0);
    std::printf("  wall time without the requests over with them: %.3f (1: serving costs the pipeline nothing)\n",
                a.median / w.median);
  }
  return perClip;
}

}  // namespace

int main(int argc, char **argv) {
  bool web = false;
  if (argc > 1 && std::string(argv[1]) == "--web") {
    web = true;
    --argc;
    ++argv;
  }
  std::vector<size_t> sizes, listed;
  for (std::string list = argc > 1 ? argv[1] : "100,1000"; !list.empty();) {
    const size_t comma = list.find(',');
    const std::string item = list.substr(0, comma);
    const size_t at = item.find('@');
    sizes.push_back(size_t(std::max(1, atoi(item.substr(0, at).c_str()))));
    listed.push_back(at == std::string::npos ? 0 : size_t(std::max(0, atoi(item.substr(at + 1).c_str()))));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  const fs::path program =
      argc > 3 ? fs::path(argv[3]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "vexa-relayon";
  const std::string root = bench::MakeScratchFolder(fs::temp_directory_path().string(), "relayon-pipeline");
  if (root.empty() || !fs::exists(program)) {
    std::fprintf(stderr, "relayon_pipeline_bench: needs %s and a scratch folder\n", program.c_str());
    return 1;
  }
  std::vector<double> perClip;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const double c = RunSize(sizes[k], listed[k], rounds, program, root, web);
    if (c < 0) {
      fs::remove_all(root);
      return 1;
    }
    perClip.push_back(c);
  }
  fs::remove_all(root);
  if (perClip.size() >= 2 && perClip.front() > 0)
    std::printf("CPU a clip, %zu clips (%zu listed) over %zu clips (%zu listed): %.2f (aim at most 1.2)\n",
                sizes.back(), listed.back(), sizes.front(), listed.front(), perClip.back() / perClip.front());
  return 0;
}
