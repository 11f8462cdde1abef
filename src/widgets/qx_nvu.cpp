// Level meter: smoothing and peak on the idle pass, segment and needle drawing, zone pens.
#include "qx_nvu.h"

#include <algorithm>
#include <cmath>

#include "qx_widget_hook.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_mem.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// The shared zone pens live in static storage for the whole program: never freed, never
// part of the list of created pens that a drawing shutdown releases.
bool gPensInited = false;
// Slots come in pairs, the lit pen at an even index and its unlit partner after it. The named
// pointers stay null until init_shared_pens has run.
QX_PEN gSharedPens[6];
QX_PEN *gpGreenHi, *gpGreenLo, *gpYellowHi, *gpYellowLo, *gpRedHi, *gpRedLo;

// The caller owns the pen it gets and must dispose of it. Null means that no pen could be created.
QX_PEN *coloured_pen(const RGBColor &c) {
  QX_PEN *p = QX_PEN_CREATE();
  if (!p) return nullptr;
  QX_PEN_ATTR a{};
  a.mask = kQX_PEN_ATTR_COLOR;
  a.fore = c;
  QX_PEN_CHANGE(p, &a);
  return p;
}

// Resets slot i before filling it, so i must stay below 6. The pen is built in place rather than
// through QX_PEN_CREATE, which is why it must not be passed to QX_PEN_DISPOSE.
QX_PEN *shared_pen(u16 i, const RGBColor &c) {
  QX_PEN &p = gSharedPens[i];
  p = QX_PEN{};
  p.attr.size = 1;
  p.attr.mask = 0xFFFFFFFF;
  p.attr.fore = c;
  p.isNew = 1;
  return &p;
}

void init_shared_pens() {
  if (gPensInited) return;
  gpGreenHi = shared_pen(0, {0, 0xFFFF, 0});
  gpGreenLo = shared_pen(1, {0, 0x7FFF, 0});
  gpYellowHi = shared_pen(2, {0xFFFF, 0xFFFF, 0});
  gpYellowLo = shared_pen(3, {0x7FFF, 0x7FFF, 0});
  gpRedHi = shared_pen(4, {0xFFFF, 0, 0});
  gpRedLo = shared_pen(5, {0x7FFF, 0, 0});
  gPensInited = true;
}

// Compares addresses, not colours: a pen made by N_VU_SET_COLOR in the same green is still an
// owned pen. Code that releases zone pens has to ask this first.
bool shared(const QX_PEN *p) {
  return p == gpGreenHi || p == gpGreenLo || p == gpYellowHi || p == gpYellowLo || p == gpRedHi || p == gpRedLo;
}

QX_VIEW *view_of(const N_LEVELMETER *m) {
  return m->element && m->element->window ? m->element->window->view : nullptr;
}
bool horizontal(const N_LEVELMETER *m) { return m->style & kN_VU_HORIZONTAL; }
bool needle(const N_LEVELMETER *m) { return m->style & kN_VU_NEEDLE; }

// The last threshold in use is the top of the scale: 60, 80, 0 gives 80.
u32 maximum_of(const N_LEVELMETER *m) {
  return m->threshold[2] ? m->threshold[2] : m->threshold[1] ? m->threshold[1] : m->threshold[0];
}

// The negated test also sends a NaN to 0. Both limits are checked before the cast because
// converting an out-of-range double to u32 is undefined.
u32 saturate(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFF : u32(v);
}

s32 extent(const N_LEVELMETER *m) {
  const Rect &b = m->element->bounds;
  return horizontal(m) ? b.right - b.left : b.bottom - b.top;
}

void layout(N_LEVELMETER *m) {
  QX_ELEMENT *e = m->element;
  Rect &b = e->bounds;
  // A needle meter is made at least as wide as it is high. This changes the element's own bounds,
  // so it has to come before the rectangles derived from them.
  if (needle(m) && b.right - b.left < b.bottom - b.top) b.right = s16(b.left + (b.bottom - b.top));
  e->eraseRect = Rect{s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)};
  // The title is drawn above the bar, so the area to redraw grows upward by the font size and two
  // pixels more.
  if (e->title[0]) e->eraseRect.top = s16(e->eraseRect.top - ap.fontSizes[0] - 2);
  e->focusRect = Rect{s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)};
  e->maximum = maximum_of(m);
  const s32 n = extent(m);
  const double range = double(e->maximum) - double(m->minimum);
  // The peak may not go beyond the last whole pair of pixels. With minimum 0, maximum 100 and 101
  // pixels, the cap is 100 * 100 / 101, cut to 99; with an even length it is the maximum itself.
  m->peakCap = n > 0 ? saturate(double(m->minimum) + range * double(n - n % 2) / double(n)) : m->minimum;
}

// ---- drawing ---------------------------------------------------------------------------------

QX_PEN *pen_for(const N_LEVELMETER *m, u32 level, bool forceLit) {
  // Zones count from 1, the pen arrays from 0.
  const u16 z = u16(_N_VU_ZONE(m, level) - 1);
  // The comparison is strict, so a value of 0 lights nothing. forceLit is for the peak mark, which
  // lies at or above the value and would otherwise get the dim pen.
  return level < m->element->value || forceLit ? m->lit[z] : m->unlit[z];
}

// Position of a level on the segment grid, held inside the bar.
s32 position(const N_LEVELMETER *m, u32 v) {
  const Rect &b = m->element->bounds;
  const s32 W = extent(m);
  const double R = double(maximum_of(m)) - double(m->minimum);
  // An empty or reversed range gives offset 0 instead of a division by zero, and the minimum with
  // W stops high levels at the far end.
  const s32 off = R > 0 ? s32(std::min(double(W), std::trunc(double(W) * double(v) / R))) : 0;
  if (horizontal(m)) {
    s32 x = std::clamp<s32>(b.left + off, b.left + 1, b.right - 1);
    // Rounds toward the low end. With left at 10 and an offset of 6, x is 16, an even distance,
    // and becomes 15.
    if ((x - b.left) % 2 == 0) --x;  // segments at left + 1, left + 3, ...
    return std::max<s32>(x, b.left + 1);
  }
  s32 y = std::clamp<s32>(b.bottom - off, b.top, b.bottom);
  // Also rounds toward the low end, which is downward here. With bottom at 100 and an offset of 7,
  // y is 93 and becomes 94.
  if ((b.bottom - y) % 2) ++y;  // segments at bottom, bottom - 2, ...
  return std::min<s32>(y, b.bottom);
}

// Turns a pixel back into a level so that a segment can find its zone and lit state. With a range
// of 0 to 200 over 100 pixels, a segment 30 pixels in stands for level 60. A bar without length
// answers the minimum.
u32 level_at(const N_LEVELMETER *m, s32 pos) {
  const Rect &b = m->element->bounds;
  const s32 W = extent(m);
  const double R = double(maximum_of(m)) - double(m->minimum);
  const s32 off = horizontal(m) ? pos - b.left : b.bottom - pos;
  return W > 0 ? saturate(double(m->minimum) + R / W * off) : m->minimum;
}

void segment(const N_LEVELMETER *m, QX_GDI *g, s32 pos) {
  const Rect &b = m->element->bounds;
  if (horizontal(m)) {
    DRW_MOVETO(g, s16(pos), b.top);
    DRW_LINETO(g, s16(pos), s16(b.bottom - 1));
  } else {
    DRW_MOVETO(g, b.left, s16(pos));
    DRW_LINETO(g, s16(b.right - 1), s16(pos));
  }
}

// Segments from position a to b (either order), each in the pen of its level.
void segments(const N_LEVELMETER *m, QX_GDI *g, s32 a, s32 b) {
  // Sorting the ends lets a rising and a falling value share the loop. pen_for compares with the
  // new value, so the same span comes out lit after a rise and dim after a fall.
  if (a > b) std::swap(a, b);
  QX_PEN *last = nullptr;
  // The step of two stays on the grid only if a is on it already, so callers pass results of
  // position or an aligned start.
  for (s32 p = a; p <= b; p += 2) {
    QX_PEN *pen = pen_for(m, level_at(m, p), false);
    if (pen != last) QX_PEN_SELECT(last = pen, g);
    segment(m, g, p);
  }
}

void draw_frame_and_title(N_LEVELMETER *m, QX_VIEW *view, u8 colour, QX_GDI *g) {
  QX_ELEMENT *e = m->element;
  if (e->flags & kQX_ELEM_FLAG_SHADOW_ICON) {
    Rect f = e->bounds;
    // The frame rectangle reaches one pixel further right and down than the bounds, on a copy, so
    // the element's own rectangle stays as it is.
    f.right = s16(f.right + 1);
    f.bottom = s16(f.bottom + 1);
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &f, 1, 0, 1, colour, kQX_APPEAR_STATE_ENABLED, g);
  }
  if (e->title[0]) {
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT2, colour, kQX_APPEAR_STATE_ENABLED, g);
    GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, ap.fontSizes[0]);
    DRW_MOVETO(g, s16(e->bounds.left + 1), s16(e->bounds.top - 4));
    DRW_STRING(g, e->title);
  }
}

// Fills the gaps between the coloured segments: left, left + 2 and so on against segments at left
// + 1, left + 3, or bottom - 1, bottom - 3 against bottom, bottom - 2. The value bar does not
// touch these lines, so they are needed on full passes alone.
void draw_static_bar(N_LEVELMETER *m, QX_GDI *g) {
  const Rect &b = m->element->bounds;
  QX_PEN_SELECT(QX_PEN_GET_STD(0), g);
  if (horizontal(m)) {
    for (s32 x = b.left; x <= b.right; x += 2) {
      DRW_MOVETO(g, s16(x), b.top);
      DRW_LINETO(g, s16(x), s16(b.bottom - 1));
    }
  } else {
    for (s32 y = b.bottom - 1; y >= b.top; y -= 2) {
      DRW_MOVETO(g, b.left, s16(y));
      DRW_LINETO(g, s16(b.right - 1), s16(y));
    }
  }
}

void draw_value_bar(N_LEVELMETER *m, QX_GDI *g) {
  const Rect &b = m->element->bounds;
  const u32 v = m->element->value;
  if (m->fullDrawing) {
    // The vertical start is shifted to share the parity of the bottom edge. With top 10 and bottom
    // 31 the height is odd, so the loop runs from 11 to 31 in steps of two and ends on the bottom
    // segment.
    segments(m, g, horizontal(m) ? b.left + 1 : b.top + ((b.bottom - b.top) % 2), horizontal(m) ? b.right - 1 : b.bottom);
  } else if (v != m->drawnValue) {
    // A partial pass repaints just the span between the value last drawn and the present one,
    // which depends on drawnValue matching what is on the screen.
    segments(m, g, position(m, m->drawnValue), position(m, v));
  }
  m->drawnValue = v;
  if (m->style & kN_VU_PEAK_HOLD) {
    // Wipes the old mark by redrawing its one segment in the colour its level has now.
    if (m->peak != m->drawnPeak) segments(m, g, position(m, m->drawnPeak), position(m, m->drawnPeak));
    const s32 p = position(m, m->peak);
    // The mark is painted after the bar because the span drawn above may have run over it.
    QX_PEN_SELECT(pen_for(m, m->peak, true), g);
    segment(m, g, p);
    m->drawnPeak = m->peak;
  }
  m->fullDrawing = 0;
}

// The needle and its scale are drawn straight into the window: the scale's arc of ticks, red
// from the first threshold on, then the needle with its shadow.
void draw_needle(N_LEVELMETER *m, QX_VIEW *view, QX_GDI *g) {
  const Rect &b = m->element->bounds;
  const s32 w = b.right - b.left, h = b.bottom - b.top;
  if (w <= 0 || h <= 0) return;
  const RGBColor face = ap.colors[1], shade = ap.colors[3];  // the applied 86 % and 61 % shades
  // One pen serves the whole drawing and is recoloured between strokes. It is selected again after
  // each change of colour.
  QX_PEN *p = coloured_pen(face);
  if (!p) return;
  Rect oldClip{};
  const bool hadClip = GDI_GET_CLIP_RECT(g, &oldClip);
  GDI_SET_CLIP_RECT(g, &b);  // the pivot lies below the face
  QX_PEN_SELECT(p, g);
  DRW_PAINT_RECT(g, &b);
  const s32 px = b.left + m->pivotX, py = b.top + m->pivotY, len = m->needleLength;
  const double R = double(maximum_of(m)) - double(m->minimum), span = m->endAngle - m->startAngle;
  QX_PEN_ATTR a{};
  a.mask = kQX_PEN_ATTR_COLOR;
  // Levels advance in whole steps: a range of 110 gives 10 for each tick, so tick 3 stands for the
  // minimum plus 30.
  const u32 step = u32(R / 11);
  s32 lastH = 0, lastV = 0;
  bool redStarted = false;
  // Counting from 1 with a strict end test leaves both ends of the scale without a tick.
  for (u32 k = 1; m->startAngle + k * span / 11 < m->endAngle; ++k) {
    const double ang = m->startAngle + k * span / 11;
    const u32 level = m->minimum + k * step;
    const bool red = level >= m->threshold[0];
    a.fore = red ? RGBColor{0xFFFF, 0, 0} : shade;
    QX_PEN_CHANGE(p, &a);
    QX_PEN_SELECT(p, g);
    // Angles are measured from straight up, so the sine gives the horizontal part and the cosine
    // the height, subtracted because window coordinates grow downward.
    const s32 th = px + s32(std::sin(ang) * len), tv = py - s32(std::cos(ang) * len);
    const s32 ih = px + s32(std::sin(ang) * (len - 6)), iv = py - s32(std::cos(ang) * (len - 6));
    // The arc joins neighbouring red ticks. The first red tick has no red one before it, so no
    // line is drawn back from it.
    if (red && redStarted) {
      DRW_MOVETO(g, s16(lastH), s16(lastV));
      DRW_LINETO(g, s16(th), s16(tv));
    }
    redStarted = red;
    DRW_MOVETO(g, s16(ih), s16(iv));
    DRW_LINETO(g, s16(th), s16(tv));
    lastH = th, lastV = tv;
  }
  // The needle stops at the end angle however high the value is, and a range of zero leaves it at
  // the start angle.
  const double ang = std::min(m->endAngle, m->startAngle + (R > 0 ? span / R * m->element->value : 0));
  const s32 dx = s32(std::sin(ang) * len), dy = s32(std::cos(ang) * len);
  a.fore = shade;
  QX_PEN_CHANGE(p, &a);
  QX_PEN_SELECT(p, g);
  // The shadow lies one pixel right and down, and goes first so that the needle covers it where
  // they cross.
  DRW_MOVETO(g, s16(px + 1), s16(py + 1));
  DRW_LINETO(g, s16(px + dx + 1), s16(py - dy + 1));
  a.fore = ap.colors[0];
  QX_PEN_CHANGE(p, &a);
  QX_PEN_SELECT(p, g);
  DRW_MOVETO(g, s16(px), s16(py));
  DRW_LINETO(g, s16(px + dx), s16(py - dy));
  // A standard pen is selected before the private one is disposed of, so the drawing context is
  // not left with a released pen.
  QX_PEN_SELECT(QX_PEN_GET_STD(0), g);
  QX_PEN_DISPOSE(p);
  if (hadClip)
    GDI_SET_CLIP_RECT(g, &oldClip);
  else
    GDI_RESTORE_CLIP(g);
  (void)view;
}

// Derives the needle from the bounds. A 100 by 60 face puts the pivot at (50, 75), below the face,
// with a length of 72, so an upright needle ends 3 pixels under the top edge; the start angle is
// atan2(-82.5, 60), about 54 degrees left of upright. An empty rectangle keeps the earlier
// geometry.
void needle_geometry(N_LEVELMETER *m) {
  const Rect &b = m->element->bounds;
  const double w = b.right - b.left, h = b.bottom - b.top;
  if (w <= 0 || h <= 0) return;
  m->pivotX = s16(w / 2);
  m->pivotY = s16(std::trunc(h / 4) * 5);
  m->needleLength = u16(std::trunc(h * 1.2));
  m->startAngle = std::atan2((w - 1) / (h / w * -2), h);
  m->endAngle = -m->startAngle;
}

// Carries draw's arguments through the void pointer of the drawing callback. It lives on draw's
// stack and is valid during that call alone.
struct Job {
  N_LEVELMETER *m;
  bool full;
};

void draw_on_screen(QX_VIEW *view, u8 colour, s16, void *data) {
  const Job &j = *static_cast<Job *>(data);
  N_LEVELMETER *m = j.m;
  QX_GDI *g = &view->gdi;
  if (j.full) draw_frame_and_title(m, view, colour, g);
  // A needle meter repaints its whole face on partial passes too, since a moved needle uncovers
  // scale and background.
  if (needle(m)) {
    draw_needle(m, view, g);
    return;
  }
  if (j.full) {
    draw_static_bar(m, g);
    // draw_value_bar clears this flag when it finishes, so each full pass has to set it again.
    m->fullDrawing = 1;
  }
  draw_value_bar(m, g);
}

// A meter on a hidden pane page is not drawn unless GDI_IS_OVERIDE says so. A true answer also
// guarantees that view_of is not null, which draw relies on.
bool may_draw(const N_LEVELMETER *m) {
  QX_VIEW *view = view_of(m);
  if (!view || !(m->element->flags & kQX_ELEM_FLAG_VISIBLE) || !QX_VIEW_IS_VISIBLE(view)) return false;
  const QX_WINDOW *w = m->element->window;
  return !((w->flags & kQX_WIND_FLAG_PANE_PAGE) && (w->flags & kQX_WIND_FLAG_PAGE_HIDDEN)) || GDI_IS_OVERIDE();
}

void draw(N_LEVELMETER *m, bool full) {
  if (!may_draw(m)) return;
  QX_VIEW *view = view_of(m);
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  Job j{m, full};
  QX_VIEW_MULTI_MONITOR_DRAW(view, m->element->eraseRect, draw_on_screen, &j);
  GDI_LEAVE(&view->gdi, &save);
}

// ---- idle, values, properties -------------------------------------------------------------------

void idle(N_LEVELMETER *m) {
  QX_ELEMENT *e = m->element;
  const u32 t = m->target, c = e->value;
  const u32 k = t > c ? m->rise : m->fall;
  // A weighted mean in which the old value counts k times. From 0 toward 100 with k = 3 the passes
  // give 25, then 43; k = 0 jumps straight to the target. The 64-bit sum keeps c * k from
  // overflowing.
  const u32 next = u32((u64(t) + u64(c) * k) / (k + 1));
  if (next != c) {
    e->value = next;
    e->flags |= kQX_ELEM_FLAG_REDRAW_ON_IDLE;
  }
  // The peak follows a rise at once, up to peakCap, and its hold time starts afresh.
  if (e->value > m->peak) {
    m->peak = std::min(e->value, m->peakCap);
    m->peakExpiry = ap.lastTime;
    QXT_ADD_SECONDS(&m->peakExpiry, m->peakHold);
    e->flags |= kQX_ELEM_FLAG_REDRAW_ON_IDLE;
  }
  if (e->flags & kQX_ELEM_FLAG_REDRAW_ON_IDLE) {
    draw(m, false);
    e->flags &= ~u32(kQX_ELEM_FLAG_REDRAW_ON_IDLE);
  }
  // Once the hold time is over, the peak drops to the present value in one step. The flag is set
  // after this pass has drawn, so the mark moves on the next idle pass.
  if ((m->style & kN_VU_PEAK_HOLD) && m->peak > e->value && QXT_AFTER(&ap.lastTime, &m->peakExpiry)) {
    m->peak = e->value;
    m->peakExpiry = ap.lastTime;
    QXT_ADD_SECONDS(&m->peakExpiry, m->peakHold);
    e->flags |= kQX_ELEM_FLAG_REDRAW_ON_IDLE;
  }
}

// Stores the target alone; the displayed value changes in idle, so a get_value straight afterwards
// still answers the old level.
s32 set_value(N_LEVELMETER *m, u16 type, const void *ptr) {
  if (!ptr) return 0;
  switch (type) {
    case kQX_VALTYPE_S16: m->target = u32(s32(*static_cast<const s16 *>(ptr))); break;
    case kQX_VALTYPE_U16: m->target = *static_cast<const u16 *>(ptr); break;
    case kQX_VALTYPE_S32:
    case kQX_VALTYPE_U32: m->target = *static_cast<const u32 *>(ptr); break;
    default: break;
  }
  return 1;
}

// Answers the smoothed level on display, not the target. The 16-bit types keep the low half: 70000
// reads as 4464.
void get_value(const N_LEVELMETER *m, u16 type, void *ptr) {
  if (!ptr) return;
  if (type == kQX_VALTYPE_S16 || type == kQX_VALTYPE_U16)
    *static_cast<u16 *>(ptr) = u16(m->element->value);
  else if (type == kQX_VALTYPE_S32 || type == kQX_VALTYPE_U32)
    *static_cast<u32 *>(ptr) = m->element->value;
}

s32 set_property(N_LEVELMETER *m, u16 property, const void *ptr) {
  if (!ptr) return 0;
  switch (property) {
    case kN_VU_PROP_COLOR_ZONE1:
    case kN_VU_PROP_COLOR_ZONE2:
    case kN_VU_PROP_COLOR_ZONE3:
      // The three colour properties are consecutive, so 22 becomes 22 - 21 + 1, zone 2.
      N_VU_SET_COLOR(m, u16(property - kN_VU_PROP_COLOR_ZONE1 + 1), static_cast<const RGBColor *>(ptr));
      return 1;
    case kN_VU_PROP_PEAK_HOLD: m->peakHold = *static_cast<const u32 *>(ptr); return 1;
    case kN_VU_PROP_FALL: m->fall = *static_cast<const u16 *>(ptr); return 1;
    case kN_VU_PROP_RISE: m->rise = *static_cast<const u16 *>(ptr); return 1;
    default: return 0;
  }
}

void dispose(N_LEVELMETER *m, QX_ELEMENT *e) {
  for (u16 z = 0; z < 3; ++z) {
    // Pens made by N_VU_SET_COLOR belong to this meter and go with it; the static ones serve other
    // meters too and must stay.
    if (!shared(m->lit[z])) QX_PEN_DISPOSE(m->lit[z]);
    if (!shared(m->unlit[z])) QX_PEN_DISPOSE(m->unlit[z]);
    m->lit[z] = m->unlit[z] = nullptr;
  }
  m->element = nullptr;
  free_owned_widget(e, m);
}

}  // namespace

// Each threshold is the top of its zone, and the last one in use is the top of the scale. With 60,
// 80 and 100, level 59 is in zone 1, 60 in zone 2 and 80 in zone 3; with one threshold everything
// is zone 1.
u16 _N_VU_ZONE(const N_LEVELMETER *m, u32 v) {
  if (m->threshold[2] && v >= m->threshold[1]) return 3;
  if (m->threshold[1] && v >= m->threshold[0]) return 2;
  return 1;
}

N_LEVELMETER *N_VU_INIT(N_LEVELMETER *meter, QX_WINDOW *window, u16 index, u32 style, u32 minimum, u32 t1, u32 t2,
                        u32 t3) {
  // Checked before binding, so a refused call leaves the element untouched.
  if (!t1) return nullptr;
  meter = bind_widget(window, index, meter, kQX_ELEM_KIND_LEVEL_METER, _N_VU_ELEMENT_HOOK);
  if (!meter) return nullptr;
  init_shared_pens();
  QX_ELEMENT *e = meter->element;
  e->flags = (e->flags & ~u32(kQX_ELEM_FLAG_SHADOW_ICON)) | 0x100;
  meter->zones = t3 ? 3 : t2 ? 2 : 1;
  meter->style = style;
  meter->threshold[0] = t1, meter->threshold[1] = t2, meter->threshold[2] = t3;
  const bool swap = style & kN_VU_SWAP_COLORS;
  meter->lit[0] = swap ? gpRedHi : gpGreenHi, meter->unlit[0] = swap ? gpRedLo : gpGreenLo;
  meter->lit[1] = gpYellowHi, meter->unlit[1] = gpYellowLo;
  meter->lit[2] = swap ? gpGreenHi : gpRedHi, meter->unlit[2] = swap ? gpGreenLo : gpRedLo;
  meter->peak = 0;
  meter->minimum = minimum;
  // Layout reads the style, thresholds and minimum, so the rectangle message goes out after they
  // have been stored.
  e->hook(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr, meter);
  // A hold time already in the caller's struct is kept; zero becomes 2 seconds.
  if ((style & kN_VU_PEAK_HOLD) && !meter->peakHold) meter->peakHold = 2;
  if (style & kN_VU_NEEDLE) {
    // Needle meters get fixed damping: each pass covers about a seventh of the way down or a
    // quarter of the way up.
    meter->fall = 6;
    meter->rise = 3;
    needle_geometry(meter);
  }
  return meter;
}

void N_VU_SET_COLOR(N_LEVELMETER *m, u16 zone, const RGBColor *rgb) {
  if (!m || !rgb || zone < 1 || zone > 3) return;
  const u16 z = u16(zone - 1);
  RGBColor faded{};
  GDI_FADE_RGB(rgb, &faded, 50);
  // Both new pens are made before the old ones are released, so if either fails the zone keeps its
  // present colours.
  QX_PEN *lit = coloured_pen(*rgb), *unlit = coloured_pen(faded);
  if (!lit || !unlit) {
    QX_PEN_DISPOSE(lit);
    QX_PEN_DISPOSE(unlit);
    return;
  }
  if (!shared(m->lit[z])) QX_PEN_DISPOSE(m->lit[z]);
  if (!shared(m->unlit[z])) QX_PEN_DISPOSE(m->unlit[z]);
  m->lit[z] = lit;
  m->unlit[z] = unlit;
  // A partial pass would leave segments already on the screen in the old colour.
  if (m->element) draw(m, true);
}

namespace {

constexpr WidgetHooks<N_LEVELMETER> kMeterHooks{
    .draw = [](N_LEVELMETER *m) { draw(m, true); },
    .dispose = dispose,
    .idle = idle,
    .set_value = set_value,
    .get_value = get_value,
    .layout =
        [](N_LEVELMETER *m) {
          layout(m);
          // Follows layout because that may have widened the bounds the needle is measured from.
          if (needle(m)) needle_geometry(m);
        },
    .set_property = set_property,
};

}  // namespace

s32 _N_VU_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  N_LEVELMETER *m = bound_widget<N_LEVELMETER>(element, hookData);
  return m ? widget_hook(kMeterHooks, m, element, message, value, ptr, hookData) : 0;
}
