// The engine hook table: the application's callbacks at the engine's call points (writes,
// table events, comparisons, byte swaps, edits, drawing, imports).
//
// Model: gZEBHOOKS is one array of entries sorted by kind (entries of one kind are called in
// table order). ZEB_HOOKS_INSTALL copies the application's entries, sorted stably by kind, so
// an unsorted table cannot break the search. Each caller answers at once with its no-hook
// answer when the table has no entry of its kind; otherwise it fills a zeroed parameter
// block and walks the entries of its kind that pass their filters: the table and base id
// filters (0 matches any), and the field filter where the kind uses one ("any or equal":
// 0 or the field's id; "exact": the field's id, 0 when there is no field). The cursor,
// record-window and import callers are made by those layers through _ZEB_HOOK_CALL.
//
// Threads: main thread only; a callback must not change the table while it is walked.
#pragma once

#include "zeb_base.h"

struct ZEB_CURSOR;

enum : s16 {
  kZEB_HOOK_SWIXEL = 1,
  kZEB_HOOK_BLOB_COMPARE = 2,
  kZEB_HOOK_CONTAINER_EDIT = 3,
  kZEB_HOOK_FIELD_TO_STRING = 4,
  kZEB_HOOK_STRING_TO_FIELD = 5,
  kZEB_HOOK_STRING_TO_RECORD = 6,
  kZEB_HOOK_CUSTOM_RV_DRAW = 7,
  kZEB_HOOK_FIELD_EDIT = 8,
  kZEB_HOOK_RECORD_EDIT = 9,
  kZEB_HOOK_RECORD_SWAP = 10,
  kZEB_HOOK_PREP_DATA = 11,
  kZEB_HOOK_CURS_INS = 12,
  kZEB_HOOK_CURS_DEL = 13,
  kZEB_HOOK_CURS_MOD = 14,
  kZEB_HOOK_EXCHANGE_TEST = 15,
  kZEB_HOOK_EXCHANGE_IMPORT = 16,
  kZEB_HOOK_CONTAINER_SET_DATA = 18,
  kZEB_HOOK_PRINT_INTERCEPT = 19,
  kZEB_HOOK_PRE_INSERT = 20,
  kZEB_HOOK_PRE_MODIFY = 21,
  kZEB_HOOK_PRE_DELETE = 22,
  kZEB_HOOK_DELETE_INTERCEPT = 23,
  kZEB_HOOK_MODIFY_INTERCEPT = 24,
  kZEB_HOOK_INSERT_INTERCEPT = 25,
  kZEB_HOOK_DELETE_RECORD_DONE = 26,
  kZEB_HOOK_MODIFY_RECORD_DONE = 27,
  kZEB_HOOK_INSERT_RECORD_DONE = 28,
  kZEB_HOOK_TABLE_TRIGGER = 29,
  kZEB_HOOK_TABLE_EVENT = 30,
};

// Table events of kZEB_HOOK_TABLE_EVENT.
enum : u16 {
  kZEB_TABLE_EVENT_WRITES_START = 15,  // the table's first write job was queued
  kZEB_TABLE_EVENT_WRITES_END = 16,    // its last write job ended
};

struct ZEB_HOOK_PARAMS {
  ZEB_CURSOR *cursor;
  const ZEB_FIELD *field;
  const void *secondValue;  // blob compare
  const void *firstValue;   // blob compare
  s16 op;                   // blob compare
  s16 answer;               // written by the hook
  void *value;              // the field's value, or container data
  void *record;             // the record(s), or the data of a byte swap
  void *oldRecord;          // modify: the stored record
  u32 recordIndex;
  u32 count;
  StringPtr text;
  u8 list;                  // 1 = the cursor's selection, 0 = its found set
  u8 flag;                  // pre-delete: cascade; record edit: the caller's flag
  void *containerValue;
  u16 number;               // table event; drawn column; byte-swap direction
  u32 tableId;
  u32 baseId;
  u32 fieldId;
  u32 recordId;
  const ZEB_DESC *description;
  const FT_SPEC *file;
  void *textStyle;
  void *cell;
};

using ZEB_HOOK_PROC = s32 (*)(ZEB_HOOK_PARAMS *params, void *user);

struct ZEB_HOOK {
  s16 kind;
  u32 tableId;  // 0 = any table
  u32 baseId;   // 0 = any base
  u32 fieldId;  // by kind: 0 = any, or exact
  void *user;
  ZEB_HOOK_PROC proc;
};

extern ZEB_HOOK *gZEBHOOKS;
extern u16 gNUM_ZEBHOOKS;

// Replaces the table with a copy of count entries sorted stably by kind (0: empties it);
// false, with the table unchanged, when memory is short.
bool ZEB_HOOKS_INSTALL(const ZEB_HOOK *entries, u16 count);
// True when the table holds an entry of the kind; *index gets the first.
bool _ZEB_HOOK_BS(s16 kind, u16 *index);

// How a caller walks the entries of its kind.
enum : u8 {
  kZEB_HOOK_WALK_FIRST = 0,    // the first matching entry only
  kZEB_HOOK_WALK_NONZERO = 1,  // until an entry answers non-zero
  kZEB_HOOK_WALK_EVERY = 2,    // every matching entry
};
// How the field id filter is read.
enum : u8 {
  kZEB_HOOK_FIELD_NONE = 0,  // not used
  kZEB_HOOK_FIELD_ANY = 1,   // 0 matches every field; skipped when the call has no field
  kZEB_HOOK_FIELD_EXACT = 2, // must equal the call's field id (0 without a field)
};
struct ZEB_HOOK_CALL_RULE {
  u8 walk;
  u8 fieldFilter;
  bool idFilters;  // the table and base filters apply
};
// Walks the entries of the kind for a filled block. Answers the last non-zero answer (0 when
// none), and *called whether any entry was called.
s32 _ZEB_HOOK_CALL(s16 kind, ZEB_HOOK_PARAMS *params, ZEB_HOOK_CALL_RULE rule, bool *called);

// Callers that need no cursor.
void _ZEB_CALL_SWIXEL(const ZEB_FIELD *field, void *value, u32 tableId, const ZEB_DESC *desc, void *data,
                      u16 direction);
s16 _ZEB_CALL_BLOB_COMPARE(u32 fieldId, const void *second, const void *first, s16 op);
s16 _ZEB_CALL_EXCHANGE_TEST(u32 baseId, u32 tableId, const FT_SPEC *file);
void _ZEB_CALL_CONTAINER_SET_DATA(u32 baseId, u32 tableId, u32 fieldId, u32 recordId, void *data, u32 length);
void _ZEB_CALL_PRE_INSERT(u32 baseId, u32 tableId, void *records, u32 count);
void _ZEB_CALL_PRE_MODIFY(u32 baseId, u32 tableId, void *records, u32 count);
void _ZEB_CALL_PRE_DELETE(u32 baseId, u32 tableId, void *ids, u32 count, bool cascade);
bool _ZEB_CALL_DELETE_INTERCEPT(u32 baseId, u32 tableId, u32 recordId);
bool _ZEB_CALL_MODIFY_INTERCEPT(u32 baseId, u32 tableId, void *newRecord, void *storedRecord, u32 recordId);
bool _ZEB_CALL_INSERT_INTERCEPT(u32 baseId, u32 tableId, void *record);
void _ZEB_CALL_DELETE_RECORD_DONE(u32 baseId, const ZEB_TABLE *table, void *record);
void _ZEB_CALL_MODIFY_RECORD_DONE(u32 baseId, const ZEB_TABLE *table, void *oldRecord, void *newRecord);
void _ZEB_CALL_INSERT_RECORD_DONE(u32 baseId, const ZEB_TABLE *table, void *record);
void _ZEB_CALL_TABLE_TRIGGER(u32 baseId, u32 tableId);
void _ZEB_CALL_TABLE_EVENT(u32 baseId, u32 tableId, u16 event);
