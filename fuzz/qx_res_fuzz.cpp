// fuzz-layer: gui
// The framework's resource copies on arbitrary resource bytes: the first byte picks the type
// ('DITL', 'DLOG', 'GSSB', 'JVQB', 'PICT', 'STR#', 'cicn'), the rest is the resource. A copy
// is either refused or lies wholly inside what it claims; pictures are also played into an
// offscreen (their text in the built-in font) and colour icons drawn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qx_draw.h"
#include "qx_gdi_pixels.h"
#include "qx_mem.h"
#include "qx_res.h"
#include "res_compile.h"
#include "text.h"

namespace {
const OSType kTypes[] = {FOURCC("DITL"), FOURCC("DLOG"), FOURCC("GSSB"), FOURCC("JVQB"), FOURCC("PICT"), FOURCC("STR#"),
                          FOURCC("cicn")};

QX_GDI *target() {
  static QX_GDI gdi{};
  static bool made = GDI_NEW(&gdi, 64, 48, kQX_GDI_FORMAT_32BIT, 0);
  return made ? &gdi : nullptr;
}
}

// Pictures draw text: the built-in font keeps the machine's fonts (and fontconfig's caches,
// which leak checkers cannot follow) out of the run.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  TEXT_TEST_INSTALL({"Geneva", "Chicago", "Monaco"});
  return 0;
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
    if (QX_GDI *gdi = target()) {
      QX_GDI_SAVE save{};
      GDI_ENTER(gdi, &save);
      sum += DRW_DRAW_PICTURE(gdi, Rect{2, 3, 40, 60}, pic);
      GDI_LEAVE(gdi, &save);
    }
    DISPOSEPICTURE(pic);
  } else if (r.type == FOURCC("cicn")) {
    CIconHandle icon = GETCICON(128);
    s16 w = 0, h = 0;
    GET_ICON_SIZE(icon, &w, &h);
    if (icon && r.data.size() != 4u + 4u * u32(w) * u32(h)) std::abort();
    if (QX_GDI *gdi = target(); gdi && icon) {
      QX_GDI_SAVE save{};
      GDI_ENTER(gdi, &save);
      DRW_DRAW_CICON(gdi, Rect{0, 0, 48, 64}, icon);
      GDI_LEAVE(gdi, &save);
    }
    DISPOSECICON(icon);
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
