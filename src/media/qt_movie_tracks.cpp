// The movie layer's track ids: kind << 16 | index within the kind, by the media type.
#include <cstring>

#include "bytes.h"
#include "qt_movie.h"

namespace {

// How a media type counts: for lookups and metering, and for removal ('m2v ' cannot be
// removed, a multiplexed 'MPEG' stream is looked up as sound but removed as video).
struct TrackClassRow {
  OSType mediaType;
  // A type with no row has class 0: its tracks get no id, are not counted and are not removed by
  // QT_MOVIE_TRACK_REMOVE.
  u32 lookup;
  u32 removal;
};

const TrackClassRow kTRACK_CLASSES[] = {
    {.mediaType = VideoMediaType, .lookup = kQT_TRACK_VIDEO, .removal = kQT_TRACK_VIDEO},
    {.mediaType = FOURCC("m2v "), .lookup = kQT_TRACK_VIDEO, .removal = 0},
    {.mediaType = MPEGMediaType, .lookup = kQT_TRACK_SOUND, .removal = kQT_TRACK_VIDEO},
    {.mediaType = SoundMediaType, .lookup = kQT_TRACK_SOUND, .removal = kQT_TRACK_SOUND},
    {.mediaType = MusicMediaType, .lookup = kQT_TRACK_SOUND, .removal = kQT_TRACK_SOUND},
    {.mediaType = TweenMediaType, .lookup = kQT_TRACK_TWEEN, .removal = kQT_TRACK_TWEEN},
    {.mediaType = TextMediaType, .lookup = kQT_TRACK_TEXT, .removal = kQT_TRACK_TEXT},
    {.mediaType = TimeCodeMediaType, .lookup = kQT_TRACK_TIMECODE, .removal = kQT_TRACK_TIMECODE},
};

// The class of the track at position (0: none, or no track or media there).
u32 track_class(Movie movie, s32 position, bool removal, Track *track) {
  *track = GetMovieIndTrack(movie, position);
  Media md = *track ? GetTrackMedia(*track) : nullptr;
  if (!md) return 0;
  const OSType type = _QT_MEDIA_TYPE(md);
  for (const TrackClassRow &r : kTRACK_CLASSES)
    if (r.mediaType == type) return removal ? r.removal : r.lookup;
  return 0;
}

// Per-kind counters from 1 (kinds 1-6).
struct Counters {
  // Indexed by the kind itself, so slot 0 stays unused.
  u32 n[8] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// The position of the track to remove for a single removal, 0 for none.
s32 single_removal(Movie movie, u32 kind, u32 index) {
  // The index counts tracks by their removal class, in which an 'MPEG' stream is one of the video
  // tracks.
  Counters c;
  for (s32 p = 1; p <= GetMovieTrackCount(movie); ++p) {
    Track t;
    u32 cls = track_class(movie, p, true, &t);
    if (cls != kind) continue;
    // Kinds other than video and sound ignore the index.
    if (kind != kQT_TRACK_VIDEO && kind != kQT_TRACK_SOUND) return p;  // the first of its class
    if (c.n[cls]++ == index) return p;
  }
  return 0;
}

}  // namespace

// Walks the tracks in movie order and counts each class from 1. With a video, a sound and a second
// video track, index 2 of the video kind answers position 3. 0 means not found, and then *track
// and *platformID are left as they were.
s16 _QT_MOVIE_TRACKID_2_INDEX(QT_MOVIE *m, u32 id, Track *track, u32 *platformID) {
  if (!m || !m->movie) return 0;
  const u32 kind = (id & 0xF0000) >> 16, index = id & 0xFFFF;
  Counters c;
  for (s32 p = 1; p <= GetMovieTrackCount(m->movie); ++p) {
    Track t;
    u32 cls = track_class(m->movie, p, false, &t);
    if (!cls) continue;
    // Timecode has one fixed id for the whole movie, compared with its index part, so the first
    // timecode track answers.
    bool match = cls == kQT_TRACK_TIMECODE ? (id & 0xFFFFF) == kQT_TRACK_ID_TIMECODE
                                            : cls == kind && index != 0 && c.n[cls] == index;
    if (match) {
      if (track) *track = t;
      if (platformID) *platformID = u32(GetTrackID(t));
      return s16(p);
    }
    ++c.n[cls];
  }
  return 0;
}

// The inverse of _QT_MOVIE_TRACKID_2_INDEX, with the same counting, so the two must change
// together. A given track takes precedence over platformID; with neither, the answer is 0.
u32 _QT_MOVIE_TRACK_2_TRACKID(QT_MOVIE *m, Track track, u32 platformID) {
  if (!m || !m->movie) return 0;
  Counters c;
  for (s32 p = 1; p <= GetMovieTrackCount(m->movie); ++p) {
    Track t;
    u32 cls = track_class(m->movie, p, false, &t);
    if (!cls) continue;
    if ((track && t == track) || (!track && platformID && u32(GetTrackID(t)) == platformID))
      return cls == kQT_TRACK_TIMECODE ? kQT_TRACK_ID_TIMECODE : cls << 16 | c.n[cls];
    ++c.n[cls];
  }
  return 0;
}

// True does not mean that a track was removed: an id that matches nothing, or a record without a
// movie, answers true as well.
bool QT_MOVIE_TRACK_REMOVE(QT_MOVIE *m, u32 id, u8 all) {
  if (!m) return false;
  if (!m->movie) return true;
  const u32 kind = id >> 16;
  if (kind == 0) return true;  // no class of tracks has kind 0
  if (!all) {
    if (s32 p = single_removal(m->movie, kind, id & 0xFFFF)) DisposeMovieTrack(GetMovieIndTrack(m->movie, p));
    return true;
  }
  // Disposing of a track moves the later ones down a position, so the search starts again at 1
  // after each removal until a pass finds nothing.
  for (bool found = true; found;) {
    found = false;
    for (s32 p = 1; p <= GetMovieTrackCount(m->movie); ++p) {
      Track t;
      if (track_class(m->movie, p, true, &t) != kind) continue;
      DisposeMovieTrack(t);
      found = true;
      break;
    }
  }
  return true;
}

// A proxy track carries the id of the track it stands for as four big-endian bytes in its user
// data. The caller may name the original by track or by id; the missing one is derived here.
Track _QT_MOVIE_FIND_PROXY_TRACK(QT_MOVIE *m, Track track, u32 id, u8 switchTracks, u8 useProxy) {
  if (!m || !m->movie) return nullptr;
  if (id && !track) {
    _QT_MOVIE_TRACKID_2_INDEX(m, id, &track, nullptr);
  } else if (track && !id) {
    id = _QT_MOVIE_TRACK_2_TRACKID(m, track, 0);
    if (!id) return nullptr;
  } else if (!track && !id) {
    return nullptr;
  }
  Track proxy = nullptr;
  for (s32 p = 1; p <= GetMovieTrackCount(m->movie) && !proxy; ++p) {
    Track t = GetMovieIndTrack(m->movie, p);
    if (!t || t == track || !GetTrackMedia(t)) continue;
    u8 value[4]{};
    if (GetUserDataItem(GetTrackUserData(t), value, sizeof value, kQT_PROXY_USER_DATA, 0) != noErr) continue;
    u32 of = bytes::get_u32_be(value);
    // A stored 0 names no track.
    if (of != 0 && of == id) proxy = t;
  }
  // Exactly one of the pair ends up enabled. When the id led to no track, the proxy is still
  // answered but nothing is switched.
  if (proxy && switchTracks && track) {
    SetTrackEnabled(track, !useProxy);
    SetTrackEnabled(proxy, useProxy);
  }
  return proxy;
}

bool _QT_MOVIE_SELECT_TRACKS(QT_MOVIE *m, u8 useProxies) {
  if (!m || !m->movie) return true;
  // Tracks without a proxy keep their enabled state.
  for (s32 p = 1; p <= GetMovieTrackCount(m->movie); ++p)
    if (Track t = GetMovieIndTrack(m->movie, p)) _QT_MOVIE_FIND_PROXY_TRACK(m, t, 0, true, useProxies);
  return true;
}

// 0 for a null media, which matches no row of the class table.
OSType _QT_MEDIA_TYPE(Media media) {
  OSType t = 0;
  if (media) GetMediaHandlerDescription(media, &t, nullptr, nullptr);
  return t;
}
