// The database link: cursors whose base lives in another program. A remote cursor carries a
// packet client; each of its operations becomes a 'zeb?' message, answered by the link server
// of the program holding the base.
//
// Wire: every integer big-endian; three heads (the open request of 100 bytes, the
// transaction head of 48 bytes, the container head of 116 bytes), encoded field by field
// here. Records travel in the requesting cursor's layout, each value converted by its type.
//
// Client: the owner creates its packet client with ZEB_CLS_CLIENT_CALLBACK and
// ZEB_CLS_CLIENT_STATUS_HOOK (or forwards to ZEB_CLS_CLIENT_PIPE_DATA / ZEB_CLS_CLIENT_STATUS
// from its own callbacks). Every message is tied to the connection it came on: it reaches
// only the cursors whose client uses that pipe, and ends only a wait started on it. Nothing
// from the wire is trusted: the cursor is looked up first, then every size and count is
// checked against the bytes that arrived; a message that does not fit is dropped and logged.
//
// Server: ZEB_CLS_SERVER_START makes a packet server whose messages go to
// ZEB_CLS_SERVER_DATA. It serves only the peers its settings name (the local machine by
// default), applies the tables' access bits itself, never sends password values, and forgets
// a connection's cursors, jobs and result sets when the link drops.
//
// Threads: main thread only. Waits service the client and yield; hooks may run inside them.
#pragma once

#include <vector>

#include "cls_pipes.h"
#include "zeb_base.h"

struct CLS_CLIENT;
struct CLS_SERVER;
struct CLS_SERVER_SETUP;
struct ZEB_CURSOR;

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

// Transaction kinds.
enum : s16 {
  kZEB_TRANS_ITEMS = 0,
  kZEB_TRANS_DELETE = 1,
  kZEB_TRANS_MODIFY = 2,
  kZEB_TRANS_INSERT = 3,
  kZEB_TRANS_QUERY = 4,
  kZEB_TRANS_ABORT = 5,
  kZEB_TRANS_QUERY_IDS = 6,
  kZEB_TRANS_FETCH = 7,
  kZEB_TRANS_QUERY_FIRST_BASE = 8,
  kZEB_TRANS_STATUS = 9,
  kZEB_TRANS_CONTINUE = 10,
};

constexpr u32 kZEB_CLS_CURS_SIZE = 100;
constexpr u32 kZEB_CLS_TRANS_SIZE = 48;
constexpr u32 kZEB_CLS_CONT_SIZE = 116;
constexpr u32 kZEB_CLS_STATUS_TEXT_SIZE = 64;
constexpr u32 kZEB_CLS_TABLE_INFO_SIZE = 72;
constexpr s16 kZEB_CLS_PROTOCOL = 5;
constexpr s16 kZEB_CLS_PROTOCOL_OLD = 4;  // 68-byte field entries
// Most ids one 'zeb5' reserves.
constexpr u32 kZEB_CLS_MAX_NEW_IDS = 65536;

// The open request and reply head: the description travels without its field array.
struct ZEB_CLS_CURS {
  u32 options;
  u32 baseId;
  u32 tableId;
  u32 cursorId;
  ZEB_DESC desc;  // request: zero; fields never read or written here
  s16 version;    // request only: in the field-count slot
};
void ZEB_CLS_CURS_ENCODE(const ZEB_CLS_CURS &c, bool request, u8 out[kZEB_CLS_CURS_SIZE]);
ZEB_CLS_CURS ZEB_CLS_CURS_DECODE(const u8 in[kZEB_CLS_CURS_SIZE]);

struct ZEB_CLS_TRANS {
  u32 options;
  u32 baseId;
  u32 tableId;
  u32 cursorId;   // echoes of records: 1 stored layout, 0 view layout
  s16 kind;
  u32 dataSize;   // 'zeb8': records found or handled
  u32 itemCount;
  u32 result;     // 'zeb8': 1 success; 'zeb9': records still to examine
  u8 flag;
  u32 queryNumber;
};
void ZEB_CLS_TRANS_ENCODE(const ZEB_CLS_TRANS &t, u8 out[kZEB_CLS_TRANS_SIZE]);
ZEB_CLS_TRANS ZEB_CLS_TRANS_DECODE(const u8 in[kZEB_CLS_TRANS_SIZE]);

// The container head; value is the 96-byte container value in the machine's order (only its
// flags, data length and content type are converted, the rest travels as it stands).
struct ZEB_CLS_CONT {
  u32 recordId;
  u32 fieldId;
  u32 tableId;
  u32 baseId;
  u32 length;
  u8 value[96];
};
void ZEB_CLS_CONT_ENCODE(const ZEB_CLS_CONT &c, u8 out[kZEB_CLS_CONT_SIZE]);
ZEB_CLS_CONT ZEB_CLS_CONT_DECODE(const u8 in[kZEB_CLS_CONT_SIZE]);

// A description with fields of the wire (84 bytes, then count entries of fieldSize bytes):
// false unless the bytes hold it whole and every field lies inside the record.
bool _ZEB_CLS_DESC_DECODE(const u8 *data, u32 size, u32 fieldSize, ZEB_DESC *desc, std::vector<ZEB_FIELD> *fields);

// ---- client ---------------------------------------------------------------------------------

bool _ZEB_CLS_CURS_MOUNT(ZEB_CURSOR *cursor, u32 tableId, bool wait);
void _ZEB_CLS_CURS_UNMOUNT(ZEB_CURSOR *cursor);
// First id of the run; 0xFFFFFFFF when no answer came, 0 when the cursor is unusable.
u32 _ZEB_CLS_CURS_NEW_ID(ZEB_CURSOR *cursor, u32 count);
// True when the message was queued; with wait, when the server also reported success.
bool _ZEB_CLS_CURS_INSERT(ZEB_CURSOR *cursor, bool wait);
bool _ZEB_CLS_CURS_MODIFY(ZEB_CURSOR *cursor, bool wait);
bool _ZEB_CLS_CURS_DELETE(ZEB_CURSOR *cursor, const u32 *ids, u32 count, bool wait);
bool _ZEB_CLS_CURS_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait);
bool _ZEB_CLS_CURS_QUERY_ABORT(ZEB_CURSOR *cursor, bool wait);
// A range of the server-side result set of the cursor's last result-set query, appended to
// the found set.
bool _ZEB_CLS_CURS_FETCH(ZEB_CURSOR *cursor, u32 first, u32 count, bool wait);
// The data (MEM_NEW_PTR, the caller's) or null; *got its size.
u8 *_ZEB_CLS_CONT_READ(ZEB_CURSOR *cursor, u32 recordId, u32 fieldId, u32 length, u32 *got);
// With wait: true when the server stored the data.
bool _ZEB_CLS_CONT_WRITE(ZEB_CURSOR *cursor, u32 recordId, const u8 *value, u32 fieldId, const u8 *data, u32 length,
                         bool wait);
// The 24-byte record heads of the table (host order), asked of the server.
std::vector<u8> _ZEB_CLS_GET_TAB_DATA(CLS_CLIENT *client, u32 baseId, u32 tableId);

// True when the message belongs to the database (the block is then consumed). The
// connection is not known here, so the message reaches no cursor.
bool ZEB_CLS_CLIENT_DATA(u32 code, void *data, u32 size, void *value);
// The same for a message that came on pipe.
bool ZEB_CLS_CLIENT_PIPE_DATA(CLS_PIPE *pipe, u32 code, void *data, u32 size);
void ZEB_CLS_CLIENT_STATUS(CLS_PIPE *pipe, s16 status);
// Callbacks for CLS_CLIENT_INIT of a remote cursor's client (a block not taken is freed).
void ZEB_CLS_CLIENT_CALLBACK(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe);
s32 ZEB_CLS_CLIENT_STATUS_HOOK(CLS_PIPE *pipe, s16 code, void *user);
// The result of the last completion a wait took (1 success).
u8 ZEB_CLS_LAST_RESULT();

// ---- server ---------------------------------------------------------------------------------

// Peers served (IPv4, host order); none: the local machine only.
void ZEB_CLS_SERVER_SET_PEERS(const std::vector<u32> &peers);
bool ZEB_CLS_SERVER_PEER_ALLOWED(u32 ip);
// A packet server feeding the link (setup as for CLS_SERVER_INIT).
CLS_SERVER *ZEB_CLS_SERVER_START(CLS_SERVER_SETUP *setup);
bool ZEB_CLS_SERVER_DATA(CLS_SERVER *server, u32 code, void *data, u32 size, CLS_PIPE *pipe);
// A connection's end: its cursors, jobs and result sets go.
void ZEB_CLS_SERVER_STATUS(CLS_PIPE *pipe, s16 code);
// Echo senders, called by the bases' open-cursor registries.
void _ZEB_CLS_CURS_SEND_DELETE_ECHO(void *server, void *pipe, u32 baseId, u32 tableId, const u32 *ids, u32 count,
                                    u8 flag);
void _ZEB_CLS_CURS_SEND_MODIFIED_ECHO(void *server, void *pipe, u32 baseId, u32 tableId, const u8 *records,
                                      u32 count, u8 raw);
void _ZEB_CLS_CURS_SEND_INSERTED_ECHO(void *server, void *pipe, u32 baseId, u32 tableId, const u8 *records,
                                      u32 count, u8 raw);

// Installs the echo calls of local cursors and of the link server, and the connection-busy
// test of the job engine. The program's start calls it.
void ZEB_CLS_INSTALL();
