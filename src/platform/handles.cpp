// Handles (see handles.h).
#include "handles.h"

#include <cstdlib>
#include <cstring>

namespace {

// A handle is the address of the ptr member in a separately allocated record, so resizing may move
// the data while the handle itself stays the same.
struct HandleBlock {
  u8 *ptr;  // first member: a Handle points here
  s64 size;
};

// Valid only for handles made by NewHandle, since the cast relies on ptr sitting at offset 0.
HandleBlock *block_of(Handle h) { return reinterpret_cast<HandleBlock *>(h); }

}  // namespace

Handle NewHandle(s64 size) {
  if (size < 0) return nullptr;
  auto *b = static_cast<HandleBlock *>(std::malloc(sizeof(HandleBlock)));
  if (!b) return nullptr;
  // An empty block still gets one byte, so a null result can only mean failure.
  b->ptr = static_cast<u8 *>(std::malloc(std::size_t(size > 0 ? size : 1)));
  if (!b->ptr) {
    std::free(b);
    return nullptr;
  }
  b->size = size;
  return &b->ptr;
}

Handle NewHandleClear(s64 size) {
  Handle h = NewHandle(size);
  if (h && size > 0) std::memset(*h, 0, std::size_t(size));
  return h;
}

void DisposeHandle(Handle h) {
  if (!h) return;
  HandleBlock *b = block_of(h);
  std::free(b->ptr);
  std::free(b);
}

s64 GetHandleSize(Handle h) { return h ? block_of(h)->size : 0; }

OSErr SetHandleSize(Handle h, s64 size) {
  if (!h || size < 0) return paramErr;
  HandleBlock *b = block_of(h);
  if (size == b->size) return noErr;
  // On failure the old data and size stay intact.
  u8 *p = static_cast<u8 *>(std::realloc(b->ptr, std::size_t(size > 0 ? size : 1)));
  if (!p) return memFullErr;
  // Needs the old size: growing 4 to 10 clears bytes 4 to 9.
  if (size > b->size) std::memset(p + b->size, 0, std::size_t(size - b->size));
  b->ptr = p;
  b->size = size;
  return noErr;
}

OSErr PtrToHand(const void *src, Handle *out, s64 size) {
  if (!out || size < 0 || (!src && size > 0)) return paramErr;
  Handle h = NewHandle(size);
  if (!h) return memFullErr;
  if (size > 0) std::memcpy(*h, src, std::size_t(size));
  *out = h;
  return noErr;
}

OSErr HandToHand(Handle *inout) {
  if (!inout || !*inout) return paramErr;
  Handle copy = nullptr;
  // The original is not freed; its owner must keep another copy of the handle to dispose it.
  OSErr err = PtrToHand(**inout, &copy, GetHandleSize(*inout));
  if (err) return err;
  *inout = copy;
  return noErr;
}
