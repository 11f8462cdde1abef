// Offscreen images.
#include "qx_image.h"

#include <new>

#include "qx_draw.h"
#include "qx_gdi_pixels.h"
#include "qx_mem.h"

namespace {

// Makes and frees offscreen images, and turns pictures into pixel patterns. An image is built all
// or nothing: when an allocation fails, the half-built record goes through QX_IMAGE_DISPOSE, which
// skips the parts that are still null. A pattern is drawn in a temporary offscreen, and its pixels
// and colour table are copied out before that offscreen is disposed.
void free_gdi(QX_GDI **gdi) {
  if (!*gdi) return;
  GDI_DISPOSE(*gdi);
  MEM_DISPOSE_PTR(gdi);
}

QX_GDI *new_record() { return mem_new_cleared<QX_GDI>(); }

}  // namespace

QX_IMAGE *QX_IMAGE_NEW(s16 width, s16 height, s16 kind, const void *list) {
  if (kind < 1 || kind > 9 || width <= 0 || height <= 0) return nullptr;
  // Kind 9 shares the 8-bit format, but img->kind still records 9, so the two stay
  // distinguishable.
  s16 format = kind == 9 ? s16(kQX_GDI_FORMAT_8BIT) : kind;
  auto *img = mem_new_cleared<QX_IMAGE>();
  if (!img) return nullptr;
  img->pixels = new_record();
  bool ok = img->pixels != nullptr;
  if (ok && kind == kQX_GDI_FORMAT_32BIT_ALPHA) {
    img->mask = new_record();
    ok = img->mask && GDI_NEW(img->mask, u16(width), u16(height), kQX_GDI_FORMAT_8BIT_MASK, 0);
  }
  ok = ok && GDI_NEW(img->pixels, u16(width), u16(height), format, 0);
  if (!ok) {
    QX_IMAGE_DISPOSE(&img);
    return nullptr;
  }
  img->width = width;
  img->height = height;
  img->kind = kind;
  img->flag = 1;
  img->rowBytes = GDI_GET_ROWBYTES(img->pixels);
  if (list) GDI_SET_CTAB(img->pixels, list);
  return img;
}

void QX_IMAGE_DISPOSE(QX_IMAGE **image) {
  if (!image || !*image) return;
  free_gdi(&(*image)->pixels);
  free_gdi(&(*image)->mask);
  MEM_DISPOSE_PTR(image);
}

PixPatHandle _GDI_PICT2PIXPAT(PicHandle picture, s16 format) {
  if (!picture) return nullptr;
  Rect frame{};
  GETPICTURE_BOX(picture, &frame);
  // A frame from -32768 to 32767 is 65535 wide, which just passes the 0xFFFF limit below.
  const s32 w = s32(frame.right) - frame.left, h = s32(frame.bottom) - frame.top;
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return nullptr;
  auto *pat = new (std::nothrow) PixPat{};
  if (!pat) return nullptr;
  QX_GDI off{};
  if (!GDI_NEW(&off, u16(w), u16(h), format, 0)) {
    delete pat;
    return nullptr;
  }
  QX_GDI_SAVE save{};
  GDI_ENTER(&off, &save);
  const u8 drawn = DRW_DRAW_PICTURE(&off, off.bounds, picture);
  GDI_LEAVE(&off, &save);
  if (drawn) {
    pat->patMap = *off.pixmap;
    pat->patData.assign(off.pixmap->baseAddr, off.pixmap->baseAddr + size_t(GDI_GET_ROWBYTES(&off)) * size_t(h));
    // The copied map still points into the offscreen, so its pixel and table pointers must be
    // redirected to the pattern's own copies before GDI_DISPOSE.
    pat->patMap.baseAddr = pat->patData.data();
    if (off.pixmap->pmTable) {
      pat->table = *off.pixmap->pmTable;
      pat->patMap.pmTable = &pat->table;
    }
  }
  GDI_DISPOSE(&off);
  if (!drawn) {
    delete pat;
    return nullptr;
  }
  return pat;
}

PixPatHandle _GDI_PICTRES2PIXPAT(s16 pictureId, s16 format) {
  PicHandle pic = GETPICTURE(pictureId);
  PixPatHandle pat = _GDI_PICT2PIXPAT(pic, format);
  // The pattern holds copies, so the picture can be released at once.
  DISPOSEPICTURE(pic);
  return pat;
}

void DisposePixPat(PixPatHandle pat) { delete pat; }
