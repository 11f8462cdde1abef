// Divider: a splitter bar element (kind 22) the user drags to share a window between the
// parts on its two sides. The bar moves only itself, within the limits of its record, and
// tells the window hook after every move (kQX_WIND_MSG_DIVIDER_MOVED) so that the window's
// layout resizes the neighbours. A vertical bar moves sideways, a horizontal one up and down.
//
// Threads: main thread only.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_ELEMENT;
struct QX_WINDOW;

enum : u16 { kN_DIV_VERTICAL = 1 };
enum : u32 {
  kN_DIV_FLAG_OUTLINE = 0x2,  // drag an outline, move at release
  kN_DIV_FLAG_SUNKEN = 0x4,
  kN_DIV_FLAG_RAISED = 0x8,
};
// Element properties of a divider (QX_ELEMENT_SET_PROPERTY with a u16): its limits.
enum : u16 {
  kQX_ELEM_PROP_DIV_MIN_LEFT = 40,
  kQX_ELEM_PROP_DIV_MARGIN_RIGHT = 41,
  kQX_ELEM_PROP_DIV_MIN_TOP = 42,
  kQX_ELEM_PROP_DIV_MARGIN_BOTTOM = 43,
};
constexpr s16 kN_DIV_THICKNESS = 5;
constexpr s16 kN_DIV_CURSOR_VERTICAL = 2004;
constexpr s16 kN_DIV_CURSOR_HORIZONTAL = 2014;

struct N_DIVIDER {
  QX_ELEMENT *element;  // null once disposed
  s16 barIndex;
  u16 orientation;
  u32 flags;
  u16 minLeft;
  u16 marginRight;
  u16 minTop;
  u16 marginBottom;
};

// Binds element `index` as a divider (a heap record owned by the element when rec is null).
N_DIVIDER *N_DIV_INIT(N_DIVIDER *rec, QX_WINDOW *window, s16 index, u16 orientation, u32 flags);
void N_DIV_HANDLE(N_DIVIDER *divider);
// The bar's rectangle moved by d along its axis and held inside the limits (view width or
// height `extent`).
Rect _N_DIV_CLAMP(const N_DIVIDER *divider, Rect r, s16 d, s32 extent);
s16 _N_DIV_GETCURSOR(N_DIVIDER *divider);
void _N_DIV_DRAW(N_DIVIDER *divider);
QX_ELEMENT_HOOK_FN _N_DIV_ELEMENT_HOOK;

struct QX_WIND_WIDGET_PROCS;
void N_DIV_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);
