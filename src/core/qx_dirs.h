// Directories and volumes: folder existence, names and parents, items by index, mounted
// volumes, colon paths to specs and back, and the remountable spec FT_SPEC_EXT.
//
// All calls are synchronous catalog queries (main thread in the program; nothing here keeps
// state besides the seams below).
#pragma once

#include <string>

#include "qx_files.h"

// Item information of listings. In item lists the type is kFT_TYPE_FOLDER for a folder
// (and for an alias of a folder, disk, server or drop folder) and 'disk' for a volume.
struct FT_FINFO {
  u32 type;
  u32 creator;
  u16 flags;  // finder flags (bit 15 alias); the iterators put their own flags here
  s16 v;      // icon position
  s16 h;
  u16 reserved;
};

// Flags of FT_VOLUME.
enum : u32 {
  kFT_VOL_LOCKED = 1,     // locked by hardware or software
  kFT_VOL_EJECTABLE = 8,  // locked and ejectable (a read-only medium)
};

struct FT_VOLUME {
  s16 vRefNum;
  u32 flags;
  u8 name[34];      // counted string
  u8 pathname[34];  // the name followed by ':'
};

// Flags of FT_SPEC_EXT.
enum : u32 {
  kFT_SPEC_EXT_NETWORK = 1,  // on a network volume
  kFT_SPEC_EXT_GUEST = 2,    // log in as guest
  kFT_SPEC_EXT_FOLDER = 4,   // the file spec names a folder
};

// The remountable spec. The password member is only ever filled in memory: the stored form
// (FT_SPEC_EXT_ENCODE) always leaves it empty, FT_FSPEC_STORE_PASSWORD moves it into the
// share credentials file (credentials.h), and FT_FSPEC_RESOLVE reads it from there when the
// member is empty.
struct FT_SPEC_EXT {
  FT_SPEC spec;
  u8 volume_name[33];  // counted strings of at most 32 characters
  u8 server_name[33];
  u8 zone_name[33];    // "*" is the local zone
  u8 user_name[33];
  u8 password[33];
  u8 server_volume[33];
  u32 flags;
};

constexpr u32 kFT_SPEC_EXT_SIZE = 724;
// Writes the 724-byte stored form (the password field empty) in the given byte order
// (kFT_SPEC_LITTLE_ENDIAN / kFT_SPEC_BIG_ENDIAN).
void FT_SPEC_EXT_ENCODE(const FT_SPEC_EXT *ext, u8 *out, u8 byte_order);
// Reads it back. A password found in an old record stays in memory only; the next encode
// leaves it out, and FT_FSPEC_STORE_PASSWORD moves it into the credentials file.
void FT_SPEC_EXT_DECODE(const u8 *in, FT_SPEC_EXT *ext, u8 byte_order);

// ---- folders ------------------------------------------------------------------------------
Boolean FT_DIR_EQUAL(const FT_SPEC *a, const FT_SPEC *b);
Boolean FT_DIR_EXISTS(const FT_SPEC *spec);
// Makes the folder at an absolute path on disk with its missing parents: 0 when it is there
// (made or found), else the errno of the part that could not be made.
int FT_MAKE_FOLDERS(const std::string &path, u32 mode);
u16 FT_COUNT_FILES_IN_DIR(const FT_SPEC *spec);
OSErr FT_DIRNAME_FROM_DIRID(const FT_SPEC *spec, StringPtr name);
Boolean FT_GET_ROOT_FROM_DIRID(const FT_SPEC *spec, FT_SPEC *out);
Boolean FT_GET_PARENT_ID(const FT_SPEC *spec, FT_SPEC *out);
Boolean FT_GET_DIR_ID(const FT_SPEC *spec, ConstStringPtr name, FT_SPEC *out, Boolean create);
OSErr FT_GETNTH_FILE(const FT_SPEC *spec, s16 index, FT_SPEC *out, FT_FINFO *info, Boolean resolve);
// Arrays are new blocks owned by the caller (MEM_DISPOSE_PTR). A null spec gives the root
// list: the volumes, then the desktop's items.
u16 FT_GET_FILES(const FT_SPEC *spec, FT_SPEC **specs, FT_FINFO **infos, Boolean resolve);

// ---- volumes ------------------------------------------------------------------------------
// Every mounted volume; the list is a new MEM_DB block owned by the caller (null: count only).
u16 FT_GET_VOLUMES(FT_VOLUME **list);
Boolean FT_GETV_INFO(const FT_SPEC *spec, Boolean *copy_on_server, Boolean *remote, Boolean *catalog_search);
OSErr FT_VOLNAME_FROM_VREF(const FT_SPEC *spec, StringPtr name);
OSErr FT_VREF_FROM_VOLNAME(ConstStringPtr name, FT_SPEC *spec);
Boolean FT_FIND_VOL(ConstStringPtr name, s16 *vref);
// There is no AFP client on this system: true only when the volume is already mounted;
// otherwise the error "AFP mount not supported on this system" is reported and the answer
// is false.
Boolean FT_AFP_MOUNT_VOLUME(ConstStringPtr user, ConstStringPtr password, ConstStringPtr volume,
                            ConstStringPtr server, ConstStringPtr zone, Boolean guest);

// ---- paths --------------------------------------------------------------------------------
Boolean FT_PATHNAME2FSSpec(ConstStringPtr path, FT_SPEC *out, s16 vref);
// The full colon path. A path that would pass 255 characters answers bdNamErr (path then
// holds the part that fitted) instead of leaving folders out.
s32 FT_FSSpec2PATHNAME(const FT_SPEC *spec, StringPtr path);

// ---- remountable specs --------------------------------------------------------------------
Boolean FT_FSPEC_MAKE(FT_SPEC_EXT *ext, const FT_SPEC *spec);
Boolean FT_FSPEC_RESOLVE(FT_SPEC_EXT *ext);
// Moves the password member into the credentials file under (server, server volume, user)
// and clears it; true when nothing had to be stored or the store worked.
Boolean FT_FSPEC_STORE_PASSWORD(FT_SPEC_EXT *ext);

// ---- seams and helpers --------------------------------------------------------------------
// The desktop folder for the root list; the core's start-up installs the user's XDG desktop
// (FT_USER_DESKTOP_FOLDER). Without one the root list holds the volumes only.
using FT_DESKTOP_PROC = Boolean (*)(FT_SPEC *out);
void FT_SET_DESKTOP_PROC(FT_DESKTOP_PROC proc);
// Between specs and paths on disk (for tests, the command line and tools). A path that names
// a folder gives the folder's own form (volume, its id, empty name).
Boolean FT_SPEC_FROM_UNIX_PATH(const char *path, FT_SPEC *out);
Boolean FT_SPEC_TO_UNIX_PATH(const FT_SPEC *spec, std::string &out);

// ---- choosing files and folders -------------------------------------------------------------
// The framework's file picker (widget layer) behind the three gates below; each answers false
// at once, showing nothing, while no picker is installed or the behaviour option
// kQX_BEHA_FILE_PICKER is off.
using FT_PICK_FILTERPROC = Boolean (*)(const FT_SPEC *entry, u32 type);  // true hides the file
struct FT_PICKER_PROCS {
  Boolean (*SelectFile)(FT_SPEC *result, ConstStringPtr prompt, u32 type, FT_PICK_FILTERPROC filter);
  Boolean (*StoreFile)(FT_SPEC *result, ConstStringPtr prompt);
  Boolean (*SelectDirectory)(FT_SPEC *result, ConstStringPtr prompt, u32 spare);
};
void FT_SET_PICKER_PROCS(const FT_PICKER_PROCS *procs);  // copied; null removes them
// A folder (the FT_SPEC names it: its id, empty name), with string 4 of list 2052 as prompt.
Boolean FT_GET_DIRECTORY(FT_SPEC *spec);
// A file to open: type '    ' lists every type; filter may be null.
Boolean FT_SFOPEN(FT_SPEC *spec, ConstStringPtr prompt, u32 type, FT_PICK_FILTERPROC filter);
// A folder and a name to save under; the FT_SPEC's name is the proposed one.
Boolean FT_SFSAVE(FT_SPEC *spec, ConstStringPtr prompt);
