// Movie tools: a track range appended to another movie, and the files of a reference movie.
#include "qt_movie_tools.h"

#include "movies_desc.h"
#include "qt_main.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_fs_object.h"
#include "qx_mem.h"

namespace {

// The first sound descriptions of two media agree in channels, sample size and rate.
bool same_sound(Media a, Media b) {
  // Empty handles are enough, as GetMediaSampleDescription resizes them to fit.
  Handle ha = NewHandle(0), hb = NewHandle(0);
  GetMediaSampleDescription(a, 1, ha);
  GetMediaSampleDescription(b, 1, hb);
  SoundDescription sa, sb;
  // A description that cannot be decoded counts as different, so the caller makes a new track
  // instead of mixing formats. The fields are compared only after both have been decoded.
  const bool same = MOVIES_SOUND_DESC_DECODE(ha, &sa) && MOVIES_SOUND_DESC_DECODE(hb, &sb) &&
                    sa.numChannels == sb.numChannels && sa.sampleSize == sb.sampleSize && sa.sampleRate == sb.sampleRate &&
                    sa.numAudioChannels == sb.numAudioChannels && sa.audioSampleRate == sb.audioSampleRate;
  DisposeHandle(ha);
  DisposeHandle(hb);
  return same;
}

// Compares the fixed-point sizes exactly, so a fraction of a pixel makes them differ.
bool same_dimensions(Track a, Track b) {
  Fixed wa, ha, wb, hb;
  GetTrackDimensions(a, &wa, &ha);
  GetTrackDimensions(b, &wb, &hb);
  return wa == wb && ha == hb;
}

// The track given by id when it can take the source's media, else a new one (created: true).
Track destination_track(QT_MOVIE *dst, const u32 *id, Track src, Media srcMedia, ConstStringPtr name, bool *created) {
  const OSType type = _QT_MEDIA_TYPE(srcMedia);
  Track t = nullptr;
  *created = false;
  // A null or zero id goes straight to a new track.
  if (id && *id && _QT_MOVIE_TRACKID_2_INDEX(dst, *id, &t, nullptr) && t) {
    Media m = GetTrackMedia(t);
    // The media types must match. Beyond that, sound must agree in its description and video in
    // its dimensions; for other types the type alone is enough.
    const bool fits = m && _QT_MEDIA_TYPE(m) == type &&
                      (type == SoundMediaType ? same_sound(m, srcMedia) : type != VideoMediaType || same_dimensions(t, src));
    if (fits) return t;
  }
  Fixed w, h;
  GetTrackDimensions(src, &w, &h);
  t = NewMovieTrack(dst->movie, w, h, 0x100);
  if (!t) return nullptr;
  *created = true;
  // The new media takes the source's time scale. If it cannot be made, the track is returned
  // without media, which the caller detects.
  if (!NewTrackMedia(t, type, GetMediaTimeScale(srcMedia), nullptr, 0)) return t;
  // The name is a Pascal string: its length is in the first byte and the text follows. A reused
  // track keeps the name it has.
  if (name && name[0]) SetUserDataItem(GetTrackUserData(t), name + 1, name[0], FOURCC("name"), 1);
  return t;
}

// One of the three ways of inserting; false when the plain insert failed (logged).
bool insert_range(QT_MOVIE *dst, QT_MOVIE *src, Track from, Track to, u32 flags, u32 start, u32 length, u32 dstLength,
                  TimeValue at) {
  // Source times are converted with the source movie and destination times with the destination,
  // because the two may have different time scales.
  const TimeValue srcStart = _QT_MOVIE_TC2MOVIETIME(src->movie, start, nullptr);
  // A length of 0 takes the duration of the whole source track.
  TimeValue srcLength = length ? _QT_MOVIE_TC2MOVIETIME(src->movie, length, nullptr) : GetTrackDuration(from);
  if ((flags & kQT_APPEND_SCALE) && dstLength != length) {
    // Inserted at its natural length first, then stretched in place: with a length of 50 and a
    // destination length of 100, the 50 frames just inserted are scaled to fill 100.
    InsertTrackSegment(from, to, srcStart, srcLength, at);
    ScaleTrackSegment(to, at, _QT_MOVIE_TC2MOVIETIME(dst->movie, length, nullptr),
                      _QT_MOVIE_TC2MOVIETIME(dst->movie, dstLength, nullptr));
    return true;
  }
  if (GetTrackDuration(from) == 1 && dstLength != 1) {
    // A still: its one frame repeated, one destination frame after another.
    const TimeValue frame = _QT_MOVIE_TC2MOVIETIME(dst->movie, 1, nullptr);
    // With a destination frame of 40 units, a start of 0 and a length of 3, copies go in at 0, 40
    // and 80. A destination length of 0 inserts nothing.
    for (u32 k = 0; k < dstLength; ++k) InsertTrackSegment(from, to, 0, 1, at + TimeValue(k) * frame);
    return true;
  }
  if (OSErr err = InsertTrackSegment(from, to, srcStart, srcLength, at)) {
    QX_CORE_ERROR(QXP("[QT] InsertTrackSegment error"), err, nullptr);
    return false;
  }
  return true;
}

// The flags are tested in order and the first one set wins: straight alpha, then alpha blend, then
// blend. With none of them the track's mode is not touched.
void set_graphics_mode(Track to, u32 flags) {
  MediaHandler h = GetMediaHandler(GetTrackMedia(to));
  if (!h) return;
  if (flags & kQT_APPEND_STRAIGHT_ALPHA)
    MediaSetGraphicsMode(h, graphicsModeStraightAlpha, nullptr);
  else if (flags & kQT_APPEND_ALPHA_BLEND)
    MediaSetGraphicsMode(h, graphicsModeStraightAlphaBlend, nullptr);
  else if (flags & kQT_APPEND_BLEND)
    MediaSetGraphicsMode(h, kMOVIES_GRAPHICS_BLEND, nullptr);
}

void letterbox(Track from, Track to, u16 width, u16 height) {
  Fixed w, h;
  GetTrackDimensions(from, &w, &h);
  // Dimensions are 16.16 fixed point; the shift keeps whole pixels. A 720 by 576 source in a 1920
  // by 1080 frame is scaled by 1.875 to 1350 by 1080, with its left edge at 285, and the matrix
  // maps the one box onto the other.
  const Rect source{0, 0, s16(h >> 16), s16(w >> 16)};
  const Rect frame{0, 0, s16(height), s16(width)};
  Rect fitted;
  DRW_LETTERBOX_RECT(&source, &frame, &fitted);
  MatrixRecord m;
  RectMatrix(&m, &source, &fitted);
  SetTrackMatrix(to, &m);
}

bool append(QT_MOVIE *dst, QT_MOVIE *src, u32 srcId, u32 *dstId, u32 start, u32 length, u32 position, u32 dstLength,
            u32 flags, u16 width, u16 height, s16 layer, ConstStringPtr name) {
  Track from = nullptr;
  if (srcId) {
    if (!_QT_MOVIE_TRACKID_2_INDEX(src, srcId, &from, nullptr) || !from) return false;
  } else {
    // A source id of 0 means the movie's first track.
    from = GetMovieIndTrack(src->movie, 1);
    if (!from) return false;
  }
  // The proxy replaces the track before the media type and destination are worked out, so the fit
  // is judged on the proxy's own format.
  if (flags & kQT_APPEND_PROXY)
    if (Track proxy = _QT_MOVIE_FIND_PROXY_TRACK(src, from, 0, false, true)) from = proxy;
  Media srcMedia = GetTrackMedia(from);
  if (!srcMedia) return false;
  const OSType type = _QT_MEDIA_TYPE(srcMedia);
  bool created = false;
  Track to = destination_track(dst, dstId, from, srcMedia, name, &created);
  if (!to || !GetTrackMedia(to)) return false;
  // The end is that of the destination track, not of the movie, and the given position is then
  // ignored.
  const TimeValue at =
      (flags & kQT_APPEND_AT_END) ? GetTrackDuration(to) : _QT_MOVIE_TC2MOVIETIME(dst->movie, position, nullptr);
  // Inserting pushes later material back rather than replacing it, so the range is removed first.
  // A destination length of 0 removes nothing.
  if ((flags & kQT_APPEND_OVERWRITE) && dstLength)
    DeleteTrackSegment(to, at, _QT_MOVIE_TC2MOVIETIME(dst->movie, dstLength, nullptr));
  const bool ok = insert_range(dst, src, from, to, flags, start, length, dstLength, at);
  // The active segment and the selection are stretched over the whole movie, since an earlier,
  // shorter segment would leave the new material out of playback.
  SetMovieActiveSegment(dst->movie, 0, GetMovieDuration(dst->movie));
  SetMovieSelection(dst->movie, 0, GetMovieDuration(dst->movie));
  set_graphics_mode(to, flags);
  // Handed back even when the insert failed. It may differ from the id passed in, if that track
  // did not fit; passing it on to the next call continues on the same track.
  if (dstId) *dstId = _QT_MOVIE_TRACK_2_TRACKID(dst, to, 0);
  if ((flags & kQT_APPEND_LETTERBOX) && type == VideoMediaType && width && height) letterbox(from, to, width, height);
  if ((flags & kQT_APPEND_HIGH_QUALITY) && type == VideoMediaType) SetTrackLoadSettings(to, 0, 0, 0, hintsHighQuality);
  // Only a track made by this call gets the layer; a reused one keeps its own. Layer 0 changes
  // nothing.
  if (created && type != SoundMediaType && layer) SetTrackLayer(to, layer);
  return ok;
}

}  // namespace

bool QT_MOVIE_APPEND_MOVIE_TRACK(const FT_SPEC *source_file, QT_MOVIE *destination, u32 source_track_id,
                                 u32 *destination_track_id, u32 source_start, u32 source_length,
                                 u32 destination_position, u32 destination_length, QT_MOVIE *source, u32 flags,
                                 u16 frame_width, u16 frame_height, s16 layer, ConstStringPtr track_name) {
  if (!destination || !destination->movie) return false;
  QT_MOVIE *opened = nullptr;
  // The file is opened only if no source movie is given, so a given movie takes precedence.
  if (!source && source_file) source = opened = QT_MOVIE_OPEN(source_file, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  if (!source || !source->movie) return false;
  const bool ok = append(destination, source, source_track_id, destination_track_id, source_start, source_length,
                         destination_position, destination_length, flags, frame_width, frame_height, layer, track_name);
  // Still null when the caller supplied the source, so only a movie opened here is disposed of.
  QT_MOVIE_DISPOSE(&opened);
  return ok;
}

// The result is false only if an outside file cannot be resolved or, when asked, does not exist.
// References that need no such file, or cannot be read, return true and leave *spec untouched.
// Bits are added to *flags, so the caller clears it once and can collect over many references.
bool _QT_MOVIE_ANALYZE_GET_DATAREF(Media media, s16 index, FT_SPEC *spec, u32 *flags, u8 check_exists) {
  Handle ref = nullptr;
  OSType type = 0;
  s32 attributes = 0;
  if (GetMediaDataRef(media, index, &ref, &type, &attributes) != noErr || type != AliasDataHandlerSubType) {
    DisposeHandle(ref);
    return true;
  }
  if (attributes & dataRefSelfReference) {
    if (flags) *flags |= kQT_ANALYZE_REFERS_SELF;
    DisposeHandle(ref);
    return true;
  }
  // Set before the file is resolved, so an outside reference is reported even if its file cannot
  // be found.
  if (flags) *flags |= kQT_ANALYZE_REFERS_OTHER;
  bool ok = QT_QXSPECFROMDATAREF(spec, type, ref);
  DisposeHandle(ref);
  if (ok && check_exists) ok = QX_FS_OBJ_EXISTS(spec);
  return ok;
}

// The result only tells whether the movie could be opened; whether it refers to other files is in
// the flags and the list. The outputs are reset first, so a failure leaves them zero and null.
bool QT_MOVIE_ANALYZE_IS_WRAPPER(const FT_SPEC *movie_file, u32 *flags, FT_SPEC **list, s16 *count) {
  u32 found = 0;
  if (flags) *flags = 0;
  if (list) *list = nullptr;
  if (count) *count = 0;
  QT_MOVIE *m = movie_file ? QT_MOVIE_OPEN(movie_file, kQT_MOVIE_OPEN_INACTIVE) : nullptr;
  if (!m) return false;
  FT_SPEC *files = nullptr;
  s16 n = 0;
  for (s32 t = 1; t <= GetMovieTrackCount(m->movie); ++t) {
    Media media = GetTrackMedia(GetMovieIndTrack(m->movie, t));
    s16 refs = 0;
    if (!media || GetMediaDataRefCount(media, &refs) != noErr) continue;
    for (s16 i = 1; i <= refs; ++i) {
      // Preset to the movie file itself: a reference without an outside file leaves it unchanged,
      // and the comparison below then skips it.
      FT_SPEC spec = *movie_file;
      if (!_QT_MOVIE_ANALYZE_GET_DATAREF(media, i, &spec, &found, 0) || QX_FS_OBJ_FSPEC_EQUAL(&spec, movie_file))
        continue;
      bool known = false;
      // Several tracks often share one file, and each file is listed once: three tracks using the
      // same clip give one entry.
      for (s16 k = 0; k < n && !known; ++k) known = QX_FS_OBJ_FSPEC_EQUAL(&files[k], &spec);
      if (known || !MEM_DB_ADD_AT_END(&files, sizeof(FT_SPEC), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) continue;
      files[n++] = spec;
    }
  }
  if (flags) *flags = found;
  // A requested list passes to the caller, who must release it; it is null if no other file was
  // found. Otherwise it is released here.
  if (list)
    *list = files;
  else
    MEM_DISPOSE_PTR(&files);
  if (count) *count = n;
  QT_MOVIE_DISPOSE(&m);
  return true;
}
