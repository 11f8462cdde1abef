// Handles: relocatable blocks of bytes that callers and the movie toolbox stand-in pass
// sample descriptions, data references and sample data in.
//
// Model: a Handle points at the block's data pointer, so *h is the data; it stays valid
// until the handle is resized or disposed. A handle is used by one thread at a time; the
// calls themselves keep no shared state. Errors: paramErr for a bad argument, memFullErr
// when memory runs out.
#pragma once

#include "qx_types.h"

// Relocatable blocks: *h is the data, valid until the handle is resized or disposed.
using Handle = u8 **;
Handle NewHandle(s64 size);
Handle NewHandleClear(s64 size);
void DisposeHandle(Handle h);  // null does nothing
s64 GetHandleSize(Handle h);   // 0 for null
OSErr SetHandleSize(Handle h, s64 size);  // new bytes are zero
OSErr PtrToHand(const void *src, Handle *out, s64 size);
OSErr HandToHand(Handle *inout);  // replaces *inout by a copy of it
