// The record editor: a modal dialog (9203) over one record of a cursor, one row per visible
// field with its name and value. Numbers, texts and timecodes are edited in place in the list;
// booleans toggle; addresses, files, dates, time stamps, durations, schedules, access rights,
// synchro values and related records go through their own dialogs, container texts through the
// modal text editor. The editor works on a clone of the caller's cursor and writes the record
// back as a modification or an insertion only when confirmed; an edited container text is
// written only then too (the container calls store it at once), so that Cancel leaves the
// stored data as it was. The dialog grows and shrinks with its window.
//
// The access rights editor (9205) and the synchro value editor (9213) are usable on their own.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "qx_hooks.h"
#include "qx_types.h"

struct N_ROWVIEW;
struct QX_ELEMENT;
struct QX_WINDOW;
struct ZEB_CURSOR;

constexpr s16 kZEB_UI_RECORD_DIALOG = 9203;
constexpr s16 kZEB_UI_ACCESS_DIALOG = 9205;
constexpr s16 kZEB_UI_SYNCHRO_DIALOG = 9213;

enum : s16 {
  kZEB_RED_OK = 1,
  kZEB_RED_CANCEL = 2,
  kZEB_RED_LIST = 3,
  kZEB_RED_LIST_BAR = 4,
  kZEB_RED_BOX = 5,
};
enum : s16 {
  kZEB_AED_OK = 1,
  kZEB_AED_CANCEL = 2,
  kZEB_AED_FIRST_BOX = 3,  // bits 0x1 to 0x80 in boxes 3 to 10
  kZEB_AED_GROUP = 11,
  kZEB_AED_CREATE_USERS = 12,
};
enum : s16 {
  kZEB_SED_OK = 1,
  kZEB_SED_CANCEL = 2,
  kZEB_SED_GROUP = 3,
  kZEB_SED_FIRST_WORD = 4,  // words 1 to 3 in fields 4 to 6
};

// ZEB_UI_RECORD_EDIT_EXTENDED flags.
enum : u32 {
  kZEB_RED_NEW = 0x1,
  kZEB_RED_MOVE = 0x2,     // the record moves into the editor and back instead of being copied
  kZEB_RED_NO_WAIT = 0x4,  // the write is requested, not waited for
  kZEB_RED_COPY_HOOKS = 0x8,
};

struct ZEB_RECORD_EDITOR {
  // A container text accepted in the editor, written when the editor is confirmed.
  struct PendingText {
    u32 fieldId;
    std::vector<u8> text;
    std::vector<u8> before;  // the selection's value (and presence byte) before the first edit
  };

  ZEB_CURSOR *cursor;  // the clone
  u32 index;           // of the edited record in the clone's selection
  N_ROWVIEW *rv;
  Str255 text;  // in-place buffers by kind
  u32 word;
  s16 half;
  float single;
  std::vector<u16> rows;  // field slot of each row
  std::vector<PendingText> texts;
  u32 userAccess;
  u32 editRow;  // of the open in-place edit
  u8 firstIdle;
  u8 editing;
  u8 newRecord;
  u8 confirmed;
};

// The saved record's id; 0 when cancelled or failed.
u32 ZEB_UI_RECORD_EDIT_EXTENDED(ZEB_CURSOR *cursor, u32 row, u32 userAccess, u32 flags);
u32 ZEB_UI_RECORD_EDIT(ZEB_CURSOR *cursor, u32 row, bool newRecord, u32 userAccess);
// 1 when confirmed; *bits then holds the boxes' value.
u8 ZEB_UI_ACCESS_EDIT(u32 *bits);
// value: 12 bytes, three words; only words 2 and 3 are taken back.
u8 _ZEB_UI_SYNCHRO_EDIT(u8 *value);
QX_WINDOW_HOOK_FN _ZEB_UI_RECORD_EDIT_HOOK;
