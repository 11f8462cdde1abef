// The packet statistics window: a dashboard of segment displays and level meters for the two
// directions of the packet layer's counters (CLS_PIPE stats) and a list of connections. The
// window's owner opens it with _CLS_PAD_STATS_WIN_HOOK and a CLS_PAD_STATS_WINDOW as hook data,
// keeps the connection entries and refreshes the displays from a core hook of its own.
//
// Closing the window only hides it; when it is destroyed the owner's flag is cleared, the
// owner's core hook unregistered and the record's list freed. Main thread only.
#pragma once

#include "cls_pipes.h"
#include "qx_date.h"
#include "qx_hooks.h"
#include "qx_types.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct N_ROWVIEW;

// One connection the list shows (an element of the owner's MEM_DB array).
struct CLS_PAD_STATS_CONNECTION {
  CLS_PIPE *pipe;
  Str63 type;
  Str63 name;
  QXT_TIME since;
  u32 in;
  u32 out;
};

struct CLS_PAD_STATS_WINDOW {
  Str255 title;
  u8 *ownerFlag;                          // cleared when the window goes
  void *list;                             // MEM_LLD list, freed when the window goes
  s32 ownerHook;                          // the owner's core hook id, unregistered then; 0: none
  CLS_PAD_STATS_CONNECTION *connections;  // MEM_DB array of the owner
  N_ROWVIEW *rows;                        // the connection list
};

// Window elements: the connection list, and the minimum size a resize keeps.
constexpr s16 kCLS_PAD_STATS_LIST = 35;
constexpr s16 kCLS_PAD_STATS_MIN_WIDTH = 408, kCLS_PAD_STATS_MIN_HEIGHT = 340;

QX_WINDOW_HOOK_FN _CLS_PAD_STATS_WIN_HOOK;
s32 _CLS_PAD_STATS_WIN_HOOK_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
// The text of one cell of the connection list (column 0 to 3), or of its header for null.
void _CLS_PAD_STATS_CELL(const CLS_PAD_STATS_CONNECTION *entry, u16 column, StringPtr out);
