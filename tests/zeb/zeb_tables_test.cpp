// Table files, the free list and the record cache: golden bytes of fresh files, the numbering
// of freed slots, the cache's eviction order, failed writes, and a crash at every write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "clock.h"
#include "test_support.h"
#include "zeb_disk.h"
#include "zeb_faulty_files.h"
#include "zeb_fixture.h"
#include "zeb_index.h"

namespace {

namespace fs = std::filesystem;
using vexa_test::read_file;
using zeb_test::Be;
using zeb_test::FaultyFiles;
using zeb_test::Messages;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kNumber = FOURCC("Numb");
constexpr u32 kTitle = FOURCC("Titl");
// head 24+1, number 4+1 at 25, title 32+1 at 30: 63 bytes
constexpr u32 kRecordSize = 63;

class ZebTables : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;

  void TearDown() override {
    FaultyFiles::Remove();
    zeb_test::ZebTest::TearDown();
  }

  fs::path Folder() const { return dir / "Main" / "Clips"; }

  // A base with the one table, its description written by the engine's own writer.
  void MakeBase(u32 titleFlags = kZEB_FIELD_INDEXED) {
    fs::create_directories(Folder());
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{kNumber, "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED},
                        {kTitle, "Title", kZEB_TYPE_STR31, 0, titleFlags}});
    ASSERT_EQ(d.recordSize, kRecordSize);
    const std::vector<u8> bytes = _ZEB_DISK_BUILD_DESC(&d);
    vexa_test::write_file(Folder() / "Clips.des", std::string(bytes.begin(), bytes.end()));
    _ZEB_BASE_DESC_CLEAR(&d);
  }
  ZEB_TABLE *Open(bool readOnly = false) {
    FT_SPEC folder;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Main").c_str(), &folder));
    base = ZEB_BASE_OPEN(&folder, nullptr, QXP("Main"), 1, readOnly);
    return base ? _ZEB_BASE_TABLE_FIND(base, kClips) : nullptr;
  }
  void Close() {
    if (base) ZEB_BASE_CLOSE(&base);
  }
  // The base's files as a process killed now leaves them.
  void Crash() {
    ZEB_BASE *crashed = base;
    base = nullptr;
    fs::copy(dir / "Main", dir / "Image", fs::copy_options::recursive);
    ZEB_BASE_CLOSE(&crashed);
    fs::remove_all(dir / "Main");
    fs::rename(dir / "Image", dir / "Main");
  }
  // A fresh table of count records numbered k x step, ids from 1.
  ZEB_TABLE *Filled(u32 count, u32 step, const std::string &title);
};

std::vector<u8> Rec(u32 id, u32 number, const std::string &title, u32 flags = 0) {
  std::vector<u8> r(kRecordSize, 0);
  zeb_put_u32(&r[0], id);
  zeb_put_u32(&r[4], flags);
  zeb_put_u32(&r[25], number);
  r[29] = 1;
  r[30] = u8(title.size());
  std::memcpy(&r[31], title.data(), title.size());
  r[62] = 1;
  return r;
}

ZEB_INDEX *next(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }

// What the jobs do: the record, then its entries.
bool Insert(ZEB_TABLE *t, std::vector<u8> rec, u32 *n) {
  if (!_ZEB_DISK_SAVE_RECORD(t, rec.data(), n, true)) return false;
  for (ZEB_INDEX *i = t->indexes; i; i = next(i))
    if (!_ZEB_IDX_INSERT(i, rec.data(), *n, true)) return false;
  return true;
}

bool Delete(ZEB_TABLE *t, u32 n) {
  std::vector<u8> rec(kRecordSize);
  if (!_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, rec.data())) return false;
  for (ZEB_INDEX *i = t->indexes; i; i = next(i)) _ZEB_IDX_DELETE(i, rec.data(), n, true);
  return _ZEB_DISK_DEL_RECORD(t, rec.data(), n);
}

// Every slot live or free and listed once; every index holds exactly the live records' keys
// in order. Answers the live records by id.
std::map<u32, std::vector<u8>> CheckSound(ZEB_TABLE *t) {
  std::map<u32, std::vector<u8>> live;
  std::set<u32> freeSlots;
  std::vector<std::vector<u8>> records(t->recordCount);
  for (u32 n = 0; n < t->recordCount; ++n) {
    std::vector<u8> rec(kRecordSize);
    EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, rec.data())) << n;
    const u32 flags = zeb_get_u32(&rec[4]);
    if (flags & kZEB_REC_DELETED) {
      freeSlots.insert(n);
    } else {
      EXPECT_EQ(rec[24] & 1, 1) << "a live head is present, slot " << n;
      EXPECT_TRUE(live.emplace(zeb_get_u32(&rec[0]), rec).second) << "one id twice";
    }
    records[n] = rec;
  }
  const std::vector<u32> list = _ZEB_DISK_FREE_LIST(t);
  EXPECT_EQ(std::set<u32>(list.begin(), list.end()), freeSlots) << "the free list holds the free slots";
  EXPECT_EQ(list.size(), freeSlots.size()) << "each once";
  for (ZEB_INDEX *i = t->indexes; i; i = next(i)) {
    std::multiset<std::pair<std::vector<u8>, u32>> want, have;
    for (u32 n = 0; n < t->recordCount; ++n) {
      const std::vector<u8> &r = records[n];
      if (!freeSlots.count(n) && (r[i->field.offset + i->field.size] & 1))
        want.insert({std::vector<u8>(&r[i->field.offset], &r[i->field.offset] + i->field.size), n});
    }
    const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(i);
    u32 b = 0, p = 0, id = 0, n = 0, k = 0;
    for (bool more = ZEB_IDX_WALK_FIRST(i, &b, &p, &id, &n); more; more = ZEB_IDX_WALK_FORWARD(i, &b, &p, &id, &n), ++k)
      have.insert({std::vector<u8>(&keys[k * i->field.size], &keys[k * i->field.size] + i->field.size), n});
    EXPECT_EQ(have, want) << "index " << i->field.id;
  }
  return live;
}

ZEB_TABLE *ZebTables::Filled(u32 count, u32 step, const std::string &title) {
  MakeBase();
  ZEB_TABLE *t = Open();
  for (u32 k = 0; t && k < count; ++k) {
    u32 n = 0;
    if (!Insert(t, Rec(k + 1, k * step, title), &n)) return nullptr;
  }
  return t;
}

TEST_F(ZebTables, AFreshRecordFileIsItsHeaderThenBigEndianRecords) {
  MakeBase();
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->recordCount, 0u);
  u32 n = 99;
  // The caller's deleted and scrambled bits and unknown flags are the engine's to set.
  std::vector<u8> r = Rec(0x01020304, 0x0A0B0C0D, "Hi", kZEB_REC_DELETED | kZEB_REC_ENCIPHERED | 0x1C01);
  r[24] = 0;
  ASSERT_TRUE(Insert(t, r, &n));
  EXPECT_EQ(n, 0u);
  Close();
  Be want;
  want.u16_(5).u16_(1).zeros(40);
  want.u32_(0x01020304).u32_(0x1C00).zeros(16).u8_(1);
  want.u32_(0x0A0B0C0D).u8_(1).text("Hi", 32).u8_(1);
  EXPECT_EQ(read_file(Folder() / "Clips.dat"), want.b);
  EXPECT_EQ(read_file(Folder() / "Clips.del"), "") << "a free list of no entries";
  ASSERT_TRUE(fs::exists(Folder() / "Number-Main.idx"));
  const std::string idxData = read_file(Folder() / "Number-1.idx");
  const u32 epb = 16384 / 8;
  ASSERT_EQ(idxData.size(), epb * 8 + 8u) << "block 1 lies one block in";
  EXPECT_EQ(idxData.substr(epb * 8), Be{}.u32_(0x0A0B0C0D).u32_(0).b) << "key and record number, big-endian";
}

TEST_F(ZebTables, FreedNumbersComeBackLastFirstUnlessTheFreeListIsOff) {
  for (const bool noFreeList : {false, true}) {
    SCOPED_TRACE(noFreeList);
    fs::remove_all(dir / "Main");
    MakeBase();
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    t->prefs.noFreeList = noFreeList;
    for (u32 k = 0; k < 10; ++k) {
      u32 n = 0;
      ASSERT_TRUE(Insert(t, Rec(k + 1, k, "r"), &n));
      ASSERT_EQ(n, k);
    }
    ASSERT_TRUE(Delete(t, 7));
    ASSERT_TRUE(Delete(t, 9));
    u32 a = 0, b = 0;
    ASSERT_TRUE(Insert(t, Rec(20, 0, "a"), &a));
    ASSERT_TRUE(Insert(t, Rec(21, 0, "b"), &b));
    if (noFreeList) {
      EXPECT_EQ(a, 10u);
      EXPECT_EQ(b, 11u);
    } else {
      EXPECT_EQ(a, 9u);
      EXPECT_EQ(b, 7u);
    }
    Close();
  }
}

TEST_F(ZebTables, RecordsLieAtTheirSlotAndAPositionBeyondTheFileIsRefused) {
  ZEB_TABLE *t = Filled(4, 10, "x");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(_ZEB_DISK_RECORD_COUNT(t), 4u);
  Messages();
  std::vector<u8> buf(kRecordSize);
  EXPECT_FALSE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, 4, buf.data()));
  const auto m = Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].text, "[DISK] Corrupt Record Position");
  EXPECT_EQ(m[0].code, -2);
  Close();
  const std::string dat = read_file(Folder() / "Clips.dat");
  EXPECT_EQ(dat.substr(44 + 3 * kRecordSize, 4), Be{}.u32_(4).b) << "record 3 at 44 + 3 x size";
}

// A crash in the middle of an append: the part of a slot past the last whole record is said,
// and the whole records before it stay.
TEST_F(ZebTables, ARecordFileCutMidSlotSaysSoAtTheMountAndKeepsTheWholeRecords) {
  ASSERT_NE(Filled(4, 10, "x"), nullptr);
  Close();
  fs::resize_file(Folder() / "Clips.dat", 44 + 3 * kRecordSize + kRecordSize / 2);
  Messages();
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  const auto m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "[DISK] Corrupt Record Position");
  EXPECT_EQ(m[0].where, "Main:Clips: (00000003)") << "the slot cut short";
  EXPECT_EQ(m[0].code, -1);
  EXPECT_EQ(t->recordCount, 3u);
  std::vector<u8> buf(kRecordSize);
  ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, 2, buf.data()));
  EXPECT_EQ(zeb_get_u32(&buf[0]), 3u);
  Close();
}

TEST_F(ZebTables, AScrambledRecordIsMarkedOnDiskAndPlainOnceRead) {
  MakeBase();
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  t->desc.flags |= kZEB_DESC_ENCIPHERED;
  u32 n = 0;
  const std::vector<u8> r = Rec(5, 77, "Secret");
  ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, std::vector<u8>(r).data(), &n, true));
  _ZEB_DISK_CACHE_DISPOSE(t);
  std::vector<u8> back(kRecordSize);
  ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, back.data()));
  EXPECT_EQ(zeb_get_u32(&back[4]) & kZEB_REC_ENCIPHERED, 0u);
  EXPECT_EQ(back[24], 1) << "a saved record's head is present";
  EXPECT_EQ(std::string(back.begin() + 25, back.end()), std::string(r.begin() + 25, r.end()));
  Close();
  const std::string dat = read_file(Folder() / "Clips.dat");
  EXPECT_EQ(u8(dat[44 + 7]) & 0x40, 0x40) << "byte 7 bit 6 marks the scrambled bytes";
  EXPECT_EQ(dat.find("Secret"), std::string::npos);
}

TEST_F(ZebTables, AFullCacheOfDirtyRecordsWritesThemAllThenReusesTheLeastRecentlyUsed) {
  ZEB_TABLE *t = Filled(4, 1, "old");
  ASSERT_NE(t, nullptr);
  t->prefs.recordWriteDelay = 30;
  ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(t, 2 * kRecordSize));
  ASSERT_EQ(t->cacheCount, 3u);
  CLK_TEST_INSTALL(1000000, 0, 100);
  for (u32 k : {2u, 0u, 1u}) {
    QX_TIMERS_IDLE();
    u32 n = k;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, Rec(k + 1, 100 + k, "new").data(), &n, false));
    CLK_TEST_ADVANCE_TICKS(5);
  }
  // Record 2 was used first: its slot goes.
  EXPECT_EQ(read_file(Folder() / "Clips.dat").substr(44 + 2 * kRecordSize + 25, 4), Be{}.u32_(2).b) << "held back";
  const s32 slotOfTwo = _ZEB_DISK_CACHE_FIND(t, 2);
  FaultyFiles::Install(FaultyFiles::kCount, -1);
  QX_TIMERS_IDLE();
  u32 n = 3;
  ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, Rec(4, 103, "new").data(), &n, false));
  EXPECT_EQ(FaultyFiles::writes, 3) << "the three dirty records, and the fourth held back";
  EXPECT_EQ(_ZEB_DISK_CACHE_FIND(t, 2), -1);
  EXPECT_EQ(_ZEB_DISK_CACHE_FIND(t, 3), slotOfTwo) << "in the slot record 2 had";
  const std::string dat = read_file(Folder() / "Clips.dat");
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(u8(dat[44 + k * kRecordSize + 25 + 3]), 100 + k) << k;
  CLK_TEST_REMOVE();
  Close();
}

TEST_F(ZebTables, AFailedWriteThroughLeavesNothingInTheCacheThatTheFileLacks) {
  MakeBase();
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  u32 n = 0;
  ASSERT_TRUE(Insert(t, Rec(1, 1, "disk"), &n));
  ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(t, 4 * kRecordSize));
  Messages();
  FaultyFiles::Install(FaultyFiles::kFailWrite, 0);
  EXPECT_FALSE(_ZEB_DISK_SAVE_RECORD(t, Rec(1, 2, "lost").data(), &n, false));
  EXPECT_EQ(_ZEB_DISK_CACHE_FIND(t, n), -1);
  std::vector<u8> back(kRecordSize);
  ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, back.data()));
  EXPECT_EQ(zeb_get_u32(&back[25]), 1u) << "the file's record, not the failed one";
  EXPECT_EQ(Messages().at(0).text, "[DISK] Failed to write record");
  // A failed flush of a new record keeps its number on the free list.
  ASSERT_TRUE(Delete(t, 0));
  FaultyFiles::Install(FaultyFiles::kFailSync, 0);
  u32 m = 0;
  EXPECT_FALSE(_ZEB_DISK_SAVE_RECORD(t, Rec(2, 2, "x").data(), &m, true));
  EXPECT_EQ(_ZEB_DISK_FREE_LIST(t), std::vector<u32>{0});
  FaultyFiles::Remove();
  Close();
}

TEST_F(ZebTables, ACrashAtAnyWriteLeavesEverySlotLiveOrFreeAndTheIndexesWhole) {
  // The operations: inserts and deletes from a fixed seed, the indexes saved now and then.
  struct Op {
    bool insert;
    u32 pick;
  };
  std::mt19937 rng(61);
  std::vector<Op> ops;
  for (int k = 0; k < 90; ++k) ops.push_back({rng() % 3 != 0, u32(rng())});

  // Runs the operations until one fails; answers the live records before and after the
  // operation that met the crash (equal when none did), and after each operation before it.
  using Model = std::map<u32, std::vector<u8>>;
  std::vector<Model> done;
  // The writes (by number) of the saves of all indexes, the close's included: a crash among
  // them, or before the first (a fresh table has no index on disk to log for), may leave an
  // index to rebuild; one anywhere else leaves every index to its log.
  std::vector<std::pair<long, long>> saves;
  auto run = [&](ZEB_TABLE *t, Model *before, Model *after) {
    Model model;
    std::map<u32, u32> slotOf;
    done = {model};
    for (size_t k = 0; k < ops.size(); ++k) {
      *before = model;
      Model next = model;
      bool ok = true;
      if (ops[k].insert || model.empty()) {
        const u32 id = u32(k + 1);
        const std::vector<u8> rec = Rec(id, ops[k].pick % 50, std::string(1 + ops[k].pick % 20, char('a' + k % 26)));
        u32 n = 0;
        ok = Insert(t, rec, &n);
        std::vector<u8> stored = rec;
        next[id] = stored;
        slotOf[id] = n;
      } else {
        auto it = std::next(model.begin(), long(ops[k].pick % model.size()));
        ok = Delete(t, slotOf[it->first]);
        next.erase(it->first);
      }
      *after = next;
      if (!ok) return;
      model = next;
      done.push_back(model);
      if (k % 30 == 29) {
        const long from = FaultyFiles::writes;
        for (ZEB_INDEX *i = t->indexes; i; i = ::next(i)) _ZEB_IDX_SAVE(i);
        saves.emplace_back(from, FaultyFiles::writes);
      }
    }
    *before = *after = model;
  };
  auto ids = [](const Model &m) {
    std::set<u32> s;
    for (auto &[id, r] : m) s.insert(id);
    return s;
  };

  MakeBase();
  FaultyFiles::Install(FaultyFiles::kCount, -1);
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  Model before, after;
  run(t, &before, &after);
  const long closing = FaultyFiles::writes;
  Close();
  const long total = FaultyFiles::writes;
  ASSERT_GT(total, 150);
  FaultyFiles::Remove();
  saves.emplace_back(closing, total);
  const std::vector<std::pair<long, long>> saveWrites = saves;
  const auto in_save = [&saveWrites](long write) {
    return write < saveWrites.front().second ||
           std::any_of(saveWrites.begin(), saveWrites.end(), [write](auto r) { return write >= r.first && write < r.second; });
  };

  // The process killed keeps every write: only the operation the cut met may be undone. A
  // power cut keeps what was flushed: the table as some operation up to that one left it.
  for (const FaultyFiles::Mode crash : {FaultyFiles::kCut, FaultyFiles::kPowerCut, FaultyFiles::kTornPage, FaultyFiles::kPowerCutRecordsKept})
    for (long cut = 0; cut < total; ++cut) {
      SCOPED_TRACE(std::string(FaultyFiles::Name(crash)) + " after write " + std::to_string(cut));
      fs::remove_all(dir / "Main");
      MakeBase();
      FaultyFiles::Install(crash, cut);
      t = Open();
      ASSERT_NE(t, nullptr);
      run(t, &before, &after);
      Close();
      FaultyFiles::Remove();
      Messages();
      t = Open();
      ASSERT_NE(t, nullptr);
      if (!in_save(cut)) {
        for (ZEB_INDEX *i = t->indexes; i; i = next(i)) EXPECT_TRUE(i->loaded) << "the log replayed, no rebuild";
      }
      const Model live = CheckSound(t);
      const std::set<u32> got = ids(live);
      const bool earlier = crash != FaultyFiles::kCut &&
                           std::any_of(done.begin(), done.end(), [&](const Model &m) { return ids(m) == got; });
      EXPECT_TRUE(got == ids(before) || got == ids(after) || earlier) << "the crash met one operation; the others stand";
      for (auto &[id, rec] : live) {
        // A record keeps the bytes it was inserted with: any state that holds its id has them.
        const u32 key = id;
        const auto holds = [key](const Model &m) { return m.count(key) > 0; };
        const auto m = after.count(id) ? &after : before.count(id) ? &before : nullptr;
        const auto d = std::find_if(done.begin(), done.end(), holds);
        ASSERT_TRUE(m || d != done.end()) << "id " << id;
        const std::vector<u8> &want = m ? m->at(id) : d->at(id);
        EXPECT_EQ(std::vector<u8>(rec.begin() + 25, rec.end()), std::vector<u8>(want.begin() + 25, want.end()));
      }
      // The mended table goes on working.
      u32 n = 0;
      ASSERT_TRUE(Insert(t, Rec(1000, 1, "after"), &n));
      ASSERT_TRUE(Delete(t, n));
      EXPECT_FALSE(Delete(t, n)) << "a free slot is not freed twice";
      CheckSound(t);
      Close();
      if (HasFailure()) return;
    }
}

TEST_F(ZebTables, ATableClosedWholeMountsWithoutReadingItsRecords) {
  ZEB_TABLE *t = Filled(300, 1, "record");
  ASSERT_NE(t, nullptr);
  for (u32 n : {4u, 77u, 250u}) ASSERT_TRUE(Delete(t, n));
  Close();
  FaultyFiles::Install(FaultyFiles::kCount, -1);
  t = Open();
  ASSERT_NE(t, nullptr);
  // The last slot alone is read, checked against junk over the file's tail.
  EXPECT_EQ(FaultyFiles::recordBytesRead, kRecordSize) << "the indexes saved whole vouch for the free list";
  CheckSound(t);
  Close();
  // A change since the last whole save, then a crash: the next mount reads the slots the index
  // log names, not the record file, and the indexes and the free list come out sound.
  t = Open();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Delete(t, 5));
  Crash();
  FaultyFiles::Install(FaultyFiles::kCount, -1);
  t = Open();
  ASSERT_NE(t, nullptr);
  EXPECT_LE(FaultyFiles::recordBytesRead, 5u * kRecordSize);
  EXPECT_EQ(CheckSound(t).size(), 296u);
  Close();
}

// An index log an earlier version wrote (version 2: its header without the free list's
// length) is replayed as one of this version: a committed record that a power cut kept in the
// log alone comes back, and no index is rebuilt.
TEST_F(ZebTables, AnIndexLogOfTheEarlierVersionIsReplayed) {
  for (const u32 version : {2u, 3u}) {
    SCOPED_TRACE(version);
    fs::remove_all(dir / "Main");
    ZEB_TABLE *t = Filled(40, 3, "title");
    ASSERT_NE(t, nullptr);
    Close();
    const std::string flushed = read_file(Folder() / "Clips.dat");
    t = Open();
    ASSERT_NE(t, nullptr);
    u32 n = 0;
    ASSERT_TRUE(Insert(t, Rec(500, 77, "committed"), &n));
    ASSERT_TRUE(zeb_base_commit(base));
    const std::map<u32, std::vector<u8>> want = CheckSound(t);
    Crash();
    // The power cut: the record file as last flushed, the log as committed.
    vexa_test::write_file(Folder() / "Clips.dat", flushed);
    std::string log = read_file(Folder() / "Clips.ixl");
    ASSERT_GE(log.size(), 20u);
    if (version == 2) log = log.substr(0, 4) + Be{}.u32_(2).b + log.substr(8, 8) + log.substr(20);
    vexa_test::write_file(Folder() / "Clips.ixl", log);
    Messages();
    t = Open();
    ASSERT_NE(t, nullptr);
    for (ZEB_INDEX *i = t->indexes; i; i = next(i)) EXPECT_TRUE(i->loaded) << "replayed, not rebuilt";
    EXPECT_EQ(CheckSound(t), want) << "the committed record is back";
    EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, 500), n);
    for (const zeb_test::Message &m : Messages()) EXPECT_EQ(m.text.find("rebuilt"), std::string::npos) << m.text;
    Close();
  }
}

TEST_F(ZebTables, AMountMendsAFreeListOrIndexLeftStaleOrTornAndLosesNothing) {
  auto append_be = [](const fs::path &f, u32 v) {
    std::ofstream(f, std::ios::binary | std::ios::app) << Be{}.u32_(v).b;
  };
  auto remove_directories = [this] {
    for (const char *name : {"Record-Main.idx", "Number-Main.idx", "Title-Main.idx"}) fs::remove(Folder() / name);
  };
  auto lose_last_entry = [this] {
    fs::resize_file(Folder() / "Clips.del", fs::file_size(Folder() / "Clips.del") - 4);
  };
  // Slots 3, 9 and 17 of 40 are free (listed in that order); the indexes were saved whole.
  struct Case {
    const char *what;
    std::function<void()> damage;
    bool listRewritten;
  } cases[] = {
      {"a torn last entry", [&] { std::ofstream(Folder() / "Clips.del", std::ios::binary | std::ios::app) << "xy"; },
       true},
      {"a number beyond the records", [&] { append_be(Folder() / "Clips.del", 4000); }, true},
      {"a free slot listed twice", [&] { append_be(Folder() / "Clips.del", 9); }, true},
      {"a live slot listed, no index whole", [&] {
         append_be(Folder() / "Clips.del", 12);
         remove_directories();
       }, true},
      // The indexes saved whole vouch for the entries the list had then, not for one added
      // since (a power cut may leave an append torn): it is checked.
      {"a live slot listed after the save, the indexes whole", [&] { append_be(Folder() / "Clips.del", 12); }, true},
      {"an entry lost, no index whole", [&] {
         lose_last_entry();
         remove_directories();
       }, true},
      {"an entry lost, one index not whole", [&] {
         lose_last_entry();
         fs::remove(Folder() / "Number-Main.idx");
       }, true},
      {"an entry lost, an index data file cut short", [&] {
         lose_last_entry();
         fs::resize_file(Folder() / "Title-1.idx", fs::file_size(Folder() / "Title-1.idx") - 1);
       }, true},
      {"the free list gone, no index whole", [&] {
         fs::remove(Folder() / "Clips.del");
         remove_directories();
       }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Main");
    ZEB_TABLE *t = Filled(40, 3, "title");
    ASSERT_NE(t, nullptr);
    for (u32 n : {3u, 9u, 17u}) ASSERT_TRUE(Delete(t, n));
    const std::map<u32, std::vector<u8>> before = CheckSound(t);
    Close();
    c.damage();
    Messages();
    t = Open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(CheckSound(t), before) << "nothing lost";
    bool repaired = false;
    for (const zeb_test::Message &m : Messages()) repaired = repaired || m.text == "[DISK] Free list repaired";
    EXPECT_EQ(repaired, c.listRewritten);
    // The mended list hands out the free slots, each once.
    std::set<u32> reused;
    for (u32 k = 0; k < 3; ++k) {
      u32 n = 0;
      ASSERT_TRUE(Insert(t, Rec(500 + k, k, "new"), &n));
      reused.insert(n);
    }
    EXPECT_EQ(reused, (std::set<u32>{3, 9, 17}));
    const std::map<u32, std::vector<u8>> last = CheckSound(t);
    for (const auto &[n, bytes] : before) EXPECT_TRUE(last.count(n) && last.at(n) == bytes) << "record " << n << " kept";
    Close();
  }
}

// Junk over the record file's tail (a write the disk tore, a stray writer): the slots whose
// heads it covers do not check and are refused at the mount, with one line; the indexes agree
// with the records as read, and every slot before the junk keeps its record.
TEST_F(ZebTables, JunkOverTheRecordFilesTailIsRefusedAtMountAndTheIndexesAgreeWithTheRecords) {
  struct Case {
    const char *what;
    bool crashed;   // records changed since the indexes were saved, the index log on
    double slots;   // junk from this many slots before the file's end
    double beyond;  // and this many slots past it
  } cases[] = {
      {"the last record, closed whole", false, 1, 0},
      {"two and a half records, closed whole", false, 2.5, 0},
      {"the last record and slots past it", false, 1, 3},
      {"the last records after a crash, the log on", true, 3, 0},
      {"past the end after a crash, the log on", true, 0, 2.5},
  };
  for (const Case &c : cases)
    for (u32 seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      fs::remove_all(dir / "Main");
      ZEB_TABLE *t = Filled(40, 3, "title");
      ASSERT_NE(t, nullptr);
      for (u32 n : {5u, 11u}) ASSERT_TRUE(Delete(t, n));
      if (c.crashed) {
        Close();
        t = Open();
        ASSERT_NE(t, nullptr);
        u32 n = 0;
        for (u32 k = 0; k < 4; ++k) ASSERT_TRUE(Insert(t, Rec(100 + k, 7 * k, "since"), &n));
        ASSERT_TRUE(Delete(t, 20));
      }
      const std::map<u32, std::vector<u8>> before = CheckSound(t);
      const u32 count = t->recordCount;
      if (c.crashed)
        Crash();
      else
        Close();
      const fs::path file = Folder() / "Clips.dat";
      const u64 size = fs::file_size(file);
      const u64 from = size - u64(c.slots * kRecordSize);
      std::mt19937 rng(seed);
      std::string junk(size_t(size - from + u64(c.beyond * kRecordSize)), '\0');
      for (char &b : junk) b = char(rng());
      {
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(std::streamoff(from));
        io.write(junk.data(), std::streamsize(junk.size()));
      }
      Messages();
      t = Open();
      ASSERT_NE(t, nullptr);
      bool refused = false;
      for (const zeb_test::Message &m : Messages())
        refused = refused || m.text == "[DISK] Records that do not check refused";
      EXPECT_TRUE(refused);
      const std::map<u32, std::vector<u8>> live = CheckSound(t);
      const u32 firstHit = u32((from - kZEB_FILE_HEADER_SIZE) / kRecordSize);
      for (const auto &[id, rec] : before) {
        // Found by id through the index, and as the records read it.
        const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
        if (n < firstHit) {
          EXPECT_TRUE(live.count(id) && live.at(id) == rec) << "record " << id << " kept";
        }
        if (n != kZEB_NO_RECORD) {
          EXPECT_TRUE(live.count(id)) << "record " << id << " indexed but not live";
        }
      }
      EXPECT_LE(live.size(), before.size());
      EXPECT_GE(t->recordCount, std::min(count, firstHit));
      // The table goes on: a new record takes a free slot and is found.
      u32 n = 0;
      ASSERT_TRUE(Insert(t, Rec(900, 1, "after"), &n));
      EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, 900), n);
      CheckSound(t);
      Close();
      if (HasFailure()) return;
    }
}

TEST_F(ZebTables, SettingsWrittenInEitherOrderReadBack) {
  // A little-endian writer's settings: delays 10 and 120, index cache 8 MiB, block 16384.
  std::string le;
  for (u32 v : {10u, 120u, 8388608u, 0u, 16384u})
    for (int k = 0; k < 4; ++k) le.push_back(char(v >> (8 * k)));
  le.push_back(1);
  le.resize(1288, '\0');
  for (int k = 0; k < 4; ++k) le.push_back(char(7u >> (8 * k)));
  le.resize(1308, '\0');
  const std::string file = Be{}.u16_(5).u16_(0).zeros(40).u32_(FOURCC("pref")).u32_(1308).u32_(1).b + le;
  for (const bool big : {false, true}) {
    ZEB_TABLE_PREFS p;
    ZEB_TABLE_PREFS_DEFAULTS(&p);
    p.saveDelay = 99;
    std::string bytes = file;
    if (big) {
      const std::vector<u8> ours = _ZEB_DISK_BUILD_PREF(&p);
      bytes.assign(ours.begin(), ours.end());
    }
    const char *why = nullptr;
    ZEB_TABLE_PREFS back;
    ZEB_TABLE_PREFS_DEFAULTS(&back);
    ASSERT_TRUE(_ZEB_DISK_PARSE_PREF(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), &back, &why));
    EXPECT_EQ(back.saveDelay, big ? 99u : 10u);
    EXPECT_EQ(back.flushDelay, 120u);
    EXPECT_EQ(back.indexBlockBytes, 16384u);
    EXPECT_EQ(back.keepOpen, big ? 5u : 7u);
  }
}

TEST_F(ZebTables, TheBaseIdleFlushesDueRecordsAndSavesTheIndexesWithoutAWindow) {
  CLK_TEST_INSTALL(3000000, 0, 100);
  QX_TIMERS_IDLE();
  ZEB_TABLE *t = Filled(2, 1, "old");
  ASSERT_NE(t, nullptr);
  t->prefs.recordWriteDelay = 5;
  ASSERT_TRUE(_ZEB_DISK_CACHE_CREATE(t, 4 * kRecordSize));
  u32 n = 1;
  std::vector<u8> old(kRecordSize), r = Rec(2, 42, "new");
  ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, old.data()));
  ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, false));
  for (ZEB_INDEX *i = t->indexes; i; i = next(i)) ASSERT_NE(_ZEB_IDX_MODIFY(i, old.data(), r.data(), 1, false, true), 0);
  EXPECT_FALSE(fs::exists(Folder() / "Number-Main.idx")) << "the change removed the saved directory";
  const auto number = [&] { return read_file(Folder() / "Clips.dat").substr(44 + kRecordSize + 25, 4); };
  EXPECT_EQ(number(), Be{}.u32_(1).b);
  // Passes of the base's own idle over more than the delays: the record, then the indexes.
  for (int pass = 0; pass < 6; ++pass) {
    CLK_TEST_ADVANCE_TICKS(200 * 60);
    QX_TIMERS_IDLE();
    _ZEB_BASE_IDLE(base);
  }
  EXPECT_EQ(number(), Be{}.u32_(42).b);
  EXPECT_TRUE(fs::exists(Folder() / "Number-Main.idx"));
  EXPECT_EQ(t->recordFile, nullptr) << "an idle file is closed";
  Close();
  CLK_TEST_REMOVE();
  t = Open();
  ASSERT_NE(t, nullptr);
  for (ZEB_INDEX *i = t->indexes; i; i = next(i)) EXPECT_EQ(i->loaded, 1);
  CheckSound(t);
  Close();
}

TEST_F(ZebTables, LoweringTheDelaysBringsTheLoadedBlocksTimersForward) {
  CLK_TEST_INSTALL(3000000, 0, 100);
  QX_TIMERS_IDLE();
  ZEB_TABLE *t = Filled(1, 1, "x");
  ASSERT_NE(t, nullptr);
  ZEB_INDEX *number = next(t->indexes);
  ASSERT_NE(zeb_idx_made_block(number, 0), nullptr);
  ASSERT_NE(number->blocks[0]->entries, nullptr);
  const s32 save = number->blocks[0]->saveTimer->expiry, unload = number->blocks[0]->unloadTimer->expiry;
  const struct {
    s16 property;
    u32 value;
    s32 saveShift, unloadShift;
  } cases[] = {{kZEB_TABLE_PROP_SAVE_DELAY, 30, 0, 0},
               {kZEB_TABLE_PROP_SAVE_DELAY, 24, -6 * 60, 0},
               {kZEB_TABLE_PROP_FLUSH_DELAY, 100, -6 * 60, -20 * 60}};
  for (auto &c : cases) {
    ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, kClips, c.property, nullptr, c.value, false));
    EXPECT_EQ(number->blocks[0]->saveTimer->expiry - save, c.saveShift) << c.value;
    EXPECT_EQ(number->blocks[0]->unloadTimer->expiry - unload, c.unloadShift) << c.value;
  }
  EXPECT_EQ(number->saveDelay, 24u);
  EXPECT_EQ(number->unloadDelay, 100u);
  Close();
  CLK_TEST_REMOVE();
}

TEST_F(ZebTables, FillingAGapMovesTheLastLiveRecordOrCutsAFreeTail) {
  ZEB_TABLE *t = Filled(10, 1, "r");
  ASSERT_NE(t, nullptr);
  // Records 5 to 9 free: the gap at 5 cuts the file to 5 records.
  for (u32 n = 9; n >= 5; --n) ASSERT_TRUE(Delete(t, n));
  EXPECT_FALSE(_ZEB_DISK_FILL_ONE_GAP(t, 5));
  EXPECT_EQ(t->recordCount, 5u);
  EXPECT_EQ(_ZEB_DISK_RECORD_COUNT(t), 5u);
  // A gap at 1 takes record 4, with its index entries.
  ASSERT_TRUE(Delete(t, 1));
  EXPECT_FALSE(_ZEB_DISK_FILL_ONE_GAP(t, 0)) << "record 0 is live";
  EXPECT_TRUE(_ZEB_DISK_FILL_ONE_GAP(t, 1));
  EXPECT_EQ(t->recordCount, 4u);
  std::vector<u8> rec(kRecordSize);
  ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, 1, rec.data()));
  EXPECT_EQ(zeb_get_u32(&rec[0]), 5u) << "the record that was 4";
  EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, 5), 1u);
  // The free list still names the freed slots beyond the new end; the mount check drops them.
  Close();
  t = Open();
  ASSERT_NE(t, nullptr);
  const std::map<u32, std::vector<u8>> live = CheckSound(t);
  EXPECT_EQ(live.size(), 4u);
  Close();
}

}  // namespace
