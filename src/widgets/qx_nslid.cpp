/*
 * Implements one slider widget in eight forms: fine sliders, scroll bars, a plain slider, a
 * two-way pad and knobs. What differs between them sits in a table of facts and function pointers,
 * and the shared code looks up the row by style number. Layout turns the element's bounds into
 * arrow, track and thumb rectangles, value placing moves the thumb within them, and drawing and
 * mouse tracking read those same rectangles, so layout has to run first. The value and maximum
 * live in the bound element, the rest in the slider. User input stores a new value, draws it now
 * or on the next idle message, then notifies the owner. Tracking loops let the program run between
 * passes, so they test that the slider still exists before touching it again.
 */
#include "qx_nslid.h"

#include <algorithm>
#include <cmath>

#include "qx_widget_hook.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_track.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

namespace {

constexpr s16 kArrowSize = 12;  // arrows of styles 0-3, along the bar
constexpr s16 kSignFontSize = 9;

// Cuts toward zero by way of s32, so 83.5 gives 83. The thumb's placing and the clamps after it
// count on this rounding.
s16 trunc16(double d) { return s16(s32(d)); }

bool enabled(const QX_ELEMENT *e) { return (e->flags & kQX_ELEM_FLAG_ENABLED) != 0; }
bool is_flat(const QX_ELEMENT *e) { return (e->flags & kQX_ELEM_FLAG_FLAT) != 0; }
bool proportional_allowed(const N_SLIDER *s) { return ap.propThumbs && !s->fixedThumb; }

Rect inset(Rect r, s16 d) {
  DRW_INSETRECT(&r, d, d);
  return r;
}

// A tracked position turned into a value: NaN keeps the old one, the rest is held to 0..max
// (a thumb that fills its track makes the scale 0 and the quotient infinite).
u32 to_value(double d, u32 old, u32 max) {
  if (std::isnan(d)) return old;
  if (d <= 0) return 0;
  // Compared before the cast, because turning a double beyond the u32 range into an integer is
  // undefined. Infinity from a zero scale ends here as well.
  if (d >= double(max)) return max;
  return u32(d);
}

// The sum is taken in 64 bits so it can't wrap: 4294967290 plus 10 is held to max instead of
// coming out as 4.
u32 add_held(u32 v, u64 d, u32 max) { return u32(std::min<u64>(u64(v) + d, max)); }
// Tests before subtracting, since an unsigned difference below zero would wrap to a huge value.
u32 sub_held(u32 v, u64 d) { return d >= v ? 0 : u32(v - d); }

// ---- thumb ---------------------------------------------------------------------------------

// Offset of a fixed-size thumb along its track: `room` pixels at the maximum.
double fixed_offset(u32 v, u32 m, double room) { return v >= m ? room : v == 0 ? 0 : room / m * v; }

// Along one axis of a scroll bar (styles 2 and 3): lo/hi are the track's ends.
void scroll_thumb(const N_SLIDER *s, s16 lo, s16 hi, s16 *top, s16 *bottom) {
  // The proportional thumb's length is to the track as the track is to the whole content. With lo
  // 0, hi 100, one pixel per step and m 100, the content is 200 pixels and the thumb 50, so v 40
  // puts it at 20 to 70.
  const QX_ELEMENT *e = s->element;
  const u32 v = e->value, m = e->maximum;
  const double n = hi - lo;
  // A track of no length with no pixels per step (or a product that wraps to 0) leaves
  // nothing to divide by: the thumb is then the fixed one.
  const double room = double(u32(u32(s->pixelsPerStep) * m)) + n;
  const double e_len = room > 0 ? n * n / room : 0;
  // Testing m first keeps the division by m below from running on zero. A computed length of 13 or
  // less falls back to the fixed thumb, so a long range still leaves something to grab.
  if (m && e_len > 13 && proportional_allowed(s)) {
    *top = trunc16(lo + (n - e_len) / m * v);
    *bottom = trunc16(*top + e_len);
  } else {
    // The fixed thumb is 11 pixels long with one pixel free at each end, 13 in all. At the maximum
    // p is n - 13, which puts the bottom at hi - 1.
    const double p = fixed_offset(v, m, n - 13);
    *top = trunc16(lo + p + 1);
    *bottom = trunc16(lo + p + 12);
  }
  *bottom = std::min<s16>(*bottom, s16(hi - 1));
  *top = std::max<s16>(*top, s16(lo + 1));
}


// ---- styles --------------------------------------------------------------------------------

// The track's ends and the value, as every placing below reads them.
struct Along {
  s16 T, Bt, L, R;
  u32 v, m;
  // Not every style looks at this: the fine sliders and the knobs show their thumb even when it is
  // set.
  bool off;  // no maximum, or disabled: the thumb is not shown
};
Along along_of(const N_SLIDER *s) {
  const QX_ELEMENT *e = s->element;
  return {s->track.top, s->track.bottom, s->track.left, s->track.right, e->value, e->maximum,
          e->maximum == 0 || !enabled(e)};
}

u8 place_v_fine(N_SLIDER *s) {
  // One pixel per value, counted up from the track's bottom. Value 0 covers Bt - 12 to Bt - 1, and
  // value 30 lies 30 pixels higher. The thumb is 11 pixels long.
  const Along a = along_of(s);
  s->thumb.top = s16(a.Bt - s32(a.v) - 12);
  s->thumb.bottom = s16(a.Bt - s32(a.v) - 1);
  return 1;
}

u8 place_h_fine(N_SLIDER *s) {
  // The mirror of the vertical case: the value counts pixels to the right from the track's left
  // end.
  const Along a = along_of(s);
  s->thumb.left = s16(a.L + s32(a.v) + 1);
  s->thumb.right = s16(a.L + s32(a.v) + 12);
  return 1;
}

// Without a maximum, or disabled, the thumb fills the track and is not shown.
u8 fill_track(s16 *lo, s16 *hi, s16 from, s16 to) {
  *lo = s16(from + 1);
  *hi = s16(to - 1);
  // The zero travels back through _N_SL_CALCTHUMP and makes the drawing code paint an empty track
  // in place of a thumb.
  return 0;
}

// A scroll bar's thumb along its axis.
u8 place_scroll(N_SLIDER *s, bool vertical) {
  // Only the edges along the bar are written here. The edges across it were set by the style's
  // layout step and stay valid until the bounds change.
  const Along a = along_of(s);
  s16 *lo = vertical ? &s->thumb.top : &s->thumb.left, *hi = vertical ? &s->thumb.bottom : &s->thumb.right;
  const s16 from = vertical ? a.T : a.L, to = vertical ? a.Bt : a.R;
  if (a.off) return fill_track(lo, hi, from, to);
  scroll_thumb(s, from, to, lo, hi);
  return 1;
}
u8 place_v_scroll(N_SLIDER *s) { return place_scroll(s, true); }
u8 place_h_scroll(N_SLIDER *s) { return place_scroll(s, false); }

u8 place_h_slider(N_SLIDER *s) {
  const Along a = along_of(s);
  if (a.off) return fill_track(&s->thumb.left, &s->thumb.right, a.L, a.R);
  // The thumb is 33 pixels wide plus one free pixel at each end, hence 35. On a track 200 wide
  // with maximum 100, value 50 gives p 82.5, so the thumb runs from 83 to 116 past the left end.
  // drag_h_slider divides by the same room.
  const double p = fixed_offset(a.v, a.m, a.R - a.L - 35);
  s->thumb.left = trunc16(a.L + p + 1);
  s->thumb.right = trunc16(a.L + p + 34);
  return 1;
}

u8 place_pad(N_SLIDER *s) {
  // The element's value moves the thumb to the right, the slider's second value moves it down. The
  // thumb is a square of 15 pixels, and 17 includes the free pixel at each side.
  const Along a = along_of(s);
  Rect &t = s->thumb;
  if (a.off) {
    t = inset(s->track, 1);
    return 0;
  }
  const double p = fixed_offset(a.v, a.m, a.R - a.L - 17);
  t.left = trunc16(a.L + p + 1);
  t.right = trunc16(a.L + p + 16);
  const u32 u = s->secondValue, U = s->secondMax;
  // A second maximum of 0 must not be divided by. The next line then takes its first case, since u
  // >= 0 holds, and the thumb sits at the bottom.
  const double q = U == 0 ? 0 : double(a.Bt - a.T - 17) / U;
  const double pv = u >= U ? a.Bt - a.T - 17 : u == 0 ? 0 : q * u;
  t.top = trunc16(a.T + pv + 1);
  t.bottom = trunc16(a.T + pv + 16);
  return 1;
}

// Without a maximum a knob rests at the low end.
u8 place_h_knob(N_SLIDER *s) {
  const Along a = along_of(s);
  // With an icon set, the knob takes the icon's size along the bar; otherwise it is 10 pixels. The
  // travel below shrinks to match.
  const s16 k = s->thumbIcon ? s->thumbIconWidth : 10;
  // Pixels per value times the value. A groove 112 long with a 10 pixel knob leaves 100 pixels, so
  // with maximum 100, value 30 puts the left edge 31 past the groove's start.
  const double at = a.m == 0 ? 0 : double(a.R - a.L - k - 2) / a.m * a.v;
  s->thumb.left = trunc16(a.L + at + 1.0);
  s->thumb.right = s16(s->thumb.left + k);
  return 1;
}

u8 place_v_knob(N_SLIDER *s) {
  const Along a = along_of(s);
  const s16 k = s->thumbIcon ? s->thumbIconHeight : 10;
  const double at = a.m == 0 ? 0 : double(a.Bt - a.T - k - 2) / a.m * a.v;
  // Measured from the bottom, because the value grows upward. At 0 the knob ends one pixel above
  // the groove's low end, and at the maximum its top comes to T + 1.
  s->thumb.top = trunc16((a.Bt - k) - at - 1.0);
  s->thumb.bottom = s16(s->thumb.top + k);
  return 1;
}

// Arrows at the ends of the bounds, the track between them, the thumb inset across.
void lay_out_v_arrows(N_SLIDER *s, const Rect &b, s16, bool grows_up) {
  // The two references let one routine serve both directions: the increasing arrow is on top where
  // the value grows upward, and at the bottom for a scroll bar.
  Rect &upper = grows_up ? s->incArrow : s->decArrow;
  Rect &lower = grows_up ? s->decArrow : s->incArrow;
  // Only the edges that differ from the bounds are set, because _N_SL_SETPOS has already copied
  // the bounds into all four rectangles. The track starts at 13, one pixel past the 12 pixel arrow
  // box.
  upper.bottom = s16(b.top + kArrowSize);
  lower.top = s16(b.bottom - kArrowSize);
  s->track.top = s16(b.top + 13);
  s->track.bottom = s16(b.bottom - 13);
  s->thumb.left = s16(b.left + 1);
  s->thumb.right = s16(b.right - 1);
}
void lay_out_v_fine(N_SLIDER *s, const Rect &b, s16 w) { lay_out_v_arrows(s, b, w, true); }
void lay_out_v_scroll(N_SLIDER *s, const Rect &b, s16 w) { lay_out_v_arrows(s, b, w, false); }

void lay_out_h_arrows(N_SLIDER *s, const Rect &b, s16) {
  // As in the vertical layout, each box keeps three edges of the bounds. Increase is at the right
  // end, decrease at the left.
  s->incArrow.left = s16(b.right - kArrowSize);
  s->decArrow.right = s16(b.left + kArrowSize);
  s->track.left = s16(b.left + 13);
  s->track.right = s16(b.right - 13);
  s->thumb.top = s16(b.top + 1);
  s->thumb.bottom = s16(b.bottom - 1);
}

constexpr Rect kNoRect{0, 0, 0, 0};

void lay_out_no_arrows(N_SLIDER *s, const Rect &b, s16) {
  // Both boxes hold a copy of the full bounds at this point. Left like that, they would cover the
  // bar, and N_SL_HANDLE would test presses against them before the track.
  s->incArrow = s->decArrow = kNoRect;
  // Holds for the plain slider, whose placing writes only left and right. The pad's placing
  // overwrites these two edges with its own.
  s->thumb.top = s16(b.top + 1);
  s->thumb.bottom = s16(b.bottom - 1);
}

// A knob's groove is 2 pixels across, in the middle of the bar.
void lay_out_h_knob(N_SLIDER *s, const Rect &b, s16 w) {
  s->incArrow = s->decArrow = kNoRect;
  // Halved in integers: a bar 16 wide gets its groove from 7 to 9. The thumb isn't touched, so
  // across the bar it keeps the full bounds.
  s->track.top = s16(b.top + w / 2 - 1);
  s->track.bottom = s16(b.top + w / 2 + 1);
}

void lay_out_v_knob(N_SLIDER *s, const Rect &b, s16 w) {
  s->incArrow = s->decArrow = kNoRect;
  s->track.left = s16(b.left + w / 2 - 1);
  s->track.right = s16(b.left + w / 2 + 1);
}

// The value a thumb drag gives at the local mouse point m; off is the grab offset.
struct Drag {
  // The thumb's height and width come from the rectangle saved at the press, so its length stays
  // the same through a drag. The track's ends and the maximum are read again on each call.
  s16 T, Bt, L, R, th, tw;
  double M;
};
Drag drag_of(const N_SLIDER *s, const Rect &t0) {
  return {s->track.top, s->track.bottom, s->track.left, s->track.right, s16(t0.bottom - t0.top),
          s16(t0.right - t0.left), double(s->element->maximum)};
}
double drag_v_fine(const N_SLIDER *s, const Rect &t0, Point m, Point off) {
  // No scale is needed at one pixel per value. The extra pixel that track_thumb puts into the
  // offset makes an unmoved pointer give back exactly the current value.
  return double(drag_of(s, t0).Bt - m.v - off.v);
}
double drag_h_fine(const N_SLIDER *s, const Rect &t0, Point m, Point off) {
  return double(m.h - drag_of(s, t0).L - off.h);
}
double drag_v_scroll(const N_SLIDER *s, const Rect &t0, Point m, Point off) {
  const Drag d = drag_of(s, t0);
  // Pixels travelled divided by pixels per value. A track of 100 with an 11 pixel thumb leaves 87,
  // so with maximum 174 a value is half a pixel and a distance of 20 gives 40.
  return (m.v - d.T - off.v) / (double(d.Bt - d.T - d.th - 2) / d.M);
}
double drag_h_thumb(const N_SLIDER *s, const Rect &t0, Point m, Point off) {
  const Drag d = drag_of(s, t0);
  return (m.h - d.L - off.h) / (double(d.R - d.L - d.tw - 2) / d.M);
}
double drag_h_slider(const N_SLIDER *s, const Rect &t0, Point m, Point off) {
  const Drag d = drag_of(s, t0);
  // The 35 is the constant from place_h_slider, the 33 pixel thumb plus 2, and has to change
  // together with it.
  return (m.h - d.L - off.h) / (double(d.R - d.L - 35) / d.M);
}
double drag_v_knob(const N_SLIDER *s, const Rect &t0, Point m, Point off) {
  const Drag d = drag_of(s, t0);
  // Solves place_v_knob's formula for the value. Pointer less offset is the knob's top, adding its
  // height and 1 gives the distance from the groove's bottom as a negative number, and the minus
  // sign turns it round.
  return -((m.v - d.Bt - off.v + d.th + 1.0) / (double(d.Bt - d.T - d.th - 2) / d.M));
}

// Where the title goes.
enum class TitleAt : u8 { none, below, above_left, above_centre };

// One row per style: its facts, and the steps that differ by style.
struct Style {
  bool vertical = false;        // travels up and down
  bool grows_up = false;        // vertical, the value grows upward
  bool arrows = false;          // an arrow at each end (styles 0-3)
  bool fine = false;            // one pixel per value: +/- signs, the value label, clicks step by 10
  bool scroll = false;          // a scroll bar: drawn arrows, clicks beside the thumb step by a page
  bool knob = false;            // a knob on a groove
  bool pad = false;             // two values: across and down
  bool sized = false;           // placing gives it the bar width across (a fine one also its length)
  bool flat_gradient = false;   // the flat look paints the track pieces as gradients (styles 0-4)
  bool zero_marks = false;      // marks at the value 0 of a shown offset
  bool keys_mirrored = false;   // the arrow and page keys act the other way round
  bool wheel_reversed = false;  // a wheel turn away from the user lowers the value
  TitleAt title = TitleAt::none;
  bool title_widens = false;    // the erase rect takes in the title's line
  u16 bar_width = 0;            // N_SL_INIT's bar width
  // The thumb from the value (0: none shown); arrows, track and thumb across; the value a
  // thumb drag gives at the mouse.
  u8 (*place_thumb)(N_SLIDER *s) = nullptr;
  // Called with arrows, track and thumb all equal to b, so a layout step writes only the edges it
  // wants different.
  void (*lay_out)(N_SLIDER *s, const Rect &b, s16 w) = nullptr;
  // Takes the thumb as it was at the press, not the one being moved. The pad has none, because its
  // two values don't fit one result; track_pad handles it.
  double (*drag)(const N_SLIDER *s, const Rect &t0, Point m, Point off) = nullptr;
};

// Indexed directly by the style number. Fields left out of a row keep the defaults above, so a new
// field needs a default that suits the rows that don't name it.
constexpr Style kStyles[] = {
    {.vertical = true, .grows_up = true, .arrows = true, .fine = true, .sized = true, .flat_gradient = true,
     .zero_marks = true, .keys_mirrored = true, .title = TitleAt::below, .title_widens = true,
     .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_v_fine, .lay_out = lay_out_v_fine, .drag = drag_v_fine},
    {.arrows = true, .fine = true, .sized = true, .flat_gradient = true, .wheel_reversed = true,
     .title = TitleAt::above_left, .title_widens = true, .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_h_fine,
     .lay_out = lay_out_h_arrows, .drag = drag_h_fine},
    {.vertical = true, .arrows = true, .scroll = true, .sized = true, .flat_gradient = true,
     .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_v_scroll, .lay_out = lay_out_v_scroll,
     .drag = drag_v_scroll},
    {.arrows = true, .scroll = true, .sized = true, .flat_gradient = true, .wheel_reversed = true,
     .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_h_scroll, .lay_out = lay_out_h_arrows,
     .drag = drag_h_thumb},
    {.sized = true, .flat_gradient = true, .wheel_reversed = true, .title = TitleAt::above_left,
     .title_widens = true, .bar_width = kN_SL_BAR_WIDTH_SLIDER, .place_thumb = place_h_slider,
     .lay_out = lay_out_no_arrows, .drag = drag_h_slider},
    {.pad = true, .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_pad, .lay_out = lay_out_no_arrows},
    {.knob = true, .sized = true, .title = TitleAt::above_left, .title_widens = true,
     .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_h_knob, .lay_out = lay_out_h_knob, .drag = drag_h_thumb},
    {.vertical = true, .grows_up = true, .knob = true, .sized = true, .title = TitleAt::above_centre,
     .bar_width = kN_SL_BAR_WIDTH, .place_thumb = place_v_knob, .lay_out = lay_out_v_knob,
     .drag = drag_v_knob},
};
// Only the count is tested. Two rows swapped by mistake would still compile and trade their
// behaviour.
static_assert(std::size(kStyles) == kN_SL_STYLE_V_KNOB + 1, "one row per style, in the order of their numbers");

// An unknown style places nothing and draws only its frame.
const Style &style_of(u16 style) {
  // Its function pointers are null, which is why callers test place_thumb, lay_out and drag before
  // using them.
  static constexpr Style kUnknown{.bar_width = kN_SL_BAR_WIDTH};
  return style < std::size(kStyles) ? kStyles[style] : kUnknown;
}

}  // namespace

// Recomputes the thumb from the current value and returns whether it is to be shown. It draws
// nothing, so layout, drawing and mouse handling can each call it to be sure the rectangle is up
// to date.
u8 _N_SL_CALCTHUMP(N_SLIDER *s) {
  if (!s || !s->element) return 0;
  const Style &st = style_of(s->style);
  return st.place_thumb ? st.place_thumb(s) : 0;
}

// Forces the bounds to the size the style asks for, hands them to the style's layout step, then
// derives the erase and focus rectangles. The result depends on the style, bar width, maximum,
// zero offset and title, so those must be set beforehand.
void _N_SL_SETPOS(N_SLIDER *s) {
  if (!s || !s->element) return;
  QX_ELEMENT *e = s->element;
  const Style &st = style_of(s->style);
  Rect b = e->bounds;
  const s16 w = s16(s->barWidth);
  // Two times 13 for the arrow ends plus 13 for the thumb and its free pixels. With maximum 100
  // the bar is 139 long and the track 113, so the thumb at 100 starts exactly one pixel inside.
  // The length is a 16-bit number, which fits maxima up to 32728.
  const s16 fine = s16(u16(e->maximum) + 39);
  if (st.sized && st.vertical) {
    b.right = s16(b.left + w);
    if (st.fine) b.bottom = s16(b.top + fine);
  } else if (st.sized) {
    b.bottom = s16(b.top + w);
    if (st.fine) b.right = s16(b.left + fine);
  }
  e->bounds = b;
  // Every rectangle starts as the whole bar; the layout step relies on this.
  s->incArrow = s->decArrow = s->track = s->thumb = b;
  if (st.lay_out) st.lay_out(s, b, w);
  Rect er = b;
  // Makes room for the marks draw_zero_marks puts just outside the left and right edges.
  if (st.zero_marks && s->zeroOffset != 0) {
    er.left = s16(er.left - 4);
    er.right = s16(er.right + 4);
  }
  // The first byte of the title is its length. Each character adds 2 pixels on both sides, so a
  // title of 10 characters widens the area by 20 left and 20 right.
  if (const u8 n = e->title[0]) {
    er.left = s16(er.left - 2 * n);
    er.right = s16(er.right + 2 * n);
    const s16 line = s16(ap.fontSizes[0] + 4);
    if (st.title_widens && st.title == TitleAt::below)
      er.bottom = s16(er.bottom + line);
    else if (st.title_widens)
      er.top = s16(er.top - line);
  }
  e->eraseRect = er;
  // A negative inset grows the rectangle, here by 2 pixels all round.
  e->focusRect = inset(b, -2);
  // Has to come after the layout step, since placing reads the track's ends.
  _N_SL_CALCTHUMP(s);
}

// ---- drawing -------------------------------------------------------------------------------

namespace {

// Carries what one screen's drawing needs, so the drawing functions below take a single argument.
// per_screen builds a new one for each screen, because the themed flag may differ between them.
struct Pen {
  QX_VIEW *view;
  QX_GDI *gdi;
  u8 themed;
  s16 state;
  void set(s16 part, s16 st) const { QX_VIEW_APPEARANCE_SET_PEN_EXT(view, part, themed, st, gdi); }
  void set(s16 part) const { set(part, state); }
  void frame(const Rect &r, s16 thickness, u8 sunken, u8 outside = 0) const {
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &r, thickness, sunken, outside, themed, state, gdi);
  }
  void erase(const Rect &r) const { QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &r, gdi); }
  void paint(const Rect &r) const {
    // Track pieces beside the thumb can have no extent: a thumb at the low end starts at the
    // track's first inner pixel, which leaves nothing before it.
    if (r.bottom > r.top && r.right > r.left) DRW_PAINT_RECT(gdi, &r);
  }
  void gradient(const Rect &r, u8 from, u8 to, u16 direction) const {
    if (r.bottom > r.top && r.right > r.left) DRW_GRADIENT_RECT(gdi, &r, &ap.colors[1], from, to, direction);
  }
};

QX_VIEW *slider_view(const N_SLIDER *s) {
  // Walks slider, element and window, testing each link, so a slider that isn't bound gives null
  // and the drawing functions simply do nothing.
  if (!s || !s->element || !s->element->window) return nullptr;
  return s->element->window->view;
}

// The thumb is placed and the owner's procedure runs for shown elements, except on pane pages
// that are not selected (unless all drawing goes into one offscreen).
bool may_lay_out(const N_SLIDER *s) {
  QX_VIEW *view = slider_view(s);
  if (!view) return false;
  if (!(s->element->flags & kQX_ELEM_FLAG_VISIBLE)) return false;
  return !(s->element->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN) || GDI_IS_OVERIDE();
}

// Pixels wait for the window's show, which draws the whole view: drawn earlier, they would stay
// where the bar stood before the window was laid out.
bool may_draw(const N_SLIDER *s) {
  return may_lay_out(s) && (GDI_IS_OVERIDE() || QX_VIEW_IS_VISIBLE(slider_view(s)));
}

s16 pen_state(const QX_ELEMENT *e) { return enabled(e) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED; }

// Runs fn once per screen the rectangle meets, inside the view's drawing context.
template <class F>
void per_screen(N_SLIDER *s, const Rect &r, F fn) {
  if (!may_draw(s)) return;
  QX_VIEW *view = slider_view(s);
  QX_GDI_SAVE save;
  // Paired with GDI_LEAVE below on the same save record. An early return between the two would
  // leave the drawing context switched.
  GDI_ENTER(&view->gdi, &save);
  // The callback is a plain function without captures, so the slider and fn travel through its
  // data pointer. The record lives on this stack frame and is good only until the draw call
  // returns.
  struct Call {
    F *fn;
    N_SLIDER *s;
  } call{&fn, s};
  QX_VIEW_MULTI_MONITOR_DRAW(
      view, r,
      [](QX_VIEW *v, u8 colour, s16, void *data) {
        auto *c = static_cast<Call *>(data);
        (*c->fn)(Pen{v, &v->gdi, colour, pen_state(c->s->element)});
      },
      &call);
  GDI_LEAVE(&view->gdi, &save);
}

void draw_string_at(const Pen &p, s16 h, s16 v, ConstStringPtr text) {
  DRW_MOVETO(p.gdi, h, v);
  DRW_STRING(p.gdi, text);
}

// An arrow box's sign in the text colour, or dimmed halfway from it to the background. The
// text pen's shades lie next to the box's face: on the dark looks the signs vanished into it.
void set_sign_colour(const Pen &p, bool dimmed) {
  const RGBColor &text = ap.colors[7], &back = ap.colors[4];
  p.set(kQX_APPEAR_PEN_TEXT, kQX_APPEAR_STATE_ENABLED);  // a solid pen
  // The channels are added before the cast back to 16 bits, so bright ones don't wrap: 60000 and
  // 50000 give 55000.
  if (dimmed)
    GDI_SET_FORE_RGB(p.gdi, u16((text.red + back.red) / 2), u16((text.green + back.green) / 2),
                     u16((text.blue + back.blue) / 2));
  else
    GDI_SET_FORE_RGB(p.gdi, text.red, text.green, text.blue);
}

void draw_arrow_sign(const N_SLIDER *s, const Pen &p, const Rect &arrow, bool increment) {
  const QX_ELEMENT *e = s->element;
  const Style &st = style_of(s->style);
  if (st.scroll) {
    const bool v = st.vertical;
    // Rect lists top, left, bottom, right, so an up or down arrow is 10 wide and 5 high, and a
    // sideways one is 5 wide and 10 high.
    Rect r{0, 0, s16(v ? 5 : 10), s16(v ? 10 : 5)};
    DRW_CENTRE_RECT(arrow, &r);
    const u16 dir = v ? (increment ? kQX_DRW_ARROW_DOWN : kQX_DRW_ARROW_UP)
                      : (increment ? kQX_DRW_ARROW_RIGHT : kQX_DRW_ARROW_LEFT);
    // A live arrow is drawn twice, first in the text pen one pixel down and right as a shadow,
    // then in the light pen on top. A disabled one, or one without a range, is a single dimmed
    // arrow.
    if (e->maximum > 0 && enabled(e)) {
      Rect shadow = r;
      DRW_OFFSETRECT(&shadow, 1, 1);
      p.set(kQX_APPEAR_PEN_TEXT);
      DRW_DRAWARROW(p.gdi, shadow, dir);
      p.set(kQX_APPEAR_PEN_LIGHT);
    } else {
      set_sign_colour(p, true);
    }
    DRW_DRAWARROW(p.gdi, r, dir);
    return;
  }
  GDI_SET_TEXT_SPECS(p.gdi, ap.fontNames[0], 0, kSignFontSize);
  set_sign_colour(p, !enabled(e));
  const QXP sign(increment ? "+" : "-");
  if (!st.vertical) {
    // Both signs use the width of the minus, so they start at the same distance from the middle of
    // their boxes.
    const s16 half = s16(GDI_GET_TEXT_WIDTH(p.gdi, QXP("-")) / 2);
    draw_string_at(p, s16((arrow.left + arrow.right) / 2 - half - 1), s16(arrow.bottom - 4), sign);
  } else {
    const s16 half = s16(GDI_GET_TEXT_WIDTH(p.gdi, QXP("+")) / 2);
    const s16 x = s16((e->bounds.left + e->bounds.right) / 2 - half);
    // Both baselines come out 10 pixels below the box's top, since a box is 12 high and its bottom
    // less 2 is the same line.
    draw_string_at(p, x, increment ? s16(arrow.top + 10) : s16(arrow.bottom - 2), sign);
  }
}

void draw_arrow(const N_SLIDER *s, const Pen &p, const Rect &arrow, bool increment) {
  if (p.themed) {
    p.frame(arrow, 1, 0);
    p.frame(inset(arrow, 1), 1, 1);
  } else {
    p.set(kQX_APPEAR_PEN_TEXT);
    DRW_FRAME_RECT(p.gdi, &arrow);
  }
  draw_arrow_sign(s, p, arrow, increment);
}

// The thumb's face (inside its frame), or the whole thumb for focus drawing.
void draw_thumb_face(const N_SLIDER *s, const Pen &p) {
  const QX_ELEMENT *e = s->element;
  // An icon replaces the face completely, so neither look nor focus state changes how the thumb is
  // drawn here.
  if (s->thumbIcon) {
    DRW_DRAW_CICON(p.gdi, s->thumb, s->thumbIcon);
    return;
  }
  const Rect face = inset(s->thumb, 1);
  const bool focused = (e->flags & kQX_ELEM_FLAG_FOCUSED) != 0;
  // A focused thumb skips this case and falls to the ones below, where the focus pen can mark it
  // unless the element is flat.
  if ((ap.lookStyle == kQX_LOOK_WOOD || ap.lookStyle == kQX_LOOK_GRANITE) && !focused) {
    p.erase(face);
  } else if (is_flat(e)) {
    const Style &st = style_of(s->style);
    if (st.arrows)
      p.gradient(face, 90, 70, st.vertical ? kQX_DRW_GRADIENT_LEFT_RIGHT : kQX_DRW_GRADIENT_TOP_BOTTOM);
    else
      p.erase(face);
  } else {
    p.set(kQX_APPEAR_PEN_FOCUS, focused ? s16(kQX_APPEAR_STATE_SELECTED) : pen_state(e));
    p.paint(face);
  }
}

void paint_track_piece(const N_SLIDER *s, const Pen &p, const Rect &r) {
  const Style &st = style_of(s->style);
  if (is_flat(s->element) && st.flat_gradient) {
    p.gradient(r, 55, 75, st.vertical ? kQX_DRW_GRADIENT_LEFT_RIGHT : kQX_DRW_GRADIENT_TOP_BOTTOM);
  } else {
    p.set(kQX_APPEAR_PEN_TEXT);
    p.paint(r);
  }
}

void draw_track(const N_SLIDER *s, const Pen &p) {
  // Paints the track only beside the thumb. With a track from 0 to 100 and a thumb from 40 to 51
  // the pieces are 1 to 40 and 50 to 99. The one pixel of overlap is covered when the thumb is
  // drawn afterwards.
  const Rect in = inset(s->track, 1), &t = s->thumb;
  const Style &st = style_of(s->style);
  if (st.vertical) {
    paint_track_piece(s, p, Rect{in.top, in.left, t.top, in.right});
    paint_track_piece(s, p, Rect{s16(t.bottom - 1), in.left, in.bottom, in.right});
  } else {
    paint_track_piece(s, p, Rect{in.top, in.left, in.bottom, t.left});
    paint_track_piece(s, p, Rect{in.top, s16(t.right - 1), in.bottom, in.right});
  }
  // The pieces to the left and right span the full height, so what is left of a pad is the strip
  // above and below the thumb.
  if (st.pad) {
    paint_track_piece(s, p, Rect{in.top, in.left, t.top, t.right});
    paint_track_piece(s, p, Rect{t.bottom, in.left, in.bottom, t.right});
  }
  p.frame(s->track, 1, 0);
}

void draw_groove(const N_SLIDER *s, const Pen &p) {
  const Rect &t = s->thumb, &tr = s->track;
  // The band is as wide as the knob and as long as the groove. Erasing it removes the knob from
  // its former place, which isn't recorded anywhere. The groove's frame must then be drawn again
  // over it.
  const Rect band = style_of(s->style).vertical ? Rect{tr.top, t.left, tr.bottom, t.right}
                                                : Rect{t.top, tr.left, t.bottom, tr.right};
  p.erase(band);
  p.frame(tr, 1, 0, 1);
}

void draw_no_thumb(const N_SLIDER *s, const Pen &p) {
  const Rect in = inset(s->track, 1);
  const Style &st = style_of(s->style);
  if (is_flat(s->element) && st.arrows)
    p.gradient(in, 90, 70, st.vertical ? kQX_DRW_GRADIENT_LEFT_RIGHT : kQX_DRW_GRADIENT_TOP_BOTTOM);
  else
    p.erase(in);
  if (p.themed) p.frame(in, 1, 1, 1);
}

void draw_value_label(const N_SLIDER *s, const Pen &p) {
  const QX_ELEMENT *e = s->element;
  Str255 text;
  // Widened to 64 bits with a sign, because a value below the offset shows as negative: value 3
  // with offset 64 reads -61.
  NUM_TO_STRING(s64(e->value) - s->zeroOffset, text);
  GDI_SET_TEXT_SPECS(p.gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
  const s16 width = GDI_GET_TEXT_WIDTH(p.gdi, text);
  if (!style_of(s->style).vertical) {
    // Clears more than twice the new text's width, since the label before it may have been longer,
    // as when 100 becomes 99.
    const Rect clear{s16(e->bounds.top - 11), s16(e->bounds.right - 2 * width - 5), s16(e->bounds.top - 1),
                     e->bounds.right};
    p.erase(clear);
    p.set(kQX_APPEAR_PEN_TEXT);
    draw_string_at(p, s16(e->bounds.right - width), s16(e->bounds.top - 3), text);
    return;
  }
  const Rect &a = s->incArrow;
  p.erase(Rect{s16(a.top - 11), s16(a.left - 2), s16(a.top - 3), s16(a.right + 2)});
  p.set(kQX_APPEAR_PEN_TEXT);
  draw_string_at(p, s16((a.left + a.right) / 2 - width / 2), s16(a.top - 3), text);
  if (s->zeroOffset > 0) {
    // The line lies 5 pixels below the thumb's top, the middle row of its 11. The pen pattern is
    // set to 2 again right after it.
    GDI_SET_PENPAT(p.gdi, 1);
    DRW_MOVETO(p.gdi, s16(s->thumb.left + 2), s16(s->thumb.top + 5));
    DRW_LINETO(p.gdi, s16(s->thumb.right - 4), s16(s->thumb.top + 5));
    GDI_SET_PENPAT(p.gdi, 2);
  }
}

// Track (or groove), thumb and value label of one screen.
void draw_thumb_screen(N_SLIDER *s, const Pen &p, bool shown) {
  const Style &st = style_of(s->style);
  // Background first, then the thumb over it, then the label. A knob always needs its groove band
  // erased, while the other styles get a track only if there is a thumb to leave out.
  if (st.knob)
    draw_groove(s, p);
  else if (shown)
    draw_track(s, p);
  if (!shown) {
    draw_no_thumb(s, p);
  } else {
    draw_thumb_face(s, p);
    if (!s->thumbIcon) p.frame(s->thumb, 1, 1);
  }
  // A slider with a procedure of its own gets no label from here; call_proc runs that procedure
  // after the drawing.
  if (!s->proc && st.fine) draw_value_label(s, p);
}

void draw_title(const N_SLIDER *s, const Pen &p) {
  const QX_ELEMENT *e = s->element;
  if (!e->title[0]) return;
  GDI_SET_TEXT_SPECS(p.gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
  p.set(kQX_APPEAR_PEN_TEXT2);
  const Rect &b = e->bounds;
  // The centre is already shifted left by half the text's width, so it is the start of the string
  // and not its middle.
  const s16 width = GDI_GET_TEXT_WIDTH(p.gdi, e->title), centre = s16((b.left + b.right) / 2 - width / 2);
  switch (style_of(s->style).title) {
    case TitleAt::below: draw_string_at(p, centre, s16(b.bottom + ap.fontSizes[0] + 1), e->title); break;
    case TitleAt::above_left: draw_string_at(p, b.left, s16(b.top - 3), e->title); break;
    case TitleAt::above_centre: draw_string_at(p, centre, s16(b.top - 3), e->title); break;
    case TitleAt::none: break;
  }
}

void draw_zero_marks(const N_SLIDER *s, const Pen &p) {
  if (!style_of(s->style).zero_marks || s->zeroOffset <= 0) return;
  const Rect &b = s->element->bounds;
  // Lines up with the line across the thumb. The track ends one pixel above the decrease box, so a
  // thumb standing at the offset has its fifth row at decArrow.top - offset - 8.
  const s16 y = s16(s->decArrow.top - s->zeroOffset - 8);
  p.set(kQX_APPEAR_PEN_TEXT);
  DRW_MOVETO(p.gdi, s16(b.left - 2), y);
  DRW_LINETO(p.gdi, s16(b.left - 1), y);
  DRW_MOVETO(p.gdi, b.right, y);
  DRW_LINETO(p.gdi, s16(b.right + 1), y);
}

void call_proc(N_SLIDER *s) {
  // Runs once for each draw and not once per screen, which is why it stays outside per_screen. It
  // also runs while the view isn't visible yet. The view is used again afterwards, so the
  // procedure must not dispose of it.
  if (s->proc && may_lay_out(s)) {
    QX_VIEW *view = slider_view(s);
    QX_GDI_SAVE save;
    GDI_ENTER(&view->gdi, &save);
    s->proc(s);
    GDI_LEAVE(&view->gdi, &save);
  }
}

void draw_full(N_SLIDER *s) {
  if (!may_lay_out(s)) return;
  // Placed once before the screens are visited, so they all show the same thumb.
  const bool shown = _N_SL_CALCTHUMP(s);
  per_screen(s, s->element->eraseRect, [&](const Pen &p) {
    if (style_of(s->style).arrows) {
      draw_arrow(s, p, s->incArrow, true);
      draw_arrow(s, p, s->decArrow, false);
    }
    draw_title(s, p);
    draw_zero_marks(s, p);
    draw_thumb_screen(s, p, shown);
  });
  call_proc(s);
}

void draw_arrow_state(N_SLIDER *s, bool increment, bool pressed) {
  const Rect &a = increment ? s->incArrow : s->decArrow;
  per_screen(s, a, [&](const Pen &p) {
    if (p.themed) {
      if (pressed)
        p.frame(a, 2, 0);
      else
        draw_arrow(s, p, a, increment);
    } else {
      // Inverting is its own undo: the press inverts and the release restores. Each pressed call
      // therefore needs exactly one released call.
      const Rect in = inset(a, 1);
      DRW_INVERT_RECT(p.gdi, &in);
    }
  });
}

void draw_focus(N_SLIDER *s) {
  // Repaints only the thumb's face, without track, frame or label. Where no thumb is shown there
  // is nothing to mark.
  if (!_N_SL_CALCTHUMP(s)) return;
  per_screen(s, s->thumb, [&](const Pen &p) { draw_thumb_face(s, p); });
}

}  // namespace

void _N_SL_DRAW_THUMB(N_SLIDER *s) {
  if (!may_lay_out(s)) return;
  const bool shown = _N_SL_CALCTHUMP(s);
  // A fine slider's label lies outside the track, so the wider erase rectangle is used to reach
  // it.
  const Rect area = style_of(s->style).fine ? s->element->eraseRect : s->track;
  per_screen(s, area, [&](const Pen &p) { draw_thumb_screen(s, p, shown); });
  call_proc(s);
}

// ---- values --------------------------------------------------------------------------------

namespace {

// A change made by the user: drawn at once, reported with by-user 1.
void user_change(N_SLIDER *s, u32 value) {
  QX_ELEMENT *e = s->element;
  // An unchanged value ends here, so holding the pointer still during a drag causes neither
  // drawing nor messages.
  if (value == e->value) return;
  e->value = value;
  _N_SL_DRAW_THUMB(s);
  // Sent last, so the owner finds the new value both stored and on the screen.
  QX_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

// A change from a key or the wheel: drawn on the next idle message.
void deferred_change(N_SLIDER *s, u32 value) {
  QX_ELEMENT *e = s->element;
  if (value == e->value) return;
  e->value = value;
  // The idle hook draws and clears this flag, so several key presses between two idle messages
  // cost a single redraw. The owner is told at once all the same.
  e->flags |= kQX_ELEM_FLAG_REDRAW_ON_IDLE;
  QX_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

u32 float_value(float f) {
  if (!(f > 0)) return 0;  // negative and NaN
  // The limit is 2 to the 32nd, which a float holds exactly, while UINT32_MAX would be rounded.
  // Values from there on must not reach the cast.
  if (f >= 4294967296.0f) return UINT32_MAX;
  return u32(f);
}

// Each case either settles a request itself or leaves the wanted value for the common end, which
// holds it to the maximum, marks the redraw and reports the change with by-user 0. Null data and
// unknown types return 0.
s32 set_value(N_SLIDER *s, u16 type, const void *ptr) {
  QX_ELEMENT *e = s->element;
  if (!ptr) return 0;
  const u32 before = e->value;
  u32 want = before;
  switch (type) {
    // Signed input is read as unsigned, so -1 becomes 65535 and is then held to the maximum. It
    // doesn't become 0.
    case kQX_VALTYPE_S16:
    case kQX_VALTYPE_U16:
      want = *static_cast<const u16 *>(ptr);
      break;
    case kQX_VALTYPE_S32:
    case kQX_VALTYPE_U32:
      want = *static_cast<const u32 *>(ptr);
      break;
    case kQX_VALTYPE_FLOAT: {
      const float f = *static_cast<const float *>(ptr);
      // Compared as floats so that writing back a value just read changes nothing. A value of
      // 16777217 reads as 16777216.0, and storing that directly would lower it by one.
      if (f != float(before)) want = float_value(f);
      break;
    }
    case kQX_VALTYPE_MAX: {
      const u32 m = *static_cast<const u32 *>(ptr), old = e->maximum;
      if (m == old) return 1;
      e->maximum = m;
      // The value is trimmed in the element while want keeps the old number, so the test at the
      // end notices the difference and reports it.
      if (e->value > m) e->value = m;
      // Drawn at once if the thumb appears or disappears with the new maximum, or if its length
      // may depend on it. In the other cases only a trimmed value leads to a redraw.
      if ((old == 0) != (m == 0) || proportional_allowed(s)) draw_full(s);
      break;
    }
    case kQX_VALTYPE_STEP:
      e->step = *static_cast<const u32 *>(ptr);
      return 1;
    case kQX_VALTYPE_PAGE:
      s->pageStep = *static_cast<const u32 *>(ptr);
      return 1;
    case kQX_VALTYPE_TIME_OFFSET:
      s->zeroOffset = *static_cast<const s32 *>(ptr);
      return 1;
    default:
      return 0;
  }
  // Skipped when no other value was asked for, otherwise the value just trimmed by a new maximum
  // could be written again.
  if (want != before) e->value = std::min(want, e->maximum);
  if (e->value != before) {
    e->flags |= kQX_ELEM_FLAG_REDRAW_ON_IDLE;
    QX_ELEMENT_DISPATCH_VALCHANGED(e, 0);
  }
  return 1;
}

void get_value(const N_SLIDER *s, u16 type, void *ptr) {
  const QX_ELEMENT *e = s->element;
  if (!ptr) return;
  switch (type) {
    // Keeps the low 16 bits only, so 70000 is read as 4464. Callers with larger ranges need a
    // 32-bit type.
    case kQX_VALTYPE_S16:
    case kQX_VALTYPE_U16:
      *static_cast<u16 *>(ptr) = u16(e->value);
      break;
    case kQX_VALTYPE_S32:
    case kQX_VALTYPE_U32:
      *static_cast<u32 *>(ptr) = e->value;
      break;
    case kQX_VALTYPE_FLOAT:
      *static_cast<float *>(ptr) = float(e->value);
      break;
    case kQX_VALTYPE_MAX:
      *static_cast<u32 *>(ptr) = e->maximum;
      break;
    case kQX_VALTYPE_STEP:
      *static_cast<u32 *>(ptr) = e->step;
      break;
    case kQX_VALTYPE_PAGE:
      *static_cast<u32 *>(ptr) = s->pageStep;
      break;
    case kQX_VALTYPE_TIME_OFFSET:
      *static_cast<s32 *>(ptr) = s->zeroOffset;
      break;
    default:
      break;
  }
}

// The fine vertical slider grows upward: its keys are mirrored.
u16 mirrored_key(u16 key) {
  switch (key) {
    case kQX_KEY_HOME: return kQX_KEY_END;
    case kQX_KEY_END: return kQX_KEY_HOME;
    case kQX_KEY_PAGE_UP: return kQX_KEY_PAGE_DOWN;
    case kQX_KEY_PAGE_DOWN: return kQX_KEY_PAGE_UP;
    case kQX_KEY_LEFT: return kQX_KEY_RIGHT;
    case kQX_KEY_RIGHT: return kQX_KEY_LEFT;
    case kQX_KEY_UP: return kQX_KEY_DOWN;
    case kQX_KEY_DOWN: return kQX_KEY_UP;
    // Keys outside the list come back as 0, so a mirrored slider passes nothing else on.
    default: return 0;
  }
}

void key(N_SLIDER *s, u16 code) {
  QX_ELEMENT *e = s->element;
  // Up and left lower the value by default. On the upward growing fine slider the up key is turned
  // into down here, and so adds 1.
  if (style_of(s->style).keys_mirrored) code = mirrored_key(code);
  const u32 v = e->value, m = e->maximum;
  if (m == 0) return;
  switch (code) {
    case kQX_KEY_HOME: deferred_change(s, 0); break;
    case kQX_KEY_END: deferred_change(s, m); break;
    case kQX_KEY_PAGE_UP: deferred_change(s, sub_held(v, s->pageStep)); break;
    case kQX_KEY_PAGE_DOWN: deferred_change(s, add_held(v, s->pageStep, m)); break;
    case kQX_KEY_LEFT:
    case kQX_KEY_UP: deferred_change(s, sub_held(v, 1)); break;
    case kQX_KEY_RIGHT:
    case kQX_KEY_DOWN: deferred_change(s, add_held(v, 1, m)); break;
    default: break;
  }
}

void wheel(N_SLIDER *s, const s16 *delta) {
  if (!delta) return;
  // The product is formed in 64 bits, so a large step times a large turn can't overflow. With step
  // 3 and a turn of 2 the value drops by 6, or rises by 6 for the reversed styles. A turn of 0
  // adds 0 and changes nothing.
  s64 d = s64(s->wheelStep) * *delta;
  if (style_of(s->style).wheel_reversed) d = -d;
  QX_ELEMENT *e = s->element;
  if (d > 0)
    deferred_change(s, sub_held(e->value, u64(d)));
  else
    deferred_change(s, add_held(e->value, u64(-d), e->maximum));
}

void dispose(N_SLIDER *s, QX_ELEMENT *e) {
  // The slider owns its icon and gives it up here. Clearing both pointers leaves a slider held by
  // the caller plainly unbound, and the public calls then ignore it. Freeing comes last because s
  // may be gone after it.
  if (s->thumbIcon) DISPOSECICON(s->thumbIcon);
  s->thumbIcon = nullptr;
  s->element = nullptr;
  free_owned_widget(e, s);
}

constexpr WidgetHooks<N_SLIDER> kSliderHooks{
    .draw = draw_full,
    .dispose = dispose,
    .idle =
        [](N_SLIDER *s) {
          QX_ELEMENT *e = s->element;
          // Only changes from keys, the wheel or set_value raise this flag; those made with the
          // mouse are already drawn.
          if (!(e->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE)) return;
          _N_SL_DRAW_THUMB(s);
          e->flags &= ~u32(kQX_ELEM_FLAG_REDRAW_ON_IDLE);
        },
    .set_value = set_value,
    .get_value = get_value,
    .layout = _N_SL_SETPOS,
    .set_property =
        [](N_SLIDER *s, u16 property, const void *ptr) -> s32 {
          // The step in pixels changes the length of a proportional thumb and so needs a redraw,
          // while the wheel step shows nowhere. The result is 0 whether or not the property was
          // known.
          if (!ptr) return 0;
          if (property == kN_SL_PROP_PIXELS_PER_STEP) {
            s->pixelsPerStep = *static_cast<const u16 *>(ptr);
            draw_full(s);
          } else if (property == kN_SL_PROP_WHEEL_STEP) {
            s->wheelStep = *static_cast<const u16 *>(ptr);
          }
          return 0;
        },
};

}  // namespace

s32 _N_SL_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  // Gives null when the element and the slider don't belong together, and the message is then
  // dropped with 0.
  N_SLIDER *s = bound_widget<N_SLIDER>(element, hookData);
  if (!s) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW_FOCUS:
      draw_focus(s);
      return 1;
    case kQX_ELEM_MSG_KEY:
      key(s, value);
      return 0;
    case kQX_ELEM_MSG_WHEEL:
      wheel(s, static_cast<const s16 *>(ptr));
      return 0;
    default:
      // Messages not answered above go through the table kSliderHooks, which calls back into this
      // code for drawing, layout, values and disposal.
      return widget_hook(kSliderHooks, s, element, message, value, ptr, hookData);
  }
}

// ---- binding -------------------------------------------------------------------------------

namespace {

N_SLIDER *init_slider(N_SLIDER *s, QX_WINDOW *window, ConstStringPtr title, s16 index, u16 style, u32 maximum,
                      s32 zeroOffset, N_SL_PROC proc, u16 barWidth) {
  // The slider passed in is replaced by the one returned, so callers must go on with the result of
  // the init call and check it for null.
  s = bind_widget(window, u16(index), s, kQX_ELEM_KIND_SLIDER, _N_SL_ELEMENT_HOOK);
  if (!s) return nullptr;
  QX_ELEMENT *e = s->element;
  e->value = 0;
  e->maximum = maximum;
  e->step = 1;
  s->barWidth = barWidth;
  s->zeroOffset = zeroOffset;
  // The pad's second range starts equal to the first. A later N_SL_SETMAX changes only the
  // element's maximum and leaves this one alone.
  s->secondMax = maximum;
  s->style = style;
  s->proc = proc;
  s->pageStep = 1;
  s->pixelsPerStep = 1;
  s->wheelStep = 1;
  s->thumbIcon = nullptr;
  s->thumbIconWidth = s->thumbIconHeight = 0;
  if (title) {
    e->title[0] = title[0];  // a counted string holds at most 255 characters
    std::memcpy(e->title + 1, title + 1, title[0]);
  }
  // Sent after all fields are filled, because the layout reads style, bar width, maximum, zero
  // offset and title.
  e->hook(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr, e->hookData);
  return s;
}

}  // namespace

N_SLIDER *N_SL_INIT(N_SLIDER *slider, QX_WINDOW *window, ConstStringPtr title, s16 index, u16 style, u32 maximum,
                    s32 zeroOffset, N_SL_PROC proc) {
  // The width comes from the style's row, and an unknown style gets the usual one from the
  // fallback row.
  const u16 width = style_of(style).bar_width;
  return init_slider(slider, window, title, index, style, maximum, zeroOffset, proc, width);
}

N_SLIDER *N_SL_INIT_BIG(N_SLIDER *slider, QX_WINDOW *window, ConstStringPtr title, s16 index, u16 style,
                        u32 maximum, s32 zeroOffset, N_SL_PROC proc, s16 barWidth) {
  // The caller's width replaces the one from the table. A pad ignores it, since its bounds are
  // taken as they are.
  return init_slider(slider, window, title, index, style, maximum, zeroOffset, proc, u16(barWidth));
}

namespace {
void send_set(N_SLIDER *s, u16 type, u32 value) {
  if (!s || !s->element) return;
  QX_ELEMENT *e = s->element;
  // Goes through the element's hook as any other message does, so the holding to the maximum and
  // the report happen in one place. The pointer is to a local and is valid only during the call.
  e->hook(e, kQX_ELEM_MSG_SET_VALUE, type, &value, e->hookData);
}
}  // namespace

void N_SL_SETMAX(N_SLIDER *slider, u32 maximum) { send_set(slider, kQX_VALTYPE_MAX, maximum); }
void N_SL_SETVAL(N_SLIDER *slider, u32 value) { send_set(slider, kQX_VALTYPE_U32, value); }
void N_SL_SETPAGESIZE(N_SLIDER *slider, u32 page) { send_set(slider, kQX_VALTYPE_PAGE, page); }

// An unbound slider reads as 0, the same as a real value of 0.
u32 N_SL_GETVAL(N_SLIDER *slider) { return slider && slider->element ? slider->element->value : 0; }

// ---- mouse tracking ------------------------------------------------------------------------

namespace {

// One pass of a tracking loop: the program runs on (idle hooks), then the pass waits on the
// event loop for the pointer's next move, at most a tick.
void tracking_pass(QX_TRACK &button) {
  QX_CORE_YIELD_TO_ALL();
  button.wait();
}

// The slider may go away while the program runs on between passes.
// Checked through the window first: an owned slider is freed with its element.
bool still_bound(N_SLIDER *s, QX_ELEMENT *e, QX_WINDOW *w, u16 index) {
  // The order of the tests matters: the window must exist before its list is read, and the element
  // must be found in it before s is read. The index is passed in because e may no longer be
  // readable.
  return QX_WIND_EXISTS(w) && QX_ELEMENT_FIND_BY_INDEX(w->elements, index) == e && s->element == e;
}

void step_up(N_SLIDER *s) {
  const QX_ELEMENT *e = s->element;
  const u32 v = e->value, m = e->maximum;
  // A full step is taken only if it stays below the maximum; the rest goes by ones. With maximum
  // 10 and step 4 the values run 0, 4, 8, 9, 10. The 64-bit sum keeps a large step from wrapping.
  if (u64(v) + e->step < m)
    user_change(s, v + e->step);
  else if (v < m)
    user_change(s, v + 1);
}

void step_down(N_SLIDER *s) {
  const QX_ELEMENT *e = s->element;
  const u32 v = e->value;
  // A full step may land exactly on 0, and a remainder smaller than a step is walked down by ones:
  // 10, 6, 2, 1, 0 for step 4.
  if (v >= e->step)
    user_change(s, v - e->step);
  else if (v > 0)
    user_change(s, v - 1);
}

bool track_arrow(N_SLIDER *s, bool increment) {
  QX_ELEMENT *e = s->element;
  QX_WINDOW *w = e->window;
  const u16 index = e->index;
  draw_arrow_state(s, increment, true);
  increment ? step_up(s) : step_down(s);
  QX_TRACK button;
  // The first step is made at once, and this pause comes before the repeats, so a short click
  // moves the value one step.
  button.wait_frames(3);
  while (button.held()) {
    tracking_pass(button);
    // Leaves without drawing the arrow released, because the slider may already be freed.
    if (!still_bound(s, e, w, index)) return false;
    increment ? step_up(s) : step_down(s);
  }
  draw_arrow_state(s, increment, false);
  return true;
}

// A click on the track beside the thumb: a step of 10 (fine) or a page (scroll bar) toward it.
void track_page(N_SLIDER *s, Point pt) {
  const Style &st = style_of(s->style);
  if (!st.fine && !st.scroll) return;
  const QX_ELEMENT *e = s->element;
  const u32 v = e->value, m = e->maximum;
  const u64 step = st.fine ? 10 : s->pageStep;
  const Rect &t = s->thumb;
  // Along a vertical bar a press above the thumb raises the value only if it grows upward. Above
  // the thumb of a scroll bar, true == false gives a lowering. This relies on the press not being
  // on the thumb, which N_SL_HANDLE tests first.
  const bool raise = st.vertical ? (pt.v < t.top) == st.grows_up : pt.h >= t.right;
  user_change(s, raise ? add_held(v, step, m) : sub_held(v, step));
}

// Follows the pointer while the button is held, handing each position to `moved`; false when
// the slider went away meanwhile.
template <class Moved>
bool follow_pointer(N_SLIDER *s, Moved moved) {
  QX_ELEMENT *e = s->element;
  // Window, view and index are copied before the loop, since the element can't be asked for them
  // once the program has run on.
  QX_WINDOW *w = e->window;
  QX_VIEW *view = w->view;
  const u16 index = e->index;
  QX_TRACK button;
  while (button.held()) {
    Point m;
    QX_VIEW_GET_LOCAL_MOUSE(view, &m, nullptr);
    QX_CORE_YIELD_TO_ALL();
    // Tested after the program had its turn and before `moved` touches the slider. A false result
    // tells the caller to leave both s and e alone.
    if (!still_bound(s, e, w, index)) return false;
    moved(m);
    button.wait();
  }
  return true;
}

bool track_pad(N_SLIDER *s, Point press) {
  QX_ELEMENT *e = s->element;
  const Rect t0 = s->thumb;
  const s16 T = s->track.top, Bt = s->track.bottom, L = s->track.left, R = s->track.right;
  // The distance from the press to the thumb's corner, kept through the drag so the thumb doesn't
  // jump under the pointer.
  const s16 offx = s16(press.h - t0.left), offy = s16(press.v - t0.top);
  const double sx = double(R - L - 17) / e->maximum, sy = double(Bt - T - 17) / s->secondMax;
  return follow_pointer(s, [&](Point m) {
    u32 v = e->value, u = s->secondValue;
    const s32 dx = m.h - L - offx, dy = m.v - T - offy;
    // A thumb pulled out past the left or upper end leaves that value as it was, while past the
    // far end to_value holds it to the maximum. The two directions are treated apart.
    if (dx >= 0) v = to_value(dx / sx, v, e->maximum);
    if (dy >= 0) u = to_value(dy / sy, u, s->secondMax);
    // Both values are stored before the draw and the message, so a diagonal move gives one redraw
    // and one report.
    if (v != e->value || u != s->secondValue) {
      e->value = v;
      s->secondValue = u;
      _N_SL_DRAW_THUMB(s);
      QX_ELEMENT_DISPATCH_VALCHANGED(e, 1);
    }
  });
}

bool track_thumb(N_SLIDER *s, Point press) {
  const Style &st = style_of(s->style);
  if (st.pad) {
    const bool bound = track_pad(s, press);
    CU_RESET();  // the arrow again, whatever the pointer passed over
    return bound;
  }
  const QX_ELEMENT *e = s->element;
  // A copy, because the drag moves the slider's own thumb, and measuring against that would shift
  // the reference with each step.
  const Rect t0 = s->thumb;
  // The grab offset: from the thumb's low end, one more for a fine slider.
  Point off{0, 0};
  // The extra pixel matches the free one beside the thumb. With the track's bottom at 200 and
  // value 30 the thumb ends at 169, a press at 165 gives offset 5, and 200 - 165 - 5 is 30 again.
  if (st.fine && st.vertical)
    off.v = s16(t0.bottom - press.v + 1);
  else if (st.fine)
    off.h = s16(press.h - t0.left + 1);
  else if (st.vertical)
    off.v = s16(press.v - t0.top);
  else
    off.h = s16(press.h - t0.left);
  const bool bound = follow_pointer(
      s, [&](Point m) { user_change(s, to_value(st.drag ? st.drag(s, t0, m, off) : 0, e->value, e->maximum)); });
  if (!bound) return false;
  if (s->style == kN_SL_STYLE_H_SLIDER || s->style == kN_SL_STYLE_H_KNOB) CU_RESET();
  return true;
}

}  // namespace

// Runs a whole mouse press, from the click to the release, and returns the value it ends with. It
// returns 0 without a bound element or when the slider vanished during the press. Disabled sliders
// and those without a maximum just return their value.
u32 N_SL_HANDLE(N_SLIDER *s) {
  if (!s || !s->element) return 0;
  QX_ELEMENT *e = s->element;
  if (!enabled(e) || e->maximum == 0 || !e->window) return e->value;
  Point pt{0, 0};
  QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(e->window->view, &pt);
  // A change from a key or the wheel may still wait for its idle redraw, so the stored thumb can
  // be behind the value.
  _N_SL_CALCTHUMP(s);
  // The slider and its element may be gone once the program ran on during the press.
  bool bound = true;
  // The thumb is tested first because it lies inside the track, and a press on it would otherwise
  // count as a press beside it.
  if (DRW_PTINRECT(pt, &s->thumb))
    bound = track_thumb(s, pt);
  else if (DRW_PTINRECT(pt, &s->incArrow))
    bound = track_arrow(s, true);
  else if (DRW_PTINRECT(pt, &s->decArrow))
    bound = track_arrow(s, false);
  else if (DRW_PTINRECT(pt, &s->track))
    track_page(s, pt);
  // The element is read only while the slider is still bound, since it may have been freed during
  // tracking.
  return bound ? e->value : 0;
}
