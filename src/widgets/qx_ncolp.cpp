// Colour picker: layout, drawing, the three fields, clicks, the clipboard and drops.
#include "qx_ncolp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_drag.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_mem.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_widget_hook.h"
#include "qx_wind.h"

namespace {

constexpr s16 kSwatchWidth = 40;
constexpr s16 kFieldGap = 12, kFieldWidth = 30, kTitleReach = 52;
constexpr u16 kFieldFlags = 0x1;
constexpr double kFieldStep = 100.0;
enum : s16 { kPromptString = 1, kRedTitle = 2, kGreenTitle = 3, kBlueTitle = 4 };

QX_WINDOW *window_of(const N_COLORPICKER *p) { return p->element ? p->element->window : nullptr; }
bool enabled(const QX_ELEMENT *e) { return e->flags & kQX_ELEM_FLAG_ENABLED; }

// k runs over 0, 1, 2 for red, green, blue, the same order as colour[]. It is not checked, here or
// in field().
u16 field_index(const N_COLORPICKER *p, int k) {
  const u16 ix[3] = {p->redIndex, p->greenIndex, p->blueIndex};
  return ix[k];
}
N_TEXTFIELD *field(N_COLORPICKER *p, int k) {
  N_TEXTFIELD *f[3] = {&p->red, &p->green, &p->blue};
  return f[k];
}
// Null when the picker has no window or the window has no such element, so callers test the result
// before using it.
QX_ELEMENT *field_element(const N_COLORPICKER *p, int k) {
  QX_WINDOW *w = window_of(p);
  return w ? QX_ELEMENT_FIND_BY_INDEX(w->elements, field_index(p, k)) : nullptr;
}

// Sets or clears one element flag on the three fields.
void flag_fields(N_COLORPICKER *p, u32 flag, bool on) {
  for (int k = 0; k < 3; ++k)
    if (QX_ELEMENT *f = field_element(p, k)) {
      if (on)
        f->flags |= flag;
      else
        f->flags &= ~flag;
    }
}

void lock_fields(N_COLORPICKER *p, bool on) { flag_fields(p, kQX_ELEM_FLAG_LOCKED, on); }

// The picker changes its own fields between these: the window's setters reach them, and the
// fields' changes do not feed back into the colour.
template <typename F>
void with_fields_open(N_COLORPICKER *p, F &&change) {
  p->valid = 0;
  lock_fields(p, false);
  change();
  lock_fields(p, true);
  p->valid = 1;
}

// The widest value a field shows, and how wide the fields may reach beside the swatch: the
// appearance editor sets its pickers 120 pixels apart.
constexpr u8 kWidestValue[] = {5, '6', '5', '5', '3', '5'};
// With pickers 120 pixels apart, a width of 108 leaves 12 pixels between neighbours.
constexpr s16 kPickerWidth = 108, kSwatchMinimum = 16, kTitleGap = 2;

// Measures in the red field's font, so that field must be initialised first. Eight pixels are
// added and kFieldWidth is the floor: a text 36 wide gives 44, one 20 wide gives 30. Without a
// view there is nothing to measure with and the floor is returned.
s16 value_width(N_COLORPICKER *p) {
  QX_WINDOW *window = window_of(p);
  QX_VIEW *view = window ? window->view : nullptr;
  if (!view) return kFieldWidth;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  GDI_SET_TEXT_SPECS(&view->gdi, p->red.style.fontName, 0, p->red.style.size);
  const s16 w = GDI_GET_TEXT_WIDTH(&view->gdi, kWidestValue);
  GDI_LEAVE(&view->gdi, &save);
  return std::max<s16>(kFieldWidth, s16(w + 8));
}

// The three fields' rows, from `left` and that wide.
void place_fields(N_COLORPICKER *p, s16 left, s16 width, bool redraw) {
  const Rect &b = p->element->bounds;
  const s16 h = s16(ap.fontSizes[0] + 6);
  for (int k = 0; k < 3; ++k) {
    const Rect row{s16(b.top + k * (h + 2)), left, s16(b.top + k * (h + 2) + h), s16(left + width)};
    QX_ELEMENT_SETPOS_EXTENDED(p->element->window, s16(field_index(p, k)), &row, redraw ? 1 : 0);
  }
}

// The fields stand right of the swatch with their titles before them; the swatch gives up
// width when titles, values and step arrows need more room than the picker has.
void lay_out(N_COLORPICKER *p, bool redraw) {
  QX_ELEMENT *e = p->element;
  const s16 s = ap.fontSizes[0], h = s16(s + 6);
  Rect &b = e->bounds;
  b.bottom = s16(b.top + 3 * h + 2);
  const s16 width = value_width(p);
  place_fields(p, s16(b.left + kSwatchWidth + kFieldGap), width, false);
  s16 title = 0, arrows = 0;
  for (int k = 0; k < 3; ++k)
    if (const QX_ELEMENT *f = field_element(p, k)) {
      // The widest title and arrows of the three count, so that the fields line up in one column.
      title = std::max<s16>(title, s16(f->bounds.left - f->eraseRect.left));
      arrows = std::max<s16>(arrows, s16(f->eraseRect.right - f->bounds.right));
    }
  // Titles of 14, values of 44 and arrows of 12 leave 108 - 2 - 14 - 44 - 12 = 36 for the swatch.
  // If only 4 were left, the swatch would stay at 16 and the picker would grow past its 108
  // pixels.
  const s16 swatch = std::clamp<s16>(s16(kPickerWidth - kTitleGap - title - width - arrows), kSwatchMinimum, kSwatchWidth);
  b.right = s16(b.left + swatch);
  place_fields(p, s16(b.right + kTitleGap + title), width, redraw);
  e->focusRect = Rect{s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)};
  e->eraseRect = e->focusRect;
  // The title is drawn above the swatch and may be wider than it, so the area to erase grows
  // upwards and to the right to take it in.
  if (e->title[0]) {
    e->eraseRect.top = s16(e->eraseRect.top - (s + 4));
    e->eraseRect.right = s16(b.left + kSwatchWidth + kTitleReach);
  }
}

// Call it inside with_fields_open(). Otherwise the first field set would make the handler read all
// three and mix the new red with the old green and blue.
void set_fields(N_COLORPICKER *p, const u16 rgb[3]) {
  for (int k = 0; k < 3; ++k) N_TN_SETVAL(field(p, k), double(rgb[k]));
}

// Drawing callback for QX_VIEW_MULTI_MONITOR_DRAW, which passes the picker through as data and
// supplies the colour value for the appearance calls.
void draw_frame_and_title(QX_VIEW *view, u8 colour, s16, void *data) {
  auto *p = static_cast<N_COLORPICKER *>(data);
  QX_ELEMENT *e = p->element;
  QX_GDI *g = &view->gdi;
  const s16 state = enabled(e) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED;
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &e->bounds, 1, 0, 1, colour, state, g);
  if (!e->title[0]) return;
  GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(0), 0, ap.fontSizes[0]);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT2, colour, state, g);
  DRW_MOVETO(g, e->bounds.left, s16(e->bounds.top - 4));
  DRW_STRING(g, e->title);
}

// N_QX_SETVAL changes the colour without telling anyone, so paths that start from a user's action
// call this after it.
void report_user_change(N_COLORPICKER *p) { QX_ELEMENT_DISPATCH_VALCHANGED(p->element, 1); }

// Six bytes make a colour; anything else is refused with a note of where it came from.
bool take_colour(const void *data, u32 size, u16 rgb[3], ConstStringPtr where) {
  if (N_QX_COLOR_DECODE(data, size, rgb)) return true;
  QX_CORE_ERROR(QXP("Colour of the wrong size refused"), s32(size), where);
  return false;
}

void copy_to_clipboard(const N_COLORPICKER *p) {
  u8 bytes[kN_QX_COLOR_SIZE];
  N_QX_COLOR_ENCODE(p->colour, bytes);
  QX_CLIP_CLEAR();
  QX_CLIP_SET(bytes, sizeof bytes, kQX_FLAVOR_RGB_CLIPBOARD);
}

// A colour is taken only from six bytes; only a colour taken is a change.
void paste_from_clipboard(N_COLORPICKER *p) {
  u32 size = 0;
  void *data = QX_CLIP_GET(&size, kQX_FLAVOR_RGB_CLIPBOARD);
  u16 rgb[3];
  // The colour is copied into rgb here, so the clipboard's block can be released before the colour
  // is used. It is released whether or not it was accepted.
  const bool taken = data && take_colour(data, size, rgb, QXP("N_QX_HANDLE"));
  if (data) MEM_DISPOSE_PTR(&data);
  if (!taken) return;
  N_QX_SETVAL(p, rgb);
  report_user_change(p);
}

// Offers the colour both as six bytes and as text. The items point at this function's own buffers,
// which are valid only until it returns.
void drag_colour(N_COLORPICKER *p, s16 index) {
  u8 bytes[kN_QX_COLOR_SIZE];
  N_QX_COLOR_ENCODE(p->colour, bytes);
  Str255 text;
  N_QX_COLOR_TEXT(p->colour, text);
  QX_DRAG_FLAVOR items[2]{};
  items[0].flavor = kQX_FLAVOR_RGB;
  items[0].data = bytes;
  items[0].size = sizeof bytes;
  items[1].flavor = kQX_FLAVOR_TEXT;
  // The text goes out without its length byte, which serves as the size instead.
  items[1].data = text + 1;
  items[1].size = text[0];
  QX_DRAG(window_of(p), index, items, 2, nullptr, nullptr, 0);
}

void ask_colour(N_COLORPICKER *p) {
  RGBColor c{p->colour[0], p->colour[1], p->colour[2]};
  // A dialog that returns false leaves the colour as it was and reports no change.
  if (!QX_STDDLG_ASK_COLOR(&c, nullptr)) return;
  const u16 rgb[3] = {c.red, c.green, c.blue};
  N_QX_SETVAL(p, rgb);
  report_user_change(p);
}

// The picker is detached first, so that messages or field changes arriving during the teardown
// find no element and return.
void dispose(N_COLORPICKER *p, QX_ELEMENT *e) {
  p->element = nullptr;
  QX_WINDOW *w = e->window;
  const u16 ix[3] = {p->redIndex, p->greenIndex, p->blueIndex};
  for (u16 i : ix)
    if (QX_ELEMENT *f = w ? QX_ELEMENT_FIND_BY_INDEX(w->elements, i) : nullptr) {
      // The fields were locked by the picker and are unlocked before they are given up.
      f->flags &= ~u32(kQX_ELEM_FLAG_LOCKED);
      QX_ELEMENT_UNUSE(f);
    }
  if (w) QX_DRAG_REMOVE_ELEMENT_FLAVOR(w, s16(e->index), kQX_FLAVOR_RGB);
  // The pen is the picker's own clone from N_QX_INIT, so it is disposed of here.
  if (p->swatchPen) QX_PEN_DISPOSE(p->swatchPen);
  p->swatchPen = nullptr;
  // Must stay last, since the picker may not be used after it.
  free_owned_widget(e, p);
}

}  // namespace

// Red, green and blue follow each other, low byte first: a red of 0x1234 is stored as 34 12.
// N_QX_COLOR_DECODE reads the same order back.
void N_QX_COLOR_ENCODE(const u16 rgb[3], u8 out[kN_QX_COLOR_SIZE]) {
  for (int k = 0; k < 3; ++k) bytes::put_u16_le(out + 2 * k, rgb[k]);
}

// On a null pointer or any size but the exact one, rgb is left untouched, so callers must check
// the result.
bool N_QX_COLOR_DECODE(const void *data, u32 size, u16 rgb[3]) {
  if (!data || size != kN_QX_COLOR_SIZE) return false;
  const auto *in = static_cast<const u8 *>(data);
  for (int k = 0; k < 3; ++k) rgb[k] = bytes::get_u16_le(in + 2 * k);
  return true;
}

// The longest result, "R=65535,G=65535,B=65535", has 23 characters and fits the buffer.
void N_QX_COLOR_TEXT(const u16 rgb[3], Str255 out) {
  char text[64];
  std::snprintf(text, sizeof text, "R=%u,G=%u,B=%u", unsigned(rgb[0]), unsigned(rgb[1]), unsigned(rgb[2]));
  STR_C2P(text, out);
}

// The order matters: bind the element, set up the fields, clone the pen, lay out, and only then
// copy the visibility and mark the picker valid.
N_COLORPICKER *N_QX_INIT(N_COLORPICKER *picker, QX_WINDOW *window, ConstStringPtr title, u16 index, u16 redIndex,
                         u16 greenIndex, u16 blueIndex, u8 spare) {
  picker = bind_widget(window, index, picker, kQX_ELEM_KIND_COLOR_PICKER, _N_QX_ELEMENT_HOOK);
  if (!picker) return nullptr;
  QX_ELEMENT *e = picker->element;
  STR_COPY_MAX(e->title, title ? title : QXP("").b, 255);
  QX_DRAG_ADD_ELEMENT_FLAVOR(window, s16(index), kQX_FLAVOR_RGB);
  picker->spare = spare;
  picker->redIndex = redIndex;
  picker->greenIndex = greenIndex;
  picker->blueIndex = blueIndex;
  picker->colour[0] = picker->colour[1] = picker->colour[2] = 0;
  // Keeps the handler from taking a colour out of fields that are still being set up.
  picker->valid = 0;
  const s16 titles[3] = {kRedTitle, kGreenTitle, kBlueTitle};
  for (int k = 0; k < 3; ++k) {
    const s16 i = s16(field_index(picker, k));
    // Hidden during the setup; the fields get the picker's own visibility once they have been laid
    // out.
    QX_ELEMENT_SETVIS(window, i, 0);
    if (!QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(i))) continue;
    N_TEXTFIELD *f = field(picker, k);
    Str255 t;
    GET_IND_STRING(t, kN_QX_STRINGS, titles[k]);
    // The limits 0 and 65535 match the 16-bit parts of the colour, so the handler's conversion
    // loses nothing but a fraction.
    N_TN_INIT(f, window, i, t, kN_TN_TYPE_INT, kFieldFlags, nullptr, _N_QX_HANDLE_PROC, 0, 0.0, 65535.0);
    // The picker goes along as the procedure's data, which is how _N_QX_HANDLE_PROC finds its way
    // back from a field.
    N_TN_SETDRAWPROC(f, _N_QX_HANDLE_PROC, picker);
    f->step = kFieldStep;
  }
  // Cloned because each drawing of the swatch recolours the pen, which must not happen to the
  // shared standard one.
  picker->swatchPen = QX_PEN_CLONE(QX_PEN_GET_STD(0), nullptr);
  // Lays the picker out by sending it the message directly. The value 0 means no redraw, and the
  // fields must exist by now because the layout measures them.
  _N_QX_ELEMENT_HOOK(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr, picker);
  const bool shown = e->flags & kQX_ELEM_FLAG_VISIBLE;
  flag_fields(picker, kQX_ELEM_FLAG_VISIBLE, shown);
  lock_fields(picker, true);
  picker->valid = 1;
  return picker;
}

// The hook only reads through the pointer for this message, which is why the const can be cast
// away.
s32 N_QX_SETVAL(N_COLORPICKER *picker, const u16 rgb[3]) {
  if (!picker || !picker->element || !rgb) return 0;
  return _N_QX_ELEMENT_HOOK(picker->element, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_RGB, const_cast<u16 *>(rgb),
                            picker);
}

// Returns whether the data was accepted. No change is reported from here, so the caller has to act
// on the result.
bool N_QX_DROP(N_COLORPICKER *picker, const void *data, u32 size) {
  u16 rgb[3];
  if (!picker || !picker->element || !take_colour(data, size, rgb, QXP("N_QX_DROP"))) return false;
  N_QX_SETVAL(picker, rgb);
  return true;
}

// The order decides what a click means: a field's own hit first, then copy, paste and drag, and
// the colour dialog only when none of these applied.
void N_QX_HANDLE(N_COLORPICKER *picker, s16 index) {
  if (!picker || !picker->element) return;
  for (int k = 0; k < 3; ++k)
    if (index == s16(field_index(picker, k))) {
      N_TN_HANDLE(field(picker, k));
      return;
    }
  if (TEST_KEYMODIFIER(0)) {
    copy_to_clipboard(picker);
    return;
  }
  if (TEST_KEYMODIFIER(1)) {
    paste_from_clipboard(picker);
    return;
  }
  if (QX_DRAG_TEST_DRAG_START(window_of(picker), s16(picker->element->index))) {
    drag_colour(picker, s16(picker->element->index));
    return;
  }
  ask_colour(picker);
}

// Called for a change in any one field, but reads all three, so the colour matches what the fields
// hold. While valid is not 1 the change comes from the picker itself and is ignored.
void _N_QX_HANDLE_PROC(N_TEXTFIELD *f) {
  auto *p = f ? static_cast<N_COLORPICKER *>(f->drawProcData) : nullptr;
  if (!p || !p->element || p->valid != 1) return;
  for (int k = 0; k < 3; ++k) p->colour[k] = u16(s64(field(p, k)->value));
  _N_QX_DRAW_COLOR(p);
}

void _N_QX_DRAW_COLOR(N_COLORPICKER *p) {
  if (!p || !p->element || !p->swatchPen) return;
  QX_ELEMENT *e = p->element;
  draw_shown_element(e, [p, e](QX_VIEW *view, QX_GDI *g) {
    QX_PEN_ATTR a{};
    a.mask = kQX_PEN_ATTR_COLOR;
    a.fore = RGBColor{p->colour[0], p->colour[1], p->colour[2]};
    // The pen takes the current colour at each drawing, so code that changes the colour need not
    // update the pen.
    QX_PEN_CHANGE(p->swatchPen, &a);
    QX_PEN_SELECT(p->swatchPen, g);
    DRW_PAINT_RECT(g, &e->bounds);
    if (!enabled(e)) QX_VIEW_APPEARANCE_DIM_RECT_EXT(view, &e->bounds, g);
  });
}

void _N_QX_DRAW(N_COLORPICKER *p) {
  if (!p || !p->element) return;
  // The swatch is painted before the frame, which would otherwise be covered along the edges they
  // share.
  _N_QX_DRAW_COLOR(p);
  QX_ELEMENT *e = p->element;
  draw_shown_element(e, [p, e](QX_VIEW *view, QX_GDI *) {
    QX_VIEW_MULTI_MONITOR_DRAW(view, e->eraseRect, draw_frame_and_title, p);
  });
}

s32 _N_QX_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  auto *p = static_cast<N_COLORPICKER *>(hookData);
  // A disposed picker has a null element and fails this test, so late messages do nothing.
  if (!element || !p || p->element != element) return 0;
  QX_WINDOW *w = element->window;
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
    case kQX_ELEM_MSG_TITLE_CHANGED:
      _N_QX_DRAW(p);
      return 0;
    case kQX_ELEM_MSG_HIT_TEST:
      // Only the swatch counts as a hit, not the title above it; the fields are elements of their
      // own.
      return ptr && DRW_PTINRECT(*static_cast<const Point *>(ptr), &element->bounds) ? 1 : 0;
    case kQX_ELEM_MSG_DISPOSE:
      dispose(p, element);
      return 0;
    case kQX_ELEM_MSG_ENABLE:
      with_fields_open(p, [&] {
        // The state comes from the element's flag and not from the message's value, so the flag
        // must be up to date before this message is sent.
        for (int k = 0; k < 3; ++k) QX_ELEMENT_SETSTATE(w, s16(field_index(p, k)), enabled(element) ? 1 : 0);
      });
      return 0;
    case kQX_ELEM_MSG_SHOW:
      with_fields_open(p, [&] {
        for (int k = 0; k < 3; ++k) QX_ELEMENT_SETVIS(w, s16(field_index(p, k)), value ? 1 : 0);
      });
      return 0;
    case kQX_ELEM_MSG_SET_VALUE: {
      if (value != kQX_VALTYPE_RGB || !ptr) return 0;
      u16 rgb[3];
      // Copied first, so the source may even be the picker's own colour array.
      std::memcpy(rgb, ptr, sizeof rgb);
      with_fields_open(p, [&] { set_fields(p, rgb); });
      // Stored explicitly, because the fields' handler is switched off while they are being set.
      std::memcpy(p->colour, rgb, sizeof rgb);
      _N_QX_DRAW_COLOR(p);
      return 0;
    }
    case kQX_ELEM_MSG_GET_VALUE:
      if (value == kQX_VALTYPE_RGB && ptr) std::memcpy(ptr, p->colour, sizeof p->colour);
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED:
      // A value other than zero asks for the fields to be redrawn at their final place.
      with_fields_open(p, [&] { lay_out(p, value != 0); });
      return 0;
    default:  // what every element answers alike (track, hit test, cursor)
      return _QX_ELEMENT_DUMMY_HOOK(element, message, value, ptr, hookData);
  }
}

void N_QX_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs) {
  if (!procs) return;
  procs->colorPickerClick = [](void *picker, s16 index) { N_QX_HANDLE(static_cast<N_COLORPICKER *>(picker), index); };
  procs->colorPickerDrop = [](void *picker, const void *data, u32 size) -> u8 {
    return N_QX_DROP(static_cast<N_COLORPICKER *>(picker), data, size) ? 1 : 0;
  };
  // The picker must not be null here; the two procedures above pass theirs to functions that test
  // for it.
  procs->colorPickerFields = [](void *picker, u16 out[3]) {
    const auto *p = static_cast<const N_COLORPICKER *>(picker);
    out[0] = p->redIndex;
    out[1] = p->greenIndex;
    out[2] = p->blueIndex;
  };
}
