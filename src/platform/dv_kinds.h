// The DV kinds: one row per DV codec any layer names, with every fact about it in a column
// (picture, frame size, frame rate, how a frame's header tells it apart, the names it is
// shown by) and a flag per list of kinds it belongs to; the frame sizes of the DV standard
// and the places in a frame's first DIF sequence that the header readers look at.
//
// Model: the table is const data; the calls look rows up and keep no state. Any thread.
// The lists differ on purpose: each says which kinds one reader takes, and a kind missing
// from a list is read by that reader as any other codec.
#pragma once

#include "qx_types.h"

// A frame is a run of DIF sequences: 10 for 525/60, 12 for 625/50, repeated twice at
// 50 Mbit/s and four times at 100 Mbit/s.
constexpr u32 kDV_STD_SEQUENCE_BYTES = 12000;
constexpr u32 kDV_STD_FRAME_BYTES_60 = 120000;  // 525/60, one run
constexpr u32 kDV_STD_FRAME_BYTES_50 = 144000;  // 625/50, one run
constexpr u32 kDV_STD_MIN_FRAME_BYTES = kDV_STD_FRAME_BYTES_60;
constexpr u32 kDV_STD_LARGEST_FRAME_BYTES = 4 * kDV_STD_FRAME_BYTES_50;  // DVCPRO HD 1080 lines at 50 Hz

// Byte offsets in a frame's first DIF sequence.
enum : u32 {
  kDV_STD_AT_APT = 4,             // APT, AP1, AP2 at 4, 5, 6
  kDV_STD_AT_VAUX_SOURCE = 448,   // the video source pack
  kDV_STD_AT_AAUX_SOURCE = 4323,  // the audio source pack, in audio block 3 of sequence 0
};

// Pack ids.
enum : u32 {
  kDV_PACK_AAUX_SOURCE = 0x50,
  kDV_PACK_AAUX_CONTROL = 0x51,
  kDV_PACK_AAUX_REC_DATE = 0x52,
  kDV_PACK_AAUX_REC_TIME = 0x53,
  kDV_PACK_VAUX_SOURCE = 0x60,
  kDV_PACK_NONE = 0xFF,
};

// The sample rates of the audio source pack's frequency codes 0, 1 and 2.
constexpr u32 kDV_STD_AUDIO_RATES[3] = {48000, 44100, 32000};

// Bit rate families.
enum : u8 {
  kMOVIES_DV_FAMILY_25 = 1,   // DV and DVCPRO at 25 Mbit/s
  kMOVIES_DV_FAMILY_50 = 2,   // DVCPRO50
  kMOVIES_DV_FAMILY_HD = 3,   // DVCPRO HD: its own picture size
  kMOVIES_DV_FAMILY_100 = 4,  // DVCPRO100, known by name only
};

// The lists of kinds, one bit each.
enum : u8 {
  kMOVIES_DV_IN_TOOLBOX = 0x1,  // the movie toolbox's own (MOVIES_DV_KIND_OF): image descriptions, import, exact rates
  kMOVIES_DV_IN_PARSED = 0x2,   // the movie atom parser takes its frame size and rate
  kMOVIES_DV_IN_FRAMES = 0x4,   // a movie's video samples of it are read as DV frames, sound into their audio blocks
};

struct MOVIES_DV_KIND {
  OSType codec;
  u8 lists;  // kMOVIES_DV_IN_*
  u8 family;  // kMOVIES_DV_FAMILY_*
  u8 system50;  // 1 for 50 Hz systems
  s16 width;
  s16 height;
  u32 frameBytes;  // 0: not known
  s32 timeScale;  // of one frame: frameDuration / timeScale seconds
  s32 frameDuration;
  s8 signalType;  // the video source pack's signal type of a DVCPRO header that names it; -1: none
  u8 consumer;  // the kind of a consumer DV header (no DVCPRO bits) of its system
  const char *name;  // of the image description ("DV - PAL"); null outside the toolbox's list
  const char *text;  // the description text's piece (" DV25 PAL"); null: the text names no codec
};

// The DV codecs the toolbox knows: 'dvc ' (525/60), 'dvcp', 'dvpp' (625/50), 'dv5n', 'dv5p'
// (50 Mbit/s), 'dvh5', 'dvh6' (1080 lines, 50 and 60 Hz), 'dvhq', 'dvhp' (720 lines).
// Null for another codec.
const MOVIES_DV_KIND *MOVIES_DV_KIND_OF(OSType codec);

namespace dv_kinds {

// The row of a codec in any list; null for a codec that is no DV kind.
const MOVIES_DV_KIND *find(OSType codec);
// The row of a codec when it is in the list (a kMOVIES_DV_IN_* bit); else null.
const MOVIES_DV_KIND *find_in(OSType codec, u8 list);
// The kind a frame header names: DVCPRO headers by their system and signal type, consumer
// ones by their system alone; null when no kind has that signal type.
const MOVIES_DV_KIND *detect(bool dvcpro, bool hz50, s32 signal_type);
// The kind's frame size in runs of one sequence set of its own system (DVCPRO50: 2).
u32 runs(const MOVIES_DV_KIND &k);

// A header section block of sequence 0 (the frame's first block).
bool header_block(const u8 *frame);
// APT, AP1 and AP2 all 1: a DVCPRO header.
bool dvcpro_header(const u8 *frame);

}  // namespace dv_kinds
