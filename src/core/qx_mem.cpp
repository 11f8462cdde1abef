// Pointer blocks on the system heap with a size record in front, page locking through
// mlock, the circular list links and the array blocks.
#include "qx_mem.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qx_core_error.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro while Clang answers through __has_feature, so both
// are asked.
#define QX_MEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_MEM_ASAN 1
#endif
#endif
#ifdef QX_MEM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Size record in front of every block. 16 bytes keep the caller's bytes 16-byte aligned.
struct BLOCK_HEAD {
  // Tells a live block from other memory; LIVE_HEAD compares it before the rest of the record is
  // used.
  u32 magic;
  // Shrinking lowers this without moving the block, so the heap allocation behind it can be
  // larger.
  u32 size;          // bytes the caller may use
  u32 lockedLength;  // bytes locked in physical memory, 0 when not wired
  // Pads the record to the 16 bytes that the assertion below demands.
  u32 spare;
};
static_assert(sizeof(BLOCK_HEAD) == 16);

constexpr u32 kLiveMagic = FOURCC("QXmb");
constexpr u32 kFreedMagic = FOURCC("free");
// Mac memory error for an operation on a block that is free or not a block at all.
constexpr s32 kMemWZErr = -111;

BLOCK_HEAD *HEAD_OF(const void *block) {
  return reinterpret_cast<BLOCK_HEAD *>(const_cast<u8 *>(static_cast<const u8 *>(block)) - sizeof(BLOCK_HEAD));
}

// The size record of a live block, or null.
BLOCK_HEAD *LIVE_HEAD(const void *block) {
  // The check reads the 16 bytes in front of the pointer, so a non-null argument must have
  // readable memory there. Null is the one value answered without a read.
  if (!block) return nullptr;
  BLOCK_HEAD *h = HEAD_OF(block);
  return h->magic == kLiveMagic ? h : nullptr;
}

// Under AddressSanitizer, marks the bytes from offset from up to but not including to as off
// limits, so a later access to a cut-off tail is reported. Shrinking 100 bytes to 60 marks offsets
// 60 to 99. In other builds it does nothing.
void POISON_TAIL(void *block, u32 from, u32 to) {
#ifdef QX_MEM_ASAN
  if (to > from) ASAN_POISON_MEMORY_REGION(static_cast<u8 *>(block) + from, to - from);
#else
  (void)block, (void)from, (void)to;
#endif
}

// Turns the -1 and errno convention of mlock into a plain result, 0 or the error code, which
// MEM_HARDWIRE_PTR passes on to the error text.
int DEFAULT_LOCK(const void *address, std::size_t length) {
  return mlock(address, length) == 0 ? 0 : errno;
}
int DEFAULT_UNLOCK(const void *address, std::size_t length) {
  return munlock(address, length) == 0 ? 0 : errno;
}

// Wiring and releasing go through these two, so _MEM_SET_PAGE_LOCK_PROCS can put other procedures
// in place of the system calls. A block wired before such a change is unlocked through whichever
// procedure is set when it is released.
std::atomic<MEM_PAGE_LOCK_PROC> gLOCK_PROC{DEFAULT_LOCK};
std::atomic<MEM_PAGE_LOCK_PROC> gUNLOCK_PROC{DEFAULT_UNLOCK};

// Called with the requested size before each allocation attempt, so it also sees requests that
// then fail. Null means no probe.
std::atomic<MEM_ALLOC_PROBE> gALLOC_PROBE{nullptr};

void *ALLOC_BLOCK(u32 size, bool zero) {
  if (MEM_ALLOC_PROBE probe = gALLOC_PROBE.load(std::memory_order_relaxed)) probe(size);
  // Added up as size_t, so that where size_t is wider than 32 bits a size near UINT32_MAX does not
  // wrap to a tiny allocation.
  std::size_t total = sizeof(BLOCK_HEAD) + std::size_t(size);
  void *raw = zero ? std::calloc(1, total) : std::malloc(total);
  if (!raw) return nullptr;
  BLOCK_HEAD *h = static_cast<BLOCK_HEAD *>(raw);
  h->magic = kLiveMagic;
  h->size = size;
  h->lockedLength = 0;
  h->spare = 0;
  // One record past the start is the address the caller gets; HEAD_OF takes the same 16 bytes off
  // again.
  return h + 1;
}

void RELEASE_BLOCK(BLOCK_HEAD *h) {
  // The unlock has to come before the free, while the address range still belongs to this block.
  // It uses the length that was locked, which a later shrink leaves unchanged.
  if (h->lockedLength) gUNLOCK_PROC.load()(h + 1, h->lockedLength);
  h->magic = kFreedMagic;
  std::free(h);
}

// The caller's variable may be declared as a pointer to some other type, so it is copied as bytes
// instead of being read as a void *, which the aliasing rules would not allow. STORE_PTR is the
// writing half.
void *LOAD_PTR(void *const *address) {
  void *p;
  std::memcpy(&p, address, sizeof p);
  return p;
}
void STORE_PTR(void **address, const void *value) {
  std::memcpy(address, &value, sizeof value);
}

// List links live at the very start of a node; nodes are records of the caller's own types,
// so the links are read and written as bytes.
void *NEXT(const void *node) {
  void *p;
  std::memcpy(&p, static_cast<const u8 *>(node) + offsetof(MEM_LLD, next), sizeof p);
  return p;
}
void *PREV(const void *node) {
  void *p;
  std::memcpy(&p, static_cast<const u8 *>(node) + offsetof(MEM_LLD, prev), sizeof p);
  return p;
}
void SET_NEXT(void *node, const void *value) {
  std::memcpy(static_cast<u8 *>(node) + offsetof(MEM_LLD, next), &value, sizeof value);
}
void SET_PREV(void *node, const void *value) {
  std::memcpy(static_cast<u8 *>(node) + offsetof(MEM_LLD, prev), &value, sizeof value);
}

void BAD_ARGUMENT(const char *text, const char *where) {
  QX_CORE_ERROR(QXP(text), paramErr, QXP(where));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Blocks

void _MEM_SET_ALLOC_PROBE(MEM_ALLOC_PROBE probe) { gALLOC_PROBE.store(probe); }

// Null for either argument brings back the system call for that one, so passing two nulls undoes
// an earlier replacement.
void _MEM_SET_PAGE_LOCK_PROCS(MEM_PAGE_LOCK_PROC lock, MEM_PAGE_LOCK_PROC unlock) {
  gLOCK_PROC.store(lock ? lock : DEFAULT_LOCK);
  gUNLOCK_PROC.store(unlock ? unlock : DEFAULT_UNLOCK);
}

// The answer is a string literal in every case, so the caller neither checks it for null nor frees
// it.
const char *_MEM_PAGE_LOCK_ERROR_TEXT(int err) {
  switch (err) {
    case EINVAL:
      return "mlock error \"The address given is not page aligned or the length is negative. \"";
    case EAGAIN:
      return "mlock error \"Locking the indicated range would exceed either the system or "
             "per-process limit for locked memory. \"";
    case ENOMEM:
      return "mlock error \"Some portion of the indicated address range is not allocated/locked. \"";
    default:
      return "mlock error";
  }
}

void *MEM_NEW_PTR(u32 size, u32 flags) {
  // Two values are shorthands: 0 means a cleared block, and the wired flag alone means a wired
  // block that is not cleared. Other combinations must name kMEM_FLAG_ALLOC themselves;
  // kMEM_FLAG_CLEAR alone, for example, gives null.
  if (flags == 0) flags = kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR;
  else if (flags == kMEM_FLAG_WIRED) flags = kMEM_FLAG_ALLOC | kMEM_FLAG_WIRED;
  if (!(flags & kMEM_FLAG_ALLOC) || size == 0) return nullptr;
  void *block = ALLOC_BLOCK(size, (flags & kMEM_FLAG_CLEAR) != 0);
  // A block that was asked to be wired but could not be is given back, so the caller gets either
  // what it asked for or null. Its locked length is still 0 here, so the release does not try to
  // unlock it.
  if (block && (flags & kMEM_FLAG_WIRED) && !MEM_HARDWIRE_PTR(block, true)) {
    RELEASE_BLOCK(HEAD_OF(block));
    return nullptr;
  }
  return block;
}

void MEM_DISPOSE_PTR(void **block) {
  if (!block) return;
  void *p = LOAD_PTR(block);
  if (!p) return;
  // Cleared before the block is examined, so the caller's pointer is null afterwards even when the
  // address is refused as no block.
  STORE_PTR(block, nullptr);
  BLOCK_HEAD *h = LIVE_HEAD(p);
  if (!h) {
    QX_CORE_ERROR(QXP("MEM_DEBUG: BAD ADRESS DISPOSED!"), kMemWZErr, QXP("MEM_DISPOSE_PTR"));
    return;
  }
  RELEASE_BLOCK(h);
}

// Answers 0 for null and for a pointer that fails the live check. Since no block is created with
// size 0, callers here use 0 as the sign of "not a block".
u32 MEM_GET_SIZE_PTR(const void *block) {
  BLOCK_HEAD *h = LIVE_HEAD(block);
  return h ? h->size : 0;
}

// Size 0 disposes the block and a null pointer gets a new, cleared one. Shrinking keeps the
// address, but growing moves the block, so other copies of the pointer must be refreshed after a
// growth.
bool MEM_SET_SIZE_PTR(void **block, u32 size) {
  if (!block) return false;
  void *p = LOAD_PTR(block);
  if (size == 0) {
    MEM_DISPOSE_PTR(block);
    return true;
  }
  if (!p) {
    void *n = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
    if (!n) return false;
    STORE_PTR(block, n);
    return true;
  }
  BLOCK_HEAD *h = LIVE_HEAD(p);
  if (!h) {
    BAD_ARGUMENT("Not a memory block", "MEM_SET_SIZE_PTR");
    return false;
  }
  if (size == h->size) return true;
  if (size < h->size) {
    // In place: the pointer stays valid and the spare tail is simply no longer ours.
    POISON_TAIL(p, size, h->size);
    h->size = size;
    return true;
  }
  // The spare room left by an earlier shrink is not remembered, so every growth allocates afresh.
  // Growing from 60 to 100 copies 60 bytes and clears the 40 behind them. The old block is
  // released only after the copy, and a failed allocation leaves it untouched.
  void *n = ALLOC_BLOCK(size, false);
  if (!n) return false;
  std::memcpy(n, p, h->size);
  std::memset(static_cast<u8 *>(n) + h->size, 0, size - h->size);
  RELEASE_BLOCK(h);
  STORE_PTR(block, n);
  return true;
}

bool MEM_HARDWIRE_PTR(void *block, bool on) {
  BLOCK_HEAD *h = LIVE_HEAD(block);
  if (!h) return false;
  int err;
  if (on) {
    err = gLOCK_PROC.load()(block, h->size);
    if (!err) h->lockedLength = h->size;
  } else {
    // The size may have shrunk since the block was wired, so the recorded length is preferred: a
    // block wired at 8192 bytes and cut to 100 is unlocked over 8192.
    err = gUNLOCK_PROC.load()(block, h->lockedLength ? h->lockedLength : h->size);
    if (!err) h->lockedLength = 0;
  }
  if (err) {
    QX_CORE_MESSAGE(QXP(_MEM_PAGE_LOCK_ERROR_TEXT(err)), err, nullptr, QXP("QX_MEM"), 1,
                    kQX_MSG_KIND_WARNING);
    return false;
  }
  return true;
}

// The flags are those of MEM_NEW_PTR, so a copy can be wired even if its source is not.
void *MEM_COPY_MEM(const void *source, u32 size, u32 flags) {
  if (!source || size == 0) return nullptr;
  void *n = MEM_NEW_PTR(size, flags);
  if (n) std::memcpy(n, source, size);
  return n;
}

void *MEM_COPY_PTR(const void *block, u32 flags) {
  // Something that is no live block has size 0, which MEM_COPY_MEM answers with null.
  return MEM_COPY_MEM(block, MEM_GET_SIZE_PTR(block), flags);
}

// Builds a new block from the part before the offset, the inserted bytes and the part behind. With
// 10 bytes, an offset of 6 and a size of 4, it copies 6 bytes, then the 4 new ones, then the last
// 4 to offset 10. A null block pointer counts as an empty block.
bool MEM_INSERT_DATA(void **block, const void *source, u32 size, u32 offset, u32 flags) {
  if (size == 0) return true;
  if (!block) return false;
  void *p = LOAD_PTR(block);
  if (p && !LIVE_HEAD(p)) {
    BAD_ARGUMENT("Not a memory block", "MEM_INSERT_DATA");
    return false;
  }
  u32 old = MEM_GET_SIZE_PTR(p);
  if (u64(old) + size > UINT32_MAX) return false;
  // An offset past the end appends.
  if (offset > old) offset = old;
  u8 *n = static_cast<u8 *>(MEM_NEW_PTR(old + size, flags));
  if (!n) return false;
  const u8 *o = static_cast<const u8 *>(p);
  if (offset) std::memcpy(n, o, offset);
  // Without a source the gap keeps what the allocation gave it: zeros if the flags ask for
  // clearing, otherwise undefined bytes.
  if (source) std::memcpy(n + offset, source, size);
  if (old > offset) std::memcpy(n + offset + size, o + offset, old - offset);
  // Freed only now, so the source may lie inside the old block. This clears just the local copy;
  // the caller's pointer is set on the next line.
  MEM_DISPOSE_PTR(&p);
  STORE_PTR(block, n);
  return true;
}

// ---------------------------------------------------------------------------------------
// Bytes

bool MEM_EQUAL(const void *a, const void *b, u32 count) {
  // A null side is unequal even to another null and even for count 0, whereas MEM_COMPARE answers
  // 0 for both of those.
  if (!a || !b) return false;
  return count == 0 || std::memcmp(a, b, count) == 0;
}

s32 MEM_COMPARE(const void *a, const void *b, u32 count) {
  if (a == b || count == 0) return 0;
  if (!a) return -1;
  if (!b) return 1;
  // Bytes compare as signed, unlike memcmp: 0x80 against 0x01 is -128 - 1 = -129, so bytes from
  // 0x80 up sort before ASCII.
  const s8 *x = static_cast<const s8 *>(a);
  const s8 *y = static_cast<const s8 *>(b);
  for (u32 i = 0; i < count; ++i) {
    if (x[i] != y[i]) return s32(x[i]) - s32(y[i]);
  }
  return 0;
}

void MEM_ZEROFILL(void *block, u32 count) {
  if (block && count) std::memset(block, 0, count);
}

void MEM_BUFFERFILL(void *block, u32 value, u32 count) {
  // Only the low byte counts: 0x1234 fills with 0x34.
  if (block && count) std::memset(block, int(value & 0xFF), count);
}

// ---------------------------------------------------------------------------------------
// Lists

void MEM_LLD_LINK_BEFORE(void *node, void **head) {
  if (!node || !head) return;
  void *h = LOAD_PTR(head);
  if (!h) {
    SET_NEXT(node, nullptr);
    // This sets the shape the list functions rely on: the head's prev is the tail, so a single
    // node points back at itself, while the tail's next is null. A null prev therefore marks a
    // node that is in no list.
    SET_PREV(node, node);
  } else {
    SET_NEXT(node, h);
    // The old head's prev is the tail and must be handed to the new head before it is overwritten
    // on the next line.
    SET_PREV(node, PREV(h));
    SET_PREV(h, node);
  }
  STORE_PTR(head, node);
}

void MEM_LLD_LINK_END(void *node, void **head) {
  if (!node || !head) return;
  void *h = LOAD_PTR(head);
  if (!h) {
    MEM_LLD_LINK_BEFORE(node, head);
    return;
  }
  // The tail is found without a walk. In a list of one it is the head itself, and the lines below
  // still give the right links.
  void *tail = PREV(h);
  SET_PREV(node, tail);
  SET_NEXT(node, nullptr);
  SET_NEXT(tail, node);
  SET_PREV(h, node);
}

void MEM_LLD_LINK_INSERT(void *node, void **head, void *before) {
  if (!node || !head) return;
  void *h = LOAD_PTR(head);
  // Going in front of the head changes the caller's head pointer, which LINK_BEFORE does; the code
  // further down only handles inner positions. No node to insert before also means the front.
  if (!h || !before || before == h) {
    MEM_LLD_LINK_BEFORE(node, head);
    return;
  }
  void *p = PREV(before);
  if (!p) {
    BAD_ARGUMENT("Node to insert before is in no list", "MEM_LLD_LINK_INSERT");
    return;
  }
  SET_PREV(node, p);
  SET_NEXT(node, before);
  SET_NEXT(p, node);
  SET_PREV(before, node);
}

void MEM_LLD_UNLINK(void *node, void **head) {
  if (!node || !head) return;
  void *h = LOAD_PTR(head);
  void *p = PREV(node);
  // A node without a prev is in no list, so unlinking it a second time changes nothing.
  if (!h || !p) return;
  void *n = NEXT(node);
  if (node == h) {
    h = n;
    STORE_PTR(head, h);
  } else {
    SET_NEXT(p, n);
  }
  // When the tail goes, the head's prev must move to the node before it; otherwise p becomes the
  // prev of the following node, which for a removed head passes the tail on to the new one. Taking
  // out the only node leaves h null and nothing to mend.
  if (n) SET_PREV(n, p);
  else if (h) SET_PREV(h, p);
  SET_NEXT(node, nullptr);
  SET_PREV(node, nullptr);
}

static void *CREATE_NODE(void **head, u32 size, u32 flags, const char *where) {
  if (!head) return nullptr;
  // The links are written at the start of the node, so a smaller one would be overrun. The where
  // argument carries the public function's name into the report.
  if (size < sizeof(MEM_LLD)) {
    BAD_ARGUMENT("Node size below its links", where);
    return nullptr;
  }
  void *node = MEM_NEW_PTR(size, flags);
  if (!node) return nullptr;
  // The flags need not ask for clearing, so the links are put into the "in no list" state by hand.
  SET_NEXT(node, nullptr);
  SET_PREV(node, nullptr);
  return node;
}

void *MEM_LLD_CREATE_END(void **head, u32 size, u32 flags) {
  void *node = CREATE_NODE(head, size, flags, "MEM_LLD_CREATE_END");
  if (node) MEM_LLD_LINK_END(node, head);
  return node;
}

void *MEM_LLD_CREATE_BEFORE(void **head, u32 size, u32 flags) {
  void *node = CREATE_NODE(head, size, flags, "MEM_LLD_CREATE_BEFORE");
  if (node) MEM_LLD_LINK_BEFORE(node, head);
  return node;
}

// The node must come from MEM_NEW_PTR, as the MEM_LLD_CREATE functions arrange. The logs in
// gQX_LOGS are made with new, which is why they are only linked and unlinked here and freed with
// delete.
void MEM_LLD_DELETE(void *node, void **head) {
  if (!node) return;
  MEM_LLD_UNLINK(node, head);
  MEM_DISPOSE_PTR(&node);
}

void MEM_LLD_DISPOSE(void **head) {
  if (!head) return;
  void *first = LOAD_PTR(head);
  STORE_PTR(head, nullptr);
  // Walk instead of unlinking the head again and again: the same order, and a last next
  // left pointing back at the head ends the walk as it ends a count.
  for (void *node = first; node;) {
    // Read before the node is freed, since the link lies inside it.
    void *next = NEXT(node);
    if (next == first) next = nullptr;
    SET_NEXT(node, nullptr);
    SET_PREV(node, nullptr);
    MEM_DISPOSE_PTR(&node);
    node = next;
  }
}

void *MEM_LLD_GET_Nth(const void *head, s32 n) {
  // Counting starts at 0, so n = 0 is the head; an n past the end gives null.
  if (!head || n < 0) return nullptr;
  const void *node = head;
  for (s32 i = 0; node; ++i) {
    if (i == n) return const_cast<void *>(node);
    node = NEXT(node);
    if (node == head) break;
  }
  return nullptr;
}

u32 MEM_LLD_COUNT(const void *head) {
  u32 count = 0;
  for (const void *node = head; node;) {
    ++count;
    node = NEXT(node);
    if (node == head) break;
  }
  return count;
}

void *MEM_LL2ARRAY(void **head, u32 size, u32 flags) {
  if (!head || size == 0) return nullptr;
  const void *h = LOAD_PTR(head);
  u32 count = MEM_LLD_COUNT(h);
  // Checked in 64 bits, because the product on the next line is formed in 32 and would wrap.
  if (count == 0 || u64(count) * size > UINT32_MAX) return nullptr;
  u8 *array = static_cast<u8 *>(MEM_NEW_PTR(count * size, flags));
  if (!array) return nullptr;
  bool cut = false;
  const void *node = h;
  for (u32 i = 0; i < count; ++i, node = NEXT(node)) {
    // Copy no more than the node's block holds.
    u32 have = MEM_GET_SIZE_PTR(node);
    u32 n = have < size ? have : size;
    if (n < size) cut = true;
    // The link bytes are copied along with the rest, so the pointers in an array element still
    // refer to the list's nodes. MEM_ARRAY2LL skips those bytes on the way back.
    std::memcpy(array + u64(i) * size, node, n);
    std::memset(array + u64(i) * size + n, 0, size - n);
  }
  if (cut) BAD_ARGUMENT("Element size larger than a node", "MEM_LL2ARRAY");
  return array;
}

void *MEM_ARRAY2LL(void **array, u32 size, u32 flags) {
  if (!array) return nullptr;
  const u8 *a = static_cast<const u8 *>(LOAD_PTR(array));
  u32 count = MEM_DB_OBJCOUNT(a, size);
  if (count == 0) return nullptr;
  if (size < sizeof(MEM_LLD)) {
    BAD_ARGUMENT("Element size below the links", "MEM_ARRAY2LL");
    return nullptr;
  }
  void *head = nullptr;
  for (u32 i = 0; i < count; ++i) {
    u8 *node = static_cast<u8 *>(MEM_LLD_CREATE_END(&head, size, flags));
    if (!node) {
      // All or nothing: the nodes made so far are freed, and the array is left as it was in either
      // case.
      MEM_LLD_DISPOSE(&head);
      return nullptr;
    }
    // Only the bytes behind the links are copied, because MEM_LLD_CREATE_END has just set the
    // node's own links.
    std::memcpy(node + sizeof(MEM_LLD), a + u64(i) * size + sizeof(MEM_LLD), size - sizeof(MEM_LLD));
  }
  return head;
}

// ---------------------------------------------------------------------------------------
// Arrays

u32 MEM_DB_OBJCOUNT(const void *array, u32 size) {
  if (!array || size == 0) return 0;
  // Rounds down: a 44-byte block holds 2 elements of 16.
  return MEM_GET_SIZE_PTR(array) / size;
}

namespace {

// The common start of adding an element of size bytes: an empty array gets its first element
// here, a pointer that is no memory block is refused; both answer nullptr with added telling
// the outcome. Otherwise answers the array's block and its size in old.
void *grow_start(void **array, u32 size, u32 flags, const char *caller, u32 &old, bool &added) {
  added = false;
  if (!array || size == 0) return nullptr;
  void *a = LOAD_PTR(array);
  if (!a) {
    void *n = MEM_NEW_PTR(size, flags);
    if (!n) return nullptr;
    STORE_PTR(array, n);
    added = true;
    return nullptr;
  }
  old = MEM_GET_SIZE_PTR(a);
  // Live blocks have at least one byte, so 0 can only mean that the pointer failed the live check.
  if (old == 0) {
    BAD_ARGUMENT("Not a memory block", caller);
    return nullptr;
  }
  return a;
}

}  // namespace

bool MEM_DB_ADD_AT_END(void **array, u32 size, u32 flags) {
  bool added = false;
  u32 old = 0;
  void *a = grow_start(array, size, flags, "MEM_DB_ADD_AT_END", old, added);
  // Null covers both outcomes of grow_start: true if it created the first element itself, false if
  // it refused or ran out of memory.
  if (!a) return added;
  if (u64(old) + size > UINT32_MAX) return false;
  // The old part is copied over anyway; only the new element needs clearing.
  u8 *n = static_cast<u8 *>(MEM_NEW_PTR(old + size, flags & ~kMEM_FLAG_CLEAR));
  if (!n) return false;
  std::memcpy(n, a, old);
  if (flags & kMEM_FLAG_CLEAR) std::memset(n + old, 0, size);
  MEM_DISPOSE_PTR(&a);
  STORE_PTR(array, n);
  return true;
}

bool MEM_DB_ADD_INSERT(void **array, u32 index, u32 size, u32 flags) {
  bool added = false;
  u32 old = 0;
  void *a = grow_start(array, size, flags, "MEM_DB_ADD_INSERT", old, added);
  if (!a) return added;
  u32 count = old / size;
  // An index past the end appends.
  if (index > count) index = count;
  // Reckoned from whole elements, so bytes of an incomplete last element are not carried over.
  u64 total = (u64(count) + 1) * size;
  if (total > UINT32_MAX) return false;
  u8 *n = static_cast<u8 *>(MEM_NEW_PTR(u32(total), flags));
  if (!n) return false;
  const u8 *o = static_cast<const u8 *>(a);
  u64 before = u64(index) * size;
  if (before) std::memcpy(n, o, before);
  // Leaves one element's room at the index, whose content depends on the clear flag. Inserting at
  // 1 into 3 elements of 8 bytes moves 16 bytes from offset 8 to 16.
  if (count > index) std::memcpy(n + before + size, o + before, u64(count - index) * size);
  MEM_DISPOSE_PTR(&a);
  STORE_PTR(array, n);
  return true;
}

void MEM_DB_DELETE_BY_INDEX(void **array, u32 size, u32 index) {
  if (!array) return;
  void *a = LOAD_PTR(array);
  if (!a) return;
  if (size == 0) {
    BAD_ARGUMENT("Element size 0", "MEM_DB_DELETE_BY_INDEX");
    return;
  }
  u32 old = MEM_GET_SIZE_PTR(a);
  u32 count = old / size;
  if (count == 1) {
    MEM_DISPOSE_PTR(array);
    return;
  }
  if (index >= count) {
    BAD_ARGUMENT("Index past the end of the array", "MEM_DB_DELETE_BY_INDEX");
    return;
  }
  u8 *o = static_cast<u8 *>(a);
  u64 at = u64(index) * size;
  // With 3 elements of 8 bytes, deleting index 1 moves 24 - 8 - 8 = 8 bytes from offset 16 to 8.
  // The ranges can overlap, hence memmove.
  std::memmove(o + at, o + at + size, old - at - size);
  // This is always a shrink, so the array stays at its address.
  MEM_SET_SIZE_PTR(array, old - size);
}
