// Reading a 1 GiB file through a threaded file object, next to a plain read() loop over the
// same file with the same request size. Rows: whole requests (block setting 0) and the
// 64 KB block setting, which splits each request into system reads of 64 KB; the read()
// loop of that row reads in the same 64 KB pieces, so the row measures the file object and
// not the setting. The threaded side keeps four requests queued, the plain one reads into one
// buffer; every side's buffers come from one helper (huge pages, not filled first). The sides
// alternate (the first side swapping each round), each as a process of its own that exits 0
// only when it read the whole file, and the file is read through once before each run so
// both find it in the page cache (dropping the cache needs privileges). Printed: median MiB/s
// with the spread (min-max), median CPU seconds, and per pair the ratio of the times (with
// the load average) and of the CPU times.
//
// Usage: qx_fs_file_bench [MiB [rounds [request KiB]]]   (defaults 1024, 7, 1024)
//        qx_fs_file_bench --side threaded|plain|pipeline FILE [block KB]   one read, for an outside timer
//        (the queue depth of the threaded side and the pipeline alone: QX_BENCH_QUEUED)
// A third figure, not a side of the comparison: the same reads on a bare two-thread pipeline
// (std::thread, a condition variable), the floor of what a sleeping hand-over costs here; the
// threaded side, waiting for its reads, runs all but the first on its own thread.
//        (the request size of a side alone: QX_BENCH_REQUEST_KIB)
// bench-layer: core
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bytes.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_fs_file.h"

namespace {

u64 gRequest = u64(1) << 20;  // bytes per read call, the same for both readers
// Reads kept queued on the threaded file and in the pipeline. The threaded side waits in
// QX_FS_FILE_FINISH_IO, which runs the queued reads itself once the worker's first is done,
// so the depth counts for the pipeline's hand-over: with two, every finished read must reach
// the caller before the reader runs dry, and a wake-up here costs the waking thread 10-14 us,
// a fifth of a 1 MiB read; with four one wake-up serves three reads. Deeper queues gain
// little more and then lose: with 16 queued the whole read took a third longer, its 16 MiB
// of buffers no longer staying in the processor's cache.
int gQueued = 4;

// A side's `count` buffers of n bytes, one block that nobody fills first: the kernel zeroes
// its pages as the reads first write them. The block asks for huge pages, as fresh memory is
// dear here: the first write to a 4 KB page cost 2.3 us, 0.2 us per 4 KB in a 2 MiB page, so
// four 1 MiB buffers in small pages added 2.4 ms to their first reads.
class Buffers {
 public:
  Buffers(int count, u64 n) : n_(n) {
    const u64 huge = u64(2) << 20;
    const u64 whole = bytes::ceil_div(u64(count) * n, huge) * huge;
    base_ = static_cast<char *>(std::aligned_alloc(huge, whole));
    if (base_) ::madvise(base_, whole, MADV_HUGEPAGE);
  }
  ~Buffers() { std::free(base_); }
  Buffers(const Buffers &) = delete;
  Buffers &operator=(const Buffers &) = delete;
  bool ok() const { return base_ != nullptr; }
  char *operator[](u64 i) const { return base_ + i * n_; }

 private:
  u64 n_;
  char *base_ = nullptr;
};

// The reference: read() into one buffer until the end, each request in pieces of `piece`
// bytes (the block setting of the threaded side, 0 = whole); 0 when it read the whole file.
int PlainSide(const std::string &path, u64 piece) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const u64 step = piece ? std::min(piece, gRequest) : gRequest;
  const Buffers one(1, gRequest);
  if (!one.ok()) return 1;
  char *buf = one[0];
  u64 total = 0, at = 0;
  u8 sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf + at, std::min(step, gRequest - at));
    if (n < 0) return 1;
    if (n == 0) break;
    total += u64(n);
    sum = u8(sum + u8(buf[at]));
    at = (at + u64(n)) % gRequest;
  }
  const bool whole = total == u64(::lseek(fd, 0, SEEK_END));
  ::close(fd);
  asm volatile("" : : "r"(sum));
  return whole ? 0 : 1;
}

// The least a sleeping hand-over can cost: a second thread reads, the main thread waits on a
// condition variable, with as many reads queued as the threaded file gets, and is woken as the
// file's worker wakes its caller: when one read is left queued, or at every fourth read.
int PipelineSide(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const u64 size = u64(::lseek(fd, 0, SEEK_END));
  const u64 count = bytes::ceil_div(size, gRequest);
  const Buffers buffers(gQueued, gRequest);
  if (!buffers.ok()) return 1;
  std::mutex m;
  std::condition_variable queued, read;
  u64 asked = std::min<u64>(count, u64(gQueued)), finished = 0;
  bool failed = false;
  std::thread worker([&] {
    u32 quiet = 0;
    for (u64 k = 0; k < count; ++k) {
      {
        std::unique_lock<std::mutex> lk(m);
        queued.wait(lk, [&] { return k < asked; });
      }
      const ssize_t n = ::pread(fd, buffers[k % u64(gQueued)], gRequest, off_t(k * gRequest));
      bool wake;
      {
        std::lock_guard<std::mutex> g(m);
        if (n < 0) failed = true;
        finished = k + 1;
        wake = asked - finished < 2 || ++quiet >= 4;
      }
      if (wake) {
        quiet = 0;
        read.notify_one();
      }
    }
  });
  {
    std::unique_lock<std::mutex> lk(m);
    for (u64 got = 0; got < count; ++got) {
      read.wait(lk, [&] { return finished > got; });
      if (asked < count) {
        ++asked;
        queued.notify_one();
      }
    }
  }
  worker.join();
  ::close(fd);
  return failed ? 1 : 0;
}

struct Stream {
  u64 size = 0;
  u64 next = 0;   // next position to queue
  u64 total = 0;  // bytes delivered
  s32 error = 0;
};

// Each finished read queues the next one into the same buffer, on the main thread.
s32 StreamHook(QX_FS_FILE *file, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user, void *) {
  auto *s = static_cast<Stream *>(user);
  if (msg != kQX_FSFILE_MSG_READ_DONE) return 1;
  s->total += bytes;
  if (error && !s->error) s->error = error;
  if (!s->error && s->next < s->size) {
    const u64 n = std::min(gRequest, s->size - s->next);
    QX_FS_FILE_READ(file, buffer, n, s->next, kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION, nullptr);
    s->next += n;
  }
  return 1;
}

int ThreadedSide(const std::string &path, u16 blockKB) {
  _QX_CORE_CREATE();
  _QX_ASYNC_INIT();
  ap.running = 1;
  ap.foreground = 1;
  QX_CORE_GET_BEHAVIOR()->fileBlockKB = blockKB;
  Stream s;
  QX_FS_FILE *f = nullptr;
  if (!QX_FS_FILE_OPEN_PATH(path.c_str(), 0, StreamHook, &s, &f)) return 1;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_SIZE, &s.size);
  const Buffers buffers(gQueued, gRequest);
  if (!buffers.ok()) return 1;
  for (int i = 0; i < gQueued && s.next < s.size; ++i) {
    const u64 n = std::min(gRequest, s.size - s.next);
    QX_FS_FILE_READ(f, buffers[u64(i)], n, s.next, kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION, nullptr);
    s.next += n;
  }
  QX_FS_FILE_FINISH_IO(f);  // runs and delivers here; the hook keeps the queue full to the end
  QX_FS_FILE_CLOSE(&f, 0);
  const bool ok = s.total == s.size && s.error == 0;
  std::_Exit(ok ? 0 : 1);  // the worker's record need not be waited for
}

struct Row {
  const char *name;
  u16 blockKB;
  std::vector<bench::ByteRun> ours, plain;
};

}  // namespace

int main(int argc, char **argv) {
  if (const char *kib = std::getenv("QX_BENCH_REQUEST_KIB")) gRequest = std::max<u64>(1, std::strtoull(kib, nullptr, 10)) << 10;
  if (const char *q = std::getenv("QX_BENCH_QUEUED")) gQueued = std::max(1, std::atoi(q));
  if (argc >= 4 && std::strcmp(argv[1], "--side") == 0) {
    const u16 blockKB = argc > 4 ? u16(std::strtoul(argv[4], nullptr, 10)) : 0;
    if (std::strcmp(argv[2], "plain") == 0) return PlainSide(argv[3], u64(blockKB) << 10);
    if (std::strcmp(argv[2], "pipeline") == 0) return PipelineSide(argv[3]);
    return ThreadedSide(argv[3], blockKB);
  }
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  if (argc > 3) {
    gRequest = std::max<u64>(1, std::strtoull(argv[3], nullptr, 10)) << 10;
    ::setenv("QX_BENCH_REQUEST_KIB", argv[3], 1);  // for the sides
  }
  const u64 size = mib << 20;
  const std::string tmpl = bench::MakeScratchFolder(std::filesystem::temp_directory_path(), "qx-fs-file-bench");
  if (tmpl.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = tmpl + "/clip.bin";
  if (!bench::MakeFile(path, size, bench::NoiseBlock(gRequest))) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::filesystem::remove_all(tmpl);
    return 1;
  }
  const std::string self = bench::SelfPath();
  Row rows[] = {{"whole requests (block setting 0)", 0, {}, {}}, {"64 KB blocks", 64, {}, {}}};
  int status = 0;
  std::vector<double> pipeRates, pipeCpus;
  for (Row &row : rows) {
    for (int round = 0; round < rounds; ++round) {
      for (int pass = 0; pass < 2; ++pass) {
        const bool threaded = (pass == 0) == bench::OursFirst(round);
        bench::WarmRead(path);
        // Each side exits 0 only when it read the whole file.
        const bench::ByteRun run =
            threaded ? bench::SideRun({self, "--side", "threaded", path, std::to_string(row.blockKB)}, size)
                     : bench::SideRun({self, "--side", "plain", path, std::to_string(row.blockKB)}, size);
        if (!run.ok) {
          std::fprintf(stderr, "%s read failed\n", threaded ? "threaded" : "plain");
          status = 1;
        }
        (threaded ? row.ours : row.plain).push_back(run);
      }
      if (row.blockKB != 0) continue;
      bench::WarmRead(path);
      const bench::Run run = bench::RunProcess({self, "--side", "pipeline", path});
      if (!run.ok) status = 1;
      pipeRates.push_back(bench::MiBps(size, run.wall));
      pipeCpus.push_back(run.cpu);
    }
  }
  std::filesystem::remove_all(tmpl);

  std::printf("Reading %llu MiB, %llu KiB per request, %d queued, %d rounds alternating\n", (unsigned long long)mib,
              (unsigned long long)(gRequest >> 10), gQueued, rounds);
  for (const Row &row : rows) {
    std::printf("%s\n", row.name);
    bench::PrintRuns("  QX_FS_FILE", row.ours);
    bench::PrintRuns("  read() loop", row.plain);
    std::printf("  ");
    bench::PrintRatio("read() loop", row.plain, "QX_FS_FILE", row.ours);
    std::printf("  ");
    bench::PrintCpuRatio("read() loop", row.plain, "QX_FS_FILE", row.ours);
  }
  const bench::Stats p = bench::Summary(pipeRates), pc = bench::Summary(pipeCpus);
  std::printf("bare two-thread pipeline, whole requests (the floor of a sleeping hand-over)\n");
  std::printf("  %-12s %s   CPU %5.2f s\n", "pipeline", bench::RateText(p).c_str(), pc.median);
  return status;
}
