// Preference records and system folders.
//
// A preference record is one file holding exactly the record's bytes, named after the record
// (repaired by FT_FIX_FILENAME) plus ".intel", file type 'pref' and the application's
// creator. Byte order and layout are the caller's. A record is replaced as a whole: the bytes
// go to a temporary file in the same folder, which is flushed to the disk and then renamed
// over the old file, so a crash or a full disk leaves the previous record in place.
//
// Folders on Linux:
//   kFT_PATH_PREFERENCES  $XDG_CONFIG_HOME (default ~/.config), then the maker's subfolder of
//                         `ap` ("JVQ"); with run flag 8 the settings folder instead
//   kFT_PATH_STARTUP      $XDG_CONFIG_HOME/autostart
//   kFT_PATH_DESKTOP      XDG_DESKTOP_DIR (environment, then user-dirs.dirs, default ~/Desktop)
//   kFT_PATH_TEMPORARY    $TMPDIR (default /tmp)
//   kFT_PATH_SETTINGS     "<program name> Settings" in the home folder (the folder that holds
//                         the program), or the folder named by FT_PREFS_SET_SETTINGS_FOLDER
//   kFT_PATH_DATA         "<program name> Data" in the home folder
// Extensions, control panels and Apple menu items have no counterpart: those kinds answer
// false, as do 0, 1, 8 and 12 up.
//
// Main thread only; each call opens, reads or writes and closes its file within the call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qx_files.h"
#include "qx_types.h"

enum : s16 {
  kFT_PATH_PREFERENCES = 2,
  kFT_PATH_EXTENSIONS = 3,
  kFT_PATH_CONTROL_PANELS = 4,
  kFT_PATH_STARTUP = 5,
  kFT_PATH_APPLE_MENU = 6,
  kFT_PATH_DESKTOP = 7,
  kFT_PATH_TEMPORARY = 9,
  kFT_PATH_SETTINGS = 10,
  kFT_PATH_DATA = 11,
};

// Results of FT_PREFS_READ_EX.
enum : u8 {
  kFT_PREFS_FAILED = 0,   // not found, cannot open, read error
  kFT_PREFS_EXACT = 1,    // the file has exactly the size asked for
  kFT_PREFS_SHORTER = 2,  // only the file's length was read
  kFT_PREFS_LONGER = 3,   // only the size asked for was read
};

// Flags of FT_PREFS_READ_EX.
enum : u32 {
  kFT_PREFS_NO_EXTENSION = 1,  // the file is named after the record without ".intel"
};

constexpr u32 kFT_TYPE_PREF = 0x70726566u;  // 'pref'

// ---- where the program's folders are -------------------------------------------------

// The folder that holds the program (UTF-8 path); the settings and data folders lie in it.
void FT_PREFS_SET_HOME_FOLDER(const char *utf8Path);
// The settings folder named by the command line or the environment, used in place of the
// one beside the program (and of the system preferences folder); null or "" for the default.
// It is created, with its parents, when missing.
void FT_PREFS_SET_SETTINGS_FOLDER(const char *utf8Path);

// Fills out's volume and directory id with the folder of the kind (out's name and path are
// left as the caller had them), going one level further into subfolder when it is not empty
// (created when missing). False when the kind is refused or its folder cannot be located. A
// folder that cannot be created is not reported here: out then names no folder (directory
// id 0) and the following file operation fails.
Boolean FT_GET_SYSTEM_PATH(s16 kind, FT_SPEC *out, ConstStringPtr subfolder);
// The folder FT_GET_SYSTEM_PATH(kind, ..., subfolder) stands for, as a UTF-8 path, whether
// or not it exists; empty when there is none (a refused kind, no HOME for the preferences).
std::string FT_SYSTEM_FOLDER_PATH(s16 kind, ConstStringPtr subfolder);
// The user's desktop folder (kFT_PATH_DESKTOP) as a folder spec, for the root list of
// FT_GET_FILES: never made when missing (the picker would leave an empty Desktop behind on a
// server with no desktop), false then.
Boolean FT_USER_DESKTOP_FOLDER(FT_SPEC *out);
// Why files cannot be kept in the folder: 0 when it exists and a file can be made and
// removed in it, else the errno of what failed, with *at the path it failed on (the part that
// is not a folder, the part that could not be made, or the folder itself).
int FT_FOLDER_FAULT(const std::string &folder, std::string *at);

// ---- records -------------------------------------------------------------------------

// Writes the record: into folder's folder (volume and directory id; plus subfolder) when
// folder is given, else into FT_GET_SYSTEM_PATH(kind, subfolder), kind 0 meaning 2. Size 0
// deletes the file (the result is the delete's).
Boolean FT_PREFS_WRITE(const void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind,
                       const FT_SPEC *folder);
// FT_PREFS_WRITE with the flags of FT_PREFS_READ_EX (kFT_PREFS_NO_EXTENSION: the file is named
// after the record alone).
Boolean FT_PREFS_WRITE_EX(const void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind,
                          const FT_SPEC *folder, u32 flags);
// The path of the record's file in the kind's folder (for messages), whether or not it exists.
std::string FT_PREFS_RECORD_PATH(ConstStringPtr name, ConstStringPtr subfolder, s16 kind);
// A record file the program cannot use: kept aside as "<file>.refused-N" (the first free N, so
// nothing kept aside before is overwritten) and named in one message: `text`, code `code`,
// module `module`, the place "<file> (<why>), kept as <name>.refused-N". The caller goes on with its
// defaults. False when the file could not be moved aside (the message says so).
bool FT_PREFS_REFUSE(const std::string &path, const char *text, const std::string &why, s32 code,
                     ConstStringPtr module);
// Reads the record found as the write finds it; see kFT_PREFS_*. With data, at most size
// bytes are read into it (the rest of data keeps its contents when the file is shorter).
// With block, a new block (MEM_DISPOSE_PTR) of the file's whole length receives the whole
// file and the result is 1 whatever the lengths; *block is null on failure and for an empty
// file (then the result is 0).
u8 FT_PREFS_READ_EX(void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind, void **block,
                    const FT_SPEC *folder, u32 flags);
s16 FT_PREFS_READ(void *data, u64 size, ConstStringPtr name, ConstStringPtr subfolder, s16 kind, void **block,
                  const FT_SPEC *folder);
// The whole record into *out, as FT_PREFS_READ_EX's block receives it but without its copy (a
// stored task list runs to tens of megabytes); false, *out empty, when it cannot be read.
bool FT_PREFS_READ_WHOLE(ConstStringPtr name, ConstStringPtr subfolder, s16 kind, std::vector<u8> *out);
// The record found as FT_PREFS_READ_WHOLE finds it, read in pieces as FS_READ_FILE_PIECES
// reads a file (a task list of 100,000 tasks runs to some 470 MB, never held whole); the
// errno of the read, ENOENT when the record's folder cannot be found.
int FT_PREFS_READ_PIECES(ConstStringPtr name, ConstStringPtr subfolder, s16 kind, size_t piece,
                        const std::function<bool(u64)> &length, const std::function<void(const u8 *, size_t)> &each);
// The whole record in a new block, or null: from folder when given, else from the
// preferences folder (kind 2) plus subfolder.
void *FT_READ_PREFS_VAR(ConstStringPtr name, const FT_SPEC *folder, ConstStringPtr subfolder);

// ---- seams for tests -----------------------------------------------------------------

// Called between the flushed write of the temporary file and its rename over the record;
// false makes the write fail there (the temporary file is removed, the old record stays).
using FT_PREFS_COMMIT_PROC = bool (*)(const char *tempPath, const char *recordPath);
void _FT_PREFS_SET_COMMIT_PROC(FT_PREFS_COMMIT_PROC proc);
// Forgets the home and settings folders and the seam.
void _FT_PREFS_TEST_RESET();
