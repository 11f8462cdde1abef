// A transfer of a raw DV file (2 GiB by default) into a raw DV file through the transfer
// engine, next to `cp` of the same file in the same run. Each side is a process of its own,
// timed from outside with its CPU time; before each, the output is removed, dirty pages are
// written back and the source's pages dropped, so both start from the same storage state.
// The sides alternate, the first side swapping each round; the transfer's output must hold
// the source's bytes. Printed: medians, spread and CPU time, and per pair the ratio of cp's
// time over the transfer's (above 1: the transfer is faster) and of the CPU times.
//
// Usage: dff_transfer_bench [MiB] [--rounds N] [--file clip.dv]
//        dff_transfer_bench --side transfer|cp --file clip.dv --to out.dv   one copy, for an outside timer
// bench-layer: media
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "bench_transfer.h"
#include "def_fileformats.h"
#include "dff_transfer.h"
#include "proc.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_dirs.h"

namespace {

using Run = bench::ByteRun;

void Settle(const std::string &src, const std::string &dst) {
  std::filesystem::remove(dst);
  ::sync();
  bench::DropCache(src);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string to = bench::TakeOutputArg(&argc, argv);
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  std::string file = args.file, cp;
  if (!PROC_FIND_PROGRAM("cp", &cp)) {
    std::fprintf(stderr, "no cp on PATH\n");
    return 1;
  }
  if (!args.side.empty()) {
    if (file.empty() || to.empty()) {
      std::fprintf(stderr, "--side needs --file and --to\n");
      return 2;
    }
    if (args.side == "transfer") bench::TransferSide(file, to, kDEF_FF_DV);
    return bench::RunProcess({cp, file, to}).ok ? 0 : 1;
  }
  std::string folder;
  if (!bench::DvScratch("dff-transfer-bench", args.mib, &folder, &file)) return 1;
  const u64 bytes = std::filesystem::file_size(file);
  const std::string self = bench::SelfPath(), ours = folder + "/transfer.dv", theirs = folder + "/cp.dv";

  std::vector<Run> transfer, copy;
  int status = 0;
  for (int round = 0; round < args.rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool our_side = (pass == 0) == bench::OursFirst(round);
      const std::string &dst = our_side ? ours : theirs;
      Settle(file, dst);
      Run r = our_side ? bench::SideRun({self, "--side", "transfer", "--file", file, "--to", dst}, bytes)
                       : bench::SideRun({cp, file, dst}, bytes);
      // Our side did the work only if its output holds the source's bytes.
      if (our_side) r.ok = r.ok && bench::SameBytes(file, dst);
      if (!r.ok) status = 1;
      (our_side ? transfer : copy).push_back(r);
    }
  }
  std::filesystem::remove_all(folder);

  std::printf("Copying %.1f MiB of raw PAL DV (%u-byte frames); %d rounds, alternating, each side a process\n",
              double(bytes) / 1048576.0, bench::kPalDvFrame, args.rounds);
  bench::PrintRuns("DFF_TRANSFER_FILE", transfer);
  bench::PrintRuns("cp", copy);
  bench::PrintRatio("cp", copy, "transfer", transfer);
  bench::PrintCpuRatio("cp", copy, "transfer", transfer);
  if (status) std::fprintf(stderr, "a copy failed or its bytes differ from the source\n");
  return status;
}
