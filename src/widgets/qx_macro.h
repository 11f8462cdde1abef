// Macro recorder: named macros, each a list of recorded user actions (events: menu choices,
// window actions, messages) with the wait before each, recorded from menu choices, edited
// (cut, copy, paste, drag, reorder, insert) and kept in macro files of type 'Macr'.
//
// Model:
// - One recorder state (gMACRO) for the program; this program never makes it, so every call
//   answers false or null at once. Tests make it with _QX_MACRO_STATE_NEW.
// - A macro is stored as the 1036-byte record of its file's 'MACR' chunk; an event is 312 bytes,
//   kept as those bytes (the 'EVNT' items, the clipboard and the drag data are the same bytes).
//   Numbers are little-endian, the byte order of the hosts the files were made on.
// - A macro file is two tagged chunks: 'MACR' (item 1036 bytes, one item), 'EVNT' (item 312
//   bytes, one per event). The reader refuses a file whose sizes, counts or counted strings
//   do not fit their slots, with an alert and a logged error.
// - Menus and the system clipboard come through QX_MACRO_PROCS, which the menu and clipboard
//   layers fill; without them the popup lists are kept here only and nothing is copied out.
//
// Threads: main thread only (recording happens inside the menu dispatch).
#pragma once

#include <string>
#include <vector>

#include "qx_date.h"
#include "qx_files.h"
#include "qx_nrowv.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;

enum : u32 {
  kQX_MACRO_EVENT_WINDOW = 3,
  kQX_MACRO_EVENT_MENU = 4,
  kQX_MACRO_EVENT_MESSAGE = 6,
};

constexpr u32 kQX_MACRO_FILE_TYPE = FOURCC("Macr");
constexpr u32 kQX_MACRO_TAG = FOURCC("MACR");
constexpr u32 kQX_MACRO_EVENT_TAG = FOURCC("EVNT");
constexpr u32 kQX_FLAVOR_MACRO_CLIP = FOURCC("MCLF");
constexpr u32 kQX_FLAVOR_MACRO_EVENT = FOURCC("MDRF");
constexpr u32 kQX_MACRO_WINDOW_ID = FOURCC("Mcro");
constexpr u32 kQX_MACRO_TOOLBAR_ID = FOURCC("McrT");
constexpr u32 kQX_MACRO_RECORD_SIZE = 1036;
constexpr u32 kQX_MACRO_EVENT_SIZE = 312;
constexpr u32 kQX_MACRO_GROWTH = 100;  // events added to the capacity when it is full
// The most events a macro file may claim room for (about 31 MB of events).
constexpr u32 kQX_MACRO_MAX_CAPACITY = 100000;

// One event: its stored bytes. Field offsets:
enum : u16 {
  kQX_MEV_KIND = 0,          // u32
  kQX_MEV_DELAY = 4,         // QXD_DURATION, 16 bytes
  kQX_MEV_AUTO_REMOVE = 20,  // QXD_DURATION
  kQX_MEV_REPEAT = 40,       // u32
  kQX_MEV_ITEM = 44,         // u16: menu item, or element index
  kQX_MEV_MENU = 46,         // s16: menu id, or dialog flag
  kQX_MEV_ACTION = 48,       // u16: window action
  kQX_MEV_TITLE = 56,        // counted string, slot 64 (menu or window title)
  kQX_MEV_TEXT = 120,        // counted string, slot 64 (item text or element title)
  kQX_MEV_MESSAGE = 56,      // message events: counted string, slot 256
};
struct QX_MACRO_EVENT {
  u8 bytes[kQX_MACRO_EVENT_SIZE];
};

struct QX_MACRO {
  u8 name[33];  // at most 31 characters
  u8 comment[256];
  u8 application[64];
  DT_DATE created;
  u8 reserved[8];
  u32 repeat;
  u32 uid;
  u8 modified;
  u32 capacity;
  u32 position;  // playback position
  QX_WINDOW *window;
  u8 compact;
  N_ROWVIEW list;
  std::vector<QX_MACRO_EVENT> events;
};

struct QX_MACRO_STATE {
  s32 hookId;
  u16 untitled;
  std::vector<QX_MACRO *> macros;  // in the order opened or created
  QX_WINDOW *toolbar;
  std::vector<std::string> playMenu;  // what the toolbar's popups list
  std::vector<std::string> recordMenu;
  QX_MACRO *playing;
  u16 running;
  QXT_TIME nextEventTime;
  QX_MACRO *recording;
  QXT_TIME lastEventTime;
  std::vector<QX_MACRO_EVENT> clipboard;  // the recorder's own
};
extern QX_MACRO_STATE *gMACRO;

// What other layers provide; each entry may be null.
struct QX_MACRO_PROCS {
  // Title of a loaded menu and the text of one of its items; false when the menu is unknown.
  bool (*menuTexts)(s16 menu, u16 item, StringPtr title, StringPtr itemText);
  // Refills a toolbar popup: the names, then whether the last entry is shown in italics.
  void (*popupFill)(u8 record, const std::vector<std::string> &entries);
  void (*clipSet)(u32 flavor, const void *data, u32 size);  // empties the clipboard first
  bool (*clipGet)(u32 flavor, std::vector<u8> &out);
  // Runs a drag of one item that may be dropped back on its own list.
  s32 (*drag)(QX_WINDOW *window, s16 index, u32 flavor, const void *data, u32 size);
};
const QX_MACRO_PROCS &_QX_MACRO_PROCS();

// Renaming a macro: the outcomes.
enum : s16 {
  kQX_MACRO_RENAME_DONE = 0,
  kQX_MACRO_RENAME_SAME = 1,
  kQX_MACRO_RENAME_EMPTY = 2,
  kQX_MACRO_RENAME_RESERVED = 3,  // "< Select None >"
  kQX_MACRO_RENAME_TAKEN = 4,     // another open macro has the name
};
// Renames a macro (title and popups follow) unless the name is empty, reserved or taken.
s16 _QX_MACRO_RENAME(QX_MACRO *macro, ConstStringPtr name);
void QX_MACRO_SET_PROCS(const QX_MACRO_PROCS *procs);  // copied; null clears

// ---- the stored forms --------------------------------------------------------------------

void QX_MACRO_ENCODE(const QX_MACRO *macro, u8 out[kQX_MACRO_RECORD_SIZE]);
// The whole file's bytes: both chunks.
std::vector<u8> QX_MACRO_FILE_BYTES(const QX_MACRO *macro);
// Reads a macro file's bytes into macro (stored fields only; run-time fields zero). On a
// refusal answers false with the reason in why.
bool QX_MACRO_DECODE_FILE(const u8 *data, size_t size, QX_MACRO *macro, std::string *why);

u32 QX_MACRO_EVENT_KIND(const QX_MACRO_EVENT &e);
QX_MACRO_EVENT QX_MACRO_EVENT_MAKE(u32 kind);
void QX_MACRO_EVENT_SET_STRING(QX_MACRO_EVENT &e, u16 offset, u16 slot, ConstStringPtr s);
void QX_MACRO_EVENT_SET_DURATION(QX_MACRO_EVENT &e, u16 offset, const QXD_DURATION &d);
QXD_DURATION QX_MACRO_EVENT_GET_DURATION(const QX_MACRO_EVENT &e, u16 offset);

// ---- the recorder --------------------------------------------------------------------------

// The test switch: makes the recorder state (the program never calls this).
bool _QX_MACRO_STATE_NEW();
void _QX_MACRO_INIT();
void _QX_MACRO_KILL();
u8 _QX_MACRO_EXISTS(QX_MACRO *macro);
// Takes the macro out of the list and out of the playing and recording assignments.
void _QX_MACRO_FORGET(QX_MACRO *macro);
QX_MACRO *QX_MACRO_FIND_BY_NAME(ConstStringPtr name);
QX_WINDOW *QX_MACRO_GET_TOOLBAR_WIND();
QX_MACRO *QX_MACRO_NEW(u8 show);
QX_MACRO *QX_MACRO_LOAD(const FT_SPEC *file, u8 show);
u8 QX_MACRO_SAVE(QX_MACRO *macro, const FT_SPEC *file);
u8 QX_MACRO_EVENT_ADD(QX_MACRO *macro, const QX_MACRO_EVENT *event);
u8 QX_MACRO_EVENT_INSERT(QX_MACRO *macro, const QX_MACRO_EVENT *event, u16 index);
u8 QX_MACRO_CLEAR_EVENTS(QX_MACRO *macro);
u8 QX_MACRO_COPY_EVENTS(QX_MACRO *macro, u8 toClipboard);
u8 QX_MACRO_CUT_EVENTS(QX_MACRO *macro, u8 toClipboard);
u8 QX_MACRO_PASTE_EVENTS(QX_MACRO *macro, u16 index, u8 fromClipboard);
// Pastes events given as stored bytes (whole events only) before index; selects the last.
u8 QX_MACRO_PASTE_BYTES(QX_MACRO *macro, u16 index, const u8 *data, size_t size);
void _QX_MACRO_POPUP_MENU_REBUILD();
void _QX_MACRO_REC_CALCTIME(QX_MACRO_EVENT *event);
void _QX_MACRO_REC_MENU_HIT(s16 menu, u16 item);
// Moves event from to before event to (the list's row move); selects the moved one.
u8 _QX_MACRO_MOVE_EVENT(QX_MACRO *macro, u32 from, u32 to);
// The default file of a macro: "Macro Files" in the program's settings folder, the name
// repaired into one plain file name.
bool _QX_MACRO_DEFAULT_SPEC(const QX_MACRO *macro, FT_SPEC *out);
// Makes the name one plain file name with the macro file extension.
void _QX_MACRO_FILE_NAME(ConstStringPtr name, StringPtr out);

// The toolbar (made with the recorder state) and its hook.
QX_WINDOW *_QX_MACRO_TOOLBAR_NEW();
QX_WINDOW_HOOK_FN _QX_MACRO_TOOLBAR_HOOK;
// The toolbar's fields follow a macro that closes or is renamed.
void _QX_MACRO_TOOLBAR_FORGET(QX_MACRO *macro);
void _QX_MACRO_TOOLBAR_RENAMED(ConstStringPtr from, ConstStringPtr to);
// Edits one event in the dialog of its kind (menu 2033, window 2034, message 2035); true when
// confirmed. A cancelled dialog leaves the event as it was.
u8 _QX_MACRO_EDIT_EVENT(QX_MACRO_EVENT *event);
QX_WINDOW_HOOK_FN _QX_MACRO_EDIT_HIT_MENU_EVENT_DLG_HOOK;
QX_WINDOW_HOOK_FN _QX_MACRO_EDIT_HIT_WINDOW_EVENT_DLG_HOOK;
QX_WINDOW_HOOK_FN _QX_MACRO_EDIT_MESSAGE_EVENT_DLG_HOOK;

// The macro window (made by QX_MACRO_NEW and QX_MACRO_LOAD).
QX_WINDOW_HOOK_FN _QX_MACRO_WINDOW_HOOK;
// The size rule: 547 wide outside the compact view, at least 150 in it; at least 200 high.
u8 _QX_MACRO_WINDOW_CLEANUP_HOOK(QX_WINDOW *window, u16 *width, u16 *height);
// The cursors over the compact view's switch band.
enum : s16 { kQX_MACRO_CURSOR_COMPACT = 2009, kQX_MACRO_CURSOR_EXPAND = 2010 };
s32 _QX_MACRO_EVENT_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
void _QX_MACRO_EVENT_RV_DRAG_HOOK(N_ROWVIEW *rv);
// Row texts of one event: the first line after the kind label, and the second line.
void _QX_MACRO_EVENT_TEXTS(const QX_MACRO_EVENT &e, std::string *label, std::string *first, std::string *second);
