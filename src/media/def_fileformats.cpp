// File formats, detection and conforming.
#include "def_fileformats.h"

#include <cstring>

#include "qx_fs_file.h"
#include "qx_fs_object.h"
#include "qx_str.h"

namespace {

constexpr u32 kTVOD = FOURCC("TVOD");
constexpr u32 kVEXA = FOURCC("VeXa");
constexpr u32 kNONE = FOURCC("????");

// The longest name an FT_SPEC keeps.
constexpr s16 kSPEC_NAME_MAX = kDEF_FILEFORMATS_NAME_MAX;

}  // namespace

#define ROW(n, code, type, maker, ext, dest) \
  {.name = n, .formatCode = code, .fileType = type, .creator = maker, .extension = ext, .destination = dest}

const DEF_FILEFORMAT_ENTRY DEF_FILEFORMATS_TABLE[] = {
    ROW("DV", kDEF_FF_DV, kDEF_FF_DV, kTVOD, "dv", 1),
    ROW("QuickTime Movie", kDEF_FF_MOVIE, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("QuickTime Wrapped", 0xff000000u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("DV Wrapped + dual Mono", 0xff000002u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("DV Wrapped + Stereo", 0xff000012u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("Omneon", 0xff000022u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("Omneon DV Embedded Audio", 0xff000020u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("Omneon MPEG", 0xff001022u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("QuickTime Wrapped (media)", 0xff000040u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("DV Wrapped + dual Mono (media)", 0xff000042u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("DV Wrapped + Stereo (media)", 0xff000052u, kDEF_FF_MOVIE, kTVOD, "mov", 1),
    ROW("DV", kDEF_FF_DV, kDEF_FF_DV, kTVOD, "dif", 0),
    ROW("Level File", FOURCC("LEVL"), FOURCC("levl"), kVEXA, "lvl", 0),
    ROW("MP3 Audio", FOURCC("MP3f"), FOURCC("Mp3 "), kTVOD, "mp3", 0),
    ROW("AIFF Audio", kDEF_FF_AIFF, kDEF_FF_AIFF, kTVOD, "aif", 0),
    ROW("AIFF Audio", kDEF_FF_AIFF, kDEF_FF_AIFF, kTVOD, "aiff", 0),
    ROW("AIFF Audio Compressed", kDEF_FF_AIFF, FOURCC("AIFC"), kTVOD, "aiff", 0),
    ROW("WAVE Audio", kDEF_FF_WAVE, kDEF_FF_WAVE, kTVOD, "wav", 0),
    ROW("WAVE Audio", kDEF_FF_WAVE, FOURCC(".WAV"), kTVOD, "wav", 0),
    ROW("Sound File", FOURCC("sfil"), FOURCC("sfil"), kTVOD, "snd", 0),
    ROW("AVI", kDEF_FF_AVI, FOURCC("VfW "), kTVOD, "avi", 0),
    ROW("QuickTime Movie", kDEF_FF_MOVIE, kDEF_FF_MOVIE, kTVOD, "mov", 0),
    ROW("Leitch Server DV", kDEF_FF_LEITCH, kDEF_FF_LEITCH, kVEXA, "ldv", 0),
    ROW("3GP", FOURCC("3gpp"), FOURCC("3gpp"), kTVOD, "3gp", 0),
    ROW("Real Media", FOURCC("reme"), FOURCC("reme"), kTVOD, "rm", 0),
    ROW("Windows Media", FOURCC("wime"), FOURCC("wime"), kTVOD, "wmv", 0),
    ROW("MXF", FOURCC("Mxf "), FOURCC("Mxf "), kTVOD, "mxf", 0),
    ROW("MPEG Video Stream", kDEF_FF_MPEG_VIDEO, FOURCC("MPV "), kTVOD, "mpv", 0),
    ROW("MPEG Audio Stream", kDEF_FF_MPEG_AUDIO, FOURCC("MPA "), kTVOD, "mpa", 0),
    ROW("MPEG Program Stream", kDEF_FF_MPEG, FOURCC("MPEG"), kTVOD, "mpg", 0),
    ROW("MPEG Program Stream", kDEF_FF_MPEG, FOURCC("MPEG"), kTVOD, "m2p", 0),
    ROW("MPEG Program Stream", kDEF_FF_MPEG, FOURCC("MPEG"), kTVOD, "m2v", 0),
    ROW("MPEG DVD", kDEF_FF_MPEG_DVD, FOURCC("VOB "), kTVOD, "vob", 0),
    ROW("MPEG4", FOURCC("mp4 "), FOURCC("MP4 "), kTVOD, "mp4", 0),
    ROW("MPEG4", FOURCC("mp4 "), FOURCC("MP4 "), kTVOD, "m4v", 0),
    ROW("MPEG4 Audio", FOURCC("m4a "), FOURCC("M4A "), kTVOD, "m4a", 0),
    ROW("Text File", FOURCC("PTXT"), FOURCC("TEXT"), kVEXA, "txt", 0),
    ROW("Wire Stream", FOURCC("WIRE"), FOURCC("WIRE"), kVEXA, "txt", 0),
    ROW("VEXA Graphics Sequence", FOURCC("VGGS"), FOURCC("TEXT"), kVEXA, "vgs", 0),
    ROW("Prompter Script", FOURCC("PRMP"), FOURCC("TEXT"), kVEXA, "ptxt", 0),
    ROW("Prompter Script", FOURCC("PRMP"), FOURCC("TEXT"), kVEXA, "prom", 0),
    ROW("JPEG Image", FOURCC("JPEG"), FOURCC("JPEG"), kTVOD, "jpg", 0),
    ROW("Mac Picture", FOURCC("PICT"), FOURCC("PICT"), kTVOD, "pic", 0),
    ROW("Mac Picture", FOURCC("PICT"), FOURCC("PICT"), kTVOD, "pict", 0),
    ROW("Targa", FOURCC("TPIC"), FOURCC("TPIC"), kTVOD, "tga", 0),
    ROW("TIFF", FOURCC("TIFF"), FOURCC("TIFF"), kTVOD, "tif", 0),
    ROW("TIFF", FOURCC("TIFF"), FOURCC("TIFF"), kTVOD, "tiff", 0),
    ROW("BMP", FOURCC("wBMP"), FOURCC("BMPf"), kTVOD, "bmp", 0),
    ROW("Photoshop", FOURCC("8BIM"), FOURCC("8BPS"), FOURCC("8BIM"), "psd", 0),
    ROW("GIF", FOURCC("aGIF"), FOURCC("GIFf"), FOURCC("8BIM"), "gif", 0),
    ROW("EPS", FOURCC("EPS "), FOURCC("EPS "), FOURCC("8BIM"), "eps", 0),
    ROW("QT Image", FOURCC("qtif"), FOURCC("qtif"), kTVOD, "qtif", 0),
    ROW("SGI", FOURCC(".SGI"), FOURCC(".SGI"), kTVOD, "sgi", 0),
    ROW("Data", FOURCC("DATA"), FOURCC("DATA"), kNONE, "dat", 0),
    ROW("YUV", FOURCC("2yuv"), FOURCC("2yuv"), kNONE, "yuv", 0),
    ROW("QuickTime TC", FOURCC(".qtc"), FOURCC("Cach"), kTVOD, "qtc", 0),
    ROW("VBI Data", FOURCC(".vbi"), kNONE, kNONE, "vbi", 0),
    ROW("VEXA Teletext", FOURCC("JTTX"), FOURCC("TTPD"), FOURCC("VTtX"), "ttx", 0),
    ROW("Motion", FOURCC(".mtn"), FOURCC("    "), FOURCC("    "), "motn", 0),
    // Transport streams are read by the MPEG driver too.
    ROW("MPEG Transport Stream", kDEF_FF_MPEG, FOURCC("MPEG"), kTVOD, "ts", 0),
    ROW("MPEG Transport Stream", kDEF_FF_MPEG, FOURCC("MPEG"), kTVOD, "m2t", 0),
    ROW(nullptr, 0, 0, 0, nullptr, 0),
};

#undef ROW

namespace {

// Content signatures, tried in order: (offset, text) pairs that must all match.
struct Signature {
  u32 format;
  u32 at1;
  const char *text1;
  u32 at2;
  const char *text2;  // null: one piece only
};
const Signature kSIGNATURES[] = {
    {.format = kDEF_FF_LEITCH, .at1 = 0, .text1 = "LEITCH", .at2 = 0, .text2 = nullptr},
    {.format = kDEF_FF_AIFF, .at1 = 0, .text1 = "FORM", .at2 = 8, .text2 = "AIFF"},
    {.format = kDEF_FF_WAVE, .at1 = 0, .text1 = "RIFF", .at2 = 8, .text2 = "WAVE"},
};
// Enough bytes for every signature above.
constexpr u32 kSIGNATURE_BYTES = 12;

void copy_name(const DEF_FILEFORMAT_ENTRY *e, StringPtr name) {
  if (e && name) STR_C2P(e->name, name);
}

const DEF_FILEFORMAT_ENTRY *find_by_extension(ConstStringPtr ext) {
  for (const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_TABLE; e->formatCode; ++e)
    if (STR_COMPARE(ext, QXP(e->extension)) == 0) return e;
  return nullptr;
}

const DEF_FILEFORMAT_ENTRY *find_by_type(u32 type) {
  for (const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_TABLE; e->formatCode; ++e)
    if (e->fileType == type) return e;
  return nullptr;
}

// The Mac file type, when the file carries one. A file without stored Finder information
// gets its type guessed from the name by the file-system layer, and a name without an
// extension is guessed '????': that guess is no type at all, or every such file would be
// taken for VBI data instead of being looked at.
bool stored_file_type(const FT_SPEC *file, u32 *type) {
  if (!QX_FS_OBJ_GET_PROPERTY(file, kQX_FS_PROP_TYPE, type)) return false;
  return !(*type == kFT_TYPE_UNKNOWN && FT_EXT2OSType(file->name) == kFT_TYPE_UNKNOWN);
}

// Whether the text stands at `at` of the first bytes (only over bytes actually read).
bool matches(const u8 *head, u64 got, u32 at, const char *text) {
  if (!text) return true;
  const std::size_t n = std::strlen(text);
  if (u64(at) + n > got) return false;
  Str255 a, b;
  a[0] = u8(n);
  std::memcpy(a + 1, head + at, n);
  STR_C2P(text, b);
  return STR_COMPARE_CASE(a, b) == 0;
}

// Stage 3: the first bytes. False when the file cannot be opened.
bool detect_by_content(const FT_SPEC *file, u32 *format) {
  QX_FS_FILE *f = nullptr;
  if (!QX_FS_FILE_OPEN(file, kQX_FSFILE_READ, nullptr, nullptr, &f)) return false;
  u64 size = 0;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_SIZE, &size);
  u8 head[kSIGNATURE_BYTES] = {};
  u64 got = size < kSIGNATURE_BYTES ? size : kSIGNATURE_BYTES;
  if (got && !QX_FS_FILE_READ(f, head, got, 0, kQX_FSFILE_AT_POSITION, nullptr)) got = 0;
  *format = kDEF_FF_UNKNOWN;
  for (const Signature &s : kSIGNATURES) {
    if (matches(head, got, s.at1, s.text1) && matches(head, got, s.at2, s.text2)) {
      *format = s.format;
      break;
    }
  }
  QX_FS_FILE_CLOSE(&f, kQX_FSFILE_ASYNC);
  return true;
}

}  // namespace

const DEF_FILEFORMAT_ENTRY *DEF_FILEFORMATS_FIND(u32 format) {
  for (const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_TABLE; e->formatCode; ++e)
    if (e->formatCode == format) return e;
  return nullptr;
}

u32 DEF_FILEFORMATS_DETECT(const FT_SPEC *file, StringPtr name) {
  if (!file) return kDEF_FF_UNKNOWN;
  u8 ext[8];
  if (QX_FS_OBJ_GET_PROPERTY(file, kQX_FS_PROP_EXTENSION, ext)) {
    if (const DEF_FILEFORMAT_ENTRY *e = find_by_extension(ext)) {
      copy_name(e, name);
      return e->formatCode;
    }
  }
  u32 type = 0;
  if (stored_file_type(file, &type)) {
    if (const DEF_FILEFORMAT_ENTRY *e = find_by_type(type)) {
      copy_name(e, name);
      return e->formatCode;
    }
  }
  u32 format = kDEF_FF_UNKNOWN;
  if (!detect_by_content(file, &format)) return kDEF_FF_UNKNOWN;
  if (name) STR_C2P("Known Format", name);
  copy_name(DEF_FILEFORMATS_FIND(format), name);
  return format;
}

bool DEF_FILEFORMATS_CONFORM(u32 format, FT_SPEC *file, u8 replace_extension) {
  const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_FIND(format);
  if (!e || !file) return false;
  QX_FS_OBJ_SET_PROPERTY(file, kQX_FS_PROP_TYPE, nullptr, e->fileType, 0);
  QX_FS_OBJ_SET_PROPERTY(file, kQX_FS_PROP_CREATOR, nullptr, e->creator, 0);
  if (!replace_extension) return true;
  u8 ext[8];
  if (QX_FS_OBJ_GET_PROPERTY(file, kQX_FS_PROP_EXTENSION, ext)) file->name[0] = u8(file->name[0] - ext[0] - 1);
  // A long name keeps its extension and the part before it gives way: the later cut to the
  // preset's maximum length looks for the dot.
  const size_t room = kSPEC_NAME_MAX - 1 - std::strlen(e->extension);
  if (file->name[0] > room) file->name[0] = u8(room);
  STR_ADD_MAX(file->name, QXP("."), kSPEC_NAME_MAX);
  STR_ADD_MAX(file->name, QXP(e->extension), kSPEC_NAME_MAX);
  return true;
}
