// The block cache of an index, for the index's own pieces (zeb_index*.cpp) only.
//
// Model: blocks[i] is block i of the directory in key order, made on first use from the
// directory a mount read (`stored`). A block's entries are loaded (prepare) before any entry
// is used, each load checked against its neighbours (zeb_index_check.h); a change marks the
// block dirty, which starts its save timer and removes the index directory first, so an index
// on disk is whole or missing. The idle pass saves due blocks and unloads idle ones. The data
// file is opened on demand and closed after the table's keep-open time.
//
// Errors: a failed allocation or read is logged here and answered false or null; a block out of
// order marks the index damaged (zeb_index_check.h).
//
// Threads: main thread only.
#pragma once

#include <algorithm>

#include "zeb_common.h"
#include "zeb_index.h"
#include "zeb_query.h"

namespace zeb_idx {

using Block = ZEB_INDEX_BLOCK;

constexpr u32 kDirectoryStep = 256;  // the directory grows by this many slots
constexpr s32 kIdleTicks = 3;        // between an index's idle passes

// ---- entries

inline u32 key_size(const ZEB_INDEX *x) { return x->field.size; }
inline u32 recnum_of(const ZEB_INDEX *x, const u8 *entry) { return zeb_get_u32(entry + key_size(x)); }
inline const u8 *key_of_record(const ZEB_INDEX *x, const u8 *record) { return record + x->field.offset; }
inline bool present(const ZEB_INDEX *x, const u8 *record) {
  return record[x->field.offset + x->field.size] & kZEB_VALUE_SET;
}

inline s16 order_op(const ZEB_INDEX *x) {
  return (x->field.flags & kZEB_FIELD_LENGTH_FIRST) ? kZEB_QOP_SORT_LENGTH_FIRST : kZEB_QOP_SORT;
}

inline s32 cmp_keys(const ZEB_INDEX *x, const u8 *a, const u8 *b, s16 op) {
  return _ZEB_COMPARE(x->field.type, a, 0, b, 0, key_size(x), op, &x->field);
}

// (key, record number) against an entry.
inline s32 cmp_pair(const ZEB_INDEX *x, const u8 *key, u32 n, const u8 *entry) {
  const s32 c = cmp_keys(x, key, entry, order_op(x));
  if (c) return c;
  const u32 m = recnum_of(x, entry);
  return n < m ? -1 : n > m ? 1 : 0;
}

// Block i made from what the directory stored for it.
Block *make_stored(ZEB_INDEX *x, u32 i);

// Block i, made from what the directory stored for it the first time it is wanted.
inline Block *blk(ZEB_INDEX *x, u32 i) {
  Block *b = x->blocks[i];
  return b ? b : make_stored(x, i);
}
inline u8 *entry_at(ZEB_INDEX *x, Block *b, u32 pos) { return b->entries + size_t(pos) * x->entrySize; }
inline u32 block_bytes(const ZEB_INDEX *x) { return x->entriesPerBlock * x->entrySize; }
inline u64 slot_of(const ZEB_INDEX *x, u32 number) { return u64(number) * block_bytes(x); }

// `size` bytes, cleared past the first `filled`, which the caller writes at once (a read that
// fails frees them).
u8 *new_bytes(u32 size, u32 filled = 0);
// The block's `last` from its loaded entries.
void renew_last(ZEB_INDEX *x, Block *b);
// (key, record number) of one entry against another's.
s32 cmp_entries(const ZEB_INDEX *x, const u8 *a, const u8 *b);

// ---- files
bool writable(const ZEB_INDEX *x);
bool open_data(ZEB_INDEX *x);
// Closes the data file unless the table keeps its files open.
void done_with_data(ZEB_INDEX *x);
void swap_entries(const ZEB_INDEX *x, u8 *entries, u32 count, u8 direction);
// Entries first..first + count - 1 of slot `number`, in the machine's order.
bool read_entries(ZEB_INDEX *x, u32 number, u32 first, u32 count, u8 *to);

// ---- read-ahead (advice only)
// Up to this size an index's data file is asked of the system at the mount: a small index's
// blocks are soon all used (at 10^5 records this takes in the record-id index, 2.8 MB, whose
// blocks 20 small id ranges otherwise read one by one, twice as slowly). A larger one is never
// asked for whole: its tens of megabytes then stood in the disk's queue before the reads a
// run of lookups waited on, and a first use of it (an AND on a key not used since the mount)
// took five times longer. Its searches ask for the few blocks they end in instead. Advice only.
constexpr u64 kReadAheadBytes = 4u << 20;
// Where the entries of the block placed last in the data file end, and its number.
u64 used_end(ZEB_INDEX *x, u32 *number);
void read_ahead_whole(ZEB_INDEX *x, u64 end);
bool read_ahead_at_most(ZEB_INDEX *x, u64 most);
void read_ahead_for_id_lookups(ZEB_INDEX *x);

// ---- blocks
void make_timers(Block *b);
// Block i's entries in memory, checked, and its unload timer restarted; false when they
// cannot be read or are out of order.
bool prepare(ZEB_INDEX *x, u32 i);
void mark_dirty(ZEB_INDEX *x, Block *b);
bool save_block(ZEB_INDEX *x, Block *b);
void free_block(Block **b);
void drop_stored(ZEB_INDEX *x);
void free_blocks(ZEB_INDEX *x);
bool grow_directory(ZEB_INDEX *x);
Block *make_block(ZEB_INDEX *x, u32 number);
void make_all(ZEB_INDEX *x);
u32 free_block_number(ZEB_INDEX *x);
// A new block at directory index `at`, with the highest free number not above count + 1.
Block *new_block(ZEB_INDEX *x, u32 at);
bool start_empty(ZEB_INDEX *x);
// Block i goes; the highest-numbered block takes its slot.
void remove_block(ZEB_INDEX *x, u32 i);

// ---- changes kept aside at a mount (zeb_index_pending.cpp)
// Block i's entries just loaded take the changes kept aside for it; false when they do not fit
// where the directory placed them (the index is then to be rebuilt).
bool fold_block(ZEB_INDEX *x, u32 i);
// Whether block i still has changes kept aside.
bool pending_at(const ZEB_INDEX *x, u32 i);
// What the changes not yet in their blocks add to the entry count.
s64 pending_delta(const ZEB_INDEX *x);
void drop_pending(ZEB_INDEX *x);

}  // namespace zeb_idx
