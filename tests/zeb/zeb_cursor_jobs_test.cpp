// A program's use of cursors on a base in a folder: records created, inserted, queried,
// sorted, modified and deleted through cursors with hooks, with and without waiting, a hook
// that waits inside another wait, deletes by query, narrowing, aborts, result sets, the
// engine hooks at cursor calls, and container data written and read through a cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "wait.h"
#include "zeb_cls.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_disk.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_resultset.h"
#include "zeb_views.h"

namespace {

// The table's code: cursors are opened on it, and engine hooks report it back as tableId.
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kNumber = FOURCC("Numb");
constexpr u32 kPicture = FOURCC("Pict");

// What a test hears from a cursor, and what its hook should do on the way. program_hook appends to
// heard and params together, so one index names the same message in both as long as a test clears
// both. A test that clears heard alone can still count messages but can't pair them with their
// parameters.
struct Program {
  std::vector<s16> heard;
  // Shallow copies taken during the call. A pointer inside may be stale afterwards, so the tests
  // look at item for null and don't follow it.
  std::vector<ZEB_CURS_HOOK_PARAMS> params;
  // Run from the insert-done message: a query with wait on another cursor.
  ZEB_CURSOR *nested = nullptr;
  // What the nested query answered. It stays false if that query never ran, so a true here also
  // shows that the hook got that far.
  bool nestedAnswer = false;
  // Disposes *owner when this message comes.
  s16 disposeOn = 0;
  // The address of the test's own cursor variable rather than the cursor itself, so that disposing
  // through it leaves null in the test's hands. Setting it is also what arms disposeOn.
  ZEB_CURSOR **owner = nullptr;
};

// Hook shared by the cursors of these tests; user is the Program given to Open. It records first
// and acts afterwards, so the message that triggers a dispose or a nested query is in heard as
// well.
s32 program_hook(ZEB_CURSOR *, s16 message, ZEB_CURS_HOOK_PARAMS *params, void *user) {
  auto *p = static_cast<Program *>(user);
  p->heard.push_back(message);
  p->params.push_back(*params);
  if (message == p->disposeOn && p->owner) {
    // The cursor that is calling is gone after this, so the hook leaves at once and touches
    // nothing of it.
    ZEB_CURS_DISPOSE(p->owner);
    return 0;
  }
  // The nested cursor is taken out of p before its query runs. The query waits, and messages may
  // arrive during that wait; with the pointer already null, a further insert-done can't start a
  // second nested query.
  if (message == kZEB_CURS_INSERT_DONE && p->nested) {
    ZEB_CURSOR *n = p->nested;
    p->nested = nullptr;
    p->nestedAnswer = ZEB_CURS_QUERY(n, nullptr, true);
  }
  return 0;
}

// Gives each test a fresh base in a temporary folder with one table of three fields: an indexed
// title that is the default sort, an indexed number, and a container. In the helpers and tests,
// list 0 of a cursor is its found set and list 1 its selection, the records being prepared for a
// write.
class ZebCursorJobs : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    ZEB_DESC d;
    // The title carries the default sort flag, which is what lets the tests sort without naming a
    // field. The number is indexed too, so key queries on it can be answered from an index.
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_DEFAULT_SORT},
                        {kNumber, "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED},
                        {kPicture, "Picture", kZEB_TYPE_CONTAINER, 0, kZEB_FIELD_CONTAINER}});
    zeb_test::OpenBaseWithTable(dir / "Main", "Main", &d, &base, &table);
  }
  // Cursors go first, while the base they work on is still there. The echo and busy procedures are
  // installed outside the fixture's own members, so they are reset here or they would carry over
  // into the next test.
  void TearDown() override {
    zeb_test::DisposeCursors(true);
    ZEB_ECHO_INSTALL(nullptr);
    ZEB_JOB_SET_CONNECTION_BUSY_PROC(nullptr);
    zeb_test::ZebTest::TearDown();
  }

  // Opens a cursor on the table with program_hook and p as its user pointer. p has to outlive the
  // cursor's last message. The check is an EXPECT because gtest's ASSERT macros return without a
  // value and so can't be used in a function that returns one.
  ZEB_CURSOR *Open(Program *p) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, kClips, kZEB_CURS_OPT_QUERY_ON_OPEN, nullptr, program_hook, p);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Writes title and number into the selection record at index, which must exist already. The
  // title goes in as a length byte followed by its characters, with no terminator: "n12" becomes
  // 3, 'n', '1', '2'. A failed ASSERT leaves this function alone, not the test that called it,
  // which is why some callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  static void Fill(ZEB_CURSOR *c, u32 index, const std::string &title, u32 number) {
    Str255 s;
    s[0] = u8(title.size());
    std::memcpy(s + 1, title.data(), title.size());
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, index, s, 0, 0));
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kNumber, index, number));
  }
  // Inserts records numbered first.. with titles "n<number>" and finds them all.
  static void Stock(ZEB_CURSOR *c, u32 n, u32 first = 1) {
    // The steps depend on each other: records are made in the selection, filled, inserted with
    // wait, and the selection is emptied before the query loads the found set. So a test starts
    // with an empty selection and the stored records in list 0. Stock(c, 3) gives n1, n2 and n3,
    // numbered 1 to 3.
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, n, true));
    for (u32 i = 0; i < n; ++i) Fill(c, i, "n" + std::to_string(first + i), first + i);
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(c, 1));
    // A null query runs the cursor's own one. On a cursor from Open that has not been given
    // another, it fits the whole table.
    ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  }
  // A query of the cursor's layout with one key on the number.
  static u8 *NumberQuery(ZEB_CURSOR *c, s16 op, u32 value, u32 flags = 0) {
    // The caller owns the block and disposes it, unless it hands it to the cursor with
    // ZEB_CURS_SET_QUERY. The flags are added to those ZEB_QUERY_NEW set, so the defaults stay in
    // place.
    u8 *q = ZEB_QUERY_NEW(&c->desc);
    EXPECT_TRUE(ZEB_QUERY_SET_KEY_VALUE(q, kNumber, op, &value, nullptr));
    zeb_query_set_flags(q, zeb_query_flags(q) | flags);
    return q;
  }
  // The numbers of the found set, sorted here, so that comparisons don't depend on the order in
  // which records were found.
  static std::vector<u32> Numbers(ZEB_CURSOR *c) {
    std::vector<u32> out;
    for (u32 i = 0; i < ZEB_CURS_RECORD_COUNT(c, 0); ++i) out.push_back(zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(c, 0, kNumber, i)));
    std::sort(out.begin(), out.end());
    return out;
  }
  // One step of the engine. Jobs queued without wait move forward through such idle calls.
  void Step() { _ZEB_BASE_IDLE(base); }
  static int Count(const Program &p, s16 m) { return int(std::count(p.heard.begin(), p.heard.end(), m)); }
  // The titles in found set order, left unsorted on purpose, so that a test can see what
  // ZEB_CURS_SORT did. The first byte of a value is its length and the text starts at the second.
  static std::vector<std::string> Titles(ZEB_CURSOR *c) {
    std::vector<std::string> out;
    for (u32 i = 0; i < ZEB_CURS_RECORD_COUNT(c, 0); ++i) {
      const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 0, kTitle, i);
      out.emplace_back(reinterpret_cast<const char *>(v + 1), v[0]);
    }
    return out;
  }
};

// The plain course of a program's work, all with wait: insert, query, sort, modify, delete, and a
// last query that reads the outcome back from the table.
TEST_F(ZebCursorJobs, AProgramInsertsQueriesSortsModifiesAndDeletes) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 3, true));
  Fill(c, 0, "weather", 3);
  Fill(c, 1, "news", 1);
  Fill(c, 2, "sport", 2);
  // Drops what was heard while the cursor opened and its records were created, so the exact
  // comparison below covers the insert alone.
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
  EXPECT_EQ(p.heard, std::vector<s16>{kZEB_CURS_INSERT_DONE});

  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 3u);
  // No field is named, so the order comes from the default sort field, the title. Inserted as
  // weather, news, sport, the records come out as news, sport, weather.
  ASSERT_TRUE(ZEB_CURS_SORT(c, 0, 0, 0, kZEB_CURS_SORT_NOW));
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"news", "sport", "weather"}));

  // Rename "sport" through the selection.
  ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(c, 1));
  // Index 1 is "sport" only because of the sort above. The selection was emptied first, so the
  // copied record lands at index 0, where the title is then set.
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(c, nullptr, 1, false));
  const u8 renamed[] = {5, 'd', 'r', 'a', 'm', 'a'};
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, 0, renamed, 0, 0));
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(c, true));

  // Delete "news".
  ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(c, 0, false));
  ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(c, true));
  EXPECT_TRUE(c->deleteIds.empty());

  // Asks the base again, so the titles below are those stored, not what the cursor had kept in
  // memory.
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  ASSERT_TRUE(ZEB_CURS_SORT(c, 0, 0, 0, kZEB_CURS_SORT_NOW));
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"drama", "weather"}));
  EXPECT_TRUE(c->pendingQueries.empty());
}

// Without wait a true answer says only that the job was queued. The test drives the engine itself
// and follows the outcome through messages and the list of pending queries.
TEST_F(ZebCursorJobs, WithoutWaitTheOutcomeArrivesAsMessages) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 2, true));
  Fill(c, 0, "a", 1);
  Fill(c, 1, "b", 2);
  p.heard.clear();
  auto heard = [&](s16 m) { return std::find(p.heard.begin(), p.heard.end(), m) != p.heard.end(); };
  // The loops that follow are bounded, so a message that doesn't come fails the test instead of
  // hanging it.
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, false));
  // The engine steps from the base idle; each step is synchronous, so step until the message.
  for (int i = 0; i < 100000 && !heard(kZEB_CURS_INSERT_DONE); ++i) _ZEB_BASE_IDLE(base);
  ASSERT_TRUE(heard(kZEB_CURS_INSERT_DONE));
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, false));
  // The query is listed from the moment it is asked until it is done, which makes the list usable
  // as the loop's end condition.
  EXPECT_EQ(c->pendingQueries.size(), 1u);
  for (int i = 0; i < 100000 && !c->pendingQueries.empty(); ++i) _ZEB_BASE_IDLE(base);
  EXPECT_TRUE(c->pendingQueries.empty());
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 2u);
  // At least three messages: the start, something in between for the two records, and the end.
  // Only the first and last are fixed, as the number in between depends on how results are
  // delivered.
  ASSERT_GE(p.heard.size(), 3u);
  EXPECT_EQ(p.heard.front(), kZEB_CURS_QUERY_STARTED);
  EXPECT_EQ(p.heard.back(), kZEB_CURS_QUERY_DONE);
}

// Separates the two meanings of the answer: with wait it is the job's own outcome, without wait it
// is whether the job was accepted.
TEST_F(ZebCursorJobs, AWaitAnswersTheJobsOutcomeNotWhetherItWasQueued) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  // A table mounted read-only takes the job and then refuses it.
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
  Fill(c, 0, "ghost", 9);
  // Set after the selection is filled, so that nothing but the write itself meets the read-only
  // table.
  table->readOnly = 1;
  // The job is accepted, runs and fails. The answer is false, yet the done message still arrives,
  // so a hook must not take that message as a sign of success.
  EXPECT_FALSE(ZEB_CURS_SELECTION_INSERT(c, true));
  EXPECT_EQ(p.heard.back(), kZEB_CURS_INSERT_DONE);
  EXPECT_FALSE(ZEB_CURS_SELECTION_MODIFY(c, true));
  EXPECT_EQ(p.heard.back(), kZEB_CURS_MODIFY_DONE);
  EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(c, false)) << "without wait: queued";
  table->readOnly = 0;
  EXPECT_FALSE(ZEB_CURS_SELECTION_INSERT(nullptr, true));
}

// Cursor a waits for its insert; during its insert-done message the hook runs a waited query on
// cursor b. Both waits have to end with their own outcome, and the inner one must not leave b with
// a pending query.
TEST_F(ZebCursorJobs, AHookMayWaitInsideAnotherWait) {
  Program outer, inner;
  ZEB_CURSOR *a = Open(&outer);
  ZEB_CURSOR *b = Open(&inner);
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(b, 1, true));
  Fill(b, 0, "first", 1);
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(b, true));
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(a, 1, true));
  Fill(a, 0, "second", 2);
  // Armed only now, after b's own insert, and in the outer Program, so a's insert-done is the
  // message that starts the nested query.
  outer.nested = b;
  EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(a, true));
  EXPECT_TRUE(outer.nestedAnswer);
  // "first" was stored beforehand and must be found. The check leaves open whether "second" is
  // visible to a query that starts inside the message about its insert.
  EXPECT_GE(ZEB_CURS_RECORD_COUNT(b, 0), 1u);
  EXPECT_TRUE(b->pendingQueries.empty());
}

// A clone of an opened cursor, with its source's found set and hooks, works on the table as
// its source does; only the echoes of other cursors' writes follow its own options.
TEST_F(ZebCursorJobs, ACloneOfAnOpenedCursorReadsWritesAndQueriesAsItsSourceDoes) {
  ZEB_CLS_INSTALL();  // the echoes between cursors, as the program's start installs them
  struct Case {
    const char *what;
    u32 options;
    std::vector<u32> afterSourceDelete;  // the clone's found set once the source deleted 3
  } cases[] = {
      {"with echoes", 0, {2, 4}},
      {"without echoes", kZEB_CURS_OPT_NO_ECHOES, {2, 3, 4}},
  };
  // Both option sets go through the same writes. They differ only in the clone's found set after
  // the source deletes a record.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Program p;
    ZEB_CURSOR *source = Open(&p);
    // each case starts from an empty table
    u8 *all = ZEB_QUERY_NEW(&source->desc);
    ASSERT_TRUE(ZEB_CURS_DELETE_BY_QUERY(source, all, true));
    ZEB_QUERY_DISPOSE(&all);
    ASSERT_NO_FATAL_FAILURE(Stock(source, 3));
    p.heard.clear();
    p.params.clear();
    // The hooks are copied together with their user pointer, so from here on source and clone both
    // report to p.
    ZEB_CURSOR *clone = ZEB_CURS_CLONE(source, kZEB_CURS_COPY_FOUND_SET | kZEB_CURS_COPY_HOOKS | kZEB_CURS_COPY_SORT_KEYS, k.options);
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->mounted);
    ASSERT_FALSE(p.heard.empty());
    EXPECT_EQ(p.heard.back(), kZEB_CURS_OPENED) << "the copied hooks hear the clone open";
    EXPECT_EQ(p.params.back().flag, 1) << "as a re-open: the source's query and sort keys stay";
    EXPECT_EQ(Numbers(clone), (std::vector<u32>{1, 2, 3}));

    // Modify 2, insert 4, delete 1, each waited for.
    const std::vector<u32> found = {zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(clone, 0, kNumber, 0)),
                                    zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(clone, 0, kNumber, 1)),
                                    zeb_get_u32(ZEB_CURS_FIELD_GET_PTR(clone, 0, kNumber, 2))};
    const u32 two = u32(std::find(found.begin(), found.end(), 2u) - found.begin());
    const u32 one = u32(std::find(found.begin(), found.end(), 1u) - found.begin());
    ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(clone, nullptr, two, false));
    const u8 renamed[] = {5, 'd', 'r', 'a', 'm', 'a'};
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(clone, 1, kTitle, 0, renamed, 0, 0));
    p.heard.clear();
    EXPECT_TRUE(ZEB_CURS_SELECTION_MODIFY(clone, true));
    ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(clone, 1));
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(clone, 1, true));
    Fill(clone, 0, "n4", 4);
    EXPECT_TRUE(ZEB_CURS_SELECTION_INSERT(clone, true));
    ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(clone, one, false));
    EXPECT_TRUE(ZEB_CURS_DELETED_DELETE(clone, true));
    // Since both cursors report to p, a count of one also shows that the source sends no done
    // message for a write the clone asked for.
    EXPECT_EQ(Count(p, kZEB_CURS_MODIFY_DONE), 1);
    EXPECT_EQ(Count(p, kZEB_CURS_INSERT_DONE), 1);
    EXPECT_EQ(Count(p, kZEB_CURS_DELETE_DONE), 1);

    // The table holds the changes, as the clone and its source both find.
    for (ZEB_CURSOR *c : {clone, source}) {
      ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
      EXPECT_EQ(Numbers(c), (std::vector<u32>{2, 3, 4}));
      ASSERT_TRUE(ZEB_CURS_SORT(c, 0, 0, 0, kZEB_CURS_SORT_NOW)) << "by the title, the source's sort key";
      EXPECT_EQ(Titles(c), (std::vector<std::string>{"drama", "n3", "n4"}));
    }
    // The clone is not queried again after this delete. A change in its found set can come only
    // from an echo: with echoes 2, 3, 4 becomes 2, 4, and without them 3 stays.
    u8 *q = NumberQuery(source, kZEB_QOP_EQUAL, 3);
    ASSERT_TRUE(ZEB_CURS_DELETE_BY_QUERY(source, q, true));
    ZEB_QUERY_DISPOSE(&q);
    EXPECT_EQ(Numbers(clone), k.afterSourceDelete);

    ZEB_CURS_DISPOSE(&clone);
    EXPECT_EQ(clone, nullptr);
    ASSERT_TRUE(ZEB_CURS_QUERY(source, nullptr, true)) << "the source goes on without its clone";
    EXPECT_EQ(Numbers(source), (std::vector<u32>{2, 4}));
    // With its hooks removed first, the source has none left to call while it is disposed.
    source->hooks.clear();
    ZEB_CURS_DISPOSE(&source);
  }
}

// One cursor's writes as the other cursors on the table hear them: a cursor that takes raw
// echoes hears each insert, modify and delete as one message carrying the records and keeps
// its found set (only a cascade's deletes are applied to it); a cursor that never ran a query
// takes no inserted record; a queried one takes each new record once, and an insert echo of a
// record it holds already adds nothing.
TEST_F(ZebCursorJobs, EchoesReachEachCursorAsItsOptionsAndQuerySay) {
  ZEB_CLS_INSTALL();  // the echoes between cursors, as the program's start installs them
  Program wp, rp, bp, qp;
  // The writer is opened and stocked before the other cursors exist, so they start from records 1
  // and 2 and have not heard of earlier inserts.
  ZEB_CURSOR *writer = Open(&wp);
  ASSERT_NO_FATAL_FAILURE(Stock(writer, 2));
  ZEB_CURSOR *raw = ZEB_CURS_NEW(base->id, kClips, kZEB_CURS_OPT_QUERY_ON_OPEN | kZEB_CURS_OPT_RAW_ECHOES, nullptr,
                                 program_hook, &rp);
  // Opened without the query option and not queried later, so its query stays null, as checked
  // below.
  ZEB_CURSOR *bare = ZEB_CURS_NEW(base->id, kClips, 0, nullptr, program_hook, &bp);
  ZEB_CURSOR *queried = Open(&qp);
  ASSERT_TRUE(raw && bare && queried);
  ASSERT_TRUE(ZEB_CURS_QUERY(raw, nullptr, true));
  ASSERT_TRUE(ZEB_CURS_QUERY(queried, nullptr, true));
  ASSERT_EQ(Numbers(raw), (std::vector<u32>{1, 2}));
  ASSERT_EQ(bare->query, nullptr);
  // Clears both lists, because rawHeard pairs them by index.
  for (Program *p : {&rp, &bp, &qp}) p->heard.clear(), p->params.clear();
  // The raw message for a write, and what it carried.
  auto rawHeard = [&](s16 message) {
    std::vector<u32> counts;
    for (size_t i = 0; i < rp.heard.size(); ++i)
      if (rp.heard[i] == message && rp.params[i].item) counts.push_back(rp.params[i].count);
    return counts;
  };

  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(writer, 1, true));
  Fill(writer, 0, "n3", 3);
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(writer, true));
  ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(writer, 1));
  EXPECT_EQ(rawHeard(kZEB_CURS_RAW_INSERT_ECHO), std::vector<u32>{1});
  EXPECT_EQ(Numbers(raw), (std::vector<u32>{1, 2})) << "a raw insert echo leaves the found set";
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(bare, 0), 0u) << "no query, no inserted records";
  EXPECT_EQ(Count(bp, kZEB_CURS_RECORD_ADDED), 0);
  EXPECT_EQ(Numbers(queried), (std::vector<u32>{1, 2, 3}));
  EXPECT_EQ(Count(qp, kZEB_CURS_RECORD_ADDED), 1);

  // The same record echoed again: the found set keeps one of it.
  const size_t size = queried->desc.recordSize;
  ASSERT_EQ(queried->foundSet.size(), 3 * size);
  const std::vector<u8> three(queried->foundSet.begin() + std::ptrdiff_t(2 * size), queried->foundSet.end());
  qp.heard.clear();
  // Calls the echo directly with a record the cursor already holds. Neither the set nor the
  // messages may change, or a repeated echo would show the record twice.
  _ZEB_CURS_ECHO_INSERT(queried, three.data(), 1);
  EXPECT_EQ(Numbers(queried), (std::vector<u32>{1, 2, 3}));
  EXPECT_EQ(Count(qp, kZEB_CURS_RECORD_ADDED), 0);
  EXPECT_EQ(Count(qp, kZEB_CURS_RESULTS_ADDED), 0);

  // A modify and a delete through the writer: raw messages only.
  ASSERT_TRUE(ZEB_CURS_QUERY(writer, nullptr, true));
  // Whichever record is at index 0 gets the new title; its number stays, so the comparisons of
  // numbers below still hold.
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(writer, nullptr, 0, false));
  const u8 renamed[] = {5, 'd', 'r', 'a', 'm', 'a'};
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(writer, 1, kTitle, 0, renamed, 0, 0));
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(writer, true));
  ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(writer, 1));
  EXPECT_EQ(rawHeard(kZEB_CURS_RAW_MODIFY_ECHO), std::vector<u32>{1});
  EXPECT_EQ(Count(rp, kZEB_CURS_RECORD_CHANGED), 0);
  // One record fits, so the raw cursor hears one message with a count of 1. It keeps 1 and 2,
  // while the queried cursor drops 2 and is left with 1 and 3.
  u8 *q = NumberQuery(writer, kZEB_QOP_EQUAL, 2);
  ASSERT_TRUE(ZEB_CURS_DELETE_BY_QUERY(writer, q, true));
  ZEB_QUERY_DISPOSE(&q);
  EXPECT_EQ(rawHeard(kZEB_CURS_RAW_DELETE_ECHO), std::vector<u32>{1});
  EXPECT_EQ(Numbers(raw), (std::vector<u32>{1, 2})) << "a raw delete echo leaves the found set";
  EXPECT_EQ(Numbers(queried), (std::vector<u32>{1, 3}));

  // Records a relation cascade deleted are taken out of a raw cursor's found set too.
  const u32 first = zeb_get_u32(raw->foundSet.data());
  rp.heard.clear();
  // The same kind of echo, but marked as coming from a cascade. A raw cursor then handles it as an
  // ordinary one does: two records become one, with a record-removed message in place of the raw
  // one.
  _ZEB_CURS_ECHO_DELETE(raw, &first, 1, 1);
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(raw, 0), 1u);
  EXPECT_EQ(Count(rp, kZEB_CURS_RECORD_REMOVED), 1);
  EXPECT_EQ(Count(rp, kZEB_CURS_RAW_DELETE_ECHO), 0);
}

// Covers both ways to delete by query, the call made for it and an ordinary query that carries the
// delete flag, and looks at the asking cursor, another cursor and the table.
TEST_F(ZebCursorJobs, ADeleteByQueryTakesTheFittingRecordsOutHereAndInTheBase) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 5));
  ZEB_CLS_INSTALL();  // the echoes between cursors, as the program's start installs them
  Program o;
  ZEB_CURSOR *other = Open(&o);
  ASSERT_TRUE(ZEB_CURS_QUERY(other, nullptr, true));
  // Of the numbers 1 to 5 this fits 3, 4 and 5, so 1 and 2 must be left. Neither cursor is queried
  // again before the checks, which therefore see the delete's own effect on their found sets.
  u8 *q = NumberQuery(c, kZEB_QOP_GREATER_EQUAL, 3);
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_DELETE_BY_QUERY(c, q, true));
  EXPECT_EQ(Numbers(other), (std::vector<u32>{1, 2})) << "another cursor hears the deletes";
  EXPECT_EQ(Numbers(c), (std::vector<u32>{1, 2})) << "taken out of the found set at once";
  EXPECT_EQ(Count(p, kZEB_CURS_FOUND_SET_CHANGED), 1);
  EXPECT_EQ(Count(p, kZEB_CURS_RESULTS_ADDED), 0) << "a delete finds nothing for the found set";
  EXPECT_FALSE(zeb_query_flags(q) & kZEB_QUERY_DELETE) << "the flag was the request's only";
  ZEB_QUERY_DISPOSE(&q);
  // The same numbers once more, this time from the base: the records are gone from the table and
  // not just from the cursors.
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  EXPECT_EQ(Numbers(c), (std::vector<u32>{1, 2}));

  // A query that carries the delete flag itself is a delete by query too.
  q = NumberQuery(c, kZEB_QOP_EQUAL, 1, kZEB_QUERY_DELETE);
  // The found set was 1 and 2, and taking out the fitting record leaves 2. The query doesn't load
  // the records it fits, as a plain one would.
  ASSERT_TRUE(ZEB_CURS_QUERY(c, q, true));
  EXPECT_EQ(Numbers(c), (std::vector<u32>{2}));
  ZEB_QUERY_DISPOSE(&q);
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  EXPECT_EQ(Numbers(c), (std::vector<u32>{2}));
}

// A narrowing query works on the records already found. No query-started message comes, and one
// message tells of the change.
TEST_F(ZebCursorJobs, NarrowingKeepsOnlyTheFoundRecordsThatFitWithoutAskingTheBase) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 3));
  u8 *q = NumberQuery(c, kZEB_QOP_EQUAL, 2, kZEB_QUERY_NARROW);
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_QUERY(c, q, true));
  EXPECT_EQ(Numbers(c), (std::vector<u32>{2}));
  EXPECT_EQ(p.heard, std::vector<s16>{kZEB_CURS_FOUND_SET_CHANGED}) << "one message, no query started";
  // The run takes the narrow flag off the block. It has to be set again before the block is used
  // for another narrowing, or the next run would be an ordinary query to the base.
  EXPECT_FALSE(zeb_query_flags(q) & kZEB_QUERY_NARROW);
  // Narrowing again with a record that fits removes nothing and says nothing.
  zeb_query_set_flags(q, zeb_query_flags(q) | kZEB_QUERY_NARROW);
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_QUERY(c, q, true));
  EXPECT_TRUE(p.heard.empty());
  ZEB_QUERY_DISPOSE(&q);
}

TEST_F(ZebCursorJobs, AnAbortedQueryIsHeardNoMore) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 3));
  // Queued but not stepped, so the abort below meets a query that is still pending.
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, false));
  ASSERT_EQ(c->pendingQueries.size(), 1u);
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_QUERY_ABORT(c, true));
  EXPECT_EQ(p.heard, std::vector<s16>{kZEB_CURS_QUERIES_ABORTED});
  EXPECT_TRUE(c->pendingQueries.empty());
  // The abort empties the cursor's list at once, but the read job stays with the base until the
  // engine's next step. Waiting for it here gives late results a chance to show up before the
  // checks that there are none.
  ASSERT_TRUE(WAIT_FOR(base->readJobs.head == nullptr, [&] { Step(); })) << "the job ends at its next step";
  EXPECT_EQ(Count(p, kZEB_CURS_RESULTS_ADDED), 0) << "its results are dropped";
  // Stock had left three records in the found set. Zero shows that neither those nor results of
  // the aborted query are there.
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 0u);
}

// Runs one query block twice. During a run a key that the index answered is marked as such; if the
// mark stayed, the key would not be live in the second run and the result could hold more than
// record 3.
TEST_F(ZebCursorJobs, ASynchronousQueryLeavesItsBlockReadyForTheNextRun) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 4));
  u8 *q = NumberQuery(c, kZEB_QOP_EQUAL, 3);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(ZEB_CURS_QUERY(c, q, true));
    EXPECT_EQ(Numbers(c), (std::vector<u32>{3})) << "the key the index answered is live again";
    EXPECT_FALSE(zeb_qkey_flags(_ZEB_QUERY_GET_KEY(q, kNumber)) & kZEB_QKEY_ANSWERED);
  }
  ZEB_QUERY_DISPOSE(&q);
}

TEST_F(ZebCursorJobs, AResultSetQueryFillsTheCursorsFilesNotItsFoundSet) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 3));
  // The block now belongs to the cursor, so the test doesn't dispose it, and the null query below
  // runs it. Of 1, 2 and 3, the numbers above 1 are 2 and 3, hence a count of 2.
  ZEB_CURS_SET_QUERY(c, NumberQuery(c, kZEB_QOP_GREATER, 1, kZEB_QUERY_RESULT_SET));
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  EXPECT_EQ(c->resultSetCount, 2u);
  EXPECT_EQ(ZEB_CURS_RECORD_COUNT(c, 0), 0u);
  // The set lies in the base's folder under a name ending in the cursor's id, in decimal.
  const auto records = dir / "Main" / ("00000000-" + std::to_string(c->cursorId) + ".~rs");
  ASSERT_TRUE(std::filesystem::exists(records));
  // Exactly two records long, so the file has no header. The description needed to read it is
  // fetched by its own call, and that copy is the caller's to dispose.
  EXPECT_EQ(std::filesystem::file_size(records), 2u * c->desc.recordSize);
  ZEB_DESC *d = _ZEB_CURS_RESULTSET_READ_DESC(base->id, 0, c->cursorId, false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->recordSize, c->desc.recordSize);
  MEM_DISPOSE_PTR(&d);
  // No query is running at this point; the abort still has the finished set to remove.
  ASSERT_TRUE(ZEB_CURS_QUERY_ABORT(c, false));
  EXPECT_FALSE(std::filesystem::exists(records)) << "an abort removes the set";
}

// What the engine hooks at cursor calls were given.
struct EngineCall {
  s16 kind;
  ZEB_CURSOR *cursor;
  u8 list;
  u32 tableId, recordIndex;
  bool withRecord;
};
// Global because the hook's user pointer is already taken by the hook's kind. The test empties it
// before use.
std::vector<EngineCall> gEngineCalls;
// Notes the call and answers 0. The kind comes back out of the user pointer, where the test's
// entry helper put it.
s32 engine_hook(ZEB_HOOK_PARAMS *p, void *user) {
  gEngineCalls.push_back({s16(reinterpret_cast<intptr_t>(user)), p->cursor, p->list, p->tableId, p->recordIndex,
                          p->record != nullptr});
  return 0;
}

TEST_F(ZebCursorJobs, EngineHooksHearNewRecordsAndEachWriteBeforeItIsAsked) {
  // Builds an entry with table and base left at 0, which doesn't tie it to one of them: the calls
  // below still arrive for this table.
  auto entry = [](s16 kind, u32 field) {
    return ZEB_HOOK{.kind = kind, .tableId = 0, .baseId = 0, .fieldId = field,
                    .user = reinterpret_cast<void *>(intptr_t(kind)), .proc = engine_hook};
  };
  // The second preparing entry asks for one field: whole new records never reach it.
  const ZEB_HOOK hooks[] = {entry(kZEB_HOOK_CURS_MOD, 0), entry(kZEB_HOOK_PREP_DATA, 0),
                            entry(kZEB_HOOK_PREP_DATA, kTitle), entry(kZEB_HOOK_CURS_INS, 0),
                            entry(kZEB_HOOK_CURS_DEL, 0)};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(hooks, u16(std::size(hooks))));
  gEngineCalls.clear();
  Program p;
  ZEB_CURSOR *c = Open(&p);
  EXPECT_FALSE(ZEB_CURS_DELETED_DELETE(c, true)) << "no ids: nothing asked, no hook";
  ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 2, true));
  Fill(c, 0, "a", 1);
  Fill(c, 1, "b", 2);
  ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(c, true));
  ASSERT_TRUE(ZEB_CURS_RECORD_DELETE_BY_ID(c, ZEB_CURS_RECORD_GET_ID(c, 1, 0)));
  ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(c, true));
  // Creating two records gives two preparing calls, each with its record. Insert, modify and
  // delete then give one call apiece, with index 0 and no record, even though the first two cover
  // two records. The order is that of the events, not of the installed entries, and a call from
  // the title entry would make the count too high.
  const struct {
    s16 kind;
    u32 index;
    bool withRecord;
  } expected[] = {{kZEB_HOOK_PREP_DATA, 0, true}, {kZEB_HOOK_PREP_DATA, 1, true}, {kZEB_HOOK_CURS_INS, 0, false},
                  {kZEB_HOOK_CURS_MOD, 0, false}, {kZEB_HOOK_CURS_DEL, 0, false}};
  ASSERT_EQ(gEngineCalls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gEngineCalls[i].kind, expected[i].kind);
    EXPECT_EQ(gEngineCalls[i].cursor, c);
    EXPECT_EQ(gEngineCalls[i].list, 1);
    EXPECT_EQ(gEngineCalls[i].tableId, kClips);
    EXPECT_EQ(gEngineCalls[i].recordIndex, expected[i].index);
    EXPECT_EQ(gEngineCalls[i].withRecord, expected[i].withRecord);
  }
}

// Replaces the engine's text for a number by "#" and the decimal digits, so 12 becomes "#12". It
// answers 1, where the recording hooks answer 0, to say that it supplied the text.
s32 number_as_tag(ZEB_HOOK_PARAMS *p, void *) {
  STR_COPY(p->text, QXP("#"));
  Str255 n;
  NUM_TO_STRING(s32(zeb_get_u32(static_cast<const u8 *>(p->value))), n);
  STR_ADD_MAX(p->text, n, 255);
  return 1;
}

TEST_F(ZebCursorJobs, AQueryReadsAsTextWithTheCursorsOwnValues) {
  const ZEB_HOOK hook{.kind = kZEB_HOOK_FIELD_TO_STRING, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr,
                      .proc = number_as_tag};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  Program p;
  ZEB_CURSOR *c = Open(&p);
  // Set on the cursor's own copy of the field, as the query is turned into text with this cursor.
  // It asks for the hook's text on a field that would otherwise read as a plain number.
  ZEB_CURS_GET_FIELD(c, kNumber)->flags |= kZEB_FIELD_HOOK_TEXT;
  u8 *q = NumberQuery(c, kZEB_QOP_EQUAL, 12);
  Str255 text;
  ZEB_QUERY_TO_STRING(q, c, text);
  // The field's name and the operator come from the engine; the text between the quotes is the
  // hook's.
  EXPECT_EQ(vexa_test::Str(text), "Number = \"#12\"");
  ZEB_QUERY_DISPOSE(&q);
}

// Follows one container field through a write, a read by the same cursor and by another, a failed
// write, a clear, and calls that must be refused.
TEST_F(ZebCursorJobs, ContainerDataIsWrittenAndReadThroughACursor) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 1));
  const std::string data = "forty-odd bytes of a picture, more or less";
  p.heard.clear();
  // Writes to a record that is already stored, in the found set, so no insert or modify call is
  // needed. The one message heard is that the record changed.
  ASSERT_TRUE(ZEB_CURS_CONTAINER_SET_CONTENT(c, 0, kPicture, 0, reinterpret_cast<const u8 *>(data.data()),
                                             u32(data.size()), QXP("Poster"), FOURCC("PICT"), 0, true));
  EXPECT_EQ(p.heard, std::vector<s16>{kZEB_CURS_RECORD_CHANGED});
  // The container's value is a block of fixed size with length, type and name. It can be read
  // without fetching the content itself.
  u8 value[kZEB_CONTAINER_SIZE];
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_INFO(c, 0, kPicture, 0, value));
  EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_LENGTH), data.size());
  EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_TYPE), FOURCC("PICT"));
  EXPECT_EQ(vexa_test::Str(value + kZEB_CONT_NAME), "Poster");
  u8 *back = nullptr;
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_CONTENT(c, 0, kPicture, 0, &back, 0));
  ASSERT_NE(back, nullptr);
  // The content comes back as bare bytes, so the known length is used to build the string.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), data.size()), data);
  MEM_DISPOSE_PTR(&back);
  // Another cursor finds the stored value.
  Program q;
  ZEB_CURSOR *other = Open(&q);
  ASSERT_TRUE(ZEB_CURS_QUERY(other, nullptr, true));
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_INFO(other, 0, kPicture, 0, value));
  EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_LENGTH), data.size());

  // A write that fails leaves the record on the data it had.
  table->readOnly = 1;
  EXPECT_FALSE(ZEB_CURS_CONTAINER_SET_CONTENT(c, 0, kPicture, 0, reinterpret_cast<const u8 *>("x"), 1, nullptr, 0, 0,
                                              true));
  table->readOnly = 0;
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_INFO(c, 0, kPicture, 0, value));
  EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_LENGTH), data.size());

  // No data and no content type: the field's value goes.
  p.heard.clear();
  ASSERT_TRUE(ZEB_CURS_CONTAINER_SET_CONTENT_EXT(c, 0, kPicture, 0, nullptr, 0, nullptr, 0, 0, true, false));
  EXPECT_EQ(p.heard, std::vector<s16>{kZEB_CURS_RECORD_CHANGED}) << "a cleared value is always heard";
  ZEB_FIELD *f = ZEB_CURS_GET_FIELD(c, kPicture);
  const u8 *v = ZEB_CURS_FIELD_GET_PTR(c, 0, kPicture, 0);
  // Right behind the value's bytes lies a flag byte whose lowest bit says that the field has a
  // value. After the clear it must be off.
  EXPECT_FALSE(v[f->size] & 1);
  ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_CONTENT(c, 0, kPicture, 0, &back, 0)) << "nothing to read is no failure";
  EXPECT_EQ(back, nullptr);
  EXPECT_FALSE(ZEB_CURS_CONTAINER_SET_CONTENT(c, 0, kPicture, 0, nullptr, 4, nullptr, 0, 0, true))
      << "a length without data";
  EXPECT_FALSE(ZEB_CURS_CONTAINER_SET_CONTENT(c, 0, kTitle, 0, nullptr, 0, nullptr, 0, 0, true)) << "not a container";
}

}  // namespace

namespace {

TEST_F(ZebCursorJobs, AScanOfConsecutiveSlotsTakesTheCachesNewerRecords) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 12));
  // With a cache, a modified record waits there, newer than the file.
  ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(table, 64 * table->desc.recordSize));
  // Narrows the found set to the one record to be changed, so index 0 is sure to be number 6.
  u8 *q = NumberQuery(c, kZEB_QOP_EQUAL, 6);
  ASSERT_TRUE(ZEB_CURS_QUERY(c, q, true));
  ZEB_QUERY_DISPOSE(&q);
  ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(c, nullptr, 0, false));
  const u8 renamed[] = {7, 'c', 'h', 'a', 'n', 'g', 'e', 'd'};
  ASSERT_TRUE(ZEB_CURS_FIELD_SET_EXTENDED(c, 1, kTitle, 0, renamed, 0, 0));
  ASSERT_TRUE(ZEB_CURS_SELECTION_MODIFY(c, true));
  ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true)) << "every record, read in runs of slots";
  // Twelve titles with "changed" once and "n6" not at all: the scan took the cache's copy in place
  // of the file's, neither missing the record nor giving it twice.
  const std::vector<std::string> titles = Titles(c);
  EXPECT_EQ(titles.size(), 12u);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "changed"), 1);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "n6"), 0);
}

TEST_F(ZebCursorJobs, AppendedRecordsReachTheDiskBeforeAnIndexNamesThem) {
  Program p;
  ZEB_CURSOR *c = Open(&p);
  ASSERT_NO_FATAL_FAILURE(Stock(c, 3));
  // A mark and not a count: it reads 1 after three records.
  EXPECT_EQ(table->recordsUnsynced, 1) << "no flush a record";
  // Saving the index has to bring the records to the disk first. Otherwise an index on the disk
  // could name records that are not there yet if the machine stopped in between.
  ASSERT_TRUE(_ZEB_IDX_SAVE(table->indexes));
  EXPECT_EQ(table->recordsUnsynced, 0);
}

}  // namespace

namespace {

// The cursor owns the query it is running, and its hook disposes the cursor in the middle of that
// run. The call must come back without using the cursor or the block again and must leave no job
// behind.
TEST_F(ZebCursorJobs, AHookThatDisposesItsCursorMidQueryLeavesItsQueryAlone) {
  struct Case {
    const char *what;
    s16 message;
    u32 flags;  // of the cursor's own query
  } cases[] = {{"a waited query", kZEB_CURS_QUERY_STARTED, 0},
               {"a narrowing", kZEB_CURS_FOUND_SET_CHANGED, kZEB_QUERY_NARROW},
               {"a delete by query", kZEB_CURS_QUERY_STARTED, kZEB_QUERY_DELETE}};
  Program stock;
  ZEB_CURSOR *filler = Open(&stock);
  ASSERT_NO_FATAL_FAILURE(Stock(filler, 4));
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Program p;
    ZEB_CURSOR *c = Open(&p);
    // Loads the four records first. The narrowing case needs them, as its message comes only when
    // records are taken out: of 1 to 4, those not above 3 go.
    ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
    ZEB_CURS_SET_QUERY(c, NumberQuery(c, kZEB_QOP_GREATER, 3, k.flags));
    p.disposeOn = k.message;
    p.owner = &c;
    // The answer is left unchecked, since the cursor is gone by the time the call returns. What
    // counts is that it returns, that c is null and that the base has no read job left.
    ZEB_CURS_QUERY(c, nullptr, true);
    EXPECT_EQ(c, nullptr) << "the hook disposed it";
    EXPECT_EQ(base->readJobs.head, nullptr);
  }
}

}  // namespace

namespace {

// The selection holds the record it was given after a waited modify, written or not: its id
// still names the record, and its bytes are the ones the caller set.
TEST_F(ZebCursorJobs, AWaitedModifyLeavesTheSelectionOnItsRecord) {
  struct Case {
    const char *name;
    u32 number;    // the selection's new number; 1 is the stored one
    bool picture;  // a container value changed too
    bool gone;     // the record was deleted meanwhile
  };
  const Case cases[] = {
      {"a changed value", 7, false, false},
      {"nothing changed", 1, false, false},
      {"only a container value, which a modify keeps", 1, true, false},
      {"a record deleted meanwhile", 7, false, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Program p;
    ZEB_CURSOR *c = Open(&p);
    ASSERT_NO_FATAL_FAILURE(Stock(c, 1));
    // Kept from the found set before the copy, to compare with the selection's id after the
    // modify.
    const u32 id = ZEB_CURS_RECORD_GET_ID(c, 0, 0);
    ASSERT_TRUE(ZEB_CURS_RECORD_TO_SELECTION(c, c, 0, false));
    ASSERT_TRUE(ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kNumber, 0, k.number));
    // Changes the last of the four length bytes directly in the selection. The container value
    // then differs from the stored one though no container data was written.
    if (k.picture) ZEB_CURS_FIELD_GET_PTR(c, 1, kPicture, 0)[kZEB_CONT_LENGTH + 3] = 9;
    // Deletes the record through a second cursor, so that c's modify meets an id that is no longer
    // in the table. That cursor is disposed before its Program goes out of scope.
    if (k.gone) {
      Program q;
      ZEB_CURSOR *other = Open(&q);
      ASSERT_TRUE(ZEB_CURS_QUERY(other, nullptr, true));
      ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(other, 0, true));
      ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(other, true));
      ZEB_CURS_DISPOSE(&other);
    }
    // The selection's bytes as they were handed over, including the id at the start, to be
    // compared after the modify.
    const std::vector<u8> given(c->selection.begin(), c->selection.begin() + c->desc.recordSize);
    // Not checked for its answer, as the cases include a modify that writes, some with nothing to
    // write and one whose record is gone. The rule under test is the same for them: one record,
    // same id, same bytes.
    ZEB_CURS_SELECTION_MODIFY(c, true);
    EXPECT_EQ(ZEB_CURS_RECORD_GET_ID(c, 1, 0), id);
    ASSERT_EQ(c->selectionCount, 1u);
    EXPECT_EQ(std::vector<u8>(c->selection.begin(), c->selection.begin() + c->desc.recordSize), given);
    // The next case starts from an empty table.
    ASSERT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
    // Empty in the case where the other cursor deleted the record; then there is nothing to clear
    // away.
    if (ZEB_CURS_RECORD_COUNT(c, 0)) {
      ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(c, 0, true));
      ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(c, true));
    }
    ZEB_CURS_DISPOSE(&c);
  }
}

}  // namespace

namespace {

// The writer's container flags reach the stored value, for a stored record and for a new one
// whose data waits for its insert; the data still reads back.
TEST_F(ZebCursorJobs, AContentWriteKeepsTheWritersFlags) {
  // One way of writing container flags and the value that must be read back, both by the writer
  // and by a second cursor from the stored record.
  struct Case {
    const char *name;
    bool newRecord;
    bool enciphered;
    std::vector<u32> writes;  // the flags of each write, in order
    u32 stored;
  };
  const Case cases[] = {
      {"a file's info bit", false, false, {kZEB_CONT_INFO_FILE}, kZEB_CONT_INFO_FILE},
      {"a rewrite replaces the earlier flags", false, false, {kZEB_CONT_INFO_FILE, 0x4}, 0x4},
      {"a new record's waiting data", true, false, {kZEB_CONT_INFO_FILE}, kZEB_CONT_INFO_FILE},
      {"the scrambled bit is the file's", false, false, {kZEB_CONT_SCRAMBLED | 0x1}, 0x1},
      {"a scrambled table", false, true, {kZEB_CONT_INFO_FILE}, kZEB_CONT_INFO_FILE},
  };
  const std::string data = "a file's spec, more or less";
  const auto *bytes = reinterpret_cast<const u8 *>(data.data());
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The preference and the description's flag are set together, and are set or cleared anew for
    // each case, so the scrambled case doesn't affect one that follows.
    table->prefs.enciphered = k.enciphered ? 1 : 0;
    if (k.enciphered) table->desc.flags |= kZEB_DESC_ENCIPHERED;
    else table->desc.flags &= ~u32(kZEB_DESC_ENCIPHERED);
    Program p;
    ZEB_CURSOR *c = Open(&p);
    // The list the container is written to: the found set for a stored record, the selection for a
    // new one, whose data then waits until the record is inserted.
    u8 sel = 0;
    if (k.newRecord) {
      sel = 1;
      ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
      ASSERT_NO_FATAL_FAILURE(Fill(c, 0, "new", 1));
    } else {
      ASSERT_NO_FATAL_FAILURE(Stock(c, 1));
    }
    // The last write decides. Writing the file bit and then 0x4 must leave 0x4 alone, not the two
    // combined; and of the scrambled bit given together with 0x1, 0x1 is kept.
    for (const u32 flags : k.writes)
      ASSERT_TRUE(ZEB_CURS_CONTAINER_SET_CONTENT(c, sel, kPicture, 0, bytes, u32(data.size()), QXP("Spec"),
                                                 FOURCC("hfs "), flags, true));
    u8 value[kZEB_CONTAINER_SIZE];
    ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_INFO(c, sel, kPicture, 0, value));
    EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_FLAGS), k.stored) << "the writer's value";
    // A new record reaches the table only here. The writer's value was checked before this, so the
    // second cursor's check shows that the flags also survive the insert.
    if (k.newRecord) {
      ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
      ASSERT_TRUE(ZEB_CURS_DATA_DISPOSE(c, 1));
    }
    // The stored record as another reader finds it.
    Program q;
    ZEB_CURSOR *other = Open(&q);
    ASSERT_TRUE(ZEB_CURS_QUERY(other, nullptr, true));
    ASSERT_EQ(ZEB_CURS_RECORD_COUNT(other, 0), 1u);
    ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_INFO(other, 0, kPicture, 0, value));
    EXPECT_EQ(zeb_get_u32(value + kZEB_CONT_FLAGS), k.stored) << "the stored value";
    u8 *back = nullptr;
    ASSERT_TRUE(ZEB_CURS_CONTAINER_GET_CONTENT(other, 0, kPicture, 0, &back, 0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), data.size()), data);
    // Released here, as the content was handed to the test as a block of its own.
    MEM_DISPOSE_PTR(&back);
    // The next case starts from an empty table.
    ASSERT_TRUE(ZEB_CURS_RECORD_DELETE(other, 0, true));
    ASSERT_TRUE(ZEB_CURS_DELETED_DELETE(other, true));
    ZEB_CURS_DISPOSE(&other);
    ZEB_CURS_DISPOSE(&c);
  }
}

}  // namespace
