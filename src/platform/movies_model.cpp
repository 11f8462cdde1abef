// The movie model: sample runs, the edit-list durations and the movies themselves (see
// movies.h for the model).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "movies_model_internal.h"

using namespace movies_detail;

// ---- sample runs ---------------------------------------------------------------------------

bool MOVIES_SAMPLES::append(u64 offset, u32 size, u32 n, u32 dur, u16 desc, u16 flags, u32 chunk, u64 stride) {
  // Adding nothing succeeds and leaves no empty run behind, which run_at_sample depends on.
  if (n == 0) return true;
  if (count + n > 0x7FFFFFFFu) return false;
  // Tests the new total against 2^62 by subtracting from the limit, so the sum is formed only once
  // it is known to fit.
  if (duration > (s64(1) << 62) - s64(n) * s64(dur)) return false;
  // A chunk length of 0 means that all n samples form one chunk.
  if (chunk == 0) chunk = n;
  // With a single chunk there is no distance to a next one. Setting the stride to 0 marks it as
  // undecided, and the merge below looks for that.
  if (n <= chunk) stride = 0;
  if (!runs.empty()) {
    MOVIES_RUN &L = runs.back();
    // The last run can grow only if the new samples match it in all these properties and its last
    // chunk is full. After a partly filled chunk, the new samples would be counted into that chunk
    // at the wrong offset.
    if (L.size == size && L.duration == dur && L.desc == desc && L.flags == flags && L.chunk == chunk &&
        L.count % L.chunk == 0) {
      u64 chunks = L.count / L.chunk;
      bool fits = false;
      // The second chunk fixes the stride. With ten 100-byte samples at offset 0, a chunk at 1500
      // lies past the minimum of 1000 and sets the stride to 1500. An offset below the minimum
      // would overlap or go backwards, so it starts a new run.
      if (chunks == 1 && L.stride == 0) {
        u64 minimum = L.offset + u64(L.chunk) * size;
        if (offset >= minimum && (n <= chunk || stride == offset - L.offset)) {
          L.stride = offset - L.offset;
          fits = true;
        }
      } else if (offset == L.offset + chunks * L.stride && (n <= chunk || stride == L.stride)) {
        // From the third chunk on, the offset must match exactly. Two chunks from offset 0 with
        // stride 1500 accept only 3000.
        fits = true;
      }
      if (fits) {
        L.count += n;
        count += n;
        duration += s64(n) * dur;
        return true;
      }
    }
  }
  MOVIES_RUN r{};
  r.offset = offset;
  r.stride = stride;
  r.size = size;
  r.count = n;
  r.duration = dur;
  r.chunk = chunk;
  r.desc = desc;
  r.flags = flags;
  // Both starts take the totals before this run is added, so they count from 0 and rise from run
  // to run. The binary searches below need that order.
  r.firstSample = count;
  r.firstTime = duration;
  runs.push_back(r);
  count += n;
  duration += s64(n) * dur;
  return true;
}

s64 MOVIES_SAMPLES::run_at_time(s64 t) const {
  // The end is exclusive: a time equal to the duration has no sample.
  if (t < 0 || t >= duration || runs.empty()) return -1;
  // Finds the first run that starts after t, so the run just before it is the first candidate.
  auto it = std::upper_bound(runs.begin(), runs.end(), t, [](s64 v, const MOVIES_RUN &r) { return v < r.firstTime; });
  // Runs of zero duration share their start with the next one; take the last that covers t.
  while (it != runs.begin()) {
    --it;
    if (t < it->firstTime + s64(it->count) * it->duration) return it - runs.begin();
  }
  return -1;
}

// n counts from 0. No walk back is needed as in run_at_time, since append adds no run without
// samples and so no two of its runs share a firstSample.
s64 MOVIES_SAMPLES::run_at_sample(u64 n) const {
  if (n >= count || runs.empty()) return -1;
  auto it = std::upper_bound(runs.begin(), runs.end(), n, [](u64 v, const MOVIES_RUN &r) { return v < r.firstSample; });
  if (it == runs.begin()) return -1;
  return (it - 1) - runs.begin();
}

// ---- time helpers --------------------------------------------------------------------------

static s64 edit_media_span(s64 duration, Fixed rate, TimeScale movieScale, TimeScale mediaScale, bool nearest) {
  if (movieScale <= 0 || mediaScale <= 0) return 0;
  // The product of three factors can exceed 64 bits, hence the 128-bit type. A rate of zero or
  // less counts as 1.0. At movie scale 600 and media scale 44100, 600 units give 44100 at rate 1.0
  // and 88200 at rate 2.0.
  __int128 n = __int128(duration) * mediaScale * (rate > 0 ? rate : kMOVIES_FIXED_ONE);
  __int128 d = __int128(movieScale) * kMOVIES_FIXED_ONE;
  // One unit at movie scale 600 is 1.67 units at media scale 1000: nearest gives 2, otherwise the
  // fraction is dropped and it gives 1.
  __int128 q = (n + (nearest ? d / 2 : 0)) / d;
  return q > INT64_MAX ? INT64_MAX : s64(q);
}

s64 MOVIES_EDIT_MEDIA_DURATION(s64 duration, Fixed rate, TimeScale movieScale, TimeScale mediaScale) {
  return edit_media_span(duration, rate, movieScale, mediaScale, true);
}

// An offset is rounded down, so it names the media unit that has already begun and not the one
// after it.
s64 MOVIES_EDIT_MEDIA_OFFSET(s64 into, Fixed rate, TimeScale movieScale, TimeScale mediaScale) {
  return edit_media_span(into, rate, movieScale, mediaScale, false);
}

namespace movies_detail {

// Movie time of a media duration played at rate.
s64 movie_duration_of(s64 mediaDuration, Fixed rate, TimeScale movieScale, TimeScale mediaScale) {
  // The rate is part of the divisor here, so a rate of zero or less answers 0 instead of counting
  // as 1.0. 88200 media units at scale 44100 and rate 2.0 last 600 units at movie scale 600.
  if (movieScale <= 0 || mediaScale <= 0 || rate <= 0) return 0;
  __int128 n = __int128(mediaDuration) * movieScale * kMOVIES_FIXED_ONE;
  __int128 d = __int128(mediaScale) * rate;
  __int128 q = (n + d / 2) / d;
  return q > INT64_MAX ? INT64_MAX : s64(q);
}

// A track without media borrows the movie's scale, which makes conversions between the two one to
// one.
TimeScale media_scale(const TRACK_REC *t) { return t->media ? t->media->scale : t->movie->scale; }

}  // namespace movies_detail

s64 MOVIES_TRACK_DURATION(const TRACK_REC *t) {
  s64 d = 0;
  for (const MOVIES_EDIT &e : t->edits) d += e.duration;
  return d;
}

// The movie is as long as its longest track, in movie time units, and 0 without tracks.
s64 MOVIES_MOVIE_DURATION(const MOVIE_REC *m) {
  s64 d = 0;
  for (const auto &t : m->tracks) d = std::max(d, MOVIES_TRACK_DURATION(t.get()));
  return d;
}

// ---- movies --------------------------------------------------------------------------------

Movie NewMovie(s32 flags) {
  auto *m = new (std::nothrow) MOVIE_REC;
  MOVIES_REFUSE(!m, memFullErr, "no memory for a movie", nullptr);
  SetIdentityMatrix(&m->matrix);
  m->created = m->modified = MOVIES_NOW();
  m->active = (flags & newMovieActive) != 0;
  MOVIES_OK();
  return m;
}

namespace movies_detail {

void close_media(MEDIA_REC *md) {
  // DisposeMovie passes the media of every track, and that may be null. The record itself is not
  // freed here, which is left to its owner.
  if (!md) return;
  for (MOVIES_DATAREF &r : md->dataRefs) MOVIES_DATAREF_CLOSE(r);
  if (md->writeFd >= 0) ::close(md->writeFd);
  md->writeFd = -1;
}


}  // namespace movies_detail

void DisposeMovie(Movie movie) {
  if (!movie) return;
  // The player is freed while the movie and its tracks still exist, and the descriptors are closed
  // before the delete removes the records that hold them.
  MOVIES_PLAYER_FREE(movie);
  for (auto &t : movie->tracks) close_media(t->media.get());
  delete movie;
}

TimeScale GetMovieTimeScale(Movie movie) { return get_field(movie, &MOVIE_REC::scale); }

void SetMovieTimeScale(Movie movie, TimeScale timeScale) {
  MOVIE_OR(movie, );
  MOVIES_REFUSE(timeScale <= 0, paramErr, "time scale must be positive", );
  TimeScale old = movie->scale;
  // Everything kept in movie time is converted so that it stays at the same real time: going from
  // 600 to 1200, a duration of 300 becomes 600. The media's own scale and samples are not
  // involved.
  if (old != timeScale) {
    for (auto &t : movie->tracks)
      for (MOVIES_EDIT &e : t->edits) e.duration = MOVIES_RESCALE(e.duration, old, timeScale);
    for (s64 *v : {&movie->previewTime, &movie->previewDuration, &movie->posterTime, &movie->selectionTime,
                   &movie->selectionDuration, &movie->currentTime})
      *v = MOVIES_RESCALE(*v, old, timeScale);
    // A negative duration marks that no active segment is set, and that marker must not be
    // rescaled.
    if (movie->activeDuration >= 0) {
      movie->activeStart = MOVIES_RESCALE(movie->activeStart, old, timeScale);
      movie->activeDuration = MOVIES_RESCALE(movie->activeDuration, old, timeScale);
    }
    movie->scale = timeScale;
  }
  MOVIES_OK();
}

TimeValue64 MOVIES_GET_MOVIE_DURATION64(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return MOVIES_MOVIE_DURATION(movie);
}

TimeValue GetMovieDuration(Movie movie) { return MOVIES_CLAMP_TV(MOVIES_GET_MOVIE_DURATION64(movie)); }

Fixed GetMoviePreferredRate(Movie movie) { return get_field(movie, &MOVIE_REC::rate); }
void SetMoviePreferredRate(Movie movie, Fixed rate) { set_field(movie, &MOVIE_REC::rate, rate); }
s16 GetMoviePreferredVolume(Movie movie) { return get_field(movie, &MOVIE_REC::volume); }
void SetMoviePreferredVolume(Movie movie, s16 volume) { set_field(movie, &MOVIE_REC::volume, volume); }

namespace movies_detail {

static Rect natural_box(const MOVIE_REC *m) {
  Rect box{0, 0, 0, 0};
  bool any = false;
  for (const auto &t : m->tracks) {
    // Track sizes are 16.16 fixed point, so the shift below leaves whole pixels. Disabled tracks
    // and those without an area do not count towards the box.
    if (!t->enabled || t->width <= 0 || t->height <= 0) continue;
    Rect r{0, 0, s16(std::min<s32>(t->height >> 16, 32767)), s16(std::min<s32>(t->width >> 16, 32767))};
    TransformRect(&t->matrix, &r);
    // The first rectangle is taken as it is. Merging it with the zero rectangle would always pull
    // the origin into the box.
    if (!any) {
      box = r;
      any = true;
    } else {
      box.top = std::min(box.top, r.top);
      box.left = std::min(box.left, r.left);
      box.bottom = std::max(box.bottom, r.bottom);
      box.right = std::max(box.right, r.right);
    }
  }
  return box;
}

}  // namespace movies_detail

void GetMovieBox(Movie movie, Rect *boxRect) {
  MOVIE_OR(movie, );
  if (!boxRect) return;
  Rect r = natural_box(movie);
  TransformRect(&movie->matrix, &r);
  *boxRect = r;
  MOVIES_OK();
}

// Replaces the movie's whole matrix with one that maps the natural box onto boxRect, so an earlier
// rotation or offset set on the movie is lost.
void SetMovieBox(Movie movie, const Rect *boxRect) {
  MOVIE_OR(movie, );
  if (!boxRect) return;
  Rect n = natural_box(movie);
  // An area of zero width or height cannot be scaled to another size, so the movie is only moved
  // to the new top left corner.
  if (n.right == n.left || n.bottom == n.top) {
    SetIdentityMatrix(&movie->matrix);
    TranslateMatrix(&movie->matrix, Fixed(boxRect->left) << 16, Fixed(boxRect->top) << 16);
  } else {
    RectMatrix(&movie->matrix, &n, boxRect);
  }
  MOVIES_OK();
}

void GetMovieMatrix(Movie movie, MatrixRecord *matrix) { get_matrix(movie, matrix); }
void SetMovieMatrix(Movie movie, const MatrixRecord *matrix) { set_matrix(movie, matrix); }

s32 GetMovieTrackCount(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return s32(movie->tracks.size());
}

Track GetMovieIndTrack(Movie movie, s32 index) {
  MOVIE_OR(movie, nullptr);
  MOVIES_REFUSE(index < 1 || std::size_t(index) > movie->tracks.size(), badTrackIndex, "no track at that index",
                nullptr);
  MOVIES_OK();
  return movie->tracks[std::size_t(index - 1)].get();
}

Track GetMovieTrack(Movie movie, s32 trackID) {
  MOVIE_OR(movie, nullptr);
  for (auto &t : movie->tracks)
    if (t->id == trackID) {
      MOVIES_OK();
      return t.get();
    }
  MOVIES_FAIL(trackIDNotFound, "no track with that id");
  return nullptr;
}

Boolean GetMovieActive(Movie movie) { return get_field(movie, &MOVIE_REC::active); }
void SetMovieActive(Movie movie, Boolean active) {
  MOVIE_OR(movie, );
  movie->active = active != 0;
  MOVIES_OK();
}

void SetMovieGWorld(Movie movie, void *port, void *device) {
  MOVIE_OR(movie, );
  movie->port = port;
  movie->device = device;
  MOVIES_OK();
}

void GetMovieGWorld(Movie movie, void **port, void **device) {
  if (port) *port = movie ? movie->port : nullptr;
  if (device) *device = movie ? movie->device : nullptr;
}

void SetMovieActiveSegment(Movie movie, TimeValue startTime, TimeValue duration) {
  MOVIE_OR(movie, );
  // Either value removes the segment. Both fields are then -1, and other methods test
  // activeDuration for that.
  if (startTime == -1 || duration < 0) {
    movie->activeStart = -1;
    movie->activeDuration = -1;
  } else {
    movie->activeStart = startTime;
    movie->activeDuration = duration;
  }
  MOVIES_OK();
}

namespace {

// A stretch of the movie's time as the caller asked for it: either part may be left out.
void give_span(TimeValue *start, TimeValue *duration, s64 from, s64 length) {
  if (start) *start = MOVIES_CLAMP_TV(from);
  if (duration) *duration = MOVIES_CLAMP_TV(length);
}

}  // namespace

void GetMovieActiveSegment(Movie movie, TimeValue *startTime, TimeValue *duration) {
  MOVIE_OR(movie, );
  give_span(startTime, duration, movie->activeStart, movie->activeDuration);
  MOVIES_OK();
}

void SetMovieSelection(Movie movie, TimeValue selectionTime, TimeValue selectionDuration) {
  MOVIE_OR(movie, );
  movie->selectionTime = selectionTime;
  movie->selectionDuration = selectionDuration;
  MOVIES_OK();
}

void GetMovieSelection(Movie movie, TimeValue *selectionTime, TimeValue *selectionDuration) {
  MOVIE_OR(movie, );
  give_span(selectionTime, selectionDuration, movie->selectionTime, movie->selectionDuration);
  MOVIES_OK();
}

TimeValue GetMovieTime(Movie movie, TimeRecord *currentTime) {
  MOVIE_OR(movie, 0);
  // The sync has to come before currentTime is read. The TimeRecord receives the full 64-bit time,
  // the return value the clamped one.
  MOVIES_PLAY_SYNC(movie);
  if (currentTime) {
    currentTime->value = movie->currentTime;
    currentTime->scale = movie->scale;
    currentTime->base = nullptr;
  }
  MOVIES_OK();
  return MOVIES_CLAMP_TV(movie->currentTime);
}

void SetMovieTimeValue(Movie movie, TimeValue newTime) {
  MOVIE_OR(movie, );
  // Negative times become 0, but there is no upper limit here. The anchor call follows the
  // assignment so that it sees the new time.
  movie->currentTime = newTime < 0 ? 0 : newTime;
  MOVIES_PLAY_ANCHOR(movie);
  MOVIES_OK();
}

void GoToBeginningOfMovie(Movie movie) {
  MOVIE_OR(movie, );
  movie->currentTime = movie->activeDuration >= 0 ? movie->activeStart : 0;
  MOVIES_OK();
}

// Only checks that there is a movie. Time and rate are ignored and nothing is loaded ahead.
OSErr PrerollMovie(Movie movie, TimeValue, Fixed) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  MOVIES_OK();
  return noErr;
}

void SetMoviePlayHints(Movie movie, s32 flags, s32 flagsMask) {
  MOVIE_OR(movie, );
  // Only bits in the mask change: hints 0101 with flags 0010 and mask 0011 become 0110.
  movie->playHints = (movie->playHints & ~flagsMask) | (flags & flagsMask);
  MOVIES_OK();
}

s32 MOVIES_GET_MOVIE_PLAY_HINTS(Movie movie) { return get_field(movie, &MOVIE_REC::playHints); }

UserData GetMovieUserData(Movie movie) {
  MOVIE_OR(movie, nullptr);
  MOVIES_OK();
  return &movie->userData;
}

// The default is used by NewTrackMedia when it gets no reference of its own. Media that already
// exist keep theirs.
OSErr SetMovieDefaultDataRef(Movie movie, Handle dataRef, OSType dataRefType) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  MOVIES_DATAREF r;
  if (OSErr err = MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r)) return err;
  if (names_home(movie, r)) r = self_ref();
  movie->defaultRef = r;
  movie->hasDefault = true;
  MOVIES_OK();
  return noErr;
}

OSErr GetMovieDefaultDataRef(Movie movie, Handle *dataRef, OSType *dataRefType) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  if (!movie->hasDefault) return MOVIES_FAIL(noDefaultDataRef, "movie has no default data reference");
  if (dataRefType) *dataRefType = movie->defaultRef.type;
  if (dataRef) {
    if (movie->defaultRef.flags & dataRefSelfReference) {
      if (MOVIES_NEW_ALIAS(movie->home.c_str(), dataRef) != noErr && !*dataRef)
        return MOVIES_FAIL(dataNoDataRef, "movie file cannot be named");
    } else if (PtrToHand(movie->defaultRef.data.data(), dataRef, s64(movie->defaultRef.data.size())) != noErr) {
      return MOVIES_FAIL(memFullErr, "no memory");
    }
  }
  MOVIES_OK();
  return noErr;
}

// Only checks the arguments. No sample data is read, so success says nothing about whether the
// data can be reached.
OSErr LoadMovieIntoRam(Movie movie, TimeValue time, TimeValue duration, s32) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  if (time < 0 || duration < 0) return MOVIES_FAIL(paramErr, "negative time");
  MOVIES_OK();
  return noErr;
}

std::string MOVIES_GET_MOVIE_FILE(Movie movie) { return movie ? movie->home : std::string(); }
