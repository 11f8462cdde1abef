// The local halves of a cursor's writes and queries: each becomes a job of its base. With
// wait the job runs synchronously and its own outcome is the answer; every wait keeps its
// state in its own job, so a hook that waits inside another wait disturbs nothing.
#include <cstring>

#include "qx_mem.h"
#include "zeb_cls.h"
#include "zeb_cursor.h"
#include "zeb_jobs.h"
#include "zeb_query.h"

namespace {

constexpr u32 kQueryBatchBytes = 0x8000;
u32 gQuerySeq = 1;

void *id_data(u32 cursorId) { return reinterpret_cast<void *>(uintptr_t(cursorId)); }
ZEB_CURSOR *cursor_of(void *data) { return ZEB_CURS_FIND_BY_ID(u32(reinterpret_cast<uintptr_t>(data))); }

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

void query_receive(ZEB_JOB *, u8 *records, u32 count, bool, void *data) {
  ZEB_CURSOR *c = cursor_of(data);
  if (c && records && count) {
    const size_t bytes = size_t(count) * c->desc.recordSize;
    c->foundSet.resize(size_t(c->foundCount) * c->desc.recordSize);
    c->foundSet.insert(c->foundSet.end(), records, records + bytes);
    c->foundCount += count;
    _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_RESULTS_ADDED, c->foundCount, 0);
  }
  MEM_DISPOSE_PTR(&records);
}

ZEB_BASE *local_base(ZEB_CURSOR *c) {
  if (!c || c->client || (c->options & kZEB_CURS_OPT_DETACHED) || !c->mounted) return nullptr;
  return ZEB_BASE_FIND(c->baseId);
}

// The job's own outcome with wait; without, whether it was queued.
bool run(ZEB_JOB *job, bool wait) { return wait ? _ZEB_JOB_EXECUTE_SYNC(job) == 1 : true; }

// A write job of the selection's records: with wait the selection itself (refused records
// come back marked), else a copy the job owns.
ZEB_JOB *selection_job(ZEB_CURSOR *c, s16 kind, bool wait, ZEB_JOB_COMPLETION done) {
  ZEB_BASE *base = local_base(c);
  if (!base || c->selectionCount == 0) return nullptr;
  const u32 bytes = c->selectionCount * c->desc.recordSize;
  u8 *records = c->selection.data();
  if (!wait) {
    records = static_cast<u8 *>(MEM_NEW_PTR(bytes, kMEM_FLAG_ALLOC));
    if (!records) return nullptr;
    std::memcpy(records, c->selection.data(), bytes);
  }
  ZEB_JOB *job = _ZEB_JOB_CREATE(base, c->desc.tableId, kind);
  if (!job) {
    if (!wait) MEM_DISPOSE_PTR(&records);
    return nullptr;
  }
  job->records = records;
  job->ownsRecords = !wait;
  job->recordCount = c->selectionCount;
  job->raw = (c->options & kZEB_CURS_OPT_RAW) ? 1 : 0;
  job->cursorId = c->cursorId;
  job->completion = done;
  job->completionData = id_data(c->cursorId);
  if (c->options & kZEB_CURS_OPT_NO_TRIGGER) job->state |= kZEB_JOB_STATE_NO_HOOKS;
  if (c->options & kZEB_CURS_OPT_RAW_ECHOES) job->state |= kZEB_JOB_STATE_KEEP_STAMPS;
  if (wait) job->state |= kZEB_JOB_STATE_SYNC;
  return job;
}

}  // namespace

bool ZEB_CURS_SELECTION_INSERT(ZEB_CURSOR *cursor, bool wait) {
  if (cursor && cursor->client) return _ZEB_CLS_CURS_INSERT(cursor, wait);
  ZEB_JOB *job = selection_job(cursor, kZEB_JOB_INSERT, wait, insert_done);
  if (!job) return false;
  if (cursor->options & kZEB_CURS_OPT_SKIP_DUPLICATES) job->state |= kZEB_JOB_STATE_MARK_DUPLICATES;
  return run(job, wait);
}

bool ZEB_CURS_SELECTION_MODIFY(ZEB_CURSOR *cursor, bool wait) {
  if (cursor && cursor->client) return _ZEB_CLS_CURS_MODIFY(cursor, wait);
  ZEB_JOB *job = selection_job(cursor, kZEB_JOB_MODIFY, wait, modify_done);
  if (!job) return false;
  if (cursor->options & kZEB_CURS_OPT_MODIFY_CONTAINERS) job->state |= kZEB_JOB_STATE_CONTAINERS;
  return run(job, wait);
}

bool ZEB_CURS_DELETED_DELETE(ZEB_CURSOR *cursor, bool wait) {
  if (!cursor || cursor->deleteIds.empty()) return false;
  std::vector<u32> ids;
  ids.swap(cursor->deleteIds);
  if (cursor->client) return _ZEB_CLS_CURS_DELETE(cursor, ids.data(), u32(ids.size()), wait);
  ZEB_BASE *base = local_base(cursor);
  ZEB_JOB *job = base ? _ZEB_JOB_CREATE(base, cursor->desc.tableId, kZEB_JOB_DELETE) : nullptr;
  if (!job) return false;
  job->ids = std::move(ids);
  job->raw = (cursor->options & kZEB_CURS_OPT_DELETE_RAW) ? 1 : 0;
  job->cursorId = cursor->cursorId;
  job->completion = delete_done;
  job->completionData = id_data(cursor->cursorId);
  if (cursor->options & kZEB_CURS_OPT_NO_TRIGGER) job->state |= kZEB_JOB_STATE_NO_HOOKS;
  if (cursor->options & kZEB_CURS_OPT_NO_RELATION_CHECK) job->state |= kZEB_JOB_STATE_CHECKED;
  return run(job, wait);
}

bool ZEB_CURS_QUERY(ZEB_CURSOR *cursor, u8 *query, bool wait) {
  if (cursor && cursor->client) return _ZEB_CLS_CURS_QUERY(cursor, query ? query : cursor->query, wait);
  ZEB_BASE *base = local_base(cursor);
  if (!base) return false;
  if (!query) query = cursor->query;
  if (!query) return false;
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
  ZEB_CURS_DATA_DISPOSE(cursor, 0);
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_QUERY_STARTED, job->queryNumber, 0);
  return run(job, wait);
}
