// The AIFF driver through the media-file object: describing ffmpeg's AIFF and AIFF-C files
// and hand-made ones (odd chunks, compression types, bad forms, cut files), the header bytes
// of a written file, ffprobe and ffmpeg reading what we wrote, and the extended rates.
#include "dff_aiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_fixture.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
using media_test::AiffVariant;
using media_test::kAIFF_VARIANTS;
namespace fs = std::filesystem;

// Extended rates written out by hand: sign and exponent, then the 64-bit mantissa.
std::string x80(u16 exponent, u16 top) {
  std::string s(10, '\0');
  bytes::put_u16_be(reinterpret_cast<u8 *>(s.data()), exponent);
  bytes::put_u16_be(reinterpret_cast<u8 *>(s.data()) + 2, top);
  return s;
}
// With exponent 0x400E the top mantissa word is the rate itself. One exponent less halves it and
// one more doubles it, which is how 22050 shares 0xAC44 with 44100 and 96000 shares 0xBB80 with
// 48000.
const std::string k44100 = x80(0x400E, 0xAC44);
const std::string k48000 = x80(0x400E, 0xBB80);
const std::string k22050 = x80(0x400D, 0xAC44);
const std::string k96000 = x80(0x400F, 0xBB80);

// Wraps a body as an IFF chunk: id, big-endian size, body. An odd body gets one zero pad byte that
// the size leaves out, so "odd" is stored with size 3 but takes 12 bytes in the file.
std::string chunk(const char *id, const std::string &body) {
  bytes::Writer w;
  w.bytes(id, 4);
  w.u32_be(u32(body.size()));
  w.bytes(body);
  if (body.size() & 1) w.u8_(0);
  return std::string(w.data().begin(), w.data().end());
}
// Builds a COMM chunk. Without a type the body has the 18 bytes of plain AIFF (2 + 4 + 2 + 10);
// with one it has the 24 bytes of AIFF-C. The rate must be the 10 bytes that x80 returns.
std::string comm(u16 channels, u32 frames, u16 bits, const std::string &rate, const char *type = nullptr) {
  bytes::Writer w;
  w.u16_be(channels);
  w.u32_be(frames);
  w.u16_be(bits);
  w.bytes(rate);
  // AIFF-C puts a compression name after the type. The two zero bytes are a name of length zero
  // and the pad that keeps the body even.
  if (type) {
    w.bytes(type, 4);
    w.u8_(0);
    w.u8_(0);
  }
  return chunk("COMM", std::string(w.data().begin(), w.data().end()));
}
// Puts finished chunks into a FORM. Its size counts the four type bytes and the chunks but not the
// eight bytes of "FORM" and the size field, so it is the file size less 8.
std::string form(const char *type, const std::string &chunks) {
  bytes::Writer w;
  w.bytes("FORM", 4);
  w.u32_be(u32(4 + chunks.size()));
  w.bytes(type, 4);
  w.bytes(chunks);
  return std::string(w.data().begin(), w.data().end());
}
// The sound data follows eight bytes that hold the offset and the block size, both zero here, so
// ssnd(4) has a chunk size of 12.
std::string ssnd(u32 data_bytes) { return chunk("SSND", std::string(8 + data_bytes, '\0')); }

// Fixture for the tests that go through a file object. Durations are counted in frames of the
// current SMPTE format, which outlives a test, so SetUp puts it back to 25 frames before each one.
class DffAiff : public DffTest {
 protected:
  void SetUp() override {
    DffTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
  }
  // Writes the content to a file and describes it. The result goes out through ok, and d starts
  // zeroed so that a failing case can check that no data format was filled in.
  DEF_DATADESCRIPTION Describe(const std::string &content, bool *ok) {
    FT_SPEC spec = File("t.aif", content);
    DEF_DATADESCRIPTION d{};
    *ok = DFF_DESCRIBE(&spec, 0, &d);
    return d;
  }
  // Writes the blocks through the object with the description given; closes.
  void Write(const std::string &name, const DEF_DATADESCRIPTION &desc, const std::vector<std::string> &blocks) {
    // The object is opened without the sync flag, so the helper waits for the opened message
    // before it sets the description, and sets that before the first block. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    FT_SPEC out = Item(base, name);
    DFF_FILE *w = DFF_NEW(&out, kDEF_FF_AIFF, 0, RecordingHook, &rec);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
    ASSERT_TRUE(DFF_SET_PROPERTY(w, kDFF_PROP_DESC, &desc));
    for (const std::string &b : blocks) {
      // The object gets a copy, so the caller's blocks stay as they were for the later comparison
      // with the file. The copy lives for one turn of the loop only.
      std::string copy = b;
      ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(w, copy.data(), u32(copy.size()), 0, nullptr, 0, nullptr));
    }
    // The tests read the file as soon as this helper returns, so they depend on the immediate
    // close having written the last samples and the final header.
    ASSERT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));
  }
};

// Fills only the fields that a writer of sound needs and leaves the rest zero. A sample format of
// 0 leads to a plain big-endian AIFF file in these tests; kDEF_SAMPLES_LITTLE_ENDIAN leads to
// AIFF-C.
DEF_DATADESCRIPTION audio_desc(u32 rate, u16 channels, u16 bits, u32 sample_format, u32 samples_per_frame) {
  DEF_DATADESCRIPTION d{};
  d.mediaClass = kDEF_CLASS_AUDIO;
  d.dataFormat = kDEF_DF_AUDIO;
  d.sampleRate = DEF_RATE(rate);
  d.channels = channels;
  d.bits = bits;
  d.sampleFormat = sample_format;
  d.samplesPerFrame = samples_per_frame;
  return d;
}

// Blocks of big-endian 16-bit stereo samples that differ from block to block.
std::vector<std::string> blocks_16(int count, int frames_per_block, bool little_endian = false) {
  // One frame is four bytes, two channels of 16 bits. The generator starts from a fixed seed and
  // runs on across the blocks, so blocks within a call differ while two calls with the same sizes
  // give the same sample values.
  std::vector<std::string> out;
  u32 n = 12345;
  for (int b = 0; b < count; ++b) {
    std::string s(size_t(frames_per_block) * 4, '\0');
    for (size_t i = 0; i < s.size(); i += 2) {
      n = n * 1103515245u + 12345u;
      // The upper half is taken because the low bits of such a generator repeat after a short
      // period. The 32-bit product is meant to wrap.
      const u16 v = u16(n >> 16);
      auto *p = reinterpret_cast<u8 *>(s.data() + i);
      little_endian ? bytes::put_u16_le(p, v) : bytes::put_u16_be(p, v);
    }
    out.push_back(s);
  }
  return out;
}

// Strings the blocks together in writing order, which is what the sound data of the written file
// must equal.
std::string joined(const std::vector<std::string> &blocks) {
  std::string s;
  for (const auto &b : blocks) s += b;
  return s;
}

TEST_F(DffAiff, DescribeGivesFormatRateChannelsAndFrameCountOfFfmpegFiles) {
  MOVIES_NEED_TOOLS();
  for (const AiffVariant &v : kAIFF_VARIANTS) {
    SCOPED_TRACE(v.name);
    fs::path p = media_test::aiff_fixture(v);
    ASSERT_FALSE(p.empty());
    FT_SPEC spec = Copy(p, std::string(v.name) + ".aif");
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(d.mediaClass, kDEF_CLASS_AUDIO);
    EXPECT_EQ(d.dataFormat, kDEF_DF_AUDIO);
    // Uncompressed big-endian sound is expected in a plain AIFF form; any other sample format
    // needs the AIFF-C form, which has a field to name it.
    EXPECT_EQ(d.subFormat, v.sampleFormat == FOURCC("NONE") ? FOURCC("AIFF") : FOURCC("AIFC"));
    EXPECT_EQ(d.sampleFormat, v.sampleFormat);
    EXPECT_EQ(d.channels, v.channels);
    EXPECT_EQ(d.bits, v.bits);
    EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), u32(v.sampleRate));
    // The length is kept as text and the product is a double that can fall just short of a whole
    // number, so it is rounded, not cut.
    const u64 frames = u64(std::llround(std::stod(v.seconds) * v.sampleRate));
    EXPECT_EQ(d.frames, frames);
    // One second of 48000 Hz 16-bit stereo gives 48000 * 2 * 2 + 8 = 192008. The 8 are the offset
    // and block size fields, which the chunk size includes.
    EXPECT_EQ(d.totalBytes, frames * v.channels * (v.bits / 8) + 8) << "the SSND chunk's size";
    EXPECT_EQ(d.duration.total, u32(std::stod(v.seconds) * 25)) << "in frames of the 25-frame format";
    EXPECT_EQ(d.contentFlags, v.channels == 2 ? kDEF_CONTENT_AUDIO_STEREO : kDEF_CONTENT_AUDIO_FIRST);
  }
}

TEST_F(DffAiff, HandMadeHeadersAreWalkedChunkByChunk) {
  // Here rate is the packed sampleRate field, with whole hertz in the upper 16 bits: 22050 is
  // 0x5622, hence 0x56220000. The duration is in 25ths of a second.
  struct Case {
    const char *what;
    std::string file;
    u32 subFormat, sampleFormat;
    u64 rate, frames, duration;
  };
  // The frame count must come from COMM, as the sound chunks are far too short for it: 441000
  // frames stand beside 16 data bytes. At 44100 Hz they last 10 s, or 250 frames. The ima4 case
  // gives 64000 / 48000 * 25 = 33.3, cut to 33. A walker that forgot the pad byte after the
  // three-byte NAME body would look for COMM one byte too early.
  const Case cases[] = {
      {"44.1 kHz, 441000 frames", form("AIFF", comm(2, 441000, 16, k44100) + ssnd(16)), FOURCC("AIFF"),
       FOURCC("NONE"), DEF_RATE(44100), 441000, 250},
      {"22050 Hz", form("AIFF", comm(1, 22050, 16, k22050) + ssnd(4)), FOURCC("AIFF"), FOURCC("NONE"), 0x56220000u,
       22050, 25},
      {"an odd chunk before COMM", form("AIFF", chunk("NAME", "odd") + comm(1, 48000, 16, k48000) + ssnd(2)),
       FOURCC("AIFF"), FOURCC("NONE"), DEF_RATE(48000), 48000, 25},
      {"AIFC ima4", form("AIFC", chunk("FVER", "\xA2\x80\x51\x40") + comm(2, 64000, 16, k48000, "ima4") + ssnd(8)),
       FOURCC("AIFC"), FOURCC("ima4"), DEF_RATE(48000), 64000, 33},
      {"96 kHz keeps its rate", form("AIFF", comm(2, 96000, 24, k96000) + ssnd(6)), FOURCC("AIFF"), FOURCC("NONE"),
       DEF_RATE(96000), 96000, 25},
      {"a rate of 0 counts as 44100", form("AIFF", comm(2, 44100, 16, std::string(10, '\0')) + ssnd(4)),
       FOURCC("AIFF"), FOURCC("NONE"), DEF_RATE(44100), 44100, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = false;
    DEF_DATADESCRIPTION d = Describe(c.file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(d.subFormat, c.subFormat);
    EXPECT_EQ(d.sampleFormat, c.sampleFormat);
    EXPECT_EQ(d.sampleRate, c.rate);
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(d.duration.total, c.duration);
  }
  bool ok = false;
  // This form has no SSND chunk at all, so COMM alone must be enough for a description.
  DEF_DATADESCRIPTION d = Describe(form("AIFF", comm(2, 1, 16, k96000)), &ok);
  ASSERT_TRUE(ok);
  u8 stored[kDEF_DATADESCRIPTION_SIZE];
  // 96000 is 0x17700, one bit more than the 16 whole-hertz bits of the stored field. What is left,
  // 0x7700, would read as 30464 Hz, so decoding has to bring the lost bit back.
  DEF_DATADESCRIPTION_ENCODE(&d, stored);
  DEF_DATADESCRIPTION back{};
  DEF_DATADESCRIPTION_DECODE(stored, &back);
  EXPECT_EQ(back.sampleRate, DEF_RATE(96000)) << "the stored field holds 0x77000000 and reads back as 96 kHz";
}

TEST_F(DffAiff, TruncatedEmptyAndMalformedFilesGiveAClearError) {
  // The FORM header takes bytes 0 to 11 and COMM bytes 12 to 37. A cut at 10 therefore ends before
  // the form type is complete, and a cut at 30 ends two bytes into the rate.
  const std::string good = form("AIFF", comm(2, 48000, 16, k48000) + ssnd(4));
  struct Case {
    const char *what;
    std::string file;
  };
  // The JUNK case guards the step to the next chunk. Its body starts at byte 20, and 20 +
  // 0xFFFFFFF0 wraps to 4 in 32 bits, so a sum of that width would send the walk backwards in
  // place of past the end.
  const Case cases[] = {
      {"empty", ""},
      {"cut in the FORM header", good.substr(0, 10)},
      {"cut inside COMM", good.substr(0, 30)},
      {"a FORM that is no AIFF", form("WAVE", comm(2, 48000, 16, k48000))},
      {"no COMM", form("AIFF", ssnd(4))},
      {"COMM without bits", form("AIFF", comm(2, 48000, 0, k48000))},
      {"a chunk size past the end", form("AIFF", std::string("JUNK\xFF\xFF\xFF\xF0", 8) + comm(2, 1, 16, k48000))},
      {"no FORM first", comm(2, 48000, 16, k48000) + ssnd(4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the log, so that the message looked for below can only come from this case.
    DrainMessages();
    bool ok = true;
    DEF_DATADESCRIPTION d = Describe(c.file, &ok);
    EXPECT_FALSE(ok);
    // A failed describe must leave the zeroed description without a data format.
    EXPECT_EQ(d.dataFormat, 0u);
    EXPECT_TRUE(HasMessage(DrainMessages(), "Incorrect File Format"));
  }
}

TEST_F(DffAiff, AWrittenFileHasTheExactHeaderAndFfmpegReadsItBack) {
  MOVIES_NEED_TOOLS();
  // 25 blocks of 1920 frames make 48000 frames, one second, and 192000 bytes of samples.
  const auto blocks = blocks_16(25, 1920);
  Write("out.aif", audio_desc(48000, 2, 16, 0, 1920), blocks);
  const std::string file = Read("out.aif");
  ASSERT_EQ(file.size(), 54u + 192000);
  // The header is 12 bytes of FORM, 26 of COMM and 16 of SSND. The FORM size is 192000 + 54 - 8 =
  // 192046, or 0x2EE2E, and the SSND size is 192000 + 8, or 0x2EE08. Lengths are given to the
  // string constructors because the literals contain zero bytes.
  const std::string header = "FORM" + std::string("\x00\x02\xEE\x2E", 4) + "AIFF" + "COMM" +
                             std::string("\x00\x00\x00\x12\x00\x02\x00\x00\xBB\x80\x00\x10", 12) + k48000 + "SSND" +
                             std::string("\x00\x02\xEE\x08\x00\x00\x00\x00\x00\x00\x00\x00", 12);
  ASSERT_EQ(header.size(), 54u);
  EXPECT_EQ(file.substr(0, 54), header) << "FORM 192046, COMM 48000 frames, SSND 192008";
  EXPECT_TRUE(file.substr(54) == joined(blocks)) << "the samples follow the header";

  const auto streams = movies_test::probe(base / "out.aif");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].codec, "pcm_s16be");
  EXPECT_NEAR(streams[0].duration, 1.0, 1e-6);
  std::string pcm;
  // Raw s16be output has the byte order of the blocks, so the two can be compared without
  // conversion.
  ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", (base / "out.aif").string(), "-f", "s16be", "-"}, &pcm));
  EXPECT_TRUE(pcm == joined(blocks)) << "ffmpeg decodes what was written";
  std::string rate;
  ASSERT_TRUE(movies_test::run_tool(
      "ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", (base / "out.aif").string()},
      &rate));
  EXPECT_EQ(rate, "48000,2\n");

  // Messages: the header is rewritten after the first write; its end marks the file ready.
  const auto m = rec.Messages();
  // Guards the indexing below, which takes the first two and the last two messages.
  ASSERT_GE(m.size(), 6u);
  EXPECT_EQ(std::vector<s32>(m.begin(), m.begin() + 2), (std::vector<s32>{10, 1}));
  // The header is written more than once, yet the file may be reported ready only one time.
  EXPECT_EQ(rec.Count(kDFF_MSG_READY), 1u);
  EXPECT_EQ(rec.Count(kDFF_MSG_SAMPLES_WRITTEN), 25u);
  EXPECT_EQ(m.back(), kDFF_MSG_CLOSED);
  EXPECT_EQ(m[m.size() - 2], kDFF_MSG_WRITE_HEADER) << "the closing header rewrite";

  DEF_DATADESCRIPTION d{};
  const FT_SPEC back = Item(base, "out.aif");
  ASSERT_TRUE(DFF_DESCRIBE(&back, 0, &d));
  EXPECT_EQ(d.frames, 48000u);
  EXPECT_EQ(d.duration.total, 25u);
}

TEST_F(DffAiff, ALittleEndianWriterMakesAnAifcFileFfmpegReads) {
  MOVIES_NEED_TOOLS();
  // Ten blocks of 1920 frames make 19200 frames and 76800 bytes, already in little-endian order.
  const auto blocks = blocks_16(10, 1920, true);
  Write("sowt.aif", audio_desc(48000, 2, 16, kDEF_SAMPLES_LITTLE_ENDIAN, 1920), blocks);
  const std::string file = Read("sowt.aif");
  // The name is a Pascal string with its length in the first byte. Asking the driver for it keeps
  // the sizes below right if the wording changes.
  Str255 name;
  DFF_AIFF_COMPRESSION_NAME(kDEF_SAMPLES_LITTLE_ENDIAN, name);
  // Length byte plus characters, rounded up to an even count: a name of 3 takes (1 + 3 + 1) & ~1 =
  // 4 bytes, and a name of 4 takes 6.
  const u32 padded = (1u + name[0] + 1u) & ~1u;
  // FORM header, FVER chunk, COMM chunk header, the 18 plain COMM bytes, the compression type, the
  // padded name, and the SSND header with its offset and block size.
  const u32 header = 12 + 12 + 8 + 18 + 4 + padded + 16;
  ASSERT_EQ(file.size(), header + 76800u);
  bytes::Reader r(file);
  EXPECT_EQ(r.u32_be(), FOURCC("FORM"));
  // 46 is the plain AIFF header of 54 bytes less the 8 that a FORM size leaves out. The version
  // chunk adds 12, the compression type 4, and the name its padded length.
  EXPECT_EQ(r.u32_be(), 76800u + 46 + 12 + 4 + padded) << "grown by the header extra";
  EXPECT_EQ(r.u32_be(), FOURCC("AIFC"));
  EXPECT_EQ(r.u32_be(), FOURCC("FVER"));
  EXPECT_EQ(r.u32_be(), 4u);
  EXPECT_EQ(r.u32_be(), kDFF_AIFC_VERSION);
  EXPECT_EQ(r.u32_be(), FOURCC("COMM"));
  EXPECT_EQ(r.u32_be(), 18u + 4 + padded);
  EXPECT_EQ(r.u16_be(), 2);
  EXPECT_EQ(r.u32_be(), 19200u);
  EXPECT_EQ(r.u16_be(), 16);
  // Steps over the ten bytes of the extended rate to reach the compression type.
  r.skip(10);
  EXPECT_EQ(r.u32_be(), FOURCC("sowt"));
  std::string pcm;
  ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", (base / "sowt.aif").string(), "-f", "s16le", "-"}, &pcm));
  EXPECT_TRUE(pcm == joined(blocks));
  DEF_DATADESCRIPTION d{};
  const FT_SPEC back = Item(base, "sowt.aif");
  ASSERT_TRUE(DFF_DESCRIBE(&back, 0, &d));
  EXPECT_EQ(d.sampleFormat, kDEF_SAMPLES_LITTLE_ENDIAN);
  EXPECT_EQ(d.subFormat, FOURCC("AIFC"));
  EXPECT_EQ(d.frames, 19200u);
}

// 525/60 DV sound comes in blocks of changing length (48 kHz: 1600, then four of 1602); the
// description given with the first block names only its count.
TEST_F(DffAiff, TheHeaderCountsTheSampleFramesOfEveryBlockWhateverTheirLength) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *name;
    u32 rate;
    u16 channels;
    u32 sampleFormat;
    std::vector<int> cadence;  // sample frames of blocks 0, 1, ... repeated
    int blocks;
    u32 frames;  // what the header must say
  };
  // The stereo cadence adds up to 8008 frames in five blocks, so 30 blocks hold 48048. The mono
  // one adds up to 16016 in fifteen, so 30 hold 32032. Multiplying the first block's length by 30
  // would give 48000 and 32010, which is the mistake these cases catch.
  const Case cases[] = {
      {.name = "ntsc48 stereo", .rate = 48000, .channels = 2, .sampleFormat = 0, .cadence = {1600, 1602, 1602, 1602, 1602}, .blocks = 30, .frames = 48048},
      {.name = "ntsc32 mono sowt", .rate = 32000, .channels = 1, .sampleFormat = kDEF_SAMPLES_LITTLE_ENDIAN,
       .cadence = {1067, 1068, 1068, 1068, 1067, 1068, 1068, 1068, 1067, 1068, 1068, 1068, 1067, 1068, 1068}, .blocks = 30,
       .frames = 32032},
  };
  // Read back in 30 drop frame, the file lasts its 30 frames of 29.97.
  SMPTE_SET_FORMAT(kSMPTE_30DF);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the opened message of the previous case would satisfy the wait in Write.
    rec.heard.clear();
    std::vector<std::string> blocks;
    for (int b = 0; b < c.blocks; ++b) {
      const int n = c.cadence[std::size_t(b) % c.cadence.size()];
      // blocks_16 makes stereo frames of four bytes, so a mono block keeps only the first half of
      // them: 2134 of 4268 bytes for 1067 frames. Only sizes are compared here, so the sample
      // values and their byte order do not matter.
      blocks.push_back(blocks_16(1, n)[0].substr(0, std::size_t(n) * c.channels * 2));
    }
    // The first six characters, "ntsc48" and "ntsc32", are enough to keep the two files apart and
    // leave out the spaces.
    const std::string name = std::string(c.name).substr(0, 6) + ".aif";
    Write(name, audio_desc(c.rate, c.channels, 16, c.sampleFormat, u32(c.cadence[0])), blocks);
    movies_test::Aiff h;
    ASSERT_TRUE(movies_test::read_aiff(base / name, &h));
    EXPECT_EQ(h.frames, c.frames) << "COMM";
    // This count is of the samples alone, without the 8 bytes that the description's totalBytes
    // includes.
    EXPECT_EQ(h.dataBytes, c.frames * c.channels * 2u) << "SSND";
    std::string pcm;
    ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", (base / name).string(), "-f", "s16le", "-"}, &pcm));
    EXPECT_EQ(pcm.size(), std::size_t(c.frames) * c.channels * 2) << "ffmpeg plays every sample written";
    DEF_DATADESCRIPTION d{};
    const FT_SPEC back = Item(base, name);
    ASSERT_TRUE(DFF_DESCRIBE(&back, 0, &d));
    EXPECT_EQ(d.frames, c.frames);
    // 48048 / 48000 and 32032 / 32000 are both 1.001 s, exactly 30 frames at 30000/1001 per
    // second.
    EXPECT_EQ(d.duration.total, 30u) << "30 frames of 29.97";
  }
  SMPTE_SET_FORMAT(kSMPTE_25);
}

// Both refusals must come back as a plain false from objects that are open and otherwise in order,
// and both objects must still close normally afterwards.
TEST_F(DffAiff, AnAiffObjectNeitherReadsFramesNorWritesVideo) {
  FT_SPEC spec = File("in.aif", form("AIFF", comm(2, 48000, 16, k48000) + ssnd(4)));
  DFF_FILE *r = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(DFF_READ_SAMPLES(r, 0, 1, 0, 0, 0));
  EXPECT_TRUE(DFF_CLOSE(&r, kDFF_CLOSE_NOW));
  FT_SPEC out = Item(base, "v.aif");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_AIFF, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  char frame[16] = {};
  EXPECT_FALSE(DFF_WRITE_VIDEO_SAMPLES(w, 0, 1, frame, sizeof frame, nullptr, nullptr));
  EXPECT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));
}

TEST(DffAiffRates, ExtendedNumbersConvertBothWays) {
  struct Case {
    double value;
    std::string bytes;
  };
  // 1 shows the format at its simplest: the exponent is the bias 0x3FFF and the mantissa has only
  // its leading bit, which this format stores explicitly. Zero is ten zero bytes.
  for (const Case &c : {Case{44100, k44100}, Case{48000, k48000}, Case{22050, k22050}, Case{96000, k96000},
                        Case{0, std::string(10, '\0')}, Case{1, x80(0x3FFF, 0x8000)}}) {
    SCOPED_TRACE(c.value);
    u8 out[10];
    DFF_AIFF_DOUBLE_TO_X80(c.value, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 10), c.bytes);
    EXPECT_EQ(DFF_AIFF_X80_TO_DOUBLE(reinterpret_cast<const u8 *>(c.bytes.data())), c.value);
  }
  u8 half[10];
  // A half becomes 500 in the low 16 bits of the packed rate, not 0x8000 as it would in ordinary
  // 16.16 fixed point.
  DFF_AIFF_DOUBLE_TO_X80(22050.5, half);
  EXPECT_EQ(_DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(half), DEF_RATE(22050) | 500u) << "the fraction in thousandths";
  // An exponent of all ones marks an infinity. It falls back to 44100, as the zero rate does in
  // the header test above.
  EXPECT_EQ(_DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(reinterpret_cast<const u8 *>(x80(0x7FFF, 0x8000).data())),
            DEF_RATE(44100))
      << "an infinity is no rate";
}

}  // namespace
