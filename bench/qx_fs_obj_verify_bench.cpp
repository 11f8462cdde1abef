// A verified copy of a 2 GiB file (QX_FS_OBJ_COPY with kQX_FS_COPY_VERIFY: the source hashed
// as it is read, the copy flushed and read back past the cache before it takes its name)
// against what a script would do for the same proof: `cp SRC DST && xxhsum -H64 SRC`, then
// DST flushed, dropped from the cache and hashed by `xxhsum -H64`. An unverified copy
// (QX_FS_OBJ_COPY without flags: kernel copies) runs beside them. The source lies in the
// system's temporary folder (ext4 here); the destinations are each folder given (default: a
// folder beside the source, and /dev/shm). The sides alternate, the first side turning each
// round, each as a process of its own into a fresh destination; before each run the
// destination is removed, dirty pages are written back (sync) and the source is read through
// once, so every side starts with the source in the page cache. Printed: median MiB/s with the
// spread, median CPU seconds (user + system, the script's commands included) and the ratios.
//
// Usage: qx_fs_obj_verify_bench [MiB [rounds [folder...]]]   (defaults 2048, 3)
//        qx_fs_obj_verify_bench --side verified|plain FROM TO   one copy
//        qx_fs_obj_verify_bench --drop FILE                     flushed and dropped from the cache
// bench-layer: core
#include <fcntl.h>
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

int OurSide(const std::string &from, const std::string &to, bool verified) {
  _QX_CORE_CREATE();
  _QX_ASYNC_INIT();
  ap.running = 1;
  ap.foreground = 1;
  FT_SPEC a{}, b{};
  if (!FT_SPEC_FROM_UNIX_PATH(from.c_str(), &a) || !FT_SPEC_FROM_UNIX_PATH(to.c_str(), &b)) return 1;
  const u32 flags = verified ? u32(kQX_FS_COPY_HASH | kQX_FS_COPY_VERIFY) : 0u;
  const bool ok = QX_FS_OBJ_COPY(&a, &b, flags, 0, nullptr, nullptr);
  std::_Exit(ok ? 0 : 1);
}

int Drop(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return 0;
}

struct Side {
  const char *name;
  std::vector<double> rates, cpus;
};

int Compare(const std::string &src, u64 mib, int rounds, const std::string &where, const std::string &sh) {
  const u64 size = mib << 20;
  const std::string folder = bench::MakeScratchFolder(where, "qx-fs-obj-verify-bench");
  if (folder.empty()) {
    std::perror(("mkdtemp in " + where).c_str());
    return 1;
  }
  const std::string dst = folder + "/copy.bin", self = bench::SelfPath();
  const std::string script = "cp '" + src + "' '" + dst + "' && xxhsum -H64 '" + src + "' >/dev/null && '" + self +
                             "' --drop '" + dst + "' && xxhsum -H64 '" + dst + "' >/dev/null";
  Side sides[3] = {{"verified copy", {}, {}}, {"cp + 2 xxhsum", {}, {}}, {"unverified copy", {}, {}}};
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int pass = 0; pass < 3; ++pass) {
      const int which = (pass + round) % 3;
      std::filesystem::remove(dst);
      ::sync();
      bench::WarmRead(src);
      const bench::Run run = which == 1   ? bench::RunProcess({sh, "-c", script})
                             : which == 0 ? bench::RunProcess({self, "--side", "verified", src, dst})
                                          : bench::RunProcess({self, "--side", "plain", src, dst});
      std::error_code ec;
      if (!run.ok || std::filesystem::file_size(dst, ec) != size) {
        std::fprintf(stderr, "%s: failed\n", sides[which].name);
        status = 1;
      }
      sides[which].rates.push_back(bench::MiBps(size, run.wall));
      sides[which].cpus.push_back(run.cpu);
      std::printf("  round %d: %-16s %6.0f MiB/s, CPU %5.2f s\n", round + 1, sides[which].name,
                  sides[which].rates.back(), run.cpu);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(folder);
  std::printf("Copying %llu MiB from %s into %s, %d rounds alternating\n", (unsigned long long)mib, src.c_str(),
              where.c_str(), rounds);
  bench::Stats rate[3], cpu[3];
  for (int k = 0; k < 3; ++k) {
    rate[k] = bench::Summary(sides[k].rates);
    cpu[k] = bench::Summary(sides[k].cpus);
    std::printf("  %-16s %s   CPU %5.2f s (%4.2f-%4.2f)\n", sides[k].name, bench::RateText(rate[k]).c_str(),
                cpu[k].median, cpu[k].min, cpu[k].max);
  }
  std::printf("  verified / reference: speed %.2f, CPU %.2f; verified / unverified: speed %.2f\n",
              rate[1].median > 0 ? rate[0].median / rate[1].median : 0.0,
              cpu[1].median > 0 ? cpu[0].median / cpu[1].median : 0.0,
              rate[2].median > 0 ? rate[0].median / rate[2].median : 0.0);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--side") == 0)
    return OurSide(argv[3], argv[4], std::strcmp(argv[2], "verified") == 0);
  if (argc == 3 && std::strcmp(argv[1], "--drop") == 0) return Drop(argv[2]);
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string sh, xxhsum;
  if (!PROC_FIND_PROGRAM("sh", &sh) || !PROC_FIND_PROGRAM("xxhsum", &xxhsum)) {
    std::fprintf(stderr, "sh and xxhsum (Debian's xxhash) needed on PATH\n");
    return 1;
  }
  const std::string home = bench::MakeScratchFolder(std::filesystem::temp_directory_path().string(), "qx-verify-src");
  if (home.empty()) return 1;
  const std::string src = home + "/clip.bin";
  std::vector<std::string> folders;
  for (int i = 3; i < argc; ++i) folders.emplace_back(argv[i]);
  if (folders.empty()) {
    folders.push_back(home);
    if (std::filesystem::is_directory("/dev/shm")) folders.emplace_back("/dev/shm");
  }
  int status = 1;
  if (bench::MakeFile(src, mib << 20, bench::NoiseBlock(1 << 20))) {
    status = 0;
    for (const std::string &where : folders) status |= Compare(src, mib, rounds, where, sh);
  }
  std::filesystem::remove_all(home);
  return status;
}
