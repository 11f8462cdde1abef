// Popup button: an element (kind 16) showing a title and the text of the chosen item of a
// list of items, which pops the list up when clicked. The chosen item (from 1) is the
// element's value. The arrow keys step over disabled items; Return and space press it.
//
// The item list is the popup's own small menu record. Showing the list goes through a
// chooser procedure (N_PU_SET_CHOOSER); the standard chooser pops the list up as a menu of the
// menu layer, a window of its own with the current item over the control: a press, a drag and
// a release on an item choose it, so does a click and a second click, or the arrows and
// Return; Escape or a click outside choose nothing.
//
// Threads: main thread only. Errors: no window, no element or no memory make N_PU_INIT
// answer null; the other calls accept a null record and do nothing.
#pragma once

#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;

struct N_PU_ITEM {
  Str255 text;
  u8 enabled;
  u8 mark;     // 0: none
  u16 style;   // text face
};

struct N_PU_MENU {
  s16 id;
  Str255 title;
  u16 count;
  N_PU_ITEM *items;  // MEM_DB array
};

struct N_POPUP {
  QX_ELEMENT *element;  // null once disposed
  Rect titleRect;
  u16 spare;            // 1
  u16 menuId;
  u8 titleAbove;        // 0: title left of the control, 1: above it
  N_PU_MENU *menu;
};

// Menus of the popup.
N_PU_MENU *N_PU_MENU_NEW(s16 id, ConstStringPtr title);
u8 N_PU_MENU_APPEND(N_PU_MENU *menu, ConstStringPtr text, u8 enabled);
void N_PU_MENU_KILL(N_PU_MENU *menu);
s16 N_PU_MENU_WIDTH(N_PU_MENU *menu, QX_WINDOW *window);  // widest item plus room for the arrow
// Menus by id: answers a new menu for the id or null (none installed: an empty menu is made).
using N_PU_MENU_SOURCE = N_PU_MENU *(*)(s16 id);
void N_PU_SET_MENU_SOURCE(N_PU_MENU_SOURCE source);

// Shows the menu at the global point with `current` preselected; answers the item chosen,
// 0 when dismissed. Null restores the standard chooser.
using N_PU_CHOOSER = u16 (*)(N_POPUP *popup, N_PU_MENU *menu, Point where, u16 current);
void N_PU_SET_CHOOSER(N_PU_CHOOSER chooser);

N_POPUP *N_PU_INIT(N_POPUP *rec, s16 menuId, QX_WINDOW *window, s16 index, u8 titleAbove);
u16 N_PU_GETVAL(N_POPUP *popup);
void N_PU_SETVAL(N_POPUP *popup, u16 item);
void N_PU_MENU_CHANGED(N_POPUP *popup, u8 redraw);
u16 N_PU_HANDLE(N_POPUP *popup);
QX_ELEMENT_HOOK_FN _N_PU_ELEMENT_HOOK;

struct QX_WIND_WIDGET_PROCS;
void N_PU_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *procs);
