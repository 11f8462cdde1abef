// fuzz-layer: comm
// The "Address Book" file's reader: any bytes give a whole book or none.
#include <cstddef>
#include <cstdint>

#include "cls_utils.h"
#include "qx_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  u32 count = 0;
  CLS_ADR *list = CLS_FAV_PARSE(data, size, &count);
  if (list) {
    Str255 text;
    for (u32 i = 0; i < count; ++i) CLS_ADR_TO_STRING(&list[i], text);
  }
  MEM_DISPOSE_PTR(&list);
  return 0;
}
