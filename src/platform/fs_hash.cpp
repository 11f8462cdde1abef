// Proof of delivered bytes: xxh64, the hashed fork copy and the uncached read-back.
#include "fs_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fs_internal.h"

// The library's functions inline: a copy hashes every byte, and a call per piece into the
// shared object would be the only reason to map it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace fs_detail {
std::atomic<FS_SPOIL_PROC> gSpoil{nullptr};
}  // namespace fs_detail

using namespace fs_detail;

namespace {

static_assert(sizeof(XXH64_state_t) <= 96 && alignof(XXH64_state_t) <= 8);

// Bytes per read and write: a piece stays in the processor's cache between the read, the
// hash and the write.
constexpr std::size_t kPiece = std::size_t(1) << 20;
// Pages read back are dropped behind the reader in stretches of this size, so a long read
// does not push the rest of the machine's cache out.
constexpr u64 kDropStretch = u64(16) << 20;

u8 *piece_buffer() {
  thread_local std::unique_ptr<u8[]> buffer(new u8[kPiece]);
  return buffer.get();
}

// Reads the whole descriptor from its start past the cache: what was cached is dropped
// first (after the flush only clean pages remain, and those go), and what is read is
// dropped behind the reader.
OSErr read_back(int fd, u64 *hash, u64 *size) {
  if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) return map_errno(errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FS_HASH h;
  u8 *buffer = piece_buffer();
  u64 at = 0, dropped = 0;
  for (;;) {
    u64 got = 0;
    if (OSErr e = FS_IO_AT(fd, false, buffer, kPiece, at, got)) return e;
    if (got == 0) break;
    h.add(buffer, std::size_t(got));
    at += got;
    if (at - dropped >= kDropStretch) {
      ::posix_fadvise(fd, off_t(dropped), off_t(at - dropped), POSIX_FADV_DONTNEED);
      dropped = at;
    }
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  *hash = h.value();
  *size = at;
  return noErr;
}

}  // namespace

void FS_HASH::reset() { XXH64_reset(reinterpret_cast<XXH64_state_t *>(state_), 0); }

void FS_HASH::add(const void *data, std::size_t count) {
  if (count) XXH64_update(reinterpret_cast<XXH64_state_t *>(state_), data, count);
}

u64 FS_HASH::value() const { return XXH64_digest(reinterpret_cast<const XXH64_state_t *>(state_)); }

u64 FS_HASH_BYTES(const void *data, std::size_t count) { return XXH64(data, count, 0); }

std::string FS_HASH_TEXT(u64 hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool FS_HASH_PARSE(const std::string &text, u64 *hash) {
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  *hash = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

OSErr FS_COPY_FORK_RANGE_HASHED(s16 from_ref, s64 from_offset, s16 to_ref, s64 to_offset, u64 count, FS_HASH *hash,
                                u64 *actual) {
  if (actual) *actual = 0;
  if (!hash) return paramErr;
  auto from = get_fork(from_ref), to = get_fork(to_ref);
  if (!from || !to) return rfNumErr;
  if (from == to || from_offset < 0 || to_offset < 0) return paramErr;
  std::scoped_lock g(from->m, to->m);
  if (!from->can_read) return permErr;
  if (!to->can_write) return wrPermErr;
  if (from->which != kFS_DATA_FORK || to->which != kFS_DATA_FORK) return paramErr;
  u8 *buffer = piece_buffer();
  u64 done = 0;
  OSErr err = noErr;
  while (done < count) {
    const u64 piece = std::min<u64>(kPiece, count - done);
    u64 got = 0, put = 0;
    if ((err = FS_IO_AT(from->fd, false, buffer, piece, u64(from_offset) + done, got))) break;
    if (got == 0) break;
    hash->add(buffer, std::size_t(got));
    err = FS_IO_AT(to->fd, true, buffer, got, u64(to_offset) + done, put);
    done += put;
    if (!err && put < got) err = ioErr;
    if (err) break;
  }
  from->mark = u64(from_offset) + done;
  to->mark = u64(to_offset) + done;
  to->known_size = std::max(to->known_size, to->mark);
  if (actual) *actual = done;
  if (!err && done < count) err = eofErr;
  return err;
}

OSErr FS_HASH_FORK_READ_BACK(s16 fork_ref, u64 *hash, u64 *size) {
  if (!hash || !size) return paramErr;
  auto f = get_fork(fork_ref);
  if (!f) return rfNumErr;
  std::lock_guard<std::mutex> g(f->m);
  if (f->which != kFS_DATA_FORK || !f->can_read) return paramErr;
  if (f->can_write && gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_FLUSH, "/proc/self/fd/" + std::to_string(f->fd))) return map_errno(e);
  return read_back(f->fd, hash, size);
}

OSErr FS_HASH_FILE_READ_BACK(const char *path, u64 *hash, u64 *size) {
  if (!path || !hash || !size) return paramErr;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return map_errno(errno);
  const OSErr e = read_back(fd, hash, size);
  ::close(fd);
  return e;
}

void FS_SET_SPOIL_PROC(FS_SPOIL_PROC proc) { gSpoil.store(proc); }
