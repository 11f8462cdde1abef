// Panes with pages: one element of a window (the host) becomes a container of pages. Each
// page is a window of its own (flagged as a pane page) built from a dialog item list, drawing
// into the container's view; only the selected page is shown. Unless asked not to, the host
// element carries a tab bar (the widget layer's, through the window layer's widget table)
// that switches pages.
//
// The pane takes over three hooks to route events: the host element's, the container
// window's and the container view's; each page window's hook passes messages on to the
// page's own hook and to panes nested inside the page. A page switch sends, in order: to the
// old page 38 (or 39 when the last dialog was cancelled), 9, and when it is destroyed 20 and
// 19; to the new page, when it is built, 18, then 7, drawing, 8; then the container's own
// hook hears 35 with the new page's key. Any window sharing the view may refuse the switch
// by answering kQX_WIND_MSG_CAN_CLOSE.
//
// Ownership: the container window owns its panes (destroying the window destroys them, pages
// first); a pane owns its pages. Threads: main thread only. Errors: null panes are accepted
// and do nothing; a page that cannot be built leaves the pane without selection and its tab
// disabled.
#pragma once

#include "qx_mem.h"
#include "qx_types.h"
#include "qx_wind.h"

enum : u32 {
  kQX_PANE_FLAG_WHOLE_WINDOW = 0x1,  // the page area is the view's content, down to 2000
  kQX_PANE_FLAG_ELEMENT_RECT = 0x2,  // the page area from the host element
  kQX_PANE_FLAG_NO_TABS = 0x4,       // no tab bar; the host's rectangle is the page area
  kQX_PANE_FLAG_NO_FRAME = 0x8,      // no 3-D frame, no 1-pixel inset when erasing
  kQX_PANE_FLAG_TAB_STYLE = 0x10,    // alternate tab look, no pane frame
  kQX_PANE_FLAG_KEEP_PAGES = 0x20,   // every page built when added and kept
  kQX_PANE_FLAG_FOLLOW_SIZE = 0x40,  // with WHOLE_WINDOW: the area follows the window's size
};

constexpr u16 kQX_PANE_NONE = 0xFFFF;
constexpr s16 kQX_PANE_AREA_BOTTOM = 2000;  // a whole-window pane's area reaches this far down

struct QX_PANE_PAGE {
  u16 ditlId;
  u32 key;             // the caller's id; also the page window's id
  QX_WINDOW *window;   // null while not built
  QX_WINDOW_HOOK hook;
  void *hookData;
  u16 itemCount;       // one more than the elements built from the item list
  u16 position;        // index in the pages array
};

struct QX_PANE {
  MEM_LLD links;  // the container's pane list
  QX_ELEMENT *host;
  QX_WINDOW *window;  // the container
  void *tabBar;       // null with kQX_PANE_FLAG_NO_TABS
  QX_ELEMENT_HOOK savedHook;
  void *savedHookData;
  u32 flags;
  u16 hostIndex;
  QX_PANE_PAGE *pages;  // MEM_DB, in the order added
  u16 pageCount;
  u16 selected;  // position, kQX_PANE_NONE when none
  Rect rect;     // the page area in view coordinates
};

QX_PANE *QX_PANE_NEW(QX_WINDOW *window, u16 hostIndex, const Rect *r, u32 flags);
u8 QX_PANE_ADD(QX_PANE *pane, ConstStringPtr title, u32 key, u16 ditlId, s16 reserved, QX_WINDOW_HOOK hook,
               void *hookData);
u8 QX_PANE_SELECT(QX_PANE *pane, u32 key, u8 updateTabs);
void QX_PANE_KILL(QX_PANE *pane);  // a pane gone with its window already is ignored
u8 QX_PANE_SET_TAB_STATE(QX_PANE *pane, u32 key, u8 enabled);
u8 QX_PANE_SET_POS(QX_PANE *pane, s16 left, s16 top, s16 width, s16 height);
void QX_PANE_SET_RECT(QX_PANE *pane, const Rect *r);
u8 QX_PANE_GET_POS(QX_PANE *pane, Rect *out);
u32 QX_PANE_GET_SELECTED(QX_PANE *pane);
QX_WINDOW *QX_PANE_GET_SELECTED_WIND(QX_PANE *pane);
QX_PANE *QX_PANE_GET_PANE(QX_WINDOW *window);
s32 QX_PANE_SEND_CONTAINER_MSG(QX_PANE *pane, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr);
QX_WINDOW *QX_PANE_WALK_FWD(QX_WINDOW *window);

QX_ELEMENT_HOOK_FN _QX_PANE_ELEMENT_HOOK;
QX_WINDOW_HOOK_FN _QX_PANE_WIND_CONTAINER_EVENTS;
s32 _QX_PANE_VIEW_EVENTS(QX_VIEW *view, s16 message, void *ptr, void *hookData);
QX_WINDOW_HOOK_FN _QX_PANE_WIND_CHILD_EVENTS;
s32 _QX_PANE_CALL_CHILD(QX_PANE *pane, QX_WINDOW *page, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                        void *ptr);

// The window layer's destruction: every pane of a container goes (pages first) before its
// view; a page window destroyed by itself is forgotten by its pane.
void _QX_PANE_KILL_ALL(QX_WINDOW *container);
void _QX_PANE_FORGET_PAGE(QX_WINDOW *page);
// 1-based position of a page window in its pane (saved list layouts name it); 0 for others.
u16 _QX_PANE_PAGE_NUMBER(QX_WINDOW *page);
