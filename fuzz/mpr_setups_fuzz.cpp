// fuzz-layer: devices
// The setup files' reader: any bytes give whole, valid setups or a refusal.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpr_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8 * kMPR_DEV_SETUP_SIZE) return 0;
  std::vector<u8> copy(data, data + size);
  std::vector<MPR_DEV_SETUP> out;
  const char *why;
  u32 index;
  if (MPR_PARSE_SETUPS(copy.data(), u32(copy.size()), &out, &why, &index)) {
    std::vector<u8> again(kMPR_DEV_SETUP_SIZE);
    for (const MPR_DEV_SETUP &s : out) {
      if (MPR_SETUP_FAULT(&s)) __builtin_trap();
      MPR_ENCODE_DEVSETUP(&s, again.data(), true);
    }
  }
  return 0;
}
