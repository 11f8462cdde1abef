// Container fields through a cursor: the 96-byte value in the record names data of any
// length kept beside it; a local cursor reaches it through its table, a remote one through
// the link.
#include <algorithm>
#include <cstring>

#include "qx_mem.h"
#include "zeb_cls.h"
#include "zeb_container.h"
#include "zeb_cursor.h"

namespace {

ZEB_TABLE *local_table(ZEB_CURSOR *c) {
  if (!c || c->client) return nullptr;
  return _ZEB_BASE_TABLE_FIND(ZEB_BASE_FIND(c->baseId), c->desc.tableId);
}

// The container value of the record and its id; null unless the field is a container value
// of a record with an id.
const u8 *container_of(ZEB_CURSOR *c, u8 sel, u32 fieldId, u32 index, u32 *recordId) {
  ZEB_FIELD *f = nullptr;
  const u8 *v = _ZEB_CURS_FIELD_GETDATA(c, sel, fieldId, index, nullptr, &f);
  if (!v || f->size < kZEB_CONTAINER_SIZE) return nullptr;
  *recordId = ZEB_CURS_RECORD_GET_ID(c, sel, index);
  return *recordId == 0 || *recordId == kZEB_NO_RECORD ? nullptr : v;
}

}  // namespace

bool ZEB_CURS_CONTAINER_GET_INFO(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u8 *value) {
  ZEB_FIELD *f = nullptr;
  const u8 *v = _ZEB_CURS_FIELD_GETDATA(cursor, sel, fieldId, index, nullptr, &f);
  if (!v || !value || f->size < kZEB_CONTAINER_SIZE) return false;
  std::memcpy(value, v, kZEB_CONTAINER_SIZE);
  return true;
}

bool ZEB_CURS_CONTAINER_GET_CONTENT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u8 **data, u32 length) {
  if (!data) return false;
  *data = nullptr;
  u32 recordId = 0;
  const u8 *v = container_of(cursor, sel, fieldId, index, &recordId);
  if (!v) return false;
  if (length == 0) length = zeb_get_u32(v + kZEB_CONT_LENGTH);
  if (length == 0) return true;
  u32 got = 0;
  *data = cursor->client ? _ZEB_CLS_CONT_READ(cursor, recordId, fieldId, length, &got)
                         : _ZEB_CURS_LOCAL_CONT_READ(cursor, recordId, fieldId, length, &got);
  return *data != nullptr;
}

u8 *_ZEB_CURS_LOCAL_CONT_READ(ZEB_CURSOR *cursor, u32 recordId, u32 fieldId, u32 length, u32 *got) {
  if (got) *got = 0;
  u8 *data = nullptr;
  u32 n = 0;
  if (!_ZEB_CONT_DATA_GET(local_table(cursor), fieldId, recordId, &data, length, &n)) return nullptr;
  if (got) *got = n;
  return data;
}

bool _ZEB_CURS_LOCAL_CONT_WRITE(ZEB_CURSOR *cursor, u32 recordId, u8 *value, u32 fieldId, const u8 *data,
                                u32 length) {
  return _ZEB_CONT_DATA_STORE(local_table(cursor), fieldId, recordId, value, data, length);
}

bool ZEB_CURS_CONTAINER_SET_CONTENT_EXT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, const u8 *data,
                                        u32 length, ConstStringPtr name, u32 contentType, u32 flags, bool wait,
                                        bool notify) {
  if (!cursor || (length && !data)) return false;
  u32 recordId = 0;
  if (!container_of(cursor, sel, fieldId, index, &recordId)) return false;
  u8 value[kZEB_CONTAINER_SIZE] = {};
  zeb_put_u32(value + kZEB_CONT_FLAGS, flags);
  zeb_put_u32(value + kZEB_CONT_LENGTH, length);
  zeb_put_u32(value + kZEB_CONT_TYPE, contentType);
  if (name) {
    value[kZEB_CONT_NAME] = std::min<u8>(name[0], 31);
    std::memcpy(value + kZEB_CONT_NAME + 1, name + 1, value[kZEB_CONT_NAME]);
  }
  const bool written = cursor->client ? _ZEB_CLS_CONT_WRITE(cursor, recordId, value, fieldId, data, length, wait)
                                      : _ZEB_CURS_LOCAL_CONT_WRITE(cursor, recordId, value, fieldId, data, length);
  // A failed write leaves the record on its old data: clearing the field here would lose the
  // reference with the next modify.
  if (!written || !_ZEB_CURS_EXISTS(cursor)) return written;
  if ((length && data) || contentType)
    ZEB_CURS_FIELD_SET_EXTENDED(cursor, sel, fieldId, index, value, kZEB_CONTAINER_SIZE,
                                kZEB_CURS_SET_FULL_SIZE | (notify ? 0u : u32(kZEB_CURS_SET_NO_HOOK)));
  else
    ZEB_CURS_FIELD_SET_EXTENDED(cursor, sel, fieldId, index, nullptr, 0, 0);
  return true;
}

bool ZEB_CURS_CONTAINER_SET_CONTENT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, const u8 *data, u32 length,
                                    ConstStringPtr name, u32 contentType, u32 flags, bool wait) {
  return ZEB_CURS_CONTAINER_SET_CONTENT_EXT(cursor, sel, fieldId, index, data, length, name, contentType, flags, wait,
                                            true);
}
