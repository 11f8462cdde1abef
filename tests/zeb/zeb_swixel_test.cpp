// Byte order: every built-in type's big-endian form, swaps that undo themselves, the engine
// hook for the types the engine does not know, descriptions and link heads, and queries.
#include "zeb_swixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

using vexa_test::Pattern;
using zeb_test::Be;
using zeb_test::MakeDesc;

// Little-endian bytes, the machine's order on the hosts these tests run on.
struct Le {
  std::string b;
  Le &u8_(u8 v) {
    b.push_back(char(v));
    return *this;
  }
  // The low byte goes in first, so 0xBEEF becomes EF BE. The 32-bit form is built from this one,
  // low half first: 0x01020304 becomes 04 03 02 01.
  Le &u16_(u16 v) { return u8_(u8(v)).u8_(u8(v >> 8)); }
  Le &u32_(u32 v) { return u16_(u16(v)).u16_(u16(v >> 16)); }
  Le &raw(const std::string &s) {
    b += s;
    return *this;
  }
  Le &zeros(std::size_t n) {
    b.append(n, '\0');
    return *this;
  }
};

class ZebSwixel : public zeb_test::ZebTest {
 protected:
  // The host strings are spelled low byte first, so on a big-endian machine they would not be the
  // machine's order and the comparisons would mean nothing. GTEST_SKIP returns at once, before the
  // base fixture is set up.
  void SetUp() override {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the machine's order here is big-endian";
    ZebTest::SetUp();
  }
};

// One value in the machine's order and the big-endian bytes it must become.
struct Golden {
  // The type is the engine's number for the value. The length of host also serves as the field
  // size, so a row must spell out the whole value.
  s16 type;
  std::string host, big;
};

std::vector<Golden> Goldens() {
  // Four-byte runs that must come through unchanged. They go in with raw() on both sides, next to
  // words that do swap, so a conversion that is too wide or starts at the wrong byte shows up.
  const std::string t4 = "\x0A\x0B\x0C\x0D", t4b = "\x1A\x1B\x1C\x1D";
  // A 16-byte text: the length byte 5, five letters and ten filler bytes. Texts are single bytes,
  // so host and big are the same string.
  const std::string text = std::string("\x05Hello") + std::string(10, 'x');
  // Types 14, 15, 18 and 25 have no row, and 23, 13 and 24 are added below. Type 26 is swapped as
  // one 64-bit number: its two words change places as well as their bytes, so 55 55 55 55 00 00 09
  // 40 becomes 40 09 00 00 55 55 55 55. The negative rows hold plain bit patterns, -2 being
  // 0xFFFFFFFE.
  std::vector<Golden> g = {
      {1, Le{}.u32_(0x01020304).b, Be{}.u32_(0x01020304).b},
      {2, Le{}.u32_(0xA1B2C3D4).b, Be{}.u32_(0xA1B2C3D4).b},
      {3, Le{}.u32_(0x00C0FFEE).b, Be{}.u32_(0x00C0FFEE).b},
      {4, Le{}.u16_(0xBEEF).b, Be{}.u16_(0xBEEF).b},
      {5, Le{}.u32_(u32(-2)).b, Be{}.u32_(u32(-2)).b},
      {6, Le{}.u16_(u16(-3)).b, Be{}.u16_(u16(-3)).b},
      {7, Le{}.u32_(std::bit_cast<u32>(1.5f)).b, Be{}.u32_(0x3FC00000).b},
      {8, text, text},
      {9, text + std::string(16, 'y'), text + std::string(16, 'y')},
      {10, std::string(64, 'z'), std::string(64, 'z')},
      {11, std::string(256, 'w'), std::string(256, 'w')},
      {12, text, text},
      {16, "\x01", "\x01"},
      {17, Le{}.u32_(0x00027A4B).b, Be{}.u32_(0x00027A4B).b},
      {19, Le{}.raw(t4).u32_(0x00027A4B).b, Be{}.raw(t4).u32_(0x00027A4B).b},
      {20, Le{}.raw(t4).u16_(0x0102).raw("\1\2\3\4\5\6").u32_(0x01020304).b,
       Be{}.raw(t4).u16_(0x0102).raw("\1\2\3\4\5\6").u32_(0x01020304).b},
      {21, Le{}.u32_(0x80000001).b, Be{}.u32_(0x80000001).b},
      {22, Le{}.u32_(0x11223344).u32_(0x80000400).raw(t4).u32_(0x00012345).raw(t4b).u32_(0x00067890).b,
       Be{}.u32_(0x11223344).u32_(0x80000400).raw(t4).u32_(0x00012345).raw(t4b).u32_(0x00067890).b},
      {26, Le{}.u32_(0x55555555).u32_(0x40090000).b, Be{}.u32_(0x40090000).u32_(0x55555555).b},
  };
  // Container value: flags, length, 8 bytes, file offset (64 bits), capacity, 4 bytes, two
  // time stamps, owner, a word, content type, name.
  auto container = [&](auto w) {
    // The builder comes in by value and is handed back, so one spelling of the leading fields
    // serves both byte orders.
    w.u32_(0x20000000).u32_(1234).raw("ABCDEFGH");
    return w;
  };
  Le lc = container(Le{});
  // The 64-bit file offset is 0x0000000100000005. The machine's order has its low word first, so 5
  // comes before 1 here and after it in the big-endian string. This is why the offset cannot be
  // part of the shared lambda.
  lc.u32_(0x00000005).u32_(0x00000001).u32_(4096).raw("pad!").raw(t4).u32_(0x00027A4B).raw(t4b).u32_(0x00027A4C)
      .u32_(77).u32_(0xDEAD).u32_(FOURCC("TEXT")).raw(std::string("\x04name") + std::string(31, '\0'));
  Be bc = container(Be{});
  bc.u32_(0x00000001).u32_(0x00000005).u32_(4096).raw("pad!").raw(t4).u32_(0x00027A4B).raw(t4b).u32_(0x00027A4C)
      .u32_(77).u32_(0xDEAD).u32_(FOURCC("TEXT")).raw(std::string("\x04name") + std::string(31, '\0'));
  g.push_back({23, lc.b, bc.b});
  // Address: resolved, three 33-byte names, two s16, 4 bytes, host, port, resolved name, 2
  // bytes, four addresses, four texts, port, number, kind.
  auto address = [&](auto w, bool) {
    // The value is 456 bytes long. The numbers that swap are the two shorts at 100 and 102, the
    // port at 172, the four words from 240 to 255 and the short at 454. The letter runs between
    // them must stay put, which pins those positions.
    w.u8_(1).raw(std::string(99, 'n')).u16_(15).u16_(1).raw("rsvd").raw(std::string(64, 'h')).u16_(8026)
        .raw(std::string(64, 'r')).raw("--").u32_(0x7F000001).u32_(0x0A000002).u32_(0).u32_(0xC0A80001)
        .raw(std::string(132 + 66, 't')).u16_(2);
    return w;
  };
  g.push_back({13, address(Le{}, false).b, address(Be{}, true).b});
  // Schedule: start and end time stamps, a reserved word, 168 slots of bytes.
  const std::string slots = Pattern(1344, 24);
  // The 1344 slot bytes are 168 x 8 and stay as they are. Only the words before them change: the
  // second half of both time stamps and the reserved 9. The values -1 and 0x7FFFFFFF must swap
  // like ordinary day numbers.
  g.push_back({24, Le{}.raw(t4).u32_(u32(-1)).raw(t4b).u32_(0x7FFFFFFF).u32_(9).raw(slots).b,
               Be{}.raw(t4).u32_(u32(-1)).raw(t4b).u32_(0x7FFFFFFF).u32_(9).raw(slots).b});
  return g;
}

TEST_F(ZebSwixel, EveryBuiltInTypeBecomesItsBigEndianBytes) {
  for (const Golden &g : Goldens()) {
    // Zeroed flags matter: with kZEB_FIELD_RELATION_ID set, the conversion would also swap the
    // four bytes in front of the value, which here lie outside the string.
    ZEB_FIELD field{};
    field.type = g.type;
    field.size = u32(g.host.size());
    std::string value = g.host;
    _ZEB_SWIXEL_FIELD_DATA(&field, reinterpret_cast<u8 *>(value.data()), 0, nullptr, nullptr, kZEB_SWIXEL_TO_BIG);
    EXPECT_EQ(value, g.big) << "type " << g.type;
    // The way back starts from the converted bytes, not from a fresh copy, so this is a true round
    // trip through one buffer.
    _ZEB_SWIXEL_FIELD_DATA(&field, reinterpret_cast<u8 *>(value.data()), 0, nullptr, nullptr, kZEB_SWIXEL_TO_HOST);
    EXPECT_EQ(value, g.host) << "type " << g.type << " back";
  }
}

// A table with a field of every type, the blob 10 bytes long.
void AllTypes(ZEB_DESC *d) {
  MakeDesc(d, "All", FOURCC("All "), {});
  // The id is a base plus the type number, so no two fields share one. The record type is left out
  // because a made description already has the head as field 0, and type 15 gets its size from the
  // caller.
  for (s16 type = 1; type <= 26; ++type)
    if (type != kZEB_TYPE_RECORD) _ZEB_BASE_FIELD_ADD(d, u32(0x46000000 + type), QXP("F"), type, type == 15 ? 10 : 0, 0);
}

TEST_F(ZebSwixel, ConvertingRecordsTwiceGivesTheSameBytesWhateverTheDirection) {
  ZEB_DESC d;
  AllTypes(&d);
  const std::string original = Pattern(3 * d.recordSize, 7);
  // All four pairs are tried, the same direction twice included. For the types the engine swaps
  // itself, reversing bytes is its own inverse, so the direction makes no difference; it matters
  // to a hook, and none is installed here.
  for (u8 first : {0, 1})
    for (u8 second : {0, 1}) {
      std::string records = original;
      _ZEB_SWIXEL_RECORDS(&d, reinterpret_cast<u8 *>(records.data()), 3, first);
      // Without this check, a conversion that did nothing at all would pass the comparison after
      // the second call.
      EXPECT_NE(records, original);
      // The presence bytes are single bytes: never touched.
      for (u16 i = 0; i < d.fieldCount; ++i)
        EXPECT_EQ(records[d.fields[i].offset + d.fields[i].size], original[d.fields[i].offset + d.fields[i].size]);
      _ZEB_SWIXEL_RECORDS(&d, reinterpret_cast<u8 *>(records.data()), 3, second);
      EXPECT_EQ(records, original) << int(first) << int(second);
    }
  std::string records = original;
  // A count of zero, no description and no data are each accepted and leave the buffer alone.
  _ZEB_SWIXEL_RECORDS(&d, reinterpret_cast<u8 *>(records.data()), 0, 0);
  _ZEB_SWIXEL_RECORDS(nullptr, reinterpret_cast<u8 *>(records.data()), 3, 0);
  _ZEB_SWIXEL_RECORDS(&d, nullptr, 3, 0);
  EXPECT_EQ(records, original) << "nothing to do";
  _ZEB_BASE_DESC_CLEAR(&d);
}

// A hook that changes the value's first byte by the direction, so that its calls show in the bytes.
s32 MarkFirstByte(ZEB_HOOK_PARAMS *p, void *) {
  // The number field carries the direction, so the mask differs between the two directions; for a
  // direction of 1 it is 0x41. A hook called with the wrong direction, twice or not at all
  // therefore leaves a different byte.
  static_cast<u8 *>(p->value)[0] ^= u8(0x40 + p->number);
  return 0;
}

TEST_F(ZebSwixel, IndexEntriesOfEveryKeyTypeGetTheBytesOfConvertingEachEntryInTurn) {
  ZEB_DESC d;
  AllTypes(&d);
  // Type 40 is outside the engine's range, so its key bytes can change only through the hook. This
  // brings the hook path into the comparison.
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Own "), QXP("O"), 40, 6, 0);
  const ZEB_HOOK hooks[] = {{.kind = kZEB_HOOK_SWIXEL, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr, .proc = MarkFirstByte}};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(hooks, 1));
  struct Case {
    const char *what;
    u32 extraFlags;
    u32 padding;  // bytes after the record number
  };
  const Case cases[] = {{"plain", 0, 0}, {"related field", kZEB_FIELD_RELATION_ID, 0}, {"padded entries", 0, 3}};
  constexpr u32 kCount = 7;
  for (const Case &c : cases)
    for (u16 i = 0; i < d.fieldCount; ++i)
      for (u8 direction : {kZEB_SWIXEL_TO_HOST, kZEB_SWIXEL_TO_BIG}) {
        ZEB_FIELD field = d.fields[i];
        field.flags |= c.extraFlags;
        // An entry is the key value, the 4-byte record number and the padding. A 4-byte key with 3
        // bytes of padding makes entries of 11 bytes starting at 0, 11, 22 and so on, so most of
        // them are not aligned.
        const u32 entrySize = field.size + 4 + c.padding;
        const std::string original = Pattern(kCount * entrySize, 11 + i);
        std::string expected = original;
        ZEB_FIELD key = field;
        // An index entry has no related id in front of its key. If the flag stayed on, the
        // single-value call would swap the four bytes before the key: the end of the previous
        // entry, or memory before the buffer for entry 0.
        key.flags &= ~kZEB_FIELD_RELATION_ID;
        for (u32 k = 0; k < kCount; ++k) {
          u8 *e = reinterpret_cast<u8 *>(expected.data()) + k * entrySize;
          _ZEB_SWIXEL_FIELD_DATA(&key, e, d.tableId, &d, nullptr, direction);
          // The record number lies straight after the key, whatever the key's type, and is swapped
          // in both directions.
          _ZEB_SWAP32(e + field.size);
        }
        std::string entries = original;
        // The field goes in with its relation flag still set, unlike the key used for the expected
        // bytes. The bulk conversion has to disregard that flag to match.
        zeb_swixel_entries(&field, reinterpret_cast<u8 *>(entries.data()), kCount, entrySize, d.tableId, &d, direction);
        EXPECT_EQ(entries, expected) << c.what << ", type " << field.type << ", direction " << int(direction);
        EXPECT_NE(entries, original) << "the record numbers at least are swapped";
      }
  _ZEB_BASE_DESC_CLEAR(&d);
}

TEST_F(ZebSwixel, ATimeStampChangesOnlyItsDayNumber) {
  ZEB_DESC d;
  MakeDesc(&d, "T", FOURCC("Time"), {{FOURCC("Numb"), "N", kZEB_TYPE_STR15, 0, 0}, {FOURCC("When"), "W", kZEB_TYPE_QXT, 0, 0}});
  std::string record = Pattern(d.recordSize, 3);
  // Leave the head alone by giving it bytes that read the same both ways.
  std::memset(record.data(), 0x11, 24);
  const std::string before = record;
  _ZEB_SWIXEL_RECORDS(&d, reinterpret_cast<u8 *>(record.data()), 1, 0);
  // Field 0 is the head and field 1 the text, so field 2 is the time stamp. Its first four bytes
  // stay, and the day number is the four bytes after them.
  const u32 at = d.fields[2].offset;
  for (u32 i = 0; i < d.recordSize; ++i) {
    const bool day = i >= at + 4 && i < at + 8;
    if (!day) {
      EXPECT_EQ(record[i], before[i]) << i;
    }
  }
  // The expected bytes come from reversing the original ones, so the check depends on no
  // particular day value.
  std::string day = before.substr(at + 4, 4);
  std::reverse(day.begin(), day.end());
  EXPECT_EQ(record.substr(at + 4, 4), day);
  _ZEB_BASE_DESC_CLEAR(&d);
}

struct SwapCall {
  // The pointers are kept to compare addresses and are not followed, so they need not outlive the
  // record.
  u32 fieldId, tableId;
  u16 direction;
  const void *value, *record;
};
// Shared by all tests that install RecordSwap, and it grows with every call. Clear it just before
// the conversion to be measured, or older calls are counted too.
std::vector<SwapCall> gSwapCalls;
s32 RecordSwap(ZEB_HOOK_PARAMS *p, void *) {
  gSwapCalls.push_back({p->fieldId, p->tableId, p->number, p->value, p->record});
  return 0;
}

TEST_F(ZebSwixel, TypesTheEngineDoesNotKnowGoToTheHookWithTheDirection) {
  ZEB_DESC d;
  MakeDesc(&d, "H", FOURCC("Hook"),
           {{FOURCC("Spec"), "S", kZEB_TYPE_FSPEC, 0, 0}, {FOURCC("Blob"), "B", kZEB_TYPE_BLOB, 10, 0},
            {FOURCC("Tc  "), "T", kZEB_TYPE_TIME, 0, 0}, {FOURCC("Sync"), "Y", kZEB_TYPE_SYNCHRO, 0, 0},
            {FOURCC("Own "), "O", 40, 6, 0}});
  std::string record = Pattern(d.recordSize, 9);
  // A zeroed head reads the same in both orders. The whole record can then be compared, and any
  // difference comes from the five fields.
  std::memset(record.data(), 0, 24);
  const std::string original = record;
  u8 *r = reinterpret_cast<u8 *>(record.data());
  _ZEB_SWIXEL_RECORDS(&d, r, 1, kZEB_SWIXEL_TO_HOST);
  EXPECT_EQ(record, original) << "no hook: left as they are";

  // The zero ids do not narrow the hook: the calls checked below carry the ids of a real table and
  // real fields and still reach it.
  const ZEB_HOOK hooks[] = {{.kind = kZEB_HOOK_SWIXEL, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr, .proc = RecordSwap}};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(hooks, 1));
  gSwapCalls.clear();
  _ZEB_SWIXEL_RECORDS(&d, r, 1, kZEB_SWIXEL_TO_HOST);
  ASSERT_EQ(gSwapCalls.size(), 5u);
  const u32 ids[] = {FOURCC("Spec"), FOURCC("Blob"), FOURCC("Tc  "), FOURCC("Sync"), FOURCC("Own ")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(gSwapCalls[i].fieldId, ids[i]);
    EXPECT_EQ(gSwapCalls[i].tableId, FOURCC("Hook"));
    EXPECT_EQ(gSwapCalls[i].direction, 1);
    // The hook gets the address inside the caller's record, not a copy, so it converts in place.
    // The index is i + 1 because field 0 is the head, for which no call is made.
    EXPECT_EQ(gSwapCalls[i].value, r + d.fields[i + 1].offset);
    EXPECT_EQ(gSwapCalls[i].record, r);
  }
  _ZEB_BASE_DESC_CLEAR(&d);
}

TEST_F(ZebSwixel, ARelationIdBeforeItsValueIsSwappedToo) {
  ZEB_FIELD f{};
  f.type = kZEB_TYPE_ULONG;
  f.size = 4;
  f.flags = kZEB_FIELD_RELATION_ID;
  std::string bytes = Le{}.u32_(0x0A0B0C0D).u32_(0x01020304).b;
  // The pointer names the value at byte 4, and the related id is reached by stepping back four
  // bytes. A caller that sets the flag must therefore own those bytes. Here 0D 0C 0B 0A in front
  // becomes 0A 0B 0C 0D.
  _ZEB_SWIXEL_FIELD_DATA(&f, reinterpret_cast<u8 *>(bytes.data()) + 4, 0, nullptr, nullptr, 0);
  EXPECT_EQ(bytes, Be{}.u32_(0x0A0B0C0D).u32_(0x01020304).b);
}

TEST_F(ZebSwixel, DescriptionsFieldsAndLinkHeadsSwapTheirNumbersOnly) {
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"), {{FOURCC("Titl"), "Title", kZEB_TYPE_STR63, 0, kZEB_FIELD_CASE}});
  u8 host[kZEB_DESC_SIZE], big[kZEB_DESC_SIZE];
  // The encoder writes both orders from one description, so the swap is checked against an
  // independent writer, names and flags included.
  ZEB_DESC_ENCODE(&d, host, false);
  ZEB_DESC_ENCODE(&d, big, true);
  _ZEB_SWIXEL_DESC(host);
  EXPECT_EQ(0, std::memcmp(host, big, sizeof host));
  u8 fh[2 * kZEB_FIELD_SIZE], fb[2 * kZEB_FIELD_SIZE];
  for (int i = 0; i < 2; ++i) {
    ZEB_FIELD_ENCODE(&d.fields[i], fh + i * kZEB_FIELD_SIZE, false);
    ZEB_FIELD_ENCODE(&d.fields[i], fb + i * kZEB_FIELD_SIZE, true);
  }
  _ZEB_SWIXEL_FIELD(fh, 2);
  EXPECT_EQ(0, std::memcmp(fh, fb, sizeof fh));
  // A count of zero must leave the already converted fields alone.
  _ZEB_SWIXEL_FIELD(fh, 0);
  EXPECT_EQ(0, std::memcmp(fh, fb, sizeof fh));

  // Cursor request: four words, then the description.
  std::string curs = Le{}.u32_(1).u32_(2).u32_(3).u32_(4).b + std::string(reinterpret_cast<char *>(big), sizeof big);
  _ZEB_SWIXEL_DESC(reinterpret_cast<u8 *>(curs.data()) + 16);  // back to the machine's order
  _ZEB_SWIXEL_CLS_CURS(reinterpret_cast<u8 *>(curs.data()));
  EXPECT_EQ(curs, Be{}.u32_(1).u32_(2).u32_(3).u32_(4).b + std::string(reinterpret_cast<char *>(big), sizeof big));

  // Transaction head: words at 0-12, two shorts, words at 20-28 and 36; bytes 32-35, 40-47 stay.
  std::string trans = Le{}.u32_(1).u32_(2).u32_(3).u32_(4).u16_(5).u16_(6).u32_(7).u32_(8).u32_(9).raw("abcd")
                          .u32_(10).raw("efghijkl").b;
  _ZEB_SWIXEL_CLS_TRANS(reinterpret_cast<u8 *>(trans.data()));
  EXPECT_EQ(trans, Be{}.u32_(1).u32_(2).u32_(3).u32_(4).u16_(5).u16_(6).u32_(7).u32_(8).u32_(9).raw("abcd")
                       .u32_(10).raw("efghijkl").b);

  std::string ids = Le{}.u32_(5).u32_(0xFFFFFFFE).b;
  _ZEB_SWIXEL_RECIDS(reinterpret_cast<u8 *>(ids.data()), 2);
  EXPECT_EQ(ids, Be{}.u32_(5).u32_(0xFFFFFFFE).b);
  // A null list is accepted even with a count that is not zero.
  _ZEB_SWIXEL_RECIDS(nullptr, 2);
  _ZEB_BASE_DESC_CLEAR(&d);
}

// A query of two keys over a table with a ulong field; values 7 and 9 in the lower and upper
// areas of key 1.
std::string HostQuery(const ZEB_DESC &d, u32 flags, u32 secondKeyField) {
  // The block is a 20-byte head, two keys of 24 bytes, then a lower and an upper area of one
  // record each. For a ulong field the record is 25 + 5 = 30 bytes, so the total is 20 + 48 + 60 =
  // 128 and the areas start at 68 and 98.
  Le q;
  const u32 area = d.recordSize;
  q.u32_(flags).u32_(20 + 24 * 2 + 2 * area).u32_(area).u32_(0).u16_(2).zeros(2);
  q.u16_(kZEB_TYPE_RECORD).zeros(2).u32_(0).u32_(24).u32_(0).u32_(kZEB_FIELD_ID_RECORD).u16_(0).zeros(2);
  // The field id is the caller's choice while type and offset stay as they are. An unknown id then
  // changes nothing but whether the field is found.
  q.u16_(kZEB_TYPE_ULONG).zeros(2).u32_(d.fields[1].offset).u32_(4).u32_(0).u32_(secondKeyField).u16_(4).zeros(2);
  std::string lower(area, '\0'), upper(area, '\0');
  // An area is laid out like a record, so a value sits at its field's own offset. With the offset
  // at 25, the 7 lies at byte 93 of the block and the 9 at byte 123.
  std::memcpy(lower.data() + d.fields[1].offset, Le{}.u32_(7).b.data(), 4);
  std::memcpy(upper.data() + d.fields[1].offset, Le{}.u32_(9).b.data(), 4);
  return q.b + lower + upper;
}

TEST_F(ZebSwixel, QueriesConvertHeadKeysAndTheValuesOfKnownFields) {
  ZEB_DESC d;
  MakeDesc(&d, "Q", FOURCC("Qury"), {{FOURCC("Numb"), "N", kZEB_TYPE_ULONG, 0, 0}});
  const u32 area = d.recordSize, off = d.fields[1].offset, lower = 20 + 48, upper = lower + area;

  std::string q = HostQuery(d, 0x10, FOURCC("Numb"));
  const std::string original = q;
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_BIG);
  EXPECT_EQ(q.substr(0, 20), Be{}.u32_(0x10).u32_(u32(original.size())).u32_(area).u32_(0).u16_(2).zeros(2).b);
  EXPECT_EQ(q.substr(44, 24), Be{}.u16_(kZEB_TYPE_ULONG).zeros(2).u32_(off).u32_(4).u32_(0).u32_(FOURCC("Numb")).u16_(4).zeros(2).b);
  EXPECT_EQ(q.substr(lower + off, 4), Be{}.u32_(7).b);
  EXPECT_EQ(q.substr(upper + off, 4), Be{}.u32_(9).b);
  // The direction matters here, unlike for plain records: key count and offsets steer the walk,
  // and on the way back they are big-endian until swapped.
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_HOST);
  EXPECT_EQ(q, original) << "received back";

  // A key whose field the description lacks: the key is swapped, its values are not.
  q = HostQuery(d, 0, FOURCC("Gone"));
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_BIG);
  EXPECT_EQ(q.substr(44 + 16, 4), Be{}.u32_(FOURCC("Gone")).b);
  EXPECT_EQ(q.substr(lower + off, 4), Le{}.u32_(7).b);
  EXPECT_EQ(q.substr(upper + off, 4), Le{}.u32_(9).b);

  // A query the server reads itself: only its first two words.
  q = HostQuery(d, kZEB_QUERY_ANY_BASE, FOURCC("Numb"));
  std::string expect = q;
  // Key count, keys and values keep the sender's order; the flags and the size alone change.
  std::memcpy(expect.data(), Be{}.u32_(kZEB_QUERY_ANY_BASE).u32_(u32(q.size())).b.data(), 8);
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_BIG);
  EXPECT_EQ(q, expect);
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_HOST);
  EXPECT_EQ(q, HostQuery(d, kZEB_QUERY_ANY_BASE, FOURCC("Numb")));

  // A key count that claims more keys than the block holds converts what is there.
  q = HostQuery(d, 0, FOURCC("Numb"));
  // The count is at byte 16, and 0xFFFF reads the same in both orders. The block length has to end
  // the walk, as there are two keys behind the count. The second call gives 12 bytes, less than
  // the head itself. Both calls need only return.
  std::memcpy(q.data() + 16, Le{}.u16_(0xFFFF).b.data(), 2);
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_BIG);
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), 12, kZEB_SWIXEL_TO_BIG);
  _ZEB_BASE_DESC_CLEAR(&d);
}

TEST_F(ZebSwixel, QueryValuesReachTheHookWithTheDirectionOppositeToRecords) {
  ZEB_DESC d;
  // The key in the block still says ulong, yet the hook is expected. So the field's type in the
  // description decides who converts the values, not the type written in the key.
  MakeDesc(&d, "Q", FOURCC("Qury"), {{FOURCC("Numb"), "N", kZEB_TYPE_SYNCHRO, 0, 0}});
  const ZEB_HOOK hooks[] = {{.kind = kZEB_HOOK_SWIXEL, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr, .proc = RecordSwap}};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(hooks, 1));
  std::string q = HostQuery(d, 0, FOURCC("Numb"));
  gSwapCalls.clear();
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_BIG);
  // One call for each area of key 1. The record key makes no call.
  ASSERT_EQ(gSwapCalls.size(), 2u) << "lower and upper value";
  EXPECT_EQ(gSwapCalls[0].direction, kZEB_SWIXEL_TO_HOST);
  gSwapCalls.clear();
  _ZEB_SWIXEL_QUERY(&d, reinterpret_cast<u8 *>(q.data()), u32(q.size()), kZEB_SWIXEL_TO_HOST);
  ASSERT_EQ(gSwapCalls.size(), 2u);
  EXPECT_EQ(gSwapCalls[1].direction, kZEB_SWIXEL_TO_BIG);
  _ZEB_BASE_DESC_CLEAR(&d);
}

}  // namespace
