// Indexes: against a brute-force filter under random changes at the smallest block size, with
// unloading, reloading and reopening; the directory's and data file's bytes; the split and
// the making of unique keys.
#include "zeb_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "clock.h"
#include "test_support.h"
#include "zeb_disk.h"
#include "zeb_faulty_files.h"
#include "zeb_fixture.h"
#include "zeb_query.h"
#include "zeb_search.h"

namespace {

namespace fs = std::filesystem;
using vexa_test::read_file;
using zeb_test::Be;
using zeb_test::Messages;

constexpr u32 kClips = FOURCC("Clip");

ZEB_INDEX *next(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }

class ZebIndex : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;

  void TearDown() override {
    zeb_test::FaultyFiles::Remove();
    CLK_TEST_REMOVE();
    zeb_test::ZebTest::TearDown();
  }
  fs::path Folder() const { return dir / "Main" / "Clips"; }

  // Number (ulong), title (str31), level (long), rate (double), all indexed.
  void MakeBase(u32 titleFlags, u32 blockBytes) {
    fs::create_directories(Folder());
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips,
                       {{FOURCC("Numb"), "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED},
                        {FOURCC("Titl"), "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED | titleFlags},
                        {FOURCC("Levl"), "Level", kZEB_TYPE_LONG, 0, kZEB_FIELD_INDEXED},
                        {FOURCC("Rate"), "Rate", kZEB_TYPE_DOUBLE, 0, kZEB_FIELD_INDEXED}});
    const std::vector<u8> des = _ZEB_DISK_BUILD_DESC(&d);
    vexa_test::write_file(Folder() / "Clips.des", std::string(des.begin(), des.end()));
    _ZEB_BASE_DESC_CLEAR(&d);
    ZEB_TABLE_PREFS p;
    ZEB_TABLE_PREFS_DEFAULTS(&p);
    p.indexBlockBytes = blockBytes;
    const std::vector<u8> prf = _ZEB_DISK_BUILD_PREF(&p);
    vexa_test::write_file(Folder() / "Clips.prf", std::string(prf.begin(), prf.end()));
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
  // The files as a killed process leaves them (every write issued, committed or not), opened
  // again.
  ZEB_TABLE *CutAndReopen() {
    const fs::path kept = dir / "kept";
    fs::remove_all(kept);
    fs::copy(Folder(), kept, fs::copy_options::recursive);
    Close();
    fs::remove_all(Folder());
    fs::copy(kept, Folder(), fs::copy_options::recursive);
    return Open();
  }
};

// Offsets of the fields above.
constexpr u32 kNumberAt = 25, kTitleAt = 30, kLevelAt = 63, kRateAt = 68, kSize = 77;

std::vector<u8> Rec(u32 id, u32 number, const std::string &title, s32 level, double rate, bool withRate = true) {
  std::vector<u8> r(kSize, 0);
  zeb_put_u32(&r[0], id);
  r[24] = 1;
  zeb_put_u32(&r[kNumberAt], number);
  r[kNumberAt + 4] = 1;
  r[kTitleAt] = u8(title.size());
  std::memcpy(&r[kTitleAt + 1], title.data(), title.size());
  r[kTitleAt + 32] = 1;
  zeb_put_u32(&r[kLevelAt], u32(level));
  r[kLevelAt + 4] = 1;
  zeb_put_u64(&r[kRateAt], std::bit_cast<u64>(rate));
  r[kRateAt + 8] = withRate ? 1 : 0;
  return r;
}

// The index's entries in walk order.
std::vector<std::pair<std::vector<u8>, u32>> Entries(ZEB_INDEX *x) {
  std::vector<std::pair<std::vector<u8>, u32>> out;
  const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(x);
  const u32 k = x->field.size;
  u32 b = 0, p = 0, id = 0, n = 0;
  size_t i = 0;
  for (bool more = ZEB_IDX_WALK_FIRST(x, &b, &p, &id, &n); more; more = ZEB_IDX_WALK_FORWARD(x, &b, &p, &id, &n), ++i)
    out.push_back({std::vector<u8>(&keys[i * k], &keys[i * k] + k), n});
  EXPECT_EQ(i * k, keys.size());
  return out;
}

s32 Cmp(const ZEB_INDEX *x, const u8 *a, const u8 *b, s16 op = kZEB_QOP_SORT) {
  return _ZEB_COMPARE(x->field.type, a, 0, b, 0, x->field.size, op, &x->field);
}

// The index agrees with a filter over the live records, and its blocks are sound (unless
// `shapes` is false: a block may hold more than its size between a mount and the next change).
void CheckIndex(ZEB_INDEX *x, const std::map<u32, std::vector<u8>> &live, std::mt19937 &rng, bool shapes = true) {
  SCOPED_TRACE(x->field.id);
  std::vector<std::pair<std::vector<u8>, u32>> want;
  for (auto &[n, r] : live)
    if (r[x->field.offset + x->field.size] & 1)
      want.push_back({std::vector<u8>(&r[x->field.offset], &r[x->field.offset] + x->field.size), n});
  std::sort(want.begin(), want.end(), [x](auto &a, auto &b) {
    const s32 c = Cmp(x, a.first.data(), b.first.data());
    return c ? c < 0 : a.second < b.second;
  });
  // A walk backward from the middle meets every entry before it, in reverse (first, while
  // the blocks it crosses may not be loaded yet).
  if (want.size() > 1) {
    const auto &[key, number] = want[want.size() / 2];
    u32 b = 0, p = 0, id = 0, n = number;
    ASSERT_TRUE(ZEB_IDX_WALK_START(x, key.data(), &b, &p, &id, &n, true));
    ASSERT_EQ(n, number);
    size_t k = want.size() / 2;
    while (ZEB_IDX_WALK_BACKWARD(x, &b, &p, &id, &n)) {
      ASSERT_GT(k, 0u);
      EXPECT_EQ(n, want[--k].second);
    }
    EXPECT_EQ(k, 0u) << "walked back to the first entry";
  }
  const auto have = Entries(x);
  ASSERT_EQ(have, want);
  EXPECT_EQ(_ZEB_IDX_COUNT(x), want.size());
  std::vector<u32> numbers;
  for (u32 i = 0; shapes && i < x->blockCount; ++i) {
    EXPECT_LE(zeb_idx_block_place(x, i).count, x->entriesPerBlock);
    if (x->blockCount > 1) {
      EXPECT_GT(zeb_idx_block_place(x, i).count, 0u);
    }
    numbers.push_back(zeb_idx_block_place(x, i).number);
  }
  std::sort(numbers.begin(), numbers.end());
  for (u32 i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1) << "block slots stay dense";
  if (want.empty()) return;
  // Finds by operator against the filter, with a key that is there and one that may not be.
  for (int round = 0; round < 2; ++round) {
    std::vector<u8> key = want[rng() % want.size()].first;
    if (round && x->field.type == kZEB_TYPE_ULONG) zeb_put_u32(key.data(), zeb_get_u32(key.data()) + 1);
    struct {
      s16 op;
      bool (*holds)(s32);
    } ops[] = {{kZEB_QOP_EQUAL, [](s32 c) { return c == 0; }},     {kZEB_QOP_LESS, [](s32 c) { return c < 0; }},
               {kZEB_QOP_LESS_EQUAL, [](s32 c) { return c <= 0; }}, {kZEB_QOP_GREATER, [](s32 c) { return c > 0; }},
               {kZEB_QOP_GREATER_EQUAL, [](s32 c) { return c >= 0; }}};
    for (auto &o : ops) {
      std::vector<u32> expect;
      for (auto &[k, n] : want)
        if (o.holds(Cmp(x, k.data(), key.data()))) expect.push_back(n);
      EXPECT_EQ(ZEB_IDX_FIND_RECORDS(x, key.data(), o.op), expect) << "operator " << o.op;
    }
    std::vector<u32> all;
    for (auto &[k, n] : want) all.push_back(n);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS(x, key.data(), kZEB_QOP_PRESENT), all);
    const std::vector<u8> &lo = want[rng() % want.size()].first;
    std::vector<u32> range;
    for (auto &[k, n] : want)
      if (Cmp(x, k.data(), lo.data()) >= 0 && Cmp(x, k.data(), key.data()) <= 0) range.push_back(n);
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS_BY_RANGE(x, lo.data(), key.data()), range);
  }
}

// The blocks whose last entries were read (or loaded with their entries) since the mount.
u32 LastEntriesRead(ZEB_INDEX *x) {
  u32 read = 0;
  for (u32 i = 0; i < x->blockCount; ++i) {
    const ZEB_INDEX_BLOCK *b = zeb_idx_made_block(x, i);
    read += b && b->lastKnown ? 1 : 0;
  }
  return read;
}

void CheckAll(ZEB_TABLE *t, const std::map<u32, std::vector<u8>> &live, std::mt19937 &rng, bool shapes = true) {
  for (ZEB_INDEX *x = t->indexes; x; x = next(x)) CheckIndex(x, live, rng, shapes);
}

// Idle passes with every timer run out: dirty blocks are written and every block unloaded.
void UnloadAll(ZEB_TABLE *t) {
  for (int pass = 0; pass < 3; ++pass) {
    CLK_TEST_ADVANCE_TICKS(200 * 60);
    QX_TIMERS_IDLE();
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) _ZEB_IDX_IDLE(x);
  }
  for (ZEB_INDEX *x = t->indexes; x; x = next(x))
    for (u32 i = 0; i < x->blockCount; ++i)
      if (const ZEB_INDEX_BLOCK *b = zeb_idx_made_block(x, i)) {  // one not made is not loaded
        EXPECT_EQ(b->entries, nullptr) << "block unloaded: " << x->field.id << " " << int(b->dirty) << int(b->pinned) << int(b->mayUnload);
      }
}

TEST_F(ZebIndex, AgreesWithAFilterUnderRandomChangesAtTheSmallestBlockSize) {
  for (const u32 titleFlags : {0u, u32(kZEB_FIELD_UNIQUE)}) {
    SCOPED_TRACE(titleFlags);
    fs::remove_all(dir / "Main");
    MakeBase(titleFlags, 1);
    CLK_TEST_INSTALL(2000000, 0, 1000);
    QX_TIMERS_IDLE();
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(x->entriesPerBlock, 5u);
    std::mt19937 rng(titleFlags + 7);
    std::map<u32, std::vector<u8>> live;
    u32 nextId = 1;
    const char *titles[] = {"smith", "Smith", "jones", "", "brown", "a", "zed"};
    auto randomRecord = [&](u32 id) {
      return Rec(id, rng() % 40, titles[rng() % 7], s32(rng() % 21) - 10, double(s32(rng() % 9) - 4) / 2,
                 rng() % 5 != 0);
    };
    for (int step = 0; step < 400; ++step) {
      const u32 what = rng() % 10;
      if (what < 5 || live.size() < 3) {
        std::vector<u8> r = randomRecord(nextId++);
        u32 n = 0;
        ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
        for (ZEB_INDEX *x = t->indexes; x; x = next(x)) {
          const s32 got = _ZEB_IDX_INSERT(x, r.data(), n, true);
          ASSERT_NE(got, 0);
          if (got == 2) {
            ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, false));
          }
        }
        live[n] = r;
      } else if (what < 8) {
        auto it = std::next(live.begin(), long(rng() % live.size()));
        for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_TRUE(_ZEB_IDX_DELETE(x, it->second.data(), it->first, true));
        ASSERT_TRUE(_ZEB_DISK_DEL_RECORD(t, it->second.data(), it->first));
        live.erase(it);
      } else {
        auto it = std::next(live.begin(), long(rng() % live.size()));
        std::vector<u8> r = randomRecord(zeb_get_u32(&it->second[0]));
        for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_NE(_ZEB_IDX_MODIFY(x, it->second.data(), r.data(), it->first, false, true), 0);
        u32 n = it->first;
        ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, false));
        it->second = r;
      }
      if (step % 50 == 49) {
        CheckAll(t, live, rng);
        if (HasFailure()) return;
      }
      if (step == 200) UnloadAll(t);
    }
    if (titleFlags) {
      // Unique titles: no two live records share one.
      std::set<std::string> seen;
      for (auto &[n, r] : live) {
        std::string s(reinterpret_cast<const char *>(&r[kTitleAt + 1]), r[kTitleAt]);
        for (char &c : s) c = char(std::tolower(c));
        EXPECT_TRUE(seen.insert(s).second) << s;
      }
    }
    UnloadAll(t);
    CheckAll(t, live, rng);
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) EXPECT_EQ(x->loaded, 1) << "read from its files, not rebuilt";
    CheckAll(t, live, rng);
    // A damaged directory is rebuilt, never loaded.
    Close();
    std::string d = read_file(Folder() / "Number-Main.idx");
    d[44 + 12 + 680 + 12 + 12 + 3] = char(0xFF);  // the first block's entry count
    vexa_test::write_file(Folder() / "Number-Main.idx", d);
    Messages();
    t = Open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->indexes ? next(t->indexes)->loaded : 1, 0);
    CheckAll(t, live, rng);
    // Another block size: every index is laid out anew.
    ASSERT_TRUE(ZEB_BASE_TABLE_SET_PROPERTY(base, kClips, kZEB_TABLE_PROP_IDX_BLOK, nullptr, 200, true));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) EXPECT_EQ(x->entriesPerBlock, std::max(5u, 200 / x->entrySize));
    CheckAll(t, live, rng);
    UnloadAll(t);
    CheckAll(t, live, rng);
    Close();
    t = Open();
    CheckAll(t, live, rng);
    Close();
    CLK_TEST_REMOVE();
  }
}

// Runs of changes and lookups in key order, forward and back, at the smallest block size: each
// search ends next to the last one while blocks split, merge and go under it, and every answer
// agrees with the filter.
TEST_F(ZebIndex, RunsOfChangesInKeyOrderAgreeWithAFilterAsTheBlocksMove) {
  MakeBase(0, 1);
  CLK_TEST_INSTALL(2000000, 0, 1000);
  QX_TIMERS_IDLE();
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  std::mt19937 rng(11);
  std::map<u32, std::vector<u8>> live;
  std::map<u32, u32> slotOf;  // record id to slot
  auto insert = [&](u32 id, u32 number) {
    std::vector<u8> r = Rec(id, number, "t" + std::to_string(number % 7), s32(number % 5), number * 0.5);
    u32 n = 0;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_NE(_ZEB_IDX_INSERT(x, r.data(), n, true), 0);
    live[n] = r;
    slotOf[id] = n;
  };
  auto erase = [&](u32 id) {
    const u32 n = slotOf.at(id);
    ASSERT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id), n);
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_TRUE(_ZEB_IDX_DELETE(x, live[n].data(), n, true));
    ASSERT_TRUE(_ZEB_DISK_DEL_RECORD(t, live[n].data(), n));
    live.erase(n);
    slotOf.erase(id);
  };
  auto renumber = [&](u32 id, u32 number) {
    const u32 n = slotOf.at(id);
    std::vector<u8> r = Rec(id, number, "u" + std::to_string(number % 3), s32(number % 4), number * 0.25);
    for (ZEB_INDEX *x = t->indexes; x; x = next(x))
      ASSERT_NE(_ZEB_IDX_MODIFY(x, live[n].data(), r.data(), n, false, true), 0);
    u32 at = n;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &at, false));
    live[n] = r;
  };
  for (u32 id = 1; id <= 240; ++id) insert(id, id);
  CheckAll(t, live, rng);
  struct Phase {
    const char *what;
    std::function<void()> run;
  } phases[] = {
      {"a run deleted forward", [&] { for (u32 id = 40; id < 90; ++id) erase(id); }},
      {"every other one deleted backward", [&] { for (u32 id = 200; id > 150; id -= 2) erase(id); }},
      {"a run moved past the end", [&] { for (u32 id = 90; id < 130; ++id) renumber(id, 1000 + id); }},
      {"a run moved to the front, backward", [&] { for (u32 id = 239; id > 210; --id) renumber(id, id - 210); }},
      {"the holes filled forward", [&] { for (u32 id = 241; id < 290; ++id) insert(id, id - 200); }},
      {"every id looked up forward and back",
       [&] {
         for (const auto &[id, n] : slotOf) ASSERT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id), n) << id;
         for (auto it = slotOf.rbegin(); it != slotOf.rend(); ++it)
           ASSERT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, it->first), it->second) << it->first;
       }},
  };
  for (size_t k = 0; k < std::size(phases); ++k) {
    SCOPED_TRACE(phases[k].what);
    phases[k].run();
    CheckAll(t, live, rng);
    if (HasFailure()) return;
    // Halfway, the blocks go out of memory; before the last, the index comes from its files.
    if (k == 2) UnloadAll(t);
    if (k + 2 == std::size(phases)) {
      Close();
      t = Open();
      ASSERT_NE(t, nullptr);
    }
  }
  Close();
}

// Keys changed a little or a lot, at every place in a block of five: the index stays in order,
// a unique key that meets a neighbour's is made unique, and the blocks read back as written.
TEST_F(ZebIndex, ChangedKeysKeepTheIndexInOrderWhereverTheyMove) {
  MakeBase(kZEB_FIELD_UNIQUE, 1);
  CLK_TEST_INSTALL(2000000, 0, 1000);
  QX_TIMERS_IDLE();
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  ZEB_INDEX *titles = _ZEB_BASE_TABLE_FIND_INDEX(t, FOURCC("Titl"));
  ASSERT_NE(titles, nullptr);
  ASSERT_EQ(titles->entriesPerBlock, 5u);
  const auto title = [](u32 k) {
    char b[8];
    std::snprintf(b, sizeof b, "t%02u", k);
    return std::string(b);
  };
  std::map<u32, std::vector<u8>> live;
  for (u32 k = 0; k < 20; ++k) {
    std::vector<u8> r = Rec(k + 1, k, title(2 * k), 0, 0);
    u32 n = 0;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(_ZEB_IDX_INSERT(x, r.data(), n, true), 1);
    live[n] = r;
  }
  ASSERT_GT(titles->blockCount, 2u);
  struct Case {
    u32 from;          // the record whose title changes (its slot)
    const char *to;
    s32 result;        // 2: made unique
  };
  const Case cases[] = {
      {.from = 5, .to = "t11", .result = 1},  // between its neighbours
      {.from = 0, .to = "a", .result = 1},    // the first entry, lower still
      {.from = 19, .to = "z", .result = 1},   // the last entry, higher still
      {.from = 2, .to = "t05", .result = 1},  // toward the next entry
      {.from = 7, .to = "t12", .result = 2},  // a neighbour's title
      {.from = 3, .to = "t31", .result = 1},  // far away, into another block
      {.from = 16, .to = "b", .result = 1},   // far back
  };
  std::mt19937 rng(3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    std::vector<u8> r = live.at(c.from);
    r[kTitleAt] = u8(std::strlen(c.to));
    std::memset(&r[kTitleAt + 1], 0, 31);
    std::memcpy(&r[kTitleAt + 1], c.to, std::strlen(c.to));
    EXPECT_EQ(_ZEB_IDX_MODIFY(titles, live.at(c.from).data(), r.data(), c.from, false, true), c.result);
    u32 n = c.from;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, false));
    live[c.from] = r;
    CheckIndex(titles, live, rng);
  }
  UnloadAll(t);
  CheckAll(t, live, rng);
  Close();
  t = Open();
  ASSERT_NE(t, nullptr);
  CheckAll(t, live, rng);
  Close();
}

TEST_F(ZebIndex, TheDirectoryAndDataFileHoldTheBlocksBigEndian) {
  MakeBase(0, 16384);
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  ZEB_INDEX *number = next(t->indexes);
  for (u32 n : {0u, 1u}) {
    std::vector<u8> r = Rec(n + 1, n ? 3 : 7, "x", 0, 0);
    u32 at = 0;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &at, true));
    ASSERT_EQ(_ZEB_IDX_INSERT(number, r.data(), at, true), 1);
  }
  Close();
  const std::string d = read_file(Folder() / "Number-Main.idx");
  ASSERT_EQ(d.size(), 44u + 12 + 680 + 12 + 56);
  EXPECT_EQ(d.substr(0, 56), Be{}.u16_(5).u16_(1).u32_(0x80000000).zeros(36).u32_(FOURCC("idxm")).u32_(680).u32_(1).b);
  const std::string rec = d.substr(56, 680);
  EXPECT_EQ(rec.substr(84, 20), Be{}.u32_(8).u32_(120).u32_(10).u32_(2048).u32_(1).b)
      << "entry size, delays, entries per block, block count";
  EXPECT_EQ(rec.substr(12 + 16, 4), "Numb") << "the field's id";
  EXPECT_EQ(rec.substr(676, 4), Be{}.u32_(2).b) << "entries";
  // The block record: number, the length of the last entry's copy at 7, count, the copy.
  EXPECT_EQ(d.substr(736), Be{}
                               .u32_(FOURCC("idxb"))
                               .u32_(56)
                               .u32_(1)
                               .u32_(1)
                               .zeros(3)
                               .u8_(8)
                               .zeros(4)
                               .u32_(2)
                               .u32_(7)
                               .u32_(0)
                               .zeros(32)
                               .b);
  const std::string data = read_file(Folder() / "Number-1.idx");
  EXPECT_EQ(data, std::string(2048 * 8, '\0') + Be{}.u32_(3).u32_(1).u32_(7).u32_(0).b);
}

TEST_F(ZebIndex, AnIndexOfManyBlocksLoadsWholeAndGivesBackTheSlotsOfRemovedBlocks) {
  MakeBase(0, 16384);
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  ZEB_INDEX *number = next(t->indexes);
  // More than a megabyte of 8-byte entries, keys in order with a few among them.
  std::vector<std::pair<u32, u32>> want;
  std::vector<u8> r = Rec(1, 0, "x", 0, 0);
  auto put = [&](u32 key, u32 n) {
    zeb_put_u32(&r[kNumberAt], key);
    ASSERT_EQ(_ZEB_IDX_INSERT(number, r.data(), n, true), 1);
    want.push_back({key, n});
  };
  for (u32 n = 0; n < 150000; ++n) put(n * 2, n);
  for (u32 n = 150000; n < 150100; ++n) put((n - 150000) * 1500 + 1, n);
  std::sort(want.begin(), want.end());
  // Walked without record ids: the table holds no records.
  auto have = [&](ZEB_INDEX *x) {
    std::vector<std::pair<u32, u32>> out;
    const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(x);
    u32 b = 0, p = 0, n = 0;
    for (bool more = ZEB_IDX_WALK_FIRST(x, &b, &p, nullptr, &n); more && out.size() * 4 < keys.size();
         more = ZEB_IDX_WALK_FORWARD(x, &b, &p, nullptr, &n))
      out.push_back({zeb_get_u32(&keys[out.size() * 4]), n});
    return out;
  };
  const u64 blockBytes = 2048 * 8;
  ASSERT_GT(u64(number->blockCount) * blockBytes, u64(1) << 20);
  Close();
  t = Open();
  ASSERT_NE(t, nullptr);
  number = next(t->indexes);
  EXPECT_EQ(number->loaded, 1) << "read from its files";
  EXPECT_EQ(have(number), want);
  // Most entries go: the emptied blocks' slots leave the data file at the next save.
  const u64 before = fs::file_size(Folder() / "Number-1.idx");
  for (u32 n = 0; n < 140000; ++n) {
    zeb_put_u32(&r[kNumberAt], n * 2);
    ASSERT_TRUE(_ZEB_IDX_DELETE(number, r.data(), n, true));
  }
  want.erase(std::remove_if(want.begin(), want.end(), [](auto &e) { return e.second < 140000; }), want.end());
  ASSERT_TRUE(_ZEB_IDX_SAVE(number));
  const u64 after = fs::file_size(Folder() / "Number-1.idx");
  EXPECT_LE(after, (number->blockCount + 1) * blockBytes);
  EXPECT_LT(after, before / 4);
  Close();
  t = Open();
  ASSERT_NE(t, nullptr);
  number = next(t->indexes);
  EXPECT_EQ(number->loaded, 1);
  EXPECT_EQ(have(number), want);
  Close();
}

TEST_F(ZebIndex, AnIndexMountedWithoutItsLastEntriesFindsAndChangesEveryKeyAfterwards) {
  // Few large blocks, and many small ones, whose searches ask ahead for the probes of their
  // next steps and for the stretches they collect. Keys inserted in order leave the blocks
  // side by side in the data file; the next key of each of 40 groups scatters them. A text
  // key's index is asked for whole once a run of searches shows, in the middle of the finds.
  struct {
    u32 blockBytes;
    bool scattered, text;
  } cases[] = {{16384, false, false}, {200, false, false}, {200, true, false},
               {16384, false, true},  {200, false, true},  {200, true, true}};
  for (const auto &c : cases) {
    const u32 blockBytes = c.blockBytes;
    const bool scattered = c.scattered, text = c.text;
    SCOPED_TRACE(testing::Message() << blockBytes << (scattered ? " scattered" : " in order")
                                    << (text ? " text" : " number"));
    fs::remove_all(dir / "Main");
    MakeBase(0, blockBytes);
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    auto index_of = [&](ZEB_TABLE *table) { return text ? next(next(table->indexes)) : next(table->indexes); };
    ZEB_INDEX *x = index_of(t);
    ASSERT_EQ(x->field.type, text ? kZEB_TYPE_STR31 : kZEB_TYPE_ULONG);
    std::vector<u8> r = Rec(1, 0, "x", 0, 0);
    std::map<u32, u32> want;  // key -> record number
    // A text key is the number in eight digits, which sorts as the number does.
    auto with_key = [&](u32 key) {
      if (!text) {
        zeb_put_u32(&r[kNumberAt], key);
        return r.data();
      }
      char digits[9];
      std::snprintf(digits, sizeof digits, "%08u", key);
      r[kTitleAt] = 8;
      std::memcpy(&r[kTitleAt + 1], digits, 8);
      return r.data();
    };
    auto key_of = [&](u32 key) { return with_key(key) + (text ? kTitleAt : kNumberAt); };
    for (u32 i = 0; i < 20000; ++i) {
      const u32 n = scattered ? i % 40 * 500 + i / 40 : i;
      ASSERT_EQ(_ZEB_IDX_INSERT(x, with_key(n * 3), n, true), 1);
      want[n * 3] = n;
    }
    ASSERT_GE(x->blockCount, 8u);
    u32 apart = 0;  // neighbours in key order whose slots are not
    for (u32 i = 1; i < x->blockCount; ++i)
      apart += zeb_idx_block_place(x, i).number != zeb_idx_block_place(x, i - 1).number + 1;
    if (scattered) { EXPECT_GT(apart, x->blockCount / 2); }
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    x = index_of(t);
    ASSERT_EQ(x->loaded, 1);
    // One search reads the last entries around the block it ends in, where the directory's
    // copies of them point it, not those of every block it would pass.
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS(x, key_of(30000), kZEB_QOP_EQUAL), (std::vector<u32>{10000}));
    EXPECT_LE(LastEntriesRead(x), 6u) << "of " << x->blockCount;
    // Keys at every block's ends, between keys and beyond both ends, then changes there.
    std::vector<u32> keys{0, 1, 59998, 59999, 60000, 100000};
    for (u32 i = 0; i < x->blockCount; ++i) {
      const u32 first = i * x->entriesPerBlock;
      for (u32 k : {first, first + 1, first + x->entriesPerBlock - 1})
        if (k < 20000) keys.push_back(k * 3);
    }
    auto finds_each = [&] {
      for (u32 key : keys) {
        const auto it = want.find(key);
        const std::vector<u32> expect = it == want.end() ? std::vector<u32>{} : std::vector<u32>{it->second};
        EXPECT_EQ(ZEB_IDX_FIND_RECORDS(x, key_of(key), kZEB_QOP_EQUAL), expect) << "key " << key;
      }
    };
    finds_each();
    u32 next_number = 20000;
    for (u32 key : keys) {
      if (want.count(key)) {
        ASSERT_TRUE(_ZEB_IDX_DELETE(x, with_key(key), want[key], true)) << "key " << key;
        want.erase(key);
      } else {
        ASSERT_EQ(_ZEB_IDX_INSERT(x, with_key(key), next_number, true), 1) << "key " << key;
        want[key] = next_number++;
      }
    }
    auto all_keys = [&] {
      std::vector<u32> out;
      const std::vector<u8> data = ZEB_IDX_GET_ALL_DATA(x);
      const u32 size = x->field.size;
      for (size_t i = 0; i + size <= data.size(); i += size)
        out.push_back(text ? u32(std::stoul(std::string(&data[i + 1], &data[i + 1] + data[i]))) : zeb_get_u32(&data[i]));
      return out;
    };
    std::vector<u32> expectKeys;
    for (auto &[k, n] : want) expectKeys.push_back(k);
    EXPECT_EQ(all_keys(), expectKeys);
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    x = index_of(t);
    EXPECT_EQ(x->loaded, 1);
    EXPECT_EQ(all_keys(), expectKeys);
    finds_each();
    Close();
    // One change at once after a mount, saved while the blocks it did not pass are as the
    // directory stored them.
    t = Open();
    ASSERT_NE(t, nullptr);
    x = index_of(t);
    const u32 gone = expectKeys[expectKeys.size() / 2];
    ASSERT_TRUE(_ZEB_IDX_DELETE(x, with_key(gone), want[gone], true));
    want.erase(gone);
    expectKeys.erase(std::find(expectKeys.begin(), expectKeys.end(), gone));
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    x = index_of(t);
    EXPECT_EQ(all_keys(), expectKeys);
    finds_each();
    Close();
  }
}

TEST_F(ZebIndex, TheDirectorysCopiesOfTheLastEntriesGuideASearchAndNeverAnswerIt) {
  // A 63-character name's copy is cut to 39 characters: names that differ early are told
  // apart by it, names with a long beginning in common are not. A number's copy is whole. The
  // copies are searched as saved, each moved to the block after or before its own, and as a
  // directory without them has them.
  enum Copies { kAsSaved, kOneBlockOn, kOneBlockBack, kNone };
  struct Case {
    bool commonStart;
    Copies copies;
  } cases[] = {{false, kAsSaved}, {false, kOneBlockOn}, {false, kOneBlockBack}, {false, kNone},
               {true, kAsSaved},  {true, kOneBlockOn},  {true, kOneBlockBack},  {true, kNone}};
  constexpr u32 kTable = FOURCC("Name"), kCount = 1500;
  constexpr u32 kNumberOffset = 25, kNameOffset = 30, kRecordSize = 95;
  auto name_of = [](u32 key, bool commonStart) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%07u", key);
    std::string name = commonStart ? std::string(45, 'm') + digits : std::string(digits) + "-";
    while (name.size() < 63) name += char('a' + name.size() % 26);
    return name;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.commonStart ? "a long common start" : "names apart early") << ", copies "
                                    << c.copies);
    const fs::path folder = dir / "Names";
    fs::remove_all(folder);
    fs::create_directories(folder / "Names");
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Names", kTable,
                       {{FOURCC("Numb"), "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED},
                        {FOURCC("Name"), "Name", kZEB_TYPE_STR63, 0, kZEB_FIELD_INDEXED}});
    ASSERT_EQ(d.recordSize, kRecordSize);
    const std::vector<u8> des = _ZEB_DISK_BUILD_DESC(&d);
    vexa_test::write_file(folder / "Names" / "Names.des", std::string(des.begin(), des.end()));
    _ZEB_BASE_DESC_CLEAR(&d);
    ZEB_TABLE_PREFS p;
    ZEB_TABLE_PREFS_DEFAULTS(&p);
    p.indexBlockBytes = 400;  // 5 names or 50 numbers a block
    const std::vector<u8> prf = _ZEB_DISK_BUILD_PREF(&p);
    vexa_test::write_file(folder / "Names" / "Names.prf", std::string(prf.begin(), prf.end()));
    FT_SPEC spec;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(folder.c_str(), &spec));
    auto open = [&] {
      base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Names"), 1, false);
      ZEB_TABLE *t = base ? _ZEB_BASE_TABLE_FIND(base, kTable) : nullptr;
      EXPECT_NE(t, nullptr);
      return t;
    };
    ZEB_TABLE *t = open();
    ASSERT_NE(t, nullptr);
    // Keys 3, 6, 9 ...: the record of key k * 3 is record number k.
    auto record = [&](u32 key) {
      std::vector<u8> r(kRecordSize, 0);
      zeb_put_u32(&r[0], key + 1);
      r[24] = 1;
      zeb_put_u32(&r[kNumberOffset], key);
      r[kNumberOffset + 4] = 1;
      const std::string name = name_of(key, c.commonStart);
      r[kNameOffset] = u8(name.size());
      std::memcpy(&r[kNameOffset + 1], name.data(), name.size());
      r[kNameOffset + 64] = 1;
      return r;
    };
    for (u32 k = 0; k < kCount; ++k) {
      std::vector<u8> r = record(k * 3);
      u32 at = 0;
      ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &at, true));
      ASSERT_EQ(at, k);
      for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(_ZEB_IDX_INSERT(x, r.data(), at, true), 1);
    }
    Close();
    constexpr size_t kRecords = 44 + 12 + 680 + 12;
    const char *files[] = {"Number-Main.idx", "Name-Main.idx"};
    std::map<std::string, std::string> saved, written;
    for (const char *file : files) {
      std::string dirFile = read_file(folder / "Names" / file);
      const size_t n = (dirFile.size() - kRecords) / 56;
      ASSERT_GT(n, 20u);
      saved[file] = dirFile;
      for (size_t i = 0; i < n; ++i) {
        char *rec = dirFile.data() + kRecords + i * 56;
        ASSERT_NE(rec[7], 0) << file << " block " << i << " has a copy";
        if (c.copies == kNone) rec[7] = 0;
        const size_t from = c.copies == kOneBlockOn ? (i + 1) % n : c.copies == kOneBlockBack ? (i + n - 1) % n : i;
        std::memcpy(rec + 16, saved[file].data() + kRecords + from * 56 + 16, 40);
      }
      vexa_test::write_file(folder / "Names" / file, dirFile);
      written[file] = dirFile;
    }
    // Each key on a mount of its own, so that every search starts cold: the ends of the index,
    // the first and last names of blocks (five to a block, in order) and keys between.
    std::vector<u32> keys{0, 1, 3, (kCount - 1) * 3, (kCount - 1) * 3 + 1, kCount * 3 + 5};
    for (u32 k = 0; k < kCount; k += 35)
      for (u32 at : {k, k + 4, k + 5}) keys.push_back(at * 3), keys.push_back(at * 3 + 2);
    u32 rewrites = 0;
    for (u32 key : keys) {
      SCOPED_TRACE(key);
      t = open();
      ASSERT_NE(t, nullptr);
      const std::vector<u32> want = key % 3 == 0 && key / 3 < kCount ? std::vector<u32>{key / 3} : std::vector<u32>{};
      const std::vector<u8> r = record(key);
      ZEB_INDEX *number = next(t->indexes), *name = next(number);
      EXPECT_EQ(ZEB_IDX_FIND_RECORDS(number, &r[kNumberOffset], kZEB_QOP_EQUAL), want);
      EXPECT_EQ(ZEB_IDX_FIND_RECORDS(name, &r[kNameOffset], kZEB_QOP_EQUAL), want);
      if (c.copies == kAsSaved && !c.commonStart) {
        EXPECT_LE(LastEntriesRead(name), 6u) << "the copies lead the search to its block";
      }
      std::vector<u32> above;
      for (u32 k = key / 3 + (key % 3 ? 1 : 0); k < kCount; ++k) above.push_back(k);
      EXPECT_EQ(ZEB_IDX_FIND_RECORDS(name, &r[kNameOffset], kZEB_QOP_GREATER_EQUAL), above);
      Close();
      // Copies that misled a search are not written again: a directory written anew keeps
      // only the blocks' own.
      for (const char *file : files) {
        const std::string now = read_file(folder / "Names" / file);
        ASSERT_EQ(now.size(), saved[file].size());
        if (now == written[file]) continue;
        ++rewrites;
        written[file] = now;
        for (size_t at = kRecords; at < now.size(); at += 56)
          if (now[at + 7]) { ASSERT_EQ(now.substr(at + 16, 40), saved[file].substr(at + 16, 40)) << file << " at " << at; }
      }
    }
    if (c.copies == kOneBlockOn || c.copies == kOneBlockBack) { EXPECT_GT(rewrites, 0u); }
  }
}

TEST_F(ZebIndex, KeysInEveryOrderFillTheBlocksAndAnswerAfterAReopenAndACompaction) {
  // 16 entries a block. Each order's keys go in with record numbers 0, 1, 2 ...
  constexpr u32 kCount = 3000, kPerBlock = 16;
  std::mt19937 shuffle(11);
  std::vector<u32> random(kCount);
  for (u32 n = 0; n < kCount; ++n) random[n] = n * 2;
  std::shuffle(random.begin(), random.end(), shuffle);
  struct {
    const char *order;
    std::function<u32(u32)> key;
    u32 blocks;  // at most, after the inserts
  } cases[] = {
      {"ascending", [](u32 n) { return n * 2; }, kCount / kPerBlock + 1},
      {"descending", [](u32 n) { return (kCount - n) * 2; }, kCount / kPerBlock + 1},
      {"random", [&](u32 n) { return random[n]; }, kCount / kPerBlock * 4 / 3},
      {"the next of each of 40 groups", [](u32 n) { return n % 40; }, kCount / kPerBlock * 4 / 3},
      {"from both ends inwards", [](u32 n) { return n % 2 ? n : 2 * kCount - n; }, kCount / kPerBlock * 4 / 3},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.order);
    fs::remove_all(dir / "Main");
    MakeBase(0, kPerBlock * 8);
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    ZEB_INDEX *number = next(t->indexes);
    ASSERT_EQ(number->entriesPerBlock, kPerBlock);
    std::vector<u8> r = Rec(1, 0, "x", 0, 0);
    auto with_key = [&](u32 key) {
      zeb_put_u32(&r[kNumberAt], key);
      return r.data();
    };
    std::map<u32, std::vector<u32>> want;  // key -> its record numbers, ascending
    for (u32 n = 0; n < kCount; ++n) {
      ASSERT_EQ(_ZEB_IDX_INSERT(number, with_key(c.key(n)), n, true), 1) << n;
      want[c.key(n)].push_back(n);
    }
    auto answers_each = [&](ZEB_INDEX *x) {
      std::vector<u32> keys;
      const std::vector<u8> data = ZEB_IDX_GET_ALL_DATA(x);
      for (size_t i = 0; i + 4 <= data.size(); i += 4) keys.push_back(zeb_get_u32(&data[i]));
      std::vector<u32> expectKeys;
      for (auto &[k, ns] : want) expectKeys.insert(expectKeys.end(), ns.size(), k);
      EXPECT_EQ(keys, expectKeys);
      for (auto &[k, ns] : want) ASSERT_EQ(ZEB_IDX_FIND_RECORDS(x, with_key(k) + kNumberAt, kZEB_QOP_EQUAL), ns) << k;
      std::vector<u32> numbers;
      for (u32 i = 0; i < x->blockCount; ++i) {
        EXPECT_GT(zeb_idx_block_place(x, i).count, 0u);
        EXPECT_LE(zeb_idx_block_place(x, i).count, kPerBlock);
        numbers.push_back(zeb_idx_block_place(x, i).number);
      }
      std::sort(numbers.begin(), numbers.end());
      for (u32 i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], i + 1) << "block slots stay dense";
    };
    answers_each(number);
    EXPECT_LE(number->blockCount, c.blocks);
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    number = next(t->indexes);
    ASSERT_EQ(number->loaded, 1);
    answers_each(number);
    // Half the entries go, then the blocks are packed full: the file ends with the last
    // block's entries.
    for (u32 n = 0; n < kCount; n += 2) {
      ASSERT_TRUE(_ZEB_IDX_DELETE(number, with_key(c.key(n)), n, true)) << n;
      auto &ns = want[c.key(n)];
      ns.erase(std::find(ns.begin(), ns.end(), n));
      if (ns.empty()) want.erase(c.key(n));
    }
    zeb_idx_compact(number);
    answers_each(number);
    const u32 blocks = number->blockCount, last = zeb_idx_block_place(number, blocks - 1).count;
    EXPECT_EQ(blocks, (kCount / 2 + kPerBlock - 1) / kPerBlock);
    Close();
    EXPECT_EQ(fs::file_size(Folder() / "Number-1.idx"), u64(blocks) * kPerBlock * 8 + last * 8);
    t = Open();
    ASSERT_NE(t, nullptr);
    number = next(t->indexes);
    ASSERT_EQ(number->loaded, 1);
    answers_each(number);
    Close();
  }
}

TEST_F(ZebIndex, ADataFileDamagedInsideItsLengthIsFoundAtFirstUseAndTheAnswersComeFromTheRecords) {
  // The number index's block in the middle of the directory is damaged in the data file while
  // the directory stays sound. Entries in the file: big-endian key, then record number.
  using Slot = std::string;  // the block's entries as stored
  auto put_key = [](Slot &s, u32 entry, u32 key) { s.replace(entry * 8, 4, Be{}.u32_(key).b); };
  enum First { kFind, kWalk, kInsert };
  struct Case {
    const char *what;
    std::function<void(Slot &slot, const Slot &before)> damage;
    First first;  // what meets the damage first
    bool readOnly = false;
  } cases[] = {
      {"the last entry below the block before", [&](Slot &s, const Slot &) { put_key(s, u32(s.size() / 8 - 1), 0); },
       kFind},
      {"the last entry above the block after",
       [&](Slot &s, const Slot &) { put_key(s, u32(s.size() / 8 - 1), 0xFFFFFFF0); }, kFind},
      {"the first entry below the block before", [&](Slot &s, const Slot &) { put_key(s, 0, 0); }, kWalk},
      {"the block zeroed", [](Slot &s, const Slot &) { s.assign(s.size(), '\0'); }, kInsert},
      {"the block written over by the one before",
       [](Slot &s, const Slot &before) { s.replace(0, std::min(s.size(), before.size()), before, 0, s.size()); },
       kWalk},
      {"the block zeroed, the base read-only", [](Slot &s, const Slot &) { s.assign(s.size(), '\0'); }, kFind, true},
  };
  std::mt19937 rng(5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Main");
    MakeBase(0, 200);
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    std::map<u32, std::vector<u8>> live;
    for (u32 k = 0; k < 300; ++k) {
      std::vector<u8> r = Rec(k + 1, k * 3, "t" + std::to_string(k), s32(k % 7), k / 4.0);
      u32 n = 0;
      ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
      for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(_ZEB_IDX_INSERT(x, r.data(), n, true), 1);
      live[n] = r;
    }
    ZEB_INDEX *number = next(t->indexes);
    ASSERT_GE(number->blockCount, 8u);
    const u32 epb = number->entriesPerBlock, mid = number->blockCount / 2;
    const u32 slotOf = zeb_idx_block_place(number, mid).number, count = zeb_idx_block_place(number, mid).count;
    const u32 beforeOf = zeb_idx_block_place(number, mid - 1).number, beforeCount = zeb_idx_block_place(number, mid - 1).count;
    // A key of the damaged block and its record.
    const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(number);
    u32 at = 0;
    for (u32 i = 0; i < mid; ++i) at += zeb_idx_block_place(number, i).count;
    const u32 key = zeb_get_u32(&keys[(at + count / 2) * 4]);
    Close();

    const fs::path data = Folder() / "Number-1.idx";
    std::string file = read_file(data);
    const u64 size = file.size();
    Slot slot = file.substr(slotOf * epb * 8, count * 8);
    c.damage(slot, file.substr(beforeOf * epb * 8, beforeCount * 8));
    file.replace(slotOf * epb * 8, count * 8, slot);
    ASSERT_EQ(file.size(), size) << "damaged inside its length";
    vexa_test::write_file(data, file);
    auto files = [this] {
      std::map<std::string, std::string> out;
      for (const auto &e : fs::directory_iterator(Folder())) out[e.path().filename()] = read_file(e.path());
      return out;
    };
    const std::map<std::string, std::string> damaged = files();
    Messages();
    t = Open(c.readOnly);
    ASSERT_NE(t, nullptr);
    number = next(t->indexes);
    ASSERT_EQ(number->loaded, 1) << "the mount reads no entries, so finds nothing yet";
    u8 keyBytes[4];
    zeb_put_u32(keyBytes, key);
    u32 keyRecord = kZEB_NO_RECORD;
    for (auto &[n, r] : live)
      if (zeb_get_u32(&r[kNumberAt]) == key) keyRecord = n;
    std::vector<u32> all;  // by key, which rises with the record number
    for (auto &[n, r] : live) all.push_back(n);
    switch (c.first) {
      case kFind:
        EXPECT_EQ(ZEB_IDX_FIND_RECORDS(number, keyBytes, kZEB_QOP_EQUAL), (std::vector<u32>{keyRecord}));
        break;
      case kWalk: {
        u8 lo[4], hi[4];
        zeb_put_u32(lo, 0);
        zeb_put_u32(hi, 0xFFFFFFFF);
        EXPECT_EQ(ZEB_IDX_FIND_RECORDS_BY_RANGE(number, lo, hi), all);
        break;
      }
      case kInsert: {
        // The change fails and is undone, as a job undoes a record whose index update fails.
        std::vector<u8> r = Rec(1000, key + 1, "new", 0, 0);
        u32 n = 0;
        ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
        EXPECT_EQ(_ZEB_IDX_INSERT(number, r.data(), n, true), 0);
        ASSERT_TRUE(_ZEB_DISK_DEL_RECORD(t, r.data(), n));
        EXPECT_EQ(ZEB_IDX_FIND_RECORDS(number, keyBytes, kZEB_QOP_EQUAL), (std::vector<u32>{keyRecord}));
        break;
      }
    }
    std::vector<std::string> texts;
    for (const zeb_test::Message &m : Messages()) texts.push_back(m.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[INDEX] Index file corrupt"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[INDEX] Index rebuilt from the records"), texts.end());
    CheckAll(t, live, rng);
    if (c.readOnly) {
      Close();
      EXPECT_EQ(files(), damaged) << "a read-only base changes no file";
      continue;
    }
    EXPECT_FALSE(fs::exists(Folder() / "Number-Main.idx")) << "a mount before the next save rebuilds it too";
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(next(t->indexes)->loaded, 1) << "saved whole once rebuilt";
    // Each record id, from a mount that read none of the id index's blocks.
    for (auto &[n, r] : live) EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, zeb_get_u32(&r[0])), n);
    CheckAll(t, live, rng);
    for (const zeb_test::Message &m : Messages()) EXPECT_NE(m.text, "[INDEX] Index file corrupt");
    Close();
  }
}

// A directory too large to be read whole at the mount is read a stretch at a time as searches
// reach its blocks: the answers are those of a directory read whole, a change saves it whole
// again, and a stretch that does not check (or the count of its entries) is found when it is
// read and answered from the records instead.
TEST_F(ZebIndex, ALargeDirectoryIsReadAsSearchesReachItAndCheckedAsItIs) {
  constexpr u32 kRecords = 30000;  // five entries a block: some 6,000 blocks, 336 KB of directory
  constexpr u64 kIndexRecordAt = 44 + 12, kBlocksAt = kIndexRecordAt + 680 + 12, kTotalAt = kIndexRecordAt + 676;
  // Block record i of the number index's directory, changed in place.
  using Edit = std::function<void(std::string &dir, u32 i, u32 blocks, u32 epb)>;
  const auto put = [](std::string &dir, u64 at, u32 v) { dir.replace(at, 4, Be{}.u32_(v).b); };
  struct Case {
    const char *what;
    Edit edit;  // null: left sound
  } cases[] = {
      {"sound", nullptr},
      {"a block number repeated",
       [&](std::string &d, u32 i, u32, u32) { d.replace(kBlocksAt + i * 56, 4, d.substr(kBlocksAt + (i - 700) * 56, 4)); }},
      {"more entries than a block holds",
       [&](std::string &d, u32 i, u32, u32 epb) { put(d, kBlocksAt + i * 56 + 12, epb + 1); }},
      {"a block past the data file's end",
       [&](std::string &d, u32 i, u32 blocks, u32) { put(d, kBlocksAt + i * 56, blocks + 1); }},
      {"an entry count that does not add up",
       [&](std::string &d, u32, u32, u32) { put(d, kTotalAt, kRecords + 1); }},
  };
  std::mt19937 rng(11);
  // The base is made once; each case starts from a copy of its files.
  MakeBase(0, 40);
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  std::map<u32, std::vector<u8>> made;
  for (u32 k = 0; k < kRecords; ++k) {
    std::vector<u8> r = Rec(k + 1, k * 3, "t" + std::to_string(k), s32(k % 7), k / 4.0);
    u32 n = 0;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(_ZEB_IDX_INSERT(x, r.data(), n, true), 1);
    made[n] = r;
  }
  ZEB_INDEX *number = next(t->indexes);
  const u32 blocks = number->blockCount, epb = number->entriesPerBlock;
  // A key far from the first stretches, in the block whose record is changed.
  const u32 target = blocks * 3 / 4;
  u32 before = 0;
  for (u32 i = 0; i < target; ++i) before += zeb_idx_block_place(number, i).count;
  const u32 key = zeb_get_u32(&made[before][kNumberAt]);
  Close();
  const fs::path kept = dir / "made";
  fs::copy(dir / "Main", kept, fs::copy_options::recursive);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Main");
    fs::copy(kept, dir / "Main", fs::copy_options::recursive);
    std::map<u32, std::vector<u8>> live = made;
    const fs::path directory = Folder() / "Number-Main.idx";
    ASSERT_GT(fs::file_size(directory), kIndexDirectoryWholeBytes);
    if (c.edit) {
      std::string d = read_file(directory);
      c.edit(d, target, blocks, epb);
      vexa_test::write_file(directory, d);
    }
    Messages();
    t = Open();
    ASSERT_NE(t, nullptr);
    number = next(t->indexes);
    EXPECT_EQ(number->loaded, 1) << "the mount reads the directory's head only";
    if (!c.edit) {
      EXPECT_EQ(_ZEB_IDX_COUNT(number), kRecords) << "as the head counts them";
    }
    u8 keyBytes[4];
    zeb_put_u32(keyBytes, key);
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS(number, keyBytes, kZEB_QOP_EQUAL), (std::vector<u32>{before}));
    u8 lo[4], hi[4];
    zeb_put_u32(lo, 0);
    zeb_put_u32(hi, 0xFFFFFFFF);
    std::vector<u32> all;
    for (auto &[n, r] : live) all.push_back(n);
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS_BY_RANGE(number, lo, hi), all);
    std::vector<std::string> texts;
    for (const zeb_test::Message &m : Messages()) texts.push_back(m.text);
    const bool corrupt = std::find(texts.begin(), texts.end(), "[INDEX] Index file corrupt") != texts.end();
    EXPECT_EQ(corrupt, c.edit != nullptr);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "[INDEX] Index rebuilt from the records") != texts.end(),
              c.edit != nullptr);
    CheckIndex(number, live, rng);
    // A change, saved: the directory is written whole again and read so at the next mount.
    std::vector<u8> r = Rec(kRecords + 1, 1, "new", 0, 0);
    u32 n = 0;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(_ZEB_IDX_INSERT(x, r.data(), n, true), 1);
    live[n] = r;
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) EXPECT_EQ(x->loaded, 1) << x->field.id;
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS(next(t->indexes), keyBytes, kZEB_QOP_EQUAL), (std::vector<u32>{before}));
    CheckIndex(next(t->indexes), live, rng);
    for (const zeb_test::Message &m : Messages()) EXPECT_NE(m.text, "[INDEX] Index file corrupt");
    Close();
    // Before the first change the directory goes, also one still being read (held open).
    t = Open();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(zeb_idx_forget_directory_unflushed(next(t->indexes)));
    EXPECT_FALSE(fs::exists(directory));
    Close();
  }
}

ZEB_FIELD Field(s16 type, u32 offset, u32 size, u32 flags, u32 id) {
  ZEB_FIELD f{};
  f.type = type;
  f.offset = offset;
  f.size = size;
  f.flags = flags;
  f.id = id;
  return f;
}

// A free-standing index on a u32 at offset 0 of a 5-byte record.
struct LooseIndex {
  ZEB_FIELD f = Field(kZEB_TYPE_ULONG, 0, 4, 0, FOURCC("Cche"));
  ZEB_INDEX *x = _ZEB_IDX_CREATE_EXT(nullptr, &f, false, true);
  ~LooseIndex() { _ZEB_IDX_DISPOSE(x); }
  s32 Put(u32 key, u32 n) {
    u8 r[5];
    zeb_put_u32(r, key);
    r[4] = 1;
    return _ZEB_IDX_INSERT(x, r, n, true);
  }
};

// A record moved to another slot (as a pack moves it) among many of the same key: its entry
// takes the new number's place in the order, within a block and across blocks, and every other
// entry keeps its own.
TEST_F(ZebIndex, ANewRecordNumberAmongEqualKeysTakesItsPlaceInTheOrder) {
  const struct {
    u32 blockBytes;  // 2048 entries a block: all in one; 10: the moves cross blocks
    u32 blocksAtLeast;
  } cases[] = {{16384, 1}, {80, 10}};
  const std::pair<u32, u32> moves[] = {{99, 300}, {3, 150}, {150, 101}, {60, 102}, {102, 301}, {0, 400}, {400, 0}, {98, 1000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.blockBytes);
    LooseIndex l;
    _ZEB_IDX_SET_MAX_BLOK_SIZE(l.x, c.blockBytes);
    std::set<std::pair<u32, u32>> model;  // (key, number): the index's order
    std::map<u32, u32> keyOf;
    for (u32 n = 0; n < 100; ++n) {
      ASSERT_EQ(l.Put(n % 3, n), 1);
      model.insert({n % 3, n});
      keyOf[n] = n % 3;
    }
    ASSERT_GE(l.x->blockCount, c.blocksAtLeast);
    for (const auto &[from, to] : moves) {
      SCOPED_TRACE(testing::Message() << from << " to " << to);
      u8 r[5];
      zeb_put_u32(r, keyOf.at(from));
      r[4] = 1;
      ASSERT_TRUE(_ZEB_IDX_MODIFY_RECNUM_WITH_RECORD(l.x, r, from, to, true));
      model.erase({keyOf.at(from), from});
      model.insert({keyOf.at(from), to});
      keyOf[to] = keyOf.at(from);
      keyOf.erase(from);
      std::vector<std::pair<u32, u32>> have;
      u32 block = 0, position = 0, id = 0, n = 0;
      const std::vector<u8> keys = ZEB_IDX_GET_ALL_DATA(l.x);
      for (bool more = ZEB_IDX_WALK_FIRST(l.x, &block, &position, &id, &n); more;
           more = ZEB_IDX_WALK_FORWARD(l.x, &block, &position, &id, &n))
        have.push_back({zeb_get_u32(&keys[have.size() * 4]), n});
      const std::vector<std::pair<u32, u32>> want(model.begin(), model.end());
      ASSERT_EQ(have, want);
      u8 key[4];
      zeb_put_u32(key, keyOf.at(to));
      const std::vector<u32> found = ZEB_IDX_FIND_RECORDS(l.x, key, kZEB_QOP_EQUAL);
      EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
      EXPECT_EQ(std::count(found.begin(), found.end(), to), 1);
    }
  }
}

TEST_F(ZebIndex, AFullBlockOf2048KeepsTheFirst1023AndTheNewEntryGoesToItsSide) {
  // Keys 1, 3 ... 4095 fill the block. Inside it, it splits; beyond either end of the index
  // it stays full and the new entry starts a block of its own there.
  struct {
    u32 key;
    u32 left, right;
    u32 newAt;  // the new block's place in the directory
  } cases[] = {{4094, 1023, 1026, 1}, {2, 1024, 1025, 1}, {0xFFFFFFFF, 2048, 1, 1}, {0, 1, 2048, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.key);
    LooseIndex l;
    ASSERT_EQ(l.x->entriesPerBlock, 2048u);
    for (u32 k = 0; k < 2048; ++k) ASSERT_EQ(l.Put(k * 2 + 1, k), 1);
    ASSERT_EQ(l.x->blockCount, 1u);
    ASSERT_EQ(l.Put(c.key, 5000), 1);
    ASSERT_EQ(l.x->blockCount, 2u);
    EXPECT_EQ(zeb_idx_block_place(l.x, 0).count, c.left);
    EXPECT_EQ(zeb_idx_block_place(l.x, 1).count, c.right);
    EXPECT_EQ(zeb_idx_block_place(l.x, c.newAt).number, 2u);
    u8 key[4];
    zeb_put_u32(key, c.key);
    EXPECT_EQ(ZEB_IDX_FIND_RECORDS(l.x, key, kZEB_QOP_EQUAL), (std::vector<u32>{5000}));
  }
  LooseIndex small;
  small.f.size = 4;
  _ZEB_IDX_SET_MAX_BLOK_SIZE(small.x, 8);
  EXPECT_EQ(small.x->entriesPerBlock, 5u) << "at least 5 entries";
  LooseIndex one;
  ASSERT_EQ(one.Put(4, 0), 1);
  u8 r[5] = {};
  zeb_put_u32(r, 4);
  r[4] = 1;
  ASSERT_TRUE(_ZEB_IDX_DELETE(one.x, r, 0, true));
  EXPECT_EQ(one.x->blockCount, 1u) << "the only block stays, empty";
  EXPECT_EQ(zeb_idx_block_place(one.x, 0).count, 0u);
}

TEST_F(ZebIndex, AClashingKeyOfAUniqueIndexIsMadeUnique) {
  const std::string long31(31, 'L');
  struct {
    s16 type;
    u32 size;
    std::string first, second, want;
    s32 result;
  } cases[] = {
      {kZEB_TYPE_STR31, 32, "Smith", "Smith", "Smith #0000001a", 2},
      {kZEB_TYPE_STR31, 32, "Smith", "smith", "smith #0000001a", 2},
      {kZEB_TYPE_STR31, 32, long31, long31, std::string(21, 'L') + " #0000001a", 2},
      {kZEB_TYPE_STR15, 16, "Jones", "Other", "Other", 1},
  };
  for (auto &c : cases) {
    ZEB_FIELD f = Field(c.type, 24, c.size, kZEB_FIELD_UNIQUE, FOURCC("Name"));
    ZEB_INDEX *x = _ZEB_IDX_CREATE_EXT(nullptr, &f, false, true);
    std::vector<u8> a(24 + c.size + 1, 0), b = a;
    auto put = [&](std::vector<u8> &r, u32 id, const std::string &s) {
      zeb_put_u32(&r[0], id);
      r[24] = u8(s.size());
      std::memcpy(&r[25], s.data(), s.size());
      r[24 + c.size] = 1;
    };
    put(a, 1, c.first);
    put(b, 0x1A, c.second);
    ASSERT_EQ(_ZEB_IDX_INSERT(x, a.data(), 0, true), 1);
    EXPECT_EQ(_ZEB_IDX_INSERT(x, b.data(), 1, true), c.result);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[25]), b[24]), c.want);
    _ZEB_IDX_DISPOSE(x);
  }
  // A type that cannot be made unique is refused, and the index is unchanged.
  LooseIndex l;
  l.x->field.flags |= kZEB_FIELD_UNIQUE;
  ASSERT_EQ(l.Put(9, 0), 1);
  EXPECT_EQ(l.Put(9, 1), 0);
  EXPECT_EQ(_ZEB_IDX_COUNT(l.x), 1u);
}

// The next mount after a crash rebuilds the indexes from the records. A pack cut short before
// it cut the file leaves a record in two slots, byte for byte: the second copy is freed. Two
// records that only share an id are both kept, the later under an id of its own, in the index
// and in the file.
TEST_F(ZebIndex, ARecordInTwoSlotsIsKeptOnceAndAClashingIdIsMadeUniqueWhenTheIndexesAreRebuilt) {
  struct Case {
    const char *what;
    bool sameBytes;  // slot 1 takes slot 2's record whole, else only its id
  };
  for (const Case c : {Case{"a pack's copy", true}, Case{"another record under the id", false}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Main");
    MakeBase(0, 200);
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    // Ids the program's counter hands out next, so that a plain draw would clash again.
    const u32 first = u32(GET_UID()) + 1;
    for (u32 k = 0; k < 3; ++k) {
      std::vector<u8> r = Rec(first + k, k, "t" + std::to_string(k), 0, 0);
      u32 n = 0;
      ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
      for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_EQ(_ZEB_IDX_INSERT(x, r.data(), n, true), 1);
    }
    const u32 size = t->desc.recordSize;
    Close();
    const fs::path records = Folder() / "Clips.dat";
    std::string file = read_file(records);
    ASSERT_EQ(file.size(), 44u + 3 * size);
    if (c.sameBytes)
      file.replace(44 + size, size, file.substr(44 + 2 * size, size));
    else
      file.replace(44 + size, 4, file.substr(44 + 2 * size, 4));
    vexa_test::write_file(records, file);
    for (const auto &e : fs::directory_iterator(Folder()))
      if (e.path().extension() == ".idx") fs::remove(e.path());
    Messages();

    t = Open();
    ASSERT_NE(t, nullptr);
    ZEB_INDEX *ids = t->indexes;
    EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(ids, first), 0u);
    EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(ids, first + 2), 1u);
    std::vector<u8> r(size);
    ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, 2, r.data()));
    std::vector<std::string> texts;
    for (const zeb_test::Message &m : Messages()) texts.push_back(m.text);
    const auto said = [&](const char *text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    u32 moved = kZEB_NO_RECORD;
    if (c.sameBytes) {
      EXPECT_TRUE(zeb_get_u32(&r[4]) & kZEB_REC_DELETED) << "the second copy is freed";
      EXPECT_EQ(_ZEB_DISK_FREE_LIST(t), std::vector<u32>{2});
      for (ZEB_INDEX *x = t->indexes; x; x = next(x)) EXPECT_EQ(_ZEB_IDX_COUNT(x), 2u);
      EXPECT_TRUE(said("[INDEX] Second copy of a moved record freed"));
    } else {
      moved = zeb_get_u32(&r[0]);
      EXPECT_TRUE(moved != first && moved != first + 2) << "an id still held: " << moved;
      EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(ids, moved), 2u);
      EXPECT_EQ(_ZEB_IDX_COUNT(ids), 3u);
      EXPECT_TRUE(said("[INDEX] Record made unique"));
    }
    Close();

    // Saved: the next mount reads the same answers from the index files and the records.
    t = Open();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->indexes->loaded, 1);
    EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, first + 2), 1u);
    EXPECT_EQ(_ZEB_IDX_COUNT(t->indexes), c.sameBytes ? 2u : 3u);
    if (!c.sameBytes) { EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, moved), 2u); }
    Close();
  }
}

TEST_F(ZebIndex, AbsentFindsTheRecordsWithoutTheValue) {
  ZEB_BASE *b = zeb_test::NewBase("Mem", 2);
  ZEB_DESC d;
  zeb_test::MakeDesc(&d, "T", kClips, {{FOURCC("Numb"), "Number", kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED}});
  ZEB_TABLE *t = zeb_test::AddTable(b, &d);
  ZEB_INDEX *ids = _ZEB_IDX_CREATE_EXT(t, &t->desc.fields[0], false, true);
  ZEB_INDEX *num = _ZEB_IDX_CREATE_EXT(t, &t->desc.fields[1], false, true);
  for (u32 n = 0; n < 4; ++n) {
    std::vector<u8> r(30, 0);
    zeb_put_u32(&r[0], n + 10);
    r[24] = 1;
    zeb_put_u32(&r[25], n);
    r[29] = (n == 1 || n == 3) ? 1 : 0;
    ASSERT_EQ(_ZEB_IDX_INSERT(ids, r.data(), n, true), 1);
    ASSERT_EQ(_ZEB_IDX_INSERT(num, r.data(), n, true), 1);
  }
  EXPECT_EQ(ZEB_IDX_FIND_RECORDS(num, nullptr, kZEB_QOP_ABSENT), (std::vector<u32>{0, 2}));
  EXPECT_EQ(ZEB_IDX_FIND_RECORDS(num, nullptr, kZEB_QOP_PRESENT), (std::vector<u32>{1, 3}));
  EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(num, 12), 2u);
  EXPECT_EQ(_ZEB_IDX_FIND_RECNUM_BY_ID(num, 99), kZEB_NO_RECORD);
}

// After a process cut, the changes since the indexes' last save come back from the table's
// index log. The mount reads no block for them: each block takes them in when it is first
// used, and every lookup, walk, count and find sees them as if they had been applied; the
// next change or save takes in the rest (splitting a block grown past its size), a second cut
// before that save loses nothing, and a rebuild starts from the records.
// Stores the record in a new slot and enters it in every index; live takes it as stored.
void Insert(ZEB_TABLE *t, std::vector<u8> r, std::map<u32, std::vector<u8>> *live) {
  u32 n = 0;
  ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &n, true));
  for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_GE(_ZEB_IDX_INSERT(x, r.data(), n, true), 1);
  ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data()));
  (*live)[n] = std::move(r);
}

TEST_F(ZebIndex, ChangesLoggedSinceTheLastSaveAnswerAfterACutWithoutTheMountReadingTheirBlocks) {
  std::mt19937 rng(23);
  MakeBase(0, 400);  // 50 numbers, 11 titles a block
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  std::map<u32, std::vector<u8>> live;  // slot -> record as stored
  const auto make = [](u32 id, u32 key, const char *tail) {
    char title[24];
    std::snprintf(title, sizeof title, "t%06u%s", key, tail);
    return Rec(id, key * 2 + (tail[0] ? 1 : 0), title, s32(key % 7) - 3, key * 0.5);
  };
  const auto stored = [&](u32 n) {
    std::vector<u8> r(kSize);
    EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data()));
    live[n] = r;
  };
  u32 nextId = 1;
  const auto insert = [&](u32 key, const char *tail) { Insert(t, make(nextId++, key, tail), &live); };
  const auto modify = [&](u32 n, u32 key) {
    const std::vector<u8> old = live.at(n);
    std::vector<u8> r = make(zeb_get_u32(&old[0]), key, "m");
    u32 at = n;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &at, false));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_GE(_ZEB_IDX_MODIFY(x, old.data(), r.data(), n, false, true), 1);
    stored(n);
  };
  const auto remove = [&](u32 n) {
    std::vector<u8> old = live.at(n);
    for (ZEB_INDEX *x = t->indexes; x; x = next(x)) ASSERT_TRUE(_ZEB_IDX_DELETE(x, old.data(), n, true));
    ASSERT_TRUE(_ZEB_DISK_DEL_RECORD(t, old.data(), n));
    live.erase(n);
  };
  const auto slot = [&] { return std::next(live.begin(), long(rng() % live.size()))->first; };
  for (u32 k = 0; k < 1000; ++k) insert(k * 7919 % 1000, "");
  Close();
  const auto cut_and_reopen = [&] {
    t = CutAndReopen();
    ASSERT_NE(t, nullptr);
  };
  t = Open();
  ASSERT_NE(t, nullptr);
  for (u32 k = 0; k < 30; ++k) insert(1000 + k, "");          // past every key
  for (u32 k = 0; k < 40; ++k) insert(500, std::to_string(k).c_str());  // one block's range
  ASSERT_TRUE(zeb_base_commit(base));
  for (u32 k = 0; k < 40; ++k) modify(slot(), u32(rng() % 1200));
  for (u32 k = 0; k < 30; ++k) remove(slot());
  ASSERT_TRUE(zeb_base_commit(base));
  for (u32 k = 0; k < 10; ++k) modify(slot(), u32(rng() % 1200));  // not committed
  cut_and_reopen();
  u32 loads = 0, blocks = 0;
  for (ZEB_INDEX *x = t->indexes; x; x = next(x)) {
    ASSERT_EQ(x->loaded, 1) << "kept whole by its log";
    loads += x->blockLoads;
    blocks += x->blockCount;
    u32 present = 0;
    for (auto &[n, r] : live) present += r[x->field.offset + x->field.size] & 1;
    EXPECT_EQ(_ZEB_IDX_COUNT(x), present) << "counted with the changes, before any block is read";
  }
  ASSERT_GT(blocks, 200u);
  EXPECT_EQ(loads, 0u) << "the mount read blocks for the logged changes";
  // A lookup of a changed key reads the block it ends in, not the others.
  const u32 changed = std::prev(live.end())->first;
  ZEB_INDEX *titles = next(next(t->indexes));
  EXPECT_EQ(ZEB_IDX_FIND_RECORDS(titles, &live[changed][kTitleAt], kZEB_QOP_EQUAL), std::vector<u32>{changed});
  EXPECT_LE(titles->blockLoads, 2u);
  CheckAll(t, live, rng, false);
  // The next change takes in the rest; a second cut before the save loses nothing.
  insert(2000, "");
  CheckAll(t, live, rng);
  ASSERT_TRUE(zeb_base_commit(base));
  cut_and_reopen();
  CheckAll(t, live, rng, false);
  Close();
  t = Open();
  ASSERT_NE(t, nullptr);
  CheckAll(t, live, rng);
  for (ZEB_INDEX *x = t->indexes; x; x = next(x)) EXPECT_EQ(x->pending, nullptr) << "a clean close took them in";
}

}  // namespace

namespace {

// One index rebuilt from the records while the log covers the others (as after a damaged
// block), then a kill after the commit: the mount rebuilds that one, replays the log onto the
// others, and every index agrees with the records, the ones committed since the save
// included; so again after a second kill.
TEST_F(ZebIndex, AnIndexRebuiltWhileTheLogIsOnLeavesEveryIndexInStepWithTheRecordsAfterACut) {
  for (u32 rebuilt = 0; rebuilt < 5; ++rebuilt) {
    SCOPED_TRACE("index rebuilt: " + std::to_string(rebuilt));
    Close();
    fs::remove_all(dir / "Main");
    MakeBase(0, 400);
    std::mt19937 rng(5);
    ZEB_TABLE *t = Open();
    ASSERT_NE(t, nullptr);
    std::map<u32, std::vector<u8>> live;
    u32 nextId = 1;
    const auto insert = [&](u32 key) {
      char title[24];
      std::snprintf(title, sizeof title, "t%06u", key);
      Insert(t, Rec(nextId++, key, title, s32(key % 7) - 3, key * 0.5), &live);
    };
    for (u32 k = 0; k < 1000; ++k) insert(k * 7919 % 1000);
    Close();
    t = Open();
    ASSERT_NE(t, nullptr);
    for (u32 k = 0; k < 20; ++k) insert(1000 + k);
    ZEB_INDEX *x = t->indexes;
    for (u32 i = 0; i < rebuilt; ++i) x = next(x);
    ASSERT_TRUE(_ZEB_IDX_REBUILD(x));
    for (u32 k = 0; k < 20; ++k) insert(2000 + k);
    ASSERT_TRUE(zeb_base_commit(base));
    t = CutAndReopen();
    ASSERT_NE(t, nullptr);
    u32 i = 0;
    for (ZEB_INDEX *y = t->indexes; y; y = next(y), ++i)
      if (i != rebuilt) {
        EXPECT_EQ(y->loaded, 1) << "index " << i << " kept by its log";
      }
    CheckAll(t, live, rng, false);
    for (u32 k = 0; k < 20; ++k) insert(3000 + k);
    ASSERT_TRUE(zeb_base_commit(base));
    t = CutAndReopen();
    ASSERT_NE(t, nullptr);
    CheckAll(t, live, rng, false);
    if (HasFailure()) return;
  }
}

// A save that rewrote the title index alone (new titles, nothing else), records committed
// after it, then a power cut: the title index's new directory, flushed with the save, stands
// with the others' files and the log. The mount replays the log onto every index, the record-id
// index made before them included, and rebuilds none.
TEST_F(ZebIndex, APowerCutAfterASaveOfOneChangedIndexLeavesTheOthersInStepWithTheRecords) {
  using zeb_test::FaultyFiles;
  MakeBase(0, 400);
  std::mt19937 rng(9);
  ZEB_TABLE *t = Open();
  ASSERT_NE(t, nullptr);
  std::map<u32, std::vector<u8>> live;
  const auto rec = [](u32 key, const char *stem) {
    char title[24];
    std::snprintf(title, sizeof title, "%s%06u", stem, key);
    return Rec(key + 1, key, title, s32(key % 7) - 3, key * 0.5);
  };
  for (u32 k = 0; k < 1000; ++k) Insert(t, rec(k, "t"), &live);
  Close();
  FaultyFiles::Install(FaultyFiles::kPowerCut, 1L << 40);
  t = Open();
  ASSERT_NE(t, nullptr);
  for (u32 n = 0; n < 20; ++n) {
    std::vector<u8> r = rec(zeb_get_u32(&live.at(n)[kNumberAt]), "retitled");
    u32 at = n;
    ASSERT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &at, false));
    for (ZEB_INDEX *x = t->indexes; x; x = next(x))
      ASSERT_GE(_ZEB_IDX_MODIFY(x, live.at(n).data(), r.data(), n, false, true), 1);
    ASSERT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, live[n].data()));
  }
  ASSERT_TRUE(zeb_idx_save_all(t));
  for (u32 k = 0; k < 20; ++k) Insert(t, rec(2000 + k, "t"), &live);
  ASSERT_TRUE(zeb_base_commit(base));
  FaultyFiles::dead = true;  // the power goes: nothing more is written
  Close();
  FaultyFiles::Remove();
  t = Open();
  ASSERT_NE(t, nullptr);
  for (ZEB_INDEX *x = t->indexes; x; x = next(x)) EXPECT_EQ(x->loaded, 1) << "rebuilt after the power cut";
  CheckAll(t, live, rng, false);
}

}  // namespace
