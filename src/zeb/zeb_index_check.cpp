// Indexes: the repair check of blocks read from the data file, and the rebuild it calls for.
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

}  // namespace zeb_idx
