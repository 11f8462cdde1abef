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
// A directory above kIndexDirectoryWholeBytes is not read whole at the mount: its head is, and its block
// records a stretch at a time as searches reach them (the file kept open, so that a later
// replacement or removal leaves the records as mounted). Each stretch is checked as it is
// read, the whole (repeated numbers, the entry count) once the last one is in; every change
// of the directory on disk reads the rest first.
//
// Errors: a directory that does not parse is logged ("Index file corrupt") and not loaded; a
// stretch read later that does not is logged so too and leaves the index damaged, rebuilt from
// the records before it answers again.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "bytes.h"
#include "qx_files_io.h"
#include "zeb_disk.h"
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

// Block records read together, and where they start in the file.
constexpr u32 kStretchRecords = 512;
constexpr u64 kRecordsAt = kZEB_FILE_HEADER_SIZE + 2 * kFT_TAG_SIZE + kZEB_INDEX_RECORD_SIZE;
// Block i's record read (a directory read whole has them all).
void read_stored(const ZEB_INDEX *x, u32 i);
// Whether block i's record is read, and what the records not read yet count.
bool stored_read(const ZEB_INDEX *x, u32 i);
u64 unread_entries(const ZEB_INDEX *x);
// Every block record read; false when they could not be, or did not check (the index damaged).
bool read_all_stored(ZEB_INDEX *x);
void drop_reader(ZEB_INDEX *x);
// The index from its directory and data file; false when they do not load (rebuild).
bool load_files(ZEB_INDEX *x);

}  // namespace zeb_idx
