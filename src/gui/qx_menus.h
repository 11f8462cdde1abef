// Menus: the framework's record of every menu it uses (QX_MENU, one QX_MENU_ITEM per item)
// beside the platform menu (menu.h), so items can be searched for command keys, carry a data
// value and be enabled, checked, styled and renamed through one interface; the menu bar with
// its modal disabling; popups; and the cursors by resource id.
//
// Model: menus come from 'MENU' resources by id (the bar from an 'MBAR': a count and the ids)
// or are built by code. Loaded menus form the list gMENUS; a bar keeps its own; a submenu
// belongs to its item. Item texts are cp1252 counted strings without '&'.
//
// Threads: main thread only. Errors: missing resources give null records without a message;
// null menus and items out of range are ignored by setters and give 0, false or an empty
// text from getters.
#pragma once

#include <vector>

#include "menu.h"
#include "qx_types.h"

struct QX_MENU;

struct QX_MENU_ITEM {
  u8 text[64];       // counted, at most 63 characters
  u16 commandKey;    // upper case for letters
  u16 flags;         // kQX_MENU_ITEM_*
  u16 style;         // 1 bold, 2 italic, 4 underline
  u16 mark;          // mark character, or the submenu id of a hierarchical item
  QX_MENU *submenu;  // owned, or null
  u32 data;          // free value (property 1)
};

enum : u16 {
  kQX_MENU_ITEM_HAS_KEY = 0x1,
  kQX_MENU_ITEM_SEPARATOR = 0x2,
  kQX_MENU_ITEM_DISABLED = 0x4,
  kQX_MENU_ITEM_CHECKED = 0x8,
  kQX_MENU_ITEM_MODAL_OFF = 0x10,  // disabled for a modal run
};

enum : u16 {
  kQX_MENU_FLAG_MODAL_OFF = 0x10,    // the whole menu is disabled for a modal run
  kQX_MENU_FLAG_FOREIGN = 0x8000,    // the platform menu existed before: not disposed with us
};

struct QX_MENU {
  u8 title[33];  // counted, at most 32 characters
  s16 menuId;
  u16 itemCount;
  u8 disabled;   // by the program
  u16 flags;     // kQX_MENU_FLAG_*
  MenuRef systemMenu;
  std::vector<QX_MENU_ITEM> items;  // item n at n - 1
};

struct QX_MENUBAR {
  std::vector<QX_MENU *> menus;
  s16 resId;
  s16 modalCount;  // active QX_MENU_SET_MENUBAR_ENABLE(false) calls
  u8 all;          // of the outermost disabling call
};

// Menu ids with a fixed meaning.
enum : s16 {
  kQX_MENU_ID_APPLE = 128,
  kQX_MENU_ID_APPLICATION = 129,
  kQX_MENU_ID_HELP = s16(49046),
  kQX_MENU_ID_WINDOW_ARRANGE = 202,
  kQX_MENU_ID_WINDOW = 2005,
  kQX_MENU_ID_TEXT_CONTEXT = 2006,
};

extern std::vector<QX_MENU *> gMENUS;
extern QX_MENU *gHELPMENU;

QX_MENUBAR *QX_MENU_LOAD_MENUBAR(s16 id);
void QX_MENU_SET_MENUBAR(QX_MENUBAR *bar);
void QX_MENU_KILL_MENUBAR(QX_MENUBAR *bar);  // its menus too; the current bar is uninstalled
QX_MENU *QX_MENU_GET(s16 id);
QX_MENU *QX_MENU_GET_REF(s16 id);
QX_MENU *QX_MENU_NEW(s16 id, ConstStringPtr title);
void QX_MENU_KILL(QX_MENU *menu);
QX_MENU *QX_MENU_GET_HELPMENU();
void QX_MENU_SET_MENUBAR_ENABLE(u8 enable, u8 all);

s16 QX_MENU_GET_ID(QX_MENU *menu);
u16 QX_MENU_COUNT_ITEMS(QX_MENU *menu);
s16 QX_MENU_GET_WIDTH(QX_MENU *menu);
void QX_MENU_APPEND_ITEM(QX_MENU *menu, ConstStringPtr text, u32 data, s16 submenuId);
void QX_MENU_APPEND_ITEM_WITH_ENCODING(QX_MENU *menu, ConstStringPtr text, u32 data, s16 submenuId, u32 encoding);
void QX_MENU_DELETE_ITEM(QX_MENU *menu, s16 item);
void QX_MENU_DEL_ITEMS(QX_MENU *menu);
void QX_MENU_GET_ITEM_TEXT(QX_MENU *menu, s16 item, Str255 out);
void QX_MENU_SET_ITEM_TEXT(QX_MENU *menu, s16 item, ConstStringPtr text);
u16 QX_MENU_GET_ITEM_STYLE(QX_MENU *menu, s16 item);
void QX_MENU_SET_ITEM_STYLE(QX_MENU *menu, s16 item, u16 style);
u16 QX_MENU_GET_ITEM_MARK(QX_MENU *menu, s16 item);
void QX_MENU_SET_ITEM_MARK(QX_MENU *menu, s16 item, u16 mark);
void QX_MENU_SET_ITEM_CMD(QX_MENU *menu, s16 item, u16 key);
u8 QX_MENU_GET_ITEM_ENABLE(QX_MENU *menu, s16 item);
void QX_MENU_SET_ITEM_ENABLE(QX_MENU *menu, s16 item, u8 enable);
void QX_MENU_SET_ITEM_CHECK(QX_MENU *menu, s16 item, u8 check);
void QX_MENU_DEL_CHECKITEMS(QX_MENU *menu);
u8 QX_MENU_GET_PROPERTY(QX_MENU *menu, u16 item, s16 property, u32 *out);
u8 QX_MENU_IS_SHORTCUT(u16 key, u8, u8, s16 *menuOut, s16 *itemOut);
// A popup opened by a press names it (global): released in place, it stays open for a click.
s16 QX_MENU_POPUP(QX_MENU *menu, Point where, u16 selectedItem, s16 *menuIdOut, const Point *press = nullptr);

// Cursors by resource id: 0 and 2001 are the arrow.
u16 CU_GET();
void CU_SET(u16 id);
void CU_RESET();
void CU_BUTTON_STATE();
constexpr u16 kQX_CURSOR_WATCH = 4;
constexpr u16 kQX_CURSOR_CONTEXT = 2012;

// Fills the core's menu entries (loading the bar at start) and the main loop's menu seams.
struct QX_GUI_PROCS;
struct QX_MAC_SEAMS;
void QX_MENU_INSTALL(QX_GUI_PROCS *procs, QX_MAC_SEAMS *seams);
// Drops every menu, the bar and the cursor state (tests, and the exit).
void _QX_MENU_RESET();
