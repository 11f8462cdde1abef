// Proof of delivered bytes: xxh64, the hashed fork copy and the uncached read-back.
#include "fs_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Pieces of kCopyPiece bytes, one buffer: a piece stays in the processor's cache between the
// read, the hash and the write. Pages read back are dropped behind the reader in stretches of
// this size, so a long read does not push the rest of the machine's cache out.
constexpr u64 kDropStretch = u64(16) << 20;

// Reads the whole descriptor from its start past the cache: what was cached is dropped
// first (after the flush only clean pages remain, and those go), and what is read is
// dropped behind the reader.
OSErr read_back(int fd, u64 *hash, u64 *size) {
  if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) return map_errno(errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FS_HASH h;
  u8 *buffer = copy_buffer();
  u64 at = 0, dropped = 0;
  for (;;) {
    u64 got = 0;
    if (OSErr e = FS_IO_AT(fd, false, buffer, kCopyPiece, at, got)) return e;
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

// SHA-512 (FIPS 180-4), for the C4 IDs of a few small files: a plain implementation.
constexpr u64 kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

u64 rotr(u64 v, int n) { return (v >> n) | (v << (64 - n)); }

void sha512_block(u64 h[8], const u8 *b) {
  u64 w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = 0;
    for (int k = 0; k < 8; ++k) w[i] = (w[i] << 8) | b[8 * i + k];
  }
  for (int i = 16; i < 80; ++i) {
    const u64 s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
    const u64 s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u64 a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 80; ++i) {
    const u64 t1 = hh + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kSha512K[i] + w[i];
    const u64 t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & bb) ^ (a & c) ^ (bb & c));
    hh = g, g = f, f = e, e = d + t1, d = c, c = bb, bb = a, a = t1 + t2;
  }
  h[0] += a, h[1] += bb, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

std::vector<u8> sha512(const u8 *p, std::size_t n) {
  u64 h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
              0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::size_t at = 0;
  for (; n - at >= 128; at += 128) sha512_block(h, p + at);
  u8 tail[256] = {};
  const std::size_t rest = n - at;
  std::memcpy(tail, p + at, rest);
  tail[rest] = 0x80;
  const std::size_t blocks = rest + 17 > 128 ? 2 : 1;
  const u64 bits = u64(n) * 8;
  for (int k = 0; k < 8; ++k) tail[blocks * 128 - 1 - k] = u8(bits >> (8 * k));
  for (std::size_t b = 0; b < blocks; ++b) sha512_block(h, tail + 128 * b);
  std::vector<u8> out(64);
  for (int i = 0; i < 64; ++i) out[i] = u8(h[i / 8] >> (56 - 8 * (i % 8)));
  return out;
}

}  // namespace

std::string FS_C4_ID(const void *data, std::size_t count) {
  static const char kDigits[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<u8> n = sha512(static_cast<const u8 *>(data), count);
  std::string id(88, '1');
  for (int place = 87; place >= 0; --place) {  // the big number divided by 58, digit by digit
    unsigned rem = 0;
    for (u8 &byte : n) {
      const unsigned cur = rem * 256 + byte;
      byte = u8(cur / 58);
      rem = cur % 58;
    }
    id[std::size_t(place)] = kDigits[rem];
  }
  return "c4" + id;
}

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
  if (OSErr e = check_copy_forks(*from, *to)) return e;
  // Each piece is read (its one read from the device), hashed and written from the buffer:
  // the copy holds the very bytes hashed, and the source is read once. (The kernel copying the
  // piece again from the cache read each source page twice, and was no faster; a mapping would
  // spare the read into the buffer, but a source cut short while mapped would kill the process.)
  u8 *buffer = copy_buffer();
  u64 done = 0;
  OSErr err = noErr;
  while (done < count) {
    const u64 piece = std::min<u64>(kCopyPiece, count - done);
    u64 got = 0, put = 0;
    if ((err = FS_IO_AT(from->fd, false, buffer, piece, u64(from_offset) + done, got))) break;
    if (got == 0) break;
    hash->add(buffer, std::size_t(got));
    err = io_at(to->fd, true, buffer, got, u64(to_offset) + done, put, false);
    done += put;
    if (!err && put < got) err = ioErr;
    if (err) break;
  }
  // A hashed copy is flushed and read back once written: what this call wrote starts on its
  // way to the device now, so that the flush at the end waits for the last run only (a 2 GiB
  // copy onto ext4 waited 2.3 s in its flush, the dirty pages under the system's thresholds).
  if (done) ::sync_file_range(to->fd, off_t(to_offset), off_t(done), SYNC_FILE_RANGE_WRITE);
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
