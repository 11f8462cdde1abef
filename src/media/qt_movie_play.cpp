// Movie playback control: requests posted by QT_MOVIE_DO and the property calls, carried out
// by QT_MOVIE_IDLE, which the movie's owner calls regularly. Positions are timecodes or frame
// counts of the program's timecode format.
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "def_dataformats.h"
#include "movies_codec.h"
#include "qt_movie.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_timer.h"

namespace {

// How long a step may take before QT_MOVIE_IDLE gives it up.
constexpr s32 kSTEP_SECONDS = 3;
constexpr u32 kMETER_IDS = 10;  // track ids given by the meters property
constexpr u32 kPICTURE_HEADER_BYTES = 10;  // a picture's size field and frame

bool unset(SMPTE_TIME t) { return SMPTE_IS_UNSET(t); }

// Frames of the current time mode as movie time, and back.
s32 frames_to_movie(QT_MOVIE *m, u32 frames) { return _QT_MOVIE_TC2MOVIETIME(m->movie, frames, nullptr); }
// Converts the value to the time mode's scale, then divides by the length of a frame, dropping any
// part frame. At scale 25 and duration 1, 1200 units of a 600-unit movie become 50, so 50 frames.
// At 30000 and 1001, a converted value of 2002 gives 2. The division is unsigned, so the value
// must not be negative.
u32 movie_to_frames(QT_MOVIE *m, s64 value) {
  s32 scale = 25, duration = 1;
  _QT_TIME_MODE_BASE(SMPTE_GET_FORMAT(), &scale, &duration);
  TimeRecord tr{.value = value, .scale = GetMovieTimeScale(m->movie), .base = nullptr};
  ConvertTimeScale(&tr, scale);
  return u32(u64(tr.value) / u64(duration));
}

u32 duration_frames(QT_MOVIE *m) {
  // The sound track, when there is one, decides the length. A track's duration is in the movie's
  // time scale too, so one conversion serves both.
  const TimeValue d = m->soundTrack ? GetTrackDuration(m->soundTrack) : GetMovieDuration(m->movie);
  return movie_to_frames(m, d);
}

// The picture of the movie's first frame, played into the movie box of the context.
void draw_poster(QT_MOVIE *m, QX_GDI *gdi) {
  if (!gdi || !gdi->port) return;
  QX_GDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  ResHandle pic = GetMoviePict(m->movie, 0);
  // Checked before the frame is read: its four big-endian words are at bytes 2 to 9.
  if (pic && pic->size >= kPICTURE_HEADER_BYTES) {
    const Rect frame{s16(bytes::get_u16_be(pic->data + 2)), s16(bytes::get_u16_be(pic->data + 4)),
                     s16(bytes::get_u16_be(pic->data + 6)), s16(bytes::get_u16_be(pic->data + 8))};
    Rect box{};
    GetMovieBox(m->movie, &box);
    if (frame.right > frame.left) DRW_DRAW_PICTURE(gdi, box, pic);
  }
  // Reached on every path after GetMoviePict, since the picture belongs to the caller.
  KillPicture(pic);
  GDI_LEAVE(gdi, &save);
}

bool shuttle(QT_MOVIE *m, const void *argument) {
  if (!argument) return false;
  float s = 0;
  // Copied rather than dereferenced, so the argument needs no particular alignment.
  std::memcpy(&s, argument, sizeof s);
  if (s == 0) {
    // Setting the preferred rate can start the movie, and QT_MOVIE_IDLE does so before it carries
    // out the state. The force flag makes the pause follow in the same pass even if the movie
    // already counts as paused.
    m->requested.rate = m->preferredRate;
    m->requested.state = kQT_MOVIE_REQ_PAUSE;
    m->force = 1;
  } else {
    // The speed grows with the square of the argument, more gently backwards: 150 gives 22500 /
    // 1500 = 15 times forward, -200 gives 40000 / 4000 = 10 times in reverse. The product with
    // 65536 is the 16.16 fixed-point form.
    const double rate = s > 0 ? double(s) * s / 1500.0 : -(double(s) * s / 4000.0);
    m->requested.rate = Fixed(std::lround(rate * 65536.0));
    m->requested.state = kQT_MOVIE_REQ_SHUTTLE;
    m->force = 0;
  }
  return false;
}

void carry_out(QT_MOVIE *m, u16 request) {
  Movie mv = m->movie;
  switch (request) {
    case kQT_MOVIE_REQ_PLAY:
      // QT_MOVIE_SET_OUTPUT leaves a detached movie inactive, so it is activated before it is
      // started.
      if (!GetMovieActive(mv)) SetMovieActive(mv, true);
      MoviesTask(mv, 0);
      StartMovie(mv);
      break;
    case kQT_MOVIE_REQ_STOP:
    case kQT_MOVIE_REQ_PAUSE:
      StopMovie(mv);
      break;
    case kQT_MOVIE_REQ_REWIND:
      StopMovie(mv);
      GoToBeginningOfMovie(mv);
      break;
    case kQT_MOVIE_REQ_TO_END:
      StopMovie(mv);
      // The duration is already in the movie's time scale, so it needs no conversion from frames.
      SetMovieTimeValue(mv, GetMovieDuration(mv));
      break;
    default:  // shuttle: the rate already set
      break;
  }
}

// The levels of one meter entry, or of the sound handler: left << 16 | right.
bool level_of(MediaHandler handler, u32 *out) {
  // With no handler, a failed call or no channels the level is 0 and the result false. Levels 3
  // and 5 are packed as 0x00030005.
  LevelMeterInfo info{};
  if (!handler || MediaGetSoundLevelMeterInfo(handler, &info) != noErr || info.numChannels == 0) {
    *out = 0;
    return false;
  }
  *out = u32(info.leftMeter) << 16 | info.rightMeter;
  return true;
}

// The result is also an input: with meter entries it must hold the platform track id on entry, and
// the level overwrites it. An id not listed gives 0 and false, with no fallback to the sound
// handler. Without entries the incoming value is ignored.
bool get_level(QT_MOVIE *m, u32 *result) {
  if (!result) return false;
  if (m->meterCount) {
    for (u16 k = 0; k < m->meterCount; ++k)
      if (m->meters[k].platformTrackID == *result) {
        // A listed track counts as found even if its level cannot be read; the level is then 0.
        level_of(m->meters[k].handler, result);
        return true;
      }
    *result = 0;
    return false;
  }
  if (!m->soundHandler) {
    *result = 0;
    return false;
  }
  level_of(m->soundHandler, result);
  return true;
}

}  // namespace

// Both outputs are positive whatever the mode, so callers may divide by them. An unknown mode
// gives 25 and 1 with the result false, and kSMPTE_100 gives 100 and 1 if the table lacks it.
// Either pointer may be null.
bool _QT_TIME_MODE_BASE(s32 mode, s32 *timeScale, s32 *frameDuration) {
  Str255 name;
  s16 base = 0;
  s32 scale = 25, duration = 1;
  bool known = DEF_DATAFORMATS_TIMEBASE_INFO(mode, name, &base, &scale, &duration) && scale > 0 && duration > 0;
  if (!known && mode == kSMPTE_100) {
    scale = 100;
    duration = 1;
    known = true;
  } else if (!known) {
    // Set again because the table lookup may have written values that were then rejected.
    scale = 25;
    duration = 1;
  }
  if (timeScale) *timeScale = scale;
  if (frameDuration) *frameDuration = duration;
  return known;
}

// Apart from drawing the poster, commands only change fields that QT_MOVIE_IDLE acts on later. A
// state posted before that pass replaces the one posted earlier.
bool QT_MOVIE_DO(QT_MOVIE *m, u16 command, void *argument) {
  if (!m) return false;
  switch (command) {
    case kQT_MOVIE_DO_PLAY:
      m->requested.state = kQT_MOVIE_REQ_PLAY;
      return true;
    case kQT_MOVIE_DO_STOP:
      m->requested.state = kQT_MOVIE_REQ_STOP;
      return true;
    case kQT_MOVIE_DO_REWIND:
      // A position still pending would be applied by the next pass, which would turn the state
      // into a pause and lose the rewind. Going to the end clears it for the same reason.
      m->requested.position = SMPTE_UNSET();
      m->requested.state = kQT_MOVIE_REQ_REWIND;
      return true;
    case kQT_MOVIE_DO_TOGGLE: {
      bool pause;
      // A given byte decides: non-zero pauses, zero plays. Without one the applied state is used,
      // not the requested one, so two toggles before an idle pass ask for the same thing.
      if (argument)
        pause = *static_cast<const u8 *>(argument) != 0;
      else
        pause = m->applied.state == kQT_MOVIE_REQ_PLAY || m->applied.state == kQT_MOVIE_REQ_SHUTTLE;
      m->requested.state = pause ? kQT_MOVIE_REQ_PAUSE : kQT_MOVIE_REQ_PLAY;
      return true;
    }
    case kQT_MOVIE_DO_REFRESH_FORCE:
      // Makes the next pass carry out the requested state again even if it has not changed.
      m->force = 1;
      [[fallthrough]];
    case kQT_MOVIE_DO_REFRESH:
      m->refresh = 1;
      return true;
    case kQT_MOVIE_DO_TO_END:
      m->requested.position = SMPTE_UNSET();
      m->requested.state = kQT_MOVIE_REQ_TO_END;
      return true;
    case kQT_MOVIE_DO_DRAW_POSTER:
      if (m->movie) draw_poster(m, static_cast<QX_GDI *>(argument));
      return true;
    case kQT_MOVIE_DO_STEP:
      // A step starts from the pending position if there is one, else from the last applied.
      // QT_MOVIE_IDLE sees stopPosition set and plays until it is reached or the time limit runs
      // out.
      m->stepOrigin = unset(m->requested.position) ? m->applied.position : m->requested.position;
      m->stepTimeout = u32(TIMEOUT_MARK(0, kSTEP_SECONDS));
      m->stopPosition = m->stepOrigin;
      SMPTE_TIMEADD(&m->stopPosition, 1);
      return true;
    case kQT_MOVIE_DO_GOTO:
      if (!argument) return false;
      // Ends a step in progress, which would otherwise set the movie playing again after the jump.
      m->stopPosition = SMPTE_UNSET();
      std::memcpy(&m->requested.position, argument, sizeof(SMPTE_TIME));
      m->requested.state = kQT_MOVIE_REQ_PAUSE;
      m->force = 1;
      return true;
    case kQT_MOVIE_DO_SHUTTLE:
      return shuttle(m, argument);
    default:
      return false;
  }
}

bool QT_MOVIE_SET_PROPERTY(QT_MOVIE *m, u16 id, void *value) {
  if (!m || id > 19) return false;
  switch (id) {
    case kQT_MOVIE_PROP_VOLUME: {
      if (!value) return false;
      s16 v = 0;
      std::memcpy(&v, value, sizeof v);
      if (m->soundTrack)
        SetTrackVolume(m->soundTrack, v);
      else if (m->movie)
        SetMovieVolume(m->movie, v);
      return true;
    }
    case kQT_MOVIE_PROP_RATE:
      if (!value) return false;
      std::memcpy(&m->requested.rate, value, sizeof(Fixed));
      m->requested.state = kQT_MOVIE_REQ_PLAY;
      return true;
    case kQT_MOVIE_PROP_POSITION_TC:
      if (!value) return false;
      std::memcpy(&m->requested.position, value, sizeof(SMPTE_TIME));
      return true;
    case kQT_MOVIE_PROP_POSITION: {
      if (!value) return false;
      u32 f = 0;
      std::memcpy(&f, value, sizeof f);
      // Goes into the same field as the timecode property, so the later of the two calls wins.
      m->requested.position = SMPTE_FRAMES2TIME(f);
      return true;
    }
    case kQT_MOVIE_PROP_LOOP:
      if (!value || !m->movie) return false;
      // Takes effect at once, not on the next idle pass, and replaces the whole set of time base
      // flags.
      SetTimeBaseFlags(GetMovieTimeBase(m->movie), *static_cast<const u8 *>(value) ? loopTimeBase : 0);
      return true;
    case kQT_MOVIE_PROP_DISPLAY_RECT:
      // A rectangle no caller is likely to ask for, with a right edge of -1, so that QT_MOVIE_IDLE
      // sees a difference and sets the box again even if the same rectangle is requested twice.
      m->applied.rect = Rect{0, 0, 0, s16(0xFFFF)};
      if (value)
        std::memcpy(&m->requested.rect, value, sizeof(Rect));
      else
        m->requested.rect = Rect{};
      return true;
    case kQT_MOVIE_PROP_SEGMENT: {
      if (!value || !m->movie) return false;
      u32 range[2];
      std::memcpy(range, value, sizeof range);
      // The caller gives first and end frame, the toolbox wants start and length: {50, 125}
      // becomes 50 and 75 frames. The end must not lie before the start, as the unsigned
      // difference would wrap.
      SetMovieActiveSegment(m->movie, frames_to_movie(m, range[0]), frames_to_movie(m, range[1] - range[0]));
      return false;
    }
    case 18:
      return true;
    default:
      return false;
  }
}

bool QT_MOVIE_GET_PROPERTY(QT_MOVIE *m, u16 id, void *result) {
  if (!m || id > 19) return false;
  // Asking without a result buffer only tells whether sound output is supported.
  if (!result) return id == kQT_MOVIE_PROP_SOUND_OUTPUT;
  switch (id) {
    case kQT_MOVIE_PROP_DURATION_TC:
      *static_cast<SMPTE_TIME *>(result) = SMPTE_FRAMES2TIME(m->movie ? duration_frames(m) : 0);
      return true;
    case kQT_MOVIE_PROP_DURATION:
      *static_cast<u32 *>(result) = m->movie ? duration_frames(m) : 0;
      return true;
    case kQT_MOVIE_PROP_LEVEL:
      return get_level(m, static_cast<u32 *>(result));
    // Both position properties give the position last read by QT_MOVIE_IDLE; a request still
    // pending does not show.
    case kQT_MOVIE_PROP_POSITION_TC:
      *static_cast<SMPTE_TIME *>(result) = m->applied.position;
      return true;
    case kQT_MOVIE_PROP_POSITION:
      *static_cast<u32 *>(result) = SMPTE_TIME2FRAMES(m->applied.position);
      return true;
    case kQT_MOVIE_PROP_SOUND_OUTPUT:
      // The sound goes to the device the playback stand-in opens; there is no other output.
      return true;
    case kQT_MOVIE_PROP_DURATIONS: {
      auto *words = static_cast<u32 *>(result);
      const u32 frames = m->movie ? duration_frames(m) : 0;
      // Only word 9 and the timecode from word 10 on are written. The caller's buffer must reach
      // that far, and its first nine words stay as they were.
      words[9] = frames;
      const SMPTE_TIME tc = SMPTE_FRAMES2TIME(frames);
      std::memcpy(&words[10], &tc, sizeof tc);
      return true;
    }
    // This and the next property each test for a single state, so during a shuttle both give 0.
    case kQT_MOVIE_PROP_PLAYING:
      *static_cast<u8 *>(result) = m->applied.state == kQT_MOVIE_REQ_PLAY;
      return true;
    case kQT_MOVIE_PROP_STOPPED:
      *static_cast<u8 *>(result) = m->applied.state == kQT_MOVIE_REQ_PAUSE;
      return true;
    case kQT_MOVIE_PROP_DISPLAY_RECT:
      std::memcpy(result, &m->requested.rect, sizeof(Rect));
      return true;
    case kQT_MOVIE_PROP_ELEMENT:
      *static_cast<u16 *>(result) = m->outputElementIndex;
      return m->outputElement != nullptr;
    case kQT_MOVIE_PROP_METERS: {
      u32 ids[kMETER_IDS] = {};
      // Entries past the tenth are left out and unused places stay 0. All ten words are copied, so
      // the buffer must hold 40 bytes.
      for (u16 k = 0; k < m->meterCount && k < kMETER_IDS; ++k) ids[k] = m->meters[k].trackID;
      std::memcpy(result, ids, sizeof ids);
      return m->meterCount > 0;
    }
    default:
      return false;
  }
}

// One pass applies what was posted, in order: step timeout, position, step progress, rate,
// rectangle, end of movie, refresh, state. It then reads back the position and gives the movie
// time. Without regular calls no request takes effect.
bool QT_MOVIE_IDLE(QT_MOVIE *m) {
  if (!m || !m->movie) return false;
  Movie mv = m->movie;
  if (!unset(m->stopPosition) && TIMEOUT_IS_EXPIRED(s32(m->stepTimeout))) {
    m->stopPosition = SMPTE_UNSET();
    m->requested.position = SMPTE_UNSET();
  }
  if (!unset(m->requested.position)) {
    // Applied before the step test below, so a step asked for together with a new position starts
    // from that position.
    SetMovieTimeValue(mv, frames_to_movie(m, SMPTE_TIME2FRAMES(m->requested.position)));
    m->applied.position = m->requested.position;
    m->requested.position = SMPTE_UNSET();
    m->force = 0;
    m->requested.state = kQT_MOVIE_REQ_PAUSE;
    m->applied.state = kQT_MOVIE_REQ_PAUSE;
  }
  if (!unset(m->stopPosition)) {
    m->requested.state = kQT_MOVIE_REQ_PLAY;
    // A step from frame 100 has its stop at 101. Once the applied position reads 101 or more, the
    // origin is requested again, and the next pass goes back to 100.
    if (SMPTE_TIME2FRAMES(m->applied.position) >= SMPTE_TIME2FRAMES(m->stopPosition)) {
      m->stopPosition = SMPTE_UNSET();
      m->requested.position = m->stepOrigin;
      m->requested.state = kQT_MOVIE_REQ_PAUSE;
    }
  }
  // The marker means that no rate is pending; writing it back makes each request count once. The
  // rate comes before the state, so a pause in the same pass still stops the movie.
  if (m->requested.rate != kQT_MOVIE_RATE_NONE) {
    SetMovieRate(mv, m->requested.rate);
    m->applied.rate = m->requested.rate;
    m->requested.rate = kQT_MOVIE_RATE_NONE;
  }
  if (std::memcmp(&m->requested.rect, &m->applied.rect, sizeof(Rect)) != 0) {
    // The original box has to be read before SetMovieBox replaces it, because later fitting takes
    // the aspect ratio from it.
    if (m->movieBox.right == m->movieBox.left || m->movieBox.bottom == m->movieBox.top) GetMovieBox(mv, &m->movieBox);
    SetMovieBox(mv, &m->requested.rect);
    m->applied.rect = m->requested.rect;
  }
  // A movie that has played out becomes paused, so its applied state no longer says playing.
  if (m->applied.state == kQT_MOVIE_REQ_PLAY && IsMovieDone(mv)) m->requested.state = kQT_MOVIE_REQ_PAUSE;
  if (m->refresh) {
    m->refresh = 0;
    // Stops, returns to the applied position, prerolls and reads the movie's information again;
    // the earlier rate is restored only if it was playing.
    StopMovie(mv);
    SetMovieTimeValue(mv, frames_to_movie(m, SMPTE_TIME2FRAMES(m->applied.position)));
    PrerollMovie(mv, 0, 0);
    _QT_MOVIE_GET_INFO(m);
    if (m->applied.state == kQT_MOVIE_REQ_PLAY) SetMovieRate(mv, m->applied.rate);
  }
  if (m->force || m->requested.state != m->applied.state) {
    carry_out(m, m->requested.state);
    m->applied.state = m->requested.state;
    m->applied.rect = m->requested.rect;
    m->force = 0;
  }
  // Read after all changes and rounded down to a whole frame; it is what the position properties
  // and the next step test see.
  m->applied.position = SMPTE_FRAMES2TIME(movie_to_frames(m, GetMovieTime(mv, nullptr)));
  MoviesTask(mv, 0);
  return true;
}
