// Channel layouts of a threaded movie's sound tracks: the layout read as a track property, the
// routing masks turned into channel labels across the tracks, and the sound played where the
// labels put it (read on the meters of each track).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "clock.h"
#include "movies_desc.h"
#include "qx_qt_fixture.h"
#include "qx_qt_track.h"

namespace {

namespace fsys = std::filesystem;

constexpr s16 kLOUD = 16000;  // the left channel of every track; the right is silent
constexpr u8 kLOUD_METER = u8(kLOUD * 255 / 32767);

// A movie of `tracks` stereo sound tracks, one second of 48 kHz 16-bit 'twos' each.
void write_sound_movie(const fsys::path &path, int tracks) {
  qxqt_test::StoredMovie stored(path.string());
  Movie mv = stored.movie;
  Handle pcm = NewHandle(48000 * 4), desc = NewHandle(0);
  for (int i = 0; i < 48000; ++i) {
    const s16 v = s16(std::lround(kLOUD * std::sin(i * 0.05)));
    u8 *p = reinterpret_cast<u8 *>(*pcm) + i * 4;
    p[0] = u8(u16(v) >> 8), p[1] = u8(v), p[2] = 0, p[3] = 0;
  }
  ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16)), desc), noErr);
  for (int k = 0; k < tracks; ++k) {
    Track t = NewMovieTrack(mv, 0, 0, 0x100);
    Media md = NewTrackMedia(t, SoundMediaType, 48000, nullptr, 0);
    ASSERT_EQ(BeginMediaEdits(md), noErr);
    ASSERT_EQ(AddMediaSample(md, pcm, 0, 48000 * 4, 1, desc, 48000, 0, nullptr), noErr);
    ASSERT_EQ(EndMediaEdits(md), noErr);
    ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 48000, kMOVIES_FIXED_ONE), noErr);
  }
  DisposeHandle(pcm);
  DisposeHandle(desc);
}

class QxQtChannels : public qxqt_test::QxQtTest {
 protected:
  void Open(int tracks) {
    write_sound_movie(base / "sound.mov", tracks);
    movie = OpenFile("sound.mov", &events);
    ASSERT_NE(movie, nullptr);
  }
  std::vector<s32> Labels(u32 trackID) {
    QX_QT_LAYOUT l{};
    if (!QX_QT_TRACK_GET_PROPERTY(movie, trackID, kQX_QT_TRACK_PROP_LAYOUT, &l)) return {};
    return std::vector<s32>(l.labels, l.labels + l.count);
  }
  // The meters of the first sound track after a fifth of a second played.
  std::pair<u8, u8> Heard() {
    Movie mv = movie->movie;
    SetMovieActive(mv, true);
    GoToBeginningOfMovie(mv);
    StartMovie(mv);
    MoviesTask(mv, 0);
    CLK_TEST_ADVANCE(200000);
    MoviesTask(mv, 0);
    StopMovie(mv);
    LevelMeterInfo info{};
    EXPECT_EQ(MediaGetSoundLevelMeterInfo(GetMediaHandler(GetTrackMedia(GetMovieIndTrack(mv, 1))), &info), noErr);
    return {info.leftMeter, info.rightMeter};
  }
};

TEST_F(QxQtChannels, AStereoTrackReadsAsLeftAndRightAndPlaysWhereTheRoutingPutsItsChannels) {
  Open(1);
  QX_QT_TRACKINFO info{};
  ASSERT_TRUE(QX_QT_TRACK_GET_PROPERTY(movie, 0x20001, kQX_QT_TRACK_PROP_INFO, &info));
  EXPECT_TRUE(info.flags & kQX_QT_TRACKINFO_LAYOUT) << "the layout was read into the cache";
  EXPECT_EQ(Labels(0x20001), (std::vector<s32>{1, 2}));
  EXPECT_EQ(Heard(), std::make_pair(kLOUD_METER, u8(0))) << "the left channel plays left";
  struct Case {
    const char *what;
    u16 left, right;
    std::vector<s32> labels;
    std::pair<u8, u8> heard;
  };
  const Case cases[] = {
      {"swapped", 0x2, 0x1, {2, 1}, {0, kLOUD_METER}},
      {"both to both: mono", 0x3, 0x3, {42, 42}, {kLOUD_METER, kLOUD_METER}},
      {"nowhere: unassigned", 0x0, 0x0, {0, 0}, {0, 0}},
      {"as made", 0x1, 0x2, {1, 2}, {kLOUD_METER, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QX_QT_SET_PROPERTY(movie, kQX_QT_PROP_CHANNELS, nullptr, u64(c.left) | u64(c.right) << 16));
    u64 masks = 0;
    ASSERT_TRUE(QX_QT_GET_PROPERTY(movie, kQX_QT_PROP_CHANNELS, &masks));
    EXPECT_EQ(masks, u64(c.left) | u64(c.right) << 16);
    EXPECT_EQ(Labels(0x20001), c.labels);
    EXPECT_EQ(Heard(), c.heard);
  }
}

TEST_F(QxQtChannels, ChannelsAreNumberedAcrossTheSoundTracksInOrder) {
  Open(2);
  // Left mask 0x5: channel 1 of each track (channels 0 and 2 counted across the tracks).
  ASSERT_TRUE(QX_QT_SET_PROPERTY(movie, kQX_QT_PROP_CHANNELS, nullptr, 0x5));
  EXPECT_EQ(Labels(0x20001), (std::vector<s32>{1, 0}));
  EXPECT_EQ(Labels(0x20002), (std::vector<s32>{1, 0}));
  ASSERT_TRUE(QX_QT_SET_PROPERTY(movie, kQX_QT_PROP_CHANNELS, nullptr, 0x2 | u64(0x8) << 16));
  EXPECT_EQ(Labels(0x20001), (std::vector<s32>{0, 1}));
  EXPECT_EQ(Labels(0x20002), (std::vector<s32>{0, 2}));
  // A track's layout set directly is what it reads back.
  QX_QT_LAYOUT l{};
  l.count = 2;
  l.labels[0] = 0x10001;  // discrete channel 1
  l.labels[1] = 42;
  ASSERT_TRUE(QX_QT_TRACK_SET_PROPERTY(movie, 0x20002, kQX_QT_TRACK_PROP_LAYOUT, &l, 0));
  EXPECT_EQ(Labels(0x20002), (std::vector<s32>{0x10001, 42}));
  EXPECT_FALSE(QX_QT_TRACK_GET_PROPERTY(movie, 0x10001, kQX_QT_TRACK_PROP_LAYOUT, &l)) << "no layout but of sound";
}

}  // namespace
