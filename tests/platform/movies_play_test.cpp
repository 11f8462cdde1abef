// Playback of the movie toolbox stand-in against the settable clock: the movie's time runs at
// its rate within its active segment, stops at an end or wraps when its time base loops, and
// a jump re-anchors it; and the sound output on ALSA's null device.
#include <gtest/gtest.h>

#include <vector>

#include "clock.h"
#include "movies.h"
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
