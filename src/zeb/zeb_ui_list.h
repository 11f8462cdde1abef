// Record lists: any row view bound to a cursor (one row per record of its found set, one
// column per field), the record list window that owns one such list with a status line
// showing the cursor's query, and the pick-by-field dialog that returns one field of the
// record the user picks.
//
// Model: a bound list's owner data is a ZEB_UI_BINDING; the list follows the cursor's hook
// messages (rows, counts, query state) and offers, within the user's access rights, the
// query, new, edit and delete buttons, sorting by header clicks, drags and drops of records
// (within a table they are duplicated as new records; across tables only the fields of the
// same id and type are copied), copy, cut, paste, print, export and import. The item list of
// a drag or the clipboard is: the table id flavour (a text), 'DATA' (the records), 'FIEL'
// (the field array, stored form), 'ZEBU' (the cursor's base id, table id, options and record
// size) and 'TEXT'. 'ZEBU' names records of this program's own cursors only.
//
// Threads: main thread only. Allocation failures end the operation without a message.
#pragma once

#include <vector>

#include "qx_hooks.h"
#include "qx_types.h"

struct CLS_CLIENT;
struct N_ROWVIEW;
struct QX_DROP_ITEM;
struct QX_ELEMENT;
struct QX_WINDOW;
struct ZEB_CURSOR;

constexpr s16 kZEB_UI_LIST_DIALOG = 9201;
constexpr s16 kZEB_UI_PICK_DIALOG = 9204;
constexpr s16 kZEB_UI_STRINGS = 9206;
constexpr s16 kZEB_UI_ALERTS = 9207;
constexpr u32 kZEB_UI_WINDOW_ID = FOURCC("ZEBU");
constexpr s16 kZEB_UI_COLUMN_MENU = 10000;
constexpr s16 kZEB_UI_BUSY_CURSOR = 9200;  // 9200-9205
constexpr u32 kZEB_UI_FLAVOR_DATA = FOURCC("DATA");
constexpr u32 kZEB_UI_FLAVOR_FIELDS = FOURCC("FIEL");
constexpr u32 kZEB_UI_FLAVOR_CURSOR = FOURCC("ZEBU");
constexpr u32 kZEB_UI_CURSOR_ITEM_SIZE = 16;  // base id, table id, options, record size (u32 each)

// Elements of the record list window.
enum : s16 {
  kZEB_UI_LIST = 1,
  kZEB_UI_LIST_VBAR = 2,
  kZEB_UI_LIST_NEW = 3,
  kZEB_UI_LIST_DELETE = 4,
  kZEB_UI_LIST_HBAR = 5,
  kZEB_UI_LIST_QUERY = 6,
  kZEB_UI_LIST_EDIT = 7,
  kZEB_UI_LIST_BOX = 8,
};
// Elements of the pick-by-field dialog.
enum : s16 {
  kZEB_UI_PICK_OK = 1,
  kZEB_UI_PICK_CANCEL = 2,
  kZEB_UI_PICK_LIST = 3,
  kZEB_UI_PICK_VBAR = 4,
  kZEB_UI_PICK_BOX = 5,
  kZEB_UI_PICK_NEW = 6,
  kZEB_UI_PICK_DELETE = 7,
  kZEB_UI_PICK_EDIT = 8,
  kZEB_UI_PICK_HBAR = 9,
  kZEB_UI_PICK_QUERY = 10,
};

// The row view's owner data while bound.
struct ZEB_UI_BINDING {
  ZEB_CURSOR *cursor;
  u8 list;  // 0 the found set, 1 the selection
};

struct ZEB_UI_WINDOW {
  QX_WINDOW *window;
  ZEB_CURSOR *cursor;
  N_ROWVIEW *list;
  u8 ownsCursor;
  u8 hideOnClose;
  u8 cursorClosing;
  u8 queryRunning;
  u16 busyCursor;
  u32 nextFrame;
  Str63 baseTitle;
  u8 firstQueryPending;
};

// The pick-by-field dialog's record: the window part first.
struct ZEB_UI_PICK {
  ZEB_UI_WINDOW w;
  void *value;
  u8 *presence;
  u32 matchField;
  u32 readField;
  u8 ownCursor;
  u8 result;
};

// Record list windows.
QX_WINDOW *ZEB_UI_WIND_ATTACH(ZEB_CURSOR *cursor, ConstStringPtr title, u32 userAccess, u32 windowFlags,
                              bool ownsCursor);
void ZEB_UI_WIND_DETTACH(QX_WINDOW *window);
QX_WINDOW_HOOK_FN _ZEB_UI_WIND_HOOK;

// The list layer.
bool ZEB_UI_RV_ATTACH(N_ROWVIEW *rv, ZEB_CURSOR *cursor);
void ZEB_UI_RV_DETTACH(N_ROWVIEW *rv);
ZEB_CURSOR *ZEB_UI_RV_CURSOR(N_ROWVIEW *rv);
s32 ZEB_UI_RV(N_ROWVIEW *rv, u16 kind, u32 row, u16 column, Rect cell, u8 active);
u8 ZEB_UI_RV_SORT(N_ROWVIEW *rv, u16 column, u8 ascending);
void ZEB_UI_RV_DRAG(N_ROWVIEW *rv);
bool ZEB_UI_RV_HANDLE_EVENT(N_ROWVIEW *rv, QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                            void *ptr);

// Item lists (five items, each owning a MEM_NEW_PTR block); dispose with ZEB_UI_RV_DRAG_DISPOSE.
std::vector<QX_DROP_ITEM> ZEB_UI_RV_DRAG_CREATE(N_ROWVIEW *rv);
std::vector<QX_DROP_ITEM> ZEB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD();
void ZEB_UI_RV_DRAG_DISPOSE(std::vector<QX_DROP_ITEM> *items);
// The 'DATA' records and the 'ZEBU' facts of a dropped list; false when either is missing or
// the records are not a whole number of the cursor's record size.
struct ZEB_UI_DROPPED {
  u32 baseId, tableId, options, recordSize, count;
  const u8 *records;
};
bool ZEB_UI_CURSOR_FROM_DROP(const QX_DROP_ITEM *items, u16 count, ZEB_UI_DROPPED *out);
bool ZEB_UI_INSERT_DROP(const QX_DROP_ITEM *items, u16 count, u32 tableId, CLS_CLIENT *connection);

// Pick by field: 1 when a record was picked and its value copied.
u8 ZEB_UI_RECORD_SELECT_BY_FIELD(void *value, u32 baseId, u32 tableId, u32 fieldId, CLS_CLIENT *connection,
                                 u32 userAccess, void *hookData, u8 *presence);
u8 _ZEB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(void *value, u32 readField, u32 baseId, u32 tableId, u32 matchField,
                                            CLS_CLIENT *connection, u32 userAccess, void *hookData, u8 *presence,
                                            ZEB_CURSOR *cursor);
QX_WINDOW_HOOK_FN _ZEB_UI_PICK_HOOK;

// The record editor and the query editor, installed by their modules (ZEB_UI_INSTALL); a list
// without them offers no new, edit or query button.
struct ZEB_UI_EDITORS {
  u32 (*recordEdit)(ZEB_CURSOR *cursor, u32 row, bool newRecord, u32 userAccess);  // saved id, 0 none
  u8 (*queryEdit)(ZEB_CURSOR *cursor, u8 *query);                                   // 1 confirmed
};
void ZEB_UI_SET_EDITORS(const ZEB_UI_EDITORS *editors);  // copied; null removes them

// Installs the base monitor window, the record windows' editors and the export and import
// dialogs. The program's start calls it.
void ZEB_UI_INSTALL();
// Opens the base held in the folder at path (named after the folder, the first free id) with
// its monitor window; false, logged, when it cannot be opened. Closing writes every base out.
bool ZEB_UI_OPEN_BASE(const char *path);
void ZEB_UI_CLOSE_BASES();
