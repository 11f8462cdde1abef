// bench-layer: media
// Parsing the movie atom of a one-hour PAL DV movie (90,000 frames, one sound chunk per
// frame, interleaved in a self-contained file) and writing it back, next to a plain read of
// the movie atom's bytes; and the QuickTime file driver describing the same file with its own
// atom parser (DFF_DESCRIBE, through the threaded file).
//
// Against ffprobe's own parser, like with like and in this one process, the sides alternating
// round by round: ours opens the file, finds and reads the movie atom and parses it into a
// movie (data references left unresolved), then disposes of it; FFmpeg's MOV demuxer
// (libavformat, what ffprobe reads a movie with) opens the same file, reads its header (the
// movie atom, every sample of the hour indexed) and closes it. The ratio is FFmpeg's time over
// ours (above 1: ours is faster), from the medians and per pair. Timing ffprobe as a process
// made the parse the difference of two process times of about 100 ms each: mostly noise.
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

extern "C" {
#include <libavformat/avformat.h>
}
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
std::vector<u8> gMoov;  // the whole movie atom of the hour
u64 gMoovAt = 0;
std::map<std::string, std::vector<double>> gTimes;  // milliseconds per iteration

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Movie dv_movie(int frames) {
  Movie m = NewMovie(0);
  SetMovieTimeScale(m, 2500);
  Track vt = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Media vm = NewTrackMedia(vt, VideoMediaType, 2500, nullptr, 0);
  Track st = NewMovieTrack(m, 0, 0, 0x100);
  Media sm = NewTrackMedia(st, SoundMediaType, 48000, nullptr, 0);
  Handle vd = NewHandle(0), sd = NewHandle(0);
  MOVIES_MAKE_DV_IMAGE_DESC(FOURCC("dvcp"), vd);
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16)), sd);
  for (int i = 0; i < frames; ++i) {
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

// A file of `frames` frames: 'ftyp', a 64-bit 'mdat' over the (sparse) media data, the movie
// atom, which lands in *moov at *moovAt.
bool write_movie(const std::string &path, int frames, std::vector<u8> *moov, u64 *moovAt) {
  Movie m = dv_movie(frames);
  OSErr err = MOVIES_BUILD_MOVIE_ATOM(m, nullptr, moov);
  DisposeMovie(m);
  if (err) return false;
  u64 dataEnd = kDATA_AT + u64(frames) * (kFRAME + kAUDIO);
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, head, sizeof head, 0) == ssize_t(sizeof head) && ::ftruncate(fd, off_t(dataEnd)) == 0 &&
            ::pwrite(fd, moov->data(), moov->size(), off_t(dataEnd)) == ssize_t(moov->size());
  ::close(fd);
  *moovAt = dataEnd;
  return ok;
}

// The hour (13.6 GB of sparse media data).
bool make_files() {
  char tmpl[] = "/tmp/vexa-movie-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  gFolder = tmpl;
  gFile = gFolder + "/onehour.mov";
  return write_movie(gFile, kFRAMES, &gMoov, &gMoovAt);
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

// FFmpeg's MOV demuxer, as ffprobe uses it: open the file and read its header (the movie atom
// and the index of every sample), close. Its time in ms, or a negative number on a failure.
double avformat_parse_ms(const std::string &file) {
  double t0 = now_ms();
  AVFormatContext *ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) != 0) return -1;
  const bool whole = ctx->nb_streams >= 1 && ctx->streams[0]->nb_frames == kFRAMES;
  avformat_close_input(&ctx);
  return whole ? now_ms() - t0 : -1;
}

// Ours, like FFmpeg's work: open the file, find, read and parse the movie atom, dispose.
double open_and_parse_ms(AliasHandle ref) {
  double t0 = now_ms();
  Movie m = nullptr;
  if (NewMovieFromDataRef(&m, newMovieDontResolveDataRefs, nullptr, ref, AliasDataHandlerSubType) != noErr) return -1;
  const bool whole = GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(m, 1))) == kFRAMES;
  DisposeMovie(m);
  return whole ? now_ms() - t0 : -1;
}

// The paired rounds against FFmpeg's parser; false when a side failed.
bool compare_with_ffmpeg(int rounds) {
  if (avformat_parse_ms(gFile) < 0) {  // loads the libraries, outside the timing
    std::printf("FFmpeg's MOV demuxer not at hand or failed: no comparison\n");
    return true;
  }
  AliasHandle ref = nullptr;
  MOVIES_NEW_ALIAS(gFile.c_str(), &ref);
  std::vector<double> ours, theirs;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    double o = 0, t = 0;
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0) == bench::OursFirst(r))
        o = open_and_parse_ms(ref);
      else
        t = avformat_parse_ms(gFile);
    }
    ok = o > 0 && t > 0;
    ours.push_back(o), theirs.push_back(t);
  }
  DisposeHandle(ref);
  if (!ok) {
    std::fprintf(stderr, "movie_atom_bench: a side of the FFmpeg comparison failed\n");
    return false;
  }
  auto line = [](const char *what, const std::vector<double> &v) {
    const bench::Stats st = bench::Summary(v);
    std::printf("  %-60s median %8.2f ms (%.2f-%.2f)\n", what, st.median, st.min, st.max);
  };
  std::printf("\nagainst FFmpeg's MOV demuxer (ffprobe's parser) in this process, %d rounds alternating, %s\n", rounds,
              bench::LoadText().c_str());
  line("ours: open, find, read and parse the movie atom", ours);
  line("FFmpeg: avformat_open_input (the header, every sample indexed)", theirs);
  std::printf("  ");
  bench::PrintPairRatios("FFmpeg's parse", theirs, "ours", ours);
  return true;
}

}  // namespace

BENCHMARK(BM_ParseMovieAtom)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteMovieAtom)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OpenFileAndWriteBack)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DescribeThroughTheDriversParser)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlainReadOfMovieAtom)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv) {
  if (!make_files()) {
    std::fprintf(stderr, "movie_atom_bench: could not make the test movies\n");
    return 1;
  }
  std::printf("movie atom of a one-hour PAL DV movie: %d frames, %zu bytes, file %s\n", kFRAMES, gMoov.size(),
              gFile.c_str());
  bench::StartCore();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double parse = bench::Median(gTimes["parse"]), write = bench::Median(gTimes["write"]), file = bench::Median(gTimes["file"]);
  double read = bench::Median(gTimes["read"]);
  std::printf("\nmedians (ms): parse %.2f, write back %.2f, parse + write %.2f, from the file + write %.2f\n", parse,
              write, parse + write, file);
  std::printf("reference: plain read of the movie atom %.2f ms (ours from the file + write over the read: %.1f)\n", read,
              read > 0 ? file / read : 0.0);
  const double describe = bench::Median(gTimes["describe"]);
  if (describe > 0) std::printf("DFF_DESCRIBE through the driver's parser %.2f ms\n", describe);
  const bool ok = compare_with_ffmpeg(21);
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return ok ? 0 : 1;
}
