// Ledgers of the bytes written into watched folders (see fs_hash.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fs_hash.h"
#include "fs_internal.h"

using namespace fs_detail;

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr u64 kKeptMax = u64(64) << 20;
// Pages read back are dropped behind the reader in stretches of this size.
constexpr u64 kDropStretch = u64(16) << 20;

using Bytes = std::vector<u8>;
using Node = std::pair<u64, u64>;  // device, inode

struct Ledger {
  std::mutex m;
  std::string folder;
  struct Run {
    u64 end;
    XXH64_state_t state;
  };
  std::map<u64, Run> runs;    // by start, disjoint: bytes written in order, hashed
  std::map<u64, Bytes> over;  // by start, disjoint: the latest bytes written over earlier ones
  std::map<u64, Bytes> under; // by start, disjoint: what those covered of the runs when they came
  u64 kept = 0;
  u64 size = 0;
  bool lost = false;
};

struct Ledgers {
  std::mutex m;
  std::map<std::string, int> watched;  // folder (canonical) -> watches
  std::map<Node, std::shared_ptr<Ledger>> files;
  std::set<Node> others;  // files seen written outside every watched folder
};

Ledgers &L() {
  static Ledgers *l = new Ledgers;  // lives past the static destructors, as writers may
  return *l;
}
std::atomic<int> gWatches{0};

std::string canonical(const char *path) {
  char buffer[PATH_MAX];
  return ::realpath(path, buffer) ? std::string(buffer) : std::string(path);
}

std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
}

// Each interval of m meeting [a, b), as (start, end) clipped to it.
template <typename F>
void each_meeting(const std::map<u64, Bytes> &m, u64 a, u64 b, F f) {
  auto it = m.upper_bound(a);
  if (it != m.begin()) --it;
  for (; it != m.end() && it->first < b; ++it) {
    const u64 s = it->first, e = s + it->second.size();
    if (e > a) f(std::max(s, a), std::min(e, b), it);
  }
}

bool meets_runs(const Ledger &l, u64 a, u64 b) {
  auto it = l.runs.upper_bound(a);
  if (it != l.runs.begin() && std::prev(it)->second.end > a) return true;
  return it != l.runs.end() && it->first < b;
}

// Bytes of the file as they stand, also through a descriptor open for writing only (the
// file opened again for reading through the process's own descriptor table).
bool read_at(int fd, u8 *into, std::size_t count, u64 at) {
  u64 got = 0;
  if (FS_IO_AT(fd, false, into, count, at, got) == noErr && got == count) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int again = ::open(link, O_RDONLY | O_CLOEXEC);
  if (again < 0) return false;
  got = 0;
  const bool read = FS_IO_AT(again, false, into, count, at, got) == noErr && got == count;
  ::close(again);
  return read;
}

// [a, b) of the runs not yet under bytes written over them, read from the file as it is now
// (what the runs' hashes hold there).
bool keep_under(Ledger &l, int fd, u64 a, u64 b) {
  for (auto r = l.runs.begin(); r != l.runs.end(); ++r) {
    u64 x = std::max(a, r->first);
    const u64 y = std::min(b, r->second.end);
    while (x < y) {
      auto it = l.under.upper_bound(x);
      if (it != l.under.begin()) {
        const auto before = std::prev(it);
        if (const u64 e = before->first + before->second.size(); e > x) {
          x = e;
          continue;
        }
      }
      const u64 stop = it != l.under.end() && it->first < y ? it->first : y;
      if (l.kept + (stop - x) > kKeptMax) return false;
      Bytes kept(std::size_t(stop - x));
      if (!read_at(fd, kept.data(), kept.size(), x)) return false;
      l.kept += kept.size();
      l.under.emplace(x, std::move(kept));
      x = stop;
    }
  }
  return true;
}

// The bytes written over [a, a + n): earlier such bytes there give way, their parts outside
// stay.
bool put_over(Ledger &l, u64 a, const u8 *p, u64 n) {
  const u64 b = a + n;
  std::vector<std::pair<u64, Bytes>> outside;
  auto it = l.over.upper_bound(a);
  if (it != l.over.begin() && std::prev(it)->first + std::prev(it)->second.size() > a) --it;
  while (it != l.over.end() && it->first < b) {
    const u64 s = it->first, e = s + it->second.size();
    if (s < a) outside.emplace_back(s, Bytes(it->second.begin(), it->second.begin() + std::ptrdiff_t(a - s)));
    if (e > b) outside.emplace_back(b, Bytes(it->second.begin() + std::ptrdiff_t(b - s), it->second.end()));
    l.kept -= it->second.size();
    it = l.over.erase(it);
  }
  for (auto &o : outside) {
    l.kept += o.second.size();
    l.over[o.first] = std::move(o.second);
  }
  if (l.kept + n > kKeptMax) return false;
  l.kept += n;
  l.over[a] = Bytes(p, p + n);
  return true;
}

// The file is shorter than what was written to it: cut (made anew, O_TRUNC) it starts again;
// cut part way, what its runs hashed is no longer there to be proven.
void cut_to(Ledger &l, u64 now) {
  if (now >= l.size) return;
  if (now > 0) {
    l.lost = true;
    return;
  }
  l.runs.clear();
  l.over.clear();
  l.under.clear();
  l.kept = l.size = 0;
  l.lost = false;
}

void note(Ledger &l, int fd, const u8 *p, u64 n, u64 a, u64 now) {
  cut_to(l, now);
  if (l.lost || n == 0) return;
  const u64 b = a + n;
  bool hit = meets_runs(l, a, b);
  each_meeting(l.over, a, b, [&](u64, u64, auto) { hit = true; });
  if (!hit) {
    // In order after a run: that run goes on; anywhere else a run of its own begins.
    auto it = l.runs.upper_bound(a);
    if (it != l.runs.begin() && std::prev(it)->second.end == a) {
      Ledger::Run &r = std::prev(it)->second;
      XXH64_update(&r.state, p, std::size_t(n));
      r.end = b;
    } else {
      Ledger::Run r{b, {}};
      XXH64_reset(&r.state, 0);
      XXH64_update(&r.state, p, std::size_t(n));
      l.runs.emplace(a, r);
    }
  } else if (!keep_under(l, fd, a, b) || !put_over(l, a, p, n)) {
    l.lost = true;
  }
  l.size = std::max(l.size, b);
}

// Every byte up to the end was written (a byte no write gave is nothing the ledger can prove).
bool covered(const Ledger &l) {
  std::vector<std::pair<u64, u64>> spans;
  for (const auto &r : l.runs) spans.emplace_back(r.first, r.second.end);
  for (const auto &o : l.over) spans.emplace_back(o.first, o.first + o.second.size());
  std::sort(spans.begin(), spans.end());
  u64 reach = 0;
  for (const auto &sp : spans) {
    if (sp.first > reach) return false;
    reach = std::max(reach, sp.second);
  }
  return reach == l.size;
}

std::shared_ptr<Ledger> ledger_of(int fd, bool make, u64 *now = nullptr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (now) *now = u64(st.st_size);
  const Node node{u64(st.st_dev), u64(st.st_ino)};
  Ledgers &g = L();
  std::lock_guard<std::mutex> lock(g.m);
  if (auto it = g.files.find(node); it != g.files.end()) return it->second;
  if (!make || g.others.count(node)) return nullptr;
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = ::readlink(link, path, sizeof path - 1);
  // The watched folder the file lies in, or in a folder inside of.
  std::string folder = len > 0 ? folder_of(std::string(path, std::size_t(len))) : std::string();
  while (!folder.empty() && !g.watched.count(folder)) folder = folder == "/" ? std::string() : folder_of(folder);
  if (folder.empty()) {
    g.others.insert(node);
    return nullptr;
  }
  auto l = std::make_shared<Ledger>();
  l->folder = folder;
  g.files.emplace(node, l);
  return l;
}

std::shared_ptr<Ledger> take(const char *path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return nullptr;
  Ledgers &g = L();
  std::lock_guard<std::mutex> lock(g.m);
  auto it = g.files.find({u64(st.st_dev), u64(st.st_ino)});
  if (it == g.files.end()) return nullptr;
  std::shared_ptr<Ledger> l = std::move(it->second);
  g.files.erase(it);
  return l;
}

}  // namespace

namespace fs_detail {

void ledger_note(int fd, const void *bytes, u64 count, u64 pos) {
  if (gWatches.load(std::memory_order_relaxed) == 0 || count == 0) return;
  u64 now = 0;
  if (std::shared_ptr<Ledger> l = ledger_of(fd, true, &now)) {
    std::lock_guard<std::mutex> lock(l->m);
    note(*l, fd, static_cast<const u8 *>(bytes), count, pos, now);
  }
}

bool ledger_watched(int fd) { return gWatches.load(std::memory_order_relaxed) != 0 && ledger_of(fd, true) != nullptr; }

}  // namespace fs_detail

void FS_LEDGER_WATCH(const char *folder) {
  Ledgers &g = L();
  std::lock_guard<std::mutex> lock(g.m);
  if (g.watched[canonical(folder)]++ == 0) g.others.clear();  // a file seen before may lie there
  gWatches.fetch_add(1);
}

void FS_LEDGER_UNWATCH(const char *folder) {
  Ledgers &g = L();
  std::lock_guard<std::mutex> lock(g.m);
  auto it = g.watched.find(canonical(folder));
  if (it == g.watched.end()) return;
  gWatches.fetch_sub(1);
  if (--it->second > 0) return;
  for (auto f = g.files.begin(); f != g.files.end();)
    f = f->second->folder == it->first ? g.files.erase(f) : std::next(f);
  g.watched.erase(it);
  if (g.watched.empty()) g.others.clear();
}

void FS_LEDGER_FORGET(const char *path) { take(path); }

OSErr FS_LEDGER_READ_BACK(const char *path, u64 *written, u64 *hash, u64 *size) {
  if (!path || !written || !hash || !size) return paramErr;
  *written = *hash = *size = 0;
  std::shared_ptr<Ledger> l = take(path);
  if (!l) {
    // Nothing was written to it: only an empty file holds just that.
    struct stat st {};
    if (::stat(path, &st) != 0) return map_errno(errno);
    *hash = XXH64(nullptr, 0, 0);
    *size = u64(st.st_size);
    return st.st_size == 0 ? OSErr(noErr) : kFS_DIFFERS;
  }
  std::lock_guard<std::mutex> lock(l->m);
  if (l->lost || !covered(*l)) return kFS_DIFFERS;
  if (l->over.empty() && l->runs.size() == 1 && l->runs.begin()->first == 0)
    *written = XXH64_digest(&l->runs.begin()->second.state);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return map_errno(errno);
  if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int e = errno;
    ::close(fd);
    return map_errno(e);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::map<u64, XXH64_state_t> checks;  // each run's bytes as read, by start
  for (const auto &r : l->runs) XXH64_reset(&checks[r.first], 0);
  XXH64_state_t whole;
  XXH64_reset(&whole, 0);
  u8 *piece = copy_buffer();
  Bytes shown;
  bool equal = true;
  u64 at = 0, dropped = 0;
  OSErr err = noErr;
  for (;;) {
    u64 got = 0;
    if ((err = FS_IO_AT(fd, false, piece, kCopyPiece, at, got)) != noErr || got == 0) break;
    const u64 end = at + got;
    XXH64_update(&whole, piece, std::size_t(got));
    each_meeting(l->over, at, end, [&](u64 s, u64 e, auto it) {
      equal = equal && std::memcmp(piece + (s - at), it->second.data() + (s - it->first), std::size_t(e - s)) == 0;
    });
    // The runs see what their writes gave, the bytes written over them undone.
    const u8 *view = piece;
    each_meeting(l->under, at, end, [&](u64 s, u64 e, auto it) {
      if (view == piece) {
        shown.assign(piece, piece + got);
        view = shown.data();
      }
      std::memcpy(shown.data() + (s - at), it->second.data() + (s - it->first), std::size_t(e - s));
    });
    auto r = l->runs.upper_bound(at);
    if (r != l->runs.begin()) --r;
    for (; r != l->runs.end() && r->first < end; ++r) {
      const u64 s = std::max(at, r->first), e = std::min(end, r->second.end);
      if (e > s) XXH64_update(&checks[r->first], view + (s - at), std::size_t(e - s));
    }
    at = end;
    // Only what was read since the last drop: asking again from the start walked the marks
    // the dropped pages leave behind, for every piece (about 3 s more for a 2 GiB file).
    if (at - dropped >= kDropStretch) {
      ::posix_fadvise(fd, off_t(dropped), off_t(at - dropped), POSIX_FADV_DONTNEED);
      dropped = at;
    }
  }
  ::posix_fadvise(fd, off_t(dropped), 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  if (err != noErr) return err;
  for (const auto &r : l->runs) equal = equal && XXH64_digest(&checks[r.first]) == XXH64_digest(&r.second.state);
  *hash = XXH64_digest(&whole);
  *size = at;
  return equal && at == l->size ? OSErr(noErr) : kFS_DIFFERS;
}
