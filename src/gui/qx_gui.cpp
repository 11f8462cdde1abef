// Built-in controls: drawing, tracking, values, sizing and the images of the element kinds
// the framework draws itself.
#include "qx_gui.h"

#include <cstring>
#include <vector>

#include "qx_core.h"
#include "qx_draw.h"
#include "qx_gdi_pixels.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_track.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "text.h"
#include "wm.h"

namespace {

// ---- small helpers -----------------------------------------------------------------------------

QX_VIEW *view_of(const QX_ELEMENT *e) { return e && e->window ? e->window->view : nullptr; }
bool is_enabled(const QX_ELEMENT *e) { return (e->flags & kQX_ELEM_FLAG_ENABLED) != 0; }
s16 state_of(const QX_ELEMENT *e) { return is_enabled(e) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED; }
bool is_flat(const QX_ELEMENT *e) { return (e->flags & kQX_ELEM_FLAG_FLAT) != 0; }
// The style is a two-bit number, 0 to 3, that set_style stores in bits 8 and 9 of the flags. The
// drawing code treats any non-zero style as framed.
u8 style_of(const QX_ELEMENT *e) { return u8((e->flags & kQX_ELEM_FLAG_SHADOW_ICON) >> 8); }
void set_style(QX_ELEMENT *e, u8 style) {
  e->flags = (e->flags & ~kQX_ELEM_FLAG_SHADOW_ICON) | (u32(style & 3) << 8);
}
// Black stands for "no custom colour", so an element cannot ask for black this way: it gets the
// appearance pen or the default LED colour instead.
bool has_custom(const QX_ELEMENT *e) {
  return e->customColor.red || e->customColor.green || e->customColor.blue;
}
// A range test, so the pressed values must stay consecutive, with nothing else numbered between
// them.
bool pressed(u32 value) { return value >= kQXGUI_VALUE_PRESSED && value <= kQXGUI_VALUE_PRESSED_MIXED; }

Rect inset(Rect r, s16 d) {
  DRW_INSETRECT(&r, d, d);
  return r;
}
Rect moved(Rect r, s16 dh, s16 dv) {
  DRW_OFFSETRECT(&r, dh, dv);
  return r;
}
// inner (height x width) centred in outer.
Rect centred(const Rect &outer, s16 width, s16 height) {
  // Rect fields run top, left, bottom, right, so the height comes before the width here although
  // the parameters come the other way round.
  Rect r{0, 0, height, width};
  DRW_CENTRE_RECT(outer, &r);
  return r;
}

void pen(QX_GDI *g, QX_ELEMENT *e, s16 part, u8 colour, s16 state) {
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view_of(e), part, colour, state, g);
}
void frame(QX_GDI *g, QX_ELEMENT *e, const Rect &r, s16 thickness, bool sunken, u8 colour, s16 state,
           bool outside = false) {
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view_of(e), &r, thickness, sunken, outside, colour, state, g);
}
void erase(QX_GDI *g, QX_ELEMENT *e, const Rect &r) { QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view_of(e), &r, g); }
void paint(QX_GDI *g, QX_ELEMENT *e, const Rect &r, s16 part, u8 colour, s16 state) {
  pen(g, e, part, colour, state);
  DRW_PAINT_RECT(g, &r);
}
void fore(QX_GDI *g, const RGBColor &c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }
void line(QX_GDI *g, s16 h1, s16 v1, s16 h2, s16 v2) {
  DRW_MOVETO(g, h1, v1);
  DRW_LINETO(g, h2, v2);
}

// Applied interface colour n (1..13) and font n (1..5) of the appearance.
const RGBColor &applied(int n) { return ap.colors[n - 1]; }
// n counts from 1 while the name lookup and the size array count from 0: applied_font(g, 2, 0)
// takes name 1 and ap.fontSizes[1].
void applied_font(QX_GDI *g, int n, s16 face) { GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(n - 1), face, ap.fontSizes[n - 1]); }

// The context's own font and size, given back plain after a title in the applied font.
struct SavedFont {
  Str63 name;
  s16 size;
  // The name is copied, not pointed to, because applied_font changes the context's font before
  // restore reads it back.
  explicit SavedFont(const QX_GDI *g) : size(g->size) { std::memcpy(name, g->fontName, sizeof name); }
  // An empty saved name is handed over as null rather than as an empty string. The face is given
  // as 0, so a bold title does not leave the context bold.
  void restore(QX_GDI *g) const { GDI_SET_TEXT_SPECS(g, name[0] ? name : nullptr, 0, size); }
};

// A message to the element's own hook, bypassing any parent (the control talks to itself).
s32 self(QX_ELEMENT *e, s16 message, u16 value, void *ptr) {
  return e->hook ? e->hook(e, message, value, ptr, e->hookData) : 0;
}
// Part 0 asks for the whole control and part 1 for its value part. Check boxes, radio buttons and
// progress bars tell them apart; the other hooks here draw everything for either part.
void redraw(QX_ELEMENT *e, u16 part) { self(e, kQX_ELEM_MSG_DRAW, part, nullptr); }

void tell_window(QX_ELEMENT *e, s16 message, s16 p2, void *ptr = nullptr) { _QX_ELEMENT_TELL_WINDOW(e, message, p2, ptr); }

// Message 8 of the controls that are hit anywhere in their bounds.
s32 in_bounds(const QX_ELEMENT *e, const void *point) {
  return point && DRW_PTINRECT(*static_cast<const Point *>(point), &e->bounds) ? 1 : 0;
}
bool hit(QX_ELEMENT *e, Point p) { return self(e, kQX_ELEM_MSG_HIT_TEST, 0, &p) != 0; }

// Runs f inside the window's drawing context (sizing needs the text metrics). It measures
// only: a window not drawn yet stays unfilled.
template <class F>
void in_window_context(QX_ELEMENT *e, F f) {
  // Without a window or a context f does not run at all, so whatever the caller computes inside
  // it, rectangles included, keeps its old value.
  QX_GDI *g = e->window ? QX_WIND_GET_GDI(e->window) : nullptr;
  if (!g) return;
  QX_GDI_SAVE save;
  GDI_ENTER_TO_MEASURE(g, &save);
  f(g);
  GDI_LEAVE(g, &save);
}

// Standard focus and erase rectangles of a control whose bounds changed.
void standard_rects(QX_ELEMENT *e) {
  // The negative inset grows the rectangle: bounds from 10 to 50 give a focus rectangle from 8 to
  // 52, two pixels outside the control on each side.
  e->eraseRect = e->bounds;
  e->focusRect = inset(e->bounds, -2);
}

// ---- values ------------------------------------------------------------------------------------

// The value of a typed setter as the button keeps it; false for types a button does not take.
bool read_value(u16 type, const void *ptr, u32 *out) {
  switch (type) {
    case kQX_VALTYPE_BYTE: *out = *static_cast<const u8 *>(ptr); return true;
    // Signed values are widened with their sign before they become unsigned: -1 is kept as
    // 0xFFFFFFFF, not as 0x0000FFFF. The 16-bit getter cuts it back to -1.
    case kQX_VALTYPE_S16: *out = u32(s32(*static_cast<const s16 *>(ptr))); return true;
    case kQX_VALTYPE_U16: *out = *static_cast<const u16 *>(ptr); return true;
    case kQX_VALTYPE_S32: *out = u32(*static_cast<const s32 *>(ptr)); return true;
    case kQX_VALTYPE_U32: *out = *static_cast<const u32 *>(ptr); return true;
    default: return false;
  }
}
// The counterpart of read_value. A value too large for the asked type loses its high bits without
// an error: 300 read as a byte gives 44.
bool write_value(u16 type, u32 value, void *ptr) {
  switch (type) {
    case kQX_VALTYPE_BYTE: *static_cast<u8 *>(ptr) = u8(value); return true;
    case kQX_VALTYPE_S16: *static_cast<s16 *>(ptr) = s16(value); return true;
    case kQX_VALTYPE_U16: *static_cast<u16 *>(ptr) = u16(value); return true;
    case kQX_VALTYPE_S32: *static_cast<s32 *>(ptr) = s32(value); return true;
    case kQX_VALTYPE_U32: *static_cast<u32 *>(ptr) = value; return true;
    default: return false;
  }
}

// Messages 16 and 17 of the buttons. A new value is stored, its part redrawn and reported here,
// so the answer is 1 (taken: the element layer stores and reports nothing more).
s32 button_set_value(QX_ELEMENT *e, u16 type, void *ptr) {
  if (!ptr) return 0;
  // The colour is kept apart from the numeric value. Setting it redraws the whole button but sends
  // no value-changed notice.
  if (type == kQX_VALTYPE_RGB) {
    e->color = *static_cast<const RGBColor *>(ptr);
    redraw(e, 0);
    return 1;
  }
  u32 v;
  if (!read_value(type, ptr, &v)) return 0;
  // Setting the value the button already has still answers 1, but causes no redraw and no notice,
  // so a listener that sets the same value again does not start a loop.
  if (v != e->value) {
    // The value must be stored before the redraw, because the drawing procedures read it from the
    // element, and before the notice, so that a listener finds the new value.
    e->value = v;
    redraw(e, 1);
    QX_ELEMENT_DISPATCH_VALCHANGED(e, 0);
  }
  return 1;
}
s32 button_get_value(QX_ELEMENT *e, u16 type, void *ptr) {
  if (!ptr) return 0;
  if (type == kQX_VALTYPE_RGB) {
    *static_cast<RGBColor *>(ptr) = e->color;
    return 1;
  }
  return write_value(type, e->value, ptr) ? 1 : 0;
}

// Messages the push, check, icon and branded buttons answer alike; -1 for the others.
s32 button_common(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  // The answer -1 means "not handled here", since 0 is a real answer, for example for a missed hit
  // test. The hooks go on to their own switch when they get a negative number.
  switch (message) {
    case kQX_ELEM_MSG_TRACK: return _QXGUI_BUT_TRACK(e, message, value, ptr, data);
    case kQX_ELEM_MSG_HIT_TEST: return in_bounds(e, ptr);
    case kQX_ELEM_MSG_SET_VALUE: return button_set_value(e, value, ptr);
    case kQX_ELEM_MSG_GET_VALUE: return button_get_value(e, value, ptr);
    default: return -1;
  }
}

// The space key hits a push button, check box or radio button like a click.
s32 space_key(QX_ELEMENT *e, u16 key) {
  // The answer 1 marks the key as taken; other keys answer 0 and are left to the caller.
  if (key != ' ') return 0;
  QX_WIND_HIT_ELEMENT(e->window, s16(e->index));
  return 1;
}

// ---- blinking ----------------------------------------------------------------------------------

// Draws the lit or dark phase when the application's blink phase moved on, with the value set
// for the drawing only.
void blink(QX_ELEMENT *e, QXGUI_DRAW_PROC proc) {
  const bool lit = ap.blinkPhase != 0;
  const bool drawn = (e->flags & kQX_ELEM_FLAG_BLINK_PHASE) != 0;
  // The flag remembers the phase last handled, so idle messages within one phase cost nothing.
  // Mixed and pressed values are skipped without touching the flag, so the button catches up once
  // its value is off or on again.
  if (lit == drawn || e->value > kQXGUI_VALUE_ON) return;
  const u32 keep = e->value;
  // The drawing procedures take the look from e->value, so the phase is put there for the one call
  // and the real value is put back straight after. No value-changed notice is sent for it.
  e->value = lit ? kQXGUI_VALUE_ON : kQXGUI_VALUE_OFF;
  _QXGUI_BUT_DRAW(e, proc);
  e->value = keep;
  e->flags = lit ? e->flags | kQX_ELEM_FLAG_BLINK_PHASE : e->flags & ~kQX_ELEM_FLAG_BLINK_PHASE;
}

// ---- tracking ----------------------------------------------------------------------------------

// The pointer while a button is held, in the view's coordinates, followed through the queued
// mouse events so that a move and a release arriving together are seen in their order.
class HeldPointer {
 public:
  // The starting point is the press itself, so where() has a usable answer even before the first
  // event that carries a position.
  HeldPointer(QX_VIEW *view, Point start) : view_(view), where_(start) {}

  void step() {
    track_.wait();
    Point global;
    // When the tracker has no position, where_ keeps the last known one. The position is taken
    // before the button state, so after the step that sees the release, where() already holds the
    // point that decides the click.
    if (track_.where(&global)) QX_VIEW_GLOBAL_TO_LOCAL_POINT(view_, &global, &where_);
    down_ = track_.held();
  }
  bool down() const { return down_; }
  Point where() const { return where_; }

 private:
  QX_TRACK track_;
  QX_VIEW *view_;
  Point where_;
  bool down_ = true;
};

// Shows state as the button's value and tells the window which way it went.
void show_state(QX_ELEMENT *e, u32 state) {
  // Without this test each pass of the tracking loop would redraw the button and send the window
  // another message while the pointer rests in place.
  if (e->value == state) return;
  e->value = state;
  redraw(e, 0);
  tell_window(e, state ? kQX_WIND_MSG_BUTTON_PRESSED : kQX_WIND_MSG_BUTTON_RELEASED, 0);
}

// ---- push buttons ------------------------------------------------------------------------------

void push_title(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  const u8 n = e->title[0];
  if (!n) return;
  // Titles are Pascal strings: byte 0 is the length n and the last character sits at index n. That
  // last character can be a marker that picks how the title is drawn.
  const u8 last = e->title[n];
  const bool on = is_enabled(e);
  // The offset copy under the title gives an etched look. It is drawn in colour for an enabled,
  // unpressed button whose title does not end in one of these two markers.
  if (colour && on && e->value == 0 && last != '^' && last != '#') {
    pen(g, e, kQX_APPEAR_PEN_TEXT, colour, state_of(e));
    const Rect keep = e->bounds;
    // The text procedure places the title by e->bounds, so the bounds are moved one pixel down and
    // right for this call. They must be put back before the real title is drawn below, or both
    // would land on the same spot.
    e->bounds = moved(keep, 1, 1);
    _QXGUI_BUT_NORMAL_DRAW_TEXT(g, e);
    e->bounds = keep;
  }
  // Disabled wins over a custom colour, and the custom colour holds for the values off and on.
  // Mixed and pressed buttons use the appearance pen in its selected state.
  if (!on) {
    pen(g, e, kQX_APPEAR_PEN_FRAME, colour, kQX_APPEAR_STATE_DISABLED);
  } else if (e->value <= kQXGUI_VALUE_ON && has_custom(e)) {
    fore(g, e->customColor);
  } else {
    pen(g, e, kQX_APPEAR_PEN_FRAME, colour, e->value == 0 ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_SELECTED);
  }
  _QXGUI_BUT_NORMAL_DRAW_TEXT(g, e);
}

// ---- check boxes and radio buttons -------------------------------------------------------------

constexpr RGBColor kLedRed{65535, 0, 0};
// Answers a reference into the element or to the constant, so it is good only as long as the
// element is.
const RGBColor &led_colour(const QX_ELEMENT *e) { return has_custom(e) ? e->customColor : kLedRed; }

// The check mark in box: two strokes, the second one pixel to the right.
void check_mark(QX_GDI *g, const Rect &b) {
  // For an 11-pixel box at (0, 0) the callers pass the inside from 3 to 8. The first stroke then
  // runs from h 2, v 5 down to (5, 8) and up to (8, 2); the second pass repeats it one pixel to
  // the right to make it thicker.
  for (s16 d = 0; d < 2; ++d) {
    DRW_MOVETO(g, s16(b.left - 1 + d), s16(b.bottom - 3));
    DRW_LINETO(g, s16(b.left + 2 + d), b.bottom);
    DRW_LINETO(g, s16(b.left + 5 + d), s16(b.bottom - 6));
  }
}

// The square 3-D box with its mark; the title between frame and mark when asked.
void check_box_3d(QX_GDI *g, QX_ELEMENT *e, u8 colour, bool title) {
  // The box is a fixed 11 pixels square at the top-left corner, whatever the size of the bounds,
  // which also hold the title.
  const Rect b{e->bounds.top, e->bounds.left, s16(e->bounds.top + 11), s16(e->bounds.left + 11)};
  const s16 st = state_of(e);
  erase(g, e, b);
  // Values up to mixed are the released ones and get a thin raised edge. Higher values are the
  // pressed ones and show a heavier frame in colour.
  if (e->value <= kQXGUI_VALUE_MIXED) {
    frame(g, e, b, 1, false, colour, st);
    if (colour) frame(g, e, inset(b, 1), 1, true, colour, st);
  } else {
    frame(g, e, b, colour ? 2 : 1, false, colour, st);
  }
  if (title) {
    QXGUI_ELEM_SETCOLOR(e, colour);
    _QXGUI_BUT_CHECK_DRAW_TEXT(g, e);
  }
  // Mixed shows the same mark as on. The pressed values leave here too, so the mark is gone while
  // the button is held down.
  if (e->value != kQXGUI_VALUE_ON && e->value != kQXGUI_VALUE_MIXED) return;
  if (e->kind == kQX_ELEM_KIND_RADIO_BUTTON) {
    const Rect dot = inset(b, 2);
    // The gradient needs a context of at least 16 bits per pixel; at lower depths the dot is
    // filled plainly with the current pen.
    if (colour && g->depth >= 16)
      DRW_GRADIENT_RECT(g, &dot, &applied(9), 100, 30, kQX_DRW_GRADIENT_TOP_BOTTOM);
    else
      DRW_PAINT_RECT(g, &dot);
  } else {
    check_mark(g, inset(b, 3));
  }
}

// Full (title) or value-part drawing of a check box or radio button.
void check_draw(QX_GDI *g, QX_ELEMENT *e, u8 colour, bool title) {
  Rect b{e->bounds.top, e->bounds.left, s16(e->bounds.top + 11), s16(e->bounds.left + 11)};
  // Radio buttons with variant 0 skip this block and share the square 3-D box with check boxes.
  // Variant 1 is the LED and variant 2 the round classic mark; another non-zero variant draws just
  // its title.
  if (e->kind == kQX_ELEM_KIND_RADIO_BUTTON && e->variant != 0) {
    if (title) {
      QXGUI_ELEM_SETCOLOR(e, colour);
      _QXGUI_BUT_CHECK_DRAW_TEXT(g, e);
    }
    if (e->variant == 1) {
      const Rect led = inset(b, 1);
      DRW_DRAW_LED(g, &led_colour(e), &led, e->value == kQXGUI_VALUE_ON);
    } else if (e->variant == 2) {
      _QX_GUI_DRAW_RADIO_CLASSIC(g, e, &b, colour);
    }
    return;
  }
  if (e->kind == kQX_ELEM_KIND_CHECK_BOX && (e->variant == 2 || is_flat(e))) {
    // The classic frame lies outside its 10-pixel square. Moving the square by one pixel keeps the
    // frame inside the bounds: 1 + 10 + 1 gives the 12 pixels of height that check_resize
    // reserves.
    b = moved(b, 1, 1);
    if (title) {
      QXGUI_ELEM_SETCOLOR(e, colour);
      _QXGUI_BUT_CHECK_DRAW_TEXT(g, e);
    }
    _QX_GUI_DRAW_CHECK_CLASSIC(g, e, &b, colour);
    return;
  }
  check_box_3d(g, e, colour, title);
}

// Face pen part of the classic marks: pressed from mixed, enabled, disabled.
void classic_face(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  // A disabled mark uses the face pen, one held down from mixed the focus pen, and the rest the
  // shadow pen. Both classic marks use this, so they change together.
  if (!is_enabled(e))
    pen(g, e, kQX_APPEAR_PEN_FACE, colour, kQX_APPEAR_STATE_DISABLED);
  else
    pen(g, e, e->value == kQXGUI_VALUE_PRESSED_MIXED ? kQX_APPEAR_PEN_FOCUS : kQX_APPEAR_PEN_SHADOW, colour,
        kQX_APPEAR_STATE_ENABLED);
}

// Messages 18 and 20 of check boxes and radio buttons: the width of the title, one box high.
void check_resize(QX_ELEMENT *e) {
  in_window_context(e, [e](QX_GDI *g) {
    applied_font(g, 1, 0);
    // A multiline title wraps inside the bounds it was given, so those are left alone. A
    // single-line title dictates the size instead.
    if (!(e->flags & kQX_ELEM_FLAG_MULTILINE)) {
      const bool classic = e->variant == 2 || is_flat(e);
      // The title is drawn from 15 pixels right of the left edge, and one more pixel closes it
      // off: a title 40 pixels wide makes the control 56 wide.
      e->bounds.right = s16(e->bounds.left + GDI_GET_TEXT_WIDTH(g, e->title) + 16);
      e->bounds.bottom = s16(e->bounds.top + (classic ? 12 : 11));
    }
    standard_rects(e);
  });
}

// Property 47: the multiline flag; once set, the element takes its dialog item's rectangle back.
s32 check_multiline(QX_ELEMENT *e, const void *ptr) {
  if (!ptr) return 0;
  const bool on = (*static_cast<const u8 *>(ptr) & 1) != 0;
  const bool was = (e->flags & kQX_ELEM_FLAG_MULTILINE) != 0;
  // The flag has to be set before the rectangle is given back below, because check_resize shrinks
  // the bounds to the title's width whenever it finds the flag clear.
  e->flags = on ? e->flags | kQX_ELEM_FLAG_MULTILINE : e->flags & ~kQX_ELEM_FLAG_MULTILINE;
  // The rectangle is fetched only when the flag goes from clear to set in a window made from an
  // item list. Setting it again leaves a position changed since then alone, and clearing it does
  // not resize anything here.
  if (!on || was || !e->window || !e->window->ditlId) return 1;
  auto *items = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), s16(e->window->ditlId)));
  if (!items) return 1;
  // Element indexes count from 1 and items from 0. An element added beyond the item list has no
  // rectangle there and keeps its own.
  if (e->index >= 1 && e->index <= MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM)))
    QX_ELEMENT_SETPOS_EXTENDED(e->window, s16(e->index), &items[e->index - 1].bounds, 0);
  DISPOSE_RESOURCE(items);
  return 1;
}

// ---- icon sets ---------------------------------------------------------------------------------

QXGUI_ICON_SET *icon_set(const QX_ELEMENT *e) { return static_cast<QXGUI_ICON_SET *>(e->hookData); }

// On a failed allocation hookData becomes null, which the drawing and disposal code accept as "no
// images". The cleared memory lets free_icon_set run on a set that was only partly filled.
QXGUI_ICON_SET *new_icon_set(QX_ELEMENT *e) {
  auto *set = mem_new_cleared<QXGUI_ICON_SET>();
  e->hookData = set;
  return set;
}

void free_icon_set(QX_ELEMENT *e) {
  QXGUI_ICON_SET *set = icon_set(e);
  if (!set) return;
  for (int i = 0; i < kQXGUI_ICON_ENTRIES; ++i) {
    // An entry marked as shared is not owned by this set, so it is left for its owner to dispose.
    if (set->shared[i]) continue;
    if (set->icon[i]) DISPOSECICON(set->icon[i]);
    if (set->picture[i]) DISPOSEPICTURE(set->picture[i]);
  }
  GDI_DISPOSE(&set->composite);
  MEM_DISPOSE_PTR(&set);
  // Clearing the pointer makes a second call harmless and lets a later draw see that there are no
  // images.
  e->hookData = nullptr;
}

// The set's offscreen counts only if it was really created. Icon sets and pictures without a
// usable size have none and are drawn straight into the window.
bool has_composite(const QXGUI_ICON_SET *set) { return set && (set->composite.flags & kQX_GDI_FLAG_OFFSCREEN); }

// Entry of an icon button by value and enabled state; -1 for values without an image.
int icon_entry(u32 value, bool enabled) {
  // Released values take two entries each, enabled then disabled: value 1 gives 2 when enabled and
  // 3 when disabled. Pressed values follow with one entry each, so value 3 gives 6 and value 5
  // gives 8, whatever the enabled state.
  if (value <= kQXGUI_VALUE_MIXED) return int(value) * 2 + (enabled ? 0 : 1);
  if (value <= kQXGUI_VALUE_PRESSED_MIXED) return int(value) + 3;
  return -1;
}

// The frames of framed icon and branded buttons; without paintInside the areas inside are left.
void icon_frame(QX_GDI *g, QX_ELEMENT *e, u8 colour, s16 zeroState, bool paintInside) {
  const Rect &b = e->bounds;
  const s16 st = state_of(e);
  // Each look paints inside by the width of its own edge: one pixel for the flat frame and two for
  // the raised one. The caller's zeroState applies to the raised look alone.
  if (e->value == 0 && is_flat(e)) {
    frame(g, e, b, 1, true, colour, st);
    if (paintInside) erase(g, e, inset(b, 1));
  } else if (e->value == 0) {
    frame(g, e, b, 1, false, colour, zeroState);
    frame(g, e, inset(b, 1), 1, true, colour, zeroState);
    if (paintInside) erase(g, e, inset(b, 2));
  } else {
    // Every non-zero value, on and mixed as well as pressed, gets the pushed-in frame and the face
    // fill.
    frame(g, e, b, colour ? 2 : 1, false, colour, st);
    if (paintInside) paint(g, e, inset(b, 2), kQX_APPEAR_PEN_FACE, colour, st);
  }
}

// Message 10 of icon buttons: an icon item's single icon, a 'GSSB' set, or the icon with its
// disabled variant in a frame.
s32 icon_create(QX_ELEMENT *e) {
  QXGUI_ICON_SET *set = new_icon_set(e);
  // A non-zero answer to the create message reports failure; the zeros below report success even
  // if an icon could not be loaded, since drawing copes with empty entries.
  if (!set) return 1;
  const s16 id = s16(e->linkedIndex);
  // subKind marks a button that came from an icon item. It is used up here, and the button gets
  // one unframed icon that serves all values and is dimmed when disabled.
  if (e->subKind) {
    set->icon[0] = GETCICON(id);
    set->fromItem = 1;
    e->subKind = 0;
    return 0;
  }
  if (auto *ids = static_cast<s16 *>(GET_RESOURCE(FOURCC("GSSB"), id))) {
    // The five ids of the resource fill the entries for normal, normal disabled, on, on disabled
    // and pressed, in the numbering of icon_entry. Mixed and the other pressed entries stay empty
    // and fall back when drawn.
    static constexpr int kEntries[5] = {0, 1, 2, 3, 6};
    // The first id is loaded even if it is zero, because entry 0 is the fallback for the others. A
    // zero in any other place means that there is no such image.
    for (int i = 0; i < 5; ++i)
      if (i == 0 || ids[i]) set->icon[kEntries[i]] = GETCICON(ids[i]);
    DISPOSE_RESOURCE(ids);
    return 0;
  }
  // Without a set resource the id names a plain colour icon. Style 1 puts a frame around it, and
  // entries 0 and 1 hold its normal and disabled variants.
  set_style(e, 1);
  set->icon[0] = GETCICON_EXT(id, 0);
  set->icon[1] = GETCICON_EXT(id, 1);
  return 0;
}

// ---- branded buttons ---------------------------------------------------------------------------

// The 'JVQB' record (native order after GET_RESOURCE).
struct BrandedRecord {
  // The fields mirror the resource byte for byte, so their order and sizes must not change; the
  // assertion below catches a change in total size but not a swap of two fields.
  s16 image[4];  // normal, on, mixed, pressed: entries 0, 2, 4, 6
  s16 autosize;
  s16 unused;
  s16 framed;
  s16 pictures;  // non-zero: the images are pictures, else colour icons
};
static_assert(sizeof(BrandedRecord) == kQX_RES_JVQB_SIZE);

s32 branded_create(QX_ELEMENT *e) {
  QXGUI_ICON_SET *set = new_icon_set(e);
  if (!set) return 1;
  auto *rec = static_cast<BrandedRecord *>(GET_RESOURCE(FOURCC("JVQB"), s16(e->linkedIndex)));
  // The set was already hung on the element, so it has to be freed before failure is reported, or
  // hookData would keep an empty set.
  if (!rec) {
    free_icon_set(e);
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    // Image 0 is loaded whatever its id because it is the fallback of branded_entry; a zero id
    // elsewhere leaves that entry empty.
    if (i && !rec->image[i]) continue;
    if (rec->pictures)
      set->picture[i * 2] = GETPICTURE(rec->image[i]);
    else
      set->icon[i * 2] = GETCICON(rec->image[i]);
  }
  // The first picture sets the size for the whole button. Only picture buttons get an offscreen;
  // icon buttons merely note the size of their first icon.
  if (rec->pictures && set->picture[0]) {
    Rect frame{};
    GETPICTURE_BOX(set->picture[0], &frame);
    set->width = s16(frame.right - frame.left);
    set->height = s16(frame.bottom - frame.top);
    // A width or height of zero or less would turn into a wrong or huge number in the unsigned
    // casts, so no offscreen is made and drawing goes straight to the window.
    if (set->width > 0 && set->height > 0)
      GDI_NEW(&set->composite, u16(set->width), u16(set->height), kQX_GDI_FORMAT_32BIT, 0);
  } else if (!rec->pictures) {
    GET_ICON_SIZE(set->icon[0], &set->width, &set->height);
  }
  e->linkedIndex = 0;
  if (rec->framed) set_style(e, 1);
  if (rec->autosize) {
    e->bounds.bottom = s16(e->bounds.top + set->height);
    e->bounds.right = s16(e->bounds.left + set->width);
    // The frame takes two pixels on each side, hence four more in each direction: a 32 by 32 image
    // gives a framed button of 36 by 36.
    if (rec->framed) {
      e->bounds.bottom = s16(e->bounds.bottom + 4);
      e->bounds.right = s16(e->bounds.right + 4);
    }
    standard_rects(e);
  } else {
    // With the size given by the caller, variant 1 tells branded_composite to stretch the image
    // into the bounds instead of centring it at its own size.
    e->variant = 1;
  }
  DISPOSE_RESOURCE(rec);
  return 0;
}

// Entry of a branded button's image by value; an empty entry falls back to the first.
int branded_entry(const QXGUI_ICON_SET *set, u32 value) {
  // All three pressed values share entry 6, so a button held down from on looks the same as one
  // held down from off. Values above 5 give -1, which draws no image.
  int i = value == 0 ? 0 : value == 1 ? 2 : value == 2 ? 4 : value <= 5 ? 6 : -1;
  // Entry 0 may itself be empty when its image failed to load, so the callers still test both the
  // icon and the picture before drawing.
  if (i > 0 && !set->icon[i] && !set->picture[i]) i = 0;
  return i;
}

// The image, its background and its brightness are put together offscreen and reach the window in
// a single copy, so the steps in between are not seen.
void branded_composite(QX_GDI *g, QX_ELEMENT *e, QXGUI_ICON_SET *set, int entry) {
  QX_GDI *off = &set->composite;
  const Rect image{0, 0, set->height, set->width};
  QX_GDI_SAVE save;
  GDI_ENTER(off, &save);
  // The whole offscreen is filled first, because it still holds the image of the previous draw and
  // a picture need not cover every pixel.
  fore(off, applied(5));
  DRW_PAINT_RECT(off, &off->bounds);
  if (entry >= 0) {
    if (set->picture[entry])
      DRW_DRAW_PICTURE(off, image, set->picture[entry]);
    else if (set->icon[entry])
      DRW_DRAW_CICON(off, image, set->icon[entry]);
  }
  // Disabled images are darkened to 60 percent. A pressed button without a pressed image of its
  // own is brightened to 130 percent, so that the press still shows.
  if (!is_enabled(e))
    GDI_AMPLIFY(off, off->bounds, 60);
  else if (pressed(e->value) && !set->icon[6] && !set->picture[6])
    GDI_AMPLIFY(off, off->bounds, 130);
  GDI_LEAVE(off, &save);
  // With variant 1 the destination is the area inside the two-pixel frame and the copy scales to
  // it; otherwise the image keeps its size in the middle of the button.
  const Rect dst = e->variant ? inset(e->bounds, 2) : centred(e->bounds, set->width, set->height);
  GDI_COPYBITS_EXTENDED(off, nullptr, g, off->bounds, dst, 1, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
}

// The image drawn straight into the window; answers the rectangle to dim when disabled.
Rect branded_direct(QX_GDI *g, QX_ELEMENT *e, QXGUI_ICON_SET *set, int entry) {
  Rect r = centred(e->bounds, set->width, set->height);
  if (entry >= 0) {
    if (set->icon[entry])
      DRW_DRAW_CICON(g, r, set->icon[entry]);
    else if (set->picture[entry])
      DRW_DRAW_PICTURE(g, r, set->picture[entry]);
  }
  // Without a pressed image the button is inverted instead, inside the frame if it has one. r then
  // covers the inverted area, so the answer is no longer the image's rectangle.
  if (pressed(e->value) && !set->icon[6] && !set->picture[6]) {
    r = style_of(e) ? inset(e->bounds, 2) : e->bounds;
    DRW_INVERT_RECT(g, &r);
  }
  return r;
}

// ---- labels, group boxes, separators, progress bars --------------------------------------------

s16 first_font_size() { return ap.fontSizes[0]; }

void group_resize(QX_ELEMENT *e) {
  const s16 s = first_font_size();
  Rect &b = e->bounds;
  switch (e->kind) {
    case kQX_ELEM_KIND_LABEL:
      in_window_context(e, [e, s](QX_GDI *g) {
        const SavedFont own(g);
        applied_font(g, 1, bold);
        Rect &r = e->bounds;
        // The width depends on the bold font set just before, the same one the label is drawn in;
        // measuring in another font would clip the title or leave a gap.
        r.right = s16(r.left + GDI_GET_TEXT_WIDTH(g, e->title) + 1);
        r.bottom = s16(r.top + s);
        e->focusRect = r;
        // Letters reach below the baseline, which lies at the bottom of the bounds, so a third of
        // the font size is added there: at size 12 the erased area ends 4 pixels lower.
        e->eraseRect = Rect{s16(r.top - 1), s16(r.left - 3), s16(r.bottom + s / 3), s16(r.right + 2)};
        own.restore(g);
      });
      return;
    case kQX_ELEM_KIND_GROUP_BOX:
      // The title stands across the top line, so this strip covers just that: at size 12 it runs
      // from 12 pixels above the top edge to 5 below it. group_erase adds the other three sides.
      e->eraseRect = Rect{s16(b.top - s), b.left, s16(b.top + s / 3 + 1), s16(b.right + 2)};
      e->focusRect = Rect{s16(b.top + 3), s16(b.left + 3), s16(b.bottom - 2), s16(b.right - 2)};
      return;
    case kQX_ELEM_KIND_SEPARATOR:
      // The longer side gives the direction, and a square counts as vertical. The other side is
      // forced to two pixels, one for each line of the etched pair.
      if (b.right - b.left > b.bottom - b.top) {
        b.bottom = s16(b.top + 2);
        e->eraseRect = Rect{b.top, b.left, b.bottom, s16(b.right + 2)};
        // A title on a horizontal separator stands above and slightly below the line, so the
        // erased area grows by the font size upwards and a quarter of it downwards.
        if (e->title[0]) {
          e->eraseRect.top = s16(e->eraseRect.top - s);
          e->eraseRect.bottom = s16(e->eraseRect.bottom + s / 4);
        }
      } else {
        b.right = s16(b.left + 2);
        e->eraseRect = Rect{b.top, b.left, s16(b.bottom + 2), b.right};
      }
      e->focusRect = b;
      return;
    case kQX_ELEM_KIND_PROGRESS_BAR:
      e->eraseRect = inset(b, -2);
      return;
    default:
      return;
  }
}

// Message 2 of group boxes: the title strip and the frame's strips around the bounds.
s32 group_erase(QX_ELEMENT *e) {
  QX_VIEW *v = view_of(e);
  const Rect &b = e->bounds;
  // Four narrow strips are erased instead of the whole box, so that the elements standing inside
  // the group are not wiped out. The answer 1 tells the caller that the erasing is done.
  const Rect areas[4] = {e->eraseRect,
                         {b.top, b.left, s16(b.bottom + 1), s16(b.left + 2)},
                         {b.top, b.right, b.bottom, s16(b.right + 2)},
                         {b.bottom, b.left, s16(b.bottom + 2), s16(b.right + 2)}};
  for (const Rect &r : areas) QX_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &r, nullptr);
  return 1;
}

// An etched title at (h, v): its copy in the text pen one pixel down and right (enabled, in
// colour), then the face in the element's own colour or the second text pen.
void etched_title(QX_GDI *g, QX_ELEMENT *e, u8 colour, s16 h, s16 v) {
  // The copy goes first so that the face drawn afterwards covers it where they overlap; in the
  // other order the title would look smeared.
  if (colour && is_enabled(e)) {
    pen(g, e, kQX_APPEAR_PEN_TEXT, colour, state_of(e));
    DRW_MOVETO(g, s16(h + 1), s16(v + 1));
    DRW_STRING(g, e->title);
  }
  if (is_enabled(e) && has_custom(e))
    fore(g, e->customColor);
  else
    pen(g, e, kQX_APPEAR_PEN_TEXT2, colour, state_of(e));
  DRW_MOVETO(g, h, v);
  DRW_STRING(g, e->title);
}

// The group box or separator title; answers its width in the bold title font (0 without one).
s16 group_title(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  if (!e->title[0]) return 0;
  const Rect &b = e->bounds;
  applied_font(g, 1, bold);
  const s16 w = GDI_GET_TEXT_WIDTH(g, e->title);
  // The title starts 7 pixels in and the top line resumes 8 pixels plus the title's width in,
  // which leaves a small gap on both sides of the text.
  etched_title(g, e, colour, s16(b.left + 7), s16(b.top + 1));
  return w;
}

// The path starts 4 pixels from the left corner and runs down the left side, along the bottom, up
// the right side and back along the top to end. The stretch between start and end stays open for
// the title.
void group_box_lines(QX_GDI *g, QX_ELEMENT *e, u8 colour, s16 end) {
  const Rect &b = e->bounds;
  pen(g, e, kQX_APPEAR_PEN_LIGHT, colour, state_of(e));
  DRW_MOVETO(g, s16(b.left + 4), b.top);
  DRW_LINETO(g, b.left, b.top);
  DRW_LINETO(g, b.left, b.bottom);
  DRW_LINETO(g, b.right, b.bottom);
  DRW_LINETO(g, b.right, b.top);
  DRW_LINETO(g, end, b.top);
  if (!colour) return;
  // The second set of lines runs one pixel further right and down, which makes the box look
  // etched. Without colour there is just the first set.
  pen(g, e, kQX_APPEAR_PEN_SHADOW, colour, state_of(e));
  DRW_MOVETO(g, s16(b.left + 4), s16(b.top + 1));
  DRW_LINETO(g, s16(b.left + 1), s16(b.top + 1));
  DRW_LINETO(g, s16(b.left + 1), s16(b.bottom - 1));
  DRW_MOVETO(g, b.left, s16(b.bottom + 1));
  DRW_LINETO(g, s16(b.right + 1), s16(b.bottom + 1));
  DRW_LINETO(g, s16(b.right + 1), b.top);
  line(g, s16(b.right - 1), s16(b.top + 1), end, s16(b.top + 1));
}

void separator_lines(QX_GDI *g, QX_ELEMENT *e, u8 colour, s16 end) {
  const Rect &b = e->bounds;
  const s16 st = state_of(e);
  // This must pick the direction by the same test as group_resize. Just the horizontal form leaves
  // a gap for a title; the vertical one ignores end.
  if (b.right - b.left > b.bottom - b.top) {
    pen(g, e, kQX_APPEAR_PEN_LIGHT, colour, st);
    line(g, s16(b.left + 4), b.top, b.left, b.top);
    line(g, b.right, b.top, end, b.top);
    if (!colour) return;
    pen(g, e, kQX_APPEAR_PEN_SHADOW, colour, st);
    line(g, s16(b.left + 4), s16(b.top + 1), s16(b.left + 1), s16(b.top + 1));
    line(g, s16(b.right - 1), s16(b.top + 1), end, s16(b.top + 1));
  } else {
    pen(g, e, kQX_APPEAR_PEN_LIGHT, colour, st);
    line(g, b.left, b.top, b.left, b.bottom);
    if (!colour) return;
    pen(g, e, kQX_APPEAR_PEN_SHADOW, colour, st);
    line(g, s16(b.left + 1), s16(b.top + 1), s16(b.left + 1), s16(b.bottom + 1));
  }
}

// The bar of a progress bar: filled part in the light-edge pen, the rest in `rest`.
void progress_bar(QX_GDI *g, QX_ELEMENT *e, u8 colour, s16 rest) {
  const Rect &b = e->bounds;
  const s16 st = state_of(e);
  // The clamp changes the stored value, not just the picture: after a draw with maximum 50, a
  // value of 80 reads as 50.
  if (e->value > e->maximum) e->value = e->maximum;
  // With no maximum there is nothing to divide by, so the bar is shown empty.
  if (e->maximum == 0) {
    paint(g, e, b, rest, colour, st);
    return;
  }
  if (e->value == e->maximum) {
    paint(g, e, b, kQX_APPEAR_PEN_LIGHT, colour, st);
    return;
  }
  // With a value of 25, a maximum of 100 and a bar from 10 to 210, x becomes 10 + 0.25 * 200 = 60.
  // The fraction is cut off, and the full bar was already handled above, so rounding cannot leave
  // it one pixel short.
  s32 x = s32(b.left + float(e->value) / float(e->maximum) * float(b.right - b.left));
  if (x > b.right) x = b.right;
  paint(g, e, Rect{b.top, b.left, b.bottom, s16(x)}, kQX_APPEAR_PEN_LIGHT, colour, st);
  paint(g, e, Rect{b.top, s16(x), b.bottom, b.right}, rest, colour, st);
}

s32 group_set_value(QX_ELEMENT *e, u16 type, void *ptr) {
  if (!ptr) return 0;
  switch (type) {
    case kQX_VALTYPE_RGB:
      e->color = *static_cast<const RGBColor *>(ptr);
      redraw(e, 0);
      return 1;
    case kQX_VALTYPE_MAX:
      // A new maximum is stored without a redraw, so the bar changes at its next draw. A caller
      // that sets both should therefore set the maximum before the value.
      e->maximum = *static_cast<const u32 *>(ptr);
      return 1;
    case kQX_VALTYPE_U32: {
      const u32 v = *static_cast<const u32 *>(ptr);
      if (v == e->value) return 1;
      e->value = v;
      // Of the kinds that share this hook just the progress bar shows its number, so the others
      // store it quietly. A hidden bar is not drawn either and shows the new value when it is next
      // drawn.
      if (e->kind == kQX_ELEM_KIND_PROGRESS_BAR && (e->flags & kQX_ELEM_FLAG_VISIBLE)) redraw(e, 1);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

// ---- shared operations -------------------------------------------------------------------------

void _QXGUI_BUT_DRAW(QX_ELEMENT *e, QXGUI_DRAW_PROC proc) {
  // Nothing is drawn for an element on a hidden page, so hooks can ask for a redraw at any time
  // without testing for it.
  if (!e || !proc || !e->window || (e->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN)) return;
  QX_GDI *g = QX_WIND_GET_GDI(e->window);
  if (!g) return;
  QX_GDI_SAVE save;
  GDI_ENTER(g, &save);
  QX_VIEW_DEVICE_LOOP_STATE loop{};
  if (QX_VIEW_START_DEVICE_LOOP(&loop)) {
    // The element can lie on several screens, and proc runs once for each of them: 1 asks for
    // colour, 2 skips the screen and -1 ends the loop. A drawing procedure must therefore give the
    // same result when it is run twice in a row.
    for (s16 deep; (deep = QX_VIEW_DEVICE_LOOP(e->bounds, &loop)) != -1;)
      if (deep != 2) proc(g, e, deep == 1 ? 1 : 0);
  } else {
    // Without a device loop a single pass is made, and the context's own colour flag decides
    // between the two looks.
    proc(g, e, (g->flags & kQX_GDI_FLAG_COLOR) ? 1 : 0);
  }
  GDI_LEAVE(g, &save);
}

s32 _QXGUI_BUT_TRACK(QX_ELEMENT *e, s16, u16, void *ptr, void *) {
  const s32 timeout = TIMEOUT_MARK(kQXGUI_HOLD_TICKS, 0);
  const Point start = ptr ? *static_cast<Point *>(ptr) : Point{0, 0};
  // The element's own hook decides whether the press counts, so a control with another shape needs
  // to change just its hit test.
  if (!hit(e, start)) return 0;
  const u32 v = e->value;
  // Each released value has its pressed partner, so the drawing can still tell what the button was
  // before the press.
  const u32 p = v == kQXGUI_VALUE_ON ? kQXGUI_VALUE_PRESSED_ON
                : v == kQXGUI_VALUE_MIXED ? kQXGUI_VALUE_PRESSED_MIXED
                                          : kQXGUI_VALUE_PRESSED;
  u32 state = p;
  bool heldSent = false;
  HeldPointer mouse(view_of(e), start);
  do {
    QX_CORE_YIELD_TO_ALL();
    mouse.step();
    // Once the hold time is over, a button with a menu opens it and the tracking ends. Any other
    // button sends one held message, guarded by heldSent, and goes on tracking.
    if (TIMEOUT_IS_EXPIRED(timeout)) {
      if (e->menu) {
        tell_window(e, kQX_WIND_MSG_MENU_OPEN, 0, e->menu);
        // The menu pops up below the button's bottom-left corner.
        const Point corner{e->bounds.bottom, e->bounds.left};
        Point where{0, 0};
        QX_VIEW_LOCAL_TO_GLOBAL_POINT(view_of(e), &corner, &where);
        const s16 item = QX_MENU_POPUP(static_cast<QX_MENU *>(e->menu), where, 0, nullptr);
        if (item > 0) tell_window(e, kQX_WIND_MSG_MENU_ITEM, item, e->menu);
        // The value goes back without show_state, so a press that ended in the menu sends no
        // button-released message.
        if (e->value != v) {
          e->value = v;
          redraw(e, 0);
        }
        // The answer 0 means "no click": the choice was already reported as a menu item, and the
        // button's own action must not follow.
        return 0;
      }
      if (!heldSent) {
        tell_window(e, kQX_WIND_MSG_BUTTON_HELD, 0);
        heldSent = true;
      }
    }
    // The first pass shows the pressed look at once, since state starts as p. After that each pass
    // shows what the previous one found, and the pointer can leave and come back as often as it
    // likes while held.
    show_state(e, state);
    state = hit(e, mouse.where()) ? p : v;
  } while (mouse.down());
  // The button leaves tracking with the value it had before the press. Turning it on or off is not
  // done here; the answer just tells whether the release fell inside.
  show_state(e, v);
  return state == p ? 1 : 0;
}

void QXGUI_ELEM_SETCOLOR(QX_ELEMENT *e, u8 colour) {
  QX_VIEW *v = view_of(e);
  if (!v) return;
  // The pen is set in the view's own context and not in one passed in, so this is meant for code
  // that is drawing into that context.
  if (is_enabled(e) && has_custom(e))
    fore(&v->gdi, e->customColor);
  else
    QX_VIEW_APPEARANCE_SET_PEN_EXT(v, kQX_APPEAR_PEN_FRAME, colour, state_of(e), nullptr);
}

// ---- drawing procedures ------------------------------------------------------------------------

void _QXGUI_BUT_NORMAL_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  const Rect b = e->bounds;
  const s16 st = state_of(e);
  const bool gradient = e->kind == kQX_ELEM_KIND_GRADIENT_BUTTON;
  // Without colour the whole button is filled first: erased when it is off, painted solid
  // otherwise. The frame and title then go on top.
  if (!colour) {
    if (e->value == 0) {
      erase(g, e, b);
    } else {
      QX_PEN_SELECT(QX_PEN_GET_STD(0), g);
      DRW_PAINT_RECT(g, &b);
    }
  }
  Rect r = inset(b, 1);
  if (e->value == 0) {
    if (gradient) {
      frame(g, e, b, 1, true, colour, st);
      DRW_GRADIENT_RECT(g, &r, &applied(9), 80, 60, kQX_DRW_GRADIENT_TOP_BOTTOM);
    } else if (is_flat(e)) {
      frame(g, e, b, 1, true, colour, st);
      erase(g, e, r);
    } else {
      frame(g, e, b, 1, false, colour, st);
      if (colour) frame(g, e, r, 1, true, colour, st);
      erase(g, e, inset(r, 1));
    }
  } else {
    // The pushed-in look has a two-pixel frame, so the fill starts two pixels in. The gradient
    // button changes its two brightness figures from 80 and 60 to 80 and 100.
    r = inset(b, 2);
    frame(g, e, b, colour ? 2 : 1, false, colour, st);
    if (gradient)
      DRW_GRADIENT_RECT(g, &r, &applied(9), 80, 100, kQX_DRW_GRADIENT_TOP_BOTTOM);
    else
      paint(g, e, r, kQX_APPEAR_PEN_FACE, colour, st);
  }
  push_title(g, e, colour);
  if (e->flags & kQX_ELEM_FLAG_DEFAULT) {
    pen(g, e, kQX_APPEAR_PEN_TEXT2, colour, st);
    // The two one-pixel rings lie 3 and 4 pixels outside the bounds, which leaves a clear gap
    // around the button and makes a border two pixels thick.
    for (s16 d : {3, 4}) {
      const Rect ring = inset(b, s16(-d));
      DRW_FRAME_RECT(g, &ring);
    }
  }
}

void _QXGUI_BUT_NORMAL_DRAW_TEXT(QX_GDI *g, QX_ELEMENT *e) {
  const u8 n = e->title[0];
  if (!n) return;
  // rest is the title without its last character, for the cases where that character is a marker.
  // A title of one character gives an empty string, and at most 254 bytes are copied, which fits.
  Str255 rest;
  rest[0] = u8(n - 1);
  std::memcpy(rest + 1, e->title + 1, n - 1);
  // "Save" is drawn whole in font 2, while "Save#" shows Save in bold font 1 and "Save^" shows it
  // in plain font 1. A title that ends in "[" names a standard icon and shows no text.
  switch (e->title[n]) {
    case '^':
      applied_font(g, 1, 0);
      DRW_STRING_BOX(g, rest, e->bounds, 1);
      return;
    case '#':
      applied_font(g, 1, bold);
      DRW_STRING_BOX(g, rest, e->bounds, 1);
      // Bold is switched off again so that it does not leak into whatever is drawn next in this
      // context.
      GDI_SET_TEXT_SPECS(g, nullptr, 0, g->size);
      return;
    case '[':
      DRW_STD_ICON(g, e->bounds, rest);
      return;
    default:
      applied_font(g, 2, 0);
      DRW_STRING_BOX(g, e->title, e->bounds, 1);
  }
}

void _QXGUI_BUT_CHECK_DRAW_ALL(QX_GDI *g, QX_ELEMENT *e, u8 colour) { check_draw(g, e, colour, true); }
void _QXGUI_BUT_CHECK_DRAW_VAL(QX_GDI *g, QX_ELEMENT *e, u8 colour) { check_draw(g, e, colour, false); }

void _QXGUI_BUT_CHECK_BLINK_DO(QX_GDI *g, QX_ELEMENT *e, u8) {
  // Blinking shows on LED radio buttons alone; for check boxes and the other radio styles the
  // blink pass draws nothing.
  if (e->kind != kQX_ELEM_KIND_RADIO_BUTTON || e->variant != 1) return;
  // The LED is centred on the height of the bounds. At the usual 11 pixels the middle is 5, the
  // square runs from 0 to 11 and the LED from 1 to 10, the same place check_draw uses.
  const s16 vc = s16(e->bounds.top + (e->bounds.bottom - e->bounds.top) / 2);
  const Rect led = inset(Rect{s16(vc - 5), e->bounds.left, s16(vc + 6), s16(e->bounds.left + 11)}, 1);
  DRW_DRAW_LED(g, &led_colour(e), &led, e->value == kQXGUI_VALUE_ON);
}

void _QXGUI_BUT_CHECK_DRAW_TEXT(QX_GDI *g, QX_ELEMENT *e) {
  if (!e->title[0]) return;
  const Rect &b = e->bounds;
  applied_font(g, 1, 0);
  if (e->flags & kQX_ELEM_FLAG_MULTILINE) {
    const Rect box{s16(b.top - 1), s16(b.left + 14), b.bottom, b.right};
    DRW_TEXTBOX(g, reinterpret_cast<const char *>(e->title + 1), e->title[0], &box, teFlushLeft);
    return;
  }
  // The baseline lies 4 pixels under the middle: for a box 11 pixels high that is 9 pixels below
  // the top.
  DRW_MOVETO(g, s16(b.left + 15), s16(b.top + (b.bottom - b.top) / 2 + 4));
  DRW_STRING(g, e->title);
}

void _QX_GUI_DRAW_CHECK_CLASSIC(QX_GDI *g, QX_ELEMENT *e, Rect *box, u8 colour) {
  if (!box) return;
  // Just the top-left corner of the passed rectangle counts; the square is fixed at 10 pixels and
  // its frame is drawn around it.
  const Rect b{box->top, box->left, s16(box->top + 10), s16(box->left + 10)};
  classic_face(g, e, colour);
  DRW_PAINT_RECT(g, &b);
  frame(g, e, b, 1, false, colour, state_of(e), true);
  // Unlike the 3-D box, the classic one shows no mark for mixed; held down from mixed, it differs
  // by its face pen.
  if (e->value != kQXGUI_VALUE_ON) return;
  pen(g, e, kQX_APPEAR_PEN_FRAME, colour, state_of(e));
  check_mark(g, inset(b, 3));
}

void _QX_GUI_DRAW_RADIO_CLASSIC(QX_GDI *g, QX_ELEMENT *e, Rect *box, u8 colour) {
  if (!box) return;
  // 0 no pixel, 1 light edge, 2 dark edge, 3 face.
  static constexpr u8 kMask[12][12] = {
      {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 3, 3, 3, 3, 1, 1, 0, 0}, {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0},
      {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0}, {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2},
      {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0},
      {0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 2, 0}, {0, 0, 2, 2, 3, 3, 3, 3, 2, 2, 0, 0}, {0, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0},
  };
  const Rect b{box->top, box->left, s16(box->top + 12), s16(box->left + 12)};
  u8 selected = 0;
  for (s16 row = 0; row < 12; ++row)
    for (s16 col = 0; col < 12; ++col) {
      const u8 code = kMask[row][col];
      if (!code) continue;
      // Neighbouring pixels mostly share a code, so the pen is changed only when the code changes.
      // selected starts at 0, a code that is skipped above, so the first drawn pixel is certain to
      // set a pen.
      if (code != selected) {
        if (code == 1)
          pen(g, e, kQX_APPEAR_PEN_LIGHT, colour, state_of(e));
        else if (code == 2)
          pen(g, e, kQX_APPEAR_PEN_DARK, colour, state_of(e));
        else
          classic_face(g, e, colour);
        selected = code;
      }
      DRW_PIXEL(g, s16(b.left + col), s16(b.top + row));
    }
  if (e->value != kQXGUI_VALUE_ON) return;
  pen(g, e, kQX_APPEAR_PEN_FRAME, colour, state_of(e));
  const Rect dot = inset(b, 4);
  DRW_PAINT_OVAL(g, &dot);
}

void _QXGUI_BUT_ICON_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  QXGUI_ICON_SET *set = icon_set(e);
  // The frame needs no images, so a framed button still shows its outline when its set could not
  // be allocated.
  if (style_of(e)) icon_frame(g, e, colour, state_of(e), true);
  if (!set) return;
  const bool on = is_enabled(e);
  int i = icon_entry(e->value, on);
  if (i < 0) return;
  bool dim = false;
  if (!set->icon[i]) {
    // An empty entry of a disabled button first falls back to the normal disabled icon. If that is
    // missing too, entry 0 is drawn and then dimmed. An enabled button goes straight to entry 0:
    // one that is on without an "on" icon looks normal.
    if (!on && set->icon[1]) {
      i = 1;
    } else {
      dim = !on;  // entry 0 stands in for a disabled image
      i = 0;
    }
  }
  CIconHandle icon = set->icon[i];
  if (!icon) return;
  s16 w = 0, h = 0;
  GET_ICON_SIZE(icon, &w, &h);
  const Rect r = centred(e->bounds, w, h);
  DRW_DRAW_CICON(g, r, icon);
  if (dim) QX_VIEW_APPEARANCE_DIM_RECT_EXT(view_of(e), &r, g);
}

void _QXGUI_BUT_JVQ_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  QXGUI_ICON_SET *set = icon_set(e);
  // The offscreen, when there is one, brings its own background, so the frame is told not to paint
  // the inside first, which would show as a flicker.
  const bool composite = has_composite(set);
  if (style_of(e))
    icon_frame(g, e, colour, is_flat(e) ? state_of(e) : s16(kQX_APPEAR_STATE_ENABLED), !composite);
  if (!set) return;
  const int entry = branded_entry(set, e->value);
  Rect dimmed{};
  if (composite)
    branded_composite(g, e, set, entry);
  else
    dimmed = branded_direct(g, e, set, entry);
  // The title goes on top of the image, so it has to be drawn after it.
  if (e->title[0]) {
    QXGUI_ELEM_SETCOLOR(e, colour);
    _QXGUI_BUT_NORMAL_DRAW_TEXT(g, e);
  }
  // The dimming comes last and so also covers the part of the title that lies over the image. The
  // offscreen way has already darkened its image and needs none.
  if (!is_enabled(e) && !composite) QX_VIEW_APPEARANCE_DIM_RECT_EXT(view_of(e), &dimmed, g);
}

void _QXGUI_ITM_PICTURE_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  if (style_of(e)) {
    frame(g, e, e->bounds, 1, false, colour, state_of(e));
    frame(g, e, inset(e->bounds, 1), 1, true, colour, state_of(e));
  }
  // For this kind hookData is the picture handle itself and not an icon set, so the icon set
  // helpers must not be used on it.
  if (e->hookData) DRW_DRAW_PICTURE(g, e->bounds, static_cast<PicHandle>(e->hookData));
}

void _QXGUI_ITM_LABEL_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  if (!e->title[0]) return;
  const SavedFont own(g);
  const Rect &b = e->bounds;
  applied_font(g, 1, bold);
  if (colour && style_of(e) && g->depth >= 16)
    DRW_GRADIENT_RECT(g, &e->eraseRect, &applied(9), 50, 73, kQX_DRW_GRADIENT_LEFT_RIGHT);
  // The baseline is the bottom edge of the bounds, which is why group_resize makes a label one
  // font size high and lets its erase area reach lower.
  etched_title(g, e, colour, b.left, b.bottom);
  own.restore(g);
}

void _QXGUI_ITM_GROUP_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  const SavedFont own(g);
  // The title is drawn before the lines because its width decides where the top line resumes: with
  // a title 50 pixels wide it does so 58 pixels from the left. Without a title, end equals the
  // starting point and the line closes.
  const s16 w = group_title(g, e, colour);
  const s16 end = s16(e->title[0] ? e->bounds.left + w + 8 : e->bounds.left + 4);
  if (e->kind == kQX_ELEM_KIND_SEPARATOR)
    separator_lines(g, e, colour, end);
  else
    group_box_lines(g, e, colour, end);
  if (e->title[0]) own.restore(g);
}

void _QXGUI_ITM_SEPERATOR_DRAW_DO(QX_GDI *g, QX_ELEMENT *e, u8 colour) { _QXGUI_ITM_GROUP_DRAW_DO(g, e, colour); }

void _QXGUI_ITM_PROGBAR_DRAW_ALL(QX_GDI *g, QX_ELEMENT *e, u8 colour) {
  // The frame lies outside the bounds and belongs to the full drawing alone; a change of value
  // repaints just the inside.
  frame(g, e, e->bounds, 1, false, colour, state_of(e), true);
  progress_bar(g, e, colour, kQX_APPEAR_PEN_DARK);
}

void _QXGUI_ITM_PROGBAR_DRAW_VAL(QX_GDI *g, QX_ELEMENT *e, u8 colour) { progress_bar(g, e, colour, kQX_APPEAR_PEN_BAR); }

// ---- element hooks -----------------------------------------------------------------------------

s32 QXGUI_BUT_NORMAL(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  if (!e) return 0;
  const s32 common = button_common(e, message, value, ptr, data);
  if (common >= 0) return common;
  switch (message) {
    case kQX_ELEM_MSG_DRAW: _QXGUI_BUT_DRAW(e, _QXGUI_BUT_NORMAL_DRAW_DO); return 0;
    case kQX_ELEM_MSG_KEY: return space_key(e, value);
    case kQX_ELEM_MSG_CREATE:
      e->fontFace = 0;
      // Name 1 and size 1, counted from 0, are the applied font 2 that an unmarked button title is
      // drawn in.
      STR_COPY_MAX(e->fontName, QX_CORE_FONT_NAME(1), 63);
      e->fontSize = u16(ap.fontSizes[1]);
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED: standard_rects(e); return 0;
    default: return 0;
  }
}

s32 QXGUI_BUT_CHECK(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  if (!e) return 0;
  const s32 common = button_common(e, message, value, ptr, data);
  if (common >= 0) return common;
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
      _QXGUI_BUT_DRAW(e, value == 0 ? _QXGUI_BUT_CHECK_DRAW_ALL : _QXGUI_BUT_CHECK_DRAW_VAL);
      return 0;
    case kQX_ELEM_MSG_KEY: return space_key(e, value);
    case kQX_ELEM_MSG_CREATE:
      // A flat radio button is turned into the classic variant once, here; making it flat later
      // does not change its variant.
      if (e->kind == kQX_ELEM_KIND_RADIO_BUTTON && is_flat(e)) e->variant = 2;
      return 0;
    case kQX_ELEM_MSG_IDLE:
      if ((e->flags & kQX_ELEM_FLAG_VISIBLE) && (e->flags & kQX_ELEM_FLAG_BLINK)) blink(e, _QXGUI_BUT_CHECK_BLINK_DO);
      return 0;
    case kQX_ELEM_MSG_TITLE_CHANGED:
    case kQX_ELEM_MSG_RECT_CHANGED: check_resize(e); return 0;
    case kQX_ELEM_MSG_SET_PROPERTY: return value == kQX_ELEM_PROP_MULTILINE ? check_multiline(e, ptr) : 0;
    default: return 0;
  }
}

s32 QXGUI_BUT_RADIO(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  // Both kinds share one hook, and the drawing code tells them apart by e->kind.
  return QXGUI_BUT_CHECK(e, message, value, ptr, data);
}

namespace {
// Icon and branded buttons differ only in how they draw and load their image set.
s32 image_button(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data, QXGUI_DRAW_PROC draw,
                 s32 (*create)(QX_ELEMENT *)) {
  if (!e) return 0;
  const s32 common = button_common(e, message, value, ptr, data);
  if (common >= 0) return common;
  switch (message) {
    case kQX_ELEM_MSG_DRAW: _QXGUI_BUT_DRAW(e, draw); return 0;
    // The answer of create is passed on: 0 for success, non-zero when the image set could not be
    // set up.
    case kQX_ELEM_MSG_CREATE: return create(e);
    case kQX_ELEM_MSG_DISPOSE: free_icon_set(e); return 0;
    case kQX_ELEM_MSG_IDLE:
      if (e->flags & kQX_ELEM_FLAG_BLINK) blink(e, draw);
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED: standard_rects(e); return 0;
    default: return 0;
  }
}
}  // namespace

s32 QXGUI_BUT_ICON(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  return image_button(e, message, value, ptr, data, _QXGUI_BUT_ICON_DRAW_DO, icon_create);
}

s32 QXGUI_BUT_JVQ(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  return image_button(e, message, value, ptr, data, _QXGUI_BUT_JVQ_DRAW_DO, branded_create);
}

s32 QXGUI_ITM_PICTURE(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *) {
  if (!e) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW: _QXGUI_BUT_DRAW(e, _QXGUI_ITM_PICTURE_DRAW_DO); return 0;
    // A press counts as a click at once, without following the pointer or showing a pressed look.
    case kQX_ELEM_MSG_TRACK: return 1;
    case kQX_ELEM_MSG_HIT_TEST: return in_bounds(e, ptr);
    case kQX_ELEM_MSG_CREATE:
      e->hookData = GETPICTURE(s16(e->linkedIndex));
      // A picture that cannot be loaded makes the creation fail, in contrast to an icon button,
      // which is created with an empty entry.
      return e->hookData ? 0 : 1;
    case kQX_ELEM_MSG_DISPOSE: {
      auto pic = static_cast<PicHandle>(e->hookData);
      DISPOSEPICTURE(pic);
      e->hookData = nullptr;
      return 0;
    }
    case kQX_ELEM_MSG_ENABLE:
      // The flag has the opposite sense of the message: a non-zero value clears it and lets the
      // picture be clicked, zero sets it.
      e->flags = value ? e->flags & ~kQX_ELEM_FLAG_NOT_CLICKABLE : e->flags | kQX_ELEM_FLAG_NOT_CLICKABLE;
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED: standard_rects(e); return 0;
    default: return 0;
  }
}

s32 QXGUI_ITM_GROUP(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *) {
  if (!e) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
      switch (e->kind) {
        case kQX_ELEM_KIND_LABEL: _QXGUI_BUT_DRAW(e, _QXGUI_ITM_LABEL_DRAW_DO); break;
        case kQX_ELEM_KIND_PROGRESS_BAR:
          // Part 0 also draws the frame; group_set_value asks for part 1, so a running bar does
          // not redraw its frame at each step.
          _QXGUI_BUT_DRAW(e, value == 0 ? _QXGUI_ITM_PROGBAR_DRAW_ALL : _QXGUI_ITM_PROGBAR_DRAW_VAL);
          break;
        case kQX_ELEM_KIND_SEPARATOR: _QXGUI_BUT_DRAW(e, _QXGUI_ITM_SEPERATOR_DRAW_DO); break;
        default: _QXGUI_BUT_DRAW(e, _QXGUI_ITM_GROUP_DRAW_DO);
      }
      return 0;
    case kQX_ELEM_MSG_ERASE: return e->kind == kQX_ELEM_KIND_GROUP_BOX ? group_erase(e) : 0;
    case kQX_ELEM_MSG_CREATE:
      e->customColor = RGBColor{0, 0, 0};
      e->flags |= kQX_ELEM_FLAG_NOT_CLICKABLE;
      // A group box no more than 2 pixels high has no room for a box and becomes a separator. This
      // happens before the kind is used for drawing or sizing, and it is not undone if the element
      // grows later.
      if (e->kind == kQX_ELEM_KIND_GROUP_BOX && e->bounds.bottom - e->bounds.top <= 2) e->kind = kQX_ELEM_KIND_SEPARATOR;
      return 0;
    case kQX_ELEM_MSG_SET_VALUE: return group_set_value(e, value, ptr);
    case kQX_ELEM_MSG_GET_VALUE:
      // Only the colour can be read through this message; for a number the answer is 0, which
      // leaves it to the caller.
      if (value != kQX_VALTYPE_RGB || !ptr) return 0;
      *static_cast<RGBColor *>(ptr) = e->color;
      return 1;
    case kQX_ELEM_MSG_TITLE_CHANGED:
    case kQX_ELEM_MSG_RECT_CHANGED: group_resize(e); return 0;
    default: return 0;
  }
}

// ---- kinds -------------------------------------------------------------------------------------

namespace {
struct KindHook {
  u16 kind;
  QX_ELEMENT_HOOK hook;
  // The value is registered for the hook and not for the kind, so rows that name the same hook
  // must carry the same flags.
  u32 idleFlags;  // the flags without which the hook's idle message does nothing
};
// A kind missing from this table gets no built-in hook. A new kind needs a row here, and its
// idleFlags must match the tests in its hook's idle message, or the window could skip messages the
// hook needs.
constexpr KindHook kKindHooks[] = {
    {.kind = kQX_ELEM_KIND_PUSH_BUTTON, .hook = QXGUI_BUT_NORMAL, .idleFlags = 0},
    {.kind = kQX_ELEM_KIND_CHECK_BOX, .hook = QXGUI_BUT_CHECK, .idleFlags = kQX_ELEM_FLAG_BLINK},
    {.kind = kQX_ELEM_KIND_RADIO_BUTTON, .hook = QXGUI_BUT_RADIO, .idleFlags = kQX_ELEM_FLAG_BLINK},
    {.kind = kQX_ELEM_KIND_PICTURE, .hook = QXGUI_ITM_PICTURE, .idleFlags = 0},
    {.kind = kQX_ELEM_KIND_ICON_BUTTON, .hook = QXGUI_BUT_ICON, .idleFlags = kQX_ELEM_FLAG_BLINK},
    {.kind = kQX_ELEM_KIND_LABEL, .hook = QXGUI_ITM_GROUP, .idleFlags = 0},
    {.kind = kQX_ELEM_KIND_PROGRESS_BAR, .hook = QXGUI_ITM_GROUP, .idleFlags = 0},
    {.kind = kQX_ELEM_KIND_SEPARATOR, .hook = QXGUI_ITM_GROUP, .idleFlags = 0},
    {.kind = kQX_ELEM_KIND_GROUP_BOX, .hook = QXGUI_ITM_GROUP, .idleFlags = 0},
    {.kind = kQX_ELEM_KIND_JVQ_BUTTON, .hook = QXGUI_BUT_JVQ, .idleFlags = kQX_ELEM_FLAG_BLINK},
    {.kind = kQX_ELEM_KIND_GRADIENT_BUTTON, .hook = QXGUI_BUT_NORMAL, .idleFlags = 0},
};
}  // namespace

QX_ELEMENT_HOOK _QXGUI_KIND_HOOK(u16 kind) {
  for (const KindHook &k : kKindHooks)
    if (k.kind == kind) return k.hook;
  // Null tells the caller that the framework does not draw this kind itself.
  return nullptr;
}

void _QXGUI_INIT() {
  for (const KindHook &k : kKindHooks) {
    _QX_ELEMENT_SET_KIND_HOOK(k.kind, k.hook);
    QX_WIND_SET_IDLE_FLAGS(k.hook, k.idleFlags);
  }
}
