// ctest-label: tsan
// Maintenance jobs: a reindex that frees damaged records and clears empty relations, a pack
// that closes every hole, a fill after a delete in a table that does not reuse numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "test_support.h"
#include "zeb_disk.h"
#include "zeb_faulty_files.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");
constexpr u32 kParent = FOURCC("Pare");
// head 24+1, title 32+1 at 25, parent 4+1 at 58: 63 bytes
constexpr u32 kRecordSize = 63;
constexpr u32 kParentAt = 58;

ZEB_INDEX *next(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }

class ZebMaintenance : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;
  ZEB_TABLE *table = nullptr;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    OpenNew(dir / "Main");
  }
  // A new base in folder with the one table.
  void OpenNew(const fs::path &folder) {
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED},
                        {kParent, "Parent", kZEB_TYPE_RELATION, 0, kZEB_FIELD_INDEXED | kZEB_FIELD_NO_DELETE_CHECK}});
    ASSERT_EQ(d.recordSize, kRecordSize);
    d.fields[2].relTable = kClips;
    d.fields[2].relMarker = d.fields[2].relField = kZEB_FIELD_ID_RECORD;
    zeb_test::OpenBaseWithTable(folder, "Main", &d, &base, &table);
  }

  // Inserts records with ids 1..count and titles "t<id>"; parent of id 5 is the no-record id.
  void Fill(u32 count) {
    std::vector<u8> block;
    for (u32 id = 1; id <= count; ++id) {
      std::vector<u8> r(kRecordSize, 0);
      zeb_put_u32(&r[0], id);
      r[24] = 1;
      const std::string title = "t" + std::to_string(id);
      r[25] = u8(title.size());
      std::memcpy(&r[26], title.data(), title.size());
      r[57] = 1;
      if (id == 5) {
        zeb_put_u32(&r[kParentAt], kZEB_NO_RECORD);
        r[kParentAt + 4] = 1;
      }
      block.insert(block.end(), r.begin(), r.end());
    }
    Run(kZEB_JOB_INSERT, block.data(), count, {});
  }
  void Run(s16 kind, u8 *records, u32 count, std::vector<u32> ids) {
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kind);
    ASSERT_NE(j, nullptr);
    j->raw = 1;
    j->records = records;
    j->recordCount = count;
    j->ids = std::move(ids);
    EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  }
  // Runs the maintenance queue dry.
  void RunMaintenance() {
    while (base->maintenanceJobs.head || base->indexJobs.head) _ZEB_JOB_EXECUTE_SYNC(base->maintenanceJobs.head ? base->maintenanceJobs.head : base->indexJobs.head);
  }
  // The live ids; the free list and every index agree with the file.
  std::set<u32> Check() {
    std::set<u32> ids, freeSlots;
    std::vector<u8> r(kRecordSize);
    std::vector<u32> counts;
    for (ZEB_INDEX *x = table->indexes; x; x = next(x)) counts.push_back(0);
    for (u32 n = 0; n < table->recordCount; ++n) {
      EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
      if (zeb_get_u32(&r[4]) & kZEB_REC_DELETED) {
        freeSlots.insert(n);
        continue;
      }
      ids.insert(zeb_get_u32(&r[0]));
      size_t k = 0;
      for (ZEB_INDEX *x = table->indexes; x; x = next(x), ++k) {
        if (!(r[x->field.offset + x->field.size] & 1)) continue;
        ++counts[k];
        u32 b = 0, p = 0;
        EXPECT_TRUE(_ZEB_IDX_FIND_WITH_RECORD(x, r.data(), n, &b, &p)) << n;
      }
    }
    size_t k = 0;
    for (ZEB_INDEX *x = table->indexes; x; x = next(x), ++k) EXPECT_EQ(_ZEB_IDX_COUNT(x), counts[k]);
    const std::vector<u32> list = _ZEB_DISK_FREE_LIST(table);
    EXPECT_EQ(std::set<u32>(list.begin(), list.end()), freeSlots);
    return ids;
  }
  std::vector<u8> Load(u32 id) {
    std::vector<u8> r(kRecordSize);
    EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(table, _ZEB_IDX_FIND_RECNUM_BY_ID(table->indexes, id), r.data()));
    return r;
  }
};

std::set<u32> Range(u32 from, u32 to, std::set<u32> without = {}) {
  std::set<u32> s;
  for (u32 i = from; i <= to; ++i)
    if (!without.count(i)) s.insert(i);
  return s;
}

TEST_F(ZebMaintenance, AReindexFreesADamagedRecordAndClearsAnEmptyRelation) {
  Fill(10);
  EXPECT_TRUE(Load(5)[kParentAt + 4] & 1);
  // Record 3 (slot 2) gets the refused-duplicate flag on disk.
  _ZEB_DISK_CLOSE_FILES(table);
  {
    std::fstream f(dir / "Main" / "Clips" / "Clips.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(44 + 2 * kRecordSize + 4);
    f.put(char(0x20));
  }
  ASSERT_TRUE(ZEB_BASE_TABLE_REINDEX(base, kClips));
  RunMaintenance();
  EXPECT_EQ(Check(), Range(1, 10, {3}));
  EXPECT_FALSE(Load(5)[kParentAt + 4] & 1);
  EXPECT_EQ(zeb_get_u32(&Load(5)[kParentAt]), 0u);
  for (ZEB_INDEX *x = table->indexes; x; x = next(x)) EXPECT_EQ(x->rebuilding, 0);
}

TEST_F(ZebMaintenance, APackClosesEveryHoleAndShrinksTheFile) {
  Fill(30);
  Run(kZEB_JOB_DELETE, nullptr, 0, {2, 5, 6, 28, 30});
  ASSERT_EQ(table->recordCount, 30u);
  ASSERT_TRUE(ZEB_BASE_TABLE_PACK(base, kClips));
  RunMaintenance();
  EXPECT_EQ(table->recordCount, 25u);
  EXPECT_EQ(Check(), Range(1, 30, {2, 5, 6, 28, 30}));
  EXPECT_TRUE(_ZEB_DISK_FREE_LIST(table).empty());
  EXPECT_EQ(fs::file_size(dir / "Main" / "Clips" / "Clips.dat"), 44u + 25 * kRecordSize);
}

// A pack cut at any write, by a crash of the process or a power cut, or with any one write
// failing, loses no record and makes none: each is there once with its bytes (a crash before a batch's cut leaves its records in
// two slots, and the rebuild at the next mount frees the second copy), every slot is live or
// free, and the indexes and the free list agree with the file. The moves of a batch share one
// flush.
TEST_F(ZebMaintenance, APackCutAtAnyWriteLosesNoRecord) {
  struct Case {
    const char *what;
    std::set<u32> gone;  // of ids 1 to 40
  };
  std::set<u32> everyOther;
  for (u32 id = 2; id <= 40; id += 2) everyOther.insert(id);
  // Holes too far apart to share a write: a copy that fails is not written again with others.
  const Case cases[] = {{"every other record deleted", everyOther}, {"holes far apart", {2, 9, 16, 23}}};
  using zeb_test::FaultyFiles;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<u32> kept = Range(1, 40, c.gone);
    std::map<u32, std::vector<u8>> bytes;
    const auto fresh = [&] {
      ZEB_BASE_CLOSE(&base);
      fs::remove_all(dir / "Main");
      OpenNew(dir / "Main");
      Fill(40);
      Run(kZEB_JOB_DELETE, nullptr, 0, std::vector<u32>(c.gone.begin(), c.gone.end()));
      for (ZEB_INDEX *x = table->indexes; x; x = next(x)) ASSERT_TRUE(_ZEB_IDX_SAVE(x));
    };
    const auto pack = [&] {
      if (ZEB_BASE_TABLE_PACK(base, kClips)) RunMaintenance();
      ZEB_BASE_CLOSE(&base);
    };
    const auto reopen = [&] {
      FT_SPEC spec;
      ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Main").c_str(), &spec));
      base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
      ASSERT_NE(base, nullptr);
      table = _ZEB_BASE_TABLE_FIND(base, kClips);
      ASSERT_NE(table, nullptr);
    };
    const auto body = [&](u32 id) {
      const std::vector<u8> r = Load(id);
      return std::vector<u8>(r.begin() + 25, r.end());
    };
    fresh();
    for (u32 id : kept) bytes[id] = body(id);
    FaultyFiles::Install(FaultyFiles::kCount, -1);
    pack();
    const long total = FaultyFiles::writes, syncs = FaultyFiles::syncs;
    FaultyFiles::Remove();
    reopen();
    EXPECT_EQ(Check(), kept);
    EXPECT_EQ(table->recordCount, kept.size());
    // One batch: the file's cuts and the index saves at the close, not a flush a move.
    EXPECT_LE(syncs, 12) << "flushes in the pack and the close";
    for (const FaultyFiles::Mode crash :
         {FaultyFiles::kCut, FaultyFiles::kPowerCut, FaultyFiles::kTornPage, FaultyFiles::kPowerCutRecordsKept, FaultyFiles::kFailWrite})
      for (long cut = 0; cut <= total; ++cut) {
        SCOPED_TRACE(std::string(crash == FaultyFiles::kFailWrite ? "failed write" : FaultyFiles::Name(crash)) +
                     " at write " + std::to_string(cut));
        fresh();
        FaultyFiles::Install(crash, cut);
        pack();
        FaultyFiles::Remove();
        reopen();
        const std::set<u32> ids = Check();
        for (u32 id : kept) {
          ASSERT_TRUE(ids.count(id)) << "id " << id << " lost";
          EXPECT_EQ(body(id), bytes[id]) << "id " << id;
        }
        EXPECT_EQ(ids, kept) << "a record moved is there once";
        EXPECT_EQ(table->recordCount - _ZEB_DISK_FREE_LIST(table).size(), kept.size()) << "live slots";
        zeb_test::Messages();
        if (HasFailure()) return;
      }
  }
}

TEST_F(ZebMaintenance, AnIndexSavedDuringAPackOrReindexLeavesTheNextMountToListTheFreeSlots) {
  struct Case {
    const char *what;
    s16 kind;
    int steps;
  } cases[] = {
      {"a pack that has emptied the free list", kZEB_JOB_PACK, 1},
      {"a pack that has moved a record", kZEB_JOB_PACK, 3},
      {"a reindex half way", kZEB_JOB_REINDEX, 12},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZEB_BASE_CLOSE(&base);
    const fs::path folder = dir / ("Case" + std::to_string(k)), image = dir / ("Image" + std::to_string(k));
    ++k;
    OpenNew(folder);
    Fill(30);
    Run(kZEB_JOB_DELETE, nullptr, 0, {2, 5, 6, 28, 30});
    for (ZEB_INDEX *x = table->indexes; x; x = next(x)) ASSERT_TRUE(_ZEB_IDX_SAVE(x));
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, c.kind);
    ASSERT_NE(j, nullptr);
    for (int step = 0; step < c.steps; ++step) (c.kind == kZEB_JOB_PACK ? _ZEB_JOB_EXECUTE_PACK : _ZEB_JOB_EXECUTE_REINDEX)(j);
    // The idle pass saves the indexes; then the machine stops: the files are what it left.
    for (ZEB_INDEX *x = table->indexes; x; x = next(x)) _ZEB_IDX_SAVE(x);
    fs::copy(folder, image, fs::copy_options::recursive);
    ZEB_BASE_CLOSE(&base);
    FT_SPEC spec;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(image.c_str(), &spec));
    base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
    ASSERT_NE(base, nullptr);
    table = _ZEB_BASE_TABLE_FIND(base, kClips);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Check(), Range(1, 30, {2, 5, 6, 28, 30}));
  }
}

TEST_F(ZebMaintenance, APackFillsTheIndexBlocksAndTheirFilesGiveBackTheRest) {
  ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, kClips, kZEB_TABLE_PROP_IDX_BLOK, nullptr, 200, true));
  Fill(60);
  std::vector<u32> gone;
  for (u32 id = 2; id <= 60; id += 2) gone.push_back(id);
  Run(kZEB_JOB_DELETE, nullptr, 0, gone);
  ASSERT_TRUE(ZEB_BASE_TABLE_PACK(base, kClips));
  RunMaintenance();
  std::map<std::string, std::pair<u32, u32>> blocks;  // file -> block count, entries of the last
  for (ZEB_INDEX *x = table->indexes; x; x = next(x)) {
    SCOPED_TRACE(x->field.id);
    for (u32 i = 0; i + 1 < x->blockCount; ++i) EXPECT_EQ(zeb_idx_block_place(x, i).count, x->entriesPerBlock) << i;
    blocks[vexa_test::Str(x->field.name) + "-1.idx"] = {x->blockCount, zeb_idx_block_place(x, x->blockCount - 1).count};
  }
  ASSERT_GT(blocks["Title-1.idx"].first, 2u);
  ASSERT_GT(blocks["Record-1.idx"].first, 2u);
  const std::set<u32> live = Range(1, 59, std::set<u32>(gone.begin(), gone.end()));
  EXPECT_EQ(Check(), live);
  ZEB_BASE_CLOSE(&base);
  // Each data file ends with the entries of its last block, which has the highest number
  // (block numbers are dense, and slot 0 is never used).
  for (auto &[file, shape] : blocks) {
    SCOPED_TRACE(file);
    const u64 size = fs::file_size(dir / "Main" / "Clips" / file);
    const u32 entry = file == "Title-1.idx" ? 36 : file == "Parent-1.idx" ? 8 : 28;
    const u64 slot = u64(std::max(5u, 200 / entry)) * entry;
    EXPECT_EQ(size, shape.first * slot + u64(shape.second) * entry);
  }
  zeb_test::OpenBase(dir / "Main", "Main", kClips, &base, &table);
  ASSERT_NE(table, nullptr);
  for (ZEB_INDEX *x = table->indexes; x; x = next(x)) EXPECT_EQ(x->loaded, 1) << "read whole from its files";
  EXPECT_EQ(Check(), live);
}

// What the progress windows heard: the titles opened, the last step, and the closes.
struct Shown {
  std::vector<std::string> titles;
  u32 done = 0, total = 0;
  int closed = 0;
};
Shown gShown;

TEST_F(ZebMaintenance, AReindexAndAPackShowTheirProgressAndCloseIt) {
  static int window = 0;
  static const ZEB_UI_PROCS procs{
      .alert = nullptr,
      .progressOpen = [](ConstStringPtr title) -> void * {
        gShown.titles.emplace_back(reinterpret_cast<const char *>(title + 1), title[0]);
        return &window;
      },
      .progressStep = [](void *, u32 done, u32 total) {
        gShown.done = done;
        gShown.total = total;
      },
      .progressClose = [](void *) { ++gShown.closed; },
      .progressCaption = nullptr,
  };
  gShown = {};
  ZEB_UI_SET_PROCS(&procs);
  Fill(12);
  Run(kZEB_JOB_DELETE, nullptr, 0, {12});
  ASSERT_TRUE(ZEB_BASE_TABLE_REINDEX(base, kClips));
  RunMaintenance();
  EXPECT_EQ(gShown.done, 12u);
  EXPECT_EQ(gShown.total, 12u);
  ASSERT_TRUE(ZEB_BASE_TABLE_PACK(base, kClips));
  RunMaintenance();
  ZEB_UI_SET_PROCS(nullptr);
  EXPECT_EQ(gShown.titles, (std::vector<std::string>{"Re-Indexing table Clips", "Packing table Clips"}));
  EXPECT_EQ(gShown.closed, 2);
}

TEST_F(ZebMaintenance, ADeleteInATableThatKeepsNumbersFillsTheHole) {
  table->prefs.noFreeList = 1;
  Fill(10);
  Run(kZEB_JOB_DELETE, nullptr, 0, {4});
  RunMaintenance();
  EXPECT_EQ(table->recordCount, 9u);
  EXPECT_EQ(Check(), Range(1, 10, {4}));
}

}  // namespace
