// Cursors: registry, mounting, cloning, disposal, the hook walk (a hook may dispose its
// cursor), access, and the two record lists with their values and sorting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "zeb_cursor.h"
#include "zeb_fixture.h"
#include "qx_date.h"
#include "zeb_views.h"

namespace {

constexpr u32 kBase = 7;
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kCount = FOURCC("Cnt ");
constexpr u32 kSigned = FOURCC("Sgnd");
constexpr u32 kShort = FOURCC("UShr");
constexpr u32 kSShort = FOURCC("SShr");
constexpr u32 kNote = FOURCC("Note");

// The parameters are held by value, so a test can still look at them after the hook call has
// returned and even after the cursor is gone.
struct Heard {
  s16 message;
  ZEB_CURS_HOOK_PARAMS params;
};

// What a hook heard, and what it should do when it hears a message.
struct Listener {
  std::vector<Heard> heard;
  // Works only together with owner: listen disposes the cursor when the message matches and owner
  // is set.
  s16 disposeOn = 0;
  // Address of the test's own cursor variable, not the cursor, because ZEB_CURS_DISPOSE sets the
  // caller's pointer to null and the tests check that.
  ZEB_CURSOR **owner = nullptr;
  u32 ticks = 0;  // time the call takes
  // Returned for whatever message comes in, so a test can see how the answers of several hooks are
  // combined.
  s32 answer = 0;
  std::vector<s16> messages() const {
    std::vector<s16> m;
    for (const Heard &h : heard) m.push_back(h.message);
    return m;
  }
};

// One procedure serves all listeners and the user pointer tells them apart, so two hooks with the
// same procedure can be added to one cursor and removed separately.
s32 listen(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *p, void *user) {
  auto *l = static_cast<Listener *>(user);
  // Recording comes before disposing, because the dispose below calls this function again with
  // kZEB_CURS_CLOSING. Recorded afterwards, the two messages would stand in the wrong order.
  l->heard.push_back({message, *p});
  // Moves the test clock instead of waiting, so the time the call seems to take is exact. The one
  // test that sets ticks installs that clock first.
  if (l->ticks) CLK_TEST_ADVANCE_TICKS(l->ticks);
  if (message == l->disposeOn && l->owner) ZEB_CURS_DISPOSE(l->owner);
  return l->answer;
}

// Gives each test a base with one table. Title alone carries the default-sort flag, so a cursor
// mounted on the table starts with exactly one sort key. The other fields cover signed and
// unsigned numbers of two and four bytes and a long string.
class ZebCursor : public zeb_test::ZebTest {
 protected:
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    base = zeb_test::NewBase("Main", kBase);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_DEFAULT_SORT},
                        {kCount, "Count", kZEB_TYPE_ULONG, 0, 0},
                        {kSigned, "Signed", kZEB_TYPE_LONG, 0, 0},
                        {kShort, "Short", kZEB_TYPE_USHORT, 0, 0},
                        {kSShort, "SShort", kZEB_TYPE_SHORT, 0, 0},
                        {kNote, "Note", kZEB_TYPE_STR255, 0, 0}});
    table = zeb_test::AddTable(base, &d);
  }
  void TearDown() override {
    // Cursors that a test left open are disposed before the parent's teardown runs.
    zeb_test::DisposeCursors(true);
    // Runs after each test of this fixture, although only the slow-hook test installs the clock.
    CLK_TEST_REMOVE();
    zeb_test::ZebTest::TearDown();
  }

  // The listener is handed to ZEB_CURS_NEW rather than added later, so that it hears the
  // kZEB_CURS_OPENED sent while the cursor is mounted. A null listener gives a cursor without a
  // hook.
  ZEB_CURSOR *Open(Listener *l, u32 options = 0) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(kBase, kClips, options, nullptr, l ? listen : nullptr, l);
    EXPECT_NE(c, nullptr);
    return c;
  }

  // Stores the text with its length in the first byte: "news" becomes 4, n, e, w, s. The text has
  // to fit the 31 characters of the Title field. No flags are passed, so the change is announced
  // to the hooks.
  void SetTitle(ZEB_CURSOR *c, u8 sel, u32 index, const std::string &text) {
    Str255 s;
    s[0] = u8(text.size());
    std::memcpy(s + 1, text.data(), text.size());
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, sel, kTitle, index, s, 0, 0));
  }
  // Answers "?" when there is no value pointer and "" when the record is there but its length byte
  // is 0, so a missing record can't pass for a cleared title.
  std::string Title(ZEB_CURSOR *c, u8 sel, u32 index) {
    const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, sel, kTitle, index);
    return v ? std::string(reinterpret_cast<const char *>(v + 1), v[0]) : "?";
  }
};

TEST_F(ZebCursor, ACursorWithoutIdsIsRegisteredButNotMounted) {
  Listener l;
  // A table id is given, but base id 0 is enough to keep the cursor from mounting, and so no
  // opened message is sent. It still gets an id and can be found by it.
  ZEB_CURSOR *c = ZEB_CURS_NEW(0, kClips, 0, nullptr, listen, &l);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(_ZEB_CURS_EXISTS(c));
  EXPECT_EQ(ZEB_CURS_FIND_BY_ID(c->cursorId), c);
  EXPECT_FALSE(c->mounted);
  EXPECT_TRUE(l.heard.empty());
  ZEB_CURS_DISPOSE(&c);
  EXPECT_EQ(c, nullptr);
  // The registry is empty again, which also shows that no other cursor was left in it.
  EXPECT_EQ(gCURSORS, nullptr);
}

TEST_F(ZebCursor, MountingATableWithoutViewForcesTheStoredLayout) {
  Listener l;
  ZEB_CURSOR *c = Open(&l);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->mounted);
  // Open passed no options, so both raw flags were set by the mounting itself.
  EXPECT_TRUE(c->options & kZEB_CURS_OPT_RAW);
  EXPECT_TRUE(c->desc.flags & kZEB_DESC_RAW);
  EXPECT_EQ(l.messages(), std::vector<s16>{kZEB_CURS_OPENED});
  // A separate array lets a cursor change its fields, such as hiding one, without changing the
  // table for others.
  EXPECT_NE(c->desc.fields, table->desc.fields) << "the cursor owns its field array";
  // The default-sort field became the one ascending key.
  ASSERT_EQ(c->sortKeys.size(), 1u);
  EXPECT_EQ(c->fields[c->sortKeys[0].field].id, kTitle);
  EXPECT_TRUE(base->openCursors);
  // The id is saved now because c is null after the dispose and can't be asked any more.
  const u32 id = c->cursorId;
  ZEB_CURS_DISPOSE(&c);
  EXPECT_EQ(l.messages().back(), kZEB_CURS_CLOSING);
  EXPECT_EQ(ZEB_CURS_FIND_BY_ID(id), nullptr);
}

// Both calls fail at different steps, the first at the base and the second at the table. A cursor
// that was registered before the failure has to be taken out again, which the empty registry
// shows.
TEST_F(ZebCursor, MissingBaseOrTableLeavesNothingRegistered) {
  EXPECT_EQ(ZEB_CURS_NEW(kBase + 1, kClips, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZEB_CURS_NEW(kBase, FOURCC("None"), 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(gCURSORS, nullptr);
}

TEST_F(ZebCursor, AHookThatDisposesItsCursorStopsTheWalk) {
  Listener first, second;
  ZEB_CURSOR *c = Open(&first);
  // Added after mounting, so this listener never hears kZEB_CURS_OPENED.
  ZEB_CURS_ADD_HOOK(c, listen, &second);
  first.disposeOn = kZEB_CURS_FOUND_SET_CHANGED;
  first.owner = &c;
  // The dispose inside the hook sets c to null, so the address is kept here. Once the call returns
  // it serves only as a key for _ZEB_CURS_EXISTS and must not be dereferenced.
  ZEB_CURSOR *same = c;
  // The found set is passed as raw bytes, so the buffer has to hold two whole records of the
  // cursor's record size.
  std::vector<u8> records(c->desc.recordSize * 2, 0);
  ZEB_CURS_FOUND_SET(same, records.data(), 2);
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(_ZEB_CURS_EXISTS(same));
  // The closing message comes last because it is sent from within the found-set call, after listen
  // has recorded that message.
  EXPECT_EQ(first.messages(), (std::vector<s16>{kZEB_CURS_OPENED, kZEB_CURS_FOUND_SET_CHANGED, kZEB_CURS_CLOSING}));
  // The second hook heard neither the found set nor anything after it.
  EXPECT_EQ(second.messages(), std::vector<s16>{kZEB_CURS_CLOSING});
}

TEST_F(ZebCursor, HookResultsAreOredAndRemovedHooksAreNotCalled) {
  Listener a, b;
  a.answer = 1;
  b.answer = 4;
  ZEB_CURSOR *c = Open(&a);
  ZEB_CURS_ADD_HOOK(c, listen, &b);
  // The answers 1 and 4 are joined bit by bit: 1 | 4 = 5.
  EXPECT_EQ(_ZEB_CURS_CALL_HOOK(c, kZEB_CURS_JOB_STATUS, 0, 0), 5);
  // A hook is matched by procedure and user pointer together. The one of b has the same procedure
  // and stays, which is why the next call answers 4, and a second removal of a finds nothing.
  EXPECT_TRUE(ZEB_CURS_REM_HOOK(c, listen, &a));
  EXPECT_FALSE(ZEB_CURS_REM_HOOK(c, listen, &a));
  EXPECT_EQ(_ZEB_CURS_CALL_HOOK(c, kZEB_CURS_JOB_STATUS, 0, 0), 4);
  EXPECT_EQ(_ZEB_CURS_CALL_HOOK(nullptr, kZEB_CURS_JOB_STATUS, 0, 0), 0);
}

TEST_F(ZebCursor, ReopenSetsTheFlagAndAddsNoSecondKeyOrQuery) {
  Listener l;
  ZEB_CURSOR *c = Open(&l, kZEB_CURS_OPT_QUERY_ON_OPEN);
  ASSERT_NE(c->query, nullptr);
  // Kept to compare addresses: the same pointer after reopening shows that the query was neither
  // replaced nor built a second time.
  const u8 *query = c->query;
  // Sends the opened message by hand to a cursor that is already open. The hook can tell the two
  // cases apart by the flag, 0 for the first opening and 1 for a repeat.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_OPENED, 0, 0);
  EXPECT_EQ(c->sortKeys.size(), 1u);
  EXPECT_EQ(c->query, query);
  ASSERT_EQ(l.heard.size(), 2u);
  EXPECT_EQ(l.heard[0].params.flag, 0);
  EXPECT_EQ(l.heard[1].params.flag, 1);
}

TEST_F(ZebCursor, PendingQueriesEnterAndLeaveAndADoneSortsAgain) {
  Listener l;
  ZEB_CURSOR *c = Open(&l, kZEB_CURS_OPT_RESORT);
  // The third argument is the query's number, and the cursor itself keeps the list of pending ones
  // as the messages pass through the call.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_STARTED, 11, 0);
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_STARTED, 12, 0);
  EXPECT_TRUE(_ZEB_CURS_QUERY_PENDING(c, 11));
  l.heard.clear();
  // A number that is not pending only sorts.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_DONE, 99, 1);
  // With kZEB_CURS_OPT_RESORT the sort happens before the hooks hear that the query is done, so a
  // hook that reads records on that message finds them in order.
  EXPECT_EQ(l.messages(), (std::vector<s16>{kZEB_CURS_SORTED, kZEB_CURS_QUERY_DONE}));
  EXPECT_EQ(l.heard[1].params.flag, 1);
  // Number 99 was never started, so 11 and 12 both stay pending.
  EXPECT_EQ(c->pendingQueries, (std::vector<u32>{11, 12}));
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_DONE, 11, 0);
  EXPECT_EQ(c->pendingQueries, (std::vector<u32>{12}));
  // An abort names no query and clears the whole list, here the remaining 12.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERIES_ABORTED, 0, 0);
  EXPECT_TRUE(c->pendingQueries.empty());
}

TEST_F(ZebCursor, OnlyAHookSlowerThanThirtyTicksIsReported) {
  // With the clock under the test's control, the listener's ticks are the whole time the hook call
  // takes.
  CLK_TEST_INSTALL(1'700'000'000, 0, 1000);
  for (u32 ticks : {30u, 31u}) {
    SCOPED_TRACE(ticks);
    Listener l;
    l.ticks = ticks;
    // Without ids the cursor isn't mounted, so no hook runs until the test makes its own call.
    ZEB_CURSOR *c = ZEB_CURS_NEW(0, 0, 0, nullptr, listen, &l);
    // The result is dropped on purpose: m below should hold only what the one hook call reports.
    zeb_test::Messages();
    _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_JOB_STATUS, 0, 0);
    const auto m = zeb_test::Messages();
    // The limit itself is still allowed: 30 ticks report nothing, 31 report once.
    if (ticks == 30) {
      EXPECT_TRUE(m.empty());
    } else {
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(m[0].text, "Hook took long _ZEB_CURS_CALL_HOOK");
      // The code of the message carries the measured ticks.
      EXPECT_EQ(m[0].code, 31);
      // The place names the message by its number, so a changed value of kZEB_CURS_JOB_STATUS
      // shows up here.
      EXPECT_NE(m[0].where.find(", msg = 17"), std::string::npos) << m[0].where;
      EXPECT_EQ(m[0].where.find(','), 8u);
    }
    ZEB_CURS_DISPOSE(&c);
  }
}

TEST_F(ZebCursor, ActionAccessFollowsBitsAndTableFlags) {
  ZEB_CURSOR *c = ZEB_CURS_NEW(0, 0, 0, nullptr, nullptr, nullptr);
  // An action needs its access bit and must not be ruled out by a table flag. Full access to a
  // read-only table leaves just browsing, and full access with creating and modifying ruled out
  // leaves browsing and deleting.
  struct Case {
    u32 access, flags;
    bool browse, create, remove, modify;
  } cases[] = {
      {kZEB_ACCESS_ALL, 0, true, true, true, true},
      {kZEB_ACCESS_FULL, kZEB_DESC_READ_ONLY, true, false, false, false},
      {kZEB_ACCESS_FULL, kZEB_DESC_NO_CREATE | kZEB_DESC_NO_MODIFY, true, false, true, false},
      {kZEB_ACCESS_BROWSE | kZEB_ACCESS_DELETE, 0, true, false, true, false},
      {0, 0, false, false, false, false},
  };
  for (const Case &k : cases) {
    ZEB_CURS_SET_USER_ACCESS(c, k.access);
    // Written straight into the cursor's own description, which works without a table because this
    // cursor is not mounted.
    c->desc.flags = k.flags;
    EXPECT_EQ(ZEB_CURS_GET_ACTION_ACCESS(c, kZEB_ACTION_BROWSE), k.browse);
    EXPECT_EQ(ZEB_CURS_GET_ACTION_ACCESS(c, kZEB_ACTION_CREATE), k.create);
    EXPECT_EQ(ZEB_CURS_GET_ACTION_ACCESS(c, kZEB_ACTION_DELETE), k.remove);
    EXPECT_EQ(ZEB_CURS_GET_ACTION_ACCESS(c, kZEB_ACTION_MODIFY), k.modify);
    // An unknown action is refused whatever the access bits say, even under kZEB_ACCESS_ALL.
    EXPECT_FALSE(ZEB_CURS_GET_ACTION_ACCESS(c, 99));
  }
  EXPECT_FALSE(ZEB_CURS_GET_ACTION_ACCESS(nullptr, kZEB_ACTION_BROWSE));
}

TEST_F(ZebCursor, ClonesKeepTheLayoutAndDetachedClonesStayDetached) {
  Listener l;
  ZEB_CURSOR *c = Open(&l, kZEB_CURS_OPT_QUERY_ON_OPEN);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 2, true));
  // Changes the cursor, not the table. The clone can only have this flag if its layout was taken
  // from the cursor.
  c->fields[1].flags |= kZEB_FIELD_HIDDEN;
  // Only the selection is asked for, so the clone gets two records but no hooks. Its query is a
  // separate copy, so the two cursors don't share that buffer.
  ZEB_CURSOR *clone = ZEB_CURS_CLONE(c, kZEB_CURS_COPY_SELECTION, 0);
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->options & kZEB_CURS_OPT_RAW);
  EXPECT_NE(clone->cursorId, c->cursorId);
  EXPECT_EQ(clone->selectionCount, 2u);
  EXPECT_EQ(clone->foundCount, 0u);
  EXPECT_NE(clone->query, nullptr);
  EXPECT_NE(clone->query, c->query);
  EXPECT_TRUE(clone->fields[1].flags & kZEB_FIELD_HIDDEN);
  EXPECT_TRUE(clone->hooks.empty());

  ZEB_CURSOR *detached = ZEB_CURS_CLONE(c, kZEB_CURS_COPY_HOOKS, kZEB_CURS_OPT_DETACHED);
  ASSERT_NE(detached, nullptr);
  // No option is passed here, so the detached state can only come from the source. The record size
  // comes along too, but no query is made although the first cursor has one.
  ZEB_CURSOR *second = ZEB_CURS_CLONE(detached, 0, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->options & kZEB_CURS_OPT_DETACHED);
  EXPECT_EQ(second->query, nullptr);
  EXPECT_EQ(second->desc.recordSize, c->desc.recordSize);
}

// ---- the record lists ---------------------------------------------------------------------

TEST_F(ZebCursor, EmptyListsAnswerNoRecord) {
  // In these calls list 0 is the found set and list 1 the selection.
  ZEB_CURSOR *c = Open(nullptr);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(c, 0, 0), kZEB_NO_RECORD);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(c, 1, 0), kZEB_NO_RECORD);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_FLAGS(c, 0, 0), 0u);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_Nth(c, 1, 0), nullptr);
  // The value that stands for "no record" must not match anything when it is used as an id.
  EXPECT_FALSE(ZEB_CURS_RECORD_DELETE_BY_ID(c, kZEB_NO_RECORD));
  EXPECT_FALSE(ZEB_CURS_RECORD_DELETE(c, 0, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(nullptr, 0), 0u);
}

TEST_F(ZebCursor, SettingAnUnchangedValueWithTheFlagSendsNoMessage) {
  Listener l;
  ZEB_CURSOR *c = Open(&l);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, false));
  l.heard.clear();
  // Null on an absent value: nothing.
  EXPECT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, 0, nullptr, 0, kZEB_CURS_SET_IF_CHANGED));
  EXPECT_TRUE(l.heard.empty());
  SetTitle(c, 1, 0, "news");
  ASSERT_EQ(l.heard.size(), 1u);
  EXPECT_EQ(l.heard[0].message, kZEB_CURS_SELECTION_RECORD_CHANGED);
  // The hook gets a pointer to the cursor's own field, so comparing addresses is enough.
  EXPECT_EQ(l.heard[0].params.field, ZEB_CURS_GET_FIELD(c, kTitle));
  const u8 same[] = {4, 'n', 'e', 'w', 's', 'X', 'Y'};  // bytes past the text do not count
  EXPECT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, 0, same, 0, kZEB_CURS_SET_IF_CHANGED));
  EXPECT_EQ(l.heard.size(), 1u);
  EXPECT_EQ(Title(c, 1, 0), "news");
  // Cleared: absent and zero.
  EXPECT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, 0, nullptr, 0, 0));
  const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(c, kTitle);
  // The byte right after the value tells whether it is present, and 0 means absent. Code that lays
  // out records has to leave room for it behind each field.
  EXPECT_EQ(ZEB_CURS_RECORD_GET_Nth(c, 1, 0)[f->offset + f->size], 0);
  EXPECT_EQ(Title(c, 1, 0), "");
}

TEST_F(ZebCursor, ValuesSetByValueFollowTheFieldType) {
  ZEB_CURSOR *c = Open(nullptr);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, false));
  // Numbers are cut to the field's size: 0x1FFFF in a 16-bit field keeps 0xFFFF. A string field
  // takes 0, which leaves it empty, but refuses 5.
  struct Case {
    u32 field, value;
    bool ok;
    u64 reads;  // the stored value read back at the field's size
  } cases[] = {
      {kCount, 0xFFFFFFFF, true, 4294967295u},
      {kSigned, 0xFFFFFFFF, true, 0xFFFFFFFFu},  // -1
      {kShort, 0xFFFF, true, 65535},
      {kSShort, 0x1FFFF, true, 0xFFFF},          // low 16 bits: -1
      {kNote, 0, true, 0},
      {kNote, 5, false, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.field);
    EXPECT_EQ(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, k.field, 0, k.value), k.ok);
    if (!k.ok) continue;
    u32 size = 0;
    const u8 *v = _ZEB_CURS_FIELD_GETDATA(c, 1, k.field, 0, &size, nullptr);
    ASSERT_NE(v, nullptr);
    // Reads as many bytes as the field has. For the string field this is the first byte, its
    // length.
    const u64 got = size == 2 ? zeb_get_u16(v) : size == 4 ? zeb_get_u32(v) : v[0];
    EXPECT_EQ(got, k.reads);
  }
  // The table above compares bare bits. These two lines read the same bits as signed numbers.
  EXPECT_EQ(s32(zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(c, 1, kSigned, 0))), -1);
  EXPECT_EQ(s16(zeb_get_u16(ZEB_CURS_FIELD_GET_PTR(c, 1, kSShort, 0))), -1);
  EXPECT_FALSE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("None"), 0, 1));
  u32 size = 0;
  // The table doesn't declare this field, yet it can be read like one and answers four bytes.
  EXPECT_NE(_ZEB_CURS_FIELD_GETDATA(c, 1, kZEB_FIELD_ID_RECORD, 0, &size, nullptr), nullptr);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(_ZEB_CURS_FIELD_GETDATA(c, 1, kTitle, kZEB_NO_RECORD, &size, nullptr), nullptr);
}

TEST_F(ZebCursor, SortKeysAreAddedOnceAndSortTheChosenList) {
  Listener l;
  ZEB_CURSOR *c = Open(&l);
  // Mounting already made Title a sort key. Without dropping it, the sort below would have a key
  // and the first add would find a duplicate.
  ZEB_CURS_UNSORT(c);
  EXPECT_FALSE(ZEB_CURS_SORT(c, 1, 0, 0, kZEB_CURS_SORT_NOW)) << "no keys";
  EXPECT_TRUE(ZEB_CURS_SORT(c, 1, kTitle, 0, kZEB_CURS_SORT_ADD_KEY));
  EXPECT_FALSE(ZEB_CURS_SORT(c, 1, kTitle, 0, kZEB_CURS_SORT_ADD_KEY));
  EXPECT_EQ(c->sortKeys.size(), 1u);
  EXPECT_TRUE(ZEB_CURS_SORT(c, 1, kTitle, 0, kZEB_CURS_SORT_HAS_KEY));
  EXPECT_FALSE(ZEB_CURS_SORT(c, 1, FOURCC("None"), 0, kZEB_CURS_SORT_ADD_KEY));
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 4, true));
  // The null leaves the third record's title absent, to see where such a record is sorted.
  const char *titles[] = {"weather", "news", nullptr, "sport"};
  for (u32 i = 0; i < 4; ++i)
    if (titles[i]) SetTitle(c, 1, i, titles[i]);
  l.heard.clear();
  ASSERT_TRUE(ZEB_CURS_SORT(c, 1, 0, 0, kZEB_CURS_SORT_NOW));
  EXPECT_EQ(l.messages(), std::vector<s16>{kZEB_CURS_SORTED});
  EXPECT_EQ(l.heard[0].params.flag, 1);
  // The absent value first.
  EXPECT_EQ(Title(c, 1, 0), "");
  EXPECT_EQ(Title(c, 1, 1), "news");
  EXPECT_EQ(Title(c, 1, 3), "weather");
  // Replaces the direction of the existing key, 1 being descending, so "weather" moves from last
  // to first.
  EXPECT_TRUE(ZEB_CURS_SORT(c, 1, kTitle, 1, kZEB_CURS_SORT_SET_KEY));
  ASSERT_TRUE(ZEB_CURS_SORT(c, 1, 0, 0, kZEB_CURS_SORT_NOW));
  EXPECT_EQ(Title(c, 1, 0), "weather");
  EXPECT_TRUE(ZEB_CURS_SORT(c, 1, kTitle, 0, kZEB_CURS_SORT_REMOVE_KEY));
  EXPECT_FALSE(ZEB_CURS_SORT(c, 1, kTitle, 0, kZEB_CURS_SORT_REMOVE_KEY));
  EXPECT_FALSE(ZEB_CURS_SORT(c, 1, kTitle, 0, 9));
}

TEST_F(ZebCursor, SelectionsAreCreatedGrownMovedAndEmptied) {
  Listener l;
  ZEB_CURSOR *c = Open(&l);
  l.heard.clear();
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 3, true));
  // Three id changes, then the selection.
  EXPECT_EQ(l.messages(), (std::vector<s16>{4, 4, 4, kZEB_CURS_SELECTION_CHANGED}));
  EXPECT_EQ(l.heard.back().params.count, 3u);
  // New ids are consecutive, so the later checks can name a record as first + n wherever it has
  // moved to.
  const u32 first = ZEB_CURS_RECORD_GET_ID(c, 1, 0);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(c, 1, 2), first + 2);
  // With false the new records get no id. The selection now holds first, first + 1, first + 2, 0,
  // 0.
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE_MORE(c, 2, false));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 1), 5u);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(c, 1, 4), 0u);

  // Into the found set and back into another cursor's selection.
  Listener other;
  ZEB_CURSOR *d = Open(&other);
  // Takes the record at index 1 out of the selection of c and puts it into the found set of d,
  // which leaves first, first + 2, 0, 0 behind.
  ASSERT_TRUE(ZEB_CURS_RECORD_MOVE(c, d, 1, 0, 1, 0, true, false));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 1), 4u);
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(d, 0, 0), first + 1);
  EXPECT_EQ(other.heard.back().message, kZEB_CURS_FOUND_SET_CHANGED);
  EXPECT_EQ(other.heard.back().params.count, 1u);
  // Appends at the end, so the record lands at index 4. It is copied, not moved: d still has it
  // for the delete below.
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(d, c, 0, false));
  EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(c, 1, 4), first + 1);
  // The found set of d holds one record, so index 1 is past its end.
  EXPECT_FALSE(ZEB_CURS_RECORD_TO_SELECTION(d, c, 1, false));
  ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(d, 0, true));
  // Deleting with true also notes the id in the cursor's list of deleted records.
  EXPECT_EQ(d->deleteIds, std::vector<u32>{first + 1});

  // A detached cursor of another record size takes nothing.
  ZEB_CURSOR *small = ZEB_CURS_NEW(0, 0, kZEB_CURS_OPT_DETACHED, nullptr, nullptr, nullptr);
  // The table id is made to match, so the record size, one byte short, is the only reason left to
  // refuse.
  small->desc.tableId = kClips;
  small->desc.recordSize = c->desc.recordSize - 1;
  EXPECT_FALSE(ZEB_CURS_RECORD_MOVE(c, small, 0, 0, 1, 1, true, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 1), 5u);

  ASSERT_TRUE(ZEB_CURS_DATA_REMOVE_ONE(c, 1, 0));
  EXPECT_FALSE(ZEB_CURS_DATA_REMOVE_ONE(c, 1, 40));
  l.heard.clear();
  ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(c, 1));
  EXPECT_EQ(l.messages(), std::vector<s16>{kZEB_CURS_SELECTION_CHANGED});
  // Emptying an empty list still succeeds; it just isn't announced.
  ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(c, 1));
  EXPECT_EQ(l.heard.size(), 1u) << "an empty selection sends nothing";
}

}  // namespace

namespace {

constexpr u32 kPass = FOURCC("Pass");
constexpr u32 kDay = FOURCC("Day ");
constexpr u32 kReal = FOURCC("Real");
constexpr u32 kFlag = FOURCC("Flag");
constexpr u32 kRights = FOURCC("Rght");
constexpr u32 kHex = FOURCC("Hex ");

// A second fixture with one field for each simple type that has a text form. Its cursor holds a
// single record in the selection, which the helpers below always use.
class ZebCursorText : public zeb_test::ZebTest {
 protected:
  ZEB_CURSOR *c = nullptr;
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    ZEB_BASE *base = zeb_test::NewBase("Main", kBase);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kCount, "Count", kZEB_TYPE_ULONG, 0, 0},
                        {kSigned, "Signed", kZEB_TYPE_LONG, 0, 0},
                        {kShort, "Short", kZEB_TYPE_USHORT, 0, 0},
                        {kSShort, "SShort", kZEB_TYPE_SHORT, 0, 0},
                        {kTitle, "Title", kZEB_TYPE_STR31, 0, 0},
                        {kPass, "Pass", kZEB_TYPE_PASSWORD, 0, 0},
                        {kDay, "Day", kZEB_TYPE_DATE, 0, 0},
                        {kReal, "Real", kZEB_TYPE_DOUBLE, 0, 0},
                        {kFlag, "Flag", kZEB_TYPE_BOOL, 0, 0},
                        {kRights, "Rights", kZEB_TYPE_ACCESS, 0, 0},
                        {kHex, "Hex", kZEB_TYPE_HEXLONG, 0, 0}});
    zeb_test::AddTable(base, &d);
    c = ZEB_CURS_NEW(kBase, kClips, kZEB_CURS_OPT_NUMERIC_DATES, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, false));
  }
  void TearDown() override {
    ZEB_CURS_DISPOSE(&c);
    zeb_test::ZebTest::TearDown();
  }
  std::string Text(u32 field) {
    Str255 t;
    EXPECT_TRUE(ZEB_CURS_DATA_TO_STRING(c, 1, field, 0, t));
    return std::string(reinterpret_cast<const char *>(t + 1), t[0]);
  }
  // Reads the text into the field and marks it present, then answers the field's text.
  std::string RoundTrip(u32 field, const std::string &text) {
    Str255 in;
    STR_COPY(in, QXP(text.c_str()));
    // Points into the record itself, so the text is converted in place.
    u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 1, field, 0);
    EXPECT_TRUE(ZEB_CURS_STRING_TO_FIELD_DATA(c, field, in, v));
    // Source and target are the same bytes here. The call is needed for the presence byte, without
    // which a count, for example, would still read as "-".
    EXPECT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, field, 0, v, 0, kZEB_CURS_SET_FULL_SIZE));
    return Text(field);
  }
};

TEST_F(ZebCursorText, ValuesTurnIntoTextAndBackByType) {
  EXPECT_EQ(Text(kCount), "-") << "absent";
  // The same bits read differently by type: 0xFFFF is 65535 unsigned and -1 signed. Hex is padded
  // to eight digits. Rights are listed with a space after each name, hence the one at the end.
  struct Case {
    u32 field;
    u32 value;
    const char *text;
  } byValue[] = {
      {kCount, 0xFFFFFFFF, "4294967295"}, {kSigned, 0xFFFFFFFF, "-1"}, {kShort, 0xFFFF, "65535"},
      {kSShort, 0xFFFF, "-1"},           {kHex, 0xBEEF, "0000beef"},  {kFlag, 1, "Yes"},
      {kFlag, 0, "No"},                  {kRights, 1, "Full Access"}, {kRights, 0x12, "Browse Delete "},
  };
  for (const Case &k : byValue) {
    SCOPED_TRACE(k.text);
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, k.field, 0, k.value));
    EXPECT_EQ(Text(k.field), k.text);
  }
  // The text need not come back as it went in. A password shows one 0xA5 byte for each character,
  // a real number is written with three decimals and an exponent, and of the two flag texts only
  // "no" gives No.
  struct Trip {
    u32 field;
    const char *in, *out;
  } trips[] = {
      {kCount, "123", "123"}, {kSigned, "-45", "-45"},     {kSShort, "-7", "-7"},
      {kHex, "00ff00ff", "00ff00ff"}, {kTitle, "late news", "late news"}, {kPass, "abcd", "\xA5\xA5\xA5\xA5"},
      {kReal, "1.5", "1.500e+00"}, {kFlag, "no", "No"}, {kFlag, "anything", "Yes"},
  };
  for (const Trip &t : trips) {
    SCOPED_TRACE(t.in);
    EXPECT_EQ(RoundTrip(t.field, t.in), t.out);
  }
}

TEST_F(ZebCursorText, NumericDatesReadYearMonthDay) {
  DT_DATE d{};
  d.year = 2005;
  d.month = 3;
  d.day = 7;
  DT_DATE_TO_GDN(&d);
  // The field stores the day number that DT_DATE_TO_GDN worked out, not year, month and day.
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kDay, 0, u32(d.gdn)));
  EXPECT_EQ(Text(kDay), "2005-3-7");
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kDay, 0, 0));
  // Day 0 is a value that is present but means no date, so the text is empty and not the "-" of an
  // absent value.
  EXPECT_EQ(Text(kDay), "");
}

}  // namespace

namespace {

// The text goes back through the parameters, and the 1 tells the caller that it should be used.
s32 shout(ZEB_HOOK_PARAMS *p, void *) {
  STR_COPY(p->text, QXP("HOOKED"));
  return 1;
}

TEST_F(ZebCursorText, TheFieldTextHookAnswersOnlyForFieldsThatAskForIt) {
  // The ids are 0, yet the hook answers for this table and field below, so 0 restricts nothing.
  const ZEB_HOOK hook{.kind = kZEB_HOOK_FIELD_TO_STRING, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr,
                      .proc = shout};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kCount, 0, 5));
  EXPECT_EQ(Text(kCount), "5");
  // The hook was installed before the first read and still wasn't used. This flag on the cursor's
  // field is what lets it answer.
  ZEB_CURS_GET_FIELD(c, kCount)->flags |= kZEB_FIELD_HOOK_TEXT;
  EXPECT_EQ(Text(kCount), "HOOKED");
}

}  // namespace
