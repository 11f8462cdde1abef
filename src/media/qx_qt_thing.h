// The threaded movie: one platform movie with a worker thread of its own. Slow movie work
// (saving after the queued sample references are added, reading the movie's file, the
// playback calls in threaded playback) runs on the worker; the client hears every result on
// the main thread, through its QX_QT_HOOK called from the idle hook "QXQT".
//
// Model:
// - Tasks are queued to the worker (task queue) and come back finished (done list); the idle
//   hook hands at most one finished task per movie and pass to the client, in the order the
//   worker finished them. The worker sleeps on the movie's wake semaphore (one signal per
//   task) and wakes the main loop (QX_ASYNC_THREAD_TASK_WAKE_MAIN) when a task is done.
// - Sample references (QX_QT_APPEND_MEDIA_SAMPLES, any thread) are not tasks: they wait in a
//   list and are added to the movie by the next save, in the order they came.
// - Creation queues a started task and a new task: the client hears kQX_QT_MSG_CREATED, then
//   kQX_QT_MSG_OPENED. QX_QT_DISPOSE queues the end task; tasks queued before it still run and
//   are delivered, then kQX_QT_MSG_DISPOSED (unless disposed with keep 0), and the record is
//   freed on the first idle pass that finds the thread ended and nothing pending.
// - A save answers 0 only when the movie was written: a data reference that cannot be made,
//   a storage that cannot be created, written or closed all answer -1 and are logged.
//
// Threads: every call on the main thread except QX_QT_APPEND_MEDIA_SAMPLES (any thread). The
// record's lock (a critical section) guards the task queue, the done list, the active count
// and the two reference lists; it is held only around list operations, and no platform call,
// allocation or hook call is made under it. The movie itself is used by the worker only while
// it holds a task; the main thread's idle work leaves it alone meanwhile.
//
// Errors: calls answer false or null; texts go to the message centre. Trace lines (module
// "QXQT") are written when bit 0x20 of the behaviour settings' message options is set.
#pragma once

#include <atomic>

#include "movies.h"
#include "wm.h"
#include "qx_async.h"
#include "qx_date.h"
#include "qx_files.h"
#include "qx_mem.h"
#include "qx_types.h"

struct QX_QT;
struct QX_GDI;

// (movie, message, value, result, pointer, size, refcon) -> s32; only the answer to
// kQX_QT_MSG_DRAW_ELEMENT is read.
using QX_QT_HOOK = s32 (*)(QX_QT *movie, s32 message, s32 value, s32 result, void *pointer, s32 size, void *refcon);

// Hook messages.
enum : s32 {
  kQX_QT_MSG_CREATED = 0,       // the thread runs and the movie exists; result: task result
  kQX_QT_MSG_OPENED = 1,        // after creation, or after a replacing read
  kQX_QT_MSG_DISPOSED = 2,      // the end task came back
  kQX_QT_MSG_STORED = 3,        // result 0: saved
  kQX_QT_MSG_DURATION = 5,      // value kQX_QT_VAL_DURATION, pointer SMPTE_TIME; value 0 after an appending read
  kQX_QT_MSG_POSITION = 6,      // value kQX_QT_VAL_MOVIE_TC or kQX_QT_VAL_TRACK_TC
  kQX_QT_MSG_PLAYING = 7,       // pointer to a u8
  kQX_QT_MSG_TRACKS = 8,        // the track info cache was rebuilt
  kQX_QT_MSG_DRAW_ELEMENT = 10, // pointer: the element
  kQX_QT_MSG_SCANNED = 11,      // pointer: segment list; size: its bytes
  kQX_QT_MSG_FRAME_DRAWN = 13,  // to a frame-draw callback: value = status (0, or -1 timed out)
};

// Values of position and duration messages.
enum : s32 {
  kQX_QT_VAL_MOVIE_TC = 9,
  kQX_QT_VAL_TRACK_TC = 10,
  kQX_QT_VAL_DURATION = 11,
};

// State flags.
enum : u32 {
  kQX_QT_STATE_ACTIVE = 0x1,
  kQX_QT_STATE_VISUAL = 0x2,
  kQX_QT_STATE_THREAD_DONE = 0x8,
  kQX_QT_STATE_KEEP_MOVIE = 0x10,
  kQX_QT_STATE_PROXY = 0x20,
  kQX_QT_STATE_WATCH_FILE = 0x40,
  kQX_QT_STATE_RESOLVE = 0x80,
  kQX_QT_STATE_PLAYING = 0x100,
  kQX_QT_STATE_LOOP = 0x200,
  kQX_QT_STATE_THREADED = 0x400,
  kQX_QT_STATE_HAS_TIMECODE = 0x1000,
  kQX_QT_STATE_ALPHA_VIDEO = 0x2000,
};

// Request flags, worked off by the per-movie idle work.
enum : u32 {
  kQX_QT_REQ_TRACKS = 0x1,
  kQX_QT_REQ_VISUAL = 0x2,
  kQX_QT_REQ_BOX = 0x4,
  kQX_QT_REQ_ACTIVATE = 0x8,
  kQX_QT_REQ_DEACTIVATE = 0x10,
  kQX_QT_REQ_GOTO = 0x20,
  kQX_QT_REQ_UPDATE = 0x40,
  kQX_QT_REQ_DISPOSING = 0x80,
  kQX_QT_REQ_PLAY = 0x100,
  kQX_QT_REQ_STOP = 0x200,
  kQX_QT_REQ_SERVICE = 0x400,
  kQX_QT_REQ_PREROLL = 0x800,
  kQX_QT_REQ_DURATION = 0x1000,
};

// Task kinds.
enum : s32 {
  kQX_QT_TASK_SAVE = 1,
  kQX_QT_TASK_END = 2,
  kQX_QT_TASK_STARTED = 3,
  kQX_QT_TASK_READ = 4,
  kQX_QT_TASK_READ_APPEND = 5,
  kQX_QT_TASK_NEW = 6,
  kQX_QT_TASK_MOVIETASKS = 7,
  kQX_QT_TASK_PLAY = 8,
  kQX_QT_TASK_STOP = 9,
  kQX_QT_TASK_UPDATE = 10,
  kQX_QT_TASK_GOTO = 11,
  kQX_QT_TASK_PREROLL = 12,
  kQX_QT_TASK_SCAN_TC = 13,
};

// Caller flag of a task: deliver no message for it.
constexpr s32 kQX_QT_TASK_SILENT = 1;
// Creation flag: playback requests run on the worker.
constexpr u32 kQX_QT_CREATE_THREADED = 0x10;
// Store flag: unlock the file before saving, lock it again after.
constexpr u32 kQX_QT_STORE_LOCK = 0x1;

// Properties (QX_QT_GET_PROPERTY, QX_QT_SET_PROPERTY).
enum : u32 {
  kQX_QT_PROP_HAS_TC = 1,        // get: u8
  kQX_QT_PROP_ACTIVE = 2,        // set: value
  kQX_QT_PROP_LOOP = 3,          // set: value
  kQX_QT_PROP_PROXY = 4,         // set: value
  kQX_QT_PROP_VISUAL = 5,        // set: QX_QT_VISUAL, or null for the one in force
  kQX_QT_PROP_MOVIE = 6,         // get: the platform movie
  kQX_QT_PROP_TIMEMODE = 7,      // set: value = timecode format; get: s32
  kQX_QT_PROP_TIME = 10,         // get: SMPTE_TIME
  kQX_QT_PROP_DURATION = 11,     // get: SMPTE_TIME
  kQX_QT_PROP_NATURAL_BOX = 12,  // get: Rect
  kQX_QT_PROP_BOX = 13,          // set: Rect
  kQX_QT_PROP_CHANNELS = 14,     // set: value, two 16-bit masks; get: u64
  kQX_QT_PROP_RATE = 15,         // get: s32 16.16
  kQX_QT_PROP_VOLUME = 16,       // set: value 0-200 percent
  kQX_QT_PROP_LEVELS = 17,       // get: QX_QT_LEVELS of the mix
  kQX_QT_PROP_LEVELS_ALL = 18,   // get: QX_QT_LEVELS of the mix and every sound track's channels
};

// Operations of QX_QT_DO.
enum : s32 {
  kQX_QT_DO_PLAY = 1,        // pointer to a real speed, or null for 1.0
  kQX_QT_DO_STOP = 2,
  kQX_QT_DO_GOTO_START = 3,
  kQX_QT_DO_GOTO_END = 4,
  kQX_QT_DO_UPDATE = 5,
  kQX_QT_DO_PREROLL = 6,
  kQX_QT_DO_GOTO = 8,        // pointer to SMPTE_TIME
  kQX_QT_DO_SHUTTLE = 9,     // as play
  kQX_QT_DO_SCAN_TC = 10,    // pointer to a u32, bit 0: scan
};

// Visual context kinds and backgrounds.
enum : s32 {
  kQX_QT_VISUAL_OFFSCREEN = 1,
  kQX_QT_VISUAL_INVISIBLE = 2,
  kQX_QT_VISUAL_ELEMENT = 3,
  kQX_QT_VISUAL_WINDOWREF = 4,
  kQX_QT_VISUAL_FULLSCREEN = 5,
};
enum : s32 {
  kQX_QT_BG_NONE = 0,
  kQX_QT_BG_BLACK = 1,
  kQX_QT_BG_WHITE = 2,
  kQX_QT_BG_CHESS = 3,
  kQX_QT_BG_BARS = 4,
  kQX_QT_BG_PICTURE = 5,
};
// The layer of background tracks (left out of the track cache).
constexpr s16 kQX_QT_BG_LAYER = 31660;

// Audio levels in dB (meter kind 4), entry i of ids belonging to entry i of levels.
constexpr u16 kQX_QT_LEVELS_MAX = 18;
struct QX_QT_LEVELS {
  u32 meterKind;
  u16 count;
  u16 ids[kQX_QT_LEVELS_MAX];
  float levels[kQX_QT_LEVELS_MAX];
};

// One segment of continuous timecode found by the scan (28 bytes).
struct QX_QT_TCSEGMENT {
  u32 kind;             // always 1
  SMPTE_TIME position;  // movie position of its first frame
  u8 timecode[4];       // hours, minutes, seconds, frames of the timecode track there
  QXD_DURATION length;  // in frames
};
static_assert(sizeof(QX_QT_TCSEGMENT) == 28);

struct QX_QT_TASK {
  MEM_LLD link;
  s32 kind;
  s32 callerFlag;
  s32 result;
  void *resultData;
  s32 resultSize;
  // the payload follows
};

struct QX_QT_SAMPLEREF {
  MEM_LLD link;
  SampleReference64Record reference;
  Media media;
  Track track;
  SampleDescriptionHandle description;
  s32 durationPerSample;
  s32 sampleCount;
};

struct QX_WINDOW;
struct QX_QT_VISUAL {
  s32 kind;
  u16 screen;  // full screen: 0-9
  QX_WINDOW *window;
  s16 element;  // 0: the window's whole content
  s32 backgroundKind;
  std::uintptr_t backgroundParameter;  // kQX_QT_BG_PICTURE: the picture (a PicHandle)
  WindowRef windowRef;
};

// A frame-draw request: the wanted frame copied from the offscreen into dst at dstRect.
using QX_QT_FRAMEDRAW_PROC = void (*)(QX_QT *movie, s32 message, s32 status, void *user);
struct QX_QT_FRAMEDRAW {
  MEM_LLD link;
  QX_QT_FRAMEDRAW_PROC proc;
  void *user;
  QX_GDI *dst;
  Rect dstRect;
  SMPTE_TIME frame;
};

struct QX_QT_TRACKINFO;

struct QX_QT {
  MEM_LLD link;
  FT_SPEC file;
  u32 state;
  u32 requests;
  QX_QT_HOOK hook;
  void *refcon;
  s32 timeMode;
  s32 timeScale;
  s32 frameDuration;
  SMPTE_TIME position;
  QX_QT_VISUAL visual;
  QX_QT_TRACKINFO *trackInfos;
  u16 trackInfoCount;
  QX_QT_VISUAL pendingVisual;
  SMPTE_TIME gotoTarget;
  Rect pendingBox;
  Fixed rate;
  Movie movie;
  Movie newMovie;
  u32 serviceTimeout;
  QX_ASYNC_TASK *thread;
  QX_MUTEX wake;
  QX_MUTEX lock;
  u16 activeCount;
  QX_QT_TASK *tasks;
  QX_QT_TASK *done;
  s32 reloadInterval;
  u32 reloadTimeout;
  QXT_TIME fileDate;
  QX_QT_SAMPLEREF *queuedRefs;
  QX_QT_SAMPLEREF *freeRefs;
  QX_GDI *offscreen;
  Rect naturalBox;
  Track backgroundTrack;
  Handle backgroundImage;
  Handle backgroundDataRef;
  Handle backgroundDescription;
  s32 backgroundImageSize;
  QX_QT_FRAMEDRAW *frameDraws;
  QX_QT_FRAMEDRAW *currentFrameDraw;
  u32 frameDrawTimeout;
  TimeRecord lastMovieTime;
  u8 playing;
  u32 timecodeTrackTime;
  u8 playingReported;
  u64 channelMasks;
  void *levels;
  // housekeeping of this implementation
  QX_MUTEX doneSignal;  // signalled once per finished task, for callers that must wait
  // Playback tasks queued and not yet let go of by the worker: the main thread leaves the
  // movie alone (attached to no thread) until it is 0.
  std::atomic<u32> playbackQueued;
};

extern QX_QT *gQX_QT_LIST;
extern s32 gQX_QT_IDLE;
extern u8 gQX_QT_PREFS[2];  // 0: log flag; 1: threaded by default

QX_QT *QX_QT_CREATE(u32 flags, const FT_SPEC *file, QX_QT_HOOK hook, void *refcon);
// keep 0: *movie is cleared now and kQX_QT_MSG_DISPOSED is not delivered; keep 1: *movie
// stays valid until that message. False for a null movie and for a second dispose.
bool QX_QT_DISPOSE(QX_QT **movie, u8 keep);
// Queues a save to file, or to the movie's own file when null.
bool QX_QT_STORE(QX_QT *movie, u32 flags, const FT_SPEC *file);
// Any thread. The reference is added by the next save.
bool QX_QT_APPEND_MEDIA_SAMPLES(QX_QT *movie, s32 reserved, const SampleReference64Record *reference, Media media,
                                Track track, SampleDescriptionHandle description, s32 durationPerSample,
                                s32 sampleCount);
// Properties and requests (qx_qt_play.cpp); main thread. The requests are worked off by the
// per-movie idle work; in threaded playback its platform calls run on the worker.
bool QX_QT_GET_PROPERTY(QX_QT *movie, u32 property, void *out);
bool QX_QT_SET_PROPERTY(QX_QT *movie, u32 property, void *pointer, u64 value);
bool QX_QT_DO(QX_QT *movie, s32 op, void *parameter);
// Frame count (or the time's, when given) at the record's time scale as movie time.
s64 _QX_QT_TC2TIMEVALUE(QX_QT *movie, s32 frames, const SMPTE_TIME *time);
// The worker's timecode scan (task payload: u32, bit 0 enables it).
s32 _QX_QT_TASK_DO_SCAN_TC(QX_QT *movie, QX_QT_TASK *task);

// Visual contexts and drawing (qx_qt_visual.cpp), main thread.
bool QX_QT_GDI_NEW(QX_GDI *context, u32 width, u32 height, u16 format, s16 colourTableID, u32 flags);
void QX_QT_GDI_DISPOSE(QX_GDI *context);
bool _QX_QT_SET_VISUAL_CONTEXT(QX_QT *movie, const QX_QT_VISUAL *context);
s32 _QX_QT_VISUAL_CONTEXT_ELEM_HOOK(struct QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *data);
void _QX_QT_SERVICE_FRAME_DRAW_TASKS(QX_QT *movie);
// A still of the background kind (a picture: parameter is its PicHandle, drawn now and not
// kept), width x height, compressed losslessly: its image description, data and size. The
// caller owns both handles.
bool _QX_QT_CREATE_BG_MEDIA(s32 kind, std::uintptr_t parameter, s32 width, s32 height, Handle *description,
                            Handle *data, s32 *size);
// The still as the movie's background track (the back-most layer) lasting duration (0: the
// movie's). copy 0: the track refers to data in place, which the movie keeps (as its
// background image) for as long as the track exists; copy 1: the data are copied.
bool _QX_QT_ADD_BG_MEDIA(QX_QT *movie, s32 duration, s32 width, s32 height, Handle description, Handle data, s32 size,
                         u8 copy);
// Tears the visual context down (the movie's clean-up).
void _QX_QT_VISUAL_RELEASE(QX_QT *movie);

// ---- internal ------------------------------------------------------------------------------

void _QX_QT_INIT();
// A trace line (module "QXQT"), written only with the log flag of the behaviour settings.
void _QX_QT_TRACE(const char *text, s32 code, const QX_QT *movie);
bool _QX_QT_TASK_Q(QX_QT *movie, s32 callerFlag, s32 kind, const void *payload, u32 payloadSize);
bool _QX_QT_TASK_IS_ACTIVE(QX_QT *movie);
// Makes a data reference of the file (its folder must exist). The caller disposes of it.
bool _QX_QT_QXSPEC2DATAREF(const FT_SPEC *file, u32 *type, Handle *reference, void *unused);
s32 _QX_QT_TASK_DO_SAVE(QX_QT *movie, QX_QT_TASK *task, const FT_SPEC *file);
s32 _QX_QT_TASK_DO_READ(QX_QT *movie, QX_QT_TASK *task);
bool _QX_QT_TASK_MOVIE_TO_THREAD(QX_QT *movie);
void _QX_QT_SERVICE_MOVIETASKS(QX_QT *movie);
void _QX_QT_IDLE(void *userData);
void _QX_QT_IDLE_ONE(QX_QT *movie);
void _QX_QT_APPEND_NEW(QX_QT *movie, Movie newMovie);
// Sleeps until the worker finishes a task or ms milliseconds have passed; true when one
// finished. For a caller that must wait on the main thread (the idle hook still delivers).
bool _QX_QT_WAIT_FOR_DONE(QX_QT *movie, s32 ms);
// Tests: the number of records in the list.
u32 _QX_QT_COUNT();
