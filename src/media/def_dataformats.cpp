// Data formats, subformats and time modes.
#include "def_dataformats.h"

#include "qx_str.h"

// Translates the four-character codes of media data into names, classes and small indexes, and
// time modes into time scales. Three constant tables hold the facts, and each lookup walks its
// table from the top to the first matching key, so row order decides between equal keys. The
// format and subformat lookups overwrite their outputs even when they fail, while the time-mode
// lookup leaves them alone. DEF_DATADESCRIPTION_TOSTRING builds its line on the first two and
// depends on that difference between the return value and the name written.
const DEF_DATAFORMAT_ENTRY DEF_DATAFORMATS_TABLE[] = {
    {.name = "Level", .dataFormat = FOURCC("SLEV"), .mediaClass = kDEF_CLASS_MODIFIER, .index = 1},
    {.name = "Audio VU Level", .dataFormat = FOURCC("stvu"), .mediaClass = kDEF_CLASS_MODIFIER, .index = 2},
    {.name = "Uncompressed Audio", .dataFormat = kDEF_DF_AUDIO, .mediaClass = kDEF_CLASS_AUDIO, .index = 3},
    {.name = "Compressed Audio", .dataFormat = kDEF_DF_AUDIO_COMPRESSED, .mediaClass = kDEF_CLASS_AUDIO, .index = 4},
    {.name = "MPEG", .dataFormat = kDEF_DF_MPEG, .mediaClass = kDEF_CLASS_MUXED, .index = 5},
    {.name = "IMX", .dataFormat = FOURCC("mpgi"), .mediaClass = kDEF_CLASS_VIDEO, .index = 5},
    {.name = "DV", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .index = 6},
    {.name = "VBI", .dataFormat = FOURCC("vbil"), .mediaClass = kDEF_CLASS_TEXT, .index = 7},
    {.name = "Compressed Video", .dataFormat = kDEF_DF_VIDEO, .mediaClass = kDEF_CLASS_VIDEO, .index = 8},
    {.name = "QuickTime", .dataFormat = kDEF_DF_MOVIE, .mediaClass = kDEF_CLASS_MUXED, .index = 9},
    {.name = "JVQ AV Stream", .dataFormat = FOURCC("jvsf"), .mediaClass = kDEF_CLASS_MUXED, .index = 10},
    {.name = "MPEG4", .dataFormat = FOURCC("mp4s"), .mediaClass = kDEF_CLASS_MUXED, .index = 11},
    {.name = "Extended Timecode", .dataFormat = FOURCC("dftc"), .mediaClass = kDEF_CLASS_TIME, .index = 13},
    {.name = "Anything", .dataFormat = kDEF_DF_ANY, .mediaClass = kDEF_CLASS_MUXED, .index = 12},
    {.name = nullptr, .dataFormat = 0, .mediaClass = 0, .index = 0},
};

// The search goes by subFormat alone and ignores the data format, so a code must be unique across
// all families, not just within its own. The code 'movi' is also a data format, which does no harm
// because that key lives in the other table.
const DEF_SUBFORMAT_ENTRY DEF_SUBFORMATS_TABLE[] = {
    {.name = "SD PAL", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DV_SD50},
    {.name = "SD NTSC", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DV_SD60},
    {.name = "HD PAL", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DV_HD50},
    {.name = "HD NTSC", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DV_HD60},
    {.name = "Long Play PAL", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("sd5l")},
    {.name = "Long Play NTSC", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("sd6l")},
    {.name = "DVCPRO PAL", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DVCPRO_50HZ},
    {.name = "DVCPRO NTSC", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DVCPRO_60HZ},
    {.name = "DVCPRO50 PAL", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DVCPRO50_50HZ},
    {.name = "DVCPRO50 NTSC", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DVCPRO50_60HZ},
    {.name = "DVCPRO100 PAL", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DVCPROHD_50HZ},
    {.name = "DVCPRO100 NTSC", .dataFormat = kDEF_DF_DV, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_DVCPROHD_60HZ},
    {.name = "MPEG1 Video", .dataFormat = kDEF_DF_MPEG, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("mg1v")},
    {.name = "MPEG2 Video", .dataFormat = kDEF_DF_MPEG, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("mg2v")},
    {.name = "MPEG Audio", .dataFormat = kDEF_DF_MPEG, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("mg2a")},
    {.name = "MPEG2 Program Stream", .dataFormat = kDEF_DF_MPEG, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("mg2m")},
    {.name = "MPEG1 System Stream", .dataFormat = kDEF_DF_MPEG, .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("mg1m")},
    {.name = "H.264", .dataFormat = FOURCC("mp4s"), .mediaClass = kDEF_CLASS_MUXED, .subFormat = FOURCC("mg42")},
    {.name = "QuickTime Codec", .dataFormat = kDEF_DF_VIDEO, .mediaClass = kDEF_CLASS_VIDEO, .subFormat = FOURCC("qtvi")},
    {.name = "QuickTime Movie", .dataFormat = kDEF_DF_MOVIE, .mediaClass = kDEF_CLASS_MUXED, .subFormat = kDEF_SF_MOVIE},
    {.name = "Pixels", .dataFormat = kDEF_DF_VIDEO, .mediaClass = kDEF_CLASS_VIDEO, .subFormat = FOURCC("qxgd")},
    {.name = nullptr, .dataFormat = 0, .mediaClass = 0, .subFormat = 0},
};

// Time modes 3 and 8 share one time base; 59.94 counts 2002 units of 60000, not 1001.
const DEF_TIMEMODE_ENTRY DEF_TIMEMODE_MAPPING_TABLE[] = {
    {.name = "Film-1", .timeMode = kDEF_TIMEMODE_FILM_2398, .baseMode = kDEF_BASEMODE_FILM_2398, .timeScale = 2398, .frameDuration = 100},
    {.name = "Film-2", .timeMode = 0, .baseMode = 0, .timeScale = 24, .frameDuration = 1},
    {.name = "PAL", .timeMode = 1, .baseMode = 1, .timeScale = 25, .frameDuration = 1},
    {.name = "NTSC DF", .timeMode = 8, .baseMode = 3, .timeScale = 30000, .frameDuration = 1001},
    {.name = "NTSC DF", .timeMode = 3, .baseMode = 3, .timeScale = 30000, .frameDuration = 1001},
    {.name = "NTSC NDF", .timeMode = 2, .baseMode = 2, .timeScale = 30, .frameDuration = 1},
    {.name = "PAL Progressive", .timeMode = 7, .baseMode = 7, .timeScale = 50, .frameDuration = 1},
    {.name = "NTSC Progressive DF", .timeMode = 5, .baseMode = 5, .timeScale = 60000, .frameDuration = 2002},
    {.name = "NTSC Progressive NDF", .timeMode = 6, .baseMode = 6, .timeScale = 60, .frameDuration = 1},
    {.name = nullptr, .timeMode = 0, .baseMode = 0, .timeScale = 0, .frameDuration = 0},
};

namespace {

// Lets every lookup accept a null name. The tables hold C strings, while callers receive the
// length-prefixed form.
void name_out(StringPtr name, const char *text) {
  if (name) STR_C2P(text, name);
}

}  // namespace

bool DEF_DATAFORMATS_TYPE2NAME(u32 dataFormat, u32 *mediaClass, StringPtr name) {
  // The end test runs before the comparison, so asking for format 0 never matches the closing row
  // and is reported as not found.
  for (const DEF_DATAFORMAT_ENTRY *e = DEF_DATAFORMATS_TABLE; e->dataFormat; ++e) {
    if (e->dataFormat != dataFormat) continue;
    if (mediaClass) *mediaClass = e->mediaClass;
    name_out(name, e->name);
    return true;
  }
  if (mediaClass) *mediaClass = 0;
  // The name is filled in on failure as well, so a caller that only displays it may ignore the
  // result. One that must tell a real name from the placeholder has to test the return value.
  name_out(name, "Unknown");
  return false;
}

// Also gives back the family a variant belongs to: 'mg42' yields data format 'mp4s', the muxed
// class and "H.264". Codes without a row, such as an AIFF form type, take the failure path.
bool DEF_DATAFORMATS_SUBTYPE2NAME(u32 subFormat, u32 *dataFormat, u32 *mediaClass, StringPtr name) {
  for (const DEF_SUBFORMAT_ENTRY *e = DEF_SUBFORMATS_TABLE; e->subFormat; ++e) {
    if (e->subFormat != subFormat) continue;
    if (dataFormat) *dataFormat = e->dataFormat;
    if (mediaClass) *mediaClass = e->mediaClass;
    name_out(name, e->name);
    return true;
  }
  if (dataFormat) *dataFormat = 0;
  // Class 0 is used by no real row, so it marks the failure even for a caller that looks only at
  // the class.
  if (mediaClass) *mediaClass = 0;
  name_out(name, "Unknown");
  return false;
}

bool DEF_DATAFORMATS_TYPE2IDX(u32 dataFormat, u32 *index) {
  for (const DEF_DATAFORMAT_ENTRY *e = DEF_DATAFORMATS_TABLE; e->dataFormat; ++e) {
    if (e->dataFormat != dataFormat) continue;
    // The index cannot be turned back into a format, since MPEG and IMX both give 5. It is not the
    // row's position either: "Extended Timecode" has 13 and stands before "Anything" with 12.
    if (index) *index = e->index;
    return true;
  }
  // Rows that can be found have indexes from 1 up, so 0 is free to mean "none".
  if (index) *index = 0;
  return false;
}

bool DEF_DATAFORMATS_TIMEBASE_INFO(s32 timeMode, StringPtr name, s16 *baseMode, s32 *timeScale, s32 *frameDuration) {
  // The loop ends on the null name and not on a zero key, because time mode 0 is a real row,
  // "Film-2". Testing timeMode here would stop the walk at the second row and hide all those below
  // it.
  for (const DEF_TIMEMODE_ENTRY *e = DEF_TIMEMODE_MAPPING_TABLE; e->name; ++e) {
    if (e->timeMode != timeMode) continue;
    name_out(name, e->name);
    // The base mode can differ from the mode asked for: 8 gives 3, and kDEF_TIMEMODE_FILM_2398
    // (20) gives 255, a value that needs more than a signed byte.
    if (baseMode) *baseMode = e->baseMode;
    if (timeScale) *timeScale = e->timeScale;
    // Scale and duration belong together, as their quotient is the frame rate: mode 3 gives 30000
    // / 1001, about 29.97 frames a second, and mode 1 gives 25 / 1. Using one without the other
    // loses the rate.
    if (frameDuration) *frameDuration = e->frameDuration;
    return true;
  }
  // Mode 4, for one, has no row and ends here. Nothing has been written, so the caller must test
  // the result or set its variables beforehand.
  return false;
}
