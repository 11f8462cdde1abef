// Query execution: the planner's answers against a brute-force record test over random AND/OR
// queries, result limits, a delete during a running scan, queries by ids, result sets, and the
// algebra of record-number sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "zeb_query.h"
#include "zeb_resultset.h"
#include "zeb_views.h"

namespace {

namespace fs = std::filesystem;
using Set = std::vector<u32>;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kNumber = FOURCC("Numb");  // u32, indexed
constexpr u32 kTitle = FOURCC("Titl");   // str31, indexed
constexpr u32 kSize = FOURCC("Size");    // s32, not indexed
constexpr u32 kName = FOURCC("Name");    // str15, not indexed
// head 24+1, number 4+1 at 25, title 32+1 at 30, size 4+1 at 63, name 16+1 at 68: 85 bytes
constexpr u32 kRecordSize = 85;
// Callers index this with pick(8), so the count must stay in step with those calls. "news" and
// "News" differ only in case, "" is a set but empty value, and "late sport" contains "sport". The
// longest entry has 12 characters, which fits the 15 of the name field.
const char *const kWords[] = {"", "news", "News", "sport", "weather", "Evening news", "late sport", "x"};

// One record's values before they are laid out by Rec. Only number and title can be left unset;
// Rec marks size and name as set in every record.
struct Values {
  u32 number;
  std::string title;
  s32 size;
  std::string name;
  bool numberSet = true, titleSet = true;
};

// Builds the stored bytes by hand: each value is followed by one byte that tells whether it is
// set, and a string starts with its length. Lengths are not checked here, so a title may have at
// most 31 characters and a name 15; one more would run into the set byte behind it. SetUp compares
// kRecordSize with the size the engine computes, so a changed field list shows there first.
std::vector<u8> Rec(u32 id, const Values &v) {
  std::vector<u8> r(kRecordSize, 0);
  zeb_put_u32(&r[0], id);
  zeb_put_u32(&r[25], v.numberSet ? v.number : 0);
  r[29] = v.numberSet;
  if (v.titleSet) {
    r[30] = u8(v.title.size());
    std::memcpy(&r[31], v.title.data(), v.title.size());
  }
  r[62] = v.titleSet;
  // The cast keeps the bit pattern of a negative size: -5 is stored as 0xFFFFFFFB, the same form
  // in which the queries below pass their signed bounds.
  zeb_put_u32(&r[63], u32(v.size));
  r[67] = 1;
  r[68] = u8(v.name.size());
  std::memcpy(&r[69], v.name.data(), v.name.size());
  r[84] = 1;
  return r;
}

ZEB_INDEX *next(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }

// What a run delivered.
struct Delivery {
  // Bytes from one record to the next in a batch. Raw jobs deliver stored records; the relation
  // tests run jobs that are not raw and set this to the view's record size.
  u32 stride = kRecordSize;
  std::vector<u32> ids;  // in delivery order
  u32 batches = 0;
  std::vector<u32> batchSizes;
  // Stays -1 unless RunQuery fills it in; tests that execute or step a job themselves look at the
  // job's own return value or at the queue instead.
  s32 result = -1;
  std::function<void(const u8 *records, u32 count)> onBatch;  // a hook at each batch
};
// The receiver of the query and fetch jobs. It owns the block it is handed and disposes of it at
// the end, so nothing may keep a pointer into a batch; the ids are copied out of the first four
// bytes of each record.
void collect(ZEB_JOB *, u8 *records, u32 count, bool, void *data) {
  auto *run = static_cast<Delivery *>(data);
  EXPECT_EQ(MEM_GET_SIZE_PTR(records), count * run->stride) << "a batch's block holds its records only";
  for (u32 i = 0; i < count; ++i) run->ids.push_back(zeb_get_u32(records + size_t(i) * run->stride));
  ++run->batches;
  run->batchSizes.push_back(count);
  // Called after the counters are raised and before the block goes, so a hook sees batches == 1
  // during the first batch and can still read the records.
  if (run->onBatch) run->onBatch(records, count);
  MEM_DISPOSE_PTR(&records);
}

// Keeps a real table on disk next to a model of it in two maps. Insert and Delete work directly on
// the disk and index layers and then update the maps, so a test can compare what a job delivers
// with what the maps say should be there.
class ZebQueryJobs : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;
  std::map<u32, std::vector<u8>> live;  // by record id
  // Ids and record numbers are different things: the indexes and the scans work with numbers,
  // which also give a record's place in the file, while the tests name records by id.
  std::map<u32, u32> numberOf;          // record id -> record number
  // Ids are given out from 1 without gaps, so the record inserted in round k of a loop starting at
  // 0 has id k + 1. Many expected values below rest on this.
  u32 nextId = 1;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    const fs::path folder = dir / "Main" / "Clips";
    fs::create_directories(folder);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kNumber, "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED},
                        {kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                        {kSize, "Size", kZEB_TYPE_LONG, 0, 0},
                        {kName, "Name", kZEB_TYPE_STR15, 0, 0}});
    // Ties the fixed offsets in Rec to the description: if a field is added or changes its type,
    // the fixture stops here instead of writing records with shifted values.
    ASSERT_EQ(d.recordSize, kRecordSize);
    const std::vector<u8> bytes = _ZEB_DISK_BUILD_DESC(&d);
    // The table comes into being by its description file alone: it is written into the table's
    // folder before the base is opened, and OpenBase then hands back the table found there.
    vexa_test::write_file(folder / "Clips.des", std::string(bytes.begin(), bytes.end()));
    _ZEB_BASE_DESC_CLEAR(&d);
    zeb_test::OpenBase(dir / "Main", "Main", kClips, &base, &table);
  }
  void TearDown() override {
    // Taken away before the base fixture's teardown so that no injected failure reaches it, also
    // when an ASSERT left the test before its own Remove.
    zeb_test::FaultyFiles::Remove();
    zeb_test::ZebTest::TearDown();
  }
  // Saves the record first, because the index entries need the record number that the save returns
  // in n. A failed ASSERT leaves only this helper, not the calling test; the maps are then not
  // updated and do not claim the record.
  void Insert(const Values &v) {
    std::vector<u8> r = Rec(nextId, v);
    u32 n = 0;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(table, r.data(), &n, true));
    for (ZEB_INDEX *i = table->indexes; i; i = next(i)) ASSERT_TRUE(_ZEB_IDX_INSERT(i, r.data(), n, true));
    live[nextId] = r;
    numberOf[nextId] = n;
    ++nextId;
  }
  // What the delete job does to one record, without the job.
  void Delete(u32 id) {
    // The number and the old bytes are fetched before anything changes: the index entries are
    // removed by the key values in those bytes. An id that is not live throws from at().
    const u32 n = numberOf.at(id);
    std::vector<u8> r = live.at(id);
    for (ZEB_INDEX *i = table->indexes; i; i = next(i)) _ZEB_IDX_DELETE(i, r.data(), n, true);
    ASSERT_TRUE(_ZEB_DISK_DEL_RECORD(table, r.data(), n));
    // Queries that are already running hold record numbers they have yet to read. Without this
    // step a scan would still go to the slot that was just given up.
    _ZEB_JOB_DELETE_RECORD_FROM_QUERIES(base, kClips, n);
    live.erase(id);
    numberOf.erase(id);
  }
  u8 *NewQuery() { return ZEB_QUERY_NEW(&table->desc); }
  // Creating the job already queues it: the tests that step by hand only call _ZEB_JOB_IDLE_ALL
  // afterwards. The remaining fields must therefore be filled in before the next idle or execute
  // call. The Delivery is held by pointer and has to outlive the job. With raw set, batches hold
  // stored records, which is what the default stride expects.
  ZEB_JOB *QueryJob(u8 *query, Delivery *run, u32 batchBytes = 0) {
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_QUERY);
    EXPECT_NE(j, nullptr);
    j->query = query;
    j->raw = 1;
    j->batchBytes = batchBytes;
    j->receiver = collect;
    j->receiverData = run;
    return j;
  }
  // A query of the cursor whose results go into its result set, in batches of n records.
  ZEB_JOB *ResultSetJob(u8 *query, u32 cursorId, u32 batch, ZEB_RESULTSET_SINK *sink) {
    // Like QueryJob, but batches go to the result-set receiver with the sink as its data, and the
    // cursor id becomes part of the names of the files written. The sink must outlive the job.
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_QUERY);
    EXPECT_NE(j, nullptr);
    j->query = query;
    j->raw = 1;
    j->cursorId = cursorId;
    j->batchBytes = batch * kRecordSize;
    j->receiver = _ZEB_CURS_RESULTSET_RECEIVER;
    j->receiverData = sink;
    return j;
  }
  // Runs the job to its end before returning, so the pointer the job holds to the local Delivery
  // is never used after the function is left. The sync argument sets an extra state bit on the
  // job; the random test sets it at random and expects the same answers either way.
  Delivery RunQuery(u8 *query, u32 batchBytes = 0, bool sync = false) {
    Delivery run;
    ZEB_JOB *j = QueryJob(query, &run, batchBytes);
    if (sync) j->state |= kZEB_JOB_STATE_SYNC;
    run.result = _ZEB_JOB_EXECUTE_SYNC(j);
    return run;
  }
  // The ids the record test takes, in id order.
  std::vector<u32> Expected(const u8 *query) {
    // The check gets a clone, so the query that the job will run stays as the test built it. Each
    // live record is tested on its own, so a result limit has no effect here: the answer holds all
    // records that fit. The map is ordered by id, and so is the result.
    u8 *copy = ZEB_QUERY_CLONE(query);
    EXPECT_TRUE(ZEB_QUERY_CHECK(&table->desc, copy));
    std::vector<u32> ids;
    for (const auto &[id, r] : live)
      if (ZEB_QUERY_RECORD_FITS(copy, &table->desc, r.data())) ids.push_back(id);
    ZEB_QUERY_DISPOSE(&copy);
    return ids;
  }
};

// Bounds go in as unsigned values, signed ones by a cast at the call. Operators that take a single
// value are called with any hi, mostly 0.
void set_u32(u8 *q, u32 field, s16 op, u32 lo, u32 hi, u32 flags = 0) {
  u8 a[4], b[4];
  zeb_put_u32(a, lo);
  zeb_put_u32(b, hi);
  ZEB_QUERY_SET_KEY_VALUE_EXT(q, field, op, a, b, flags);
}
// Builds both values as strings with a leading length byte. The size includes that byte, so text
// is cut to size - 1 characters: 31 for the title with size 32, 15 for the name with size 16.
void set_text(u8 *q, u32 field, u32 size, s16 op, const std::string &lo, const std::string &hi, u32 flags = 0) {
  std::vector<u8> a(size, 0), b(size, 0);
  a[0] = u8(std::min<std::size_t>(lo.size(), size - 1));
  std::memcpy(&a[1], lo.data(), a[0]);
  b[0] = u8(std::min<std::size_t>(hi.size(), size - 1));
  std::memcpy(&b[1], hi.data(), b[0]);
  ZEB_QUERY_SET_KEY_VALUE_EXT(q, field, op, a.data(), b.data(), flags);
}

TEST_F(ZebQueryJobs, ThePlannersAnswersEqualTheRecordTestOverRandomQueries) {
  // The seed is fixed, so a round number from a failure message leads to the same query again with
  // the same build.
  std::mt19937 rng(62);
  auto pick = [&](u32 n) { return u32(rng() % n); };
  for (u32 k = 0; k < 150; ++k) {
    // The value ranges are small on purpose of overlap: 150 records share 12 numbers, 8 words and
    // the sizes -5 to 5, so nearly any key matches several records and two keys often match some
    // of the same ones.
    Values v{.number = pick(12), .title = kWords[pick(8)], .size = s32(pick(11)) - 5, .name = kWords[pick(8)]};
    v.numberSet = pick(10) != 0;
    v.titleSet = pick(10) != 0;
    Insert(v);
  }
  // A few deleted slots among the live ones.
  for (u32 id : {3u, 50u, 51u, 120u}) Delete(id);
  // The order of these operators matters: the unindexed fields draw only from the front, size from
  // the first eight and name from the first nine, so the last two are used with indexed fields
  // alone. Put a new operator at the end only if it is meant for those.
  const s16 numberOps[] = {1, 2, 4, 5, 6, 7, 8, 9, 16, 17};
  const s16 textOps[] = {1, 4, 5, 6, 9, 11, 12, 13, 14, 16, 17};
  for (int round = 0; round < 300; ++round) {
    u8 *q = NewQuery();
    const u32 keys = 1 + pick(3);
    for (u32 n = 0; n < keys; ++n) {
      // One key in four is barred from using an index, so the same kinds of key are answered by
      // index search and by record test.
      const u32 flags = pick(4) == 0 ? u32(kZEB_QKEY_NO_INDEX) : 0u;
      switch (pick(4)) {
        case 0: {
          // Records hold 0 to 11, so a 12 drawn here has no equal in the table. The smaller value
          // goes first, which keeps a range from being reversed.
          const u32 a = pick(13), b = pick(13);
          set_u32(q, kNumber, numberOps[pick(10)], std::min(a, b), std::max(a, b), flags);
          break;
        }
        case 1: {
          std::string a = kWords[pick(8)], b = kWords[pick(8)];
          if (b < a) std::swap(a, b);
          set_text(q, kTitle, 32, textOps[pick(11)], a, b, flags);
          break;
        }
        case 2: {
          const s32 a = s32(pick(11)) - 5, b = s32(pick(11)) - 5;
          // The smaller bound is chosen while the values are still signed. After the cast -1 would
          // be 0xFFFFFFFF and count as larger than 3.
          set_u32(q, kSize, numberOps[pick(8)], u32(std::min(a, b)), u32(std::max(a, b)), flags);
          break;
        }
        default:
          set_text(q, kName, 16, textOps[pick(9)], kWords[pick(8)], "", flags);
          break;
      }
    }
    if (pick(2)) zeb_query_set_flags(q, zeb_query_flags(q) | kZEB_QUERY_OR);
    // One round in four gets a limit of 1 to 6; 0 stands for no limit, as the comparison below
    // shows.
    const u32 limit = pick(4) == 0 ? 1 + pick(6) : 0;
    zeb_query_set_max_results(q, limit);
    const std::vector<u32> want = Expected(q);
    const Delivery run = RunQuery(q, pick(2) ? 0 : kRecordSize * (1 + pick(5)), pick(2));
    ASSERT_EQ(run.result, 1) << "round " << round;
    std::vector<u32> got = run.ids;
    // The order of delivery is left open here, since an OR query can take its records from more
    // than one scan. Sorting also puts a record delivered twice next to itself, where the adjacent
    // check finds it.
    std::sort(got.begin(), got.end());
    ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "round " << round << ": a record twice";
    if (limit) {
      // Which of the fitting records a limited query delivers is not laid down, only how many and
      // that each one fits. With limit 4, a query that 30 records fit must give 4, and one that 2
      // records fit must give 2.
      ASSERT_EQ(got.size(), std::min<std::size_t>(limit, want.size())) << "round " << round;
      for (u32 id : got) ASSERT_TRUE(std::binary_search(want.begin(), want.end(), id)) << "round " << round;
    } else {
      ASSERT_EQ(got, want) << "round " << round;
    }
  }
}

TEST_F(ZebQueryJobs, AResultLimitStopsTheScan) {
  for (u32 k = 0; k < 100; ++k) Insert({.number = 1, .title = "a", .size = 0, .name = "n"});
  u8 *q = NewQuery();
  // All 100 records fit and the field has no index, so only the limit can end the scan early. The
  // bound of 20 tests leaves room for a step that tests more records than the 5 it needs.
  set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);
  zeb_query_set_max_results(q, 5);
  const u32 tested = base->scanTested;
  const Delivery run = RunQuery(q);
  EXPECT_EQ(run.ids.size(), 5u);
  EXPECT_LT(base->scanTested - tested, 20u) << "the scan stopped soon after the limit";
}

TEST_F(ZebQueryJobs, ARecordDeletedDuringAScanIsNotDeliveredWhenTheScanHadNotComeToIt) {
  for (u32 k = 0; k < 60; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  u8 *q = NewQuery();
  set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);  // unindexed: one scan over every record
  Delivery run;
  // With batches of one record, each record is delivered as soon as it is found, so the ten
  // examined by the second step are already out when the deletes come.
  ZEB_JOB *j = QueryJob(q, &run, kRecordSize);
  _ZEB_JOB_IDLE_ALL(base);  // plans
  _ZEB_JOB_IDLE_ALL(base);  // first ten records
  ASSERT_NE(j->subJobs, nullptr);
  ASSERT_EQ(j->subJobs->scanPosition, 10u);
  Delete(5);   // already delivered
  Delete(40);  // still ahead
  // The count covers records done and to come: it starts at 60 and loses only id 40. Id 5 lies
  // behind the scan position, so removing it must not shorten the work left or shift the position.
  const u32 left = j->toExamine;
  EXPECT_EQ(left, 59u);
  while (base->readJobs.head) _ZEB_JOB_IDLE_ALL(base);
  std::set<u32> got(run.ids.begin(), run.ids.end());
  EXPECT_EQ(got.size(), 59u);
  EXPECT_TRUE(got.count(5));
  EXPECT_FALSE(got.count(40));
}

// Ranges of lengths around a 64 KiB read of consecutive slots (771 records here) and around
// a batch, from several starts, through the index alone and with a record test: every record
// asked for comes once, in order, in whole batches but the last.
TEST_F(ZebQueryJobs, RangesAroundAReadAheadStretchComeWholeOnceAndInOrder) {
  // A stretch of 65536 bytes holds 771 whole slots of 85 bytes (65535 bytes), hence the lengths
  // 770 to 772 and, for two stretches, 1541 to 1543. The largest range starts at 56 and ends at
  // 1598, which 1600 records just cover.
  constexpr u32 kRecords = 1600, kBatch = 7;
  // Size is 1 for every third record, so the added key on size 0 drops k = 0, 3, 6 and so on.
  // Batches must then be filled across the gaps.
  for (u32 k = 0; k < kRecords; ++k) Insert({.number = k, .title = "a", .size = s32(k % 3 == 0), .name = "n"});
  const u32 lengths[] = {1, 2, 7, 8, 10, 11, 770, 771, 772, 1541, 1542, 1543};
  const u32 starts[] = {0, 1, 56};
  for (const bool tested : {false, true})
    for (u32 length : lengths)
      for (u32 start : starts) {
        SCOPED_TRACE(testing::Message() << "length " << length << " from " << start << (tested ? ", tested" : ""));
        u8 *q = NewQuery();
        set_u32(q, kNumber, kZEB_QOP_IN_RANGE, start, start + length - 1);
        if (tested) set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);
        std::vector<u32> want;
        for (u32 k = start; k < start + length; ++k)
          if (!tested || k % 3 != 0) want.push_back(k + 1);  // record k has id k + 1
        const Delivery run = RunQuery(q, kBatch * kRecordSize);
        ASSERT_EQ(run.result, 1);
        ASSERT_EQ(run.ids, want);
        // Only the last batch may be short. The bound is written as b + 1 < size() because size()
        // - 1 would wrap around when nothing was delivered, as with length 1 from 0 under the
        // record test.
        for (size_t b = 0; b + 1 < run.batchSizes.size(); ++b) ASSERT_EQ(run.batchSizes[b], kBatch) << "batch " << b;
      }
}

// What the engine asks of the record file's cache: the ranges hinted (at once, and from another
// thread), and each read with whether the system's own read-ahead was on for it.
struct CacheAsks {
  // A stretch of bytes from pos up to, not including, end. The flag has a meaning only in reads;
  // hints are stored with false.
  struct Read {
    FT_FILEREF *ref;
    u64 pos, end;
    bool systemReadAhead;
  };
  static inline std::map<FT_FILEREF *, bool> readAhead;  // on unless switched off
  // The file operations are plain functions without a context argument, so the logs are static and
  // outlive a test. Each test clears the ones it counts before it starts counting.
  static inline std::vector<Read> hints, later, reads;
  static const ZEB_FILE_OPS &D() { return ZEB_FILE_DEFAULT(); }
  // Logs the request and then passes it on, so the engine works on real data. The map is looked up
  // with [] only after count() found the ref, which keeps a mere read from adding an entry.
  static bool read(FT_FILEREF *r, u64 p, u32 c, void *b) {
    reads.push_back({r, p, p + c, !readAhead.count(r) || readAhead[r]});
    return D().read(r, p, c, b);
  }
  static void will_need(FT_FILEREF *r, u64 p, u64 c) {
    hints.push_back({r, p, p + c, false});
    D().will_need(r, p, c);
  }
  static void system_read_ahead(FT_FILEREF *r, bool on) {
    readAhead[r] = on;
    D().system_read_ahead(r, on);
  }
  static void will_need_later(FT_FILEREF *r, u64 p, u64 c) {
    later.push_back({r, p, p + c, false});
    D().will_need_later(r, p, c);
  }
  static void Install() {
    // Static because the address is handed to the engine, which goes on calling through it after
    // Install has returned.
    static const ZEB_FILE_OPS ops = [] {
      ZEB_FILE_OPS o{};
      o.read = read;
      o.will_need = will_need;
      o.system_read_ahead = system_read_ahead;
      o.will_need_later = will_need_later;
      return o;
    }();
    ZEB_FILE_INSTALL(&ops);
  }
  // Whether the hints to ref cover the bytes from pos to end.
  static bool Hinted(FT_FILEREF *ref, u64 pos, u64 end) {
    // Walks the hints in order of their start and moves pos to the end of each one that contains
    // it. With hints 0 to 100 and 80 to 200, the bytes 50 to 180 move pos to 100 and then to 200,
    // so they are covered; had the second started at 120, pos would stay at 100.
    std::vector<std::pair<u64, u64>> h;
    for (const Read &r : hints)
      if (r.ref == ref) h.emplace_back(r.pos, r.end);
    std::sort(h.begin(), h.end());
    for (const auto &[from, to] : h)
      if (from <= pos && pos < to) pos = to;
    return pos >= end;
  }
};

// Ranges shorter than the first hinted stretch, longer than it and longer than the next ones,
// and one that runs to the table's last record: the records read by a range that ends before
// the file does were all hinted first, nothing past its last record is hinted, and it reads
// with the system's own read-ahead off; a range to the file's end leaves reading ahead to the
// system; any other reader reads with the system's read-ahead on again. The results are whole.
TEST_F(ZebQueryJobs, AScanHintsWhatItReadsAndNothingPastItsLastRecord) {
  constexpr u32 kRecords = 15000;
  for (u32 k = 0; k < kRecords; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  struct Case {
    u32 start, length;
    bool toEnd;
  };
  // The last case runs from number 2000 through 14999, the table's last record, so it is the one
  // where reading ahead cannot overshoot.
  const Case cases[] = {{100, 50, false}, {10, 6200, false}, {7, 14000, false}, {2000, kRecords - 2000, true}};
  const u64 slot0 = kZEB_FILE_HEADER_SIZE;
  CacheAsks::Install();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " from " << c.start);
    CacheAsks::hints.clear();
    CacheAsks::reads.clear();
    u8 *q = NewQuery();
    set_u32(q, kNumber, kZEB_QOP_IN_RANGE, c.start, c.start + c.length - 1);
    const Delivery run = RunQuery(q, 64 * kRecordSize);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.ids.size(), c.length);
    EXPECT_EQ(run.ids.front(), c.start + 1);
    EXPECT_EQ(run.ids.back(), c.start + c.length);
    // The byte range the scan should touch, from the first record's slot to the end of the last
    // one's. For 50 records from 100 these are ids 101 to 150, and the stretch is 50 * 85 = 4250
    // bytes long if their slots are adjacent, which the read total below relies on.
    const u64 first = slot0 + u64(numberOf.at(c.start + 1)) * kRecordSize;
    const u64 end = slot0 + (u64(numberOf.at(c.start + c.length)) + 1) * kRecordSize;
    FT_FILEREF *records = table->recordFile;
    ASSERT_NE(records, nullptr);
    u32 hinted = 0;
    for (const CacheAsks::Read &h : CacheAsks::hints) {
      if (h.ref != records) continue;  // an index's
      ++hinted;
      EXPECT_GE(h.pos, first);
      EXPECT_LE(h.end, end) << "hinted past the last record";
    }
    EXPECT_GT(hinted, 0u);
    u64 read = 0;
    for (const CacheAsks::Read &r : CacheAsks::reads) {
      if (r.ref != records) continue;
      read += r.end - r.pos;
      // Only the range that reaches the end of the file leaves the system's read-ahead on. For the
      // others it must be off at every read of the record file, or the system could fetch slots
      // past the range.
      EXPECT_EQ(r.systemReadAhead, c.toEnd) << "read at " << r.pos;
      if (!c.toEnd) { EXPECT_TRUE(CacheAsks::Hinted(records, r.pos, r.end)) << "read at " << r.pos << " not hinted first"; }
    }
    EXPECT_EQ(read, end - first) << "every slot read once";
    // A single load outside the scan shows that the switch belongs to the scan's reads: leaving it
    // off on the shared file would slow every reader that follows.
    CacheAsks::reads.clear();
    std::vector<u8> rec(kRecordSize);
    ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, numberOf.at(1), rec.data()));
    ASSERT_FALSE(CacheAsks::reads.empty());
    EXPECT_TRUE(CacheAsks::reads.back().systemReadAhead) << "another reader";
  }
}

// A small record file is asked of the system whole from another thread, once after the mount:
// at the end of the job that makes the jobs since the mount enough to pay for it, not before
// (a few lookups after an open do not wait behind it); later jobs and a reopening of the file
// ask nothing more. The results are whole throughout.
TEST_F(ZebQueryJobs, ASmallRecordFileIsAskedForWholeOnceAfterTheFirstJobsThatReadIt) {
  constexpr u32 kRecords = 3000;
  for (u32 k = 0; k < kRecords; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  _ZEB_DISK_CLOSE_FILES(table);  // as a mount leaves it: the next reader opens the file
  CacheAsks::Install();
  CacheAsks::later.clear();
  const u64 eof = kZEB_FILE_HEADER_SIZE + u64(kRecords) * kRecordSize;
  struct Step {
    const char *what;
    bool reopen;     // the record file is closed first
    u32 wholeAsks;   // of the record file, by the step's end
  };
  // One step fewer than the threshold, all expecting no request; the next step is the job that
  // reaches it. The expected counts are running totals, as the log is not cleared between steps,
  // so 1 in the later steps means that nothing was added.
  std::vector<Step> steps(kZEB_READ_AHEAD_AFTER_JOBS - 1, Step{"one of the first queries", false, 0});
  for (const Step &s : {Step{"the query that makes them enough", false, 1}, Step{"another query", false, 1},
                        Step{"after a reopening", true, 1}})
    steps.push_back(s);
  // Counts requests that span exactly the whole record file. The file ref is not compared, so the
  // count carries on across the reopening, where the ref may be another one.
  const auto whole = [&] {
    u32 n = 0;
    for (const CacheAsks::Read &r : CacheAsks::later) n += r.pos == 0 && r.end == eof;
    return n;
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    if (s.reopen) _ZEB_DISK_CLOSE_FILES(table);
    const u32 before = whole();
    u8 *q = NewQuery();
    // A range of 1000 records, long enough for the job to be still queued after two steps, so the
    // log can be looked at in the middle of the job. Numbers 100 to 1099 belong to ids 101 to
    // 1100.
    set_u32(q, kNumber, kZEB_QOP_IN_RANGE, 100, 1099);
    Delivery run;
    QueryJob(q, &run, 64 * kRecordSize);
    _ZEB_JOB_IDLE_ALL(base);  // plans
    _ZEB_JOB_IDLE_ALL(base);  // reads the first records
    ASSERT_NE(base->readJobs.head, nullptr);
    ASSERT_NE(table->recordFile, nullptr);
    EXPECT_EQ(whole(), before) << "asked for before the job's end";
    while (base->readJobs.head) _ZEB_JOB_IDLE_ALL(base);
    ASSERT_EQ(run.ids.size(), 1000u);
    EXPECT_EQ(run.ids.front(), 101u);
    EXPECT_EQ(run.ids.back(), 1100u);
    EXPECT_EQ(whole(), s.wholeAsks);
  }
}

// After a mount, the record-id index is asked for whole once, and not by the first few jobs (a
// few lookups after an open do not wait behind it): at the end of the job that makes them
// enough, as every small index is; nothing more is asked by the lookups after it, and every id
// is still found, whichever came first.
TEST_F(ZebQueryJobs, ColdLookupsByIdAskForTheRecordIdIndexWholeOnce) {
  constexpr u32 kRecords = 3000;
  for (u32 k = 0; k < kRecords; ++k) Insert({.number = k, .title = "t" + std::to_string(k), .size = 0, .name = "n"});
  CacheAsks::Install();
  struct Step {
    const char *what;
    bool byId;            // else by title
    u32 asksWhileItRuns;  // of the whole record-id index, since the mount
    u32 asksAtItsEnd;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
  };
  // Puts the jobs below the threshold in front of the given steps. They use the same kind of
  // lookup as the case, so both kinds are tried as the first to touch the files after a mount.
  const auto first = [](bool byId, std::vector<Step> then) {
    std::vector<Step> steps(kZEB_READ_AHEAD_AFTER_JOBS - 1, Step{"one of the first lookups", byId, 0, 0});
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
  };
  const Case cases[] = {
      {"lookups by id first", first(true, {{"by id", true, 0, 1}, {"by id again", true, 1, 1}, {"by title", false, 1, 1}})},
      {"lookups by title first", first(false, {{"by title", false, 0, 1}, {"by id", true, 1, 1}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Closing and opening again starts the count of jobs since the mount anew for each case. It
    // also replaces base and table, so the index pointer has to be fetched after this.
    ZEB_BASE_CLOSE(&base);
    zeb_test::OpenBase(dir / "Main", "Main", kClips, &base, &table);
    CacheAsks::later.clear();
    CacheAsks::reads.clear();
    ZEB_INDEX *ids = table->indexes;
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->field.id, kZEB_FIELD_ID_RECORD);
    // The whole index is asked for from its first byte; only the record-id index's count.
    const auto whole = [&] {
      u32 n = 0;
      for (const CacheAsks::Read &r : CacheAsks::later) n += r.pos == 0 && r.ref == ids->dataFile;
      return n;
    };
    u32 key = 0;
    for (const Step &s : c.steps) {
      SCOPED_TRACE(s.what);
      // Steps of 997 spread the lookups over the index: 997, 1994, 2991, 988 and so on. As 997 and
      // 3000 have no common factor, no key comes twice within 3000 steps.
      key = (key + 997) % kRecords;
      u8 *q = NewQuery();
      if (s.byId)
        set_u32(q, kZEB_FIELD_ID_RECORD, kZEB_QOP_EQUAL, key + 1, 0);
      else
        set_text(q, kTitle, 32, kZEB_QOP_EQUAL, "t" + std::to_string(key), "");
      Delivery run;
      QueryJob(q, &run);
      // One step only, so the job has searched but is still in the queue. That separates a request
      // made while it runs from one made at its end.
      _ZEB_JOB_IDLE_ALL(base);  // plans: the search
      ASSERT_NE(base->readJobs.head, nullptr);
      ASSERT_NE(ids->dataFile, nullptr);
      EXPECT_EQ(whole(), s.asksWhileItRuns) << "while the job runs";
      if (s.byId && whole() == 1 && CacheAsks::later.size() == 1) {
        size_t ownReads = 0;
        for (const CacheAsks::Read &r : CacheAsks::reads) ownReads += r.ref == ids->dataFile;
        EXPECT_GT(ownReads, 0u) << "the lookup's own reads of the index come first";
      }
      while (base->readJobs.head) _ZEB_JOB_IDLE_ALL(base);
      EXPECT_EQ(whole(), s.asksAtItsEnd) << "at the job's end";
      ASSERT_EQ(run.ids, std::vector<u32>{key + 1});
    }
    // Every id is looked up after the request, so an index that was damaged or partly loaded on
    // the way would show as a missing or wrong record.
    for (u32 id = 1; id <= kRecords; ++id) {
      u8 *q = NewQuery();
      set_u32(q, kZEB_FIELD_ID_RECORD, kZEB_QOP_EQUAL, id, 0);
      const Delivery run = RunQuery(q);
      ASSERT_EQ(run.result, 1);
      ASSERT_EQ(run.ids, std::vector<u32>{id}) << "id " << id;
    }
    EXPECT_EQ(whole(), 1u) << "after every id was looked up";
  }
}

// A hook that changes records ahead of the scan while a batch is delivered: the scan delivers
// them as they are now, whether the change went to the file or waits in the record cache, also
// when the cache is full of such changes and reading the slots pushes them out to the file.
TEST_F(ZebQueryJobs, ARecordChangedWhileAScanDeliversComesAsItIsNow) {
  for (u32 k = 0; k < 100; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  // The mark is both the trace label and the new name written into the changed records. The cases
  // share one table, so each needs its own mark: a record delivered in its state from the case
  // before would otherwise pass.
  struct Case {
    const char *mark;
    u32 cacheSlots;  // 0: no cache
  };
  const Case cases[] = {{.mark = "file", .cacheSlots = 0}, {.mark = "cache", .cacheSlots = 16}, {.mark = "full", .cacheSlots = 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mark);
    if (c.cacheSlots) {
      table->prefs.recordWriteDelay = 60;
      // The cache is expected to have one slot more than the bytes asked for would hold: 15 * 85
      // bytes for 16 slots, 85 bytes for 2. The write delay keeps changed records waiting in it
      // while the scan runs.
      ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(table, (c.cacheSlots - 1) * kRecordSize));
      ASSERT_EQ(table->cacheCount, c.cacheSlots);
    }
    const u32 changed[] = {50, 99};
    u8 *q = NewQuery();
    set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);  // unindexed: one scan over every record
    Delivery run;
    std::map<u32, std::string> names;
    run.onBatch = [&](const u8 *records, u32 count) {
      for (u32 i = 0; i < count; ++i) {
        const u8 *r = records + size_t(i) * kRecordSize;
        names[zeb_get_u32(r)] = std::string(reinterpret_cast<const char *>(r + 69), r[68]);
      }
      // The first batch holds five records, so ids 50 and 99 are still ahead. All 100 records take
      // 8500 bytes, far less than one 64 KiB read, so the scan may already hold their old bytes
      // when they change.
      if (run.batches != 1) return;
      for (u32 id : changed) {
        std::vector<u8> r = Rec(id, {.number = id - 1, .title = "a", .size = 0, .name = c.mark});
        // Here n goes in as the record's own number, where Insert starts from 0 and receives a new
        // one. Number and title keep their values, so the index entries stay right without an
        // update; only the unindexed name changes.
        u32 n = numberOf.at(id);
        ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(table, r.data(), &n, false));
        live[id] = r;
      }
    };
    ZEB_JOB *j = QueryJob(q, &run, 5 * kRecordSize);
    ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
    ASSERT_EQ(names.size(), 100u);
    for (u32 id : changed) EXPECT_EQ(names[id], c.mark) << "record " << id;
    EXPECT_EQ(names[49], "n") << "an unchanged record";
  }
}

TEST_F(ZebQueryJobs, APacedQueryWaitsAfterEachBatchUntilItsCursorContinues) {
  for (u32 k = 0; k < 30; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  u8 *q = NewQuery();
  set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);
  Delivery run;
  // Thirty records in batches of four make seven full batches and one of two, hence at least eight
  // at the end.
  ZEB_JOB *j = QueryJob(q, &run, 4 * kRecordSize);
  j->cursorId = 12;
  j->state |= kZEB_JOB_STATE_PACED;
  for (int k = 0; k < 10; ++k) _ZEB_JOB_IDLE_ALL(base);
  EXPECT_EQ(run.batches, 1u) << "one batch, then it waits";
  EXPECT_FALSE(_ZEB_JOB_IDLE_ALL(base)) << "nothing steps while it waits";
  ZEB_JOB_CONTINUE_CURSOR(base, 99);
  _ZEB_JOB_IDLE_ALL(base);
  EXPECT_EQ(run.batches, 1u) << "another cursor's continue does not count";
  // Each continue releases the job for one more batch at most, so it has to be repeated until the
  // job has left the queue.
  while (base->readJobs.head) {
    ZEB_JOB_CONTINUE_CURSOR(base, 12);
    _ZEB_JOB_IDLE_ALL(base);
  }
  EXPECT_EQ(run.ids.size(), 30u);
  EXPECT_GE(run.batches, 8u);
}

// A group and an id bound, combined with AND and with OR, over indexes of many small blocks
// and of one: the same records, in the same order, as the record test finds. The cases set
// either side smaller, nested in the other, partly over it, apart from it or empty.
TEST_F(ZebQueryJobs, TwoIndexedKeysCombinedFindWhatTheRecordTestFinds) {
  constexpr u32 kRecords = 120, kGroups = 8;
  // The group of a record is (id - 1) % 8, so each group is spread evenly over the ids. The loop
  // below then removes 11 records, from id 5 to id 115.
  for (u32 k = 0; k < kRecords; ++k) Insert({.number = k % kGroups, .title = kWords[k % 3], .size = 0, .name = "n"});
  for (u32 id = 5; id <= kRecords; id += 11) Delete(id);
  struct Case {
    const char *what;
    s16 groupOp;
    u32 lo, hi;  // the group values
    s16 idOp;
    u32 id;
  };
  // Two cases worked through: ids up to 9 AND groups 0 to 6 give 1, 2, 3, 4, 6, 7 and 9, since 5
  // is deleted and 8 is in group 7. Group 7 AND ids below 8 give nothing, as the group's first id
  // is 8.
  const Case cases[] = {
      {"the group inside the ids", kZEB_QOP_EQUAL, 3, 0, kZEB_QOP_LESS, 121},
      {"the ids inside the group", kZEB_QOP_IN_RANGE, 0, 6, kZEB_QOP_LESS_EQUAL, 9},
      {"partly over", kZEB_QOP_EQUAL, 3, 0, kZEB_QOP_LESS, 60},
      {"partly over from the top", kZEB_QOP_GREATER_EQUAL, 6, 0, kZEB_QOP_GREATER, 70},
      {"apart", kZEB_QOP_EQUAL, 7, 0, kZEB_QOP_LESS, 8},
      {"a group that is not there", kZEB_QOP_EQUAL, 9, 0, kZEB_QOP_LESS, 60},
      {"no ids", kZEB_QOP_IN_RANGE, 1, 2, kZEB_QOP_LESS, 1},
      {"a block's first and last group", kZEB_QOP_IN_RANGE, 0, 7, kZEB_QOP_GREATER_EQUAL, 115},
      {"all but one id", kZEB_QOP_LESS, 4, 0, kZEB_QOP_NOT_EQUAL, 40},
      {"groups below", kZEB_QOP_LESS_EQUAL, 1, 0, kZEB_QOP_IN_RANGE, 30},
  };
  // The first pass keeps the indexes as they are; the second cuts them into blocks of 40 bytes, so
  // a range starts and ends in different blocks. The block count is checked, or the second pass
  // could silently repeat the first.
  for (const u32 blockBytes : {0u, 40u}) {
    if (blockBytes) {
      ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, kClips, kZEB_TABLE_PROP_IDX_BLOK, nullptr, blockBytes, true));
      for (ZEB_INDEX *i = table->indexes; i; i = next(i)) ASSERT_GT(i->blockCount, 10u);
    }
    for (const Case &c : cases)
      for (const bool any : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << (any ? ", OR" : ", AND") << (blockBytes ? ", small blocks" : ""));
        u8 *q = NewQuery();
        // An id range always starts at 20, so the last case asks for ids 20 to 30. For the other
        // operators the id is the single value.
        set_u32(q, kZEB_FIELD_ID_RECORD, c.idOp, c.idOp == kZEB_QOP_IN_RANGE ? 20 : c.id, c.id);
        set_u32(q, kNumber, c.groupOp, c.lo, c.hi);
        if (any) zeb_query_set_flags(q, zeb_query_flags(q) | kZEB_QUERY_OR);
        const std::vector<u32> want = Expected(q);
        const Delivery run = RunQuery(q);
        ASSERT_EQ(run.result, 1);
        // Compared without sorting, unlike in the random test: with both keys indexed the records
        // must come in ascending order, under OR as well.
        EXPECT_EQ(run.ids, want);
      }
  }
}

TEST_F(ZebQueryJobs, AnAndQueryWhoseIndexedKeyFindsNothingEndsWithoutAScan) {
  for (u32 k = 0; k < 30; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  u8 *q = NewQuery();
  set_u32(q, kNumber, kZEB_QOP_EQUAL, 999, 0);
  // Every record fits this key, so if the planner went on to a scan, the count of tested records
  // would rise. Nothing can fit both keys once the first finds no record.
  set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);
  const u32 tested = base->scanTested;
  const Delivery run = RunQuery(q);
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.ids.empty());
  EXPECT_EQ(base->scanTested, tested);
}

TEST_F(ZebQueryJobs, AQueryByIdsSkipsIdsWithoutARecord) {
  for (u32 k = 0; k < 10; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  Delivery run;
  ZEB_JOB *j = QueryJob(nullptr, &run);
  // No query is given, only ids in no particular order; 77 was never inserted. The result is
  // sorted first because the order of delivery is not part of what is checked.
  j->ids = {9, 2, 77, 4};
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  std::sort(run.ids.begin(), run.ids.end());
  EXPECT_EQ(run.ids, (std::vector<u32>{2, 4, 9}));
}

TEST_F(ZebQueryJobs, ADeleteByQueryThatFindsNothingEndsAsAQuery) {
  for (u32 k = 0; k < 10; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  u8 *q = NewQuery();
  set_u32(q, kSize, kZEB_QOP_EQUAL, 4, 0);
  zeb_query_set_flags(q, kZEB_QUERY_DELETE);
  Delivery run;
  ZEB_JOB *j = QueryJob(q, &run);
  bool sawWrite = false;
  while (base->readJobs.head || base->writeJobs.head) {
    // Looked at before each step, with the loop watching both queues, so a delete job could not
    // start and finish unseen.
    sawWrite |= base->writeJobs.head != nullptr;
    _ZEB_JOB_IDLE_ALL(base);
  }
  (void)j;
  EXPECT_FALSE(sawWrite);
}

// Global because an executor receives nothing but its job.
std::vector<std::string> gDeleteSteps;
// Takes the place of the delete executors: it notes the kind and finishes the job without touching
// a record, so the test sees the order of the jobs alone.
void log_and_finish(ZEB_JOB *job) {
  gDeleteSteps.push_back(ZEB_JOB_KIND_NAME(job->kind));
  _ZEB_JOB_FINISH(job);
}

TEST_F(ZebQueryJobs, ADeleteByQueryThatFindsRecordsGoesOnAsADeleteJobOfTheirIds) {
  for (u32 k = 0; k < 20; ++k) Insert({.number = k % 4, .title = "a", .size = 0, .name = "n"});
  const s16 kinds[] = {kZEB_JOB_DELETE, kZEB_JOB_SUBDELETE, kZEB_JOB_SUBDELCHECK};
  ZEB_JOB_PROC saved[3];
  for (int k = 0; k < 3; ++k) saved[k] = _ZEB_JOB_SET_EXECUTOR(kinds[k], log_and_finish);
  gDeleteSteps.clear();
  u8 *q = NewQuery();
  set_u32(q, kNumber, kZEB_QOP_EQUAL, 2, 0);
  zeb_query_set_flags(q, kZEB_QUERY_DELETE);
  Delivery run;
  ZEB_JOB *j = QueryJob(q, &run);
  std::vector<u32> ids;
  // Copies the ids while the job is at hand, as the test does not touch it after the run. The
  // lambda captures nothing, so it can serve as a plain function, and the target vector travels
  // through completionData.
  j->completion = [](ZEB_JOB *job, bool, void *data) { *static_cast<std::vector<u32> *>(data) = job->ids; };
  j->completionData = &ids;
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  for (int k = 0; k < 3; ++k) _ZEB_JOB_SET_EXECUTOR(kinds[k], saved[k]);
  EXPECT_TRUE(run.ids.empty()) << "the records are not delivered";
  // Number 2 belongs to k = 2, 6, 10, 14 and 18, and each id is one higher. The kinds are logged
  // as they run, the two sub-jobs before the delete job they belong to.
  EXPECT_EQ(ids, (std::vector<u32>{3, 7, 11, 15, 19}));
  EXPECT_EQ(gDeleteSteps, (std::vector<std::string>{"sub-del-check", "sub-delete", "delete"}));
}

// ---- result sets --------------------------------------------------------------------------------

TEST_F(ZebQueryJobs, AResultSetQueryWritesItsFilesAndAFetchReadsThemBack) {
  for (u32 k = 0; k < 25; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  // Five bytes under the same cursor id. If the query appended to them, the record file would have
  // 1705 bytes instead of 20 * 85 = 1700, and every record would be shifted.
  _ZEB_CURS_RESULTSET_APPEND(1, 0, 17, "stale", 5);  // an earlier query's
  u8 *q = NewQuery();
  set_u32(q, kNumber, kZEB_QOP_LESS, 20, 0);
  zeb_query_set_flags(q, kZEB_QUERY_RESULT_SET);
  ZEB_RESULTSET_SINK sink{};
  ZEB_JOB *j = ResultSetJob(q, 17, 7, &sink);
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  EXPECT_EQ(sink.records, 20u);
  EXPECT_EQ(fs::file_size(dir / "Main" / "00000000-17.~rs"), 20u * kRecordSize);
  // The description file has 84 bytes of head and 72 for each field. There are five fields: the
  // four declared in SetUp and the record id in front of them, 444 bytes in all.
  EXPECT_EQ(fs::file_size(dir / "Main" / "00000000-17.~ds"), 84u + 5 * 72);

  Delivery run;
  // Created with table id 0: the cursor id alone leads to the stored set, and its records have the
  // size that collect expects by default.
  ZEB_JOB *f = _ZEB_JOB_CREATE(base, 0, kZEB_JOB_FETCH);
  ASSERT_NE(f, nullptr);
  f->cursorId = 17;
  f->auxRecordNumber = 3;
  f->recordCount = 10;
  f->batchBytes = 4 * kRecordSize;
  f->receiver = collect;
  f->receiverData = &run;
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(f), 1);
  EXPECT_EQ(run.ids.size(), 10u);
  EXPECT_EQ(run.batches, 3u) << "4, 4 and 2 records";
}

TEST_F(ZebQueryJobs, AResultSetThatCannotBeWrittenFailsTheQueryAndLeavesNoFiles) {
  for (u32 k = 0; k < 25; ++k) Insert({.number = k, .title = "a", .size = 0, .name = "n"});
  u8 *q = NewQuery();
  zeb_query_set_flags(q, kZEB_QUERY_RESULT_SET);
  ZEB_RESULTSET_SINK sink{};
  ZEB_JOB *j = ResultSetJob(q, 5, 4, &sink);
  // Counting from 0 as the next test does, where write 2 is the description, the failure comes
  // after it. So part of the set is already on disk, and the query has to remove it as well as
  // fail.
  zeb_test::FaultyFiles::Install(zeb_test::FaultyFiles::kFailWrite, 3);
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 0);
  zeb_test::FaultyFiles::Remove();
  EXPECT_FALSE(fs::exists(dir / "Main" / "00000000-5.~rs"));
  EXPECT_FALSE(fs::exists(dir / "Main" / "00000000-5.~ds"));
  zeb_test::Messages();
}

TEST_F(ZebQueryJobs, ASynchronousQueryWhoseFirstBatchFailsEndsCleanlyBeforeItsSecondScan) {
  for (u32 k = 0; k < 25; ++k) Insert({.number = k % 3, .title = "a", .size = s32(k % 2), .name = "n"});
  u8 *q = NewQuery();
  set_u32(q, kNumber, kZEB_QOP_EQUAL, 1, 0);  // through the index: the first scan
  set_u32(q, kSize, kZEB_QOP_EQUAL, 0, 0);    // tested: the second
  zeb_query_set_flags(q, kZEB_QUERY_RESULT_SET | kZEB_QUERY_OR);
  // With one record per batch the very first hit causes a write, so the failure arrives during the
  // index scan, while the second scan of the OR query has yet to start. The job must then leave
  // the queue with both.
  ZEB_RESULTSET_SINK sink{};
  ZEB_JOB *j = ResultSetJob(q, 6, 1, &sink);
  j->state |= kZEB_JOB_STATE_SYNC;
  // Writes 0 and 1 remove an earlier set; 2 is the description.
  zeb_test::FaultyFiles::Install(zeb_test::FaultyFiles::kFailWrite, 2);
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 0);
  zeb_test::FaultyFiles::Remove();
  EXPECT_EQ(base->readJobs.head, nullptr);
  EXPECT_FALSE(fs::exists(dir / "Main" / "00000000-6.~rs"));
  zeb_test::Messages();
}

TEST_F(ZebQueryJobs, AFetchBeyondTheStoredRecordsFailsAndHandsOverNoUnfilledMemory) {
  const std::vector<u8> two(2 * kRecordSize, 0x5A);
  ASSERT_TRUE(_ZEB_CURS_RESULTSET_APPEND(1, 0, 8, two.data(), u32(two.size())));
  Delivery run;
  ZEB_JOB *f = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_FETCH);
  f->raw = 1;
  f->cursorId = 8;
  // Only two records are stored, so the third cannot be read. The fetch has to fail as a whole:
  // delivering a block for three would hand over bytes that were never filled.
  f->recordCount = 3;
  f->receiver = collect;
  f->receiverData = &run;
  EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(f), 0);
  EXPECT_EQ(run.batches, 0u);
  u8 buffer[4] = {1, 2, 3, 4};
  // The set has 170 bytes. Reading 4 from offset 168 would end at 172, so the call must fail
  // though its first two bytes exist.
  EXPECT_FALSE(_ZEB_CURS_RESULTSET_FETCH(1, 0, 8, 2 * kRecordSize - 2, buffer, 4));
  zeb_test::Messages();
}

TEST_F(ZebQueryJobs, ResultSetFilesAreNamedByConnectionKeyAndCursorAndGoWithTheirConnection) {
  FT_SPEC a, b;
  // The last argument picks the file: false names the records, true the description. Cursor 5 is a
  // leading part of cursor 50, and the names must still be told apart.
  _ZEB_CURS_RESULTSET_FILE_NAME(1, 0, 5, &a, false);
  _ZEB_CURS_RESULTSET_FILE_NAME(1, 0, 50, &b, true);
  EXPECT_EQ(vexa_test::Str(a.name), "00000000-5.~rs");
  EXPECT_EQ(vexa_test::Str(b.name), "00000000-50.~ds");
  int connection = 0;
  // A key is bound to the connection's address: asked again it is the same, and it is never 0
  // here, because 0 is what a null connection gets. The key appears in the file names as eight hex
  // digits.
  const u32 key = _ZEB_CURS_RESULTSET_KEY(&connection);
  EXPECT_NE(key, 0u);
  EXPECT_EQ(_ZEB_CURS_RESULTSET_KEY(&connection), key);
  EXPECT_EQ(_ZEB_CURS_RESULTSET_KEY(nullptr), 0u);
  ASSERT_TRUE(_ZEB_CURS_RESULTSET_APPEND(1, key, 3, "abc", 3));
  ASSERT_TRUE(_ZEB_CURS_RESULTSET_WRITE_DESC(1, key, 3, &table->desc));
  char name[32];
  std::snprintf(name, sizeof name, "%08x-3.~rs", key);
  EXPECT_TRUE(fs::exists(dir / "Main" / name));
  _ZEB_CURS_RESULTSET_CONNECTION_END(&connection);
  EXPECT_FALSE(fs::exists(dir / "Main" / name));
  _ZEB_CURS_RESULTSET_DELETE(1, 0, 99);  // no files: nothing happens
}

TEST_F(ZebQueryJobs, ADescriptionReadWithoutFieldsHasNoFieldArray) {
  ASSERT_TRUE(_ZEB_CURS_RESULTSET_WRITE_DESC(1, 0, 4, &table->desc));
  ZEB_DESC *d = _ZEB_CURS_RESULTSET_READ_DESC(1, 0, 4, false);
  ASSERT_NE(d, nullptr);
  // The count still says five although the array is absent, so code that uses such a description
  // has to check the pointer, not the count, before it walks the fields.
  EXPECT_EQ(d->fields, nullptr);
  EXPECT_EQ(d->recordSize, kRecordSize);
  EXPECT_EQ(d->fieldCount, 5);
  MEM_DISPOSE_PTR(&d);
  d = _ZEB_CURS_RESULTSET_READ_DESC(1, 0, 4, true);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->fields, nullptr);
  EXPECT_EQ(d->fields[2].id, kTitle);
  // The field array is a block of its own and is reached only through the description, so it goes
  // first.
  MEM_DISPOSE_PTR(&d->fields);
  MEM_DISPOSE_PTR(&d);
  EXPECT_EQ(_ZEB_CURS_RESULTSET_READ_DESC(1, 0, 404, false), nullptr);
}

TEST_F(ZebQueryJobs, SetsLeftByAnEarlierRunGoWhenTheBaseOpens) {
  ASSERT_TRUE(_ZEB_CURS_RESULTSET_APPEND(1, 7, 3, "abc", 3));
  ZEB_BASE_CLOSE(&base);
  vexa_test::write_file(dir / "Main" / "keep.txt", "x");
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Main").c_str(), &spec));
  // Opened under the same base number and folder as before. The set carries key 7, which no
  // connection of this run asked for; the sweep must take it and leave files with other names
  // alone.
  base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(fs::exists(dir / "Main" / "00000007-3.~rs"));
  EXPECT_TRUE(fs::exists(dir / "Main" / "keep.txt"));
}

// ---- relation keys ----------------------------------------------------------------------------

constexpr u32 kPeople = FOURCC("Peop");
constexpr u32 kOwner = FOURCC("Ownr");

// Clips whose stored owner is a person's record id, shown in the view as the person's name
// with the id in the 4 bytes before it; all in memory.
class ZebRelationQueries : public zeb_test::ZebTest {
 protected:
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *people = nullptr, *clips = nullptr;
  std::vector<std::vector<u8>> stored;  // clips by record number

  // The indexed fields are given by position: 0 is the record id, 1 the first declared field. The
  // cache has room for 400 records, more than the 120 clips or 5 people, so records can stay in
  // memory.
  static void memory_table(ZEB_TABLE *t, std::initializer_list<u16> indexed) {
    for (u16 f : indexed) ASSERT_NE(_ZEB_IDX_CREATE_EXT(t, &t->desc.fields[f], false, true), nullptr);
    ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(t, 400 * t->desc.recordSize));
    t->recordBuffer = static_cast<u8 *>(MEM_NEW_PTR(t->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  }
  // The caller chooses the record number, since no record file hands one out. The indexes get a
  // copy because the insert takes bytes it may change, while the caller's record is const.
  static void add(ZEB_TABLE *t, const std::vector<u8> &r, u32 n) {
    ASSERT_TRUE(_ZEB_DISK_CACHE_ADD_RECORD(t, r.data(), n, false));
    std::vector<u8> copy = r;
    for (ZEB_INDEX *i = t->indexes; i; i = next(i)) ASSERT_NE(_ZEB_IDX_INSERT(i, copy.data(), n, true), 0);
  }
  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    base = zeb_test::NewBase("Main", 1);
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "People", kPeople, {{FOURCC("Name"), "Name", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED}});
    people = zeb_test::AddTable(base, &d);
    memory_table(people, {0, 1});
    // "Ann" appears twice, as ids 100 and 102, so one name can lead to two owners and a clip's
    // owner cannot be told from the name alone.
    const char *names[] = {"Ann", "Bob", "Ann", "Cleo", "Dan"};
    for (u32 n = 0; n < 5; ++n) {
      std::vector<u8> r(people->desc.recordSize, 0);
      zeb_put_u32(&r[0], 100 + n);
      r[24] = 1;
      r[25] = u8(std::strlen(names[n]));
      std::memcpy(&r[26], names[n], r[25]);
      r[57] = 1;
      add(people, r, n);
    }
    // stored: head, owner u32 at 25, size s32 at 30: 35 bytes
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kOwner, "Owner", kZEB_TYPE_RELATION, 0, kZEB_FIELD_INDEXED}, {kSize, "Size", kZEB_TYPE_LONG, 0, 0}});
    clips = zeb_test::AddTable(base, &d);
    clips->desc.flags |= kZEB_DESC_VIEW;
    clips->view.flags |= kZEB_DESC_VIEW;
    _ZEB_BASE_DESC_CLEAR(&clips->view);
    // The filler is laid out in front of the owner so that the four bytes before the name are
    // reserved for the id. Taking it out of the array afterwards moves no offset: the fields
    // behind it stay where they were placed.
    zeb_test::MakeDesc(&clips->view, "Clips", kClips,
                       {{FOURCC("OwId"), "Owner id", kZEB_TYPE_ULONG, 3, 0},
                        {kOwner, "Owner", kZEB_TYPE_STR31, 0, kZEB_FIELD_RELATION_ID},
                        {kSize, "Size", kZEB_TYPE_LONG, 0, 0}});
    // The id filler is no field: the view's fields correspond to the stored ones by index.
    clips->view.fields[1] = clips->view.fields[2];
    clips->view.fields[2] = clips->view.fields[3];
    clips->view.fieldCount = 3;
    ZEB_FIELD &v = clips->view.fields[1];
    // Ties the shown owner to the people table: a clip's stored owner is matched with the record
    // id there, and the person's name is what the view shows.
    v.relTable = kPeople;
    v.relMarker = kZEB_FIELD_ID_RECORD;
    v.relField = FOURCC("Name");
    v.relBase = 1;
    clips->desc.fields[1].relTable = kPeople;
    memory_table(clips, {0, 1});
    std::mt19937 rng(8);
    for (u32 n = 0; n < 120; ++n) {
      std::vector<u8> r(clips->desc.recordSize, 0);
      zeb_put_u32(&r[0], 1000 + n);
      r[24] = 1;
      // About one clip in six has no owner; its id is 0 and its set byte is off. All other owners
      // are 100 to 104 and exist, so each set relation leads to a person.
      const bool owned = rng() % 6 != 0;
      zeb_put_u32(&r[25], owned ? 100 + rng() % 5 : 0);
      r[29] = owned;
      zeb_put_u32(&r[30], u32(s32(rng() % 7) - 3));
      r[34] = 1;
      add(clips, r, n);
      stored.push_back(r);
    }
  }
  std::vector<u32> Expected(const u8 *query) {
    u8 *copy = ZEB_QUERY_CLONE(query);
    EXPECT_TRUE(ZEB_QUERY_CHECK(&clips->desc, copy));
    std::vector<u32> ids;
    for (const std::vector<u8> &r : stored) {
      u8 *view = nullptr;
      // The test needs the record as the view shows it, with the person's name in place of the
      // stored id, because the query was built on the view. The block is made anew for each record
      // and must be disposed of each time.
      EXPECT_TRUE(_ZEB_BASE_RAW_TO_VIEW(clips, r.data(), &view, 1));
      if (ZEB_QUERY_RECORD_FITS(copy, &clips->view, view)) ids.push_back(zeb_get_u32(r.data()));
      MEM_DISPOSE_PTR(&view);
    }
    ZEB_QUERY_DISPOSE(&copy);
    return ids;
  }
};

TEST_F(ZebRelationQueries, RelationKeysAnswerAsTheRecordTestOfTheViewDoes) {
  std::mt19937 rng(62);
  auto pick = [&](u32 n) { return u32(rng() % n); };
  // "Eve" is nobody's name, "A" is only the beginning of one, and "" can never equal a stored
  // name. Such keys lead to no person or, with a negated or ordering operator, to many.
  const char *names[] = {"Ann", "Bob", "Cleo", "Dan", "Eve", "A", ""};
  const s16 textOps[] = {1, 2, 4, 5, 6, 9, 11, 12, 13, 14, 16, 17};
  for (int round = 0; round < 200; ++round) {
    u8 *q = ZEB_QUERY_NEW(&clips->view);
    const u32 keys = 1 + pick(2);
    for (u32 n = 0; n < keys; ++n) {
      if (pick(2)) {
        std::string a = names[pick(7)], b = names[pick(7)];
        if (b < a) std::swap(a, b);
        set_text(q, kOwner, 32, textOps[pick(12)], a, b, pick(5) == 0 ? u32(kZEB_QKEY_NO_INDEX) : 0u);
      } else if (pick(3) == 0) {
        u8 id[4];
        // Ids 100 to 105, of which 105 belongs to nobody. The flag on this key says that its value
        // is the related record's id and not its name.
        zeb_put_u32(id, 100 + pick(6));
        ZEB_QUERY_SET_KEY_VALUE_EXT(q, kOwner, pick(2) ? kZEB_QOP_EQUAL : kZEB_QOP_NOT_EQUAL, id, nullptr,
                                    kZEB_QKEY_RELATION_ID);
      } else {
        const s32 a = s32(pick(7)) - 3;
        set_u32(q, kSize, s16(4 + pick(6)), u32(a), 0);
      }
    }
    if (pick(2)) zeb_query_set_flags(q, zeb_query_flags(q) | kZEB_QUERY_OR);
    const std::vector<u32> want = Expected(q);
    Delivery run;
    // This job is not raw, so each batch holds records in the view's layout, which are longer than
    // the stored ones.
    run.stride = clips->view.recordSize;
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_QUERY);
    ASSERT_NE(j, nullptr);
    j->query = q;
    j->receiver = collect;
    j->receiverData = &run;
    ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1) << "round " << round;
    std::vector<u32> got = run.ids;
    std::sort(got.begin(), got.end());
    ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "round " << round << ": a record twice";
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST_F(ZebRelationQueries, ARelationKeyIsAnsweredThroughTheRelatedTablesIndexWithoutATest) {
  u8 *q = ZEB_QUERY_NEW(&clips->view);
  // Written in lower case while the people are called "Ann"; the check that something is expected
  // shows that case does not matter for this operator.
  set_text(q, kOwner, 32, kZEB_QOP_EQUAL, "ann", "");
  const std::vector<u32> want = Expected(q);
  ASSERT_FALSE(want.empty());
  Delivery run;
  run.stride = clips->view.recordSize;
  ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_QUERY);
  j->query = q;
  j->receiver = collect;
  j->receiverData = &run;
  const u32 tested = base->scanTested;
  // The name is found in the people's index, which gives the ids 100 and 102, and the clips' owner
  // index gives the clips of both. The unchanged counter proves that no clip had to be tested by
  // itself.
  ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  EXPECT_EQ(base->scanTested, tested) << "no record needed the test";
  std::sort(run.ids.begin(), run.ids.end());
  EXPECT_EQ(run.ids, want) << "the owners 100 and 102 are both Ann";
}

// ---- record-number sets -----------------------------------------------------------------------

Set random_set(std::mt19937 &rng) {
  Set s;
  const u32 n = rng() % 40;
  // Mostly 0 to 63, so two sets overlap often; about one in eight is moved up to 0xFFFFFF00 and
  // beyond. Such numbers would sort wrongly if they were ever compared as signed or by
  // subtraction. The set can also be empty.
  for (u32 i = 0; i < n; ++i) s.push_back(rng() % 64 + (rng() % 8 == 0 ? 0xFFFFFF00u : 0));
  _ZEB_RECNUMS_NORMALISE(s);
  return s;
}

TEST(ZebRecnums, UnionIntersectionAndDifferenceAgreeWithTheirDefinitions) {
  std::mt19937 rng(143);
  for (int round = 0; round < 2000; ++round) {
    const Set a = random_set(rng), b = random_set(rng);
    const std::set<u32> sa(a.begin(), a.end()), sb(b.begin(), b.end());
    // The operations change their first argument in place, so each works on its own copy of a.
    // Both inputs are already normalised, sorted and without repeats.
    Set u = a, i = a, d = a;
    _ZEB_RECNUMS_UNION(u, b);
    _ZEB_RECNUMS_INTERSECT(i, b);
    _ZEB_RECNUMS_SUBSTRACT(d, b);
    std::set<u32> wu = sa, wi, wd;
    wu.insert(sb.begin(), sb.end());
    // Sends each member of a to one side or the other: those also in b form the intersection, the
    // rest the difference.
    for (u32 x : sa) (sb.count(x) ? wi : wd).insert(x);
    ASSERT_EQ(u, Set(wu.begin(), wu.end()));
    ASSERT_EQ(i, Set(wi.begin(), wi.end()));
    ASSERT_EQ(d, Set(wd.begin(), wd.end()));
    // The laws the planner leans on.
    Set ud = u;
    // For a = {1, 2} and b = {2, 3} the union is {1, 2, 3} and the difference {1}; taking the one
    // from the other leaves {2, 3}, which is b.
    _ZEB_RECNUMS_SUBSTRACT(ud, d);
    Set bu = b;
    _ZEB_RECNUMS_UNION(bu, a);
    ASSERT_EQ(bu, u) << "union commutes";
    Set ib = b;
    _ZEB_RECNUMS_INTERSECT(ib, a);
    ASSERT_EQ(ib, i) << "intersection commutes";
    ASSERT_EQ(ud, b) << "(a | b) - (a - b) = b";
  }
}

TEST(ZebRecnums, NormalisingSortsDropsRepeatsAndTheNoRecordMark) {
  struct Case {
    Set given, want;
  };
  // Several inputs are almost in order: one is finished already, others have only a mark or a
  // repeat at the end, and the last is sorted up to its final element. A shortcut for sorted input
  // must still treat these rightly. 0xFFFFFFFE is an ordinary number and has to stay.
  const Case cases[] = {
      {{9, 3, 3, kZEB_NO_RECORD, 0, 9, 0xFFFFFFFEu}, {0, 3, 9, 0xFFFFFFFEu}},
      {{}, {}},
      {{kZEB_NO_RECORD}, {}},
      {{0, 1, 5, 0xFFFFFFFEu}, {0, 1, 5, 0xFFFFFFFEu}},
      {{2, 4, 8, kZEB_NO_RECORD}, {2, 4, 8}},
      {{2, 4, 4, 8}, {2, 4, 8}},
      {{2, 4, 8, 8, kZEB_NO_RECORD, kZEB_NO_RECORD}, {2, 4, 8}},
      {{1, 2, 3, 0}, {0, 1, 2, 3}},
  };
  for (const Case &c : cases) {
    Set s = c.given;
    _ZEB_RECNUMS_NORMALISE(s);
    EXPECT_EQ(s, c.want) << testing::PrintToString(c.given);
  }
}

}  // namespace
