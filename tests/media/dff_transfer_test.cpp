// The transfer engine: raw DV copied frame by frame into one or two destinations, the frames
// and audio checked against ffmpeg's reading of the source, the frame ranges, the progress
// messages, runs of frames copied by the kernel, and the end messages 11-14 with write,
// close, open and rename faults injected; after every failure no file stands under the final
// name.
// ctest-label: tsan
#include "dff_transfer.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "def_fileformats.h"
#include "dff_fixture.h"
#include "fs.h"
#include "pstr.h"

namespace {

using dff_test::DffTest;
using dff_test::Heard;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
namespace fs = std::filesystem;

constexpr u32 kPAL = 144000;

// Faults by file: the operation `op` on a file whose path holds a target fails with `error`
// from its failFrom-th time on (writes: ENOSPC, a full disk; closes: EIO, a share that lost
// the write-back). Called on the files' workers.
struct FileFault {
  std::mutex lock;
  u32 op = kFS_FAULT_WRITE;
  int error = ENOSPC;
  std::vector<std::string> targets;
  std::vector<int> seen;
  int failFrom = 0;
};
FileFault gFault;

void arm_fault(u32 op, int error, const std::vector<std::string> &targets, int fail_from) {
  std::lock_guard<std::mutex> g(gFault.lock);
  gFault.op = op;
  gFault.error = error;
  gFault.targets = targets;
  gFault.seen.assign(targets.size(), 0);
  gFault.failFrom = fail_from;
}

int file_fault(u32 op, const char *path) {
  char real[4096];
  const ssize_t n = ::readlink(path, real, sizeof real - 1);
  if (n <= 0) return 0;
  const std::string name(real, size_t(n));
  std::lock_guard<std::mutex> g(gFault.lock);
  if (op != gFault.op) return 0;
  for (size_t i = 0; i < gFault.targets.size(); ++i)
    if (name.find(gFault.targets[i]) != std::string::npos && gFault.seen[i]++ >= gFault.failFrom) return gFault.error;
  return 0;
}

std::atomic<int> gRenameError{0};
int rename_fault(u32 op, const char *) { return op == kFS_FAULT_RENAME ? gRenameError.load() : 0; }

class DffTransfer : public DffTest {
 protected:
  std::string pal;  // ffmpeg's PAL DV

  void SetUp() override {
    DffTest::SetUp();
    if (!movies_test::have_tools()) return;
    pal = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
  }
  void TearDown() override {
    FS_SET_FAULT_PROC(nullptr);
    DffTest::TearDown();
  }

  // A raw DV source of n frames cycling through the fixture's frames.
  FT_SPEC Source(const std::string &name, size_t n) {
    const auto frames = media_test::split_frames(pal, kPAL);
    std::string content;
    for (size_t i = 0; i < n; ++i) content += frames[i % frames.size()];
    return File(name, content);
  }
  std::string Frames(const std::string &name, size_t first, size_t count) {
    return Read(name).substr(first * kPAL, count * kPAL);
  }

  // The end messages heard.
  std::vector<s32> Ends() {
    std::vector<s32> out;
    for (s32 m : rec.Messages())
      if (m >= kDFF_MSG_TRANSFER_DONE && m <= kDFF_MSG_TRANSFER_FAILED) out.push_back(m);
    return out;
  }
  bool Ended() { return !Ends().empty(); }
  ::testing::AssertionResult WaitEnd() {
    return WAIT_FOR(Ended() && _QX_FS_FILE_OPEN_COUNT() == 0, [this] {
             _QX_FS_FILE_WAIT_DONE(0, 100000);
             Pump();
           })
           << " (the end message and every file closed)";
  }
  std::vector<u64> Progress() {
    std::vector<u64> out;
    for (const Heard &h : rec.Of(kDFF_MSG_TRANSFER_PROGRESS)) {
      EXPECT_EQ(h.a[0], 0u);
      out.push_back(DFF_ARG_U64(h.a[1], h.a[2]));
    }
    return out;
  }
  // No temporary file is left in the folder.
  void ExpectNoTemporaries(const fs::path &dir) {
    for (const auto &e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(kDFF_TRANSFER_TEMP_SUFFIX), std::string::npos) << e.path();
  }
};

TEST_F(DffTransfer, RawDvIsCopiedFrameByFrameWithItsVideoAndAudio) {
  MOVIES_NEED_TOOLS();
  const fs::path src_path = media_test::dv_fixture(media_test::kDV_VARIANTS[0]);
  FT_SPEC src = Copy(src_path, "clip.dv");
  FT_SPEC dst = Item(base, "out.dv");
  const u64 frames = pal.size() / kPAL;
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_DONE});
  std::vector<u64> want;
  for (u64 i = 1; i <= frames; ++i) want.push_back(i);
  EXPECT_EQ(Progress(), want);
  for (const Heard &h : rec.Of(kDFF_MSG_TRANSFER_PROGRESS)) EXPECT_EQ(h.a[4], frames);
  EXPECT_EQ(Read("out.dv"), pal.substr(0, frames * kPAL));
  const auto src_md5 = media_test::video_md5s(src_path, "dv");
  ASSERT_FALSE(src_md5.empty());
  EXPECT_EQ(media_test::video_md5s(base / "out.dv", "dv"), src_md5) << "ffmpeg's frames of the copy";
  std::vector<s16> a, b;
  ASSERT_TRUE(media_test::ffmpeg_audio(src_path, &a));
  ASSERT_TRUE(media_test::ffmpeg_audio(base / "out.dv", &b));
  EXPECT_EQ(a, b) << "ffmpeg's decoded audio of the copy";
  ExpectNoTemporaries(base);
}

// Two outputs meet at one final name (two clips whose names were cut alike): each writes a
// temporary of its own, the first to finish takes the name whole, and the other fails
// without touching it. With one temporary name for both, their frames would mix in one file.
TEST_F(DffTransfer, TwoTransfersToOneNameNeverMixTheirFrames) {
  MOVIES_NEED_TOOLS();
  FT_SPEC one = Source("one.dv", 40), two = File("two.dv", Frames("one.dv", 20, 20) + Frames("one.dv", 0, 20));
  FT_SPEC dst = Item(base, "out.dv");
  dff_test::Recorder other;
  ASSERT_TRUE(DFF_TRANSFER_FILE(&one, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(DFF_TRANSFER_FILE(&two, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &other));
  auto ended = [](dff_test::Recorder &r) {
    for (s32 m : r.Messages())
      if (m >= kDFF_MSG_TRANSFER_DONE && m <= kDFF_MSG_TRANSFER_FAILED) return m;
    return 0;
  };
  ASSERT_TRUE(WAIT_FOR(ended(rec) && ended(other) && _QX_FS_FILE_OPEN_COUNT() == 0, [this] {
    _QX_FS_FILE_WAIT_DONE(0, 100000);
    Pump();
  }));
  const std::vector<s32> ends = {ended(rec), ended(other)};
  EXPECT_EQ(std::count(ends.begin(), ends.end(), kDFF_MSG_TRANSFER_DONE), 1);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), kDFF_MSG_TRANSFER_FAILED), 1);
  const std::string out = Read("out.dv");
  EXPECT_TRUE(out == Read(ends[0] == kDFF_MSG_TRANSFER_DONE ? "one.dv" : "two.dv")) << "the winner's frames, whole";
  EXPECT_TRUE(HasMessage(DrainMessages(), "DFF_RENAME Error: Name Taken by Another File"));
  ExpectNoTemporaries(base);
  // The winner told its file before it took the name, then that it had told all.
  dff_test::Recorder &won = ends[0] == kDFF_MSG_TRANSFER_DONE ? rec : other;
  const std::vector<Heard> told = won.Of(kDFF_MSG_TRANSFER_PLACING);
  struct stat placed{};
  ASSERT_EQ(::stat((base / "out.dv").c_str(), &placed), 0);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(std::vector<u64>({u64(told[0].a[1]), u64(told[0].a[2])}),
            std::vector<u64>({u64(placed.st_dev), u64(placed.st_ino)}));
  EXPECT_EQ(std::vector<u64>({u64(told[1].a[1]), u64(told[1].a[2])}), std::vector<u64>({0, 0}));
}

TEST_F(DffTransfer, TheFrameRangeIsClippedToTheSource) {
  MOVIES_NEED_TOOLS();
  struct Case {
    u32 first, count;
    u64 from, to;  // frames copied: [from, to)
  };
  const Case cases[] = {
      {.first = 10, .count = 20, .from = 10, .to = 30},
      {.first = 150, .count = 0, .from = 0, .to = 40},
      {.first = 35, .count = 20, .from = 35, .to = 40},
      {.first = 0, .count = 1, .from = 0, .to = 1},
  };
  FT_SPEC src = Source("forty.dv", 40);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
    rec.heard.clear();
    fs::remove(base / "range.dv");
    FT_SPEC dst = Item(base, "range.dv");
    ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, c.first, c.count, RecordingHook, &rec));
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_DONE});
    std::vector<u64> want;
    for (u64 i = c.from + 1; i <= c.to; ++i) want.push_back(i);
    EXPECT_EQ(Progress(), want);
    for (const Heard &h : rec.Of(kDFF_MSG_TRANSFER_PROGRESS)) EXPECT_EQ(h.a[4], c.to) << "the end frame";
    EXPECT_EQ(Read("range.dv"), Frames("forty.dv", c.from, c.to - c.from));
  }
}

TEST_F(DffTransfer, TheBackupPathWritesTwoIdenticalDestinations) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = Source("clip.dv", 12);
  fs::create_directories(base / "main");
  fs::create_directories(base / "backup");
  FT_SPEC m = Item(base / "main", "clip.dv"), b = Item(base / "backup", "clip.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILES(&src, &m, &b, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_DONE});
  EXPECT_EQ(Progress().size(), 12u);
  EXPECT_EQ(Read("main/clip.dv"), Read("clip.dv"));
  EXPECT_EQ(Read("backup/clip.dv"), Read("clip.dv"));
  ExpectNoTemporaries(base / "main");
  ExpectNoTemporaries(base / "backup");
}

// Reads of the source's file, counted on the files' workers.
std::atomic<int> gReads{0};
void count_reads(QX_FS_FILE *, u16 kind, u64, u64) {
  if (kind == kQX_FSFILEIO_DO_READ) gReads.fetch_add(1);
}

// Raw DV into raw DV needs no frame changed: the frames go from file to file in runs that
// the kernel copies, over several runs here, with the same bytes (compared by cmp) and every
// progress message in order.
TEST_F(DffTransfer, RawDvIntoRawDvIsCopiedInTheKernelWithTheSameBytesAndProgress) {
  MOVIES_NEED_TOOLS();
  struct Case {
    u32 first, count;
    u64 from, to;  // frames copied: [from, to)
    bool backup;
  };
  const Case cases[] = {
      {.first = 0, .count = 0, .from = 0, .to = 130, .backup = false},
      {.first = 20, .count = 100, .from = 20, .to = 120, .backup = false},
      {.first = 5, .count = 0, .from = 5, .to = 130, .backup = true},
  };
  FT_SPEC src = Source("long.dv", 130);
  const QX_FS_FILE_TEST_PROBES probes{.job_start = nullptr, .system_io = count_reads};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.count << (c.backup ? " with a backup" : ""));
    rec.heard.clear();
    fs::remove_all(base / "main");
    fs::remove_all(base / "backup");
    fs::create_directories(base / "main");
    fs::create_directories(base / "backup");
    FT_SPEC m = Item(base / "main", "copy.dv"), b = Item(base / "backup", "copy.dv");
    gReads = 0;
    _QX_FS_FILE_SET_TEST_PROBES(&probes);
    ASSERT_TRUE(DFF_TRANSFER_FILES(&src, &m, c.backup ? &b : nullptr, kDEF_FF_DV, 0, c.first, c.count, RecordingHook,
                                   &rec));
    ASSERT_TRUE(WaitEnd());
    _QX_FS_FILE_SET_TEST_PROBES(nullptr);
    EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_DONE});
    std::vector<u64> want;
    for (u64 i = c.from + 1; i <= c.to; ++i) want.push_back(i);
    EXPECT_EQ(Progress(), want);
    for (const Heard &h : rec.Of(kDFF_MSG_TRANSFER_PROGRESS)) EXPECT_EQ(h.a[4], c.to) << "the end frame";
    EXPECT_LE(gReads.load(), 1) << "only the source's description was read into memory";
    // cmp of the source's frames [from, to) against the whole destination.
    const u64 bytes = (c.to - c.from) * kPAL;
    const std::string cmp = "cmp -s -i " + std::to_string(c.from * kPAL) + ":0 -n " + std::to_string(bytes) + " '" +
                            (base / "long.dv").string() + "' '";
    for (const char *dest : {"main/copy.dv", "backup/copy.dv"}) {
      if (!c.backup && dest[0] == 'b') continue;
      SCOPED_TRACE(dest);
      EXPECT_EQ(fs::file_size(base / dest), bytes);
      EXPECT_EQ(std::system((cmp + (base / dest).string() + "'").c_str()), 0) << "cmp of the bytes";
    }
    ExpectNoTemporaries(base / "main");
    ExpectNoTemporaries(base / "backup");
  }
}

// A full disk from frame 5 on, or a close that fails (a share that lost the write-back after
// every frame was written).
TEST_F(DffTransfer, WriteAndCloseFaultsDecideTheEndMessageAndLeaveNothingUnderAFailedName) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *what;
    u32 op;
    std::vector<std::string> failing;  // folders whose writes or closes fail
    bool backup;
    s32 end;
    bool mainKept, backupKept;
  };
  const Case cases[] = {
      {"the backup's disk fills", kFS_FAULT_WRITE, {"/backup/"}, true, kDFF_MSG_TRANSFER_BACKUP_FAILED, true, false},
      {"the main's disk fills", kFS_FAULT_WRITE, {"/main/"}, true, kDFF_MSG_TRANSFER_MAIN_FAILED, false, true},
      {"both disks fill", kFS_FAULT_WRITE, {"/main/", "/backup/"}, true, kDFF_MSG_TRANSFER_FAILED, false, false},
      {"the only destination's disk fills", kFS_FAULT_WRITE, {"/main/"}, false, kDFF_MSG_TRANSFER_FAILED, false,
       false},
      {"the only destination's close fails", kFS_FAULT_CLOSE, {"/main/"}, false, kDFF_MSG_TRANSFER_FAILED, false,
       false},
      {"the backup's close fails", kFS_FAULT_CLOSE, {"/backup/"}, true, kDFF_MSG_TRANSFER_BACKUP_FAILED, true, false},
      {"the main's close fails", kFS_FAULT_CLOSE, {"/main/"}, true, kDFF_MSG_TRANSFER_MAIN_FAILED, false, true},
      {"both closes fail", kFS_FAULT_CLOSE, {"/main/", "/backup/"}, true, kDFF_MSG_TRANSFER_FAILED, false, false},
  };
  FT_SPEC src = Source("clip.dv", 12);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool at_close = c.op == kFS_FAULT_CLOSE;
    rec.heard.clear();
    fs::remove_all(base / "main");
    fs::remove_all(base / "backup");
    fs::create_directories(base / "main");
    fs::create_directories(base / "backup");
    arm_fault(c.op, at_close ? EIO : ENOSPC, c.failing, at_close ? 0 : 5);
    FS_SET_FAULT_PROC(file_fault);
    FT_SPEC m = Item(base / "main", "clip.dv"), b = Item(base / "backup", "clip.dv");
    ASSERT_TRUE(DFF_TRANSFER_FILES(&src, &m, c.backup ? &b : nullptr, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
    ASSERT_TRUE(WaitEnd());
    FS_SET_FAULT_PROC(nullptr);
    EXPECT_EQ(Ends(), std::vector<s32>{c.end});
    if (at_close) { EXPECT_EQ(Progress().size(), 12u) << "every frame was written before the close"; }
    EXPECT_EQ(fs::exists(base / "main/clip.dv"), c.mainKept);
    EXPECT_EQ(fs::exists(base / "backup/clip.dv"), c.backupKept);
    if (c.mainKept) { EXPECT_EQ(Read("main/clip.dv"), Read("clip.dv")) << "the main got every frame"; }
    if (c.backupKept) { EXPECT_EQ(Read("backup/clip.dv"), Read("clip.dv")) << "the backup got every frame"; }
    ExpectNoTemporaries(base / "main");
    ExpectNoTemporaries(base / "backup");
    EXPECT_TRUE(HasMessage(DrainMessages(), at_close ? "File Close Error" : "File Write Error"));
  }
}

TEST_F(DffTransfer, AFailedFinalMoveFailsThatDestinationAndKeepsTheOldFile) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = Source("clip.dv", 6);
  FT_SPEC dst = File("out.dv", "the clip that was there");
  gRenameError = EXDEV;
  FS_SET_FAULT_PROC(rename_fault);
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  FS_SET_FAULT_PROC(nullptr);
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED});
  EXPECT_EQ(Read("out.dv"), "the clip that was there");
  ExpectNoTemporaries(base);
  EXPECT_TRUE(HasMessage(DrainMessages(), "DFF_RENAME Error"));

  // A finished transfer takes a taken name only when told to replace.
  for (const u32 flags : {0u, u32(kDFF_TRANSFER_REPLACE)}) {
    rec.heard.clear();
    ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec, flags));
    ASSERT_TRUE(WaitEnd());
    ExpectNoTemporaries(base);
    if (!flags) {
      EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED});
      EXPECT_EQ(Read("out.dv"), "the clip that was there");
      EXPECT_TRUE(HasMessage(DrainMessages(), "DFF_RENAME Error: Name Taken by Another File"));
    } else {
      EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_DONE});
      EXPECT_EQ(Read("out.dv"), Read("clip.dv")) << "a finished transfer replaces the old file";
    }
  }
}

TEST_F(DffTransfer, AnUnwritableBackupFolderLeavesTheMainComplete) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = Source("clip.dv", 8);
  fs::create_directories(base / "main");
  fs::create_directories(base / "backup");
  FT_SPEC m = Item(base / "main", "clip.dv"), b = Item(base / "backup", "clip.dv");
  fs::remove_all(base / "backup");  // the backup volume's folder went away
  ASSERT_TRUE(DFF_TRANSFER_FILES(&src, &m, &b, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  const auto ends = Ends();
  ASSERT_EQ(ends.size(), 1u);
  // The backup's object may fail at once (no destination is made: 14) or when its file
  // fails to open (the backup is forgotten: 12).
  const auto logged = DrainMessages();
  if (HasMessage(logged, "DFF_NEW Error")) {
    EXPECT_EQ(ends[0], kDFF_MSG_TRANSFER_FAILED);
    EXPECT_FALSE(fs::exists(base / "main/clip.dv"));
  } else {
    EXPECT_EQ(ends[0], kDFF_MSG_TRANSFER_BACKUP_FAILED);
    EXPECT_EQ(Read("main/clip.dv"), Read("clip.dv"));
  }
  EXPECT_FALSE(fs::exists(base / "backup"));
  ExpectNoTemporaries(base / "main");
}

TEST_F(DffTransfer, SourcesThatCannotBeReadEndOnceOrNotAtAll) {
  MOVIES_NEED_TOOLS();
  FT_SPEC dst = Item(base, "out.dv");
  FT_SPEC notes = File("notes.txt", "not a media file");
  EXPECT_FALSE(DFF_TRANSFER_FILE(&notes, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  Pump();
  EXPECT_TRUE(rec.heard.empty()) << "no message after a refused start";

  struct Case {
    const char *what;
    FT_SPEC source;
  };
  const Case cases[] = {
      {"a missing file", Item(base, "missing.dv")},
      {"a file cut inside its first frame", File("cut.dv", pal.substr(0, 100000))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rec.heard.clear();
    ASSERT_TRUE(DFF_TRANSFER_FILE(&c.source, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED}) << "exactly once";
    EXPECT_TRUE(HasMessage(DrainMessages(), "DFF_OPEN Src Error"));
    EXPECT_FALSE(fs::exists(base / "out.dv"));
    ExpectNoTemporaries(base);
  }
}

// An MPEG file opens but is not analysed: its description has no frames, so there is nothing
// to copy. The transfer is refused with a logged error, and nothing is written.
// A program stream of sound alone has no pictures to translate: it describes without frames.
TEST_F(DffTransfer, AnMpegStreamWithoutPicturesIsRefusedWithoutADestinationFile) {
  MOVIES_NEED_TOOLS();
  const fs::path ps = media_test::fixture_dir() / "ps_sound_only.mpg";
  ASSERT_TRUE(media_test::make_once(ps, {"-v", "error", "-f", "lavfi", "-i", media_test::audio_source(48000), "-t", "1",
                                         "-c:a", "mp2", "-f", "mpeg", "-y"}));
  FT_SPEC src = Copy(ps, "clip.mpg");
  FT_SPEC dst = Item(base, "out.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd());
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED}) << "exactly once";
  EXPECT_TRUE(Progress().empty());
  bool logged = false;
  for (const auto &m : DrainMessages())
    if (m.text == "DFF_NEW Zero Duration" && m.where == "clip.mpg" && m.module == "DFF" && m.code == -1) logged = true;
  EXPECT_TRUE(logged) << "the refusal is logged with the source's name";
  EXPECT_FALSE(fs::exists(base / "out.dv"));
  ExpectNoTemporaries(base);
  EXPECT_EQ(Read("clip.mpg"), vexa_test::read_file(ps)) << "the source is untouched";
}

TEST_F(DffTransfer, ADestinationFormatOfZeroEndsTheTransferAsFailed) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = Source("clip.dv", 5);
  FT_SPEC dst = Item(base, "out.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, 0, 0, 0, 0, RecordingHook, &rec));
  ASSERT_TRUE(WaitEnd()) << "it ends instead of waiting for a destination that never opens";
  EXPECT_EQ(Ends(), std::vector<s32>{kDFF_MSG_TRANSFER_FAILED});
  bool logged = false;
  for (const auto &m : DrainMessages())
    if (m.text == "DFF_NEW Error" && m.where == "out.dv" && m.code == -1) logged = true;
  EXPECT_TRUE(logged);
  EXPECT_FALSE(fs::exists(base / "out.dv"));
  ExpectNoTemporaries(base);
}

TEST_F(DffTransfer, WithoutAHookTheTransferRunsAndFreesItself) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = Source("clip.dv", 5);
  FT_SPEC dst = Item(base, "quiet.dv");
  ASSERT_TRUE(DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, nullptr, nullptr));
  ASSERT_TRUE(WAIT_FOR(fs::exists(base / "quiet.dv") && _QX_FS_FILE_OPEN_COUNT() == 0, [this] {
    _QX_FS_FILE_WAIT_DONE(0, 100000);
    Pump();
  }));
  EXPECT_EQ(Read("quiet.dv"), Read("clip.dv"));
}

TEST(DffTransferNames, TheTemporaryNameStaysInTheFolderAndFitsAFileName) {
  FT_SPEC d{};
  d.parID = 77;
  const std::string longest(255, 'n');
  for (const std::string &name : {std::string("clip.dv"), longest}) {
    d.name[0] = u8(name.size());
    std::memcpy(d.name + 1, name.data(), name.size());
    FT_SPEC t{};
    _DFF_TRANSFER_TEMP_SPEC(&d, &t);
    EXPECT_EQ(t.parID, 77);
    const std::string got(reinterpret_cast<const char *>(t.name + 1), t.name[0]);
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got.rfind(kDFF_TRANSFER_TEMP_PREFIX, 0), 0u);
    EXPECT_EQ(got.substr(got.size() - 5), kDFF_TRANSFER_TEMP_SUFFIX);
    EXPECT_NE(got, name);
    EXPECT_EQ(_DFF_TRANSFER_TEMP_OWNER(t.name), ::getpid()) << "the name tells whose it is";
    // A wrap component's temporary carries the same tag.
    Str255 like;
    ASSERT_TRUE(_DFF_TRANSFER_TEMP_NAME_LIKE(t.name, d.name, QXP("clip1.aif"), like) || name == longest);
    if (name != longest) { EXPECT_EQ(_DFF_TRANSFER_TEMP_OWNER(like), ::getpid()); }
  }
}

// Only names of the temporary form with this machine's tag name a process: the program never
// takes another file, or another machine's temporary, for a leftover of its own.
TEST(DffTransferNames, OnlyATemporaryNameNamesItsProcess) {
  const std::string me = PROC_MACHINE_TAG(), other = me[0] == 'a' ? "b" + me.substr(1) : "a" + me.substr(1);
  struct Case {
    std::string name;
    pid_t owner;
  } cases[] = {
      {.name = ".clip.dv-" + me + "-4242-7.part", .owner = 4242},
      {.name = ".a-b-" + me + "-1-2.part", .owner = 1},
      {.name = ".clip.dv-" + other + "-4242-7.part", .owner = 0},  // another machine's
      {.name = ".clip.dv-4242-7.part", .owner = 0},                // no machine
      {.name = "clip.dv-" + me + "-4242-7.part", .owner = 0},      // not hidden
      {.name = ".clip.dv-" + me + "-4242-7.tmp", .owner = 0},      // another suffix
      {.name = ".clip.dv-" + me + "-42x2-7.part", .owner = 0},     // not a number
      {.name = ".clip.dv-" + me + "-4242.part", .owner = 0},       // no serial
      {.name = ".-" + me + "-4242-7.part", .owner = 0},            // no name
      {.name = ".part", .owner = 0},
  };
  for (const Case &c : cases) {
    Str255 n;
    pstr::set(n, c.name.c_str());
    EXPECT_EQ(_DFF_TRANSFER_TEMP_OWNER(n), c.owner) << c.name;
  }
}

}  // namespace
