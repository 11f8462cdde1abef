// Preloaded into the program by the whole-program tests of delivered bytes: the first
// VEXA_SPOIL_COUNT writes (pwrite, and kernel copies: copy_file_range) into files directly
// inside the folder VEXA_SPOIL_DIR reach the disk with one byte flipped, as a faulty disk,
// controller or share would deliver them.
// The program's own buffer is left as it was: only what lands is spoiled.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using PwriteFn = ssize_t (*)(int, const void *, size_t, off_t);

std::atomic<long> gLeft{-1};  // -1: not read from the environment yet

bool in_spoiled_folder(int fd) {
  const char *dir = getenv("VEXA_SPOIL_DIR");
  if (!dir || !*dir) return false;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  const char *slash = strrchr(path, '/');
  return slash && size_t(slash - path) == strlen(dir) && strncmp(path, dir, size_t(slash - path)) == 0;
}

bool take_one() {
  long left = gLeft.load();
  if (left < 0) {
    const char *count = getenv("VEXA_SPOIL_COUNT");
    long expected = -1;
    gLeft.compare_exchange_strong(expected, count ? atol(count) : 0);
    left = gLeft.load();
  }
  while (left > 0)
    if (gLeft.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

ssize_t spoiled_write(PwriteFn real, int fd, const void *buf, size_t count, off_t offset) {
  if (count == 0 || !in_spoiled_folder(fd) || !take_one()) return real(fd, buf, count, offset);
  std::vector<unsigned char> copy(static_cast<const unsigned char *>(buf), static_cast<const unsigned char *>(buf) + count);
  copy[count / 2] ^= 0x10;
  return real(fd, copy.data(), count, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
  return spoiled_write(real, fd, buf, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite64"));
  return spoiled_write(real, fd, buf, count, offset);
}

// A kernel copy that is to be spoiled is done as a read and a spoiled write.
extern "C" ssize_t copy_file_range(int fd_in, off64_t *off_in, int fd_out, off64_t *off_out, size_t len,
                                   unsigned int flags) {
  using CopyFn = ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int);
  static const auto real = reinterpret_cast<CopyFn>(dlsym(RTLD_NEXT, "copy_file_range"));
  static const auto real_pwrite = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
  if (len == 0 || !off_in || !off_out || !in_spoiled_folder(fd_out) || !take_one())
    return real(fd_in, off_in, fd_out, off_out, len, flags);
  std::vector<unsigned char> bytes(len < (1u << 20) ? len : (1u << 20));
  const ssize_t got = pread(fd_in, bytes.data(), bytes.size(), *off_in);
  if (got <= 0) return got;
  bytes[size_t(got) / 2] ^= 0x10;
  const ssize_t put = real_pwrite(fd_out, bytes.data(), size_t(got), *off_out);
  if (put > 0) *off_in += put, *off_out += put;
  return put;
}
