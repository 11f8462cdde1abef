// The vocabulary of media data: data formats (what a stream holds) with their media class,
// the subformats (variants of a data format) and the time modes a movie can be built at.
//
// Constant tables and pure lookups: every call is reentrant, keeps no state and may run on
// any thread. Each table ends in a row whose key is 0 (the time-mode table: a null name);
// a lookup takes the first row whose key matches, so later rows with the same key are never
// found by it. Outputs passed as null are not written.
#pragma once

#include "qx_types.h"

// Media classes.
constexpr u32 kDEF_CLASS_MODIFIER = FOURCC("modi");  // changes other data (levels)
constexpr u32 kDEF_CLASS_AUDIO = FOURCC("ears");
constexpr u32 kDEF_CLASS_MUXED = FOURCC("muxd");     // picture and sound together
constexpr u32 kDEF_CLASS_VIDEO = FOURCC("eyes");
constexpr u32 kDEF_CLASS_TEXT = FOURCC("text");
constexpr u32 kDEF_CLASS_TIME = FOURCC("time");

// Data formats other modules name.
constexpr u32 kDEF_DF_DV = FOURCC("dv25");           // the whole DV family
constexpr u32 kDEF_DF_AUDIO = FOURCC("radi");        // uncompressed audio
constexpr u32 kDEF_DF_AUDIO_COMPRESSED = FOURCC("cadi");
constexpr u32 kDEF_DF_MPEG = FOURCC("mpeg");
constexpr u32 kDEF_DF_VIDEO = FOURCC("cvid");        // compressed video
constexpr u32 kDEF_DF_MOVIE = FOURCC("movi");
constexpr u32 kDEF_DF_ANY = FOURCC("????");

// Subformats of the DV family.
constexpr u32 kDEF_SF_DV_SD50 = FOURCC("sd50");
constexpr u32 kDEF_SF_DV_SD60 = FOURCC("sd60");
constexpr u32 kDEF_SF_DV_HD50 = FOURCC("hd50");
constexpr u32 kDEF_SF_DV_HD60 = FOURCC("hd60");
constexpr u32 kDEF_SF_DVCPRO_50HZ = FOURCC("dp25");
constexpr u32 kDEF_SF_DVCPRO_60HZ = FOURCC("dp26");
constexpr u32 kDEF_SF_DVCPRO50_50HZ = FOURCC("dp55");
constexpr u32 kDEF_SF_DVCPRO50_60HZ = FOURCC("dp56");
constexpr u32 kDEF_SF_DVCPROHD_50HZ = FOURCC("dph5");
constexpr u32 kDEF_SF_DVCPROHD_60HZ = FOURCC("dph6");
constexpr u32 kDEF_SF_MOVIE = FOURCC("movi");

struct DEF_DATAFORMAT_ENTRY {
  const char *name;
  u32 dataFormat;  // the key; 0 ends the table
  u32 mediaClass;
  u32 index;       // a small number per data format, not unique
};

struct DEF_SUBFORMAT_ENTRY {
  const char *name;
  u32 dataFormat;  // the format the variant belongs to
  u32 mediaClass;
  u32 subFormat;   // the key; 0 ends the table
};

struct DEF_TIMEMODE_ENTRY {
  const char *name;  // null ends the table
  s32 timeMode;      // the key: a timecode format number (0-8) or kDEF_TIMEMODE_FILM_2398
  s16 baseMode;      // timecode format that counts timecode in this mode
  s32 timeScale;     // units per second of a movie built in this mode
  s32 frameDuration; // one frame in those units
};

// Film at 23.98 frames a second, and the base mode that stands for it.
constexpr s32 kDEF_TIMEMODE_FILM_2398 = 20;
constexpr s16 kDEF_BASEMODE_FILM_2398 = 255;

extern const DEF_DATAFORMAT_ENTRY DEF_DATAFORMATS_TABLE[];
extern const DEF_SUBFORMAT_ENTRY DEF_SUBFORMATS_TABLE[];
extern const DEF_TIMEMODE_ENTRY DEF_TIMEMODE_MAPPING_TABLE[];

// Found: the row's class and name, true. Not found: class 0, name "Unknown", false.
bool DEF_DATAFORMATS_TYPE2NAME(u32 dataFormat, u32 *mediaClass, StringPtr name);
// Found: the row's data format, class and name, true. Not found: 0, 0, "Unknown", false.
bool DEF_DATAFORMATS_SUBTYPE2NAME(u32 subFormat, u32 *dataFormat, u32 *mediaClass, StringPtr name);
// Found: the row's index, true. Not found: 0, false.
bool DEF_DATAFORMATS_TYPE2IDX(u32 dataFormat, u32 *index);
// The fields of the first row of that time mode; false, outputs untouched, when none has it.
bool DEF_DATAFORMATS_TIMEBASE_INFO(s32 timeMode, StringPtr name, s16 *baseMode, s32 *timeScale, s32 *frameDuration);
