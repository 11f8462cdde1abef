// The menu stand-in (Menu Manager): platform menus with their items, the menu list that
// hierarchical items find their submenus in, the menu bar, its drawing into a strip, and the
// tracking of the bar's menus and of popups.
//
// Model: a menu is an id, a title and items (cp1252 text, command key, mark, style, enabled,
// checked, a submenu id for a hierarchical item). Menus read from a 'MENU' resource keep the
// template's items. The menu bar is a list of menus; it is drawn by MN_DRAW_BAR into whichever
// strip the window server paints (the main screen's, or each main window's on X11). Menus
// open as windows of the window server in the popup frame (override-redirect on X11).
// Tracking reads the loop's mouse and key events until a choice or a cancel; other events are
// kept and posted again afterwards, in their order. Sticky menus: a click that releases on
// the title leaves the menu open until the next click. Keys: arrows move, Return chooses,
// Escape cancels.
//
// Threads: main thread only. Errors: calls on null menus or items out of range do nothing and
// getters answer 0, false or an empty text.
#pragma once

#include <string>
#include <vector>

#include "gfx.h"
#include "qx_types.h"

struct MN_MENU;
using MenuRef = MN_MENU *;

// Item styles (as the platform's text faces).
enum : u16 {
  kMN_STYLE_BOLD = 1,
  kMN_STYLE_ITALIC = 2,
  kMN_STYLE_UNDERLINE = 4,
};
constexpr u8 kMN_KEY_HIERARCHICAL = 27;  // a template item's key that names a submenu in its mark

MenuRef MN_NEW(s16 id, const std::string &title);
// The 'MENU' resource of the current resource file; null when missing or malformed.
MenuRef MN_GET_RESOURCE(s16 id);
void MN_DISPOSE(MenuRef m);  // also leaves the bar and the menu list
bool MN_IS_MENU(MenuRef m);

s16 MN_ID(MenuRef m);
std::string MN_TITLE(MenuRef m);
void MN_SET_TITLE(MenuRef m, const std::string &title);
u16 MN_COUNT(MenuRef m);
s16 MN_WIDTH(MenuRef m);  // of its drawn popup, in pixels

// Items are numbered from 1; item 0 is the menu itself where said.
void MN_APPEND(MenuRef m, const std::string &text);  // "-" appends a disabled separator
void MN_DELETE_ITEM(MenuRef m, u16 item);
std::string MN_ITEM_TEXT(MenuRef m, u16 item);
void MN_SET_ITEM_TEXT(MenuRef m, u16 item, const std::string &text);
u8 MN_ITEM_KEY(MenuRef m, u16 item);
void MN_SET_ITEM_KEY(MenuRef m, u16 item, u8 key);
u16 MN_ITEM_MARK(MenuRef m, u16 item);  // a template's mark byte (a submenu id for key 27)
u16 MN_ITEM_STYLE(MenuRef m, u16 item);
void MN_SET_ITEM_STYLE(MenuRef m, u16 item, u16 style);
bool MN_ITEM_ENABLED(MenuRef m, u16 item);  // item 0: the menu
void MN_SET_ITEM_ENABLED(MenuRef m, u16 item, bool enabled);
bool MN_ITEM_CHECKED(MenuRef m, u16 item);
void MN_SET_ITEM_CHECKED(MenuRef m, u16 item, bool checked);
s16 MN_ITEM_SUBMENU(MenuRef m, u16 item);  // 0: a plain item
void MN_SET_ITEM_SUBMENU(MenuRef m, u16 item, s16 submenuId);

// The menu list: menus a hierarchical item can open (besides the bar's).
void MN_INSERT(MenuRef m);
void MN_REMOVE(MenuRef m);
MenuRef MN_FIND(s16 id);  // in the bar, then the list

// The menu bar.
void MN_SET_BAR(const std::vector<MenuRef> &menus);
std::vector<MenuRef> MN_BAR();
void MN_HILITE_TITLE(s16 id);  // 0: none
// Draws the bar into a strip of the current port (installed as the window server's proc).
void MN_DRAW_BAR(GrafPtr port, const Rect *strip);
// The bar's title at a global point in a strip; false elsewhere.
bool MN_BAR_TITLE_AT(Point where, s16 *menuId);

// Tracking. Each answers (menu id << 16) | item, 0 for no choice.
u32 MN_SELECT(Point where);         // a mouse-down in a menu-bar strip
u32 MN_SELECT_FIRST_BY_KEYBOARD();  // the first menu open, for the keyboard
// A popup centres the selected item on `where`'s row. One opened by a press names the press
// (global): released before the pointer went more than a few pixels from it, the popup stays
// open for a click, so a click opens it and a second click chooses.
u32 MN_POPUP(MenuRef m, Point where, u16 selectedItem, const Point *press = nullptr);
// Tracking ends without a choice when no input came for this long (seconds).
void MN_SET_TRACK_TIMEOUT(double seconds);
// Called after each tracking step with the open menus drawn (tests take pictures there).
typedef void (*MN_TRACK_PROC)(MenuRef open, u16 hilitedItem);
void MN_SET_TRACK_PROC(MN_TRACK_PROC proc);
// Drops every menu and the bar (tests, and the exit).
void MN_RESET();
