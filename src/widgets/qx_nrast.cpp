// Raster grid: bit planes, exclusive rows and columns, drawing through the owner's procedures,
// and the tracking of clicks and drags over cells and headers.
#include "qx_nrast.h"

#include "qx_core.h"
#include "qx_timer.h"
#include "qx_track.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

// Shows and edits a grid of on/off cells kept as packed bits, one plane for the values and an
// optional one for locked cells. Setting a cell goes through apply, which keeps the exclusive row
// and column rules and names the cells to redraw. Drawing goes through in_context, which enters
// the view's context and clips to the visible area before the owner's procedures run. firstRow and
// firstColumn say which cell stands at the top left, and scrolling changes only these. N_TR_HANDLE
// receives clicks and checks what the trackers rely on, above all cell sizes above 0, since they
// divide by them.
N_RASTER *gRASTER = nullptr;
u8 gN_TR_DRAWSCROLL = 0;

namespace {

QX_VIEW *view_of(const N_RASTER *r) { return r && r->window ? r->window->view : nullptr; }
bool inside(const N_RASTER *r, s16 row, s16 column) {
  return row >= 0 && column >= 0 && row < r->rows && column < r->columns;
}
// Without a lock plane no cell is locked. The bit functions take column before row, the reverse of
// the other calls here.
bool locked(N_RASTER *r, s16 row, s16 column) { return r->locks && _N_TR_GETBIT(r, r->locks, column, row); }

void idle_step(QX_TRACK &button) {
  QX_CORE_YIELD_TO_ME();
  button.wait();
}
Point mouse(const N_RASTER *r) {
  Point p{};
  QX_VIEW_GET_LOCAL_MOUSE(view_of(r), &p, nullptr);
  return p;
}

// Clip to the visible area inside an entered context; undone by unclip.
struct Clip {
  QX_GDI *g;
  // Must stay declared before `had`: members are initialised in this order, and the query that
  // sets `had` fills this rectangle.
  Rect old{};
  bool had;
  Clip(QX_GDI *gdi, const Rect &r) : g(gdi), had(GDI_GET_CLIP_RECT(gdi, &old)) { GDI_SET_CLIP_RECT(gdi, &r); }
  ~Clip() {
    if (had)
      GDI_SET_CLIP_RECT(g, &old);
    else
      GDI_RESTORE_CLIP(g);
  }
};

void draw_cell_in(N_RASTER *r, QX_GDI *g, s16 row, s16 column) {
  if (!r->cellProc) return;
  const s16 top = s16(r->content.top + (row - r->firstRow) * r->rowHeight);
  const s16 left = s16(r->content.left + (column - r->firstColumn) * r->columnWidth);
  // The first pixel row and column of each slot stay free. With content top 20, first row 3 and
  // height 10, row 5 has its slot at 40 and its cell from 41 to 50.
  const Rect cell{s16(top + 1), s16(left + 1), s16(top + r->rowHeight), s16(left + r->columnWidth)};
  // Locked cells, and all cells while there is no value plane, are dimmed and never reach the
  // owner's procedure.
  if (!r->values || locked(r, row, column)) {
    const Rect dim{s16(cell.top + 1), s16(cell.left + 1), s16(cell.bottom - 1), s16(cell.right - 1)};
    QX_VIEW_APPEARANCE_DIM_RECT_EXT(view_of(r), &dim, g);
    return;
  }
  r->cellProc(r, row, column, N_TR_GETVAL(r, row, column), &cell);
}

void draw_header_in(N_RASTER *r, QX_GDI *g, bool columnHeader, s16 k) {
  N_TR_HEADER_PROC proc = columnHeader ? r->columnHeaderProc : r->rowHeaderProc;
  if (!proc) return;
  Rect cell;
  if (columnHeader) {
    const s16 left = s16(r->columnHeader.left + (k - r->firstColumn) * r->columnWidth);
    cell = Rect{r->columnHeader.top, left, r->columnHeader.bottom, s16(left + r->columnWidth)};
  } else {
    const s16 top = s16(r->rowHeader.top + (k - r->firstRow) * r->rowHeight);
    cell = Rect{top, r->rowHeader.left, s16(top + r->rowHeight), r->rowHeader.right};
  }
  GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, ap.fontSizes[0]);
  if (columnHeader ? r->fillColumnHeader : r->fillRowHeader) {
    QX_PEN *shade = QX_PEN_CREATE();
    // If no pen can be had, the header is still drawn, only without its shade.
    if (shade) {
      QX_PEN_ATTR a{};
      a.mask = kQX_PEN_ATTR_COLOR;
      a.fore = ap.colors[4];  // the 73 % shade
      QX_PEN_CHANGE(shade, &a);
      QX_PEN_SELECT(shade, g);
      DRW_PAINT_RECT(g, &cell);
      // A standard pen is selected first so that the context does not hold the shade when it is
      // disposed of.
      QX_PEN_SELECT(QX_PEN_GET_STD(0), g);
      QX_PEN_DISPOSE(shade);
    }
  }
  GDI_FORE_COLOR(g, kQX_GDI_BLACK);
  proc(r, k, &cell);
}

template <class Draw>
void in_context(N_RASTER *r, Draw draw) {
  QX_VIEW *view = view_of(r);
  if (!view) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  {
    // The inner block makes the old clip return before the context is left.
    Clip clip(&view->gdi, r->visible);
    draw(&view->gdi);
  }
  GDI_LEAVE(&view->gdi, &save);
}

bool row_shown(const N_RASTER *r, s16 row) { return row >= r->firstRow && row < r->firstRow + r->visibleRows; }

// The exclusive rules and the cell itself; `touched` hears every cell changed.
template <class Touch>
void apply(N_RASTER *r, s16 row, s16 column, u8 value, Touch touched) {
  if (!r->values || !inside(r, row, column)) return;
  // Only switching on clears other cells; switching off touches the one cell. `touched` also hears
  // cells whose bit was already right: in an exclusive row of 8 unlocked cells it is called 9
  // times, 8 for the clearing and once for the cell itself.
  if (value) {
    if (r->exclusiveRow)
      for (s16 c = 0; c < r->columns; ++c)
        if (!locked(r, row, c)) _N_TR_SETBIT(r, r->values, c, row, 0), touched(row, c);
    if (r->exclusiveColumn)
      for (s16 w = 0; w < r->rows; ++w)
        if (!locked(r, w, column)) _N_TR_SETBIT(r, r->values, column, w, 0), touched(w, column);
  }
  // The clearing above includes this cell, so it has to be set last.
  if (!locked(r, row, column)) _N_TR_SETBIT(r, r->values, column, row, value ? 1 : 0), touched(row, column);
}

// Scrolls one step toward a cell outside the view; false when it cannot.
bool scroll_toward(N_RASTER *r, bool columns, s16 k) {
  s16 &first = columns ? r->firstColumn : r->firstRow;
  const s16 shown = columns ? r->visibleColumns : r->visibleRows, count = columns ? r->columns : r->rows;
  N_SLIDER &bar = columns ? r->columnBar : r->rowBar;
  s16 step = 0;
  if (k < first && first > 0)
    step = -1;
  else if (k >= first + shown && first < count - shown)
    step = 1;
  if (!step) return false;
  first = s16(first + step);
  if (bar.element) bar.element->value = u32(first);
  return true;
}

// The row or column rule of a header click.
void apply_line(N_RASTER *r, bool columns, s16 k, u8 value) {
  if (columns) {
    // In an exclusive column each cell set would clear the one before, leaving just the last on,
    // so only the first cell is set. Clearing still runs through the whole line.
    if (value && r->exclusiveColumn)
      N_TR_SETVAL(r, 0, k, value);
    else
      for (s16 w = 0; w < r->rows; ++w) N_TR_SETVAL(r, w, k, value);
  } else {
    if (value && r->exclusiveRow)
      N_TR_SETVAL(r, k, 0, value);
    else
      for (s16 c = 0; c < r->columns; ++c) N_TR_SETVAL(r, k, c, value);
  }
}

void handle_header(N_RASTER *r, bool columns) {
  // Chosen once, so the whole drag either sets or clears, whatever the key does later.
  const u8 value = TEST_KEYMODIFIER(3) ? 0 : 1;
  const Rect &h = columns ? r->columnHeader : r->rowHeader;
  auto line_at = [&](Point p) -> s16 {
    // With the header at 40, width 20 and first column 4, a pointer at 85 gives column 6. Division
    // rounds toward zero, so less than one width before the header still counts as the first
    // column shown.
    return columns ? s16(r->firstColumn + (p.h - h.left) / r->columnWidth)
                   : s16(r->firstRow + (p.v - h.top) / r->rowHeight);
  };
  Point p = mouse(r);
  s16 k = line_at(p);
  const s16 first = columns ? r->firstColumn : r->firstRow, shown = columns ? r->visibleColumns : r->visibleRows;
  if (k < first || k >= first + shown) return;
  apply_line(r, columns, k, value);
  s16 last = k;
  QX_TRACK button;
  while (button.held()) {
    idle_step(button);
    const Point now = mouse(r);
    // Only movement along the header counts; drifting across it changes nothing.
    if ((columns ? now.h : now.v) == (columns ? p.h : p.v)) continue;
    p = now;
    k = line_at(p);
    // While the pointer's line is out of view, each pass scrolls one step and applies the value to
    // the line that appears at the edge, so no line is skipped. It ends when the line is in view,
    // the grid's end is reached or the button is released.
    while (k != last && scroll_toward(r, columns, k) && button.held()) {
      // After a step back the wanted line is at or before the first one shown, which the + 1
      // covers; otherwise the step went forward and the last line shown is meant.
      last = columns ? (k < r->firstColumn + 1 ? r->firstColumn : s16(r->firstColumn + r->visibleColumns - 1))
                     : (k < r->firstRow + 1 ? r->firstRow : s16(r->firstRow + r->visibleRows - 1));
      apply_line(r, columns, last, value);
      N_TR_REDRAWCONT(r);
      idle_step(button);
    }
    // At the end of scrolling the pointer may still stand beyond the grid, so the line is checked
    // before use.
    if (k != last && (columns ? k >= 0 && k < r->columns : k >= 0 && k < r->rows)) {
      apply_line(r, columns, k, value);
      last = k;
    }
  }
}

}  // namespace

u8 _N_TR_GETBIT(N_RASTER *r, const u8 *plane, s16 column, s16 row) {
  if (!plane) return 0;
  // The lowest bit is the leftmost cell: with 4 bytes a row, column 10 of row 2 is bit 2 of byte
  // 9. There is no range check, so callers test the position first.
  return (plane[column / 8 + row * r->bytesPerRow] >> (column % 8)) & 1;
}

void _N_TR_SETBIT(N_RASTER *r, u8 *plane, s16 column, s16 row, u8 value) {
  // An unchanged bit returns here, so the owner's change procedure hears only real changes.
  if (!plane || _N_TR_GETBIT(r, plane, column, row) == (value ? 1 : 0)) return;
  u8 &b = plane[column / 8 + row * r->bytesPerRow];
  b = u8(value ? b | (1u << (column % 8)) : b & ~(1u << (column % 8)));
  // Called after the write, so the owner reads the new state; changes to the lock plane are not
  // reported.
  if (r->changeProc && plane == r->values) r->changeProc(r, row, column, value ? 1 : 0, r->userData);
}

u8 N_TR_GETVAL(N_RASTER *r, s16 row, s16 column) {
  // A locked cell reads as 0 whatever its bit holds.
  if (!r || !r->values || !inside(r, row, column) || locked(r, row, column)) return 0;
  return _N_TR_GETBIT(r, r->values, column, row);
}

u8 N_TR_GETSTATE(N_RASTER *r, s16 row, s16 column) {
  return r && r->values && inside(r, row, column) && !locked(r, row, column) ? 1 : 0;
}

void N_TR_SETVAL(N_RASTER *r, s16 row, s16 column, u8 value) {
  if (!r) return;
  // The change itself runs inside the drawing context, so it needs a window with a view;
  // N_TR_SETVAL_ND does not.
  in_context(r, [&](QX_GDI *g) {
    apply(r, row, column, value, [&](s16 w, s16 c) {
      // Only the row is tested; a cell in a column out of view is left to the clip.
      if (row_shown(r, w)) draw_cell_in(r, g, w, c);
    });
  });
}

void N_TR_SETVAL_ND(N_RASTER *r, s16 row, s16 column, u8 value) {
  if (r) apply(r, row, column, value, [](s16, s16) {});
}

void N_TR_DRAWCELL(N_RASTER *r, s16 row, s16 column) {
  if (r) in_context(r, [&](QX_GDI *g) { draw_cell_in(r, g, row, column); });
}

void N_TR_DRAWROW(N_RASTER *r, s16 row) {
  if (r) in_context(r, [&](QX_GDI *g) {
      for (s16 c = r->firstColumn; c < r->firstColumn + r->visibleColumns && c < r->columns; ++c)
        draw_cell_in(r, g, row, c);
    });
}

void N_TR_DRAWCOL(N_RASTER *r, s16 column) {
  if (r) in_context(r, [&](QX_GDI *g) {
      for (s16 w = r->firstRow; w < r->firstRow + r->visibleRows && w < r->rows; ++w) draw_cell_in(r, g, w, column);
    });
}

void N_TR_REDRAWCONT(N_RASTER *r) {
  if (!r) return;
  in_context(r, [&](QX_GDI *g) {
    // Both limits are needed: a small grid may have fewer columns than the view has room for.
    for (s16 c = r->firstColumn; c < r->firstColumn + r->visibleColumns && c < r->columns; ++c) {
      draw_header_in(r, g, true, c);
      for (s16 w = r->firstRow; w < r->firstRow + r->visibleRows && w < r->rows; ++w) draw_cell_in(r, g, w, c);
    }
    for (s16 w = r->firstRow; w < r->firstRow + r->visibleRows && w < r->rows; ++w) draw_header_in(r, g, false, w);
  });
}

// Relies on N_TR_HANDLE for a valid record, a view and cell sizes above 0.
void N_TR_HANDLE_CONTENT(N_RASTER *r) {
  auto cell_at = [&](Point p, s16 *row, s16 *column) {
    *column = s16(r->firstColumn + (p.h - r->content.left) / r->columnWidth);
    *row = s16(r->firstRow + (p.v - r->content.top) / r->rowHeight);
  };
  Point p = mouse(r);
  s16 row, column;
  cell_at(p, &row, &column);
  if (!inside(r, row, column)) return;
  // The first cell decides for the whole drag: starting on a lit cell clears all cells passed
  // over, starting on a dark one lights them.
  const u8 value = N_TR_GETVAL(r, row, column) ? 0 : 1;
  N_TR_SETVAL(r, row, column, value);
  s16 lastRow = row, lastColumn = column;
  QX_TRACK button;
  while (button.held()) {
    idle_step(button);
    const Point now = mouse(r);
    if (now.h == p.h && now.v == p.v) continue;
    p = now;
    cell_at(p, &row, &column);
    if (row == lastRow && column == lastColumn) continue;
    // Each pass scrolls one step in one direction; rows move only when the column needs no step or
    // can make none.
    while (button.held() && (scroll_toward(r, true, column) || scroll_toward(r, false, row))) {
      // Clamps the pointer's cell to the part shown, so the value goes to the edge cell that has
      // just come into view.
      const s16 c = column < r->firstColumn ? r->firstColumn
                    : column >= r->firstColumn + r->visibleColumns ? s16(r->firstColumn + r->visibleColumns - 1)
                                                                    : column;
      const s16 w = row < r->firstRow ? r->firstRow
                    : row >= r->firstRow + r->visibleRows ? s16(r->firstRow + r->visibleRows - 1)
                                                          : row;
      // Set without drawing, as the whole grid is redrawn right after the scroll.
      N_TR_SETVAL_ND(r, w, c, value);
      N_TR_REDRAWCONT(r);
      idle_step(button);
    }
    // Worked out after scrolling, because the first row and column may have moved since the cell
    // was found.
    const bool shown = column >= r->firstColumn && column < r->firstColumn + r->visibleColumns &&
                       row >= r->firstRow && row < r->firstRow + r->visibleRows;
    if (inside(r, row, column) && shown) {
      N_TR_SETVAL(r, row, column, value);
      lastRow = row, lastColumn = column;
    }
  }
}

void N_TR_HANDLE_ROW(N_RASTER *r) { handle_header(r, false); }
void N_TR_HANDLE_COL(N_RASTER *r) { handle_header(r, true); }

void N_TR_HANDLE(N_RASTER *r) {
  if (!r || !view_of(r) || r->columnWidth <= 0 || r->rowHeight <= 0) return;
  const Point p = mouse(r);
  if (DRW_PTINRECT(p, &r->content)) return N_TR_HANDLE_CONTENT(r);
  if (DRW_PTINRECT(p, &r->rowHeader)) return N_TR_HANDLE_ROW(r);
  if (DRW_PTINRECT(p, &r->columnHeader)) return N_TR_HANDLE_COL(r);
  N_SLIDER *bar = DRW_PTINRECT(p, &r->columnBarArea) ? &r->columnBar
                  : DRW_PTINRECT(p, &r->rowBarArea)  ? &r->rowBar
                                                     : nullptr;
  if (!bar || !bar->element) return;
  // Names this raster and raises the flag for whatever runs during the slider's tracking. The flag
  // drops before the final redraw, while gRASTER keeps its value.
  gRASTER = r;
  gN_TR_DRAWSCROLL = 1;
  N_SL_HANDLE(bar);
  gN_TR_DRAWSCROLL = 0;
  N_TR_REDRAWCONT(r);
}

void N_TR_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs) {
  if (!procs) return;
  // The second argument is not used; N_TR_HANDLE finds the part hit from the mouse position.
  procs->rasterClick = [](void *raster, s16) { N_TR_HANDLE(static_cast<N_RASTER *>(raster)); };
}
