// fuzz-layer: zeb
// The readers of a table's description and settings files and of the server's table list:
// any bytes give a whole, checked result or none, with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zeb_base.h"
#include "zeb_disk.h"
#include "zeb_query.h"
#include "zeb_search.h"
#include "zeb_swixel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ZEB_DESC desc;
  const char *why = nullptr;
  const bool ok = _ZEB_DISK_PARSE_DESC(data, size, &desc, &why);
  if (!ok && !why) std::abort();
  if (ok) {
    // Every value of an accepted description lies inside its record: convert and compare a
    // zeroed record and one of the input's bytes field by field.
    u8 *record = static_cast<u8 *>(MEM_NEW_PTR(desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!record) std::abort();
    for (u32 i = 0; i < desc.recordSize; ++i) record[i] = size ? data[i % size] : 0;
    for (u16 i = 0; i < desc.fieldCount; ++i) {
      const ZEB_FIELD &f = desc.fields[i];
      if (u64(f.offset) + f.size + 1 > desc.recordSize) std::abort();
      _ZEB_COMPARE(f.type, record, f.offset, record, f.offset, f.size, kZEB_QOP_SORT, &f);
    }
    _ZEB_SWIXEL_RECORDS(&desc, record, 1, kZEB_SWIXEL_TO_HOST);
    const std::vector<u8> again = _ZEB_DISK_BUILD_DESC(&desc);
    ZEB_DESC back;
    if (!_ZEB_DISK_PARSE_DESC(again.data(), again.size(), &back, &why)) std::abort();
    if (back.fieldCount != desc.fieldCount || back.recordSize != desc.recordSize) std::abort();
    _ZEB_BASE_DESC_CLEAR(&back);
    MEM_DISPOSE_PTR(&record);
    _ZEB_BASE_DESC_CLEAR(&desc);
  } else if (desc.fields) {
    std::abort();
  }

  ZEB_TABLE_PREFS prefs;
  ZEB_TABLE_PREFS_DEFAULTS(&prefs);
  _ZEB_DISK_PARSE_PREF(data, size, &prefs, &why);

  u16 count = 0;
  ZEB_TABLE_INFO *list = _ZEB_LIST_TABLES_PARSE(data, u32(size), &count);
  if (count != (size / kZEB_TABLE_INFO_SIZE > 0xFFFF ? 0xFFFF : size / kZEB_TABLE_INFO_SIZE)) std::abort();
  for (u16 i = 0; i < count; ++i)
    if (list[i].name[0] > 63) std::abort();
  MEM_DISPOSE_PTR(&list);
  return 0;
}
