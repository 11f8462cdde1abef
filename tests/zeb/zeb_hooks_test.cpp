// The engine hook table: the search by kind, each walk (first entry, until one answers,
// every entry), the filters, the answers of the callers, and a table handed over unsorted.
#include "zeb_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeb_fixture.h"
#include "zeb_query.h"

namespace {

// Each test installs entries whose proc records being called, drives the engine through its
// `_ZEB_CALL_` functions, then checks who was called, in which order and with which parameters.
// The proc is a plain function, so it reaches the running test through two globals: this pointer
// to the fixture's list of names, and a copy of the last parameters. Names pile up over a test, so
// a test with several steps clears the list between them.
std::vector<std::string> *gCalls;
ZEB_HOOK_PARAMS gLast;
// The user string is "name=number": the name is recorded and the number returned. The answer
// member gets ten times the number, so "format=3" returns 3 but answers 30, and a test can tell
// which of the two a caller passes on. gLast is copied before the answer is set, so it shows the
// parameters as the caller filled them.
s32 Answering(ZEB_HOOK_PARAMS *p, void *user) {
  const std::string me = static_cast<const char *>(user);
  gCalls->push_back(me.substr(0, me.find('=')));
  gLast = *p;
  const s32 answer = std::stoi(me.substr(me.find('=') + 1));
  p->answer = s16(answer * 10);
  return answer;
}

// The table comes before the base here, while the `_ZEB_CALL_` functions take the base first. The
// const_cast only fits the member's type; Answering just reads the string.
ZEB_HOOK Entry(s16 kind, const char *user, u32 table = 0, u32 base = 0, u32 field = 0) {
  return {.kind = kind, .tableId = table, .baseId = base, .fieldId = field, .user = const_cast<char *>(user), .proc = Answering};
}

class ZebHookCalls : public zeb_test::ZebTest {
 protected:
  std::vector<std::string> calls;
  // The base class's TearDown empties the hook table while calls still exists, so no installed
  // entry outlives the list it writes to.
  void SetUp() override {
    ZebTest::SetUp();
    gCalls = &calls;
  }
  // A failed ASSERT here leaves only this helper; the test goes on with whatever table is
  // installed.
  void Install(std::vector<ZEB_HOOK> entries) { ASSERT_TRUE(ZEB_HOOKS_INSTALL(entries.data(), u16(entries.size()))); }
};

TEST_F(ZebHookCalls, AnEmptyTableAnswersAsIfNoHookWereThere) {
  u8 record[24] = {};
  EXPECT_FALSE(_ZEB_CALL_DELETE_INTERCEPT(1, 2, 3));
  EXPECT_FALSE(_ZEB_CALL_INSERT_INTERCEPT(1, 2, record));
  EXPECT_FALSE(_ZEB_CALL_MODIFY_INTERCEPT(1, 2, record, record, 3));
  EXPECT_EQ(_ZEB_CALL_BLOB_COMPARE(1, record, record, 4), 0);
  EXPECT_EQ(_ZEB_CALL_EXCHANGE_TEST(1, 2, nullptr), 0);
  _ZEB_CALL_TABLE_EVENT(1, 2, kZEB_TABLE_EVENT_WRITES_START);
  u16 index = 9;
  EXPECT_FALSE(_ZEB_HOOK_BS(kZEB_HOOK_TABLE_EVENT, &index));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ZebHookCalls, TheSecondOfTwoInterceptsTakesTheDeleteOver) {
  // c would say yes too, so its absence from the calls shows that b ended the walk, while a's 0
  // let it go on.
  Install({Entry(kZEB_HOOK_DELETE_INTERCEPT, "a=0"), Entry(kZEB_HOOK_DELETE_INTERCEPT, "b=1"),
           Entry(kZEB_HOOK_DELETE_INTERCEPT, "c=1")});
  EXPECT_TRUE(_ZEB_CALL_DELETE_INTERCEPT(4, FOURCC("Clip"), 77));
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"})) << "the walk stops at the first yes";
  EXPECT_EQ(gLast.recordId, 77u);
  EXPECT_EQ(gLast.tableId, FOURCC("Clip"));
  EXPECT_EQ(gLast.baseId, 4u);
}

TEST_F(ZebHookCalls, FiltersOfZeroMatchEveryTableOfEveryBase) {
  Install({Entry(kZEB_HOOK_TABLE_TRIGGER, "any=0"), Entry(kZEB_HOOK_TABLE_TRIGGER, "clips=0", FOURCC("Clip")),
           Entry(kZEB_HOOK_TABLE_TRIGGER, "base2=0", 0, 2), Entry(kZEB_HOOK_TABLE_TRIGGER, "both=1", FOURCC("Clip"), 2)});
  const struct Case {
    u32 base, table;
    std::vector<std::string> called;
  } cases[] = {
      {1, FOURCC("User"), {"any"}},
      {1, FOURCC("Clip"), {"any", "clips"}},
      {2, FOURCC("User"), {"any", "base2"}},
      {2, FOURCC("Clip"), {"any", "clips", "base2", "both"}},
  };
  for (const Case &c : cases) {
    calls.clear();
    _ZEB_CALL_TABLE_TRIGGER(c.base, c.table);
    EXPECT_EQ(calls, c.called) << c.base << " " << std::hex << c.table << ": every matching entry, answers or not";
  }
}

TEST_F(ZebHookCalls, FieldFiltersAreReadAsTheKindSays) {
  // "mine" returns 0 and "any" would match as well, yet only "mine" runs: this walk ends at the
  // first matching entry whatever it answers.
  Install({Entry(kZEB_HOOK_SWIXEL, "other=0", 0, 0, FOURCC("Othr")), Entry(kZEB_HOOK_SWIXEL, "mine=0", 0, 0, FOURCC("Mine")),
           Entry(kZEB_HOOK_SWIXEL, "any=0")});
  ZEB_FIELD mine{};
  mine.id = FOURCC("Mine");
  u8 value[4] = {};
  _ZEB_CALL_SWIXEL(&mine, value, FOURCC("Clip"), nullptr, value, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"mine"})) << "the first entry for this field only";
  EXPECT_EQ(gLast.number, 1);
  EXPECT_EQ(gLast.fieldId, FOURCC("Mine"));
  EXPECT_EQ(gLast.value, value);
  calls.clear();
  ZEB_FIELD other{};
  other.id = FOURCC("None");
  _ZEB_CALL_SWIXEL(&other, value, 0, nullptr, value, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"any"}));

  // Preparing data: the field filter is exact, so an entry of 0 is for the whole record only.
  Install({Entry(kZEB_HOOK_PREP_DATA, "record=0"), Entry(kZEB_HOOK_PREP_DATA, "title=0", 0, 0, FOURCC("Titl"))});
  // Under this rule an entry of 0 is no wildcard: field 0 reaches only "record", "Titl" only
  // "title", and "Date" none, which leaves called false.
  const ZEB_HOOK_CALL_RULE exact{.walk = kZEB_HOOK_WALK_EVERY, .fieldFilter = kZEB_HOOK_FIELD_EXACT, .idFilters = true};
  for (u32 field : {0u, FOURCC("Titl"), FOURCC("Date")}) {
    calls.clear();
    ZEB_HOOK_PARAMS p{};
    p.fieldId = field;
    bool called = false;
    _ZEB_HOOK_CALL(kZEB_HOOK_PREP_DATA, &p, exact, &called);
    EXPECT_EQ(called, !calls.empty());
    EXPECT_EQ(calls, field == 0 ? std::vector<std::string>{"record"}
                     : field == FOURCC("Titl") ? std::vector<std::string>{"title"}
                                                : std::vector<std::string>{});
  }
}

TEST_F(ZebHookCalls, CallersAnswerWhatTheKindSays) {
  Install({Entry(kZEB_HOOK_BLOB_COMPARE, "blob=1"), Entry(kZEB_HOOK_EXCHANGE_TEST, "no=0"),
           Entry(kZEB_HOOK_EXCHANGE_TEST, "format=3"), Entry(kZEB_HOOK_INSERT_RECORD_DONE, "done=1"),
           Entry(kZEB_HOOK_INSERT_RECORD_DONE, "again=1"), Entry(kZEB_HOOK_PRE_DELETE, "pre=0")});
  u8 a[4] = {1}, b[4] = {2};
  EXPECT_EQ(_ZEB_CALL_BLOB_COMPARE(FOURCC("Blob"), b, a, kZEB_QOP_LESS), 10) << "the answer member";
  EXPECT_EQ(gLast.firstValue, a);
  EXPECT_EQ(gLast.secondValue, b);
  EXPECT_EQ(gLast.op, 6);
  // "no" returns 0 and is passed over; "format" returns 3, so the caller hands back 30.
  EXPECT_EQ(_ZEB_CALL_EXCHANGE_TEST(1, 2, nullptr), 30);
  calls.clear();
  ZEB_TABLE table{};
  table.desc.tableId = FOURCC("Clip");
  u8 record[24] = {};
  // The record's id is read from its first four bytes.
  zeb_put_u32(record, 4242);
  _ZEB_CALL_INSERT_RECORD_DONE(5, &table, record);
  // "done" returns 1 and "again" still runs: a yes does not end this walk.
  EXPECT_EQ(calls, (std::vector<std::string>{"done", "again"}));
  EXPECT_EQ(gLast.recordId, 4242u);
  EXPECT_EQ(gLast.tableId, FOURCC("Clip"));
  u32 ids[2] = {1, 2};
  _ZEB_CALL_PRE_DELETE(5, FOURCC("Clip"), ids, 2, true);
  EXPECT_EQ(gLast.flag, 1);
  EXPECT_EQ(gLast.count, 2u);
  EXPECT_EQ(gLast.record, ids);
}

TEST_F(ZebHookCalls, AnUnsortedTableIsSortedByKindKeepingTheOrderWithinAKind) {
  Install({Entry(kZEB_HOOK_TABLE_EVENT, "e1=0"), Entry(kZEB_HOOK_TABLE_TRIGGER, "t1=0"), Entry(kZEB_HOOK_TABLE_EVENT, "e2=0"),
           Entry(kZEB_HOOK_SWIXEL, "s=0"), Entry(kZEB_HOOK_TABLE_TRIGGER, "t2=0")});
  for (u16 i = 1; i < gNUM_ZEBHOOKS; ++i) EXPECT_LE(gZEBHOOKS[i - 1].kind, gZEBHOOKS[i].kind);
  u16 first = 0;
  ASSERT_TRUE(_ZEB_HOOK_BS(kZEB_HOOK_TABLE_TRIGGER, &first));
  // One entry sorts before the triggers. It must be the single swixel, as the events are two, so
  // the order is s, t1, t2, e1, e2.
  EXPECT_EQ(first, 1u);
  _ZEB_CALL_TABLE_EVENT(1, 2, kZEB_TABLE_EVENT_WRITES_END);
  EXPECT_EQ(calls, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(gLast.number, 16);
  calls.clear();
  _ZEB_CALL_TABLE_TRIGGER(1, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"t1", "t2"}));
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(nullptr, 0));
  EXPECT_EQ(gNUM_ZEBHOOKS, 0u);
  EXPECT_EQ(gZEBHOOKS, nullptr);
}

}  // namespace
