// Value comparison, index search and record sort: the comparator of every type family, the
// text operators with both case rules, NaN and -0.0, schedules, one case rule for search and
// test, the positions of equal keys, and the sort's unset values and directions.
#include "zeb_search.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "qx_date.h"
#include "qx_tools.h"
#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

using zeb_test::MakeDesc;

// Adds nothing to the shared fixture; it gives the suite its name. The tests build raw operand
// bytes with the helpers below and hand them to the comparator through Compare, or to the index
// search _ZEB_BS as a block of entries. The search also reads the global gSEARCH_RECNUM, so a test
// sets it before a search whose position depends on it.
class ZebSearch : public zeb_test::ZebTest {};

// Values in the machine's order, as records hold them.
std::string U32(u32 v) {
  // Sized to exactly the value's width, so results can be joined with + into entries and
  // multi-word values without padding.
  std::string s(4, '\0');
  zeb_put_u32(reinterpret_cast<u8 *>(s.data()), v);
  return s;
}
std::string U16(u16 v) {
  std::string s(2, '\0');
  zeb_put_u16(reinterpret_cast<u8 *>(s.data()), v);
  return s;
}
// The bits are moved, not converted, so the sign of -0.0 and a NaN reach the comparator intact.
std::string F32(float v) { return U32(std::bit_cast<u32>(v)); }
std::string F64(double v) {
  std::string s(8, '\0');
  zeb_put_u64(reinterpret_cast<u8 *>(s.data()), std::bit_cast<u64>(v));
  return s;
}
// Lays out a length-prefixed string in a zero-filled slot: Text("abc", 16) is the byte 3, the
// three letters and twelve zeros. The slot size matters because Compare derives the operand size
// from it.
std::string Text(const std::string &t, std::size_t slot = 256) {
  std::string s(slot, '\0');
  s[0] = char(t.size());
  std::memcpy(s.data() + 1, t.data(), t.size());
  return s;
}
// The time of day comes before the day number in QXT_TIME. Packing uses the host's byte order, the
// same order the U32 and U16 helpers write.
std::string Qxt(u8 h, u8 m, s32 day) {
  QXT_TIME t{{h, m, 0, 0}, day};
  std::string s(8, '\0');
  QXT_PACK(&t, reinterpret_cast<u8 *>(s.data()), kZEB_HOST_BIG);
  return s;
}

// Folds a comparator result to -1, 0 or 1, so the tables state an order and do not depend on the
// size of the number returned.
int Sign(s32 r) { return r > 0 ? 1 : r < 0 ? -1 : 0; }

// Both offsets are 0, and the size passed is that of the shorter operand, so the stated size fits
// both buffers. A null field means no case flag, no comparison of the field's own and no field id.
s32 Compare(s16 type, const std::string &a, const std::string &b, s16 op, const ZEB_FIELD *field = nullptr) {
  return _ZEB_COMPARE(type, reinterpret_cast<const u8 *>(a.data()), 0, reinterpret_cast<const u8 *>(b.data()), 0,
                      u32(std::min(a.size(), b.size())), op, field);
}

TEST_F(ZebSearch, NumbersCompareBySignednessAndFloatsKeepNanInOnePlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  // Here sign is the expected order of a against b. Some rows carry a decoy: the record heads have
  // second words 1 and 9, which would give -1 if they counted, but the first words 0x80000000 and
  // 2 give 1 when read unsigned. The times are 10:00 and 9:59, built with an explicit length of 4
  // because a plain literal would stop at its first zero byte.
  const struct Case {
    const char *what;
    s16 type;
    std::string a, b;
    int sign;
  } cases[] = {
      {"ulong is unsigned", kZEB_TYPE_ULONG, U32(0xFFFFFFFF), U32(1), 1},
      {"relation", kZEB_TYPE_RELATION, U32(3), U32(3), 0},
      {"date", kZEB_TYPE_DATE, U32(2), U32(3), -1},
      {"long is signed", kZEB_TYPE_LONG, U32(u32(-1)), U32(1), -1},
      {"ushort is unsigned", kZEB_TYPE_USHORT, U16(0x8000), U16(1), 1},
      {"short is signed", kZEB_TYPE_SHORT, U16(0x8000), U16(1), -1},
      {"bool bytes are signed", kZEB_TYPE_BOOL, "\xFF", std::string(1, '\0'), -1},
      {"bool 1 after 0", kZEB_TYPE_BOOL, "\x01", std::string(1, '\0'), 1},
      {"float", kZEB_TYPE_FLOAT, F32(1.5f), F32(2.0f), -1},
      {"-0.0 equals 0.0", kZEB_TYPE_FLOAT, F32(-0.0f), F32(0.0f), 0},
      {"NaN after a number", kZEB_TYPE_FLOAT, F32(nan), F32(1e30f), 1},
      {"a number before NaN", kZEB_TYPE_FLOAT, F32(-1e30f), F32(nan), -1},
      {"NaN after infinity", kZEB_TYPE_FLOAT, F32(nan), F32(INFINITY), 1},
      {"NaN equals NaN", kZEB_TYPE_FLOAT, F32(nan), F32(-nan), 0},
      {"double", kZEB_TYPE_DOUBLE, F64(2.5), F64(2.25), 1},
      {"double -0.0", kZEB_TYPE_DOUBLE, F64(-0.0), F64(0.0), 0},
      {"double NaN", kZEB_TYPE_DOUBLE, F64(dnan), F64(1.0), 1},
      {"double NaN both", kZEB_TYPE_DOUBLE, F64(dnan), F64(dnan), 0},
      {"record head by id", kZEB_TYPE_RECORD, U32(0x80000000) + U32(1), U32(2) + U32(9), 1},
      {"synchro by its first word", kZEB_TYPE_SYNCHRO, U32(5) + U32(1) + U32(1), U32(5) + U32(2) + U32(2), 0},
      {"time of day only", kZEB_TYPE_TIME, std::string("\x0A\x00\x00\x00", 4), std::string("\x09\x3B\x00\x00", 4), 1},
      {"time stamps by day", kZEB_TYPE_QXT, Qxt(10, 0, 160000), Qxt(10, 0, 160001), -1},
      {"time stamps by time", kZEB_TYPE_QXT, Qxt(11, 0, 160000), Qxt(10, 0, 160000), 1},
      {"equal time stamps", kZEB_TYPE_QXT, Qxt(11, 0, 160000), Qxt(11, 0, 160000), 0},
      {"outside the types", 27, U32(1), U32(1), 1},
      {"outside the types", 0, U32(1), U32(1), 1},
  };
  for (const Case &c : cases) {
    // The order is consistent both ways round.
    EXPECT_EQ(Sign(Compare(c.type, c.a, c.b, kZEB_QOP_SORT)), c.sign) << c.what;
    // The rows for types 0 and 27 hold two equal operands, so swapping them repeats the same call
    // and gives 1 again. The check below would demand -1, hence the range.
    if (c.type >= 1 && c.type <= 26) {
      EXPECT_EQ(Sign(Compare(c.type, c.b, c.a, kZEB_QOP_SORT)), -c.sign) << c.what;
    }
  }
}

TEST_F(ZebSearch, TextOperatorsHoldForTheEmptyStringInBothCaseModes) {
  // Value initialization clears the other members, so the field has no comparison of its own and
  // the text rules of its type apply.
  ZEB_FIELD withCase{};
  withCase.type = kZEB_TYPE_STR255;
  withCase.flags = kZEB_FIELD_CASE;
  ZEB_FIELD noCase = withCase;
  noCase.flags = 0;
  // For these operators a result of 0 means that the operator holds. An empty bound begins, ends
  // and is contained in every value tried here, the empty one included, while a bound longer than
  // the value, such as "Hello" against "lo", does not match.
  const struct Case {
    s16 op;
    const char *value, *bound;
    // The case-ignoring answer comes first. "Hello" with the bound "he" gives true, false: it
    // begins with it only when case is ignored.
    bool holdsIgnoringCase, holdsWithCase;
  } cases[] = {
      {kZEB_QOP_EQUAL, "Hello", "hello", true, false},
      {kZEB_QOP_EQUAL, "Hello", "Hello", true, true},
      {kZEB_QOP_BEGINS, "Hello", "he", true, false},
      {kZEB_QOP_BEGINS, "Hello", "He", true, true},
      {kZEB_QOP_BEGINS, "Hello", "", true, true},
      {kZEB_QOP_BEGINS, "He", "Hello", false, false},
      {kZEB_QOP_CONTAINS, "Hello", "ELL", true, false},
      {kZEB_QOP_CONTAINS, "Hello", "", true, true},
      {kZEB_QOP_CONTAINS, "", "", true, true},
      {kZEB_QOP_NOT_CONTAINS, "Hello", "xyz", false, false},  // the query test inverts it
      {kZEB_QOP_ENDS, "Hello", "LO", true, false},
      {kZEB_QOP_ENDS, "Hello", "lo", true, true},
      {kZEB_QOP_ENDS, "Hello", "", true, true},
      {kZEB_QOP_ENDS, "", "", true, true},
      {kZEB_QOP_ENDS, "lo", "Hello", false, false},
      {kZEB_QOP_ENDS, "o", "xo", false, false},
  };
  for (const Case &c : cases) {
    const std::string a = Text(c.value), b = Text(c.bound);
    EXPECT_EQ(Compare(kZEB_TYPE_STR255, a, b, c.op, &noCase) == 0, c.holdsIgnoringCase) << c.op << " " << c.value << "/" << c.bound;
    EXPECT_EQ(Compare(kZEB_TYPE_STR255, a, b, c.op, &withCase) == 0, c.holdsWithCase) << c.op << " " << c.value << "/" << c.bound;
    EXPECT_EQ(Compare(kZEB_TYPE_STR255, a, b, c.op, nullptr) == 0, c.holdsIgnoringCase) << "no field: case ignored";
  }
  // Length first orders by length before the text.
  EXPECT_EQ(Sign(Compare(kZEB_TYPE_STR63, Text("b", 64), Text("aa", 64), kZEB_QOP_SORT_LENGTH_FIRST)), -1);
  // The same pair as above under the plain sort: now the first letter decides, and "b" comes after
  // "aa" although it is shorter.
  EXPECT_EQ(Sign(Compare(kZEB_TYPE_STR63, Text("b", 64), Text("aa", 64), kZEB_QOP_SORT)), 1);
  // With equal lengths the length-first order falls back to the text, where "ab" comes after "aa".
  EXPECT_EQ(Sign(Compare(kZEB_TYPE_STR63, Text("ab", 64), Text("aa", 64), kZEB_QOP_SORT_LENGTH_FIRST)), 1);
  // A damaged length byte reads no further than its slot.
  std::string damaged = Text("abc", 16);
  damaged[0] = char(200);
  // The length 200 is cut to the 15 characters a 16-byte slot can hold. The damaged text then
  // reads as "abc" and twelve zero bytes, which is longer than the plain "abc" and so sorts after
  // it.
  EXPECT_EQ(Sign(Compare(kZEB_TYPE_STR15, damaged, Text("abc", 16), kZEB_QOP_SORT)), 1);
}

TEST_F(ZebSearch, TextWithCaseSortsByBytesThenLengthLikeTheStringCompare) {
  ZEB_FIELD withCase{};
  withCase.type = kZEB_TYPE_STR63;
  withCase.flags = kZEB_FIELD_CASE;
  std::string damaged = Text("abcdefghijklmnop", 16);
  damaged[0] = char(200);  // reads as its 15 characters
  // The bytes are compared as unsigned codes: "B" is 66 and "a" is 97, so the capital comes first,
  // and 0xE9 is 233, past "z" at 122. In the row about bytes past the length, index 3 is the first
  // byte after the two letters, so the planted "x" must not matter.
  const struct Case {
    const char *what;
    s16 type;
    std::string a, b;
    s16 op;
    int sign;
  } cases[] = {
      {"equal", kZEB_TYPE_STR63, Text("name-1", 64), Text("name-1", 64), kZEB_QOP_SORT, 0},
      {"by the first differing byte", kZEB_TYPE_STR63, Text("name-1z", 64), Text("name-2", 64), kZEB_QOP_SORT, -1},
      {"capitals before small letters", kZEB_TYPE_STR63, Text("B", 64), Text("a", 64), kZEB_QOP_SORT, -1},
      {"bytes above 127 after letters", kZEB_TYPE_STR63, Text("\xE9", 64), Text("z", 64), kZEB_QOP_SORT, 1},
      {"a prefix before the longer text", kZEB_TYPE_STR63, Text("abc", 64), Text("abcd", 64), kZEB_QOP_SORT, -1},
      {"the empty text first", kZEB_TYPE_STR63, Text("", 64), Text("a", 64), kZEB_QOP_SORT, -1},
      {"bytes past the length do not count", kZEB_TYPE_STR63, Text("ab", 64).replace(3, 1, "x"), Text("ab", 64),
       kZEB_QOP_SORT, 0},
      {"length first", kZEB_TYPE_STR63, Text("b", 64), Text("aa", 64), kZEB_QOP_SORT_LENGTH_FIRST, -1},
      {"length first, equal lengths", kZEB_TYPE_STR63, Text("ab", 64), Text("aa", 64), kZEB_QOP_SORT_LENGTH_FIRST, 1},
      {"a damaged length held to the slot", kZEB_TYPE_STR15, damaged, Text("abcdefghijklmno", 16), kZEB_QOP_SORT, 0},
  };
  for (const Case &c : cases) {
    // The one field is reused for both string types, so its type has to follow the row, or the
    // STR15 row would be compared with a field that says STR63.
    withCase.type = c.type;
    EXPECT_EQ(Sign(Compare(c.type, c.a, c.b, c.op, &withCase)), c.sign) << c.what;
    // Swapping the operands must flip the sign, and 0 must stay 0. This catches a rule applied to
    // one side only, such as cutting the length of the first operand but not of the second.
    EXPECT_EQ(Sign(Compare(c.type, c.b, c.a, c.op, &withCase)), -c.sign) << c.what << ", swapped";
  }
}

TEST_F(ZebSearch, CaseSensitiveFieldsAreSearchedAsTheyAreTested) {
  ZEB_FIELD f{};
  f.type = kZEB_TYPE_STR15;
  f.size = 16;
  f.flags = kZEB_FIELD_CASE;
  // A block of entries (key, record number) in the field's own order: "Abc" before "abc".
  std::string block = Text("Abc", 16) + U32(1) + Text("abc", 16) + U32(2);
  // A binary search needs its block sorted by the comparison it uses. This makes sure that the
  // hand-written order is the field's order before the search relies on it.
  ASSERT_LT(Compare(kZEB_TYPE_STR15, Text("Abc", 16), Text("abc", 16), kZEB_QOP_SORT, &f), 0);
  const std::string key = Text("abc", 16);
  // Starts at a value that is no valid position, so a search that leaves it unwritten shows up.
  u32 pos = 99;
  gSEARCH_RECNUM = 2;
  // An entry is 20 bytes: the 16-byte key slot at offset 0, then the 4-byte record number. The
  // final 2 is the number of entries.
  EXPECT_TRUE(_ZEB_BS(kZEB_TYPE_STR15, &pos, reinterpret_cast<const u8 *>(block.data()), 20, 0,
                      reinterpret_cast<const u8 *>(key.data()), 16, 0, kZEB_QOP_SORT, &f, 2));
  EXPECT_EQ(pos, 1u) << "found where the record test finds it";
  gSEARCH_RECNUM = 1;
  // The record number matches the single entry, so the difference in case is all that keeps the
  // key from being found. The temporary string lives until the call has returned, so passing its
  // data pointer is fine.
  EXPECT_FALSE(_ZEB_BS(kZEB_TYPE_STR15, &pos, reinterpret_cast<const u8 *>(Text("Abc", 16).append(U32(1)).data()), 20,
                       0, reinterpret_cast<const u8 *>(key.data()), 16, 0, kZEB_QOP_EQUAL, &f, 1))
      << "\"abc\" is not \"Abc\" to a case-sensitive field";
}

// Index entries of a u32 key and their record numbers.
std::string Entries(std::initializer_list<std::pair<u32, u32>> keys) {
  // An entry takes 8 bytes, the key at offset 0 and the record number at 4. Nothing is sorted
  // here: the caller lists the keys in the order of the comparison to be used, and equal keys by
  // rising record number.
  std::string s;
  for (auto [k, n] : keys) s += U32(k) + U32(n);
  return s;
}

TEST_F(ZebSearch, EqualKeysAreOrderedByRecordNumber) {
  const std::string block = Entries({{3, 1}, {7, 5}, {7, 9}, {7, 12}, {8, 2}});
  const std::string key = U32(7);
  // The found flag speaks of the key alone, and the record number picks the position among equal
  // keys. Key 7 fills positions 1 to 3 with records 5, 9 and 12: record 9 gives 2, the absent
  // record 10 gives 3, where it would go before 12, and 99 gives 4, just past the run. A missing
  // key gives its insertion place: 4 goes to 1, and 9 goes to 5, the end.
  const struct Case {
    u32 key, recnum;
    bool found;
    u32 position;
  } cases[] = {
      {7, 9, true, 2},  {7, 10, true, 3}, {7, 5, true, 1},  {7, 1, true, 1}, {7, 99, true, 4},
      {2, 0, false, 0}, {9, 0, false, 5}, {4, 0, false, 1}, {8, 2, true, 4}, {3, 1, true, 0},
  };
  for (const Case &c : cases) {
    const std::string k = U32(c.key);
    gSEARCH_RECNUM = c.recnum;
    u32 pos = 77;
    EXPECT_EQ(_ZEB_BS(kZEB_TYPE_ULONG, &pos, reinterpret_cast<const u8 *>(block.data()), 8, 0,
                      reinterpret_cast<const u8 *>(k.data()), 4, 0, kZEB_QOP_SORT, nullptr, 5),
              c.found)
        << c.key << "/" << c.recnum;
    EXPECT_EQ(pos, c.position) << c.key << "/" << c.recnum;
  }
  // Three equal keys of records 5, 9 and 12.
  const std::string three = Entries({{7, 5}, {7, 9}, {7, 12}});
  for (auto [recnum, position] : {std::pair{9u, 1u}, std::pair{10u, 2u}}) {
    gSEARCH_RECNUM = recnum;
    u32 pos = 0;
    EXPECT_TRUE(_ZEB_BS(kZEB_TYPE_ULONG, &pos, reinterpret_cast<const u8 *>(three.data()), 8, 0,
                        reinterpret_cast<const u8 *>(key.data()), 4, 0, kZEB_QOP_SORT, nullptr, 3));
    EXPECT_EQ(pos, position) << recnum;
  }
  // An empty block and a null one.
  u32 pos = 5;
  EXPECT_FALSE(_ZEB_BS(kZEB_TYPE_ULONG, &pos, nullptr, 8, 0, reinterpret_cast<const u8 *>(key.data()), 4, 0,
                       kZEB_QOP_SORT, nullptr, 0));
  // The position was 5 before the call, so 0 shows that it is written even when there is nothing
  // to search.
  EXPECT_EQ(pos, 0u);
  // Count 0 takes the block's own element count.
  void *db = MEM_COPY_MEM(block.data(), u32(block.size()), kMEM_FLAG_ALLOC);
  gSEARCH_RECNUM = 0;
  const std::string nine = U32(9);
  EXPECT_FALSE(_ZEB_BS(kZEB_TYPE_ULONG, &pos, static_cast<const u8 *>(db), 8, 0,
                       reinterpret_cast<const u8 *>(nine.data()), 4, 0, kZEB_QOP_SORT, nullptr, 0));
  EXPECT_EQ(pos, 5u);
  MEM_DISPOSE_PTR(&db);
  // A key type the engine does not know finds nothing.
  EXPECT_FALSE(_ZEB_BS(40, &pos, reinterpret_cast<const u8 *>(block.data()), 8, 0,
                       reinterpret_cast<const u8 *>(key.data()), 4, 0, kZEB_QOP_SORT, nullptr, 5));
  // The earlier search left 5 here, so 0 proves that the position is reset for an unknown type
  // too.
  EXPECT_EQ(pos, 0u);
}

s32 gBlobAnswer = 0;
// The operators BlobHook was called with, in order, so a test can check what the comparator passed
// on.
std::vector<s16> gBlobOps;
// Leaves its verdict in p->answer, while the return value is a separate 1. The comparator's result
// in the test below is this verdict.
s32 BlobHook(ZEB_HOOK_PARAMS *p, void *) {
  gBlobOps.push_back(p->op);
  p->answer = s16(gBlobAnswer);
  return 1;
}

TEST_F(ZebSearch, BlobsAskTheHookAndAreEqualWithoutOne) {
  ZEB_FIELD f{};
  f.type = kZEB_TYPE_BLOB;
  f.size = 4;
  f.id = FOURCC("Blob");
  // Without a hook the contents are not looked at: two different blobs count as equal.
  EXPECT_EQ(Compare(kZEB_TYPE_BLOB, "abcd", "wxyz", kZEB_QOP_SORT, &f), 0);
  const ZEB_HOOK hooks[] = {
      {.kind = kZEB_HOOK_BLOB_COMPARE, .tableId = 0, .baseId = 0, .fieldId = FOURCC("Othr"), .user = nullptr, .proc = BlobHook}};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(hooks, 1));
  // Set to something other than 0, so that the 0 expected next can't have come from the hook.
  gBlobAnswer = -1;
  EXPECT_EQ(Compare(kZEB_TYPE_BLOB, "abcd", "wxyz", kZEB_QOP_SORT, &f), 0) << "the hook is for another field";
  // Only the field id changes. The table and base ids stay 0 and do not keep the hook from being
  // asked.
  ZEB_HOOK mine = hooks[0];
  mine.fieldId = FOURCC("Blob");
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&mine, 1));
  EXPECT_EQ(Compare(kZEB_TYPE_BLOB, "abcd", "wxyz", kZEB_QOP_EQUAL, &f), -1);
  EXPECT_EQ(gBlobOps.back(), kZEB_QOP_EQUAL);
}

// Turns the order round: the smaller number gives 1. The offset applies to the second operand
// alone, and the context must carry the id of the field being compared.
s32 ReverseCompare(const u8 *a, const u8 *b, const ZEB_COMPARE_CTX *ctx, u32 off) {
  EXPECT_EQ(ctx->fieldId, FOURCC("Rev "));
  const u32 x = zeb_get_u32(a), y = zeb_get_u32(b + off);
  return x < y ? 1 : x > y ? -1 : 0;
}

TEST_F(ZebSearch, AFieldsOwnComparisonReplacesTheTypes) {
  ZEB_FIELD f{};
  f.type = kZEB_TYPE_ULONG;
  f.id = FOURCC("Rev ");
  f.compare = ReverseCompare;
  EXPECT_EQ(Compare(kZEB_TYPE_ULONG, U32(1), U32(2), kZEB_QOP_SORT, &f), 1);
  // Falling keys are the right order for this comparison, so the block is sorted as the search
  // needs it.
  const std::string block = Entries({{9, 0}, {5, 0}, {1, 0}});
  const std::string key = U32(5);
  u32 pos = 0;
  gSEARCH_RECNUM = 0;
  EXPECT_TRUE(_ZEB_BS(kZEB_TYPE_ULONG, &pos, reinterpret_cast<const u8 *>(block.data()), 8, 0,
                      reinterpret_cast<const u8 *>(key.data()), 4, 0, kZEB_QOP_SORT, &f, 3));
  EXPECT_EQ(pos, 1u);
}

TEST_F(ZebSearch, ASchedulesEqualMeansTheTimeFallsInOneOfItsSlots) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  // Every day gets the slot 10:00 to 11:00, so the weekday on which day 160000 falls does not
  // matter.
  for (auto &day : s.slots) day[0] = {{10, 0, 0, 0}, {11, 0, 0, 0}};
  std::string schedule(kQXS_STORED_SIZE, '\0');
  QXS_PACK(&s, reinterpret_cast<u8 *>(schedule.data()), kZEB_HOST_BIG);
  // A time stamp of 8 bytes at the front, zero-filled to the size of a stored schedule so that
  // Compare passes the full size. bound(10) is 10:30, inside the slot, and bound(12) is 12:30,
  // outside it.
  auto bound = [](u8 hour) { return Qxt(hour, 30, 160000) + std::string(kQXS_STORED_SIZE - 8, '\0'); };
  EXPECT_EQ(Compare(kZEB_TYPE_QXS, schedule, bound(10), kZEB_QOP_EQUAL), 0);
  EXPECT_NE(Compare(kZEB_TYPE_QXS, schedule, bound(12), kZEB_QOP_EQUAL), 0);
  EXPECT_EQ(Compare(kZEB_TYPE_QXS, schedule, bound(10), kZEB_QOP_NOT_EQUAL), 0) << "the query test inverts it";
  // For the sort both operands are schedules, not a schedule and a time.
  EXPECT_EQ(Compare(kZEB_TYPE_QXS, schedule, schedule, kZEB_QOP_SORT), 0);
}

// Records of a head, a ulong and a string; the string unset in some.
struct SortFixture {
  ZEB_DESC d;
  // Records lie back to back, d.recordSize bytes apart, and are sorted in place.
  std::vector<u8> records;
  u8 temp[512];
  SortFixture() {
    MakeDesc(&d, "S", FOURCC("Sort"), {{FOURCC("Numb"), "N", kZEB_TYPE_ULONG, 0, 0}, {FOURCC("Name"), "T", kZEB_TYPE_STR15, 0, 0}});
  }
  ~SortFixture() { _ZEB_BASE_DESC_CLEAR(&d); }
  void Add(u32 id, u32 number, const char *name) {
    const std::size_t at = records.size();
    // The new bytes are zero, so both values start out unset. The record pointer is taken after
    // the resize, since growing may move the vector.
    records.resize(at + d.recordSize);
    u8 *r = records.data() + at;
    zeb_put_u32(r, id);
    zeb_put_u32(r + d.fields[1].offset, number);
    // The flag byte sits right behind the value: 4 bytes on for the ulong, 16 for the string slot.
    // A null name skips both the text and its flag, which leaves the name unset.
    r[d.fields[1].offset + 4] = kZEB_VALUE_SET;
    if (name) {
      STR_SLOT_COPY(r + d.fields[2].offset, 16, QXP(name));
      r[d.fields[2].offset + 16] = kZEB_VALUE_SET;
    }
  }
  // Reads the ids in their present order in memory, which shows how a sort has moved the records.
  std::vector<u32> Ids() const {
    std::vector<u32> ids;
    for (std::size_t at = 0; at < records.size(); at += d.recordSize) ids.push_back(zeb_get_u32(records.data() + at));
    return ids;
  }
  // The context points into this fixture and at the caller's keys. Make a new one after Add, which
  // may move the records, and keep the key array alive while it is used.
  ZEB_SORT_CTX Ctx(const ZEB_SORT_KEY *keys, u16 count) {
    return {temp, records.data(), d.recordSize, u32(records.size() / d.recordSize), keys, count, d.fields};
  }
};

TEST_F(ZebSearch, TheSortPutsUnsetValuesFirstAndFollowsEachKeysDirection) {
  SortFixture f;
  f.Add(1, 5, "Beta");
  f.Add(2, 5, nullptr);
  f.Add(3, 4, "alpha");
  f.Add(4, 5, "Alpha");
  // A key is a field index and a direction, 0 for up and 1 for down. Record 3 leads with number 4;
  // the other three share 5, so the name decides: unset (2), Alpha (4), Beta (1).
  const ZEB_SORT_KEY byNumberThenName[] = {{1, 0}, {2, 0}};
  ZEB_SORT_CTX ctx = f.Ctx(byNumberThenName, 2);
  QSORT(0, 4, _ZEB_SORT_IT, _ZEB_SWAP_IT, &ctx);
  EXPECT_EQ(f.Ids(), (std::vector<u32>{3, 2, 4, 1}));
  const ZEB_SORT_KEY byNameDown[] = {{2, 1}};
  ctx = f.Ctx(byNameDown, 1);
  QSORT(0, 4, _ZEB_SORT_IT, _ZEB_SWAP_IT, &ctx);
  // Just the two ends are checked, because "alpha" and "Alpha" are equal without the case flag and
  // may stand in either order between them.
  EXPECT_EQ(f.Ids()[0], 1u) << "Beta first going down";
  EXPECT_EQ(f.Ids()[3], 2u) << "the unset name last going down";
  ctx = f.Ctx(nullptr, 0);
  for (s32 i = 0; i < 4; ++i)
    for (s32 j = 0; j < 4; ++j) EXPECT_EQ(_ZEB_SORT_IT(i, j, &ctx), 0);
  // This comparison needs no keys: it puts the records back in the order of their ids.
  QSORT(0, 4, _ZEB_REC_COMPARE, _ZEB_REC_SWAP, &ctx);
  EXPECT_EQ(f.Ids(), (std::vector<u32>{1, 2, 3, 4}));
}

}  // namespace
