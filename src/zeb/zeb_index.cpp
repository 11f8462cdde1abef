// Indexes: blocks, their files, changes, walks and finds.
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

namespace {

// What an index without a table takes.
constexpr u32 kFreeUnloadDelay = 20;
constexpr u32 kFreeSaveDelay = 10;
constexpr u32 kFreeBlockBytes = 16384;
constexpr u32 kDirectoryStep = 256;
constexpr s32 kIdleTicks = 3;
constexpr u32 kNoFlushDelay = 10;  // a flush delay of 0 counts as this for indexes

using Block = ZEB_INDEX_BLOCK;

// ---- entries ------------------------------------------------------------------------------

u32 key_size(const ZEB_INDEX *x) { return x->field.size; }
u32 recnum_of(const ZEB_INDEX *x, const u8 *entry) { return zeb_get_u32(entry + key_size(x)); }
const u8 *key_of_record(const ZEB_INDEX *x, const u8 *record) { return record + x->field.offset; }
bool present(const ZEB_INDEX *x, const u8 *record) {
  return record[x->field.offset + x->field.size] & kZEB_VALUE_SET;
}

s16 order_op(const ZEB_INDEX *x) {
  return (x->field.flags & kZEB_FIELD_LENGTH_FIRST) ? kZEB_QOP_SORT_LENGTH_FIRST : kZEB_QOP_SORT;
}

s32 cmp_keys(const ZEB_INDEX *x, const u8 *a, const u8 *b, s16 op) {
  return _ZEB_COMPARE(x->field.type, a, 0, b, 0, key_size(x), op, &x->field);
}

// (key, record number) against an entry.
s32 cmp_pair(const ZEB_INDEX *x, const u8 *key, u32 n, const u8 *entry) {
  const s32 c = cmp_keys(x, key, entry, order_op(x));
  if (c) return c;
  const u32 m = recnum_of(x, entry);
  return n < m ? -1 : n > m ? 1 : 0;
}

Block *make_stored(ZEB_INDEX *x, u32 i);

// Block i, made from what the directory stored for it the first time it is wanted.
Block *blk(ZEB_INDEX *x, u32 i) {
  Block *b = x->blocks[i];
  return b ? b : make_stored(x, i);
}
u8 *entry_at(ZEB_INDEX *x, Block *b, u32 pos) { return b->entries + size_t(pos) * x->entrySize; }

// `size` bytes, cleared past the first `filled`, which the caller writes at once (a read that
// fails frees them).
u8 *new_bytes(u32 size, u32 filled = 0) {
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

u32 block_bytes(const ZEB_INDEX *x) { return x->entriesPerBlock * x->entrySize; }
u64 slot_of(const ZEB_INDEX *x, u32 number) { return u64(number) * block_bytes(x); }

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

// The block's last entry is in memory: read on its own, set by a change, or its entries loaded.
bool has_last(const Block *b) { return b->count && (b->lastKnown || b->entries); }

// Whether entries from `first` to `last` may stand in block i: above the last entry of the
// block before and below the first entry in memory of the block after, where those are known.
bool fits_between(ZEB_INDEX *x, u32 i, const u8 *first, const u8 *last) {
  if (i > 0 && has_last(blk(x, i - 1)) && cmp_entries(x, blk(x, i - 1)->last, first) >= 0) return false;
  if (i + 1 >= x->blockCount) return true;
  Block *next = blk(x, i + 1);
  if (next->count && next->entries) return cmp_entries(x, last, entry_at(x, next, 0)) < 0;
  return !has_last(next) || cmp_entries(x, last, next->last) < 0;
}

// A block found out of order: the data file was damaged inside its length. The index answers
// nothing until it is rebuilt from the records, and its directory goes at once, so that a
// mount before then rebuilds it too.
void set_damaged(ZEB_INDEX *x, u32 number) {
  ZEB_LOG("Index file corrupt", "the blocks are out of order", number, -1, kZEB_LOG_INDEX, x);
  x->damaged = 1;
  _ZEB_IDX_FORGET_DIRECTORY(x);
  x->loaded = 0;
}

// Block i's last entry. A mounted index reads it from the data file only when a search first
// passes the block, so a mount does not read every index whole; it is checked then against
// its neighbours' entries in memory. Null when it cannot be read or is out of order.
const u8 *last_of(ZEB_INDEX *x, u32 i) {
  Block *b = blk(x, i);
  if (b->lastKnown || !b->count) return b->last;
  if (x->damaged) return nullptr;
  if (!b->entries) {
    if (!read_entries(x, b->number, b->count - 1, 1, b->last)) {
      ZEB_LOG("Index file corrupt", "the data file cannot be read", b->number, -1, kZEB_LOG_INDEX, x);
      return nullptr;
    }
    if (!fits_between(x, i, b->last, b->last)) {
      set_damaged(x, b->number);
      return nullptr;
    }
  }
  b->lastKnown = 1;
  return b->last;
}

// What a block's place rests on is in memory and checked before its entries are used: the
// last entries of the block before it, of the one before that and of the block after it, so
// that the last entries around every block in use are in order, as a mount that read them
// all checked them.
bool neighbours_known(ZEB_INDEX *x, u32 i) {
  for (u32 k : {i - 2, i - 1, i + 1})
    if (k < x->blockCount && !last_of(x, k)) return false;
  return true;
}

// Entries just read for block i: ending on the last entry already read for the block, and
// between its neighbours'. Their order inside the block is not compared: that doubled the
// cost of a block load (a full scan took a third longer).
bool loaded_in_order(ZEB_INDEX *x, u32 i) {
  Block *b = blk(x, i);
  const u8 *last = entry_at(x, b, b->count - 1);
  if (b->lastKnown && std::memcmp(last, b->last, x->entrySize)) return false;
  return fits_between(x, i, entry_at(x, b, 0), last);
}

// ---- the directory's copies of the last entries ------------------------------------------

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

u32 copy_size(const ZEB_INDEX *x) { return std::min(x->entrySize, kCopyRoom); }

bool text_key(const ZEB_INDEX *x) {
  switch (x->field.type) {
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_STR31:
    case kZEB_TYPE_STR63:
    case kZEB_TYPE_STR255:
    case kZEB_TYPE_PASSWORD:
      return true;
    default:
      return false;
  }
}

// A key cut as its copy is: the bytes past the copy cleared, a text's length cut to the
// characters kept, so that where the two differ within them the whole values differ so too.
void cut_key(const ZEB_INDEX *x, u8 *key) {
  const u32 keep = copy_size(x), size = key_size(x);
  if (keep >= size) return;
  std::memset(key + keep, 0, size - keep);
  if (text_key(x)) key[0] = u8(std::min<u32>(key[0], keep - 1));
}

// Block i's copy as its directory record stored it, or null.
const u8 *kept_copy(const ZEB_INDEX *x, u32 i) {
  if (const Block *b = x->blocks[i]) return b->hinted ? b->last + x->entrySize : nullptr;
  if (!x->storedRecords) return nullptr;
  const u8 *record = x->storedRecords + size_t(i) * kZEB_INDEX_BLOCK_SIZE;
  return record[kCopyLengthAt] == copy_size(x) ? record + kCopyAt : nullptr;
}

// What block i's directory record is to keep of its last entry (copy size bytes in `out`,
// which takes an entry); false when nothing is known of it.
bool copy_to_store(const ZEB_INDEX *x, u32 i, u8 *out) {
  const Block *b = x->blocks[i];
  if (b && has_last(b)) {
    std::memcpy(out, b->last, x->entrySize);
    swap_entries(x, out, 1, kZEB_SWIXEL_TO_BIG);
    return true;
  }
  const u8 *kept = kept_copy(x, i);
  if (kept) std::memcpy(out, kept, copy_size(x));
  return kept != nullptr;
}

// Block i's last entry as far as it is known without a read, in `out` (an entry): the entry
// itself, or its copy (*whole when the copy is the whole entry). False when neither is there.
bool guide_of(ZEB_INDEX *x, u32 i, u8 *out, bool *whole) {
  const Block *b = x->blocks[i];
  if (b && has_last(b)) {
    std::memcpy(out, b->last, x->entrySize);
    *whole = true;
    return true;
  }
  const u8 *kept = kept_copy(x, i);
  if (!kept) return false;
  const u32 size = copy_size(x);
  std::memcpy(out, kept, size);
  std::memset(out + size, 0, x->entrySize - size);
  swap_entries(x, out, 1, kZEB_SWIXEL_TO_HOST);
  *whole = size == x->entrySize;
  if (!*whole) cut_key(x, out);
  return true;
}

// Where the last entries known without a read place the pair among blocks lo..hi - 1: in
// [*from, *to] (hi: past them all). A copy cut short places it only where the key differs
// from it within the bytes kept. False when a block on the way has neither.
bool guided_range(ZEB_INDEX *x, const u8 *key, u32 n, u32 lo, u32 hi, u32 *from, u32 *to) {
  u8 guide[kMaxGuidedEntry], cut[kMaxGuidedEntry];
  if (x->entrySize > kMaxGuidedEntry) return false;
  // Texts ordered by their length first: a cut length says nothing of the whole.
  if (copy_size(x) < x->entrySize && order_op(x) == kZEB_QOP_SORT_LENGTH_FIRST) return false;
  std::memcpy(cut, key, key_size(x));
  cut_key(x, cut);
  // 1: the pair is above block i's last entry; -1: it is not; 0: a copy cut short cannot tell.
  s32 side = 0;
  auto place = [&](u32 i) {
    bool whole = false;
    if (!guide_of(x, i, guide, &whole)) return false;
    if (whole) {
      side = cmp_pair(x, key, n, guide) > 0 ? 1 : -1;
    } else {
      const s32 c = cmp_keys(x, cut, guide, order_op(x));
      side = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return true;
  };
  // The first block from `a` whose side is below `least`, in *out.
  auto first_below = [&](u32 a, s32 least, u32 *out) {
    u32 b = hi;
    while (a < b) {
      const u32 mid = (a + b) / 2;
      if (!place(mid)) return false;
      if (side >= least) a = mid + 1;
      else b = mid;
    }
    *out = a;
    return true;
  };
  return first_below(lo, 1, from) && first_below(*from, 0, to);
}

// Where the entries of the block placed last in the data file end, and its number.
u64 used_end(ZEB_INDEX *x, u32 *number) {
  u64 end = 0;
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

// Up to this size an index's data file is asked of the system at the mount: a small index's
// blocks are soon all used (at 10^5 records this takes in the record-id index, 2.8 MB, whose
// blocks 20 small id ranges otherwise read one by one, twice as slowly). A larger one is never
// asked for whole: its tens of megabytes then stood in the disk's queue before the reads a
// run of lookups waited on, and a first use of it (an AND on a key not used since the mount)
// took five times longer. Its searches ask for the few blocks they end in instead. Advice only.
constexpr u64 kReadAheadBytes = 4u << 20;

void read_ahead_whole(ZEB_INDEX *x, u64 end) {
  if (!open_data(x)) return;
  x->readAhead = 1;
  x->readAheadDue = 0;
  ZEB_FILE().will_need_later(x->dataFile, 0, end);
  done_with_data(x);
}

// The data file asked for whole when the part in use is at most `most` bytes; true when it was.
bool read_ahead_at_most(ZEB_INDEX *x, u64 most) {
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
  MEM_DISPOSE_PTR(&x->stored);
  delete x->storedFile;
  x->storedFile = nullptr;
  x->storedRecords = nullptr;
}

void free_blocks(ZEB_INDEX *x) {
  for (u32 i = 0; i < x->blockCount; ++i) free_block(&x->blocks[i]);
  MEM_DISPOSE_PTR(&x->blocks);
  drop_stored(x);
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

// ---- searching ----------------------------------------------------------------------------

// Once a search is down to a few blocks, what it still reads among them (their last entries,
// the neighbours' checked before a load, the block found) takes five or six reads that each
// wait for the disk. They are asked of the system in one go instead: in one stretch where
// those blocks lie side by side in the data file, as a bulk insert leaves them, else each
// block's slot on its own (keys that land all over the index, a group's, scatter its blocks).
// Nothing is asked when they are all in memory already, or scattered over more than
// kScatteredSlots slots, or once the whole file was asked for: in a run of cold lookups each
// hint then cost more than the read it spared. Advice only.
constexpr u32 kNearBlocks = 8;
constexpr u32 kScatteredSlots = kNearBlocks + 3;

// Neither the block's entries nor its last entry are in memory.
bool unread(const Block *b) { return b->count && !b->lastKnown && !b->entries; }

// The slots of the blocks first..last whose entries are not in memory, each on its own, those
// that follow each other in the data file together.
void will_need_scattered(ZEB_INDEX *x, u32 first, u32 last) {
  u32 numbers[kScatteredSlots];
  u32 n = 0;
  for (u32 k = first; k <= last; ++k) {
    const Block *b = blk(x, k);
    if (!b->count || b->entries) continue;
    if (n == kScatteredSlots) return;
    numbers[n++] = b->number;
  }
  std::sort(numbers, numbers + n);
  for (u32 k = 0; k < n;) {
    u32 end = k + 1;
    while (end < n && numbers[end] == numbers[end - 1] + 1) ++end;
    ZEB_FILE().will_need(x->dataFile, slot_of(x, numbers[k]), slot_of(x, numbers[end - 1] - numbers[k] + 1));
    k = end;
  }
}

// Asks for blocks lo..hi and the neighbours a load checks (two before, one after): always when
// `cold`, else only when one of them is unread.
void will_need_near(ZEB_INDEX *x, u32 lo, u32 hi, bool cold) {
  const u32 first = lo >= 2 ? lo - 2 : 0, last = std::min(hi + 1, x->blockCount - 1);
  u32 low = UINT32_MAX, high = 0;
  for (u32 k = first; k <= last; ++k) {
    const Block *b = blk(x, k);
    if (!b->count) continue;
    cold = cold || unread(b);
    low = std::min(low, b->number);
    high = std::max(high, b->number);
  }
  if (!cold || !open_data(x)) return;
  if (high - low > last - first + 2)
    will_need_scattered(x, first, last);
  else
    ZEB_FILE().will_need(x->dataFile, slot_of(x, low), slot_of(x, high - low + 1));
  done_with_data(x);
}

// Before that, a cold search of a large index waits for each probe's last entry in turn. The
// probes of its next few steps are known before the first is read, whichever way each goes:
// those not in memory are asked for together, so the disk serves them at once rather than
// one after the other. Of the 2^n - 1 probes of n steps only n are used, and each one asked
// costs the system a page read and a few microseconds to queue it: three steps a time (seven
// probes) waited less in all than four (fifteen) on a cold first search of a million names.
// Advice only.
constexpr u32 kProbeLevels = 3;

void will_need_probes(ZEB_INDEX *x, u32 lo, u32 hi, u32 levels) {
  if (levels == 0 || hi - lo <= kNearBlocks) return;
  const u32 mid = (lo + hi) / 2;
  const Block *b = blk(x, mid);
  if (unread(b))
    ZEB_FILE().will_need(x->dataFile, slot_of(x, b->number) + u64(b->count - 1) * x->entrySize, x->entrySize);
  will_need_probes(x, lo, mid, levels - 1);
  will_need_probes(x, mid + 1, hi, levels - 1);
}

// A run of cold lookups by a text key (names, titles: no record number follows from such a
// key) reads most of a large index in small pieces anyway: a thousand lookups of a million
// names read about 60 of its 68 MB in some 5,600 reads and advices of 68 bytes to 180 KB, each a
// request the disk serves on its own, where the same bytes in large pieces take a few dozen.
// So once a few searches since the mount have started cold, the data file is asked for whole
// from the advice thread, which nobody waits for; the searches that follow find their blocks
// in memory or on their way and ask for nothing more. A single query after a mount asks for
// no more than before. Advice only.
constexpr u32 kColdSearchesOfARun = 4;
constexpr u64 kRunReadAheadBytes = 256u << 20;

// Counts a search that meets an unread probe before its last few blocks; true when the data
// file has now been asked for whole.
bool read_ahead_for_a_run(ZEB_INDEX *x) {
  if (!text_key(x) || x->coldSearches >= kColdSearchesOfARun) return false;
  if (++x->coldSearches < kColdSearchesOfARun) return false;
  return read_ahead_at_most(x, kRunReadAheadBytes);
}

// A cold lookup by record id waits for the index block, then for the record. Where the ids
// between two blocks' last entries run on with the record numbers (they differ by as much in
// both), as records inserted in id order leave them, the record's slot follows from its id:
// it is asked for together with the blocks, so the reads overlap. True when it was asked for.
// The last entries may be the directory's copies. Advice only; a wrong guess costs one read.
bool will_need_record_of(ZEB_INDEX *x, const u8 *key, u32 below, u32 above) {
  if (!x->table || x->field.id != kZEB_FIELD_ID_RECORD || x->field.offset != 0 || below >= above ||
      above >= x->blockCount || x->entrySize > kMaxGuidedEntry)
    return false;
  u8 from[kMaxGuidedEntry], to[kMaxGuidedEntry];
  bool whole = false, wholeToo = false;
  if (!guide_of(x, below, from, &whole) || !guide_of(x, above, to, &wholeToo) || !whole || !wholeToo) return false;
  const u32 id = zeb_get_u32(key), low = zeb_get_u32(from), high = zeb_get_u32(to);
  const u32 first = recnum_of(x, from), last = recnum_of(x, to);
  if (id <= low || id > high || last <= first || high - low != last - first) return false;
  _ZEB_DISK_WILL_NEED_RECORDS(x->table, first + (id - low), 1);
  return true;
}

// While the index comes in whole from the other thread its blocks may not be in yet, so a
// lookup by id still asks for its record with the block; not where the record file is read
// whole as well, whose pages then come in with the same stretch.
bool guesses_while_read_ahead(const ZEB_INDEX *x) {
  return x->readAhead && !x->memoryOnly && x->table && x->table->recordReadAhead != 2;
}

// Copies that pointed a search to the wrong place (a directory written by hand, a damaged
// data file) guide no more; the directory is written again without them where it can be.
void forget_copies(ZEB_INDEX *x) {
  x->storedRecords = nullptr;
  for (u32 i = 0; i < x->blockCount; ++i)
    if (x->blocks[i]) x->blocks[i]->hinted = 0;
  if (writable(x)) x->directoryDirty = 1;
}

// A cold search of blocks lo..hi - 1 goes where the directory's copies place the pair, once the
// last entries at both ends of that place bear it out: 1 when they do (*lo and *hi narrowed,
// *guessed when the record was asked for too), 0 when the copies cannot guide the search, -1
// when an entry cannot be read. With `advise`, the blocks there are asked for at once; without,
// the data file is on its way whole and the search only waits for fewer of its pages.
s32 follow_copies(ZEB_INDEX *x, const u8 *key, u32 n, bool advise, u32 *lo, u32 *hi, bool *guessed) {
  u32 from = 0, to = 0;
  if (!guided_range(x, key, n, *lo, *hi, &from, &to) || to - from > kNearBlocks) return 0;
  if (advise) will_need_near(x, from, to, false);
  const bool record =
      (advise || guesses_while_read_ahead(x)) && from > 0 && will_need_record_of(x, key, from - 1, to);
  bool borne = true;
  if (from > *lo) {
    const u8 *last = last_of(x, from - 1);
    if (!last) return -1;
    borne = cmp_pair(x, key, n, last) > 0;
  }
  if (borne && to < *hi) {
    const u8 *last = last_of(x, to);
    if (!last) return -1;
    borne = !blk(x, to)->count || cmp_pair(x, key, n, last) <= 0;
  }
  if (!borne) {
    forget_copies(x);
    return 0;
  }
  *lo = from;
  *hi = to;
  *guessed = record;
  return 1;
}

// The first block whose last entry is not below the pair (blockCount when there is none), in
// *at; false when a last entry cannot be read.
bool find_block(ZEB_INDEX *x, const u8 *key, u32 n, u32 *at) {
  u32 lo = 0, hi = x->blockCount, asked = 0;
  bool near = false, guessed = false, guided = false;
  bool hints = !x->memoryOnly && !x->readAhead, counted = false;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    // Only a search that is about to wait: a warm one passes known probes.
    if (!near && hi - lo <= kNearBlocks && hints && unread(blk(x, mid))) {
      near = true;
      will_need_near(x, lo, hi, false);
      guessed = lo > 0 && will_need_record_of(x, key, lo - 1, hi);
    }
    if (hints && !counted && hi - lo > kNearBlocks && unread(blk(x, mid))) {
      counted = true;
      if (read_ahead_for_a_run(x)) hints = false;
    }
    if (!guided && hi - lo > kNearBlocks && unread(blk(x, mid))) {
      guided = true;
      const s32 followed = follow_copies(x, key, n, hints, &lo, &hi, &guessed);
      if (followed < 0) return false;
      if (followed) {
        near = near || hints;
        continue;
      }
    }
    if (asked) {
      --asked;
    } else if (hints && hi - lo > kNearBlocks && unread(blk(x, mid)) && open_data(x)) {
      will_need_probes(x, lo, hi, kProbeLevels);
      done_with_data(x);
      asked = kProbeLevels - 1;
    }
    const u8 *last = last_of(x, mid);
    if (!last) return false;
    if (blk(x, mid)->count && cmp_pair(x, key, n, last) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // A search that passed known blocks only still reads the block it ends in.
  if ((hints || guesses_while_read_ahead(x)) && !guessed && lo > 0 && lo < x->blockCount && !blk(x, lo)->entries)
    will_need_record_of(x, key, lo - 1, lo);
  *at = lo;
  return true;
}

// The first entry not below the pair: its block and position (the end of the last block
// when every entry is below).
bool find_place(ZEB_INDEX *x, const u8 *key, u32 n, u32 *block, u32 *pos) {
  if (x->blockCount == 0) return false;
  u32 i = 0;
  if (!find_block(x, key, n, &i)) return false;
  if (i == x->blockCount) {
    // Past the last block's last entry, which is checked against the one before it.
    if (i >= 2 && !last_of(x, i - 2)) return false;
    *block = x->blockCount - 1;
    *pos = blk(x, *block)->count;
    return true;
  }
  if (!prepare(x, i)) return false;
  Block *b = blk(x, i);
  u32 lo = 0, hi = b->count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (cmp_pair(x, key, n, entry_at(x, b, mid)) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *block = i;
  *pos = lo;
  return true;
}

// Steps to a real entry: a position at a block's end moves to the next block's start.
bool settle(ZEB_INDEX *x, u32 *block, u32 *pos) {
  while (*block < x->blockCount && *pos >= blk(x, *block)->count) {
    ++*block;
    *pos = 0;
  }
  return *block < x->blockCount && prepare(x, *block);
}

const u8 *entry(ZEB_INDEX *x, u32 block, u32 pos) { return entry_at(x, blk(x, block), pos); }

bool first_by_key(ZEB_INDEX *x, const u8 *key, u32 *block, u32 *position) {
  if (!find_place(x, key, 0, block, position) || !settle(x, block, position)) return false;
  return cmp_keys(x, key, entry(x, *block, *position), order_op(x)) == 0;
}

bool has_key(ZEB_INDEX *x, const u8 *key) {
  u32 b = 0, p = 0;
  return first_by_key(x, key, &b, &p);
}

void merge_into_left(ZEB_INDEX *x, u32 i) {
  Block *left = blk(x, i - 1), *b = blk(x, i);
  std::memcpy(entry_at(x, left, left->count), b->entries, size_t(b->count) * x->entrySize);
  left->count += b->count;
  renew_last(x, left);
  mark_dirty(x, left);
  b->count = 0;
  remove_block(x, i);
}

bool make_unique(ZEB_INDEX *x, u8 *record) {
  u8 *value = record + x->field.offset;
  const u32 id = zeb_get_u32(record + kZEB_HEAD_ID);
  switch (x->field.type) {
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_STR31:
    case kZEB_TYPE_STR63:
    case kZEB_TYPE_STR255: {
      const u32 capacity = std::min<u32>(x->field.size - 1, 255);
      const u32 suffixId = (id == 0 || id == kZEB_NO_RECORD) ? u32(GET_UID()) : id;
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, " #%08x", suffixId);
      const u32 len = u32(std::strlen(suffix));
      u32 keep = std::min<u32>(value[0], capacity);
      if (keep + len > capacity) keep = capacity > len ? capacity - len : 0;
      std::memcpy(value + 1 + keep, suffix, std::min(len, capacity - keep));
      value[0] = u8(keep + std::min(len, capacity - keep));
      return true;
    }
    case kZEB_TYPE_QXT: {
      QXT_TIME now{};
      QXT_GET(&now);
      QXT_PACK(&now, value, kZEB_HOST_BIG);
      return true;
    }
    case kZEB_TYPE_RECORD: {
      // The program's id counter knows nothing of ids brought in from elsewhere, so an id it
      // hands out may be taken too: draw on until one is free. Each draw moves the counter on,
      // so a run of taken ids is passed once.
      const u32 taken = _ZEB_IDX_COUNT(x);
      for (u32 tries = 0; tries <= taken; ++tries) {
        const u32 id = u32(GET_UID());
        if (id == 0 || id == kZEB_NO_RECORD) continue;
        zeb_put_u32(value + kZEB_HEAD_ID, id);
        if (!has_key(x, value)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// A full block splits: it keeps the first half, a new block after it takes the rest, and a
// small left half joins its left neighbour. The place moves with its entries.
bool split_block(ZEB_INDEX *x, u32 *place, u32 *at) {
  u32 bi = *place, pos = *at;
  Block *b = blk(x, bi);
  b->pinned = 1;
  Block *nb = new_block(x, bi + 1);
  if (!nb) {
    b->pinned = 0;
    return false;
  }
  b = blk(x, bi);
  nb->pinned = 1;
  nb->entries = new_bytes(block_bytes(x));
  if (!nb->entries) {
    remove_block(x, bi + 1);
    b->pinned = 0;
    return false;
  }
  const u32 keep = b->count / 2 - 1;
  nb->count = b->count - keep;
  std::memcpy(nb->entries, entry_at(x, b, keep), size_t(nb->count) * x->entrySize);
  b->count = keep;
  std::memcpy(nb->last, b->last, x->entrySize);
  nb->lastKnown = b->lastKnown;
  renew_last(x, b);
  mark_dirty(x, b);
  mark_dirty(x, nb);
  b->pinned = 0;
  nb->pinned = 0;
  const u32 full = bi;
  const bool intoRight = pos > keep;
  if (intoRight) {
    pos -= keep;
    bi = full + 1;
  }
  if (full > 0 && keep + blk(x, full - 1)->count < x->entriesPerBlock - 1 && prepare(x, full - 1)) {
    const u32 leftCount = blk(x, full - 1)->count;
    merge_into_left(x, full);
    if (intoRight) {
      bi = full;
    } else {
      bi = full - 1;
      pos += leftCount;
    }
  }
  *place = bi;
  *at = pos;
  return true;
}

// An entry past either end of the whole index opens a new, empty block there and leaves the
// full one as it is: keys that come in order (ids, names made from them, dates) then fill
// every block instead of leaving each one half full behind them.
bool open_at_end(ZEB_INDEX *x, u32 *place, u32 *at) {
  const bool after = *at > 0;
  Block *b = blk(x, *place);
  b->pinned = 1;
  Block *nb = new_block(x, after ? *place + 1 : 0);
  b->pinned = 0;
  if (!nb) return false;
  if (!(nb->entries = new_bytes(block_bytes(x)))) {
    remove_block(x, after ? *place + 1 : 0);
    return false;
  }
  mark_dirty(x, nb);
  *place = after ? *place + 1 : 0;
  *at = 0;
  return true;
}

// Below this much room a neighbour takes nothing and the full block splits.
u32 shift_room(const ZEB_INDEX *x) { return std::max<u32>(2, x->entriesPerBlock / 32); }

// A full block gives entries to the neighbour with more room, half of that room, instead of
// splitting: keys that land all over the index (the next record of each group) then leave
// blocks well filled rather than about two thirds full. The place moves with its entries.
bool shift_to_neighbour(ZEB_INDEX *x, u32 *place, u32 *at) {
  const u32 i = *place;
  const u32 leftRoom = i > 0 ? x->entriesPerBlock - blk(x, i - 1)->count : 0;
  const u32 rightRoom = i + 1 < x->blockCount ? x->entriesPerBlock - blk(x, i + 1)->count : 0;
  const bool left = leftRoom >= rightRoom;
  const u32 room = left ? leftRoom : rightRoom;
  if (room < shift_room(x) || !prepare(x, left ? i - 1 : i + 1)) return false;
  Block *b = blk(x, i), *n = blk(x, left ? i - 1 : i + 1);
  const u32 move = room / 2;
  const size_t bytes = size_t(move) * x->entrySize;
  if (left) {
    std::memcpy(entry_at(x, n, n->count), b->entries, bytes);
    std::memmove(b->entries, entry_at(x, b, move), size_t(b->count - move) * x->entrySize);
    n->count += move;
    b->count -= move;
    renew_last(x, n);
    if (*at < move) {
      *place = i - 1;
      *at += n->count - move;
    } else {
      *at -= move;
    }
  } else {
    std::memmove(entry_at(x, n, move), n->entries, size_t(n->count) * x->entrySize);
    std::memcpy(n->entries, entry_at(x, b, b->count - move), bytes);
    n->count += move;
    b->count -= move;
    renew_last(x, b);
    if (*at > b->count) {
      *at -= b->count;
      *place = i + 1;
    }
  }
  mark_dirty(x, b);
  mark_dirty(x, n);
  return true;
}

// Room for one more entry at the place in a full block.
bool make_room(ZEB_INDEX *x, u32 *place, u32 *at) {
  const u32 count = blk(x, *place)->count;
  if ((*place + 1 == x->blockCount && *at == count) || (*place == 0 && *at == 0)) return open_at_end(x, place, at);
  return shift_to_neighbour(x, place, at) || split_block(x, place, at);
}

// Inserts the entry (key from the record) at a known place.
bool insert_at(ZEB_INDEX *x, const u8 *record, u32 n, u32 bi, u32 pos) {
  if (!prepare(x, bi)) return false;
  x->directoryDirty = 1;
  Block *b = blk(x, bi);
  if (b->count >= x->entriesPerBlock && !make_room(x, &bi, &pos)) return false;
  b = blk(x, bi);
  if (!b->entries && !(b->entries = new_bytes(block_bytes(x)))) return false;
  u8 *at = entry_at(x, b, pos);
  std::memmove(at + x->entrySize, at, size_t(b->count - pos) * x->entrySize);
  std::memcpy(at, key_of_record(x, record), key_size(x));
  zeb_put_u32(at + key_size(x), n);
  ++b->count;
  ++x->entryCount;
  if (pos == b->count - 1) renew_last(x, b);
  mark_dirty(x, b);
  return true;
}

bool find_exact(ZEB_INDEX *x, const u8 *key, u32 n, u32 *bi, u32 *pos) {
  if (!find_place(x, key, n, bi, pos) || !settle(x, bi, pos)) return false;
  const u8 *e = entry(x, *bi, *pos);
  return recnum_of(x, e) == n && cmp_keys(x, key, e, order_op(x)) == 0;
}

bool delete_at(ZEB_INDEX *x, u32 bi, u32 pos) {
  if (!prepare(x, bi)) return false;
  x->directoryDirty = 1;
  Block *b = blk(x, bi);
  --x->entryCount;
  --b->count;
  if (b->count == 0) {
    remove_block(x, bi);
    return true;
  }
  u8 *at = entry_at(x, b, pos);
  std::memmove(at, at + x->entrySize, size_t(b->count - pos) * x->entrySize);
  mark_dirty(x, b);
  if (pos == b->count) renew_last(x, b);
  const u32 limit = x->entriesPerBlock - 1;
  b->pinned = 1;
  if (bi > 0 && b->count + blk(x, bi - 1)->count < limit && prepare(x, bi - 1)) {
    blk(x, bi - 1)->pinned = 1;
    merge_into_left(x, bi);
    blk(x, bi - 1)->pinned = 0;
    return true;
  }
  if (bi + 1 < x->blockCount && b->count + blk(x, bi + 1)->count < limit && prepare(x, bi + 1)) {
    merge_into_left(x, bi + 1);
  }
  b->pinned = 0;
  return true;
}

// `copy`: copy size bytes of the block's last entry, or null.
void put_block_record(bytes::Writer &w, const ZEB_INDEX_DIR_BLOCK &b, const u8 *copy, u32 copySize) {
  w.u32_be(b.number);
  w.u8_(0);   // dirty
  w.zeros(2);  // may unload, pinned
  w.u8_(copy ? u8(copySize) : 0);
  w.zeros(4);  // entries
  w.u32_be(b.count);
  if (copy) w.bytes(copy, copySize);
  w.zeros(kCopyRoom - (copy ? copySize : 0));
}

// Removed blocks leave slots past the highest block in use (it takes a removed block's slot):
// they are cut off, and so is the rest of that block's own slot, so an index shrinks with its
// table. Only whole unused slots call for a cut: cutting at every save whose highest block
// lost a few entries would cost a truncation each time. An index without entries keeps its
// file as it is.
bool cut_unused_slots(ZEB_INDEX *x) {
  u32 high = 0;
  const u64 end = used_end(x, &high);
  if (end == 0 || !open_data(x)) return end == 0;
  if (ZEB_FILE().eof(x->dataFile) <= slot_of(x, high + 1) || ZEB_FILE().set_eof(x->dataFile, end)) return true;
  ZEB_LOG("Failed to write the index", nullptr, high, -1, kZEB_LOG_INDEX, x);
  return false;
}

// The last block, after a compaction the only one not full, takes the highest number, so that
// the data file ends with its entries.
void number_last_block_highest(ZEB_INDEX *x) {
  if (x->blockCount < 2) return;
  const u32 last = x->blockCount - 1;
  u32 high = last;
  for (u32 i = 0; i < last; ++i)
    if (blk(x, i)->number > blk(x, high)->number) high = i;
  if (high == last || !prepare(x, high) || !prepare(x, last)) return;
  std::swap(blk(x, high)->number, blk(x, last)->number);
  mark_dirty(x, blk(x, high));
  mark_dirty(x, blk(x, last));
  ++x->blockChanges;
  x->directoryDirty = 1;
}

// The directory's blocks all lie within the data file (a file cut short is found at the mount,
// not at a search). The last entries are read when a search first needs them.
bool check_data_file(ZEB_INDEX *x) {
  u32 number = 0;
  const u64 end = used_end(x, &number);
  if (end == 0) return true;
  if (!open_data(x)) return false;
  const u64 eof = ZEB_FILE().eof(x->dataFile);
  if (end > eof) ZEB_LOG("Index file corrupt", "a block lies outside the data file", number, -1, kZEB_LOG_INDEX, x);
  else if (end <= kReadAheadBytes) x->readAheadDue = 1;
  done_with_data(x);
  return end <= eof;
}

// The directory as read, each slot's block left unmade; the slots are taken at once.
bool keep_stored(ZEB_INDEX *x, const std::vector<ZEB_INDEX_DIR_BLOCK> &dir) {
  const u32 n = u32(dir.size());
  const u32 room = (n + kDirectoryStep - 1) / kDirectoryStep * kDirectoryStep;
  x->blocks = static_cast<Block **>(MEM_NEW_PTR(room * u32(sizeof(Block *)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  x->stored = static_cast<ZEB_INDEX_DIR_BLOCK *>(MEM_NEW_PTR(n * u32(sizeof(ZEB_INDEX_DIR_BLOCK)), kMEM_FLAG_ALLOC));
  if (!x->blocks || !x->stored) {
    ZEB_LOG_NO_MEMORY(room * u32(sizeof(Block *)) + n * u32(sizeof(ZEB_INDEX_DIR_BLOCK)));
    MEM_DISPOSE_PTR(&x->blocks);
    MEM_DISPOSE_PTR(&x->stored);
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    x->stored[i] = dir[i];
    x->entryCount += dir[i].count;
  }
  x->blockCount = n;
  return true;
}

bool load_files(ZEB_INDEX *x) {
  FT_SPEC spec;
  _ZEB_IDX_MAKE_NAME(x, 0, &spec);
  std::vector<u8> data;
  if (!_ZEB_DISK_READ_ALL(&spec, u64(1) << 31, &data)) return false;
  u32 epb = 0, entrySize = 0;
  std::vector<ZEB_INDEX_DIR_BLOCK> dir;
  const char *why = nullptr;
  const u8 *records = nullptr;
  if (!_ZEB_IDX_PARSE_DIRECTORY(data.data(), data.size(), &epb, &entrySize, &dir, &records, &why)) {
    ZEB_LOG("Index file corrupt", why, 0, -1, kZEB_LOG_INDEX, x);
    return false;
  }
  if (epb != x->entriesPerBlock || entrySize != x->entrySize) return false;  // another block size: rebuild
  free_blocks(x);
  if (!dir.empty() && !keep_stored(x, dir)) return false;
  // Kept with the block list for the copies of the last entries; moved, so `records` holds.
  x->storedFile = new (std::nothrow) std::vector<u8>(std::move(data));
  if (x->storedFile) x->storedRecords = records;
  if (!check_data_file(x)) return false;
  return true;
}

}  // namespace

// ---- creation and files -------------------------------------------------------------------

void zeb_idx_file_name(ConstStringPtr fieldName, u32 n, StringPtr out) {
  char suffix[24];
  if (n == 0)
    std::snprintf(suffix, sizeof suffix, "%s", kIndexDirectoryEnding);
  else
    std::snprintf(suffix, sizeof suffix, "-%u.idx", n);
  STR_COPY_MAX(out, fieldName, s16(255 - std::strlen(suffix)));
  STR_ADD(out, QXP(suffix));
  FT_FIX_FILENAME(out);
}

void _ZEB_IDX_MAKE_NAME(const ZEB_INDEX *x, u32 n, FT_SPEC *out) {
  FT_FSSpec_COPY(&x->folder, out);
  zeb_idx_file_name(x->field.name, n, out->name);
}

ZEB_INDEX *_ZEB_IDX_CREATE_EXT(ZEB_TABLE *table, const ZEB_FIELD *field, bool reindexIfNew, bool memoryOnly) {
  if (!field || field->size == 0) return nullptr;
  auto *x = static_cast<ZEB_INDEX *>(MEM_NEW_PTR(sizeof(ZEB_INDEX), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!x) {
    ZEB_LOG_NO_MEMORY(kZEB_INDEX_RECORD_SIZE);
    return nullptr;
  }
  x->table = table;
  x->field = *field;
  x->entrySize = field->size + 4;
  x->memoryOnly = memoryOnly ? 1 : 0;
  x->unloadDelay = table ? (table->prefs.flushDelay ? table->prefs.flushDelay : kNoFlushDelay) : kFreeUnloadDelay;
  x->saveDelay = table ? table->prefs.saveDelay : kFreeSaveDelay;
  x->entriesPerBlock = std::max(kZEB_INDEX_MIN_ENTRIES, (table ? table->prefs.indexBlockBytes : kFreeBlockBytes) / x->entrySize);
  x->closeTimer = QX_TIMER_NEW();
  x->idleTimer = QX_TIMER_NEW();
  if (table) {
    FT_FSSpec_COPY(&table->folder, &x->folder);
    MEM_LLD_LINK_END(x, &table->indexes);
  }
  if (!memoryOnly && table) x->loaded = load_files(x) ? 1 : 0;
  if (!x->loaded) {
    start_empty(x);
    if (!memoryOnly && table && table->recordCount && reindexIfNew) _ZEB_IDX_REBUILD(x);
  } else {
    x->directoryDirty = 0;
  }
  return x;
}

ZEB_INDEX *_ZEB_IDX_CREATE(ZEB_TABLE *table, const ZEB_FIELD *field) {
  return _ZEB_IDX_CREATE_EXT(table, field, true, false);
}

bool _ZEB_IDX_SAVE(ZEB_INDEX *x) {
  if (!x || !x->table || x->memoryOnly || !writable(x)) return true;
  // The records an index names (or leaves out) are on disk before the index.
  bool ok = _ZEB_DISK_SYNC_RECORDS(x->table);
  // A damaged index is not saved: without its directory a mount rebuilds it.
  if (x->damaged) return ok;
  bool wrote = false;
  for (u32 i = 0; ok && i < x->blockCount; ++i) {
    Block *b = x->blocks[i];
    if (!b) continue;  // not made, so unchanged
    wrote = wrote || (b->dirty && b->count);
    ok = save_block(x, b);
  }
  // The blocks are on disk before the directory that names them.
  if (ok && wrote) ok = open_data(x) && ZEB_FILE().sync(x->dataFile);
  // While the free list is being listed anew, a whole index on disk would spare the next
  // mount the check that lists what a crash left out.
  if (ok && (x->directoryDirty || !x->loaded) && !x->table->freeListRelisting) {
    ok = cut_unused_slots(x);
    FT_SPEC spec;
    _ZEB_IDX_MAKE_NAME(x, 0, &spec);
    const std::vector<u8> d = _ZEB_IDX_BUILD_DIRECTORY(x);
    ok = ok && ZEB_FILE().replace(&spec, std::string_view(reinterpret_cast<const char *>(d.data()), d.size()));
    if (ok) {
      x->directoryDirty = 0;
      x->loaded = 1;
    }
  }
  ZEB_FILE().close(&x->dataFile);
  return ok;
}

void _ZEB_IDX_DISPOSE(ZEB_INDEX *x) {
  if (!x) return;
  _ZEB_IDX_SAVE(x);
  ZEB_FILE().close(&x->dataFile);
  if (x->table) MEM_LLD_UNLINK(x, &x->table->indexes);
  free_blocks(x);
  QX_TIMER_KILL(&x->closeTimer);
  QX_TIMER_KILL(&x->idleTimer);
  MEM_DISPOSE_PTR(&x);
}

void _ZEB_IDX_FORGET_DIRECTORY(ZEB_INDEX *x) {
  // A read-only base changes no file: its indexes change in memory only, and are never saved.
  if (!x || x->memoryOnly || !x->table || !x->loaded || !writable(x)) return;
  FT_SPEC spec;
  _ZEB_IDX_MAKE_NAME(x, 0, &spec);
  if (ZEB_FILE().remove(&spec)) x->loaded = 0;
}

void _ZEB_IDX_REMOVE(ZEB_INDEX *x) {
  if (!x) return;
  _ZEB_IDX_FORGET_DIRECTORY(x);
  start_empty(x);
}

void _ZEB_IDX_SET_MAX_BLOK_SIZE(ZEB_INDEX *x, u32 bytes) {
  if (!x || !x->entrySize) return;
  const u32 epb = std::max(kZEB_INDEX_MIN_ENTRIES, bytes / x->entrySize);
  if (epb == x->entriesPerBlock) return;
  // The blocks' slots move with the size: every entry is laid out anew and written again.
  std::vector<u8> all;
  for (u32 i = 0; i < x->blockCount; ++i) {
    if (!prepare(x, i)) return;
    Block *b = blk(x, i);
    all.insert(all.end(), b->entries, b->entries + size_t(b->count) * x->entrySize);
  }
  if (x->table) _ZEB_DISK_BEFORE_CHANGE(x->table);
  _ZEB_IDX_FORGET_DIRECTORY(x);
  x->entriesPerBlock = epb;
  start_empty(x);
  const u32 n = u32(all.size() / x->entrySize);
  const u32 per = std::max<u32>(1, epb / 2);
  for (u32 at = 0; at < n;) {
    const u32 take = std::min(per, n - at);
    Block *b = at == 0 ? blk(x, 0) : new_block(x, x->blockCount);
    if (!b || !(b->entries = new_bytes(block_bytes(x)))) return;
    std::memcpy(b->entries, &all[size_t(at) * x->entrySize], size_t(take) * x->entrySize);
    b->count = take;
    x->entryCount += take;
    renew_last(x, b);
    mark_dirty(x, b);
    at += take;
  }
}

void zeb_idx_compact(ZEB_INDEX *x) {
  if (!x) return;
  // Each block takes entries from the front of the next until it is full; emptied blocks go,
  // and their slots with them at the next save.
  for (u32 i = 0; i + 1 < x->blockCount;) {
    Block *a = blk(x, i);
    if (a->count >= x->entriesPerBlock) {
      ++i;
      continue;
    }
    if (!prepare(x, i) || !prepare(x, i + 1)) return;
    Block *b = blk(x, i + 1);
    const u32 take = std::min(x->entriesPerBlock - a->count, b->count);
    std::memcpy(entry_at(x, a, a->count), b->entries, size_t(take) * x->entrySize);
    a->count += take;
    std::memmove(b->entries, entry_at(x, b, take), size_t(b->count - take) * x->entrySize);
    b->count -= take;
    renew_last(x, a);
    mark_dirty(x, a);
    x->directoryDirty = 1;
    if (b->count) {
      mark_dirty(x, b);
      ++i;
    } else {
      a->pinned = 1;
      remove_block(x, i + 1);
      a->pinned = 0;
    }
  }
  number_last_block_highest(x);
}

ZEB_INDEX_DIR_BLOCK zeb_idx_block_place(const ZEB_INDEX *x, u32 i) {
  if (const Block *b = x->blocks[i]) return {b->number, b->count};
  return x->stored[i];
}

const ZEB_INDEX_BLOCK *zeb_idx_made_block(const ZEB_INDEX *x, u32 i) { return x->blocks[i]; }

u32 _ZEB_IDX_COUNT(const ZEB_INDEX *x) {
  if (!x) return 0;
  u32 n = 0;
  for (u32 i = 0; i < x->blockCount; ++i) n += zeb_idx_block_place(x, i).count;
  return n;
}

bool _ZEB_IDX_REBUILD(ZEB_INDEX *x) {
  if (!x || !x->table) return false;
  ZEB_TABLE *t = x->table;
  _ZEB_IDX_FORGET_DIRECTORY(x);
  start_empty(x);
  u8 *rec = static_cast<u8 *>(MEM_NEW_PTR(t->desc.recordSize, kMEM_FLAG_ALLOC));
  if (!rec) return false;
  bool ok = true;
  for (u32 n = 0; ok && n < t->recordCount; ++n) {
    if (!_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, rec)) {
      ok = false;
      break;
    }
    if (zeb_get_u32(rec + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED) continue;
    if (!(rec[kZEB_RECORD_HEAD_SIZE] & kZEB_VALUE_SET)) continue;
    const s32 a = _ZEB_IDX_INSERT(x, rec, n, true);
    ok = a != 0;
    if (a == 2) {
      // A clashing key (a pack's move cut short leaves one record in two slots) was made unique
      // in the index; the record takes it too, or index and file would name it apart.
      ZEB_LOG("Record made unique", nullptr, zeb_get_u32(rec + kZEB_HEAD_ID), 0, kZEB_LOG_INDEX, x);
      u32 at = n;
      _ZEB_DISK_SAVE_RECORD(t, rec, &at, false);
    }
  }
  MEM_DISPOSE_PTR(&rec);
  if (!ok) ZEB_LOG("Index rebuild failed", nullptr, 0, -1, kZEB_LOG_INDEX, x);
  return ok;
}

std::vector<u8> _ZEB_IDX_BUILD_DIRECTORY(const ZEB_INDEX *x) {
  bytes::Writer w;
  u8 h[kZEB_FILE_HEADER_SIZE];
  const ZEB_FILE_HEADER header{.format = kZEB_FILE_FORMAT, .mark = kZEB_MARK_OWN_ORDER, .flags = kZEB_HEADER_INDEX_DIR};
  _ZEB_DISK_HEADER_ENCODE(&header, h);
  w.bytes(h, sizeof h);
  for (u32 v : {kZEB_TAG_INDEX, kZEB_INDEX_RECORD_SIZE, 1u}) w.u32_be(v);
  // The index record: pointers and timers as 0.
  w.zeros(12);
  u8 f[kZEB_FIELD_SIZE];
  ZEB_FIELD_ENCODE(&x->field, f, true);
  w.bytes(f, sizeof f);
  for (u32 v : {x->entrySize, x->unloadDelay, x->saveDelay, x->entriesPerBlock, x->blockCount}) w.u32_be(v);
  w.zeros(4 + 522 + 2);
  w.u32_be(x->memoryOnly);
  w.zeros(4 * 5);
  w.u32_be(x->blockChanges);
  w.zeros(4 + 4 + 4 + 4);
  w.u32_be(_ZEB_IDX_COUNT(x));
  for (u32 v : {kZEB_TAG_BLOCKS, kZEB_INDEX_BLOCK_SIZE, x->blockCount}) w.u32_be(v);
  std::vector<u8> copy(x->entrySize);
  for (u32 i = 0; i < x->blockCount; ++i)
    put_block_record(w, zeb_idx_block_place(x, i), copy_to_store(x, i, copy.data()) ? copy.data() : nullptr,
                     copy_size(x));
  return w.take();
}

bool _ZEB_IDX_PARSE_DIRECTORY(const u8 *data, u64 size, u32 *epb, u32 *entrySize,
                              std::vector<ZEB_INDEX_DIR_BLOCK> *blocks, const u8 **records, const char **why) {
  auto refuse = [why, blocks](const char *reason) {
    blocks->clear();
    if (why) *why = reason;
    return false;
  };
  blocks->clear();
  bytes::Reader r(data, size_t(size));
  const u8 *h = r.take(kZEB_FILE_HEADER_SIZE);
  if (!h) return refuse("the file is too short for its header");
  ZEB_FILE_HEADER header;
  _ZEB_DISK_HEADER_DECODE(h, &header);
  if (!(header.flags & kZEB_HEADER_INDEX_DIR)) return refuse("not an index directory");
  const u8 *t = r.take(kFT_TAG_SIZE);
  FT_TAG tag{};
  if (t) FT_TAG_DECODE(t, &tag);
  if (!t || tag.tag != kZEB_TAG_INDEX || tag.itemSize != kZEB_INDEX_RECORD_SIZE || tag.itemCount != 1)
    return refuse("no index record");
  const u8 *rec = r.take(kZEB_INDEX_RECORD_SIZE);
  if (!rec) return refuse("the index record is cut short");
  *entrySize = bytes::get_u32_be(rec + 84);
  *epb = bytes::get_u32_be(rec + 96);
  const u32 total = bytes::get_u32_be(rec + 676);
  t = r.take(kFT_TAG_SIZE);
  if (t) FT_TAG_DECODE(t, &tag);
  if (!t || tag.tag != kZEB_TAG_BLOCKS || tag.itemSize != kZEB_INDEX_BLOCK_SIZE || tag.itemCount == 0)
    return refuse("no block list");
  if (*epb < kZEB_INDEX_MIN_ENTRIES || *entrySize <= 4) return refuse("bad block geometry");
  if (u64(tag.itemCount) * kZEB_INDEX_BLOCK_SIZE != r.remaining()) return refuse("the block list is cut short");
  // Marks rather than a tree: the numbers lie between 1 and the count + 1.
  std::vector<u8> seen(size_t(tag.itemCount) + 2, 0);
  // Sized once and filled in place: a million-record index lists thousands of blocks.
  blocks->resize(tag.itemCount);
  const u8 *b = r.take(r.remaining());
  if (records) *records = b;
  u64 sum = 0;
  for (u32 i = 0; i < tag.itemCount; ++i, b += kZEB_INDEX_BLOCK_SIZE) {
    ZEB_INDEX_DIR_BLOCK &d = (*blocks)[i];
    d = {.number = bytes::get_u32_be(b), .count = bytes::get_u32_be(b + 12)};
    if (b[4]) return refuse("a block was saved dirty");
    if (d.count > *epb) return refuse("a block holds more entries than a block can");
    if (d.number == 0 || d.number > tag.itemCount + 1 || seen[d.number]++)
      return refuse("a block number is out of range or repeated");
    if (d.count == 0 && tag.itemCount > 1) return refuse("an empty block among others");
    sum += d.count;
  }
  if (sum != total) return refuse("the entry count does not add up");
  return true;
}

// ---- changes --------------------------------------------------------------------------------

s32 _ZEB_IDX_INSERT(ZEB_INDEX *x, u8 *record, u32 n, bool onlyIfPresent) {
  if (!x || !record) return 0;
  if (onlyIfPresent && !present(x, record)) return 1;
  s32 result = 1;
  if ((x->field.flags & kZEB_FIELD_UNIQUE) && has_key(x, key_of_record(x, record))) {
    if (!_ZEB_IDX_MAKE_FIELD_UNIQUE(x, record)) return 0;
    result = 2;
  }
  u32 bi = 0, pos = 0;
  if (!find_place(x, key_of_record(x, record), n, &bi, &pos)) {
    ZEB_LOG("Insertion point not found", nullptr, zeb_get_u32(record + kZEB_HEAD_ID), -1, kZEB_LOG_INDEX, x);
    return 0;
  }
  return insert_at(x, record, n, bi, pos) ? result : 0;
}

bool _ZEB_IDX_DELETE(ZEB_INDEX *x, const u8 *record, u32 n, bool onlyIfPresent) {
  if (!x || !record) return false;
  if (onlyIfPresent && !present(x, record)) return true;
  u32 bi = 0, pos = 0;
  if (!find_exact(x, key_of_record(x, record), n, &bi, &pos)) return false;
  return delete_at(x, bi, pos);
}

namespace {

// Whether the record's entry, at (bi, pos), can take the new key where it stands: the new key
// sorts between its neighbours (for a unique field, differs from both, so no other entry has
// it). A modify that changes a key a little (a title's spelling) then costs one search
// instead of a removal, a uniqueness check and an insertion, each with its own search.
bool fits_in_place(ZEB_INDEX *x, u32 bi, u32 pos, const u8 *key, u32 n) {
  Block *b = blk(x, bi);
  const u8 *before = pos > 0 ? entry_at(x, b, pos - 1) : nullptr;
  if (pos == 0 && bi > 0 && !(before = last_of(x, bi - 1))) return false;
  const u8 *after = pos + 1 < b->count ? entry_at(x, b, pos + 1) : nullptr;
  // At a block's end the next entry lies in the next block, which may not be loaded.
  if (!after && bi + 1 < x->blockCount) return false;
  const bool unique = x->field.flags & kZEB_FIELD_UNIQUE;
  const auto above = [&](const u8 *e) { return unique ? cmp_keys(x, key, e, order_op(x)) > 0 : cmp_pair(x, key, n, e) > 0; };
  const auto below = [&](const u8 *e) { return unique ? cmp_keys(x, key, e, order_op(x)) < 0 : cmp_pair(x, key, n, e) < 0; };
  return (!before || above(before)) && (!after || below(after));
}

}  // namespace

s32 _ZEB_IDX_MODIFY(ZEB_INDEX *x, const u8 *oldRecord, u8 *newRecord, u32 n, bool noUniqueFix, bool onlyIfPresent) {
  if (!x || !oldRecord || !newRecord) return 0;
  const bool wasThere = !onlyIfPresent || present(x, oldRecord);
  const bool isThere = !onlyIfPresent || present(x, newRecord);
  if (wasThere == isThere &&
      (!isThere || cmp_keys(x, key_of_record(x, oldRecord), key_of_record(x, newRecord), order_op(x)) == 0)) {
    // Keys that sort as equal may still differ (case): the entry takes the new bytes in place.
    u32 bi = 0, pos = 0;
    if (isThere && std::memcmp(key_of_record(x, oldRecord), key_of_record(x, newRecord), key_size(x)) &&
        find_exact(x, key_of_record(x, oldRecord), n, &bi, &pos)) {
      Block *b = blk(x, bi);
      std::memcpy(entry_at(x, b, pos), key_of_record(x, newRecord), key_size(x));
      renew_last(x, b);
      mark_dirty(x, b);
    }
    return 1;
  }
  u32 bi = 0, pos = 0;
  const bool found = wasThere && find_exact(x, key_of_record(x, oldRecord), n, &bi, &pos);
  if (found && isThere && fits_in_place(x, bi, pos, key_of_record(x, newRecord), n)) {
    Block *b = blk(x, bi);
    std::memcpy(entry_at(x, b, pos), key_of_record(x, newRecord), key_size(x));
    if (pos + 1 == b->count) renew_last(x, b);
    mark_dirty(x, b);
    return 1;
  }
  s32 result = 1;
  if ((x->field.flags & kZEB_FIELD_UNIQUE) && isThere && has_key(x, key_of_record(x, newRecord))) {
    if (noUniqueFix || !_ZEB_IDX_MAKE_FIELD_UNIQUE(x, newRecord)) {
      ZEB_LOG("Unique Violation (Re-Inserted old record)", nullptr, zeb_get_u32(oldRecord + kZEB_HEAD_ID), -1,
              kZEB_LOG_INDEX, x);
      return 0;
    }
    result = 2;
  }
  // The uniqueness check only searched: the old entry is still where it was found.
  if (wasThere && !(found && delete_at(x, bi, pos)))
    ZEB_LOG("Index Modify: old record not found in index", nullptr, 0, 0, kZEB_LOG_INDEX, x);
  if (!isThere) return result;
  const s32 inserted = _ZEB_IDX_INSERT(x, newRecord, n, false);
  return inserted == 0 ? 0 : std::max(result, inserted);
}

bool _ZEB_IDX_MODIFY_RECNUM_WITH_RECORD(ZEB_INDEX *x, u8 *record, u32 oldNumber, u32 newNumber, bool onlyIfPresent) {
  if (!x || !record) return false;
  if (onlyIfPresent && !present(x, record)) return true;
  u32 bi = 0, pos = 0;
  if (!find_exact(x, key_of_record(x, record), oldNumber, &bi, &pos) || !delete_at(x, bi, pos)) return false;
  if (!find_place(x, key_of_record(x, record), newNumber, &bi, &pos)) return false;
  return insert_at(x, record, newNumber, bi, pos);
}

void _ZEB_IDX_READ_AHEAD_DUE(ZEB_INDEX *x) {
  if (!x || !x->readAheadDue) return;
  x->readAheadDue = 0;
  u32 number = 0;
  // Setting the read up would hold up the job's caller (1.4 ms for the two small indexes
  // of 10^5 records, a third of a reopen and its first query).
  if (const u64 end = used_end(x, &number)) read_ahead_whole(x, end);
}

// Cold lookups by record id one after the other end in blocks all over the record-id index,
// each read on its own after the search's probes, so at a million records the first few
// hundred lookups wait two or three times each. Once such a lookup has been answered, an index
// of up to this size is asked for whole from the advice thread (its own reads went first):
// the lookups after it wait for that one stretch, then for their records only. Advice only.
namespace {

constexpr u64 kIdLookupsReadAheadBytes = 64u << 20;

void read_ahead_for_id_lookups(ZEB_INDEX *x) {
  if (x->memoryOnly || !x->table || x->readAhead || x->damaged || x->field.id != kZEB_FIELD_ID_RECORD) return;
  read_ahead_at_most(x, kIdLookupsReadAheadBytes);
}

}  // namespace

// An index at most this share of the record file is read with it by a query that reads every
// record: 9.7 MB of group index beside 366 MB of records at a million rows.
constexpr u64 kBesideRecordsShare = 16;

void zeb_idx_read_ahead_beside_records(ZEB_INDEX *x, u64 recordBytes) {
  if (!x || x->memoryOnly || !x->table || x->readAhead || x->damaged) return;
  read_ahead_at_most(x, recordBytes / kBesideRecordsShare);
}

void _ZEB_IDX_WILL_NEED(ZEB_INDEX *x, const u8 *records, u64 count, u32 recordSize) {
  if (!x || !records || x->memoryOnly || !x->table || x->blockCount == 0) return;
  std::vector<u8> wanted(x->blockCount, 0);
  for (u64 i = 0; i < count; ++i) {
    const u8 *r = records + i * recordSize;
    if (!present(x, r)) continue;
    u32 b = 0;
    if (!find_block(x, key_of_record(x, r), 0, &b)) return;
    wanted[std::min(b, x->blockCount - 1)] = 1;
  }
  for (u32 i = 0; i < x->blockCount; ++i) {
    const ZEB_INDEX_DIR_BLOCK b = zeb_idx_block_place(x, i);
    if (!wanted[i] || (x->blocks[i] && x->blocks[i]->entries) || b.count == 0 || !open_data(x)) continue;
    ZEB_FILE().will_need(x->dataFile, slot_of(x, b.number), u64(b.count) * x->entrySize);
  }
}

bool _ZEB_IDX_MAKE_FIELD_UNIQUE(ZEB_INDEX *x, u8 *record) { return x && record && make_unique(x, record); }

// ---- walks and finds --------------------------------------------------------------------------

namespace {

// A damaged index rebuilt from the records; false when it is not (the reindex job fills its
// indexes itself, or the records cannot be read, which is not tried again before a mount).
// Only where the record file holds what the index should: between a job's record writes.
bool mend(ZEB_INDEX *x) {
  if (x->damaged != 1) return x->damaged == 0;
  if (x->rebuilding || !x->table) return false;
  if (_ZEB_IDX_REBUILD(x)) {
    ZEB_LOG("Index rebuilt from the records", nullptr, 0, 0, kZEB_LOG_INDEX, x);
    return true;
  }
  x->damaged = 2;  // part built: it answers nothing either
  return false;
}

// A lookup that starts anew: on a damaged index it is asked again once the index is rebuilt.
template <typename Ask>
auto answered(ZEB_INDEX *x, Ask ask) -> decltype(ask()) {
  if (!mend(x)) return {};
  auto r = ask();
  if (x->damaged && mend(x)) r = ask();
  return r;
}

void report(ZEB_INDEX *x, u32 bi, u32 pos, u32 *recordId, u32 *recordNumber) {
  const u8 *e = entry(x, bi, pos);
  const u32 n = recnum_of(x, e);
  if (recordNumber) *recordNumber = n;
  if (!recordId) return;
  u8 head[kZEB_RECORD_HEAD_SIZE];
  if (x->field.id == kZEB_FIELD_ID_RECORD && x->field.offset == 0)
    *recordId = zeb_get_u32(e);
  else if (x->table && _ZEB_DISK_LOAD_RECORD_HEAD(x->table, n, head, nullptr))
    *recordId = zeb_get_u32(head + kZEB_HEAD_ID);
  else
    *recordId = kZEB_NO_RECORD;
}

// Every entry from (block, pos) on while keep answers true.
template <typename Keep>
void collect(ZEB_INDEX *x, u32 bi, u32 pos, std::vector<u32> *out, Keep keep) {
  while (settle(x, &bi, &pos)) {
    const u8 *e = entry(x, bi, pos);
    const s32 k = keep(e);
    if (k < 0) return;
    if (k > 0) out->push_back(recnum_of(x, e));
    ++pos;
  }
}

// Every entry from (bi, pos) up to, not including, (endBlock, endPos), or to the end for an
// endBlock past the last: a stretch whose ends were found by search, with no comparison per
// entry.
void collect_span(ZEB_INDEX *x, u32 bi, u32 pos, u32 endBlock, u32 endPos, std::vector<u32> *out) {
  if (x->blockCount == 0) return;
  if (endBlock >= x->blockCount) {
    endBlock = x->blockCount;
    endPos = 0;
  }
  auto from = [&](u32 i) { return i == bi ? std::min(pos, blk(x, i)->count) : 0; };
  auto to = [&](u32 i) { return i == endBlock ? std::min(endPos, blk(x, i)->count) : blk(x, i)->count; };
  const u32 last = std::min(endBlock, x->blockCount - 1);
  if (bi > last) return;
  size_t n = 0;
  u32 loads = 0;
  for (u32 i = bi; i <= last; ++i) {
    n += to(i) > from(i) ? to(i) - from(i) : 0;
    loads += to(i) > from(i) && !blk(x, i)->entries;
  }
  out->reserve(out->size() + n);
  // The blocks of a stretch still to be read are read one after the other: asked for
  // together, the disk serves them in one go.
  if (loads > 1 && !x->memoryOnly && !x->readAhead) will_need_near(x, bi, last, true);
  for (u32 i = bi; i <= last; ++i) {
    if (from(i) >= to(i)) continue;
    if (!prepare(x, i)) return;
    Block *b = blk(x, i);
    // Filled through a pointer with the stride held locally: stores through the vector would
    // make every entry read the index's sizes again.
    const u32 k0 = from(i), k1 = to(i);
    const size_t stride = x->entrySize, at = out->size();
    out->resize(at + (k1 - k0));
    const u8 *e = entry_at(x, b, k0) + key_size(x);
    u32 *put = out->data() + at;
    for (u32 k = k0; k < k1; ++k, e += stride) *put++ = zeb_get_u32(e);
  }
}

}  // namespace

bool ZEB_IDX_WALK_FIRST(ZEB_INDEX *x, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber) {
  if (!x) return false;
  return answered(x, [&] {
    *block = 0;
    *position = 0;
    if (!settle(x, block, position)) return false;
    report(x, *block, *position, recordId, recordNumber);
    return true;
  });
}

bool ZEB_IDX_WALK_FORWARD(ZEB_INDEX *x, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber) {
  if (!x || *block >= x->blockCount) return false;
  ++*position;
  if (!settle(x, block, position)) return false;
  report(x, *block, *position, recordId, recordNumber);
  return true;
}

bool ZEB_IDX_WALK_BACKWARD(ZEB_INDEX *x, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber) {
  if (!x || *block >= x->blockCount) return false;
  while (*position == 0) {
    if (*block == 0) return false;
    --*block;
    *position = blk(x, *block)->count;
  }
  --*position;
  if (!prepare(x, *block)) return false;
  report(x, *block, *position, recordId, recordNumber);
  return true;
}

bool ZEB_IDX_WALK_START(ZEB_INDEX *x, const u8 *key, u32 *block, u32 *position, u32 *recordId, u32 *recordNumber,
                        bool useRecordNumber) {
  if (!x || !key) return false;
  const u32 n = useRecordNumber && recordNumber ? *recordNumber : 0;
  return answered(x, [&] {
    if (recordId) *recordId = kZEB_NO_RECORD;
    if (recordNumber) *recordNumber = kZEB_NO_RECORD;
    if (!find_place(x, key, n, block, position)) return false;
    u32 b = *block, p = *position;
    if (settle(x, &b, &p) && cmp_keys(x, key, entry(x, b, p), order_op(x)) == 0) report(x, b, p, recordId, recordNumber);
    return true;
  });
}

bool ZEB_IDX_FIND_FIRST_BY_KEY(ZEB_INDEX *x, const u8 *key, u32 *block, u32 *position) {
  return x && key && answered(x, [&] { return first_by_key(x, key, block, position); });
}

bool ZEB_IDX_FIND_NEXT_BY_KEY(ZEB_INDEX *x, const u8 *key, u32 *block, u32 *position) {
  if (!x || !key) return false;
  ++*position;
  if (!settle(x, block, position)) return false;
  return cmp_keys(x, key, entry(x, *block, *position), order_op(x)) == 0;
}

bool _ZEB_IDX_FIND_WITH_RECORD(ZEB_INDEX *x, const u8 *record, u32 n, u32 *block, u32 *position) {
  return x && record && find_exact(x, key_of_record(x, record), n, block, position);
}

u32 _ZEB_IDX_FIND_RECNUM_BY_INDEX(ZEB_INDEX *x, u32 block, u32 position) {
  if (!x || position == kZEB_NO_RECORD || block >= x->blockCount || !prepare(x, block) ||
      position >= blk(x, block)->count)
    return kZEB_NO_RECORD;
  return recnum_of(x, entry(x, block, position));
}

u32 _ZEB_IDX_FIND_RECNUM_BY_ID(ZEB_INDEX *x, u32 recordId) {
  if (!x || !x->table || !x->table->indexes) return kZEB_NO_RECORD;
  ZEB_INDEX *ids = x->table->indexes;
  u8 key[kZEB_RECORD_HEAD_SIZE] = {};
  zeb_put_u32(key, recordId);
  return answered(ids, [&] {
    u32 b = 0, p = 0;
    return first_by_key(ids, key, &b, &p) ? recnum_of(ids, entry(ids, b, p)) : kZEB_NO_RECORD;
  });
}

std::vector<u8> ZEB_IDX_GET_ALL_DATA(ZEB_INDEX *x) {
  if (!x) return {};
  return answered(x, [x] {
    std::vector<u8> out;
    for (u32 i = 0; i < x->blockCount; ++i) {
      if (!prepare(x, i)) return std::vector<u8>{};
      Block *b = blk(x, i);
      for (u32 k = 0; k < b->count; ++k) {
        const u8 *e = entry_at(x, b, k);
        out.insert(out.end(), e, e + key_size(x));
      }
    }
    return out;
  });
}

std::vector<u32> ZEB_IDX_GET_ALL_RECNUMS(ZEB_INDEX *x) {
  if (!x) return {};
  return answered(x, [x] {
    std::vector<u32> out;
    collect_span(x, 0, 0, x->blockCount, 0, &out);
    // An index in record-number order (the ids') needs no sort.
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
    return out;
  });
}

namespace {

std::vector<u32> find_records(ZEB_INDEX *x, const u8 *key, s16 op) {
  std::vector<u32> out;
  auto minus = [](std::vector<u32> all, std::vector<u32> less) {
    if (!std::is_sorted(less.begin(), less.end())) std::sort(less.begin(), less.end());
    std::vector<u32> r;
    std::set_difference(all.begin(), all.end(), less.begin(), less.end(), std::back_inserter(r));
    return r;
  };
  u32 b = 0, p = 0, eb = 0, ep = 0;
  switch (op) {
    case kZEB_QOP_EQUAL:
      if (key && find_place(x, key, 0, &b, &p) && find_place(x, key, kZEB_NO_RECORD, &eb, &ep))
        collect_span(x, b, p, eb, ep, &out);
      break;
    case kZEB_QOP_NOT_EQUAL:
      return minus(ZEB_IDX_GET_ALL_RECNUMS(x), ZEB_IDX_FIND_RECORDS(x, key, kZEB_QOP_EQUAL));
    case kZEB_QOP_LESS:
      if (key && find_place(x, key, 0, &eb, &ep)) collect_span(x, 0, 0, eb, ep, &out);
      break;
    case kZEB_QOP_LESS_EQUAL:
      if (key && find_place(x, key, kZEB_NO_RECORD, &eb, &ep)) collect_span(x, 0, 0, eb, ep, &out);
      break;
    case kZEB_QOP_GREATER:
      if (key && find_place(x, key, kZEB_NO_RECORD, &b, &p)) collect_span(x, b, p, x->blockCount, 0, &out);
      break;
    case kZEB_QOP_GREATER_EQUAL:
      if (key && find_place(x, key, 0, &b, &p)) collect_span(x, b, p, x->blockCount, 0, &out);
      break;
    case kZEB_QOP_BEGINS:
      if (key && find_place(x, key, 0, &b, &p))
        collect(x, b, p, &out, [&](const u8 *e) { return cmp_keys(x, e, key, kZEB_QOP_BEGINS) == 0 ? 1 : -1; });
      break;
    case kZEB_QOP_CONTAINS:
    case kZEB_QOP_ENDS:
      if (key) collect(x, 0, 0, &out, [&](const u8 *e) { return cmp_keys(x, e, key, op) == 0 ? 1 : 0; });
      break;
    case kZEB_QOP_NOT_CONTAINS:
      if (key)
        collect(x, 0, 0, &out, [&](const u8 *e) { return cmp_keys(x, e, key, kZEB_QOP_CONTAINS) != 0 ? 1 : 0; });
      break;
    case kZEB_QOP_ABSENT:
      if (x->table && x->table->indexes) return minus(ZEB_IDX_GET_ALL_RECNUMS(x->table->indexes), ZEB_IDX_GET_ALL_RECNUMS(x));
      break;
    case kZEB_QOP_PRESENT:
      return ZEB_IDX_GET_ALL_RECNUMS(x);
    default:
      break;
  }
  return out;
}

}  // namespace

std::vector<u32> ZEB_IDX_FIND_RECORDS(ZEB_INDEX *x, const u8 *key, s16 op) {
  if (!x) return {};
  const u32 loads = x->blockLoads;
  std::vector<u32> found = answered(x, [&] { return find_records(x, key, op); });
  if (op == kZEB_QOP_EQUAL && x->blockLoads != loads) read_ahead_for_id_lookups(x);
  return found;
}

std::vector<u32> ZEB_IDX_FIND_RECORDS_BY_RANGE(ZEB_INDEX *x, const u8 *lower, const u8 *upper) {
  if (!x || !lower || !upper) return {};
  return answered(x, [&] {
    std::vector<u32> out;
    u32 b = 0, p = 0, eb = 0, ep = 0;
    if (find_place(x, lower, 0, &b, &p) && find_place(x, upper, kZEB_NO_RECORD, &eb, &ep))
      collect_span(x, b, p, eb, ep, &out);
    return out;
  });
}

// ---- idle -------------------------------------------------------------------------------------

void _ZEB_IDX_IDLE(ZEB_INDEX *x) {
  if (!x || !QX_TIMER_EXPIRED(x->idleTimer)) return;
  QX_TIMER_MARK(x->idleTimer, kIdleTicks, 0);
  // Between job steps the record file holds what the index should.
  mend(x);
  const bool canWrite = writable(x) && !x->memoryOnly;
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
    if (!canWrite) {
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
  // Held-back records would make a saved index describe a file that lacks them.
  const bool recordsPending = x->table && (x->table->flushPending || x->table->freeListRelisting);
  if (!anyDirty && canWrite && !recordsPending && (x->directoryDirty || !x->loaded)) _ZEB_IDX_SAVE(x);
  if (x->dataFile && QX_TIMER_EXPIRED(x->closeTimer)) ZEB_FILE().close(&x->dataFile);
}
