// Windows: the framework's unit of user interface. A window is one view with a list of
// elements, a focus (tab) order and a window hook that receives every event as a numbered
// window message. Windows are usually made from a dialog layout and its item list.
//
// This module holds the record and its list, creation and destruction, properties, lookup;
// the focus, key, idle and show services over all windows with the saved positions ("Desktop
// Layout") and list layouts ("Listview Layouts 2") and tooltips; and the routing of view
// messages into window messages with the default handling every hook falls back on.
//
// The window layer reaches the widgets of the layer above (row views, text fields, sliders,
// text areas...) through QX_WIND_WIDGET_PROCS, which that layer installs; an empty entry means
// the widget is not there and the step does nothing.
//
// Threads: main thread only. Errors: null windows are accepted where noted and do nothing;
// pointers kept across event handling are checked with QX_WIND_EXISTS.
#pragma once

#include "qx_elems.h"
#include "qx_mem.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_VIEW;
struct QX_GDI;
struct QX_PANE;
struct N_ROWVIEW;
struct N_SLIDER;
struct N_TEXTFIELD;
struct QX_TEXTED;
struct QX_PRINT_PAGE;

typedef u8 (*QX_WINDOW_SIZE_HOOK)(QX_WINDOW *window, u16 *width, u16 *height);

struct QX_WINDOW {
  MEM_LLD links;  // gWINDLIST, creation order
  QX_VIEW *view;  // owned; shared with the container by pane pages
  QX_ELEMENT *elements;
  QX_WINDOW_HOOK hook;  // never null
  QX_WINDOW_SIZE_HOOK sizeHook;
  s32 ditlId;  // item list named by the dialog resource, 0 without one
  u32 flags;
  void *focusList;  // MEM_DB of focus entries, each beginning with a u16 element index
  u16 focusCount;
  u16 focusPosition;
  u16 lastFocus;
  QX_PANE *panes;
  QX_PANE *owningPane;  // pane page windows
  void *paneHookSlot;
  void *hookData;
  u32 userValue;
  u32 windowId;  // class key, usually a four-character code; 0 = none
  u8 menuName[36];  // Window-menu name, counted, at most 35 characters; '-' first hides it
};

// One focus entry (the list's element size).
struct QX_WIND_FOCUS_ENTRY {
  u16 index;
};

// Window flags.
enum : u32 {
  kQX_WIND_FLAG_MODAL = 0x10000,
  kQX_WIND_FLAG_OPENED = 0x20000,
  kQX_WIND_FLAG_MODIFIED = 0x40000,
  kQX_WIND_FLAG_NO_REOPEN = 0x80000,
  kQX_WIND_FLAG_CLOSE_ON_OUTSIDE_CLICK = 0x100000,
  kQX_WIND_FLAG_NOT_SHOWN = 0x200000,
  kQX_WIND_FLAG_PANE_PAGE = 0x400000,
  kQX_WIND_FLAG_PAGE_HIDDEN = 0x800000,
  kQX_WIND_FLAG_CLOSING_SENT = 0x1000000,
  kQX_WIND_FLAG_CLOSED_SENT = 0x2000000,
};

// Window messages.
enum : s16 {
  kQX_WIND_MSG_CLICK = 1,
  kQX_WIND_MSG_DRAG_CLICK = 2,
  kQX_WIND_MSG_CLOSE = 3,
  kQX_WIND_MSG_ZOOM = 4,
  kQX_WIND_MSG_ACTIVATE = 5,
  kQX_WIND_MSG_DEACTIVATE = 6,
  kQX_WIND_MSG_BEFORE_SHOW = 7,
  kQX_WIND_MSG_AFTER_SHOW = 8,
  kQX_WIND_MSG_HIDE = 9,
  kQX_WIND_MSG_DRAW = 10,
  kQX_WIND_MSG_ERASE = 11,
  kQX_WIND_MSG_RESIZE = 12,
  kQX_WIND_MSG_DIALOG_DRAGGED = 13,
  kQX_WIND_MSG_ELEMENT_HIT = 14,
  kQX_WIND_MSG_DISABLED_HIT = 15,
  kQX_WIND_MSG_FOCUS_IN = 16,
  kQX_WIND_MSG_FOCUS_OUT = 17,
  kQX_WIND_MSG_OPEN = 18,
  kQX_WIND_MSG_CLOSED = 19,
  kQX_WIND_MSG_CLOSING = 20,
  kQX_WIND_MSG_CAN_CLOSE = 21,
  kQX_WIND_MSG_IDLE = 22,
  kQX_WIND_MSG_CURSOR = 23,
  kQX_WIND_MSG_WHEEL = 26,
  kQX_WIND_MSG_KEY = 27,
  kQX_WIND_MSG_KEY_FILTER = 28,
  kQX_WIND_MSG_PRE_CLICK = 29,
  kQX_WIND_MSG_DRAG_ENTER = 30,
  kQX_WIND_MSG_DRAG_LEAVE = 31,
  kQX_WIND_MSG_RV_EDIT_END = 32,
  kQX_WIND_MSG_TN_NAV_KEY = 33,
  kQX_WIND_MSG_RV_SELECT = 34,
  kQX_WIND_MSG_VALUE_CHANGED = 35,
  kQX_WIND_MSG_DROP = 36,
  kQX_WIND_MSG_SWAP = 37,
  kQX_WIND_MSG_PAGE_OK = 38,
  kQX_WIND_MSG_PAGE_CANCEL = 39,
  kQX_WIND_MSG_MENU_ITEM = 40,
  kQX_WIND_MSG_MENU_OPEN = 41,
  kQX_WIND_MSG_BUTTON_HELD = 42,
  kQX_WIND_MSG_BUTTON_PRESSED = 43,
  kQX_WIND_MSG_BUTTON_RELEASED = 44,
  kQX_WIND_MSG_DIVIDER_MOVED = 45,
  kQX_WIND_MSG_RV_SELECT_NONE = 46,
  kQX_WIND_MSG_RV_SCROLL = 47,
  kQX_WIND_MSG_DRAG_HOVER = 48,
  kQX_WIND_MSG_MENU_SETUP = 49,
  kQX_WIND_MSG_MENU_HIT = 50,
  kQX_WIND_MSG_BECAME_FRONT = 51,
  kQX_WIND_MSG_LEFT_FRONT = 52,
  kQX_WIND_MSG_COPY = 53,
  kQX_WIND_MSG_PASTE = 54,
  kQX_WIND_MSG_CUT = 55,
  kQX_WIND_MSG_SELECT_ALL = 56,
  kQX_WIND_MSG_CLEAR = 57,
  kQX_WIND_MSG_UNDO = 58,
  kQX_WIND_MSG_REDO = 59,
  kQX_WIND_MSG_RV_BUTTON_C = 60,
  kQX_WIND_MSG_CONTEXT_ITEM = 62,
  kQX_WIND_MSG_CONTEXT_SETUP = 63,
  kQX_WIND_MSG_SAVE = 64,
  kQX_WIND_MSG_SAVE_AS = 65,
  kQX_WIND_MSG_PRINT = 66,
  kQX_WIND_MSG_PAGE_SETUP = 67,
  kQX_WIND_MSG_EXPORT = 69,
  kQX_WIND_MSG_IMPORT = 70,
  kQX_WIND_MSG_COMMAND_KEY = 71,
};

// Window properties.
enum : u16 {
  kQX_WIND_PROP_ID = 0,
  kQX_WIND_PROP_WIDTH = 1,
  kQX_WIND_PROP_HEIGHT = 2,
  kQX_WIND_PROP_RECT = 3,
  kQX_WIND_PROP_SIZE_HOOK = 4,
  kQX_WIND_PROP_MODIFIED = 5,
  kQX_WIND_PROP_IS_PAGE = 6,
  kQX_WIND_PROP_NO_REOPEN = 7,
  kQX_WIND_PROP_PANE = 9,
  kQX_WIND_PROP_VIEW_STATE = 10,
  kQX_WIND_PROP_TITLE = 11,
  kQX_WIND_PROP_ZOOM = 12,
  kQX_WIND_PROP_HOOK_DATA = 13,
  kQX_WIND_PROP_USER_VALUE = 14,
};

// Saved window position, as stored in "Desktop Layout" (104 bytes, little-endian).
struct QX_WINDOW_POS {
  u32 windowId;
  s16 dialogId;
  u8 zero1[2];
  u32 kindFlags;  // view kind & 0x1E38
  u8 reopen;
  u8 visible;
  u8 collapsed;
  u8 zero2;
  s16 top, left;
  u16 height, width;
  Str63 title;
  u8 zero3[16];
};
static_assert(sizeof(QX_WINDOW_POS) == 104, "a saved window position is stored as 104 bytes");
constexpr u32 kQX_WIND_POS_KIND_MASK = 0x1E38;

// Saved list layout, as stored in "Listview Layouts 2" (136 bytes, little-endian). The slots
// are the row view's 30 column slots (width, id, flags) byte for byte.
struct QX_LIST_LAYOUT {
  u32 windowId;
  u16 elementIndex;
  u16 version;  // 4
  u16 page;     // 1-based page of its pane, 0 outside panes
  u16 columns;
  u16 slots;    // 30
  u8 slotBytes[30][4];
  u8 zero[2];
};
static_assert(sizeof(QX_LIST_LAYOUT) == 136, "a saved list layout is stored as 136 bytes");

extern QX_WINDOW *gWINDLIST;
extern u8 gKILLELEMS;
extern s16 gMOUSE_WHEEL_DELTA;
extern u8 gMOUSE_WHEEL_HORIZ;
extern QX_WINDOW *gFOCUSWINDOW;
extern u16 gFOCUSINDEX;
extern QX_WINDOW *gTOPDLG, *gTOPPAL, *gTOPWND;
extern QX_WINDOW_POS *gAUTOPOSI;
extern u32 gNUMAUTOPOSI;
extern QX_LIST_LAYOUT *gAUTOROVI;
extern u32 gNUMAUTOROVI;
extern QX_WINDOW *gTOOLTIPWINDOW;
extern QX_ELEMENT *gTOOLTIPLASTELEMENT;

// What the window layer needs of the widgets above it. Installed by the widget layer; every
// entry may be null (the widget is not there: the step does nothing, a query answers 0/null).
struct QX_WIND_WIDGET_PROCS {
  // row views
  s32 (*rowViewClick)(N_ROWVIEW *rv, void *sortProc, void *dragProc, s16 *column);
  void (*rowViewVerticalBarHit)(N_ROWVIEW *rv);
  void (*rowViewHorizontalBarHit)(N_ROWVIEW *rv);
  void (*rowViewEndEdit)();
  void (*rowViewSelectAll)(N_ROWVIEW *rv, u8 on);
  u8 (*rowViewIsMultiSelect)(N_ROWVIEW *rv);  // allows several selected rows
  // the element indexes of the row view's vertical and horizontal scroll bars (0: none)
  void (*rowViewScrollBars)(N_ROWVIEW *rv, u16 *vertical, u16 *horizontal);
  QX_WINDOW *(*rowViewEditWindow)();  // window of the running in-place edit, or null
  u16 (*rowViewColumnCount)(N_ROWVIEW *rv);
  u16 (*rowViewHeaderHeight)(N_ROWVIEW *rv);
  void (*rowViewGetColumns)(N_ROWVIEW *rv, u8 out[30][4]);
  void (*rowViewSetColumns)(N_ROWVIEW *rv, const u8 in[30][4]);
  // the row and column id under a drop at a local point (the row count below the last row);
  // 1 when the point is over an existing row
  u8 (*rowViewDropCell)(N_ROWVIEW *rv, Point local, u32 *row, s16 *column);
  // the row a drag starts from, and whether it is the only selected row
  void (*rowViewDragSource)(N_ROWVIEW *rv, u32 *row, u8 *single);
  // a drag step over the row view's scroll zones: scrolls a row; 1 when in a zone that acts
  u8 (*rowViewDragScroll)(N_ROWVIEW *rv, Point local, s16 *direction);
  void (*rowViewSelectRow)(N_ROWVIEW *rv, u32 row);  // the selection follows a drag
  // a drag's mark on a row: a bar along its top (on) or the row drawn again (off)
  void (*rowViewMarkRow)(N_ROWVIEW *rv, u32 row, u8 on);
  // dropped text at the local point, with its style runs ('styl' bytes) when given (the
  // selection cleared first when it moves inside the area)
  void (*textAreaInsert)(QX_TEXTED *editor, const void *text, u32 length, const void *styles, u32 stylesSize,
                         u8 clearSelection, Point local);
  s32 (*rowViewPrintPage)(QX_PRINT_PAGE *page, Rect *r, s16 message, void *object);
  // sliders, text fields and other widgets driven by element hits
  void (*sliderClick)(N_SLIDER *bar);
  s16 (*textFieldClick)(N_TEXTFIELD *field);
  u8 (*textFieldIsCellEditor)(N_TEXTFIELD *field);  // made with kN_TN_FLAG_LIST_FONT
  u8 (*textFieldIsCombo)(N_TEXTFIELD *field);
  void (*textFieldSetText)(N_TEXTFIELD *field, ConstStringPtr text);
  void (*rasterClick)(void *raster, s16 index);
  void (*popupClick)(void *popup);
  void (*colorPickerClick)(void *picker, s16 index);
  u8 (*colorPickerDrop)(void *picker, const void *data, u32 size);  // 1 when the colour was taken
  void (*colorPickerFields)(void *picker, u16 out[3]);  // the red, green and blue fields' indexes
  u16 (*tabBarClick)(void *tabBar);
  // tab bars of panes: a bar owned by its element, its tabs, their states
  void *(*tabBarCreate)(QX_WINDOW *window, s16 index, u16 style, u16 mode);
  u8 (*tabBarAddTab)(void *tabBar, ConstStringPtr title, u32 id);
  void (*tabBarSetTabState)(void *tabBar, u32 id, u16 state);
  void (*dividerClick)(void *divider);
  // text areas
  QX_TEXTED *(*textAreaFocused)(QX_WINDOW **window);
  QX_TEXTED *(*textAreaOfElement)(QX_ELEMENT *element);
  // a drag over the area: its selection becomes the insertion point at the local point
  void (*textAreaDropCaret)(QX_TEXTED *editor, Point local);
  QX_ELEMENT *(*textAreaElement)(QX_TEXTED *editor);
  u8 (*textAreaKey)(u16 *key);
  u8 (*textAreaCommand)(s16 command);
  u8 (*textAreaIsFocused)(QX_TEXTED *editor);
};
void QX_WIND_SET_WIDGET_PROCS(const QX_WIND_WIDGET_PROCS *procs);  // copied; null clears
const QX_WIND_WIDGET_PROCS *QX_WIND_WIDGET();                      // never null

// Creation and destruction.
QX_WINDOW *QX_WIND_NEW_EXT(u16 dialogId, u32 viewKind, QX_WINDOW_HOOK hook, void *hookData, s32 dataSize,
                           void **dataOut, u32 windowId);
void QX_WIND_KILL(QX_WINDOW *window);
void _QX_WIND_KILL_ALL();
void QX_WIND_KILL_ALL_BY_ID(u32 windowId);
u8 QX_WIND_EXISTS(const void *window);
QX_WINDOW *QX_WIND_GET_LIST_HEADER();

// Elements from item lists (items: a QX_DITL_ITEM array, or null to load itemListId).
u16 QX_WIND_APPEND_DITL_EXTENDED(QX_WINDOW *window, void *items, s16 itemListId, s16 firstIndex);
void QX_WIND_REMOVE_DITL_EXTENDED(QX_WINDOW *window, u16 from, u16 to, u8 erase);
void _QX_WIND_CLEANUP_BUTTONS(QX_WINDOW *window);

// Properties.
u8 QX_WIND_SET_PROPERTY(QX_WINDOW *window, u16 property, s32 value, void *ptr);
u8 QX_WIND_GET_PROPERTY(QX_WINDOW *window, u16 property, void *out);

// Small operations (null windows do nothing).
void QX_WIND_UPDATE(QX_WINDOW *window);
void QX_WIND_REFRESH(QX_WINDOW *window);
void QX_WIND_SELECT(QX_WINDOW *window);
QX_GDI *QX_WIND_GET_GDI(QX_WINDOW *window);
QX_VIEW *QX_WIND_GET_VIEW(QX_WINDOW *window);
// The grow box of the window's view, in its coordinates, at the size the window is laid out
// at: while its size hook or resize message runs, the size proposed, which is not yet the
// view's. Empty for a view without a grow box.
Rect QX_WIND_GROW_RECT(QX_WINDOW *window);

// Lookup.
QX_WINDOW *QX_WIND_GET_TOP_WINDOW();
QX_WINDOW *QX_WIND_GET_TOP_PALETTE();
QX_WINDOW *QX_WIND_GET_TOP_DIALOG();
QX_WINDOW *QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(u32 windowId, s16 dialogId, u32 viewKind);
QX_WINDOW *QX_WIND_GET_FROM_SCREEN_LOCATION(const Point *screenPoint, QX_VIEW **viewOut, QX_ELEMENT **elementOut);

// Focus.
QX_WINDOW *QX_WIND_GETFOCUS(s16 *indexOut);
void QX_WIND_SETFOCUS(QX_WINDOW *window, s16 index);
void QX_WIND_ADD_FOCUS(QX_WINDOW *window, s16 index);
void QX_WIND_REMOVE_FOCUS(QX_WINDOW *window, s16 index);
s16 QX_WIND_NEXT_FOCUS(QX_WINDOW *window);
s16 QX_WIND_PREV_FOCUS(QX_WINDOW *window);
void _QX_WIND_ADD_FOCUS_BUTTONS(QX_WINDOW *window);

// Keys and edit commands.
s16 QX_WIND_DISPATCH_KEY_FILTER_MSG(s16 *key);
void _QX_WIND_KEY_ALL(u16 key);
u8 QX_WIND_HANDLE_KEY_EVENT(QX_WINDOW *window, s16 key);
u8 QX_WIND_HANDLE_AUTOKEY(QX_WINDOW *window, s16 key);
u8 QX_WIND_HANDLE_EDIT_MENU(s16 command);

// Idle and tooltips.
void _QX_WIND_IDLE_ALL();
// The hook's idle message acts only while its element has one of `flags` (0: never), so the idle
// pass need not call it otherwise. Hooks without such a word hear every idle message.
void QX_WIND_SET_IDLE_FLAGS(QX_ELEMENT_HOOK hook, u32 flags);
void _QX_WIND_TOOLTIPS_IDLE();
void _QX_WIND_TOOLTIPS_MOUSE_MOVE();
void _QX_WIND_TOOLTIPS_SHOW();
void _QX_WIND_TOOLTIPS_HIDE();
QX_WINDOW_HOOK_FN _QX_WIND_TOOLTIPS_HOOK;

// Showing and hiding.
void QX_WIND_SHOW(QX_WINDOW *window);
void QX_WIND_SHOW_PREFERED(QX_WINDOW *window);
void QX_WIND_HIDE(QX_WINDOW *window);
void _QX_WIND_SHOW(QX_WINDOW *window);

// Saved positions and list layouts.
void _QX_WIND_INIT();
void QX_WIND_AUTOPOSI_REMEMBER(QX_WINDOW *window);
void QX_WIND_AUTOPOSI_REMEMBER_ALL();
u8 QX_WIND_AUTOPOSI_RESTORE(QX_WINDOW *window);
void QX_WIND_AUTOPOSI_RESTORE_ALL();
QX_WINDOW_POS *_QX_WIND_AUTOPOSI_FIND(QX_WINDOW *window);
QX_WINDOW_POS *_QX_WIND_AUTOPOSI_ADD();
void _QX_WIND_AUTOROVI_SAVE(QX_WINDOW *window);
void _QX_WIND_AUTOROVI_SAVE_ONE(QX_WINDOW *window, N_ROWVIEW *rv);
void _QX_WIND_AUTOROVI_APPLY(QX_WINDOW *window);
void _QX_WIND_AUTOROVI_APPLY_ONE(QX_WINDOW *window, N_ROWVIEW *rv);

// Event routing and default handling.
u8 QX_WIND_KILL_CHECK(QX_WINDOW *window);
void QX_WIND_HIT_CLOSEBOX(QX_WINDOW *window);
s32 QX_WIND_SEND_EVENT(s16 message, s16 p2, s16 index, void *ptr, u8 all, u32 windowId);
s32 QX_WIND_HANDLE_STD_EVENT(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr);
s32 QX_WIND_HIT_ELEMENT(QX_WINDOW *window, s16 index);
s32 _QX_WIND_CLICKHOOK(QX_VIEW *view, s16 message, void *ptr, void *window);
s32 _QX_WIND_CLICKHOOK_WIND(QX_WINDOW *window, s16 message, void *ptr);

// Fills the core's GUI table and the main loop's seams with the window layer's entries
// (idle, keys, focus, top dialog, edit menu...), where they are still empty.
struct QX_GUI_PROCS;
struct QX_MAC_SEAMS;
void QX_WIND_INSTALL(QX_GUI_PROCS *procs, QX_MAC_SEAMS *seams);

// Destroys every window and forgets the focus, saved arrays and tooltip (tests).
void _QX_WIND_TEST_RESET();
