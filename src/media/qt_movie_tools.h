// Movie tools: appending a range of one movie's track to another movie (as an edit that refers
// to the source's media: no sample data is copied), and listing the distinct files a
// reference movie's tracks point to through alias data references.
//
// Positions and lengths are frame counts in the current timecode format, turned into each
// movie's own time by _QT_MOVIE_TC2MOVIETIME.
//
// Main thread only. Failures answer false without a message, but for the logged
// "[QT] InsertTrackSegment error".
#pragma once

#include "qt_movie.h"

// Flags of QT_MOVIE_APPEND_MOVIE_TRACK.
enum : u32 {
  kQT_APPEND_AT_END = 0x002,         // insert at the end of the destination track
  kQT_APPEND_OVERWRITE = 0x004,      // first delete the destination length at the insert position
  kQT_APPEND_SCALE = 0x008,          // stretch the inserted segment to the destination length
  kQT_APPEND_LETTERBOX = 0x010,      // fit a video track into the given frame through its matrix
  kQT_APPEND_STRAIGHT_ALPHA = 0x020, // destination graphics mode: straight alpha
  kQT_APPEND_ALPHA_BLEND = 0x040,    // straight alpha blend (only without 0x020)
  kQT_APPEND_BLEND = 0x080,          // blend (only without 0x020 and 0x040)
  kQT_APPEND_HIGH_QUALITY = 0x100,   // a video destination track gets the high-quality hint
  kQT_APPEND_PROXY = 0x200,          // use the source track's proxy track when it has one
};

// Flags QT_MOVIE_ANALYZE_IS_WRAPPER answers.
enum : u32 {
  kQT_ANALYZE_REFERS_OTHER = 0x1,  // some track refers to another file
  kQT_ANALYZE_REFERS_SELF = 0x2,   // some track has an alias reference to the movie file itself
};

bool QT_MOVIE_APPEND_MOVIE_TRACK(const FT_SPEC *source_file, QT_MOVIE *destination, u32 source_track_id,
                                 u32 *destination_track_id, u32 source_start, u32 source_length,
                                 u32 destination_position, u32 destination_length, QT_MOVIE *source, u32 flags,
                                 u16 frame_width, u16 frame_height, s16 layer, ConstStringPtr track_name);
// The list is a MEM_DB of FT_SPEC the caller frees; false only when the movie cannot be opened.
bool QT_MOVIE_ANALYZE_IS_WRAPPER(const FT_SPEC *movie_file, u32 *flags, FT_SPEC **list, s16 *count);
// The file the index-th data reference of media names, into *spec (left as it was for a
// reference that is not an alias, or that names the movie itself); false when an alias to
// another file cannot be resolved or, with check_exists, names no existing file.
bool _QT_MOVIE_ANALYZE_GET_DATAREF(Media media, s16 index, FT_SPEC *spec, u32 *flags, u8 check_exists);
