// Device records: stored and wire forms in both byte orders, the conversion routines, the
// command names and the error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "counted.h"
#include "mpr_utils.h"

using vexa_test::SetCounted;
using vexa_test::Str;

namespace {

// Encodes device records with known contents to bytes in both orders and compares the bytes with
// numbers expected at fixed offsets. Builders fill the records, read_at picks single numbers out
// of the encoded buffers, and in-place swaps must turn one order into the other and back. Setups
// have a test of their own because which of their words are converted depends on the kind they
// hold. The remaining tests go through setup faults, error texts and command names. Each offset
// here pins the stored layout, so moving a field in a record means changing the tables too.
struct Field {
  u32 at;
  u32 size;  // 2 or 4
  u32 value;
};

// Builds the number from its most significant byte down, which sits first in big-endian and last
// in little-endian. For 0x1234 stored little-endian as 34 12, the first turn takes index 1 (0x12)
// and the second index 0 (0x34). There is no bounds check: f.at + f.size must lie within b.
u32 read_at(const std::vector<u8> &b, const Field &f, bool big) {
  u32 v = 0;
  for (u32 i = 0; i < f.size; ++i) {
    const u32 byte = b[f.at + (big ? i : f.size - 1 - i)];
    v = (v << 8) | byte;
  }
  return v;
}

// One record kind: how to fill it, its encoder, swap and the numbers expected at offsets.
struct Case {
  const char *name;
  u32 size;
  // The flag is true for big-endian; the buffer must hold `size` bytes.
  std::function<void(bool, u8 *)> encode;
  // Converts in place and is not told which order the bytes are in, so one routine serves both
  // directions.
  void (*swixel)(u8 *);
  std::vector<Field> fields;
};

// The negative track shows that the sign survives as a 16-bit pattern: -2 is expected as 0xFFFE at
// offset 16, and at 336 + 16 = 352 when the selection sits inside a clip spec.
MPR_SELECTION Selection() {
  MPR_SELECTION s{};
  s.flags = 0x11223344;
  s.in = {10, 0, 0, 1};
  s.out = {10, 0, 5, 0};
  s.position = {1, 2, 3, 4};
  s.track = -2;
  return s;
}

// Starts from zeros, so the bytes behind each counted text are defined and whole records can be
// compared.
MPR_CLIPSPEC Clip(const char *name, u32 id) {
  MPR_CLIPSPEC c{};
  c.flags = kMPR_CLIP_NAME | kMPR_CLIP_ID;
  SetCounted(c.name, name);
  c.value68 = 0x01020304;
  c.clipId = id;
  SetCounted(c.path, "/media/clip");
  c.selection = Selection();
  SetCounted(c.url, "memo");
  return c;
}

// The records are static because the encoders' lambdas capture nothing and run after this function
// has returned; ordinary locals would be gone by then.
std::vector<Case> Cases() {
  static const MPR_SELECTION sel = Selection();
  static const MPR_CLIPSPEC clip = Clip("Clip A", 0xA1B2C3D4);
  static MPR_TIMED timed{.word = 0x55667788, .bytes4 = {1, 2, 3, 4}, .in = {1, 1, 1, 1}, .out = {2, 2, 2, 2},
                         .bytes16 = {9, 9, 9, 9}, .value20 = 0x0A0B0C0D, .value24 = 0x1234, .reserved26 = {}};
  static MPR_WHEN when{.deviceId = 0x01000002, .stamp = {{10, 20, 30, 4}, 0x0001CA48}, .word = 0x000000FA};
  static MPR_PROPERTY prop{};
  prop.id = 7;
  prop.kind = 0x57494E44;  // 'WIND'
  // Floats are checked by their bit pattern: 3.0f is 0x40400000, expected at offset 48.
  prop.value[2] = 3.0f;
  // No row of the offset table covers this one; only the comparison of whole buffers sees it.
  prop.extra[0] = 0xEE;
  static MPR_DEV_ENTRY entry{};
  entry.deviceId = 0x11;
  entry.setupFlags = 0x18;
  entry.kind = 13;
  static MPR_DEV_STATUS st{};
  st.deviceId = 5;
  st.transport = 0x1;
  st.speed = 1.0f;
  st.state = 0x203;
  st.value36 = -1;
  st.audio40 = 0xFFFF0000;
  st.playCount = 2;
  st.recordCount = 1;
  st.play[0].clipRef = 0x0102;
  // The first and last play entries together fix the stride: entry 19 starts at 52 + 19 * 76 =
  // 1496, and the record entry follows directly at 52 + 20 * 76 = 1572.
  st.play[19].clipRef = 0x0304;
  st.record.clipRef = 0x0506;
  static MPR_DEV_DESC desc{};
  desc.kind = 2;
  desc.deviceId = 9;
  desc.features = 0x800;
  desc.capabilities = 0x1820;
  desc.clipHandling = 0x7;
  desc.maxPlay = 4;
  desc.maxRecord = 1;
  desc.formats[0] = 0x64766320;  // 'dvc '
  desc.more[19] = 0x77;
  return {
      {"selection", kMPR_SELECTION_SIZE, [](bool b, u8 *o) { MPR_ENCODE_SELECTION(&sel, o, b); },
       _MPR_SWIXEL_CLIPSELECTION, {{0, 4, 0x11223344}, {16, 2, 0xFFFE}}},
      {"clip spec", kMPR_CLIPSPEC_SIZE, [](bool b, u8 *o) { MPR_ENCODE_CLIPSPEC(&clip, o, b); }, _MPR_SWIXEL_CLIPSPEC,
       {{0, 4, 0x5}, {68, 4, 0x01020304}, {72, 4, 0xA1B2C3D4}, {336, 4, 0x11223344}, {352, 2, 0xFFFE}}},
      {"timed", kMPR_TIMED_SIZE, [](bool b, u8 *o) { MPR_ENCODE_TIMED(&timed, o, b); }, _MPR_SWIXEL_TIMED,
       {{0, 4, 0x55667788}, {20, 4, 0x0A0B0C0D}, {24, 2, 0x1234}}},
      {"when", kMPR_WHEN_SIZE, [](bool b, u8 *o) { MPR_ENCODE_WHEN(&when, o, b); }, _MPR_SWIXEL_WHEN,
       {{0, 4, 0x01000002}, {8, 4, 0x0001CA48}}},
      {"property", kMPR_PROPERTY_SIZE, [](bool b, u8 *o) { MPR_ENCODE_PROPERTY(&prop, o, b); }, _MPR_SWIXEL_PROP,
       {{32, 4, 7}, {36, 4, 0x57494E44}, {48, 4, 0x40400000}}},
      {"device entry", kMPR_DEV_ENTRY_SIZE, [](bool b, u8 *o) { MPR_ENCODE_DEV_ENTRY(&entry, o, b); },
       _MPR_SWIXEL_DEV_ENTRY, {{64, 4, 0x11}, {68, 4, 0x18}, {72, 2, 13}}},
      {"status", kMPR_DEV_STATUS_SIZE, [](bool b, u8 *o) { MPR_ENCODE_DEVSTATUS(&st, o, b); }, _MPR_SWIXEL_DEVSTATUS,
       {{0, 4, 5}, {4, 4, 1}, {8, 4, 0x3F800000}, {12, 4, 0x203}, {36, 2, 0xFFFF}, {40, 4, 0xFFFF0000},
        {48, 2, 2}, {50, 2, 1}, {52, 4, 0x0102}, {52 + 19 * 76, 4, 0x0304}, {1572, 4, 0x0506}}},
      {"description", kMPR_DEV_DESC_SIZE, [](bool b, u8 *o) { MPR_ENCODE_DEVDESC(&desc, o, b); },
       _MPR_SWIXEL_DEVDESC,
       {{320, 2, 2}, {324, 4, 9}, {328, 4, 0x800}, {332, 4, 0x1820}, {336, 4, 7}, {340, 2, 4}, {342, 2, 1},
        {344, 4, 0x64766320}, {500, 4, 0x77}}},
  };
}

TEST(MprRecords, EveryRecordHasItsNumbersAtTheirOffsetsInBothOrdersAndEachSwapIsItsOwnInverse) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    // Filled with 0xCC so that a number the encoder fails to write does not pass for a zero.
    std::vector<u8> le(c.size, 0xCC), be(c.size, 0xCC);
    c.encode(false, le.data());
    c.encode(true, be.data());
    for (const Field &f : c.fields) {
      EXPECT_EQ(read_at(le, f, false), f.value) << "little-endian at " << f.at;
      EXPECT_EQ(read_at(be, f, true), f.value) << "big-endian at " << f.at;
    }
    // Compares every byte, so a text or timecode reversed by mistake, or a number the swap misses,
    // shows even where the table has no row.
    std::vector<u8> swapped = le;
    c.swixel(swapped.data());
    EXPECT_EQ(swapped, be) << "little-endian converted is the big-endian form";
    c.swixel(swapped.data());
    EXPECT_EQ(swapped, le) << "converting twice gives the bytes back";
  }
}

TEST(MprRecords, TextsAndTimecodesTravelAsBytes) {
  const MPR_CLIPSPEC clip = Clip("Clip A", 1);
  u8 be[kMPR_CLIPSPEC_SIZE];
  MPR_ENCODE_CLIPSPEC(&clip, be, true);
  // The literal is split because C is a hex digit: written as one, the escape would run on into
  // the clip's name. The path below needs no split, since a slash ends the escape.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(be + 4), 7), std::string("\x06" "Clip A"));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(be + 80), 12), std::string("\x0b/media/clip"));
  EXPECT_EQ(be[336 + 8], 10);  // out-point hours
  EXPECT_EQ(be[336 + 10], 5);  // out-point seconds
  // Left uninitialised on purpose of the check: the decoder has to set each byte that memcmp then
  // looks at, including those behind the texts.
  MPR_CLIPSPEC back;
  MPR_DECODE_CLIPSPEC(be, &back, true);
  EXPECT_EQ(std::memcmp(&back, &clip, sizeof clip), 0);
}

TEST(MprRecords, AnAttachedBufferIsNamedByAHandleThatNeverTravels) {
  _MPR_ATTACH_RESET();
  MPR_CLIPSPEC clip = Clip("With data", 0);
  clip.flags |= kMPR_CLIP_ATTACHED;
  // With the attached flag set, the clip-id word holds a handle to the buffer instead of an id.
  clip.clipId = MPR_ATTACH_ADD({1, 2, 3});
  ASSERT_NE(clip.clipId, 0u);
  ASSERT_NE(MPR_ATTACH_GET(clip.clipId), nullptr);
  EXPECT_EQ(MPR_ATTACH_GET(clip.clipId)->size(), 3u);
  u8 be[kMPR_CLIPSPEC_SIZE];
  MPR_ENCODE_CLIPSPEC(&clip, be, true);
  // The OR is 0 only when all four bytes are, so byte order does not matter here.
  EXPECT_EQ(be[72] | be[73] | be[74] | be[75], 0) << "the clip-id word of an attached buffer is written as 0";
  MPR_ATTACH_REMOVE(clip.clipId);
  EXPECT_EQ(MPR_ATTACH_GET(clip.clipId), nullptr);
}

MPR_DEV_SETUP MakeSetup(u16 kind) {
  MPR_DEV_SETUP s{};
  CLS_ADR_INIT(&s.address);
  s.address.kind = kCLS_KIND_TCPIP;
  s.address.port = 8035;
  SetCounted(s.address.host, "10.0.0.1");
  // Wraps at 256 (i = 37 gives 3). Neighbouring bytes always differ, so a swapped pair cannot go
  // unnoticed.
  for (u32 i = 0; i < kCLS_ADR_SIZE; ++i) s.addressBytes[i] = u8(i * 7);
  s.kind = kind;
  // The two halves differ, 2 high and 1 low, so that converting them as one number, singly or not
  // at all gives different bytes.
  s.remoteDeviceId = 0x00020001;
  SetCounted(s.remoteDeviceName, "Far");
  for (u32 i = 0; i < sizeof s.kindSettings; ++i) s.kindSettings[i] = u8(i);
  SetCounted(s.name, "Player");
  s.deviceId = 0x0A0B;
  s.flags = kMPR_SETUP_AUTODETECT;
  s.latency[kMPR_LAT_STILL] = {0, 0, 0, 2};
  s.emuPlayerId = 0x33;
  return s;
}

TEST(MprRecords, SetupsConvertTheirAddressAndRemoteWordsByKind) {
  struct Row {
    u16 kind;
    std::vector<Field> big;     // numbers big-endian in the converted form
    std::vector<Field> little;  // numbers that stay little-endian
  };
  // In the big-endian form the remote id at 456 reads 00 02 00 01 for kind 13 (one 32-bit number),
  // 01 00 00 02 for kind 6 (only the second half converted) and 01 00 02 00 for kind 5 (left as it
  // was).
  const Row rows[] = {
      {.kind = 13, .big = {{172, 2, 8035}, {454, 2, 2}, {456, 4, 0x00020001}}, .little = {}},
      {.kind = 6, .big = {{172, 2, 8035}, {458, 2, 0x0002}}, .little = {{456, 2, 0x0001}}},
      {.kind = 5, .big = {}, .little = {{456, 4, 0x00020001}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.kind);
    const MPR_DEV_SETUP s = MakeSetup(row.kind);
    std::vector<u8> le(kMPR_DEV_SETUP_SIZE), be(kMPR_DEV_SETUP_SIZE);
    MPR_ENCODE_DEVSETUP(&s, le.data(), false);
    MPR_ENCODE_DEVSETUP(&s, be.data(), true);
    for (const Field &f : std::vector<Field>{{5000, 2, row.kind}, {5068, 4, 0x0A0B}, {5072, 4, 0x10}, {5196, 4, 0x33}}) {
      EXPECT_EQ(read_at(le, f, false), f.value);
      EXPECT_EQ(read_at(be, f, true), f.value);
    }
    for (const Field &f : row.big) EXPECT_EQ(read_at(be, f, true), f.value) << "at " << f.at;
    for (const Field &f : row.little) EXPECT_EQ(read_at(be, f, false), f.value) << "at " << f.at;
    EXPECT_EQ(be[5076 + 4 * kMPR_LAT_STILL + 3], 2) << "latency entries are bytes";
    std::vector<u8> x = le;
    // The routine gets nothing but the bytes, so it must find the kind in them, little-endian on
    // this call and big-endian on the next.
    _MPR_SWIXEL_DEVSETUP(x.data());
    EXPECT_EQ(x, be);
    _MPR_SWIXEL_DEVSETUP(x.data());
    EXPECT_EQ(x, le);
    MPR_DEV_SETUP back;
    MPR_DECODE_DEVSETUP(le.data(), &back, false);
    std::vector<u8> again(kMPR_DEV_SETUP_SIZE);
    // Compares the stored forms rather than the structs: what counts is that saving a loaded setup
    // changes no byte.
    MPR_ENCODE_DEVSETUP(&back, again.data(), false);
    EXPECT_EQ(again, le) << "a setup survives a load and a save unchanged";
  }
}

TEST(MprRecords, SetupFaultsNameWhatIsOutOfRange) {
  MPR_DEV_SETUP s = MakeSetup(13);
  EXPECT_EQ(MPR_SETUP_FAULT(&s), nullptr);
  // 3328 is 0x0D00, the valid kind 13 with its two bytes exchanged, as a setup read in the wrong
  // order would show it.
  s.kind = 3328;
  EXPECT_NE(MPR_SETUP_FAULT(&s), nullptr);
  // Starts afresh, or the bad kind would still be there and hide whether the name is checked.
  s = MakeSetup(13);
  // Byte 0 is the length of the counted text; the characters themselves stay as they were.
  s.name[0] = 64;
  EXPECT_NE(MPR_SETUP_FAULT(&s), nullptr);
}

// Codes without a text of their own get the general one, including -328 in the middle of the range
// and the positive 5.
TEST(MprTexts, ErrorTextsAsATable) {
  const struct {
    s32 code;
    const char *text;
  } rows[] = {
      {-1, "General Failure"},
      {-325, "General Failure"},
      {-326, "General Failure"},
      {-327, "Maximum number of open Clips reached"},
      {-328, "General Failure"},
      {-329, "CD Audio Failure"},
      {-330, "VTR Failure"},
      {-331, "SoundManager Failure"},
      {-332, "Specified Clip not Found"},
      {-333, "Specified Clip not Open"},
      {5, "General Failure"},
  };
  for (const auto &r : rows) {
    Str255 t;
    MPR_ERROR2TEXT(r.code, t);
    EXPECT_EQ(Str(t), r.text) << r.code;
  }
}

TEST(MprTexts, CommandNamesAsATable) {
  // Entries left null (8 and 20 to 34) are commands without a name, for which the number is
  // expected: command 8 gives "VTR 1 - 8".
  const char *names[36] = {};
  names[1] = "Open Clip (Play)";
  names[2] = "Close Clip (Play)";
  names[3] = "FFD";
  names[4] = "Rew";
  names[5] = "Play";
  names[6] = "Stop";
  names[7] = "Still";
  names[9] = "Shuttle";
  names[10] = "Step";
  names[11] = "Goto";
  names[12] = "Select";
  names[13] = "Review";
  names[14] = "Timed Play";
  names[15] = "Timed Still";
  names[16] = "Open Clip (Record)";
  names[17] = "Record On";
  names[18] = "Record Off";
  names[19] = "Close Clip (Record)";
  names[35] = "Abort";
  vexa_test::Counted dev("VTR 1");
  for (u16 c = 0; c < 36; ++c) {
    Str255 t;
    MPR_COMMAND_TEXT(dev, c, t);
    // Command 0 gives the device name alone, with no dash or number.
    const std::string want = c == 0 ? "VTR 1" : "VTR 1 - " + (names[c] ? std::string(names[c]) : std::to_string(c));
    EXPECT_EQ(Str(t), want) << c;
  }
}

}  // namespace
