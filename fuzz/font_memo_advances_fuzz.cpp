// fuzz-layer: platform
// The advances' reader: any bytes give a whole memo or none, and a memo read back from its own
// text is the same memo.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "font_memo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  FONT_MEMO_ADVANCES memo;
  if (!FONT_MEMO_ADVANCES_PARSE(text, &memo)) return 0;
  const std::string again = FONT_MEMO_ADVANCES_FORMAT(memo);
  FONT_MEMO_ADVANCES back;
  if (!FONT_MEMO_ADVANCES_PARSE(again, &back) || FONT_MEMO_ADVANCES_FORMAT(back) != again) std::abort();
  return 0;
}
