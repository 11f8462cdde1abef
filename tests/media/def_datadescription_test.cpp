// The data description: its 1276 stored bytes against golden bytes, sample rates that do not
// fit 16.16, the one-line text of each kind of description, and meter values.
#include "def_datadescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "counted.h"
#include "def_dataformats.h"
#include "fixed_clock.h"

namespace {

using vexa_test::Str;

// A description with a distinct value in every field.
DEF_DATADESCRIPTION full() {
  // Starts from all zeros, so what is not set below has to be stored as 0, as golden() expects:
  // bytes 0 to 71, the four at 256, and the middle of both data buffers.
  DEF_DATADESCRIPTION d{};
  d.mediaClass = FOURCC("muxd");
  d.dataFormat = FOURCC("dv25");
  d.subFormat = FOURCC("sd50");
  d.contentFlags = 0x8000000D;
  d.duration = {.frames = 4, .seconds = 3, .minutes = 2, .hours = 1, .days = 0x0102, .reserved = {}, .total = 0x11223344};
  d.frames = 0x0102030405060708ull;
  d.totalBytes = 0x1112131415161718ull;
  d.bytesPerFrame = 144000;
  d.sampleFormat = FOURCC("dvca");
  d.audioFlags = 0x11;
  d.channels = 2;
  d.bits = 16;
  d.sampleRate = DEF_RATE(48000);
  d.samplesPerFrame = 1920;
  d.audioBytesPerFrame = 7680;
  // The length says 3 while the last byte of the buffer, 101, is set as well: the buffer is stored
  // whole, whatever its length field says. The same goes for the sample description, whose byte
  // 999 is the last of the record.
  d.codecDataLength = 3;
  d.codecData[0] = 0xC1;
  d.codecData[101] = 0xC2;
  d.codec = FOURCC("dvcp");
  d.frameBytes = 144000;
  d.frameRate = 25.0f;
  d.width = 720;
  d.height = 576;
  d.depth = 32;
  d.sampleDescLength = 2;
  d.sampleDesc[0] = 0xD1;
  d.sampleDesc[999] = 0xD2;
  return d;
}

// The same record written byte by byte at its offsets, little-endian.
std::vector<u8> golden() {
  std::vector<u8> g(1276, 0);
  auto put = [&](std::size_t at, std::initializer_list<u8> b) {
    for (u8 x : b) g[at++] = x;
  };
  // A four-character code is a 32-bit number with its first character in the top byte, so stored
  // little-endian the text reads backwards: muxd becomes dxum.
  put(72, {'d', 'x', 'u', 'm'});
  put(76, {'5', '2', 'v', 'd'});
  put(80, {'0', '5', 'd', 's'});
  put(84, {0x0D, 0, 0, 0x80});
  put(88, {4, 3, 2, 1, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11});
  put(104, {8, 7, 6, 5, 4, 3, 2, 1});
  put(112, {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11});
  put(120, {0x80, 0x32, 0x02, 0x00});  // 144000
  put(124, {'a', 'c', 'v', 'd'});
  put(128, {0x11, 0, 0, 0});
  put(132, {2, 0, 16, 0});
  put(136, {0x00, 0x00, 0x80, 0xBB});  // 48000 in 16.16
  put(140, {0x80, 0x07, 0, 0});
  put(144, {0x00, 0x1E, 0, 0});
  put(148, {3, 0, 0xC1});
  put(251, {0xC2});
  put(252, {'p', 'c', 'v', 'd'});
  put(260, {0x80, 0x32, 0x02, 0x00});
  put(264, {0x00, 0x00, 0xC8, 0x41});  // 25.0f
  put(268, {0xD0, 0x02, 0x40, 0x02, 32, 0, 2, 0, 0xD1});
  put(1275, {0xD2});
  return g;
}

TEST(DataDescriptionRecord, StoredFormIsTheGoldenBytesAndReadsBack) {
  // The 0xEE filling shows up any byte the encoder fails to write, zeros included.
  std::vector<u8> out(1276, 0xEE);
  const DEF_DATADESCRIPTION d = full();
  DEF_DATADESCRIPTION_ENCODE(&d, out.data());
  const std::vector<u8> g = golden();
  for (std::size_t i = 0; i < g.size(); ++i) ASSERT_EQ(out[i], g[i]) << "offset " << i;

  DEF_DATADESCRIPTION back;
  DEF_DATADESCRIPTION_DECODE(g.data(), &back);
  std::vector<u8> again(1276);
  DEF_DATADESCRIPTION_ENCODE(&back, again.data());
  EXPECT_EQ(again, g);
  EXPECT_EQ(back.duration.total, 0x11223344u);
  EXPECT_EQ(back.frames, d.frames);
  EXPECT_FLOAT_EQ(back.frameRate, 25.0f);
}

TEST(DataDescriptionRecord, LengthsAreBoundToTheirFields) {
  std::vector<u8> g(1276, 0);
  // Both lengths claim more than their buffers hold: 65535 for the codec data, and 1001 where 1000
  // bytes are left from 276 to the end of the record. Decoding cuts them to the maximum, so a loop
  // up to the length stays inside the buffer.
  bytes::put_u16_le(g.data() + 148, 0xFFFF);
  bytes::put_u16_le(g.data() + 274, 1001);
  DEF_DATADESCRIPTION d;
  DEF_DATADESCRIPTION_DECODE(g.data(), &d);
  EXPECT_EQ(d.codecDataLength, kDEF_CODEC_DATA_MAX);
  EXPECT_EQ(d.sampleDescLength, kDEF_SAMPLE_DESC_MAX);
}

TEST(DataDescriptionRecord, EveryRateComesBackAsItsOwnHertz) {
  // 96 kHz does not fit 16.16 in 32 bits; its stored low word (0x77000000) would read as
  // 30464 Hz. Held in 64 bits and mapped back when read, every consumer gets 96000.
  struct Case {
    u32 hertz, stored;
  };
  // The stored word has the hertz in its upper 16 bits, so a rate above 65535 loses its upper
  // part: 192000 is 0x2EE00 and leaves 0xEE00, 88200 is 0x15888 and leaves 0x5888. Such a
  // remainder has to be mapped to the rate it came from, while 48000 and below fit as they are.
  const Case cases[] = {{96000, 0x77000000}, {48000, 0xBB800000}, {44100, 0xAC440000}, {32000, 0x7D000000},
                        {192000, 0xEE000000}, {88200, 0x58880000}, {8000, 0x1F400000}};
  for (const Case &c : cases) {
    DEF_DATADESCRIPTION d{};
    d.sampleRate = DEF_RATE(c.hertz);
    std::vector<u8> out(1276);
    DEF_DATADESCRIPTION_ENCODE(&d, out.data());
    EXPECT_EQ(bytes::get_u32_le(out.data() + 136), c.stored) << c.hertz;
    DEF_DATADESCRIPTION back;
    DEF_DATADESCRIPTION_DECODE(out.data(), &back);
    EXPECT_EQ(DEF_RATE_HZ(back.sampleRate), c.hertz);
  }
}

// ---- text form ------------------------------------------------------------------------------

class DataDescriptionText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vexa_test::StartCoreAtT0()); }
  void TearDown() override { vexa_test::StopTestClock(); }
  static std::string Text(const DEF_DATADESCRIPTION &d) {
    Str255 t;
    DEF_DATADESCRIPTION_TOSTRING(&d, t);
    return Str(t);
  }
};

DEF_DATADESCRIPTION dv_pal() {
  DEF_DATADESCRIPTION d{};
  d.mediaClass = kDEF_CLASS_MUXED;
  d.dataFormat = kDEF_DF_DV;
  d.subFormat = FOURCC("sd50");
  d.contentFlags = kDEF_CONTENT_VIDEO | kDEF_CONTENT_AUDIO_FIRST | kDEF_CONTENT_AUDIO_SECOND;
  // 250 frames read as 00:00:10:00 in the cases below, 25 to the second. The fields are split
  // here, so the case that changes frameRate to 29.97 still shows ten seconds.
  QXD_MAKE_FROM_FRAMES(&d.duration, 250);
  d.codec = FOURCC("dvcp");
  d.frameRate = 25.0f;
  d.width = 720;
  d.height = 576;
  d.depth = 32;
  d.channels = 2;
  d.bits = 16;
  d.sampleRate = DEF_RATE(48000);
  d.audioFlags = kDEF_AUDIO_LOCKED;
  d.sampleFormat = kDEF_SAMPLES_DV;
  return d;
}

TEST_F(DataDescriptionText, EachKindOfDescriptionReadsAsOneLine) {
  struct Case {
    const char *what;
    void (*change)(DEF_DATADESCRIPTION &);
    const char *text;
  };
  // Parts are joined by dashes, and a part with nothing to say drops out with its dash, while a
  // data format that is 0 or not known turns the whole line into Unknown.
  const Case cases[] = {
      {"DV PAL", [](DEF_DATADESCRIPTION &) {},
       "DV - SD PAL - 00:00:10:00 - Video 720 x 576, 25.0 fps DV25 PAL - Audio 16 bits, 2 channels,  48KHz Locked dvca"},
      {"no data", [](DEF_DATADESCRIPTION &d) { d.dataFormat = 0; }, "Unknown"},
      {"unknown data format", [](DEF_DATADESCRIPTION &d) { d.dataFormat = FOURCC("zzzz"); }, "Unknown"},
      {"unknown subformat, no length",
       [](DEF_DATADESCRIPTION &d) {
         // An unknown subformat is left out rather than named, a zero duration likewise, and
         // without an audio flag the audio part goes even though channels, bits and rate are still
         // set.
         d.subFormat = FOURCC("zzzz");
         d.duration = {};
         d.contentFlags = kDEF_CONTENT_VIDEO;
       },
       "DV - Video 720 x 576, 25.0 fps DV25 PAL"},
      {"16:9 DVCPRO50 at 29.97",
       [](DEF_DATADESCRIPTION &d) {
         d.subFormat = FOURCC("dp56");
         d.codec = FOURCC("dv5n");
         d.frameRate = 29.97f;
         d.height = 480;
         d.contentFlags = kDEF_CONTENT_VIDEO | kDEF_CONTENT_16_9;
       },
       "DV - DVCPRO50 NTSC - 00:00:10:00 - Video 720 x 480, 29.97 fps DVCPRO50 NTSC 16:9"},
      {"movie with depth code 6 and no codec text",
       [](DEF_DATADESCRIPTION &d) {
         d.dataFormat = kDEF_DF_MOVIE;
         d.subFormat = kDEF_SF_MOVIE;
         d.duration = {};
         d.codec = FOURCC("avc1");
         // Depth code 6 prints as 24 BPP, where the DV lines print no depth for 32; avc1 has no
         // text, so the line ends at the frame rate.
         d.depth = 6;
         d.contentFlags = kDEF_CONTENT_VIDEO;
       },
       "QuickTime - QuickTime Movie - Video 720 x 576, 24 BPP, 25.0 fps"},
      {"AIFF at 96 kHz",
       [](DEF_DATADESCRIPTION &d) {
         d.mediaClass = kDEF_CLASS_AUDIO;
         d.dataFormat = kDEF_DF_AUDIO;
         d.subFormat = FOURCC("AIFF");
         d.duration = {};
         d.contentFlags = kDEF_CONTENT_AUDIO_STEREO;
         d.bits = 24;
         d.sampleRate = DEF_RATE(96000);
         d.audioFlags = 0;
         d.sampleFormat = kDEF_SAMPLES_NATIVE;
       },
       "Uncompressed Audio - Audio 24 bits, 2 channels,  96KHz Native Endian"},
      {"stored 96 kHz from an older record",
       [](DEF_DATADESCRIPTION &d) {
         d.contentFlags = kDEF_CONTENT_AUDIO_FIRST;
         d.duration = {};
         d.sampleRate = DEF_RATE_FROM_STORED(0x77000000);
         d.audioFlags = 0;
         d.channels = 1;
         d.sampleFormat = kDEF_SAMPLES_BIG_ENDIAN;
       },
       "DV - SD PAL - Audio 16 bits, 1 channels,  96KHz Big Endian"},
      {"rate 0, little-endian",
       [](DEF_DATADESCRIPTION &d) {
         d.contentFlags = kDEF_CONTENT_AUDIO_SECOND;
         d.duration = {};
         d.sampleRate = 0;
         d.audioFlags = 0;
         d.sampleFormat = kDEF_SAMPLES_LITTLE_ENDIAN;
       },
       "DV - SD PAL - Audio 16 bits, 2 channels,  ??KHz Little Endian"},
      {"44.1 and 32 kHz",
       [](DEF_DATADESCRIPTION &d) {
         d.contentFlags = kDEF_CONTENT_AUDIO_STEREO;
         d.duration = {};
         // The rate shows a decimal here but none for 48 kHz. Locked stays because audioFlags is
         // not cleared, and ima4 prints as its four characters, as dvca does.
         d.sampleRate = DEF_RATE(44100);
         d.sampleFormat = FOURCC("ima4");
       },
       "DV - SD PAL - Audio 16 bits, 2 channels,  44.1KHz Locked ima4"},
  };
  for (const Case &c : cases) {
    DEF_DATADESCRIPTION d = dv_pal();
    c.change(d);
    EXPECT_EQ(Text(d), c.text) << c.what;
  }
}

// ---- meter values ---------------------------------------------------------------------------

TEST(DataDescriptionMeter, ReadingsToMeterValues) {
  struct Case {
    s32 kind, mode;
    float reading;
    u16 value;
    float db;
    u8 over;
  };
  // In mode 1, kinds 3 to 5 fit 4.25 steps per dB, cut to a whole number and held to 0 to 255.
  // Kind 5 measures against 11626 with a floor at -51 dB: 100 is 20 * log10(100 / 11626) = -41.31,
  // 9.69 above the floor, times 4.25 is 41.2, so 41. Kind 3 reads like kind 5 at 100 times the
  // reading. Kind 4 is in dB already with its floor at -57: -6 gives 51 * 4.25 = 216.75, so 216.
  const Case cases[] = {
      {5, 1, 11626.0f, 216, 0.0f, 0},     {5, 1, 20000.0f, 236, 4.713f, 1}, {5, 1, 100.0f, 41, -41.31f, 0},
      {5, 1, 1.0f, 0, -51.0f, 0},         {5, 1, 0.0f, 0, -51.0f, 0},       {5, 1, 1e9f, 255, 98.69f, 1},
      {3, 1, 116.0f, 216, -0.019f, 0},      {3, 1, 0.0f, 0, -51.0f, 0},       {4, 1, 3.0f, 255, 0.0f, 0},
      {4, 1, -57.0f, 0, 0.0f, 0},         {4, 1, -58.0f, 0, 0.0f, 0},       {4, 1, -6.0f, 216, 0.0f, 0},
      {0, 1, 200.9f, 200, 99.0f, 9},      {0, 1, 256.0f, 255, 99.0f, 9},    {0, 1, -1.0f, 255, 99.0f, 9},
      {5, 0, 300.7f, 300, 99.0f, 9},      {4, 2, 70000.0f, 4464, 99.0f, 9},
  };
  for (const Case &c : cases) {
    // Where the table repeats these 99 and 9, db and over must not be written: for kind 0, and for
    // modes 0 and 2. There the reading is only cut to a whole number. Kind 0 gives 255 for what
    // lies outside 0 to 255; modes 0 and 2 keep 16 bits, so 70000 becomes 70000 - 65536 = 4464.
    float db = 99.0f;
    u8 over = 9;
    EXPECT_EQ(DEF_DATAFORMATS_CALCULATE_VU(c.kind, c.mode, c.reading, &db, &over), c.value)
        << c.kind << " " << c.mode << " " << c.reading;
    EXPECT_NEAR(db, c.db, 0.01) << c.kind << " " << c.reading;
    EXPECT_EQ(over, c.over) << c.kind << " " << c.reading;
  }
  // Both outputs may be null when only the value is wanted.
  EXPECT_EQ(DEF_DATAFORMATS_CALCULATE_VU(5, 1, 11626.0f, nullptr, nullptr), 216);
}

}  // namespace
