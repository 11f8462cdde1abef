// Copying a 2 GiB file with QX_FS_OBJ_COPY (two threaded file objects, up to 16 blocks read
// ahead) next to `cp` of the same file in the same run. Each round copies with both, in
// alternating order, into fresh destinations; the medians of the rounds are compared. The
// source is read once before any timing so both start from a warm cache.
//
// Usage: qx_fs_obj_copy_bench [MiB [rounds [folder [block KB]]]]
//   defaults: 2048 MiB, 5 rounds, the system's temporary folder, the default block size
// bench-layer: core
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

namespace {

using bench::MBps;
using bench::Seconds;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

bool MakeFile(const std::string &path, u64 size) {
  std::vector<char> block(1 << 20);
  u32 x = 12345;
  for (auto &c : block) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return bench::MakeFile(path, size, block);
}

void WarmRead(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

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

// The waiting form, as a task runs it; then until the file objects' records are gone.
bool OurCopy(const std::string &from, const std::string &to, u32 block) {
  FT_SPEC a{}, b{};
  if (!FT_SPEC_FROM_UNIX_PATH(from.c_str(), &a) || !FT_SPEC_FROM_UNIX_PATH(to.c_str(), &b)) return false;
  const bool ok = QX_FS_OBJ_COPY(&a, &b, 0, block, nullptr, nullptr);
  while (_QX_FS_FILE_OPEN_COUNT() != 0) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  return ok;
}

bool CpCopy(const std::string &cp, const std::string &from, const std::string &to) {
  PROC_EXIT e;
  return PROC_RUN(cp, {"cp", from, to}, nullptr, -1, &e) == 0 && PROC_EXIT_OK(e);
}

}  // namespace

int main(int argc, char **argv) {
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string where = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
  const u32 blockKB = argc > 4 ? u32(std::strtoul(argv[4], nullptr, 10)) : 0;
  const u64 size = mib << 20;
  std::string cp;
  if (!PROC_FIND_PROGRAM("cp", &cp)) {
    std::fprintf(stderr, "no cp on PATH\n");
    return 1;
  }
  const std::string tmpl = bench::MakeScratchFolder(where, "qx-fs-obj-copy-bench");
  if (tmpl.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string src = tmpl + "/clip.bin", ours = tmpl + "/ours.bin", theirs = tmpl + "/cp.bin";
  if (!MakeFile(src, size)) {
    std::fprintf(stderr, "cannot write %s\n", src.c_str());
    std::filesystem::remove_all(tmpl);
    return 1;
  }
  _QX_CORE_CREATE();
  _QX_ASYNC_INIT();
  ap.running = 1;
  ap.foreground = 1;
  ::sync();
  WarmRead(src);

  const u32 block = blockKB * 1024;
  std::vector<double> ourRates, cpRates;
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool oursFirst = round % 2 == 0;
      const bool runOurs = (pass == 0) == oursFirst;
      const std::string &dst = runOurs ? ours : theirs;
      std::filesystem::remove(dst);
      ::sync();  // the previous round's dirty pages do not slow this one
      auto t0 = std::chrono::steady_clock::now();
      const bool ok = runOurs ? OurCopy(src, dst, block) : CpCopy(cp, src, dst);
      auto t1 = std::chrono::steady_clock::now();
      if (!ok) {
        std::fprintf(stderr, "%s copy failed\n", runOurs ? "QX_FS_OBJ_COPY" : "cp");
        status = 1;
      }
      (runOurs ? ourRates : cpRates).push_back(MBps(size, Seconds(t0, t1)));
    }
    if (round == 0 && (!SameFile(src, ours) || !SameFile(src, theirs))) {
      std::fprintf(stderr, "copies differ from the source\n");
      status = 1;
    }
  }
  std::filesystem::remove_all(tmpl);

  const double a = Median(ourRates), b = Median(cpRates);
  std::printf("Copying %llu MiB in %s, median of %d rounds, block %s\n", (unsigned long long)mib, where.c_str(),
              rounds, blockKB ? (std::to_string(blockKB) + " KB").c_str() : "default (64 KB)");
  std::printf("%-16s %12s\n", "", "MB/s");
  std::printf("%-16s %12.0f\n", "QX_FS_OBJ_COPY", a);
  std::printf("%-16s %12.0f\n", "cp", b);
  std::printf("%-16s %12.2f\n", "ratio", b > 0 ? a / b : 0.0);
  return status;
}
