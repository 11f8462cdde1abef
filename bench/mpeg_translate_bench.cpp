// A translation of an MPEG-2 program stream into raw PAL DV through the transfer engine, next
// to `ffmpeg -i src.mpg -target pal-dv out.dv` on the same file in the same run. Each side is a
// process of its own, timed from outside with its CPU time; the sides alternate, the first side
// swapping each round, and both outputs must hold a DV frame for every picture. Printed:
// medians, spread and CPU time in MiB/s of DV written, and per pair the ratio of ffmpeg's time
// over ours (above 1: ours is faster) and of the CPU times.
//
// Usage: mpeg_translate_bench [seconds] [--rounds N] [--file clip.mpg]
//        mpeg_translate_bench --side transfer --file clip.mpg --to out.dv   one run, for an outside timer
// bench-layer: media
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

}  // namespace

int main(int argc, char **argv) {
  const std::string to = bench::TakeOutputArg(&argc, argv);
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  std::string ffmpeg;
  if (!PROC_FIND_PROGRAM("ffmpeg", &ffmpeg)) {
    std::fprintf(stderr, "no ffmpeg on PATH\n");
    return 1;
  }
  if (!args.side.empty()) {
    if (args.file.empty() || to.empty()) {
      std::fprintf(stderr, "--side needs --file and --to\n");
      return 2;
    }
    bench::TransferSide(args.file, to, kDEF_FF_DV);
  }
  // The DV arguments' number is seconds of source here (default 2048 is far too long).
  const u64 seconds = args.mib == 2048 ? 20 : std::max<u64>(1, args.mib);
  const std::string folder = bench::MakeScratchFolder(std::filesystem::temp_directory_path().string(), "mpeg-bench");
  if (folder.empty()) return 1;
  std::string file = args.file;
  if (file.empty()) {
    file = folder + "/src.mpg";
    const bench::Run made = bench::RunProcess(
        {ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-c:v", "mpeg2video", "-b:v", "8M",
         "-c:a", "mp2", "-ac", "2", "-f", "mpeg", "-y", file});
    if (!made.ok) {
      std::fprintf(stderr, "ffmpeg made no source\n");
      return 1;
    }
  }
  const u64 frames = seconds * 25, bytes = frames * bench::kPalDvFrame;
  const std::string self = bench::SelfPath(), ours = folder + "/transfer.dv", theirs = folder + "/ffmpeg.dv";
  std::vector<Run> transfer, reference;
  int status = 0;
  for (int round = 0; round < args.rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool our_side = (pass == 0) == bench::OursFirst(round);
      const std::string &dst = our_side ? ours : theirs;
      std::filesystem::remove(dst);
      Run r = our_side ? bench::SideRun({self, "--side", "transfer", "--file", file, "--to", dst}, bytes)
                       : bench::SideRun({ffmpeg, "-v", "error", "-i", file, "-target", "pal-dv", "-y", dst}, bytes);
      std::error_code ec;
      r.ok = r.ok && std::filesystem::file_size(dst, ec) == bytes;
      if (!r.ok) status = 1;
      (our_side ? transfer : reference).push_back(r);
    }
  }
  std::filesystem::remove_all(folder);
  std::printf("Translating %llu s of MPEG-2 PAL (720x576, MP2) into raw PAL DV; %d rounds, alternating\n",
              static_cast<unsigned long long>(seconds), args.rounds);
  bench::PrintRuns("DFF_TRANSFER_FILE", transfer);
  bench::PrintRuns("ffmpeg -target pal-dv", reference);
  bench::PrintRatio("ffmpeg", reference, "transfer", transfer);
  bench::PrintCpuRatio("ffmpeg", reference, "transfer", transfer);
  if (status) std::fprintf(stderr, "a run failed or its output lacks frames\n");
  return status;
}
