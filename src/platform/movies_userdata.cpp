// The movie model: user data of movies and tracks.

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "movies_model_internal.h"

using namespace movies_detail;

// ---- user data -----------------------------------------------------------------------------

namespace movies_detail {

// Counts from 1 among the items of this type alone, and takes an index of 0 or less as the first.
// With types A, B, A, index 2 of A finds the third item and sets at to 2. The pointer goes into
// the vector, so adding or removing items can invalidate it.
static MOVIES_UD_ITEM *ud_find(UserData ud, OSType type, s32 index, std::size_t *at = nullptr) {
  if (index <= 0) index = 1;
  s32 n = 0;
  for (std::size_t i = 0; i < ud->items.size(); ++i)
    if (ud->items[i].type == type && ++n == index) {
      if (at) *at = i;
      return &ud->items[i];
    }
  return nullptr;
}

}  // namespace movies_detail

s16 CountUserDataType(UserData userData, OSType udType) {
  MOVIES_REFUSE(!userData, paramErr, "no user data", 0);
  s32 n = 0;
  for (const MOVIES_UD_ITEM &i : userData->items) n += i.type == udType;
  MOVIES_OK();
  // Capped so that a large count cannot turn negative in 16 bits.
  return s16(std::min(n, 0x7FFF));
}

OSErr GetUserDataItem(UserData userData, void *data, s32 size, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  MOVIES_UD_ITEM *it = ud_find(userData, udType, index);
  if (!it) return MOVIES_FAIL(userDataItemNotFound, "no user data item '" + bytes::fourcc_text(udType) + "'");
  // Copies at most size bytes and does not report a cut. With null data or a size of 0 the call
  // just tests that the item exists.
  if (data && size > 0) {
    std::size_t n = std::min<std::size_t>(std::size_t(size), it->data.size());
    if (n) std::memcpy(data, it->data.data(), n);
  }
  MOVIES_OK();
  return noErr;
}

OSErr SetUserDataItem(UserData userData, const void *data, s32 size, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  if (size < 0 || (size > 0 && !data)) return MOVIES_FAIL(paramErr, "no item data");
  const u8 *p = static_cast<const u8 *>(data);
  if (MOVIES_UD_ITEM *it = ud_find(userData, udType, index)) {
    it->data.assign(p, p + size);
  } else if (index <= 0 || index == CountUserDataType(userData, udType) + 1) {
    // With two items of the type, index 3 appends and index 4 is refused. An index of 0 or less
    // gets here when the type has no item yet.
    userData->items.push_back({udType, std::vector<u8>(p, p + size)});
  } else {
    return MOVIES_FAIL(userDataItemNotFound, "no user data item at that index");
  }
  MOVIES_OK();
  return noErr;
}

OSErr AddUserData(UserData userData, Handle data, OSType udType) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  if (!data) return MOVIES_FAIL(paramErr, "no item data");
  // The bytes are copied, so the handle stays the caller's.
  userData->items.push_back({udType, std::vector<u8>(*data, *data + GetHandleSize(data))});
  MOVIES_OK();
  return noErr;
}

OSErr GetUserData(UserData userData, Handle data, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  MOVIES_UD_ITEM *it = ud_find(userData, udType, index);
  if (!it) return MOVIES_FAIL(userDataItemNotFound, "no user data item '" + bytes::fourcc_text(udType) + "'");
  if (data) {
    // Resizing may move the block, so *data is read after it.
    if (SetHandleSize(data, s64(it->data.size())) != noErr) return MOVIES_FAIL(memFullErr, "no memory");
    if (!it->data.empty()) std::memcpy(*data, it->data.data(), it->data.size());
  }
  MOVIES_OK();
  return noErr;
}

OSErr RemoveUserData(UserData userData, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  std::size_t at = 0;
  if (!ud_find(userData, udType, index, &at)) return MOVIES_FAIL(userDataItemNotFound, "no such user data item");
  // Later items of this type move down by one index, which matters to a loop that removes several.
  userData->items.erase(userData->items.begin() + long(at));
  MOVIES_OK();
  return noErr;
}
