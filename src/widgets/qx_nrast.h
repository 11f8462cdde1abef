// Raster grid: an on/off matrix of cells, each lockable, with a row header strip, a column
// header strip and two scroll bars. A click toggles a cell and a drag paints the same value
// over further cells; a click on a header sets (shift: clears) a whole row or column. Rows or
// columns can be exclusive: at most one cell on. The owner fills the record, draws cells and
// headers through its procedures and hears every change.
//
// Threads: main thread only.
#pragma once

#include "qx_nslid.h"
#include "qx_types.h"

struct QX_WINDOW;
struct N_RASTER;

using N_TR_CELL_PROC = void (*)(N_RASTER *raster, s16 row, s16 column, u8 value, const Rect *cell);
using N_TR_HEADER_PROC = void (*)(N_RASTER *raster, s16 rowOrColumn, const Rect *cell);
using N_TR_CHANGE_PROC = void (*)(N_RASTER *raster, s16 row, s16 column, u8 value, void *userData);

struct N_RASTER {
  Rect content;
  Rect rowHeader;
  Rect columnHeader;
  Rect columnBarArea;
  Rect rowBarArea;
  Rect visible;  // every drawing is clipped to it
  s16 rows, columns;
  s16 columnWidth, rowHeight;
  u8 *values;  // null: every cell off and unchangeable
  u8 *locks;
  s16 bytesPerRow;
  QX_WINDOW *window;
  s16 visibleColumns, visibleRows;
  s16 firstColumn, firstRow;
  u8 fillColumnHeader, fillRowHeader;
  u8 exclusiveRow, exclusiveColumn;
  N_SLIDER columnBar, rowBar;
  N_TR_CELL_PROC cellProc;
  N_TR_HEADER_PROC rowHeaderProc, columnHeaderProc;
  N_TR_CHANGE_PROC changeProc;
  void *userData;
};

extern N_RASTER *gRASTER;      // the raster whose scroll bar is tracked
extern u8 gN_TR_DRAWSCROLL;    // 1 while it is

u8 N_TR_GETVAL(N_RASTER *raster, s16 row, s16 column);
u8 N_TR_GETSTATE(N_RASTER *raster, s16 row, s16 column);
void N_TR_SETVAL(N_RASTER *raster, s16 row, s16 column, u8 value);
void N_TR_SETVAL_ND(N_RASTER *raster, s16 row, s16 column, u8 value);
void N_TR_DRAWCELL(N_RASTER *raster, s16 row, s16 column);
void N_TR_DRAWROW(N_RASTER *raster, s16 row);
void N_TR_DRAWCOL(N_RASTER *raster, s16 column);
void N_TR_REDRAWCONT(N_RASTER *raster);
void N_TR_HANDLE(N_RASTER *raster);
void N_TR_HANDLE_CONTENT(N_RASTER *raster);
void N_TR_HANDLE_ROW(N_RASTER *raster);
void N_TR_HANDLE_COL(N_RASTER *raster);
u8 _N_TR_GETBIT(N_RASTER *raster, const u8 *plane, s16 column, s16 row);
void _N_TR_SETBIT(N_RASTER *raster, u8 *plane, s16 column, s16 row, u8 value);

struct QX_WIND_WIDGET_PROCS;
void N_TR_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);
