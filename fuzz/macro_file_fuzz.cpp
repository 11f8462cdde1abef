// fuzz-layer: widgets
// Macro files read from arbitrary bytes: the reader either refuses them with a reason or
// gives a macro whose written file reads back to the same bytes.
#include <cstdlib>
#include <cstring>

#include "qx_macro.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  QX_MACRO m{};
  std::string why;
  if (!QX_MACRO_DECODE_FILE(data, size, &m, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  const std::vector<u8> once = QX_MACRO_FILE_BYTES(&m);
  QX_MACRO again{};
  if (!QX_MACRO_DECODE_FILE(once.data(), once.size(), &again, &why)) std::abort();
  const std::vector<u8> twice = QX_MACRO_FILE_BYTES(&again);
  if (once != twice) std::abort();
  return 0;
}
