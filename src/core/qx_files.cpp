// File specs, file types and name repair.
#include "qx_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bytes.h"
#include "clock.h"
#include "cp1252.h"
#include "fs.h"
#include "qx_async.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_mem.h"
#include "qx_str.h"

// Converts specs to and from stored bytes, maps type codes to extensions and back, repairs and
// shortens names, and reads, changes and copies files through the FS_ calls. The type lookups
// share one registry, the array gFTMAP with gNUMFT entries, scanned from the front so that the
// earliest match wins. File operations build an FS_REF from a spec and work on that. FT_GET_FINFO
// is the lookup behind existence checks, deletion and copied dates, and it may rewrite the spec it
// is given. A copy runs from FT_COPY through copy_one_fork to FT_COPYFORK.
FT_FILETYPE *gFTMAP = nullptr;
u16 gNUMFT = 0;
// One plain letter for each code-page byte from 0xC0 to 0xFF, indexed by the byte minus 0xC0: 0xC9
// (É) takes index 9, an 'E'. The 64 entries must stay in step with fiks_byte, which indexes
// without a further check.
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

// The extension of a name, at most 5 characters; false when the name has no dot.
bool short_extension(ConstStringPtr name, Str15 ext) { return _FT_NAME_EXTENSION(name, ext, 5); }

// Listings on the platform side guess types of unmarked files from their names with the
// registry, so that every listing agrees with FT_EXT2OSType.
[[maybe_unused]] const bool kTypeGuessInstalled = (FS_SET_TYPE_FROM_NAME_PROC(FT_EXT2OSType), true);

}  // namespace

// ---------------------------------------------------------------- stored form

// Offsets of the stored form: volume 0, directory id 2, name 6, path 262.
static_assert(6 + sizeof(FT_SPEC::name) == 262);
// Both checks tie the literal offsets below to the struct, so changing the size of an array stops
// the build instead of shifting stored fields.
static_assert(262 + sizeof(FT_SPEC::path) == kFT_SPEC_SIZE);

void FT_SPEC_ENCODE(const FT_SPEC *spec, u8 *out, u8 byte_order) {
  if (!out) return;
  // Clearing the whole record first makes the bytes after the name and path zero, and gives a null
  // spec an all-zero record.
  std::memset(out, 0, kFT_SPEC_SIZE);
  if (!spec) return;
  if (byte_order == kFT_SPEC_BIG_ENDIAN) {
    bytes::put_s16_be(out, spec->vRefNum);
    bytes::put_s32_be(out + 2, spec->parID);
  } else {
    bytes::put_s16_le(out, spec->vRefNum);
    bytes::put_s32_le(out + 2, spec->parID);
  }
  // Copies the length byte and the characters it counts; the longest name, 255, takes 256 bytes
  // and ends right before the path at 262.
  std::memcpy(out + 6, spec->name, std::size_t(spec->name[0]) + 1);
  // Stopping one byte short of the array leaves the last path byte of the record zero, even when
  // the path in memory has no terminator.
  std::size_t n = strnlen(spec->path, sizeof spec->path - 1);
  std::memcpy(out + 262, spec->path, n);
}

void FT_SPEC_DECODE(const u8 *in, FT_SPEC *spec, u8 byte_order) {
  if (!spec) return;
  // The spec is cleared before the input is looked at, so a null input still leaves a defined,
  // empty spec.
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

// Takes over the location only; the name already in the target stays, so a caller can point a
// prepared name at another folder.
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
  // The highest byte comes first, so the text reads in the order of the code's characters on a
  // machine of either byte order.
  for (int i = 0; i < 4; ++i) out[1 + i] = u8(type >> (24 - 8 * i));
}

u32 FT_TEXT_TO_OSType(StringPtr text) {
  if (!text) return kFT_TYPE_UNKNOWN;
  while (text[0] < 4) {
    ++text[0];
    text[text[0]] = '?';
  }
  return bytes::get_u32_be(text + 1);
}

// ---------------------------------------------------------------- registry

Boolean FT_FILETYPE_REGISTER(u32 type, ConstStringPtr extension, ConstStringPtr description) {
  if (!MEM_DB_ADD_AT_END(&gFTMAP, sizeof(FT_FILETYPE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return false;
  // The new entry sits at index gNUMFT, and the count goes up only after it is filled in. The
  // array may move when it grows, so the address is taken after the add and should not be kept
  // across registrations.
  FT_FILETYPE &e = gFTMAP[gNUMFT];
  std::memset(&e, 0, sizeof e);
  STR_LEFT(e.description, description, 63);
  e.type = type;
  if (!extension || !extension[0]) {
    FT_OSType_TO_TEXT(type, e.extension);
  } else {
    // A leading dot is dropped because entries are stored without one: ".jpeg" has length 5, skip
    // 1, and is stored as the four characters "jpeg". The length is then held to the 15 characters
    // the field can take.
    u8 skip = extension[1] == '.' ? 1 : 0;
    u8 n = u8(extension[0] - skip);
    if (n > 15) n = 15;
    e.extension[0] = n;
    std::memcpy(e.extension + 1, extension + 1 + skip, n);
  }
  ++gNUMFT;
  return true;
}

// Answers from the registry first, then from the built-in table, and last makes a code out of the
// extension itself. Only a name without a dot gives kFT_TYPE_UNKNOWN.
u32 FT_EXT2OSType(ConstStringPtr name) {
  Str15 ext;
  if (!short_extension(name, ext)) return kFT_TYPE_UNKNOWN;
  for (u16 i = 0; i < gNUMFT; ++i)
    if (STR_COMPARE(ext, gFTMAP[i].extension) == 0) return gFTMAP[i].type;
  for (const auto &t : kEXT_TABLE) {
    Str15 te;
    STR_C2P(t.ext, te);
    if (STR_COMPARE(ext, te) == 0) return t.type;
  }
  // Builds the fallback code in lower case, padded with spaces: "x.AB" gives 'ab  '. An extension
  // of five characters loses its last one here.
  u8 c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && i < ext[0]; ++i) {
    u8 b = ext[1 + i];
    c[i] = (b >= 'A' && b <= 'Z') ? u8(b + 32) : b;
  }
  return bytes::get_u32_be(c);
}

namespace {

// The dotted extension registered for a type; false (out empty) when none is.
bool registered_extension(u32 type, StringPtr out) {
  out[0] = 0;
  for (u16 i = 0; i < gNUMFT; ++i)
    if (gFTMAP[i].type == type) {
      out[0] = 1;
      out[1] = '.';
      STR_ADD(out, gFTMAP[i].extension);
      return true;
    }
  return false;
}

}  // namespace

// The built-in table comes before the registry, so a registration cannot change the extension of a
// type listed there. The result includes the dot and is empty when neither knows the type.
void FT_OSType2EXT(u32 type, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  for (const auto &t : kTYPE_TABLE)
    if (t.type == type) {
      STR_C2P(t.ext, out);
      return;
    }
  registered_extension(type, out);
}

// Replaces only the type codes listed here as saying nothing about the content; a file that
// carries another type keeps it, whatever its name says.
void FT_FIX_FILETYPE(ConstStringPtr name, u32 *type) {
  if (!type) return;
  if (*type == 0 || *type == kFT_TYPE_UNKNOWN || *type == FOURCC("BINA") || *type == FOURCC("    "))
    *type = FT_EXT2OSType(name);
}

Boolean FT_FIX_FILE_EXTENSION(StringPtr name, u32 type) {
  if (!name) return true;
  Str255 ext;
  u8 len = name[0];
  // Only a dot followed by exactly three characters counts as an old extension. "abc.txt" has
  // length 7 and its dot at 4, so the length drops to 3 before the new extension is added; a name
  // like "abc.jpeg" gets the new one appended after the old.
  if (len >= 4 && name[len - 3] == '.') {
    if (FT_EXT2OSType(name) == type) return true;
    name[0] = u8(len - 4);
    // Here the registry is asked first, the reverse of FT_OSType2EXT, which serves as the
    // fallback.
    if (!registered_extension(type, ext)) FT_OSType2EXT(type, ext);
  } else {
    FT_OSType2EXT(type, ext);
  }
  STR_ADD(name, ext);
  return true;
}

// Searches from the end, so the last dot counts: "a.tar.gz" gives "gz". A longer extension is cut
// to max rather than refused, and a name ending in a dot answers true with an empty result.
bool _FT_NAME_EXTENSION(ConstStringPtr name, StringPtr out, u8 max) {
  out[0] = 0;
  if (!name || !name[0]) return false;
  int dot = 0;
  for (int i = name[0]; i >= 1; --i)
    if (name[i] == '.') {
      dot = i;
      break;
    }
  if (!dot) return false;
  int n = name[0] - dot;
  if (n > max) n = max;
  out[0] = u8(n);
  std::memcpy(out + 1, name + dot + 1, std::size_t(n));
  return true;
}

Boolean FT_GET_FILENAME_EXTENSION(ConstStringPtr name, StringPtr out) {
  if (!out) return false;
  // The limit of 32 lets a long extension show its length and fail the test of two to four
  // characters, where a small limit would cut it into range. The output holds the extension even
  // when the answer is false.
  return _FT_NAME_EXTENSION(name, out, 32) && out[0] >= 2 && out[0] <= 4;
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

// The spec's own name is repaired when a spec is given, and the separate name is then left alone.
Boolean QX_FS_OBJ_VALIDATE_FILENAME(FT_SPEC *spec, StringPtr name) {
  if (spec) FT_FIX_FILENAME(spec->name);
  else if (name) FT_FIX_FILENAME(name);
  else return false;
  return true;
}

namespace {

// The portable form of one code-page character; -1: removed.
int fiks_byte(u8 c) {
  if (c < 0x20) return -1;
  switch (c) {
    case '"': case '#': case '$': case '%': case '\'': case '*': case '/': case ':':
    case '<': case '>': case '?': case '\\': case '`': case '|':
      return '_';
    default:
      if (c >= 0x81 && c <= 0xBF) return '_';
      if (c >= 0xC0) return u8(gFT_FIKS_LETTER[c - 0xC0]);
      return c;
  }
}

// Marks that belong to the character before them (accents, vowel signs, joiners, variation
// selectors): a cut never parts them from it.
bool joins_previous(char32_t c) {
  static constexpr char32_t kRanges[][2] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
      {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
      {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0903},
      {0x093A, 0x094F}, {0x0951, 0x0957}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
      {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200D}, {0x20D0, 0x20FF}, {0x3099, 0x309A},
      {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
  };
  for (const auto &r : kRanges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

}  // namespace

// Rewrites in place: the write position never passes the read position, since each character gives
// one byte or none. A name made only of control characters ends up empty.
void FT_FIKS_FILENAME(StringPtr name) {
  if (!name) return;
  int out = 0;
  for (int i = 1; i <= name[0]; ++i)
    if (const int c = fiks_byte(name[i]); c >= 0) name[++out] = u8(c);
  name[0] = u8(out);
}

// Characters that exist in the code page take the same route as in FT_FIKS_FILENAME, through
// fiks_byte and back to UTF-8, so both forms agree on them.
std::string FT_FIKS_FILENAME_UTF8(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t c;
    u8 b;
    // Nothing else in the loop moves i, so decode_utf8 has to advance it on failure too, or the
    // loop would not end.
    if (!cp1252::decode_utf8(name, i, c)) {
      out += '_';  // a byte that is not UTF-8: no other system holds it
    } else if (!cp1252::from_unicode(c, b)) {
      cp1252::append_utf8(out, c);  // beyond the code page: the character itself
    } else if (const int f = fiks_byte(b); f >= 0) {
      cp1252::append_utf8(out, cp1252::to_unicode(u8(f)));
    }
  }
  return out;
}

size_t FT_UTF8_CHARACTERS(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t c;
    cp1252::decode_utf8(s, i, c);
  }
  return n;
}

// Returns a byte offset. With "xe" followed by a combining accent and max_chars 2, the accent is
// the third character and leaves safe at 1, so the cut gives "x" and not an "e" robbed of its
// accent. A text within both limits returns its full size.
size_t FT_UTF8_SAFE_CUT(std::string_view s, size_t max_chars, size_t max_bytes) {
  size_t i = 0, n = 0, safe = 0;
  while (i < s.size()) {
    size_t next = i;
    char32_t c;
    const bool ok = cp1252::decode_utf8(s, next, c);
    if (!(ok && joins_previous(c))) safe = i;  // a cut before c keeps every mark with its letter
    if (n == max_chars || next > max_bytes) return safe;
    i = next;
    ++n;
  }
  return s.size();
}

// Shortens the part before the last dot and keeps the extension: "abcdefghij.txt" with max_chars 8
// has a four-character extension, dot included, so four characters stay and "abcd.txt" results.
// The byte limit applies even where the character limit is waived.
std::string FT_CUT_FILENAME_UTF8(std::string_view name, u16 max_chars, size_t max_bytes) {
  const size_t chars = FT_UTF8_CHARACTERS(name);
  if (chars <= max_chars && name.size() <= max_bytes) return std::string(name);
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const size_t ext_chars = FT_UTF8_CHARACTERS(ext);
  // By characters only with an extension that fits the maximum; else the name stays whole.
  const size_t keep_chars =
      chars <= max_chars || ext.empty() || ext_chars > max_chars ? size_t(-1) : size_t(max_chars) - ext_chars;
  // An extension that fills the byte limit alone leaves no room for a base, so the whole name is
  // cut as plain text.
  if (ext.size() >= max_bytes) return std::string(name.substr(0, FT_UTF8_SAFE_CUT(name, size_t(-1), max_bytes)));
  const std::string_view base = name.substr(0, name.size() - ext.size());
  return std::string(base.substr(0, FT_UTF8_SAFE_CUT(base, keep_chars, max_bytes - ext.size()))) + std::string(ext);
}

// Steps over each escape as one unit. A three-byte escape starting at offset 2 would end at 5, so
// with a max of 4 the cut falls back to 2.
size_t FT_ESCAPE_SAFE_CUT(std::string_view name, size_t max) {
  if (name.size() <= max) return name.size();
  size_t safe = 0;
  for (size_t i = 0; i < name.size();) {
    size_t len = name[i] == '%' || name[i] == '_' ? FS_NAME_ESCAPE_LENGTH(name, i) : 0;
    if (len == 0) len = 1;
    if (i + len > max) break;
    i += len;
    safe = i;
  }
  return safe;
}

// An empty result means the name fits and start is untouched; otherwise the result is the message
// and start holds the beginning of the escaped name with three dots.
std::string FT_NAME_TOO_LONG(std::string_view unixName, Str255 start) {
  const std::string form = FS_NAME_FROM_UNIX_UNCUT(unixName);
  if (form.size() <= 255) return {};
  // Whole escapes only, so that the line fits a message line.
  constexpr size_t kShown = 120;
  const std::string head = form.substr(0, FT_ESCAPE_SAFE_CUT(form, kShown)) + "...";
  start[0] = u8(std::min<size_t>(head.size(), 255));
  std::memcpy(start + 1, head.data(), start[0]);
  return "Name Too Long Once Escaped (" + std::to_string(form.size()) + " Characters, 255 at Most)";
}

void FT_CUT_FILENAME(StringPtr name, u16 max) {
  if (!name || name[0] <= max) return;
  int dot = 0;
  for (int k = name[0]; k >= 1 && !dot; --k)
    if (name[k] == '.') dot = k;
  if (!dot) return;
  const int ext = name[0] - dot;  // characters after the dot
  // One place is set aside for the dot. "abcdefghij.txt" with max 8 has ext 3 and room 4, giving
  // "abcd.txt". A name without a dot, or with an extension too long for max, comes back uncut, so
  // callers cannot count on the limit.
  const int room = int(max) - ext - 1;
  if (int(max) < ext || room < 0) return;
  const std::string_view before(reinterpret_cast<const char *>(name) + 1, size_t(dot - 1));
  const int base = int(FT_ESCAPE_SAFE_CUT(before, size_t(room)));
  // Moves the dot and extension down behind the kept base; source and target can overlap, which
  // rules out memcpy.
  std::memmove(name + 1 + base, name + dot, size_t(ext) + 1);
  name[0] = u8(base + 1 + ext);
}

// ---- file information, copy, rename and delete ----------------------------------------------

namespace {

// Platform dates are UTC seconds since 1904; time stamps are local time.
s64 gmt_delta() {
  MachineLocation loc{};
  ReadLocation(&loc);
  return loc.gmtDelta;
}

// The sum is made in 64 bits and then held to the unsigned 32-bit range, so a date before 1904
// becomes 0 instead of wrapping to a late one.
void date_to_stamp(s64 utc, QXT_TIME *out) {
  s64 local = utc + gmt_delta();
  DT_SYS_TO_QXT(out, local < 0 ? 0u : (local > s64(0xFFFFFFFFu) ? 0xFFFFFFFFu : u32(local)));
}

s64 stamp_to_date(const QXT_TIME *t) { return s64(DT_QXT_TO_SYS(t)) - gmt_delta(); }

void folder_info(FT_FINFO *info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  info->type = kFT_TYPE_FOLDER;
  info->creator = 0;
}

enum ForkCopy { kCopied, kOpenFailed, kCopyFailed };

// One fork of FT_COPY. A fork that could not be opened ends the copy; one that could not be
// copied is reported and the copy goes on with the rest.
ForkCopy copy_one_fork(const FS_REF *from, const FS_REF *to, u8 fork, u64 size) {
  s16 in = 0, out = 0;
  // An empty source fork is never opened and in stays 0, which is why the closes below test it.
  if (size && FS_OPEN_FORK(from, fork, fsRdPerm, &in) != noErr) return kOpenFailed;
  if (FS_OPEN_FORK(to, fork, fsCurPerm, &out) != noErr) {
    if (in) FS_CLOSE_FORK(in);
    return kOpenFailed;
  }
  bool ok = FS_SET_FORK_SIZE(out, fsFromStart, 0) == noErr;
  // An empty source fork leaves the destination's empty: the copy holds the old bytes nowhere.
  if (ok && size) ok = FT_COPYFORK(in, out) == noErr;
  if (in) FS_CLOSE_FORK(in);
  // A failing close of the destination also counts as a failed copy.
  if (FS_CLOSE_FORK(out) != noErr) ok = false;
  if (!ok) QX_CORE_ERROR(QXP("FT_COPYFORK Error"), -1, QXP("FT_COPY"));
  return ok ? kCopied : kCopyFailed;
}

}  // namespace

// True only for a file; a folder and a missing item both answer false, but a folder sets info to
// the folder type while a missing item leaves it untouched. The spec may change: parID becomes the
// folder's own id, or an alias to a folder is resolved. Pass a copy when the original is needed
// later.
Boolean FT_GET_FINFO(FT_SPEC *spec, QXT_TIME *modified, QXT_TIME *created, FT_FINFO *info, u64 *data_size,
                     u64 *rsrc_size) {
  if (data_size) *data_size = 0;
  if (rsrc_size) *rsrc_size = 0;
  if (!spec) return false;
  FS_REF ref;
  FS_CAT_INFO ci;
  // The finder info always (an alias to a folder is told by it); the rest only when asked,
  // since dates and the resource fork's size each cost a look at the file's attributes.
  u32 want = kFS_CAT_FINDER;
  if (modified || created) want |= kFS_CAT_DATES;
  if (data_size) want |= kFS_CAT_DATA_SIZES;
  if (rsrc_size) want |= kFS_CAT_RSRC_SIZES;
  if (FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &ref) != noErr || FS_GET_CAT_INFO(&ref, want, &ci) != noErr)
    return false;
  // Dates are filled in before the folder tests, so they are valid for folders as well, although
  // the answer is false.
  if (modified) date_to_stamp(ci.contentModDate, modified);
  if (created) date_to_stamp(ci.createDate, created);
  if ((ci.finderInfo.flags & kIsAlias) && ci.finderInfo.type == FOURCC("fdrp")) {
    folder_info(info);
    FT_RESOLVE_ALIAS(spec);
    return false;
  }
  if (ci.nodeFlags & kFSNodeIsDirectoryMask) {
    // The name stays; the directory id becomes the folder's own.
    spec->parID = ci.nodeID;
    folder_info(info);
    return false;
  }
  if (data_size) *data_size = ci.dataLogicalSize;
  if (rsrc_size) *rsrc_size = ci.rsrcLogicalSize;
  if (info) {
    info->type = ci.finderInfo.type;
    info->creator = ci.finderInfo.creator;
    info->flags = ci.finderInfo.flags;
    info->v = ci.finderInfo.location.v;
    info->h = ci.finderInfo.location.h;
    info->reserved = ci.finderInfo.reserved;
    FT_FIX_FILETYPE(spec->name, &info->type);
  }
  return true;
}

Boolean FT_GET_FINFO_OLD(FT_SPEC *spec, QXT_TIME *modified, QXT_TIME *created, FT_FINFO *info, u32 *data_size,
                         u32 *rsrc_size) {
  u64 d = 0, r = 0;
  Boolean ok = FT_GET_FINFO(spec, modified, created, info, &d, &r);
  if (data_size) *data_size = u32(d);
  if (rsrc_size) *rsrc_size = u32(r);
  return ok;
}

// Reads the current record first, which also turns down folders and missing items, then marks in
// which the parts to write. With nothing to set it answers true for an existing file.
Boolean FT_SET_FINFO(const FT_SPEC *spec, const QXT_TIME *modified, const QXT_TIME *created, const FT_FINFO *info) {
  if (!spec) return false;
  FS_REF ref;
  FS_CAT_INFO ci;
  if (FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &ref) != noErr ||
      FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &ci) != noErr || (ci.nodeFlags & kFSNodeIsDirectoryMask))
    return false;
  u32 which = 0;
  if (modified) {
    ci.contentModDate = stamp_to_date(modified);
    which |= kFS_CAT_SET_MOD_DATE;
  }
  if (created) {
    ci.createDate = stamp_to_date(created);
    which |= kFS_CAT_SET_CREATE_DATE;
  }
  if (info) {
    ci.finderInfo.type = info->type;
    ci.finderInfo.creator = info->creator;
    ci.finderInfo.flags = info->flags;
    ci.finderInfo.location.v = info->v;
    ci.finderInfo.location.h = info->h;
    ci.finderInfo.reserved = info->reserved;
    which |= kFS_CAT_FINDER;
  }
  return which == 0 || FS_SET_CAT_INFO(&ref, which, &ci) == noErr;
}

Boolean FT_FILE_EXISTS(FT_SPEC *spec) { return FT_GET_FINFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr); }

// An empty name stands for the folder parID itself, and that folder is deleted. With a name,
// finding no file there counts as success and reports nothing.
Boolean FT_DELETE(FT_SPEC *spec) {
  if (!spec) return false;
  FS_REF ref;
  OSErr err;
  if (spec->name[0] == 0) {
    err = FS_MAKE_REF(spec->vRefNum, spec->parID, nullptr, &ref);
    if (!err) err = FS_DELETE(&ref);
  } else {
    if (!FT_FILE_EXISTS(spec)) return true;
    err = FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &ref);
    if (!err) err = FS_DELETE(&ref);
  }
  if (err) {
    QX_CORE_ERROR(QXP("HDelete Error"), err, QXP("FT_DELETE"));
    return false;
  }
  return true;
}

s16 FT_RENAME(const FT_SPEC *spec, ConstStringPtr old_name, ConstStringPtr new_name) {
  if (!spec || !old_name || !new_name) return paramErr;
  FT_SPEC where = *spec;
  // A spec with an empty name is the folder itself, but its entry lies in the parent, so the
  // search for old_name has to move up one level.
  if (spec->name[0] == 0 && !FT_GET_PARENT_ID(spec, &where)) return dirNFErr;
  FS_REF ref;
  if (OSErr err = FS_MAKE_REF(where.vRefNum, where.parID, old_name, &ref)) return err;
  return FS_RENAME(&ref, new_name, nullptr);
}

// The spec changes only when it really names an alias; on an error or an ordinary item it stays as
// it was.
s16 FT_RESOLVE_ALIAS(FT_SPEC *spec) {
  if (!spec) return paramErr;
  FS_REF ref;
  if (OSErr err = FS_MAKE_REF(spec->vRefNum, spec->parID, spec->name, &ref)) return err;
  bool folder = false, alias = false;
  if (OSErr err = FS_RESOLVE_ALIAS(&ref, &folder, &alias)) return err;
  if (alias) {
    spec->vRefNum = ref.volume;
    spec->parID = ref.parentID;
    STR_COPY(spec->name, ref.name);
  }
  return noErr;
}

s16 FT_COPYFORK(s16 from, s16 to) {
  constexpr u32 kBuffer = 25600, kRead = 24576;
  void *buffer = MEM_NEW_PTR(kBuffer, kMEM_FLAG_ALLOC);
  if (!buffer) return paramErr;
  u64 size = 0;
  OSErr err = FS_GET_FORK_SIZE(from, &size);
  // Sets the final length up front, which also cuts off old content beyond it. Both marks then go
  // to the start, because the loop reads and writes at the mark.
  if (!err) err = FS_SET_FORK_SIZE(to, fsFromStart, s64(size));
  if (!err) err = FS_SET_FORK_POSITION(from, fsFromStart, 0);
  if (!err) err = FS_SET_FORK_POSITION(to, fsFromStart, 0);
  while (!err) {
    u64 got = 0;
    OSErr r = FS_READ_FORK(from, fsAtMark | noCacheMask, 0, kRead, buffer, &got);
    // Bytes that arrive together with the end-of-file result are written before that result is
    // looked at. A fork of 60000 bytes goes in pieces of 24576, 24576 and 10848; testing the
    // result first would lose the last one.
    if (got) {
      u64 put = 0;
      OSErr w = FS_WRITE_FORK(to, fsAtMark, 0, got, buffer, &put);
      // A write that reports success but stores fewer bytes becomes an I/O error, so a short copy
      // cannot pass as complete.
      if (!w && put != got) w = ioErr;
      if (w) {
        err = w;
        break;
      }
    }
    if (r) {
      err = r == eofErr ? OSErr(noErr) : r;
      break;
    }
  }
  MEM_DISPOSE_PTR(&buffer);
  return err;
}

Boolean FT_COPY(const FT_SPEC *from, const FT_SPEC *to, Boolean data, Boolean rsrc) {
  if (!from || !to) return false;
  FS_REF src, dst;
  FS_CAT_INFO ci;
  if (FS_MAKE_REF(from->vRefNum, from->parID, from->name, &src) != noErr ||
      FS_GET_CAT_INFO(&src, kFS_CAT_FINDER | kFS_CAT_DATA_SIZES | kFS_CAT_RSRC_SIZES, &ci) != noErr ||
      (ci.nodeFlags & kFSNodeIsDirectoryMask))
    return false;
  OSErr err = FS_CREATE_FILE(to->vRefNum, to->parID, to->name, ci.finderInfo.creator, ci.finderInfo.type, &dst);
  // An existing destination is reused, and a fork the caller did not select keeps its old content
  // there.
  if (err == dupFNErr) err = FS_MAKE_REF(to->vRefNum, to->parID, to->name, &dst);
  if (err) return false;
  // A fork that failed to copy makes the whole copy fail, though the rest is still copied.
  bool ok = true;
  for (u8 fork : {kFS_DATA_FORK, kFS_RSRC_FORK}) {
    if (!(fork == kFS_DATA_FORK ? data : rsrc)) continue;
    ForkCopy r = copy_one_fork(&src, &dst, fork, fork == kFS_DATA_FORK ? ci.dataLogicalSize : ci.rsrcLogicalSize);
    // Leaves at once, without the flush or the dates, while a fork that failed during copying only
    // marks the result.
    if (r == kOpenFailed) return false;
    if (r == kCopyFailed) ok = false;
  }
  FS_FLUSH_VOL(to->vRefNum);
  // FT_GET_FINFO can rewrite its spec, so it works on a copy of the const source. The dates come
  // after the forks because writing would change the modification date again.
  FT_SPEC source = *from;
  QXT_TIME modified{}, created{};
  if (FT_GET_FINFO(&source, &modified, &created, nullptr, nullptr, nullptr))
    FT_SET_FINFO(to, &modified, &created, nullptr);
  return ok;
}

// The copy itself is finished before this returns; only the callback is deferred, by two seconds.
// When the copy fails the answer is false and done is not scheduled, so the caller must handle
// that case itself.
Boolean FT_COPY_ASYNC(const FT_SPEC *from, const FT_SPEC *to, Boolean data, Boolean rsrc,
                      void (*done)(s32 result, void *user), void *user) {
  if (!FT_COPY(from, to, data, rsrc)) return false;
  if (done) {
    QXD_DURATION two{};
    two.seconds = 2;
    QX_ASYNC_NEW_DELAY(nullptr, 0, &two, done, user);
  }
  return true;
}
