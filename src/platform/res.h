// Resource files: the stand-in for the Resource Manager.
//
// The application's resources (string lists, texts, dialog layouts and item lists, menus,
// icons, pictures) live in one file in the classic resource-file layout, "VEXA Relayon.rsrc"
// beside the program, compiled at build time from resources/vexa-relayon.r by vexa-rescomp.
//
// A file is read whole and its map checked completely when it is opened: every offset and
// length must lie inside the file, the lists of the map must not overlap, and counts must
// fit. A malformed file is refused at open, so the lookups never meet a bad offset.
//
// Every handle handed out is the caller's own copy of the resource's bytes (as stored,
// big-endian) and is freed with ReleaseResource; DetachResource therefore does nothing.
//
// This layer sits below the message centre, so it reports nothing itself: every call sets
// the last error (ResError, noErr on success) and, for a failure, a text that the caller
// passes on (ResErrorText). Main thread only, like the platform's own calls.
#pragma once

#include <string>
#include <vector>

#include "errors.h"
#include "qx_types.h"

// Resource Manager result codes (the platform's values); reading a file answers ioErr and eofErr
// (errors.h) too.
enum : OSErr {
  resNotFound = -192,    // no such resource in the current file
  resFNotFound = -193,   // no such resource file, or no current file
  mapReadErr = -199,     // the map is malformed (overlapping lists, bad counts, duplicates)
};

// Resource attribute bits of a reference.
enum : u8 {
  resSysHeap = 64,
  resPurgeable = 32,
  resLocked = 16,
  resProtected = 8,
  resPreload = 4,
  resChanged = 2,
};

// A resource copy: the bytes as stored plus what the map says about them.
struct RES_HANDLE_REC {
  u8 *data;    // size bytes (never null; a zero-length resource points at a valid byte)
  u32 size;
  OSType type;
  s16 id;
  u8 attrs;
  Str255 name;  // counted cp1252 name, empty when the resource has none
};
using ResHandle = RES_HANDLE_REC *;

// ---- files --------------------------------------------------------------------------------

// Opens a resource file (UTF-8 path) and makes it the current one. Answers its reference
// (1 or more), or -1 with ResError set (resFNotFound, ioErr, eofErr, mapReadErr).
s16 OpenResFile(const char *path);
// The same over bytes in memory (copied); `label` names it in error texts.
s16 RES_OPEN_MEMORY(const void *bytes, std::size_t size, const char *label);
// Closes a file; when it was the current one there is no current file afterwards.
void CloseResFile(s16 ref);
// The current file's reference, 0 when none is open.
s16 CurResFile();
// Makes another open file current; an unknown reference sets resFNotFound and changes nothing.
void UseResFile(s16 ref);

// The application's resource file: "VEXA Relayon.rsrc" in the program's folder
// (/proc/self/exe: the build tree), else in ../share/vexa-relayon/ from there (an install),
// or the path set with RES_SET_APP_FILE (tests, --data).
constexpr const char *kRES_APP_FILE_NAME = "VEXA Relayon.rsrc";
constexpr const char *kRES_APP_DATA_FOLDER = "../share/vexa-relayon";  // from the program's folder
void RES_SET_APP_FILE(const char *path);  // null or "" goes back to the default
// The places looked at, in order: the path set, or the program's folder and the data folder.
std::vector<std::string> RES_APP_FILE_PLACES();
// The first of the places that holds a file; the first place when none does.
std::string RES_APP_FILE_PATH();
// Whether one of the places holds a file.
bool RES_APP_FILE_FOUND();
// Opens the application's resource file and makes it current (-1 on failure).
s16 RES_OPEN_APP_FILE();

// ---- lookups in the current file ----------------------------------------------------------

ResHandle Get1Resource(OSType type, s16 id);
// Index is 1-based within the type, in map order.
ResHandle Get1IndResource(OSType type, s16 index);
s16 Count1Resources(OSType type);
// Name as a counted string; compared exactly.
ResHandle Get1NamedResource(OSType type, ConstStringPtr name);
// Types in map order, index 1-based; false when there is no such index.
s16 Count1Types();
bool Get1IndType(OSType *type, s16 index);
// Size of a resource without copying it; -1 when missing.
s32 RES_SIZE(OSType type, s16 id);

// String index (1-based) of the 'STR#' list `listId` into out; empty when the list or the
// entry is missing or malformed (ResError tells which).
void GetIndString(Str255 out, s16 listId, s16 index);

// ---- handles ------------------------------------------------------------------------------

u32 RES_HANDLE_SIZE(ResHandle h);  // 0 for null
void GetResInfo(ResHandle h, s16 *id, OSType *type, Str255 name);
// Frees a copy (nothing for null).
void ReleaseResource(ResHandle h);
// Copies are already detached; kept so callers read like the platform's.
inline void DetachResource(ResHandle) {}

// ---- errors -------------------------------------------------------------------------------

// Result of the last call above (noErr on success) and, for a failure, what went wrong
// (UTF-8, names the file and the offending offset).
OSErr ResError();
const char *ResErrorText();
