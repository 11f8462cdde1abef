// Small helpers the benches share: sides run as their own processes (timed with their CPU
// time from wait4), medians and spread, rates in MiB/s, the scratch files they read.
//
// Every driver alternates its two sides (A B A B ...) and starts each side as a process of its
// own, so both pay the same start-up and an outside timer can run one side alone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>

#include "qx_types.h"

extern char **environ;

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Milliseconds of the steady clock and of the process's CPU time, for sides timed in-process.
inline double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
inline double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Mebibytes (2^20 bytes) per second.
inline double MiBps(u64 bytes, double s) { return s > 0 ? double(bytes) / (1024.0 * 1024.0) / s : 0; }

// Median and spread of a set of samples.
struct Stats {
  double median = 0, min = 0, max = 0;
};

inline Stats Summary(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

// One run of a side: wall-clock seconds and CPU seconds (user + system) of the process.
struct Run {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
};

inline double Cpu(const struct rusage &ru) {
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Starts argv[0] (a path) with the arguments and waits for it.
inline Run RunProcess(const std::vector<std::string> &args) {
  Run r;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  struct rusage ru {};
  while (::wait4(pid, &status, 0, &ru) < 0) {
  }
  r.wall = Seconds(t0, std::chrono::steady_clock::now());
  r.cpu = Cpu(ru);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// This program's own path, to start one side of it as a process.
inline std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Writes `size` bytes to `path`, `block` repeated (the last copy cut short).
inline bool MakeFile(const std::string &path, u64 size, const std::vector<char> &block) {
  if (block.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (u64 done = 0; done < size;) {
    const size_t n = size_t(std::min<u64>(block.size(), size - done));
    const ssize_t w = ::write(fd, block.data(), n);
    if (w <= 0) {
      ::close(fd);
      return false;
    }
    done += u64(w);
  }
  ::close(fd);
  return true;
}

// Pseudo-random bytes, so that no layer can shortcut runs of zeros.
inline std::vector<char> NoiseBlock(std::size_t n) {
  std::vector<char> block(n);
  u32 x = 12345;
  for (auto &c : block) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return block;
}

// Reads the whole file, so both sides find it in the page cache.
inline void WarmRead(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// A fresh folder "<where>/<stem>-XXXXXX"; empty when it cannot be made.
inline std::string MakeScratchFolder(const std::string &where, const std::string &stem) {
  std::string tmpl = (std::filesystem::path(where) / (stem + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// "median MiB/s (min-max)" of rates.
inline std::string RateText(const Stats &s) {
  char b[96];
  std::snprintf(b, sizeof b, "%7.0f MiB/s (%4.0f-%4.0f)", s.median, s.min, s.max);
  return b;
}

// CPU seconds this process has used, user and system.
inline double SelfCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Drops the file's pages from the cache, so that the next side reads from the disk too. The
// file is written out first: the system keeps pages not yet written whatever it is advised, so
// a file its writer never synced (SQLite with synchronous=OFF) would otherwise stay in memory.
inline void DropCache(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

constexpr u32 kPalDvFrame = 144000;  // bytes of one PAL DV frame

// A raw DV file of at least `size` bytes in folder: one second of ffmpeg's PAL DV repeated.
inline bool MakePalDv(const std::string &folder, u64 size, std::string *path) {
  const std::string seed = folder + "/seed.dv";
  const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -target pal-dv -y '" +
                          seed + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::FILE *in = std::fopen(seed.c_str(), "rb");
  if (!in) return false;
  std::vector<char> block(25 * kPalDvFrame);
  const size_t got = std::fread(block.data(), 1, block.size(), in);
  std::fclose(in);
  block.resize(got - got % kPalDvFrame);
  *path = folder + "/clip.dv";
  return MakeFile(*path, (size + kPalDvFrame - 1) / kPalDvFrame * kPalDvFrame, block);
}

// A scratch folder "<tmp>/<stem>-XXXXXX" with the DV file to work on: the given one, or one
// of `mib` MiB made there. False (said on stderr, nothing left behind) when either fails.
inline bool DvScratch(const char *stem, u64 mib, std::string *folder, std::string *file) {
  *folder = MakeScratchFolder(std::filesystem::temp_directory_path(), stem);
  if (folder->empty()) return false;
  if (file->empty() && !MakePalDv(*folder, mib << 20, file)) {
    std::fprintf(stderr, "cannot make the DV file (ffmpeg needed)\n");
    std::filesystem::remove_all(*folder);
    return false;
  }
  return true;
}

// One timed side of a byte-moving bench.
struct ByteRun {
  u64 bytes = 0;
  double seconds = 0, cpu = 0;
  bool ok = false;
};

inline double Median(std::vector<double> v) { return Summary(std::move(v)).median; }

// One line: the rate's median and spread in MiB/s and the median CPU time.
inline void PrintRuns(const char *name, const std::vector<ByteRun> &runs) {
  std::vector<double> rate, cpu;
  for (const ByteRun &r : runs) {
    rate.push_back(MiBps(r.bytes, r.seconds));
    cpu.push_back(r.cpu);
  }
  const Stats s = Summary(rate);
  std::printf("%-28s median %8.1f MiB/s  (min %8.1f, max %8.1f)  CPU median %.2f s\n", name, s.median, s.min, s.max,
              Median(cpu));
}

// The machine's load averages over 1, 5 and 15 minutes, "load 0.52 0.61 0.70", printed
// beside every figure: a loaded machine explains a wide spread.
inline std::string LoadText() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "load ?";
  char b[64];
  std::snprintf(b, sizeof b, "load %.2f %.2f %.2f", l[0], l[1], l[2]);
  return b;
}

// Which side runs first in round `round`: the order alternates, so neither side always finds
// the page cache and the CPU's clocks as the other left them.
inline bool OursFirst(int round) { return round % 2 == 1; }

// "ratio (<reference> time / <ours> time, per pair; above 1: <ours> is faster): median
// (min-max), load ..." from the seconds of each round's pair.
inline void PrintPairRatios(const char *reference, const std::vector<double> &theirs, const char *ours,
                            const std::vector<double> &mine) {
  std::vector<double> r;
  for (std::size_t i = 0; i < theirs.size() && i < mine.size(); ++i)
    if (mine[i] > 0) r.push_back(theirs[i] / mine[i]);
  if (r.empty()) return;
  const Stats s = Summary(r);
  std::printf("ratio (%s time / %s time, per pair; above 1: %s is faster): %.3f (%.3f-%.3f), %zu pairs, %s\n", reference,
              ours, ours, s.median, s.min, s.max, r.size(), LoadText().c_str());
}

// The same over two sides' timed runs, paired round by round.
inline void PrintRatio(const char *reference, const std::vector<ByteRun> &theirs, const char *ours,
                       const std::vector<ByteRun> &mine) {
  std::vector<double> t, m;
  for (const ByteRun &r : theirs) t.push_back(r.seconds);
  for (const ByteRun &r : mine) m.push_back(r.seconds);
  PrintPairRatios(reference, t, ours, m);
}

// The DV benches' command line: [MiB] [--side S] [--rounds N] [--file F].
struct DvArgs {
  u64 mib = 2048;
  int rounds = 3;
  std::string side, file;
};

inline DvArgs ParseDvArgs(int argc, char **argv) {
  DvArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--side" && i + 1 < argc) a.side = argv[++i];
    else if (w == "--rounds" && i + 1 < argc) a.rounds = std::max(1, std::atoi(argv[++i]));
    else if (w == "--file" && i + 1 < argc) a.file = argv[++i];
    else a.mib = std::strtoull(argv[i], nullptr, 10);
  }
  return a;
}

}  // namespace bench

namespace bench {

// Whether two files hold the same bytes: a side's output against what it copied.
inline bool SameBytes(const std::string &a, const std::string &b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    const ssize_t n = ::read(fa, x.data(), x.size());
    ssize_t m = 0;
    while (n > 0 && m < n) {
      const ssize_t k = ::read(fb, y.data() + m, size_t(n - m));
      if (k <= 0) break;
      m += k;
    }
    same = n >= 0 && m == std::max<ssize_t>(n, 0) && std::memcmp(x.data(), y.data(), size_t(m)) == 0;
    if (n <= 0) {
      same = same && ::read(fb, y.data(), 1) == 0;
      break;
    }
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// A side's process run as a ByteRun of `bytes`: good when it exited 0.
inline ByteRun SideRun(const std::vector<std::string> &args, u64 bytes) {
  const Run p = RunProcess(args);
  ByteRun r;
  r.bytes = bytes;
  r.seconds = p.wall;
  r.cpu = p.cpu;
  r.ok = p.ok;
  return r;
}

// The CPU of each round's pair, ours over the reference's, "CPU (ours / reference, per pair)".
inline void PrintCpuRatio(const char *reference, const std::vector<ByteRun> &theirs, const char *ours,
                          const std::vector<ByteRun> &mine) {
  std::vector<double> r;
  for (std::size_t i = 0; i < theirs.size() && i < mine.size(); ++i)
    if (theirs[i].cpu > 0) r.push_back(mine[i].cpu / theirs[i].cpu);
  if (r.empty()) return;
  const Stats s = Summary(r);
  std::printf("CPU (%s / %s, per pair; below 1: %s uses less): %.2fx (%.2f-%.2f)\n", ours, reference, ours, s.median,
              s.min, s.max);
}

// Takes "--to PATH" out of the command line (the output of a side run alone); empty when none.
inline std::string TakeOutputArg(int *argc, char **argv) {
  std::string to;
  int w = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--to") == 0 && i + 1 < *argc) {
      to = argv[++i];
      continue;
    }
    argv[w++] = argv[i];
  }
  *argc = w;
  return to;
}

// The program a bench starts: the one named, else the vexa-relayon of this build; empty (and
// said on stderr) when there is none.
inline std::string ProgramOfThisBuild(const std::string &named) {
  std::string program = named;
  if (program.empty()) program = (std::filesystem::path(SelfPath()).parent_path().parent_path() / "vexa-relayon").string();
  if (std::filesystem::exists(program)) return program;
  std::fprintf(stderr, "no program at %s\n", program.c_str());
  return "";
}

// What a running process has used so far: seconds on a CPU over all its threads (schedstat,
// the scheduler's own count in nanoseconds) and its context switches (its wake-ups).
struct ProcSample {
  double cpu = 0;
  u64 switches = 0;  // voluntary and involuntary, all threads
  int threads = 0;
};

inline ProcSample ReadProc(pid_t pid) {
  ProcSample s;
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

// The floor of an idle program: a bare loop that sleeps in ppoll (no descriptors) until the
// next of `rate` evenly spaced instants a second, and does nothing else, for `seconds`
// (forever when 0). With `likeTheLoop` it sleeps as the program's event loop does instead: in
// epoll_pwait2 on a set that holds an eventfd and both ends of a pipe (the loop's wake-up, its
// signal pipe and a watched descriptor), none of them ever readable. Against it the program's
// CPU is its own pass, the cost of waiting on descriptors left out.
inline int FloorLoop(long rate, int seconds, bool likeTheLoop = false) {
  rate = std::max(1L, rate);
  const long step = 1000000000L / rate;
  int set = -1;
  if (likeTheLoop) {
    set = ::epoll_create1(EPOLL_CLOEXEC);
    int pipeFds[2] = {-1, -1};
    if (set < 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    for (int fd : {::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), pipeFds[0], pipeFds[1]}) {
      epoll_event ev{};
      ev.events = EPOLLIN;  // the pipe's write end is never readable
      if (fd < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev) != 0) return 1;
    }
  }
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  const long passes = seconds * rate;
  for (long n = 0; seconds == 0 || n < passes; ++n) {
    next.tv_nsec += step;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (long long)(next.tv_sec - now.tv_sec) * 1000000000LL + (next.tv_nsec - now.tv_nsec);
    if (left < 0) left = 0;
    const timespec wait{time_t(left / 1000000000LL), long(left % 1000000000LL)};
    if (set >= 0) {
      epoll_event evs[4];
      ::epoll_pwait2(set, evs, 4, &wait, nullptr);
    } else {
      ::ppoll(nullptr, 0, &wait, nullptr);
    }
  }
  return 0;
}

}  // namespace bench
