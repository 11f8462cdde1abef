// View layers and system windows: six stacking layers of views (background, document,
// palette, toolbar, dialog, front-most), each kept back to front by the framework and imposed
// on the window server's list; highlight rules; docking of toolbars at the main screen's edges;
// hiding floaters in the background; the routing of system mouse-downs and updates to views,
// with the rules that keep the user inside a shown dialog; and the making of a view's system
// window.
//
// Threads: main thread only. Errors: events for windows that are no live view are ignored.
#pragma once

#include <vector>

#include "qx_view.h"

enum : s16 {
  kQX_VIEW_LAYER_BACKGROUND = 0,
  kQX_VIEW_LAYER_DOCUMENT = 1,
  kQX_VIEW_LAYER_PALETTE = 2,
  kQX_VIEW_LAYER_TOOLBAR = 3,
  kQX_VIEW_LAYER_DIALOG = 4,
  kQX_VIEW_LAYER_FRONTMOST = 5,
  kQX_VIEW_LAYER_COUNT = 6,
};

constexpr s16 kQX_CURSOR_DRAG = 2007;
constexpr s16 kQX_CURSOR_ARROW = 0;

// The layer of a kind (first match: background, document, palette, toolbar, dialog,
// front-most), or -1 after logging.
s16 _QX_VIEW_LAYER_OF(u32 kind);
// The layer's table (entry 0 back-most); frontTable gets the nearest non-empty layer in front.
const std::vector<QX_VIEW *> *_QX_VIEW_LAYER_GET_TABLE(u32 kind, u16 *count, const std::vector<QX_VIEW *> **frontTable);

u8 _QX_VIEW_CREATE(QX_VIEW *view, Rect bounds, ConstStringPtr title);
QX_VIEW *_QX_VIEW_GET_VIEW(WindowRef window);
u8 _QX_VIEW_LAYER_ADD(QX_VIEW *view);
void _QX_VIEW_LAYER_DEL(QX_VIEW *view);
void _QX_VIEW_LAYER_VIEW_TO_FRONT(QX_VIEW *view);
void _QX_VIEW_LAYER_VIEW_TO_BACK(QX_VIEW *view);
void _QX_VIEW_LAYER_CHECK_Z_ORDER();
void _QX_VIEW_LAYER_CHECK_HILITE();
u8 _QX_VIEW_SHOULD_BE_HILITED(QX_VIEW *view);
void _QX_VIEW_SET_HILITE(QX_VIEW *view, u8 on);

QX_VIEW *QX_VIEW_GET_TOP_BACKMOST();
QX_VIEW *QX_VIEW_GET_TOP_WINDOW();
QX_VIEW *QX_VIEW_GET_TOP_PALETTE();
QX_VIEW *QX_VIEW_GET_TOP_DIALOG();
QX_VIEW *QX_VIEW_GET_TOP_FRONTMOST();
QX_VIEW *QX_VIEW_WALK_TOP_DOWN(u16 n, u8 shownOnly);

void _QX_VIEW_CLEANUP_STICKIES();
void _QX_VIEW_SUSRES(u8 resume);
s32 _QX_VIEW_SYSTEM_EVENT_MAC(s16 what, s16 part, WindowRef window, Point where);
void _QX_VIEW_UPDATE(QX_VIEW *view);
s32 QX_VIEW_DRAG(QX_VIEW *view, const Point *start);
void _QX_VIEW_TRACK_GROW(QX_VIEW *view, Point start);
// A new content size from a grow (by the mouse, or by the user's window manager): the view
// hook may change the proposal, then the size is applied and kept as the standard state.
void _QX_VIEW_APPLY_GROW(QX_VIEW *view, s16 height, s16 width);

// Low-level system window steps.
void _QX_VIEW_POSITION(QX_VIEW *view, s16 left, s16 top);
void _QX_VIEW_SIZE(QX_VIEW *view, s16 width, s16 height);
// Opens a drawer view on the parent's right edge; the drawer moves, sizes and stacks with it.
void _QX_VIEW_SET_DRAWER_PARENT(QX_VIEW *drawer, QX_VIEW *parent);
void _QX_VIEW_SHOW(QX_VIEW *view);
void _QX_VIEW_HIDE(QX_VIEW *view);
void _QX_VIEW_SEND_AFTER(QX_VIEW *view, QX_VIEW *other);
void _QX_VIEW_SEND_FRONT(QX_VIEW *view);

// Hooks the window layer installs: the end of a dialog on an outside click (QX_DLG_DONE with 0
// for a window flagged to close so), and the main loop's event cycle run while dragging.
struct QX_VIEW_LAYER_HOOKS {
  u8 (*EndDialogOnOutsideClick)(QX_VIEW *dialog);  // true when it ended the dialog
  void (*EventCycle)();
};
void QX_VIEW_LAYER_SET_HOOKS(const QX_VIEW_LAYER_HOOKS *hooks);  // copied; null clears

// Fills the entries of the core's GUI table and the main loop's event seams that views and
// the desktop answer, where they are still empty; the drag's event cycle is the main loop's.
struct QX_GUI_PROCS;
struct QX_MAC_SEAMS;
void QX_VIEW_INSTALL(QX_GUI_PROCS *procs, QX_MAC_SEAMS *seams);

// Drops every layer table (tests, and the exit after the views are gone).
void _QX_VIEW_LAYER_RESET();
