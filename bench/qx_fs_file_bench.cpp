// Reading a 1 GiB file through a threaded file object, next to a plain read loop over the
// same file in the same run. The file is read once before any timing so both start from a
// warm cache (the cache cannot be dropped without privileges).
//
// Usage: qx_fs_file_bench [MiB]   (default 1024)
// bench-layer: core
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_fs_file.h"

namespace {

using bench::MBps;
using bench::Seconds;

constexpr u64 kRequest = u64(1) << 20;  // bytes per read call, the same for both readers
constexpr int kOutstanding = 2;         // reads kept queued on the threaded file (double buffering)
constexpr int kRounds = 3;

bool MakeFile(const std::string &path, u64 size) {
  std::vector<char> block(kRequest);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
  return bench::MakeFile(path, size, block);
}

// The reference: read() into one buffer until the end.
u64 PlainRead(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> buf(kRequest);
  u64 total = 0;
  u8 sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    total += u64(n);
    sum = u8(sum + u8(buf[0]));
  }
  ::close(fd);
  asm volatile("" : : "r"(sum));
  return total;
}

struct Stream {
  u64 size = 0;
  u64 next = 0;   // next position to queue
  u64 total = 0;  // bytes delivered
  s32 error = 0;
  std::vector<std::vector<char>> buffers;
};

// Each finished read queues the next one into the same buffer, on the main thread.
s32 StreamHook(QX_FS_FILE *file, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user, void *) {
  auto *s = static_cast<Stream *>(user);
  if (msg != kQX_FSFILE_MSG_READ_DONE) return 1;
  s->total += bytes;
  if (error && !s->error) s->error = error;
  if (!s->error && s->next < s->size) {
    const u64 n = std::min(kRequest, s->size - s->next);
    QX_FS_FILE_READ(file, buffer, n, s->next, kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION, nullptr);
    s->next += n;
  }
  return 1;
}

u64 ThreadedRead(const std::string &path, s32 *error) {
  Stream s;
  QX_FS_FILE *f = nullptr;
  if (!QX_FS_FILE_OPEN_PATH(path.c_str(), 0, StreamHook, &s, &f)) return 0;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_SIZE, &s.size);
  s.buffers.assign(kOutstanding, std::vector<char>(kRequest));
  for (int i = 0; i < kOutstanding && s.next < s.size; ++i) {
    const u64 n = std::min(kRequest, s.size - s.next);
    QX_FS_FILE_READ(f, s.buffers[i].data(), n, s.next, kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION, nullptr);
    s.next += n;
  }
  QX_FS_FILE_FINISH_IO(f);  // delivers here; the hook keeps the queue full until the end
  QX_FS_FILE_CLOSE(&f, 0);
  // Let the worker's completion free the record.
  while (_QX_FS_FILE_OPEN_COUNT() != 0) QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  *error = s.error;
  return s.total;
}

}  // namespace

int main(int argc, char **argv) {
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const u64 size = mib << 20;
  const std::string tmpl = bench::MakeScratchFolder(std::filesystem::temp_directory_path(), "qx-fs-file-bench");
  if (tmpl.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = tmpl + "/clip.bin";
  if (!MakeFile(path, size)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::filesystem::remove_all(tmpl);
    return 1;
  }
  _QX_CORE_CREATE();
  _QX_ASYNC_INIT();
  ap.running = 1;
  ap.foreground = 1;
  PlainRead(path);  // warm the cache for both

  struct Row {
    const char *name;
    u16 blockKB;
    double best = 0, bestRef = 0;
  };
  Row rows[] = {{"whole requests (block setting 0)", 0}, {"64 KB blocks", 64}};
  int status = 0;
  for (Row &row : rows) {
    QX_CORE_GET_BEHAVIOR()->fileBlockKB = row.blockKB;
    for (int round = 0; round < kRounds; ++round) {
      s32 error = 0;
      auto t0 = std::chrono::steady_clock::now();
      const u64 got = ThreadedRead(path, &error);
      auto t1 = std::chrono::steady_clock::now();
      const u64 ref = PlainRead(path);
      auto t2 = std::chrono::steady_clock::now();
      if (got != size || ref != size || error) {
        std::fprintf(stderr, "short read: threaded %llu (error %d), plain %llu of %llu\n", (unsigned long long)got,
                     error, (unsigned long long)ref, (unsigned long long)size);
        status = 1;
      }
      row.best = std::max(row.best, MBps(got, Seconds(t0, t1)));
      row.bestRef = std::max(row.bestRef, MBps(ref, Seconds(t1, t2)));
    }
  }
  std::filesystem::remove_all(tmpl);

  std::printf("Reading %llu MiB, %llu KiB per request, %d queued, best of %d rounds\n", (unsigned long long)mib,
              (unsigned long long)(kRequest >> 10), kOutstanding, kRounds);
  std::printf("%-34s %14s %14s %8s\n", "", "QX_FS_FILE", "read() loop", "ratio");
  for (const Row &row : rows)
    std::printf("%-34s %9.0f MB/s %9.0f MB/s %8.2f\n", row.name, row.best, row.bestRef,
                row.bestRef > 0 ? row.best / row.bestRef : 0.0);
  return status;
}
