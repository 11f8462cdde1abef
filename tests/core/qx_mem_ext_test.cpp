// Pooled objects, growable buffers and block pools (single-threaded behaviour).
#include "qx_mem_ext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Gives each object test its own pool, zeroed and then created in SetUp. TearDown disposes it even
// when the test body has already done so, which relies on a second dispose being harmless.
class ObjPoolTest : public ::testing::Test {
 protected:
  MEM_OBJ_POOL pool{};
  void SetUp() override { MEM_OBJ_POOL_CREATE(&pool); }
  void TearDown() override { MEM_OBJ_POOL_DISPOSE(&pool); }
};

struct FakeLocks {
  static inline int locks = 0;
  static inline int unlocks = 0;
  // The comma operator bumps the counter and then yields 0, so the return value is 0 whatever the
  // count is.
  static int Lock(const void *, std::size_t) { return ++locks, 0; }
  static int Unlock(const void *, std::size_t) { return ++unlocks, 0; }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Objects

TEST_F(ObjPoolTest, CreatedPoolIsEmpty) {
  EXPECT_NE(pool.crit, nullptr);
  EXPECT_EQ(pool.freeList, nullptr);
  EXPECT_EQ(pool.liveList, nullptr);
  EXPECT_EQ(pool.liveCount, 0u);
  EXPECT_EQ(pool.freeCount, 0u);
  // The cache limit set by create; CacheHoldsAtMostTheLimit goes one object past this number.
  EXPECT_EQ(pool.freeLimit, 1000u);
}

TEST_F(ObjPoolTest, ReleasedObjectIsReusedWhenLargeEnough) {
  MEM_OBJ *big = MEM_OBJ_NEW(&pool, 200, 1);
  ASSERT_TRUE(MEM_OBJ_CHECK(big));
  EXPECT_EQ(pool.liveCount, 1u);
  MEM_OBJ_SET_REFCON(big, 42);
  // The release below sets the pointer it is given to null, so a second copy of the address is
  // needed to recognise the object when it comes back from the cache.
  MEM_OBJ *keep = big;
  MEM_OBJ_REFCOUNT_DEC(&big);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(pool.liveCount, 0u);
  EXPECT_EQ(pool.freeCount, 1u);

  MEM_OBJ *larger = MEM_OBJ_NEW(&pool, 300, 1);  // does not fit: a new one
  EXPECT_NE(larger, keep);
  MEM_OBJ *small = MEM_OBJ_NEW(&pool, 100, 1);
  // 100 bytes fit the cached 200-byte object, so it is handed out again. It keeps its full
  // capacity of 200, but the refcon of 42 is cleared and the count starts again at 1.
  EXPECT_EQ(small, keep);
  EXPECT_EQ(MEM_OBJ_GET_CAPACITY(small), 200u);
  EXPECT_EQ(MEM_OBJ_GET_REFCON(small), 0);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(small), 1u);
  EXPECT_EQ(pool.freeCount, 0u);
  EXPECT_EQ(pool.liveCount, 2u);
  MEM_OBJ_REFCOUNT_DEC(&small);
  MEM_OBJ_REFCOUNT_DEC(&larger);
}

TEST_F(ObjPoolTest, CacheHoldsAtMostTheLimit) {
  std::vector<MEM_OBJ *> objs;
  // One object more than the limit of 1000, so that the last release finds the cache full.
  for (int i = 0; i < 1001; ++i) objs.push_back(MEM_OBJ_NEW(&pool, 16, 1));
  EXPECT_EQ(pool.liveCount, 1001u);
  for (MEM_OBJ *&o : objs) MEM_OBJ_REFCOUNT_DEC(&o);
  EXPECT_EQ(pool.liveCount, 0u);
  EXPECT_EQ(pool.freeCount, 1000u);  // the 1001st was freed
  EXPECT_EQ(MEM_LLD_COUNT(pool.freeList), 1000u);
  // Every entry to and every departure from the live list counts as a change: 1001 + 1001 = 2002.
  // Whether a released object is then cached or freed makes no difference.
  EXPECT_EQ(pool.changeCount, 2002u);
}

TEST_F(ObjPoolTest, TwoReferences) {
  MEM_OBJ *a = MEM_OBJ_NEW(&pool, 8, 5);
  MEM_OBJ_REFCOUNT_INC(a);
  // Each holder of a reference has its own pointer, because a release nulls just the pointer
  // passed in, even when the object lives on. The variable a stays valid for the checks until the
  // second release.
  MEM_OBJ *first = a, *second = a;
  MEM_OBJ_REFCOUNT_DEC(&first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(a), 1u);
  EXPECT_EQ(pool.liveCount, 1u);
  MEM_OBJ_REFCOUNT_DEC(&second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(pool.liveCount, 0u);
  EXPECT_EQ(pool.freeCount, 1u);
}

TEST_F(ObjPoolTest, LiveListInFirstReferenceOrderAndWalk) {
  MEM_OBJ_POOL_CURSOR cursor{};
  // The outputs start out non-null and true so that the checks below prove an empty pool really
  // overwrites them.
  MEM_OBJ *first = reinterpret_cast<MEM_OBJ *>(1);
  bool more = true;
  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, &first, &more), nullptr);
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(more);

  MEM_OBJ *a = MEM_OBJ_NEW(&pool, 8, 5);
  // Created second but without a reference, so it is not in the live list yet. It enters at the
  // tail with its first reference, which gives the order a, c, b.
  MEM_OBJ *b = MEM_OBJ_NEW(&pool, 8, kMEM_OBJ_NO_REF | 5);
  MEM_OBJ *c = MEM_OBJ_NEW(&pool, 8, 5);
  EXPECT_EQ(pool.liveCount, 2u);  // b has no reference yet
  MEM_OBJ_REFCOUNT_INC(b);
  EXPECT_EQ(MEM_LLD_GET_Nth(pool.liveList, 0), a);
  EXPECT_EQ(MEM_LLD_GET_Nth(pool.liveList, 1), c);
  EXPECT_EQ(MEM_LLD_GET_Nth(pool.liveList, 2), b);

  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, &first, &more), MEM_OBJ_GET_BASE(a));
  EXPECT_EQ(first, a);
  EXPECT_TRUE(more);
  EXPECT_EQ(cursor.object, a);
  EXPECT_EQ(cursor.changeCount, pool.changeCount);
  // Three entries to the live list have been counted: a, c and then b. Creating b without a
  // reference added nothing.
  EXPECT_EQ(cursor.changeCount, 3u);

  MEM_OBJ_REFCOUNT_DEC(&a);
  MEM_OBJ_REFCOUNT_DEC(&c);
  // A walk without a cursor is allowed. With a and c released, b is alone in the list, so there is
  // nothing more to visit.
  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&pool, nullptr, &first, &more), MEM_OBJ_GET_BASE(b));
  EXPECT_FALSE(more);
  MEM_OBJ_REFCOUNT_DEC(&b);
}

TEST_F(ObjPoolTest, NoRefAndCachedOnly) {
  // The cache is still empty, and this flag forbids falling back to a fresh allocation, so the
  // result is null.
  EXPECT_EQ(MEM_OBJ_NEW(&pool, 8, kMEM_OBJ_CACHED_ONLY | 1), nullptr);
  MEM_OBJ *o = MEM_OBJ_NEW(&pool, 64, kMEM_OBJ_NO_REF | 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(o), 0u);
  MEM_OBJ *alias = o;
  // A count of 0 must neither wrap nor free the object. It goes through an alias so that o can
  // still be checked afterwards.
  MEM_OBJ_REFCOUNT_DEC(&alias);  // no reference to drop
  EXPECT_TRUE(MEM_OBJ_CHECK(o));
  MEM_OBJ_REFCOUNT_INC(o);
  MEM_OBJ_REFCOUNT_DEC(&o);
  EXPECT_EQ(pool.freeCount, 1u);

  MEM_OBJ *cached = MEM_OBJ_NEW(&pool, 32, kMEM_OBJ_CACHED_ONLY | 1);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(MEM_OBJ_GET_CAPACITY(cached), 64u);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(cached), 1u);
  MEM_OBJ_REFCOUNT_DEC(&cached);

  MEM_OBJ *noRef = MEM_OBJ_NEW(&pool, 32, kMEM_OBJ_CACHED_ONLY | kMEM_OBJ_NO_REF | 1);
  ASSERT_NE(noRef, nullptr);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(noRef), 0u);
  // An object taken from the cache without a reference is in neither list, so both counts are 0
  // until the increment below makes it live.
  EXPECT_EQ(pool.liveCount, 0u);
  EXPECT_EQ(pool.freeCount, 0u);
  MEM_OBJ_REFCOUNT_INC(noRef);
  EXPECT_EQ(pool.liveCount, 1u);
  MEM_OBJ_REFCOUNT_DEC(&noRef);
}

TEST_F(ObjPoolTest, SetDataBounds) {
  MEM_OBJ *o = MEM_OBJ_NEW(&pool, 16, 5);
  u8 src[17];
  for (int i = 0; i < 17; ++i) src[i] = u8(i + 1);
  // The arguments are source, size, offset. Six bytes at offset 10 end exactly at 16, so the last
  // byte of the object is src[5], which is 6.
  EXPECT_TRUE(MEM_OBJ_SET_DATA(o, src, 6, 10));  // offset + size == capacity
  EXPECT_EQ(static_cast<u8 *>(MEM_OBJ_GET_BASE(o))[15], 6);
  EXPECT_FALSE(MEM_OBJ_SET_DATA(o, src, 7, 10));
  EXPECT_FALSE(MEM_OBJ_SET_DATA(o, src, 17, 0));
  // In 32 bits 2 + 0xFFFFFFFF wraps to 1, which would pass a plain comparison of the sum with the
  // capacity of 16.
  EXPECT_FALSE(MEM_OBJ_SET_DATA(o, src, 2, 0xFFFFFFFF));  // no wrap-around
  EXPECT_FALSE(MEM_OBJ_SET_DATA(o, nullptr, 2, 0));
  // A size of 0 counts as a failure here, unlike MEM_BUF_ADD_MEM, which accepts it.
  EXPECT_FALSE(MEM_OBJ_SET_DATA(o, src, 0, 0));
  EXPECT_TRUE(MEM_OBJ_SET_DATA(o, src, 16, 0));
  EXPECT_EQ(std::memcmp(MEM_OBJ_GET_BASE(o), src, 16), 0);
  MEM_OBJ_REFCOUNT_DEC(&o);
}

TEST_F(ObjPoolTest, ObjectWithoutMarkerIsIgnored) {
  // A zero-filled block carries no object marker. Every call below must bail out on it, and the
  // final compare of all 512 bytes shows up any stray write.
  MEM_OBJ *fake = static_cast<MEM_OBJ *>(MEM_NEW_PTR(512, 5));
  EXPECT_FALSE(MEM_OBJ_CHECK(fake));
  EXPECT_FALSE(MEM_OBJ_CHECK(nullptr));
  EXPECT_EQ(MEM_OBJ_GET_BASE(fake), nullptr);
  EXPECT_FALSE(MEM_OBJ_SET_DATA(fake, "ab", 2, 0));
  EXPECT_EQ(MEM_OBJ_GET_REFCON(fake), 0);
  MEM_OBJ_SET_REFCON(fake, 5);
  MEM_OBJ_REFCOUNT_INC(fake);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(fake), 0u);
  EXPECT_EQ(pool.liveCount, 0u);
  MEM_OBJ *alias = fake;
  MEM_OBJ_REFCOUNT_DEC(&alias);
  // The caller's pointer is nulled even though the object was rejected. The block itself is
  // untouched and is still released through fake.
  EXPECT_EQ(alias, nullptr);
  u8 zeros[512] = {};
  EXPECT_EQ(std::memcmp(fake, zeros, 512), 0);  // nothing was written
  MEM_DISPOSE_PTR(&fake);
}

TEST_F(ObjPoolTest, ReleaseAfterPoolDisposeFrees) {
  // One object is still referenced and the other sits in the cache when the pool goes away. The
  // dispose empties the cache but must leave the referenced object usable by its holder.
  MEM_OBJ *live = MEM_OBJ_NEW(&pool, 8, 1);
  MEM_OBJ *cached = MEM_OBJ_NEW(&pool, 8, 1);
  MEM_OBJ_REFCOUNT_DEC(&cached);
  MEM_OBJ_POOL_DISPOSE(&pool);
  EXPECT_EQ(pool.crit, nullptr);
  EXPECT_EQ(pool.freeCount, 0u);
  EXPECT_TRUE(MEM_OBJ_CHECK(live));
  MEM_OBJ_REFCOUNT_INC(live);  // no pool any more: no list to enter
  MEM_OBJ *alias = live;
  MEM_OBJ_REFCOUNT_DEC(&alias);
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(live), 1u);
  MEM_OBJ_REFCOUNT_DEC(&live);  // the last reference frees it (a leak would show at exit)
  EXPECT_EQ(live, nullptr);
  MEM_OBJ_POOL_DISPOSE(&pool);  // a second dispose does nothing
}

TEST(MemObj, WithoutPool) {
  MEM_OBJ *o = MEM_OBJ_NEW(nullptr, 4, 5);
  ASSERT_TRUE(MEM_OBJ_CHECK(o));
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(o), 1u);
  EXPECT_EQ(*static_cast<u32 *>(MEM_OBJ_GET_BASE(o)), 0u);
  MEM_OBJ_REFCOUNT_DEC(&o);  // freed
  EXPECT_EQ(MEM_OBJ_NEW(nullptr, 4, kMEM_OBJ_CACHED_ONLY), nullptr);
  EXPECT_EQ(MEM_OBJ_NEW(nullptr, 4, 4), nullptr);  // allocation flags without the allocate bit
  MEM_OBJ_POOL never{};
  MEM_OBJ *p = MEM_OBJ_NEW(&never, 4, 1);  // a pool never created acts as none
  ASSERT_NE(p, nullptr);
  MEM_OBJ_REFCOUNT_DEC(&p);
}

// Pages are locked when an object gains its first reference and unlocked when it loses its last.
// Further references in between do not call the lock procs.
TEST_F(ObjPoolTest, WiredWhileReferenced) {
  _MEM_SET_PAGE_LOCK_PROCS(FakeLocks::Lock, FakeLocks::Unlock);
  FakeLocks::locks = FakeLocks::unlocks = 0;
  MEM_OBJ *o = MEM_OBJ_NEW(&pool, 64, kMEM_OBJ_WIRED | 1);
  EXPECT_EQ(FakeLocks::locks, 1);
  MEM_OBJ_REFCOUNT_INC(o);
  EXPECT_EQ(FakeLocks::locks, 1);
  MEM_OBJ *alias = o;
  MEM_OBJ_REFCOUNT_DEC(&alias);
  EXPECT_EQ(FakeLocks::unlocks, 0);
  MEM_OBJ_REFCOUNT_DEC(&o);
  EXPECT_EQ(FakeLocks::unlocks, 1);
  MEM_OBJ *again = MEM_OBJ_NEW(&pool, 32, kMEM_OBJ_WIRED | 1);  // from the cache
  EXPECT_EQ(FakeLocks::locks, 2);
  MEM_OBJ_REFCOUNT_DEC(&again);
  // The wired flag belongs to each request and is not remembered by a cached object, so this reuse
  // leaves both counters at 2.
  MEM_OBJ *plain = MEM_OBJ_NEW(&pool, 32, 1);  // same object, no longer wired
  MEM_OBJ_REFCOUNT_DEC(&plain);
  EXPECT_EQ(FakeLocks::locks, 2);
  EXPECT_EQ(FakeLocks::unlocks, 2);
  // Takes the counting procs out again so that later tests do not lock through them.
  _MEM_SET_PAGE_LOCK_PROCS(nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// Buffers

TEST(MemBuf, NewAndDispose) {
  MEM_BUF *b = MEM_BUF_NEW(100, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->allocated, 100u);
  EXPECT_EQ(b->minimum, 100u);
  EXPECT_EQ(b->used, 0u);
  EXPECT_EQ(b->grow, 1u);  // at least 1
  EXPECT_EQ(MEM_GET_SIZE_PTR(MEM_BUF_GET_DATA(b)), 100u);
  MEM_BUF_DISPOSE(&b);
  EXPECT_EQ(b, nullptr);
  MEM_BUF_DISPOSE(&b);
  // A size of 0 still gives a valid buffer, just without a data block.
  MEM_BUF *empty = MEM_BUF_NEW(0, 10);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATA(empty), nullptr);
  MEM_BUF_DISPOSE(&empty);
  EXPECT_EQ(MEM_BUF_GET_DATA(nullptr), nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(nullptr), 0u);
}

TEST(MemBuf, SetDataSizeGrowsByStepAndShrinksToMinimum) {
  MEM_BUF *b = MEM_BUF_NEW(100, 50);
  ASSERT_TRUE(MEM_BUF_SET_DATASIZE(b, 120));
  EXPECT_EQ(b->allocated, 150u);
  EXPECT_EQ(b->used, 120u);
  EXPECT_EQ(MEM_GET_SIZE_PTR(b->data), 150u);
  // The block shrinks only when size plus step is below the allocated size. That slack keeps small
  // changes around a boundary from reallocating each time.
  ASSERT_TRUE(MEM_BUF_SET_DATASIZE(b, 110));  // 110 + 50 >= 150: only the used size
  EXPECT_EQ(b->allocated, 150u);
  EXPECT_EQ(b->used, 110u);
  // 60 is below 150, so the block shrinks, but it stops at the minimum of 100 given at creation
  // rather than going down to 60.
  ASSERT_TRUE(MEM_BUF_SET_DATASIZE(b, 10));  // 10 + 50 < 150
  EXPECT_EQ(b->allocated, 100u);
  EXPECT_EQ(b->used, 10u);
  EXPECT_EQ(MEM_GET_SIZE_PTR(b->data), 100u);
  EXPECT_FALSE(MEM_BUF_SET_DATASIZE(nullptr, 1));
  MEM_BUF_DISPOSE(&b);

  MEM_BUF *z = MEM_BUF_NEW(0, 8);
  ASSERT_TRUE(MEM_BUF_SET_DATASIZE(z, 3));
  EXPECT_EQ(z->allocated, 8u);
  EXPECT_EQ(static_cast<u8 *>(z->data)[7], 0);  // grown blocks are zero-filled
  MEM_BUF_DISPOSE(&z);
}

TEST(MemBuf, AddMem) {
  MEM_BUF *b = MEM_BUF_NEW(4, 10);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "abc", 3));
  EXPECT_EQ(b->allocated, 4u);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "de", 2));  // 5 > 4: max(5, 4 + 10)
  EXPECT_EQ(b->allocated, 14u);
  // With no source the used size still rises, from 5 to 25, and the five bytes already there must
  // survive the move.
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, nullptr, 20));  // reserve only: max(25, 24)
  EXPECT_EQ(b->allocated, 25u);
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 25u);
  EXPECT_EQ(std::memcmp(b->data, "abcde", 5), 0);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "x", 0));
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 25u);
  // 25 + 0xFFFFFFF0 would wrap to 9 in 32 bits and look as if it fitted, so the overflow has to be
  // caught before the sizes are compared.
  EXPECT_FALSE(MEM_BUF_ADD_MEM(b, nullptr, 0xFFFFFFF0u));  // would pass 4 GB
  EXPECT_FALSE(MEM_BUF_ADD_MEM(nullptr, "x", 1));
  MEM_BUF_DISPOSE(&b);
}

TEST(MemBuf, AddMemFromItsOwnData) {
  MEM_BUF *b = MEM_BUF_NEW(4, 1);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "wxyz", 4));
  // The buffer is full at 4 bytes, so this append has to grow the block that the source pointer
  // refers to. The source must stay readable, or be found again, once the data has moved.
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, b->data, 4));  // the move must not lose the source
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 8u);
  EXPECT_EQ(std::memcmp(b->data, "wxyzwxyz", 8), 0);
  MEM_BUF_DISPOSE(&b);
}

TEST(MemBuf, Delete) {
  struct Case {
    u32 offset, size;
    const char *expect;
  } cases[] = {
      {2, 3, "abfghij"},
      {0, 10, ""},
      {7, 3, "abcdefg"},
      {10, 100, "abcdefghij"},  // nothing past the end
      {4, 100, "abcd"},         // reaching past the end cuts at the offset
      {99, 1, "abcdefghij"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect);
    MEM_BUF *b = MEM_BUF_NEW(0, 4);
    ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "abcdefghij", 10));
    EXPECT_TRUE(MEM_BUF_DELETE(b, c.offset, c.size));
    ASSERT_EQ(MEM_BUF_GET_DATASIZE(b), std::strlen(c.expect));
    // When everything was deleted there is nothing to compare, and the data pointer might be null.
    if (b->used) {
      EXPECT_EQ(std::memcmp(b->data, c.expect, b->used), 0);
    }
    MEM_BUF_DISPOSE(&b);
  }
  MEM_BUF *b = MEM_BUF_NEW(0, 1);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, nullptr, 50));
  EXPECT_TRUE(MEM_BUF_DELETE(b, 10, 100));
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 10u);
  MEM_BUF_DISPOSE(&b);
}

TEST(MemBuf, CopyStealAndSet) {
  MEM_BUF *b = MEM_BUF_NEW(64, 16);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "hello", 5));
  MEM_BUF *c = MEM_BUF_COPY(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->used, 5u);
  // The copy allocates just the 5 used bytes, yet it inherits the minimum of 64 and the step of
  // 16. A buffer's allocated size can therefore lie below its minimum.
  EXPECT_EQ(c->allocated, 5u);
  EXPECT_EQ(c->minimum, 64u);
  EXPECT_EQ(c->grow, 16u);
  EXPECT_EQ(MEM_GET_SIZE_PTR(c->data), 5u);
  EXPECT_EQ(std::memcmp(c->data, "hello", 5), 0);

  char out[8] = {};
  EXPECT_EQ(MEM_BUF_COPY_DATA(b, out, 3), out);
  // Only three of the five bytes were requested; the fourth position still holds the zero from the
  // initialiser.
  EXPECT_EQ(std::memcmp(out, "hel\0", 4), 0);
  // Without a destination a new block is allocated, and the requested 100 is cut to the 5 bytes in
  // use. The caller owns that block and disposes of it.
  char *fresh = static_cast<char *>(MEM_BUF_COPY_DATA(b, nullptr, 100));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(fresh), 5u);
  MEM_DISPOSE_PTR(&fresh);

  // Ownership passes to the caller along with the whole 64-byte block, not just the 5 used bytes.
  // The buffer stays valid but empty.
  void *stolen = MEM_BUF_STEAL_DATA(b);
  EXPECT_EQ(MEM_GET_SIZE_PTR(stolen), 64u);
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(b->allocated, 0u);
  EXPECT_EQ(b->used, 0u);
  MEM_BUF *none = MEM_BUF_COPY(b);  // without data
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->data, nullptr);
  MEM_BUF_DISPOSE(&none);

  // The buffer takes the block back and reads its size from the block itself. Both sizes become
  // 64, since the earlier used size of 5 is not known any more.
  MEM_BUF_SET_DATA(b, stolen);
  EXPECT_EQ(b->allocated, 64u);
  EXPECT_EQ(b->used, 64u);
  MEM_BUF_SET_DATA(b, nullptr);  // frees the old block
  EXPECT_EQ(b->allocated, 0u);
  EXPECT_EQ(MEM_BUF_STEAL_DATA(nullptr), nullptr);
  EXPECT_EQ(MEM_BUF_COPY(nullptr), nullptr);
  MEM_BUF_DISPOSE(&b);
  MEM_BUF_DISPOSE(&c);
}

// ---------------------------------------------------------------------------------------
// Block pools

namespace {

// One call to the registrar, kept so that the test can check the arguments. The name is stored as
// its bare characters, without the length byte.
struct Registration {
  MEM_POOL_HOOK_PROC proc;
  void *user;
  u32 mask;
  std::vector<u8> name;
  u16 divider;
};
// Filled for the whole run and never cleared, so tests look entries up by pool or compare sizes
// before and after.
std::vector<Registration> gRegistrations;

// The name is length-prefixed: name[0] holds the count and the text starts at name + 1. The id
// returned is the size after the push, so it starts at 1 and cannot be mistaken for the 0 of an
// unregistered pool.
s32 FakeRegistrar(MEM_POOL_HOOK_PROC proc, void *user, u32 mask, ConstStringPtr name, u16 divider) {
  gRegistrations.push_back({proc, user, mask, std::vector<u8>(name + 1, name + 1 + name[0]), divider});
  return s32(gRegistrations.size());
}

// The result points into the vector, so the next registration may invalidate it. Finish with it
// before creating another pool.
const Registration *FindRegistration(const MEM_POOL *pool) {
  for (const Registration &r : gRegistrations)
    if (r.user == pool) return &r;
  return nullptr;
}

}  // namespace

TEST(MemPool, BlockSizeAtLeastEight) {
  MEM_POOL *p = MEM_POOL_NEW(4, 0, false);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->blockSize, 8u);
  void *b = MEM_POOL_GET(p, true);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(MEM_GET_SIZE_PTR(b), 8u);
  // Writes all 8 bytes, although 4 were asked for, to show that the rounded-up size is really
  // usable.
  std::memset(b, 0x55, 8);
  MEM_POOL_FREE(p, b);
}

TEST(MemPool, BlocksAreRecycled) {
  MEM_POOL *p = MEM_POOL_NEW(40, 2, true);
  void *a = MEM_POOL_GET(p, false);
  void *b = MEM_POOL_GET(p, false);
  // Dirties the block so that the zero check after reuse proves that the get call cleared it, not
  // that it happened to be zero.
  std::memset(a, 0x77, 40);
  MEM_POOL_FREE(p, a);
  MEM_POOL_FREE(p, b);
  EXPECT_EQ(p->freeCount, 2u);
  void *again = MEM_POOL_GET(p, true);  // the oldest returned block first
  EXPECT_EQ(again, a);
  u8 zeros[40] = {};
  EXPECT_EQ(std::memcmp(again, zeros, 40), 0);
  EXPECT_EQ(p->freeCount, 1u);
  MEM_POOL_FREE(p, again);
}

TEST(MemPool, ForeignBlockIsRefused) {
  MEM_POOL *p = MEM_POOL_NEW(32, 0, false);
  // The block is 48 bytes while the pool deals in 32, and it did not come from this pool. The
  // refused block stays with the caller, who disposes of it below.
  void *other = MEM_NEW_PTR(48, 5);
  MEM_POOL_FREE(p, other);
  EXPECT_EQ(p->freeCount, 0u);
  MEM_POOL_FREE(p, nullptr);
  EXPECT_EQ(p->freeCount, 0u);
  MEM_DISPOSE_PTR(&other);
  EXPECT_EQ(MEM_POOL_GET(nullptr, true), nullptr);
}

TEST(MemPool, IdleTrimsOneBlockPerCallAfterTenQuietSeconds) {
  // The tick is shared by the whole program, so its value is saved here and restored at the end.
  // The test moves time by storing to it, at 60 ticks to the second.
  const u32 start = gTIMER_TICK.load();
  MEM_POOL *p = MEM_POOL_NEW(16, 1, true);
  // The second argument is the number of free blocks that idling leaves in place, here 1.
  void *blocks[3];
  for (void *&b : blocks) b = MEM_POOL_GET(p, false);  // allocations mark the timer
  for (void *b : blocks) MEM_POOL_FREE(p, b);
  ASSERT_EQ(p->freeCount, 3u);

  MEM_POOL_IDLE(p);  // not quiet yet
  EXPECT_EQ(p->freeCount, 3u);
  // One tick short of the ten seconds: 599 ticks must not trim, 600 must.
  gTIMER_TICK.store(start + 10 * 60 - 1);
  MEM_POOL_IDLE(p);
  EXPECT_EQ(p->freeCount, 3u);
  gTIMER_TICK.store(start + 10 * 60);
  _MEM_POOL_IDLE(p);
  EXPECT_EQ(p->freeCount, 2u);
  EXPECT_EQ(p->freeList, blocks[1]);  // the head was freed
  MEM_POOL_IDLE(p);
  EXPECT_EQ(p->freeCount, 1u);
  MEM_POOL_IDLE(p);  // down to the limit
  EXPECT_EQ(p->freeCount, 1u);

  void *b = MEM_POOL_GET(p, false);  // from the free list: the quiet time goes on
  MEM_POOL_FREE(p, b);
  // This takes the one free block, so the next get finds the list empty and has to allocate, which
  // restarts the quiet time at start + 600. The idle call that follows therefore leaves both
  // blocks, and trimming resumes at start + 1200.
  void *c = MEM_POOL_GET(p, false);
  void *d = MEM_POOL_GET(p, false);  // allocated: quiet again only 10 s from now
  MEM_POOL_FREE(p, c);
  MEM_POOL_FREE(p, d);
  MEM_POOL_IDLE(p);
  EXPECT_EQ(p->freeCount, 2u);
  gTIMER_TICK.store(start + 20 * 60);
  MEM_POOL_IDLE(p);
  EXPECT_EQ(p->freeCount, 1u);
  gTIMER_TICK.store(start);
}

TEST(MemPool, HookRegistrationIsDeferredUntilTheCoreIsThere) {
  MEM_POOL *early = MEM_POOL_NEW(8, 0, false);
  EXPECT_EQ(early->hookId, 0);
  EXPECT_EQ(FindRegistration(early), nullptr);
  // Installing a registrar catches up on pools created before it, which until now had a hook id of
  // 0.
  MEM_POOL_SET_HOOK_REGISTRAR(FakeRegistrar);
  const Registration *r = FindRegistration(early);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(early->hookId, 0);
  EXPECT_EQ(r->mask, 3u);
  EXPECT_EQ(r->divider, 1000);
  EXPECT_EQ(std::string(r->name.begin(), r->name.end()), "Mem Pool Idle");
  EXPECT_EQ(r->proc, &_MEM_POOL_IDLE);

  // Taken only now because the installation above may also have registered pools left from other
  // tests; from here on just the difference counts.
  std::size_t before = gRegistrations.size();
  MEM_POOL *late = MEM_POOL_NEW(8, 0, false);  // registered at once
  EXPECT_EQ(gRegistrations.size(), before + 1);
  EXPECT_EQ(FindRegistration(late)->user, late);
  MEM_POOL_SET_HOOK_REGISTRAR(FakeRegistrar);  // installing again registers nothing twice
  EXPECT_EQ(gRegistrations.size(), before + 1);
  // Removes the fake so that pools created later are not registered with it.
  MEM_POOL_SET_HOOK_REGISTRAR(nullptr);
}
