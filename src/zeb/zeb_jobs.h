// Jobs: the unit of work on the records of a base, queued by class and stepped from the
// base's idle pass.
//
// Model: the job record as far as the engine's other parts read it so far (its kind, base
// and table name a job in the log); the scheduler and the executors are not here yet.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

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
  void *delayTask;
  u32 flags;
  u32 raw;
  u32 state;
  s16 kind;
  s16 jobClass;
  u16 step;
};
