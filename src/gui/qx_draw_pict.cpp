// Pictures: the version 2 opcode player behind DRW_DRAW_PICTURE. Pictures come from the
// resource file, so the player runs twice: once without drawing, where every length, count,
// packed row and region is checked against the picture's end, and only then for real.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "qx_draw.h"
#include "qx_draw_internal.h"
#include "text.h"

namespace {

// Opcodes of the drawn subset outside the shape families (0x30 to 0x8C).
enum : u16 {
  kOP_NOP = 0x0000, kOP_CLIP = 0x0001, kOP_TX_FONT = 0x0003, kOP_TX_FACE = 0x0004, kOP_TX_MODE = 0x0005,
  kOP_SP_EXTRA = 0x0006, kOP_PN_SIZE = 0x0007, kOP_PN_MODE = 0x0008, kOP_PN_PAT = 0x0009, kOP_FILL_PAT = 0x000A,
  kOP_OV_SIZE = 0x000B, kOP_TX_SIZE = 0x000D, kOP_FG_COLOR = 0x000E, kOP_BK_COLOR = 0x000F, kOP_TX_RATIO = 0x0010,
  kOP_VERSION = 0x0011, kOP_PN_LOC_H_FRAC = 0x0015, kOP_CH_EXTRA = 0x0016, kOP_RGB_FG = 0x001A, kOP_RGB_BK = 0x001B,
  kOP_DEF_HILITE = 0x001E, kOP_LINE = 0x0020, kOP_LINE_FROM = 0x0021, kOP_SHORT_LINE = 0x0022,
  kOP_SHORT_LINE_FROM = 0x0023, kOP_LONG_TEXT = 0x0028, kOP_DH_TEXT = 0x0029, kOP_DV_TEXT = 0x002A,
  kOP_DHDV_TEXT = 0x002B, kOP_FONT_NAME = 0x002C, kOP_LINE_JUSTIFY = 0x002D, kOP_GLYPH_STATE = 0x002E,
  kOP_BITS_RECT = 0x0090, kOP_BITS_RGN = 0x0091, kOP_PACK_BITS_RECT = 0x0098, kOP_PACK_BITS_RGN = 0x0099,
  kOP_DIRECT_BITS_RECT = 0x009A, kOP_DIRECT_BITS_RGN = 0x009B, kOP_SHORT_COMMENT = 0x00A0,
  kOP_LONG_COMMENT = 0x00A1, kOP_END = 0x00FF, kOP_HEADER = 0x0C00,
};

// The shape families: the high nibble of the opcode; bit 3 repeats the family's last shape,
// the low three bits are the verb.
enum : u16 {
  kFAMILY_RECT = 0x30, kFAMILY_RRECT = 0x40, kFAMILY_OVAL = 0x50, kFAMILY_ARC = 0x60, kFAMILY_POLY = 0x70,
  kFAMILY_RGN = 0x80,
};
enum : u16 { kVERB_FRAME = 0, kVERB_PAINT = 1, kVERB_ERASE = 2, kVERB_INVERT = 3, kVERB_FILL = 4 };
constexpr u16 kOP_SAME = 0x08;

// Pack types of a pixel map.
enum : u16 { kPACK_DEFAULT = 0, kPACK_NONE = 1, kPACK_DROP_PAD = 2, kPACK_RUN_WORDS = 3, kPACK_COMPONENTS = 4 };
constexpr u16 kPACKED_FROM_ROW_BYTES = 8;  // narrower rows are always stored unpacked
constexpr u16 kWIDE_ROW_COUNT = 250;       // wider rows give their packed size in 2 bytes
constexpr u16 kCTAB_DEVICE = 0x8000;       // entries are in index order; their values are unused

constexpr u32 kPICT_OPS_AT = 10;  // after the size and the frame
constexpr u32 kPIXMAP_FIELDS = 44;  // a pixel map's fields after its row bytes
constexpr u32 kMAX_PICT_SIDE = 4096;
constexpr u32 kMAX_PICT_PIXELS = 1u << 22;
constexpr size_t kMAX_RGN_RECTS = 1024;
constexpr int kMAX_FRAME_REACH = 256;  // how far past the port a region's frame is worked out
constexpr s16 kMAX_TEXT_SIZE = 127;    // the largest size a picture's text is drawn at

const Pattern kSOLID{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Font numbers of the platform that pictures name without a font-name opcode.
struct ClassicFont {
  s16 id;
  const char *name;
};
constexpr ClassicFont kCLASSIC_FONTS[] = {
    {.id = 0, .name = "Chicago"}, {.id = 1, .name = "Geneva"},     {.id = 2, .name = "New York"},
    {.id = 3, .name = "Geneva"},  {.id = 4, .name = "Monaco"},     {.id = 20, .name = "Times"},
    {.id = 21, .name = "Helvetica"}, {.id = 22, .name = "Courier"},
};

// The pixels of one bits opcode as read from its header.
struct PixHeader {
  bool pixmap = false;  // false: a one-bit bitmap
  u16 rowBytes = 0;
  Rect bounds{};
  u16 packType = kPACK_NONE, pixelSize = 1, cmpCount = 1;
  std::array<RGBColor, 256> lut{};
  // How the rows are stored, worked out from the above.
  enum Layout : u8 { kINDEXED, kWORDS, kARGB, kRGB, kPLANAR } layout = kINDEXED;
  bool packed = false;
  u32 rowLen = 0, unit = 1;  // bytes of an unpacked row; bytes of a packing item
  s32 width() const { return s32(bounds.right) - bounds.left; }
  s32 height() const { return s32(bounds.bottom) - bounds.top; }
};

struct PictPlayer {
  const u8 *data;
  u32 end;
  bool draw;
  Rect frame, dst;
  u32 at = kPICT_OPS_AT;
  Point pen{0, 0}, text_at{0, 0};  // in picture coordinates
  Point oval_size{0, 0};
  Rect last_rect{}, last_rrect{}, last_oval{}, last_arc{};
  s16 arc_start = 0, arc_angle = 0;
  std::vector<Point> last_poly{};
  std::vector<Rect> last_rgn{};
  Pattern fill = kSOLID;
  s16 font = 0, face = 0, size = 0;
  std::vector<std::pair<s16, std::string>> font_names{};
  MacRegion port_clip{};  // the port's clip before the picture (drawing pass)
  const char *why = nullptr;

  // ---- reading ------------------------------------------------------------------------------

  bool fail(const char *w) {
    why = w;
    return false;
  }
  bool need(u32 n) { return at <= end && end - at >= n ? true : fail("runs past its end"); }
  bool skip(u32 n) {
    if (!need(n)) return false;
    at += n;
    return true;
  }
  u8 u8_() { return data[at++]; }
  u16 u16_() {
    const u16 v = bytes::get_u16_be(data + at);
    at += 2;
    return v;
  }
  s16 s16_() { return s16(u16_()); }
  Rect read_rect() {
    const s16 t = s16_(), l = s16_(), b = s16_(), r = s16_();
    return Rect{t, l, b, r};
  }
  Pattern read_pat() {
    Pattern p;
    std::memcpy(p.pat, data + at, 8);
    at += 8;
    return p;
  }
  RGBColor read_rgb() {
    const u16 r = u16_(), g = u16_(), b = u16_();
    return RGBColor{r, g, b};
  }

  // ---- picture to target coordinates --------------------------------------------------------

  s16 map(s16 c, s16 from, s16 fromEnd, s16 to, s16 toEnd) const {
    const s64 v = to + (s64(c) - from) * (s64(toEnd) - to) / (s64(fromEnd) - from);
    return s16(std::clamp<s64>(v, -32768, 32767));
  }
  s16 mh(s16 h) const { return map(h, frame.left, frame.right, dst.left, dst.right); }
  s16 mv(s16 v) const { return map(v, frame.top, frame.bottom, dst.top, dst.bottom); }
  Rect mrect(const Rect &r) const { return Rect{mv(r.top), mh(r.left), mv(r.bottom), mh(r.right)}; }
  Point mpoint(Point p) const { return Point{mv(p.v), mh(p.h)}; }
  // A length along h or v in the target (oval sizes, pen sizes, text sizes).
  s16 mwidth(s16 w) const { return s16(mh(s16(frame.left + w)) - dst.left); }
  s16 mheight(s16 h) const { return s16(mv(s16(frame.top + h)) - dst.top); }

  // ---- shapes -------------------------------------------------------------------------------

  // Runs f with the pen swapped for one verb: erase paints the back colour, invert flips,
  // fill paints the fill pattern; frame and paint keep the pen.
  template <class F>
  void with_verb(u16 verb, F f) {
    GrafPort *port = GFX_CURRENT_PORT();
    const Pattern pat = port->pnPat;
    const s16 mode = port->pnMode;
    const RGBColor fg = port->fg;
    if (verb == kVERB_ERASE) {
      PenPat(&kSOLID);
      PenMode(patCopy);
      RGBForeColor(&port->bg);
    } else if (verb == kVERB_INVERT) {
      PenPat(&kSOLID);
      PenMode(patXor);
    } else if (verb == kVERB_FILL) {
      PenPat(&fill);
      PenMode(patCopy);
    }
    f();
    PenPat(&pat);
    PenMode(mode);
    RGBForeColor(&fg);
  }

  bool read_poly(std::vector<Point> &out) {
    if (!need(2)) return false;
    const u16 n = u16_();
    if (n < 10 || (n - 10) % 4 != 0) return fail("malformed polygon");
    if (!need(n - 2u)) return false;
    at += 8;  // its bounding box: the points say it all
    out.clear();
    for (u32 i = 0; i < (n - 10u) / 4; ++i) {
      const s16 v = s16_(), h = s16_();
      out.push_back(Point{v, h});
    }
    return true;
  }

  // One scan line of a region: toggles at increasing h, ended by 0x7FFF.
  bool read_toggles(u32 stop, std::vector<s16> &active) {
    s32 last = -32769;
    for (;;) {
      if (at + 2 > stop) return fail("malformed region");
      const s16 h = s16_();
      if (h == 0x7FFF) return true;
      if (h <= last) return fail("malformed region");
      last = h;
      const auto it = std::lower_bound(active.begin(), active.end(), h);
      if (it != active.end() && *it == h) active.erase(it);
      else active.insert(it, h);
    }
  }

  // A region as rectangles in picture coordinates: a rectangular one is its box; otherwise
  // scan lines of increasing v, each flipping the spans its toggles name.
  bool read_region(std::vector<Rect> &out) {
    if (!need(2)) return false;
    const u16 n = u16_();
    if (n < 10) return fail("malformed region");
    if (!need(n - 2u)) return false;
    const u32 stop = at + n - 2u;
    const Rect box = read_rect();
    out.clear();
    if (n == 10) {
      if (box.bottom > box.top && box.right > box.left) out.push_back(box);
      return true;
    }
    std::vector<s16> active;
    s32 prev = -32769;
    for (;;) {
      if (at + 2 > stop) return fail("malformed region");
      const s16 v = s16_();
      if (v == 0x7FFF) break;
      if (v <= prev) return fail("malformed region");
      if (prev > -32769)
        for (size_t i = 0; i + 1 < active.size(); i += 2) {
          if (out.size() >= kMAX_RGN_RECTS) return fail("region too complex");
          out.push_back(Rect{s16(prev), active[i], v, active[i + 1]});
        }
      prev = v;
      if (!read_toggles(stop, active)) return false;
    }
    at = stop;
    return true;
  }

  // The pixels of a region (rectangles that do not overlap) that an inset by the pen size
  // takes away, as runs of one row. Worked on a bitmap of the part of the region that can
  // show (the port grown by the pen), so a region of many rectangles costs its area only.
  static std::vector<Rect> frame_of(const std::vector<Rect> &rects, Point pen, const Rect &port) {
    const s16 gh = s16(std::min<int>(pen.h, kMAX_FRAME_REACH)), gv = s16(std::min<int>(pen.v, kMAX_FRAME_REACH));
    Rect box{s16(port.top - gv), s16(port.left - gh), s16(port.bottom + gv), s16(port.right + gh)}, all{};
    std::vector<Rect> shown;
    for (const Rect &x : rects) {
      Rect c;
      if (!DRW_SECTRECT(&x, &box, &c)) continue;
      shown.push_back(c);
      if (shown.size() == 1) all = c;
      else DRW_UNIONRECT(&all, &c, &all);
    }
    std::vector<Rect> out;
    if (shown.empty()) return out;
    const int w = all.right - all.left, h = all.bottom - all.top;
    std::vector<u8> bm(size_t(w) * size_t(h), 0);
    for (const Rect &c : shown)
      for (int y = c.top; y < c.bottom; ++y)
        std::fill_n(&bm[size_t(y - all.top) * w + (c.left - all.left)], c.right - c.left, 1);
    auto in = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && bm[size_t(y) * w + x]; };
    for (int y = 0; y < h; ++y) {
      int run = -1;
      for (int x = 0; x <= w; ++x) {
        const bool edge = in(x, y) && !(in(x - pen.h, y) && in(x + pen.h, y) && in(x, y - pen.v) && in(x, y + pen.v));
        if (edge && run < 0) run = x;
        if (!edge && run >= 0) {
          out.push_back(Rect{s16(all.top + y), s16(all.left + run), s16(all.top + y + 1), s16(all.left + x)});
          run = -1;
        }
      }
    }
    return out;
  }

  void draw_region(u16 verb) {
    std::vector<Rect> rects;
    for (const Rect &x : last_rgn) rects.push_back(mrect(x));
    GrafPort *port = GFX_CURRENT_PORT();
    if (verb == kVERB_FRAME) rects = frame_of(rects, port->pnSize, port->portRect);
    with_verb(verb == kVERB_FRAME ? u16(kVERB_PAINT) : verb, [&] {
      for (const Rect &x : rects) PaintRect(&x);
    });
  }

  void draw_poly(u16 verb) {
    std::vector<Point> pts;
    for (const Point &p : last_poly) pts.push_back(mpoint(p));
    if (pts.empty()) return;
    if (verb == kVERB_FRAME) {
      MoveTo(pts[0].h, pts[0].v);
      for (const Point &p : pts) LineTo(p.h, p.v);
      return;
    }
    with_verb(verb, [&] { PaintPoly(pts.data(), s16(pts.size())); });
  }

  void draw_box(u16 family, u16 verb, const Rect &box) {
    const Rect r = mrect(box);
    const s16 ow = mwidth(oval_size.h), oh = mheight(oval_size.v);
    const bool frame = verb == kVERB_FRAME;
    with_verb(frame ? u16(kVERB_PAINT) : verb, [&] {
      switch (family) {
        case kFAMILY_RECT: frame ? FrameRect(&r) : PaintRect(&r); break;
        case kFAMILY_RRECT: frame ? FrameRoundRect(&r, ow, oh) : PaintRoundRect(&r, ow, oh); break;
        case kFAMILY_OVAL: frame ? FrameOval(&r) : PaintOval(&r); break;
        default: frame ? FrameArc(&r, arc_start, arc_angle) : PaintArc(&r, arc_start, arc_angle);
      }
    });
  }

  bool shape(u16 op) {
    const u16 family = op & 0xF0, verb = op & 7;
    const bool same = op & kOP_SAME;
    if (verb > kVERB_FILL) return fail("an opcode outside the drawn subset");
    switch (family) {
      case kFAMILY_POLY:
        if (!same && !read_poly(last_poly)) return false;
        if (draw) draw_poly(verb);
        return true;
      case kFAMILY_RGN:
        if (!same && !read_region(last_rgn)) return false;
        if (draw) draw_region(verb);
        return true;
      default: break;
    }
    Rect &last = family == kFAMILY_RECT ? last_rect : family == kFAMILY_RRECT ? last_rrect
                 : family == kFAMILY_OVAL ? last_oval : last_arc;
    if (!same) {
      if (!need(8)) return false;
      last = read_rect();
    }
    if (family == kFAMILY_ARC) {
      if (!need(4)) return false;
      arc_start = s16_();
      arc_angle = s16_();
    }
    if (draw) draw_box(family, verb, last);
    return true;
  }

  // ---- text ---------------------------------------------------------------------------------

  // The font number of the text stand-in for the picture's font: by the name a font-name
  // opcode gave, else by the platform's numbering; 0 (the built-in font) when not installed.
  s16 port_font() const {
    std::string name;
    for (const auto &[id, n] : font_names)
      if (id == font) name = n;
    if (name.empty())
      for (const ClassicFont &c : kCLASSIC_FONTS)
        if (c.id == font) name = c.name;
    Str255 counted{u8(std::min<size_t>(name.size(), 255))};
    std::memcpy(counted + 1, name.data(), counted[0]);
    s16 number = 0;
    GetFNum(counted, &number);
    return number;
  }

  // count bytes of text at the picture's text position.
  bool text(s16 dh, s16 dv) {
    if (!need(1)) return false;
    const u8 count = u8_();
    if (!need(count)) return false;
    text_at.h = s16(text_at.h + dh);
    text_at.v = s16(text_at.v + dv);
    if (draw) {
      TextFont(port_font());
      TextFace(face);
      TextSize(std::clamp<s16>(mheight(size ? size : 12), 1, kMAX_TEXT_SIZE));
      const Point p = mpoint(text_at);
      MoveTo(p.h, p.v);
      DrawText(data + at, 0, count);
    }
    at += count;
    return true;
  }

  bool font_name() {
    if (!need(2)) return false;
    const u16 n = u16_();
    if (!need(n)) return false;
    const u32 next = at + n;
    if (n < 3 || data[at + 2] > n - 3) return fail("malformed font name");
    const s16 id = s16(bytes::get_u16_be(data + at));
    font_names.emplace_back(id, std::string(reinterpret_cast<const char *>(data + at + 3), data[at + 2]));
    at = next;
    return true;
  }

  // ---- pixels -------------------------------------------------------------------------------

  // One PackBits row of unit-byte items, from packed bytes [from, stop), into exactly n bytes.
  bool unpack(u32 from, u32 stop, u8 *out, u32 n, u32 unit) {
    u32 got = 0;
    while (from < stop) {
      const s8 flag = s8(data[from++]);
      if (flag == -128) continue;
      const u32 items = flag >= 0 ? u32(flag) + 1 : u32(1 - flag);
      const u32 bytes = items * unit;
      if (got + bytes > n) return fail("packed row overruns its width");
      if (flag >= 0) {
        if (stop - from < bytes) return fail("packed row runs past its count");
        std::memcpy(out + got, data + from, bytes);
        from += bytes;
      } else {
        if (stop - from < unit) return fail("packed row runs past its count");
        for (u32 i = 0; i < items; ++i) std::memcpy(out + got + i * unit, data + from, unit);
        from += unit;
      }
      got += bytes;
    }
    return got == n ? true : fail("packed row is short");
  }

  bool read_ctab(PixHeader &px) {
    if (!need(8)) return false;
    at += 4;  // seed
    const u16 flags = u16_(), last = u16_();
    if (last > 255) return fail("colour table too large");
    if (!need((last + 1u) * 8)) return false;
    for (u32 i = 0; i <= last; ++i) {
      const u16 value = u16_();
      const RGBColor c = read_rgb();
      px.lut[(flags & kCTAB_DEVICE) ? i : (value & 0xFF)] = c;
    }
    return true;
  }

  bool read_pixmap(PixHeader &px, bool direct) {
    if (!need(kPIXMAP_FIELDS)) return false;
    px.bounds = read_rect();
    at += 2;  // version
    px.packType = u16_();
    at += 4 + 8 + 2;  // pack size, resolutions, pixel type
    px.pixelSize = u16_();
    px.cmpCount = u16_();
    at += 2 + 4 + 4 + 4;  // component size, plane bytes, table, reserved
    const u16 size = px.pixelSize;
    if (direct ? size != 16 && size != 32 : size != 1 && size != 2 && size != 4 && size != 8)
      return fail("unsupported pixel depth");
    if (direct && size == 32 && px.cmpCount != 3 && px.cmpCount != 4) return fail("unsupported pixel depth");
    return direct || read_ctab(px);
  }

  // The header of a bits opcode, up to its pixel rows.
  bool read_pix_header(u16 op, PixHeader &px, Rect *src, Rect *to, std::vector<Rect> *mask) {
    const bool direct = op == kOP_DIRECT_BITS_RECT || op == kOP_DIRECT_BITS_RGN;
    if (direct && !skip(4)) return false;  // base address placeholder
    if (!need(2)) return false;
    const u16 rb = u16_();
    px.pixmap = direct || (rb & 0x8000);
    px.rowBytes = rb & 0x3FFF;
    if (px.pixmap) {
      if (!read_pixmap(px, direct)) return false;
    } else {
      if (!need(8)) return false;
      px.bounds = read_rect();
      px.lut[0] = RGBColor{65535, 65535, 65535};
      px.lut[1] = RGBColor{0, 0, 0};
    }
    const s32 w = px.width(), h = px.height();
    if (w <= 0 || h <= 0 || u32(w) > kMAX_PICT_SIDE || u32(h) > kMAX_PICT_SIDE || u32(w) * u32(h) > kMAX_PICT_PIXELS)
      return fail("pixel rectangle out of range");
    if (u32(px.rowBytes) * 8 < u32(w) * px.pixelSize) return fail("pixel rectangle out of range");
    if (!need(18)) return false;
    *src = read_rect();
    *to = read_rect();
    at += 2;  // transfer mode: copied plainly
    layout(op, px);
    if (op & 1) return read_region(*mask);
    return true;
  }

  // Where the rows' bytes go. Indexed rows are packed in the packing opcodes; direct rows
  // by their pack type. Rows narrower than 8 bytes are never packed.
  static void layout(u16 op, PixHeader &px) {
    const bool wide = px.rowBytes >= kPACKED_FROM_ROW_BYTES;
    px.rowLen = px.rowBytes;
    if (px.pixelSize <= 8) {
      px.layout = PixHeader::kINDEXED;
      px.packed = wide && (op == kOP_PACK_BITS_RECT || op == kOP_PACK_BITS_RGN);
    } else if (px.pixelSize == 16) {
      px.layout = PixHeader::kWORDS;
      px.packed = wide && px.packType != kPACK_NONE;
      px.unit = 2;
    } else if (px.packType == kPACK_DROP_PAD) {
      px.layout = PixHeader::kRGB;
      px.rowLen = 3 * u32(px.width());
    } else if (!wide || px.packType == kPACK_NONE) {
      px.layout = PixHeader::kARGB;
    } else {
      px.layout = PixHeader::kPLANAR;
      px.packed = true;
      px.rowLen = px.cmpCount * u32(px.width());
    }
  }

  // Row v's unpacked bytes into row; false on a fault.
  bool next_row(const PixHeader &px, std::vector<u8> &row) {
    const u32 n = px.rowLen;
    row.resize(n);
    if (!px.packed) {
      if (!need(n)) return false;
      std::memcpy(row.data(), data + at, n);
      at += n;
      return true;
    }
    const u32 countBytes = px.rowBytes > kWIDE_ROW_COUNT ? 2 : 1;
    if (!need(countBytes)) return false;
    const u32 count = countBytes == 2 ? u16_() : u8_();
    if (!need(count)) return false;
    const u32 from = at;
    at += count;
    return unpack(from, at, row.data(), n, px.unit);
  }

  static u32 pixel(const PixHeader &px, const std::vector<u8> &row, s32 x) {
    const s32 w = px.width();
    const u16 d = px.pixelSize;
    auto rgb = [](const RGBColor &c) { return (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8); };
    if (d <= 8) {
      const u32 bit = u32(x) * d;
      const u32 v = (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
      return rgb(px.lut[v]);
    }
    if (d == 16) {
      const u16 v = bytes::get_u16_be(&row[2 * size_t(x)]);
      auto five = [](u32 c) { return (c << 3) | (c >> 2); };
      return (five((v >> 10) & 31) << 16) | (five((v >> 5) & 31) << 8) | five(v & 31);
    }
    if (px.layout == PixHeader::kARGB) return bytes::get_u24_be(&row[4 * size_t(x) + 1]);
    if (px.layout == PixHeader::kRGB) return bytes::get_u24_be(&row[3 * size_t(x)]);
    // Components one after another: (alpha,) then red, green and blue for the whole row.
    const size_t r = size_t(px.cmpCount - 3) * w + x;
    return (u32(row[r]) << 16) | (u32(row[r + w]) << 8) | row[r + 2 * size_t(w)];
  }

  bool bits(u16 op) {
    PixHeader px;
    Rect src, to;
    std::vector<Rect> mask;
    if (!read_pix_header(op, px, &src, &to, &mask)) return false;
    const s32 w = px.width(), h = px.height();
    GWorldPtr world = nullptr;
    const Rect wr{0, 0, s16(h), s16(w)};
    if (draw && NewGWorld(&world, 32, &wr, nullptr, nullptr, keepLocal) != noErr) world = nullptr;
    PixMap *pm = world ? GetGWorldPixMap(world) : nullptr;
    std::vector<u8> row;
    for (s32 v = 0; v < h; ++v) {
      if (!next_row(px, row)) {
        if (world) DisposeGWorld(world);
        return false;
      }
      if (pm)
        for (s32 x = 0; x < w; ++x) GFX_PUT_VALUE(pm, s16(x), s16(v), pixel(px, row, x));
    }
    if (!pm) return true;
    DRW_OFFSETRECT(&src, s16(-px.bounds.left), s16(-px.bounds.top));
    const Rect target = mrect(to);
    MacRegion clip;
    for (const Rect &m : mask) clip.rects.push_back(mrect(m));
    qx_draw::plain_colours([&] {
      CopyBits(pm, &GFX_CURRENT_PORT()->pixmap, &src, &target, srcCopy, op & 1 ? &clip : nullptr);
    });
    DisposeGWorld(world);
    return true;
  }

  // The picture's clip region, mapped, within the clip the port had when the picture began.
  bool clip() {
    if (!need(2)) return false;
    if (bytes::get_u16_be(data + at) < 10) return fail("malformed clip region");
    std::vector<Rect> rects;
    if (!read_region(rects)) return false;
    if (!draw) return true;
    MacRegion mapped;
    for (const Rect &x : rects) {
      const Rect m = mrect(x);
      if (m.bottom > m.top && m.right > m.left) mapped.rects.push_back(m);
    }
    MacRegion inside;
    SectRgn(&port_clip, &mapped, &inside);
    SetClip(&inside);
    return true;
  }

  // ---- the opcode loop ----------------------------------------------------------------------

  bool line(u16 op) {
    const u32 sizes[] = {8, 4, 6, 2};
    if (!need(sizes[op - kOP_LINE])) return false;
    Point to;
    if (op == kOP_LINE || op == kOP_SHORT_LINE) {
      const s16 v = s16_(), h = s16_();
      pen = Point{v, h};
    }
    if (op == kOP_LINE) {
      const s16 v = s16_(), h = s16_();
      to = Point{v, h};
    } else if (op == kOP_LINE_FROM) {
      const s16 v = s16_(), h = s16_();
      to = Point{v, h};
    } else {
      const s8 dh = s8(u8_()), dv = s8(u8_());
      to = Point{s16(pen.v + dv), s16(pen.h + dh)};
    }
    if (draw) {
      MoveTo(mh(pen.h), mv(pen.v));
      LineTo(mh(to.h), mv(to.v));
    }
    pen = to;
    return true;
  }

  // Opcodes that set a piece of the pen or text state.
  bool state(u16 op) {
    switch (op) {
      case kOP_PN_SIZE: {
        if (!need(4)) return false;
        const s16 v = s16_(), h = s16_();
        if (draw) PenSize(h > 0 ? std::max<s16>(1, mwidth(h)) : 0, v > 0 ? std::max<s16>(1, mheight(v)) : 0);
        return true;
      }
      case kOP_PN_MODE: {
        if (!need(2)) return false;
        const u16 m = u16_();
        if (m > notPatBic) return fail("unknown transfer mode");
        if (draw) PenMode(s16(m));
        return true;
      }
      case kOP_PN_PAT: {
        if (!need(8)) return false;
        const Pattern p = read_pat();
        if (draw) PenPat(&p);
        return true;
      }
      case kOP_FILL_PAT:
        if (!need(8)) return false;
        fill = read_pat();
        return true;
      case kOP_OV_SIZE:
        if (!need(4)) return false;
        oval_size.v = s16_();
        oval_size.h = s16_();
        return true;
      case kOP_RGB_FG: case kOP_RGB_BK: {
        if (!need(6)) return false;
        const RGBColor c = read_rgb();
        if (draw) op == kOP_RGB_FG ? RGBForeColor(&c) : RGBBackColor(&c);
        return true;
      }
      case kOP_FG_COLOR: case kOP_BK_COLOR: {
        if (!need(4)) return false;
        const RGBColor c = GDI_COLOR_2_RGB(s16(bytes::get_s32_be(data + at)));
        at += 4;
        if (draw) op == kOP_FG_COLOR ? RGBForeColor(&c) : RGBBackColor(&c);
        return true;
      }
      case kOP_TX_FONT: if (!need(2)) return false; font = s16_(); return true;
      case kOP_TX_FACE: if (!need(1)) return false; face = s16(u8_()); return true;
      case kOP_TX_SIZE: if (!need(2)) return false; size = s16_(); return true;
      default: return fail("an opcode outside the drawn subset");
    }
  }

  // One opcode; false at the end (why unset) or on a fault (why set).
  bool step() {
    at += at & 1;  // opcodes start on even offsets
    if (!need(2)) return false;
    const u16 op = u16_();
    if (op >= kFAMILY_RECT && op <= kFAMILY_RGN + 0x0F) return shape(op);
    switch (op) {
      case kOP_NOP: case kOP_DEF_HILITE: return true;
      case kOP_END: return false;
      case kOP_HEADER: return skip(24);
      case kOP_VERSION:
        if (!need(2)) return false;
        return u16_() == 0x02FF ? true : fail("not a version 2 picture");
      case kOP_CLIP: return clip();
      case kOP_TX_MODE: case kOP_PN_LOC_H_FRAC: case kOP_CH_EXTRA: return skip(2);
      case kOP_SP_EXTRA: return skip(4);
      case kOP_TX_RATIO: return skip(8);
      case kOP_LINE: case kOP_LINE_FROM: case kOP_SHORT_LINE: case kOP_SHORT_LINE_FROM: return line(op);
      case kOP_LONG_TEXT: {
        if (!need(4)) return false;
        const s16 v = s16_(), h = s16_();
        text_at = Point{v, h};
        return text(0, 0);
      }
      case kOP_DH_TEXT: if (!need(1)) return false; return text(s8(u8_()), 0);
      case kOP_DV_TEXT: if (!need(1)) return false; return text(0, s8(u8_()));
      case kOP_DHDV_TEXT: {
        if (!need(2)) return false;
        const s8 dh = s8(u8_()), dv = s8(u8_());
        return text(dh, dv);
      }
      case kOP_FONT_NAME: return font_name();
      case kOP_LINE_JUSTIFY: case kOP_GLYPH_STATE:
        if (!need(2)) return false;
        return skip(u16_());
      case kOP_SHORT_COMMENT: return skip(2);
      case kOP_LONG_COMMENT:
        if (!need(4)) return false;
        u16_();
        return skip(u16_());
      case kOP_BITS_RECT: case kOP_BITS_RGN: case kOP_PACK_BITS_RECT: case kOP_PACK_BITS_RGN:
      case kOP_DIRECT_BITS_RECT: case kOP_DIRECT_BITS_RGN:
        return bits(op);
      default: return state(op);
    }
  }

  // Plays to the end opcode; false with why set on a fault.
  bool run() {
    while (step()) {
    }
    return why == nullptr;
  }
};

}  // namespace

u8 DRW_DRAW_PICTURE(QX_GDI *gdi, Rect r, PicHandle pic) {
  if (!pic || _GDI_CHECKGDI(&gdi)) return 0;
  const OSType type = FOURCC("PICT");
  if (pic->size < kPICT_OPS_AT) {
    QX_RES_REFUSE(type, pic->id, "shorter than its frame");
    return 0;
  }
  // The stored size is the low 16 bits of the picture's length (0: not given).
  const u16 declared = bytes::get_u16_be(pic->data);
  u32 end = pic->size;
  if (declared != 0 && pic->size < 0x10000) {
    if (declared > pic->size) {
      QX_RES_REFUSE(type, pic->id, "shorter than its declared size");
      return 0;
    }
    end = declared;
  }
  Rect frame;
  GETPICTURE_BOX(pic, &frame);
  if (frame.right <= frame.left || frame.bottom <= frame.top) {
    QX_RES_REFUSE(type, pic->id, "empty frame");
    return 0;
  }
  PictPlayer check{.data = pic->data, .end = end, .draw = false, .frame = frame, .dst = r};
  if (!check.run()) {
    QX_RES_REFUSE(type, pic->id, check.why);
    return 0;
  }
  GrafPort *port = GFX_CURRENT_PORT();
  // The pen, colours, clip and text state come back after the picture: the context's text cache
  // trusts the port to keep what it last set.
  const RGBColor fg = port->fg, bg = port->bg;
  const Point size = port->pnSize, loc = port->pnLoc;
  const s16 mode = port->pnMode, txFont = port->txFont, txFace = port->txFace, txSize = port->txSize;
  const Pattern pat = port->pnPat;
  PenNormal();
  PictPlayer play{.data = pic->data, .end = end, .draw = true, .frame = frame, .dst = r};
  GetClip(&play.port_clip);
  play.run();
  SetClip(&play.port_clip);
  RGBForeColor(&fg);
  RGBBackColor(&bg);
  PenSize(size.h, size.v);
  PenMode(mode);
  PenPat(&pat);
  port->pnLoc = loc;
  port->txFont = txFont, port->txFace = txFace, port->txSize = txSize;
  return 1;
}
