// Wrapping a raw DV file (2 GiB by default) into a wrapped QuickTime output (the DV file as
// the movie's essence with its embedded sound track, a reference movie beside it) through the
// wrapper writer, next to `ffmpeg -c copy` of the same file into a movie, in the same run.
// Both write every video byte once. Our side reads the source frame by frame into pooled
// buffers and writes each through the owner media-file object, at most kInFlight queued,
// sleeping between passes until a job is done as the program's loop does. Each side is a
// process of its own, timed from outside with its CPU time; before each, the outputs are
// removed, dirty pages written back and the source's pages dropped. The sides alternate, the
// first side swapping each round; our essence file must hold the source's frames. Printed:
// medians, spread and CPU time, and per pair the ratio of ffmpeg's time over ours (above 1:
// the wrapper is faster).
//
// Usage: dff_wrappers_bench [MiB] [--rounds N] [--file clip.dv]
//        dff_wrappers_bench --side wrap|ffmpeg --file clip.dv --to out.mov   one run, for an outside timer
//        (the wrapper writes out.mov and its essence out.dv beside it)
// bench-layer: media
#include <fcntl.h>
#include <unistd.h>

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

// The main loop's deliveries until done() holds, sleeping until a job is done in between.
template <typename Done>
void DeliverUntil(Done done) {
  bench::DeliverUntil(done, [] {
    _QX_FS_FILE_IDLE(nullptr);
    _QX_ASYNC_TASKS();
    _QX_QT_IDLE(nullptr);
  });
}

// Wraps src into the movie `mov` in this process; 0 when the owner closed without an error.
int WrapSide(const std::string &src, const std::string &mov) {
  bench::StartCore();
  QT_INIT();
  bench::InstallWake();
  FT_SPEC to{};
  if (!FT_SPEC_FROM_UNIX_PATH(mov.c_str(), &to)) return 1;
  const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  Owner o;
  MEM_OBJ_POOL pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  DFF_FILE *owner = DFF_NEW_EXT(&to, kDEF_FF_WRAPPED, 0, OwnerHook, &o, 0);
  const bool made = owner != nullptr;
  if (owner) DeliverUntil([&] { return o.opened || o.failed; });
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
    DeliverUntil([&] { return frames - o.written < kInFlight; });
    DFF_WRITE_VIDEO_SAMPLES(owner, frames++, 1, nullptr, bench::kPalDvFrame, frame, nullptr);
    MEM_OBJ_REFCOUNT_DEC(&frame);
  }
  ::close(fd);
  if (owner) DeliverUntil([&] { return o.written >= frames; });
  if (owner) DFF_CLOSE(&owner, 0);
  if (made) DeliverUntil([&] { return o.closed || o.failed; });
  // The movie and its essence are whole once the owner has closed; the records that free
  // themselves afterwards need not be waited for.
  std::_Exit(o.closed && o.closeError == 0 ? 0 : 1);
}

std::vector<std::string> FfmpegArgs(const std::string &ffmpeg, const std::string &src, const std::string &mov) {
  return {ffmpeg, "-v", "error", "-f", "dv", "-i", src, "-c", "copy", "-f", "mov", "-y", mov};
}

// The essence file the wrapper writes beside the movie "name.mov": "name.dv".
std::string EssenceOf(const std::string &mov) { return std::filesystem::path(mov).replace_extension(".dv").string(); }

// Whether the essence holds the source's whole frames.
bool EssenceHoldsSource(const std::string &src, const std::string &essence, u64 bytes) {
  const u64 whole = bytes / bench::kPalDvFrame * bench::kPalDvFrame;
  std::error_code ec;
  if (std::filesystem::file_size(essence, ec) != whole || ec) return false;
  return whole != bytes || bench::SameBytes(src, essence);  // a cut last frame: the size says it
}

}  // namespace

int main(int argc, char **argv) {
  const std::string to = bench::TakeOutputArg(&argc, argv);
  const bench::DvArgs args = bench::ParseDvArgs(argc, argv);
  std::string file = args.file, ffmpeg;
  if (!PROC_FIND_PROGRAM("ffmpeg", &ffmpeg)) {
    std::fprintf(stderr, "no ffmpeg on PATH\n");
    return 1;
  }
  if (!args.side.empty()) {
    if (file.empty() || to.empty()) {
      std::fprintf(stderr, "--side needs --file and --to\n");
      return 2;
    }
    if (args.side == "wrap") return WrapSide(file, to);
    return bench::RunProcess(FfmpegArgs(ffmpeg, file, to)).ok ? 0 : 1;
  }
  std::string folder;
  if (!bench::DvScratch("dff-wrappers-bench", args.mib, &folder, &file)) return 1;
  const u64 bytes = std::filesystem::file_size(file);
  const std::string self = bench::SelfPath(), ours = folder + "/wrap.mov", theirs = folder + "/ffmpeg.mov";

  std::vector<Run> wrap, other;
  int status = 0;
  for (int round = 0; round < args.rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool our_side = (pass == 0) == bench::OursFirst(round);
      Settle(file, folder);
      Run r = our_side ? bench::SideRun({self, "--side", "wrap", "--file", file, "--to", ours}, bytes)
                       : bench::SideRun(FfmpegArgs(ffmpeg, file, theirs), bytes);
      if (our_side) r.ok = r.ok && EssenceHoldsSource(file, EssenceOf(ours), bytes);
      if (!r.ok) status = 1;
      (our_side ? wrap : other).push_back(r);
    }
  }
  std::filesystem::remove_all(folder);

  std::printf("Wrapping %.1f MiB of raw PAL DV into a movie; %d rounds, alternating, each side a process\n",
              double(bytes) / 1048576.0, args.rounds);
  bench::PrintRuns("wrapper writer", wrap);
  bench::PrintRuns("ffmpeg -c copy", other);
  bench::PrintRatio("ffmpeg", other, "wrapper", wrap);
  bench::PrintCpuRatio("ffmpeg", other, "wrapper", wrap);
  if (status) std::fprintf(stderr, "a side failed, or the essence does not hold the source's frames\n");
  return status;
}
