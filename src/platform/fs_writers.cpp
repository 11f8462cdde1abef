// The local-writer test: whether a process of this machine holds a file open for writing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fs.h"

namespace {

bool read_fd_flags(const std::string &fdinfo, long *flags) {
  FILE *f = std::fopen(fdinfo.c_str(), "re");
  if (!f) return false;
  char line[256];
  bool ok = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "flags:", 6) == 0) {
      ok = std::sscanf(line + 6, "%lo", flags) == 1;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

bool is_number(const char *s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Whether the descriptor at base/fd/name is (dev, ino) open for writing.
bool fd_writes(const std::string &base, const char *name, u64 dev, u64 ino) {
  struct stat sb;
  if (::stat((base + "/fd/" + name).c_str(), &sb) != 0) return false;
  if (u64(sb.st_dev) != dev || u64(sb.st_ino) != ino) return false;
  long flags = 0;
  return read_fd_flags(base + "/fdinfo/" + name, &flags) && (flags & O_ACCMODE) != O_RDONLY;
}

// Scans the open descriptors of every process we may look at; false when /proc is missing.
bool proc_scan_writer(u64 dev, u64 ino, bool *writer) {
  *writer = false;
  DIR *proc = ::opendir("/proc");
  if (!proc) return false;
  while (dirent *p = ::readdir(proc)) {
    if (!is_number(p->d_name)) continue;
    std::string base = std::string("/proc/") + p->d_name;
    DIR *fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    while (dirent *f = ::readdir(fds)) {
      if (is_number(f->d_name) && fd_writes(base, f->d_name, dev, ino)) {
        *writer = true;
        break;
      }
    }
    ::closedir(fds);
    if (*writer) break;
  }
  ::closedir(proc);
  return true;
}

}  // namespace

OSErr FS_LOCAL_WRITER(const char *path, u32 method, bool *looked) {
  *looked = false;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FS_ERRNO_TO_OSERR(errno);
  struct stat sb;
  if (::fstat(fd, &sb) != 0) {
    OSErr e = FS_ERRNO_TO_OSERR(errno);
    ::close(fd);
    return e;
  }
  if (!S_ISREG(sb.st_mode)) {
    ::close(fd);
    return notAFileErr;
  }
  if (method != kFS_WRITER_PROBE_PROC) {
    // The system refuses a read lease while any descriptor has the file open for writing.
    // A lease break would signal us; SIGURG is ignored unless someone asked for it.
    ::fcntl(fd, F_SETSIG, SIGURG);
    const int r = ::fcntl(fd, F_SETLEASE, F_RDLCK);
    const int err = errno;
    if (r == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    if (r == 0 || err == EAGAIN) {
      *looked = true;
      return r == 0 ? OSErr(noErr) : opWrErr;
    }
    if (method == kFS_WRITER_PROBE_LEASE) return noErr;
  } else {
    ::close(fd);
  }
  bool writer = false;
  *looked = proc_scan_writer(u64(sb.st_dev), u64(sb.st_ino), &writer);
  return writer ? opWrErr : OSErr(noErr);
}
