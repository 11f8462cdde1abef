// The threaded movie: record, creation and disposal, the task queue and the worker loop,
// saving and reading, the queued sample references, and the idle hook that hands finished
// tasks back to the client on the main thread.
#include "qx_qt_thing.h"

#include <cstring>

#include "def_dataformats.h"
#include "qt_main.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_fs_object.h"
#include "qx_qt_track.h"
#include "qx_str.h"
#include "qx_timer.h"

// Movies with a running worker, linked by start_worker and unlinked by cleanup; _QX_QT_IDLE walks
// it.
QX_QT *gQX_QT_LIST = nullptr;
s32 gQX_QT_IDLE = 0;
// The first entry turns tracing on; the second makes new movies use threaded playback. Both are
// refreshed by _QX_QT_INIT.
u8 gQX_QT_PREFS[2] = {0, 0};

namespace {

constexpr s32 kQX_QT_RELOAD_SECONDS = 10;  // reload interval when none is set
constexpr s32 kQX_QT_SEMA_MAX = 1000;

// Payload of a save task.
struct SavePayload {
  FT_SPEC file;
  // Nonzero when the file is to be unlocked for writing and locked again afterwards.
  u8 lock;
  u8 spare;
};

// The record's critical section, held for list operations only.
class Locked {
 public:
  explicit Locked(QX_MUTEX m) : m_(m) { QX_ASYNC_CRITSECT_ENTER(m_); }
  ~Locked() { QX_ASYNC_CRITSECT_LEAVE(m_); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  QX_MUTEX m_;
};

// The payload lies directly behind the task record in the same block, so one disposal frees both.
void *payload_of(QX_QT_TASK *task) { return task + 1; }

bool is_read(s32 kind) { return kind == kQX_QT_TASK_READ || kind == kQX_QT_TASK_READ_APPEND; }

void trace(const char *text, s32 code, const QX_QT *m) { _QX_QT_TRACE(text, code, m); }

void arm_reload(QX_QT *m) {
  const s32 seconds = m->reloadInterval ? m->reloadInterval : kQX_QT_RELOAD_SECONDS;
  m->reloadTimeout = TIMEOUT_MARK(0, u32(seconds));
  // 0 stands for "not armed" in check_file, so a mark that happens to be 0 is moved to 1.
  if (m->reloadTimeout == 0) m->reloadTimeout = 1;
}

void timer_callback(TimeValue, u32, void *) {}

void push_task(QX_QT *m, QX_QT_TASK *task) {
  {
    Locked g(m->lock);
    MEM_LLD_LINK_END(task, reinterpret_cast<void **>(&m->tasks));
  }
  // One signal per task, given after the lock is released so that the woken worker does not run
  // straight into it.
  QX_ASYNC_SEMA_SIGNAL(m->wake);
}

// The head of the task queue, counted as active unless it is a read.
QX_QT_TASK *pop_task(QX_QT *m) {
  Locked g(m->lock);
  QX_QT_TASK *t = m->tasks;
  if (!t) return nullptr;
  MEM_LLD_UNLINK(t, reinterpret_cast<void **>(&m->tasks));
  // Raised under the lock that unlinks the task. Reads are left out because they build a separate
  // movie in newMovie, so the idle work on the current one can go on meanwhile.
  if (!is_read(t->kind)) ++m->activeCount;
  return t;
}

// Counting down and linking to the done list happen under one lock. The record is still used after
// that for the two signals, which is why cleanup waits for the thread itself to end.
void finish_task(QX_QT *m, QX_QT_TASK *t) {
  {
    Locked g(m->lock);
    if (!is_read(t->kind)) --m->activeCount;
    MEM_LLD_LINK_END(t, reinterpret_cast<void **>(&m->done));
  }
  QX_ASYNC_SEMA_SIGNAL(m->doneSignal);
  QX_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// The queued references in the order they came; each record goes back to the free list.
void add_samples(QX_QT *m) {
  // The lock is taken for each list step and released during the media calls, so
  // QX_QT_APPEND_MEDIA_SAMPLES is not held up by them.
  for (;;) {
    QX_QT_SAMPLEREF *r;
    {
      Locked g(m->lock);
      r = m->queuedRefs;
      if (!r) return;
      MEM_LLD_UNLINK(r, reinterpret_cast<void **>(&m->queuedRefs));
    }
    TimeValue sampleTime = 0;
    // A start of -1 appends at the end of the track. The inserted length is the sample duration
    // times the count: 10 samples of 1001 units take 10010.
    if (AddMediaSampleReferences64(r->media, r->description, 1, &r->reference, &sampleTime) == noErr)
      InsertMediaIntoTrack(r->track, -1, sampleTime, r->durationPerSample * r->sampleCount, kMOVIES_FIXED_ONE);
    Locked g(m->lock);
    MEM_LLD_LINK_BEFORE(r, reinterpret_cast<void **>(&m->freeRefs));
  }
}

void set_locked(const FT_SPEC *file, u8 locked) {
  QX_FS_OBJ_SET_PROPERTY(file, kQX_FS_PROP_LOCKED, nullptr, locked, 0);
}

// Queued references are added before the movie is written, otherwise the file would lack them. The
// lock is put back whether or not saving worked.
s32 run_save(QX_QT *m, QX_QT_TASK *t) {
  auto *p = static_cast<SavePayload *>(payload_of(t));
  if (p->lock) set_locked(&p->file, 0);
  add_samples(m);
  const s32 result = _QX_QT_TASK_DO_SAVE(m, t, &p->file);
  if (p->lock) set_locked(&p->file, 1);
  return result;
}

void run_playback(QX_QT *m, QX_QT_TASK *t) {
  // The main thread detached the movie before queuing this task, so the worker can attach it.
  _QX_QT_TASK_MOVIE_TO_THREAD(m);
  switch (t->kind) {
    case kQX_QT_TASK_MOVIETASKS:
      _QX_QT_SERVICE_MOVIETASKS(m);
      break;
    case kQX_QT_TASK_PLAY: {
      Fixed rate;
      std::memcpy(&rate, payload_of(t), sizeof rate);
      if (rate == kMOVIES_FIXED_ONE)
        StartMovie(m->movie);
      else
        SetMovieRate(m->movie, rate);
      break;
    }
    case kQX_QT_TASK_STOP:
      StopMovie(m->movie);
      break;
    case kQX_QT_TASK_UPDATE:
      UpdateMovie(m->movie);
      break;
    case kQX_QT_TASK_GOTO: {
      TimeRecord tr;
      std::memcpy(&tr, payload_of(t), sizeof tr);
      StopMovie(m->movie);
      SetMovieTimeValue(m->movie, TimeValue(tr.value));
      break;
    }
    case kQX_QT_TASK_PREROLL:
      PrerollMovie(m->movie, 0, 0);
      break;
    default:
      break;
  }
  // Detach first, count down second: once the count is 0 the main thread may attach the movie,
  // which fails while this thread still holds it.
  DetachMovieFromCurrentThread(m->movie);
  m->playbackQueued.fetch_sub(1);
}

// One task on the worker; false after the end task.
bool run_task(QX_QT *m, QX_QT_TASK *t) {
  // Started and new tasks have no work here; they pass through the queue so that their messages
  // reach the client on the main thread in order. Unless a case stores a result, it stays 0 from
  // the cleared allocation.
  switch (t->kind) {
    case kQX_QT_TASK_SAVE:
      t->result = run_save(m, t);
      break;
    case kQX_QT_TASK_READ:
    case kQX_QT_TASK_READ_APPEND:
      t->result = _QX_QT_TASK_DO_READ(m, t);
      break;
    case kQX_QT_TASK_END:
      // task_thread still finishes this task, so the disposal can be delivered.
      return false;
    case kQX_QT_TASK_MOVIETASKS:
    case kQX_QT_TASK_PLAY:
    case kQX_QT_TASK_STOP:
    case kQX_QT_TASK_UPDATE:
    case kQX_QT_TASK_GOTO:
    case kQX_QT_TASK_PREROLL:
      run_playback(m, t);
      break;
    case kQX_QT_TASK_SCAN_TC:
      t->result = _QX_QT_TASK_DO_SCAN_TC(m, t);
      break;
    default:  // started, new: nothing
      break;
  }
  return true;
}

s32 task_thread(QX_ASYNC_TASK *, void *data) {
  auto *m = static_cast<QX_QT *>(data);
  // QuickTime must be entered on each thread that uses it, and left again before the thread ends.
  EnterMoviesOnThread(0);
  // Lets this thread open components not marked as thread-safe, too.
  CSSetComponentsThreadMode(kCSAcceptAllComponentsMode);
  for (bool more = true; more;) {
    QX_ASYNC_SEMA_WAITFOR(m->wake);
    QX_QT_TASK *t = pop_task(m);
    if (!t) continue;
    more = run_task(m, t);
    finish_task(m, t);
  }
  ExitMoviesOnThread();
  return 0;
}

void thread_completed(QX_ASYNC_TASK *, s32, s32, void *user) {
  // _QX_QT_IDLE frees the record after seeing this flag, because until then the thread may still
  // touch it.
  static_cast<QX_QT *>(user)->state |= kQX_QT_STATE_THREAD_DONE;
}

// Takes over a movie that a replacing read made.
void take_read_movie(QX_QT *m) {
  // The worker detached the movie after reading it, so it belongs to no thread yet.
  AttachMovieToCurrentThread(m->newMovie);
  // With the keep flag the old movie is left for its other owner.
  if (m->movie && !(m->state & kQX_QT_STATE_KEEP_MOVIE)) DisposeMovie(m->movie);
  m->movie = m->newMovie;
  m->newMovie = nullptr;
  GetMovieBox(m->movie, &m->naturalBox);
  SetMovieSelection(m->movie, 0, 0);
  if (m->timeScale > 0) SetMovieTimeScale(m->movie, m->timeScale);
  // The duration is read after the scale was changed, as it is counted in the movie's scale.
  SetMovieActiveSegment(m->movie, 0, GetMovieDuration(m->movie));
  SetMovieTimeValue(m->movie, 0);
  // Tracks and length belong to the new movie now; the idle work rebuilds the records and tells
  // the client.
  m->requests |= kQX_QT_REQ_TRACKS | kQX_QT_REQ_DURATION;
}

void take_appended_movie(QX_QT *m, s32 result) {
  if (result == 0 && m->newMovie) {
    AttachMovieToCurrentThread(m->newMovie);
    _QX_QT_APPEND_NEW(m, m->newMovie);
    // Its tracks were just the source for the inserted segments.
    DisposeMovie(m->newMovie);
    m->newMovie = nullptr;
    GetMovieBox(m->movie, &m->naturalBox);
    m->requests |= kQX_QT_REQ_TRACKS | kQX_QT_REQ_UPDATE | kQX_QT_REQ_DURATION;
  }
  // Also reached after a failed read, since check_file disarmed the timeout when it queued this
  // one.
  arm_reload(m);
  trace("Reloading movie Done", result, m);
}

struct DeliveryRow {
  s32 kind;
  s32 message;  // -1: none
  const char *log;
};

// Appending reads and playback tasks have no row, so their completion sends no message from here.
const DeliveryRow kDELIVERY[] = {
    {.kind = kQX_QT_TASK_SAVE, .message = kQX_QT_MSG_STORED, .log = "Saved"},
    {.kind = kQX_QT_TASK_END, .message = kQX_QT_MSG_DISPOSED, .log = "Disposed"},
    {.kind = kQX_QT_TASK_STARTED, .message = kQX_QT_MSG_CREATED, .log = "Created"},
    {.kind = kQX_QT_TASK_READ, .message = kQX_QT_MSG_OPENED, .log = "Opened"},
    {.kind = kQX_QT_TASK_NEW, .message = kQX_QT_MSG_OPENED, .log = nullptr},
    {.kind = kQX_QT_TASK_SCAN_TC, .message = kQX_QT_MSG_SCANNED, .log = "Scanned"},
};

const DeliveryRow *delivery_of(s32 kind) {
  for (const DeliveryRow &r : kDELIVERY)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Runs on the main thread for one finished task. A read movie is taken over before the hook is
// called, so the client finds the new one in the record.
void deliver(QX_QT *m, QX_QT_TASK *t) {
  // A component that refuses to run on the worker gets a second try here, on the main thread.
  if (is_read(t->kind) && t->result == componentNotThreadSafeErr) t->result = _QX_QT_TASK_DO_READ(m, t);
  if (t->kind == kQX_QT_TASK_READ && t->result == 0 && m->newMovie) take_read_movie(m);
  if (t->kind == kQX_QT_TASK_READ_APPEND) take_appended_movie(m, t->result);
  const DeliveryRow *row = delivery_of(t->kind);
  if (row && row->log) trace(row->log, t->result, m);
  if (row && m->hook && !(t->callerFlag & kQX_QT_TASK_SILENT)) {
    // The whole size: a scan list of more than 1170 segments passes 32767 bytes.
    m->hook(m, row->message, 0, t->result, t->resultData, t->resultSize, m->refcon);
    if (row->message == kQX_QT_MSG_CREATED) arm_reload(m);
  }
  MEM_DISPOSE_PTR(&t);
}

void free_list(void *head) { MEM_LLD_DISPOSE(static_cast<void **>(head)); }

// Called after the worker has ended and both task lists are empty, so the lock and semaphores have
// no user left. The record is freed last.
void cleanup(QX_QT *m) {
  _QX_QT_VISUAL_RELEASE(m);  // while the movie it points at is still there
  if (m->movie) {
    // The worker may have been the last to hold the movie, so it is attached here before it is
    // disposed of.
    _QX_QT_TASK_MOVIE_TO_THREAD(m);
    if (!(m->state & kQX_QT_STATE_KEEP_MOVIE)) DisposeMovie(m->movie);
  }
  if (m->newMovie) DisposeMovie(m->newMovie);
  DisposeHandle(m->backgroundImage);
  DisposeHandle(m->backgroundDescription);
  DisposeHandle(m->backgroundDataRef);
  QX_ASYNC_CRITSECT_DISPOSE(&m->lock);
  QX_ASYNC_SEMA_DISPOSE(&m->wake);
  QX_ASYNC_SEMA_DISPOSE(&m->doneSignal);
  MEM_DISPOSE_PTR(&m->currentFrameDraw);
  MEM_DISPOSE_PTR(&m->levels);
  MEM_DISPOSE_PTR(&m->trackInfos);
  free_list(&m->frameDraws);
  free_list(&m->queuedRefs);
  free_list(&m->freeRefs);
  free_list(&m->tasks);
  free_list(&m->done);
  MEM_LLD_UNLINK(m, reinterpret_cast<void **>(&gQX_QT_LIST));
  trace("Movie Cleanup", 0, nullptr);
  MEM_DISPOSE_PTR(&m);
}

// Lock, semaphore and worker; false with everything made here released.
bool start_worker(QX_QT *m) {
  m->wake = QX_ASYNC_SEMA_CREATE(0, kQX_QT_SEMA_MAX);
  m->lock = QX_ASYNC_CRITSECT_CREATE();
  m->doneSignal = QX_ASYNC_SEMA_CREATE(0, kQX_QT_SEMA_MAX);
  m->rate = kMOVIES_FIXED_ONE;
  if (gQX_QT_PREFS[1]) m->state |= kQX_QT_STATE_THREADED;
  if (m->wake && m->lock && m->doneSignal && QX_ASYNC_NEW_THREAD(&m->thread, 0, task_thread, m, thread_completed, m)) {
    // Queued before the new task of QX_QT_CREATE, so the client hears "created" before "opened".
    _QX_QT_TASK_Q(m, 0, kQX_QT_TASK_STARTED, nullptr, 0);
    MEM_LLD_LINK_END(m, reinterpret_cast<void **>(&gQX_QT_LIST));
    return true;
  }
  QX_ASYNC_CRITSECT_DISPOSE(&m->lock);
  QX_ASYNC_SEMA_DISPOSE(&m->wake);
  QX_ASYNC_SEMA_DISPOSE(&m->doneSignal);
  return false;
}

}  // namespace

// ---- module ------------------------------------------------------------------------------

void _QX_QT_TRACE(const char *text, s32 code, const QX_QT *m) {
  if (!gQX_QT_PREFS[0]) return;
  QX_CORE_MESSAGE(QXP(text), code, m ? m->file.name : QXP(""), QXP("QXQT"), 0, kQX_MSG_KIND_WARNING);
}

void _QX_QT_INIT() {
  const u32 options = QX_CORE_GET_BEHAVIOR()->messageOptions;
  gQX_QT_PREFS[0] = (options & kQX_BEHA_MOVIE_TRACE) ? 1 : 0;
  gQX_QT_PREFS[1] = (options & kQX_BEHA_MOVIE_RATE_THREAD) ? 1 : 0;
  QTInstallNextTaskNeededSoonerCallback(timer_callback, 1000, 0, nullptr);
  // Each creation comes through here; the stored id keeps the idle hook from being registered
  // twice.
  if (gQX_QT_IDLE == 0) gQX_QT_IDLE = QX_CORE_HOOK_REGISTER_EXTENDED(_QX_QT_IDLE, nullptr, 3, QXP("QXQT"), 0);
}

// Answers a record with an empty movie at once; the created and opened messages follow from the
// idle hook. The file is not read here. On failure everything made so far is released and the
// answer is null.
QX_QT *QX_QT_CREATE(u32 flags, const FT_SPEC *file, QX_QT_HOOK hook, void *refcon) {
  _QX_QT_INIT();
  auto *m = mem_new_cleared<QX_QT>();
  if (!m) return nullptr;
  if (file) m->file = *file;
  m->movie = NewMovie(0);
  m->hook = hook;
  m->refcon = refcon;
  // Sets scale and frame length before the worker starts, as the time conversions divide by the
  // frame length.
  QX_QT_SET_PROPERTY(m, kQX_QT_PROP_TIMEMODE, nullptr, u64(u32(SMPTE_GET_FORMAT())));
  if (flags & kQX_QT_CREATE_THREADED) m->state |= kQX_QT_STATE_THREADED;
  if (!m->movie || !start_worker(m)) {
    if (m->movie && !(m->state & kQX_QT_STATE_KEEP_MOVIE)) DisposeMovie(m->movie);
    MEM_DISPOSE_PTR(&m);
    return nullptr;
  }
  _QX_QT_TASK_Q(m, 0, kQX_QT_TASK_NEW, nullptr, 0);
  return m;
}

// Only starts the disposal: the record lives until the worker has ended and the idle hook runs
// cleanup. A second call for the same record answers false.
bool QX_QT_DISPOSE(QX_QT **movie, u8 keep) {
  if (!movie || !*movie) return false;
  QX_QT *m = *movie;
  if (m->requests & kQX_QT_REQ_DISPOSING) return false;
  m->requests |= kQX_QT_REQ_DISPOSING;
  m->state &= ~kQX_QT_STATE_ACTIVE;
  if (m->movie) {
    StopMovie(m->movie);
    SetMovieActive(m->movie, false);
  }
  // With keep, the client gets the disposed message and its pointer is left alone; without it the
  // task is silent and the pointer is cleared.
  if (!_QX_QT_TASK_Q(m, keep ? 0 : kQX_QT_TASK_SILENT, kQX_QT_TASK_END, nullptr, 0)) return false;
  if (!keep) *movie = nullptr;
  return true;
}

// The file spec is copied into the task, so the caller's copy may go after the call. Without one
// the movie's own file is written. The result comes later with the stored message.
bool QX_QT_STORE(QX_QT *movie, u32 flags, const FT_SPEC *file) {
  if (!movie) return false;
  SavePayload p{};
  p.file = file ? *file : movie->file;
  p.lock = (flags & kQX_QT_STORE_LOCK) ? 1 : 0;
  return _QX_QT_TASK_Q(movie, 0, kQX_QT_TASK_SAVE, &p, sizeof p);
}

// Queues the reference; it enters the track when the next save task runs add_samples. Media, track
// and description are stored as given, not copied, so they must stay valid until then.
bool QX_QT_APPEND_MEDIA_SAMPLES(QX_QT *movie, s32, const SampleReference64Record *reference, Media media,
                                Track track, SampleDescriptionHandle description, s32 durationPerSample,
                                s32 sampleCount) {
  if (!movie || !reference) return false;
  QX_QT_SAMPLEREF *r;
  {
    Locked g(movie->lock);
    // Used records are taken again first, which spares an allocation for most calls of a long
    // recording.
    r = movie->freeRefs;
    if (r) MEM_LLD_UNLINK(r, reinterpret_cast<void **>(&movie->freeRefs));
  }
  if (!r) r = mem_new_cleared<QX_QT_SAMPLEREF>();
  if (!r) return false;
  r->reference = *reference;
  r->media = media;
  r->track = track;
  r->description = description;
  r->durationPerSample = durationPerSample;
  r->sampleCount = sampleCount;
  Locked g(movie->lock);
  MEM_LLD_LINK_END(r, reinterpret_cast<void **>(&movie->queuedRefs));
  return true;
}

// ---- tasks -------------------------------------------------------------------------------

bool _QX_QT_TASK_Q(QX_QT *movie, s32 callerFlag, s32 kind, const void *payload, u32 payloadSize) {
  // A read takes the state flags it needs from the main thread's copy of this moment.
  const u32 state = movie->state;
  if (is_read(kind) && !payload) {
    payload = &state;
    payloadSize = sizeof state;
  }
  // Header and payload share one cleared block. The payload is copied, so callers may pass the
  // address of a local variable.
  auto *t = static_cast<QX_QT_TASK *>(
      MEM_NEW_PTR(u32(sizeof(QX_QT_TASK)) + payloadSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!t) return false;
  t->kind = kind;
  t->callerFlag = callerFlag;
  if (payload && payloadSize) std::memcpy(payload_of(t), payload, payloadSize);
  push_task(movie, t);
  return true;
}

bool _QX_QT_TASK_IS_ACTIVE(QX_QT *movie) {
  Locked g(movie->lock);
  return movie->activeCount != 0;
}

bool _QX_QT_QXSPEC2DATAREF(const FT_SPEC *file, u32 *type, Handle *reference, void *) {
  return QT_QXSPEC2DATAREF(file, type, reference);
}

s32 _QX_QT_TASK_DO_SAVE(QX_QT *movie, QX_QT_TASK *, const FT_SPEC *file) {
  u32 type = 0;
  Handle ref = nullptr;
  // No data reference, no movie written: a failure, never 0.
  if (!_QX_QT_QXSPEC2DATAREF(file, &type, &ref, nullptr)) return -1;
  DataHandler storage = nullptr;
  OSErr err = CreateMovieStorage(ref, type, FOURCC("TVOD"), -1,
                                 createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &storage, nullptr);
  // Second attempt without deleting the current file, for when the first one fails.
  if (err != noErr) err = CreateMovieStorage(ref, type, FOURCC("TVOD"), -1, createMovieFileDontCreateResFile, &storage, nullptr);
  DisposeHandle(ref);
  if (err != noErr) {
    QX_CORE_ERROR(QXP("[QXQT] CreateMovieStorage Error"), err, QXP("_QX_QT_TASK_DO_SAVE"));
    return -1;
  }
  err = AddMovieToStorage(movie->movie, storage);
  // The storage is closed even after a failed write, and an error in closing counts as a failed
  // save too.
  const OSErr closed = CloseComponent(storage);
  if (err == noErr) err = closed;
  if (err != noErr) {
    QX_CORE_ERROR(QXP("[QXQT] AddMovieToStorage Error"), err, QXP("_QX_QT_TASK_DO_SAVE"));
    return -1;
  }
  return 0;
}

s32 _QX_QT_TASK_DO_READ(QX_QT *movie, QX_QT_TASK *task) {
  CSSetComponentsThreadMode(kCSAcceptAllComponentsMode);
  u32 state = movie->state;  // a retry on the main thread
  // A read task carries the state as it was when queued, so changes made on the main thread
  // meanwhile do not affect it.
  if (task && is_read(task->kind)) std::memcpy(&state, payload_of(task), sizeof state);
  u32 type = 0;
  Handle ref = nullptr;
  u64 size = 0;
  const bool have_ref = _QX_QT_QXSPEC2DATAREF(&movie->file, &type, &ref, nullptr);
  // A missing or still empty file ends here, before a movie is opened.
  if (!have_ref || !QX_FS_OBJ_GET_PROPERTY(&movie->file, kQX_FS_PROP_TOTAL_SIZE, &size) || size == 0) {
    DisposeHandle(ref);
    return -1;
  }
  // Neither variant shows a dialog for media that cannot be found; without the resolve flag the
  // references are not looked up at all.
  const s16 flags = (state & kQX_QT_STATE_RESOLVE) ? newMovieDontAskUnresolvedDataRefs
                                                          : newMovieDontAskUnresolvedDataRefs | newMovieDontResolveDataRefs;
  Movie read = nullptr;
  const s32 result = NewMovieFromDataRef(&read, flags, nullptr, ref, type);
  DisposeHandle(ref);
  if (read) {
    if (state & kQX_QT_STATE_PROXY) _QX_QT_SWAP_PROXY_TRACKS(read, 1);
    // Let go of here so that the main thread can attach it in take_read_movie or
    // take_appended_movie.
    DetachMovieFromCurrentThread(read);
    movie->newMovie = read;
  }
  return result;
}

// A movie attached to the calling thread stays attached (asking the platform to detach it
// first, as the binding was once described, left it attached to no thread). One attached to
// another thread cannot be taken: the worker lets go of it after every playback task, and the
// main thread before it queues one.
bool _QX_QT_TASK_MOVIE_TO_THREAD(QX_QT *movie) {
  if (!movie->movie) return false;
  Boolean here = false, any = false;
  GetMovieThreadAttachState(movie->movie, &here, &any);
  if (here) return true;
  const OSErr err = AttachMovieToCurrentThread(movie->movie);
  if (err != noErr) trace("AttachMovieToCurrentThread", err, movie);
  return err == noErr;
}

void _QX_QT_SERVICE_MOVIETASKS(QX_QT *movie) { MoviesTask(movie->movie, 0); }

// ---- main thread -------------------------------------------------------------------------

void _QX_QT_IDLE(void *) {
  for (QX_QT *m = gQX_QT_LIST, *next; m; m = next) {
    // Read in advance, because cleanup frees the record.
    next = reinterpret_cast<QX_QT *>(m->link.next);
    QX_QT_TASK *t;
    bool pending;
    {
      Locked g(m->lock);
      t = m->done;
      if (t) MEM_LLD_UNLINK(t, reinterpret_cast<void **>(&m->done));
      // Sampled under the same lock as the unlinking. A movie is cleaned up in a pass that found
      // no task, so every finished one has been delivered before.
      pending = m->done || m->tasks;
    }
    if (t) deliver(m, t);
    if ((m->state & kQX_QT_STATE_THREAD_DONE) && !pending && !t)
      cleanup(m);
    else
      _QX_QT_IDLE_ONE(m);
  }
}

void _QX_QT_APPEND_NEW(QX_QT *movie, Movie newMovie) {
  // Brings both movies to one scale, so that the track durations below can be compared and
  // subtracted.
  SetMovieTimeScale(newMovie, GetMovieTimeScale(movie->movie));
  bool inserted = false;
  for (s32 p = 1; p <= GetMovieTrackCount(movie->movie); ++p) {
    Track cur = GetMovieIndTrack(movie->movie, p);
    const u32 id = _QX_QT_MOVIE_TRACK_2_TRACKID(movie->movie, cur, 0);
    Track fresh = nullptr;
    if (!id || !_QX_QT_MOVIE_TRACKID_2_INDEX(newMovie, id, &fresh, nullptr) || !fresh) continue;
    // Tracks are matched by id and just the added tail is copied: with 3000 units here and 4500 in
    // the new movie, 1500 are inserted from 3000 at 3000. A track that did not grow is left alone.
    const TimeValue have = GetTrackDuration(cur), now = GetTrackDuration(fresh);
    if (now <= have) continue;
    if (InsertTrackSegment(fresh, cur, have, now - have, have) == noErr) inserted = true;
  }
  // Sent without a value, so the hook must accept a null pointer here; the idle work sends the
  // length itself later.
  if (inserted && movie->hook) movie->hook(movie, kQX_QT_MSG_DURATION, 0, 0, nullptr, 0, movie->refcon);
}

bool _QX_QT_WAIT_FOR_DONE(QX_QT *movie, s32 ms) {
  // Returns after one finished task of whatever kind, playback tasks included. Its message still
  // has to be delivered by the idle hook.
  return movie && QX_ASYNC_SEMA_WAITFOR(movie->doneSignal, kQX_ASYNC_LOCK_TIMEOUT, ms);
}

u32 _QX_QT_COUNT() { return MEM_LLD_COUNT(gQX_QT_LIST); }
