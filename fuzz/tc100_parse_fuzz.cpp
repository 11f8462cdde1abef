// fuzz-layer: devices
// Timecode reader input from arbitrary bytes: the first byte picks the variant, the rest is
// fed to its parser in chunks of the sizes the following bytes give. Readings are delivered
// with a plain locked flag, and the parser state stays within its table.
#include <cstring>

#include "bcdtc100.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  if (size < 2) return 0;
  TC100_READER r{};
  r.settings.variant = s16(data[0] % 9);
  r.callback = [](TC100_READER *, u16 msg, const SMPTE_TIME *t, u8 locked, void *) {
    if (msg != kTC100_MSG_READING || !t || locked > 1) __builtin_trap();
  };
  std::size_t at = 2;
  const std::size_t step = data[1] ? data[1] : 1;
  while (at < size) {
    const std::size_t n = size - at < step ? size - at : step;
    _TC100_PARSE(&r, data + at, u32(n));
    if (r.parserState > 12) __builtin_trap();
    at += n;
  }
  return 0;
}
