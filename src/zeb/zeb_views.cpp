// Views, transactions and the open-cursor registry with its echoes.
#include "zeb_views.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qx_core.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_index.h"

namespace {

// Shared by the three tell functions. It starts out zeroed and each caller tests an entry for null
// before using it, so an echo raised before ZEB_ECHO_INSTALL simply reaches no one.
ZEB_ECHO_PROCS gEcho{};

// The cast relies on links staying the first member of ZEB_OPEN_CURSOR, so that a link and its
// entry share one address. The same holds for ZEB_TRANSACTION below.
ZEB_OPEN_CURSOR *next_entry(const ZEB_OPEN_CURSOR *e) { return reinterpret_cast<ZEB_OPEN_CURSOR *>(e->links.next); }
ZEB_TRANSACTION *next_request(const ZEB_TRANSACTION *t) { return reinterpret_cast<ZEB_TRANSACTION *>(t->links.next); }

// Closed entries stay linked with cursorId 0 until the purge, so every walk that delivers echoes
// has to skip them here.
bool takes_echoes(const ZEB_OPEN_CURSOR *e, u32 tableId) {
  return e->cursorId && e->tableId == tableId && !(e->options & kZEB_OPEN_CURSOR_NO_ECHOES);
}

// Whether e is the first open entry of its connection on the table with the same layout, so
// that a connection gets one echo per layout. withLayout false: any layout (deletes).
bool first_of_connection(ZEB_BASE *base, const ZEB_OPEN_CURSOR *e, bool withLayout) {
  for (ZEB_OPEN_CURSOR *o = base->openCursors; o; o = next_entry(o)) {
    // Closed or muted entries must not count as first, or they would silence a later entry of the
    // same connection that does want the echo.
    if (!takes_echoes(o, e->tableId) || o->connection != e->connection) continue;
    if (withLayout && (o->options & kZEB_OPEN_CURSOR_RAW) != (e->options & kZEB_OPEN_CURSOR_RAW)) continue;
    // The first match decides. If a connection holds entries raw, view, view on one table,
    // withLayout gives true for the first two and false for the third; without it only the first
    // is true.
    return o == e;
  }
  return false;
}

using SendProc = void (*)(void *, void *, u32, u32, const u8 *, u32, u8);
using LocalProc = void (*)(u32, const u8 *, u32);

// The two passes of an insert or modify echo: view layout, then stored.
bool tell_records(ZEB_BASE *base, u32 tableId, const u8 *records, u32 count, SendProc send, LocalProc local) {
  ZEB_TABLE *table = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  // While this is set the purge returns at once, so a callback may close a cursor without the
  // entry under e being freed during the walk.
  base->echoInProgress = 1;
  u8 *view = nullptr;
  bool converted = false;
  for (const bool raw : {false, true}) {
    for (ZEB_OPEN_CURSOR *e = base->openCursors; e; e = next_entry(e)) {
      if (!takes_echoes(e, tableId) || ((e->options & kZEB_OPEN_CURSOR_RAW) != 0) != raw) continue;
      const u8 *out = records;
      if (!raw) {
        // Conversion waits for the first entry that wants the view layout, and the result is
        // shared by the later ones. If it fails, view stays null and view entries are skipped,
        // while the raw pass still runs.
        if (!converted) converted = _ZEB_BASE_RAW_TO_VIEW(table, records, &view, count);
        if (!view) continue;
        out = view;
      }
      if (e->connection) {
        if (first_of_connection(base, e, true) && send) send(e->server, e->connection, base->id, tableId, out, count, raw);
      } else if (local) {
        local(e->cursorId, out, count);
      }
    }
  }
  base->echoInProgress = 0;
  MEM_DISPOSE_PTR(&view);
  return true;
}

u32 rec_id(const u8 *r) { return zeb_get_u32(r + kZEB_HEAD_ID); }
// A field's flag byte follows its value directly: a field of size 4 at offset 10 has its value in
// bytes 10 to 13 and its flags in byte 14.
bool is_set(const u8 *r, const ZEB_FIELD &f) { return r[f.offset + f.size] & kZEB_VALUE_SET; }

void clear_value(u8 *r, const ZEB_FIELD &f) {
  std::memset(r + f.offset, 0, f.size);
  r[f.offset + f.size] &= u8(~kZEB_VALUE_SET);
}

u8 *new_records(u32 bytes) {
  // A request for 0 bytes still gets a block, so null can only mean that memory is short. The
  // clearing matters too: fields or tail bytes that a conversion does not write read as zero and
  // unset.
  auto *p = static_cast<u8 *>(MEM_NEW_PTR(bytes ? bytes : 1, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!p) ZEB_LOG_NO_MEMORY(bytes);
  return p;
}

bool plain_copy(const u8 *records, u8 **out, u32 count, u32 size) {
  *out = new_records(size * count);
  if (*out && count) std::memcpy(*out, records, size_t(size) * count);
  return *out != nullptr;
}

ZEB_TABLE *related_table(const ZEB_FIELD &f) {
  ZEB_BASE *b = ZEB_BASE_FIND(f.relBase);
  return b ? _ZEB_BASE_TABLE_FIND(b, f.relTable) : nullptr;
}

// The related record's value for a view field; false leaves the view value to be cleared.
bool related_value(const ZEB_FIELD &sf, const ZEB_FIELD &vf, const u8 *raw, u8 *view) {
  if (!is_set(raw, sf)) return false;
  const u32 id = zeb_get_u32(raw + sf.offset);
  if (id == kZEB_NO_RECORD) return false;
  ZEB_TABLE *rt = related_table(vf);
  // The lookup by id goes through the table's first index, so it is refused unless that index is
  // on the record id field.
  if (!rt || !rt->indexes || rt->indexes->field.id != kZEB_FIELD_ID_RECORD) return false;
  const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(rt->indexes, id);
  if (n == kZEB_NO_RECORD) return false;
  ZEB_FIELD *rf = _ZEB_BASE_FIELD_FIND(&rt->desc, vf.relField);
  if (!rf || !_ZEB_DISK_LOAD_RECORD_TO_BUF(rt, n, nullptr)) return false;
  // The narrower of the two sizes is copied. A 32-byte related value in a 64-byte view field fills
  // the first 32 bytes, and the rest keep the zeros of the new block.
  const u32 size = std::min(vf.size, rf->size);
  std::memcpy(view + vf.offset, rt->recordBuffer + rf->offset, size);
  // The flag byte comes from the related record, so a value that is unset there shows as unset
  // here, although the link itself is good and its id is still written below.
  view[vf.offset + vf.size] = rt->recordBuffer[rf->offset + rf->size];
  if (vf.flags & kZEB_FIELD_RELATION_ID) zeb_put_u32(view + vf.offset - 4, id);
  return true;
}

// The related record's id for a view value; false leaves the stored value to be cleared.
bool related_id(const ZEB_FIELD &vf, const u8 *view, u32 *id) {
  // The lookup goes by the shown value alone; an id stored in the 4 bytes before it is not
  // consulted. A changed value in the view therefore selects another related record.
  if (!is_set(view, vf)) return false;
  ZEB_TABLE *rt = related_table(vf);
  ZEB_INDEX *index = rt ? _ZEB_BASE_TABLE_FIND_INDEX(rt, vf.relField) : nullptr;
  if (!index) return false;
  // The key is the related field's value: the view's bytes, as wide as the related field.
  std::vector<u8> key(index->field.size, 0);
  std::memcpy(key.data(), view + vf.offset, std::min(index->field.size, vf.size));
  u32 block = 0, pos = 0;
  if (!ZEB_IDX_FIND_FIRST_BY_KEY(index, key.data(), &block, &pos)) return false;
  // The search yields a place in the index, which is turned into a record number. The record's
  // head is enough from there, as it holds the id.
  const u32 n = _ZEB_IDX_FIND_RECNUM_BY_INDEX(index, block, pos);
  u8 head[kZEB_RECORD_HEAD_SIZE];
  if (n == kZEB_NO_RECORD || !_ZEB_DISK_LOAD_RECORD_HEAD(rt, n, head, nullptr)) return false;
  *id = rec_id(head);
  return true;
}

}  // namespace

// ---- transactions -------------------------------------------------------------------------

u32 ZEB_BASE_TRANSACTION_REQUEST(u32 baseId, ZEB_TRANSACTION_PROC callback, void *user, u32 options) {
  ZEB_BASE *b = ZEB_BASE_FIND(baseId);
  if (!b) return 0;
  auto *t = static_cast<ZEB_TRANSACTION *>(MEM_NEW_PTR(sizeof(ZEB_TRANSACTION), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!t) {
    ZEB_LOG_NO_MEMORY(u32(sizeof(ZEB_TRANSACTION)));
    return 0;
  }
  QX_CORE_YIELD_NO_SLEEP();
  MEM_LLD_LINK_END(t, &b->transactions);
  if (++b->queuedTransactions > b->queuedTransactionsPeak) b->queuedTransactionsPeak = b->queuedTransactions;
  // After 4294967293 the counter drops to 0 and the increment below gives 1. No request is ever
  // numbered 0, which callers receive as failure and ZEB_BASE_TRANSACTION_END ignores.
  if (b->lastTransaction >= kZEB_TRANSACTION_LAST) b->lastTransaction = 0;
  t->number = ++b->lastTransaction;
  t->options = options;
  t->callback = callback;
  t->user = user;
  return t->number;
}

void ZEB_BASE_TRANSACTION_END(u32 baseId, u32 number) {
  ZEB_BASE *b = ZEB_BASE_FIND(baseId);
  if (!b || number == 0) return;
  if (b->currentTransaction && b->currentTransaction->number == number) {
    // The current request is no longer looked for in the queue and is not freed here, because its
    // END callback is still to come.
    b->currentTransaction->ended = 1;
    QX_CORE_YIELD_NO_SLEEP();
    return;
  }
  for (ZEB_TRANSACTION *t = b->transactions; t; t = next_request(t))
    if (t->number == number) {
      MEM_LLD_UNLINK(t, &b->transactions);
      MEM_DISPOSE_PTR(&t);
      --b->queuedTransactions;
      return;
    }
}

// ---- open cursors ---------------------------------------------------------------------------

void ZEB_ECHO_INSTALL(const ZEB_ECHO_PROCS *procs) { gEcho = procs ? *procs : ZEB_ECHO_PROCS{}; }

// Adding does not look for an existing entry. The same cursor added twice is echoed twice, and
// each _ZEB_BASE_OPEN_CURSOR_DEL closes just one of the two.
bool _ZEB_BASE_OPEN_CURSOR_ADD(ZEB_BASE *base, u32 cursorId, u32 tableId, void *connection, ConstStringPtr name,
                               u32 options, void *server) {
  if (!base) return false;
  auto *e = static_cast<ZEB_OPEN_CURSOR *>(MEM_NEW_PTR(sizeof(ZEB_OPEN_CURSOR), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!e) {
    ZEB_LOG("Out of memory", "cursor pool", 0, -1, kZEB_LOG_GENERAL, nullptr);
    return false;
  }
  e->cursorId = cursorId;
  e->tableId = tableId;
  if (name) STR_COPY_MAX(e->name, name, 63);
  e->connection = connection;
  e->options = options;
  e->server = server;
  MEM_LLD_LINK_END(e, &base->openCursors);
  ++base->openCursorCount;
  return true;
}

bool _ZEB_BASE_OPEN_CURSOR_DEL(ZEB_BASE *base, u32 cursorId, void *connection) {
  if (!base || cursorId == 0) return false;
  for (ZEB_OPEN_CURSOR *e = base->openCursors; e; e = next_entry(e))
    if (e->cursorId == cursorId && e->connection == connection) {
      // Zeroing the id closes the entry for echoes at once but leaves its links intact, so an echo
      // walking the registry can still step past it.
      e->cursorId = 0;
      base->purgePending = 1;
      return true;
    }
  return false;
}

void _ZEB_BASE_OPEN_CURSOR_PURGE(ZEB_BASE *base) {
  if (!base || base->echoInProgress || !base->purgePending) return;
  for (ZEB_OPEN_CURSOR *e = base->openCursors; e;) {
    // The next entry is read first, since e may be freed below.
    ZEB_OPEN_CURSOR *n = next_entry(e);
    if (e->cursorId == 0) {
      MEM_LLD_UNLINK(e, &base->openCursors);
      MEM_DISPOSE_PTR(&e);
      --base->openCursorCount;
    }
    e = n;
  }
  base->purgePending = 0;
}

bool _ZEB_BASE_OPEN_CURSOR_TELL_INS(ZEB_BASE *base, u32 tableId, const u8 *records, u32 count) {
  if (!base) return false;
  // With nothing to tell, the result only says whether the table exists.
  if (!records || !count) return _ZEB_BASE_TABLE_FIND(base, tableId) != nullptr;
  return tell_records(base, tableId, records, count, gEcho.send_inserted, gEcho.local_insert);
}

bool _ZEB_BASE_OPEN_CURSOR_TELL_MOD(ZEB_BASE *base, u32 tableId, const u8 *records, u32 count) {
  if (!base) return false;
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!t) return false;
  if (!records) return true;
  // Records that failed carry no id: the rest go on in their order.
  const u32 size = t->desc.recordSize;
  // The survivors are packed together, because the echo expects consecutive records. Of three
  // records with the second failed, kept holds the first and third, and its size divided by the
  // record size gives a count of 2.
  std::vector<u8> kept;
  for (u32 i = 0; i < count; ++i)
    if (rec_id(records + size_t(i) * size) != kZEB_NO_RECORD)
      kept.insert(kept.end(), records + size_t(i) * size, records + size_t(i + 1) * size);
  if (kept.empty()) return true;
  return tell_records(base, tableId, kept.data(), u32(kept.size() / size), gEcho.send_modified, gEcho.local_modify);
}

bool _ZEB_BASE_OPEN_CURSOR_TELL_DEL(ZEB_BASE *base, u32 tableId, const u32 *ids, u32 count, u8 cascade) {
  if (!base) return false;
  if (!ids) return true;
  // Ids are the same in both layouts, so one pass without conversion is enough and a connection
  // gets a single message however many layouts it has open.
  base->echoInProgress = 1;
  for (ZEB_OPEN_CURSOR *e = base->openCursors; e; e = next_entry(e)) {
    if (!takes_echoes(e, tableId)) continue;
    if (e->connection) {
      if (first_of_connection(base, e, false) && gEcho.send_deleted)
        gEcho.send_deleted(e->server, e->connection, base->id, tableId, ids, count, cascade);
    } else if (gEcho.local_delete) {
      gEcho.local_delete(e->cursorId, ids, count, cascade);
    }
  }
  base->echoInProgress = 0;
  return true;
}

void _ZEB_BASE_VIEWS_CLEAR(ZEB_BASE *base) {
  if (!base) return;
  for (ZEB_OPEN_CURSOR *e = base->openCursors; e; e = next_entry(e)) e->cursorId = 0;
  base->purgePending = 1;
  // This must be reset before the purge, which would otherwise return without freeing anything.
  base->echoInProgress = 0;
  _ZEB_BASE_OPEN_CURSOR_PURGE(base);
  // Unlinking moves the head of the list on, so the loop takes the head until none is left. No
  // callback is called for the dropped requests.
  for (ZEB_TRANSACTION *t; (t = base->transactions);) {
    MEM_LLD_UNLINK(t, &base->transactions);
    MEM_DISPOSE_PTR(&t);
  }
  base->queuedTransactions = 0;
  MEM_DISPOSE_PTR(&base->currentTransaction);
}

// ---- views ----------------------------------------------------------------------------------

namespace {

// Both directions copy each record's head and its unrelated fields as they stand; `related` carries
// a field that points into another table from one record to the other.
template <class Related>
bool convert_records(ZEB_TABLE *t, const u8 *records, u8 **out, u32 count, bool toView, Related related) {
  if (!t || !out) return false;
  // Without relations the two layouts are treated as one, and the caller still gets a block of its
  // own to dispose of.
  if (!(t->desc.flags & kZEB_DESC_VIEW)) return plain_copy(records, out, count, t->desc.recordSize);
  const u32 fromSize = toView ? t->desc.recordSize : t->view.recordSize;
  const u32 toSize = toView ? t->view.recordSize : t->desc.recordSize;
  if (!(*out = new_records(toSize * count))) return false;
  const u16 fields = std::min(t->desc.fieldCount, t->view.fieldCount);
  for (u32 i = 0; i < count; ++i) {
    const u8 *from = records + size_t(i) * fromSize;
    u8 *to = *out + size_t(i) * toSize;
    std::memcpy(to, from, kZEB_RECORD_HEAD_SIZE + 1);
    // Field 0 is left to the head copy above, so the loop starts at 1.
    for (u16 k = 1; k < fields; ++k) {
      const ZEB_FIELD &sf = t->desc.fields[k], &vf = t->view.fields[k];
      // The view's description decides in both directions whether a field is a relation.
      if (vf.relTable != 0) {
        related(sf, vf, from, to);
        continue;
      }
      const ZEB_FIELD &ff = toView ? sf : vf, &tf = toView ? vf : sf;
      std::memcpy(to + tf.offset, from + ff.offset, std::min(vf.size, sf.size));
      to[tf.offset + tf.size] = from[ff.offset + ff.size];
    }
  }
  return true;
}

}  // namespace

bool _ZEB_BASE_RAW_TO_VIEW(ZEB_TABLE *t, const u8 *records, u8 **out, u32 count) {
  return convert_records(t, records, out, count, true,
                         [](const ZEB_FIELD &sf, const ZEB_FIELD &vf, const u8 *raw, u8 *view) {
                           if (related_value(sf, vf, raw, view)) return;
                           clear_value(view, vf);
                           // The new block holds zeros, so a missing relation has to be written as
                           // kZEB_NO_RECORD, or it would read as id 0.
                           if (vf.flags & kZEB_FIELD_RELATION_ID) zeb_put_u32(view + vf.offset - 4, kZEB_NO_RECORD);
                         });
}

bool _ZEB_BASE_VIEW_TO_RAW(ZEB_TABLE *t, const u8 *records, u8 **out, u32 count) {
  return convert_records(t, records, out, count, false,
                         [](const ZEB_FIELD &sf, const ZEB_FIELD &vf, const u8 *view, u8 *raw) {
                           u32 id = 0;
                           // A view value that is unset or matches no related record leaves the
                           // stored relation unset, and the conversion as a whole still succeeds.
                           if (!related_id(vf, view, &id)) {
                             clear_value(raw, sf);
                             return;
                           }
                           zeb_put_u32(raw + sf.offset, id);
                           raw[sf.offset + sf.size] |= kZEB_VALUE_SET;
                         });
}
