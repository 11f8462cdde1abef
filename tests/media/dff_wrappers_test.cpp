// ctest-label: tsan
// The wrapper writer: PAL and NTSC DV fixtures wrapped into each wrapped QuickTime form
// (DV alone, two mono and one stereo audio file, "media.dir" and "Media", a preset timecode
// and a timecode file), read back by ffprobe through the movie's data references; the audio
// files against ffmpeg's decode of the DV audio; the '.qtc' bytes; pre-record and whole-range
// recordings; the owner's messages in order; unique component names; failures that must
// reach the client (a component that cannot open, a media folder that cannot be made, a
// final store that cannot be written).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "dff_fixture.h"
#include "def_fileformats.h"
#include "dff_transfer.h"
#include "fs_hash.h"
#include "dff_wrappers.h"
#include "fs.h"
#include "pstr.h"
#include "qt_main.h"

namespace {

namespace fsys = std::filesystem;
using dff_test::Recorder;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
using media_test::DvVariant;

// The fixtures: PAL and NTSC DV with 48 kHz stereo audio.
const DvVariant &Pal() { return media_test::kDV_VARIANTS[0]; }
const DvVariant &Ntsc() { return media_test::kDV_VARIANTS[3]; }

// What the client sets when the owner is made (message 10).
struct Settings {
  u32 prerecord = 0;
  QXT_TIME preset{};
  Recorder *rec = nullptr;
};

s32 client_hook(DFF_FILE *file, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5, DFF_ARG a6,
                void *refcon) {
  auto *s = static_cast<Settings *>(refcon);
  if (msg == kDFF_MSG_CREATED) {
    if (s->prerecord) DFF_SET_PROPERTY(file, kDFF_PROP_PRERECORD, &s->prerecord);
    if (s->preset.day) DFF_SET_PROPERTY(file, kDFF_PROP_TC_PRESET, &s->preset);
  }
  return dff_test::RecordingHook(file, msg, a1, a2, a3, a4, a5, a6, s->rec);
}

// ffprobe's flat output as a map ("streams.stream.0.codec_type" -> "video").
std::map<std::string, std::string> probe(const fsys::path &movie) {
  std::string out, err;
  std::map<std::string, std::string> m;
  if (!movies_test::run_tool("ffprobe", {"-v", "error", "-enable_drefs", "1", "-use_absolute_path", "1", "-show_streams",
                                         "-of", "flat", movie.string()},
                             &out, &err)) {
    ADD_FAILURE() << "ffprobe could not read " << movie << ": " << err;
    return m;
  }
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    at = nl + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    m[line.substr(0, eq)] = v;
  }
  return m;
}

// The streams of a kind with their durations in seconds, and the timecode tag if any.
struct Streams {
  std::vector<double> video, audio, timecode;  // timecode: 'tmcd' data streams
};
Streams streams_of(const std::map<std::string, std::string> &p) {
  Streams s;
  for (int i = 0;; ++i) {
    const std::string k = "streams.stream." + std::to_string(i) + ".";
    auto type = p.find(k + "codec_type");
    if (type == p.end()) break;
    auto d = p.find(k + "duration");
    const double dur = d == p.end() || d->second == "N/A" ? -1 : std::stod(d->second);
    if (type->second == "video") s.video.push_back(dur);
    if (type->second == "audio") s.audio.push_back(dur);
    auto tag = p.find(k + "codec_tag_string");
    if (type->second == "data" && tag != p.end() && tag->second == "tmcd") s.timecode.push_back(dur);
  }
  return s;
}

// The frame numbers the movie's timecode track plays, read through its sample references
// from the file they point into. (ffmpeg reads a timecode sample from the movie file itself
// even when the track's data reference names another file, so it cannot be the reader here.)
std::vector<u32> timecode_frames(const fsys::path &movie, const fsys::path &qtc) {
  std::vector<u32> out;
  Handle ref = nullptr;
  if (MOVIES_NEW_ALIAS(movie.c_str(), &ref) != noErr && !ref) return out;
  Movie m = nullptr;
  NewMovieFromDataRef(&m, newMovieDontResolveDataRefs, nullptr, ref, AliasDataHandlerSubType);
  DisposeHandle(ref);
  const std::string bytes = vexa_test::read_file(qtc);
  for (s32 t = 1; m && t <= GetMovieTrackCount(m); ++t) {
    Media md = GetTrackMedia(GetMovieIndTrack(m, t));
    OSType type = 0;
    GetMediaHandlerDescription(md, &type, nullptr, nullptr);
    if (type != TimeCodeMediaType) continue;
    for (s32 n = 1; n <= GetMediaSampleCount(md); ++n) {
      TimeValue at = 0;
      SampleNumToMediaTime(md, n, &at, nullptr);
      s64 offset = 0;
      u32 size = 0;
      GetMediaSampleReference(md, &offset, &size, at, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
      if (size == 4 && u64(offset) + 4 <= bytes.size())
        out.push_back(bytes::get_u32_be(reinterpret_cast<const u8 *>(bytes.data()) + offset));
    }
  }
  if (m) DisposeMovie(m);
  return out;
}

std::vector<s16> channel(const std::vector<s16> &interleaved, int c) {
  std::vector<s16> out;
  for (std::size_t i = std::size_t(c); i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
  return out;
}

class WrapperTest : public dff_test::MediaFsTest {
 protected:
  Recorder rec;
  Settings settings;

  void SetUp() override {
    MediaFsTest::SetUp();
    // On the root volume: the aliases then hold the absolute paths ffmpeg follows (on the
    // test's own volume they are relative to its root, which ffmpeg does not know).
    base = tmp / "tree";
    fsys::create_directories(base);
    QT_INIT();
    SMPTE_SET_FORMAT(kSMPTE_25);
    settings.rec = &rec;
  }
  void TearDown() override {
    EXPECT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { PumpAll(); }));
    FS_SET_FAULT_PROC(nullptr);
    MediaFsTest::TearDown();
  }
  void PumpAll() {
    Pump();
    _QX_QT_IDLE(nullptr);
  }
  ::testing::AssertionResult WaitFor(s32 msg, size_t count = 1) {
    return WAIT_FOR(rec.Count(msg) >= count, [this] { PumpAll(); }) << " (owner message " << msg << " x" << count << ")";
  }

  std::vector<std::string> Frames(const DvVariant &v) {
    const fsys::path p = media_test::dv_fixture(v);
    EXPECT_FALSE(p.empty()) << "ffmpeg made no " << v.name << " fixture";
    const std::string all = vexa_test::read_file(p);
    const std::size_t frame = u8(all[3]) & 0x80 ? kDV_STD_FRAME_BYTES_50 : kDV_STD_FRAME_BYTES_60;
    return media_test::split_frames(all, frame);
  }

  // The PAL fixture's frames, at least three, as in/clip.dv; "" when there are fewer.
  std::string SourceClip() {
    const std::vector<std::string> frames = Frames(Pal());
    if (frames.size() < 3) return "";
    std::string all;
    for (const std::string &f : frames) all += f;
    fsys::create_directories(base / "in");
    vexa_test::write_file(base / "in" / "clip.dv", all);
    return all;
  }

  DFF_FILE *Open(u32 code, const std::string &name, u32 flags = 0, u64 limit = 0) {
    FT_SPEC spec = Item(base, name);
    DFF_FILE *owner = DFF_NEW_EXT(&spec, kDEF_FF_WRAPPED | code, flags, client_hook, &settings, limit);
    EXPECT_NE(owner, nullptr);
    if (owner) { EXPECT_TRUE(WaitFor(kDFF_MSG_OPENED)); }
    return owner;
  }

  // Every frame through the owner, with a timecode record per frame when asked.
  void WriteFrames(DFF_FILE *owner, const std::vector<std::string> &frames, const DFF_TC_RECORD *tc = nullptr) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(owner, i, 1, const_cast<char *>(frames[i].data()), frames[i].size(), nullptr,
                                          nullptr));
      if (tc) {
        DFF_TC_RECORD r = *tc;
        r.frames = u16(r.frames + i);
        ASSERT_TRUE(DFF_WRITE_TC_SAMPLES(owner, &r, sizeof r, 0, nullptr, 0, nullptr));
      }
    }
  }
  void Close(DFF_FILE *owner, size_t written) {
    ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_WRITTEN, written));
    DFF_CLOSE(&owner, 0);
    ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
  }
  s32 CloseError() {
    auto closed = rec.Of(kDFF_MSG_CLOSED);
    return closed.empty() ? 12345 : s32(closed[0].a[4]);
  }
};

// ---- the wrapped forms ----------------------------------------------------------------------

struct Form {
  const char *name;
  u32 code;
  const char *folder;  // where the components lie ("" beside the movie)
  std::vector<std::string> files;
  int audioStreams;     // besides an embedded DV sound track
  bool embedded;        // the DV audio is a sound track of the essence file
  bool timecode;
};

const Form kFORMS[] = {
    {.name = "DV alone", .code = 0x000, .folder = "", .files = {"clip.dv"}, .audioStreams = 0, .embedded = true, .timecode = false},
    {.name = "two mono", .code = 0x002, .folder = "", .files = {"clip.dv", "clip1.aif", "clip2.aif"}, .audioStreams = 2, .embedded = false, .timecode = false},
    {.name = "stereo", .code = 0x012, .folder = "", .files = {"clip.dv", "clip1.aif"}, .audioStreams = 1, .embedded = false, .timecode = false},
    {.name = "media.dir", .code = 0x022, .folder = "media.dir", .files = {"clip.dv", "clip1.aif", "clip2.aif"}, .audioStreams = 2, .embedded = false, .timecode = false},
    {.name = "Media", .code = 0x052, .folder = "Media", .files = {"clip.dv", "clip1.aif"}, .audioStreams = 1, .embedded = false, .timecode = false},
    {.name = "DV alone in media.dir", .code = 0x020, .folder = "media.dir", .files = {"clip.dv"}, .audioStreams = 0, .embedded = true, .timecode = false},
    {.name = "timecode file", .code = 0x100012, .folder = "", .files = {"clip.dv", "clip1.aif", "clip.qtc"}, .audioStreams = 1, .embedded = false, .timecode = true},
};

// Frame numbers of the timecode records the form writes: 10:00:00:00 on, one per frame.
DFF_TC_RECORD tc_record(bool pal) {
  DFF_TC_RECORD r{.tag = kDFF_TC_RECORD_TAG, .flags = pal ? 0u : kDFF_TC_DROP_FRAME, .hours = 10, .minutes = 0,
                  .seconds = 0, .frames = 0, .timeScale = pal ? 2500u : 30000u, .frameDuration = pal ? 100u : 1001u,
                  .reserved = 0};
  return r;
}

TEST_F(WrapperTest, EachFormWrapsPalAndNtscSoThatFfprobeReadsItThroughTheReferences) {
  std::vector<s16> pcm[2];
  for (const DvVariant *v : {&Pal(), &Ntsc()}) {
    const bool pal = v == &Pal();
    ASSERT_TRUE(media_test::ffmpeg_audio(media_test::dv_fixture(*v), &pcm[pal]));
    const std::vector<std::string> frames = Frames(*v);
    ASSERT_GE(frames.size(), 5u);
    const double seconds = pal ? frames.size() / 25.0 : frames.size() * 1001 / 30000.0;
    for (const Form &f : kFORMS) {
      SCOPED_TRACE(std::string(v->name) + ", " + f.name);
      SMPTE_SET_FORMAT(pal ? kSMPTE_25 : kSMPTE_30DF);
      rec.heard.clear();
      const std::string movie = std::string(v->name) + "_" + std::to_string(f.code) + ".mov";
      const std::string stem = movie.substr(0, movie.size() - 4);
      DFF_FILE *owner = Open(f.code, movie);
      ASSERT_NE(owner, nullptr);
      const DFF_TC_RECORD tc = tc_record(pal);
      WriteFrames(owner, frames, f.timecode ? &tc : nullptr);
      Close(owner, frames.size());
      EXPECT_EQ(CloseError(), 0);
      const fsys::path dir = base / f.folder;
      for (const std::string &file : f.files) {
        std::string name = file;
        name.replace(0, 4, stem);
        EXPECT_TRUE(fsys::exists(dir / name)) << dir / name;
      }
      // The essence file holds the frames as written.
      std::string all;
      for (const std::string &fr : frames) all += fr;
      EXPECT_EQ(vexa_test::read_file(dir / (stem + ".dv")), all);
      const Streams s = streams_of(probe(base / movie));
      ASSERT_EQ(s.video.size(), 1u);
      EXPECT_NEAR(s.video[0], seconds, 0.002);
      ASSERT_EQ(s.audio.size(), size_t(f.audioStreams + (f.embedded ? 1 : 0)));
      for (double d : s.audio) EXPECT_NEAR(d, seconds, 0.01);
      // Each frame's sound sample lasts as that frame's samples (525/60: 1600 or 1602).
      if (f.embedded) {
        EXPECT_NEAR(s.audio[0], double(pcm[pal].size() / 2) / 48000, 1e-6) << "the embedded sound";
      }
      ASSERT_EQ(s.timecode.size(), f.timecode ? 1u : 0u);
      if (f.timecode) {
        EXPECT_NEAR(s.timecode[0], seconds, 0.002);
        const std::string qtc = vexa_test::read_file(dir / (stem + ".qtc"));
        ASSERT_EQ(qtc.size(), 4 * frames.size());
        // 10 hours: 900000 frames at 25, 1078920 at 29.97 drop frame.
        const u32 first = pal ? 900000u : 1078920u;
        std::vector<u32> want;
        for (std::size_t i = 0; i < frames.size(); ++i) {
          EXPECT_EQ(bytes::get_u32_be(reinterpret_cast<const u8 *>(qtc.data()) + 4 * i), first + i);
          want.push_back(u32(first + i));
        }
        EXPECT_EQ(timecode_frames(base / movie, dir / (stem + ".qtc")), want);
      }
      // Each audio file holds ffmpeg's decode of the DV audio: a channel, or both.
      for (int n = 1; n <= (f.code & kDFF_WRAP_STEREO ? 1 : f.audioStreams); ++n) {
        std::vector<s16> got;
        ASSERT_TRUE(media_test::ffmpeg_audio(dir / (stem + std::to_string(n) + ".aif"), &got));
        const std::vector<s16> want = f.code & kDFF_WRAP_STEREO ? pcm[pal] : channel(pcm[pal], n - 1);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "audio file " << n << " differs from ffmpeg's decode";
      }
    }
  }
}

// Four-channel DV (12-bit 32 kHz with both pairs): the wrap carries the first pair, and says
// once a clip which channels it left out; two-channel DV says nothing.
TEST_F(WrapperTest, ChannelsAWrapLeavesOutAreLoggedOnceAClip) {
  std::vector<std::string> four = Frames(media_test::kDV_VARIANTS[2]);  // pal32
  ASSERT_GE(four.size(), 3u);
  four.resize(3);
  std::vector<std::string> two = Frames(Pal());
  two.resize(3);
  for (std::string &f : four)
    media_test::write_audio_12(f, std::vector<u16>(1280, 0x123), std::vector<u16>(1280, 0x456));
  struct Case {
    const char *what;
    std::vector<std::string> frames;
    u32 code;
    int logged;
  };
  const Case cases[] = {
      {"four channels into a stereo file", four, 0x012, 1},
      {"four channels embedded with the picture", four, 0x000, 1},
      {"two channels", two, 0x012, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rec.heard.clear();
    DrainMessages();
    DFF_FILE *owner = Open(c.code, std::string("four") + std::to_string(c.code) + ".mov");
    ASSERT_NE(owner, nullptr);
    WriteFrames(owner, c.frames);
    Close(owner, c.frames.size());
    int logged = 0;
    for (const auto &m : DrainMessages()) {
      if (m.text != "DV Audio Channels Left Out: 3-4") continue;
      ++logged;
      EXPECT_EQ(m.where, std::string("four") + std::to_string(c.code) + ".mov") << "named with the clip";
    }
    EXPECT_EQ(logged, c.logged);
  }
}

TEST_F(WrapperTest, APresetTimecodeIsOneSampleAtTheDataStartAndANewPresetOverwritesIt) {
  settings.preset.time = {10, 0, 0, 0};
  settings.preset.day = 1;
  DFF_FILE *owner = Open(0x102, "tc.mov");
  ASSERT_NE(owner, nullptr);
  const std::vector<std::string> frames = Frames(Pal());
  WriteFrames(owner, {frames[0], frames[1]});
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_WRITTEN, 2));
  // The timecode file is written by its own component, apart from the picture.
  ASSERT_TRUE(WAIT_FOR(vexa_test::read_file(base / "tc.qtc").size() == 4, [this] { PumpAll(); }))
      << "the preset sample reaches the timecode file";
  EXPECT_EQ(vexa_test::read_file(base / "tc.qtc"), std::string("\x00\x0D\xBB\xA0", 4)) << "900000 big-endian";
  QXT_TIME later{{11, 0, 0, 0}, 1};
  ASSERT_TRUE(DFF_SET_PROPERTY(owner, kDFF_PROP_TC_PRESET, &later));
  WriteFrames(owner, {frames[2]});
  Close(owner, 3);
  EXPECT_EQ(vexa_test::read_file(base / "tc.qtc"), std::string("\x00\x0F\x1B\x30", 4)) << "990000 over it";
  const Streams s = streams_of(probe(base / "tc.mov"));
  ASSERT_EQ(s.timecode.size(), 1u);
  EXPECT_NEAR(s.timecode[0], 0.04, 0.002) << "one sample of one frame";
  EXPECT_EQ(s.video.size(), 1u);
  EXPECT_EQ(timecode_frames(base / "tc.mov", base / "tc.qtc"), std::vector<u32>{990000})
      << "the one referenced sample, written over by the new preset";
}

// ---- recording modes ----------------------------------------------------------------------

std::vector<std::string> probe_frames(const fsys::path &movie) {
  std::string out, err;
  movies_test::run_tool("ffmpeg", {"-v", "error", "-enable_drefs", "1", "-use_absolute_path", "1", "-i", movie.string(),
                                   "-map", "0:v", "-f", "framemd5", "-"},
                        &out, &err);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    if (!line.empty() && line[0] != '#') lines.push_back(line.substr(line.rfind(',') + 1));
    at = nl + 1;
  }
  return lines;
}

TEST_F(WrapperTest, APreRecordKeepsTheLastBlocksAndTheEndRequestPutsThemInOrder) {
  const std::vector<std::string> frames = Frames(Pal());
  ASSERT_GE(frames.size(), 6u);
  const std::vector<std::string> md5 = media_test::video_md5s(media_test::dv_fixture(Pal()), "dv");
  struct Case {
    u32 prerecord;
    size_t before, after;   // blocks written before and after the end request
    std::vector<int> kept;  // frames the movie plays
  } cases[] = {
      {.prerecord = 5, .before = 3, .after = 1, .kept = {0, 1, 2, 3}},
      // The ring wrapped: the third block's place was written over by the sixth.
      {.prerecord = 3, .before = 5, .after = 1, .kept = {3, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("pre-record " + std::to_string(c.prerecord));
    rec.heard.clear();
    settings.prerecord = c.prerecord;
    const std::string name = "pre" + std::to_string(c.prerecord) + ".mov";
    DFF_FILE *owner = Open(0x000, name);
    ASSERT_NE(owner, nullptr);
    WriteFrames(owner, std::vector<std::string>(frames.begin(), frames.begin() + long(c.before)));
    ASSERT_TRUE(DFF_CONTROL(owner, kDFF_WRAP_CONTROL_END_PRERECORD, nullptr, nullptr, nullptr));
    for (size_t i = c.before; i < c.before + c.after; ++i)
      ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(owner, i, 1, const_cast<char *>(frames[i].data()), frames[i].size(), nullptr,
                                          nullptr));
    // Only blocks written once the pre-record ended reach the owner's completions.
    ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_WRITTEN, c.after));
    DFF_CLOSE(&owner, 0);
    ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
    std::vector<std::string> want;
    for (int k : c.kept) want.push_back(md5[std::size_t(k)]);
    EXPECT_EQ(probe_frames(base / name), want);
  }
}

TEST_F(WrapperTest, AWholeRangeRecordingReferencesTheFrameLimitFromTheFirstBlock) {
  const std::vector<std::string> frames = Frames(Pal());
  DFF_FILE *owner = Open(0x012, "whole.mov", kDFF_OPEN_WHOLE_RANGE, 250);
  ASSERT_NE(owner, nullptr);
  WriteFrames(owner, {frames[0], frames[1]});
  Close(owner, 2);
  const Streams s = streams_of(probe(base / "whole.mov"));
  ASSERT_EQ(s.video.size(), 1u);
  EXPECT_NEAR(s.video[0], 10.0, 0.002) << "250 frames planned at 25 a second";
  ASSERT_EQ(s.audio.size(), 1u);
  EXPECT_NEAR(s.audio[0], 10.0, 0.01);
}

// ---- the owner's messages and failures --------------------------------------------------------

TEST_F(WrapperTest, TheOwnerHearsOpenedThenTheStoresThenClosed) {
  DFF_FILE *owner = Open(0x002, "order.mov");
  ASSERT_NE(owner, nullptr);
  const std::vector<std::string> frames = Frames(Pal());
  WriteFrames(owner, {frames[0], frames[1], frames[2]});
  Close(owner, 3);
  std::vector<s32> order;
  for (s32 m : rec.Messages())
    if (m == kDFF_MSG_CREATED || m == kDFF_MSG_OPENED || m == kDFF_MSG_WRITE_HEADER || m == kDFF_MSG_CLOSED)
      if (order.empty() || order.back() != m) order.push_back(m);
  EXPECT_EQ(order, (std::vector<s32>{kDFF_MSG_CREATED, kDFF_MSG_OPENED, kDFF_MSG_WRITE_HEADER, kDFF_MSG_CLOSED}));
  EXPECT_GE(rec.Count(kDFF_MSG_WRITE_HEADER), 2u) << "the first store when all were ready, and the store at close";
  EXPECT_EQ(rec.Count(kDFF_MSG_OPEN_ERROR), 0u);
}

TEST_F(WrapperTest, ClosingBeforeAnyComponentIsReadyStoresNothingAndRemovesTheMovie) {
  vexa_test::write_file(base / "early.mov", "an older movie");
  DFF_FILE *owner = Open(0x002, "early.mov");
  ASSERT_NE(owner, nullptr);
  DFF_CLOSE(&owner, 0);
  ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
  EXPECT_EQ(rec.Count(kDFF_MSG_WRITE_HEADER), 0u);
  EXPECT_FALSE(fsys::exists(base / "early.mov"));
}

TEST_F(WrapperTest, ClosingWhileTheComponentsStillOpenEndsOnceTheyHaveClosed) {
  FT_SPEC spec = Item(base, "quick.mov");
  DFF_FILE *owner = DFF_NEW_EXT(&spec, kDEF_FF_WRAPPED | 0x102, 0, client_hook, &settings, 0);
  ASSERT_NE(owner, nullptr);
  EXPECT_FALSE(DFF_WRITE_VIDEO_SAMPLES(owner, 0, 1, const_cast<char *>(Frames(Pal())[0].data()), 144000, nullptr,
                                       nullptr))
      << "no writes before the movie and its tracks exist";
  DFF_CLOSE(&owner, 0);
  ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
  EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, [this] { PumpAll(); }));
  EXPECT_EQ(rec.Count(kDFF_MSG_CLOSED), 1u);
  EXPECT_FALSE(fsys::exists(base / "quick.mov"));
}

TEST_F(WrapperTest, AnAudioWriteReachesOnlyTheFilesOfItsChannels) {
  DFF_FILE *owner = Open(0x20002, "mask.mov");  // two mono files, no audio out of DV frames
  ASSERT_NE(owner, nullptr);
  DEF_DATADESCRIPTION d;
  DEF_DATADESCRIPTION_CLEAR(&d);
  d.dataFormat = FOURCC("radi");
  d.sampleFormat = FOURCC("twos");
  d.channels = 1;
  d.bits = 16;
  d.sampleRate = DEF_RATE(48000);
  std::string block(3840, '\x11');
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(owner, block.data(), u32(block.size()), 0, nullptr, 2, &d));
  const std::vector<std::string> frames = Frames(Pal());
  WriteFrames(owner, {frames[0]});
  Close(owner, 1);
  std::vector<s16> first, second;
  EXPECT_FALSE(media_test::ffmpeg_audio(base / "mask1.aif", &first) && !first.empty()) << "channel 1 got nothing";
  ASSERT_TRUE(media_test::ffmpeg_audio(base / "mask2.aif", &second));
  EXPECT_EQ(second.size(), 1920u);
}

TEST_F(WrapperTest, ASynchronousCreationReturnsOpenOrNotAtAll) {
  FT_SPEC spec = Item(base, "sync.mov");
  DFF_FILE *owner = DFF_NEW_EXT(&spec, kDEF_FF_WRAPPED | 0x012, kDFF_OPEN_SYNC, client_hook, &settings, 0);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(rec.Count(kDFF_MSG_OPENED), 1u) << "open before the call returned";
  const std::vector<std::string> frames = Frames(Pal());
  WriteFrames(owner, {frames[0]});
  Close(owner, 1);
  EXPECT_EQ(streams_of(probe(base / "sync.mov")).video.size(), 1u);

  rec.heard.clear();
  fsys::create_directories(base / "nosync1.aif");
  FT_SPEC bad = Item(base, "nosync.mov");
  EXPECT_EQ(DFF_NEW_EXT(&bad, kDEF_FF_WRAPPED | 0x012, kDFF_OPEN_SYNC, client_hook, &settings, 0), nullptr);
  EXPECT_EQ(rec.Count(kDFF_MSG_OPENED), 0u);
  EXPECT_FALSE(fsys::exists(base / "nosync.dv"));
}

TEST_F(WrapperTest, AComponentThatCannotOpenGivesExactlyOneOpenError) {
  fsys::create_directories(base / "bad2.aif");  // a folder where the second audio file goes
  FT_SPEC spec = Item(base, "bad.mov");
  DFF_FILE *owner = DFF_NEW_EXT(&spec, kDEF_FF_WRAPPED | 0x002, 0, client_hook, &settings, 0);
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(WaitFor(kDFF_MSG_OPEN_ERROR));
  for (int i = 0; i < 20; ++i) PumpAll();
  EXPECT_EQ(rec.Count(kDFF_MSG_OPEN_ERROR), 1u);
  EXPECT_EQ(s32(rec.Of(kDFF_MSG_OPEN_ERROR)[0].a[4]), -1);
  EXPECT_EQ(rec.Count(kDFF_MSG_OPENED), 0u);
  DFF_CLOSE(&owner, 0);
  ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
  EXPECT_FALSE(fsys::exists(base / "bad.mov"));
}

TEST_F(WrapperTest, AMediaFolderThatCannotBeMadeFailsTheCreation) {
  for (const char *folder : {"media.dir", "Media"}) {
    SCOPED_TRACE(folder);
    vexa_test::write_file(base / folder, "a file where the folder goes");
    FT_SPEC spec = Item(base, "nofolder.mov");
    const u32 code = std::string(folder) == "Media" ? 0x042 : 0x022;
    EXPECT_EQ(DFF_NEW_EXT(&spec, kDEF_FF_WRAPPED | code, 0, client_hook, &settings, 0), nullptr);
    EXPECT_TRUE(HasMessage(DrainMessages(), "Media Folder Error"));
    fsys::remove(base / folder);
  }
}

std::string gFailMovie;
int fail_movie_writes(u32 op, const char *path) {
  if (op != kFS_FAULT_WRITE) return 0;
  std::error_code ec;
  const fsys::path target = fsys::read_symlink(path, ec);
  return !ec && target.string() == gFailMovie ? ENOSPC : 0;
}

// ---- wrapped through the transfer engine ------------------------------------------------------

std::vector<std::string> names_in(const fsys::path &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : fsys::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

int gRenameFails(u32 op, const char *) { return op == kFS_FAULT_RENAME ? EXDEV : 0; }

// The movie is written under a temporary name and renamed when whole: its components are
// named after the final name and are still found after the rename; a transfer that fails
// takes its components with it, and an older clip of that name keeps its own.
TEST_F(WrapperTest, ATransferredWrapNamesItsComponentsAfterTheFinalNameOrRemovesThem) {
  const std::vector<std::string> frames = Frames(Pal());
  ASSERT_GE(frames.size(), 5u);
  std::string all, older;
  for (const std::string &f : frames) all += f;
  for (size_t k = 0; k < 3; ++k) older += frames[k];
  fsys::create_directories(base / "in");
  vexa_test::write_file(base / "in" / "clip.dv", all);
  vexa_test::write_file(base / "in" / "older.dv", older);
  // One wrapped transfer into out/clip.mov; true when it ended as done.
  auto transfer = [this](const char *source, bool renameFails, u32 flags = 0) {
    rec.heard.clear();
    FT_SPEC src = Item(base / "in", source), dst = Item(base / "out", "clip.mov");
    if (renameFails) FS_SET_FAULT_PROC(gRenameFails);
    EXPECT_TRUE(
        DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_WRAPPED | 0x022, 0, 0, 0, dff_test::RecordingHook, &rec, flags));
    EXPECT_TRUE(WAIT_FOR(rec.Count(kDFF_MSG_TRANSFER_DONE) + rec.Count(kDFF_MSG_TRANSFER_FAILED) > 0 &&
                             _QX_QT_COUNT() == 0 && _QX_FS_FILE_OPEN_COUNT() == 0,
                         [this] { PumpAll(); }))
        << " (the end message and every file closed)";
    FS_SET_FAULT_PROC(nullptr);
    return rec.Count(kDFF_MSG_TRANSFER_DONE) == 1 && rec.Count(kDFF_MSG_TRANSFER_FAILED) == 0;
  };
  auto video_frames = [this] {
    const std::vector<movies_test::Stream> streams = movies_test::probe(base / "out" / "clip.mov", true, false);
    EXPECT_EQ(streams.size(), 3u) << "the picture and two sound files";
    for (const movies_test::Stream &st : streams)
      if (st.type == "video") return st.frames;
    return -1L;
  };
  const std::vector<std::string> components{"clip.dv", "clip1.aif", "clip2.aif"};
  struct Case {
    const char *what;
    bool olderClip;  // out/ holds a finished clip of that name first
    bool renameFails;
    u32 flags = 0;  // kDFF_TRANSFER_REPLACE: the older clip may be replaced
  } cases[] = {{"a finished transfer", false, false},
               {"a transfer whose final rename fails", false, true},
               {"a finished transfer over an older clip it may replace", true, false, kDFF_TRANSFER_REPLACE},
               {"a failed transfer over an older clip it may replace", true, true, kDFF_TRANSFER_REPLACE},
               {"a finished transfer over an older clip it may not replace", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fsys::create_directories(base / "out");
    if (c.olderClip) {
      ASSERT_TRUE(transfer("older.dv", false));
      ASSERT_EQ(video_frames(), 3L);
    }
    const bool done = transfer("clip.dv", c.renameFails, c.flags);
    const bool refused = c.olderClip && !c.flags;  // the older clip's component names are taken
    EXPECT_EQ(done, !c.renameFails && !refused);
    if (c.renameFails && !c.olderClip) {
      EXPECT_EQ(names_in(base / "out"), std::vector<std::string>{"media.dir"}) << "no movie, no temporary";
      EXPECT_EQ(names_in(base / "out" / "media.dir"), std::vector<std::string>{}) << "no component left behind";
    } else {
      const bool olderStays = c.renameFails || refused;
      EXPECT_EQ(names_in(base / "out"), (std::vector<std::string>{"clip.mov", "media.dir"}));
      EXPECT_EQ(names_in(base / "out" / "media.dir"), components) << "nothing else left behind";
      EXPECT_TRUE(vexa_test::read_file(base / "out" / "media.dir" / "clip.dv") == (olderStays ? older : all))
          << (olderStays ? "the older clip's frames untouched" : "the frames as read");
      // ffprobe decodes the renamed movie through references relative to it.
      EXPECT_EQ(video_frames(), long(olderStays ? 3 : frames.size()));
    }
    fsys::remove_all(base / "out");
  }
}

// A verified wrapped transfer reads back every file it wrote (the movie, the picture and the
// sound files) before any takes its name: all equal, 17 with the movie's checksum; a byte of one
// sound file spoiled on its way to the disk, 18 and a failed transfer that leaves nothing.
TEST_F(WrapperTest, AVerifiedWrapReadsBackEveryFileItWroteBeforeTheyTakeTheirNames) {
  const std::string all = SourceClip();
  ASSERT_FALSE(all.empty());
  for (const char *spoiled : {"", "1.aif"}) {
    SCOPED_TRACE(*spoiled ? "a sound file spoiled" : "nothing spoiled");
    static std::string gSpoiled;
    gSpoiled = spoiled;
    fsys::create_directories(base / "out");
    rec.heard.clear();
    FT_SPEC src = Item(base / "in", "clip.dv"), dst = Item(base / "out", "clip.mov");
    FS_SET_SPOIL_PROC([](const char *path, u8 *b, std::size_t n, u64) {
      if (n && !gSpoiled.empty() && std::string(path).find(gSpoiled) != std::string::npos) b[n / 2] ^= 0x08;
    });
    ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_WRAPPED | 0x022, 0, 0, 0, dff_test::RecordingHook, &rec,
                                  kDFF_TRANSFER_VERIFY));
    EXPECT_TRUE(WAIT_FOR(rec.Count(kDFF_MSG_TRANSFER_DONE) + rec.Count(kDFF_MSG_TRANSFER_FAILED) > 0 &&
                             _QX_QT_COUNT() == 0 && _QX_FS_FILE_OPEN_COUNT() == 0,
                         [this] { PumpAll(); }));
    FS_SET_SPOIL_PROC(nullptr);
    if (!*spoiled) {
      EXPECT_EQ(rec.Count(kDFF_MSG_TRANSFER_DONE), 1u);
      ASSERT_EQ(rec.Count(kDFF_MSG_TRANSFER_VERIFIED), 1u);
      EXPECT_EQ(rec.Count(kDFF_MSG_TRANSFER_DIFFERS), 0u);
      const std::string movie = vexa_test::read_file(base / "out" / "clip.mov");
      EXPECT_EQ(rec.Of(kDFF_MSG_TRANSFER_VERIFIED)[0].a[2], FS_HASH_BYTES(movie.data(), movie.size()));
      EXPECT_EQ(vexa_test::read_file(base / "out" / "media.dir" / "clip.dv"), all);
    } else {
      EXPECT_EQ(rec.Count(kDFF_MSG_TRANSFER_FAILED), 1u);
      EXPECT_EQ(rec.Count(kDFF_MSG_TRANSFER_DIFFERS), 1u);
      EXPECT_EQ(rec.Count(kDFF_MSG_TRANSFER_VERIFIED), 0u);
      EXPECT_EQ(names_in(base / "out"), std::vector<std::string>{"media.dir"}) << "no movie, no temporary";
      EXPECT_EQ(names_in(base / "out" / "media.dir"), std::vector<std::string>{}) << "no component left behind";
    }
    fsys::remove_all(base / "out");
  }
}

TEST_F(WrapperTest, AFinalStoreThatFailsIsReportedByTheClose) {
  DFF_FILE *owner = Open(0x012, "full.mov");
  ASSERT_NE(owner, nullptr);
  const std::vector<std::string> frames = Frames(Pal());
  WriteFrames(owner, {frames[0], frames[1]});
  ASSERT_TRUE(WaitFor(kDFF_MSG_WRITE_HEADER)) << "the first store went through";
  // From the folder: the movie itself is rewritten (removed and made again) by each store.
  gFailMovie = (fsys::weakly_canonical(base) / "full.mov").string();
  FS_SET_FAULT_PROC(fail_movie_writes);
  WriteFrames(owner, {frames[2]});
  Close(owner, 3);
  EXPECT_EQ(CloseError(), -1) << "the movie on disk lacks its end: the close says so";
  const auto messages = DrainMessages();
  EXPECT_TRUE(HasMessage(messages, "[QXQT] AddMovieToStorage Error") ||
              HasMessage(messages, "[QXQT] CreateMovieStorage Error"));
  EXPECT_TRUE(HasMessage(messages, "File Close Error"));
}

// ---- names --------------------------------------------------------------------------------

TEST(WrapperNames, ComponentNamesAreUniqueWithinOneOutput) {
  const char *suffixes[] = {"", "p", "1", "2", ""};
  const char *exts[] = {"dv", "dat", "aif", "aif", "qtc"};
  struct Case {
    std::string movie;
    std::vector<std::string> want;
  } cases[] = {
      {.movie = "clip.mov", .want = {"clip.dv", "clipp.dat", "clip1.aif", "clip2.aif", "clip.qtc"}},
      {.movie = "Promo.v2.mov", .want = {"Promo.v2.dv", "Promo.v2p.dat", "Promo.v21.aif", "Promo.v22.aif", "Promo.v2.qtc"}},
      {.movie = "clip.x", .want = {"clip.x.dv", "clip.xp.dat", "clip.x1.aif", "clip.x2.aif", "clip.x.qtc"}},
      {.movie = "clip.dv", .want = {"clip_1.dv", "clipp.dat", "clip1.aif", "clip2.aif", "clip.qtc"}},
  };
  for (const Case &c : cases) {
    Str255 movie, out[5];
    movie[0] = u8(c.movie.size());
    std::memcpy(movie + 1, c.movie.data(), c.movie.size());
    _DFF_WRAPPER_COMPONENT_NAMES(movie, suffixes, exts, 5, out);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(reinterpret_cast<char *>(out[i] + 1), out[i][0]), c.want[std::size_t(i)]) << c.movie;
  }
  // A long name: every component keeps its number and extension within 63 characters.
  Str255 movie, out[5];
  const std::string longName = std::string(70, 'L') + ".mov";
  movie[0] = u8(longName.size());
  std::memcpy(movie + 1, longName.data(), longName.size());
  _DFF_WRAPPER_COMPONENT_NAMES(movie, suffixes, exts, 5, out);
  std::vector<std::string> names;
  for (auto &n : out) names.emplace_back(reinterpret_cast<char *>(n + 1), n[0]);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_LE(names[i].size(), 63u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
  }
  EXPECT_EQ(names[2].substr(names[2].size() - 5), "1.aif");
  EXPECT_EQ(names[3].substr(names[3].size() - 5), "2.aif");
  // A name beyond the code page counts its characters (not their 7-character escapes) and is
  // cut between them; each name is the counted name of the real one.
  std::string zhe;
  for (int i = 0; i < 70; ++i) zhe += "\xD0\x96";
  ASSERT_EQ(FS_NAME_FROM_UNIX(zhe + ".mov", movie), noErr);
  _DFF_WRAPPER_COMPONENT_NAMES(movie, suffixes, exts, 5, out);
  std::vector<std::string> real(5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(FS_NAME_TO_UNIX(out[i], real[std::size_t(i)]), noErr);
  for (std::size_t i = 0; i < real.size(); ++i) {
    EXPECT_LE(FT_UTF8_CHARACTERS(real[i]), 63u) << real[i];
    EXPECT_EQ(real[i].substr(0, 106), zhe.substr(0, 106)) << "53 whole letters at least: " << real[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(real[i], real[j]);
  }
  EXPECT_EQ(real[0].size(), 110 + 5 + 3u) << "55 letters, the mark and \".dv\"";
  EXPECT_EQ(real[2].substr(real[2].size() - 5), "1.aif");
}

// Two movies whose names agree but for the letter before the extension: the stem and "1.aif"
// no longer fit, and the cut must not give both the same sound file (one clip would then
// play the other's sound). A name that fits is never marked.
TEST(WrapperNames, ACutComponentNameStaysTheMoviesOwn) {
  const char *suffixes[] = {"", "1", "2"};
  const char *exts[] = {"dv", "aif", "aif"};
  auto names = [&](const std::string &movie) {
    Str255 m, out[3];
    m[0] = u8(movie.size());
    std::memcpy(m + 1, movie.data(), movie.size());
    _DFF_WRAPPER_COMPONENT_NAMES(m, suffixes, exts, 3, out);
    std::vector<std::string> r;
    for (auto &n : out) r.emplace_back(reinterpret_cast<char *>(n + 1), n[0]);
    return r;
  };
  const std::string stem(58, 'N');
  const auto a = names(stem + "A.mov"), b = names(stem + "B.mov");
  EXPECT_EQ(a[0], stem + "A.dv");
  EXPECT_EQ(b[0], stem + "B.dv");
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_LE(a[i].size(), 63u);
    EXPECT_LE(b[i].size(), 63u);
    EXPECT_NE(a[i], b[i]) << "one sound file name for two clips";
    EXPECT_EQ(a[i].substr(a[i].size() - 5), std::to_string(i) + ".aif");
  }
  EXPECT_EQ(names(stem + "A.mov"), a) << "the same movie name gives the same names";
  EXPECT_EQ(names("clip.mov")[1], "clip1.aif");
}

// Two bases whose marks meet ("..._OF_FIAT" and "..._OF_FIB2" both cut to "..._O~4DCA"): while
// another output's file holds a cut name, the set takes the next mark; a name that fits is
// never moved, and without a folder to look at the names stay as they are.
TEST(WrapperNames, AMarkThatMeetsAnothersTakesTheNextFreeMark) {
  const char *suffixes[] = {"", "1"};
  const char *exts[] = {"dv", "aif"};
  const std::string stem = "NEWS_2026_12_24_EVENING_BULLETIN_INTERVIEW_MINISTER_OF_";
  std::vector<std::string> held;
  const DFF_NAME_TAKEN taken = [](const FT_SPEC *file, void *user) {
    const auto *h = static_cast<std::vector<std::string> *>(user);
    const std::string n(reinterpret_cast<const char *>(file->name + 1), file->name[0]);
    return std::find(h->begin(), h->end(), n) != h->end();
  };
  FT_SPEC folder{};
  auto names = [&](const std::string &movie, bool look) {
    Str255 m, out[2];
    pstr::set(m, movie);
    _DFF_WRAPPER_COMPONENT_NAMES(m, suffixes, exts, 2, out, look ? &folder : nullptr, look ? taken : nullptr, &held);
    return std::vector<std::string>{pstr::text(out[0]), pstr::text(out[1])};
  };
  const std::string cut = stem.substr(0, 53);
  EXPECT_EQ(names(stem + "FIAT.mov", true)[1], cut + "~4DCA1.aif");
  EXPECT_EQ(names(stem + "FIB2.mov", true)[1], cut + "~4DCA1.aif") << "the two marks meet";
  held.push_back(cut + "~4DCA1.aif");
  const auto b = names(stem + "FIB2.mov", true);
  EXPECT_EQ(b[0], stem + "FIB2.dv") << "a name that fits keeps it";
  EXPECT_EQ(b[1], cut + "~4DCB1.aif");
  held.push_back(cut + "~4DCB1.aif");
  EXPECT_EQ(names(stem + "FIB2.mov", true)[1], cut + "~4DCC1.aif");
  EXPECT_EQ(names(stem + "FIB2.mov", false)[1], cut + "~4DCA1.aif");
}

}  // namespace

namespace {
// A wrap that keeps a timecode file, asked for with the preset bit (the application's form) or
// without it (the timecode file alone): the transfer feeds the file the source's start either
// way, so both forms end done with the same timecode file, and no line tells of a rename of a
// file that was never written.
TEST_F(WrapperTest, ATransferredWrapWithATimecodeFileWritesItWithOrWithoutThePresetBit) {
  const std::string all = SourceClip();
  ASSERT_FALSE(all.empty());
  std::string timecode[2];
  const u32 forms[2] = {0xFF100112u, 0xFF100012u};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(testing::Message() << std::hex << forms[k]);
    const fsys::path out = base / ("out" + std::to_string(k));
    fsys::create_directories(out);
    rec.heard.clear();
    DrainMessages();
    FT_SPEC src = Item(base / "in", "clip.dv"), dst = Item(out, "clip.mov");
    ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, forms[k], 0, 0, 0, dff_test::RecordingHook, &rec));
    ASSERT_TRUE(WAIT_FOR(rec.Count(kDFF_MSG_TRANSFER_DONE) + rec.Count(kDFF_MSG_TRANSFER_FAILED) > 0 &&
                             _QX_QT_COUNT() == 0 && _QX_FS_FILE_OPEN_COUNT() == 0,
                         [this] { PumpAll(); }))
        << " (the end message and every file closed)";
    const auto lines = DrainMessages();
    EXPECT_EQ(rec.Count(kDFF_MSG_TRANSFER_DONE), 1u);
    EXPECT_FALSE(HasMessage(lines, "DFF_RENAME Error"));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"clip.dv", "clip.mov", "clip.qtc", "clip1.aif"}));
    timecode[k] = vexa_test::read_file(out / "clip.qtc");
  }
  EXPECT_FALSE(timecode[0].empty());
  EXPECT_EQ(timecode[0], timecode[1]) << "the same start in both forms";
}
}  // namespace
