// A folder made read-only for this process and the programs it starts: root writes through a
// chmod, and CI runs as root, so a read-only bind mount does it, in a mount namespace of this
// process's own. A user namespace comes with it when the test does not run as root; where no
// namespace can be had, a chmod serves a user that is not root.
//
// The namespace belongs to the thread that makes it and to the threads and processes it starts
// afterwards: make the folder before the threads that are to meet it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace vexa_test {

inline void WriteProcFile(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

// "" once the namespace is there, else why it cannot be.
inline const std::string &OwnMountNamespace() {
  static const std::string why = [] {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS | (uid ? CLONE_NEWUSER : 0)) != 0) return std::string("unshare: ") + strerror(errno);
    if (uid) {
      WriteProcFile("/proc/self/setgroups", "deny");
      WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("private mounts: ") + strerror(errno);
    return std::string();
  }();
  return why;
}

// The flags a bind mount keeps from the mount it copies: a remount in a user namespace must
// repeat them.
inline unsigned long LockedFlags(const std::filesystem::path &dir) {
  struct statvfs v;
  if (statvfs(dir.c_str(), &v) != 0) return 0;
  unsigned long f = 0;
  if (v.f_flag & ST_NOSUID) f |= MS_NOSUID;
  if (v.f_flag & ST_NODEV) f |= MS_NODEV;
  if (v.f_flag & ST_NOEXEC) f |= MS_NOEXEC;
  if (v.f_flag & ST_NOATIME) f |= MS_NOATIME;
  if (v.f_flag & ST_NODIRATIME) f |= MS_NODIRATIME;
  if (v.f_flag & ST_RELATIME) f |= MS_RELATIME;
  return f;
}

// A folder that can be made read-only for the program, now or while it runs.
class Lockable {
 public:
  explicit Lockable(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string &ns = OwnMountNamespace();
    if (ns.empty() && mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0)
      mounted_ = true;
    else
      why_ = ns.empty() ? std::string("bind mount: ") + strerror(errno) : ns;
  }
  ~Lockable() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (chmodded_) chmod(dir_.c_str(), 0755);
  }
  Lockable(const Lockable &) = delete;
  Lockable &operator=(const Lockable &) = delete;

  // The errno the program meets when it writes there, or 0 (with why()) when it cannot be done.
  int LockNow() {
    if (mounted_) {
      if (mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | LockedFlags(dir_), nullptr) == 0)
        return EROFS;
      why_ = std::string("read-only remount: ") + strerror(errno);
      return 0;
    }
    if (geteuid() == 0) {
      why_ += "; as root a chmod does not stop writes";
      return 0;
    }
    if (chmod(dir_.c_str(), 0555) != 0) return 0;
    chmodded_ = true;
    return EACCES;
  }
  // Writable again; false when that failed.
  bool UnlockNow() {
    if (mounted_) return mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | LockedFlags(dir_), nullptr) == 0;
    if (!chmodded_) return true;
    chmodded_ = false;
    return chmod(dir_.c_str(), 0755) == 0;
  }
  const std::string &why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool chmodded_ = false;
  std::string why_;
};

}  // namespace vexa_test
