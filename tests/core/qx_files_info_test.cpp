// File information, copy, rename and delete on specs: sizes past 2 GB, dates in local time,
// folders and aliases, deletes and their reports, fork copies, and copies that fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clock.h"
#include "fixed_clock.h"
#include "fs.h"
#include "message_texts.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_str.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::write_file;

using vexa_test::kT0;

using vexa_test::DrainMessages;

// The strings are Pascal style: byte 0 holds the length and the text starts at p + 1, so no
// terminator is read. The bytes 3, 'a', 'b', 'c' give "abc".
std::string Name(const u8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// Each test gets its own temporary folder, a freshly created core, a fixed clock and a fixed zone.
// The helpers take plain names inside that folder and turn them into specs and references.
class FileInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands at kT0 until a test calls CLK_TEST_ADVANCE, so the delayed callback of an
    // asynchronous copy can be tested without real waiting.
    CLK_TEST_INSTALL(kT0, 0, 1000);
    // The zone is 3600 seconds ahead of GMT. The date tests add the same 3600 to get the local
    // stamps they compare with; the two must change together.
    CLK_TEST_SET_ZONE(3600);
    _QX_CORE_TEST_RESET();
    ASSERT_TRUE(_QX_CORE_CREATE());
    _DTU_INIT();
    ap.running = 1;
    // The syslog output is swallowed to keep the test log quiet. The reports themselves are still
    // checked through DrainMessages.
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    // Empties whatever creating the core may have queued, since later checks compare the complete
    // list of messages and not just its last entry.
    DrainMessages();
  }
  void TearDown() override {
    DrainMessages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    _QX_CORE_TEST_RESET();
    CLK_TEST_CLEAR_ZONE();
    CLK_TEST_REMOVE();
  }
  // Converts the folder's path first, which yields the folder's own volume and id, then overwrites
  // only the name. The item itself is not looked up, so the same helper makes specs for files that
  // don't exist yet or never will. An empty folder argument means the temporary folder.
  FT_SPEC Spec(const std::string &name, const fs::path &folder = {}) const {
    FT_SPEC s;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((folder.empty() ? dir.path() : folder).c_str(), &s));
    STR_C2P(name.c_str(), s.name);
    return s;
  }
  // The item must exist here, unlike in Spec. A failure is recorded against its name and the
  // helper still returns, so the calling test continues.
  FS_REF Ref(const std::string &name) const {
    FT_SPEC s = Spec(name);
    FS_REF r{};
    EXPECT_EQ(FS_MAKE_REF(s.vRefNum, s.parID, s.name, &r), noErr) << name;
    return r;
  }
  void SetFinder(const std::string &name, u32 type, u32 creator) {
    FS_REF r = Ref(name);
    FS_CAT_INFO ci{};
    // Only type and creator are filled in; the rest of finderInfo goes in as zeros from the
    // initialiser.
    ci.finderInfo.type = type;
    ci.finderInfo.creator = creator;
    ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_FINDER, &ci), noErr);
  }
  // Modification and creation dates in platform seconds.
  void SetDates(const std::string &name, s64 modified, s64 created) {
    FS_REF r = Ref(name);
    FS_CAT_INFO ci{};
    // These are GMT seconds counted from 1904, which is why callers add kCLK_1904_TO_1970 to a
    // value based on kT0. No zone offset belongs here.
    ci.contentModDate = modified;
    ci.createDate = created;
    ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_MOD_DATE | kFS_CAT_SET_CREATE_DATE, &ci), noErr);
  }
  // The file must already exist, because Ref looks it up. A failing ASSERT leaves only this helper
  // and not the test that called it; the test is marked as failed but runs on.
  void WriteRsrc(const std::string &name, const std::string &bytes) {
    FS_REF r = Ref(name);
    s16 fork = 0;
    ASSERT_EQ(FS_OPEN_FORK(&r, kFS_RSRC_FORK, fsRdWrPerm, &fork), noErr);
    u64 n = 0;
    ASSERT_EQ(FS_WRITE_FORK(fork, fsFromStart, 0, bytes.size(), bytes.data(), &n), noErr);
    ASSERT_EQ(FS_CLOSE_FORK(fork), noErr);
  }
  // EXPECT is used because ASSERT works only in functions that return void. A fork of size 0 skips
  // the read and comes back as an empty string, which is how tests see "no resources".
  std::string ReadRsrc(const std::string &name) {
    FS_REF r = Ref(name);
    s16 fork = 0;
    EXPECT_EQ(FS_OPEN_FORK(&r, kFS_RSRC_FORK, fsRdPerm, &fork), noErr);
    u64 size = 0;
    FS_GET_FORK_SIZE(fork, &size);
    std::string out(size, '\0');
    u64 n = 0;
    if (size) FS_READ_FORK(fork, fsFromStart, 0, size, out.data(), &n);
    FS_CLOSE_FORK(fork);
    return out;
  }
  vexa_test::TempDir dir;
};

// ---- information ---------------------------------------------------------------------------

TEST_F(FileInfo, FileSizesTypeAndLocalDates) {
  write_file(dir / "clip.dv", std::string(1000, 'd'));
  SetFinder("clip.dv", FOURCC("dvc!"), FOURCC("RLNX"));
  WriteRsrc("clip.dv", "resources");
  // One day and two days before kT0, moved from the 1970 to the 1904 epoch. The two differ so that
  // swapped outputs would show.
  const s64 modified = kT0 - 86400 + kCLK_1904_TO_1970, created = kT0 - 2 * 86400 + kCLK_1904_TO_1970;
  SetDates("clip.dv", modified, created);

  FT_SPEC s = Spec("clip.dv");
  QXT_TIME mod{}, cre{};
  FT_FINFO info{};
  u64 data = 9, rsrc = 9;
  ASSERT_TRUE(FT_GET_FINFO(&s, &mod, &cre, &info, &data, &rsrc));
  EXPECT_EQ(data, 1000u);
  EXPECT_EQ(rsrc, 9u);
  EXPECT_EQ(info.type, FOURCC("dvc!"));
  EXPECT_EQ(info.creator, FOURCC("RLNX"));
  // The stamps are local time: one hour east of GMT here.
  QXT_TIME want{};
  DT_SYS_TO_QXT(&want, u32(modified + 3600));
  EXPECT_EQ(QXT_COMPARE(&mod, &want, nullptr), 0);
  DT_SYS_TO_QXT(&want, u32(created + 3600));
  EXPECT_EQ(QXT_COMPARE(&cre, &want, nullptr), 0);

  // Every output may be left out.
  EXPECT_TRUE(FT_GET_FINFO(&s, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(FT_FILE_EXISTS(&s));
  FT_SPEC missing = Spec("missing");
  // Starts at a nonzero value so that the 0 below proves the failed call cleared the output and
  // didn't merely leave it alone.
  data = 7;
  EXPECT_FALSE(FT_GET_FINFO(&missing, nullptr, nullptr, nullptr, &data, nullptr));
  EXPECT_EQ(data, 0u);
  EXPECT_FALSE(FT_FILE_EXISTS(&missing));
}

// Nothing sets a Finder type here, unlike in the test above, so the 'MooV' that comes back has to
// be derived from the ".mov" in the name.
TEST_F(FileInfo, BlankTypeComesFromTheExtension) {
  write_file(dir / "movie.mov", "m");
  FT_SPEC s = Spec("movie.mov");
  FT_FINFO info{};
  ASSERT_TRUE(FT_GET_FINFO(&s, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, FOURCC("MooV"));
}

TEST_F(FileInfo, SizesPastTwoGigabytes) {
  // That is 5368709137 bytes, beyond both the signed and the unsigned 32-bit range. The extra 17
  // keeps the low half from being a round number.
  const u64 size = 5 * (u64(1) << 30) + 17;
  {
    int fd = ::open((dir / "big.dv").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate writes no data, so on a file system with sparse files the 5 GB take
    // almost no space. The descriptor is closed before the result is looked at, so the skip leaks
    // nothing.
    int rc = ::ftruncate(fd, off_t(size));
    ::close(fd);
    if (rc != 0) GTEST_SKIP() << "no sparse files here";
  }
  FT_SPEC s = Spec("big.dv");
  u64 data = 0;
  ASSERT_TRUE(FT_GET_FINFO(&s, nullptr, nullptr, nullptr, &data, nullptr));
  EXPECT_EQ(data, size);
  // The old call has 32-bit outputs and delivers the low half of the size: 5368709137 - 4294967296
  // = 1073741841. The 5 in rsrc must turn into 0, as the file has no resource fork.
  u32 low = 0, rsrc = 5;
  ASSERT_TRUE(FT_GET_FINFO_OLD(&s, nullptr, nullptr, nullptr, &low, &rsrc));
  EXPECT_EQ(low, u32(size));
  EXPECT_EQ(rsrc, 0u);
}

TEST_F(FileInfo, FolderSpecBecomesTheFolderItself) {
  fs::create_directory(dir / "Drop");
  // This spec names "Drop" inside the temporary folder, while the one below stands for the folder
  // itself. The call has to turn the first into the second, although it returns false because a
  // folder is no file.
  FT_SPEC s = Spec("Drop");
  FT_SPEC folder;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Drop").c_str(), &folder));
  FT_FINFO info{};
  info.creator = 5;
  EXPECT_FALSE(FT_GET_FINFO(&s, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  EXPECT_EQ(info.creator, 0u);
  // Built anew because the call above has already rewritten s; otherwise the second function would
  // not be tested on the unresolved form.
  s = Spec("Drop");
  EXPECT_FALSE(FT_FILE_EXISTS(&s));
  EXPECT_EQ(s.vRefNum, folder.vRefNum);
  EXPECT_EQ(s.parID, folder.parID);  // the folder's own id
  EXPECT_EQ(Name(s.name), "Drop");   // the name stays
}

TEST_F(FileInfo, AliasOfAFolderIsResolved) {
  fs::create_directory(dir / "Target");
  // A symbolic link plays the part of the alias. After the call the spec carries the target's
  // name, not the link's, so callers must expect their spec to be modified.
  fs::create_directory_symlink(dir / "Target", dir / "Link");
  FT_SPEC s = Spec("Link");
  FT_FINFO info{};
  EXPECT_FALSE(FT_GET_FINFO(&s, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  EXPECT_EQ(Name(s.name), "Target");
  std::string p;
  ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&s, p));
  EXPECT_EQ(p, (dir / "Target").string());
}

TEST_F(FileInfo, ResolveAliasOfAFile) {
  write_file(dir / "real.txt", "x");
  fs::create_symlink(dir / "real.txt", dir / "alias");
  FT_SPEC s = Spec("alias");
  EXPECT_EQ(FT_RESOLVE_ALIAS(&s), noErr);
  EXPECT_EQ(Name(s.name), "real.txt");
  // Resolving something that is no alias succeeds and keeps the name, so callers need not check
  // first. Only an item that can't be found gives an error.
  FT_SPEC plain = Spec("real.txt");
  EXPECT_EQ(FT_RESOLVE_ALIAS(&plain), noErr);
  EXPECT_EQ(Name(plain.name), "real.txt");
  FT_SPEC missing = Spec("nothing");
  EXPECT_EQ(FT_RESOLVE_ALIAS(&missing), fnfErr);
}

TEST_F(FileInfo, SetInformation) {
  write_file(dir / "f", "x");
  FT_SPEC s = Spec("f");
  QXT_TIME when{};
  // The 3600 is the zone and the -7200 the wanted moment, two hours before kT0. The catalogue must
  // therefore hold kT0 - 7200 in GMT, with the 3600 taken off again.
  DT_SYS_TO_QXT(&when, u32(kT0 + kCLK_1904_TO_1970 + 3600 - 7200));  // local time
  FT_FINFO info{};
  info.type = FOURCC("TEXT");
  info.creator = FOURCC("ttxt");
  ASSERT_TRUE(FT_SET_FINFO(&s, &when, nullptr, &info));
  FS_REF r = Ref("f");
  FS_CAT_INFO ci{};
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_DATES | kFS_CAT_FINDER, &ci), noErr);
  EXPECT_EQ(ci.contentModDate, kT0 + kCLK_1904_TO_1970 - 7200);
  EXPECT_EQ(ci.finderInfo.type, FOURCC("TEXT"));
  EXPECT_EQ(ci.finderInfo.creator, FOURCC("ttxt"));
  // Reading back adds the zone once more, so the round trip must end at exactly the local time
  // that was set.
  QXT_TIME back{};
  ASSERT_TRUE(FT_GET_FINFO(&s, &back, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(QXT_COMPARE(&back, &when, nullptr), 0);

  fs::create_directory(dir / "sub");
  FT_SPEC folder = Spec("sub");
  EXPECT_FALSE(FT_SET_FINFO(&folder, &when, nullptr, nullptr));
  FT_SPEC missing = Spec("missing");
  EXPECT_FALSE(FT_SET_FINFO(&missing, &when, nullptr, nullptr));
}

// ---- delete and rename ---------------------------------------------------------------------

TEST_F(FileInfo, Delete) {
  FT_SPEC missing = Spec("missing");
  // Deleting something that isn't there counts as success and reports nothing: the wanted state
  // already holds.
  EXPECT_TRUE(FT_DELETE(&missing));
  EXPECT_TRUE(DrainMessages().empty());

  write_file(dir / "f", "x");
  FT_SPEC file = Spec("f");
  EXPECT_TRUE(FT_DELETE(&file));
  EXPECT_FALSE(fs::exists(dir / "f"));

  fs::create_directory(dir / "full");
  write_file(dir / "full" / "item", "x");
  FT_SPEC full;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "full").c_str(), &full));
  EXPECT_FALSE(FT_DELETE(&full));
  // DrainMessages returns the queued texts and empties the queue, so this list holds only what the
  // refused delete of the non-empty folder reported.
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"HDelete Error"});
  EXPECT_TRUE(fs::exists(dir / "full" / "item"));

  fs::remove(dir / "full" / "item");
  EXPECT_TRUE(FT_DELETE(&full));
  EXPECT_FALSE(fs::exists(dir / "full"));
}

TEST_F(FileInfo, Rename) {
  fs::create_directory(dir / "Drop");
  write_file(dir / "Drop" / "old.dv", "x");
  write_file(dir / "beside.dv", "y");
  // No item called "anything" exists. FT_RENAME takes just the folder from the spec, and the old
  // and new names from its other arguments.
  FT_SPEC inDrop = Spec("anything", dir / "Drop");
  EXPECT_EQ(FT_RENAME(&inDrop, QXP("old.dv"), QXP("new.dv")), noErr);
  EXPECT_TRUE(fs::exists(dir / "Drop" / "new.dv"));
  // A spec that stands for a folder: the item is looked for in the folder's parent.
  FT_SPEC drop;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Drop").c_str(), &drop));
  // "beside.dv" lies next to Drop and not in it, so this succeeds only if the search moves up to
  // the parent.
  EXPECT_EQ(FT_RENAME(&drop, QXP("beside.dv"), QXP("renamed.dv")), noErr);
  EXPECT_TRUE(fs::exists(dir / "renamed.dv"));
  EXPECT_EQ(FT_RENAME(&drop, QXP("missing"), QXP("x")), fnfErr);
  EXPECT_EQ(FT_RENAME(&inDrop, QXP("new.dv"), QXP("..")), bdNamErr);
}

// ---- fork copies ---------------------------------------------------------------------------

TEST_F(FileInfo, CopyForkInChunks) {
  // Covers an empty fork, a single byte, exactly 24 KB, and 100000 bytes, which is four times
  // 24576 plus a rest of 1696.
  for (size_t size : {size_t(0), size_t(1), size_t(24576), size_t(100000)}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
    write_file(dir / "src", bytes);
    // The destination starts longer than any of the sources, so the comparison below also proves
    // that FT_COPYFORK cuts the output fork to the source's length.
    write_file(dir / "dst", std::string(200000, 'o'));
    FS_REF a = Ref("src"), b = Ref("dst");
    s16 in = 0, out = 0;
    ASSERT_EQ(FS_OPEN_FORK(&a, kFS_DATA_FORK, fsRdPerm, &in), noErr);
    ASSERT_EQ(FS_OPEN_FORK(&b, kFS_DATA_FORK, fsRdWrPerm, &out), noErr);
    EXPECT_EQ(FT_COPYFORK(in, out), noErr) << size;
    FS_CLOSE_FORK(in);
    FS_CLOSE_FORK(out);
    EXPECT_EQ(read_file(dir / "dst"), bytes) << size;
  }
}

TEST_F(FileInfo, CopyForkIntoAReadOnlyFork) {
  write_file(dir / "src", "abc");
  write_file(dir / "dst", "");
  FS_REF a = Ref("src"), b = Ref("dst");
  s16 in = 0, out = 0;
  ASSERT_EQ(FS_OPEN_FORK(&a, kFS_DATA_FORK, fsRdPerm, &in), noErr);
  ASSERT_EQ(FS_OPEN_FORK(&b, kFS_DATA_FORK, fsRdPerm, &out), noErr);
  // The error has to come back through the return value; which code it is stays open.
  EXPECT_NE(FT_COPYFORK(in, out), noErr);
  FS_CLOSE_FORK(in);
  FS_CLOSE_FORK(out);
}

// ---- file copies ---------------------------------------------------------------------------

TEST_F(FileInfo, CopyKeepsForksTypeCreatorAndDates) {
  write_file(dir / "src.dv", std::string(70000, 's'));
  SetFinder("src.dv", FOURCC("dvc!"), FOURCC("RLNX"));
  WriteRsrc("src.dv", "resource fork");
  // The two dates lie 5000 and 9000 seconds before kT0, so a copy that kept its own new dates or
  // swapped them would be caught.
  const s64 modified = kT0 + kCLK_1904_TO_1970 - 5000, created = kT0 + kCLK_1904_TO_1970 - 9000;
  SetDates("src.dv", modified, created);

  FT_SPEC from = Spec("src.dv"), to = Spec("copy.dv");
  ASSERT_TRUE(FT_COPY(&from, &to, true, true));
  EXPECT_EQ(read_file(dir / "copy.dv"), std::string(70000, 's'));
  EXPECT_EQ(ReadRsrc("copy.dv"), "resource fork");
  FS_REF c = Ref("copy.dv");
  FS_CAT_INFO got{};
  ASSERT_EQ(FS_GET_CAT_INFO(&c, kFS_CAT_DATES | kFS_CAT_FINDER, &got), noErr);
  EXPECT_EQ(got.finderInfo.type, FOURCC("dvc!"));
  EXPECT_EQ(got.finderInfo.creator, FOURCC("RLNX"));
  EXPECT_EQ(got.contentModDate, modified);
  EXPECT_EQ(got.createDate, created);

  // Data only.
  FT_SPEC dataOnly = Spec("data.dv");
  // The last argument decides about the resource fork: true above brought it along, false here
  // leaves the copy without one although the source has it.
  ASSERT_TRUE(FT_COPY(&from, &dataOnly, true, false));
  EXPECT_EQ(ReadRsrc("data.dv"), "");
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(FileInfo, CopyOfAnEmptyResourceForkStillSucceeds) {
  write_file(dir / "src", "data");
  FT_SPEC from = Spec("src"), to = Spec("dst");
  EXPECT_TRUE(FT_COPY(&from, &to, true, true));
  EXPECT_EQ(read_file(dir / "dst"), "data");
  EXPECT_EQ(ReadRsrc("dst"), "");
}

TEST_F(FileInfo, CopyOverAnExistingFileLeavesOnlyTheSource) {
  write_file(dir / "src", "new");
  write_file(dir / "dst", "older and much longer contents");
  WriteRsrc("dst", "old resources");
  FT_SPEC from = Spec("src"), to = Spec("dst");
  EXPECT_TRUE(FT_COPY(&from, &to, true, true));
  EXPECT_EQ(read_file(dir / "dst"), "new");
  EXPECT_EQ(ReadRsrc("dst"), "");  // the source has no resources, so the copy has none
  write_file(dir / "empty", "");
  FT_SPEC empty = Spec("empty");
  // An empty source must still cut the existing data to nothing; skipping the copy because there
  // are no bytes to move would leave "new" behind.
  EXPECT_TRUE(FT_COPY(&empty, &to, true, false));
  EXPECT_EQ(read_file(dir / "dst"), "");
}

TEST_F(FileInfo, FailedForkCopyMakesTheCopyFail) {
  write_file(dir / "src", "data");
  write_file(dir / "dst", "locked destination");
  ASSERT_EQ(::chmod((dir / "dst").c_str(), 0444), 0);  // no write bit: locked
  FT_SPEC from = Spec("src"), to = Spec("dst");
  EXPECT_FALSE(FT_COPY(&from, &to, true, false));
  // The report names the fork copy as the failing step, and the destination must keep its old
  // contents, so nothing may be cut before the fork could be opened for writing.
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"FT_COPYFORK Error"});
  EXPECT_EQ(read_file(dir / "dst"), "locked destination");
  ::chmod((dir / "dst").c_str(), 0644);

  FT_SPEC missing = Spec("missing");
  EXPECT_FALSE(FT_COPY(&missing, &to, true, true));
  fs::create_directory(dir / "folder");
  FT_SPEC folder = Spec("folder");
  EXPECT_FALSE(FT_COPY(&folder, &to, true, true));
}

struct Calls {
  std::vector<s32> results;
};
void Record(s32 result, void *user) { static_cast<Calls *>(user)->results.push_back(result); }

TEST_F(FileInfo, CopyAsyncCallsBackTwoSecondsLater) {
  write_file(dir / "src", "data");
  FT_SPEC from = Spec("src"), to = Spec("dst");
  Calls c;
  ASSERT_TRUE(FT_COPY_ASYNC(&from, &to, true, false, Record, &c));
  EXPECT_EQ(read_file(dir / "dst"), "data");  // copied at once
  _QX_ASYNC_TASKS();
  // The clock counts microseconds here: 1999000 leaves the callback one millisecond short of two
  // seconds, and the next 1000 complete them. The callback runs inside _QX_ASYNC_TASKS, so time
  // passing alone delivers nothing.
  CLK_TEST_ADVANCE(1999000);
  _QX_ASYNC_TASKS();
  EXPECT_TRUE(c.results.empty());
  CLK_TEST_ADVANCE(1000);
  _QX_ASYNC_TASKS();
  EXPECT_EQ(c.results, std::vector<s32>{0});

  Calls never;
  FT_SPEC missing = Spec("missing");
  // When the copy fails, false is the whole answer. The callback never follows, even five seconds
  // later, so callers must do their clean-up on the return value.
  EXPECT_FALSE(FT_COPY_ASYNC(&missing, &to, true, false, Record, &never));
  CLK_TEST_ADVANCE(5000000);
  _QX_ASYNC_TASKS();
  EXPECT_TRUE(never.results.empty());
  EXPECT_TRUE(FT_COPY_ASYNC(&from, &to, true, false, nullptr, nullptr));
}

}  // namespace
