// Every output a transfer makes, as outside readers see it: PAL and NTSC (drop frame) DV clips
// of 1 frame, 30 frames and (NTSC) one minute transferred to raw DV, self-contained and reference
// QuickTime, a wrap with AIFF and '.qtc' files, and DV sound written to AIFF. ffprobe counts
// the frames (MediaInfo too), ffmpeg decodes the sound (SoX, MediaInfo and ExifTool read the
// AIFF headers), and both are held against ffmpeg's reading of the
// source; the AIFF headers must say what their data holds, and the timecode of the first frame
// must be the source's. Then every wrapped code with keep-timecode, from DV and from a movie,
// and the lock of a locked wrap set only once it has its final name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "def_fileformats.h"
#include "dff_fixture.h"
#include "dff_transfer.h"
#include "dff_wrappers.h"
#include "dv_std.h"
#include "fs.h"
#include "qx_fs_object.h"
#include "qt_main.h"

namespace {

namespace fsys = std::filesystem;
using dff_test::Recorder;
using fsobj_test::DrainMessages;

// ---- the sources ---------------------------------------------------------------------------

struct System {
  const char *name;
  const char *size, *rate, *pixels;
  double fps;
  u32 frameBytes;
  s16 timecodeFormat;
  const char *timecode;  // as ffmpeg writes and shows it
  u32 timecodeFrame;     // its frame number: 10:20:30:04 at 25, or in drop frame at 29.97
  u32 minuteFrames;      // frames in one minute of timecode
};
const System kPAL{.name = "pal", .size = "720x576", .rate = "25", .pixels = "yuv420p", .fps = 25.0, .frameBytes = 144000,
                  .timecodeFormat = kSMPTE_25, .timecode = "10:20:30:04", .timecodeFrame = 37230 * 25 + 4,
                  .minuteFrames = 1500};
// Drop frame: two frame numbers left out in every minute that is not a tenth.
const System kNTSC{.name = "ntsc", .size = "720x480", .rate = "30000/1001", .pixels = "yuv411p", .fps = 30000.0 / 1001,
                   .frameBytes = 120000, .timecodeFormat = kSMPTE_30DF, .timecode = "10:20:30;04",
                   .timecodeFrame = 37230 * 30 + 4 - 2 * (620 - 62), .minuteFrames = 1798};

// A clip of n frames in the folder given: ffmpeg writes 30 frames with sound and timecode once
// per build (a frame more asked for, as the DV writer drops a frame it has no whole sound for);
// shorter clips are its first frames, a minute repeats them (30 frames keep the sound's
// five-frame pattern whole). A long clip is made in the test's own folder, so that the build
// keeps no minute of DV.
fsys::path clip(const System &s, u32 n, const fsys::path &dir = media_test::fixture_dir()) {
  const fsys::path made = media_test::fixture_dir() / (std::string(s.name) + "_made.dv");
  const std::string seconds = std::to_string(31.0 / s.fps);
  if (!media_test::make_once(made, {"-v", "error", "-f", "lavfi", "-i",
                                    std::string("testsrc=size=") + s.size + ":rate=" + s.rate, "-f", "lavfi", "-i",
                                    media_test::audio_source(48000), "-t", seconds, "-pix_fmt", s.pixels, "-c:v",
                                    "dvvideo", "-c:a", "pcm_s16le", "-ac", "2", "-ar", "48000", "-timecode", s.timecode,
                                    "-f", "dv", "-y"}))
    return {};
  const fsys::path p = dir / (std::string(s.name) + "_" + std::to_string(n) + ".dv");
  if (fsys::exists(p) && fsys::file_size(p) == u64(n) * s.frameBytes) return p;
  const std::string all = vexa_test::read_file(made);
  if (all.size() < 30u * s.frameBytes) return {};
  std::string out;
  for (u32 i = 0; i < n; ++i) out += all.substr(std::size_t(i % 30) * s.frameBytes, s.frameBytes);
  fsys::path part = p;
  part += ".part" + std::to_string(::getpid());
  vexa_test::write_file(part, out);
  fsys::rename(part, p);
  return p;
}

// A QuickTime movie of the 30-frame clip with a timecode track, made by ffmpeg.
fsys::path movie_clip(const System &s) {
  const fsys::path p = media_test::fixture_dir() / (std::string(s.name) + "_30.mov");
  const fsys::path dv = clip(s, 30);
  if (dv.empty() || !media_test::make_once(p, {"-v", "error", "-i", dv.string(), "-c", "copy", "-timecode", s.timecode,
                                               "-f", "mov", "-y"}))
    return {};
  return p;
}

// ---- the readers ---------------------------------------------------------------------------

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The first arguments of ffprobe and ffmpeg: movies have their data references followed.
std::vector<std::string> reading(const fsys::path &p) {
  std::vector<std::string> args{"-v", "error"};
  if (p.extension() == ".mov") args.insert(args.end(), {"-enable_drefs", "1", "-use_absolute_path", "1"});
  return args;
}

// ffprobe's count of the decoded frames of the first stream of a kind ("v" or "a").
long counted(const fsys::path &p, const char *which) {
  std::string out;
  std::vector<std::string> args = reading(p);
  args.insert(args.end(), {"-count_frames", "-select_streams", std::string(which) + ":0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", p.string()});
  if (!movies_test::run_tool("ffprobe", args, &out)) return -1;
  const auto l = lines_of(out);
  return l.empty() || l[0] == "N/A" ? -1 : std::stol(l[0]);
}

// The timecode ffprobe finds in the file (raw DV: its frames' subcode; a movie: its video
// track's timecode track), "" for none.
std::string probed_timecode(const fsys::path &p) {
  std::string out;
  const bool movie = p.extension() == ".mov";
  std::vector<std::string> args = reading(p);
  if (movie) args.insert(args.end(), {"-select_streams", "v:0"});
  args.insert(args.end(), {"-show_entries", movie ? "stream_tags=timecode" : "format_tags=timecode", "-of", "csv=p=0",
                           p.string()});
  movies_test::run_tool("ffprobe", args, &out);
  const auto l = lines_of(out);
  return l.empty() ? "" : l[0];
}

// ffmpeg's decode of the first sound stream as interleaved 16-bit samples (drefs followed).
std::vector<s16> decoded(const fsys::path &p) {
  std::string pcm;
  std::vector<std::string> args = reading(p);
  args.insert(args.end(), {"-i", p.string(), "-map", "0:a:0", "-f", "s16le", "-"});
  movies_test::run_tool("ffmpeg", args, &pcm);
  std::vector<s16> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = s16(bytes::get_u16_le(reinterpret_cast<const u8 *>(pcm.data()) + 2 * i));
  return out;
}

std::vector<s16> channel(const std::vector<s16> &stereo, int c) {
  std::vector<s16> out;
  for (std::size_t i = std::size_t(c); i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

// MediaInfo, ExifTool and SoX read the headers besides ffprobe; scripts/install-deps media
// installs them with ffmpeg, and a run may go without them only as it may without ffmpeg.
bool have_other_readers() {
  std::string p;
  return PROC_FIND_PROGRAM("mediainfo", &p) && PROC_FIND_PROGRAM("exiftool", &p) && PROC_FIND_PROGRAM("soxi", &p);
}
#define NEED_OTHER_READERS()                                                                                 \
  do {                                                                                                       \
    MOVIES_NEED_TOOLS();                                                                                     \
    if (!have_other_readers()) {                                                                             \
      if (movies_test::tools_may_be_missing()) GTEST_SKIP() << "mediainfo/exiftool/soxi not on PATH";        \
      FAIL() << "mediainfo, exiftool and soxi are needed (scripts/install-deps media)";                      \
    }                                                                                                        \
  } while (0)

// One line a tool prints, as a number (-1: none).
long tool_number(const char *tool, std::vector<std::string> args) {
  std::string out;
  if (!movies_test::run_tool(tool, args, &out)) return -1;
  const auto l = lines_of(out);
  return l.empty() || l[0].empty() || l[0].find_first_not_of("0123456789") != std::string::npos ? -1 : std::stol(l[0]);
}

// An AIFF file's header against its data and against the sound it must hold.
void expect_aiff(const fsys::path &p, const std::vector<s16> &want, u16 channels) {
  SCOPED_TRACE(p.filename().string());
  movies_test::Aiff h;
  ASSERT_TRUE(movies_test::read_aiff(p, &h));
  EXPECT_EQ(h.channels, channels);
  EXPECT_EQ(u64(h.frames) * channels * 2, h.dataBytes) << "COMM counts the sample frames SSND holds";
  EXPECT_EQ(u64(h.frames) * channels, want.size()) << "the source's sample frames";
  const long frames = long(want.size() / channels);
  EXPECT_EQ(tool_number("soxi", {"-s", p.string()}), frames) << "SoX";
  EXPECT_EQ(tool_number("mediainfo", {"--Inform=Audio;%SamplingCount%", p.string()}), frames) << "MediaInfo";
  EXPECT_EQ(tool_number("exiftool", {"-s3", "-n", "-NumSampleFrames", p.string()}), frames) << "ExifTool";
  const std::vector<s16> got = decoded(p);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "ffmpeg's decode differs from the source's";
}

// The first frame number in a '.qtc' file.
u32 qtc_frame(const fsys::path &p) {
  const std::string s = vexa_test::read_file(p);
  return s.size() >= 4 ? bytes::get_u32_be(reinterpret_cast<const u8 *>(s.data())) : ~0u;
}

std::vector<std::string> leftovers(const fsys::path &dir) {
  std::vector<std::string> out;
  for (const auto &e : fsys::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(kDFF_TRANSFER_TEMP_SUFFIX) != std::string::npos)
      out.push_back(e.path().filename().string());
  return out;
}


// ---- the test ------------------------------------------------------------------------------

// DV sound to AIFF as a client writes it: each frame's sound (message 9) as one block.
struct SoundCopy {
  DFF_FILE *aiff = nullptr;
  DEF_DATADESCRIPTION desc{};
  u64 frames = 0;
  bool ok = true;
};
s32 sound_copy_hook(DFF_FILE *, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG, DFF_ARG, DFF_ARG, void *refcon) {
  auto *c = static_cast<SoundCopy *>(refcon);
  if (msg == kDFF_MSG_DV_AUDIO) {
    c->ok = c->ok && DFF_WRITE_AUDIO_SAMPLES(c->aiff, reinterpret_cast<void *>(a1), u32(DFF_ARG_U64(a2, a3)), 0, nullptr,
                                             0, &c->desc);
  }
  if (msg == kDFF_MSG_SAMPLES_READ) c->frames += 1;
  return 0;
}

class DffOutputs : public dff_test::MediaFsTest {
 protected:
  Recorder rec;

  void SetUp() override {
    MediaFsTest::SetUp();
    // On the root volume: aliases hold the absolute paths ffmpeg follows.
    base = tmp / "tree";
    fsys::create_directories(base / "out");
    QT_INIT();
  }
  void TearDown() override {
    EXPECT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { PumpAll(); }));
    FS_SET_FAULT_PROC(nullptr);
    MediaFsTest::TearDown();
  }
  // The file's lock as the file system stand-in reads it (root's immutable attribute, or no
  // write bits).
  bool Locked(const std::string &name) {
    FS_REF ref;
    FS_CAT_INFO ci{};
    const FT_SPEC spec = Item(base / "out", name);
    return FS_MAKE_REF(spec.vRefNum, spec.parID, spec.name, &ref) == noErr && FS_GET_CAT_INFO(&ref, 0, &ci) == noErr &&
           (ci.nodeFlags & kFSNodeLockedMask);
  }
  void Unlock(const std::string &name) {
    const FT_SPEC spec = Item(base / "out", name);
    QX_FS_OBJ_SET_PROPERTY(&spec, kQX_FS_PROP_LOCKED, nullptr, 0, 0);
  }
  // A short wait for the files: a movie source's reads complete through the main loop, not
  // through a file, and a long wait here was paid by every frame.
  void PumpAll() {
    Pump();
    _QX_FS_FILE_WAIT_DONE(1000);
    _QX_QT_IDLE(nullptr);
  }
  // One transfer; its end message (0: none in time).
  s32 Transfer(const fsys::path &source, const std::string &name, u32 format) {
    SCOPED_TRACE(name);
    return dff_test::transfer_to_end(rec, Item(source.parent_path(), source.filename().string()),
                                     Item(base / "out", name), format, [this] { PumpAll(); });
  }
  u64 Described(const fsys::path &p, u32 flags) {
    FT_SPEC s = Item(p.parent_path(), p.filename().string());
    DEF_DATADESCRIPTION d{};
    DFF_FILE *f = DFF_OPEN(&s, flags | kDFF_OPEN_SYNC, nullptr, nullptr);
    if (!f) return 0;
    DFF_GET_PROPERTY(f, kDFF_PROP_DESC, &d);
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
    return d.frames;
  }
  // The source's sound written to an AIFF file block by block, as its frames are read.
  void SoundToAiff(const fsys::path &source, const fsys::path &out, u32 frames) {
    SoundCopy c;
    FT_SPEC o = Item(out.parent_path(), out.filename().string());
    c.aiff = DFF_NEW(&o, kDEF_FF_AIFF, kDFF_OPEN_SYNC, nullptr, nullptr);
    ASSERT_NE(c.aiff, nullptr);
    FT_SPEC s = Item(source.parent_path(), source.filename().string());
    DFF_FILE *r = DFF_OPEN(&s, kDFF_OPEN_SYNC, sound_copy_hook, &c);
    ASSERT_NE(r, nullptr);
    // Each frame's description names that frame's samples; the file's header counts them all.
    const std::string first = vexa_test::read_file(source).substr(0, kDV_STD_MIN_FRAME_BYTES);
    DEF_DATADESCRIPTION fd;
    DEF_DATADESCRIPTION_CLEAR(&fd);
    ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8 *>(first.data()), u32(first.size()), &fd));
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, reinterpret_cast<const u8 *>(first.data()), nullptr, nullptr, nullptr, &fd, &c.desc);
    for (u32 i = 0; i < frames; ++i) {
      ASSERT_TRUE(DFF_READ_SAMPLES(r, i, 1, 0, 0, 0));
      ASSERT_TRUE(WAIT_FOR(c.frames == i + 1, [this] { PumpAll(); })) << " (frame " << i << " read)";
    }
    EXPECT_TRUE(c.ok);
    DFF_CLOSE(&r, kDFF_CLOSE_NOW);
    DFF_CLOSE(&c.aiff, kDFF_CLOSE_NOW);
  }
};

struct Length {
  const System *system;
  u32 frames;
};

TEST_F(DffOutputs, EveryOutputHoldsEveryFrameAndSampleWithTheSourcesTimecode) {
  NEED_OTHER_READERS();
  // One minute only of NTSC, where the frames and the sound's five-frame pattern do not divide
  // a second evenly: PAL's second is whole frames and whole samples.
  const Length lengths[] = {{&kPAL, 1}, {&kPAL, 30}, {&kNTSC, 1}, {&kNTSC, 30}, {&kNTSC, kNTSC.minuteFrames}};
  for (const Length &l : lengths) {
    const System &s = *l.system;
    const std::string tag = std::string(s.name) + "_" + std::to_string(l.frames);
    SCOPED_TRACE(tag);
    SMPTE_SET_FORMAT(s.timecodeFormat);
    const fsys::path src = clip(s, l.frames, l.frames > 30 ? base : media_test::fixture_dir());
    ASSERT_FALSE(src.empty()) << "ffmpeg made no clip";
    ASSERT_EQ(counted(src, "v"), long(l.frames)) << "the source as ffprobe counts it";
    const std::vector<s16> sound = decoded(src);
    const double seconds = l.frames / s.fps;
    ASSERT_NEAR(double(sound.size() / 2), seconds * 48000, 2) << "the source's sound lasts as long as its frames";
    ASSERT_EQ(probed_timecode(src), s.timecode);
    const fsys::path out = base / "out";

    // Raw DV.
    ASSERT_EQ(Transfer(src, tag + ".dv", kDEF_FF_DV), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(counted(out / (tag + ".dv"), "v"), long(l.frames));
    EXPECT_TRUE(decoded(out / (tag + ".dv")) == sound) << "raw DV: the sound";
    EXPECT_EQ(probed_timecode(out / (tag + ".dv")), s.timecode);

    // Self-contained QuickTime, described and transferred out again.
    ASSERT_EQ(Transfer(src, tag + ".mov", kDEF_FF_MOVIE), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(counted(out / (tag + ".mov"), "v"), long(l.frames)) << "ffprobe";
    EXPECT_EQ(probed_timecode(out / (tag + ".mov")), s.timecode) << "the movie's timecode track";
    EXPECT_EQ(tool_number("mediainfo", {"--Inform=Video;%FrameCount%", (out / (tag + ".mov")).string()}), long(l.frames))
        << "MediaInfo";
    EXPECT_EQ(Described(out / (tag + ".mov"), kDFF_OPEN_PARSE), l.frames) << "the atom parser";
    EXPECT_EQ(Described(out / (tag + ".mov"), 0), l.frames) << "the movie toolbox";
    ASSERT_EQ(Transfer(out / (tag + ".mov"), tag + "_back.dv", kDEF_FF_DV), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(counted(out / (tag + "_back.dv"), "v"), long(l.frames)) << "every frame out of the movie";
    EXPECT_TRUE(decoded(out / (tag + "_back.dv")) == sound) << "the sound inside the frames";
    EXPECT_EQ(probed_timecode(out / (tag + "_back.dv")), s.timecode);
    fsys::remove(out / (tag + "_back.dv"));
    fsys::remove(out / (tag + ".mov"));

    // The wrap with two mono AIFF files and the source's timecode.
    const std::string wrap = tag + "_w";
    ASSERT_EQ(Transfer(src, wrap + ".mov", kDEF_FF_WRAPPED | 0x102), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(counted(out / (wrap + ".mov"), "v"), long(l.frames));
    expect_aiff(out / (wrap + "1.aif"), channel(sound, 0), 1);
    expect_aiff(out / (wrap + "2.aif"), channel(sound, 1), 1);
    EXPECT_EQ(qtc_frame(out / (wrap + ".qtc")), s.timecodeFrame) << "the '.qtc' file starts at the source's timecode";

    // DV sound to AIFF.
    SoundToAiff(src, out / (tag + "_sound.aif"), l.frames);
    expect_aiff(out / (tag + "_sound.aif"), sound, 2);

    {
      // The reference movie into the DV file, its sound embedded, with the source's timecode.
      const std::string ref = tag + "_r";
      ASSERT_EQ(Transfer(src, ref + ".mov", kDEF_FF_WRAPPED | 0x100), kDFF_MSG_TRANSFER_DONE);
      EXPECT_EQ(counted(out / (ref + ".mov"), "v"), long(l.frames));
      EXPECT_EQ(counted(out / (ref + ".mov"), "a"), long(l.frames)) << "one sound sample a frame";
      const std::vector<movies_test::Stream> streams = movies_test::probe(out / (ref + ".mov"), false);
      for (const movies_test::Stream &st : streams) {
        if (st.type == "audio") {
          EXPECT_NEAR(st.duration, double(sound.size() / 2) / 48000, 1e-6) << "the embedded sound lasts as the source's";
        }
      }
      EXPECT_TRUE(decoded(out / (ref + ".mov")) == sound) << "the embedded sound";
      EXPECT_EQ(qtc_frame(out / (ref + ".qtc")), s.timecodeFrame);
    }
    EXPECT_TRUE(leftovers(base).empty());
    fsys::remove_all(out);
    fsys::create_directories(out);
  }
}

// Every wrapped code the format table offers with DV essence, with keep-timecode added, from
// PAL and NTSC drop-frame DV (the frames' own timecode) and movies (their timecode track).
TEST_F(DffOutputs, EveryWrappedCodeKeepsTheSourcesTimecode) {
  MOVIES_NEED_TOOLS();
  const u32 codes[] = {0x000, 0x002, 0x012, 0x020, 0x022, 0x040, 0x042, 0x052};
  struct Case {
    const System *system;
    bool movie;
  };
  const Case cases[] = {{.system = &kPAL, .movie = false},
                        {.system = &kNTSC, .movie = false},
                        {.system = &kPAL, .movie = true},
                        {.system = &kNTSC, .movie = true}};
  for (const Case &c : cases) {
    const System *s = c.system;
    SMPTE_SET_FORMAT(s->timecodeFormat);
    const fsys::path src = c.movie ? movie_clip(*s) : clip(*s, 30);
    ASSERT_FALSE(src.empty()) << "ffmpeg made no clip";
    for (u32 code : codes) {
      SCOPED_TRACE(src.filename().string() + " wrapped as " + std::to_string(code));
      DrainMessages();
      ASSERT_EQ(Transfer(src, "clip.mov", kDEF_FF_WRAPPED | 0x100 | code), kDFF_MSG_TRANSFER_DONE);
      const fsys::path folder = base / "out" / (code & 0x20 ? "media.dir" : code & 0x40 ? "Media" : "");
      EXPECT_EQ(qtc_frame(folder / "clip.qtc"), s->timecodeFrame);
      EXPECT_EQ(counted(base / "out" / "clip.mov", "v"), 30L);
      EXPECT_TRUE(leftovers(base).empty());
      EXPECT_TRUE(DrainMessages().empty()) << "nothing went wrong";
      fsys::remove_all(base / "out");
      fsys::create_directories(base / "out");
    }
  }
}

// A source at 00:00:00:00 (what ffmpeg writes when asked for no timecode), and one whose frames
// carry no timecode pack at all: both wraps get a '.qtc' file starting at 00:00:00:00 and
// succeed; a self-contained movie gets a timecode track only from the first.
TEST_F(DffOutputs, ASourceAtZeroOrWithoutTimecodeWrapsFromZero) {
  MOVIES_NEED_TOOLS();
  const media_test::DvVariant &v = media_test::kDV_VARIANTS[1];  // pal44: no timecode asked for
  ASSERT_FALSE(v.timecode);
  const fsys::path zero = media_test::dv_fixture(v);
  ASSERT_FALSE(zero.empty());
  ASSERT_EQ(probed_timecode(zero), "00:00:00:00");
  std::string frames = vexa_test::read_file(zero);
  for (std::size_t at = 0; at + kDV_STD_FRAME_BYTES_50 <= frames.size(); at += kDV_STD_FRAME_BYTES_50)
    frames[at + 86] = char(0xFF);  // the subcode's first timecode pack: no information
  vexa_test::write_file(base / "none.dv", frames);
  struct Case {
    fsys::path source;
    const char *movieTimecode;
  };
  for (const Case &c : {Case{zero, "00:00:00:00"}, Case{base / "none.dv", ""}}) {
    SCOPED_TRACE(c.source.filename().string());
    ASSERT_EQ(Transfer(c.source, "clip.mov", kDEF_FF_WRAPPED | 0x102), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(qtc_frame(base / "out" / "clip.qtc"), 0u);
    ASSERT_EQ(Transfer(c.source, "self.mov", kDEF_FF_MOVIE), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(probed_timecode(base / "out" / "self.mov"), c.movieTimecode);
    EXPECT_TRUE(leftovers(base).empty());
    fsys::remove_all(base / "out");
    fsys::create_directories(base / "out");
  }
}

int gRenameFails(u32 op, const char *) { return op == kFS_FAULT_RENAME ? EIO : 0; }

TEST_F(DffOutputs, ALockedWrapIsLockedUnderItsFinalNameAndAFailedOneLeavesNothing) {
  MOVIES_NEED_TOOLS();
  const fsys::path src = clip(kPAL, 30);
  ASSERT_FALSE(src.empty());
  const u32 format = kDEF_FF_WRAPPED | kDFF_WRAP_LOCK_MOVIE | 0x102;
  ASSERT_EQ(Transfer(src, "clip.mov", format), kDFF_MSG_TRANSFER_DONE);
  EXPECT_TRUE(Locked("clip.mov"));
  EXPECT_FALSE(Locked("clip.dv")) << "only the movie is locked";
  EXPECT_EQ(counted(base / "out" / "clip.mov", "v"), 30L);
  EXPECT_TRUE(leftovers(base).empty());

  FS_SET_FAULT_PROC(gRenameFails);
  EXPECT_EQ(Transfer(src, "other.mov", format), kDFF_MSG_TRANSFER_FAILED);
  FS_SET_FAULT_PROC(nullptr);
  EXPECT_FALSE(fsys::exists(base / "out" / "other.mov"));
  EXPECT_TRUE(leftovers(base).empty()) << "no hidden temporary, locked or not";
  Unlock("clip.mov");
}

}  // namespace
