#include "qx_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "qx_mem.h"

namespace {

TEST(QxToolsByteOrder, SwapsAndIsItsOwnInverse) {
  EXPECT_EQ(M2I_S(0x0102), s16(0x0201));
  EXPECT_EQ(M2I_S(0x80FF), s16(-128));  // 0xFF80
  EXPECT_EQ(M2I_L(0x01020304u), 0x04030201u);
  EXPECT_EQ(M2I_LL(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(M2I_L(M2I_L(0xDEADBEEFu)), 0xDEADBEEFu);
  EXPECT_EQ(M2I_LL(M2I_LL(0x1122334455667788ull)), 0x1122334455667788ull);

  // A big-endian 64-bit field read raw from the bytes 01..08 gives 08..01 and back.
  const u8 stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  u64 raw;
  std::memcpy(&raw, stored, 8);
  u64 host = M2I_LL(raw);
  EXPECT_EQ(host, 0x0102030405060708ull);

  // A four-character code read raw from storage compares with FOURCC after M2I_L.
  const u8 code[4] = {'S', 'T', 'R', '#'};
  u32 w;
  std::memcpy(&w, code, 4);
  EXPECT_EQ(M2I_L(w), FOURCC("STR#"));
}

TEST(QxToolsByteOrder, FloatInPlace) {
  const u8 be[4] = {0x3F, 0xC0, 0x00, 0x00};  // 1.5f big-endian
  float f;
  std::memcpy(&f, be, 4);
  M2I_F(&f);
  EXPECT_EQ(f, 1.5f);
  M2I_F(&f);
  EXPECT_EQ(std::memcmp(&f, be, 4), 0);
  M2I_F(nullptr);
}

TEST(QxToolsFixed, ConvertsWithDivisor65535) {
  EXPECT_DOUBLE_EQ(FIXED_TO_FLOAT(0x00018000u), 1.0 + 32768.0 / 65535.0);
  EXPECT_DOUBLE_EQ(FIXED_TO_FLOAT(0x0001FFFFu), 2.0);
  EXPECT_DOUBLE_EQ(FIXED_TO_FLOAT(0xFFFF0000u), 65535.0);  // unsigned integer part

  struct Case {
    double x;
    s32 want;
  } cases[] = {
      {0.0, 0},
      {1.5, 0x00017FFF},
      {-1.5, -0x00017FFF},
      {2.0, 0x00020000},
      {0.25, 16383},  // 0.25 x 65535 = 16383.75, truncated
      {48000.0, s32(0xBB800000u)},
      {1e12, s32(0xFFFFFFFFu)},  // clamped, not an undefined conversion
      {-1e12, s32(0u - 0xFFFFFFFFu)},
  };
  for (const Case &c : cases) EXPECT_EQ(FLOAT_TO_FIXED(c.x), c.want) << c.x;
  EXPECT_EQ(FLOAT_TO_FIXED(std::nan("")), 0);
  // Round trip through the 65535 divisor is exact for whole and 1/65535 steps.
  EXPECT_EQ(FLOAT_TO_FIXED(FIXED_TO_FLOAT(0x00030000u)), 0x00030000);
}

// Sorting an int array through index callbacks that record every call.
struct SortFixture {
  std::vector<int> v;
  std::vector<std::pair<s32, s32>> compares;
  static s16 cmp(s32 i, s32 j, void *d) {
    auto *f = static_cast<SortFixture *>(d);
    f->compares.push_back({i, j});
    int a = f->v.at(std::size_t(i)), b = f->v.at(std::size_t(j));
    return s16(a < b ? -1 : a > b ? 1 : 0);
  }
  static void swp(s32 i, s32 j, void *d) {
    auto *f = static_cast<SortFixture *>(d);
    std::swap(f->v.at(std::size_t(i)), f->v.at(std::size_t(j)));
  }
};

TEST(QxToolsQsort, DegenerateRangesDoNothing) {
  SortFixture f{{5, 4, 3, 2, 1}, {}};
  QSORT(0, 1, SortFixture::cmp, SortFixture::swp, &f);
  QSORT(3, 4, SortFixture::cmp, SortFixture::swp, &f);
  QSORT(0, 0, SortFixture::cmp, SortFixture::swp, &f);
  EXPECT_TRUE(f.compares.empty());
  EXPECT_EQ(f.v, (std::vector<int>{5, 4, 3, 2, 1}));

  QSORT(0, 2, SortFixture::cmp, SortFixture::swp, &f);
  ASSERT_FALSE(f.compares.empty());
  for (auto [i, j] : f.compares) {
    EXPECT_LT(i, 2);
    EXPECT_LT(j, 2);
  }
  EXPECT_EQ(f.v, (std::vector<int>{4, 5, 3, 2, 1}));
}

TEST(QxToolsQsort, SortsRandomArraysWithDuplicatesAndLeavesThePrefix) {
  std::mt19937 rng(7);
  for (int n : {2, 3, 5, 17, 64, 257, 1000}) {
    for (int range : {2, 10, 1000000}) {
      SortFixture f;
      for (int k = 0; k < n; ++k) f.v.push_back(int(rng() % unsigned(range)));
      std::vector<int> want = f.v;
      std::sort(want.begin(), want.end());
      QSORT(0, n, SortFixture::cmp, SortFixture::swp, &f);
      EXPECT_EQ(f.v, want) << "n=" << n << " range=" << range;
      for (auto [i, j] : f.compares) {
        ASSERT_TRUE(i >= 0 && i < n && j >= 0 && j < n);
      }

      // A range that starts later leaves the items before it alone.
      SortFixture g;
      for (int k = 0; k < n; ++k) g.v.push_back(int(rng() % unsigned(range)));
      std::vector<int> want2 = g.v;
      std::sort(want2.begin() + 1, want2.end());
      QSORT(1, n, SortFixture::cmp, SortFixture::swp, &g);
      EXPECT_EQ(g.v, want2) << "n=" << n;
    }
  }
  // Already sorted and reversed input.
  SortFixture s, r;
  for (int k = 0; k < 300; ++k) {
    s.v.push_back(k);
    r.v.push_back(300 - k);
  }
  QSORT(0, 300, SortFixture::cmp, SortFixture::swp, &s);
  QSORT(0, 300, SortFixture::cmp, SortFixture::swp, &r);
  EXPECT_TRUE(std::is_sorted(s.v.begin(), s.v.end()));
  EXPECT_TRUE(std::is_sorted(r.v.begin(), r.v.end()));
}

s16 cmp_s32(const void *key, const void *element) {
  s32 a = *static_cast<const s32 *>(key), b;
  std::memcpy(&b, element, 4);
  return s16(a < b ? -1 : a > b ? 1 : 0);
}
s16 cmp_s32_ext(const void *key, const void *element, void *ctx1, void *ctx2) {
  ++*static_cast<int *>(ctx1);
  EXPECT_EQ(ctx2, nullptr);
  return cmp_s32(key, element);
}

// An array block made through the memory module, as callers hand it in.
struct Block {
  void *p = nullptr;
  explicit Block(const std::vector<s32> &v) {
    for (s32 x : v) {
      if (!MEM_DB_ADD_AT_END(&p, 4, 1)) { ADD_FAILURE() << "no memory"; return; }
      std::memcpy(static_cast<u8 *>(p) + 4 * (MEM_DB_OBJCOUNT(p, 4) - 1), &x, 4);
    }
  }
  ~Block() { MEM_DISPOSE_PTR(&p); }
};

TEST(QxToolsBsearch, FirstEqualInsertionPointAndStartIndex) {
  Block b({1, 3, 5, 5, 5, 7, 9});
  ASSERT_EQ(MEM_DB_OBJCOUNT(b.p, 4), 7u);
  struct Case {
    s32 key;
    u32 start;
    bool found;
    u32 index;
  } cases[] = {
      {5, 0, true, 2},    // three equal: the first of them
      {1, 0, true, 0},    {9, 0, true, 6},  {0, 0, false, 0}, {4, 0, false, 2},
      {10, 0, false, 7},  {8, 0, false, 6},
      {5, 3, true, 3},    // the search does not look below its start
      {1, 2, false, 2},   // below the considered range: insertion point at the start
      {5, 7, false, 7},   // start at the count: nothing to consider
      {5, 9, false, 7},   // start above the count: the count
  };
  for (const Case &c : cases) {
    u32 idx = c.start;
    EXPECT_EQ(BSEARCH(&c.key, &idx, b.p, 4, cmp_s32), c.found) << c.key << "@" << c.start;
    EXPECT_EQ(idx, c.index) << c.key << "@" << c.start;
  }
}

TEST(QxToolsBsearch, ExtendedCountAndNullBlock) {
  Block b({2, 4, 6, 8});
  int calls = 0;
  s32 key = 8;
  u32 idx = 0;
  // A given count limits the search to the first elements.
  EXPECT_FALSE(BSEARCH_EXEXTENDED(&key, &idx, b.p, 4, cmp_s32_ext, &calls, nullptr, 3));
  EXPECT_EQ(idx, 3u);
  EXPECT_GT(calls, 0);
  idx = 0;
  EXPECT_TRUE(BSEARCH_EXEXTENDED(&key, &idx, b.p, 4, cmp_s32_ext, &calls, nullptr, 0));
  EXPECT_EQ(idx, 3u);

  idx = 0;
  EXPECT_FALSE(BSEARCH(&key, &idx, nullptr, 4, cmp_s32));
  EXPECT_EQ(idx, 0u);
  idx = 0;
  EXPECT_FALSE(BSEARCH_EXEXTENDED(&key, &idx, nullptr, 4, cmp_s32_ext, &calls, nullptr, 5));
  EXPECT_EQ(idx, 0u);
  idx = 2;
  EXPECT_FALSE(BSEARCH(&key, &idx, nullptr, 4, cmp_s32));  // count 0 below the start
  EXPECT_EQ(idx, 0u);
}

TEST(QxToolsBits, GetSetAndFields) {
  EXPECT_NE(BB_GETBIT(0x80, 7), 0);
  EXPECT_EQ(BB_GETBIT(0x80, 6), 0);
  EXPECT_NE(BB_GETBIT(0x01, 0), 0);
  EXPECT_EQ(BB_GETBIT(0xFF, 8), 0);
  EXPECT_EQ(BB_GETBIT(0xFF, -1), 0);

  u16 w = 0;
  BB_SETBIT(&w, 0);
  BB_SETBIT(&w, 15);
  BB_SETBIT(&w, 16);  // outside the word: nothing
  EXPECT_EQ(w, 0x8001);
  BB_SETBIT(nullptr, 1);

  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 4, 7), 0xC);
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 0, 15), s16(0xABCD));
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 12, 15), 0xA);
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 3, 3), 1);
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 8, 7), 0);
}

}  // namespace
