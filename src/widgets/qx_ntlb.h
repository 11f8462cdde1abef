// Toolbar: an element showing a row of buttons (a colour icon with a label to its right) and
// separators (a grooved line). The button under the pointer shows a sunken hover frame and
// the toolbar shows its own cursor over its area. Clicks are taken so that they do not fall
// through; a button has no action of its own (the owner reads the pointer).
//
// Threads: main thread only. Errors: no element or no memory make N_TLB_INIT answer null and
// N_TLB_ADD_ITEM 0.
#pragma once

#include "qx_mem.h"
#include "qx_res.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_GDI;

enum : u16 {
  kN_TLB_ITEM_BUTTON = 1,
  kN_TLB_ITEM_SEPARATOR = 2,
};
constexpr s16 kN_TLB_CURSOR = 2015;

struct N_TOOLBAR_ITEM {
  MEM_LLD links;
  u16 kind;
  Rect rect;  // in the view
  CIconHandle icon;  // freed with the item
  Str63 label;
  u16 lightLabel;  // white label, else black
  u8 hover;
};

struct N_TOOLBAR {
  QX_ELEMENT *element;  // cleared when the element is disposed
  u16 iconSize;
  u16 count;
  s16 index;
  N_TOOLBAR_ITEM *items;  // in drawing order
  u16 iconOffset;
  u16 labelGap;
  u16 separatorWidth;
};

// Binds element `index` as a toolbar owning a heap record.
N_TOOLBAR *N_TLB_INIT(QX_WINDOW *window, s16 index, u16 iconSize, u16 iconOffset, u16 labelGap, u16 separatorWidth);
// Appends an item; the toolbar takes the icon.
u8 N_TLB_ADD_ITEM(N_TOOLBAR *toolbar, u16 kind, Rect rect, CIconHandle icon, ConstStringPtr label, u16 lightLabel);

void _N_TLB_DRAW(N_TOOLBAR *toolbar);
void _N_TLB_DRAW_ITEM(QX_GDI *gdi, N_TOOLBAR *toolbar, N_TOOLBAR_ITEM *item);
void _N_TLB_DRAW_ITEM_UP(N_TOOLBAR *toolbar, Point p);
void _N_TLB_UNDRAW_ITEM_UP(N_TOOLBAR *toolbar);
s16 _N_TLB_GETCURSOR(N_TOOLBAR *toolbar);
void _N_TLB_DISPOSE_ITEMS(N_TOOLBAR *toolbar);
QX_ELEMENT_HOOK_FN _N_TLB_ELEMENT_HOOK;
