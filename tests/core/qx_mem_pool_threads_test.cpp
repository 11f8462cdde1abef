// Pooled objects and locked block pools shared between threads.
// ctest-label: tsan
#include "qx_mem_ext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// A hand-off queue: objects made on one thread, released on another, as the message centre
// and the media workers do.
class Handoff {
 public:
  // The pushing thread's reference travels with the pointer. Once o is queued a consumer may
  // release it at any moment, so the pusher must not touch it again.
  void Push(MEM_OBJ *o) {
    {
      std::lock_guard<std::mutex> g(m_);
      q_.push_back(o);
    }
    cv_.notify_one();
  }
  // Null once every producer is done and the queue is empty.
  MEM_OBJ *Pop() {
    std::unique_lock<std::mutex> g(m_);
    // The condition is tested under m_, so a push or a last ProducerDone that comes just before
    // the wait is not missed.
    cv_.wait(g, [&] { return !q_.empty() || producers_ == 0; });
    // Objects still queued are handed out even after the last producer is done; null comes only
    // when both conditions hold.
    if (q_.empty()) return nullptr;
    MEM_OBJ *o = q_.front();
    q_.pop_front();
    return o;
  }
  // Must run before any consumer starts: with the initial count of 0, an empty queue reads as the
  // end of all work.
  void SetProducers(int n) {
    std::lock_guard<std::mutex> g(m_);
    producers_ = n;
  }
  void ProducerDone() {
    {
      std::lock_guard<std::mutex> g(m_);
      --producers_;
    }
    // Wakes all waiters, because each consumer has to see the end for itself. With notify_one the
    // others could sleep on and the join would never return.
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<MEM_OBJ *> q_;
  int producers_ = 0;
};

// Pool counters against the lists they count; read when no other thread runs.
void ExpectPoolConsistent(const MEM_OBJ_POOL &pool) {
  EXPECT_EQ(MEM_LLD_COUNT(pool.liveList), pool.liveCount);
  EXPECT_EQ(MEM_LLD_COUNT(pool.freeList), pool.freeCount);
  EXPECT_LE(pool.freeCount, pool.freeLimit);
}

}  // namespace

// Each object carries its number twice, in its data and in its refcon, so a consumer can spot a
// mixed-up object without knowing who made it.
TEST(MemObjThreads, MadeOnWorkersReleasedElsewhere) {
  MEM_OBJ_POOL pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  Handoff handoff;
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 2000;
  handoff.SetProducers(kProducers);
  std::atomic<int> consumed{0}, badData{0};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // Fixed seeds 1 to 4 repeat the sizes and extra references on every run; only the
      // interleaving differs. Each thread owns its generator, so none is shared.
      std::mt19937 rng(unsigned(p + 1));
      for (int i = 0; i < kPerProducer; ++i) {
        u32 size = 8 + rng() % 120;
        MEM_OBJ *o = MEM_OBJ_NEW(&pool, size, 1);
        ASSERT_NE(o, nullptr);
        // Unique over all producers: p = 2 and i = 5 give 4005, while producer 3 starts at 6000.
        u32 stamp = u32(p * kPerProducer + i);
        ASSERT_TRUE(MEM_OBJ_SET_DATA(o, &stamp, 4, 0));
        MEM_OBJ_SET_REFCON(o, s32(stamp));
        if (rng() % 4 == 0) {
          // A second holder that lets go at once, before the hand-off.
          MEM_OBJ_REFCOUNT_INC(o);
          // The release takes the address of a pointer, so it gets a copy and o stays usable for
          // the push.
          MEM_OBJ *extra = o;
          MEM_OBJ_REFCOUNT_DEC(&extra);
        }
        handoff.Push(o);
      }
      // Comes after the last push; any earlier and the consumers could stop with objects still on
      // their way.
      handoff.ProducerDone();
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      while (MEM_OBJ *o = handoff.Pop()) {
        u32 stamp;
        // Data and refcon are read before the release below, after which the pool may give the
        // object to a producer again.
        std::memcpy(&stamp, MEM_OBJ_GET_BASE(o), 4);
        if (s32(stamp) != MEM_OBJ_GET_REFCON(o)) ++badData;
        MEM_OBJ_REFCOUNT_DEC(&o);
        ++consumed;
      }
    });
  }
  for (std::thread &t : threads) t.join();

  EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
  EXPECT_EQ(badData.load(), 0);
  EXPECT_EQ(pool.liveCount, 0u);
  ExpectPoolConsistent(pool);
  MEM_OBJ_POOL_DISPOSE(&pool);
}

// The test's own reference keeps the count at 1 or more through 30,000 paired increments and
// decrements, so no worker ever drops the last one.
TEST(MemObjThreads, SharedObjectReferenceCount) {
  MEM_OBJ_POOL pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  MEM_OBJ *shared = MEM_OBJ_NEW(&pool, 64, 5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        MEM_OBJ_REFCOUNT_INC(shared);
        // A pointer of the thread's own, so that the workers do not pass the address of the one
        // shared variable.
        MEM_OBJ *mine = shared;
        MEM_OBJ_REFCOUNT_DEC(&mine);
      }
    });
  }
  // Meanwhile the walker reads the oldest live object, as the message centre does.
  threads.emplace_back([&] {
    for (int i = 0; i < 5000; ++i) {
      MEM_OBJ_POOL_CURSOR cursor;
      // Starts as true, so the check below fails if the walk leaves it unset. With one live object
      // there is nothing more to visit.
      bool more = true;
      void *base = MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, nullptr, &more);
      EXPECT_EQ(base, MEM_OBJ_GET_BASE(shared));
      EXPECT_FALSE(more);
    }
  });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(shared), 1u);
  EXPECT_EQ(pool.liveCount, 1u);
  EXPECT_EQ(pool.freeCount, 0u);
  // The last reference goes here, and the object moves from the live list to the free list.
  MEM_OBJ_REFCOUNT_DEC(&shared);
  EXPECT_EQ(pool.freeCount, 1u);
  ExpectPoolConsistent(pool);
  MEM_OBJ_POOL_DISPOSE(&pool);
}

TEST(MemObjThreads, CacheLimitUnderContention) {
  MEM_OBJ_POOL pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  pool.freeLimit = 16;  // small, so that releases race for the last cache places
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Up to 4 * 10 = 40 objects are live at once against 16 cache places, so some releases find
    // the cache full.
    threads.emplace_back([&] {
      std::vector<MEM_OBJ *> held;
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 10; ++i) held.push_back(MEM_OBJ_NEW(&pool, 32, 1));
        for (MEM_OBJ *&o : held) MEM_OBJ_REFCOUNT_DEC(&o);
        held.clear();
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(pool.liveCount, 0u);
  EXPECT_LE(pool.freeCount, 16u);
  ExpectPoolConsistent(pool);
  MEM_OBJ_POOL_DISPOSE(&pool);
}

TEST(MemPoolThreads, LockedPoolGetAndFree) {
  MEM_POOL *pool = MEM_POOL_NEW(48, 4, true);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::vector<u8 *> held;
      for (int i = 0; i < 3000; ++i) {
        u8 *b = static_cast<u8 *>(MEM_POOL_GET(pool, i % 2 == 0));
        ASSERT_NE(b, nullptr);
        // Each thread writes its own value, 1 to 6, so a foreign byte found later shows that two
        // threads held the same block.
        std::memset(b, t + 1, 48);  // a block handed out twice would be overwritten
        held.push_back(b);
        // Blocks are kept until six have gathered, which gives other threads time to write into
        // one that was handed out twice.
        if (held.size() > 5) {
          for (u8 *h : held) {
            for (int k = 0; k < 48; ++k)
              if (h[k] != t + 1) {
                ++overlaps;
                break;
              }
            MEM_POOL_FREE(pool, h);
          }
          held.clear();
        }
        if (i % 100 == 0) MEM_POOL_IDLE(pool);
      }
      for (u8 *h : held) MEM_POOL_FREE(pool, h);
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(MEM_LLD_COUNT(pool->freeList), pool->freeCount);
}
