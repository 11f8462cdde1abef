// The repair check of an index, for the index's own pieces (zeb_index*.cpp) only.
//
// Model: a mount reads no entry; each block's last entry and entries are checked when first
// read against what is in memory on either side (fits_between), and the directory's blocks
// against the data file's length. A block out of order marks the index damaged: it answers
// nothing (no partial answers from a damaged file) until mend rebuilds it from the records,
// which only a lookup that starts anew or the idle pass asks for, never a change (inside a
// write the record file may already hold what the index does not yet).
//
// Errors: each finding is logged ("Index file corrupt") with the block's number.
//
// Threads: main thread only.
#pragma once

#include "zeb_index_blocks.h"

namespace zeb_idx {

// The block's last entry is in memory: read on its own, set by a change, or its entries loaded.
bool has_last(const Block *b);
// Whether entries from `first` to `last` may stand in block i.
bool fits_between(ZEB_INDEX *x, u32 i, const u8 *first, const u8 *last);
// A block found out of order: logged, the index damaged and its directory gone.
void set_damaged(ZEB_INDEX *x, u32 number);
// Block i's last entry, read and checked on first use; null when it cannot be read or is out
// of order.
const u8 *last_of(ZEB_INDEX *x, u32 i);
// The last entries around block i are in memory and checked.
bool neighbours_known(ZEB_INDEX *x, u32 i);
// Entries just read for block i end on its known last entry and lie between its neighbours'.
bool loaded_in_order(ZEB_INDEX *x, u32 i);
// The directory's blocks lie within the data file.
bool check_data_file(ZEB_INDEX *x);
// A damaged index rebuilt from the records; false when it is not.
bool mend(ZEB_INDEX *x);

// A lookup that starts anew: on a damaged index it is asked again once the index is rebuilt.
template <typename Ask>
auto answered(ZEB_INDEX *x, Ask ask) -> decltype(ask()) {
  if (!mend(x)) return {};
  auto r = ask();
  if (x->damaged && mend(x)) r = ask();
  return r;
}

}  // namespace zeb_idx
