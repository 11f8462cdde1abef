// Pooled objects, growable buffers and block pools.
#include "qx_mem_ext.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "bytes.h"
#include "qx_core_error.h"

// ---------------------------------------------------------------------------------------
// Pooled objects

struct MEM_OBJ {
  // The links must stay the first member: the list calls get the object itself as a list node, and
  // NEXT_OBJ casts a link straight back to an object.
  MEM_LLD links;                     // free or live list of the pool
  // Atomic because MEM_OBJ_POOL_DISPOSE clears it under the pool's lock, while the reference calls
  // read it under the object's lock.
  std::atomic<MEM_OBJ_POOL *> pool;  // null without a pool or after the pool was disposed
  u32 capacity;
  u32 spare;
  s32 refcon;
  u32 marker;                        // kMEM_OBJ_MARKER
  u32 flags;
  u32 refCount;
  std::mutex crit;
};

namespace {

// Rounds the header up to a multiple of 16, so the data area is as well aligned as the block
// itself, up to 16 bytes. A header of 100 bytes would give (100 + 15) & ~15 = 112.
constexpr u32 kObjHeaderSize = u32((sizeof(MEM_OBJ) + 15) & ~std::size_t(15));
static_assert(kObjHeaderSize >= sizeof(MEM_OBJ));

void BAD_ARGUMENT(const char *text, const char *where) {
  QX_CORE_ERROR(QXP(text), paramErr, QXP(where));
}

MEM_OBJ *NEXT_OBJ(const MEM_OBJ *o) {
  return reinterpret_cast<MEM_OBJ *>(o->links.next);
}

// The destructor is called by hand because placement new built the object inside a raw pointer
// block. Neither the object's lock nor a list may still hold on to it.
void DESTROY_OBJ(MEM_OBJ *o) {
  o->marker = 0;
  o->~MEM_OBJ();
  void *block = o;
  MEM_DISPOSE_PTR(&block);
}

// Appends a referenced object to its pool's live list; the pool's lock is held.
void ENTER_LIVE(MEM_OBJ_POOL *pool, MEM_OBJ *o) {
  // Linking at the end keeps the oldest object at the head, which is the one
  // MEM_OBJ_POOL_WALK_FIRST answers with.
  MEM_LLD_LINK_END(o, &pool->liveList);
  ++pool->changeCount;
  ++pool->liveCount;
}

}  // namespace

void MEM_OBJ_POOL_CREATE(MEM_OBJ_POOL *pool) {
  if (!pool || pool->crit) return;  // made once; a second call would lose the lists
  std::mutex *crit = new (std::nothrow) std::mutex;
  if (!crit) {
    QX_CORE_ERROR(QXP("Can't create pool lock"), memFullErr, QXP("MEM_OBJ_POOL_CREATE"));
    return;
  }
  pool->freeList = nullptr;
  pool->liveList = nullptr;
  pool->changeCount = 0;
  pool->liveCount = 0;
  pool->freeCount = 0;
  pool->freeLimit = kMEM_OBJ_POOL_CACHE_LIMIT;
  // A non-null lock marks the pool as created, so it is set last. After a failed allocation the
  // record still counts as never created and the call can be repeated.
  pool->crit = crit;
}

void MEM_OBJ_POOL_DISPOSE(MEM_OBJ_POOL *pool) {
  if (!pool || !pool->crit) return;
  {
    // The inner scope releases the lock before the mutex is deleted below.
    std::lock_guard<std::mutex> g(*pool->crit);
    for (MEM_OBJ *o = pool->liveList; o;) {
      // Read the successor first, since the links are cleared, or the object freed, before the
      // loop moves on.
      MEM_OBJ *next = NEXT_OBJ(o);
      // With no pool to return to, the last MEM_OBJ_REFCOUNT_DEC destroys the object instead of
      // caching it.
      o->pool.store(nullptr);
      o->links.next = o->links.prev = nullptr;
      o = next;
    }
    pool->liveList = nullptr;
    pool->liveCount = 0;
    for (MEM_OBJ *o = pool->freeList; o;) {
      MEM_OBJ *next = NEXT_OBJ(o);
      DESTROY_OBJ(o);
      o = next;
    }
    pool->freeList = nullptr;
    pool->freeCount = 0;
    ++pool->changeCount;
  }
  delete pool->crit;
  pool->crit = nullptr;
}

MEM_OBJ *MEM_OBJ_NEW(MEM_OBJ_POOL *pool, u32 size, u32 flags) {
  const bool ref = !(flags & kMEM_OBJ_NO_REF);
  if (pool && !pool->crit) {
    BAD_ARGUMENT("Object pool was not created", "MEM_OBJ_NEW");
    pool = nullptr;
  }
  if (pool) {
    MEM_OBJ *found = nullptr;
    {
      std::lock_guard<std::mutex> g(*pool->crit);
      // First fit, not best fit: a request for 100 bytes takes a cached object of 5000 if that
      // comes first. Its capacity stays 5000.
      for (MEM_OBJ *o = pool->freeList; o; o = NEXT_OBJ(o)) {
        if (o->capacity >= size) {
          found = o;
          break;
        }
      }
      if (found) {
        MEM_LLD_UNLINK(found, &pool->freeList);
        --pool->freeCount;
        // The previous user's refcon and flags must not show through on a reused object.
        found->refcon = 0;
        found->flags = flags;
        if (ref) {
          // Set directly, because MEM_OBJ_REFCOUNT_INC would lock the pool's mutex a second time
          // and take the locks in the wrong order. Without a reference the object stays in neither
          // list until its first increment.
          found->refCount = 1;
          ENTER_LIVE(pool, found);
        }
      }
    }
    if (found) {
      if (ref && (flags & kMEM_OBJ_WIRED)) MEM_HARDWIRE_PTR(found, true);
      return found;
    }
  }
  if (flags & kMEM_OBJ_CACHED_ONLY) return nullptr;
  // Summed in 64 bits: a size close to 4 GiB would wrap in 32 bits and yield a block far too
  // small.
  if (u64(size) + kObjHeaderSize > UINT32_MAX) return nullptr;
  void *block = MEM_NEW_PTR(size + kObjHeaderSize, flags & 7);
  if (!block) return nullptr;
  MEM_OBJ *o = new (block) MEM_OBJ;
  o->links.next = o->links.prev = nullptr;
  o->pool.store(pool);
  o->capacity = size;
  o->spare = 0;
  o->refcon = 0;
  o->refCount = 0;
  o->flags = flags;
  o->marker = kMEM_OBJ_MARKER;
  // Going from 0 to 1 through the normal call also enters the live list and wires the memory.
  if (ref) MEM_OBJ_REFCOUNT_INC(o);
  return o;
}

void MEM_OBJ_REFCOUNT_INC(MEM_OBJ *o) {
  if (!MEM_OBJ_CHECK(o)) return;
  std::lock_guard<std::mutex> g(o->crit);
  // Only the step from 0 to 1 links and wires; later references just count. The object's lock
  // keeps two threads from both taking that step.
  if (o->refCount == 0) {
    if (MEM_OBJ_POOL *pool = o->pool.load()) {
      std::lock_guard<std::mutex> pg(*pool->crit);
      ENTER_LIVE(pool, o);
    }
    if (o->flags & kMEM_OBJ_WIRED) MEM_HARDWIRE_PTR(o, true);
  }
  ++o->refCount;
}

void MEM_OBJ_REFCOUNT_DEC(MEM_OBJ **object) {
  if (!object) return;
  MEM_OBJ *o = *object;
  *object = nullptr;
  if (!MEM_OBJ_CHECK(o)) return;
  std::unique_lock<std::mutex> g(o->crit);
  // An object made with kMEM_OBJ_NO_REF that never got a reference has nothing to drop and is left
  // alone.
  if (o->refCount == 0) return;
  if (--o->refCount) return;
  if (o->flags & kMEM_OBJ_WIRED) MEM_HARDWIRE_PTR(o, false);
  if (MEM_OBJ_POOL *pool = o->pool.load()) {
    std::lock_guard<std::mutex> pg(*pool->crit);
    ++pool->changeCount;
    --pool->liveCount;
    MEM_LLD_UNLINK(o, &pool->liveList);
    // With the limit at 1000, an object released while 1000 are cached falls through and is
    // destroyed.
    if (pool->freeCount < pool->freeLimit) {
      MEM_LLD_LINK_BEFORE(o, &pool->freeList);
      ++pool->freeCount;
      return;
    }
  }
  // The mutex lives inside the object, and destroying a locked mutex is undefined behaviour.
  g.unlock();
  DESTROY_OBJ(o);
}

bool MEM_OBJ_CHECK(const MEM_OBJ *o) {
  return o && o->marker == kMEM_OBJ_MARKER;
}

void *MEM_OBJ_GET_BASE(MEM_OBJ *o) {
  return MEM_OBJ_CHECK(o) ? reinterpret_cast<u8 *>(o) + kObjHeaderSize : nullptr;
}

bool MEM_OBJ_SET_DATA(MEM_OBJ *o, const void *source, u32 size, u32 offset) {
  if (!source || size == 0 || !MEM_OBJ_CHECK(o)) return false;
  // The 64-bit sum keeps a large offset from wrapping past the test. Capacity 100 accepts offset
  // 90 with size 10, but not size 11.
  if (u64(offset) + size > o->capacity) return false;
  std::memcpy(static_cast<u8 *>(MEM_OBJ_GET_BASE(o)) + offset, source, size);
  return true;
}

s32 MEM_OBJ_GET_REFCON(MEM_OBJ *o) {
  if (!MEM_OBJ_CHECK(o)) return 0;
  std::lock_guard<std::mutex> g(o->crit);
  return o->refcon;
}

void MEM_OBJ_SET_REFCON(MEM_OBJ *o, s32 value) {
  if (!MEM_OBJ_CHECK(o)) return;
  std::lock_guard<std::mutex> g(o->crit);
  o->refcon = value;
}

// Needs no lock, as the capacity is written once, when the object is made.
u32 MEM_OBJ_GET_CAPACITY(MEM_OBJ *o) {
  return MEM_OBJ_CHECK(o) ? o->capacity : 0;
}

u32 MEM_OBJ_GET_REFCOUNT(MEM_OBJ *o) {
  if (!MEM_OBJ_CHECK(o)) return 0;
  std::lock_guard<std::mutex> g(o->crit);
  return o->refCount;
}

// The object gets no extra reference here, so the caller must see to it that it stays alive after
// the pool's lock is released.
void *MEM_OBJ_POOL_WALK_FIRST(MEM_OBJ_POOL *pool, MEM_OBJ_POOL_CURSOR *cursor, MEM_OBJ **first,
                              bool *more) {
  MEM_OBJ *o = nullptr;
  u32 changes = 0;
  bool second = false;
  if (pool && pool->crit) {
    std::lock_guard<std::mutex> g(*pool->crit);
    o = pool->liveList;
    changes = pool->changeCount;
    second = o && o->links.next;
  }
  if (cursor) {
    cursor->changeCount = changes;
    cursor->object = o;
  }
  if (first) *first = o;
  if (more) *more = second;
  return o ? MEM_OBJ_GET_BASE(o) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Growable buffers

MEM_BUF *MEM_BUF_NEW(u32 size, u32 grow) {
  MEM_BUF *b = mem_new_cleared<MEM_BUF>();
  if (!b) return nullptr;
  if (size) {
    b->data = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC);
    if (!b->data) {
      MEM_DISPOSE_PTR(&b);
      return nullptr;
    }
  }
  // The first size also becomes the floor that later shrinking respects.
  b->minimum = b->allocated = size;
  b->used = 0;
  b->grow = grow ? grow : 1;
  return b;
}

// Copies only the used bytes: a buffer with 1000 allocated and 30 used gives a copy with 30
// allocated. The minimum and the step carry over.
MEM_BUF *MEM_BUF_COPY(const MEM_BUF *buffer) {
  if (!buffer) return nullptr;
  MEM_BUF *c = mem_new_cleared<MEM_BUF>();
  if (!c) return nullptr;
  c->minimum = buffer->minimum;
  c->grow = buffer->grow ? buffer->grow : 1;
  u32 used = buffer->data ? buffer->used : 0;
  if (used) {
    c->data = MEM_COPY_MEM(buffer->data, used, kMEM_FLAG_ALLOC);
    if (!c->data) {
      MEM_DISPOSE_PTR(&c);
      return nullptr;
    }
  }
  c->allocated = c->used = used;
  return c;
}

void MEM_BUF_DISPOSE(MEM_BUF **buffer) {
  if (!buffer || !*buffer) return;
  MEM_DISPOSE_PTR(&(*buffer)->data);
  MEM_DISPOSE_PTR(buffer);
}

void *MEM_BUF_GET_DATA(const MEM_BUF *buffer) {
  return buffer ? buffer->data : nullptr;
}

u32 MEM_BUF_GET_DATASIZE(const MEM_BUF *buffer) {
  return buffer ? buffer->used : 0;
}

void *MEM_BUF_STEAL_DATA(MEM_BUF *buffer) {
  if (!buffer) return nullptr;
  void *data = buffer->data;
  buffer->data = nullptr;
  // The sizes must go to 0 along with the pointer, or the next append would take the old room for
  // granted and write through null.
  buffer->allocated = 0;
  buffer->used = 0;
  return data;
}

void *MEM_BUF_COPY_DATA(const MEM_BUF *buffer, void *target, u32 max) {
  if (!buffer) return target;
  u32 n = buffer->data ? buffer->used : 0;
  if (n > max) n = max;
  if (!target) {
    target = MEM_NEW_PTR(n, kMEM_FLAG_ALLOC);
    if (!target) return nullptr;
  }
  if (n) std::memcpy(target, buffer->data, n);
  return target;
}

void MEM_BUF_SET_DATA(MEM_BUF *buffer, void *block) {
  if (!buffer) return;
  // Handing back the block the buffer already holds must not free it; then only the sizes are read
  // again.
  if (buffer->data != block) MEM_DISPOSE_PTR(&buffer->data);
  buffer->data = block;
  buffer->allocated = buffer->used = MEM_GET_SIZE_PTR(block);
}

bool MEM_BUF_SET_DATASIZE(MEM_BUF *buffer, u32 size) {
  if (!buffer) return false;
  const u64 grow = buffer->grow ? buffer->grow : 1;
  u64 target;
  if (size > buffer->allocated) {
    // Growth rounds up to a multiple of the step: size 260 with step 100 allocates 300. If
    // rounding passes 32 bits, the exact size is used.
    target = bytes::ceil_div(u64(size), grow) * grow;
    if (target > UINT32_MAX) target = size;
  } else {
    // Slack of up to one step is kept to spare a reallocation. With 250 allocated and step 100,
    // size 180 only changes the used count, while size 100 shrinks the block to 100 or the
    // minimum, whichever is larger.
    if (u64(size) + grow >= buffer->allocated) {
      buffer->used = size;
      return true;
    }
    target = size > buffer->minimum ? size : buffer->minimum;
  }
  if (target != buffer->allocated) {
    if (!MEM_SET_SIZE_PTR(&buffer->data, u32(target))) return false;
    buffer->allocated = u32(target);
  }
  buffer->used = size;
  return true;
}

bool MEM_BUF_ADD_MEM(MEM_BUF *buffer, const void *source, u32 size) {
  if (!buffer) return false;
  if (size == 0) return true;
  u64 need = u64(buffer->used) + size;
  if (need > UINT32_MAX) return false;
  if (need > buffer->allocated) {
    u64 step = u64(buffer->allocated) + (buffer->grow ? buffer->grow : 1);
    // Grows by at least one step. With 100 allocated, 90 used and step 50, adding 20 bytes gives
    // 150, adding 100 gives 190.
    u64 target = need > step ? need : step;
    if (target > UINT32_MAX) target = need;
    // A source inside our own data would be freed by the move.
    const u8 *data = static_cast<const u8 *>(buffer->data);
    const u8 *src = static_cast<const u8 *>(source);
    // std::less gives a defined order even for pointers into unrelated blocks, which the plain
    // operators do not.
    bool inside = data && src && std::less_equal<const u8 *>()(data, src) &&
                  std::less<const u8 *>()(src, data + buffer->allocated);
    std::size_t offset = inside ? std::size_t(src - data) : 0;
    if (!MEM_SET_SIZE_PTR(&buffer->data, u32(target))) return false;
    buffer->allocated = u32(target);
    if (inside) source = static_cast<const u8 *>(buffer->data) + offset;
  }
  // memmove, since a source inside the buffer may overlap the place it is appended to.
  if (source) std::memmove(static_cast<u8 *>(buffer->data) + buffer->used, source, size);
  buffer->used += size;
  return true;
}

bool MEM_BUF_DELETE(MEM_BUF *buffer, u32 offset, u32 size) {
  if (!buffer) return false;
  u32 used = buffer->used;
  u32 rest;
  // Deleting 2 bytes at offset 1 from "abcdef" leaves "adef". Offset 4 with size 10 leaves "abcd",
  // and an offset past the end removes nothing.
  if (u64(offset) + size <= used) {
    u8 *data = static_cast<u8 *>(buffer->data);
    if (data && used > offset + size) std::memmove(data + offset, data + offset + size, used - offset - size);
    rest = used - size;
  } else {
    rest = offset < used ? offset : used;
  }
  MEM_BUF_SET_DATASIZE(buffer, rest);
  return true;
}

// ---------------------------------------------------------------------------------------
// Block pools

namespace {

// Every pool of the program (a MEM_DB of MEM_POOL*), and the core's hook registrar. The
// list also keeps pools reachable for the program's whole life.
std::mutex gPOOL_LOCK;
MEM_POOL **gPOOLS = nullptr;
MEM_POOL_HOOK_REGISTRAR gREGISTRAR = nullptr;

// Free blocks carry their list links, so a block is never smaller than them.
u32 ALLOC_SIZE(const MEM_POOL *pool) {
  // MEM_POOL_GET and MEM_POOL_FREE must both use this size, because the check on return compares
  // against it.
  return pool->blockSize > sizeof(MEM_LLD) ? pool->blockSize : u32(sizeof(MEM_LLD));
}

// Call with gPOOL_LOCK held and a registrar installed.
void REGISTER_HOOK(MEM_POOL *pool) {
  pool->hookId = gREGISTRAR(_MEM_POOL_IDLE, pool, kMEM_POOL_IDLE_MASK, QXP("Mem Pool Idle"),
                            kMEM_POOL_IDLE_DIVIDER);
}

// For a pool made without a mutex the guard does nothing, so the methods need no separate unlocked
// path.
struct POOL_GUARD {
  std::mutex *m;
  explicit POOL_GUARD(const MEM_POOL *pool) : m(pool->mutex) {
    if (m) m->lock();
  }
  ~POOL_GUARD() {
    if (m) m->unlock();
  }
};

}  // namespace

MEM_POOL *MEM_POOL_NEW(u32 blockSize, u32 limit, bool locked) {
  MEM_POOL *pool = mem_new_cleared<MEM_POOL>();
  if (!pool) return nullptr;
  pool->blockSize = blockSize < 8 ? 8 : blockSize;
  pool->limit = limit;
  pool->timer = QX_TIMER_NEW();
  if (locked) {
    pool->mutex = new (std::nothrow) std::mutex;
    if (!pool->mutex) {
      QX_TIMER_KILL(&pool->timer);
      MEM_DISPOSE_PTR(&pool);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> g(gPOOL_LOCK);
  if (!MEM_DB_ADD_AT_END(&gPOOLS, sizeof(MEM_POOL *), kMEM_FLAG_ALLOC)) {
    delete pool->mutex;
    QX_TIMER_KILL(&pool->timer);
    MEM_DISPOSE_PTR(&pool);
    return nullptr;
  }
  // The new slot is the last one. gPOOLS is read again here because adding a slot may have moved
  // the array.
  gPOOLS[MEM_DB_OBJCOUNT(gPOOLS, sizeof(MEM_POOL *)) - 1] = pool;
  if (gREGISTRAR) REGISTER_HOOK(pool);
  return pool;
}

void MEM_POOL_SET_HOOK_REGISTRAR(MEM_POOL_HOOK_REGISTRAR registrar) {
  std::lock_guard<std::mutex> g(gPOOL_LOCK);
  gREGISTRAR = registrar;
  if (!registrar) return;
  u32 n = MEM_DB_OBJCOUNT(gPOOLS, sizeof(MEM_POOL *));
  for (u32 i = 0; i < n; ++i) {
    // A hookId of 0 marks a pool still waiting for its hook, so installing a registrar again does
    // not register the others twice.
    if (gPOOLS[i]->hookId == 0) REGISTER_HOOK(gPOOLS[i]);
  }
}

void *MEM_POOL_GET(MEM_POOL *pool, bool zero) {
  if (!pool) return nullptr;
  const u32 size = ALLOC_SIZE(pool);
  POOL_GUARD g(pool);
  void *block = pool->freeList;
  if (block) {
    MEM_LLD_UNLINK(block, &pool->freeList);
    --pool->freeCount;
    if (zero) std::memset(block, 0, size);
    return block;
  }
  block = MEM_NEW_PTR(size, zero ? kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR : kMEM_FLAG_ALLOC);
  // Only an empty free list leads here, so recycling blocks does not restart the quiet period.
  QX_TIMER_MARK(pool->timer, 0, kMEM_POOL_QUIET_SECONDS);
  return block;
}

void MEM_POOL_FREE(MEM_POOL *pool, void *block) {
  if (!pool || !block) return;
  // Membership is judged by size alone; the caller has to know which pool a block came from.
  if (MEM_GET_SIZE_PTR(block) != ALLOC_SIZE(pool)) {
    BAD_ARGUMENT("Block is not from this pool", "MEM_POOL_FREE");
    return;
  }
  POOL_GUARD g(pool);
  // The caller's old bytes lie where the list links go, so they are cleared before linking.
  std::memset(block, 0, sizeof(MEM_LLD));
  MEM_LLD_LINK_END(block, &pool->freeList);
  ++pool->freeCount;
}

void MEM_POOL_IDLE(MEM_POOL *pool) {
  if (!pool) return;
  POOL_GUARD g(pool);
  // With limit 20 and 25 free blocks, five calls in a quiet period bring the count down to 20, and
  // further calls do nothing.
  if (pool->freeCount <= pool->limit || !QX_TIMER_EXPIRED(pool->timer)) return;
  void *block = pool->freeList;
  if (!block) return;
  MEM_LLD_UNLINK(block, &pool->freeList);
  --pool->freeCount;
  MEM_DISPOSE_PTR(&block);
}

void _MEM_POOL_IDLE(void *pool) {
  MEM_POOL_IDLE(static_cast<MEM_POOL *>(pool));
}
