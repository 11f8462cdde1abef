// Pixel patterns drawn from pictures, and offscreen images: an offscreen of one pixel kind with, for kind 7, an 8-bit mask of the
// same size. The image owns both offscreens.
#pragma once

#include <vector>

#include "qx_gdi.h"
#include "qx_res.h"

struct QX_IMAGE {
  s16 width, height, kind;
  u16 flag;  // 1 from creation
  u16 rowBytes;
  QX_GDI *pixels;
  QX_GDI *mask;  // kind 7 only
};

// Kinds 1 to 9 (9 makes a format-4 offscreen); list as for GDI_SET_CTAB, or null.
QX_IMAGE *QX_IMAGE_NEW(s16 width, s16 height, s16 kind, const void *list);
void QX_IMAGE_DISPOSE(QX_IMAGE **image);

// A pixel pattern: a copy of an offscreen's pixel map whose pixels and colour table the
// pattern owns (patMap points into them).
struct PixPat {
  PixMap patMap;
  std::vector<u8> patData;  // row bytes x height
  ColorTable table;
};
using PixPatHandle = PixPat *;

// The picture drawn into a cleared offscreen of its frame's size and the format; null for a
// null, refused or empty picture or when the offscreen cannot be made.
PixPatHandle _GDI_PICT2PIXPAT(PicHandle picture, s16 format);
PixPatHandle _GDI_PICTRES2PIXPAT(s16 pictureId, s16 format);
void DisposePixPat(PixPatHandle pat);
