// fuzz-layer: comm
// The "DNR-Cache.dat" reader: any bytes give a whole, checked cache or none, with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cls_dnr.h"
#include "qx_files_io.h"
#include "qx_mem.h"
#include "qx_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CLS_DNR_CACHE_ENTRY *entries = nullptr;
  u32 count = 0;
  const char *why = nullptr;
  constexpr s32 kToday = 161000;  // a day in 2023
  const bool ok = CLS_DNR_CACHE_PARSE(data, size, kToday, &entries, &count, &why);
  if (ok == (why != nullptr)) std::abort();
  if (ok) {
    if (size != kFT_TAG_SIZE + size_t(count) * kCLS_DNR_CACHE_ENTRY_SIZE) std::abort();
    Str255 text;
    for (u32 i = 0; i < count; ++i) {
      CLS_ADR_TO_STRING(&entries[i].adr, text);
      if (!CLS_IS_REAL_IP(entries[i].adr.host) && entries[i].stored.day > kToday + 1) std::abort();
    }
  }
  MEM_DISPOSE_PTR(&entries);
  return 0;
}
