// The 2-D drawing stand-in: pixel access by depth, the span writer every shape goes through,
// shapes, regions, copies and PNG output.
#include "gfx.h"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "res.h"
#include "sanitized.h"

using namespace bytes;

namespace {

constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};

bool same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

bool valid_depth(s16 d) { return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32; }

// ---- standard colour tables ---------------------------------------------------------------

RGBColor grey(u16 v) { return RGBColor{v, v, v}; }

// The platform's 8-bit table: a 6 x 6 x 6 cube from white down (215 entries without black),
// ten-step ramps of red, green, blue and grey without the cube's levels, then black.
std::vector<RGBColor> standard8() {
  std::vector<RGBColor> t;
  for (int i = 0; i < 215; ++i) {
    u16 r = u16((5 - i / 36) * 0x3333), g = u16((5 - (i / 6) % 6) * 0x3333), b = u16((5 - i % 6) * 0x3333);
    t.push_back({r, g, b});
  }
  static const u16 ramp[10] = {0xEEEE, 0xDDDD, 0xBBBB, 0xAAAA, 0x8888, 0x7777, 0x5555, 0x4444, 0x2222, 0x1111};
  for (u16 v : ramp) t.push_back({v, 0, 0});
  for (u16 v : ramp) t.push_back({0, v, 0});
  for (u16 v : ramp) t.push_back({0, 0, v});
  for (u16 v : ramp) t.push_back(grey(v));
  t.push_back(kBlack);
  return t;
}

std::vector<RGBColor> standard4() {
  return {kWhite, {0xFC00, 0xF37D, 0x052F}, {0xFFFF, 0x648A, 0x028C}, {0xDD6B, 0x08C2, 0x06A2},
          {0xF2D7, 0x0856, 0x84EC}, {0x46E3, 0x0000, 0xA53E}, {0x0000, 0x0000, 0xD400},
          {0x0241, 0xAB54, 0xEAFF}, {0x1F21, 0xB793, 0x1431}, {0x0000, 0x64AF, 0x11B0},
          {0x5600, 0x2C9D, 0x0524}, {0x90D7, 0x7160, 0x3A34}, grey(0xC000), grey(0x8000),
          grey(0x4000), kBlack};
}

std::vector<RGBColor> grey_ramp(int depth) {
  int n = 1 << depth;
  std::vector<RGBColor> t;
  for (int i = 0; i < n; ++i) t.push_back(grey(u16(65535 - i * 65535 / (n - 1))));
  return t;
}

std::vector<RGBColor> standard_entries(int depth) {
  switch (depth) {
    case 8: return standard8();
    case 4: return standard4();
    default: return grey_ramp(depth);  // 1 bit: white, black; 2 bits: four greys
  }
}

u32 gSeed = 1024;

CTabHandle new_table(std::vector<RGBColor> entries) {
  return new ColorTable{++gSeed, std::move(entries)};
}

// ---- pixel values -------------------------------------------------------------------------

u32 invert_mask(const PixMap *pm) {
  switch (pm->pixelSize) {
    case 32: return 0x00FFFFFF;
    case 16: return 0x7FFF;
    default: return (1u << pm->pixelSize) - 1;
  }
}

inline u8 *pixel_row(const PixMap *pm, int v) { return pm->baseAddr + size_t(v - pm->bounds.top) * pm->rowBytes; }

inline u32 get_value(const PixMap *pm, int h, int v) {
  const u8 *row = pixel_row(pm, v);
  int x = h - pm->bounds.left;
  switch (pm->pixelSize) {
    case 32: return get_u32_be(row + 4 * x);
    case 16: return get_u16_be(row + 2 * x);
    case 8: return row[x];
    default: {
      int d = pm->pixelSize, bit = x * d;
      int shift = 8 - d - bit % 8;
      return (row[bit / 8] >> shift) & ((1u << d) - 1);
    }
  }
}

inline void put_value(PixMap *pm, int h, int v, u32 value) {
  u8 *row = pixel_row(pm, v);
  int x = h - pm->bounds.left;
  switch (pm->pixelSize) {
    case 32: put_u32_be(row + 4 * x, value & 0x00FFFFFF); return;
    case 16: put_u16_be(row + 2 * x, u16(value & 0x7FFF)); return;
    case 8: row[x] = u8(value); return;
    default: {
      int d = pm->pixelSize, bit = x * d;
      int shift = 8 - d - bit % 8;
      u8 m = u8(((1u << d) - 1) << shift);
      row[bit / 8] = u8((row[bit / 8] & ~m) | ((value << shift) & m));
    }
  }
}

// Widens the pixel map's drawn bounds by [top, bottom) x [left, right), already clipped.
inline void note_drawn(PixMap *pm, int top, int left, int bottom, int right) {
  Rect &d = pm->drawn;
  if (d.bottom <= d.top) {
    d = Rect{s16(top), s16(left), s16(bottom), s16(right)};
    return;
  }
  d.top = std::min(d.top, s16(top));
  d.left = std::min(d.left, s16(left));
  d.bottom = std::max(d.bottom, s16(bottom));
  d.right = std::max(d.right, s16(right));
}

// ---- the port and the screen --------------------------------------------------------------

GrafPort *gScreen = nullptr;     // set by the window server, or the built-in one
GrafPort *gBuiltInScreen = nullptr;
GDevice gScreenDevice{};
GrafPort *gPort = nullptr;       // current port; null = the screen
GDHandle gDevice = nullptr;

GrafPort *screen() {
  if (gScreen) return gScreen;
  if (!gBuiltInScreen) {
    Rect r{0, 0, 768, 1024};
    NewGWorld(&gBuiltInScreen, 32, &r, nullptr, nullptr, 0);
  }
  return gBuiltInScreen;
}

GrafPort *port() { return gPort ? gPort : screen(); }

// A port's first drawing: a window whose content waits for its colour takes it now.
void before_drawing(GrafPort *p) {
  if (p->beforeFirstDrawing) std::exchange(p->beforeFirstDrawing, nullptr)(p);
}

// The current port, about to be drawn into or read: a port made current only to set its state
// or to measure text (GFX_SET_PORT_FOR_STATE) has its first drawing here.
GrafPort *drawn_port() {
  GrafPort *p = port();
  before_drawing(p);
  return p;
}

// ---- rectangles and clip ---------------------------------------------------------------------

bool empty(const Rect &r) { return r.bottom <= r.top || r.right <= r.left; }

bool sect(const Rect &a, const Rect &b, Rect *out) {
  Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
         std::min(a.right, b.right)};
  if (empty(r)) return false;
  *out = r;
  return true;
}

// a minus b as up to four non-overlapping rectangles.
void subtract(const Rect &a, const Rect &b, std::vector<Rect> &out) {
  Rect s;
  if (!sect(a, b, &s)) {
    out.push_back(a);
    return;
  }
  if (a.top < s.top) out.push_back({a.top, a.left, s.top, a.right});
  if (s.bottom < a.bottom) out.push_back({s.bottom, a.left, a.bottom, a.right});
  if (a.left < s.left) out.push_back({s.top, a.left, s.bottom, s.left});
  if (s.right < a.right) out.push_back({s.top, s.right, s.bottom, a.right});
}

std::vector<Rect> minus(const std::vector<Rect> &a, const std::vector<Rect> &b) {
  std::vector<Rect> cur = a;
  for (const Rect &cut : b) {
    std::vector<Rect> next;
    for (const Rect &r : cur) subtract(r, cut, next);
    cur.swap(next);
  }
  return cur;
}

std::vector<Rect> intersect(const std::vector<Rect> &a, const std::vector<Rect> &b) {
  std::vector<Rect> out;
  Rect s;
  for (const Rect &x : a)
    for (const Rect &y : b)
      if (sect(x, y, &s)) out.push_back(s);
  return out;
}

void set_clip(GrafPort *p, const std::vector<Rect> &rects) {
  p->clip.rects = intersect(rects, {p->portRect});
}

// ---- inks and spans ------------------------------------------------------------------------

struct Ink {
  s16 mode;  // patCopy .. notPatBic
  Pattern pat;
  u32 fg, bg, inv;
};

Ink pen_ink(GrafPort *p) {
  s16 m = s16(p->pnMode & 0x3F);
  if (m < patCopy) m = s16(m + patCopy);
  if (m > notPatBic) m = patCopy;
  return Ink{m, p->pnPat, GFX_COLOR_VALUE(&p->pixmap, p->fg), GFX_COLOR_VALUE(&p->pixmap, p->bg),
             invert_mask(&p->pixmap)};
}

Ink solid_ink(GrafPort *p, s16 mode, u32 fg) {
  return Ink{mode, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, fg, GFX_COLOR_VALUE(&p->pixmap, p->bg),
             invert_mask(&p->pixmap)};
}

// The erase calls paint in the port's background colour, whatever the pen.
Ink erase_ink(GrafPort *p) { return solid_ink(p, patCopy, GFX_COLOR_VALUE(&p->pixmap, p->bg)); }

// A 32-bit pixel value as the word that holds its bytes A, R, G, B in memory.
u32 stored_word(u32 value) {
  u8 b[4];
  put_u32_be(b, value & 0x00FFFFFF);
  u32 word;
  std::memcpy(&word, b, 4);
  return word;
}

// Stores n copies of word from p on (any alignment). Long runs take the processor's string
// store, which the C library's memset also runs for large sizes: a 1920 x 1080 frame took
// 0.08 ms so, against 0.19 ms for the compiler's vector loop and 0.10 ms for wmemset. The
// sanitizers see only the stores the compiler makes: there the words are stored by a loop.
void fill_words(u8 *p, size_t n, u32 word) {
#if defined(__x86_64__)
  if (!kSanitized && n >= 64) {
    asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(word) : "memory");
    return;
  }
#endif
  if (reinterpret_cast<uintptr_t>(p) % alignof(u32) == 0) {
    std::fill_n(reinterpret_cast<u32 *>(p), n, word);
  } else {
    for (size_t i = 0; i < n; ++i) std::memcpy(p + 4 * i, &word, 4);
  }
}

// Fills [x0, x1) of `rows` rows from row v with one value. More than one row only for whole
// rows of an unpadded map.
void fill_value(PixMap *pm, int v, int x0, int x1, u32 value, int rows = 1) {
  u8 *row = pixel_row(pm, v);
  const int x = x0 - pm->bounds.left;
  const size_t n = size_t(x1 - x0) * size_t(rows);
  switch (pm->pixelSize) {
    case 32: return fill_words(row + 4 * x, n, stored_word(value));
    case 8: std::memset(row + x, int(value), n); return;
    default:
      for (int r = 0; r < rows; ++r)
        for (int h = x0; h < x1; ++h) put_value(pm, h, v + r, value);
  }
}

// True when [x0, x1) over rows [v0, v1) is whole rows of pm.
bool whole_rows(const PixMap *pm, int x0, int x1, int v0, int v1) {
  return x0 == pm->bounds.left && x1 == pm->bounds.right && v0 >= pm->bounds.top && v1 <= pm->bounds.bottom;
}

// True when pm's rows have no padding: whole rows are then one run of pixels.
bool unpadded(const PixMap *pm) {
  return size_t(pm->rowBytes) * 8 == size_t(pm->bounds.right - pm->bounds.left) * size_t(pm->pixelSize);
}

void raw_span(PixMap *pm, int v, int x0, int x1, const Ink &ink) {
  u8 row = ink.pat.pat[v & 7];
  bool inverted = ink.mode & 4;
  int op = ink.mode & 3;
  u8 shown = inverted ? u8(~row) : row;  // bits where the foreground side applies
  if (op == 0 && (shown == 0xFF || shown == 0)) return fill_value(pm, v, x0, x1, shown ? ink.fg : ink.bg);
  for (int h = x0; h < x1; ++h) {
    bool bit = (shown >> (7 - (h & 7))) & 1;
    switch (op) {
      case 0: put_value(pm, h, v, bit ? ink.fg : ink.bg); break;
      case 1: if (bit) put_value(pm, h, v, ink.fg); break;
      case 2: if (bit) put_value(pm, h, v, get_value(pm, h, v) ^ ink.inv); break;
      case 3: if (bit) put_value(pm, h, v, ink.bg); break;
    }
  }
}

// Every shape ends here: one row interval, clipped to the port.
void span(GrafPort *p, int v, int x0, int x1, const Ink &ink) {
  if (x0 >= x1) return;
  for (const Rect &c : p->clip.rects) {
    if (v < c.top || v >= c.bottom) continue;
    int a = std::max<int>(x0, c.left), b = std::min<int>(x1, c.right);
    if (a < b) {
      raw_span(&p->pixmap, v, a, b, ink);
      note_drawn(&p->pixmap, v, a, v + 1, b);
    }
  }
}

// The one value a copying ink stores on every row, or false when its pattern or mode mixes.
bool solid_value(const Ink &ink, u32 *value) {
  if ((ink.mode & 3) != 0) return false;
  const u8 flip = (ink.mode & 4) ? 0xFF : 0;
  const u8 shown = u8(ink.pat.pat[0] ^ flip);
  if (shown != 0xFF && shown != 0) return false;
  for (u8 row : ink.pat.pat)
    if (u8(row ^ flip) != shown) return false;
  *value = shown ? ink.fg : ink.bg;
  return true;
}

// A solid fill, each clip rectangle's part at once where it is whole rows of the map.
void fill_solid(GrafPort *p, const Rect &r, int top, int bottom, u32 value) {
  PixMap *pm = &p->pixmap;
  for (const Rect &c : p->clip.rects) {
    const int v0 = std::max<int>(top, c.top), v1 = std::min<int>(bottom, c.bottom);
    const int x0 = std::max<int>(r.left, c.left), x1 = std::min<int>(r.right, c.right);
    if (v0 >= v1 || x0 >= x1) continue;
    note_drawn(pm, v0, x0, v1, x1);
    if (unpadded(pm) && whole_rows(pm, x0, x1, v0, v1)) {
      fill_value(pm, v0, x0, x1, value, v1 - v0);
      continue;
    }
    for (int v = v0; v < v1; ++v) fill_value(pm, v, x0, x1, value);
  }
}

void fill_rect(GrafPort *p, const Rect &r, const Ink &ink) {
  if (empty(r)) return;
  int top = std::max<int>(r.top, p->portRect.top), bottom = std::min<int>(r.bottom, p->portRect.bottom);
  u32 value;
  if (solid_value(ink, &value)) return fill_solid(p, r, top, bottom, value);
  for (int v = top; v < bottom; ++v) span(p, v, r.left, r.right, ink);
}

void frame_rect(GrafPort *p, const Rect &r, const Ink &ink) {
  int w = p->pnSize.h, h = p->pnSize.v;
  if (empty(r) || w <= 0 || h <= 0) return;
  if (r.right - r.left <= 2 * w || r.bottom - r.top <= 2 * h) return fill_rect(p, r, ink);
  for (int v = r.top; v < r.bottom; ++v) {
    if (v < r.top + h || v >= r.bottom - h) {
      span(p, v, r.left, r.right, ink);
    } else {
      span(p, v, r.left, r.left + w, ink);
      span(p, v, r.right - w, r.right, ink);
    }
  }
}

// Horizontal extent [x0, x1) of the oval inscribed in r on row v; false when the row misses.
bool oval_row(const Rect &r, int v, int *x0, int *x1) {
  double hw = (r.right - r.left) / 2.0, hh = (r.bottom - r.top) / 2.0;
  if (hw <= 0 || hh <= 0 || v < r.top || v >= r.bottom) return false;
  double ny = (v - r.top + 0.5 - hh) / hh;
  double t = 1 - ny * ny;
  if (t < 0) return false;
  double dx = hw * std::sqrt(t);
  *x0 = r.left + int(std::floor(hw - dx + 0.5));
  *x1 = r.left + int(std::floor(hw + dx + 0.5));
  return *x0 < *x1;
}

void paint_oval(GrafPort *p, const Rect &r, const Ink &ink) {
  int a, b;
  for (int v = r.top; v < r.bottom; ++v)
    if (oval_row(r, v, &a, &b)) span(p, v, a, b, ink);
}

void frame_oval(GrafPort *p, const Rect &r, const Ink &ink) {
  int w = p->pnSize.h, h = p->pnSize.v;
  if (w <= 0 || h <= 0) return;
  Rect in{s16(r.top + h), s16(r.left + w), s16(r.bottom - h), s16(r.right - w)};
  int a, b, ia, ib;
  for (int v = r.top; v < r.bottom; ++v) {
    if (!oval_row(r, v, &a, &b)) continue;
    if (!oval_row(in, v, &ia, &ib)) {
      span(p, v, a, b, ink);
    } else {
      span(p, v, a, std::max(a, ia), ink);
      span(p, v, std::min(b, ib), b, ink);
    }
  }
}

// Row extent of a rectangle with corners rounded by ovals ow wide and oh high.
bool rrect_row(const Rect &r, int ow, int oh, int v, int *x0, int *x1) {
  if (empty(r) || v < r.top || v >= r.bottom) return false;
  ow = std::min(ow, r.right - r.left), oh = std::min(oh, r.bottom - r.top);
  *x0 = r.left, *x1 = r.right;
  if (ow <= 0 || oh <= 0) return true;
  const int half = oh / 2;
  Rect corner;
  if (v < r.top + half) corner = Rect{r.top, r.left, s16(r.top + oh), s16(r.left + ow)};
  else if (v >= r.bottom - (oh - half)) corner = Rect{s16(r.bottom - oh), r.left, r.bottom, s16(r.left + ow)};
  else return true;
  int a, b;
  if (!oval_row(corner, v, &a, &b)) return false;
  *x0 = a;
  *x1 = r.right - (a - r.left);
  return *x0 < *x1;
}

void paint_rrect(GrafPort *p, const Rect &r, int ow, int oh, const Ink &ink) {
  int a, b;
  const int top = std::max<int>(r.top, p->portRect.top), bottom = std::min<int>(r.bottom, p->portRect.bottom);
  for (int v = top; v < bottom; ++v)
    if (rrect_row(r, ow, oh, v, &a, &b)) span(p, v, a, b, ink);
}

void frame_rrect(GrafPort *p, const Rect &r, int ow, int oh, const Ink &ink) {
  const int w = p->pnSize.h, h = p->pnSize.v;
  if (w <= 0 || h <= 0) return;
  const Rect in{s16(r.top + h), s16(r.left + w), s16(r.bottom - h), s16(r.right - w)};
  const int top = std::max<int>(r.top, p->portRect.top), bottom = std::min<int>(r.bottom, p->portRect.bottom);
  int a, b, ia, ib;
  for (int v = top; v < bottom; ++v) {
    if (!rrect_row(r, ow, oh, v, &a, &b)) continue;
    if (!rrect_row(in, ow - 2 * w, oh - 2 * h, v, &ia, &ib)) {
      span(p, v, a, b, ink);
    } else {
      span(p, v, a, std::max(a, ia), ink);
      span(p, v, std::min(b, ib), b, ink);
    }
  }
}

// Whether the pixel (h, v) lies in the wedge of the oval of r that starts at start degrees
// (0 at the top, clockwise) and runs arc degrees. Angles are measured against the
// rectangle, as on the platform: 45 degrees points at the top-right corner of any rectangle.
bool in_wedge(const Rect &r, int h, int v, int start, int arc) {
  const double hw = (r.right - r.left) / 2.0, hh = (r.bottom - r.top) / 2.0;
  const double dx = (h + 0.5 - r.left - hw) / hw, dy = (v + 0.5 - r.top - hh) / hh;
  double angle = std::atan2(dx, -dy) * 180.0 / M_PI;  // 0 at the top, clockwise
  double from = std::fmod(angle - start, 360.0);
  if (from < 0) from += 360.0;
  return from < arc;
}

// The oval's rows (all of it, or its ring for a frame) limited to the wedge.
void wedge(GrafPort *p, const Rect &r, int start, int arc, bool ring, const Ink &ink) {
  if (arc < 0) start += arc, arc = -arc;
  if (arc == 0) return;
  if (arc >= 360) return ring ? frame_oval(p, r, ink) : paint_oval(p, r, ink);
  start %= 360;
  const int w = p->pnSize.h, h = p->pnSize.v;
  if (ring && (w <= 0 || h <= 0)) return;
  const Rect in{s16(r.top + h), s16(r.left + w), s16(r.bottom - h), s16(r.right - w)};
  const int top = std::max<int>(r.top, p->portRect.top), bottom = std::min<int>(r.bottom, p->portRect.bottom);
  for (int v = top; v < bottom; ++v) {
    int a, b, ia = 0, ib = 0;
    if (!oval_row(r, v, &a, &b)) continue;
    const bool hole = ring && oval_row(in, v, &ia, &ib);
    a = std::max<int>(a, p->portRect.left), b = std::min<int>(b, p->portRect.right);
    int run = -1;
    for (int x = a; x <= b; ++x) {
      const bool on = x < b && !(hole && x >= ia && x < ib) && in_wedge(r, x, v, start, arc);
      if (on && run < 0) run = x;
      if (!on && run >= 0) {
        span(p, v, run, x, ink);
        run = -1;
      }
    }
  }
}

// The pen rectangle dragged from a to b (both ends drawn), one interval per row so that XOR
// modes flip each pixel once.
void draw_line(GrafPort *p, Point a, Point b, const Ink &ink) {
  int w = p->pnSize.h, h = p->pnSize.v;
  if (w <= 0 || h <= 0) return;
  int x0 = a.h, y0 = a.v, x1 = b.h, y1 = b.v;
  int ymin = std::min(y0, y1), ymax = std::max(y0, y1) + h;
  std::vector<std::pair<int, int>> rows(size_t(ymax - ymin), {INT32_MAX, INT32_MIN});
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  // Only rows the port shows are filled: a tall pen on a long line would otherwise cost
  // length x pen height steps for rows that are clipped away anyway.
  const int shown_top = p->portRect.top, shown_bottom = p->portRect.bottom;
  for (;;) {
    for (int v = std::max(y0, shown_top), stop = std::min(y0 + h, shown_bottom); v < stop; ++v) {
      auto &row = rows[size_t(v - ymin)];
      row.first = std::min(row.first, x0);
      row.second = std::max(row.second, x0 + w);
    }
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].first < rows[i].second) span(p, ymin + int(i), rows[i].first, rows[i].second, ink);
}

void paint_poly(GrafPort *p, const Point *pts, int n, const Ink &ink) {
  if (n < 3) return;
  int ymin = pts[0].v, ymax = pts[0].v;
  for (int i = 1; i < n; ++i) ymin = std::min<int>(ymin, pts[i].v), ymax = std::max<int>(ymax, pts[i].v);
  std::vector<double> xs;
  // Rows the port does not show are clipped anyway; skipping them bounds the work.
  for (int v = std::max<int>(ymin, p->portRect.top), stop = std::min<int>(ymax, p->portRect.bottom); v < stop; ++v) {
    double yc = v + 0.5;
    xs.clear();
    for (int i = 0; i < n; ++i) {
      Point a = pts[i], b = pts[(i + 1) % n];
      if ((a.v <= yc && yc < b.v) || (b.v <= yc && yc < a.v))
        xs.push_back(a.h + (yc - a.v) * (b.h - a.h) / double(b.v - a.v));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2)
      span(p, v, int(std::ceil(xs[i] - 0.5)), int(std::ceil(xs[i + 1] - 0.5)), ink);
  }
}

// ---- copies -------------------------------------------------------------------------------

RGBColor invert(RGBColor c) { return RGBColor{u16(65535 - c.red), u16(65535 - c.green), u16(65535 - c.blue)}; }

u16 tint(u16 fg, u16 bg, u16 c) { return u16(s64(fg) + (s64(bg) - s64(fg)) * s64(c) / 65535); }

struct CopyInk {
  int op;        // 0 copy, 1 or, 2 xor, 3 bic
  bool inverse;  // the not- modes
  bool tinted;   // fore not black or back not white
  RGBColor fg, bg;
};

RGBColor colourise(const CopyInk &k, RGBColor c) {
  if (!k.tinted) return c;
  return RGBColor{tint(k.fg.red, k.bg.red, c.red), tint(k.fg.green, k.bg.green, c.green),
                  tint(k.fg.blue, k.bg.blue, c.blue)};
}

void copy_pixel(const CopyInk &k, RGBColor sc, PixMap *dst, int h, int v) {
  if (k.inverse) sc = invert(sc);
  switch (k.op) {
    case 0: put_value(dst, h, v, GFX_COLOR_VALUE(dst, colourise(k, sc))); break;
    case 1: if (!same(sc, kWhite)) put_value(dst, h, v, GFX_COLOR_VALUE(dst, colourise(k, sc))); break;
    case 2: {
      // Black source pixels flip the destination, white ones keep it, at every depth.
      u32 x = dst->pixelSize >= 16 ? GFX_COLOR_VALUE(dst, invert(sc)) : Color2Index(dst, sc);
      put_value(dst, h, v, get_value(dst, h, v) ^ x);
      break;
    }
    case 3: if (!same(sc, kWhite)) put_value(dst, h, v, GFX_COLOR_VALUE(dst, k.bg)); break;
  }
}

RGBColor blend(RGBColor s, RGBColor d, u32 keep) {  // keep: 0 (source) .. 65535 (destination)
  auto mix = [keep](u16 a, u16 b) { return u16((u32(a) * (65535 - keep) + u32(b) * keep) / 65535); };
  return RGBColor{mix(s.red, d.red), mix(s.green, d.green), mix(s.blue, d.blue)};
}

// The rectangles of dst that a copy may write: dstRect, the pixel map, the port's clip when
// dst is the current port's map, and the mask region.
std::vector<Rect> copy_area(PixMap *dst, const Rect &dr, RgnHandle mask) {
  std::vector<Rect> area{dr};
  area = intersect(area, {dst->bounds});
  GrafPort *p = port();
  if (dst == &p->pixmap) area = intersect(area, p->clip.rects);
  if (mask) area = intersect(area, mask->rects);
  return area;
}

bool plain_rows(const PixMap *src, const PixMap *dst, const Rect &sr, const Rect &dr, const CopyInk &k) {
  if (k.op != 0 || k.inverse || k.tinted || src->pixelSize != dst->pixelSize) return false;
  if (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top) return false;
  if (src->pixelSize < 8) return false;
  if (src->pixelSize == 8 && (src->pmTable != dst->pmTable &&
                              (!src->pmTable || !dst->pmTable || src->pmTable->table.size() != dst->pmTable->table.size() ||
                               !std::equal(src->pmTable->table.begin(), src->pmTable->table.end(),
                                           dst->pmTable->table.begin(), same))))
    return false;
  return true;
}

void copy_pixels(const PixMap *src, const PixMap *mask, PixMap *dst, const Rect &sr, const Rect &mr,
                 const Rect &dr, s16 mode, RgnHandle maskRgn) {
  if (!src || !dst || !src->baseAddr || !dst->baseAddr || empty(sr) || empty(dr)) return;
  GrafPort *p = port();
  if (src == &p->pixmap || dst == &p->pixmap) before_drawing(p);
  s16 m = s16(mode & ~ditherCopy & 0x0F);
  if (m >= patCopy) m = s16(m - patCopy);
  CopyInk k{m & 3, (m & 4) != 0, !same(p->fg, kBlack) || !same(p->bg, kWhite), p->fg, p->bg};
  int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  bool rows = !mask && plain_rows(src, dst, sr, dr, k);
  int bpp = src->pixelSize / 8;
  // Rows are copied one by one, which keeps them in the cache for whoever reads them next: as
  // one move, a frame's 8 MB went past the cache and the copy was slower. Within one map, to
  // rows below their source, from the bottom up, so that no row is read after it was written.
  const bool upward = src->baseAddr == dst->baseAddr && dr.top > sr.top;
  for (const Rect &c : copy_area(dst, dr, maskRgn)) {
    note_drawn(dst, c.top, c.left, c.bottom, c.right);
    for (int n = 0; n < c.bottom - c.top; ++n) {
      const int v = upward ? c.bottom - 1 - n : c.top + n;
      int sv = sr.top + (v - dr.top) * sh / dh;
      if (sv < src->bounds.top || sv >= src->bounds.bottom) continue;
      int mv = mr.top + (sv - sr.top);
      if (rows) {
        int sh0 = sr.left + (c.left - dr.left), sh1 = sh0 + (c.right - c.left);
        int a = std::max<int>(sh0, src->bounds.left), b = std::min<int>(sh1, src->bounds.right);
        if (a < b)
          std::memmove(pixel_row(dst, v) + (c.left + (a - sh0) - dst->bounds.left) * bpp,
                       pixel_row(src, sv) + (a - src->bounds.left) * bpp, size_t(b - a) * bpp);
        continue;
      }
      for (int h = c.left; h < c.right; ++h) {
        int shh = sr.left + (h - dr.left) * sw / dw;
        if (shh < src->bounds.left || shh >= src->bounds.right) continue;
        RGBColor sc = GFX_VALUE_COLOR(src, get_value(src, shh, sv));
        if (!mask) {
          copy_pixel(k, sc, dst, h, v);
          continue;
        }
        int mh = mr.left + (shh - sr.left);
        if (mh < mask->bounds.left || mh >= mask->bounds.right || mv < mask->bounds.top || mv >= mask->bounds.bottom)
          continue;
        RGBColor mc = GFX_VALUE_COLOR(mask, get_value(mask, mh, mv));
        u32 keep = (u32(mc.red) + mc.green + mc.blue) / 3;
        if (keep == 65535) continue;
        RGBColor d = GFX_VALUE_COLOR(dst, get_value(dst, h, v));
        put_value(dst, h, v, GFX_COLOR_VALUE(dst, blend(colourise(k, sc), d, keep)));
      }
    }
  }
}

}  // namespace

// ---- offscreen worlds ------------------------------------------------------------------------

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// From this size on, stores share huge pages: the splash, the monitor window and a dialog fit
// into one together, and alone on small pages the splash's faults cost more than its drawing.
constexpr size_t kSharedStoreMin = size_t(256) << 10;
// A store's place in a shared page, in whole small pages.
constexpr size_t kStoreStep = size_t(4) << 10;

size_t rounded(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

// The sanitizers watch heap blocks only: there every store stays on the heap, so that a
// write past a store's end is still caught.
constexpr bool kHugeStores = !kSanitized;

bool huge_store(size_t bytes) { return kHugeStores && bytes >= kSharedStoreMin; }
bool shared_store(size_t bytes) { return huge_store(bytes) && bytes <= kHugePage; }

// len bytes on whole huge pages, starting on a huge-page boundary.
void *map_huge(size_t len) {
  // Mapped one huge page longer, then cut to a start on a huge-page boundary.
  void *raw = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t at = (uintptr_t(raw) + kHugePage - 1) / kHugePage * kHugePage;
  const size_t head = at - uintptr_t(raw), tail = kHugePage - head;  // tail: at least one small page
  if (head) ::munmap(raw, head);
  // A small page past the end is touched, then let go: the mapping's first fault sets up its
  // anonymous memory under the lock of the whole address space. The huge page's own fault
  // (clearing 2 MiB, or compacting memory to find them) then holds only the mapping's lock, and
  // the other threads' maps (the start's libraries, locales and heaps) do not wait behind it.
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  u8 *past = reinterpret_cast<u8 *>(at + len);
  if (tail > page) ::munmap(past + page, tail - page);
  static_cast<volatile u8 *>(past)[0] = 0;
  ::munmap(past, page);
  // Only advice: where huge pages are off or short, the store is made of small pages.
  ::madvise(reinterpret_cast<void *>(at), len, MADV_HUGEPAGE);
  return reinterpret_cast<void *>(at);
}

// A huge page and the stores in it (offset and length, in the order of their offsets). A page
// is given back once its last store is freed.
struct SharedPage {
  uintptr_t base;
  std::vector<std::pair<size_t, size_t>> used;
};

struct SharedPages {
  std::mutex lock;
  std::vector<SharedPage> pages;
  // Pages being made ahead (GFX_STORE_PREPARE): a store that fits none of the pages waits for
  // them rather than faulting in a page of its own.
  u32 coming = 0;
  std::condition_variable came;
};

// Never destroyed: stores may still be freed while the program ends.
SharedPages &shared_pages() {
  static auto *pages = new SharedPages;
  return *pages;
}

// Puts len bytes into the first gap of the page that holds them; false when none does.
bool place_in(SharedPage &page, size_t len, void **store) {
  size_t at = 0;
  auto next = page.used.begin();
  for (; next != page.used.end(); at = next->first + next->second, ++next)
    if (next->first - at >= len) break;
  if (next == page.used.end() && kHugePage - at < len) return false;
  page.used.insert(next, {at, len});
  *store = reinterpret_cast<void *>(page.base + at);
  return true;
}

void *shared_allocate(size_t bytes) {
  const size_t len = rounded(bytes, kStoreStep);
  SharedPages &all = shared_pages();
  std::unique_lock<std::mutex> hold(all.lock);
  void *store = nullptr;
  for (;;) {
    for (SharedPage &page : all.pages)
      if (place_in(page, len, &store)) return store;
    if (!all.coming) break;
    all.came.wait(hold);
  }
  all.pages.reserve(all.pages.size() + 1);  // so that the push below cannot throw after the map
  all.pages.push_back(SharedPage{uintptr_t(map_huge(kHugePage)), {}});
  place_in(all.pages.back(), len, &store);
  return store;
}

void shared_free(void *store) {
  const uintptr_t at = uintptr_t(store);
  SharedPages &all = shared_pages();
  std::lock_guard<std::mutex> hold(all.lock);
  for (auto page = all.pages.begin(); page != all.pages.end(); ++page) {
    if (at < page->base || at >= page->base + kHugePage) continue;
    std::erase_if(page->used, [&](const auto &u) { return page->base + u.first == at; });
    if (page->used.empty()) {
      ::munmap(reinterpret_cast<void *>(page->base), kHugePage);
      all.pages.erase(page);
    }
    return;
  }
}

}  // namespace

bool GFX_STORE_PREPARE(u32 pages) {
  if (!kHugeStores || pages == 0) return false;
  SharedPages &all = shared_pages();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    all.coming += pages;
  }
  std::thread([pages] {
    SharedPages &all = shared_pages();
    for (u32 i = 0; i < pages; ++i) {
      void *base = nullptr;
      try {
        base = map_huge(kHugePage);
        // The first touch of each small page makes the system give (and clear) it; of a huge
        // page, the first touch gives all of it.
        for (size_t at = 0; at < kHugePage; at += kStoreStep) static_cast<volatile u8 *>(base)[at] = 0;
      } catch (const std::bad_alloc &) {
        base = nullptr;
      }
      std::lock_guard<std::mutex> hold(all.lock);
      if (base) {
        all.pages.reserve(all.pages.size() + 1);
        all.pages.push_back(SharedPage{uintptr_t(base), {}});
      }
      --all.coming;
      all.came.notify_all();
    }
  }).detach();
  return true;
}

void *GFX_STORE_ALLOCATE(size_t bytes) {
  if (!huge_store(bytes)) return ::operator new(bytes);
  if (shared_store(bytes)) return shared_allocate(bytes);
  return map_huge(rounded(bytes, kHugePage));
}

void GFX_STORE_FREE(void *store, size_t bytes) {
  if (!store) return;
  if (!huge_store(bytes)) ::operator delete(store);
  else if (shared_store(bytes)) shared_free(store);
  else ::munmap(store, rounded(bytes, kHugePage));
}

void GFX_INIT_PORT_STATE(GrafPort *p) {
  p->fg = kBlack;
  p->bg = kWhite;
  p->pnLoc = {0, 0};
  p->pnSize = {1, 1};
  p->pnMode = patCopy;
  GetQDGlobalsBlack(&p->pnPat);
  p->txFont = 0;
  p->txFace = 0;
  p->txSize = 12;
}

namespace {

// A new world whose every store word starts as word (the store is written once), or, without
// one, as the memory was.
OSErr new_world(GWorldPtr *world, s16 depth, const Rect *bounds, CTabHandle table, std::optional<u32> word) {
  if (!world || !bounds) return paramErr;
  *world = nullptr;
  if (!valid_depth(depth)) return cDepthErr;
  int w = bounds->right - bounds->left, h = bounds->bottom - bounds->top;
  if (w <= 0 || h <= 0) return paramErr;
  auto p = std::make_unique<GrafPort>();
  size_t rowBytes = ((size_t(w) * depth + 31) / 32) * 4;  // whole words, as the platform keeps them
  if (rowBytes > 0x3FFF) return memFullErr;
  if (word)
    p->store.assign(rowBytes / 4 * size_t(h), *word);
  else
    p->store.resize(rowBytes / 4 * size_t(h));
  p->pixmap = PixMap{reinterpret_cast<u8 *>(p->store.data()), u16(rowBytes), Rect{0, 0, s16(h), s16(w)},
                     depth, s16(depth == 32 ? 3 : 1), nullptr};
  if (depth <= 8) {
    p->pixmap.pmTable = table ? new_table(table->table) : new_table(standard_entries(depth));
    p->ownsTable = true;
  }
  p->portRect = p->pixmap.bounds;
  p->clip.rects = {p->portRect};
  GFX_INIT_PORT_STATE(p.get());
  *world = p.release();
  return noErr;
}

}  // namespace

OSErr NewGWorld(GWorldPtr *world, s16 depth, const Rect *bounds, CTabHandle table, GDHandle, u32) {
  return new_world(world, depth, bounds, table, u32(0));
}

OSErr GFX_NEW_WORLD_FILLED(GWorldPtr *world, const Rect *bounds, RGBColor fill) {
  PixMap direct{};
  direct.pixelSize = 32;
  return new_world(world, 32, bounds, nullptr, stored_word(GFX_COLOR_VALUE(&direct, fill)));
}

OSErr GFX_NEW_WORLD_UNFILLED(GWorldPtr *world, const Rect *bounds) {
  return new_world(world, 32, bounds, nullptr, std::nullopt);
}

void DisposeGWorld(GWorldPtr world) {
  if (!world) return;
  if (gPort == world) gPort = nullptr;
  if (gScreen == world) gScreen = nullptr;
  if (world->ownsTable) delete world->pixmap.pmTable;
  delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixmap : nullptr; }
GDHandle GetGWorldDevice(GWorldPtr) { return nullptr; }
bool LockPixels(PixMapHandle pm) { return pm != nullptr; }
void UnlockPixels(PixMapHandle) {}
u8 *GetPixBaseAddr(PixMapHandle pm) { return pm ? pm->baseAddr : nullptr; }
void GetPortBounds(CGrafPtr p, Rect *out) {
  if (out) *out = (p ? p : port())->portRect;
}

void GetGWorld(CGrafPtr *p, GDHandle *device) {
  if (p) *p = gPort;
  if (device) *device = gDevice;
}

void SetGWorld(CGrafPtr p, GDHandle device) {
  if (p) before_drawing(p);
  gPort = p;
  gDevice = device;
}

void GFX_SET_PORT_FOR_STATE(CGrafPtr p, GDHandle device) {
  gPort = p;
  gDevice = device;
}

CGrafPtr GFX_CURRENT_PORT() { return port(); }

GWorldPtr GFX_MAIN_SCREEN() { return screen(); }
void GFX_SET_MAIN_SCREEN(GWorldPtr s) { gScreen = s; }
GDHandle GetMainDevice() {
  gScreenDevice.gdPMap = &screen()->pixmap;
  return &gScreenDevice;
}

// ---- colour tables ----------------------------------------------------------------------------

CTabHandle GetCTable(s16 id) {
  if (id == 1 || id == 2 || id == 4 || id == 8) return new_table(standard_entries(id));
  if (id == 33 || id == 34 || id == 36 || id == 40) return new_table(grey_ramp(id - 32));
  ResHandle h = Get1Resource(FOURCC("clut"), id);
  if (!h) return nullptr;
  std::vector<RGBColor> entries;
  if (h->size >= 8) {
    u32 count = u32(get_u16_be(h->data + 6)) + 1;
    for (u32 i = 0; i < count && 8 + (i + 1) * 8 <= h->size; ++i) {
      const u8 *e = h->data + 8 + i * 8;
      entries.push_back({get_u16_be(e + 2), get_u16_be(e + 4), get_u16_be(e + 6)});
    }
  }
  ReleaseResource(h);
  if (entries.empty()) return nullptr;
  return new_table(std::move(entries));
}

void DisposeCTable(CTabHandle table) { delete table; }
void CTabChanged(CTabHandle table) {
  if (table) table->ctSeed = ++gSeed;
}

u32 Color2Index(const PixMap *pm, RGBColor c) {
  if (!pm || !pm->pmTable || pm->pmTable->table.empty()) return 0;
  const auto &t = pm->pmTable->table;
  u32 best = 0;
  u64 bestD = UINT64_MAX;
  for (u32 i = 0; i < t.size(); ++i) {
    s64 dr = s64(t[i].red) - c.red, dg = s64(t[i].green) - c.green, db = s64(t[i].blue) - c.blue;
    u64 d = u64(dr * dr + dg * dg + db * db);
    if (d < bestD) bestD = d, best = i;
    if (d == 0) break;
  }
  return best;
}

RGBColor Index2Color(const PixMap *pm, u32 index) {
  if (!pm || !pm->pmTable || index >= pm->pmTable->table.size()) return kBlack;
  return pm->pmTable->table[index];
}

u32 GFX_COLOR_VALUE(const PixMap *pm, RGBColor c) {
  switch (pm->pixelSize) {
    case 32: return (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | u32(c.blue >> 8);
    case 16: return (u32(c.red >> 11) << 10) | (u32(c.green >> 11) << 5) | u32(c.blue >> 11);
    default: return Color2Index(pm, c);
  }
}

RGBColor GFX_VALUE_COLOR(const PixMap *pm, u32 v) {
  auto five = [](u32 x) { return u16((x << 11) | (x << 6) | (x << 1) | (x >> 4)); };
  switch (pm->pixelSize) {
    case 32: return RGBColor{u16(((v >> 16) & 0xFF) * 257), u16(((v >> 8) & 0xFF) * 257), u16((v & 0xFF) * 257)};
    case 16: return RGBColor{five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31)};
    default: return Index2Color(pm, v);
  }
}

u32 GFX_GET_VALUE(const PixMap *pm, s16 h, s16 v) {
  if (!pm || !pm->baseAddr || h < pm->bounds.left || h >= pm->bounds.right || v < pm->bounds.top ||
      v >= pm->bounds.bottom)
    return 0;
  return get_value(pm, h, v);
}

void GFX_PUT_VALUE(PixMap *pm, s16 h, s16 v, u32 value) {
  if (!pm || !pm->baseAddr || h < pm->bounds.left || h >= pm->bounds.right || v < pm->bounds.top ||
      v >= pm->bounds.bottom)
    return;
  put_value(pm, h, v, value);
  note_drawn(pm, v, h, v + 1, h + 1);
}

void GFX_FILL_VALUE(PixMap *pm, const Rect &r, u32 value) {
  if (!pm || !pm->baseAddr) return;
  const int left = std::max(r.left, pm->bounds.left), right = std::min(r.right, pm->bounds.right);
  const int top = std::max(r.top, pm->bounds.top), bottom = std::min(r.bottom, pm->bounds.bottom);
  if (left >= right || top >= bottom) return;
  note_drawn(pm, top, left, bottom, right);
  if (unpadded(pm) && whole_rows(pm, left, right, top, bottom))
    return fill_value(pm, top, left, right, value, bottom - top);
  for (int v = top; v < bottom; ++v) fill_value(pm, v, left, right, value);
}

bool GFX_TAKE_DRAWN(PixMap *pm, Rect *out) {
  if (!pm || empty(pm->drawn)) return false;
  if (out) *out = pm->drawn;
  pm->drawn = Rect{0, 0, 0, 0};
  return true;
}

void GFX_NOTE_DRAWN(PixMap *pm, const Rect &r) {
  Rect s;
  if (pm && sect(r, pm->bounds, &s)) note_drawn(pm, s.top, s.left, s.bottom, s.right);
}

// ---- colours, pen, clip ----------------------------------------------------------------

void RGBForeColor(const RGBColor *c) {
  if (c) port()->fg = *c;
}
void RGBBackColor(const RGBColor *c) {
  if (c) port()->bg = *c;
}
void GetForeColor(RGBColor *c) {
  if (c) *c = port()->fg;
}
void GetBackColor(RGBColor *c) {
  if (c) *c = port()->bg;
}
void PenSize(s16 width, s16 height) { port()->pnSize = Point{height, width}; }
void PenMode(s16 mode) { port()->pnMode = mode; }
void PenPat(const Pattern *pat) {
  if (pat) port()->pnPat = *pat;
}
void PenNormal() {
  GrafPort *p = port();
  p->pnSize = {1, 1};
  p->pnMode = patCopy;
  GetQDGlobalsBlack(&p->pnPat);
}
void MoveTo(s16 h, s16 v) { port()->pnLoc = Point{v, h}; }
void LineTo(s16 h, s16 v) {
  GrafPort *p = drawn_port();
  draw_line(p, p->pnLoc, Point{v, h}, pen_ink(p));
  p->pnLoc = Point{v, h};
}
void GetPen(Point *pt) {
  if (pt) *pt = port()->pnLoc;
}

const Pattern *GetQDGlobalsBlack(Pattern *out) {
  std::memset(out->pat, 0xFF, 8);
  return out;
}
const Pattern *GetQDGlobalsGray(Pattern *out) {
  for (int i = 0; i < 8; ++i) out->pat[i] = (i & 1) ? 0x55 : 0xAA;
  return out;
}
const Pattern *GetQDGlobalsWhite(Pattern *out) {
  std::memset(out->pat, 0, 8);
  return out;
}

RgnHandle NewRgn() { return new MacRegion{}; }
void DisposeRgn(RgnHandle rgn) { delete rgn; }
void RectRgn(RgnHandle rgn, const Rect *r) {
  if (!rgn) return;
  rgn->rects.clear();
  if (r && !empty(*r)) rgn->rects.push_back(*r);
}
void SetEmptyRgn(RgnHandle rgn) {
  if (rgn) rgn->rects.clear();
}
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle out) {
  if (!a || !b || !out) return;
  std::vector<Rect> r = minus(b->rects, a->rects);
  r.insert(r.begin(), a->rects.begin(), a->rects.end());
  out->rects = std::move(r);
}
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle out) {
  if (a && b && out) out->rects = intersect(a->rects, b->rects);
}
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle out) {
  if (a && b && out) out->rects = minus(a->rects, b->rects);
}
bool PtInRgn(Point p, RgnHandle rgn) {
  if (!rgn) return false;
  for (const Rect &r : rgn->rects)
    if (p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right) return true;
  return false;
}
bool EmptyRgn(RgnHandle rgn) { return !rgn || rgn->rects.empty(); }
void GetRegionBounds(RgnHandle rgn, Rect *out) {
  if (!out) return;
  *out = Rect{0, 0, 0, 0};
  if (!rgn || rgn->rects.empty()) return;
  *out = rgn->rects[0];
  for (const Rect &r : rgn->rects) {
    out->top = std::min(out->top, r.top), out->left = std::min(out->left, r.left);
    out->bottom = std::max(out->bottom, r.bottom), out->right = std::max(out->right, r.right);
  }
}
void ClipRect(const Rect *r) {
  if (r) set_clip(port(), {*r});
}
void SetClip(RgnHandle rgn) {
  if (rgn) set_clip(port(), rgn->rects);
}
void GetClip(RgnHandle rgn) {
  if (rgn) rgn->rects = port()->clip.rects;
}

// ---- shapes ---------------------------------------------------------------------------------

void FrameRect(const Rect *r) {
  if (!r) return;
  GrafPort *p = drawn_port();
  frame_rect(p, *r, pen_ink(p));
}
void PaintRect(const Rect *r) {
  if (!r) return;
  GrafPort *p = drawn_port();
  fill_rect(p, *r, pen_ink(p));
}
void EraseRect(const Rect *r) {
  if (!r) return;
  GrafPort *p = drawn_port();
  fill_rect(p, *r, erase_ink(p));
}
void InvertRect(const Rect *r) {
  GrafPort *p = drawn_port();
  if (r) fill_rect(p, *r, solid_ink(p, patXor, 0));
}
void FillRect(const Rect *r, const Pattern *pat) {
  GrafPort *p = drawn_port();
  if (!r || !pat) return;
  Ink ink = pen_ink(p);
  ink.mode = patCopy;
  ink.pat = *pat;
  fill_rect(p, *r, ink);
}
void FrameOval(const Rect *r) {
  if (!r) return;
  GrafPort *p = drawn_port();
  frame_oval(p, *r, pen_ink(p));
}
void PaintOval(const Rect *r) {
  if (!r) return;
  GrafPort *p = drawn_port();
  paint_oval(p, *r, pen_ink(p));
}
void EraseOval(const Rect *r) {
  if (!r) return;
  GrafPort *p = drawn_port();
  paint_oval(p, *r, erase_ink(p));
}
void FrameRoundRect(const Rect *r, s16 ovalWidth, s16 ovalHeight) {
  if (!r) return;
  GrafPort *p = drawn_port();
  frame_rrect(p, *r, ovalWidth, ovalHeight, pen_ink(p));
}
void PaintRoundRect(const Rect *r, s16 ovalWidth, s16 ovalHeight) {
  if (!r) return;
  GrafPort *p = drawn_port();
  paint_rrect(p, *r, ovalWidth, ovalHeight, pen_ink(p));
}
void FrameArc(const Rect *r, s16 startAngle, s16 arcAngle) {
  if (!r) return;
  GrafPort *p = drawn_port();
  wedge(p, *r, startAngle, arcAngle, true, pen_ink(p));
}
void PaintArc(const Rect *r, s16 startAngle, s16 arcAngle) {
  if (!r) return;
  GrafPort *p = drawn_port();
  wedge(p, *r, startAngle, arcAngle, false, pen_ink(p));
}
void FramePoly(const Point *pts, s16 count) {
  if (!pts || count < 1) return;
  GrafPort *p = drawn_port();
  Ink ink = pen_ink(p);
  for (int i = 0; i < count; ++i) draw_line(p, pts[i], pts[(i + 1) % count], ink);
}
void PaintPoly(const Point *pts, s16 count) {
  if (!pts) return;
  GrafPort *p = drawn_port();
  paint_poly(p, pts, count, pen_ink(p));
}
void SetCPixel(s16 h, s16 v, const RGBColor *c) {
  GrafPort *p = drawn_port();
  if (c) span(p, v, h, h + 1, solid_ink(p, patCopy, GFX_COLOR_VALUE(&p->pixmap, *c)));
}
void GetCPixel(s16 h, s16 v, RGBColor *c) {
  GrafPort *p = drawn_port();
  if (c) *c = GFX_VALUE_COLOR(&p->pixmap, GFX_GET_VALUE(&p->pixmap, h, v));
}

// ---- copies -----------------------------------------------------------------------------

void CopyBits(const PixMap *src, PixMap *dst, const Rect *srcRect, const Rect *dstRect, s16 mode, RgnHandle mask) {
  if (srcRect && dstRect) copy_pixels(src, nullptr, dst, *srcRect, *srcRect, *dstRect, mode, mask);
}

void CopyMask(const PixMap *src, const PixMap *mask, PixMap *dst, const Rect *srcRect, const Rect *maskRect,
              const Rect *dstRect) {
  if (!srcRect || !dstRect) return;
  if (!mask || !maskRect) return CopyBits(src, dst, srcRect, dstRect, srcCopy, nullptr);
  copy_pixels(src, mask, dst, *srcRect, *maskRect, *dstRect, srcCopy, nullptr);
}

void GFX_PLOT_COVERAGE(s16 h, s16 v, const u8 *coverage, int width, int height, int pitch) {
  GrafPort *p = drawn_port();
  PixMap *pm = &p->pixmap;
  u32 fg = GFX_COLOR_VALUE(pm, p->fg);
  for (const Rect &c : p->clip.rects) {
    const int top = std::max<int>(v, c.top), bottom = std::min<int>(v + height, c.bottom);
    const int left = std::max<int>(h, c.left), right = std::min<int>(h + width, c.right);
    if (top < bottom && left < right) note_drawn(pm, top, left, bottom, right);
    for (int y = top; y < bottom; ++y) {
      const u8 *row = coverage + size_t(y - v) * pitch;
      for (int x = std::max<int>(h, c.left); x < std::min<int>(h + width, c.right); ++x) {
        u8 a = row[x - h];
        if (a == 255) {
          put_value(pm, x, y, fg);
        } else if (a) {
          RGBColor d = GFX_VALUE_COLOR(pm, get_value(pm, x, y));
          put_value(pm, x, y, GFX_COLOR_VALUE(pm, blend(p->fg, d, u32(255 - a) * 257)));
        }
      }
    }
  }
}

// ---- PNG ---------------------------------------------------------------------------------------

bool GFX_WRITE_PNG(const PixMap *pm, const Rect *area, const std::string &path, std::string *why) {
  auto fail = [why](const std::string &text) {
    if (why) *why = text;
    return false;
  };
  if (!pm || !pm->baseAddr) return fail("no pixels");
  Rect r = area ? *area : pm->bounds;
  if (!sect(r, pm->bounds, &r)) return fail("empty area");
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return fail("cannot create " + path + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<u8> row(size_t(w) * 3);
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, u32(w), u32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        RGBColor c = GFX_VALUE_COLOR(pm, get_value(pm, x, y));
        u8 *o = &row[size_t(x - r.left) * 3];
        o[0] = u8(c.red >> 8), o[1] = u8(c.green >> 8), o[2] = u8(c.blue >> 8);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  bool closed = std::fclose(f) == 0;
  if (!ok || !closed) return fail("cannot write " + path);
  return true;
}
