// bench-layer: media
// Parsing the movie atom of a one-hour PAL DV movie (90,000 frames, one sound chunk per
// frame, interleaved in a self-contained file) and writing it back, next to ffprobe reading
// the same file and a plain read of the movie atom's bytes, measured in the same run; and the
// QuickTime file driver describing the same file with its own atom parser (DFF_DESCRIBE,
// through the threaded file), next to ffprobe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_core.h"
#include "bench_support.h"
#include "bytes.h"
#include "dff.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_fs_file.h"
#include "movies.h"
#include "movies_desc.h"
#include "proc.h"

namespace {

constexpr int kFRAMES = 90000;
constexpr u32 kFRAME = 144000;
constexpr u32 kAUDIO = 1920 * 4;  // one frame of 16-bit stereo at 48 kHz
constexpr u64 kDATA_AT = 20 + 16;  // after 'ftyp' and a 64-bit 'mdat' header

std::string gFolder, gFile;
std::vector<u8> gMoov;  // the whole movie atom
u64 gMoovAt = 0;
std::map<std::string, std::vector<double>> gTimes;  // milliseconds per iteration

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Movie one_hour_movie() {
  Movie m = NewMovie(0);
  SetMovieTimeScale(m, 2500);
  Track vt = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Media vm = NewTrackMedia(vt, VideoMediaType, 2500, nullptr, 0);
  Track st = NewMovieTrack(m, 0, 0, 0x100);
  Media sm = NewTrackMedia(st, SoundMediaType, 48000, nullptr, 0);
  Handle vd = NewHandle(0), sd = NewHandle(0);
  MOVIES_MAKE_DV_IMAGE_DESC(FOURCC("dvcp"), vd);
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16)), sd);
  for (int i = 0; i < kFRAMES; ++i) {
    s64 at = s64(kDATA_AT) + s64(i) * (kFRAME + kAUDIO);
    AddMediaSampleReference(vm, at, kFRAME, 100, vd, 1, 0, nullptr);
    SampleReference64Record r{at + kFRAME, kAUDIO, 1, 1920, 0};
    AddMediaSampleReferences64(sm, sd, 1, &r, nullptr);
  }
  InsertMediaIntoTrack(vt, 0, 0, GetMediaDuration(vm), 0x10000);
  InsertMediaIntoTrack(st, 0, 0, GetMediaDuration(sm), 0x10000);
  DisposeHandle(vd);
  DisposeHandle(sd);
  return m;
}

// The file: 'ftyp', a 64-bit 'mdat' over 13.6 GB of (sparse) media data, the movie atom.
bool make_file() {
  char tmpl[] = "/tmp/vexa-movie-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  gFolder = tmpl;
  gFile = gFolder + "/onehour.mov";
  Movie m = one_hour_movie();
  OSErr err = MOVIES_BUILD_MOVIE_ATOM(m, nullptr, &gMoov);
  DisposeMovie(m);
  if (err) return false;
  u64 dataEnd = kDATA_AT + u64(kFRAMES) * (kFRAME + kAUDIO);
  u8 head[36];
  bytes::FixedWriter w(head, sizeof head);
  w.u32_be(20);
  w.u32_be(FOURCC("ftyp"));
  w.u32_be(FOURCC("qt  "));
  w.u32_be(0x20050300);
  w.u32_be(FOURCC("qt  "));
  w.u32_be(1);
  w.u32_be(FOURCC("mdat"));
  w.u64_be(dataEnd - 20);
  int fd = ::open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, head, sizeof head, 0) == ssize_t(sizeof head) && ::ftruncate(fd, off_t(dataEnd)) == 0 &&
            ::pwrite(fd, gMoov.data(), gMoov.size(), off_t(dataEnd)) == ssize_t(gMoov.size());
  ::close(fd);
  gMoovAt = dataEnd;
  return ok;
}

void BM_ParseMovieAtom(benchmark::State &state) {
  for (auto _ : state) {
    double t0 = now_ms();
    Movie m = nullptr;
    OSErr err = MOVIES_PARSE_MOVIE_ATOM(gMoov.data() + 8, gMoov.size() - 8, gFile.c_str(), newMovieDontResolveDataRefs, &m);
    if (err || GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(m, 1))) != kFRAMES) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
    DisposeMovie(m);
    gTimes["parse"].push_back(now_ms() - t0);
  }
}

void BM_WriteMovieAtom(benchmark::State &state) {
  Movie m = nullptr;
  MOVIES_PARSE_MOVIE_ATOM(gMoov.data() + 8, gMoov.size() - 8, gFile.c_str(), newMovieDontResolveDataRefs, &m);
  for (auto _ : state) {
    double t0 = now_ms();
    std::vector<u8> out;
    if (MOVIES_BUILD_MOVIE_ATOM(m, gFile.c_str(), &out) != noErr || out.size() != gMoov.size())
      state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
    gTimes["write"].push_back(now_ms() - t0);
  }
  DisposeMovie(m);
}

// From the file: find and read the movie atom, parse it, write it back.
void BM_OpenFileAndWriteBack(benchmark::State &state) {
  AliasHandle ref = nullptr;
  MOVIES_NEW_ALIAS(gFile.c_str(), &ref);
  for (auto _ : state) {
    double t0 = now_ms();
    Movie m = nullptr;
    if (NewMovieFromDataRef(&m, newMovieDontResolveDataRefs, nullptr, ref, AliasDataHandlerSubType) != noErr)
      state.SkipWithError("open failed");
    std::vector<u8> out;
    MOVIES_BUILD_MOVIE_ATOM(m, gFile.c_str(), &out);
    benchmark::DoNotOptimize(out.data());
    DisposeMovie(m);
    gTimes["file"].push_back(now_ms() - t0);
  }
  DisposeHandle(ref);
}

// What the application does with an arriving movie: the driver's parser reads the file in
// 8096-byte chunks and jumps over the media data.
void BM_DescribeThroughTheDriversParser(benchmark::State &state) {
  FT_SPEC spec{};
  if (!FT_SPEC_FROM_UNIX_PATH(gFile.c_str(), &spec)) {
    state.SkipWithError("no spec");
    return;
  }
  for (auto _ : state) {
    double t0 = now_ms();
    DEF_DATADESCRIPTION d{};
    if (!DFF_DESCRIBE(&spec, 0, &d) || d.frames != u64(kFRAMES)) state.SkipWithError("describe failed");
    gTimes["describe"].push_back(now_ms() - t0);
    // The file record goes with the worker's end (outside the timing).
    while (_QX_FS_FILE_OPEN_COUNT() != 0) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  }
}

void BM_PlainReadOfMovieAtom(benchmark::State &state) {
  std::vector<u8> buf(gMoov.size());
  for (auto _ : state) {
    double t0 = now_ms();
    int fd = ::open(gFile.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = ::pread(fd, buf.data(), buf.size(), off_t(gMoovAt));
    ::close(fd);
    if (n != ssize_t(buf.size())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
    gTimes["read"].push_back(now_ms() - t0);
  }
}

void BM_FfprobeSameFile(benchmark::State &state) {
  std::string prog;
  if (!PROC_FIND_PROGRAM("ffprobe", &prog)) {
    state.SkipWithError("ffprobe not installed");
    return;
  }
  PROC_SPAWN_OPTIONS opt;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  opt.stdout_fd = null;
  opt.stderr_fd = null;
  opt.null_stdin = true;
  for (auto _ : state) {
    double t0 = now_ms();
    PROC_EXIT ex;
    PROC_RUN(prog, {"ffprobe", "-v", "quiet", "-show_entries", "stream=nb_frames", gFile}, &opt, 60000, &ex);
    gTimes["ffprobe"].push_back(now_ms() - t0);
  }
  ::close(null);
}

}  // namespace

BENCHMARK(BM_ParseMovieAtom)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteMovieAtom)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OpenFileAndWriteBack)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DescribeThroughTheDriversParser)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainReadOfMovieAtom)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FfprobeSameFile)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv) {
  if (!make_file()) {
    std::fprintf(stderr, "movie_atom_bench: could not make the test movie\n");
    return 1;
  }
  std::printf("movie atom of a one-hour PAL DV movie: %d frames, %zu bytes, file %s\n", kFRAMES, gMoov.size(),
              gFile.c_str());
  bench::StartCore();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double parse = bench::Median(gTimes["parse"]), write = bench::Median(gTimes["write"]), file = bench::Median(gTimes["file"]);
  double read = bench::Median(gTimes["read"]), probe = bench::Median(gTimes["ffprobe"]);
  std::printf("\nmedians (ms): parse %.2f, write back %.2f, parse + write %.2f, from the file + write %.2f\n", parse,
              write, parse + write, file);
  std::printf("reference: plain read of the movie atom %.2f ms (ratio ours/read %.1f)\n", read,
              read > 0 ? file / read : 0.0);
  if (probe > 0)
    std::printf("reference: ffprobe of the same file %.2f ms (ratio ours/ffprobe %.3f)\n", probe, file / probe);
  const double describe = bench::Median(gTimes["describe"]);
  if (probe > 0 && describe > 0)
    std::printf("DFF_DESCRIBE through the driver's parser %.2f ms; ffprobe %.2f ms; ratio (ffprobe / parser) %.1f\n",
                describe, probe, probe / describe);
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
