// Menus over the window fixture: the menu layer installed into the core's table and the main
// loop's seams, a resource file of the test's own menus, and where a popup's items lie.
#pragma once

#include <string>

#include "app_resources.h"
#include "menu.h"
#include "qx_menus.h"
#include "window_fixture.h"

namespace gui_test {

// The middle of item n of a menu whose window's top-left corner is at origin.
inline Point MenuItemPoint(MenuRef m, Point origin, u16 item) {
  auto height = [&](u16 k) { return s16(MN_ITEM_TEXT(m, k).rfind('-', 0) == 0 ? 8 : 16); };
  s16 v = s16(origin.v + 2);
  for (u16 k = 1; k < item; ++k) v = s16(v + height(k));
  return Point{s16(v + height(item) / 2), s16(origin.h + 20)};
}

// Once the next popup opens at the mouse, a click on its item n (injected from the tracking,
// as the popup's place is known only then).
inline u16 &PendingMenuItem() {
  static u16 item = 0;
  return item;
}
inline void ClickMenuItemOnceOpen(u16 n) {
  PendingMenuItem() = n;
  MN_SET_TRACK_PROC([](MenuRef open, u16) {
    if (!PendingMenuItem()) return;
    const Point p = MenuItemPoint(open, WM_GET_MOUSE(), PendingMenuItem());
    PendingMenuItem() = 0;
    WM_INJECT_MOUSE_DOWN(p);
    WM_INJECT_MOUSE_UP(p);
  });
}

class MenuTest : public WindowTest {
 protected:
  void OpenMenus(const char *source) {
    res_ = vexa_test::OpenResourceSource(source, "menus");
    QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
    QX_MENU_INSTALL(&procs, &seams);
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams);
    MN_SET_TRACK_TIMEOUT(30);
  }
  void TearDown() override {
    _QX_MENU_RESET();
    if (res_ > 0) CloseResFile(res_);
    WindowTest::TearDown();
  }
  static Point ItemPoint(MenuRef m, Point origin, u16 item) { return MenuItemPoint(m, origin, item); }
  static void ClickOnceOpen(u16 n) { ClickMenuItemOnceOpen(n); }

  s16 res_ = -1;
};

}  // namespace gui_test
