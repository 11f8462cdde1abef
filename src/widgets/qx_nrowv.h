// Row views: the list widget. A table with a header row, an optional footer row, up to 30
// columns and any number of rows, bound to one window element (kQX_ELEM_KIND_ROW_VIEW). The row
// view holds no row data: it keeps the geometry, the scroll position, the selection and the
// column layout, and asks its owner to draw every header, footer and row cell through one draw
// proc (N_RV_DRAWPROC). It drives two scroll bars (N_SLIDER, embedded) and up to four icon
// buttons, separate elements of the same window that it positions, shows, enables and detaches.
//
// Model:
// - Rows are u32, column indexes are slot positions (u16), column ids the 13-bit ids a slot
//   carries; slots are in display order and the id travels with its slot.
// - Selection: single-selection views keep the current row (-1 = none); multiple-selection
//   views (kN_RV_INIT_MULTISELECT) keep one bit per row and use the current row as the anchor.
// - The owner hears selection changes as window messages (kQX_WIND_MSG_RV_SELECT and
//   kQX_WIND_MSG_RV_SELECT_NONE, index = the row view's element) and clicks as the result of
//   N_RV_HANDLE_EXTENDED.
// - Offscreen mode (kN_RV_INIT_OFFSCREEN) draws into a buffer of the element's size and copies
//   what is pending to the window on the element's idle message; a redraw while the list cannot
//   be seen marks the whole buffer stale.
// - The in-place cell editor is one text field over the cell (N_RV_HANDLE_TEXT_INPUT_BEGIN),
//   the one edit of the program; the built-in row drag (_N_RV_HANDLE_EXTENDED_DRAG) carries a
//   'swap' item that arrives as a row move on its own list. Header presses act as plain clicks
//   still: the column width and order changes that header drags make are _N_RV_RESIZE_COLUMN
//   and _N_RV_MOVE_COLUMN.
//
// Threads: main thread only. Errors: a null row view, or one without owner, does nothing;
// selection calls with a row at or beyond the row count change nothing; the initialisers answer
// null when the element is missing or the copy cannot be made.
#pragma once

#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_nslid.h"
#include "qx_print.h"
#include "qx_types.h"

struct QX_WINDOW;
struct QX_WIND_WIDGET_PROCS;
struct QX_WIDGET_PROCS;
struct N_ROWVIEW;

constexpr u16 kN_RV_MAX_COLUMNS = 30;

// One column slot: the width, then id (bits 0-12), sort state (13-14) and hidden flag (15).
struct N_RV_COLUMN {
  u16 width;
  u16 bits;
};
static_assert(sizeof(N_RV_COLUMN) == 4, "a column slot is 4 bytes");

enum : u16 {
  kN_RV_COL_ID_MASK = 0x1FFF,
  kN_RV_COL_SORT_MASK = 0x6000,  // 0 none, 1 ascending (arrow up), else descending
  kN_RV_COL_SORT_SHIFT = 13,
  kN_RV_COL_HIDDEN = 0x8000,
  kN_RV_COL_MIN_WIDTH = 8,  // narrowest width the user can give
};

inline u16 N_RV_COL_ID(const N_RV_COLUMN &c) { return u16(c.bits & kN_RV_COL_ID_MASK); }
inline u16 N_RV_COL_SORT(const N_RV_COLUMN &c) { return u16((c.bits & kN_RV_COL_SORT_MASK) >> kN_RV_COL_SORT_SHIFT); }
inline bool N_RV_COL_IS_HIDDEN(const N_RV_COLUMN &c) { return (c.bits & kN_RV_COL_HIDDEN) != 0; }

// Draw proc: (row view, kind, row (16 bits), column id, cell, active) -> ignored.
typedef s32 (*N_RV_DRAWPROC)(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
// The same with the row in 32 bits, for lists that may pass 65,536 rows (N_RV_SET_WIDE_DRAWPROC).
typedef s32 (*N_RV_DRAWPROC_WIDE)(N_ROWVIEW *rv, u16 kind, u32 row, u16 column, Rect cell, u8 active);
// Rows a list with a 16-bit draw proc can hold: more are refused (logged) and not shown.
constexpr u32 kN_RV_NARROW_ROWS = 0x10000;
// Sort proc: asked for a header click; true makes the column the sort column and redraws.
typedef u8 (*N_RV_SORTPROC)(N_ROWVIEW *rv, u16 column, u8 ascending);
// Move proc: a row outline was dragged from one row to another.
typedef void (*N_RV_MOVEPROC)(N_ROWVIEW *rv, s16 from, s16 to);
// Drag proc: a drag starts from the selection.
typedef void (*N_RV_DRAGPROC)(N_ROWVIEW *rv);
// Stands for the built-in row drag as the drag proc of N_RV_HANDLE_EXTENDED.
inline N_RV_DRAGPROC kN_RV_DRAG_BUILTIN() { return reinterpret_cast<N_RV_DRAGPROC>(intptr_t(-1)); }

// Draw proc kinds.
enum : u16 {
  kN_RV_DRAW_HEADER = 0,  // each shown header cell: row 0
  kN_RV_DRAW_FOOTER = 1,  // each shown footer cell: row 0
  kN_RV_DRAW_CELL = 2,    // each shown cell of a visible row; also measuring and capture passes
  kN_RV_DRAW_ROW = 3,     // before the cells of a row, with kN_RV_FLAG_ROW_BEGIN: column 0, whole row
  kN_RV_DRAW_DONE = 4,    // end of a redraw pass: element rect, active 0
  kN_RV_DRAW_COPIED = 5,  // the offscreen was copied to the window: element rect, active 0
};

// Run-time flags of N_ROWVIEW::flags.
enum : u16 {
  kN_RV_FLAG_ENABLED = 0x1,
  kN_RV_FLAG_SCROLL_CORNER = 0x4,   // vertical bar 17 pixels short
  kN_RV_FLAG_PLAIN = 0x8,           // no painting; black on white (set by the owner)
  kN_RV_FLAG_ROW_BEGIN = 0x10,      // kN_RV_DRAW_ROW before each row (set by the owner)
  kN_RV_FLAG_KEPT = 0x20,           // the caller's, kept
  kN_RV_FLAG_MULTISELECT = 0x40,
  kN_RV_FLAG_EDITING = 0x80,        // an in-place edit is open
  kN_RV_FLAG_CELL_PAINT = 0x100,    // cell backgrounds and colours by the row view
  kN_RV_FLAG_ROW_LINES = 0x200,
  kN_RV_FLAG_COLUMN_LINES = 0x400,
  kN_RV_FLAG_SORT_MARKS = 0x800,
  kN_RV_FLAG_ROW_HILITE = 0x1000,   // cells of selected rows painted selected
  kN_RV_FLAG_TOGGLE = 0x2000,       // a plain click toggles
  kN_RV_FLAG_OFFSCREEN = 0x4000,
  kN_RV_FLAG_SCROLL_MESSAGE = 0x8000,
};

// Option flags of N_RV_INIT_EXTENDED; other bits have no effect.
enum : u32 {
  kN_RV_INIT_HSCROLL = 0x1,
  kN_RV_INIT_MULTISELECT = 0x2,
  kN_RV_INIT_BUTTON_A = 0x4,  // icon 2000 beside the vertical bar
  kN_RV_INIT_BUTTON_B = 0x8,  // icon 2001, enabled only while the list has rows
  kN_RV_INIT_SCROLL_CORNER = 0x10,
  kN_RV_INIT_BUTTON_C = 0x20,  // icon 2003 below the rows at the left (needs HSCROLL)
  kN_RV_INIT_BUTTON_D = 0x40,  // icon 2002 after C; Return and Enter press it (needs HSCROLL)
  kN_RV_INIT_COPY = 0x100,     // the record is copied to a block the element owns
  kN_RV_INIT_CELL_COLORS = 0x200,
  kN_RV_INIT_ROW_LINES = 0x400,
  kN_RV_INIT_COLUMN_LINES = 0x800,
  kN_RV_INIT_SORT_MARKS = 0x1000,
  kN_RV_INIT_TOGGLE_SELECT = 0x2000,
  kN_RV_INIT_OFFSCREEN = 0x4000,
  kN_RV_INIT_SCROLL_MESSAGE = 0x8000,
  kN_RV_INIT_NO_ROW_HILITE = 0x10000,  // with CELL_COLORS: the draw proc shows the selection
};

// Draw state bits.
enum : u8 {
  kN_RV_DS_DIRTY = 1,
  kN_RV_DS_HEADER = 2,
  kN_RV_DS_FOOTER = 4,
  kN_RV_DS_STALE = 8,  // alone: the whole offscreen must be redrawn first
};

// Mode bits of N_RV_CALLROWDRAW (bits 0-1: the column's sort state).
enum : u16 {
  kN_RV_MODE_SORT_MASK = 3,
  kN_RV_MODE_NO_PAINT = 4,  // no painting, no offscreen bookkeeping
  kN_RV_MODE_MEASURE = 8,   // measuring or capture pass: no fonts, no painting
};

// Click results of N_RV_HANDLE_EXTENDED.
enum : s16 {
  kN_RV_CLICK_NONE = 0,
  kN_RV_CLICK_SELECTION_CHANGED = 1,
  kN_RV_CLICK_SAME = 2,
  kN_RV_CLICK_HEADER = 3,
  kN_RV_CLICK_OUTSIDE = 4,
  kN_RV_CLICK_DOUBLE = 5,
  kN_RV_CLICK_HEADER_DOUBLE = 6,
  kN_RV_CLICK_OUTSIDE_DOUBLE = 7,
  kN_RV_CLICK_HEADER_CONTEXT = 8,
  kN_RV_CLICK_COLUMN_RESIZED = 9,
  kN_RV_CLICK_COLUMNS_SWAPPED = 10,
};

// In-place edit kinds (N_RV_HANDLE_TEXT_INPUT_BEGIN).
enum : u16 {
  kN_RV_EDIT_TEXT = 1,
  kN_RV_EDIT_COMBO = 2,
  kN_RV_EDIT_LONG = 3,
  kN_RV_EDIT_FLOAT = 4,
  kN_RV_EDIT_SMPTE = 5,
  kN_RV_EDIT_HEX = 6,
  kN_RV_EDIT_HMS = 7,
  kN_RV_EDIT_DATE_MAC = 8,
  kN_RV_EDIT_PASSWORD = 9,
  kN_RV_EDIT_DAY = 10,
  kN_RV_EDIT_SHORT = 11,
};

// Icons of the four buttons, their tooltip list, and the cursors of the header.
enum : s16 {
  kN_RV_ICON_BUTTON_A = 2000,
  kN_RV_ICON_BUTTON_B = 2001,
  kN_RV_ICON_BUTTON_C = 2003,
  kN_RV_ICON_BUTTON_D = 2002,
  kN_RV_TOOLTIP_LIST = 2001,
  kQX_CURSOR_COLUMN_MOVE = 2002,
  kQX_CURSOR_COLUMN_RESIZE = 2004,
  kQX_CURSOR_DRAG_OUTLINE = 2005,
};

constexpr u32 kN_RV_NO_ROW = 0xFFFFFFFFu;  // current row: none (low 16 bits 0xFFFF)

struct N_ROWVIEW {
  QX_WINDOW *owner;
  Rect elementRect;  // whole rows
  Rect headerRect;   // bottom = top + header height - 3
  Rect footerRect;   // top = bottom - footer height + 3
  Rect rowRect;
  u32 firstRow;
  u32 rowCount;
  u32 currentRow;  // kN_RV_NO_ROW = none
  u32 visibleRows;
  u16 columnCount;
  u16 sortColumn;
  u16 rowHeight;
  s16 elementIndex;
  s16 vBarIndex;
  s16 hBarIndex;
  s16 buttonA, buttonB, buttonC, buttonD;
  u16 headerHeight;
  u16 footerHeight;
  u16 hOffset;
  u16 totalWidth;
  u16 frozenColumns;
  u16 flags;
  u8 drawState;
  Rect osHeaderRect, osFooterRect, osRowRect;
  Rect dirtyRect;
  QX_GDI offscreen;
  u8 offscreenValid;
  N_SLIDER vBar;
  N_SLIDER hBar;
  u8 *selection;  // one bit per row, multiple selection only
  N_RV_DRAWPROC drawProc;
  void *ownerData;
  N_RV_COLUMN columns[kN_RV_MAX_COLUMNS];
  N_RV_DRAWPROC_WIDE drawProcWide;  // used instead of drawProc when set
};
// Draws through a proc that takes 32-bit rows, lifting the 65,536-row limit of the list.
void N_RV_SET_WIDE_DRAWPROC(N_ROWVIEW *rv, N_RV_DRAWPROC_WIDE proc);

// Module globals.
extern u8 n_nv_doscrollproc;  // 1 while a bar is tracked on a row view's behalf
extern u8 n_nv_swapped;       // the last N_RV_HANDLE moved a column
extern u8 n_nv_resized;       // the last N_RV_HANDLE resized a column
extern Str255 n_nv_keycap;    // type-ahead text, shared by all row views
extern s32 n_nv_keycap_to;    // its expiry tick
extern N_ROWVIEW *gEDITRV;    // row view of the open in-place edit, null when none

// ---- initialisation --------------------------------------------------------------------

N_ROWVIEW *N_RV_INIT_EXTENDED(N_ROWVIEW *rv, QX_WINDOW *window, N_RV_DRAWPROC drawProc, u32 flags);
N_ROWVIEW *N_RV_INIT(N_ROWVIEW *rv, QX_WINDOW *window, N_RV_DRAWPROC drawProc);
N_ROWVIEW *N_RV_INIT_NEW(QX_WINDOW *window, s16 elementIndex, s16 vBarIndex, s16 hBarIndex, s16 buttonA,
                         s16 buttonB, s16 buttonD, s16 buttonC, u16 columnCount, u32 flags, N_RV_DRAWPROC drawProc,
                         void *ownerData);

// ---- geometry and model ----------------------------------------------------------------

Rect N_RV_GETNthCOL(N_ROWVIEW *rv, Rect r, u16 column);
Rect N_RV_GETITEMRECT(N_ROWVIEW *rv, u8 wholeRow, u8 wholeColumn, u16 column, u32 row);
N_RV_COLUMN *N_RV_GET_COL_BY_NUM(N_ROWVIEW *rv, u16 id);
u8 N_RV_IS_ROW_VISIBLE(N_ROWVIEW *rv, u32 row);
void N_RV_SETMAX_NO_DRAW(N_ROWVIEW *rv, u32 count);
void N_RV_SETMAX(N_ROWVIEW *rv, u32 count);
void N_RV_SETMAX_MODRANGE(N_ROWVIEW *rv, u32 count, u32 firstChanged, u32 lastChanged);
void N_RV_SET_LIST_START(N_ROWVIEW *rv, u32 row);
u32 N_RV_GET_LIST_START(N_ROWVIEW *rv);
void N_RV_HANDLE_VSCROLL(N_ROWVIEW *rv);
void N_RV_HANDLE_HSCROLL(N_ROWVIEW *rv);
// menu: the caller's QX_MENU, item n for column id n - 1. It pops up at the mouse with the
// shown columns checked; the chosen column is hidden or shown again.
void N_RV_HANDLE_COLUMN_POPUP(N_ROWVIEW *rv, void *menu);

void _N_RV_CALC_RECTS(N_ROWVIEW *rv);
void _N_RV_SETUP_HSCROLL(N_ROWVIEW *rv);
u8 _N_RV_IS_LASTONE(N_ROWVIEW *rv, u16 column);
void _N_RV_SETSTATE(N_ROWVIEW *rv, u8 enabled);
QX_ELEMENT_HOOK_FN _N_RV_ELEMENT_HOOK;

// ---- selection -------------------------------------------------------------------------

u8 N_RV_GET_SELECTED(N_ROWVIEW *rv, u32 row);
u8 N_RV_GET_FIRST_SELECTED_X(N_ROWVIEW *rv, u32 *row);
u8 N_RV_GET_FIRST_SELECTED(N_ROWVIEW *rv, u16 *row);
u32 N_RV_GET_MAX_SELECTED(N_ROWVIEW *rv, Rect *bounds);
u8 N_RV_IS_CLICK_IN_SELECTED(N_ROWVIEW *rv, Point p);
u8 N_RV_TEST_VIEW_CLICK(N_ROWVIEW *rv);
s16 N_RV_FIND_COLUMN_CLICK(N_ROWVIEW *rv);
// The row under a drop at a local point (the row count when it is below the last row, or off
// the rows) and the column id there (-1 none).
u8 N_RV_DROP_CELL(N_ROWVIEW *rv, Point local, u32 *row, s16 *column);
// The row a drag of the row view starts from (single selection: the current row; multiple:
// the first selected) and whether it is the only selected row.
void N_RV_DRAG_SOURCE(N_ROWVIEW *rv, u32 *row, u8 *single);
// A drag step over the scroll zones (10 pixels above to 5 below the rows' top, 5 above to 15
// below their bottom): scrolls one row that way; 1 when the point is in a zone that acts
// (direction -1 up, 1 down, 0 already at the end), 0 otherwise.
u8 N_RV_DRAG_SCROLL(N_ROWVIEW *rv, Point local, s16 *direction);
// A drag's mark on a visible row: on paints a bar 2 pixels high along the row's top with the
// standard pen 0 straight into the window (also in offscreen mode); off draws the row again.
void N_RV_DRAG_MARK(N_ROWVIEW *rv, u32 row, u8 on);
// The built-in drag of the one selected row: a 'swap' item that may be dropped on its own row
// view, where it arrives as kQX_WIND_MSG_SWAP. Nothing unless exactly one row is selected.
void _N_RV_HANDLE_EXTENDED_DRAG(N_ROWVIEW *rv);
u8 N_RV_SET_SELECTED(N_ROWVIEW *rv, u32 row, u8 select, u8 redraw);
u8 _N_RV_SET_SELECTED(N_ROWVIEW *rv, u32 row, u8 select, u8 redraw, u8 notify);
void N_RV_SELECT_NONE_BUT_ONE(N_ROWVIEW *rv, u32 row, u8 redraw);
void N_RV_SELECT_ALL(N_ROWVIEW *rv, u8 redraw);
void N_RV_SELECT_NONE(N_ROWVIEW *rv, u8 redraw);
void N_RV_SELECT_ITEM(N_ROWVIEW *rv, u32 row);
void N_RV_SELECT_ITEM_SPECIAL(N_ROWVIEW *rv, u32 row, u32 margin);

// ---- clicks, keys, type-ahead, editing -------------------------------------------------

s16 N_RV_HANDLE_EXTENDED(N_ROWVIEW *rv, N_RV_SORTPROC sortProc, N_RV_DRAGPROC dragProc, s16 *column);
// The basic click. With a move proc, a row pressed and dragged shows its outline moving up and
// down the rows; released on another row the move proc hears (from, to) and that row is selected.
void N_RV_HANDLE(N_ROWVIEW *rv, u8 quiet, N_RV_SORTPROC sortProc, N_RV_MOVEPROC moveProc, N_RV_DRAGPROC dragProc);
u8 _N_RV_KEY(N_ROWVIEW *rv, u16 key);
// The header cursor under the mouse, or under a local point.
s16 _N_RV_IDLE(N_ROWVIEW *rv);
s16 _N_RV_CURSOR_AT(N_ROWVIEW *rv, Point p);
u8 N_RV_AUTO_KEYFIND(N_ROWVIEW *rv, u16 key);
void N_RV_HANDLE_TEXT_INPUT_BEGIN(N_ROWVIEW *rv, u32 row, u16 column, u16 kind, float minimum, float maximum,
                                  s32 reserved, void *value, u16 fieldFlags);
void N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(N_ROWVIEW *rv, u32 row, u16 column, u16 kind, float minimum,
                                           float maximum, s32 reserved, void *value, u16 fieldFlags,
                                           const Rect *r, u16 fontSize, ConstStringPtr fontName);
s16 N_RV_HANDLE_TEXT_INPUT_END();
void N_RV_HANDLE_SWAP_ITEMS(N_ROWVIEW *rv, void *array, u32 recordSize, u32 from, u32 to);
// What the header drags apply: the new width from a release at x (at least 8; a release at the
// press position leaves it), and a slot taken out and put in at another slot's place.
u8 _N_RV_RESIZE_COLUMN(N_ROWVIEW *rv, u16 column, s16 pressX, s16 releaseX);
u8 _N_RV_MOVE_COLUMN(N_ROWVIEW *rv, u16 from, u16 to);

// ---- drawing ---------------------------------------------------------------------------

void N_RV_DRAW(N_ROWVIEW *rv);
void N_RV_REDRAW(N_ROWVIEW *rv);
void N_RV_REDRAWCONT(N_ROWVIEW *rv);
void N_RV_REDRAWHEADERANDFOOTER(N_ROWVIEW *rv);
void N_RV_REDRAW_ONE(N_ROWVIEW *rv, u32 row);
void N_RV_REDRAW_ONE_FIELD(N_ROWVIEW *rv, u32 row, u16 column);
s32 N_RV_CALLROWDRAW(N_ROWVIEW *rv, u16 kind, u32 row, u16 column, Rect r, u8 active, u16 mode);
void N_RV_SET_DRAW_COLOR(N_ROWVIEW *rv, u8 selected, u8 text, u8 enabled, u8 active);
// The percentage of the highlight a flat look's selected row fades to at its bottom.
constexpr u8 kN_RV_SELECTED_FADE = 84;
// The ground a row is painted in: both ends of a gradient, or the same colour twice.
void N_RV_ROW_GROUND(N_ROWVIEW *rv, u8 selected, u8 active, RGBColor ends[2]);
// `wanted` moved as little as it takes to keep 4.5:1 (WCAG) against that ground; a draw proc
// that colours its own text (an error row in red) asks this.
RGBColor N_RV_READABLE_TEXT(N_ROWVIEW *rv, u8 selected, u8 active, const RGBColor &wanted);
QX_GDI *N_RV_GET_GDI(N_ROWVIEW *rv);
void N_RV_AUTO_SIZE_COLUMNS(N_ROWVIEW *rv, u8 visibleOnly);

void _N_RV_DRAWHEADERANDFOOTER(N_ROWVIEW *rv, u8 active);
void _N_RV_DRAWDATA(N_ROWVIEW *rv, u8 active);
void _N_RV_DRAWDATA_EXTENDED(N_ROWVIEW *rv, u8 active, const Rect *update);
void _N_RV_DRAWDATA_ONE(N_ROWVIEW *rv, u8 active, u32 row);
void _N_RV_DRAWDATA_ONE_FIELD(N_ROWVIEW *rv, u8 active, u32 row, u16 column);
void _N_RV_DRAWOUTSIDE(N_ROWVIEW *rv, u8 active);
void _N_RV_COPY_GDI_TO_VIEW(N_ROWVIEW *rv);
void _N_RV_HANDLE_SCROLL_PROC(N_SLIDER *bar);
void _N_RV_HANDLE_HSCROLL_PROC(N_SLIDER *bar);
s32 _N_RV_DRAW_DEF(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);

// The shared measuring context of the auto-size (made on first use); freed by this call (exit
// and tests).
void _N_RV_KILL();

// ---- printing --------------------------------------------------------------------------

// The page procedure of a row view (object: N_ROWVIEW *): message 1 sets r to the whole list's
// size, any other draws the whole list, plain, with its top-left at r's top-left into
// page->gdi, which the caller has entered. The record is as before afterwards.
s32 QX_PRINT_ROWVIEW_PROC(QX_PRINT_PAGE *page, Rect *r, s16 message, void *object);

// ---- what the window layer calls ---------------------------------------------------------

u8 N_RV_IS_MULTI_SELECT(N_ROWVIEW *rv);
void N_RV_GET_SCROLL_BARS(N_ROWVIEW *rv, u16 *vertical, u16 *horizontal);
QX_WINDOW *N_RV_EDIT_WINDOW();
u16 N_RV_GET_COLUMN_COUNT(N_ROWVIEW *rv);
u16 N_RV_GET_HEADER_HEIGHT(N_ROWVIEW *rv);
// The 30 slots as stored in the saved list layouts: width, then the id word, little-endian.
void N_RV_GET_COLUMN_SLOTS(N_ROWVIEW *rv, u8 out[30][4]);
void N_RV_SET_COLUMN_SLOTS(N_ROWVIEW *rv, const u8 in[30][4]);
// Fill the row view entries of the window layer's widget table and of the core's.
void N_RV_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);
void N_RV_FILL_CORE_PROCS(QX_WIDGET_PROCS *procs);
