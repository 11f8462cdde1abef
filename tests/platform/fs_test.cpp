#include "fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "counted.h"
#include "fs_fixture.h"
#include "test_support.h"

namespace fsys = std::filesystem;

namespace {

using vexa_test::Str;
using Name = vexa_test::Counted;

void clear_locks(const fsys::path &root) {
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0) {
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd);
    }
    ::chmod(it->path().c_str(), 0755);
  }
}

// Birth time of a folder in ns, as the stand-in reads it; 0 where the file system keeps none.
u64 birth(const fsys::path &p) {
  struct statx sx;
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return 0;
  return u64(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

bool xattrs_work(const fsys::path &dir) {
  fsys::path p = dir / ".xattr-probe";
  vexa_test::write_file(p, "");
  bool ok = ::setxattr(p.c_str(), "user.probe", "1", 1, 0) == 0;
  fsys::remove(p);
  return ok;
}

u32 type_from_extension(ConstStringPtr name) {
  std::string n = Str(name);
  if (n.size() > 4 && n.substr(n.size() - 4) == ".mov") return FOURCC("MooV");
  return FOURCC("????");
}

class FsTest : public vexa_test::FsTreeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FsTreeTest::SetUp());
    FS_SET_TYPE_FROM_NAME_PROC(nullptr);
  }
  // Locked files of a test would outlive the folder otherwise.
  void AfterUnmount() override { clear_locks(tmp.path()); }
  FS_REF ref_of(const fsys::path &p) {
    FS_REF r{};
    EXPECT_EQ(FS_REF_FROM_UNIX_PATH(p.c_str(), &r), noErr) << p;
    return r;
  }
  s32 dir_id(const fsys::path &p) { return ref_of(p).nodeID; }
  s16 root_vref() {
    FS_VOL_INFO vi;
    EXPECT_EQ(FS_GET_VOL_INFO(1, 0, &vi), noErr);
    return vi.vRefNum;
  }
};

// ---------------------------------------------------------------- names

TEST(FsNames, MapBetweenCountedAndDiskNames) {
  struct Case {
    const char *counted;  // cp1252
    const char *disk;     // UTF-8
  } cases[] = {
      {"plain.mov", "plain.mov"},
      {"a/b", "a:b"},                                  // '/' here is ':' on disk
      {"Caf\xE9", "Caf\xC3\xA9"},                      // accent
      {"\x80 price", "\xE2\x82\xAC price"},            // euro sign
      {"%u{65E5}", "\xE6\x97\xA5"},                    // a character cp1252 cannot hold
      {"x%x{FF}y", "x\xFFy"},                          // a byte that is not UTF-8
      {"50%", "50%"},                                  // a lone '%' stays
      {"%u{41}", "%u{41}"},                            // not an escape: cp1252 holds 'A'
      {"%u{25}u{65E5}", "%u{65E5}"},                   // the escape text itself on disk
      {"%u{25}n{0123456789ABCDEF}", "%n{0123456789ABCDEF}"},  // a stand-in's token as text
      {"tab\there", "tab\there"},
  };
  for (const auto &c : cases) {
    std::string disk;
    ASSERT_EQ(FS_NAME_TO_UNIX(Name(c.counted), disk), noErr) << c.counted;
    EXPECT_EQ(disk, c.disk) << c.counted;
    u8 back[256];
    ASSERT_EQ(FS_NAME_FROM_UNIX(c.disk, back), noErr) << c.disk;
    EXPECT_EQ(Str(back), c.counted) << c.disk;
  }
}

TEST(FsNames, RefusedNames) {
  std::string disk;
  for (const char *bad : {"", ".", "..", "a:b", ":"}) EXPECT_EQ(FS_NAME_TO_UNIX(Name(bad), disk), bdNamErr) << bad;
  EXPECT_EQ(FS_NAME_TO_UNIX(Name(std::string("a\0b", 3)), disk), bdNamErr);
  u8 out[256];
  for (const char *bad : {"", ".", "..", "a/b", "/"}) EXPECT_EQ(FS_NAME_FROM_UNIX(bad, out), bdNamErr) << bad;
  EXPECT_EQ(FS_NAME_FROM_UNIX(std::string_view("a\0b", 3), out), bdNamErr);
  EXPECT_FALSE(FS_UNIX_NAME_IS_VALID(".."));
  EXPECT_TRUE(FS_UNIX_NAME_IS_VALID("..."));
  // 255 cp1252 characters would fit a counted name, but 256 bytes cannot be a name on disk.
  EXPECT_EQ(FS_NAME_FROM_UNIX(std::string(254, 'a') + "\xC3\xBF", out), bdNamErr);
  EXPECT_EQ(FS_NAME_FROM_UNIX(std::string(253, 'a') + "\xC3\xBF", out), noErr);
}

TEST(FsNames, LongNames) {
  std::string disk;
  EXPECT_EQ(FS_NAME_TO_UNIX(Name(std::string(255, 'a')), disk), noErr);
  EXPECT_EQ(disk.size(), 255u);
  // 200 accented letters need 400 bytes on disk.
  EXPECT_EQ(FS_NAME_TO_UNIX(Name(std::string(200, '\xE9')), disk), bdNamErr);
}

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// A disk name whose escaped form passes 255 bytes has a short stand-in: the same in every
// listing, naming the file, keeping its extension, shown to a user as the real name.
TEST(FsNames, StandInsOfNamesTooLongOnceEscaped) {
  const std::string cyrillic = repeat("\xD1\x8E", 47) + ".dv";  // U+044E: 2 bytes on disk, 7 escaped
  const std::string names[] = {cyrillic, repeat("\xE6\x97\xA5", 80), repeat("\xD9\x85\xD9\x8E", 40) + ".mov",
                               repeat("\xE6\x97\xA5", 37) + "." + repeat("\xE6\x97\xA5", 20)};
  for (const std::string &real : names) {
    ASSERT_GT(FS_NAME_FROM_UNIX_UNCUT(real).size(), 255u);
    u8 a[256], b[256];
    ASSERT_EQ(FS_NAME_FROM_UNIX(real, a), noErr);
    ASSERT_EQ(FS_NAME_FROM_UNIX(real, b), noErr);
    EXPECT_EQ(Str(a), Str(b));
    EXPECT_LE(a[0], 64);
    std::string disk;
    ASSERT_EQ(FS_NAME_TO_UNIX(a, disk), noErr);
    EXPECT_EQ(disk, real);
    EXPECT_EQ(FS_NAME_DISPLAY(Str(a)), real);
    EXPECT_EQ(FS_NAME_CODE_PAGE(Str(a)), FS_NAME_FROM_UNIX_UNCUT(real));
  }
  u8 standIn[256];
  ASSERT_EQ(FS_NAME_FROM_UNIX(cyrillic, standIn), noErr);
  const std::string counted = Str(standIn);
  EXPECT_EQ(counted.substr(0, 35), "%u{44E}%u{44E}%u{44E}%u{44E}%u{44E}");
  EXPECT_EQ(counted.substr(counted.size() - 3), ".dv");
  // The token is one escape to the cuts, and what the framework does to the name's end it
  // does to the real name.
  EXPECT_EQ(FS_NAME_ESCAPE_LENGTH(counted, 35), 20u);
  std::string disk;
  ASSERT_EQ(FS_NAME_TO_UNIX(Name(counted.substr(0, counted.size() - 3) + ".mov"), disk), noErr);
  EXPECT_EQ(disk, cyrillic.substr(0, cyrillic.size() - 3) + ".mov");
  // Its part, kept and bound again, names the file; a token nobody bound names nothing.
  const std::vector<FS_LONG_NAME_PART> parts = FS_LONG_NAME_PARTS(standIn);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(FS_LONG_NAME_BIND(parts[0]));
  EXPECT_FALSE(FS_LONG_NAME_BIND({.token = parts[0].token, .part = "another"}));
  EXPECT_EQ(FS_NAME_TO_UNIX(Name("%n{0123456789ABCDEF}.dv"), disk), bdNamErr);
  EXPECT_EQ(FS_NAME_DISPLAY("%n{0123456789ABCDEF}.dv"), "%n{0123456789ABCDEF}.dv");
  // A hidden temporary made from the stand-in that would pass 255 bytes keeps it as text.
  const std::string full = repeat("\xD1\x8E", 125) + ".dv";  // 253 bytes
  u8 big[256];
  ASSERT_EQ(FS_NAME_FROM_UNIX(full, big), noErr);
  ASSERT_EQ(FS_NAME_TO_UNIX(Name(".copy-1-2-" + Str(big)), disk), noErr);
  EXPECT_EQ(disk, ".copy-1-2-" + Str(big));
  // Text with names in it, as a user reads it.
  EXPECT_EQ(FS_NAME_DISPLAY("Copying... - " + counted + " in RLN"), "Copying... - " + cyrillic + " in RLN");
  EXPECT_EQ(FS_NAME_DISPLAY("Caf\xE9 %u{65E5} %x{FF} 50%"), "Caf\xC3\xA9 \xE6\x97\xA5 \xEF\xBF\xBD 50%");
}

// Each escape of a name is known by its length wherever its mark is.
TEST(FsNames, EscapeLengths) {
  struct Case {
    const char *text;
    size_t at, length;
  } cases[] = {
      {"%u{44E}x", 0, 7}, {"a_u{44E}", 1, 7}, {"%x{FF}", 0, 6}, {"%u{41}", 0, 0} /* cp1252 holds 'A' */,
      {"%u{44E", 0, 0},   {"%u{44E}", 1, 0},  {"%u{25}", 0, 6}, {"50%", 2, 0},
      {"%n{0123456789ABCDEF}", 0, 20},        {"%n{0123456789ABCDE}", 0, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(FS_NAME_ESCAPE_LENGTH(c.text, c.at), c.length) << c.text << " at " << c.at;
}

TEST(FsNames, EveryDiskNameMapsBackExactly) {
  std::mt19937 rng(1234);
  const char pieces[][5] = {"a", "%", "u", "x", "n", "{", "}", "2", "5", "F", ":", "\xC3\xA9", "\xE6\x97\xA5",
                            "\xFF", "\x80", "\xC3", ".", " ", "\xF0\x9F\x98\x80"};
  for (int n = 0; n < 5000; ++n) {
    std::string s;
    // Some long enough to need a stand-in.
    int len = 1 + int(rng() % (n % 4 ? 8 : 100));
    for (int i = 0; i < len; ++i) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    if (!FS_UNIX_NAME_IS_VALID(s)) continue;
    u8 counted[256];
    ASSERT_EQ(FS_NAME_FROM_UNIX(s, counted), noErr);
    std::string back;
    ASSERT_EQ(FS_NAME_TO_UNIX(counted, back), noErr) << s;
    ASSERT_EQ(back, s);
  }
}

TEST(FsErrors, ErrnoMapping) {
  struct Case {
    int e;
    OSErr code;
  } cases[] = {{ENOENT, fnfErr},  {ENOTDIR, dirNFErr}, {EEXIST, dupFNErr}, {ENOTEMPTY, fBsyErr},
               {EBUSY, fBsyErr},  {EACCES, permErr},   {EPERM, permErr},   {EROFS, vLckdErr},
               {ENOSPC, dskFulErr}, {EIO, ioErr},      {EINVAL, paramErr}, {EXDEV, diffVolErr},
               {EMFILE, tmfoErr}, {EISDIR, notAFileErr}};
  for (const auto &c : cases) EXPECT_EQ(FS_ERRNO_TO_OSERR(c.e), c.code) << c.e;
}

// ---------------------------------------------------------------- specs and paths

TEST_F(FsTest, PathsToReferencesAndBack) {
  fsys::path folder = tree / "News:Today" / "Caf\xC3\xA9";
  fsys::create_directories(folder);
  std::string longname(240, 'L');
  for (const std::string &leaf : {std::string("clip.dv"), std::string("a:b.mov"), longname}) {
    fsys::path file = folder / leaf;
    vexa_test::write_file(file, "data");
    FS_REF r = ref_of(file);
    EXPECT_EQ(r.volume, root_vref());
    EXPECT_EQ(r.parentID, dir_id(folder));
    EXPECT_FALSE(r.isFolder);
    std::string back;
    ASSERT_EQ(FS_REF_TO_UNIX_PATH(&r, back), noErr);
    EXPECT_EQ(back, file.string());
    // The same item found by (volume, folder, name).
    FS_REF again;
    ASSERT_EQ(FS_MAKE_REF(r.volume, r.parentID, r.name, &again), noErr);
    EXPECT_EQ(again.inode, r.inode);
    ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(r.volume, r.parentID, r.name, back), noErr);
    EXPECT_EQ(back, file.string());
  }
  // The folder names as counted strings: ':' on disk shows as '/'.
  FS_REF news = ref_of(tree / "News:Today");
  EXPECT_EQ(Str(news.name), "News/Today");
  FS_REF cafe = ref_of(folder);
  EXPECT_EQ(Str(cafe.name), "Caf\xE9");
  EXPECT_EQ(cafe.parentID, news.nodeID);
  // A name that does not exist yet is named in its folder; its folder must exist.
  FS_REF fresh;
  ASSERT_EQ(FS_REF_FROM_UNIX_PATH((folder / "new.dv").c_str(), &fresh), noErr);
  EXPECT_EQ(fresh.inode, 0u);
  EXPECT_EQ(FS_MAKE_REF(fresh.volume, fresh.parentID, fresh.name, &fresh), fnfErr);
  EXPECT_EQ(FS_REF_FROM_UNIX_PATH((tree / "missing" / "new.dv").c_str(), &fresh), dirNFErr);
}

TEST_F(FsTest, RootsAndParents) {
  s16 v = root_vref();
  FS_REF root;
  ASSERT_EQ(FS_MAKE_REF(v, fsRtDirID, nullptr, &root), noErr);
  EXPECT_EQ(root.nodeID, fsRtDirID);
  EXPECT_EQ(root.parentID, fsRtParID);
  EXPECT_EQ(Str(root.name), "Root");
  FS_REF by_name;
  ASSERT_EQ(FS_MAKE_REF(v, fsRtParID, QXP("root"), &by_name), noErr);
  EXPECT_EQ(by_name.nodeID, fsRtDirID);
  EXPECT_EQ(FS_MAKE_REF(v, fsRtParID, QXP("Other"), &by_name), fnfErr);
  std::string p;
  ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(v, fsRtDirID, nullptr, p), noErr);
  EXPECT_EQ(p, "/");
  // A folder's own reference gives its parent.
  fsys::create_directories(tree / "A" / "B");
  FS_REF b;
  ASSERT_EQ(FS_MAKE_REF(v, dir_id(tree / "A" / "B"), nullptr, &b), noErr);
  EXPECT_EQ(b.parentID, dir_id(tree / "A"));
  EXPECT_EQ(Str(b.name), "B");
  EXPECT_EQ(FS_MAKE_REF(v, 0, nullptr, &b), dirNFErr);
  EXPECT_EQ(FS_MAKE_REF(-3000, fsRtDirID, nullptr, &b), nsvErr);
}

// ---------------------------------------------------------------- directory ids

TEST_F(FsTest, DirectoryIdsComeFromInodesAndSurviveARestart) {
  fsys::create_directories(tree / "Drop" / "Sub");
  struct stat sb;
  ASSERT_EQ(::stat((tree / "Drop").c_str(), &sb), 0);
  s32 drop = dir_id(tree / "Drop");
  s32 sub = dir_id(tree / "Drop" / "Sub");
  if (sb.st_ino < u64(kFS_SIDE_ID_BASE)) {
    EXPECT_EQ(u64(drop), sb.st_ino);
  }
  s16 v = root_vref();
  FS_RESET();  // the next run
  EXPECT_EQ(root_vref(), v);
  std::string p;
  ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(v, sub, nullptr, p), noErr);
  EXPECT_EQ(p, (tree / "Drop" / "Sub").string());
  EXPECT_EQ(dir_id(tree / "Drop"), drop);
  // A folder renamed between runs is found again by its id.
  fsys::rename(tree / "Drop", tree / "Renamed");
  FS_RESET();
  ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(v, sub, nullptr, p), noErr);
  EXPECT_EQ(p, (tree / "Renamed" / "Sub").string());
  // And one renamed while running.
  fsys::rename(tree / "Renamed", tree / "Again");
  ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(v, sub, nullptr, p), noErr);
  EXPECT_EQ(p, (tree / "Again" / "Sub").string());
  // A folder that is gone does not resolve to whatever took its place, not even to a new
  // folder that got its inode (the file system often hands the freed inode of Sub to the new
  // Again). Only a new Sub at the very place with the very inode is taken for the old one.
  if (!birth(tree)) GTEST_SKIP() << "no birth times here: a reused inode cannot be told apart";
  fsys::remove_all(tree / "Again");
  fsys::create_directories(tree / "Again" / "Sub");
  if (dir_id(tree / "Again" / "Sub") != sub) {
    EXPECT_EQ(FS_ITEM_TO_UNIX_PATH(v, sub, nullptr, p), dirNFErr) << p;
    EXPECT_NE(dir_id(tree / "Again"), sub);
  }
}

// A reused inode made on purpose: the id table of an earlier run says that an id belonged
// to a folder that is gone, with the inode that a folder standing now has. Whether the birth
// times match tells a moved folder from a new one.
TEST_F(FsTest, ADirectoryIdNeverNamesTheFolderThatReusedItsInode) {
  fsys::create_directories(tree / "Now");
  struct stat sb;
  ASSERT_EQ(::stat((tree / "Now").c_str(), &sb), 0);
  if (sb.st_ino >= u64(kFS_SIDE_ID_BASE)) GTEST_SKIP() << "inode numbers here are too big to be ids";
  const u64 born = birth(tree / "Now");
  if (!born) GTEST_SKIP() << "no birth times here: a reused inode cannot be told apart";
  const s32 id = s32(sb.st_ino);
  const std::string rel_now = fsys::relative(tree / "Now", "/").string();
  const std::string rel_gone = fsys::relative(tree / "Gone", "/").string();
  struct Case {
    const char *what;
    std::string rel;     // where the earlier run saw the folder of that id
    std::string born;    // its birth time as the table has it ("" for a line without one)
    bool same_folder;
  };
  const Case cases[] = {
      {"moved since: the same birth", rel_gone, std::to_string(born), true},
      {"an older line without a birth time", rel_gone, "", true},
      {"another birth elsewhere: the inode was reused", rel_gone, std::to_string(born - 1), false},
      {"another birth at the same place", rel_now, std::to_string(born + 1), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FS_RESET();
    vexa_test::write_file(settings / "Directory IDs",
                          "VEXA directory ids 1\n/\t" + std::to_string(id) + "\t" + std::to_string(sb.st_dev) + "\t" +
                              std::to_string(sb.st_ino) + "\t" + c.rel + (c.born.empty() ? "" : "\t" + c.born) + "\n");
    FS_RESET();
    std::string p;
    if (c.same_folder) {
      ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(root_vref(), id, nullptr, p), noErr);
      EXPECT_EQ(p, (tree / "Now").string());
      EXPECT_EQ(dir_id(tree / "Now"), id);
    } else {
      EXPECT_EQ(FS_ITEM_TO_UNIX_PATH(root_vref(), id, nullptr, p), dirNFErr) << p;
      const s32 now = dir_id(tree / "Now");
      EXPECT_NE(now, id);
      EXPECT_GE(now, kFS_SIDE_ID_BASE);
      // Its own id keeps naming it, also in the next run.
      FS_RESET();
      ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(root_vref(), now, nullptr, p), noErr);
      EXPECT_EQ(p, (tree / "Now").string());
    }
  }
}

TEST_F(FsTest, SideTableIdsForFoldersOnAnotherDevicePersist) {
  fsys::path mnt = tree / "mnt";
  if (!mount_tmpfs(mnt)) GTEST_SKIP() << "cannot mount a tmpfs here";
  fsys::create_directories(mnt / "Inner" / "Deeper");
  s32 inner = dir_id(mnt / "Inner");
  s32 deeper = dir_id(mnt / "Inner" / "Deeper");
  EXPECT_GE(inner, kFS_SIDE_ID_BASE);
  EXPECT_GE(deeper, kFS_SIDE_ID_BASE);
  EXPECT_NE(inner, deeper);
  s16 v = root_vref();
  // Written at once, not only at a clean end: a crash keeps them.
  std::string table = vexa_test::read_file(settings / "Directory IDs");
  EXPECT_NE(table.find("\t" + std::to_string(inner) + "\t"), std::string::npos);
  EXPECT_NE(table.find("\t" + std::to_string(deeper) + "\t"), std::string::npos);
  // Damage at the end of the file (a cut last line, junk) is ignored.
  {
    std::string damaged = table + "junk line\n/\t12\t";
    vexa_test::write_file(settings / "Directory IDs", damaged);
  }
  FS_RESET();
  EXPECT_EQ(dir_id(mnt / "Inner" / "Deeper"), deeper);
  EXPECT_EQ(dir_id(mnt / "Inner"), inner);
  std::string p;
  ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(v, inner, QXP("Deeper"), p), noErr);
  EXPECT_EQ(p, (mnt / "Inner" / "Deeper").string());
  // Without the table file the ids would be new ones: the table is what keeps them.
  EXPECT_TRUE(fsys::exists(settings / "Directory IDs"));
}

// ---------------------------------------------------------------- volumes

TEST_F(FsTest, SecondVolumeOnATmpfs) {
  if (!mount_tmpfs(vols / "Second Disk")) GTEST_SKIP() << "cannot mount a tmpfs here";
  FS_VOL_INFO vi;
  ASSERT_EQ(FS_GET_VOL_INFO(2, 0, &vi), noErr);
  EXPECT_EQ(Str(vi.name), "Second Disk");
  EXPECT_NE(vi.vRefNum, root_vref());
  EXPECT_GT(vi.totalBytes, 0u);
  EXPECT_EQ(vi.remote, 0);
  EXPECT_EQ(FS_GET_VOL_INFO(3, 0, &vi), nsvErr);
  ASSERT_EQ(FS_GET_VOL_INFO(2, 0, &vi), noErr);
  s16 second = vi.vRefNum;
  // Its root is folder 2, found also by name above the roots.
  FS_REF root;
  ASSERT_EQ(FS_MAKE_REF(second, fsRtParID, QXP("second disk"), &root), noErr);
  EXPECT_EQ(root.nodeID, fsRtDirID);
  ASSERT_EQ(FS_CREATE_DIR(second, fsRtDirID, QXP("Clips"), nullptr, nullptr), noErr);
  FS_REF clips = ref_of(vols / "Second Disk" / "Clips");
  EXPECT_EQ(clips.volume, second);
  EXPECT_EQ(clips.parentID, fsRtDirID);
  // Moving between volumes is refused.
  vexa_test::write_file(tree / "f.dv", "x");
  FS_REF f = ref_of(tree / "f.dv");
  EXPECT_EQ(FS_MOVE(&f, &clips, nullptr, nullptr), diffVolErr);
  // Unmounted: the reference is gone; mounted again: a new reference.
  ::umount2((vols / "Second Disk").c_str(), MNT_DETACH);
  mounts.clear();
  EXPECT_EQ(FS_GET_VOL_INFO(0, second, &vi), nsvErr);
  EXPECT_EQ(FS_MAKE_REF(second, fsRtDirID, nullptr, &root), nsvErr);
  ASSERT_TRUE(mount_tmpfs(vols / "Second Disk"));
  ASSERT_EQ(FS_GET_VOL_INFO(2, 0, &vi), noErr);
  EXPECT_NE(vi.vRefNum, second);
  EXPECT_EQ(Str(vi.name), "Second Disk");
}

TEST_F(FsTest, OnlyMountPointsAreVolumes) {
  fsys::create_directories(vols / "Plain Folder");
  FS_VOL_INFO vi;
  ASSERT_EQ(FS_GET_VOL_INFO(1, 0, &vi), noErr);
  EXPECT_EQ(Str(vi.name), "Root");
  EXPECT_EQ(FS_GET_VOL_INFO(2, 0, &vi), nsvErr);
  FS_SET_ROOT_VOLUME_NAME(QXP("System"));
  ASSERT_EQ(FS_GET_VOL_INFO(1, 0, &vi), noErr);
  EXPECT_EQ(Str(vi.name), "System");
  FS_SET_ROOT_VOLUME_NAME(QXP("Root"));
}

// ---------------------------------------------------------------- listing

TEST_F(FsTest, ListingByIndexIsSortedAndStable) {
  fsys::path d = tree / "list";
  fsys::create_directories(d / "folder");
  for (const char *n : {"b", "A", "c", "\xC3\x84", "a2", ".hidden"}) vexa_test::write_file(d / n, n);
  s16 v = root_vref();
  s32 id = dir_id(d);
  std::vector<std::string> names;
  for (s32 i = 1;; ++i) {
    FS_REF r;
    FS_CAT_INFO ci;
    OSErr e = FS_GET_NTH(v, id, i, kFS_CAT_ALL, &ci, &r);
    if (e == fnfErr) break;
    ASSERT_EQ(e, noErr);
    names.push_back(Str(r.name));
    if (Str(r.name) == "folder") {
      EXPECT_TRUE(r.isFolder);
      EXPECT_TRUE(ci.nodeFlags & kFSNodeIsDirectoryMask);
      EXPECT_EQ(r.nodeID, dir_id(d / "folder"));
    }
  }
  std::vector<std::string> want = {".hidden", "A", "a2", "b", "c", "folder", "\xC4"};
  EXPECT_EQ(names, want);
  FS_REF r;
  EXPECT_EQ(FS_GET_NTH(v, id, 0, 0, nullptr, &r), fnfErr);
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_MAKE_REF(v, id, nullptr, &r), noErr);
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_VALENCE, &ci), noErr);
  EXPECT_EQ(ci.valence, 7u);
  // A new item shows at once, in its place.
  vexa_test::write_file(d / "B2", "x");
  ASSERT_EQ(FS_GET_NTH(v, id, 5, 0, nullptr, &r), noErr);
  EXPECT_EQ(Str(r.name), "B2");
}

// Every name a disk holds is listed: one too long once escaped under its stand-in, through
// which it is opened, and a new file made under a stand-in takes the real name.
TEST_F(FsTest, ItemsWithLongNamesAreListedUnderTheirStandIns) {
  const std::string cjk = repeat("\xE6\x97\xA5", 37);  // 111 bytes on disk, 296 escaped
  const std::string notUtf8(43, '\xFF');              // 258 escaped
  fsys::create_directories(tree / "long");
  for (const std::string &n : {cjk + ".dv", notUtf8, std::string("short.dv")}) vexa_test::write_file(tree / "long" / n, n);
  const FS_REF folder = ref_of(tree / "long");
  std::vector<std::string> listed;
  FS_REF item{};
  for (s32 k = 1; FS_GET_NTH(folder.volume, folder.nodeID, k, 0, nullptr, &item) == noErr; ++k) {
    std::string disk;
    ASSERT_EQ(FS_NAME_TO_UNIX(item.name, disk), noErr);
    listed.push_back(disk);
    FS_REF again{};
    ASSERT_EQ(FS_MAKE_REF(folder.volume, folder.nodeID, item.name, &again), noErr) << disk;
    EXPECT_EQ(again.inode, item.inode);
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want{cjk + ".dv", notUtf8, "short.dv"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  u8 made[256];
  const std::string real = repeat("\xD0\x98", 60) + ".mov";
  ASSERT_EQ(FS_NAME_FROM_UNIX(real, made), noErr);
  ASSERT_EQ(FS_CREATE_FILE(folder.volume, folder.nodeID, made, 0, 0, nullptr), noErr);
  EXPECT_TRUE(fsys::exists(tree / "long" / real));
}

TEST_F(FsTest, IteratorReportsChanges) {
  fsys::path d = tree / "iter";
  fsys::create_directories(d);
  for (const char *n : {"one", "two", "three"}) vexa_test::write_file(d / n, n);
  FS_REF folder = ref_of(d);
  FS_ITERATOR *it = nullptr;
  ASSERT_EQ(FS_OPEN_ITERATOR(&folder, &it), noErr);
  FS_REF refs[2];
  FS_CAT_INFO infos[2];
  u32 n = 0;
  bool changed = true;
  ASSERT_EQ(FS_GET_CATALOG_INFO_BULK(it, 2, &n, &changed, kFS_CAT_DATA_SIZES, infos, refs), noErr);
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Str(refs[0].name), "one");
  EXPECT_EQ(infos[1].dataLogicalSize, 5u);  // "three"
  vexa_test::write_file(d / "four", "4");
  ASSERT_EQ(FS_GET_CATALOG_INFO_BULK(it, 2, &n, &changed, 0, nullptr, refs), noErr);
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(changed);
  EXPECT_EQ(FS_GET_CATALOG_INFO_BULK(it, 2, &n, &changed, 0, nullptr, refs), errFSNoMoreItems);
  EXPECT_EQ(FS_CLOSE_ITERATOR(&it), noErr);
  EXPECT_EQ(it, nullptr);
  FS_REF file = ref_of(d / "one");
  EXPECT_EQ(FS_OPEN_ITERATOR(&file, &it), errFSNotAFolder);
}

// ---------------------------------------------------------------- catalog information

TEST_F(FsTest, TypeAndCreatorSetReadAndDefaulted) {
  FS_REF folder = ref_of(tree);
  s16 v = folder.volume;
  s32 id = folder.nodeID;
  FS_SET_TYPE_FROM_NAME_PROC(type_from_extension);
  vexa_test::write_file(tree / "plain.mov", "x");
  FS_REF plain = ref_of(tree / "plain.mov");
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&plain, kFS_CAT_FINDER, &ci), noErr);
  EXPECT_EQ(ci.finderInfo.type, FOURCC("MooV"));  // from the extension
  EXPECT_EQ(ci.finderInfo.creator, 0u);
  if (!xattrs_work(tree)) GTEST_SKIP() << "no user extended attributes here";
  FS_REF made;
  ASSERT_EQ(FS_CREATE_FILE(v, id, QXP("notes.mov"), FOURCC("ttxt"), FOURCC("TEXT"), &made), noErr);
  ASSERT_EQ(FS_GET_CAT_INFO(&made, kFS_CAT_FINDER, &ci), noErr);
  EXPECT_EQ(ci.finderInfo.type, FOURCC("TEXT"));  // stored beats the extension
  EXPECT_EQ(ci.finderInfo.creator, FOURCC("ttxt"));
  EXPECT_EQ(FS_CREATE_FILE(v, id, QXP("notes.mov"), 0, 0, nullptr), dupFNErr);
  ci.finderInfo.creator = FOURCC("RLN1");
  ci.finderInfo.flags = kIsInvisible;
  ASSERT_EQ(FS_SET_CAT_INFO(&plain, kFS_CAT_FINDER, &ci), noErr);
  FS_CAT_INFO back;
  ASSERT_EQ(FS_GET_CAT_INFO(&plain, kFS_CAT_FINDER, &back), noErr);
  EXPECT_EQ(back.finderInfo.type, FOURCC("TEXT"));
  EXPECT_EQ(back.finderInfo.creator, FOURCC("RLN1"));
  EXPECT_EQ(back.finderInfo.flags, kIsInvisible);
  // Stored big-endian, 16 bytes.
  u8 raw[16];
  ASSERT_EQ(::getxattr((tree / "plain.mov").c_str(), "user.vexa.FinderInfo", raw, sizeof raw), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), 8), "TEXTRLN1");
  EXPECT_EQ(raw[8], 0x40);
}

TEST_F(FsTest, DatesAndSizes) {
  vexa_test::write_file(tree / "clip.dv", std::string(1000, 'x'));
  FS_REF r = ref_of(tree / "clip.dv");
  FS_CAT_INFO ci{};
  ci.contentModDate = 3000000000;  // 1999-01-24 in seconds since 1904
  ci.accessDate = 3000000100;
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_MOD_DATE | kFS_CAT_SET_ACCESS_DATE, &ci), noErr);
  FS_CAT_INFO back;
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_DATES | kFS_CAT_DATA_SIZES | kFS_CAT_RSRC_SIZES, &back), noErr);
  EXPECT_EQ(back.contentModDate, 3000000000);
  EXPECT_EQ(back.accessDate, 3000000100);
  EXPECT_GT(back.createDate, 0);
  EXPECT_EQ(back.dataLogicalSize, 1000u);
  EXPECT_EQ(back.rsrcLogicalSize, 0u);
  struct stat sb;
  ASSERT_EQ(::stat((tree / "clip.dv").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mtime, 3000000000 - kCLK_1904_TO_1970);
  if (!xattrs_work(tree)) GTEST_SKIP() << "no user extended attributes here";
  ci.createDate = 2900000000;
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_CREATE_DATE, &ci), noErr);
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_DATES, &back), noErr);
  EXPECT_EQ(back.createDate, 2900000000);
}

// ---------------------------------------------------------------- errors

TEST_F(FsTest, MissingItems) {
  FS_REF folder = ref_of(tree);
  FS_REF r;
  EXPECT_EQ(FS_MAKE_REF(folder.volume, folder.nodeID, QXP("nothing"), &r), fnfErr);
  EXPECT_EQ(FS_MAKE_REF(folder.volume, 0x6FFFFFF0, nullptr, &r), dirNFErr);
  EXPECT_EQ(FS_MAKE_REF(folder.volume, kFS_SIDE_ID_BASE + 12345, nullptr, &r), dirNFErr);
  EXPECT_EQ(FS_MAKE_REF(folder.volume, folder.nodeID, QXP(".."), &r), bdNamErr);
  EXPECT_EQ(FS_CREATE_FILE(folder.volume, folder.nodeID, QXP("."), 0, 0, nullptr), bdNamErr);
  // A reference whose item was replaced by another is stale.
  vexa_test::write_file(tree / "f", "1");
  FS_REF f = ref_of(tree / "f");
  fsys::remove(tree / "f");
  vexa_test::write_file(tree / "g", "keep the inode busy");
  vexa_test::write_file(tree / "f", "2");
  FS_CAT_INFO ci;
  if (ref_of(tree / "f").inode != f.inode) {
    EXPECT_EQ(FS_GET_CAT_INFO(&f, 0, &ci), fnfErr);
  }
  fsys::remove(tree / "f");
  EXPECT_EQ(FS_GET_CAT_INFO(&f, 0, &ci), fnfErr);
  s16 fork;
  EXPECT_EQ(FS_OPEN_FORK(&folder, kFS_DATA_FORK, fsRdPerm, &fork), notAFileErr);
  EXPECT_EQ(FS_READ_FORK(999, fsAtMark, 0, 1, &ci, nullptr), rfNumErr);
}

// Opening by folder and name in one step answers what looking the item up and then opening
// its reference answers, for every kind of item in the way.
TEST_F(FsTest, OpeningByNameAnswersAsLookingUpThenOpening) {
  vexa_test::write_file(tree / "plain.dv", "data");
  vexa_test::write_file(tree / "locked.dv", "data");
  ::chmod((tree / "locked.dv").c_str(), 0444);
  fsys::create_directory(tree / "sub");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0644), 0);
  fsys::create_symlink(tree / "plain.dv", tree / "link");
  const s32 dir = dir_id(tree);
  const s16 vref = ref_of(tree).volume;
  struct Case {
    const char *name;
    s8 permission;
    u8 fork;
  } cases[] = {
      {"plain.dv", fsRdPerm, kFS_DATA_FORK},   {"plain.dv", fsRdWrShPerm, kFS_DATA_FORK},
      {"plain.dv", fsRdPerm, kFS_RSRC_FORK},   {"locked.dv", fsRdWrPerm, kFS_DATA_FORK},
      {"locked.dv", fsCurPerm, kFS_DATA_FORK}, {"missing", fsRdPerm, kFS_DATA_FORK},
      {"sub", fsRdPerm, kFS_DATA_FORK},        {"pipe", fsRdPerm, kFS_DATA_FORK},
      {"link", fsRdPerm, kFS_DATA_FORK},       {"..", fsRdPerm, kFS_DATA_FORK},
      {"plain.dv", fsRdPerm, 7},
  };
  for (const Case &c : cases) {
    const vexa_test::Counted name(c.name);
    FS_REF ref;
    s16 two = 0, one = 0;
    OSErr want = FS_MAKE_REF(vref, dir, name, &ref);
    if (want == noErr) want = FS_OPEN_FORK(&ref, c.fork, c.permission, &two);
    if (two) FS_CLOSE_FORK(two);
    EXPECT_EQ(FS_OPEN_FORK_AT(vref, dir, name, c.fork, c.permission, &one), want) << c.name;
    if (want == noErr && c.fork == kFS_DATA_FORK) {
      char buf[4];
      u64 got = 0;
      EXPECT_EQ(FS_READ_FORK(one, fsFromStart, 0, 4, buf, &got), noErr) << c.name;
      EXPECT_EQ(std::string(buf, got), "data") << c.name;
    }
    if (one) { EXPECT_EQ(FS_CLOSE_FORK(one), noErr) << c.name; }
  }
  ::chmod((tree / "locked.dv").c_str(), 0644);
}

TEST_F(FsTest, LockedItems) {
  vexa_test::write_file(tree / "locked.dv", "data");
  FS_REF r = ref_of(tree / "locked.dv");
  FS_CAT_INFO ci{};
  ci.nodeFlags = kFSNodeLockedMask;
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_LOCK, &ci), noErr);
  FS_CAT_INFO back;
  ASSERT_EQ(FS_GET_CAT_INFO(&r, 0, &back), noErr);
  EXPECT_TRUE(back.nodeFlags & kFSNodeLockedMask);
  s16 fork = 0;
  EXPECT_EQ(FS_OPEN_FORK(&r, kFS_DATA_FORK, fsRdWrPerm, &fork), permErr);
  EXPECT_EQ(FS_OPEN_FORK(&r, kFS_DATA_FORK, fsWrPerm, &fork), permErr);
  EXPECT_EQ(FS_DELETE(&r), fLckdErr);
  EXPECT_EQ(FS_RENAME(&r, QXP("other.dv"), nullptr), fLckdErr);
  // Reading is fine, and fsCurPerm falls back to reading.
  ASSERT_EQ(FS_OPEN_FORK(&r, kFS_DATA_FORK, fsCurPerm, &fork), noErr);
  char buf[4];
  u64 got = 0;
  EXPECT_EQ(FS_READ_FORK(fork, fsFromStart, 0, 4, buf, &got), noErr);
  EXPECT_EQ(FS_WRITE_FORK(fork, fsFromStart, 0, 4, buf, &got), wrPermErr);
  EXPECT_EQ(FS_CLOSE_FORK(fork), noErr);
  // Locked by permission bits alone counts as locked too, even for root.
  ci.nodeFlags = 0;
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_LOCK, &ci), noErr);
  ASSERT_EQ(FS_GET_CAT_INFO(&r, 0, &back), noErr);
  EXPECT_FALSE(back.nodeFlags & kFSNodeLockedMask);
  ::chmod((tree / "locked.dv").c_str(), 0444);
  ASSERT_EQ(FS_GET_CAT_INFO(&r, 0, &back), noErr);
  EXPECT_TRUE(back.nodeFlags & kFSNodeLockedMask);
  EXPECT_EQ(FS_OPEN_FORK(&r, kFS_DATA_FORK, fsRdWrPerm, &fork), permErr);
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_LOCK, &ci), noErr);
  EXPECT_EQ(FS_DELETE(&r), noErr);
}

TEST_F(FsTest, ImmutableAttributeIsLocked) {
  vexa_test::write_file(tree / "imm.dv", "data");
  int fd = ::open((tree / "imm.dv").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && ((flags |= FS_IMMUTABLE_FL), ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  if (!set) GTEST_SKIP() << "cannot set the immutable attribute here";
  FS_REF r = ref_of(tree / "imm.dv");
  FS_CAT_INFO back;
  ASSERT_EQ(FS_GET_CAT_INFO(&r, 0, &back), noErr);
  EXPECT_TRUE(back.nodeFlags & kFSNodeLockedMask);
  EXPECT_EQ(FS_DELETE(&r), fLckdErr);
  FS_CAT_INFO ci{};
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_LOCK, &ci), noErr);  // unlock clears it
  EXPECT_EQ(FS_DELETE(&r), noErr);
}

TEST_F(FsTest, BusyItems) {
  fsys::create_directories(tree / "full");
  vexa_test::write_file(tree / "full" / "x", "x");
  FS_REF full = ref_of(tree / "full");
  EXPECT_EQ(FS_DELETE(&full), fBsyErr);
  FS_REF x = ref_of(tree / "full" / "x");
  s16 a = 0, b = 0, c = 0;
  ASSERT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdWrPerm, &a), noErr);
  EXPECT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdWrPerm, &b), opWrErr);
  EXPECT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdWrShPerm, &b), opWrErr);
  EXPECT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdPerm, &b), noErr);
  EXPECT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdPerm | fsRdDenyPerm, &c), permErr);
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&x, 0, &ci), noErr);
  EXPECT_TRUE(ci.nodeFlags & kFSNodeDataOpenMask);
  EXPECT_EQ(FS_DELETE(&x), fBsyErr);
  EXPECT_EQ(FS_CLOSE_FORK(a), noErr);
  EXPECT_EQ(FS_CLOSE_FORK(b), noErr);
  EXPECT_EQ(FS_CLOSE_FORK(b), rfNumErr);
  // Shared writers may share.
  ASSERT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdWrShPerm, &a), noErr);
  EXPECT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdWrShPerm, &b), noErr);
  EXPECT_EQ(FS_OPEN_FORK(&x, kFS_DATA_FORK, fsRdWrPerm, &c), opWrErr);
  FS_CLOSE_FORK(a);
  FS_CLOSE_FORK(b);
  EXPECT_EQ(FS_DELETE(&x), noErr);
  EXPECT_EQ(FS_DELETE(&full), noErr);
}

// ---------------------------------------------------------------- changes

TEST_F(FsTest, RenameMoveAndDeleteKeepIds) {
  fsys::create_directories(tree / "From" / "Inner");
  fsys::create_directories(tree / "To");
  FS_REF from = ref_of(tree / "From");
  s32 inner = dir_id(tree / "From" / "Inner");
  FS_REF moved;
  ASSERT_EQ(FS_RENAME(&from, QXP("Start/Here"), &moved), noErr);
  EXPECT_TRUE(fsys::is_directory(tree / "Start:Here" / "Inner"));
  EXPECT_EQ(moved.nodeID, from.nodeID);
  FS_REF to = ref_of(tree / "To");
  ASSERT_EQ(FS_MOVE(&moved, &to, nullptr, &moved), noErr);
  EXPECT_EQ(moved.parentID, to.nodeID);
  std::string p;
  ASSERT_EQ(FS_ITEM_TO_UNIX_PATH(to.volume, inner, nullptr, p), noErr);
  EXPECT_EQ(p, (tree / "To" / "Start:Here" / "Inner").string());
  vexa_test::write_file(tree / "To" / "a.dv", "a");
  vexa_test::write_file(tree / "To" / "b.dv", "b");
  FS_REF a = ref_of(tree / "To" / "a.dv");
  EXPECT_EQ(FS_RENAME(&a, QXP("b.dv"), nullptr), dupFNErr);
  EXPECT_EQ(vexa_test::read_file(tree / "To" / "b.dv"), "b");
  EXPECT_EQ(FS_MOVE(&moved, &moved, nullptr, nullptr), badMovErr);
  FS_REF in = ref_of(tree / "To" / "Start:Here" / "Inner");
  EXPECT_EQ(FS_MOVE(&moved, &in, nullptr, nullptr), badMovErr);
  EXPECT_EQ(FS_DELETE(&in), noErr);
  EXPECT_EQ(FS_ITEM_TO_UNIX_PATH(to.volume, inner, nullptr, p), dirNFErr);
}

// A move or rename takes a name only while it is free, also on a file system whose rename
// cannot refuse a taken name itself (the fault seam says EINVAL there): a file then takes the
// name by a link and leaves its old one, and a taken name is never written over.
int gNoReplaceUnknown = 0;
int NoReplaceUnknown(u32 op, const char *) { return op == kFS_FAULT_NOREPLACE ? gNoReplaceUnknown : 0; }

TEST_F(FsTest, AMoveOrRenameNeverTakesANameThatIsTaken) {
  struct Case {
    const char *what;
    int fault;  // what the rename that must not replace answers first
  } cases[] = {{"the rename refuses a taken name itself", 0}, {"the file system cannot refuse one", EINVAL}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fsys::remove_all(tree / "In");
    fsys::remove_all(tree / "Out");
    fsys::create_directories(tree / "In" / "Folder");
    fsys::create_directories(tree / "Out");
    vexa_test::write_file(tree / "In" / "take1.dv", "take 1");
    vexa_test::write_file(tree / "In" / "take2.dv", "take 2");
    vexa_test::write_file(tree / "In" / "other.dv", "other");
    gNoReplaceUnknown = c.fault;
    FS_SET_FAULT_PROC(NoReplaceUnknown);
    FS_REF t1 = ref_of(tree / "In" / "take1.dv"), t2 = ref_of(tree / "In" / "take2.dv");
    FS_REF other = ref_of(tree / "In" / "other.dv"), folder = ref_of(tree / "In" / "Folder");
    FS_REF out = ref_of(tree / "Out");
    EXPECT_EQ(FS_MOVE(&t1, &out, QXP("clip.dv"), nullptr), noErr);
    EXPECT_EQ(FS_MOVE(&t2, &out, QXP("clip.dv"), nullptr), dupFNErr);
    EXPECT_EQ(FS_RENAME(&other, QXP("take2.dv"), nullptr), dupFNErr);
    EXPECT_EQ(FS_MOVE(&folder, &out, QXP("clip.dv"), nullptr), dupFNErr);
    EXPECT_EQ(FS_MOVE(&folder, &out, nullptr, nullptr), noErr);
    FS_SET_FAULT_PROC(nullptr);
    EXPECT_EQ(vexa_test::read_file(tree / "Out" / "clip.dv"), "take 1");
    EXPECT_FALSE(fsys::exists(tree / "In" / "take1.dv"));
    EXPECT_EQ(vexa_test::read_file(tree / "In" / "take2.dv"), "take 2");
    EXPECT_EQ(vexa_test::read_file(tree / "In" / "other.dv"), "other");
    EXPECT_TRUE(fsys::is_directory(tree / "Out" / "Folder"));
    struct stat sb{};
    ASSERT_EQ(::stat((tree / "Out" / "clip.dv").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_nlink, 1u) << "one file under one name";
  }
}

TEST_F(FsTest, ForksReadWriteAndResourceFork) {
  FS_REF folder = ref_of(tree);
  FS_REF f;
  ASSERT_EQ(FS_CREATE_FILE(folder.volume, folder.nodeID, QXP("data.bin"), 0, 0, &f), noErr);
  s16 fork;
  ASSERT_EQ(FS_OPEN_FORK(&f, kFS_DATA_FORK, fsRdWrPerm, &fork), noErr);
  u64 n;
  ASSERT_EQ(FS_WRITE_FORK(fork, fsFromStart, 0, 10, "0123456789", &n), noErr);
  EXPECT_EQ(n, 10u);
  u64 pos = 0;
  FS_GET_FORK_POSITION(fork, &pos);
  EXPECT_EQ(pos, 10u);
  char buf[16] = {};
  ASSERT_EQ(FS_READ_FORK(fork, fsFromStart, 4, 4, buf, &n), noErr);
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(FS_READ_FORK(fork, fsAtMark, 0, 8, buf, &n), eofErr);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(FS_SET_FORK_POSITION(fork, fsFromStart, 11), posErr);
  EXPECT_EQ(FS_SET_FORK_POSITION(fork, fsFromLEOF, -3), noErr);
  FS_GET_FORK_POSITION(fork, &pos);
  EXPECT_EQ(pos, 7u);
  ASSERT_EQ(FS_SET_FORK_SIZE(fork, fsFromStart, 5), noErr);
  FS_GET_FORK_POSITION(fork, &pos);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(FS_CLOSE_FORK(fork), noErr);
  EXPECT_EQ(vexa_test::read_file(tree / "data.bin"), "01234");
  if (!xattrs_work(tree)) GTEST_SKIP() << "no user extended attributes here";
  ASSERT_EQ(FS_OPEN_FORK(&f, kFS_RSRC_FORK, fsRdPerm, &fork), noErr);
  u64 size = 1;
  FS_GET_FORK_SIZE(fork, &size);
  EXPECT_EQ(size, 0u);  // no resource fork yet: empty
  FS_CLOSE_FORK(fork);
  ASSERT_EQ(FS_OPEN_FORK(&f, kFS_RSRC_FORK, fsRdWrPerm, &fork), noErr);
  ASSERT_EQ(FS_WRITE_FORK(fork, fsFromStart, 0, 3, "RSC", &n), noErr);
  ASSERT_EQ(FS_CLOSE_FORK(fork), noErr);
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&f, kFS_CAT_DATA_SIZES | kFS_CAT_RSRC_SIZES, &ci), noErr);
  EXPECT_EQ(ci.dataLogicalSize, 5u);
  EXPECT_EQ(ci.rsrcLogicalSize, 3u);
  ASSERT_EQ(FS_OPEN_FORK(&f, kFS_RSRC_FORK, fsRdPerm, &fork), noErr);
  ASSERT_EQ(FS_READ_FORK(fork, fsFromStart, 0, 3, buf, &n), noErr);
  EXPECT_EQ(std::string(buf, 3), "RSC");
  FS_CLOSE_FORK(fork);
}

// A seek within the length the fork already knows skips the size query; a cut through any
// fork of the file, or a write past the end, moves where seeks are refused.
TEST_F(FsTest, SeeksFollowTheForksLengthAfterWritesAndCuts) {
  vexa_test::write_file(tree / "seek.bin", "0123456789");
  FS_REF f = ref_of(tree / "seek.bin");
  s16 rw = 0, ro = 0;
  ASSERT_EQ(FS_OPEN_FORK(&f, kFS_DATA_FORK, fsRdWrPerm, &rw), noErr);
  ASSERT_EQ(FS_OPEN_FORK(&f, kFS_DATA_FORK, fsRdPerm, &ro), noErr);
  u64 n = 0;
  struct Step {
    const char *what;
    s64 cut, write_at;  // -1: none
    s16 fork;
    s64 seek;
    OSErr err;
  };
  const Step steps[] = {
      {"the end", -1, -1, ro, 10, noErr},
      {"past the end", -1, -1, ro, 11, posErr},
      {"past a cut made through the other fork", 4, -1, ro, 5, posErr},
      {"past a cut made through this fork", -1, -1, rw, 5, posErr},
      {"at the cut", -1, -1, ro, 4, noErr},
      {"within a write past the end", -1, 4, ro, 8, noErr},
      {"the end the write made", -1, -1, rw, 8, noErr},
      {"past it", -1, -1, rw, 9, posErr},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    if (s.cut >= 0) { ASSERT_EQ(FS_SET_FORK_SIZE(rw, fsFromStart, s.cut), noErr); }
    if (s.write_at >= 0) { ASSERT_EQ(FS_WRITE_FORK(rw, fsFromStart, s.write_at, 4, "abcd", &n), noErr); }
    EXPECT_EQ(FS_SET_FORK_POSITION(s.fork, fsFromStart, s.seek), s.err);
  }
  FS_CLOSE_FORK(ro);
  FS_CLOSE_FORK(rw);
  EXPECT_EQ(vexa_test::read_file(tree / "seek.bin"), "0123abcd");
}

TEST_F(FsTest, CopyForkRangeMovesBytesBetweenForks) {
  vexa_test::write_file(tree / "from.bin", "0123456789");
  vexa_test::write_file(tree / "to.bin", "abcdefghij");
  FS_REF from = ref_of(tree / "from.bin"), to = ref_of(tree / "to.bin");
  s16 in = 0, out = 0, ro = 0;
  ASSERT_EQ(FS_OPEN_FORK(&from, kFS_DATA_FORK, fsRdPerm, &in), noErr);
  ASSERT_EQ(FS_OPEN_FORK(&to, kFS_DATA_FORK, fsRdWrPerm, &out), noErr);
  ASSERT_EQ(FS_OPEN_FORK(&to, kFS_DATA_FORK, fsRdPerm, &ro), noErr);
  struct Case {
    const char *what;
    s16 from, to;
    s64 from_at, to_at;
    u64 count;
    OSErr err;
    u64 actual;
    const char *after;  // the destination afterwards
  };
  const Case cases[] = {
      {"a range to another place", in, out, 2, 5, 3, noErr, 3, "abcde234ij"},
      {"past the source's end: what there was", in, out, 8, 0, 5, eofErr, 2, "89cde234ij"},
      {"into a read-only fork", in, ro, 0, 0, 4, wrPermErr, 0, "89cde234ij"},
      {"a fork onto itself", out, out, 0, 5, 2, paramErr, 0, "89cde234ij"},
      {"a reference that is not open", in, s16(out + 100), 0, 0, 2, rfNumErr, 0, "89cde234ij"},
  };
  for (const Case &c : cases) {
    u64 actual = 99;
    EXPECT_EQ(FS_COPY_FORK_RANGE(c.from, c.from_at, c.to, c.to_at, c.count, &actual), c.err) << c.what;
    EXPECT_EQ(actual, c.actual) << c.what;
    EXPECT_EQ(vexa_test::read_file(tree / "to.bin"), c.after) << c.what;
  }
  u64 mark = 0;
  FS_GET_FORK_POSITION(out, &mark);
  EXPECT_EQ(mark, 2u);  // after the last bytes that moved
  FS_CLOSE_FORK(in);
  FS_CLOSE_FORK(out);
  FS_CLOSE_FORK(ro);
}

// A cache hint changes no byte and refuses only what names no open fork or no hint.
TEST_F(FsTest, CacheHintsLeaveTheBytesAndRefuseWhatTheyCannotName) {
  vexa_test::write_file(tree / "hinted.bin", "0123456789");
  FS_REF ref = ref_of(tree / "hinted.bin");
  s16 fork = 0;
  ASSERT_EQ(FS_OPEN_FORK(&ref, kFS_DATA_FORK, fsRdWrPerm, &fork), noErr);
  char buf[4] = {};
  u64 got = 0;
  ASSERT_EQ(FS_WRITE_FORK(fork, fsFromStart, 2, 2, "AB", &got), noErr);  // a page waiting to be written
  struct Case {
    const char *what;
    s16 fork;
    s64 at;
    u64 count;
    u8 advice;
    OSErr err;
  };
  const Case cases[] = {
      {"dropping a range", fork, 0, 10, kFS_CACHE_DONT_NEED, noErr},
      {"reading ahead past the end", fork, 4, 100, kFS_CACHE_WILL_NEED, noErr},
      {"reading ahead from another thread", fork, 0, 100, kFS_CACHE_WILL_NEED_LATER, noErr},
      {"an empty range", fork, 3, 0, kFS_CACHE_DONT_NEED, noErr},
      {"a position before the start", fork, -1, 2, kFS_CACHE_DONT_NEED, paramErr},
      {"no read-ahead of the system's own", fork, 0, 0, kFS_CACHE_NO_READ_AHEAD, noErr},
      {"the system's read-ahead again, any range", fork, 5, 3, kFS_CACHE_READ_AHEAD, noErr},
      {"no such hint", fork, 0, 2, 0, paramErr},
      {"no such hint past the last", fork, 0, 2, u8(kFS_CACHE_WILL_NEED_LATER + 1), paramErr},
      {"a reference that is not open", s16(fork + 100), 0, 2, kFS_CACHE_DONT_NEED, rfNumErr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FS_ADVISE_FORK_CACHE(c.fork, c.at, c.count, c.advice), c.err) << c.what;
    EXPECT_EQ(vexa_test::read_file(tree / "hinted.bin"), "01AB456789") << c.what;
  }
  ASSERT_EQ(FS_READ_FORK(fork, fsFromStart, 1, 4, buf, &got), noErr);
  EXPECT_EQ(std::string(buf, 4), "1AB4");
  FS_CLOSE_FORK(fork);
}

// Advice given from another thread holds a descriptor of its own until it is given: the
// fork closes at once, and every such descriptor is closed again afterwards.
TEST_F(FsTest, AdviceFromAnotherThreadGivesBackItsDescriptors) {
  const auto descriptors = [] {
    size_t n = 0;
    for (const auto &e : fsys::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
    return n;
  };
  vexa_test::write_file(tree / "ahead.bin", std::string(1 << 16, 'r'));
  ASSERT_TRUE(FS_ADVICE_WAIT_GIVEN(60000));
  const size_t before = descriptors();
  for (int round = 0; round < 50; ++round) {
    FS_REF ref = ref_of(tree / "ahead.bin");
    s16 fork = 0;
    ASSERT_EQ(FS_OPEN_FORK(&ref, kFS_DATA_FORK, fsRdPerm, &fork), noErr);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(FS_ADVISE_FORK_CACHE(fork, k * 4096, 4096, kFS_CACHE_WILL_NEED_LATER), noErr);
    char c = 0;
    u64 got = 0;
    ASSERT_EQ(FS_READ_FORK(fork, fsFromStart, round, 1, &c, &got), noErr);
    EXPECT_EQ(c, 'r');
    ASSERT_EQ(FS_CLOSE_FORK(fork), noErr);
  }
  ASSERT_TRUE(FS_ADVICE_WAIT_GIVEN(60000)) << "the advice was not given within a minute";
  EXPECT_EQ(descriptors(), before);
}

// Advice for later over a stretch far longer than the system reads of one advice (its
// read-ahead window) has the whole stretch read, not only its start: once the advice is
// given, every page of the stretch is in memory or on its way, however the fork is open and
// wherever the stretch lies.
TEST_F(FsTest, AdviceFromAnotherThreadAsksForALongStretchWhole) {
  constexpr u64 kBytes = 48u << 20;
  const s64 page = ::sysconf(_SC_PAGESIZE);
  struct Case {
    const char *what;
    s8 permission;
    u64 at, count;
  };
  const Case cases[] = {
      {"the whole file", fsRdPerm, 0, kBytes},
      {"the whole file, the fork open for writing too", fsRdWrPerm, 0, kBytes},
      {"from the middle to past the end", fsRdPerm, kBytes / 2 + u64(page) * 3, kBytes},
      {"a stretch inside", fsRdPerm, kBytes / 8, kBytes / 2},
  };
  for (const Case &c : cases) {
    // A new file each time: the pages of the one before may still be on their way.
    const fsys::path file = tree / "long.bin";
    vexa_test::write_file(file, std::string(kBytes, 'w'));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const u64 count = std::min(c.count, kBytes - c.at);
    // The pages the system holds of the stretch, read or being read (cachestat, Linux 6.5).
    const auto held = [fd, &c, count]() -> s64 {
      struct {
        u64 off, len;
      } range{c.at, count};
      struct {
        u64 cache, dirty, writeback, evicted, recentlyEvicted;
      } stat{};
      constexpr long kCachestat = 451;
      return ::syscall(kCachestat, fd, &range, &stat, 0) == 0 ? s64(stat.cache) : -1;
    };
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const s64 pages = s64(count) / page, dropped = held();
    if (dropped < 0 || dropped > pages / 8) {
      ::close(fd);
      GTEST_SKIP() << "no page count, or the file system keeps the file's pages in memory";
    }
    FS_REF ref = ref_of(file);
    s16 fork = 0;
    ASSERT_EQ(FS_OPEN_FORK(&ref, kFS_DATA_FORK, c.permission, &fork), noErr) << c.what;
    ASSERT_EQ(FS_ADVISE_FORK_CACHE(fork, s64(c.at), c.count, kFS_CACHE_WILL_NEED_LATER), noErr) << c.what;
    ASSERT_EQ(FS_CLOSE_FORK(fork), noErr) << c.what;
    ASSERT_TRUE(FS_ADVICE_WAIT_GIVEN(60000)) << c.what << ": the advice was not given within a minute";
    // Nearly all of it: a machine short of memory may take a few pages back at once, while
    // the system's own read-ahead alone would bring in a few hundred at most.
    EXPECT_GE(held(), pages - pages / 32) << c.what;
    ::close(fd);
    fsys::remove(file);
  }
}

TEST_F(FsTest, SymbolicLinksAreAliases) {
  fsys::create_directories(tree / "target");
  vexa_test::write_file(tree / "target" / "clip.dv", "x");
  fsys::create_directory_symlink(tree / "target", tree / "link to folder");
  fsys::create_symlink(tree / "target" / "clip.dv", tree / "link to clip");
  fsys::create_symlink(tree / "nowhere", tree / "broken");
  FS_REF lf = ref_of(tree / "link to folder");
  EXPECT_FALSE(lf.isFolder);  // not followed
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&lf, kFS_CAT_FINDER, &ci), noErr);
  EXPECT_TRUE(ci.finderInfo.flags & kIsAlias);
  EXPECT_EQ(ci.finderInfo.type, FOURCC("fdrp"));
  s16 fork;
  EXPECT_EQ(FS_OPEN_FORK(&lf, kFS_DATA_FORK, fsRdPerm, &fork), permErr);
  bool folder = false, alias = false;
  ASSERT_EQ(FS_RESOLVE_ALIAS(&lf, &folder, &alias), noErr);
  EXPECT_TRUE(folder);
  EXPECT_TRUE(alias);
  EXPECT_EQ(lf.nodeID, dir_id(tree / "target"));
  FS_REF lc = ref_of(tree / "link to clip");
  ASSERT_EQ(FS_RESOLVE_ALIAS(&lc, &folder, &alias), noErr);
  EXPECT_FALSE(folder);
  EXPECT_EQ(Str(lc.name), "clip.dv");
  EXPECT_EQ(lc.parentID, dir_id(tree / "target"));
  FS_REF b = ref_of(tree / "broken");
  EXPECT_EQ(FS_RESOLVE_ALIAS(&b, &folder, &alias), fnfErr);
  FS_REF plain = ref_of(tree / "target" / "clip.dv");
  ASSERT_EQ(FS_RESOLVE_ALIAS(&plain, &folder, &alias), noErr);
  EXPECT_FALSE(alias);
}

}  // namespace
