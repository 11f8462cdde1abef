// Table files of the stand-ins: tab-separated lines of escaped fields (directory ids, share
// credentials), read whole and replaced whole.
//
// Model: plain functions over strings and file descriptors, safe from any thread; the file
// calls answer 0 or an errno.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qx_types.h"

// One field of the stand-ins' tab-separated table files (directory ids, share credentials):
// backslash, tab and newline are escaped so a field never splits a line. Unescaping answers
// false for a malformed escape.
std::string FS_ESCAPE_FIELD(std::string_view s);
bool FS_UNESCAPE_FIELD(std::string_view s, std::string &out);
// Splits a table line into n tab-separated fields, the last taking the rest of the line;
// false when the line holds fewer than n.
bool FS_SPLIT_FIELDS(std::string_view line, std::string_view *fields, int n);

// Reads fd to its end, appending to out; answers 0 or the errno of a failed read. The bytes
// pass through no other buffer (a secret read has only out to wipe).
int FS_READ_TO_END(int fd, std::string &out);
// The next whole line of a table file's text from pos, without its newline; false at the end,
// where a cut last line is dropped.
bool FS_NEXT_LINE(std::string_view text, std::size_t &pos, std::string_view &line);

// Flushes a folder's entries to disk (after a rename into it); failures are ignored.
void FS_SYNC_FOLDER(const std::string &path);
// Replaces folder/name by a file holding data: written to a new temporary file beside it
// (given `mode`), flushed to disk and renamed over the old one, so a reader or a crash sees
// the old file or the new one whole, never a part. With syncFolder the folder is flushed too,
// so the rename itself is kept. Answers 0 or the errno; no temporary file is left behind.
int FS_REPLACE_FILE(const std::string &folder, const std::string &name, std::string_view data, unsigned mode,
                    bool syncFolder);

// What FS_REPLACE_FILE_WITH does beyond FS_REPLACE_FILE.
struct FS_REPLACE_OPTIONS {
  // A fixed name for the temporary file, so that a write cut by a crash leaves one known
  // leftover that the next write takes over. The file is then created with `mode` less the
  // umask (a leftover keeps its own). Empty: a fresh unique name, made 0600 and set to `mode`.
  std::string temp_name;
  // Finder type and creator of the new file; both 0: none are written.
  u32 type = 0, creator = 0;
  // False: the new file is not flushed to disk before the rename. Only for files whose reader
  // checks them whole and can do without them (a cache): a crash may then leave either.
  bool flush = true;
  // Test seam: asked once the temporary file is complete, before the rename; false stops the
  // replacement (the temporary file is removed and EIO answered).
  bool (*before_rename)(const char *temp_path, const char *final_path) = nullptr;
};
int FS_REPLACE_FILE_WITH(const std::string &folder, const std::string &name, std::string_view data, unsigned mode,
                         bool syncFolder, const FS_REPLACE_OPTIONS &options);
