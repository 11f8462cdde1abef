// Row view: the record and its initialisers, geometry, columns, scrolling, the row count, the
// element hook and what the window layer calls. Selection and input are in
// qx_nrowv_select.cpp, drawing and printing in qx_nrowv_draw.cpp.
#include "qx_nrowv.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_gdi_pixels.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_nrowv_internal.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

// Ties a list record to one window element and keeps its geometry, scroll position, row count and
// selection bitmap consistent. Initialisation fills the record, creates the bars and buttons, then
// runs _N_RV_CALC_RECTS, which derives the areas the other functions read; element messages later
// arrive at _N_RV_ELEMENT_HOOK and lead back to the same routines. firstRow and hOffset mirror the
// values of the two bars, so a change on either side has to be carried to the other. Rows count
// only after N_RV_SETMAX or a variant, which also rebuilds the bitmap and tells the owner about
// the selection.
u8 n_nv_doscrollproc = 0;
u8 n_nv_swapped = 0;
u8 n_nv_resized = 0;

namespace qx_nrowv {

// Looks the element up again at each call instead of storing a pointer. Index 0 means no element,
// so null comes back for it as well as for a record without an owner.
QX_ELEMENT *element_of(const N_ROWVIEW *rv) {
  if (!rv || !rv->owner || !rv->elementIndex) return nullptr;
  return QX_ELEMENT_FIND_BY_INDEX(rv->owner->elements, u16(rv->elementIndex));
}

QX_VIEW *view_of(const N_ROWVIEW *rv) { return rv && rv->owner ? rv->owner->view : nullptr; }

bool page_hidden(const N_ROWVIEW *rv) { return rv->owner && (rv->owner->flags & kQX_WIND_FLAG_PAGE_HIDDEN); }
bool offscreen_mode(const N_ROWVIEW *rv) { return (rv->flags & kN_RV_FLAG_OFFSCREEN) != 0; }
bool multi(const N_ROWVIEW *rv) { return (rv->flags & kN_RV_FLAG_MULTISELECT) != 0; }
bool has_current(const N_ROWVIEW *rv) { return (rv->currentRow & 0xFFFF) != 0xFFFF; }

// Hands the message to the owner window's hook together with this list's element index, which lets
// one hook serve several lists. Without a hook the message is dropped.
void notify(N_ROWVIEW *rv, s16 msg, s16 p2, void *ptr) {
  if (!rv->owner || !rv->owner->hook) return;
  rv->owner->hook(rv->owner, msg, p2, rv->elementIndex, element_of(rv), ptr, rv->owner->hookData);
}

// Picks the rectangles drawing works in: buffer coordinates, with the element's corner at 0,0, in
// offscreen mode, and window coordinates otherwise. Hit testing reads rowRect directly and stays
// in window coordinates.
Areas draw_areas(const N_ROWVIEW *rv) {
  if (offscreen_mode(rv)) return Areas{rv->osHeaderRect, rv->osFooterRect, rv->osRowRect};
  return Areas{rv->headerRect, rv->footerRect, rv->rowRect};
}

// Walks the shown columns from r.left and returns the cell of one slot. The scroll offset depends
// on the slot asked for, not on those passed on the way: with widths 100 and 50, one frozen column
// and hOffset 30, slot 0 starts at 0 and slot 1 at 100 - 30 = 70. A hidden or out-of-range slot
// yields the last shown cell, or an empty one at r.left when no column is shown.
Rect column_rect(const N_ROWVIEW *rv, Rect r, u16 column, s16 edge) {
  s32 x = r.left;
  if (column >= rv->frozenColumns) x -= rv->hOffset;
  Rect last{r.top, r.left, r.bottom, r.left};
  const u16 n = std::min(rv->columnCount, kN_RV_MAX_COLUMNS);
  for (u16 i = 0; i < n; ++i) {
    const N_RV_COLUMN &c = rv->columns[i];
    if (N_RV_COL_IS_HIDDEN(c)) continue;
    Rect cell{r.top, s16(x), r.bottom, s16(x + c.width)};
    // The last shown column stretches or shrinks to the edge, whatever its stored width, so no gap
    // remains at the right.
    if (i == n - 1 || _N_RV_IS_LASTONE(const_cast<N_ROWVIEW *>(rv), i)) cell.right = std::min(edge, r.right);
    if (i == column) return cell;
    last = cell;
    x += c.width;
  }
  return last;
}

// Finds the slot under a horizontal window position, or -1. With the widths above, slot 1 covers
// 70 to 120 but answers only from 100, where the frozen slot 0 ends.
s16 slot_at(const N_ROWVIEW *rv, s16 h) {
  const u16 n = std::min(rv->columnCount, kN_RV_MAX_COLUMNS);
  s32 reached = -32768;
  for (u16 i = 0; i < n; ++i) {
    if (N_RV_COL_IS_HIDDEN(rv->columns[i])) continue;
    Rect c = column_rect(rv, rv->rowRect, i, rv->headerRect.right);
    // a scrolled column passing under a frozen one is hidden there
    const s32 left = std::max<s32>(c.left, reached);
    // Takes the furthest right edge so far, so a column lying wholly under a frozen one gets left
    // >= right and can't be hit.
    reached = std::max<s32>(reached, c.right);
    if (h >= left && h < c.right && h >= rv->rowRect.left && h < rv->rowRect.right) return s16(i);
  }
  return -1;
}

// Turns a point into a row number. Points above the rows count as the first visible row, while a
// point below the last row gives a number at or past rowCount, which callers must check. Without a
// row height the division is skipped.
u32 row_at(const N_ROWVIEW *rv, Point p) {
  if (!rv->rowHeight) return rv->firstRow;
  return rv->firstRow + u32(std::max(0, p.v - rv->rowRect.top) / rv->rowHeight);
}

// Size of the bitmap as replace_bitmap allocates it; the two formulas must stay equal. 16 rows
// give 3 bytes, so there is at least one byte even for an empty list.
u32 selection_bytes(const N_ROWVIEW *rv) { return rv->rowCount / 8 + 1; }

// Row 10 is bit 2 of byte 1. Rows past the count, and lists without a bitmap, read as not
// selected.
bool bit(const N_ROWVIEW *rv, u32 row) {
  return rv->selection && row < rv->rowCount && (rv->selection[row / 8] & (1u << (row % 8)));
}

// Changes the bit alone: no redraw, no message and no change of the current row, which are left to
// the caller.
void set_bit(N_ROWVIEW *rv, u32 row, bool on) {
  if (!rv->selection || row >= rv->rowCount) return;
  if (on) rv->selection[row / 8] |= u8(1u << (row % 8));
  else rv->selection[row / 8] &= u8(~(1u << (row % 8)));
}

// An active drawing override lets everything through, since output then does not go to the window
// and the element's visibility doesn't matter.
bool can_draw(const N_ROWVIEW *rv) {
  if (GDI_IS_OVERIDE()) return true;
  QX_ELEMENT *e = element_of(rv);
  return e && (e->flags & kQX_ELEM_FLAG_VISIBLE) && !page_hidden(rv) && QX_VIEW_IS_VISIBLE(view_of(rv));
}

u8 active_flag(const N_ROWVIEW *rv) {
  QX_VIEW *v = view_of(rv);
  return v && QX_VIEW_IS_HILITED(v) && QX_VIEW_IS_COLOR(v) ? 1 : 0;
}

// Brings firstRow and the vertical bar in line with rowCount and visibleRows, so it has to run
// after either changes. With 100 rows and 20 visible the largest first row is 80, and a firstRow
// of 90 is pulled back to 80. A list that fits starts at 0.
void setup_vscroll(N_ROWVIEW *rv) {
  u32 max = 0;
  if (rv->rowCount > rv->visibleRows) {
    max = rv->rowCount - rv->visibleRows;
    rv->firstRow = std::min(rv->firstRow, max);
  } else {
    rv->firstRow = 0;
  }
  // firstRow is corrected above even for a list without a bar; only the bar calls are skipped.
  if (!rv->vBar.element) return;
  N_SL_SETMAX(&rv->vBar, max);
  N_SL_SETVAL(&rv->vBar, rv->firstRow);
  N_SL_SETPAGESIZE(&rv->vBar, std::max<u32>(rv->visibleRows, 1));
}

}  // namespace qx_nrowv

using namespace qx_nrowv;

// ---- initialisation ---------------------------------------------------------------------------

namespace {

constexpr u8 kEmpty[1] = {0};

// Runtime flags from the option flags; the caller's 0x20 is kept.
u16 flags_from_options(u16 callerFlags, u32 o, bool enabled) {
  // Only the kept bit survives from the caller's flags. An owner that wants kN_RV_FLAG_PLAIN or
  // kN_RV_FLAG_ROW_BEGIN has to set them after initialisation.
  u16 f = u16(callerFlags & kN_RV_FLAG_KEPT);
  if (enabled) f |= kN_RV_FLAG_ENABLED;
  if (o & kN_RV_INIT_SCROLL_CORNER) f |= kN_RV_FLAG_SCROLL_CORNER;
  if (o & kN_RV_INIT_MULTISELECT) f |= kN_RV_FLAG_MULTISELECT;
  if (o & kN_RV_INIT_CELL_COLORS) {
    f |= kN_RV_FLAG_CELL_PAINT;
    // Row highlighting depends on cell colours: without kN_RV_INIT_CELL_COLORS neither flag is
    // set, and the no-highlight option changes nothing.
    if (!(o & kN_RV_INIT_NO_ROW_HILITE)) f |= kN_RV_FLAG_ROW_HILITE;
  }
  if (o & kN_RV_INIT_ROW_LINES) f |= kN_RV_FLAG_ROW_LINES;
  if (o & kN_RV_INIT_COLUMN_LINES) f |= kN_RV_FLAG_COLUMN_LINES;
  if (o & kN_RV_INIT_SORT_MARKS) f |= kN_RV_FLAG_SORT_MARKS;
  if (o & kN_RV_INIT_TOGGLE_SELECT) f |= kN_RV_FLAG_TOGGLE;
  if (o & kN_RV_INIT_OFFSCREEN) f |= kN_RV_FLAG_OFFSCREEN;
  if (o & kN_RV_INIT_SCROLL_MESSAGE) f |= kN_RV_FLAG_SCROLL_MESSAGE;
  return f;
}

// Creates one scroll bar if its index is not 0. On failure the index in the record becomes 0,
// which makes all later placing, showing and enabling skip that bar.
void init_bar(N_ROWVIEW *rv, N_SLIDER *bar, s16 *index, u16 style, N_SL_PROC proc) {
  if (!*index) return;
  if (!N_SL_INIT(bar, rv->owner, kEmpty, *index, style, 0, 0, proc)) {
    *index = 0;
    return;
  }
  bar->userData = rv;
  // The vertical bar counts rows, so one step is worth rowHeight pixels; rowHeight must therefore
  // have its final value before this runs. The horizontal bar already counts pixels.
  if (style == kN_SL_STYLE_V_SCROLL) {
    u16 step = rv->rowHeight;
    QX_ELEMENT_SET_PROPERTY(rv->owner, *index, kN_SL_PROP_PIXELS_PER_STEP, &step);
  }
  if (bar->element) bar->element->linkedIndex = u16(rv->elementIndex);
}

// One icon button beside or below the rows; its index becomes 0 when it is not made.
void init_button(N_ROWVIEW *rv, s16 *index, bool wanted, s16 icon, s16 tip, bool disabled) {
  if (!wanted || !*index) {
    *index = 0;
    return;
  }
  QX_ELEMENT *e = QX_ELEMENT_ADD(rv->owner, kQX_ELEM_KIND_RESOURCE_CONTROL, u16(*index), nullptr, u16(icon), kEmpty,
                                 nullptr);
  if (!e) {
    *index = 0;
    return;
  }
  e->linkedIndex = u16(rv->elementIndex);
  QX_ELEMENT_SETSHADOWICON(rv->owner, *index, 1);
  QX_ELEMENT_SET_PROPERTY(rv->owner, *index, kQX_ELEM_PROP_TOOLTIP, GETRESSTR(kN_RV_TOOLTIP_LIST, tip));
  QX_ELEMENT_SET_PROPERTY(rv->owner, *index, kQX_ELEM_PROP_FLAT, nullptr);
  if (disabled) QX_ELEMENT_SETSTATE(rv->owner, *index, 0);
}

}  // namespace

// Binds the record to the element named by elementIndex. Before the call the caller fills the
// element, bar and button indexes, the heights, the column count and the widths; counters,
// selection, bars and buffer are reset here. Use the returned pointer from then on, because with
// kN_RV_INIT_COPY it is a new block and not rv. Without the copy, the caller's record must live as
// long as the element.
N_ROWVIEW *N_RV_INIT_EXTENDED(N_ROWVIEW *rv, QX_WINDOW *window, N_RV_DRAWPROC drawProc, u32 flags) {
  if (!rv || !window) return nullptr;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(rv->elementIndex));
  if (!e) return nullptr;
  N_ROWVIEW *use = rv;
  if (flags & kN_RV_INIT_COPY) {
    use = MEM_NEW_PTR<N_ROWVIEW>(kMEM_FLAG_ALLOC);
    if (!use) return nullptr;
    std::memcpy(use, rv, sizeof(N_ROWVIEW));
    // Marks the block as owned by the element; dispose() frees it only when this field points to
    // the record.
    e->ownedWidget = use;
  }
  e->kind = kQX_ELEM_KIND_ROW_VIEW;
  e->hook = _N_RV_ELEMENT_HOOK;
  e->widget = use;
  e->hookData = use;
  if (use->rowHeight == 0) use->rowHeight = u16(ap.fontSizes[3] + 4);
  use->drawProc = drawProc ? drawProc : _N_RV_DRAW_DEF;
  use->owner = window;
  use->flags = flags_from_options(use->flags, flags, e->flags & kQX_ELEM_FLAG_ENABLED);
  use->sortColumn = 0;
  use->firstRow = use->rowCount = use->currentRow = use->visibleRows = 0;
  use->hOffset = use->totalWidth = 0;
  use->selection = nullptr;
  use->drawState = 0;
  use->dirtyRect = Rect{};
  std::memset(&use->offscreen, 0, sizeof use->offscreen);
  use->offscreenValid = 0;
  use->columnCount = std::min(use->columnCount, kN_RV_MAX_COLUMNS);
  // Slot i gets id i, with sort state and hidden flag cleared. Widths stay as the caller set them,
  // while a saved column order has to be applied after initialisation.
  for (u16 i = 0; i < kN_RV_MAX_COLUMNS; ++i) use->columns[i].bits = i;
  // The bars are cleared before init_bar, so a bar that is not created has a null element, the
  // test used throughout for a missing bar.
  std::memset(&use->vBar, 0, sizeof use->vBar);
  std::memset(&use->hBar, 0, sizeof use->hBar);
  use->vBar.userData = use->hBar.userData = use;

  const bool os = use->flags & kN_RV_FLAG_OFFSCREEN;
  // Only offscreen lists give the bars a scroll procedure. The others follow through the
  // linked-change message and follow_bars().
  init_bar(use, &use->vBar, &use->vBarIndex, kN_SL_STYLE_V_SCROLL, os ? _N_RV_HANDLE_SCROLL_PROC : nullptr);
  if (flags & kN_RV_INIT_HSCROLL)
    init_bar(use, &use->hBar, &use->hBarIndex, kN_SL_STYLE_H_SCROLL, os ? _N_RV_HANDLE_HSCROLL_PROC : nullptr);
  else
    use->hBarIndex = 0;
  const bool h = flags & kN_RV_INIT_HSCROLL;
  init_button(use, &use->buttonA, flags & kN_RV_INIT_BUTTON_A, kN_RV_ICON_BUTTON_A, 1, false);
  // Button B starts disabled because the list has no rows yet; N_RV_SETMAX_NO_DRAW enables it once
  // there are some.
  init_button(use, &use->buttonB, flags & kN_RV_INIT_BUTTON_B, kN_RV_ICON_BUTTON_B, 2, true);
  init_button(use, &use->buttonC, h && (flags & kN_RV_INIT_BUTTON_C), kN_RV_ICON_BUTTON_C, 3, false);
  init_button(use, &use->buttonD, h && (flags & kN_RV_INIT_BUTTON_D), kN_RV_ICON_BUTTON_D, 4, false);
  // Comes last because it positions the bars and buttons made above and needs their final indexes.
  _N_RV_CALC_RECTS(use);
  return use;
}

// Derives the options from the record itself: a nonzero button A or B index asks for that button.
// The horizontal bar option is never passed, so hBarIndex and the indexes of buttons C and D end
// up 0.
N_ROWVIEW *N_RV_INIT(N_ROWVIEW *rv, QX_WINDOW *window, N_RV_DRAWPROC drawProc) {
  if (!rv) return nullptr;
  u32 flags = kN_RV_INIT_CELL_COLORS;
  if (rv->buttonA) flags |= kN_RV_INIT_BUTTON_A;
  if (rv->buttonB) flags |= kN_RV_INIT_BUTTON_B;
  if (rv->flags & kN_RV_FLAG_SCROLL_CORNER) flags |= kN_RV_INIT_SCROLL_CORNER;
  return N_RV_INIT_EXTENDED(rv, window, drawProc, flags);
}

// Builds a record on the stack and lets N_RV_INIT_EXTENDED copy it, which is why kN_RV_INIT_COPY
// is forced on. Mind the parameter order: buttonD comes before buttonC. All widths start at 0 and
// are set by the auto-size at the end.
N_ROWVIEW *N_RV_INIT_NEW(QX_WINDOW *window, s16 elementIndex, s16 vBarIndex, s16 hBarIndex, s16 buttonA,
                         s16 buttonB, s16 buttonD, s16 buttonC, u16 columnCount, u32 flags, N_RV_DRAWPROC drawProc,
                         void *ownerData) {
  N_ROWVIEW rec;
  std::memset(&rec, 0, sizeof rec);
  rec.elementIndex = elementIndex;
  rec.vBarIndex = vBarIndex;
  rec.hBarIndex = hBarIndex;
  rec.buttonA = buttonA;
  rec.buttonB = buttonB;
  rec.buttonC = buttonC;
  rec.buttonD = buttonD;
  rec.columnCount = columnCount;
  rec.ownerData = ownerData;
  // The heights follow the font sizes and are cut to whole pixels: size 10 gives a header of 14,
  // and size 12 gives rows of 17 (12 * 1.3 + 2 = 17.6).
  rec.headerHeight = u16(double(ap.fontSizes[0]) * 1.3 + 1);
  rec.rowHeight = u16(double(ap.fontSizes[3]) * 1.3 + 2);
  flags |= kN_RV_INIT_COPY | kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES;
  if (buttonD) flags |= kN_RV_INIT_BUTTON_D;
  if (buttonC) flags |= kN_RV_INIT_BUTTON_C;
  if (hBarIndex) flags |= kN_RV_INIT_HSCROLL;
  if (buttonB) flags |= kN_RV_INIT_BUTTON_B;
  if (buttonA) flags |= kN_RV_INIT_BUTTON_A;
  N_ROWVIEW *rv = N_RV_INIT_EXTENDED(&rec, window, drawProc, flags);
  if (rv) N_RV_AUTO_SIZE_COLUMNS(rv, 1);
  return rv;
}

// ---- geometry ----------------------------------------------------------------------------------

namespace {

void place(N_ROWVIEW *rv, s16 index, Rect r) {
  if (index) QX_ELEMENT_SETPOS_EXTENDED(rv->owner, index, &r, 0);
}

Rect square(s16 top, s16 left) { return Rect{top, left, s16(top + 16), s16(left + 16)}; }

// Whether the lowest square of the bar's column, ending at bottom, lies in the window's grow
// box: a press there would size the window, and the box is drawn over the arrow or button.
bool in_grow_box(N_ROWVIEW *rv, s16 bottom) {
  const Rect grow = QX_WIND_GROW_RECT(rv->owner);
  const Rect end = square(s16(bottom - 16), s16(rv->rowRect.right + 2));
  Rect common;
  return DRW_SECTRECT(&end, &grow, &common) != 0;
}

// The bars and buttons around the rows. A list in its window's grow corner leaves that corner
// to the grow box, as the scroll corner does.
void place_controls(N_ROWVIEW *rv) {
  const Rect &rows = rv->rowRect;
  const bool stacked = (rv->flags & kN_RV_FLAG_SCROLL_CORNER) || rv->buttonA || rv->buttonB;
  // With a horizontal bar, stacked controls may reach down beside it, hence 18 instead of 1.
  s16 bottom = s16(rows.bottom + (stacked && rv->hBarIndex ? 18 : 1));
  if ((rv->flags & kN_RV_FLAG_SCROLL_CORNER) || in_grow_box(rv, bottom)) bottom = s16(bottom - 17);
  Rect a{}, b{};
  if (rv->buttonB) {
    b = square(s16(bottom - 16), s16(rows.right + 2));
    bottom = s16(bottom - 17);
  }
  if (rv->buttonA) {
    a = square(s16(bottom - 16), s16(rows.right + 2));
    bottom = s16(bottom - 17);
  }
  place(rv, rv->vBarIndex, Rect{s16(rows.top - 1), s16(rows.right + 2), bottom, s16(rows.right + 10)});
  place(rv, rv->buttonA, a);
  place(rv, rv->buttonB, b);
  const Rect &el = rv->elementRect;
  // Buttons C and D sit left of the horizontal bar, in that order, and each one present moves the
  // bar's left end 17 pixels to the right.
  s16 left = s16(el.left - 1), top = s16(el.bottom + 2);
  if (rv->buttonC) {
    place(rv, rv->buttonC, square(top, left));
    left = s16(left + 17);
  }
  if (rv->buttonD) {
    place(rv, rv->buttonD, square(top, left));
    left = s16(left + 17);
  }
  place(rv, rv->hBarIndex, Rect{top, left, s16(el.bottom + 7), s16(el.right + 1)});
}

// Focus ring around the rows and bars; the erase area takes in the header.
void set_focus_rects(N_ROWVIEW *rv, QX_ELEMENT *e) {
  Rect f = rv->rowRect;
  if (rv->vBar.element) f.right = s16(rv->vBar.element->bounds.right - 1);
  if (rv->hBar.element) f.bottom = s16(rv->hBar.element->bounds.bottom - 1);
  DRW_INSETRECT(&f, -3, -3);
  e->focusRect = f;
  e->eraseRect = f;
  if (rv->headerHeight) e->eraseRect.top = rv->elementRect.top;
}

// Replaces the buffer with one of the element's present size and shifts the three areas to its
// origin. The old content is lost, so the state is set to stale alone, which asks for a full
// redraw. An element without width or height leaves offscreenValid at 0.
void make_offscreen(N_ROWVIEW *rv) {
  const s16 dh = s16(-rv->elementRect.left), dv = s16(-rv->elementRect.top);
  rv->osHeaderRect = rv->headerRect;
  rv->osFooterRect = rv->footerRect;
  rv->osRowRect = rv->rowRect;
  DRW_OFFSETRECT(&rv->osHeaderRect, dh, dv);
  DRW_OFFSETRECT(&rv->osFooterRect, dh, dv);
  DRW_OFFSETRECT(&rv->osRowRect, dh, dv);
  if (rv->offscreenValid) GDI_DISPOSE(&rv->offscreen);
  std::memset(&rv->offscreen, 0, sizeof rv->offscreen);
  const s16 w = s16(rv->elementRect.right - rv->elementRect.left);
  const s16 h = s16(rv->elementRect.bottom - rv->elementRect.top);
  QX_VIEW *view = view_of(rv);
  const u16 depth = view ? view->gdi.depth : 32;
  const s16 format = gdi_format_for_depth(depth);
  rv->offscreenValid = w > 0 && h > 0 && GDI_NEW(&rv->offscreen, u16(w), u16(h), format, 0);
  rv->drawState = kN_RV_DS_STALE;
}

}  // namespace

// Recomputes all that depends on the element's bounds, in a fixed order: areas first, then the
// buffer and controls that copy them, then the scroll ranges, and the buffer's content last,
// because it shows the rows at the corrected firstRow. Run it after any change of bounds, row
// height, header height or footer height.
void _N_RV_CALC_RECTS(N_ROWVIEW *rv) {
  QX_ELEMENT *e = element_of(rv);
  if (!e) return;
  Rect b = e->bounds;
  const s32 room = b.bottom - b.top - rv->headerHeight - rv->footerHeight;
  rv->visibleRows = rv->rowHeight && room > 0 ? u32(room / rv->rowHeight) : 0;
  // Trims the element to whole rows. For a height of 205, a header of 20 and rows of 17, room is
  // 185, so 10 rows fit and the height becomes 190. The result is written back to the element, and
  // a second run gives the same numbers.
  b.bottom = s16(b.top + rv->headerHeight + rv->footerHeight + rv->visibleRows * rv->rowHeight);
  e->bounds.bottom = b.bottom;
  rv->elementRect = b;
  rv->headerRect = b;
  rv->headerRect.bottom = s16(b.top + rv->headerHeight - 3);
  rv->footerRect = b;
  rv->footerRect.top = s16(b.bottom - rv->footerHeight + 3);
  rv->rowRect = b;
  rv->rowRect.top = s16(b.top + rv->headerHeight);
  rv->rowRect.bottom = s16(b.bottom - rv->footerHeight);
  if (offscreen_mode(rv)) make_offscreen(rv);
  place_controls(rv);
  _N_RV_SETUP_HSCROLL(rv);
  setup_vscroll(rv);
  set_focus_rects(rv, e);
  if (offscreen_mode(rv)) fill_offscreen(rv);
}

// Sums the shown widths and sets the horizontal range to what does not fit: 500 pixels of columns
// in a 300-pixel row area give 200. It must run after any change of width or hidden flag.
// totalWidth is updated even when there is no bar.
void _N_RV_SETUP_HSCROLL(N_ROWVIEW *rv) {
  if (!rv) return;
  u32 total = 0;
  for (u16 i = 0; i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i)
    if (!N_RV_COL_IS_HIDDEN(rv->columns[i])) total += rv->columns[i].width;
  rv->totalWidth = u16(std::min<u32>(total, 0xFFFF));
  if (!rv->hBarIndex || !rv->hBar.element) return;
  // nothing may be drawn while the bar takes its new range
  const u32 saved = rv->owner->flags;
  rv->owner->flags |= kQX_WIND_FLAG_PAGE_HIDDEN;
  const s32 width = rv->rowRect.right - rv->rowRect.left;
  if (s32(total) > width) {
    const u32 range = total - u32(std::max(width, 0));
    // an offset beyond the new range starts over at the left
    if (rv->hOffset > range) rv->hOffset = 0;
    N_SL_SETVAL(&rv->hBar, rv->hOffset);
    N_SL_SETMAX(&rv->hBar, range);
    N_SL_SETPAGESIZE(&rv->hBar, u32(std::max(width, 1)));
    N_SL_SETVAL(&rv->hBar, rv->hOffset);
  } else {
    rv->hOffset = 0;
    N_SL_SETMAX(&rv->hBar, 0);
  }
  // Puts back just the page-hidden bit as it was, so other window flags changed during the bar
  // calls are preserved.
  rv->owner->flags = (rv->owner->flags & ~u32(kQX_WIND_FLAG_PAGE_HIDDEN)) | (saved & kQX_WIND_FLAG_PAGE_HIDDEN);
}

// Looks only at the slots after this one; whether the column itself is hidden does not enter the
// answer.
u8 _N_RV_IS_LASTONE(N_ROWVIEW *rv, u16 column) {
  for (u16 i = u16(column + 1); i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i)
    if (!N_RV_COL_IS_HIDDEN(rv->columns[i])) return 0;
  return 1;
}

// r must be in the coordinates of the current drawing target, since the right edge comes from
// draw_areas(): buffer coordinates in offscreen mode.
Rect N_RV_GETNthCOL(N_ROWVIEW *rv, Rect r, u16 column) {
  if (!rv) return r;
  return column_rect(rv, r, column, draw_areas(rv).header.right);
}

// Returns the whole row area, a full column, a full line or a single cell, depending on the two
// flags, in window coordinates even in offscreen mode. Rows outside the visible part get a
// rectangle beyond the area: with firstRow 5 and a height of 17, row 3 starts 34 pixels above it.
Rect N_RV_GETITEMRECT(N_ROWVIEW *rv, u8 wholeRow, u8 wholeColumn, u16 column, u32 row) {
  if (!rv) return Rect{};
  const Rect &area = rv->rowRect;
  if (wholeRow && wholeColumn) return area;
  if (wholeColumn) return column_rect(rv, area, column, rv->headerRect.right);
  const s32 top = area.top + (s64(row) - s64(rv->firstRow)) * rv->rowHeight;
  const s16 t = s16(std::clamp<s64>(top, -32768, 32767));
  const Rect line{t, area.left, s16(std::min<s32>(t + rv->rowHeight, 32767)), area.right};
  if (wholeRow) return line;
  return column_rect(rv, line, column, rv->headerRect.right);
}

// Searches by id, hidden columns included. The pointer refers to a slot, and slots change content
// when columns are moved, so don't keep it across such a change.
N_RV_COLUMN *N_RV_GET_COL_BY_NUM(N_ROWVIEW *rv, u16 id) {
  if (!rv) return nullptr;
  for (u16 i = 0; i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i)
    if (N_RV_COL_ID(rv->columns[i]) == id) return &rv->columns[i];
  return nullptr;
}

// Tests the scroll window only, not the row count: in a short list a row past the end can still
// count as visible. The 64-bit sum cannot wrap for large first rows.
u8 N_RV_IS_ROW_VISIBLE(N_ROWVIEW *rv, u32 row) {
  return rv && row >= rv->firstRow && u64(row) < u64(rv->firstRow) + rv->visibleRows;
}

// ---- the row count ------------------------------------------------------------------------------

namespace {

// Drops the old bitmap with all its bits and, for a nonempty list, makes a cleared one. The caller
// has to restore whatever selection should survive.
void replace_bitmap(N_ROWVIEW *rv, u32 count) {
  MEM_DISPOSE_PTR(&rv->selection);
  if (count) rv->selection = static_cast<u8 *>(MEM_NEW_PTR(count / 8 + 1, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
}

}  // namespace

// Call it before setting a count above 65,536, since the limit is applied when the count is set
// and not when the procedure changes.
void N_RV_SET_WIDE_DRAWPROC(N_ROWVIEW *rv, N_RV_DRAWPROC_WIDE proc) {
  if (rv) rv->drawProcWide = proc;
}

// Sets the row count without drawing and settles the scroll position, button B, the bitmap and the
// current row. In a multiple-selection list a changed count keeps at most the first selected row;
// if that row is gone, row 0 is selected, except in toggle mode. The owner can receive selection
// messages from inside this call, so its own data should already match the new count.
void N_RV_SETMAX_NO_DRAW(N_ROWVIEW *rv, u32 count) {
  if (!rv) return;
  const u32 old = rv->rowCount;
  // A 16-bit draw proc would draw row 65,536 as row 0: the rows past it are refused, told once
  // as the list grows past the limit.
  if (count > kN_RV_NARROW_ROWS && !rv->drawProcWide) {
    if (old < kN_RV_NARROW_ROWS)
      QX_CORE_ERROR(QXP("List holds more rows than it can show; the rest are left out"), s32(count),
                    QXP("N_RV_SETMAX"));
    count = kN_RV_NARROW_ROWS;
  }
  u32 selected = 0;
  // Read before rowCount changes and the bitmap is replaced, as both decide what counts as
  // selected.
  const bool hadSelection = N_RV_GET_FIRST_SELECTED_X(rv, &selected);
  rv->rowCount = count;
  setup_vscroll(rv);
  // a disabled row view keeps its remove button disabled too
  if (rv->buttonB) QX_ELEMENT_SETSTATE(rv->owner, rv->buttonB, count > 0 && (rv->flags & kN_RV_FLAG_ENABLED));
  // An unchanged count keeps the bitmap and the full selection; a missing bitmap is made even
  // then.
  if (multi(rv) && (count != old || !rv->selection)) {
    replace_bitmap(rv, count);
    if (hadSelection && selected < count) {
      N_RV_SET_SELECTED(rv, selected, 1, 0);
    } else if (rv->flags & kN_RV_FLAG_TOGGLE) {
      if (old == 0 || old < count) N_RV_SELECT_NONE(rv, 0);
    } else if (count) {
      set_bit(rv, 0, true);
      notify(rv, kQX_WIND_MSG_RV_SELECT);
    }
  }
  if (count > 0) {
    // The first rows of an empty list make row 0 current and the owner hears a selection. Later
    // changes leave the current row alone unless it lies past the new end.
    if (old == 0) {
      rv->currentRow = 0;
      notify(rv, kQX_WIND_MSG_RV_SELECT);
    } else if (has_current(rv) && rv->currentRow >= count) {
      N_RV_SELECT_NONE(rv, 0);
    }
  } else if (old > 0 && hadSelection) {
    notify(rv, kQX_WIND_MSG_RV_SELECT_NONE);
  }
}

void N_RV_SETMAX(N_ROWVIEW *rv, u32 count) {
  N_RV_SETMAX_NO_DRAW(rv, count);
  N_RV_REDRAWCONT(rv);
}

// Redraws the rows only if the inclusive range touches the visible ones. With firstRow 10 and 20
// visible rows, end is 30: a change of rows 30 to 40 redraws just header and footer, one of rows 5
// to 10 redraws the content. The test uses firstRow after the count is set, since a shorter list
// may have moved it.
void N_RV_SETMAX_MODRANGE(N_ROWVIEW *rv, u32 count, u32 firstChanged, u32 lastChanged) {
  if (!rv) return;
  N_RV_SETMAX_NO_DRAW(rv, count);
  const u64 end = u64(rv->firstRow) + rv->visibleRows;
  if (u64(firstChanged) < end && lastChanged >= rv->firstRow)
    N_RV_REDRAWCONT(rv);
  else
    N_RV_REDRAWHEADERANDFOOTER(rv);
}

// ---- scrolling ------------------------------------------------------------------------------------

void N_RV_SET_LIST_START(N_ROWVIEW *rv, u32 row) {
  if (!rv) return;
  if (rv->vBar.element) N_SL_SETVAL(&rv->vBar, row);
  rv->firstRow = row;
  N_RV_REDRAWCONT(rv);
}

u32 N_RV_GET_LIST_START(N_ROWVIEW *rv) {
  if (!rv) return 0;
  return rv->vBar.element ? rv->vBar.element->value : rv->firstRow;
}

namespace {

// Runs the bar's mouse tracking with n_nv_doscrollproc raised, so code called meanwhile can tell
// that the scrolling comes from a row view.
void track(N_ROWVIEW *rv, N_SLIDER *bar) {
  if (!rv || !bar->element) return;
  bar->windowActive = active_flag(rv);
  n_nv_doscrollproc = 1;
  N_SL_HANDLE(bar);
  n_nv_doscrollproc = 0;
}

// The user moved a bar: the list follows.
void follow_bars(N_ROWVIEW *rv) {
  // Saved and restored instead of cleared, because a bar can report its change while track() still
  // has the flag up.
  const u8 saved = n_nv_doscrollproc;
  n_nv_doscrollproc = 1;
  if (rv->vBar.element && rv->vBar.element->value != rv->firstRow) {
    if (offscreen_mode(rv)) {
      rv->vBar.windowActive = active_flag(rv);
      // In offscreen mode the scroll procedure takes over the new value; otherwise the value is
      // copied here and the rows are drawn again.
      _N_RV_HANDLE_SCROLL_PROC(&rv->vBar);
    } else {
      rv->firstRow = rv->vBar.element->value;
      N_RV_REDRAWCONT(rv);
    }
  }
  if (rv->hBar.element && rv->hBar.element->value != rv->hOffset) {
    if (offscreen_mode(rv)) {
      rv->hBar.windowActive = active_flag(rv);
      _N_RV_HANDLE_HSCROLL_PROC(&rv->hBar);
    } else {
      rv->hOffset = u16(rv->hBar.element->value);
      // Draws the whole list, not just the rows, because header and footer cells shift with
      // hOffset too.
      N_RV_REDRAW(rv);
    }
  }
  n_nv_doscrollproc = saved;
  if (rv->flags & kN_RV_FLAG_SCROLL_MESSAGE) notify(rv, kQX_WIND_MSG_RV_SCROLL);
}

}  // namespace

void N_RV_HANDLE_VSCROLL(N_ROWVIEW *rv) {
  if (rv) track(rv, &rv->vBar);
}

void N_RV_HANDLE_HSCROLL(N_ROWVIEW *rv) {
  if (rv) track(rv, &rv->hBar);
}

// Item n of the caller's menu stands for column id n - 1; shown columns are checked.
void N_RV_HANDLE_COLUMN_POPUP(N_ROWVIEW *rv, void *menu) {
  auto *m = static_cast<QX_MENU *>(menu);
  if (!rv || !m) return;
  const u16 slots = std::min(rv->columnCount, kN_RV_MAX_COLUMNS);
  for (u16 item = 1; item <= QX_MENU_COUNT_ITEMS(m); ++item) {
    bool shown = false;
    // Compares ids and not slot positions, so the check marks stay right after columns have been
    // reordered: item 3 stands for id 2 wherever its slot is.
    for (u16 i = 0; i < slots; ++i)
      shown = shown || (N_RV_COL_ID(rv->columns[i]) == item - 1 && !N_RV_COL_IS_HIDDEN(rv->columns[i]));
    QX_MENU_SET_ITEM_CHECK(m, s16(item), shown);
  }
  Point where{0, 0};
  QX_VIEW_GET_GLOBAL_MOUSE(&where);
  where.h = s16(where.h - 20);
  where.v = s16(where.v - 5);
  const s16 item = QX_MENU_POPUP(m, where, 0, nullptr);
  if (item <= 0 || item > s16(rv->columnCount)) return;
  bool changed = false;
  for (u16 i = 0; i < slots; ++i)
    if (N_RV_COL_ID(rv->columns[i]) == u16(item - 1)) {
      rv->columns[i].bits ^= kN_RV_COL_HIDDEN;
      changed = true;
    }
  if (!changed) return;
  // Hiding or showing a column changes the total width, so the bar's range and hOffset are settled
  // before the redraw uses them.
  _N_RV_SETUP_HSCROLL(rv);
  N_RV_REDRAW(rv);
}

// ---- the element hook -------------------------------------------------------------------------

namespace {

void show_controls(N_ROWVIEW *rv, u8 visible) {
  for (s16 i : {rv->vBarIndex, rv->hBarIndex, rv->buttonA, rv->buttonB, rv->buttonC, rv->buttonD})
    if (i) QX_ELEMENT_SETVIS(rv->owner, i, visible);
}

// Releases what the record holds and detaches its bars and buttons from the window. The order
// matters at the end: with kN_RV_INIT_COPY the record is itself the block freed last, so nothing
// may read rv after that.
void dispose(N_ROWVIEW *rv, QX_ELEMENT *e) {
  if (rv->offscreenValid) GDI_DISPOSE(&rv->offscreen);
  rv->offscreenValid = 0;
  QX_ELEMENT *list = rv->owner ? rv->owner->elements : nullptr;
  for (N_SLIDER *bar : {&rv->vBar, &rv->hBar}) {
    QX_ELEMENT *b = bar->element;
    // The bar's element is released only if the window's list still finds that same element under
    // its index.
    if (b && list && QX_ELEMENT_FIND_BY_INDEX(list, b->index) == b) QX_ELEMENT_UNUSE(b);
    bar->element = nullptr;
  }
  for (s16 i : {rv->buttonA, rv->buttonB, rv->buttonC, rv->buttonD})
    if (QX_ELEMENT *b = i && list ? QX_ELEMENT_FIND_BY_INDEX(list, u16(i)) : nullptr) QX_ELEMENT_UNUSE(b);
  MEM_DISPOSE_PTR(&rv->selection);
  // Otherwise N_RV_EDIT_WINDOW would go on reading the owner from a record that is gone.
  if (gEDITRV == rv) gEDITRV = nullptr;
  if (e && e->ownedWidget == rv) {
    e->widget = e->hookData = nullptr;
    void *block = e->ownedWidget;
    e->ownedWidget = nullptr;
    MEM_DISPOSE_PTR(&block);
  }
}

// Passes the wheel on to the hook of one bar. A horizontal wheel move goes to the vertical bar
// when the list has no horizontal one.
s32 wheel(N_ROWVIEW *rv, void *ptr) {
  auto *delta = static_cast<s16 *>(ptr);
  if (!delta) return 0;
  if (rv->hBar.element && gMOUSE_WHEEL_HORIZ) {
    // The horizontal bar counts pixels, so the steps are scaled by the row height and their sign
    // is turned: 2 steps at 17 pixels become -34.
    s16 d = s16(*delta * -s32(rv->rowHeight));
    QX_ELEMENT *b = rv->hBar.element;
    return b->hook(b, kQX_ELEM_MSG_WHEEL, 0, &d, b->hookData);
  }
  if (QX_ELEMENT *b = rv->vBar.element) return b->hook(b, kQX_ELEM_MSG_WHEEL, 0, delta, b->hookData);
  return 0;
}

// Lets the idle message copy the buffer only when something is pending and the list can be seen.
// Unlike in can_draw(), a drawing override forbids it, since the copy is meant for the window.
bool idle_copy_allowed(const N_ROWVIEW *rv, const QX_ELEMENT *e) {
  return offscreen_mode(rv) && rv->drawState && (e->flags & kQX_ELEM_FLAG_VISIBLE) && !page_hidden(rv) &&
         QX_VIEW_IS_VISIBLE(view_of(rv)) && !GDI_IS_OVERIDE();
}

}  // namespace

// Receives the element's messages; hookData is the record stored at initialisation. The result
// depends on the message: the key handler's answer, the cursor, 1 for a hit inside the bounds or a
// tracked press, and 0 for messages it does not know.
[[gnu::section(".text.sorted.idle_frame")]]
s32 _N_RV_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  auto *rv = static_cast<N_ROWVIEW *>(hookData);
  if (!rv || !element) return 0;
  // Idle comes every frame: answered before the switch's table is read.
  if (message == kQX_ELEM_MSG_IDLE) {
    if (idle_copy_allowed(rv, element)) _N_RV_COPY_GDI_TO_VIEW(rv);
    return 0;
  }
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
      N_RV_DRAW(rv);
      return 0;
    case kQX_ELEM_MSG_KEY:
      return _N_RV_KEY(rv, value);
    case kQX_ELEM_MSG_TRACK:
      return 1;
    case kQX_ELEM_MSG_HIT_TEST: {
      const auto *p = static_cast<const Point *>(ptr);
      return p && DRW_PTINRECT(*p, &element->bounds) ? 1 : 0;
    }
    case kQX_ELEM_MSG_WHEEL:
      return wheel(rv, ptr);
    case kQX_ELEM_MSG_DISPOSE:
      // With an owned record rv is freed here, so this case must return without touching it.
      dispose(rv, element);
      return 0;
    case kQX_ELEM_MSG_CURSOR:
      // With a point the cursor is worked out for that place, without one for the present mouse
      // position.
      return ptr ? _N_RV_CURSOR_AT(rv, *static_cast<const Point *>(ptr)) : _N_RV_IDLE(rv);
    case kQX_ELEM_MSG_ENABLE:
      _N_RV_SETSTATE(rv, (element->flags & kQX_ELEM_FLAG_ENABLED) ? 1 : 0);
      return 1;
    case kQX_ELEM_MSG_SHOW:
      show_controls(rv, (element->flags & kQX_ELEM_FLAG_VISIBLE) ? 1 : 0);
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED:
      _N_RV_CALC_RECTS(rv);
      // A nonzero value asks for drawing: the bars may have moved with the new bounds and are
      // drawn here.
      if (value) {
        if (rv->vBar.element) QX_ELEMENT_DRAW(rv->vBar.element);
        if (rv->hBar.element) QX_ELEMENT_DRAW(rv->hBar.element);
      }
      return 0;
    case kQX_ELEM_MSG_LINKED_CHANGED:
      if (value == 1) follow_bars(rv);
      return 0;
    default:
      return 0;
  }
}

// Redraws only when the enabled bit really changes, but passes the state to the controls each
// time. Button B follows the same rule as in N_RV_SETMAX_NO_DRAW: enabled needs both an enabled
// list and at least one row.
void _N_RV_SETSTATE(N_ROWVIEW *rv, u8 enabled) {
  if (!rv) return;
  const u16 old = rv->flags & kN_RV_FLAG_ENABLED;
  rv->flags = u16((rv->flags & ~kN_RV_FLAG_ENABLED) | (enabled ? kN_RV_FLAG_ENABLED : 0));
  if (old != (rv->flags & kN_RV_FLAG_ENABLED)) N_RV_DRAW(rv);
  for (s16 i : {rv->buttonA, rv->buttonC, rv->buttonD, rv->vBarIndex, rv->hBarIndex})
    if (i) QX_ELEMENT_SETSTATE(rv->owner, i, enabled);
  if (rv->buttonB) QX_ELEMENT_SETSTATE(rv->owner, rv->buttonB, enabled && rv->rowCount > 0);
}

// ---- what the window layer calls ------------------------------------------------------------------

u8 N_RV_IS_MULTI_SELECT(N_ROWVIEW *rv) { return rv && multi(rv) ? 1 : 0; }

// Either output may be null. A bar that is missing or could not be created is reported as 0.
void N_RV_GET_SCROLL_BARS(N_ROWVIEW *rv, u16 *vertical, u16 *horizontal) {
  if (vertical) *vertical = rv ? u16(rv->vBarIndex) : 0;
  if (horizontal) *horizontal = rv ? u16(rv->hBarIndex) : 0;
}

QX_WINDOW *N_RV_EDIT_WINDOW() { return gEDITRV ? gEDITRV->owner : nullptr; }
u16 N_RV_GET_COLUMN_COUNT(N_ROWVIEW *rv) { return rv ? rv->columnCount : 0; }
u16 N_RV_GET_HEADER_HEIGHT(N_ROWVIEW *rv) { return rv ? rv->headerHeight : 0; }

// Writes all 30 slots, whatever the column count, so the stored size is fixed at 120 bytes. A
// hidden column with id 3 and width 120 becomes the bytes 78 00 03 80 in hex.
void N_RV_GET_COLUMN_SLOTS(N_ROWVIEW *rv, u8 out[30][4]) {
  if (!rv || !out) return;
  for (u16 i = 0; i < kN_RV_MAX_COLUMNS; ++i) {
    bytes::put_u16_le(out[i], rv->columns[i].width);
    bytes::put_u16_le(out[i] + 2, rv->columns[i].bits);
  }
}

// Replaces widths, order, sort state and hidden flags in one go, then recomputes the horizontal
// range that depends on them. Nothing in the list is redrawn here; that is up to the caller.
void N_RV_SET_COLUMN_SLOTS(N_ROWVIEW *rv, const u8 in[30][4]) {
  if (!rv || !in) return;
  for (u16 i = 0; i < kN_RV_MAX_COLUMNS; ++i) {
    rv->columns[i].width = bytes::get_u16_le(in[i]);
    rv->columns[i].bits = bytes::get_u16_le(in[i] + 2);
  }
  _N_RV_SETUP_HSCROLL(rv);
}

// Fills the row view entries and leaves the rest of the table as it is, so other widgets can fill
// theirs in any order.
void N_RV_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *p) {
  if (!p) return;
  // The table carries the procedures as plain pointers, and they are cast back here. The value of
  // kN_RV_DRAG_BUILTIN passes through unchanged and still selects the built-in drag.
  p->rowViewClick = [](N_ROWVIEW *rv, void *sortProc, void *dragProc, s16 *column) -> s32 {
    return N_RV_HANDLE_EXTENDED(rv, reinterpret_cast<N_RV_SORTPROC>(sortProc),
                                reinterpret_cast<N_RV_DRAGPROC>(dragProc), column);
  };
  p->rowViewVerticalBarHit = N_RV_HANDLE_VSCROLL;
  p->rowViewHorizontalBarHit = N_RV_HANDLE_HSCROLL;
  // The wrapper drops the result of ending the edit, as this entry returns nothing.
  p->rowViewEndEdit = [] { N_RV_HANDLE_TEXT_INPUT_END(); };
  p->rowViewSelectAll = N_RV_SELECT_ALL;
  p->rowViewIsMultiSelect = N_RV_IS_MULTI_SELECT;
  p->rowViewScrollBars = N_RV_GET_SCROLL_BARS;
  p->rowViewEditWindow = N_RV_EDIT_WINDOW;
  p->rowViewColumnCount = N_RV_GET_COLUMN_COUNT;
  p->rowViewHeaderHeight = N_RV_GET_HEADER_HEIGHT;
  p->rowViewGetColumns = N_RV_GET_COLUMN_SLOTS;
  p->rowViewSetColumns = N_RV_SET_COLUMN_SLOTS;
  p->rowViewPrintPage = QX_PRINT_ROWVIEW_PROC;
  p->rowViewDropCell = N_RV_DROP_CELL;
  p->rowViewDragSource = N_RV_DRAG_SOURCE;
  p->rowViewDragScroll = N_RV_DRAG_SCROLL;
  p->rowViewSelectRow = N_RV_SELECT_ITEM;
  p->rowViewMarkRow = N_RV_DRAG_MARK;
}

void N_RV_FILL_CORE_PROCS(QX_WIDGET_PROCS *p) {
  if (p) p->rowViewEndEdit = [] { N_RV_HANDLE_TEXT_INPUT_END(); };
}
