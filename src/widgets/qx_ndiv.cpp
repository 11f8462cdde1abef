// Divider: drawing with its grip, the cursor over it, and the outline or live drag.
#include "qx_ndiv.h"

#include "qx_widget_hook.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_track.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

namespace {

// Any orientation other than kN_DIV_VERTICAL counts as horizontal; no value is refused.
bool vertical(const N_DIVIDER *d) { return d->orientation == kN_DIV_VERTICAL; }
// Null once the divider is disposed or its element has no window. N_DIV_HANDLE tests this before a
// drag starts, so the drag code uses the result untested.
QX_VIEW *view_of(const N_DIVIDER *d) {
  return d->element && d->element->window ? d->element->window->view : nullptr;
}

Point local_mouse(QX_VIEW *view) {
  Point p{};
  QX_VIEW_GET_LOCAL_MOUSE(view, &p, nullptr);
  return p;
}
// The coordinate that counts for this bar: h for a vertical bar, v for a horizontal one. Movement
// across the axis is dropped here.
s16 along(const N_DIVIDER *d, Point p) { return vertical(d) ? p.h : p.v; }

s32 view_extent(const N_DIVIDER *d) {
  u16 w = 0, h = 0;
  QX_VIEW_GET_SIZE(view_of(d), &w, &h);
  return vertical(d) ? w : h;
}

void tell_moved(N_DIVIDER *d, Rect *r) {
  QX_ELEMENT *e = d->element;
  QX_WINDOW *w = e->window;
  w->hook(w, kQX_WIND_MSG_DIVIDER_MOVED, 0, s16(e->index), e, r, w->hookData);
}

// The strip the bar can cross: its rows (or columns) across the whole view.
Rect crossing_strip(const N_DIVIDER *d, const Rect &r, s32 extent) {
  return vertical(d) ? Rect{r.top, 0, r.bottom, s16(extent)} : Rect{0, r.left, s16(extent), r.right};
}

// The outline is one pixel thinner than the bar on both long sides. With a vertical bar 5 wide and
// p = 100 it runs from 101 to 104; its length stays that of the bar.
Rect outline_at(const N_DIVIDER *d, const Rect &r, s16 p) {
  Rect o = r;
  if (vertical(d)) {
    const s16 t = s16(r.right - r.left);
    o.left = s16(p + 1), o.right = s16(p + t - 1);
  } else {
    const s16 t = s16(r.bottom - r.top);
    o.top = s16(p + 1), o.bottom = s16(p + t - 1);
  }
  return o;
}

// Moves an outline while the button is held and the bar itself once, at release. Painting the
// outline again at the same p takes it away, so each paint needs a second one with an unchanged
// rectangle before p may change. The limits do not hold the outline; they are applied at release.
void outline_drag(N_DIVIDER *d) {
  QX_ELEMENT *e = d->element;
  QX_WINDOW *w = e->window;
  QX_VIEW *view = view_of(d);
  const s16 index = d->barIndex;
  QX_GDI *g = &view->gdi;
  QX_GDI_SAVE save;
  GDI_ENTER(g, &save);
  const Point start = local_mouse(view);
  Rect r{};
  QX_ELEMENT_GETPOS(w, index, &r);
  GDI_SET_PENPAT(g, 1);
  GDI_SET_PENMODE(g, 4);
  const s16 near = vertical(d) ? r.left : r.top;
  // Distance from the bar's near edge to the grabbed point, so that the outline does not jump to
  // the mouse. With the edge at 100 and the press at 102 it is 2; a mouse at 110 then puts the
  // outline at 108.
  const s16 offset = s16(along(d, start) - near);
  s16 p = near;
  Rect o = outline_at(d, r, p);
  DRW_PAINT_RECT(g, &o);
  Point now = start;
  QX_TRACK button;
  while (button.held()) {
    now = local_mouse(view);
    if (s16(along(d, now) - offset) != p) {
      o = outline_at(d, r, p);
      DRW_PAINT_RECT(g, &o);
      p = s16(along(d, now) - offset);
      o = outline_at(d, r, p);
      DRW_PAINT_RECT(g, &o);
    }
    QX_CORE_YIELD_TO_ALL();  // the program runs on during the drag
    button.wait();
    if (!QX_WIND_EXISTS(w) || !d->element) {
      GDI_LEAVE(g, &save);
      return;
    }
  }
  // The mouse is read once more for the final distance, but the outline is removed at p, where it
  // was last painted, since the two may differ by now.
  now = local_mouse(view);
  o = outline_at(d, r, p);
  DRW_PAINT_RECT(g, &o);  // the last outline goes
  // The outline's pen mode and pattern have to go before the ordinary erasing and drawing below.
  GDI_SET_PENMODE(g, 2);
  GDI_SET_PENPAT(g, 2);
  const s16 delta = s16(along(d, now) - along(d, start));
  // With no net movement the bar is just repainted in place; the window hook is not told.
  if (delta == 0) {
    QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &e->bounds, g);
    _N_DIV_DRAW(d);
  } else {
    const s32 extent = view_extent(d);
    // Strip and position both use the clamped rectangle. The strip is erased before the bar is
    // placed, and the bar is placed before the hook is told, so the hook finds it at its new
    // position when it lays out the neighbours.
    Rect moved = _N_DIV_CLAMP(d, r, delta, extent);
    const Rect strip = crossing_strip(d, moved, extent);
    QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &strip, g);
    QX_ELEMENT_SETPOS_EXTENDED(w, index, &moved, 0);
    tell_moved(d, &moved);
    QX_WIND_UPDATE(w);
  }
  GDI_LEAVE(g, &save);
}

// Moves the bar itself in small steps, telling the window hook after each one. Every step is the
// mouse's movement since the previous step, added to the bar's position as read anew at the top of
// the loop.
void live_drag(N_DIVIDER *d) {
  QX_WINDOW *w = d->element->window;
  QX_VIEW *view = view_of(d);
  const s16 index = d->barIndex;
  Point last = local_mouse(view);
  QX_TRACK button;
  while (button.held()) {
    Rect r{};
    QX_ELEMENT_GETPOS(w, index, &r);
    const Point now = local_mouse(view);
    const s16 delta = s16(along(d, now) - along(d, last));
    if (delta == 0) {
      button.wait();
      continue;
    }
    Rect moved = r;
    if (vertical(d))
      moved.left = s16(moved.left + delta), moved.right = s16(moved.right + delta);
    else
      moved.top = s16(moved.top + delta), moved.bottom = s16(moved.bottom + delta);
    {
      QX_GDI_SAVE save;
      GDI_ENTER(&view->gdi, &save);
      QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &moved, &view->gdi);
      GDI_LEAVE(&view->gdi, &save);
    }
    // Clamping starts again from r, because the erased rectangle in moved already contains delta
    // and would be shifted twice.
    moved = _N_DIV_CLAMP(d, r, delta, view_extent(d));
    QX_ELEMENT_SETPOS_EXTENDED(w, index, &moved, 0);
    tell_moved(d, &moved);
    // The mouse position is taken over even if a limit held the bar back. After a drag 30 pixels
    // past a limit, coming back by 5 moves the bar by 5 at once.
    last = now;
    QX_WIND_UPDATE(w);
    if (!QX_WIND_EXISTS(w) || !d->element) return;
  }
  QX_WIND_REFRESH(w);
}

// The element is cleared first: a record supplied by the caller outlives this call, and its null
// element turns later calls to the drawing, cursor and click functions into no-ops.
void dispose(N_DIVIDER *d, QX_ELEMENT *e) {
  d->element = nullptr;
  free_owned_widget(e, d);
}

}  // namespace

// When both limits cannot be met, the right or bottom margin wins in either orientation. With
// minLeft 80, marginRight 100 and extent 400, a bar at 200 to 205 moved by 120 reaches 320 to 325
// and is held at 295 to 300; moved by -150 it is held at 80 to 85. A held bar gets
// kN_DIV_THICKNESS whatever its thickness was.
Rect _N_DIV_CLAMP(const N_DIVIDER *d, Rect r, s16 delta, s32 extent) {
  if (vertical(d)) {
    r.left = s16(r.left + delta), r.right = s16(r.right + delta);
    if (r.left < s32(d->minLeft)) r.left = s16(d->minLeft), r.right = s16(d->minLeft + kN_DIV_THICKNESS);
    if (r.right > extent - s32(d->marginRight))
      r.right = s16(extent - d->marginRight), r.left = s16(r.right - kN_DIV_THICKNESS);
  } else {
    r.top = s16(r.top + delta), r.bottom = s16(r.bottom + delta);
    if (r.bottom > extent - s32(d->marginBottom))
      r.bottom = s16(extent - d->marginBottom), r.top = s16(r.bottom - kN_DIV_THICKNESS);
    else if (r.top < s32(d->minTop))
      r.top = s16(d->minTop), r.bottom = s16(d->minTop + kN_DIV_THICKNESS);
  }
  return r;
}

// Answers 0 when the mouse is off the bar. The test uses eraseRect, which N_DIV_INIT and the
// hook's rectangle message keep equal to the bounds.
s16 _N_DIV_GETCURSOR(N_DIVIDER *d) {
  if (!d || !d->element || !view_of(d)) return 0;
  const Point p = local_mouse(view_of(d));
  if (!DRW_PTINRECT(p, &d->element->eraseRect)) return 0;
  return vertical(d) ? kN_DIV_CURSOR_VERTICAL : kN_DIV_CURSOR_HORIZONTAL;
}

void _N_DIV_DRAW(N_DIVIDER *d) {
  if (!d || !d->element) return;
  QX_VIEW *view = view_of(d);
  QX_ELEMENT *e = d->element;
  if (!view || !(e->flags & kQX_ELEM_FLAG_VISIBLE)) return;
  QX_GDI *g = &view->gdi;
  QX_GDI_SAVE save;
  GDI_ENTER(g, &save);
  const Rect b = e->bounds;
  const s16 state = (e->flags & kQX_ELEM_FLAG_ENABLED) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED;
  // Sunken wins if both frame flags are set; with neither, only the grip is drawn.
  if (d->flags & kN_DIV_FLAG_SUNKEN)
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &b, 1, 1, 0, 1, state, g);
  else if (d->flags & kN_DIV_FLAG_RAISED)
    QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &b, 1, 0, 0, 1, state, g);
  GDI_FORE_COLOR(g, kQX_GDI_BLACK);
  GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, ap.fontSizes[0]);
  const s16 cx = s16(b.left + (b.right - b.left) / 2), cy = s16(b.top + (b.bottom - b.top) / 2);
  // The grip is five full stops drawn as text, at -8, -4, 0, 4 and 8 from the middle, running
  // along the bar's length.
  for (s16 k = -8; k <= 8; k = s16(k + 4)) {
    if (vertical(d))
      DRW_MOVETO(g, s16(cx - 1), s16(cy + k));
    else
      DRW_MOVETO(g, s16(cx + k), cy);
    DRW_STRING(g, QXP(".").b);
  }
  GDI_LEAVE(g, &save);
}

N_DIVIDER *N_DIV_INIT(N_DIVIDER *rec, QX_WINDOW *window, s16 index, u16 orientation, u32 flags) {
  rec = bind_widget(window, u16(index), rec, kQX_ELEM_KIND_DIVIDER, _N_DIV_ELEMENT_HOOK);
  if (!rec) return nullptr;
  rec->barIndex = index;
  rec->orientation = orientation;
  rec->flags = flags;
  // The cursor test needs eraseRect before any rectangle message has arrived. The four limits are
  // not set here; they come through set_property.
  rec->element->eraseRect = rec->element->bounds;
  return rec;
}

void N_DIV_HANDLE(N_DIVIDER *divider) {
  if (!divider || !divider->element || !view_of(divider)) return;
  if (divider->flags & kN_DIV_FLAG_OUTLINE)
    outline_drag(divider);
  else
    live_drag(divider);
}

namespace {

s32 set_property(N_DIVIDER *d, u16 property, const void *ptr) {
  if (!ptr) return 0;
  // The value is read before the property is looked at, so a non-null ptr must point to a u16 for
  // any property. A new limit does not move the bar; it takes effect at the next clamp.
  const u16 v = *static_cast<const u16 *>(ptr);
  switch (property) {
    case kQX_ELEM_PROP_DIV_MIN_LEFT: d->minLeft = v; break;
    case kQX_ELEM_PROP_DIV_MARGIN_RIGHT: d->marginRight = v; break;
    case kQX_ELEM_PROP_DIV_MIN_TOP: d->minTop = v; break;
    case kQX_ELEM_PROP_DIV_MARGIN_BOTTOM: d->marginBottom = v; break;
    default: break;
  }
  return 0;
}

constexpr WidgetHooks<N_DIVIDER> kDividerHooks{
    .draw = _N_DIV_DRAW,
    .dispose = dispose,
    .set_property = set_property,
};

}  // namespace

s32 _N_DIV_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  N_DIVIDER *d = bound_widget<N_DIVIDER>(element, hookData);
  if (!d) return 0;
  switch (message) {
    case kQX_ELEM_MSG_CURSOR:
      return _N_DIV_GETCURSOR(d);
    case kQX_ELEM_MSG_RECT_CHANGED:
      // Without this the cursor would still change over the bar's old place.
      element->eraseRect = element->bounds;
      return 0;
    default:
      return widget_hook(kDividerHooks, d, element, message, value, ptr, hookData);
  }
}

void N_DIV_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs) {
  if (!procs) return;
  procs->dividerClick = [](void *divider) { N_DIV_HANDLE(static_cast<N_DIVIDER *>(divider)); };
}
