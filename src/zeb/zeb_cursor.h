// Cursors: the one way application code and the engine's windows read and change a table.
//
// Model: a cursor names one table of one base and holds its own copy of the table's
// description, a found set (filled by queries, kept current by echoes), a selection (a working
// list callers build, edit and hand on), ids waiting to be deleted, an optional query, sort
// keys and its hooks. Every cursor sits in one program-wide registry from creation until
// disposal; a hook may dispose its own cursor, so every operation that sent a message checks
// the registry (_ZEB_CURS_EXISTS) before it touches the cursor again.
//
// Records are laid out as the cursor's description says; every list operation takes a
// selector: non-zero the selection, zero the found set.
//
// Threads: main thread only, no locks. Hooks run synchronously inside the operation.
// Errors: every entry point takes a null cursor and answers false, 0 or null.
#pragma once

#include <vector>

#include "zeb_base.h"
#include "zeb_search.h"

struct CLS_CLIENT;
struct ZEB_CURSOR;
struct ZEB_JOB;

// Cursor option bits.
enum : u32 {
  kZEB_CURS_OPT_RAW = 0x1,                 // records in the stored layout
  kZEB_CURS_OPT_NO_ECHOES = 0x2,
  kZEB_CURS_OPT_DETACHED = 0x4,            // never mounted: only holds records
  kZEB_CURS_OPT_NO_TRIGGER = 0x10,
  kZEB_CURS_OPT_ECHO_SELECTION = 0x20,
  kZEB_CURS_OPT_NO_FIRST_QUERY = 0x40,
  kZEB_CURS_OPT_QUERY_ON_OPEN = 0x80,
  kZEB_CURS_OPT_RESORT = 0x100,            // sort the found set again when queries end
  kZEB_CURS_OPT_RAW_ECHOES = 0x200,
  kZEB_CURS_OPT_MODIFY_CONTAINERS = 0x400,
  kZEB_CURS_OPT_NO_RELATION_CHECK = 0x800,
  kZEB_CURS_OPT_SKIP_DUPLICATES = 0x1000,
  kZEB_CURS_OPT_DELETE_RAW = 0x2000,
  kZEB_CURS_OPT_NUMERIC_DATES = 0x4000,
  kZEB_CURS_OPT_PACED_QUERY = 0x8000,
  kZEB_CURS_OPT_LIST_NO_SORT = 0x10000,
  kZEB_CURS_OPT_NO_WAIT = 0x20000,
  kZEB_CURS_OPT_OLD_RECORD = 0x40000,
};

// Cursor hook messages.
enum : s16 {
  kZEB_CURS_RECORD_CHANGED = 1,
  kZEB_CURS_RECORD_REMOVED = 2,
  kZEB_CURS_RECORD_ADDED = 3,
  kZEB_CURS_SELECTION_RECORD_CHANGED = 4,
  kZEB_CURS_FOUND_SET_CHANGED = 5,
  kZEB_CURS_SELECTION_CHANGED = 6,
  kZEB_CURS_QUERY_STARTED = 7,
  kZEB_CURS_RESULTS_ADDED = 8,
  kZEB_CURS_QUERY_DONE = 9,
  kZEB_CURS_QUERIES_ABORTED = 10,
  kZEB_CURS_INSERT_DONE = 11,
  kZEB_CURS_MODIFY_DONE = 12,
  kZEB_CURS_DELETE_DONE = 13,
  kZEB_CURS_OPENED = 14,
  kZEB_CURS_CLOSING = 15,
  kZEB_CURS_DESC_RECEIVED = 16,
  kZEB_CURS_JOB_STATUS = 17,
  kZEB_CURS_RAW_INSERT_ECHO = 18,
  kZEB_CURS_RAW_MODIFY_ECHO = 19,
  kZEB_CURS_RAW_DELETE_ECHO = 20,
  kZEB_CURS_MODIFY_ECHO_DONE = 21,
  kZEB_CURS_SELECTION_MODIFY_ECHO_DONE = 22,
  kZEB_CURS_DELETE_ECHO_DONE = 23,
  kZEB_CURS_SELECTION_DELETE_ECHO_DONE = 24,
  kZEB_CURS_SORTED = 25,
  kZEB_CURS_DETACHED_INSERT = 26,
  kZEB_CURS_DETACHED_DELETE = 27,
  kZEB_CURS_DETACHED_MODIFY = 28,
  kZEB_CURS_DETACHED_QUERY = 29,
};

// User access bits.
enum : u32 {
  kZEB_ACCESS_FULL = 0x1,
  kZEB_ACCESS_BROWSE = 0x2,
  kZEB_ACCESS_MODIFY = 0x4,
  kZEB_ACCESS_CREATE = 0x8,
  kZEB_ACCESS_DELETE = 0x10,
  kZEB_ACCESS_UPLOAD = 0x20,
  kZEB_ACCESS_DOWNLOAD = 0x40,
  kZEB_ACCESS_CHANGE_TEMPLATES = 0x80,
  kZEB_ACCESS_CREATE_USERS = 0x100,
};
constexpr u32 kZEB_ACCESS_ALL = 0x1FF;

// Actions asked of ZEB_CURS_GET_ACTION_ACCESS.
enum : s16 {
  kZEB_ACTION_BROWSE = 11,
  kZEB_ACTION_CREATE = 12,
  kZEB_ACTION_DELETE = 13,
  kZEB_ACTION_MODIFY = 14,
};

// Clone copy flags.
enum : u32 {
  kZEB_CURS_COPY_FOUND_SET = 0x1,
  kZEB_CURS_COPY_SELECTION = 0x2,
  kZEB_CURS_COPY_DELETE_IDS = 0x4,
  kZEB_CURS_COPY_HOOKS = 0x8,
  kZEB_CURS_COPY_SORT_KEYS = 0x10,
};

// ZEB_CURS_FIELD_SET_EXTENDED flags.
enum : u32 {
  kZEB_CURS_SET_NO_HOOK = 0x1,
  kZEB_CURS_SET_IF_CHANGED = 0x2,
  kZEB_CURS_SET_FULL_SIZE = 0x4,  // do not cut a string to its text
};

struct ZEB_CURS_HOOK_PARAMS {
  uintptr_t item;
  u32 count;
  u32 index;
  u32 recordId;
  const ZEB_FIELD *field;
  u8 flag;
};

using ZEB_CURSOR_HOOK_PROC = s32 (*)(ZEB_CURSOR *cursor, s16 message, ZEB_CURS_HOOK_PARAMS *params, void *user);

struct ZEB_CURSOR_HOOK {
  ZEB_CURSOR_HOOK_PROC callback;
  void *user;
};

struct ZEB_CURSOR {
  MEM_LLD links;                 // gCURSORS
  std::vector<u8> foundSet;      // records back to back
  u32 foundCount;
  std::vector<u8> selection;
  u32 selectionCount;
  std::vector<u32> deleteIds;
  u32 resultSetCount;
  u32 toExamine;
  ZEB_DESC desc;                 // own copy; desc.fields points into fields
  std::vector<ZEB_FIELD> fields;
  u8 *query;
  u32 baseId;
  u32 options;
  u32 cursorId;
  CLS_CLIENT *client;            // null for a local cursor
  u8 mounted;
  u8 openedOnce;
  std::vector<u32> pendingQueries;
  std::vector<ZEB_CURSOR_HOOK> hooks;
  void *exchange;
  std::vector<ZEB_SORT_KEY> sortKeys;
  u32 userAccess;
};

// The registry (head of the list).
extern ZEB_CURSOR *gCURSORS;

// ---- registry and record ------------------------------------------------------------------

ZEB_CURSOR *ZEB_CURS_GET_NEW();
bool _ZEB_CURS_EXISTS(const ZEB_CURSOR *cursor);
ZEB_CURSOR *ZEB_CURS_FIND_BY_ID(u32 id);
ZEB_FIELD *ZEB_CURS_GET_FIELD(ZEB_CURSOR *cursor, u32 fieldId);
u32 ZEB_CURS_GET_TABLE_FLAGS(const ZEB_CURSOR *cursor);
u8 *ZEB_CURS_GET_QUERY(ZEB_CURSOR *cursor);
// Disposes the previous query and takes the new one.
void ZEB_CURS_SET_QUERY(ZEB_CURSOR *cursor, u8 *query);
bool ZEB_CURS_ADD_HOOK(ZEB_CURSOR *cursor, ZEB_CURSOR_HOOK_PROC callback, void *user);
bool ZEB_CURS_REM_HOOK(ZEB_CURSOR *cursor, ZEB_CURSOR_HOOK_PROC callback, void *user);
void ZEB_CURS_SET_USER_ACCESS(ZEB_CURSOR *cursor, u32 bits);
bool ZEB_CURS_GET_ACTION_ACCESS(const ZEB_CURSOR *cursor, s16 action);
void ZEB_CURS_UNSORT(ZEB_CURSOR *cursor);
u32 ZEB_CURS_GET_NEW_ID(ZEB_CURSOR *cursor);
u32 ZEB_CURS_GET_NEW_IDS(ZEB_CURSOR *cursor, u32 n);
bool _ZEB_CURS_QUERY_PENDING(const ZEB_CURSOR *cursor, u32 queryNumber);
// The layout carries one presence byte after every value.
bool _ZEB_CURS_DESC_HAS_FIELD_FLAGS(const ZEB_DESC *desc);

// ---- lifecycle ----------------------------------------------------------------------------

ZEB_CURSOR *ZEB_CURS_NEW(u32 baseId, u32 tableId, u32 options, CLS_CLIENT *client, ZEB_CURSOR_HOOK_PROC hook,
                         void *user);
ZEB_CURSOR *ZEB_CURS_CLONE(ZEB_CURSOR *source, u32 copyFlags, u32 options);
void ZEB_CURS_DISPOSE(ZEB_CURSOR **cursor);
bool _ZEB_CURS_LOCAL_MOUNT(ZEB_CURSOR *cursor, u32 tableId);
void _ZEB_CURS_LOCAL_UNMOUNT(ZEB_CURSOR *cursor);
// ORed hook results; 0 when the cursor is not registered. Stops at once when a hook disposes
// the cursor.
s32 _ZEB_CURS_CALL_HOOK(ZEB_CURSOR *cursor, s16 message, uintptr_t a, uintptr_t b);

// ---- data access --------------------------------------------------------------------------

u8 *_ZEB_CURS_RECORD_GETDATA(ZEB_CURSOR *cursor, u8 sel, u32 index);
u8 *ZEB_CURS_RECORD_GET_Nth(ZEB_CURSOR *cursor, u8 sel, u32 index);
u32 ZEB_CURS_RECORD_COUNT(const ZEB_CURSOR *cursor, u8 sel);
u32 ZEB_CURS_RECORD_GET_ID(ZEB_CURSOR *cursor, u8 sel, u32 index);
u32 ZEB_CURS_RECORD_GET_FLAGS(ZEB_CURSOR *cursor, u8 sel, u32 index);
// The value inside the record; size is the field's, 4 for the record head (the id alone).
u8 *_ZEB_CURS_FIELD_GETDATA(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u32 *size, ZEB_FIELD **field);
bool ZEB_CURS_FIELD_GET(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, void *destination, u32 max);
u8 *ZEB_CURS_FIELD_GET_PTR(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index);
bool ZEB_CURS_FIELD_SET_EXTENDED(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, const void *value, u32 size,
                                 u32 flags);
bool ZEB_CURS_FIELD_SET_BY_VAL(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u32 value);
bool ZEB_CURS_RECORD_DELETE_BY_ID(ZEB_CURSOR *cursor, u32 recordId);
bool ZEB_CURS_RECORD_DELETE(ZEB_CURSOR *cursor, u32 index, bool all);

// ---- text ---------------------------------------------------------------------------------

// The value as text (the field-text hook first when the field asks for it); false only for a
// missing field or value.
bool ZEB_CURS_FIELD_DATA_TO_STRING(ZEB_CURSOR *cursor, u32 fieldId, const u8 *value, StringPtr text);
// "-" for a missing or absent value; always true.
bool ZEB_CURS_DATA_TO_STRING(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, StringPtr text);
// The text-to-field hook first; types without a reading leave the value untouched.
bool ZEB_CURS_STRING_TO_FIELD_DATA(ZEB_CURSOR *cursor, u32 fieldId, ConstStringPtr text, u8 *value);

// ---- lists --------------------------------------------------------------------------------

// Replaces the found set with count records (copied; the caller keeps its block).
bool ZEB_CURS_FOUND_SET(ZEB_CURSOR *cursor, const u8 *records, u32 count);
bool ZEB_CURS_DATA_DISPOSE(ZEB_CURSOR *cursor, u8 sel);
bool ZEB_CURS_SELECTION_SET(ZEB_CURSOR *cursor, std::vector<u8> records, u32 count);
bool ZEB_CURS_DATA_REMOVE_ONE(ZEB_CURSOR *cursor, u8 sel, u32 index);
bool ZEB_CURS_SELECTION_CREATE(ZEB_CURSOR *cursor, u32 count, bool withIds);
bool ZEB_CURS_SELECTION_CREATE_MORE(ZEB_CURSOR *cursor, u32 count, bool withIds);
bool ZEB_CURS_RECORD_MOVE(ZEB_CURSOR *source, ZEB_CURSOR *destination, u32 index, u32 destinationIndex, u8 fromSel,
                          u8 toSel, bool append, bool keep);
bool ZEB_CURS_RECORD_TO_SELECTION(ZEB_CURSOR *source, ZEB_CURSOR *destination, u32 index, bool all);

// Sort modes.
enum : s16 {
  kZEB_CURS_SORT_NOW = 1,
  kZEB_CURS_SORT_ADD_KEY = 2,
  kZEB_CURS_SORT_REMOVE_KEY = 3,
  kZEB_CURS_SORT_SET_KEY = 4,
  kZEB_CURS_SORT_HAS_KEY = 5,
};
bool ZEB_CURS_SORT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u16 value, s16 mode);

// ---- writes and queries ---------------------------------------------------------------------
//
// A local cursor's request becomes a job of its base, a remote one's a message of the link.
// With wait: true when the request succeeded. Without: true when it was made; the outcome
// arrives as hook messages 11-13 or 9. The engine hooks of kinds 12-14 hear each write first.

bool ZEB_CURS_SELECTION_INSERT(ZEB_CURSOR *cursor, bool wait);
bool ZEB_CURS_SELECTION_MODIFY(ZEB_CURSOR *cursor, bool wait);
// The collected ids are given to the request and the list emptied, whatever the outcome.
bool ZEB_CURS_DELETED_DELETE(ZEB_CURSOR *cursor, bool wait);
// Null query: the cursor's own. Empties the found set and fills it with the results; a query
// with the narrowing flag instead keeps only the found records that fit (no base is asked,
// the flag is cleared); one with the delete flag deletes by query.
bool ZEB_CURS_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait);
// Takes the found records that fit out of the found set and deletes every stored record that
// fits; the query's delete flag is set for the request only.
bool ZEB_CURS_DELETE_BY_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait);
// Ends every pending query (message 10): results still on their way are dropped unheard. A
// remote cursor with wait also waits for the server's answer.
bool ZEB_CURS_QUERY_ABORT(ZEB_CURSOR *cursor, bool wait);

bool _ZEB_CURS_LOCAL_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait);
bool _ZEB_CURS_LOCAL_QUERY_ABORT(ZEB_CURSOR *cursor);
// Results for the cursor, from its job (null: from the link, which has checked that the
// query is pending): count records, borrowed, appended to the found set (with filter only
// those that fit the cursor's query) or, for a local result-set query, to its files; with
// count 0, records is a ZEB_DESC (with its fields) that the cursor copies (message 16).
// Batches of a job whose query is no longer pending are dropped.
void _ZEB_CURS_LOCAL_QUERY_RECEIVE_EXT(ZEB_JOB *job, const u8 *records, u32 count, bool last, u32 cursorId,
                                       bool filter);

// The engine hooks at a cursor's calls: a new selection record (field null: the whole
// record), and the writes about to be requested.
void _ZEB_CALL_PREP_DATA(ZEB_CURSOR *cursor, const ZEB_FIELD *field, u32 index);
void _ZEB_CALL_CURS_INS(ZEB_CURSOR *cursor);
void _ZEB_CALL_CURS_DEL(ZEB_CURSOR *cursor);
void _ZEB_CALL_CURS_MOD(ZEB_CURSOR *cursor);

// The query as one line, each value as this cursor shows it.
void ZEB_QUERY_TO_STRING(const u8 *query, ZEB_CURSOR *cursor, StringPtr text);

// ---- containers -----------------------------------------------------------------------------
//
// A container field's value (96 bytes) names data kept beside the record; local cursors read
// and write it through the table, remote ones through the link.

// Copies the field's 96-byte value.
bool ZEB_CURS_CONTAINER_GET_INFO(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u8 *value);
// The data (MEM_NEW_PTR, the caller's) of length bytes (0: the value's data length) into
// *data; true when data came back or the value's data length is 0.
bool ZEB_CURS_CONTAINER_GET_CONTENT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, u8 **data, u32 length);
// Writes the data under a new value (flags, length, content type, a name of at most 31
// characters); once stored, the record's field takes the value, or is cleared when neither
// data nor a content type was given. A failed write leaves the field as it was.
bool ZEB_CURS_CONTAINER_SET_CONTENT_EXT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, const u8 *data,
                                        u32 length, ConstStringPtr name, u32 contentType, u32 flags, bool wait,
                                        bool notify);
bool ZEB_CURS_CONTAINER_SET_CONTENT(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, const u8 *data, u32 length,
                                    ConstStringPtr name, u32 contentType, u32 flags, bool wait);
// The local halves: the data (null when there is none) and its size; the write completes the
// value.
u8 *_ZEB_CURS_LOCAL_CONT_READ(ZEB_CURSOR *cursor, u32 recordId, u32 fieldId, u32 length, u32 *got);
bool _ZEB_CURS_LOCAL_CONT_WRITE(ZEB_CURSOR *cursor, u32 recordId, u8 *value, u32 fieldId, const u8 *data,
                                u32 length);

// ---- echoes ---------------------------------------------------------------------------------
//
// Records in the cursor's layout, the machine's order. A delete echo's flag is 1 for records
// a relation cascade deleted.
void _ZEB_CURS_ECHO_DELETE(ZEB_CURSOR *cursor, const u32 *ids, u32 count, u8 flag);
void _ZEB_CURS_ECHO_INSERT(ZEB_CURSOR *cursor, const u8 *records, u32 count);
void _ZEB_CURS_ECHO_MODIFY(ZEB_CURSOR *cursor, const u8 *records, u32 count);
