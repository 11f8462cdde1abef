// Helpers the parts of the movie model share (movies_model.cpp, movies_dataref.cpp,
// movies_tracks.cpp, movies_media.cpp, movies_userdata.cpp, movies_timecode.cpp); not for
// other callers.
#pragma once

#include <vector>

#include "movies_internal.h"

// Guards of the calls: when cond holds, the movie error is set and the call returns ret.
#define MOVIES_REFUSE(cond, err, text, ret) \
  do {                                      \
    if (cond) {                             \
      MOVIES_FAIL(err, text);               \
      return ret;                           \
    }                                       \
  } while (0)
// A missing movie, track or media.
#define MOVIE_OR(m, ret) MOVIES_REFUSE(!(m), invalidMovie, "no movie", ret)
#define TRACK_OR(t, ret) MOVIES_REFUSE(!(t), invalidTrack, "no track", ret)
#define MEDIA_OR(md, ret) MOVIES_REFUSE(!(md), invalidMedia, "no media", ret)

namespace movies_detail {

struct Found {
  const MOVIES_RUN *run;
  u64 k;       // index within the run
  u32 n;       // samples back to back from k
  u64 offset;  // of sample k
  s64 time;    // of sample k
};

// Movie time of a media duration played at rate.
s64 movie_duration_of(s64 mediaDuration, Fixed rate, TimeScale movieScale, TimeScale mediaScale);
TimeScale media_scale(const TRACK_REC *t);
bool same_ref(const MOVIES_DATAREF &a, const MOVIES_DATAREF &b);
// True when an alias names the movie's own file.
bool names_home(const MOVIE_REC *movie, const MOVIES_DATAREF &ref);
MOVIES_DATAREF self_ref();
void close_media(MEDIA_REC *md);
u16 find_or_add_ref(MEDIA_REC *md, const MOVIES_DATAREF &r);
u16 find_or_add_desc(MEDIA_REC *md, std::vector<u8> &&bytes);
// The samples at media time t: at most maxSamples (0: the rest of the chunk), back to back,
// and at most maxBytes when maxBytes > 0 (but at least one).
OSErr find_samples(MEDIA_REC *md, s64 t, s64 maxSamples, s64 maxBytes, Found *f);
OSErr read_data(MEDIA_REC *md, const Found &f, u8 *out, u64 bytes);

// Calls that read or set one field of a movie, track or media: a missing record sets the
// movie error (and a read answers 0), anything else clears it.
inline void fail_missing(const MOVIE_REC *) { MOVIES_FAIL(invalidMovie, "no movie"); }
inline void fail_missing(const TRACK_REC *) { MOVIES_FAIL(invalidTrack, "no track"); }
inline void fail_missing(const MEDIA_REC *) { MOVIES_FAIL(invalidMedia, "no media"); }

template <class Rec>
bool present(const Rec *rec) {
  if (!rec) fail_missing(rec);
  return rec != nullptr;
}

template <class Rec, class T>
T get_field(const Rec *rec, T Rec::*field) {
  if (!present(rec)) return T{};
  MOVIES_OK();
  return rec->*field;
}

template <class Rec, class T, class V>
void set_field(Rec *rec, T Rec::*field, V value) {
  if (!present(rec)) return;
  rec->*field = value;
  MOVIES_OK();
}

// A movie's or a track's matrix: a missing output is ignored, and setting none puts the
// identity back.
template <class Rec>
void get_matrix(const Rec *rec, MatrixRecord *out) {
  if (!present(rec)) return;
  if (out) *out = rec->matrix;
  MOVIES_OK();
}

template <class Rec>
void set_matrix(Rec *rec, const MatrixRecord *m) {
  if (!present(rec)) return;
  if (m)
    rec->matrix = *m;
  else
    SetIdentityMatrix(&rec->matrix);
  MOVIES_OK();
}

// Media handler calls that read or set one field: a missing handler is noMediaHandler, a
// missing output is ignored.
template <class T, class Out>
OSErr handler_get(const MEDIA_HANDLER_REC *mh, T MEDIA_HANDLER_REC::*field, Out *out) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  if (out) *out = Out(mh->*field);
  MOVIES_OK();
  return noErr;
}

template <class T, class V>
OSErr handler_set(MEDIA_HANDLER_REC *mh, T MEDIA_HANDLER_REC::*field, V value) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  mh->*field = value;
  MOVIES_OK();
  return noErr;
}

}  // namespace movies_detail
