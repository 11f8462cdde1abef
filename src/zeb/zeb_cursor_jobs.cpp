// A cursor's writes and queries. Local cursors make jobs of their base; remote ones hand the
// request to the link client. With wait the job runs synchronously and its own outcome is
// the answer; every wait keeps its state in its own job, so a hook that waits inside another
// wait disturbs nothing.
#include <algorithm>
#include <cstring>
#include <new>

#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_timer.h"
#include "zeb_cls.h"
#include "zeb_cursor.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_resultset.h"

namespace {

constexpr u32 kQueryBatchBytes = 0x8000;
// A narrowing walk shows the busy cursor once it has taken this long.
constexpr s32 kBusyAfterTicks = 30;
constexpr u16 kBusyCursor = 4;
u32 gQuerySeq = 1;

void *id_data(u32 cursorId) { return reinterpret_cast<void *>(uintptr_t(cursorId)); }
u32 id_of(void *data) { return u32(reinterpret_cast<uintptr_t>(data)); }
ZEB_CURSOR *cursor_of(void *data) { return ZEB_CURS_FIND_BY_ID(id_of(data)); }

// A write job tells its end to its cursor by id (the cursor may be gone by then), and leaves
// the hooks out where the cursor asks.
void answer_cursor(ZEB_JOB *job, const ZEB_CURSOR *c, ZEB_JOB_COMPLETION done) {
  job->cursorId = c->cursorId;
  job->completion = done;
  job->completionData = id_data(c->cursorId);
  if (c->options & kZEB_CURS_OPT_NO_TRIGGER) job->state |= kZEB_JOB_STATE_NO_HOOKS;
}

void insert_done(ZEB_JOB *, bool success, void *data) {
  _ZEB_CURS_CALL_HOOK(cursor_of(data), kZEB_CURS_INSERT_DONE, success, 0);
}
void modify_done(ZEB_JOB *, bool success, void *data) {
  _ZEB_CURS_CALL_HOOK(cursor_of(data), kZEB_CURS_MODIFY_DONE, success, 0);
}
void delete_done(ZEB_JOB *, bool success, void *data) {
  _ZEB_CURS_CALL_HOOK(cursor_of(data), kZEB_CURS_DELETE_DONE, success, 0);
}
void query_done(ZEB_JOB *job, bool, void *data) {
  _ZEB_CURS_CALL_HOOK(cursor_of(data), kZEB_CURS_QUERY_DONE, job->queryNumber,
                      (job->state & kZEB_JOB_STATE_WRITE_PENDING) ? 1 : 0);
}

// The job's batches: the block is the receiver's.
void query_receive(ZEB_JOB *job, u8 *records, u32 count, bool last, void *data) {
  _ZEB_CURS_LOCAL_QUERY_RECEIVE_EXT(job, records, count, last, id_of(data), false);
  MEM_DISPOSE_PTR(&records);
}

// A cursor whose requests go to a base of this program.
bool local(const ZEB_CURSOR *c) { return c && !c->client && !(c->options & kZEB_CURS_OPT_DETACHED); }

ZEB_BASE *local_base(ZEB_CURSOR *c) { return local(c) && c->mounted ? ZEB_BASE_FIND(c->baseId) : nullptr; }

// The job's own outcome with wait; without, whether it was queued.
bool run(ZEB_JOB *job, bool wait) { return wait ? _ZEB_JOB_EXECUTE_SYNC(job) == 1 : true; }

// A write job of the selection's records: the selection itself when the job may work in it
// (refused records then come back marked), else a copy the job owns.
ZEB_JOB *selection_job(ZEB_CURSOR *c, s16 kind, bool inPlace, bool wait, ZEB_JOB_COMPLETION done) {
  ZEB_BASE *base = local_base(c);
  if (!base || c->selectionCount == 0) return nullptr;
  const u32 bytes = c->selectionCount * c->desc.recordSize;
  u8 *records = c->selection.data();
  if (!inPlace) {
    records = static_cast<u8 *>(MEM_NEW_PTR(bytes, kMEM_FLAG_ALLOC));
    if (!records) return nullptr;
    std::memcpy(records, c->selection.data(), bytes);
  }
  ZEB_JOB *job = _ZEB_JOB_CREATE(base, c->desc.tableId, kind);
  if (!job) {
    if (!inPlace) MEM_DISPOSE_PTR(&records);
    return nullptr;
  }
  job->records = records;
  job->ownsRecords = !inPlace;
  job->recordCount = c->selectionCount;
  job->raw = (c->options & kZEB_CURS_OPT_RAW) ? 1 : 0;
  answer_cursor(job, c, done);
  if (c->options & kZEB_CURS_OPT_RAW_ECHOES) job->state |= kZEB_JOB_STATE_KEEP_STAMPS;
  if (wait) job->state |= kZEB_JOB_STATE_SYNC;
  return job;
}

bool local_insert(ZEB_CURSOR *c, bool wait) {
  if (!local_base(c)) return false;
  const size_t size = c->desc.recordSize;
  for (u32 i = 0; i < c->selectionCount && (i + 1) * size <= c->selection.size(); ++i) {
    u8 *head = c->selection.data() + i * size;
    zeb_put_u32(head + kZEB_HEAD_FLAGS, zeb_get_u32(head + kZEB_HEAD_FLAGS) & ~kZEB_REC_UNIQUE_CLASH);
  }
  ZEB_JOB *job = selection_job(c, kZEB_JOB_INSERT, wait, wait, insert_done);
  if (!job) return false;
  if (c->options & kZEB_CURS_OPT_SKIP_DUPLICATES) job->state |= kZEB_JOB_STATE_MARK_DUPLICATES;
  return run(job, wait);
}

// The modify job works on its own copy: it sorts its records and marks those it did not write
// (nothing changed, refused, gone) with no id, and the selection must go on naming its records.
bool local_modify(ZEB_CURSOR *c, bool wait) {
  ZEB_JOB *job = selection_job(c, kZEB_JOB_MODIFY, false, wait, modify_done);
  if (!job) return false;
  if (c->options & kZEB_CURS_OPT_MODIFY_CONTAINERS) job->state |= kZEB_JOB_STATE_CONTAINERS;
  return run(job, wait);
}

bool local_delete(ZEB_CURSOR *c, std::vector<u32> ids, bool wait) {
  ZEB_BASE *base = local_base(c);
  ZEB_JOB *job = base ? _ZEB_JOB_CREATE(base, c->desc.tableId, kZEB_JOB_DELETE) : nullptr;
  if (!job) return false;
  job->ids = std::move(ids);
  job->raw = (c->options & kZEB_CURS_OPT_DELETE_RAW) ? 1 : 0;
  answer_cursor(job, c, delete_done);
  if (c->options & kZEB_CURS_OPT_NO_RELATION_CHECK) job->state |= kZEB_JOB_STATE_CHECKED;
  return run(job, wait);
}

// Takes the records that fit (or, with fitting clear, those that do not) out of the found
// set in one pass; answers whether any went.
bool remove_found(ZEB_CURSOR *c, const u8 *query, bool fitting) {
  const size_t size = c->desc.recordSize;
  QX_TIMER *timer = QX_TIMER_NEW();
  if (timer) QX_TIMER_MARK(timer, kBusyAfterTicks, 0);
  u32 kept = 0;
  for (u32 i = 0; i < c->foundCount && (i + 1) * size <= c->foundSet.size(); ++i) {
    QX_TIMERS_IDLE();
    if (timer && QX_TIMER_EXPIRED(timer)) {
      CU_SET(kBusyCursor);
      QX_TIMER_KILL(&timer);
    }
    const u8 *r = c->foundSet.data() + i * size;
    if (ZEB_QUERY_RECORD_FITS(query, &c->desc, r) == fitting) continue;
    if (kept != i) std::memmove(c->foundSet.data() + kept * size, r, size);
    ++kept;
  }
  if (timer) QX_TIMER_KILL(&timer);
  else CU_RESET();
  const bool any = kept != c->foundCount;
  c->foundCount = kept;
  c->foundSet.resize(size_t(kept) * size);
  return any;
}

// Whether the block may still be touched: a hook may have disposed the cursor, and with it
// the cursor's own query.
bool block_alive(u32 cursorId, const u8 *query, bool own) {
  const ZEB_CURSOR *c = ZEB_CURS_FIND_BY_ID(cursorId);
  return !own || (c && c->query == query);
}

// The query tested here against records must be checked against the cursor's layout.
bool checked(ZEB_CURSOR *c, u8 *query) { return ZEB_QUERY_CHECK(&c->desc, query); }

bool start_query(ZEB_CURSOR *c, u8 *query, bool wait) {
  if (c->client) return _ZEB_CLS_CURS_QUERY(c, query, wait);
  return _ZEB_CURS_LOCAL_QUERY(c, query, wait);
}

// Appends the records (all, or with filter those that fit the cursor's query) to the found
// set; a found set that cannot grow ends the cursor's queries. expected, when not 0, is how
// many records the query may end with in all.
void append_found(ZEB_CURSOR *c, const u8 *records, u32 count, bool filter, u32 expected) {
  const size_t size = c->desc.recordSize;
  const bool test = filter && c->query && checked(c, c->query);
  try {
    c->foundSet.resize(size_t(c->foundCount) * size);
    // Room grows by half again at least: reserving only what a batch needs copied the whole
    // found set once a batch. Room for all that are expected is taken at once when it can be
    // had: growing by half moved a found set of 10,000 records five times, into new memory.
    const size_t need = c->foundSet.size() + size_t(count) * size;
    if (need > c->foundSet.capacity()) {
      const size_t grown = std::max(need, c->foundSet.capacity() * 3 / 2);
      if (size_t(expected) * size > grown) {
        try {
          c->foundSet.reserve(size_t(expected) * size);
        } catch (const std::bad_alloc &) {  // grown by half as before
        }
      }
      if (need > c->foundSet.capacity()) c->foundSet.reserve(grown);
    }
  } catch (const std::bad_alloc &) {
    ZEB_CURS_QUERY_ABORT(c, false);
    SYS_BEEP(1);
    return;
  }
  if (!test) {
    c->foundSet.insert(c->foundSet.end(), records, records + size_t(count) * size);
    c->foundCount += count;
  }
  for (u32 i = 0; test && i < count; ++i) {
    const u8 *r = records + i * size;
    if (!ZEB_QUERY_RECORD_FITS(c->query, &c->desc, r)) continue;
    c->foundSet.insert(c->foundSet.end(), r, r + size);
    ++c->foundCount;
  }
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_RESULTS_ADDED, c->foundCount, 0);
}

// A local result-set query's batch goes to the cursor's files, the description first.
void append_result_set(ZEB_CURSOR *c, ZEB_JOB *job, const u8 *records, u32 count) {
  const ZEB_DESC *layout = job->table ? (job->raw ? &job->table->desc : &job->table->view) : nullptr;
  const u32 key = _ZEB_CURS_RESULTSET_KEY(nullptr);
  bool ok = layout != nullptr;
  if (ok && c->resultSetCount == 0) ok = _ZEB_CURS_RESULTSET_WRITE_DESC(c->baseId, key, c->cursorId, layout);
  if (ok) ok = _ZEB_CURS_RESULTSET_APPEND(c->baseId, key, c->cursorId, records, count * layout->recordSize);
  if (ok) c->resultSetCount += count;
  else _ZEB_JOB_ABORT(job);
}

}  // namespace

namespace {

// The selection written by the link or here, after its hook, which may dispose the cursor.
bool write_selection(ZEB_CURSOR *cursor, bool wait, void (*hook)(ZEB_CURSOR *), bool (*remote)(ZEB_CURSOR *, bool),
                     bool (*local)(ZEB_CURSOR *, bool)) {
  if (!_ZEB_CURS_EXISTS(cursor) || cursor->selectionCount == 0) return false;
  hook(cursor);
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  return cursor->client ? remote(cursor, wait) : local(cursor, wait);
}

}  // namespace

bool ZEB_CURS_SELECTION_INSERT(ZEB_CURSOR *cursor, bool wait) {
  return write_selection(cursor, wait, _ZEB_CALL_CURS_INS, _ZEB_CLS_CURS_INSERT, local_insert);
}

bool ZEB_CURS_SELECTION_MODIFY(ZEB_CURSOR *cursor, bool wait) {
  return write_selection(cursor, wait, _ZEB_CALL_CURS_MOD, _ZEB_CLS_CURS_MODIFY, local_modify);
}

bool ZEB_CURS_DELETED_DELETE(ZEB_CURSOR *cursor, bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor) || cursor->deleteIds.empty()) return false;
  _ZEB_CALL_CURS_DEL(cursor);
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  std::vector<u32> ids;
  ids.swap(cursor->deleteIds);
  if (cursor->client) return _ZEB_CLS_CURS_DELETE(cursor, ids.data(), u32(ids.size()), wait);
  return local_delete(cursor, std::move(ids), wait);
}

bool ZEB_CURS_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  if (!query) query = cursor->query;
  if (!query) return false;
  const u32 flags = zeb_query_flags(query);
  if (flags & kZEB_QUERY_DELETE) return ZEB_CURS_DELETE_BY_QUERY(cursor, query, wait);
  if (!(flags & kZEB_QUERY_NARROW)) {
    // A cursor that cannot ask keeps its found set.
    if (!cursor->client && !local(cursor)) return false;
    ZEB_CURS_DATA_DISPOSE(cursor, 0);
    return _ZEB_CURS_EXISTS(cursor) && start_query(cursor, query, wait);
  }
  // Narrowing: the found set keeps only the records that fit; no base is asked.
  const u32 id = cursor->cursorId;
  const bool own = query == cursor->query;
  const bool ok = checked(cursor, query);
  if (ok && remove_found(cursor, query, false)) _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_FOUND_SET_CHANGED, 0, 0);
  if (block_alive(id, query, own)) zeb_query_set_flags(query, zeb_query_flags(query) & ~kZEB_QUERY_NARROW);
  return ok;
}

bool ZEB_CURS_DELETE_BY_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  if (!query) query = cursor->query;
  if (!query || (!cursor->client && !local(cursor)) || !checked(cursor, query)) return false;
  if (remove_found(cursor, query, true)) {
    _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_FOUND_SET_CHANGED, 0, 0);
    if (!_ZEB_CURS_EXISTS(cursor)) return false;
  }
  const u32 id = cursor->cursorId;
  const bool own = query == cursor->query;
  zeb_query_set_flags(query, zeb_query_flags(query) | kZEB_QUERY_DELETE);
  const bool ok = start_query(cursor, query, wait);
  // The flag is the request's only: a later query through the same block finds records again.
  if (block_alive(id, query, own)) zeb_query_set_flags(query, zeb_query_flags(query) & ~kZEB_QUERY_DELETE);
  return ok;
}

bool _ZEB_CURS_LOCAL_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait) {
  if (!local(cursor) || !query) return false;
  ZEB_BASE *base = ZEB_BASE_FIND(cursor->baseId);
  if (!base && (zeb_query_flags(query) & kZEB_QUERY_ANY_BASE) && gBASES) {
    base = gBASES;
    if (cursor->baseId == 0) cursor->baseId = base->id;
  }
  if (!base) return false;
  if (zeb_query_flags(query) & kZEB_QUERY_RESULT_SET) cursor->resultSetCount = 0;
  u8 *q = wait ? query : ZEB_QUERY_CLONE(query);
  if (!q) return false;
  ZEB_JOB *job = _ZEB_JOB_CREATE(base, cursor->desc.tableId, kZEB_JOB_QUERY);
  if (!job) {
    if (!wait) ZEB_QUERY_DISPOSE(&q);
    return false;
  }
  job->query = q;
  job->borrowedQuery = wait;
  job->raw = (cursor->options & kZEB_CURS_OPT_RAW) ? 1 : 0;
  job->batchBytes = kQueryBatchBytes;
  job->cursorId = cursor->cursorId;
  job->queryNumber = gQuerySeq++;
  job->receiver = query_receive;
  job->receiverData = id_data(cursor->cursorId);
  job->completion = query_done;
  job->completionData = id_data(cursor->cursorId);
  if (wait) job->state |= kZEB_JOB_STATE_SYNC;
  if (cursor->options & kZEB_CURS_OPT_PACED_QUERY) job->state |= kZEB_JOB_STATE_PACED;
  const u32 id = cursor->cursorId;
  const bool own = query == cursor->query;
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERY_STARTED, job->queryNumber, 0);
  // A hook that disposed the cursor took its query along: the job, told to end, must not
  // read the block it borrowed.
  if (wait && !block_alive(id, query, own)) job->query = nullptr;
  const bool ok = run(job, wait);
  if (!block_alive(id, query, own)) return ok;
  zeb_query_set_flags(query, zeb_query_flags(query) & ~kZEB_QUERY_DELETE);
  // The keys the job answered through an index are live again for the next run.
  if (wait)
    for (u16 i = 0; i < ZEB_QUERY_KEY_COUNT(query); ++i) {
      u8 *k = _ZEB_QUERY_GET_Nth_KEY(query, i);
      zeb_qkey_set_flags(k, zeb_qkey_flags(k) & ~kZEB_QKEY_ANSWERED);
    }
  return ok;
}

void _ZEB_CURS_LOCAL_QUERY_RECEIVE_EXT(ZEB_JOB *job, const u8 *records, u32 count, bool, u32 cursorId, bool filter) {
  ZEB_CURSOR *c = ZEB_CURS_FIND_BY_ID(cursorId);
  if (!c || !records) return;
  const bool fetch = job && job->kind == kZEB_JOB_FETCH;
  const u8 *query = job && job->query ? job->query : c->query;
  const bool toFile = !c->client && !fetch && query && (zeb_query_flags(query) & kZEB_QUERY_RESULT_SET);
  if (count == 0) {
    const auto *desc = reinterpret_cast<const ZEB_DESC *>(records);
    c->desc = *desc;
    c->fields.assign(desc->fields, desc->fields + (desc->fields ? desc->fieldCount : 0));
    c->desc.fields = c->fields.data();
    if (toFile) _ZEB_CURS_RESULTSET_WRITE_DESC(c->baseId, _ZEB_CURS_RESULTSET_KEY(nullptr), c->cursorId, &c->desc);
    _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_DESC_RECEIVED, 0, 0);
    return;
  }
  // Once a batch comes with none of the query's candidates turned away since the one before,
  // the candidates left are taken for answers to come.
  u32 expected = 0;
  if (job) {
    // Batches of a query that was aborted are dropped unheard.
    if (!_ZEB_CURS_QUERY_PENDING(c, job->queryNumber)) return;
    if (c->foundCount && c->toExamine == job->toExamine) expected = job->toExamine;
    c->toExamine = job->toExamine;
  }
  if (toFile && job) append_result_set(c, job, records, count);
  else append_found(c, records, count, filter, expected);
}

bool _ZEB_CURS_LOCAL_QUERY_ABORT(ZEB_CURSOR *cursor) {
  if (!_ZEB_CURS_EXISTS(cursor) || cursor->client) return false;
  if (cursor->query && (zeb_query_flags(cursor->query) & kZEB_QUERY_RESULT_SET))
    _ZEB_CURS_RESULTSET_DELETE(cursor->baseId, _ZEB_CURS_RESULTSET_KEY(nullptr), cursor->cursorId);
  if (ZEB_BASE *base = ZEB_BASE_FIND(cursor->baseId))
    ZEB_JOB_ABORT_ALL_FOR_CURSOR(base, cursor->cursorId, 0, nullptr);
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERIES_ABORTED, 0, 0);
  return true;
}

bool ZEB_CURS_QUERY_ABORT(ZEB_CURSOR *cursor, bool wait) {
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  if (cursor->client) return _ZEB_CLS_CURS_QUERY_ABORT(cursor, wait);
  // A local abort is whole at once: the jobs end at their next step, and whatever they still
  // deliver is for queries no longer pending, so the cursor never hears it.
  return _ZEB_CURS_LOCAL_QUERY_ABORT(cursor);
}
