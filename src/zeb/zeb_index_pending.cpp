// Indexes: the changes a mount finds in the index log, kept aside and applied to each block
// when it is first loaded.
//
// A mount after a crash used to apply them at once, and a hundred changed records touch about
// a hundred blocks of each index, read from all over its data file, before the first lookup
// that needs two or three of them. Kept aside, they are sorted in index order and each is
// placed in its block by the copies of the blocks' last entries the directory holds (reading
// a last entry only where a copy cut short cannot tell). As the block read from the file still
// ends on that last entry, the blocks' last entries go on placing searches as before: every
// entry a block holds once its share is in lies between the last entries of the blocks on
// either side. Only the last block can end higher (entries past every last entry go there), so
// a search past it loads it first.
//
// A block that takes its share is marked dirty (the log still names every change), and may
// hold more than entries per block until the next change or save, which first applies what is
// left and splits such blocks. A share that does not fit (an entry out of the block's range,
// which only a damaged directory gives, a block left empty, or a unique key met twice) marks
// the index to be rebuilt from the records, as a damaged block does.
#include "zeb_index.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qx_timer.h"
#include "zeb_common.h"
#include "zeb_search.h"
#include "zeb_index_blocks.h"
#include "zeb_index_check.h"
#include "zeb_index_directory.h"
#include "zeb_index_search.h"

struct ZEB_INDEX_PENDING {
  std::vector<u8> entries;  // entry size each, in index order
  std::vector<u8> coming;   // per entry: 1 goes in, 0 leaves
  std::vector<u32> first;   // per block and one past the last: its first entry here
  std::vector<u8> open;     // per block: its share not applied yet
  u32 openBlocks = 0;
  s64 delta = 0;            // what the shares not applied add to the entry count
};

using namespace zeb_idx;

namespace {

// The index answers nothing until it is rebuilt from the records (as for a damaged block).
void refuse(ZEB_INDEX *x, u32 number, const char *why) {
  ZEB_LOG("Index rebuilt after a crash", why, number, -1, kZEB_LOG_INDEX, x);
  x->damaged = 1;
  _ZEB_IDX_FORGET_DIRECTORY(x);
  x->loaded = 0;
  drop_pending(x);
}

// The block the pair belongs to: the first whose last entry is not below it, the last block
// for a pair past them all. Reads last entries only where the copies cannot tell.
bool place_of(ZEB_INDEX *x, const u8 *entry, u32 *at) {
  const u32 n = recnum_of(x, entry);
  u32 from = 0, to = 0;
  if (!guided_range(x, entry, n, 0, x->blockCount, &from, &to)) return false;
  while (from < to) {
    const u32 mid = (from + to) / 2;
    const u8 *last = last_of(x, mid);
    if (!last) return false;
    if (cmp_pair(x, entry, n, last) > 0)
      from = mid + 1;
    else
      to = mid;
  }
  *at = std::min(from, x->blockCount - 1);
  return true;
}

bool same_key(const ZEB_INDEX *x, const u8 *a, const u8 *b) { return cmp_keys(x, a, b, order_op(x)) == 0; }

}  // namespace

namespace zeb_idx {

void drop_pending(ZEB_INDEX *x) {
  delete x->pending;
  x->pending = nullptr;
}

bool pending_at(const ZEB_INDEX *x, u32 i) {
  const ZEB_INDEX_PENDING *p = x->pending;
  return p && i < p->open.size() && p->open[i];
}

s64 pending_delta(const ZEB_INDEX *x) { return x->pending ? x->pending->delta : 0; }

bool fold_block(ZEB_INDEX *x, u32 i) {
  ZEB_INDEX_PENDING *p = x->pending;
  if (!pending_at(x, i)) return true;
  p->open[i] = 0;
  --p->openBlocks;
  Block *b = blk(x, i);
  const u32 size = x->entrySize, lo = p->first[i], hi = p->first[i + 1];
  const bool lastBlock = i + 1 == x->blockCount;
  const u8 *before = i > 0 && has_last(blk(x, i - 1)) ? blk(x, i - 1)->last : nullptr;
  s64 assumed = 0;
  for (u32 k = lo; k < hi; ++k) {
    const u8 *e = &p->entries[size_t(k) * size];
    assumed += p->coming[k] ? 1 : -1;
    if ((!lastBlock && cmp_entries(x, e, b->last) > 0) || (before && cmp_entries(x, e, before) <= 0)) {
      refuse(x, b->number, "a logged entry lies outside its block");
      return false;
    }
  }
  p->delta -= assumed;
  // The block's entries and its share merged: leaving ones first, so that a key whose bytes
  // changed but not its order (case) leaves and comes back with the new bytes.
  std::vector<u8> merged;
  merged.reserve(size_t(b->count + (hi - lo)) * size);
  std::vector<u32> came;  // where each entry that came in stands
  const bool unique = x->field.flags & kZEB_FIELD_UNIQUE;
  u32 j = 0;
  const auto keep = [&](const u8 *e) { merged.insert(merged.end(), e, e + size); };
  for (u32 k = lo; k <= hi; ++k) {
    const u8 *e = k < hi ? &p->entries[size_t(k) * size] : nullptr;
    while (j < b->count && (!e || cmp_entries(x, entry_at(x, b, j), e) < 0)) keep(entry_at(x, b, j++));
    if (!e) break;
    const bool there = j < b->count && cmp_entries(x, entry_at(x, b, j), e) == 0;
    if (!p->coming[k]) {
      if (there) ++j;  // leaves
    } else if (!there) {
      came.push_back(u32(merged.size() / size));
      keep(e);
    }
  }
  const u32 count = u32(merged.size() / size);
  if (count == 0) {
    refuse(x, b->number, "a block would be left empty");
    return false;
  }
  if (unique) {
    // A key that came in beside another record's entry of the same key: the records clash.
    // Past the block's end the next block can hold the key only where the block's own last
    // entry had it.
    for (const u32 at : came) {
      const u8 *e = &merged[size_t(at) * size];
      const bool clash = (at > 0 && same_key(x, e, e - size)) || (at + 1 < count && same_key(x, e, e + size)) ||
                         (at == 0 && before && same_key(x, e, before)) ||
                         (at + 1 == count && !lastBlock && same_key(x, e, b->last));
      if (clash) {
        refuse(x, b->number, "two records share a unique key");
        return false;
      }
    }
  }
  if (count > x->entriesPerBlock) {
    u8 *grown = new_bytes(count * size, count * size);
    if (!grown) {
      refuse(x, b->number, "no memory for the block");
      return false;
    }
    MEM_DISPOSE_PTR(&b->entries);
    b->entries = grown;
    x->oversized = 1;
  }
  std::memcpy(b->entries, merged.data(), merged.size());
  x->entryCount += count;
  x->entryCount -= b->count;
  b->count = count;
  renew_last(x, b);
  // Written by the next save of every index, which restarts the log that names the change.
  make_timers(b);
  if (!b->dirty) {
    b->dirty = 1;
    QX_TIMER_MARK(b->saveTimer, 0, s32(x->saveDelay));
  }
  x->directoryDirty = 1;
  if (p->openBlocks == 0) drop_pending(x);
  return true;
}

}  // namespace zeb_idx

bool zeb_idx_defer_changes(ZEB_INDEX *x, const std::vector<u8> &leaving, const std::vector<u8> &coming) {
  if (!x || x->pending || !x->loaded || x->damaged || x->memoryOnly || x->blockCount == 0 ||
      x->entrySize > kMaxGuidedEntry)
    return false;
  if (leaving.empty() && coming.empty()) return true;
  // Every block's place is asked below: a large directory is read in one go, not by stretches.
  if (!read_all_stored(x)) return false;
  const u32 size = x->entrySize;
  struct Change {
    const u8 *entry;
    bool comes;
  };
  std::vector<Change> all;
  all.reserve((leaving.size() + coming.size()) / size);
  for (size_t at = 0; at + size <= leaving.size(); at += size) all.push_back({&leaving[at], false});
  for (size_t at = 0; at + size <= coming.size(); at += size) all.push_back({&coming[at], true});
  std::sort(all.begin(), all.end(), [x](const Change &a, const Change &b) {
    const s32 c = cmp_entries(x, a.entry, b.entry);
    return c ? c < 0 : a.comes < b.comes;
  });
  auto *p = new ZEB_INDEX_PENDING;
  p->first.assign(size_t(x->blockCount) + 1, 0);
  p->open.assign(x->blockCount, 0);
  std::vector<u32> places;
  bool ok = true;
  for (size_t k = 0; ok && k < all.size(); ++k) {
    // An entry that leaves and comes back byte for byte changes nothing.
    if (!all[k].comes && k + 1 < all.size() && all[k + 1].comes && !std::memcmp(all[k].entry, all[k + 1].entry, size)) {
      ++k;
      continue;
    }
    u32 at = 0;
    ok = place_of(x, all[k].entry, &at) && (places.empty() || at >= places.back());
    if (!ok) break;
    places.push_back(at);
    p->entries.insert(p->entries.end(), all[k].entry, all[k].entry + size);
    p->coming.push_back(all[k].comes ? 1 : 0);
    p->delta += all[k].comes ? 1 : -1;
  }
  // Per block: where its share starts, and whether it could leave the block empty.
  std::vector<s64> net(x->blockCount, 0);
  for (size_t k = 0; ok && k < places.size(); ++k) {
    ++p->first[places[k] + 1];
    net[places[k]] += p->coming[k] ? 1 : -1;
  }
  for (u32 i = 0; ok && i < x->blockCount; ++i) {
    p->open[i] = p->first[i + 1] ? 1 : 0;
    p->openBlocks += p->open[i];
    ok = !p->open[i] || s64(zeb_idx_block_place(x, i).count) + net[i] > 0;
    p->first[i + 1] += p->first[i];
  }
  if (!ok || x->damaged) {
    delete p;
    return false;
  }
  if (p->openBlocks == 0) {
    delete p;
    return true;
  }
  x->pending = p;
  return true;
}

namespace {

// Splits block i, grown past entries per block, into blocks of at most that many.
bool split_grown(ZEB_INDEX *x, u32 i) {
  while (blk(x, i)->count > x->entriesPerBlock) {
    Block *b = blk(x, i);
    const u32 keep = std::max<u32>(x->entriesPerBlock / 2, b->count - x->entriesPerBlock);
    b->pinned = 1;
    Block *next = new_block(x, i + 1);
    b = blk(x, i);
    b->pinned = 0;
    if (!next) return false;
    const u32 moved = b->count - keep;
    if (!(next->entries = new_bytes(block_bytes(x)))) {
      remove_block(x, i + 1);
      return false;
    }
    std::memcpy(next->entries, entry_at(x, b, keep), size_t(moved) * x->entrySize);
    next->count = moved;
    b->count = keep;
    renew_last(x, b);
    renew_last(x, next);
    mark_dirty(x, b);
    mark_dirty(x, next);
  }
  return true;
}

}  // namespace

bool zeb_idx_apply_pending(ZEB_INDEX *x) {
  if (!x) return false;
  for (u32 i = 0; x->pending && i < x->blockCount; ++i)
    if (pending_at(x, i) && !prepare(x, i)) return false;
  if (!x->oversized) return true;
  x->oversized = 0;
  for (u32 i = 0; i < x->blockCount; ++i)
    if (!split_grown(x, i)) {
      x->oversized = 1;
      return false;
    }
  return true;
}
