// Wrapping a raw DV file (2 GiB by default) into a wrapped QuickTime output (the DV file as
// the movie's essence with its embedded sound track, a reference movie beside it) through the
// wrapper writer, next to `ffmpeg -c copy` of the same file into a movie, in the same run.
// Both write every video byte once. Our side reads the source frame by frame into pooled
// buffers and writes each through the owner media-file object, at most kInFlight queued.
// Before each side the outputs are removed, dirty pages written back and the source's pages
// dropped; the sides alternate (A B A B). Medians, spread and CPU time are printed, and the
// ratio is ffmpeg's time over ours (above 1: the wrapper is faster).
//
// Usage: dff_wrappers_bench [MiB] [--side wrap|ffmpeg] [--rounds N] [--file clip.dv]
// bench-layer: media
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "def_fileformats.h"
#include "dff.h"
#include "proc.h"  // PROC_FIND_PROGRAM
#include "qt_main.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_mem.h"
#include "qx_mem_ext.h"
#include "qx_qt_thing.h"

namespace {

using Run = bench::ByteRun;

constexpr u32 kInFlight = 512; // frames queued to the component file at most

void Settle(const std::string &src, const std::string &folder) {
  for (const char *n : {"wrap.mov", "wrap.dv", "ffmpeg.mov"}) std::filesystem::remove(folder + "/" + n);
  ::sync();
  bench::DropCache(src);
}

struct Owner {
  u64 written = 0;
  bool opened = false, closed = false, failed = false;
  s32 closeError = 0;
};

s32 OwnerHook(DFF_FILE *, s32 msg, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG, DFF_ARG a5, DFF_ARG, void *refcon) {
  auto *o = static_cast<Owner *>(refcon);
  if (msg == kDFF_MSG_OPENED) o->opened = true;
  if (msg == kDFF_MSG_OPEN_ERROR) o->failed = true;
  if (msg == kDFF_MSG_SAMPLES_WRITTEN) ++o->written;
  if (msg == kDFF_MSG_CLOSED) {
    o->closed = true;
    o->closeError = s32(a5);
  }
  return 0;
}

// One pass of the main loop's deliveries, sleeping until a file job is done.
void Deliver() {
  _QX_FS_FILE_WAIT_DONE(0, 100000);
  _QX_FS_FILE_IDLE(nullptr);
  _QX_ASYNC_TASKS();
  _QX_QT_IDLE(nullptr);
}

Run Wrap(const std::string &src, const std::string &folder) {
  Run r;
  Settle(src, folder);
  FT_SPEC to{};
  if (!FT_SPEC_FROM_UNIX_PATH((folder + "/wrap.mov").c_str(), &to)) return r;
  const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  Owner o;
  MEM_OBJ_POOL pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  const double c0 = bench::SelfCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  DFF_FILE *owner = DFF_NEW_EXT(&to, kDEF_FF_WRAPPED, 0, OwnerHook, &o, 0);
  while (owner && !o.opened && !o.failed) Deliver();
  u64 frames = 0;
  // Each frame is read into a pooled buffer that the write job holds by reference, as the
  // transfer engine hands on the buffers of its reads: no copy besides the kernel's.
  while (owner && !o.failed) {
    MEM_OBJ *frame = MEM_OBJ_NEW(&pool, bench::kPalDvFrame, kMEM_FLAG_ALLOC);
    if (!frame) break;
    const ssize_t got = ::read(fd, MEM_OBJ_GET_BASE(frame), bench::kPalDvFrame);
    if (got != ssize_t(bench::kPalDvFrame)) {
      MEM_OBJ_REFCOUNT_DEC(&frame);
      break;
    }
    while (frames - o.written >= kInFlight) Deliver();
    DFF_WRITE_VIDEO_SAMPLES(owner, frames++, 1, nullptr, bench::kPalDvFrame, frame, nullptr);
    MEM_OBJ_REFCOUNT_DEC(&frame);
  }
  ::close(fd);
  while (owner && o.written < frames) Deliver();
  if (owner) DFF_CLOSE(&owner, 0);
  while (!o.closed && !o.failed) Deliver();
  r.seconds = bench::Seconds(t0, std::chrono::steady_clock::now());
  r.cpu = bench::SelfCpuSeconds() - c0;
  while (_QX_QT_COUNT() != 0 || _QX_FS_FILE_OPEN_COUNT() != 0) Deliver();
  std::error_code ec;
  r.bytes = std::filesystem::file_size(folder + "/wrap.dv", ec);
  r.ok = o.closed && o.closeError == 0 && !ec;
  MEM_OBJ_POOL_DISPOSE(&pool);
  return r;
}

Run Ffmpeg(const std::string &ffmpeg, const std::string &src, const std::string &folder) {
  Settle(src, folder);
  const std::string dst = folder + "/ffmpeg.mov";
  const bench::Run p = bench::RunProcess({ffmpeg, "-v", "error", "-f", "dv", "-i", src, "-c", "copy", "-f", "mov", "-y", dst});
  Run r;
  r.seconds = p.wall;
  r.cpu = p.cpu;
  std::error_code ec;
  r.bytes = std::filesystem::file_size(dst, ec);
  r.ok = p.ok && !ec;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  std::string file = args.file, ffmpeg;
  if (!PROC_FIND_PROGRAM("ffmpeg", &ffmpeg)) {
    std::fprintf(stderr, "no ffmpeg on PATH\n");
    return 1;
  }
  std::string folder;
  if (!bench::DvScratch("dff-wrappers-bench", args.mib, &folder, &file)) return 1;
  bench::StartCore();
  QT_INIT();
  const u64 bytes = std::filesystem::file_size(file);

  std::vector<Run> wrap, theirs;
  int status = 0;
  for (int round = 0; round < args.rounds; ++round) {
    if (args.side.empty() || args.side == "wrap") wrap.push_back(Wrap(file, folder));
    if (args.side.empty() || args.side == "ffmpeg") theirs.push_back(Ffmpeg(ffmpeg, file, folder));
  }
  for (const Run &r : wrap)
    if (!r.ok || r.bytes != bytes / bench::kPalDvFrame * bench::kPalDvFrame) status = 1;
  for (const Run &r : theirs)
    if (!r.ok) status = 1;
  std::filesystem::remove_all(folder);

  std::printf("Wrapping %.1f MiB of raw PAL DV into a movie; %d rounds, A B A B\n", double(bytes) / 1048576.0,
              args.rounds);
  if (!wrap.empty()) bench::PrintRuns("wrapper writer", wrap);
  if (!theirs.empty()) bench::PrintRuns("ffmpeg -c copy", theirs);
  bench::PrintRatio("ffmpeg", theirs, "wrapper", wrap);
  if (status) std::fprintf(stderr, "a side failed or came out short\n");
  return status;
}
