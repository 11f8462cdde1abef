// Tab bar: a row or column of titled tabs drawn inside one element (kind 19), of which one
// (radio mode) or any number (toggle mode) are selected. It lays its tabs out from their
// title widths in the element's font, draws them with the window's appearance pens, answers
// clicks (through N_TB_HANDLE, which reports the id of the tab that changed) and the left
// and right arrow keys (reported as a value change made by the user). Panes use it to switch
// pages.
//
// Threads: main thread only. Errors: a missing element or no memory make N_TB_INIT answer
// null and N_TB_ADD_TAB 0; the other calls accept a null bar and do nothing.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;

enum : u16 {
  kN_TB_STYLE_TOP = 0,
  kN_TB_STYLE_BOTTOM = 1,
  kN_TB_STYLE_LEFT = 2,
  kN_TB_STYLE_RIGHT = 3,
  kN_TB_STYLE_ALTERNATE = 4,
  kN_TB_MODE_RADIO = 0,   // a click selects a tab and deselects the others
  kN_TB_MODE_TOGGLE = 1,  // a click flips one tab
  kN_TB_STATE_DISABLED = 0,
  kN_TB_STATE_NORMAL = 1,
  kN_TB_STATE_SELECTED = 2,
};

constexpr u8 kN_TB_TITLE_MAX = 33;

struct N_TB_TAB {
  Str255 title;  // at most 33 characters
  Rect rect;     // from the last layout
  u16 state;
  u32 id;        // non-zero; N_TB_HANDLE answers 0 for "no change"
  s16 width;
};

struct N_TABBAR {
  QX_ELEMENT *element;  // cleared when the element is disposed
  u16 count;
  u16 style;
  u16 mode;
  N_TB_TAB *tabs;  // MEM_DB array, in the order added
};

N_TABBAR *N_TB_INIT(N_TABBAR *bar, QX_WINDOW *window, s16 index, u16 style, u16 mode);
u8 N_TB_ADD_TAB(N_TABBAR *bar, ConstStringPtr title, u32 id);
void N_TB_SET_TAB_STATE(N_TABBAR *bar, u32 id, u16 state);
s32 N_TB_HANDLE(N_TABBAR *bar);
// Lays the tabs out against the element's current bounds (done by every draw, click and move).
void _N_TB_LAYOUT(N_TABBAR *bar);
QX_ELEMENT_HOOK_FN _N_TB_ELEMENT_HOOK;

struct QX_WIND_WIDGET_PROCS;
void N_TB_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);
