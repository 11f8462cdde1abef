// Memory blocks, circular doubly linked lists and array blocks.
//
// Every record lives in a pointer block: a heap block that knows its own byte size. Blocks
// do not move on their own; a call that may reallocate takes the address of the caller's
// pointer and replaces it. Disposers take that address too and clear the pointer.
//
// All calls are lock-free and may run on any thread; a list or array shared between threads
// is guarded by its owner's lock.
#pragma once

#include "qx_types.h"

// Allocation flags of MEM_NEW_PTR and of every call that allocates on its behalf.
// A flag word of 0 counts as 5 (allocate, zeroed); exactly 16 counts as 17 (allocate,
// wired, not zeroed). The words in use are 1 (plain), 5 (zeroed) and 17 (wired).
enum : u32 {
  kMEM_FLAG_ALLOC = 1,   // without it nothing is allocated and the result is null
  kMEM_FLAG_CLEAR = 4,   // zero-fill the new block
  kMEM_FLAG_WIRED = 16,  // lock the whole block into physical memory; null when that fails
};

// ---------------------------------------------------------------------------------------
// Blocks

// New block of size bytes, or null (size 0, no kMEM_FLAG_ALLOC, no memory, wiring failed).
void *MEM_NEW_PTR(u32 size, u32 flags);

// Frees *block (when not null) and sets *block to null. A pointer that is not a live block
// is reported ("MEM_DEBUG: BAD ADRESS DISPOSED!") and left unfreed; *block is cleared anyway.
void MEM_DISPOSE_PTR(void **block);

// Byte size of the block; 0 for null or for a pointer that is not a live block.
u32 MEM_GET_SIZE_PTR(const void *block);

// Resizes *block. 0 frees it (true); a null block gets a new zeroed block; shrinking keeps
// the block in place; growing moves it to a new plain block, keeps the old bytes and
// zero-fills the added tail (false, nothing changed, when memory is short).
bool MEM_SET_SIZE_PTR(void **block, u32 size);

// Locks (on true) or unlocks (on false) the whole block in physical memory. False for null
// or when the platform refuses (then a warning is queued through QX_CORE_MESSAGE).
bool MEM_HARDWIRE_PTR(void *block, bool on);

// New block holding size bytes copied from source; null for a null source, size 0 or no memory.
void *MEM_COPY_MEM(const void *source, u32 size, u32 flags);
// New block with the size and content of block; null for null or no memory.
void *MEM_COPY_PTR(const void *block, u32 flags);

// Inserts size bytes from source at offset (clamped to the block's size) into *block. A
// null source leaves the gap with the new block's initial content (zero when the flags
// clear). Size 0: true at once. False, with *block untouched, when memory is short.
bool MEM_INSERT_DATA(void **block, const void *source, u32 size, u32 offset, u32 flags);

// ---------------------------------------------------------------------------------------
// Bytes

// True when the first count bytes are equal; false when either pointer is null, even for
// count 0.
bool MEM_EQUAL(const void *a, const void *b, u32 count);
// 0 when equal, else a[i] - b[i] of the first differing bytes read as signed 8-bit values.
s32 MEM_COMPARE(const void *a, const void *b, u32 count);
void MEM_ZEROFILL(void *block, u32 count);
// Sets count bytes to the low byte of value.
void MEM_BUFFERFILL(void *block, u32 value, u32 count);

// ---------------------------------------------------------------------------------------
// Lists
//
// A node starts with these two links; its payload follows in the same block. A list is a
// pointer to its head node (null: empty). The head's prev points to the tail, a single
// node's prev to itself; the tail's next is null. A node in no list has both links null.
// `head` arguments are the address of the caller's head pointer (any node pointer type).

struct MEM_LLD {
  MEM_LLD *next;
  MEM_LLD *prev;
};

void MEM_LLD_LINK_BEFORE(void *node, void **head);  // as the new head
void MEM_LLD_LINK_END(void *node, void **head);     // as the new tail
// In front of before; before null or equal to the head links the node as the new head.
void MEM_LLD_LINK_INSERT(void *node, void **head, void *before);
// Takes the node out and clears its links; nothing for a node that is in no list.
void MEM_LLD_UNLINK(void *node, void **head);
// New node block of size bytes (links included, at least sizeof(MEM_LLD)) at the tail/head.
void *MEM_LLD_CREATE_END(void **head, u32 size, u32 flags);
void *MEM_LLD_CREATE_BEFORE(void **head, u32 size, u32 flags);
// Unlinks the node and frees its block.
void MEM_LLD_DELETE(void *node, void **head);
// Deletes every node; *head ends null. Payloads are not looked at.
void MEM_LLD_DISPOSE(void **head);
// Node at position n from 0 (0 is the head); null past the end or for negative n.
void *MEM_LLD_GET_Nth(const void *head, s32 n);
u32 MEM_LLD_COUNT(const void *head);
// Array block of count x size bytes: the first size bytes of every node, links included,
// in list order. Null for an empty list or no memory. The list is left as it is.
void *MEM_LL2ARRAY(void **head, u32 size, u32 flags);
// New list with one node of size bytes per element of the array (block size / size); each
// node takes the element's bytes after the links. Null for an empty array, an element size
// below sizeof(MEM_LLD) or no memory (nodes made so far are freed). The array is left as it is.
void *MEM_ARRAY2LL(void **array, u32 size, u32 flags);

// ---------------------------------------------------------------------------------------
// Arrays: one block of equal-size elements; the element size is passed to every call and
// the count is block size / element size. The empty array is a null pointer.

u32 MEM_DB_OBJCOUNT(const void *array, u32 size);
bool MEM_DB_ADD_AT_END(void **array, u32 size, u32 flags);
// Index at or past the count appends.
bool MEM_DB_ADD_INSERT(void **array, u32 index, u32 size, u32 flags);
// A one-element array is freed whatever the index; otherwise an index at or past the count
// is reported and nothing changes.
void MEM_DB_DELETE_BY_INDEX(void **array, u32 size, u32 index);

// ---------------------------------------------------------------------------------------
// Typed forms: take the address of any pointer (T **) so that callers need no casts, and
// refuse a plain pointer passed by mistake.

template <class T> inline void MEM_DISPOSE_PTR(T **block) {
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(block));
}
template <class T> inline bool MEM_SET_SIZE_PTR(T **block, u32 size) {
  return MEM_SET_SIZE_PTR(reinterpret_cast<void **>(block), size);
}
template <class T>
inline bool MEM_INSERT_DATA(T **block, const void *source, u32 size, u32 offset, u32 flags) {
  return MEM_INSERT_DATA(reinterpret_cast<void **>(block), source, size, offset, flags);
}
template <class H> inline void MEM_LLD_LINK_BEFORE(void *node, H **head) {
  MEM_LLD_LINK_BEFORE(node, reinterpret_cast<void **>(head));
}
template <class H> inline void MEM_LLD_LINK_END(void *node, H **head) {
  MEM_LLD_LINK_END(node, reinterpret_cast<void **>(head));
}
template <class H> inline void MEM_LLD_LINK_INSERT(void *node, H **head, void *before) {
  MEM_LLD_LINK_INSERT(node, reinterpret_cast<void **>(head), before);
}
template <class H> inline void MEM_LLD_UNLINK(void *node, H **head) {
  MEM_LLD_UNLINK(node, reinterpret_cast<void **>(head));
}
template <class H> inline H *MEM_LLD_CREATE_END(H **head, u32 size, u32 flags) {
  return static_cast<H *>(MEM_LLD_CREATE_END(reinterpret_cast<void **>(head), size, flags));
}
template <class H> inline H *MEM_LLD_CREATE_BEFORE(H **head, u32 size, u32 flags) {
  return static_cast<H *>(MEM_LLD_CREATE_BEFORE(reinterpret_cast<void **>(head), size, flags));
}
template <class H> inline void MEM_LLD_DELETE(void *node, H **head) {
  MEM_LLD_DELETE(node, reinterpret_cast<void **>(head));
}
template <class H> inline void MEM_LLD_DISPOSE(H **head) {
  MEM_LLD_DISPOSE(reinterpret_cast<void **>(head));
}
template <class H> inline H *MEM_LLD_GET_Nth(H *head, s32 n) {
  return static_cast<H *>(MEM_LLD_GET_Nth(static_cast<const void *>(head), n));
}
template <class H> inline void *MEM_LL2ARRAY(H **head, u32 size, u32 flags) {
  return MEM_LL2ARRAY(reinterpret_cast<void **>(head), size, flags);
}
template <class T> inline void *MEM_ARRAY2LL(T **array, u32 size, u32 flags) {
  return MEM_ARRAY2LL(reinterpret_cast<void **>(array), size, flags);
}
template <class T> inline bool MEM_DB_ADD_AT_END(T **array, u32 size, u32 flags) {
  return MEM_DB_ADD_AT_END(reinterpret_cast<void **>(array), size, flags);
}
template <class T> inline bool MEM_DB_ADD_INSERT(T **array, u32 index, u32 size, u32 flags) {
  return MEM_DB_ADD_INSERT(reinterpret_cast<void **>(array), index, size, flags);
}
template <class T> inline void MEM_DB_DELETE_BY_INDEX(T **array, u32 size, u32 index) {
  MEM_DB_DELETE_BY_INDEX(reinterpret_cast<void **>(array), size, index);
}

// ---------------------------------------------------------------------------------------
// Platform seam: the page-locking calls behind wired blocks (mlock/munlock by default).
// Each answers 0 or an errno value. Null restores the default. For tests of the failure path.
using MEM_PAGE_LOCK_PROC = int (*)(const void *address, std::size_t length);
void _MEM_SET_PAGE_LOCK_PROCS(MEM_PAGE_LOCK_PROC lock, MEM_PAGE_LOCK_PROC unlock);
// Test seam: the probe hears the size of every block asked for, before it is allocated (so a
// test sees that a guard refused before the allocation). Null removes it.
using MEM_ALLOC_PROBE = void (*)(u32 size);
void _MEM_SET_ALLOC_PROBE(MEM_ALLOC_PROBE probe);
// Text of the warning queued when page locking fails with errno err.
const char *_MEM_PAGE_LOCK_ERROR_TEXT(int err);

// Typed form of MEM_NEW_PTR: a block sized for one T, with no cast at the caller.
template <class T> inline T *MEM_NEW_PTR(u32 flags) { return static_cast<T *>(MEM_NEW_PTR(sizeof(T), flags)); }

// A zero-filled block for one T (a plain record, never constructed), or null when there is no
// memory; freed with MEM_DISPOSE_PTR.
template <class T> inline T *mem_new_cleared() { return MEM_NEW_PTR<T>(kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR); }
