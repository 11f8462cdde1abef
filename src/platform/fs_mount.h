// Network mounts: the mount point under the volumes root and one run of the system's mount
// tool (mount.nfs, mount.cifs) through an argument vector, never a shell.
//
// Model: plain functions, safe from any thread (the caller keeps one mount at a time per
// share). The caller validates host, share and names; this layer builds the tool's command
// line from them as given. Errors are errno values; nothing is logged here.
#pragma once

#include <string>

#include "proc.h"
#include "qx_types.h"

// Protocols the mount tool is run for.
enum : u32 {
  kFS_MOUNT_NFS = 1,
  kFS_MOUNT_SMB = 2,
};

// The tool installed for a protocol by default and its options ("" when none); null path for
// a protocol without one.
struct FS_MOUNT_TOOL_DEFAULT {
  const char *path;
  const char *options;
};
FS_MOUNT_TOOL_DEFAULT FS_MOUNT_DEFAULT_TOOL(u32 protocol);

// Makes the mount point for the on-disk name under the volumes root (0700), or takes the folder
// already there. Answers 0 with the path in *point, or the errno (ENOTDIR when something that
// is not a folder has the name).
int FS_MAKE_MOUNT_POINT(const std::string &unix_name, std::string *point);

// One mount. Texts are UTF-8, as the tools read them.
struct FS_MOUNT_ARGS {
  u32 protocol = 0;      // kFS_MOUNT_NFS or kFS_MOUNT_SMB
  std::string tool;      // the tool's path
  std::string options;   // the tool's own options, "" when none
  std::string host, share, point;
  // SMB only. With a user the login goes to the tool in a credentials file (0600, in a folder
  // of its own, 0700, under TMPDIR or /tmp), overwritten and removed once the tool ended; the
  // password is wiped from these args as soon as the file is written. Without a user: guest,
  // with domain as the workgroup.
  std::string user, password, domain;
};

struct FS_MOUNT_RESULT {
  int cred_err = 0;     // errno of writing the credentials file; the tool was then not run
  int run_err = 0;      // 0 when the tool ran and ended (exit is valid), else PROC_RUN's errno
  PROC_EXIT exit;
  std::string command;  // the tool's argument vector joined by spaces (no password in it)
};

// Runs the tool for args, waiting at most timeout_ms (then the tool is killed).
void FS_MOUNT(FS_MOUNT_ARGS &args, s32 timeout_ms, FS_MOUNT_RESULT *result);
