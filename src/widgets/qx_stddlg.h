// Standard dialogs: the list chooser, a small modal list that opens next to the mouse, shows
// rows drawn by the caller and answers the row chosen with a double click, Return or Enter;
// Escape, the close box or a click into another window end it without a choice.
// Main thread only; the call blocks in a modal run.
#pragma once

#include "qx_fonts.h"
#include "qx_nrowv.h"
#include "qx_types.h"

constexpr s16 kQX_STDDLG_LIST_DIALOG = 2013;  // item 1 the list, item 2 its vertical scroll bar

// The chooser's state for one call: the hook data of its dialog.
struct QX_STDDLG_LIST {
  N_ROWVIEW rv;
  void *userData;
  QX_STDDLG_LIST_DRAWPROC draw;
  u16 selected;
  u16 count;
  ConstStringPtr title;  // may be null
};

// The user picks one of count rows drawn by draw; *selected (when given) is the row shown
// selected at first (0 when not below count) and gets the chosen row. 1 when a row was
// chosen; 0 when cancelled (the caller's row unchanged), for no rows, or without user interface.
u8 QX_STDDLG_ASK_LIST_ITEM(ConstStringPtr title, u16 *selected, u16 count, void *userData,
                           QX_STDDLG_LIST_DRAWPROC draw);

QX_WINDOW_HOOK_FN _QX_STDDLG_ASK_LIST_ITEM_HOOK;
s32 _QX_STDDLG_ASK_LIST_ITEM_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
