// File-system stand-in: items (references, catalog information, create, delete, rename, move)
// and POSIX paths.
#include "fs_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "bytes.h"
#include "clock.h"

namespace fs_detail {

// ---------------------------------------------------------------- items

static bool is_immutable(const std::string &path, const struct statx &sx) {
  // When the file system reports the immutable attribute through statx, that answer is final and
  // nothing needs opening. The ioctl below serves file systems that leave the bit out of
  // stx_attributes_mask.
  if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) return (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  // Other kinds, such as pipes and devices, are not opened, because merely opening one can block
  // or act on the device.
  if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode)) return false;
  // O_NONBLOCK and O_NOFOLLOW cover a path that became a pipe or a link since the statx. An item
  // that cannot be opened counts as not immutable.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool r = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
  ::close(fd);
  return r;
}

// An item counts as locked when no one has a write bit or when it is immutable. Mode 0444 & 0222
// is 0, so locked; 0464 & 0222 is 0020, so not locked on that ground. A link is never locked
// itself, since its mode bits mean nothing on Linux.
static bool is_locked(const std::string &path, const struct statx &sx) {
  if (S_ISLNK(sx.stx_mode)) return false;
  return (sx.stx_mode & 0222) == 0 || is_immutable(path, sx);
}

// A failed statx also gives false, so false does not prove that the item exists. Callers leave it
// to the system call that follows to report a missing item.
bool locked_path(const std::string &path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return false;
  return is_locked(path, sx);
}

// The layout is 4 + 4 + 2 + 2 + 2 + 2 = 16 bytes, big-endian, with the vertical coordinate before
// the horizontal one. It must stay the mirror image of encode_finder, or attributes already on
// disk are misread.
static void decode_finder(const u8 *b, FS_FINDER_INFO &f) {
  f.type = bytes::get_u32_be(b);
  f.creator = bytes::get_u32_be(b + 4);
  f.flags = bytes::get_u16_be(b + 8);
  f.location.v = bytes::get_s16_be(b + 10);
  f.location.h = bytes::get_s16_be(b + 12);
  f.reserved = bytes::get_u16_be(b + 14);
}

// Fields are written one at a time at fixed offsets, so the stored bytes depend neither on the
// machine's byte order nor on padding in the struct. b must have room for 16 bytes.
void encode_finder(const FS_FINDER_INFO &f, u8 *b) {
  bytes::put_u32_be(b, f.type);
  bytes::put_u32_be(b + 4, f.creator);
  bytes::put_u16_be(b + 8, f.flags);
  bytes::put_s16_be(b + 10, f.location.v);
  bytes::put_s16_be(b + 12, f.location.h);
  bytes::put_u16_be(b + 14, f.reserved);
}

// The hook is loaded once into p, so that clearing gTypeProc between the test and the call cannot
// lead to a call through null. Without a hook the type is 0.
static u32 guess_type(ConstStringPtr name) {
  FS_TYPE_FROM_NAME_PROC p = gTypeProc.load();
  return p ? p(name) : 0;
}

// Open forks of an item, as node flags.
static u16 fork_flags_locked(State &st, u64 dev, u64 ino) {
  // Flags add up over all open forks of the item: a file with both forks open gets the data,
  // resource and general bits together. Matching goes by device and inode, so the path used to
  // open it does not matter.
  u16 f = 0;
  for (auto &[r, fk] : st.forks) {
    if (fk->item.device != dev || fk->item.inode != ino) continue;
    f |= kFSNodeForkOpenMask;
    f |= fk->which == kFS_DATA_FORK ? kFSNodeDataOpenMask : kFSNodeResOpenMask;
  }
  return f;
}

// Clears info first, so whatever is not asked for in want, or cannot be read, stays 0. A fresh
// statx supplies the birth time and attributes that struct stat lacks, while sb still identifies
// the item for the open forks and the listing. The folder, lock and fork flags are set whatever
// want says.
OSErr fill_info_locked(State &st, const Volume &v, const std::string &path, const struct stat &sb, ConstStringPtr name,
                       s32 parent, s32 node, u32 want, FS_CAT_INFO *info) {
  std::memset(info, 0, sizeof *info);
  info->volume = v.ref;
  info->parentDirID = parent;
  info->nodeID = node;
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return map_errno(errno);
  bool dir = S_ISDIR(sx.stx_mode);
  if (dir) info->nodeFlags |= kFSNodeIsDirectoryMask;
  if (is_locked(path, sx)) info->nodeFlags |= kFSNodeLockedMask;
  info->nodeFlags |= fork_flags_locked(st, sb.st_dev, sb.st_ino);
  if (want & kFS_CAT_DATES) {
    s64 m = sx.stx_mtime.tv_sec, c = sx.stx_ctime.tv_sec;
    info->contentModDate = unix_to_1904(m);
    info->accessDate = unix_to_1904(sx.stx_atime.tv_sec);
    info->attributeModDate = unix_to_1904(c);
    u8 b[8];
    // The creation date comes from the first source that has one: the stored attribute, the birth
    // time, then the earlier of the modification and change times. The attribute already holds
    // seconds in the 1904 scale, as FS_SET_CAT_INFO wrote it, so it is not converted. A value of
    // any length but 8 is ignored.
    if (::lgetxattr(path.c_str(), kXATTR_CREATED, b, sizeof b) == 8) info->createDate = bytes::get_s64_be(b);
    else if (sx.stx_mask & STATX_BTIME) info->createDate = unix_to_1904(sx.stx_btime.tv_sec);
    else info->createDate = unix_to_1904(std::min(m, c));
  }
  if (want & kFS_CAT_FINDER) {
    u8 b[16];
    // Links are skipped because Linux does not keep user attributes on them. An attribute of any
    // other length than 16 is treated as absent, leaving the zeroed fields.
    if (!S_ISLNK(sx.stx_mode) && ::lgetxattr(path.c_str(), kXATTR_FINDER, b, sizeof b) == 16) {
      decode_finder(b, info->finderInfo);
    }
    if (S_ISLNK(sx.stx_mode)) {
      info->finderInfo.flags |= kIsAlias;
      struct stat target;
      // stat follows the link, unlike the calls above, so the type tells whether the target is a
      // folder. A dangling link fails here and gets a type from its own name.
      if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) info->finderInfo.type = FOURCC("fdrp");
      else info->finderInfo.type = guess_type(name);
    } else if (!dir && info->finderInfo.type == 0) {
      // A stored type of 0 counts as none, so a file with only a creator or flags set still gets a
      // type from its name.
      info->finderInfo.type = guess_type(name);
    }
  }
  if ((want & kFS_CAT_DATA_SIZES) && !dir) {
    info->dataLogicalSize = sx.stx_size;
    // stx_blocks counts units of 512 bytes whatever the block size of the file system. A 5000-byte
    // file held in two 4096-byte blocks has 16 units, so 8192 physical bytes; a sparse file can
    // have fewer physical than logical bytes.
    info->dataPhysicalSize = u64(sx.stx_blocks) * 512;
  }
  if ((want & kFS_CAT_RSRC_SIZES) && S_ISREG(sx.stx_mode)) {
    // A size of 0 asks for the attribute's length without reading it. A missing attribute gives -1
    // and leaves both sizes 0.
    ssize_t n = ::lgetxattr(path.c_str(), kXATTR_RSRC, nullptr, 0);
    if (n > 0) info->rsrcLogicalSize = info->rsrcPhysicalSize = u64(n);
  }
  if ((want & kFS_CAT_VALENCE) && dir) {
    OSErr e;
    // A folder that cannot be listed keeps valence 0 and the call still succeeds. The count comes
    // from the same kind of listing that FS_GET_NTH indexes, unconvertible names included.
    auto l = listing_locked(st, path, sb, e);
    if (l) info->valence = u32(l->items.size());
  }
  if (want & kFS_CAT_PERMS) {
    info->mode = sx.stx_mode;
    info->uid = sx.stx_uid;
    info->gid = sx.stx_gid;
  }
  return noErr;
}

// Fills a reference for the existing item at path, named name, in folder parent.
OSErr make_ref_at_locked(State &st, const Volume &v, const std::string &path, s32 parent, ConstStringPtr name,
                         FS_REF *out, struct stat *out_st) {
  struct stat sb;
  if (int e = xstat(path, sb)) return map_errno(e);
  // The reference is built in a local and copied out at the end, so a failure leaves out
  // untouched, and name may point into the very reference that out replaces.
  FS_REF r{};
  r.volume = v.ref;
  r.parentID = parent;
  r.device = sb.st_dev;
  r.inode = sb.st_ino;
  r.isFolder = S_ISDIR(sb.st_mode);
  if (r.isFolder) {
    // A folder's id comes from the volume's id table, entered there if need be, while a file's is
    // worked out from its status alone. An id of 0 means that the table could not give one.
    r.nodeID = id_for_locked(st, v, sb.st_dev, sb.st_ino, path);
    if (!r.nodeID) return dirFulErr;
  } else {
    r.nodeID = file_node_id(v, sb);
  }
  pstr::copy(r.name, name);
  if (out) *out = r;
  if (out_st) *out_st = sb;
  return noErr;
}

// The reference of a folder given by its path (its own name from the path, or the volume's).
static OSErr folder_ref_locked(State &st, const Volume &v, const std::string &path, FS_REF *out) {
  Str255 name;
  // A volume's root takes the volume's name, since the last part of its mount point need not match
  // it ("/" has none at all).
  if (path == v.path) pstr::copy(name, v.name);
  else if (OSErr e = name_from_unix(FS_PATH_NAME(path), name)) return e;
  s32 parent = parent_id_locked(st, v, path);
  if (!parent) return dirNFErr;
  return make_ref_at_locked(st, v, path, parent, name, out);
}

// Where a reference points now: its path and status, checked against its device and inode.
OSErr ref_path_locked(State &st, const FS_REF *ref, Volume *&v, std::string &path, struct stat &sb) {
  if (!ref || !ref->volume) return paramErr;
  v = find_volume_locked(st, ref->volume);
  if (!v) return nsvErr;
  // Folders are found by id, so a reference keeps working after its folder was renamed or moved;
  // its name and parentID are not consulted. A missing folder is reported as fnfErr here because
  // it is the item itself, whereas below a missing parent keeps dirNFErr.
  if (ref->isFolder && ref->nodeID >= fsRtDirID) {
    if (OSErr e = dir_path_locked(st, *v, ref->nodeID, path, &sb)) return e == dirNFErr ? fnfErr : e;
    if (ref->inode && (u64(sb.st_ino) != ref->inode || u64(sb.st_dev) != ref->device)) return fnfErr;
    return noErr;
  }
  std::string dir;
  if (OSErr e = dir_path_locked(st, *v, ref->parentID, dir)) return e;
  std::string un;
  if (OSErr e = name_to_unix(ref->name, un)) return e;
  path = join(dir, un);
  if (int e = xstat(path, sb)) return map_errno(e);
  // Another file that took over the name has a different inode and is refused. An inode of 0, as
  // FS_REF_FROM_UNIX_PATH gives for an item not there yet, skips the check and accepts whatever
  // bears the name now.
  if (ref->inode && (u64(sb.st_ino) != ref->inode || u64(sb.st_dev) != ref->device)) return fnfErr;
  return noErr;
}

// The member initializers of st and g run before this body, so the lock is already held for the
// _locked calls. On failure err is set, and v, path and sb must not be relied on.
Item::Item(s16 vref, s32 dir_id, ConstStringPtr name, FS_REF *out) : err(noErr) {
  v = find_volume_locked(st, vref);
  std::string dir, un;
  if (!v) err = nsvErr;
  else if (OSErr e = dir_path_locked(st, *v, dir_id, dir)) err = e;
  else if (OSErr e2 = name_to_unix(name, un)) err = e2;
  else {
    path = join(dir, un);
    // The status comes back through sb from the same lookup that fills the reference, so both
    // describe one and the same item.
    err = make_ref_at_locked(st, *v, path, dir_id, name, out, &sb);
  }
}

// Works out a path without checking that the item exists, which lets it serve for items about to
// be created. An empty or null name means the folder itself, and then path equals dir.
static OSErr item_path_locked(State &st, s16 vref, s32 dir_id, ConstStringPtr name, Volume *&v, std::string &dir,
                       std::string &path) {
  v = find_volume_locked(st, vref);
  if (!v) return nsvErr;
  if (OSErr e = dir_path_locked(st, *v, dir_id, dir)) return e;
  if (!name || !name[0]) {
    path = dir;
    return noErr;
  }
  std::string un;
  if (OSErr e = name_to_unix(name, un)) return e;
  path = join(dir, un);
  return noErr;
}

// The place of a new item called name in folder dir_id (bdNamErr without a name).
static OSErr new_item_path_locked(State &st, s16 vref, s32 dir_id, ConstStringPtr name, Volume *&v, std::string &dir,
                                  std::string &path) {
  // Without this test item_path_locked would answer an empty name with the folder itself, and the
  // caller would try to create something at the folder's own path.
  if (!name || !name[0]) return bdNamErr;
  return item_path_locked(st, vref, dir_id, name, v, dir, path);
}

// Removes the cached listing of dir after its contents changed, so that the next listing_locked
// cannot hand back the old one. The match is by device and inode, not by path. A folder that
// cannot be read is passed over silently, and the loop ends at the erase, which invalidates the
// iterator.
static void drop_listing_locked(State &st, const std::string &dir) {
  struct stat sb;
  if (::lstat(dir.c_str(), &sb) != 0) return;
  for (auto i = st.listings.begin(); i != st.listings.end(); ++i)
    if ((*i)->dev == u64(sb.st_dev) && (*i)->ino == u64(sb.st_ino)) {
      st.listings.erase(i);
      return;
    }
}

// Replaces all 16 bytes at once, creating the attribute if it is missing. Fields the caller did
// not fill in are therefore overwritten too, not merged with what was stored.
static OSErr write_finder(const std::string &path, const FS_FINDER_INFO &f) {
  u8 b[16];
  encode_finder(f, b);
  if (::lsetxattr(path.c_str(), kXATTR_FINDER, b, sizeof b, 0) != 0) return map_errno(errno);
  return noErr;
}

// Puts from at to only while to is free, in one step, so that two writers racing for one name
// cannot both find it free: the rename refuses an existing target itself, or (on a file system
// that cannot, such as some network shares) a file takes the name by a hard link, which the
// system refuses for a taken name, and leaves its old one. Only a folder there, or a file
// system without links, is left to a check before the rename.
static int rename_noreplace(const std::string &from, const std::string &to) {
  if (int e = injected_fault(kFS_FAULT_RENAME, from)) return e;
  // This second seam stands in for the errno of renameat2: an injected EINVAL or ENOSYS leads a
  // test into the hard-link path, while the first seam fails the whole rename.
  int e = injected_fault(kFS_FAULT_NOREPLACE, from);
  if (!e) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    e = errno;
  }
  // These two mean that the flag or the call is not supported. Others, above all EEXIST for a
  // taken name, are final: falling through on them would lose the refusal. EINVAL also arises for
  // a folder moved into itself, which the plain rename below refuses again.
  if (e != EINVAL && e != ENOSYS) return e;
  struct stat sb;
  if (::lstat(from.c_str(), &sb) != 0) return errno;
  if (!S_ISDIR(sb.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return 0;
      // Saved first, because the unlink that takes the new name back can change errno.
      const int u = errno;
      ::unlink(to.c_str());  // never one file under both names
      return u;
    }
    // These say that no link can be made here, or that the file has its full number of links, so
    // the check and plain rename take over. Any other error, EEXIST included, ends the attempt.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return errno;
  }
  if (::lstat(to.c_str(), &sb) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Knows just the forks in this program's own table; files held open by other processes go
// unnoticed. Because the comparison is by inode, a file opened under another hard link counts as
// open too.
static bool item_is_open_locked(State &st, u64 dev, u64 ino) {
  for (auto &[r, f] : st.forks)
    if (f->item.device == dev && f->item.inode == ino) return true;
  return false;
}

// Locks with the immutable attribute where that works and by removing the write bits elsewhere;
// unlocking undoes whichever is present. Through the mode, 0664 becomes 0664 & 07555 = 0444, and
// unlocking gives 0444 | 0200 = 0644: the owner's bit returns, the group's does not.
static OSErr set_lock(const std::string &path, bool lock) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return map_errno(errno);
  if (S_ISLNK(sx.stx_mode)) return paramErr;
  bool imm = is_immutable(path, sx);
  bool ro = (sx.stx_mode & 0222) == 0;
  if (lock == (imm || ro)) return noErr;
  if (lock) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      bool done = false;
      // The present flags are read first because FS_IOC_SETFLAGS replaces the whole set, and the
      // other flags must survive.
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      ::close(fd);
      if (done) {
        struct statx chk;
        // The flag is read back, so a file system that accepts the ioctl without keeping the flag
        // still ends up in the chmod below.
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &chk) == 0 && is_immutable(path, chk))
          return noErr;
      }
    }
    // No immutable attribute here (or not allowed to set it): take the write bits away.
    if (::chmod(path.c_str(), sx.stx_mode & 07555) != 0) return map_errno(errno);
    return noErr;
  }
  // This has to come before the chmod: the system refuses mode changes on an immutable item.
  if (imm) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return map_errno(errno);
    int flags = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (rc == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    // errno is kept before close can change it.
    int e = errno;
    ::close(fd);
    if (rc != 0) return map_errno(e);
  }
  if (ro && ::chmod(path.c_str(), (sx.stx_mode & 07777) | S_IWUSR) != 0) return map_errno(errno);
  return noErr;
}

}  // namespace fs_detail

using namespace fs_detail;

// ================================================================ items

OSErr FS_MAKE_REF(s16 vRefNum, s32 dirID, ConstStringPtr name, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v = find_volume_locked(st, vRefNum);
  if (!v) return nsvErr;
  // fsRtParID stands above the root, and the one item in it is the volume itself. Its name is
  // matched without regard to case, and an empty name has no folder to stand for.
  if (dirID == fsRtParID) {
    if (!name || !name[0]) return dirNFErr;
    if (!names_equal_nocase(name, v->name)) return fnfErr;
    return folder_ref_locked(st, *v, v->path, out);
  }
  std::string dir;
  if (OSErr e = dir_path_locked(st, *v, dirID, dir)) return e;
  if (!name || !name[0]) return folder_ref_locked(st, *v, dir, out);
  std::string un;
  if (OSErr e = name_to_unix(name, un)) return e;
  // The reference carries the name as the caller gave it. Everything after this finds a file again
  // through that name and dirID.
  return make_ref_at_locked(st, *v, join(dir, un), dirID, name, out);
}

OSErr FS_GET_CAT_INFO(const FS_REF *ref, u32 want, FS_CAT_INFO *info) {
  if (!info) return paramErr;
  Item found(ref);
  if (found.err) return found.err;
  // For a file these are still right, as ref_path_locked has just found it through this parent.
  // ref->name may be out of date for a folder, but fill_info_locked uses the name only to guess
  // the type of files and links.
  s32 parent = ref->parentID, node = ref->nodeID;
  if (S_ISDIR(found.sb.st_mode)) {
    parent = parent_id_locked(found.st, *found.v, found.path);  // the folder may have moved since
    node = id_for_locked(found.st, *found.v, found.sb.st_dev, found.sb.st_ino, found.path);
  }
  return fill_info_locked(found.st, *found.v, found.path, found.sb, ref->name, parent, node, want, info);
}

OSErr FS_GET_NTH(s16 vRefNum, s32 dirID, s32 index, u32 want, FS_CAT_INFO *info, FS_REF *ref) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v = find_volume_locked(st, vRefNum);
  if (!v) return nsvErr;
  std::string dir;
  struct stat dsb;
  if (OSErr e = dir_path_locked(st, *v, dirID, dir, &dsb)) return e;
  OSErr e;
  // l must stay alive to the end of the call, since it refers into its items. Filling in the
  // valence of a subfolder asks for another listing, which may push this one out of the cache.
  auto l = listing_locked(st, dir, dsb, e);
  if (!l) return e;
  // Indexes start at 1: with 3 items, 1 to 3 are valid, and 0 or 4 gives fnfErr, which a caller's
  // loop can take as the end.
  if (index < 1 || std::size_t(index) > l->items.size()) return fnfErr;
  const ListItem &it = l->items[std::size_t(index - 1)];
  // An item whose name cannot be converted keeps its index and reports its own error, so a caller
  // can step over it without shifting the items after it.
  if (it.name_err) return it.name_err;
  std::string path = join(dir, it.unix_name);
  FS_REF r;
  struct stat sb;
  if (OSErr e2 = make_ref_at_locked(st, *v, path, dirID, it.name, &r, &sb)) return e2;
  if (info)
    if (OSErr e3 = fill_info_locked(st, *v, path, sb, it.name, dirID, r.nodeID, want, info)) return e3;
  if (ref) *ref = r;
  return noErr;
}

OSErr FS_SET_CAT_INFO(const FS_REF *ref, u32 which, const FS_CAT_INFO *info) {
  if (!info) return paramErr;
  Item found(ref);
  if (found.err) return found.err;
  // The parts are applied in order with no undo: if a later one fails, the earlier ones stay. The
  // lock comes last because an item just made immutable would refuse the attribute and date
  // changes.
  if (which & kFS_CAT_FINDER)
    if (OSErr e = write_finder(found.path, info->finderInfo)) return e;
  if (which & kFS_CAT_SET_CREATE_DATE) {
    u8 b[8];
    // Kept as an attribute because Linux has no call to set a birth time. The value goes in
    // unconverted and fill_info_locked returns it the same way.
    bytes::put_s64_be(b, info->createDate);
    if (::lsetxattr(found.path.c_str(), kXATTR_CREATED, b, sizeof b, 0) != 0) return map_errno(errno);
  }
  if (which & (kFS_CAT_SET_MOD_DATE | kFS_CAT_SET_ACCESS_DATE)) {
    timespec ts[2];
    // UTIME_OMIT leaves a time as it is, so setting one date does not disturb the other. ts[0] is
    // the access time and ts[1] the modification time, the order utimensat expects.
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
    if (which & kFS_CAT_SET_ACCESS_DATE) {
      ts[0].tv_sec = time_t(info->accessDate - kCLK_1904_TO_1970);
      ts[0].tv_nsec = 0;
    }
    if (which & kFS_CAT_SET_MOD_DATE) {
      // Inverse of unix_to_1904: a date equal to kCLK_1904_TO_1970 becomes 0, the start of Unix
      // time.
      ts[1].tv_sec = time_t(info->contentModDate - kCLK_1904_TO_1970);
      ts[1].tv_nsec = 0;
    }
    if (::utimensat(AT_FDCWD, found.path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return map_errno(errno);
  }
  if (which & kFS_CAT_SET_LOCK)
    if (OSErr e = set_lock(found.path, (info->nodeFlags & kFSNodeLockedMask) != 0)) return e;
  return noErr;
}

OSErr FS_CREATE_FILE(s16 vRefNum, s32 dirID, ConstStringPtr name, u32 creator, u32 type, FS_REF *out) {
  return FS_CREATE_FILE_SIZED(vRefNum, dirID, name, creator, type, 0, out);
}

OSErr FS_CREATE_FILE_SIZED(s16 vRefNum, s32 dirID, ConstStringPtr name, u32 creator, u32 type, u64 length,
                           FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string dir, path;
  if (OSErr e = new_item_path_locked(st, vRefNum, dirID, name, v, dir, path)) return e;
  // O_EXCL makes testing the name and taking it one step, so an existing item is never opened or
  // emptied, and even a dangling link counts as taken.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return map_errno(errno);
  // Sets the length without writing data; the new range reads as zeros. A length of 0 needs no
  // call.
  if (length && ::ftruncate(fd, off_t(length)) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());  // made here a moment ago: not left half made
    return map_errno(e);
  }
  ::close(fd);
  if (type || creator) {
    FS_FINDER_INFO f{};
    f.type = type;
    f.creator = creator;
    write_finder(path, f);  // without attributes the type comes from the extension
  }
  drop_listing_locked(st, dir);
  return out ? make_ref_at_locked(st, *v, path, dirID, name, out) : OSErr(noErr);
}

OSErr FS_CREATE_DIR(s16 vRefNum, s32 dirID, ConstStringPtr name, s32 *newDirID, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string dir, path;
  if (OSErr e = new_item_path_locked(st, vRefNum, dirID, name, v, dir, path)) return e;
  // mkdir itself refuses a taken name, so no check comes before it.
  if (::mkdir(path.c_str(), 0777) != 0) return map_errno(errno);
  drop_listing_locked(st, dir);
  FS_REF r;
  // The reference is made even when out is null, because this is what enters the folder in the id
  // table and yields newDirID.
  if (OSErr e = make_ref_at_locked(st, *v, path, dirID, name, &r)) return e;
  if (newDirID) *newDirID = r.nodeID;
  if (out) *out = r;
  return noErr;
}

OSErr FS_DELETE(const FS_REF *ref) {
  Item found(ref);
  if (found.err) return found.err;
  if (found.path == found.v->path) return fBsyErr;
  // The system would let both an open file and a read-only one be unlinked, as that needs rights
  // on the folder alone. This test and the next one supply the refusal.
  if (item_is_open_locked(found.st, found.sb.st_dev, found.sb.st_ino)) return fBsyErr;
  if (locked_path(found.path)) return fLckdErr;
  bool dir = S_ISDIR(found.sb.st_mode);
  if ((dir ? ::rmdir(found.path.c_str()) : ::unlink(found.path.c_str())) != 0) return map_errno(errno);
  if (dir) {
    VolIds &ids = found.st.ids[found.v->path];
    // The entry has to go because the file system may give the same inode to the next new folder,
    // which would then be taken for the deleted one. Dropping an entry cannot be expressed by
    // appending lines, hence the compaction.
    auto n = ids.by_node.find({u64(found.sb.st_dev), u64(found.sb.st_ino)});
    if (n != ids.by_node.end()) {
      forget_node_locked(ids, n->second);
      note_compact_locked(found.st);
    }
  }
  drop_listing_locked(found.st, FS_PATH_FOLDER(found.path));
  return noErr;
}

OSErr FS_RENAME(const FS_REF *ref, ConstStringPtr new_name, FS_REF *out) {
  Item found(ref);
  if (found.err) return found.err;
  if (found.path == found.v->path) return paramErr;  // volumes are not renamed here
  std::string un;
  if (OSErr e = name_to_unix(new_name, un)) return e;
  std::string dir = FS_PATH_FOLDER(found.path);
  std::string to = join(dir, un);
  FS_REF cur = *ref;
  // When the name stays the same nothing is moved or checked for a lock, but out is still filled.
  if (to != found.path) {
    if (locked_path(found.path)) return fLckdErr;
    if (int e = rename_noreplace(found.path, to)) return map_errno(e);
    // Without this the table would keep the old places of the folder and of everything below it,
    // and their ids would no longer lead to them directly.
    if (S_ISDIR(found.sb.st_mode)) moved_locked(found.st, *found.v, found.path, to);
    drop_listing_locked(found.st, dir);
  }
  if (out) {
    // A folder was found by id and may sit elsewhere than ref says, so its parent is worked out
    // from the path; a file was found through parentID itself.
    s32 parent = S_ISDIR(found.sb.st_mode) ? parent_id_locked(found.st, *found.v, to) : cur.parentID;
    return make_ref_at_locked(found.st, *found.v, to, parent, new_name, out);
  }
  return noErr;
}

// Puts path at to over the item there: by the rename itself where the kinds match (a folder
// only over an empty one), so the old item is gone only once the new one is in its place;
// across kinds the two are exchanged and the old one, now at path, is removed.
static OSErr rename_replacing_locked(State &st, const Volume &v, const std::string &path, const struct stat &sb,
                                     const std::string &to) {
  struct stat tsb;
  // With the target free, the move still goes through rename_noreplace, so an item that appears
  // there in the meantime is refused rather than replaced without the checks below.
  if (::lstat(to.c_str(), &tsb) != 0) return map_errno(errno == ENOENT ? rename_noreplace(path, to) : errno);
  if (item_is_open_locked(st, tsb.st_dev, tsb.st_ino)) return fBsyErr;
  if (locked_path(to)) return fLckdErr;
  if (int e = injected_fault(kFS_FAULT_RENAME, path)) return map_errno(e);
  const bool dir = S_ISDIR(tsb.st_mode);
  // tsb describes the item being replaced and sb the one that moves; dir refers to the former from
  // here on.
  if (dir == S_ISDIR(sb.st_mode)) {
    if (::rename(path.c_str(), to.c_str()) != 0) return map_errno(errno);
  } else {
    if (dir) {  // refuse a folder with items before anything moves
      DIR *d = ::opendir(to.c_str());
      if (!d) return map_errno(errno);
      int n = 0;
      while (dirent *de = ::readdir(d)) n += std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..");
      ::closedir(d);
      if (n) return fBsyErr;
    }
    // A plain rename refuses to put a file over a folder or the reverse. After the exchange path
    // holds the old target, which is why dir selects between rmdir and unlink.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) return map_errno(errno);
    if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return map_errno(errno);
  }
  // The replaced folder's id is dropped here, before move_item calls moved_locked to give the
  // incoming item's entries this same place.
  if (dir) {
    VolIds &t = st.ids[v.path];
    auto n = t.by_node.find({u64(tsb.st_dev), u64(tsb.st_ino)});
    if (n != t.by_node.end()) {
      forget_node_locked(t, n->second);
      note_compact_locked(st);
    }
  }
  return noErr;
}

static OSErr move_item(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, bool replace,
                       FS_REF *out) {
  Item found(ref);
  if (found.err) return found.err;
  Volume *dv;
  std::string dest;
  struct stat dsb;
  if (OSErr e = ref_path_locked(found.st, dest_folder, dv, dest, dsb)) return e == fnfErr ? dirNFErr : e;
  if (!S_ISDIR(dsb.st_mode)) return errFSNotAFolder;
  if (found.v->ref != dv->ref) return diffVolErr;
  if (found.path == found.v->path) return badMovErr;
  Str255 name;
  // Without a new name the present one is kept, read from the path just found, as the name in a
  // folder's reference may be out of date.
  if (new_name && new_name[0]) pstr::copy(name, new_name);
  else if (OSErr e = name_from_unix(FS_PATH_NAME(found.path), name)) return e;
  std::string un;
  if (OSErr e = name_to_unix(name, un)) return e;
  std::string to = join(dest, un);
  // The added "/" keeps siblings apart: with "/a/b" moving, "/a/b/c" starts with "/a/b/" and is
  // refused, while "/a/bc" does not and is allowed.
  if (S_ISDIR(found.sb.st_mode) && (dest == found.path || dest.compare(0, found.path.size() + 1, found.path + "/") == 0)) return badMovErr;
  if (to != found.path) {
    if (locked_path(found.path)) return fLckdErr;
    if (OSErr e = replace ? rename_replacing_locked(found.st, *found.v, found.path, found.sb, to)
                          : map_errno(rename_noreplace(found.path, to)))
      return e;
    if (S_ISDIR(found.sb.st_mode)) moved_locked(found.st, *found.v, found.path, to);
    drop_listing_locked(found.st, FS_PATH_FOLDER(found.path));
    drop_listing_locked(found.st, dest);
  }
  if (out) {
    s32 parent = id_for_locked(found.st, *found.v, dsb.st_dev, dsb.st_ino, dest);
    // The root's id is fixed, so it overrides whatever the table gave.
    if (dest == found.v->path) parent = fsRtDirID;
    return make_ref_at_locked(found.st, *found.v, to, parent, name, out);
  }
  return noErr;
}

OSErr FS_MOVE(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, FS_REF *out) {
  return move_item(ref, dest_folder, new_name, false, out);
}

OSErr FS_MOVE_REPLACING(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, FS_REF *out) {
  return move_item(ref, dest_folder, new_name, true, out);
}

OSErr FS_RESOLVE_ALIAS(FS_REF *ref, bool *is_folder, bool *was_alias) {
  if (was_alias) *was_alias = false;
  std::string path;
  {
    // The lock ends with this block because FS_REF_FROM_UNIX_PATH below takes the same mutex,
    // which is not recursive; holding it across that call would deadlock.
    State &st = S();
    std::lock_guard<std::mutex> g(st.mu);
    Volume *v;
    struct stat sb;
    if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
    if (!S_ISLNK(sb.st_mode)) {
      if (is_folder) *is_folder = S_ISDIR(sb.st_mode);
      return noErr;
    }
  }
  // Follows the whole chain of links, not just the first. A missing target and a loop both come
  // out as fnfErr.
  char *real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno == ENOENT || errno == ELOOP ? fnfErr : map_errno(errno);
  std::string target = real;
  std::free(real);
  FS_REF r;
  if (OSErr e = FS_REF_FROM_UNIX_PATH(target.c_str(), &r)) return e;
  // An inode of 0 means that the target vanished after realpath found it. ref is not overwritten
  // until this test has passed.
  if (!r.inode) return fnfErr;
  *ref = r;
  if (is_folder) *is_folder = r.isFolder;
  if (was_alias) *was_alias = true;
  return noErr;
}


// ================================================================ POSIX paths

OSErr FS_REF_FROM_UNIX_PATH(const char *path, FS_REF *out) {
  if (!path || !*path || !out) return paramErr;
  std::string p = path;
  if (p[0] != '/') {
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd) return map_errno(errno);
    p = join(cwd, p);
    std::free(cwd);
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string base = FS_PATH_NAME(p);
  std::string folder, item;
  // These have no last name that could be kept, so the whole path is resolved. For "/a/link" only
  // "/a" is resolved and "link" is added back, so the reference is to the link itself.
  bool whole = base == "." || base == ".." || p == "/";
  // The item itself is not followed (a link stays a link); its folder is resolved.
  char *real = ::realpath(whole ? p.c_str() : FS_PATH_FOLDER(p).c_str(), nullptr);
  if (!real) return errno == ENOENT ? dirNFErr : map_errno(errno);
  folder = real;
  std::free(real);
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  if (whole) {
    v = volume_of_path_locked(st, folder);
    if (!v) return nsvErr;
    return folder_ref_locked(st, *v, folder, out);
  }
  item = join(folder, base);
  // The volume is sought for the item, not its folder: a mount point lies in a folder of one
  // volume but is the root of another, and the next test answers it with that root.
  v = volume_of_path_locked(st, item);
  if (!v) return nsvErr;
  if (item == v->path) return folder_ref_locked(st, *v, item, out);
  struct stat fsb;
  if (int e = xstat(folder, fsb)) return map_errno(e);
  s32 parent = folder == v->path ? fsRtDirID : id_for_locked(st, *v, fsb.st_dev, fsb.st_ino, folder);
  if (!parent) return dirFulErr;
  Str255 name;
  if (OSErr e = name_from_unix(base, name)) return e;
  struct stat sb;
  int e = xstat(item, sb);
  // A missing item in an existing folder is a success: the reference holds volume, parent and
  // name, with inode and nodeID 0. Callers must test inode to tell it from an item that exists.
  if (e == ENOENT) {
    FS_REF r{};
    r.volume = v->ref;
    r.parentID = parent;
    pstr::copy(r.name, name);
    *out = r;
    return noErr;
  }
  if (e) return map_errno(e);
  return make_ref_at_locked(st, *v, item, parent, name, out);
}

OSErr FS_REF_TO_UNIX_PATH(const FS_REF *ref, std::string &out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  struct stat sb;
  // out may have been changed even when an error is returned, since the path is set before the
  // identity check.
  return ref_path_locked(st, ref, v, out, sb);
}

OSErr FS_ITEM_TO_UNIX_PATH(s16 vRefNum, s32 dirID, ConstStringPtr name, std::string &out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string dir;
  // The item need not exist, unlike in FS_REF_TO_UNIX_PATH, as no status is read for it.
  return item_path_locked(st, vRefNum, dirID, name, v, dir, out);
}

OSErr FS_EXCHANGE(const FS_REF *a, const FS_REF *b) {
  if (!a || !b) return paramErr;
  // Both references are resolved under one lock. Two Item objects would not do, as the second
  // would try to lock the mutex this thread already holds.
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *va = nullptr, *vb = nullptr;
  std::string pa, pb;
  struct stat sa {}, sb {};
  if (OSErr e = ref_path_locked(st, a, va, pa, sa)) return e;
  if (OSErr e = ref_path_locked(st, b, vb, pb, sb)) return e;
  // Folders are refused; nothing here updates the id table, which an exchange of folders would
  // require.
  if (S_ISDIR(sa.st_mode) || S_ISDIR(sb.st_mode)) return notAFileErr;
  if (va != vb || sa.st_dev != sb.st_dev) return diffVolErr;
  if (locked_path(pa) || locked_path(pb)) return fLckdErr;
  int e = injected_fault(kFS_FAULT_EXCHANGE, pa);
  if (!e && ::renameat2(AT_FDCWD, pa.c_str(), AT_FDCWD, pb.c_str(), RENAME_EXCHANGE) != 0) e = errno;
  // Reported apart from other failures, so a caller can tell that exchange is unsupported here
  // from an exchange that failed.
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return unimpErr;  // the file system cannot
  if (e == EXDEV) return diffVolErr;
  if (e) return map_errno(e);
  // Names stay while the inodes behind them trade places. A reference made earlier with its inode
  // filled in therefore no longer matches at its old name and gives fnfErr until it is made anew.
  drop_listing_locked(st, FS_PATH_FOLDER(pa));
  drop_listing_locked(st, FS_PATH_FOLDER(pb));
  return noErr;
}
