// Exchanging two files: by the file system's own exchange, and by the renaming fallback with
// its undo, in one folder, across folders, across file systems, and with failures injected.
#include <cstring>
#include <filesystem>
#include <string>

#include "../core/qx_fs_object_fixture.h"
#include "bytes.h"
#include "qt_movie.h"

namespace {

namespace fsys = std::filesystem;
using vexa_test::read_file;

// Refuses just the file system's own exchange, which forces the renaming fallback; 0 lets every
// other operation go ahead.
int gExchangeRefused(u32 op, const char *) { return op == kFS_FAULT_EXCHANGE ? EINVAL : 0; }

// The fallback's second temporary name (the seed's start + 1) fails once to be renamed away:
// in one folder that is the last rename of the exchange.
std::string gFailFrom;
// Makes the failure happen once. The undo may have to rename the same name again, and a lasting
// failure would break the undo as well. It has to be reset before each injected failure.
bool gFired = false;
// Compares only the last part of the path being renamed, so the folder it lies in does not matter.
int gFallbackAndOneRename(u32 op, const char *path) {
  if (op == kFS_FAULT_EXCHANGE) return EINVAL;
  if (op == kFS_FAULT_RENAME && !gFired && fsys::path(path).filename() == gFailFrom) {
    gFired = true;
    return EIO;
  }
  return 0;
}

class ExchangeTest : public fsobj_test::FsObjTest {
 protected:
  // The fault procedure is global. It is removed before the base class cleans up, and also when a
  // failed assertion left a test early.
  void TearDown() override {
    FS_SET_FAULT_PROC(nullptr);
    FsObjTest::TearDown();
  }

  // A reference needs an existing file, so files are written first. On failure the expectation is
  // recorded and whatever the call left in the zeroed reference is returned.
  FS_REF Ref(const fsys::path &p) {
    FS_REF r{};
    EXPECT_EQ(FS_REF_FROM_UNIX_PATH(p.c_str(), &r), noErr) << p;
    return r;
  }
  void Write(const fsys::path &p, const std::string &s) { vexa_test::write_file(p, s); }
  // Gives the file a creation date and finder type of its own; false where the file system
  // keeps no extended attributes.
  bool Stamp(const fsys::path &p, s64 created, u32 type) {
    FS_REF r = Ref(p);
    FS_CAT_INFO ci{};
    ci.createDate = created;
    ci.finderInfo.type = type;
    ci.finderInfo.creator = FOURCC("TVOD");
    // The mask limits the change to the creation date and the Finder data set above.
    return FS_SET_CAT_INFO(&r, kFS_CAT_FINDER | kFS_CAT_SET_CREATE_DATE, &ci) == noErr;
  }
  FS_CAT_INFO Info(const fsys::path &p) {
    FS_REF r = Ref(p);
    FS_CAT_INFO ci{};
    EXPECT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_ALL, &ci), noErr);
    return ci;
  }
  // For tests that look only at the error; the new references are dropped.
  OSErr Exchange(const fsys::path &a, const fsys::path &b) {
    FS_REF ra = Ref(a), rb = Ref(b), na{}, nb{};
    return FSExchangeObjectsCompat(&ra, &rb, &na, &nb);
  }
  // Two files in folder d1 and in d2 (which may be d1), each with its own contents, dates and
  // finder type; attrs tells whether the file system keeps the latter.
  struct Pair {
    fsys::path d1, d2, a, b;
    bool attrs;
  };
  // The tag has to be new for each pair, since the entry counts rely on folders that start out
  // empty. Tag "x1" with two folders gives x11 and x12; with one folder, d2 is the same path as
  // d1.
  Pair MakePair(const std::string &tag, bool twoFolders, const std::string &ca, const std::string &cb) {
    Pair p;
    p.d1 = base / (tag + "1");
    p.d2 = twoFolders ? base / (tag + "2") : p.d1;
    fsys::create_directories(p.d1);
    fsys::create_directories(p.d2);
    p.a = p.d1 / "new.mov";
    p.b = p.d2 / "old.mov";
    Write(p.a, ca);
    Write(p.b, cb);
    // The two stamps differ in date and type, so a mix-up between the files shows. If the first
    // stamp fails the second is not tried, and attrs is false.
    p.attrs = Stamp(p.a, fsobj_test::kT0_1904 + 100, FOURCC("NEW ")) && Stamp(p.b, fsobj_test::kT0_1904 + 200, FOURCC("OLD "));
    return p;
  }
  // A shared folder is counted once; counting it twice would give 4 for an untouched pair.
  std::size_t Entries(const Pair &p) { return Entries(p.d1) + (p.d1 == p.d2 ? 0 : Entries(p.d2)); }
  std::size_t Entries(const fsys::path &dir) {
    // A default-made iterator marks the end, so the distance is the number of direct entries,
    // without those of subfolders.
    return std::size_t(std::distance(fsys::directory_iterator(dir), fsys::directory_iterator()));
  }
};

struct ExchangeCase {
  const char *name;
  FS_FAULT_PROC fault;
  bool twoFolders;
};

TEST_F(ExchangeTest, EachNameHoldsTheOtherContentsAndKeepsItsOwnCatalogInformation) {
  const ExchangeCase cases[] = {
      {.name = "renameat2 in one folder", .fault = nullptr, .twoFolders = false},
      {.name = "renameat2 across folders", .fault = nullptr, .twoFolders = true},
      {.name = "fallback in one folder", .fault = gExchangeRefused, .twoFolders = false},
      {.name = "fallback across folders", .fault = gExchangeRefused, .twoFolders = true},
  };
  int n = 0;
  for (const ExchangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The contents differ in length as well, 12 against 20 bytes, so a leftover tail or a cut
    // would be noticed.
    Pair p = MakePair("x" + std::to_string(n++), c.twoFolders, "new contents", "old contents, longer");
    const fsys::path &a = p.a, &b = p.b;
    // Installed only after the pair is made, so that the fault touches nothing but the exchange.
    FS_SET_FAULT_PROC(c.fault);
    FS_REF ra = Ref(a), rb = Ref(b), na{}, nb{};
    ASSERT_EQ(FSExchangeObjectsCompat(&ra, &rb, &na, &nb), noErr);
    FS_SET_FAULT_PROC(nullptr);
    EXPECT_EQ(read_file(a), "old contents, longer");
    EXPECT_EQ(read_file(b), "new contents");
    std::string pa, pb;
    // The references are turned back into paths because they must follow the place, not the
    // contents: na has to lead to new.mov, which now holds the old text.
    ASSERT_EQ(FS_REF_TO_UNIX_PATH(&na, pa), noErr);
    ASSERT_EQ(FS_REF_TO_UNIX_PATH(&nb, pb), noErr);
    EXPECT_EQ(fsys::path(pa), a) << "the new source names the source's place";
    EXPECT_EQ(fsys::path(pb), b);
    if (p.attrs) {
      // Contents change places but the stamps do not: new.mov reads as the old file and still has
      // the date offset 100 and type "NEW ".
      EXPECT_EQ(Info(a).createDate, fsobj_test::kT0_1904 + 100);
      EXPECT_EQ(Info(a).finderInfo.type, FOURCC("NEW "));
      EXPECT_EQ(Info(b).createDate, fsobj_test::kT0_1904 + 200);
      EXPECT_EQ(Info(b).finderInfo.type, FOURCC("OLD "));
    }
    EXPECT_EQ(Entries(p), 2u) << "no temporary name remains";
  }
}

TEST_F(ExchangeTest, TwoFileSystemsOrAFolderAreRefusedAndLeftAlone) {
  fsys::path other = tmp / "elsewhere";
  fsys::create_directories(other);
  fsys::path a = base / "a.mov", b = other / "b.mov", dir = base / "folder";
  Write(a, "A");
  Write(b, "B");
  fsys::create_directories(dir);
  // The device numbers decide below whether the two folders really lie on different file systems.
  struct stat sa {}, sb {};
  ::stat(a.c_str(), &sa);
  ::stat(b.c_str(), &sb);
  // Both routes have to refuse in the same way, the system's exchange and the renaming fallback.
  for (FS_FAULT_PROC fault : {FS_FAULT_PROC(nullptr), FS_FAULT_PROC(gExchangeRefused)}) {
    FS_SET_FAULT_PROC(fault);
    if (sa.st_dev != sb.st_dev) { EXPECT_EQ(Exchange(a, b), diffVolErr); }
    EXPECT_EQ(Exchange(a, dir), notAFileErr);
    FS_SET_FAULT_PROC(nullptr);
    EXPECT_EQ(read_file(a), "A");
    EXPECT_EQ(read_file(b), "B");
    EXPECT_TRUE(fsys::is_directory(dir));
  }
  // Placed last so that the folder checks have already run. The skip only reports that the refusal
  // between two file systems could not be tried.
  if (sa.st_dev == sb.st_dev) GTEST_SKIP() << "the test folder and the volume share one file system here";
}

TEST_F(ExchangeTest, AFailedStepOfTheFallbackIsUndoneAndBothFilesKeepTheirPlaces) {
  struct Step {
    const char *name;
    const char *failFrom;  // the name whose rename fails once
    bool twoFolders;
  };
  // "old.mov": the fallback's second step (the destination to its temporary name);
  // the second temporary name: the last rename in one folder, the move across folders.
  const Step steps[] = {
      {.name = "second step", .failFrom = "old.mov", .twoFolders = false},
      {.name = "last rename", .failFrom = "51A7E001", .twoFolders = false},
      {.name = "second move", .failFrom = "51A7E001", .twoFolders = true},
  };
  int n = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    Pair p = MakePair("u" + std::to_string(n++), s.twoFolders, "new", "old");
    const fsys::path &a = p.a, &b = p.b;
    gFailFrom = s.failFrom;
    // Without this reset only the first step would see a failure, and the others would exchange
    // successfully.
    gFired = false;
    FS_SET_FAULT_PROC(gFallbackAndOneRename);
    EXPECT_NE(Exchange(a, b), noErr);
    FS_SET_FAULT_PROC(nullptr);
    // Proves that the chosen rename was reached; the error above could otherwise have come from
    // somewhere else.
    EXPECT_TRUE(gFired);
    EXPECT_EQ(read_file(a), "new");
    EXPECT_EQ(read_file(b), "old");
    if (p.attrs) {
      EXPECT_EQ(Info(a).finderInfo.type, FOURCC("NEW "));
      EXPECT_EQ(Info(b).finderInfo.type, FOURCC("OLD "));
      EXPECT_EQ(Info(b).createDate, fsobj_test::kT0_1904 + 200);
    }
    // The undo has to clear its temporary names too: two entries in one folder, or one in each of
    // two.
    EXPECT_EQ(Entries(p), 2u);
  }
}

TEST_F(ExchangeTest, UniqueNamesSkipNamesTakenInEitherFolderAndAdvanceTheSeed) {
  fsys::path d1 = base / "f1", d2 = base / "f2";
  fsys::create_directories(d1);
  fsys::create_directories(d2);
  // The name is taken in the second folder only, so a search of the first alone would wrongly
  // accept it.
  Write(d2 / "0000001F", "x");
  FS_REF f1 = Ref(d1), f2 = Ref(d2);
  u32 seed = 0x1F;
  HFSUniStr255 name{};
  ASSERT_EQ(GenerateUniqueHFSUniStr(&seed, &f1, &f2, &name), noErr);
  std::string got;
  for (u16 i = 0; i < name.length; ++i) got += char(name.unicode[i]);
  // Seed 0x1F gives "0000001F", which is taken, so 0x20 is used. The seed is left at 0x21, the
  // next value to try.
  EXPECT_EQ(got, "00000020");
  EXPECT_EQ(seed, 0x21u);
}

TEST_F(ExchangeTest, NullPointersAreParameterErrors) {
  fsys::path a = base / "a";
  Write(a, "a");
  FS_REF r = Ref(a), out{};
  // Source and destination are valid here, so the null output pointer is the only thing to object
  // to.
  EXPECT_EQ(FSExchangeObjectsCompat(&r, &r, nullptr, &out), paramErr);
  EXPECT_EQ(FSExchangeObjectsCompat(&r, &r, &out, nullptr), paramErr);
  u8 buffer[32];
  u32 actual = 0;
  EXPECT_EQ(FSGetVolParms(r.volume, sizeof buffer, nullptr, &actual), paramErr);
  EXPECT_EQ(FSGetVolParms(r.volume, sizeof buffer, buffer, nullptr), paramErr);
  ASSERT_EQ(FSGetVolParms(r.volume, sizeof buffer, buffer, &actual), noErr);
  EXPECT_EQ(actual, 32u);
  // The field is read from the raw bytes, big-endian at offset 20, so the check does not depend on
  // the host's byte order.
  EXPECT_TRUE(bytes::get_u32_be(buffer + 20) & bSupportsExchangeObjects);
}

}  // namespace
