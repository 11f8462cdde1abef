// MPEG program and transport streams that ffmpeg wrote, PAL and NTSC with MP2 and AC-3 sound:
// described with their own frame count, rate and sound, and translated into raw DV, whose
// frames, sound and pictures are held against ffmpeg's own decode and DV encode of the source,
// and into a reference movie and a wrap with separate sound files.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "av_libs.h"
#include "def_fileformats.h"
#include "dff_fixture.h"
#include "dff_mpg.h"
#include "dff_transfer.h"
#include "dff_wrappers.h"
#include "qt_main.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
namespace fs = std::filesystem;

struct Source {
  const char *name;     // file name, its extension choosing the container
  const char *muxer;    // ffmpeg's -f
  const char *rate;     // testsrc's rate
  const char *size;
  const char *sound;    // ffmpeg's audio encoder
  int frames;
  bool pal;
};

const Source kSOURCES[] = {
    {"pal_mp2.mpg", "mpeg", "25", "352x288", "mp2", 30, true},
    {"ntsc_ac3.mpg", "mpeg", "30000/1001", "720x480", "ac3", 31, false},
    {"pal_ac3.ts", "mpegts", "25", "720x576", "ac3", 27, true},
    {"ntsc_mp2.ts", "mpegts", "30000/1001", "352x240", "mp2", 32, false},
};

fs::path make_source(const Source &s) {
  const fs::path p = media_test::fixture_dir() / (std::string("mpeg_") + s.name);
  const std::string video = std::string("testsrc=size=") + s.size + ":rate=" + s.rate;
  return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                   media_test::audio_source(48000), "-frames:v", std::to_string(s.frames),
                                   "-shortest", "-c:v", "mpeg2video", "-q:v", "2", "-c:a", s.sound, "-ar",
                                   "48000", "-f", s.muxer, "-y"})
             ? p
             : fs::path();
}

// The first arguments of ffmpeg and ffprobe: movies have their data references followed.
std::vector<std::string> reading(const fs::path &p) {
  std::vector<std::string> args{"-v", "error"};
  if (p.extension() == ".mov") args.insert(args.end(), {"-enable_drefs", "1", "-use_absolute_path", "1"});
  return args;
}

// ffmpeg's decode of the sound, at 48 kHz stereo as the DV frames carry it.
std::vector<s16> decoded_sound(const fs::path &p) {
  std::string pcm;
  std::vector<s16> out;
  std::vector<std::string> args = reading(p);
  args.insert(args.end(), {"-i", p.string(), "-map", "0:a:0", "-ar", "48000", "-ac", "2", "-f", "s16le", "-"});
  if (!movies_test::run_tool("ffmpeg", args, &pcm)) return out;
  out.resize(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = s16(bytes::get_u16_le(reinterpret_cast<const u8 *>(pcm.data()) + 2 * i));
  return out;
}

// The largest difference of the two over their common length with b shifted by `shift`
// stereo samples.
int largest_difference(const std::vector<s16> &a, const std::vector<s16> &b, int shift) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::ptrdiff_t j = std::ptrdiff_t(i) + 2 * shift;
    if (j < 0 || std::size_t(j) >= b.size()) continue;
    worst = std::max(worst, std::abs(int(a[i]) - int(b[std::size_t(j)])));
  }
  return worst;
}

// ffmpeg's average PSNR of one DV file against another.
double psnr(const fs::path &a, const fs::path &b) {
  std::string out;
  if (!movies_test::run_tool("ffmpeg", {"-v", "info", "-nostats", "-i", a.string(), "-i", b.string(), "-lavfi",
                                        "[0:v][1:v]psnr", "-f", "null", "-"},
                             nullptr, &out))
    return 0;
  const auto at = out.find("average:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 8);
}

// ffprobe's count of the decoded pictures.
long counted_pictures(const fs::path &p) {
  std::string out;
  std::vector<std::string> args = reading(p);
  args.insert(args.end(), {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                           "csv=p=0", p.string()});
  if (!movies_test::run_tool("ffprobe", args, &out)) return -1;
  return std::atol(out.c_str());
}

// The sound matches the source's within a sample of offset, and none of it is missing.
void expect_sound_of(const fs::path &source, const fs::path &out) {
  const std::vector<s16> want = decoded_sound(source), got = decoded_sound(out);
  ASSERT_FALSE(want.empty());
  ASSERT_GE(got.size() + 2 * 1602, want.size()) << "the sound is all there";
  int best = 1 << 16;
  for (int shift = -1; shift <= 1; ++shift) best = std::min(best, largest_difference(want, got, shift));
  EXPECT_LE(best, 1) << "the sound is ffmpeg's decode within a sample of offset";
}

class MpegTranslate : public DffTest {
 protected:
  std::vector<s32> Ends() {
    std::vector<s32> out;
    for (s32 m : rec.Messages())
      if (m >= kDFF_MSG_TRANSFER_DONE && m <= kDFF_MSG_TRANSFER_FAILED) out.push_back(m);
    return out;
  }
  ::testing::AssertionResult WaitEnd() {
    return WAIT_FOR(!Ends().empty() && _QX_FS_FILE_OPEN_COUNT() == 0, [this] {
      _QX_FS_FILE_WAIT_DONE(0, 100000);
      Pump();
    });
  }
  // The made file copied in as `name`, transferred into raw DV `out` in the variant (a table's
  // cases write one name again: an older file there is replaced); the path written, empty
  // when the transfer did not end done.
  fs::path TranslateInto(const fs::path &made, const std::string &name, const std::string &out, u32 variant) {
    rec.heard.clear();
    FT_SPEC src = Copy(made, name);
    FT_SPEC dst = Item(base, out);
    if (!DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, variant, 0, 0, RecordingHook, &rec, kDFF_TRANSFER_REPLACE))
      return {};
    if (!WaitEnd() || Ends() != std::vector<s32>{kDFF_MSG_TRANSFER_DONE}) return {};
    return base / out;
  }
};

std::string four(u32 code) {
  const char c[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
  return std::string(c, 4);
}

TEST_F(MpegTranslate, SourcesDescribeWithTheirFramesRateAndSound) {
  MOVIES_NEED_TOOLS();
  for (const Source &s : kSOURCES) {
    SCOPED_TRACE(s.name);
    const fs::path p = make_source(s);
    ASSERT_FALSE(p.empty());
    FT_SPEC spec = Copy(p, s.name);
    DEF_DATADESCRIPTION d{};
    u32 format = 0;
    ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d, &format));
    EXPECT_EQ(format, kDEF_FF_MPEG);
    EXPECT_EQ(d.frames, u64(s.frames));
    EXPECT_EQ(d.bytesPerFrame, s.pal ? 144000u : 120000u);
    EXPECT_NEAR(d.frameRate, s.pal ? 25.0 : 29.97, 0.01);
    EXPECT_EQ(d.width, 720);
    EXPECT_EQ(d.height, s.pal ? 576 : 480);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate >> 16, 48000u);
    EXPECT_TRUE(d.contentFlags & kDEF_CONTENT_AUDIO);
  }
}

TEST_F(MpegTranslate, SourcesBecomeRawDvWithTheirFramesSoundAndPictures) {
  MOVIES_NEED_TOOLS();
  for (const Source &s : kSOURCES) {
    SCOPED_TRACE(s.name);
    const fs::path p = make_source(s);
    ASSERT_FALSE(p.empty());
    const fs::path out = TranslateInto(p, s.name, std::string(s.name) + ".dv", 0);
    ASSERT_FALSE(out.empty()) << "the transfer ended done";
    const u64 frame = s.pal ? 144000 : 120000;
    EXPECT_EQ(fs::file_size(out), frame * u64(s.frames)) << "every picture a frame";

    expect_sound_of(p, out);

    const fs::path reference = base / (std::string(s.name) + ".ref.dv");
    ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-target",
                                                 s.pal ? "pal-dv" : "ntsc-dv", "-y", reference.string()}));
    EXPECT_GE(psnr(out, reference), 35.0) << "the pictures are ffmpeg's DV encode's";
  }
}

// A DV variant asked of a source, and what its frames must then be: the variant of the
// source's own system, and ffmpeg's DV encode in the same picture layout.
struct VariantCase {
  int source;            // in kSOURCES
  u32 asked;             // the transfer's variant
  u32 subformat, codec;  // as the written frames describe
  u32 frameBytes;
  const char *pixels;    // ffmpeg's -pix_fmt for its own encode
};

const VariantCase kVARIANT_CASES[] = {
    {0, FOURCC("dp25"), FOURCC("dp25"), FOURCC("dvpp"), 144000, "yuv411p"},
    {2, FOURCC("dp55"), FOURCC("dp55"), FOURCC("dv5p"), 288000, "yuv422p"},
    {1, FOURCC("dp55"), FOURCC("dp56"), FOURCC("dv5n"), 240000, "yuv422p"},  // the source's system
    {3, FOURCC("dp26"), FOURCC("dp26"), FOURCC("dvc "), 120000, "yuv411p"},
    {0, FOURCC("sd60"), FOURCC("sd50"), FOURCC("dvcp"), 144000, "yuv420p"},
};

TEST_F(MpegTranslate, SourcesBecomeDvcproAndDvcpro50WithTheirFramesSoundAndPictures) {
  MOVIES_NEED_TOOLS();
  for (const VariantCase &c : kVARIANT_CASES) {
    const Source &s = kSOURCES[c.source];
    SCOPED_TRACE(std::string(s.name) + " as " + four(c.asked));
    const fs::path p = make_source(s);
    ASSERT_FALSE(p.empty());
    const std::string out_name = std::string(s.name) + ".variant.dv";
    const fs::path out = TranslateInto(p, s.name, out_name, c.asked);
    ASSERT_FALSE(out.empty()) << "the transfer ended done";
    EXPECT_EQ(fs::file_size(out), u64(c.frameBytes) * u64(s.frames)) << "every picture a frame";

    FT_SPEC written = Item(base, out_name);
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&written, 0, &d));
    EXPECT_EQ(d.subFormat, c.subformat);
    EXPECT_EQ(d.codec, c.codec);
    EXPECT_EQ(d.frameBytes, c.frameBytes);
    EXPECT_EQ(d.frames, u64(s.frames));
    EXPECT_EQ(QXD_TO_FRAMES(&d.duration), u32(s.frames)) << "the source's duration";
    EXPECT_EQ(counted_pictures(out), long(s.frames));

    expect_sound_of(p, out);

    const fs::path reference = base / (std::string(s.name) + ".variant.ref.dv");
    ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-s", s.pal ? "720x576" : "720x480",
                                                 "-pix_fmt", c.pixels, "-c:v", "dvvideo", "-an", "-f", "dv", "-y",
                                                 reference.string()}));
    EXPECT_GE(psnr(out, reference), 35.0) << "the pictures are ffmpeg's DV encode's";
  }
}

TEST_F(MpegTranslate, AVariantThatCannotBeMadeEndsTheTransferFailed) {
  MOVIES_NEED_TOOLS();
  const fs::path p = make_source(kSOURCES[0]);
  ASSERT_FALSE(p.empty());
  FT_SPEC src = Copy(p, kSOURCES[0].name);
  FT_SPEC dst = Item(base, "hd.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, FOURCC("dph5"), 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED});
  EXPECT_FALSE(fs::exists(base / "hd.dv"));
  bool logged = false;
  for (const auto &m : DrainMessages())
    if (m.text == "DFF_TRANSLATE Error" && m.where == kSOURCES[0].name && m.code == -1) logged = true;
  EXPECT_TRUE(logged) << "the refusal is logged with the source's name";
}

// FFmpeg's libraries come at the first MPEG source: without them the source neither describes
// nor transfers, nothing is written, and the program goes on; once they are there the same
// source transfers.
TEST_F(MpegTranslate, WithoutFFmpegsLibrariesAnMpegSourceFailsAndLaterTransfersOnceTheyAreThere) {
  MOVIES_NEED_TOOLS();
  const fs::path p = make_source(kSOURCES[0]);
  ASSERT_FALSE(p.empty());
  static std::vector<std::string> reported;
  reported.clear();
  AV_SET_REPORT_PROC([](const char *text, const std::string &why) { reported.push_back(std::string(text) + " - " + why); });
  AV_SET_OPEN_PROC([](const char *file, std::string *why) -> void * {
    if (std::string(file).rfind("libavformat", 0) == 0) {
      *why = std::string(file) + ": cannot open shared object file";
      return nullptr;
    }
    return AV_OPEN_LIBRARY(file, why);
  });
  FT_SPEC src = Copy(p, kSOURCES[0].name);
  DEF_DATADESCRIPTION d{};
  EXPECT_FALSE(DFF_DESCRIBE(&src, 0, &d));
  FT_SPEC dst = Item(base, "none.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED});
  EXPECT_FALSE(fs::exists(base / "none.dv"));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("libavformat"), std::string::npos) << reported[0];
  DrainMessages();

  AV_SET_OPEN_PROC(nullptr);
  AV_SET_REPORT_PROC(nullptr);
  const fs::path out = TranslateInto(p, "again.mpg", "again.dv", 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(fs::file_size(out), u64(kSOURCES[0].frames) * 144000u);
}

// Raw DV of one variant read in another: decoded and encoded again, or, when it already is
// that variant, copied as it stands.
struct DvSourceCase {
  const char *pixels;    // the source's picture layout: consumer DV, DVCPRO, DVCPRO50 at 625/50
  u32 asked;
  u32 subformat;
  u32 frameBytes;
  const char *refPixels;  // ffmpeg's encode of the source in the variant asked
};

const DvSourceCase kDV_SOURCE_CASES[] = {
    {"yuv422p", FOURCC("sd50"), FOURCC("sd50"), 144000, "yuv420p"},
    {"yuv411p", FOURCC("dp55"), FOURCC("dp55"), 288000, "yuv422p"},
    {"yuv420p", FOURCC("dp26"), FOURCC("dp25"), 144000, "yuv411p"},
};

fs::path make_dv_source(const char *pixels) {
  const fs::path p = media_test::fixture_dir() / (std::string("variant_") + pixels + ".dv");
  return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi",
                                   "-i", media_test::audio_source(48000), "-t", "0.48", "-pix_fmt", pixels, "-c:v",
                                   "dvvideo", "-c:a", "pcm_s16le", "-ac", "2", "-f", "dv", "-y"})
             ? p
             : fs::path();
}

TEST_F(MpegTranslate, RawDvOfOneVariantIsReadInAnother) {
  MOVIES_NEED_TOOLS();
  constexpr u64 kFrames = 12;
  for (const DvSourceCase &c : kDV_SOURCE_CASES) {
    SCOPED_TRACE(std::string(c.pixels) + " as " + four(c.asked));
    const fs::path p = make_dv_source(c.pixels);
    ASSERT_FALSE(p.empty());
    const fs::path out = TranslateInto(p, "source.dv", "out.dv", c.asked);
    ASSERT_FALSE(out.empty()) << "the transfer ended done";
    EXPECT_EQ(fs::file_size(out), u64(c.frameBytes) * kFrames);
    FT_SPEC written = Item(base, "out.dv");
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&written, 0, &d));
    EXPECT_EQ(d.subFormat, c.subformat);
    EXPECT_EQ(d.frames, kFrames);
    expect_sound_of(p, out);
    const fs::path reference = base / "ref.dv";
    ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-pix_fmt", c.refPixels, "-c:v",
                                                 "dvvideo", "-an", "-f", "dv", "-y", reference.string()}));
    EXPECT_GE(psnr(out, reference), 35.0) << "the pictures are ffmpeg's DV encode's";
  }
  // Already the variant asked: the frames as they stand.
  const fs::path p = make_dv_source("yuv422p");
  ASSERT_FALSE(p.empty());
  const fs::path same = TranslateInto(p, "same.dv", "same_out.dv", FOURCC("dp56"));
  ASSERT_FALSE(same.empty()) << "the transfer ended done";
  EXPECT_EQ(vexa_test::read_file(same), vexa_test::read_file(p));
}

// Wrapped outputs are written on the root volume, where the aliases hold the paths ffmpeg follows.
class MpegWrap : public dff_test::MediaFsTest {
 protected:
  dff_test::Recorder rec;
  void SetUp() override {
    MediaFsTest::SetUp();
    base = tmp / "tree";
    fs::create_directories(base / "out");
    QT_INIT();
  }
  void TearDown() override {
    EXPECT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { PumpAll(); }));
    MediaFsTest::TearDown();
  }
  void PumpAll() {
    Pump();
    _QX_FS_FILE_WAIT_DONE(1000);
    _QX_QT_IDLE(nullptr);
  }
  s32 Transfer(const fs::path &source, const std::string &name, u32 format) {
    return dff_test::transfer_to_end(rec, Item(source.parent_path(), source.filename().string()),
                                     Item(base / "out", name), format, [this] { PumpAll(); });
  }
};

TEST_F(MpegWrap, SourcesBecomeReferenceMoviesAndWrapsWithSeparateSound) {
  MOVIES_NEED_TOOLS();
  for (const Source &s : kSOURCES) {
    SCOPED_TRACE(s.name);
    const fs::path made = make_source(s);
    ASSERT_FALSE(made.empty());
    const fs::path p = base / s.name;
    fs::copy_file(made, p, fs::copy_options::overwrite_existing);
    const std::string stem = fs::path(s.name).stem().string() + (s.pal ? "_p" : "_n");

    // The reference movie into the DV file, its sound inside the frames.
    ASSERT_EQ(Transfer(p, stem + "_r.mov", kDEF_FF_WRAPPED | 0x100), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(counted_pictures(base / "out" / (stem + "_r.mov")), long(s.frames));
    expect_sound_of(p, base / "out" / (stem + "_r.mov"));

    // The wrap with its sound in two mono AIFF files.
    ASSERT_EQ(Transfer(p, stem + "_w.mov", kDEF_FF_WRAPPED | 0x102), kDFF_MSG_TRANSFER_DONE);
    EXPECT_EQ(counted_pictures(base / "out" / (stem + "_w.mov")), long(s.frames));
    EXPECT_TRUE(fs::exists(base / "out" / (stem + "_w1.aif")));
    EXPECT_TRUE(fs::exists(base / "out" / (stem + "_w2.aif")));
  }
}

}  // namespace
