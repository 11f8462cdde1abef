// File-system stand-in: volumes (the root file system and the mount points under the volumes root).
#include "fs_internal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>


namespace fs_detail {

// ---------------------------------------------------------------- volumes

// Mount points from /proc/self/mountinfo (the fifth field, with octal escapes).
static std::set<std::string> mount_points() {
  std::set<std::string> out;
  FILE *f = std::fopen("/proc/self/mountinfo", "re");
  // With no mountinfo the set stays empty, and scan_volumes_locked then recognises a mount only by
  // its differing device number.
  if (!f) return out;
  char *line = nullptr;
  std::size_t cap = 0;
  while (::getline(&line, &cap, f) > 0) {
    std::string_view l(line);
    std::size_t start = 0;
    std::string_view field;
    for (int k = 0; k < 5; ++k) {
      std::size_t sp = l.find(' ', start);
      if (sp == std::string_view::npos) {
        field = {};
        break;
      }
      field = l.substr(start, sp - start);
      start = sp + 1;
    }
    if (field.empty()) continue;
    std::string dec;
    for (std::size_t i = 0; i < field.size(); ++i) {
      // A space in a mount path arrives as \040: 0 * 64 + 4 * 8 + 0 = 32. The bound makes sure
      // three digits follow the backslash.
      if (field[i] == '\\' && i + 3 < field.size()) {
        int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        dec += char(v);
        i += 3;
      } else {
        dec += field[i];
      }
    }
    out.insert(dec);
  }
  std::free(line);
  std::fclose(f);
  return out;
}

// Answers 0 when the call fails or no id is reported; two zeros compare equal, so device and inode
// alone then decide whether a mount is the same.
static u64 mount_id(const std::string &path) {
  struct statx sx;
#ifndef STATX_MNT_ID_UNIQUE
// For headers that lack the flag. A kernel that does not know the bit ignores it and reports the
// plain mount id, which may be reused after an unmount.
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &sx) != 0) return 0;
  return (sx.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) ? sx.stx_mnt_id : 0;
}

// The root volume takes index 0. The loops that unmark, match and retire volumes start at 1, so it
// stays mounted for good.
static void ensure_root_volume(State &st) {
  if (!st.volumes.empty()) return;
  Volume root;
  root.ref = kROOT_VREF;
  root.path = "/";
  struct stat sb;
  if (::stat("/", &sb) == 0) {
    root.dev = sb.st_dev;
    root.root_ino = sb.st_ino;
  }
  root.mounted = true;
  pstr::copy(root.name, st.root_name);
  st.volumes.push_back(root);
}

static std::vector<std::string> sorted_entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives no fixed order; sorting makes mounts found in the same scan receive their
  // references in name order.
  std::sort(names.begin(), names.end());
  return names;
}

// A mount point under the volumes root keeps its reference while it is the same mount; a
// new mount there, even at the same path, is a new volume.
static void take_mount(State &st, const std::string &p, const std::string &n, const struct stat &sb) {
  Str255 vname;
  if (name_from_unix(n, vname) != noErr) return;
  u64 mid = mount_id(p);
  for (std::size_t i = 1; i < st.volumes.size(); ++i) {
    Volume &v = st.volumes[i];
    // A retired entry is passed over even if everything else matches, so an old reference does not
    // come back to life.
    if (!v.retired && v.path == p && v.dev == sb.st_dev && v.root_ino == sb.st_ino && v.mnt_id == mid) {
      v.mounted = true;
      return;
    }
  }
  // References count downwards; stopping here keeps the decrement below from overflowing, and
  // further new mounts get no volume.
  if (st.next_vref == SHRT_MIN) return;
  Volume v;
  v.ref = st.next_vref--;
  v.path = p;
  v.dev = sb.st_dev;
  v.root_ino = sb.st_ino;
  v.mnt_id = mid;
  pstr::copy(v.name, vname);
  v.mounted = true;
  st.volumes.push_back(v);
}

// Mark and sweep, with st.mu held by the caller: unmark all but the root, let take_mount mark or
// add what is found, then retire whatever stayed unmarked.
void scan_volumes_locked(State &st) {
  ensure_root_volume(st);
  for (std::size_t i = 1; i < st.volumes.size(); ++i) st.volumes[i].mounted = false;
  struct stat rs;
  std::vector<std::string> names;
  if (::stat(st.volumes_root.c_str(), &rs) == 0 && S_ISDIR(rs.st_mode)) names = sorted_entries(st.volumes_root);
  std::set<std::string> mounts;
  bool mounts_read = false;
  for (auto &n : names) {
    std::string p = join(st.volumes_root, n);
    struct stat sb;
    // lstat, so that a symbolic link to a directory is not taken for a volume.
    if (::lstat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) continue;
    // A different device proves a mount. A bind mount from the same file system shares the device,
    // so only the mount table can tell it from a plain folder; that table is read at most once per
    // scan.
    bool is_mount = sb.st_dev != rs.st_dev;
    if (!is_mount) {
      if (!mounts_read) {
        mounts = mount_points();
        mounts_read = true;
      }
      is_mount = mounts.count(p) > 0;
    }
    if (is_mount) take_mount(st, p, n, sb);
  }
  for (std::size_t i = 1; i < st.volumes.size(); ++i)
    if (!st.volumes[i].mounted) st.volumes[i].retired = true;
}

static bool volume_still_there(const Volume &v) {
  if (injected_fault(kFS_FAULT_VOLUME, v.path)) return false;
  if (v.path == "/") return true;
  struct stat sb;
  return ::lstat(v.path.c_str(), &sb) == 0 && u64(sb.st_dev) == v.dev && u64(sb.st_ino) == v.root_ino &&
         mount_id(v.path) == v.mnt_id;
}

// The first pass trusts the table but checks the entry against the disk; if it is absent or stale,
// a rescan follows and the second pass decides. Null means no such mounted volume.
Volume *find_volume_locked(State &st, s16 ref) {
  if (st.volumes.empty()) scan_volumes_locked(st);
  for (int pass = 0; pass < 2; ++pass) {
    for (auto &v : st.volumes) {
      if (v.ref != ref) continue;
      if (v.mounted && volume_still_there(v)) return &v;
      break;
    }
    scan_volumes_locked(st);
  }
  return nullptr;
}

// The mounted volume that holds an absolute, resolved path: the longest mount point.
Volume *volume_of_path_locked(State &st, const std::string &path) {
  scan_volumes_locked(st);
  Volume *best = nullptr;
  for (auto &v : st.volumes) {
    if (!v.mounted) continue;
    // The added slash keeps the match on whole path components: /mnt/A holds /mnt/A/x but not
    // /mnt/AB/x.
    bool inside = v.path == "/" || path == v.path || path.compare(0, v.path.size() + 1, v.path + "/") == 0;
    if (inside && (!best || v.path.size() > best->path.size())) best = &v;
  }
  return best;
}

// The path must lie on v, as volume_of_path_locked finds it. With v at /mnt/A, /mnt/A/x/y gives
// x/y (from offset 6 + 1); the root's path already ends in its slash, so /etc drops one character.
std::string rel_of(const Volume &v, const std::string &path) {
  if (path == v.path) return std::string();
  if (v.path == "/") return path.substr(1);
  return path.substr(v.path.size() + 1);
}

}  // namespace fs_detail

using namespace fs_detail;

// ================================================================ volumes

static Volume *nth_mounted_volume_locked(State &st, s16 index) {
  // Counts from 1 over mounted entries in table order, so index 1 is the root and later indexes
  // shift when a volume goes away.
  scan_volumes_locked(st);
  s16 n = 0;
  for (auto &vol : st.volumes)
    if (vol.mounted && ++n == index) return &vol;
  return nullptr;
}

// Network file systems are remote; optical ones (and removable block devices) eject.
static void add_fs_kind(const std::string &path, FS_VOL_INFO *out, bool &optical) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return;
  switch (u64(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42u:  // cifs
    case 0xFE534D42u:  // smb2
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case V9FS_MAGIC:
    case 0x00C36400u:  // ceph
      out->remote = 1;
      break;
    case ISOFS_SUPER_MAGIC:
    case 0x15013346u:  // udf
      optical = true;
      break;
    default: break;
  }
}

// Block devices: read-only by hardware, removable media.
static void add_block_device_flags(u64 dev, FS_VOL_INFO *out, bool &optical) {
  // Major 0 marks file systems without a block device of their own, such as tmpfs, which have no
  // entry under /sys/dev/block.
  if (major(dev) == 0) return;
  auto sys_flag = [](const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "re");
    if (!f) return false;
    int c = std::fgetc(f);
    std::fclose(f);
    return c == '1';
  };
  std::string sysdev = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  if (sys_flag(sysdev + "/ro")) out->attributes |= kFS_VOL_HW_LOCK;
  // A partition has no removable flag itself; its sysfs folder lies inside the disk's, so the
  // parent is asked too.
  if (sys_flag(sysdev + "/removable") || sys_flag(sysdev + "/../removable")) optical = true;
}

OSErr FS_GET_VOL_INFO(s16 index, s16 vRefNum, FS_VOL_INFO *out) {
  if (!out) return paramErr;
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  // A positive index wins and vRefNum is then ignored; otherwise vRefNum selects the volume.
  Volume *v = index > 0 ? nth_mounted_volume_locked(st, index) : find_volume_locked(st, vRefNum);
  if (!v) return nsvErr;
  // Clearing first leaves sizes and flags at 0 when the calls below fail; the answer is still
  // noErr.
  std::memset(out, 0, sizeof *out);
  out->vRefNum = v->ref;
  pstr::copy(out->name, v->name);
  struct statvfs vs;
  if (::statvfs(v->path.c_str(), &vs) == 0) {
    out->blockSize = u32(vs.f_frsize);
    // f_bavail leaves out blocks reserved for the superuser. Counts are in f_frsize units: 1000
    // blocks of 4096 give 4096000 bytes.
    out->freeBytes = u64(vs.f_bavail) * vs.f_frsize;
    out->totalBytes = u64(vs.f_blocks) * vs.f_frsize;
    if (vs.f_flag & ST_RDONLY) out->attributes |= kFS_VOL_SW_LOCK;
  }
  bool optical = false;
  add_fs_kind(v->path, out, optical);
  add_block_device_flags(v->dev, out, optical);
  if (optical) out->extAttributes |= kFS_VOL_EXT_EJECTABLE;
  return noErr;
}

OSErr FS_FLUSH_VOL(s16 vRefNum) {
  std::string path;
  {
    State &st = S();
    std::lock_guard<std::mutex> g(st.mu);
    Volume *v = find_volume_locked(st, vRefNum);
    if (!v) return nsvErr;
    // The path is copied so that the lock is released before the flush, which can take long.
    path = v->path;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return map_errno(errno);
  // syncfs writes out the whole file system holding fd, so any open descriptor on the volume will
  // do.
  int rc = ::syncfs(fd);
  // Saved before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  return rc == 0 ? OSErr(noErr) : map_errno(e);
}
