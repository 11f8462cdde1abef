// File formats: what a file on disk is (display name, format code, Mac file type and
// creator, name extension), the detection of an existing file's format, and conforming a
// file's type, creator and name to a format.
//
// The table is constant data; a lookup takes the first row whose key matches (so "mov" and
// 'MooV' find the plain movie row, never a wrapper row, and 'AIFF' conforms to "aif").
// Detection and conforming touch the disk through the file-system objects and threaded
// files of the core, so they run where those may (the main thread in the program); they
// keep no state.
#pragma once

#include "qx_files.h"
#include "qx_types.h"

// Format codes other modules name.
constexpr u32 kDEF_FF_DV = FOURCC("dvc!");
constexpr u32 kDEF_FF_MOVIE = FOURCC("MooV");
constexpr u32 kDEF_FF_AIFF = FOURCC("AIFF");
constexpr u32 kDEF_FF_WAVE = FOURCC("WAVE");
constexpr u32 kDEF_FF_LEITCH = FOURCC("ldv1");
constexpr u32 kDEF_FF_AVI = FOURCC("mavi");
constexpr u32 kDEF_FF_MPEG = FOURCC("mpg ");
constexpr u32 kDEF_FF_MPEG_VIDEO = FOURCC("mpv ");
constexpr u32 kDEF_FF_MPEG_AUDIO = FOURCC("mpa ");
constexpr u32 kDEF_FF_MPEG_DVD = FOURCC("vob ");
constexpr u32 kDEF_FF_UNKNOWN = FOURCC("????");  // nothing detected; no row carries it
// Wrapped QuickTime output: the top byte 0xff, the low 24 bits the wrapper bits.
constexpr u32 kDEF_FF_WRAPPED = 0xff000000u;
constexpr u32 kDEF_FF_WRAPPED_MASK = 0xff000000u;

// The longest file name conforming makes (the platform's 63-character names).
constexpr s16 kDEF_FILEFORMATS_NAME_MAX = 63;

inline bool DEF_FILEFORMATS_IS_WRAPPED(u32 format) { return (format & kDEF_FF_WRAPPED_MASK) == kDEF_FF_WRAPPED; }

struct DEF_FILEFORMAT_ENTRY {
  const char *name;
  u32 formatCode;  // the key; 0 ends the table
  u32 fileType;
  u32 creator;
  const char *extension;  // without the dot
  u32 destination;        // 1 on the formats the application offers as destinations
};

// The rows the application offers as destination formats come first.
constexpr u32 kDEF_FILEFORMATS_DESTINATIONS = 11;
extern const DEF_FILEFORMAT_ENTRY DEF_FILEFORMATS_TABLE[];

// The first row with that format code, or null.
const DEF_FILEFORMAT_ENTRY *DEF_FILEFORMATS_FIND(u32 format);

// The format of an existing file: by its name extension, else its Mac file type, else its
// first bytes (Leitch, AIFF, WAVE); '????' when nothing matches. name (256 bytes), when
// given, receives the display name; a file that cannot be opened leaves it untouched, one
// that is opened but not recognised gets "Known Format".
u32 DEF_FILEFORMATS_DETECT(const FT_SPEC *file, StringPtr name);

// Gives the file on disk the type and creator of the format's first row (failures there are
// ignored) and, with replace_extension, the name in *file that row's extension (the file is
// not renamed). False, nothing changed, when no row has the code.
bool DEF_FILEFORMATS_CONFORM(u32 format, FT_SPEC *file, u8 replace_extension);
