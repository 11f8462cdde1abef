// fuzz-layer: app
// The drop's file entries: any bytes give whole entries with bounded, terminated names and
// paths, or a refusal with nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vexa_rln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * kRLN_DROP_ENTRY_SIZE) return 0;
  std::vector<u8> copy(data, data + size);
  std::vector<RLN_DROP_ENTRY> out;
  bool ok = RLN_DROP_ENTRIES_DECODE(copy.data(), copy.size(), &out);
  if (ok != (size != 0 && size % kRLN_DROP_ENTRY_SIZE == 0)) __builtin_trap();
  if (!ok && !out.empty()) __builtin_trap();
  if (ok && out.size() != size / kRLN_DROP_ENTRY_SIZE) __builtin_trap();
  for (const RLN_DROP_ENTRY &e : out) {
    if (strnlen(e.spec.path, sizeof e.spec.path) == sizeof e.spec.path) __builtin_trap();
    if (e.folder > 1) __builtin_trap();
  }
  return 0;
}
