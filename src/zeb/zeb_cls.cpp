// The database link's heads and its client side: remote cursors opened, changed and queried
// through their packet client, and the messages of their server applied to them.
#include "zeb_cls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bytes.h"
#include "record_fields.h"
#include "cls_client.h"
#include "qx_core.h"
#include "qx_mem.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_query.h"
#include "zeb_swixel.h"

// ---- heads ----------------------------------------------------------------------------------

namespace {

using record_fields::Field;
using enum record_fields::Kind;

// The four ids take bytes 0 to 15 of the 100-byte head. The 84-byte description behind them has
// its own coder, so it has no entry here.
constexpr Field kCursHead[] = {
    {.at = 0, .kind = kU32, .member = offsetof(ZEB_CLS_CURS, options)},
    {.at = 4, .kind = kU32, .member = offsetof(ZEB_CLS_CURS, baseId)},
    {.at = 8, .kind = kU32, .member = offsetof(ZEB_CLS_CURS, tableId)},
    {.at = 12, .kind = kU32, .member = offsetof(ZEB_CLS_CURS, cursorId)},
};

}  // namespace

// Writes the ids, then the description from byte 16, all big-endian. In a request the description
// keeps the zeros of the memset except for the version, at byte 28 (16 + 12); otherwise c.desc is
// encoded there and c.version is ignored.
void ZEB_CLS_CURS_ENCODE(const ZEB_CLS_CURS &c, bool request, u8 out[kZEB_CLS_CURS_SIZE]) {
  std::memset(out, 0, kZEB_CLS_CURS_SIZE);
  record_fields::encode(kCursHead, &c, out, true);
  if (request) {
    // The field-count slot of the empty description carries the protocol version.
    bytes::put_u16_be(out + 16 + 12, u16(c.version));
    return;
  }
  ZEB_DESC_ENCODE(&c.desc, out + 16, true);
}

// Reads both directions with one layout. The field-count slot fills desc.fieldCount and version
// alike, so a reply with 12 fields also shows version 12; version has a meaning only in a request.
ZEB_CLS_CURS ZEB_CLS_CURS_DECODE(const u8 in[kZEB_CLS_CURS_SIZE]) {
  ZEB_CLS_CURS c{};
  record_fields::decode(kCursHead, in, &c, true);
  ZEB_DESC_DECODE(in + 16, &c.desc, true);
  // A pointer has no meaning on the wire. Whoever keeps the description attaches its own field
  // array, as take_open_reply does.
  c.desc.fields = nullptr;
  c.version = s16(c.desc.fieldCount);
  return c;
}

namespace {

// Bytes 16-17, 33-35 and 40-47 have no entry. They go out as zero only because
// ZEB_CLS_TRANS_ENCODE clears the buffer before it encodes.
constexpr Field kTrans[] = {
    {.at = 0, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, options)},
    {.at = 4, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, baseId)},
    {.at = 8, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, tableId)},
    {.at = 12, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, cursorId)},
    {.at = 18, .kind = kU16, .member = offsetof(ZEB_CLS_TRANS, kind)},
    {.at = 20, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, dataSize)},
    {.at = 24, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, itemCount)},
    {.at = 28, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, result)},
    {.at = 32, .kind = kRaw, .member = offsetof(ZEB_CLS_TRANS, flag), .count = 1},
    {.at = 36, .kind = kU32, .member = offsetof(ZEB_CLS_TRANS, queryNumber)},
};

constexpr u32 kContValueAt = 20;
// These entries cover all 116 bytes without a gap (20 bytes of numbers, then the 96 of the value),
// so the encoder needs no memset first.
constexpr Field kCont[] = {
    {.at = 0, .kind = kU32, .member = offsetof(ZEB_CLS_CONT, recordId)},
    {.at = 4, .kind = kU32, .member = offsetof(ZEB_CLS_CONT, fieldId)},
    {.at = 8, .kind = kU32, .member = offsetof(ZEB_CLS_CONT, tableId)},
    {.at = 12, .kind = kU32, .member = offsetof(ZEB_CLS_CONT, baseId)},
    {.at = 16, .kind = kU32, .member = offsetof(ZEB_CLS_CONT, length)},
    {.at = kContValueAt, .kind = kRaw, .member = offsetof(ZEB_CLS_CONT, value), .count = 96},
};
// The value's fields that travel converted: flags, data length and content type.
constexpr u32 kContConverted[] = {0, 4, 56};

u32 get_host(const u8 *p) { return zeb_get_u32(p); }
// Writes in the machine's own order, the counterpart of get_host, so that a field inside a raw
// byte block can be changed in place.
void put_host(u8 *p, u32 v) {
  if (kZEB_HOST_BIG)
    bytes::put_u32_be(p, v);
  else
    bytes::put_u32_le(p, v);
}

}  // namespace

void ZEB_CLS_TRANS_ENCODE(const ZEB_CLS_TRANS &t, u8 out[kZEB_CLS_TRANS_SIZE]) {
  std::memset(out, 0, kZEB_CLS_TRANS_SIZE);
  record_fields::encode(kTrans, &t, out, true);
}

ZEB_CLS_TRANS ZEB_CLS_TRANS_DECODE(const u8 in[kZEB_CLS_TRANS_SIZE]) {
  ZEB_CLS_TRANS t{};
  record_fields::decode(kTrans, in, &t, true);
  return t;
}

// The table copies the value as raw bytes first; the loop then overwrites three of its fields, so
// the order of the two steps matters. On a little-endian machine a data length of 258 lies in the
// value as 02 01 00 00 and leaves at byte 24 (20 + 4) as 00 00 01 02.
void ZEB_CLS_CONT_ENCODE(const ZEB_CLS_CONT &c, u8 out[kZEB_CLS_CONT_SIZE]) {
  record_fields::encode(kCont, &c, out, true);
  for (u32 at : kContConverted) bytes::put_u32_be(out + kContValueAt + at, get_host(c.value + at));
}

ZEB_CLS_CONT ZEB_CLS_CONT_DECODE(const u8 in[kZEB_CLS_CONT_SIZE]) {
  ZEB_CLS_CONT c{};
  record_fields::decode(kCont, in, &c, true);
  // The source is the wire buffer, not c.value, so the result does not depend on what the raw copy
  // left in these three places.
  for (u32 at : kContConverted) put_host(c.value + at, bytes::get_u32_be(in + kContValueAt + at));
  return c;
}

namespace {

// Largest record the link takes.
constexpr u32 kMaxRecordSize = 1u << 24;

}  // namespace

// Decodes into locals and writes *desc and *fields only after the last check, so a caller's values
// survive a failure. desc->fields stays null on success; the caller must point it at the vector
// once that has reached its final place.
bool _ZEB_CLS_DESC_DECODE(const u8 *data, u32 size, u32 fieldSize, ZEB_DESC *desc, std::vector<ZEB_FIELD> *fields) {
  if (!data || size < kZEB_DESC_SIZE || (fieldSize != kZEB_FIELD_SIZE && fieldSize != kZEB_FIELD_SIZE_V4))
    return false;
  ZEB_DESC d{};
  ZEB_DESC_DECODE(data, &d, true);
  d.fields = nullptr;
  // An empty description, as sent for a refused open, fails here on its zero field count. The
  // bounds on recordSize also keep later products of count and record size meaningful.
  if (d.fieldCount == 0 || d.recordSize < kZEB_RECORD_HEAD_SIZE || d.recordSize > kMaxRecordSize) return false;
  // Computed in 64 bits so that the product cannot wrap. Bytes beyond the last entry are accepted
  // here; query_items, which needs an exact fit, checks that itself.
  if (u64(size) < kZEB_DESC_SIZE + u64(d.fieldCount) * fieldSize) return false;
  std::vector<ZEB_FIELD> f(d.fieldCount);
  for (u16 i = 0; i < d.fieldCount; ++i) {
    // The older protocol's entries are shorter. Copying them into a zeroed entry of full size lets
    // one decoder serve both, with the missing tail read as zeros.
    u8 entry[kZEB_FIELD_SIZE] = {};
    std::memcpy(entry, data + kZEB_DESC_SIZE + size_t(i) * fieldSize, fieldSize);
    ZEB_FIELD_DECODE(entry, &f[i], true);
    f[i].compare = nullptr;
    // Every value and its presence byte lie inside the record.
    if (u64(f[i].offset) + f[i].size >= d.recordSize) return false;
    // A relation field needs at least four bytes in front of its value; with a smaller offset
    // those would lie before the start of the record.
    if ((f[i].flags & kZEB_FIELD_RELATION_ID) && f[i].offset < 4) return false;
  }
  *desc = d;
  *fields = std::move(f);
  return true;
}

// ---- client ---------------------------------------------------------------------------------

namespace {

// Seconds a synchronous retrieve may take. Container transfers get twice as long as the other
// requests. wait_for uses neither: it has no time limit of its own.
constexpr u32 kReplySeconds = 60;
constexpr u32 kContainerSeconds = 120;

// Starts at 1 because 0 in a Wait stands for "no particular query". Queries and fetches share this
// one sequence across all cursors.
u32 gQuerySeq = 1;
u8 gResult = 0;

// One synchronous wait for a completion; nested waits each have their own.
struct Wait {
  // Kept by value together with the cursor id, so that matching a completion needs neither the
  // client nor the cursor of the wait.
  CLS_PIPE *pipe;
  u32 cursorId;
  s16 kind;
  u32 queryNumber;  // 0 for changes
  bool done;
  u8 result;
};
// Points at Wait objects on the stacks of running wait_for calls, innermost last. Each call must
// take its own entry out before it returns.
std::vector<Wait *> gWaits;

void link_log(const char *text, u32 value) { ZEB_LOG(text, "link", value, -1, kZEB_LOG_CURS, nullptr); }

// Compares addresses along the list of clients without reading through the argument, so it can be
// asked about a client that may have been disposed meanwhile.
bool client_alive(const CLS_CLIENT *client) {
  for (CLS_CLIENT *c = gCLSC; c; c = reinterpret_cast<CLS_CLIENT *>(c->links.next))
    if (c == client) return true;
  return false;
}

// The order of the tests matters: the cursor must be registered before its client is read, and the
// client must be listed before its pipe is read. Callers ask again after anything that may have
// run hooks.
bool usable(const ZEB_CURSOR *c) {
  return _ZEB_CURS_EXISTS(c) && c->client && client_alive(c->client) && c->client->pipe &&
         CLS_CLIENT_IS_ONLINE(c->client);
}

// The head of a container read or write of the cursor's table.
ZEB_CLS_CONT cont_head(const ZEB_CURSOR *cursor, u32 recordId, u32 fieldId, u32 length) {
  ZEB_CLS_CONT head{};
  head.recordId = recordId;
  head.fieldId = fieldId;
  head.tableId = cursor->desc.tableId;
  head.baseId = cursor->baseId;
  head.length = length;
  return head;
}

// The cursor a message from pipe is for: registered, remote, on that very connection.
ZEB_CURSOR *cursor_on(CLS_PIPE *pipe, u32 cursorId) {
  // Without this test a null pipe would match a cursor whose client has no pipe at the moment.
  if (!pipe) return nullptr;
  ZEB_CURSOR *c = ZEB_CURS_FIND_BY_ID(cursorId);
  return c && c->client && c->client->pipe == pipe ? c : nullptr;
}

// Loops that call hooks fetch the next cursor before they do so, since the current one may be gone
// afterwards, and then check that the fetched one is still registered.
ZEB_CURSOR *next_cursor(ZEB_CURSOR *c) { return reinterpret_cast<ZEB_CURSOR *>(c->links.next); }

// Waits until the completion of kind for the cursor arrives on its connection, the user
// aborts or the link goes; true when it came with success.
bool wait_for(ZEB_CURSOR *c, s16 kind, u32 queryNumber = 0) {
  // The client is remembered because the cursor may be disposed while the loop yields; from the
  // first yield on, c is not read again.
  CLS_CLIENT *client = c->client;
  Wait w{client->pipe, c->cursorId, kind, queryNumber, false, 0};
  gWaits.push_back(&w);
  // client_alive stands before the online test because the client itself may go during a yield,
  // and the online test takes its pointer.
  while (!w.done && client_alive(client) && CLS_CLIENT_IS_ONLINE(client) && !QX_CORE_USER_ABORTED() &&
         !QX_CORE_QUITTING()) {
    QX_CORE_YIELD_TO_OS();
    // done is tested again after the idle call because servicing the client can deliver the
    // awaited completion; waiting for a turn would then only delay the return.
    if (!w.done && !CLS_CLIENT_IDLE(client) && !w.done) _CLS_CLIENT_WAIT_TURN();
  }
  // Searches by address, as hooks may have started and ended other waits in between. Leaving the
  // entry would let transaction_done write into a dead stack frame.
  gWaits.erase(std::find(gWaits.begin(), gWaits.end(), &w));
  // A wait that ended without a completion stores 0 here, so ZEB_CLS_LAST_RESULT does not show the
  // success of an earlier one.
  gResult = w.result;
  return w.done && w.result == 1;
}

// Sends a 'zeb7': the head and data size bytes of data already in wire order.
bool send_transaction(ZEB_CURSOR *c, ZEB_CLS_TRANS head, const u8 *data, bool front) {
  std::vector<u8> msg(kZEB_CLS_TRANS_SIZE + head.dataSize);
  head.options = c->options;
  head.baseId = c->baseId;
  head.tableId = c->desc.tableId;
  head.cursorId = c->cursorId;
  ZEB_CLS_TRANS_ENCODE(head, msg.data());
  if (head.dataSize) std::memcpy(msg.data() + kZEB_CLS_TRANS_SIZE, data, head.dataSize);
  return CLS_CLIENT_SEND_EXTENDED(c->client, msg.data(), kZEB_CLS_TRANSACTION, u32(msg.size()), front, false,
                                  nullptr);
}

bool send_and_wait(ZEB_CURSOR *c, const ZEB_CLS_TRANS &head, const u8 *data, bool front, bool wait) {
  const bool queued = send_transaction(c, head, data, front);
  if (!queued || !wait) return queued;
  // No query number is passed, so the first completion of this kind for the cursor ends the wait.
  return wait_for(c, head.kind);
}

// The cursor takes an open reply: the options the server applied to the layout, the
// description and its fields. False when the reply does not fit.
bool take_open_reply(ZEB_CURSOR *c, const u8 *reply, u32 size, u32 fieldSize) {
  if (!reply || size < kZEB_CLS_CURS_SIZE) {
    link_log("Open reply too short", size);
    return false;
  }
  const ZEB_CLS_CURS head = ZEB_CLS_CURS_DECODE(reply);
  ZEB_DESC desc{};
  std::vector<ZEB_FIELD> fields;
  // The description starts at byte 16, directly behind the ids, and its field entries follow at
  // byte 100. Passing the rest from byte 16 on therefore gives the decoder both in one piece.
  if (head.cursorId != c->cursorId ||
      !_ZEB_CLS_DESC_DECODE(reply + kZEB_CLS_CURS_HEAD_SIZE, size - kZEB_CLS_CURS_HEAD_SIZE, fieldSize, &desc, &fields)) {
    link_log("Open reply does not fit", head.cursorId);
    return false;
  }
  // Only the layout bit is the server's to change.
  c->options = (c->options & ~kZEB_CURS_OPT_RAW) | (head.options & kZEB_CURS_OPT_RAW);
  // desc arrives with a null field pointer. It is set only after the vector has moved into the
  // cursor, so that it points at the storage the cursor owns.
  c->desc = desc;
  c->fields = std::move(fields);
  c->desc.fields = c->fields.data();
  // A re-open after the link came back mounts the cursor again too.
  c->mounted = 1;
  // Comes last, when the cursor is complete. The hook may dispose the cursor, which is why the
  // mount checks again that it exists before reading it.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_OPENED, 0, 0);
  return true;
}

std::vector<u8> open_request(const ZEB_CURSOR *c, u32 tableId, s16 version) {
  std::vector<u8> req(kZEB_CLS_CURS_SIZE);
  ZEB_CLS_CURS head{};
  head.options = c->options;
  head.baseId = c->baseId;
  head.tableId = tableId;
  head.cursorId = c->cursorId;
  head.version = version;
  ZEB_CLS_CURS_ENCODE(head, true, req.data());
  return req;
}

}  // namespace

// Without wait, true means only that the request was queued; the description comes later through
// cursor_opened. With wait, true means the cursor has its fields. The synchronous way may take two
// rounds of up to 60 seconds each.
bool _ZEB_CLS_CURS_MOUNT(ZEB_CURSOR *cursor, u32 tableId, bool wait) {
  if (!usable(cursor)) return false;
  if (!wait) {
    const std::vector<u8> req = open_request(cursor, tableId, kZEB_CLS_PROTOCOL);
    return CLS_CLIENT_SEND(cursor->client, req.data(), kZEB_CLS_OPEN_CURSOR_ASYNC, u32(req.size()));
  }
  // A server that refuses the current protocol may still speak the older one.
  for (s16 version : {kZEB_CLS_PROTOCOL, kZEB_CLS_PROTOCOL_OLD}) {
    // Checked in each round, since the retrieve of the round before may have let the cursor or its
    // client go.
    if (!usable(cursor)) return false;
    const std::vector<u8> req = open_request(cursor, tableId, version);
    bool timedOut = false;
    u32 code = 0, size = 0;
    void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(cursor->client, kZEB_CLS_OPEN_CURSOR, req.data(), u32(req.size()),
                                                    kZEB_CLS_CURSOR_OPENED, kZEB_CLS_CURSOR_OPENED, &timedOut, &code,
                                                    kReplySeconds, false, &size);
    // A missing or empty answer leads on to the older version. An answer with content settles the
    // matter: if it does not fit, the mount fails without another try.
    if (!reply || size == 0) {
      MEM_DISPOSE_PTR(&reply);
      continue;
    }
    const bool ok = _ZEB_CURS_EXISTS(cursor) &&
                    take_open_reply(cursor, static_cast<const u8 *>(reply), size,
                                    version == kZEB_CLS_PROTOCOL ? kZEB_FIELD_SIZE : kZEB_FIELD_SIZE_V4);
    MEM_DISPOSE_PTR(&reply);
    return ok && _ZEB_CURS_EXISTS(cursor) && !cursor->fields.empty();
  }
  return false;
}

// The mark is cleared even when the link is down, so the local state is right without the server.
// The close request names just base and cursor, and no reply is awaited.
void _ZEB_CLS_CURS_UNMOUNT(ZEB_CURSOR *cursor) {
  if (!_ZEB_CURS_EXISTS(cursor)) return;
  cursor->mounted = 0;
  if (!usable(cursor)) return;
  ZEB_CLS_CURS head{};
  head.baseId = cursor->baseId;
  head.cursorId = cursor->cursorId;
  u8 req[kZEB_CLS_CURS_SIZE];
  ZEB_CLS_CURS_ENCODE(head, true, req);
  CLS_CLIENT_SEND(cursor->client, req, kZEB_CLS_CLOSE_CURSOR, sizeof req);
}

// Returns 0 before asking when the cursor is unusable or count is 0, and kZEB_NO_RECORD when the
// reply is missing or shorter than four bytes. A caller must test for both before using the run
// first to first + count - 1.
u32 _ZEB_CLS_CURS_NEW_ID(ZEB_CURSOR *cursor, u32 count) {
  if (!usable(cursor) || count == 0) return 0;
  u8 req[4];
  bytes::put_u32_be(req, count);
  bool timedOut = false;
  u32 code = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(cursor->client, kZEB_CLS_NEW_IDS, req, sizeof req,
                                                  kZEB_CLS_NEW_IDS_REPLY, kZEB_CLS_NEW_IDS_REPLY, &timedOut, &code,
                                                  kReplySeconds, false, &size);
  const u32 first = reply && size >= 4 ? bytes::get_u32_be(static_cast<const u8 *>(reply)) : kZEB_NO_RECORD;
  MEM_DISPOSE_PTR(&reply);
  return first;
}

namespace {

// Records of the cursor's list converted for the wire.
std::vector<u8> wire_records(ZEB_CURSOR *c, const u8 *records, u32 count) {
  std::vector<u8> out(records, records + size_t(count) * c->desc.recordSize);
  _ZEB_SWIXEL_RECORDS(&c->desc, out.data(), count, kZEB_SWIXEL_TO_BIG);
  return out;
}

bool send_records(ZEB_CURSOR *c, s16 kind, const std::vector<u8> &kept, u32 count, bool wait) {
  ZEB_CLS_TRANS head{};
  head.kind = kind;
  head.itemCount = count;
  const std::vector<u8> data = wire_records(c, kept.data(), count);
  head.dataSize = u32(data.size());
  return send_and_wait(c, head, data.data(), false, wait);
}

}  // namespace

bool _ZEB_CLS_CURS_INSERT(ZEB_CURSOR *cursor, bool wait) {
  if (!usable(cursor) || cursor->selectionCount == 0) return false;
  const size_t size = cursor->desc.recordSize;
  std::vector<u8> kept;
  u32 n = 0;
  // A record without an id is not sent.
  for (u32 i = 0; i < cursor->selectionCount && (i + 1) * size <= cursor->selection.size(); ++i) {
    const u8 *r = cursor->selection.data() + i * size;
    if (zeb_get_u32(r) == kZEB_NO_RECORD) continue;
    kept.insert(kept.end(), r, r + size);
    ++n;
  }
  // When every selected record lacks an id nothing is sent, and the caller sees the same false as
  // for an empty selection.
  if (n == 0) return false;
  return send_records(cursor, kZEB_TRANS_INSERT, kept, n, wait);
}

bool _ZEB_CLS_CURS_MODIFY(ZEB_CURSOR *cursor, bool wait) {
  if (!usable(cursor) || cursor->selectionCount == 0) return false;
  const size_t bytes = size_t(cursor->selectionCount) * cursor->desc.recordSize;
  // Unlike an insert, which sends the records that are there, a modify is refused as a whole when
  // the selection is shorter than its count.
  if (bytes > cursor->selection.size()) return false;
  const std::vector<u8> all(cursor->selection.begin(), cursor->selection.begin() + std::ptrdiff_t(bytes));
  return send_records(cursor, kZEB_TRANS_MODIFY, all, cursor->selectionCount, wait);
}

// Ids go out as plain big-endian numbers, four bytes each, without the record conversion: three
// ids make a dataSize of 12.
bool _ZEB_CLS_CURS_DELETE(ZEB_CURSOR *cursor, const u32 *ids, u32 count, bool wait) {
  if (!usable(cursor) || !ids || count == 0) return false;
  std::vector<u8> data(size_t(count) * 4);
  for (u32 i = 0; i < count; ++i) bytes::put_u32_be(data.data() + i * 4, ids[i]);
  ZEB_CLS_TRANS head{};
  head.kind = kZEB_TRANS_DELETE;
  head.itemCount = count;
  head.dataSize = u32(data.size());
  return send_and_wait(cursor, head, data.data(), false, wait);
}

// The query must be a block of its own from the memory manager, since its stated total is checked
// against the block's size. The call changes the block: the delete flag is cleared in it.
bool _ZEB_CLS_CURS_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait) {
  if (!usable(cursor) || !query) return false;
  const u32 size = zeb_get_u32(query + kZEB_QUERY_TOTAL);
  if (size < kZEB_QUERY_HEAD_SIZE || size > MEM_GET_SIZE_PTR(query)) return false;
  // Taken before the flag is cleared, so the copy sent to the server still carries the delete
  // request while the caller's query no longer does.
  std::vector<u8> wire(query, query + size);
  const u32 flags = zeb_get_u32(query + kZEB_QUERY_FLAGS);
  put_host(query + kZEB_QUERY_FLAGS, flags & ~kZEB_QUERY_DELETE);
  _ZEB_SWIXEL_QUERY(&cursor->desc, wire.data(), size, kZEB_SWIXEL_TO_BIG);
  ZEB_CLS_TRANS head{};
  head.kind = (flags & kZEB_QUERY_ANY_BASE) ? kZEB_TRANS_QUERY_FIRST_BASE : kZEB_TRANS_QUERY;
  head.dataSize = size;
  head.queryNumber = gQuerySeq++;
  // Reset before sending, so a count from the previous result set is not taken for this one's; the
  // completion brings the new count.
  if (flags & kZEB_QUERY_RESULT_SET) cursor->resultSetCount = 0;
  // Goes to the front of the queue, whereas changes and aborts are queued behind.
  if (!send_transaction(cursor, head, wire.data(), true)) return false;
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERY_STARTED, head.queryNumber, 0);
  // The started hook may have disposed the cursor. The query is already on its way then, so the
  // answer is still true.
  if (!wait || !_ZEB_CURS_EXISTS(cursor)) return true;
  return wait_for(cursor, head.kind, head.queryNumber);
}

bool _ZEB_CLS_CURS_FETCH(ZEB_CURSOR *cursor, u32 first, u32 count, bool wait) {
  if (!usable(cursor) || count == 0) return false;
  // The body is two big-endian numbers: first 200 and count 50 travel as 00 00 00 C8 00 00 00 32.
  u8 range[8];
  bytes::put_u32_be(range, first);
  bytes::put_u32_be(range + 4, count);
  ZEB_CLS_TRANS head{};
  head.kind = kZEB_TRANS_FETCH;
  head.dataSize = sizeof range;
  head.queryNumber = gQuerySeq++;
  if (!send_transaction(cursor, head, range, true)) return false;
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERY_STARTED, head.queryNumber, 0);
  if (!wait || !_ZEB_CURS_EXISTS(cursor)) return true;
  return wait_for(cursor, head.kind, head.queryNumber);
}

// Returns true once the abort is queued, or when there was nothing to abort; a wait that fails
// does not change that. The aborted hook is called in both cases.
bool _ZEB_CLS_CURS_QUERY_ABORT(ZEB_CURSOR *cursor, bool wait) {
  if (!usable(cursor)) return false;
  if (cursor->pendingQueries.empty()) {
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERIES_ABORTED, 0, 0);
    return true;
  }
  cursor->pendingQueries.clear();
  ZEB_CLS_TRANS head{};
  head.kind = kZEB_TRANS_ABORT;
  // The queries before the next number end.
  head.queryNumber = gQuerySeq;
  head.flag = wait ? 1 : 0;
  // Behind the queries it ends: sent ahead of them it would end none.
  if (!send_transaction(cursor, head, nullptr, false)) return false;
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERIES_ABORTED, 0, 0);
  if (!wait || !_ZEB_CURS_EXISTS(cursor)) return true;
  wait_for(cursor, kZEB_TRANS_ABORT, head.queryNumber);
  return true;
}

// A length of 0 accepts data of any size; otherwise the reply must have exactly the length asked
// for. Null covers an unusable cursor, no answer, an empty answer and a wrong length, and *got is
// 0 in each of these cases.
u8 *_ZEB_CLS_CONT_READ(ZEB_CURSOR *cursor, u32 recordId, u32 fieldId, u32 length, u32 *got) {
  if (got) *got = 0;
  if (!usable(cursor)) return nullptr;
  u8 req[kZEB_CLS_CONT_SIZE];
  ZEB_CLS_CONT_ENCODE(cont_head(cursor, recordId, fieldId, length), req);
  bool timedOut = false;
  u32 code = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(cursor->client, kZEB_CLS_CONT_READ, req, sizeof req,
                                                  kZEB_CLS_CONT_DATA, kZEB_CLS_CONT_DATA, &timedOut, &code,
                                                  kContainerSeconds, false, &size);
  if (reply && (size == 0 || (length && size != length))) {
    if (size) link_log("Container data of another length", size);
    MEM_DISPOSE_PTR(&reply);
    return nullptr;
  }
  if (got && reply) *got = size;
  return static_cast<u8 *>(reply);
}

// value must point at 96 readable bytes. The message is the 116-byte head followed by the data; a
// length of 0 sends the head alone. Without wait, true means queued and says nothing about
// storage.
bool _ZEB_CLS_CONT_WRITE(ZEB_CURSOR *cursor, u32 recordId, const u8 *value, u32 fieldId, const u8 *data, u32 length,
                         bool wait) {
  if (!usable(cursor) || !value || (length && !data)) return false;
  ZEB_CLS_CONT head = cont_head(cursor, recordId, fieldId, length);
  std::memcpy(head.value, value, sizeof head.value);
  std::vector<u8> msg(kZEB_CLS_CONT_SIZE + size_t(length));
  ZEB_CLS_CONT_ENCODE(head, msg.data());
  if (length) std::memcpy(msg.data() + kZEB_CLS_CONT_SIZE, data, length);
  if (!wait)
    return CLS_CLIENT_SEND_EXTENDED(cursor->client, msg.data(), kZEB_CLS_CONT_WRITE, u32(msg.size()), false, false,
                                    nullptr);
  bool timedOut = false;
  u32 code = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(cursor->client, kZEB_CLS_CONT_WRITE, msg.data(), u32(msg.size()),
                                                  kZEB_CLS_CONT_WRITTEN, kZEB_CLS_CONT_WRITTEN, &timedOut, &code,
                                                  kContainerSeconds, false, &size);
  // The server answers whether it stored the data.
  const bool stored = reply && size >= 4 && bytes::get_u32_be(static_cast<const u8 *>(reply)) == 1;
  MEM_DISPOSE_PTR(&reply);
  return stored;
}

// Works on a client instead of a cursor, so it checks the client itself. An empty result may mean
// a dead link, no answer or a table without records; the caller cannot tell which.
std::vector<u8> _ZEB_CLS_GET_TAB_DATA(CLS_CLIENT *client, u32 baseId, u32 tableId) {
  std::vector<u8> heads;
  if (!client_alive(client) || !CLS_CLIENT_IS_ONLINE(client)) return heads;
  ZEB_CLS_CURS head{};
  head.baseId = baseId;
  head.tableId = tableId;
  u8 req[kZEB_CLS_CURS_SIZE];
  ZEB_CLS_CURS_ENCODE(head, true, req);
  bool timedOut = false;
  u32 code = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kZEB_CLS_GET_TAB_DATA, req, sizeof req, kZEB_CLS_TAB_DATA,
                                                  kZEB_CLS_TAB_DATA, &timedOut, &code, kReplySeconds, false, &size);
  // Rounds down to whole heads: a reply of 50 bytes gives two heads of 24, and the remaining 2
  // bytes are logged and left out. Without a reply n is 0 and the copy below is empty.
  const u32 n = reply ? size / kZEB_RECORD_HEAD_SIZE : 0;
  if (reply && size % kZEB_RECORD_HEAD_SIZE) link_log("Record heads with a part head", size);
  const auto *p = static_cast<const u8 *>(reply);
  heads.assign(p, p + size_t(n) * kZEB_RECORD_HEAD_SIZE);
  MEM_DISPOSE_PTR(&reply);
  // Describes a record head as if it were a single field, so that the general field conversion can
  // bring each one into host order.
  ZEB_FIELD head_field{};
  head_field.type = kZEB_TYPE_RECORD;
  head_field.size = kZEB_RECORD_HEAD_SIZE;
  for (u32 i = 0; i < n; ++i)
    _ZEB_SWIXEL_FIELD_DATA(&head_field, heads.data() + size_t(i) * kZEB_RECORD_HEAD_SIZE, tableId, nullptr, nullptr,
                           kZEB_SWIXEL_TO_HOST);
  return heads;
}

// ---- incoming -------------------------------------------------------------------------------

namespace {

// The head of a message; a message too short for one is logged as `tooShort`.
bool read_head(const u8 *data, u32 size, ZEB_CLS_TRANS *head, const char *tooShort) {
  if (!data || size < kZEB_CLS_TRANS_SIZE) {
    link_log(tooShort, size);
    return false;
  }
  *head = ZEB_CLS_TRANS_DECODE(data);
  return true;
}

// The cursor of this connection that a message's head names, or null.
ZEB_CURSOR *addressed_cursor(CLS_PIPE *pipe, const u8 *data, u32 size, ZEB_CLS_TRANS *head, const char *tooShort) {
  return read_head(data, size, head, tooShort) ? cursor_on(pipe, head->cursorId) : nullptr;
}

// The head of a message after it, and its data, checked against what arrived.
bool split(const u8 *data, u32 size, ZEB_CLS_TRANS *head, const char *what) {
  if (!read_head(data, size, head, what)) return false;
  // The subtraction cannot wrap, because read_head has already made sure that the message holds a
  // head. In a message of 148 bytes, dataSize may be at most 100.
  if (head->dataSize > size - kZEB_CLS_TRANS_SIZE) {
    link_log(what, head->dataSize);
    return false;
  }
  return true;
}

// Reads only the head and does not call split: in a completion dataSize is a number of records,
// not of bytes that follow. The wait is marked before the hooks run, so a hook sees its result
// already recorded.
void transaction_done(CLS_PIPE *pipe, const u8 *data, u32 size) {
  ZEB_CLS_TRANS head{};
  ZEB_CURSOR *c = addressed_cursor(pipe, data, size, &head, "Completion too short");
  if (!c) return;
  // Searched from the innermost wait outward and stopped at the first match, so one completion
  // ends one wait even if nested waits ask for the same kind on the same cursor.
  for (auto it = gWaits.rbegin(); it != gWaits.rend(); ++it) {
    Wait *w = *it;
    // A query's wait ends with that query's completion, not an earlier one's.
    if (!w->done && w->pipe == pipe && w->cursorId == head.cursorId && w->kind == head.kind &&
        (w->queryNumber == 0 || w->queryNumber == head.queryNumber)) {
      w->done = true;
      w->result = u8(head.result);
      break;
    }
  }
  switch (head.kind) {
    case kZEB_TRANS_DELETE: _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_DELETE_DONE, head.result == 1, 0); break;
    case kZEB_TRANS_MODIFY: _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_MODIFY_DONE, head.result == 1, 0); break;
    case kZEB_TRANS_INSERT: _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_INSERT_DONE, head.result == 1, 0); break;
    case kZEB_TRANS_QUERY_FIRST_BASE:
    case kZEB_TRANS_QUERY:
    case kZEB_TRANS_QUERY_IDS:
    case kZEB_TRANS_FETCH:
      // The server chose the base for this kind of query. The cursor takes it over, and from then
      // on its requests and the matching of echoes use that base.
      if (head.kind == kZEB_TRANS_QUERY_FIRST_BASE) c->baseId = head.baseId;
      // A fetch only delivers part of an existing result set, so its count must not replace the
      // size of the whole set.
      if (head.kind != kZEB_TRANS_FETCH) c->resultSetCount = head.dataSize;
      if (_ZEB_CURS_QUERY_PENDING(c, head.queryNumber))
        _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_DONE, head.queryNumber, 0);
      break;
    default: break;
  }
}

void query_items(CLS_PIPE *pipe, u8 *data, u32 size) {
  ZEB_CLS_TRANS head{};
  ZEB_CURSOR *c = addressed_cursor(pipe, data, size, &head, "Query batch too short");
  // Tested before the size check, so batches of a query that is no longer pending are dropped
  // without a log entry.
  if (!c || !_ZEB_CURS_QUERY_PENDING(c, head.queryNumber)) return;
  if (!split(data, size, &head, "Query batch larger than its message")) return;
  c->toExamine = head.result;
  u8 *body = data + kZEB_CLS_TRANS_SIZE;
  if (head.kind == kZEB_TRANS_STATUS) {
    if (head.dataSize < kZEB_CLS_STATUS_TEXT_SIZE) {
      link_log("Query status too short", head.dataSize);
      return;
    }
    // Ends the text inside its 64 bytes whatever arrived, so the hook can read it as a string.
    body[kZEB_CLS_STATUS_TEXT_SIZE - 1] = 0;
    _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_JOB_STATUS, reinterpret_cast<uintptr_t>(body), 0);
    return;
  }
  if (head.kind != kZEB_TRANS_ITEMS) return;
  // An items message with no records carries a new description instead. It must fill the data
  // exactly, and it is passed on with a count of 0, which marks the pointer as a description.
  if (head.itemCount == 0) {
    ZEB_DESC desc{};
    std::vector<ZEB_FIELD> fields;
    if (!_ZEB_CLS_DESC_DECODE(body, head.dataSize, kZEB_FIELD_SIZE, &desc, &fields) ||
        head.dataSize != kZEB_DESC_SIZE + u64(desc.fieldCount) * kZEB_FIELD_SIZE) {
      link_log("Query description does not fit", head.dataSize);
      return;
    }
    // Points into a local vector, so the description is valid only during the call that follows.
    desc.fields = fields.data();
    _ZEB_CURS_LOCAL_QUERY_RECEIVE_EXT(nullptr, reinterpret_cast<const u8 *>(&desc), 0, false, c->cursorId, false);
    return;
  }
  // Multiplied in 64 bits so that a huge count cannot wrap into a match. Ten records of 200 bytes
  // need a dataSize of exactly 2000; the conversion below relies on it to stay inside the message.
  if (u64(head.itemCount) * c->desc.recordSize != head.dataSize) {
    link_log("Query batch of another record size", head.itemCount);
    return;
  }
  _ZEB_SWIXEL_RECORDS(&c->desc, body, head.itemCount, kZEB_SWIXEL_TO_HOST);
  _ZEB_CURS_LOCAL_QUERY_RECEIVE_EXT(nullptr, body, head.itemCount, false, c->cursorId, head.flag != 0);
}

// Hands an echo to every cursor of the connection on that base and table; records are
// converted once, with the first taker's description, and every taker has that record size.
void echo(CLS_PIPE *pipe, u32 code, u8 *data, u32 size) {
  ZEB_CLS_TRANS head{};
  if (!split(data, size, &head, "Echo larger than its message")) return;
  u8 *body = data + kZEB_CLS_TRANS_SIZE;
  std::vector<u32> ids;
  if (code == kZEB_CLS_DELETE_ECHO) {
    if (u64(head.itemCount) * 4 != head.dataSize) {
      link_log("Delete echo count does not fit", head.itemCount);
      return;
    }
    // The ids are converted once, ahead of the loop, and every taker gets the same list.
    for (u32 i = 0; i < head.itemCount; ++i) ids.push_back(bytes::get_u32_be(body + i * 4));
  }
  bool converted = false;
  u32 recordSize = 0;
  for (ZEB_CURSOR *c = gCURSORS; c;) {
    ZEB_CURSOR *next = next_cursor(c);
    // Cursors without a field array have no description yet and are passed over, since the
    // conversion needs it.
    const bool takes = pipe && c->client && c->client->pipe == pipe && c->baseId == head.baseId &&
                       c->desc.tableId == head.tableId && !(c->options & kZEB_CURS_OPT_NO_ECHOES) && c->desc.fields;
    if (takes && code == kZEB_CLS_DELETE_ECHO) {
      _ZEB_CURS_ECHO_DELETE(c, ids.data(), u32(ids.size()), head.flag);
    } else if (takes && ((c->options & kZEB_CURS_OPT_RAW) ? 1u : 0u) == (head.cursorId ? 1u : 0u)) {
      // The conversion changes the message in place, so it must run once only: a second pass would
      // work on values already in host order.
      if (!converted) {
        if (u64(head.itemCount) * c->desc.recordSize != head.dataSize || head.itemCount == 0) {
          link_log("Echo of another record size", head.itemCount);
          return;
        }
        _ZEB_SWIXEL_RECORDS(&c->desc, body, head.itemCount, kZEB_SWIXEL_TO_HOST);
        converted = true;
        recordSize = c->desc.recordSize;
      }
      // A cursor of the same table but with another record size would read the shared records at
      // wrong offsets, so it is skipped.
      if (c->desc.recordSize == recordSize) {
        if (code == kZEB_CLS_MODIFY_ECHO)
          _ZEB_CURS_ECHO_MODIFY(c, body, head.itemCount);
        else
          _ZEB_CURS_ECHO_INSERT(c, body, head.itemCount);
      }
    }
    // A hook may have disposed the next cursor as well: go on only from a registered one.
    c = _ZEB_CURS_EXISTS(next) ? next : nullptr;
  }
}

// An empty reply is how the server refuses, so it is not logged. The entry size is the current one
// because an asynchronous open asks only for the current protocol.
void cursor_opened(CLS_PIPE *pipe, const u8 *data, u32 size) {
  if (!data || size < kZEB_CLS_CURS_SIZE) {
    if (size) link_log("Open reply too short", size);
    return;
  }
  ZEB_CURSOR *c = cursor_on(pipe, ZEB_CLS_CURS_DECODE(data).cursorId);
  if (c) take_open_reply(c, data, size, kZEB_FIELD_SIZE);
}

}  // namespace

// Takes ownership of data only when it returns true; after false the block is still the caller's.
// Recognized messages are disposed even if their handler dropped them, so handlers must not keep
// pointers into them.
bool ZEB_CLS_CLIENT_PIPE_DATA(CLS_PIPE *pipe, u32 code, void *data, u32 size) {
  auto *p = static_cast<u8 *>(data);
  // Lets the handlers' length checks cover a missing block too.
  if (!p) size = 0;
  switch (code) {
    case kZEB_CLS_CURSOR_OPENED:
    case kZEB_CLS_CURSOR_OPENED_ASYNC: cursor_opened(pipe, p, size); break;
    case kZEB_CLS_CURSOR_CLOSED:
    case kZEB_CLS_NEW_IDS_REPLY: break;
    case kZEB_CLS_TRANSACTION_DONE: transaction_done(pipe, p, size); break;
    case kZEB_CLS_QUERY_ITEMS: query_items(pipe, p, size); break;
    case kZEB_CLS_DELETE_ECHO:
    case kZEB_CLS_MODIFY_ECHO:
    case kZEB_CLS_INSERT_ECHO: echo(pipe, code, p, size); break;
    default: return false;
  }
  MEM_DISPOSE_PTR(&data);
  return true;
}

// With a null pipe no cursor matches, so a recognized message is consumed and has no other effect.
bool ZEB_CLS_CLIENT_DATA(u32 code, void *data, u32 size, void *) {
  return ZEB_CLS_CLIENT_PIPE_DATA(nullptr, code, data, size);
}

// After a reopen each cursor of the connection is mounted again, one by one and waiting. After a
// loss or close its pending queries are ended and it counts as unmounted, but it keeps its
// description, whose table id the next mount needs.
void ZEB_CLS_CLIENT_STATUS(CLS_PIPE *pipe, s16 status) {
  if (!pipe) return;
  if (status != kCLS_PIPE_MSG_REOPENED && status != kCLS_PIPE_MSG_LOST && status != kCLS_PIPE_MSG_CLOSED) return;
  for (ZEB_CURSOR *c = gCURSORS; c;) {
    ZEB_CURSOR *next = next_cursor(c);
    if (c->client && c->client->pipe == pipe) {
      if (status == kCLS_PIPE_MSG_REOPENED) {
        _ZEB_CLS_CURS_MOUNT(c, c->desc.tableId, true);
      } else {
        // Each pending query hears that it ended; each message takes its number off the list.
        const std::vector<u32> pending = c->pendingQueries;
        for (u32 q : pending)
          if (_ZEB_CURS_EXISTS(c)) _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_QUERY_DONE, q, 0);
        if (_ZEB_CURS_EXISTS(c)) c->mounted = 0;
      }
    }
    c = _ZEB_CURS_EXISTS(next) ? next : nullptr;
  }
}

// Frees what the link does not take, so a block handed to this callback is gone in either case.
void ZEB_CLS_CLIENT_CALLBACK(void *, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  if (!ZEB_CLS_CLIENT_PIPE_DATA(pipe, code, data, size)) MEM_DISPOSE_PTR(&data);
}

s32 ZEB_CLS_CLIENT_STATUS_HOOK(CLS_PIPE *pipe, s16 code, void *) {
  ZEB_CLS_CLIENT_STATUS(pipe, code);
  return 0;
}

// One value shared by all cursors: it belongs to whichever wait ended last, so read it right after
// the call of interest.
u8 ZEB_CLS_LAST_RESULT() { return gResult; }
