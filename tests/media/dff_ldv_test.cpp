// The Leitch DV driver: files from a small writer of the tests (ffmpeg's PAL DV frames with
// audio of the tests' own beside them), described, read frame by frame with the audio put
// into the DV frames (ffmpeg decodes it back), growing and malformed files, a frame past 4 GB
// in a sparse file, and a transfer into raw DV.
#include "dff_ldv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_fixture.h"
#include "dff_transfer.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
namespace fs = std::filesystem;

constexpr u32 kPAL = 144000;
constexpr u32 kPAIRS = 1920;            // 48 kHz at 25 frames a second
constexpr u32 kAUDIO = kPAIRS * 4;      // two channels of 16 bits
// A record is 60 bytes, the DV frame, 60 more bytes and the sound: 144000 + 7680 + 120 = 151800.
// Record n therefore starts at 180 + n * 151800, behind the 180 bytes of headers.
constexpr u64 kSTRIDE = kPAL + kAUDIO + 120;

void le32_at(std::string &s, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// The two channels of frame n: ramps that differ per channel and per frame.
s16 sample(u64 n, u32 i, int channel) { return s16((n * 977 + i * 13 + u32(channel) * 5003) % 30000 - 15000); }

// The tests depend on three fields: the magic at 0, the header size 60 at 12 and the frame count
// at 92. The count is stored as given, so it can differ from the records that follow.
std::string headers(u32 frames) {
  std::string h(180, '\0');
  h.replace(0, 6, "LEITCH");
  le32_at(h, 12, 60);
  le32_at(h, 92, frames);
  return h;
}

// The sound is planar and little-endian: 3840 bytes of the first channel, then 3840 of the second.
// Pair i of channel c lies at c * 3840 + 2 * i.
std::string record(const std::string &dv, u64 n) {
  std::string r(60, '\0');
  r += dv;
  r.append(60, '\0');
  std::string audio(kAUDIO, '\0');
  for (u32 i = 0; i < kPAIRS; ++i)
    for (int c = 0; c < 2; ++c) {
      const u16 v = u16(sample(n, i, c));
      audio[size_t(c) * kAUDIO / 2 + 2 * i] = char(v & 0xFF);
      audio[size_t(c) * kAUDIO / 2 + 2 * i + 1] = char(v >> 8);
    }
  return r + audio;
}

class DffLdv : public DffTest {
 protected:
  // Stays empty without the tools. Leitch divides by its size, so a test has to pass
  // MOVIES_NEED_TOOLS before it builds a file.
  std::vector<std::string> frames;

  void SetUp() override {
    DffTest::SetUp();
    if (!movies_test::have_tools()) return;
    frames = media_test::split_frames(vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0])), kPAL);
  }
  // Past the end of the fixture the pictures repeat, but the sound is made from n itself, so two
  // records with one picture still differ.
  std::string Leitch(u32 frames_in_header, size_t records) {
    std::string f = headers(frames_in_header);
    for (size_t n = 0; n < records; ++n) f += record(frames[n % frames.size()], n);
    return f;
  }
  // Clearing the record first makes entry 0 the answer to this read. A refused read and one that
  // is not answered in time both give an empty string.
  std::string ReadFrame(DFF_FILE *f, u64 n) {
    rec.heard.clear();
    if (!DFF_READ_SAMPLES(f, n, 1, 0, 0, 0)) return "";
    if (!WaitFor(kDFF_MSG_SAMPLES_READ)) return "";
    return rec.Of(kDFF_MSG_SAMPLES_READ)[0].data;
  }
  // ffmpeg's decode of the audio a raw DV file holds.
  std::vector<s16> Audio(const std::string &dv_bytes) {
    const fs::path p = base / "probe.dv";
    vexa_test::write_file(p, dv_bytes);
    std::vector<s16> out;
    EXPECT_TRUE(media_test::ffmpeg_audio(p, &out));
    return out;
  }
  // Interleaved by pair, the order in which ffmpeg writes its samples, while record() stores the
  // channels one after the other.
  static std::vector<s16> Expected(u64 first, u64 count) {
    std::vector<s16> out;
    for (u64 n = first; n < first + count; ++n)
      for (u32 i = 0; i < kPAIRS; ++i)
        for (int c = 0; c < 2; ++c) out.push_back(sample(n, i, c));
    return out;
  }
};

TEST_F(DffLdv, DescribesAsDvWithTwoChannelsOf48kHz) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *what;
    size_t records;
    bool growing;
  };
  // The frame count comes from the header in both cases: nine records under a header of ten still
  // describe ten frames, and only the message tells them apart.
  for (const Case &c : {Case{"complete", 10, false}, Case{"cut after 9 frames", 9, true}}) {
    SCOPED_TRACE(c.what);
    const std::string file = Leitch(10, c.records);
    if (!c.growing) { EXPECT_EQ(file.size(), 1518180u); }
    DrainMessages();
    FT_SPEC spec = File("clip.ldv", file);
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(d.dataFormat, kDEF_DF_DV);
    EXPECT_EQ(d.subFormat, kDEF_SF_DV_SD50);
    EXPECT_EQ(d.frames, 10u);
    EXPECT_EQ(d.duration.total, 10u);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), 48000u);
    EXPECT_EQ(d.audioBytesPerFrame, kAUDIO);
    EXPECT_EQ(HasMessage(DrainMessages(), "[DFF] File still growing"), c.growing);
  }
}

TEST_F(DffLdv, MalformedFilesAreNotDescribed) {
  MOVIES_NEED_TOOLS();
  std::string wrong_header = Leitch(2, 2);
  le32_at(wrong_header, 12, 0);
  std::string lower = Leitch(2, 2);
  lower.replace(0, 6, "leitch");
  // The last case holds 100000 bytes where the first DV frame ends at 180 + 60 + 144000 = 144240.
  // Unlike the file cut after nine frames, it has no whole record to describe.
  const std::pair<const char *, std::string> cases[] = {
      {"header size 0", wrong_header},
      {"lower-case magic", lower},
      {"only the headers", headers(3)},
      {"179 bytes", headers(3).substr(0, 179)},
      {"cut inside the first frame", Leitch(1, 1).substr(0, 100000)},
  };
  for (const auto &[what, content] : cases) {
    SCOPED_TRACE(what);
    DrainMessages();
    FT_SPEC spec = File("bad.ldv", content);
    EXPECT_FALSE(DFF_DESCRIBE(&spec, 0, nullptr));
  }
}

TEST_F(DffLdv, FramesComeWithTheirAudioInside) {
  MOVIES_NEED_TOOLS();
  FT_SPEC spec = File("clip.ldv", Leitch(6, 6));
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(f, nullptr);
  // Out of order, so that each position has to be worked out from n. The sound depends on n and
  // shows a read from the wrong record.
  for (u64 n : {u64(2), u64(0), u64(5)}) {
    SCOPED_TRACE(n);
    const std::string got = ReadFrame(f, n);
    ASSERT_EQ(got.size(), kPAL);
    EXPECT_EQ(Audio(got), Expected(n, 1)) << "ffmpeg's decode of the frame's audio";
  }
  EXPECT_EQ(ReadFrame(f, 6), "") << "no record past the end";
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
}

TEST_F(DffLdv, AFramePast4GBIsReadFromItsOwnPlace) {
  MOVIES_NEED_TOOLS();
  // Frame n = 28300 starts past 2^32: a 32-bit position would land inside frame 11.
  constexpr u64 kFar = 28300;
  // 180 + 28300 * 151800 = 4295940180, which is 972884 more than 2^32.
  ASSERT_GT(180 + kFar * kSTRIDE, u64(1) << 32);
  const fs::path p = base / "huge.ldv";
  {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string first = headers(u32(kFar + 1)) + record(frames[0], 0);
    const std::string far = record(frames[3], kFar);
    ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    // Only the first and the last record are written. The hole between them reads as zeros and
    // takes little disk space.
    ASSERT_EQ(::pwrite(fd, far.data(), far.size(), off_t(180 + kFar * kSTRIDE)), ssize_t(far.size()));
    ::close(fd);
  }
  FT_SPEC spec = Item(base, "huge.ldv");
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->desc.frames, kFar + 1);
  const std::string got = ReadFrame(f, kFar);
  ASSERT_EQ(got.size(), kPAL);
  EXPECT_EQ(Audio(got), Expected(kFar, 1));
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  fs::remove(p);
}

TEST_F(DffLdv, ATransferIntoRawDvCarriesVideoAndAudio) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = File("clip.ldv", Leitch(7, 7));
  FT_SPEC dst = Item(base, "out.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitFor(kDFF_MSG_TRANSFER_DONE));
  // The end message alone does not show that the files are closed, so the output is read only once
  // the open count is 0.
  ASSERT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, [this] { Pump(); }));
  const std::string out = Read("out.dv");
  ASSERT_EQ(out.size(), 7u * kPAL);
  EXPECT_EQ(Audio(out), Expected(0, 7));
  // The video is the source's: ffmpeg's frames of the copy and of the original DV.
  const fs::path orig = base / "orig.dv";
  std::string joined;
  // The same choice of frames as in Leitch(7, 7). The files themselves cannot be compared, because
  // the transfer puts other sound into the DV frames.
  for (u64 n = 0; n < 7; ++n) joined += frames[n % frames.size()];
  vexa_test::write_file(orig, joined);
  const auto a = media_test::video_md5s(orig, "dv");
  // Two failed decodes would both be empty and compare equal.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(media_test::video_md5s(base / "out.dv", "dv"), a);
}

}  // namespace
