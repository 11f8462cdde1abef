// File-system stand-in: sorted folder listings and the iterators over them.
#include "fs_internal.h"

#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>


namespace fs_detail {

// ---------------------------------------------------------------- listings

static timespec now_realtime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// A cached entry is reused only if device, inode and both time stamps match and it was stable when
// read; otherwise the folder is read again and the new listing goes to the front. Null comes back
// only when opendir fails, with its errno mapped into err.
std::shared_ptr<Listing> listing_locked(State &st, const std::string &path, const struct stat &sb, OSErr &err) {
  err = noErr;
  for (auto &l : st.listings)
    if (l->dev == u64(sb.st_dev) && l->ino == u64(sb.st_ino) && l->stable && same_ts(l->mtime, sb.st_mtim) &&
        same_ts(l->ctime, sb.st_ctim))
      return l;
  // Taken before the folder is read, so time spent reading cannot make a fresh stamp look old
  // enough for the stable test below. With started at 100 s, stamps of 98 s pass and 99 s do not.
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
    // A name that does not convert stays in the listing with name_err set; the bulk call skips it.
    it.name_err = name_from_unix(n, it.name);
    l->items.push_back(std::move(it));
  }
  ::closedir(d);
  // Names that compare_names holds equal are settled by their raw bytes, then by length (byte 0 of
  // the name), then by Unix name, so the order does not depend on readdir's.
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
      // Only the cache's hold is dropped: an iterator still walking the old listing keeps it
      // alive. The erase invalidates i, hence the break.
      st.listings.erase(i);
      break;
    }
  st.listings.push_front(l);
  if (st.listings.size() > kLISTING_CACHE) st.listings.pop_back();
  return l;
}

}  // namespace fs_detail

using namespace fs_detail;

// ================================================================ iterators

struct FS_ITERATOR {
  s16 volume = 0;
  s32 dir_id = 0;
  u64 dev = 0, ino = 0;
  timespec mtime{}, ctime{};
  // Stays the same listing for the iterator's whole life, so next remains a valid position when
  // the folder changes.
  std::shared_ptr<Listing> listing;
  std::size_t next = 0;
};

OSErr FS_OPEN_ITERATOR(const FS_REF *folder, FS_ITERATOR **out) {
  if (!out) return paramErr;
  *out = nullptr;
  Item found(folder);
  if (found.err) return found.err;
  if (!S_ISDIR(found.sb.st_mode)) return errFSNotAFolder;
  OSErr e;
  auto l = listing_locked(found.st, found.path, found.sb, e);
  if (!l) return e;
  auto *it = new (std::nothrow) FS_ITERATOR;
  if (!it) return memFullErr;
  it->volume = found.v->ref;
  it->dir_id = id_for_locked(found.st, *found.v, found.sb.st_dev, found.sb.st_ino, found.path);
  it->dev = found.sb.st_dev;
  it->ino = found.sb.st_ino;
  it->mtime = found.sb.st_mtim;
  it->ctime = found.sb.st_ctim;
  it->listing = l;
  *out = it;
  return noErr;
}

// Fills up to max slots and goes on where the last call stopped. With three usable entries and max
// 2, successive calls give 2, then 1, then errFSNoMoreItems; a max of 0 gives noErr.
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
  // Measured against the times at opening, so once the folder has changed, later calls report it
  // too.
  if (changed) *changed = !same_ts(dsb.st_mtim, it->mtime) || !same_ts(dsb.st_ctim, it->ctime);
  u32 n = 0;
  while (n < max && it->next < it->listing->items.size()) {
    // Advanced before the checks, so a skipped entry is not tried again.
    const ListItem &item = it->listing->items[it->next++];
    if (item.name_err) continue;
    std::string path = join(dir, item.unix_name);
    FS_REF r;
    struct stat sb;
    if (make_ref_at_locked(st, *v, path, it->dir_id, item.name, &r, &sb) != noErr) continue;  // gone since
    if (infos && fill_info_locked(st, *v, path, sb, item.name, it->dir_id, r.nodeID, want, &infos[n]) != noErr)
      continue;
    // Reached only once the info is filled; after a failure n stands still and the next entry
    // reuses the slot.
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
