// File specs, file types and name repair: the file identity every piece of file code passes
// around, the registry that maps name extensions to four-character type codes, and the
// repair of names before they are created on disk. Nothing here touches the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qx_types.h"

// The file identity: (volume, folder, name) names the item called name in that folder;
// (volume, folder, empty name) names the folder itself. Directory id 2 is a volume's root,
// 1 stands above all roots, 0 is no folder.
//
// In memory the fields have their natural alignment; stored copies (preference records,
// database fields) are the packed 522-byte form written by FT_SPEC_ENCODE.
struct FT_SPEC {
  s16 vRefNum;    // the mounted volume, 0 = none
  s32 parID;      // the folder holding the named item, or the folder itself
  Str255 name;    // counted string; empty for the folder itself
  char path[260]; // zero-terminated colon-separated text kept for display
};

constexpr u32 kFT_SPEC_SIZE = 522;
// Byte order of a stored spec: preference records hold host (little-endian) records, the
// database and wire records big-endian ones.
enum : u8 { kFT_SPEC_LITTLE_ENDIAN = 0, kFT_SPEC_BIG_ENDIAN = 1 };
// Writes the 522 bytes of a spec (offsets 0 volume, 2 directory id, 6 name, 262 path).
void FT_SPEC_ENCODE(const FT_SPEC *spec, u8 *out, u8 byte_order);
// Reads them back; the name and path are bounded and the path is always terminated.
void FT_SPEC_DECODE(const u8 *in, FT_SPEC *spec, u8 byte_order);

// Four-character code of folders in item lists, and of unknown types.
constexpr u32 kFT_TYPE_FOLDER = 0xFFFFFFFFu;
constexpr u32 kFT_TYPE_UNKNOWN = 0x3F3F3F3Fu;  // '????'

// One entry of the file-type registry.
struct FT_FILETYPE {
  Str63 description;
  u32 type;
  Str15 extension;  // without the leading dot
};

// The registry: a MEM_DB array, only appended to; the first match wins every lookup.
extern FT_FILETYPE *gFTMAP;
extern u16 gNUMFT;
// Accent fold of the bytes 0xC0-0xFF for FT_FIKS_FILENAME.
extern const char gFT_FIKS_LETTER[65];

// ---- spec utilities -----------------------------------------------------------------------
void FT_INIT_SPEC(FT_SPEC *spec);
void FT_FSSpec_COPY(const FT_SPEC *from, FT_SPEC *to);
// Volume, directory id and path; to's name is kept.
void FT_FSSpec_COPY_DIR(const FT_SPEC *from, FT_SPEC *to);

// ---- type codes ---------------------------------------------------------------------------
// out (at least 5 bytes) becomes the four characters of the code, most significant first.
void FT_OSType_TO_TEXT(u32 type, StringPtr out);
// Pads text in place with '?' to four characters (text must hold 5 bytes) and answers the
// code of characters 1-4.
u32 FT_TEXT_TO_OSType(StringPtr text);

// ---- registry and lookups -----------------------------------------------------------------
// Appends an entry; false only when the array cannot grow. A leading dot of the extension is
// dropped; a null or empty extension stores the type's four characters.
Boolean FT_FILETYPE_REGISTER(u32 type, ConstStringPtr extension, ConstStringPtr description);
// Type code of a file name: registry, then the built-in table, then the extension itself.
u32 FT_EXT2OSType(ConstStringPtr name);
// Extension with its dot for a type code (built-in table first, then the registry), or empty.
void FT_OSType2EXT(u32 type, StringPtr out);
// Replaces a blank or unknown type (0, '????', 'BINA', four spaces) by FT_EXT2OSType(name).
void FT_FIX_FILETYPE(ConstStringPtr name, u32 *type);
// Makes the name's extension match the type; always true.
Boolean FT_FIX_FILE_EXTENSION(StringPtr name, u32 type);
// out (at least 33 bytes) receives the characters after the last '.'; true for 2 to 4 of them.
Boolean FT_GET_FILENAME_EXTENSION(ConstStringPtr name, StringPtr out);
// out receives at most max characters after the last '.' (empty when there is none); false
// when the name has no dot.
bool _FT_NAME_EXTENSION(ConstStringPtr name, StringPtr out, u8 max);

// ---- name repair (in place) ---------------------------------------------------------------
// '#' becomes '-'; '/', ':', NUL and every byte outside printable ASCII become '_'; a name
// that is "." or ".." becomes "_" or "__", so it is always one path component.
void FT_FIX_FILENAME(StringPtr name);
// The same repair on the file spec's name, else on name; false only when both are null.
Boolean QX_FS_OBJ_VALIDATE_FILENAME(FT_SPEC *spec, StringPtr name);
// Portable name: controls removed, reserved marks and 0x81-0xBF to '_', accents folded.
void FT_FIKS_FILENAME(StringPtr name);
// Where a name may be cut to at most max bytes: the longest head that does not end inside
// an escape of a character the code page cannot hold ("%u{44E}", "%x{C3}") or inside the
// portable form FT_FIKS_FILENAME makes of one ("_u{44E}"). Every cut of a name goes here.
size_t FT_ESCAPE_SAFE_CUT(std::string_view name, size_t max);
// Why a file-system name (UTF-8, as the file system holds it) has no counted form: over 255
// characters once the characters the code page cannot hold are escaped. Empty when it has
// one; else the reason, and `start` the head of its escaped form for the line that says it.
std::string FT_NAME_TOO_LONG(std::string_view unixName, Str255 start);
// A name longer than max loses characters before its last dot (at an escape-safe place), so
// that it has at most max characters with its extension; a name without a dot, or whose
// extension alone is too long, stays whole.
void FT_CUT_FILENAME(StringPtr name, u16 max);
// The same repairs of a name as the disk holds it (UTF-8), for the names the program gives
// its outputs: characters of the code page made portable as FT_FIKS_FILENAME makes them,
// every other character kept (a byte that is not UTF-8 becomes '_'); the cut counts
// characters, keeps whole characters and every mark with the letter it belongs to, and
// holds the name to max_bytes too (its extension kept where that fits).
std::string FT_FIKS_FILENAME_UTF8(std::string_view name);
std::string FT_CUT_FILENAME_UTF8(std::string_view name, u16 max_chars, size_t max_bytes = 255);
// Characters of UTF-8 text (a byte that is not UTF-8 counts as one), and the longest head of
// at most max_chars characters and max_bytes bytes that a cut may keep.
size_t FT_UTF8_CHARACTERS(std::string_view s);
size_t FT_UTF8_SAFE_CUT(std::string_view s, size_t max_chars, size_t max_bytes);

// ---- file information, copy, rename and delete ----------------------------------------------
// Direct, synchronous operations on specs. A file has a data fork (its contents) and a
// resource fork; each call says which it touches. Sizes are 64-bit.

struct FT_FINFO;  // qx_dirs.h
struct QXT_TIME;  // qx_date.h

// True only for a plain file; every output may be null, the sizes are set to 0 first.
// A folder (or an alias of one) answers false with info's type kFT_TYPE_FOLDER and creator
// 0; for a folder the file spec's directory id becomes the folder's own id (the name stays), an
// alias is resolved in place.
Boolean FT_GET_FINFO(FT_SPEC *spec, QXT_TIME *modified, QXT_TIME *created, FT_FINFO *info, u64 *data_size,
                     u64 *rsrc_size);
// The same with the low 32 bits of the sizes.
Boolean FT_GET_FINFO_OLD(FT_SPEC *spec, QXT_TIME *modified, QXT_TIME *created, FT_FINFO *info, u32 *data_size,
                         u32 *rsrc_size);
// Writes the given items (null: left as they are); false for a folder or on any error.
Boolean FT_SET_FINFO(const FT_SPEC *spec, const QXT_TIME *modified, const QXT_TIME *created, const FT_FINFO *info);
// FT_GET_FINFO without outputs (so a folder spec is changed as described there).
Boolean FT_FILE_EXISTS(FT_SPEC *spec);
// Empty name: deletes the (empty) folder with the file spec's directory id. With a name: deletes
// the file when it exists; a missing file counts as deleted. Errors are reported as
// "HDelete Error".
Boolean FT_DELETE(FT_SPEC *spec);
// Renames old_name inside the file spec's folder (in its parent when the file spec names a folder);
// answers the platform error (0 = success).
s16 FT_RENAME(const FT_SPEC *spec, ConstStringPtr old_name, ConstStringPtr new_name);
// Resolves the alias (symbolic link) named by the file spec in place, through chains; a spec that
// is not an alias is left as it is.
s16 FT_RESOLVE_ALIAS(FT_SPEC *spec);
// Copies one open fork into another, both from their start (paramErr without a buffer).
s16 FT_COPYFORK(s16 from, s16 to);
// Copies a file with the chosen forks; the destination (created when missing) takes the
// source's type, creator and dates. False when any part failed ("FT_COPYFORK Error" names a
// fork that could not be copied).
Boolean FT_COPY(const FT_SPEC *from, const FT_SPEC *to, Boolean data, Boolean rsrc);
// FT_COPY at once; when it worked and done is given, done(0, user) follows 2 seconds later on
// the main thread (a delay task). False when the copy failed (done is then never called).
Boolean FT_COPY_ASYNC(const FT_SPEC *from, const FT_SPEC *to, Boolean data, Boolean rsrc,
                      void (*done)(s32 result, void *user), void *user);
