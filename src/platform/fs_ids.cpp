// File-system stand-in: directory ids and their persisted table.
#include "fs_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "fs_table.h"

namespace fs_detail {

// ---------------------------------------------------------------- id table file

static std::string id_line(const std::string &vpath, s32 id, const DirEntry &e) {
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

static OSErr save_ids_locked(State &st, int *sys_err) {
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
  if (int err = FS_REPLACE_FILE(st.id_folder, kID_TABLE_NAME, text, 0644, false)) {
    if (sys_err) *sys_err = err;
    return map_errno(err);
  }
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
OSErr flush_ids_locked(State &st, int *sys_err) {
  if (sys_err) *sys_err = 0;
  if (!st.ids_dirty) return noErr;
  std::size_t entries = 0;
  for (auto &[vpath, t] : st.ids) entries += t.by_id.size();
  std::string path = join(st.id_folder, kID_TABLE_NAME);
  if (st.id_folder.empty() || st.ids_compact || st.ids_appended + std::size_t(st.ids_pending_lines) > std::max<std::size_t>(256, entries))
    return save_ids_locked(st, sys_err);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return save_ids_locked(st, sys_err);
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
  if (err) return save_ids_locked(st, sys_err);  // a partly written line is dropped by the loader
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
static void record_locked(State &st, const std::string &vpath, s32 id, const DirEntry &e, bool urgent) {
  st.ids_dirty = true;
  st.ids_pending += id_line(vpath, id, e);
  if (++st.ids_pending_lines >= kID_APPEND_EVERY || urgent) flush_ids_locked(st);
}

// Entries went away or many changed at once.
void note_compact_locked(State &st) {
  st.ids_dirty = st.ids_compact = true;
}

// ---------------------------------------------------------------- directory ids

// Birth time of path in ns; 0 where the file system keeps none.
static u64 birth_of(const std::string &path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return 0;
  return u64(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

// Whether a folder born at `born` can be the one e remembers. The file system hands a freed
// inode to the next new folder, anywhere on the device: two known birth times that differ
// say that this is that new folder, not the remembered one.
static bool same_birth(const DirEntry &e, u64 born) { return !e.born || !born || e.born == born; }

// Breadth-first search below start for the folder (dev, ino) born at `born` (0: any), staying
// on the volume's device and the folder's device, skipping the subtree skip (already searched).
static bool search_below(const Volume &v, const std::string &start, const std::string &skip, u64 dev, u64 ino,
                         u64 born, std::size_t &budget, std::string &found, bool &heir) {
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
static bool relocate(const Volume &v, const std::string &hint_rel, u64 dev, u64 ino, u64 born, std::string &found,
                     bool &heir) {
  std::size_t budget = kRELOCATE_BUDGET;
  std::string start = hint_rel.empty() ? v.path : FS_PATH_FOLDER(join(v.path, hint_rel));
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
    start = FS_PATH_FOLDER(start);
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
OSErr dir_path_locked(State &st, const Volume &v, s32 id, std::string &path, struct stat *out_st) {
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
  std::string parent = FS_PATH_FOLDER(path);
  struct stat sb;
  if (::lstat(parent.c_str(), &sb) != 0) return 0;
  return id_for_locked(st, v, sb.st_dev, sb.st_ino, parent);
}

}  // namespace fs_detail

using namespace fs_detail;
