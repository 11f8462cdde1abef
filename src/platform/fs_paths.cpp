// Plain paths and opened folders: the few file operations the layers above make by a path on
// disk rather than through references and forks.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_internal.h"

namespace {

u8 kind_of(mode_t mode) {
  if (S_ISREG(mode)) return kFS_PATH_FILE;
  if (S_ISDIR(mode)) return kFS_PATH_FOLDER;
  if (S_ISLNK(mode)) return kFS_PATH_LINK;
  return kFS_PATH_OTHER;
}

// Reads until size bytes are in or the file ends (again after EINTR); 0 or the errno.
int read_fully(int fd, u8 *data, size_t size, size_t *got) {
  *got = 0;
  while (*got < size) {
    const ssize_t r = ::read(fd, data + *got, size - *got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) break;
    *got += size_t(r);
  }
  return 0;
}

// From this size on a file read in pieces is mapped a window at a time instead of copied into
// a buffer: the copy was most of the CPU time a long task list's read took.
constexpr u64 kMapPiecesFrom = u64(8) << 20;
constexpr u64 kMapWindow = u64(16) << 20;

// The pieces of the file (size bytes) from windows mapped in turn, each given back after its
// pieces; false in *mapped when the first window could not be mapped (the caller reads).
int read_mapped_pieces(int fd, u64 size, size_t piece, const std::function<void(const u8 *, size_t)> &each,
                       bool *mapped) {
  const u64 page = u64(::sysconf(_SC_PAGESIZE));
  const u64 window = std::max<u64>(1, kMapWindow / piece) * piece;
  for (u64 at = 0; at < size;) {
    const u64 want = std::min(window, size - at), base = at / page * page, length = at + want - base;
    // A file cut shorter meanwhile would fault past its end: it is said as with a read.
    struct stat now;
    if (::fstat(fd, &now) != 0) return errno;
    if (u64(now.st_size) < at + want) return EIO;
    void *m = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, off_t(base));
    if (m == MAP_FAILED) return *mapped ? errno : 0;
    *mapped = true;
    const u8 *p = static_cast<const u8 *>(m) + (at - base);
    for (u64 off = 0; off < want; off += piece) each(p + off, size_t(std::min<u64>(piece, want - off)));
    ::munmap(m, length);
    at += want;
  }
  return 0;
}

}  // namespace

int FS_PATH_STAT(const char *path, bool follow, FS_PATH_INFO *out) {
  if (!path || !out) return EINVAL;
  struct stat st;
  if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return errno;
  *out = FS_PATH_INFO{.kind = kind_of(st.st_mode),
                      .device = u64(st.st_dev),
                      .inode = u64(st.st_ino),
                      .size = u64(st.st_size),
                      .modified = s64(st.st_mtime)};
  return 0;
}

s64 FS_PATH_CREATED(const char *path) {
  struct statx sx;
  if (!path || ::statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return -1;
  if (sx.stx_mask & STATX_BTIME) return s64(sx.stx_btime.tv_sec);
  return (sx.stx_mask & STATX_MTIME) ? s64(sx.stx_mtime.tv_sec) : -1;
}

bool FS_SAME_ITEM(const char *a, const char *b) {
  FS_PATH_INFO x{}, y{};
  return FS_PATH_STAT(a, true, &x) == 0 && FS_PATH_STAT(b, true, &y) == 0 && x.device == y.device &&
         x.inode == y.inode;
}

int FS_REAL_PATH(const char *path, std::string *out) {
  if (!path || !out) return EINVAL;
  char *real = ::realpath(path, nullptr);
  if (!real) return errno;
  *out = real;
  std::free(real);
  return 0;
}

int FS_WORKING_FOLDER(std::string *out) {
  if (!out) return EINVAL;
  char *cwd = ::getcwd(nullptr, 0);
  if (!cwd) return errno;
  *out = cwd;
  std::free(cwd);
  return 0;
}

int FS_MAKE_FOLDER(const char *path, u32 mode) {
  if (!path) return EINVAL;
  return ::mkdir(path, mode_t(mode)) == 0 ? 0 : errno;
}

int FS_MAKE_PRIVATE_FOLDER(const char *parent, const char *prefix, std::string *out) {
  if (!parent || !prefix || !out) return EINVAL;
  std::string pattern = std::string(parent) + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return errno;
  *out = pattern;
  return 0;
}

int FS_REMOVE_FILE(const char *path) {
  if (!path) return EINVAL;
  return ::unlink(path) == 0 ? 0 : errno;
}

int FS_READ_FILE_HEAD(const char *path, u64 max, std::string *out) {
  if (!path || !out) return EINVAL;
  out->clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out->resize(size_t(max));
  size_t got = 0;
  const int e = read_fully(fd, reinterpret_cast<u8 *>(out->data()), out->size(), &got);
  out->resize(got);
  ::close(fd);
  return e;
}

int FS_PROBE_WRITABLE(const char *folder) {
  if (!folder) return EINVAL;
  const std::string probe = std::string(folder) + "/.probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return ::unlink(probe.c_str()) == 0 ? 0 : errno;
}

int FS_PATH_FREE_BYTES(const char *path, u64 *free_bytes) {
  if (!path || !free_bytes) return EINVAL;
  struct statvfs vs;
  if (::statvfs(path, &vs) != 0) return errno;
  *free_bytes = u64(vs.f_bavail) * vs.f_frsize;
  return 0;
}

int FS_SET_ASIDE(const char *path, const char *suffix, std::string *aside) {
  if (!path || !suffix || !aside) return EINVAL;
  struct stat st;
  for (int k = 1; k < 1000; ++k) {
    *aside = std::string(path) + suffix + std::to_string(k);
    if (::lstat(aside->c_str(), &st) != 0) break;
  }
  if (int e = fs_detail::injected_fault(kFS_FAULT_RENAME, path)) return e;
  return ::rename(path, aside->c_str()) == 0 ? 0 : errno;
}

namespace {

// The process that holds the flock of the open file now, as the kernel tells it (the number the
// file holds is its last writer's, which may have died since and left the lock to another);
// 0 when that cannot be told. A lock seen on the file's inode under another device number (a
// file system whose files show a device of their own) counts when it is the only one.
long flock_holder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  std::FILE *locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  long same = 0, other = 0;
  int others = 0;
  char line[256];
  while (std::fgets(line, sizeof line, locks)) {
    char kind[16] = {};
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 2471 fd:01:1055837 0 EOF"; a waiter's line has "->" for its kind.
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &maj, &min, &inode) != 5) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || inode != st.st_ino || pid <= 0) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev))
      same = pid;
    else
      other = pid, ++others;
  }
  std::fclose(locks);
  return same ? same : others == 1 ? other : 0;
}

// The holder of the file's lock: the kernel's word, else the number written in the file while
// a process of that number runs.
long lock_holder(int fd) {
  if (const long now = flock_holder(fd)) return now;
  char text[32] = {};
  size_t got = 0;
  if (read_fully(fd, reinterpret_cast<u8 *>(text), sizeof text - 1, &got) != 0) return 0;
  const long written = std::strtol(text, nullptr, 10);
  return written > 0 && (::kill(pid_t(written), 0) == 0 || errno == EPERM) ? written : 0;
}

}  // namespace

int FS_HOLD_LOCK_FILE(const char *path, int *held, long *holder) {
  if (held) *held = -1;
  if (holder) *holder = 0;
  if (!path || !held) return EINVAL;
  // Opening an existing file changes nothing in it: a refused start leaves the folder as it was.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno == EAGAIN ? EWOULDBLOCK : errno;
    if (holder && e == EWOULDBLOCK) *holder = lock_holder(fd);
    ::close(fd);
    return e;
  }
  // Written over the last holder's number, then cut to its own length: a number as long as
  // the last one frees and takes no blocks (a cut to nothing first cost ext4 a truncate).
  const std::string pid = std::to_string(::getpid()) + "\n";
  struct stat st;
  const bool cut = ::fstat(fd, &st) != 0 || st.st_size != off_t(pid.size());  // a cut costs a journal entry
  if (::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size()) || (cut && ::ftruncate(fd, off_t(pid.size())) != 0)) {
    const int e = errno ? errno : EIO;
    ::close(fd);
    return e;
  }
  *held = fd;
  return 0;
}

int FS_WAIT_LOCK_FILE(const char *path, int *held) {
  if (!held) return EINVAL;
  *held = -1;
  if (!path) return EINVAL;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int r;
  do r = ::flock(fd, LOCK_EX);  // sleeps in the kernel until the holder lets go
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  *held = fd;
  return 0;
}

void FS_RELEASE_LOCK_FILE(int *held) {
  if (!held || *held < 0) return;
  ::close(*held);
  *held = -1;
}

// ---- opened folders ---------------------------------------------------------------------------

int FS_FOLDER_OPEN(const char *path, int *folder) {
  if (!path || !folder) return EINVAL;
  *folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return *folder >= 0 ? 0 : errno;
}

void FS_FOLDER_CLOSE(int folder) {
  if (folder >= 0) ::close(folder);
}

bool FS_FOLDER_HAS_FILE(int folder, const char *name) {
  struct stat st;
  return folder >= 0 && name && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

int FS_FOLDER_FILE_SIZE(int folder, const char *name, u64 *size) {
  struct stat st;
  if (folder < 0 || !name || !size) return EINVAL;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  *size = u64(st.st_size);
  return 0;
}

int FS_FOLDER_TOUCH_FILE(int folder, const char *name, u32 mode) {
  if (folder < 0 || !name) return EINVAL;
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int FS_FOLDER_WILL_NEED_FILE(int folder, const char *name, u64 count, u64 headOfLarger) {
  if (folder < 0 || !name) return EINVAL;
  // Non-blocking, so that a pipe in the file's place does not hold the caller up.
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (headOfLarger != UINT64_MAX && ::fstat(fd, &st) == 0 && u64(st.st_size) > count) count = headOfLarger;
  const int e = ::posix_fadvise(fd, 0, off_t(std::min<u64>(count, u64(INT64_MAX))), POSIX_FADV_WILLNEED);
  ::close(fd);
  return e;
}

u32 FS_FOLDER_WILL_NEED_ENDING(int folder, const char *ending, u64 count, u64 headOfLarger) {
  if (folder < 0 || !ending) return 0;
  // A listing of its own: the caller's descriptor keeps its place and stays open.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR *d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return 0;
  }
  const size_t n = std::strlen(ending);
  u32 asked = 0;
  while (const dirent *de = ::readdir(d)) {
    const size_t len = std::strlen(de->d_name);
    if (len < n || std::memcmp(de->d_name + len - n, ending, n) != 0) continue;
    if (de->d_type != DT_REG && de->d_type != DT_UNKNOWN) continue;
    if (FS_FOLDER_WILL_NEED_FILE(folder, de->d_name, count, headOfLarger) == 0) ++asked;
  }
  ::closedir(d);
  return asked;
}

namespace {
// Opens name (relative to folder, or a whole path with AT_FDCWD) for reading when it is a
// regular file: non-blocking, so that a pipe in the file's place is refused rather than waited
// on (a regular file's reads are not changed by it), and no link followed. EINVAL for anything
// but a regular file; opened tells whether it could be opened at all.
int open_regular(int folder, const char *name, int *fd, struct stat *st, bool *opened) {
  if (opened) *opened = false;
  *fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (*fd < 0) return errno;
  if (opened) *opened = true;
  int e = 0;
  if (::fstat(*fd, st) != 0)
    e = errno;
  else if (!S_ISREG(st->st_mode))
    e = EINVAL;
  if (e) {
    ::close(*fd);
    *fd = -1;
  }
  return e;
}

int read_whole(int folder, const char *name, u64 max, std::vector<u8> *out, bool *opened) {
  out->clear();
  int fd = -1;
  struct stat st;
  int e = open_regular(folder, name, &fd, &st, opened);
  if (e) return e;
  if (u64(st.st_size) > max) e = EFBIG;
  if (e == 0) {
    out->resize(size_t(st.st_size));
    size_t got = 0;
    e = read_fully(fd, out->data(), out->size(), &got);
    if (e == 0 && got != out->size()) e = EIO;
  }
  ::close(fd);
  if (e) out->clear();
  return e;
}
}  // namespace

int FS_FOLDER_READ_FILE(int folder, const char *name, u64 max, std::vector<u8> *out, bool *opened) {
  if (opened) *opened = false;
  if (folder < 0 || !name || !out) return EINVAL;
  return read_whole(folder, name, max, out, opened);
}

int FS_READ_WHOLE_FILE(const char *path, u64 max, std::vector<u8> *out) {
  if (!path || !out) return EINVAL;
  return read_whole(AT_FDCWD, path, max, out, nullptr);
}

int FS_READ_PIPE(const char *path, std::string *out) {
  if (!path || !out) return EINVAL;
  out->clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[512];
  int e = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) e = errno;
      break;
    }
  }
  ::close(fd);
  return e;
}

int FS_READ_FILE_PIECES(const char *path, u64 max, size_t piece, const std::function<bool(u64)> &length,
                        const std::function<void(const u8 *, size_t)> &each) {
  if (!path || piece == 0) return EINVAL;
  int fd = -1;
  struct stat st;
  if (int e = open_regular(AT_FDCWD, path, &fd, &st, nullptr)) return e;
  int e = u64(st.st_size) > max ? EFBIG : 0;
  if (e == 0 && length && !length(u64(st.st_size))) e = ECANCELED;
  if (e == 0 && u64(st.st_size) >= kMapPiecesFrom) {
    bool mapped = false;
    e = read_mapped_pieces(fd, u64(st.st_size), piece, each, &mapped);
    if (mapped) {
      ::close(fd);
      return e;
    }
  }
  // One buffer serves every piece: its pages are touched once, whatever the file's size.
  std::unique_ptr<u8[]> buffer(e == 0 ? new (std::nothrow) u8[piece] : nullptr);
  if (e == 0 && !buffer) e = ENOMEM;
  for (u64 left = u64(st.st_size); e == 0 && left > 0;) {
    const size_t want = size_t(std::min<u64>(left, piece));
    size_t got = 0;
    e = read_fully(fd, buffer.get(), want, &got);
    if (e == 0 && got != want) e = EIO;  // it shrank while read
    if (e == 0) each(buffer.get(), got);
    left -= got;
  }
  ::close(fd);
  return e;
}

int FS_READ_FILE_START(const char *path, void *buffer, u64 capacity, u64 *length, u64 *got) {
  if (length) *length = 0;
  if (got) *got = 0;
  if (!path || (capacity && !buffer)) return EINVAL;
  int fd = -1;
  struct stat st;
  if (int e = open_regular(AT_FDCWD, path, &fd, &st, nullptr)) return e;
  if (length) *length = u64(st.st_size);
  const size_t want = size_t(std::min<u64>(capacity, u64(st.st_size)));
  size_t read = 0;
  int e = want ? read_fully(fd, static_cast<u8 *>(buffer), want, &read) : 0;
  ::close(fd);
  if (got) *got = read;
  return e;
}

int FS_READ_FILE_AT(const char *path, u64 offset, void *buffer, size_t count) {
  if (!path || (count && !buffer)) return EINVAL;
  int fd = -1;
  struct stat st;
  if (int e = open_regular(AT_FDCWD, path, &fd, &st, nullptr)) return e;
  int e = 0;
  for (size_t got = 0; e == 0 && got < count;) {
    const ssize_t r = ::pread(fd, static_cast<u8 *>(buffer) + got, count - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) e = errno;
    else if (r == 0) e = EIO;
    else got += size_t(r);
  }
  ::close(fd);
  return e;
}
