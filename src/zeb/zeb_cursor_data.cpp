// Records and single values of a cursor's two lists, the lists themselves, and sorting.
#include <algorithm>
#include <bit>
#include <cstring>

#include "qx_tools.h"
#include "zeb_cursor.h"

namespace {

// Reads, writes, grows, empties and sorts the two packed record lists of a cursor; sel 0 picks the
// found set, a nonzero sel the selection. Each list is one byte vector with records laid end to
// end plus a separate count, and the two must agree before a hook runs. The field calls and record
// getters go through _ZEB_CURS_RECORD_GETDATA, whose pointer holds only until the list grows,
// shrinks or is replaced. Changes are announced through _ZEB_CURS_CALL_HOOK, and a hook may
// dispose the cursor, so _ZEB_CURS_EXISTS is asked before the cursor is used again.
std::vector<u8> &list_of(ZEB_CURSOR *c, u8 sel) { return sel ? c->selection : c->foundSet; }
u32 &count_of(ZEB_CURSOR *c, u8 sel) { return sel ? c->selectionCount : c->foundCount; }
s16 changed_message(u8 sel) { return sel ? kZEB_CURS_SELECTION_CHANGED : kZEB_CURS_FOUND_SET_CHANGED; }

// Answers the position in c->fields, not the id, because sort keys name their field by position;
// -1 when the cursor has no such field.
s32 field_index(const ZEB_CURSOR *c, u32 fieldId) {
  for (size_t i = 0; i < c->fields.size(); ++i)
    if (c->fields[i].id == fieldId) return s32(i);
  return -1;
}

// The presence byte of a value, null when the layout has none.
u8 *presence_of(ZEB_CURSOR *c, u8 *value, const ZEB_FIELD *f) {
  // The byte lies right behind the value: a 4-byte field at offset 16 has its presence byte at
  // offset 20.
  return _ZEB_CURS_DESC_HAS_FIELD_FLAGS(&c->desc) ? value + f->size : nullptr;
}

// Appends count zeroed records to the selection; with ids each gets a new record id, set
// through the by-value call so that each change is heard.
bool add_selection_records(ZEB_CURSOR *c, u32 count, bool withIds) {
  const u32 size = c->desc.recordSize;
  if (size == 0) return false;
  const u32 first = c->selectionCount;
  c->selection.resize(size_t(first + count) * size, 0);
  // The count must be raised before the ids are set, since the field call below refuses an index
  // at or past the count.
  c->selectionCount = first + count;
  if (withIds) {
    const u32 id = ZEB_CURS_GET_NEW_IDS(c, count);
    // Each call runs a hook that may dispose the cursor, so its existence is part of the loop
    // condition here and in the next loop.
    for (u32 i = 0; i < count && _ZEB_CURS_EXISTS(c); ++i)
      ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kZEB_FIELD_ID_RECORD, first + i, id + i);
  }
  for (u32 i = 0; i < count && _ZEB_CURS_EXISTS(c); ++i) _ZEB_CALL_PREP_DATA(c, nullptr, first + i);
  if (!_ZEB_CURS_EXISTS(c)) return false;
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_SELECTION_CHANGED, c->selectionCount, 0);
  return true;
}

void clear_selection(ZEB_CURSOR *c) {
  const bool had = c->selectionCount != 0;
  // Both the bytes and the count are cleared before the hook, which therefore sees an empty
  // selection. Record ids still queued for deletion are dropped too, even when the selection was
  // already empty and no message goes out.
  c->selection.clear();
  c->selectionCount = 0;
  c->deleteIds.clear();
  if (had) _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_SELECTION_CHANGED, 0, 0);
}

}  // namespace

// ---- reading ------------------------------------------------------------------------------

u8 *_ZEB_CURS_RECORD_GETDATA(ZEB_CURSOR *cursor, u8 sel, u32 index) {
  if (!cursor || index >= count_of(cursor, sel)) return nullptr;
  std::vector<u8> &l = list_of(cursor, sel);
  const size_t at = size_t(index) * cursor->desc.recordSize;
  // The count alone is not relied on: a record whose bytes would run past the end of the list is
  // answered as missing.
  if (at + cursor->desc.recordSize > l.size()) return nullptr;
  return l.data() + at;
}

u8 *ZEB_CURS_RECORD_GET_Nth(ZEB_CURSOR *cursor, u8 sel, u32 index) { return _ZEB_CURS_RECORD_GETDATA(cursor, sel, index); }

u32 ZEB_CURS_RECORD_COUNT(const ZEB_CURSOR *cursor, u8 sel) {
  return cursor ? (sel ? cursor->selectionCount : cursor->foundCount) : 0;
}

u32 ZEB_CURS_RECORD_GET_ID(ZEB_CURSOR *cursor, u8 sel, u32 index) {
  const u8 *r = _ZEB_CURS_RECORD_GETDATA(cursor, sel, index);
  // The first four bytes of a record are its id. A missing record gives kZEB_NO_RECORD, which the
  // delete calls below refuse.
  return r ? zeb_get_u32(r) : kZEB_NO_RECORD;
}

u32 ZEB_CURS_RECORD_GET_FLAGS(ZEB_CURSOR *cursor, u8 sel, u32 index) {
  const u8 *r = _ZEB_CURS_RECORD_GETDATA(cursor, sel, index);
  // A result of 0 means either no flags or no such record; callers that care must test the record
  // first.
  return r ? zeb_get_u32(r + kZEB_HEAD_FLAGS) : 0;
}

u8 *_ZEB_CURS_FIELD_GETDATA(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u32 *size, ZEB_FIELD **field) {
  if (!cursor || index == kZEB_NO_RECORD) return nullptr;
  ZEB_FIELD *f = ZEB_CURS_GET_FIELD(cursor, fieldId);
  u8 *r = _ZEB_CURS_RECORD_GETDATA(cursor, sel, index);
  if (!f || !r || f->offset + f->size > cursor->desc.recordSize) return nullptr;
  // size and field are written only on success, so on a null answer the caller's variables keep
  // what they had.
  if (size) *size = fieldId == kZEB_FIELD_ID_RECORD ? 4 : f->size;
  if (field) *field = f;
  return r + f->offset;
}

bool ZEB_CURS_FIELD_GET(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, void *destination, u32 max) {
  u32 size = 0;
  const u8 *v = _ZEB_CURS_FIELD_GETDATA(cursor, sel, fieldId, index, &size, nullptr);
  if (!v || !destination) return false;
  // A max of 0 copies the whole value. Otherwise the smaller size wins: max 3 on a 4-byte field
  // copies 3 bytes, and max 10 copies 4. The caller is not told how many bytes arrived, and
  // nothing is added behind them.
  std::memcpy(destination, v, max ? std::min(max, size) : size);
  return true;
}

u8 *ZEB_CURS_FIELD_GET_PTR(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index) {
  return _ZEB_CURS_FIELD_GETDATA(cursor, sel, fieldId, index, nullptr, nullptr);
}

// ---- writing ------------------------------------------------------------------------------

bool ZEB_CURS_FIELD_SET_EXTENDED(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, const void *value, u32 size,
                                 u32 flags) {
  ZEB_FIELD *f = nullptr;
  u8 *v = _ZEB_CURS_FIELD_GETDATA(cursor, sel, fieldId, index, nullptr, &f);
  if (!v) return false;
  // A size of 0 or one larger than the field falls back to the field's size, so value must have at
  // least that many readable bytes.
  u32 n = (size && size <= f->size) ? size : f->size;
  u8 *presence = presence_of(cursor, v, f);
  if (value) {
    if (!(flags & kZEB_CURS_SET_FULL_SIZE))
      n = _ZEB_BASE_FIELD_LIMIT_SIZE(f->type, static_cast<u8 *>(const_cast<void *>(value)), n);
    // Capped again after the type's own limit, so that the copy cannot run over the presence byte
    // or the next field.
    n = std::min(n, f->size);
    // Equal bytes count as unchanged only if the value is already present. An absent number
    // holding 0 that is set to 0 must still go on, to get its presence bit. An unchanged value
    // answers true and no hook runs.
    if ((flags & kZEB_CURS_SET_IF_CHANGED) && (!presence || (*presence & 1)) && std::memcmp(v, value, n) == 0)
      return true;
    // The source may lie inside the same record, so the copy has to allow overlap; a value edited
    // in place needs none.
    if (v != value) std::memmove(v, value, n);
    // Bit 0 marks the value as present and bit 1 is cleared, the other bits staying: 0x82 becomes
    // 0x81.
    if (presence) *presence = u8((*presence | 1) & ~2);
  } else {
    // A null value makes the field absent. Without a presence byte there is no telling whether it
    // already was, so the bytes are then cleared and the change announced in any case.
    if ((flags & kZEB_CURS_SET_IF_CHANGED) && presence && !(*presence & 1)) return true;
    std::memset(v, 0, n);
    if (presence) *presence &= u8(~3);
  }
  // Comes last, so the hook reads the new value and nothing here touches the cursor after it.
  if (!(flags & kZEB_CURS_SET_NO_HOOK))
    _ZEB_CURS_CALL_HOOK(cursor, sel ? kZEB_CURS_SELECTION_RECORD_CHANGED : kZEB_CURS_RECORD_CHANGED, index, fieldId);
  return true;
}

bool ZEB_CURS_FIELD_SET_BY_VAL(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u32 value) {
  const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(cursor, fieldId);
  if (!f) return false;
  // Eight bytes hold the widest case, the double. The extended call never reads more than the size
  // given with them.
  u8 bytes[8] = {};
  u32 size = 0;
  switch (f->type) {
    case kZEB_TYPE_RELATION: case kZEB_TYPE_ULONG: case kZEB_TYPE_HEXLONG: case kZEB_TYPE_LONG:
    case kZEB_TYPE_DATE: case kZEB_TYPE_TIME: case kZEB_TYPE_ACCESS: case kZEB_TYPE_RECORD: case kZEB_TYPE_SYNCHRO:
      zeb_put_u32(bytes, value);
      size = 4;
      break;
    case kZEB_TYPE_USHORT: case kZEB_TYPE_SHORT:
      // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
      zeb_put_u16(bytes, u16(value));
      size = 2;
      break;
    case kZEB_TYPE_FLOAT:
      // The number is converted as unsigned before its bits are taken, so a negative number passed
      // in as u32 ends up as a large positive float. The double case works the same way.
      zeb_put_u32(bytes, std::bit_cast<u32>(float(value)));
      size = 4;
      break;
    case kZEB_TYPE_BOOL:
      bytes[0] = u8(value);
      size = 1;
      break;
    case kZEB_TYPE_DOUBLE:
      zeb_put_u64(bytes, std::bit_cast<u64>(double(value)));
      size = 8;
      break;
    case kZEB_TYPE_STR15: case kZEB_TYPE_STR31: case kZEB_TYPE_STR63: case kZEB_TYPE_STR255:
    case kZEB_TYPE_PASSWORD:
      // Text cannot be made from a number, but 0 is accepted as a request to empty the field; it
      // goes on as a null value and also clears the presence bits.
      if (value != 0) return false;
      return ZEB_CURS_FIELD_SET_EXTENDED(cursor, sel, fieldId, index, nullptr, 0, 0);
    default:
      return false;
  }
  return ZEB_CURS_FIELD_SET_EXTENDED(cursor, sel, fieldId, index, bytes, size, kZEB_CURS_SET_FULL_SIZE);
}

bool ZEB_CURS_RECORD_DELETE_BY_ID(ZEB_CURSOR *cursor, u32 recordId) {
  if (!cursor || recordId == kZEB_NO_RECORD) return false;
  // The id is only queued; the lists stay as they are until ZEB_CURS_DELETED_DELETE sends the
  // queue. Clearing or replacing the selection empties the queue, so that has to happen before ids
  // are queued, not after. Repeated ids are not filtered.
  cursor->deleteIds.push_back(recordId);
  return true;
}

bool ZEB_CURS_RECORD_DELETE(ZEB_CURSOR *cursor, u32 index, bool all) {
  if (!cursor) return false;
  // index counts in the found set. One out of range yields kZEB_NO_RECORD, which the call by id
  // turns down.
  if (!all) return ZEB_CURS_RECORD_DELETE_BY_ID(cursor, ZEB_CURS_RECORD_GET_ID(cursor, 0, index));
  if (cursor->foundCount == 0) return false;
  for (u32 i = 0; i < cursor->foundCount; ++i)
    if (!ZEB_CURS_RECORD_DELETE_BY_ID(cursor, ZEB_CURS_RECORD_GET_ID(cursor, 0, i))) return false;
  return true;
}

// ---- lists --------------------------------------------------------------------------------

bool ZEB_CURS_FOUND_SET(ZEB_CURSOR *cursor, const u8 *records, u32 count) {
  if (!cursor || (count && !records)) return false;
  const size_t bytes = size_t(count) * cursor->desc.recordSize;
  // The bytes are copied, so the block stays the caller's. It must not point into the found set
  // itself, which assign does not allow.
  cursor->foundSet.assign(records, records + bytes);
  cursor->foundCount = count;
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_FOUND_SET_CHANGED, count, 0);
  return true;
}

bool ZEB_CURS_DATA_DISPOSE(ZEB_CURSOR *cursor, u8 sel) {
  if (!cursor) return false;
  if (sel) {
    clear_selection(cursor);
  } else if (cursor->foundCount) {
    cursor->foundCount = 0;
    cursor->foundSet.clear();
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_FOUND_SET_CHANGED, 0, 0);
  }
  return true;
}

bool ZEB_CURS_SELECTION_SET(ZEB_CURSOR *cursor, std::vector<u8> records, u32 count) {
  if (!cursor || records.size() < size_t(count) * cursor->desc.recordSize) return false;
  // Spare bytes are cut off so that size and count agree: with 100-byte records and a count of 2,
  // a 250-byte buffer is cut to 200. A buffer that is too short was refused above.
  records.resize(size_t(count) * cursor->desc.recordSize);
  cursor->selection = std::move(records);
  cursor->selectionCount = count;
  cursor->deleteIds.clear();
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_SELECTION_CHANGED, count, 0);
  return true;
}

bool ZEB_CURS_DATA_REMOVE_ONE(ZEB_CURSOR *cursor, u8 sel, u32 index) {
  if (!cursor) return false;
  if (!_ZEB_CURS_RECORD_GETDATA(cursor, sel, index)) return false;
  std::vector<u8> &l = list_of(cursor, sel);
  const size_t size = cursor->desc.recordSize, at = size_t(index) * size;
  // Later records move down by one, so indexes and pointers to them taken earlier no longer fit.
  l.erase(l.begin() + std::ptrdiff_t(at), l.begin() + std::ptrdiff_t(at + size));
  --count_of(cursor, sel);
  _ZEB_CURS_CALL_HOOK(cursor, changed_message(sel), 0, 0);
  return true;
}

bool ZEB_CURS_SELECTION_CREATE(ZEB_CURSOR *cursor, u32 count, bool withIds) {
  if (!cursor) return false;
  clear_selection(cursor);
  // Clearing the old selection may have run a hook that disposed the cursor.
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  if (count == 0) return true;
  return add_selection_records(cursor, count, withIds);
}

bool ZEB_CURS_SELECTION_CREATE_MORE(ZEB_CURSOR *cursor, u32 count, bool withIds) {
  // A count of 0 fails here, while ZEB_CURS_SELECTION_CREATE takes it as a plain clear and
  // succeeds.
  if (!cursor || count == 0) return false;
  return add_selection_records(cursor, count, withIds);
}

bool ZEB_CURS_RECORD_MOVE(ZEB_CURSOR *source, ZEB_CURSOR *destination, u32 index, u32 destinationIndex, u8 fromSel,
                          u8 toSel, bool append, bool keep) {
  // Records are moved as raw bytes, which makes sense only between cursors of the same table and
  // record size.
  if (!source || !destination || source->desc.tableId != destination->desc.tableId ||
      source->desc.recordSize != destination->desc.recordSize)
    return false;
  const u8 *r = _ZEB_CURS_RECORD_GETDATA(source, fromSel, index);
  if (!r) return false;
  // Copied out first, because the removal below shifts or overwrites the bytes r points to.
  const std::vector<u8> copy(r, r + source->desc.recordSize);
  if (!keep && !ZEB_CURS_DATA_REMOVE_ONE(source, fromSel, index)) return false;
  // When source and destination are one cursor, the removal's hook may have disposed it.
  if (!_ZEB_CURS_EXISTS(destination)) return false;
  const u32 size = destination->desc.recordSize;
  if (append && toSel) {
    // No new id is made, as the copied bytes bring the record's own id and replace the whole new
    // record.
    if (!ZEB_CURS_SELECTION_CREATE_MORE(destination, 1, false) || !_ZEB_CURS_EXISTS(destination)) return false;
    std::memcpy(_ZEB_CURS_RECORD_GETDATA(destination, 1, destination->selectionCount - 1), copy.data(), size);
    return true;
  }
  if (append) {
    destination->foundSet.insert(destination->foundSet.end(), copy.begin(), copy.end());
    ++destination->foundCount;
    _ZEB_CURS_CALL_HOOK(destination, kZEB_CURS_FOUND_SET_CHANGED, destination->foundCount, 0);
    return true;
  }
  // Without append the record at destinationIndex is overwritten and no message is sent for it. If
  // the record was taken from the same list, the index counts after the removal.
  u8 *to = _ZEB_CURS_RECORD_GETDATA(destination, toSel, destinationIndex);
  if (!to) return false;
  std::memcpy(to, copy.data(), size);
  return true;
}

bool ZEB_CURS_RECORD_TO_SELECTION(ZEB_CURSOR *source, ZEB_CURSOR *destination, u32 index, bool all) {
  // index is checked even when all is set, so such a caller must still pass a valid one, such as
  // 0; an empty found set therefore always fails.
  if (!source || index == kZEB_NO_RECORD || index >= source->foundCount) return false;
  if (!destination) destination = source;
  // Another cursor must share the table, the raw option and the record size, since the bytes are
  // appended unconverted.
  if (destination != source && (destination->desc.tableId != source->desc.tableId ||
                                ((destination->options ^ source->options) & kZEB_CURS_OPT_RAW) ||
                                destination->desc.recordSize != source->desc.recordSize))
    return false;
  const size_t size = source->desc.recordSize;
  const u8 *from = source->foundSet.data() + (all ? 0 : size_t(index) * size);
  const u32 n = all ? source->foundCount : 1;
  const std::vector<u8> copy(from, from + n * size);
  destination->selection.insert(destination->selection.end(), copy.begin(), copy.end());
  destination->selectionCount += n;
  _ZEB_CURS_CALL_HOOK(destination, kZEB_CURS_SELECTION_CHANGED, destination->selectionCount, 0);
  return true;
}

// ---- sorting ------------------------------------------------------------------------------

bool ZEB_CURS_SORT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u16 value, s16 mode) {
  if (!cursor) return false;
  if (mode == kZEB_CURS_SORT_NOW) {
    const u32 count = count_of(cursor, sel);
    if (cursor->sortKeys.empty() || cursor->desc.recordSize == 0) return false;
    std::vector<u8> temp(cursor->desc.recordSize);
    // The context only points at the scratch record, the list, the keys and the fields, so none of
    // them may be resized while the sort runs.
    ZEB_SORT_CTX ctx{.temp = temp.data(),
                     .records = list_of(cursor, sel).data(),
                     .recordSize = cursor->desc.recordSize,
                     .count = count,
                     .keys = cursor->sortKeys.data(),
                     .keyCount = u16(cursor->sortKeys.size()),
                     .fields = cursor->fields.data()};
    // Fewer than two records need no sorting, but the sorted message is still sent.
    if (count > 1) QSORT(0, s32(count), _ZEB_SORT_IT, _ZEB_SWAP_IT, &ctx);
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_SORTED, sel, 0);
    return true;
  }
  const s32 at = field_index(cursor, fieldId);
  if (at < 0) return false;
  auto key = std::find_if(cursor->sortKeys.begin(), cursor->sortKeys.end(),
                          [&](const ZEB_SORT_KEY &k) { return k.field == u16(at); });
  const bool has = key != cursor->sortKeys.end();
  switch (mode) {
    case kZEB_CURS_SORT_ADD_KEY:
      if (has) return false;
      // Keys stay on the cursor in the order they were added and remain after a sort.
      cursor->sortKeys.push_back({u16(at), value});
      return true;
    case kZEB_CURS_SORT_REMOVE_KEY:
      if (!has) return false;
      cursor->sortKeys.erase(key);
      return true;
    case kZEB_CURS_SORT_SET_KEY:
      if (has)
        key->descending = value;
      else
        cursor->sortKeys.push_back({u16(at), value});
      return true;
    case kZEB_CURS_SORT_HAS_KEY:
      return has;
    default:
      return false;
  }
}
