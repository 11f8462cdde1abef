// Copying a 2 GiB file with QX_FS_OBJ_COPY next to `cp` of the same file, in each folder
// given (default: the system's temporary folder and /dev/shm). The two sides alternate
// (A B A B, the first side swapping each round), each as a process of its own, into a fresh
// destination; before each run the destination is removed, dirty pages are written back
// (sync) and the source is read through once, so both start with the source in the page cache
// and nothing to write back. Printed: median MiB/s with the spread (min-max), median CPU
// seconds (user + system) of each side, and the ratios.
//
// Usage: qx_fs_obj_copy_bench [MiB [rounds [folder...]]]   (defaults 2048, 5)
//        qx_fs_obj_copy_bench --side ours FROM TO [block KB]   one copy, for an outside timer
// bench-layer: core
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "proc.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_fs_file.h"
#include "qx_fs_object.h"
#include "qx_fs_package.h"

namespace {

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec) return false;
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), ba.size()), nb = ::read(fb, bb.data(), bb.size());
    if (na != nb || na < 0) same = false;
    if (na <= 0) break;
    if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) same = false;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// One side alone: the waiting form, as a task runs it.
int OurSide(const std::string &from, const std::string &to, u32 blockKB) {
  _QX_CORE_CREATE();
  _QX_ASYNC_INIT();
  ap.running = 1;
  ap.foreground = 1;
  FT_SPEC a{}, b{};
  if (!FT_SPEC_FROM_UNIX_PATH(from.c_str(), &a) || !FT_SPEC_FROM_UNIX_PATH(to.c_str(), &b)) return 1;
  const bool ok = QX_FS_OBJ_COPY(&a, &b, 0, blockKB * 1024, nullptr, nullptr);
  // The copy is in place once it answers; the workers' records need not be waited for, as
  // cp does not wait for anything after its last write either.
  std::_Exit(ok ? 0 : 1);
}

struct Side {
  const char *name;
  std::vector<double> rates, cpus;
};

void Report(const std::string &where, u64 mib, int rounds, Side &ours, Side &cp) {
  const bench::Stats r = bench::Summary(ours.rates), rc = bench::Summary(cp.rates);
  const bench::Stats c = bench::Summary(ours.cpus), cc = bench::Summary(cp.cpus);
  // What the copy really runs with: the side passes no block size and the behaviour's block
  // setting is 0, so the copy takes its default block, which only paces the progress reports;
  // the bytes move as kernel copies of whole jobs.
  std::printf("Copying %llu MiB in %s, %d rounds alternating; block setting 0: %u KiB blocks reported, kernel copies "
              "of %u MiB a job\n",
              (unsigned long long)mib, where.c_str(), rounds, kQX_FS_COPY_DEFAULT_BLOCK >> 10,
              kQX_FS_COPY_JOB_BYTES >> 20);
  std::printf("  %-16s %s   CPU %5.2f s (%4.2f-%4.2f)\n", ours.name, bench::RateText(r).c_str(), c.median, c.min,
              c.max);
  std::printf("  %-16s %s   CPU %5.2f s (%4.2f-%4.2f)\n", cp.name, bench::RateText(rc).c_str(), cc.median, cc.min,
              cc.max);
  // Medians of rates of one size: the time ratio cp/ours is our rate over cp's.
  std::printf("  speed ratio (cp time / ours) %.2f; CPU ratio (ours / cp) %.2f\n",
              rc.median > 0 ? r.median / rc.median : 0.0, cc.median > 0 ? c.median / cc.median : 0.0);
}

int Compare(const std::string &where, u64 mib, int rounds, const std::string &cp) {
  const u64 size = mib << 20;
  const std::string tmpl = bench::MakeScratchFolder(where, "qx-fs-obj-copy-bench");
  if (tmpl.empty()) {
    std::perror(("mkdtemp in " + where).c_str());
    return 1;
  }
  const std::string src = tmpl + "/clip.bin", dst = tmpl + "/copy.bin";
  if (!bench::MakeFile(src, size, bench::NoiseBlock(1 << 20))) {
    std::fprintf(stderr, "cannot write %s\n", src.c_str());
    std::filesystem::remove_all(tmpl);
    return 1;
  }
  const std::string self = bench::SelfPath();
  Side ours{"QX_FS_OBJ_COPY", {}, {}}, ref{"cp", {}, {}};
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool runOurs = (pass == 0) == (round % 2 == 0);
      std::filesystem::remove(dst);
      ::sync();
      bench::WarmRead(src);
      const bench::Run run = runOurs ? bench::RunProcess({self, "--side", "ours", src, dst})
                                     : bench::RunProcess({cp, src, dst});
      if (!run.ok || (round == 0 && !SameFile(src, dst))) {
        std::fprintf(stderr, "%s: the copy failed or differs from the source\n", runOurs ? ours.name : ref.name);
        status = 1;
      }
      Side &side = runOurs ? ours : ref;
      side.rates.push_back(bench::MiBps(size, run.wall));
      side.cpus.push_back(run.cpu);
      std::printf("  round %d: %-16s %6.0f MiB/s, CPU %4.2f s\n", round + 1, side.name, side.rates.back(), run.cpu);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(tmpl);
  Report(where, mib, rounds, ours, ref);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--side") == 0 && std::strcmp(argv[2], "ours") == 0)
    return OurSide(argv[3], argv[4], argc > 5 ? u32(std::strtoul(argv[5], nullptr, 10)) : 0);
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::string> folders;
  for (int i = 3; i < argc; ++i) folders.emplace_back(argv[i]);
  if (folders.empty()) {
    folders.push_back(std::filesystem::temp_directory_path().string());
    if (std::filesystem::is_directory("/dev/shm")) folders.emplace_back("/dev/shm");
  }
  std::string cp;
  if (!PROC_FIND_PROGRAM("cp", &cp)) {
    std::fprintf(stderr, "no cp on PATH\n");
    return 1;
  }
  int status = 0;
  for (const std::string &where : folders) status |= Compare(where, mib, rounds, cp);
  return status;
}
