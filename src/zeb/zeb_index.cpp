// Indexes: creation, re-blocking, compaction and rebuild, and the changes that keep the
// blocks in order (insert, delete, modify, splits, shifts and merges).
//
// Map: the changes inside the blocks; creation and files; changes.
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
#include "zeb_index_check.h"
#include "zeb_index_directory.h"
#include "zeb_index_search.h"

using namespace zeb_idx;

namespace {

// What an index without a table takes.
constexpr u32 kFreeUnloadDelay = 20;
constexpr u32 kFreeSaveDelay = 10;
constexpr u32 kFreeBlockBytes = 16384;
constexpr u32 kNoFlushDelay = 10;  // a flush delay of 0 counts as this for indexes

// ---- the changes inside the blocks ---------------------------------------------------------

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
    // An index just loaded has nothing to save or unload: its first idle pass, which walks
    // every block (some 60,000 at 10^7 records), is not to hold up the mount's first query.
    QX_TIMER_MARK(x->idleTimer, kIdleTicks, 0);
  }
  return x;
}

ZEB_INDEX *_ZEB_IDX_CREATE(ZEB_TABLE *table, const ZEB_FIELD *field) {
  return _ZEB_IDX_CREATE_EXT(table, field, true, false);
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

void _ZEB_IDX_REMOVE(ZEB_INDEX *x) {
  if (!x) return;
  _ZEB_IDX_FORGET_DIRECTORY(x);
  start_empty(x);
}

void _ZEB_IDX_SET_MAX_BLOK_SIZE(ZEB_INDEX *x, u32 bytes) {
  if (!x || !x->entrySize) return;
  const u32 epb = std::max(kZEB_INDEX_MIN_ENTRIES, bytes / x->entrySize);
  if (epb == x->entriesPerBlock || !zeb_idx_apply_pending(x)) return;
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
  if (!x || !zeb_idx_apply_pending(x)) return;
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
  read_stored(x, i);
  return x->stored[i];
}

const ZEB_INDEX_BLOCK *zeb_idx_made_block(const ZEB_INDEX *x, u32 i) { return x->blocks[i]; }

u32 _ZEB_IDX_COUNT(const ZEB_INDEX *x) {
  if (!x) return 0;
  // The blocks of a large directory's stretches not read yet count as it counts them.
  s64 n = pending_delta(x) + s64(unread_entries(x));
  for (u32 i = 0; i < x->blockCount; ++i)
    if (stored_read(x, i)) n += zeb_idx_block_place(x, i).count;
  return u32(std::max<s64>(0, n));
}

namespace {

// A record of slot n whose id clashed in the record-id index, and was just entered under an
// id made unique: when it is, byte for byte, the record that an earlier slot holds under its
// id, it is a pack's copy beside the record it was moving, which a crash kept both of. Its
// entry then leaves the index and the slot is freed.
bool freed_second_copy(ZEB_INDEX *x, u8 *rec, u32 id, u32 n) {
  if (x->field.type != kZEB_TYPE_RECORD) return false;
  ZEB_TABLE *t = x->table;
  std::vector<u8> was(rec, rec + t->desc.recordSize), other(was.size());
  zeb_put_u32(&was[kZEB_HEAD_ID], id);
  u32 b = 0, p = 0;
  if (!ZEB_IDX_FIND_FIRST_BY_KEY(x, key_of_record(x, was.data()), &b, &p)) return false;
  const u32 first = _ZEB_IDX_FIND_RECNUM_BY_INDEX(x, b, p);
  if (first >= n || !_ZEB_DISK_LOAD_RECORD_TO_BUF(t, first, other.data()) || other != was) return false;
  // Freed first: a slot that cannot be freed keeps its record under the new id.
  if (!_ZEB_DISK_DEL_LOADED_RECORD(t, was.data(), n)) return false;
  _ZEB_IDX_DELETE(x, rec, n, false);
  ZEB_LOG("Second copy of a moved record freed", nullptr, id, 0, kZEB_LOG_INDEX, x);
  return true;
}

}  // namespace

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
    const u32 id = zeb_get_u32(rec + kZEB_HEAD_ID);
    const s32 a = _ZEB_IDX_INSERT(x, rec, n, true);
    ok = a != 0;
    // The record-id index is rebuilt first: the other indexes find the second copy freed.
    if (a == 2 && freed_second_copy(x, rec, id, n)) continue;
    if (a == 2) {
      // A clashing key was made unique in the index; the record takes it too, or index and file
      // would name it apart.
      ZEB_LOG("Record made unique", nullptr, zeb_get_u32(rec + kZEB_HEAD_ID), 0, kZEB_LOG_INDEX, x);
      u32 at = n;
      _ZEB_DISK_SAVE_RECORD(t, rec, &at, false);
    }
  }
  MEM_DISPOSE_PTR(&rec);
  if (!ok) ZEB_LOG("Index rebuild failed", nullptr, 0, -1, kZEB_LOG_INDEX, x);
  return ok;
}

// ---- changes --------------------------------------------------------------------------------

s32 _ZEB_IDX_INSERT(ZEB_INDEX *x, u8 *record, u32 n, bool onlyIfPresent) {
  if (!x || !record || !zeb_idx_apply_pending(x)) return 0;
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
  if (!x || !record || !zeb_idx_apply_pending(x)) return false;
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
  if (!x || !oldRecord || !newRecord || !zeb_idx_apply_pending(x)) return 0;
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
  if (!x || !record || !zeb_idx_apply_pending(x)) return false;
  if (onlyIfPresent && !present(x, record)) return true;
  u32 bi = 0, pos = 0;
  if (!find_exact(x, key_of_record(x, record), oldNumber, &bi, &pos)) return false;
  // The entry keeps its place where the new number sorts there too, as it always does for a
  // unique key: each record a pack moves then costs one search, not a removal and an insertion.
  if (fits_in_place(x, bi, pos, key_of_record(x, record), newNumber)) {
    Block *b = blk(x, bi);
    zeb_put_u32(entry_at(x, b, pos) + key_size(x), newNumber);
    if (pos + 1 == b->count) renew_last(x, b);
    mark_dirty(x, b);
    return true;
  }
  // A new place in the same block (a key shared by many records): the entries between shift by
  // one, instead of the block's tails twice, by a removal and an insertion.
  u32 nb = 0, np = 0;
  if (find_place(x, key_of_record(x, record), newNumber, &nb, &np) && nb == bi && prepare(x, bi)) {
    Block *b = blk(x, bi);
    const u32 size = x->entrySize;
    std::vector<u8> moved(entry_at(x, b, pos), entry_at(x, b, pos) + size);
    zeb_put_u32(moved.data() + key_size(x), newNumber);
    // The place was found with the old entry still there.
    const u32 to = np > pos ? np - 1 : np;
    if (to < pos) std::memmove(entry_at(x, b, to + 1), entry_at(x, b, to), size_t(pos - to) * size);
    if (to > pos) std::memmove(entry_at(x, b, pos), entry_at(x, b, pos + 1), size_t(to - pos) * size);
    std::memcpy(entry_at(x, b, to), moved.data(), size);
    if (to + 1 == b->count || pos + 1 == b->count) {
      renew_last(x, b);
      x->directoryDirty = 1;
    }
    mark_dirty(x, b);
    return true;
  }
  if (!delete_at(x, bi, pos)) return false;
  if (!find_place(x, key_of_record(x, record), newNumber, &bi, &pos)) return false;
  return insert_at(x, record, newNumber, bi, pos);
}

bool _ZEB_IDX_MAKE_FIELD_UNIQUE(ZEB_INDEX *x, u8 *record) { return x && record && make_unique(x, record); }

