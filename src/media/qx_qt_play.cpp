// Requests and properties of the threaded movie, the per-movie idle work that carries them out
// on the main thread (or queues their platform calls to the worker in threaded playback) and
// reports position, timecode and playing state, and the worker's timecode break scan.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qt_movie.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_qt_thing.h"
#include "qx_qt_track.h"
#include "qx_str.h"
#include "qx_timer.h"

namespace {

// Shortest gap between two idle services of the movie, passed as the first argument of
// TIMEOUT_MARK; seconds go in the second.
constexpr u32 kSERVICE_TICKS = 15;
constexpr s32 kRELOAD_SECONDS = 10;


// The pointer often refers to a local variable of the caller, so the hook must copy what it wants
// to keep before it returns.
void tell(QX_QT *m, s32 message, s32 value, void *pointer) {
  if (m->hook) m->hook(m, message, value, 0, pointer, 0, m->refcon);
}

bool active(const QX_QT *m) { return (m->state & kQX_QT_STATE_ACTIVE) != 0; }
// Only records bits; _QX_QT_IDLE_ONE carries them out later. An inactive movie gets an activation
// request too, because work_requests goes no further until the movie is active.
void want(QX_QT *m, u32 requests) {
  m->requests |= requests;
  if (!active(m)) m->requests |= kQX_QT_REQ_ACTIVATE;
}

// Movie time (in the movie's scale) as timecode of the record's time mode.
SMPTE_TIME as_timecode(const QX_QT *m, s64 value, TimeScale scale) {
  // The time is converted to the record's scale and divided by the length of a frame, dropping a
  // partial frame. With 2500 units a second and 100 a frame, value 1200 in scale 600 is 2 seconds,
  // so 5000 units and frame 50. frameDuration must not be 0.
  TimeRecord tr{.value = value, .scale = scale, .base = nullptr};
  ConvertTimeScale(&tr, m->timeScale);
  return SMPTE_FRAMES2TIME(u32(u64(tr.value)) / u32(m->frameDuration));
}

SMPTE_TIME duration_tc(const QX_QT *m) {
  return as_timecode(m, MOVIES_GET_MOVIE_DURATION64(m->movie), GetMovieTimeScale(m->movie));
}

// The speed arrives as a float behind an untyped pointer, null meaning normal speed. The curve is
// quadratic and keeps the sign: -30 gives -(900 / 1500) = -0.6, which is -39322 in 16.16 fixed
// point when no further factor applies.
Fixed rate_of(const void *speed) {
  if (!speed) return kMOVIES_FIXED_ONE;
  float s = 0;
  std::memcpy(&s, speed, sizeof s);
  double rate = (s < 0 ? -1.0 : 1.0) * double(s) * s / 1500.0;
  const float threshold = QX_CORE_GET_BEHAVIOR()->tcBreakThreshold;
  // A factor of 0 is skipped, since multiplying by it would turn every speed into a standstill.
  if (threshold != 0) rate *= threshold;
  return Fixed(std::lround(rate * 65536.0));
}

bool play(QX_QT *m, const void *speed) {
  float s = 1;
  if (speed) std::memcpy(&s, speed, sizeof s);
  // Speed 0 becomes a stop request, which unlike play does not ask for activation.
  if (speed && s == 0) {
    m->requests |= kQX_QT_REQ_STOP;
    return true;
  }
  m->rate = rate_of(speed);
  want(m, kQX_QT_REQ_PLAY);
  return true;
}

// The update is requested with the jump so that the picture at the new position is drawn; work_one
// takes the jump first. A second call before the next idle replaces the target.
void go_to(QX_QT *m, SMPTE_TIME target, u32 extra) {
  m->gotoTarget = target;
  want(m, kQX_QT_REQ_GOTO | kQX_QT_REQ_UPDATE | extra);
}

// The last frame when the target lies at or beyond the end (0 for an empty movie).
SMPTE_TIME clamp_to_end(const QX_QT *m, SMPTE_TIME t) {
  // The duration counts frames while positions start at 0, so in a movie of 100 frames a target of
  // 100 or 250 becomes 99.
  SMPTE_TIME end = duration_tc(m);
  if (SMPTE_TIME2FRAMES(t) < SMPTE_TIME2FRAMES(end)) return t;
  if (SMPTE_TIME2FRAMES(end) > 0) SMPTE_TIMEADD(&end, -1);
  return end;
}

// In threaded playback the movie goes to the worker with the task; it is let go of here first.
void queue_playback(QX_QT *m, s32 kind, const void *payload, u32 size) {
  // Counted before the task is queued: from here until the worker has counted it down again,
  // _QX_QT_IDLE_ONE leaves the movie alone.
  m->playbackQueued.fetch_add(1);
  DetachMovieFromCurrentThread(m->movie);
  if (!_QX_QT_TASK_Q(m, kQX_QT_TASK_SILENT, kind, payload, size)) {
    // The task was not queued, so the worker will not count down or detach; both steps are undone
    // here to give the movie back to this thread.
    m->playbackQueued.fetch_sub(1);
    AttachMovieToCurrentThread(m->movie);
  }
}

bool threaded(const QX_QT *m) { return (m->state & kQX_QT_STATE_THREADED) != 0; }

void service(QX_QT *m) {
  if (threaded(m))
    queue_playback(m, kQX_QT_TASK_MOVIETASKS, nullptr, 0);
  else
    MoviesTask(m->movie, 0);
}

void check_file(QX_QT *m) {
  // A reloadTimeout of 0 means that no check is armed, not that one is due.
  if (!(m->state & kQX_QT_STATE_WATCH_FILE) || m->reloadTimeout == 0 || !TIMEOUT_IS_EXPIRED(s32(m->reloadTimeout)))
    return;
  QXT_TIME date{};
  const bool read = QX_FS_OBJ_GET_PROPERTY(&m->file, kQX_FS_PROP_MODIFIED, &date);
  // An unreadable date is treated like an unchanged one: look again after the interval.
  if (!read || std::memcmp(&date, &m->fileDate, sizeof date) == 0) {
    m->reloadTimeout = u32(TIMEOUT_MARK(0, m->reloadInterval ? m->reloadInterval : kRELOAD_SECONDS));
    return;
  }
  // The first date read is just the baseline to compare with. The timeout stays expired, so the
  // next idle compares again and arms the interval.
  if (m->fileDate.day == 0) {
    m->fileDate = date;
    return;
  }
  QX_CORE_MESSAGE(QXP("Reloading movie"), 0, m->file.name, QXP("QXQT"), 0, kQX_MSG_KIND_WARNING);
  m->fileDate = date;
  // Disarms the check while the read is under way, so one change does not queue several reads.
  // take_appended_movie arms it again, also after a failed read.
  m->reloadTimeout = 0;
  _QX_QT_TASK_Q(m, 0, kQX_QT_TASK_READ_APPEND, nullptr, 0);
}

// Called when no request is waiting. Position, track timecode and playing state are compared with
// the last values told, so an unchanged movie sends no messages.
void report(QX_QT *m) {
  TimeRecord now{};
  GetMovieTime(m->movie, &now);
  if (std::memcmp(&now, &m->lastMovieTime, sizeof now) != 0) {
    m->lastMovieTime = now;
    m->position = as_timecode(m, now.value, now.scale);
    tell(m, kQX_QT_MSG_POSITION, kQX_QT_VAL_MOVIE_TC, &m->position);
    if (m->state & kQX_QT_STATE_HAS_TIMECODE) {
      QX_QT_TRACKINFO info{};
      TimeCodeRecord tc{};
      if (QX_QT_TRACK_GET_PROPERTY(m, kQT_TRACK_ID_TIMECODE, kQX_QT_TRACK_PROP_INFO, &info) && info.handler &&
          TCGetCurrentTimeCode(info.handler, nullptr, nullptr, &tc, nullptr) == noErr) {
        // One byte per field with the hours lowest: 01:02:03:04 becomes 0x04030201.
        const u32 packed = u32(tc.hours) | u32(tc.minutes) << 8 | u32(tc.seconds) << 16 | u32(tc.frames) << 24;
        if (packed != m->timecodeTrackTime) {
          m->timecodeTrackTime = packed;
          tell(m, kQX_QT_MSG_POSITION, kQX_QT_VAL_TRACK_TC, &m->timecodeTrackTime);
        }
      }
    }
  }
  const bool playing = GetMovieActive(m->movie) && !IsMovieDone(m->movie);
  // Reaching the end is noticed here. The flag is cleared but not set, as starting belongs to the
  // play request in work_one.
  if ((m->state & kQX_QT_STATE_PLAYING) && !playing) m->state &= ~kQX_QT_STATE_PLAYING;
  u8 reported = (m->state & kQX_QT_STATE_PLAYING) ? 1 : 0;
  if (reported != m->playingReported) {
    m->playingReported = reported;
    tell(m, kQX_QT_MSG_PLAYING, 0, &reported);
  }
}

// A request without arguments: cleared and traced, then run on the movie's playback thread
// when it has one, else here.
void run_request(QX_QT *m, u32 request, const char *trace, s32 task, void (*here)(Movie movie)) {
  // The bit goes before the call, so a request made again while it runs is kept for a later idle.
  m->requests &= ~request;
  _QX_QT_TRACE(trace, 0, m);
  if (threaded(m))
    queue_playback(m, task, nullptr, 0);
  else
    here(m->movie);
}

// The first pending request of the group, worked off.
void work_one(QX_QT *m) {
  // The order of the branches is the priority: jump, preroll, update, play, stop, service. One is
  // done per call and the others keep their bits, so a play requested together with a jump starts
  // at the new position.
  if (m->requests & kQX_QT_REQ_GOTO) {
    m->requests &= ~kQX_QT_REQ_GOTO;
    // A jump leaves the movie stopped; playback goes on only with a new play request.
    m->state &= ~kQX_QT_STATE_PLAYING;
    // The frame number becomes time in the record's scale: frame 50 at 100 units a frame is 5000,
    // which is 2 seconds at 2500 units a second.
    TimeRecord tr{.value = s64(SMPTE_TIME2FRAMES(m->gotoTarget)) * m->frameDuration, .scale = m->timeScale,
                  .base = GetMovieTimeBase(m->movie)};
    if (threaded(m)) {
      queue_playback(m, kQX_QT_TASK_GOTO, &tr, sizeof tr);
    } else {
      StopMovie(m->movie);
      SetMovieTime(m->movie, &tr);
    }
    _QX_QT_TRACE("Goto", 0, m);
  } else if (m->requests & kQX_QT_REQ_PREROLL) {
    run_request(m, kQX_QT_REQ_PREROLL, "Preroll", kQX_QT_TASK_PREROLL, [](Movie movie) { PrerollMovie(movie, 0, 0); });
  } else if (m->requests & kQX_QT_REQ_UPDATE) {
    run_request(m, kQX_QT_REQ_UPDATE, "UpdateMovie", kQX_QT_TASK_UPDATE, [](Movie movie) { UpdateMovie(movie); });
  } else if (m->requests & kQX_QT_REQ_PLAY) {
    m->requests &= ~kQX_QT_REQ_PLAY;
    m->state |= kQX_QT_STATE_PLAYING;
    _QX_QT_TRACE("Play", 0, m);
    if (threaded(m)) {
      queue_playback(m, kQX_QT_TASK_PLAY, &m->rate, sizeof m->rate);
    } else {
      // Set at this start because QX_QT_SET_PROPERTY may have recorded the loop state without
      // touching the time base.
      SetTimeBaseFlags(GetMovieTimeBase(m->movie), (m->state & kQX_QT_STATE_LOOP) ? loopTimeBase : 0);
      // StartMovie runs at the movie's preferred rate, so another rate has to be set explicitly.
      if (m->rate == kMOVIES_FIXED_ONE)
        StartMovie(m->movie);
      else
        SetMovieRate(m->movie, m->rate);
    }
  } else if (m->requests & kQX_QT_REQ_STOP) {
    m->state &= ~kQX_QT_STATE_PLAYING;
    run_request(m, kQX_QT_REQ_STOP, "Stop", kQX_QT_TASK_STOP, [](Movie movie) { StopMovie(movie); });
  } else if (m->requests & kQX_QT_REQ_SERVICE) {
    m->requests &= ~kQX_QT_REQ_SERVICE;
    service(m);
  }
}

void work_requests(QX_QT *m) {
  // With both bits pending, activation is done in this pass and deactivation in a later one.
  if (m->requests & kQX_QT_REQ_ACTIVATE) {
    m->requests &= ~kQX_QT_REQ_ACTIVATE;
    SetMovieActive(m->movie, true);
    m->state |= kQX_QT_STATE_ACTIVE;
  } else if (m->requests & kQX_QT_REQ_DEACTIVATE) {
    m->requests &= ~kQX_QT_REQ_DEACTIVATE;
    m->state &= ~(kQX_QT_STATE_ACTIVE | kQX_QT_STATE_PLAYING);
    StopMovie(m->movie);
    SetMovieActive(m->movie, false);
  }
  // What remains stays pending. Stop, preroll and box requests do not ask for activation
  // themselves, so on an inactive movie they wait for a request that does.
  if (!active(m)) return;
  // The box is set in the same pass as one request of work_one and does not use up its turn.
  if (m->requests & kQX_QT_REQ_BOX) {
    SetMovieBox(m->movie, &m->pendingBox);
    m->requests &= ~kQX_QT_REQ_BOX;
    _QX_QT_TRACE("SetMovieBox", 0, m);
  }
  work_one(m);
}

// Requests that wait while the movie is idle, activation included.
constexpr u32 kWORK_REQUESTS = kQX_QT_REQ_BOX | kQX_QT_REQ_ACTIVATE | kQX_QT_REQ_DEACTIVATE | kQX_QT_REQ_GOTO |
                               kQX_QT_REQ_UPDATE | kQX_QT_REQ_PLAY | kQX_QT_REQ_STOP | kQX_QT_REQ_SERVICE |
                               kQX_QT_REQ_PREROLL | kQX_QT_REQ_DURATION;

}  // namespace

// Apart from the timecode scan, which is queued to the worker at once, operations just leave
// request bits. True therefore means accepted, not done.
bool QX_QT_DO(QX_QT *m, s32 op, void *parameter) {
  if (!m) return false;
  switch (op) {
    case kQX_QT_DO_PLAY:
    case kQX_QT_DO_SHUTTLE:
      return play(m, parameter);
    case kQX_QT_DO_STOP:
      m->requests |= kQX_QT_REQ_STOP;
      return true;
    case kQX_QT_DO_GOTO_START:
      go_to(m, SMPTE_FRAMES2TIME(0), 0);
      return true;
    case kQX_QT_DO_GOTO_END: {
      // Without a movie there is no duration to ask for, and the target falls back to frame 0.
      SMPTE_TIME end = m->movie ? duration_tc(m) : SMPTE_FRAMES2TIME(0);
      if (SMPTE_TIME2FRAMES(end) != 0) SMPTE_TIMEADD(&end, -1);
      go_to(m, end, 0);
      return true;
    }
    case kQX_QT_DO_UPDATE:
      want(m, kQX_QT_REQ_UPDATE);
      return true;
    case kQX_QT_DO_PREROLL:
      m->requests |= kQX_QT_REQ_PREROLL | kQX_QT_REQ_SERVICE;
      return true;
    case kQX_QT_DO_GOTO: {
      if (!parameter) return false;
      SMPTE_TIME t;
      std::memcpy(&t, parameter, sizeof t);
      go_to(m, m->movie ? clamp_to_end(m, t) : t, kQX_QT_REQ_SERVICE);
      return true;
    }
    case kQX_QT_DO_SCAN_TC: {
      // Without a parameter the flags stay 0, and the worker then ends the scan without a list.
      u32 flags = 0;
      if (parameter) std::memcpy(&flags, parameter, sizeof flags);
      return _QX_QT_TASK_Q(m, 0, kQX_QT_TASK_SCAN_TC, &flags, sizeof flags);
    }
    default:
      return false;
  }
}

namespace {
void set_state(QX_QT *m, u32 flag, bool on) { m->state = on ? (m->state | flag) : (m->state & ~flag); }
}  // namespace

// Activation, visual and box are left to the idle work; the other properties take effect in this
// call.
bool QX_QT_SET_PROPERTY(QX_QT *m, u32 property, void *pointer, u64 value) {
  if (!m) return false;
  switch (property) {
    case kQX_QT_PROP_ACTIVE:
      m->requests |= value ? kQX_QT_REQ_ACTIVATE : kQX_QT_REQ_DEACTIVATE;
      return true;
    case kQX_QT_PROP_LOOP:
      set_state(m, kQX_QT_STATE_LOOP, value != 0);
      // While playback tasks are queued the worker may hold the movie, so just the state bit
      // changes.
      if (m->movie && m->playbackQueued.load() == 0)
        SetTimeBaseFlags(GetMovieTimeBase(m->movie), value ? loopTimeBase : 0);
      return true;
    case kQX_QT_PROP_PROXY:
      set_state(m, kQX_QT_STATE_PROXY, value != 0);
      return true;
    case kQX_QT_PROP_VISUAL:
      // No pointer means the present visual is applied again.
      if (pointer) std::memcpy(&m->pendingVisual, pointer, sizeof m->pendingVisual);
      else m->pendingVisual = m->visual;
      m->requests |= kQX_QT_REQ_VISUAL;
      return true;
    case kQX_QT_PROP_TIMEMODE: {
      const s32 mode = s32(u32(value));
      s32 scale = 0, duration = 0;
      // A mode the time-mode table has no row for would leave a zero frame duration that
      // every conversion divides by: 100 frames a second is mapped, others are refused.
      if (!_QT_TIME_MODE_BASE(mode == kSMPTE_30DF ? kSMPTE_2997 : mode, &scale, &duration)) {
        QX_CORE_ERROR(QXP("[QXQT] Time mode refused"), mode, m->file.name);
        // A record that already has a frame length keeps its old mode, scale and length.
        if (m->frameDuration > 0) return false;
      }
      // The mapped mode is stored, so reading the property after setting kSMPTE_30DF gives
      // kSMPTE_2997.
      m->timeMode = mode == kSMPTE_30DF ? kSMPTE_2997 : mode;
      m->timeScale = scale;
      m->frameDuration = duration;
      return true;
    }
    case kQX_QT_PROP_BOX:
      if (!pointer) return false;
      std::memcpy(&m->pendingBox, pointer, sizeof m->pendingBox);
      m->requests |= kQX_QT_REQ_BOX;
      return true;
    case kQX_QT_PROP_CHANNELS:
      return _QX_QT_ROUTE_CHANNELS(m, value);
    case kQX_QT_PROP_VOLUME:
      // Percent to the 8.8 fixed point of SetMovieVolume: 100 becomes 256, 50 becomes 128 and 200
      // becomes 512. A larger value is ignored, though the answer is still true.
      if (value <= 200 && m->movie) SetMovieVolume(m->movie, s16(value * 256 / 100));
      return true;
    default:
      return false;
  }
}

bool QX_QT_GET_PROPERTY(QX_QT *m, u32 property, void *out) {
  if (!m) return false;
  // Without a buffer the call asks whether a property exists, which is answered for the two level
  // properties.
  if (!out) return property == kQX_QT_PROP_LEVELS || property == kQX_QT_PROP_LEVELS_ALL;
  switch (property) {
    case kQX_QT_PROP_HAS_TC:
      *static_cast<u8 *>(out) = (m->state & kQX_QT_STATE_HAS_TIMECODE) ? 1 : 0;
      return true;
    case kQX_QT_PROP_MOVIE:
      *static_cast<Movie *>(out) = m->movie;
      // The pointer is written in either case; false tells that it is null.
      return m->movie != nullptr;
    case kQX_QT_PROP_TIMEMODE:
      *static_cast<s32 *>(out) = m->timeMode;
      return true;
    case kQX_QT_PROP_TIME: {
      TimeRecord now{};
      if (m->movie) GetMovieTime(m->movie, &now);
      *static_cast<SMPTE_TIME *>(out) = m->movie ? as_timecode(m, now.value, now.scale) : SMPTE_FRAMES2TIME(0);
      return true;
    }
    case kQX_QT_PROP_DURATION:
      *static_cast<SMPTE_TIME *>(out) = m->movie ? duration_tc(m) : SMPTE_FRAMES2TIME(0);
      return true;
    case kQX_QT_PROP_NATURAL_BOX:
      std::memcpy(out, &m->naturalBox, sizeof m->naturalBox);
      return true;
    case kQX_QT_PROP_CHANNELS:
      std::memcpy(out, &m->channelMasks, sizeof m->channelMasks);
      return true;
    case kQX_QT_PROP_RATE:
      std::memcpy(out, &m->rate, sizeof m->rate);
      return true;
    case kQX_QT_PROP_LEVELS:
    case kQX_QT_PROP_LEVELS_ALL:
      return _QX_QT_MOVIE_LEVELS(m, static_cast<QX_QT_LEVELS *>(out), property == kQX_QT_PROP_LEVELS_ALL);
    default:
      return false;
  }
}

// The inverse of as_timecode: 50 frames at 100 units are 5000 of 2500 a second, so 1200 in a movie
// of scale 600. A given time replaces the frame count. The record must have a movie, as it is not
// checked here.
s64 _QX_QT_TC2TIMEVALUE(QX_QT *m, s32 frames, const SMPTE_TIME *time) {
  if (time) frames = s32(SMPTE_TIME2FRAMES(*time));
  TimeRecord tr{.value = s64(frames) * m->frameDuration, .scale = m->timeScale, .base = GetMovieTimeBase(m->movie)};
  ConvertTimeScale(&tr, GetMovieTimeScale(m->movie));
  return tr.value;
}

void _QX_QT_IDLE_ONE(QX_QT *m) {
  // Each of these means that the movie is going away or that the worker may be using it. Nothing
  // is lost by returning: the request bits stay for a later idle.
  if (!m->movie || (m->requests & kQX_QT_REQ_DISPOSING) || _QX_QT_TASK_IS_ACTIVE(m) || m->playbackQueued.load())
    return;
  if (!(m->requests & kWORK_REQUESTS)) check_file(m);
  // The worker detaches the movie after each playback task, so it has to be attached here before
  // the calls below.
  if (threaded(m)) _QX_QT_TASK_MOVIE_TO_THREAD(m);
  // The track records are rebuilt before the client is told, so that its hook reads the new ones.
  if (m->requests & kQX_QT_REQ_TRACKS) {
    m->requests &= ~kQX_QT_REQ_TRACKS;
    _QX_QT_TRACK_UPDATE_TRACK_INFOS(m);
    tell(m, kQX_QT_MSG_TRACKS, 0, nullptr);
  }
  // The bit is cleared on success alone, so a visual that could not be set is tried again at the
  // next idle.
  if ((m->requests & kQX_QT_REQ_VISUAL) && _QX_QT_SET_VISUAL_CONTEXT(m, &m->pendingVisual))
    m->requests &= ~kQX_QT_REQ_VISUAL;
  // The length is told also to a client that shows the movie nowhere (the wrapper writer
  // follows it while it writes).
  if (m->requests & kQX_QT_REQ_DURATION) {
    m->requests &= ~kQX_QT_REQ_DURATION;
    SMPTE_TIME d = duration_tc(m);
    tell(m, kQX_QT_MSG_DURATION, kQX_QT_VAL_DURATION, &d);
  }
  // Without a visual the requests below stay pending and no position is reported.
  if (!(m->state & kQX_QT_STATE_VISUAL)) return;
  if (!(m->requests & kWORK_REQUESTS)) {
    report(m);
    _QX_QT_SERVICE_FRAME_DRAW_TASKS(m);
    // Gives the movie its time at most once per kSERVICE_TICKS; a timeout of 0 means it has not
    // been serviced from here yet.
    if (GetMovieActive(m->movie) && (m->serviceTimeout == 0 || TIMEOUT_IS_EXPIRED(s32(m->serviceTimeout)))) {
      m->serviceTimeout = u32(TIMEOUT_MARK(s32(kSERVICE_TICKS), 0));
      service(m);
    }
    return;
  }
  work_requests(m);
}

// ---- the timecode break scan (worker) ----------------------------------------------------------

namespace {

// Sorts by the nominal frame count of the timecode; drop frame matters just for the 30 and 60
// families, and a count not listed is read as 24.
s16 format_of(const TimeCodeDef &def) {
  switch (def.numFrames) {
    case 29:
    case 30:
    case 59:
    case 60:
      return (def.flags & tcDropFrame) ? kSMPTE_30DF : kSMPTE_30;
    case 25:
      return kSMPTE_25;
    case 50:
      return kSMPTE_50;
    default:
      return kSMPTE_24;
  }
}

// The list may be replaced when it grows, so its address is read again after the call. On failure
// the count stays as it was.
bool append_segment(void **list, const QX_QT_TCSEGMENT &seg, u32 length, u32 *count) {
  if (!MEM_DB_ADD_AT_END(list, sizeof(QX_QT_TCSEGMENT), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return false;
  auto *entries = static_cast<QX_QT_TCSEGMENT *>(*list);
  entries[*count] = seg;
  QXD_MAKE_FROM_FRAMES(&entries[*count].length, length);
  *count += 1;
  return true;
}

}  // namespace

// Compares the timecode of each frame with the one before. For 100, 101, 102, 500, 501 the jump of
// 398 closes a segment of 3 frames, and a second one of 2 starts at position 3. A movie without a
// break gives one segment of its full length.
s32 _QX_QT_TASK_DO_SCAN_TC(QX_QT *m, QX_QT_TASK *task) {
  u32 flags = 0;
  std::memcpy(&flags, task + 1, sizeof flags);
  task->resultData = nullptr;
  task->resultSize = 0;
  if (!(flags & 1)) return 0;
  // At least 1, because consecutive frames differ by 1 and would otherwise all be breaks.
  const s32 threshold = std::max<s32>(1, s32(QX_CORE_GET_BEHAVIOR()->tcBreakThreshold));
  SMPTE_TIME end{};
  QX_QT_GET_PROPERTY(m, kQX_QT_PROP_DURATION, &end);
  const u32 total = SMPTE_TIME2FRAMES(end);
  QX_QT_TRACKINFO info{};
  if (!QX_QT_TRACK_GET_PROPERTY(m, kQT_TRACK_ID_TIMECODE, kQX_QT_TRACK_PROP_INFO, &info) || !info.handler) return 0;
  Track tc = nullptr;
  _QX_QT_MOVIE_TRACKID_2_INDEX(m->movie, kQT_TRACK_ID_TIMECODE, &tc, nullptr);
  void *list = nullptr;
  u32 count = 0, run = 0;
  QX_QT_TCSEGMENT seg{};
  seg.kind = 1;
  s16 format = 0;
  s32 previous = 0;
  for (u32 i = 0; tc && i < total; ++i) {
    // The timecode handler looks up samples in media time, so the frame goes through movie time
    // and then the track's edits.
    const TimeValue mt = TrackTimeToMediaTime(TimeValue(_QX_QT_TC2TIMEVALUE(m, s32(i), nullptr)), tc);
    TimeCodeDef def{};
    TimeCodeRecord rec{};
    if (TCGetTimeCodeAtTime(info.handler, mt, nullptr, &def, &rec, nullptr) != noErr) break;
    // The first frame's format is used for the whole scan, so that all frame numbers are counted
    // alike.
    if (format == 0) format = format_of(def);
    const SMPTE_TIME t{rec.hours, rec.minutes, rec.seconds, rec.frames};
    const s32 f = s32(SMPTE_TIME2FRAMES_WF(t, format));
    if (i == 0) {
      std::memcpy(seg.timecode, &t, 4);
      seg.position = SMPTE_FRAMES2TIME(i);
      run = 0;
    } else {
      const s32 diff = f - previous;
      if (std::abs(diff) <= threshold) {
        run += 1;
      } else if (run != 0) {
        std::string where = "Previous: " + std::to_string(previous) + " This: " + std::to_string(f) +
                            " Diff: " + std::to_string(diff);
        Str255 w;
        STR_C2P(where.c_str(), w);
        QX_CORE_MESSAGE(QXP("TC Break Test"), 0, w, QXP("QXQT"), 0, kQX_MSG_KIND_WARNING);
        // run counts the steps between frames, so the segment is one frame longer.
        append_segment(&list, seg, run + 1, &count);
        std::memcpy(seg.timecode, &t, 4);
        seg.position = SMPTE_FRAMES2TIME(i);
        run = 0;
      }
    }
    previous = f;
  }
  if (count == 0 || run != 0) append_segment(&list, seg, count == 0 ? total : run + 1, &count);
  QX_CORE_MESSAGE(QXP("TC Break Test Found:"), s32(count), m->file.name, QXP("QXQT"), 0, kQX_MSG_KIND_WARNING);
  // The list outlives the task: deliver passes the pointer and its size to the hook and disposes
  // of the task record alone.
  task->resultData = list;
  task->resultSize = s32(count * sizeof(QX_QT_TCSEGMENT));
  return 0;
}
