// The directory file of an index ("<field>-Main.idx"), for the index's own pieces
// (zeb_index*.cpp) only.
//
// Model: the directory names each block's slot and entry count, and is written (replaced
// whole) only when every block is on disk; the first change after that removes it, so that a
// mount finds the index whole or rebuilds it from the records. Each block record also keeps a
// copy of the block's last entry in bytes the format leaves to the in-memory pointers and
// timers: a cold search goes where the copies point and checks the place against the entries
// read (a wrong copy is dropped, never answered).
//
// Errors: a directory that does not parse is logged ("Index file corrupt") and not loaded.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "bytes.h"
#include "zeb_index_blocks.h"

namespace zeb_idx {

// Each block record of the directory keeps in bytes 16 to 55 (pointers and timers in memory,
// which a reader clears) the block's last entry as the data file holds it, cut to 40 bytes;
// byte 7 gives the length kept. A cold search of a large index then goes at once to the few
// blocks the copies point to, asks for them together and checks the place against the entries
// themselves, instead of waiting for the last entry of every block it passes. A copy only
// guides the reads: where one is wrong, the search reads what it would have read without it.
constexpr u32 kCopyAt = 16;
constexpr u32 kCopyLengthAt = 7;
constexpr u32 kCopyRoom = kZEB_INDEX_BLOCK_SIZE - kCopyAt;
constexpr u32 kMaxGuidedEntry = 512;  // larger entries are searched without their copies

inline u32 copy_size(const ZEB_INDEX *x) { return std::min(x->entrySize, kCopyRoom); }

bool text_key(const ZEB_INDEX *x);
// A key cut as its copy is.
void cut_key(const ZEB_INDEX *x, u8 *key);
// Block i's copy as its directory record stored it, or null.
const u8 *kept_copy(const ZEB_INDEX *x, u32 i);
bool copy_to_store(const ZEB_INDEX *x, u32 i, u8 *out);
// Block i's last entry as far as it is known without a read (*whole: not cut).
bool guide_of(ZEB_INDEX *x, u32 i, u8 *out, bool *whole);
// Where the last entries known without a read place the pair among blocks lo..hi - 1.
bool guided_range(ZEB_INDEX *x, const u8 *key, u32 n, u32 lo, u32 hi, u32 *from, u32 *to);
// Copies that misled a search guide no more.
void forget_copies(ZEB_INDEX *x);

void put_block_record(bytes::Writer &w, const ZEB_INDEX_DIR_BLOCK &b, const u8 *copy, u32 copySize);
// Slots past the highest block in use are cut off the data file (*cut set when any were).
bool cut_unused_slots(ZEB_INDEX *x, bool *cut);
bool keep_stored(ZEB_INDEX *x, const std::vector<ZEB_INDEX_DIR_BLOCK> &dir);
// The index from its directory and data file; false when they do not load (rebuild).
bool load_files(ZEB_INDEX *x);

}  // namespace zeb_idx
