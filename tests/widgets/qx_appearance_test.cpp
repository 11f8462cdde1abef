// Appearance and behaviour records: golden bytes of both stored forms, the older " Look"
// record, reading short records, presets, the applied colours and the idle rate.
#include "qx_appearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "message_texts.h"
#include "qx_fonts.h"
#include "test_support.h"
#include "text.h"

namespace {

using Bytes = std::vector<u8>;

// Writes the listed bytes one after another from off. Numbers wider than a byte are spelled low
// byte first, so {86, 0} is a 16-bit 86. The bounds-checked at() throws when an offset lies past
// the record, so a mistyped offset ends the test instead of writing outside the buffer.
void At(Bytes &b, size_t off, std::initializer_list<u8> v) {
  for (u8 x : v) b.at(off++) = x;
}
// Takes a C string and stores it in counted form: a length byte at off, then the characters
// without a terminator. "Geneva" at 16 puts 6 at offset 16 and the letters at 17 to 22. The copy
// itself is not bounds-checked, so the text has to fit its slot.
void AtText(Bytes &b, size_t off, const char *counted) {
  size_t n = std::strlen(counted);
  b.at(off) = u8(n);
  std::memcpy(b.data() + off + 1, counted, n);
}

// Stops at the end of the buffer, so a caller may ask for eight bytes near the end and get fewer.
// Bytes come out in stored order: a 16-bit 0x1122 stored low byte first reads "2211".
std::string Hex(const Bytes &b, size_t from, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = from; i < from + n && i < b.size(); ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// First differing offset, for readable failures.
::testing::AssertionResult SameBytes(const Bytes &want, const Bytes &got) {
  // The sizes have to agree first, because the loop below indexes both buffers by the length of
  // want.
  if (want.size() != got.size()) return ::testing::AssertionFailure() << "size " << got.size();
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return ::testing::AssertionFailure() << "offset " << i << ": want " << Hex(want, i, 8) << " got "
                                           << Hex(got, i, 8);
  return ::testing::AssertionSuccess();
}

std::string P(const u8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

bool SameRgb(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Gives each test a freshly reset core whose settings folder is a temporary one. The tests reach
// the records through dir / "Prog", the subfolder set here, and the older record through the file
// "Prog Look" in it. The core's state is global, so TearDown resets it again for the next test.
class Apbe : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_TEST_RESET();
    _QX_CORE_SET_SETTINGS_PATH(dir.path().c_str());
    // A counted string: the length byte 4 and four letters make the 5 bytes copied, and the
    // literal's terminator is left out.
    std::memcpy(ap.programName, "\x04Prog", 5);
    std::memcpy(ap.prefsSubfolder, "\x04Prog", 5);
    ap.runFlags = kQX_RUN_NO_UI | kQX_RUN_SETTINGS_BESIDE;
    ap.running = 1;
    TEXT_TEST_INSTALL({});  // the defaults depend on the fonts installed: none here
    _QX_FONTS_RESET();
  }
  void TearDown() override {
    _QX_CORE_TEST_RESET();
    _QX_FONTS_RESET();
    TEXT_TEST_REMOVE();
  }
  vexa_test::TempDir dir;
};

// ---- golden bytes ----------------------------------------------------------------------------

TEST_F(Apbe, DefaultAppearanceBytes) {
  // Starting from zeros means that bytes not named below are also compared, and have to be 0 in
  // the packed record.
  Bytes want(440, 0);
  At(want, 0, {1, 0, 0, 0});   // system highlight
  At(want, 4, {1, 0});         // standard look
  // Five 16-bit font sizes: 9, 12, 9, 9 and 12. The matching names follow in 64-byte slots from
  // offset 16, so font i, counted from 0, has its size at 6 + 2 * i and its name at 16 + 64 * i.
  At(want, 6, {9, 0, 12, 0, 9, 0, 9, 0, 12, 0});
  AtText(want, 16, "Geneva");
  AtText(want, 80, "Chicago");
  AtText(want, 144, "Monaco");
  AtText(want, 208, "Geneva");
  AtText(want, 272, "Helvetica");
  // A colour takes six bytes: red, green and blue as 16-bit values, low byte first. In the tooltip
  // colour below, the bytes 0xce, 0xce give 0xcece, which is 52942.
  At(want, 342, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff});              // disabled text
  At(want, 348, {0xa4, 0xa4, 0xc8, 0xc8, 0xff, 0xff});              // system highlight colour
  At(want, 354, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff});              // base
  At(want, 360, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff});              // field
  At(want, 366, {0xff, 0xff, 0xff, 0xff, 0xce, 0xce});              // tooltip 65535, 65535, 52942
  At(want, 372, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff});              // background
  QX_APPEARANCE a;
  QX_APBE_APPE_DEFAULT(&a);
  Bytes got(440);
  QX_APBE_APPE_PACK(&a, got.data());
  EXPECT_TRUE(SameBytes(want, got));

  QX_APPEARANCE back;
  // Filled with a pattern before unpacking, so that a stored field which unpacking leaves alone
  // keeps 0x55 bytes and shows up when the record is packed again.
  std::memset(&back, 0x55, sizeof back);
  QX_APBE_APPE_UNPACK(got.data(), &back);
  Bytes again(440);
  QX_APBE_APPE_PACK(&back, again.data());
  EXPECT_TRUE(SameBytes(got, again));
}

TEST_F(Apbe, DefaultBehaviorBytes) {
  Bytes want(1416, 0);
  At(want, 0, {1, 0, 0, 0});
  At(want, 8, {6, 0, 0, 0});    // hide floaters, restore positions
  At(want, 16, {2, 0, 0, 0});   // row margin
  At(want, 20, {2, 0, 0, 0});   // file picker
  At(want, 24, {4, 0, 0, 0});   // message window
  At(want, 112, {1, 0, 0, 0});  // beam sync
  At(want, 120, {4, 0});        // window arrangement
  At(want, 122, {1, 0});        // 25 frames
  At(want, 124, {86, 0});       // idle slider
  // The log settings begin at 388 and take 1024 bytes, so the threshold after them lies at 1412
  // and the record ends at 1416. Inside the log part the name is at 0, the folder URL at 33 and
  // the period index at 536, which is 924 in the whole record.
  AtText(want, 388, "Main Log");
  At(want, 921, {1, 1, 0});
  At(want, 924, {6, 0, 0, 0});
  At(want, 928, {4, 0, 0, 0});
  AtText(want, 932, "Main Log");
  QX_BEHAVIOR b;
  QX_APBE_BEHA_DEFAULT(&b);
  Bytes got(1416);
  QX_APBE_BEHA_PACK(&b, got.data());
  EXPECT_TRUE(SameBytes(want, got));
}

// The numbers have differing bytes, so a field stored in the wrong order or at a neighbour's
// offset gives other digits. For example, fileBlockKB 0x3344 and busySeconds 0x5566 are adjacent
// and read "44336655" together.
TEST_F(Apbe, BehaviorFieldsLandAtTheirOffsets) {
  QX_BEHAVIOR b;
  QX_APBE_BEHA_DEFAULT(&b);
  b.keyOptions = 0x01020304;
  b.customIdle = 0x0A0B0C0D;
  b.extraPasses = 0x1122;
  b.fileBlockKB = 0x3344;
  b.busySeconds = 0x5566;
  std::strcpy(b.log.folderURL, "[kind=1]");
  b.log.retentionIndex = -2;
  b.tcBreakThreshold = 1.5f;  // 0x3FC00000
  Bytes got(1416);
  QX_APBE_BEHA_PACK(&b, got.data());
  EXPECT_EQ(Hex(got, 4, 4), "04030201");
  EXPECT_EQ(Hex(got, 116, 4), "0d0c0b0a");
  EXPECT_EQ(Hex(got, 126, 2), "2211");
  EXPECT_EQ(Hex(got, 384, 4), "44336655");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got.data() + 421)), "[kind=1]");
  // The retention index is signed: -2 is 0xfffffffe, stored with fe first.
  EXPECT_EQ(Hex(got, 928, 4), "feffffff");
  EXPECT_EQ(Hex(got, 1412, 4), "0000c03f");
  QX_BEHAVIOR back;
  QX_APBE_BEHA_UNPACK(got.data(), &back);
  EXPECT_EQ(back.busySeconds, 0x5566);
  EXPECT_EQ(back.log.retentionIndex, -2);
  EXPECT_EQ(back.tcBreakThreshold, 1.5f);
  EXPECT_STREQ(back.log.folderURL, "[kind=1]");
}

TEST_F(Apbe, UnpackRepairsOverlongSlots) {
  Bytes raw(440, 0);
  // Unpacking cuts the length to what fits. A 64-byte slot spends one byte on the length, which
  // leaves 63 characters, so code that reads the name by its length stays inside the slot.
  raw[16] = 200;  // claims more than its 64-byte slot holds
  std::memset(raw.data() + 17, 'x', 63);
  QX_APPEARANCE a;
  QX_APBE_APPE_UNPACK(raw.data(), &a);
  EXPECT_EQ(a.fontNames[0][0], 63);
  Bytes log(1024, 'y');  // no terminator in the URL field
  // The log name has 33 bytes, so its length 99 becomes 32. The URL field holds 500 bytes, and its
  // last one has to become the terminator, which leaves 499 characters.
  log[0] = 99;
  QX_LOG_SETTINGS s;
  QX_APBE_LOG_UNPACK(log.data(), &s);
  EXPECT_EQ(s.name[0], 32);
  EXPECT_EQ(std::strlen(s.folderURL), 499u);
}

// ---- older record ----------------------------------------------------------------------------

Bytes OldLook() {
  // Builds a complete older record of 166 bytes. Its values differ from the defaults wherever the
  // conversion test checks that a field was carried over, and a file of another size is not
  // converted.
  Bytes o(166, 0);
  At(o, 0, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});  // text 1, 2, 3
  At(o, 6, {0x10, 0x00, 0x20, 0x00, 0x30, 0x00});  // disabled text
  At(o, 12, {0xff, 0xff, 0x00, 0x80, 0x00, 0x00}); // base 65535, 32768, 0
  o[20] = 0x80;                                     // desktop window
  o[21] = 0x80 | 0x40 | 0x01;                       // auto arrange, focus buttons, file picker (not hide floaters)
  At(o, 22, {2, 0});                                // window arrangement
  // The older form counts look styles from 0 and the newer one from 1, so the 2 stored here
  // becomes look style 3.
  At(o, 24, {2, 0});                                // look style 3
  // The first size goes to fonts 0 and 4 and the second to font 1. Of the names below, the one at
  // 30 goes to font 3 and the one at 94 to font 1.
  At(o, 26, {10, 0});
  At(o, 28, {14, 0});
  AtText(o, 30, "Charcoal");
  AtText(o, 94, "Osaka");
  o[158] = 1;                                       // no drag
  // The last three numbers are the timecode format 3, the idle slider 50 and the extra passes 2,
  // as the conversion test expects them.
  At(o, 160, {3, 0});
  At(o, 162, {50, 0});
  At(o, 164, {2, 0});
  return o;
}

TEST_F(Apbe, OlderLookRecordConverts) {
  QX_APPEARANCE a;
  QX_BEHAVIOR b;
  QX_APBE_APPE_DEFAULT(&a);
  QX_APBE_BEHA_DEFAULT(&b);
  // Moved away from its default of 6, so that the check below can tell that the conversion puts
  // the log settings back to their defaults.
  b.log.periodIndex = 1;
  Bytes o = OldLook();
  _QX_APBE_OLD2NEW(&a, &b, o.data());
  EXPECT_TRUE(SameRgb(a.text, RGBColor{1, 2, 3}));
  EXPECT_TRUE(SameRgb(a.disabledText, RGBColor{0x10, 0x20, 0x30}));
  EXPECT_TRUE(SameRgb(a.base, RGBColor{65535, 32768, 0}));
  EXPECT_EQ(a.lookStyle, 3);
  EXPECT_EQ(a.fontSizes[0], 10);
  EXPECT_EQ(a.fontSizes[1], 14);
  EXPECT_EQ(a.fontSizes[4], 10);
  EXPECT_EQ(P(a.fontNames[3]), "Charcoal");
  EXPECT_EQ(P(a.fontNames[1]), "Osaka");
  // The defaults have hide floaters and restore positions on. The conversion has to clear the
  // first, because the old record has it off, while leaving the second and adding the bits that
  // the record sets.
  EXPECT_EQ(b.windowOptions, kQX_BEHA_DESKTOP_WINDOW | kQX_BEHA_AUTO_ARRANGE | kQX_BEHA_RESTORE_POSITIONS |
                                 kQX_BEHA_NO_DRAG);  // hide floaters cleared, restore kept
  EXPECT_EQ(b.keyOptions, kQX_BEHA_FOCUS_BUTTONS);
  EXPECT_EQ(b.fileOptions, kQX_BEHA_FILE_PICKER);
  EXPECT_EQ(b.windowArrangement, 2);
  EXPECT_EQ(b.timecodeFormat, 3);
  EXPECT_EQ(b.idleSlider, 50);
  EXPECT_EQ(b.extraPasses, 2);
  EXPECT_EQ(b.log.periodIndex, 6);  // "Main Log" again
  EXPECT_TRUE(SameRgb(a.tooltip, RGBColor{65535, 65535, 52942}));  // untouched
}

TEST_F(Apbe, ReadConvertsTheOlderFileOnceAndStoresTheNewRecords) {
  auto folder = dir / "Prog";
  std::filesystem::create_directories(folder);
  Bytes o = OldLook();
  vexa_test::write_file(folder / "Prog Look", std::string(o.begin(), o.end()));
  QX_APPEARANCE a;
  QX_BEHAVIOR b;
  QX_APBE_APPE_DEFAULT(&a);
  QX_APBE_BEHA_DEFAULT(&b);
  QX_APBE_READ(&a, &b);
  EXPECT_EQ(a.lookStyle, 3);
  // The older file has to be gone after a conversion. If it stayed, a later read could convert it
  // again over settings stored since.
  EXPECT_FALSE(std::filesystem::exists(folder / "Prog Look"));
  ASSERT_TRUE(std::filesystem::exists(folder / "Appearance.intel"));
  EXPECT_EQ(std::filesystem::file_size(folder / "Appearance.intel"), 440u);
  EXPECT_EQ(std::filesystem::file_size(folder / "Behavior.intel"), 1416u);

  // Fresh defaults, so the 3 and the 50 checked below can come from the stored records alone and
  // not from the first read's structures.
  QX_APPEARANCE a2;
  QX_BEHAVIOR b2;
  QX_APBE_APPE_DEFAULT(&a2);
  QX_APBE_BEHA_DEFAULT(&b2);
  QX_APBE_READ(&a2, &b2);  // now from the new records
  EXPECT_EQ(a2.lookStyle, 3);
  EXPECT_EQ(b2.idleSlider, 50);
}

TEST_F(Apbe, AnOlderFileThatIsNotWholeIsKeptAndNotConverted) {
  auto folder = dir / "Prog";
  std::filesystem::create_directories(folder);
  Bytes o = OldLook();
  // One byte short, far too short and four bytes too long: 165, 10 and 170 against a whole record
  // of 166. The resize pads the longest with zero bytes.
  for (size_t size : {o.size() - 1, size_t(10), o.size() + 4}) {
    SCOPED_TRACE(size);
    std::string text(o.begin(), o.end());
    text.resize(size, '\0');
    vexa_test::write_file(folder / "Prog Look", text);
    QX_APPEARANCE a;
    QX_BEHAVIOR b;
    QX_APBE_APPE_DEFAULT(&a);
    QX_APBE_BEHA_DEFAULT(&b);
    const s16 look = a.lookStyle;
    QX_APBE_READ(&a, &b);
    EXPECT_EQ(a.lookStyle, look) << "the defaults stay";
    EXPECT_TRUE(std::filesystem::exists(folder / "Prog Look"));
    EXPECT_EQ(std::filesystem::file_size(folder / "Prog Look"), size);
    // Without a conversion no new record may be written either, otherwise the defaults would be
    // stored as if the user had chosen them.
    EXPECT_FALSE(std::filesystem::exists(folder / "Appearance.intel"));
  }
}

TEST_F(Apbe, ShortBehaviorFileKeepsTheRest) {
  QX_BEHAVIOR src;
  QX_APBE_BEHA_DEFAULT(&src);
  src.idleSlider = 40;
  src.fileBlockKB = 256;
  src.busySeconds = 30;
  Bytes full(1416);
  QX_APBE_BEHA_PACK(&src, full.data());
  std::filesystem::create_directories(dir / "Prog");
  // The first 388 bytes end exactly where the log settings begin, so the fields before them are
  // complete and the log and the threshold are absent.
  vexa_test::write_file(dir / "Prog" / "Behavior.intel", std::string(full.begin(), full.begin() + 388));

  QX_APPEARANCE a;
  QX_BEHAVIOR b;
  QX_APBE_APPE_DEFAULT(&a);
  QX_APBE_BEHA_DEFAULT(&b);
  // Gives the log a name that is in neither the file nor the defaults. After the read it is "Main
  // Log", so a record without log settings brings back the default log instead of keeping the
  // caller's.
  std::strcpy(reinterpret_cast<char *>(b.log.name + 1), "X");
  b.log.name[0] = 1;
  b.tcBreakThreshold = 0;
  QX_APBE_READ(&a, &b);
  EXPECT_EQ(b.idleSlider, 40);
  EXPECT_EQ(b.fileBlockKB, 256);
  EXPECT_EQ(b.busySeconds, 30);
  EXPECT_EQ(P(b.log.name), "Main Log");
  EXPECT_EQ(b.tcBreakThreshold, 0.0f);
}

// A stored record that cannot be used is kept aside under a name of its own and named with
// the reason; the values in memory stay the defaults. Older, shorter forms are still read.
TEST_F(Apbe, DamagedRecordsAreRefusedAndKeptAsideWhileOlderFormsAreRead) {
  QX_APPEARANCE da;
  QX_BEHAVIOR db;
  QX_APBE_APPE_DEFAULT(&da);
  QX_APBE_BEHA_DEFAULT(&db);
  Bytes goodA(kQX_APPEARANCE_SIZE), goodB(kQX_BEHAVIOR_SIZE);
  QX_APBE_APPE_PACK(&da, goodA.data());
  QX_APBE_BEHA_PACK(&db, goodB.data());
  // Takes the record by value and patches the copy, so goodA and goodB stay intact for the other
  // cases and for the comparisons at the end. The copy is not bounds-checked: at plus the patch
  // has to lie inside the record.
  auto with = [](Bytes b, size_t at, std::initializer_list<u8> v) {
    std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  auto cut = [](const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); };
  // Reasons count fonts from 1, so the size at offset 8 belongs to font 2. Cuts are accepted where
  // a part ends: 378 is the end of the last colour at 372, and 1412 is the end of the log. Cuts at
  // 300, 700 and 1414 fall inside a part and are refused.
  struct Case {
    const char *what;
    const char *file;
    Bytes bytes;
    const char *why;  // "" when the file is used
  } cases[] = {
      {"look style 9", "Appearance", with(goodA, 4, {9, 0}), "look style 9"},
      {"a font size of 0", "Appearance", with(goodA, 8, {0, 0}), "size of font 2: 0"},
      {"a font name past its field", "Appearance", with(goodA, 16 + 64, {200}), "name of font 2 longer than its field"},
      {"an appearance cut inside its fields", "Appearance", cut(goodA, 300), "cut short at 300 of 440 bytes"},
      {"an appearance without its trailing zeros", "Appearance", cut(goodA, 378), ""},
      {"idle slider 101", "Behavior", with(goodB, 124, {101, 0}), "idle slider 101"},
      {"custom idle 1000", "Behavior", with(goodB, 116, {0xE8, 0x03, 0, 0}), "custom idle value 1000"},
      {"timecode format 9", "Behavior", with(goodB, 122, {9, 0}), "timecode format 9"},
      {"window arrangement 5", "Behavior", with(goodB, 120, {5, 0}), "window arrangement 5"},
      {"a log period of 0", "Behavior", with(goodB, 388 + 536, {0, 0, 0, 0}), "log period index 0"},
      {"a log folder that is no location", "Behavior", with(goodB, 388 + 33, {'/', 't'}), "log folder is not a folder location"},
      {"a log folder of control bytes", "Behavior", with(goodB, 388 + 33, {'[', 'f', '=', 1, 2, 0xFF, ']', 0}),
       "log folder is not a folder location"},
      {"a log folder location", "Behavior", with(goodB, 388 + 33, {'[', 'f', '=', 'L', 0xE9, 'g', ']', '[', 'v', '=', 'R', ']', 0}),
       ""},
      {"a log name past its field", "Behavior", with(goodB, 388, {40}), "log name longer than its field"},
      {"a threshold that is no number", "Behavior", with(goodB, 1412, {0, 0, 0xC0, 0x7F}), "timecode break threshold out of range"},
      {"a behaviour cut inside the log", "Behavior", cut(goodB, 700), "cut short at 700 of 1416 bytes"},
      {"a behaviour cut inside the threshold", "Behavior", cut(goodB, 1414), "cut short at 1414 of 1416 bytes"},
      {"a behaviour without its threshold", "Behavior", cut(goodB, 1412), ""},
  };
  ASSERT_TRUE(_QX_CORE_CREATE());  // for the messages
  const auto folder = dir / "Prog";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so a file kept aside by the case before is not there when the name
    // ending in ".refused-1" is expected.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / (std::string(c.file) + ".intel");
    vexa_test::write_file(file, std::string(c.bytes.begin(), c.bytes.end()));
    // Throws away earlier messages, so the lines collected after the read belong to this file.
    vexa_test::DrainMessages();
    QX_APPEARANCE a;
    QX_BEHAVIOR b;
    QX_APBE_APPE_DEFAULT(&a);
    QX_APBE_BEHA_DEFAULT(&b);
    QX_APBE_READ(&a, &b);
    const std::vector<std::string> lines = vexa_test::DrainEveryLine();
    // A usable file has to be read silently and stay in place; the checks for refused files are
    // skipped.
    if (!*c.why) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
      EXPECT_TRUE(std::filesystem::exists(file));
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Settings file is damaged; refused, the defaults are used - " + file.string() + " (" + c.why +
                            "), kept as " + file.filename().string() + ".refused-1");
    EXPECT_FALSE(std::filesystem::exists(file));
    // The refused file is renamed with its bytes unchanged, so what the user had stored can still
    // be examined.
    EXPECT_EQ(vexa_test::read_file(file.string() + ".refused-1"), std::string(c.bytes.begin(), c.bytes.end()));
    // Both records are compared, though the case wrote one file: a refusal may not leave part of
    // the damaged values in either structure.
    Bytes nowA(kQX_APPEARANCE_SIZE), nowB(kQX_BEHAVIOR_SIZE);
    QX_APBE_APPE_PACK(&a, nowA.data());
    QX_APBE_BEHA_PACK(&b, nowB.data());
    EXPECT_TRUE(SameBytes(nowA, goodA));
    EXPECT_TRUE(SameBytes(nowB, goodB));
  }
}

TEST_F(Apbe, StoreWritesBothRecords) {
  QX_APPEARANCE a;
  QX_BEHAVIOR b;
  QX_APBE_APPE_DEFAULT(&a);
  QX_APBE_BEHA_DEFAULT(&b);
  a.flags ^= 0x1;  // not the defaults, so that a record written from elsewhere shows
  b.windowOptions = 4;
  // The test has not created the Prog folder, so storing has to make it before writing the files.
  QX_APBE_STORE(&a, &b);
  Bytes appearance(kQX_APPEARANCE_SIZE), behavior(kQX_BEHAVIOR_SIZE);
  QX_APBE_APPE_PACK(&a, appearance.data());
  QX_APBE_BEHA_PACK(&b, behavior.data());
  const std::string got_a = vexa_test::read_file(dir / "Prog" / "Appearance.intel");
  const std::string got_b = vexa_test::read_file(dir / "Prog" / "Behavior.intel");
  EXPECT_TRUE(SameBytes(appearance, Bytes(got_a.begin(), got_a.end())));
  EXPECT_TRUE(SameBytes(behavior, Bytes(got_b.begin(), got_b.end())));
}

// ---- presets, applying -----------------------------------------------------------------------

TEST_F(Apbe, PresetsAndTheApplicationsDefaults) {
  // The application's hook gets the record in a5 while the defaults are being made, and its
  // changes have to survive in what the callers below receive.
  ap.hook = [](s32 msg, s32, void *, s32, s32, void *a5) -> s32 {
    if (msg == kQX_APP_MSG_APPEARANCE_DEFAULT) QX_APBE_PRESET(static_cast<QX_APPEARANCE *>(a5), 9);
    if (msg == kQX_APP_MSG_BEHAVIOR_DEFAULT) static_cast<QX_BEHAVIOR *>(a5)->windowOptions = 4;
    return 0;
  };
  QX_APPEARANCE a;
  QX_BEHAVIOR b;
  QX_APBE_APPE_DEFAULT(&a);
  QX_APBE_BEHA_DEFAULT(&b);
  EXPECT_EQ(a.flags, 0x30u);
  EXPECT_TRUE(SameRgb(a.text, RGBColor{45963, 45963, 45963}));
  EXPECT_TRUE(SameRgb(a.hilite, RGBColor{58122, 56505, 38017}));
  EXPECT_EQ(P(a.fontNames[0]), "Geneva");  // presets never touch fonts
  EXPECT_EQ(b.windowOptions, 4u);

  QX_APPEARANCE before = a;
  // Presets run from 1 to 9. The numbers just outside that range and a negative one have to leave
  // the whole record as it was.
  for (s16 bad : {0, 10, -1}) {
    QX_APBE_PRESET(&a, bad);
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0) << bad;
  }
  QX_APBE_PRESET(&a, 7);
  EXPECT_EQ(a.flags, 0x30u);  // presets 1 to 7 keep the flags
  EXPECT_EQ(a.lookStyle, 2);
  EXPECT_TRUE(SameRgb(a.background, RGBColor{38036, 44461, 47802}));
  QX_APBE_PRESET(&a, 2);
  EXPECT_TRUE(SameRgb(a.hilite, QX_APBE_SYSTEM_HILITE()));
}

// The base colour is scaled per channel for the shades: red 50000 gives 16500 at 33 %, 36500 at 73
// % and 46500 at 93 %. The field colour gives a pair whose direction depends on how light the text
// is, so the test applies the record once with light text and once with black.
TEST_F(Apbe, AppliedColours) {
  QX_APPEARANCE a;
  QX_APBE_APPE_DEFAULT(&a);
  a.base = RGBColor{50000, 40000, 100};
  a.field = RGBColor{40000, 60000, 20000};
  a.text = RGBColor{65535, 65535, 0};  // lightness 66
  a.flags = kQX_APPE_FLAT;
  a.hilite = RGBColor{1, 2, 3};
  a.lookStyle = kQX_LOOK_WOOD;
  QX_APBE_APPE_APPLY(&a);
  EXPECT_TRUE(SameRgb(ap.colors[0], RGBColor{16500, 13200, 33}));  // 33 %
  EXPECT_TRUE(SameRgb(ap.colors[2], RGBColor{46500, 37200, 93}));  // 93 %
  EXPECT_TRUE(SameRgb(ap.colors[4], RGBColor{36500, 29200, 73}));  // 73 %
  EXPECT_TRUE(SameRgb(ap.colors[9], RGBColor{1, 2, 3}));           // stored highlight
  EXPECT_TRUE(SameRgb(ap.colors[10], a.field));
  EXPECT_TRUE(SameRgb(ap.colors[11], RGBColor{20000, 30000, 10000}));  // field at 50 %
  EXPECT_EQ(ap.flat, 1);
  EXPECT_EQ(ap.lookStyle, kQX_LOOK_STANDARD);  // before 8.5 wood applies as standard
  // The fallback to the standard look affects what is applied; the record keeps the user's choice.
  EXPECT_EQ(a.lookStyle, kQX_LOOK_WOOD);

  // With dark text the pair turns round: slot 11 is the field itself and slot 10 is lighter. Green
  // 60000 at 150 % would be 90000, so it is cut to 65535 instead of wrapping in 16 bits.
  a.text = RGBColor{0, 0, 0};
  a.flags = kQX_APPE_SYSTEM_HILITE;
  a.lookStyle = kQX_LOOK_GRAY;
  QX_APBE_APPE_APPLY(&a);
  EXPECT_TRUE(SameRgb(ap.colors[10], RGBColor{60000, 65535, 30000}));  // 150 %, cut
  EXPECT_TRUE(SameRgb(ap.colors[11], a.field));
  EXPECT_TRUE(SameRgb(ap.colors[9], QX_APBE_SYSTEM_HILITE()));
  // The gray look brings its own shade here: 73 % of the base would still be 36500, 29200, 73.
  EXPECT_TRUE(SameRgb(ap.colors[4], RGBColor{45055, 45055, 45055}));
  EXPECT_EQ(ap.flat, 0);
}

TEST_F(Apbe, IdleRate) {
  // The expected rates are squares. Slider 0 gives 200 * 200 whatever the custom value. Otherwise
  // a custom value c gives (100 + c) squared, so 5 gives 105 * 105 = 11025, and without one the
  // slider s gives (101 - s) squared, so 86 gives 15 * 15 = 225.
  struct {
    u16 slider;
    u32 custom;
    u32 rate;
  } cases[] = {{0, 0, 40000}, {0, 5, 40000}, {86, 0, 225}, {86, 1, 10201}, {20, 5, 11025}, {100, 0, 1}};
  for (auto c : cases) {
    QX_BEHAVIOR b{};
    b.idleSlider = c.slider;
    b.customIdle = c.custom;
    EXPECT_EQ(QX_APBE_IDLE_RATE(&b), c.rate) << c.slider << " " << c.custom;
  }
  QX_BEHAVIOR b;
  QX_APBE_BEHA_DEFAULT(&b);
  b.customIdle = 7;
  // Added to the default options, so applying has to pick this bit out from the others and turn it
  // into a plain 1.
  b.controlOptions |= kQX_BEHA_PROPORTIONAL_THUMBS;
  QX_APBE_BEHA_APPLY(&b);
  EXPECT_EQ(ap.busyReload, 7);
  EXPECT_EQ(ap.idleSlider, 86);
  EXPECT_EQ(ap.propThumbs, 1);
}

}  // namespace
