// File-system objects: an FT_SPEC seen as a file, a folder or a volume. Kind and equality
// tests, children and parents, colon paths, folder iterators with filters, object URLs (the
// stored form of drop, destination and log folders), delete / rename / move with 30-second
// retries, the streamed copy through two threaded file objects, network mounts, object
// properties and the in-use test that tells whether a file is still being written.
//
// Threads: everything here is a main-thread call (the copy's hooks, the retries and the
// mounts included), except the pure URL text functions, which are reentrant.
//
// Object URLs: a NUL-terminated text of parts "[k=value]" (k one key letter, value at most
// 255 characters). They are stored in fields of kQX_OBJURL_CAPACITY bytes: every writer
// here is bounded by a capacity (that size unless told otherwise) and answers false,
// leaving the text as it was, when the result would not fit. A value that could not be read
// back as written (one holding '=', NUL or unbalanced brackets) is refused. Stored URLs never
// carry a share password: it lives in the share credentials file (credentials.h), keyed by
// host, share and user, and reaches the mount tool through a private 0600 file.
#pragma once

#include <string>

#include "fs.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_fs_file.h"
#include "qx_fs_package.h"
#include "qx_types.h"

struct FS_REF;
struct FS_ITERATOR;

// ---- specs and kinds ------------------------------------------------------------------------

// Validation bits of _QX_FS_OBJ_SPEC_VALIDATE (from the fields alone, no disk access).
enum : u32 {
  kQX_FS_SPEC_NAME = 0x1,         // the name is not empty
  kQX_FS_SPEC_VOL_DIR = 0x2,      // volume and directory id are set
  kQX_FS_SPEC_VOL = 0x4,          // the volume is set
  kQX_FS_SPEC_PATH = 0x8,         // the path text is not empty
  kQX_FS_SPEC_IS_ITEM = 0x20,     // volume, directory id and name
  kQX_FS_SPEC_IS_FOLDER = 0x40,   // volume and directory id
  kQX_FS_SPEC_IS_VOLUME = 0x80,   // volume
};

// Object kinds.
enum : u32 {
  kQX_FS_OBJ_KIND_NONE = 0,
  kQX_FS_OBJ_KIND_ITEM = 1,    // (volume, parent id, name): a file or folder named in its folder
  kQX_FS_OBJ_KIND_FOLDER = 2,  // (volume, own id, empty name)
  kQX_FS_OBJ_KIND_VOLUME = 3,  // (volume, 0, empty name)
};

// Tests of QX_FS_OBJ_EQUAL.
enum : u32 {
  kQX_FS_EQUAL_NAME = 0x10,
  kQX_FS_EQUAL_FOLDER = 0x20,
  kQX_FS_EQUAL_VOLUME = 0x40,
};

// Flags of QX_FS_OBJ_GET_CHILD and of delete, rename and move.
enum : u32 {
  kQX_FS_OBJ_CREATE = 4,      // get child: create the folder when missing
  kQX_FS_OBJ_RETRY = 8,       // delete, rename, move: retry every 30 seconds until done
  kQX_FS_OBJ_REPLACE = 0x80,  // move, copy: a file of the new name in the destination is replaced
                              // (without it, a taken name fails the operation with dupFNErr)
  kQX_FS_OBJ_OR_COPY = 0x100, // move: the caller copies when the item cannot move across volumes,
                              // so that failure is no error to log
};

constexpr u32 kQX_FS_OBJ_RETRY_SECONDS = 30;

u32 _QX_FS_OBJ_SPEC_VALIDATE(const FT_SPEC *spec);
void QX_FS_OBJ_FSPEC_INIT(FT_SPEC *spec);
// kind 1: out = folder with the given name; kind 2: out = folder with an empty name.
void QX_FS_OBJ_FSPEC_MAKE(u32 kind, const FT_SPEC *folder, ConstStringPtr name, FT_SPEC *out);
Boolean QX_FS_OBJ_FSPEC_EQUAL(const FT_SPEC *a, const FT_SPEC *b);
Boolean QX_FS_OBJ_EQUAL(const FT_SPEC *a, const FT_SPEC *b, u32 flags);
u32 QX_FS_OBJ_KIND(const FT_SPEC *spec);
// The folder called name inside folder (its directory id); created with kQX_FS_OBJ_CREATE.
Boolean QX_FS_OBJ_GET_CHILD(const FT_SPEC *folder, FT_SPEC *out, ConstStringPtr name, u32 flags);
Boolean QX_FS_OBJ_GET_PARENT(const FT_SPEC *spec, FT_SPEC *out);
// Kind 1: a file of that name exists (a folder gives false); kind 2: the folder exists.
Boolean QX_FS_OBJ_EXISTS(const FT_SPEC *spec);

// The platform reference of an object; false quietly when it is missing.
Boolean _QX_FS_OBJ_MAC_FSPEC2FSREF(const FT_SPEC *spec, FS_REF *ref);
// The mounted volume of that name (case-insensitive): out's volume reference is set. A share
// this program mounted (gQXFSTEMPVOLS) counts only while it is really mounted.
Boolean _QX_FS_OBJ_MAC_FINDVOLUME(ConstStringPtr name, FT_SPEC *out);
Boolean _QX_FS_OBJ_IS_LOCAL_HOST(ConstStringPtr host);

// Names of shares this program mounted (64-byte counted strings, a MEM_DB array).
extern Str63 *gQXFSTEMPVOLS;
extern s16 gQXFSTEMPVOLS_COUNT;

// ---- paths ----------------------------------------------------------------------------------

// A colon path that begins with a volume name. The last component need not exist.
Boolean QX_FS_OBJ_FSPEC_FROM_PATHNAME(FT_SPEC *out, ConstStringPtr path);
// The full colon path, also NUL-terminated after its last character (path holds 256
// bytes). False when the folder cannot be reached or the path would pass 254 characters.
Boolean QX_FS_OBJ_FSPEC_TO_PATHNAME(const FT_SPEC *spec, StringPtr path);

// ---- object URLs ----------------------------------------------------------------------------

constexpr u32 kQX_OBJURL_CAPACITY = 500;  // bytes of a stored URL field, NUL included

enum : u32 {
  kQX_OBJURL_FILE = 1,          // f
  kQX_OBJURL_PATH = 2,          // p
  kQX_OBJURL_SMB_SHARE = 3,     // s
  kQX_OBJURL_AFP_VOLUME = 4,    // a
  kQX_OBJURL_DRIVE = 5,         // d
  kQX_OBJURL_VOLUME = 6,        // v
  kQX_OBJURL_HOST = 7,          // h
  kQX_OBJURL_LOCAL_PATH = 8,    // l
  kQX_OBJURL_ORIGIN = 9,        // o
  kQX_OBJURL_KEY_Y = 10,        // y
  kQX_OBJURL_USER = 11,         // u
  kQX_OBJURL_PASSWORD = 12,     // w (read from old texts only; never written)
  kQX_OBJURL_WORKGROUP = 13,    // g
  kQX_OBJURL_KEY_M = 14,        // m
  kQX_OBJURL_EXTENSION = 15,    // e
  kQX_OBJURL_NFS_EXPORT = 16,   // n
  kQX_OBJURL_KEY_T = 17,        // t
  kQX_OBJURL_KEY_B = 18,        // b
};

// Path forms.
enum : u32 {
  kQX_OBJURL_FORM_COLON = 1,  // 0 counts as 1
  kQX_OBJURL_FORM_WINDOWS = 2,
  kQX_OBJURL_FORM_POSIX = 3,
};

// Flags of QX_FS_OBJ_OBJURL_TO_FSPEC.
enum : u32 {
  kQX_OBJURL_MOUNT = 1,
  kQX_OBJURL_MUST_EXIST = 2,
  kQX_OBJURL_USE_B = 0x200,
};

// Results of QX_FS_OBJ_OBJURL_GET_PATHNAME2.
enum : u32 {
  kQX_OBJURL_LOC_NONE = 0,
  kQX_OBJURL_LOC_LOCAL = 1,   // local volume, drive or the application's folder
  kQX_OBJURL_LOC_SHARE = 2,   // on a mounted share
  kQX_OBJURL_LOC_SERVER = 3,  // on a server (Windows form) without a local drive
};

// The letter of a key ('f' for 1 ...), 0 for an unknown key.
u8 _QX_FS_OBJ_OBJURL_KEY_LETTER(u32 key);

// The value of the first part with that key (for f, p and l with the form's separator).
// True when the value is not empty. A value longer than 255 characters is refused: false,
// value empty. Reads at most kQX_OBJURL_CAPACITY bytes of url.
Boolean QX_FS_OBJ_OBJURL_GET_VAL(const char *url, u32 key, u32 form, StringPtr value);
// Sets, replaces or (empty value) removes one key. False for null arguments, for the keys o,
// y and e, for a non-empty password (see QX_FS_OBJ_OBJURL_SET_PASSWORD), for a value that
// cannot be read back, and when the text would not fit in capacity bytes.
Boolean QX_FS_OBJ_OBJURL_SET_VAL(char *url, u32 key, ConstStringPtr value, u32 capacity = kQX_OBJURL_CAPACITY);
// Describes a spec: [f=name] (mode 0 or 1), [v=volume], [l=folders]. False (url empty) for a
// null url, an invalid spec or when it does not fit.
Boolean QX_FS_OBJ_OBJURL_FROM_FSPEC(const FT_SPEC *spec, char *url, u32 mode, u32 capacity = kQX_OBJURL_CAPACITY);
// The location as a path text (kQX_OBJURL_LOC_*). A path that would pass 255 characters
// gives kQX_OBJURL_LOC_NONE.
u32 QX_FS_OBJ_OBJURL_GET_PATHNAME2(const char *url, u32 form, StringPtr path, Boolean with_name, Boolean use_b);
// Resolves a URL (kQX_OBJURL_MOUNT mounts its share first). name_mode 1 takes the name from f.
Boolean QX_FS_OBJ_OBJURL_TO_FSPEC(const char *url, FT_SPEC *spec, u32 flags, u32 name_mode);

// The password of the URL's share, kept in the credentials store under (h, share, u); an
// empty password removes it. False when the URL names no host or share, or the store fails.
Boolean QX_FS_OBJ_OBJURL_SET_PASSWORD(const char *url, ConstStringPtr password);
// Moves a password part found in url (older stored texts) into the credentials store and
// removes it from the text. True when the text carries no password afterwards.
Boolean QX_FS_OBJ_OBJURL_STORE_PASSWORD(char *url);

// ---- iterators ------------------------------------------------------------------------------

enum : u32 {
  kQX_FS_ITER_SHOW_HIDDEN = 1,   // include invisible items and names beginning with '.'
  kQX_FS_ITER_FOLDERS_ONLY = 2,
  kQX_FS_ITER_FILES_ONLY = 4,
};

// Flags word of the item information the iterators give.
enum : u16 {
  kQX_FS_INFO_FOLDER = 2,  // the type is then 0xFFFFFFFF
  kQX_FS_INFO_LOCKED = 8,
  kQX_FS_INFO_OPEN = 0x10,
  kQX_FS_INFO_INVISIBLE = 0x20,
  kQX_FS_INFO_ALIAS = 0x40,
};

struct QX_FS_ITERATOR {
  FS_ITERATOR *iterator;  // the platform iterator
  FS_REF *folderRef;      // the platform reference of the folder
  FT_SPEC *specs;         // arrays being collected by QX_FS_OBJ_ITERATOR_GET_ALL
  FT_FINFO *infos;
  u32 capacity;
  u32 count;
  FT_SPEC folder;
  u32 filter;
  u32 reserved1;
  u32 reserved2;
};

QX_FS_ITERATOR *QX_FS_OBJ_ITERATOR_BEGIN(const FT_SPEC *folder, u32 filter, u32 *count, u32 reserved1, u32 reserved2);
// The next item that passes the filter; info, changed and kind (1 file, 2 folder) optional.
Boolean QX_FS_OBJ_ITERATOR_NEXT(QX_FS_ITERATOR *it, FT_SPEC *spec, FT_FINFO *info, Boolean *changed, u32 *kind);
Boolean QX_FS_OBJ_ITERATOR_END(QX_FS_ITERATOR **it);
// Every item that passes the filter; the arrays are new blocks owned by the caller
// (MEM_DISPOSE_PTR). A null folder gives the root list of FT_GET_FILES.
u32 QX_FS_OBJ_ITERATOR_GET_ALL(QX_FS_ITERATOR *it, const FT_SPEC *folder, FT_SPEC **specs, FT_FINFO **infos,
                               u32 filter, Boolean *changed);

// ---- properties -----------------------------------------------------------------------------
// kQX_FS_PROP_SIZE (1), kQX_FS_PROP_POSITION (4) and kQX_FS_PROP_FSPEC (21) come with the
// threaded file objects.
enum : u32 {
  kQX_FS_PROP_RSRC_SIZE = 2,    // u64
  kQX_FS_PROP_TOTAL_SIZE = 3,   // u64
  kQX_FS_PROP_ITEM_COUNT = 6,   // u32
  kQX_FS_PROP_BUSY = 7,         // u8
  kQX_FS_PROP_CREATOR = 8,      // u32
  kQX_FS_PROP_TYPE = 9,         // u32
  kQX_FS_PROP_LOCKED = 10,      // u8 (set only)
  kQX_FS_PROP_CREATED = 11,     // QXT_TIME, local
  kQX_FS_PROP_MODIFIED = 12,    // QXT_TIME, local
  kQX_FS_PROP_ACCESSED = 13,    // QXT_TIME, local
  kQX_FS_PROP_NAME = 15,        // Str255
  kQX_FS_PROP_EXTENSION = 20,   // counted string of at least 6 bytes
};

// Creation date the system's file copier gives a file while it copies it (local seconds
// since 1904).
constexpr u32 kMagicBusyCreationDate = 0x4F3AFDB0u;
constexpr u32 kQX_FS_BUSY_ACCESS_SECONDS = 15;
constexpr u32 kQX_FS_BUSY_DEFAULT_SECONDS = 120;

Boolean QX_FS_OBJ_GET_PROPERTY(const FT_SPEC *spec, u32 id, void *value);
Boolean QX_FS_OBJ_SET_PROPERTY(const FT_SPEC *spec, u32 id, const void *value_ptr, u32 value, u32 reserved);
Boolean _QX_FS_OBJ_INFO(const FT_SPEC *spec, QXT_TIME *modified, QXT_TIME *created, QXT_TIME *accessed,
                        u64 *data_size, u64 *rsrc_size, u32 *kind, u8 *busy, u32 *item_count);

// How the in-use test looks for a program that holds the file open for writing: a read
// lease (which the system refuses while a writer exists) where one may be taken, else the
// open descriptors of the processes in /proc. Tests pin one method.
enum : u32 {
  kQX_FS_WRITER_PROBE_AUTO = kFS_WRITER_PROBE_AUTO,
  kQX_FS_WRITER_PROBE_LEASE = kFS_WRITER_PROBE_LEASE,  // lease only (no answer counts as "no writer seen")
  kQX_FS_WRITER_PROBE_PROC = kFS_WRITER_PROBE_PROC,    // descriptor scan only
};
void _QX_FS_OBJ_SET_WRITER_PROBE(u32 method);
// True when a process of this machine holds the file at path open for writing; *known is
// false when neither method could look.
bool _QX_FS_OBJ_LOCAL_WRITER(const char *path, bool *known);
// Replaces the last step of the in-use test (the writer probe of the file at path) for tests:
// it answers 0 (no writer), opWrErr, or the error of looking. Null restores the probe.
using QX_FS_OBJ_OPEN_STEP_PROC = OSErr (*)(const char *path);
void _QX_FS_OBJ_SET_OPEN_STEP_PROC(QX_FS_OBJ_OPEN_STEP_PROC proc);
// Forgets the first-seen moments of files dated in the future.
void _QX_FS_OBJ_FIRST_SEEN_RESET();
