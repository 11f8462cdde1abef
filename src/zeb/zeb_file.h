// The engine's one way to its files: every open, read, write, length change, flush, whole-file
// replacement and removal of a table's files goes through the operations installed here. The
// default operations are the core's file references; a test installs its own to fail the n-th
// write or flush, or to cut everything after it (keeping what was written, or only what was
// flushed, as a power cut does), and so proves that the engine's write order leaves its files
// sound wherever it stops.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "qx_files.h"
#include "qx_types.h"

struct FT_FILEREF;

struct ZEB_FILE_OPS {
  // Opens the data fork; with write it is created when missing and kept as it is.
  bool (*open)(const FT_SPEC *spec, bool write, FT_FILEREF **ref);
  bool (*read)(FT_FILEREF *ref, u64 pos, u32 count, void *buffer);
  bool (*write)(FT_FILEREF *ref, u64 pos, u32 count, const void *buffer);
  u64 (*eof)(FT_FILEREF *ref);
  bool (*set_eof)(FT_FILEREF *ref, u64 eof);
  // Everything written so far and the length reach the disk.
  bool (*sync)(FT_FILEREF *ref);
  void (*close)(FT_FILEREF **ref);
  // Replaces the file whole: a reader or a crash sees the old file or the new one.
  bool (*replace)(const FT_SPEC *spec, std::string_view data);
  // Removes the file, or the empty folder a folder's own spec (no name) stands for; true when
  // it is gone (a file also when it was not there). The removal is kept through a power cut
  // once the folder is flushed (sync_folder).
  bool (*remove)(const FT_SPEC *spec);
  // Moves a file over another of the same volume in one step: a crash leaves the old file at
  // `to` or the moved one, never neither. Kept through a power cut once the folder is flushed.
  bool (*move)(const FT_SPEC *from, const FT_SPEC *to);
  // A hint that the bytes will be read soon: the system may read them in ahead, in one go.
  void (*will_need)(FT_FILEREF *ref, u64 pos, u64 count);
  // Off: the system reads only what is read or hinted through this reference, none ahead of
  // its own; on (the default): it reads ahead again. A hint too.
  void (*system_read_ahead)(FT_FILEREF *ref, bool on);
  // The same hint, given from another thread: the call returns before the system has set up
  // the read (which takes it about 0.4 ms a MiB), for bytes not needed at once.
  void (*will_need_later)(FT_FILEREF *ref, u64 pos, u64 count);
  // As replace for each of count files of one folder, their flushes overlapping (one wait for
  // the disk, not one a file) and the folder flushed once after the last: a crash leaves each
  // file old or new. True when every one was replaced.
  bool (*replace_all)(const FT_SPEC *specs, const std::string_view *data, size_t count);
  // The entries of the folder that holds spec (or that a folder's own spec stands for) reach
  // the disk: the removals and moves made in it so far survive a power cut.
  bool (*sync_folder)(const FT_SPEC *spec);
  // sync of each, all at once: the flushes overlap, and the disk takes them together (one
  // wait, not one a file). True when every one did.
  bool (*sync_all)(FT_FILEREF *const *refs, size_t count);
};

// Asks the system for the first bytes of each file (all of one folder) at once, so that their
// reads overlap instead of waiting one by one; a missing file is passed over. Advice only,
// given outside the operations above: it changes nothing. With an ending, the first endingBytes
// of every file of that folder whose name ends so are asked for as well (of a longer one, its
// first headOfLarger bytes).
struct ZEB_FILE_HEAD {
  const FT_SPEC *spec;
  u64 bytes;
};
void zeb_file_will_need_heads(const ZEB_FILE_HEAD *files, size_t count, const char *ending = nullptr,
                              u64 endingBytes = 0, u64 headOfLarger = UINT64_MAX);

// The table folder a mount reads from, held open while it runs: the small files it reads whole
// are then opened by one name each in the folder, not looked up from the volume each time.
// Per thread; false when the folder cannot be opened (the reads then go the usual way).
bool zeb_file_hold_folder(const FT_SPEC *folder);
void zeb_file_release_folder();
// Reads the whole of a regular file of the held folder (a link is not followed) of at most
// limit bytes: true with *ok set when spec lies in the held folder, false when it does not.
bool zeb_file_read_held(const FT_SPEC *spec, u64 limit, std::vector<u8> *out, bool *ok);
// The length of a regular file, looked up in the held folder when spec lies in it (else the
// usual way); false when there is no such file.
bool zeb_file_size(const FT_SPEC *spec, u64 *size);

// The operations in force.
const ZEB_FILE_OPS &ZEB_FILE();
// The core's operations, for a layer that wraps them.
const ZEB_FILE_OPS &ZEB_FILE_DEFAULT();
// Installs ops (copied; a null member takes the default's); null restores the default.
void ZEB_FILE_INSTALL(const ZEB_FILE_OPS *ops);
