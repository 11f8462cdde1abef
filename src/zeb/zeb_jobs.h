// Jobs: the unit of work on the records of a base, queued by class and stepped from the
// base's idle pass, so that a large table never holds the main thread for long.
//
// Model: a job has a kind, which gives its class (the queue: index, write, read, maintenance;
// sub-jobs have none and hang on their parent) and its executor, a state machine run one
// small step at a time. An executor ends its job with _ZEB_JOB_FINISH or _ZEB_JOB_ABORT; the
// next step then ends it for good (_ZEB_JOB_KILL): echoes, the table trigger, the completion
// callbacks, disposal. One scheduling turn (_ZEB_JOB_IDLE_ALL) steps one maintenance job,
// then either the index jobs alone (index-only mode, entered when no write or read job is
// queued and kept until the index queue is empty) or up to five write steps under the
// transaction rules and up to ten read jobs, round robin.
//
// Transactions: a request becomes current only when the write queue is empty; while it is
// current only its own write jobs run (others too with option 0x1); a head request with
// option 0x4 yields to the first later one without it.
//
// The executors of the writes and of the maintenance kinds are installed per kind
// (_ZEB_JOB_SET_EXECUTOR) by the modules that own them; a kind with none aborts its jobs.
//
// Threads: jobs are created, stepped and ended on the main thread only. ZEB_JOB_WAKE may be
// called from any thread: it wakes a synchronous run that sleeps because none of its base's
// jobs could step (all waiting on a requester, a connection or a delay).
#pragma once

#include <functional>

#include <vector>

#include "qx_date.h"
#include "zeb_base.h"

struct QX_ASYNC_TASK;

// Job kinds.
enum : s16 {
  kZEB_JOB_REINDEX = 1,
  kZEB_JOB_PACK = 2,
  kZEB_JOB_INSERT = 3,
  kZEB_JOB_MODIFY = 4,
  kZEB_JOB_DELETE = 5,
  kZEB_JOB_QUERY = 6,
  kZEB_JOB_FETCH = 8,
  kZEB_JOB_SUBSCAN = 10,
  kZEB_JOB_SUBDELETE = 11,
  kZEB_JOB_SUBDELCHECK = 12,
  kZEB_JOB_FILL = 13,
  kZEB_JOB_CONTPACK = 16,
  kZEB_JOB_BACKUP = 17,
};

// Job classes: the queue a job waits in.
enum : s16 {
  kZEB_JOB_CLASS_NONE = 0,  // sub-jobs
  kZEB_JOB_CLASS_INDEX = 1,
  kZEB_JOB_CLASS_WRITE = 2,
  kZEB_JOB_CLASS_READ = 3,
  kZEB_JOB_CLASS_MAINTENANCE = 4,
};

// Job flags.
enum : u32 {
  kZEB_JOB_ENDS = 0x1,         // ends at its next step
  kZEB_JOB_HOLD_RESULTS = 0x2, // hold results while the connection still has data queued
  kZEB_JOB_SUCCESS = 0x4,
};

// Job state bits.
enum : u32 {
  kZEB_JOB_STATE_WRITE_PENDING = 0x2,
  kZEB_JOB_STATE_CHECKED = 0x4,
  kZEB_JOB_STATE_NO_HOOKS = 0x8,
  kZEB_JOB_STATE_IN_HOOK = 0x10,       // inside an engine hook call, or ended
  kZEB_JOB_STATE_MUST_COMPLETE = 0x20, // inside an operation to finish before the job ends
  kZEB_JOB_STATE_CONTAINERS = 0x80,
  kZEB_JOB_STATE_CASCADE = 0x100,
  kZEB_JOB_STATE_MARK_DUPLICATES = 0x200,
  kZEB_JOB_STATE_KEEP_STAMPS = 0x400,
  kZEB_JOB_STATE_SYNC = 0x800,
  kZEB_JOB_STATE_PACED = 0x1000,       // after each batch wait for ZEB_JOB_CONTINUE_CURSOR
  kZEB_JOB_STATE_WAITING = 0x2000,     // waiting for the requester to continue
};

using ZEB_JOB_PROC = void (*)(ZEB_JOB *job);
// Per-record callback of a sub-scan (the parent job, the record); false stops the scan.
using ZEB_JOB_RECORD_PROC = bool (*)(ZEB_JOB *job, const u8 *record);
using ZEB_JOB_COMPLETION = void (*)(ZEB_JOB *job, bool success, void *data);
// Takes a batch of count records (the receiver owns the block, MEM_NEW_PTR); last is set with
// a fetch's final batch.
using ZEB_JOB_RECEIVER = void (*)(ZEB_JOB *job, u8 *records, u32 count, bool last, void *data);

struct ZEB_JOB {
  MEM_LLD links;       // its queue, or its parent's sub-job list
  ZEB_JOB *subJobs;
  ZEB_JOB *parent;
  u32 cursorId;        // the requester's
  u32 queryNumber;
  u32 transaction;     // 0 = none
  ZEB_BASE *base;
  ZEB_TABLE *table;    // null for base-wide kinds
  void *progress;
  void *remote;        // the requester's connection, null for a local cursor
  QX_ASYNC_TASK *delayTask;
  u32 flags;
  u32 raw;             // the requester works with stored-layout records
  u32 state;
  s16 kind;
  s16 jobClass;
  u16 step;
  u16 counter;
  u16 count;
  u8 *records;         // of a write job
  u8 ownsRecords;
  u32 fieldId;         // a modify changes only this field when not 0
  u64 recordCount;
  u64 currentRecord;
  u32 currentRecordNumber;
  u32 auxRecordNumber; // first result of a fetch
  u8 *query;
  u8 borrowedQuery;
  std::vector<u32> ids;  // record ids: a delete, a query by ids, or collected by a delete-by-query
  u8 scanTest;         // a query by ids also tests each record
  u8 idsOnly;          // ignore the query
  u8 ownSet;           // a sub-scan walks its own record numbers
  std::vector<u32> recordNumbers;  // to scan, ascending
  u32 scanPosition;
  u32 hintedTo;        // a sub-scan has asked for the slots before this position
  u8 hintsDense;       // and goes on asking ahead: its candidates lie densely
  u8 systemReadAhead;  // it leaves reading ahead to the system (dense to the file's end, or gone sparse)
  std::vector<u8> scanRun;  // a sub-scan's records read ahead in one go
  u32 scanRunFirst;    // their first slot
  u32 scanRunCount;
  u32 scanRunStamp;    // the table's recordChanges when they were read
  u8 *results;         // the batch being filled: a block handed to the receiver whole
  u32 resultsRoom;     // records the block holds
  u32 resultsPending;
  u32 resultsDelivered;
  u32 resultSize;      // of one buffered record (stored layout)
  u32 toExamine;       // records still to examine, for the requester's progress
  u32 batchBytes;      // most bytes per result batch, 0 = the whole result at once
  ZEB_JOB_PROC executor;
  ZEB_JOB_RECORD_PROC perRecord;
  ZEB_JOB_COMPLETION completion;
  void *completionData;
  ZEB_JOB_COMPLETION completion2;
  void *completion2Data;
  ZEB_JOB_RECEIVER receiver;
  void *receiverData;
  // housekeeping of this implementation
  u8 scanRelationsChecked;  // a sub-scan's state bit 0: no active key on a relation field
  u8 countsScan;            // counted among its table's scans until it ends
  // a container pack's place in its file
  u64 contStart;            // the offset it was asked from
  u64 contWrite;            // start of the free space being closed, 0 = none yet
  u64 contRead;             // the entry being moved
  u64 contPosition;         // the head examined next
  u32 contMoved;            // bytes of the entry moved so far
  u32 contLength;           // its data length
  u32 contCapacity;         // the copy's slot
  u32 contOwner;
};

// The job being stepped.
extern ZEB_JOB *gZEB_JOB_CURRENT;

// The kind's class; false (class 0) for a kind the engine does not know.
bool _ZEB_JOB_KIND_CLASS(s16 kind, s16 *jobClass);
// Replaces the executor of a kind (null: jobs of the kind abort); answers the one it had.
ZEB_JOB_PROC _ZEB_JOB_SET_EXECUTOR(s16 kind, ZEB_JOB_PROC executor);

ZEB_JOB *_ZEB_JOB_NEW(ZEB_BASE *base, u32 tableId, s16 kind);
ZEB_JOB *_ZEB_JOB_CREATE(ZEB_BASE *base, u32 tableId, s16 kind);
ZEB_JOB *_ZEB_JOB_SUB_CREATE(ZEB_JOB *parent, s16 kind);
// Queues a job made by _ZEB_JOB_NEW in its class's queue, as _ZEB_JOB_CREATE does.
void _ZEB_JOB_QUEUE_APPEND(ZEB_JOB *job);
bool _ZEB_JOB_INIT(ZEB_JOB *job);
// One scheduling turn; true when a step ran.
bool _ZEB_JOB_IDLE_ALL(ZEB_BASE *base);
bool _ZEB_JOB_EXECUTE(ZEB_JOB *job);
void _ZEB_JOB_FINISH(ZEB_JOB *job);
void _ZEB_JOB_ABORT(ZEB_JOB *job);
// Ends the job now; answers whether its class's queue still holds jobs.
bool _ZEB_JOB_KILL(ZEB_JOB *job);
void _ZEB_JOB_CLEANUP(ZEB_JOB *job);
void _ZEB_JOB_DISPOSE(ZEB_JOB *job);
// Runs the base until the job ends: 1 on success, 0 otherwise.
s32 _ZEB_JOB_EXECUTE_SYNC(ZEB_JOB *job);
// What long operations show (the conversion, reindex, pack and the container repair scan):
// installed with the engine's windows (ZEB_UI_INSTALL); without them nothing is shown.
struct ZEB_UI_PROCS {
  void (*alert)(s16 stringIndex);  // an entry of string list 9200
  void *(*progressOpen)(ConstStringPtr title);
  void (*progressStep)(void *progress, u32 done, u32 total);
  void (*progressClose)(void *progress);
  void (*progressCaption)(void *progress, ConstStringPtr caption);  // null: the caption stays
};
void ZEB_UI_SET_PROCS(const ZEB_UI_PROCS *procs);  // copied; null removes them
const ZEB_UI_PROCS &zeb_ui();
// A progress window, or null without one; the close clears the pointer.
void *zeb_progress_open(ConstStringPtr title);
void zeb_progress_step(void *progress, u32 done, u32 total);
void zeb_progress_close(void **progress);
void zeb_progress_caption(void *progress, ConstStringPtr caption);

// Runs the base's jobs until done() holds, sleeping while none can step; false when the user
// aborts first.
bool zeb_job_run_until(ZEB_BASE *base, const std::function<bool()> &done);
// Holds a maintenance job back for the duration.
bool _ZEB_JOB_SET_DELAY(ZEB_JOB *job, const QXD_DURATION *duration);
void ZEB_JOB_CONTINUE_CURSOR(ZEB_BASE *base, u32 cursorId);
bool ZEB_JOB_ABORT_ALL_FOR_CURSOR(ZEB_BASE *base, u32 cursorId, u32 queryNumber, void *connection);
// Ends every job of a closing base without its callbacks' side effects on the files.
void _ZEB_JOB_DISPOSE_ALL(ZEB_BASE *base);

// Whether a requester's connection still has data queued (the link server installs it).
void ZEB_JOB_SET_CONNECTION_BUSY_PROC(bool (*proc)(void *connection));
// Any thread: a synchronous run sleeping for lack of work looks again.
void ZEB_JOB_WAKE();

// ---- query execution, sub-scans, record-number sets -------------------------------------------

void _ZEB_JOB_EXECUTE_QUERY(ZEB_JOB *job);
void _ZEB_JOB_EXECUTE_FETCH(ZEB_JOB *job);
void _ZEB_JOB_SUB_RECORD_SCAN(ZEB_JOB *sub);
bool _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT(ZEB_JOB *job, const u8 *record);
bool _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT(ZEB_JOB *job, const u8 *record);
// Buffers one stored-layout record (null: only flush); false once the result limit is reached.
bool _ZEB_JOB_RESULT_APPEND(ZEB_JOB *job, const u8 *record, bool flush);
void _ZEB_JOB_RESULT_DELIVER(ZEB_JOB *job, u8 *records, u32 count);
// The delete of a record takes it out of every query scan that has not come to it yet.
void _ZEB_JOB_DELETE_RECORD_FROM_QUERIES(ZEB_BASE *base, u32 tableId, u32 recordNumber);

// Record-number sets: ascending, without duplicates, never holding 0xFFFFFFFF.
void _ZEB_RECNUMS_UNION(std::vector<u32> &set, const std::vector<u32> &other);
void _ZEB_RECNUMS_INTERSECT(std::vector<u32> &set, const std::vector<u32> &other);
void _ZEB_RECNUMS_SUBSTRACT(std::vector<u32> &set, const std::vector<u32> &other);
// Sorts and drops repeats and 0xFFFFFFFF: any list of record numbers becomes a set.
void _ZEB_RECNUMS_NORMALISE(std::vector<u32> &set);

// ---- insert, modify and delete ----------------------------------------------------------------
//
// A write job holds recordCount records (the requester's layout unless raw) or, for a delete,
// ids. A record the job did not write gets the no-record id, so that no echo goes out for it.

void _ZEB_JOB_EXECUTE_INSERT(ZEB_JOB *job);
void _ZEB_JOB_EXECUTE_MODIFY(ZEB_JOB *job);
void _ZEB_JOB_EXECUTE_DELETE(ZEB_JOB *job);
// The indexes after the first for one modified record: 1 done, 2 done with a key made unique,
// 0 failed and every index reverted (one whose revert failed is rebuilt by a queued reindex).
s32 _ZEB_JOB_EXECUTE_MODIFY_INDECES(ZEB_JOB *job, const u8 *oldRecord, u8 *newRecord, u32 recordNumber);
void _ZEB_JOB_SUB_RECORD_DELETE_CHECK(ZEB_JOB *sub);
void _ZEB_JOB_SUB_RECORD_DELETE(ZEB_JOB *sub);
// Queues the cascaded deletes of one record (cycles end); false, queueing none, when a hook
// refuses one of them.
bool _ZEB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(ZEB_BASE *base, u32 tableId, u32 recordId);
bool _ZEB_JOB_DELETE_ONE_RECORD(ZEB_JOB *job, u32 recordId);

// ---- maintenance: reindex, pack, fill ------------------------------------------------------------

void _ZEB_JOB_EXECUTE_REINDEX(ZEB_JOB *job);
void _ZEB_JOB_EXECUTE_PACK(ZEB_JOB *job);
// Closes the hole at the job's currentRecordNumber.
void _ZEB_JOB_EXECUTE_FILL(ZEB_JOB *job);
// Queue a reindex or a pack of the table; false when it is not mounted.
bool ZEB_BASE_TABLE_REINDEX(ZEB_BASE *base, u32 tableId);
bool ZEB_BASE_TABLE_PACK(ZEB_BASE *base, u32 tableId);

// ---- backups ------------------------------------------------------------------------------------

void _ZEB_JOB_EXECUTE_BACKUP(ZEB_JOB *job);
// Requests the base's backup transaction, unless one is pending or the backup folder of its
// setup cannot be found; its begin queues the backup job, its end stores the backup time.
bool ZEB_BASE_BACKUP(ZEB_BASE *base);
s32 _ZEB_BASE_BACKUP(ZEB_TRANSACTION *request, s16 message, void *base);
// From the base's idle pass: a backup when scheduled backups are on and the time has entered
// a new slot of the schedule.
void _ZEB_BASE_BACKUP_IF_DUE(ZEB_BASE *base);

// "Base Setup" (kZEB_BASE_SETUP_SIZE bytes in base->setup) in the base's settings folder.
// Members by offset.
enum : u32 {
  kZEB_SETUP_FOLDER = 0,          // FT_SPEC_EXT, little-endian, its password always empty
  kZEB_SETUP_SINGLE_FOLDER = 724,  // u8: backups go straight into the folder
  kZEB_SETUP_SCHEDULE = 728,       // QXS_SCHEDULE
  kZEB_SETUP_LAST_SLOT = 2092,     // s16
  kZEB_SETUP_LAST_BACKUP = 2096,   // QXT_TIME; its day number 0: never
  kZEB_SETUP_ENABLED = 2104,       // u8: scheduled backups on
};
// Reads it (zeros when missing); a password found in it moves to the credentials file and the
// file is rewritten without it.
void ZEB_BASE_SETUP_LOAD(ZEB_BASE *base);
bool ZEB_BASE_SETUP_SAVE(ZEB_BASE *base);
// The backup folder; false when none is set.
bool ZEB_BASE_SETUP_GET_FOLDER(const ZEB_BASE *base, FT_SPEC_EXT *folder);
// Sets it; its password goes to the credentials file (false when that failed: it is dropped).
bool ZEB_BASE_SETUP_SET_FOLDER(ZEB_BASE *base, FT_SPEC_EXT *folder);
