// Echoes of finished changes to the cursors open on a table, transaction numbering, and the
// view layout of a table with a relation.
#include "zeb_views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zeb_disk.h"
#include "zeb_fixture.h"
#include "zeb_index.h"

namespace {

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kPeople = FOURCC("Peop");

// Every echo as "who:kind:layout:ids".
std::vector<std::string> gEchoes;

// Steps through `count` records lying back to back, `size` bytes each, and joins the id in the
// first four bytes of each with commas: ids 20 and 22 give "20,22". A zero count gives an empty
// string and never touches `records`, which may then be null.
std::string Ids(const u8 *records, u32 count, u32 size) {
  std::string s;
  for (u32 i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(zeb_get_u32(records + size_t(i) * size));
  return s;
}
// Record size the recorder steps by. The echo callbacks are given no size, so a test has to set
// this before its first insert or modify echo; the delete callbacks don't read it.
u32 gSize = 0;

// The first three callbacks serve local cursors and write the cursor's id; the other three serve
// connections and cast the connection pointer to a C string, so a test must register its
// connections as zero-terminated names. The lambdas capture nothing, which lets them convert to
// plain function pointers, and so they can only report through globals.
const ZEB_ECHO_PROCS kRecorder{
    [](u32 id, const u8 *r, u32 n) { gEchoes.push_back("cursor" + std::to_string(id) + ":ins:" + Ids(r, n, gSize)); },
    [](u32 id, const u8 *r, u32 n) { gEchoes.push_back("cursor" + std::to_string(id) + ":mod:" + Ids(r, n, gSize)); },
    [](u32 id, const u32 *, u32 n, u8 cascade) {
      // Delete echoes carry bare ids instead of records, so just their count and the cascade flag
      // are noted.
      gEchoes.push_back("cursor" + std::to_string(id) + ":del:" + std::to_string(n) + ":" + std::to_string(cascade));
    },
    [](void *, void *c, u32, u32, const u8 *r, u32 n, u8 raw) {
      gEchoes.push_back(std::string(static_cast<const char *>(c)) + ":ins:" + std::to_string(raw) + ":" + Ids(r, n, gSize));
    },
    [](void *, void *c, u32, u32, const u8 *r, u32 n, u8 raw) {
      gEchoes.push_back(std::string(static_cast<const char *>(c)) + ":mod:" + std::to_string(raw) + ":" + Ids(r, n, gSize));
    },
    [](void *, void *c, u32, u32, const u32 *, u32 n, u8 cascade) {
      gEchoes.push_back(std::string(static_cast<const char *>(c)) + ":del:" + std::to_string(n) + ":" + std::to_string(cascade));
    },
};

class ZebViews : public zeb_test::ZebTest {
 protected:
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    // The list is a global that outlives each test, so echoes left by the one before have to go
    // before the recorder is installed.
    gEchoes.clear();
    ZEB_ECHO_INSTALL(&kRecorder);
  }
  void TearDown() override {
    // The recorder comes out before the base fixture tears down, so nothing done there can add
    // echoes.
    ZEB_ECHO_INSTALL(nullptr);
    zeb_test::ZebTest::TearDown();
  }
};

// Builds zeroed records in one block, each with only its id filled in, in the layout that Ids
// reads back.
std::vector<u8> Records(std::initializer_list<u32> ids, u32 size) {
  std::vector<u8> r(ids.size() * size, 0);
  size_t i = 0;
  for (u32 id : ids) zeb_put_u32(&r[i++ * size], id);
  return r;
}

TEST_F(ZebViews, EachConnectionGetsOneEchoPerLayoutAndLocalCursorsTheirOwn) {
  ZEB_BASE *b = zeb_test::NewBase("Main", 1);
  ZEB_DESC d;
  zeb_test::MakeDesc(&d, "Clips", kClips, {});
  ZEB_TABLE *t = zeb_test::AddTable(b, &d);
  gSize = t->desc.recordSize;
  char one[] = "one", two[] = "two";
  // The connection pointer decides how an entry is echoed: entries 1 to 4 share `one`, 5 and 6
  // belong to `two`, and 7 to 9 have null, which makes them local cursors. Entry 6 is open on
  // another table and must stay silent throughout.
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 1, kClips, one, nullptr, 0, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 2, kClips, one, nullptr, 0, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 3, kClips, one, nullptr, kZEB_OPEN_CURSOR_RAW, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 4, kClips, one, nullptr, kZEB_OPEN_CURSOR_NO_ECHOES, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 5, kClips, two, nullptr, 0, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 6, FOURCC("Othr"), two, nullptr, 0, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 7, kClips, nullptr, nullptr, 0, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 8, kClips, nullptr, nullptr, kZEB_OPEN_CURSOR_RAW, nullptr));
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_ADD(b, 9, kClips, nullptr, nullptr, kZEB_OPEN_CURSOR_NO_ECHOES, nullptr));
  EXPECT_EQ(b->openCursorCount, 9u);

  const std::vector<u8> two_ = Records({10, 11}, gSize);
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_TELL_INS(b, kClips, two_.data(), 2));
  // The order is part of the check: the view layout goes out first, to connections and then to
  // local cursors, and the raw layout follows in the same way.
  EXPECT_EQ(gEchoes, (std::vector<std::string>{"one:ins:0:10,11", "two:ins:0:10,11", "cursor7:ins:10,11",
                                                "one:ins:1:10,11", "cursor8:ins:10,11"}))
      << "cursors 1 and 2 share an echo, 3 has its own layout, 4 and 9 take none";

  // The first entry of a connection is closed and not yet purged: the next one sends.
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_DEL(b, 1, one));
  EXPECT_FALSE(_ZEB_BASE_OPEN_CURSOR_DEL(b, 1, two)) << "cursor 1 is not of that connection";
  gEchoes.clear();
  // The record without an id sits in the middle on purpose. Ids reads consecutive records, so
  // "20,22" shows that the echo closes the gap and passes a count of 2, not 3.
  const std::vector<u8> three = Records({20, kZEB_NO_RECORD, 22}, gSize);
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_TELL_MOD(b, kClips, three.data(), 3));
  EXPECT_EQ(gEchoes, (std::vector<std::string>{"one:mod:0:20,22", "two:mod:0:20,22", "cursor7:mod:20,22",
                                                "one:mod:1:20,22", "cursor8:mod:20,22"}));

  gEchoes.clear();
  const u32 ids[] = {10, 11, 20};
  // Connection `one` still has cursor 2 on the view layout and cursor 3 on the raw one, yet a
  // single echo is expected for it, since ids look the same in both.
  ASSERT_TRUE(_ZEB_BASE_OPEN_CURSOR_TELL_DEL(b, kClips, ids, 3, 1));
  EXPECT_EQ(gEchoes, (std::vector<std::string>{"one:del:3:1", "two:del:3:1", "cursor7:del:3:1", "cursor8:del:3:1"}))
      << "one delete echo per connection whatever the layout";

  gEchoes.clear();
  const std::vector<u8> failed = Records({kZEB_NO_RECORD}, gSize);
  // With every record failed there is nothing to send, and that still counts as success.
  EXPECT_TRUE(_ZEB_BASE_OPEN_CURSOR_TELL_MOD(b, kClips, failed.data(), 1));
  EXPECT_TRUE(gEchoes.empty());
  EXPECT_FALSE(_ZEB_BASE_OPEN_CURSOR_TELL_INS(b, FOURCC("Gone"), two_.data(), 2));
  EXPECT_FALSE(_ZEB_BASE_OPEN_CURSOR_TELL_MOD(b, FOURCC("Gone"), two_.data(), 2));
  // For a table the base doesn't have, a delete succeeds where insert and modify fail.
  EXPECT_TRUE(_ZEB_BASE_OPEN_CURSOR_TELL_DEL(b, FOURCC("Gone"), ids, 3, 0));
  EXPECT_TRUE(_ZEB_BASE_OPEN_CURSOR_TELL_INS(b, kClips, nullptr, 0));
  EXPECT_FALSE(_ZEB_BASE_OPEN_CURSOR_TELL_DEL(nullptr, kClips, ids, 3, 0));

  // The purge waits for an echo to end.
  b->echoInProgress = 1;
  // The closed entry of cursor 1 is still counted, so the total stays at 9 while an echo runs and
  // drops to 8 at the first idle call after it.
  _ZEB_BASE_IDLE(b);
  EXPECT_EQ(b->openCursorCount, 9u);
  b->echoInProgress = 0;
  _ZEB_BASE_IDLE(b);
  EXPECT_EQ(b->openCursorCount, 8u);
  EXPECT_EQ(b->purgePending, 0);
}

TEST_F(ZebViews, TransactionNumbersRunTo4294967293AndStartAgainAt1) {
  ZEB_BASE *b = zeb_test::NewBase("Main", 1);
  // Static, so that the lambda can count without a capture and still be passed as a function
  // pointer.
  static int calls = 0;
  auto cb = [](ZEB_TRANSACTION *, s16, void *) -> s32 { return ++calls; };
  EXPECT_EQ(ZEB_BASE_TRANSACTION_REQUEST(1, cb, nullptr, 0), 1u);
  // 0xFFFFFFFC is 4294967292, so the next request takes the highest number, 4294967293, and the
  // one after wraps to 1. It can't wrap to 0, which is the result for a failed request.
  b->lastTransaction = 0xFFFFFFFC;
  EXPECT_EQ(ZEB_BASE_TRANSACTION_REQUEST(1, cb, nullptr, 0), 4294967293u);
  EXPECT_EQ(ZEB_BASE_TRANSACTION_REQUEST(1, cb, nullptr, 4), 1u);
  EXPECT_EQ(b->queuedTransactions, 3u);
  EXPECT_EQ(ZEB_BASE_TRANSACTION_REQUEST(99, cb, nullptr, 0), 0u) << "no such base";
  ZEB_BASE_TRANSACTION_END(1, 4294967293u);
  EXPECT_EQ(b->queuedTransactions, 2u);
  EXPECT_EQ(calls, 0) << "a queued request ends without its callback";
  // A number that isn't queued is ignored and the count stays as it was.
  ZEB_BASE_TRANSACTION_END(1, 12345);
  EXPECT_EQ(b->queuedTransactions, 2u);
  // The current one is only marked: the job engine ends it.
  ZEB_TRANSACTION *current = b->transactions;
  // Moves a request from the queue to the current slot by hand, as if it had been started. Both
  // requests left are numbered 1, the first one and the wrapped one, so the number ended below is
  // the same whichever heads the list.
  MEM_LLD_UNLINK(current, &b->transactions);
  b->currentTransaction = current;
  ZEB_BASE_TRANSACTION_END(1, current->number);
  EXPECT_EQ(current->ended, 1);
  // The peak keeps the highest count reached, 3, although requests have ended since.
  EXPECT_EQ(b->queuedTransactionsPeak, 3u);
}

// People: head, a name (str31, indexed). Clips stored: head, an owner id; viewed: head, the
// owner's id and name.
class ZebRelation : public ZebViews {
 protected:
  ZEB_TABLE *people = nullptr, *clips = nullptr;
  void SetUp() override {
    ZebViews::SetUp();
    ZEB_BASE *b = zeb_test::NewBase("Main", 1);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "People", kPeople, {{FOURCC("Name"), "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED}});
    people = zeb_test::AddTable(b, &d);
    // Two indexes for the two directions: the id index lets a stored id be turned into a name, the
    // name index lets a name be turned back into an id. Both must hold the same position `n` for a
    // record.
    ZEB_INDEX *ids = _ZEB_IDX_CREATE_EXT(people, &people->desc.fields[0], false, true);
    ZEB_INDEX *names = _ZEB_IDX_CREATE_EXT(people, &people->desc.fields[1], false, true);
    ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(people, 10 * people->desc.recordSize));
    people->recordBuffer = static_cast<u8 *>(MEM_NEW_PTR(people->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    const struct {
      u32 id;
      const char *name;
    } rows[] = {{100, "Ann"}, {101, "Bob"}, {102, "Ann"}};
    for (u32 n = 0; n < 3; ++n) {
      std::vector<u8> r(people->desc.recordSize, 0);
      zeb_put_u32(&r[0], rows[n].id);
      // Bytes 0 to 24 are the head. The name follows as a length byte at 25 and up to 31
      // characters from 26, and the byte after it, at 57, marks the value as present.
      r[24] = 1;
      r[25] = u8(std::strlen(rows[n].name));
      std::memcpy(&r[26], rows[n].name, r[25]);
      r[25 + 32] = 1;
      ASSERT_TRUE(_ZEB_DISK_CACHE_ADD_RECORD(people, r.data(), n, false));
      ASSERT_EQ(_ZEB_IDX_INSERT(ids, r.data(), n, true), 1);
      ASSERT_EQ(_ZEB_IDX_INSERT(names, r.data(), n, true), 1);
    }
    zeb_test::MakeDesc(&d, "Clips", kClips, {{FOURCC("Ownr"), "Owner", kZEB_TYPE_RELATION, 0, 0}});
    clips = zeb_test::AddTable(b, &d);
    clips->desc.flags |= kZEB_DESC_VIEW;
    _ZEB_BASE_DESC_CLEAR(&clips->view);
    // The filler takes bytes 25 to 28, where the view keeps the owner's id, so that the name
    // starts at 29.
    zeb_test::MakeDesc(&clips->view, "Clips", kClips,
                       {{FOURCC("OwId"), "Owner id", kZEB_TYPE_ULONG, 3, 0},
                        {FOURCC("Ownr"), "Owner", kZEB_TYPE_STR31, 0, kZEB_FIELD_RELATION_ID}});
    // The id filler is not a field of the stored layout: the owner's view field is field 1.
    clips->view.fields[1] = clips->view.fields[2];
    clips->view.fieldCount = 2;
    ZEB_FIELD &v = clips->view.fields[1];
    ASSERT_EQ(v.offset, 29u);
    // Ties the view field to the people table of base 1: the stored id is matched against the
    // record id there, and the name is the value shown.
    v.relTable = kPeople;
    v.relMarker = kZEB_FIELD_ID_RECORD;
    v.relField = FOURCC("Name");
    v.relBase = 1;
  }
};

TEST_F(ZebRelation, RawToViewShowsTheRelatedValueWithItsIdOrAnAbsentValue) {
  const u32 rs = clips->desc.recordSize, vs = clips->view.recordSize;
  struct {
    u32 stored;
    u8 present;
    std::string name;
    u32 idInFront;
  } cases[] = {{101, 1, "Bob", 101}, {kZEB_NO_RECORD, 1, "", kZEB_NO_RECORD}, {555, 1, "", kZEB_NO_RECORD},
               {100, 0, "", kZEB_NO_RECORD}};
  for (auto &c : cases) {
    std::vector<u8> raw(rs, 0);
    zeb_put_u32(&raw[0], 7);
    raw[24] = 1;
    zeb_put_u32(&raw[25], c.stored);
    raw[29] = c.present;
    // Starts as null and is filled in by the conversion; the block is then the caller's to dispose
    // of.
    u8 *view = nullptr;
    ASSERT_TRUE(_ZEB_BASE_RAW_TO_VIEW(clips, raw.data(), &view, 1));
    EXPECT_EQ(zeb_get_u32(view), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(view + 30), view[29]), c.name) << c.stored;
    EXPECT_EQ(view[29 + 32] & 1, c.name.empty() ? 0 : 1);
    EXPECT_EQ(zeb_get_u32(view + 25), c.idInFront);
    MEM_DISPOSE_PTR(&view);
    (void)vs;
  }
}

TEST_F(ZebRelation, ViewToRawStoresTheIdOfTheFirstRecordWithTheValue) {
  const u32 vs = clips->view.recordSize;
  struct {
    const char *name;
    u8 present;
    u32 id;
    u8 storedPresent;
  } cases[] = {{"Ann", 1, 100, 1}, {"Bob", 1, 101, 1}, {"Zoe", 1, 0, 0}, {"Ann", 0, 0, 0}};
  for (auto &c : cases) {
    std::vector<u8> view(vs, 0);
    zeb_put_u32(&view[0], 7);
    view[24] = 1;
    zeb_put_u32(&view[25], 999);  // the id in front is not used
    view[29] = u8(std::strlen(c.name));
    std::memcpy(&view[30], c.name, view[29]);
    view[29 + 32] = c.present;
    u8 *raw = nullptr;
    ASSERT_TRUE(_ZEB_BASE_VIEW_TO_RAW(clips, view.data(), &raw, 1));
    EXPECT_EQ(zeb_get_u32(raw + 25), c.id) << c.name;
    EXPECT_EQ(raw[29] & 1, c.storedPresent);
    MEM_DISPOSE_PTR(&raw);
  }
  // Without relations both ways are plain copies.
  clips->desc.flags &= ~kZEB_DESC_VIEW;
  // With the view flag cleared, two records must come back byte for byte, still in a new block
  // that has to be disposed of.
  const std::vector<u8> r = Records({1, 2}, clips->desc.recordSize);
  u8 *copy = nullptr;
  ASSERT_TRUE(_ZEB_BASE_RAW_TO_VIEW(clips, r.data(), &copy, 2));
  EXPECT_EQ(std::memcmp(copy, r.data(), r.size()), 0);
  MEM_DISPOSE_PTR(&copy);
}

}  // namespace
