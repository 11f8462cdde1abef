// Playback of the movie toolbox stand-in against the settable clock: the movie's time runs at
// its rate within its active segment, stops at an end or wraps when its time base loops, and
// a jump re-anchors it; DV pictures of every pixel layout drawn into an offscreen exactly as
// ffmpeg converts them, whatever the order the frames are asked for in; and the sound output
// on ALSA's null device.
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

struct Layout {
  const char *name, *size, *rate, *pixels;  // size: as coded
  int w, h;  // the movie's box (1080-line DV is coded narrower and drawn scaled)
};
constexpr Layout kPAL{.name = "PAL 4:2:0", .size = "720x576", .rate = "25", .pixels = "yuv420p", .w = 720, .h = 576};

// A DV clip of the layout's test pictures, opened as a movie drawn into a 32-bit offscreen of
// its box, and ffmpeg's own decode of it converted bicubically to B, G, R, A.
class DrawnClip {
 public:
  DrawnClip(const Layout &l, int frames) : l_(l), frames_(frames) {
    const std::filesystem::path clip = tmp_ / "clip.dv";
    ok_ = movies_test::run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                           std::string("testsrc2=size=") + l.size + ":rate=" + l.rate, "-frames:v",
                                           std::to_string(frames), "-pix_fmt", l.pixels, "-c:v", "dvvideo", "-f",
                                           "dv", "-y", clip.string()}) &&
          movies_test::run_tool("ffmpeg", {"-v", "error", "-i", clip.string(), "-sws_flags", "bicubic", "-s",
                                           std::to_string(l.w) + "x" + std::to_string(l.h), "-f", "rawvideo",
                                           "-pix_fmt", "bgra", "-"},
                                &want_) &&
          want_.size() == frame_bytes() * std::size_t(frames);
    EnterMovies();
    movie_.m = ok_ ? movies_test::open_movie(clip) : nullptr;
    Rect box{};
    if (movie_.m) GetMovieBox(movie_, &box);
    ok_ = ok_ && box.right - box.left == l.w && box.bottom - box.top == l.h &&
          NewGWorld(&world_, 32, &box, nullptr, nullptr, keepLocal) == noErr;
    if (ok_) SetMovieGWorld(movie_, world_, nullptr);
  }
  ~DrawnClip() {
    if (movie_.m) SetMovieGWorld(movie_, nullptr, nullptr);
    if (world_) DisposeGWorld(world_);
  }
  bool ok() const { return ok_; }

  // Frame k drawn by UpdateMovie at a quarter into it (away from where a time between two
  // frames rounds): the count of its pixels unlike ffmpeg's, and the row of the first.
  int draw_and_compare(int k, int *firstRow) {
    SetMovieTimeValue(movie_, TimeValue((4 * k + 1) * s64(GetMovieDuration(movie_)) / (4 * frames_)));
    EXPECT_EQ(UpdateMovie(movie_), noErr);
    int wrong = 0;
    *firstRow = -1;
    for (int y = 0; y < l_.h; ++y) {
      const u8 *row = world_->pixmap.baseAddr + std::size_t(y) * world_->pixmap.rowBytes;
      const char *ref = want_.data() + frame_bytes() * std::size_t(k) + std::size_t(y) * std::size_t(l_.w) * 4;
      for (int x = 0; x < l_.w; ++x) {
        const u8 *a = row + 4 * x;                                // A, R, G, B
        const u8 *b = reinterpret_cast<const u8 *>(ref + 4 * x);  // B, G, R, A
        if (a[1] != b[2] || a[2] != b[1] || a[3] != b[0]) {
          if (*firstRow < 0) *firstRow = y;
          ++wrong;
        }
      }
    }
    return wrong;
  }

 private:
  std::size_t frame_bytes() const { return std::size_t(l_.w) * std::size_t(l_.h) * 4; }
  Layout l_;
  int frames_;
  vexa_test::TempDir tmp_;
  std::string want_;
  movies_test::MovieOwner movie_;
  GWorldPtr world_ = nullptr;
  bool ok_ = false;
};

// Each frame of a DV clip drawn by UpdateMovie into a 32-bit offscreen of the movie's size
// holds the very pixels ffmpeg's own decode and bicubic conversion to B, G, R, A gives.
TEST(MovieDraw, EveryDvLayoutIsDrawnAsFfmpegConvertsIt) {
  MOVIES_NEED_TOOLS();
  const Layout layouts[] = {
      kPAL,
      {.name = "NTSC 4:1:1", .size = "720x480", .rate = "30000/1001", .pixels = "yuv411p", .w = 720, .h = 480},
      {.name = "PAL 4:1:1", .size = "720x576", .rate = "25", .pixels = "yuv411p", .w = 720, .h = 576},
      {.name = "PAL 4:2:2", .size = "720x576", .rate = "25", .pixels = "yuv422p", .w = 720, .h = 576},
      {.name = "1080 lines", .size = "1440x1080", .rate = "25", .pixels = "yuv422p", .w = 1920, .h = 1080},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.name);
    DrawnClip clip(l, 3);
    ASSERT_TRUE(clip.ok());
    for (int k = 0; k < 3; ++k) {
      int row = 0;
      EXPECT_EQ(clip.draw_and_compare(k, &row), 0) << "frame " << k << ": pixels unlike ffmpeg's, the first in row "
                                                   << row;
    }
  }
}

// Frames are decoded ahead while a movie runs forward; whatever frame is asked for next,
// the one drawn is that frame.
TEST(MovieDraw, TheFrameAskedForIsDrawnInAnyOrderOfAsking) {
  MOVIES_NEED_TOOLS();
  constexpr int kFRAMES = 30;
  DrawnClip clip(kPAL, kFRAMES);
  ASSERT_TRUE(clip.ok());
  struct Run {
    const char *what;
    std::vector<int> frames;
  };
  const Run runs[] = {
      {"forward from the start", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"a step back, then on", {10, 11, 12}},
      {"a skip of a few frames", {15, 16}},
      {"a jump far ahead, then on", {24, 25}},
      {"on to the end", {26, 27, 28, 29}},
      {"from the start again", {0, 1, 2}},
      {"backward", {20, 19, 18, 17}},
      {"the same frame twice", {5, 5, 6}},
      {"one frame forward, one back", {7, 6, 7, 8}},
  };
  for (const Run &r : runs) {
    SCOPED_TRACE(r.what);
    for (int k : r.frames) {
      int row = 0;
      EXPECT_EQ(clip.draw_and_compare(k, &row), 0) << "frame " << k << ": pixels unlike ffmpeg's, the first in row "
                                                   << row;
    }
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
