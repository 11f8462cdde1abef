// Tracks of threaded movies: track ids (kind << 16 | index within the kind, as the movie
// object counts them), the cache of per-track facts, and proxy tracks. Main thread, or the
// worker while it holds the movie's task.
#pragma once

#include "movies.h"
#include "qx_types.h"

struct QX_QT;

// Flags of a cached track.
enum : u32 {
  kQX_QT_TRACKINFO_MANY_DESCRIPTIONS = 0x1,
  kQX_QT_TRACKINFO_NO_DESCRIPTION = 0x2,
  kQX_QT_TRACKINFO_LAYOUT = 0x4,
};

struct QX_QT_TRACKINFO {
  u16 kind;
  s32 trackID;
  u32 flags;
  MediaHandler handler;
  u16 channels;
  u16 bits;
};

// The 1-based position of the track with that id in any platform movie, 0 when none.
s16 _QX_QT_MOVIE_TRACKID_2_INDEX(Movie movie, u32 trackID, Track *track, s32 *platformID);
// The track id of a track (or of the track with that platform id), 0 when not found.
u32 _QX_QT_MOVIE_TRACK_2_TRACKID(Movie movie, Track track, s32 platformID);
// Enables every proxy track (use_proxy) or the tracks they stand for; true when any exists.
bool _QX_QT_SWAP_PROXY_TRACKS(Movie movie, u8 useProxy);
// Rebuilds the movie's track cache and its timecode state flag.
bool _QX_QT_TRACK_UPDATE_TRACK_INFOS(QX_QT *movie);
