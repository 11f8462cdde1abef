// Message and progress windows: small modeless windows in the front-most layer that report
// without asking. A message window shows one line and closes itself after some seconds or
// stays until its owner hides it; several stack down the screen. A progress window shows a
// caption and a bar; several cascade. The PROGRESS_ calls keep one shared progress window.
//
// Both use dialog 2011: item 1 the bar of a progress window, item 2 the message label or
// the caption box. Main thread only; every call that takes a window accepts null.
// Hiding a message window with a minimum time waits through the event loop, so idle hooks and
// other windows go on meanwhile.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;

constexpr s16 kQX_STDDLG_MESSAGE_DIALOG = 2011;
constexpr u32 kQX_STDDLG_MESSAGE_KIND = 0x2840;  // utility frame | front-most | no saved position

extern s16 gMESPOS;        // top of the next message window; 0: start again at the first place
extern u16 gMESCOUNT;      // message windows open
extern s32 gPROGCNT;       // progress windows open (both interfaces)
extern QX_WINDOW *gPROGWND;  // the shared progress window, null when closed

// seconds > 0: the window closes itself after seconds x 25 frames and the call answers null;
// seconds 0: answers the window, which the caller closes with QX_STDDLG_MESSAGE_HIDE. Null
// when the window or its close timer cannot be made.
QX_WINDOW *QX_STDDLG_MESSAGE_SHOW(ConstStringPtr text, u32 seconds);
// Closes a message window; with seconds > 0 and no pending self-close, first waits until it
// has been up for seconds x 25 frames.
void QX_STDDLG_MESSAGE_HIDE(QX_WINDOW *window, u32 seconds);

QX_WINDOW *PROG_SETUP(ConstStringPtr text);
void PROG_SETUP_BOX_TITLE(QX_WINDOW *window, ConstStringPtr text);
void PROG_SETUP_WIND_TITLE(QX_WINDOW *window, ConstStringPtr text);
// The bar shows done / total of 255 steps; a total that is not above 0 shows an empty bar.
void PROG_DRAW(QX_WINDOW *window, float total, float done);
void PROG_EXIT(QX_WINDOW *window);
// The bar value PROG_DRAW sets.
u32 PROG_BAR_VALUE(float total, float done);

void PROGRESS_SETUP(ConstStringPtr text);
void PROGRESS_DRAW(float total, float done);
void PROGRESS_EXIT();

QX_WINDOW_HOOK_FN _MESSAGE_SETUP_HOOK;
QX_WINDOW_HOOK_FN _PROGRESS_SETUP_HOOK;
void _MESSAGE_SHOW_ASYNC(s32 result, void *window);
