// File-system stand-in over POSIX paths (see fs.h for the model).
#include "fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "cp1252.h"

namespace {

constexpr const char *kXATTR_FINDER = "user.vexa.FinderInfo";
constexpr const char *kXATTR_RSRC = "user.vexa.ResourceFork";
constexpr const char *kXATTR_CREATED = "user.vexa.CreateDate";
constexpr const char *kID_TABLE_NAME = "Directory IDs";
constexpr const char *kID_TABLE_HEADER = "VEXA directory ids 1";
constexpr s16 kROOT_VREF = -100;
// Folders visited at most when a folder that moved is looked for by its inode.
constexpr std::size_t kRELOCATE_BUDGET = 2000;
// New lines kept before they are appended to the id table.
constexpr int kID_APPEND_EVERY = 64;
constexpr std::size_t kLISTING_CACHE = 8;

// ---------------------------------------------------------------- state

struct Volume {
  s16 ref = 0;
  std::string path;  // "/" or the mount point
  u64 dev = 0;
  u64 root_ino = 0;
  u64 mnt_id = 0;  // tells a remount apart from the volume that was there before
  Str255 name{};
  bool mounted = false;
  bool retired = false;  // was seen gone: a volume mounted there later is a new one
};

struct DirEntry {
  u64 dev = 0;
  u64 ino = 0;
  std::string rel;  // place below the volume's mount point, "" never (the root is id 2)
  bool verified = false;  // seen in this run at its place
  u64 born = 0;  // birth time in ns, 0 unknown: tells a reused inode from the folder that had it
  bool gone = false;  // its inode was seen on a newer folder: kept, so that no other takes the id
};

// Ids of one volume, keyed by its mount point so that they survive a remount.
struct VolIds {
  std::map<s32, DirEntry> by_id;
  std::map<std::pair<u64, u64>, s32> by_node;
  s32 next_side = kFS_SIDE_ID_BASE;
};

struct Fork {
  std::mutex m;
  s16 ref = 0;
  FS_REF item{};
  u8 which = kFS_DATA_FORK;
  bool can_read = true;
  bool can_write = false;
  bool shared_write = false;
  bool deny_read = false;
  bool deny_write = false;
  int fd = -1;
  u64 mark = 0;
  std::vector<u8> rsrc;  // the resource fork, written back at flush and close
  bool rsrc_dirty = false;
  ~Fork() {
    if (fd >= 0) ::close(fd);
  }
};

struct ListItem {
  std::string unix_name;
  Str255 name;
  OSErr name_err;
};

struct Listing {
  u64 dev = 0, ino = 0;
  timespec mtime{}, ctime{};
  bool stable = false;  // the folder was last changed well before it was read
  std::vector<ListItem> items;
};

struct IterState;

struct State {
  std::mutex mu;
  std::string volumes_root = "/Volumes";
  Str255 root_name{4, 'R', 'o', 'o', 't'};
  std::string id_folder;
  std::vector<Volume> volumes;  // every volume seen in this run, in order of first sight
  s16 next_vref = kROOT_VREF - 1;
  std::map<std::string, VolIds> ids;
  bool ids_dirty = false;    // something is not in the file yet
  bool ids_compact = false;  // entries were dropped or moved: rewrite the file
  std::string ids_pending;   // lines to append
  int ids_pending_lines = 0;
  std::size_t ids_appended = 0;  // lines appended since the file was last rewritten
  std::map<s16, std::shared_ptr<Fork>> forks;
  s16 next_fork = 1;
  std::deque<std::shared_ptr<Listing>> listings;
  bool atexit_set = false;
};

State &S() {
  static State *s = new State;  // never destroyed: forks and ids are written at exit first
  return *s;
}

std::atomic<FS_TYPE_FROM_NAME_PROC> gTypeProc{nullptr};

std::atomic<FS_FAULT_PROC> gFault{nullptr};

// The errno a test's fault seam gives the call op on path, 0 to let it run.
int injected_fault(u32 op, const std::string &path) {
  FS_FAULT_PROC f = gFault.load(std::memory_order_acquire);
  return f ? f(op, path.c_str()) : 0;
}

// ---------------------------------------------------------------- small helpers

bool same_ts(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string join(const std::string &dir, const std::string &name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string dirname_of(const std::string &p) {
  auto k = p.find_last_of('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return p.substr(0, k);
}

std::string basename_of(const std::string &p) {
  auto k = p.find_last_of('/');
  return k == std::string::npos ? p : p.substr(k + 1);
}

u8 fold(u8 c) { return (c >= 'a' && c <= 'z') || c >= 0xC0 ? u8(c & ~0x20) : c; }

int compare_names(ConstStringPtr a, ConstStringPtr b) {
  std::size_t n = std::min(a[0], b[0]);
  for (std::size_t i = 1; i <= n; ++i) {
    u8 x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  return 0;
}

bool names_equal_nocase(ConstStringPtr a, ConstStringPtr b) { return compare_names(a, b) == 0; }

void copy_pstr(StringPtr dst, ConstStringPtr src) { std::memcpy(dst, src, std::size_t(src[0]) + 1); }

s64 unix_to_1904(s64 secs) { return secs + kFS_UNIX_TO_1904; }

int xstat(const std::string &path, struct stat &st) { return ::lstat(path.c_str(), &st) == 0 ? 0 : errno; }

// ---------------------------------------------------------------- names

bool hex_digit(char c, u32 &v) {
  if (c >= '0' && c <= '9') v = u32(c - '0');
  else if (c >= 'A' && c <= 'F') v = u32(c - 'A' + 10);
  else return false;
  return true;
}

bool representable(char32_t c) {
  u8 b;
  return cp1252::from_unicode(c, b);
}

// The escape that starts after a '%' at s[j]: "u{HEX}" for a code point cp1252 cannot hold
// (or '%' itself), "x{HH}" for a byte that is not UTF-8. Only the form this code writes
// counts (upper-case hex, no leading zeros), so every other text stays literal.
enum class Esc { none, code, byte };
Esc parse_escape(std::string_view s, std::size_t j, u32 &value, std::size_t &len) {
  if (j >= s.size()) return Esc::none;
  char kind = s[j];
  if ((kind != 'u' && kind != 'x') || j + 1 >= s.size() || s[j + 1] != '{') return Esc::none;
  std::size_t k = j + 2;
  u32 v = 0;
  std::size_t digits = 0;
  while (k < s.size() && s[k] != '}') {
    u32 d;
    if (!hex_digit(s[k], d) || digits == 6) return Esc::none;
    if (digits == 0 && d == 0) return Esc::none;
    v = (v << 4) | d;
    ++digits;
    ++k;
  }
  if (k >= s.size() || digits == 0) return Esc::none;
  len = k + 1 - j;
  value = v;
  if (kind == 'x') return digits == 2 && v >= 0x80 ? Esc::byte : Esc::none;
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return Esc::none;
  if (v == '%' || !representable(char32_t(v))) return Esc::code;
  return Esc::none;
}

void append_hex(std::string &out, u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  out += buf;
}

OSErr name_to_unix(ConstStringPtr name, std::string &out) {
  out.clear();
  if (!name || name[0] == 0) return bdNamErr;
  std::string_view s(reinterpret_cast<const char *>(name + 1), name[0]);
  for (std::size_t i = 0; i < s.size();) {
    u8 b = u8(s[i]);
    if (b == 0 || b == ':') return bdNamErr;
    if (b == '/') {
      out += ':';
      ++i;
      continue;
    }
    if (b == '%') {
      u32 v;
      std::size_t len;
      Esc e = parse_escape(s, i + 1, v, len);
      if (e == Esc::code) {
        cp1252::append_utf8(out, char32_t(v));
        i += 1 + len;
        continue;
      }
      if (e == Esc::byte) {
        out += char(v);
        i += 1 + len;
        continue;
      }
    }
    cp1252::append_utf8(out, cp1252::to_unicode(b));
    ++i;
  }
  if (out == "." || out == ".." || out.size() > NAME_MAX) return bdNamErr;
  return noErr;
}

bool unix_name_valid(std::string_view s) {
  // Longer names cannot exist on disk and could not be written back.
  if (s.empty() || s == "." || s == ".." || s.size() > NAME_MAX) return false;
  return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

OSErr name_from_unix(std::string_view s, StringPtr out) {
  out[0] = 0;
  if (!unix_name_valid(s)) return bdNamErr;
  std::string r;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      u32 v;
      std::size_t len;
      if (parse_escape(s, i + 1, v, len) != Esc::none) {
        r += "%u{25}";
        ++i;
        continue;
      }
    }
    std::size_t at = i;
    char32_t c;
    if (!cp1252::decode_utf8(s, i, c)) {
      r += "%x{";
      append_hex(r, u8(s[at]));
      r += '}';
      continue;
    }
    u8 b;
    if (c == ':') r += '/';
    else if (cp1252::from_unicode(c, b)) r += char(b);
    else {
      r += "%u{";
      append_hex(r, u32(c));
      r += '}';
    }
  }
  if (r.size() > 255) return bdNamErr;
  out[0] = u8(r.size());
  std::memcpy(out + 1, r.data(), r.size());
  return noErr;
}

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
    default: return ioErr;
  }
}

// ---------------------------------------------------------------- id table file

std::string id_line(const std::string &vpath, s32 id, const DirEntry &e) {
  return FS_ESCAPE_FIELD(vpath) + "\t" + std::to_string(id) + "\t" + std::to_string(e.dev) + "\t" +
         std::to_string(e.ino) + "\t" + FS_ESCAPE_FIELD(e.rel) + (e.born ? "\t" + std::to_string(e.born) : "") + "\n";
}

void forget_node_locked(VolIds &t, s32 id) {
  auto it = t.by_id.find(id);
  if (it == t.by_id.end()) return;
  // The inode may have passed to a newer folder with an id of its own: that one stays.
  auto n = t.by_node.find({it->second.dev, it->second.ino});
  if (n != t.by_node.end() && n->second == id) t.by_node.erase(n);
  t.by_id.erase(it);
}

OSErr save_ids_locked(State &st) {
  auto clean = [&st] {
    st.ids_dirty = st.ids_compact = false;
    st.ids_pending.clear();
    st.ids_pending_lines = 0;
    st.ids_appended = 0;
  };
  if (st.id_folder.empty()) {
    clean();
    return noErr;
  }
  std::string text = std::string(kID_TABLE_HEADER) + "\n";
  for (auto &[vpath, t] : st.ids)
    for (auto &[id, e] : t.by_id) text += id_line(vpath, id, e);
  if (int err = FS_REPLACE_FILE(st.id_folder, kID_TABLE_NAME, text, 0644, false)) return map_errno(err);
  clean();
  return noErr;
}

OSErr load_ids_locked(State &st) {
  st.ids.clear();
  st.ids_dirty = st.ids_compact = false;
  st.ids_pending.clear();
  st.ids_pending_lines = 0;
  st.ids_appended = 0;
  if (st.id_folder.empty()) return noErr;
  std::string path = join(st.id_folder, kID_TABLE_NAME);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? OSErr(noErr) : map_errno(errno);
  std::string text;
  FS_READ_TO_END(fd, text);  // what was read before a failure still counts
  ::close(fd);
  std::size_t pos = 0;
  std::string_view line;
  if (!FS_NEXT_LINE(text, pos, line) || line != kID_TABLE_HEADER) return noErr;  // not ours: start afresh
  while (FS_NEXT_LINE(text, pos, line)) {
    // A sixth field, the birth time, follows where it was known (older lines have five).
    std::string_view f[6];
    const bool with_birth = FS_SPLIT_FIELDS(line, f, 6);
    if (!with_birth && !FS_SPLIT_FIELDS(line, f, 5)) continue;
    std::string vpath, rel;
    if (!FS_UNESCAPE_FIELD(f[0], vpath) || !FS_UNESCAPE_FIELD(f[4], rel) || vpath.empty() || rel.empty()) continue;
    char *end = nullptr;
    std::string n1(f[1]), n2(f[2]), n3(f[3]);
    long long id = std::strtoll(n1.c_str(), &end, 10);
    if (*end || id <= fsRtDirID || id > INT32_MAX) continue;
    unsigned long long dev = std::strtoull(n2.c_str(), &end, 10);
    if (*end) continue;
    unsigned long long ino = std::strtoull(n3.c_str(), &end, 10);
    if (*end) continue;
    unsigned long long born = 0;
    if (with_birth) {
      std::string n5(f[5]);
      born = std::strtoull(n5.c_str(), &end, 10);
      if (*end) continue;
    }
    VolIds &t = st.ids[vpath];
    ++st.ids_appended;
    // Later lines (appended changes) replace earlier ones.
    forget_node_locked(t, s32(id));
    auto old = t.by_node.find({dev, ino});
    if (old != t.by_node.end()) forget_node_locked(t, old->second);
    DirEntry e;
    e.dev = dev;
    e.ino = ino;
    e.rel = rel;
    e.born = born;
    t.by_id[s32(id)] = e;
    t.by_node[{dev, ino}] = s32(id);
    if (id >= kFS_SIDE_ID_BASE && id >= t.next_side) t.next_side = s32(std::min<long long>(id + 1, INT32_MAX));
  }
  return noErr;
}

// Appends the pending lines, or rewrites the whole file when entries went away or the
// appended lines outnumber the entries (so the file stays proportional to the table).
OSErr flush_ids_locked(State &st) {
  if (!st.ids_dirty) return noErr;
  std::size_t entries = 0;
  for (auto &[vpath, t] : st.ids) entries += t.by_id.size();
  std::string path = join(st.id_folder, kID_TABLE_NAME);
  if (st.id_folder.empty() || st.ids_compact || st.ids_appended + std::size_t(st.ids_pending_lines) > std::max<std::size_t>(256, entries))
    return save_ids_locked(st);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return save_ids_locked(st);
  const char *p = st.ids_pending.data();
  std::size_t left = st.ids_pending.size();
  int err = 0;
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= std::size_t(n);
  }
  ::close(fd);
  if (err) return save_ids_locked(st);  // a partly written line is dropped by the loader
  st.ids_appended += std::size_t(st.ids_pending_lines);
  st.ids_pending.clear();
  st.ids_pending_lines = 0;
  st.ids_dirty = false;
  return noErr;
}

void at_exit_save() {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  flush_ids_locked(st);
}

// A new or changed entry; urgent ones (side ids, which cannot be found again without the
// table) are written at once.
void record_locked(State &st, const std::string &vpath, s32 id, const DirEntry &e, bool urgent) {
  st.ids_dirty = true;
  st.ids_pending += id_line(vpath, id, e);
  if (++st.ids_pending_lines >= kID_APPEND_EVERY || urgent) flush_ids_locked(st);
}

// Entries went away or many changed at once.
void note_compact_locked(State &st) {
  st.ids_dirty = st.ids_compact = true;
}

// ---------------------------------------------------------------- volumes

// Mount points from /proc/self/mountinfo (the fifth field, with octal escapes).
std::set<std::string> mount_points() {
  std::set<std::string> out;
  FILE *f = std::fopen("/proc/self/mountinfo", "re");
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

u64 mount_id(const std::string &path) {
  struct statx sx;
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &sx) != 0) return 0;
  return (sx.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) ? sx.stx_mnt_id : 0;
}

void scan_volumes_locked(State &st) {
  if (st.volumes.empty()) {
    Volume root;
    root.ref = kROOT_VREF;
    root.path = "/";
    struct stat sb;
    if (::stat("/", &sb) == 0) {
      root.dev = sb.st_dev;
      root.root_ino = sb.st_ino;
    }
    root.mounted = true;
    copy_pstr(root.name, st.root_name);
    st.volumes.push_back(root);
  }
  for (std::size_t i = 1; i < st.volumes.size(); ++i) st.volumes[i].mounted = false;
  struct stat rs;
  std::vector<std::string> names;
  if (::stat(st.volumes_root.c_str(), &rs) == 0 && S_ISDIR(rs.st_mode))
    if (DIR *d = ::opendir(st.volumes_root.c_str())) {
      while (dirent *de = ::readdir(d)) {
        std::string n = de->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
    }
  std::sort(names.begin(), names.end());
  std::set<std::string> mounts;
  bool mounts_read = false;
  for (auto &n : names) {
    std::string p = join(st.volumes_root, n);
    struct stat sb;
    if (::lstat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) continue;
    bool is_mount = sb.st_dev != rs.st_dev;
    if (!is_mount) {
      if (!mounts_read) {
        mounts = mount_points();
        mounts_read = true;
      }
      is_mount = mounts.count(p) > 0;
    }
    if (!is_mount) continue;
    Str255 vname;
    if (name_from_unix(n, vname) != noErr) continue;
    u64 mid = mount_id(p);
    Volume *found = nullptr;
    for (std::size_t i = 1; i < st.volumes.size(); ++i) {
      Volume &v = st.volumes[i];
      if (!v.retired && v.path == p && v.dev == sb.st_dev && v.root_ino == sb.st_ino && v.mnt_id == mid) found = &v;
    }
    if (found) {
      found->mounted = true;
      continue;
    }
    if (st.next_vref == SHRT_MIN) continue;
    Volume v;
    v.ref = st.next_vref--;
    v.path = p;
    v.dev = sb.st_dev;
    v.root_ino = sb.st_ino;
    v.mnt_id = mid;
    copy_pstr(v.name, vname);
    v.mounted = true;
    st.volumes.push_back(v);
  }
  for (std::size_t i = 1; i < st.volumes.size(); ++i)
    if (!st.volumes[i].mounted) st.volumes[i].retired = true;
}

bool volume_still_there(const Volume &v) {
  if (injected_fault(kFS_FAULT_VOLUME, v.path)) return false;
  if (v.path == "/") return true;
  struct stat sb;
  return ::lstat(v.path.c_str(), &sb) == 0 && u64(sb.st_dev) == v.dev && u64(sb.st_ino) == v.root_ino &&
         mount_id(v.path) == v.mnt_id;
}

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
    bool inside = v.path == "/" || path == v.path || path.compare(0, v.path.size() + 1, v.path + "/") == 0;
    if (inside && (!best || v.path.size() > best->path.size())) best = &v;
  }
  return best;
}

std::string rel_of(const Volume &v, const std::string &path) {
  if (path == v.path) return std::string();
  if (v.path == "/") return path.substr(1);
  return path.substr(v.path.size() + 1);
}

// ---------------------------------------------------------------- directory ids

// Birth time of path in ns; 0 where the file system keeps none.
u64 birth_of(const std::string &path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return 0;
  return u64(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

// Whether a folder born at `born` can be the one e remembers. The file system hands a freed
// inode to the next new folder, anywhere on the device: two known birth times that differ
// say that this is that new folder, not the remembered one.
bool same_birth(const DirEntry &e, u64 born) { return !e.born || !born || e.born == born; }

// Breadth-first search below start for the folder (dev, ino) born at `born` (0: any), staying
// on the volume's device and the folder's device, skipping the subtree skip (already searched).
bool search_below(const Volume &v, const std::string &start, const std::string &skip, u64 dev, u64 ino, u64 born,
                  std::size_t &budget, std::string &found, bool &heir) {
  std::deque<std::string> todo{start};
  while (!todo.empty() && budget) {
    std::string dir = todo.front();
    todo.pop_front();
    --budget;
    DIR *d = ::opendir(dir.c_str());
    if (!d) continue;
    std::vector<std::string> subs;
    while (dirent *de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      if (de->d_type != DT_DIR && de->d_type != DT_UNKNOWN) continue;
      subs.push_back(n);
    }
    ::closedir(d);
    for (auto &n : subs) {
      std::string p = join(dir, n);
      if (p == skip) continue;
      struct stat sb;
      if (::lstat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) continue;
      if (u64(sb.st_dev) == dev && u64(sb.st_ino) == ino) {
        const u64 b = born ? birth_of(p) : 0;
        if (!born || !b || b == born) {
          found = p;
          return true;
        }
        heir = true;  // its inode went to this newer folder: the one looked for is gone
        return false;
      }
      if (u64(sb.st_dev) == v.dev || u64(sb.st_dev) == dev) todo.push_back(p);
    }
  }
  return false;
}

// Looks for a folder that is no longer at its remembered place: first around that place
// (a folder usually moves or is renamed close by), then ever wider up to the volume's root.
bool relocate(const Volume &v, const std::string &hint_rel, u64 dev, u64 ino, u64 born, std::string &found,
              bool &heir) {
  std::size_t budget = kRELOCATE_BUDGET;
  std::string start = hint_rel.empty() ? v.path : dirname_of(join(v.path, hint_rel));
  std::string skip;
  for (;;) {
    struct stat sb;
    bool inside = start == v.path || start.compare(0, v.path.size() + (v.path == "/" ? 0 : 1),
                                                   v.path == "/" ? "/" : v.path + "/") == 0;
    if (!inside) start = v.path;
    if (::lstat(start.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
      if (search_below(v, start, skip, dev, ino, born, budget, found, heir)) return true;
      if (heir) return false;
      skip = start;
    }
    if (start == v.path || !budget) return false;
    start = dirname_of(start);
  }
}

// The id of the folder (dev, ino) at path on volume v; 0 when none can be given.
s32 id_for_locked(State &st, const Volume &v, u64 dev, u64 ino, const std::string &path) {
  if (dev == v.dev && ino == v.root_ino) return fsRtDirID;
  VolIds &t = st.ids[v.path];
  std::string rel = rel_of(v, path);
  u64 born = 0;  // read only where the inode alone may mislead, and for new entries
  auto n = t.by_node.find({dev, ino});
  if (n != t.by_node.end()) {
    DirEntry &e = t.by_id[n->second];
    // Elsewhere than remembered, or first seen in this run: the same folder (moved), or a new
    // one that got a gone folder's inode?
    if ((e.verified && e.rel == rel) || same_birth(e, born = birth_of(path))) {
      e.verified = true;
      if (e.rel != rel || (!e.born && born)) {
        e.rel = rel;
        if (born) e.born = born;
        record_locked(st, v.path, n->second, e, false);
      }
      return n->second;
    }
    t.by_node.erase(n);  // the old id keeps its entry, and finds its folder no more
  }
  if (!born) born = birth_of(path);
  if (dev == v.dev && ino > u64(fsRtDirID) && ino < u64(kFS_SIDE_ID_BASE)) {
    s32 id = s32(ino);
    auto old = t.by_id.find(id);
    // Unless that id still names the folder that had the inode before, which is gone: then
    // this one takes a side id below, and the old id never names it.
    if (old == t.by_id.end() || old->second.dev != dev || same_birth(old->second, born)) {
      forget_node_locked(t, id);  // an entry of an earlier run whose device number changed
      t.by_id[id] = DirEntry{dev, ino, rel, true, born};
      t.by_node[{dev, ino}] = id;
      record_locked(st, v.path, id, t.by_id[id], false);
      return id;
    }
  }
  // Side table: an entry of an earlier run at the same place with the same inode is the same
  // folder on a device that was numbered differently.
  for (auto &[id, e] : t.by_id) {
    if (!e.verified && e.ino == ino && e.rel == rel && id >= kFS_SIDE_ID_BASE && same_birth(e, born)) {
      t.by_node.erase({e.dev, e.ino});
      e.dev = dev;
      e.verified = true;
      if (born) e.born = born;
      t.by_node[{dev, ino}] = id;
      record_locked(st, v.path, id, e, true);
      return id;
    }
  }
  if (t.next_side == INT32_MAX) return 0;
  s32 id = t.next_side++;
  t.by_id[id] = DirEntry{dev, ino, rel, true, born};
  t.by_node[{dev, ino}] = id;
  record_locked(st, v.path, id, t.by_id[id], true);  // side ids must survive a crash
  return id;
}

// The path of folder id on volume v, checked against the remembered device and inode.
OSErr dir_path_locked(State &st, const Volume &v, s32 id, std::string &path, struct stat *out_st = nullptr) {
  struct stat sb;
  if (id == fsRtDirID) {
    if (::lstat(v.path.c_str(), &sb) != 0) return nsvErr;
    path = v.path;
    if (out_st) *out_st = sb;
    return noErr;
  }
  if (id <= fsRtDirID) return dirNFErr;
  VolIds &t = st.ids[v.path];
  auto it = t.by_id.find(id);
  if (it != t.by_id.end()) {
    DirEntry &e = it->second;
    if (e.gone) return dirNFErr;
    std::string p = join(v.path, e.rel);
    bool there = ::lstat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && u64(sb.st_ino) == e.ino;
    if (there && !e.verified) {  // first sight in this run: the same folder, or its inode's heir?
      const u64 born = birth_of(p);
      there = same_birth(e, born);
      if (there && born) e.born = born;
    }
    bool dev_ok = there && (u64(sb.st_dev) == e.dev ||
                            (!e.verified && (id >= kFS_SIDE_ID_BASE || u64(sb.st_dev) == v.dev)));
    if (dev_ok) {
      if (u64(sb.st_dev) != e.dev) {
        t.by_node.erase({e.dev, e.ino});
        e.dev = sb.st_dev;
        t.by_node[{e.dev, e.ino}] = id;
        record_locked(st, v.path, id, e, id >= kFS_SIDE_ID_BASE);
      }
      e.verified = true;
      path = p;
      if (out_st) *out_st = sb;
      return noErr;
    }
  }
  // Moved, or not seen yet in this run: look for it by inode.
  u64 dev = v.dev, ino = u64(id);
  std::string hint;
  u64 born = 0;
  if (it != t.by_id.end()) {
    hint = it->second.rel;
    born = it->second.born;
    dev = it->second.dev;
    ino = it->second.ino;
    if (!it->second.verified && id < kFS_SIDE_ID_BASE) dev = v.dev;
  } else {
    return dirNFErr;  // never handed out
  }
  std::string found;
  bool heir = false;
  if (!relocate(v, hint, dev, ino, born, found, heir)) {
    if (heir) {  // kept (and in the table): the newer folder must not be given this id
      it->second.gone = true;
      auto n = t.by_node.find({it->second.dev, it->second.ino});
      if (n != t.by_node.end() && n->second == id) t.by_node.erase(n);
      return dirNFErr;
    }
    forget_node_locked(t, id);
    note_compact_locked(st);
    return dirNFErr;
  }
  if (::lstat(found.c_str(), &sb) != 0) return dirNFErr;
  forget_node_locked(t, id);
  t.by_id[id] = DirEntry{u64(sb.st_dev), u64(sb.st_ino), rel_of(v, found), true, born ? born : birth_of(found)};
  t.by_node[{u64(sb.st_dev), u64(sb.st_ino)}] = id;
  record_locked(st, v.path, id, t.by_id[id], id >= kFS_SIDE_ID_BASE);
  path = found;
  if (out_st) *out_st = sb;
  return noErr;
}

// After a folder moved from old_path to new_path, the places of it and everything below.
void moved_locked(State &st, const Volume &v, const std::string &old_path, const std::string &new_path) {
  VolIds &t = st.ids[v.path];
  std::string o = rel_of(v, old_path), n = rel_of(v, new_path);
  if (o.empty()) return;
  for (auto &[id, e] : t.by_id) {
    if (e.rel == o) e.rel = n;
    else if (e.rel.size() > o.size() && e.rel.compare(0, o.size() + 1, o + "/") == 0) e.rel = n + e.rel.substr(o.size());
    else continue;
    note_compact_locked(st);
  }
}

s32 file_node_id(const Volume &v, const struct stat &sb) {
  return u64(sb.st_dev) == v.dev && u64(sb.st_ino) <= u64(INT32_MAX) ? s32(sb.st_ino) : 0;
}

// Parent id of a folder at path (fsRtParID for the root).
s32 parent_id_locked(State &st, const Volume &v, const std::string &path) {
  if (path == v.path) return fsRtParID;
  std::string parent = dirname_of(path);
  struct stat sb;
  if (::lstat(parent.c_str(), &sb) != 0) return 0;
  return id_for_locked(st, v, sb.st_dev, sb.st_ino, parent);
}

// ---------------------------------------------------------------- listings

timespec now_realtime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

std::shared_ptr<Listing> listing_locked(State &st, const std::string &path, const struct stat &sb, OSErr &err) {
  err = noErr;
  for (auto &l : st.listings)
    if (l->dev == u64(sb.st_dev) && l->ino == u64(sb.st_ino) && l->stable && same_ts(l->mtime, sb.st_mtim) &&
        same_ts(l->ctime, sb.st_ctim))
      return l;
  timespec started = now_realtime();
  DIR *d = ::opendir(path.c_str());
  if (!d) {
    err = map_errno(errno);
    return nullptr;
  }
  auto l = std::make_shared<Listing>();
  l->dev = sb.st_dev;
  l->ino = sb.st_ino;
  l->mtime = sb.st_mtim;
  l->ctime = sb.st_ctim;
  // A change within the last second could share its time stamp with a later one.
  l->stable = sb.st_mtim.tv_sec + 1 < started.tv_sec && sb.st_ctim.tv_sec + 1 < started.tv_sec;
  while (dirent *de = ::readdir(d)) {
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    ListItem it;
    it.unix_name = n;
    it.name_err = name_from_unix(n, it.name);
    l->items.push_back(std::move(it));
  }
  ::closedir(d);
  std::sort(l->items.begin(), l->items.end(), [](const ListItem &a, const ListItem &b) {
    int c = compare_names(a.name, b.name);
    if (c) return c < 0;
    int m = std::memcmp(a.name + 1, b.name + 1, std::min(a.name[0], b.name[0]));
    if (m) return m < 0;
    if (a.name[0] != b.name[0]) return a.name[0] < b.name[0];
    return a.unix_name < b.unix_name;
  });
  // Drop the entry of this folder; keep a few others.
  for (auto i = st.listings.begin(); i != st.listings.end(); ++i)
    if ((*i)->dev == l->dev && (*i)->ino == l->ino) {
      st.listings.erase(i);
      break;
    }
  st.listings.push_front(l);
  if (st.listings.size() > kLISTING_CACHE) st.listings.pop_back();
  return l;
}

// ---------------------------------------------------------------- items

bool is_immutable(const std::string &path, const struct statx &sx) {
  if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) return (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool r = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
  ::close(fd);
  return r;
}

bool is_locked(const std::string &path, const struct statx &sx) {
  if (S_ISLNK(sx.stx_mode)) return false;
  return (sx.stx_mode & 0222) == 0 || is_immutable(path, sx);
}

bool locked_path(const std::string &path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return false;
  return is_locked(path, sx);
}

void decode_finder(const u8 *b, FS_FINDER_INFO &f) {
  f.type = bytes::get_u32_be(b);
  f.creator = bytes::get_u32_be(b + 4);
  f.flags = bytes::get_u16_be(b + 8);
  f.location.v = bytes::get_s16_be(b + 10);
  f.location.h = bytes::get_s16_be(b + 12);
  f.reserved = bytes::get_u16_be(b + 14);
}

void encode_finder(const FS_FINDER_INFO &f, u8 *b) {
  bytes::put_u32_be(b, f.type);
  bytes::put_u32_be(b + 4, f.creator);
  bytes::put_u16_be(b + 8, f.flags);
  bytes::put_s16_be(b + 10, f.location.v);
  bytes::put_s16_be(b + 12, f.location.h);
  bytes::put_u16_be(b + 14, f.reserved);
}

u32 guess_type(ConstStringPtr name) {
  FS_TYPE_FROM_NAME_PROC p = gTypeProc.load();
  return p ? p(name) : 0;
}

// Open forks of an item, as node flags.
u16 fork_flags_locked(State &st, u64 dev, u64 ino) {
  u16 f = 0;
  for (auto &[r, fk] : st.forks) {
    if (fk->item.device != dev || fk->item.inode != ino) continue;
    f |= kFSNodeForkOpenMask;
    f |= fk->which == kFS_DATA_FORK ? kFSNodeDataOpenMask : kFSNodeResOpenMask;
  }
  return f;
}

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
    if (::lgetxattr(path.c_str(), kXATTR_CREATED, b, sizeof b) == 8) info->createDate = bytes::get_s64_be(b);
    else if (sx.stx_mask & STATX_BTIME) info->createDate = unix_to_1904(sx.stx_btime.tv_sec);
    else info->createDate = unix_to_1904(std::min(m, c));
  }
  if (want & kFS_CAT_FINDER) {
    u8 b[16];
    if (!S_ISLNK(sx.stx_mode) && ::lgetxattr(path.c_str(), kXATTR_FINDER, b, sizeof b) == 16) {
      decode_finder(b, info->finderInfo);
    }
    if (S_ISLNK(sx.stx_mode)) {
      info->finderInfo.flags |= kIsAlias;
      struct stat target;
      if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) info->finderInfo.type = FOURCC("fdrp");
      else info->finderInfo.type = guess_type(name);
    } else if (!dir && info->finderInfo.type == 0) {
      info->finderInfo.type = guess_type(name);
    }
  }
  if ((want & kFS_CAT_DATA_SIZES) && !dir) {
    info->dataLogicalSize = sx.stx_size;
    info->dataPhysicalSize = u64(sx.stx_blocks) * 512;
  }
  if ((want & kFS_CAT_RSRC_SIZES) && S_ISREG(sx.stx_mode)) {
    ssize_t n = ::lgetxattr(path.c_str(), kXATTR_RSRC, nullptr, 0);
    if (n > 0) info->rsrcLogicalSize = info->rsrcPhysicalSize = u64(n);
  }
  if ((want & kFS_CAT_VALENCE) && dir) {
    OSErr e;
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
                         FS_REF *out, struct stat *out_st = nullptr) {
  struct stat sb;
  if (int e = xstat(path, sb)) return map_errno(e);
  FS_REF r{};
  r.volume = v.ref;
  r.parentID = parent;
  r.device = sb.st_dev;
  r.inode = sb.st_ino;
  r.isFolder = S_ISDIR(sb.st_mode);
  if (r.isFolder) {
    r.nodeID = id_for_locked(st, v, sb.st_dev, sb.st_ino, path);
    if (!r.nodeID) return dirFulErr;
  } else {
    r.nodeID = file_node_id(v, sb);
  }
  copy_pstr(r.name, name);
  if (out) *out = r;
  if (out_st) *out_st = sb;
  return noErr;
}

// The reference of a folder given by its path (its own name from the path, or the volume's).
OSErr folder_ref_locked(State &st, const Volume &v, const std::string &path, FS_REF *out) {
  Str255 name;
  if (path == v.path) copy_pstr(name, v.name);
  else if (OSErr e = name_from_unix(basename_of(path), name)) return e;
  s32 parent = parent_id_locked(st, v, path);
  if (!parent) return dirNFErr;
  return make_ref_at_locked(st, v, path, parent, name, out);
}

// Where a reference points now: its path and status, checked against its device and inode.
OSErr ref_path_locked(State &st, const FS_REF *ref, Volume *&v, std::string &path, struct stat &sb) {
  if (!ref || !ref->volume) return paramErr;
  v = find_volume_locked(st, ref->volume);
  if (!v) return nsvErr;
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
  if (ref->inode && (u64(sb.st_ino) != ref->inode || u64(sb.st_dev) != ref->device)) return fnfErr;
  return noErr;
}

OSErr item_path_locked(State &st, s16 vref, s32 dir_id, ConstStringPtr name, Volume *&v, std::string &dir,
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

void drop_listing_locked(State &st, const std::string &dir) {
  struct stat sb;
  if (::lstat(dir.c_str(), &sb) != 0) return;
  for (auto i = st.listings.begin(); i != st.listings.end(); ++i)
    if ((*i)->dev == u64(sb.st_dev) && (*i)->ino == u64(sb.st_ino)) {
      st.listings.erase(i);
      return;
    }
}

OSErr write_finder(const std::string &path, const FS_FINDER_INFO &f) {
  u8 b[16];
  encode_finder(f, b);
  if (::lsetxattr(path.c_str(), kXATTR_FINDER, b, sizeof b, 0) != 0) return map_errno(errno);
  return noErr;
}

int rename_noreplace(const std::string &from, const std::string &to) {
  if (int e = injected_fault(kFS_FAULT_RENAME, from)) return e;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // The file system cannot refuse an existing target itself.
  struct stat sb;
  if (::lstat(to.c_str(), &sb) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool item_is_open_locked(State &st, u64 dev, u64 ino) {
  for (auto &[r, f] : st.forks)
    if (f->item.device == dev && f->item.inode == ino) return true;
  return false;
}

OSErr set_lock(const std::string &path, bool lock) {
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
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      ::close(fd);
      if (done) {
        struct statx chk;
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &chk) == 0 && is_immutable(path, chk))
          return noErr;
      }
    }
    // No immutable attribute here (or not allowed to set it): take the write bits away.
    if (::chmod(path.c_str(), sx.stx_mode & 07555) != 0) return map_errno(errno);
    return noErr;
  }
  if (imm) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return map_errno(errno);
    int flags = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (rc == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    int e = errno;
    ::close(fd);
    if (rc != 0) return map_errno(e);
  }
  if (ro && ::chmod(path.c_str(), (sx.stx_mode & 07777) | S_IWUSR) != 0) return map_errno(errno);
  return noErr;
}

// ---------------------------------------------------------------- forks

std::shared_ptr<Fork> get_fork(s16 ref) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  auto it = st.forks.find(ref);
  return it == st.forks.end() ? nullptr : it->second;
}

u64 fork_size(Fork &f) {
  if (f.which == kFS_RSRC_FORK) return f.rsrc.size();
  struct stat sb;
  return ::fstat(f.fd, &sb) == 0 ? u64(sb.st_size) : 0;
}

bool position(Fork &f, u16 mode, s64 offset, u64 &pos) {
  s64 base;
  switch (mode & 3) {
    case fsAtMark: base = s64(f.mark); offset = 0; break;
    case fsFromStart: base = 0; break;
    case fsFromLEOF: base = s64(fork_size(f)); break;
    default: base = s64(f.mark); break;
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return false;
  pos = u64(base + offset);
  return true;
}

OSErr flush_rsrc(Fork &f) {
  if (f.which != kFS_RSRC_FORK || !f.rsrc_dirty) return noErr;
  int rc;
  if (f.rsrc.empty()) {
    rc = ::fremovexattr(f.fd, kXATTR_RSRC);
    if (rc != 0 && errno == ENODATA) rc = 0;
  } else {
    rc = ::fsetxattr(f.fd, kXATTR_RSRC, f.rsrc.data(), f.rsrc.size(), 0);
  }
  if (rc != 0) return map_errno(errno);
  f.rsrc_dirty = false;
  return noErr;
}

void close_all_forks_locked(State &st) {
  for (auto &[r, f] : st.forks) {
    std::lock_guard<std::mutex> g(f->m);
    flush_rsrc(*f);
  }
  st.forks.clear();
}

}  // namespace

// ================================================================ configuration

void FS_RESET() {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  close_all_forks_locked(st);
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
  copy_pstr(st.root_name, name);
  if (!st.volumes.empty()) copy_pstr(st.volumes[0].name, name);
}

OSErr FS_SET_ID_TABLE_FOLDER(const char *folder) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  flush_ids_locked(st);
  st.id_folder = folder ? folder : "";
  if (!st.atexit_set && !st.id_folder.empty()) {
    st.atexit_set = true;
    std::atexit(at_exit_save);
  }
  return load_ids_locked(st);
}

OSErr FS_FLUSH_ID_TABLE() {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  return flush_ids_locked(st);
}

void FS_SET_TYPE_FROM_NAME_PROC(FS_TYPE_FROM_NAME_PROC proc) { gTypeProc.store(proc); }

// ================================================================ names and errors

OSErr FS_NAME_TO_UNIX(ConstStringPtr name, std::string &out) { return name_to_unix(name, out); }

OSErr FS_NAME_FROM_UNIX(std::string_view unix_name, StringPtr out) {
  if (!out) return paramErr;
  return name_from_unix(unix_name, out);
}

bool FS_UNIX_NAME_IS_VALID(std::string_view unix_name) { return unix_name_valid(unix_name); }

OSErr FS_ERRNO_TO_OSERR(int err) { return map_errno(err); }

// ================================================================ volumes

OSErr FS_GET_VOL_INFO(s16 index, s16 vRefNum, FS_VOL_INFO *out) {
  if (!out) return paramErr;
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v = nullptr;
  if (index > 0) {
    scan_volumes_locked(st);
    s16 n = 0;
    for (auto &vol : st.volumes) {
      if (!vol.mounted) continue;
      if (++n == index) {
        v = &vol;
        break;
      }
    }
  } else {
    v = find_volume_locked(st, vRefNum);
  }
  if (!v) return nsvErr;
  std::memset(out, 0, sizeof *out);
  out->vRefNum = v->ref;
  copy_pstr(out->name, v->name);
  struct statvfs vs;
  if (::statvfs(v->path.c_str(), &vs) == 0) {
    out->blockSize = u32(vs.f_frsize);
    out->freeBytes = u64(vs.f_bavail) * vs.f_frsize;
    out->totalBytes = u64(vs.f_blocks) * vs.f_frsize;
    if (vs.f_flag & ST_RDONLY) out->attributes |= kFS_VOL_SW_LOCK;
  }
  struct statfs fs;
  bool optical = false;
  if (::statfs(v->path.c_str(), &fs) == 0) {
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
  auto sys_flag = [](const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "re");
    if (!f) return false;
    int c = std::fgetc(f);
    std::fclose(f);
    return c == '1';
  };
  std::string sysdev = "/sys/dev/block/" + std::to_string(major(v->dev)) + ":" + std::to_string(minor(v->dev));
  if (major(v->dev) != 0) {
    if (sys_flag(sysdev + "/ro")) out->attributes |= kFS_VOL_HW_LOCK;
    if (sys_flag(sysdev + "/removable") || sys_flag(sysdev + "/../removable")) optical = true;
  }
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
    path = v->path;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return map_errno(errno);
  int rc = ::syncfs(fd);
  int e = errno;
  ::close(fd);
  return rc == 0 ? OSErr(noErr) : map_errno(e);
}

// ================================================================ items

OSErr FS_MAKE_REF(s16 vRefNum, s32 dirID, ConstStringPtr name, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v = find_volume_locked(st, vRefNum);
  if (!v) return nsvErr;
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
  return make_ref_at_locked(st, *v, join(dir, un), dirID, name, out);
}

OSErr FS_GET_CAT_INFO(const FS_REF *ref, u32 want, FS_CAT_INFO *info) {
  if (!info) return paramErr;
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string path;
  struct stat sb;
  if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
  s32 parent = ref->parentID, node = ref->nodeID;
  if (S_ISDIR(sb.st_mode)) {
    parent = parent_id_locked(st, *v, path);  // the folder may have moved since
    node = id_for_locked(st, *v, sb.st_dev, sb.st_ino, path);
  }
  return fill_info_locked(st, *v, path, sb, ref->name, parent, node, want, info);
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
  auto l = listing_locked(st, dir, dsb, e);
  if (!l) return e;
  if (index < 1 || std::size_t(index) > l->items.size()) return fnfErr;
  const ListItem &it = l->items[std::size_t(index - 1)];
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
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string path;
  struct stat sb;
  if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
  if (which & kFS_CAT_FINDER)
    if (OSErr e = write_finder(path, info->finderInfo)) return e;
  if (which & kFS_CAT_SET_CREATE_DATE) {
    u8 b[8];
    bytes::put_s64_be(b, info->createDate);
    if (::lsetxattr(path.c_str(), kXATTR_CREATED, b, sizeof b, 0) != 0) return map_errno(errno);
  }
  if (which & (kFS_CAT_SET_MOD_DATE | kFS_CAT_SET_ACCESS_DATE)) {
    timespec ts[2];
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
    if (which & kFS_CAT_SET_ACCESS_DATE) {
      ts[0].tv_sec = time_t(info->accessDate - kFS_UNIX_TO_1904);
      ts[0].tv_nsec = 0;
    }
    if (which & kFS_CAT_SET_MOD_DATE) {
      ts[1].tv_sec = time_t(info->contentModDate - kFS_UNIX_TO_1904);
      ts[1].tv_nsec = 0;
    }
    if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return map_errno(errno);
  }
  if (which & kFS_CAT_SET_LOCK)
    if (OSErr e = set_lock(path, (info->nodeFlags & kFSNodeLockedMask) != 0)) return e;
  return noErr;
}

OSErr FS_CREATE_FILE(s16 vRefNum, s32 dirID, ConstStringPtr name, u32 creator, u32 type, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string dir, path;
  if (!name || !name[0]) return bdNamErr;
  if (OSErr e = item_path_locked(st, vRefNum, dirID, name, v, dir, path)) return e;
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return map_errno(errno);
  ::close(fd);
  if (type || creator) {
    FS_FINDER_INFO f{};
    f.type = type;
    f.creator = creator;
    write_finder(path, f);  // without attributes the type comes from the extension
  }
  drop_listing_locked(st, dir);
  return make_ref_at_locked(st, *v, path, dirID, name, out);
}

OSErr FS_CREATE_DIR(s16 vRefNum, s32 dirID, ConstStringPtr name, s32 *newDirID, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string dir, path;
  if (!name || !name[0]) return bdNamErr;
  if (OSErr e = item_path_locked(st, vRefNum, dirID, name, v, dir, path)) return e;
  if (::mkdir(path.c_str(), 0777) != 0) return map_errno(errno);
  drop_listing_locked(st, dir);
  FS_REF r;
  if (OSErr e = make_ref_at_locked(st, *v, path, dirID, name, &r)) return e;
  if (newDirID) *newDirID = r.nodeID;
  if (out) *out = r;
  return noErr;
}

OSErr FS_DELETE(const FS_REF *ref) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string path;
  struct stat sb;
  if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
  if (path == v->path) return fBsyErr;
  if (item_is_open_locked(st, sb.st_dev, sb.st_ino)) return fBsyErr;
  if (locked_path(path)) return fLckdErr;
  bool dir = S_ISDIR(sb.st_mode);
  if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return map_errno(errno);
  if (dir) {
    VolIds &t = st.ids[v->path];
    auto n = t.by_node.find({u64(sb.st_dev), u64(sb.st_ino)});
    if (n != t.by_node.end()) {
      forget_node_locked(t, n->second);
      note_compact_locked(st);
    }
  }
  drop_listing_locked(st, dirname_of(path));
  return noErr;
}

OSErr FS_RENAME(const FS_REF *ref, ConstStringPtr new_name, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string path;
  struct stat sb;
  if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
  if (path == v->path) return paramErr;  // volumes are not renamed here
  std::string un;
  if (OSErr e = name_to_unix(new_name, un)) return e;
  std::string dir = dirname_of(path);
  std::string to = join(dir, un);
  FS_REF cur = *ref;
  if (to != path) {
    if (locked_path(path)) return fLckdErr;
    if (int e = rename_noreplace(path, to)) return map_errno(e);
    if (S_ISDIR(sb.st_mode)) moved_locked(st, *v, path, to);
    drop_listing_locked(st, dir);
  }
  if (out) {
    s32 parent = S_ISDIR(sb.st_mode) ? parent_id_locked(st, *v, to) : cur.parentID;
    return make_ref_at_locked(st, *v, to, parent, new_name, out);
  }
  return noErr;
}

void FS_SET_FAULT_PROC(FS_FAULT_PROC proc) { gFault.store(proc, std::memory_order_release); }

// Puts path at to over the item there: by the rename itself where the kinds match (a folder
// only over an empty one), so the old item is gone only once the new one is in its place;
// across kinds the two are exchanged and the old one, now at path, is removed.
OSErr rename_replacing_locked(State &st, const Volume &v, const std::string &path, const struct stat &sb,
                              const std::string &to) {
  struct stat tsb;
  if (::lstat(to.c_str(), &tsb) != 0) return map_errno(errno == ENOENT ? rename_noreplace(path, to) : errno);
  if (item_is_open_locked(st, tsb.st_dev, tsb.st_ino)) return fBsyErr;
  if (locked_path(to)) return fLckdErr;
  if (int e = injected_fault(kFS_FAULT_RENAME, path)) return map_errno(e);
  const bool dir = S_ISDIR(tsb.st_mode);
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
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) return map_errno(errno);
    if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return map_errno(errno);
  }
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

OSErr move_locked(State &st, const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, bool replace,
                  FS_REF *out) {
  Volume *v, *dv;
  std::string path, dest;
  struct stat sb, dsb;
  if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
  if (OSErr e = ref_path_locked(st, dest_folder, dv, dest, dsb)) return e == fnfErr ? dirNFErr : e;
  if (!S_ISDIR(dsb.st_mode)) return errFSNotAFolder;
  if (v->ref != dv->ref) return diffVolErr;
  if (path == v->path) return badMovErr;
  Str255 name;
  if (new_name && new_name[0]) copy_pstr(name, new_name);
  else if (OSErr e = name_from_unix(basename_of(path), name)) return e;
  std::string un;
  if (OSErr e = name_to_unix(name, un)) return e;
  std::string to = join(dest, un);
  if (S_ISDIR(sb.st_mode) && (dest == path || dest.compare(0, path.size() + 1, path + "/") == 0)) return badMovErr;
  if (to != path) {
    if (locked_path(path)) return fLckdErr;
    if (OSErr e = replace ? rename_replacing_locked(st, *v, path, sb, to) : map_errno(rename_noreplace(path, to)))
      return e;
    if (S_ISDIR(sb.st_mode)) moved_locked(st, *v, path, to);
    drop_listing_locked(st, dirname_of(path));
    drop_listing_locked(st, dest);
  }
  if (out) {
    s32 parent = id_for_locked(st, *v, dsb.st_dev, dsb.st_ino, dest);
    if (dest == v->path) parent = fsRtDirID;
    return make_ref_at_locked(st, *v, to, parent, name, out);
  }
  return noErr;
}

OSErr FS_MOVE(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  return move_locked(st, ref, dest_folder, new_name, false, out);
}

OSErr FS_MOVE_REPLACING(const FS_REF *ref, const FS_REF *dest_folder, ConstStringPtr new_name, FS_REF *out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  return move_locked(st, ref, dest_folder, new_name, true, out);
}

OSErr FS_RESOLVE_ALIAS(FS_REF *ref, bool *is_folder, bool *was_alias) {
  if (was_alias) *was_alias = false;
  std::string path;
  {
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
  char *real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno == ENOENT || errno == ELOOP ? fnfErr : map_errno(errno);
  std::string target = real;
  std::free(real);
  FS_REF r;
  if (OSErr e = FS_REF_FROM_UNIX_PATH(target.c_str(), &r)) return e;
  if (!r.inode) return fnfErr;
  *ref = r;
  if (is_folder) *is_folder = r.isFolder;
  if (was_alias) *was_alias = true;
  return noErr;
}

// ================================================================ iterators

struct FS_ITERATOR {
  s16 volume = 0;
  s32 dir_id = 0;
  u64 dev = 0, ino = 0;
  timespec mtime{}, ctime{};
  std::shared_ptr<Listing> listing;
  std::size_t next = 0;
};

OSErr FS_OPEN_ITERATOR(const FS_REF *folder, FS_ITERATOR **out) {
  if (!out) return paramErr;
  *out = nullptr;
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string path;
  struct stat sb;
  if (OSErr e = ref_path_locked(st, folder, v, path, sb)) return e;
  if (!S_ISDIR(sb.st_mode)) return errFSNotAFolder;
  OSErr e;
  auto l = listing_locked(st, path, sb, e);
  if (!l) return e;
  auto *it = new (std::nothrow) FS_ITERATOR;
  if (!it) return memFullErr;
  it->volume = v->ref;
  it->dir_id = id_for_locked(st, *v, sb.st_dev, sb.st_ino, path);
  it->dev = sb.st_dev;
  it->ino = sb.st_ino;
  it->mtime = sb.st_mtim;
  it->ctime = sb.st_ctim;
  it->listing = l;
  *out = it;
  return noErr;
}

OSErr FS_GET_CATALOG_INFO_BULK(FS_ITERATOR *it, u32 max, u32 *actual, bool *changed, u32 want, FS_CAT_INFO *infos,
                               FS_REF *refs) {
  if (actual) *actual = 0;
  if (changed) *changed = false;
  if (!it) return paramErr;
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v = find_volume_locked(st, it->volume);
  if (!v) return nsvErr;
  std::string dir;
  struct stat dsb;
  if (OSErr e = dir_path_locked(st, *v, it->dir_id, dir, &dsb)) return e;
  if (changed) *changed = !same_ts(dsb.st_mtim, it->mtime) || !same_ts(dsb.st_ctim, it->ctime);
  u32 n = 0;
  while (n < max && it->next < it->listing->items.size()) {
    const ListItem &item = it->listing->items[it->next++];
    if (item.name_err) continue;
    std::string path = join(dir, item.unix_name);
    FS_REF r;
    struct stat sb;
    if (make_ref_at_locked(st, *v, path, it->dir_id, item.name, &r, &sb) != noErr) continue;  // gone since
    if (infos && fill_info_locked(st, *v, path, sb, item.name, it->dir_id, r.nodeID, want, &infos[n]) != noErr)
      continue;
    if (refs) refs[n] = r;
    ++n;
  }
  if (actual) *actual = n;
  return n == 0 && max > 0 ? errFSNoMoreItems : OSErr(noErr);
}

OSErr FS_CLOSE_ITERATOR(FS_ITERATOR **it) {
  if (!it || !*it) return paramErr;
  delete *it;
  *it = nullptr;
  return noErr;
}

// ================================================================ forks

OSErr FS_OPEN_FORK(const FS_REF *ref, u8 fork, s8 permission, s16 *fork_ref) {
  if (!fork_ref) return paramErr;
  *fork_ref = 0;
  if (fork != kFS_DATA_FORK && fork != kFS_RSRC_FORK) return paramErr;
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string path;
  struct stat sb;
  if (OSErr e = ref_path_locked(st, ref, v, path, sb)) return e;
  if (S_ISDIR(sb.st_mode)) return notAFileErr;
  if (!S_ISREG(sb.st_mode)) return permErr;  // links, devices and pipes are not opened
  s8 access = s8(permission & 0x0F);
  bool deny_read = permission & fsRdDenyPerm, deny_write = permission & fsWrDenyPerm;
  bool locked = locked_path(path);
  bool want_write = access == fsWrPerm || access == fsRdWrPerm || access == fsRdWrShPerm;
  bool shared = access == fsRdWrShPerm;
  // Conflicts with the forks this program holds open on the same item.
  bool other_writer = false, other_exclusive = false, other_reader = false, denies_read = false, denies_write = false;
  for (auto &[r, f] : st.forks) {
    if (f->item.device != u64(sb.st_dev) || f->item.inode != u64(sb.st_ino) || f->which != fork) continue;
    if (f->can_write) {
      other_writer = true;
      if (!f->shared_write) other_exclusive = true;
    }
    if (f->can_read) other_reader = true;
    denies_read |= f->deny_read;
    denies_write |= f->deny_write;
  }
  if (access == fsCurPerm) {
    want_write = !locked && !other_exclusive && !denies_write && ::access(path.c_str(), W_OK) == 0;
    shared = false;
    if (want_write && other_writer) want_write = false;
  } else if (access != fsRdPerm && !want_write) {
    return paramErr;
  }
  if (want_write) {
    if (locked) return permErr;
    if (other_exclusive || (other_writer && !shared)) return opWrErr;
    if (denies_write) return permErr;
  }
  if (denies_read) return permErr;
  if ((deny_read && other_reader) || (deny_write && other_writer)) return permErr;
  auto f = std::make_shared<Fork>();
  f->which = fork;
  f->can_write = want_write;
  f->shared_write = want_write && shared;
  f->deny_read = deny_read;
  f->deny_write = deny_write;
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= (fork == kFS_DATA_FORK && want_write) ? O_RDWR : O_RDONLY;
  f->fd = ::open(path.c_str(), flags);
  if (f->fd < 0) return map_errno(errno);
  struct stat fsb;
  if (::fstat(f->fd, &fsb) != 0 || fsb.st_ino != sb.st_ino || fsb.st_dev != sb.st_dev) return fnfErr;
  ::fcntl(f->fd, F_SETFL, ::fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);
  if (fork == kFS_RSRC_FORK) {
    ssize_t n = ::fgetxattr(f->fd, kXATTR_RSRC, nullptr, 0);
    if (n > 0) {
      f->rsrc.resize(std::size_t(n));
      n = ::fgetxattr(f->fd, kXATTR_RSRC, f->rsrc.data(), f->rsrc.size());
      if (n < 0) return map_errno(errno);
      f->rsrc.resize(std::size_t(n));
    }
  }
  FS_REF item = *ref;
  item.device = sb.st_dev;
  item.inode = sb.st_ino;
  f->item = item;
  // Fork references are small positive numbers, reused once free.
  for (int tries = 0; tries < 32767; ++tries) {
    s16 r = st.next_fork;
    st.next_fork = s16(st.next_fork == 32767 ? 1 : st.next_fork + 1);
    if (!st.forks.count(r)) {
      f->ref = r;
      st.forks[r] = f;
      *fork_ref = r;
      return noErr;
    }
  }
  return tmfoErr;
}

// Reads or writes count bytes at pos in pieces the kernel takes; done is what moved. A read
// stops short at the end of the file, and so does a write the device takes nothing of.
static OSErr data_io(int fd, bool write, void *buffer, u64 count, u64 pos, u64 &done) {
  auto *p = static_cast<u8 *>(buffer);
  if (write && count && gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_WRITE, "/proc/self/fd/" + std::to_string(fd))) return map_errno(e);
  while (done < count) {
    std::size_t chunk = std::size_t(std::min<u64>(count - done, 1u << 30));
    ssize_t n = write ? ::pwrite(fd, p + done, chunk, off_t(pos + done)) : ::pread(fd, p + done, chunk, off_t(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return map_errno(errno);
    }
    if (n == 0) break;
    done += u64(n);
  }
  return noErr;
}

OSErr FS_READ_FORK(s16 fork_ref, u16 pos_mode, s64 offset, u64 count, void *buffer, u64 *actual) {
  if (actual) *actual = 0;
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  if (count && !buffer) return paramErr;
  std::lock_guard<std::mutex> g(f->m);
  if (!f->can_read) return permErr;
  u64 pos;
  if (!position(*f, pos_mode, offset, pos)) return posErr;
  u64 done = 0;
  OSErr err = noErr;
  if (f->which == kFS_RSRC_FORK) {
    u64 size = f->rsrc.size();
    u64 n = pos >= size ? 0 : std::min(count, size - pos);
    if (n) std::memcpy(buffer, f->rsrc.data() + pos, n);
    done = n;
  } else {
    err = data_io(f->fd, false, static_cast<u8 *>(buffer), count, pos, done);
    if (pos_mode & noCacheMask) ::posix_fadvise(f->fd, off_t(pos), off_t(done), POSIX_FADV_DONTNEED);
  }
  f->mark = pos + done;
  if (actual) *actual = done;
  if (!err && done < count) err = eofErr;
  return err;
}

OSErr FS_WRITE_FORK(s16 fork_ref, u16 pos_mode, s64 offset, u64 count, const void *buffer, u64 *actual) {
  if (actual) *actual = 0;
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  if (count && !buffer) return paramErr;
  std::lock_guard<std::mutex> g(f->m);
  if (!f->can_write) return wrPermErr;
  u64 pos;
  if (!position(*f, pos_mode, offset, pos)) return posErr;
  u64 done = 0;
  OSErr err = noErr;
  if (f->which == kFS_RSRC_FORK) {
    if (pos + count > (u64(64) << 20)) return dskFulErr;  // attributes hold small resource forks only
    if (f->rsrc.size() < pos + count) f->rsrc.resize(std::size_t(pos + count));
    if (count) std::memcpy(f->rsrc.data() + pos, buffer, count);
    f->rsrc_dirty = true;
    done = count;
  } else {
    err = data_io(f->fd, true, const_cast<void *>(buffer), count, pos, done);
    if (!err && done < count) err = ioErr;
  }
  f->mark = pos + done;
  if (actual) *actual = done;
  return err;
}

OSErr FS_GET_FORK_POSITION(s16 fork_ref, u64 *position_out) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  if (position_out) *position_out = f->mark;
  return noErr;
}

OSErr FS_SET_FORK_POSITION(s16 fork_ref, u16 pos_mode, s64 offset) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  u64 pos;
  if (!position(*f, pos_mode, offset, pos) || pos > fork_size(*f)) return posErr;
  f->mark = pos;
  return noErr;
}

OSErr FS_GET_FORK_SIZE(s16 fork_ref, u64 *size) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  if (size) *size = fork_size(*f);
  return noErr;
}

OSErr FS_SET_FORK_SIZE(s16 fork_ref, u16 pos_mode, s64 offset) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  if (!f->can_write) return wrPermErr;
  u64 size;
  if (!position(*f, pos_mode, offset, size)) return posErr;
  if (f->which == kFS_RSRC_FORK) {
    if (size > (u64(64) << 20)) return dskFulErr;
    f->rsrc.resize(std::size_t(size));
    f->rsrc_dirty = true;
  } else if (::ftruncate(f->fd, off_t(size)) != 0) {
    return map_errno(errno);
  }
  if (f->mark > size) f->mark = size;
  return noErr;
}

OSErr FS_FLUSH_FORK(s16 fork_ref) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  if (f->which == kFS_RSRC_FORK) return flush_rsrc(*f);
  if (f->can_write && ::fdatasync(f->fd) != 0) return map_errno(errno);
  return noErr;
}

OSErr FS_CLOSE_FORK(s16 fork_ref) {
  std::shared_ptr<Fork> f;
  {
    State &st = S();
    std::lock_guard<std::mutex> g(st.mu);
    auto it = st.forks.find(fork_ref);
    if (it == st.forks.end()) return rfNumErr;
    f = it->second;
    st.forks.erase(it);
  }
  std::lock_guard<std::mutex> g(f->m);
  return flush_rsrc(*f);
}

OSErr FS_GET_FORK_REF(s16 fork_ref, FS_REF *out) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  if (out) *out = f->item;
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
  std::string base = basename_of(p);
  std::string folder, item;
  bool whole = base == "." || base == ".." || p == "/";
  // The item itself is not followed (a link stays a link); its folder is resolved.
  char *real = ::realpath(whole ? p.c_str() : dirname_of(p).c_str(), nullptr);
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
  if (e == ENOENT) {
    FS_REF r{};
    r.volume = v->ref;
    r.parentID = parent;
    copy_pstr(r.name, name);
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
  return ref_path_locked(st, ref, v, out, sb);
}

OSErr FS_ITEM_TO_UNIX_PATH(s16 vRefNum, s32 dirID, ConstStringPtr name, std::string &out) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  Volume *v;
  std::string dir;
  return item_path_locked(st, vRefNum, dirID, name, v, dir, out);
}

std::string FS_ESCAPE_FIELD(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else r += c;
  }
  return r;
}

bool FS_UNESCAPE_FIELD(std::string_view s, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    if (s[i] == '\\') out += '\\';
    else if (s[i] == 't') out += '\t';
    else if (s[i] == 'n') out += '\n';
    else return false;
  }
  return true;
}

bool FS_SPLIT_FIELDS(std::string_view line, std::string_view *fields, int n) {
  std::size_t start = 0;
  for (int k = 0; k < n; ++k) {
    if (k == n - 1) {
      fields[k] = line.substr(start);
      return true;
    }
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return false;
    fields[k] = line.substr(start, tab - start);
    start = tab + 1;
  }
  return n <= 0;
}

int FS_READ_TO_END(int fd, std::string &out) {
  constexpr std::size_t kStep = 65536;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kStep);
    const ssize_t n = ::read(fd, out.data() + at, kStep);
    const int err = n < 0 ? errno : 0;
    out.resize(at + (n > 0 ? std::size_t(n) : 0));
    if (err == EINTR) continue;
    if (n <= 0) return err;
  }
}

bool FS_NEXT_LINE(std::string_view text, std::size_t &pos, std::string_view &line) {
  if (pos >= text.size()) return false;
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return false;
  line = text.substr(pos, nl - pos);
  pos = nl + 1;
  return true;
}

void FS_SYNC_FOLDER(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int FS_REPLACE_FILE(const std::string &folder, const std::string &name, std::string_view data, unsigned mode,
                    bool syncFolder) {
  // The temporary name stays one valid component however long the final one is.
  std::string tmpl = join(folder, "." + name.substr(0, 200) + ".XXXXXX");
  std::vector<char> temp(tmpl.begin(), tmpl.end());
  temp.push_back(0);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // made 0600: never readable by others meanwhile
  if (fd < 0) return errno;
  int err = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
  const char *p = data.data();
  std::size_t left = data.size();
  while (!err && left) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= std::size_t(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.data(), join(folder, name).c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.data());
    return err;
  }
  if (syncFolder) FS_SYNC_FOLDER(folder);
  return 0;
}
