// A transfer of a raw DV file (2 GiB by default) into a raw DV file through the transfer
// engine (every frame read and written through the media-file objects, reads running ahead),
// next to `cp` of the same file in the same run. Before each copy the source's pages are
// dropped and dirty pages written back, so both sides start from the same storage state; the
// sides alternate (A B A B). Medians, spread and CPU time (ours: this process; cp: its child)
// are printed, and the ratio is cp's time over the transfer's (above 1: the transfer is faster).
//
// Usage: dff_transfer_bench [MiB] [--side transfer|cp] [--rounds N] [--file clip.dv]
//   --side runs one side alone (for an outside timer); --file copies an existing raw DV file.
// bench-layer: media
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "def_fileformats.h"
#include "dff_transfer.h"
#include "proc.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_dirs.h"

namespace {

using bench::MiBps;
using bench::Seconds;
using bench::DropCache;

using Run = bench::ByteRun;


double ChildCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Settle(const std::string &src, const std::string &dst) {
  std::filesystem::remove(dst);
  ::sync();
  DropCache(src);
}

s32 EndHook(DFF_FILE *, s32 msg, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, void *refcon) {
  if (msg >= kDFF_MSG_TRANSFER_DONE && msg <= kDFF_MSG_TRANSFER_FAILED) *static_cast<s32 *>(refcon) = msg;
  return 0;
}

Run Transfer(const std::string &src, const std::string &dst) {
  Run r;
  Settle(src, dst);
  FT_SPEC from{}, to{};
  if (!FT_SPEC_FROM_UNIX_PATH(src.c_str(), &from) || !FT_SPEC_FROM_UNIX_PATH(dst.c_str(), &to)) return r;
  s32 end = 0;
  const double c0 = bench::SelfCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (!DFF_TRANSFER_FILE(&from, &to, kDEF_FF_DV, 0, 0, 0, EndHook, &end)) return r;
  // The main loop's file deliveries: sleep until a worker finishes a job, then deliver.
  while (end == 0) {
    _QX_FS_FILE_WAIT_DONE(0, 100000);
    _QX_FS_FILE_IDLE(nullptr);
    _QX_ASYNC_TASKS();
  }
  r.seconds = Seconds(t0, std::chrono::steady_clock::now());
  r.cpu = bench::SelfCpuSeconds() - c0;
  while (_QX_FS_FILE_OPEN_COUNT() != 0) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  std::error_code ec;
  r.bytes = std::filesystem::file_size(dst, ec);
  r.ok = end == kDFF_MSG_TRANSFER_DONE && !ec;
  return r;
}

Run Cp(const std::string &cp, const std::string &src, const std::string &dst) {
  Run r;
  Settle(src, dst);
  const double c0 = ChildCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  PROC_EXIT e;
  const bool ok = PROC_RUN(cp, {"cp", src, dst}, nullptr, -1, &e) == 0 && PROC_EXIT_OK(e);
  r.seconds = Seconds(t0, std::chrono::steady_clock::now());
  r.cpu = ChildCpuSeconds() - c0;
  std::error_code ec;
  r.bytes = std::filesystem::file_size(dst, ec);
  r.ok = ok && !ec;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  const u64 mib = args.mib;
  const int rounds = args.rounds;
  const std::string side = args.side;
  std::string file = args.file;
  std::string cp;
  if (!PROC_FIND_PROGRAM("cp", &cp)) {
    std::fprintf(stderr, "no cp on PATH\n");
    return 1;
  }
  std::string folder;
  if (!bench::DvScratch("dff-transfer-bench", mib, &folder, &file)) return 1;
  u32 frame = 144000;
  bench::StartCore();
  const u64 bytes = std::filesystem::file_size(file);
  const std::string ours = folder + "/transfer.dv", theirs = folder + "/cp.dv";

  std::vector<Run> transfer, copy;
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    if (side.empty() || side == "transfer") transfer.push_back(Transfer(file, ours));
    if (side.empty() || side == "cp") copy.push_back(Cp(cp, file, theirs));
  }
  for (const auto *runs : {&transfer, &copy})
    for (const Run &r : *runs)
      if (!r.ok || r.bytes != bytes) status = 1;
  std::filesystem::remove_all(folder);

  std::printf("Copying %.1f MiB of raw PAL DV (%u-byte frames); %d rounds, A B A B\n", double(bytes) / 1048576.0,
              frame, rounds);
  if (!transfer.empty()) bench::PrintRuns("DFF_TRANSFER_FILE", transfer);
  if (!copy.empty()) bench::PrintRuns("cp", copy);
  bench::PrintRatio("cp", copy, "transfer", transfer);
  if (status) std::fprintf(stderr, "a copy came out short or failed\n");
  return status;
}
