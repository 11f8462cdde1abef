/*
 * Overwrites byte ranges of a file through one descriptor: pieces go out in array order, then the
 * resize, then the flush. The first error skips the remaining steps but undoes nothing already
 * written.
 */
#include "fs_patch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fs.h"
#include "fs_internal.h"

namespace {

using namespace fs_detail;

int write_at(int fd, const FS_PATCH_PIECE &p) {
  const auto *at = static_cast<const u8 *>(p.data);
  u64 done = 0;
  while (done < p.count) {
    // A short write resumes where it stopped: 4096 of 10000 bytes taken at offset 512 leaves 5904
    // to write at 4608.
    const ssize_t n = ::pwrite(fd, at + done, std::size_t(p.count - done), off_t(p.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += u64(n);
  }
  return 0;
}

int patch_open_file(int fd, const char *path, const FS_PATCH_PIECE *pieces, std::size_t count, u64 size) {
  if (count && gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_WRITE, path)) return e;
  for (std::size_t k = 0; k < count; ++k)
    if (int e = write_at(fd, pieces[k])) return e;
  // Resizing last means a size below a piece's end cuts that piece's tail.
  if (size != kFS_PATCH_KEEP_SIZE && ::ftruncate(fd, off_t(size)) != 0) return errno;
  if (gFault.load(std::memory_order_relaxed))
    if (int e = injected_fault(kFS_FAULT_FLUSH, path)) return e;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

}  // namespace

int FS_PATCH_FILE(const char *path, const FS_PATCH_PIECE *pieces, std::size_t count, u64 size, bool create) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return errno;
  int e = patch_open_file(fd, path, pieces, count, size);
  // A close error counts only when no earlier step failed.
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}
