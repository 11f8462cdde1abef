// Describing and reading a raw DV file (2 GiB by default) through the media-file object,
// frame by frame with the audio of each frame taken out (message 9), next to a plain read()
// loop over the same file with the same request size in the same run. The object's DV reads
// go past the system cache (the pages read are dropped); the plain loop drops them the same
// way, and each run starts with the file's pages dropped, so both sides read the same
// storage. The sides alternate (A B A B); medians, spread and CPU time are printed, and the
// ratio is the plain loop's time over the object's (above 1: the object is faster).
//
// Usage: dff_dv_bench [MiB] [--side object|plain] [--rounds N] [--file clip.dv]
//   --side runs one side alone (for an outside timer); --file reads an existing raw DV file.
// bench-layer: media
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "def_fileformats.h"
#include "dff.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_dirs.h"

namespace {

using bench::MiBps;
using bench::Seconds;
using bench::DropCache;

constexpr int kOutstanding = 4;  // frames kept queued on the object

using Run = bench::ByteRun;
using bench::Median;

// The reference: read() of one frame at a time until the end, each frame's pages dropped.
Run PlainRead(const std::string &path, u32 frame) {
  Run r;
  DropCache(path);
  const double c0 = bench::SelfCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  std::vector<char> buf(frame);
  u8 sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    ::posix_fadvise(fd, off_t(r.bytes), n, POSIX_FADV_DONTNEED);
    r.bytes += u64(n);
    sum = u8(sum + u8(buf[0]));
  }
  ::close(fd);
  asm volatile("" : : "r"(sum));
  r.seconds = Seconds(t0, std::chrono::steady_clock::now());
  r.cpu = bench::SelfCpuSeconds() - c0;
  r.ok = true;
  return r;
}

struct Reader {
  u64 frames = 0, next = 0, done = 0, bytes = 0, audio = 0;
  s32 error = 0;
};

// Each finished frame queues the next one, on the main thread.
s32 ReadHook(DFF_FILE *f, s32 msg, DFF_ARG, DFF_ARG a2, DFF_ARG a3, DFF_ARG, DFF_ARG a5, DFF_ARG, void *refcon) {
  auto *r = static_cast<Reader *>(refcon);
  if (msg == kDFF_MSG_DV_AUDIO) r->audio += DFF_ARG_U64(a2, a3);
  if (msg != kDFF_MSG_SAMPLES_READ) return 0;
  r->done++;
  r->bytes += DFF_ARG_U64(a2, a3);
  if (a5 && !r->error) r->error = s32(a5);
  if (!r->error && r->next < r->frames && DFF_READ_SAMPLES(f, r->next, 1, 0, 0, 0)) r->next++;
  return 0;
}

Run ObjectRead(const FT_SPEC &spec, const std::string &path) {
  Run run;
  DropCache(path);
  const double c0 = bench::SelfCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  DEF_DATADESCRIPTION d{};
  if (!DFF_DESCRIBE(&spec, 0, &d)) return run;
  Reader r;
  r.frames = d.frames;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, ReadHook, &r);
  if (!f) return run;
  for (int i = 0; i < kOutstanding && r.next < r.frames; ++i)
    if (DFF_READ_SAMPLES(f, r.next, 1, 0, 0, 0)) r.next++;
  while (r.done < r.next) QX_FS_FILE_FINISH_IO(f->file);  // the hook keeps the queue full
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  run.seconds = Seconds(t0, std::chrono::steady_clock::now());
  run.cpu = bench::SelfCpuSeconds() - c0;
  // Let the workers' completions free the file records (outside the timing).
  while (_QX_FS_FILE_OPEN_COUNT() != 0) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  run.bytes = r.bytes;
  run.ok = r.error == 0 && r.done == r.frames && r.audio > 0;
  return run;
}

}  // namespace

int main(int argc, char **argv) {
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  const u64 mib = args.mib;
  const int rounds = args.rounds;
  const std::string side = args.side;
  std::string file = args.file;
  std::string folder;
  const u32 frame = bench::kPalDvFrame;  // the frames of a --file are taken as PAL too
  if (file.empty()) {
    folder = bench::MakeScratchFolder(std::filesystem::temp_directory_path(), "dff-dv-bench");
    if (folder.empty() || !bench::MakePalDv(folder, mib << 20, &file)) {
      std::fprintf(stderr, "cannot make the DV file (ffmpeg needed)\n");
      if (!folder.empty()) std::filesystem::remove_all(folder);
      return 1;
    }
  }
  bench::StartCore();
  FT_SPEC spec{};
  if (!FT_SPEC_FROM_UNIX_PATH(file.c_str(), &spec)) {
    std::fprintf(stderr, "no spec for %s\n", file.c_str());
    return 1;
  }
  const u64 bytes = std::filesystem::file_size(file);

  std::vector<Run> object, plain;
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    if (side.empty() || side == "object") object.push_back(ObjectRead(spec, file));
    if (side.empty() || side == "plain") plain.push_back(PlainRead(file, frame));
  }
  for (const Run &r : object)
    if (!r.ok || r.bytes != bytes) status = 1;
  for (const Run &r : plain)
    if (!r.ok || r.bytes != bytes) status = 1;
  if (!folder.empty()) std::filesystem::remove_all(folder);

  std::printf("Describing and reading %.1f MiB of raw PAL DV, one %u-byte frame per request, %d queued; "
              "%d rounds, A B A B\n",
              double(bytes) / 1048576.0, frame, kOutstanding, rounds);
  if (!object.empty()) bench::PrintRuns("DFF_FILE (with audio out)", object);
  if (!plain.empty()) bench::PrintRuns("read() loop", plain);
  if (!object.empty() && !plain.empty()) {
    std::vector<double> to, tp;
    for (const Run &r : object) to.push_back(r.seconds);
    for (const Run &r : plain) tp.push_back(r.seconds);
    std::printf("ratio (read() time / DFF_FILE time, medians): %.3f\n", Median(tp) / Median(to));
  }
  if (status) std::fprintf(stderr, "a run read short or failed\n");
  return status;
}
