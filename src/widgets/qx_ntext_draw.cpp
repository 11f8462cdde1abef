// Text fields: layout of the title, text, arrow and digit rectangles, drawing with the
// appearance colours, clicks (step arrows with auto-repeat, the choice menu, the caret and the
// timecode digits), the focus coming and going, and the scroll bar of a multi-line field.
#include <algorithm>

#include "qx_core.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_gui.h"
#include "qx_nslid.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_track.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// Applied colours of `ap` (colour n at index n - 1).
constexpr int kDISABLED_TEXT = 7;
constexpr int kFIELD_TEXT = 8;
constexpr int kFOCUSED_FIELD_BACKGROUND = 11;
constexpr int kFIELD_BACKGROUND = 12;
constexpr int kINACTIVE_BACKGROUND = 6;
const RGBColor &applied(int n) { return ap.colors[n - 1]; }

// A one-pixel rectangle far outside the view, so that the point test in N_TN_HANDLE fails for a
// field without arrows.
constexpr Rect kNO_ARROWS{-1000, -1000, -999, -999};
constexpr s16 kARROW_WIDTH = 11;
constexpr s16 kCOMBO_ARROW_ROOM = 15;
constexpr s16 kSTEP_ARROW_ROOM = 14;
// The down part lacks the topmost 6 pixels in turn, so the two parts overlap in the middle. With a
// height of 16 the up part covers 0 to 10 and the down part 6 to 16; N_TN_HANDLE tests the up part
// first, which gives it the shared pixels.
constexpr s16 kARROW_PART = 6;  // the up part lacks the arrow rectangle's lowest 6 pixels

bool enabled(const QX_ELEMENT *e) { return (e->flags & kQX_ELEM_FLAG_ENABLED) != 0; }
// Relies on the numeric order of the value types: a type numbered between integer and date gets
// step arrows.
bool stepped(u16 type) { return type >= kN_TN_TYPE_INT && type <= kN_TN_TYPE_DATE; }
bool is_time_type(u16 t) { return t == kN_TN_TYPE_SMPTE || t == kN_TN_TYPE_HMS; }
s16 pen_state(const QX_ELEMENT *e) { return enabled(e) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED; }

QX_VIEW *view_of(const N_TEXTFIELD *f) {
  return f->element && f->element->window ? f->element->window->view : nullptr;
}

bool page_hidden(const N_TEXTFIELD *f) { return (f->element->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN) != 0; }

bool may_draw(const N_TEXTFIELD *f) {
  QX_VIEW *view = view_of(f);
  if (!view) return false;
  // The override comes before the visibility tests, so a hidden field or one on a hidden page
  // still draws while it is on.
  if (GDI_IS_OVERIDE()) return true;
  return (f->element->flags & kQX_ELEM_FLAG_VISIBLE) && !page_hidden(f) && view->shown;
}

Point local_mouse(const N_TEXTFIELD *f) {
  Point p{};
  QX_VIEW_GET_LOCAL_MOUSE(view_of(f), &p, nullptr);
  return p;
}

// Width of a text in the given font, measured in the view's context.
s16 text_width(N_TEXTFIELD *f, ConstStringPtr font, s16 size, ConstStringPtr text) {
  QX_VIEW *view = view_of(f);
  // Without a view each text measures 0, and the digit boxes keep only their 2 and 3 pixels of
  // padding.
  if (!view) return 0;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  GDI_SET_TEXT_SPECS(&view->gdi, font, 0, size);
  const s16 w = GDI_GET_TEXT_WIDTH(&view->gdi, text);
  GDI_LEAVE(&view->gdi, &save);
  return w;
}

// Runs fn(view, colour) once per screen the rectangle meets, inside the view's context.
template <class F>
void per_screen(N_TEXTFIELD *f, const Rect &r, F fn) {
  // The view is not tested here: callers must have passed may_draw first.
  QX_VIEW *view = view_of(f);
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  // The lambda captures nothing, so it can turn into a plain function pointer. The real callable
  // travels through the data pointer as the address of a parameter, which is valid only until this
  // function returns.
  QX_VIEW_MULTI_MONITOR_DRAW(
      view, r, [](QX_VIEW *v, u8 colour, s16, void *data) { (*static_cast<F *>(data))(v, colour); }, &fn);
  GDI_LEAVE(&view->gdi, &save);
}

// ---- layout -------------------------------------------------------------------------------------

void layout_height(N_TEXTFIELD *f, Rect &b) {
  // One line of text takes the font size plus 4 pixels, so size 12 gives lines of 16.
  const s16 line = s16(f->style.size + 4);
  if (f->state & kN_TN_STATE_CELL_EDITOR) {
    // The text sits lower in its cell, and the box ends where the cell does: it never covers
    // the row below.
    b.left = s16(b.left + 1);
    // Held at the bottom edge, a cell lower than the shift yields an empty box instead of an
    // inverted one.
    b.top = s16(std::min<s32>(b.top + (is_time_type(f->type) ? 3 : 2), b.bottom));
  } else if (f->flags & kN_TN_FLAG_SINGLE_LINE) {
    b.bottom = s16(b.top + line);
  } else {
    // Rounds down to whole lines but never below one. With lines of 16, a height of 50 becomes 48,
    // while a height of 10 grows to 16.
    const s16 n = std::max<s16>(1, s16((b.bottom - b.top) / line));
    b.bottom = s16(b.top + line * n);
  }
}

void layout_digits(N_TEXTFIELD *f, Rect &b) {
  const s16 w0 = text_width(f, f->style.fontName, f->style.size, QXP("0"));
  const s16 wc = text_width(f, f->style.fontName, f->style.size, QXP(":"));
  s16 x = b.left;
  // Walks the eight digits from left to right and skips a colon's width before digits 2, 4 and 6.
  // With digits 7 wide, colons 4 wide and a left edge of 10, box 0 spans 10 to 19, box 1 spans 19
  // to 26 and box 2 starts at 30.
  for (int i = 0; i < 8; ++i) {
    if (i == 2 || i == 4 || i == 6) x = s16(x + wc);
    const s16 w = i == 0 ? s16(w0 + 2) : i == 7 ? s16(w0 + 3) : w0;
    f->digitBoxes[i] = Rect{b.top, x, b.bottom, s16(x + w)};
    x = s16(x + w);
  }
  // A field without frames ends where the frame digits would begin, one colon's width after the
  // seconds. All eight boxes are filled either way; in such a field the last two lie to the right
  // of the text.
  b.right = f->type == kN_TN_TYPE_SMPTE ? f->digitBoxes[7].right : f->digitBoxes[6].left;
}

void layout_title(N_TEXTFIELD *f) {
  const QX_ELEMENT *e = f->element;
  Rect &t = f->titleRect;
  t = f->textRect;
  if (e->title[0] == 0) {
    // A height of zero marks the missing title, and layout_erase tests for exactly that.
    t.bottom = t.top;
    return;
  }
  const s16 w = text_width(f, ap.fontNames[0], ap.fontSizes[0], e->title);
  if (f->flags & kN_TN_FLAG_TITLE_ABOVE) {
    t.bottom = s16(f->textRect.top - 2);
    t.top = s16(f->textRect.top - ap.fontSizes[0] - 4);
    t.right = s16(t.left + w);
  } else {
    // The title ends 3 pixels before the text: with the text at 100 and a title 40 wide it spans
    // 57 to 97. draw_all computes its pen position from the same distance, so the two must change
    // together.
    t.right = s16(f->textRect.left - 3);
    t.left = s16(t.right - w);
  }
}

void layout_erase(N_TEXTFIELD *f) {
  // Works on the rectangle that layout_arrows has already widened, and adds a margin of 2 pixels
  // because the frame is drawn outside the text rectangle.
  Rect &r = f->element->eraseRect;
  const Rect &t = f->titleRect;
  if (t.bottom == t.top) {
    DRW_INSETRECT(&r, -2, -2);
  } else if (f->flags & kN_TN_FLAG_TITLE_ABOVE) {
    r.top = t.top;
    // A title above may be wider than the field, so the wider of the two sets the right edge.
    r.right = std::max(r.right, t.right);
    r.right = s16(r.right + 2), r.left = s16(r.left - 2), r.bottom = s16(r.bottom + 2);
  } else {
    r.left = t.left;
    r.right = s16(r.right + 2), r.bottom = s16(r.bottom + 2), r.top = s16(r.top - 2);
  }
}

void layout_arrows(N_TEXTFIELD *f) {
  Rect &r = f->element->eraseRect;
  if (f->flags & kN_TN_FLAG_NO_ARROWS) {
    f->arrowRect = kNO_ARROWS;
    return;
  }
  if (f->type == kN_TN_TYPE_COMBO) r.right = s16(r.right + kCOMBO_ARROW_ROOM);
  else if (stepped(f->type)) r.right = s16(r.right + kSTEP_ARROW_ROOM);
  else return;
  // Copied while the rectangle still has the height of the text, so this must run before
  // layout_erase adds its margin. A step field whose text ends at 100 gets a right edge of 114 and
  // arrows from 103 to 114. Text and password fields have returned above with arrowRect untouched;
  // N_TN_HANDLE checks the type before it looks at the rectangle.
  f->arrowRect = r;
  f->arrowRect.left = s16(r.right - kARROW_WIDTH);
}

// ---- drawing --------------------------------------------------------------------------------------

void choose_colours(N_TEXTFIELD *f, u8 colour) {
  if (!colour || !f->area) return;
  const QX_ELEMENT *e = f->element;
  RGBColor back, text;
  // The pressed bit stands in for the focus, which N_TN_HANDLE takes away before a step arrow
  // acts. Without it the field would change to its unfocused colours while the arrow is held.
  if (QX_TEXTED_IS_FOCUSED(f->area) || (f->state & kN_TN_STATE_ARROW_PRESSED)) {
    back = applied((f->state & kN_TN_STATE_READ_ONLY) ? kFIELD_BACKGROUND : kFOCUSED_FIELD_BACKGROUND);
    // The text colour is the inverse of the background, so it follows whatever focused background
    // the appearance sets. A read-only field keeps the ordinary background even with the focus.
    text = back;
    GDI_RGB_INVERT(&text);
  } else {
    const u32 active = kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_IN_FOCUS_LIST;
    // Black counts as no colour of its own, so an element cannot ask for a black background this
    // way.
    const bool own = e->color.red || e->color.green || e->color.blue;
    back = own ? e->color : applied((e->flags & active) == active ? kFIELD_BACKGROUND : kINACTIVE_BACKGROUND);
    text = applied(enabled(e) ? kFIELD_TEXT : kDISABLED_TEXT);
  }
  f->area->backColor = back;
  f->area->textColor = text;
}

void draw_text_part(N_TEXTFIELD *f, QX_VIEW *view, u8 colour) {
  if (!f->area) return;
  choose_colours(f, colour);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT2, colour, kQX_APPEAR_STATE_ENABLED, nullptr);
  if (colour) {
    // choose_colours has just put the colour into the area; it is copied into the style and
    // applied to the whole text before the area draws. On a pass without colour the style stays as
    // the last colour pass left it.
    f->style.color = f->area->textColor;
    QX_TEXTED_SET_STYLE(f->area, 0, QX_TEXTED_COUNT_TEXT(f->area), f->style, 0xF | kQX_TEXTED_STYLE_NO_DRAW);
  }
  QX_TEXTED_DRAW(f->area);
}

void draw_step_arrow(N_TEXTFIELD *f, QX_VIEW *view, u8 colour, Rect r, bool up, bool active) {
  QX_GDI *g = &view->gdi;
  const s16 state = pen_state(f->element);
  // The shadow, one pixel down and to the right, goes first so that the arrow itself lies on top
  // of it.
  if (active && colour) {
    Rect shadow = r;
    DRW_OFFSETRECT(&shadow, 1, 1);
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_TEXT, colour, state, nullptr);
    DRW_DRAWARROW(g, shadow, up ? 1 : 0);
  }
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, active ? kQX_APPEAR_PEN_LIGHT : kQX_APPEAR_PEN_SHADOW, colour, state, nullptr);
  DRW_DRAWARROW(g, r, up ? 1 : 0);
}

void draw_arrows(N_TEXTFIELD *f, QX_VIEW *view, u8 colour) {
  if (f->type == kN_TN_TYPE_TEXT || f->type == kN_TN_TYPE_PASSWORD || view->gdi.drawLock) return;
  if (f->flags & kN_TN_FLAG_NO_ARROWS) return;
  if (f->type != kN_TN_TYPE_COMBO && !stepped(f->type)) return;
  const Rect a = f->arrowRect;
  // The old arrows are erased first, because an arrow that reaches its limit loses its shadow and
  // the previous one would otherwise remain.
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &a, nullptr);
  const QX_ELEMENT *e = f->element;
  if (f->type == kN_TN_TYPE_COMBO) {
    // The triangle is half as high as it is wide: an arrow rectangle 11 wide gives 10 by 5 pixels.
    const s16 h = s16((a.right - 1 - a.left) / 2);
    const Rect tri{s16(a.top + 4), s16(a.left + 1), s16(a.top + 4 + h), a.right};
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, enabled(e) ? kQX_APPEAR_PEN_LIGHT : kQX_APPEAR_PEN_TEXT, colour,
                                   kQX_APPEAR_STATE_ENABLED, nullptr);
    DRW_DRAWARROW(&view->gdi, tri, 0);
    if (colour) {
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &a, 1, 0, 1, colour, pen_state(e), nullptr);
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &a, 1, 1, 0, colour, pen_state(e), nullptr);
    }
    return;
  }
  const bool on = enabled(e);
  // The up arrow is dimmed at the maximum and the down arrow at the minimum, and both are dimmed
  // when the element is disabled.
  draw_step_arrow(f, view, colour, Rect{a.top, s16(a.left + 1), s16(a.top + 5), s16(a.right - 1)}, true,
                  on && !(f->state & kN_TN_STATE_AT_MAX));
  draw_step_arrow(f, view, colour, Rect{s16(a.bottom - 6), s16(a.left + 1), s16(a.bottom - 1), s16(a.right - 1)},
                  false, on && !(f->state & kN_TN_STATE_AT_MIN));
}

void draw_all(N_TEXTFIELD *f, QX_VIEW *view, u8 colour) {
  QX_ELEMENT *e = f->element;
  // While a step arrow is held only the text is redrawn, so the pressed frame from draw_pressed is
  // not painted over at each repeat.
  if (!(f->state & kN_TN_STATE_ARROW_PRESSED)) {
    if (!(f->flags & kN_TN_FLAG_NO_FRAME))
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &f->textRect, 1, 0, 1, colour, pen_state(e), nullptr);
    QXGUI_ELEM_SETCOLOR(e, colour);
    GDI_SET_TEXT_SPECS(&view->gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
    if (e->title[0]) {
      if (f->flags & kN_TN_FLAG_TITLE_ABOVE) {
        DRW_MOVETO(&view->gdi, f->textRect.left, s16(f->textRect.top - 4));
      } else {
        const s16 w = GDI_GET_TEXT_WIDTH(&view->gdi, e->title);
        DRW_MOVETO(&view->gdi, s16(f->textRect.left - w - 3), s16(f->textRect.top + f->style.size + 1));
      }
      DRW_STRING(&view->gdi, e->title);
    }
    draw_arrows(f, view, colour);
  }
  draw_text_part(f, view, colour);
}

void call_draw_proc(N_TEXTFIELD *f) {
  // Runs after the per-screen passes, so the caller's procedure is called once per draw and not
  // once per screen.
  if (!f->drawProc) return;
  QX_VIEW *view = view_of(f);
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  f->drawProc(f);
  GDI_LEAVE(&view->gdi, &save);
}

void draw_pressed(N_TEXTFIELD *f, const Rect &r, bool pressed) {
  if (!may_draw(f)) return;
  per_screen(f, r, [&](QX_VIEW *view, u8 colour) {
    if (pressed) {
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, &r, 1, 0, 1, colour, pen_state(f->element), nullptr);
    } else {
      // The erased area is one pixel larger on each side to take the pressed frame with it. This
      // wipes the arrow too; the full draw at the end of _N_TN_HANDLE_FOCUS paints it again.
      Rect grown = r;
      DRW_INSETRECT(&grown, -1, -1);
      QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &grown, nullptr);
    }
  });
}

// ---- clicks ---------------------------------------------------------------------------------------

bool still_here(N_TEXTFIELD *f, QX_ELEMENT *e, QX_WINDOW *w, u16 index) {
  // The order matters: the window is checked before its element list is searched, and the field is
  // read only once its element has been found at the old index.
  return QX_WIND_EXISTS(w) && QX_ELEMENT_FIND_BY_INDEX(w->elements, index) == e && f->element == e;
}

void hold_step(N_TEXTFIELD *f, Rect part, bool up) {
  // Element, window and index are copied up front, because a step or a yield can run code that
  // removes them, and still_here needs the old values to compare with.
  QX_ELEMENT *e = f->element;
  QX_WINDOW *w = e->window;
  const u16 index = e->index;
  auto step = [&] { return up ? N_TN_INCREMENT(f) : N_TN_DECREMENT(f); };
  if (up) part.bottom = s16(part.bottom - 1);
  else part.top = s16(part.top + 1);
  // The first step acts at once. If it answers 0, the arrow is never shown pressed and the field
  // just takes the focus back.
  if (step()) {
    f->state |= kN_TN_STATE_ARROW_PRESSED;
    draw_pressed(f, part, true);
    _N_TN_DRAW(f);
    QX_TRACK button;
    // The first wait is 6 frames and each later one 1 frame, so a short click makes a single step
    // and a held button repeats quickly.
    button.wait_frames(6);
    while (still_here(f, e, w, index) && button.held() && step()) {
      QX_CORE_YIELD_TO_ALL();
      // The yield lets other code run, so the field is looked up again before it is drawn.
      if (!still_here(f, e, w, index)) return;
      _N_TN_DRAW(f);
      button.wait_frames(1);
    }
    if (!still_here(f, e, w, index)) return;
    draw_pressed(f, part, false);
    // Must be cleared before the focus returns, since draw_all leaves out the frame, title and
    // arrows while the bit is set.
    f->state &= u16(~kN_TN_STATE_ARROW_PRESSED);
  }
  _N_TN_HANDLE_FOCUS(f);
}

s16 combo_click(N_TEXTFIELD *f) {
  QX_ELEMENT *e = f->element;
  const N_TN_MENU_PROCS *m = N_TN_MENU();
  if (!e->menu || !m->count_items || m->count_items(e->menu) < 1 || !m->popup) return 0;
  _QX_ELEMENT_TELL_WINDOW(e, kQX_WIND_MSG_MENU_OPEN, 0, e->menu);
  Rect in = f->arrowRect;
  DRW_INSETRECT(&in, 1, 1);
  QX_VIEW *view = view_of(f);
  if (may_draw(f)) {
    QX_GDI_SAVE save;
    GDI_ENTER(&view->gdi, &save);
    QX_VIEW_SHADOWRECT(view, &in, 2, 0, 1);
    GDI_LEAVE(&view->gdi, &save);
  }
  // The point is given as vertical, then horizontal: the menu opens level with the arrow's top and
  // 2 pixels to its right.
  Point local{f->arrowRect.top, s16(f->arrowRect.right + 2)}, global{};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(view, &local, &global);
  const s16 item = m->popup(e->menu, global, 1, nullptr);
  if (item > 0) {
    // Stored before the window is told, so that its handler already finds the new item in the
    // element's value.
    e->value = u32(item);
    _QX_ELEMENT_TELL_WINDOW(e, kQX_WIND_MSG_MENU_ITEM, item, nullptr);
  }
  if (QX_WIND_EXISTS(e->window) && f->element == e && may_draw(f)) {
    per_screen(f, f->arrowRect, [&](QX_VIEW *v, u8 colour) {
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &f->arrowRect, 1, 0, 1, colour, pen_state(e), nullptr);
      QX_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &f->arrowRect, 1, 1, 0, colour, pen_state(e), nullptr);
    });
  }
  return item > 0 ? item : 0;
}

// The digit box under a point, or -1.
int digit_at(const N_TEXTFIELD *f, Point p) {
  for (int i = 0; i < 8; ++i)
    if (DRW_PTINRECT(p, &f->digitBoxes[i])) return i;
  // A point on a colon lies in no box and also ends here.
  return -1;
}

constexpr s16 kDraggedChars = 32;

// A field made as timecode, hex or time keeps its text to itself; one that became a time
// field later lets the user drag its text out, as it could before.
void drag_text_out(N_TEXTFIELD *f) {
  if (f->state & kN_TN_STATE_FIXED_FONT) return;
  QX_ELEMENT *e = f->element;
  if (!e || !QX_DRAG_TEST_DRAG_START(e->window, s16(e->index))) return;
  Str255 text{};
  N_TN_GETTEXTMAX(f, text, kDraggedChars);
  QX_DRAG_FLAVOR item{};
  item.flavor = kQX_FLAVOR_TEXT;
  item.data = text + 1;
  item.size = text[0];
  QX_DRAG(e->window, s16(e->index), &item, 1, nullptr, &f->textRect, kQX_DRAG_OUTLINE);
}

void later_click(N_TEXTFIELD *f) {
  const Point p = local_mouse(f);
  if (is_time_type(f->type)) {
    const int d = digit_at(f, p);
    // A click between digits leaves the cursor where it was, and the line below selects that digit
    // again.
    if (d >= 0) _N_TN_SET_DIGIT(f, u16(d));
    _N_TN_SELECT_DIGIT(f, _N_TN_DIGIT(f));
    drag_text_out(f);
  } else if (f->area) {
    Point click{};
    QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(view_of(f), &click);
    QX_TEXTED_CLICK(f->area, click);
  }
}

}  // namespace

// ---- layout and drawing ------------------------------------------------------------------------------

void _N_TN_CALCRECTS(N_TEXTFIELD *f) {
  if (!f || !f->element) return;
  QX_ELEMENT *e = f->element;
  Rect b = e->bounds;
  // The order of these steps is fixed: the digit boxes take their top and bottom from the height,
  // the title is placed from the finished text rectangle, and the arrows widen the erase rectangle
  // before its margin is added.
  layout_height(f, b);
  if (is_time_type(f->type)) layout_digits(f, b);
  else if (f->width) b.right = s16(b.left + f->width);
  // The adjusted box is written back, so the element itself takes the size of whole lines or of
  // the digits.
  e->bounds = b;
  f->textRect = e->eraseRect = b;
  layout_title(f);
  layout_arrows(f);
  layout_erase(f);
  if (f->area) {
    QX_GDI *gdi = view_of(f) ? &view_of(f)->gdi : nullptr;
    // Drawing is locked while the text area takes its new rectangle, so layout alone paints
    // nothing. The lock must be released again below.
    GDI_SET_DRAW_LOCK(gdi, 1);
    QX_TEXTED_SET_VIEW_RECT(f->area, &f->textRect);
    GDI_SET_DRAW_LOCK(gdi, 0);
  }
  if (QX_ELEMENT *bar = f->scrollBarIndex ? QX_ELEMENT_FIND_BY_INDEX(e->window->elements, f->scrollBarIndex) : nullptr) {
    // The bar is 18 pixels wide, starts 2 pixels right of the field and stands out by 1 at top and
    // bottom.
    const Rect r{s16(b.top - 1), s16(b.right + 2), s16(b.bottom + 1), s16(b.right + 20)};
    QX_ELEMENT_SETPOS_EXTENDED(e->window, s16(bar->index), &r, 0);
    _N_TN_UPDATE_SLIDER(f);
  }
}

void _N_TN_DRAW(N_TEXTFIELD *f) {
  if (!f || !f->element || !may_draw(f)) return;
  per_screen(f, f->element->eraseRect, [f](QX_VIEW *view, u8 colour) { draw_all(f, view, colour); });
  call_draw_proc(f);
  _N_TN_UPDATE_SLIDER(f);
}

// Repaints the text without the frame, title and arrows, for changes that touch nothing else, such
// as a cleared password.
void _N_TN_DRAW_UPDATE(N_TEXTFIELD *f) {
  if (!f || !f->element || !may_draw(f)) return;
  per_screen(f, f->element->eraseRect, [f](QX_VIEW *view, u8 colour) { draw_text_part(f, view, colour); });
  call_draw_proc(f);
  _N_TN_UPDATE_SLIDER(f);
}

void _N_TN_UPDATE_SLIDER(N_TEXTFIELD *f) {
  if (!f || !f->area || !f->element || !(f->flags & kN_TN_FLAG_SCROLLBAR) || !f->scrollBarIndex) return;
  QX_ELEMENT *bar = QX_ELEMENT_FIND_BY_INDEX(f->element->window->elements, f->scrollBarIndex);
  // The bar is found by its index, so its kind is checked before the widget is cast to a slider
  // below.
  if (!bar || !bar->widget || bar->kind != kQX_ELEM_KIND_SLIDER) return;
  u16 max = 0, pos = 0;
  QX_TEXTED_GET_SCROLL_MAX(f->area, nullptr, &max);
  QX_TEXTED_GET_SCROLL(f->area, nullptr, &pos);
  auto *s = static_cast<N_SLIDER *>(bar->widget);
  if (bar->maximum != max) N_SL_SETMAX(s, max);
  if (bar->value != pos) N_SL_SETVAL(s, pos);
}

// ---- clicks and focus ----------------------------------------------------------------------------------

s16 N_TN_HANDLE(N_TEXTFIELD *f) {
  if (!f || !f->element || !enabled(f->element)) return 0;
  if (page_hidden(f) && !GDI_IS_OVERIDE()) return 0;
  s16 result = 0;
  const Point p = local_mouse(f);
  if (QX_TRACK_PRESS_HELD() && f->type >= kN_TN_TYPE_COMBO && f->type <= kN_TN_TYPE_DATE && DRW_PTINRECT(p, &f->arrowRect)) {
    if (f->state & kN_TN_STATE_READ_ONLY) return 0;
    if (f->type == kN_TN_TYPE_COMBO) {
      result = combo_click(f);
    } else {
      Rect up = f->arrowRect, down = f->arrowRect;
      up.bottom = s16(up.bottom - kARROW_PART);
      down.top = s16(down.top + kARROW_PART);
      QX_ELEMENT *e = f->element;
      // Giving up the focus parses the typed text first, so the step starts from what the user
      // sees. That may report a change to the window, hence the test on the next line that the
      // field still has its element.
      _N_TN_HANDLE_DEFOCUS(f);
      if (f->element != e) return 0;
      if (DRW_PTINRECT(p, &up)) hold_step(f, up, true);
      else if (DRW_PTINRECT(p, &down)) hold_step(f, down, false);
      else _N_TN_HANDLE_FOCUS(f);
      return 0;
    }
    if (f->element) _N_TN_DRAW(f);
  } else if (f->state & kN_TN_STATE_CLICKED) {
    // Only a click after the first gets here. The first one has already set the selection in
    // _N_TN_HANDLE_FOCUS, which clears the clicked bit that is set below.
    later_click(f);
  }
  f->state |= kN_TN_STATE_CLICKED;
  return result;
}

void _N_TN_HANDLE_FOCUS(N_TEXTFIELD *f) {
  if (!f || !f->area || QX_TEXTED_IS_FOCUSED(f->area)) return;
  f->area->backColor = applied(kFOCUSED_FIELD_BACKGROUND);
  f->area->textColor = applied(kFIELD_TEXT);
  QX_TEXTED_FOCUS(f->area);
  // Cleared at the start, so that the bit tells at defocus whether the text changed during this
  // focus.
  f->state &= u16(~kN_TN_STATE_MODIFIED);
  const u32 n = QX_TEXTED_COUNT_TEXT(f->area);
  const bool multi = (f->state & kN_TN_STATE_MULTI_LINE) != 0;
  const Point p = local_mouse(f);
  if (QX_TRACK_PRESS_HELD() && DRW_PTINRECT(p, &f->textRect)) {
    if (is_time_type(f->type)) {
      const int d = digit_at(f, p);
      if (d >= 0) {
        _N_TN_SET_DIGIT(f, u16(d));
        _N_TN_SELECT_DIGIT(f, u16(d));
      } else {
        const u32 last = f->type == kN_TN_TYPE_SMPTE ? 10 : 7;
        QX_TEXTED_SET_SELECTION(f->area, last, last + 1);
        _N_TN_SET_DIGIT(f, 0);
      }
    } else if (!multi) {
      // Selecting the whole text lets the first typed character replace it; a multi-line field
      // keeps its caret instead.
      QX_TEXTED_SET_SELECTION(f->area, 0, n);
    }
  } else if (is_time_type(f->type)) {
    // Without a click in the text, the digit cursor stays where it was when the field last had the
    // focus.
    _N_TN_SELECT_DIGIT(f, _N_TN_DIGIT(f));
  } else if (!multi) {
    QX_TEXTED_SET_SELECTION(f->area, 0, n);
  }
  f->state &= u16(~kN_TN_STATE_CLICKED);
  _N_TN_DRAW(f);
}

void _N_TN_HANDLE_DEFOCUS(N_TEXTFIELD *f) {
  if (!f || !f->element) return;
  QX_ELEMENT *e = f->element;
  if (f->area) {
    f->area->backColor = applied(kFIELD_BACKGROUND);
    f->area->textColor = applied(kFIELD_TEXT);
    if (QX_TEXTED_IS_FOCUSED(f->area)) QX_TEXTED_DEFOCUS(f->area);
  }
  if (e->window && e->window->lastFocus == e->index) e->window->lastFocus = 0;
  _N_TN_TEXTTOVAL(f);
  if (f->element != e) return;
  _N_TN_DRAW(f);
  // These types have no value to parse, so _N_TN_TEXTTOVAL does nothing for them and their change
  // is reported here.
  const bool textual = f->type == kN_TN_TYPE_TEXT || f->type == kN_TN_TYPE_COMBO || f->type == kN_TN_TYPE_PASSWORD;
  if (textual && (f->state & kN_TN_STATE_MODIFIED)) {
    // Cleared before the window is told, so a handler that takes the focus away again causes no
    // second report.
    f->state &= u16(~kN_TN_STATE_MODIFIED);
    QX_ELEMENT_DISPATCH_VALCHANGED(e, 1);
  }
}
