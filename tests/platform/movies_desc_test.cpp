// Sample descriptions in their stored form: image descriptions and the DV kinds, sound
// descriptions of every version, channel layouts, timecode descriptions, malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "movies_desc.h"

namespace {

// Builds image, sound and timecode descriptions into handles and checks them from two sides: the
// stored big-endian bytes against literals, and the decoded struct against the values that went
// in. Expected strings are assembled field by field with be32, which writes through the same bytes
// helpers that the checks read with. Owner supplies an empty handle for an encoder to fill, and
// bytes_of takes a copy to compare. The malformed cases start from a good encoding and then change
// a size field, shorten the length, or hand the bytes to a decoder of another kind.
std::string be32(u32 v) {
  std::string s(4, '\0');
  bytes::put_u32_be(reinterpret_cast<u8 *>(s.data()), v);
  return s;
}

// Returns a copy, so the result stays valid when the handle is later resized, refilled or
// disposed. The size comes from the handle and not from the description's own size field.
std::vector<u8> bytes_of(Handle h) { return std::vector<u8>(*h, *h + GetHandleSize(h)); }

// Frees its handle at the end of scope, also when a failed ASSERT returns early. It must not be
// copied, since both copies would dispose the same handle.
struct Owner {
  Handle h = NewHandle(0);
  ~Owner() { DisposeHandle(h); }
};

}  // namespace

TEST(MovieDescriptions, DvImageDescriptionBytes) {
  Owner o;
  ASSERT_EQ(MOVIES_MAKE_DV_IMAGE_DESC(FOURCC("dvcp"), o.h), noErr);
  std::vector<u8> b = bytes_of(o.h);
  ASSERT_EQ(b.size(), 86u);
  // Literals with embedded zeros are given with their length, because a plain C string would stop
  // at the first zero. The dimensions are 0x02D0 = 720 and 0x0240 = 576, and 0x480000 is 72.0 in
  // 16.16. The name is a length byte, 8 characters and 23 zeros, a 32-byte field; its "\x08"
  // stands apart because the D that follows is itself a hex digit and would join the escape.
  std::string expect = be32(86) + "dvcp" + std::string(6, '\0') + std::string("\0\0", 2)  // data reference 0
                       + std::string("\0\x01\0\0", 4) + "appl" + be32(0) + be32(0x400) +
                       std::string("\x02\xD0\x02\x40", 4) + be32(0x480000) + be32(0x480000) + be32(0) +
                       std::string("\0\x01", 2) + std::string("\x08" "DV - PAL", 9) + std::string(23, '\0') +
                       std::string("\0\x18\xFF\xFF", 4);
  EXPECT_EQ(std::string(b.begin(), b.end()), expect);
  ImageDescription d;
  ASSERT_TRUE(MOVIES_IMAGE_DESC_DECODE(o.h, &d));
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(MOVIES_DESC_FORMAT(o.h), FOURCC("dvcp"));
}

TEST(MovieDescriptions, DvKinds) {
  struct Case {
    // Exactly four characters, trailing space included, as in "dvc ", because the code is read
    // from the first four bytes.
    const char *codec;
    s16 width, height;
    u32 bytes;
    // The frame rate is scale divided by duration: 30000/1001 is about 29.97 frames a second, 25/1
    // is 25.
    TimeScale scale;
    TimeValue duration;
    const char *name;  // of the image description
  };
  std::vector<Case> cases{
      {"dvc ", 720, 480, 120000, 30000, 1001, "DV/DVCPRO - NTSC"},
      {"dvcp", 720, 576, 144000, 25, 1, "DV - PAL"},
      {"dvpp", 720, 576, 144000, 25, 1, "DVCPRO - PAL"},
      {"dv5n", 720, 480, 240000, 30000, 1001, "DVCPRO50 - NTSC"},
      {"dv5p", 720, 576, 288000, 25, 1, "DVCPRO50 - PAL"},
      {"dvh5", 1920, 1080, 576000, 25, 1, "DVCPRO HD 1080i50"},
      {"dvh6", 1920, 1080, 480000, 30000, 1001, "DVCPRO HD 1080i60"},
      {"dvhq", 1280, 720, 288000, 50, 1, "DVCPRO HD 720p50"},
      {"dvhp", 1280, 720, 240000, 60000, 1001, "DVCPRO HD 720p60"},
  };
  for (const Case &c : cases) {
    // The codec is a run-time string, so its four bytes are read as one big-endian number: "dvc "
    // gives 0x64766320.
    OSType code = bytes::get_u32_be(reinterpret_cast<const u8 *>(c.codec));
    const MOVIES_DV_KIND *k = MOVIES_DV_KIND_OF(code);
    // Stops the test here on a missing kind, since the next lines read through k.
    ASSERT_NE(k, nullptr) << c.codec;
    EXPECT_EQ(k->width, c.width) << c.codec;
    EXPECT_EQ(k->height, c.height) << c.codec;
    EXPECT_EQ(k->frameBytes, c.bytes) << c.codec;
    EXPECT_EQ(k->timeScale, c.scale) << c.codec;
    EXPECT_EQ(k->frameDuration, c.duration) << c.codec;
    Owner o;
    ASSERT_EQ(MOVIES_MAKE_DV_IMAGE_DESC(code, o.h), noErr) << c.codec;
    ImageDescription d;
    ASSERT_TRUE(MOVIES_IMAGE_DESC_DECODE(o.h, &d)) << c.codec;
    // The name is a Pascal string: name[0] holds the length and the text starts at name + 1, with
    // no terminator to rely on.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.name + 1), d.name[0]), c.name) << c.codec;
    EXPECT_EQ(d.width, c.width) << c.codec;
  }
  // An unknown codec gives a null kind from the lookup and paramErr from the maker, so callers of
  // the lookup have to test for null.
  EXPECT_EQ(MOVIES_DV_KIND_OF(FOURCC("jpeg")), nullptr);
  Owner o;
  EXPECT_EQ(MOVIES_MAKE_DV_IMAGE_DESC(FOURCC("jpeg"), o.h), paramErr);
}

TEST(MovieDescriptions, SoundDescriptionVersions) {
  // Version 1 of 52 bytes as the wrapper writes it.
  SoundDescription v1 = MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16));
  Owner o1;
  ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(v1, o1.h), noErr);
  std::vector<u8> b = bytes_of(o1.h);
  // Channels 2, 16 bits, compression ID -1 and packet size 0 share the 8-byte literal. The rate is
  // 48000 = 0xBB80 in the upper half of a 16.16 number. The last four fields are version 1's own:
  // 1 sample a packet, 2 bytes a packet, 4 bytes a frame (2 channels of 2 bytes) and 2 bytes a
  // sample.
  std::string expect = be32(52) + "twos" + std::string(6, '\0') + std::string("\0\x01", 2) + std::string("\0\x01\0\0", 4) +
                       be32(0) + std::string("\0\x02\0\x10\xFF\xFF\0\0", 8) + be32(0xBB800000) + be32(1) + be32(2) +
                       be32(4) + be32(2);
  EXPECT_EQ(std::string(b.begin(), b.end()), expect);

  // Version 0: 36 bytes, no extensions.
  SoundDescription v0 = v1;
  // The version field decides how much is written: the four 32-bit fields of version 1 are left
  // out, so 52 - 16 = 36 bytes, although the struct still holds their values.
  v0.version = 0;
  v0.compressionID = 0;
  Owner o0;
  ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(v0, o0.h), noErr);
  EXPECT_EQ(GetHandleSize(o0.h), 36);

  // Version 2: the old fields hold their fixed values, the real ones follow.
  SoundDescription v2 = MOVIES_MAKE_SOUND_DESC_V2(FOURCC("lpcm"), 6, 24, 96000.0, 0xE);
  Owner o2;
  ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(v2, o2.h), noErr);
  b = bytes_of(o2.h);
  ASSERT_EQ(b.size(), 72u);
  // Offsets 24 to 35 are the old channel, bit, compression ID and rate fields. They stay the same
  // whatever the sound is: here 3 channels and a rate of 1.0, while the true 6 channels and 96000
  // Hz are read at offsets 48 and 40.
  EXPECT_EQ(bytes::get_u16_be(&b[24]), 3);
  EXPECT_EQ(bytes::get_u16_be(&b[26]), 16);
  EXPECT_EQ(bytes::get_s16_be(&b[28]), -2);
  EXPECT_EQ(bytes::get_u32_be(&b[32]), 0x10000u);
  EXPECT_EQ(bytes::get_u32_be(&b[36]), 72u);
  EXPECT_EQ(bytes::get_f64_be(&b[40]), 96000.0);
  EXPECT_EQ(bytes::get_u32_be(&b[48]), 6u);
  EXPECT_EQ(bytes::get_u32_be(&b[52]), 0x7F000000u);
  EXPECT_EQ(bytes::get_u32_be(&b[56]), 24u);
  // Bytes a packet: 6 channels of 24 / 8 = 3 bytes make 18.
  EXPECT_EQ(bytes::get_u32_be(&b[64]), 18u);

  // Decoding and encoding again must give identical bytes for each of the three versions, so a
  // field that the decoder drops or the encoder alters shows up here even if no check above names
  // it.
  for (Handle h : {o0.h, o1.h, o2.h}) {
    SoundDescription d;
    ASSERT_TRUE(MOVIES_SOUND_DESC_DECODE(h, &d));
    Owner again;
    ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(d, again.h), noErr);
    EXPECT_EQ(bytes_of(again.h), bytes_of(h));
  }
  // 3 is one past the highest version the encoder writes, and it is refused instead of being
  // stored in the form of another version.
  SoundDescription bad = v1;
  bad.version = 3;
  EXPECT_EQ(MOVIES_SOUND_DESC_ENCODE(bad, o1.h), paramErr);
}

TEST(MovieDescriptions, ChannelLayouts) {
  // The wrapper's three layouts: one labelled channel, stereo by tag, discrete channels.
  struct Case {
    const char *name;
    u32 tag;
    // Empty when the tag alone describes the layout; otherwise one label for each channel, in
    // channel order.
    std::vector<u32> labels;
  };
  std::vector<Case> cases{
      {"left", kAudioChannelLayoutTag_UseChannelDescriptions, {kAudioChannelLabel_Left}},
      {"stereo", kAudioChannelLayoutTag_Stereo, {}},
      {"discrete", kAudioChannelLayoutTag_UseChannelDescriptions,
       {kAudioChannelLabel_Discrete_0 + 2, kAudioChannelLabel_Discrete_0 + 3}},
  };
  for (const Case &c : cases) {
    Owner o;
    // The channel count follows the labels, so description and layout agree: 1 for "left", 2 for
    // "discrete", and 2 for "stereo", which has no labels.
    ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), s16(c.labels.size() ? c.labels.size() : 2),
                                                                 16, Fixed(48000u << 16)),
                                       o.h),
              noErr);
    // Zeroed first, so the fields not set below, such as the coordinates of each channel, have
    // known values.
    AudioChannelLayout in{};
    in.mChannelLayoutTag = c.tag;
    in.mNumberChannelDescriptions = u32(c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) in.mChannelDescriptions[i].mChannelLabel = c.labels[i];
    // The size passed is that of the whole struct with its unused slots;
    // mNumberChannelDescriptions tells how many of them count.
    ASSERT_EQ(QTSoundDescriptionSetProperty(o.h, kQTPropertyClass_SoundDescription,
                                            kQTSoundDescriptionPropertyID_ChannelLayout, sizeof in, &in),
              noErr)
        << c.name;
    // Set twice: one 'chan' extension only.
    ASSERT_EQ(QTSoundDescriptionSetProperty(o.h, kQTPropertyClass_SoundDescription,
                                            kQTSoundDescriptionPropertyID_ChannelLayout, sizeof in, &in),
              noErr);
    // After the 52-byte description come 12 bytes of extension header, 12 of tag, bitmap and
    // count, and 20 for each labelled channel: 96 for "left", 76 for "stereo", 116 for "discrete".
    // A second extension appended by the repeated call would make it longer.
    EXPECT_EQ(GetHandleSize(o.h), s64(52 + 12 + 12 + 20 * c.labels.size())) << c.name;
    // The extension starts at 52 with its own size, so its type is at 56.
    EXPECT_EQ(bytes::get_u32_be(*o.h + 56), FOURCC("chan"));
    AudioChannelLayout out{};
    u32 used = 0;
    ASSERT_EQ(QTSoundDescriptionGetProperty(o.h, kQTPropertyClass_SoundDescription,
                                            kQTSoundDescriptionPropertyID_ChannelLayout, sizeof out, &out, &used),
              noErr);
    EXPECT_EQ(out.mChannelLayoutTag, c.tag) << c.name;
    // Has to hold before the loop, which indexes the returned descriptions by the expected count.
    ASSERT_EQ(out.mNumberChannelDescriptions, c.labels.size()) << c.name;
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(out.mChannelDescriptions[i].mChannelLabel, c.labels[i]);
  }
  // Version 0 has no extensions: it becomes version 1 first.
  SoundDescription v0 = MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 1, 16, Fixed(48000u << 16));
  v0.version = 0;
  Owner o;
  ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(v0, o.h), noErr);
  AudioChannelLayout l{};
  l.mChannelLayoutTag = kAudioChannelLayoutTag_Mono;
  AudioChannelLayout out{};
  // Read before anything is set: a description without the extension answers with an error code,
  // not with an empty layout.
  EXPECT_EQ(QTSoundDescriptionGetProperty(o.h, kQTPropertyClass_SoundDescription,
                                          kQTSoundDescriptionPropertyID_ChannelLayout, sizeof out, &out, nullptr),
            userDataItemNotFound);
  ASSERT_EQ(QTSoundDescriptionSetProperty(o.h, kQTPropertyClass_SoundDescription,
                                          kQTSoundDescriptionPropertyID_ChannelLayout, sizeof l, &l),
            noErr);
  SoundDescription d;
  ASSERT_TRUE(MOVIES_SOUND_DESC_DECODE(o.h, &d));
  EXPECT_EQ(d.version, 1);
  // The 36 stored bytes hold no bytes-per-frame field, so the step up to version 1 has to work it
  // out: 1 channel of 16 bits is 2 bytes.
  EXPECT_EQ(d.bytesPerFrame, 2u);
  // One more than the struct has room for. The count itself must be refused, because following it
  // would read past the array.
  l.mNumberChannelDescriptions = kMOVIES_MAX_CHANNEL_DESCRIPTIONS + 1;
  EXPECT_EQ(QTSoundDescriptionSetProperty(o.h, kQTPropertyClass_SoundDescription,
                                          kQTSoundDescriptionPropertyID_ChannelLayout, sizeof l, &l),
            paramErr);
}

TEST(MovieDescriptions, TimecodeDescriptionBytes) {
  // 2500 units a second and 100 a frame make 25 frames a second, which is also the frame count
  // given last.
  TimeCodeDef def{tc24HourMax | tcNegTimesOK, 2500, 100, 25};
  Owner o;
  ASSERT_EQ(MOVIES_TIMECODE_DESC_ENCODE(MOVIES_MAKE_TIMECODE_DESC(def), o.h), noErr);
  std::vector<u8> b = bytes_of(o.h);
  // The two flags together are stored as 6. The frame count is a single byte, 0x19 = 25, followed
  // by a padding byte, which brings the total to 38.
  std::string expect = be32(38) + "tmcd" + std::string(8, '\0') + be32(0) + be32(6) + be32(2500) + be32(100) +
                       std::string("\x19\0", 2) + be32(0);
  EXPECT_EQ(std::string(b.begin(), b.end()), expect);
  TimeCodeDescription d;
  ASSERT_TRUE(MOVIES_TIMECODE_DESC_DECODE(o.h, &d));
  EXPECT_EQ(d.timeCodeDef.fTimeScale, 2500);
  EXPECT_EQ(d.timeCodeDef.numFrames, 25);
}

// The data reference and the source reference at their offsets both ways; a description that
// stops before the source reference (34 bytes, as some writers leave it) reads it as 0.
TEST(MovieDescriptions, TimecodeDescriptionReferencesBothWays) {
  TimeCodeDescription d = MOVIES_MAKE_TIMECODE_DESC(TimeCodeDef{tcDropFrame, 30000, 1001, 30});
  // Each byte of the two references differs, so swapped byte order or a field read at a shifted
  // offset cannot pass by chance.
  d.dataRefIndex = 0x0102;
  d.srcRef = 0x0A0B0C0D;
  Owner o;
  ASSERT_EQ(MOVIES_TIMECODE_DESC_ENCODE(d, o.h), noErr);
  std::vector<u8> b = bytes_of(o.h);
  std::string expect = be32(38) + "tmcd" + std::string(6, '\0') + std::string("\x01\x02", 2) + be32(0) +
                       be32(tcDropFrame) + be32(30000) + be32(1001) + std::string("\x1E\0", 2) + be32(0x0A0B0C0D);
  EXPECT_EQ(std::string(b.begin(), b.end()), expect);
  // 38 is the full form; 34 leaves off the final four bytes, which are exactly the source
  // reference.
  for (u32 size : {38u, 34u}) {
    std::vector<u8> stored(b.begin(), b.begin() + size);
    // The size field must match the shortened copy. Left at 38, it would claim more than the 34
    // bytes there, and the case would test a cut description instead.
    bytes::put_u32_be(stored.data(), size);
    TimeCodeDescription back{};
    ASSERT_TRUE(MOVIES_TIMECODE_DESC_DECODE(stored.data(), stored.size(), &back)) << size;
    EXPECT_EQ(back.dataRefIndex, 0x0102) << size;
    EXPECT_EQ(back.timeCodeDef.flags, tcDropFrame) << size;
    EXPECT_EQ(back.timeCodeDef.frameDuration, 1001) << size;
    EXPECT_EQ(back.timeCodeDef.numFrames, 30) << size;
    EXPECT_EQ(back.srcRef, size == 38 ? 0x0A0B0C0Du : 0u) << size;
  }
}

TEST(MovieDescriptions, MalformedDescriptionsAreRefused) {
  Owner o;
  ASSERT_EQ(MOVIES_MAKE_DV_IMAGE_DESC(FOURCC("dvcp"), o.h), noErr);
  std::vector<u8> b = bytes_of(o.h);
  ImageDescription d;
  SoundDescription s;
  TimeCodeDescription t;
  // One byte fewer than the 86 that the size field claims.
  EXPECT_FALSE(MOVIES_IMAGE_DESC_DECODE(b.data(), 85, &d));  // cut
  bytes::put_u32_be(b.data(), 200);  // size beyond the bytes
  EXPECT_FALSE(MOVIES_IMAGE_DESC_DECODE(b.data(), b.size(), &d));
  bytes::put_u32_be(b.data(), 40);  // smaller than the fixed fields
  EXPECT_FALSE(MOVIES_IMAGE_DESC_DECODE(b.data(), b.size(), &d));
  // 20 bytes are fewer than the 36 of the smallest sound description.
  EXPECT_FALSE(MOVIES_SOUND_DESC_DECODE(b.data(), 20, &s));
  // The size field still says 40, which is enough for the 38 bytes of a timecode description and
  // lies within the buffer, so it is the format code that has to cause the refusal.
  EXPECT_FALSE(MOVIES_TIMECODE_DESC_DECODE(b.data(), b.size(), &t));  // not 'tmcd'
  // A version 2 description whose struct size points past its bytes.
  Owner o2;
  ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V2(FOURCC("lpcm"), 2, 16, 48000, 0), o2.h), noErr);
  // Offset 36 holds version 2's own struct size, 72 when encoded. The outer size field stays
  // correct, so this inner one needs its own check against the bytes present.
  bytes::put_u32_be(*o2.h + 36, 500);
  EXPECT_FALSE(MOVIES_SOUND_DESC_DECODE(o2.h, &s));
  // Versions 1 and 2 whose size stops inside their own fields.
  for (const SoundDescription &v : {MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16)),
                                    MOVIES_MAKE_SOUND_DESC_V2(FOURCC("lpcm"), 2, 16, 48000, 0)}) {
    Owner cut;
    ASSERT_EQ(MOVIES_SOUND_DESC_ENCODE(v, cut.h), noErr);
    // Four bytes less than the version needs. The size field and the length passed are both set to
    // this value, so they agree with each other and just the minimum for the version can refuse
    // it.
    const u32 shorter = v.version == 1 ? kMOVIES_SOUND_DESC_V1_SIZE - 4 : kMOVIES_SOUND_DESC_V2_SIZE - 4;
    bytes::put_u32_be(*cut.h, shorter);
    EXPECT_FALSE(MOVIES_SOUND_DESC_DECODE(*cut.h, shorter, &s)) << "version " << v.version;
  }
}
