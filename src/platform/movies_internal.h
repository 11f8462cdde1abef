// Records of the movie toolbox stand-in, shared by its source files only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "movies.h"

// ---- errors --------------------------------------------------------------------------------

// Sets this thread's movie error and text; answers err.
OSErr MOVIES_FAIL(OSErr err, const std::string &text);
// noErr with an empty text.
void MOVIES_OK();
// Sets the error without touching the text of an earlier failure (for "worked, but").
void MOVIES_SET_ERROR_ONLY(OSErr err);

// ---- sample table --------------------------------------------------------------------------

// Samples of one size, duration, description and flags. They are grouped into chunks of
// `chunk` samples (the last chunk may hold fewer); chunk k starts at offset + k * stride, and
// the samples of a chunk lie back to back. stride is 0 while the run has one chunk.
struct MOVIES_RUN {
  u64 offset;
  u64 stride;
  u32 size;
  u32 count;
  u32 duration;
  u32 chunk;
  u16 desc;  // 1-based description index
  u16 flags;
  u64 firstSample;  // 0-based number of the run's first sample in the media
  s64 firstTime;    // media time of the run's first sample
};

struct MOVIES_SAMPLES {
  std::vector<MOVIES_RUN> runs;
  u64 count = 0;
  s64 duration = 0;

  // Appends samples; merges into the last run when they continue it. false when the
  // sample count would pass 0x7FFFFFFF.
  bool append(u64 offset, u32 size, u32 count, u32 duration, u16 desc, u16 flags, u32 chunk, u64 stride);
  // The run holding media time t (0 <= t < duration), or -1.
  s64 run_at_time(s64 t) const;
  // The run holding 0-based sample number n, or -1.
  s64 run_at_sample(u64 n) const;
  static u64 sample_offset(const MOVIES_RUN &r, u64 k) {
    return r.offset + (k / r.chunk) * r.stride + (k % r.chunk) * u64(r.size);
  }
};

// ---- data references -----------------------------------------------------------------------

struct MOVIES_DATAREF {
  OSType type = AliasDataHandlerSubType;
  u32 flags = 0;  // dataRefSelfReference: the media lies in the movie's own file
  std::vector<u8> data;
  // Resolution (not stored).
  int state = 0;  // 0 not tried, 1 resolved, -1 failed
  std::string path;
  int fd = -1;  // open for reading, once read from
};

// ---- user data -----------------------------------------------------------------------------

struct MOVIES_UD_ITEM {
  OSType type;
  std::vector<u8> data;
};

struct USER_DATA_REC {
  std::vector<MOVIES_UD_ITEM> items;
};

// ---- media, tracks, movies -----------------------------------------------------------------

struct MOVIES_PLAYER;
struct MOVIE_AUDIO_EXTRACTION_REC;

struct MEDIA_HANDLER_REC {
  MEDIA_REC *media = nullptr;
  // video
  s32 graphicsMode = kMOVIES_GRAPHICS_DITHER_COPY;
  RGBColor opColor{0x8000, 0x8000, 0x8000};
  // sound
  s16 balance = 0;
  bool metering = false;  // sound-level metering asked for (levels are read by the meter layer)
  std::atomic<u16> levels{0};  // left << 8 | right of the span played last (movies_play.cpp)
  // timecode
  s32 tcFlags = 0;
  TCTextOptions tcText{};
};

struct MOVIES_EDIT {
  s64 duration;       // movie time
  s64 mediaTime;      // -1: empty edit
  s64 mediaDuration;  // media time played
  Fixed rate;
};

// A number no other media of the process had (a freed media's address may come back).
u64 MOVIES_NEXT_MEDIA_SERIAL();

struct MEDIA_REC {
  u64 serial = MOVIES_NEXT_MEDIA_SERIAL();
  TRACK_REC *track = nullptr;
  OSType type = 0;
  TimeScale scale = 600;
  s16 language = 0;
  s16 quality = 0;
  u32 created = 0;
  u32 modified = 0;
  Str255 handlerName{};  // counted
  std::vector<MOVIES_DATAREF> dataRefs;
  std::vector<std::vector<u8>> descs;
  MOVIES_SAMPLES samples;
  s32 preferredChunkSize = 0;
  bool editing = false;
  int writeFd = -1;  // a plain file written by AddMediaSample
  std::string writePath;
  u16 lastDesc = 0;  // description of the last add, tried first
  u32 layoutChanges = 0;  // counts channel layouts set (playback places channels anew)
  MEDIA_HANDLER_REC handler;
};

struct TRACK_REC {
  MOVIE_REC *movie = nullptr;
  s32 id = 0;
  bool enabled = true;
  u32 headerFlags = 0x6;  // in movie, in preview (enabled is kept apart)
  s16 layer = 0;
  s16 alternate = 0;
  s16 volume = 0;
  Fixed width = 0;
  Fixed height = 0;
  MatrixRecord matrix{};
  TimeValue preloadTime = -1;
  TimeValue preloadDuration = 0;
  s32 preloadFlags = 0;
  s32 defaultHints = 0;
  bool loadSet = false;
  u32 created = 0;
  u32 modified = 0;
  USER_DATA_REC userData;
  std::vector<MOVIES_EDIT> edits;
  std::vector<std::pair<OSType, std::vector<s32>>> references;  // 'tref': kind and track ids
  std::unique_ptr<MEDIA_REC> media;
};

struct MOVIE_REC {
  TimeScale scale = 600;
  Fixed rate = kMOVIES_FIXED_ONE;
  s16 volume = 0x100;
  MatrixRecord matrix{};
  s64 previewTime = 0, previewDuration = 0, posterTime = 0;
  s64 selectionTime = 0, selectionDuration = 0, currentTime = 0;
  s64 activeStart = -1, activeDuration = -1;
  u32 created = 0;
  u32 modified = 0;
  s32 nextTrackID = 1;
  bool active = false;
  s32 playHints = 0;
  std::vector<std::unique_ptr<TRACK_REC>> tracks;
  USER_DATA_REC userData;
  bool hasDefault = false;
  MOVIES_DATAREF defaultRef;
  std::string home;  // the movie's own file, "" in memory
  bool imported = false;  // home is a file imported as a movie (movies_import.cpp): never written
  void *port = nullptr, *device = nullptr;  // where it draws (SetMovieGWorld)
  std::atomic<std::thread::id> attached{std::this_thread::get_id()};  // its user (movies_threads.cpp)
  Fixed playRate = 0;                       // 0: stopped
  // Playback (movies_play.cpp): the clock reading and movie time when the rate or the time
  // was last set, the time base's flags, and the decoders and sound output.
  s64 anchorMicros = 0;
  s64 anchorTime = 0;
  s32 timeBaseFlags = 0;
  s8 direction = 1;  // of the last rate other than 0: which end makes it done
  MOVIES_PLAYER *player = nullptr;
};

// Playback: the movie's time brought up to the clock; the player freed (DisposeMovie).
void MOVIES_PLAY_SYNC(MOVIE_REC *m);
void MOVIES_PLAY_ANCHOR(MOVIE_REC *m);  // the time and rate in force from now
void MOVIES_PLAYER_FREE(MOVIE_REC *m);
// Draws the movie's pictures at movie time t into port, in the natural box (the movie's own
// time, port and matrix are left as they were).
void MOVIES_DRAW_AT(MOVIE_REC *m, s64 t, void *port);
// An extraction of one sound track alone, 48 kHz 16-bit stereo in host order (each channel
// placed by the track's channel layout), and the output
// frame it reads next (movies_audio.cpp).
OSErr MOVIES_AUDIO_BEGIN_TRACK(TRACK_REC *track, MOVIE_AUDIO_EXTRACTION_REC **outSession);
void MOVIES_AUDIO_SEEK(MOVIE_AUDIO_EXTRACTION_REC *session, s64 frame);
// Movie time t as media time of the track (-1 outside its edits).
s64 MOVIES_TRACK_TO_MEDIA_TIME(const TRACK_REC *t, s64 movieTime);

// ---- shared helpers ------------------------------------------------------------------------

s64 MOVIES_RESCALE(s64 value, s64 from, s64 to);  // rounded to nearest, saturating
TimeValue MOVIES_CLAMP_TV(s64 v);
u32 MOVIES_NOW();  // UTC seconds since 1904

// An id above every track's and the stored next one; 0 when none is left (ids are s32).
s32 MOVIES_NEXT_TRACK_ID(const MOVIE_REC *m);
// The edit list's total and media mapping.
s64 MOVIES_TRACK_DURATION(const TRACK_REC *t);
s64 MOVIES_MOVIE_DURATION(const MOVIE_REC *m);
s64 MOVIES_EDIT_MEDIA_DURATION(s64 duration, Fixed rate, TimeScale movieScale, TimeScale mediaScale);
// The media time an instant `into` an edit falls at, rounded down: an instant inside a sample
// belongs to that sample, never to the next.
s64 MOVIES_EDIT_MEDIA_OFFSET(s64 into, Fixed rate, TimeScale movieScale, TimeScale mediaScale);

// A data reference from a handle given by a caller, checked for its type.
OSErr MOVIES_DATAREF_FROM_HANDLE(Handle h, OSType type, MOVIES_DATAREF *out);
// Resolves a media data reference (cached). for_write accepts a file still to be made.
OSErr MOVIES_DATAREF_RESOLVE(const MOVIE_REC *movie, MOVIES_DATAREF &ref, bool for_write);
void MOVIES_DATAREF_CLOSE(MOVIES_DATAREF &ref);
// The bytes a memory data reference ('ptr ') names; false for any other reference.
bool MOVIES_POINTER_DATAREF_BYTES(const MOVIES_DATAREF &ref, const u8 **data, u32 *size);
// A file URL ("file:///path", "file://localhost/path", or a reference relative to the folder
// of home) to a path; false for another scheme or a malformed URL.
bool MOVIES_URL_TO_PATH(const std::vector<u8> &data, const std::string &home, std::string *out);
// The real path of a file or, when it does not exist, of its folder plus its name; "" when
// neither exists.
std::string MOVIES_REAL_PATH(const std::string &path, bool must_exist);
// An alias record as a movie at movie_path stores it (movies_alias.cpp): the levels from the
// movie's folder up to the folder it shares with the target and from there down to the target
// filled in, so that readers which follow a reference relative to the movie (ffmpeg) find it
// on any volume. A record that is not ours, or whose target is on another volume, is copied
// as it is; our own resolving reads neither level.
std::vector<u8> MOVIES_ALIAS_FOR_MOVIE(const u8 *alias, std::size_t size, const std::string &movie_path);

// Parser and builder of movie atoms (movies_file.cpp).
OSErr MOVIES_PARSE_MOOV(const u8 *payload, std::size_t size, const std::string &home, s16 flags, Movie *out);
OSErr MOVIES_BUILD_MOOV(MOVIE_REC *movie, const std::string &target, std::vector<u8> *out);

// Storage writes used by AddMediaSample: appends bytes to the media data of the open storage
// at path (real path); answers featureUnsupported when no writable storage has it open.
OSErr MOVIES_STORAGE_APPEND(const std::string &real_path, const u8 *data, u64 size, u64 *offset);

// I/O with retries on EINTR; errors as platform codes.
OSErr MOVIES_PREAD(int fd, void *buf, u64 n, u64 offset);
OSErr MOVIES_PWRITE(int fd, const void *buf, u64 n, u64 offset);
