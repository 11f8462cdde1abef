// The movie object: the system's handle on one toolbox movie (made in memory or in movie
// storage, opened from a file, saved, disposed), the movie layer's own track ids, and the
// safe replacement of a file by another (FSExchangeObjectsCompat).
//
// Model:
// - A QT_MOVIE owns its platform movie and, for movies in movie storage, the storage handler;
//   its file spec is where the next save writes.
// - A save without movie storage never writes over the old file: the movie goes into a
//   temporary file in the same folder, and only once that is whole is it exchanged with the
//   target (or renamed into place when there is none); the old contents are then deleted. A
//   failed save answers false, leaves the old file as it was, and is logged.
// - Track ids: kind << 16 | index, the index counting from 1 within the kind in track order
//   (kQT_TRACK_*); 0x60001 is the timecode track.
//
// Main thread only. Failures go to the message centre (QX_CORE_ERROR) with the texts below.
#pragma once

#include "fs.h"
#include "movies.h"
#include "qt_main.h"
#include "qx_date.h"
#include "qx_files.h"
#include "qx_hooks.h"
#include "qx_types.h"

struct QX_WINDOW;
struct QX_ELEMENT;

// Open flags.
enum : u32 {
  kQT_MOVIE_OPEN_LOAD_RAM = 0x2,
  kQT_MOVIE_OPEN_WINDOW_OWNS = 0x10,
  kQT_MOVIE_OPEN_SOUND = 0x100,
  kQT_MOVIE_OPEN_INACTIVE = 0x400,
  kQT_MOVIE_OPEN_RESOLVE = 0x800,
  kQT_MOVIE_OPEN_METERING = 0x1000,
  kQT_MOVIE_OPEN_VU_WINDOW = 0x2000,
  kQT_MOVIE_STORAGE = 0x4000,
  kQT_MOVIE_OPEN_PROXIES = 0x8000,
  kQT_MOVIE_NEW_NAME = 0x10000,  // QT_MOVIE_NEW: a save takes the file's name only while it is free
                                 // (checked and taken in one step), never over a file there
  // A save to a file is read back past the cache and compared with what was written before it
  // takes its name; one that differs fails, its file removed, with saveDiffered set (a flattened
  // movie cannot be flattened again: its maker opens it anew).
  kQT_MOVIE_VERIFY_SAVE = 0x20000,
};

// Track kinds (upper 16 bits of a track id).
enum : u32 {
  kQT_TRACK_VIDEO = 1,
  kQT_TRACK_SOUND = 2,
  kQT_TRACK_TWEEN = 4,
  kQT_TRACK_TEXT = 5,
  kQT_TRACK_TIMECODE = 6,
};
constexpr u32 kQT_TRACK_ID_TIMECODE = 0x60001;
// User data of a proxy track: the big-endian track id it substitutes for.
constexpr OSType kQT_PROXY_USER_DATA = FOURCC("jvqp");

// Movie storage creation: creator, and the flags tried first and then alone.
constexpr OSType kQT_MOVIE_CREATOR = FOURCC("TVOD");
constexpr u32 kQT_STORAGE_FLAGS = createMovieFileDeleteCurFile | createMovieFileDontCreateResFile;
constexpr u32 kQT_STORAGE_FLAGS_RETRY = createMovieFileDontCreateResFile;

struct QT_MOVIE_METER {
  u32 platformTrackID;
  u32 trackID;
  u32 mediaType;
  Media media;
  Track track;
  MediaHandler handler;
};

struct QT_MOVIE_STATE {
  u16 state;
  SMPTE_TIME position;
  Fixed rate;
  Rect rect;
};

struct QT_MOVIE {
  FT_SPEC file;
  DataHandler storage;
  Movie movie;
  QT_MOVIE_METER *meters;
  u16 meterCount;
  Media videoMedia;
  Track videoTrack;
  Media soundMedia;
  Track soundTrack;
  MediaHandler soundHandler;
  MediaHandler timecodeHandler;
  Track timecodeTrack;
  u8 timecodeDef[14];
  u8 startTimecode[4];
  u32 openFlags;
  u8 saveDiffered;     // the last verified save read back unequal to what it wrote
  u64 savedHash;       // xxh64 of the file the last verified save delivered
  u64 differsWritten;  // when it differed: the xxh64 written (0: not known whole) and read back
  u64 differsBack;
  u8 storedOnce;
  u64 storedSize;
  QT_MOVIE_STATE applied;
  QT_MOVIE_STATE requested;  // rect: the display rectangle
  SMPTE_TIME stepOrigin;
  SMPTE_TIME stopPosition;
  u8 force;
  u8 refresh;
  u32 stepTimeout;
  void *outputPort;
  void *outputDevice;
  Rect movieBox;
  Fixed preferredRate;
  QX_WINDOW *outputWindow;
  u16 outputElementIndex;
  QX_ELEMENT *outputElement;
  QX_WINDOW *meterWindow;
};

// The platform's new-movie flags for open flags.
s16 _QT_MOVIE_NEW_MOVIE_FLAGS(u32 openFlags);

QT_MOVIE *QT_MOVIE_NEW(const FT_SPEC *file, u32 flags);
QT_MOVIE *QT_MOVIE_OPEN(const FT_SPEC *file, u32 flags);
bool QT_MOVIE_SET_NEW_FILE(QT_MOVIE *movie, const FT_SPEC *file);
// Answers what QT_MOVIE_SAVE_EXT answers, so a failed save is seen (the record's save used to
// answer true whatever happened).
bool QT_MOVIE_SAVE(QT_MOVIE *movie);
bool QT_MOVIE_SAVE_EXT(QT_MOVIE *movie, u8 incremental);
// Writes a self-contained movie at the record's file spec: the media data of every track is
// copied in, so the file needs no other (a re-save whose source is then deleted). The same
// temporary-file-and-replace as a plain save; false (logged, the old file kept) on failure,
// for a null movie and for a movie in movie storage. The record is disposed of afterwards.
bool QT_MOVIE_SAVE_FLAT(QT_MOVIE *movie);
bool QT_MOVIE_DISPOSE(QT_MOVIE **movie);
bool _QT_MOVIE_OPEN_FILE(QT_MOVIE *movie, const FT_SPEC *file, u32 flags);
bool _QT_MOVIE_CLOSE(QT_MOVIE *movie);
bool _QT_MOVIE_GET_INFO(QT_MOVIE *movie);
s32 _QT_MOVIE_TC2MOVIETIME(Movie movie, u32 frames, const SMPTE_TIME *position);

// ---- output and level metering -----------------------------------------------------------------

// Binds the movie to the window's content (index 0, or an index that names no element) or to
// its element with that index, or unbinds it (null window); false only for a null movie.
bool QT_MOVIE_SET_OUTPUT(QT_MOVIE *movie, QX_WINDOW *window, u16 index);
// Sets the requested display rectangle (the playback control applies it).
void _QT_MOVIE_SET_DISPLAY_RECT(QT_MOVIE *movie, const Rect &rect);
QX_ELEMENT_HOOK_FN _QT_MOVIE_ELEMENT_HOOK;
QX_WINDOW_HOOK_FN _QT_MOVIE_WINDOW_VUHOOK;
// A meter entry, with metering on, for each 'soun', 'musi' and 'MPEG' track.
void _QT_MOVIE_LEVEL_METERING_ON(QT_MOVIE *movie);
// The window of level meters: two per meter entry (left, right); nothing without entries or
// without the GUI layer's windows.
void _QT_MOVIE_OPEN_METER_WINDOW(QT_MOVIE *movie);
// Movies bound to the element (null: to any element).
u32 _QT_MOVIE_BOUND_COUNT(const QX_ELEMENT *element);

// ---- tracks ----------------------------------------------------------------------------------

// The handler type of a media ('soun', 'vide', 'tmcd'...); 0 for none.
OSType _QT_MEDIA_TYPE(Media media);
s16 _QT_MOVIE_TRACKID_2_INDEX(QT_MOVIE *movie, u32 id, Track *track, u32 *platformID);
u32 _QT_MOVIE_TRACK_2_TRACKID(QT_MOVIE *movie, Track track, u32 platformID);
bool QT_MOVIE_TRACK_REMOVE(QT_MOVIE *movie, u32 id, u8 all);
Track _QT_MOVIE_FIND_PROXY_TRACK(QT_MOVIE *movie, Track track, u32 id, u8 switchTracks, u8 useProxy);
bool _QT_MOVIE_SELECT_TRACKS(QT_MOVIE *movie, u8 useProxies);

// ---- file exchange ---------------------------------------------------------------------------

struct HFSUniStr255;
// The volume parameters the exchange looks at: version and the extended attributes.
constexpr u32 kQT_VOL_PARMS_SIZE = 32;
constexpr u32 bSupportsExchangeObjects = 0x8;  // in the extended attributes
OSErr FSGetVolParms(s16 volume, u32 bufferSize, void *buffer, u32 *actualSize);
OSErr GenerateUniqueHFSUniStr(u32 *seed, const FS_REF *folder1, const FS_REF *folder2, HFSUniStr255 *name);
// Swaps the contents of two files of one volume; see the model above. On return the new
// references name the objects at the source's and the destination's places.
OSErr FSExchangeObjectsCompat(const FS_REF *source, const FS_REF *destination, FS_REF *newSource,
                              FS_REF *newDestination);

// ---- playback control ------------------------------------------------------------------------

// The time scale and frame duration of a time mode (timecode format). The format table has no
// row for 100 frames a second; that mode is mapped to scale 100, duration 1 here, so that no
// conversion divides by a zero frame duration. False (PAL's 25 and 1 given) for other modes.
bool _QT_TIME_MODE_BASE(s32 mode, s32 *timeScale, s32 *frameDuration);

// Requests and states.
enum : u16 {
  kQT_MOVIE_REQ_PLAY = 1,
  kQT_MOVIE_REQ_STOP = 2,
  kQT_MOVIE_REQ_REWIND = 3,
  kQT_MOVIE_REQ_PAUSE = 4,
  kQT_MOVIE_REQ_TO_END = 7,
  kQT_MOVIE_REQ_SHUTTLE = 11,
};
// Commands of QT_MOVIE_DO.
enum : u16 {
  kQT_MOVIE_DO_PLAY = 1,
  kQT_MOVIE_DO_STOP = 2,
  kQT_MOVIE_DO_REWIND = 3,
  kQT_MOVIE_DO_TOGGLE = 4,          // argument: u8 pause, or null
  kQT_MOVIE_DO_REFRESH = 5,
  kQT_MOVIE_DO_REFRESH_FORCE = 6,
  kQT_MOVIE_DO_TO_END = 7,
  kQT_MOVIE_DO_DRAW_POSTER = 8,     // argument: QX_GDI
  kQT_MOVIE_DO_STEP = 9,
  kQT_MOVIE_DO_GOTO = 10,           // argument: SMPTE_TIME
  kQT_MOVIE_DO_SHUTTLE = 11,        // argument: f32 speed
};
// Properties.
enum : u16 {
  kQT_MOVIE_PROP_DURATION_TC = 1,
  kQT_MOVIE_PROP_DURATION = 2,
  kQT_MOVIE_PROP_VOLUME = 3,
  kQT_MOVIE_PROP_RATE = 4,
  kQT_MOVIE_PROP_LEVEL = 5,
  kQT_MOVIE_PROP_POSITION_TC = 6,
  kQT_MOVIE_PROP_POSITION = 7,
  kQT_MOVIE_PROP_SOUND_OUTPUT = 8,
  kQT_MOVIE_PROP_DURATIONS = 10,
  kQT_MOVIE_PROP_LOOP = 12,
  kQT_MOVIE_PROP_PLAYING = 13,
  kQT_MOVIE_PROP_STOPPED = 14,
  kQT_MOVIE_PROP_DISPLAY_RECT = 15,
  kQT_MOVIE_PROP_ELEMENT = 16,
  kQT_MOVIE_PROP_SEGMENT = 17,
  kQT_MOVIE_PROP_METERS = 19,
};
// "None" of the requested rate (the go-to and stop positions use the unset timecode).
constexpr Fixed kQT_MOVIE_RATE_NONE = Fixed(0xFFFFFFFFu);

// Requests only: QT_MOVIE_IDLE carries them out. Main thread.
bool QT_MOVIE_DO(QT_MOVIE *movie, u16 command, void *argument);
bool QT_MOVIE_SET_PROPERTY(QT_MOVIE *movie, u16 id, void *value);
bool QT_MOVIE_GET_PROPERTY(QT_MOVIE *movie, u16 id, void *result);
// Applies what was requested, updates the position and services the movie.
bool QT_MOVIE_IDLE(QT_MOVIE *movie);
