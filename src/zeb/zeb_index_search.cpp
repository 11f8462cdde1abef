// Indexes: search, walks and finds.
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

namespace zeb_idx {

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

// Asks for blocks lo..hi and the last entries of the neighbours a load checks (two before, one
// after; of those only the page that holds it: a cold lookup by id otherwise read four blocks
// for the one it ends in): always when `cold`, else only when one of them is unread.
void will_need_near(ZEB_INDEX *x, u32 lo, u32 hi, bool cold) {
  const u32 first = lo >= 2 ? lo - 2 : 0, last = std::min(hi + 1, x->blockCount - 1);
  hi = std::min(hi, x->blockCount - 1);
  u32 low = UINT32_MAX, high = 0;
  for (u32 k = first; k <= last; ++k) {
    const Block *b = blk(x, k);
    if (!b->count) continue;
    cold = cold || unread(b);
    if (k < lo || k > hi) continue;
    low = std::min(low, b->number);
    high = std::max(high, b->number);
  }
  if (!cold || !open_data(x)) return;
  if (low <= high && high - low > hi - lo + 2)
    will_need_scattered(x, lo, hi);
  else if (low <= high)
    ZEB_FILE().will_need(x->dataFile, slot_of(x, low), slot_of(x, high - low + 1));
  for (u32 k = first; k <= last; ++k) {
    const Block *b = blk(x, k);
    if ((k < lo || k > hi) && unread(b))
      ZEB_FILE().will_need(x->dataFile, slot_of(x, b->number) + u64(b->count - 1) * x->entrySize, x->entrySize);
  }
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
  // A record file asked for whole needs no word about one of its records.
  if (!x->table || x->table->recordReadAhead == 2 || x->field.id != kZEB_FIELD_ID_RECORD || x->field.offset != 0 ||
      below >= above || above >= x->blockCount || x->entrySize > kMaxGuidedEntry)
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

// Whether the pair lies in the block the last search ended in, by the last entries of that
// block and the one before, both known: changes and lookups made in key order (a run of ids
// deleted, a pack's moves) end in the same block again and again.
bool in_last_block(ZEB_INDEX *x, const u8 *key, u32 n) {
  const u32 i = x->lastBlock;
  if (i >= x->blockCount) return false;
  const Block *b = x->blocks[i];
  if (!b || !b->entries || !b->lastKnown || (b->count && cmp_pair(x, key, n, b->last) > 0)) return false;
  if (i == 0) return true;
  const Block *before = x->blocks[i - 1];
  return before && before->count && before->lastKnown && cmp_pair(x, key, n, before->last) > 0;
}

// The first block whose last entry is not below the pair (blockCount when there is none), in
// *at; false when a last entry cannot be read.
bool find_block(ZEB_INDEX *x, const u8 *key, u32 n, u32 *at) {
  if (in_last_block(x, key, n)) {
    *at = x->lastBlock;
    return true;
  }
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
  x->lastBlock = lo;
  return true;
}

// The first entry not below the pair: its block and position (the end of the last block
// when every entry is below).
bool find_place(ZEB_INDEX *x, const u8 *key, u32 n, u32 *block, u32 *pos) {
  if (x->blockCount == 0) return false;
  u32 i = 0;
  if (!find_block(x, key, n, &i)) return false;
  // Past the last entries as read, the last block may hold more once it takes its share.
  if (i == x->blockCount && pending_at(x, i - 1)) i = x->blockCount - 1;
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

bool find_exact(ZEB_INDEX *x, const u8 *key, u32 n, u32 *bi, u32 *pos) {
  if (!find_place(x, key, n, bi, pos) || !settle(x, bi, pos)) return false;
  const u8 *e = entry(x, *bi, *pos);
  return recnum_of(x, e) == n && cmp_keys(x, key, e, order_op(x)) == 0;
}

}  // namespace zeb_idx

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
    if (!wanted[i] || (x->blocks[i] && x->blocks[i]->entries)) continue;
    const ZEB_INDEX_DIR_BLOCK b = zeb_idx_block_place(x, i);
    if (b.count == 0 || !open_data(x)) continue;
    ZEB_FILE().will_need(x->dataFile, slot_of(x, b.number), u64(b.count) * x->entrySize);
  }
}

// ---- walks and finds --------------------------------------------------------------------------

namespace {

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
    // Loaded first: a block's count may change as it loads (changes kept aside by a mount).
    if (!prepare(x, *block)) return false;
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

