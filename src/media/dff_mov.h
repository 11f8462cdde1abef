// The QuickTime file driver: movies ('MooV') described by the driver's own atom parser,
// opened through the movie toolbox to read their frames (video samples copied unchanged, the
// movie's sound extracted as 16-bit stereo PCM at 48 kHz into each DV frame's audio blocks),
// and new movies written with one video track.
//
// Model:
// - Describing (kDFF_OPEN_PARSE or kDFF_OPEN_LIST_REFS, and so DFF_DESCRIBE): the object's
//   threaded file is read in chunks of at most kDFF_MOV_CHUNK bytes and the atom structure is
//   walked byte by byte (_DFF_MOV_PARSE_LOOP keeps its state between chunks, so an atom may
//   span any number of chunks); an atom the parser skips is jumped over by position, so a
//   movie atom behind gigabytes of media data costs a few reads. The parser never reads past
//   an atom's parent: a child that overshoots its container, a header size below its own
//   header, or a data-reference entry below 12 bytes ends the parse with "[QT PARSE] Bad Atom".
// - Reading (no parse flag): the movie is opened through the toolbox (QT_MOVIE_OPEN); frame n
//   is the video media's sample at movie time n x the time mode's frame duration, its size
//   the codec's DV frame size. Frames come back as kDFF_MSG_SAMPLES_READ from a deferred
//   callback; the sound extraction moves only when the frames read are not consecutive.
// - Writing: setting 'DESC' on a 'MooV' object makes the movie in movie storage; each frame
//   becomes one media sample of duration 1 in the codec's exact time scale (30000/1001 frames
//   a second for 525/60 DV); the close puts the media into the track and saves the movie.
//   Without a stored image description, one is made from the first frame's DV header.
//
// Main thread only, like the media-file object. Errors go to the message centre (module
// "DFF", the movie's name as the place).
#pragma once

#include "dff.h"
#include "movies.h"
#include "movies_audio.h"
#include "qt_movie.h"

constexpr u32 kDFF_MOV_CHUNK = 8096;        // bytes read per step of the parser
constexpr u32 kDFF_MOV_COLLECT_MAX = 50000; // largest atom payload the parser collects
constexpr u32 kDFF_MOV_AUDIO_BYTES = 65000; // the extraction buffer's data

struct DFF_MOV_REFTRACK {
  u32 trackID;          // kind << 16 | index, set by the track's media header
  u32 platformTrackID;  // from the track header
  u32 headerFlags;      // version and flags; bit 0: enabled
  FT_SPEC file;         // the first media file its data references resolve to
  u8 stereo;
  u16 channels;
};

struct DFF_MOV_REFLIST {
  FT_SPEC *files;  // MEM_DB
  u16 fileCount;
  u16 videoTracks;
  u16 videoEdits;
  u16 mostReferences;
  u16 soundTracks;
  u16 soundEdits;
  u16 textTracks;
  u16 timecodeTracks;
  u16 extraVideoDisabled;
  DFF_MOV_REFTRACK *tracks;  // MEM_DB
  u16 trackCount;
};

// Parse states (the header's bytes are counted by the state).
enum : u16 {
  kDFF_MOV_STATE_SIZE = 0,      // 0-3: the 32-bit size
  kDFF_MOV_STATE_TYPE = 4,      // 4-7: the type
  kDFF_MOV_STATE_SKIP = 8,      // the header is complete
  kDFF_MOV_STATE_COLLECT = 9,   // the payload goes into the collect buffer
  kDFF_MOV_STATE_SIZE64 = 20,   // 20-27: the 64-bit size
  kDFF_MOV_STATE_FAILED = 99,   // a malformed atom ended the parse
};

// Media kinds the parser has seen last.
enum : u16 {
  kDFF_MOV_KIND_TRACK = 1,
  kDFF_MOV_KIND_VIDEO = 2,
  kDFF_MOV_KIND_SOUND = 3,
};

constexpr int kDFF_MOV_MAX_DEPTH = 16;

struct DFF_MOV_PARSE_STATE {
  u16 state;
  u16 mediaKind;
  u64 skipLeft;
  u32 type;
  u64 size;
  u8 *collect;
  u32 capacity;
  u32 fill;
  FT_SPEC movieSpec;
  u16 editCount;
  u8 resolve;
  u8 header[16];  // the header bytes read so far
  // where the walk is: the file position of the next byte, and the ends of the open containers
  u64 position;
  u64 limit;  // the file's size (the outermost parent)
  u64 ends[kDFF_MOV_MAX_DEPTH];
  int depth;
  // the frames: the movie's length, and the sample table of its first video track
  u64 movieScale, movieDuration;
  u64 mediaScale;  // of the track being walked
  u64 videoScale, videoSampleDuration, videoSamples;
};

// What the driver keeps in its object (its block, dff::state).
struct DFF_MOV_STATE {
  QT_MOVIE *movie;
  u8 soundExtraction;
  MovieAudioExtractionRef extraction;
  AudioBufferList *extractionBuffer;  // one buffer of two channels, kDFF_MOV_AUDIO_BYTES of data
  u64 lastFrameRead;
  u8 anyFrameRead;
  u8 cadence;
  u32 frameBytes;  // the codec's frame size (0: the sample's own size)
  u8 dvFrames;     // the video samples are DV frames: the sound goes into their audio blocks
  // writer
  u8 writing;
  Handle sampleDesc;
  Handle frameBuffer;
  TimeValue sampleDuration;
  DFF_MOV_REFLIST refs;
};

extern const DFF_DRIVER DFF_MOV_DRIVER;

// The frames of a movie: duration / scale x the current timecode format's frame rate (29.97
// for 30 drop frame), truncated.
u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 time_scale, u64 duration);
// The frames of a movie whose video media has `samples` samples of `sample_duration` in
// `media_scale`: every sample when the media runs at the timecode format's rate (the movie's
// length, rounded in its own time scale, may fall short of the last one), else the count
// from the movie's length.
u64 DFF_MOV_VIDEO_FRAMES(u64 movie_scale, u64 movie_duration, u64 media_scale, u64 sample_duration, u64 samples);

// The reference list of an object described with kDFF_OPEN_LIST_REFS (null otherwise).
const DFF_MOV_REFLIST *DFF_MOV_GET_REFLIST(const DFF_FILE *file);

bool _DFF_MOV_OPEN(DFF_FILE *file);
s32 _DFF_MOV_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error,
                            void *user, void *job_data);
bool _DFF_MOV_DESCRIBE(DFF_FILE *file);
bool _DFF_MOV_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector);
// The deferred completions (callbacks of the async layer: cookie, buffer or data, bytes, and
// the read's error).
void _DFF_MOV_READ_SAMPLES_DEFERRED_DONE(void *cookie, void *buffer, u32 bytes, void *error);
void _DFF_MOV_ADD_SAMPLES_DEFERRED_DONE(void *cookie, void *data, u32 bytes, void *unused);
void _DFF_MOV_ADD_SAMPLES_DEFERRED_DONE_ERROR(void *cookie, void *data, u32 bytes, void *unused);
bool _DFF_MOV_CREATE(DFF_FILE *file);
bool _DFF_MOV_ADD_SAMPLES(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer);
bool _DFF_MOV_DISPOSE(DFF_FILE *file);

// ---- the atom parser -------------------------------------------------------------------------

// Parses the open file into desc and list (each may be null); false only when no buffer can
// be had.
bool _DFF_MOV_PARSE(QX_FS_FILE *file, DFF_FILE *object, DEF_DATADESCRIPTION *desc, DFF_MOV_REFLIST *list, u8 resolve);
// Starts a parse of `limit` bytes (the collect buffer is the caller's, capacity bytes).
void _DFF_MOV_PARSE_RESET(DFF_MOV_PARSE_STATE *s, u8 *collect, u32 capacity, u64 limit);
// One chunk; false when the parse ended (an atom too large to collect, or malformed). On
// true, *skip is how many bytes past the chunk's end the next atom begins.
bool _DFF_MOV_PARSE_LOOP(DFF_MOV_PARSE_STATE *s, u32 length, const u8 *bytes, u64 *skip, DEF_DATADESCRIPTION *desc,
                         DFF_MOV_REFLIST *list);
bool _DFF_MOV_PARSE_DATAREFS(DFF_MOV_PARSE_STATE *s, u16 count, const u8 *first, u64 bytes, DFF_MOV_REFLIST *list,
                             DFF_MOV_REFTRACK *track);
// Frees what a reference list holds.
void _DFF_MOV_REFLIST_DISPOSE(DFF_MOV_REFLIST *list);
