// The client side of the database link: the message codes of the 'zeb?' set and the two
// entry points through which an application hands its link's incoming messages and status
// changes to the database.
//
// Model: this program opens no remote cursor, so the entry points only consume the database's
// own messages: the blocks of the codes that belong to the database are freed and the call
// answers true; any other code answers false and leaves the block to the caller. A status
// changes nothing. Main thread only.
#pragma once

#include "cls_pipes.h"

// Four-character codes of the link, 'zeb1' to 'zebG' (C: client to server, S: the reverse).
constexpr u32 ZebCode(char last) { return (u32('z') << 24) | (u32('e') << 16) | (u32('b') << 8) | u8(last); }
constexpr u32 kZEB_CLS_OPEN_CURSOR = ZebCode('1');          // C: open a cursor, wait for 'zeb2'
constexpr u32 kZEB_CLS_CURSOR_OPENED = ZebCode('2');        // S: the description, empty when refused
constexpr u32 kZEB_CLS_CLOSE_CURSOR = ZebCode('3');         // C: no reply
constexpr u32 kZEB_CLS_CURSOR_CLOSED = ZebCode('4');        // S: dropped by the client
constexpr u32 kZEB_CLS_NEW_IDS = ZebCode('5');              // C: number of ids wanted
constexpr u32 kZEB_CLS_NEW_IDS_REPLY = ZebCode('6');        // S: first id of the run
constexpr u32 kZEB_CLS_TRANSACTION = ZebCode('7');          // C: a change, query or abort
constexpr u32 kZEB_CLS_TRANSACTION_DONE = ZebCode('8');     // S: its completion
constexpr u32 kZEB_CLS_QUERY_ITEMS = ZebCode('9');          // S: records, a description or a status
constexpr u32 kZEB_CLS_DELETE_ECHO = ZebCode(':');          // S: deleted record ids
constexpr u32 kZEB_CLS_MODIFY_ECHO = ZebCode(';');          // S: modified records
constexpr u32 kZEB_CLS_INSERT_ECHO = ZebCode('<');          // S: inserted records
constexpr u32 kZEB_CLS_GET_TAB_DATA = ZebCode('=');         // C: the record heads of a table
constexpr u32 kZEB_CLS_TAB_DATA = ZebCode('>');             // S: awaited by a synchronous retrieve
constexpr u32 kZEB_CLS_LIST_TABLES = ZebCode('?');          // C: u32 base id
constexpr u32 kZEB_CLS_TABLE_LIST = ZebCode('@');           // S: awaited by a synchronous retrieve
constexpr u32 kZEB_CLS_CONT_READ = ZebCode('A');            // C: container data wanted
constexpr u32 kZEB_CLS_CONT_DATA = ZebCode('B');            // S: awaited by a synchronous retrieve
constexpr u32 kZEB_CLS_CONT_WRITE = ZebCode('C');           // C: container data
constexpr u32 kZEB_CLS_CONT_WRITTEN = ZebCode('D');         // S: awaited by a synchronous retrieve
constexpr u32 kZEB_CLS_OPEN_CURSOR_ASYNC = ZebCode('F');    // C: as 'zeb1' without waiting
constexpr u32 kZEB_CLS_CURSOR_OPENED_ASYNC = ZebCode('G');  // S: as 'zeb2'

// True when the message belongs to the database; the block is then consumed (freed here).
bool ZEB_CLS_CLIENT_DATA(u32 code, void *data, u32 size, void *value);
void ZEB_CLS_CLIENT_STATUS(CLS_PIPE *pipe, s16 status);
