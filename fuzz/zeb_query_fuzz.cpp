// fuzz-layer: zeb
// A query block from a link peer: any bytes are either refused by the block check or checked,
// normalised and tested against records without a read outside the block or the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zeb_query.h"

namespace {

ZEB_DESC make_desc() {
  ZEB_DESC d{};
  d.tableId = FOURCC("Fuzz");
  _ZEB_BASE_FIELD_ADD(&d, kZEB_FIELD_ID_RECORD, QXP("Record"), kZEB_TYPE_RECORD, 0, kZEB_FIELD_RECORD_FLAGS);
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Numb"), QXP("Number"), kZEB_TYPE_ULONG, 0, 0);
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Titl"), QXP("Title"), kZEB_TYPE_STR31, 0, 0);
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Dbl "), QXP("Double"), kZEB_TYPE_DOUBLE, 0, 0);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ZEB_DESC desc = make_desc();
  if (size == 0 || size > (1u << 16)) return 0;
  // The block as the link hands it over: its own memory block of exactly these bytes.
  auto *q = static_cast<u8 *>(MEM_COPY_MEM(data, u32(size), kMEM_FLAG_ALLOC));
  if (!q) return 0;
  const char *why = nullptr;
  const bool sound = _ZEB_QUERY_CHECK_BLOCK(q, u32(size), &why);
  if (!sound && !why) std::abort();
  if (ZEB_QUERY_CHECK(&desc, q)) {
    if (!sound) std::abort();
    u8 *record = static_cast<u8 *>(MEM_NEW_PTR(desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    for (u32 i = 0; record && i < desc.recordSize; ++i) record[i] = data[i % size];
    if (record) ZEB_QUERY_RECORD_FITS(q, &desc, record);
    MEM_DISPOSE_PTR(&record);
  }
  ZEB_QUERY_DISPOSE(&q);
  return 0;
}
