// The message window: the message centre's history in a list (kind, time, module, text,
// where, code, repeat count), errors in red, above a text area for data dumps. It is a text
// window made on demand (when the behaviour settings ask for it to open by itself), keeps its
// size and place in "Desktop Layout", and closing it only hides it. Installed into the message
// centre by QX_MSGWIND_INSTALL.
//
// Threads: main thread only.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct N_ROWVIEW;

constexpr u16 kQX_MSGWIND_DIALOG = 2036;
constexpr s16 kQX_MSGWIND_STRINGS = 2061;
constexpr u32 kQX_MSGWIND_FLAGS = 0x4047;  // view kind of the window

bool _QX_CORE_ERROR_CREATE_GUI();
QX_WINDOW *QX_MSGWIND_GET();           // the open message window, or null
N_ROWVIEW *QX_MSGWIND_GET_LIST();      // its list, or null
QX_WINDOW_HOOK_FN _QX_CORE_ERROR_WINDOW_HOOK;
s32 _QX_CORE_ERROR_RV_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
u8 _QX_CORE_ERROR_WINDOW_CLEANUP(QX_WINDOW *window, u16 *width, u16 *height);

// Hands the window's procedures to the message centre.
void QX_MSGWIND_INSTALL();
