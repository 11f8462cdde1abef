// fuzz-layer: gui
// The framework's resource copies on arbitrary resource bytes: the first byte picks the type
// ('DITL', 'DLOG', 'GSSB', 'JVQB', 'PICT', 'STR#'), the rest is the resource. A copy is
// either refused or lies wholly inside what it claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qx_mem.h"
#include "qx_res.h"
#include "res_compile.h"

namespace {
const OSType kTypes[] = {FOURCC("DITL"), FOURCC("DLOG"), FOURCC("GSSB"), FOURCC("JVQB"), FOURCC("PICT"), FOURCC("STR#")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  rescomp::Resource r;
  r.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  r.id = 128;
  r.data.assign(data + 1, data + size);
  std::vector<u8> file;
  std::string err;
  if (!rescomp::write({r}, file, err)) std::abort();
  const s16 ref = RES_OPEN_MEMORY(file.data(), file.size(), "fuzz");
  if (ref <= 0) std::abort();
  unsigned sum = 0;
  if (r.type == FOURCC("PICT")) {
    PicHandle pic = GETPICTURE(128);
    Rect box{};
    GETPICTURE_BOX(pic, &box);
    if (pic && pic->size < 10) std::abort();
    DISPOSEPICTURE(pic);
  } else if (r.type == FOURCC("STR#")) {
    Str255 s;
    for (s16 i = 0; i < 40; ++i) {
      GET_IND_STRING(s, 128, i);
      sum += s[0];
    }
  } else {
    void *copy = GET_RESOURCE(r.type, 128);
    if (r.type == FOURCC("DITL")) {
      auto *items = static_cast<QX_DITL_ITEM *>(copy);
      const u32 n = MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM));
      // Every stored item takes at least 14 bytes after the 2-byte count.
      if (n && (n - 1) * 14 + 16 > r.data.size()) std::abort();
      for (u32 i = 0; i < n; ++i) {
        if (items[i].enabled > 1) std::abort();
        sum += items[i].kind + items[i].text[0];
      }
    } else if (r.type == FOURCC("DLOG") && copy) {
      auto *d = static_cast<QX_DLOG *>(copy);
      if (r.data.size() < 21u + d->title[0]) std::abort();
    }
    DISPOSE_RESOURCE(copy);
  }
  CloseResFile(ref);
  (void)sum;
  return 0;
}
