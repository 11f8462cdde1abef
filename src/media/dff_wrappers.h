// The wrapper writer: a media-file object created with a wrapped-QuickTime format code (top
// byte 0xff) writes no file of its own. It owns component media-file objects (the essence
// file, a data file, audio files, a '.qtc' timecode file) and one threaded movie whose
// reference movie points into them; every write of the client fans out to the components,
// and every block a component has written becomes a sample reference of its track, added to
// the movie at the next store.
//
// Model:
// - Component files lie beside the movie, or in its child folder "media.dir" or "Media",
//   named from the movie's name less its extension: essence "clip.dv", data "clipp.dat",
//   audio "clip1.aif", "clip2.aif", timecode "clip.qtc". The extension of the component's
//   format is always appended to that name, and no two components of one output (nor the
//   movie) share a name: a name that would collide, or that the length limit would cut into
//   its neighbour's, keeps its number and extension and gives up characters of the base.
// - Opening: the components open first; once every one has reported, the threaded movie is
//   made and its tracks are created; then the client hears kDFF_MSG_OPENED (or, when any
//   component failed or the movie could not be made, kDFF_MSG_OPEN_ERROR with -1).
// - The movie is stored when every component has reported ready, on every header write of
//   the owner, and at close. The owner's file survives only when a store succeeded; a final
//   store that fails makes the close report -1 (kDFF_MSG_CLOSED and "File Close Error").
// - A folder "media.dir" or "Media" that cannot be found or made fails the creation:
//   DFF_NEW_EXT answers null after logging "Media Folder Error".
//
// Threads: main thread only; the stores run on the movie's worker (qx_qt_thing.h).
#pragma once

#include "dff.h"
#include "movies.h"
#include "qx_qt_thing.h"

// Wrapper bits (the low 24 bits of the owner's format code).
enum : u32 {
  kDFF_WRAP_MONO_COUNT = 0x0F,
  kDFF_WRAP_STEREO = 0x10,
  kDFF_WRAP_MEDIA_DIR = 0x20,
  kDFF_WRAP_MEDIA_FOLDER = 0x40,
  kDFF_WRAP_DATA_FILE = 0x80,
  kDFF_WRAP_PRESET_TIMECODE = 0x100,
  kDFF_WRAP_SHOW_TIMECODE = 0x200,
  kDFF_WRAP_ESSENCE_MASK = 0xF000,
  kDFF_WRAP_NO_DV_AUDIO = 0x20000,
  kDFF_WRAP_CHANNEL_LABELS = 0x40000,
  kDFF_WRAP_LOCK_MOVIE = 0x80000,
  kDFF_WRAP_TIMECODE_FILE = 0x100000,
};

// Essence values of kDFF_WRAP_ESSENCE_MASK.
enum : u32 {
  kDFF_WRAP_ESSENCE_DV = 0x0000,
  kDFF_WRAP_ESSENCE_MPEG = 0x1000,
  kDFF_WRAP_ESSENCE_DATA = 0x2000,
  kDFF_WRAP_ESSENCE_YUV = 0x3000,
  kDFF_WRAP_ESSENCE_NONE = 0xF000,
};

enum : u16 {
  kDFF_WRAP_STATE_FAILED = 0,
  kDFF_WRAP_STATE_OPENING = 1,
  kDFF_WRAP_STATE_OPEN = 2,
  kDFF_WRAP_STATE_CLOSING = 3,
};

// DFF_CONTROL code of a wrapper owner: end the pre-record.
constexpr s32 kDFF_WRAP_CONTROL_END_PRERECORD = 1;
constexpr u32 kDFF_WRAP_COMPONENT_SLOTS = 20;
constexpr u32 kDFF_TC_RECORD_TAG = FOURCC("real");
constexpr u32 kDFF_TC_DROP_FRAME = 0x1;

// The timecode record a wrapper owner takes in DFF_WRITE_TC_SAMPLES (28 bytes, host order).
struct DFF_TC_RECORD {
  u32 tag;
  u32 flags;
  u16 hours;
  u16 minutes;
  u16 seconds;
  u16 frames;
  u32 timeScale;
  u32 frameDuration;
  u32 reserved;
};
static_assert(sizeof(DFF_TC_RECORD) == 28);

struct DFF_WRAPPER_PREREC_ENTRY {
  u64 offset;
  u32 size;
};

// The sound of one DV frame written to the essence file: where it lies and its sample
// frames (525/60 frames carry 1600 or 1602 at 48 kHz).
struct DFF_WRAPPER_SOUND_NOTE {
  u64 offset;
  u32 samples;
};
// Frames noted at once: more than are ever written but not yet completed.
constexpr u32 kDFF_WRAP_SOUND_NOTES = 256;

struct DFF_WRAPPER;

struct DFF_WRAPPER_COMPONENT {
  DFF_WRAPPER *wrapper;
  DFF_FILE *file;
  u8 opened, main, failed, ready;
  u8 essence, timecode, audio;
  u8 mono, left;
  s16 *audioBuffer;
  FT_SPEC spec;     // the file written
  FT_SPEC refSpec;  // the file the movie refers to: spec, or its final name while written apart
  DEF_DATADESCRIPTION desc;
  // pre-record
  u64 blocksSinceRewind;
  DFF_WRAPPER_PREREC_ENTRY *ring;
  u32 ringPosition;
  u32 ringCapacity;
  u32 ringCount;
  u64 blocksWritten;
  u64 stopTarget;
  u8 prerecording;
  u8 stopRequested;
  u32 format;
  u32 writeMask;
  u32 fileMask;
  s32 audioNumber;
  s16 dataSelector;
  // track
  u8 trackReady, setupTried, embeddedSound, wholeRange, channelLabels, timecodeAppended;
  Handle dataRef;
  u32 dataRefType;
  Track track;
  Media media;
  Track soundTrack;
  Media soundMedia;
  u32 timeScale, soundTimeScale;
  u32 sampleDuration, soundSampleDuration;
  MediaHandler timecodeHandler;
  DFF_TC_RECORD savedTimecode;
  Handle sampleDescription, soundSampleDescription;
  // housekeeping of this implementation
  u64 completions;    // blocks whose write has completed
  u64 flushedBlocks;  // blocks before the one that ended the pre-record
  DFF_WRAPPER_SOUND_NOTE *soundNotes;  // a ring of kDFF_WRAP_SOUND_NOTES, for the embedded sound
  u32 soundNoteNext;
};

struct DFF_WRAPPER {
  DFF_WRAPPER_COMPONENT components[kDFF_WRAP_COMPONENT_SLOTS];
  u16 count;
  u16 state;
  s16 opened;
  s16 failed;
  u8 allReady;
  u8 anyReady;
  u8 presetTimecode;
  DFF_FILE *owner;
  u32 code;
  u32 prerecordFrames;
  QX_QT *movie;
  // housekeeping of this implementation
  s32 storeError;  // result of the last store (0: saved or none yet)
  u8 finalStore;   // the close has queued its store
  u8 closingComponents;  // _DFF_WRAPPER_CLOSE is closing the components
  u8 channelsNoted;      // the DV channels the wrap leaves out were logged (once a clip)
};

// Called by the media-file object (dff.cpp). _DFF_WRAPPER_NEW answers false for codes that
// are not wrapped; true when it took the owner, with *owner cleared when the creation failed.
bool _DFF_WRAPPER_NEW(DFF_FILE **owner);
bool _DFF_WRAPPER_CLOSE(DFF_FILE **owner, u32 flags);
bool _DFF_WRAPPER_WRITE_HEADER(DFF_FILE *owner);
bool _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(DFF_FILE *owner, u64 first, u64 count, void *buffer, u64 bytes,
                                      MEM_OBJ *object, const DEF_DATADESCRIPTION *desc, s16 selector);
bool _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(DFF_FILE *owner, void *buffer, u32 bytes, u32 sampleIndex, MEM_OBJ *object,
                                      u32 channelMask, const DEF_DATADESCRIPTION *desc);
bool _DFF_WRAPPER_WRITE_TC_SAMPLES(DFF_FILE *owner, const DFF_TC_RECORD *record, u32 size, u32 reserved,
                                   MEM_OBJ *object, u32 reserved2, const DEF_DATADESCRIPTION *desc);
bool _DFF_WRAPPER_CONTROL(DFF_FILE *owner, s32 code);
void _DFF_WRAPPER_RESET_TCPRESET(DFF_FILE *owner);

namespace dff {
// The wrapper of a wrapper owner while it lives; null for any other object.
DFF_WRAPPER *wrapper_of(const DFF_FILE *owner);
}  // namespace dff

// The component files of a wrapper owner (at most max, slot order): each as written and under
// the name its movie refers to, which differ while the owner is written under a temporary
// name; 0 for another object.
u16 _DFF_WRAPPER_COMPONENT_SPECS(const DFF_FILE *owner, FT_SPEC *written, FT_SPEC *final_specs, u16 max);
// Whether a file under that name belongs to another output (the caller's judgement: its own
// earlier files are not another's).
using DFF_NAME_TAKEN = bool (*)(const FT_SPEC *file, void *user);
// The component files that a wrap written under `movie` in that format puts beside it (or in
// its media folder), under their final names, at most max in slot order: with the movie, the
// set of names one output takes. A media folder that is not there yet holds none of them: 0.
// 0 as well for a format that is no wrap. With `taken`, a cut name that another output's file
// holds takes the next mark, as the wrap itself does when it opens (where every file that
// stands counts as another's).
u16 DFF_WRAPPER_OUTPUT_SPECS(const FT_SPEC *movie, u32 format, FT_SPEC *out, u16 max, DFF_NAME_TAKEN taken = nullptr,
                             void *user = nullptr);
// The component names of an output: the movie's base name (its name less an extension of
// two to four characters) with each suffix and extension, unique among themselves and
// against the movie's own name, each at most kDEF_FILEFORMATS_NAME_MAX characters of the real
// name (UTF-8, whole characters) and 255 bytes; a base that must
// be cut ends in a mark made from the whole base, so two movies' names that agree in their
// start still give components of their own. With a folder and `taken`, a set whose cut name
// another output's file holds there takes the next mark (the mark's value plus one), until
// none does (64 marks at most; the last is then answered).
void _DFF_WRAPPER_COMPONENT_NAMES(ConstStringPtr movieName, const char *const *suffixes, const char *const *extensions,
                                  u32 count, Str255 *out, const FT_SPEC *folder = nullptr,
                                  DFF_NAME_TAKEN taken = nullptr, void *user = nullptr);
