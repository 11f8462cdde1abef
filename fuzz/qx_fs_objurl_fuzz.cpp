// fuzz-layer: core
// Object URL fields from arbitrary bytes: every key read in every form, then one key written
// and read back. A field is 500 bytes and need not hold a terminator.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx_fs_object.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  if (size < 2) return 0;
  const u32 key = 1 + data[0] % 18;
  const std::size_t vlen = data[1] % 64;
  data += 2;
  size -= 2;
  const std::size_t vl = vlen < size ? vlen : size;
  Str255 value;
  value[0] = u8(vl);
  std::memcpy(value + 1, data, vl);
  data += vl;
  size -= vl;

  // The field exactly as stored, unterminated when the input fills it.
  std::vector<char> field(kQX_OBJURL_CAPACITY, 0);
  std::memcpy(field.data(), data, size < field.size() ? size : field.size());
  Str255 out;
  for (u32 k = 0; k <= 19; ++k)
    for (u32 form = 0; form <= 4; ++form) {
      const Boolean got = QX_FS_OBJ_OBJURL_GET_VAL(field.data(), k, form, out);
      if (got != (out[0] != 0)) std::abort();
    }
  const std::vector<char> before = field;
  if (QX_FS_OBJ_OBJURL_SET_VAL(field.data(), key, value)) {
    if (strnlen(field.data(), field.size()) >= field.size()) std::abort();  // always terminated
    if (value[0] && key != kQX_OBJURL_PASSWORD) {
      // What was written reads back (the first part of that key is the one replaced).
      QX_FS_OBJ_OBJURL_GET_VAL(field.data(), key, kQX_OBJURL_FORM_COLON, out);
      if (out[0] != value[0] || std::memcmp(out + 1, value + 1, value[0]) != 0) std::abort();
    }
  } else if (field != before) {
    std::abort();  // a refused write leaves the field alone
  }
  return 0;
}
