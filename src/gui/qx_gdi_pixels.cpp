// Offscreens, direct pixel access, brightness, the pixel-kind converter and the transfers.
#include "qx_gdi_pixels.h"

#include <algorithm>

#include "qx_draw.h"
#include "qx_mem.h"

namespace {

// Creates offscreen worlds and moves pixels between their memory and caller buffers. GDI_NEW_EXT
// picks depth and class from the format table, locks the pixels and records base and row bytes,
// which the scanline, plane and brightness routines then use directly. Transfers first resolve the
// native code, then either copy a raw line (indexed classes) or pass it to GDI_CONVERT_FORMAT,
// where the offscreen's depth class doubles as its pixel kind. GDI_DISPOSE ends the life of the
// world, its pixels and the colour table together.
struct Format {
  s16 depth;
  u16 depthClass;
  bool table1000;  // load table 1000 when no table is given
  s16 components;  // 0: leave as made
};

// Index = format - 1.
constexpr Format kFormats[9] = {
    {.depth = 1, .depthClass = 1, .table1000 = false, .components = 0},
    {.depth = 8, .depthClass = 3, .table1000 = true, .components = 0},
    {.depth = 4, .depthClass = 2, .table1000 = false, .components = 0},
    {.depth = 8, .depthClass = 3, .table1000 = false, .components = 0},
    {.depth = 16, .depthClass = 4, .table1000 = false, .components = 0},
    {.depth = 32, .depthClass = 6, .table1000 = false, .components = 3},
    {.depth = 32, .depthClass = 6, .table1000 = false, .components = 4},
    {.depth = 8, .depthClass = 3, .table1000 = true, .components = 0},
    {.depth = 8, .depthClass = 3, .table1000 = false, .components = 0},
};

// The world is tested as well as the flag because GDI_DISPOSE clears the world but leaves the flag
// set.
bool offscreen(const QX_GDI *gdi) { return gdi && (gdi->flags & kQX_GDI_FLAG_OFFSCREEN) && gdi->world; }

// ---- pixel kinds ------------------------------------------------------------------------------

// Bytes of n pixels of a kind (1 to 13); 0 for an unknown kind.
u32 kind_bytes(u16 kind, u32 n) {
  switch (kind) {
    // Packed kinds round up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes.
    case kQX_PIX_1BIT: return (n + 7) / 8;
    case kQX_PIX_2BIT: return (n + 3) / 4;
    case kQX_PIX_XRGB16_BE: case kQX_PIX_XRGB16: return 2 * n;
    case kQX_PIX_ARGB: case kQX_PIX_BGRA: return 4 * n;
    case kQX_PIX_RGB: case kQX_PIX_BGR: return 3 * n;
    case kQX_PIX_8BIT: case kQX_PIX_RED: case kQX_PIX_GREEN: case kQX_PIX_BLUE: case kQX_PIX_ALPHA: return n;
    default: return 0;
  }
}

// Byte layout of the byte kinds 6 to 9: offsets of R, G, B and A (-1: none).
struct Layout {
  int size, r, g, b, a;
};
const Layout *layout(u16 kind) {
  // Rows are indexed by kind minus kQX_PIX_ARGB, so their order must follow the numbering of the
  // kinds.
  static const Layout k[4] = {{.size = 4, .r = 1, .g = 2, .b = 3, .a = 0},
                              {.size = 3, .r = 0, .g = 1, .b = 2, .a = -1},
                              {.size = 3, .r = 2, .g = 1, .b = 0, .a = -1},
                              {.size = 4, .r = 2, .g = 1, .b = 0, .a = 3}};
  return kind >= kQX_PIX_ARGB && kind <= kQX_PIX_BGRA ? &k[kind - kQX_PIX_ARGB] : nullptr;
}

// The channel offset a plane kind names in a layout (-1: none).
int plane_offset(const Layout &l, u16 plane) {
  switch (plane) {
    case kQX_PIX_RED: return l.r;
    case kQX_PIX_GREEN: return l.g;
    case kQX_PIX_BLUE: return l.b;
    case kQX_PIX_ALPHA: return l.a;
    default: return -1;
  }
}

// Big-endian words are assembled byte by byte; the other kind is read in the machine's own order,
// with memcpy so that the address need not be aligned.
u16 load16(const u8 *p, bool big) { return big ? u16((p[0] << 8) | p[1]) : [p] { u16 w; std::memcpy(&w, p, 2); return w; }(); }
void store16(u8 *p, u16 w, bool big) {
  if (big) p[0] = u8(w >> 8), p[1] = u8(w);
  else std::memcpy(p, &w, 2);
}

// Source and destination must not overlap when expanding to RGB, since each 2-byte pixel becomes 3
// bytes and would overrun unread input. An unsupported target is refused at the first pixel,
// before anything is written.
bool convert16(u16 from, u16 to, const u8 *src, u8 *dst, u32 n) {
  bool fromBig = from == kQX_PIX_XRGB16_BE;
  for (u32 i = 0; i < n; ++i) {
    if (to == kQX_PIX_RGB) {
      u16 w = load16(src + 2 * i, fromBig);
      // Each 5-bit channel lands in the top five bits of its byte with the low three zero, so full
      // intensity 31 becomes 248, not 255. The word's top bit is dropped.
      dst[3 * i] = u8((w & 0x7C00) >> 7), dst[3 * i + 1] = u8((w & 0x3E0) >> 2), dst[3 * i + 2] = u8((w & 0x1F) << 3);
    } else if (to == kQX_PIX_XRGB16_BE || to == kQX_PIX_XRGB16) {
      store16(dst + 2 * i, load16(src + 2 * i, fromBig), to == kQX_PIX_XRGB16_BE);
    } else {
      return false;
    }
  }
  return true;
}

void pack16(const u8 *rgb, u8 *dst, u32 n, bool big) {
  for (u32 i = 0; i < n; ++i) {
    const u8 *p = rgb + 3 * i;
    // Keeps the top five bits of each channel and leaves the word's top bit zero: 255, 128, 7
    // gives 31, 16, 0, which packs to 0x7E00.
    store16(dst + 2 * i, u16(((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3)), big);
  }
}

// Between the byte kinds 6 to 9 and the planes.
bool convert_bytes(u16 from, u16 to, const u8 *src, u8 *dst, u32 n) {
  const Layout *s = layout(from), *d = layout(to);
  if (s && d) {
    for (u32 i = 0; i < n; ++i) {
      const u8 *p = src + i * s->size;
      u8 *q = dst + i * d->size;
      q[d->r] = p[s->r], q[d->g] = p[s->g], q[d->b] = p[s->b];
      // Alpha is copied when both layouts have it. RGB to BGRA writes zero; otherwise a
      // destination alpha byte keeps its old value, as when RGB goes into ARGB.
      if (d->a >= 0 && s->a >= 0) q[d->a] = p[s->a];
      else if (d->a >= 0 && from == kQX_PIX_RGB && to == kQX_PIX_BGRA) q[d->a] = 0;
    }
    return true;
  }
  if (s && to >= kQX_PIX_RED && to <= kQX_PIX_ALPHA) {
    int off = plane_offset(*s, to);
    // Extracting a channel the source lacks, such as alpha from RGB, fills the plane with zeros
    // and still succeeds.
    for (u32 i = 0; i < n; ++i) dst[i] = off >= 0 ? src[i * s->size + off] : 0;
    return true;
  }
  if (d && from >= kQX_PIX_RED && from <= kQX_PIX_ALPHA) {
    int off = plane_offset(*d, from);
    if (off < 0) return false;
    // Only the named channel is written, so an image can be built up from separate planes. A
    // destination without that channel was refused above.
    for (u32 i = 0; i < n; ++i) dst[i * d->size + off] = src[i];
    return true;
  }
  return false;
}

}  // namespace

// ---- offscreens -------------------------------------------------------------------------------

u8 GDI_NEW_EXT(QX_GDI *gdi, u16 width, u16 height, s16 format, s16 colourTableId, u32 flags) {
  if (!gdi || width == 0 || height == 0) return 0;
  // Wipes whatever the structure held, so a context that still owns a world must go through
  // GDI_DISPOSE first. A bad format leaves it all zero, while a zero width or height leaves it
  // untouched.
  std::memset(gdi, 0, sizeof *gdi);
  if (format < 1 || format > 9) return 0;
  const Format &f = kFormats[format - 1];
  // Rect runs top, left, bottom, right, hence height before width. The origin at 0, 0 lets later
  // code use bottom and right as height and width.
  gdi->bounds = Rect{0, 0, s16(height), s16(width)};
  _GDI_INIT(gdi);
  CTabHandle table = colourTableId ? GetCTable(colourTableId) : nullptr;
  if (!table && f.table1000) table = GetCTable(1000);
  if (!table && format == kQX_GDI_FORMAT_8BIT_OTHER && colourTableId) table = GetCTable(colourTableId);
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, f.depth, &gdi->bounds, table, nullptr, keepLocal) != noErr || !world) {
    // Failure undoes _GDI_INIT and gives up the table before wiping the structure, so the caller
    // has nothing to dispose of.
    _GDI_KILL(gdi);
    DisposeCTable(table);
    std::memset(gdi, 0, sizeof *gdi);
    return 0;
  }
  gdi->world = world;
  gdi->port = world;
  gdi->device = GetGWorldDevice(world);
  gdi->pixmap = GetGWorldPixMap(world);
  gdi->ctab = table;
  if (f.components) gdi->pixmap->cmpCount = f.components;
  // If the pixels cannot be locked, base stays null and the creation still succeeds; the
  // direct-access routines then return null or 0.
  if (LockPixels(gdi->pixmap)) gdi->base = GetPixBaseAddr(gdi->pixmap);
  gdi->depth = u16(f.depth);
  gdi->format = u16(format);
  gdi->depthClass = f.depthClass;
  gdi->flags |= kQX_GDI_FLAG_OFFSCREEN;
  if (f.depth == 1) gdi->flags &= u16(~kQX_GDI_FLAG_COLOR);
  // Must come after the world, the pixel map and the offscreen flag are set, because it returns 0
  // without storing anything for a context that is not yet an offscreen.
  GDI_GET_ROWBYTES(gdi);
  if (!(flags & kQX_GDI_NEW_NO_CLEAR)) GDI_CLEAR(gdi);
  return 1;
}

u8 GDI_NEW(QX_GDI *gdi, u16 width, u16 height, s16 format, s16 colourTableId) {
  return GDI_NEW_EXT(gdi, width, height, format, colourTableId, 0);
}

// Calling it again does nothing, since the world is null by then. The context is shut down by
// _GDI_KILL while its port still exists.
void GDI_DISPOSE(QX_GDI *gdi) {
  if (!offscreen(gdi)) return;
  _GDI_KILL(gdi);
  UnlockPixels(gdi->pixmap);
  DisposeGWorld(gdi->world);
  DisposeCTable(gdi->ctab);
  gdi->ctab = nullptr;
  gdi->world = nullptr;
  // The world's port, pixel map and pixels went with it.
  gdi->port = nullptr;
  gdi->pixmap = nullptr;
  gdi->base = nullptr;
}

// Clears to black by ordinary drawing, with enter and leave of its own, so the port and bounds
// must already be set up.
void GDI_CLEAR(QX_GDI *gdi) {
  if (!gdi) return;
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  GDI_SET_FORE_RGB(gdi, 0, 0, 0);
  DRW_PAINT_RECT(gdi, &gdi->bounds);
  GDI_LEAVE(gdi, &save);
}

u8 *GDI_GET_BASE(QX_GDI *gdi) { return offscreen(gdi) ? gdi->base : nullptr; }

u16 GDI_GET_ROWBYTES(QX_GDI *gdi) {
  if (!offscreen(gdi)) return 0;
  // The high bit of rowBytes is QuickDraw's mark for a pixel map, not part of the length, so it is
  // masked off.
  gdi->rowBytes = gdi->pixmap ? u16(gdi->pixmap->rowBytes & 0x7FFF) : 0;
  return gdi->rowBytes;
}

u8 *GDI_GET_BASE_OF_SCANLINE(QX_GDI *gdi, u16 line) {
  u8 *base = GDI_GET_BASE(gdi);
  if (!base || line >= u16(gdi->bounds.bottom)) return nullptr;
  // Steps by rowBytes rather than by width, because lines may carry padding at the end.
  return base + size_t(line) * gdi->rowBytes;
}

// Scales stored bytes in place: 100 leaves them as they are, and above 200 the call does nothing.
// Depth classes without a case below, 16-bit among them, are left unchanged.
void GDI_AMPLIFY(QX_GDI *gdi, Rect r, s16 percent) {
  if (percent > 200 || !offscreen(gdi)) return;
  float f = float(percent) / 100.0f;
  int first, step, count;  // bytes changed within a pixel, pixel size
  switch (gdi->depthClass) {
    // Starting at byte 1 skips the leading alpha; class 9 keeps its alpha last, so there three
    // bytes from 0 are enough.
    case 6: first = 1, count = 3, step = 4; break;
    case 7: case 8: first = 0, count = 3, step = 3; break;
    case 9: first = 0, count = 3, step = 4; break;
    // The 8-bit pixel value itself is scaled; the colour table is not touched.
    case 3: first = 0, count = 1, step = 1; break;
    default: return;
  }
  // Columns outside the offscreen would be bytes of the next line or past the buffer.
  int left = std::max<int>(r.left, 0), right = std::min<int>(r.right, gdi->bounds.right);
  for (int v = r.top; v < r.bottom; ++v) {
    u8 *line = v < 0 ? nullptr : GDI_GET_BASE_OF_SCANLINE(gdi, u16(v));
    if (!line) return;
    for (int h = left; h < right; ++h) {
      for (int b = 0; b < count; ++b) {
        u8 &px = line[h * step + first + b];
        float x = float(px) * f;
        // Clamps, then drops the fraction: at 150 percent, 200 becomes 300 and is stored as 255,
        // while 101 becomes 151.5 and is stored as 151.
        px = x > 255.0f ? 255 : x < 0.0f ? 0 : u8(x);
      }
    }
  }
}

// ---- conversion -------------------------------------------------------------------------------------

u8 GDI_CONVERT_FORMAT(u16 from, u16 to, const u8 *src, u8 *dst, u16 count, u8 *ok) {
  // The result is returned and also stored in ok when that is given. Null buffers and unsupported
  // pairs of kinds report 0.
  if (ok) *ok = 1;
  bool done = false;
  if (src && dst) {
    if (from == to && from >= 1 && from <= 9) {
      // Equal kinds are a plain copy, and memmove allows the two buffers to overlap.
      std::memmove(dst, src, kind_bytes(from, count));
      done = true;
    } else if (from == kQX_PIX_XRGB16_BE || from == kQX_PIX_XRGB16) {
      // RGB to 16 bits has to be caught before the general byte branch below, whose convert_bytes
      // knows no 16-bit target.
      done = convert16(from, to, src, dst, count);
    } else if (from == kQX_PIX_RGB && (to == kQX_PIX_XRGB16_BE || to == kQX_PIX_XRGB16)) {
      pack16(src, dst, count, to == kQX_PIX_XRGB16_BE);
      done = true;
    } else if (from >= kQX_PIX_ARGB) {
      done = convert_bytes(from, to, src, dst, count);
    }
    // Indexed kinds (1 to 3) carry no colours of their own: into another kind they refuse
    // rather than leave the destination unwritten.
  }
  if (!done && ok) *ok = 0;
  return done ? 1 : 0;
}

namespace {

u32 resolve_native(u32 code, const QX_GDI *gdi) {
  if (code != kQX_GDI_XFER_NATIVE) return code;
  switch (gdi->format) {
    case kQX_GDI_FORMAT_32BIT_ALPHA: return kQX_GDI_XFER_ARGB;
    case kQX_GDI_FORMAT_32BIT: return kQX_GDI_XFER_RGB;
    case kQX_GDI_FORMAT_16BIT: return kQX_GDI_XFER_16BIT;
    // Formats not listed, the indexed ones among them, move as raw bytes.
    default: return kQX_GDI_XFER_RAW;
  }
}

// The caller's pixel kind for a transfer code (0: none); planes read 16 bits big-endian.
u16 code_kind(u32 code, bool plane) {
  switch (code) {
    case kQX_GDI_XFER_16BIT: return plane ? kQX_PIX_XRGB16_BE : kQX_PIX_XRGB16;
    case kQX_GDI_XFER_RGB: return kQX_PIX_RGB;
    case kQX_GDI_XFER_ARGB: return kQX_PIX_ARGB;
    case kQX_GDI_XFER_RED: return kQX_PIX_RED;
    case kQX_GDI_XFER_GREEN: return kQX_PIX_GREEN;
    case kQX_GDI_XFER_BLUE: return kQX_PIX_BLUE;
    case kQX_GDI_XFER_ALPHA: return kQX_PIX_ALPHA;
    default: return 0;
  }
}

// Bytes of one raw line of the offscreen: the whole line at every depth (a 4-bit line too).
u32 raw_line_bytes(const QX_GDI *gdi) { return (u32(gdi->bounds.right) * gdi->depth + 7) / 8; }

// One line between the offscreen and the caller: set copies data into the line, get out of it.
u8 transfer_line(const QX_GDI *gdi, u32 code, u8 *line, u8 *data, bool set, bool plane) {
  u16 cls = gdi->depthClass;
  if (cls >= 1 && cls <= 3) {
    // Indexed lines carry no separate channels. For the two listed formats a single-line transfer
    // also accepts red, green or blue, and each of them moves the same raw bytes.
    bool rawOk = code == kQX_GDI_XFER_RAW ||
                 (!plane && code >= kQX_GDI_XFER_RED && code <= kQX_GDI_XFER_BLUE &&
                  (gdi->format == kQX_GDI_FORMAT_8BIT_TABLE || gdi->format == kQX_GDI_FORMAT_8BIT_MASK));
    if (!rawOk) return 0;
    if (set) std::memmove(line, data, raw_line_bytes(gdi));
    else std::memmove(data, line, raw_line_bytes(gdi));
    return 1;
  }
  if (cls < 4 || cls > 9) return 0;
  // Raw has no pixel kind, so it is refused from class 4 up. Single channels work on the byte
  // layouts but not on 16-bit offscreens, where the converter refuses them.
  u16 kind = code_kind(code, plane);
  if (!kind) return 0;
  u16 width = u16(gdi->bounds.right);
  return set ? GDI_CONVERT_FORMAT(kind, cls, data, line, width, nullptr)
             : GDI_CONVERT_FORMAT(cls, kind, line, data, width, nullptr);
}

u8 scanline(u32 code, s16 line, QX_GDI *gdi, u8 *data, bool set) {
  // Lines outside the offscreen are rejected here, because the address below is computed without a
  // further check.
  if (!offscreen(gdi) || !gdi->base || !data || line < 0 || line >= gdi->bounds.bottom) return 0;
  code = resolve_native(code, gdi);
  return transfer_line(gdi, code, gdi->base + size_t(line) * gdi->rowBytes, data, set, false);
}

// Must agree with resolve_native, since this sets the caller's row length while the resolved code
// decides how many bytes are moved. Raw counts one byte per pixel, even at 1 or 4 bits.
u32 plane_pixel_bytes(u32 code, const QX_GDI *gdi) {
  if (code == kQX_GDI_XFER_NATIVE) {
    switch (gdi->format) {
      case kQX_GDI_FORMAT_32BIT_ALPHA: return 4;
      case kQX_GDI_FORMAT_32BIT: return 3;
      case kQX_GDI_FORMAT_16BIT: return 2;
      default: return 1;
    }
  }
  switch (code) {
    case kQX_GDI_XFER_16BIT: return 2;
    case kQX_GDI_XFER_RGB: return 3;
    case kQX_GDI_XFER_ARGB: return 4;
    default: return 1;
  }
}

u8 plane(u32 code, QX_GDI *gdi, u8 *data, bool set) {
  u32 bpp = plane_pixel_bytes(code, gdi);
  code = resolve_native(code, gdi);
  size_t callerRow = size_t(gdi->bounds.right) * bpp;
  for (s16 v = 0; v < gdi->bounds.bottom; ++v) {
    // Whether a line is accepted depends on code and format, not on its position, so a refusal
    // comes at the first row, before any pixel is copied.
    if (!transfer_line(gdi, code, gdi->base + size_t(v) * gdi->rowBytes, data + size_t(v) * callerRow, set, true))
      return 0;
  }
  return 1;
}

}  // namespace

u8 GDI_SET_SCANLINE_DATA(u32 code, s16 line, QX_GDI *gdi, const u8 *data) {
  // The cast is sound because with set true the data is only read.
  return scanline(code, line, gdi, const_cast<u8 *>(data), true);
}

u8 GDI_GET_SCANLINE_DATA(u32 code, s16 line, QX_GDI *gdi, u8 *buffer) { return scanline(code, line, gdi, buffer, false); }

u8 GDI_SET_PLANE_DATA(u32 code, QX_GDI *gdi, const u8 *data) {
  if (!offscreen(gdi) || !gdi->base || !data) return 0;
  return plane(code, gdi, const_cast<u8 *>(data), true);
}

u8 GDI_GET_PLANE_DATA(u32 code, QX_GDI *gdi, u8 *buffer, s32 *size) {
  if (!offscreen(gdi) || !gdi->base) return 0;
  // Stored before the transfer, so it is filled in even if the transfer is then refused. For 100
  // by 50 pixels as RGB it is 50 * 100 * 3 = 15000.
  if (size) *size = s32(gdi->bounds.bottom) * gdi->bounds.right * s32(plane_pixel_bytes(code, gdi));
  // A null buffer makes this a size query, which succeeds only if there is somewhere to put the
  // size.
  if (!buffer) return size ? 1 : 0;
  return plane(code, gdi, buffer, false);
}

void GDI_SET_CTAB(QX_GDI *gdi, const void *list) {
  if (!offscreen(gdi) || !list || !gdi->pixmap || !gdi->pixmap->pmTable) return;
  auto &table = gdi->pixmap->pmTable->table;
  // The shorter of list and table decides: surplus list entries are ignored, and table entries
  // beyond the list keep their colours.
  u32 n = std::min<u32>(MEM_DB_OBJCOUNT(list, 8), u32(table.size()));
  const u8 *e = static_cast<const u8 *>(list);
  for (u32 i = 0; i < n; ++i) {
    u16 c[3];
    // Each 8-byte entry starts with red, green and blue as 16-bit values in the machine's order;
    // its last two bytes are not used.
    std::memcpy(c, e + 8 * i, 6);
    table[i] = RGBColor{c[0], c[1], c[2]};
  }
  // QuickDraw has to be told of direct edits to a colour table, or it may go on using colour
  // mappings built from the old entries.
  CTabChanged(gdi->pixmap->pmTable);
}
