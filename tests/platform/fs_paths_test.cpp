/*
 * Checks path, opened-folder, lock-file and process calls on a real Linux file system, with the
 * expected values taken from the standard library, raw system calls or files the test has just
 * written. Most calls return 0 or an errno value and hand results back through pointers or
 * references, so tests often fill the output with a marker first to see whether a failing call
 * clears it or leaves it alone. FsPaths gives each test its own temporary directory, and
 * OpenedFolder adds ready-made entries and an open descriptor on that directory. The process tests
 * at the end use neither. One of them changes a limit of the whole process, so it has to put it
 * back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fs.h"
#include "fs_table.h"
#include "proc.h"
#include "test_support.h"

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

class FsPaths : public ::testing::Test {
 protected:
  TempDir tmp;
  // The fault hook is set through a free function and outlives the test object. Clearing it here
  // also covers a test that left early on a failed ASSERT.
  void TearDown() override { FS_SET_FAULT_PROC(nullptr); }
};

// The error is the return value itself, not errno. "file/below" fails with ENOTDIR because a
// regular file stands where the path needs a folder.
TEST_F(FsPaths, StatTellsEachKindWithOrWithoutFollowingLinks) {
  write_file(tmp / "file", "12345");
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "file", tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct Case {
    const char *name;
    bool follow;
    int err;
    u8 kind;
  } cases[] = {
      {"file", false, 0, kFS_PATH_FILE},     {"folder", false, 0, kFS_PATH_FOLDER},
      {"link", false, 0, kFS_PATH_LINK},     {"link", true, 0, kFS_PATH_FILE},
      {"fifo", false, 0, kFS_PATH_OTHER},    {"missing", false, ENOENT, 0},
      {"file/below", true, ENOTDIR, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
    FS_PATH_INFO info{};
    ASSERT_EQ(FS_PATH_STAT((tmp / c.name).c_str(), c.follow, &info), c.err);
    // The kind in a failing row is only filler: nothing is checked about info after an error.
    if (c.err) continue;
    EXPECT_EQ(info.kind, c.kind);
  }
  // Followed, the link must give the target's own numbers: 5 is the length of "12345", not of the
  // path stored in the link.
  FS_PATH_INFO info{};
  ASSERT_EQ(FS_PATH_STAT((tmp / "link").c_str(), true, &info), 0);
  struct stat st;
  ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.device, u64(st.st_dev));
  EXPECT_EQ(info.inode, u64(st.st_ino));
  EXPECT_EQ(info.modified, s64(st.st_mtime));
}

TEST_F(FsPaths, AFileIsDatedByItsBirthNotItsLastChangeWhereTheFileSystemKeepsOne) {
  write_file(tmp / "file", "12345");
  struct statx sx;
  ASSERT_EQ(::statx(AT_FDCWD, (tmp / "file").c_str(), 0, STATX_BTIME | STATX_MTIME, &sx), 0);
  // Asking statx for a birth time does not mean getting one. The returned mask says whether the
  // field was filled in, and that decides which of the two outcomes below is right.
  const bool keepsBirth = sx.stx_mask & STATX_BTIME;
  // Its content dated back to 2001, well before it was made.
  const struct timespec times[2] = {{.tv_sec = 978307200, .tv_nsec = 0}, {.tv_sec = 978307200, .tv_nsec = 0}};
  // utimensat can set access and modification times but not the birth time, so from here on the
  // two dates lie years apart and the result shows which one was used.
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "file").c_str(), times, 0), 0);
  const s64 created = FS_PATH_CREATED((tmp / "file").c_str());
  if (keepsBirth) {
    EXPECT_EQ(created, s64(sx.stx_btime.tv_sec));
    EXPECT_GT(created, 978307200) << "not the changed modification date";
  } else {
    EXPECT_EQ(created, 978307200) << "the modification date where no birth time is kept";
  }
  fs::create_symlink(tmp / "file", tmp / "link");
  EXPECT_EQ(FS_PATH_CREATED((tmp / "link").c_str()), created) << "a link answers for its file";
  EXPECT_EQ(FS_PATH_CREATED((tmp / "missing").c_str()), -1);
}

// "copy" has the same byte as "a" but an inode of its own, so a comparison by content or size
// would wrongly call them the same item.
TEST_F(FsPaths, OneItemIsKnownUnderEveryNameAndPathThatLeadsToIt) {
  write_file(tmp / "a", "x");
  write_file(tmp / "copy", "x");
  fs::create_hard_link(tmp / "a", tmp / "hard");
  // The target is the bare name "a", which resolves against the link's own folder and not the
  // current directory.
  fs::create_symlink("a", tmp / "soft");
  EXPECT_TRUE(FS_SAME_ITEM((tmp / "a").c_str(), (tmp / "hard").c_str()));
  EXPECT_TRUE(FS_SAME_ITEM((tmp / "a").c_str(), (tmp / "soft").c_str()));
  EXPECT_FALSE(FS_SAME_ITEM((tmp / "a").c_str(), (tmp / "copy").c_str()));
  EXPECT_FALSE(FS_SAME_ITEM((tmp / "a").c_str(), (tmp / "missing").c_str()));

  std::string real;
  // The path has both a "." component and a link in it, and neither may remain in the result. The
  // expected side goes through canonical too, since the temporary directory may itself be reached
  // through a link.
  ASSERT_EQ(FS_REAL_PATH((tmp.path() / "." / "soft").c_str(), &real), 0);
  EXPECT_EQ(real, fs::canonical(tmp / "a").string());
  EXPECT_EQ(FS_REAL_PATH((tmp / "missing").c_str(), &real), ENOENT);
}

TEST_F(FsPaths, FoldersAreMadeOnceAndFilesRemoved) {
  const fs::path f = tmp / "made";
  EXPECT_EQ(FS_MAKE_FOLDER(f.c_str(), 0700), 0);
  EXPECT_TRUE(fs::is_directory(f));
  EXPECT_EQ(FS_MAKE_FOLDER(f.c_str(), 0700), EEXIST);
  // Only the last component is made. "no" does not exist, so the call fails rather than creating
  // the parent as well.
  EXPECT_EQ(FS_MAKE_FOLDER((tmp / "no/such").c_str(), 0700), ENOENT);
  write_file(f / "file", "x");
  EXPECT_EQ(FS_REMOVE_FILE((f / "file").c_str()), 0);
  EXPECT_FALSE(fs::exists(f / "file"));
  EXPECT_EQ(FS_REMOVE_FILE((f / "file").c_str()), ENOENT);
  // Only some failure is asked for, because the errno for unlinking a folder differs: Linux gives
  // EISDIR, POSIX names EPERM.
  EXPECT_NE(FS_REMOVE_FILE(f.c_str()), 0) << "a folder is no file";
  EXPECT_TRUE(fs::is_directory(f));
}

TEST_F(FsPaths, PrivateFoldersHaveNamesOfTheirOwnAndOnlyTheirOwnerMayEnter) {
  std::string a, b;
  ASSERT_EQ(FS_MAKE_PRIVATE_FOLDER(tmp.path().c_str(), "print-", &a), 0);
  ASSERT_EQ(FS_MAKE_PRIVATE_FOLDER(tmp.path().c_str(), "print-", &b), 0);
  EXPECT_NE(a, b);
  for (const std::string &p : {a, b}) {
    EXPECT_EQ(fs::path(p).parent_path(), tmp.path());
    EXPECT_EQ(fs::path(p).filename().string().rfind("print-", 0), 0u) << p;
    struct stat st {};
    // lstat rather than stat, so a link to a folder would not pass for the folder itself.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_EQ(FS_MAKE_PRIVATE_FOLDER((tmp / "missing").c_str(), "print-", &a), ENOENT);
  EXPECT_EQ(FS_MAKE_PRIVATE_FOLDER(nullptr, "print-", &a), EINVAL);
}

TEST_F(FsPaths, TheHeadOfAFileIsAsMuchAsItHoldsUpToTheLimit) {
  write_file(tmp / "f", "abcdef");
  struct Case {
    u64 max;
    const char *want;
  } cases[] = {{0, ""}, {3, "abc"}, {6, "abcdef"}, {100, "abcdef"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    // The old text must be gone in each case, even with a limit of 0. A missing file below empties
    // the string as well, so a caller never sees leftovers.
    std::string out = "stale";
    ASSERT_EQ(FS_READ_FILE_HEAD((tmp / "f").c_str(), c.max, &out), 0);
    EXPECT_EQ(out, c.want);
  }
  std::string out = "stale";
  EXPECT_EQ(FS_READ_FILE_HEAD((tmp / "missing").c_str(), 10, &out), ENOENT);
  EXPECT_EQ(out, "");
}

TEST_F(FsPaths, AFileIsReadToItsEndWhateverItsSizeOrKind) {
  // The sizes include nothing, one byte, and one byte either side of 64 KiB, where a reader
  // working in blocks of a power of two is most likely to lose or repeat a byte.
  for (std::size_t size : {0u, 1u, 326u, 65535u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    // A period of 23 shares no factor with a power of two, so a block put in the wrong place
    // shows: 65536 % 23 is 9, which shifts the letters by nine.
    for (std::size_t i = 0; i < size; ++i) body[i] = char('a' + i % 23);
    write_file(tmp / "f", body);
    for (off_t from : {off_t(0), off_t(3)}) {
      const int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // Reading starts at the descriptor's current position, not at the start of the file. Offset
      // 3 lies past the end for sizes 0 and 1, which lseek allows, and the read then finds
      // nothing.
      ASSERT_EQ(::lseek(fd, from, SEEK_SET), from);
      std::string out = "kept";
      EXPECT_EQ(FS_READ_TO_END(fd, out), 0);
      ::close(fd);
      // The bytes are appended after "kept", unlike FS_READ_FILE_HEAD, which replaces the string.
      // The min keeps substr from throwing when the offset is past the end: size 1 from 3 becomes
      // substr(1), which is empty.
      EXPECT_EQ(out, "kept" + body.substr(std::min<std::size_t>(size, std::size_t(from))));
      // A small file costs no more room than it holds: the first start reads a dozen of them.
      if (size < 1000) { EXPECT_LT(out.capacity(), 4096u); }
    }
  }
  // Kinds whose size says nothing: the kernel's own files, and a pipe fed past one read.
  {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string out;
    EXPECT_EQ(FS_READ_TO_END(fd, out), 0);
    ::close(fd);
    EXPECT_EQ(out.rfind("Name:", 0), 0u);
    EXPECT_EQ(out.back(), '\n');
  }
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string fed(150000, 'x');
  // A pipe holds less than these 150000 bytes by default, so writing them all before reading would
  // block for good. The feeder closes its end even after a failed write, because the reader sees
  // the end only once no writer is left.
  std::thread feeder([&] {
    for (std::size_t at = 0; at < fed.size();) {
      const ssize_t n = ::write(p[1], fed.data() + at, std::min<std::size_t>(7000, fed.size() - at));
      if (n <= 0) break;
      at += std::size_t(n);
    }
    ::close(p[1]);
  });
  std::string out;
  EXPECT_EQ(FS_READ_TO_END(p[0], out), 0);
  feeder.join();
  ::close(p[0]);
  EXPECT_EQ(out, fed);
}

// A file read in pieces comes whole, in order, in pieces no larger than asked; its size is
// told first and may stop the read; a file over the limit, a folder or a missing file is not
// read at all.
TEST_F(FsPaths, AFileIsReadInPiecesThatMakeItWhole) {
  for (std::size_t size : {0u, 1u, 99u, 100u, 101u, 1000u}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = char('a' + i % 23);
    write_file(tmp / "f", body);
    std::string got;
    // No size in the list equals this value, so the check on told also proves that the size was
    // reported for the empty file.
    u64 told = ~0ull;
    std::size_t largest = 0;
    // The size callback stores the size, then returns true through the comma operator to let the
    // read go on. The limit is inclusive: the 1000-byte file passes with a limit of 1000.
    EXPECT_EQ(FS_READ_FILE_PIECES((tmp / "f").c_str(), 1000, 100, [&](u64 n) { return told = n, true; },
                                  [&](const u8 *p, std::size_t n) {
                                    got.append(reinterpret_cast<const char *>(p), n);
                                    largest = std::max(largest, n);
                                  }),
              0);
    EXPECT_EQ(told, size);
    EXPECT_EQ(got, body);
    EXPECT_LE(largest, 100u);
  }
  // Large files are read from mapped windows: the same pieces, each whole but the last (a
  // reader of records counts on it), whatever the piece's size against the page's.
  for (std::size_t size : {std::size_t(8) << 20, (std::size_t(24) << 20) + 4679 * 3}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    // The multiplication comes before the shift and the cast keeps the low byte, so each byte is
    // bits 24 to 31 of the product. For i = 1 that is 0x9E. Unlike a short cycle of letters, this
    // makes swapped or repeated windows stand out.
    for (std::size_t i = 0; i < size; ++i) body[i] = char(i * 2654435761u >> 24);
    write_file(tmp / "big", body);
    // 1198080 bytes is 292.5 pages of 4096, so every second piece starts in the middle of such a
    // page. The 8 MiB file makes seven full pieces and a last one of 2048 bytes.
    constexpr std::size_t kPiece = 4680 * 256;
    std::string got;
    std::vector<std::size_t> sizes;
    // A null size callback is allowed and means no chance to stop. The limit here is exactly the
    // file's size.
    EXPECT_EQ(FS_READ_FILE_PIECES((tmp / "big").c_str(), size, kPiece, nullptr,
                                  [&](const u8 *p, std::size_t n) {
                                    got.append(reinterpret_cast<const char *>(p), n);
                                    sizes.push_back(n);
                                  }),
              0);
    // Compared as a bool so that a mismatch does not print two strings of many megabytes.
    EXPECT_TRUE(got == body);
    ASSERT_FALSE(sizes.empty());
    for (std::size_t k = 0; k + 1 < sizes.size(); ++k) ASSERT_EQ(sizes[k], kPiece) << "piece " << k;
    EXPECT_EQ(sizes.back(), size - (sizes.size() - 1) * kPiece);
  }
  std::size_t pieces = 0;
  const auto count = [&](const u8 *, std::size_t) { ++pieces; };
  // "f" still holds the 1000 bytes of the first loop's last round, so the limit of 999 below is
  // too small by one. All four refusals share one counter, which must stay at 0.
  EXPECT_EQ(FS_READ_FILE_PIECES((tmp / "f").c_str(), 1000, 100, [](u64) { return false; }, count), ECANCELED);
  EXPECT_EQ(FS_READ_FILE_PIECES((tmp / "f").c_str(), 999, 100, nullptr, count), EFBIG);
  EXPECT_EQ(FS_READ_FILE_PIECES(tmp.path().c_str(), 1000, 100, nullptr, count), EINVAL);
  EXPECT_EQ(FS_READ_FILE_PIECES((tmp / "missing").c_str(), 1000, 100, nullptr, count), ENOENT);
  EXPECT_EQ(pieces, 0u);
}

// Bytes from the middle of a file come as they stand; a read past its end, of a folder or of a
// missing file fails.
TEST_F(FsPaths, BytesAreReadFromAnyPlaceOfAFile) {
  write_file(tmp / "f", "0123456789");
  char got[4] = {};
  EXPECT_EQ(FS_READ_FILE_AT((tmp / "f").c_str(), 3, got, 4), 0);
  EXPECT_EQ(std::string(got, 4), "3456");
  // 6 + 4 ends exactly at byte 10 and succeeds. From 7 only three bytes are left, and the call
  // reports EIO instead of a short read.
  EXPECT_EQ(FS_READ_FILE_AT((tmp / "f").c_str(), 6, got, 4), 0);
  EXPECT_EQ(std::string(got, 4), "6789");
  EXPECT_EQ(FS_READ_FILE_AT((tmp / "f").c_str(), 7, got, 4), EIO);
  EXPECT_EQ(FS_READ_FILE_AT(tmp.path().c_str(), 0, got, 4), EINVAL);
  EXPECT_EQ(FS_READ_FILE_AT((tmp / "missing").c_str(), 0, got, 4), ENOENT);
}

TEST_F(FsPaths, AWritableFolderIsProvedWithoutLeavingAnything) {
  EXPECT_EQ(FS_PROBE_WRITABLE(tmp.path().c_str()), 0);
  // The directory started out empty, so a file left over from the probe would show here.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(FS_PROBE_WRITABLE((tmp / "missing").c_str()), ENOENT);
}

// The lock is the open file's: a second holder (another open, here in the same process, as
// in another program) is refused and told who holds it now, whatever number the file holds
// (its last writer's, which may have died since), and the file is left as it was; once given
// up, or its holder gone, the next one takes it.
TEST_F(FsPaths, ALockFileIsHeldByOneHolderAtATime) {
  const fs::path f = tmp / "Program Lock";
  int first = -1, second = -1;
  long holder = -1;
  ASSERT_EQ(FS_HOLD_LOCK_FILE(f.c_str(), &first, &holder), 0);
  EXPECT_GE(first, 0);
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(read_file(f), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // This rewrites the text without touching the lock, so file and lock now disagree. The refusal
  // below must still name this process and not 4242.
  write_file(f, "4242\n");  // as a holder that has died since would have written it
  EXPECT_EQ(FS_HOLD_LOCK_FILE(f.c_str(), &second, &holder), EWOULDBLOCK);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(holder, ::getpid());
  EXPECT_EQ(read_file(f), "4242\n");
  // Takes a pointer so that it can set the descriptor to -1, which keeps the caller from using a
  // closed number.
  FS_RELEASE_LOCK_FILE(&first);
  EXPECT_EQ(first, -1);
  ASSERT_EQ(FS_HOLD_LOCK_FILE(f.c_str(), &second, &holder), 0);
  EXPECT_EQ(read_file(f), std::to_string(::getpid()) + "\n");
  FS_RELEASE_LOCK_FILE(&second);
  write_file(f, "12345678901234567\n");  // a longer number than its own is cut away
  ASSERT_EQ(FS_HOLD_LOCK_FILE(f.c_str(), &second, &holder), 0);
  EXPECT_EQ(read_file(f), std::to_string(::getpid()) + "\n");
  FS_RELEASE_LOCK_FILE(&second);
  EXPECT_EQ(FS_HOLD_LOCK_FILE((tmp / "missing" / "lock").c_str(), &second, &holder), ENOENT);
  // The lock on the target is free by now, so the refusal can only come from the path being a
  // link.
  fs::create_symlink(f, tmp / "link");
  EXPECT_EQ(FS_HOLD_LOCK_FILE((tmp / "link").c_str(), &second, &holder), ELOOP);
}

TEST_F(FsPaths, AFileSetAsideTakesTheFirstFreeNumber) {
  const fs::path f = tmp / "Setup";
  write_file(f, "first");
  std::string aside;
  ASSERT_EQ(FS_SET_ASIDE(f.c_str(), ".refused-", &aside), 0);
  EXPECT_EQ(aside, f.string() + ".refused-1");
  EXPECT_EQ(read_file(aside), "first");
  EXPECT_FALSE(fs::exists(f));
  // The first ".refused-1" is still there, so the second file moves on to 2 and neither overwrites
  // the other.
  write_file(f, "second");
  ASSERT_EQ(FS_SET_ASIDE(f.c_str(), ".refused-", &aside), 0);
  EXPECT_EQ(aside, f.string() + ".refused-2");
  EXPECT_EQ(read_file(aside), "second");
  EXPECT_EQ(read_file(f.string() + ".refused-1"), "first");
}

// Returning 0 lets an operation go ahead, and an errno makes it fail with that value. EXDEV is
// what a rename across file systems gives, the case where a move might be tempted to copy instead.
int gRenamesFail(u32 op, const char *) { return op == kFS_FAULT_RENAME ? EXDEV : 0; }

TEST_F(FsPaths, SettingAsideIsARenameToTheFaultSeam) {
  const fs::path f = tmp / "Setup";
  write_file(f, "kept");
  FS_SET_FAULT_PROC(gRenamesFail);
  std::string aside;
  EXPECT_EQ(FS_SET_ASIDE(f.c_str(), ".refused-", &aside), EXDEV);
  FS_SET_FAULT_PROC(nullptr);
  // The name that was tried is handed back even though the rename failed. A filled-in aside is
  // therefore no sign of success: only the return value is.
  EXPECT_EQ(aside, f.string() + ".refused-1");
  EXPECT_EQ(read_file(f), "kept");
  EXPECT_FALSE(fs::exists(aside));
}

// An opened folder: its files by one name component, a link never followed.
class OpenedFolder : public FsPaths {
 protected:
  int dir = -1;
  void SetUp() override {
    write_file(tmp / "index", "0123456789");
    // A regular, readable file as the link's target means that a refusal of "link" comes from the
    // link and not from what it leads to.
    write_file(tmp / "outside", "secret");
    fs::create_symlink(tmp / "outside", tmp / "link");
    fs::create_directory(tmp / "sub");
    ASSERT_EQ(FS_FOLDER_OPEN(tmp.path().c_str(), &dir), 0);
  }
  // gtest calls this even when the ASSERT in SetUp failed. The descriptor is closed while the
  // directory still exists, since the TempDir member goes only with the fixture object.
  void TearDown() override {
    FS_FOLDER_CLOSE(dir);
    FsPaths::TearDown();
  }
};

TEST_F(OpenedFolder, OnlyRegularFilesCountAsFiles) {
  EXPECT_TRUE(FS_FOLDER_HAS_FILE(dir, "index"));
  EXPECT_FALSE(FS_FOLDER_HAS_FILE(dir, "link"));
  EXPECT_FALSE(FS_FOLDER_HAS_FILE(dir, "sub"));
  EXPECT_FALSE(FS_FOLDER_HAS_FILE(dir, "missing"));
  // Starts at 0, a valid descriptor number, so the check below proves that a failed open writes
  // -1.
  int none = 0;
  EXPECT_EQ(FS_FOLDER_OPEN((tmp / "index").c_str(), &none), ENOTDIR);
  EXPECT_EQ(none, -1);
}

TEST_F(OpenedFolder, TouchingMakesAMissingFileAndKeepsAnExistingOne) {
  EXPECT_EQ(FS_FOLDER_TOUCH_FILE(dir, "new.txt", 0644), 0);
  EXPECT_TRUE(FS_FOLDER_HAS_FILE(dir, "new.txt"));
  EXPECT_EQ(read_file(tmp / "new.txt"), "");
  EXPECT_EQ(FS_FOLDER_TOUCH_FILE(dir, "index", 0644), 0);
  EXPECT_EQ(read_file(tmp / "index"), "0123456789");
  EXPECT_EQ(FS_FOLDER_TOUCH_FILE(dir, "sub", 0644), EISDIR);
}

// Opening and reading are reported apart: "sub" can be opened but not read as a file, while "link"
// and "missing" fail at the open. The limit is inclusive, so ten bytes pass at 10 and give EFBIG
// at 9, with no partial data.
TEST_F(OpenedFolder, AFileIsReadWholeOrNotAtAll) {
  struct Case {
    const char *name;
    u64 max;
    int err;
    bool opened;
    std::string want;
  } cases[] = {
      {"index", 100, 0, true, "0123456789"},
      {"index", 10, 0, true, "0123456789"},
      {"index", 9, EFBIG, true, ""},
      {"sub", 100, EINVAL, true, ""},
      {"link", 100, ELOOP, false, ""},
      {"missing", 100, ENOENT, false, ""},
      {"fifo", 100, EINVAL, true, ""},  // opened without waiting for a writer, and refused
  };
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.max));
    std::vector<u8> data{1, 2, 3};
    // Starts as the opposite of what is expected, so the call has to set it in every case.
    bool opened = !c.opened;
    EXPECT_EQ(FS_FOLDER_READ_FILE(dir, c.name, c.max, &data, &opened), c.err);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.want);
  }
}

// A length is told of a regular file only: a link is not followed, a folder or pipe refused.
TEST_F(OpenedFolder, ALengthIsToldOfARegularFileOnly) {
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const struct {
    const char *name;
    int err;
    u64 size;
  } cases[] = {{"index", 0, 10}, {"sub", EINVAL, 7}, {"link", EINVAL, 7}, {"missing", ENOENT, 7}, {"fifo", EINVAL, 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // On failure the 7 must survive, whereas FS_FOLDER_READ_FILE empties its output. A link gives
    // EINVAL here but ELOOP there, so callers cannot treat the two errors alike.
    u64 size = 7;
    EXPECT_EQ(FS_FOLDER_FILE_SIZE(dir, c.name, &size), c.err);
    EXPECT_EQ(size, c.size);
  }
  u64 size = 0;
  EXPECT_EQ(FS_FOLDER_FILE_SIZE(-1, "index", &size), EINVAL);
}

// Read-ahead by a name's ending takes the folder's regular files so named: a link is not
// followed, and neither a folder nor a pipe (which would hold an open up) is asked for.
TEST_F(OpenedFolder, AskingAheadByEndingTakesOnlyTheRegularFilesSoNamed) {
  write_file(tmp / "a-Main.idx", "aaaa");
  write_file(tmp / "b-Main.idx", std::string(10000, 'b'));
  write_file(tmp / "-Main.idx", "");
  write_file(tmp / "c-Main.idx.old", "c");
  write_file(tmp / "c-Main.id", "c");
  fs::create_symlink(tmp / "a-Main.idx", tmp / "link-Main.idx");
  fs::create_directory(tmp / "sub-Main.idx");
  ASSERT_EQ(::mkfifo((tmp / "pipe-Main.idx").c_str(), 0600), 0);
  // The three are "a-Main.idx", "b-Main.idx" and "-Main.idx", which is nothing but the ending and
  // is empty, yet counts. The ".old" name has the ending only in its middle, and "c-Main.id" is
  // one letter short.
  EXPECT_EQ(FS_FOLDER_WILL_NEED_ENDING(dir, "-Main.idx", 1u << 20), 3u);
  EXPECT_EQ(FS_FOLDER_WILL_NEED_ENDING(dir, ".none", 1u << 20), 0u);
  EXPECT_EQ(FS_FOLDER_WILL_NEED_ENDING(-1, "-Main.idx", 1u << 20), 0u);
  EXPECT_EQ(FS_FOLDER_WILL_NEED_FILE(dir, "pipe-Main.idx", 4096), ESPIPE) << "opened without waiting, refused";
  EXPECT_EQ(read_file(tmp / "a-Main.idx"), "aaaa") << "advice changes nothing";
  // Going through a folder can use up its descriptor, as fdopendir followed by closedir does, so
  // this checks that the caller's is still open.
  EXPECT_TRUE(FS_FOLDER_HAS_FILE(dir, "index")) << "the folder's descriptor is still the caller's";
}

// ---- this program, its machine and its user ---------------------------------------------------

TEST(ProcSelf, TheProgramsOwnPathIsItsRunningFile) {
  const std::string self = PROC_SELF_PATH();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
  EXPECT_EQ(PROC_SELF_ID(), ::getpid());
}

TEST(ProcSelf, TheMachineAndTheUserHaveNames) {
  std::string machine, user;
  EXPECT_TRUE(PROC_MACHINE_NAME(&machine));
  EXPECT_FALSE(machine.empty());
  // A container's user may have no account entry; when there is one it gives a name.
  if (PROC_USER_NAME(&user)) {
    EXPECT_FALSE(user.empty());
  }
}

TEST(ProcSelf, TheSoftFileLimitMovesWithinTheHardOne) {
  u64 soft = 0, hard = 0;
  ASSERT_TRUE(PROC_GET_FILE_LIMIT(&soft, &hard));
  ASSERT_LE(soft, hard);
  // Lowers the limit by just one, and not at all at 64 or below, so the test process keeps enough
  // descriptors to go on.
  const u64 lower = soft > 64 ? soft - 1 : soft;
  ASSERT_TRUE(PROC_SET_FILE_LIMIT(lower));
  u64 now = 0, hard_now = 0;
  ASSERT_TRUE(PROC_GET_FILE_LIMIT(&now, &hard_now));
  EXPECT_EQ(now, lower);
  EXPECT_EQ(hard_now, hard);
  // The limit belongs to the whole process, so later tests would otherwise run with the lowered
  // one.
  EXPECT_TRUE(PROC_SET_FILE_LIMIT(soft));
  // With no hard limit there is nothing above it to ask for, and the && then skips the call.
  EXPECT_FALSE(hard != kPROC_NO_LIMIT && PROC_SET_FILE_LIMIT(hard + 1)) << "above the hard limit";
}

}  // namespace
