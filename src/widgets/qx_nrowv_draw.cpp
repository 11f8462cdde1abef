// Row view: drawing. Cells are prepared here (font, background, grid lines, text colour, pen,
// clip) and drawn by the owner's draw proc; rows, header and footer, the redraw operations with
// their guard, the offscreen buffer with its pending parts and live blit scrolling, the
// auto-size by measuring, the default draw proc, the frame, and the print procedure.
#include <algorithm>
#include <cstring>

#include "qx_core.h"
#include "qx_draw.h"
#include "qx_gdi_pixels.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "qx_nrowv_internal.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

using namespace qx_nrowv;

namespace {

QX_GDI *gMeasure = nullptr;  // n_nv_gw

RGBColor applied(int n) { return ap.colors[n - 1]; }

void fore(QX_GDI *g, const RGBColor &c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }

void fill(QX_GDI *g, const RGBColor &c, const Rect &r) {
  fore(g, c);
  DRW_PAINT_RECT(g, &r);
}

bool empty(const Rect &r) { return r.right <= r.left || r.bottom <= r.top; }

Rect sect(Rect a, const Rect &b) {
  Rect out{};
  if (!DRW_SECTRECT(&a, &b, &out)) return Rect{};
  return out;
}

// The context drawing goes to: the row view's, or the override's when it has none.
QX_GDI *target(N_ROWVIEW *rv) {
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!g && GDI_IS_OVERIDE()) g = GDI_GET_CURRENT();
  return g;
}

void add_dirty(N_ROWVIEW *rv, const Rect &r) {
  if (rv->drawState & kN_RV_DS_DIRTY) DRW_UNIONRECT(&rv->dirtyRect, &r, &rv->dirtyRect);
  else rv->dirtyRect = r;
  rv->drawState |= kN_RV_DS_DIRTY;
}

void paint_cell(N_ROWVIEW *rv, QX_GDI *g, u32 row, const Rect &r, u8 active, u16 mode) {
  const bool enabled = rv->flags & kN_RV_FLAG_ENABLED;
  const bool selected = (rv->flags & kN_RV_FLAG_ROW_HILITE) && N_RV_GET_SELECTED(rv, row);
  if ((mode & kN_RV_MODE_SORT_MASK) && enabled && active && !selected) {
    fill(g, applied(5), r);
  } else if (selected && ap.flat) {
    RGBColor h;
    GDI_GET_HILITE_COLOR(&h);
    DRW_GRADIENT_RECT(g, &r, &h, 100, kN_RV_SELECTED_FADE, kQX_DRW_GRADIENT_TOP_BOTTOM);
  } else {
    N_RV_SET_DRAW_COLOR(rv, selected, 0, enabled, active);
    DRW_PAINT_RECT(g, &r);
  }
  fore(g, applied(3));
  if ((rv->flags & kN_RV_FLAG_COLUMN_LINES) && active && r.right != draw_areas(rv).rows.right) {
    DRW_MOVETO(g, s16(r.right - 1), r.top);
    DRW_LINETO(g, s16(r.right - 1), s16(r.bottom - 1));
  }
  if ((rv->flags & kN_RV_FLAG_ROW_LINES) && active && u64(row) != u64(rv->firstRow) + rv->visibleRows) {
    DRW_MOVETO(g, r.left, s16(r.bottom - 1));
    DRW_LINETO(g, s16(r.right - 1), s16(r.bottom - 1));
  }
  N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, active);
}

// Everything of a cell but the draw proc's own drawing; answers the rectangle the proc gets.
Rect prepare_cell(N_ROWVIEW *rv, QX_GDI *g, u32 row, Rect r, u8 active, u16 mode) {
  const bool quiet = mode & (kN_RV_MODE_NO_PAINT | kN_RV_MODE_MEASURE);
  if (rv->flags & kN_RV_FLAG_PLAIN) {
    if (!quiet) N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, active);
  } else if ((rv->flags & kN_RV_FLAG_CELL_PAINT) && !quiet) {
    paint_cell(rv, g, row, r, active, mode);
  } else if (offscreen_mode(rv) && !quiet) {
    DRW_PAINT_RECT(g, &r);
  }
  if (rv->flags & kN_RV_FLAG_ROW_LINES) r.bottom = s16(r.bottom - 1);
  if (rv->flags & kN_RV_FLAG_COLUMN_LINES) r.right = s16(r.right - 1);
  // plain rows are drawn at the pen as well: the print of a list relies on it
  DRW_MOVETO(g, s16(r.left + 3), s16(r.bottom - 3));
  return r;
}

void set_font(QX_GDI *g, u16 kind) {
  const int f = (kind == kN_RV_DRAW_HEADER || kind == kN_RV_DRAW_FOOTER) ? 0 : 3;
  GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(f), 0, ap.fontSizes[f]);
}

// Sets up a cell for the draw proc (pen, colours, painting, bookkeeping); the rectangle the
// proc is to get.
Rect begin_cell(N_ROWVIEW *rv, QX_GDI *g, u16 kind, u32 row, Rect r, u8 active, u16 mode) {
  if (!(mode & kN_RV_MODE_MEASURE)) set_font(g, kind);
  if (kind == kN_RV_DRAW_HEADER || kind == kN_RV_DRAW_FOOTER) {
    DRW_MOVETO(g, s16(r.left + 3), s16(r.bottom - 2));
    if (offscreen_mode(rv)) rv->drawState |= kind == kN_RV_DRAW_HEADER ? kN_RV_DS_HEADER : kN_RV_DS_FOOTER;
    return r;
  }
  if (kind != kN_RV_DRAW_CELL) return r;
  const Rect cell = prepare_cell(rv, g, row, r, active, mode);
  if (offscreen_mode(rv) && !(mode & (kN_RV_MODE_NO_PAINT | kN_RV_MODE_MEASURE))) add_dirty(rv, r);
  return cell;
}

void call_proc(N_ROWVIEW *rv, u16 kind, u32 row, u16 column, const Rect &r, u8 active) {
  if (rv->drawProcWide) rv->drawProcWide(rv, kind, row, column, r, active);
  else if (rv->drawProc) rv->drawProc(rv, kind, u16(row), column, r, active);
}

// Calls f(slot, column, cell, clip) for every shown slot of a strip (a row, the header or
// the footer); each clip starts right of the cells before it, so scrolled columns never paint
// over frozen ones.
template <class F>
void each_cell(N_ROWVIEW *rv, const Rect &strip, F f) {
  s32 reached = -32768;
  for (u16 i = 0; i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i) {
    const N_RV_COLUMN &c = rv->columns[i];
    if (N_RV_COL_IS_HIDDEN(c)) continue;
    const Rect cell = N_RV_GETNthCOL(rv, strip, i);
    Rect clip = cell;
    clip.left = s16(std::max<s32>(clip.left, reached));
    reached = std::max<s32>(reached, cell.right);
    f(i, c, cell, clip);
  }
}

// One row's cells (all, or only `only`).
void draw_row_cells(N_ROWVIEW *rv, QX_GDI *g, u8 active, u32 row, const Rect &line, const Rect *update, s32 only) {
  const Areas a = draw_areas(rv);
  if (rv->flags & kN_RV_FLAG_ROW_BEGIN) N_RV_CALLROWDRAW(rv, kN_RV_DRAW_ROW, row, 0, line, active, 0);
  each_cell(rv, line, [&](u16 i, const N_RV_COLUMN &c, const Rect &cell, Rect clip) {
    if (only >= 0 && i != only) return;
    if (update) clip = sect(clip, *update);
    else if (!offscreen_mode(rv)) clip = sect(clip, a.rows);
    if (empty(clip)) return;
    GDI_SET_CLIP_RECT(g, &clip);
    N_RV_CALLROWDRAW(rv, kN_RV_DRAW_CELL, row, N_RV_COL_ID(c), cell, active, N_RV_COL_SORT(c));
  });
}

Rect row_line(const N_ROWVIEW *rv, const Rect &area, u32 i) {
  const s32 top = std::min<s32>(area.top + s64(i) * rv->rowHeight, 32767);
  return Rect{s16(top), area.left, s16(std::min<s32>(top + rv->rowHeight, 32767)), area.right};
}

// The header or footer cells of one strip.
void draw_strip(N_ROWVIEW *rv, QX_GDI *g, u8 active, const Rect &strip, u16 kind) {
  const Areas a = draw_areas(rv);
  each_cell(rv, strip, [&](u16, const N_RV_COLUMN &c, const Rect &cell, Rect clip) {
    if (!offscreen_mode(rv)) {
      clip.left = std::max(clip.left, a.rows.left);
      clip.right = std::min(clip.right, a.rows.right);
    }
    if (empty(clip)) return;
    GDI_SET_CLIP_RECT(g, &clip);
    const u16 sort = kind == kN_RV_DRAW_HEADER ? N_RV_COL_SORT(c) : 0;
    if ((rv->flags & kN_RV_FLAG_SORT_MARKS) && sort) {
      Rect box{cell.top, s16(cell.right - rv->headerHeight), cell.bottom, cell.right};
      DRW_INSETRECT(&box, 1, 1);
      DRW_OFFSETRECT(&box, 0, -2);
      fore(g, applied(2));
      DRW_DRAWARROW(g, box, sort == 1 ? kQX_DRW_ARROW_UP : kQX_DRW_ARROW_DOWN);
      N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, active);
    }
    N_RV_CALLROWDRAW(rv, kind, 0, N_RV_COL_ID(c), cell, active, sort);
  });
}

void erase_strip(N_ROWVIEW *rv, QX_GDI *g, const Rect &r) {
  const bool redirect = offscreen_mode(rv) && !GDI_IS_OVERIDE();
  if (redirect) GDI_SET_OVERRIDE(g);
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view_of(rv), &r, g);
  if (redirect) GDI_SET_OVERRIDE(nullptr);
}

// ---- redraw operations ----

enum class Part { kAll, kHeaderFooter, kRows, kRow, kField };

struct Job {
  N_ROWVIEW *rv;
  Part part;
  u32 row;
  u16 column;
};

void draw_part(const Job &j, u8 active) {
  switch (j.part) {
    case Part::kAll:
      _N_RV_DRAWHEADERANDFOOTER(j.rv, active);
      _N_RV_DRAWDATA(j.rv, active);
      break;
    case Part::kHeaderFooter:
      _N_RV_DRAWHEADERANDFOOTER(j.rv, active);
      break;
    case Part::kRows:
      _N_RV_DRAWDATA(j.rv, active);
      break;
    case Part::kRow:
      _N_RV_DRAWDATA_ONE(j.rv, active, j.row);
      break;
    case Part::kField:
      _N_RV_DRAWDATA_ONE_FIELD(j.rv, active, j.row, j.column);
      break;
  }
}

void per_screen(QX_VIEW *, u8 colour, s16, void *data) {
  const Job &j = *static_cast<Job *>(data);
  QX_VIEW *v = view_of(j.rv);
  draw_part(j, v && QX_VIEW_IS_HILITED(v) && colour && ap.lookStyle != kQX_LOOK_MONO ? 1 : 0);
}

void done(N_ROWVIEW *rv) { call_proc(rv, kN_RV_DRAW_DONE, 0, 0, rv->elementRect, 0); }

// The list lies wholly in its window's update, not drawn yet (a window just shown): the update
// draws it all, so a redraw now would only be drawn over. An offscreen list keeps its buffer.
bool due_at_update(const N_ROWVIEW *rv) {
  if (GDI_IS_OVERIDE() || offscreen_mode(rv)) return false;
  QX_VIEW *v = view_of(rv);
  return v && WM_DUE_AT_UPDATE(v->window, &rv->elementRect);
}

void redraw(Job j) {
  N_ROWVIEW *rv = j.rv;
  if (!rv || !rv->owner) return;
  if (!can_draw(rv)) {
    if (offscreen_mode(rv)) rv->drawState = kN_RV_DS_STALE;
    return;
  }
  if (due_at_update(rv)) return;
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!g && !GDI_IS_OVERIDE()) return;
  QX_GDI_SAVE save{};
  GDI_ENTER(g, &save);
  if (offscreen_mode(rv) || GDI_IS_OVERIDE())
    draw_part(j, active_flag(rv));
  else
    QX_VIEW_MULTI_MONITOR_DRAW(view_of(rv), rv->elementRect, per_screen, &j);
  done(rv);
  GDI_LEAVE(g, &save);
}

// ---- offscreen scrolling ----

// Moves area's pixels by (dh, dv) within area. The copy runs from the top down, so downward
// moves go in bands no higher than the move, lowest band first.
void blit_within(QX_GDI *g, const Rect &area, s16 dh, s16 dv) {
  Rect from = area;
  DRW_OFFSETRECT(&from, s16(-dh), s16(-dv));
  Rect src = sect(from, area);
  if (empty(src)) return;
  if (dv <= 0) {
    Rect dst = src;
    DRW_OFFSETRECT(&dst, dh, dv);
    GDI_COPYBITS_EXTENDED(g, nullptr, g, src, dst, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
    return;
  }
  for (s32 bottom = src.bottom; bottom > src.top; bottom -= dv) {
    Rect band{s16(std::max<s32>(bottom - dv, src.top)), src.left, s16(bottom), src.right};
    Rect dst = band;
    DRW_OFFSETRECT(&dst, dh, dv);
    GDI_COPYBITS_EXTENDED(g, nullptr, g, band, dst, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
  }
}

// The part of area a move of (dh, dv) uncovers.
Rect uncovered(const Rect &area, s32 dh, s32 dv) {
  Rect band = area;
  if (dv < 0) band.top = s16(std::max<s32>(area.bottom + dv, area.top));
  else if (dv > 0) band.bottom = s16(std::min<s32>(area.top + dv, area.bottom));
  if (dh < 0) band.left = s16(std::max<s32>(area.right + dh, area.left));
  else if (dh > 0) band.right = s16(std::min<s32>(area.left + dh, area.right));
  return band;
}

N_ROWVIEW *scrolling_view(N_SLIDER *bar) {
  auto *rv = bar ? static_cast<N_ROWVIEW *>(bar->userData) : nullptr;
  if (!rv || !n_nv_doscrollproc || !bar->element || bar->element->maximum == 0) return nullptr;
  if (!offscreen_mode(rv) || !rv->offscreenValid) return nullptr;
  return rv;
}

}  // namespace

// ---- cells ---------------------------------------------------------------------------------------

s32 N_RV_CALLROWDRAW(N_ROWVIEW *rv, u16 kind, u32 row, u16 column, Rect r, u8 active, u16 mode) {
  if (!rv) return 1;
  QX_GDI *g = target(rv);
  if (!g) return 1;
  if (kind == kN_RV_DRAW_DONE || kind == kN_RV_DRAW_COPIED) {
    call_proc(rv, kind, 0, 0, rv->elementRect, 0);
    return 0;
  }
  const Rect cell = begin_cell(rv, g, kind, row, r, active, mode);
  call_proc(rv, kind, row, column, cell, active);
  return 0;
}

namespace {

// The colour of a row's ground (text 0) or of its text (text 1), before any readability check.
RGBColor draw_color(N_ROWVIEW *rv, u8 selected, u8 text, u8 enabled, u8 active) {
  const RGBColor black{0, 0, 0}, white{65535, 65535, 65535};
  if (rv->flags & kN_RV_FLAG_PLAIN) return text ? black : white;
  RGBColor hilite;
  GDI_GET_HILITE_COLOR(&hilite);
  if (active) {
    if (text && selected && enabled) {
      GDI_RGB_INVERT(&hilite);
      return hilite;
    }
    if (text) return enabled ? applied(8) : applied(7);
    return selected ? hilite : applied(6);
  }
  // An inactive list on a colour screen keeps the look's colours: black on white stood out
  // glaring from the dark looks whenever its window went behind another. Its selection turns
  // a quarter of the way from the rows' colour to the text's.
  QX_VIEW *view = view_of(rv);
  if (ap.lookStyle != kQX_LOOK_MONO && view && QX_VIEW_IS_COLOR(view)) {
    if (text) return enabled ? applied(8) : applied(7);
    if (!selected || !enabled) return applied(6);
    const RGBColor &row = applied(6), &ink = applied(8);
    auto quarter = [](u16 from, u16 to) { return u16(from + (int(to) - int(from)) / 4); };
    return RGBColor{quarter(row.red, ink.red), quarter(row.green, ink.green), quarter(row.blue, ink.blue)};
  }
  const bool inverted = selected && enabled;
  return (text != 0) == inverted ? white : black;
}

u8 effective_active(u8 active) { return ap.lookStyle == kQX_LOOK_MONO ? 0 : active; }

}  // namespace

void N_RV_ROW_GROUND(N_ROWVIEW *rv, u8 selected, u8 active, RGBColor ends[2]) {
  if (!rv || !ends) return;
  const u8 enabled = (rv->flags & kN_RV_FLAG_ENABLED) ? 1 : 0;
  // A flat look paints a selected row as a gradient of the highlight, 100 % down to 84 %.
  if (selected && ap.flat && (rv->flags & kN_RV_FLAG_ROW_HILITE) && !(rv->flags & kN_RV_FLAG_PLAIN)) {
    GDI_GET_HILITE_COLOR(&ends[0]);
    GDI_FADE_RGB(&ends[0], &ends[1], kN_RV_SELECTED_FADE);
    return;
  }
  ends[0] = ends[1] = draw_color(rv, selected, 0, enabled, effective_active(active));
}

RGBColor N_RV_READABLE_TEXT(N_ROWVIEW *rv, u8 selected, u8 active, const RGBColor &wanted) {
  RGBColor ends[2];
  N_RV_ROW_GROUND(rv, selected, active, ends);
  // Each end of a gradient in turn: the colour only moves further from the ground.
  return GDI_RGB_READABLE(GDI_RGB_READABLE(wanted, ends[0]), ends[1]);
}

void N_RV_SET_DRAW_COLOR(N_ROWVIEW *rv, u8 selected, u8 text, u8 enabled, u8 active) {
  if (!rv) return;
  QX_GDI *g = target(rv);
  active = effective_active(active);
  if (!(rv->flags & kN_RV_FLAG_ENABLED)) enabled = 0;
  const RGBColor c = draw_color(rv, selected, text, enabled, active);
  // Text keeps 4.5:1 against the ground it is drawn on: light grey on the pale yellow of a
  // selected row in a list without the focus could not be read. Disabled text stays dimmed.
  fore(g, text && enabled ? N_RV_READABLE_TEXT(rv, selected, active, c) : c);
}

QX_GDI *N_RV_GET_GDI(N_ROWVIEW *rv) {
  if (!rv) return nullptr;
  if (offscreen_mode(rv)) return &rv->offscreen;
  QX_VIEW *v = view_of(rv);
  return v ? &v->gdi : nullptr;
}

// ---- rows, header, footer ------------------------------------------------------------------------

void _N_RV_DRAWDATA_EXTENDED(N_ROWVIEW *rv, u8 active, const Rect *update) {
  if (!rv) return;
  QX_GDI *g = target(rv);
  if (!g) return;
  const Rect area = draw_areas(rv).rows;
  u32 drawn = 0;
  for (u32 i = 0; i < rv->visibleRows && u64(rv->firstRow) + i < rv->rowCount; ++i, ++drawn) {
    const Rect line = row_line(rv, area, i);
    if (line.top >= 32767) break;
    if (update && (line.bottom <= update->top || line.top >= update->bottom)) continue;
    draw_row_cells(rv, g, active, rv->firstRow + i, line, update, -1);
  }
  GDI_RESTORE_CLIP(g);
  if ((rv->flags & kN_RV_FLAG_PLAIN) || drawn >= rv->visibleRows) return;
  Rect rest = area;
  rest.top = row_line(rv, area, drawn).top;
  if (update) rest = sect(rest, *update);
  if (!empty(rest)) {
    N_RV_SET_DRAW_COLOR(rv, 0, 0, 1, active);
    DRW_PAINT_RECT(g, &rest);
  }
  if (offscreen_mode(rv)) add_dirty(rv, area);
}

void _N_RV_DRAWDATA(N_ROWVIEW *rv, u8 active) { _N_RV_DRAWDATA_EXTENDED(rv, active, nullptr); }

void _N_RV_DRAWDATA_ONE(N_ROWVIEW *rv, u8 active, u32 row) {
  if (!rv || row >= rv->rowCount || !N_RV_IS_ROW_VISIBLE(rv, row)) return;
  QX_GDI *g = target(rv);
  if (!g) return;
  draw_row_cells(rv, g, active, row, row_line(rv, draw_areas(rv).rows, row - rv->firstRow), nullptr, -1);
  GDI_RESTORE_CLIP(g);
}

void _N_RV_DRAWDATA_ONE_FIELD(N_ROWVIEW *rv, u8 active, u32 row, u16 column) {
  if (!rv || row >= rv->rowCount || !N_RV_IS_ROW_VISIBLE(rv, row)) return;
  QX_GDI *g = target(rv);
  if (!g) return;
  draw_row_cells(rv, g, active, row, row_line(rv, draw_areas(rv).rows, row - rv->firstRow), nullptr, column);
  GDI_RESTORE_CLIP(g);
}

void _N_RV_DRAWHEADERANDFOOTER(N_ROWVIEW *rv, u8 active) {
  if (!rv || (!rv->drawProc && !rv->drawProcWide)) return;
  QX_GDI *g = target(rv);
  if (!g) return;
  const Areas a = draw_areas(rv);
  if (!(rv->flags & kN_RV_FLAG_PLAIN)) {
    if (rv->headerHeight) erase_strip(rv, g, a.header);
    if (rv->footerHeight) erase_strip(rv, g, a.footer);
  }
  N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, active);
  if (rv->headerHeight) draw_strip(rv, g, active, a.header, kN_RV_DRAW_HEADER);
  if (rv->footerHeight) draw_strip(rv, g, active, a.footer, kN_RV_DRAW_FOOTER);
  GDI_RESTORE_CLIP(g);
}

void _N_RV_DRAWOUTSIDE(N_ROWVIEW *rv, u8 active) {
  if (!rv) return;
  QX_VIEW *v = view_of(rv);
  if (!v) return;
  const s16 state = (rv->flags & kN_RV_FLAG_ENABLED) ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED;
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &rv->rowRect, 1, 0, 1, active, state, &v->gdi);
}

// ---- the redraw operations -------------------------------------------------------------------

void N_RV_DRAW(N_ROWVIEW *rv) {
  if (!rv || !rv->owner || !can_draw(rv)) {
    if (rv && offscreen_mode(rv)) rv->drawState = kN_RV_DS_STALE;
    return;
  }
  QX_VIEW *v = view_of(rv);
  if (!v) return;
  QX_GDI_SAVE save{};
  GDI_ENTER(&v->gdi, &save);
  _N_RV_DRAWOUTSIDE(rv, active_flag(rv));
  GDI_LEAVE(&v->gdi, &save);
  if (offscreen_mode(rv)) {
    // the whole buffer goes to the window on the next idle (redrawn first when stale)
    if (!(rv->drawState & kN_RV_DS_STALE)) {
      rv->drawState = kN_RV_DS_DIRTY | kN_RV_DS_HEADER | kN_RV_DS_FOOTER;
      rv->dirtyRect = rv->osRowRect;
    }
    return;
  }
  GDI_ENTER(&v->gdi, &save);
  Job j{rv, Part::kAll, 0, 0};
  QX_VIEW_MULTI_MONITOR_DRAW(v, rv->elementRect, per_screen, &j);
  GDI_LEAVE(&v->gdi, &save);
}

void N_RV_REDRAW(N_ROWVIEW *rv) { redraw(Job{rv, Part::kAll, 0, 0}); }
void N_RV_REDRAWCONT(N_ROWVIEW *rv) { redraw(Job{rv, Part::kRows, 0, 0}); }
void N_RV_REDRAWHEADERANDFOOTER(N_ROWVIEW *rv) { redraw(Job{rv, Part::kHeaderFooter, 0, 0}); }

void N_RV_REDRAW_ONE(N_ROWVIEW *rv, u32 row) {
  if (rv && N_RV_IS_ROW_VISIBLE(rv, row) && row < rv->rowCount) redraw(Job{rv, Part::kRow, row, 0});
}

void N_RV_REDRAW_ONE_FIELD(N_ROWVIEW *rv, u32 row, u16 column) {
  if (rv && N_RV_IS_ROW_VISIBLE(rv, row) && row < rv->rowCount) redraw(Job{rv, Part::kField, row, column});
}

// ---- the offscreen ------------------------------------------------------------------------------

void qx_nrowv::fill_offscreen(N_ROWVIEW *rv) {
  if (!rv->offscreenValid) return;
  QX_GDI_SAVE save{};
  GDI_ENTER(&rv->offscreen, &save);
  const u8 active = active_flag(rv);
  _N_RV_DRAWHEADERANDFOOTER(rv, active);
  _N_RV_DRAWDATA(rv, active);
  GDI_LEAVE(&rv->offscreen, &save);
  rv->drawState = kN_RV_DS_DIRTY | kN_RV_DS_HEADER | kN_RV_DS_FOOTER;
  rv->dirtyRect = rv->osRowRect;
}

void _N_RV_COPY_GDI_TO_VIEW(N_ROWVIEW *rv) {
  if (!rv || !rv->offscreenValid) return;
  QX_VIEW *v = view_of(rv);
  if (!v) return;
  if (rv->drawState & kN_RV_DS_STALE) {
    rv->drawState = 0;
    N_RV_REDRAW(rv);
    if (rv->drawState & kN_RV_DS_STALE) return;  // still cannot be seen
    rv->drawState |= kN_RV_DS_DIRTY | kN_RV_DS_HEADER | kN_RV_DS_FOOTER;
    rv->dirtyRect = rv->osRowRect;
  }
  QX_GDI_SAVE save{};
  GDI_ENTER(&v->gdi, &save);
  const s16 dh = rv->elementRect.left, dv = rv->elementRect.top;
  auto copy = [&](const Rect &src) {
    Rect dst = src;
    DRW_OFFSETRECT(&dst, dh, dv);
    GDI_COPYBITS_EXTENDED(&rv->offscreen, nullptr, &v->gdi, src, dst, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
  };
  if (rv->drawState & kN_RV_DS_DIRTY) copy(rv->dirtyRect);
  if ((rv->drawState & kN_RV_DS_HEADER) && rv->headerHeight) copy(rv->osHeaderRect);
  if ((rv->drawState & kN_RV_DS_FOOTER) && rv->footerHeight) copy(rv->osFooterRect);
  rv->drawState = 0;
  call_proc(rv, kN_RV_DRAW_COPIED, 0, 0, rv->elementRect, 0);
  GDI_LEAVE(&v->gdi, &save);
}

void _N_RV_HANDLE_SCROLL_PROC(N_SLIDER *bar) {
  N_ROWVIEW *rv = scrolling_view(bar);
  if (!rv) return;
  const u32 value = bar->element->value;
  if (value == rv->firstRow) return;
  const s64 dv = (s64(rv->firstRow) - s64(value)) * rv->rowHeight;
  const Rect area = rv->osRowRect;
  QX_GDI_SAVE save{};
  GDI_ENTER(&rv->offscreen, &save);
  Rect band = area;
  if (std::abs(dv) < area.bottom - area.top) {
    blit_within(&rv->offscreen, area, 0, s16(dv));
    band = uncovered(area, 0, s32(dv));
  }
  rv->firstRow = value;
  _N_RV_DRAWDATA_EXTENDED(rv, bar->windowActive, &band);
  GDI_LEAVE(&rv->offscreen, &save);
  add_dirty(rv, area);
}

void _N_RV_HANDLE_HSCROLL_PROC(N_SLIDER *bar) {
  N_ROWVIEW *rv = scrolling_view(bar);
  if (!rv) return;
  const u32 value = bar->element->value;
  if (value == rv->hOffset) return;
  const s32 dh = s32(rv->hOffset) - s32(value);
  const Rect area = rv->osRowRect;
  QX_GDI_SAVE save{};
  GDI_ENTER(&rv->offscreen, &save);
  Rect band = area;
  // frozen columns stay where they are, so a sideways copy would move them: redraw all rows
  if (!rv->frozenColumns && std::abs(dh) < area.right - area.left) {
    blit_within(&rv->offscreen, area, s16(dh), 0);
    band = uncovered(area, dh, 0);
  }
  rv->hOffset = u16(value);
  _N_RV_DRAWHEADERANDFOOTER(rv, bar->windowActive);
  _N_RV_DRAWDATA_EXTENDED(rv, bar->windowActive, &band);
  GDI_LEAVE(&rv->offscreen, &save);
  add_dirty(rv, area);
}

// ---- auto-size -------------------------------------------------------------------------------

namespace {

bool make_measure() {
  if (gMeasure) return true;
  gMeasure = mem_new_cleared<QX_GDI>();
  if (!gMeasure) return false;
  if (!GDI_NEW(gMeasure, 8, 8, kQX_GDI_FORMAT_1BIT, 0)) {
    MEM_DISPOSE_PTR(&gMeasure);
    return false;
  }
  return true;
}

// How far the pen went while the draw proc drew one cell: -32768 when it did not move.
s32 measure(N_ROWVIEW *rv, u16 kind, u32 row, u16 id, Rect r, u16 mode) {
  QX_GDI *g = GDI_GET_CURRENT();
  const Rect cell = begin_cell(rv, g, kind, row, r, 0, mode);
  const s16 start = g->penPos.h;
  call_proc(rv, kind, row, id, cell, 0);
  return g->penPos.h == start ? -32768 : g->penPos.h;
}

void size_headers(N_ROWVIEW *rv) {
  for (u16 i = 0; i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i) {
    N_RV_COLUMN &c = rv->columns[i];
    if (N_RV_COL_IS_HIDDEN(c)) continue;
    c.width = kN_RV_COL_MIN_WIDTH;
    Rect cell = N_RV_GETNthCOL(rv, rv->headerRect, i);
    cell.right = s16(cell.left + 8);
    const s32 pen = measure(rv, kN_RV_DRAW_HEADER, 0, N_RV_COL_ID(c), cell, 0);
    if (pen != -32768 && pen > cell.left - 7) c.width = u16(pen - cell.left + 15);
  }
}

void size_cells(N_ROWVIEW *rv, u8 visibleOnly) {
  QX_TIMER *timer = QX_TIMER_NEW();
  bool watch = timer == nullptr;
  if (timer) QX_TIMER_MARK(timer, 30, 0);
  u32 from = 0, to = rv->rowCount;
  if (visibleOnly) {
    from = rv->firstRow;
    to = u32(std::min<u64>(u64(rv->firstRow) + rv->visibleRows, rv->rowCount));
  }
  const Rect line = row_line(rv, rv->rowRect, 0);
  for (u16 i = 0; i < std::min(rv->columnCount, kN_RV_MAX_COLUMNS); ++i) {
    N_RV_COLUMN &c = rv->columns[i];
    if (N_RV_COL_IS_HIDDEN(c)) continue;
    for (u32 row = from; row < to; ++row) {
      QX_TIMERS_IDLE();
      if (timer && QX_TIMER_EXPIRED(timer)) {
        CU_SET(kQX_CURSOR_WATCH);
        QX_TIMER_KILL(&timer);
        watch = true;
      }
      if (rv->flags & kN_RV_FLAG_ROW_BEGIN) measure(rv, kN_RV_DRAW_ROW, row, 0, line, 0);
      Rect cell = N_RV_GETNthCOL(rv, line, i);
      cell.right = s16(cell.left + c.width);
      const s32 pen = measure(rv, kN_RV_DRAW_CELL, row, N_RV_COL_ID(c), cell, kN_RV_MODE_NO_PAINT);
      if (pen != -32768 && pen - cell.left > c.width - 8) c.width = u16(pen - cell.left + 8);
    }
  }
  if (timer) QX_TIMER_KILL(&timer);
  if (watch) CU_RESET();
}

}  // namespace

void N_RV_AUTO_SIZE_COLUMNS(N_ROWVIEW *rv, u8 visibleOnly) {
  if (!rv || GDI_IS_OVERIDE() || !make_measure()) return;
  N_RV_COLUMN before[kN_RV_MAX_COLUMNS];
  std::memcpy(before, rv->columns, sizeof before);
  QX_GDI_SAVE save{};
  GDI_ENTER(gMeasure, &save);
  GDI_SET_OVERRIDE(gMeasure);
  GDI_SET_TEXT_SPECS(gMeasure, QX_CORE_FONT_NAME(3), 0, ap.fontSizes[3]);
  // Nothing measured is to be seen: with nothing left to draw into, text only moves the pen,
  // its glyphs not rendered, nor loaded where the memo of advances holds them (a list at its
  // window's top left reached into the port's few pixels with its first header).
  const Rect nowhere{0, 0, 0, 0};
  GDI_SET_CLIP_RECT(gMeasure, &nowhere);
  const u16 savedState = rv->drawState;
  if (rv->columnCount && rv->headerHeight) size_headers(rv);
  if (rv->rowCount) size_cells(rv, visibleOnly);
  rv->drawState = u8(savedState);
  GDI_RESTORE_CLIP(gMeasure);
  GDI_SET_OVERRIDE(nullptr);
  GDI_LEAVE(gMeasure, &save);
  _N_RV_SETUP_HSCROLL(rv);
  if (std::memcmp(before, rv->columns, sizeof before) != 0) N_RV_REDRAW(rv);
}

void _N_RV_KILL() {
  if (!gMeasure) return;
  GDI_DISPOSE(gMeasure);
  MEM_DISPOSE_PTR(&gMeasure);
}

// ---- the default draw proc ----------------------------------------------------------------------

s32 _N_RV_DRAW_DEF(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8) {
  QX_GDI *g = target(rv);
  if (!g) return 0;
  if (kind == kN_RV_DRAW_HEADER) {
    DRW_MOVETO(g, s16(cell.left + 4), s16(cell.bottom - 3));
    DRW_NUM(g, s32(column) + 1);
  } else if (kind == kN_RV_DRAW_CELL) {
    DRW_NUM(g, s32(column) + 1);
    DRW_STRING(g, QXP(",").b);
    DRW_NUM(g, s32(row) + 1);
  }
  return 0;
}

// ---- printing ----------------------------------------------------------------------------------

namespace {

s16 page_width(const QX_PRINT_PAGE *page, const N_ROWVIEW *rv) {
  if (page) return s16(page->page.right - page->page.left);
  return s16(rv->elementRect.right - rv->elementRect.left);
}

s16 list_height(const N_ROWVIEW *rv) {
  // a list taller than a rectangle can hold is printed as far as it reaches
  const s64 h = s64(rv->rowHeight) * rv->rowCount + rv->headerHeight + rv->footerHeight;
  return s16(std::min<s64>(h, 32767));
}

void black_line(QX_GDI *g, s16 v, s16 left, s16 right) {
  fore(g, RGBColor{0, 0, 0});
  DRW_MOVETO(g, left, v);
  DRW_LINETO(g, s16(right - 1), v);
}

// The whole list, plain, with its frame at (top, left).
void print_list(N_ROWVIEW *rv, QX_GDI *g, s16 top, s16 left, s16 width, s16 height) {
  rv->flags |= kN_RV_FLAG_PLAIN;
  // the printed copy draws into the page, not into the row view's own buffer
  rv->flags &= u16(~kN_RV_FLAG_OFFSCREEN);
  const Rect frame{top, left, s16(std::min<s32>(top + height, 32767)), s16(left + width)};
  rv->elementRect = rv->headerRect = rv->footerRect = rv->rowRect = frame;
  rv->rowRect.top = s16(frame.top + rv->headerHeight);
  rv->rowRect.bottom = s16(frame.bottom - rv->footerHeight);
  rv->footerRect.top = s16(rv->rowRect.bottom + 3);
  rv->headerRect.bottom = s16(rv->rowRect.top - 3);
  rv->firstRow = 0;
  rv->visibleRows = rv->rowCount;
  const u8 active = (g->flags & kQX_GDI_FLAG_COLOR) ? 1 : 0;
  if (rv->headerHeight) _N_RV_DRAWHEADERANDFOOTER(rv, active);
  black_line(g, rv->headerRect.bottom, rv->headerRect.left, rv->headerRect.right);
  _N_RV_DRAWDATA(rv, active);
  black_line(g, rv->footerRect.top, rv->footerRect.left, rv->footerRect.right);
  if (rv->footerHeight) _N_RV_DRAWHEADERANDFOOTER(rv, active);
}

}  // namespace

s32 QX_PRINT_ROWVIEW_PROC(QX_PRINT_PAGE *page, Rect *r, s16 message, void *object) {
  auto *rv = static_cast<N_ROWVIEW *>(object);
  if (!rv || !r) return 1;
  const s16 width = s16(page_width(page, rv) - 1), height = list_height(rv);
  if (message == kQX_PRINT_MSG_SIZE) {
    *r = Rect{0, 0, height, width};
    return 1;
  }
  QX_GDI *g = page ? page->gdi : nullptr;
  // drawing goes to the page: through the caller's override, or one set here
  const bool redirect = g && !GDI_IS_OVERIDE();
  if (!g && !GDI_IS_OVERIDE()) return 1;
  if (redirect) GDI_SET_OVERRIDE(g);
  N_ROWVIEW saved;
  std::memcpy(&saved, rv, sizeof saved);
  print_list(rv, GDI_GET_CURRENT(), r->top, r->left, width, height);
  std::memcpy(rv, &saved, sizeof saved);
  if (redirect) GDI_SET_OVERRIDE(nullptr);
  return 1;
}
