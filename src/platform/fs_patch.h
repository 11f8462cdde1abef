// Writing pieces of an existing file in place, for records kept at fixed offsets (a list
// whose changed records are written where they stand instead of the whole list again).
//
// Model: one call opens the file by its path (a link is not followed), writes each piece at
// its offset, cuts or extends the file to the size given, flushes the data to the disk and
// closes it. Nothing is atomic across pieces: a crash may leave any of them written or not,
// so a caller that needs all or none writes a journal of the pieces first (itself with this
// call) and replays it at its next start. The fault seam of fs.h is asked as a write
// (kFS_FAULT_WRITE) before the first piece and as a flush (kFS_FAULT_FLUSH) before the flush,
// with the file's path.
//
// Thread-safe; answers 0 or the errno of the step that failed.
#pragma once

#include <cstddef>

#include "qx_types.h"

struct FS_PATCH_PIECE {
  u64 offset;
  const void *data;
  u64 count;
};
constexpr u64 kFS_PATCH_KEEP_SIZE = ~u64(0);  // the file keeps its size (beyond what the pieces extend)

// create: the file is made (mode 0600) when missing; else a missing file is ENOENT.
int FS_PATCH_FILE(const char *path, const FS_PATCH_PIECE *pieces, std::size_t count, u64 size, bool create);
