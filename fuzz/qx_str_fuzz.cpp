// fuzz-layer: core
// String-list bodies, input patterns and number texts from arbitrary bytes.
#include <cstring>

#include "qx_str.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  Str255 out;
  const u16 count = STR_LIST_COUNT(data, size);
  for (s16 i = 0; i <= s16(count < 300 ? count + 1 : 300); ++i) STR_LIST_GET(data, size, i, out);

  // First byte splits the rest into a pattern and a text.
  if (size < 1) return 0;
  const std::size_t split = data[0] % (size);
  const u8 *rest = data + 1;
  const std::size_t n = size - 1;
  const std::size_t pl = split < n ? split : n;
  Str255 pattern, text;
  pattern[0] = u8(pl > 255 ? 255 : pl);
  std::memcpy(pattern + 1, rest, pattern[0]);
  const std::size_t tl = n - pl > 255 ? 255 : n - pl;
  text[0] = u8(tl);
  std::memcpy(text + 1, rest + pl, tl);

  STR_HAS_VALID_FORMAT(pattern, text, Boolean(data[0] & 1));
  STR_CLEANUP_EXTENDED(text, data[0]);
  PSTRING_TO_FLOAT(pattern);
  const double v = PSTRING_TO_FLOAT_X(pattern);
  FLOAT_TO_PSTRING_X(v, out, s8(data[0]), data[0] & 3);
  STRING_TO_NUM(text, nullptr);
  u16 uni[256];
  STR_UNI_STR2UNI(text, uni);
  STR_UNI_UNI2STR(uni, out, 256);
  STR_INSTR(pattern, text);
  STR_COMPARE_END(pattern, text);
  STR_ADD_MAX(pattern, text, s16(data[0]));
  return 0;
}
