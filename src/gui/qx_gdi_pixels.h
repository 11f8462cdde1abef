// Offscreens: drawing contexts that own a pixel buffer (an offscreen world of the drawing
// stand-in) in one of nine pixel formats, direct pixel access by scan line, brightness, the
// pixel-kind converter with the scan-line and plane transfers built on it, and colour tables.
//
// The direct pixel functions neither enter the context nor take the drawing lock: callers
// own the offscreen while they touch it. Every function answers 0 (or null) for a null or
// non-offscreen context, an unsupported format, kind or code, or a failed allocation, and
// reports nothing.
#pragma once

#include "qx_gdi.h"

// Pixel formats of GDI_NEW (the depth class each implies doubles as its pixel kind).
enum : s16 {
  kQX_GDI_FORMAT_1BIT = 1,
  kQX_GDI_FORMAT_8BIT_TABLE = 2,  // table 1000 when none is given
  kQX_GDI_FORMAT_4BIT = 3,
  kQX_GDI_FORMAT_8BIT = 4,
  kQX_GDI_FORMAT_16BIT = 5,
  kQX_GDI_FORMAT_32BIT = 6,       // three components
  kQX_GDI_FORMAT_32BIT_ALPHA = 7, // four components
  kQX_GDI_FORMAT_8BIT_MASK = 8,   // table 1000 when none is given
  kQX_GDI_FORMAT_8BIT_OTHER = 9,
};

// Pixel kinds of GDI_CONVERT_FORMAT.
enum : u16 {
  kQX_PIX_1BIT = 1,
  kQX_PIX_2BIT = 2,
  kQX_PIX_8BIT = 3,       // one byte, indexed or grey
  kQX_PIX_XRGB16_BE = 4,  // x R5 G5 B5, big-endian (the platform's 16-bit world)
  kQX_PIX_XRGB16 = 5,     // x R5 G5 B5, native order
  kQX_PIX_ARGB = 6,       // A, R, G, B bytes (the platform's 32-bit world)
  kQX_PIX_RGB = 7,
  kQX_PIX_BGR = 8,
  kQX_PIX_BGRA = 9,
  kQX_PIX_RED = 10,  // planes: one byte per pixel
  kQX_PIX_GREEN = 11,
  kQX_PIX_BLUE = 12,
  kQX_PIX_ALPHA = 13,
};

// Transfer codes of the scan-line and plane transfers (the caller's data).
enum : u32 {
  kQX_GDI_XFER_RAW = 0,
  kQX_GDI_XFER_16BIT = 1,  // native order for scan lines, big-endian for planes
  kQX_GDI_XFER_RGB = 2,
  kQX_GDI_XFER_ARGB = 3,
  kQX_GDI_XFER_RED = 4,
  kQX_GDI_XFER_GREEN = 5,
  kQX_GDI_XFER_BLUE = 6,
  kQX_GDI_XFER_ALPHA = 7,
  kQX_GDI_XFER_NATIVE = 8,  // chosen from the offscreen's format
};

// GDI_NEW_EXT flags.
enum : u32 {
  kQX_GDI_NEW_NO_CLEAR = 1,
};

u8 GDI_NEW_EXT(QX_GDI *gdi, u16 width, u16 height, s16 format, s16 colourTableId, u32 flags);
u8 GDI_NEW(QX_GDI *gdi, u16 width, u16 height, s16 format, s16 colourTableId);
// The format of GDI_NEW whose pixels match a context of that depth (offscreens that are
// copied onto a view).
inline s16 gdi_format_for_depth(u16 depth) {
  return depth <= 1    ? kQX_GDI_FORMAT_1BIT
         : depth <= 4  ? kQX_GDI_FORMAT_4BIT
         : depth <= 8  ? kQX_GDI_FORMAT_8BIT_TABLE
         : depth <= 16 ? kQX_GDI_FORMAT_16BIT
                       : kQX_GDI_FORMAT_32BIT;
}
void GDI_DISPOSE(QX_GDI *gdi);
void GDI_CLEAR(QX_GDI *gdi);
u8 *GDI_GET_BASE(QX_GDI *gdi);
u16 GDI_GET_ROWBYTES(QX_GDI *gdi);
u8 *GDI_GET_BASE_OF_SCANLINE(QX_GDI *gdi, u16 line);
void GDI_AMPLIFY(QX_GDI *gdi, Rect r, s16 percent);
u8 GDI_CONVERT_FORMAT(u16 fromKind, u16 toKind, const u8 *src, u8 *dst, u16 count, u8 *ok);
u8 GDI_SET_SCANLINE_DATA(u32 code, s16 line, QX_GDI *gdi, const u8 *data);
u8 GDI_GET_SCANLINE_DATA(u32 code, s16 line, QX_GDI *gdi, u8 *buffer);
u8 GDI_SET_PLANE_DATA(u32 code, QX_GDI *gdi, const u8 *data);
u8 GDI_GET_PLANE_DATA(u32 code, QX_GDI *gdi, u8 *buffer, s32 *size);
// list: a MEM_DB array of 8-byte entries (red, green, blue u16 in host order, two more bytes).
void GDI_SET_CTAB(QX_GDI *gdi, const void *list);
