// What the editor panes share while their pages live in the host's own window: the number
// after every element of the window (page items are numbered from there) and the report of a
// change to the host window.
#pragma once

#include "qx_types.h"

struct QX_WINDOW;

namespace qx_stdpane {

// The highest element index of the window (0 without elements).
u16 last_index(const QX_WINDOW *w);
// The host window hears kQX_WIND_MSG_VALUE_CHANGED (p2, index = the host element's index).
void tell_container(QX_WINDOW *w, u16 hostIndex, s16 p2);

}  // namespace qx_stdpane
