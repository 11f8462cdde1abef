// Values of the composite field types as text and back: addresses, file specs, blobs, SMPTE
// times, time stamps, durations, record heads, container values and schedules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cls_utils.h"
#include "qx_date.h"
#include "qx_files.h"
#include "test_support.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"

namespace {

constexpr u32 kBase = 3;
constexpr u32 kTable = FOURCC("Kind");
constexpr u32 kAddress = FOURCC("Adr ");
constexpr u32 kFile = FOURCC("File");
constexpr u32 kBlob = FOURCC("Blob");
constexpr u32 kTime = FOURCC("SMPT");
constexpr u32 kStamp = FOURCC("QXT ");
constexpr u32 kLength = FOURCC("QXD ");
constexpr u32 kHead = FOURCC("Head");
constexpr u32 kPicture = FOURCC("Pict");
constexpr u32 kPlan = FOURCC("Plan");

// Host-order writers of the record's values, the tests' own.
void put32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }
void put16(u8 *p, u16 v) { std::memcpy(p, &v, 2); }
// Lays out a time stamp as eight bytes: hour, minute, second, a zero byte, then the day number in
// four.
void stamp(u8 *p, u8 h, u8 m, u8 s, s32 day) {
  p[0] = h, p[1] = m, p[2] = s, p[3] = 0;
  put32(p + 4, u32(day));
}
constexpr s32 k2005March7 = 154276;  // day number of 7 March 2005

// Opens a cursor on a table with one field of each composite type and gives it one record, which
// Set fills and Text reads.
class ZebCursorKinds : public zeb_test::ZebTest {
 protected:
  ZEB_CURSOR *c = nullptr;
  vexa_test::TempDir dir;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    _DTU_INIT();
    // The SMPTE texts in these tests are written and read under this format.
    SMPTE_SET_FORMAT(kSMPTE_25);
    ZEB_BASE *base = zeb_test::NewBase("Main", kBase);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Kinds", kTable,
                       {{kAddress, "Address", kZEB_TYPE_ADDRESS, 0, 0},
                        {kFile, "File", kZEB_TYPE_FSPEC, 0, 0},
                        {kBlob, "Blob", kZEB_TYPE_BLOB, 12, 0},
                        {kTime, "Time", kZEB_TYPE_TIME, 0, 0},
                        {kStamp, "Stamp", kZEB_TYPE_QXT, 0, 0},
                        {kLength, "Length", kZEB_TYPE_QXD, 0, 0},
                        {kHead, "Head", kZEB_TYPE_RECORD, 0, 0},
                        {kPicture, "Picture", kZEB_TYPE_CONTAINER, 0, kZEB_FIELD_CONTAINER},
                        {kPlan, "Plan", kZEB_TYPE_QXS, 0, 0}});
    zeb_test::AddTable(base, &d);
    c = ZEB_CURS_NEW(kBase, kTable, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, false));
  }
  void TearDown() override {
    ZEB_CURS_DISPOSE(&c);
    zeb_test::ZebTest::TearDown();
  }
  // Writes the value's bytes (zeroed first) and marks it present.
  void Set(u32 field, const std::function<void(u8 *)> &fill) {
    ZEB_FIELD *f = ZEB_CURS_GET_FIELD(c, field);
    ASSERT_NE(f, nullptr);
    // Starting from zeros keeps one case from seeing bytes of the one before when they use the
    // same field.
    std::vector<u8> v(f->size, 0);
    fill(v.data());
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, field, 0, v.data(), f->size, kZEB_CURS_SET_FULL_SIZE));
  }
  std::string Text(u32 field) {
    Str255 t;
    EXPECT_TRUE(ZEB_CURS_DATA_TO_STRING(c, 1, field, 0, t));
    return vexa_test::Str(t);
  }
  // The file has to exist, because a spec that leads to no file reads as "-invalid-".
  std::string FilePath() {
    const std::string file = (dir / "clip.dv").string();
    vexa_test::write_file(dir / "clip.dv", "x");
    return file;
  }
};

TEST_F(ZebCursorKinds, EveryCompositeTypeReadsAsText) {
  struct Case {
    const char *what;
    u32 field;
    std::function<void(u8 *)> fill;
    std::string text;
  };
  // Several cases differ only in what is left zero. A spec of zeros reads as empty, but one that
  // names a missing file as "-invalid-". A stamp with day 0 is empty whatever its time. A
  // container of 500 is given in bytes, one of 2000 as 2 Kb, and without name or length just its
  // kind is left, with a leading space.
  const std::vector<Case> cases = {
      {"fresh address", kAddress, [](u8 *v) {
         CLS_ADR a;
         CLS_ADR_INIT(&a);
         CLS_ADR_ENCODE(&a, v, false);
       }, "Dummy"},
      {"TCP/IP address", kAddress, [](u8 *v) {
         CLS_ADR a;
         CLS_ADR_INIT(&a);
         a.kind = kCLS_KIND_TCPIP;
         STR_SLOT_COPYC(a.host, 64, "playout.local");
         a.port = 8035;
         CLS_ADR_ENCODE(&a, v, false);
       }, "playout.local:8035 (TCP/IP)"},
      {"no file", kFile, [](u8 *) {}, ""},
      {"a file that is not there", kFile, [](u8 *v) {
         FT_SPEC s{};
         s.vRefNum = -32000;
         s.parID = 77;
         STR_COPY(s.name, QXP("gone.dv"));
         FT_SPEC_ENCODE(&s, v, kFT_SPEC_LITTLE_ENDIAN);
       }, "-invalid-"},
      {"blob", kBlob, [](u8 *v) { v[0] = 1; }, "<Data>"},
      {"SMPTE time", kTime, [](u8 *v) { v[0] = 1, v[1] = 2, v[2] = 3, v[3] = 4; }, "01:02:03:04"},
      {"unset stamp", kStamp, [](u8 *v) { stamp(v, 10, 11, 12, 0); }, ""},
      {"named container", kPicture, [](u8 *v) {
         put32(v + kZEB_CONT_LENGTH, 2000);
         // The name is stored with its length in front: 6, then "Poster".
         v[kZEB_CONT_NAME] = 6;
         std::memcpy(v + kZEB_CONT_NAME + 1, "Poster", 6);
       }, "Poster, 2 Kb"},
      {"unnamed container", kPicture, [](u8 *v) { put32(v + kZEB_CONT_LENGTH, 500); }, "500 bytes"},
      {"empty container of a kind", kPicture, [](u8 *v) { put32(v + kZEB_CONT_TYPE, FOURCC("PICT")); },
       " Content = PICT"},
      {"container with all", kPicture, [](u8 *v) {
         put32(v + kZEB_CONT_LENGTH, 1000);
         put32(v + kZEB_CONT_TYPE, FOURCC("JPEG"));
         v[kZEB_CONT_NAME] = 1;
         v[kZEB_CONT_NAME + 1] = 'a';
       }, "a, 1 Kb Content = JPEG"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_NO_FATAL_FAILURE(Set(k.field, k.fill));
    EXPECT_EQ(Text(k.field), k.text);
  }
}

// The texts the date and time helpers write are theirs; the cursor's text holds them whole.
TEST_F(ZebCursorKinds, StampsDurationsHeadsAndSchedulesReadThroughTheTimeTexts) {
  // The expected text comes from the same helper the cursor's text should go through, so the test
  // doesn't depend on how dates are written.
  QXT_TIME t{{10, 11, 12, 0}, k2005March7};
  Str255 s;
  QXT_TO_STRING(&t, kDT_STYLE_SHORT, true, true, true, s);
  const std::string when = vexa_test::Str(s);
  // An empty text would make the comparisons below pass without showing anything.
  ASSERT_FALSE(when.empty());
  ASSERT_NO_FATAL_FAILURE(Set(kStamp, [](u8 *v) { stamp(v, 10, 11, 12, k2005March7); }));
  EXPECT_EQ(Text(kStamp), when);

  ASSERT_NO_FATAL_FAILURE(Set(kHead, [](u8 *v) {
    put32(v + kZEB_HEAD_ID, 0xBEEF);
    put32(v + kZEB_HEAD_FLAGS, kZEB_REC_DELETED | kZEB_REC_ENCIPHERED);
    stamp(v + kZEB_HEAD_CREATED, 10, 11, 12, k2005March7);
    stamp(v + kZEB_HEAD_CHANGED, 10, 11, 12, k2005March7);
  }));
  EXPECT_EQ(Text(kHead), "0000beef Created: " + when + ", Changed: " + when + ", Flags: [DELETED] [ENCRYPTED]");
  // Set clears the value first, so the changed stamp and the flags are zero here. The stamp then
  // reads "never" and the part with the flags is left out.
  ASSERT_NO_FATAL_FAILURE(Set(kHead, [](u8 *v) {
    put32(v + kZEB_HEAD_ID, 0x1234);
    stamp(v + kZEB_HEAD_CREATED, 10, 11, 12, k2005March7);
  }));
  EXPECT_EQ(Text(kHead), "00001234 Created: " + when + ", Changed: never");

  QXD_DURATION d{};
  d.days = 2;
  d.hours = 1;
  d.minutes = 2;
  d.seconds = 3;
  d.frames = 4;
  QXD_TO_STRING(&d, s);
  ASSERT_NO_FATAL_FAILURE(Set(kLength, [](u8 *v) {
    // Durations are stored with the frames first, the reverse of the SMPTE field: 4, 3, 2, 1 is
    // 01:02:03:04. The days follow as a 16-bit number.
    v[0] = 4, v[1] = 3, v[2] = 2, v[3] = 1;
    put16(v + 4, 2);
  }));
  EXPECT_EQ(Text(kLength), vexa_test::Str(s));
  EXPECT_NE(Text(kLength).find("01:02:03:04"), std::string::npos);

  QXS_SCHEDULE plan;
  QXS_INIT(&plan);
  // A period of seven days with a single slot, from 9 to 10 o'clock, so that the text has both the
  // " -> " of the period and the bracket of a day.
  plan.start = {{9, 0, 0, 0}, k2005March7};
  plan.end = {{18, 0, 0, 0}, k2005March7 + 7};
  plan.slots[1][9].start = {9, 0, 0, 0};
  plan.slots[1][9].end = {10, 0, 0, 0};
  QXS_TO_STRING(&plan, s);
  ASSERT_NO_FATAL_FAILURE(Set(kPlan, [&](u8 *v) { QXS_PACK(&plan, v, false); }));
  EXPECT_EQ(Text(kPlan), vexa_test::Str(s));
  EXPECT_NE(Text(kPlan).find(" -> "), std::string::npos);
  EXPECT_NE(Text(kPlan).find(" ["), std::string::npos) << "the day with a slot";
}

TEST_F(ZebCursorKinds, AFileThatIsThereReadsAsItsPath) {
  const std::string path = FilePath();
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec));
  ASSERT_NO_FATAL_FAILURE(Set(kFile, [&](u8 *v) { FT_SPEC_ENCODE(&spec, v, kFT_SPEC_LITTLE_ENDIAN); }));
  const std::string text = Text(kFile);
  // Guards the next line, where a shorter text would make size() - 8 wrap around.
  ASSERT_GT(text.size(), 8u);
  // Just the end is compared, since the directory is a temporary one. The separator is a colon,
  // not the slash of the path that went in.
  EXPECT_EQ(text.substr(text.size() - 8), ":clip.dv");
}

TEST_F(ZebCursorKinds, TextReadsBackOnlyIntoTypesWithATextForm) {
  // SMPTE times are read; every other composite value stays as it was.
  u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 1, kTime, 0);
  // Writes straight into the record through v, but the field counts as present only after the set
  // call below.
  ASSERT_TRUE(ZEB_CURS_STRING_TO_FIELD_DATA(c, kTime, QXP("10:11:12:13"), v));
  EXPECT_EQ(std::vector<u8>(v, v + 4), (std::vector<u8>{10, 11, 12, 13}));
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTime, 0, v, 4, kZEB_CURS_SET_FULL_SIZE));
  EXPECT_EQ(Text(kTime), "10:11:12:13");
  for (u32 field : {kAddress, kFile, kBlob, kStamp, kLength, kHead, kPicture, kPlan}) {
    SCOPED_TRACE(field);
    ZEB_FIELD *f = ZEB_CURS_GET_FIELD(c, field);
    // Filled with a value other than zero, so that even clearing the bytes would be noticed.
    std::vector<u8> value(f->size, 0x5A);
    // The answer is true although nothing is written, so a caller can't learn from it whether the
    // text was taken.
    EXPECT_TRUE(ZEB_CURS_STRING_TO_FIELD_DATA(c, field, QXP("01:02:03:04"), value.data()));
    EXPECT_EQ(value, std::vector<u8>(f->size, 0x5A));
  }
}

}  // namespace
