// The query block: its layout, the check that bounds and normalises it, and the record test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

constexpr u32 kNumber = FOURCC("Numb");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kOther = FOURCC("Othr");

// Gives each test a three-field description and a fresh query block made from it. Tests set keys
// through the helpers or write into the block directly, then ask whether a record built by Rec
// fits.
class ZebQuery : public zeb_test::ZebTest {
 protected:
  ZEB_DESC desc{};
  u8 *q = nullptr;
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    // head 24+1, number 4+1 at 25, title 32+1 at 30, other 4+1 at 63: 68 bytes
    zeb_test::MakeDesc(&desc, "Clips", FOURCC("Clip"),
                       {{kNumber, "Number", kZEB_TYPE_ULONG, 0, 0},
                        {kTitle, "Title", kZEB_TYPE_STR31, 0, 0},
                        {kOther, "Other", kZEB_TYPE_LONG, 0, 0}});
    // The description must be complete first, because the block takes its keys' fields, offsets,
    // sizes and types from it.
    q = ZEB_QUERY_NEW(&desc);
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override {
    ZEB_QUERY_DISPOSE(&q);
    _ZEB_BASE_DESC_CLEAR(&desc);
    zeb_test::ZebTest::TearDown();
  }
  // Builds a record by the layout above: each value is followed by a byte telling whether it is
  // set, at 29 for the number, 62 for the title and 67 for the other. With numberSet false the
  // number's bytes are still written and just that byte is 0. The record id is 77.
  std::vector<u8> Rec(u32 number, const char *title, s32 other, bool numberSet = true) const {
    std::vector<u8> r(desc.recordSize, 0);
    zeb_put_u32(&r[0], 77);
    r[24] = 1;
    zeb_put_u32(&r[25], number);
    r[29] = numberSet ? 1 : 0;
    // The title is stored as a length byte and its characters, so it may have at most 31 to stay
    // within its 32 bytes.
    r[30] = u8(std::strlen(title));
    std::memcpy(&r[31], title, r[30]);
    r[62] = 1;
    zeb_put_u32(&r[63], u32(other));
    r[67] = 1;
    return r;
  }
  // Passes both bounds whatever the operator is; the check later clears an upper value the
  // operator does not use. The ASSERT ends this helper alone, not the calling test.
  void SetU32(u32 field, s16 op, u32 lower, u32 upper = 0) {
    u8 lo[4], hi[4];
    zeb_put_u32(lo, lower);
    zeb_put_u32(hi, upper);
    ASSERT_TRUE(ZEB_QUERY_SET_KEY_VALUE(q, field, op, lo, hi));
  }
  // Builds the title's value in a zeroed 32-byte buffer, so text may have at most 31 characters
  // and the bytes after it are 0.
  void SetText(s16 op, const char *text) {
    u8 v[32] = {};
    v[0] = u8(std::strlen(text));
    std::memcpy(v + 1, text, v[0]);
    ASSERT_TRUE(ZEB_QUERY_SET_KEY_VALUE(q, kTitle, op, v, nullptr));
  }
  // Runs the check before the record test, so that operators, values and flags changed since the
  // last call are normalised first.
  bool Fits(const std::vector<u8> &r) {
    EXPECT_TRUE(ZEB_QUERY_CHECK(&desc, q));
    return ZEB_QUERY_RECORD_FITS(q, &desc, r.data());
  }
};

TEST_F(ZebQuery, ABlockIsItsHeadTheKeysAndTwoValueAreasCopiedFromTheFields) {
  EXPECT_EQ(desc.recordSize, 68u);
  // A head of 20 bytes, four keys of 24 and two value areas (lower and upper) of one record size
  // each: 20 + 96 + 136 = 252.
  EXPECT_EQ(MEM_GET_SIZE_PTR(q), 20u + 4 * 24 + 2 * 68);
  EXPECT_EQ(zeb_get_u32(q + kZEB_QUERY_TOTAL), MEM_GET_SIZE_PTR(q));
  EXPECT_EQ(zeb_get_u32(q + kZEB_QUERY_AREA_SIZE), 68u);
  EXPECT_EQ(ZEB_QUERY_KEY_COUNT(q), 4);
  // There are four keys for three fields because the record id has one too. It takes index 0, so
  // the number is 1, the title 2 and the other 3.
  const u8 *k = _ZEB_QUERY_GET_Nth_KEY(q, 2);
  EXPECT_EQ(zeb_qkey_field(k), kTitle);
  EXPECT_EQ(zeb_qkey_offset(k), 30u);
  EXPECT_EQ(zeb_qkey_size(k), 32u);
  EXPECT_EQ(zeb_qkey_type(k), kZEB_TYPE_STR31);
  desc.flags |= kZEB_DESC_RAW;
  u8 *raw = ZEB_QUERY_NEW(&desc);
  EXPECT_EQ(zeb_query_flags(raw), kZEB_QUERY_RAW);
  ZEB_QUERY_DISPOSE(&raw);
}

TEST_F(ZebQuery, TheCheckCountsActiveKeysAndClearsStaleValues) {
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  EXPECT_EQ(zeb_query_flags(q), kZEB_QUERY_NO_KEY);
  EXPECT_TRUE(ZEB_QUERY_RECORD_FITS(q, &desc, Rec(1, "a", 0).data())) << "no key matches every record";
  // The 9 is a stale upper value on purpose: equality needs the lower one alone, and the check
  // must zero the rest.
  SetU32(kNumber, kZEB_QOP_EQUAL, 5, 9);
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  EXPECT_EQ(zeb_query_flags(q), kZEB_QUERY_ONE_KEY);
  u8 lo[4], hi[4];
  ASSERT_TRUE(ZEB_QUERY_GET_KEY_VALUE(q, kNumber, lo, hi));
  EXPECT_EQ(zeb_get_u32(lo), 5u);
  EXPECT_EQ(zeb_get_u32(hi), 0u) << "an equal key keeps no upper value";
  // A second active key moves the flags from one key to several.
  SetU32(kOther, kZEB_QOP_IN_RANGE, 1, 3);
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  EXPECT_EQ(zeb_query_flags(q), kZEB_QUERY_KEYS);
  ASSERT_TRUE(ZEB_QUERY_GET_KEY_VALUE(q, kOther, lo, hi));
  EXPECT_EQ(zeb_get_u32(hi), 3u) << "a range keeps both";
  ZEB_QUERY_CLEAR(q);
  EXPECT_EQ(zeb_query_flags(q), 0u);
  EXPECT_EQ(ZEB_QUERY_GET_KEY_TYPE(q, kNumber), 0);
}

TEST_F(ZebQuery, TheRecordIdKeyTakesOnlyTheFourByteId) {
  u8 head[24];
  // The filler would show in the block if the setter copied the whole 24-byte head and not just
  // the id.
  std::memset(head, 0xAB, sizeof head);
  zeb_put_u32(head, 42);
  ASSERT_TRUE(ZEB_QUERY_SET_KEY_VALUE(q, kZEB_FIELD_ID_RECORD, kZEB_QOP_EQUAL, head, nullptr));
  // The lower value area begins after the head and the four keys, at 20 + 96 = 116, and the record
  // id is at its offset 0.
  const u8 *lower = q + 20 + 4 * 24;
  EXPECT_EQ(zeb_get_u32(lower), 42u);
  EXPECT_EQ(lower[4], 0) << "nothing after the id";
  // Rec gives the id 77, which is not the 42 asked for.
  EXPECT_TRUE(Fits(Rec(1, "a", 0)) == false);
  std::vector<u8> r = Rec(1, "a", 0);
  zeb_put_u32(&r[0], 42);
  EXPECT_TRUE(Fits(r));
}

// A block from outside can claim anything: the check refuses what does not lie in it.
TEST_F(ZebQuery, TheCheckRefusesABlockWhoseCountsOrOffsetsLeaveIt) {
  struct Case {
    const char *what;
    std::function<void(u8 *)> damage;
  };
  // Each entry breaks one number and leaves the others true. Key offset 60 with the title's 32
  // bytes would end at 92, beyond the area's 68. Key size 0xFFFFFFF0 added to offset 30 wraps to
  // 14 in 32 bits, so a plain sum would seem to lie inside.
  const Case cases[] = {
      {"total size", [](u8 *b) { zeb_put_u32(b + kZEB_QUERY_TOTAL, 9999); }},
      {"key count", [](u8 *b) { zeb_put_u16(b + kZEB_QUERY_KEY_COUNT, 200); }},
      {"area size", [](u8 *b) { zeb_put_u32(b + kZEB_QUERY_AREA_SIZE, 0x7FFFFFF0); }},
      {"key offset", [](u8 *b) { zeb_put_u32(b + 20 + 2 * 24 + kZEB_QKEY_OFFSET, 60); }},
      {"key size", [](u8 *b) { zeb_put_u32(b + 20 + 2 * 24 + kZEB_QKEY_SIZE, 0xFFFFFFF0); }},
      {"relation id before the record", [](u8 *b) {
         // A relation id is read from the 4 bytes before the key's offset, so with offset 2 it
         // would begin 2 bytes ahead of the record.
         zeb_put_u32(b + 20 + 1 * 24 + kZEB_QKEY_FLAGS, kZEB_QKEY_RELATION_ID);
         zeb_put_u32(b + 20 + 1 * 24 + kZEB_QKEY_OFFSET, 2);
       }},
      {"unknown field", [](u8 *b) { zeb_put_u32(b + 20 + 3 * 24 + kZEB_QKEY_FIELD, FOURCC("None")); }},
  };
  for (const Case &c : cases) {
    // Damaging a clone keeps the cases apart, and q itself must still pass the check at the end.
    u8 *copy = ZEB_QUERY_CLONE(q);
    c.damage(copy);
    EXPECT_FALSE(ZEB_QUERY_CHECK(&desc, copy)) << c.what;
    ZEB_QUERY_DISPOSE(&copy);
  }
  EXPECT_FALSE(ZEB_QUERY_CHECK(&desc, nullptr));
  EXPECT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  zeb_test::Messages();
}

TEST_F(ZebQuery, OperatorsAgainstOneRecord) {
  struct Case {
    s16 op;
    u32 lower, upper;
    bool fits;  // the record's number is 7
  };
  // Range bounds are inclusive: 7 lies in 7 to 9, and is not outside 1 to 7. The bare numbers 3,
  // 10, 15 and 18 are operators that must match nothing, although their value equals the record's.
  const Case cases[] = {
      {kZEB_QOP_IN_RANGE, 7, 9, true},       {kZEB_QOP_IN_RANGE, 8, 9, false},
      {kZEB_QOP_OUT_OF_RANGE, 8, 9, true},   {kZEB_QOP_OUT_OF_RANGE, 1, 7, false},
      {kZEB_QOP_EQUAL, 7, 0, true},          {kZEB_QOP_NOT_EQUAL, 7, 0, false},
      {kZEB_QOP_LESS, 8, 0, true},           {kZEB_QOP_LESS, 7, 0, false},
      {kZEB_QOP_GREATER, 6, 0, true},        {kZEB_QOP_LESS_EQUAL, 7, 0, true},
      {kZEB_QOP_GREATER_EQUAL, 8, 0, false}, {kZEB_QOP_PRESENT, 0, 0, true},
      {kZEB_QOP_ABSENT, 0, 0, false},        {3, 7, 0, false},
      {10, 7, 0, false},                     {15, 7, 0, false},
      {18, 7, 0, false},
  };
  for (const Case &c : cases) {
    // Without this, the operator and values of the case before would still be in the block.
    ZEB_QUERY_CLEAR(q);
    SetU32(kNumber, c.op, c.lower, c.upper);
    EXPECT_EQ(Fits(Rec(7, "x", 0)), c.fits) << "operator " << c.op << " " << c.lower;
  }
  struct TextCase {
    s16 op;
    const char *value;
    bool fits;  // the title is "Evening News"
  };
  // Text is compared without regard to case: "even" begins "Evening News". An empty ending fits
  // any title, and "Evening" is unequal because the whole text counts, not its beginning.
  const TextCase texts[] = {
      {kZEB_QOP_BEGINS, "even", true},     {kZEB_QOP_BEGINS, "News", false},   {kZEB_QOP_CONTAINS, "ing n", true},
      {kZEB_QOP_NOT_CONTAINS, "ing n", false}, {kZEB_QOP_ENDS, "news", true}, {kZEB_QOP_ENDS, "", true},
      {kZEB_QOP_EQUAL, "evening news", true},  {kZEB_QOP_NOT_EQUAL, "Evening", true},
  };
  for (const TextCase &c : texts) {
    ZEB_QUERY_CLEAR(q);
    SetText(c.op, c.value);
    EXPECT_EQ(Fits(Rec(7, "Evening News", 0)), c.fits) << "operator " << c.op << " " << c.value;
  }
}

TEST_F(ZebQuery, AnAbsentValueSatisfiesOnlyTheAbsentOperator) {
  for (s16 op : {kZEB_QOP_EQUAL, kZEB_QOP_NOT_EQUAL, kZEB_QOP_LESS, kZEB_QOP_GREATER_EQUAL}) {
    ZEB_QUERY_CLEAR(q);
    SetU32(kNumber, op, 0);
    // The record's number bytes are 0, the same as the key's value, so equal and greater-or-equal
    // would hold if the bytes were compared. They fail because the set byte is looked at first.
    EXPECT_FALSE(Fits(Rec(0, "x", 0, false))) << "operator " << op;
  }
  ZEB_QUERY_CLEAR(q);
  SetU32(kNumber, kZEB_QOP_ABSENT, 0);
  EXPECT_TRUE(Fits(Rec(0, "x", 0, false)));
}

TEST_F(ZebQuery, FieldsCombineByTheQueryModeAndSwitchedOffKeysAreSkipped) {
  SetU32(kNumber, kZEB_QOP_EQUAL, 7);
  SetU32(kOther, kZEB_QOP_EQUAL, 1);
  // Against number = 7 and other = 1, the three records meet the first key alone, both keys and
  // neither.
  const std::vector<u8> onlyNumber = Rec(7, "x", 2), both = Rec(7, "x", 1), neither = Rec(8, "x", 2);
  EXPECT_FALSE(Fits(onlyNumber));
  EXPECT_TRUE(Fits(both));
  zeb_query_set_flags(q, zeb_query_flags(q) | kZEB_QUERY_OR);
  EXPECT_TRUE(Fits(onlyNumber));
  EXPECT_FALSE(Fits(neither));
  // A key already answered through an index is not asked again.
  u8 *other = _ZEB_QUERY_GET_KEY(q, kOther);
  // With this key marked, its mismatch (2 against 1) no longer counts. The mode goes back to AND
  // below, so the number alone decides.
  zeb_qkey_set_flags(other, zeb_qkey_flags(other) | kZEB_QKEY_ANSWERED);
  zeb_query_set_flags(q, zeb_query_flags(q) & ~kZEB_QUERY_OR);
  EXPECT_TRUE(Fits(onlyNumber));
}

TEST_F(ZebQuery, AnOrQueryWithNoKeyOnTheRecordsFieldsMatchesNothingAndAnAndQueryEverything) {
  // The key's field is one the record's description lacks.
  SetU32(kOther, kZEB_QOP_EQUAL, 1);
  // The check runs against the full description, since it refuses a key whose field is unknown.
  // The calls below therefore go straight to the record test and not through Fits.
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  ZEB_DESC small;
  zeb_test::MakeDesc(&small, "Clips", FOURCC("Clip"), {{kNumber, "Number", kZEB_TYPE_ULONG, 0, 0}});
  const std::vector<u8> r = Rec(7, "x", 2);
  // No key is left to ask: AND has nothing that fails and so matches, OR has nothing that holds
  // and so does not.
  EXPECT_TRUE(ZEB_QUERY_RECORD_FITS(q, &small, r.data()));
  zeb_query_set_flags(q, zeb_query_flags(q) | kZEB_QUERY_OR);
  EXPECT_FALSE(ZEB_QUERY_RECORD_FITS(q, &small, r.data()));
  _ZEB_BASE_DESC_CLEAR(&small);
}

TEST_F(ZebQuery, TwoKeysOnOneFieldCombineByTheFieldsMode) {
  // Key 3 made a second key on the number field.
  u8 *k3 = _ZEB_QUERY_GET_Nth_KEY(q, 3);
  const u8 *k1 = _ZEB_QUERY_GET_Nth_KEY(q, 1);
  // Copies the whole 24-byte key, so the third key now names the number field and its value slot
  // as well.
  std::memcpy(k3, k1, 24);
  u8 *lower = q + 20 + 4 * 24;
  zeb_put_u16(_ZEB_QUERY_GET_Nth_KEY(q, 1) + kZEB_QKEY_OPERATOR, kZEB_QOP_LESS);
  // The number lies at offset 25 of the lower area. One write serves both keys, as they share that
  // offset.
  zeb_put_u32(lower + 25, 5);
  zeb_put_u16(k3 + kZEB_QKEY_OPERATOR, kZEB_QOP_GREATER);
  // The two keys share the value slot: "less than 5" and "greater than 5" make an unequal test.
  EXPECT_FALSE(Fits(Rec(3, "x", 0))) << "AND within the field: both must hold";
  u8 *k = _ZEB_QUERY_GET_Nth_KEY(q, 1);
  // The field's own mode is set on its first key. Now 3 passes by "less than 5" and 9 by "greater
  // than 5", while 5 meets neither.
  zeb_qkey_set_flags(k, zeb_qkey_flags(k) | kZEB_QKEY_FIELD_OR);
  EXPECT_TRUE(Fits(Rec(3, "x", 0)));
  EXPECT_TRUE(Fits(Rec(9, "x", 0)));
  EXPECT_FALSE(Fits(Rec(5, "x", 0)));
}

TEST_F(ZebQuery, ARelationIdKeyComparesTheIdBeforeTheValueByEqualityOnly) {
  // The id of a relation lies in the 4 bytes before its value: the title's, here.
  u8 id[4];
  zeb_put_u32(id, 0x01020304);
  ASSERT_TRUE(ZEB_QUERY_SET_KEY_VALUE_EXT(q, kTitle, kZEB_QOP_EQUAL, id, nullptr, kZEB_QKEY_RELATION_ID));
  std::vector<u8> r = Rec(0, "x", 0);
  // The title starts at 30, so its id takes bytes 26 to 29. They overlap the number and its set
  // byte, which does no harm here because no key on the number is active.
  zeb_put_u32(&r[26], 0x01020304);
  EXPECT_TRUE(Fits(r));
  // Changes the operator alone; the id stored before stays as the value.
  ZEB_QUERY_SET_KEY_TYPE(q, kTitle, kZEB_QOP_NOT_EQUAL);
  EXPECT_FALSE(Fits(r));
  ZEB_QUERY_SET_KEY_TYPE(q, kTitle, kZEB_QOP_LESS);
  EXPECT_FALSE(Fits(r));
  // The record's id is now one less than the key's, so an ordinary "less" would hold. The refusal
  // shows that order is not considered for ids.
  zeb_put_u32(id, 0x01020305);
  ZEB_QUERY_SET_KEY_VALUE_EXT(q, kTitle, kZEB_QOP_LESS, id, nullptr, kZEB_QKEY_RELATION_ID);
  EXPECT_FALSE(Fits(r)) << "less never holds for an id";
}

}  // namespace

namespace {

TEST_F(ZebQuery, TheTextFormNamesEachShownKeyWithItsValues) {
  const ZEB_QUERY_TEXT_SOURCE source{.desc = &desc, .value_text = nullptr, .user = nullptr};
  Str255 text;
  ZEB_QUERY_TO_STRING(nullptr, &source, text);
  EXPECT_EQ(vexa_test::Str(text), "No query");
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  ZEB_QUERY_TO_STRING(q, &source, text);
  EXPECT_EQ(vexa_test::Str(text), "All records");
  SetU32(kNumber, kZEB_QOP_EQUAL, 7);
  SetText(kZEB_QOP_BEGINS, "news");
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  ZEB_QUERY_TO_STRING(q, &source, text);
  // The ** marks the side on which a text may go on: after the value for "begins", before it for
  // "ends", on both for "contains".
  EXPECT_EQ(vexa_test::Str(text), "Number = \"7\" and Title = \"news**\"");
  ZEB_QUERY_CLEAR(q);
  SetU32(kNumber, kZEB_QOP_IN_RANGE, 1, 9);
  SetU32(kOther, kZEB_QOP_OUT_OF_RANGE, 2, 5);
  SetText(kZEB_QOP_CONTAINS, "ws");
  // Replaces all the flags at once; the check that follows works out the key count again.
  zeb_query_set_flags(q, kZEB_QUERY_OR);
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  ZEB_QUERY_TO_STRING(q, &source, text);
  // Keys are named in the block's order, not in the order they were set: Title was set last but
  // stands before Other.
  EXPECT_EQ(vexa_test::Str(text), "Number: \"1 - 9\" or Title = \"**ws**\" or Other: < \"2 or \"> \"5\"");
  ZEB_QUERY_CLEAR(q);
  // This key is active and still takes part in matching, but the text leaves it out.
  SetU32(kNumber, kZEB_QOP_ABSENT, 0);
  ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
  ZEB_QUERY_TO_STRING(q, &source, text);
  EXPECT_EQ(vexa_test::Str(text), "All records") << "presence keys are not shown";

  struct Case {
    s16 op;
    const char *text;
  };
  const Case cases[] = {
      {kZEB_QOP_NOT_EQUAL, "Title <> \"ws\""},        {kZEB_QOP_LESS, "Title < \"ws\""},
      {kZEB_QOP_GREATER, "Title > \"ws\""},           {kZEB_QOP_LESS_EQUAL, "Title <= \"ws\""},
      {kZEB_QOP_GREATER_EQUAL, "Title >= \"ws\""},    {kZEB_QOP_NOT_CONTAINS, "Title <> \"**ws**\""},
      {kZEB_QOP_ENDS, "Title = \"**ws\""},
  };
  for (const Case &c : cases) {
    // Each case starts from an empty query, so the text names the title's key alone.
    ZEB_QUERY_CLEAR(q);
    SetText(c.op, "ws");
    ASSERT_TRUE(ZEB_QUERY_CHECK(&desc, q));
    ZEB_QUERY_TO_STRING(q, &source, text);
    EXPECT_EQ(vexa_test::Str(text), c.text) << "operator " << c.op;
  }
}

}  // namespace
