#include "block_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "sanitized.h"

namespace block_pool {

namespace {

constexpr size_t kChunk = size_t(2) << 20;

// A chunk on a huge-page boundary, so that one huge page backs it whole. The first chunk of a
// pool stays on small pages: a short list faults in only what it uses.
char *map_chunk(bool huge) {
  void *raw = ::mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t at = (uintptr_t(raw) + kChunk - 1) / kChunk * kChunk;
  if (const size_t head = at - uintptr_t(raw)) ::munmap(raw, head);
  if (const size_t tail = kChunk - (at - uintptr_t(raw))) ::munmap(reinterpret_cast<void *>(at + kChunk), tail);
  // Only advice: where huge pages are off or short, the chunk is made of small pages.
  if (huge) ::madvise(reinterpret_cast<void *>(at), kChunk, MADV_HUGEPAGE);
  return reinterpret_cast<char *>(at);
}

}  // namespace

struct Pool {
  size_t size = 0, align = 0;
  std::mutex lock;
  void *freed = nullptr;  // the freed blocks, each holding the next
  char *next = nullptr, *end = nullptr;
  size_t chunks = 0;
};

Pool *pool_for(size_t size, size_t align) {
  static std::mutex lock;
  static auto *pools = new std::map<std::pair<size_t, size_t>, Pool *>;
  align = align < alignof(void *) ? alignof(void *) : align;
  size = size < sizeof(void *) ? sizeof(void *) : size;
  size = (size + align - 1) / align * align;
  std::lock_guard<std::mutex> hold(lock);
  Pool *&p = (*pools)[{size, align}];
  if (!p) {
    p = new Pool;
    p->size = size;
    p->align = align;
  }
  return p;
}

void *take(Pool *pool) {
  if (kSanitized || pool->size > kChunk) return ::operator new(pool->size, std::align_val_t(pool->align));
  std::lock_guard<std::mutex> hold(pool->lock);
  if (void *b = pool->freed) {
    pool->freed = *static_cast<void **>(b);
    return b;
  }
  if (size_t(pool->end - pool->next) < pool->size) {
    pool->next = map_chunk(pool->chunks++ > 0);
    pool->end = pool->next + kChunk;
  }
  void *b = pool->next;
  pool->next += pool->size;
  return b;
}

void give(Pool *pool, void *block) {
  if (!block) return;
  if (kSanitized || pool->size > kChunk) return ::operator delete(block, std::align_val_t(pool->align));
  std::lock_guard<std::mutex> hold(pool->lock);
  *static_cast<void **>(block) = pool->freed;
  pool->freed = block;
}

}  // namespace block_pool
