// The DV frame standard against DV files ffmpeg writes (every variant it can write) and
// frames our own test writer makes: descriptions, audio taken out against ffmpeg's decode,
// audio put in and taken out again, silence, the 12-bit conversion, timecode and captions.
#include "dv_std.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "def_dataformats.h"
#include "media_fixtures.h"

namespace {

using namespace media_test;

const u8 *bytes_of(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }
u8 *bytes_of(std::string &s) { return reinterpret_cast<u8 *>(s.data()); }

// The description starts zeroed, so a field the parser leaves alone reads as 0. It comes back even
// when the call reports failure, which lets tests look at what a bad header still yields; pass
// valid to tell the two apart.
DEF_DATADESCRIPTION describe(const std::string &frame, bool *valid = nullptr) {
  DEF_DATADESCRIPTION d{};
  bool ok = DV_STD_FRAME2DATADESCRIPTION(bytes_of(frame), u32(frame.size()), &d);
  if (valid) *valid = ok;
  return d;
}

// A sample as taken out (most significant byte first) back to its value.
s16 value_of(s16 stored) {
  // Copying the bytes out and reading them most significant first gives the same value on a
  // machine of either byte order. The stored bytes 12 34 become 0x1234.
  u8 b[2];
  std::memcpy(b, &stored, 2);
  return s16(bytes::get_u16_be(b));
}

// The frame's samples as values, interleaved, 2 x samples per frame of them.
std::vector<s16> take_audio(const std::string &frame, DEF_DATADESCRIPTION *audio = nullptr) {
  DEF_DATADESCRIPTION d = describe(frame);
  // The buffer has room for the largest slot count, not for the samples: extraction fills all
  // slots of the frame, also those past samplesPerFrame. The result then keeps the leading part,
  // so 1600 samples per frame give 3200 values, and a frame without audio gives an empty vector.
  std::vector<s16> buf(kDV_STD_AUDIO_SLOTS_MAX, 0);
  DEF_DATADESCRIPTION a{};
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(frame), buf.data(), nullptr, nullptr, &d, &a);
  if (audio) *audio = a;
  std::vector<s16> out(std::size_t(2) * d.samplesPerFrame);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = value_of(buf[i]);
  return out;
}

std::string frame_of(const fs::path &p, std::size_t index = 0) {
  std::string s = vexa_test::read_file(p);
  // The first 144000 bytes are enough to learn the real frame size, even for a 288000-byte frame,
  // because the description derives it from header and pack bytes near the start. An index past
  // the last frame gives an empty string, which the callers do not check for.
  DEF_DATADESCRIPTION d = describe(s.substr(0, kDV_STD_FRAME_BYTES_50));
  auto frames = split_frames(s, d.frameBytes);
  return index < frames.size() ? frames[index] : std::string();
}

const DvVariant &variant(const std::string &name) {
  for (const DvVariant &v : kDV_VARIANTS)
    if (name == v.name) return v;
  // An unknown name marks the test as failed but still returns a real entry, so the caller never
  // holds a dangling reference.
  ADD_FAILURE() << name;
  return kDV_VARIANTS[0];
}

// ---- description ----------------------------------------------------------------------------

struct Expected {
  const char *variant;
  u32 subFormat, codec;
  u16 width, height;
  u32 frameBytes;
  float rate;
  u32 contentFlags;
  u32 sampleRate, samplesPerFrame;
};

TEST(DvStdDescribe, EveryVariantFfmpegWritesIsDescribedFromItsFirstFrame) {
  MOVIES_NEED_TOOLS();
  // Every ffmpeg frame carries a VAUX source-control pack with FS set and IL set
  // (interlaced); the 1080-line frames have FS clear. DVCPRO HD frames are 16:9.
  const u32 av = kDEF_CONTENT_VIDEO | kDEF_CONTENT_AUDIO_FIRST | kDEF_CONTENT_AUDIO_SECOND;
  // The values are those of the first frame, which matters at 29.97 frames a second: 48000 Hz
  // gives 1601.6 samples per frame on average, so 525/60 files mix 1600 and 1602. The second
  // ntsc48 frame, used further down, holds 1602. The 720p row has zeros because that variant
  // carries no sound.
  const Expected table[] = {
      {"pal48", FOURCC("sd50"), FOURCC("dvcp"), 720, 576, 144000, 25.0f, av | kDEF_CONTENT_DV_FS, 48000, 1920},
      {"pal44", FOURCC("sd50"), FOURCC("dvcp"), 720, 576, 144000, 25.0f, av | kDEF_CONTENT_DV_FS, 44100, 1764},
      {"pal32", FOURCC("sd50"), FOURCC("dvcp"), 720, 576, 144000, 25.0f, av | kDEF_CONTENT_DV_FS, 32000, 1280},
      // ffmpeg marks its 4:1:1 frames as DVCPRO (APT 1), 525/60 ones too.
      {"ntsc48", FOURCC("dp26"), FOURCC("dvc "), 720, 480, 120000, 29.97f, av | kDEF_CONTENT_DV_FS, 48000, 1600},
      {"dvcpro25pal", FOURCC("dp25"), FOURCC("dvpp"), 720, 576, 144000, 25.0f, av | kDEF_CONTENT_DV_FS, 48000, 1920},
      {"dv50pal", FOURCC("dp55"), FOURCC("dv5p"), 720, 576, 288000, 25.0f, av | kDEF_CONTENT_DV_FS, 48000, 1920},
      {"dv50ntsc", FOURCC("dp56"), FOURCC("dv5n"), 720, 480, 240000, 29.97f, av | kDEF_CONTENT_DV_FS, 48000, 1600},
      {"hd1080i50", FOURCC("dph5"), FOURCC("dvh5"), 1920, 1080, 576000, 25.0f, av | kDEF_CONTENT_16_9, 48000, 1920},
      {"hd1080i60", FOURCC("dph6"), FOURCC("dvh6"), 1920, 1080, 480000, 29.97f, av | kDEF_CONTENT_16_9, 48000, 1600},
      {"hd720p60", FOURCC("dph6"), FOURCC("dvhp"), 1280, 720, 240000, 29.97f,
       kDEF_CONTENT_VIDEO | kDEF_CONTENT_16_9 | kDEF_CONTENT_DV_FS, 0, 0},
  };
  for (const Expected &e : table) {
    SCOPED_TRACE(e.variant);
    fs::path p = dv_fixture(variant(e.variant));
    ASSERT_FALSE(p.empty());
    bool valid = false;
    DEF_DATADESCRIPTION d = describe(frame_of(p), &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(d.mediaClass, kDEF_CLASS_MUXED);
    EXPECT_EQ(d.dataFormat, kDEF_DF_DV);
    EXPECT_EQ(bytes::fourcc_text(d.subFormat), bytes::fourcc_text(e.subFormat));
    EXPECT_EQ(bytes::fourcc_text(d.codec), bytes::fourcc_text(e.codec));
    EXPECT_EQ(d.width, e.width);
    EXPECT_EQ(d.height, e.height);
    EXPECT_EQ(d.frameBytes, e.frameBytes);
    EXPECT_EQ(d.bytesPerFrame, e.frameBytes);
    // The file must divide into whole frames of the expected size. This ties the table to what
    // ffmpeg wrote, apart from what the parser says about it.
    EXPECT_EQ(vexa_test::read_file(p).size() % e.frameBytes, 0u);
    EXPECT_FLOAT_EQ(d.frameRate, e.rate);
    EXPECT_EQ(d.depth, 32);
    EXPECT_EQ(d.contentFlags, e.contentFlags) << std::hex << d.contentFlags;
    EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), e.sampleRate);
    EXPECT_EQ(d.samplesPerFrame, e.samplesPerFrame);
    if (e.sampleRate) {
      EXPECT_EQ(d.channels, 2);
      EXPECT_EQ(d.bits, 16);
      EXPECT_EQ(d.sampleFormat, kDEF_SAMPLES_DV);
      EXPECT_EQ(d.audioFlags, kDEF_AUDIO_LOCKED);
      // Two channels of two bytes make four bytes per sample pair: 1920 samples take 7680 bytes.
      EXPECT_EQ(d.audioBytesPerFrame, 4 * e.samplesPerFrame);
    }
  }
}

// A frame of our own: a valid header, the system by DSF, everything else zero.
std::string blank_frame(bool hz50, std::size_t size = 0) {
  std::string f(size ? size : (hz50 ? kDV_STD_FRAME_BYTES_50 : kDV_STD_FRAME_BYTES_60), '\0');
  // These bytes open the header block of the first sequence. In byte 3 the top bit is DSF, set for
  // 625/50 (0xBF) and clear for 525/60 (0x3F); the bit below it has to stay clear for the header
  // to be accepted.
  f[0] = 0x1F;
  f[1] = 0x07;
  f[3] = char(hz50 ? 0xBF : 0x3F);
  return f;
}

void set_dvcpro(std::string &f, bool hz50, u8 signal_type, u8 aspect) {
  // The low three bits of these bytes are the track and application ids; 1 marks DVCPRO. Left at
  // zero, as in blank_frame, the frame counts as consumer DV.
  f[4] = f[5] = f[6] = 0x79;
  // Offset 448 is the tenth pack of block 5: 5 * 80 + 3 bytes of block id + 9 * 5. It is the video
  // source pack (0x60), whose fourth byte holds the 50/60 bit 0x20 and the signal type in the low
  // five bits. The source control pack (0x61) follows at 453, with the aspect code in its third
  // byte.
  f[448] = 0x60;
  f[451] = char((hz50 ? 0x20 : 0) | signal_type);
  f[453] = 0x61;
  f[455] = char(aspect);
}

TEST(DvStdDescribe, ShortBuffersAndBadHeadersAsTheFramesSay) {
  std::string f = blank_frame(false);
  DEF_DATADESCRIPTION d{};
  d.width = 1;
  // One byte less than a 525/60 frame. The width set beforehand shows that a refused buffer leaves
  // the caller's description as it was.
  EXPECT_FALSE(DV_STD_FRAME2DATADESCRIPTION(bytes_of(f), 119999, &d));
  EXPECT_EQ(d.width, 1) << "a short buffer is not described";

  f[3] = char(0x3F | 0x40);  // a reserved bit: not a header we know
  bool valid = true;
  d = describe(f, &valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(d.dataFormat, 0u);
  // A bad header leaves dataFormat at 0, yet size, codec and height are still filled in from the
  // DSF bit, so a caller must go by the return value and not by the size.
  EXPECT_EQ(d.frameBytes, 120000u);
  EXPECT_EQ(d.codec, FOURCC("dvc "));
  EXPECT_EQ(d.height, 480);

  f = blank_frame(true);
  f[3] = char(0xBF | 0x40);
  d = describe(f, &valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(d.frameBytes, 144000u);
  EXPECT_EQ(d.codec, FOURCC("dvcp"));
}

TEST(DvStdDescribe, VariantsByVideoAndAudioPacks) {
  struct Case {
    const char *what;
    bool hz50, dvcpro;
    u8 signalType, aspect, stype;
    u32 subFormat, codec, frameBytes, flags169;
  };
  // The buffers stay 144000 or 120000 bytes long even where the expected frame is twice that,
  // since the description is worked out from the packs alone. An unknown DVCPRO signal type falls
  // back to the 25 Mbit form. Aspect code 2 sets the 16:9 flag for DVCPRO, while the consumer row
  // with the same code expects none.
  const Case cases[] = {
      {"DVCPRO50 PAL", true, true, 4, 0, 0, FOURCC("dp55"), FOURCC("dv5p"), 288000, 0},
      {"DVCPRO HD 720p", false, true, 24, 0, 0, FOURCC("dph6"), FOURCC("dvhp"), 240000, 0},
      {"16:9 DVCPRO", true, true, 0, 2, 0, FOURCC("dp25"), FOURCC("dvpp"), 144000, kDEF_CONTENT_16_9},
      {"unknown DVCPRO signal", true, true, 9, 0, 0, FOURCC("dp25"), FOURCC("dvpp"), 144000, 0},
      {"16:9 consumer DV", true, false, 0, 2, 0x20, FOURCC("sd50"), FOURCC("dvcp"), 144000, 0},
      {"consumer HD 50", true, false, 0, 0, 0x22, FOURCC("hd50"), FOURCC("dvcp"), 288000, 0},
      {"consumer HD 60", false, false, 0, 0, 0x02, FOURCC("hd60"), FOURCC("dvc "), 240000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = blank_frame(c.hz50);
    if (c.dvcpro) set_dvcpro(f, c.hz50, c.signalType, c.aspect);
    else f[455] = char(c.aspect), f[453] = 0x61, f[448] = 0x60;
    // Offset 4323 is the pack of the fourth audio block in sequence 0: block 54 * 80 + 3. The
    // audio source pack (0x50) belongs there in even sequences. The bytes after it carry the size
    // code, mode, signal type, and then sample rate with quantization.
    f[4323] = 0x50;
    f[4324] = 0x18;
    f[4326] = char(c.stype);
    f[4327] = char(7 << 3);  // no audio
    DEF_DATADESCRIPTION d = describe(f);
    EXPECT_EQ(bytes::fourcc_text(d.subFormat), bytes::fourcc_text(c.subFormat));
    EXPECT_EQ(bytes::fourcc_text(d.codec), bytes::fourcc_text(c.codec));
    EXPECT_EQ(d.frameBytes, c.frameBytes);
    EXPECT_EQ(d.contentFlags & kDEF_CONTENT_16_9, c.flags169);
    EXPECT_EQ(d.contentFlags & kDEF_CONTENT_AUDIO, 0u) << "SMP 7: no audio";
  }
}

TEST(DvStdDescribe, SamplesPerFrameFromAfSizeRateAndSystem) {
  struct Case {
    bool hz50;
    u8 afSize, smp, qu;
    u32 rate, samples, bits, audioBytes;
  };
  // The size code is added to a base set by rate and system: 1896 + 24 = 1920 at 48 kHz in 625/50,
  // 1580 + 22 = 1602 in 525/60, 1053 + 14 = 1067 at 32 kHz. Bytes per sample are bits / 8 in whole
  // numbers, so 12 bits count as one byte (1067 * 2 * 1 = 2134) and 20 bits as two (1600 * 2 * 2 =
  // 6400).
  const Case cases[] = {
      {true, 24, 0, 0, 48000, 1920, 16, 7680},
      {false, 22, 0, 0, 48000, 1602, 16, 6408},
      {false, 14, 2, 1, 32000, 1067, 12, 2134},
      {true, 22, 1, 0, 44100, 1764, 16, 7056},
      {false, 20, 0, 2, 48000, 1600, 20, 6400},
  };
  for (const Case &c : cases) {
    std::string f = blank_frame(c.hz50);
    f[4323] = 0x50;
    f[4324] = char(c.afSize);
    f[4327] = char(c.smp << 3 | c.qu);
    DEF_DATADESCRIPTION d = describe(f);
    EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), c.rate);
    EXPECT_EQ(d.samplesPerFrame, c.samples);
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.audioBytesPerFrame, c.audioBytes);
    EXPECT_EQ(d.audioFlags, 0u) << "LF clear";
  }
}

// ---- audio out, against ffmpeg --------------------------------------------------------------

// Our samples of every frame, in order, against ffmpeg's decode of the file.
void expect_audio_like_ffmpeg(const fs::path &p, u32 frame_bytes) {
  std::vector<s16> oracle;
  // A fatal assertion in a helper leaves just the helper; the calling test runs on to its next
  // line.
  ASSERT_TRUE(ffmpeg_audio(p, &oracle)) << p;
  std::vector<s16> ours;
  for (const std::string &f : split_frames(vexa_test::read_file(p), frame_bytes)) {
    auto s = take_audio(f);
    ours.insert(ours.end(), s.begin(), s.end());
  }
  // The lengths must match before the loop below, which indexes the oracle up to the size of ours.
  // The loop finds the first differing sample, so that a failure names one position and does not
  // print whole vectors.
  ASSERT_EQ(ours.size(), oracle.size());
  std::size_t first = 0;
  while (first < ours.size() && ours[first] == oracle[first]) ++first;
  EXPECT_EQ(first, ours.size()) << "first difference at sample " << first;
  // Two silent streams would compare equal and prove nothing, so at least one sample has to differ
  // from zero.
  EXPECT_NE(std::count(ours.begin(), ours.end(), 0), std::ptrdiff_t(ours.size())) << "not silence";
}

TEST(DvStdAudio, EveryFixtureTakesOutWhatFfmpegDecodesSampleForSample) {
  MOVIES_NEED_TOOLS();
  for (const DvVariant &v : kDV_VARIANTS) {
    if (!v.sampleRate) continue;
    SCOPED_TRACE(v.name);
    fs::path p = dv_fixture(v);
    ASSERT_FALSE(p.empty());
    DEF_DATADESCRIPTION d = describe(frame_of(p));
    expect_audio_like_ffmpeg(p, d.frameBytes);
  }
}

TEST(DvStdAudio, TakenOutSamplesAreDescribedInTheirByteOrder) {
  MOVIES_NEED_TOOLS();
  std::string f = frame_of(dv_fixture(variant("pal44")));
  DEF_DATADESCRIPTION a{};
  take_audio(f, &a);
  EXPECT_EQ(a.mediaClass, kDEF_CLASS_AUDIO);
  EXPECT_EQ(a.dataFormat, kDEF_DF_AUDIO);
  EXPECT_EQ(a.sampleFormat, kDEF_SAMPLES_BIG_ENDIAN) << "the samples are stored most significant byte first";
  EXPECT_EQ(a.bits, 16);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(DEF_RATE_HZ(a.sampleRate), 44100u);
  EXPECT_EQ(a.samplesPerFrame, 1764u);
  EXPECT_EQ(a.audioBytesPerFrame, 7056u);

  DEF_DATADESCRIPTION d = describe(f);
  // Selector 1 asks for one channel and 0 for both. With no sample buffers the call still fills in
  // the audio description: 1764 samples * 2 bytes = 3528.
  DV_STD_EXTRACT_AUDIO_SAMPLES(1, bytes_of(f), nullptr, nullptr, nullptr, &d, &a);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.audioBytesPerFrame, 3528u);
}

TEST(DvStdAudio, LeftAndRightBuffersHoldTheInterleavedChannels) {
  MOVIES_NEED_TOOLS();
  // The second frame is taken because the first holds 1600 samples and this test wants the 1602
  // case. The loop below compares all slots, including those past the samples, and needs no byte
  // swap since both extractions store the same order.
  std::string f = frame_of(dv_fixture(variant("ntsc48")), 1);
  DEF_DATADESCRIPTION d = describe(f);
  ASSERT_EQ(d.samplesPerFrame, 1602u);
  std::vector<s16> il(kDV_STD_AUDIO_SLOTS_60), l(kDV_STD_AUDIO_SLOTS_60 / 2), r(kDV_STD_AUDIO_SLOTS_60 / 2);
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(f), il.data(), nullptr, nullptr, &d, nullptr);
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(f), nullptr, l.data(), r.data(), &d, nullptr);
  for (std::size_t n = 0; n < l.size(); ++n) {
    ASSERT_EQ(l[n], il[2 * n]) << n;
    ASSERT_EQ(r[n], il[2 * n + 1]) << n;
  }
}

TEST(DvStdAudio, InterleavedExtractionFillsEveryShufflePositionOnce) {
  struct Case {
    bool hz50;
    u32 slots;
  };
  // The slot count is sequences * 9 audio blocks * 36 samples: 12 * 9 * 36 = 3888 for 625/50 and
  // 10 * 9 * 36 = 3240 for 525/60.
  for (const Case c : {Case{true, kDV_STD_AUDIO_SLOTS_50}, Case{false, kDV_STD_AUDIO_SLOTS_60}}) {
    std::string f = blank_frame(c.hz50);
    f[4323] = 0x50;
    f[4324] = char(c.hz50 ? 24 : 20);
    // Every slot carries its own number, so each position shows which slot filled it.
    const u32 sequences = c.hz50 ? 12 : 10;
    // Numbering starts at 1 so that 0 can only mean a position nobody filled. Sample data begins 8
    // bytes into a block, after the 3-byte id and the 5-byte pack, so the source pack written
    // above survives.
    u16 n = 1;
    for (u32 i = 0; i < sequences; ++i)
      for (u32 j = 0; j < 9; ++j)
        for (u32 k = 0; k < 36; ++k, ++n) bytes::put_u16_be(bytes_of(f) + audio_block_at(int(i), int(j)) + 8 + 2 * k, n);
    DEF_DATADESCRIPTION d = describe(f);
    std::vector<s16> il(c.slots + 8, 0);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(f), il.data(), nullptr, nullptr, &d, nullptr);
    std::vector<u16> seen;
    for (u32 p = 0; p < c.slots; ++p) seen.push_back(u16(value_of(il[p])));
    // The order of the shuffle does not matter here. Once sorted, the values must run 1, 2, 3 up
    // to the slot count; a slot used twice or left out breaks that run.
    std::sort(seen.begin(), seen.end());
    for (u32 p = 0; p < c.slots; ++p) ASSERT_EQ(seen[p], p + 1) << "each slot once";
    for (u32 p = c.slots; p < il.size(); ++p) EXPECT_EQ(il[p], 0) << "nothing past the slots";

    std::vector<s16> l(c.slots / 2 + 4, 0), r(c.slots / 2 + 4, 0);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(f), nullptr, l.data(), r.data(), &d, nullptr);
    // Each buffer has four spare entries at its end. Exactly four zeros means that all slots of
    // the channel were filled and nothing was written beyond them.
    EXPECT_EQ(std::count(l.begin(), l.end(), 0), 4);
    EXPECT_EQ(std::count(r.begin(), r.end(), 0), 4);
  }
}

TEST(DvStdAudio, AFrameClaimingTheLargerSystemIsNotReadPastItsDescription) {
  std::string ntsc = blank_frame(false);
  ntsc[4323] = 0x50;
  DEF_DATADESCRIPTION d = describe(ntsc);
  // The same buffer, its header now naming 625/50: 144000 bytes would be read from 120000.
  ntsc[3] = char(0xBF);
  // The buffer is filled with 7 and not 0, so that even writing silence would be noticed. The
  // description made for 120000 bytes conflicts with the new header, and extraction has to leave
  // the output alone.
  std::vector<s16> il(kDV_STD_AUDIO_SLOTS_MAX, 7);
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(ntsc), il.data(), nullptr, nullptr, &d, nullptr);
  EXPECT_EQ(std::count(il.begin(), il.end(), 7), std::ptrdiff_t(il.size()));
}

// ---- audio ffmpeg cannot write --------------------------------------------------------------

// Writes frames with the writer of the fixtures, checks ffmpeg decodes what was written and
// that we take out the same.
void check_generated(const std::string &name, const std::vector<std::string> &frames,
                     const std::vector<s16> &written) {
  fs::path p = fixture_dir() / (name + ".dv");
  std::string all;
  for (const std::string &f : frames) all += f;
  vexa_test::write_file(p, all);
  std::vector<s16> oracle;
  ASSERT_TRUE(ffmpeg_audio(p, &oracle));
  // An empty vector means the caller has no 16-bit values to compare, as with 12-bit codes; then
  // just our output and ffmpeg's are held against each other. The frames must not be empty and
  // must share one size, since the first one's size splits the whole file.
  if (!written.empty()) { EXPECT_TRUE(oracle == written) << "the writer and ffmpeg agree"; }
  expect_audio_like_ffmpeg(p, u32(frames[0].size()));
}

// A fixed seed repeats the same samples on each run. The range stays clear of -32768, which DV
// reserves as the 16-bit error code and a decoder may replace.
std::vector<s16> noise(std::size_t n, u32 seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> u(-30000, 30000);
  std::vector<s16> v(n);
  for (s16 &x : v) x = s16(u(g));
  return v;
}

TEST(DvStdAudio, SixteenBitRatesAndSystemsFfmpegDoesNotWrite) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *name, *base;
    int smp, samples;
  };
  const Case cases[] = {
      {"gen-ntsc32", "ntsc48", 2, 1068},
      {"gen-ntsc44", "ntsc48", 1, 1471},
      {"gen-pal44-af0", "pal48", 1, 1742},
      {"gen-720p48", "hd720p60", 0, 1600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path base = dv_fixture(variant(c.base));
    ASSERT_FALSE(base.empty());
    std::string all = vexa_test::read_file(base);
    auto frames = split_frames(all, describe(all.substr(0, 144000)).frameBytes);
    std::vector<s16> written;
    u32 seed = 1;
    for (std::string &f : frames) {
      // The seed moves on for each channel and each frame, so swapped channels or frames out of
      // order cannot compare equal by chance.
      auto l = noise(std::size_t(c.samples), seed++), r = noise(std::size_t(c.samples), seed++);
      write_audio_16(f, l, r, c.smp);
      for (int n = 0; n < c.samples; ++n) written.insert(written.end(), {l[std::size_t(n)], r[std::size_t(n)]});
    }
    check_generated(c.name, frames, written);
  }
}

TEST(DvStdAudio, TwelveBitAudioIsConvertedAsFfmpegConvertsIt) {
  MOVIES_NEED_TOOLS();
  for (const char *base : {"pal32", "ntsc48"}) {
    SCOPED_TRACE(base);
    std::string all = vexa_test::read_file(dv_fixture(variant(base)));
    auto frames = split_frames(all, describe(all.substr(0, 144000)).frameBytes);
    std::mt19937 g(7);
    std::uniform_int_distribution<int> u(0, 0xFFF);
    for (std::string &f : frames) {
      // At 32 kHz a 625/50 frame holds 32000 / 25 = 1280 samples. A 525/60 frame averages about
      // 1067.7, and 1067 is one of the whole counts it can carry.
      const int samples = dv_system(f).hz50 ? 1280 : 1067;
      std::vector<u16> l(static_cast<std::size_t>(samples)), r(static_cast<std::size_t>(samples));
      for (auto *v : {&l, &r})
        for (u16 &x : *v) do x = u16(u(g)); while (x == 0x800);  // 0x800 is the error code
      write_audio_12(f, l, r);
      // These checks confirm that the written packs really announce 12-bit 32 kHz audio. Without
      // them a frame read as 16-bit could fail later with a far less clear message.
      DEF_DATADESCRIPTION d = describe(f);
      ASSERT_EQ(d.bits, 12);
      ASSERT_EQ(DEF_RATE_HZ(d.sampleRate), 32000u);
      ASSERT_EQ(d.samplesPerFrame, u32(samples));
    }
    check_generated(std::string("gen-12bit-") + base, frames, {});
  }
}

// Four channels: the second half of the sequences in 12-bit 32 kHz standard DV, the second
// run of a DVCPRO50 frame. A second pair whose source pack names no sound is not counted.
TEST(DvStdAudio, EveryChannelTheFrameHoldsIsDescribed) {
  MOVIES_NEED_TOOLS();
  auto twelve_bit = [](const char *base, bool second_pair) {
    std::string f = frame_of(dv_fixture(variant(base)));
    const int samples = dv_system(f).hz50 ? 1280 : 1067;
    write_audio_12(f, std::vector<u16>(std::size_t(samples), 0x123), std::vector<u16>(std::size_t(samples), 0x456));
    const DvSystem s = dv_system(f);
    // The second pair lives in the upper half of the sequences, 6 to 11 for 625/50. The source
    // pack sits in audio block 3 of even sequences and block 0 of odd ones, and setting the low
    // four bits of its third byte declares no sound there. With second_pair true the loop does not
    // run.
    for (int i = s.sequences / 2; i < s.sequences && !second_pair; ++i) {
      const std::size_t at = audio_block_at(i, i % 2 ? 0 : 3) + 3;
      f[at + 2] = char(u8(f[at + 2]) | 0x0F);  // audio mode: no information
    }
    return f;
  };
  auto dv50 = [](bool second_run) {
    std::string f = frame_of(dv_fixture(variant("dv50pal")));
    // The second run's source pack made like the first run's.
    if (second_run) f.replace(kDV_STD_FRAME_BYTES_50 + 4323, 5, f.substr(4323, 5));
    return f;
  };
  struct Case {
    const char *what;
    std::string frame;
    u16 channels;
  };
  const Case cases[] = {
      {"16-bit 48 kHz", frame_of(dv_fixture(variant("pal48"))), 2},
      {"12-bit 32 kHz PAL, two pairs", twelve_bit("pal32", true), 4},
      {"12-bit 32 kHz NTSC, two pairs", twelve_bit("ntsc48", true), 4},
      {"12-bit 32 kHz, the second pair silent", twelve_bit("pal32", false), 2},
      {"DVCPRO50 as ffmpeg writes it", dv50(false), 2},
      {"DVCPRO50 with sound in its second run", dv50(true), 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const DEF_DATADESCRIPTION d = describe(c.frame);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.audioBytesPerFrame, u32(c.channels) * d.samplesPerFrame * (d.bits / 8u));
  }
  EXPECT_EQ(describe(dv50(true).substr(0, kDV_STD_FRAME_BYTES_50)).channels, 2) << "no second run read past the length given";
}

TEST(DvStdAudio, TwelveBitCodesConvertToSixteenBits) {
  // Codes up to 0x1FF pass unchanged. Above that, each further 0x100 codes double the step: 0x300
  // becomes (0x300 - 0x200) * 4 = 0x400, and 0x7FF becomes (0x7FF - 0x600) * 64 = 0x7FC0. Negative
  // codes mirror this, so 0xFFF stays -1. The error code 0x800 gets no special treatment at this
  // level.
  const std::pair<u16, u16> table[] = {{0x000, 0x0000}, {0x1FF, 0x01FF}, {0x200, 0x0200}, {0x7FF, 0x7FC0},
                                       {0x800, 0x803F}, {0xC00, 0xF803}, {0xFFF, 0xFFFF}, {0x300, 0x0400},
                                       {0x400, 0x0800}};
  for (auto [code, value] : table) EXPECT_EQ(_DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(code), value) << std::hex << code;
}

// ---- audio in -------------------------------------------------------------------------------

TEST(DvStdMux, TakenOutAudioPutBackComesOutTheSame) {
  MOVIES_NEED_TOOLS();
  for (const char *name : {"pal48", "ntsc48", "dv50pal"}) {
    SCOPED_TRACE(name);
    std::string f = frame_of(dv_fixture(variant(name)), 1);
    DEF_DATADESCRIPTION d = describe(f);
    std::vector<s16> taken(kDV_STD_AUDIO_SLOTS_MAX);
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(f), taken.data(), nullptr, nullptr, &d, nullptr);
    const std::vector<s16> before = take_audio(f);
    // Silencing in between is what gives the test its force: if muxing wrote nothing, the old
    // samples would be gone and the last comparison would fail.
    DV_STD_SILENCE_AUDIO_SAMPLES(0, bytes_of(f));
    const std::vector<s16> silent = take_audio(f);
    ASSERT_EQ(std::count(silent.begin(), silent.end(), 0), std::ptrdiff_t(silent.size()));
    // The 1 says the samples are already most significant byte first, as extraction stored them.
    // The tests that pass numbers in machine order give 0 in this place.
    DV_STD_MUX_AUDIO_SAMPLES(bytes_of(f), taken.data(), 0, 0, 16, 1, u16(d.samplesPerFrame));
    EXPECT_TRUE(take_audio(f) == before);
  }
}

TEST(DvStdMux, NumbersInMachineOrderGoInAndFfmpegDecodesThem) {
  MOVIES_NEED_TOOLS();
  std::string all = vexa_test::read_file(dv_fixture(variant("pal48")));
  auto frames = split_frames(all, 144000);
  std::vector<s16> written;
  u32 seed = 11;
  for (std::string &f : frames) {
    // Exactly the samples the frame takes: reading past them would be caught by ASan.
    std::vector<s16> samples = noise(2 * 1920, seed++);
    DV_STD_MUX_AUDIO_SAMPLES(bytes_of(f), samples.data(), 0, 0, 16, 0, 1920);
    written.insert(written.end(), samples.begin(), samples.end());
    EXPECT_TRUE(take_audio(f) == samples);
  }
  check_generated("mux-pal48", frames, written);
}

TEST(DvStdMux, SlotsPastTheGivenSamplesAreSilent) {
  std::string f = blank_frame(false);
  std::vector<s16> samples(2 * 1600, s16(0x1234));
  DV_STD_MUX_AUDIO_SAMPLES(bytes_of(f), samples.data(), 0, 0, 16, 0, 1600);
  // The description has to be made after muxing, because the blank frame has no audio packs until
  // the mux writes them. The 1600 pairs fill 3200 of 3240 slots, so the last 40 must read zero.
  DEF_DATADESCRIPTION d = describe(f);
  ASSERT_EQ(d.samplesPerFrame, 1600u);
  std::vector<s16> il(kDV_STD_AUDIO_SLOTS_60);
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, bytes_of(f), il.data(), nullptr, nullptr, &d, nullptr);
  for (u32 p = 0; p < il.size(); ++p) ASSERT_EQ(value_of(il[p]), p < 3200 ? 0x1234 : 0) << p;
}

TEST(DvStdMux, AudioPacksNameTheSamplesPerFrame) {
  struct Case {
    bool hz50;
    u16 samples;
    u8 byte1;
    u32 described;
  };
  // The second byte of the pack is 0xC0 plus the size code: 1920 - 1896 = 24 gives 0xD8, 1600 -
  // 1580 = 20 gives 0xD4, and 1602 gives 0xD6.
  const Case cases[] = {{true, 1920, 0xD8, 1920}, {false, 1600, 0xD4, 1600}, {false, 1602, 0xD6, 1602}};
  for (const Case &c : cases) {
    std::string f = blank_frame(c.hz50);
    // With no samples given, the mux still writes the audio packs, which is all this test looks
    // at.
    DV_STD_MUX_AUDIO_SAMPLES(bytes_of(f), nullptr, 0, 0, 16, 0, c.samples);
    for (int i = 0; i < (c.hz50 ? 12 : 10); ++i) {
      const u8 *source = bytes_of(f) + audio_block_at(i, i % 2 ? 0 : 3) + 3;
      EXPECT_EQ(source[0], 0x50);
      EXPECT_EQ(source[1], c.byte1);
      EXPECT_EQ(source[3], c.hz50 ? 0x20 : 0x00);
      // The control pack is in the next audio block of the same sequence, 16 blocks * 80 bytes =
      // 1280 further on.
      const u8 *control = source + 1280;
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(control), 5), std::string("\x51\x1C\xCF\xA0\xFF", 5));
    }
    EXPECT_EQ(f[audio_block_at(0, 0) + 3], char(0xFF));
    DEF_DATADESCRIPTION d = describe(f);
    EXPECT_EQ(d.samplesPerFrame, c.described);
    EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), 48000u);
    EXPECT_EQ(d.audioFlags, kDEF_AUDIO_LOCKED);
  }
}

TEST(DvStdMux, SilencingTheFirstChannelLeavesTheSecond) {
  MOVIES_NEED_TOOLS();
  std::string f = frame_of(dv_fixture(variant("pal48")), 2);
  const std::string packs = f;
  const std::vector<s16> before = take_audio(f);
  DV_STD_SILENCE_AUDIO_SAMPLES(1, bytes_of(f));
  const std::vector<s16> after = take_audio(f);
  // Samples are interleaved, so even positions are the first channel and must be zero, while odd
  // ones must keep their earlier values.
  for (std::size_t p = 0; p < after.size(); ++p) ASSERT_EQ(after[p], p % 2 ? before[p] : 0) << p;
  DV_STD_SILENCE_AUDIO_SAMPLES(0, bytes_of(f));
  for (std::size_t i = 0; i < f.size(); ++i) {
    // A sequence is 150 blocks * 80 = 12000 bytes. Its nine audio blocks start at 480 and come
    // every 1280 bytes, with samples in bytes 8 to 79 of each. All other bytes, the packs
    // included, must equal the copy taken before silencing.
    const std::size_t in_seq = i % 12000;
    const bool audio_data = in_seq >= 480 && (in_seq - 480) % 1280 >= 8 && (in_seq - 480) % 1280 < 80 &&
                            (in_seq - 480) / 1280 < 9;
    if (!audio_data) { ASSERT_EQ(f[i], packs[i]) << "only sample bytes change, at " << i; }
  }
}

// ---- metadata -------------------------------------------------------------------------------

TEST(DvStdMetadata, TimecodeIsWhatFfmpegWrote) {
  MOVIES_NEED_TOOLS();
  for (const DvVariant &v : kDV_VARIANTS) {
    if (!v.timecode) continue;
    SCOPED_TRACE(v.name);
    fs::path p = dv_fixture(v);
    std::string tags;
    ASSERT_TRUE(run_tool("ffprobe", {"-v", "error", "-show_entries", "format_tags=timecode", "-of",
                                     "default=nw=1:nk=1", p.string()},
                         &tags));
    // The first 11 characters are the timecode itself, without the line end the tool prints after
    // it. This confirms the fixture before its numbers are expected from our own scan.
    EXPECT_EQ(tags.substr(0, 11), kFIXTURE_TIMECODE);
    std::string all = vexa_test::read_file(p);
    auto frames = split_frames(all, describe(all.substr(0, 144000)).frameBytes);
    for (std::size_t n = 0; n < frames.size(); ++n) {
      DV_STD_METADATA m{};
      DV_STD_SCAN_FOR_METADATA(bytes_of(frames[n]), &m);
      EXPECT_EQ(m.timecodeSource, kDV_TIMECODE_VITC);
      EXPECT_EQ(m.hours, 10);
      EXPECT_EQ(m.minutes, 20);
      EXPECT_EQ(m.seconds, 30);
      // The frame number rises by one per frame from 4 while the seconds stay at 30, so the
      // fixtures must be short: at 25 frames a second, 21 frames reach number 24 and one more
      // would roll over.
      EXPECT_EQ(m.frames, 4 + n) << "frame " << n;
      EXPECT_EQ(m.captionFlag, 0u);
    }
  }
}

TEST(DvStdMetadata, CaptionBinaryGroupAndTimecodeFromTheirPacks) {
  std::string f = blank_frame(true);
  struct Pack {
    std::size_t at;
    u8 bytes[5];
  };
  // Offset 86 is the first subcode pack of block 1 (80 + 3 + 3 id bytes), and 94 is the next one,
  // 8 bytes on. Offset 473 is the last video pack of block 5 (400 + 3 + 14 * 5). Timecode digits
  // are packed decimal, so 0x59 means 59.
  const Pack packs[] = {{86, {0x13, 0x29, 0x59, 0x59, 0x23}}, {94, {0x14, 1, 2, 3, 4}}, {473, {0x65, 0xA, 0xB, 0xC, 0xD}}};
  for (const Pack &p : packs) std::memcpy(bytes_of(f) + p.at, p.bytes, 5);
  // The frames byte becomes 0xE9, and the scan must drop the two top bits and still read 29.
  f[87] = char(0xC0 | 0x29);  // flag bits above the tens
  DV_STD_METADATA m{};
  m.hours = 99;
  DV_STD_SCAN_FOR_METADATA(bytes_of(f), &m);
  EXPECT_EQ(m.timecodeSource, kDV_TIMECODE_VITC);
  EXPECT_EQ(m.frames, 29);
  EXPECT_EQ(m.seconds, 59);
  EXPECT_EQ(m.minutes, 59);
  EXPECT_EQ(m.hours, 23);
  // The first byte of the group ends up lowest in the number: 1, 2, 3, 4 gives 0x04030201.
  EXPECT_EQ(m.binaryGroup, 0x04030201u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m.caption), 4), "\x0A\x0B\x0C\x0D");
  EXPECT_EQ(m.captionFlag, kDV_CAPTION_PRESENT);

  DV_STD_METADATA untouched{};
  untouched.hours = 7;
  // A frame without these packs must leave the caller's structure as it was, so hours keeps its 7.
  // The temporary frame lives until the call has returned, which is long enough here.
  DV_STD_SCAN_FOR_METADATA(bytes_of(blank_frame(false)), &untouched);
  EXPECT_EQ(untouched.hours, 7);
  EXPECT_EQ(untouched.timecodeSource, 0u);
}

}  // namespace
