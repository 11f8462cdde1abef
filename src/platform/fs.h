// File-system stand-in: the volumes, directory ids, catalog information, listings, forks and
// name mapping that the file code expects from the platform, built over POSIX paths.
//
// Model:
// - Volumes: the root file system ("/") and every mount point directly under the volumes
//   root (default "/Volumes"). Each has an s16 reference, negative, handed out on first
//   sight and stable for the run; a volume that is unmounted and mounted again gets a new
//   one.
// - Directory ids are per volume: 2 is a volume's root, 1 stands above all roots. Other
//   folders take their inode number when it fits below kFS_SIDE_ID_BASE and the folder lies
//   on the volume's own device; the rest get ids from a side table. The table (and the last
//   known place of every folder) persists in "Directory IDs" in a folder set with
//   FS_SET_ID_TABLE_FOLDER, so ids are the same in the next run. Every use checks that the
//   (device, inode) pair found at the remembered place is still the same folder; a folder
//   that moved is looked for again by its inode.
// - Names are counted cp1252 strings at this interface and UTF-8 on disk. A ':' on disk is a
//   '/' here and back, so colon paths stay unambiguous. A character cp1252 cannot hold (and
//   a byte that is not UTF-8) is written as the escape "%u{HEX}" (or "%x{HH}"), which maps
//   back exactly. A name is always one path component: empty names, NUL, ':', "." and ".."
//   are refused with bdNamErr.
// - A disk name whose escaped form passes 255 bytes (47 Cyrillic letters, 37 CJK characters)
//   gets a stand-in: the escaped start of its stem, the token "%n{16 hex digits}" for the
//   rest of the stem, and its escaped extension. The token is a hash of the part it stands
//   for, so a name gets the same stand-in in every run; the parts are kept for the run, and
//   whoever keeps a stand-in across runs keeps its parts too (FS_LONG_NAME_PARTS) and binds
//   them again at the next start (FS_LONG_NAME_BIND). A token nobody bound names nothing
//   (bdNamErr). Text meant for a user goes through FS_NAME_DISPLAY, which shows the real name.
// - Finder information (type, creator, flags) lives in the extended attribute
//   "user.vexa.FinderInfo"; without it the type is guessed from the name's extension (see
//   FS_SET_TYPE_FROM_NAME_PROC). The resource fork lives in "user.vexa.ResourceFork" and is
//   empty when absent. Dates are UTC seconds since 1 January 1904; the creation date is the
//   file system's birth time where it keeps one (or a value set through FS_SET_CAT_INFO).
// - Locked: the immutable attribute, or no write permission bit at all. Both are seen by
//   root, and this stand-in refuses writes, deletes and renames of locked items itself.
// - Listings are sorted by name (case-insensitive in the counted-string fold, then by
//   bytes), so an index names the same item while the folder does not change.
//
// All calls are thread-safe and answer 0 (noErr) or a platform error code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "qx_types.h"

// Well-known directory ids.
enum : s32 {
  fsRtParID = 1,  // above all volume roots
  fsRtDirID = 2,  // a volume's root
};
// Ids at and above this come from the side table.
constexpr s32 kFS_SIDE_ID_BASE = 0x70000000;

// Fork access.
enum : s8 {
  fsCurPerm = 0,     // read and write when allowed, else read
  fsRdPerm = 1,
  fsWrPerm = 2,
  fsRdWrPerm = 3,    // exclusive write within this program
  fsRdWrShPerm = 4,  // shared write
  fsRdDenyPerm = 0x10,  // others may not read
  fsWrDenyPerm = 0x20,  // others may not write
};
enum : u8 { kFS_DATA_FORK = 0, kFS_RSRC_FORK = 1 };

// Position modes of the fork calls; noCacheMask may be or-ed in for reads.
enum : u16 {
  fsAtMark = 0,
  fsFromStart = 1,
  fsFromLEOF = 2,
  fsFromMark = 3,
  noCacheMask = 0x20,
};

// Node flags of FS_CAT_INFO.
enum : u16 {
  kFSNodeLockedMask = 0x0001,
  kFSNodeResOpenMask = 0x0004,
  kFSNodeDataOpenMask = 0x0008,
  kFSNodeIsDirectoryMask = 0x0010,
  kFSNodeForkOpenMask = 0x0080,
};

// Finder flags.
enum : u16 {
  kIsOnDesk = 0x0001,
  kHasBeenInited = 0x0100,
  kHasCustomIcon = 0x0400,
  kIsStationery = 0x0800,
  kNameLocked = 0x1000,
  kHasBundle = 0x2000,
  kIsInvisible = 0x4000,
  kIsAlias = 0x8000,
};

// Volume attributes (FS_VOL_INFO.attributes, .extAttributes).
enum : u16 {
  kFS_VOL_HW_LOCK = 0x0080,  // bit 7
  kFS_VOL_SW_LOCK = 0x8000,  // bit 15
};
enum : u32 { kFS_VOL_EXT_EJECTABLE = 0x1 };

// What FS_GET_CAT_INFO fills (the rest of the record is zero) and what FS_SET_CAT_INFO
// writes. Node flags, volume, parent and node id are always filled.
enum : u32 {
  kFS_CAT_DATES = 0x01,   // create, content modification, access, attribute modification
  kFS_CAT_FINDER = 0x02,  // finder information
  kFS_CAT_DATA_SIZES = 0x04,
  kFS_CAT_RSRC_SIZES = 0x08,
  kFS_CAT_VALENCE = 0x10,  // items in a folder
  kFS_CAT_PERMS = 0x20,    // mode, owner, group
  kFS_CAT_ALL = 0x3F,
  // FS_SET_CAT_INFO only:
  kFS_CAT_SET_CREATE_DATE = 0x100,
  kFS_CAT_SET_MOD_DATE = 0x200,
  kFS_CAT_SET_ACCESS_DATE = 0x400,
  kFS_CAT_SET_LOCK = 0x800,  // from kFSNodeLockedMask in nodeFlags
};

// The 16 bytes of finder information; stored big-endian in the attribute.
struct FS_FINDER_INFO {
  u32 type;
  u32 creator;
  u16 flags;
  Point location;
  u16 reserved;
};

// A resolved item: a file or folder found by name in its folder, or a folder by its id, or a
// volume's root. Kept by callers between calls; every use checks device and inode again.
struct FS_REF {
  s16 volume;    // 0: not a valid reference
  s32 parentID;  // the folder that holds the item; fsRtParID for a root
  s32 nodeID;    // a folder's directory id; a file's inode when it fits, else 0
  u64 device;
  u64 inode;
  u8 isFolder;
  Str255 name;  // name in the parent; the volume name for a root
};

struct FS_CAT_INFO {
  u16 nodeFlags;
  s16 volume;
  s32 parentDirID;
  s32 nodeID;
  s64 createDate;  // UTC seconds since 1904 (kCLK_1904_TO_1970 in clock.h converts)
  s64 contentModDate;
  s64 accessDate;
  s64 attributeModDate;
  FS_FINDER_INFO finderInfo;
  u64 dataLogicalSize;
  u64 dataPhysicalSize;
  u64 rsrcLogicalSize;
  u64 rsrcPhysicalSize;
  u32 valence;  // items directly in a folder
  u32 mode;
  u32 uid;
  u32 gid;
};

struct FS_VOL_INFO {
  s16 vRefNum;
  Str255 name;
  u16 attributes;     // kFS_VOL_HW_LOCK, kFS_VOL_SW_LOCK
  u32 extAttributes;  // kFS_VOL_EXT_EJECTABLE
  u8 remote;          // belongs to a file server (NFS, SMB, FUSE network mounts)
  u8 copyOnServer;
  u8 catalogSearch;
  u32 blockSize;
  u64 freeBytes;
  u64 totalBytes;
};

struct FS_ITERATOR;

// ---- configuration ------------------------------------------------------------------------

// Forget every volume reference, directory id, open iterator state and cached listing, and
// close every open fork; the persisted id table is written first and read again, so the
// next calls behave as the next run of the program would.
void FS_RESET();
// The folder whose mount points are the volumes besides the root file system.
void FS_SET_VOLUMES_ROOT(const char *path);
std::string FS_GET_VOLUMES_ROOT();
// Name of the volume that stands for "/" (default "Root").
void FS_SET_ROOT_VOLUME_NAME(ConstStringPtr name);
constexpr const char *kFS_ID_TABLE_NAME = "Directory IDs";
// Folder of the persisted id table "Directory IDs" (null or "": ids are kept in memory only).
// The table is loaded at once; answers the error of reading it (a missing file is fine).
OSErr FS_SET_ID_TABLE_FOLDER(const char *folder);
// Writes the id table when it has changed (also done at exit and by FS_RESET); sys_err, when
// given, receives the errno of a failed write (else 0).
OSErr FS_FLUSH_ID_TABLE(int *sys_err = nullptr);
// The type guess for items without stored finder information (the file-type registry
// installs its lookup here). Without one the type is 0.
using FS_TYPE_FROM_NAME_PROC = u32 (*)(ConstStringPtr name);
void FS_SET_TYPE_FROM_NAME_PROC(FS_TYPE_FROM_NAME_PROC proc);

// ---- names and errors ---------------------------------------------------------------------

// Counted cp1252 name to the on-disk UTF-8 component; bdNamErr for a refused name or one
// whose UTF-8 form passes 255 bytes.
OSErr FS_NAME_TO_UNIX(ConstStringPtr name, std::string &out);
// On-disk component to a counted name (out holds 256 bytes): its escaped form, or its
// stand-in when that passes 255 bytes; bdNamErr for a name no disk can hold.
OSErr FS_NAME_FROM_UNIX(std::string_view unix_name, StringPtr out);
// True when the on-disk component is usable: not empty, no '/' or NUL, not "." or "..".
bool FS_UNIX_NAME_IS_VALID(std::string_view unix_name);
// The counted form of an on-disk component, escapes and all, however long it comes out: a
// name longer than 255 bytes in that form has no counted name, and this is how it is shown.
std::string FS_NAME_FROM_UNIX_UNCUT(std::string_view unix_name);
// The length of the escape ("%u{HEX}", "%x{HH}", as FS_NAME_FROM_UNIX writes them) whose
// mark is name[at], 0 when none is there. The mark itself is not looked at, so that a form
// in which another character stands for '%' is read the same way.
std::size_t FS_NAME_ESCAPE_LENGTH(std::string_view name, std::size_t at);
// Counted text (cp1252) with names in it as a user reads it, in UTF-8: every escape and
// stand-in token becomes the characters it stands for (a byte that is not UTF-8 shows as
// U+FFFD). Text without escapes converts as cp1252.
std::string FS_NAME_DISPLAY(std::string_view text);
// The same text in the code page: stand-in tokens become the escaped form of their parts
// (which may pass 255 bytes); everything else stays as it is.
std::string FS_NAME_CODE_PAGE(std::string_view text);
// Whether counted text holds an escape or a stand-in token.
bool FS_NAME_HAS_ESCAPE(std::string_view text);
// Counted text that FS_NAME_DISPLAY shows as it stands, escapes as their text (for a line
// that says which code-page form of a name was sent).
std::string FS_NAME_LITERAL(std::string_view text);
// A counted name as a message's text holds it: the name itself when it is short, else its
// stand-in (which FS_NAME_DISPLAY shows whole), so that the line keeps room for the rest.
void FS_NAME_FOR_TEXT(ConstStringPtr name, StringPtr out);
// The parts a counted name's stand-in tokens stand for, and a part bound again for its
// token (false when the token stands for another part, or the part is empty, too long, or
// holds a '/' or a NUL).
struct FS_LONG_NAME_PART {
  u64 token;
  std::string part;  // bytes of the disk name
};
std::vector<FS_LONG_NAME_PART> FS_LONG_NAME_PARTS(ConstStringPtr name);
bool FS_LONG_NAME_BIND(const FS_LONG_NAME_PART &part);
// Whether any token is bound in this run: until one is, no name holds a part to keep.
bool FS_LONG_NAMES_BOUND();
OSErr FS_ERRNO_TO_OSERR(int err);

// ---- volumes ------------------------------------------------------------------------------

// index > 0: the index-th mounted volume (nsvErr past the last); index <= 0: the volume
// vRefNum. The root file system is always volume 1.
OSErr FS_GET_VOL_INFO(s16 index, s16 vRefNum, FS_VOL_INFO *out);
OSErr FS_FLUSH_VOL(s16 vRefNum);

// ---- items --------------------------------------------------------------------------------

// The item called name in folder dirID (name empty: the folder dirID itself; dirID fsRtParID
// with the volume's name: its root). fnfErr when the item is missing, dirNFErr when the
// folder is, nsvErr when the volume is.
OSErr FS_MAKE_REF(s16 vRefNum, s32 dirID, ConstStringPtr name, FS_REF *out);
OSErr FS_GET_CAT_INFO(const FS_REF *ref, u32 want, FS_CAT_INFO *info);
// The index-th item (from 1) of folder dirID in listing order; fnfErr past the last. ref and
// info may be null.
OSErr FS_GET_NTH(s16 vRefNum, s32 dirID, s32 index, u32 want, FS_CAT_INFO *info, FS_REF *ref);
// Writes dates, finder information and the lock (see kFS_CAT_SET_*). kFS_CAT_FINDER writes
// the finder information.
OSErr FS_SET_CAT_INFO(const FS_REF *ref, u32 which, const FS_CAT_INFO *info);
// Creates a file (dupFNErr when the name exists) with the given type and creator.
OSErr FS_CREATE_FILE(s16 vRefNum, s32 dirID, ConstStringPtr name, u32 creator, u32 type, FS_REF *out);
// The same, the new file `length` bytes long (zeros); out may be null.
OSErr FS_CREATE_FILE_SIZED(s16 vRefNum, s32 dirID, ConstStringPtr name, u32 creator, u32 type, u64 length,
                           FS_REF *out);
// Creates a folder (dupFNErr when the name exists); newDirID and out may be null.
OSErr FS_CREATE_DIR(s16 vRefNum, s32 dirID, ConstStringPtr name, s32 *newDirID, FS_REF *out);
// Deletes a file or an empty folder (fBsyErr when it holds items or is open, fLckdErr when
// locked).
OSErr FS_DELETE(const FS_REF *ref);
// Renames in place (dupFNErr when the new name exists). out may be null or ref itself. This and
// FS_MOVE check the name and take it in one step, never over an item that came meanwhile.
OSErr FS_RENAME(const FS_REF *ref, ConstStringPtr new_name, FS_REF *out);
// Moves into another folder of the same volume, optionally under a new name (null or empty
// keeps the name); diffVolErr across volumes or devices, dupFNErr when the name exists.
OSErr FS_MOVE(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, FS_REF *out);
// The same, over an item of that name in the destination (a file or an empty folder): the
// old item is gone only once the moved one is in its place, and stays where any check or the
// move fails (fBsyErr when it is open or holds items, fLckdErr when it is locked).
OSErr FS_MOVE_REPLACING(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, FS_REF *out);
// Swaps two files of one volume in one step (renameat2 with RENAME_EXCHANGE): each name then
// holds the other's contents and inode. Refs made before name the other file afterwards.
// unimpErr when the file system cannot exchange (the caller falls back to renames),
// diffVolErr across volumes or devices, notAFileErr for a folder.
OSErr FS_EXCHANGE(const FS_REF *a, const FS_REF *b);
// When ref is a symbolic link (shown as an alias file), replaces it by what the link chain
// points to; fnfErr when the target is missing or lies outside every volume.
OSErr FS_RESOLVE_ALIAS(FS_REF *ref, bool *is_folder, bool *was_alias);

// ---- iterators ----------------------------------------------------------------------------

// A flat iterator over a folder's items in listing order (a snapshot of the names).
OSErr FS_OPEN_ITERATOR(const FS_REF *folder, FS_ITERATOR **out);
// Up to max items; errFSNoMoreItems when none is left (actual 0). changed tells that the
// folder changed since the iterator was opened. infos and refs may be null.
OSErr FS_GET_CATALOG_INFO_BULK(FS_ITERATOR *it, u32 max, u32 *actual, bool *changed, u32 want,
                               FS_CAT_INFO *infos, FS_REF *refs);
OSErr FS_CLOSE_ITERATOR(FS_ITERATOR **it);

// ---- forks --------------------------------------------------------------------------------

OSErr FS_OPEN_FORK(const FS_REF *ref, u8 fork, s8 permission, s16 *fork_ref);
// FS_MAKE_REF and FS_OPEN_FORK in one: the item is looked up once, under one hold of the table.
OSErr FS_OPEN_FORK_AT(s16 vRefNum, s32 dirID, ConstStringPtr name, u8 fork, s8 permission, s16 *fork_ref);
// Reads count bytes; eofErr (with *actual the bytes read) when the fork ends first.
OSErr FS_READ_FORK(s16 fork_ref, u16 pos_mode, s64 offset, u64 count, void *buffer, u64 *actual);
OSErr FS_WRITE_FORK(s16 fork_ref, u16 pos_mode, s64 offset, u64 count, const void *buffer, u64 *actual);
// Copies count bytes of one open data fork into another (two different forks), inside the
// kernel where it can (copy_file_range), else through a buffer. *actual is what moved; eofErr
// when the source ends first. Both marks end after the bytes moved.
OSErr FS_COPY_FORK_RANGE(s16 from_ref, s64 from_offset, s16 to_ref, s64 to_offset, u64 count, u64 *actual);
// Hints to the system's cache about a range of a data fork: read it ahead now, or drop its
// pages that are not waiting to be written (what reads with noCacheMask do after reading).
// NO_READ_AHEAD and READ_AHEAD are about the whole fork as this reference reads it (offset
// and count are not looked at): read only what is read or hinted, no read-ahead of the
// system's own; or back to the system's read-ahead.
// WILL_NEED_LATER reads it ahead from a thread of its own and returns at once: the kernel
// sets up the pages of the whole range before the advice returns (about 0.4 ms a MiB), which
// a caller that needs none of them yet should not wait for.
// Only a hint: noErr on any open fork.
enum : u8 {
  kFS_CACHE_WILL_NEED = 1,
  kFS_CACHE_DONT_NEED = 2,
  kFS_CACHE_NO_READ_AHEAD = 3,
  kFS_CACHE_READ_AHEAD = 4,
  kFS_CACHE_WILL_NEED_LATER = 5,
};
OSErr FS_ADVISE_FORK_CACHE(s16 fork_ref, s64 offset, u64 count, u8 advice);
// Waits until every WILL_NEED_LATER advice asked so far has been given (its descriptor closed);
// false when the time ran out first.
bool FS_ADVICE_WAIT_GIVEN(u32 timeout_ms);
// Makes the thread that gives WILL_NEED_LATER advice now, if it is not made yet: a caller that
// will soon give such advice in a hurry (the end of a base's first query) spares itself that.
void FS_ADVICE_START();
OSErr FS_GET_FORK_POSITION(s16 fork_ref, u64 *position);
// posErr for a position before the start or beyond the end of the fork.
OSErr FS_SET_FORK_POSITION(s16 fork_ref, u16 pos_mode, s64 offset);
OSErr FS_GET_FORK_SIZE(s16 fork_ref, u64 *size);
OSErr FS_SET_FORK_SIZE(s16 fork_ref, u16 pos_mode, s64 offset);
OSErr FS_FLUSH_FORK(s16 fork_ref);
OSErr FS_CLOSE_FORK(s16 fork_ref);
// The item a fork belongs to.
OSErr FS_GET_FORK_REF(s16 fork_ref, FS_REF *out);

// Reads or writes count bytes of an open descriptor at pos, in pieces the kernel takes (and
// again after EINTR); done (which the caller sets, usually to 0) grows by what moved. A read
// stops short at the end of the file, and so does a write the device takes nothing of: the
// caller tells those apart by done < count.
OSErr FS_IO_AT(int fd, bool write, void *buffer, u64 count, u64 pos, u64 &done);

// ---- POSIX paths --------------------------------------------------------------------------

// A path on disk (absolute, or relative to the working folder) to a reference. The item
// itself need not exist: then out names it in its folder with device and inode 0 (and
// FS_MAKE_REF would answer fnfErr); its folder must exist.
OSErr FS_REF_FROM_UNIX_PATH(const char *path, FS_REF *out);
OSErr FS_REF_TO_UNIX_PATH(const FS_REF *ref, std::string &out);
// The path of folder dirID; of the item name in it when name is not empty (which need not
// exist).
OSErr FS_ITEM_TO_UNIX_PATH(s16 vRefNum, s32 dirID, ConstStringPtr name, std::string &out);

// ---- plain paths and folders -------------------------------------------------------------

// What the layers above reach by a path on disk where no reference fits (the settings
// folder, the log folder, the program's own files). Each call answers 0 or the errno of the
// step that failed.
enum : u8 {
  kFS_PATH_OTHER = 0,  // a device, socket, pipe...
  kFS_PATH_FILE = 1,   // a regular file
  kFS_PATH_FOLDER = 2,
  kFS_PATH_LINK = 3,   // a symbolic link (only when links are not followed)
};
struct FS_PATH_INFO {
  u8 kind;
  u64 device;
  u64 inode;
  u64 size;
  s64 modified;  // content modification, seconds since 1970 UTC
};
// What is at path; follow: a symbolic link answers for what it points to.
int FS_PATH_STAT(const char *path, bool follow, FS_PATH_INFO *out);
// When the file at path was made (its birth time, links followed), seconds since 1970 UTC; its
// content modification where the file system keeps no birth time (ext4, btrfs and XFS keep
// one; older tmpfs and NFS do not); -1 when it cannot be read.
s64 FS_PATH_CREATED(const char *path);
// Whether a and b (links followed) are one item; false when either is missing.
bool FS_SAME_ITEM(const char *a, const char *b);
// The absolute path of an existing item, links and "." and ".." resolved.
int FS_REAL_PATH(const char *path, std::string *out);
// The working folder.
int FS_WORKING_FOLDER(std::string *out);
// The folder part of a path ("." for a bare name, "/" for an item of the root) and its last name.
std::string FS_PATH_FOLDER(const std::string &path);
std::string FS_PATH_NAME(const std::string &path);
// Makes one folder; EEXIST when the name is taken (by anything).
int FS_MAKE_FOLDER(const char *path, u32 mode);
// Makes a new folder "<parent>/<prefix>XXXXXX" (a unique name) that only this user may
// enter (mode 0700); out gets its path.
int FS_MAKE_PRIVATE_FOLDER(const char *parent, const char *prefix, std::string *out);
// Removes a file or link (not a folder).
int FS_REMOVE_FILE(const char *path);
// Up to max bytes from the start of the file at path into out; out keeps what was read when
// a read fails.
int FS_READ_FILE_HEAD(const char *path, u64 max, std::string *out);
// Makes a file in folder and removes it again: only that proves the folder writable (access()
// cannot tell an NFS server's refusal or an immutable folder).
int FS_PROBE_WRITABLE(const char *folder);
// The bytes an unprivileged writer may still put on the file system that holds path (statvfs,
// so a volume mounted on a folder inside another one answers for itself).
int FS_PATH_FREE_BYTES(const char *path, u64 *free_bytes);
// Renames path to "<path><suffix>N", N the first of 1..999 whose name is free (past that,
// 999 is taken over); aside receives that name whether or not the rename worked. Asks the
// fault seam as a rename of path.
int FS_SET_ASIDE(const char *path, const char *suffix, std::string *aside);
// Holds the advisory lock (flock, exclusive) of the file at path, made with mode 0600 when
// missing, for as long as the process lives: the kernel drops it when the process ends, so
// a kill -9 never leaves it held. When taken, the file holds the holder's process id in
// decimal and *held the descriptor (FS_RELEASE_LOCK_FILE gives it up). EWOULDBLOCK when
// another process holds it (*holder then gets the id of the process that holds it now, as the
// kernel tells it, else the id written there while that process runs, else 0), else the errno
// of the open; the file is then left as it was.
int FS_HOLD_LOCK_FILE(const char *path, int *held, long *holder);
void FS_RELEASE_LOCK_FILE(int *held);
// Waits for the advisory lock (flock, exclusive) of the file at path, made with mode 0644 when
// missing, and holds it in *held until FS_RELEASE_LOCK_FILE: for short updates that several
// processes make to one file (a destination's ASC MHL chain). 0 or the errno.
int FS_WAIT_LOCK_FILE(const char *path, int *held);

// A folder opened as a directory: its files are reached by a single name component relative
// to it, so nothing outside the folder is ever touched. The descriptor is the caller's to
// close with FS_FOLDER_CLOSE.
int FS_FOLDER_OPEN(const char *path, int *folder);
void FS_FOLDER_CLOSE(int folder);
// Whether name in the folder is a regular file, a link not followed.
bool FS_FOLDER_HAS_FILE(int folder, const char *name);
// The length of the regular file name in the folder, a link not followed; errno when it cannot
// be looked up, EINVAL for anything but a regular file.
int FS_FOLDER_FILE_SIZE(int folder, const char *name, u64 *size);
// Opens name in the folder for appending, made with mode when missing, and closes it again.
int FS_FOLDER_TOUCH_FILE(int folder, const char *name, u32 mode);
// The whole of the regular file name in the folder (a link is not followed). opened tells
// whether it could be opened at all; EINVAL for anything but a regular file, EFBIG when it
// holds more than max bytes, EIO when it ends before its size.
int FS_FOLDER_READ_FILE(int folder, const char *name, u64 max, std::vector<u8> *out, bool *opened);
// The regular file at path (a link is not followed, a pipe not waited on): its length, and its
// first bytes, up to capacity, into buffer (got of them; fewer than asked when it shrank).
// EINVAL for anything but a regular file.
int FS_READ_FILE_START(const char *path, void *buffer, u64 capacity, u64 *length, u64 *got);
// count bytes of the regular file at path (a link is not followed) from offset into buffer;
// EIO when the file ends before them.
int FS_READ_FILE_AT(const char *path, u64 offset, void *buffer, size_t count);
// The regular file at path (a link is not followed) in pieces of at most piece bytes, in turn,
// without holding it whole: length gets its size first (false stops the read: ECANCELED), then
// each its pieces. EFBIG above max, EIO when it ends before its size; pieces already given
// stand.
int FS_READ_FILE_PIECES(const char *path, u64 max, size_t piece, const std::function<bool(u64)> &length,
                        const std::function<void(const u8 *, size_t)> &each);
// The whole of the regular file at path, as FS_FOLDER_READ_FILE reads one.
int FS_READ_WHOLE_FILE(const char *path, u64 max, std::vector<u8> *out);
// Waits for a writer of the named pipe at path and reads what it sends until it closes
// (blocking the caller throughout); errno when path cannot be opened.
int FS_READ_PIPE(const char *path, std::string *out);
// Asks the system to read the first count bytes of the file name in the folder ahead (a link is
// not followed), so that the reads of several files overlap. Only a hint; errno when the file
// cannot be opened or refuses the advice (a pipe). A file longer than count bytes is asked for
// its first headOfLarger bytes only (a caller that reads such a file a piece at a time).
int FS_FOLDER_WILL_NEED_FILE(int folder, const char *name, u64 count, u64 headOfLarger = UINT64_MAX);
// The same for every regular file of the folder whose name ends in ending, for a caller that
// knows the files by their kind only (a link is not followed). Answers how many were asked for.
u32 FS_FOLDER_WILL_NEED_ENDING(int folder, const char *ending, u64 count, u64 headOfLarger = UINT64_MAX);

// ---- local writers ------------------------------------------------------------------------

// How FS_LOCAL_WRITER looks for a program that holds a file open for writing: a read lease
// (which the system refuses while a writer exists) where one may be taken, else the open
// descriptors of the processes in /proc.
enum : u32 {
  kFS_WRITER_PROBE_AUTO = 0,
  kFS_WRITER_PROBE_LEASE = 1,  // lease only (no answer counts as "no writer seen")
  kFS_WRITER_PROBE_PROC = 2,   // descriptor scan only
};
// Whether a process of this machine holds the regular file at path open for writing: noErr
// when no writer was seen, opWrErr when one holds it, notAFileErr for anything but a regular
// file, else the error of opening it. *looked tells whether a method could look at all.
OSErr FS_LOCAL_WRITER(const char *path, u32 method, bool *looked);

// ---- fault seam (tests) -------------------------------------------------------------------

// Faults a test injects without root or a second file system: the proc is asked before the
// call and answers an errno to fail it with, or 0 to let it run. Null (the default) removes it.
enum : u32 {
  kFS_FAULT_RENAME = 1,  // a move or rename of path (EXDEV: another device below the volume)
  kFS_FAULT_WRITE = 2,   // a write to a fork (ENOSPC: the disk is full); path names the descriptor
  kFS_FAULT_VOLUME = 3,  // the check that the volume at path is still mounted (any errno: gone)
  kFS_FAULT_FLUSH = 4,   // a flush of a fork to the disk (EIO: the device lost it); path names the descriptor
  kFS_FAULT_EXCHANGE = 5,  // an exchange of the file at path (EINVAL: the file system cannot)
  kFS_FAULT_CLOSE = 6,     // the close of a fork open for writing (EIO: a network share lost the write-back);
                           // path names the descriptor
  kFS_FAULT_NOREPLACE = 7,  // a rename that must not replace, of path (EINVAL: the file system cannot refuse
                            // a taken name itself)
};
typedef int (*FS_FAULT_PROC)(u32 op, const char *path);
void FS_SET_FAULT_PROC(FS_FAULT_PROC proc);
