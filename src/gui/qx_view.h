// Views: the framework's record for one system window (kind, drawing context, hook,
// background, zoom states) and the appearance pens with the drawing built on them. Windows own
// one view each; the six layers, highlight, docking and mouse-down routing are in
// qx_view_layer.h, the screens in qx_desktop.h.
//
// Model: a view's system window is a window of the window server stand-in (wm.h); its drawing
// context is over the window's content port, with bounds (0, 0, height, width). Geometry is in
// global coordinates of the content's top-left corner. In no-GUI mode (run flag 1) a view has
// no system window: creation records the rectangle and every window operation does nothing.
//
// Threads: main thread only. Errors: null views and views without a system window are
// accepted everywhere and do nothing; creation answers null and leaves nothing behind.
#pragma once

#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_res.h"
#include "qx_types.h"
#include "wm.h"

struct QX_VIEW;
typedef s32 (*QX_VIEW_HOOK)(QX_VIEW *view, s16 message, void *ptr, void *hookData);
typedef void (*QX_VIEW_DRAW_PROC)(QX_VIEW *view, u8 colour, s16 depth, void *userData);

// View kinds.
enum : u32 {
  kQX_VIEW_KIND_CLOSE = 0x1,
  kQX_VIEW_KIND_ZOOM = 0x2,
  kQX_VIEW_KIND_GROW = 0x4,
  kQX_VIEW_KIND_PALETTE = 0x8,
  kQX_VIEW_KIND_DIALOG = 0x10,
  kQX_VIEW_KIND_DOCUMENT = 0x20,
  kQX_VIEW_KIND_UTILITY_FRAME = 0x40,
  kQX_VIEW_KIND_PLAIN = 0x100,
  kQX_VIEW_KIND_TOOLBAR_TOP = 0x200,
  kQX_VIEW_KIND_TOOLBAR_BOTTOM = 0x400,
  kQX_VIEW_KIND_FRONTMOST = 0x800,
  kQX_VIEW_KIND_BACKGROUND = 0x1000,
  kQX_VIEW_KIND_NO_SAVED_POS = 0x2000,
  kQX_VIEW_KIND_POS_BY_TITLE = 0x4000,
  kQX_VIEW_KIND_CUSTOM_ERASE = 0x8000,
  kQX_VIEW_KIND_DRAWER = 0x10000,
};

// View hook messages.
enum : s16 {
  kQX_VIEW_MSG_CONTENT_CLICK = 1,  // local point
  kQX_VIEW_MSG_DRAG_CLICK = 2,     // local point; non-zero: the framework does not move the window
  kQX_VIEW_MSG_CLOSE_BOX = 3,
  kQX_VIEW_MSG_ZOOM_BOX = 4,
  kQX_VIEW_MSG_ACTIVATE = 5,
  kQX_VIEW_MSG_DEACTIVATE = 6,
  kQX_VIEW_MSG_BEFORE_SHOW = 7,
  kQX_VIEW_MSG_AFTER_SHOW = 8,
  kQX_VIEW_MSG_HIDE = 9,           // non-zero refuses the hide
  kQX_VIEW_MSG_DRAW = 10,
  kQX_VIEW_MSG_ERASE = 11,         // non-zero: the hook erased
  kQX_VIEW_MSG_RESIZE = 12,        // proposed (height, width), or null after docking
  kQX_VIEW_MSG_CURSOR = 23,        // local point; answers a cursor id or 0
  kQX_VIEW_MSG_WHEEL = 26,
};

// Zoom states.
enum : s16 {
  kQX_VIEW_ZOOM_USER = 0,
  kQX_VIEW_ZOOM_FULL = 1,
  kQX_VIEW_ZOOM_COLLAPSED = 2,
  kQX_VIEW_ZOOM_STANDARD = 3,
  kQX_VIEW_ZOOM_TOGGLE = 4,  // a request only
};

// Background kinds.
enum : s16 {
  kQX_VIEW_BG_NONE = 0,
  kQX_VIEW_BG_COLOR = 1,
  kQX_VIEW_BG_OFFSCREEN = 2,
  kQX_VIEW_BG_PICTURE = 3,
};

// Properties of QX_VIEW_SET_PROPERTY.
enum : u16 {
  kQX_VIEW_PROP_BG_PICTURE_ID = 1,
  kQX_VIEW_PROP_BG_PICTURE = 2,
  kQX_VIEW_PROP_BG_COLOR = 3,
  kQX_VIEW_PROP_BG_OFFSCREEN = 4,
  kQX_VIEW_PROP_BG_NONE = 5,
  kQX_VIEW_PROP_TITLE = 6,
  kQX_VIEW_PROP_TRANSPARENCY = 7,
  kQX_VIEW_PROP_DOCK = 8,
  kQX_VIEW_PROP_DRAWER_PARENT = 9,
};

// Appearance pen parts and states: pen index part x 3 + state.
enum : s16 {
  kQX_APPEAR_PEN_LIGHT = 0,
  kQX_APPEAR_PEN_DARK = 1,
  kQX_APPEAR_PEN_SHADOW = 2,
  kQX_APPEAR_PEN_TEXT = 3,
  kQX_APPEAR_PEN_FOCUS = 4,
  kQX_APPEAR_PEN_FACE = 5,
  kQX_APPEAR_PEN_TEXT2 = 6,
  kQX_APPEAR_PEN_BAR = 7,
  kQX_APPEAR_PEN_FRAME = 8,
  kQX_APPEAR_STATE_DISABLED = 0,
  kQX_APPEAR_STATE_ENABLED = 1,
  kQX_APPEAR_STATE_SELECTED = 2,
};
constexpr int kQX_VIEW_PEN_COUNT = 27;

// Saved geometry (36 bytes as stored by the window layer): zoom state, hidden, then the user,
// full, collapsed and standard positions (top, left) and sizes (height, width).
struct QX_VIEW_STATE {
  s16 zoomState;
  s16 hidden;
  Point positions[4];  // v = top, h = left, indexed by zoom state
  struct {
    u16 height, width;
  } sizes[4];
};
static_assert(sizeof(QX_VIEW_STATE) == 36, "the view state is stored as 36 bytes");

struct QX_VIEW {
  QX_VIEW *next;  // gVIEWLIST, newest first
  s16 dialogId;
  Str255 title;   // at most 99 characters
  QX_GDI gdi;
  QX_VIEW_HOOK hook;
  void *hookData;
  OSType ownerTag;  // 'WIND' for a window's view
  u8 highlighted;
  u8 shown;
  u8 hiddenAtSuspend;
  u32 kind;
  u16 frameLeft, frameTop, frameRight, frameBottom;
  QX_VIEW_STATE state;
  Point lastClick;
  s16 bgKind;
  QX_GDI *bgOffscreen;
  RGBColor bgColor;
  PicHandle bgPicture;  // owned, or shared with other views of the same picture id
  s16 bgPictureId;
  WindowRef window;  // null in no-GUI mode
};

constexpr OSType kQX_VIEW_OWNER_WINDOW = FOURCC("WIND");

// The newest view (the head of the list), and the pens (null before _QX_VIEW_INIT).
QX_VIEW *QX_VIEW_LIST_HEAD();
QX_PEN *QX_VIEW_PEN(s16 part, s16 state);

// Creation and lookup.
QX_VIEW *QX_VIEW_NEW(s16 dialogId, u32 kind, QX_VIEW_HOOK hook, void *hookData);
// The window layer answers whether a pane page of its window list still uses a view; a kill
// of such a view is logged.
using QX_VIEW_PANE_QUERY = bool (*)(QX_VIEW *view);
void _QX_VIEW_SET_PANE_QUERY(QX_VIEW_PANE_QUERY query);
void QX_VIEW_KILL(QX_VIEW *view);
u8 QX_VIEW_EXISTS(QX_VIEW **ref);
QX_GDI *QX_VIEW_GET_GDI(QX_VIEW *view);
u8 QX_VIEW_GET_PROPERTY(QX_VIEW *view, u16 property, void *out);
s32 QX_VIEW_SET_PROPERTY(QX_VIEW *view, u16 property, s32 value, void *ptr);

// State.
u8 QX_VIEW_IS_VISIBLE(QX_VIEW *view);
u8 QX_VIEW_IS_HILITED(QX_VIEW *view);
u8 QX_VIEW_IS_ACTIVE(QX_VIEW *view);
u8 QX_VIEW_IS_COLOR(QX_VIEW *view);
u8 QX_VIEW_IS_MINIMIZED(QX_VIEW *view);
u8 QX_VIEW_IS_FRONT(QX_VIEW *view);

// Geometry.
void QX_VIEW_GET_SIZE(QX_VIEW *view, u16 *width, u16 *height);
void QX_VIEW_GET_POS(QX_VIEW *view, u16 *left, u16 *top);
void QX_VIEW_SET_POS_EXTENDED(QX_VIEW *view, s16 left, s16 top, u8 keepInside);
void QX_VIEW_SET_SIZE(QX_VIEW *view, s16 width, s16 height, u8 redraw);
void QX_VIEW_CENTRE(QX_VIEW *view);
void QX_VIEW_ZOOM(QX_VIEW *view, s16 state);
void QX_VIEW_GET_PREF(QX_VIEW *view, QX_VIEW_STATE *out);
void QX_VIEW_SET_PREF(QX_VIEW *view, const QX_VIEW_STATE *state);
void QX_VIEW_MINIMIZE(QX_VIEW *view, u8 collapse);
void QX_VIEW_LOCAL_TO_GLOBAL_POINT(QX_VIEW *view, const Point *in, Point *out);
void QX_VIEW_GLOBAL_TO_LOCAL_POINT(QX_VIEW *view, const Point *in, Point *out);
void QX_VIEW_RECT_TO_GLOBAL(QX_VIEW *view, Rect *inOut);
void QX_VIEW_RECT_TO_LOCAL(QX_VIEW *view, Rect *inOut);
void QX_VIEW_GET_GLOBAL_MOUSE(Point *out);
u8 QX_VIEW_GET_LOCAL_MOUSE(QX_VIEW *view, Point *out, const Point *screenPoint);
void QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(QX_VIEW *view, Point *out);

// Showing and drawing.
void QX_VIEW_SHOW(QX_VIEW *view);
void QX_VIEW_HIDE(QX_VIEW *view);
void QX_VIEW_ACTIVATE(QX_VIEW *view);
void QX_VIEW_DRAW(QX_VIEW *view);
void QX_VIEW_REFRESH(QX_VIEW *view);
void QX_VIEW_DRAW_GROW(QX_VIEW *view);
// The square at the bottom right of a content of that size where a view with
// kQX_VIEW_KIND_GROW draws its grow box and a press sizes the view.
constexpr s16 kQX_VIEW_GROW_SIZE = 15;
inline Rect QX_VIEW_GROW_RECT(u16 width, u16 height) {
  return Rect{s16(height - kQX_VIEW_GROW_SIZE), s16(width - kQX_VIEW_GROW_SIZE), s16(height), s16(width)};
}
void _QX_VIEW_DRAW_VIEW(QX_VIEW *view, u8 erase);  // inside the view's context

// Appearance drawing (gdi null: the view's own context, which must be entered).
void QX_VIEW_APPEARANCE_SET_PEN_EXT(QX_VIEW *view, s16 part, u8 themed, s16 state, QX_GDI *gdi);
void QX_VIEW_APPEARANCE_ERASE_RECT_EXT(QX_VIEW *view, const Rect *r, QX_GDI *gdi);
void QX_VIEW_APPEARANCE_DIM_RECT_EXT(QX_VIEW *view, const Rect *r, QX_GDI *gdi);
void QX_VIEW_APPEARANCE_SHADOWRECT_EXT(QX_VIEW *view, const Rect *r, s16 thickness, u8 sunken, u8 outside,
                                       u8 themed, s16 state, QX_GDI *gdi);
void QX_VIEW_SHADOWRECT(QX_VIEW *view, const Rect *r, s16 thickness, u8 sunken, u8 outside);
void QX_VIEW_MULTI_MONITOR_DRAW(QX_VIEW *view, Rect r, QX_VIEW_DRAW_PROC proc, void *userData);
void QX_VIEW_CHANGE_COLORS();

// Device loop over the screens a rectangle meets.
struct QX_VIEW_DEVICE_LOOP_STATE {
  u16 next;       // the next screen index
  Rect savedClip; // the context's clip when the loop started (all zero: none)
  QX_GDI *gdi;
};
s16 QX_VIEW_START_DEVICE_LOOP(QX_VIEW_DEVICE_LOOP_STATE *s);
s16 QX_VIEW_DEVICE_LOOP(Rect r, QX_VIEW_DEVICE_LOOP_STATE *s);

// Start and exit.
void _QX_VIEW_INIT();
void _QX_VIEW_KILL();

// Used by the layers module.
QX_VIEW *_QX_VIEW_FIRST();
void _QX_VIEW_SETBG(QX_VIEW *view);
s32 _QX_VIEW_CALL(QX_VIEW *view, s16 message, void *ptr);
bool _QX_VIEW_NO_GUI();
