// Blocks of one size for a long-lived container of big elements (the task list's nodes), cut
// from chunks of 2 MB that past the first are advised onto huge pages: a list of 100,000 tasks
// of 4.6 KB faulted in some 115,000 small pages at its start, and a chunk takes one fault. A
// freed block is kept for the next block of its size; chunks are never given back.
//
// The sanitizers watch heap blocks only: there every block comes from the heap, so that a
// use after free or a write past a block's end is still caught.
#pragma once

#include <cstddef>
#include <memory>

namespace block_pool {

struct Pool;
// The pool of blocks of that size and alignment, one per size for the whole process (never
// destroyed: blocks may still be freed while the program ends). Thread-safe.
Pool *pool_for(size_t size, size_t align);
void *take(Pool *pool);
void give(Pool *pool, void *block);

}  // namespace block_pool

// An allocator for node containers (std::list, std::map): single elements from the pool of
// their size, anything else from the heap.
template <typename T>
struct BLOCK_POOL_ALLOCATOR {
  using value_type = T;
  BLOCK_POOL_ALLOCATOR() = default;
  template <typename U>
  BLOCK_POOL_ALLOCATOR(const BLOCK_POOL_ALLOCATOR<U> &) {}
  T *allocate(size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    return static_cast<T *>(block_pool::take(pool()));
  }
  void deallocate(T *p, size_t n) {
    if (n != 1) return std::allocator<T>().deallocate(p, n);
    block_pool::give(pool(), p);
  }
  template <typename U>
  bool operator==(const BLOCK_POOL_ALLOCATOR<U> &) const {
    return true;
  }

 private:
  static block_pool::Pool *pool() {
    static block_pool::Pool *const p = block_pool::pool_for(sizeof(T), alignof(T));
    return p;
  }
};
