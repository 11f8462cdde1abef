// File-system stand-in: forks.
#include "fs_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>


namespace fs_detail {

// ---------------------------------------------------------------- forks

std::shared_ptr<Fork> get_fork(s16 ref) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  auto it = st.forks.find(ref);
  return it == st.forks.end() ? nullptr : it->second;
}

static u64 fork_size(Fork &f) {
  if (f.which == kFS_RSRC_FORK) return f.rsrc.size();
  struct stat sb;
  const u64 size = ::fstat(f.fd, &sb) == 0 ? u64(sb.st_size) : 0;
  f.known_size = size;
  return size;
}

// Whether pos lies within the fork. The file layer seeks before each positioned read or
// write, and an fstat for each was a sixth of a database delete's time; within the length
// already known none is needed. (A file cut by another process is seen at the next size query.)
static bool within_fork(Fork &f, u64 pos) {
  if (f.which == kFS_DATA_FORK && pos <= f.known_size) return true;
  return pos <= fork_size(f);
}

// A cut of the data fork: every fork this program holds on the same file forgets the longer
// length it knew. The state lock is taken before the forks' own, as everywhere.
static void fork_cut(const FS_REF &item, u64 size) {
  State &st = S();
  std::lock_guard<std::mutex> g(st.mu);
  for (auto &[r, f] : st.forks)
    if (f->which == kFS_DATA_FORK && f->item.device == item.device && f->item.inode == item.inode) {
      std::lock_guard<std::mutex> fg(f->m);
      f->known_size = std::min(f->known_size, size);
    }
}

static bool position(Fork &f, u16 mode, s64 offset, u64 &pos) {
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

static OSErr flush_rsrc(Fork &f) {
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

// A read or write in progress: its fork, locked for as long as this lives, where it starts
// and how much has moved.
struct ForkIo {
  std::shared_ptr<Fork> f;
  std::unique_lock<std::mutex> g;
  u64 pos = 0;
  u64 done = 0;
};

static OSErr start_io(s16 fork_ref, bool write, u64 count, const void *buffer, u16 pos_mode, s64 offset, ForkIo &io) {
  io.f = get_fork(fork_ref);
  if (!io.f) return rfNumErr;
  if (count && !buffer) return paramErr;
  io.g = std::unique_lock<std::mutex>(io.f->m);
  if (write ? !io.f->can_write : !io.f->can_read) return write ? wrPermErr : permErr;
  if (!position(*io.f, pos_mode, offset, io.pos)) return posErr;
  return noErr;
}

}  // namespace fs_detail

using namespace fs_detail;

// ================================================================ forks

// What the forks this program already holds open on one item's fork allow.
struct OpenForks {
  bool writer = false, exclusive = false, reader = false, denies_read = false, denies_write = false;
};

static OpenForks open_forks_of(const State &st, const struct stat &sb, u8 fork) {
  OpenForks o;
  for (auto &[r, f] : st.forks) {
    if (f->item.device != u64(sb.st_dev) || f->item.inode != u64(sb.st_ino) || f->which != fork) continue;
    if (f->can_write) {
      o.writer = true;
      if (!f->shared_write) o.exclusive = true;
    }
    if (f->can_read) o.reader = true;
    o.denies_read |= f->deny_read;
    o.denies_write |= f->deny_write;
  }
  return o;
}

// Decides whether the new fork writes, and whether it may open at all beside the others.
static OSErr grant_access(const Item &found, s8 permission, const OpenForks &other, Fork &f) {
  s8 access = s8(permission & 0x0F);
  f.deny_read = permission & fsRdDenyPerm;
  f.deny_write = permission & fsWrDenyPerm;
  bool want_write = access == fsWrPerm || access == fsRdWrPerm || access == fsRdWrShPerm;
  bool shared = access == fsRdWrShPerm;
  // The lock only matters to a fork that may write; a reader does not look.
  if (access == fsCurPerm) {
    want_write = !other.exclusive && !other.denies_write && !other.writer && !locked_path(found.path) &&
                 ::access(found.path.c_str(), W_OK) == 0;
    shared = false;
  } else if (access != fsRdPerm && !want_write) {
    return paramErr;
  } else if (want_write && locked_path(found.path)) {
    return permErr;
  }
  if (want_write) {
    if (other.exclusive || (other.writer && !shared)) return opWrErr;
    if (other.denies_write) return permErr;
  }
  if (other.denies_read) return permErr;
  if ((f.deny_read && other.reader) || (f.deny_write && other.writer)) return permErr;
  f.can_write = want_write;
  f.shared_write = want_write && shared;
  return noErr;
}

// Opens the descriptor without following links and proves it is the item that was looked up.
static OSErr open_fork_fd(const Item &found, Fork &f) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= (f.which == kFS_DATA_FORK && f.can_write) ? O_RDWR : O_RDONLY;
  f.fd = ::open(found.path.c_str(), flags);
  if (f.fd < 0) return map_errno(errno);
  struct stat fsb;
  if (::fstat(f.fd, &fsb) != 0 || fsb.st_ino != found.sb.st_ino || fsb.st_dev != found.sb.st_dev) return fnfErr;
  // Only the status flags change here, and the open gave those: no need to ask for them.
  ::fcntl(f.fd, F_SETFL, flags & ~(O_NONBLOCK | O_CLOEXEC));
  if (f.which == kFS_RSRC_FORK) {
    ssize_t n = ::fgetxattr(f.fd, kXATTR_RSRC, nullptr, 0);
    if (n > 0) {
      f.rsrc.resize(std::size_t(n));
      n = ::fgetxattr(f.fd, kXATTR_RSRC, f.rsrc.data(), f.rsrc.size());
      if (n < 0) return map_errno(errno);
      f.rsrc.resize(std::size_t(n));
    }
  }
  return noErr;
}

// Fork references are small positive numbers, reused once free.
static OSErr register_fork(State &st, const std::shared_ptr<Fork> &f, s16 *fork_ref) {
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

static OSErr open_found_fork(Item &found, const FS_REF *ref, u8 fork, s8 permission, s16 *fork_ref) {
  if (found.err) return found.err;
  if (S_ISDIR(found.sb.st_mode)) return notAFileErr;
  if (!S_ISREG(found.sb.st_mode)) return permErr;  // links, devices and pipes are not opened
  auto f = std::make_shared<Fork>();
  f->which = fork;
  if (OSErr e = grant_access(found, permission, open_forks_of(found.st, found.sb, fork), *f)) return e;
  if (OSErr e = open_fork_fd(found, *f)) return e;
  f->item = *ref;
  f->item.device = found.sb.st_dev;
  f->item.inode = found.sb.st_ino;
  return register_fork(found.st, f, fork_ref);
}

OSErr FS_OPEN_FORK(const FS_REF *ref, u8 fork, s8 permission, s16 *fork_ref) {
  if (!fork_ref) return paramErr;
  *fork_ref = 0;
  if (fork != kFS_DATA_FORK && fork != kFS_RSRC_FORK) return paramErr;
  Item found(ref);
  return open_found_fork(found, ref, fork, permission, fork_ref);
}

OSErr FS_OPEN_FORK_AT(s16 vRefNum, s32 dirID, ConstStringPtr name, u8 fork, s8 permission, s16 *fork_ref) {
  if (!fork_ref) return paramErr;
  *fork_ref = 0;
  if (fork != kFS_DATA_FORK && fork != kFS_RSRC_FORK) return paramErr;
  if (dirID == fsRtParID || !name || !name[0]) {  // a volume or a folder: no fork to open, as FS_MAKE_REF tells
    FS_REF ref;
    if (OSErr e = FS_MAKE_REF(vRefNum, dirID, name, &ref)) return e;
    return FS_OPEN_FORK(&ref, fork, permission, fork_ref);
  }
  FS_REF ref;
  Item found(vRefNum, dirID, name, &ref);
  return open_found_fork(found, &ref, fork, permission, fork_ref);
}

OSErr FS_IO_AT(int fd, bool write, void *buffer, u64 count, u64 pos, u64 &done) {
  return io_at(fd, write, buffer, count, pos, done, true);
}

OSErr fs_detail::io_at(int fd, bool write, void *buffer, u64 count, u64 pos, u64 &done, bool ledger) {
  auto *p = static_cast<u8 *>(buffer);
  if (write && count && gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_WRITE, "/proc/self/fd/" + std::to_string(fd))) return map_errno(e);
  if (write && ledger) ledger_note(fd, p, count, pos);  // the bytes as handed over, before anything below
  std::vector<u8> spoiled;
  if (write && count)
    if (FS_SPOIL_PROC spoil = gSpoil.load(std::memory_order_relaxed)) {
      spoiled.assign(p, p + count);
      char path[4096] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (::readlink(link.c_str(), path, sizeof path - 1) < 0) path[0] = 0;
      spoil(path, spoiled.data(), spoiled.size(), pos);
      p = spoiled.data();
    }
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
  ForkIo io;
  if (OSErr e = start_io(fork_ref, false, count, buffer, pos_mode, offset, io)) return e;
  OSErr err = noErr;
  if (io.f->which == kFS_RSRC_FORK) {
    u64 size = io.f->rsrc.size();
    u64 n = io.pos >= size ? 0 : std::min(count, size - io.pos);
    if (n) std::memcpy(buffer, io.f->rsrc.data() + io.pos, n);
    io.done = n;
  } else {
    err = FS_IO_AT(io.f->fd, false, static_cast<u8 *>(buffer), count, io.pos, io.done);
    if (pos_mode & noCacheMask) ::posix_fadvise(io.f->fd, off_t(io.pos), off_t(io.done), POSIX_FADV_DONTNEED);
  }
  io.f->mark = io.pos + io.done;
  if (actual) *actual = io.done;
  if (!err && io.done < count) err = eofErr;
  return err;
}

OSErr FS_WRITE_FORK(s16 fork_ref, u16 pos_mode, s64 offset, u64 count, const void *buffer, u64 *actual) {
  if (actual) *actual = 0;
  ForkIo io;
  if (OSErr e = start_io(fork_ref, true, count, buffer, pos_mode, offset, io)) return e;
  OSErr err = noErr;
  if (io.f->which == kFS_RSRC_FORK) {
    if (io.pos + count > (u64(64) << 20)) return dskFulErr;  // attributes hold small resource forks only
    if (io.f->rsrc.size() < io.pos + count) io.f->rsrc.resize(std::size_t(io.pos + count));
    if (count) std::memcpy(io.f->rsrc.data() + io.pos, buffer, count);
    io.f->rsrc_dirty = true;
    io.done = count;
  } else {
    err = FS_IO_AT(io.f->fd, true, const_cast<void *>(buffer), count, io.pos, io.done);
    if (!err && io.done < count) err = ioErr;
    io.f->known_size = std::max(io.f->known_size, io.pos + io.done);
  }
  io.f->mark = io.pos + io.done;
  if (actual) *actual = io.done;
  return err;
}

// ---- kernel copies between forks (copy_file_range, else a buffer)

// The kernel refuses the copy (other file system, no such call, a kind of file it cannot copy)
// rather than failing it: the bytes then go through a buffer.
static bool copy_refused(int e) { return e == EXDEV || e == EINVAL || e == EOPNOTSUPP || e == ENOSYS || e == EBADF; }

OSErr fs_detail::kernel_copy(int from_fd, u64 from_pos, int to_fd, u64 to_pos, u64 count, u64 &done, bool &refused) {
  // A watched file sees its bytes pass, and a test's spoil proc sees them land: through a
  // buffer, both.
  refused = gSpoil.load(std::memory_order_relaxed) != nullptr || ledger_watched(to_fd);
  if (refused) return noErr;
  if (count && gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_WRITE, "/proc/self/fd/" + std::to_string(to_fd))) return map_errno(e);
  while (done < count) {
    loff_t in = loff_t(from_pos + done), out = loff_t(to_pos + done);
    const ssize_t n = ::copy_file_range(from_fd, &in, to_fd, &out, std::size_t(std::min<u64>(count - done, 1u << 30)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (copy_refused(errno)) {
        refused = true;
        return noErr;
      }
      return map_errno(errno);
    }
    if (n == 0) break;  // the source ended
    done += u64(n);
  }
  return noErr;
}

u8 *fs_detail::copy_buffer() {
  struct Free {
    void operator()(u8 *p) const { ::operator delete(p, std::align_val_t(4096)); }
  };
  thread_local std::unique_ptr<u8, Free> buffer(static_cast<u8 *>(::operator new(kCopyPiece, std::align_val_t(4096))));
  return buffer.get();
}

static OSErr buffered_copy(int from_fd, u64 from_pos, int to_fd, u64 to_pos, u64 count, u64 &done) {
  u8 *buffer = copy_buffer();
  while (done < count) {
    const u64 piece = std::min<u64>(kCopyPiece, count - done);
    u64 got = 0, put = 0;
    if (OSErr e = FS_IO_AT(from_fd, false, buffer, piece, from_pos + done, got)) return e;
    if (got == 0) break;
    const OSErr e = FS_IO_AT(to_fd, true, buffer, got, to_pos + done, put);
    done += put;
    if (e) return e;
    if (put < got) return ioErr;
  }
  return noErr;
}

OSErr fs_detail::check_copy_forks(const Fork &from, const Fork &to) {
  if (!from.can_read) return permErr;
  if (!to.can_write) return wrPermErr;
  if (from.which != kFS_DATA_FORK || to.which != kFS_DATA_FORK) return paramErr;
  return noErr;
}

OSErr FS_COPY_FORK_RANGE(s16 from_ref, s64 from_offset, s16 to_ref, s64 to_offset, u64 count, u64 *actual) {
  if (actual) *actual = 0;
  auto from = get_fork(from_ref), to = get_fork(to_ref);
  if (!from || !to) return rfNumErr;
  if (from == to || from_offset < 0 || to_offset < 0) return paramErr;
  std::scoped_lock g(from->m, to->m);
  if (OSErr e = check_copy_forks(*from, *to)) return e;
  u64 done = 0;
  bool refused = false;
  OSErr err = kernel_copy(from->fd, u64(from_offset), to->fd, u64(to_offset), count, done, refused);
  if (!err && refused) err = buffered_copy(from->fd, u64(from_offset), to->fd, u64(to_offset), count, done);
  from->mark = u64(from_offset) + done;
  to->mark = u64(to_offset) + done;
  if (actual) *actual = done;
  if (!err && done < count) err = eofErr;
  return err;
}

namespace {

struct Advice {
  int fd;  // a duplicate of the fork's, closed once the advice is given
  off_t offset, count;
};

// The thread that gives read-ahead advice nobody waits for, and what it shares with the
// callers. Made with the first such advice and kept for the process (the thread sleeps while
// there is none), so nothing it touches is ever freed.
struct Adviser {
  std::mutex lock;
  std::condition_variable work, given;
  std::deque<Advice> asked;  // guarded by lock
  bool giving = false;       // guarded by lock
};

std::atomic<Adviser *> gAdviser{nullptr};  // made under gAdviserMade
std::once_flag gAdviserMade;

// The system reads at most its read-ahead window (or one largest disk request) of one advice
// and drops the rest, so a long stretch is asked for a piece at a time, up to the file's end.
void will_need_in_pieces(const Advice &advice) {
  constexpr off_t kPiece = 1 << 20;
  struct stat st {};
  if (::fstat(advice.fd, &st) != 0) return;
  const off_t end = std::min<off_t>(st.st_size, advice.offset + advice.count);
  for (off_t at = advice.offset; at < end; at += kPiece)
    ::posix_fadvise(advice.fd, at, std::min(kPiece, end - at), POSIX_FADV_WILLNEED);
}

void advise_in_turn(Adviser *a) {
  std::unique_lock<std::mutex> hold(a->lock);
  for (;;) {
    a->work.wait(hold, [a] { return !a->asked.empty(); });
    const Advice next = a->asked.front();
    a->asked.pop_front();
    a->giving = true;
    hold.unlock();
    will_need_in_pieces(next);
    ::close(next.fd);
    hold.lock();
    a->giving = false;
    if (a->asked.empty()) a->given.notify_all();
  }
}

Adviser *adviser() {
  std::call_once(gAdviserMade, [] {
    auto *a = new Adviser;
    std::thread(advise_in_turn, a).detach();
    gAdviser.store(a);
  });
  return gAdviser.load();
}

void advise_later(int fd, off_t offset, off_t count) {
  Adviser *a = adviser();
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;  // no descriptor to spare: the advice is dropped
  {
    std::lock_guard<std::mutex> g(a->lock);
    a->asked.push_back({own, offset, count});
  }
  a->work.notify_one();
}

}  // namespace

void FS_ADVICE_START() { adviser(); }

bool FS_ADVICE_WAIT_GIVEN(u32 timeout_ms) {
  Adviser *a = gAdviser.load();
  if (!a) return true;
  std::unique_lock<std::mutex> hold(a->lock);
  return a->given.wait_for(hold, std::chrono::milliseconds(timeout_ms), [a] { return a->asked.empty() && !a->giving; });
}

OSErr FS_ADVISE_FORK_CACHE(s16 fork_ref, s64 offset, u64 count, u8 advice) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  if (offset < 0 || advice < kFS_CACHE_WILL_NEED || advice > kFS_CACHE_WILL_NEED_LATER) return paramErr;
  std::lock_guard<std::mutex> g(f->m);
  if (f->which != kFS_DATA_FORK || f->fd < 0) return noErr;
  if (advice == kFS_CACHE_NO_READ_AHEAD || advice == kFS_CACHE_READ_AHEAD) {
    ::posix_fadvise(f->fd, 0, 0, advice == kFS_CACHE_NO_READ_AHEAD ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
    return noErr;
  }
  if (!count) return noErr;
  const off_t from = off_t(offset), span = off_t(std::min<u64>(count, u64(INT64_MAX) - u64(offset)));
  if (advice == kFS_CACHE_WILL_NEED_LATER)
    advise_later(f->fd, from, span);
  else
    ::posix_fadvise(f->fd, from, span, advice == kFS_CACHE_WILL_NEED ? POSIX_FADV_WILLNEED : POSIX_FADV_DONTNEED);
  return noErr;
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
  if (!position(*f, pos_mode, offset, pos) || !within_fork(*f, pos)) return posErr;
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
  u64 size;
  {
    std::lock_guard<std::mutex> g(f->m);
    if (!f->can_write) return wrPermErr;
    if (!position(*f, pos_mode, offset, size)) return posErr;
    if (f->which == kFS_RSRC_FORK) {
      if (size > (u64(64) << 20)) return dskFulErr;
      f->rsrc.resize(std::size_t(size));
      f->rsrc_dirty = true;
    } else if (::ftruncate(f->fd, off_t(size)) != 0) {
      return map_errno(errno);
    }
    if (f->mark > size) f->mark = size;
  }
  if (f->which == kFS_DATA_FORK) fork_cut(f->item, size);
  return noErr;
}

OSErr FS_FLUSH_FORK(s16 fork_ref) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  if (f->which == kFS_RSRC_FORK) return flush_rsrc(*f);
  if (f->can_write && gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_FLUSH, "/proc/self/fd/" + std::to_string(f->fd))) return map_errno(e);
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
  OSErr err = flush_rsrc(*f);
  // A writer's descriptor is closed here, not by the last holder, so that its error is heard:
  // on NFS and SMB shares close() is where a failed write-back shows.
  if (f->can_write && f->fd >= 0) {
    int e = gFault.load(std::memory_order_relaxed) ? injected_fault(kFS_FAULT_CLOSE, "/proc/self/fd/" + std::to_string(f->fd)) : 0;
    if (::close(f->fd) != 0 && e == 0 && errno != EINTR) e = errno;
    f->fd = -1;
    if (e && err == noErr) err = map_errno(e);
  }
  return err;
}

OSErr FS_GET_FORK_REF(s16 fork_ref, FS_REF *out) {
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  if (out) *out = f->item;
  return noErr;
}
