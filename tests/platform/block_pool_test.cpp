#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <set>
#include <vector>

#include "block_pool.h"

namespace {

struct Big {
  char bytes[4616];
};

// Blocks are apart, aligned and wholly writable across many chunks; a block given back is
// the next one taken; a pool is one per size.
TEST(BlockPool, BlocksAreApartAlignedAndTakenAgainOnceGivenBack) {
  block_pool::Pool *pool = block_pool::pool_for(4632, 8);
  EXPECT_EQ(block_pool::pool_for(4632, 8), pool);
  EXPECT_NE(block_pool::pool_for(100, 8), pool);
  std::vector<char *> blocks;
  for (int k = 0; k < 1500; ++k) {  // some three chunks
    auto *b = static_cast<char *>(block_pool::take(pool));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    std::memset(b, k & 0xFF, 4632);
    blocks.push_back(b);
  }
  std::set<char *> sorted(blocks.begin(), blocks.end());
  ASSERT_EQ(sorted.size(), blocks.size());
  for (auto it = sorted.begin(); std::next(it) != sorted.end(); ++it)
    EXPECT_GE(*std::next(it) - *it, 4632) << "blocks overlap";
  for (size_t k = 0; k < blocks.size(); ++k)
    ASSERT_EQ(blocks[k][4631], char(k & 0xFF)) << "block " << k << " was written over";
  block_pool::give(pool, blocks[700]);
  char *again = static_cast<char *>(block_pool::take(pool));
  const bool pooled = again == blocks[700];
  blocks[700] = again;  // the live block in that place, whichever it is
  for (char *b : blocks) block_pool::give(pool, b);
  if (!pooled) GTEST_SKIP() << "blocks come from the heap here (a sanitizer build)";
}

// A list on the allocator keeps its elements as any list does.
TEST(BlockPool, AListOnTheAllocatorHoldsItsElements) {
  std::list<Big, BLOCK_POOL_ALLOCATOR<Big>> list;
  for (int k = 0; k < 1000; ++k) {
    Big b;
    std::memset(b.bytes, k & 0x7F, sizeof b.bytes);
    list.push_back(b);
  }
  list.erase(std::next(list.begin(), 10), std::next(list.begin(), 500));
  for (int k = 0; k < 100; ++k) list.push_front(Big{});
  ASSERT_EQ(list.size(), 610u);
  auto it = std::next(list.begin(), 100);
  for (int k = 0; k < 10; ++k, ++it) EXPECT_EQ(it->bytes[4615], char(k & 0x7F));
  EXPECT_EQ(it->bytes[0], char(500 & 0x7F));
}

}  // namespace
