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

// A sound track's channel labels, in channel order: 0 unassigned, 1 left, 2 right, 42 mono,
// 0x10000 + n discrete channel n.
constexpr u16 kQX_QT_LAYOUT_CHANNELS = 64;
struct QX_QT_LAYOUT {
  s16 count;
  s32 labels[kQX_QT_LAYOUT_CHANNELS];
};

struct QX_QT_TRACKINFO {
  u16 kind;
  s32 trackID;
  u32 flags;
  MediaHandler handler;
  u16 channels;
  u16 bits;
  QX_QT_LAYOUT layout;  // read when kQX_QT_TRACKINFO_LAYOUT is set
};

// The 1-based position of the track with that id in any platform movie, 0 when none.
s16 _QX_QT_MOVIE_TRACKID_2_INDEX(Movie movie, u32 trackID, Track *track, s32 *platformID);
// The track id of a track (or of the track with that platform id), 0 when not found.
u32 _QX_QT_MOVIE_TRACK_2_TRACKID(Movie movie, Track track, s32 platformID);
// Enables every proxy track (use_proxy) or the tracks they stand for; true when any exists.
bool _QX_QT_SWAP_PROXY_TRACKS(Movie movie, u8 useProxy);
// Rebuilds the movie's track cache and its timecode state flag.
bool _QX_QT_TRACK_UPDATE_TRACK_INFOS(QX_QT *movie);

struct QX_QT_LEVELS;

// Track properties.
enum : s32 {
  kQX_QT_TRACK_PROP_INFO = 0,        // get: the cached QX_QT_TRACKINFO
  kQX_QT_TRACK_PROP_LAYOUT = 1,      // sound tracks: get and set a QX_QT_LAYOUT
  kQX_QT_TRACK_PROP_TC_VISIBLE = 2,  // set: value u8, the timecode display shown
  kQX_QT_TRACK_PROP_NAME = 6,        // get: counted string
  kQX_QT_TRACK_PROP_VOLUME = 7,      // set: real percent at the pointer
  kQX_QT_TRACK_PROP_BALANCE = 8,     // set: real 0-200 at the pointer, 100 = centre
  kQX_QT_TRACK_PROP_LEVELS = 9,      // get: QX_QT_LEVELS of the track's channels
};

// The 1-based position of the track with that id (index 0: the first of its kind), 0 when
// none (outputs cleared).
s16 QX_QT_TRACK_FIND_BY_ID(QX_QT *movie, u32 trackID, Track *track, Media *media, s32 *platformID);
// The first (enabled) track of the kind, 'MPEG' counted as video and 'twen' with 'text'; when
// none, the position after the last track with the outputs cleared.
s16 QX_QT_TRACK_FIND_FIRST_BY_TYPE(QX_QT *movie, u16 kind, u8 enabledOnly, Track *track, Media *media,
                                   s32 *platformID);
bool QX_QT_TRACK_GET_PROPERTY(QX_QT *movie, u32 trackID, s32 property, void *out);
bool QX_QT_TRACK_SET_PROPERTY(QX_QT *movie, u32 trackID, s32 property, void *pointer, u64 value);
// Shows or hides the timecode track's display, centred at the bottom of the video track's
// picture (or of 360 x 30 without one).
bool QX_QT_TC_SET_VISIBLE(Track timecodeTrack, Track videoTrack, u8 visible, s16 textSize);
// Channel routing (left mask bits 0-15, right 16-31) and the levels of the mix and tracks.
bool _QX_QT_ROUTE_CHANNELS(QX_QT *movie, u64 masks);
bool _QX_QT_MOVIE_LEVELS(QX_QT *movie, QX_QT_LEVELS *out, bool allTracks);
