// What the editor panes and their dialogs share: the one-page pane over the host element (the
// log settings element is one too), the report of a change to the container window, and the
// ending of a run by OK or Cancel.
#pragma once

#include "qx_types.h"

#include "qx_wind.h"

struct QX_PANE;

namespace qx_stdpane {

// Makes the host element a pane of one page (key 1), selected at once; false, with *pane null
// and nothing left behind, when the pane or its page cannot be had.
constexpr u32 kPAGE_KEY = 1;
bool make_one_page_pane(QX_PANE **pane, QX_WINDOW *window, u16 index, u32 flags, ConstStringPtr name, u16 ditlId,
                        QX_WINDOW_HOOK hook, void *hookData);
void kill_pane(QX_PANE **pane);  // kills it (a pane gone with its window is ignored) and clears
// The container window hears kQX_WIND_MSG_VALUE_CHANGED (p2, index = the host element's index).
void tell_container(QX_PANE *pane, u16 hostIndex, s16 p2);

// Items 1 (OK) and 2 (Cancel) of the standard dialogs end the modal run with 1 and 0; true
// when the hit was one of them.
constexpr s16 kDIALOG_OK = 1, kDIALOG_CANCEL = 2;
bool end_on_ok_cancel(QX_WINDOW *w, s16 index);

}  // namespace qx_stdpane
