// File-system stand-in over POSIX paths (see fs.h for the model): shared state, small helpers,
// errors and configuration.
#include "fs_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "clock.h"
#include "pstr.h"


namespace fs_detail {

// Built on the first call. S() takes no lock itself, so callers lock st.mu before touching the
// fields.
State &S() {
  static State *s = new State;  // never destroyed: forks and ids are written at exit first
  return *s;
}

std::atomic<FS_TYPE_FROM_NAME_PROC> gTypeProc{nullptr};

std::atomic<FS_FAULT_PROC> gFault{nullptr};

int injected_fault(u32 op, const std::string &path) {
  // Loaded once into f, so a proc removed by another thread between the test and the call cannot
  // become a null call. The acquire pairs with the release store in FS_SET_FAULT_PROC.
  FS_FAULT_PROC f = gFault.load(std::memory_order_acquire);
  return f ? f(op, path.c_str()) : 0;
}

// ---------------------------------------------------------------- small helpers

bool same_ts(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string join(const std::string &dir, const std::string &name) {
  // The root already ends in its slash: "/" and "a" give "/a", not "//a".
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// Clearing bit 0x20 turns 0x61 into 0x41 and 0xE9 into 0xC9; bytes 0x80 to 0xBF stay as they are.
static u8 fold(u8 c) { return (c >= 'a' && c <= 'z') || c >= 0xC0 ? u8(c & ~0x20) : c; }

int compare_names(ConstStringPtr a, ConstStringPtr b) {
  // Byte 0 is the length, so the characters run from 1 to n.
  std::size_t n = std::min(a[0], b[0]);
  for (std::size_t i = 1; i <= n; ++i) {
    u8 x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With the shared part equal, the shorter name sorts first: "ab" before "ABC". A result of 0
  // means equal after folding, not identical bytes.
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  return 0;
}

bool names_equal_nocase(ConstStringPtr a, ConstStringPtr b) { return compare_names(a, b) == 0; }

s64 unix_to_1904(s64 secs) { return secs + kCLK_1904_TO_1970; }

// lstat describes a symbolic link itself, not its target; a failure comes back as the errno, ready
// for map_errno.
int xstat(const std::string &path, struct stat &st) { return ::lstat(path.c_str(), &st) == 0 ? 0 : errno; }

// ---------------------------------------------------------------- errors

OSErr map_errno(int e) {
  switch (e) {
    case 0: return noErr;
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EEXIST: return dupFNErr;
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return fBsyErr;
    case EACCES:
    case EPERM:
    case ELOOP: return permErr;
    case EROFS: return vLckdErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dskFulErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    case ENOMEM: return memFullErr;
    case EINVAL: return paramErr;
    case ENAMETOOLONG: return bdNamErr;
    case EXDEV: return diffVolErr;
    case EISDIR: return notAFileErr;
    case EBADF: return rfNumErr;
    case ENOTSUP: return unimpErr;
    case ENXIO:
    case ENODEV: return nsvErr;
    case ENOTCONN:
    case ESTALE:
    case EHOSTDOWN:
    case ETIMEDOUT: return volOffLinErr;
    // An errno without a case of its own still becomes an error, never noErr.
    default: return ioErr;
  }
}

}  // namespace fs_detail

using namespace fs_detail;

// ================================================================ configuration

void FS_RESET() {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  close_all_forks_locked(st);
  // Must come before the load below, which reads the table back from disk. The roots, names and
  // procs set earlier survive the reset.
  flush_ids_locked(st);
  st.volumes.clear();
  st.next_vref = kROOT_VREF - 1;
  st.listings.clear();
  load_ids_locked(st);
}

void FS_SET_VOLUMES_ROOT(const char *path) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  std::string p = path && *path ? path : "/Volumes";
  // When the path cannot be resolved, for instance because it does not exist yet, it is kept as
  // given.
  char *real = ::realpath(p.c_str(), nullptr);
  if (real) {
    p = real;
    std::free(real);
  }
  st.volumes_root = p;
  scan_volumes_locked(st);
}

std::string FS_GET_VOLUMES_ROOT() {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  return st.volumes_root;
}

void FS_SET_ROOT_VOLUME_NAME(ConstStringPtr name) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  if (!name || !name[0]) return;
  pstr::copy(st.root_name, name);
  // Entry 0 is the root volume; before any scan the name waits in root_name.
  if (!st.volumes.empty()) pstr::copy(st.volumes[0].name, name);
}

OSErr FS_SET_ID_TABLE_FOLDER(const char *folder) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  // Written while id_folder still names the old folder, or its pending changes would land in the
  // new one.
  flush_ids_locked(st);
  st.id_folder = folder ? folder : "";
  // Registered once, at the first non-empty folder, however often the folder changes.
  if (!st.atexit_set && !st.id_folder.empty()) {
    st.atexit_set = true;
    std::atexit(at_exit_save);
  }
  return load_ids_locked(st);
}

OSErr FS_FLUSH_ID_TABLE(int *sys_err) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  return flush_ids_locked(st, sys_err);
}

void FS_SET_TYPE_FROM_NAME_PROC(FS_TYPE_FROM_NAME_PROC proc) { gTypeProc.store(proc); }

void FS_SET_FAULT_PROC(FS_FAULT_PROC proc) { gFault.store(proc, std::memory_order_release); }

std::string FS_PATH_FOLDER(const std::string &path) {
  auto k = path.find_last_of('/');
  if (k == std::string::npos) return ".";
  // "/a" gives "/", where the substr below would give an empty string; "/a/b" gives "/a".
  if (k == 0) return "/";
  return path.substr(0, k);
}

std::string FS_PATH_NAME(const std::string &path) {
  auto k = path.find_last_of('/');
  // A trailing slash leaves an empty name: "/a/" gives "".
  return k == std::string::npos ? path : path.substr(k + 1);
}
