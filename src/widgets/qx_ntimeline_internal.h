// What the timeline's source files share besides the public calls.
#pragma once

#include <algorithm>

#include "qx_ntimeline.h"

namespace tl_detail {

// Day 0 at 00:00:00:00.
QXT_TIME time_zero();
bool same_time(const QXT_TIME &a, const QXT_TIME &b);
// a when t is not at or after a, else b when t is after b, else t.
QXT_TIME clamped(const QXT_TIME &t, const QXT_TIME &a, const QXT_TIME &b);
// The whole distance in frames, days included, without the 32-bit limit.
u64 frames_between(const QXT_TIME &a, const QXT_TIME &b);
void add_frames(QXT_TIME *t, u64 frames);
void sub_frames(QXT_TIME *t, u64 frames);
u8 selecting(const N_TIMELINE *tl);
QXT_TIME view_end(const N_TIMELINE *tl);
u32 page_key(const N_TIMELINE *tl);
// The standard page's window while it is the selected page, else null.
QX_WINDOW *std_page(const N_TIMELINE *tl);

// Replaces the slider on element 3 by one of the mode's style; false for an unknown mode.
u8 set_slider_mode(N_TIMELINE *tl, u32 mode);
// Field 12 shows the visible span.
void show_span(N_TIMELINE *tl);
// Shows a time in the start (10, 11) or end (16, 17) field pair, relative or absolute.
void show_time(N_TIMELINE *tl, const QXT_TIME *t, u8 end);
// The frame around the pane rectangle of a page (frame property nonzero).
void draw_pane_frame(N_TIMELINE *tl, QX_WINDOW *w);
// Lays out the standard page (opening and resizing); nonzero when the selector buffer fails.
s32 lay_out_page(N_TIMELINE *tl, QX_WINDOW *w);
// The standard page's answer to the cursor query: a cursor id, 0 for the standard cursor.
s32 cursor_shape(N_TIMELINE *tl);
// The standard page's messages besides opening, layout, drawing and the cursor.
s32 page_command(N_TIMELINE *tl, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr);

}  // namespace tl_detail
