// Network mounts through the system's mount tools.
#include "fs_mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs.h"
#include "secret.h"

namespace {

// A private folder holding one 0600 file with the share's login; removed after the tool ran.
struct cred_file {
  std::string dir, path;

  bool write(const std::string &user, const std::string &password, const std::string &domain) {
    const char *tmp = std::getenv("TMPDIR");
    // The path ends up inside the comma-separated mount options, where a comma in TMPDIR would
    // split it; such a value gives way to /tmp.
    std::string base = (tmp && *tmp && !std::strchr(tmp, ',')) ? tmp : "/tmp";
    std::string templ = base + "/vexa-mount-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp rewrites the X's in place and needs a writable, terminated buffer.
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) return false;
    // Set only once the folder exists, so after a failed mkdtemp the destructor has nothing to
    // remove.
    dir = buf.data();
    path = dir + "/credentials";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string body = "username=" + user + "\npassword=" + password + "\n";
    if (!domain.empty()) body += "domain=" + domain + "\n";
    // The umask can narrow the mode given to open, so fchmod sets it exactly. A short write counts
    // as failure.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, body.data(), body.size()) == ssize_t(body.size());
    secret::wipe(body);
    // close stands first so that it runs even when the write failed.
    ok = (::close(fd) == 0) && ok;
    return ok;
  }

  ~cred_file() {
    if (!path.empty()) {
      // Overwrite before removing: the file held a password.
      int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        struct stat sb;
        if (::fstat(fd, &sb) == 0 && sb.st_size > 0) {
          std::vector<char> zero(std::size_t(sb.st_size), 0);
          ssize_t w = ::write(fd, zero.data(), zero.size());
          (void)w;
        }
        ::close(fd);
      }
      ::unlink(path.c_str());
    }
    // Comes after the unlink, since rmdir removes only an empty folder.
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

// The first element is the tool itself, as argv[0]. Host "nas" and share "Media" give the source
// "nas:/Volumes/Media".
std::vector<std::string> nfs_argv(const FS_MOUNT_ARGS &a) {
  std::vector<std::string> argv{a.tool, a.host + ":/Volumes/" + a.share, a.point};
  if (!a.options.empty()) {
    argv.push_back("-o");
    argv.push_back(a.options);
  }
  return argv;
}

// False (errno set) when the credentials file could not be written.
bool smb_argv(FS_MOUNT_ARGS &a, cred_file &cred, std::vector<std::string> *argv) {
  std::string opts = a.options;
  if (!opts.empty()) opts += ",";
  if (!a.user.empty()) {
    const bool written = cred.write(a.user, a.password, a.domain);
    // Saved at once, because the wipe may change errno before it is handed back.
    const int err = errno;
    secret::wipe(a.password);
    if (!written) {
      errno = err;
      return false;
    }
    opts += "credentials=" + cred.path;
  } else {
    secret::wipe(a.password);
    opts += "guest";
    if (!a.domain.empty()) opts += ",domain=" + a.domain;
  }
  *argv = {a.tool, "//" + a.host + "/" + a.share, a.point, "-o", opts};
  return true;
}

}  // namespace

FS_MOUNT_TOOL_DEFAULT FS_MOUNT_DEFAULT_TOOL(u32 protocol) {
  switch (protocol) {
    case kFS_MOUNT_NFS:
      // noac turns off the NFS client's caching of file attributes.
      return {"/sbin/mount.nfs", "noac"};
    case kFS_MOUNT_SMB:
      return {"/sbin/mount.cifs", ""};
    default:
      return {nullptr, ""};
  }
}

int FS_MAKE_MOUNT_POINT(const std::string &unix_name, std::string *point) {
  *point = FS_GET_VOLUMES_ROOT() + "/" + unix_name;
  if (::mkdir(point->c_str(), 0700) == 0) return 0;
  const int err = errno;
  struct stat sb;
  // lstat does not follow links, so a symbolic link to a folder also answers ENOTDIR. err was
  // saved because lstat may overwrite errno.
  if (err != EEXIST || ::lstat(point->c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return err == EEXIST ? ENOTDIR : err;
  return 0;
}

void FS_MOUNT(FS_MOUNT_ARGS &args, s32 timeout_ms, FS_MOUNT_RESULT *result) {
  *result = FS_MOUNT_RESULT{};
  // Declared at function level so the credentials file outlasts PROC_RUN; its destructor removes
  // it on each return path.
  cred_file cred;
  std::vector<std::string> argv;
  if (args.protocol == kFS_MOUNT_NFS) {
    argv = nfs_argv(args);
  } else if (!smb_argv(args, cred, &argv)) {
    result->cred_err = errno;
    return;
  }
  PROC_SPAWN_OPTIONS options;
  // With no input to read, a tool that prompts cannot take an answer from this process's stdin.
  options.null_stdin = true;
  result->run_err = PROC_RUN(args.tool, argv, &options, timeout_ms, &result->exit);
  for (const std::string &a : argv) result->command += (result->command.empty() ? "" : " ") + a;
}
