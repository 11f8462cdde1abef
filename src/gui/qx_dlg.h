// Modal dialogs: a window run in a nested event loop until its hook, a button or the
// framework ends the run with a result code. While a run is active the menu bar is disabled
// and the main loop keeps cycling, so timers, idle hooks and other windows' idle go on. Runs
// nest. Main thread only.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;

extern s16 gDLGRESULT;
extern u8 gCLOSEALL;

// Creates the window from the dialog resource (view kind | dialog), runs it, destroys it,
// gives the focus back and answers the result's low byte (0 without user interface).
u8 QX_DLG_DO(u16 dialogId, u32 viewKind, QX_WINDOW_HOOK hook, void *hookData);
void QX_DLG_HANDLE(QX_WINDOW *window);
void QX_DLG_DONE(QX_WINDOW *window, s16 result);
s16 QX_DLG_GETRESULT();
u8 QX_DLG_DRAG(QX_WINDOW *window);  // always false
void _QX_DLG_HANDLE(QX_WINDOW *window);
