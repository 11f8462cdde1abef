// Bases, tables and field descriptions: the record layout of every type, value limits, the
// flags a caller may set, the settings and their stored form, finds and their log lines,
// the base's idle pass and the table list.
#include "zeb_base.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zeb_fixture.h"

namespace {

using zeb_test::AddTable;
using zeb_test::Be;
using zeb_test::MakeDesc;
using zeb_test::Messages;
using zeb_test::NewBase;

// Checks the descriptive side of a base: how field types turn into record offsets, how flags and
// settings reach a table's descriptions, how both are stored as bytes, and what the finds, the
// idle pass and the table list report. Most tests make a base in memory, describe a table and add
// it, then change one thing and read the structures directly. Expected stored forms are built by
// hand as big-endian strings, so a changed layout shows up even if encoder and decoder change
// together. Descriptions that are not handed to a table are cleared by the test that made them.
class ZebBase : public zeb_test::ZebTest {};

// A value is followed by one presence byte, so the next offset is offset + size + 1. Type 1 has 4
// bytes at 25 and its presence byte at 29, which puts type 2 at 30.
TEST_F(ZebBase, EveryTypeTakesItsSizeAndTheNextOffsetAfterItsPresenceByte) {
  struct Row {
    s16 type;
    u32 size;    // 0: the type has no size of its own (the blob gets 10)
    u32 offset;  // where it lands after the one before
  } rows[] = {
      {1, 4, 25},       {2, 4, 30},      {3, 4, 35},      {4, 2, 40},       {5, 4, 43},       {6, 2, 48},
      {7, 4, 51},       {8, 16, 56},     {9, 32, 73},     {10, 64, 106},    {11, 256, 171},   {12, 16, 428},
      {13, 456, 445},   {14, 522, 902},  {15, 0, 1425},   {16, 1, 1436},    {17, 4, 1438},    {18, 4, 1443},
      {19, 8, 1448},    {20, 16, 1457},  {21, 4, 1474},   {22, 24, 1479},   {23, 96, 1504},   {24, 1364, 1601},
      {25, 12, 2966},   {26, 8, 2979},
  };
  ZEB_DESC d;
  MakeDesc(&d, "All", FOURCC("All "), {});
  EXPECT_EQ(d.recordSize, 25u) << "a table of the record head alone";
  for (const Row &r : rows) {
    u32 size = 0;
    EXPECT_EQ(_ZEB_BASE_FIELD_SIZE_BY_TYPE(r.type, &size), r.size != 0) << r.type;
    if (r.size) {
      EXPECT_EQ(size, r.size) << r.type;
    }
    // The id is the letter F in the top byte plus the type number, so each field gets its own id.
    // Types with a fixed size are added with size 0, and the blob brings its 10 bytes.
    ASSERT_TRUE(_ZEB_BASE_FIELD_ADD(&d, u32(0x46000000 + r.type), QXP("F"), r.type, r.size ? 0 : 10, 0)) << r.type;
    const ZEB_FIELD &f = d.fields[d.fieldCount - 1];
    EXPECT_EQ(f.offset, r.offset) << r.type;
    EXPECT_EQ(f.size, r.size ? r.size : 10u) << r.type;
    // The flags passed in are 0, so the container flag comes from the add itself.
    EXPECT_EQ(f.flags, r.type == kZEB_TYPE_CONTAINER ? kZEB_FIELD_CONTAINER : 0u) << r.type;
  }
  // The last field starts at 2979 and has 8 bytes and a presence byte: 2979 + 8 + 1 = 2988. The
  // count of 27 is the 26 types above plus the record head.
  EXPECT_EQ(d.recordSize, 2988u);
  EXPECT_EQ(d.fieldCount, 27u);
  // Zero, a negative number and one past the last type are refused, and so is the blob, which has
  // no size of its own. The out value must stay as the caller left it, here 77.
  for (s16 bad : {s16(0), s16(-1), s16(27), s16(15)}) {
    u32 size = 77;
    EXPECT_FALSE(_ZEB_BASE_FIELD_SIZE_BY_TYPE(bad, &size)) << bad;
    EXPECT_EQ(size, 77u);
  }
  ZEB_DESC copy;
  // The copy gets its own field array, so both descriptions have to be cleared separately.
  ASSERT_TRUE(_ZEB_BASE_DESC_COPY(&d, &copy));
  EXPECT_NE(copy.fields, d.fields);
  EXPECT_EQ(0, std::memcmp(copy.fields, d.fields, sizeof(ZEB_FIELD) * d.fieldCount));
  _ZEB_BASE_DESC_CLEAR(&copy);
  _ZEB_BASE_DESC_CLEAR(&d);
}

TEST_F(ZebBase, AUlongAStringAndAContainerLieWhereTheRecordSizeSays) {
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"),
           {{FOURCC("Numb"), "Number", kZEB_TYPE_ULONG, 0, 0},
            {FOURCC("Titl"), "Title", kZEB_TYPE_STR255, 0, 0},
            {FOURCC("Data"), "Data", kZEB_TYPE_CONTAINER, 0, kZEB_FIELD_HIDDEN}});
  ASSERT_EQ(d.fieldCount, 4u);
  const ZEB_FIELD &head = d.fields[0];
  EXPECT_EQ(head.type, kZEB_TYPE_RECORD);
  EXPECT_EQ(head.size, 24u);
  EXPECT_EQ(head.flags, 0x20Du);
  // The offsets add up as 25 + 4 + 1 = 30 for the title, 30 + 256 + 1 = 287 for the container and
  // 287 + 96 + 1 = 384 for the record size.
  EXPECT_EQ(d.fields[1].offset, 25u);
  EXPECT_EQ(d.fields[2].offset, 30u);
  EXPECT_EQ(d.fields[3].offset, 287u);
  EXPECT_EQ(d.fields[3].flags, kZEB_FIELD_HIDDEN | kZEB_FIELD_CONTAINER);
  EXPECT_EQ(d.recordSize, 384u);
  EXPECT_FALSE(_ZEB_BASE_FIELD_ADD(&d, FOURCC("Blob"), QXP("Blob"), kZEB_TYPE_BLOB, 0, 0)) << "a blob needs a size";
  // A refused add leaves the description as it was.
  EXPECT_EQ(d.fieldCount, 4u);
  _ZEB_BASE_DESC_CLEAR(&d);
}

// Strings count as their length byte plus text, with the length first cut to the slot less one: a
// Str15 claiming 20 is cut to 15 and counts 16, while one of 5 counts 6. Relation, record and
// synchro values count 4 bytes whatever size is given, and the remaining types here keep the given
// size. For those that are not strings the first byte must not be touched.
TEST_F(ZebBase, LimitSizeCountsStringsByTheirTextAndCutsAnOverLongLength) {
  struct Case {
    s16 type;
    u8 length;
    u32 given;
    u32 counted;
    u8 lengthAfter;
  } cases[] = {
      {kZEB_TYPE_STR15, 20, 16, 16, 15},   {kZEB_TYPE_STR15, 5, 16, 6, 5},     {kZEB_TYPE_STR31, 31, 32, 32, 31},
      {kZEB_TYPE_STR31, 40, 32, 32, 31},   {kZEB_TYPE_STR63, 64, 64, 64, 63},  {kZEB_TYPE_PASSWORD, 16, 16, 16, 15},
      {kZEB_TYPE_STR255, 200, 256, 201, 200}, {kZEB_TYPE_RELATION, 9, 4, 4, 9}, {kZEB_TYPE_RECORD, 9, 24, 4, 9},
      {kZEB_TYPE_SYNCHRO, 9, 12, 4, 9},    {kZEB_TYPE_ULONG, 9, 4, 4, 9},      {kZEB_TYPE_QXS, 9, 1364, 1364, 9},
  };
  for (const Case &c : cases) {
    u8 value[256] = {c.length};
    EXPECT_EQ(_ZEB_BASE_FIELD_LIMIT_SIZE(c.type, value, c.given), c.counted) << c.type << "/" << int(c.length);
    EXPECT_EQ(value[0], c.lengthAfter) << c.type << "/" << int(c.length);
  }
}

TEST_F(ZebBase, SetFlagsNeverTouchesReadOnlyEncipheredQueryOnlyOrView) {
  ZEB_BASE *base = NewBase("Main", 1);
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"), {});
  // Starts from every bit the cases look at, the four protected ones among them, so that a bit
  // wrongly cleared is noticed.
  const u32 all = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x80 | 0x100 | 0x200 | kZEB_DESC_QUERY_ONLY | kZEB_DESC_VIEW;
  d.flags = all;
  ZEB_TABLE *t = AddTable(base, &d);
  // The view starts with different flags, which shows that the call brings it in line with the
  // stored description instead of applying the mask to it separately.
  t->view.flags = 0x1234;
  struct Case {
    u32 flags, mask, expect;
  } cases[] = {
      {0, 0xFFFFFFFF, 0x80 | 0x200 | kZEB_DESC_QUERY_ONLY | kZEB_DESC_VIEW},
      {0xFFFFFFFF, 0xFFFFFFFF, all | kZEB_DESC_SETTABLE},
      {0, 0x1, all & ~0x1u},
      {0x40, 0x40, all | 0x40},
  };
  for (const Case &c : cases) {
    // Each case starts again from the full set, so the expectations do not depend on the order of
    // the cases.
    t->desc.flags = all;
    ASSERT_TRUE(ZEB_BASE_TABLE_SET_FLAGS(base, FOURCC("Clip"), c.flags, c.mask));
    // Bits outside the mask and the four protected bits keep what they were.
    EXPECT_EQ(t->desc.flags, c.expect) << std::hex << c.flags << " " << c.mask;
    EXPECT_EQ(t->view.flags, c.expect);
  }
  EXPECT_FALSE(ZEB_BASE_TABLE_SET_FLAGS(base, FOURCC("None"), 0, 0xFFFFFFFF));
}

TEST_F(ZebBase, SettingsOptionsFollowIntoBothDescriptions) {
  ZEB_BASE *base = NewBase("Main", 1);
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"), {});
  ZEB_TABLE *t = AddTable(base, &d);
  EXPECT_EQ(t->prefs.saveDelay, 10u);
  EXPECT_EQ(t->prefs.flushDelay, 120u);
  EXPECT_EQ(t->prefs.indexCacheBytes, 8388608u);
  EXPECT_EQ(t->prefs.recordCacheBytes, 0u);
  EXPECT_EQ(t->prefs.indexBlockBytes, 16384u);
  EXPECT_EQ(t->prefs.option8, 1);
  EXPECT_EQ(t->prefs.keepOpen, 5u);
  t->prefs.readOnly = 1;
  t->prefs.enciphered = 1;
  t->prefs.option8 = 0;
  t->prefs.option100 = 1;
  // OPTION_8 is set here but switched off in the settings, so it has to disappear. NO_CREATE has
  // no counterpart among the settings changed here and has to survive.
  t->desc.flags = t->view.flags = kZEB_DESC_OPTION_8 | kZEB_DESC_NO_CREATE;
  _ZEB_BASE_TABLE_APPLY_PREFS(t);
  for (const ZEB_DESC *x : {&t->desc, &t->view})
    EXPECT_EQ(x->flags, kZEB_DESC_NO_CREATE | kZEB_DESC_READ_ONLY | kZEB_DESC_ENCIPHERED | kZEB_DESC_OPTION_100);
  EXPECT_EQ(base->tableListChanged, 1);
}

TEST_F(ZebBase, PropertiesSetTheirMemberAndALowerSaveDelayBringsAPendingFlushForward) {
  ZEB_BASE *base = NewBase("Main", 1);
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"), {});
  ZEB_TABLE *t = AddTable(base, &d);
  // The property numbers 7 and -1 lie outside the accepted range; the third call has a valid
  // number but an unknown table.
  EXPECT_FALSE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), 7, nullptr, 1, false));
  EXPECT_FALSE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), -1, nullptr, 1, false));
  EXPECT_FALSE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Nope"), 1, nullptr, 1, false));

  const u32 seven = 7;
  // With a pointer the value is read through it and the plain argument, here 0, is ignored. With a
  // null pointer, as in the next call, the plain argument counts.
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), kZEB_TABLE_PROP_NO_FREE_LIST, &seven, 0, false));
  EXPECT_EQ(t->prefs.noFreeList, 1) << "any non-zero value, taken from the pointer";
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), kZEB_TABLE_PROP_IDX_CACHE, nullptr, 4096, false));
  EXPECT_EQ(t->prefs.indexCacheBytes, 4096u);

  t->flushPending = 1;
  // Arms the flush timer for ten seconds, the same as the default save delay, as if a change were
  // waiting to be written.
  QX_TIMER_MARK(t->flushTimer, 0, 10);
  const s32 before = t->flushTimer->expiry;
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), kZEB_TABLE_PROP_SAVE_DELAY, nullptr, 4, false));
  // The expiry counts 60 ticks a second, so 10 - 4 = 6 seconds are 360 ticks.
  EXPECT_EQ(t->flushTimer->expiry, before - 6 * 60) << "10 s down to 4 s: six seconds sooner";
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), kZEB_TABLE_PROP_SAVE_DELAY, nullptr, 8, false));
  EXPECT_EQ(t->flushTimer->expiry, before - 6 * 60) << "raising the delay leaves the timer";
  t->flushPending = 0;
  // This lowers the delay from 8 to 4, which would move the timer if a flush were pending.
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, FOURCC("Clip"), kZEB_TABLE_PROP_SAVE_DELAY, nullptr, 4, false));
  EXPECT_EQ(t->flushTimer->expiry, before - 6 * 60) << "no flush pending: nothing to bring forward";
  EXPECT_EQ(t->prefs.saveDelay, 4u);
}

// When the timer is due, both counters are halved if they add up to more than 100, rounding down:
// 80 + 21 = 101 gives 40 and 10, while 60 + 40 = 100 stays as it is.
TEST_F(ZebBase, TheIdleTimerHalvesBusyCacheCountersOnly) {
  ZEB_BASE *base = NewBase("Main", 1);
  struct Case {
    u32 hits, misses, hitsAfter, missesAfter;
  } cases[] = {{80, 21, 40, 10}, {60, 40, 60, 40}, {0, 0, 0, 0}, {101, 0, 50, 0}};
  u32 passes = 0;
  for (const Case &c : cases) {
    base->cacheHits = c.hits;
    base->cacheMisses = c.misses;
    base->statisticsDue = 0;
    // Marks the timer one second in the past, so that the next idle call finds it expired.
    QX_TIMER_MARK(base->idleTimer, -1, 0);  // due
    _ZEB_BASE_IDLE(base);
    EXPECT_EQ(base->cacheHits, c.hitsAfter);
    EXPECT_EQ(base->cacheMisses, c.missesAfter);
    EXPECT_EQ(base->statisticsDue, 1);
    EXPECT_FALSE(QX_TIMER_EXPIRED(base->idleTimer)) << "restarted";
    // The pass counter goes up on each call, also on the one after the loop that finds the timer
    // not yet due.
    EXPECT_EQ(base->idlePasses, ++passes);
  }
  base->cacheHits = 80;
  base->cacheMisses = 21;
  _ZEB_BASE_IDLE(base);
  EXPECT_EQ(base->cacheHits, 80u) << "nothing before the timer expires";
  EXPECT_EQ(base->idlePasses, passes + 1);
}

TEST_F(ZebBase, FindsLogWhatTheyDidNotFind) {
  ZEB_BASE *base = NewBase("Main", 7);
  ZEB_DESC d;
  MakeDesc(&d, "A table whose name runs on for more than sixty-three characters in all, yes", FOURCC("Long"),
           {{FOURCC("Titl"), "Title", kZEB_TYPE_STR63, 0, kZEB_FIELD_INDEXED}});
  ZEB_TABLE *t = AddTable(base, &d);
  // Reading the messages also empties the log, so what follows sees only its own lines.
  Messages();
  EXPECT_EQ(ZEB_BASE_FIND(7), base);
  EXPECT_EQ(ZEB_BASE_FIND(8), nullptr);
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND(base, FOURCC("Long")), t);
  EXPECT_EQ(ZEB_BASE_TABLE_FIELD_GET(base, FOURCC("Long"), FOURCC("Titl")), &t->desc.fields[1]);
  // The miss on base 8 is silent as well; only missing tables and fields are logged.
  EXPECT_TRUE(Messages().empty());

  EXPECT_EQ(_ZEB_BASE_TABLE_FIND(base, FOURCC("Clip")), nullptr);
  EXPECT_EQ(_ZEB_BASE_TABLE_FIND(nullptr, FOURCC("Clip")), nullptr);
  EXPECT_EQ(_ZEB_BASE_FIELD_FIND(&t->desc, FOURCC("Date")), nullptr);
  const auto m = Messages();
  ASSERT_EQ(m.size(), 2u) << "a null base finds nothing and says nothing";
  EXPECT_EQ(m[0].text, "[GENERAL] Table not found");
  // The id is logged as its four characters, and for a field the table's name follows.
  EXPECT_EQ(m[0].where, "Clip");
  EXPECT_EQ(m[0].code, 0);
  EXPECT_EQ(m[1].text, "[GENERAL] Field not found");
  EXPECT_EQ(m[1].where, "Date in A table whose name runs on for more than sixty-three characters") << "the name as far as the description keeps it";
}

TEST_F(ZebBase, DescriptionsAndFieldsAreStoredFieldByField) {
  ZEB_DESC d;
  MakeDesc(&d, "Clips", FOURCC("Clip"), {{FOURCC("Titl"), "Title", kZEB_TYPE_STR63, 0, kZEB_FIELD_CASE}});
  d.flags = 0x80000201;
  d.fields[1].relTable = FOURCC("Othr");
  d.fields[1].relMarker = kZEB_FIELD_ID_RECORD;
  d.fields[1].relField = FOURCC("Fld2");
  d.fields[1].relBase = 3;
  u8 desc[kZEB_DESC_SIZE], field[kZEB_FIELD_SIZE];
  // The last argument picks big-endian, which the expected strings use.
  ZEB_DESC_ENCODE(&d, desc, true);
  ZEB_FIELD_ENCODE(&d.fields[1], field, true);
  // The record size is 25 for the head plus 65 for the title, that is 64 bytes and a presence
  // byte. The parts add up to 4 + 4 + 4 + 2 + 6 + 64 = 84 bytes.
  const std::string goldDesc = Be{}.u32_(FOURCC("Clip")).u32_(0x80000201).u32_(25 + 65).u16_(2).zeros(6).text("Clips", 64).b;
  const std::string goldField = Be{}
                                    .u16_(kZEB_TYPE_STR63).zeros(2).u32_(25).u32_(64).u32_(kZEB_FIELD_CASE)
                                    .u32_(FOURCC("Titl")).u32_(FOURCC("Othr")).u32_(FOURCC("NULL"))
                                    .u32_(FOURCC("Fld2")).u32_(3).text("Title", 32).zeros(4).b;
  EXPECT_EQ(std::string(reinterpret_cast<char *>(desc), sizeof desc), goldDesc);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(field), sizeof field), goldField);

  ZEB_DESC back;
  ZEB_FIELD f;
  // Offset 20 is the name's length byte, after three longs, the field count and six spare bytes. A
  // decoder that believed 200 would read past the 64-byte slot.
  desc[20] = 200;  // a length byte past its slot
  ZEB_DESC_DECODE(desc, &back, true);
  ZEB_FIELD_DECODE(field, &f, true);
  EXPECT_EQ(back.tableId, d.tableId);
  EXPECT_EQ(back.recordSize, d.recordSize);
  EXPECT_EQ(back.fieldCount, 2u);
  // Pointers have no place in the stored form, so the field array, and the compare function
  // checked below, come back null and have to be supplied after decoding.
  EXPECT_EQ(back.fields, nullptr);
  EXPECT_EQ(back.name[0], 63) << "cut to the slot";
  EXPECT_EQ(f.relBase, 3u);
  EXPECT_EQ(f.compare, nullptr);
  EXPECT_EQ(vexa_test::Str(f.name), "Title");
  _ZEB_BASE_DESC_CLEAR(&d);
}

TEST_F(ZebBase, SettingsAreStoredFieldByFieldAndKeepWhatTheEngineDoesNotRead) {
  ZEB_TABLE_PREFS p;
  ZEB_TABLE_PREFS_DEFAULTS(&p);
  // These two kept areas are marked at their edges, the first byte of one and the last byte of the
  // other, to show that they pass through unchanged.
  p.kept21[0] = 0xAB;
  p.kept1292[11] = 0xCD;
  p.recordWriteDelay = 3;
  STR_COPY(p.altLocation.password, QXP("secret"));
  u8 stored[kZEB_TABLE_PREFS_SIZE];
  ZEB_TABLE_PREFS_ENCODE(&p, stored, true);
  const std::string s(reinterpret_cast<char *>(stored), sizeof stored);
  // Five longs and one byte make 21 bytes, so the first kept byte sits at offset 21.
  EXPECT_EQ(s.substr(0, 21), Be{}.u32_(10).u32_(120).u32_(8388608).u32_(0).u32_(16384).u8_(1).b);
  EXPECT_EQ(u8(s[21]), 0xAB);
  EXPECT_EQ(s.substr(1288, 4), Be{}.u32_(5).b);
  // The second kept area starts at 1292, so its twelfth byte is at 1303 and the record write delay
  // follows at 1304.
  EXPECT_EQ(u8(s[1303]), 0xCD);
  EXPECT_EQ(s.substr(1304, 4), Be{}.u32_(3).b);
  EXPECT_EQ(s.find("secret"), std::string::npos) << "the password is never stored";
  ZEB_TABLE_PREFS back;
  ZEB_TABLE_PREFS_DECODE(stored, &back, true);
  u8 again[kZEB_TABLE_PREFS_SIZE];
  // Encoding what was decoded must give the same bytes again, which covers the fields not checked
  // one by one above.
  ZEB_TABLE_PREFS_ENCODE(&back, again, true);
  EXPECT_EQ(0, std::memcmp(stored, again, sizeof stored));
}

TEST_F(ZebBase, TheTableListNamesEveryMountedTableInOrder) {
  ZEB_BASE *one = NewBase("One", 1);
  ZEB_BASE *two = NewBase("Two", 2);
  for (auto [base, name, id] : {std::tuple{one, "Clips", FOURCC("Clip")}, std::tuple{one, "Users", FOURCC("User")},
                                std::tuple{two, "Jobs", FOURCC("Jobs")}}) {
    ZEB_DESC d;
    MakeDesc(&d, name, id, {});
    AddTable(base, &d);
  }
  u16 count = 0;
  // Base id 0 asks for the tables of all bases. They come in base order and, within a base, in the
  // order they were added; the caller disposes of the list.
  ZEB_TABLE_INFO *all = ZEB_LIST_TABLES(0, nullptr, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(all[0].tableId, FOURCC("Clip"));
  EXPECT_EQ(all[1].tableId, FOURCC("User"));
  EXPECT_EQ(all[2].baseId, 2u);
  EXPECT_EQ(vexa_test::Str(all[2].name), "Jobs");
  MEM_DISPOSE_PTR(&all);
  ZEB_TABLE_INFO *second = ZEB_LIST_TABLES(2, nullptr, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(second[0].tableId, FOURCC("Jobs"));
  MEM_DISPOSE_PTR(&second);
  // An unknown base gives no list, and the count is reset to 0 instead of keeping the 1 from the
  // call before.
  EXPECT_EQ(ZEB_LIST_TABLES(9, nullptr, &count), nullptr);
  EXPECT_EQ(count, 0u);

  // The server's answer: entries of 72 bytes, a cut one at the end ignored.
  const std::string reply = Be{}.u32_(4).u32_(FOURCC("Clip")).text("Clips", 64).u32_(4).u32_(FOURCC("User"))
                                .text("Users", 64).raw("cut").b;
  // An entry is 4 + 4 + 64 = 72 bytes, so the 147 bytes here hold two whole entries and a rest of
  // 3.
  ZEB_TABLE_INFO *parsed = _ZEB_LIST_TABLES_PARSE(reinterpret_cast<const u8 *>(reply.data()), u32(reply.size()), &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(parsed[1].baseId, 4u);
  EXPECT_EQ(parsed[1].tableId, FOURCC("User"));
  EXPECT_EQ(vexa_test::Str(parsed[1].name), "Users");
  MEM_DISPOSE_PTR(&parsed);
  EXPECT_EQ(_ZEB_LIST_TABLES_PARSE(nullptr, 0, &count), nullptr);
}

}  // namespace
