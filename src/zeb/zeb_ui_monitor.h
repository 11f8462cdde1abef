// The base monitor window: twice a second it shows how busy the engine is on one open base
// (queue peaks, open cursors, index memory, scan counts, the record cache's hit rate and
// activity lamps) above a list of the base's tables. A double click on tables opens each in a
// record list window; the list's context menu runs the maintenance actions.
//
// Model: the window is made when a base opens (ZEB_UI_INSTALL puts the makers into
// ZEB_BASE_OPEN and ZEB_BASE_CLOSE) from dialog resource 9200, with the base as hook data; the
// base keeps a ZEB_BASE_MONITOR in its monitor slot. Closing only hides the window; it is
// destroyed with its base. The statistics pass only reads: the files, caches and indexes it
// reports on are kept by the base's own idle pass, which runs whether the window is open or not.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "qx_hooks.h"
#include "qx_types.h"

struct N_LCD;
struct N_ROWVIEW;
struct QX_ELEMENT;
struct QX_WINDOW;
struct ZEB_BASE;

// Elements of window 9200.
enum : s16 {
  kZEB_MON_LCD_WRITE_PEAK = 1,
  kZEB_MON_LCD_CURSORS = 2,
  kZEB_MON_LCD_INDEX_LOADED = 3,
  kZEB_MON_LCD_INDEX_ALL = 4,
  kZEB_MON_LIST = 5,
  kZEB_MON_LIST_BAR = 6,
  kZEB_MON_LCD_READ_PEAK = 7,
  kZEB_MON_LCD_MAINT_PEAK = 8,
  kZEB_MON_LCD_INDEX_PEAK = 9,
  kZEB_MON_LCD_INDEX_DIRTY = 10,
  kZEB_MON_LCD_TRANSACTION_PEAK = 11,
  kZEB_MON_LCD_RUNNING_PEAK = 12,
  kZEB_MON_METER_RETURNED = 13,
  kZEB_MON_METER_TESTED = 14,
  kZEB_MON_LAMP_ACTIVITY = 15,  // 15 + 3k + i: counter k (0-5), lamp i (0-2)
  kZEB_MON_METER_FITTED = 33,
  kZEB_MON_METER_HITS = 34,
  kZEB_MON_LAMP_CACHE_DIRTY = 35,   // red
  kZEB_MON_LAMP_INDEX_DIRTY = 36,   // red
  kZEB_MON_LAMP_DATA_OPEN = 37,     // yellow
  kZEB_MON_LAMP_INDEX_OPEN = 38,    // yellow
  kZEB_MON_LAMP_DATA_CLOSED = 39,   // green
  kZEB_MON_LAMP_INDEX_CLOSED = 40,  // green
  kZEB_MON_LAMP_CACHE_SAVES = 44,   // 44-46
};

constexpr s16 kZEB_MON_DIALOG = 9200;
constexpr s16 kZEB_MON_STRINGS = 9200;
constexpr s16 kZEB_MON_MENU = 9203;
constexpr u32 kZEB_MON_WINDOW_ID = FOURCC("base");
constexpr u16 kZEB_MON_MIN_WIDTH = 404;
constexpr u16 kZEB_MON_COLLAPSE_HEIGHT = 213;  // at or below: collapsed
constexpr u16 kZEB_MON_COLLAPSED = 125;

// State word of the statistics pass.
enum : u16 {
  kZEB_MON_STATE_INDEX_OPEN = 0x1,
  kZEB_MON_STATE_INDEX_DIRTY = 0x2,
  kZEB_MON_STATE_DATA_OPEN = 0x4,
  kZEB_MON_STATE_CACHE_DIRTY = 0x8,
};

// Context menu items.
enum : s16 {
  kZEB_MON_ITEM_SETTINGS = 1,
  kZEB_MON_ITEM_PACK = 2,
  kZEB_MON_ITEM_REINDEX = 3,
  kZEB_MON_ITEM_TEST_FILL = 5,
  kZEB_MON_ITEM_STATUS = 6,
  kZEB_MON_ITEM_CONTAINER_FIX = 7,
  kZEB_MON_ITEM_BACKUP_SETUP = 12,
  kZEB_MON_ITEM_BACKUP_NOW = 13,
};

// What the table list latched of one table at the last refresh.
struct ZEB_MON_ROW {
  u32 tableId;
  u32 records;
  u8 writeMark;  // write jobs queued: drawn red
  u8 busyMark;   // a job running on it: drawn bold
};

struct ZEB_BASE_MONITOR {
  QX_WINDOW *window;
  N_ROWVIEW *list;
  N_LCD *lcds[10];
  std::vector<ZEB_MON_ROW> rows;
  u8 restricted;  // tables open from the list only with the option key
};

// The table settings and backup setup dialogs, installed by their module; without them the two
// context menu items do nothing.
struct ZEB_MON_DIALOGS {
  void (*tableSettings)(ZEB_BASE *base, u32 tableId);
  void (*backupSetup)(ZEB_BASE *base);
};
void ZEB_MON_SET_DIALOGS(const ZEB_MON_DIALOGS *dialogs);  // copied; null removes them

// Makes (hidden: false) or shows the base's monitor window; null without resources or memory.
QX_WINDOW *ZEB_BASE_MON_OPEN(ZEB_BASE *base, bool show);
// Destroys the window and frees the record.
void ZEB_BASE_MON_KILL(ZEB_BASE *base);
ZEB_BASE_MONITOR *ZEB_BASE_MON_OF(ZEB_BASE *base);

QX_WINDOW_HOOK_FN _ZEB_BASE_MON_HOOK;
u8 _ZEB_BASE_MON_CLEANUP(QX_WINDOW *window, u16 *width, u16 *height);
s32 _ZEB_BASE_MON_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
// Index memory, activity counters and the state word into the base; sets refresh due.
void _ZEB_BASE_UPDATE_STATS(ZEB_BASE *base);
void _ZEB_BASE_DRAW_STATS(ZEB_BASE *base);
// The test fill's inserter (installed by ZEB_UI_INSTALL): the records as a new selection of a
// stored-layout cursor, each with a new id, inserted without waiting.
struct ZEB_TABLE;
bool _ZEB_BASE_MON_FILL_INSERTER(ZEB_TABLE *table, const u8 *records, u32 count);
// The text of one cell of the table list (column 0-3); null table: the header.
void _ZEB_BASE_MON_CELL(ZEB_BASE *base, u32 row, u16 column, StringPtr out);
