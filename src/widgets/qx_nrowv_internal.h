// What the row view's source files share: the element, view and context of a row view, the
// owner's messages, the rectangles in the coordinates drawing uses, and the redraw guard.
#pragma once

#include "qx_nrowv.h"

struct QX_VIEW;

namespace qx_nrowv {

QX_ELEMENT *element_of(const N_ROWVIEW *rv);
QX_VIEW *view_of(const N_ROWVIEW *rv);
bool page_hidden(const N_ROWVIEW *rv);
bool offscreen_mode(const N_ROWVIEW *rv);
bool multi(const N_ROWVIEW *rv);
bool has_current(const N_ROWVIEW *rv);
// The owner's window hook hears msg with index = the row view's element.
void notify(N_ROWVIEW *rv, s16 msg, s16 p2 = 0, void *ptr = nullptr);

// Header, footer and row area in the coordinates of the context the row view draws into
// (offscreen coordinates in offscreen mode).
struct Areas {
  Rect header, footer, rows;
};
Areas draw_areas(const N_ROWVIEW *rv);

// A slot's rectangle within r's top and bottom, the last shown slot reaching `edge`.
Rect column_rect(const N_ROWVIEW *rv, Rect r, u16 column, s16 edge);
// The shown slot under window x (within the header's columns), or -1.
s16 slot_at(const N_ROWVIEW *rv, s16 h);
// Row under a window point in the row area (first row + index), without the count check.
u32 row_at(const N_ROWVIEW *rv, Point p);

// Bits of the selection.
u32 selection_bytes(const N_ROWVIEW *rv);
bool bit(const N_ROWVIEW *rv, u32 row);
void set_bit(N_ROWVIEW *rv, u32 row, bool on);

// Whether the row view can be seen now (or a drawing override takes its drawing).
bool can_draw(const N_ROWVIEW *rv);
// The active flag of drawing: its window is highlighted and drawn in colour.
u8 active_flag(const N_ROWVIEW *rv);
// The vertical range from the row count (first row limited, bar maximum, value, page).
void setup_vscroll(N_ROWVIEW *rv);
// Draws the whole header, footer and rows into the offscreen and marks them for copying.
void fill_offscreen(N_ROWVIEW *rv);

}  // namespace qx_nrowv
