// Indexes: the block cache, its timers, the data file, read-ahead and the idle pass.
#include "zeb_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "qx_date.h"
#include "qx_files_io.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_query.h"
#include "zeb_search.h"
#include "zeb_swixel.h"
#include "zeb_index_blocks.h"
#include "zeb_index_log.h"
#include "zeb_index_check.h"
#include "zeb_index_directory.h"
#include "zeb_index_search.h"

using namespace zeb_idx;

namespace zeb_idx {

// `size` bytes, cleared past the first `filled`, which the caller writes at once (a read that
// fails frees them).
u8 *new_bytes(u32 size, u32 filled) {
  auto *p = static_cast<u8 *>(MEM_NEW_PTR(size, filled ? kMEM_FLAG_ALLOC : kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!p) {
    ZEB_LOG_NO_MEMORY(size);
    return nullptr;
  }
  if (filled) std::memset(p + std::min(size, filled), 0, size - std::min(size, filled));
  return p;
}

void renew_last(ZEB_INDEX *x, Block *b) {
  if (b->count && b->entries) {
    std::memcpy(b->last, entry_at(x, b, b->count - 1), x->entrySize);
    b->lastKnown = 1;
  }
}

// ---- files --------------------------------------------------------------------------------

bool writable(const ZEB_INDEX *x) {
  const ZEB_TABLE *t = x->table;
  if (!t) return false;
  if (t->base && t->base->readOnly) return false;
  return !t->readOnly || x->rebuilding;
}

void done_with_data(ZEB_INDEX *x) {
  if (x->table && x->table->prefs.keepOpen == 0) ZEB_FILE().close(&x->dataFile);
}

bool open_data(ZEB_INDEX *x) {
  if (x->dataFile) return true;
  if (x->memoryOnly || !x->table) return false;
  FT_SPEC spec;
  _ZEB_IDX_MAKE_NAME(x, 1, &spec);
  if (!ZEB_FILE().open(&spec, writable(x), &x->dataFile) || !x->dataFile) {
    x->dataFile = nullptr;
    ZEB_LOG("Failed to open file", nullptr, 0, -1, kZEB_LOG_DISK, x->table);
    return false;
  }
  const u32 keep = x->table->prefs.keepOpen ? x->table->prefs.keepOpen : 5;
  QX_TIMER_MARK(x->closeTimer, 0, s32(keep));
  return true;
}

// Keys in the data file are big-endian, as the record file's values.
void swap_entries(const ZEB_INDEX *x, u8 *entries, u32 count, u8 direction) {
  zeb_swixel_entries(&x->field, entries, count, x->entrySize, x->table ? x->table->desc.tableId : 0,
                     x->table ? &x->table->desc : nullptr, direction);
}

bool read_entries(ZEB_INDEX *x, u32 number, u32 first, u32 count, u8 *to) {
  if (!open_data(x)) return false;
  const u64 at = slot_of(x, number) + u64(first) * x->entrySize;
  const u32 bytes = count * x->entrySize;
  const bool ok = at + bytes <= ZEB_FILE().eof(x->dataFile) && ZEB_FILE().read(x->dataFile, at, bytes, to);
  done_with_data(x);
  if (ok) swap_entries(x, to, count, kZEB_SWIXEL_TO_HOST);
  return ok;
}

// (key, record number) of one entry against another's.
s32 cmp_entries(const ZEB_INDEX *x, const u8 *a, const u8 *b) { return cmp_pair(x, a, recnum_of(x, a), b); }

// Where the entries of the block placed last in the data file end, and its number.
u64 used_end(ZEB_INDEX *x, u32 *number) {
  u64 end = 0;
  read_all_stored(x);
  for (u32 i = 0; i < x->blockCount; ++i) {
    const ZEB_INDEX_DIR_BLOCK b = zeb_idx_block_place(x, i);
    const u64 e = slot_of(x, b.number) + u64(b.count) * x->entrySize;
    if (b.count && e > end) {
      end = e;
      *number = b.number;
    }
  }
  return end;
}

void read_ahead_whole(ZEB_INDEX *x, u64 end) {
  if (!open_data(x)) return;
  x->readAhead = 1;
  x->readAheadDue = 0;
  ZEB_FILE().will_need_later(x->dataFile, 0, end);
  done_with_data(x);
}

// The data file asked for whole when the part in use is at most `most` bytes; true when it was.
bool read_ahead_at_most(ZEB_INDEX *x, u64 most) {
  // The open data file's length first: the lookups that ask this one after the other would
  // each pass every block of a large index (and read a large directory whole) only to be told
  // no. A save cuts the unused slots off, so a file longer than `most` is rarely used up to less.
  if (x->dataFile && ZEB_FILE().eof(x->dataFile) > most) return false;
  u32 number = 0;
  const u64 end = used_end(x, &number);
  if (end == 0 || end > most) return false;
  read_ahead_whole(x, end);
  return true;
}

// A block's timers are made when it is first loaded or changed: a mount makes a block for
// every entry of the directory, and most are never loaded. Until then neither is set, which
// reads as a new timer does (run out).
void make_timers(Block *b) {
  if (!b->unloadTimer) b->unloadTimer = QX_TIMER_NEW();
  if (!b->saveTimer) b->saveTimer = QX_TIMER_NEW();
}

bool prepare(ZEB_INDEX *x, u32 i) {
  if (i >= x->blockCount || x->damaged) return false;
  Block *b = blk(x, i);
  if (!b->entries && b->count) {
    if (!neighbours_known(x, i)) return false;
    b->entries = new_bytes(block_bytes(x), b->count * x->entrySize);
    if (!b->entries || !read_entries(x, b->number, 0, b->count, b->entries)) {
      MEM_DISPOSE_PTR(&b->entries);
      ZEB_LOG("Index file corrupt", nullptr, 0, -1, kZEB_LOG_INDEX, x);
      return false;
    }
    if (!loaded_in_order(x, i)) {
      MEM_DISPOSE_PTR(&b->entries);
      set_damaged(x, b->number);
      return false;
    }
    renew_last(x, b);
    ++x->blockLoads;
    if (!fold_block(x, i)) return false;
  }
  b->mayUnload = 0;
  make_timers(b);
  if (!(x->field.flags & kZEB_FIELD_KEEP_LOADED)) QX_TIMER_MARK(b->unloadTimer, 0, s32(x->unloadDelay));
  return true;
}

void mark_dirty(ZEB_INDEX *x, Block *b) {
  make_timers(b);
  QX_TIMER_MARK(b->unloadTimer, 0, s32(x->unloadDelay));
  if (x->table) _ZEB_DISK_BEFORE_CHANGE(x->table);
  if (!b->dirty) {
    b->dirty = 1;
    QX_TIMER_MARK(b->saveTimer, 0, s32(x->saveDelay));
  }
}

bool save_block(ZEB_INDEX *x, Block *b) {
  if (!b->count) {
    b->dirty = 0;
    return true;
  }
  if (!b->dirty || x->memoryOnly || !b->entries) return true;
  if (!open_data(x)) return false;
  const u32 bytes = b->count * x->entrySize;
  u8 *copy = new_bytes(bytes);
  bool ok = copy != nullptr;
  if (ok) {
    std::memcpy(copy, b->entries, bytes);
    swap_entries(x, copy, b->count, kZEB_SWIXEL_TO_BIG);
    ok = ZEB_FILE().write(x->dataFile, slot_of(x, b->number), bytes, copy);
  }
  MEM_DISPOSE_PTR(&copy);
  if (ok) {
    b->dirty = 0;
    ++x->blockSaves;
  } else {
    ZEB_LOG("Failed to write the index", nullptr, b->number, -1, kZEB_LOG_INDEX, x);
  }
  done_with_data(x);
  return ok;
}

void free_block(Block **b) {
  if (!*b) return;
  MEM_DISPOSE_PTR(&(*b)->entries);
  QX_TIMER_KILL(&(*b)->unloadTimer);
  QX_TIMER_KILL(&(*b)->saveTimer);
  MEM_DISPOSE_PTR(b);
}

// The directory as read goes once every block is made.
void drop_stored(ZEB_INDEX *x) {
  drop_reader(x);
  MEM_DISPOSE_PTR(&x->stored);
  delete x->storedFile;
  x->storedFile = nullptr;
  x->storedRecords = nullptr;
}

void free_blocks(ZEB_INDEX *x) {
  for (u32 i = 0; i < x->blockCount; ++i) free_block(&x->blocks[i]);
  MEM_DISPOSE_PTR(&x->blocks);
  drop_stored(x);
  drop_pending(x);
  x->oversized = 0;
  x->blockCount = 0;
  x->entryCount = 0;
}

bool grow_directory(ZEB_INDEX *x) {
  if (x->blockCount % kDirectoryStep) return true;
  const u32 room = x->blockCount + kDirectoryStep;
  auto *dir = static_cast<Block **>(MEM_NEW_PTR(room * u32(sizeof(Block *)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!dir) {
    ZEB_LOG_NO_MEMORY(room * u32(sizeof(Block *)));
    return false;
  }
  if (x->blocks) std::memcpy(dir, x->blocks, x->blockCount * sizeof(Block *));
  MEM_DISPOSE_PTR(&x->blocks);
  x->blocks = dir;
  return true;
}

// The block, its last entry and that entry's copy from the directory in one allocation: a
// mount makes one for every block.
Block *make_block(ZEB_INDEX *x, u32 number) {
  const u32 size = u32(sizeof(Block)) + x->entrySize + copy_size(x);
  auto *b = static_cast<Block *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!b) {
    ZEB_LOG_NO_MEMORY(size);
    return nullptr;
  }
  b->number = number;
  b->last = reinterpret_cast<u8 *>(b + 1);
  return b;
}

// A mount keeps each block as the two numbers its directory stored: at a million records it
// would otherwise make some ten thousand blocks of which a first query uses a dozen. The slots
// do not move while any block is unmade (blocks are added and removed only after all are made).
Block *make_stored(ZEB_INDEX *x, u32 i) {
  read_stored(x, i);
  const ZEB_INDEX_DIR_BLOCK &d = x->stored[i];
  Block *b = make_block(x, d.number);
  if (!b) throw std::bad_alloc();  // as the directory's own vectors do; logged by make_block
  b->count = d.count;
  if (const u8 *kept = kept_copy(x, i)) {
    std::memcpy(b->last + x->entrySize, kept, copy_size(x));
    b->hinted = 1;
  }
  x->blocks[i] = b;
  return b;
}

void make_all(ZEB_INDEX *x) {
  if (!x->stored) return;
  read_all_stored(x);
  for (u32 i = 0; i < x->blockCount; ++i) blk(x, i);
  drop_stored(x);
}

// The highest block number not in use and not above count + 1; 0 when there is none.
u32 free_block_number(ZEB_INDEX *x) {
  // Marks rather than a set: a split asks this once, and with thousands of blocks (a million
  // named records) building a tree of every number each time made a bulk insert quadratic.
  std::vector<u8> used(size_t(x->blockCount) + 2, 0);
  for (u32 i = 0; i < x->blockCount; ++i)
    if (blk(x, i)->number < used.size()) used[blk(x, i)->number] = 1;
  u32 number = x->blockCount + 1;
  while (number > 1 && used[number]) --number;
  return used[number] ? 0 : number;
}

// A new block at directory index `at`, with the highest free number not above count + 1.
Block *new_block(ZEB_INDEX *x, u32 at) {
  make_all(x);
  const u32 number = free_block_number(x);
  if (number == 0) return nullptr;
  if (!grow_directory(x)) return nullptr;
  Block *b = make_block(x, number);
  if (!b) return nullptr;
  std::memmove(x->blocks + at + 1, x->blocks + at, (x->blockCount - at) * sizeof(Block *));
  x->blocks[at] = b;
  ++x->blockCount;
  ++x->blockChanges;
  x->directoryDirty = 1;
  return b;
}

bool start_empty(ZEB_INDEX *x) {
  free_blocks(x);
  x->damaged = 0;
  if (!grow_directory(x)) return false;
  Block *b = make_block(x, 1);
  if (!b) return false;
  x->blocks[0] = b;
  x->blockCount = 1;
  x->directoryDirty = 1;
  return true;
}

void remove_block(ZEB_INDEX *x, u32 i) {
  make_all(x);
  Block *b = blk(x, i);
  b->pinned = 1;
  // The highest-numbered block moves into the freed slot, so the data file stays dense.
  u32 high = i;
  for (u32 k = 0; k < x->blockCount; ++k)
    if (blk(x, k)->number > blk(x, high)->number) high = k;
  if (high != i && prepare(x, high)) {
    blk(x, high)->number = b->number;
    blk(x, high)->dirty = 0;
    mark_dirty(x, blk(x, high));
    ++x->blockChanges;
  }
  MEM_DISPOSE_PTR(&b->entries);
  b->count = 0;
  if (x->blockCount == 1) {
    b->dirty = 0;
    b->pinned = 0;
  } else {
    free_block(&x->blocks[i]);
    std::memmove(x->blocks + i, x->blocks + i + 1, (x->blockCount - i - 1) * sizeof(Block *));
    --x->blockCount;
  }
  ++x->blockChanges;
  x->directoryDirty = 1;
}

// Cold lookups by record id one after the other end in blocks all over the record-id index,
// each read on its own after the search's probes, so at a million records the first few
// hundred lookups wait two or three times each. Once such a lookup has been answered, an index
// of up to this size is asked for whole from the advice thread (its own reads went first):
// the lookups after it wait for that one stretch, then for their records only. Advice only.

constexpr u64 kIdLookupsReadAheadBytes = 64u << 20;

void read_ahead_for_id_lookups(ZEB_INDEX *x) {
  if (x->memoryOnly || !x->table || x->readAhead || x->damaged || x->field.id != kZEB_FIELD_ID_RECORD ||
      !zeb_table_reads_ahead(x->table))
    return;
  read_ahead_at_most(x, kIdLookupsReadAheadBytes);
}

}  // namespace zeb_idx

void _ZEB_IDX_READ_AHEAD_DUE(ZEB_INDEX *x) {
  if (!x || !x->readAheadDue) return;
  x->readAheadDue = 0;
  u32 number = 0;
  // Setting the read up would hold up the job's caller (1.4 ms for the two small indexes
  // of 10^5 records, a third of a reopen and its first query).
  if (const u64 end = used_end(x, &number)) read_ahead_whole(x, end);
}

// An index at most this share of the record file is read with it by a query that reads every
// record: 9.7 MB of group index beside 366 MB of records at a million rows.
constexpr u64 kBesideRecordsShare = 16;

void zeb_idx_read_ahead_beside_records(ZEB_INDEX *x, u64 recordBytes) {
  if (!x || x->memoryOnly || !x->table || x->readAhead || x->damaged) return;
  read_ahead_at_most(x, recordBytes / kBesideRecordsShare);
}

// ---- idle -------------------------------------------------------------------------------------

namespace {

// A dirty block whose save or unload time has come.
bool save_due(const ZEB_INDEX *x) {
  for (u32 i = 0; i < x->blockCount; ++i) {
    const Block *b = x->blocks[i];
    if (b && b->entries && b->dirty && (QX_TIMER_EXPIRED(b->saveTimer) || QX_TIMER_EXPIRED(b->unloadTimer))) return true;
  }
  return false;
}

}  // namespace

void _ZEB_IDX_IDLE(ZEB_INDEX *x) {
  if (!x || !QX_TIMER_EXPIRED(x->idleTimer)) return;
  QX_TIMER_MARK(x->idleTimer, kIdleTicks, 0);
  // Between job steps the record file holds what the index should.
  mend(x);
  const bool canWrite = writable(x) && !x->memoryOnly;
  // Held-back records would make a saved index describe a file that lacks them.
  const bool recordsPending = x->table && (x->table->flushPending || x->table->freeListRelisting);
  // Under the index log a block is never written alone: a save due saves all the table's
  // indexes, and restarts the log.
  const bool logged = canWrite && zeb_ilog_on(x->table);
  if (logged && !recordsPending && save_due(x)) zeb_idx_save_all(x->table);
  // Without the log its blocks are written one by one: what a mount kept aside goes in first.
  if (canWrite && !logged && (x->pending || x->oversized)) zeb_idx_apply_pending(x);
  bool anyDirty = false;
  for (u32 i = 0; i < x->blockCount; ++i) {
    Block *b = x->blocks[i];
    if (!b || !b->entries) continue;
    if (b->mayUnload && !b->dirty && !b->pinned) {
      MEM_DISPOSE_PTR(&b->entries);
      b->mayUnload = 0;
      ++x->blockUnloads;
      continue;
    }
    if (!b->dirty) {
      if (QX_TIMER_EXPIRED(b->unloadTimer) && !(x->field.flags & kZEB_FIELD_KEEP_LOADED) && !x->memoryOnly)
        b->mayUnload = 1;
      continue;
    }
    if (!canWrite || zeb_ilog_on(x->table)) {
      anyDirty = true;
      continue;
    }
    if (QX_TIMER_EXPIRED(b->saveTimer)) save_block(x, b);
    if (QX_TIMER_EXPIRED(b->unloadTimer)) {
      if (b->dirty) save_block(x, b);
      if (!b->dirty) b->mayUnload = 1;
    }
    anyDirty = anyDirty || b->dirty;
  }
  if (!anyDirty && canWrite && !recordsPending && (x->directoryDirty || !x->loaded)) _ZEB_IDX_SAVE(x);
  if (x->dataFile && QX_TIMER_EXPIRED(x->closeTimer)) ZEB_FILE().close(&x->dataFile);
}
