// MPEG program and transport streams that ffmpeg wrote, PAL and NTSC with MP2 and AC-3 sound:
// described with their own frame count, rate and sound, and translated into raw DV, whose
// frames, sound and pictures are held against ffmpeg's own decode and DV encode of the source.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "def_fileformats.h"
#include "dff_fixture.h"
#include "dff_mpg.h"
#include "dff_transfer.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;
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

// ffmpeg's decode of the sound, at 48 kHz stereo as the DV frames carry it.
std::vector<s16> decoded_sound(const fs::path &p) {
  std::string pcm;
  std::vector<s16> out;
  if (!movies_test::run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-map", "0:a:0", "-ar", "48000", "-ac", "2",
                                        "-f", "s16le", "-"},
                             &pcm))
    return out;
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
};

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
    rec.heard.clear();
    FT_SPEC src = Copy(p, s.name);
    const std::string out_name = std::string(s.name) + ".dv";
    FT_SPEC dst = Item(base, out_name);
    ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_DONE});
    const fs::path out = base / out_name;
    const u64 frame = s.pal ? 144000 : 120000;
    EXPECT_EQ(fs::file_size(out), frame * u64(s.frames)) << "every picture a frame";

    const std::vector<s16> want = decoded_sound(p), got = decoded_sound(out);
    ASSERT_FALSE(want.empty());
    ASSERT_GE(got.size() + 2 * 1602, want.size()) << "the sound is all there";
    int best = 1 << 16;
    for (int shift = -1; shift <= 1; ++shift) best = std::min(best, largest_difference(want, got, shift));
    EXPECT_LE(best, 1) << "the sound is ffmpeg's decode within a sample of offset";

    const fs::path reference = base / (std::string(s.name) + ".ref.dv");
    ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-target",
                                                 s.pal ? "pal-dv" : "ntsc-dv", "-y", reference.string()}));
    EXPECT_GE(psnr(out, reference), 35.0) << "the pictures are ffmpeg's DV encode's";
  }
}

}  // namespace
