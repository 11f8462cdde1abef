// Decoding and drawing DV frames into an offscreen: the movie toolbox's UpdateMovie, frame by
// frame, of a raw PAL DV clip opened as a movie (our container reading, FFmpeg's decoder and
// scaler), next to `ffmpeg -i clip.dv -f rawvideo -pix_fmt bgra -y /dev/null` on the same clip
// in the same run. Each side is a process of its own, timed from outside with its CPU time; the
// sides alternate, the first side swapping each round. Printed: medians, spread and CPU time
// in frames a second, and per pair the ratio of ffmpeg's time over ours (above 1: ours is
// faster).
//
// Usage: movie_draw_bench [frames] [--rounds N] [--file clip.dv]
//        movie_draw_bench --side draw --file clip.dv --frames N   one run, for an outside timer
// bench-layer: platform
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gfx.h"
#include "movies.h"
#include "proc.h"

namespace {

// Our side: every frame of the clip decoded and drawn 1:1 into a 32-bit offscreen.
[[noreturn]] void DrawSide(const std::string &file, u32 frames) {
  EnterMovies();
  Handle alias = nullptr;
  Movie movie = nullptr;
  if (MOVIES_NEW_ALIAS(file.c_str(), &alias) != noErr ||
      NewMovieFromDataRef(&movie, 0, nullptr, alias, AliasDataHandlerSubType) != noErr || !movie) {
    std::fprintf(stderr, "the clip does not open as a movie\n");
    std::exit(1);
  }
  Rect box{};
  GetMovieBox(movie, &box);
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &box, nullptr, nullptr, keepLocal) != noErr) std::exit(1);
  SetMovieGWorld(movie, world, nullptr);
  SetMovieActive(movie, true);
  SetMovieTimeScale(movie, 25);
  for (u32 k = 0; k < frames; ++k) {
    SetMovieTimeValue(movie, TimeValue(k));
    if (UpdateMovie(movie) != noErr) std::exit(1);
  }
  DisposeMovie(movie);
  DisposeGWorld(world);
  std::exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  std::string side, file;
  u32 frames = 1000;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--side" && i + 1 < argc) side = argv[++i];
    else if (w == "--file" && i + 1 < argc) file = argv[++i];
    else if (w == "--frames" && i + 1 < argc) frames = u32(std::strtoul(argv[++i], nullptr, 10));
    else if (w == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else frames = u32(std::max(1ul, std::strtoul(argv[i], nullptr, 10)));
  }
  if (side == "draw") DrawSide(file, frames);
  std::string ffmpeg;
  if (!PROC_FIND_PROGRAM("ffmpeg", &ffmpeg)) {
    std::fprintf(stderr, "no ffmpeg on PATH\n");
    return 1;
  }
  const std::string folder = bench::MakeScratchFolder(std::filesystem::temp_directory_path().string(), "draw-bench");
  if (folder.empty()) return 1;
  bool made = !file.empty();
  if (!made) {
    file = folder + "/clip.dv";
    made = bench::RunProcess({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-frames:v",
                              std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "dv", "-y", file})
               .ok;
  }
  if (!made) {
    std::fprintf(stderr, "ffmpeg made no clip\n");
    std::filesystem::remove_all(folder);
    return 1;
  }
  bench::WarmRead(file);
  const std::string self = bench::SelfPath();
  std::vector<bench::Run> ours, theirs;
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool our_side = (pass == 0) == bench::OursFirst(round);
      bench::Run r = our_side ? bench::RunProcess({self, "--side", "draw", "--file", file, "--frames", std::to_string(frames)})
                              : bench::RunProcess({ffmpeg, "-v", "error", "-i", file, "-frames:v", std::to_string(frames),
                                                   "-f", "rawvideo", "-pix_fmt", "bgra", "-y", "/dev/null"});
      if (!r.ok) status = 1;
      (our_side ? ours : theirs).push_back(r);
    }
  }
  std::filesystem::remove_all(folder);
  auto print = [frames](const char *name, const std::vector<bench::Run> &runs) {
    std::vector<double> fps, cpu;
    for (const bench::Run &r : runs) {
      fps.push_back(r.wall > 0 ? frames / r.wall : 0);
      cpu.push_back(r.cpu);
    }
    const bench::Stats s = bench::Summary(fps);
    std::printf("%-44s median %7.1f frames/s  (min %7.1f, max %7.1f)  CPU median %.2f s\n", name, s.median, s.min,
                s.max, bench::Median(cpu));
  };
  std::printf("Decoding and drawing %u PAL DV frames (720x576) into 32-bit pixels; %d rounds, alternating\n", frames,
              rounds);
  print("UpdateMovie into an offscreen", ours);
  print("ffmpeg -f rawvideo -pix_fmt bgra /dev/null", theirs);
  std::vector<double> t, m, cpu;
  for (const bench::Run &r : theirs) t.push_back(r.wall);
  for (const bench::Run &r : ours) m.push_back(r.wall);
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (theirs[i].cpu > 0) cpu.push_back(ours[i].cpu / theirs[i].cpu);
  bench::PrintPairRatios("ffmpeg", t, "UpdateMovie", m);
  const bench::Stats c = bench::Summary(cpu);
  std::printf("CPU (UpdateMovie / ffmpeg, per pair; below 1: UpdateMovie uses less): %.2fx (%.2f-%.2f)\n", c.median,
              c.min, c.max);
  if (status) std::fprintf(stderr, "a run failed\n");
  return status;
}
