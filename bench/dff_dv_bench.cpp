// Describing and reading a raw DV file (2 GiB by default) through the media-file object,
// frame by frame with the audio of each frame taken out (message 9), next to a plain read()
// loop over the same file with the same request size in the same run. The object's DV reads
// go past the system cache (the pages read are dropped); the plain loop drops them the same
// way, and each run starts with the file's pages dropped, so both sides read the same
// storage. Each side is a process of its own, timed from outside with its CPU time, and says
// by its exit status that it read every byte (the object: and the audio of the frames). The
// sides alternate, the first side swapping each round; medians, spread and CPU time are
// printed, and per pair the ratio of the plain loop's time over the object's (above 1: the
// object is faster).
//
// Usage: dff_dv_bench [MiB] [--rounds N] [--file clip.dv]
//        dff_dv_bench --side object|plain --file clip.dv   one read, for an outside timer
// bench-layer: media
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "def_fileformats.h"
#include "dff.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_dirs.h"

namespace {

constexpr int kOutstanding = 4;  // frames kept queued on the object

using Run = bench::ByteRun;

// The reference: read() of one frame at a time until the end, each frame's pages dropped; 0
// when every byte was read.
int PlainSide(const std::string &path, u64 size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<char> buf(bench::kPalDvFrame);
  u64 bytes = 0;
  u8 sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    ::posix_fadvise(fd, off_t(bytes), n, POSIX_FADV_DONTNEED);
    bytes += u64(n);
    sum = u8(sum + u8(buf[0]));
  }
  ::close(fd);
  asm volatile("" : : "r"(sum));
  return bytes == size ? 0 : 1;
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

// Describes the file, reads every frame through the object and closes it; 0 when every
// whole frame's bytes and audio arrived.
int ObjectSide(const std::string &path, u64 size) {
  bench::StartCore();
  FT_SPEC spec{};
  if (!FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) return 1;
  DEF_DATADESCRIPTION d{};
  if (!DFF_DESCRIBE(&spec, 0, &d)) return 1;
  Reader r;
  r.frames = d.frames;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, ReadHook, &r);
  if (!f) return 1;
  for (int i = 0; i < kOutstanding && r.next < r.frames; ++i)
    if (DFF_READ_SAMPLES(f, r.next, 1, 0, 0, 0)) r.next++;
  while (r.done < r.next) QX_FS_FILE_FINISH_IO(f->file);  // the hook keeps the queue full
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  const bool ok = r.error == 0 && r.done == r.frames && r.bytes == size / bench::kPalDvFrame * bench::kPalDvFrame &&
                  r.audio > 0;
  std::_Exit(ok ? 0 : 1);  // the file records that free themselves afterwards need not be waited for
}

}  // namespace

int main(int argc, char **argv) {
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  std::string file = args.file;
  if (!args.side.empty()) {
    if (file.empty()) {
      std::fprintf(stderr, "--side needs --file\n");
      return 2;
    }
    const u64 size = std::filesystem::file_size(file);
    return args.side == "object" ? ObjectSide(file, size) : PlainSide(file, size);
  }
  std::string folder;
  if (!bench::DvScratch("dff-dv-bench", args.mib, &folder, &file)) return 1;
  const u64 bytes = std::filesystem::file_size(file);
  const std::string self = bench::SelfPath();

  std::vector<Run> object, plain;
  int status = 0;
  for (int round = 0; round < args.rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool our_side = (pass == 0) == bench::OursFirst(round);
      bench::DropCache(file);
      const Run r = bench::SideRun({self, "--side", our_side ? "object" : "plain", "--file", file}, bytes);
      if (!r.ok) status = 1;
      (our_side ? object : plain).push_back(r);
    }
  }
  std::filesystem::remove_all(folder);

  std::printf("Describing and reading %.1f MiB of raw PAL DV, one %u-byte frame per request, %d queued; "
              "%d rounds, alternating, each side a process\n",
              double(bytes) / 1048576.0, bench::kPalDvFrame, kOutstanding, args.rounds);
  bench::PrintRuns("DFF_FILE (with audio out)", object);
  bench::PrintRuns("read() loop", plain);
  bench::PrintRatio("read() loop", plain, "DFF_FILE", object);
  bench::PrintCpuRatio("read() loop", plain, "DFF_FILE", object);
  if (status) std::fprintf(stderr, "a run read short or failed\n");
  return status;
}
