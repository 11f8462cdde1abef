// Playback of the movie toolbox stand-in against the settable clock: the movie's time runs at
// its rate within its active segment, stops at an end or wraps when its time base loops, and
// a jump re-anchors it; DV pictures of every pixel layout drawn into an offscreen exactly as
// ffmpeg converts them; and the sound output on ALSA's null device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "gfx.h"
#include "movies.h"
#include "movies_test_fixtures.h"
#include "snd.h"

namespace {

constexpr s64 kT0 = 1709647629;

class MoviePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_TEST_INSTALL(kT0, 0, 1000);
    movie = NewMovie(0);
    SetMovieTimeScale(movie, 100);
    Track t = NewMovieTrack(movie, 0, 0, 0);
    Media md = NewTrackMedia(t, VideoMediaType, 100, nullptr, 0);
    ASSERT_NE(md, nullptr);
    // An empty edit of 10 seconds gives the movie its length.
    ASSERT_EQ(InsertEmptyTrackSegment(t, 0, 1000), noErr);
    ASSERT_EQ(GetMovieDuration(movie), 1000);
  }
  void TearDown() override {
    DisposeMovie(movie);
    CLK_TEST_REMOVE();
  }
  Movie movie = nullptr;
};

TEST_F(MoviePlay, TheMoviesTimeFollowsTheClockAtItsRate) {
  struct Step {
    const char *what;
    int action;  // 0 nothing, 1 start, 2 stop, 3 rate -1, 4 rate 2, 5 to 900, 6 loop on
    s64 advanceMs;
    TimeValue time;
    bool done;
  };
  const std::vector<Step> steps = {
      {"a new movie stands at 0", 0, 500, 0, false},
      {"started it runs at 1.0", 1, 2500, 250, false},
      {"stopped it stands", 2, 1000, 250, false},
      {"at rate 2 it runs twice as fast", 4, 1000, 450, false},
      {"at rate -1 it runs back", 3, 1500, 300, false},
      {"back past the start it stops there", 0, 5000, 0, true},
      {"a jump while playing forward", 5, 0, 900, false},
      {"forward past the end it stops at the end", 4, 1000, 1000, true},
      {"looping from 900 at rate 2 it wraps", 6, 1000, 100, false},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.action) {
      case 1: StartMovie(movie); break;
      case 2: StopMovie(movie); break;
      case 3: SetMovieRate(movie, -0x10000); break;
      case 4: SetMovieRate(movie, 0x20000); break;
      case 5: SetMovieTimeValue(movie, 900); break;
      case 6:
        SetTimeBaseFlags(GetMovieTimeBase(movie), loopTimeBase);
        SetMovieTimeValue(movie, 900);
        SetMovieRate(movie, 0x20000);
        break;
      default: break;
    }
    CLK_TEST_ADVANCE(s.advanceMs * 1000);
    EXPECT_EQ(GetMovieTime(movie, nullptr), s.time);
    EXPECT_EQ(bool(IsMovieDone(movie)), s.done);
  }
  EXPECT_EQ(GetTimeBaseFlags(GetMovieTimeBase(movie)), loopTimeBase);
}

TEST_F(MoviePlay, AnActiveSegmentBoundsPlayback) {
  SetMovieActiveSegment(movie, 200, 100);
  SetMovieTimeValue(movie, 250);
  StartMovie(movie);
  CLK_TEST_ADVANCE(2000000);
  EXPECT_EQ(GetMovieTime(movie, nullptr), 300);
  EXPECT_TRUE(IsMovieDone(movie));
  StartMovie(movie);  // at the end a start begins again at the segment's start
  EXPECT_EQ(GetMovieTime(movie, nullptr), 200);
}

// Each frame of a DV clip drawn by UpdateMovie into a 32-bit offscreen of the movie's size
// holds the very pixels ffmpeg's own decode and bicubic conversion to B, G, R, A gives: the
// picture is converted whole or in bands of rows, never with a seam.
TEST(MovieDraw, EveryDvLayoutIsDrawnAsFfmpegConvertsIt) {
  MOVIES_NEED_TOOLS();
  struct Layout {
    const char *name, *size, *rate, *pixels;  // size: as coded
    int w, h;  // the movie's box (1080-line DV is coded narrower and drawn scaled)
  };
  const Layout layouts[] = {
      {.name = "PAL 4:2:0", .size = "720x576", .rate = "25", .pixels = "yuv420p", .w = 720, .h = 576},
      {.name = "NTSC 4:1:1", .size = "720x480", .rate = "30000/1001", .pixels = "yuv411p", .w = 720, .h = 480},
      {.name = "PAL 4:1:1", .size = "720x576", .rate = "25", .pixels = "yuv411p", .w = 720, .h = 576},
      {.name = "PAL 4:2:2", .size = "720x576", .rate = "25", .pixels = "yuv422p", .w = 720, .h = 576},
      {.name = "1080 lines", .size = "1440x1080", .rate = "25", .pixels = "yuv422p", .w = 1920, .h = 1080},
  };
  constexpr int kFRAMES = 3;
  vexa_test::TempDir tmp;
  EnterMovies();
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.name);
    const std::filesystem::path clip = tmp / (std::string(l.pixels) + "-" + l.size + ".dv");
    ASSERT_TRUE(movies_test::run_tool(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", std::string("testsrc2=size=") + l.size + ":rate=" + l.rate,
                   "-frames:v", std::to_string(kFRAMES), "-pix_fmt", l.pixels, "-c:v", "dvvideo", "-f", "dv", "-y",
                   clip.string()}));
    std::string want;
    ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", clip.string(), "-sws_flags", "bicubic", "-s",
                                                 std::to_string(l.w) + "x" + std::to_string(l.h), "-f", "rawvideo",
                                                 "-pix_fmt", "bgra", "-"},
                                      &want));
    const std::size_t frameBytes = std::size_t(l.w) * std::size_t(l.h) * 4;
    ASSERT_EQ(want.size(), frameBytes * kFRAMES);
    movies_test::MovieOwner movie(movies_test::open_movie(clip));
    ASSERT_NE(movie.m, nullptr);
    Rect box{};
    GetMovieBox(movie, &box);
    ASSERT_EQ(box.right - box.left, l.w);
    ASSERT_EQ(box.bottom - box.top, l.h);
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &box, nullptr, nullptr, keepLocal), noErr);
    SetMovieGWorld(movie, world, nullptr);
    const TimeValue duration = GetMovieDuration(movie);
    for (int k = 0; k < kFRAMES; ++k) {
      // A quarter into frame k, away from where a time between two frames rounds.
      SetMovieTimeValue(movie, TimeValue((4 * k + 1) * s64(duration) / (4 * kFRAMES)));
      ASSERT_EQ(UpdateMovie(movie), noErr);
      int wrong = 0, firstRow = -1;
      for (int y = 0; y < l.h; ++y) {
        const u8 *row = world->pixmap.baseAddr + std::size_t(y) * world->pixmap.rowBytes;
        const char *ref = want.data() + frameBytes * std::size_t(k) + std::size_t(y) * std::size_t(l.w) * 4;
        for (int x = 0; x < l.w; ++x) {
          const u8 *a = row + 4 * x;  // A, R, G, B
          const u8 *b = reinterpret_cast<const u8 *>(ref + 4 * x);  // B, G, R, A
          if (a[1] != b[2] || a[2] != b[1] || a[3] != b[0]) {
            if (firstRow < 0) firstRow = y;
            ++wrong;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "frame " << k << ": pixels unlike ffmpeg's, the first in row " << firstRow;
    }
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
  }
}

TEST(SoundOut, TheNullDeviceTakesSoundAndAMissingDeviceIsNone) {
  SND_OUT *out = SND_OPEN("null", 48000, 2);
  ASSERT_NE(out, nullptr) << "ALSA's null device needs no sound card";
  std::vector<s16> pcm(2 * 4800, 1000);
  EXPECT_GT(SND_WRITE(out, pcm.data(), 4800), 0u);
  SND_CLOSE(&out);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SND_OPEN("no such device", 48000, 2), nullptr);
  EXPECT_EQ(SND_OPEN("", 48000, 2), nullptr);
  EXPECT_EQ(SND_WRITE(nullptr, pcm.data(), 10), 0u);
}

}  // namespace
