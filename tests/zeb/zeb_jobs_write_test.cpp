// Insert, modify and delete jobs: random batches checked against a scan of the record file
// after every batch, unique keys made unique or marked, rollbacks of a failed index update,
// and cascading deletes along relation fields, cycles included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "test_support.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_faulty_files.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");   // str31, indexed
constexpr u32 kNumber = FOURCC("Numb");  // u32, indexed, unique
constexpr u32 kSize = FOURCC("Size");    // s32
constexpr u32 kParent = FOURCC("Pare");  // relation to a clip, indexed
// head 24+1, title 32+1 at 25, number 4+1 at 58, size 4+1 at 63, parent 4+1 at 68: 73 bytes
constexpr u32 kRecordSize = 73;
constexpr u32 kTitleAt = 25, kNumberAt = 58, kSizeAt = 63, kParentAt = 68;

struct Values {
  bool numberSet = false;
  u32 number = 0;
  bool titleSet = false, sizeSet = false, parentSet = false;
  std::string title;
  s32 size = 0;
  u32 parent = 0;
  bool operator==(const Values &) const = default;
};

// Values with a number, and a title when one is given.
Values Has(u32 number, const char *title = nullptr) {
  Values v;
  v.numberSet = true;
  v.number = number;
  if (title) {
    v.titleSet = true;
    v.title = title;
  }
  return v;
}
Values Titled(const char *title) {
  Values v;
  v.titleSet = true;
  v.title = title;
  return v;
}

std::vector<u8> Rec(u32 id, const Values &v) {
  std::vector<u8> r(kRecordSize, 0);
  zeb_put_u32(&r[0], id);
  r[24] = 1;
  zeb_put_u32(&r[kNumberAt], v.number);
  r[kNumberAt + 4] = v.numberSet;
  r[kTitleAt] = u8(v.title.size());
  std::memcpy(&r[kTitleAt + 1], v.title.data(), v.title.size());
  r[kTitleAt + 32] = v.titleSet;
  zeb_put_u32(&r[kSizeAt], u32(v.size));
  r[kSizeAt + 4] = v.sizeSet;
  zeb_put_u32(&r[kParentAt], v.parent);
  r[kParentAt + 4] = v.parentSet;
  return r;
}

Values Read(const u8 *r) {
  Values v;
  v.numberSet = r[kNumberAt + 4] & 1;
  v.number = v.numberSet ? zeb_get_u32(r + kNumberAt) : 0;
  v.titleSet = r[kTitleAt + 32] & 1;
  if (v.titleSet) v.title.assign(reinterpret_cast<const char *>(r + kTitleAt + 1), std::min<u8>(r[kTitleAt], 31));
  v.sizeSet = r[kSizeAt + 4] & 1;
  v.size = v.sizeSet ? s32(zeb_get_u32(r + kSizeAt)) : 0;
  v.parentSet = r[kParentAt + 4] & 1;
  v.parent = v.parentSet ? zeb_get_u32(r + kParentAt) : 0;
  return v;
}

ZEB_INDEX *next(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }
u32 IdOf(const std::vector<u8> &r) { return zeb_get_u32(r.data()); }

class ZebWriteJobs : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    MakeTable();
  }
  void TearDown() override {
    zeb_test::FaultyFiles::Remove();
    zeb_test::ZebTest::TearDown();
  }

  void MakeTable() {
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                        {kNumber, "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_UNIQUE},
                        {kSize, "Size", kZEB_TYPE_LONG, 0, 0},
                        {kParent, "Parent", kZEB_TYPE_RELATION, 0, kZEB_FIELD_INDEXED}});
    ASSERT_EQ(d.recordSize, kRecordSize);
    ZEB_FIELD &parent = d.fields[4];
    parent.relTable = kClips;
    parent.relMarker = kZEB_FIELD_ID_RECORD;
    parent.relField = kZEB_FIELD_ID_RECORD;
    zeb_test::OpenBaseWithTable(dir / "Main", "Main", &d, &base, &table);
  }
  void Reopen() {
    ZEB_BASE_CLOSE(&base);
    zeb_test::OpenBase(dir / "Main", "Main", kClips, &base, &table);
  }
  // Every index holds the keys of the live records that have them, each with its record's
  // number, and nothing else.
  void IndexesAgreeWithTheRecords() {
    ASSERT_NE(table, nullptr);
    for (ZEB_INDEX *x = table->indexes; x; x = next(x)) {
      SCOPED_TRACE(std::string(reinterpret_cast<const char *>(x->field.name + 1), x->field.name[0]));
      // The record-id index keeps the whole head as its key and orders by the id alone.
      const u32 size = x->field.size, compared = x->field.offset == 0 ? 4 : size;
      std::multiset<std::pair<std::vector<u8>, u32>> want, have;
      std::vector<u8> r(kRecordSize);
      for (u32 n = 0; n < table->recordCount; ++n) {
        ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data())) << n;
        const bool live = !(zeb_get_u32(&r[4]) & kZEB_REC_DELETED) && (r[24] & kZEB_VALUE_SET);
        if (live && (r[x->field.offset + size] & kZEB_VALUE_SET))
          want.insert({std::vector<u8>(&r[x->field.offset], &r[x->field.offset] + compared), n});
      }
      const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(x);
      u32 block = 0, position = 0, id = 0, n = 0;
      size_t k = 0;
      for (bool more = ZEB_IDX_WALK_FIRST(x, &block, &position, &id, &n); more && (k + 1) * size <= keys.size();
           more = ZEB_IDX_WALK_FORWARD(x, &block, &position, &id, &n), ++k)
        have.insert({std::vector<u8>(&keys[k * size], &keys[k * size] + compared), n});
      EXPECT_EQ(k * size, keys.size()) << "a walk passes every key";
      EXPECT_EQ(have, want);
    }
  }

  // Runs a write job of the kind over the records (stored layout, the test's buffer, which
  // the job writes the ids and marks into) or the ids.
  s32 Run(s16 kind, std::vector<std::vector<u8>> *records, std::vector<u32> ids = {}, u32 state = 0) {
    std::vector<u8> block;
    if (records)
      for (const auto &r : *records) block.insert(block.end(), r.begin(), r.end());
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kind);
    EXPECT_NE(j, nullptr);
    if (!j) return -1;
    j->raw = 1;
    j->state |= state;
    j->records = block.empty() ? nullptr : block.data();
    j->recordCount = records ? records->size() : 0;
    j->ids = std::move(ids);
    const s32 result = _ZEB_JOB_EXECUTE_SYNC(j);
    // Let the cascaded jobs the delete queued run too.
    while (base->writeJobs.head) _ZEB_JOB_EXECUTE_SYNC(base->writeJobs.head);
    if (records)
      for (size_t i = 0; i < records->size(); ++i)
        std::copy_n(block.begin() + std::ptrdiff_t(i * kRecordSize), kRecordSize, (*records)[i].begin());
    return result;
  }

  // The live records by id, read slot by slot from the file; the free list (when asked) and
  // every index must agree with them.
  std::map<u32, Values> Scan(bool freeList = true) {
    std::map<u32, Values> out;
    std::map<u32, u32> numberOf;
    std::set<u32> freeSlots;
    std::vector<u8> r(kRecordSize);
    for (u32 n = 0; n < table->recordCount; ++n) {
      EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
      if (zeb_get_u32(&r[4]) & kZEB_REC_DELETED) {
        freeSlots.insert(n);
        continue;
      }
      EXPECT_FALSE(out.count(IdOf(r))) << "id twice: " << IdOf(r);
      out[IdOf(r)] = Read(r.data());
      numberOf[IdOf(r)] = n;
    }
    if (freeList) {
      const std::vector<u32> list = _ZEB_DISK_FREE_LIST(table);
      EXPECT_EQ(std::set<u32>(list.begin(), list.end()), freeSlots);
      EXPECT_EQ(list.size(), freeSlots.size());
    }
    for (ZEB_INDEX *x = table->indexes; x; x = next(x)) {
      u32 expected = 0;
      for (const auto &[id, n] : numberOf) {
        EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
        if (!(r[x->field.offset + x->field.size] & 1)) continue;
        ++expected;
        u32 b = 0, p = 0;
        EXPECT_TRUE(_ZEB_IDX_FIND_WITH_RECORD(x, r.data(), n, &b, &p)) << "index " << x->field.id << " id " << id;
      }
      EXPECT_EQ(_ZEB_IDX_COUNT(x), expected) << "index " << x->field.id;
    }
    return out;
  }
};

std::string Word(std::mt19937 &rng) {
  static const char *const kWords[] = {"news", "sport", "weather", "late news", "x"};
  return kWords[rng() % 5];
}

Values RandomValues(std::mt19937 &rng) {
  Values v;
  v.numberSet = rng() % 5 != 0;
  if (v.numberSet) v.number = rng() % 40;
  v.titleSet = rng() % 4 != 0;
  if (v.titleSet) v.title = Word(rng);
  v.sizeSet = rng() % 2;
  if (v.sizeSet) v.size = s32(rng() % 1000) - 500;
  return v;
}

bool NumberTaken(const std::map<u32, Values> &live, u32 number, u32 except) {
  for (const auto &[id, v] : live)
    if (id != except && v.numberSet && v.number == number) return true;
  return false;
}

TEST_F(ZebWriteJobs, RandomBatchesKeepFileFreeListAndIndexesInStepWithAScan) {
  std::mt19937 rng(63);
  std::map<u32, Values> model;
  for (int batch = 0; batch < 120; ++batch) {
    SCOPED_TRACE(batch);
    const int kind = batch < 10 ? 0 : int(rng() % 3);
    const size_t count = 1 + rng() % 5;
    if (kind == 0) {
      std::vector<std::vector<u8>> recs;
      std::vector<Values> vals;
      for (size_t i = 0; i < count; ++i) {
        vals.push_back(RandomValues(rng));
        recs.push_back(Rec(0, vals.back()));
      }
      EXPECT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
      for (size_t i = 0; i < count; ++i) {
        // A number already there cannot be made unique: the record is refused.
        const bool clash = vals[i].numberSet && NumberTaken(model, vals[i].number, kZEB_NO_RECORD);
        EXPECT_EQ(IdOf(recs[i]) == kZEB_NO_RECORD, clash) << i;
        if (!clash) model[IdOf(recs[i])] = vals[i];
      }
    } else if (kind == 1) {
      std::vector<u32> ids;
      for (const auto &[id, v] : model) ids.push_back(id);
      std::shuffle(ids.begin(), ids.end(), rng);
      ids.resize(std::min(ids.size(), count));
      ids.push_back(0x7FFF0000u + u32(batch));  // not there
      std::sort(ids.begin(), ids.end());
      std::vector<std::vector<u8>> recs;
      std::vector<Values> wanted;
      for (const u32 id : ids) {
        const Values old = model.count(id) ? model[id] : Values{};
        Values v = RandomValues(rng);
        std::vector<u8> r = Rec(id, v);
        // Some fields are not given: the stored value stays.
        if (rng() % 3 == 0) {
          v.titleSet = old.titleSet;
          v.title = old.title;
          r[kTitleAt + 32] = 0x2;
        }
        if (rng() % 3 == 0) {
          v.sizeSet = old.sizeSet;
          v.size = old.size;
          r[kSizeAt + 4] = 0x2;
        }
        recs.push_back(r);
        wanted.push_back(v);
      }
      EXPECT_EQ(Run(kZEB_JOB_MODIFY, &recs), 1);
      for (size_t i = 0; i < ids.size(); ++i) {
        if (!model.count(ids[i])) continue;
        const Values &v = wanted[i];
        // A number another record has is a unique violation: the record is rolled back.
        if (v.numberSet && NumberTaken(model, v.number, ids[i])) continue;
        model[ids[i]] = v;
      }
    } else {
      std::vector<u32> ids;
      for (const auto &[id, v] : model)
        if (rng() % 4 == 0 && ids.size() < count) ids.push_back(id);
      ids.push_back(0x7FFF0000u + u32(batch));
      EXPECT_EQ(Run(kZEB_JOB_DELETE, nullptr, ids), 1);
      for (const u32 id : ids) model.erase(id);
    }
    ASSERT_EQ(Scan(), model);
  }
  EXPECT_GT(model.size(), 5u);
}

TEST_F(ZebWriteJobs, UniqueKeysAreMadeUniqueOrMarked) {
  // The record-id index is unique: an id given twice gets a new one the second time.
  std::vector<std::vector<u8>> recs = {Rec(7, Titled("a")),
                                       Rec(7, Titled("b"))};
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  EXPECT_EQ(IdOf(recs[0]), 7u);
  EXPECT_NE(IdOf(recs[1]), 7u);
  EXPECT_NE(IdOf(recs[1]), kZEB_NO_RECORD);
  // With marking, a second equal number is refused and flagged.
  recs = {Rec(0, Has(5)), Rec(0, Has(5))};
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs, {}, kZEB_JOB_STATE_MARK_DUPLICATES), 1);
  EXPECT_NE(IdOf(recs[0]), kZEB_NO_RECORD);
  EXPECT_EQ(IdOf(recs[1]), kZEB_NO_RECORD);
  EXPECT_TRUE(zeb_get_u32(&recs[1][4]) & kZEB_REC_UNIQUE_CLASH);
  const std::map<u32, Values> live = Scan();
  EXPECT_EQ(live.size(), 3u);
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const auto &m) { return m.code < 0; }));
}

// A test hook puts an entry of the record's number into the unique index just before the
// insert: the index insert fails and the record goes again from file and indexes.
u32 gInjectNumber = 0;
s32 inject_clash(ZEB_HOOK_PARAMS *p, void *user) {
  auto *t = static_cast<ZEB_TABLE *>(user);
  std::vector<u8> other = Rec(999, Has(gInjectNumber));
  _ZEB_IDX_INSERT(_ZEB_BASE_TABLE_FIND_INDEX(t, kNumber), other.data(), 4000, true);
  (void)p;
  return 0;
}

TEST_F(ZebWriteJobs, AnInsertWhoseIndexUpdateFailsIsRolledBack) {
  std::vector<std::vector<u8>> recs = {Rec(0, Has(1, "a"))};
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  const std::map<u32, Values> before = Scan();
  const ZEB_HOOK hook{.kind = kZEB_HOOK_INSERT_INTERCEPT, .tableId = 0, .baseId = 0, .fieldId = 0, .user = table,
                      .proc = inject_clash};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  gInjectNumber = 2;
  recs = {Rec(0, Has(2, "b"))};
  EXPECT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  EXPECT_EQ(IdOf(recs[0]), kZEB_NO_RECORD) << "no echo for a record not written";
  ZEB_HOOKS_INSTALL(nullptr, 0);
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const auto &m) { return m.text == "[JOB] Index insert failed, (Rolledback)"; }));
  // Take the injected entry out again: what is left must be the table of before.
  std::vector<u8> other = Rec(999, Has(2));
  EXPECT_TRUE(_ZEB_IDX_DELETE(_ZEB_BASE_TABLE_FIND_INDEX(table, kNumber), other.data(), 4000, true));
  EXPECT_EQ(Scan(), before);
  // The freed slot is taken by the next insert.
  recs = {Rec(0, Has(3))};
  EXPECT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  EXPECT_EQ(Scan().size(), 2u);
}

TEST_F(ZebWriteJobs, AModifyWhoseLaterIndexFailsRevertsTheEarlierOnes) {
  std::vector<std::vector<u8>> recs = {Rec(0, Has(1, "a")),
                                       Rec(0, Has(2, "b"))};
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  const u32 first = IdOf(recs[0]);
  const std::map<u32, Values> before = Scan();
  // The title index takes the change first, then the number clashes: the title goes back.
  std::vector<std::vector<u8>> change = {Rec(first, Has(2, "z"))};
  EXPECT_EQ(Run(kZEB_JOB_MODIFY, &change), 1);
  EXPECT_EQ(IdOf(change[0]), kZEB_NO_RECORD);
  EXPECT_EQ(Scan(), before);
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const auto &m) { return m.text == "[JOB] Index Modify failed (rollingback...)"; }));
}

TEST_F(ZebWriteJobs, AModifyThatChangesNothingWritesNothing) {
  std::vector<std::vector<u8>> recs = {Rec(0, Has(1, "a"))};
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  const u32 id = IdOf(recs[0]);
  static int calls = 0;
  calls = 0;
  const ZEB_HOOK hook{.kind = kZEB_HOOK_MODIFY_RECORD_DONE, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr,
                      .proc = [](ZEB_HOOK_PARAMS *, void *) -> s32 {
                        ++calls;
                        return 0;
                      }};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  std::vector<std::vector<u8>> same = {Rec(id, Has(1, "a"))};
  EXPECT_EQ(Run(kZEB_JOB_MODIFY, &same), 1);
  EXPECT_EQ(IdOf(same[0]), kZEB_NO_RECORD);
  EXPECT_EQ(calls, 0);
  // Clearing a value is a change even when its bytes stay.
  std::vector<std::vector<u8>> cleared = {Rec(id, Has(1))};
  EXPECT_EQ(Run(kZEB_JOB_MODIFY, &cleared), 1);
  EXPECT_EQ(IdOf(cleared[0]), id);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Scan().at(id).titleSet);
}

// Refuses the delete of one record id.
u32 gRefused = 0;
s32 refuse_one(ZEB_HOOK_PARAMS *p, void *) { return p->recordId == gRefused ? 1 : 0; }

TEST_F(ZebWriteJobs, DeletesCascadeAlongRelationsAndACycleEnds) {
  // a <- b <- c, d <- e, and the cycle f <- g <- f.
  std::vector<std::vector<u8>> recs;
  for (u32 id = 1; id <= 7; ++id) recs.push_back(Rec(id, {}));
  auto parent = [&](u32 child, u32 of) {
    std::vector<u8> &r = recs[child - 1];
    zeb_put_u32(&r[kParentAt], of);
    r[kParentAt + 4] = 1;
  };
  parent(2, 1);
  parent(3, 2);
  parent(5, 4);
  parent(6, 7);
  parent(7, 6);
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  ASSERT_EQ(Scan().size(), 7u);
  EXPECT_EQ(Run(kZEB_JOB_DELETE, nullptr, {1}), 1);
  std::map<u32, Values> live = Scan();
  EXPECT_EQ(std::vector<u32>({4, 5, 6, 7}), [&] {
    std::vector<u32> ids;
    for (const auto &[id, v] : live) ids.push_back(id);
    return ids;
  }());
  EXPECT_EQ(Run(kZEB_JOB_DELETE, nullptr, {6}), 1);
  EXPECT_EQ(Scan().size(), 2u);
  // A refused cascaded record cancels the delete of its id only.
  gRefused = 5;
  const ZEB_HOOK hook{.kind = kZEB_HOOK_DELETE_INTERCEPT, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr,
                      .proc = refuse_one};
  ASSERT_TRUE(ZEB_HOOKS_INSTALL(&hook, 1));
  recs = {Rec(8, {})};
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  EXPECT_EQ(Run(kZEB_JOB_DELETE, nullptr, {4, 8}), 1);
  live = Scan();
  EXPECT_EQ(live.size(), 2u);
  EXPECT_TRUE(live.count(4) && live.count(5));
  const auto messages = zeb_test::Messages();
  EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const auto &m) { return m.code < 0; }));
}

TEST_F(ZebWriteJobs, ARecordChangedTwiceInOneModifyEndsAsTheSecondChangeSays) {
  std::vector<std::vector<u8>> recs;
  for (u32 k = 1; k <= 6; ++k) recs.push_back(Rec(k, Has(k, "old")));
  ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
  // Slots read one after another, the last twice: its second read follows its first write.
  std::vector<std::vector<u8>> changes = {Rec(1, Has(1, "one")), Rec(2, Has(2, "two")), Rec(3, Has(3, "first")),
                                          Rec(3, Has(30, "second"))};
  ASSERT_EQ(Run(kZEB_JOB_MODIFY, &changes), 1);
  const std::map<u32, Values> live = Scan();
  EXPECT_EQ(live.at(1), Has(1, "one"));
  EXPECT_EQ(live.at(3), Has(30, "second"));
  EXPECT_EQ(live.at(4), Has(4, "old"));
  Reopen();
  EXPECT_EQ(Scan(), live);
}

TEST_F(ZebWriteJobs, AReadOnlyBaseRefusesWrites) {
  base->readOnly = 1;
  std::vector<std::vector<u8>> recs = {Rec(0, {})};
  EXPECT_EQ(Run(kZEB_JOB_INSERT, &recs), 0);
  EXPECT_EQ(Run(kZEB_JOB_MODIFY, &recs), 0);
  EXPECT_EQ(Run(kZEB_JOB_DELETE, nullptr, {1}), 0);
  base->readOnly = 0;
  EXPECT_TRUE(Scan().empty());
}

// Saves every index of the table after the job's third record, as the idle pass may between
// two records of a job.
ZEB_TABLE *gSavedTable = nullptr;
int gRecordsDone = 0;
s32 save_indexes(ZEB_HOOK_PARAMS *, void *) {
  if (++gRecordsDone == 3)
    for (ZEB_INDEX *x = gSavedTable->indexes; x; x = next(x)) _ZEB_IDX_SAVE(x);
  return 0;
}

// A modify and a delete of a run of adjacent slots (and one slot apart) write their records
// together. A crash or a power cut at any write, or one failed write, loses nothing: each
// record is as it was or as the job made it, a committed job's changes are all there, and the
// table reopens with its free list and indexes in step, also when the indexes were saved
// between two records.
TEST_F(ZebWriteJobs, GatheredWritesSurviveACrashOrAFailedWriteAtAnyPoint) {
  struct Case {
    const char *name;
    s16 kind;
    s16 savingHook;  // 0: none
  };
  const Case cases[] = {
      {.name = "modify", .kind = kZEB_JOB_MODIFY, .savingHook = 0},
      {.name = "delete", .kind = kZEB_JOB_DELETE, .savingHook = 0},
      {.name = "modify, indexes saved midway", .kind = kZEB_JOB_MODIFY, .savingHook = kZEB_HOOK_MODIFY_RECORD_DONE},
      {.name = "delete, indexes saved midway", .kind = kZEB_JOB_DELETE, .savingHook = kZEB_HOOK_DELETE_RECORD_DONE},
      {.name = "insert", .kind = kZEB_JOB_INSERT, .savingHook = 0},
      {.name = "insert, indexes saved midway", .kind = kZEB_JOB_INSERT, .savingHook = kZEB_HOOK_INSERT_RECORD_DONE},
  };
  const std::vector<u32> changed = {3, 4, 5, 6, 7, 8, 10};
  const auto titleOf = [](const char *stem, u32 k) { return std::string(stem) + std::to_string(k); };
  std::map<u32, Values> old, made, added;
  for (u32 k = 1; k <= 10; ++k) {
    old[k] = Has(k, titleOf("old", k).c_str());
    made[k] = Has(100 + k, titleOf("new", k).c_str());
  }
  // An insert appends ids 11 to 17 at the end.
  for (u32 k = 11; k <= 17; ++k) added[k] = Has(200 + k, titleOf("added", k).c_str());
  // A fresh table of ids 1 to 10 in slots 0 to 9, its indexes saved.
  const auto fresh = [&] {
    ZEB_BASE_CLOSE(&base);
    fs::remove_all(dir / "Main");
    MakeTable();
    std::vector<std::vector<u8>> recs;
    for (u32 k = 1; k <= 10; ++k) recs.push_back(Rec(k, old[k]));
    ASSERT_EQ(Run(kZEB_JOB_INSERT, &recs), 1);
    for (ZEB_INDEX *x = table->indexes; x; x = next(x)) ASSERT_TRUE(_ZEB_IDX_SAVE(x));
  };
  const auto run = [&](const Case &c) {
    std::vector<std::vector<u8>> recs;
    if (c.kind == kZEB_JOB_INSERT)
      for (const auto &[id, v] : added) recs.push_back(Rec(id, v));
    else
      for (u32 id : changed) recs.push_back(Rec(id, made[id]));
    gSavedTable = table;
    gRecordsDone = 0;
    const ZEB_HOOK hook{.kind = c.savingHook, .tableId = 0, .baseId = 0, .fieldId = 0, .user = nullptr,
                        .proc = save_indexes};
    if (c.savingHook) ZEB_HOOKS_INSTALL(&hook, 1);
    const s32 result = c.kind == kZEB_JOB_DELETE ? Run(c.kind, nullptr, changed) : Run(c.kind, &recs);
    ZEB_HOOKS_INSTALL(nullptr, 0);
    return result;
  };
  // Each record as before or as the job made it (a deleted one gone, an inserted one whole or
  // absent), none lost.
  const auto check = [&](const Case &c, const std::map<u32, Values> &live) {
    for (const auto &[id, v] : live)
      if (id > 10) {
        EXPECT_TRUE(c.kind == kZEB_JOB_INSERT && added.count(id) && v == added.at(id)) << "id " << id;
      }
    for (u32 k = 1; k <= 10; ++k) {
      const bool touched = c.kind != kZEB_JOB_INSERT && std::count(changed.begin(), changed.end(), k) > 0;
      const bool gone = !live.count(k);
      if (gone) {
        EXPECT_TRUE(touched && c.kind == kZEB_JOB_DELETE) << "id " << k << " lost";
        continue;
      }
      const Values &v = live.at(k);
      EXPECT_TRUE(v == old[k] || (touched && c.kind == kZEB_JOB_MODIFY && v == made[k])) << "id " << k;
    }
  };
  // Every change the job was given is in the file: only then may it answer success.
  const auto complete = [&](const Case &c, const std::map<u32, Values> &live) {
    if (c.kind == kZEB_JOB_INSERT)
      return std::all_of(added.begin(), added.end(), [&](const auto &a) { return live.count(a.first) > 0; });
    return std::all_of(changed.begin(), changed.end(), [&](u32 id) {
      return c.kind == kZEB_JOB_DELETE ? live.count(id) == 0 : live.count(id) && live.at(id) == made[id];
    });
  };
  using zeb_test::FaultyFiles;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    FaultyFiles::Install(FaultyFiles::kCount, -1);
    ASSERT_EQ(run(c), 1);
    const long jobWrites = FaultyFiles::writes;
    ASSERT_TRUE(zeb_base_commit(base));
    ZEB_BASE_CLOSE(&base);
    const long total = FaultyFiles::writes;
    FaultyFiles::Remove();
    ASSERT_GE(jobWrites, 1);
    // The process killed keeps what was written; a power cut only what was flushed (or, torn,
    // the grown files' lengths without their bytes). A job answered and committed is whole.
    for (const FaultyFiles::Mode crash : {FaultyFiles::kCut, FaultyFiles::kPowerCut, FaultyFiles::kTornPage, FaultyFiles::kPowerCutRecordsKept})
      for (long cut = 0; cut <= total; ++cut) {
        SCOPED_TRACE(std::string(FaultyFiles::Name(crash)) + " after write " + std::to_string(cut));
        fresh();
        FaultyFiles::Install(crash, cut);
        const bool committed = run(c) == 1 && zeb_base_commit(base);
        ZEB_BASE_CLOSE(&base);
        FaultyFiles::Remove();
        Reopen();
        const std::map<u32, Values> live = Scan();
        check(c, live);
        if (committed) {
          EXPECT_TRUE(complete(c, live)) << "a committed job lost a change";
        }
        IndexesAgreeWithTheRecords();
        zeb_test::Messages();
        if (HasFailure()) return;
      }
    // One write failing, and every write from one on (a full disk: the retry fails too).
    for (const FaultyFiles::Mode mode : {FaultyFiles::kFailWrite, FaultyFiles::kFailWritesFrom})
      for (long failed = 0; failed < jobWrites; ++failed) {
        SCOPED_TRACE((mode == FaultyFiles::kFailWrite ? "failed write " : "failed writes from ") +
                     std::to_string(failed));
        fresh();
        FaultyFiles::Install(mode, failed);
        const s32 result = run(c);
        FaultyFiles::Remove();
        // The indexes follow the file at once; a number whose list write failed waits for the
        // next open's check.
        const std::map<u32, Values> now = Scan(false);
        check(c, now);
        if (result == 1) {
          EXPECT_TRUE(complete(c, now)) << "a job that lost a change answered success";
        }
        // A reopen finds the same, but for records whose new bytes reached the index log before
        // their write failed: the log makes them last, as a crash would.
        Reopen();
        const std::map<u32, Values> again = Scan();
        check(c, again);
        if (c.kind == kZEB_JOB_INSERT) {
          EXPECT_EQ(again, now);
        }
        zeb_test::Messages();
        if (HasFailure()) return;
      }
  }
}

}  // namespace
