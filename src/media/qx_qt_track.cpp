// Tracks of threaded movies. Ids and proxies are the movie object's (qt_movie_tracks.cpp),
// reached through a view of the platform movie.
#include "qx_qt_track.h"

#include "qt_movie.h"
#include "qx_mem.h"
#include "qx_qt_thing.h"

namespace {
QT_MOVIE view_of(Movie movie) {
  QT_MOVIE v{};
  v.movie = movie;
  return v;
}
}  // namespace

s16 _QX_QT_MOVIE_TRACKID_2_INDEX(Movie movie, u32 trackID, Track *track, s32 *platformID) {
  QT_MOVIE v = view_of(movie);
  u32 id = 0;
  const s16 at = _QT_MOVIE_TRACKID_2_INDEX(&v, trackID, track, &id);
  if (platformID) *platformID = s32(id);
  return at;
}

u32 _QX_QT_MOVIE_TRACK_2_TRACKID(Movie movie, Track track, s32 platformID) {
  QT_MOVIE v = view_of(movie);
  return _QT_MOVIE_TRACK_2_TRACKID(&v, track, u32(platformID));
}

bool _QX_QT_SWAP_PROXY_TRACKS(Movie movie, u8 useProxy) {
  QT_MOVIE v = view_of(movie);
  bool found = false;
  for (s32 p = 1; p <= GetMovieTrackCount(movie); ++p)
    if (Track t = GetMovieIndTrack(movie, p)) found |= _QT_MOVIE_FIND_PROXY_TRACK(&v, t, 0, true, useProxy) != nullptr;
  return found;
}

bool _QX_QT_TRACK_UPDATE_TRACK_INFOS(QX_QT *m) {
  MEM_DISPOSE_PTR(&m->trackInfos);
  m->trackInfoCount = 0;
  m->state &= ~kQX_QT_STATE_HAS_TIMECODE;
  const s32 count = GetMovieTrackCount(m->movie);
  if (count <= 0) return true;
  m->trackInfos = static_cast<QX_QT_TRACKINFO *>(
      MEM_NEW_PTR(u32(count) * u32(sizeof(QX_QT_TRACKINFO)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!m->trackInfos) return false;
  m->trackInfoCount = u16(count);
  for (s32 p = 1; p <= count; ++p) {
    QX_QT_TRACKINFO &info = m->trackInfos[p - 1];
    Track t = GetMovieIndTrack(m->movie, p);
    Media md = t ? GetTrackMedia(t) : nullptr;
    info.trackID = s32(_QX_QT_MOVIE_TRACK_2_TRACKID(m->movie, t, 0));
    info.kind = u16(u32(info.trackID) >> 16);
    if (!md) continue;
    info.handler = GetMediaHandler(md);
    const s32 descriptions = GetMediaSampleDescriptionCount(md);
    if (descriptions == 0) info.flags |= kQX_QT_TRACKINFO_NO_DESCRIPTION;
    if (descriptions > 1) info.flags |= kQX_QT_TRACKINFO_MANY_DESCRIPTIONS;
    if (info.kind == kQT_TRACK_TIMECODE) m->state |= kQX_QT_STATE_HAS_TIMECODE;
  }
  return true;
}
