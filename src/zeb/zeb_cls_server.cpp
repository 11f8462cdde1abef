// The database link's server side: the requests of remote cursors answered from the local
// bases, each reply sent to the connection the request came on.
#include <algorithm>
#include <cstring>
#include <map>

#include "bytes.h"
#include "cls_server.h"
#include "cls_utils.h"
#include "qx_mem.h"
#include "qx_timer.h"
#include "zeb_cls.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_disk.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_resultset.h"
#include "zeb_swixel.h"
#include "zeb_views.h"

namespace {

// Compared with the top byte of an address: 0x7F000001 >> 24 is 127, so the whole loopback range
// passes, not one address only.
constexpr u32 kLoopbackNet = 127;
// Taken off the packet size when a query job's batch size is set. With the floor of 1024 below,
// the smallest batch is 1024 - 44 = 980 bytes, so the subtraction cannot wrap.
constexpr u32 kBatchHead = 44;
constexpr u32 kMinBatchPacket = 1024;

// Empty means no list was set: ZEB_CLS_SERVER_PEER_ALLOWED then falls back to loopback and the
// machine's own address.
std::vector<u32> gPeers;
// A connection's serial: a request answers only the connection that sent it, never a later
// peer on the same pipe.
std::map<const CLS_PIPE *, u32> gSerials;
u32 gSerialSeq = 0;

void srv_log(const char *text, u32 value) { ZEB_LOG(text, "link server", value, -1, kZEB_LOG_GENERAL, nullptr); }

// Registers the pipe on first use. Presence in gSerials is what the echoes, the busy check and
// still_connected() take as a live connection; ZEB_CLS_SERVER_STATUS removes the entry when the
// connection ends.
u32 serial_of(const CLS_PIPE *pipe) {
  auto it = gSerials.find(pipe);
  if (it != gSerials.end()) return it->second;
  return gSerials[pipe] = ++gSerialSeq;
}

// A transaction request, alive from its 'zeb7' to its 'zeb8'.
struct Request {
  ZEB_CLS_TRANS head;
  // The job holds this struct as its callback data, and complete() is what frees it once a job
  // exists.
  CLS_SERVER *server;
  CLS_PIPE *pipe;
  u32 serial;
  // Filled by the result set receiver when resultSet is 1; its record count then goes into the
  // completion message.
  ZEB_RESULTSET_SINK sink;
  // Set by fill_job() from the query's flags; job_receive() uses it to choose between the sink and
  // sending batches.
  u8 resultSet;
};

// The pointer alone is not enough, since a later connection may have the same address. A request
// made under serial 3 finds serial 4 there after a reconnect, and its reply is dropped.
bool still_connected(const Request *r) {
  auto it = gSerials.find(r->pipe);
  return it != gSerials.end() && it->second == r->serial;
}

// An empty payload goes out as a null pointer with size 0. Several replies use that as their
// refusal, so the peer still gets the answer it waits for.
bool send(CLS_SERVER *server, CLS_PIPE *pipe, u32 code, const std::vector<u8> &payload) {
  return CLS_SERVER_SEND(server, pipe, payload.empty() ? nullptr : payload.data(), code, u32(payload.size()));
}

ZEB_OPEN_CURSOR *next_entry(ZEB_OPEN_CURSOR *e) { return reinterpret_cast<ZEB_OPEN_CURSOR *>(e->links.next); }

// The connection's open entry of that cursor on that table: requests name only cursors the
// connection opened.
ZEB_OPEN_CURSOR *entry_of(ZEB_BASE *base, CLS_PIPE *pipe, u32 cursorId, u32 tableId) {
  if (!base) return nullptr;
  // A cursorId of 0 in the request matches any cursor the connection has open on the table;
  // container and table data requests rely on this. Entries whose own id is 0 are passed over.
  for (ZEB_OPEN_CURSOR *e = base->openCursors; e; e = next_entry(e))
    if (e->cursorId && e->connection == pipe && (cursorId == 0 || e->cursorId == cursorId) && e->tableId == tableId)
      return e;
  return nullptr;
}

// Records travel in the layout their cursor was opened with, so the same raw choice must be used
// to measure, convert and blank them.
const ZEB_DESC &layout_of(const ZEB_TABLE *t, bool raw) { return raw ? t->desc : t->view; }

bool is_blank(const u8 *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Password values never leave the program.
void blank_passwords(const ZEB_DESC &d, u8 *records, u32 count) {
  // Works on whole records laid end to end: the field of record r starts at r * recordSize +
  // offset.
  for (u16 i = 0; i < d.fieldCount; ++i) {
    const ZEB_FIELD &f = d.fields[i];
    if (f.type != kZEB_TYPE_PASSWORD) continue;
    for (u32 r = 0; r < count; ++r) std::memset(records + size_t(r) * d.recordSize + f.offset, 0, f.size);
  }
}

// A modified record arrives with the blank password it was sent with: the stored one stays.
void keep_passwords(ZEB_TABLE *t, bool raw, u8 *records, u32 count) {
  const ZEB_DESC &d = layout_of(t, raw);
  bool any = false;
  for (u16 i = 0; i < d.fieldCount; ++i) any |= d.fields[i].type == kZEB_TYPE_PASSWORD;
  // Without a password field there is nothing to restore, and without an index the stored records
  // cannot be found by id.
  if (!any || !t->indexes) return;
  // Sized by the table's own layout, even when the incoming records use the view, because the disk
  // record is always loaded whole.
  std::vector<u8> stored(t->desc.recordSize);
  for (u32 r = 0; r < count; ++r) {
    u8 *rec = records + size_t(r) * d.recordSize;
    const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, zeb_get_u32(rec));
    // A record whose id is unknown or which cannot be loaded is left as it arrived; the rest are
    // still handled.
    if (n == kZEB_NO_RECORD || !_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, stored.data())) continue;
    // Field i of the incoming layout is paired with field i of the table layout. Only their
    // offsets and sizes may differ, so each side uses its own.
    for (u16 i = 0; i < d.fieldCount && i < t->desc.fieldCount; ++i) {
      const ZEB_FIELD &f = d.fields[i], &s = t->desc.fields[i];
      // A password with any non-zero byte is a new value and is kept as sent.
      if (f.type != kZEB_TYPE_PASSWORD || !is_blank(rec + f.offset, f.size)) continue;
      // The smaller of the two sizes bounds the copy, so neither the incoming field nor the stored
      // one is overrun.
      std::memcpy(rec + f.offset, stored.data() + s.offset, std::min(f.size, s.size));
    }
  }
}

// Records of a table layout for the wire.
std::vector<u8> wire_records(const ZEB_DESC &d, const u8 *records, u32 count) {
  // Works on a copy because blanking and byte swapping happen in place, while the caller's records
  // must stay as they are.
  std::vector<u8> out(records, records + size_t(count) * d.recordSize);
  blank_passwords(d, out.data(), count);
  _ZEB_SWIXEL_RECORDS(&d, out.data(), count, kZEB_SWIXEL_TO_BIG);
  return out;
}

// Does not touch head.dataSize; a caller that sends data must set it to the body's size
// beforehand.
std::vector<u8> with_head(const ZEB_CLS_TRANS &head, const std::vector<u8> &data) {
  std::vector<u8> msg(kZEB_CLS_TRANS_SIZE);
  ZEB_CLS_TRANS_ENCODE(head, msg.data());
  msg.insert(msg.end(), data.begin(), data.end());
  return msg;
}

// ---- completions and batches ------------------------------------------------------------------

void complete(ZEB_JOB *job, bool success, Request *r) {
  ZEB_CLS_TRANS head{};
  head.kind = r->head.kind;
  // The client did not know the base when it asked for the first one, so the reply carries the id
  // of the base the job ran on, or 0 without a job.
  head.baseId = r->head.kind == kZEB_TRANS_QUERY_FIRST_BASE ? (job ? job->base->id : 0) : r->head.baseId;
  head.tableId = r->head.tableId;
  head.cursorId = r->head.cursorId;
  // In this message dataSize holds a count of records, not bytes: what the sink took for a result
  // set, what was delivered for a query or fetch, and the job's record count for a change.
  if (job)
    head.dataSize = r->resultSet ? r->sink.records
                    : (job->kind == kZEB_JOB_QUERY || job->kind == kZEB_JOB_FETCH) ? job->resultsDelivered
                                                                                    : u32(job->recordCount);
  head.result = success ? 1 : 0;
  head.queryNumber = job ? job->queryNumber : r->head.queryNumber;
  if (still_connected(r)) send(r->server, r->pipe, kZEB_CLS_TRANSACTION_DONE, with_head(head, {}));
  delete r;
}

void job_completion(ZEB_JOB *job, bool success, void *data) { complete(job, success, static_cast<Request *>(data)); }

// Takes over the records buffer: each path with a buffer either disposes of it or hands it to the
// result set receiver.
void job_receive(ZEB_JOB *job, u8 *records, u32 count, bool last, void *data) {
  auto *r = static_cast<Request *>(data);
  if (!records) return;
  if (!still_connected(r)) {
    // Nobody is left to read the results, so the job is flagged to end instead of running on
    // through the table.
    job->flags |= kZEB_JOB_ENDS;
    MEM_DISPOSE_PTR(&records);
    return;
  }
  // The records are gathered in the request's sink here and no items message is sent from this
  // function.
  if (r->resultSet) {
    _ZEB_CURS_RESULTSET_RECEIVER(job, records, count, last, &r->sink);
    return;
  }
  if (count == 0 || !job->table) {
    MEM_DISPOSE_PTR(&records);
    return;
  }
  const ZEB_DESC &d = layout_of(job->table, job->raw);
  ZEB_CLS_TRANS head{};
  head.kind = kZEB_TRANS_ITEMS;
  head.baseId = r->head.baseId;
  head.tableId = r->head.tableId;
  head.cursorId = r->head.cursorId;
  head.itemCount = count;
  // Carries the job's toExamine count in a batch, while in the completion message the same field
  // is 1 or 0 for success.
  head.result = job->toExamine;
  head.flag = r->head.flag;
  head.queryNumber = job->queryNumber;
  // The wire copy must be made before the buffer is disposed of below.
  const std::vector<u8> body = wire_records(d, records, count);
  head.dataSize = u32(body.size());
  MEM_DISPOSE_PTR(&records);
  send(r->server, r->pipe, kZEB_CLS_QUERY_ITEMS, with_head(head, body));
  // One batch goes out at a time: the job is flagged to hold its results, and the client's
  // kZEB_TRANS_CONTINUE reaches ZEB_JOB_CONTINUE_CURSOR through transaction().
  job->flags |= kZEB_JOB_HOLD_RESULTS;
}

bool connection_busy(void *connection) {
  auto *pipe = static_cast<CLS_PIPE *>(connection);
  // The pipe is looked up by its address before it is read, so a pointer to a connection already
  // dropped is never followed. Busy means output is queued or being sent.
  return pipe && gSerials.count(pipe) && pipe->pad && (pipe->pad->outQueue || pipe->pad->sending);
}

// ---- requests ---------------------------------------------------------------------------------

void open_cursor(CLS_SERVER *server, u32 code, const u8 *p, u32 size, CLS_PIPE *pipe) {
  const u32 replyCode = code == kZEB_CLS_OPEN_CURSOR ? kZEB_CLS_CURSOR_OPENED : kZEB_CLS_CURSOR_OPENED_ASYNC;
  if (size < kZEB_CLS_CURS_SIZE) {
    srv_log("Open request too short", size);
    send(server, pipe, replyCode, {});
    return;
  }
  ZEB_CLS_CURS req = ZEB_CLS_CURS_DECODE(p);
  ZEB_BASE *base = ZEB_BASE_FIND(req.baseId);
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, req.tableId);
  if (req.version != kZEB_CLS_PROTOCOL || !t) {
    send(server, pipe, replyCode, {});
    return;
  }
  // A table without a view has only its own layout, so the cursor is made raw here, before the
  // layout is chosen and before the options are encoded into the reply.
  if (!(req.options & kZEB_CURS_OPT_RAW) && !(t->desc.flags & kZEB_DESC_VIEW)) req.options |= kZEB_CURS_OPT_RAW;
  const bool raw = req.options & kZEB_CURS_OPT_RAW;
  const ZEB_DESC &d = layout_of(t, raw);
  if (!d.fields) {
    send(server, pipe, replyCode, {});
    return;
  }
  // The head is followed by one fixed-size block for each field; field i starts at
  // kZEB_CLS_CURS_SIZE + i * kZEB_FIELD_SIZE.
  std::vector<u8> reply(kZEB_CLS_CURS_SIZE + size_t(d.fieldCount) * kZEB_FIELD_SIZE);
  req.desc = d;
  ZEB_CLS_CURS_ENCODE(req, false, reply.data());
  for (u16 i = 0; i < d.fieldCount; ++i)
    ZEB_FIELD_ENCODE(&d.fields[i], reply.data() + kZEB_CLS_CURS_SIZE + size_t(i) * kZEB_FIELD_SIZE, true);
  // A second open of the same cursor replaces its entry.
  _ZEB_BASE_OPEN_CURSOR_DEL(base, req.cursorId, pipe);
  // The layout choice is stored in the entry. Later transactions take raw from there and not from
  // their own message, so a cursor cannot change layout while open.
  const u32 open = (raw ? u32(kZEB_OPEN_CURSOR_RAW) : 0u) | ((req.options & kZEB_CURS_OPT_NO_ECHOES) ? u32(kZEB_OPEN_CURSOR_NO_ECHOES) : 0u);
  // Registers the connection before its cursor exists. Without this, echoes to a client that has
  // only opened cursors would be dropped, since they require an entry in gSerials.
  serial_of(pipe);
  if (!_ZEB_BASE_OPEN_CURSOR_ADD(base, req.cursorId, req.tableId, pipe, nullptr, open, server)) {
    send(server, pipe, replyCode, {});
    return;
  }
  send(server, pipe, replyCode, reply);
}

void close_cursor(const u8 *p, u32 size, CLS_PIPE *pipe) {
  if (size < kZEB_CLS_CURS_SIZE) return;
  const ZEB_CLS_CURS req = ZEB_CLS_CURS_DECODE(p);
  if (ZEB_BASE *base = ZEB_BASE_FIND(req.baseId)) {
    // The jobs go first, while the cursor's entry still exists. No reply is sent for a close.
    ZEB_JOB_ABORT_ALL_FOR_CURSOR(base, req.cursorId, 0, pipe);
    _ZEB_BASE_OPEN_CURSOR_DEL(base, req.cursorId, pipe);
  }
}

void new_ids(CLS_SERVER *server, const u8 *p, u32 size, CLS_PIPE *pipe) {
  if (size < 4) return;
  const u32 n = bytes::get_u32_be(p);
  // Four zero bytes are the refusal: they stay as they are when the count is 0 or above
  // kZEB_CLS_MAX_NEW_IDS.
  std::vector<u8> reply(4, 0);
  if (n == 0 || n > kZEB_CLS_MAX_NEW_IDS)
    srv_log("Too many new ids asked for", n);
  else
    bytes::put_u32_be(reply.data(), u32(GET_UIDS(s32(n))));
  send(server, pipe, kZEB_CLS_NEW_IDS_REPLY, reply);
}

// Sends the record heads of a whole table, one after another. A reply always goes out; it is empty
// when the request is short, the table is unknown or the connection has no cursor open on it.
void table_data(CLS_SERVER *server, const u8 *p, u32 size, CLS_PIPE *pipe) {
  std::vector<u8> heads;
  if (size >= kZEB_CLS_CURS_SIZE) {
    const ZEB_CLS_CURS req = ZEB_CLS_CURS_DECODE(p);
    ZEB_BASE *base = ZEB_BASE_FIND(req.baseId);
    ZEB_TABLE *t = entry_of(base, pipe, 0, req.tableId) ? _ZEB_BASE_TABLE_FIND(base, req.tableId) : nullptr;
    if (t && t->indexes && t->desc.fields) {
      u8 head[kZEB_RECORD_HEAD_SIZE];
      for (u32 n : ZEB_IDX_GET_ALL_RECNUMS(t->indexes)) {
        u8 presence = 0;
        // An unreadable record is left out, so the reply may hold fewer heads than the index has
        // records.
        if (!_ZEB_DISK_LOAD_RECORD_HEAD(t, n, head, &presence)) continue;
        _ZEB_SWIXEL_FIELD_DATA(&t->desc.fields[0], head, t->desc.tableId, &t->desc, nullptr, kZEB_SWIXEL_TO_BIG);
        heads.insert(heads.end(), head, head + sizeof head);
      }
    }
  }
  send(server, pipe, kZEB_CLS_TAB_DATA, heads);
}

void list_tables(CLS_SERVER *server, const u8 *p, u32 size, CLS_PIPE *pipe) {
  if (size < 4) return;
  u16 count = 0;
  ZEB_TABLE_INFO *list = ZEB_LIST_TABLES(bytes::get_u32_be(p), nullptr, &count);
  // Zero filled, so the bytes after a short name are defined on the wire.
  std::vector<u8> reply(size_t(count) * kZEB_CLS_TABLE_INFO_SIZE, 0);
  for (u16 i = 0; i < count; ++i) {
    u8 *e = reply.data() + size_t(i) * kZEB_CLS_TABLE_INFO_SIZE;
    bytes::put_u32_be(e, list[i].baseId);
    bytes::put_u32_be(e + 4, list[i].tableId);
    // The name starts with its length byte, hence the + 1: a length of 10 copies 11 bytes, and the
    // limit of 63 keeps the copy within 64.
    std::memcpy(e + 8, list[i].name, std::min<u32>(list[i].name[0], 63) + 1u);
  }
  MEM_DISPOSE_PTR(&list);
  send(server, pipe, kZEB_CLS_TABLE_LIST, reply);
}

// The container request's table, when the connection has a cursor open on it.
ZEB_TABLE *container_table(const ZEB_CLS_CONT &c, CLS_PIPE *pipe) {
  ZEB_BASE *base = ZEB_BASE_FIND(c.baseId);
  return entry_of(base, pipe, 0, c.tableId) ? _ZEB_BASE_TABLE_FIND(base, c.tableId) : nullptr;
}

void container_read(CLS_SERVER *server, const u8 *p, u32 size, CLS_PIPE *pipe) {
  if (size < kZEB_CLS_CONT_SIZE) return;
  const ZEB_CLS_CONT c = ZEB_CLS_CONT_DECODE(p);
  std::vector<u8> reply;
  if (ZEB_TABLE *t = container_table(c, pipe)) {
    u8 *data = nullptr;
    u32 got = 0;
    // A failed read leaves the reply empty, the same answer as for a table the connection may not
    // read.
    if (_ZEB_CONT_DATA_GET(t, c.fieldId, c.recordId, &data, c.length, &got)) reply.assign(data, data + got);
    MEM_DISPOSE_PTR(&data);
  }
  send(server, pipe, kZEB_CLS_CONT_DATA, reply);
}

// False for a null table, for a read-only one, and for one that has any of the refused flags set.
bool writable(const ZEB_TABLE *t, u32 refused) { return t && !(t->desc.flags & (kZEB_DESC_READ_ONLY | refused)); }

void container_write(CLS_SERVER *server, const u8 *p, u32 size, CLS_PIPE *pipe) {
  if (size < kZEB_CLS_CONT_SIZE) return;
  ZEB_CLS_CONT c = ZEB_CLS_CONT_DECODE(p);
  bool stored = false;
  // The size check above keeps this subtraction from wrapping. With 10 bytes after the head, a
  // length of 12 is refused before anything is read past the message.
  if (c.length > size - kZEB_CLS_CONT_SIZE) {
    srv_log("Container data shorter than its length", c.length);
  } else if (ZEB_TABLE *t = container_table(c, pipe); writable(t, kZEB_DESC_NO_MODIFY)) {
    stored = _ZEB_CONT_DATA_STORE(t, c.fieldId, c.recordId, c.value, p + kZEB_CLS_CONT_SIZE, c.length);
  } else if (t) {
    srv_log("Container write refused: the table is not writable", c.tableId);
  }
  std::vector<u8> reply(4);
  bytes::put_u32_be(reply.data(), stored ? 1 : 0);
  send(server, pipe, kZEB_CLS_CONT_WRITTEN, reply);
}

// ---- transactions -------------------------------------------------------------------------------

u32 access_refused(s16 kind) {
  switch (kind) {
    case kZEB_TRANS_DELETE: return kZEB_DESC_NO_DELETE;
    case kZEB_TRANS_MODIFY: return kZEB_DESC_NO_MODIFY;
    case kZEB_TRANS_INSERT: return kZEB_DESC_NO_CREATE;
    default: return 0;
  }
}

// A copy of the request's query in the machine's order, or null when it is no sound query
// of that layout.
u8 *take_query(const ZEB_DESC &d, const u8 *body, u32 size) {
  if (size < kZEB_QUERY_HEAD_SIZE) return nullptr;
  // Copied because the conversion works in place and the job outlives the message, which is freed
  // when the request returns.
  auto *q = static_cast<u8 *>(MEM_COPY_MEM(body, size, kMEM_FLAG_ALLOC));
  if (!q) return nullptr;
  _ZEB_SWIXEL_QUERY(&d, q, size, kZEB_SWIXEL_TO_HOST);
  const char *why = nullptr;
  // Both checks need the machine's byte order, so they follow the conversion. The block check
  // comes first because it is given the size, which the layout check is not.
  if (!_ZEB_QUERY_CHECK_BLOCK(q, size, &why) || !ZEB_QUERY_CHECK(&d, q)) {
    srv_log("Query refused", size);
    ZEB_QUERY_DISPOSE(&q);
  }
  return q;
}

// Fills the job from the request; false when the request does not fit.
bool fill_job(ZEB_JOB *job, Request *r, const u8 *body, bool raw) {
  const ZEB_CLS_TRANS &h = r->head;
  ZEB_TABLE *t = job->table;
  job->raw = raw;
  job->cursorId = h.cursorId;
  job->remote = r->pipe;
  switch (h.kind) {
    case kZEB_TRANS_DELETE:
    case kZEB_TRANS_QUERY_IDS:
      // Multiplied in 64 bits: an itemCount of 0x40000001 times 4 would wrap to 4 in 32 bits and
      // match a dataSize of 4.
      if (u64(h.itemCount) * 4 != h.dataSize || h.itemCount == 0) return false;
      for (u32 i = 0; i < h.itemCount; ++i) job->ids.push_back(bytes::get_u32_be(body + size_t(i) * 4));
      if (h.kind == kZEB_TRANS_QUERY_IDS) {
        job->idsOnly = 1;
        job->resultSize = t->desc.recordSize;
      }
      if (h.options & kZEB_CURS_OPT_NO_TRIGGER) job->state |= kZEB_JOB_STATE_NO_HOOKS;
      if (h.options & kZEB_CURS_OPT_NO_RELATION_CHECK) job->state |= kZEB_JOB_STATE_CHECKED;
      return true;
    case kZEB_TRANS_MODIFY:
    case kZEB_TRANS_INSERT: {
      const ZEB_DESC &d = layout_of(t, raw);
      if (h.itemCount == 0 || u64(h.itemCount) * d.recordSize != h.dataSize) return false;
      auto *records = static_cast<u8 *>(MEM_COPY_MEM(body, h.dataSize, kMEM_FLAG_ALLOC));
      if (!records) return false;
      _ZEB_SWIXEL_RECORDS(&d, records, h.itemCount, kZEB_SWIXEL_TO_HOST);
      // Must follow the conversion above, because the ids are read in the machine's order.
      // Inserted records have no stored password to keep.
      if (h.kind == kZEB_TRANS_MODIFY) keep_passwords(t, raw, records, h.itemCount);
      job->records = records;
      // Hands the copied buffer to the job, which is then its owner.
      job->ownsRecords = 1;
      job->recordCount = h.itemCount;
      if (h.options & kZEB_CURS_OPT_NO_TRIGGER) job->state |= kZEB_JOB_STATE_NO_HOOKS;
      if (h.options & kZEB_CURS_OPT_RAW_ECHOES) job->state |= kZEB_JOB_STATE_KEEP_STAMPS;
      if (h.kind == kZEB_TRANS_MODIFY && (h.options & kZEB_CURS_OPT_MODIFY_CONTAINERS))
        job->state |= kZEB_JOB_STATE_CONTAINERS;
      return true;
    }
    case kZEB_TRANS_QUERY:
    case kZEB_TRANS_QUERY_FIRST_BASE: {
      job->query = take_query(layout_of(t, raw), body, h.dataSize);
      if (!job->query) return false;
      job->resultSize = t->desc.recordSize;
      if (h.options & kZEB_CURS_OPT_PACED_QUERY) job->state |= kZEB_JOB_STATE_PACED;
      // Read after take_query() has converted the query, so the flag is tested in the machine's
      // order.
      r->resultSet = (zeb_get_u32(job->query + kZEB_QUERY_FLAGS) & kZEB_QUERY_RESULT_SET) ? 1 : 0;
      return true;
    }
    case kZEB_TRANS_FETCH:
      // A fetch is two numbers of four bytes each: the record to start at and how many to deliver.
      // A count of 0 is refused below.
      if (h.dataSize != 8) return false;
      job->auxRecordNumber = bytes::get_u32_be(body);
      job->recordCount = bytes::get_u32_be(body + 4);
      job->currentRecord = job->auxRecordNumber;
      return job->recordCount > 0;
    default: return false;
  }
}

// The three query kinds (by query, by ids and on the first base) all run as one job kind; what
// fill_job() sets tells them apart.
s16 job_kind(s16 kind) {
  switch (kind) {
    case kZEB_TRANS_DELETE: return kZEB_JOB_DELETE;
    case kZEB_TRANS_MODIFY: return kZEB_JOB_MODIFY;
    case kZEB_TRANS_INSERT: return kZEB_JOB_INSERT;
    case kZEB_TRANS_FETCH: return kZEB_JOB_FETCH;
    default: return kZEB_JOB_QUERY;
  }
}

// Checks a request and turns it into a job. Until the job holds r, each early exit must end it,
// through complete() when an answer is due or by a plain delete.
void transaction(CLS_SERVER *server, const u8 *p, u32 size, CLS_PIPE *pipe) {
  if (size < kZEB_CLS_TRANS_SIZE) {
    srv_log("Transaction too short", size);
    // No answer is possible here, as the ids it would have to name are in the head that did not
    // arrive.
    return;
  }
  auto *r = new Request{ZEB_CLS_TRANS_DECODE(p), server, pipe, serial_of(pipe), {}, 0};
  const ZEB_CLS_TRANS &h = r->head;
  // The reply uses only the head, so the request can still be answered although its body is
  // incomplete.
  if (h.dataSize > size - kZEB_CLS_TRANS_SIZE) {
    srv_log("Transaction larger than its message", h.dataSize);
    complete(nullptr, false, r);
    return;
  }
  const u8 *body = p + kZEB_CLS_TRANS_SIZE;
  ZEB_BASE *base = h.kind == kZEB_TRANS_QUERY_FIRST_BASE ? ZEB_BASE_GET_LIST() : ZEB_BASE_FIND(h.baseId);
  // These two act on jobs already running and create none, so they are handled before the table
  // and access checks.
  if (h.kind == kZEB_TRANS_ABORT || h.kind == kZEB_TRANS_CONTINUE) {
    if (entry_of(base, pipe, h.cursorId, h.tableId)) {
      if (h.kind == kZEB_TRANS_ABORT)
        ZEB_JOB_ABORT_ALL_FOR_CURSOR(base, h.cursorId, h.queryNumber, pipe);
      else
        ZEB_JOB_CONTINUE_CURSOR(base, h.cursorId);
    }
    // Only an abort with its flag set is answered, and its completion always reports failure; the
    // others end silently.
    if (h.kind == kZEB_TRANS_ABORT && h.flag)
      complete(nullptr, false, r);
    else
      delete r;
    return;
  }
  // A range test, so the order of the kind constants matters: a new kind has to lie between these
  // two to get through.
  if (h.kind < kZEB_TRANS_DELETE || h.kind > kZEB_TRANS_QUERY_FIRST_BASE) {
    delete r;
    return;
  }
  // The first-base query names no cursor of that base: the table is the one its query asks.
  ZEB_OPEN_CURSOR *e = h.kind == kZEB_TRANS_QUERY_FIRST_BASE ? nullptr : entry_of(base, pipe, h.cursorId, h.tableId);
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, h.tableId);
  if (!t || (h.kind != kZEB_TRANS_QUERY_FIRST_BASE && !e)) {
    complete(nullptr, false, r);
    return;
  }
  // The second test lets queries through: writable() is false for a read-only table whatever the
  // kind, but a query has no refusal flag (0) and so may still read it.
  if (!writable(t, access_refused(h.kind)) && access_refused(h.kind)) {
    srv_log("Change refused: the table does not allow it", h.tableId);
    complete(nullptr, false, r);
    return;
  }
  const bool raw = e ? (e->options & kZEB_OPEN_CURSOR_RAW) != 0 : true;
  ZEB_JOB *job = _ZEB_JOB_CREATE(base, h.tableId, job_kind(h.kind));
  if (!job) {
    complete(nullptr, false, r);
    return;
  }
  const bool fits = fill_job(job, r, body, raw);
  if (job->kind == kZEB_JOB_QUERY || job->kind == kZEB_JOB_FETCH) {
    job->queryNumber = h.queryNumber;
    // Fits a batch to the connection: a packet size of 8192 gives 8192 - 44 = 8148 bytes, and one
    // of 512 is raised to 1024 and gives 980.
    job->batchBytes = std::max(pipe->maxPacketSize, kMinBatchPacket) - kBatchHead;
    job->receiver = job_receive;
    job->receiverData = r;
  }
  // Set before the abort below, so that a job which does not fit its data already has the request
  // to answer and free.
  job->completion = job_completion;
  job->completionData = r;
  if (!fits) {
    srv_log("Transaction does not fit its data", h.kind);
    _ZEB_JOB_ABORT(job);
  }
}

// Decides who frees the message: a code listed here is consumed by ZEB_CLS_SERVER_DATA, any other
// stays with the caller. A new request needs a case here, in the switch there and, if it has a
// reply, in refuse().
bool is_request(u32 code) {
  switch (code) {
    case kZEB_CLS_OPEN_CURSOR:
    case kZEB_CLS_OPEN_CURSOR_ASYNC:
    case kZEB_CLS_CLOSE_CURSOR:
    case kZEB_CLS_NEW_IDS:
    case kZEB_CLS_TRANSACTION:
    case kZEB_CLS_GET_TAB_DATA:
    case kZEB_CLS_LIST_TABLES:
    case kZEB_CLS_CONT_READ:
    case kZEB_CLS_CONT_WRITE: return true;
    default: return false;
  }
}

// The answer a refused peer gets where its request waits for one: empty, or a failure.
void refuse(CLS_SERVER *server, u32 code, const u8 *p, u32 size, CLS_PIPE *pipe) {
  std::vector<u8> failure(4, 0);
  switch (code) {
    case kZEB_CLS_OPEN_CURSOR: send(server, pipe, kZEB_CLS_CURSOR_OPENED, {}); break;
    case kZEB_CLS_OPEN_CURSOR_ASYNC: send(server, pipe, kZEB_CLS_CURSOR_OPENED_ASYNC, {}); break;
    case kZEB_CLS_NEW_IDS: send(server, pipe, kZEB_CLS_NEW_IDS_REPLY, failure); break;
    case kZEB_CLS_GET_TAB_DATA: send(server, pipe, kZEB_CLS_TAB_DATA, {}); break;
    case kZEB_CLS_LIST_TABLES: send(server, pipe, kZEB_CLS_TABLE_LIST, {}); break;
    case kZEB_CLS_CONT_READ: send(server, pipe, kZEB_CLS_CONT_DATA, {}); break;
    case kZEB_CLS_CONT_WRITE: send(server, pipe, kZEB_CLS_CONT_WRITTEN, failure); break;
    case kZEB_CLS_TRANSACTION:
      if (size >= kZEB_CLS_TRANS_SIZE) {
        // The result stays 0, meaning failure; the copied ids and query number let the client
        // match the answer to its request.
        ZEB_CLS_TRANS head = ZEB_CLS_TRANS_DECODE(p), done{};
        done.kind = head.kind;
        done.baseId = head.baseId;
        done.tableId = head.tableId;
        done.cursorId = head.cursorId;
        done.queryNumber = head.queryNumber;
        send(server, pipe, kZEB_CLS_TRANSACTION_DONE, with_head(done, {}));
      }
      break;
    default: break;
  }
}

void server_data(void *, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  auto *server = pipe ? static_cast<CLS_SERVER *>(pipe->owner) : nullptr;
  // A false return means the message was not taken, so it is freed here; on true it has already
  // been freed.
  if (!ZEB_CLS_SERVER_DATA(server, code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
}

s32 server_status(CLS_PIPE *pipe, s16 code, void *) {
  ZEB_CLS_SERVER_STATUS(pipe, code);
  return 0;
}

}  // namespace

// The list is read again for each request, so a change also applies to connections already open.
void ZEB_CLS_SERVER_SET_PEERS(const std::vector<u32> &peers) { gPeers = peers; }

bool ZEB_CLS_SERVER_PEER_ALLOWED(u32 ip) {
  if (ip == 0) return false;
  // A list replaces the default completely: once one is set, loopback is served only if it is
  // listed.
  if (!gPeers.empty()) return std::find(gPeers.begin(), gPeers.end(), ip) != gPeers.end();
  return (ip >> 24) == kLoopbackNet || ip == CLS_GET_LOCAL_IPADR(nullptr, nullptr);
}

CLS_SERVER *ZEB_CLS_SERVER_START(CLS_SERVER_SETUP *setup) {
  return CLS_SERVER_INIT(setup, server_data, nullptr, server_status, nullptr, nullptr);
}

bool ZEB_CLS_SERVER_DATA(CLS_SERVER *server, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  if (!is_request(code)) return false;
  const auto *p = static_cast<const u8 *>(data);
  // With a size of 0 the length checks in the handlers stop them from reading the missing data.
  if (!p) size = 0;
  if (!server || !pipe) {
    srv_log("Request without a connection", code);
  } else if (!ZEB_CLS_SERVER_PEER_ALLOWED(pipe->peerAddress)) {
    srv_log("Request of a peer not served", pipe->peerAddress);
    refuse(server, code, p, size, pipe);
  } else {
    switch (code) {
      case kZEB_CLS_OPEN_CURSOR:
      case kZEB_CLS_OPEN_CURSOR_ASYNC: open_cursor(server, code, p, size, pipe); break;
      case kZEB_CLS_CLOSE_CURSOR: close_cursor(p, size, pipe); break;
      case kZEB_CLS_NEW_IDS: new_ids(server, p, size, pipe); break;
      case kZEB_CLS_TRANSACTION: transaction(server, p, size, pipe); break;
      case kZEB_CLS_GET_TAB_DATA: table_data(server, p, size, pipe); break;
      case kZEB_CLS_LIST_TABLES: list_tables(server, p, size, pipe); break;
      case kZEB_CLS_CONT_READ: container_read(server, p, size, pipe); break;
      case kZEB_CLS_CONT_WRITE: container_write(server, p, size, pipe); break;
      default: break;
    }
  }
  // The handlers have returned but their jobs may still run, so whatever a job needs must have
  // been copied out of the message by now.
  MEM_DISPOSE_PTR(&data);
  return true;
}

void ZEB_CLS_SERVER_STATUS(CLS_PIPE *pipe, s16 code) {
  if (!pipe) return;
  if (code == kCLS_PIPE_MSG_OPENED || code == kCLS_PIPE_MSG_REOPENED) {
    // The connection is only logged and stays open; each of its requests is then turned down by
    // refuse().
    if (!ZEB_CLS_SERVER_PEER_ALLOWED(pipe->peerAddress)) srv_log("Database link peer not served", pipe->peerAddress);
    return;
  }
  if (code != kCLS_PIPE_MSG_CLOSED && code != kCLS_PIPE_MSG_LOST) return;
  // Nothing of a dropped connection stays: its cursors, their jobs, its result sets.
  for (ZEB_BASE *b = ZEB_BASE_GET_LIST(); b; b = reinterpret_cast<ZEB_BASE *>(b->links.next))
    for (ZEB_OPEN_CURSOR *e = b->openCursors; e; e = next_entry(e))
      if (e->connection == pipe && e->cursorId) {
        ZEB_JOB_ABORT_ALL_FOR_CURSOR(b, e->cursorId, 0, pipe);
        _ZEB_BASE_OPEN_CURSOR_DEL(b, e->cursorId, pipe);
      }
  _ZEB_CURS_RESULTSET_CONNECTION_END(pipe);
  // From here on still_connected() fails for requests still running: their batches are dropped and
  // their completions send nothing.
  gSerials.erase(pipe);
}

// ---- echoes ---------------------------------------------------------------------------------------

void _ZEB_CLS_CURS_SEND_DELETE_ECHO(void *server, void *pipe, u32 baseId, u32 tableId, const u32 *ids, u32 count,
                                    u8 flag) {
  // An echo may be meant for a connection that has ended; the address is only used as a key here
  // and is not followed.
  if (!server || !pipe || !ids || !count || !gSerials.count(static_cast<CLS_PIPE *>(pipe))) return;
  std::vector<u8> body(size_t(count) * 4);
  for (u32 i = 0; i < count; ++i) bytes::put_u32_be(body.data() + size_t(i) * 4, ids[i]);
  ZEB_CLS_TRANS head{};
  head.baseId = baseId;
  head.tableId = tableId;
  head.dataSize = u32(body.size());
  head.itemCount = count;
  head.flag = flag;
  send(static_cast<CLS_SERVER *>(server), static_cast<CLS_PIPE *>(pipe), kZEB_CLS_DELETE_ECHO, with_head(head, body));
}

namespace {

// Shared by the insert and modify echoes. The records must be in the layout that raw selects,
// since their size and password fields are taken from it.
void send_records_echo(u32 code, void *server, void *pipe, u32 baseId, u32 tableId, const u8 *records, u32 count,
                       u8 raw) {
  if (!server || !pipe || !records || !count || !gSerials.count(static_cast<CLS_PIPE *>(pipe))) return;
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(ZEB_BASE_FIND(baseId), tableId);
  if (!t || !layout_of(t, raw).fields) return;
  const std::vector<u8> body = wire_records(layout_of(t, raw), records, count);
  ZEB_CLS_TRANS head{};
  head.baseId = baseId;
  head.tableId = tableId;
  // An echo names no cursor; this field tells the receiver which layout the records have, 1 for
  // the table's own and 0 for the view.
  head.cursorId = raw ? 1 : 0;
  head.dataSize = u32(body.size());
  head.itemCount = count;
  send(static_cast<CLS_SERVER *>(server), static_cast<CLS_PIPE *>(pipe), code, with_head(head, body));
}

// This and the next two serve cursors of this program, found by id, where the send functions serve
// those of remote connections.
void local_insert(u32 cursorId, const u8 *records, u32 count) {
  _ZEB_CURS_ECHO_INSERT(ZEB_CURS_FIND_BY_ID(cursorId), records, count);
}
void local_modify(u32 cursorId, const u8 *records, u32 count) {
  _ZEB_CURS_ECHO_MODIFY(ZEB_CURS_FIND_BY_ID(cursorId), records, count);
}
void local_delete(u32 cursorId, const u32 *ids, u32 count, u8 cascade) {
  _ZEB_CURS_ECHO_DELETE(ZEB_CURS_FIND_BY_ID(cursorId), ids, count, cascade);
}

}  // namespace

void _ZEB_CLS_CURS_SEND_MODIFIED_ECHO(void *server, void *pipe, u32 baseId, u32 tableId, const u8 *records,
                                      u32 count, u8 raw) {
  send_records_echo(kZEB_CLS_MODIFY_ECHO, server, pipe, baseId, tableId, records, count, raw);
}

void _ZEB_CLS_CURS_SEND_INSERTED_ECHO(void *server, void *pipe, u32 baseId, u32 tableId, const u8 *records,
                                      u32 count, u8 raw) {
  send_records_echo(kZEB_CLS_INSERT_ECHO, server, pipe, baseId, tableId, records, count, raw);
}

void ZEB_CLS_INSTALL() {
  // Static because the address is handed over: the table must outlast this call.
  static const ZEB_ECHO_PROCS kProcs{
      .local_insert = local_insert,
      .local_modify = local_modify,
      .local_delete = local_delete,
      .send_inserted = _ZEB_CLS_CURS_SEND_INSERTED_ECHO,
      .send_modified = _ZEB_CLS_CURS_SEND_MODIFIED_ECHO,
      .send_deleted = _ZEB_CLS_CURS_SEND_DELETE_ECHO,
  };
  ZEB_ECHO_INSTALL(&kProcs);
  ZEB_JOB_SET_CONNECTION_BUSY_PROC(connection_busy);
}
