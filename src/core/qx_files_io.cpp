#include "qx_files_io.h"
#include "qx_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "bytes.h"
#include "fs.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"

FT_FILEREF *gOPENFILEQ = nullptr;

namespace {

// Highest position a fork call can take (its offsets are signed 64-bit).
constexpr u64 kMaxPos = u64(INT64_MAX);

// The completion thread and the marks it shares with the main thread.
struct IoState {
  std::mutex m;
  std::condition_variable work;   // the completion thread waits here for requests
  std::condition_variable ended;  // FT_ASYNC_ABORT and the waiting loops wait here
  std::deque<FT_IO_REQUEST *> queue;
  u32 inHand = 0;
  // Refs marked completed, counted under m: the idle pass takes no lock while it is 0.
  std::atomic<u32> completedCount{0};
  bool started = false;
  bool failed = false;
  FT_ASYNC_TRACE_PROC trace = nullptr;
};

// The "File I/O" hook: the completion thread wakes it, as it rests while nothing is completed.
std::atomic<s32> gHookId{0};

// Never destroyed: the detached completion thread may still wait on it while the process
// ends.
IoState &IO() {
  static IoState *s = new IoState;
  return *s;
}

// Marks or clears a ref's completion and keeps the count. Caller holds io.m.
void set_completed_locked(IoState &io, FT_FILEREF *ref, u8 completed) {
  if (ref->completed == completed) return;
  ref->completed = completed;
  if (completed)
    io.completedCount.fetch_add(1, std::memory_order_release);
  else
    io.completedCount.fetch_sub(1, std::memory_order_relaxed);
}

void completion_thread() {
  IoState &io = IO();
  std::unique_lock<std::mutex> l(io.m);
  for (;;) {
    io.work.wait(l, [&] { return !io.queue.empty(); });
    FT_IO_REQUEST *req = io.queue.front();
    io.queue.pop_front();
    io.inHand = 1;
    l.unlock();

    FT_FILEREF *ref = req->ref;
    u64 actual = 0;
    OSErr err = req->write ? FS_WRITE_FORK(ref->forkRef, fsFromStart, s64(req->position), req->count,
                                           req->buffer, &actual)
                           : FS_READ_FORK(ref->forkRef, fsFromStart, s64(req->position), req->count,
                                          req->buffer, &actual);
    // A read that meets the end of the fork counts as failed.
    s32 result = (err == noErr && actual == req->count) ? 0 : kFT_ERR_ASYNC_START;

    l.lock();
    ref->asyncResult = result;
    ref->asyncBytes = u32(actual);
    if (req->write && actual) ref->asyncWriteEnd = std::max(ref->asyncWriteEnd, req->position + actual);
    FT_IO_PROC proc = ref->proc;
    void *user = ref->user;
    bool callHere = ref->callInCompletion && proc;
    if (callHere) {
      // The callback runs with the request still pending, so that an abort waits for it.
      l.unlock();
      proc(result, actual, user);
      l.lock();
    } else {
      set_completed_locked(io, ref, 1);
    }
    ref->done = 1;
    ref->pending = 0;
    io.inHand = 0;
    io.ended.notify_all();
    if (!callHere) {
      l.unlock();
      QX_CORE_HOOK_WAKE(gHookId.load(std::memory_order_relaxed));  // wakes the loop's wait too
      l.lock();
    }
  }
}

// Caller holds the lock.
bool start_thread_locked(IoState &io) {
  if (io.started) return true;
  if (io.failed) return false;
  try {
    std::thread(completion_thread).detach();
    io.started = true;
  } catch (...) {
    io.failed = true;
  }
  return io.started;
}

// Brings both ends up to the furthest completed asynchronous write. Main thread.
void fold_async_end(FT_FILEREF *ref) {
  IoState &io = IO();
  std::lock_guard<std::mutex> g(io.m);
  if (!ref->asyncWriteEnd) return;
  ref->realEOF = std::max(ref->realEOF, ref->asyncWriteEnd);
  ref->logicalEOF = std::max(ref->logicalEOF, ref->asyncWriteEnd);
  ref->asyncWriteEnd = 0;
}

// The "File I/O" hook is registered once per core; a core made anew (tests) gets it again.
void ensure_hook() {
  if (gCORE)
    for (u16 i = 0; i < gCORE->hookCount; ++i)
      if (gCORE->hooks[i].proc == _FT_ASYNC_CHECK && gCORE->hooks[i].enabled) {
        gHookId.store(gCORE->hooks[i].id, std::memory_order_relaxed);
        return;
      }
  gHookId.store(QX_CORE_HOOK_REGISTER_EXTENDED(_FT_ASYNC_CHECK, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                               QXP("File I/O"), 1),
                std::memory_order_relaxed);
}

FT_FILEREF *new_ref() {
  auto *ref = mem_new_cleared<FT_FILEREF>();
  if (!ref) return nullptr;
  MEM_LLD_LINK_BEFORE(ref, &gOPENFILEQ);
  ensure_hook();
  return ref;
}

void free_ref(FT_FILEREF **ref) {
  MEM_LLD_UNLINK(*ref, &gOPENFILEQ);
  MEM_DISPOSE_PTR(ref);
}

// Fills both ends of ref with the length of the fork just opened.
OSErr take_fork(s16 fork, FT_FILEREF *ref) {
  u64 size = 0;
  OSErr err = FS_GET_FORK_SIZE(fork, &size);
  if (err) {
    FS_CLOSE_FORK(fork);
    return err;
  }
  ref->forkRef = fork;
  ref->realEOF = ref->logicalEOF = size;
  ref->realPos = ref->logicalPos = 0;
  return noErr;
}

OSErr open_fork(const FS_REF *item, bool rsrc, s8 permission, FT_FILEREF *ref) {
  s16 fork = 0;
  OSErr err = FS_OPEN_FORK(item, rsrc ? kFS_RSRC_FORK : kFS_DATA_FORK, permission, &fork);
  return err ? err : take_fork(fork, ref);
}

// The file looked up and opened in one step.
OSErr open_spec_fork(const FT_SPEC *spec, bool rsrc, s8 permission, FT_FILEREF *ref) {
  s16 fork = 0;
  OSErr err = FS_OPEN_FORK_AT(spec->vRefNum, spec->parID, spec->name, rsrc ? kFS_RSRC_FORK : kFS_DATA_FORK,
                              permission, &fork);
  return err ? err : take_fork(fork, ref);
}

// Step 1 of reads and writes: the fork follows the logical position.
bool seek_to_logical(FT_FILEREF *ref) {
  if (ref->logicalPos == ref->realPos) return true;
  if (ref->logicalPos > kMaxPos) return false;
  if (FS_SET_FORK_POSITION(ref->forkRef, fsFromStart, s64(ref->logicalPos)) != noErr) return false;
  ref->realPos = ref->logicalPos;
  return true;
}

Boolean close_ref(FT_FILEREF **ref) {
  if (!ref || !*ref) return false;
  FT_FILEREF *r = *ref;
  FT_ASYNC_ABORT(r);
  bool ok = true;
  if (r->logicalEOF != r->realEOF) {
    if (r->logicalEOF > kMaxPos || FS_SET_FORK_SIZE(r->forkRef, fsFromStart, s64(r->logicalEOF)) != noErr)
      ok = false;
  }
  if (FS_CLOSE_FORK(r->forkRef) != noErr) ok = false;
  free_ref(ref);
  return ok;
}

Boolean async_start(FT_FILEREF *ref, u64 pos, u32 count, void *buffer, bool write, u32 flags, FT_IO_PROC done,
                   void *user) {
  if (!ref || !buffer) return false;
  IoState &io = IO();
  std::unique_lock<std::mutex> l(io.m);
  if (ref->pending) return false;
  ref->callInCompletion = (flags & kFT_ASYNC_CALL_IN_COMPLETION) ? 1 : 0;
  ref->proc = done;
  ref->user = user;
  if (count == 0) {
    if (pos != kFT_ASYNC_POS_CURRENT) ref->logicalPos = pos;
    ref->done = 1;
    ref->pending = 0;
    l.unlock();
    if (done) done(0, 0, user);
    return true;
  }
  u64 at = pos == kFT_ASYNC_POS_CURRENT ? ref->logicalPos : pos;
  ref->asyncResult = 0;
  ref->asyncBytes = 0;
  if (at > kMaxPos - count || !start_thread_locked(io)) {
    ref->asyncResult = kFT_ERR_ASYNC_START;
    ref->done = 1;
    ref->pending = 0;
    return false;
  }
  ref->pending = 1;
  ref->done = 0;
  set_completed_locked(io, ref, 0);
  ref->asyncRequest = FT_IO_REQUEST{buffer, count, at, u8(write ? 1 : 0), ref};
  FT_ASYNC_TRACE_PROC trace = io.trace;
  io.queue.push_back(&ref->asyncRequest);
  io.work.notify_one();
  l.unlock();
  if (trace) trace(ref, write ? 1 : 0, at, count);
  return true;
}

// Delivers the first completed request of the list; false when there was none. Main thread.
bool deliver_one() {
  IoState &io = IO();
  if (io.completedCount.load(std::memory_order_acquire) == 0) return false;
  FT_FILEREF *found = nullptr;
  {
    std::lock_guard<std::mutex> g(io.m);
    for (FT_FILEREF *r = gOPENFILEQ; r; r = reinterpret_cast<FT_FILEREF *>(r->links.next))
      if (r->completed) {
        set_completed_locked(io, r, 0);
        found = r;
        break;
      }
  }
  if (!found) return false;
  fold_async_end(found);
  if (found->proc) found->proc(found->asyncResult, found->asyncBytes, found->user);
  return true;
}

// One turn of a waiting loop: the user's cancel, one delivery, else a short wait for the
// completion thread. True when the user cancelled.
bool wait_turn() {
  QX_CORE_YIELD_TO_OS();
  if (QX_CORE_USER_ABORTED()) return true;
  if (deliver_one()) return false;
  IoState &io = IO();
  std::unique_lock<std::mutex> l(io.m);
  bool any = false;
  for (FT_FILEREF *r = gOPENFILEQ; r && !any; r = reinterpret_cast<FT_FILEREF *>(r->links.next))
    any = r->completed;
  if (!any) io.ended.wait_for(l, std::chrono::milliseconds(2));
  return false;
}

// Waits until a started operation's state leaves 1 (running); true when the user cancelled.
bool wait_while_running(const s32 &state) {
  while (state == 1)
    if (wait_turn()) return true;
  return false;
}

void drop_completion(FT_FILEREF *ref) {
  IoState &io = IO();
  std::lock_guard<std::mutex> g(io.m);
  set_completed_locked(io, ref, 0);
}

// ---- block operations: copy and scan ------------------------------------------------------

// Hands a finished operation's result to its done proc; the state is gone by then, so done
// may start the next operation.
template <class State>
void hand_over(State *st, u64 value) {
  if (st->state == 1 || !st->done) return;
  FT_IO_PROC done = st->done;
  void *user = st->user;
  s32 state = st->state;
  MEM_DISPOSE_PTR(&st);
  done(state, value, user);
}

// After the first step was started: with a done proc the operation goes on by itself, else it
// is waited for here, and a wait cut short aborts the transfers (abort_io). take(st) reads the
// result of one that ended well before the state goes.
template <class State, class Abort, class Take>
bool run_or_wait(State *st, FT_IO_PROC done, Abort abort_io, Take take) {
  if (st->state != 1) {
    MEM_DISPOSE_PTR(&st);
    return false;
  }
  if (done) {
    st->done = done;
    return true;
  }
  if (wait_while_running(st->state)) abort_io();
  const bool ok = st->state == 0;
  if (ok) take(*st);
  MEM_DISPOSE_PTR(&st);
  return ok;
}

// ---- block copy --------------------------------------------------------------------------

struct CopyState {
  s32 state;  // 1 running, 0 done, else an error code
  FT_FILEREF *from;
  FT_FILEREF *to;
  FT_IO_PROC done;
  void *user;
  u64 total;
  u64 copied;
  u32 block;
  u64 fromStart;
  u64 toStart;
  u8 buffer[kFT_ASYNC_BLOCK];
};

void copy_after_write(s32 result, u64 bytes, void *user);
void copy_after_read(s32 result, u64 bytes, void *user);

void copy_finish(CopyState *st) { hand_over(st, st->copied); }

void copy_after_write(s32 result, u64, void *user) {
  auto *st = static_cast<CopyState *>(user);
  if (result != 0) {
    // A failed write ends the copy; it is not counted as copied.
    st->state = result;
  } else {
    st->copied += st->block;
    if (st->copied >= st->total) {
      st->state = 0;
    } else {
      st->block = u32(std::min<u64>(st->total - st->copied, kFT_ASYNC_BLOCK));
      st->state = 1;
      if (!FT_ASYNC_READOBJ(st->from, st->fromStart + st->copied, st->block, st->buffer, 0, copy_after_read, st))
        st->state = kFT_ERR_ASYNC_START;
    }
  }
  copy_finish(st);
}

void copy_after_read(s32 result, u64, void *user) {
  auto *st = static_cast<CopyState *>(user);
  if (result != 0) {
    st->state = result;
  } else {
    st->state = 1;
    if (!FT_ASYNC_WRITEOBJ(st->to, st->toStart + st->copied, st->block, st->buffer, 0, copy_after_write, st))
      st->state = kFT_ERR_ASYNC_WRITE;
  }
  copy_finish(st);
}

// ---- pattern scan ------------------------------------------------------------------------

struct ScanState {
  s32 state;  // 1 running, 0 found, kFT_ERR_NOT_FOUND
  FT_FILEREF *ref;
  FT_IO_PROC done;
  void *user;
  u64 start;
  u64 remaining;
  u64 tested;  // first offset from start not yet tested
  u64 position;
  u32 length;
  u32 block;
  u8 pattern[kFT_ASYNC_BLOCK];
  u8 buffer[kFT_ASYNC_BLOCK];
};

void scan_after_read(s32 result, u64 bytes, void *user);

void scan_finish(ScanState *st) { hand_over(st, st->state == 0 ? st->position : kFT_SCAN_NO_MATCH); }

void scan_read_next(ScanState *st) {
  u64 left = st->remaining - st->tested;
  st->block = u32(std::min<u64>(left, kFT_ASYNC_BLOCK));
  if (st->block < st->length) {
    st->state = kFT_ERR_NOT_FOUND;
    return;
  }
  st->state = 1;
  if (!FT_ASYNC_READOBJ(st->ref, st->start + st->tested, st->block, st->buffer, 0, scan_after_read, st))
    st->state = kFT_ERR_NOT_FOUND;
}

void scan_after_read(s32 result, u64, void *user) {
  auto *st = static_cast<ScanState *>(user);
  if (result != 0) {
    st->state = kFT_ERR_NOT_FOUND;
  } else {
    u32 last = st->block - st->length;
    bool hit = false;
    for (u32 i = 0; i <= last; ++i)
      if (MEM_EQUAL(st->buffer + i, st->pattern, st->length)) {
        st->state = 0;
        st->position = st->start + st->tested + i;
        hit = true;
        break;
      }
    if (!hit) {
      st->tested += u64(last) + 1;
      scan_read_next(st);
    }
  }
  scan_finish(st);
}

}  // namespace

// ---- tagged record header ----------------------------------------------------------------

void FT_TAG_ENCODE(const FT_TAG *tag, u8 out[kFT_TAG_SIZE]) {
  bytes::put_u32_be(out, tag->tag);
  bytes::put_u32_be(out + 4, tag->itemSize);
  bytes::put_u32_be(out + 8, tag->itemCount);
}

void FT_TAG_DECODE(const u8 in[kFT_TAG_SIZE], FT_TAG *tag) {
  tag->tag = bytes::get_u32_be(in);
  tag->itemSize = bytes::get_u32_be(in + 4);
  tag->itemCount = bytes::get_u32_be(in + 8);
}

// ---- open and close ----------------------------------------------------------------------

Boolean FT_R_OPEN_EXTENDED(const FT_SPEC *spec, FT_FILEREF **ref, Boolean rsrc) {
  if (!ref) return false;
  *ref = nullptr;
  if (!spec) return false;
  FT_FILEREF *r = new_ref();
  if (!r) return false;
  if (open_spec_fork(spec, rsrc, fsRdPerm, r) != noErr) {
    free_ref(&r);
    return false;
  }
  *ref = r;
  return true;
}

Boolean FT_W_OPEN_EXTENDED2(const FT_SPEC *spec, u32 creator, u32 type, FT_FILEREF **ref, Boolean rsrc,
                            Boolean append, Boolean report) {
  if (!ref) return false;
  *ref = nullptr;
  if (!spec) return false;
  FT_FILEREF *r = new_ref();
  OSErr err = r ? open_spec_fork(spec, rsrc, fsRdWrShPerm, r) : OSErr(memFullErr);
  if (err && r) {
    // Not opened at once: the slow way, which tells a missing file (made now) from one that will not open.
    FS_REF item;
    err = FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &item);
    if (err == fnfErr) {
      err = FS_CREATE_FILE(spec->vRefNum, spec->parID, spec->name, creator, type, &item);
      if (err == dupFNErr) err = FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &item);
    }
    if (!err) err = open_fork(&item, rsrc, fsRdWrShPerm, r);
  }
  if (err && r) free_ref(&r);
  if (err) {
    if (report) {
      // The file's path where it can be told, so that the reader can find the file.
      Str255 where;
      std::string path;
      if (FS_ITEM_TO_UNIX_PATH(spec->vRefNum, spec->parID, spec->name, path) == noErr)
        QX_CORE_WHERE_FROM_PATH(path, where);
      else
        STR_COPY(where, spec->name);
      QX_CORE_ERROR(QXP("HOpen/HOpenRF Error"), err, where);
    }
    return false;
  }
  r->vRefNum = spec->vRefNum;
  if (append)
    r->logicalPos = r->logicalEOF;
  else
    r->logicalEOF = 0;
  *ref = r;
  return true;
}

Boolean FT_W_OPEN_EXTENDED(const FT_SPEC *spec, u32 creator, u32 type, FT_FILEREF **ref, Boolean rsrc,
                           Boolean append) {
  return FT_W_OPEN_EXTENDED2(spec, creator, type, ref, rsrc, append, true);
}

Boolean FT_R_CLOSE(FT_FILEREF **ref) { return close_ref(ref); }
Boolean FT_W_CLOSE_EXTENDED(FT_FILEREF **ref) { return close_ref(ref); }

Boolean FT_W_FLUSH(FT_FILEREF *ref) {
  if (!ref) return false;
  FT_ASYNC_ABORT(ref);
  if (ref->logicalEOF != ref->realEOF) {
    if (ref->logicalEOF > kMaxPos || FS_SET_FORK_SIZE(ref->forkRef, fsFromStart, s64(ref->logicalEOF)) != noErr)
      return false;
    ref->realEOF = ref->logicalEOF;
    if (ref->realPos > ref->realEOF) ref->realPos = ref->realEOF;
  }
  return FS_FLUSH_FORK(ref->forkRef) == noErr;
}

// ---- positions ---------------------------------------------------------------------------

u64 FT_GET_EOF(const FT_FILEREF *ref) {
  if (!ref) return 0;
  IoState &io = IO();
  std::lock_guard<std::mutex> g(io.m);
  return std::max(ref->logicalEOF, ref->asyncWriteEnd);
}

Boolean FT_GET_FPOS(const FT_FILEREF *ref, u64 *pos) {
  if (!ref) return false;
  if (pos) *pos = ref->logicalPos;
  return true;
}

Boolean FT_GET_FPOS_OLD(const FT_FILEREF *ref, u32 *pos) {
  if (!ref) return false;
  if (pos) *pos = u32(ref->logicalPos);
  return true;
}

Boolean FT_SET_FPOS(FT_FILEREF *ref, u64 pos) {
  if (!ref) return false;
  ref->logicalPos = pos;
  return true;
}

Boolean FT_W_SET_EOF(FT_FILEREF *ref, u64 eof) {
  if (!ref) return false;
  fold_async_end(ref);
  ref->logicalEOF = eof;
  if (ref->logicalPos > eof) ref->logicalPos = eof;
  return true;
}

// ---- synchronous objects -----------------------------------------------------------------

Boolean FT_R_READOBJ(FT_FILEREF *ref, u32 count, void *buffer) {
  if (!ref) return false;
  fold_async_end(ref);
  if (!seek_to_logical(ref)) return false;
  if (count == 0) return true;
  if (!buffer || ref->realPos > kMaxPos - count) return false;
  u64 at = ref->realPos;
  ref->logicalPos += count;
  ref->realPos += count;
  FT_IO_REQUEST &req = ref->syncRequest;
  req = FT_IO_REQUEST{buffer, count, at, 0, ref};
  u64 actual = 0;
  return FS_READ_FORK(ref->forkRef, fsFromStart, s64(at), count, buffer, &actual) == noErr;
}

Boolean FT_W_WRITEOBJ(FT_FILEREF *ref, u32 count, const void *buffer) {
  if (!ref) return false;
  fold_async_end(ref);
  if (count && !buffer) return false;
  if (ref->logicalPos > ref->realEOF) {
    u64 size = std::max(ref->logicalEOF, ref->logicalPos);
    if (size > kMaxPos || FS_SET_FORK_SIZE(ref->forkRef, fsFromStart, s64(size)) != noErr) return false;
    ref->realEOF = ref->logicalEOF = size;
  }
  if (!seek_to_logical(ref)) return false;
  if (ref->realPos > kMaxPos - count) return false;
  u64 at = ref->realPos;
  ref->logicalPos += count;
  ref->realPos += count;
  if (ref->logicalPos > ref->logicalEOF) ref->logicalEOF = ref->logicalPos;
  if (ref->realPos > ref->realEOF) ref->realEOF = ref->realPos;
  if (count == 0) return true;
  FT_IO_REQUEST &req = ref->syncRequest;
  req = FT_IO_REQUEST{const_cast<void *>(buffer), count, at, 1, ref};
  u64 actual = 0;
  return FS_WRITE_FORK(ref->forkRef, fsFromStart, s64(at), count, buffer, &actual) == noErr && actual == count;
}

Boolean FT_R_READTAG(FT_FILEREF *ref, FT_TAG *tag) {
  u8 raw[kFT_TAG_SIZE];
  if (!tag || !FT_R_READOBJ(ref, kFT_TAG_SIZE, raw)) return false;
  FT_TAG_DECODE(raw, tag);
  return true;
}

Boolean FT_W_WRITETAG(FT_FILEREF *ref, const FT_TAG *tag) {
  if (!tag) return false;
  u8 raw[kFT_TAG_SIZE];
  FT_TAG_ENCODE(tag, raw);
  return FT_W_WRITEOBJ(ref, kFT_TAG_SIZE, raw);
}

Boolean FT_W_WRITE(FT_FILEREF *ref, u32 tag, u32 itemSize, u32 itemCount, const void *items) {
  FT_TAG t{tag, itemSize, itemCount};
  if (!FT_W_WRITETAG(ref, &t)) return false;
  if (!items) return true;
  u64 total = u64(itemSize) * itemCount;
  const u8 *p = static_cast<const u8 *>(items);
  // Whole objects are at most 4 GB - 1; larger item runs go in pieces.
  while (total) {
    u32 n = u32(std::min<u64>(total, 0x40000000u));
    if (!FT_W_WRITEOBJ(ref, n, p)) return false;
    p += n;
    total -= n;
  }
  return true;
}

// ---- asynchronous requests ---------------------------------------------------------------

Boolean FT_ASYNC_READOBJ(FT_FILEREF *ref, u64 pos, u32 count, void *buffer, u32 flags, FT_IO_PROC done,
                         void *user) {
  return async_start(ref, pos, count, buffer, false, flags, done, user);
}

Boolean FT_ASYNC_WRITEOBJ(FT_FILEREF *ref, u64 pos, u32 count, const void *buffer, u32 flags, FT_IO_PROC done,
                          void *user) {
  return async_start(ref, pos, count, const_cast<void *>(buffer), true, flags, done, user);
}

Boolean FT_ASYNC_ABORT(FT_FILEREF *ref) {
  if (!ref) return true;
  {
    IoState &io = IO();
    std::unique_lock<std::mutex> l(io.m);
    io.ended.wait(l, [&] { return !ref->pending; });
  }
  fold_async_end(ref);
  return true;
}

Boolean FT_ASYNC_COPY_BLOCK(FT_FILEREF *from, FT_FILEREF *to, u64 count, FT_IO_PROC done, void *user) {
  if (!from || !to || count == 0) return false;
  auto *st = mem_new_cleared<CopyState>();
  if (!st) return false;
  st->from = from;
  st->to = to;
  st->user = user;
  st->total = count;
  st->fromStart = from->logicalPos;
  st->toStart = to->logicalPos;
  st->state = 1;
  st->block = 0;
  // As if a block of 0 bytes had just been written. Completions reach the state only from
  // the main thread's hook, so done can be set once the first read is under way.
  copy_after_write(0, 0, st);
  return run_or_wait(
      st, done,
      [&] {
        FT_ASYNC_ABORT(to);
        FT_ASYNC_ABORT(from);
        drop_completion(to);
        drop_completion(from);
      },
      [](const CopyState &) {});
}

Boolean FT_ASYNC_PATTERN_SCAN(FT_FILEREF *ref, const void *pattern, u32 length, u64 *found, FT_IO_PROC done,
                              void *user) {
  if (found) *found = 0;
  if (!ref || !pattern || length == 0 || length > kFT_ASYNC_BLOCK) return false;
  u64 start = ref->logicalPos;
  u64 eof = FT_GET_EOF(ref);
  u64 remaining = eof > start ? eof - start : 0;
  if (remaining < length) return false;
  auto *st = mem_new_cleared<ScanState>();
  if (!st) return false;
  std::memcpy(st->pattern, pattern, length);
  st->ref = ref;
  st->user = user;
  st->start = start;
  st->remaining = remaining;
  st->length = length;
  scan_read_next(st);
  return run_or_wait(
      st, done,
      [&] {
        FT_ASYNC_ABORT(ref);
        drop_completion(ref);
        FLUSH_EVENTS();
      },
      [&](const ScanState &s) {
        if (found) *found = s.position;
      });
}

void _FT_ASYNC_CHECK(void *) {
  deliver_one();
  // Each completion wakes the hook after it is counted, so a count of 0 read here is safe.
  if (IO().completedCount.load(std::memory_order_acquire) == 0) QX_CORE_HOOK_REST();
}

// ---- test helpers ------------------------------------------------------------------------

u32 _FT_ASYNC_COMPLETED_COUNT() {
  IoState &io = IO();
  std::lock_guard<std::mutex> g(io.m);
  u32 n = 0;
  for (FT_FILEREF *r = gOPENFILEQ; r; r = reinterpret_cast<FT_FILEREF *>(r->links.next))
    if (r->completed) ++n;
  return n;
}

Boolean _FT_ASYNC_WAIT_IDLE(u32 ms) {
  IoState &io = IO();
  std::unique_lock<std::mutex> l(io.m);
  return io.ended.wait_for(l, std::chrono::milliseconds(ms), [&] { return io.queue.empty() && !io.inHand; });
}

void _FT_ASYNC_SET_TRACE(FT_ASYNC_TRACE_PROC proc) {
  IoState &io = IO();
  std::lock_guard<std::mutex> g(io.m);
  io.trace = proc;
}

bool FT_READ_WHOLE(const FT_SPEC *spec, u64 limit, std::vector<u8> *out, const char **why) {
  out->clear();
  const char *fault = nullptr;
  FT_FILEREF *ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &ref, false) || !ref) {
    fault = "it cannot be opened";
  } else {
    const u64 eof = FT_GET_EOF(ref);
    if (eof > limit) {
      fault = "it is larger than the limit";
    } else {
      out->resize(size_t(eof));
      if (!out->empty() && !FT_R_READOBJ(ref, u32(out->size()), out->data())) fault = "it cannot be read";
    }
    FT_R_CLOSE(&ref);
  }
  if (fault) out->clear();
  if (why) *why = fault;
  return !fault;
}
