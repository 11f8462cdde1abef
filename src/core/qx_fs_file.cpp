// Threaded file objects: job pool, queues, the worker loop, delivery and the idle hook.
#include "qx_fs_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "clock.h"
#include "fs.h"
#include "fs_hash.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem_ext.h"

namespace {

constexpr u32 kPoolExpiryTicks = 10 * 60;
constexpr u32 kSlowTicks = 30;
// The inline buffer starts on a 16-byte boundary after the header.
constexpr u64 kJobHeader = (sizeof(QX_FS_FILE_JOB) + 15) & ~u64(15);
// A job is one pointer block, whose size is 32-bit.
constexpr u64 kMaxInline = u64(0xFFFFFFFFu) - kJobHeader;
constexpr u8 kEmptyName[1] = {0};

QX_FS_FILE *gQXFSOPENOBJ = nullptr;    // open objects, guarded by gQXFSBUFFMUTX
QX_FS_FILE_JOB *gQXFSIOFREE = nullptr; // the pool, guarded by gQXFSBUFFMUTX
QX_MUTEX gQXFSBUFFMUTX = nullptr;

s32 gIdleHook = 0;
s32 gKillHook = 0;
QX_ASYNC_TASK *gTrimTask = nullptr;
std::atomic<u32> gOpenCount{0};
std::atomic<u32> gPoolCount{0};

// Finished jobs waiting in done queues over all files, and a count bumped by every job a
// worker finishes. A thread waiting for a finished job sleeps on gDoneCv; gDoneSleepers tells
// the workers to notify it, outside the mutex, so the woken thread does not wait for it
// again. Nothing here polls: a streaming caller keeps a job queued ahead, so the worker finds
// its next job without being woken, and the caller is woken once for a few finished jobs.
std::atomic<u32> gUndelivered{0};
std::atomic<u64> gDoneSeq{0};
std::atomic<u32> gDoneSleepers{0};
std::mutex gDoneMutex;
std::condition_variable gDoneCv;

void notify_done() {
  gDoneSeq.fetch_add(1);
  if (gDoneSleepers.load() == 0) return;
  { std::lock_guard<std::mutex> g(gDoneMutex); }  // a waiter between its test and its sleep
  gDoneCv.notify_all();
}

// Sleeps until a worker finished a job after gDoneSeq was `seen`, or the time-out (0: none).
void wait_done_since(u64 seen, u32 timeout_us) {
  std::unique_lock<std::mutex> lk(gDoneMutex);
  gDoneSleepers.fetch_add(1);
  auto ready = [&] { return gDoneSeq.load() != seen; };
  if (timeout_us)
    gDoneCv.wait_for(lk, std::chrono::microseconds(timeout_us), ready);
  else
    gDoneCv.wait(lk, ready);
  gDoneSleepers.fetch_sub(1);
}

std::atomic<void (*)(QX_FS_FILE *, u16)> gProbeJobStart{nullptr};
std::atomic<void (*)(QX_FS_FILE *, u16, u64, u64)> gProbeSystemIO{nullptr};

u8 *inline_buffer_of(QX_FS_FILE_JOB *j) { return reinterpret_cast<u8 *>(j) + kJobHeader; }

// Holds a QX_MUTEX for the scope; a missing one (the pool mutex after the final clean-up) is
// not taken.
class Held {
 public:
  explicit Held(QX_MUTEX m) : m_(m) {
    if (m_) QX_ASYNC_MUTEX_LOCK(m_);
  }
  ~Held() {
    if (m_) QX_ASYNC_MUTEX_UNLOCK(m_);
  }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

 private:
  QX_MUTEX m_;
};

// The value of one field read under the file lock.
template <typename T>
T locked(QX_FS_FILE *f, const T &field) {
  Held g(f->lock);
  return field;
}

void probe_job(QX_FS_FILE *f, u16 kind) {
  if (auto p = gProbeJobStart.load()) p(f, kind);
}
void probe_io(QX_FS_FILE *f, u16 kind, u64 pos, u64 count) {
  if (auto p = gProbeSystemIO.load()) p(f, kind, pos, count);
}

// ---- the pool ---------------------------------------------------------------------------

// _QX_FS_NEW_FILEIOREF: first pooled job that holds count bytes, else a new one.
QX_FS_FILE_JOB *new_job(u64 count) {
  if (count > kMaxInline) return nullptr;
  QX_FS_FILE_JOB *j = nullptr;
  {
    Held pool(gQXFSBUFFMUTX);
    for (QX_FS_FILE_JOB *p = gQXFSIOFREE; p; p = reinterpret_cast<QX_FS_FILE_JOB *>(p->links.next)) {
      if (p->capacity >= count) {
        MEM_LLD_UNLINK(p, &gQXFSIOFREE);
        gPoolCount.fetch_sub(1);
        j = p;
        break;
      }
    }
  }
  if (j) {
    const u64 capacity = j->capacity;
    std::memset(j, 0, sizeof *j);
    j->capacity = capacity;
  } else {
    j = static_cast<QX_FS_FILE_JOB *>(MEM_NEW_PTR(u32(kJobHeader + count), kMEM_FLAG_ALLOC));
    if (!j) return nullptr;
    std::memset(j, 0, sizeof *j);
    j->capacity = count;
  }
  j->result = 0;
  return j;
}

// _QX_FS_FREE_FILEIOREF with the pool mutex held.
void free_job_locked(QX_FS_FILE_JOB *j) {
  j->file = nullptr;
  j->links.next = j->links.prev = nullptr;
  // The tick clock itself: this may run on a worker, and the tick cache is the main thread's.
  j->expiry = TickCount() + kPoolExpiryTicks;
  MEM_LLD_LINK_BEFORE(j, &gQXFSIOFREE);
  gPoolCount.fetch_add(1);
}

void free_job(QX_FS_FILE_JOB *j) {
  if (!gQXFSBUFFMUTX) {  // after the final clean-up
    MEM_DISPOSE_PTR(&j);
    return;
  }
  Held pool(gQXFSBUFFMUTX);
  free_job_locked(j);
}

// A job taken out of a queue without being run: what it owns goes with it.
// The caller's block a write job was given to free (a copied one lives in the job).
void free_write_data(QX_FS_FILE_JOB *j) {
  if (!(j->flags & kQX_FSFILE_FREE_DATA) || (j->flags & kQX_FSFILE_COPY_DATA)) return;
  void *data = j->buffer;
  MEM_DISPOSE_PTR(&data);
}

void drop_job(QX_FS_FILE_JOB *j) {
  if (j->kind == kQX_FSFILEIO_DO_WRITE) free_write_data(j);
  if (j->flags & kQX_FSFILE_OBJ_DATA) {
    MEM_OBJ *o = static_cast<MEM_OBJ *>(j->jobData);
    MEM_OBJ_REFCOUNT_DEC(&o);
  }
  free_job(j);
}

void trim_proc(s32 result, void *) {
  if (result != 0) {  // aborted
    gTrimTask = nullptr;
    return;
  }
  _QX_FS_FILE_POOL_TRIM();
}

void kill_proc(void *) {
  // Final clean-up: the pool goes; the mutex only when no file can still reach it.
  QX_FS_FILE_JOB *pool = nullptr;
  bool files = false;
  {
    Held g(gQXFSBUFFMUTX);
    pool = gQXFSIOFREE;
    gQXFSIOFREE = nullptr;
    gPoolCount.store(0);
    files = gQXFSOPENOBJ != nullptr;
  }
  MEM_LLD_DISPOSE(&pool);
  if (!files) QX_ASYNC_MUTEX_DISPOSE(&gQXFSBUFFMUTX);
}

// The hook table can be rebuilt under us (the core's test reset): look the hook up again.
bool hook_registered(s32 id, QX_HOOK_PROC proc) {
  if (id == 0 || !gCORE) return false;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == id && gCORE->hooks[i].proc == proc) return true;
  return false;
}

bool start_module() {
  if (!gQXFSBUFFMUTX) gQXFSBUFFMUTX = QX_ASYNC_MUTEX_CREATE();
  if (!gQXFSBUFFMUTX) return false;
  if (!hook_registered(gIdleHook, _QX_FS_FILE_IDLE)) gIdleHook = 0;
  if (!hook_registered(gKillHook, kill_proc)) gKillHook = 0;
  if (gIdleHook == 0)
    gIdleHook = QX_CORE_HOOK_REGISTER_EXTENDED(_QX_FS_FILE_IDLE, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                               QXP("QX Filesystem"), 1);
  if (gTrimTask && !_QX_ASYNC_TASK_IN_LIST(gTrimTask)) gTrimTask = nullptr;
  if (!gTrimTask) {
    QXD_DURATION every{};
    every.seconds = 10;
    QX_ASYNC_NEW_INTERVAL(&gTrimTask, 0, &every, trim_proc, nullptr);
  }
  if (gKillHook == 0)
    gKillHook = QX_CORE_HOOK_REGISTER_EXTENDED(kill_proc, nullptr, kQX_HOOK_KILL_PHASE, QXP("QX Filesystem"), 1);
  return gIdleHook != 0;
}

// ---- queues -----------------------------------------------------------------------------

// _QX_FS_CUE_FILEIOREF with the file lock held; the caller signals the worker after the unlock.
void queue_locked(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  j->file = f;
  f->pending++;
  MEM_LLD_LINK_END(j, &f->jobs);
}

void queue_job(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  {
    Held g(f->lock);
    queue_locked(f, j);
  }
  QX_ASYNC_SEMA_SIGNAL(f->sema);
}

// Jobs a waiting call leaves to the worker: an open (message 6 belongs on the worker), a made
// read (its procedure is made to run beside the caller) and a job delivered on the worker.
bool runs_on_worker(const QX_FS_FILE_JOB *j) {
  return j->kind == kQX_FSFILEIO_DO_OPEN || j->make || (j->flags & kQX_FSFILE_ON_WORKER);
}

// With the file lock held: whether a job just queued needs the worker woken. A waiting call
// on the file, or the one the caller is about to make, runs it itself.
bool wakes_worker_locked(const QX_FS_FILE *f, const QX_FS_FILE_JOB *j, bool caller_waits) {
  return runs_on_worker(j) || (f->waiting == 0 && !caller_waits);
}

s32 call_hook(QX_FS_FILE *f, QX_FS_FILE_JOB *j, s32 msg, void *buffer, u64 bytes, void *extra, s32 error) {
  if (j->flags & kQX_FSFILE_NO_HOOK) return 1;
  if (!f->hook) return 1;
  return f->hook(f, msg, buffer, bytes, 0, extra, error, f->user, j->jobData);
}

// _QX_FS_FILE_CALLBACK_ONE: one finished job to its hook, then to the pool or the kept list.
void deliver_job(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  switch (j->kind) {
    case kQX_FSFILEIO_DO_OPEN:
      if (j->result != 0) {
        {
          Held g(f->lock);
          f->closed = 1;
        }
        QX_CORE_ERROR(QXP("[QXFS] File Open failed"), j->result, f->spec.name);
        call_hook(f, j, kQX_FSFILE_MSG_OPEN_FAILED, nullptr, 0, nullptr, j->result);
      } else {
        call_hook(f, j, kQX_FSFILE_MSG_OPENED, nullptr, 0, nullptr, 0);
      }
      free_job(j);
      break;
    case kQX_FSFILEIO_DO_READ: {
      const s32 answer = call_hook(f, j, kQX_FSFILE_MSG_READ_DONE, j->buffer, j->bytesDone, j->jobData, j->result);
      if (answer == kQX_FSFILE_KEEP_BUFFER) {
        Held g(f->lock);
        MEM_LLD_LINK_END(j, &f->kept);
      } else {
        free_job(j);
      }
      break;
    }
    case kQX_FSFILEIO_DO_WRITE:
      call_hook(f, j, kQX_FSFILE_MSG_WRITE_DONE, j->buffer, j->bytesDone, &j->position, j->result);
      free_write_data(j);
      free_job(j);
      break;
    case kQX_FSFILEIO_DO_CLOSE:
    default:
      call_hook(f, j, kQX_FSFILE_MSG_CLOSED, nullptr, 0, nullptr, j->result);  // a failed close is no success
      free_job(j);
      break;
  }
}

// Once the close has run and everything was delivered, the worker is let go to end.
void signal_if_finished(QX_FS_FILE *f) {
  bool finished = false;
  {
    Held g(f->lock);
    finished = f->closed && !f->jobs && !f->done && !f->running;
  }
  if (finished) QX_ASYNC_SEMA_SIGNAL(f->sema);
}

// _QX_FS_FILE_IDLE_ONE: delivers at most one job; true when one was delivered.
bool idle_one(QX_FS_FILE *f) {
  QX_FS_FILE_JOB *j = nullptr;
  bool more = false;
  {
    Held g(f->lock);
    j = f->done;
    if (j) {
      MEM_LLD_UNLINK(j, &f->done);
      f->pending--;
      gUndelivered.fetch_sub(1);
    }
    more = f->done != nullptr;
  }
  if (j) deliver_job(f, j);
  if (more) QX_CORE_YIELD_NO_SLEEP();
  signal_if_finished(f);
  return j != nullptr;
}

void slow_warning(QX_FS_FILE *f, const QX_FS_FILE_JOB *j, u32 start, const char *text) {
  const u32 elapsed = TickCount() - start;
  if (elapsed > kSlowTicks && !(j->flags & kQX_FSFILE_ASYNC))
    QX_CORE_MESSAGE(QXP(text), s32(elapsed), f->spec.name, QXP("QXFS"), 0, kQX_MSG_KIND_WARNING);
}

// ---- jobs on the worker -----------------------------------------------------------------

void do_open(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  const u32 start = TickCount();
  probe_job(f, kQX_FSFILEIO_DO_OPEN);
  const FT_SPEC &s = f->spec;
  const bool create = (j->flags & kQX_FSFILE_CREATE) != 0;
  s32 result = 0;
  if (create) {
    FS_REF folder{};
    if (FS_MAKE_REF(s.vRefNum, s.parID, kEmptyName, &folder) != noErr) {
      result = kQX_FSFILE_OWN_FAILURE;
    } else {
      OSErr e = FS_CREATE_FILE(s.vRefNum, s.parID, s.name, ap.creator, FT_EXT2OSType(s.name), nullptr);
      if (e == dupFNErr) e = noErr;
      result = e;
    }
  }
  FS_REF ref{};
  if (result == 0) result = FS_MAKE_REF(s.vRefNum, s.parID, s.name, &ref);
  const u8 fork = (j->flags & kQX_FSFILE_RSRC) ? kFS_RSRC_FORK : kFS_DATA_FORK;
  s16 fork_ref = 0;
  if (result == 0) {
    static const s8 kCreateAccess[] = {fsRdWrShPerm, fsWrPerm};
    static const s8 kReadAccess[] = {fsRdPerm, fsRdWrShPerm, s8(fsRdPerm | fsRdDenyPerm)};
    const s8 *tries = create ? kCreateAccess : kReadAccess;
    const int n = create ? 2 : 3;
    for (int i = 0; i < n; ++i) {
      result = FS_OPEN_FORK(&ref, fork, tries[i], &fork_ref);
      if (result == 0) break;
    }
    if (result == 0) {
      u64 size = 0;
      FS_GET_FORK_SIZE(fork_ref, &size);
      Held g(f->lock);
      f->forkRef = fork_ref;
      f->size = size;
    }
  }
  slow_warning(f, j, start, "Hook took long kQX_FSFILEIO_DO_OPEN");
  if (create && result == 0) {
    const u64 size = locked(f, f->size);
    // An empty fork is not cut again: that changes nothing, yet on ext4 a file cut to zero
    // length is flushed to disk as a whole when it is closed (hundreds of ms for a large copy).
    const bool ok = (j->flags & kQX_FSFILE_APPEND) ? QX_FS_FILE_SET_PROPERTY(f, kQX_FS_PROP_POSITION, nullptr, size)
                                                   : size == 0 || QX_FS_FILE_SET_PROPERTY(f, kQX_FS_PROP_SIZE, nullptr, 0);
    if (!ok) result = kQX_FSFILE_OWN_FAILURE;
  }
  if (result != 0 && fork_ref != 0) {
    // A fork that cannot be used is not left open behind a failed open.
    FS_CLOSE_FORK(fork_ref);
    Held g(f->lock);
    f->forkRef = 0;
  }
  {
    Held g(f->lock);
    f->open = result == 0 ? 1 : 0;
  }
  j->result = result;
  if (result == 0) call_hook(f, j, kQX_FSFILE_MSG_OPEN_ON_WORKER, nullptr, 0, nullptr, 0);
}

void do_close(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  const u32 start = TickCount();
  probe_job(f, kQX_FSFILEIO_DO_CLOSE);
  s16 fork_ref = 0;
  {
    Held g(f->lock);
    f->closed = 1;
    f->open = 0;
    fork_ref = f->forkRef;
  }
  s32 result = 0;
  if (fork_ref != 0) {
    if (j->flags & kQX_FSFILE_FLUSH) result = FS_FLUSH_FORK(fork_ref);
    const OSErr e = FS_CLOSE_FORK(fork_ref);
    if (result == 0) result = e;
    Held g(f->lock);
    f->forkRef = 0;
  }
  j->result = result;
  slow_warning(f, j, start, "Hook took long kQX_FSFILEIO_DO_CLOSE");
}

// Reads and writes: whole, or in pieces of the chunk size.
void do_transfer(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  const bool read = j->kind == kQX_FSFILEIO_DO_READ;
  probe_job(f, j->kind);
  const s16 fork_ref = locked(f, f->forkRef);
  const u64 piece_max = ((j->flags & kQX_FSFILE_CHUNKED) && j->chunk) ? j->chunk : j->count;
  const bool at_mark = !read && j->atCurrent;
  const u16 read_mode = u16(fsFromStart | ((j->flags & kQX_FSFILE_NOCACHE) ? noCacheMask : 0));
  u8 *buffer = static_cast<u8 *>(j->buffer);
  u64 offset = 0;
  j->bytesDone = 0;
  j->result = 0;
  do {
    const u64 piece = std::min(piece_max, j->count - offset);
    const u64 at = j->position + offset;
    probe_io(f, j->kind, at, piece);
    u64 actual = 0;
    OSErr e;
    if (read)
      e = FS_READ_FORK(fork_ref, read_mode, s64(at), piece, buffer + offset, &actual);
    else
      e = FS_WRITE_FORK(fork_ref, at_mark ? u16(fsAtMark) : u16(fsFromStart), at_mark ? 0 : s64(at), piece,
                        buffer + offset, &actual);
    j->bytesDone += actual;
    j->result = e;
    offset += piece;
  } while (offset < j->count && j->result == 0);
}

// A write whose bytes come from another file's fork: kernel copies of the whole count, or of
// the job's piece size each.
void do_copy(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  probe_job(f, j->kind);
  const s16 to = locked(f, f->forkRef);
  const s16 from = locked(j->from, j->from->forkRef);
  const u64 piece_max = j->piece ? j->piece : j->count;
  j->bytesDone = 0;
  j->result = 0;
  do {
    const u64 piece = std::min(piece_max, j->count - j->bytesDone);
    probe_io(f, j->kind, j->position + j->bytesDone, piece);
    u64 actual = 0;
    const s64 from_at = s64(j->fromPosition + j->bytesDone), to_at = s64(j->position + j->bytesDone);
    j->result = j->hash ? FS_COPY_FORK_RANGE_HASHED(from, from_at, to, to_at, piece, j->hash, &actual)
                        : FS_COPY_FORK_RANGE(from, from_at, to, to_at, piece, &actual);
    j->bytesDone += actual;
  } while (j->result == 0 && j->bytesDone < j->count);
  // Dropping what was copied also keeps the kernel's own read-ahead ahead: asking it to read
  // the whole job first made a cold 1 GiB copy 2.4 times as slow, and no hint 1.7 times.
  if (j->flags & kQX_FSFILE_NOCACHE)
    FS_ADVISE_FORK_CACHE(from, s64(j->fromPosition), j->bytesDone, kFS_CACHE_DONT_NEED);
}

// A made read: its bytes come from the job's procedure, not the fork.
void do_make(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  probe_job(f, j->kind);
  j->bytesDone = 0;
  j->result = j->make(j->makeUser, j->buffer, j->count, j->position, &j->bytesDone);
}

void run_job(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  switch (j->kind) {
    case kQX_FSFILEIO_DO_OPEN:
      do_open(f, j);
      break;
    case kQX_FSFILEIO_DO_CLOSE:
      do_close(f, j);
      break;
    default:
      if (j->from)
        do_copy(f, j);
      else if (j->make)
        do_make(f, j);
      else
        do_transfer(f, j);
      break;
  }
  if (j->flags & kQX_FSFILE_OBJ_DATA) {
    MEM_OBJ *o = static_cast<MEM_OBJ *>(j->jobData);
    MEM_OBJ_REFCOUNT_DEC(&o);
  }
}

// A job a waiting call took: run and delivered on the calling thread. Nothing was in the
// done queue and nothing else ran meanwhile, so its message keeps the queue's order.
void run_here(QX_FS_FILE *f, QX_FS_FILE_JOB *j) {
  run_job(f, j);
  {
    Held g(f->lock);
    f->running = 0;
    f->pending--;
  }
  deliver_job(f, j);
  signal_if_finished(f);
}

// Finished asynchronous jobs a worker may leave in the done queue before it wakes their
// deliverer. A wake-up costs both threads more than a frame's system calls; a streaming
// caller keeps more jobs than this in flight, so it still finds work while the worker runs on.
constexpr u32 kQuietJobs = 4;

// Fewer than n jobs in the queue from j on (j may be null).
bool shorter_than(const QX_FS_FILE_JOB *j, u32 n) {
  for (; j && n; --n) j = reinterpret_cast<const QX_FS_FILE_JOB *>(j->links.next);
  return n != 0;
}

// A finished job goes to the done queue, and whoever waits for it is woken: a waiting call
// or a main thread between passes on gDoneCv, the event loop by its wake-up. While two or more
// asynchronous jobs wait in the queue, up to kQuietJobs-1 in a row finish without the wake-up
// (`quiet` counts them); the next one, a job someone waits for, a job left to a waiting call
// (which runs the queue from here on) or a queue down to its last job wakes for all. The last
// job wakes so that the caller refills the queue while the worker runs it: with two reads in
// flight, waiting for the queue to empty left the worker idle for two wake-ups after every
// second read (a fifth of a streaming read's time).
void finish_job(QX_FS_FILE *f, QX_FS_FILE_JOB *j, u32 *quiet) {
  bool wake;
  {
    Held g(f->lock);
    MEM_LLD_LINK_END(j, &f->done);
    f->running = 0;
    gUndelivered.fetch_add(1);
    wake = shorter_than(f->jobs, 2) || !(j->flags & kQX_FSFILE_ASYNC) || j->kind == kQX_FSFILEIO_DO_OPEN ||
           j->kind == kQX_FSFILEIO_DO_CLOSE || (f->waiting != 0 && f->jobs && !runs_on_worker(f->jobs)) ||
           ++*quiet >= kQuietJobs;
  }
  if (!wake) return;
  *quiet = 0;
  notify_done();
  QX_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// With the file lock held: takes the job at the head of the queue for the calling thread
// when no job of the file is running; null when there is none or it is not this side's.
QX_FS_FILE_JOB *take_locked(QX_FS_FILE *f, bool worker) {
  QX_FS_FILE_JOB *j = f->jobs;
  if (!j) return nullptr;
  if (worker) {
    // A waiting call runs the queue (or has a job of it running): the worker sleeps, and the
    // waiting call wakes it again for a job of its own.
    if (f->running || (f->waiting != 0 && !runs_on_worker(j))) {
      f->parked = 1;
      return nullptr;
    }
  } else if (f->running || runs_on_worker(j)) {
    return nullptr;
  }
  MEM_LLD_UNLINK(j, &f->jobs);
  f->running = 1;
  if (worker) f->parked = 0;
  return j;
}

// _QX_FS_FILE_WORKER_THREAD: sleeps on the semaphore until a job is queued, then runs every
// queued job before it sleeps again (a unit left over from jobs run that way only costs one
// empty look at the queue).
s32 worker_thread(QX_ASYNC_TASK *, void *data) {
  QX_FS_FILE *f = static_cast<QX_FS_FILE *>(data);
  u32 quiet = 0;
  for (;;) {
    QX_ASYNC_SEMA_WAITFOR(f->sema);
    for (;;) {
      QX_FS_FILE_JOB *j = nullptr;
      {
        Held g(f->lock);
        j = take_locked(f, true);
        // Only with nothing left to run or deliver: ending with a job still in the done queue
        // would lose its message.
        if (!j && f->closed && !f->jobs && !f->done && !f->running) {
          f->ended = 1;
          return 0;
        }
      }
      if (!j) break;
      run_job(f, j);
      if (j->flags & kQX_FSFILE_ON_WORKER) {
        deliver_job(f, j);
        {
          Held g(f->lock);
          f->pending--;
          f->running = 0;
        }
        notify_done();
      } else {
        finish_job(f, j, &quiet);
      }
    }
  }
}

// Frees the record and all it holds (the worker has returned, or never ran).
void destroy(QX_FS_FILE *f) {
  QX_ASYNC_SEMA_DISPOSE(&f->sema);
  QX_ASYNC_MUTEX_DISPOSE(&f->lock);
  MEM_LLD_DISPOSE(&f->jobs);
  for (QX_FS_FILE_JOB *j = f->done; j; j = reinterpret_cast<QX_FS_FILE_JOB *>(j->links.next))
    gUndelivered.fetch_sub(1);
  MEM_LLD_DISPOSE(&f->done);
  MEM_LLD_DISPOSE(&f->kept);
  {
    Held pool(gQXFSBUFFMUTX);
    MEM_LLD_UNLINK(f, &gQXFSOPENOBJ);
  }
  gOpenCount.fetch_sub(1);
  MEM_DISPOSE_PTR(&f);
}

void worker_done(QX_ASYNC_TASK *, s32, s32, void *user) { destroy(static_cast<QX_FS_FILE *>(user)); }

bool in_open_list(const QX_FS_FILE *f) {
  for (const QX_FS_FILE *p = gQXFSOPENOBJ; p; p = reinterpret_cast<const QX_FS_FILE *>(p->links.next))
    if (p == f) return true;
  return false;
}

bool state_refuses_jobs(QX_FS_FILE *f) { return f->closing || f->closed || f->ended; }

bool refuses_jobs(QX_FS_FILE *f) {
  Held g(f->lock);
  return state_refuses_jobs(f);
}

// Positions a filled-in read, write or copy job and queues it; false (the job freed) when the
// file stopped taking jobs meanwhile.
bool queue_filled(QX_FS_FILE *f, QX_FS_FILE_JOB *j, u64 position) {
  const bool waits = !(j->flags & kQX_FSFILE_ASYNC);
  bool refused = false, wake = false;
  {
    Held g(f->lock);
    refused = state_refuses_jobs(f);  // closed meanwhile (a hook on the worker)
    if (!refused) {
      j->position = (j->flags & kQX_FSFILE_AT_POSITION) ? position : f->position;
      if (j->kind == kQX_FSFILEIO_DO_WRITE) j->atCurrent = j->position == f->position ? 1 : 0;
      j->chunk = f->chunk;
      if (f->flags & kQX_FSFILE_CHUNKED) j->flags |= kQX_FSFILE_CHUNKED;
      if (!j->make) f->position += j->count;  // a made read does not use the fork
      queue_locked(f, j);
      wake = wakes_worker_locked(f, j, waits);
    }
  }
  if (refused) {
    free_job(j);  // after the file lock: the pool mutex comes first
    return false;
  }
  if (wake) QX_ASYNC_SEMA_SIGNAL(f->sema);
  if (waits) QX_FS_FILE_FINISH_IO(f);
  return true;
}

bool queue_transfer(QX_FS_FILE *f, u16 kind, void *buffer, u64 count, u64 position, u32 flags, void *job_data,
                    QX_FS_MAKE_PROC make = nullptr, void *make_user = nullptr) {
  const bool read = kind == kQX_FSFILEIO_DO_READ;
  const bool inline_buffer = read ? (flags & kQX_FSFILE_OWN_BUFFER) != 0 : (flags & kQX_FSFILE_COPY_DATA) != 0;
  if (!buffer && !(read && inline_buffer) && count != 0) {
    QX_CORE_ERROR(read ? QXP("[QXFS] Read without a buffer") : QXP("[QXFS] Write without data"), -1, f->spec.name);
    return false;
  }
  if (refuses_jobs(f)) return false;
  if (inline_buffer && count > kMaxInline) {
    QX_CORE_ERROR(QXP("[QXFS] Job buffer too large"), -1, f->spec.name);
    return false;
  }
  QX_FS_FILE_JOB *j = new_job(inline_buffer ? count : 0);
  if (!j) return false;
  j->kind = kind;
  j->flags = flags;
  j->jobData = job_data;
  j->count = count;
  j->buffer = inline_buffer ? inline_buffer_of(j) : buffer;
  j->make = make;
  j->makeUser = make_user;
  if (!read && inline_buffer && count) std::memcpy(j->buffer, buffer, count);
  return queue_filled(f, j, position);
}

}  // namespace

// ---- interface ----------------------------------------------------------------------------

bool QX_FS_FILE_OPEN(const FT_SPEC *spec, u32 flags, QX_FS_HOOK hook, void *user, QX_FS_FILE **out) {
  if (out) *out = nullptr;
  if (!spec || !out) {
    QX_CORE_ERROR(QXP("[QXFS] File Open without a file"), -1, QXP("QX_FS_FILE_OPEN"));
    return false;
  }
  if (!start_module()) return false;
  auto *f = static_cast<QX_FS_FILE *>(MEM_NEW_PTR(sizeof(QX_FS_FILE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!f) return false;
  f->flags = flags;
  f->spec = *spec;
  f->hook = hook;
  f->user = user;
  const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  const u32 kb = b ? b->fileBlockKB : 0;
  if (kb != 0) {
    f->chunk = kb * 1024u;
    f->flags |= kQX_FSFILE_CHUNKED;
  }
  f->lock = QX_ASYNC_MUTEX_CREATE();
  f->sema = QX_ASYNC_SEMA_CREATE(0, 1000);
  {
    Held pool(gQXFSBUFFMUTX);
    MEM_LLD_LINK_END(f, &gQXFSOPENOBJ);
  }
  gOpenCount.fetch_add(1);
  if (!f->lock || !f->sema ||
      !QX_ASYNC_NEW_THREAD(&f->worker, kQX_ASYNC_FLAG_HOLD, worker_thread, f, worker_done, f)) {
    destroy(f);
    return false;
  }
  QX_ASYNC_THREAD_START(f->worker);
  QX_FS_FILE_JOB *j = new_job(0);
  if (!j) {
    // The worker ends by itself once it sees the file closed; its completion frees the record.
    {
      Held g(f->lock);
      f->closed = 1;
    }
    QX_ASYNC_SEMA_SIGNAL(f->sema);
    return false;
  }
  j->kind = kQX_FSFILEIO_DO_OPEN;
  j->flags = flags;
  queue_job(f, j);
  *out = f;
  if (flags & kQX_FSFILE_ASYNC) return true;
  QX_FS_FILE_FINISH_IO(f);
  if (!locked(f, f->open)) {
    QX_FS_FILE *gone = f;
    QX_FS_FILE_CLOSE(&gone, kQX_FSFILE_ASYNC | kQX_FSFILE_NO_HOOK);
    *out = nullptr;
    return false;
  }
  return true;
}

bool QX_FS_FILE_OPEN_PATH(const char *path, u32 flags, QX_FS_HOOK hook, void *user, QX_FS_FILE **out) {
  if (out) *out = nullptr;
  if (!path || !*path) {
    QX_CORE_ERROR(QXP("[QXFS] File Open without a file"), -1, QXP("QX_FS_FILE_OPEN_PATH"));
    return false;
  }
  FS_REF ref{};
  const OSErr e = FS_REF_FROM_UNIX_PATH(path, &ref);
  if (e != noErr) {
    QX_CORE_ERROR(QXP("[QXFS] File Open failed"), e, QXP(path));
    return false;
  }
  FT_SPEC spec{};
  spec.vRefNum = ref.volume;
  spec.parID = ref.parentID;
  std::memcpy(spec.name, ref.name, std::size_t(ref.name[0]) + 1);
  std::strncpy(spec.path, path, sizeof spec.path - 1);
  return QX_FS_FILE_OPEN(&spec, flags, hook, user, out);
}

bool QX_FS_FILE_READ(QX_FS_FILE *file, void *buffer, u64 count, u64 position, u32 flags, void *job_data) {
  if (!file) return false;
  return queue_transfer(file, kQX_FSFILEIO_DO_READ, buffer, count, position, flags, job_data);
}

bool _QX_FS_FILE_READ_MADE(QX_FS_FILE *file, void *buffer, u64 count, u64 position, u32 flags, void *job_data,
                           QX_FS_MAKE_PROC make, void *make_user) {
  if (!file || !make) return false;
  return queue_transfer(file, kQX_FSFILEIO_DO_READ, buffer, count, position, flags | kQX_FSFILE_AT_POSITION, job_data,
                        make, make_user);
}

bool QX_FS_FILE_WRITE(QX_FS_FILE *file, const void *data, u64 count, u64 position, u32 flags, void *job_data) {
  if (!file) return false;
  return queue_transfer(file, kQX_FSFILEIO_DO_WRITE, const_cast<void *>(data), count, position, flags, job_data);
}

bool _QX_FS_FILE_COPY_FROM(QX_FS_FILE *file, QX_FS_FILE *from, u64 count, u64 from_position, u64 position, u32 flags,
                           void *job_data, u64 piece, FS_HASH *hash) {
  if (!file || !from || from == file || count > u64(INT64_MAX) || from_position > u64(INT64_MAX)) return false;
  if (refuses_jobs(file)) return false;
  QX_FS_FILE_JOB *j = new_job(0);
  if (!j) return false;
  j->kind = kQX_FSFILEIO_DO_WRITE;
  j->flags = (flags | kQX_FSFILE_AT_POSITION) & ~(kQX_FSFILE_COPY_DATA | kQX_FSFILE_FREE_DATA);
  j->jobData = job_data;
  j->count = count;
  j->from = from;
  j->fromPosition = from_position;
  j->piece = piece;
  j->hash = hash;
  return queue_filled(file, j, position);
}

bool QX_FS_FILE_CLOSE(QX_FS_FILE **file, u32 flags) {
  if (!file || !*file) return false;
  QX_FS_FILE *f = *file;
  QX_FS_FILE_JOB *dropped = nullptr;
  bool referenced = false;
  {
    Held g(f->lock);
    f->closing = 1;
    for (QX_FS_FILE_JOB *j = f->jobs; j;) {
      QX_FS_FILE_JOB *next = reinterpret_cast<QX_FS_FILE_JOB *>(j->links.next);
      if (j->kind == kQX_FSFILEIO_DO_READ || (flags & kQX_FSFILE_DROP_PENDING)) {
        MEM_LLD_UNLINK(j, &f->jobs);
        MEM_LLD_LINK_END(j, &dropped);
        f->pending--;
      } else if (j->kind == kQX_FSFILEIO_DO_WRITE && !(j->flags & kQX_FSFILE_COPY_DATA) && !j->from) {
        referenced = true;  // a copy job holds no memory of the caller's
      }
      j = next;
    }
  }
  while (dropped) {
    QX_FS_FILE_JOB *j = dropped;
    MEM_LLD_UNLINK(j, &dropped);
    drop_job(j);
  }
  bool async = (flags & kQX_FSFILE_ASYNC) != 0;
  if (async && referenced && (flags & kQX_FSFILE_NO_HOOK)) {
    QX_CORE_ERROR(QXP("[QXFS] Request to Close File Async invalid due to referenced memory"), -1, f->spec.name);
    async = false;
  }
  QX_FS_FILE_JOB *j = new_job(0);
  if (!j) return false;
  j->kind = kQX_FSFILEIO_DO_CLOSE;
  j->flags = async ? flags : (flags & ~kQX_FSFILE_ASYNC);
  bool ended = false, wake = false;
  {
    Held g(f->lock);
    ended = f->ended != 0;
    if (!ended) {
      queue_locked(f, j);
      wake = wakes_worker_locked(f, j, !async);
    }
  }
  if (ended) {
    // The worker is gone (a failed open that was already delivered): nothing is left to
    // close, so the message comes here and now.
    j->file = f;
    deliver_job(f, j);
  } else if (wake) {
    QX_ASYNC_SEMA_SIGNAL(f->sema);
  }
  if (async) return true;
  *file = nullptr;
  QX_FS_FILE_FINISH_IO(f);
  return true;
}

// Delivered jobs first, so that messages keep the queue's order; then the job at the head
// when none is running, run here; else the worker is woken for a job that is its own, and
// the call sleeps until a job finishes.
bool QX_FS_FILE_FINISH_IO(QX_FS_FILE *file) {
  if (!file) return false;
  {
    Held g(file->lock);
    file->waiting++;
  }
  for (;;) {
    const u64 seen = gDoneSeq.load();
    QX_FS_FILE_JOB *j = nullptr;
    bool wake = false, wait = false;
    {
      Held g(file->lock);
      if (file->pending == 0) {
        file->waiting--;
        return true;
      }
      if (!file->done) {
        j = take_locked(file, false);
        // The worker sleeps when it left the queue to us: a job of its own wakes it again.
        wake = !j && file->parked && file->jobs && !file->running;
        if (wake) file->parked = 0;
        wait = !j;
      }
    }
    if (j) {
      run_here(file, j);
      continue;
    }
    if (idle_one(file)) continue;
    if (wake) QX_ASYNC_SEMA_SIGNAL(file->sema);
    // Any job finished since `seen` ends the sleep at once, so none is missed.
    if (wait) wait_done_since(seen, 0);
  }
}

bool QX_FS_FILE_GET_PROPERTY(QX_FS_FILE *file, u32 id, void *out) {
  if (!file || !out) return false;
  switch (id) {
    case kQX_FS_PROP_SIZE:
    case kQX_FS_PROP_POSITION: {
      const u64 v = id == kQX_FS_PROP_SIZE ? locked(file, file->size) : locked(file, file->position);
      std::memcpy(out, &v, sizeof v);
      return true;
    }
    case kQX_FS_PROP_FSPEC:
      std::memcpy(out, &file->spec, sizeof file->spec);
      return true;
    default:
      return false;
  }
}

bool QX_FS_FILE_SET_PROPERTY(QX_FS_FILE *file, u32 id, const u64 *value, u64 direct) {
  if (!file) return false;
  const u64 v = value ? *value : direct;
  if (v > u64(INT64_MAX)) return false;
  const s16 fork_ref = locked(file, file->forkRef);
  switch (id) {
    case kQX_FS_PROP_SIZE: {
      if (FS_SET_FORK_SIZE(fork_ref, fsFromStart, s64(v)) != noErr) return false;
      Held g(file->lock);
      file->size = v;
      return true;
    }
    case kQX_FS_PROP_POSITION: {
      if (FS_SET_FORK_POSITION(fork_ref, fsFromStart, s64(v)) != noErr) return false;
      Held g(file->lock);
      file->position = v;
      return true;
    }
    default:
      return false;
  }
}

bool QX_FS_FILE_RELEASE_BUFFER(QX_FS_FILE *file, void *buffer) {
  if (!file || !buffer) return false;
  Held pool(gQXFSBUFFMUTX);
  QX_FS_FILE_JOB *found = nullptr;
  {
    Held g(file->lock);
    for (QX_FS_FILE_JOB *j = file->kept; j; j = reinterpret_cast<QX_FS_FILE_JOB *>(j->links.next)) {
      if (j->buffer == buffer) {
        found = j;
        break;
      }
    }
    if (found) MEM_LLD_UNLINK(found, &file->kept);
  }
  if (found) free_job_locked(found);
  return false;
}

// ---- idle and inspection ------------------------------------------------------------------

void _QX_FS_FILE_IDLE(void *) {
  QX_FS_FILE *f = nullptr;
  {
    Held pool(gQXFSBUFFMUTX);
    f = gQXFSOPENOBJ;
  }
  while (f) {
    idle_one(f);
    Held pool(gQXFSBUFFMUTX);
    f = in_open_list(f) ? reinterpret_cast<QX_FS_FILE *>(f->links.next) : nullptr;
  }
}

void _QX_FS_FILE_POOL_TRIM() {
  const u32 now = TickCount();
  QX_FS_FILE_JOB *expired = nullptr;
  {
    Held pool(gQXFSBUFFMUTX);
    for (QX_FS_FILE_JOB *j = gQXFSIOFREE; j;) {
      QX_FS_FILE_JOB *next = reinterpret_cast<QX_FS_FILE_JOB *>(j->links.next);
      if (s32(now - j->expiry) >= 0) {
        MEM_LLD_UNLINK(j, &gQXFSIOFREE);
        MEM_LLD_LINK_END(j, &expired);
        gPoolCount.fetch_sub(1);
      }
      j = next;
    }
  }
  MEM_LLD_DISPOSE(&expired);
}

void _QX_FS_FILE_WAIT_DONE(u32 timeout_us) {
  const u64 seen = gDoneSeq.load();
  if (gUndelivered.load() != 0) return;
  wait_done_since(seen, timeout_us ? timeout_us : 1);
}

u32 _QX_FS_FILE_OPEN_COUNT() { return gOpenCount.load(); }
u32 _QX_FS_FILE_POOL_COUNT() { return gPoolCount.load(); }

void _QX_FS_FILE_SET_TEST_PROBES(const QX_FS_FILE_TEST_PROBES *probes) {
  gProbeJobStart.store(probes ? probes->job_start : nullptr);
  gProbeSystemIO.store(probes ? probes->system_io : nullptr);
}
