// Threaded file objects on real files in a temporary folder: opens, chunked reads and writes,
// kept buffers, many files at once, waiting calls that run the queue themselves, closes with
// jobs still queued, and the thread each message arrives on.
// ctest-label: tsan
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "fs.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_fs_file.h"
#include "qx_mem_ext.h"
#include "test_support.h"
#include "wait.h"

namespace {

using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

std::string Str(const u8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

std::string Pattern(size_t n, u32 seed = 1) {
  std::string s(n, '\0');
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

// ---- what the hook heard ------------------------------------------------------------------

struct Msg {
  s32 msg = 0;
  u64 bytes = 0;
  s32 error = 0;
  std::thread::id thread;
  void *buffer = nullptr;
  void *jobData = nullptr;
  u64 writePosition = 0;  // write done: the job's position behind extra
  std::string data;       // read done: the bytes
};

struct Recorder {
  std::mutex m;
  std::vector<Msg> msgs;
  s32 readAnswer = 1;
  std::vector<Msg> Copy() {
    std::lock_guard<std::mutex> g(m);
    return msgs;
  }
  std::vector<s32> Codes() {
    std::vector<s32> out;
    for (const Msg &x : Copy()) out.push_back(x.msg);
    return out;
  }
  std::vector<Msg> Of(s32 msg) {
    std::vector<Msg> out;
    for (const Msg &x : Copy())
      if (x.msg == msg) out.push_back(x);
    return out;
  }
  size_t Count(s32 msg) { return Of(msg).size(); }
};

s32 Hook(QX_FS_FILE *, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error, void *user,
         void *job_data) {
  auto *r = static_cast<Recorder *>(user);
  Msg x;
  x.msg = msg;
  x.bytes = bytes;
  x.error = error;
  x.thread = std::this_thread::get_id();
  x.buffer = buffer;
  x.jobData = job_data;
  EXPECT_EQ(reserved, 0);
  if (msg == kQX_FSFILE_MSG_READ_DONE) {
    EXPECT_EQ(extra, job_data);
    if (buffer) x.data.assign(static_cast<const char *>(buffer), size_t(bytes));
  }
  if (msg == kQX_FSFILE_MSG_WRITE_DONE) x.writePosition = *static_cast<u64 *>(extra);
  std::lock_guard<std::mutex> g(r->m);
  r->msgs.push_back(x);
  return msg == kQX_FSFILE_MSG_READ_DONE ? r->readAnswer : 1;
}

// ---- probes on the thread that runs a job -------------------------------------------------

struct SystemIO {
  u16 kind;
  u64 position;
  u64 count;
  std::thread::id thread;  // the thread that ran the job
};

struct Probes {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SystemIO> io;
  u16 blockKind = 0;  // the first job of this kind waits for Release()
  bool blocked = false;
  bool released = false;
  u16 slowKind = 0;  // jobs of this kind take 31 ticks on the test clock
};
Probes *gProbes = nullptr;

void ProbeJobStart(QX_FS_FILE *, u16 kind) {
  Probes &p = *gProbes;
  std::unique_lock<std::mutex> lk(p.m);
  if (p.slowKind == kind) CLK_TEST_ADVANCE_TICKS(31);
  if (p.blockKind == kind && !p.blocked) {
    p.blocked = true;
    p.cv.notify_all();
    p.cv.wait(lk, [&] { return p.released; });
  }
}

void ProbeSystemIO(QX_FS_FILE *, u16 kind, u64 position, u64 count) {
  std::lock_guard<std::mutex> g(gProbes->m);
  gProbes->io.push_back({kind, position, count, std::this_thread::get_id()});
}

void WaitBlocked() {
  std::unique_lock<std::mutex> lk(gProbes->m);
  ASSERT_TRUE(gProbes->cv.wait_for(lk, vexa_test::kWaitDeadline, [] { return gProbes->blocked; }))
      << "the worker never reached the blocking probe";
}

void Release() {
  std::lock_guard<std::mutex> g(gProbes->m);
  gProbes->released = true;
  gProbes->cv.notify_all();
}

// ---- the main loop ------------------------------------------------------------------------

// One pass of the idle hooks ("QX Filesystem" among them) and of the async tasks, which run
// the workers' completions (also after a test rebuilt the core's hook table).
void Pump() {
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  _QX_ASYNC_TASKS();
}

void Drain() {
  while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
}

std::vector<QX_MESSAGE> History() {
  std::vector<QX_MESSAGE> out;
  for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) out.push_back(*QX_CORE_ERROR_HISTORY_GET(i));
  return out;
}

class FsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_QX_CORE_CREATE());
    ASSERT_TRUE(_QX_ASYNC_INIT());
    ap.running = 1;
    ap.foreground = 1;
    ap.creator = FOURCC("VXRL");
    QX_CORE_GET_BEHAVIOR()->fileBlockKB = 0;
    QX_CORE_ERROR_PAUSE(0);
    Drain();
    QX_CORE_ERROR_HISTORY_CLEAR();
    gProbes = &probes_;
    static const QX_FS_FILE_TEST_PROBES kProbes = {ProbeJobStart, ProbeSystemIO};
    _QX_FS_FILE_SET_TEST_PROBES(&kProbes);
    main_ = std::this_thread::get_id();
  }
  void TearDown() override {
    // Every record must be gone once its worker has returned.
    EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
    _QX_FS_FILE_SET_TEST_PROBES(nullptr);
    gProbes = nullptr;
    QX_CORE_GET_BEHAVIOR()->fileBlockKB = 0;
    if (CLK_TEST_ACTIVE()) CLK_TEST_REMOVE();
  }
  std::string P(const std::string &name) const { return (dir_ / name).string(); }
  QX_FS_FILE *Open(const std::string &name, u32 flags, Recorder *r) {
    QX_FS_FILE *f = nullptr;
    EXPECT_TRUE(QX_FS_FILE_OPEN_PATH(P(name).c_str(), flags, Hook, r, &f));
    return f;
  }
  // A file of these bytes, opened for reading.
  QX_FS_FILE *OpenWith(const std::string &name, const std::string &content, Recorder *r) {
    write_file(dir_ / name, content);
    return Open(name, 0, r);
  }
  // System reads or writes made for the file's jobs, of one kind.
  std::vector<SystemIO> IO(u16 kind) {
    std::lock_guard<std::mutex> g(probes_.m);
    std::vector<SystemIO> out;
    for (const SystemIO &x : probes_.io)
      if (x.kind == kind) out.push_back(x);
    return out;
  }

  TempDir dir_;
  Probes probes_;
  std::thread::id main_;
};

// ---- opening ------------------------------------------------------------------------------

TEST_F(FsFile, WaitingOpenOfAMissingFileFails) {
  Recorder r;
  QX_FS_FILE *f = reinterpret_cast<QX_FS_FILE *>(1);
  EXPECT_FALSE(QX_FS_FILE_OPEN_PATH(P("missing.dv").c_str(), 0, Hook, &r, &f));
  EXPECT_EQ(f, nullptr);
  const std::vector<Msg> m = r.Copy();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].msg, kQX_FSFILE_MSG_OPEN_FAILED);
  EXPECT_EQ(m[0].error, fnfErr);
  EXPECT_EQ(m[0].thread, main_);
  Drain();
  bool reported = false;
  for (const QX_MESSAGE &x : History())
    if (Str(x.text) == "[QXFS] File Open failed" && x.code == fnfErr && Str(x.where) == "missing.dv") reported = true;
  EXPECT_TRUE(reported);
  // The record goes once the no-hook close has been delivered and the worker has ended.
  EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
  EXPECT_EQ(r.Count(kQX_FSFILE_MSG_CLOSED), 0u);
}

TEST_F(FsFile, AsynchronousOpenReportsThroughTheHook) {
  write_file(dir_ / "a.bin", "hello");
  Recorder ok, bad;
  QX_FS_FILE *good = nullptr, *missing = nullptr;
  ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("a.bin").c_str(), kQX_FSFILE_ASYNC, Hook, &ok, &good));
  ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("nope.bin").c_str(), kQX_FSFILE_ASYNC, Hook, &bad, &missing));
  ASSERT_NE(good, nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(WAIT_FOR(ok.Count(kQX_FSFILE_MSG_OPENED) == 1 && bad.Count(2) == 1, Pump));
  // Message 6 comes first, on the worker.
  const std::vector<Msg> m = ok.Copy();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].msg, kQX_FSFILE_MSG_OPEN_ON_WORKER);
  EXPECT_NE(m[0].thread, main_);
  EXPECT_EQ(m[1].thread, main_);
  u64 size = 0;
  EXPECT_TRUE(QX_FS_FILE_GET_PROPERTY(good, kQX_FS_PROP_SIZE, &size));
  EXPECT_EQ(size, 5u);
  FT_SPEC spec{};
  EXPECT_TRUE(QX_FS_FILE_GET_PROPERTY(good, kQX_FS_PROP_FSPEC, &spec));
  EXPECT_EQ(Str(spec.name), "a.bin");
  EXPECT_FALSE(QX_FS_FILE_GET_PROPERTY(good, 3, &size));
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&good, 0));
  EXPECT_EQ(good, nullptr);
  EXPECT_EQ(ok.Codes().back(), kQX_FSFILE_MSG_CLOSED);
  // The failed one goes by itself, without a close.
  EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
  EXPECT_EQ(bad.Codes(), (std::vector<s32>{kQX_FSFILE_MSG_OPEN_FAILED}));
}

TEST_F(FsFile, CreateCutsOrAppends) {
  struct Case {
    u32 flags;
    u64 position;   // after the open
    size_t length;  // on disk after writing "xyz" and closing
  };
  const Case cases[] = {
      {kQX_FSFILE_CREATE, 0, 3},
      {kQX_FSFILE_CREATE | kQX_FSFILE_APPEND, 1000, 1003},
  };
  const std::string old = Pattern(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    write_file(dir_ / "clip.dv", old);
    Recorder r;
    QX_FS_FILE *f = Open("clip.dv", c.flags, &r);
    ASSERT_NE(f, nullptr);
    u64 pos = 99;
    EXPECT_TRUE(QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &pos));
    EXPECT_EQ(pos, c.position);
    EXPECT_TRUE(QX_FS_FILE_WRITE(f, "xyz", 3, 0, 0, nullptr));
    EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, kQX_FSFILE_FLUSH));
    const std::string now = read_file(dir_ / "clip.dv");
    ASSERT_EQ(now.size(), c.length);
    EXPECT_EQ(now.substr(now.size() - 3), "xyz");
    if (c.length > 3) {
      EXPECT_TRUE(now.substr(0, 1000) == old);
    }
  }
}

TEST_F(FsFile, CreateMakesTheFileWithTypeAndCreator) {
  Recorder r;
  QX_FS_FILE *f = Open("new.mov", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  FS_REF ref{};
  ASSERT_EQ(FS_REF_FROM_UNIX_PATH(P("new.mov").c_str(), &ref), noErr);
  FS_CAT_INFO info{};
  ASSERT_EQ(FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &info), noErr);
  EXPECT_EQ(info.finderInfo.creator, FOURCC("VXRL"));
  EXPECT_EQ(info.finderInfo.type, FT_EXT2OSType(QXP("new.mov")));
  EXPECT_EQ(r.Codes(), (std::vector<s32>{6, 1, 3}));
}

TEST_F(FsFile, NullHookCountsAsAnswered) {
  QX_FS_FILE *f = nullptr;
  ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("n.bin").c_str(), kQX_FSFILE_CREATE, nullptr, nullptr, &f));
  EXPECT_TRUE(QX_FS_FILE_WRITE(f, "abcdef", 6, 0, 0, nullptr));
  char buf[6] = {};
  EXPECT_TRUE(QX_FS_FILE_READ(f, buf, 6, 0, kQX_FSFILE_AT_POSITION, nullptr));
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

TEST_F(FsFile, BadCallsAreRefused) {
  EXPECT_FALSE(QX_FS_FILE_OPEN(nullptr, 0, Hook, nullptr, nullptr));
  EXPECT_FALSE(QX_FS_FILE_READ(nullptr, nullptr, 1, 0, 0, nullptr));
  EXPECT_FALSE(QX_FS_FILE_WRITE(nullptr, "a", 1, 0, 0, nullptr));
  QX_FS_FILE *none = nullptr;
  EXPECT_FALSE(QX_FS_FILE_CLOSE(&none, 0));
  EXPECT_FALSE(QX_FS_FILE_CLOSE(nullptr, 0));
  EXPECT_FALSE(QX_FS_FILE_FINISH_IO(nullptr));
  write_file(dir_ / "b.bin", "12345678");
  Recorder r;
  QX_FS_FILE *f = Open("b.bin", 0, &r);
  ASSERT_NE(f, nullptr);
  // A read with nowhere to put the bytes is an error, not a crash.
  EXPECT_FALSE(QX_FS_FILE_READ(f, nullptr, 4, 0, 0, nullptr));
  EXPECT_FALSE(QX_FS_FILE_WRITE(f, nullptr, 4, 0, kQX_FSFILE_COPY_DATA, nullptr));
  EXPECT_FALSE(QX_FS_FILE_SET_PROPERTY(f, 9, nullptr, 0));
  u64 v = 0;
  EXPECT_FALSE(QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_SIZE, nullptr));
  EXPECT_FALSE(QX_FS_FILE_GET_PROPERTY(nullptr, kQX_FS_PROP_SIZE, &v));
  // Opened for reading: a write comes back with the system's error.
  EXPECT_TRUE(QX_FS_FILE_WRITE(f, "zz", 2, 0, 0, nullptr));
  const Msg last = r.Copy().back();
  EXPECT_EQ(last.msg, kQX_FSFILE_MSG_WRITE_DONE);
  EXPECT_NE(last.error, 0);
  EXPECT_EQ(last.bytes, 0u);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(read_file(dir_ / "b.bin"), "12345678");
}

// ---- positions, reads and writes ----------------------------------------------------------

TEST_F(FsFile, QueuedReadsAdvanceTheCurrentPosition) {
  const std::string content = Pattern(300, 7);
  Recorder r;
  QX_FS_FILE *f = OpenWith("r.bin", content, &r);
  ASSERT_NE(f, nullptr);
  char a[100], b[100], c[50];
  int tagA = 0, tagB = 0, tagC = 0;
  ASSERT_TRUE(QX_FS_FILE_READ(f, a, 100, 0, kQX_FSFILE_ASYNC, &tagA));
  ASSERT_TRUE(QX_FS_FILE_READ(f, b, 100, 0, kQX_FSFILE_ASYNC, &tagB));
  u64 pos = 0;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &pos);
  EXPECT_EQ(pos, 200u);
  // An explicit position still moves the current one by the count.
  ASSERT_TRUE(QX_FS_FILE_READ(f, c, 50, 10, kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION, &tagC));
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &pos);
  EXPECT_EQ(pos, 250u);
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(f));
  const std::vector<Msg> reads = r.Of(kQX_FSFILE_MSG_READ_DONE);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].jobData, &tagA);
  EXPECT_EQ(reads[0].data, content.substr(0, 100));
  EXPECT_EQ(reads[1].jobData, &tagB);
  EXPECT_EQ(reads[1].data, content.substr(100, 100));
  EXPECT_EQ(reads[2].jobData, &tagC);
  EXPECT_EQ(reads[2].data, content.substr(10, 50));
  for (const Msg &x : reads) EXPECT_EQ(x.error, 0);
  // Past the end: the bytes there were and the end-of-file error.
  char d[100];
  ASSERT_TRUE(QX_FS_FILE_READ(f, d, 100, 250, kQX_FSFILE_AT_POSITION, nullptr));
  EXPECT_EQ(r.Copy().back().bytes, 50u);
  EXPECT_EQ(r.Copy().back().error, eofErr);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

// What a made read's procedure saw, and what it makes: the position's byte repeated.
struct Maker {
  std::mutex m;
  std::vector<u64> positions;
  std::set<std::thread::id> threads;
  u64 failAt = ~u64(0);  // this position answers an error, having made half
};

s32 Make(void *user, void *buffer, u64 count, u64 position, u64 *done) {
  auto *k = static_cast<Maker *>(user);
  {
    std::lock_guard<std::mutex> g(k->m);
    k->positions.push_back(position);
    k->threads.insert(std::this_thread::get_id());
  }
  const bool fail = position == k->failAt;
  *done = fail ? count / 2 : count;
  std::memset(buffer, int(position), size_t(*done));
  return fail ? ioErr : 0;
}

TEST_F(FsFile, MadeReadsRunOnTheWorkerInOrderWithReadsAndLeaveThePosition) {
  const std::string content = Pattern(300, 3);
  Recorder r;
  QX_FS_FILE *f = OpenWith("m.bin", content, &r);
  ASSERT_NE(f, nullptr);
  Maker k;
  k.failAt = 9;
  char a[100], b[40], c[100], d[40];
  int tags[4] = {};
  ASSERT_TRUE(QX_FS_FILE_READ(f, a, 100, 0, kQX_FSFILE_ASYNC, &tags[0]));
  ASSERT_TRUE(_QX_FS_FILE_READ_MADE(f, b, 40, 7, kQX_FSFILE_ASYNC, &tags[1], Make, &k));
  ASSERT_TRUE(QX_FS_FILE_READ(f, c, 100, 0, kQX_FSFILE_ASYNC, &tags[2]));
  ASSERT_TRUE(_QX_FS_FILE_READ_MADE(f, d, 40, 9, kQX_FSFILE_ASYNC, &tags[3], Make, &k));
  EXPECT_FALSE(_QX_FS_FILE_READ_MADE(f, d, 40, 9, kQX_FSFILE_ASYNC, nullptr, nullptr, &k)) << "nothing makes it";
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(f));
  const std::vector<Msg> reads = r.Of(kQX_FSFILE_MSG_READ_DONE);
  ASSERT_EQ(reads.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(reads[i].jobData, &tags[i]) << "in the order queued";
  EXPECT_EQ(reads[0].data, content.substr(0, 100));
  EXPECT_EQ(reads[1].data, std::string(40, char(7)));
  EXPECT_EQ(reads[1].error, 0);
  EXPECT_EQ(reads[2].data, content.substr(100, 100)) << "a made read does not move the current position";
  EXPECT_EQ(reads[3].data, std::string(20, char(9))) << "what was made before the failure";
  EXPECT_EQ(reads[3].error, ioErr);
  for (const Msg &x : reads) EXPECT_EQ(x.thread, main_);
  EXPECT_EQ(k.positions, (std::vector<u64>{7, 9}));
  ASSERT_EQ(k.threads.size(), 1u);
  EXPECT_NE(*k.threads.begin(), main_) << "made on the worker";
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

TEST_F(FsFile, WritesReportTheirPositionAndLandInOrder) {
  Recorder r;
  QX_FS_FILE *f = Open("w.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "aaaa", 4, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "bbbb", 4, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "CC", 2, 2, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA | kQX_FSFILE_AT_POSITION, nullptr));
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(f));
  std::vector<u64> positions;
  for (const Msg &x : r.Copy())
    if (x.msg == kQX_FSFILE_MSG_WRITE_DONE) {
      positions.push_back(x.writePosition);
      EXPECT_EQ(x.error, 0);
    }
  EXPECT_EQ(positions, (std::vector<u64>{0, 4, 2}));
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(read_file(dir_ / "w.bin"), "aaCCbbbb");
}

TEST_F(FsFile, SizesAndPositionsAre64Bit) {
  Recorder r;
  QX_FS_FILE *f = Open("big.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  const u64 kFive = u64(5) << 30;  // past every 32-bit count
  ASSERT_TRUE(QX_FS_FILE_SET_PROPERTY(f, kQX_FS_PROP_SIZE, &kFive, 0));
  ASSERT_TRUE(QX_FS_FILE_SET_PROPERTY(f, kQX_FS_PROP_POSITION, nullptr, kFive));
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "tail", 4, 0, 0, nullptr));
  EXPECT_EQ(r.Copy().back().writePosition, kFive);
  u64 v = 0;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &v);
  EXPECT_EQ(v, kFive + 4);
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_SIZE, &v);
  EXPECT_EQ(v, kFive);  // the recorded size follows opens and the size property only
  char buf[8] = {};
  ASSERT_TRUE(QX_FS_FILE_READ(f, buf, 4, kFive, kQX_FSFILE_AT_POSITION, nullptr));
  EXPECT_EQ(std::string(buf, 4), "tail");
  // A count above 32 bits is kept whole: the read stops at the end of the file (4 bytes
  // there) with the end-of-file error, and the position moves by the full count.
  // The buffer is address space only; the system fills its first 4 bytes.
  const u64 kHuge = (u64(1) << 32) + 4;
  void *huge = ::mmap(nullptr, kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(huge, MAP_FAILED);
  ASSERT_TRUE(QX_FS_FILE_READ(f, huge, kHuge, kFive, kQX_FSFILE_AT_POSITION, nullptr));
  EXPECT_EQ(r.Copy().back().bytes, 4u);
  EXPECT_EQ(r.Copy().back().error, eofErr);
  EXPECT_EQ(r.Copy().back().data, "tail");
  ::munmap(huge, kHuge);
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &v);
  EXPECT_EQ(v, kFive + 8 + kHuge);  // the write, the 4-byte read and the long one
  // Positions beyond the end of the fork are refused by the system.
  EXPECT_FALSE(QX_FS_FILE_SET_PROPERTY(f, kQX_FS_PROP_POSITION, nullptr, kFive * 2));
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "big.bin"), kFive + 4);
}

TEST_F(FsFile, ReadsAndWritesAreChunkedByTheBlockSetting) {
  struct Case {
    u16 kb;
    std::vector<u64> pieces;
  };
  const Case cases[] = {
      {0, {200000}},
      {64, {65536, 65536, 65536, 3392}},
      {100, {102400, 97600}},
      {256, {200000}},
  };
  const std::string content = Pattern(200000, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kb);
    QX_CORE_GET_BEHAVIOR()->fileBlockKB = c.kb;
    {
      std::lock_guard<std::mutex> g(probes_.m);
      probes_.io.clear();
    }
    Recorder r;
    QX_FS_FILE *f = Open("chunk.bin", kQX_FSFILE_CREATE, &r);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(QX_FS_FILE_WRITE(f, content.data(), content.size(), 0, 0, nullptr));
    EXPECT_EQ(r.Copy().back().bytes, 200000u);
    ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, content.size(), 0, kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_AT_POSITION, nullptr));
    const Msg done = r.Copy().back();
    EXPECT_EQ(done.bytes, 200000u);
    EXPECT_EQ(done.error, 0);
    EXPECT_TRUE(done.data == content);
    for (u16 kind : {kQX_FSFILEIO_DO_WRITE, kQX_FSFILEIO_DO_READ}) {
      const std::vector<SystemIO> io = IO(kind);
      ASSERT_EQ(io.size(), c.pieces.size());
      u64 at = 0;
      for (size_t i = 0; i < io.size(); ++i) {
        EXPECT_EQ(io[i].count, c.pieces[i]);
        EXPECT_EQ(io[i].position, at);
        at += io[i].count;
      }
    }
    EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
    EXPECT_TRUE(read_file(dir_ / "chunk.bin") == content);
  }
}

// Writes a full disk refuses from its n-th system write on (copies: kernel copy) on.
std::atomic<int> gWritesBeforeFull{-1};
int disk_fills(u32 op, const char *) {
  if (op != kFS_FAULT_WRITE || gWritesBeforeFull.load() < 0) return 0;
  return gWritesBeforeFull.fetch_sub(1) <= 0 ? ENOSPC : 0;
}

// A copy from another file moves its bytes whole or in kernel copies of the piece size, and
// one that meets a full disk stops there with the bytes of the pieces before it.
TEST_F(FsFile, CopiesFromAnotherFileMoveWholeOrInPiecesAndStopAtAFailure) {
  struct Case {
    u64 piece;
    int fullAfter;  // kernel copies that succeed before the disk is full; -1: never
    std::vector<u64> pieces;
    u64 done;
    s32 error;
  };
  const Case cases[] = {
      {.piece = 0, .fullAfter = -1, .pieces = {10000}, .done = 10000, .error = 0},
      {.piece = 3000, .fullAfter = -1, .pieces = {3000, 3000, 3000, 1000}, .done = 10000, .error = 0},
      {.piece = 3000, .fullAfter = 2, .pieces = {3000, 3000, 3000}, .done = 6000, .error = dskFulErr},
  };
  const std::string content = Pattern(10000, 5);
  write_file(dir_ / "from.bin", content);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.piece << " / " << c.fullAfter);
    {
      std::lock_guard<std::mutex> g(probes_.m);
      probes_.io.clear();
    }
    Recorder r;
    QX_FS_FILE *from = Open("from.bin", 0, &r);
    QX_FS_FILE *to = Open("to.bin", kQX_FSFILE_CREATE, &r);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    gWritesBeforeFull = c.fullAfter;
    FS_SET_FAULT_PROC(disk_fills);
    ASSERT_TRUE(_QX_FS_FILE_COPY_FROM(to, from, content.size(), 0, 0, kQX_FSFILE_NOCACHE, nullptr, c.piece));
    FS_SET_FAULT_PROC(nullptr);
    const Msg done = r.Copy().back();
    EXPECT_EQ(done.msg, kQX_FSFILE_MSG_WRITE_DONE);
    EXPECT_EQ(done.bytes, c.done);
    EXPECT_EQ(done.error, c.error);
    std::vector<u64> pieces;
    for (const SystemIO &x : IO(kQX_FSFILEIO_DO_WRITE)) pieces.push_back(x.count);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_TRUE(QX_FS_FILE_CLOSE(&to, 0));
    EXPECT_TRUE(QX_FS_FILE_CLOSE(&from, 0));
    EXPECT_TRUE(read_file(dir_ / "to.bin") == content.substr(0, c.done)) << "the bytes that moved";
  }
  Drain();
}

TEST_F(FsFile, ChunkedReadStopsAtTheEnd) {
  QX_CORE_GET_BEHAVIOR()->fileBlockKB = 1;
  write_file(dir_ / "e.bin", Pattern(2500));
  Recorder r;
  QX_FS_FILE *f = Open("e.bin", 0, &r);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 8192, 0, kQX_FSFILE_OWN_BUFFER, nullptr));
  EXPECT_EQ(r.Copy().back().bytes, 2500u);
  EXPECT_EQ(r.Copy().back().error, eofErr);
  EXPECT_EQ(IO(kQX_FSFILEIO_DO_READ).size(), 3u);  // 1024, 1024, then 452 of 1024 and the end
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

// ---- job data and buffers -----------------------------------------------------------------

TEST_F(FsFile, KeptBuffersStayOutOfThePoolUntilReleased) {
  write_file(dir_ / "k.bin", Pattern(4096, 9));
  Recorder r;
  QX_FS_FILE *f = Open("k.bin", 0, &r);
  ASSERT_NE(f, nullptr);
  r.readAnswer = kQX_FSFILE_KEEP_BUFFER;
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 4096, 0, kQX_FSFILE_OWN_BUFFER, nullptr));
  const Msg kept = r.Copy().back();
  ASSERT_NE(kept.buffer, nullptr);
  // Other jobs come and go meanwhile; the kept buffer is not handed out again.
  r.readAnswer = 1;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 4096, 0, kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_AT_POSITION, nullptr));
    EXPECT_NE(r.Copy().back().buffer, kept.buffer);
  }
  EXPECT_TRUE(std::string(static_cast<const char *>(kept.buffer), 4096) == Pattern(4096, 9));
  const u32 before = _QX_FS_FILE_POOL_COUNT();
  EXPECT_FALSE(QX_FS_FILE_RELEASE_BUFFER(f, kept.buffer));
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), before + 1);
  // An unknown buffer, or one released twice, is ignored.
  char stranger[4];
  EXPECT_FALSE(QX_FS_FILE_RELEASE_BUFFER(f, stranger));
  EXPECT_FALSE(QX_FS_FILE_RELEASE_BUFFER(f, kept.buffer));
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), before + 1);
  // Released jobs go to the head of the pool: the next read that fits takes it.
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 4096, 0, kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_AT_POSITION, nullptr));
  EXPECT_EQ(r.Copy().back().buffer, kept.buffer);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

TEST_F(FsFile, KeptBufferGoesWithTheRecord) {
  write_file(dir_ / "k2.bin", Pattern(64));
  Recorder r;
  r.readAnswer = kQX_FSFILE_KEEP_BUFFER;
  QX_FS_FILE *f = Open("k2.bin", 0, &r);
  ASSERT_NE(f, nullptr);
  const u32 pool = _QX_FS_FILE_POOL_COUNT();
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 64, 0, kQX_FSFILE_OWN_BUFFER, nullptr));
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
  // Freed with the record (the leak checker sees it otherwise), never pooled.
  EXPECT_LE(_QX_FS_FILE_POOL_COUNT(), pool + 1);
}

TEST_F(FsFile, WriteOwnershipFlags) {
  Recorder r;
  QX_FS_FILE *f = Open("o.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  // The job owns a block handed over with FREE_DATA and frees it after the message (the
  // leak checker sees it otherwise).
  auto *block = static_cast<char *>(MEM_NEW_PTR(3, kMEM_FLAG_ALLOC));
  std::memcpy(block, "own", 3);
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, block, 3, 0, kQX_FSFILE_FREE_DATA, nullptr));
  // COPY_DATA: the caller's bytes may change right after the call.
  char local[4] = {'c', 'o', 'p', 'y'};
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, local, 4, 0, kQX_FSFILE_COPY_DATA | kQX_FSFILE_ASYNC, nullptr));
  std::memcpy(local, "XXXX", 4);
  // OBJ_DATA: one reference of the job data is dropped after the job.
  MEM_OBJ *obj = MEM_OBJ_NEW(nullptr, 16, 0);
  ASSERT_NE(obj, nullptr);
  MEM_OBJ_REFCOUNT_INC(obj);
  ASSERT_EQ(MEM_OBJ_GET_REFCOUNT(obj), 2u);
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "!", 1, 0, kQX_FSFILE_OBJ_DATA, obj));
  EXPECT_EQ(MEM_OBJ_GET_REFCOUNT(obj), 1u);
  EXPECT_EQ(r.Copy().back().jobData, obj);
  MEM_OBJ_REFCOUNT_DEC(&obj);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(read_file(dir_ / "o.bin"), "owncopy!");
}

TEST_F(FsFile, PoolReusesJobsAndTrimsIdleOnes) {
  // Jobs pooled by earlier tests carry ticks of the machine clock: start well past them.
  CLK_TEST_INSTALL(1709647629, 0, TickCount() + 100000);
  _QX_FS_FILE_POOL_TRIM();
  ASSERT_EQ(_QX_FS_FILE_POOL_COUNT(), 0u);
  write_file(dir_ / "p.bin", Pattern(512));
  Recorder r;
  QX_FS_FILE *f = Open("p.bin", 0, &r);  // the open job returns to the pool
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), 1u);
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 512, 0, kQX_FSFILE_OWN_BUFFER, nullptr));
  void *first = r.Copy().back().buffer;
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), 2u);
  // First fit: a smaller read takes the 512-byte job again.
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 100, 0, kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_AT_POSITION, nullptr));
  EXPECT_EQ(r.Copy().back().buffer, first);
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), 2u);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  const u32 pooled = _QX_FS_FILE_POOL_COUNT();
  EXPECT_GE(pooled, 2u);
  CLK_TEST_ADVANCE_TICKS(599);
  _QX_FS_FILE_POOL_TRIM();
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), pooled);
  CLK_TEST_ADVANCE_TICKS(1);
  _QX_FS_FILE_POOL_TRIM();
  EXPECT_EQ(_QX_FS_FILE_POOL_COUNT(), 0u);
}

// ---- threads ------------------------------------------------------------------------------

TEST_F(FsFile, ResultsComeOnTheMainThreadUnlessAskedForTheWorker) {
  write_file(dir_ / "t.bin", Pattern(1000));
  Recorder r;
  QX_FS_FILE *f = nullptr;
  ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("t.bin").c_str(), kQX_FSFILE_ASYNC, Hook, &r, &f));
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 100, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_OWN_BUFFER, nullptr));
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 10, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_ON_WORKER |
                                                    kQX_FSFILE_AT_POSITION, nullptr));
  // (A close would drop the reads still queued.)
  ASSERT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_READ_DONE) == 11, Pump));
  ASSERT_TRUE(QX_FS_FILE_CLOSE(&f, kQX_FSFILE_ASYNC));
  EXPECT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_CLOSED) == 1, Pump));
  const std::vector<Msg> m = r.Copy();
  ASSERT_EQ(m.size(), 14u);  // 6, 1, ten reads, the worker read, 3
  std::thread::id worker = m[0].thread;
  EXPECT_EQ(m[0].msg, kQX_FSFILE_MSG_OPEN_ON_WORKER);
  EXPECT_NE(worker, main_);
  size_t onWorker = 0;
  for (const Msg &x : m) {
    if (x.msg == kQX_FSFILE_MSG_OPEN_ON_WORKER || (x.msg == 4 && x.bytes == 10)) {
      EXPECT_EQ(x.thread, worker);
      ++onWorker;
    } else {
      EXPECT_EQ(x.thread, main_) << "message " << x.msg;
    }
  }
  EXPECT_EQ(onWorker, 2u);
  EXPECT_EQ(m.back().msg, kQX_FSFILE_MSG_CLOSED);
}

// A close whose flush, or whose close of the descriptor (a share's lost write-back), fails is
// no success: the hook hears the error with the closed message.
std::atomic<u32> gFailingOp{0};
int FailOp(u32 op, const char *) { return op == gFailingOp.load() ? EIO : 0; }

TEST_F(FsFile, AFailedFlushOrCloseReachesTheClosedMessage) {
  struct Case {
    const char *what;
    u32 op, closeFlags;
  };
  const Case cases[] = {
      {"the flush", kFS_FAULT_FLUSH, kQX_FSFILE_ASYNC | kQX_FSFILE_FLUSH},
      {"the descriptor's close", kFS_FAULT_CLOSE, kQX_FSFILE_ASYNC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    QX_FS_FILE *f = nullptr;
    ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("flush.bin").c_str(), kQX_FSFILE_CREATE | kQX_FSFILE_ASYNC, Hook, &r, &f));
    ASSERT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_OPENED) == 1, Pump));
    ASSERT_TRUE(QX_FS_FILE_WRITE(f, "data", 4, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
    gFailingOp = c.op;
    FS_SET_FAULT_PROC(FailOp);
    ASSERT_TRUE(QX_FS_FILE_CLOSE(&f, c.closeFlags));
    const bool closed = WAIT_FOR(r.Count(kQX_FSFILE_MSG_CLOSED) == 1, Pump);
    FS_SET_FAULT_PROC(nullptr);
    ASSERT_TRUE(closed) << "the closed message";
    EXPECT_EQ(r.Copy().back().error, ioErr);
  }
}

TEST_F(FsFile, ManyFilesOpenAtOnce) {
  constexpr int kFiles = 48;
  struct One {
    Recorder r;
    QX_FS_FILE *f = nullptr;
    std::string content;
  };
  std::vector<One> files(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    files[i].content = Pattern(3000 + size_t(i) * 17, u32(i + 1));
    ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("m" + std::to_string(i)).c_str(), kQX_FSFILE_CREATE | kQX_FSFILE_ASYNC, Hook,
                                     &files[i].r, &files[i].f));
  }
  EXPECT_EQ(_QX_FS_FILE_OPEN_COUNT(), u32(kFiles));
  // Queue writes in pieces and reads of everything back, interleaved across the files.
  for (int piece = 0; piece < 3; ++piece)
    for (One &o : files) {
      const size_t n = o.content.size() / 3 + (piece == 2 ? o.content.size() % 3 : 0);
      const size_t at = piece * (o.content.size() / 3);
      ASSERT_TRUE(QX_FS_FILE_WRITE(o.f, o.content.data() + at, n, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
    }
  for (One &o : files)
    ASSERT_TRUE(QX_FS_FILE_READ(o.f, nullptr, o.content.size(), 0,
                                kQX_FSFILE_ASYNC | kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_AT_POSITION, nullptr));
  // A close would drop the reads still queued: let them all come back first.
  auto all_got = [&](s32 code) {
    for (One &o : files)
      if (o.r.Count(code) == 0) return false;
    return true;
  };
  ASSERT_TRUE(WAIT_FOR(all_got(kQX_FSFILE_MSG_READ_DONE), Pump));
  for (One &o : files) ASSERT_TRUE(QX_FS_FILE_CLOSE(&o.f, kQX_FSFILE_ASYNC));
  EXPECT_TRUE(WAIT_FOR(all_got(kQX_FSFILE_MSG_CLOSED), Pump));
  std::set<std::thread::id> workers;
  for (One &o : files) {
    const std::vector<Msg> m = o.r.Copy();
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(o.r.Codes(), (std::vector<s32>{6, 1, 5, 5, 5, 4, 3}));
    workers.insert(m[0].thread);
    for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].thread, main_);
    EXPECT_TRUE(m[5].data == o.content);
  }
  EXPECT_EQ(workers.size(), size_t(kFiles));  // one worker per file
  EXPECT_EQ(workers.count(main_), 0u);
  for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(read_file(dir_ / ("m" + std::to_string(i))) == files[i].content);
}

// ---- a waiting call runs the queue --------------------------------------------------------

// The file's waiting calls, read under its lock.
u16 Waiting(QX_FS_FILE *f) {
  QX_ASYNC_MUTEX_LOCK(f->lock);
  const u16 n = f->waiting;
  QX_ASYNC_MUTEX_UNLOCK(f->lock);
  return n;
}

// Lets the worker go from the blocking probe once this thread waits for the file.
std::thread ReleaseOnceWaiting(QX_FS_FILE *f) {
  return std::thread([f] {
    EXPECT_TRUE(WAIT_FOR(Waiting(f) != 0, vexa_test::NoPump));
    Release();
  });
}

TEST_F(FsFile, AWaitingCallTakesOverTheQueueFromABusyWorkerInOrder) {
  const std::string content = Pattern(4000, 5);
  Recorder r;
  QX_FS_FILE *f = Open("q.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, content.data(), content.size(), 0, 0, nullptr));
  probes_.blockKind = kQX_FSFILEIO_DO_READ;
  const u32 at = kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION;
  int tags[4] = {};
  char first[100];
  ASSERT_TRUE(QX_FS_FILE_READ(f, first, 100, 0, at, &tags[0]));
  WaitBlocked();  // the worker holds the first read
  // Queued behind it: a write past the end, a read across that write, and a read at the end.
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "abcd", 4, 4000, at | kQX_FSFILE_COPY_DATA, &tags[1]));
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 8, 3996, at | kQX_FSFILE_OWN_BUFFER, &tags[2]));
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 10, 4004, at | kQX_FSFILE_OWN_BUFFER, &tags[3]));
  std::thread releaser = ReleaseOnceWaiting(f);
  EXPECT_TRUE(QX_FS_FILE_FINISH_IO(f));
  releaser.join();
  EXPECT_EQ(Waiting(f), 0u);
  const std::vector<Msg> m = r.Copy();
  ASSERT_EQ(r.Codes(), (std::vector<s32>{6, 1, 5, 4, 5, 4, 4}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m[3 + i].jobData, &tags[i]) << "in the order queued";
  for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].thread, main_) << "message " << m[i].msg;
  EXPECT_EQ(m[3].data, content.substr(0, 100));
  EXPECT_EQ(m[4].writePosition, 4000u);
  EXPECT_EQ(m[5].data, content.substr(3996) + "abcd") << "the write landed before the read behind it";
  EXPECT_EQ(m[6].bytes, 0u);
  EXPECT_EQ(m[6].error, eofErr) << "a failing job is delivered like the others";
  u64 pos = 0;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &pos);
  EXPECT_EQ(pos, 4000u + 100 + 4 + 8 + 10);
  // The worker ran the read it held; the waiting call ran what was queued behind it.
  const std::vector<SystemIO> reads = IO(kQX_FSFILEIO_DO_READ), writes = IO(kQX_FSFILEIO_DO_WRITE);
  ASSERT_EQ(reads.size(), 3u);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(reads[0].thread, main_);
  EXPECT_EQ((std::vector<u64>{reads[0].position, writes[1].position, reads[1].position, reads[2].position}),
            (std::vector<u64>{0, 4000, 3996, 4004}));
  for (const SystemIO &x : {writes[1], reads[1], reads[2]}) EXPECT_EQ(x.thread, main_);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(read_file(dir_ / "q.bin"), content + "abcd");
}

// A chain of reads, each queued by the message of the one before while the caller waits:
// reads at the current position, made reads and reads delivered on the worker, whose message
// queues the next one from there.
struct Chain {
  Recorder r;
  Maker maker;
  std::vector<u32> kinds;  // what each link is: 0 a read, 1 a made read, 2 a read on the worker
  size_t queued = 0;
  std::vector<int> tags;
  bool QueueNext(QX_FS_FILE *f) {
    if (queued == kinds.size()) return true;
    const size_t i = queued++;
    void *tag = &tags[i];
    const u32 flags = kQX_FSFILE_ASYNC | kQX_FSFILE_OWN_BUFFER;
    switch (kinds[i]) {
      case 1:
        return _QX_FS_FILE_READ_MADE(f, nullptr, 30, i, flags, tag, Make, &maker);
      case 2:
        return QX_FS_FILE_READ(f, nullptr, 100, 0, flags | kQX_FSFILE_ON_WORKER, tag);
      default:
        return QX_FS_FILE_READ(f, nullptr, 100, 0, flags, tag);
    }
  }
};

s32 ChainHook(QX_FS_FILE *file, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error, void *user,
              void *job_data) {
  auto *c = static_cast<Chain *>(user);
  Hook(file, msg, buffer, bytes, reserved, extra, error, &c->r, job_data);
  if (msg == kQX_FSFILE_MSG_READ_DONE) { EXPECT_TRUE(c->QueueNext(file)); }
  return 1;
}

TEST_F(FsFile, JobsQueuedByMessagesDuringAWaitRunInOrderOnTheRightThreads) {
  const std::string content = Pattern(1000, 9);
  write_file(dir_ / "chain.bin", content);
  Chain c;
  c.kinds = {0, 0, 1, 0, 2, 0, 0, 1, 1, 2, 2, 0, 0};
  c.tags.resize(c.kinds.size());
  QX_FS_FILE *f = nullptr;
  ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("chain.bin").c_str(), 0, ChainHook, &c, &f));
  ASSERT_TRUE(c.QueueNext(f));
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(f));
  const std::vector<Msg> reads = c.r.Of(kQX_FSFILE_MSG_READ_DONE);
  ASSERT_EQ(reads.size(), c.kinds.size()) << "the wait ends only after the last link";
  u64 next = 0;  // the current position: moved by reads, not by made reads
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "link " << i);
    EXPECT_EQ(reads[i].jobData, &c.tags[i]) << "in the order queued";
    EXPECT_EQ(reads[i].error, 0);
    if (c.kinds[i] == 1) {
      EXPECT_EQ(reads[i].data, std::string(30, char(i)));
      EXPECT_EQ(reads[i].thread, main_);
      continue;
    }
    EXPECT_EQ(reads[i].data, content.substr(size_t(next), 100));
    next += 100;
    if (c.kinds[i] == 2)
      EXPECT_NE(reads[i].thread, main_) << "delivered on the worker";
    else
      EXPECT_EQ(reads[i].thread, main_);
  }
  {
    std::lock_guard<std::mutex> g(c.maker.m);
    EXPECT_EQ(c.maker.positions, (std::vector<u64>{2, 7, 8}));
    ASSERT_EQ(c.maker.threads.size(), 1u);
    EXPECT_NE(*c.maker.threads.begin(), main_) << "made on the worker";
  }
  u64 pos = 0;
  QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_POSITION, &pos);
  EXPECT_EQ(pos, next);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

TEST_F(FsFile, AWorkerRunningItsOwnJobsHandsTheRestBackToAWaitingCall) {
  const std::string content = Pattern(300, 4);
  Recorder r;
  QX_FS_FILE *f = OpenWith("made.bin", content, &r);
  ASSERT_NE(f, nullptr);
  Maker k;
  probes_.blockKind = kQX_FSFILEIO_DO_READ;
  const u32 flags = kQX_FSFILE_ASYNC | kQX_FSFILE_OWN_BUFFER;
  constexpr int kMade = 5, kReads = 3;
  int tags[kMade + kReads] = {};
  for (int i = 0; i < kMade; ++i)
    ASSERT_TRUE(_QX_FS_FILE_READ_MADE(f, nullptr, 20, u64(i), flags, &tags[i], Make, &k));
  WaitBlocked();  // the worker holds the first made read until this thread waits
  for (int i = 0; i < kReads; ++i) ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 100, 0, flags, &tags[kMade + i]));
  std::thread releaser = ReleaseOnceWaiting(f);
  EXPECT_TRUE(QX_FS_FILE_FINISH_IO(f));
  releaser.join();
  const std::vector<Msg> reads = r.Of(kQX_FSFILE_MSG_READ_DONE);
  ASSERT_EQ(reads.size(), size_t(kMade + kReads));
  for (int i = 0; i < kMade + kReads; ++i) {
    EXPECT_EQ(reads[i].jobData, &tags[i]) << "in the order queued";
    EXPECT_EQ(reads[i].data, i < kMade ? std::string(20, char(i)) : content.substr(size_t(i - kMade) * 100, 100));
  }
  for (const SystemIO &x : IO(kQX_FSFILEIO_DO_READ)) EXPECT_EQ(x.thread, main_) << "the reads behind the made ones";
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

// The message of the first read closes the file while the caller waits for it.
struct Closer {
  Recorder r;
  QX_FS_FILE *file = nullptr;
  u32 closeFlags = 0;
  bool closed = false;
};

s32 CloserHook(QX_FS_FILE *file, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error, void *user,
               void *job_data) {
  auto *c = static_cast<Closer *>(user);
  Hook(file, msg, buffer, bytes, reserved, extra, error, &c->r, job_data);
  if (msg == kQX_FSFILE_MSG_READ_DONE && !c->closed) {
    c->closed = true;
    EXPECT_TRUE(QX_FS_FILE_CLOSE(&c->file, c->closeFlags));
  }
  return 1;
}

TEST_F(FsFile, AMessageThatClosesTheFileDuringAWaitEndsIt) {
  struct Case {
    const char *what;
    u32 closeFlags;
    std::vector<s32> codes;
    std::string after;
  };
  const Case cases[] = {
      {"an asynchronous close", kQX_FSFILE_ASYNC, {6, 1, 4, 5, 3}, "xy345678"},
      {"a waiting close", 0, {6, 1, 4, 5, 3}, "xy345678"},
      {"a close that drops everything", kQX_FSFILE_ASYNC | kQX_FSFILE_DROP_PENDING, {6, 1, 4, 3}, "12345678"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    write_file(dir_ / "close.bin", "12345678");
    Closer c;
    c.closeFlags = k.closeFlags;
    ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("close.bin").c_str(), kQX_FSFILE_CREATE | kQX_FSFILE_APPEND, CloserHook, &c,
                                     &c.file));
    QX_FS_FILE *f = c.file;
    {
      std::lock_guard<std::mutex> g(probes_.m);
      probes_.blockKind = kQX_FSFILEIO_DO_READ;
      probes_.blocked = probes_.released = false;
    }
    const u32 at = kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION | kQX_FSFILE_OWN_BUFFER;
    ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 4, 0, at, nullptr));
    WaitBlocked();  // the worker holds the first read until this thread waits
    ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 4, 4, at, nullptr));
    ASSERT_TRUE(QX_FS_FILE_WRITE(f, "xy", 2, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION | kQX_FSFILE_COPY_DATA,
                                 nullptr));
    ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 4, 4, at, nullptr));
    std::thread releaser = ReleaseOnceWaiting(f);
    EXPECT_TRUE(QX_FS_FILE_FINISH_IO(f));
    releaser.join();
    EXPECT_EQ(c.r.Codes(), k.codes);
    EXPECT_EQ(c.file == nullptr, k.closeFlags == 0) << "only a waiting close clears the pointer";
    EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump)) << "the record goes";
    EXPECT_EQ(read_file(dir_ / "close.bin"), k.after);
  }
}

// ---- closing with jobs in the queue -------------------------------------------------------

TEST_F(FsFile, WaitingCloseDropsQueuedReads) {
  write_file(dir_ / "c.bin", Pattern(1000));
  Recorder r;
  QX_FS_FILE *f = Open("c.bin", kQX_FSFILE_CREATE | kQX_FSFILE_APPEND, &r);
  ASSERT_NE(f, nullptr);
  probes_.blockKind = kQX_FSFILEIO_DO_READ;
  const u32 flags = kQX_FSFILE_ASYNC | kQX_FSFILE_OWN_BUFFER | kQX_FSFILE_AT_POSITION;
  int first = 1, second = 2, third = 3;
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 10, 0, flags, &first));
  WaitBlocked();  // the worker holds the first read
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 10, 0, flags, &second));
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "end", 3, 1000, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA | kQX_FSFILE_AT_POSITION, nullptr));
  ASSERT_TRUE(QX_FS_FILE_READ(f, nullptr, 10, 0, flags, &third));
  // The close drops the two queued reads at once (their jobs return to the pool, one is
  // taken again for the close job) and then waits; the worker is let go after the drop.
  const u32 pool = _QX_FS_FILE_POOL_COUNT();
  std::thread releaser([pool] {
    EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_POOL_COUNT() >= pool + 1, vexa_test::NoPump));
    Release();
  });
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  releaser.join();
  EXPECT_EQ(f, nullptr);
  const std::vector<Msg> m = r.Copy();
  ASSERT_EQ(r.Codes(), (std::vector<s32>{6, 1, 4, 5, 3}));
  EXPECT_EQ(m[2].jobData, &first);  // the read that was running is delivered
  for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i].thread, main_);
  EXPECT_EQ(read_file(dir_ / "c.bin").size(), 1003u);
}

TEST_F(FsFile, AsyncCloseWithDropPendingDropsEverything) {
  Recorder r;
  QX_FS_FILE *f = Open("d.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  probes_.blockKind = kQX_FSFILEIO_DO_WRITE;
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "one", 3, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  WaitBlocked();
  auto *owned = static_cast<char *>(MEM_NEW_PTR(3, kMEM_FLAG_ALLOC));
  std::memcpy(owned, "two", 3);
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, owned, 3, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_FREE_DATA, nullptr));
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "six", 3, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  ASSERT_TRUE(QX_FS_FILE_CLOSE(&f, kQX_FSFILE_ASYNC | kQX_FSFILE_DROP_PENDING));
  ASSERT_NE(f, nullptr);  // asynchronous: the pointer stays until message 3
  // Closing: nothing new is taken.
  EXPECT_FALSE(QX_FS_FILE_WRITE(f, "no", 2, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  char buf[2];
  EXPECT_FALSE(QX_FS_FILE_READ(f, buf, 2, 0, kQX_FSFILE_ASYNC, nullptr));
  Release();
  EXPECT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_CLOSED) == 1, Pump));
  EXPECT_EQ(r.Codes(), (std::vector<s32>{6, 1, 5, 3}));
  EXPECT_EQ(read_file(dir_ / "d.bin"), "one");
}

TEST_F(FsFile, AsyncCloseWithoutHookWaitsWhileCallerMemoryIsQueued) {
  Recorder r;
  QX_FS_FILE *f = Open("h.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  probes_.blockKind = kQX_FSFILEIO_DO_WRITE;
  const std::string first = "caller memory ", second = "still referenced";
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, first.data(), first.size(), 0, kQX_FSFILE_ASYNC, nullptr));
  WaitBlocked();
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, second.data(), second.size(), 0, kQX_FSFILE_ASYNC, nullptr));
  Drain();
  QX_CORE_ERROR_HISTORY_CLEAR();
  // The refusal is reported before the close starts to wait; the worker goes on after it.
  std::thread releaser([] {
    EXPECT_TRUE(WAIT_FOR(QX_CORE_ERROR_PENDING() > 0, vexa_test::NoPump));
    Release();
  });
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, kQX_FSFILE_ASYNC | kQX_FSFILE_NO_HOOK));
  releaser.join();
  EXPECT_EQ(f, nullptr);  // it waited, so the pointer is cleared
  EXPECT_EQ(r.Codes(), (std::vector<s32>{6, 1, 5, 5}));
  Drain();
  const std::vector<QX_MESSAGE> h = History();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(Str(h[0].text), "[QXFS] Request to Close File Async invalid due to referenced memory");
  EXPECT_EQ(h[0].code, -1);
  EXPECT_EQ(read_file(dir_ / "h.bin"), first + second);
}

TEST_F(FsFile, AsyncCloseWithoutHookIsFineForCopiedData) {
  Recorder r;
  QX_FS_FILE *f = Open("g.bin", kQX_FSFILE_CREATE, &r);
  ASSERT_NE(f, nullptr);
  probes_.blockKind = kQX_FSFILEIO_DO_WRITE;
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "abc", 3, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  WaitBlocked();
  ASSERT_TRUE(QX_FS_FILE_WRITE(f, "def", 3, 0, kQX_FSFILE_ASYNC | kQX_FSFILE_COPY_DATA, nullptr));
  ASSERT_TRUE(QX_FS_FILE_CLOSE(&f, kQX_FSFILE_ASYNC | kQX_FSFILE_NO_HOOK));
  EXPECT_NE(f, nullptr);
  Release();
  EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
  EXPECT_EQ(r.Codes(), (std::vector<s32>{6, 1, 5, 5}));  // no message 3
  EXPECT_EQ(read_file(dir_ / "g.bin"), "abcdef");
}

TEST_F(FsFile, IdleHookIsRegisteredAgainAfterTheCoreIsRebuilt) {
  write_file(dir_ / "i.bin", "idle");
  Recorder r;
  QX_FS_FILE *f = Open("i.bin", 0, &r);  // the module is started
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
  EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
  _QX_CORE_TEST_RESET();
  ASSERT_TRUE(_QX_CORE_CREATE());
  ap.running = 1;
  ap.foreground = 1;
  // Asynchronous results only come through the idle pass.
  ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("i.bin").c_str(), kQX_FSFILE_ASYNC, Hook, &r, &f));
  char buf[4];
  ASSERT_TRUE(QX_FS_FILE_READ(f, buf, 4, 0, kQX_FSFILE_ASYNC, nullptr));
  EXPECT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_READ_DONE) == 1, Pump));
  EXPECT_EQ(std::string(buf, 4), "idle");
  ASSERT_TRUE(QX_FS_FILE_CLOSE(&f, 0));
}

// ---- slow opens and closes ----------------------------------------------------------------

TEST_F(FsFile, SlowWaitingOpensAndClosesAreReported) {
  struct Case {
    u16 slow;
    u32 openFlags;
    u32 closeFlags;
    const char *warning;  // null: none expected
  };
  const Case cases[] = {
      {kQX_FSFILEIO_DO_OPEN, 0, 0, "Hook took long kQX_FSFILEIO_DO_OPEN"},
      {kQX_FSFILEIO_DO_OPEN, kQX_FSFILE_ASYNC, 0, nullptr},
      {kQX_FSFILEIO_DO_CLOSE, 0, 0, "Hook took long kQX_FSFILEIO_DO_CLOSE"},
      {kQX_FSFILEIO_DO_CLOSE, 0, kQX_FSFILE_ASYNC, nullptr},
  };
  write_file(dir_ / "slow.bin", "x");
  CLK_TEST_INSTALL(1709647629, 0, 5000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.warning ? c.warning : "asynchronous");
    Drain();
    QX_CORE_ERROR_HISTORY_CLEAR();
    {
      std::lock_guard<std::mutex> g(probes_.m);
      probes_.slowKind = c.slow;
    }
    Recorder r;
    QX_FS_FILE *f = nullptr;
    ASSERT_TRUE(QX_FS_FILE_OPEN_PATH(P("slow.bin").c_str(), c.openFlags, Hook, &r, &f));
    ASSERT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_OPENED) == 1, Pump));
    ASSERT_TRUE(QX_FS_FILE_CLOSE(&f, c.closeFlags));
    ASSERT_TRUE(WAIT_FOR(r.Count(kQX_FSFILE_MSG_CLOSED) == 1, Pump));
    ASSERT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, Pump));
    Drain();
    std::vector<QX_MESSAGE> warnings;
    for (const QX_MESSAGE &x : History())
      if (Str(x.module) == "QXFS") warnings.push_back(x);
    if (!c.warning) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(Str(warnings[0].text), c.warning);
    EXPECT_EQ(warnings[0].kind, kQX_MSG_KIND_WARNING);
    EXPECT_EQ(warnings[0].code, 31);
    EXPECT_EQ(Str(warnings[0].where), "slow.bin");
  }
}

}  // namespace
