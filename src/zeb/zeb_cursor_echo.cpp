// Echoes applied to a cursor: records another cursor inserted, modified or deleted reach the
// found set (and, when the cursor asks, the selection). The records come in the cursor's own
// layout and the machine's order.
#include <algorithm>
#include <cstring>

#include "zeb_cursor.h"
#include "zeb_query.h"

namespace {

// Brings a cursor's lists in line with records that were inserted, modified or deleted elsewhere.
// Each entry point first lets a cursor with raw echoes take the data through a hook, with its
// lists left alone; otherwise it edits the found set and, for deletes and modifications, the
// selection if the cursor's options ask for it. Hooks run in the middle of the loops and may
// dispose the cursor or change its lists, so the helpers compare the remembered cursor id after
// each record and answer false when the caller must stop.
u32 id_at(const std::vector<u8> &list, size_t size, u32 index) { return zeb_get_u32(list.data() + index * size); }

// Removes the listed records from one list; the messages per record and at the end.
bool remove_ids(ZEB_CURSOR *c, u8 sel, const std::vector<u32> &sorted) {
  const u32 id = c->cursorId;
  const size_t size = c->desc.recordSize;
  bool any = false;
  // Walks from the end, so that erasing a record moves only those already visited.
  for (u32 i = sel ? c->selectionCount : c->foundCount; i-- > 0;) {
    std::vector<u8> &list = sel ? c->selection : c->foundSet;
    if (size_t(i + 1) * size > list.size()) continue;
    const u32 rid = id_at(list, size, i);
    // Needs the ids in ascending order, which _ZEB_CURS_ECHO_DELETE sees to.
    if (!std::binary_search(sorted.begin(), sorted.end(), rid)) continue;
    list.erase(list.begin() + std::ptrdiff_t(i * size), list.begin() + std::ptrdiff_t((i + 1) * size));
    --(sel ? c->selectionCount : c->foundCount);
    any = true;
    // The message carries the record's id, not its index, as the record has already left the list.
    if (!sel) _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_RECORD_REMOVED, rid, 0);
    if (!_ZEB_CURS_EXISTS(c) || c->cursorId != id) return false;
    // The hook may have shortened the list. If i is 7 and only 3 records are left, i becomes 3 and
    // the next round looks at index 2.
    i = std::min(i, sel ? c->selectionCount : c->foundCount);
  }
  if (any) {
    _ZEB_CURS_CALL_HOOK(c, sel ? kZEB_CURS_SELECTION_CHANGED : kZEB_CURS_FOUND_SET_CHANGED,
                        sel ? c->selectionCount : c->foundCount, 0);
    _ZEB_CURS_CALL_HOOK(c, sel ? kZEB_CURS_SELECTION_DELETE_ECHO_DONE : kZEB_CURS_DELETE_ECHO_DONE, 0, 0);
  }
  return _ZEB_CURS_EXISTS(c) && c->cursorId == id;
}

// Overwrites the records of one list that the echo carries (records sorted by id).
bool replace_records(ZEB_CURSOR *c, u8 sel, const u8 *records, u32 count) {
  const u32 id = c->cursorId;
  const size_t size = c->desc.recordSize;
  std::vector<u8> old;
  // The buffer is used again for each record and freed on return, so a hook may read the old
  // record only during its own call.
  if (c->options & kZEB_CURS_OPT_OLD_RECORD) old.resize(size);
  bool any = false;
  // The count is read anew each round because a hook may have changed the list.
  for (u32 i = 0; i < (sel ? c->selectionCount : c->foundCount); ++i) {
    std::vector<u8> &list = sel ? c->selection : c->foundSet;
    if (size_t(i + 1) * size > list.size()) break;
    const u32 rid = id_at(list, size, i);
    const u8 *match = nullptr;
    // The first match wins, and the search does not depend on the order of the records.
    for (u32 k = 0; k < count && !match; ++k)
      if (zeb_get_u32(records + k * size) == rid) match = records + k * size;
    if (!match) continue;
    if (!old.empty()) std::memcpy(old.data(), list.data() + i * size, size);
    std::memcpy(list.data() + i * size, match, size);
    any = true;
    // Sent after the overwrite: the list already holds the new record, and the old one is
    // reachable only through the pointer, which is 0 for the selection or when the option is off.
    _ZEB_CURS_CALL_HOOK(c, sel ? kZEB_CURS_SELECTION_RECORD_CHANGED : kZEB_CURS_RECORD_CHANGED, i,
                        sel ? 0 : (old.empty() ? 0 : reinterpret_cast<uintptr_t>(old.data())));
    if (!_ZEB_CURS_EXISTS(c) || c->cursorId != id) return false;
  }
  if (any) _ZEB_CURS_CALL_HOOK(c, sel ? kZEB_CURS_SELECTION_MODIFY_ECHO_DONE : kZEB_CURS_MODIFY_ECHO_DONE, 0, 0);
  return _ZEB_CURS_EXISTS(c) && c->cursorId == id;
}

}  // namespace

void _ZEB_CURS_ECHO_DELETE(ZEB_CURSOR *cursor, const u32 *ids, u32 count, u8 flag) {
  if (!_ZEB_CURS_EXISTS(cursor) || !ids || !count) return;
  // A nonzero flag has the delete carried out here even for a cursor that takes raw echoes.
  if ((cursor->options & kZEB_CURS_OPT_RAW_ECHOES) && flag == 0) {
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_RAW_DELETE_ECHO, count, reinterpret_cast<uintptr_t>(ids));
    return;
  }
  // Sorted in a copy, since the caller's ids are read-only and the removal uses a binary search.
  std::vector<u32> sorted(ids, ids + count);
  std::sort(sorted.begin(), sorted.end());
  if (!remove_ids(cursor, 0, sorted)) return;
  if (cursor->options & kZEB_CURS_OPT_ECHO_SELECTION) remove_ids(cursor, 1, sorted);
}

void _ZEB_CURS_ECHO_INSERT(ZEB_CURSOR *cursor, const u8 *records, u32 count) {
  if (!_ZEB_CURS_EXISTS(cursor) || !records || !count) return;
  if (cursor->options & kZEB_CURS_OPT_RAW_ECHOES) {
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_RAW_INSERT_ECHO, count, reinterpret_cast<uintptr_t>(records));
    return;
  }
  // A cursor without a query asked for no records, so none are added to it.
  if (!cursor->query) return;
  const u32 id = cursor->cursorId;
  const size_t size = cursor->desc.recordSize;
  bool any = false;
  for (u32 k = 0; k < count; ++k) {
    const u8 *r = records + k * size;
    if ((zeb_get_u32(r + kZEB_HEAD_FLAGS) & kZEB_REC_UNIQUE_CLASH) && !(cursor->options & kZEB_CURS_OPT_SKIP_DUPLICATES)) continue;
    bool known = false;
    // Records added earlier in this loop are searched too, so an id that comes twice in one echo
    // is added once.
    for (u32 i = 0; i < cursor->foundCount && !known; ++i) known = id_at(cursor->foundSet, size, i) == zeb_get_u32(r);
    if (known || !ZEB_QUERY_RECORD_FITS(cursor->query, &cursor->desc, r)) continue;
    // Fits the bytes to the count first, so that the new record lands at its index: with 3 records
    // of 100 bytes it starts at byte 300.
    cursor->foundSet.resize(size_t(cursor->foundCount) * size);
    cursor->foundSet.insert(cursor->foundSet.end(), r, r + size);
    ++cursor->foundCount;
    any = true;
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_RECORD_ADDED, cursor->foundCount - 1, 0);
    if (!_ZEB_CURS_EXISTS(cursor) || cursor->cursorId != id) return;
  }
  // One closing message with the new total follows the message for each record, and is left out
  // when nothing was added.
  if (any) _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_RESULTS_ADDED, cursor->foundCount, 0);
}

void _ZEB_CURS_ECHO_MODIFY(ZEB_CURSOR *cursor, const u8 *records, u32 count) {
  if (!_ZEB_CURS_EXISTS(cursor) || !records || !count) return;
  if (cursor->options & kZEB_CURS_OPT_RAW_ECHOES) {
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_RAW_MODIFY_ECHO, count, reinterpret_cast<uintptr_t>(records));
    return;
  }
  if (!replace_records(cursor, 0, records, count)) return;
  // This replaces whole records in the selection, including values changed there but not yet
  // written.
  if (cursor->options & kZEB_CURS_OPT_ECHO_SELECTION) replace_records(cursor, 1, records, count);
}
