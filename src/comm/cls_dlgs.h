// The address pane and the host selection dialog: one peer address (CLS_ADR) edited inside a
// window. The pane is a kind popup (local, TCP/IP, serial; AppleTalk shown but not offered)
// over one page per kind, with the address book of favourites on its context menu. The host
// selection dialog (4552) is a modal dialog around one pane.
//
// Model: the pane works on a copy of the address; the caller's address changes only through
// CLS_GUI_ADDRESS_PANE_GET (the dialog copies it on OK). The address book ("Address Book") is
// read when the main page opens and written when it closes, so an edit of the book is kept
// even when the dialog is cancelled. An AppleTalk address opens as TCP/IP.
//
// Threads: main thread only. Errors: a pane that cannot be made answers null (the dialog then
// shows none and its OK leaves the address as it was); a host that cannot be resolved leaves
// the information line as it was.
#pragma once

#include <vector>

#include "cls_utils.h"
#include "qx_types.h"
#include "qx_wind.h"

struct QX_PANE;

constexpr s16 kCLS_SELECT_HOST_DIALOG = 4552;  // 1 OK, 2 Cancel, 3 the prompt's box, 4 the pane
constexpr s16 kCLS_ADDRESS_MAIN_PAGE = 4554;   // 1 kind popup (menu 4550), 2 the kind's pages
constexpr s16 kCLS_ADDRESS_TCP_PAGE = 4555;
constexpr s16 kCLS_ADDRESS_SERIAL_PAGE = 4556;
constexpr s16 kCLS_ADDRESS_LOCAL_PAGE = 4557;
constexpr s16 kCLS_ADDRESS_KIND_MENU = 4550;
constexpr s16 kCLS_ADDRESS_BOOK_MENU = 4551;

struct CLS_ADDRESS_PANE {
  QX_PANE *pane;   // the outer pane over the host element
  QX_PANE *pages;  // the kind's pages, inside the main page
  CLS_ADR adr;     // the address being edited
  CLS_ADR *edited; // &adr
  std::vector<CLS_ADR> favourites;  // while the main page is open
  QX_WINDOW *main; // the main page window while open
};

bool CLS_SELECT_HOST(CLS_ADR *adr, ConstStringPtr prompt);

CLS_ADDRESS_PANE *CLS_GUI_ADDRESS_PANE_ADD(QX_WINDOW *window, u16 index, const CLS_ADR *adr);
void CLS_GUI_ADDRESS_PANE_GET(CLS_ADDRESS_PANE *pane, CLS_ADR *out);
void CLS_GUI_ADDRESS_PANE_REMOVE(CLS_ADDRESS_PANE **pane);

QX_WINDOW_HOOK_FN _CLS_SELECT_HOST_DLG;
s32 _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                    void *ptr, void *hookData);
// The kind pages' hooks (local, TCP/IP, serial).
extern const QX_WINDOW_HOOK _CLS_GUI_ADDRESS_PANE_DUM_HOOK, _CLS_GUI_ADDRESS_PANE_TCP_HOOK,
    _CLS_GUI_ADDRESS_PANE_SER_HOOK;

// ---- the packet server settings panel --------------------------------------------------------
//
// CLS_SERVER_PREFS is the window hook of a settings window whose element 1 becomes a pane of
// three pages (TCP/IP 4563, serial ports 4565, options 4561) editing a private copy of the
// CLS_SERVER_SETUP given as hook data; the copy goes back over it only when the window ends
// with OK (page OK). The serial page also edits the port list's modem columns, at once.
constexpr s16 kCLS_SERVER_PREFS_PANE = 1;
constexpr u32 kCLS_SERVER_PREFS_TCP = 1, kCLS_SERVER_PREFS_SERIAL = 2, kCLS_SERVER_PREFS_OPTIONS = 4;
constexpr s16 kCLS_SERVER_PREFS_PORT_LIST = 3;  // the serial page's list

struct N_ROWVIEW;
QX_WINDOW_HOOK_FN CLS_SERVER_PREFS;
// The three pages' hooks.
extern const QX_WINDOW_HOOK _CLS_SERVER_PREFS_TCP_HOOK, _CLS_SERVER_PREFS_SER_HOOK, _CLS_SERVER_PREFS_OPTIONS_HOOK;
s32 _CLS_SERVER_PREFS_SER_HOOKRV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
