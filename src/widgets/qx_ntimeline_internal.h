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

}  // namespace tl_detail

// Replaces the slider on element 3 by one of the mode's style; false for an unknown mode.
u8 _N_TIMELINE_SET_SLIDER_MODE(N_TIMELINE *tl, u32 mode);
// Field 12 shows the visible span.
void _N_TIMELINE_SHOW_SPAN(N_TIMELINE *tl);
