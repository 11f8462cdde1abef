// Offscreen images: an offscreen of one pixel kind with, for kind 7, an 8-bit mask of the
// same size. The image owns both offscreens.
#pragma once

#include "qx_gdi.h"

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
