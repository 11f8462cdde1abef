// Tab bar: layout from the titles' widths, drawing in five styles, clicks and arrow keys.
#include "qx_ntab.h"

#include <algorithm>
#include <cstring>

#include "qx_widget_hook.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// In the horizontal styles the title starts 7 pixels into the tab, which leaves 6 after it.
constexpr s16 kTabPadding = 13;  // a horizontal tab is its title's width plus this

// Answers null when any link from bar to view is missing, so callers need just one test.
QX_VIEW *view_of(const N_TABBAR *b) {
  return b && b->element && b->element->window ? b->element->window->view : nullptr;
}

bool vertical(const N_TABBAR *b) { return b->style == kN_TB_STYLE_LEFT || b->style == kN_TB_STYLE_RIGHT; }

s16 font_size(const QX_ELEMENT *e) { return s16(e->fontSize); }

// Widths of the titles in the element's font.
void measure(N_TABBAR *b) {
  // Without a view there is nothing to measure with, and the tabs keep the widths they had.
  QX_VIEW *view = view_of(b);
  if (!view) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  GDI_SET_TEXT_SPECS(&view->gdi, b->element->fontName, s16(b->element->fontFace), font_size(b->element));
  for (u16 i = 0; i < b->count; ++i) b->tabs[i].width = s16(GDI_GET_TEXT_WIDTH(&view->gdi, b->tabs[i].title) + kTabPadding);
  GDI_LEAVE(&view->gdi, &save);
}

// Places tabs left to right by the widths from measure. E already has the depth set by
// _N_TB_LAYOUT: with font size 12 a top bar is 48 pixels deep, so from T = 0 a normal tab ends at
// 24 and the selected one at 44.
void layout_horizontal(N_TABBAR *b, const Rect &E, s16 S) {
  const s16 T = E.top, L = E.left, B = E.bottom, R = E.right;
  s32 x = L;
  // Leaves a 5-pixel gap before the first tab, where draw_base_line draws its short left piece
  // under the same condition.
  if (b->style == kN_TB_STYLE_ALTERNATE && b->element->maximum == 0) x += 5;
  for (u16 i = 0; i < b->count; ++i) {
    N_TB_TAB &t = b->tabs[i];
    const bool selected = t.state == kN_TB_STATE_SELECTED;
    Rect r{};
    r.left = s16(x);
    r.right = s16(x + t.width);
    x += t.width;
    switch (b->style) {
      case kN_TB_STYLE_TOP:
        // One pixel outside E, so the clip set in draw hides the outline on the bar's outer edge.
        // The other three framed styles do the same with B + 1, L - 1 and R + 1.
        r.top = s16(T - 1);
        r.bottom = s16(T + 2 * ((B - T) / 4));
        if (selected) r.bottom = s16(B - 4);
        break;
      case kN_TB_STYLE_BOTTOM:
        r.top = s16(B - 2 * ((B - T) / 4));
        r.bottom = s16(B + 1);
        if (selected) r.top = s16(T + 4);
        break;
      default:
        // The alternate bar is S + 15 deep, so this comes to T + 7: normal tabs start 7 pixels
        // below the selected one.
        r.top = s16(B - S - 8);
        r.bottom = B;
        if (selected) r.top = T;
        break;
    }
    // A tab that does not fit whole becomes an empty rectangle at the edge: with R = 200, a tab
    // from 180 to 220 ends up as 200 to 200. draw_tab skips it and no click can land in it.
    if (r.right > R) r.left = r.right = R;
    t.rect = r;
  }
}

// Titles are stacked one character per row, so a tab's height follows from the length byte
// title[0] and needs no measuring. The width field holds that height here: font size 12 and 4
// characters give 15 * 4 + 15 = 75.
void layout_vertical(N_TABBAR *b, const Rect &E, s16 S) {
  const s16 T = E.top, L = E.left, B = E.bottom, R = E.right;
  s32 y = T;
  for (u16 i = 0; i < b->count; ++i) {
    N_TB_TAB &t = b->tabs[i];
    const bool selected = t.state == kN_TB_STATE_SELECTED;
    t.width = s16((S + 3) * t.title[0] + 15);
    Rect r{};
    r.top = s16(y);
    r.bottom = s16(y + t.width);
    y += t.width;
    if (b->style == kN_TB_STYLE_LEFT) {
      r.left = s16(L - 1);
      r.right = s16(L + 2 * ((R - L) / 4));
      if (selected) r.right = s16(R - 4);
    } else {
      r.left = s16(R - 2 * ((R - L) / 4));
      r.right = s16(R + 1);
      if (selected) r.left = s16(L + 4);
    }
    if (r.bottom > B) r.top = r.bottom = B;
    t.rect = r;
  }
}

// ---- drawing ---------------------------------------------------------------------------------

struct Painter {
  QX_VIEW *view;
  QX_GDI *gdi;
  // Chosen once per drawing from the element's enabled flag; draw_tab overrides it for the title
  // of a disabled tab.
  s16 state;
  void pen(s16 part, s16 st) const { QX_VIEW_APPEARANCE_SET_PEN_EXT(view, part, 1, st, gdi); }
  void pen(s16 part) const { pen(part, state); }
  void line(s32 h1, s32 v1, s32 h2, s32 v2) const {
    DRW_MOVETO(gdi, s16(h1), s16(v1));
    DRW_LINETO(gdi, s16(h2), s16(v2));
  }
};

bool enabled(const QX_ELEMENT *e) { return e->flags & kQX_ELEM_FLAG_ENABLED; }

// In the four framed styles both lines lie within 3 pixels of the inner edge, while the selected
// tab stops 4 short of it, so the tabs never cover them.
void draw_base_line(const N_TABBAR *b, const Painter &p, const Rect &E) {
  const s16 T = E.top, L = E.left, B = E.bottom, R = E.right;
  switch (b->style) {
    case kN_TB_STYLE_TOP:
      p.pen(kQX_APPEAR_PEN_LIGHT), p.line(L, B - 2, R, B - 2);
      p.pen(kQX_APPEAR_PEN_SHADOW), p.line(L, B - 1, R, B - 1);
      return;
    case kN_TB_STYLE_BOTTOM:
      p.pen(kQX_APPEAR_PEN_LIGHT), p.line(L, T + 1, R, T + 1);
      p.pen(kQX_APPEAR_PEN_SHADOW), p.line(L, T + 2, R, T + 2);
      return;
    case kN_TB_STYLE_LEFT:
      p.pen(kQX_APPEAR_PEN_LIGHT), p.line(R - 2, T, R - 2, B);
      p.pen(kQX_APPEAR_PEN_SHADOW), p.line(R - 1, T, R - 1, B);
      return;
    case kN_TB_STYLE_RIGHT:
      p.pen(kQX_APPEAR_PEN_LIGHT), p.line(L + 1, T, L + 1, B);
      p.pen(kQX_APPEAR_PEN_SHADOW), p.line(L, T, L, B);
      return;
    default:
      break;
  }
  // The alternate look: one light line beside the tabs, continued as a frame below them.
  const s32 M = s32(b->element->maximum);
  // With no tabs these defaults let the line run across the whole bar.
  const s32 firstLeft = b->count ? b->tabs[0].rect.left : R;
  const s32 lastRight = b->count ? b->tabs[b->count - 1].rect.right : L;
  p.pen(kQX_APPEAR_PEN_LIGHT);
  if (M == 0) p.line(L, B - 1, firstLeft - 1, B - 1);
  p.line(lastRight, B - 1, R, B - 1);
  // A nonzero maximum is the height of the frame below the bar: with B = 40 and M = 100 the light
  // frame spans rows 39 to 139, and the second pass lies one pixel further right and down.
  if (M == 0) return;
  p.line(R, B - 1, R, B + M - 1);
  p.line(R, B + M - 1, L, B + M - 1);
  p.line(L, B + M - 1, L, B - 1);
  QX_PEN_SELECT(QX_PEN_GET_STD(0), p.gdi);
  p.line(R + 1, B, R + 1, B + M);
  p.line(R + 1, B + M, L + 1, B + M);
}

void draw_tab(const N_TABBAR *b, const Painter &p, u16 i, const Rect &E) {
  const N_TB_TAB &t = b->tabs[i];
  const QX_ELEMENT *e = b->element;
  const bool selected = t.state == kN_TB_STATE_SELECTED;
  Rect r = t.rect;
  if (r.right <= r.left || r.bottom <= r.top) return;
  // Fill.
  if (b->style == kN_TB_STYLE_ALTERNATE) {
    // Rect is ordered top, left, bottom, right. The fill starts one pixel in, clear of the top and
    // left outline.
    Rect fill{s16(r.top + 1), s16(r.left + 1), r.bottom, r.right};
    if (selected && (e->flags & kQX_ELEM_FLAG_FOCUSED)) {
      QX_PEN_SELECT(QX_PEN_GET_STD(6), p.gdi);
      DRW_PAINT_RECT(p.gdi, &fill);
    } else if (selected) {
      QX_VIEW_APPEARANCE_ERASE_RECT_EXT(p.view, &fill, p.gdi);
    } else {
      p.pen(kQX_APPEAR_PEN_TEXT);
      DRW_PAINT_RECT(p.gdi, &fill);
    }
  } else if (b->style == kN_TB_STYLE_TOP) {
    DRW_GRADIENT_RECT(p.gdi, &r, &ap.colors[2], 100, 50, kQX_DRW_GRADIENT_TOP_BOTTOM);
  }
  // Outline: neighbours share an edge.
  if (enabled(e)) {
    Rect o = r;
    // The right line of a tab spanning 0 to 60 moves to column 60, which is also the left line of
    // the next tab.
    if (i + 1 < b->count) o.right = s16(o.right + 1);
    // For a top or bottom bar at the window's left edge this puts the first tab's left line at -1,
    // outside the clip, so it does not show.
    if (i == 0 && E.left == 0) o.left = s16(o.left - 1);
    if (b->style == kN_TB_STYLE_ALTERNATE) {
      p.pen(kQX_APPEAR_PEN_LIGHT);
      const s32 T = o.top, L = o.left, B = o.bottom - 1, R = o.right - 1;
      // The sides start 2 pixels down and the top line is 2 pixels short at both ends, which
      // bevels the corners. The selected tab gets no bottom line, so it stays open towards the
      // area below.
      p.line(L, B, L, T + 2);
      p.line(L + 2, T, R - 2, T);
      p.line(R, T + 2, R, B);
      if (!selected)
        p.line(L, B, R, B);
      else
        p.line(R + 1, T + 3, R + 1, B - 2);
    } else {
      p.pen(kQX_APPEAR_PEN_FRAME);
      DRW_FRAME_RECT(p.gdi, &o);
    }
  }
  // Title.
  const bool dim = t.state == kN_TB_STATE_DISABLED || (b->style != kN_TB_STYLE_ALTERNATE && !enabled(e));
  p.pen(kQX_APPEAR_PEN_FRAME, dim ? s16(kQX_APPEAR_STATE_DISABLED) : p.state);
  const s16 S = font_size(e);
  switch (b->style) {
    case kN_TB_STYLE_TOP: DRW_MOVETO(p.gdi, s16(r.left + 7), s16(r.bottom - 6)); break;
    case kN_TB_STYLE_BOTTOM: DRW_MOVETO(p.gdi, s16(r.left + 7), s16(r.top + S + 6)); break;
    case kN_TB_STYLE_ALTERNATE: DRW_MOVETO(p.gdi, s16(r.left + 7), s16(r.top + S + 2)); break;
    default: {
      const s16 h = b->style == kN_TB_STYLE_LEFT ? s16(r.right - 10) : s16(r.left + 10);
      for (u8 k = 1; k <= t.title[0]; ++k) {
        // DRW_STRING takes a length-prefixed string, so each character is wrapped in one of length
        // 1. With font size 12 the fourth baseline is at top + 65, inside the 75-pixel tab.
        const u8 one[2] = {1, t.title[k]};
        DRW_MOVETO(p.gdi, h, s16(r.top + 5 + k * (S + 3)));
        DRW_STRING(p.gdi, one);
      }
      return;
    }
  }
  DRW_STRING(p.gdi, t.title);
}

// A bar on a hidden page is drawn only while the GDI override is on.
bool may_draw(const N_TABBAR *b) {
  if (!view_of(b) || !(b->element->flags & kQX_ELEM_FLAG_VISIBLE)) return false;
  return !(b->element->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN) || GDI_IS_OVERIDE();
}

void draw(N_TABBAR *b) {
  // Runs before the visibility test, so bounds and tab rectangles are current even when nothing is
  // drawn.
  _N_TB_LAYOUT(b);
  if (!may_draw(b)) return;
  QX_VIEW *view = view_of(b);
  QX_ELEMENT *e = b->element;
  const Rect E = e->bounds;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  Painter p{view, &view->gdi, enabled(e) ? s16(kQX_APPEAR_STATE_ENABLED) : s16(kQX_APPEAR_STATE_DISABLED)};
  GDI_SET_TEXT_SPECS(p.gdi, e->fontName, s16(e->fontFace), font_size(e));
  if (b->style == kN_TB_STYLE_ALTERNATE) {
    Rect bg = E;
    // Erases only to 5 pixels past the last tab, not the full width of the bar.
    const s32 end = b->count ? b->tabs[b->count - 1].rect.right + 5 : E.left + 5;
    bg.right = s16(std::min<s32>(E.right, end));
    QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &bg, p.gdi);
  } else {
    // This fill stays visible in the tabs of the bottom, left and right styles, which draw_tab
    // does not fill.
    p.pen(kQX_APPEAR_PEN_SHADOW);
    DRW_PAINT_RECT(p.gdi, &E);
  }
  // Must come before the clip is set: the alternate frame extends below and to the right of E and
  // would be cut off.
  draw_base_line(b, p, E);
  Rect oldClip{};
  const bool hadClip = GDI_GET_CLIP_RECT(p.gdi, &oldClip);
  GDI_SET_CLIP_RECT(p.gdi, &E);
  // Last to first, because the selected alternate tab draws its extra right line one column inside
  // its neighbour, whose fill would cover it if painted later.
  for (u16 i = b->count; i-- > 0;) draw_tab(b, p, i, E);
  if (hadClip)
    GDI_SET_CLIP_RECT(p.gdi, &oldClip);
  else
    GDI_RESTORE_CLIP(p.gdi);
  GDI_LEAVE(&view->gdi, &save);
}

// Moves the selection one tab along for an arrow key; 1 whatever happened.
s32 arrow(N_TABBAR *b, u16 key) {
  if (b->count < 2) return 1;
  const bool left = key == kQX_KEY_LEFT;
  // The bounds keep the neighbour index valid: left starts at 1, right stops before the last tab.
  // A disabled neighbour blocks the move; it is not jumped over.
  for (u16 i = left ? 1 : 0; i < (left ? b->count : b->count - 1); ++i) {
    const u16 to = left ? u16(i - 1) : u16(i + 1);
    if (b->tabs[i].state != kN_TB_STATE_SELECTED || b->tabs[to].state != kN_TB_STATE_NORMAL) continue;
    b->tabs[i].state = kN_TB_STATE_NORMAL;
    b->tabs[to].state = kN_TB_STATE_SELECTED;
    b->element->value = to;
    draw(b);
    // Sent after state, value and drawing are up to date. A click does not send it; N_TB_HANDLE
    // reports through its result.
    QX_ELEMENT_DISPATCH_VALCHANGED(b->element, 1);
    return 1;
  }
  return 1;
}

void dispose(N_TABBAR *b, QX_ELEMENT *e) {
  // Cleared first, so the public calls and the layout do nothing for a bar whose element is gone.
  // The record itself is released last, as b must not be used after that.
  b->element = nullptr;
  MEM_DISPOSE_PTR(&b->tabs);
  b->count = 0;
  free_owned_widget(e, b);
}

}  // namespace

// Fixes the bar's depth from the font size and writes it back to the element's bounds. The edge
// the style is anchored to stays put, so repeated calls give the same result.
void _N_TB_LAYOUT(N_TABBAR *b) {
  if (!b || !b->element) return;
  QX_ELEMENT *e = b->element;
  const s16 S = font_size(e);
  Rect E = e->bounds;
  switch (b->style) {
    case kN_TB_STYLE_TOP: E.bottom = s16(E.top + 4 * S); break;
    case kN_TB_STYLE_BOTTOM: E.top = s16(E.bottom - 4 * S); break;
    case kN_TB_STYLE_LEFT: E.right = s16(E.left + 4 * S); break;
    case kN_TB_STYLE_RIGHT: E.left = s16(E.right - 4 * S); break;
    default: E.bottom = s16(E.top + S + 15); break;
  }
  e->bounds = E;
  if (vertical(b)) {
    layout_vertical(b, E, S);
  } else {
    // Measured anew on every layout, so added tabs and font changes are picked up without a
    // separate call.
    measure(b);
    layout_horizontal(b, E, S);
  }
  e->eraseRect = e->focusRect = E;
}

namespace {

constexpr WidgetHooks<N_TABBAR> kTabBarHooks{.draw = draw, .dispose = dispose};

}  // namespace

s32 _N_TB_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  N_TABBAR *b = bound_widget<N_TABBAR>(element, hookData);
  if (!b) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW_FOCUS:
      draw(b);
      return 1;
    case kQX_ELEM_MSG_KEY:
      return value == kQX_KEY_LEFT || value == kQX_KEY_RIGHT ? arrow(b, value) : 0;
    case kQX_ELEM_MSG_HIT_TEST:
      return ptr && DRW_PTINRECT(*static_cast<const Point *>(ptr), &element->bounds) ? 1 : 0;
    case kQX_ELEM_MSG_RECT_CHANGED:
      // Only lays out; N_TB_INIT relies on this to set the first bounds.
      _N_TB_LAYOUT(b);
      return 0;
    case 30:
    case 31:
    case 32:
      return 1;
    default:
      return widget_hook(kTabBarHooks, b, element, message, value, ptr, hookData);
  }
}

N_TABBAR *N_TB_INIT(N_TABBAR *bar, QX_WINDOW *window, s16 index, u16 style, u16 mode) {
  bar = bind_widget(window, u16(index), bar, kQX_ELEM_KIND_TAB_BAR, _N_TB_ELEMENT_HOOK);
  if (!bar) return nullptr;
  QX_ELEMENT *e = bar->element;
  bar->count = 0;
  bar->tabs = nullptr;
  bar->style = style;
  bar->mode = mode;
  // Sent only once count, tabs and style are set, because the layout reads them.
  e->hook(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr, e->hookData);
  return bar;
}

// Neither lays out nor draws: the new tab has zero width and an empty rectangle until the next
// layout. The array may move as it grows, so do not keep pointers to tabs across calls.
u8 N_TB_ADD_TAB(N_TABBAR *bar, ConstStringPtr title, u32 id) {
  if (!bar) return 0;
  if (!MEM_DB_ADD_AT_END(&bar->tabs, sizeof(N_TB_TAB), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return 0;
  N_TB_TAB &t = bar->tabs[bar->count++];
  STR_COPY_MAX(t.title, title ? title : QXP("").b, kN_TB_TITLE_MAX);
  t.id = id;
  t.state = kN_TB_STATE_NORMAL;
  return 1;
}

// Changes every tab with this id and leaves the others alone, so in radio mode the caller must
// reset the previously selected tab itself.
void N_TB_SET_TAB_STATE(N_TABBAR *bar, u32 id, u16 state) {
  if (!bar || !bar->element) return;
  for (u16 i = 0; i < bar->count; ++i) {
    if (bar->tabs[i].id != id) continue;
    bar->tabs[i].state = state;
    bar->element->value = i;
    draw(bar);
  }
}

s32 N_TB_HANDLE(N_TABBAR *bar) {
  if (!bar || !bar->element) return 0;
  Point p{};
  QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(view_of(bar), &p);
  // Brings the rectangles up to date before the click is compared with them.
  _N_TB_LAYOUT(bar);
  for (u16 i = 0; i < bar->count; ++i) {
    N_TB_TAB &t = bar->tabs[i];
    if (!DRW_PTINRECT(p, &t.rect)) continue;
    if (t.state == kN_TB_STATE_DISABLED) return 0;
    if (bar->mode == kN_TB_MODE_RADIO) {
      // Clicking the tab that is already selected changes nothing and ends in the 0 below.
      if (t.state == kN_TB_STATE_SELECTED) continue;
      for (u16 k = 0; k < bar->count; ++k)
        if (bar->tabs[k].state == kN_TB_STATE_SELECTED) bar->tabs[k].state = kN_TB_STATE_NORMAL;
      t.state = kN_TB_STATE_SELECTED;
    } else {
      // Outside radio mode each tab toggles by itself, so several or none may be selected.
      t.state = t.state == kN_TB_STATE_SELECTED ? kN_TB_STATE_NORMAL : kN_TB_STATE_SELECTED;
    }
    bar->element->value = i;
    draw(bar);
    // Only the low 16 bits of the id come back, sign-extended: 40000 is answered as -25536, and
    // the cast to u16 in tabBarClick makes it 40000 again. Since 0 means no change, usable ids
    // need nonzero low bits.
    return s32(s16(u16(t.id & 0xFFFF)));
  }
  return 0;
}

// The lambdas capture nothing, so they convert to plain function pointers; the bar passes through
// them as an untyped pointer.
void N_TB_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs) {
  if (!procs) return;
  procs->tabBarClick = [](void *bar) { return u16(N_TB_HANDLE(static_cast<N_TABBAR *>(bar))); };
  procs->tabBarCreate = [](QX_WINDOW *w, s16 index, u16 style, u16 mode) -> void * {
    return N_TB_INIT(nullptr, w, index, style, mode);
  };
  procs->tabBarAddTab = [](void *bar, ConstStringPtr title, u32 id) {
    return N_TB_ADD_TAB(static_cast<N_TABBAR *>(bar), title, id);
  };
  procs->tabBarSetTabState = [](void *bar, u32 id, u16 state) {
    N_TB_SET_TAB_STATE(static_cast<N_TABBAR *>(bar), id, state);
  };
}
