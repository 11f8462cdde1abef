// fuzz-layer: platform
// The resource file reader on arbitrary bytes: a file is refused with an error and a text,
// or every lookup it then allows stays inside the copies it hands out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "res.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  s16 ref = RES_OPEN_MEMORY(data, size, "fuzz");
  if (ref < 0) {
    if (ResError() == noErr || !ResErrorText()[0] || CurResFile() != 0) std::abort();
    return 0;
  }
  if (CurResFile() != ref) std::abort();
  unsigned sum = 0;
  for (s16 t = 1; t <= Count1Types(); ++t) {
    OSType type;
    if (!Get1IndType(&type, t)) std::abort();
    const s16 n = Count1Resources(type);
    for (s16 k = 1; k <= n; ++k) {
      ResHandle h = Get1IndResource(type, k);
      if (!h || h->type != type) std::abort();
      for (u32 i = 0; i < h->size; ++i) sum += h->data[i];
      if (RES_SIZE(type, h->id) != s32(h->size)) std::abort();
      ResHandle same = Get1Resource(type, h->id);
      if (!same || same->size != h->size || std::memcmp(same->data, h->data, h->size) != 0) std::abort();
      ReleaseResource(same);
      if (h->name[0]) {
        ResHandle named = Get1NamedResource(type, h->name);
        if (!named) std::abort();
        ReleaseResource(named);
      }
      if (type == FOURCC("STR#")) {
        Str255 s;
        const s32 count = h->size >= 2 ? (h->data[0] << 8 | h->data[1]) : 0;
        for (s32 i = 0; i <= count + 1 && i <= 300; ++i) {
          GetIndString(s, h->id, s16(i));
          sum += s[0];
        }
      }
      ReleaseResource(h);
    }
  }
  CloseResFile(ref);
  if (CurResFile() != 0) std::abort();
  (void)sum;
  return 0;
}
