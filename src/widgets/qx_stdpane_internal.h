// What the editor panes and their dialogs share: while the pages live in the host's own window,
// the number after every element of the window (page items are numbered from there) and the
// report of a change to the host window; and the ending of a run by OK or Cancel.
#pragma once

#include "qx_types.h"

struct QX_WINDOW;

namespace qx_stdpane {

// The highest element index of the window (0 without elements).
u16 last_index(const QX_WINDOW *w);
// The host window hears kQX_WIND_MSG_VALUE_CHANGED (p2, index = the host element's index).
void tell_container(QX_WINDOW *w, u16 hostIndex, s16 p2);

// Items 1 (OK) and 2 (Cancel) of the standard dialogs end the modal run with 1 and 0; true
// when the hit was one of them.
constexpr s16 kDIALOG_OK = 1, kDIALOG_CANCEL = 2;
bool end_on_ok_cancel(QX_WINDOW *w, s16 index);

}  // namespace qx_stdpane
