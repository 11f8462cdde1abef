// Start-up: the time from starting vexa-relayon (headless, a settings folder and a cache folder of
// its own) to its "Software Release" line on stderr, next to the floor, a process of this bench
// that prints the same line as soon as it runs. Each round starts one of each, the first side
// swapping each round; a side is asked to quit (SIGTERM) once its line came, and its CPU time until
// the line is read from /proc (all threads). The first program run writes the settings and the font
// memo and is not counted, so the rounds measure a start with settings kept (add --fresh for an
// empty settings folder each round). The cache folder keeps the memo from other programs run with
// another environment, each of which would make the next start ask fontconfig again. Printed:
// medians and spread in ms, per pair the program's time less the floor's, the ratio of the
// program's time over the floor's (the program is ours; aim: below 2) and the CPU times, and
// the load.
//
// A second figure: the time from the start to the first window the program maps on an X server
// (an Xvfb of the bench's own, watched for the map through the root window), as many rounds,
// beside the same floor; a window drawn later than the line shows here. Needs Xvfb.
//
// Usage: startup_bench [rounds [program]] [--fresh] [--no-x11]   (defaults 15, the vexa-relayon of this build)
// startup_bench --side floor                   the floor alone, for an outside timer
// bench-layer: platform
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if VEXA_BENCH_X11
#include <X11/Xlib.h>

#include "../tests/support/xvfb.h"
#endif
#include "bench_support.h"

namespace {

constexpr char kLINE[] = "Software Release";
constexpr int kLINE_DEADLINE_MS = 20000;

// The floor's side: the line, then nothing until asked to quit.
int Floor() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigprocmask(SIG_BLOCK, &quit, nullptr);
  std::fprintf(stderr, "%s\n", kLINE);
  int sig = 0;
  sigwait(&quit, &sig);
  return 0;
}

// CPU seconds of every thread of the process so far.
double CpuOf(pid_t pid) {
  double cpu = 0;
  std::error_code ec;
  for (const auto &t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(t.path() / "schedstat");
    u64 ns = 0;
    if (sched >> ns) cpu += double(ns) / 1e9;
  }
  return cpu;
}

struct Start {
  bool ok = false;
  double ms = 0;     // to the line
  double cpuMs = 0;  // of the process until the line
};

// Where the program's runs keep their cache (XDG_CACHE_HOME); empty: the user's own.
std::string gCache;

// The X server of the map figure, watched for its top-level windows' maps; null: headless.
#if VEXA_BENCH_X11
Display *gX = nullptr;

// True when the X server has reported a window mapped since the last call.
bool WindowMapped() {
  bool mapped = false;
  while (XPending(gX) > 0) {
    XEvent e;
    XNextEvent(gX, &e);
    if (e.type == MapNotify) mapped = true;
  }
  return mapped;
}
int XDescriptor() { return ConnectionNumber(gX); }
#else
void *gX = nullptr;
bool WindowMapped() { return false; }
int XDescriptor() { return -1; }
#endif
std::string gXName;

// Starts args with stderr into a pipe (headless, or on the X server when gX is set), waits
// (poll, with a deadline) for the line or, on the X server, for the first window mapped, then
// asks the process to quit and reaps it (killed when it has not ended 20 s later).
Start TimeStart(const std::vector<std::string> &args) {
  Start s;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return s;
  if (gX) WindowMapped();  // maps of an earlier run are not this one's
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    if (gX)
      ::setenv("DISPLAY", gXName.c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    if (!gCache.empty()) ::setenv("XDG_CACHE_HOME", gCache.c_str(), 1);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return s;
  }
  std::string text;
  char buf[4096];
  // Against the X server the program's lines only keep its pipe drained.
  const bool onX = gX != nullptr && args[0] != bench::SelfPath();
  for (;;) {
    const double left = kLINE_DEADLINE_MS - bench::Seconds(t0, std::chrono::steady_clock::now()) * 1e3;
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {onX ? XDescriptor() : -1, POLLIN, 0}};
    if (left <= 0 || ::poll(p, 2, int(left)) <= 0) break;
    bool done = onX && WindowMapped();
    if (!done && p[0].revents) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, std::size_t(n));
      done = !onX && text.find(kLINE) != std::string::npos;
    }
    if (done) {
      s.ms = bench::Seconds(t0, std::chrono::steady_clock::now()) * 1e3;
      s.cpuMs = CpuOf(pid) * 1e3;
      s.ok = true;
      break;
    }
  }
  const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  // The program goes on writing while it quits: keep its pipe drained so it never blocks.
  for (;;) {
    struct pollfd p[2] = {{pidfd, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (pidfd < 0 || ::poll(p, 2, 20000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (p[0].revents) break;
    if (::read(out[0], buf, sizeof buf) <= 0) p[1].fd = -1;
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return s;
}

void PrintSide(const char *name, const std::vector<Start> &runs) {
  std::vector<double> ms, cpu;
  for (const Start &r : runs) {
    ms.push_back(r.ms);
    cpu.push_back(r.cpuMs);
  }
  const bench::Stats s = bench::Summary(ms);
  std::printf("%-22s median %7.2f ms  (min %7.2f, max %7.2f)  CPU median %.2f ms\n", name, s.median, s.min, s.max,
              bench::Median(cpu));
}

}  // namespace

// One figure: a start that writes the settings and memo, not counted, then the rounds, the
// sides alternating. False when a side did not come to its event.
bool Rounds(int rounds, const std::string &program, const std::string &folder, const std::string &kept, bool fresh,
            std::vector<Start> *ours, std::vector<Start> *floor) {
  if (!TimeStart({program, "--settings", kept}).ok) return false;
  for (int round = 0; round < rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool our_side = (pass == 0) == bench::OursFirst(round);
      const std::string settings = fresh ? folder + "/fresh" + std::to_string(round) : kept;
      const Start s = our_side ? TimeStart({program, "--settings", settings}) : TimeStart({bench::SelfPath(), "--side", "floor"});
      if (!s.ok) return false;
      (our_side ? ours : floor)->push_back(s);
    }
  }
  return true;
}

void PrintFigure(const char *what, const std::vector<Start> &ours, const std::vector<Start> &floor) {
  PrintSide(what, ours);
  PrintSide("floor (bare process)", floor);
  std::vector<double> above, ratio;
  for (std::size_t i = 0; i < ours.size() && i < floor.size(); ++i) {
    above.push_back(ours[i].ms - floor[i].ms);
    if (floor[i].ms > 0) ratio.push_back(ours[i].ms / floor[i].ms);
  }
  const bench::Stats a = bench::Summary(above), r = bench::Summary(ratio);
  std::printf("program above the floor, per pair: %.2f ms (%.2f-%.2f)\n", a.median, a.min, a.max);
  std::printf("ratio (program time / floor time, per pair; the program is ours, aim below 2): %.2f (%.2f-%.2f), %s\n",
              r.median, r.min, r.max, bench::LoadText().c_str());
}

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--side") == 0 && std::strcmp(argv[2], "floor") == 0) return Floor();
  bool fresh = false, x11 = true;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fresh") == 0) fresh = true;
    else if (std::strcmp(argv[i], "--no-x11") == 0) x11 = false;
    else plain.push_back(argv[i]);
  }
  const int rounds = plain.size() > 0 ? std::max(1, std::atoi(plain[0].c_str())) : 15;
  const std::string program = bench::ProgramOfThisBuild(plain.size() > 1 ? plain[1] : "");
  if (program.empty()) return 1;
  const std::string folder = bench::MakeScratchFolder(std::filesystem::temp_directory_path(), "qx-startup-bench");
  if (folder.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  gCache = folder + "/cache";
  std::vector<Start> ours, floor;
  if (!Rounds(rounds, program, folder, folder + "/settings", fresh, &ours, &floor)) {
    std::filesystem::remove_all(folder);
    std::fprintf(stderr, "a side did not print \"%s\" within %d s\n", kLINE, kLINE_DEADLINE_MS / 1000);
    return 1;
  }
  std::printf("Start-up to \"%s\" of %s, settings %s; %d rounds, alternating\n", kLINE,
              std::filesystem::path(program).filename().c_str(), fresh ? "fresh each round" : "kept", rounds);
  PrintFigure("program", ours, floor);
  int status = 0;
#if VEXA_BENCH_X11
  if (x11) {
    vexa_test::Xvfb server("1024x768x24", false);
    gXName = server.display();
    gX = gXName.empty() ? nullptr : XOpenDisplay(gXName.c_str());
    if (!gX) {
      std::printf("\nno start to the first window: %s\n", gXName.empty() ? server.why().c_str() : "the X server refused");
    } else {
      XSelectInput(gX, DefaultRootWindow(gX), SubstructureNotifyMask);
      XSync(gX, False);
      std::vector<Start> mapped, floorX;
      if (Rounds(rounds, program, folder, folder + "/settings-x11", fresh, &mapped, &floorX)) {
        std::printf("\nStart-up to the first window mapped on Xvfb (the floor: to its line), %d rounds, alternating\n",
                    rounds);
        PrintFigure("program's first window", mapped, floorX);
      } else {
        std::fprintf(stderr, "the program mapped no window within %d s\n", kLINE_DEADLINE_MS / 1000);
        status = 1;
      }
      XCloseDisplay(gX);
      gX = nullptr;
    }
  }
#else
  if (x11) std::printf("\nno start to the first window: built without Xlib's headers\n");
#endif
  std::filesystem::remove_all(folder);
  return status;
}
