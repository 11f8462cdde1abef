// fuzz-layer: core
// String-list bodies, input patterns and number texts from arbitrary bytes. Besides not
// crashing: a list entry is exactly the counted string a plain walk of the body finds, a
// found substring is really there, and cp1252 text survives the trip through 16-bit text.
#include <cstdlib>
#include <cstring>

#include "qx_str.h"

namespace {

// The index-th string (from 1) of a 'STR#' body by a plain walk; false past the end or cut.
bool walk_list(const u8 *data, std::size_t size, int index, const u8 *&at) {
  if (size < 2 || index < 1 || index > ((data[0] << 8) | data[1])) return false;
  std::size_t pos = 2;
  for (int i = 1; i < index; ++i) {
    if (pos >= size) return false;
    pos += 1 + data[pos];
  }
  if (pos >= size || pos + 1 + data[pos] > size) return false;
  at = data + pos;
  return true;
}

void check_list(const u8 *data, std::size_t size) {
  Str255 out;
  const u16 count = STR_LIST_COUNT(data, size);
  if (size >= 2 && count != ((data[0] << 8) | data[1])) std::abort();
  for (int i = -1; i <= (count < 300 ? count + 1 : 300); ++i) {
    const u8 *want = nullptr;
    const bool found = walk_list(data, size, i, want);
    if (bool(STR_LIST_GET(data, size, s16(i), out)) != found) std::abort();
    if (found ? std::memcmp(out, want, want[0] + 1u) != 0 : out[0] != 0) std::abort();
  }
}

void check_text(ConstStringPtr pattern, ConstStringPtr text) {
  // STR_INSTR_CASE matches bytes exactly; STR_INSTR folds case, so finds at least as early.
  const s16 at = STR_INSTR_CASE(pattern, text);
  const s16 folded = STR_INSTR(pattern, text);
  if (pattern[0]) {
    if (at > 0 && (folded <= 0 || folded > at)) std::abort();  // (an empty needle's answer is a convention, not a find)
    if (at < 0 || at > text[0]) std::abort();
    if (at > 0 && (at - 1 + pattern[0] > text[0] || std::memcmp(text + at, pattern + 1, pattern[0]) != 0))
      std::abort();
    if (at == 0 && pattern[0] <= text[0] && memmem(text + 1, text[0], pattern + 1, pattern[0]) != nullptr)
      std::abort();
  }

  u16 uni[256];
  Str255 back;
  if (!STR_UNI_STR2UNI(text, uni)) std::abort();  // any counted string fits in 256
  if (!std::memchr(text + 1, 0, text[0]) && STR_UNI_UNI2STR(uni, back, 256) &&
      std::memcmp(back, text, text[0] + 1u) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  check_list(data, size);

  // First byte splits the rest into a pattern and a text.
  if (size < 1) return 0;
  const std::size_t split = data[0] % (size);
  const u8 *rest = data + 1;
  const std::size_t n = size - 1;
  const std::size_t pl = split < n ? split : n;
  Str255 pattern, text, out;
  pattern[0] = u8(pl > 255 ? 255 : pl);
  std::memcpy(pattern + 1, rest, pattern[0]);
  const std::size_t tl = n - pl > 255 ? 255 : n - pl;
  text[0] = u8(tl);
  std::memcpy(text + 1, rest + pl, tl);
  check_text(pattern, text);

  STR_HAS_VALID_FORMAT(pattern, text, Boolean(data[0] & 1));
  STR_CLEANUP_EXTENDED(text, data[0]);
  PSTRING_TO_FLOAT(pattern);
  const double v = PSTRING_TO_FLOAT_X(pattern);
  FLOAT_TO_PSTRING_X(v, out, s8(data[0]), data[0] & 3);
  STRING_TO_NUM(text, nullptr);
  STR_COMPARE_END(pattern, text);
  STR_ADD_MAX(pattern, text, s16(data[0]));
  return 0;
}
