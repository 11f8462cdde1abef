// Pooled reference-counted objects, growable byte buffers and pools of equal-size blocks,
// all built on the pointer blocks of qx_mem.h.
#pragma once

#include <mutex>

#include "qx_mem.h"
#include "qx_timer.h"

// ---------------------------------------------------------------------------------------
// Pooled objects
//
// A MEM_OBJ is one pointer block: a header (links, owning pool, capacity, refcon, marker,
// flags, reference count, own lock) followed by the data area. Objects are handed between
// threads; released objects are cached by their pool for reuse. Every call checks the
// marker and ignores anything that is not an object.
//
// Lock order: an object's lock, then its pool's lock.

struct MEM_OBJ;  // opaque; reach the data area with MEM_OBJ_GET_BASE

// Flags of MEM_OBJ_NEW. The low three bits are the allocation flags of MEM_NEW_PTR
// (0 or 5 zeroed, 1 plain).
enum : u32 {
  kMEM_OBJ_WIRED = 16,        // locked into physical memory while it has references
  kMEM_OBJ_NO_REF = 32,       // handed out without a reference, outside the live list
  kMEM_OBJ_CACHED_ONLY = 64,  // a cached object or nothing; never allocate
};

constexpr u32 kMEM_OBJ_MARKER = FOURCC("joch");
constexpr u32 kMEM_OBJ_POOL_CACHE_LIMIT = 1000;

// Embedded in its owner. An all-zero record is a pool that was never created.
struct MEM_OBJ_POOL {
  MEM_OBJ *freeList;   // cached objects without references, most recently released first
  MEM_OBJ *liveList;   // objects with references, in the order they got their first one
  std::mutex *crit;    // null until MEM_OBJ_POOL_CREATE
  u32 changeCount;     // +1 whenever an object enters or leaves the live list
  u32 liveCount;
  u32 freeCount;
  u32 freeLimit;       // kMEM_OBJ_POOL_CACHE_LIMIT
};

// Filled by MEM_OBJ_POOL_WALK_FIRST.
struct MEM_OBJ_POOL_CURSOR {
  u32 changeCount;
  MEM_OBJ *object;
};

void MEM_OBJ_POOL_CREATE(MEM_OBJ_POOL *pool);
// Detaches every live object (its last release frees it) and frees every cached one. Call it
// only when no other thread still uses the pool's objects.
void MEM_OBJ_POOL_DISPOSE(MEM_OBJ_POOL *pool);

// An object with a data area of at least size bytes (a cached one when it fits), with one
// reference unless kMEM_OBJ_NO_REF; null when none can be had. Pool may be null.
MEM_OBJ *MEM_OBJ_NEW(MEM_OBJ_POOL *pool, u32 size, u32 flags);
void MEM_OBJ_REFCOUNT_INC(MEM_OBJ *object);
// Clears *object at once, then drops one reference; the last one caches or frees it.
void MEM_OBJ_REFCOUNT_DEC(MEM_OBJ **object);
bool MEM_OBJ_CHECK(const MEM_OBJ *object);
void *MEM_OBJ_GET_BASE(MEM_OBJ *object);
// Copies size bytes to the data area at offset; false for a null source, size 0, a bad
// object or offset + size beyond the capacity.
bool MEM_OBJ_SET_DATA(MEM_OBJ *object, const void *source, u32 size, u32 offset);
s32 MEM_OBJ_GET_REFCON(MEM_OBJ *object);
void MEM_OBJ_SET_REFCON(MEM_OBJ *object, s32 value);
// Capacity of the data area and current reference count (0 for a bad object).
u32 MEM_OBJ_GET_CAPACITY(MEM_OBJ *object);
u32 MEM_OBJ_GET_REFCOUNT(MEM_OBJ *object);

// Data area of the oldest live object, or null. Under the pool's lock: the cursor gets the
// change count and that object; first (when not null) the object; more (when not null)
// whether a second live object exists.
void *MEM_OBJ_POOL_WALK_FIRST(MEM_OBJ_POOL *pool, MEM_OBJ_POOL_CURSOR *cursor, MEM_OBJ **first,
                              bool *more);

// ---------------------------------------------------------------------------------------
// Growable buffers: no lock; one thread at a time.

struct MEM_BUF {
  void *data;       // pointer block, null when allocated is 0
  u32 allocated;
  u32 used;
  u32 minimum;      // a shrink never goes below it
  u32 grow;         // allocation step, at least 1
};

MEM_BUF *MEM_BUF_NEW(u32 size, u32 grow);
MEM_BUF *MEM_BUF_COPY(const MEM_BUF *buffer);
void MEM_BUF_DISPOSE(MEM_BUF **buffer);
void *MEM_BUF_GET_DATA(const MEM_BUF *buffer);
u32 MEM_BUF_GET_DATASIZE(const MEM_BUF *buffer);
// The data block now belongs to the caller; the buffer is left empty.
void *MEM_BUF_STEAL_DATA(MEM_BUF *buffer);
// Copies min(used, max) bytes into target, or into a new plain block when target is null.
void *MEM_BUF_COPY_DATA(const MEM_BUF *buffer, void *target, u32 max);
// Frees the old data and takes ownership of block (a pointer block or null).
void MEM_BUF_SET_DATA(MEM_BUF *buffer, void *block);
bool MEM_BUF_SET_DATASIZE(MEM_BUF *buffer, u32 size);
// Appends size bytes from source (only reserves them when source is null).
bool MEM_BUF_ADD_MEM(MEM_BUF *buffer, const void *source, u32 size);
// Removes size bytes at offset; a range reaching past the used part cuts the buffer at offset.
bool MEM_BUF_DELETE(MEM_BUF *buffer, u32 offset, u32 size);

// ---------------------------------------------------------------------------------------
// Block pools: equal-size blocks recycled through a free list. An idle hook frees one
// surplus block per call once no block had to be allocated for 10 seconds. Thread-safe only
// when made with locked true. A pool lives as long as the program.

struct MEM_POOL {
  u32 blockSize;       // at least 8
  u32 limit;           // free blocks kept for good
  u32 freeCount;
  MEM_LLD *freeList;   // free blocks, oldest returned first
  s32 hookId;          // "Mem Pool Idle"; 0 while the registration is deferred
  std::mutex *mutex;   // only when locked
  QX_TIMER *timer;     // expires 10 seconds after a block last had to be allocated
};

constexpr s32 kMEM_POOL_QUIET_SECONDS = 10;
constexpr u16 kMEM_POOL_IDLE_DIVIDER = 1000;
constexpr u32 kMEM_POOL_IDLE_MASK = 3;  // foreground and background

MEM_POOL *MEM_POOL_NEW(u32 blockSize, u32 limit, bool locked);
// A block of the pool's block size (zero-filled when zero), or null when memory is short.
void *MEM_POOL_GET(MEM_POOL *pool, bool zero);
// Returns a block that came from this pool; anything else is reported and left alone.
void MEM_POOL_FREE(MEM_POOL *pool, void *block);
// The work of the idle hook: frees the oldest free block when the free count is above the
// limit and the pool has been quiet for 10 seconds. One block per call.
void MEM_POOL_IDLE(MEM_POOL *pool);

// Seam to the core's hook table. The pools register "Mem Pool Idle" (mask 3, divider 1000,
// the pool as user data) through a registrar that the core installs at start-up, normally
// QX_CORE_HOOK_REGISTER_EXTENDED itself. Pools made before that are remembered and
// registered when the registrar is installed. The registrar runs under this module's lock
// and must not create pools.
using MEM_POOL_HOOK_PROC = void (*)(void *userData);
using MEM_POOL_HOOK_REGISTRAR = s32 (*)(MEM_POOL_HOOK_PROC proc, void *userData, u32 mask,
                                        ConstStringPtr name, u16 divider);
void MEM_POOL_SET_HOOK_REGISTRAR(MEM_POOL_HOOK_REGISTRAR registrar);
// The hook procedure itself (user data: the pool).
void _MEM_POOL_IDLE(void *pool);
