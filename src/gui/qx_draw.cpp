// Drawing primitives: shapes, text, the compound figures and rectangle arithmetic.
#include "qx_draw.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

#include "qx_core.h"
#include "qx_draw_internal.h"
#include "qx_fonts.h"
#include "qx_str.h"
#include "text.h"

// Draws shapes, text and small figures through a QX_GDI context and does the rectangle arithmetic
// behind them. The primitives first put the context through one check, draw with port-level calls
// and, where the pen moves, copy its position into the context. The compound figures (colour bars,
// gradients, lamps, arrows, transport icons) are built from these primitives and set colours on
// the context as they go. Text has two extra stages: a one-shot capture of the string for an
// observer, and an application hook that may swap the characters before they are drawn.
Str255 gSTRCAP = {0};
// Starts disarmed, with the capture directed at gSTRCAP. Whoever arms it gets the next string
// drawn, and a buffer put in its place must hold 256 bytes, the longest counted string with its
// length byte.
QX_STRCAP_STATE gSTRCAPSTATE = {0, gSTRCAP};

namespace {

// Takes the address of the caller's own pointer, so the check is able to change it. Read fields of
// gdi only after this call, as the text functions do.
bool refuses(QX_GDI **gdi) { return _GDI_CHECKGDI(gdi) != 0; }

// Copies the length byte and the characters, then disarms, so one arming yields one string. The
// string box depends on this: it captures its whole text first, and the lines it then draws
// through DRW_STRING cannot overwrite that with fragments.
void capture(ConstStringPtr text) {
  if (!gSTRCAPSTATE.armed) return;
  std::memcpy(gSTRCAPSTATE.buffer, text, size_t(text[0]) + 1);
  gSTRCAPSTATE.armed = 0;
}

void paint(QX_GDI *gdi, const RGBColor &c, const Rect &r) {
  GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
  DRW_PAINT_RECT(gdi, &r);
}

s16 width(s16 a, s16 b) { return s16(b - a); }

s16 line_height(QX_GDI *gdi) { return QX_FONTS_GET_HEIGHT(QX_FONTS_FIND_BY_NAME(gdi->fontName), gdi->size); }

}  // namespace

// ---- shapes ----------------------------------------------------------------------------------

void DRW_FRAME_RECT(QX_GDI *gdi, const Rect *r) {
  if (!refuses(&gdi)) FrameRect(r);
}
void DRW_FRAME_RECT_CLEAR_OF(QX_GDI *gdi, const Rect *r, const Rect *away) {
  if (refuses(&gdi) || !r) return;
  Rect common;
  // Without an overlap there is nothing to spare, so the frame is drawn directly and no regions
  // are allocated.
  if (!away || !DRW_SECTRECT(r, away, &common)) return FrameRect(r);
  RgnHandle saved = NewRgn(), hole = NewRgn(), clip = NewRgn();
  GetClip(saved);
  RectRgn(hole, away);
  // The new clip is the old clip minus the spared rectangle, so any clipping already in force
  // still holds. The old clip must be set again before its region is disposed of.
  DiffRgn(saved, hole, clip);
  SetClip(clip);
  FrameRect(r);
  SetClip(saved);
  DisposeRgn(clip);
  DisposeRgn(hole);
  DisposeRgn(saved);
}
void DRW_PAINT_RECT(QX_GDI *gdi, const Rect *r) {
  if (!refuses(&gdi)) PaintRect(r);
}
void DRW_FRAME_OVAL(QX_GDI *gdi, const Rect *r) {
  if (!refuses(&gdi)) FrameOval(r);
}
void DRW_PAINT_OVAL(QX_GDI *gdi, const Rect *r) {
  if (!refuses(&gdi)) PaintOval(r);
}

void DRW_INVERT_RECT(QX_GDI *gdi, const Rect *r) {
  if (refuses(&gdi)) return;
  qx_draw::plain_colours([r] { InvertRect(r); });
}

void DRW_PAINT_POLYPOINT(QX_GDI *gdi, const Point *points, s16 count) {
  // More than 30 points draw nothing at all; the list is not cut short.
  if (!points || count > 30 || refuses(&gdi)) return;
  FramePoly(points, count);
  PaintPoly(points, count);
}

void DRW_MOVETO(QX_GDI *gdi, s16 h, s16 v) {
  if (refuses(&gdi)) return;
  MoveTo(h, v);
  // Point stores v before h, the reverse of this function's arguments. The context keeps its own
  // copy of the pen position, which has to follow each move of the port's pen.
  gdi->penPos = Point{v, h};
}

void DRW_LINETO(QX_GDI *gdi, s16 h, s16 v) {
  if (refuses(&gdi)) return;
  LineTo(h, v);
  gdi->penPos = Point{v, h};
}

void DRW_PIXEL(QX_GDI *gdi, s16 h, s16 v) {
  if (refuses(&gdi)) return;
  // SetCPixel needs an explicit colour instead of using the port's foreground, so the context's
  // foreground is fetched first, with black as the starting value.
  RGBColor c{0, 0, 0};
  GDI_GET_FORE(gdi, &c);
  SetCPixel(h, v, &c);
  gdi->penPos = Point{v, h};
}

// ---- text ----------------------------------------------------------------------------------------

void DRW_STRING(QX_GDI *gdi, ConstStringPtr text) {
  if (!text) return;
  // Comes before the empty and context checks, so an armed capture also receives strings that end
  // up not being drawn.
  capture(text);
  if (text[0] == 0 || refuses(&gdi)) return;
  const u8 *chars = text + 1;
  if (ap.hook) {
    const u8 *ptr = chars;
    // The hook gets the address of ptr and may point it at other characters. The length stays that
    // of the original: exactly text[0] bytes are read from the replacement, so it must supply at
    // least that many. A null ptr keeps the original text.
    ap.hook(kQX_APP_MSG_TRANSLATE_TEXT, 0, nullptr, 0, text[0], &ptr);
    if (ptr) chars = ptr;
  }
  Str255 local;
  local[0] = text[0];
  std::memcpy(local + 1, chars, text[0]);
  DrawString(local);
  Point pen;
  // How far the text moved the pen is known only to the port, so the position is read back instead
  // of computed.
  GetPen(&pen);
  gdi->penPos = pen;
}

namespace {

// One wrapped line from *pos on (1-based into text), as the string box builds it.
void next_line(QX_GDI *gdi, ConstStringPtr text, int *pos, s16 avail, Str255 line) {
  line[0] = 0;
  while (*pos <= text[0]) {
    u8 c = text[*pos];
    if (c == 13) {
      ++*pos;
      return;
    }
    // Line feeds vanish, and so do spaces at the start of a line, so a space at a break does not
    // indent the next line. Breaks fall between characters, not words.
    if (c == 10 || (c == ' ' && line[0] == 0)) {
      ++*pos;
      continue;
    }
    // The length byte cannot count past 255; one more increment would wrap it to 0.
    if (line[0] == 255) return;
    line[line[0] + 1] = c;
    line[0] = u8(line[0] + 1);
    // A wrapped line ends up strictly narrower than avail. The rejected character is not consumed,
    // as *pos is left on it. If even the first character is too wide, the line comes back empty
    // and *pos stays put, so the caller needs its own limit on the number of lines.
    if (GDI_GET_TEXT_WIDTH(gdi, line) >= avail) {
      line[0] = u8(line[0] - 1);  // the character starts the next line
      return;
    }
    ++*pos;
  }
}

}  // namespace

void DRW_STRING_BOX(QX_GDI *gdi, ConstStringPtr text, Rect box, u8 centred) {
  if (!text) return;
  capture(text);
  if (refuses(&gdi)) return;
  // The margins total 6 pixels when centred, otherwise 10, matching the 5-pixel left indent below.
  // A left-aligned box 100 pixels wide leaves 90 for text.
  s16 avail = s16(box.right - box.left - (centred ? 6 : 10));
  bool hasReturn = std::memchr(text + 1, 13, text[0]) != nullptr;
  s16 w = GDI_GET_TEXT_WIDTH(gdi, text);
  if (!hasReturn && w <= avail) {
    if (centred) {
      // Horizontally the text is centred by its width: in a box from 10 to 110, text 40 wide
      // starts at 10 + 50 - 20 = 40. Vertically the baseline sits 4 pixels below the middle.
      DRW_MOVETO(gdi, s16(box.left + (box.right - box.left) / 2 - w / 2), s16(box.top + (box.bottom - box.top) / 2 + 4));
    } else {
      DRW_MOVETO(gdi, s16(box.left + 5), s16(box.top + line_height(gdi)));
    }
    DRW_STRING(gdi, text);
    return;
  }
  s16 lh = line_height(gdi);
  // Guards the division that follows.
  if (lh <= 0) return;
  // The number of whole lines that fit, which also bounds the loop below. A left-aligned box 60
  // high with a line height of 12 gives (60 - 10) / 12 = 4 lines, with baselines 12, 24, 36 and 48
  // below the top.
  int budget = (box.bottom - box.top - (centred ? 6 : 10)) / lh;
  if (budget <= 0) return;
  // Set only after the early returns, so that it is matched by the restore at the end.
  GDI_SET_CLIP_RECT(gdi, &box);
  int pos = 1, index = 0;
  Str255 line;
  while (budget > 0) {
    next_line(gdi, text, &pos, avail, line);
    if (line[0]) {
      s16 lw = GDI_GET_TEXT_WIDTH(gdi, line);
      s16 h = centred ? s16(box.left + (box.right - box.left) / 2 - lw / 2) : s16(box.left + 5);
      DRW_MOVETO(gdi, h, s16(box.top + lh + index * lh));
      DRW_STRING(gdi, line);
    }
    // Blank lines, as from two returns in a row, draw nothing but still use up a row and part of
    // the budget.
    ++index;
    --budget;
    if (pos > text[0]) break;
  }
  GDI_RESTORE_CLIP(gdi);
}

void DRW_NUM(QX_GDI *gdi, s32 n) {
  Str255 s;
  NUM_TO_STRING(n, s);
  DRW_STRING(gdi, s);
}

void DRW_TEXTBOX(QX_GDI *gdi, const char *text, s32 length, const Rect *r, s16 justification) {
  if (!text || !r || refuses(&gdi)) return;
  TETextBox(text, length, r, justification);
}

// ---- compound figures ----------------------------------------------------------------------------

void DRW_COLORBAR(QX_GDI *gdi, Rect r, u8 redStrip, u8 fullLevel) {
  // The coloured bars run at full level only when asked for and without the red strip; otherwise
  // at 75 percent (49151 of 65535). The first bar is full white either way.
  u16 L = fullLevel && !redStrip ? 65535 : 49151;
  const RGBColor bars[8] = {{65535, 65535, 65535}, {L, L, 0}, {0, L, L}, {0, L, 0},
                            {L, 0, L},             {L, 0, 0}, {0, 0, L}, {0, 0, 0}};
  s16 w = s16(width(r.left, r.right) / 8);
  for (int i = 0; i < 8; ++i) {
    // The last bar takes the pixels lost in the division: at a width of 100, seven bars are 12
    // wide and the eighth is 16.
    Rect bar{r.top, s16(r.left + i * w), r.bottom, i == 7 ? r.right : s16(r.left + (i + 1) * w)};
    paint(gdi, bars[i], bar);
  }
  if (redStrip) {
    // The strip covers roughly the lower third and must be painted after the bars, since it
    // overwrites them. At a height of 100 it starts 67 pixels down.
    Rect strip{s16(r.top + s16(float(r.bottom - r.top) * 0.6788f)), r.left, r.bottom, r.right};
    paint(gdi, RGBColor{L, 0, 0}, strip);
  }
}

void DRW_GRADIENT_RECT(QX_GDI *gdi, const Rect *r, const RGBColor *colour, u8 fromPercent, u8 toPercent,
                       u16 direction) {
  if (!r || !colour) return;
  if (direction != kQX_DRW_GRADIENT_LEFT_RIGHT && direction != kQX_DRW_GRADIENT_TOP_BOTTOM) return;
  int n = direction == kQX_DRW_GRADIENT_LEFT_RIGHT ? r->right - r->left : r->bottom - r->top;
  if (n <= 0) return;
  float span = float(std::abs(int(toPercent) - int(fromPercent)));
  for (int i = 0; i < n; ++i) {
    // Dividing by n, not n - 1, means the last line stops one step short of toPercent: from 0 to
    // 100 over 50 pixels, the steps are 2 and the last line gets 98.
    float step = float(i) * span / float(n);
    s16 percent = s16(fromPercent <= toPercent ? float(fromPercent) + step : float(fromPercent) - step);
    RGBColor c;
    GDI_FADE_RGB(colour, &c, percent);
    GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
    if (direction == kQX_DRW_GRADIENT_LEFT_RIGHT) {
      DRW_MOVETO(gdi, s16(r->left + i), r->top);
      // The line includes its end point, hence bottom - 1 here and right - 1 in the other
      // direction.
      DRW_LINETO(gdi, s16(r->left + i), s16(r->bottom - 1));
    } else {
      DRW_MOVETO(gdi, r->left, s16(r->top + i));
      DRW_LINETO(gdi, s16(r->right - 1), s16(r->top + i));
    }
  }
}

void DRW_CHESS_RECT(QX_GDI *gdi, const Rect *r, u16 cellSize, u16 cellCount) {
  if (!r || r->right <= r->left || r->bottom <= r->top) return;
  int w = r->right - r->left, h = r->bottom - r->top;
  int s = cellSize ? cellSize : 24;
  // A cell count overrides the cell size and counts cells across the width only. More cells than
  // pixels give a size of 0, and nothing is drawn.
  if (cellCount) s = w / cellCount;
  if (s == 0) return;
  int cols = w / s, rows = h / s;
  const RGBColor shades[2] = {{32768, 32768, 32768}, {49152, 49152, 49152}};
  for (int pass = 0; pass < 2; ++pass) {
    // The loops run one past the whole cells to cover a partial one at the edge. With a width of
    // 100 and cells of 24, column 4 spans 96 to 100; with a width of 96 that column is empty and
    // the check before painting drops it.
    for (int row = 0; row <= rows; ++row) {
      for (int col = 0; col <= cols; ++col) {
        if ((col + row) % 2 != pass) continue;
        Rect cell{s16(r->top + row * s), s16(r->left + col * s), s16(std::min(r->top + (row + 1) * s, int(r->bottom))),
                  s16(std::min(r->left + (col + 1) * s, int(r->right)))};
        if (cell.top < cell.bottom && cell.left < cell.right) paint(gdi, shades[pass], cell);
      }
    }
  }
}

void DRW_DRAW_LED(QX_GDI *gdi, const RGBColor *colour, const Rect *r, u8 on) {
  if (!colour || !r) return;
  static const s16 kOn[5] = {40, 70, 80, 90, 100}, kOff[5] = {10, 20, 30, 40, 50};
  Rect ring = *r;
  // Works from the rim inwards, one pixel per ring, with percentages rising towards the centre.
  // Only five rings are drawn, so a larger lamp keeps whatever was already in its middle.
  for (int i = 0; i < 5; ++i) {
    RGBColor c;
    GDI_FADE_RGB(colour, &c, on ? kOn[i] : kOff[i]);
    GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
    DRW_FRAME_OVAL(gdi, &ring);
    DRW_INSETRECT(&ring, 1, 1);
  }
}

void DRW_DRAWARROW(QX_GDI *gdi, Rect r, u16 direction) {
  if (direction > kQX_DRW_ARROW_RIGHT) return;
  DRW_INSETRECT(&r, 1, 1);
  bool horizontal = direction == kQX_DRW_ARROW_LEFT || direction == kQX_DRW_ARROW_RIGHT;
  int base = horizontal ? r.bottom - r.top : r.right - r.left;
  int half = base / 2;
  // Offsets across the base, and for each point whether it lies on the tip's edge.
  struct Corner {
    int across;
    bool tip;
  };
  Corner corners[4];
  int n;
  // An odd base has a middle pixel and gets a one-point tip: base 7 gives offsets 0, 6 and 3. An
  // even base gets a tip two pixels wide to stay symmetric: base 8 gives 0, 7, 4 and 3. The
  // corners are listed in order around the outline, so it does not cross itself.
  if (base % 2) {
    corners[0] = {0, false}, corners[1] = {2 * half, false}, corners[2] = {half, true};
    n = 3;
  } else {
    half = base / 2 - 1;
    corners[0] = {0, false}, corners[1] = {2 * half + 1, false}, corners[2] = {half + 1, true}, corners[3] = {half, true};
    n = 4;
  }
  Point pts[4];
  for (int i = 0; i < n; ++i) {
    int a = corners[i].across;
    bool tip = corners[i].tip;
    switch (direction) {
      case kQX_DRW_ARROW_DOWN: pts[i] = Point{s16(tip ? r.bottom - 1 : r.top), s16(r.left + a)}; break;
      case kQX_DRW_ARROW_UP: pts[i] = Point{s16(tip ? r.top : r.bottom - 1), s16(r.left + a)}; break;
      case kQX_DRW_ARROW_LEFT: pts[i] = Point{s16(r.top + a), s16(tip ? r.left : r.right - 1)}; break;
      default: pts[i] = Point{s16(r.top + a), s16(tip ? r.right - 1 : r.left)}; break;
    }
  }
  DRW_PAINT_POLYPOINT(gdi, pts, s16(n));
}

// Lays an icon num/4 times as wide as r is high in the middle of r, divides it into den cells and
// returns cells from up to, not including, to. With r 100 wide from 0 and 40 high, num and den 6,
// the icon is 60 wide from x = 20 with cells of 10, so cells 3 to 4 span 50 to 60.
void _DRW_STD_ICON_POS_RECT(const Rect *r, s16 num, s16 den, s16 from, s16 to, Rect *out) {
  int height = r->bottom - r->top;
  int S = height * num / 4;
  int x0 = (r->left + r->right - S) / 2;
  int cell = den ? S / den : 0;
  *out = Rect{r->top, s16(x0 + cell * from), r->bottom, s16(x0 + cell * to)};
}

namespace {

Rect arrow_box(const Rect &r, s16 num, s16 den, s16 from, s16 to) {
  Rect b;
  _DRW_STD_ICON_POS_RECT(&r, num, den, from, to, &b);
  // Only the left edge comes from the cells; the width is reset to half the height, so the arrow
  // keeps its shape whatever the cell rounding.
  b.right = s16(b.left + b.bottom / 2 - b.top / 2);
  return b;
}

void bar(QX_GDI *gdi, const Rect &r, s16 num, s16 den, s16 from, s16 to) {
  Rect b;
  _DRW_STD_ICON_POS_RECT(&r, num, den, from, to, &b);
  // Matches the one-pixel inset DRW_DRAWARROW applies, so bars and arrows line up at top and
  // bottom.
  DRW_INSETRECT(&b, 0, 1);
  DRW_PAINT_RECT(gdi, &b);
}

bool named(ConstStringPtr name, const char *symbol) { return STR_COMPARE(name, QXP(symbol)) == 0; }

}  // namespace

void DRW_STD_ICON(QX_GDI *gdi, Rect r, ConstStringPtr name) {
  if (!name) return;
  // Drops a row when the height is odd. The trim below takes equal amounts from both ends, so the
  // height stays even: 0 to 25 becomes 0 to 24, then 3 to 21.
  if ((r.top ^ r.bottom) & 1) --r.bottom;
  s16 eighth = s16((r.bottom - r.top) / 8);
  r.top = s16(r.top + eighth);
  r.bottom = s16(r.bottom - eighth);
  int height = r.bottom - r.top;
  if (named(name, ">")) {
    DRW_DRAWARROW(gdi, arrow_box(r, 2, 1, 0, 1), kQX_DRW_ARROW_RIGHT);
  } else if (named(name, "||")) {
    bar(gdi, r, 3, 3, 0, 1);
    bar(gdi, r, 3, 3, 2, 3);
  } else if (named(name, ">>") || named(name, "<<")) {
    u16 dir = named(name, ">>") ? kQX_DRW_ARROW_RIGHT : kQX_DRW_ARROW_LEFT;
    DRW_DRAWARROW(gdi, arrow_box(r, 5, 5, 0, 2), dir);
    DRW_DRAWARROW(gdi, arrow_box(r, 5, 5, 3, 5), dir);
  } else if (named(name, "<||")) {
    DRW_DRAWARROW(gdi, arrow_box(r, 6, 6, 0, 2), kQX_DRW_ARROW_LEFT);
    bar(gdi, r, 6, 6, 3, 4);
    bar(gdi, r, 6, 6, 5, 6);
  } else if (named(name, "^")) {
    int half = height / 2, cx = (r.left + r.right) / 2;
    // The box is twice as wide as it is high and starts a quarter of the way down: a height of 18
    // gives a box 18 wide and 9 high, 4 pixels below the top.
    Rect b{s16(r.top + half / 2), s16(cx - half), s16(r.top + half / 2 + half), s16(cx + half)};
    DRW_DRAWARROW(gdi, b, kQX_DRW_ARROW_UP);
  } else if (named(name, "->")) {
    Rect head;
    _DRW_STD_ICON_POS_RECT(&r, 6, 6, 2, 6, &head);
    head.right = s16(head.left + height - 2);
    DRW_DRAWARROW(gdi, head, kQX_DRW_ARROW_RIGHT);
    Rect shaft;
    _DRW_STD_ICON_POS_RECT(&r, 6, 6, 0, 2, &shaft);
    int bh = height / 4;
    // The shaft is a quarter of the icon's height, centred vertically, and fills the two cells to
    // the left of the head.
    shaft.top = s16(r.top + (height - bh) / 2);
    shaft.bottom = s16(shaft.top + bh);
    DRW_PAINT_RECT(gdi, &shaft);
  } else {
    // Any other name is drawn as centred text, its size derived from the height: 18 gives 15. The
    // context's text settings are not put back here.
    GDI_SET_TEXT_SPECS(gdi, QX_CORE_FONT_NAME(1), 1, s16(height / 1.2));
    DRW_STRING_BOX(gdi, name, r, 1);
  }
}

// ---- rectangle arithmetic -----------------------------------------------------------------------

void DRW_SETRECT(Rect *r, s16 left, s16 top, s16 right, s16 bottom) {
  // The arguments run left, top, right, bottom, while Rect is laid out top, left, bottom, right.
  if (r) *r = Rect{top, left, bottom, right};
}

void DRW_OFFSETRECT(Rect *r, s16 dh, s16 dv) {
  if (!r) return;
  r->left = s16(r->left + dh), r->right = s16(r->right + dh);
  r->top = s16(r->top + dv), r->bottom = s16(r->bottom + dv);
}

// Negative amounts enlarge the rectangle. Nothing stops the edges from crossing when the inset
// exceeds half the size.
void DRW_INSETRECT(Rect *r, s16 dh, s16 dv) {
  if (!r) return;
  r->left = s16(r->left + dh), r->right = s16(r->right - dh);
  r->top = s16(r->top + dv), r->bottom = s16(r->bottom - dv);
}

u8 DRW_SECTRECT(const Rect *a, const Rect *b, Rect *out) {
  if (!a || !b || !out) return 0;
  Rect s{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  // Rectangles that only share an edge do not intersect: 0 to 10 and 10 to 20 yield 0 and a zeroed
  // result. The result is built in a local, so out may be one of the inputs.
  if (s.top >= s.bottom || s.left >= s.right) {
    *out = Rect{0, 0, 0, 0};
    return 0;
  }
  *out = s;
  return 1;
}

// The result is complete before it is stored, which lets DRW_FIT_RECT pass the same rectangle as
// input and output.
void DRW_UNIONRECT(const Rect *a, const Rect *b, Rect *out) {
  if (!a || !b || !out) return;
  *out = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}

u8 DRW_PTINRECT(Point p, const Rect *r) {
  // The left and top edges belong to the rectangle, the right and bottom ones do not, so adjoining
  // rectangles never both claim a point.
  return r && p.h >= r->left && p.h < r->right && p.v >= r->top && p.v < r->bottom;
}

void DRW_CLIP_RECT_TO_RECT(Rect *r, const Rect *b) {
  if (!r || !b) return;
  // Unlike DRW_SECTRECT, rectangles that do not meet leave crossed edges instead of zeros: 0 to 10
  // clipped to 20 to 30 becomes left 20, right 10.
  r->right = std::min(r->right, b->right), r->bottom = std::min(r->bottom, b->bottom);
  r->left = std::max(r->left, b->left), r->top = std::max(r->top, b->top);
}

// The flag decides which rectangle changes: with clip, b is cut down to a; without it, a grows to
// take in b.
void DRW_FIT_RECT(Rect *a, Rect *b, u8 clip) {
  if (!a || !b) return;
  if (clip) DRW_CLIP_RECT_TO_RECT(b, a);
  else DRW_UNIONRECT(a, b, a);
}

void DRW_CENTRE_RECT(Rect outer, Rect *inner) {
  if (!inner) return;
  s16 w = s16(inner->right - inner->left), h = s16(inner->bottom - inner->top);
  inner->left = s16(outer.left + (outer.right - outer.left - w) / 2);
  inner->top = s16(outer.top + (outer.bottom - outer.top - h) / 2);
  inner->right = s16(inner->left + w);
  inner->bottom = s16(inner->top + h);
}

void DRW_LETTERBOX_RECT(const Rect *src, const Rect *dst, Rect *out) {
  if (!src || !dst || !out) return;
  int sw = src->right - src->left, sh = src->bottom - src->top;
  if (sw <= 0 || sh <= 0) return;
  int dw = dst->right - dst->left, dh = dst->bottom - dst->top;
  // Tries the full width first and falls back to the full height if that is too tall. A 400 x 300
  // source in 200 x 100 would need 150 rows, so it becomes 133 x 100, centred 33 pixels in. An
  // empty source leaves out untouched.
  int w = dw, h = dw * sh / sw;
  if (h > dh) {
    w = dh * sw / sh;
    h = dh;
  }
  Rect r{0, 0, s16(h), s16(w)};
  DRW_CENTRE_RECT(*dst, &r);
  *out = r;
}

namespace {

// Cells have whole-pixel sizes, so the remainder at the right and bottom belongs to no cell: 100
// pixels in 3 columns gives cells of 33 and leaves one over. On failure the sizes may be unset, so
// callers must stop there.
bool grid(const Rect &r, s16 columns, s16 rows, int *cw, int *ch) {
  if (columns < 1 || rows < 1) return false;
  *cw = (r.right - r.left) / columns;
  *ch = (r.bottom - r.top) / rows;
  return *cw >= 1 && *ch >= 1;
}

}  // namespace

void DRW_INDEX_RECT(Rect r, Rect *out, s16 columns, s16 rows, s16 column, s16 row) {
  int cw, ch;
  if (!out || !grid(r, columns, rows, &cw, &ch)) return;
  s16 top = s16(r.top + row * ch), left = s16(r.left + column * cw);
  *out = Rect{top, left, s16(top + ch), s16(left + cw)};
}

void DRW_INDEX_RECT_P(Point p, Rect r, Rect *outCell, s16 columns, s16 rows, s16 *outColumn, s16 *outRow) {
  int cw, ch;
  if (!grid(r, columns, rows, &cw, &ch)) return;
  // Points outside the grid, or in its leftover pixels, go to the nearest edge cell: with 3
  // columns over 100 pixels, an offset of 99 gives 99 / 33 = 3, clamped to 2.
  s16 column = s16(std::clamp((p.h - r.left) / cw, 0, columns - 1));
  s16 row = s16(std::clamp((p.v - r.top) / ch, 0, rows - 1));
  if (outColumn) *outColumn = column;
  if (outRow) *outRow = row;
  // The cell is filled in only when both the column and row outputs were asked for as well.
  if (outCell && outColumn && outRow) DRW_INDEX_RECT(r, outCell, columns, rows, column, row);
}

// ---- colour icons and pictures -----------------------------------------------------------------

void DRW_DRAW_CICON(QX_GDI *gdi, Rect r, CIconHandle icon) {
  if (!icon || refuses(&gdi)) return;
  qx_draw::plain_colours([&] {
    // Image and mask share the icon's bounds, which are scaled to r. The destination is the port
    // that is current after the check.
    CopyMask(GetGWorldPixMap(icon->pixels), GetGWorldPixMap(icon->mask), &GFX_CURRENT_PORT()->pixmap, &icon->bounds,
             &icon->bounds, &r);
  });
}
