// File specs, file types and name repair: the file identity every piece of file code passes
// around, the registry that maps name extensions to four-character type codes, and the
// repair of names before they are created on disk. Nothing here touches the disk.
#pragma once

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

// ---- name repair (in place) ---------------------------------------------------------------
// '#' becomes '-'; '/', ':', NUL and every byte outside printable ASCII become '_'; a name
// that is "." or ".." becomes "_" or "__", so it is always one path component.
void FT_FIX_FILENAME(StringPtr name);
// The same repair on the spec's name, else on name; false only when both are null.
Boolean QX_FS_OBJ_VALIDATE_FILENAME(FT_SPEC *spec, StringPtr name);
// Portable name: controls removed, reserved marks and 0x81-0xBF to '_', accents folded.
void FT_FIKS_FILENAME(StringPtr name);
