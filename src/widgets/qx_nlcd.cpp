// LCD display: cell layout per style, segment drawing, value conversions and blinking colons.
#include "qx_nlcd.h"

#include <algorithm>
#include <cstring>

#include "qx_widget_hook.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr u8 kMaxDigits = 16;
// Twelve digits make six pairs and so five gaps between them.
constexpr u8 kMaxTimecodeDigits = 12;  // the record holds five colon separators
// As a time code or a day this value is shown as a row of minus signs.
constexpr u32 kUnset = 0xFFFFFFFF;
constexpr RGBColor kGreen{8191, 61439, 8191};

// One bit per stroke, as strokes() reads them: 0x1 to 0x40 are the seven classic segments, 0x80 to
// 0x1000 the diagonals and half bars, 0x2000 a short stroke at the bottom. The digit 1 is 0x60,
// the two strokes on the right (0x20 and 0x40).
struct Glyph {
  u8 code;
  u16 bits;
};
// Codes 0-28 and the letters (either case).
constexpr Glyph kGlyphs[] = {
    {0, 0x7D},   {1, 0x60},   {2, 0x37},   {3, 0x67},   {4, 0x6A},    {5, 0x4F},   {6, 0x5F},   {7, 0x61},
    {8, 0x7F},   {9, 0x6F},   {10, 0x7B},  {11, 0x5E},  {12, 0x16},   {13, 0x76},  {14, 0x1F},  {15, 0x1B},
    {16, 0x02},  {18, 0x2000}, {19, 0x7A}, {20, 0x10},  {22, 0x1C},   {23, 0x52},  {24, 0x56},  {25, 0x3B},
    {27, 0x12},  {28, 0x1E},  {'-', 0x02}, {'O', 0x7D}, {'I', 0x60},  {'S', 0x4F}, {'H', 0x7A}, {'L', 0x1C},
    {'P', 0x3B}, {'A', 0x7B}, {'D', 0x76}, {'C', 0x1D}, {'J', 0x74},  {'N', 0x79}, {'Q', 0x6B}, {'U', 0x7C},
    {'<', 0x600}, {'>', 0x180}, {'M', 0x2F8}, {'V', 0x318}, {'W', 0x578}, {'X', 0x780}, {'Y', 0x380},
    {'Z', 0x305}, {'E', 0x81D}, {'F', 0x819}, {'G', 0x105D}, {'K', 0xE18}, {'R', 0xE19}, {'B', 0xE1D},
    {'T', 0x81C},
};

QX_VIEW *view_of(const N_LCD *l) {
  return l && l->element && l->element->window ? l->element->window->view : nullptr;
}
bool enabled(const QX_ELEMENT *e) { return e->flags & kQX_ELEM_FLAG_ENABLED; }

// Stroke width from the cell's width less its 2 pixel inset on both sides. A cell 30 wide gives 26
// / 5 + 1 = 6, or 26 / 16 + 1 = 2 in the DIGITS_KEEP style, whose cells must also hold diagonals.
s16 thickness(const N_LCD *l, s16 cellWidth) {
  const s16 W = s16(cellWidth - 4);
  return s16(l->style == kN_LC_STYLE_DIGITS_KEEP ? W / 16 + 1 : W / 5 + 1);
}

void set_pen_colour(QX_PEN *pen, const RGBColor &c) {
  QX_PEN_ATTR a{};
  // The mask limits the change to the colour, so the size set for the last drawing stays.
  a.mask = kQX_PEN_ATTR_COLOR;
  a.fore = c;
  QX_PEN_CHANGE(pen, &a);
}
void set_pen_size(QX_PEN *pen, s16 size) {
  QX_PEN_ATTR a{};
  a.mask = kQX_PEN_ATTR_SIZE;
  a.size = u16(std::max<s16>(1, size));
  QX_PEN_CHANGE(pen, &a);
}

// Derives the three pens from one colour, or ignores it for the fixed scheme. With variant 1 the
// unlit strokes and the background get the same fade of 10, so unlit strokes cannot be told from
// the background.
void colour_pens(N_LCD *l, const RGBColor &base, bool fixedScheme) {
  RGBColor lit = base, unlit{}, back{};
  if (fixedScheme) {
    lit = RGBColor{27499, 27499, 23130};
    unlit = RGBColor{46517, 52942, 48573};
    back = RGBColor{54998, 57054, 48573};
  } else {
    GDI_FADE_RGB(&base, &unlit, l->element->variant == 1 ? 10 : 30);
    GDI_FADE_RGB(&base, &back, 10);
  }
  set_pen_colour(l->lit, lit);
  set_pen_colour(l->unlit, unlit);
  set_pen_colour(l->background, back);
}

// ---- layout ------------------------------------------------------------------------------------

void layout(N_LCD *l) {
  // Divides the width into equal whole-pixel cells and trims the bounds to what they fill. It also
  // starts the codes afresh, while the element's value is left as it is. N_LC_INIT holds digits at
  // 1 or more, so the divisions never meet zero.
  QX_ELEMENT *e = l->element;
  Rect &b = e->bounds;
  const s32 W = b.right - b.left, n = l->digits;
  // The width is recorded before b.right is trimmed below.
  e->maximum = u32(std::max<s32>(W, 0));
  if (l->style == kN_LC_STYLE_DIGITS || l->style == kN_LC_STYLE_DIGITS_KEEP) {
    // A width of 100 with 6 digits gives cells of 16 and a bar of 96; the remaining 4 pixels are
    // given up.
    const s32 w = W / n;
    b.right = s16(b.left + n * w);
    for (s32 k = 0; k < n; ++k) l->cell[k] = Rect{b.top, s16(b.left + k * w), b.bottom, s16(b.left + (k + 1) * w)};
    l->separators = 0;
    memset(l->code, kN_LC_BLANK, sizeof l->code);
    // A plain number display starts with a single 0 at the right, the DIGITS_KEEP style with all
    // cells blank.
    if (l->style == kN_LC_STYLE_DIGITS) l->code[n - 1] = 0;
  } else {
    s32 w, gap, s;
    // Above four digits a date has two gaps, which share the room of one extra cell. With 8 digits
    // and a width of 180, w is 180 / 9 = 20 and each gap 9, so the display takes 160 + 18 = 178.
    if (l->style == kN_LC_STYLE_DATE) {
      s = n > 4 ? 2 : 1;
      w = W / (n + (n > 4 ? 1 : 0));
      gap = w / 2 - 1;
      b.right = s16(b.left + n * w + s * gap);
    } else {
      // A gap follows each pair but the last. With 8 digits and a width of 180 there are 3 gaps, w
      // is 180 / 9 = 20 and a gap 5, which makes 160 + 15 = 175.
      s = n / 2 - 1;
      w = W / (n + s / 3);
      gap = w / 3 - 1;
      b.right = s16(b.left + s * gap + n * w);
    }
    l->separators = u16(std::max<s32>(s, 0));
    s32 x = b.left, placed = 0;
    for (s32 k = 0; k < n; ++k) {
      l->cell[k] = Rect{b.top, s16(x), b.bottom, s16(x + w)};
      x += w;
      // Gaps come after cells 1, 3, 5 and so on, until s of them are placed; a date of 8 digits
      // thus keeps its four year digits together.
      if (k % 2 == 1 && placed < s) {
        x += gap;
        ++placed;
      }
    }
    for (s32 i = 0; i < s && 2 * i + 2 < n; ++i)
      l->separator[i] = Rect{b.top, l->cell[2 * i + 1].right, b.bottom, l->cell[2 * i + 2].left};
    // Code 0 is the digit zero, so dates and time codes start as zeros rather than blank.
    memset(l->code, 0, sizeof l->code);
  }
  e->focusRect = Rect{s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)};
  e->eraseRect = Rect{s16(b.top - 1), s16(b.left - 1), s16(b.bottom + 1), s16(b.right + 1)};
  // The title stands above the bounds, so erasing has to reach up over its line as well.
  if (e->title[0]) e->eraseRect.top = s16(e->eraseRect.top - ap.fontSizes[0] - 2);
}

// ---- drawing -----------------------------------------------------------------------------------

void line(QX_GDI *g, s32 h1, s32 v1, s32 h2, s32 v2) {
  DRW_MOVETO(g, s16(h1), s16(v1));
  DRW_LINETO(g, s16(h2), s16(v2));
}

// Draws the strokes whose bits are set, inset by 2 pixels in the cell. Right and bottom strokes
// are pulled in by the pen width gw. In a cell 24 wide and 40 high at 0,0 with gw 5, the digit 1
// is two lines at h = 17, from v 3 to 17 and from 19 to 32.
void strokes(QX_GDI *g, const Rect &cell, u16 bits, s16 gw, bool alnum) {
  const s32 T = cell.top + 2, L = cell.left + 2, B = cell.bottom - 2, R = cell.right - 2, W = R - L;
  const s32 M = T + (B - T) / 2 - gw / 2, half = L + W / 2;
  if (bits & 0x1) line(g, L + 1, T, R - gw - 1, T);
  if (bits & 0x2) line(g, L + 1, M, R - gw - 1, M);
  if (bits & 0x4) line(g, L + 1, B - gw, R - gw - 1, B - gw);
  if (bits & 0x8) line(g, L, T + 1, L, M - 1);
  if (bits & 0x10) line(g, L, M + 1, L, B - gw - 1);
  if (bits & 0x20) line(g, R - gw, T + 1, R - gw, M - 1);
  if (bits & 0x40) line(g, R - gw, M + 1, R - gw, B - gw - 1);
  if (bits & 0x2000) line(g, L + gw + 1, B - gw, L + 2 * gw + 1, B - gw);
  // The remaining bits exist only for the DIGITS_KEEP style; elsewhere they are dropped, which
  // leaves such a letter incomplete.
  if (!alnum) return;
  if (bits & 0x80) line(g, L + 1, T + 1, half - gw, M);
  if (bits & 0x100) line(g, half - gw, M, L + 1, B - gw - 1);
  if (bits & 0x200) line(g, R - gw - 1, T + 1, half, M);
  if (bits & 0x400) line(g, half, M, R - gw - 1, B - gw - 1);
  if (bits & 0x800) line(g, L + 1, M, half - gw, M);
  if (bits & 0x1000) line(g, R - gw - 1, M, half, M);
}

void draw_cell(N_LCD *l, QX_GDI *g, u8 k) {
  const Rect &c = l->cell[k];
  const s16 gw = thickness(l, s16(c.right - c.left));
  const u16 bits = _N_LC_SEGMENTS(l->code[k], l->style);
  const bool on = enabled(l->element), alnum = l->style == kN_LC_STYLE_DIGITS_KEEP;
  // A disabled display moves one step down: lit strokes take the unlit colour and unlit ones
  // vanish into the background.
  QX_PEN *dim = on ? l->unlit : l->background, *bright = on ? l->lit : l->unlit;
  // Cells and separators share these pens at different widths, so the size is set anew for each
  // drawing.
  set_pen_size(dim, gw);
  set_pen_size(bright, gw);
  QX_PEN_SELECT(l->background, g);
  DRW_PAINT_RECT(g, &c);
  QX_PEN_SELECT(dim, g);
  // Unlit strokes go first so that lit ones cover them where they meet. The mask leaves out
  // 0x2000, so the short bottom stroke never shows as an unlit one.
  strokes(g, c, u16(~bits & 0x1FFF), gw, alnum);
  QX_PEN_SELECT(bright, g);
  strokes(g, c, bits, gw, alnum);
}

// Without the blink flag the colons stay lit; with it they follow blinkPhase, which blink() keeps.
bool separators_lit(const N_LCD *l) {
  const QX_ELEMENT *e = l->element;
  if (!enabled(e)) return false;
  return !(e->flags & kQX_ELEM_FLAG_BLINK) || l->blinkPhase;
}

void draw_separator(N_LCD *l, QX_GDI *g, u16 i) {
  const Rect &s = l->separator[i];
  const s16 w = s16(s.right - s.left);
  QX_PEN_SELECT(l->background, g);
  DRW_PAINT_RECT(g, &s);
  // A time code gets two dots, centred near a quarter and three quarters of the height; with
  // height 40 that is 10 and 30. Other styles get a minus sign, which does not blink.
  if (l->style == kN_LC_STYLE_TIMECODE) {
    QX_PEN *pen = separators_lit(l) ? l->lit : l->unlit;
    set_pen_size(pen, s16(w / 10 + 1));
    QX_PEN_SELECT(pen, g);
    const s16 h = s16(s.bottom - s.top), q1 = s16(s.top + h / 4), q3 = s16(s.top + 3 * h / 4);
    Rect upper{s16(q1 - w / 2 + 1), s16(s.left + 1), s16(q1 + w / 2), s.right};
    Rect lower{s16(q3 - w / 2), s.left, s16(q3 + w / 2), s.right};
    DRW_PAINT_OVAL(g, &upper);
    DRW_PAINT_OVAL(g, &lower);
  } else {
    QX_PEN *pen = enabled(l->element) ? l->lit : l->unlit;
    set_pen_size(pen, s16(w / 10 + 1));
    QX_PEN_SELECT(pen, g);
    strokes(g, s, _N_LC_SEGMENTS(kN_LC_MINUS, l->style), s16(w / 10 + 1), false);
  }
}

// Pages of a pane that are hidden are not drawn unless the GDI override is on. draw() relies on
// this test for a non-null view.
bool may_draw(const N_LCD *l) {
  const QX_WINDOW *w = l->element->window;
  if (!view_of(l)) return false;
  const bool hiddenPage = (w->flags & kQX_WIND_FLAG_PANE_PAGE) && (w->flags & kQX_WIND_FLAG_PAGE_HIDDEN);
  return !hiddenPage || GDI_IS_OVERIDE();
}
bool cells_visible(const N_LCD *l) {
  return (l->element->flags & kQX_ELEM_FLAG_VISIBLE) && QX_VIEW_IS_VISIBLE(view_of(l));
}

// Carries the arguments of draw() through the untyped callback pointer. colonsOnly takes
// precedence over cell.
struct Job {
  N_LCD *l;
  bool colonsOnly;
  s16 cell;  // -1: all
};

void draw_on_screen(QX_VIEW *view, u8 colour, s16, void *data) {
  const Job &j = *static_cast<Job *>(data);
  N_LCD *l = j.l;
  QX_ELEMENT *e = l->element;
  QX_GDI *g = &view->gdi;
  if (!cells_visible(l)) return;
  // The two partial jobs return before title, background and frame, so they count on an earlier
  // full drawing being in place.
  if (j.colonsOnly) {
    for (u16 i = 0; i < l->separators; ++i) draw_separator(l, g, i);
    return;
  }
  if (j.cell >= 0) {
    draw_cell(l, g, u8(j.cell));
    return;
  }
  if (e->title[0]) {
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT2, colour,
                                   enabled(e) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED, g);
    GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, ap.fontSizes[0]);
    DRW_MOVETO(g, s16(e->bounds.left + 1), s16(e->bounds.top - 4));
    DRW_STRING(g, e->title);
  }
  // The whole bounds are filled before the cells, and the frame comes last so that no cell paints
  // over it.
  QX_PEN_SELECT(l->background, g);
  DRW_PAINT_RECT(g, &e->bounds);
  for (u8 k = 0; k < l->digits; ++k) draw_cell(l, g, k);
  for (u16 i = 0; i < l->separators; ++i) draw_separator(l, g, i);
  // N_LC_INIT stores frame 1 as 0x100, which is told apart here from the other frames. No frame is
  // drawn when colour is 0.
  const u32 frame = e->flags & kQX_ELEM_FLAG_SHADOW_ICON;
  if (colour && frame)
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &e->bounds, 1, frame == 0x100 ? 1 : 0, 1, colour,
                                      kQX_APPEAR_STATE_ENABLED, g);
}

void draw(N_LCD *l, bool colonsOnly, s16 cell) {
  if (!may_draw(l)) return;
  QX_VIEW *view = view_of(l);
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  // The job lives on the stack, so the callback may use it only during this call.
  Job j{l, colonsOnly, cell};
  QX_VIEW_MULTI_MONITOR_DRAW(view, l->element->bounds, draw_on_screen, &j);
  GDI_LEAVE(&view->gdi, &save);
}

// ---- values ------------------------------------------------------------------------------------

using Cells = u8[kMaxDigits];

// Fills from the right. 42 in four cells gives blank, blank, 4, 2, and 12345 in four cells loses
// its top digit and shows 2345. The loop body runs at least once, so 0 shows as a single 0.
void put_decimal(const N_LCD *l, Cells c, u32 v) {
  memset(c, kN_LC_BLANK, kMaxDigits);
  s32 k = l->digits - 1;
  do {
    c[k--] = u8(v % 10);
    v /= 10;
  } while (v && k >= 0);
}

// Two-digit fields from the left.
void put_pairs(const N_LCD *l, Cells c, std::initializer_list<u32> fields) {
  // Cells not reached by a field stay zero, and fields that find no cell are dropped. Only the
  // last two decimal digits of a field count: 123 gives 2 and 3.
  memset(c, 0, kMaxDigits);
  s32 k = 0;
  for (u32 f : fields) {
    if (k < l->digits) c[k++] = u8(f / 10 % 10);
    if (k < l->digits) c[k++] = u8(f % 10);
  }
}

void put_unset(const N_LCD *l, Cells c) {
  memset(c, kN_LC_BLANK, kMaxDigits);
  // At most eight minus signs; further cells stay blank.
  for (s32 k = 0; k < l->digits && k < 8; ++k) c[k] = kN_LC_MINUS;
}

// Hours go in the top byte and frames in the lowest: 1:02:03:04 becomes 0x01020304. blink() relies
// on the frames being there.
u32 pack(const SMPTE_TIME &t) { return u32(t.hours) << 24 | u32(t.minutes) << 16 | u32(t.seconds) << 8 | t.frames; }
SMPTE_TIME unpack(u32 v) { return SMPTE_TIME{u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)}; }

void show_timecode(N_LCD *l, Cells c, u32 packed) {
  // The test comes before the offset, which would otherwise turn the unset value into some time.
  // The offset changes only what is shown; the element's value stays without it.
  if (packed == kUnset) return put_unset(l, c);
  SMPTE_TIME t = unpack(packed);
  if (s32 offset = s32(l->element->widgetWord)) SMPTE_TIMEADD(&t, offset);
  put_pairs(l, c, {t.hours, t.minutes, t.seconds, t.frames});
}

void show_date(N_LCD *l, Cells c, u32 day) {
  if (day == kUnset) return put_unset(l, c);
  DT_DATE d{};
  d.gdn = s32(day);
  DT_GDN_TO_DATE(&d);
  // With 8 or more digits the year takes two pairs: 5 March 2024 is 05 03 20 24. With fewer it is
  // cut to 05 03 24.
  if (l->digits >= 8)
    put_pairs(l, c, {d.day, d.month, u32(d.year / 100), u32(d.year % 100)});
  else
    put_pairs(l, c, {d.day, d.month, u32(d.year % 100)});
}

// Turns a value of the given type into cell codes and hands them to N_LC_SETVAL_BCD, which
// repaints the cells that differ. Colour and time offset change no codes and return early. Answers
// 0 for a null pointer or an unknown type, else 1.
s32 set_value(N_LCD *l, u16 type, const void *ptr) {
  if (!ptr) return 0;
  QX_ELEMENT *e = l->element;
  Cells c;
  memcpy(c, l->code, sizeof c);
  switch (type) {
    case kQX_VALTYPE_S16:
    case kQX_VALTYPE_U16:
      e->value = *static_cast<const u16 *>(ptr);
      put_decimal(l, c, e->value);
      break;
    case kQX_VALTYPE_S32:
    case kQX_VALTYPE_U32:
      e->value = *static_cast<const u32 *>(ptr);
      put_decimal(l, c, e->value);
      break;
    case kQX_VALTYPE_TIMECODE:
      e->value = pack(*static_cast<const SMPTE_TIME *>(ptr));
      show_timecode(l, c, e->value);
      break;
    case kQX_VALTYPE_TIMECODE_SHORT: {
      const SMPTE_TIME t = *static_cast<const SMPTE_TIME *>(ptr);
      // The hours are kept in the value though they are not shown, and the time offset is not
      // applied here.
      e->value = pack(t);
      put_pairs(l, c, {t.minutes, t.seconds, t.frames});
      break;
    }
    case kQX_VALTYPE_HEX: {
      e->value = *static_cast<const u32 *>(ptr);
      memset(c, kN_LC_BLANK, sizeof c);
      // The highest four bits go leftmost: 0x12AB in eight cells is 0, 0, 0, 0, 1, 2, 10, 11. With
      // fewer than eight cells the low digits are cut off.
      for (s32 k = 0; k < 8 && k < l->digits; ++k) c[k] = u8(e->value >> (28 - 4 * k) & 0xF);
      break;
    }
    case kQX_VALTYPE_DATE_OR_TIME: {
      const QXT_TIME &t = *static_cast<const QXT_TIME *>(ptr);
      // The same record serves both uses: a time code display takes its time, any other style its
      // day.
      if (l->style == kN_LC_STYLE_TIMECODE) {
        e->value = pack(t.time);
        show_timecode(l, c, e->value);
      } else {
        e->value = u32(t.day);
        show_date(l, c, e->value);
      }
      break;
    }
    case kQX_VALTYPE_DIGITS:
      // The caller's buffer must hold at least as many bytes as the display has digits. The
      // element's value is not changed, nor is it for a string.
      memcpy(c, ptr, l->digits);
      break;
    case kQX_VALTYPE_PSTRING: {
      const u8 *s = static_cast<const u8 *>(ptr);
      // A space has no glyph, so cells behind the end of a short string are blank.
      memset(c, ' ', sizeof c);
      for (s32 k = 0; k < s[0] && k < l->digits; ++k) c[k] = s[k + 1];
      break;
    }
    case kQX_VALTYPE_RGB: {
      const RGBColor &rgb = *static_cast<const RGBColor *>(ptr);
      // An unchanged colour costs no repaint; a new one affects every cell, so the whole display
      // is drawn.
      if (rgb.red != e->color.red || rgb.green != e->color.green || rgb.blue != e->color.blue) {
        e->color = rgb;
        colour_pens(l, rgb, false);
        draw(l, false, -1);
      }
      return 1;
    }
    case kQX_VALTYPE_TIME_OFFSET:
      // The offset is only stored; it shows when the next time code is set.
      e->widgetWord = *static_cast<const u32 *>(ptr);
      return 1;
    default:
      return 0;
  }
  N_LC_SETVAL_BCD(l, c, l->digits);
  return 1;
}

void get_value(const N_LCD *l, u16 type, void *ptr) {
  if (!ptr) return;
  const QX_ELEMENT *e = l->element;
  switch (type) {
    case kQX_VALTYPE_S16:
    case kQX_VALTYPE_U16: *static_cast<u16 *>(ptr) = u16(e->value); break;
    case kQX_VALTYPE_S32:
    case kQX_VALTYPE_U32:
    case kQX_VALTYPE_TIMECODE: *static_cast<u32 *>(ptr) = e->value; break;
    // Copies the raw cell codes, one byte per digit, so the buffer must have that much room. The
    // numeric types answer the element's value instead, which digits and strings set earlier do
    // not alter.
    case kQX_VALTYPE_DIGITS: memcpy(ptr, l->code, l->digits); break;
    case kQX_VALTYPE_PSTRING: N_LC_GETVAL_STR(l, static_cast<u8 *>(ptr)); break;
    case kQX_VALTYPE_RGB: *static_cast<RGBColor *>(ptr) = e->color; break;
    default: break;
  }
}

void blink(N_LCD *l) {
  const QX_ELEMENT *e = l->element;
  if (!(e->flags & kQX_ELEM_FLAG_BLINK)) return;
  u8 phase;
  // Time code colons are lit for the first half of each second, judged by the frame number in the
  // value. At 25 frames the limit is 13, so frames 0 to 12 are lit and 13 to 24 dark. A value that
  // stands still therefore stops the blinking.
  if (l->style == kN_LC_STYLE_TIMECODE)
    phase = float(e->value & 0xFF) < (1.0f + gFPS.load()) * 0.5f ? 1 : 0;
  else
    phase = ap.blinkPhase;
  // Repaints the separators only when the phase flips, however often the idle call comes.
  if (phase == l->blinkPhase) return;
  l->blinkPhase = phase;
  draw(l, true, -1);
}

void dispose(N_LCD *l, QX_ELEMENT *e) {
  QX_PEN_DISPOSE(l->background);
  QX_PEN_DISPOSE(l->unlit);
  QX_PEN_DISPOSE(l->lit);
  // A record supplied by the caller lives on, so no pointer to a disposed pen or element may stay
  // in it.
  l->background = l->unlit = l->lit = nullptr;
  l->element = nullptr;
  free_owned_widget(e, l);
}

}  // namespace

// Maps a cell code to its strokes; an unknown code gives 0, an empty cell. The characters '0' to
// '9' are accepted only in the DIGITS_KEEP style, where '5' becomes code 5 and so 0x4F. Codes 0 to
// 9 themselves work in any style, and small letters share the capitals' glyphs.
u16 _N_LC_SEGMENTS(u8 code, u8 style) {
  if (code >= '0' && code <= '9') {
    if (style != kN_LC_STYLE_DIGITS_KEEP) return 0;
    code = u8(code - '0');
  }
  if (code >= 'a' && code <= 'z') code = u8(code - 'a' + 'A');
  for (const Glyph &g : kGlyphs)
    if (g.code == code) return g.bits;
  return 0;
}

N_LCD *N_LC_INIT(N_LCD *rec, QX_WINDOW *window, s16 index, u8 style, s16 digits, const RGBColor *colour, u8 frame) {
  if (!window) return nullptr;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return nullptr;
  bool owned = false;
  if (!rec) {
    rec = mem_new_cleared<N_LCD>();
    if (!rec) return nullptr;
    owned = true;
  }
  // The pens are made before the element is touched, so a failure here leaves the element as it
  // was.
  rec->background = QX_PEN_CREATE();
  rec->unlit = QX_PEN_CREATE();
  rec->lit = QX_PEN_CREATE();
  if (!rec->background || !rec->unlit || !rec->lit) {
    QX_PEN_DISPOSE(rec->background);
    QX_PEN_DISPOSE(rec->unlit);
    QX_PEN_DISPOSE(rec->lit);
    if (owned) MEM_DISPOSE_PTR(&rec);
    return nullptr;
  }
  // Marks a record allocated here as the element's own; one passed in by the caller is not
  // entered.
  if (owned) e->ownedWidget = rec;
  e->hook = _N_LC_ELEMENT_HOOK;
  e->kind = kQX_ELEM_KIND_LCD;
  e->widget = e->hookData = rec;
  rec->element = e;
  // The frame number takes two bits of the element's flags, replacing what was there: frame 2
  // becomes 0x200.
  e->flags = (e->flags & ~u32(kQX_ELEM_FLAG_SHADOW_ICON)) | (u32(frame & 3) << 8);
  rec->style = style;
  const u8 limit = style == kN_LC_STYLE_TIMECODE ? kMaxTimecodeDigits : kMaxDigits;
  // A count of 0 becomes 1, and 20 becomes 16, or 12 for a time code.
  rec->digits = u8(std::clamp<s16>(digits, 1, limit));
  rec->separators = 0;
  e->color = colour ? *colour : kGreen;
  colour_pens(rec, e->color, e->variant == 2);
  // Has to come after style and digits are set, since it divides the width by them and chooses the
  // starting codes.
  layout(rec);
  return rec;
}

void N_LC_SETVAL_LONG(N_LCD *lcd, u32 value) {
  if (!lcd || !lcd->element) return;
  // Goes through the element's hook rather than straight to set_value, so a hook put in place of
  // this one sees the value too.
  lcd->element->hook(lcd->element, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_U32, &value, lcd);
}

// Stores up to count codes, never more than the display has digits, and draws just the cells that
// changed. Codes are stored even when nothing can be drawn, so that the next full drawing shows
// them.
void N_LC_SETVAL_BCD(N_LCD *lcd, const u8 *codes, s16 count) {
  if (!lcd || !lcd->element || !codes) return;
  const s16 n = std::min<s16>(count, lcd->digits);
  // Stricter than may_draw() alone: on a hidden page the cells are not drawn here even with the
  // GDI override on.
  const bool drawable = may_draw(lcd) && QX_VIEW_IS_VISIBLE(view_of(lcd)) &&
                        !(lcd->element->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN);
  for (s16 k = 0; k < n; ++k) {
    if (lcd->code[k] == codes[k]) continue;
    lcd->code[k] = codes[k];
    if (drawable) draw(lcd, false, k);
  }
}

// The string holds raw codes, not characters: a displayed 5 set as a number is the byte 5, not
// '5'. The buffer needs one byte more than the display has digits. A null display gives an empty
// string.
void N_LC_GETVAL_STR(const N_LCD *lcd, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!lcd) return;
  out[0] = lcd->digits;
  memcpy(out + 1, lcd->code, lcd->digits);
}

namespace {

constexpr WidgetHooks<N_LCD> kLcdHooks{
    .draw = [](N_LCD *l) { draw(l, false, -1); },
    .dispose = dispose,
    .idle = blink,
    .set_value = set_value,
    .get_value = get_value,
    .layout = layout,
};

}  // namespace

s32 _N_LC_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  N_LCD *l = bound_widget<N_LCD>(element, hookData);
  // Once the record is no longer bound to the element, messages are answered with 0 and nothing is
  // done.
  return l ? widget_hook(kLcdHooks, l, element, message, value, ptr, hookData) : 0;
}
