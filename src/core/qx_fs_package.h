// Object operations: delete, rename and move with 30-second retries, the streamed copy
// through two threaded file objects, network mounts of the shares object URLs name, and the
// texts for the exit codes of the zip tool. Main-thread calls. qx_fs_object.h includes this
// header; the objects, URLs and properties are declared there.
#pragma once

#include <sys/types.h>

#include "qx_files.h"
#include "qx_fs_file.h"
#include "fs_hash.h"
#include "qx_types.h"

// ---- delete, rename, move -------------------------------------------------------------------

// True: done, nothing to do, or (kQX_FS_OBJ_RETRY) a retry is scheduled after a failed first
// attempt. Rename and move of a missing object, and a move to another volume, give false and
// are not retried.
Boolean QX_FS_OBJ_DELETE(const FT_SPEC *spec, u32 flags);
Boolean QX_FS_OBJ_RENAME(const FT_SPEC *spec, ConstStringPtr new_name, u32 flags);
// folder is the destination in kind 2 form (its name is ignored); new_name may be null or
// empty (keep the name).
Boolean QX_FS_OBJ_MOVE(const FT_SPEC *spec, const FT_SPEC *folder, ConstStringPtr new_name, u32 flags);
void _QX_FS_OBJ_LOG_ERROR(ConstStringPtr text, u32 operation, const FT_SPEC *spec, s32 code);
// Retries waiting for their delay (main thread).
u32 _QX_FS_OBJ_RETRY_COUNT();

// ---- copy -----------------------------------------------------------------------------------

enum : u32 {
  kQX_FS_COPY_MSG_PROGRESS = 7,  // a = total size, b = bytes written
  kQX_FS_COPY_MSG_DONE = 8,      // a = b = total size
  kQX_FS_COPY_MSG_FAILED = 9,    // a = bytes written, b = total size, error
  // The finished copy is about to take its final name: a = device, b = inode of the file, so
  // that the caller can note it as its own before it stands under that name.
  kQX_FS_COPY_MSG_PLACING = 10,
  // The written copy was read back from its device: a = the source's checksum (its bytes as
  // read), b = the read-back's, error 0 when they are equal, else kQX_FS_COPY_DIFFERS.
  kQX_FS_COPY_MSG_VERIFIED = 11,
};

// Flags of the copy beside kQX_FS_OBJ_REPLACE.
enum : u32 {
  kQX_FS_COPY_HASH = 0x200,    // hash the source's bytes as they are copied (through a buffer)
  kQX_FS_COPY_VERIFY = 0x400,  // and read the copy back past the cache before it takes its name
};
// The read-back differed from the source: after kQX_FS_COPY_TRIES copies the copy fails with it.
constexpr s16 kQX_FS_COPY_DIFFERS = kFS_DIFFERS;
constexpr u32 kQX_FS_COPY_TRIES = 2;

// The process of this machine whose copy writes under this hidden name
// (".copy-<machine tag>-<pid>-<n>-<name>"); 0 for a name of another form or another machine's.
pid_t QX_FS_OBJ_COPY_TEMP_OWNER(ConstStringPtr name);

using QX_FS_COPY_HOOK = s32 (*)(u32 msg, u64 a, u64 b, s32 error, void *user);

constexpr u32 kQX_FS_COPY_RING = 16;        // slots of the record's ring (kernel copies keep no block in memory)
// Bytes moved by one kernel copy job, a run of whole blocks (at least one), and the jobs kept
// in flight so that the worker always finds its next one queued. Measured on ext4 against cp
// (2 GiB from the page cache): 64 KB per call 0.8x cp, 1 MB 0.85x, 4 MB 0.95x, 16 MB 1.0x;
// each hand-over between the threads costs tens of microseconds on a loaded machine.
constexpr u32 kQX_FS_COPY_JOB_BYTES = 16u << 20;
constexpr u32 kQX_FS_COPY_JOBS_AHEAD = 2;
constexpr u32 kQX_FS_COPY_DEFAULT_BLOCK = 65536;

struct QX_FS_COPY_BLOCK {
  void *buffer;
  u64 length;
};

// One copy in flight (heap, zero-filled). The data goes into a temporary file in the
// destination folder, which takes the destination's name only once the copy is complete.
struct QX_FS_COPY {
  FT_SPEC from;
  FT_SPEC to;
  void *user;
  QX_FS_COPY_HOOK hook;
  u32 blockSize;
  u32 blocksRead;
  u32 blocksWritten;  // handed to the writer
  QX_FS_COPY_BLOCK ring[kQX_FS_COPY_RING];
  u64 total;
  u64 readPos;
  u64 writePos;
  u32 state;  // 1 a read is outstanding, 2 a write is outstanding
  QX_FS_FILE *src;
  QX_FS_FILE *dst;
  s16 error;
  // housekeeping of this implementation
  FT_SPEC temp;     // the file being written
  u32 blocksDone;   // written and reported
  u8 dstClosing;
  u8 srcClosing;
  u8 replace;       // kQX_FS_OBJ_REPLACE was given
  u32 flags;        // kQX_FS_COPY_HASH, kQX_FS_COPY_VERIFY
  FS_HASH *hash;    // of the source's bytes as read, with kQX_FS_COPY_HASH
  u32 tries;        // copies made, with kQX_FS_COPY_VERIFY
  u64 sourceHash;   // of the last finished pass
  u64 backHash;     // read back on the destination's worker
  u64 backSize;
  s16 backError;
};

// Copies the data fork of from into to, then creator and type. The finished copy takes its
// name only while the name is free, in one step: a file that came under it meanwhile stays,
// and the copy fails with dupFNErr (its temporary file removed). With kQX_FS_OBJ_REPLACE in
// flags a file of that name is replaced instead (a folder or a locked file never is).
// The bytes move inside the kernel where it can (a copy job covers a run of blocks), else
// through a buffer on the destination's worker.
// With kQX_FS_COPY_HASH the source's bytes are hashed as they are read and the very bytes
// hashed are written from the buffer, their writeback started as they go; with
// kQX_FS_COPY_VERIFY the copy is flushed and read back past the cache before it takes its
// name (message 11): a copy that differs is made once more from the start, logged "Copy Differs
// From Source, Copied Again" with both checksums, and a second that differs fails with
// kQX_FS_COPY_DIFFERS, nothing left under the name.
// With a hook: true once started, the hook hears 7 per block written, then 8 or 9. Without:
// waits (keeping the idle hooks running) and answers whether the copy finished. block_size 0
// takes the behaviour setting for file blocks, else 64 KB.
Boolean QX_FS_OBJ_COPY(const FT_SPEC *from, const FT_SPEC *to, u32 flags, u32 block_size, QX_FS_COPY_HOOK hook,
                       void *user);
// Copies in flight (main thread).
u32 _QX_FS_OBJ_COPY_COUNT();

// ---- network mounts -------------------------------------------------------------------------

enum : u32 {
  kQX_FS_MOUNT_NFS = 1,
  kQX_FS_MOUNT_SMB = 2,
  kQX_FS_MOUNT_AFP = 3,
};

// The program that mounts a protocol's shares and the "-o" options it always gets
// (comma-separated, may be empty). An empty path means the protocol cannot be mounted.
// Defaults: NFS "/sbin/mount.nfs" with "noac", SMB "/sbin/mount.cifs" with none, AFP none.
// The tool is started with an argument vector, never through a shell:
//   NFS: tool host:/Volumes/<share> <mount point> [-o options]
//   SMB: tool //host/<share> <mount point> -o [options,]credentials=<0600 file> | guest
// The SMB credentials file holds username, password and domain, and is removed when the
// tool has ended. Mount points are made under FS_GET_VOLUMES_ROOT() with mode 0700.
struct QX_FS_MOUNT_TOOL {
  char path[256];
  char options[256];
};
Boolean QX_FS_OBJ_SET_MOUNT_TOOL(u32 protocol, const char *path, const char *options);
Boolean QX_FS_OBJ_GET_MOUNT_TOOL(u32 protocol, QX_FS_MOUNT_TOOL *out);
// Restores the defaults.
void QX_FS_OBJ_RESET_MOUNT_TOOLS();
// Longest wait for a mount tool (milliseconds; the tool is killed after it).
void _QX_FS_OBJ_SET_MOUNT_TIMEOUT(s32 ms);

// Makes sure the URL's share is mounted. True when it is (or was) mounted, nothing needs
// mounting or the host is this machine; false for a missing host, an unusable or overlong
// value, a protocol that cannot be mounted, and a tool that failed.
Boolean _QX_FS_OBJ_MOUNT_SHARE(const char *url);
// Forgets gQXFSTEMPVOLS (tests).
void _QX_FS_OBJ_TEMPVOLS_RESET();

// ---- zip ------------------------------------------------------------------------------------

// The counted text of a zip exit code, or null for a code without one (0, 1, 17, 19 ...).
ConstStringPtr _QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(u32 code);
