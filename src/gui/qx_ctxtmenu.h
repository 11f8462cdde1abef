// Context menus: a menu resource registered for a window class (a window id) or for one
// window, and for one element or the whole window (element 0). A contextual click pops the
// registered menu up at the mouse; the choice goes to the element when it says it handles the
// menu, otherwise to the window hook. Text fields, row views and the text of text windows
// without a registration get the standard text menu (2006), whose items are edit commands.
//
// Threads: main thread only. Errors: a missing menu resource registers nothing (false).
#pragma once

#include <vector>

#include "qx_menus.h"
#include "qx_wind.h"

struct QX_CTXM_ENTRY {
  QX_WINDOW *window;  // instance registration, or null
  u32 windowId;       // class registration, or 0
  QX_MENU *menu;      // shared by class registrations of one menu id
  u16 menuId;
  u16 element;        // 0: the whole window
};
extern std::vector<QX_CTXM_ENTRY> gCNTXTMENUS;
extern u8 gCONTEXTDRAG;  // the row view handled the click itself

u8 QX_CTXM_REGISTER(u32 windowId, s16 element, s16 menuId);
u8 QX_CTXM_REGISTER_BY_WIND(QX_WINDOW *window, s16 element, s16 menuId);
void QX_CTXM_UNREGISTER(u32 windowId, s16 element);
void QX_CTXM_UNREGISTER_BY_WIND(QX_WINDOW *window, s16 element);
// Every instance registration of a window that is going away (the window layer calls it).
void _QX_CTXM_FORGET_WINDOW(QX_WINDOW *window);
u8 QX_CTXM_HANDLE(QX_WINDOW *window, s16 element);  // only for exactly the context click
u8 QX_CTXM_DO(QX_WINDOW *window, s16 element);      // whatever the modifiers
u8 _QX_CTXM_HANDLE(QX_WINDOW *window, s16 element);
void _QX_CTXM_RESET();  // tests
