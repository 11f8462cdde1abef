// The movie model: movies, tracks and media, their edit lists and sample tables, user data,
// and the timecode arithmetic.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"

// ---- sample runs ---------------------------------------------------------------------------

bool MOVIES_SAMPLES::append(u64 offset, u32 size, u32 n, u32 dur, u16 desc, u16 flags, u32 chunk, u64 stride) {
  if (n == 0) return true;
  if (count + n > 0x7FFFFFFFu) return false;
  if (duration > (s64(1) << 62) - s64(n) * s64(dur)) return false;
  if (chunk == 0) chunk = n;
  if (n <= chunk) stride = 0;
  if (!runs.empty()) {
    MOVIES_RUN &L = runs.back();
    if (L.size == size && L.duration == dur && L.desc == desc && L.flags == flags && L.chunk == chunk &&
        L.count % L.chunk == 0) {
      u64 chunks = L.count / L.chunk;
      bool fits = false;
      if (chunks == 1 && L.stride == 0) {
        u64 minimum = L.offset + u64(L.chunk) * size;
        if (offset >= minimum && (n <= chunk || stride == offset - L.offset)) {
          L.stride = offset - L.offset;
          fits = true;
        }
      } else if (offset == L.offset + chunks * L.stride && (n <= chunk || stride == L.stride)) {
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
  r.firstSample = count;
  r.firstTime = duration;
  runs.push_back(r);
  count += n;
  duration += s64(n) * dur;
  return true;
}

s64 MOVIES_SAMPLES::run_at_time(s64 t) const {
  if (t < 0 || t >= duration || runs.empty()) return -1;
  auto it = std::upper_bound(runs.begin(), runs.end(), t, [](s64 v, const MOVIES_RUN &r) { return v < r.firstTime; });
  // Runs of zero duration share their start with the next one; take the last that covers t.
  while (it != runs.begin()) {
    --it;
    if (t < it->firstTime + s64(it->count) * it->duration) return it - runs.begin();
  }
  return -1;
}

s64 MOVIES_SAMPLES::run_at_sample(u64 n) const {
  if (n >= count || runs.empty()) return -1;
  auto it = std::upper_bound(runs.begin(), runs.end(), n, [](u64 v, const MOVIES_RUN &r) { return v < r.firstSample; });
  if (it == runs.begin()) return -1;
  return (it - 1) - runs.begin();
}

// ---- time helpers --------------------------------------------------------------------------

s64 MOVIES_EDIT_MEDIA_DURATION(s64 duration, Fixed rate, TimeScale movieScale, TimeScale mediaScale) {
  if (movieScale <= 0 || mediaScale <= 0) return 0;
  __int128 n = __int128(duration) * mediaScale * (rate > 0 ? rate : kMOVIES_FIXED_ONE);
  __int128 d = __int128(movieScale) * kMOVIES_FIXED_ONE;
  __int128 q = (n + d / 2) / d;
  return q > INT64_MAX ? INT64_MAX : s64(q);
}

namespace {

// Movie time of a media duration played at rate.
s64 movie_duration_of(s64 mediaDuration, Fixed rate, TimeScale movieScale, TimeScale mediaScale) {
  if (movieScale <= 0 || mediaScale <= 0 || rate <= 0) return 0;
  __int128 n = __int128(mediaDuration) * movieScale * kMOVIES_FIXED_ONE;
  __int128 d = __int128(mediaScale) * rate;
  __int128 q = (n + d / 2) / d;
  return q > INT64_MAX ? INT64_MAX : s64(q);
}

TimeScale media_scale(const TRACK_REC *t) { return t->media ? t->media->scale : t->movie->scale; }

}  // namespace

s64 MOVIES_TRACK_DURATION(const TRACK_REC *t) {
  s64 d = 0;
  for (const MOVIES_EDIT &e : t->edits) d += e.duration;
  return d;
}

s64 MOVIES_MOVIE_DURATION(const MOVIE_REC *m) {
  s64 d = 0;
  for (const auto &t : m->tracks) d = std::max(d, MOVIES_TRACK_DURATION(t.get()));
  return d;
}

// ---- data references -----------------------------------------------------------------------

namespace {

bool same_ref(const MOVIES_DATAREF &a, const MOVIES_DATAREF &b) {
  return a.type == b.type && (a.flags & dataRefSelfReference) == (b.flags & dataRefSelfReference) && a.data == b.data;
}

// True when an alias names the movie's own file.
bool names_home(const MOVIE_REC *movie, const MOVIES_DATAREF &ref) {
  if (movie->home.empty() || ref.type != AliasDataHandlerSubType || ref.data.empty()) return false;
  Handle h = nullptr;
  if (PtrToHand(ref.data.data(), &h, s64(ref.data.size())) != noErr) return false;
  std::string path;
  OSErr err = MOVIES_RESOLVE_ALIAS(h, nullptr, true, false, &path, nullptr);
  DisposeHandle(h);
  return err == noErr && path == MOVIES_REAL_PATH(movie->home, false);
}

MOVIES_DATAREF self_ref() {
  MOVIES_DATAREF r;
  r.type = AliasDataHandlerSubType;
  r.flags = dataRefSelfReference;
  return r;
}

}  // namespace

OSErr MOVIES_DATAREF_FROM_HANDLE(Handle h, OSType type, MOVIES_DATAREF *out) {
  if (!h) return MOVIES_FAIL(dataNoDataRef, "no data reference");
  if (type != AliasDataHandlerSubType && type != URLDataHandlerSubType)
    return MOVIES_FAIL(cantFindHandler, "no data handler for data references of type '" + bytes::fourcc_text(type) + "'");
  out->type = type;
  out->flags = 0;
  out->data.assign(*h, *h + GetHandleSize(h));
  out->state = 0;
  out->path.clear();
  out->fd = -1;
  return noErr;
}

void MOVIES_DATAREF_CLOSE(MOVIES_DATAREF &ref) {
  if (ref.fd >= 0) ::close(ref.fd);
  ref.fd = -1;
}

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool MOVIES_URL_TO_PATH(const std::vector<u8> &data, const std::string &home, std::string *out) {
  std::string s;
  for (u8 c : data) {
    if (!c) break;
    s.push_back(char(c));
  }
  std::string path;
  if (s.compare(0, 7, "file://") == 0) {
    path = s.substr(7);
    if (path.compare(0, 9, "localhost") == 0) path = path.substr(9);
    if (path.empty() || path[0] != '/') return false;
  } else if (s.find(':') != std::string::npos) {
    return false;  // another scheme
  } else {
    if (s.empty() || s[0] == '/' || home.empty()) return false;
    std::size_t slash = home.find_last_of('/');
    path = (slash == std::string::npos ? std::string(".") : home.substr(0, slash)) + "/" + s;
  }
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hexval(path[i + 1]) >= 0 && hexval(path[i + 2]) >= 0) {
      char c = char(hexval(path[i + 1]) * 16 + hexval(path[i + 2]));
      if (!c) return false;
      decoded.push_back(c);
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  *out = decoded;
  return true;
}

OSErr MOVIES_DATAREF_RESOLVE(const MOVIE_REC *movie, MOVIES_DATAREF &ref, bool for_write) {
  if (ref.state == 1) {
    struct stat sb;
    if (for_write || ::stat(ref.path.c_str(), &sb) == 0) return noErr;
  }
  std::string path;
  const char *home = movie && !movie->home.empty() ? movie->home.c_str() : nullptr;
  OSErr err = noErr;
  if (ref.flags & dataRefSelfReference) {
    if (!home) {
      err = MOVIES_FAIL(dataNoDataRef, "self-reference of a movie that has no file");
    } else {
      path = MOVIES_REAL_PATH(home, !for_write);
      if (path.empty()) err = MOVIES_FAIL(fnfErr, "movie file not found: " + movie->home);
    }
  } else if (ref.type == AliasDataHandlerSubType) {
    Handle h = nullptr;
    if (PtrToHand(ref.data.data(), &h, s64(ref.data.size())) != noErr) return MOVIES_FAIL(memFullErr, "no memory");
    err = MOVIES_RESOLVE_ALIAS(h, home, for_write, true, &path, nullptr);
    DisposeHandle(h);
  } else if (ref.type == URLDataHandlerSubType) {
    std::string p;
    if (!MOVIES_URL_TO_PATH(ref.data, home ? home : "", &p)) {
      err = MOVIES_FAIL(cantFindHandler, "URL data reference is not a file URL");
    } else if (!MOVIES_PATH_IS_ALLOWED(p, home, !for_write)) {
      err = MOVIES_FAIL(fnfErr, "data reference leads outside the allowed folders: " + p);
    } else {
      path = MOVIES_REAL_PATH(p, !for_write);
      if (path.empty()) err = MOVIES_FAIL(fnfErr, "file of URL not found: " + p);
    }
  } else {
    err = MOVIES_FAIL(cantFindHandler, "no data handler for '" + bytes::fourcc_text(ref.type) + "'");
  }
  if (err) {
    ref.state = -1;
    return err;
  }
  if (ref.path != path) MOVIES_DATAREF_CLOSE(ref);
  ref.path = path;
  ref.state = 1;
  return noErr;
}

// ---- movies --------------------------------------------------------------------------------

Movie NewMovie(s32 flags) {
  auto *m = new (std::nothrow) MOVIE_REC;
  if (!m) {
    MOVIES_FAIL(memFullErr, "no memory for a movie");
    return nullptr;
  }
  SetIdentityMatrix(&m->matrix);
  m->created = m->modified = MOVIES_NOW();
  m->active = (flags & newMovieActive) != 0;
  MOVIES_OK();
  return m;
}

namespace {

void close_media(MEDIA_REC *md) {
  if (!md) return;
  for (MOVIES_DATAREF &r : md->dataRefs) MOVIES_DATAREF_CLOSE(r);
  if (md->writeFd >= 0) ::close(md->writeFd);
  md->writeFd = -1;
}

#define MOVIE_OR(m, ret)                                   \
  do {                                                     \
    if (!(m)) {                                            \
      MOVIES_FAIL(invalidMovie, "no movie");               \
      return ret;                                          \
    }                                                      \
  } while (0)
#define TRACK_OR(t, ret)                                   \
  do {                                                     \
    if (!(t)) {                                            \
      MOVIES_FAIL(invalidTrack, "no track");               \
      return ret;                                          \
    }                                                      \
  } while (0)
#define MEDIA_OR(md, ret)                                  \
  do {                                                     \
    if (!(md)) {                                           \
      MOVIES_FAIL(invalidMedia, "no media");               \
      return ret;                                          \
    }                                                      \
  } while (0)

}  // namespace

void DisposeMovie(Movie movie) {
  if (!movie) return;
  for (auto &t : movie->tracks) close_media(t->media.get());
  delete movie;
}

TimeScale GetMovieTimeScale(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return movie->scale;
}

void SetMovieTimeScale(Movie movie, TimeScale timeScale) {
  MOVIE_OR(movie, );
  if (timeScale <= 0) {
    MOVIES_FAIL(paramErr, "time scale must be positive");
    return;
  }
  TimeScale old = movie->scale;
  if (old != timeScale) {
    for (auto &t : movie->tracks)
      for (MOVIES_EDIT &e : t->edits) e.duration = MOVIES_RESCALE(e.duration, old, timeScale);
    for (s64 *v : {&movie->previewTime, &movie->previewDuration, &movie->posterTime, &movie->selectionTime,
                   &movie->selectionDuration, &movie->currentTime})
      *v = MOVIES_RESCALE(*v, old, timeScale);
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

Fixed GetMoviePreferredRate(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return movie->rate;
}
void SetMoviePreferredRate(Movie movie, Fixed rate) {
  MOVIE_OR(movie, );
  movie->rate = rate;
  MOVIES_OK();
}
s16 GetMoviePreferredVolume(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return movie->volume;
}
void SetMoviePreferredVolume(Movie movie, s16 volume) {
  MOVIE_OR(movie, );
  movie->volume = volume;
  MOVIES_OK();
}

namespace {

Rect natural_box(const MOVIE_REC *m) {
  Rect box{0, 0, 0, 0};
  bool any = false;
  for (const auto &t : m->tracks) {
    if (!t->enabled || t->width <= 0 || t->height <= 0) continue;
    Rect r{0, 0, s16(std::min<s32>(t->height >> 16, 32767)), s16(std::min<s32>(t->width >> 16, 32767))};
    TransformRect(&t->matrix, &r);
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

}  // namespace

void GetMovieBox(Movie movie, Rect *boxRect) {
  MOVIE_OR(movie, );
  if (!boxRect) return;
  Rect r = natural_box(movie);
  TransformRect(&movie->matrix, &r);
  *boxRect = r;
  MOVIES_OK();
}

void SetMovieBox(Movie movie, const Rect *boxRect) {
  MOVIE_OR(movie, );
  if (!boxRect) return;
  Rect n = natural_box(movie);
  if (n.right == n.left || n.bottom == n.top) {
    SetIdentityMatrix(&movie->matrix);
    TranslateMatrix(&movie->matrix, Fixed(boxRect->left) << 16, Fixed(boxRect->top) << 16);
  } else {
    RectMatrix(&movie->matrix, &n, boxRect);
  }
  MOVIES_OK();
}

void GetMovieMatrix(Movie movie, MatrixRecord *matrix) {
  MOVIE_OR(movie, );
  if (matrix) *matrix = movie->matrix;
  MOVIES_OK();
}
void SetMovieMatrix(Movie movie, const MatrixRecord *matrix) {
  MOVIE_OR(movie, );
  if (matrix)
    movie->matrix = *matrix;
  else
    SetIdentityMatrix(&movie->matrix);
  MOVIES_OK();
}

s32 GetMovieTrackCount(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return s32(movie->tracks.size());
}

Track GetMovieIndTrack(Movie movie, s32 index) {
  MOVIE_OR(movie, nullptr);
  if (index < 1 || std::size_t(index) > movie->tracks.size()) {
    MOVIES_FAIL(badTrackIndex, "no track at that index");
    return nullptr;
  }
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

Boolean GetMovieActive(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return movie->active;
}
void SetMovieActive(Movie movie, Boolean active) {
  MOVIE_OR(movie, );
  movie->active = active != 0;
  MOVIES_OK();
}

void SetMovieActiveSegment(Movie movie, TimeValue startTime, TimeValue duration) {
  MOVIE_OR(movie, );
  if (startTime == -1 || duration < 0) {
    movie->activeStart = -1;
    movie->activeDuration = -1;
  } else {
    movie->activeStart = startTime;
    movie->activeDuration = duration;
  }
  MOVIES_OK();
}

void GetMovieActiveSegment(Movie movie, TimeValue *startTime, TimeValue *duration) {
  MOVIE_OR(movie, );
  if (startTime) *startTime = MOVIES_CLAMP_TV(movie->activeStart);
  if (duration) *duration = MOVIES_CLAMP_TV(movie->activeDuration);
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
  if (selectionTime) *selectionTime = MOVIES_CLAMP_TV(movie->selectionTime);
  if (selectionDuration) *selectionDuration = MOVIES_CLAMP_TV(movie->selectionDuration);
  MOVIES_OK();
}

TimeValue GetMovieTime(Movie movie, TimeRecord *currentTime) {
  MOVIE_OR(movie, 0);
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
  movie->currentTime = newTime < 0 ? 0 : newTime;
  MOVIES_OK();
}

void GoToBeginningOfMovie(Movie movie) {
  MOVIE_OR(movie, );
  movie->currentTime = movie->activeDuration >= 0 ? movie->activeStart : 0;
  MOVIES_OK();
}

void SetMoviePlayHints(Movie movie, s32 flags, s32 flagsMask) {
  MOVIE_OR(movie, );
  movie->playHints = (movie->playHints & ~flagsMask) | (flags & flagsMask);
  MOVIES_OK();
}

s32 MOVIES_GET_MOVIE_PLAY_HINTS(Movie movie) {
  MOVIE_OR(movie, 0);
  MOVIES_OK();
  return movie->playHints;
}

UserData GetMovieUserData(Movie movie) {
  MOVIE_OR(movie, nullptr);
  MOVIES_OK();
  return &movie->userData;
}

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

OSErr LoadMovieIntoRam(Movie movie, TimeValue time, TimeValue duration, s32) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  if (time < 0 || duration < 0) return MOVIES_FAIL(paramErr, "negative time");
  MOVIES_OK();
  return noErr;
}

std::string MOVIES_GET_MOVIE_FILE(Movie movie) { return movie ? movie->home : std::string(); }

// ---- tracks --------------------------------------------------------------------------------

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, s16 trackVolume) {
  MOVIE_OR(movie, nullptr);
  if (movie->nextTrackID <= 0) {
    MOVIES_FAIL(invalidTrack, "no track ids left");
    return nullptr;
  }
  auto t = std::unique_ptr<TRACK_REC>(new (std::nothrow) TRACK_REC);
  if (!t) {
    MOVIES_FAIL(memFullErr, "no memory for a track");
    return nullptr;
  }
  t->movie = movie;
  t->id = movie->nextTrackID++;
  t->width = width;
  t->height = height;
  t->volume = trackVolume;
  SetIdentityMatrix(&t->matrix);
  t->created = t->modified = MOVIES_NOW();
  Track raw = t.get();
  movie->tracks.push_back(std::move(t));
  MOVIES_OK();
  return raw;
}

void DisposeMovieTrack(Track track) {
  TRACK_OR(track, );
  MOVIE_REC *m = track->movie;
  close_media(track->media.get());
  for (auto it = m->tracks.begin(); it != m->tracks.end(); ++it)
    if (it->get() == track) {
      m->tracks.erase(it);
      break;
    }
  MOVIES_OK();
}

s32 GetTrackID(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return track->id;
}
Movie GetTrackMovie(Track track) {
  TRACK_OR(track, nullptr);
  MOVIES_OK();
  return track->movie;
}
Media GetTrackMedia(Track track) {
  TRACK_OR(track, nullptr);
  MOVIES_OK();
  return track->media.get();
}
Boolean GetTrackEnabled(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return track->enabled;
}
void SetTrackEnabled(Track track, Boolean isEnabled) {
  TRACK_OR(track, );
  track->enabled = isEnabled != 0;
  MOVIES_OK();
}
s16 GetTrackLayer(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return track->layer;
}
void SetTrackLayer(Track track, s16 layer) {
  TRACK_OR(track, );
  track->layer = layer;
  MOVIES_OK();
}
s16 GetTrackVolume(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return track->volume;
}
void SetTrackVolume(Track track, s16 volume) {
  TRACK_OR(track, );
  track->volume = volume;
  MOVIES_OK();
}
void GetTrackDimensions(Track track, Fixed *width, Fixed *height) {
  TRACK_OR(track, );
  if (width) *width = track->width;
  if (height) *height = track->height;
  MOVIES_OK();
}
void SetTrackDimensions(Track track, Fixed width, Fixed height) {
  TRACK_OR(track, );
  track->width = width;
  track->height = height;
  MOVIES_OK();
}
void GetTrackMatrix(Track track, MatrixRecord *matrix) {
  TRACK_OR(track, );
  if (matrix) *matrix = track->matrix;
  MOVIES_OK();
}
void SetTrackMatrix(Track track, const MatrixRecord *matrix) {
  TRACK_OR(track, );
  if (matrix)
    track->matrix = *matrix;
  else
    SetIdentityMatrix(&track->matrix);
  MOVIES_OK();
}

void SetTrackLoadSettings(Track track, TimeValue preloadTime, TimeValue preloadDuration, s32 preloadFlags,
                          s32 defaultHints) {
  TRACK_OR(track, );
  track->preloadTime = preloadTime;
  track->preloadDuration = preloadDuration;
  track->preloadFlags = preloadFlags;
  track->defaultHints = defaultHints;
  track->loadSet = true;
  MOVIES_OK();
}

void GetTrackLoadSettings(Track track, TimeValue *preloadTime, TimeValue *preloadDuration, s32 *preloadFlags,
                          s32 *defaultHints) {
  TRACK_OR(track, );
  if (preloadTime) *preloadTime = track->preloadTime;
  if (preloadDuration) *preloadDuration = track->preloadDuration;
  if (preloadFlags) *preloadFlags = track->preloadFlags;
  if (defaultHints) *defaultHints = track->defaultHints;
  MOVIES_OK();
}

UserData GetTrackUserData(Track track) {
  TRACK_OR(track, nullptr);
  MOVIES_OK();
  return &track->userData;
}

OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, s32 *addedIndex) {
  if (!theTrack || !refTrack) return MOVIES_FAIL(invalidTrack, "no track");
  if (theTrack->movie != refTrack->movie) return MOVIES_FAIL(trackNotInMovie, "tracks of different movies");
  for (auto &[kind, ids] : theTrack->references)
    if (kind == refType) {
      ids.push_back(refTrack->id);
      if (addedIndex) *addedIndex = s32(ids.size());
      MOVIES_OK();
      return noErr;
    }
  theTrack->references.push_back({refType, {refTrack->id}});
  if (addedIndex) *addedIndex = 1;
  MOVIES_OK();
  return noErr;
}

Track GetTrackReference(Track theTrack, OSType refType, s32 index) {
  TRACK_OR(theTrack, nullptr);
  for (const auto &[kind, ids] : theTrack->references)
    if (kind == refType && index >= 1 && std::size_t(index) <= ids.size()) {
      for (auto &t : theTrack->movie->tracks)
        if (t->id == ids[std::size_t(index - 1)]) {
          MOVIES_OK();
          return t.get();
        }
    }
  MOVIES_FAIL(badTrackIndex, "no such track reference");
  return nullptr;
}

s32 GetTrackReferenceCount(Track theTrack, OSType refType) {
  TRACK_OR(theTrack, 0);
  MOVIES_OK();
  for (const auto &[kind, ids] : theTrack->references)
    if (kind == refType) return s32(ids.size());
  return 0;
}

TimeValue64 MOVIES_GET_TRACK_DURATION64(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return MOVIES_TRACK_DURATION(track);
}

TimeValue GetTrackDuration(Track track) { return MOVIES_CLAMP_TV(MOVIES_GET_TRACK_DURATION64(track)); }

s32 MOVIES_GET_TRACK_EDIT_COUNT(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return s32(track->edits.size());
}

OSErr MOVIES_GET_TRACK_EDIT(Track track, s32 index, TimeValue64 *duration, TimeValue64 *mediaTime, Fixed *rate) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (index < 1 || std::size_t(index) > track->edits.size()) return MOVIES_FAIL(badEditIndex, "no edit at that index");
  const MOVIES_EDIT &e = track->edits[std::size_t(index - 1)];
  if (duration) *duration = e.duration;
  if (mediaTime) *mediaTime = e.mediaTime;
  if (rate) *rate = e.rate;
  MOVIES_OK();
  return noErr;
}

// ---- edits ---------------------------------------------------------------------------------

namespace {

// Makes an edit boundary at track time `at` (0 <= at); answers the index of the edit that
// starts there (edits.size() at or past the end).
std::size_t split_at(TRACK_REC *t, s64 at) {
  s64 pos = 0;
  TimeScale ms = media_scale(t);
  for (std::size_t i = 0; i < t->edits.size(); ++i) {
    if (pos == at) return i;
    MOVIES_EDIT &e = t->edits[i];
    if (at < pos + e.duration) {
      MOVIES_EDIT a = e, b = e;
      a.duration = at - pos;
      b.duration = e.duration - a.duration;
      if (e.mediaTime >= 0) {
        s64 md = std::min(MOVIES_EDIT_MEDIA_DURATION(a.duration, e.rate, t->movie->scale, ms), e.mediaDuration);
        a.mediaDuration = md;
        b.mediaTime = e.mediaTime + md;
        b.mediaDuration = e.mediaDuration - md;
      }
      t->edits[i] = a;
      t->edits.insert(t->edits.begin() + long(i) + 1, b);
      return i + 1;
    }
    pos += e.duration;
  }
  return t->edits.size();
}

bool exact(const TRACK_REC *t, const MOVIES_EDIT &e) {
  return e.duration == movie_duration_of(e.mediaDuration, e.rate, t->movie->scale, media_scale(t));
}

// Inserts an edit at track time `at`, padding with an empty edit past the end, and extends
// the last edit instead when the new one continues it in the media.
void insert_edit(TRACK_REC *t, s64 at, const MOVIES_EDIT &e) {
  if (e.duration <= 0) return;
  s64 total = MOVIES_TRACK_DURATION(t);
  if (at >= total) {
    if (at > total) {
      t->edits.push_back({at - total, -1, 0, kMOVIES_FIXED_ONE});
    } else if (!t->edits.empty() && e.mediaTime >= 0) {
      MOVIES_EDIT &last = t->edits.back();
      if (last.mediaTime >= 0 && last.rate == e.rate && last.mediaTime + last.mediaDuration == e.mediaTime &&
          exact(t, last) && exact(t, e)) {
        last.mediaDuration += e.mediaDuration;
        last.duration = movie_duration_of(last.mediaDuration, last.rate, t->movie->scale, media_scale(t));
        return;
      }
    } else if (!t->edits.empty() && e.mediaTime < 0 && t->edits.back().mediaTime < 0) {
      t->edits.back().duration += e.duration;
      return;
    }
    t->edits.push_back(e);
    return;
  }
  std::size_t i = split_at(t, at);
  t->edits.insert(t->edits.begin() + long(i), e);
}

// The pieces of a track's edit list in [from, from + len): movie durations and media ranges.
std::vector<MOVIES_EDIT> pieces(const TRACK_REC *t, s64 from, s64 len) {
  std::vector<MOVIES_EDIT> out;
  s64 pos = 0, end = from + len;
  TimeScale ms = media_scale(t);
  for (const MOVIES_EDIT &e : t->edits) {
    s64 a = std::max(from, pos), b = std::min(end, pos + e.duration);
    if (a < b) {
      MOVIES_EDIT p = e;
      p.duration = b - a;
      if (e.mediaTime >= 0) {
        s64 skip = std::min(MOVIES_EDIT_MEDIA_DURATION(a - pos, e.rate, t->movie->scale, ms), e.mediaDuration);
        s64 md = std::min(MOVIES_EDIT_MEDIA_DURATION(b - a, e.rate, t->movie->scale, ms), e.mediaDuration - skip);
        if (a == pos && b == pos + e.duration) {
          skip = 0;
          md = e.mediaDuration;
        }
        p.mediaTime = e.mediaTime + skip;
        p.mediaDuration = md;
      }
      out.push_back(p);
    }
    pos += e.duration;
    if (pos >= end) break;
  }
  return out;
}

// A data reference of src's movie as dst's movie should hold it.
MOVIES_DATAREF carry_ref(const MOVIE_REC *src, const MOVIE_REC *dst, const MOVIES_DATAREF &r) {
  MOVIES_DATAREF out;
  out.type = r.type;
  out.flags = r.flags & dataRefSelfReference;
  out.data = r.data;
  if (!(r.flags & dataRefSelfReference)) return out;
  if (src->home.empty()) return out;
  if (!dst->home.empty() && MOVIES_REAL_PATH(dst->home, false) == MOVIES_REAL_PATH(src->home, false)) return out;
  AliasHandle h = nullptr;
  MOVIES_NEW_ALIAS(src->home.c_str(), &h);
  if (h) {
    out.flags = 0;
    out.data.assign(*h, *h + GetHandleSize(h));
    DisposeHandle(h);
  }
  return out;
}

u16 find_or_add_ref(MEDIA_REC *md, const MOVIES_DATAREF &r) {
  for (std::size_t i = 0; i < md->dataRefs.size(); ++i)
    if (same_ref(md->dataRefs[i], r)) return u16(i + 1);
  if (md->dataRefs.size() >= 0xFFFF) return 0;
  md->dataRefs.push_back(r);
  return u16(md->dataRefs.size());
}

u16 find_or_add_desc(MEDIA_REC *md, std::vector<u8> &&bytes) {
  if (md->lastDesc && md->descs[md->lastDesc - 1u] == bytes) return md->lastDesc;
  for (std::size_t i = 0; i < md->descs.size(); ++i)
    if (md->descs[i] == bytes) return md->lastDesc = u16(i + 1);
  if (md->descs.size() >= 0xFFFF) return 0;
  md->descs.push_back(std::move(bytes));
  return md->lastDesc = u16(md->descs.size());
}

// Copies the samples of src that play in [mt, mt + md) to the end of dst; answers the
// media time in dst at which media time mt of src now lies.
OSErr copy_samples(TRACK_REC *srcTrack, MEDIA_REC *src, TRACK_REC *dstTrack, MEDIA_REC *dst, s64 mt, s64 md,
                   s64 *dstTime) {
  s64 before = dst->samples.duration;
  *dstTime = before;
  if (md <= 0) return noErr;
  s64 r = src->samples.run_at_time(mt);
  if (r < 0) return noErr;
  s64 end = mt + md;
  std::vector<u16> descMap(src->descs.size() + 1, 0);
  bool first = true;
  for (std::size_t i = std::size_t(r); i < src->samples.runs.size(); ++i) {
    const MOVIES_RUN &R = src->samples.runs[i];
    if (R.firstTime >= end) break;
    u64 k0 = 0, k1 = R.count;
    if (R.duration) {
      if (mt > R.firstTime) k0 = u64((mt - R.firstTime) / R.duration);
      s64 lim = (end - R.firstTime + R.duration - 1) / R.duration;
      if (lim < s64(k1)) k1 = u64(lim);
    }
    if (k0 >= k1) continue;
    if (first) {
      *dstTime = before + MOVIES_RESCALE(mt - (R.firstTime + s64(k0) * R.duration), src->scale, dst->scale);
      first = false;
    }
    u16 d = R.desc < descMap.size() ? descMap[R.desc] : 0;
    if (!d) {
      if (R.desc == 0 || R.desc > src->descs.size()) return MOVIES_FAIL(invalidSampleDescIndex, "bad description index");
      std::vector<u8> bytes = src->descs[R.desc - 1u];
      u16 srcRef = bytes.size() >= 16 ? bytes::get_u16_be(bytes.data() + kMOVIES_DESC_DATAREF_INDEX_AT) : 0;
      if (srcRef == 0 || srcRef > src->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "bad data reference index");
      u16 dref = find_or_add_ref(dst, carry_ref(srcTrack->movie, dstTrack->movie, src->dataRefs[srcRef - 1u]));
      if (!dref) return MOVIES_FAIL(badDataRefIndex, "too many data references");
      bytes::put_u16_be(bytes.data() + kMOVIES_DESC_DATAREF_INDEX_AT, dref);
      d = find_or_add_desc(dst, std::move(bytes));
      if (!d) return MOVIES_FAIL(invalidSampleDescIndex, "too many descriptions");
      descMap[R.desc] = d;
    }
    u32 dur = R.duration;
    if (src->scale != dst->scale && dur) dur = u32(std::max<s64>(1, MOVIES_RESCALE(dur, src->scale, dst->scale)));
    // The first piece may start inside a chunk; the rest follow the run's chunks.
    u64 k = k0;
    u64 inChunk = k % R.chunk;
    if (inChunk) {
      u32 n = u32(std::min<u64>(R.chunk - inChunk, k1 - k));
      if (!dst->samples.append(MOVIES_SAMPLES::sample_offset(R, k), R.size, n, dur, d, R.flags, n, 0))
        return MOVIES_FAIL(invalidSampleTable, "too many samples");
      k += n;
    }
    if (k < k1) {
      if (!dst->samples.append(MOVIES_SAMPLES::sample_offset(R, k), R.size, u32(k1 - k), dur, d, R.flags, R.chunk,
                               R.stride))
        return MOVIES_FAIL(invalidSampleTable, "too many samples");
    }
  }
  return noErr;
}

}  // namespace

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (!track->media) return MOVIES_FAIL(invalidMedia, "track has no media");
  if (mediaDuration < 0) return MOVIES_FAIL(invalidDuration, "negative duration");
  if (mediaTime < 0) return MOVIES_FAIL(invalidTime, "negative media time");
  if (mediaRate <= 0) return MOVIES_FAIL(paramErr, "rate must be positive");
  if (trackStart < -1) return MOVIES_FAIL(invalidTime, "bad track time");
  MOVIES_EDIT e{movie_duration_of(mediaDuration, mediaRate, track->movie->scale, track->media->scale), mediaTime,
                mediaDuration, mediaRate};
  s64 at = trackStart < 0 ? MOVIES_TRACK_DURATION(track) : trackStart;
  insert_edit(track, at, e);
  track->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

OSErr InsertEmptyTrackSegment(Track dstTrack, TimeValue dstIn, TimeValue dstDuration) {
  if (!dstTrack) return MOVIES_FAIL(invalidTrack, "no track");
  if (dstIn < 0 || dstDuration < 0) return MOVIES_FAIL(invalidTime, "negative time");
  insert_edit(dstTrack, dstIn, {dstDuration, -1, 0, kMOVIES_FIXED_ONE});
  MOVIES_OK();
  return noErr;
}

OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn) {
  if (!srcTrack || !dstTrack) return MOVIES_FAIL(invalidTrack, "no track");
  if (srcIn < 0 || srcDuration < 0 || dstIn < 0) return MOVIES_FAIL(invalidTime, "negative time");
  MEDIA_REC *src = srcTrack->media.get(), *dst = dstTrack->media.get();
  if (!src || !dst) return MOVIES_FAIL(invalidMedia, "track has no media");
  if (src->type != dst->type) return MOVIES_FAIL(mediaTypesDontMatch, "media types differ");
  std::vector<MOVIES_EDIT> list = pieces(srcTrack, srcIn, srcDuration);
  s64 at = dstIn;
  for (const MOVIES_EDIT &p : list) {
    MOVIES_EDIT e = p;
    e.duration = MOVIES_RESCALE(p.duration, srcTrack->movie->scale, dstTrack->movie->scale);
    if (p.mediaTime >= 0 && src != dst) {
      s64 t = 0;
      if (OSErr err = copy_samples(srcTrack, src, dstTrack, dst, p.mediaTime, p.mediaDuration, &t)) return err;
      e.mediaTime = t;
      e.mediaDuration = MOVIES_RESCALE(p.mediaDuration, src->scale, dst->scale);
    }
    insert_edit(dstTrack, at, e);
    at += e.duration;
  }
  dstTrack->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (startTime < 0 || duration < 0) return MOVIES_FAIL(invalidTime, "negative time");
  s64 total = MOVIES_TRACK_DURATION(track);
  if (startTime >= total || duration == 0) {
    MOVIES_OK();
    return noErr;
  }
  std::size_t a = split_at(track, startTime);
  std::size_t b = split_at(track, std::min<s64>(total, s64(startTime) + duration));
  track->edits.erase(track->edits.begin() + long(a), track->edits.begin() + long(b));
  track->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

OSErr ScaleTrackSegment(Track track, TimeValue startTime, TimeValue oldDuration, TimeValue newDuration) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (startTime < 0 || oldDuration <= 0 || newDuration <= 0) return MOVIES_FAIL(invalidDuration, "bad durations");
  s64 total = MOVIES_TRACK_DURATION(track);
  if (s64(startTime) + oldDuration > total) return MOVIES_FAIL(timeNotInTrack, "segment beyond the track");
  std::size_t a = split_at(track, startTime);
  std::size_t b = split_at(track, s64(startTime) + oldDuration);
  s64 done = 0, pos = 0;
  for (std::size_t i = a; i < b; ++i) {
    MOVIES_EDIT &e = track->edits[i];
    pos += e.duration;
    s64 scaled = MOVIES_RESCALE(pos, oldDuration, newDuration) - done;
    if (scaled <= 0) scaled = 1;
    if (e.mediaTime >= 0) {
      __int128 r = __int128(e.rate) * e.duration / scaled;
      e.rate = Fixed(std::max<__int128>(1, std::min<__int128>(r, 0x7FFFFFFF)));
    }
    e.duration = scaled;
    done += scaled;
  }
  track->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

TimeValue TrackTimeToMediaTime(TimeValue value, Track track) {
  TRACK_OR(track, -1);
  MOVIES_OK();
  if (value < 0) return -1;
  s64 pos = 0;
  for (const MOVIES_EDIT &e : track->edits) {
    if (value < pos + e.duration) {
      if (e.mediaTime < 0) return -1;
      s64 into = MOVIES_EDIT_MEDIA_DURATION(value - pos, e.rate, track->movie->scale, media_scale(track));
      return MOVIES_CLAMP_TV(e.mediaTime + std::min(into, std::max<s64>(0, e.mediaDuration - 1)));
    }
    pos += e.duration;
  }
  return -1;
}

// ---- media ---------------------------------------------------------------------------------

namespace {

const char *handler_name(OSType type) {
  switch (type) {
    case VideoMediaType: return "Apple Video Media Handler";
    case SoundMediaType: return "Apple Sound Media Handler";
    case TimeCodeMediaType: return "Apple Time Code Media Handler";
    case TextMediaType: return "Apple Text Media Handler";
    case MPEGMediaType: return "Apple MPEG Media Handler";
    case MusicMediaType: return "Apple Music Media Handler";
    case TweenMediaType: return "Apple Tween Media Handler";
  }
  return "Apple Base Media Handler";
}

}  // namespace

Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType) {
  TRACK_OR(track, nullptr);
  if (track->media) {
    MOVIES_FAIL(invalidMedia, "track already has a media");
    return nullptr;
  }
  if (timeScale <= 0) {
    MOVIES_FAIL(paramErr, "time scale must be positive");
    return nullptr;
  }
  auto md = std::unique_ptr<MEDIA_REC>(new (std::nothrow) MEDIA_REC);
  if (!md) {
    MOVIES_FAIL(memFullErr, "no memory for a media");
    return nullptr;
  }
  MOVIE_REC *movie = track->movie;
  if (dataRef) {
    MOVIES_DATAREF r;
    if (MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r) != noErr) return nullptr;
    if (names_home(movie, r)) r = self_ref();
    md->dataRefs.push_back(std::move(r));
  } else if (movie->hasDefault) {
    MOVIES_DATAREF r = movie->defaultRef;
    r.state = 0;
    r.fd = -1;
    md->dataRefs.push_back(std::move(r));
  } else {
    md->dataRefs.push_back(self_ref());
  }
  md->track = track;
  md->type = mediaType;
  md->scale = timeScale;
  md->created = md->modified = MOVIES_NOW();
  const char *name = handler_name(mediaType);
  md->handlerName[0] = u8(std::strlen(name));
  std::memcpy(md->handlerName + 1, name, md->handlerName[0]);
  md->handler.media = md.get();
  if (mediaType == TimeCodeMediaType) {
    md->handler.tcText.txSize = 12;
    md->handler.tcText.foreColor = {0xFFFF, 0xFFFF, 0xFFFF};
  }
  track->media = std::move(md);
  MOVIES_OK();
  return track->media.get();
}

void DisposeTrackMedia(Media media) {
  MEDIA_OR(media, );
  close_media(media);
  TRACK_REC *t = media->track;
  t->media.reset();
  MOVIES_OK();
}

Track GetMediaTrack(Media media) {
  MEDIA_OR(media, nullptr);
  MOVIES_OK();
  return media->track;
}
TimeScale GetMediaTimeScale(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return media->scale;
}
void SetMediaTimeScale(Media media, TimeScale timeScale) {
  MEDIA_OR(media, );
  if (timeScale <= 0) {
    MOVIES_FAIL(paramErr, "time scale must be positive");
    return;
  }
  media->scale = timeScale;
  MOVIES_OK();
}
TimeValue64 MOVIES_GET_MEDIA_DURATION64(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return media->samples.duration;
}
TimeValue GetMediaDuration(Media media) { return MOVIES_CLAMP_TV(MOVIES_GET_MEDIA_DURATION64(media)); }
s32 GetMediaSampleCount(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return s32(media->samples.count);
}
MediaHandler GetMediaHandler(Media media) {
  MEDIA_OR(media, nullptr);
  MOVIES_OK();
  return &media->handler;
}

void GetMediaHandlerDescription(Media media, OSType *mediaType, Str255 creatorName, OSType *creatorManufacturer) {
  MEDIA_OR(media, );
  if (mediaType) *mediaType = media->type;
  if (creatorName) std::memcpy(creatorName, media->handlerName, media->handlerName[0] + 1u);
  if (creatorManufacturer) *creatorManufacturer = FOURCC("appl");
  MOVIES_OK();
}

void SetMediaPreferredChunkSize(Media media, s32 maxChunkSize) {
  MEDIA_OR(media, );
  media->preferredChunkSize = maxChunkSize;
  MOVIES_OK();
}
s32 GetMediaPreferredChunkSize(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return media->preferredChunkSize;
}

OSErr GetMediaDataRefCount(Media media, s16 *count) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (count) *count = s16(std::min<std::size_t>(media->dataRefs.size(), 0x7FFF));
  MOVIES_OK();
  return noErr;
}

OSErr GetMediaDataRef(Media media, s16 index, Handle *dataRef, OSType *dataRefType, s32 *dataRefAttributes) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (index < 1 || std::size_t(index) > media->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "no such data reference");
  const MOVIES_DATAREF &r = media->dataRefs[std::size_t(index - 1)];
  const MOVIE_REC *movie = media->track->movie;
  if (dataRefType) *dataRefType = r.type;
  if (dataRefAttributes)
    *dataRefAttributes = ((r.flags & dataRefSelfReference) ? dataRefSelfReference : 0) |
                         (r.state < 0 ? dataRefWasNotResolved : 0);
  if (dataRef) {
    *dataRef = nullptr;
    if ((r.flags & dataRefSelfReference) && !movie->home.empty()) {
      MOVIES_NEW_ALIAS(movie->home.c_str(), dataRef);
      if (!*dataRef) return MOVIES_FAIL(dataNoDataRef, "movie file cannot be named");
    } else if (PtrToHand(r.data.data(), dataRef, s64(r.data.size())) != noErr) {
      return MOVIES_FAIL(memFullErr, "no memory");
    }
  }
  MOVIES_OK();
  return noErr;
}

OSErr AddMediaDataRef(Media media, s16 *index, Handle dataRef, OSType dataRefType) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  MOVIES_DATAREF r;
  if (OSErr err = MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r)) return err;
  if (names_home(media->track->movie, r)) r = self_ref();
  u16 i = find_or_add_ref(media, r);
  if (!i || i > 0x7FFF) return MOVIES_FAIL(badDataRefIndex, "too many data references");
  if (index) *index = s16(i);
  MOVIES_OK();
  return noErr;
}

OSErr SetMediaDataRef(Media media, s16 index, Handle dataRef, OSType dataRefType) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (index < 1 || std::size_t(index) > media->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "no such data reference");
  MOVIES_DATAREF r;
  if (OSErr err = MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r)) return err;
  if (names_home(media->track->movie, r)) r = self_ref();
  MOVIES_DATAREF_CLOSE(media->dataRefs[std::size_t(index - 1)]);
  media->dataRefs[std::size_t(index - 1)] = std::move(r);
  MOVIES_OK();
  return noErr;
}

s32 GetMediaSampleDescriptionCount(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return s32(media->descs.size());
}

void GetMediaSampleDescription(Media media, s32 index, SampleDescriptionHandle descH) {
  MEDIA_OR(media, );
  if (index < 1 || std::size_t(index) > media->descs.size()) {
    MOVIES_FAIL(invalidSampleDescIndex, "no such sample description");
    return;
  }
  if (!descH) {
    MOVIES_OK();
    return;
  }
  const std::vector<u8> &d = media->descs[std::size_t(index - 1)];
  if (SetHandleSize(descH, s64(d.size())) != noErr) {
    MOVIES_FAIL(memFullErr, "no memory");
    return;
  }
  std::memcpy(*descH, d.data(), d.size());
  MOVIES_OK();
}

namespace {

// Checks a caller's description and gives it a data-reference index of this media.
OSErr take_desc(MEDIA_REC *md, SampleDescriptionHandle h, std::vector<u8> *out) {
  if (!h) return MOVIES_FAIL(invalidSampleDescription, "no sample description");
  s64 n = GetHandleSize(h);
  if (n < 16) return MOVIES_FAIL(invalidSampleDescription, "sample description too short");
  u32 size = bytes::get_u32_be(*h);
  if (size < 16 || size > n) return MOVIES_FAIL(invalidSampleDescription, "sample description size does not fit");
  out->assign(*h, *h + size);
  u16 ref = bytes::get_u16_be(out->data() + kMOVIES_DESC_DATAREF_INDEX_AT);
  if (md->dataRefs.empty()) md->dataRefs.push_back(self_ref());
  if (ref == 0) {
    ref = 1;
    bytes::put_u16_be(out->data() + kMOVIES_DESC_DATAREF_INDEX_AT, ref);
  }
  if (ref > md->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "description names a missing data reference");
  return noErr;
}

OSErr add_refs(MEDIA_REC *md, SampleDescriptionHandle descH, const SampleReference64Record *refs, s32 count,
               TimeValue *sampleTime) {
  if (count <= 0 || !refs) return MOVIES_FAIL(paramErr, "no sample references");
  std::vector<u8> bytes;
  if (OSErr err = take_desc(md, descH, &bytes)) return err;
  for (s32 i = 0; i < count; ++i) {
    const SampleReference64Record &r = refs[i];
    if (r.numberOfSamples == 0 || r.dataSize % r.numberOfSamples != 0)
      return MOVIES_FAIL(paramErr, "data size is not a whole number of samples");
    if (r.durationPerSample < 0) return MOVIES_FAIL(invalidDuration, "negative sample duration");
    if (r.dataOffset < 0) return MOVIES_FAIL(paramErr, "negative data offset");
  }
  std::vector<u8> copy = bytes;
  u16 d = find_or_add_desc(md, std::move(copy));
  if (!d) return MOVIES_FAIL(invalidSampleDescIndex, "too many descriptions");
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(md->samples.duration);
  for (s32 i = 0; i < count; ++i) {
    const SampleReference64Record &r = refs[i];
    u32 each = r.dataSize / r.numberOfSamples;
    if (!md->samples.append(u64(r.dataOffset), each, r.numberOfSamples, u32(r.durationPerSample), d,
                            u16(r.sampleFlags), r.numberOfSamples, 0))
      return MOVIES_FAIL(invalidSampleTable, "too many samples in one media");
  }
  md->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

}  // namespace

OSErr SetMediaSampleDescription(Media media, s32 index, SampleDescriptionHandle descH) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (index < 1 || std::size_t(index) > media->descs.size())
    return MOVIES_FAIL(invalidSampleDescIndex, "no such sample description");
  std::vector<u8> bytes;
  if (OSErr err = take_desc(media, descH, &bytes)) return err;
  media->descs[std::size_t(index - 1)] = std::move(bytes);
  media->lastDesc = 0;
  MOVIES_OK();
  return noErr;
}

OSErr BeginMediaEdits(Media media) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  media->editing = true;
  MOVIES_OK();
  return noErr;
}

OSErr EndMediaEdits(Media media) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (media->writeFd >= 0) ::close(media->writeFd);
  media->writeFd = -1;
  media->writePath.clear();
  media->editing = false;
  MOVIES_OK();
  return noErr;
}

OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples,
                                 const SampleReference64Record *sampleRefs, TimeValue *sampleTime) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  return add_refs(media, sampleDescriptionH, sampleRefs, numberOfSamples, sampleTime);
}

OSErr AddMediaSampleReference(Media media, s64 dataOffset, u32 size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples, s16 sampleFlags,
                              TimeValue *sampleTime) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (numberOfSamples <= 0) return MOVIES_FAIL(paramErr, "no samples");
  SampleReference64Record r{dataOffset, size, durationPerSample, u32(numberOfSamples), sampleFlags};
  return add_refs(media, sampleDescriptionH, &r, 1, sampleTime);
}

OSErr AddMediaSample(Media media, Handle dataIn, s32 inOffset, u32 size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples, s16 sampleFlags,
                     TimeValue *sampleTime) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (!media->editing) return MOVIES_FAIL(dataNotOpenForWrite, "media is not being edited (BeginMediaEdits)");
  if (!dataIn || inOffset < 0 || s64(inOffset) + size > GetHandleSize(dataIn))
    return MOVIES_FAIL(paramErr, "sample data outside the handle");
  if (numberOfSamples <= 0 || size % u32(numberOfSamples) != 0)
    return MOVIES_FAIL(paramErr, "data size is not a whole number of samples");
  std::vector<u8> bytes;
  if (OSErr err = take_desc(media, sampleDescriptionH, &bytes)) return err;
  u16 refIndex = bytes::get_u16_be(bytes.data() + kMOVIES_DESC_DATAREF_INDEX_AT);
  MOVIES_DATAREF &ref = media->dataRefs[refIndex - 1u];
  if (OSErr err = MOVIES_DATAREF_RESOLVE(media->track->movie, ref, true)) return err;
  u64 offset = 0;
  OSErr err = MOVIES_STORAGE_APPEND(ref.path, *dataIn + inOffset, size, &offset);
  if (err == featureUnsupported) {
    // Not the movie's storage: append to the end of that file.
    if (media->writeFd < 0 || media->writePath != ref.path) {
      if (media->writeFd >= 0) ::close(media->writeFd);
      media->writeFd = ::open(ref.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (media->writeFd < 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot write media data to " + ref.path);
      media->writePath = ref.path;
    }
    off_t end = ::lseek(media->writeFd, 0, SEEK_END);
    if (end < 0) return MOVIES_FAIL(ioErr, "cannot write media data to " + ref.path);
    offset = u64(end);
    err = MOVIES_PWRITE(media->writeFd, *dataIn + inOffset, size, offset);
  }
  if (err) return MOVIES_FAIL(err, "media data could not be written to " + ref.path);
  SampleReference64Record r{s64(offset), size, durationPerSample, u32(numberOfSamples), sampleFlags};
  return add_refs(media, sampleDescriptionH, &r, 1, sampleTime);
}

// ---- reading samples -----------------------------------------------------------------------

namespace {

struct Found {
  const MOVIES_RUN *run;
  u64 k;       // index within the run
  u32 n;       // samples back to back from k
  u64 offset;  // of sample k
  s64 time;    // of sample k
};

// The samples at media time t: at most maxSamples (0: the rest of the chunk), back to back,
// and at most maxBytes when maxBytes > 0 (but at least one).
OSErr find_samples(MEDIA_REC *md, s64 t, s64 maxSamples, s64 maxBytes, Found *f) {
  s64 r = md->samples.run_at_time(t);
  if (r < 0) return MOVIES_FAIL(timeNotInMedia, "no sample at that media time");
  const MOVIES_RUN &R = md->samples.runs[std::size_t(r)];
  u64 k = R.duration ? u64((t - R.firstTime) / R.duration) : 0;
  bool contiguous = R.stride == u64(R.chunk) * R.size || R.count <= R.chunk;
  u64 avail = contiguous ? R.count - k : R.chunk - k % R.chunk;
  if (maxSamples <= 0) avail = std::min<u64>(avail, R.chunk - k % R.chunk);
  u64 n = maxSamples > 0 ? std::min<u64>(avail, u64(maxSamples)) : avail;
  if (maxBytes > 0 && R.size) n = std::max<u64>(1, std::min<u64>(n, u64(maxBytes) / R.size));
  if (R.size && n > 0x7FFFFFFFu / R.size) n = std::max<u64>(1, 0x7FFFFFFFu / R.size);
  f->run = &R;
  f->k = k;
  f->n = u32(n);
  f->offset = MOVIES_SAMPLES::sample_offset(R, k);
  f->time = R.firstTime + s64(k) * R.duration;
  return noErr;
}

OSErr read_data(MEDIA_REC *md, const Found &f, u8 *out, u64 bytes) {
  const std::vector<u8> &d = md->descs[f.run->desc - 1u];
  u16 refIndex = bytes::get_u16_be(d.data() + kMOVIES_DESC_DATAREF_INDEX_AT);
  if (refIndex == 0 || refIndex > md->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "bad data reference index");
  MOVIES_DATAREF &ref = md->dataRefs[refIndex - 1u];
  if (OSErr err = MOVIES_DATAREF_RESOLVE(md->track->movie, ref, false)) return err;
  if (ref.fd < 0) {
    ref.fd = ::open(ref.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ref.fd < 0) return MOVIES_FAIL(dataNotOpenForRead, "cannot open " + ref.path);
  }
  OSErr err = MOVIES_PREAD(ref.fd, out, bytes, f.offset);
  if (err == eofErr) return MOVIES_FAIL(endOfDataReached, "sample data lies past the end of " + ref.path);
  if (err) return MOVIES_FAIL(err, "cannot read " + ref.path);
  return noErr;
}

// The outputs every sample lookup ends with; answers noErr.
OSErr found_out(const Found &f, s32 *sampleDescriptionIndex, s32 *numberOfSamples, s16 *sampleFlags) {
  if (sampleDescriptionIndex) *sampleDescriptionIndex = f.run->desc;
  if (numberOfSamples) *numberOfSamples = s32(f.n);
  if (sampleFlags) *sampleFlags = s16(f.run->flags);
  MOVIES_OK();
  return noErr;
}

void copy_desc_out(MEDIA_REC *md, u16 desc, SampleDescriptionHandle h) {
  if (!h) return;
  const std::vector<u8> &d = md->descs[desc - 1u];
  if (SetHandleSize(h, s64(d.size())) == noErr) std::memcpy(*h, d.data(), d.size());
}

}  // namespace

OSErr GetMediaSample(Media media, Handle dataOut, s32 maxSizeToGrow, s32 *size, TimeValue time, TimeValue *sampleTime,
                     TimeValue *durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     s32 *sampleDescriptionIndex, s32 maxNumberOfSamples, s32 *numberOfSamples, s16 *sampleFlags) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  Found f;
  if (OSErr err = find_samples(media, time, maxNumberOfSamples, maxSizeToGrow, &f)) return err;
  u64 bytes = u64(f.n) * f.run->size;
  if (maxSizeToGrow > 0 && bytes > u64(maxSizeToGrow))
    return MOVIES_FAIL(maxSizeToGrowTooSmall, "sample larger than the size allowed");
  if (dataOut) {
    if (SetHandleSize(dataOut, s64(bytes)) != noErr) return MOVIES_FAIL(memFullErr, "no memory for the sample");
    if (OSErr err = read_data(media, f, *dataOut, bytes)) return err;
  }
  if (size) *size = s32(bytes);
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(f.time);
  if (durationPerSample) *durationPerSample = TimeValue(f.run->duration);
  copy_desc_out(media, f.run->desc, sampleDescriptionH);
  return found_out(f, sampleDescriptionIndex, numberOfSamples, sampleFlags);
}

OSErr GetMediaSample2(Media media, u8 *dataOut, u32 maxDataSize, u32 *size, TimeValue64 decodeTime,
                      TimeValue64 *sampleDecodeTime, TimeValue64 *decodeDurationPerSample, TimeValue64 *displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, s32 *sampleDescriptionIndex,
                      s32 maxNumberOfSamples, s32 *numberOfSamples, s16 *sampleFlags) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  Found f;
  if (OSErr err = find_samples(media, decodeTime, maxNumberOfSamples, dataOut ? s64(maxDataSize) : 0, &f)) return err;
  u64 bytes = u64(f.n) * f.run->size;
  if (dataOut) {
    if (bytes > maxDataSize) return MOVIES_FAIL(maxSizeToGrowTooSmall, "buffer too small for the sample");
    if (OSErr err = read_data(media, f, dataOut, bytes)) return err;
  }
  if (size) *size = u32(bytes);
  if (sampleDecodeTime) *sampleDecodeTime = f.time;
  if (decodeDurationPerSample) *decodeDurationPerSample = f.run->duration;
  if (displayOffset) *displayOffset = 0;
  copy_desc_out(media, f.run->desc, sampleDescriptionH);
  return found_out(f, sampleDescriptionIndex, numberOfSamples, sampleFlags);
}

OSErr GetMediaSampleReference(Media media, s64 *dataOffset, u32 *size, TimeValue time, TimeValue *sampleTime,
                              TimeValue *durationPerSample, s32 *sampleDescriptionIndex, s32 maxNumberOfSamples,
                              s32 *numberOfSamples, s16 *sampleFlags) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  Found f;
  if (OSErr err = find_samples(media, time, maxNumberOfSamples, 0, &f)) return err;
  if (dataOffset) *dataOffset = s64(f.offset);
  if (size) *size = u32(u64(f.n) * f.run->size);
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(f.time);
  if (durationPerSample) *durationPerSample = TimeValue(f.run->duration);
  return found_out(f, sampleDescriptionIndex, numberOfSamples, sampleFlags);
}

void MediaTimeToSampleNum(Media media, TimeValue time, s32 *sampleNum, TimeValue *sampleTime, TimeValue *sampleDuration) {
  MEDIA_OR(media, );
  s64 r = media->samples.run_at_time(time);
  if (r < 0) {
    if (sampleNum) *sampleNum = 0;
    MOVIES_FAIL(timeNotInMedia, "no sample at that media time");
    return;
  }
  const MOVIES_RUN &R = media->samples.runs[std::size_t(r)];
  u64 k = R.duration ? u64((time - R.firstTime) / R.duration) : 0;
  if (sampleNum) *sampleNum = s32(R.firstSample + k + 1);
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(R.firstTime + s64(k) * R.duration);
  if (sampleDuration) *sampleDuration = TimeValue(R.duration);
  MOVIES_OK();
}

void SampleNumToMediaTime(Media media, s32 logicalSampleNum, TimeValue *sampleTime, TimeValue *sampleDuration) {
  MEDIA_OR(media, );
  s64 r = logicalSampleNum >= 1 ? media->samples.run_at_sample(u64(logicalSampleNum - 1)) : -1;
  if (r < 0) {
    MOVIES_FAIL(invalidSampleNum, "no such sample");
    return;
  }
  const MOVIES_RUN &R = media->samples.runs[std::size_t(r)];
  u64 k = u64(logicalSampleNum - 1) - R.firstSample;
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(R.firstTime + s64(k) * R.duration);
  if (sampleDuration) *sampleDuration = TimeValue(R.duration);
  MOVIES_OK();
}

// ---- media handler settings ----------------------------------------------------------------

OSErr MediaSetGraphicsMode(MediaHandler mh, s32 mode, const RGBColor *opColor) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  mh->graphicsMode = mode;
  if (opColor) mh->opColor = *opColor;
  MOVIES_OK();
  return noErr;
}
OSErr MediaGetGraphicsMode(MediaHandler mh, s32 *mode, RGBColor *opColor) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  if (mode) *mode = mh->graphicsMode;
  if (opColor) *opColor = mh->opColor;
  MOVIES_OK();
  return noErr;
}
OSErr MediaSetSoundBalance(MediaHandler mh, s16 balance) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  mh->balance = balance;
  MOVIES_OK();
  return noErr;
}
OSErr MediaGetSoundBalance(MediaHandler mh, s16 *balance) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  if (balance) *balance = mh->balance;
  MOVIES_OK();
  return noErr;
}

// ---- user data -----------------------------------------------------------------------------

namespace {

MOVIES_UD_ITEM *ud_find(UserData ud, OSType type, s32 index, std::size_t *at = nullptr) {
  if (index <= 0) index = 1;
  s32 n = 0;
  for (std::size_t i = 0; i < ud->items.size(); ++i)
    if (ud->items[i].type == type && ++n == index) {
      if (at) *at = i;
      return &ud->items[i];
    }
  return nullptr;
}

}  // namespace

s16 CountUserDataType(UserData userData, OSType udType) {
  if (!userData) {
    MOVIES_FAIL(paramErr, "no user data");
    return 0;
  }
  s32 n = 0;
  for (const MOVIES_UD_ITEM &i : userData->items) n += i.type == udType;
  MOVIES_OK();
  return s16(std::min(n, 0x7FFF));
}

OSErr GetUserDataItem(UserData userData, void *data, s32 size, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  MOVIES_UD_ITEM *it = ud_find(userData, udType, index);
  if (!it) return MOVIES_FAIL(userDataItemNotFound, "no user data item '" + bytes::fourcc_text(udType) + "'");
  if (data && size > 0) {
    std::size_t n = std::min<std::size_t>(std::size_t(size), it->data.size());
    if (n) std::memcpy(data, it->data.data(), n);
  }
  MOVIES_OK();
  return noErr;
}

OSErr SetUserDataItem(UserData userData, const void *data, s32 size, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  if (size < 0 || (size > 0 && !data)) return MOVIES_FAIL(paramErr, "no item data");
  const u8 *p = static_cast<const u8 *>(data);
  if (MOVIES_UD_ITEM *it = ud_find(userData, udType, index)) {
    it->data.assign(p, p + size);
  } else if (index <= 0 || index == CountUserDataType(userData, udType) + 1) {
    userData->items.push_back({udType, std::vector<u8>(p, p + size)});
  } else {
    return MOVIES_FAIL(userDataItemNotFound, "no user data item at that index");
  }
  MOVIES_OK();
  return noErr;
}

OSErr AddUserData(UserData userData, Handle data, OSType udType) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  if (!data) return MOVIES_FAIL(paramErr, "no item data");
  userData->items.push_back({udType, std::vector<u8>(*data, *data + GetHandleSize(data))});
  MOVIES_OK();
  return noErr;
}

OSErr GetUserData(UserData userData, Handle data, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  MOVIES_UD_ITEM *it = ud_find(userData, udType, index);
  if (!it) return MOVIES_FAIL(userDataItemNotFound, "no user data item '" + bytes::fourcc_text(udType) + "'");
  if (data) {
    if (SetHandleSize(data, s64(it->data.size())) != noErr) return MOVIES_FAIL(memFullErr, "no memory");
    if (!it->data.empty()) std::memcpy(*data, it->data.data(), it->data.size());
  }
  MOVIES_OK();
  return noErr;
}

OSErr RemoveUserData(UserData userData, OSType udType, s32 index) {
  if (!userData) return MOVIES_FAIL(paramErr, "no user data");
  std::size_t at = 0;
  if (!ud_find(userData, udType, index, &at)) return MOVIES_FAIL(userDataItemNotFound, "no such user data item");
  userData->items.erase(userData->items.begin() + long(at));
  MOVIES_OK();
  return noErr;
}

// ---- timecode ------------------------------------------------------------------------------

namespace {

// Frames dropped per minute (except every tenth) under a drop-frame definition.
s64 dropped_per_minute(const TimeCodeDef *d) {
  if (!(d->flags & tcDropFrame)) return 0;
  return d->numFrames >= 60 ? 4 : d->numFrames >= 30 ? 2 : 0;
}

}  // namespace

OSErr TCTimeCodeToFrameNumber(MediaHandler, const TimeCodeDef *tcdef, const TimeCodeRecord *tcrec, s32 *frameNumber) {
  if (!tcdef || !tcrec || !frameNumber || tcdef->numFrames == 0) return MOVIES_FAIL(paramErr, "bad timecode");
  s64 fps = tcdef->numFrames;
  bool neg = (tcrec->minutes & tctNegFlag) != 0;
  s64 h = tcrec->hours, m = tcrec->minutes & 0x7F, s = tcrec->seconds, f = tcrec->frames;
  if (m > 59 || s > 59 || f >= fps) return MOVIES_FAIL(paramErr, "timecode field out of range");
  s64 drop = dropped_per_minute(tcdef);
  s64 minutes = h * 60 + m;
  s64 n = (minutes * 60 + s) * fps + f - drop * (minutes - minutes / 10);
  if (neg) {
    if (!(tcdef->flags & tcNegTimesOK)) return MOVIES_FAIL(paramErr, "negative timecode not allowed");
    n = -n;
  }
  *frameNumber = s32(std::max<s64>(INT32_MIN, std::min<s64>(INT32_MAX, n)));
  MOVIES_OK();
  return noErr;
}

OSErr TCFrameNumberToTimeCode(MediaHandler, s32 frameNumber, const TimeCodeDef *tcdef, TimeCodeRecord *tcrec) {
  if (!tcdef || !tcrec || tcdef->numFrames == 0) return MOVIES_FAIL(paramErr, "bad timecode definition");
  s64 fps = tcdef->numFrames;
  s64 n = frameNumber;
  bool neg = n < 0;
  if (neg) {
    if (!(tcdef->flags & tcNegTimesOK)) return MOVIES_FAIL(paramErr, "negative timecode not allowed");
    n = -n;
  }
  s64 drop = dropped_per_minute(tcdef);
  if (tcdef->flags & tc24HourMax) {
    s64 day = 24 * (fps * 3600 - drop * 54);
    n %= day;
  }
  if (drop) {
    s64 per10 = fps * 600 - drop * 9;
    s64 perMin = fps * 60 - drop;
    s64 tens = n / per10, rem = n % per10;
    n += drop * 9 * tens + (rem > drop ? drop * ((rem - drop) / perMin) : 0);
  }
  s64 f = n % fps, secs = n / fps;
  s64 h = secs / 3600;
  tcrec->hours = u8(std::min<s64>(h, 255));
  tcrec->minutes = u8((secs / 60) % 60) | (neg ? tctNegFlag : 0);
  tcrec->seconds = u8(secs % 60);
  tcrec->frames = u8(f);
  MOVIES_OK();
  return noErr;
}

OSErr TCTimeCodeToString(MediaHandler, const TimeCodeDef *tcdef, const TimeCodeRecord *tcrec, Str255 tcStr) {
  if (!tcdef || !tcrec || !tcStr) return MOVIES_FAIL(paramErr, "bad timecode");
  char buf[32];
  bool neg = (tcrec->minutes & tctNegFlag) != 0;
  std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u%c%02u", neg ? "-" : "", tcrec->hours, tcrec->minutes & 0x7F,
                tcrec->seconds, (tcdef->flags & tcDropFrame) ? ';' : ':', tcrec->frames);
  std::size_t n = std::strlen(buf);
  tcStr[0] = u8(n);
  std::memcpy(tcStr + 1, buf, n);
  MOVIES_OK();
  return noErr;
}

OSErr TCGetCurrentTimeCode(MediaHandler mh, s32 *frameNum, TimeCodeDef *tcdef, TimeCodeRecord *tcrec,
                           UserData *srcRefH) {
  if (!mh || !mh->media || mh->media->type != TimeCodeMediaType) return MOVIES_FAIL(noMediaHandler, "not a timecode media");
  MEDIA_REC *md = mh->media;
  TRACK_REC *t = md->track;
  if (srcRefH) *srcRefH = nullptr;
  s64 now = t->movie->currentTime;
  TimeValue mt = TrackTimeToMediaTime(MOVIES_CLAMP_TV(now), t);
  if (mt < 0) return MOVIES_FAIL(timeNotInTrack, "no timecode at the current time");
  Found f;
  if (OSErr err = find_samples(md, mt, 1, 0, &f)) return err;
  TimeCodeDescription desc;
  const std::vector<u8> &d = md->descs[f.run->desc - 1u];
  if (!MOVIES_TIMECODE_DESC_DECODE(d.data(), d.size(), &desc)) return MOVIES_FAIL(invalidSampleDescription, "bad timecode description");
  if (f.run->size < 4) return MOVIES_FAIL(invalidSampleTable, "timecode sample too short");
  u8 raw[4];
  if (OSErr err = read_data(md, f, raw, 4)) return err;
  s64 n = bytes::get_s32_be(raw);
  if (desc.timeCodeDef.frameDuration > 0)
    n += (s64(mt) - f.time) * desc.timeCodeDef.fTimeScale / (s64(md->scale) * desc.timeCodeDef.frameDuration);
  s32 frame = s32(std::max<s64>(INT32_MIN, std::min<s64>(INT32_MAX, n)));
  if (frameNum) *frameNum = frame;
  if (tcdef) *tcdef = desc.timeCodeDef;
  if (tcrec) {
    if (OSErr err = TCFrameNumberToTimeCode(mh, frame, &desc.timeCodeDef, tcrec)) return err;
  }
  MOVIES_OK();
  return noErr;
}

OSErr TCSetTimeCodeFlags(MediaHandler mh, s32 flags, s32 flagsMask) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  mh->tcFlags = (mh->tcFlags & ~flagsMask) | (flags & flagsMask);
  MOVIES_OK();
  return noErr;
}
OSErr TCGetTimeCodeFlags(MediaHandler mh, s32 *flags) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  if (flags) *flags = mh->tcFlags;
  MOVIES_OK();
  return noErr;
}
OSErr TCSetDisplayOptions(MediaHandler mh, const TCTextOptions *textOptions) {
  if (!mh || !textOptions) return MOVIES_FAIL(paramErr, "no media handler or options");
  mh->tcText = *textOptions;
  if (mh->tcText.fontName[0] > 63) mh->tcText.fontName[0] = 63;
  MOVIES_OK();
  return noErr;
}
OSErr TCGetDisplayOptions(MediaHandler mh, TCTextOptions *textOptions) {
  if (!mh || !textOptions) return MOVIES_FAIL(paramErr, "no media handler or options");
  *textOptions = mh->tcText;
  MOVIES_OK();
  return noErr;
}
