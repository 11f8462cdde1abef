// The Window menu (menu 2005): the program's floating windows and document windows, to show,
// bring forward or hide; its first item opens the arrangement submenu (menu 202): cascade,
// three tilings, automatic arrangement, the previous and next document, fixed and saved
// positions. The core rebuilds the menu before every menu display and routes choices here.
//
// Threads: main thread only. Errors: windows gone since the menu was built are skipped.
#pragma once

#include <vector>

#include "qx_wind.h"

// One window listed in the Window menu, in menu order.
struct QX_WNDMENU_ENTRY {
  QX_WINDOW *window;
  u16 item;
};
extern std::vector<QX_WNDMENU_ENTRY> gWNDMENTAB;
extern u8 gWINDLISTTOOLS;  // at least one document is listed: the arrangements work

void _QX_WIND_SETUP_WINDOWMENU();
void _QX_WIND_HANDLE_WINDOWMENU(s16 menu, s16 item);
// Showing or hiding a resizable document re-applies the stored arrangement while automatic
// arrangement is on.
void _QX_WIND_AUTO_ARRANGE(QX_WINDOW *window);
