// The job record, its queues and the per-turn scheduler with the transaction rules.
#include "zeb_jobs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>

#include "clock.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_disk.h"
#include "zeb_hooks.h"
#include "zeb_index.h"
#include "zeb_query.h"
#include "zeb_resultset.h"
#include "zeb_views.h"

// Runs a database's queued work in small steps on the caller's turns. A job is created from its
// kind, which gives it a class and an executor, and it joins that class's queue; a sub-job hangs
// on its parent instead and is stepped in the parent's place. _ZEB_JOB_IDLE_ALL shares out a turn:
// a maintenance step, then either index jobs alone or the transaction, write and read steps. An
// executor ends its job only by setting flags; the next _ZEB_JOB_EXECUTE sees them and hands the
// job to _ZEB_JOB_KILL, which unlinks it, tells the listeners and deletes it. Synchronous callers
// drive the same turns and sleep on a wake counter when nothing can step.
ZEB_JOB *gZEB_JOB_CURRENT = nullptr;

namespace {

// Per turn: at most ten index steps, five write rounds, ten read steps.
constexpr int kIndexSteps = 10;
constexpr int kWriteRounds = 5;
constexpr int kReadSteps = 10;
// A callback slower than this many ticks is logged.
constexpr u32 kSlowTicks = 30;
// How long a synchronous run without work sleeps before it looks again unless woken.
constexpr auto kSyncSlice = std::chrono::milliseconds(20);
// Must differ from 0 and 1, the two values sync_completion writes, so that the waiting loop can
// tell an unfinished job from a failed one.
constexpr s32 kSyncPending = 2;

// Stands in when a kind's executor has been set to null, so a job always has something to call: it
// logs and aborts the job rather than leaving it queued forever.
void unbuilt_executor(ZEB_JOB *job) {
  ZEB_LOG("No executor for this job kind", nullptr, u32(job->kind), -1, kZEB_LOG_JOB, job);
  _ZEB_JOB_ABORT(job);
}

struct KindRow {
  s16 kind;
  const char *name;  // in the log's job places
  s16 jobClass;
  ZEB_JOB_PROC executor;
};
// Not const, because _ZEB_JOB_SET_EXECUTOR replaces executors here. The sub-job kinds have class
// NONE, for which queue_of gives no queue, so they run only through their parent.
KindRow gKinds[] = {
    {.kind = kZEB_JOB_REINDEX, .name = "reindex", .jobClass = kZEB_JOB_CLASS_INDEX, .executor = _ZEB_JOB_EXECUTE_REINDEX},
    {.kind = kZEB_JOB_PACK, .name = "pack", .jobClass = kZEB_JOB_CLASS_MAINTENANCE, .executor = _ZEB_JOB_EXECUTE_PACK},
    {.kind = kZEB_JOB_INSERT, .name = "insert", .jobClass = kZEB_JOB_CLASS_WRITE, .executor = _ZEB_JOB_EXECUTE_INSERT},
    {.kind = kZEB_JOB_MODIFY, .name = "modify", .jobClass = kZEB_JOB_CLASS_WRITE, .executor = _ZEB_JOB_EXECUTE_MODIFY},
    {.kind = kZEB_JOB_DELETE, .name = "delete", .jobClass = kZEB_JOB_CLASS_WRITE, .executor = _ZEB_JOB_EXECUTE_DELETE},
    {.kind = kZEB_JOB_QUERY, .name = "query", .jobClass = kZEB_JOB_CLASS_READ, .executor = _ZEB_JOB_EXECUTE_QUERY},
    {.kind = kZEB_JOB_FETCH, .name = "fetch", .jobClass = kZEB_JOB_CLASS_READ, .executor = _ZEB_JOB_EXECUTE_FETCH},
    {.kind = kZEB_JOB_SUBSCAN, .name = "sub-scan", .jobClass = kZEB_JOB_CLASS_NONE, .executor = _ZEB_JOB_SUB_RECORD_SCAN},
    {.kind = kZEB_JOB_SUBDELETE, .name = "sub-delete", .jobClass = kZEB_JOB_CLASS_NONE, .executor = _ZEB_JOB_SUB_RECORD_DELETE},
    {.kind = kZEB_JOB_SUBDELCHECK, .name = "sub-del-check", .jobClass = kZEB_JOB_CLASS_NONE, .executor = _ZEB_JOB_SUB_RECORD_DELETE_CHECK},
    {.kind = kZEB_JOB_FILL, .name = "fill", .jobClass = kZEB_JOB_CLASS_MAINTENANCE, .executor = _ZEB_JOB_EXECUTE_FILL},
    {.kind = kZEB_JOB_CONTPACK, .name = "contpack", .jobClass = kZEB_JOB_CLASS_MAINTENANCE, .executor = _ZEB_JOB_EXECUTE_CONT_PACK},
    {.kind = kZEB_JOB_BACKUP, .name = "backup", .jobClass = kZEB_JOB_CLASS_MAINTENANCE, .executor = _ZEB_JOB_EXECUTE_BACKUP},
};

KindRow *kind_row(s16 kind) {
  for (KindRow &r : gKinds)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Wider than the write class: the two sub-delete kinds count as writes here although their class
// is NONE. A new kind that changes records must be added here as well as to the table above.
bool is_write_kind(s16 kind) {
  return kind == kZEB_JOB_INSERT || kind == kZEB_JOB_MODIFY || kind == kZEB_JOB_DELETE || kind == kZEB_JOB_SUBDELETE ||
         kind == kZEB_JOB_SUBDELCHECK;
}

ZEB_JOB *next_job(const ZEB_JOB *j) { return reinterpret_cast<ZEB_JOB *>(j->links.next); }
ZEB_TRANSACTION *next_request(const ZEB_TRANSACTION *t) { return reinterpret_cast<ZEB_TRANSACTION *>(t->links.next); }

// Null for class NONE; callers take that to mean the job is in no queue.
ZEB_JOB_QUEUE *queue_of(ZEB_BASE *base, s16 jobClass) {
  switch (jobClass) {
    case kZEB_JOB_CLASS_INDEX:
      return &base->indexJobs;
    case kZEB_JOB_CLASS_WRITE:
      return &base->writeJobs;
    case kZEB_JOB_CLASS_READ:
      return &base->readJobs;
    case kZEB_JOB_CLASS_MAINTENANCE:
      return &base->maintenanceJobs;
    default:
      return nullptr;
  }
}

// Positions are compared by address only: a remembered job may have left the queue.
bool in_queue(const ZEB_JOB_QUEUE &q, const ZEB_JOB *job) {
  if (!job) return false;
  for (ZEB_JOB *j = q.head; j; j = next_job(j))
    if (j == job) return true;
  return false;
}

void enqueue(ZEB_JOB_QUEUE &q, ZEB_JOB *job) {
  MEM_LLD_LINK_END(job, &q.head);
  if (++q.count > q.peak) q.peak = q.count;
}

u32 table_id(const ZEB_JOB *job) { return job->table ? job->table->desc.tableId : 0; }

// Steps the jobs of a queue from start in order, each once, at most n; answers the job that
// would come next (null at the end or when it left the queue) and whether any step ran.
ZEB_JOB *step_run(ZEB_JOB_QUEUE &q, ZEB_JOB *start, int n, bool *busy) {
  // With 12 jobs and n = 10, the first turn steps jobs 1 to 10 and answers job 11. The next turn
  // steps 11 and 12, reaches the end and answers null, which makes the caller start again at the
  // head.
  ZEB_JOB *j = start;
  for (int k = 0; j && k < n; ++k) {
    // Taken before the step, because the step may end the job and delete it, links included.
    ZEB_JOB *follow = next_job(j);
    if (_ZEB_JOB_EXECUTE(j)) *busy = true;
    // The step may also have removed the following job, so its address is looked up in the queue
    // before it is used.
    j = in_queue(q, follow) ? follow : nullptr;
  }
  return j;
}

// Sends one message to the request's callback. Without a callback the answer is 1, which lets a
// transaction begin, since only 0 refuses. A null slowText turns off the slow-call log, as for the
// idle message that can come every turn.
s32 call_request(ZEB_TRANSACTION *t, s16 message, const char *slowText) {
  if (!t->callback) return 1;
  const u32 start = TickCount();
  const s32 answer = t->callback(t, message, t->user);
  // Unsigned subtraction gives the right span even when the tick counter wraps between the two
  // readings.
  const u32 took = TickCount() - start;
  if (slowText && took > kSlowTicks) {
    Str255 text, where;
    STR_COPY(text, QXP(slowText));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", u32(reinterpret_cast<uintptr_t>(t->callback)));
    STR_COPY(where, QXP(hex));
    QX_CORE_MESSAGE(text, s32(took), where, QXP("ZEB5"), 0, 2);
  }
  return answer;
}

void free_request(ZEB_TRANSACTION **t) { MEM_DISPOSE_PTR(t); }

// Makes a waiting request the current transaction, at most one at a time and only once the write
// queue is empty, so that it does not start among earlier writes.
void choose_transaction(ZEB_BASE *base, bool *busy) {
  ZEB_TRANSACTION *chosen = base->transactions;
  if (!chosen || base->writeJobs.head || base->currentTransaction) return;
  // Option 0x4 yields to others: if the oldest request has it, the first one without it goes
  // ahead. With requests A(0x4), B(0x4), C, the choice is C; if all have it, A stays chosen.
  if (chosen->options & 0x4)
    for (ZEB_TRANSACTION *t = next_request(chosen); t; t = next_request(t))
      if (!(t->options & 0x4)) {
        chosen = t;
        break;
      }
  MEM_LLD_UNLINK(chosen, &base->transactions);
  if (base->queuedTransactions) --base->queuedTransactions;
  // Set before the begin message, so that the callback already finds its transaction current.
  base->currentTransaction = chosen;
  *busy = true;
  // An answer of 0 refuses the transaction, and the request is freed. The second test is needed
  // because the callback may itself have changed the current transaction, and then the request is
  // no longer this function's to free.
  if (call_request(chosen, kZEB_TRANSACTION_BEGIN, "Hook took long kZEB_TRANSACTION_BEGIN") == 0 &&
      base->currentTransaction == chosen) {
    base->currentTransaction = nullptr;
    free_request(&chosen);
  }
}

ZEB_JOB *first_write_of(ZEB_BASE *base, u32 transaction) {
  for (ZEB_JOB *j = base->writeJobs.head; j; j = next_job(j))
    if (j->transaction == transaction) return j;
  return nullptr;
}

// Gives writes up to five rounds a turn. Without a transaction the head of the queue is stepped
// until it ends, so writes finish in queue order. With one, only its own jobs run, and the others
// wait until it is over.
void write_rounds(ZEB_BASE *base, bool *busy) {
  for (int round = 0; round < kWriteRounds; ++round) {
    ZEB_TRANSACTION *current = base->currentTransaction;
    if (!current) {
      if (!base->writeJobs.head) return;
      if (_ZEB_JOB_EXECUTE(base->writeJobs.head)) *busy = true;
      continue;
    }
    if (ZEB_JOB *j = first_write_of(base, current->number)) {
      if (_ZEB_JOB_EXECUTE(j)) *busy = true;
      continue;
    }
    // Reached only when the transaction has no write job left, so END is sent after its last write
    // has gone. The remaining rounds can then serve the writes that waited.
    if (current->ended) {
      call_request(current, kZEB_TRANSACTION_END, "Hook took long kZEB_TRANSACTION_END");
      base->currentTransaction = nullptr;
      free_request(&current);
      *busy = true;
      continue;
    }
    // The transaction is open but has nothing queued: its callback gets a chance to add work. This
    // path returns, so it is asked at most once a turn.
    call_request(current, kZEB_TRANSACTION_IDLE, nullptr);
    // Option 0x1 lets writes that belong to no transaction (number 0) take a step while this one
    // is idle. The pointer is compared first, since the callback may have replaced the
    // transaction.
    if (base->currentTransaction == current && (current->options & 0x1))
      if (ZEB_JOB *j = first_write_of(base, 0))
        if (_ZEB_JOB_EXECUTE(j)) *busy = true;
    return;
  }
}

bool (*gConnectionBusy)(void *connection) = nullptr;

// The synchronous runs' wake-up.
std::mutex gWakeLock;
std::condition_variable gWake;
// Counts wake-ups so that none is lost: a waiter notes the count before it looks for work and
// sleeps only while the count is unchanged. Guarded by gWakeLock.
u64 gWakeCount = 0;

void sync_completion(ZEB_JOB *, bool success, void *data) { *static_cast<s32 *>(data) = success ? 1 : 0; }

// Allocated for one delay and deleted by delay_done. It holds the base too, so that the job can be
// looked up without touching a pointer that may be stale.
struct DelayBlock {
  ZEB_BASE *base;
  ZEB_JOB *job;
};

void delay_done(s32, void *user) {
  auto *d = static_cast<DelayBlock *>(user);
  // The job may have ended during the delay, so its address must be found in the maintenance queue
  // before the job is written to.
  if (in_queue(d->base->maintenanceJobs, d->job)) d->job->delayTask = nullptr;
  delete d;
  ZEB_JOB_WAKE();
}

// Takes the head until the list is empty. _ZEB_JOB_DISPOSE calls back here, so nested sub-jobs go
// too. No completion is called for them.
void dispose_sub_jobs(ZEB_JOB *job) {
  for (ZEB_JOB *s; (s = job->subJobs);) {
    MEM_LLD_UNLINK(s, &job->subJobs);
    _ZEB_JOB_DISPOSE(s);
  }
}

// Must run before the job is cleaned up, because the cursor calls read its ids and records.
void tell_success(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  if (!t) return;
  const u32 baseId = job->base->id;
  switch (job->kind) {
    case kZEB_JOB_INSERT:
    case kZEB_JOB_MODIFY:
    case kZEB_JOB_DELETE:
      if (!(job->state & kZEB_JOB_STATE_NO_HOOKS)) _ZEB_CALL_TABLE_TRIGGER(baseId, t->desc.tableId);
      if (job->kind == kZEB_JOB_DELETE)
        _ZEB_BASE_OPEN_CURSOR_TELL_DEL(job->base, t->desc.tableId, job->ids.data(), u32(job->ids.size()),
                                       (job->state & kZEB_JOB_STATE_CASCADE) ? 1 : 0);
      else if (job->records)
        (job->kind == kZEB_JOB_INSERT ? _ZEB_BASE_OPEN_CURSOR_TELL_INS : _ZEB_BASE_OPEN_CURSOR_TELL_MOD)(
            job->base, t->desc.tableId, job->records, u32(job->recordCount));
      break;
    case kZEB_JOB_REINDEX:
      zeb_disk_free_list_relisted(t);
      for (ZEB_INDEX *i = t->indexes; i; i = reinterpret_cast<ZEB_INDEX *>(i->links.next)) {
        // The rebuilt indexes are saved first and only then lose their rebuilding mark.
        _ZEB_IDX_SAVE(i);
        i->rebuilding = 0;
      }
      break;
    default:
      break;
  }
}

}  // namespace

const char *ZEB_JOB_KIND_NAME(s16 kind) {
  const KindRow *r = kind_row(kind);
  return r ? r->name : "(job?)";
}

bool _ZEB_JOB_KIND_CLASS(s16 kind, s16 *jobClass) {
  const KindRow *r = kind_row(kind);
  if (jobClass) *jobClass = r ? r->jobClass : s16(kZEB_JOB_CLASS_NONE);
  return r != nullptr;
}

// Answers the executor it replaces, so that a caller can put it back; null also means an unknown
// kind. Jobs that exist already keep the old one, because _ZEB_JOB_INIT copies the pointer into
// the job.
ZEB_JOB_PROC _ZEB_JOB_SET_EXECUTOR(s16 kind, ZEB_JOB_PROC executor) {
  KindRow *r = kind_row(kind);
  if (!r) return nullptr;
  const ZEB_JOB_PROC before = r->executor;
  r->executor = executor;
  return before;
}

bool _ZEB_JOB_INIT(ZEB_JOB *job) {
  const KindRow *r = kind_row(job->kind);
  if (!r) return false;
  job->jobClass = r->jobClass;
  job->executor = r->executor ? r->executor : unbuilt_executor;
  // These counts are taken back in _ZEB_JOB_CLEANUP, so a sub-scan must end through
  // _ZEB_JOB_DISPOSE and not by a plain delete.
  if (job->kind == kZEB_JOB_SUBSCAN) {
    ZEB_BASE *b = job->base;
    if (++b->subScansRunning > b->subScansPeak) b->subScansPeak = b->subScansRunning;
    if (job->table) {
      ++job->table->subScans;
      job->table->scanActivity = 1;
    }
  }
  return true;
}

// Makes a job without queueing it. Table id 0 means a job without a table; an id that is not found
// gives null.
ZEB_JOB *_ZEB_JOB_NEW(ZEB_BASE *base, u32 tableId, s16 kind) {
  if (!base) return nullptr;
  auto *job = new (std::nothrow) ZEB_JOB{};
  if (!job) {
    ZEB_LOG("Out of memory", "job pool", 0, -1, kZEB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  job->base = base;
  job->kind = kind;
  if (tableId) {
    job->table = _ZEB_BASE_TABLE_FIND(base, tableId);
    // A query-only table refuses every kind but a query. A plain delete is enough here, since
    // _ZEB_JOB_INIT has not counted anything yet.
    if (!job->table || ((job->table->desc.flags & kZEB_DESC_QUERY_ONLY) && kind != kZEB_JOB_QUERY)) {
      if (job->table) ZEB_LOG("The table takes queries only", nullptr, u32(kind), -1, kZEB_LOG_JOB, job);
      delete job;
      return nullptr;
    }
  }
  if (!_ZEB_JOB_INIT(job)) {
    ZEB_LOG("Unknown job kind", nullptr, u32(kind), -1, kZEB_LOG_GENERAL, nullptr);
    delete job;
    return nullptr;
  }
  // No write starts in the middle of a container move of its table.
  if (is_write_kind(kind))
    for (ZEB_JOB *m = base->maintenanceJobs.head; m; m = next_job(m))
      if (m->kind == kZEB_JOB_CONTPACK && m->table == job->table)
        while ((m->state & kZEB_JOB_STATE_MUST_COMPLETE) && _ZEB_JOB_EXECUTE(m)) {
        }
  QX_CORE_YIELD_NO_SLEEP();
  return job;
}

ZEB_JOB *_ZEB_JOB_CREATE(ZEB_BASE *base, u32 tableId, s16 kind) {
  ZEB_JOB *job = _ZEB_JOB_NEW(base, tableId, kind);
  if (job) _ZEB_JOB_QUEUE_APPEND(job);
  return job;
}

// The class decides the queue, so _ZEB_JOB_INIT must have run. A write marks its table as having
// writes queued; the mark stays until _ZEB_JOB_KILL removes the table's last write.
void _ZEB_JOB_QUEUE_APPEND(ZEB_JOB *job) {
  ZEB_BASE *base = job->base;
  switch (job->jobClass) {
    case kZEB_JOB_CLASS_WRITE:
      if (job->table) {
        job->table->writeJobsQueued = 1;
        _ZEB_CALL_TABLE_EVENT(base->id, job->table->desc.tableId, kZEB_TABLE_EVENT_WRITES_START);
      }
      break;
    case kZEB_JOB_CLASS_READ:
      if (job->table && job->table->writeJobsQueued) job->state |= kZEB_JOB_STATE_WRITE_PENDING;
      break;
    default:
      break;
  }
  if (ZEB_JOB_QUEUE *q = queue_of(base, job->jobClass)) enqueue(*q, job);
}

// The sub-job takes over its parent's table and raw setting and goes to the end of the parent's
// list. The parent's own executor does not run again until that list is empty.
ZEB_JOB *_ZEB_JOB_SUB_CREATE(ZEB_JOB *parent, s16 kind) {
  if (!parent) return nullptr;
  ZEB_JOB *sub = _ZEB_JOB_NEW(parent->base, table_id(parent), kind);
  if (!sub) return nullptr;
  sub->parent = parent;
  sub->raw = parent->raw;
  MEM_LLD_LINK_END(sub, &parent->subJobs);
  return sub;
}

bool _ZEB_JOB_IDLE_ALL(ZEB_BASE *base) {
  if (!base) return false;
  bool busy = false;
  // Maintenance: one step per turn, round robin.
  ZEB_JOB_QUEUE &m = base->maintenanceJobs;
  // The remembered job may be gone by now, so it is used only if it is still queued; otherwise the
  // round starts at the head.
  base->nextMaintenance =
      step_run(m, in_queue(m, base->nextMaintenance) ? base->nextMaintenance : m.head, 1, &busy);
  // Index jobs run alone, once nothing else is queued, until they are all done.
  if (base->indexJobs.head && !base->writeJobs.head && !base->readJobs.head) base->indexOnly = 1;
  // Once set, this holds even if reads or writes are queued meanwhile: they wait until the last
  // index job is gone. Maintenance still gets its step above.
  if (base->indexOnly) {
    step_run(base->indexJobs, base->indexJobs.head, kIndexSteps, &busy);
    if (!base->indexJobs.head) base->indexOnly = 0;
  } else {
    choose_transaction(base, &busy);
    write_rounds(base, &busy);
    ZEB_JOB_QUEUE &r = base->readJobs;
    base->nextRead = step_run(r, in_queue(r, base->nextRead) ? base->nextRead : r.head, kReadSteps, &busy);
  }
  const ZEB_TRANSACTION *current = base->currentTransaction;
  // Asks for another turn soon, also when nothing stepped but a waiting request could start
  // because no transaction is open or the current one has ended.
  if (busy || (base->transactions && (!current || current->ended))) QX_CORE_YIELD_NO_SLEEP();
  return busy;
}

// One step of a job, or its end if it was told to end. True means something was done, except that
// for an ended job it passes on whether its queue has more work. The job may be deleted on return,
// so callers must not touch it without looking it up.
bool _ZEB_JOB_EXECUTE(ZEB_JOB *job) {
  gZEB_JOB_CURRENT = job;
  // Tested before the waiting and delay checks, so an aborted job ends even while it waits.
  if (job->flags & kZEB_JOB_ENDS) return _ZEB_JOB_KILL(job);
  if ((job->state & (kZEB_JOB_STATE_IN_HOOK | kZEB_JOB_STATE_WAITING)) || job->delayTask) return false;
  // A read that holds its results does not step while its connection is busy. The hold is dropped
  // at the first free moment, or at once when no busy check is installed.
  if (job->jobClass == kZEB_JOB_CLASS_READ && (job->flags & kZEB_JOB_HOLD_RESULTS) && job->remote) {
    if (gConnectionBusy && gConnectionBusy(job->remote)) return false;
    job->flags &= ~kZEB_JOB_HOLD_RESULTS;
  }
  if (job->table && job->table->writeJobsQueued) job->state |= kZEB_JOB_STATE_WRITE_PENDING;
  // Only the first sub-job steps, in place of the parent, so sub-jobs run one after another in the
  // order they were made.
  if (ZEB_JOB *sub = job->subJobs) {
    // A sub-job that was told to end goes without running again.
    if (sub->flags & kZEB_JOB_ENDS) {
      MEM_LLD_UNLINK(sub, &job->subJobs);
      _ZEB_JOB_DISPOSE(sub);
    } else {
      sub->executor(sub);
    }
  } else {
    job->executor(job);
  }
  return true;
}

// Only marks the job; an executor can call this and return normally. The job is really ended by
// the next _ZEB_JOB_EXECUTE or a direct _ZEB_JOB_KILL.
void _ZEB_JOB_FINISH(ZEB_JOB *job) { job->flags |= kZEB_JOB_ENDS | kZEB_JOB_SUCCESS; }
void _ZEB_JOB_ABORT(ZEB_JOB *job) {
  job->flags = (job->flags | kZEB_JOB_ENDS) & ~kZEB_JOB_SUCCESS;
  ZEB_JOB_WAKE();
}

// Ends a job and deletes it. The order matters: pending work and disk first, then the queue, then
// results and success calls, then completions, which still get a valid job. Answers whether the
// job's queue holds more, and false for maintenance jobs and sub-jobs.
bool _ZEB_JOB_KILL(ZEB_JOB *job) {
  ZEB_BASE *base = job->base;
  if (job->delayTask) {
    QX_ASYNC_TASK *task = job->delayTask;
    // Cleared before the abort, so the job no longer refers to a task that is going away.
    job->delayTask = nullptr;
    QX_ASYNC_ABORT(task, 0);
  }
  // A job in a part that must not be left half done runs on to its end here, in one go. Each call
  // has to change the job's state bits, because an unchanged state stops the loop.
  while (job->state & kZEB_JOB_STATE_MUST_COMPLETE) {
    const u32 before = job->state;
    job->executor(job);
    if (job->state == before && (job->state & kZEB_JOB_STATE_MUST_COMPLETE)) break;  // an executor that cannot go on
  }
  // What the job wrote and listed as free reaches the file before anyone hears it ended.
  if (job->table && !_ZEB_DISK_JOB_END(job->table) && job->jobClass == kZEB_JOB_CLASS_WRITE)
    job->flags &= ~kZEB_JOB_SUCCESS;
  // Counts only up to the read-ahead limit, so it cannot overflow.
  if (job->table && job->table->jobsEnded < kZEB_READ_AHEAD_AFTER_JOBS) ++job->table->jobsEnded;
  if (zeb_table_reads_ahead(job->table)) {
    for (ZEB_INDEX *i = job->table->indexes; i; i = reinterpret_cast<ZEB_INDEX *>(i->links.next))
      _ZEB_IDX_READ_AHEAD_DUE(i);
    _ZEB_DISK_READ_AHEAD_DUE(job->table);
  }
  job->state |= kZEB_JOB_STATE_IN_HOOK;
  if (job->table && job->table->writeJobsQueued) job->state |= kZEB_JOB_STATE_WRITE_PENDING;
  bool more = false;
  if (ZEB_JOB_QUEUE *q = job->parent ? nullptr : queue_of(base, job->jobClass)) {
    if (in_queue(*q, job)) {
      MEM_LLD_UNLINK(job, &q->head);
      if (q->count) --q->count;
    }
    if (job->jobClass == kZEB_JOB_CLASS_WRITE && job->table) {
      bool another = false;
      for (ZEB_JOB *j = q->head; j && !another; j = next_job(j)) another = j->table == job->table;
      // True only for the table's last queued write, as this job is already unlinked. With two
      // writes on a table, the first to end leaves the mark and the second clears it and sends the
      // event.
      if (!another && job->table->writeJobsQueued) {
        job->table->writeJobsQueued = 0;
        _ZEB_CALL_TABLE_EVENT(base->id, job->table->desc.tableId, kZEB_TABLE_EVENT_WRITES_END);
      }
    }
    more = job->jobClass != kZEB_JOB_CLASS_MAINTENANCE && q->head;
  }
  // Results still held back go out before the success calls and completions.
  if (job->resultsPending) _ZEB_JOB_RESULT_APPEND(job, nullptr, true);
  const bool success = job->flags & kZEB_JOB_SUCCESS;
  if (success) tell_success(job);
  // A result set that did not come whole is not left for a fetch.
  if (!success && job->kind == kZEB_JOB_QUERY && job->query && (zeb_query_flags(job->query) & kZEB_QUERY_RESULT_SET))
    _ZEB_CURS_RESULTSET_DELETE(base->id, _ZEB_CURS_RESULTSET_KEY(job->remote), job->cursorId);
  dispose_sub_jobs(job);
  if (job->completion) job->completion(job, success, job->completionData);
  if (job->completion2) job->completion2(job, success, job->completion2Data);
  if (gZEB_JOB_CURRENT == job) gZEB_JOB_CURRENT = nullptr;
  _ZEB_JOB_DISPOSE(job);
  ZEB_JOB_WAKE();
  return more;
}

// Frees what the job holds but not the job itself. Borrowed queries and records it does not own
// are only forgotten. Pointers are nulled and counts guarded, so a second call changes nothing.
void _ZEB_JOB_CLEANUP(ZEB_JOB *job) {
  zeb_progress_close(&job->progress);
  job->recordNumbers.clear();
  job->ids.clear();
  MEM_DISPOSE_PTR(&job->results);
  job->resultsRoom = 0;
  if (!job->borrowedQuery) ZEB_QUERY_DISPOSE(&job->query);
  job->query = nullptr;
  if (job->ownsRecords) MEM_DISPOSE_PTR(&job->records);
  job->records = nullptr;
  if (job->countsScan) {
    if (job->table && job->table->subScans) --job->table->subScans;
    job->countsScan = 0;
  }
  if (job->kind == kZEB_JOB_SUBSCAN && job->executor) {
    if (job->base->subScansRunning) --job->base->subScansRunning;
    if (job->table && job->table->subScans) --job->table->subScans;
    job->executor = nullptr;  // counted down once
  }
}

void _ZEB_JOB_DISPOSE(ZEB_JOB *job) {
  if (!job) return;
  dispose_sub_jobs(job);
  _ZEB_JOB_CLEANUP(job);
  if (gZEB_JOB_CURRENT == job) gZEB_JOB_CURRENT = nullptr;
  delete job;
}

// Runs turns until this job has ended and answers 1 for success, 0 for failure or a null job. The
// job is gone on return. It takes the completion2 slot, leaving completion to the job's creator.
s32 _ZEB_JOB_EXECUTE_SYNC(ZEB_JOB *job) {
  if (!job) return 0;
  s32 result = kSyncPending;
  ZEB_BASE *base = job->base;
  job->completion2 = sync_completion;
  // The job is disposed right after it calls its completion, which ends the loop below: the
  // address of `result` never outlives this call, though g++ cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  job->completion2Data = &result;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // A synchronous query gets its first step at once, ahead of the queues, unless index jobs have
  // the base to themselves. A query that finishes in that step is ended here and needs no turn.
  if (job->kind == kZEB_JOB_QUERY && (job->state & kZEB_JOB_STATE_SYNC) && !base->indexOnly) {
    _ZEB_JOB_EXECUTE(job);
    if (result == kSyncPending && (job->flags & kZEB_JOB_ENDS)) _ZEB_JOB_KILL(job);
  }
  while (result == kSyncPending) {
    u64 seen;
    {
      std::lock_guard<std::mutex> g(gWakeLock);
      // Read before the turn: a wake that comes during the turn or just before the wait changes
      // the count, and the wait returns at once.
      seen = gWakeCount;
    }
    const bool busy = _ZEB_BASE_IDLE(base);
    if (result != kSyncPending) break;
    if (QX_CORE_USER_ABORTED()) {
      // The abort only sets flags, so the loop goes on until the job has been ended and its
      // completion has written the result.
      _ZEB_JOB_ABORT(job);
      continue;
    }
    if (busy) continue;
    // Nothing could step: every job waits on something outside. Sleep until woken.
    QX_CORE_YIELD_TO_OS();
    std::unique_lock<std::mutex> g(gWakeLock);
    // The time limit makes it look again after 20 ms even if nobody wakes it.
    gWake.wait_for(g, kSyncSlice, [&] { return gWakeCount != seen; });
  }
  return result;
}

namespace {
ZEB_UI_PROCS gUi{};
}  // namespace

// Null puts back the empty set; progress calls then do nothing and zeb_progress_open answers null.
void ZEB_UI_SET_PROCS(const ZEB_UI_PROCS *procs) { gUi = procs ? *procs : ZEB_UI_PROCS{}; }
const ZEB_UI_PROCS &zeb_ui() { return gUi; }

void *zeb_progress_open(ConstStringPtr title) { return gUi.progressOpen ? gUi.progressOpen(title) : nullptr; }

void zeb_progress_step(void *progress, u32 done, u32 total) {
  if (progress && gUi.progressStep) gUi.progressStep(progress, done, total);
}

void zeb_progress_caption(void *progress, ConstStringPtr caption) {
  if (progress && gUi.progressCaption) gUi.progressCaption(progress, caption);
}

// Clears the caller's pointer, so closing twice is harmless.
void zeb_progress_close(void **progress) {
  if (*progress && gUi.progressClose) gUi.progressClose(*progress);
  *progress = nullptr;
}

// Like the synchronous run, but waits for a condition. It may ask done twice in a turn, so done
// should have no side effects. False means the user aborted; no job is aborted for that here.
bool zeb_job_run_until(ZEB_BASE *base, const std::function<bool()> &done) {
  while (!done()) {
    u64 seen;
    {
      std::lock_guard<std::mutex> g(gWakeLock);
      seen = gWakeCount;
    }
    const bool busy = _ZEB_BASE_IDLE(base);
    if (QX_CORE_USER_ABORTED()) return false;
    if (busy || done()) continue;
    QX_CORE_YIELD_TO_OS();
    std::unique_lock<std::mutex> g(gWakeLock);
    gWake.wait_for(g, kSyncSlice, [&] { return gWakeCount != seen; });
  }
  return true;
}

// Holds a job back for a time: _ZEB_JOB_EXECUTE skips it while delayTask is set. Only one delay at
// a time; a second call answers false.
bool _ZEB_JOB_SET_DELAY(ZEB_JOB *job, const QXD_DURATION *duration) {
  if (!job || job->delayTask) return false;
  auto *d = new (std::nothrow) DelayBlock{job->base, job};
  if (!d) return false;
  if (!QX_ASYNC_NEW_DELAY(&job->delayTask, 0, duration, delay_done, d)) {
    delete d;
    job->delayTask = nullptr;
    return false;
  }
  return true;
}

// Lets the cursor's waiting queries step again, but only those with a receiver.
void ZEB_JOB_CONTINUE_CURSOR(ZEB_BASE *base, u32 cursorId) {
  if (!base) return;
  for (ZEB_JOB *j = base->readJobs.head; j; j = next_job(j))
    if (j->query && j->receiver && j->cursorId == cursorId) j->state &= ~kZEB_JOB_STATE_WAITING;
  ZEB_JOB_WAKE();
}

// Marks the connection's older reads for this cursor to end; their next step ends them. With
// queryNumber 5, queries 1 to 4 are marked and 5 runs on; 0 marks them all. True means only that
// reads were queued, not that one matched.
bool ZEB_JOB_ABORT_ALL_FOR_CURSOR(ZEB_BASE *base, u32 cursorId, u32 queryNumber, void *connection) {
  if (!base || !base->readJobs.head) return false;
  for (ZEB_JOB *j = base->readJobs.head; j; j = next_job(j))
    if (j->remote == connection && j->cursorId == cursorId && (queryNumber == 0 || j->queryNumber < queryNumber))
      j->flags |= kZEB_JOB_ENDS;
  ZEB_JOB_WAKE();
  return true;
}

// Each kill unlinks the head, which is what makes the loop advance. Completions still run, with
// success false.
void _ZEB_JOB_DISPOSE_ALL(ZEB_BASE *base) {
  for (ZEB_JOB_QUEUE *q : {&base->maintenanceJobs, &base->indexJobs, &base->writeJobs, &base->readJobs})
    while (ZEB_JOB *j = q->head) {
      _ZEB_JOB_ABORT(j);
      _ZEB_JOB_KILL(j);
    }
  base->nextRead = base->nextMaintenance = nullptr;
  base->indexOnly = 0;
}

void ZEB_JOB_SET_CONNECTION_BUSY_PROC(bool (*proc)(void *connection)) { gConnectionBusy = proc; }

void ZEB_JOB_WAKE() {
  {
    std::lock_guard<std::mutex> g(gWakeLock);
    // Changed under the lock, so a waiter cannot miss it between testing the count and falling
    // asleep.
    ++gWakeCount;
  }
  gWake.notify_all();
}
