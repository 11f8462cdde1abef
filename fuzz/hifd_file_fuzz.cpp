// fuzz-layer: devices
// HID settings files from arbitrary bytes: the reader takes a file whole or not at all, every
// field stays within its slot, and what it takes writes back as a file that reads the same.
#include <cstring>

#include "hifd.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  HIFD_FILE_CONTENT c;
  std::string why;
  const u8 result = HIFD_FILE_DECODE(data, size, &c, &why);
  if (result != kHIFD_FILE_OK) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (c.program[0] > 63 || (c.byteOrder != 1 && c.byteOrder != 2)) __builtin_trap();
  if (c.links.size() > kHIFD_MAX_ENTRIES || c.properties.size() > kHIFD_MAX_ENTRIES) __builtin_trap();
  for (const HIFD_PROPERTIES &p : c.properties)
    if (HIFD_PROPERTIES_FAULT(p)) __builtin_trap();
  const std::vector<u8> again = HIFD_FILE_ENCODE(c.creator, c.program, c.links, c.properties);
  HIFD_FILE_CONTENT back;
  if (HIFD_FILE_DECODE(again.data(), again.size(), &back, &why) != kHIFD_FILE_OK) __builtin_trap();
  if (back.links.size() != c.links.size() || back.properties.size() != c.properties.size() ||
      back.creator != c.creator || std::memcmp(back.program, c.program, size_t(c.program[0]) + 1) != 0)
    __builtin_trap();
  for (size_t i = 0; i < c.links.size(); ++i)
    if (back.links[i].mainId != c.links[i].mainId || back.links[i].armed != c.links[i].armed) __builtin_trap();
  if (HIFD_FILE_ENCODE(back.creator, back.program, back.links, back.properties) != again) __builtin_trap();
  return 0;
}
