// Audio extraction: sound tracks of known samples read back through the output format,
// converted, resampled, placed by their edits, mixed, moved in time and ended; DV sound
// through the installed decoder; output formats refused that cannot be written.
#include "movies_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "movies_test_fixtures.h"

using namespace movies_test;
using vexa_test::TempDir;

namespace {

// A test signal: left and right differ, and every frame differs from its neighbours.
s16 left_of(u32 i) { return s16((i * 37) % 20000 - 10000); }
// The remainder is made signed before the subtraction, so the values run from 5000 down to -9999:
// frame 0 gives 5000, frame 1 gives 4909.
s16 right_of(u32 i) { return s16(5000 - s32((i * 91) % 15000)); }

// The rate is in frames per second, and a frame holds one sample for each channel. AddTrack stores
// 'sowt' low byte first and any other format high byte first.
struct Track16 {
  OSType format;
  s16 channels;
  u32 rate;
  u32 frames;
};

// Gives a test an empty movie and a folder for its sound files. A test adds its tracks first and
// then calls ExtractAll, which opens the extraction on the first call and keeps it in x for later
// ones.
class MoviesAudio : public ::testing::Test {
 protected:
  TempDir dir;
  Movie movie = nullptr;
  // Null means not open. A test that ends the extraction itself must set this back to null, or
  // TearDown would end it a second time.
  MovieAudioExtractionRef x = nullptr;

  void SetUp() override {
    MOVIES_SET_ALLOWED_FOLDERS({dir.path().string()});
    movie = NewMovie(0);
    SetMovieTimeScale(movie, 600);
  }
  void TearDown() override {
    if (x) MovieAudioExtractionEnd(x);
    DisposeMovie(movie);
    // The folder list and the decoder are not part of the movie, so they are reset here and do not
    // carry over into the next test.
    MOVIES_SET_ALLOWED_FOLDERS({});
    MOVIES_SET_DV_AUDIO_DECODER(nullptr);
  }

  // A sound track of 16-bit samples (left_of, right_of; mono: left_of) stored in a file of its
  // own, played from movie time `at` (seconds).
  Track AddTrack(const Track16 &t, const char *name, double at = 0) {
    std::vector<u8> data;
    for (u32 i = 0; i < t.frames; ++i) {
      for (s16 c = 0; c < t.channels; ++c) {
        // The unsigned form lets the shifts below split the bit pattern. left_of(0) is -10000, or
        // 0xD8F0: stored as F0 D8 for 'sowt' and D8 F0 otherwise.
        const u16 v = u16(c == 0 ? left_of(i) : right_of(i));
        if (t.format == FOURCC("sowt")) {
          data.push_back(u8(v));
          data.push_back(u8(v >> 8));
        } else {
          data.push_back(u8(v >> 8));
          data.push_back(u8(v));
        }
      }
    }
    const fs::path p = dir / name;
    vexa_test::write_file(p, std::string(data.begin(), data.end()));
    Track track = NewMovieTrack(movie, 0, 0, 0x100);
    HandleOwner ref(alias_of(p));
    // The media's time scale is the sample rate, so one frame lasts one media unit and frame
    // counts can serve as durations below.
    Media md = NewTrackMedia(track, SoundMediaType, TimeScale(t.rate), ref, AliasDataHandlerSubType);
    HandleOwner desc(NewHandle(0));
    // The rate is shifted as an unsigned number because 48000 << 16 is above the signed 32-bit
    // range but still fits in 32 bits.
    MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(t.format, t.channels, 16, Fixed(t.rate << 16)), desc);
    EXPECT_EQ(AddMediaSampleReference(md, 0, u32(data.size()), 1, desc, s32(t.frames), 0, nullptr), noErr);
    // The start is in movie units and the length in media units: 0.5 s at a movie scale of 600
    // starts at 300, whatever the sample rate.
    EXPECT_EQ(InsertMediaIntoTrack(track, TimeValue(std::lround(at * GetMovieTimeScale(movie))), 0, TimeValue(t.frames), kMOVIES_FIXED_ONE),
              noErr);
    return track;
  }

  // Output frames as interleaved stereo 16-bit numbers, n at a time until the end.
  std::vector<s16> ExtractAll(u32 n, u32 *calls_with_end = nullptr) {
    // An open extraction is carried on from where it stands, so a test can move its time and call
    // this again.
    if (!x) { EXPECT_EQ(MovieAudioExtractionBegin(movie, 0, &x), noErr); }
    std::vector<s16> out;
    // Four bytes hold one output frame: two channels of 16 bits.
    std::vector<u8> buf(n * 4);
    AudioBufferList list{.mNumberBuffers = 1, .mBuffers = {{.mNumberChannels = 2, .mDataByteSize = 0, .mData = buf.data()}}};
    // The bound ends the loop, and so the test, even if the completion flag never comes.
    for (int guard = 0; guard < 100000; ++guard) {
      u32 frames = n, flags = 0;
      // This field carries the room available on the way in and the bytes written on the way out,
      // so it has to be set again before each call.
      list.mBuffers[0].mDataByteSize = u32(buf.size());
      EXPECT_EQ(MovieAudioExtractionFillBuffer(x, &frames, &list, &flags), noErr);
      EXPECT_EQ(list.mBuffers[0].mDataByteSize, frames * 4);
      for (u32 i = 0; i < 2 * frames; ++i) out.push_back(s16(bytes::get_u16_be(buf.data() + 2 * i)));
      // The flag can come together with the last frames, so it is looked at after they have been
      // stored.
      if (flags & kQTMovieAudioExtractionComplete) {
        if (calls_with_end) *calls_with_end += 1;
        break;
      }
    }
    return out;
  }
};

TEST_F(MoviesAudio, PcmTracksComeOutAsStoredConvertedAndResampled) {
  struct Case {
    Track16 track;
    u32 outFrames;
  };
  // The lengths do not divide evenly into blocks of 1920: 4801 frames are two full blocks and one
  // of 961. The last case doubles its rate, so 1000 frames become 2000.
  const Case cases[] = {
      {.track = {.format = FOURCC("twos"), .channels = 2, .rate = 48000, .frames = 4801}, .outFrames = 4801},
      {.track = {.format = FOURCC("sowt"), .channels = 2, .rate = 48000, .frames = 3000}, .outFrames = 3000},
      {.track = {.format = FOURCC("twos"), .channels = 1, .rate = 48000, .frames = 2000}, .outFrames = 2000},
      {.track = {.format = FOURCC("twos"), .channels = 2, .rate = 24000, .frames = 1000}, .outFrames = 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.track.channels << " channels at " << c.track.rate);
    DisposeMovie(movie);
    movie = NewMovie(0);
    if (x) MovieAudioExtractionEnd(x);
    x = nullptr;
    AddTrack(c.track, "pcm.raw");
    u32 ends = 0;
    const std::vector<s16> got = ExtractAll(1920, &ends);
    EXPECT_EQ(ends, 1u);
    ASSERT_EQ(got.size(), 2u * c.outFrames);
    // Output frames per stored frame: 1 at 48000, 2 at 24000.
    const u32 ratio = 48000 / c.track.rate;
    for (u32 k = 0; k < c.outFrames; k += 1) {
      // At ratio 2, output frame 4 is stored frame 2 itself, while output frame 5 lies halfway
      // between stored frames 2 and 3.
      const u32 i = k / ratio;
      // A mono track is expected in both output channels.
      s32 l = left_of(i), r = c.track.channels == 2 ? right_of(i) : left_of(i);
      if (k % ratio && i + 1 < c.track.frames) {
        // Halfway between two samples.
        l = s32(std::lround((l + left_of(i + 1)) / 2.0));
        r = s32(std::lround((r + right_of(i + 1)) / 2.0));
      } else if (k % ratio) {
        // For 1000 stored frames at ratio 2 this skips output frame 1999, whose right-hand
        // neighbour would be stored frame 1000.
        continue;  // past the last sample: nothing to interpolate towards
      }
      // Interpolated values may round either way.
      const s32 slack = k % ratio ? 1 : 0;
      ASSERT_NEAR(got[2 * k], l, slack) << "frame " << k;
      ASSERT_NEAR(got[2 * k + 1], r, slack) << "frame " << k;
    }
  }
}

TEST_F(MoviesAudio, EditsPlaceTheSoundAndMovingTheTimeStartsThere) {
  AddTrack({.format = FOURCC("twos"), .channels = 2, .rate = 48000, .frames = 48000}, "late.raw", 0.5);
  const std::vector<s16> all = ExtractAll(4800);
  // Half a second of silence is 24000 output frames, and the 48000 stored frames follow it.
  ASSERT_EQ(all.size(), 2u * 72000) << "the sound ends 1.5 s in";
  for (u32 k = 0; k < 24000; ++k) ASSERT_EQ(all[2 * k], 0) << "silence before the edit, frame " << k;
  EXPECT_EQ(all[2 * 24000], left_of(0));
  // The time carries its own scale, so this is one second and not one unit of the movie's 600.
  const TimeRecord at{.value = 1, .scale = 1, .base = nullptr};
  ASSERT_EQ(MovieAudioExtractionSetProperty(x, kQTPropertyClass_MovieAudioExtraction_Movie,
                                            kQTMovieAudioExtractionMoviePropertyID_CurrentTime, sizeof at, &at),
            noErr);
  const std::vector<s16> later = ExtractAll(100);
  // From one second on, 72000 - 48000 = 24000 frames remain. The sound began at output frame
  // 24000, so the first one is stored frame 24000.
  ASSERT_EQ(later.size(), 2u * 24000);
  EXPECT_EQ(later[0], left_of(24000));
  EXPECT_EQ(later[1], right_of(24000));
}

TEST_F(MoviesAudio, TracksAreMixedAndClipped) {
  AddTrack({.format = FOURCC("twos"), .channels = 2, .rate = 48000, .frames = 500}, "a.raw");
  AddTrack({.format = FOURCC("twos"), .channels = 2, .rate = 48000, .frames = 500}, "b.raw");
  const std::vector<s16> got = ExtractAll(500);
  ASSERT_EQ(got.size(), 1000u);
  for (u32 i = 0; i < 500; ++i) {
    // Both tracks hold the same samples from time 0, so the sum is twice one of them. The doubling
    // is done as int, which keeps it exact until the clamp.
    ASSERT_EQ(got[2 * i], std::clamp(2 * left_of(i), -32768, 32767));
    ASSERT_EQ(got[2 * i + 1], std::clamp(2 * right_of(i), -32768, 32767));
  }
}

// A stand-in for the DV frame standard: a "frame" of 100 bytes whose first byte n gives 1920
// sample frames of value n, 2n.
bool fake_dv(const u8 *frame, u32 bytes, std::vector<s16> *out, u32 *frames, u32 *channels, u32 *rate) {
  // A short frame is refused before its first byte is read.
  if (bytes < 100) return false;
  *frames = 1920;
  *channels = 2;
  *rate = 48000;
  // The output is replaced, so samples left in the vector by an earlier frame do not pile up.
  out->clear();
  for (u32 i = 0; i < 1920; ++i) {
    out->push_back(s16(frame[0]));
    out->push_back(s16(2 * frame[0]));
  }
  return true;
}

TEST_F(MoviesAudio, DvSoundGoesThroughTheInstalledDecoder) {
  std::string frames(300, '\0');
  frames[0] = 7, frames[100] = 8, frames[200] = 9;
  vexa_test::write_file(dir / "frames.dv", frames);
  Track track = NewMovieTrack(movie, 0, 0, 0x100);
  HandleOwner ref(alias_of(dir / "frames.dv"));
  Media md = NewTrackMedia(track, SoundMediaType, 48000, ref, AliasDataHandlerSubType);
  HandleOwner desc(NewHandle(0));
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("dvca"), 2, 16, Fixed(48000u << 16)), desc);
  // The 300 bytes are shared by three samples of 1920 units, which gives 100 bytes to a frame and
  // 5760 sample frames in all.
  ASSERT_EQ(AddMediaSampleReference(md, 0, 300, 1920, desc, 3, 0, nullptr), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, 3 * 1920, kMOVIES_FIXED_ONE), noErr);

  std::vector<s16> silent = ExtractAll(1920);
  ASSERT_EQ(silent.size(), 2u * 5760);
  EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), long(silent.size())) << "no decoder: silence";
  // The extraction is closed and x cleared so that the next ExtractAll opens a new one, at the
  // start of the movie and with the decoder already installed.
  MovieAudioExtractionEnd(x);
  x = nullptr;
  MOVIES_SET_DV_AUDIO_DECODER(fake_dv);
  // Blocks of 1000 do not line up with DV frames of 1920, so a block can start in one frame and
  // end in the next.
  const std::vector<s16> got = ExtractAll(1000);
  ASSERT_EQ(got.size(), 2u * 5760);
  for (u32 f = 0; f < 3; ++f) {
    EXPECT_EQ(got[2 * (f * 1920)], 7 + s32(f)) << "frame " << f;
    // This is the right channel of a frame's last sample: for f = 1 it is output frame 3839 with
    // value 16.
    EXPECT_EQ(got[2 * (f * 1920 + 1919) + 1], 2 * (7 + s32(f))) << "frame " << f;
  }
}

TEST_F(MoviesAudio, OutputFormatsAreWrittenOrRefused) {
  SetMovieTimeScale(movie, 48000);  // ten sample frames are no unit of 600
  AddTrack({.format = FOURCC("twos"), .channels = 2, .rate = 48000, .frames = 10}, "f.raw");
  ASSERT_EQ(MovieAudioExtractionBegin(movie, 0, &x), noErr);
  AudioStreamBasicDescription d{};
  u32 used = 0;
  ASSERT_EQ(MovieAudioExtractionGetProperty(x, kQTPropertyClass_MovieAudioExtraction_Audio,
                                            kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                                            sizeof d, &d, &used),
            noErr);
  EXPECT_EQ(d.mSampleRate, 48000);
  EXPECT_EQ(d.mFormatFlags & kAudioFormatFlagIsBigEndian, kAudioFormatFlagIsBigEndian);
  AudioStreamBasicDescription bad = d;
  bad.mBitsPerChannel = 8;
  EXPECT_EQ(MovieAudioExtractionSetProperty(x, kQTPropertyClass_MovieAudioExtraction_Audio,
                                            kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                                            sizeof bad, &bad),
            paramErr);
  // Starting again from the accepted format leaves the channel count as the one field that can
  // cause the refusal.
  bad = d;
  bad.mChannelsPerFrame = 6;
  EXPECT_EQ(MovieAudioExtractionSetProperty(x, kQTPropertyClass_MovieAudioExtraction_Audio,
                                            kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                                            sizeof bad, &bad),
            paramErr);
  AudioStreamBasicDescription le = d;
  // Leaving out the big-endian flag asks for little-endian samples, which the reads below rely on.
  le.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  ASSERT_EQ(MovieAudioExtractionSetProperty(x, kQTPropertyClass_MovieAudioExtraction_Audio,
                                            kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription,
                                            sizeof le, &le),
            noErr);
  u8 buf[40];
  AudioBufferList list{.mNumberBuffers = 1, .mBuffers = {{.mNumberChannels = 2, .mDataByteSize = sizeof buf, .mData = buf}}};
  u32 n = 10, flags = 0;
  ASSERT_EQ(MovieAudioExtractionFillBuffer(x, &n, &list, &flags), noErr);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(flags, kQTMovieAudioExtractionComplete) << "the last frame delivered ends the sound";
  EXPECT_EQ(s16(bytes::get_u16_le(buf)), left_of(0));
  // Ten frames fill 40 bytes. The last one starts at 36, and its right sample at 38.
  EXPECT_EQ(s16(bytes::get_u16_le(buf + 38)), right_of(9));
  u32 size = 0;
  ASSERT_EQ(MovieAudioExtractionGetPropertyInfo(x, kQTPropertyClass_MovieAudioExtraction_Audio,
                                                kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout, nullptr,
                                                &size, nullptr),
            noErr);
  EXPECT_EQ(size, kMOVIES_CHANNEL_LAYOUT_BYTES);
}

}  // namespace
