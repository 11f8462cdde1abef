// Row view: the selection, clicks on rows and on the header, keys, type-ahead, the in-place
// edit entry points and moving the owner's records.
#include <algorithm>
#include <cstring>

#include "mac_main.h"
#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_gdi_pen.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "qx_nrowv_internal.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind.h"
#include "wm.h"

// Answers presses and keys in a row view by changing its current row and, in multi-select lists, a
// bitmap with one bit per row. A press is sorted into header, rows or outside; header presses
// size, move or sort columns, and row presses pass through N_RV_HANDLE to the selection routines,
// which scroll, redraw and notify the owner. Typed characters gather in a shared buffer that is
// matched against cell text caught from the owner's draw proc. In-place editing keeps one open
// edit in file-level state: begin loads the owner's value into a text field, and end stores it,
// restores the focus and tells the owner.
Str255 n_nv_keycap = {0};
// Deadline of the typed string above: a key that comes after it starts a new string, one before it
// is appended. Both variables are shared by the row views, so a string begun in one list can
// continue in another.
s32 n_nv_keycap_to = 0;
// The row view with the open in-place edit, or null. It doubles as the "an edit is open" test, so
// it is set once the editor's element exists and cleared first when the edit ends.
N_ROWVIEW *gEDITRV = nullptr;

using namespace qx_nrowv;

// ---- queries ------------------------------------------------------------------------------------

u8 N_RV_GET_SELECTED(N_ROWVIEW *rv, u32 row) {
  if (!rv || row >= rv->rowCount) return 0;
  // Where there is a bitmap it decides alone; the current row may then be unselected, as after a
  // command click that turns its row off.
  if (rv->selection) return bit(rv, row) ? 1 : 0;
  return row == rv->currentRow ? 1 : 0;
}

// With a bitmap, row is written just when a selected row is found. Without one, the current row is
// written before it is checked, so a caller may use the result only when 1 is returned.
u8 N_RV_GET_FIRST_SELECTED_X(N_ROWVIEW *rv, u32 *row) {
  if (!rv || rv->rowCount == 0) return 0;
  if (rv->selection) {
    for (u32 i = 0; i < rv->rowCount; ++i) {
      if (!rv->selection[i / 8]) {
        // Skips a byte without selected rows: at i = 8 with byte 1 zero, i becomes 15 and the
        // loop's increment goes on at row 16.
        i |= 7;
        continue;
      }
      if (bit(rv, i)) {
        if (row) *row = i;
        return 1;
      }
    }
    return 0;
  }
  if (row) *row = rv->currentRow;
  return has_current(rv) && rv->currentRow < rv->rowCount;
}

u8 N_RV_GET_FIRST_SELECTED(N_ROWVIEW *rv, u16 *row) {
  u32 r = 0;
  if (!N_RV_GET_FIRST_SELECTED_X(rv, &r)) return 0;
  // Keeps the low 16 bits of the row; lists longer than 65536 rows need the _X form.
  if (row) *row = u16(r);
  return 1;
}

// Counts the selected rows and joins the rectangles of those in view. Without a bitmap the answer
// is 1 and bounds is the current row's rectangle.
u32 N_RV_GET_MAX_SELECTED(N_ROWVIEW *rv, Rect *bounds) {
  if (!rv) return 0;
  if (!rv->selection) {
    if (bounds) *bounds = N_RV_GETITEMRECT(rv, 1, 0, 0, rv->currentRow);
    return 1;
  }
  // Starts inside out so that the first visible row's edges replace all four values. If no
  // selected row is in view, bounds is returned still inside out, while the count is right.
  Rect box{32000, 32000, -32000, -32000};
  u32 n = 0;
  for (u32 i = 0; i < rv->rowCount; ++i) {
    if (!bit(rv, i)) continue;
    ++n;
    if (!N_RV_IS_ROW_VISIBLE(rv, i)) continue;
    Rect r = N_RV_GETITEMRECT(rv, 1, 0, 0, i);
    box = Rect{std::min(box.top, r.top), std::min(box.left, r.left), std::max(box.bottom, r.bottom),
               std::max(box.right, r.right)};
  }
  if (bounds) *bounds = box;
  return n;
}

u8 N_RV_IS_CLICK_IN_SELECTED(N_ROWVIEW *rv, Point p) {
  // The rectangle test has to come first, because row_at does no range check; a row past the end
  // is then turned down by N_RV_GET_SELECTED.
  if (!rv || !DRW_PTINRECT(p, &rv->rowRect)) return 0;
  return N_RV_GET_SELECTED(rv, row_at(rv, p));
}

namespace {

Point last_click(const N_ROWVIEW *rv) {
  QX_VIEW *v = view_of(rv);
  // Without a view the point lies far outside normal coordinates, so the rectangle tests that
  // follow fail without a separate error path.
  return v ? v->lastClick : Point{-32768, -32768};
}

// The header with the 3-pixel gap above the rows.
bool in_header(const N_ROWVIEW *rv, Point p) {
  if (!rv->headerHeight) return false;
  const Rect h{rv->elementRect.top, rv->elementRect.left, rv->rowRect.top, rv->elementRect.right};
  return DRW_PTINRECT(p, &h);
}

}  // namespace

u8 N_RV_TEST_VIEW_CLICK(N_ROWVIEW *rv) { return rv && DRW_PTINRECT(last_click(rv), &rv->rowRect) ? 1 : 0; }

s16 N_RV_FIND_COLUMN_CLICK(N_ROWVIEW *rv) {
  if (!rv || !(rv->flags & kN_RV_FLAG_ENABLED) || !rv->columnCount) return -1;
  const Point p = last_click(rv);
  // Spans the header and the rows in height but just the rows' width, so a press beside the row
  // area gives -1. The result is a column id, which stays with its column when slots are
  // rearranged.
  const Rect area{rv->elementRect.top, rv->rowRect.left, rv->rowRect.bottom, rv->rowRect.right};
  if (!DRW_PTINRECT(p, &area)) return -1;
  const s16 slot = slot_at(rv, p.h);
  return slot < 0 ? s16(-1) : s16(N_RV_COL_ID(rv->columns[slot]));
}

// Turns a drop point into a row and a column id. A point outside the rows, or below the last one,
// yields row = rowCount and a return of 0, yet the column is still looked up.
u8 N_RV_DROP_CELL(N_ROWVIEW *rv, Point local, u32 *row, s16 *column) {
  if (!rv) return 0;
  u32 r = rv->rowCount;  // below the last row
  if (rv->rowHeight && local.v >= rv->rowRect.top && local.v < rv->rowRect.bottom) {
    // With rows starting at 40, 16 pixels high and firstRow 5, a drop at 75 is (75 - 40) / 16 = 2
    // rows down, which is row 7.
    const u32 under = rv->firstRow + u32(local.v - rv->rowRect.top) / rv->rowHeight;
    if (under < rv->rowCount) r = under;
  }
  if (row) *row = r;
  if (column) {
    const s16 slot = rv->columnCount ? slot_at(rv, local.h) : s16(-1);
    *column = slot < 0 ? s16(-1) : s16(N_RV_COL_ID(rv->columns[slot]));
  }
  return r < rv->rowCount ? 1 : 0;
}

// Scrolls one row per call while a drag hovers at an edge. The upper zone runs from 10 pixels
// above the rows to 5 inside, the lower from 5 inside to 15 below. At the end of the list the
// lower zone still returns 1, with direction 0.
u8 N_RV_DRAG_SCROLL(N_ROWVIEW *rv, Point local, s16 *direction) {
  if (!rv || rv->rowCount <= rv->visibleRows) return 0;  // nothing to scroll to
  const Rect &r = rv->rowRect;
  const bool up = local.v >= r.top - 10 && local.v < r.top + 5;
  const bool down = local.v >= r.bottom - 5 && local.v < r.bottom + 15;
  s16 moved = 0;
  if (up) {
    if (!rv->firstRow) return 0;  // at the top the zone is part of the first row
    N_RV_SET_LIST_START(rv, rv->firstRow - 1);
    moved = -1;
  } else if (down) {
    // The subtraction cannot wrap, since lists with no more rows than fit have already returned.
    // With 100 rows and 10 visible, firstRow stops at 90.
    if (rv->firstRow < rv->rowCount - rv->visibleRows) {
      N_RV_SET_LIST_START(rv, rv->firstRow + 1);
      moved = 1;
    }
  } else {
    return 0;
  }
  if (direction) *direction = moved;
  return 1;
}

// Tells a drag which row it starts from and whether a single row is dragged. In multi-select it is
// the first selected row, or kN_RV_NO_ROW when nothing is selected.
void N_RV_DRAG_SOURCE(N_ROWVIEW *rv, u32 *row, u8 *single) {
  u32 first = kN_RV_NO_ROW;
  u8 one = 1;
  if (rv && multi(rv)) {
    if (!N_RV_GET_FIRST_SELECTED_X(rv, &first)) first = kN_RV_NO_ROW;
    one = N_RV_GET_MAX_SELECTED(rv, nullptr) <= 1 ? 1 : 0;
  } else if (rv) {
    first = rv->currentRow;
  }
  if (row) *row = first;
  if (single) *single = one;
}

// Marks the drop row with a bar two pixels high along its top. Nothing is saved beneath the bar,
// so turning the mark off redraws the row.
void N_RV_DRAG_MARK(N_ROWVIEW *rv, u32 row, u8 on) {
  if (!rv || !rv->owner || !N_RV_IS_ROW_VISIBLE(rv, row) || row >= rv->rowCount) return;
  if (!on) {
    N_RV_REDRAW_ONE(rv, row);
    return;
  }
  QX_VIEW *v = view_of(rv);
  if (!v) return;
  Rect bar = N_RV_GETITEMRECT(rv, 1, 0, 0, row);
  // A row cut off at the bottom may have less than two pixels left; the limit keeps the bar inside
  // the row area.
  bar.bottom = s16(std::min<s32>(bar.top + 2, rv->rowRect.bottom));
  QX_GDI *g = &v->gdi;
  QX_GDI_SAVE save{};
  GDI_ENTER(g, &save);
  QX_PEN *previous = QX_PEN_SELECT(QX_PEN_GET_STD(0), g);
  DRW_PAINT_RECT(g, &bar);
  if (previous) QX_PEN_SELECT(previous, g);
  GDI_LEAVE(g, &save);
  // Pushes the bar to the screen at once, so that it follows the mouse during the drag.
  if (v->window) WM_FLUSH(v->window);
}

void _N_RV_HANDLE_EXTENDED_DRAG(N_ROWVIEW *rv) {
  Rect bounds{0, 0, 0, 0};
  // Goes on with exactly one row; the same call supplies the rectangle used as the drag's outline.
  if (!rv || !rv->owner || N_RV_GET_MAX_SELECTED(rv, &bounds) != 1) return;
  static const char kSwap[] = "Hoi";
  QX_DRAG_FLAVOR item;
  item.flavor = kQX_FLAVOR_SWAP;
  item.data = const_cast<char *>(kSwap);
  // Three bytes, without the terminating zero. They are the same for each drag and do not name the
  // row.
  item.size = 3;
  QX_DRAG(rv->owner, rv->elementIndex, &item, 1, nullptr, &bounds, kQX_DRAG_SELF_DROP);
}

// ---- changing the selection ----------------------------------------------------------------------

u8 _N_RV_SET_SELECTED(N_ROWVIEW *rv, u32 row, u8 select, u8 redraw, u8 notifyOwner) {
  // The result says whether the bit really flipped. N_RV_SELECT_NONE_BUT_ONE relies on that to
  // send one message for a whole pass, so setting a bit to the value it has must keep returning 0.
  if (!rv || !multi(rv) || !rv->selection || row >= rv->rowCount) return 0;
  if (bit(rv, row) == (select != 0)) return 0;
  set_bit(rv, row, select);
  if (notifyOwner) notify(rv, kQX_WIND_MSG_RV_SELECT);
  if (redraw) N_RV_REDRAW_ONE(rv, row);
  return 1;
}

u8 N_RV_SET_SELECTED(N_ROWVIEW *rv, u32 row, u8 select, u8 redraw) {
  return _N_RV_SET_SELECTED(rv, row, select, redraw, 1);
}

// Leaves row as the sole selected one. It does not touch currentRow, which callers set themselves.
void N_RV_SELECT_NONE_BUT_ONE(N_ROWVIEW *rv, u32 row, u8 redraw) {
  if (!rv || !multi(rv) || !rv->selection) return;
  if (!redraw) {
    // Without redraw the bitmap is wiped in one go, and the single set that follows sends the
    // message to the owner.
    std::memset(rv->selection, 0, selection_bytes(rv));
    N_RV_SET_SELECTED(rv, row, 1, 0);
    return;
  }
  bool changed = false;
  // Rows whose bit stays the same are neither redrawn nor reported: going from row 3 to row 5
  // redraws those two, and one message follows the loop.
  for (u32 i = 0; i < rv->rowCount; ++i) changed |= _N_RV_SET_SELECTED(rv, i, i == row, 1, 0) != 0;
  if (changed) notify(rv, kQX_WIND_MSG_RV_SELECT);
}

void N_RV_SELECT_ALL(N_ROWVIEW *rv, u8 redraw) {
  if (!rv || !multi(rv) || !rv->selection) return;
  // Also sets the spare bits of the last byte, past rowCount. The readers in this file stop at
  // rowCount, and a new reader must do so too.
  std::memset(rv->selection, 0xFF, selection_bytes(rv));
  notify(rv, kQX_WIND_MSG_RV_SELECT);
  if (redraw) N_RV_REDRAWCONT(rv);
}

// Clears the current row along with the bitmap. The owner hears the ordinary selection message
// just when there is a bitmap, and after the redraw the "select none" message in both modes.
void N_RV_SELECT_NONE(N_ROWVIEW *rv, u8 redraw) {
  if (!rv || !rv->owner) return;
  if (!has_current(rv) && !rv->selection) return;
  rv->currentRow = kN_RV_NO_ROW;
  if (rv->selection) {
    std::memset(rv->selection, 0, selection_bytes(rv));
    notify(rv, kQX_WIND_MSG_RV_SELECT);
  }
  if (redraw) N_RV_REDRAWCONT(rv);
  notify(rv, kQX_WIND_MSG_RV_SELECT_NONE);
}

namespace {

// Keeps the first row and the bar's value in step. It neither limits first nor redraws; both are
// left to the caller.
void scroll_to(N_ROWVIEW *rv, u32 first) {
  rv->firstRow = first;
  if (rv->vBar.element) N_SL_SETVAL(&rv->vBar, first);
}

}  // namespace

// Makes row current and scrolls just far enough to show it. A row outside the list is ignored.
void N_RV_SELECT_ITEM(N_ROWVIEW *rv, u32 row) {
  if (!rv || row >= rv->rowCount) return;
  const u32 old = rv->currentRow;
  rv->currentRow = row;
  bool scrolled = false;
  // 64-bit arithmetic keeps firstRow + visibleRows from wrapping. With rows 0 to 9 in view,
  // choosing row 12 makes 12 - 10 + 1 = 3 the first row, so that 12 becomes the last one shown.
  if (u64(row) >= u64(rv->firstRow) + rv->visibleRows && rv->visibleRows) {
    scroll_to(rv, row - rv->visibleRows + 1);
    scrolled = true;
  } else if (row < rv->firstRow && rv->rowCount > rv->visibleRows) {
    scroll_to(rv, row);
    scrolled = true;
  }
  if (scrolled) N_RV_REDRAWCONT(rv);
  if (multi(rv)) {
    N_RV_SELECT_NONE_BUT_ONE(rv, row, 1);
  } else if (old != row) {
    notify(rv, kQX_WIND_MSG_RV_SELECT);
    // After a scroll the whole content has been redrawn already; otherwise just the row that lost
    // the mark and the one that got it need drawing.
    if (!scrolled) {
      N_RV_REDRAW_ONE(rv, old);
      N_RV_REDRAW_ONE(rv, row);
    }
  }
}

// Like N_RV_SELECT_ITEM, but places the row margin rows below the top where the list allows, even
// if it was already in view. The row is not checked here, so callers must pass one inside the
// list.
void N_RV_SELECT_ITEM_SPECIAL(N_ROWVIEW *rv, u32 row, u32 margin) {
  if (!rv) return;
  const u32 old = rv->currentRow;
  rv->currentRow = row;
  u32 first = row <= margin ? 0 : row - margin;
  // With 100 rows, 10 visible and margin 2, row 50 gives first row 48, while row 99 asks for 97
  // and is held to 90. A list that fits whole starts at 0.
  first = rv->rowCount > rv->visibleRows ? std::min(first, rv->rowCount - rv->visibleRows) : 0;
  if (first != rv->firstRow) {
    scroll_to(rv, first);
    // The bits change without drawing because the full redraw below shows them, which saves
    // drawing rows twice.
    if (multi(rv)) N_RV_SELECT_NONE_BUT_ONE(rv, row, 0);
    else notify(rv, kQX_WIND_MSG_RV_SELECT);
    N_RV_REDRAWCONT(rv);
    return;
  }
  if (multi(rv)) {
    N_RV_SELECT_NONE_BUT_ONE(rv, row, 1);
  } else if (old != row) {
    notify(rv, kQX_WIND_MSG_RV_SELECT);
    N_RV_REDRAW_ONE(rv, old);
    N_RV_REDRAW_ONE(rv, row);
  }
}

// ---- clicks -------------------------------------------------------------------------------------

namespace {

bool drag_started(N_ROWVIEW *rv) { return QX_DRAG_TEST_DRAG_START(rv->owner, rv->elementIndex); }

// A drag that starts is the whole answer to the press: a context click that began it opens no
// menu afterwards.
bool dragged(N_ROWVIEW *rv, N_RV_DRAGPROC dragProc) {
  if (!dragProc || !drag_started(rv)) return false;
  gCONTEXTDRAG = 1;
  dragProc(rv);
  return true;
}

void builtin_drag(N_ROWVIEW *rv) { _N_RV_HANDLE_EXTENDED_DRAG(rv); }

// Where the mouse was released, in the row view's window.
Point release_point(N_ROWVIEW *rv) {
  Point end{0, 0};
  WM_TRACK_MOUSE(WM_GET_MOUSE(), nullptr, nullptr, &end);
  u16 left = 0, top = 0;
  if (rv->owner && rv->owner->view) QX_VIEW_GET_POS(rv->owner->view, &left, &top);
  // The tracked point is relative to the screen, while the column and row rectangles are relative
  // to the view, so the view's position is taken off.
  return Point{s16(end.v - top), s16(end.h - left)};
}

// The column whose right border lies just left of h, so that a press a few pixels right of a
// border grabs that border too (the header draws no line there); -1 when there is none.
constexpr s16 kBorderGrip = 4;
s16 border_left_of(const N_ROWVIEW *rv, s16 h) {
  // If a border lies at 100, a press at 102 finds the right-hand column at 102 and the left-hand
  // one at 98, and the left-hand one is returned. Both points in one column means no border is
  // near.
  const s16 here = slot_at(rv, h), before = slot_at(rv, s16(h - kBorderGrip));
  return here >= 0 && before >= 0 && before != here ? before : s16(-1);
}

// Header press: a drag near a column's right edge sizes it, elsewhere moves it to the column
// under the release; a plain click asks the sort proc.
void header_click(N_ROWVIEW *rv, Point p, N_RV_SORTPROC sortProc) {
  const s16 slot = slot_at(rv, p.h);
  if (slot < 0) return;
  if (QX_DRAG_TEST_MOUSE_MOVE()) {
    const Rect c = column_rect(rv, rv->headerRect, u16(slot), rv->headerRect.right);
    const s16 left = border_left_of(rv, p.h);
    // For a column from 100 to 200 the sizing zone starts at 185. A border just left of the press
    // wins over the pressed column, so a press at 102 sizes the neighbour that ends at 100.
    if (p.h >= c.right - 15 || left >= 0) {
      CU_SET(kQX_CURSOR_COLUMN_RESIZE);
      _N_RV_RESIZE_COLUMN(rv, u16(left >= 0 ? left : slot), p.h, release_point(rv).h);
      CU_SET(kQX_CURSOR_ARROW);
      return;
    }
    // The column's outline over the header and rows follows the mouse to its new place.
    Point at = p;
    QX_WINDOW *w = rv->owner;
    Rect outline{rv->headerRect.top, c.left, rv->rowRect.bottom, c.right};
    // The drag writes back the release point and the window under it. A release in another window,
    // or above or below the list, moves nothing.
    if (QX_DRAG_RECT(&at, &w, &outline, nullptr, nullptr) && w == rv->owner && at.v >= rv->headerRect.top &&
        at.v < rv->rowRect.bottom) {
      const s16 to = slot_at(rv, at.h);
      if (to >= 0) _N_RV_MOVE_COLUMN(rv, u16(slot), u16(to));
    }
    return;
  }
  if (!sortProc) return;
  const N_RV_COLUMN &c = rv->columns[slot];
  // The proc gets the column id and whether that column's sort state is 1. The sort column
  // changes, and the view is redrawn, just when the proc returns non-zero.
  if (sortProc(rv, N_RV_COL_ID(c), N_RV_COL_SORT(c) == 1)) {
    rv->sortColumn = N_RV_COL_ID(c);
    N_RV_REDRAW(rv);
  }
}

// The pressed row's outline follows the mouse up and down the rows; released on another row
// it moves there through the owner's move proc and becomes the selected row.
void drag_row_outline(N_ROWVIEW *rv, Point press, N_RV_MOVEPROC moveProc) {
  const u32 from = rv->currentRow;
  const Rect outline = N_RV_GETITEMRECT(rv, 1, 0, 0, from);
  CU_SET(kQX_CURSOR_DRAG_OUTLINE);
  const u32 moved = QX_DRAG_GRAY_RECT(rv->owner, &outline, press, &rv->rowRect, &rv->rowRect, kQX_DRAG_AXIS_V);
  CU_SET(kQX_CURSOR_ARROW);
  if (moved == kQX_DRAG_GRAY_NONE) return;
  // The upper 16 bits of the result are the signed vertical distance: 0xFFEC there is -20, so the
  // row is looked up 20 pixels above the press.
  const u32 to = row_at(rv, Point{s16(press.v + s16(moved >> 16)), press.h});
  if (to == from || to >= rv->rowCount) return;
  moveProc(rv, s16(from), s16(to));
  // A move shifts the rows between the two places as well, so the whole content is redrawn; the
  // selection that follows may redraw just two rows.
  N_RV_REDRAWCONT(rv);
  N_RV_SELECT_ITEM(rv, to);
}

}  // namespace

// Handles a press in the header or on a row. With quiet set, a row press moves just currentRow,
// without scrolling, bitmap change or message, which lets the multi-select clicks apply their own
// rules afterwards.
void N_RV_HANDLE(N_ROWVIEW *rv, u8 quiet, N_RV_SORTPROC sortProc, N_RV_MOVEPROC moveProc, N_RV_DRAGPROC dragProc) {
  if (!rv || !rv->owner || !(rv->flags & kN_RV_FLAG_ENABLED)) return;
  if (page_hidden(rv) && !GDI_IS_OVERIDE()) return;
  QX_GDI *g = QX_WIND_GET_GDI(rv->owner);
  QX_GDI_SAVE save{};
  GDI_ENTER(g, &save);
  // Reset before the press is handled, because N_RV_HANDLE_EXTENDED reads them afterwards to tell
  // a moved or sized column from a plain header click.
  n_nv_swapped = n_nv_resized = 0;
  const Point p = last_click(rv);
  bool onRow = false;
  if (in_header(rv, p)) {
    header_click(rv, p, sortProc);
  } else if (DRW_PTINRECT(p, &rv->rowRect)) {
    const u32 row = row_at(rv, p);
    if (row < rv->rowCount) {
      onRow = true;
      if (quiet) rv->currentRow = row;
      else N_RV_SELECT_ITEM(rv, row);
    }
  }
  // The drawing context is given back before a drag starts, since the drag code and the owner's
  // procs run from here on.
  GDI_LEAVE(g, &save);
  if (dragged(rv, dragProc)) return;
  if (onRow && moveProc && QX_DRAG_TEST_MOUSE_MOVE()) drag_row_outline(rv, p, moveProc);
}

namespace {

struct Mods {
  bool shift, option, command, context;
};

Mods read_mods(const N_ROWVIEW *rv) {
  const u16 m = QX_CORE_GET_MODKEYS();
  Mods r{(m & kQX_MOD_SHIFT) != 0, (m & kQX_MOD_OPTION) != 0, (m & kQX_MOD_COMMAND) != 0,
         (m & kQX_MOD_CONTEXT_CLICK) != 0};
  // In this mode the command key works the other way round: a plain click toggles one row, and a
  // command click selects that row alone.
  if (rv->flags & kN_RV_FLAG_TOGGLE) r.command = !r.command;
  return r;
}

// Selects the pressed row alone, unless the press belongs to an existing selection that may be
// dragged.
s16 multi_plain_click(N_ROWVIEW *rv, u32 row, bool context, N_RV_SORTPROC sortProc, N_RV_DRAGPROC dragProc) {
  // A press on the selection drags it whole; a context press there that does not drag does nothing.
  if (N_RV_GET_SELECTED(rv, row) && (context || N_RV_GET_MAX_SELECTED(rv, nullptr) > 1)) {
    if (dragged(rv, dragProc) || context) return kN_RV_CLICK_NONE;
  }
  u32 previous = kN_RV_NO_ROW;
  // Remembers the row if it was the sole selected one, so that pressing it again can be reported
  // as unchanged.
  if (N_RV_GET_MAX_SELECTED(rv, nullptr) == 1) N_RV_GET_FIRST_SELECTED_X(rv, &previous);
  N_RV_HANDLE(rv, 0, sortProc, nullptr, nullptr);
  if (row == previous) return kN_RV_CLICK_SAME;
  // When N_RV_HANDLE has already picked the row, this finds no bit to flip and sends no second
  // message.
  N_RV_SELECT_NONE_BUT_ONE(rv, row, 1);
  return kN_RV_CLICK_SELECTION_CHANGED;
}

// Flips the pressed row's bit and leaves the other bits alone. The row becomes current even when
// it is switched off, and so serves as the anchor of a later shift click.
s16 multi_command_click(N_ROWVIEW *rv, u32 row, N_RV_SORTPROC sortProc) {
  const u32 before = rv->currentRow;
  const bool hadCurrent = has_current(rv);
  N_RV_HANDLE(rv, 1, sortProc, nullptr, nullptr);
  // The row that was current keeps its bit but no longer is the current row, so it needs redrawing
  // too.
  if (hadCurrent && before != row) N_RV_REDRAW_ONE(rv, before);
  N_RV_SET_SELECTED(rv, row, !N_RV_GET_SELECTED(rv, row), 1);
  return kN_RV_CLICK_SELECTION_CHANGED;
}

s16 multi_shift_click(N_ROWVIEW *rv, bool command, N_RV_SORTPROC sortProc) {
  // Must be read before N_RV_HANDLE, which makes the pressed row current. With row 3 current, a
  // shift click on 6 selects 3 to 6, and the next shift click extends from 6.
  u32 anchor = rv->currentRow;
  if (!has_current(rv) || anchor >= rv->rowCount) anchor = 0;
  N_RV_HANDLE(rv, 1, sortProc, nullptr, nullptr);
  const u32 current = rv->currentRow;
  if (anchor == current) return kN_RV_CLICK_SAME;
  // With command held as well, the range is added to what was selected before. The owner is then
  // told just if some row of the range was not selected yet.
  if (!command) std::memset(rv->selection, 0, selection_bytes(rv));
  bool added = false;
  for (u32 i = std::min(anchor, current); i <= std::max(anchor, current) && i < rv->rowCount; ++i) {
    added |= !bit(rv, i);
    set_bit(rv, i, true);
  }
  if (added) notify(rv, kQX_WIND_MSG_RV_SELECT);
  N_RV_REDRAWCONT(rv);
  return kN_RV_CLICK_SELECTION_CHANGED;
}

s16 row_area_click(N_ROWVIEW *rv, Point p, bool dbl, N_RV_SORTPROC sortProc, N_RV_DRAGPROC dragProc) {
  if (rv->rowCount == 0) return kN_RV_CLICK_NONE;
  // Window y where the last row ends: three rows of 16 pixels from top 40 end at 88, so a press at
  // 90 in a taller area counts as below the list. The subtraction is done in 64 bits so that it
  // can go negative.
  const s64 lastBottom = rv->rowRect.top + (s64(rv->rowCount) - rv->firstRow) * rv->rowHeight;
  const bool below = rv->rowCount < rv->visibleRows && p.v >= lastBottom && p.v < rv->rowRect.bottom;
  if (dbl) return below ? kN_RV_CLICK_NONE : kN_RV_CLICK_DOUBLE;
  const u32 before = rv->currentRow;
  if (!multi(rv)) {
    if (below) return kN_RV_CLICK_NONE;
    // In single-select mode N_RV_HANDLE tests for the drag itself. The multi-select clicks pass it
    // no drag proc, and the drag is tested once, after the selection has changed.
    N_RV_HANDLE(rv, 0, sortProc, nullptr, dragProc);
    return rv->currentRow == before ? kN_RV_CLICK_SAME : kN_RV_CLICK_SELECTION_CHANGED;
  }
  if (below) {
    if (!N_RV_GET_FIRST_SELECTED_X(rv, nullptr)) return kN_RV_CLICK_NONE;
    N_RV_SELECT_NONE(rv, 1);
    return kN_RV_CLICK_SELECTION_CHANGED;
  }
  const u32 row = row_at(rv, p);
  if (row >= rv->rowCount || !rv->selection) return kN_RV_CLICK_NONE;
  const Mods m = read_mods(rv);
  s16 result;
  if (!m.shift && !m.option && !m.command)
    result = multi_plain_click(rv, row, m.context, sortProc, dragProc);
  else if (m.command && !m.shift && !m.option)
    result = multi_command_click(rv, row, sortProc);
  else if (m.shift && !m.option)
    result = multi_shift_click(rv, m.command, sortProc);
  else
    result = kN_RV_CLICK_SAME;
  // Once a drag has run the owner is told that no click happened, though the selection change made
  // by the press stays.
  if (result != kN_RV_CLICK_NONE && dragged(rv, dragProc)) result = kN_RV_CLICK_NONE;
  return result;
}

}  // namespace

// Sorts a press into one of the kN_RV_CLICK codes for the owner and puts the column id under it,
// or -1, into column.
s16 N_RV_HANDLE_EXTENDED(N_ROWVIEW *rv, N_RV_SORTPROC sortProc, N_RV_DRAGPROC dragProc, s16 *column) {
  if (!rv || !rv->owner) return kN_RV_CLICK_NONE;
  const u16 mods = QX_CORE_GET_MODKEYS();
  const bool dbl = TestDoubleClick();
  // The built-in drag drops its 'swap' item on its own list: the row view takes that flavour.
  if (dragProc == kN_RV_DRAG_BUILTIN()) {
    QX_DRAG_ADD_ELEMENT_FLAVOR(rv->owner, rv->elementIndex, kQX_FLAVOR_SWAP);
    // The built-in value is just a marker the owner passes; it is replaced here by a function that
    // can be called.
    dragProc = builtin_drag;
  }
  if (column) *column = N_RV_FIND_COLUMN_CLICK(rv);
  const Point p = last_click(rv);
  if (in_header(rv, p)) {
    if (WAIT_DBLCLICK()) {
      N_RV_AUTO_SIZE_COLUMNS(rv, 1);
      return kN_RV_CLICK_HEADER_DOUBLE;
    }
    if (mods & kQX_MOD_CONTEXT_CLICK) {
      gCONTEXTDRAG = 1;  // the owner shows the header's own menu
      return kN_RV_CLICK_HEADER_CONTEXT;
    }
    N_RV_HANDLE(rv, 0, sortProc, nullptr, nullptr);
    if (n_nv_swapped) return kN_RV_CLICK_COLUMNS_SWAPPED;
    return n_nv_resized ? kN_RV_CLICK_COLUMN_RESIZED : kN_RV_CLICK_HEADER;
  }
  // The double click was tested on entry and is passed along, so the row code can answer it
  // without changing the selection.
  if (N_RV_TEST_VIEW_CLICK(rv)) return row_area_click(rv, p, dbl, sortProc, dragProc);
  if (dbl) return kN_RV_CLICK_OUTSIDE_DOUBLE;
  N_RV_SELECT_NONE(rv, 1);
  return kN_RV_CLICK_OUTSIDE;
}

// Sets the width from the column's left edge to the release point: a left edge at 100 and a
// release at 180 give 80, wherever the border was grabbed. pressX serves just to detect that the
// mouse did not move sideways.
u8 _N_RV_RESIZE_COLUMN(N_ROWVIEW *rv, u16 column, s16 pressX, s16 releaseX) {
  if (!rv || column >= std::min(rv->columnCount, kN_RV_MAX_COLUMNS)) return 0;
  if (N_RV_COL_IS_HIDDEN(rv->columns[column]) || pressX == releaseX) return 0;
  const Rect c = column_rect(rv, rv->headerRect, column, rv->headerRect.right);
  rv->columns[column].width = u16(std::max<s32>(kN_RV_COL_MIN_WIDTH, releaseX - c.left));
  n_nv_resized = 1;
  // The total width has changed, so the horizontal range is set up again before the redraw.
  _N_RV_SETUP_HSCROLL(rv);
  N_RV_REDRAW(rv);
  return 1;
}

// Takes the column out and puts it in slot to, shifting those between: moving slot 1 to 3 turns A
// B C D into A C D B. Hidden columns neither move nor serve as a target.
u8 _N_RV_MOVE_COLUMN(N_ROWVIEW *rv, u16 from, u16 to) {
  const u16 n = rv ? std::min(rv->columnCount, kN_RV_MAX_COLUMNS) : 0;
  if (from >= n || to >= n || from == to) return 0;
  if (N_RV_COL_IS_HIDDEN(rv->columns[from]) || N_RV_COL_IS_HIDDEN(rv->columns[to])) return 0;
  const N_RV_COLUMN moved = rv->columns[from];
  if (from < to) std::memmove(&rv->columns[from], &rv->columns[from + 1], (to - from) * sizeof(N_RV_COLUMN));
  else std::memmove(&rv->columns[to + 1], &rv->columns[to], (from - to) * sizeof(N_RV_COLUMN));
  rv->columns[to] = moved;
  n_nv_swapped = 1;
  N_RV_REDRAW(rv);
  return 1;
}

// ---- keys ---------------------------------------------------------------------------------------

namespace {

// Hands the key to the scroll bar's own hook, so bar and keys share one scrolling rule. Without a
// bar the key counts as not handled.
s32 to_bar(N_SLIDER *bar, u16 key) {
  QX_ELEMENT *b = bar->element;
  return b ? b->hook(b, kQX_ELEM_MSG_KEY, key, nullptr, b->hookData) : 0;
}

bool row_margin() {
  const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  // Without a behaviour record the margin is on.
  return !b || (b->controlOptions & kQX_BEHA_RV_ROW_MARGIN);
}

void select_by_key(N_ROWVIEW *rv, u32 row) {
  if (row_margin()) N_RV_SELECT_ITEM_SPECIAL(rv, row, 2);
  else N_RV_SELECT_ITEM(rv, row);
}

u8 press(N_ROWVIEW *rv, s16 button) {
  if (!button) return 0;
  QX_WIND_HIT_ELEMENT(rv->owner, button);
  return 1;
}

// Keys that move the current row (16-bit, as the draw proc sees rows).
void step_row(N_ROWVIEW *rv, bool down) {
  if (!rv->rowCount) return;
  const u16 cur = u16(rv->currentRow);
  u32 row;
  if (down) {
    row = has_current(rv) ? u16(cur + 1) : 0;
    // Stepping down from the last row wraps to the first; with 10 rows, row 9 goes to 0.
    if (row >= rv->rowCount) row = 0;
  } else {
    // with no current row, up starts from the end as it does from row 0
    row = (!has_current(rv) || cur == 0 || cur > rv->rowCount) ? rv->rowCount - 1 : u32(cur - 1);
  }
  select_by_key(rv, row);
}

}  // namespace

// Returns 1 when the key was used. Keys not claimed by a case go to type-ahead, so the minus sign,
// which is claimed here, cannot be part of a typed search.
u8 _N_RV_KEY(N_ROWVIEW *rv, u16 key) {
  if (!rv) return 0;
  switch (key) {
    case kQX_KEY_HOME:
    case kQX_KEY_END:
    case kQX_KEY_PAGE_UP:
    case kQX_KEY_PAGE_DOWN:
      return to_bar(&rv->vBar, key) ? 1 : 0;
    case kQX_KEY_LEFT:
    case kQX_KEY_RIGHT:
      return to_bar(&rv->hBar, key) ? 1 : 0;
    case kQX_KEY_UP:
    case kQX_KEY_DOWN:
      step_row(rv, key == kQX_KEY_DOWN);
      return 1;
    case kQX_KEY_ENTER:
    case kQX_KEY_RETURN:
      // The window's own default element takes precedence; the row view's button answers just when
      // there is none.
      if (rv->buttonD && !QX_ELEMENT_FIND_DEFAULT(rv->owner->elements)) return press(rv, rv->buttonD);
      return 0;
    case kQX_KEY_FORWARD_DELETE:
    case kQX_KEY_BACKSPACE:
    case '-':
      return rv->rowCount ? press(rv, rv->buttonB) : 0;
    case kQX_KEY_HELP:
      if (rv->buttonA) return press(rv, rv->buttonA);
      return N_RV_AUTO_KEYFIND(rv, key);
    default:
      return N_RV_AUTO_KEYFIND(rv, key);
  }
}

s16 _N_RV_IDLE(N_ROWVIEW *rv) {
  Point p{};
  if (!rv || !QX_VIEW_GET_LOCAL_MOUSE(view_of(rv), &p, nullptr)) return 0;
  return _N_RV_CURSOR_AT(rv, p);
}

s16 _N_RV_CURSOR_AT(N_ROWVIEW *rv, Point p) {
  if (!rv || !rv->headerHeight || page_hidden(rv) || !in_header(rv, p)) return 0;
  const s16 slot = slot_at(rv, p.h);
  if (slot < 0) return 0;
  if (QX_CORE_GET_MODKEYS() & kQX_MOD_OPTION) return kQX_CURSOR_COLUMN_MOVE;
  const Rect c = column_rect(rv, rv->headerRect, u16(slot), rv->headerRect.right);
  // Uses the same 15-pixel zone and border grip as header_click. Change them together, or the
  // sizing cursor will show where a drag does something else.
  return p.h >= c.right - 15 || border_left_of(rv, p.h) >= 0 ? s16(kQX_CURSOR_COLUMN_RESIZE) : s16(0);
}

// ---- type-ahead ---------------------------------------------------------------------------------

namespace {

// Picks the column that type-ahead searches: the visible sort column, else the first visible one
// with a sort state, else the first visible one. -1 means that no column is shown.
s16 search_slot(const N_ROWVIEW *rv) {
  const u16 n = std::min(rv->columnCount, kN_RV_MAX_COLUMNS);
  s16 sorted = -1, first = -1;
  for (u16 i = 0; i < n; ++i) {
    const N_RV_COLUMN &c = rv->columns[i];
    if (N_RV_COL_IS_HIDDEN(c)) continue;
    if (N_RV_COL_ID(c) == rv->sortColumn) return s16(i);
    if (sorted < 0 && N_RV_COL_SORT(c)) sorted = s16(i);
    if (first < 0) first = s16(i);
  }
  return sorted >= 0 ? sorted : first;
}

void store_key(u16 key) {
  if (TIMEOUT_IS_EXPIRED(n_nv_keycap_to)) {
    n_nv_keycap[0] = 1;
    n_nv_keycap[1] = u8(key);
  } else if (n_nv_keycap[0] < 255) {
    n_nv_keycap[++n_nv_keycap[0]] = u8(key);
  } else {
    return;  // full: the key is dropped and the time-out stays
  }
  // Each stored key restarts the time-out, so a string can go on as long as the typing does.
  n_nv_keycap_to = TIMEOUT_MARK(30, 1);
}

// The cell text the draw proc draws for row, caught by the string capture; empty when none.
bool captured_matches(N_ROWVIEW *rv, u32 row, u16 id, Rect cell) {
  // Views with this flag have the owner's proc called for the row before its cells; the same order
  // is kept here in case the proc prepares the row then.
  if (rv->flags & kN_RV_FLAG_ROW_BEGIN) N_RV_CALLROWDRAW(rv, kN_RV_DRAW_ROW, row, 0, cell, 0, kN_RV_MODE_MEASURE);
  gSTRCAP[0] = 0;
  gSTRCAPSTATE.buffer = gSTRCAP;
  gSTRCAPSTATE.armed = 1;
  N_RV_CALLROWDRAW(rv, kN_RV_DRAW_CELL, row, id, cell, 0, kN_RV_MODE_MEASURE);
  // Relies on the capture clearing armed when it takes a string; still armed means that the proc
  // drew no text.
  const bool drew = !gSTRCAPSTATE.armed && gSTRCAP[0];
  // Disarmed also when nothing was caught, so that a later, unrelated drawing is not captured.
  gSTRCAPSTATE.armed = 0;
  if (!drew || gSTRCAP[0] < n_nv_keycap[0]) return false;
  Str255 head;
  // Copies the length byte and as many characters as were typed, then shortens the length: "ab"
  // typed against "abel" compares "ab" with "ab". The length test above ensures that many
  // characters are there.
  std::memcpy(head, gSTRCAP, size_t(n_nv_keycap[0]) + 1);
  head[0] = n_nv_keycap[0];
  return STR_COMPARE(head, n_nv_keycap) == 0;
}

}  // namespace

// Adds the key to the typed string and selects the first row, from the top, whose searched cell
// begins with it. A printable key counts as used even when no row matches.
u8 N_RV_AUTO_KEYFIND(N_ROWVIEW *rv, u16 key) {
  if (!rv) return 0;
  if (key < 32 || key > 126) {
    // A key outside the printable range 32 to 126 ends the typed string, so the next letter starts
    // afresh.
    n_nv_keycap[0] = 0;
    return 0;
  }
  if (page_hidden(rv) && !GDI_IS_OVERIDE()) return 0;
  QX_GDI *g = N_RV_GET_GDI(rv);
  QX_GDI_SAVE save{};
  GDI_ENTER(g, &save);
  // The search calls the real draw proc row after row; the lock keeps that off the screen. It must
  // be lifted before the selection below, which does draw.
  GDI_SET_DRAW_LOCK(g, 1);
  store_key(key);
  const s16 slot = search_slot(rv);
  u32 found = kN_RV_NO_ROW;
  if (slot >= 0) {
    const u16 id = N_RV_COL_ID(rv->columns[slot]);
    // One rectangle serves for the whole search, since the cell's text matters here and not its
    // place.
    const Rect cell = N_RV_GETNthCOL(rv, draw_areas(rv).header, u16(slot));
    for (u32 row = 0; row < rv->rowCount && found == kN_RV_NO_ROW; ++row)
      if (captured_matches(rv, row, id, cell)) found = row;
  }
  GDI_SET_DRAW_LOCK(g, 0);
  GDI_LEAVE(g, &save);
  if (slot < 0) return 0;
  if (found != kN_RV_NO_ROW) N_RV_SELECT_ITEM_SPECIAL(rv, found, 2);
  return 1;
}

// ---- in-place editing ---------------------------------------------------------------------------

void N_RV_HANDLE_TEXT_INPUT_BEGIN(N_ROWVIEW *rv, u32 row, u16 column, u16 kind, float minimum, float maximum,
                                  s32 reserved, void *value, u16 fieldFlags) {
  N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(rv, row, column, kind, minimum, maximum, reserved, value, fieldFlags,
                                        nullptr, 0, nullptr);
}

namespace {

// The one open in-place edit. The row is 32 bits: nothing stored depends on it.
u32 gEDITROW = 0;
s16 gEDITCOL = 0;
u16 gEDITTYPE = 0;
QX_ELEMENT *gEDITTEXT = nullptr;
N_TEXTFIELD gEDITTEXTOBJ{};
QX_WINDOW *gEDITOLDFOC = nullptr;
s16 gEDITOLDFOCINDEX = 0;
// The owner's storage, written when the edit ends; it must stay valid until then.
void *gEDITVALUE = nullptr;

// The text field type of each edit kind (1..11).
constexpr s16 kEditorType[12] = {0,
                                 kN_TN_TYPE_TEXT,
                                 kN_TN_TYPE_COMBO,
                                 kN_TN_TYPE_INT,
                                 kN_TN_TYPE_FLOAT,
                                 kN_TN_TYPE_SMPTE,
                                 kN_TN_TYPE_HEX,
                                 kN_TN_TYPE_HMS,
                                 kN_TN_TYPE_DATE,
                                 kN_TN_TYPE_PASSWORD,
                                 kN_TN_TYPE_DATE,
                                 kN_TN_TYPE_INT};

// A packed timecode: hours, minutes, seconds and frames from the high byte down.
SMPTE_TIME unpack_timecode(u32 v) { return SMPTE_TIME{u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)}; }
// The reverse of unpack_timecode: 1 h, 2 min, 3 s and 4 frames pack to 0x01020304.
u32 pack_timecode(SMPTE_TIME t) { return u32(t.hours) << 24 | u32(t.minutes) << 16 | u32(t.seconds) << 8 | t.frames; }

// Loads the owner's value into the editor. The kind decides how value is read, so kind and storage
// must agree: a short reads 2 bytes, a long 4, and the text kinds a length-prefixed string.
void fill_editor(N_TEXTFIELD *f, u16 kind, const void *value) {
  switch (kind) {
    case kN_RV_EDIT_TEXT:
    case kN_RV_EDIT_COMBO:
    case kN_RV_EDIT_PASSWORD: N_TN_SETTEXT(f, static_cast<ConstStringPtr>(value)); break;
    // an editor without negative values holds an unsigned value of the same width
    case kN_RV_EDIT_LONG:
      N_TN_SETVAL(f, f->minimum >= 0 ? double(*static_cast<const u32 *>(value)) : double(*static_cast<const s32 *>(value)));
      break;
    case kN_RV_EDIT_SHORT:
      // The bits 0xFFFF show as 65535 when the minimum is 0 or more, and as -1 when it is
      // negative.
      N_TN_SETVAL(f, f->minimum >= 0 ? double(*static_cast<const u16 *>(value)) : double(*static_cast<const s16 *>(value)));
      break;
    case kN_RV_EDIT_FLOAT: N_TN_SETVAL(f, double(*static_cast<const float *>(value))); break;
    case kN_RV_EDIT_SMPTE:
    case kN_RV_EDIT_HMS: N_TN_SETVALSMPTE(f, unpack_timecode(*static_cast<const u32 *>(value))); break;
    case kN_RV_EDIT_HEX: N_TN_SETVALHEX(f, *static_cast<const u32 *>(value)); break;
    case kN_RV_EDIT_DATE_MAC: N_TN_SETVALDATEMAC(f, *static_cast<const u32 *>(value)); break;
    case kN_RV_EDIT_DAY: N_TN_SETVALGDN(f, s32(*static_cast<const u32 *>(value))); break;
    default: break;
  }
}

// A 32-bit editor's range within its word: unsigned without negative values, else signed. The
// bounds come as floats, and 4294967295 as a float is 4294967296, one past the word.
void held_to_word(double *low, double *high) {
  // Decided before low is changed. A range of 0 to 4294967296 is held to 4294967295, while one
  // starting at -10 is signed and ends at 2147483647 at most.
  const bool unsig = *low >= 0;
  *low = std::max(*low, unsig ? 0.0 : -2147483648.0);
  *high = std::min(*high, unsig ? 4294967295.0 : 2147483647.0);
}

void store_editor(N_TEXTFIELD *f, u16 kind, void *value) {
  // Turns the typed text into the field's value members first; the numeric, time and date cases
  // below read those.
  _N_TN_TEXTTOVAL(f);
  switch (kind) {
    case kN_RV_EDIT_TEXT:
    case kN_RV_EDIT_COMBO:
    case kN_RV_EDIT_PASSWORD: {
      Str255 text;
      N_TN_GETTEXT(f, text);
      // For text kinds a positive maximum is the longest length allowed, otherwise 255. With a
      // maximum of 31, a text of 40 characters is cut to 31 before it is copied to the owner.
      const u8 limit = u8(std::clamp(f->maximum > 0 ? f->maximum : 255.0, 0.0, 255.0));
      if (text[0] > limit) text[0] = limit;
      STR_COPY(static_cast<StringPtr>(value), text);
      break;
    }
    // through 64 bits: an unsigned value past the signed range keeps its bits
    case kN_RV_EDIT_LONG: *static_cast<u32 *>(value) = u32(std::clamp<s64>(s64(f->value), -2147483648LL, 4294967295LL)); break;
    // Keeps the low 16 bits, so -1 is stored as 0xFFFF and 65535 gives the same bits; the reader's
    // minimum tells them apart.
    case kN_RV_EDIT_SHORT: *static_cast<u16 *>(value) = u16(s32(f->value)); break;
    case kN_RV_EDIT_FLOAT: *static_cast<float *>(value) = float(f->value); break;
    case kN_RV_EDIT_SMPTE:
    case kN_RV_EDIT_HMS: *static_cast<u32 *>(value) = pack_timecode(f->timecode); break;
    case kN_RV_EDIT_HEX: *static_cast<u32 *>(value) = f->hexValue; break;
    case kN_RV_EDIT_DATE_MAC: *static_cast<u32 *>(value) = N_TN_GETVALDATEMAC(f); break;
    case kN_RV_EDIT_DAY: *static_cast<u32 *>(value) = u32(f->day); break;
    default: break;
  }
}

}  // namespace

void N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(N_ROWVIEW *rv, u32 row, u16 column, u16 kind, float minimum,
                                           float maximum, s32, void *value, u16 fieldFlags, const Rect *r,
                                           u16 fontSize, ConstStringPtr fontName) {
  if (!QX_CORE_GET_APPEARANCE() || !rv || !rv->owner || !value || kind == 0 || kind > 11 || row >= rv->rowCount)
    return;
  if (gEDITRV) N_RV_HANDLE_TEXT_INPUT_END();  // one edit in the program: the open one ends first
  // The cell's rectangle is taken below, so the row has to be scrolled into view before that.
  if (!N_RV_IS_ROW_VISIBLE(rv, row)) N_RV_SELECT_ITEM_SPECIAL(rv, row, 1);
  QX_WINDOW *w = rv->owner;
  // Taken after an earlier edit has ended and given its focus back, and before the new editor gets
  // it; otherwise the focus would later return to an editor that is gone.
  gEDITOLDFOC = QX_WIND_GETFOCUS(&gEDITOLDFOCINDEX);
  // Ending the edit checks this for Escape; an old Escape left here would throw the new text away.
  ap.lastKey = 0;
  const u16 flags = fieldFlags ? u16(fieldFlags | 0x88) : u16(0x98);
  // The caller passes a column id, while the rectangle needs a slot. If no column has that id, the
  // number itself is used as the slot.
  u16 slot = column;
  for (u16 i = 0; i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i)
    if (N_RV_COL_ID(rv->columns[i]) == column) slot = i;
  Rect cell = N_RV_GETITEMRECT(rv, 0, 0, slot, row);
  // The caller's rectangle replaces just the left and right edges; top and height still come from
  // the row.
  if (r) {
    cell.left = r->left;
    cell.right = r->right;
    cell.bottom = s16(cell.top + rv->rowHeight);
  }
  if (rv->flags & kN_RV_FLAG_ROW_LINES) --cell.bottom;  // the row's line stays in sight
  if (!(flags & kN_TN_FLAG_NO_FRAME)) {
    ++cell.top;
    ++cell.left;
  }
  QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 0, &cell, 0, nullptr, value);
  if (!e) return;
  gEDITRV = rv;
  gEDITROW = row;
  gEDITCOL = s16(column);
  gEDITTYPE = kind;
  gEDITTEXT = e;
  gEDITVALUE = value;
  // Set before the row is redrawn, so that the drawing can see that an edit is open.
  rv->flags |= kN_RV_FLAG_EDITING;
  N_RV_REDRAW_ONE(rv, row);
  QX_WIND_ADD_FOCUS(w, s16(e->index));
  gEDITTEXTOBJ = N_TEXTFIELD{};
  double low = minimum, high = maximum;
  if (kind == kN_RV_EDIT_LONG) held_to_word(&low, &high);
  if (!N_TN_INIT_EXTENDED(&gEDITTEXTOBJ, w, e->index, QXP(""), kEditorType[kind], flags, r ? fontSize : 0,
                          r ? fontName : nullptr, 0, low, high)) {
    QX_ELEMENT_KILL(w, e);
    rv->flags &= ~kN_RV_FLAG_EDITING;
    // Takes the open mark back, so that a later begin does not try to end an editor that failed to
    // start.
    gEDITRV = nullptr;
    gEDITTEXT = nullptr;
    return;
  }
  // Follows the field's set-up, because the choice between signed and unsigned reads the field's
  // minimum.
  fill_editor(&gEDITTEXTOBJ, kind, value);
  gEDITTEXTOBJ.state |= kN_TN_STATE_CELL_EDITOR;
  QX_WIND_SETFOCUS(w, s16(e->index));
}

// Ends the open edit, storing the text unless Escape was the last key. Returns the row view's
// element index, or 0 when no edit is open.
s16 N_RV_HANDLE_TEXT_INPUT_END() {
  N_ROWVIEW *rv = gEDITRV;
  if (!rv) return 0;
  const s16 index = rv->elementIndex;
  QX_WINDOW *w = rv->owner;
  gEDITRV = nullptr;  // ending runs once, also when the focus change below calls back
  if (ap.lastKey != kQX_KEY_ESCAPE && gEDITVALUE) store_editor(&gEDITTEXTOBJ, gEDITTYPE, gEDITVALUE);
  rv->flags &= ~kN_RV_FLAG_EDITING;
  // The window that had the focus may have been closed during the edit; then the focus is cleared.
  if (QX_WIND_EXISTS(gEDITOLDFOC)) QX_WIND_SETFOCUS(gEDITOLDFOC, gEDITOLDFOCINDEX);
  else QX_WIND_SETFOCUS(nullptr, 0);
  if (QX_WIND_EXISTS(w) && gEDITTEXT && QX_ELEMENT_FIND_BY_INDEX(w->elements, gEDITTEXT->index) == gEDITTEXT)
    QX_ELEMENT_KILL(w, gEDITTEXT);
  gEDITTEXT = nullptr;
  gEDITVALUE = nullptr;
  if (QX_WIND_EXISTS(w)) {
    // Sent after the value is stored and the editor removed, so the owner can read the new value
    // in its hook. The row is redrawn after that and shows what the owner made of it.
    w->hook(w, kQX_WIND_MSG_RV_EDIT_END, 0, index, QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)), nullptr,
            w->hookData);
    gEDITTEXTOBJ.state &= ~kN_TN_STATE_CELL_EDITOR;
    N_RV_REDRAW_ONE(rv, gEDITROW);
  }
  return index;
}

// ---- moving the owner's records -------------------------------------------------------------------

void N_RV_HANDLE_SWAP_ITEMS(N_ROWVIEW *rv, void *array, u32 recordSize, u32 from, u32 to) {
  // rows outside the list would be records outside the owner's array
  if (!rv || !array || !recordSize || from >= rv->rowCount || to >= rv->rowCount) return;
  void *tmp = MEM_NEW_PTR(recordSize, kMEM_FLAG_ALLOC);
  if (!tmp) return;
  u8 *a = static_cast<u8 *>(array);
  auto at = [&](u32 i) { return a + size_t(i) * recordSize; };
  // With Option or Command the two records trade places, otherwise the record moves and those
  // between shift: taking 0 to 2 in A B C D gives C B A D by trading and B C A D by moving.
  if (QX_CORE_GET_MODKEYS() & (kQX_MOD_OPTION | kQX_MOD_COMMAND)) {
    std::memcpy(tmp, at(from), recordSize);
    std::memcpy(at(from), at(to), recordSize);
    std::memcpy(at(to), tmp, recordSize);
    N_RV_REDRAW_ONE(rv, from);
    N_RV_REDRAW_ONE(rv, to);
  } else {
    // The moving record is set aside first, because the first shift overwrites its place. The
    // shift runs from there towards the target, so each record is copied on before it is
    // overwritten.
    std::memcpy(tmp, at(from), recordSize);
    if (from < to) {
      for (u32 i = from; i < to; ++i) {
        std::memcpy(at(i), at(i + 1), recordSize);
        N_RV_REDRAW_ONE(rv, i);
      }
    } else {
      for (u32 i = from; i > to; --i) {
        std::memcpy(at(i), at(i - 1), recordSize);
        N_RV_REDRAW_ONE(rv, i);
      }
    }
    std::memcpy(at(to), tmp, recordSize);
    N_RV_REDRAW_ONE(rv, to);
  }
  MEM_DISPOSE_PTR(&tmp);
}
