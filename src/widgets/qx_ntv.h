// Tree views: a hierarchical list on a pane page. The tree view owns a tree of items, flattens
// the opened part of it into a list of visible items and shows that list through an embedded
// row view, one row per visible item. It holds no display data: the owner draws icons and
// texts and decides about deletions, drops and context-menu entries through one callback.
//
// Model:
// - Items are linked siblings: next is null after the last; prev of the first sibling points
//   to the last one. Parents hold the head of their children's list.
// - The visible list and each item's row are valid after N_TV_BUILD_ARRAY (adding and opening
//   rebuild when asked to; deleting, moving and inserting always do).
// - The page (key 'TVPI', item list 2014) holds the list (1), its vertical bar (2), the
//   horizontal bar (3) and four icon buttons (4-7); the flags decide which are kept.
// - Context menus, the built-in drag and the drag state come through N_TV_PROCS, which the
//   menu and drag layers fill; without them no menu is registered and no drag starts.
//
// Threads: main thread only. Errors: results only (false or null); nothing is logged.
#pragma once

#include <array>
#include <vector>

#include "qx_nrowv.h"
#include "qx_res.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_PANE;
struct QX_PEN;
struct N_TREEVIEW;
struct N_TV_ITEM;

typedef s32 (*N_TV_CALLBACK)(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *itemData, void *p1, void *p2,
                             void *p3, void *userData);

enum : u32 {
  kN_TV_FLAG_HSCROLL = 0x1,
  kN_TV_FLAG_BUTTON4 = 0x2,
  kN_TV_FLAG_DELETE = 0x4,
  kN_TV_FLAG_BUTTON6 = 0x8,
  kN_TV_FLAG_BUTTON7 = 0x10,
  kN_TV_FLAG_COLUMN_LINES = 0x40,
  kN_TV_FLAG_FOLDER_ICONS = 0x80,
  kN_TV_FLAG_PANE_STYLE = 0x100,
  kN_TV_FLAG_NO_DRAG = 0x200,
  kN_TV_FLAG_EDIT_ENTRIES = 0x400,
  kN_TV_FLAG_NO_CONTEXT = 0x800,
  kN_TV_FLAG_REDRAW_OPEN = 0x1000,
  kN_TV_FLAG_OFFSCREEN = 0x2000,
};

enum : s32 {
  kN_TV_MSG_INIT = 1,
  kN_TV_MSG_DISPOSE = 2,
  kN_TV_MSG_DRAW_ICON = 3,
  kN_TV_MSG_DRAW_CELL = 4,
  kN_TV_MSG_SELECTION_LOST = 5,
  kN_TV_MSG_SELECTION_CHANGED = 6,
  kN_TV_MSG_BUTTON4 = 7,
  kN_TV_MSG_DELETE_REQUEST = 8,
  kN_TV_MSG_BUTTON6 = 9,
  kN_TV_MSG_BUTTON7 = 10,
  kN_TV_MSG_ITEM_DROPPED = 11,
  kN_TV_MSG_ILLEGAL_MOVE = 12,
  kN_TV_MSG_EXTERNAL_DROP = 13,
  kN_TV_MSG_DRAG_START = 14,
  kN_TV_MSG_CONTEXT_SETUP = 15,
  kN_TV_MSG_CUT = 16,
  kN_TV_MSG_COPY = 17,
  kN_TV_MSG_PASTE = 18,
  kN_TV_MSG_CLEAR = 19,
  kN_TV_MSG_OPEN = 20,
  kN_TV_MSG_ITEM_DELETED = 21,
  kN_TV_MSG_DOUBLE_CLICK = 22,
  kN_TV_MSG_CONTEXT_ITEM = 23,
  kN_TV_MSG_OPENED = 24,
  kN_TV_MSG_OPENED_RECURSIVE = 25,
  kN_TV_MSG_DRAG_HOVER = 27,
};

// Replies the tree view acts on.
enum : s32 {
  kN_TV_REPLY_DELETE_LEAF = 4,
  kN_TV_REPLY_DELETE_TREE = 5,
  kN_TV_REPLY_MOVE_INTO = 1,
  kN_TV_REPLY_RESELECT = 2,
  kN_TV_REPLY_INSERT_BEFORE = 7,
  kN_TV_REPLY_FOLDER_ICON = 3,
  kN_TV_REPLY_USE_MASK = 6,
};

// Mask bits of kN_TV_MSG_CONTEXT_SETUP.
enum : u32 {
  kN_TV_CTX_BUTTON4 = 0x1,
  kN_TV_CTX_BUTTON7 = 0x2,
  kN_TV_CTX_BUTTON6 = 0x4,
  kN_TV_CTX_CUT = 0x8,
  kN_TV_CTX_COPY = 0x10,
  kN_TV_CTX_PASTE = 0x20,
  kN_TV_CTX_DELETE = 0x40,
  kN_TV_CTX_OPEN = 0x80,
  kN_TV_CTX_CUSTOM = 0x100,  // << n for custom entry n
};

enum : u16 {
  kN_TV_PROP_COLUMNS = 10,
  kN_TV_PROP_POSITION = 11,
  kN_TV_PROP_SIZE = 12,
  kN_TV_PROP_LABEL_BUTTON4 = 13,
  kN_TV_PROP_LABEL_BUTTON7 = 14,
  kN_TV_PROP_LABEL_BUTTON6 = 15,
  kN_TV_PROP_LABEL_CUT = 16,
  kN_TV_PROP_LABEL_COPY = 17,
  kN_TV_PROP_LABEL_PASTE = 18,
  kN_TV_PROP_LABEL_DELETE = 19,
  kN_TV_PROP_LABEL_OPEN = 20,
  kN_TV_PROP_FOCUSED = 21,
  kN_TV_PROP_TITLE = 22,
};

enum : u16 {
  kN_TV_ITEM_OPENED = 1,
  kN_TV_ITEM_DATA = 2,
  kN_TV_ITEM_PARENT = 3,
  kN_TV_ITEM_CHILDREN = 4,
  kN_TV_ITEM_LEVEL = 5,
  kN_TV_ITEM_OPENED_RECURSIVE = 6,
  kN_TV_ITEM_VALUE = 7,
  kN_TV_ITEM_NEXT = 8,
  kN_TV_ITEM_PREV = 9,
};

// Page elements, resources and limits.
enum : s16 {
  kN_TV_LIST = 1,
  kN_TV_VBAR = 2,
  kN_TV_HBAR = 3,
  kN_TV_BUTTON4 = 4,
  kN_TV_BUTTON5 = 5,
  kN_TV_BUTTON6 = 6,
  kN_TV_BUTTON7 = 7,
  kN_TV_DITL = 2014,
  kN_TV_STRINGS = 2060,
  kN_TV_CONTEXT_MENU = 10000,
  kN_TV_ICON_FOLDER = 2042,
  kN_TV_ICON_CLOSED = 2043,
  kN_TV_ICON_OPEN = 2044,
};
constexpr u32 kN_TV_PAGE_KEY = FOURCC("TVPI");
constexpr u32 kN_TV_SWAP_FLAVOR = FOURCC("swap");
constexpr u16 kN_TV_MAX_COLUMNS = 30;
constexpr u16 kN_TV_MAX_CUSTOM = 10;
constexpr u16 kN_TV_MAX_LEVEL = 31;
constexpr u16 kN_TV_MENU_SLOTS = 18;  // eight standard entries, then the custom ones

struct N_TV_ITEM {
  N_TV_ITEM *next;
  N_TV_ITEM *prev;  // the first sibling's points to the last sibling
  N_TV_ITEM *parent;
  N_TV_ITEM *children;
  u8 opened;
  u16 level;
  u16 row;
  u32 value;
  void *data;
};

struct N_TV_VISIBLE {
  N_TV_ITEM *item;
  u16 level;
};

struct N_TV_ICON {
  CIconHandle icon;
  u16 width;
  u16 height;
};

struct N_TREEVIEW {
  QX_WINDOW *window;  // the page
  QX_PANE *pane;
  QX_PEN *pen;
  u32 flags;
  u16 rowHeight;
  u16 indent;
  Str63 title;
  u16 columnCount;
  std::vector<std::array<u8, 64>> columnTitles;  // columns 1..count - 1
  N_ROWVIEW rv;
  u8 quiet;
  u8 closing;
  u16 menuPositions[kN_TV_MENU_SLOTS];
  std::vector<std::array<u8, 33>> customEntries;
  u8 labels[8][33];
  N_TV_ITEM *root;
  std::vector<N_TV_VISIBLE> visible;
  std::vector<N_TV_ICON> icons;
  N_TV_CALLBACK callback;
  void *userData;
  QX_WINDOW *host;  // the window that holds the pane
  s16 hostIndex;
};

// What the menu and drag layers provide. Every entry may be null.
struct N_TV_PROCS {
  // A context menu for every element of one window (not of every window with its id).
  void (*contextRegister)(QX_WINDOW *window, s16 menuId);
  void (*contextUnregister)(QX_WINDOW *window);
  void (*menuClear)(void *menu);
  void (*menuAppend)(void *menu, ConstStringPtr label, u8 enabled);
  // Registers an element as drop target for a flavour.
  void (*dropTarget)(QX_WINDOW *window, s16 index, u32 flavor);
  // Runs a drag of one item; answers the drag's result.
  s32 (*drag)(QX_WINDOW *window, s16 index, u32 flavor, const void *data, u32 size, const Rect *outline);
  u8 (*dragging)();
};
void N_TV_SET_PROCS(const N_TV_PROCS *procs);  // copied; null clears

N_TREEVIEW *N_TV_NEW(QX_WINDOW *window, s16 index, ConstStringPtr title, s16 indent, s16 rowHeight,
                     N_TV_CALLBACK callback, u32 flags, void *userData);
void N_TV_KILL(N_TREEVIEW *tv);
u8 N_TV_ADD_ICON(N_TREEVIEW *tv, s16 id, u16 width, u16 height, u16 *index);
u8 N_TV_ADD_COLUMN(N_TREEVIEW *tv, ConstStringPtr title, s16 width, u8 redraw);
u8 N_TV_ADD_CUSTOM_CTXM_ITEM(N_TREEVIEW *tv, ConstStringPtr label);
u8 N_TV_GET_PROPERTY(N_TREEVIEW *tv, u16 property, void *out);
u8 N_TV_SET_PROPERTY(N_TREEVIEW *tv, u16 property, void *ptr, u8 redraw);
N_TV_ITEM *N_TV_ADD_ITEM(N_TREEVIEW *tv, N_TV_ITEM *parent, void *data, u8 redraw, u32 value);
u8 N_TV_INSERT_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, N_TV_ITEM *target);
u8 N_TV_MOVE_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, N_TV_ITEM *target);
u8 N_TV_UNLINK_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item);
u8 N_TV_DELETE_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, u8 withChildren, u8 redraw);
u8 N_TV_DELETE_ALL(N_TREEVIEW *tv, u8 redraw);
u8 N_TV_GET_ITEM_PROPERTY(N_TREEVIEW *tv, N_TV_ITEM *item, u16 property, void *out);
u8 N_TV_SET_ITEM_PROPERTY(N_TREEVIEW *tv, N_TV_ITEM *item, u16 property, void *ptr, u8 rebuild);
N_TV_ITEM *N_TV_GET_SELECTED(N_TREEVIEW *tv);
u8 N_TV_BUILD_ARRAY(N_TREEVIEW *tv);
void N_TV_DRAW(N_TREEVIEW *tv);
void N_TV_REDRAW_ITEM(N_TREEVIEW *tv, N_TV_ITEM *item, s16 column);
void N_TV_AUTO_SIZE_COLUMNS(N_TREEVIEW *tv);
N_TV_ITEM *N_TV_GET_ITEM_LIST_HEADER(N_TV_ITEM *item);

// The page and its parts.
QX_WINDOW_HOOK_FN _N_TV_PANE_HOOK;
s32 _N_TV_RV_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
void _N_TV_PANE_DRAG_PROC(N_ROWVIEW *rv);
void _N_TV_CONTEXT_MENU_SETUP(N_TREEVIEW *tv, void *menu);
void _N_TV_CONTEXT_MENU_HANDLE(N_TREEVIEW *tv, void *menu, u16 itemNumber);
// The button-column click at a point local to the page; true when the click was taken.
u8 _N_TV_HANDLE_CLICK(N_TREEVIEW *tv, Point local, u8 option);

// Shared between the two halves of the tree view.
s32 _N_TV_SEND(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *p1, void *p2, void *p3);
const N_TV_PROCS &_N_TV_PROCS();
void _N_TV_FREE(N_TREEVIEW *tv);
void _N_TV_SELECTION_CHANGED(N_TREEVIEW *tv);
void _N_TV_SELECTION_LOST(N_TREEVIEW *tv);
void _N_TV_ALERT(s16 entry);
// Makes row the one selected row (the owner hears of it as of any selection).
void _N_TV_SELECT_ROW(N_TREEVIEW *tv, u32 row, u8 redraw);
// The open/close button icons, loaded once for every tree view.
CIconHandle _N_TV_BUTTON_ICON(u8 open);
