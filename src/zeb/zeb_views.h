// Three services of a base: the view layout of tables with relations, the queue of
// transaction requests, and the registry of cursors open on its tables with the echoes of
// finished changes to them.
//
// Model: a table with relations (description flag bit 31) stores a relation field as the
// related record's id and shows it, in its view, as a value of that record (optionally with
// the id in the 4 bytes before it). Fields correspond by index in the two descriptions.
//
// Transactions are numbered 1 to 4294967293 and then from 1 again; the job engine makes one
// current at a time and calls its callback with BEGIN, IDLE and END.
//
// The open-cursor registry holds local cursors (no connection) and those of link clients. An
// echo of inserted, modified or deleted records reaches every open entry of the table that
// takes echoes (option bit 1 clear): a local cursor through the cursor layer's echo call, a
// link connection once per connection and layout (view first, then stored) through the link
// server's send call. Both are installed with ZEB_ECHO_INSTALL by those layers; without them
// an echo reaches no one. Closed entries stay until the base idle purges them, never while an
// echo walks the registry.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

// ---- transactions ---------------------------------------------------------------------------

enum : s16 {
  kZEB_TRANSACTION_BEGIN = 1,  // the request became current; answering 0 drops it
  kZEB_TRANSACTION_IDLE = 2,
  kZEB_TRANSACTION_END = 3,    // ended and its jobs done; freed after the call
};
// The last number given before the sequence starts again at 1.
constexpr u32 kZEB_TRANSACTION_LAST = 0xFFFFFFFDu;

using ZEB_TRANSACTION_PROC = s32 (*)(ZEB_TRANSACTION *request, s16 message, void *user);

struct ZEB_TRANSACTION {
  MEM_LLD links;
  u8 ended;
  u32 number;
  u32 options;  // bits 0 and 2: scheduling
  ZEB_TRANSACTION_PROC callback;
  void *user;
};

// The new request's number; 0 when the base is not open or memory is short.
u32 ZEB_BASE_TRANSACTION_REQUEST(u32 baseId, ZEB_TRANSACTION_PROC callback, void *user, u32 options);
// The current request is marked ended; a queued one is dropped without its callback.
void ZEB_BASE_TRANSACTION_END(u32 baseId, u32 number);

// ---- open cursors and echoes ------------------------------------------------------------------

enum : u32 {
  kZEB_OPEN_CURSOR_RAW = 0x1,        // works in the stored layout
  kZEB_OPEN_CURSOR_NO_ECHOES = 0x2,
};

struct ZEB_OPEN_CURSOR {
  MEM_LLD links;
  u32 cursorId;    // 0: closed, waiting for the purge
  u32 tableId;
  Str63 name;
  void *connection;  // null for a local cursor
  u32 options;
  void *server;    // the link server that registered it
};

// What the cursor layer and the link server do with an echo. Records come in the layout the
// entry asked for; raw says which.
struct ZEB_ECHO_PROCS {
  void (*local_insert)(u32 cursorId, const u8 *records, u32 count);
  void (*local_modify)(u32 cursorId, const u8 *records, u32 count);
  void (*local_delete)(u32 cursorId, const u32 *ids, u32 count, u8 cascade);
  void (*send_inserted)(void *server, void *connection, u32 baseId, u32 tableId, const u8 *records, u32 count,
                        u8 raw);
  void (*send_modified)(void *server, void *connection, u32 baseId, u32 tableId, const u8 *records, u32 count,
                        u8 raw);
  void (*send_deleted)(void *server, void *connection, u32 baseId, u32 tableId, const u32 *ids, u32 count,
                       u8 cascade);
};
// Copies procs (null entries do nothing); null removes them all.
void ZEB_ECHO_INSTALL(const ZEB_ECHO_PROCS *procs);

bool _ZEB_BASE_OPEN_CURSOR_ADD(ZEB_BASE *base, u32 cursorId, u32 tableId, void *connection, ConstStringPtr name,
                               u32 options, void *server);
bool _ZEB_BASE_OPEN_CURSOR_DEL(ZEB_BASE *base, u32 cursorId, void *connection);
// Frees closed entries unless an echo is walking the registry.
void _ZEB_BASE_OPEN_CURSOR_PURGE(ZEB_BASE *base);
// Records in the stored layout.
bool _ZEB_BASE_OPEN_CURSOR_TELL_INS(ZEB_BASE *base, u32 tableId, const u8 *records, u32 count);
bool _ZEB_BASE_OPEN_CURSOR_TELL_MOD(ZEB_BASE *base, u32 tableId, const u8 *records, u32 count);
bool _ZEB_BASE_OPEN_CURSOR_TELL_DEL(ZEB_BASE *base, u32 tableId, const u32 *ids, u32 count, u8 cascade);

// Frees every registry entry and transaction request of a closing base.
void _ZEB_BASE_VIEWS_CLEAR(ZEB_BASE *base);

// ---- views --------------------------------------------------------------------------------

// New blocks (MEM_NEW_PTR) of count converted records; false when memory is short.
bool _ZEB_BASE_RAW_TO_VIEW(ZEB_TABLE *table, const u8 *records, u8 **converted, u32 count);
bool _ZEB_BASE_VIEW_TO_RAW(ZEB_TABLE *table, const u8 *records, u8 **converted, u32 count);
