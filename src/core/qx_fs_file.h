// Threaded file objects: an open fork served by a worker thread of its own.
//
// The caller queues jobs (open, read, write, close); the file's worker runs them in order
// (a waiting call runs most of them itself, see Waiting), and each finished job comes back to
// the file's hook as a message, on the main thread from the idle hook "QX Filesystem" or from
// a waiting call. Every call can also wait for its job. Job buffers come from a shared pool
// whose unused jobs are freed after 10 seconds.
//
// Threads: open, queue, wait and close on the main thread. The hook hears messages 1 to 5 on
// the main thread (on the worker for jobs with kQX_FSFILE_ON_WORKER) and message 6 on the
// worker. Byte counts, sizes and positions are 64-bit throughout.
//
// Waiting: a worker sleeps on its job semaphore, a waiting call on a condition variable that
// every finished job notifies; nothing polls. A streaming caller keeps a job queued ahead so
// that the worker never waits for the caller's hand-over. A waiting call has nothing else to
// do, so it runs the file's queued reads, writes and closes itself whenever no job of the file
// is running, and the worker leaves them to it: handed over, a 1 GiB read in 1 MiB requests
// woke its caller 350 times at 10-35 us a wake-up; run by the waiting call it switches
// threads 3 times. Jobs still run one at a time in queue order; opens (message 6), made reads
// and jobs delivered on the worker run on the worker.
//
// Lock order: the pool mutex before a file's own lock; never the other way round.
#pragma once

#include "qx_async.h"
#include "qx_files.h"
#include "qx_mem.h"
#include "qx_types.h"

struct QX_FS_FILE;
struct QX_FS_FILE_JOB;
class FS_HASH;

// Makes the bytes of a made read (_QX_FS_FILE_READ_MADE) on the file's worker: count bytes
// into buffer for the job's position; answers 0 or an error, and the bytes made in *done.
using QX_FS_MAKE_PROC = s32 (*)(void *user, void *buffer, u64 count, u64 position, u64 *done);

// (file, msg, buffer, bytes, reserved (always 0), extra, error, user, job data) -> s32.
// extra: read done = the job data; write done = the address of the job's u64 position.
// A missing hook counts as one that answers 1.
using QX_FS_HOOK = s32 (*)(QX_FS_FILE *file, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra,
                           s32 error, void *user, void *job_data);

// Flags of opens, jobs and closes (one bit set).
enum : u32 {
  kQX_FSFILE_READ = 0x1,             // plain read open (also the meaning of 0)
  kQX_FSFILE_CREATE = 0x2,           // open: create when missing, open for writing
  kQX_FSFILE_RSRC = 0x4,             // open: the resource fork
  kQX_FSFILE_APPEND = 0x8,           // open with create: keep the contents, start at the end
  kQX_FSFILE_ASYNC = 0x10,           // return at once; the result comes to the hook
  kQX_FSFILE_COPY_DATA = 0x20,       // write: copy the data into the job when queued
  kQX_FSFILE_FREE_DATA = 0x40,       // write: the job owns the caller's MEM block and frees it
  kQX_FSFILE_OWN_BUFFER = 0x80,      // read: into the job's inline buffer
  kQX_FSFILE_AT_POSITION = 0x100,    // read, write: at the given position
  kQX_FSFILE_DROP_PENDING = 0x200,   // close: drop every queued job, not only the reads
  kQX_FSFILE_NO_HOOK = 0x400,        // no hook message for this job
  kQX_FSFILE_FLUSH = 0x800,          // close: flush the fork first
  kQX_FSFILE_OBJ_DATA = 0x1000,      // the job data is a MEM_OBJ; one reference is dropped after the job
  kQX_FSFILE_CHUNKED = 0x2000,       // file: a chunk size is in force (copied into reads and writes)
  kQX_FSFILE_ON_WORKER = 0x8000,     // deliver this job's message on the worker
  kQX_FSFILE_NOCACHE = 0x10000,      // read, copy: past the system's file cache (for a copy, the source's)
};

// Job kinds.
enum : u16 {
  kQX_FSFILEIO_DO_OPEN = 1,
  kQX_FSFILEIO_DO_WRITE = 2,
  kQX_FSFILEIO_DO_READ = 3,
  kQX_FSFILEIO_DO_CLOSE = 4,
};

// Hook messages.
enum : s32 {
  kQX_FSFILE_MSG_OPENED = 1,
  kQX_FSFILE_MSG_OPEN_FAILED = 2,   // error = the open's result
  kQX_FSFILE_MSG_CLOSED = 3,       // error = the close's result
  kQX_FSFILE_MSG_READ_DONE = 4,     // buffer, bytes done, extra = job data, error, job data
  kQX_FSFILE_MSG_WRITE_DONE = 5,    // buffer, bytes done, extra = &position, error, job data
  kQX_FSFILE_MSG_OPEN_ON_WORKER = 6 // on the worker right after a successful open, before 1
};

// Answer to kQX_FSFILE_MSG_READ_DONE: keep the buffer until QX_FS_FILE_RELEASE_BUFFER.
constexpr s32 kQX_FSFILE_KEEP_BUFFER = 2;

// Property ids understood by the file object (the numbering of the file-system property
// table; the object layer defines the rest of it).
enum : u32 {
  kQX_FS_PROP_SIZE = 1,       // u64
  kQX_FS_PROP_POSITION = 4,   // u64
  kQX_FS_PROP_FSPEC = 21,     // FT_SPEC
};

// A job's result for failures of the file object's own (no folder, positioning after create).
constexpr s32 kQX_FSFILE_OWN_FAILURE = -1;

// One queued job: a header followed by its inline buffer (capacity bytes).
struct QX_FS_FILE_JOB {
  MEM_LLD links;
  u32 expiry;          // tick; while the job rests in the pool
  QX_FS_FILE *file;    // owner; null in the pool
  u16 kind;            // kQX_FSFILEIO_DO_*
  u8 atCurrent;        // writes: the position was the file's current position when queued
  u64 position;
  u32 flags;           // the caller's, plus kQX_FSFILE_CHUNKED from the file
  void *jobData;
  void *buffer;        // the caller's memory or the inline buffer
  s32 result;          // 0, a system error, or kQX_FSFILE_OWN_FAILURE
  u64 bytesDone;
  u32 chunk;           // bytes per system call; 0 = whole requests
  u64 count;
  u64 capacity;        // of the inline buffer
  // housekeeping of this implementation
  QX_FS_FILE *from;    // copy jobs: the file whose fork the bytes come from, else null
  u64 fromPosition;    // copy jobs: where in that fork
  u64 piece;           // copy jobs: bytes per kernel copy; 0 = the whole count at once
  QX_FS_MAKE_PROC make;  // made reads: what makes the bytes instead of the fork, else null
  void *makeUser;
  FS_HASH *hash;       // copy jobs: the bytes read are hashed into it (through a buffer), else null
};

// One open file, a node of the open-object list.
struct QX_FS_FILE {
  MEM_LLD links;
  u32 flags;                 // open flags, plus kQX_FSFILE_CHUNKED
  FT_SPEC spec;
  QX_FS_HOOK hook;
  void *user;
  u64 position;              // current position: advanced by every queued read and write
  u64 size;                  // fork length: read at the open, changed by SET_PROPERTY
  QX_MUTEX lock;             // guards the queues, the counts and the state bytes
  QX_MUTEX sema;             // counts queued jobs for the worker
  u32 chunk;                 // bytes, 0 = no chunking
  QX_FS_FILE_JOB *jobs;      // queued, not yet run
  QX_FS_FILE_JOB *kept;      // read buffers kept by the hook
  QX_FS_FILE_JOB *done;      // run, not yet delivered
  u32 pending;               // queued and not yet delivered
  QX_ASYNC_TASK *worker;
  u8 closing;                // no new reads or writes
  u8 open;                   // the fork is open and usable
  u8 closed;                 // the close job has run, or the open failed
  s16 forkRef;               // 0 when no fork is open
  // housekeeping of this implementation
  u8 ended;                  // the worker has returned: nothing queued would run any more
  u8 running;                // a job taken from the queue is running (on the worker or a waiting call)
  u8 parked;                 // the worker left the queue to a waiting call and sleeps
  u16 waiting;               // waiting calls (QX_FS_FILE_FINISH_IO) on this file, nested ones counted
};

// ---- interface ----------------------------------------------------------------------------

// Opens the file on a new worker. Asynchronous: true once the open is queued, the hook hears
// message 1 or 2; after message 2 the record goes by itself (no close, no further use).
// Waiting: the hook hears 1 or 2 before the return; a failed open is closed, *out cleared
// and the answer is false.
bool QX_FS_FILE_OPEN(const FT_SPEC *spec, u32 flags, QX_FS_HOOK hook, void *user, QX_FS_FILE **out);
// The same for a path on disk (UTF-8, absolute or relative to the working folder).
bool QX_FS_FILE_OPEN_PATH(const char *path, u32 flags, QX_FS_HOOK hook, void *user, QX_FS_FILE **out);

// Queue a read of count bytes into buffer (or the job's own buffer with
// kQX_FSFILE_OWN_BUFFER; buffer may then be null) / a write of count bytes from data.
// False for a null or closing file, a missing buffer, or when no job can be had.
bool QX_FS_FILE_READ(QX_FS_FILE *file, void *buffer, u64 count, u64 position, u32 flags, void *job_data);
bool QX_FS_FILE_WRITE(QX_FS_FILE *file, const void *data, u64 count, u64 position, u32 flags, void *job_data);

// Queues a write of count bytes at position whose data is read from the fork of `from` at
// from_position, inside the kernel where it can. It comes back as message 5 with a null
// buffer. `from` must stay open until the message; the same refusals as a write. With
// kQX_FSFILE_NOCACHE the source's pages are dropped after the copy, as its reads would be.
// A piece size other than 0 moves the bytes in kernel copies of that size (frames, so that a
// failure stops at the frame it met), the job ending at the first that fails.
// With a hash the bytes go through a buffer and are added to it as read, in queue order (the
// caller keeps the hash until the message).
bool _QX_FS_FILE_COPY_FROM(QX_FS_FILE *file, QX_FS_FILE *from, u64 count, u64 from_position, u64 position, u32 flags,
                           void *job_data, u64 piece = 0, FS_HASH *hash = nullptr);

// Queues a read whose bytes are not read from the fork but made by `make` on the worker, in
// order with the file's other jobs (work that belongs beside the file's reads, off the
// caller's thread). It completes as a read (message 4, bytes = what make made, error = its
// answer) and is dropped at the close like one. position is only handed to make. The same
// refusals as a read.
bool _QX_FS_FILE_READ_MADE(QX_FS_FILE *file, void *buffer, u64 count, u64 position, u32 flags, void *job_data,
                           QX_FS_MAKE_PROC make, void *make_user);

// Queues the close, dropping the queued reads (every queued job with
// kQX_FSFILE_DROP_PENDING). Asynchronous: *file stays set and message 3 tells the end (the
// record goes soon after). Waiting: *file is cleared and the call returns after message 3.
bool QX_FS_FILE_CLOSE(QX_FS_FILE **file, u32 flags);

// Delivers on the calling thread until every queued job of the file has been delivered,
// running the jobs that need not run on the worker itself while none is running there.
bool QX_FS_FILE_FINISH_IO(QX_FS_FILE *file);

bool QX_FS_FILE_GET_PROPERTY(QX_FS_FILE *file, u32 id, void *out);
// The value is *value when given, else direct. Size and position act on the fork at once.
bool QX_FS_FILE_SET_PROPERTY(QX_FS_FILE *file, u32 id, const u64 *value, u64 direct);

// Hands a kept read buffer back to the pool; an unknown buffer is ignored. Always false.
bool QX_FS_FILE_RELEASE_BUFFER(QX_FS_FILE *file, void *buffer);

// ---- inspection, for tests and diagnostics ------------------------------------------------

// Records in the open-object list and jobs resting in the pool (any thread).
u32 _QX_FS_FILE_OPEN_COUNT();
u32 _QX_FS_FILE_POOL_COUNT();
// One pass of the idle hook "QX Filesystem" and of the pool trim (main thread).
void _QX_FS_FILE_IDLE(void *user);
void _QX_FS_FILE_POOL_TRIM();

// Main thread, between idle passes: sleeps until any file has a finished job waiting for
// delivery (a worker's finished job wakes it), or for at most timeout_us microseconds.
void _QX_FS_FILE_WAIT_DONE(u32 timeout_us);
// The older form: its first argument (a time to poll first) is ignored, as nothing polls.
inline void _QX_FS_FILE_WAIT_DONE(u32 /*spin_us*/, u32 timeout_us) { _QX_FS_FILE_WAIT_DONE(timeout_us); }

// Test probes, called on the thread that runs the job (the worker, or a waiting call):
// job_start before a job runs (after an open or close noted its tick), system_io before each
// system read or write (position of that piece).
struct QX_FS_FILE_TEST_PROBES {
  void (*job_start)(QX_FS_FILE *file, u16 kind);
  void (*system_io)(QX_FS_FILE *file, u16 kind, u64 position, u64 count);
};
void _QX_FS_FILE_SET_TEST_PROBES(const QX_FS_FILE_TEST_PROBES *probes);  // null removes them
