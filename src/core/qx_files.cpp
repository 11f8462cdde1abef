// File specs, file types and name repair.
#include "qx_files.h"

#include <cstring>

#include "bytes.h"
#include "fs.h"
#include "qx_mem.h"
#include "qx_str.h"

FT_FILETYPE *gFTMAP = nullptr;
u16 gNUMFT = 0;
const char gFT_FIKS_LETTER[65] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPSaaaaaaaceeeeiiiidnoooooxouuuuypy";

namespace {

struct ExtType {
  const char *ext;
  u32 type;
};

// Looked up after the registry, in this order.
constexpr ExtType kEXT_TABLE[] = {
    {"bmp", FOURCC("BMP ")},  {"txt", FOURCC("TEXT")},  {"wav", FOURCC("WAVE")}, {"tga", FOURCC("TPIC")},
    {"ps", FOURCC("8BIM")},   {"jvq", FOURCC("jvim")},  {"pict", FOURCC("PICT")}, {"gif", FOURCC("GIFf")},
    {"mov", FOURCC("MooV")},  {"ttx", FOURCC("TTPD")},  {"tto", FOURCC("TTFP")}, {"exe", FOURCC("APPL")},
    {"c", FOURCC("TEXT")},    {"h", FOURCC("TEXT")},    {"LIB", FOURCC("iLIB")}, {"aiff", FOURCC("AIFF")},
    {"tex", FOURCC("ZEBE")},  {"txtp", FOURCC("TXTP")}, {"trns", FOURCC("TRNS")}, {"txtc", FOURCC("TXTC")},
    {"jpg", FOURCC("JPEG")},  {"tif", FOURCC("TIFF")},  {"sgi", FOURCC(".SGI")}, {"png", FOURCC("PNGf")},
    {"pke", FOURCC("PKE ")},  {"fpo", FOURCC("FPO ")},
};

// Looked up before the registry.
constexpr ExtType kTYPE_TABLE[] = {
    {".bmp", FOURCC("BMP ")}, {".pict", FOURCC("PICT")}, {".txt", FOURCC("TEXT")}, {".wav", FOURCC("WAVE")},
    {".tga", FOURCC("TPIC")}, {".ps", FOURCC("8BIM")},   {".jvq", FOURCC("jvim")}, {".mov", FOURCC("MooV")},
    {".ttx", FOURCC("TTPD")}, {".tto", FOURCC("TTFP")},  {".exe", FOURCC("APPL")}, {".aiff", FOURCC("AIFF")},
    {".tex", FOURCC("ZEBE")}, {".jpg", FOURCC("JPEG")},  {".gif", FOURCC("GIFf")},
};

void set_text(StringPtr out, const char *s) {
  std::size_t n = std::strlen(s);
  out[0] = u8(n);
  std::memcpy(out + 1, s, n);
}

// Copies at most max characters of src into dst (which holds max + 1 bytes).
void copy_cut(StringPtr dst, ConstStringPtr src, u8 max) {
  u8 n = src ? src[0] : 0;
  if (n > max) n = max;
  dst[0] = n;
  if (n) std::memcpy(dst + 1, src + 1, n);
}

// The extension of a name, at most 5 characters; false when the name has no dot.
bool short_extension(ConstStringPtr name, Str15 ext) {
  ext[0] = 0;
  if (!name || !name[0]) return false;
  int dot = 0;
  for (int i = name[0]; i >= 1; --i)
    if (name[i] == '.') {
      dot = i;
      break;
    }
  if (!dot) return false;
  int n = name[0] - dot;
  if (n > 5) n = 5;
  ext[0] = u8(n);
  std::memcpy(ext + 1, name + dot + 1, std::size_t(n));
  return true;
}

// Listings on the platform side guess types of unmarked files from their names with the
// registry, so that every listing agrees with FT_EXT2OSType.
[[maybe_unused]] const bool kTypeGuessInstalled = (FS_SET_TYPE_FROM_NAME_PROC(FT_EXT2OSType), true);

}  // namespace

// ---------------------------------------------------------------- stored form

// Offsets of the stored form: volume 0, directory id 2, name 6, path 262.
static_assert(6 + sizeof(FT_SPEC::name) == 262);
static_assert(262 + sizeof(FT_SPEC::path) == kFT_SPEC_SIZE);

void FT_SPEC_ENCODE(const FT_SPEC *spec, u8 *out, u8 byte_order) {
  if (!out) return;
  std::memset(out, 0, kFT_SPEC_SIZE);
  if (!spec) return;
  if (byte_order == kFT_SPEC_BIG_ENDIAN) {
    bytes::put_s16_be(out, spec->vRefNum);
    bytes::put_s32_be(out + 2, spec->parID);
  } else {
    bytes::put_s16_le(out, spec->vRefNum);
    bytes::put_s32_le(out + 2, spec->parID);
  }
  std::memcpy(out + 6, spec->name, std::size_t(spec->name[0]) + 1);
  std::size_t n = strnlen(spec->path, sizeof spec->path - 1);
  std::memcpy(out + 262, spec->path, n);
}

void FT_SPEC_DECODE(const u8 *in, FT_SPEC *spec, u8 byte_order) {
  if (!spec) return;
  FT_INIT_SPEC(spec);
  if (!in) return;
  if (byte_order == kFT_SPEC_BIG_ENDIAN) {
    spec->vRefNum = bytes::get_s16_be(in);
    spec->parID = bytes::get_s32_be(in + 2);
  } else {
    spec->vRefNum = bytes::get_s16_le(in);
    spec->parID = bytes::get_s32_le(in + 2);
  }
  std::memcpy(spec->name, in + 6, std::size_t(in[6]) + 1);
  std::size_t n = strnlen(reinterpret_cast<const char *>(in + 262), 259);
  std::memcpy(spec->path, in + 262, n);
  spec->path[n] = 0;
}

// ---------------------------------------------------------------- spec utilities

void FT_INIT_SPEC(FT_SPEC *spec) {
  if (spec) std::memset(spec, 0, sizeof *spec);
}

void FT_FSSpec_COPY(const FT_SPEC *from, FT_SPEC *to) {
  if (from && to && from != to) std::memcpy(to, from, sizeof *to);
}

void FT_FSSpec_COPY_DIR(const FT_SPEC *from, FT_SPEC *to) {
  if (!from || !to || from == to) return;
  to->vRefNum = from->vRefNum;
  to->parID = from->parID;
  std::memcpy(to->path, from->path, sizeof to->path);
}

// ---------------------------------------------------------------- type codes

void FT_OSType_TO_TEXT(u32 type, StringPtr out) {
  if (!out) return;
  out[0] = 4;
  for (int i = 0; i < 4; ++i) out[1 + i] = u8(type >> (24 - 8 * i));
}

u32 FT_TEXT_TO_OSType(StringPtr text) {
  if (!text) return kFT_TYPE_UNKNOWN;
  while (text[0] < 4) {
    ++text[0];
    text[text[0]] = '?';
  }
  return (u32(text[1]) << 24) | (u32(text[2]) << 16) | (u32(text[3]) << 8) | u32(text[4]);
}

// ---------------------------------------------------------------- registry

Boolean FT_FILETYPE_REGISTER(u32 type, ConstStringPtr extension, ConstStringPtr description) {
  if (!MEM_DB_ADD_AT_END(&gFTMAP, sizeof(FT_FILETYPE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return false;
  FT_FILETYPE &e = gFTMAP[gNUMFT];
  std::memset(&e, 0, sizeof e);
  copy_cut(e.description, description, 63);
  e.type = type;
  if (!extension || !extension[0]) {
    FT_OSType_TO_TEXT(type, e.extension);
  } else {
    u8 skip = extension[1] == '.' ? 1 : 0;
    u8 n = u8(extension[0] - skip);
    if (n > 15) n = 15;
    e.extension[0] = n;
    std::memcpy(e.extension + 1, extension + 1 + skip, n);
  }
  ++gNUMFT;
  return true;
}

u32 FT_EXT2OSType(ConstStringPtr name) {
  Str15 ext;
  if (!short_extension(name, ext)) return kFT_TYPE_UNKNOWN;
  for (u16 i = 0; i < gNUMFT; ++i)
    if (STR_COMPARE(ext, gFTMAP[i].extension) == 0) return gFTMAP[i].type;
  for (const auto &t : kEXT_TABLE) {
    Str15 te;
    set_text(te, t.ext);
    if (STR_COMPARE(ext, te) == 0) return t.type;
  }
  u8 c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && i < ext[0]; ++i) {
    u8 b = ext[1 + i];
    c[i] = (b >= 'A' && b <= 'Z') ? u8(b + 32) : b;
  }
  return (u32(c[0]) << 24) | (u32(c[1]) << 16) | (u32(c[2]) << 8) | u32(c[3]);
}

void FT_OSType2EXT(u32 type, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  for (const auto &t : kTYPE_TABLE)
    if (t.type == type) {
      set_text(out, t.ext);
      return;
    }
  for (u16 i = 0; i < gNUMFT; ++i)
    if (gFTMAP[i].type == type) {
      out[0] = 1;
      out[1] = '.';
      STR_ADD(out, gFTMAP[i].extension);
      return;
    }
}

void FT_FIX_FILETYPE(ConstStringPtr name, u32 *type) {
  if (!type) return;
  if (*type == 0 || *type == kFT_TYPE_UNKNOWN || *type == FOURCC("BINA") || *type == FOURCC("    "))
    *type = FT_EXT2OSType(name);
}

Boolean FT_FIX_FILE_EXTENSION(StringPtr name, u32 type) {
  if (!name) return true;
  Str255 ext;
  u8 len = name[0];
  if (len >= 4 && name[len - 3] == '.') {
    if (FT_EXT2OSType(name) == type) return true;
    name[0] = u8(len - 4);
    ext[0] = 0;
    for (u16 i = 0; i < gNUMFT; ++i)
      if (gFTMAP[i].type == type) {
        ext[0] = 1;
        ext[1] = '.';
        STR_ADD(ext, gFTMAP[i].extension);
        break;
      }
    if (!ext[0]) FT_OSType2EXT(type, ext);
  } else {
    FT_OSType2EXT(type, ext);
  }
  STR_ADD(name, ext);
  return true;
}

Boolean FT_GET_FILENAME_EXTENSION(ConstStringPtr name, StringPtr out) {
  if (out) out[0] = 0;
  if (!name || !out) return false;
  int dot = 0;
  for (int i = name[0]; i >= 1; --i)
    if (name[i] == '.') {
      dot = i;
      break;
    }
  if (!dot) return false;
  int n = name[0] - dot;
  if (n > 32) n = 32;
  out[0] = u8(n);
  std::memcpy(out + 1, name + dot + 1, std::size_t(n));
  return n >= 2 && n <= 4;
}

// ---------------------------------------------------------------- name repair

void FT_FIX_FILENAME(StringPtr name) {
  if (!name || !name[0]) return;
  for (int i = 1; i <= name[0]; ++i) {
    u8 c = name[i];
    if (c == '#') name[i] = '-';
    else if (c == '/' || c == ':' || !CHAR_IS_VALID(c)) name[i] = '_';
  }
  // "." and ".." would name the folder itself or its parent.
  if ((name[0] == 1 && name[1] == '.') || (name[0] == 2 && name[1] == '.' && name[2] == '.'))
    for (int i = 1; i <= name[0]; ++i) name[i] = '_';
}

Boolean QX_FS_OBJ_VALIDATE_FILENAME(FT_SPEC *spec, StringPtr name) {
  if (spec) FT_FIX_FILENAME(spec->name);
  else if (name) FT_FIX_FILENAME(name);
  else return false;
  return true;
}

void FT_FIKS_FILENAME(StringPtr name) {
  if (!name) return;
  int out = 0;
  for (int i = 1; i <= name[0]; ++i) {
    u8 c = name[i];
    if (c < 0x20) continue;
    switch (c) {
      case '"': case '#': case '$': case '%': case '\'': case '*': case '/': case ':':
      case '<': case '>': case '?': case '\\': case '`': case '|':
        c = '_';
        break;
      default:
        if (c >= 0x81 && c <= 0xBF) c = '_';
        else if (c >= 0xC0) c = u8(gFT_FIKS_LETTER[c - 0xC0]);
        break;
    }
    name[++out] = c;
  }
  name[0] = u8(out);
}
