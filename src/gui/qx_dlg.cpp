// Modal dialogs: a window run in a nested event loop until something ends it with a result.
#include "qx_dlg.h"

#include "mac_main.h"
#include "qx_core.h"
#include "qx_menus.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

s16 gDLGRESULT = 0;
u8 gCLOSEALL = 0;

namespace {

bool no_ui() { return ap.runFlags & kQX_RUN_NO_UI; }

}  // namespace

u8 QX_DLG_DO(u16 dialogId, u32 viewKind, QX_WINDOW_HOOK hook, void *hookData) {
  if (no_ui()) return 0;
  QX_WINDOW *w = QX_WIND_NEW_EXT(dialogId, viewKind | kQX_VIEW_KIND_DIALOG, hook, hookData, 0, nullptr, 0);
  if (!w) return 0;
  s16 focusIndex = 0;
  QX_WINDOW *focus = QX_WIND_GETFOCUS(&focusIndex);
  QX_DLG_HANDLE(w);
  QX_WIND_KILL(w);
  if (focus) QX_WIND_SETFOCUS(focus, focusIndex);
  return u8(gDLGRESULT);
}

void QX_DLG_HANDLE(QX_WINDOW *window) {
  if (no_ui() || !QX_WIND_EXISTS(window)) return;
  window->flags |= kQX_WIND_FLAG_MODAL;
  // A tip of the window below would stay in front of the dialog until the pointer moved.
  _QX_WIND_TOOLTIPS_HIDE();
  QX_WIND_SHOW(window);
  _QX_DLG_HANDLE(window);
  if (QX_WIND_EXISTS(window)) QX_WIND_HIDE(window);
  STDForceUpdate();
}

void _QX_DLG_HANDLE(QX_WINDOW *window) {
  // The click that opened the dialog must not make its first click a double click.
  ap.clickCount = 0;
  FLUSH_EVENTS();
  QX_MENU_SET_MENUBAR_ENABLE(0, 0);  // nested runs count
  // Without the main loop there is nothing to wait on: the run would never end.
  while (gMACOS && QX_WIND_EXISTS(window) && (window->flags & kQX_WIND_FLAG_MODAL) && ap.running)
    _Mac_EventCycle(true);
  QX_MENU_SET_MENUBAR_ENABLE(1, 0);
  FLUSH_EVENTS();
}

void QX_DLG_DONE(QX_WINDOW *window, s16 result) {
  gDLGRESULT = result;
  if (QX_WIND_EXISTS(window)) window->flags &= ~kQX_WIND_FLAG_MODAL;
  gCLOSEALL = TEST_KEYMODIFIER(0) ? 1 : 0;
}

s16 QX_DLG_GETRESULT() { return gDLGRESULT; }

u8 QX_DLG_DRAG(QX_WINDOW *) { return 0; }
