/*
 * Runs the folder, volume and colon path functions against real folders, files, links and mounts
 * on disk. Many tests build something, turn its Unix path into an FT_SPEC with spec_of, and
 * compare the ids and names that the functions return with that spec. A folder's spec from spec_of
 * has the folder's own id in parID and an empty name, while a listed file has the id of the folder
 * that holds it. The desktop callback and the credentials folder outlive a single call, so the
 * fixture sets or clears them around each test.
 */
#include "qx_dirs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "credentials.h"
#include "fs.h"
#include "fs_fixture.h"
#include "qx_mem.h"
#include "counted.h"
#include "fixed_clock.h"
#include "message_texts.h"
#include "test_support.h"

namespace fsys = std::filesystem;

namespace {

using vexa_test::SetCounted;
using vexa_test::Str;
using Name = vexa_test::Counted;

// Held in a global because the callback is a plain function with no argument to carry a path; it
// must be set before a root list is asked for.
fsys::path gDesktop;
Boolean desktop(FT_SPEC *out) { return FT_SPEC_FROM_UNIX_PATH(gDesktop.c_str(), out); }

class DirsTest : public vexa_test::FsTreeTest {
 protected:
  std::string colon;  // the colon path of tree, with its trailing ':'

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FsTreeTest::SetUp());
    CRED_SET_FOLDER(settings.c_str());
    colon = "Root:";
    // The tree's path is cut into its parts behind the volume name: /tmp/x becomes Root:tmp:x:
    // with the closing colon.
    for (auto &part : fsys::relative(tree, "/")) colon += part.string() + ":";
  }
  void TearDown() override {
    // Without this the callback would stay set for the next test and add a desktop to its root
    // list.
    FT_SET_DESKTOP_PROC(nullptr);
    FsTreeTest::TearDown();
  }
  void AfterUnmount() override { CRED_SET_FOLDER(nullptr); }
  FT_SPEC spec_of(const fsys::path &p) {
    FT_SPEC s;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(p.c_str(), &s)) << p;
    return s;
  }
};

TEST_F(DirsTest, FoldersParentsAndIds) {
  fsys::create_directories(tree / "News");
  FT_SPEC news = spec_of(tree / "News");
  FT_SPEC t = spec_of(tree);
  EXPECT_TRUE(FT_DIR_EXISTS(&news));
  EXPECT_EQ(news.name[0], 0);
  FT_SPEC zero;
  FT_INIT_SPEC(&zero);
  EXPECT_FALSE(FT_DIR_EXISTS(&zero));
  u8 name[256];
  EXPECT_EQ(FT_DIRNAME_FROM_DIRID(&news, name), noErr);
  EXPECT_EQ(Str(name), "News");

  FT_SPEC out;
  EXPECT_TRUE(FT_GET_PARENT_ID(&news, &out));
  EXPECT_EQ(out.parID, t.parID);
  EXPECT_TRUE(FT_DIR_EQUAL(&out, &t));
  FT_SPEC root;
  ASSERT_TRUE(FT_GET_ROOT_FROM_DIRID(&news, &root));
  // The root folder of a volume has id 2. It has no parent folder, so the call fails with id 1,
  // while an id that leads nowhere, below, fails with both numbers zero.
  EXPECT_EQ(root.parID, 2);
  EXPECT_FALSE(FT_GET_PARENT_ID(&root, &out));
  EXPECT_EQ(out.parID, 1);
  FT_SPEC gone = news;
  gone.parID = 0x6FFFFFF0;
  EXPECT_FALSE(FT_GET_PARENT_ID(&gone, &out));
  EXPECT_EQ(out.vRefNum, 0);
  EXPECT_EQ(out.parID, 0);

  // Existing, created, and in place.
  EXPECT_TRUE(FT_GET_DIR_ID(&t, QXP("News"), &out, false));
  EXPECT_EQ(out.parID, news.parID);
  EXPECT_FALSE(FT_GET_DIR_ID(&t, QXP("Later"), &out, false));
  EXPECT_EQ(out.parID, 0);
  EXPECT_TRUE(FT_GET_DIR_ID(&t, QXP("Later"), &out, true));
  EXPECT_TRUE(fsys::is_directory(tree / "Later"));
  EXPECT_EQ(out.parID, spec_of(tree / "Later").parID);
  // Input and output are the same spec here, so the function must be done with the parent before
  // it writes the result.
  FT_SPEC inplace = t;
  EXPECT_TRUE(FT_GET_DIR_ID(&inplace, QXP("News"), &inplace, false));
  EXPECT_EQ(inplace.parID, news.parID);
  vexa_test::write_file(tree / "plain", "x");
  // The create flag does not help when a file has the name, and ".." is not taken as a folder
  // name. The count of 3 below is News, Later and plain.
  EXPECT_FALSE(FT_GET_DIR_ID(&t, QXP("plain"), &out, true));
  EXPECT_FALSE(FT_GET_DIR_ID(&t, QXP(".."), &out, true));
  EXPECT_EQ(FT_COUNT_FILES_IN_DIR(&t), 3);
}

TEST_F(DirsTest, ItemsByIndexAndLists) {
  // The names put the folder between the two files, so the checks show that items are numbered
  // from 1 by name, with folders and files mixed.
  fsys::create_directories(tree / "b-folder");
  vexa_test::write_file(tree / "a.mov", "1");
  vexa_test::write_file(tree / "c.txt", "22");
  FT_SPEC t = spec_of(tree);
  FT_SPEC out;
  FT_FINFO info;
  ASSERT_EQ(FT_GETNTH_FILE(&t, 1, &out, &info, false), noErr);
  EXPECT_EQ(Str(out.name), "a.mov");
  EXPECT_EQ(out.parID, t.parID);
  EXPECT_EQ(info.type, FOURCC("MooV"));  // no stored type: from the extension
  ASSERT_EQ(FT_GETNTH_FILE(&t, 2, &out, &info, false), noErr);
  // A folder comes back as its own id with an empty name; a file comes back as the id of t plus
  // its name.
  EXPECT_EQ(out.name[0], 0);
  EXPECT_EQ(out.parID, spec_of(tree / "b-folder").parID);
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  EXPECT_EQ(FT_GETNTH_FILE(&t, 4, &out, &info, false), -43);
  EXPECT_EQ(FT_GETNTH_FILE(&t, 3, &out, nullptr, false), noErr);

  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  ASSERT_EQ(FT_GET_FILES(&t, &specs, &infos, false), 3);
  EXPECT_EQ(Str(specs[2].name), "c.txt");
  EXPECT_EQ(infos[2].type, FOURCC("TEXT"));
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
  // With nowhere to put a list the result is 0, not the number of items; FT_COUNT_FILES_IN_DIR
  // gives that.
  EXPECT_EQ(FT_GET_FILES(&t, nullptr, nullptr, false), 0);
}

// A drop folder can hold more than a signed 16-bit index reaches: lists go past 32767, and
// past the 65535 their count can say, the cut is reported instead of hidden.
TEST_F(DirsTest, BigFoldersAreListedPast32767AndACutIsReported) {
  ASSERT_TRUE(vexa_test::StartCoreAtT0());
  ap.running = 1;
  // Makes only the files numbered from the first argument up to, not including, the second, so the
  // second case adds 25600 to the 40000 there. Fixed-width numbers keep name order equal to number
  // order. A failed assertion inside leaves only the lambda, which is why the call is wrapped.
  auto fill = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%06d", i);
      const int fd = ::open((tree / "Drop" / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
  };
  fsys::create_directories(tree / "Drop");
  struct Case {
    int items;
    u16 listed;
    bool cut_reported;
  };
  const Case cases[] = {{.items = 40000, .listed = 40000, .cut_reported = false},
                        {.items = 65600, .listed = 65535, .cut_reported = true}};
  int made = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.items);
    ASSERT_NO_FATAL_FAILURE(fill(made, c.items));
    made = c.items;
    FS_RESET();  // a fresh listing of the folder
    QX_CORE_ERROR_HISTORY_CLEAR();
    FT_SPEC drop = spec_of(tree / "Drop");
    FT_SPEC *specs = nullptr;
    ASSERT_EQ(FT_GET_FILES(&drop, &specs, nullptr, false), c.listed);
    // Adding 100000 and dropping the first digit pads the number to five digits: 39999 becomes
    // 139999, then f039999.
    EXPECT_EQ(Str(specs[c.listed - 1].name), "f0" + std::to_string(c.listed - 1 + 100000).substr(1));
    MEM_DISPOSE_PTR(&specs);
    EXPECT_EQ(FT_COUNT_FILES_IN_DIR(&drop), std::min(c.items, 0xFFFF));
    const std::vector<std::string> said = vexa_test::DrainMessages();
    const std::string cut = "Folder listing cut at 65535 of " + std::to_string(c.items) + " items";
    // The whole list is compared, so a cut must give exactly one message although both the listing
    // and the count ran before it.
    EXPECT_EQ(said, c.cut_reported ? std::vector<std::string>{cut} : std::vector<std::string>{});
  }
}

TEST_F(DirsTest, AliasesResolveInListings) {
  fsys::create_directories(tree / "target");
  fsys::create_directories(tree / "list");
  fsys::create_directory_symlink(tree / "target", tree / "list" / "to folder");
  FT_SPEC l = spec_of(tree / "list");
  FT_SPEC out;
  FT_FINFO info;
  ASSERT_EQ(FT_GETNTH_FILE(&l, 1, &out, &info, false), noErr);
  EXPECT_TRUE(info.flags & 0x8000);
  EXPECT_EQ(Str(out.name), "to folder");
  // With true the link is followed: the flag is gone and the spec names the target by its parent
  // folder's id and its name, not by its own id as for a plain folder in a list.
  ASSERT_EQ(FT_GETNTH_FILE(&l, 1, &out, &info, true), noErr);
  EXPECT_FALSE(info.flags & 0x8000);
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  EXPECT_EQ(Str(out.name), "target");
  EXPECT_EQ(out.parID, spec_of(tree).parID);
}

TEST_F(DirsTest, RootListHasVolumesThenDesktop) {
  gDesktop = tree / "Desktop";
  fsys::create_directories(gDesktop);
  vexa_test::write_file(gDesktop / "note.txt", "n");
  FT_SET_DESKTOP_PROC(desktop);
  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  // A null folder asks for the top list. The desktop holds one file, so it adds one item, found
  // right after the volumes at index nvol.
  u16 n = FT_GET_FILES(nullptr, &specs, &infos, false);
  u16 nvol = FT_GET_VOLUMES(nullptr);
  ASSERT_EQ(n, nvol + 1);
  EXPECT_EQ(Str(specs[0].name), "Root");
  EXPECT_EQ(specs[0].parID, 2);
  EXPECT_STREQ(specs[0].path, "Root:");
  EXPECT_EQ(infos[0].type, FOURCC("disk"));
  EXPECT_EQ(Str(specs[nvol].name), "note.txt");
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

TEST_F(DirsTest, Volumes) {
  FT_VOLUME *list = nullptr;
  u16 n = FT_GET_VOLUMES(&list);
  ASSERT_GE(n, 1);
  EXPECT_EQ(Str(list[0].name), "Root");
  EXPECT_EQ(Str(list[0].pathname), "Root:");
  s16 vref = 0;
  EXPECT_TRUE(FT_FIND_VOL(QXP("ROOT"), &vref));
  EXPECT_EQ(vref, list[0].vRefNum);
  MEM_DISPOSE_PTR(&list);
  Name name("Root");
  FT_SPEC s;
  FT_INIT_SPEC(&s);
  EXPECT_EQ(FT_VREF_FROM_VOLNAME(name, &s), noErr);
  EXPECT_EQ(FT_VREF_FROM_VOLNAME(name, &s), noErr);  // the caller's text is left alone
  EXPECT_EQ(Str(name), "Root");
  EXPECT_EQ(s.vRefNum, vref);
  EXPECT_EQ(FT_VREF_FROM_VOLNAME(QXP("Nowhere"), &s), nsvErr);
  u8 vname[256];
  EXPECT_EQ(FT_VOLNAME_FROM_VREF(&s, vname), noErr);
  EXPECT_EQ(Str(vname), "Root");
  Boolean copy = true, remote = true, search = true;
  EXPECT_TRUE(FT_GETV_INFO(&s, &copy, &remote, &search));
  EXPECT_FALSE(remote);
  EXPECT_FALSE(copy);
  // No AFP client: only an already mounted volume answers true.
  EXPECT_TRUE(FT_AFP_MOUNT_VOLUME(QXP("ed"), QXP("pw"), QXP("Root"), QXP("server"), QXP("*"), false));
  EXPECT_FALSE(FT_AFP_MOUNT_VOLUME(QXP("ed"), QXP("pw"), QXP("Clips"), QXP("server"), QXP("*"), false));
}

TEST_F(DirsTest, ColonPathsToSpecsAndBack) {
  fsys::create_directories(tree / "Folder" / "Caf\xC3\xA9 a:b");
  vexa_test::write_file(tree / "Folder" / "Caf\xC3\xA9 a:b" / "File.dv", "x");
  FT_SPEC folder = spec_of(tree / "Folder");
  FT_SPEC deep = spec_of(tree / "Folder" / "Caf\xC3\xA9 a:b");
  FT_SPEC out;
  FT_INIT_SPEC(&out);
  // The last part need not exist: the spec gets the id of the folder before it and the name as
  // given. A missing folder on the way does fail, as Nothing does below.
  ASSERT_TRUE(FT_PATHNAME2FSSpec(Name(colon + "Folder:Missing.dv"), &out, 0));
  EXPECT_EQ(out.parID, folder.parID);
  EXPECT_EQ(Str(out.name), "Missing.dv");
  // A closing colon names the folder itself: its own id, but with its name filled in, unlike the
  // empty name spec_of gives.
  ASSERT_TRUE(FT_PATHNAME2FSSpec(Name(colon + "Folder:"), &out, 0));
  EXPECT_EQ(out.parID, folder.parID);
  EXPECT_EQ(Str(out.name), "Folder");
  // A colon in a Unix name becomes a slash, since the colon separates folders here, and the two
  // UTF-8 bytes C3 A9 become the one byte E9.
  std::string deep_path = colon + "Folder:Caf\xE9 a/b:File.dv";
  ASSERT_TRUE(FT_PATHNAME2FSSpec(Name(deep_path), &out, 0));
  EXPECT_EQ(out.parID, deep.parID);
  u8 path[256];
  ASSERT_EQ(FT_FSSpec2PATHNAME(&out, path), 0);
  EXPECT_EQ(Str(path), deep_path);
  EXPECT_FALSE(FT_PATHNAME2FSSpec(Name(colon + "Nothing:File.dv"), &out, 0));
  EXPECT_FALSE(FT_PATHNAME2FSSpec(Name("Unmounted:Folder:File"), &out, 0));
  EXPECT_FALSE(FT_PATHNAME2FSSpec(QXP(""), &out, 0));
  ASSERT_TRUE(FT_PATHNAME2FSSpec(QXP("Root:"), &out, 0));
  EXPECT_EQ(out.parID, 2);
  EXPECT_EQ(Str(out.name), "Root");
  // A path that begins with ':' is taken on the given volume, from above its root.
  ASSERT_TRUE(FT_PATHNAME2FSSpec(Name(":" + colon + "Folder:x"), &out, folder.vRefNum));
  EXPECT_EQ(out.parID, folder.parID);
  EXPECT_FALSE(FT_PATHNAME2FSSpec(Name(":" + colon + "Folder:x"), &out, -3000));
  // After the leading colon the volume's own name is still expected, so a folder name in its place
  // finds nothing.
  EXPECT_FALSE(FT_PATHNAME2FSSpec(Name(":Folder:x"), &out, folder.vRefNum));
  // "::" goes up one folder.
  ASSERT_TRUE(FT_PATHNAME2FSSpec(Name(colon + "Folder::Folder:y"), &out, 0));
  EXPECT_EQ(out.parID, folder.parID);
}

TEST_F(DirsTest, PathPastTheLimitIsAnError) {
  // Folders whose names together pass 255 characters.
  fsys::path deep = tree;
  for (int i = 0; i < 4; ++i) deep /= std::string(60, char('a' + i));
  fsys::create_directories(deep);
  FT_SPEC s = spec_of(deep);
  u8 path[256];
  EXPECT_NE(FT_FSSpec2PATHNAME(&s, path), 0);  // never a path with folders left out
  // And a name that does not fit behind the folders.
  fsys::path shallow = tree / std::string(60, 'x');
  fsys::create_directories(shallow);
  FT_SPEC f = spec_of(shallow);
  ASSERT_EQ(FT_FSSpec2PATHNAME(&f, path), 0);
  // One character more than the room left: with a path of 100 the name has 156, 256 together, and
  // a counted text holds at most 255.
  std::string name(255 - path[0] + 1, 'n');
  f.name[0] = u8(name.size());
  std::memcpy(f.name + 1, name.data(), name.size());
  EXPECT_NE(FT_FSSpec2PATHNAME(&f, path), 0);
}

TEST_F(DirsTest, RemountableSpecs) {
  fsys::create_directories(tree / "Drop");
  FT_SPEC drop = spec_of(tree / "Drop");
  FT_SPEC_EXT ext;
  std::memset(&ext, 0, sizeof ext);
  ASSERT_TRUE(FT_FSPEC_MAKE(&ext, &drop));
  EXPECT_EQ(ext.flags, u32(kFT_SPEC_EXT_FOLDER));
  EXPECT_EQ(Str(ext.volume_name), "Root");
  EXPECT_TRUE(FT_FSPEC_RESOLVE(&ext));
  // A stale volume reference is found again by the volume's name.
  ext.spec.vRefNum = -3000;
  EXPECT_TRUE(FT_FSPEC_RESOLVE(&ext));
  EXPECT_EQ(ext.spec.vRefNum, drop.vRefNum);
  // A network volume that is not mounted cannot be mounted here.
  FT_SPEC_EXT net = ext;
  net.spec.vRefNum = -3000;
  SetCounted(net.volume_name, "Clips");
  SetCounted(net.server_volume, "Clips");
  SetCounted(net.server_name, "server");
  net.flags |= kFT_SPEC_EXT_NETWORK;
  EXPECT_FALSE(FT_FSPEC_RESOLVE(&net));
}

TEST_F(DirsTest, RemountedVolumeIsFoundByName) {
  if (!mount_tmpfs(vols / "Media")) GTEST_SKIP() << "cannot mount a tmpfs here";
  FT_SPEC media;
  ASSERT_EQ(FT_VREF_FROM_VOLNAME(QXP("Media"), &media), noErr);
  media.parID = 2;
  media.name[0] = 0;
  FT_SPEC_EXT ext;
  std::memset(&ext, 0, sizeof ext);
  // Must run while the volume is mounted, as the volume name it stores is what finds the new mount
  // later.
  FT_FSPEC_MAKE(&ext, &media);
  ::umount2((vols / "Media").c_str(), MNT_DETACH);
  mounts.clear();
  EXPECT_FALSE(FT_DIR_EXISTS(&ext.spec));
  ASSERT_TRUE(mount_tmpfs(vols / "Media"));
  EXPECT_TRUE(FT_FSPEC_RESOLVE(&ext));
  EXPECT_NE(ext.spec.vRefNum, media.vRefNum);
  EXPECT_TRUE(FT_DIR_EXISTS(&ext.spec));
}

TEST_F(DirsTest, StoredRemountableSpecHasNoPassword) {
  FT_SPEC_EXT ext;
  std::memset(&ext, 0, sizeof ext);
  ext.spec.vRefNum = -101;
  ext.spec.parID = 77;
  SetCounted(ext.volume_name, "Clips");
  SetCounted(ext.server_name, "server");
  SetCounted(ext.zone_name, "*");
  SetCounted(ext.user_name, "ed");
  SetCounted(ext.password, "hunter2");
  SetCounted(ext.server_volume, "Clips");
  ext.flags = kFT_SPEC_EXT_NETWORK;
  u8 rec[kFT_SPEC_EXT_SIZE];
  FT_SPEC_EXT_ENCODE(&ext, rec, kFT_SPEC_BIG_ENDIAN);
  // The text fields lie 33 bytes apart, a length byte and room for 32 characters, from 522 and 555
  // on to 687. Some literals are split because C and e are hex digits and would be read as part of
  // the \x escape.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 522), 6), "\x05" "Clips");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 555), 7), "\x06server");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 621), 3), "\x02" "ed");
  for (int i = 654; i < 687; ++i) EXPECT_EQ(rec[i], 0) << i;  // the password field is empty
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 687), 6), "\x05" "Clips");
  EXPECT_EQ(rec[723], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), sizeof rec).find("hunter2"), std::string::npos);
  FT_SPEC_EXT back;
  FT_SPEC_EXT_DECODE(rec, &back, kFT_SPEC_BIG_ENDIAN);
  EXPECT_EQ(back.spec.parID, 77);
  EXPECT_EQ(Str(back.user_name), "ed");
  EXPECT_EQ(back.password[0], 0);
  EXPECT_EQ(back.flags, u32(kFT_SPEC_EXT_NETWORK));
  // The password goes to the credentials file instead.
  ASSERT_TRUE(FT_FSPEC_STORE_PASSWORD(&ext));
  EXPECT_EQ(ext.password[0], 0);
  u8 pw[256];
  ASSERT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("ed"), pw), noErr);
  EXPECT_EQ(Str(pw), "hunter2");
  // Old records that still carry one keep it in memory only.
  rec[654] = 3;
  std::memcpy(rec + 655, "old", 3);
  // The record was written big-endian, so its numbers come out wrong in this order; only the
  // password text, which has no byte order, is checked.
  FT_SPEC_EXT_DECODE(rec, &back, kFT_SPEC_LITTLE_ENDIAN);
  EXPECT_EQ(Str(back.password), "old");
  u8 again[kFT_SPEC_EXT_SIZE];
  FT_SPEC_EXT_ENCODE(&back, again, kFT_SPEC_LITTLE_ENDIAN);
  EXPECT_EQ(again[654], 0);
}

}  // namespace
