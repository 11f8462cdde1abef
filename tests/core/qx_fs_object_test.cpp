// File-system objects on fixture trees: kinds, existence, children and parents, colon paths,
// object URLs to specs and back, iterators with their filters and flags, properties, and
// the in-use test's rules against a fixed clock.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proc.h"
#include "qx_fs_object_fixture.h"
#include "qx_mem.h"

namespace {

using namespace fsobj_test;
using vexa_test::Counted;
using vexa_test::write_file;

// Builds a spec from bare numbers without touching the disk, so a test can describe volumes and
// folders that do not exist. The name becomes a counted string: its length goes into byte 0 as a
// u8 and the text follows from byte 1, so the name must fit the spec's name field. The braces zero
// everything else first.
FT_SPEC Make(s16 v, s32 d, const std::string &name, const char *path = "") {
  FT_SPEC s{};
  s.vRefNum = v;
  s.parID = d;
  s.name[0] = u8(name.size());
  std::memcpy(s.name + 1, name.data(), name.size());
  // The bound cuts a long path to the field and keeps it terminated.
  std::snprintf(s.path, sizeof s.path, "%s", path);
  return s;
}

// Sets the invisible flag of an item's finder information.
void Hide(const FT_SPEC &item) {
  // The finder information is read, changed by one bit and written back, so the other flags and
  // the type and creator survive. An ASSERT in here leaves only this helper, which is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  FS_REF r;
  ASSERT_EQ(FS_MAKE_REF(item.vRefNum, item.parID, item.name, &r), noErr);
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_FINDER, &ci), noErr);
  ci.finderInfo.flags |= kIsInvisible;
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_FINDER, &ci), noErr);
}

// Support for user attributes depends on the file system under the folder, so the answer comes
// from really setting one there on an empty probe file. The file is removed before returning, or
// it would turn up in listings of that folder.
bool XattrsWork(const fsys::path &dir) {
  fsys::path p = dir / "xattr-probe";
  write_file(p, "");
  bool ok = ::setxattr(p.c_str(), "user.probe", "1", 1, 0) == 0;
  fsys::remove(p);
  return ok;
}

// ---- kinds and specs ----------------------------------------------------------------------

TEST(FsObjSpec, ValidationBitsAndKinds) {
  // In these rows 0x1 follows the name, 0x4 the volume number and 0x8 the path text. 0x2 needs a
  // folder id together with a volume: volume 0 with folder 17 and name "x" gives just 0x1. A full
  // item adds up to 0xE7, a folder to 0xC6. With folder id 0 the kind stays volume even when a
  // name is given.
  struct Case {
    FT_SPEC spec;
    u32 bits;
    u32 kind;
  } cases[] = {
      {Make(-2, 17, "clip.dv"), 0x1 | 0x2 | 0x4 | 0x20 | 0x40 | 0x80, kQX_FS_OBJ_KIND_ITEM},
      {Make(-2, 17, ""), 0x2 | 0x4 | 0x40 | 0x80, kQX_FS_OBJ_KIND_FOLDER},
      {Make(-2, 0, ""), 0x4 | 0x80, kQX_FS_OBJ_KIND_VOLUME},
      {Make(-2, 0, "x"), 0x1 | 0x4 | 0x80, kQX_FS_OBJ_KIND_VOLUME},
      {Make(0, 17, "x"), 0x1, kQX_FS_OBJ_KIND_NONE},
      {Make(0, 0, "", "Media:"), 0x8, kQX_FS_OBJ_KIND_NONE},
      {Make(0, 0, ""), 0, kQX_FS_OBJ_KIND_NONE},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(_QX_FS_OBJ_SPEC_VALIDATE(&c.spec), c.bits) << Str(c.spec.name);
    EXPECT_EQ(QX_FS_OBJ_KIND(&c.spec), c.kind) << Str(c.spec.name);
  }
  // A null spec is a permitted argument and answers like an empty record: no bits, no kind.
  EXPECT_EQ(_QX_FS_OBJ_SPEC_VALIDATE(nullptr), 0u);
  EXPECT_EQ(QX_FS_OBJ_KIND(nullptr), 0u);
}

TEST(FsObjSpec, MakeAndEquality) {
  // The folder carries a name that must not reach the result, and out starts with other values in
  // all three fields, so a field left unwritten would show.
  FT_SPEC folder = Make(-2, 17, "ignored"), out = Make(-3, 4, "old");
  QX_FS_OBJ_FSPEC_MAKE(kQX_FS_OBJ_KIND_ITEM, &folder, Counted("clip.dv"), &out);
  EXPECT_EQ(out.vRefNum, -2);
  EXPECT_EQ(out.parID, 17);
  EXPECT_EQ(Str(out.name), "clip.dv");
  // Source name and destination are the same memory here. Clearing out before the name has been
  // taken would lose "clip.dv".
  QX_FS_OBJ_FSPEC_MAKE(kQX_FS_OBJ_KIND_ITEM, &out, out.name, &out);  // its own name
  EXPECT_EQ(Str(out.name), "clip.dv");
  QX_FS_OBJ_FSPEC_MAKE(kQX_FS_OBJ_KIND_FOLDER, &folder, nullptr, &out);
  EXPECT_EQ(Str(out.name), "");
  EXPECT_EQ(out.parID, 17);
  // Kind 3 is neither item nor folder. The snapshot shows that such a call leaves out untouched
  // byte for byte, not merely that it sets no name.
  FT_SPEC before = out;
  QX_FS_OBJ_FSPEC_MAKE(3, &folder, Counted("x"), &out);
  EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);

  // a and b differ only in letter case, c only in the folder from b, and d in volume and name. So
  // each comparison below turns on one part: names match without regard to case, while another
  // folder or volume makes the specs differ.
  FT_SPEC a = Make(-2, 17, "Clip.DV"), b = Make(-2, 17, "clip.dv"), c = Make(-2, 18, "clip.dv"),
          d = Make(-5, 17, "other");
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&a, &b));
  EXPECT_FALSE(QX_FS_OBJ_FSPEC_EQUAL(&a, &c));
  // Only the parts named in the mask are compared: a and c share name and volume, so folder 17
  // against 18 does not matter here. With mask 0 nothing is compared and even a and d count as
  // equal.
  EXPECT_TRUE(QX_FS_OBJ_EQUAL(&a, &c, kQX_FS_EQUAL_NAME | kQX_FS_EQUAL_VOLUME));
  EXPECT_FALSE(QX_FS_OBJ_EQUAL(&a, &c, kQX_FS_EQUAL_FOLDER));
  EXPECT_FALSE(QX_FS_OBJ_EQUAL(&a, &d, kQX_FS_EQUAL_VOLUME));
  EXPECT_TRUE(QX_FS_OBJ_EQUAL(&a, &d, 0));
}

// ---- objects on disk ------------------------------------------------------------------------

class FsObjTree : public FsObjTest {
 protected:
  // The base set-up must run first because it decides where base lies. The two files named clip.dv
  // have 10 and 4 bytes, so a lookup that lands in the wrong folder shows up in the size tests.
  void SetUp() override {
    FsObjTest::SetUp();
    fsys::create_directories(base / "News" / "Today");
    write_file(base / "News" / "clip.dv", "0123456789");
    write_file(base / "clip.dv", "root");
  }
};

TEST_F(FsObjTree, ExistsChildParent) {
  const FT_SPEC file = Item(base / "News", "clip.dv");
  // The same folder is described twice: here as a name inside its parent, and below by its own id
  // with no name. Only the second form passes as an existing folder.
  const FT_SPEC named_folder = Item(base, "News");
  const FT_SPEC folder = Folder(base / "News");
  EXPECT_TRUE(QX_FS_OBJ_EXISTS(&file));
  EXPECT_FALSE(QX_FS_OBJ_EXISTS(&named_folder));  // a named folder is no file
  EXPECT_TRUE(QX_FS_OBJ_EXISTS(&folder));
  FT_SPEC missing = Item(base / "News", "nothing.dv");
  EXPECT_FALSE(QX_FS_OBJ_EXISTS(&missing));
  // A bare volume, with folder id 0, is not reported as an existing object although the volume is
  // there.
  FT_SPEC vol = Make(Vol(), 0, "");
  EXPECT_FALSE(QX_FS_OBJ_EXISTS(&vol));

  // Volume, folder and name all start stale, so success has to replace each of them. The child
  // comes back in folder form: its own id in parID and an empty name.
  FT_SPEC child = Make(9, 99, "stale");
  ASSERT_TRUE(QX_FS_OBJ_GET_CHILD(&folder, &child, Counted("Today"), 0));
  EXPECT_EQ(child.vRefNum, folder.vRefNum);
  EXPECT_EQ(child.parID, DirId(base / "News" / "Today"));
  EXPECT_EQ(child.name[0], 0);
  FT_SPEC none = Make(9, 99, "stale");
  EXPECT_FALSE(QX_FS_OBJ_GET_CHILD(&folder, &none, Counted("Later"), 0));
  EXPECT_EQ(none.parID, 0);  // a record of its own starts without a folder
  // The create flag makes a folder only where the name is free. A file called clip.dv already
  // holds this name, so the call fails instead of replacing it.
  EXPECT_FALSE(QX_FS_OBJ_GET_CHILD(&folder, &none, Counted("clip.dv"), kQX_FS_OBJ_CREATE));
  ASSERT_TRUE(QX_FS_OBJ_GET_CHILD(&folder, &none, Counted("Later"), kQX_FS_OBJ_CREATE));
  EXPECT_TRUE(fsys::is_directory(base / "News" / "Later"));
  EXPECT_EQ(none.parID, DirId(base / "News" / "Later"));
  // Since a failed lookup clears the result, the volume and id of the folder have to be taken
  // before out is written. With both arguments the same record, clearing first would leave nothing
  // to search in.
  FT_SPEC in_place = folder;  // out may be the folder itself
  ASSERT_TRUE(QX_FS_OBJ_GET_CHILD(&in_place, &in_place, Counted("Today"), 0));
  EXPECT_EQ(in_place.parID, DirId(base / "News" / "Today"));
  FT_SPEC bad = Make(0, 0, "");
  EXPECT_FALSE(QX_FS_OBJ_GET_CHILD(&bad, &child, Counted("Today"), 0));

  FT_SPEC parent;
  // For a named item the parent is the folder it lies in, given without a name. For a folder it is
  // the folder one level up, so the same call climbs from clip.dv to News and from News to base.
  ASSERT_TRUE(QX_FS_OBJ_GET_PARENT(&file, &parent));
  EXPECT_EQ(parent.parID, folder.parID);
  EXPECT_EQ(parent.name[0], 0);
  ASSERT_TRUE(QX_FS_OBJ_GET_PARENT(&folder, &parent));
  EXPECT_EQ(parent.parID, DirId(base));
  // The id is one the volume is not expected to have given out, so the parent cannot be found.
  FT_SPEC gone = Make(Vol(), 0x6FFFFFF0, "");
  EXPECT_FALSE(QX_FS_OBJ_GET_PARENT(&gone, &parent));
}

TEST_F(FsObjTree, ColonPathsBothWays) {
  FT_SPEC s{};
  ASSERT_TRUE(QX_FS_OBJ_FSPEC_FROM_PATHNAME(&s, Counted(prefix + "News:new.dv")));  // need not exist
  EXPECT_EQ(s.vRefNum, Vol());
  EXPECT_EQ(s.parID, DirId(base / "News"));
  EXPECT_EQ(Str(s.name), "new.dv");
  // A colon at the end asks for the folder itself: the id is that of News and the name is empty.
  // Without it the last part would become the name of an item.
  ASSERT_TRUE(QX_FS_OBJ_FSPEC_FROM_PATHNAME(&s, Counted(prefix + "News:")));
  EXPECT_EQ(s.parID, DirId(base / "News"));
  EXPECT_EQ(s.name[0], 0);
  ASSERT_TRUE(QX_FS_OBJ_FSPEC_FROM_PATHNAME(&s, Counted(prefix + "News:clip.dv")));
  EXPECT_EQ(Str(s.name), "clip.dv");
  // In order: a folder on the way that does not exist, a file used as a folder, an empty part
  // between two colons, a volume nobody mounted, and no path at all. Only the last part of a path
  // may be absent from the disk.
  for (const std::string &bad : {prefix + "Missing:new.dv", prefix + "News:clip.dv:", prefix + "News::x",
                                 std::string("NoSuchVolume:News:"), std::string("")}) {
    EXPECT_FALSE(QX_FS_OBJ_FSPEC_FROM_PATHNAME(&s, Counted(bad))) << bad;
  }

  Str255 path;
  const FT_SPEC file = Item(base / "News", "clip.dv");
  ASSERT_TRUE(QX_FS_OBJ_FSPEC_TO_PATHNAME(&file, path));
  EXPECT_EQ(Str(path), prefix + "News:clip.dv");
  EXPECT_EQ(path[path[0] + 1], 0);  // also terminated
  const FT_SPEC folder = Folder(base / "News" / "Today");
  ASSERT_TRUE(QX_FS_OBJ_FSPEC_TO_PATHNAME(&folder, path));
  EXPECT_EQ(Str(path), prefix + "News:Today:");

  // Too deep for a counted path: refused rather than written with folders left out.
  fsys::path deep = base;
  // Five names of 55 characters make 275 before colons and volume name are added, more than the
  // 255 a length byte can count. Each name alone is still short enough for the folder to be
  // created.
  for (int i = 0; i < 5; ++i) deep /= std::string(55, char('a' + i));
  fsys::create_directories(deep);
  const FT_SPEC far = Folder(deep);
  // The stale length shows that a refusal also empties the path, so a caller that ignores the
  // result does not read old text.
  path[0] = 9;
  EXPECT_FALSE(QX_FS_OBJ_FSPEC_TO_PATHNAME(&far, path));
  EXPECT_EQ(path[0], 0);
  FT_SPEC nowhere = Make(Vol(), 0x6FFFFFF0, "x");
  EXPECT_FALSE(QX_FS_OBJ_FSPEC_TO_PATHNAME(&nowhere, path));
}

TEST_F(FsObjTree, UrlFromSpecAndBack) {
  // On the volume "Media" nothing is left after the first colon, so lpart("News") gives "[l=News]"
  // and lpart("") gives no field. For a tree deeper in a volume, say with the prefix
  // "Disk:tmp:tree:", the same calls give "[l=tmp:tree:News]" and "[l=tmp:tree]".
  const std::string l = prefix.substr(prefix.find(':') + 1);  // folders below the volume, ':' at the end
  auto lpart = [&](const std::string &sub) {
    std::string p = l + sub;
    // Folder values in the URL carry no colon at the end, unlike colon paths of folders.
    if (!p.empty() && p.back() == ':') p.pop_back();
    return p.empty() ? std::string() : "[l=" + p + "]";
  };
  char url[kQX_OBJURL_CAPACITY];
  const FT_SPEC file = Item(base / "News", "clip.dv");
  // Modes 0 and 1 write the file name for an item. Mode 2 leaves it out and gives the URL of the
  // enclosing folder, or of the folder itself when the spec is one.
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 0));
  EXPECT_EQ(std::string(url), "[f=clip.dv][v=" + volName + "]" + lpart("News"));
  const FT_SPEC top = Item(base, "clip.dv");
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&top, url, 1));
  EXPECT_EQ(std::string(url), "[f=clip.dv][v=" + volName + "]" + lpart(""));
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 2));
  EXPECT_EQ(std::string(url), "[v=" + volName + "]" + lpart("News"));
  const FT_SPEC folder = Folder(base / "News" / "Today");
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&folder, url, 2));
  EXPECT_EQ(std::string(url), "[v=" + volName + "]" + lpart("News:Today"));
  // On the tmpfs volume the whole text is known beforehand, so it is compared with a literal that
  // does not depend on lpart.
  if (tmpfs) {
    ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 0));
    EXPECT_STREQ(url, "[f=clip.dv][v=Media][l=News]");
  }

  // Back: name mode 1 names the file, any other mode the folder.
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 0));
  FT_SPEC back;
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &back, kQX_OBJURL_MUST_EXIST, 1));
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&back, &file));
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &back, 0, 2));
  EXPECT_EQ(QX_FS_OBJ_KIND(&back), kQX_FS_OBJ_KIND_FOLDER);
  EXPECT_EQ(back.parID, DirId(base / "News"));
  // A folder survives the round trip: written in mode 2, read back in name mode 0, with the same
  // volume and id.
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&folder, url, 2));
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &back, kQX_OBJURL_MUST_EXIST, 0));
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&back, &folder));

  // A file that is not there yet resolves unless it must exist.
  std::string later = "[f=later.dv][v=" + volName + "]" + lpart("News");
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(later.c_str(), &back, 0, 1));
  EXPECT_EQ(Str(back.name), "later.dv");
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC(later.c_str(), &back, kQX_OBJURL_MUST_EXIST, 1));
  // A volume that is not mounted, a missing folder and no location give nothing.
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC("[f=x][v=NotMounted][l=News]", &back, 0, 1));
  std::string missing = "[v=" + volName + "]" + lpart("Nowhere:Deeper");
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC(missing.c_str(), &back, 0, 0));
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC("[f=x]", &back, 0, 1));
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC("", &back, 0, 1));
  // back held a filled spec from later.dv, so no bits here means that a failed conversion leaves
  // nothing of an earlier result behind.
  EXPECT_EQ(_QX_FS_OBJ_SPEC_VALIDATE(&back), 0u);
}

TEST_F(FsObjTree, UrlWriterRefusesWhatItCannotStore) {
  char url[kQX_OBJURL_CAPACITY];
  // An equals sign or an unpaired closing bracket in a name would be mistaken for URL syntax, so
  // the writer has to refuse both. Brackets that pair up, as in a[1]b.dv, are accepted and must
  // read back unchanged.
  write_file(base / "News" / "a=b.dv", "x");
  write_file(base / "News" / "a]b.dv", "x");
  write_file(base / "News" / "a[1]b.dv", "x");
  for (const char *name : {"a=b.dv", "a]b.dv"}) {
    FT_SPEC s = Item(base / "News", name);
    // The old text must be gone after a refusal: the buffer ends as an empty string, not as "junk"
    // or half a URL.
    std::strcpy(url, "junk");
    EXPECT_FALSE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&s, url, 0)) << name;
    EXPECT_STREQ(url, "");
    EXPECT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&s, url, 2)) << name;  // the folder alone is fine
  }
  FT_SPEC nested = Item(base / "News", "a[1]b.dv");
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&nested, url, 0));
  FT_SPEC back;
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &back, kQX_OBJURL_MUST_EXIST, 1));
  EXPECT_EQ(Str(back.name), "a[1]b.dv");

  // A small field that the URL does not fit.
  FT_SPEC file = Item(base / "News", "clip.dv");
  // "[f=clip.dv]" takes 11 characters and even a one-letter volume field 5 more, which together
  // with the terminator exceeds 16 bytes. The writer must give up and empty the field rather than
  // cut the URL short.
  char small[16] = "junk";
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, small, 0, sizeof small));
  EXPECT_STREQ(small, "");
  // An empty spec and a null buffer are both refused with false.
  FT_SPEC invalid{};
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&invalid, url, 0));
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, nullptr, 0));
}

TEST_F(FsObjTree, UrlOfTheApplicationFolder) {
  fsys::create_directories(base / "App" / "Logs");
  // A URL with [o=1] names no volume; its location is taken from this global, and the l part is
  // looked up below it. Hence "App:Logs" follows the prefix, without a colon at the end.
  ap.homeFolder = Folder(base / "App");
  Str255 path;
  EXPECT_EQ(QX_FS_OBJ_OBJURL_GET_PATHNAME2("[o=1][l=Logs]", kQX_OBJURL_FORM_COLON, path, false, false), 1u);
  EXPECT_EQ(Str(path), prefix + "App:Logs");
  FT_SPEC logs;
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC("[o=1][l=Logs]", &logs, kQX_OBJURL_MUST_EXIST, 0));
  EXPECT_EQ(logs.parID, DirId(base / "App" / "Logs"));
  // TearDown does not reset this global, so it is cleared here, or later tests would see the id of
  // a folder that is gone.
  std::memset(&ap.homeFolder, 0, sizeof ap.homeFolder);
}

TEST_F(FsObjTree, MountedShareIsFoundByItsVolume) {
  const char *url = "[h=server][s=Clips][p=In]";
  Str255 path;
  // With no volume called Clips mounted yet, the path form answers 0 and the spec form fails.
  // These checks run on machines that cannot mount, too, because the skip comes after them.
  EXPECT_EQ(QX_FS_OBJ_OBJURL_GET_PATHNAME2(url, kQX_OBJURL_FORM_COLON, path, false, false), 0u);
  FT_SPEC s;
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &s, 0, 0));
  if (!MountTmpfs(vols / "Clips")) GTEST_SKIP() << "cannot mount a tmpfs here";
  fsys::create_directories(vols / "Clips" / "In");
  // The share name is matched with a mounted volume of that name and p supplies the folder below
  // it. This form answers 2, where the form with v and l further down answers 1, although both
  // lead to "Clips:In".
  EXPECT_EQ(QX_FS_OBJ_OBJURL_GET_PATHNAME2(url, kQX_OBJURL_FORM_COLON, path, false, false), 2u);
  EXPECT_EQ(Str(path), "Clips:In");
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &s, kQX_OBJURL_MUST_EXIST, 0));
  EXPECT_EQ(s.parID, DirId(vols / "Clips" / "In"));
  EXPECT_EQ(s.vRefNum, Folder(vols / "Clips").vRefNum);
  // Two failed lookups would both leave volume 0 and agree with each other, so the equality above
  // needs this check beside it.
  EXPECT_NE(s.vRefNum, 0);
  // A host whose volume of the same name is mounted is reached through it.
  EXPECT_EQ(QX_FS_OBJ_OBJURL_GET_PATHNAME2("[h=server][v=Clips][l=In]", kQX_OBJURL_FORM_COLON, path, false, false),
            1u);
  EXPECT_EQ(Str(path), "Clips:In");
}

// ---- iterators ------------------------------------------------------------------------------

class FsObjIter : public FsObjTest {
 protected:
  fsys::path drop;
  void SetUp() override {
    FsObjTest::SetUp();
    // The folder holds one item for each thing the iterator must tell apart: plain files, a
    // folder, names with a leading dot, an invisible file, a locked file and a symbolic link. That
    // makes eight entries, the number the tests count on.
    drop = base / "Drop";
    fsys::create_directories(drop / "Sub");
    fsys::create_directories(drop / ".hiddenfolder");
    write_file(drop / "a.mov", "aaaa");
    write_file(drop / "b.dv", "bb");
    write_file(drop / ".DS_Store", "x");
    write_file(drop / "ghost.dv", "g");
    write_file(drop / "locked.dv", "l");
    ::symlink("a.mov", (drop / "link.mov").c_str());
    // Without user attributes ghost.dv cannot be made invisible and stays an ordinary file. The
    // tests read this member to choose the list they expect.
    xattrs = XattrsWork(drop);
    if (xattrs) {
      ASSERT_NO_FATAL_FAILURE(Hide(Item(drop, "ghost.dv")));
    }
    FT_SPEC locked = Item(drop, "locked.dv");
    u8 on = 1;
    ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&locked, kQX_FS_PROP_LOCKED, &on, 0, 0));
  }
  void TearDown() override {
    // The lock comes off first, while the volume is still mounted and the volumes root still set;
    // the base TearDown takes both away.
    FT_SPEC locked = Item(drop, "locked.dv");
    u8 off = 0;
    QX_FS_OBJ_SET_PROPERTY(&locked, kQX_FS_PROP_LOCKED, &off, 0, 0);
    FsObjTest::TearDown();
  }
  // Lists the folder through the call that fetches everything at once, and returns the names in
  // the order delivered. The call hands over both arrays, which are disposed of here.
  std::vector<std::string> Names(u32 filter) {
    FT_SPEC *specs = nullptr;
    FT_FINFO *infos = nullptr;
    const FT_SPEC folder = Folder(drop);
    u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, &infos, filter, nullptr);
    std::vector<std::string> out;
    for (u32 i = 0; i < n; ++i) {
      if (specs[i].name[0]) {
        out.push_back(Str(specs[i].name));
      } else {
        // A folder's spec has its own id and no name, so the name has to be asked for as a
        // property. The added slash keeps folders apart from files in the expected lists.
        FT_SPEC f = specs[i];
        Str255 name;
        EXPECT_TRUE(QX_FS_OBJ_GET_PROPERTY(&f, kQX_FS_PROP_NAME, name));
        out.push_back(Str(name) + "/");
      }
    }
    // The arrays must be exactly n entries long, with no spare room left from growing.
    EXPECT_EQ(MEM_GET_SIZE_PTR(specs), n * sizeof(FT_SPEC));
    EXPECT_EQ(MEM_GET_SIZE_PTR(infos), n * sizeof(FT_FINFO));
    MEM_DISPOSE_PTR(&specs);
    MEM_DISPOSE_PTR(&infos);
    return out;
  }
  bool xattrs = false;
};

TEST_F(FsObjIter, Filters) {
  using V = std::vector<std::string>;
  // "Sub/" comes after "locked.dv", so the order ignores letter case: by byte value a capital S
  // would sort before the small letters.
  V visible = xattrs ? V{"a.mov", "b.dv", "link.mov", "locked.dv", "Sub/"}
                     : V{"a.mov", "b.dv", "ghost.dv", "link.mov", "locked.dv", "Sub/"};
  EXPECT_EQ(Names(0), visible);
  EXPECT_EQ(Names(kQX_FS_ITER_SHOW_HIDDEN),
            (V{".DS_Store", ".hiddenfolder/", "a.mov", "b.dv", "ghost.dv", "link.mov", "locked.dv", "Sub/"}));
  EXPECT_EQ(Names(kQX_FS_ITER_FOLDERS_ONLY), V{"Sub/"});
  EXPECT_EQ(Names(kQX_FS_ITER_FOLDERS_ONLY | kQX_FS_ITER_SHOW_HIDDEN), (V{".hiddenfolder/", "Sub/"}));
  // Sub is the only visible folder and sorts last, so dropping the last entry leaves the visible
  // files.
  V files = visible;
  files.pop_back();
  EXPECT_EQ(Names(kQX_FS_ITER_FILES_ONLY), files);
  // The skip stands at the end so that the lists above are checked on every machine; it only
  // reports what was left out.
  if (!xattrs) GTEST_SKIP() << "no user extended attributes here: the invisible file went unchecked";
}

TEST_F(FsObjIter, ItemsKindsAndFlags) {
  const FT_SPEC folder = Folder(drop);
  u32 count = 0;
  QX_FS_ITERATOR *it = QX_FS_OBJ_ITERATOR_BEGIN(&folder, kQX_FS_ITER_SHOW_HIDDEN, &count, 0, 0);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(count, 8u);
  // The file is opened after the iterator has begun and before the first step. a.mov is expected
  // to carry the open flag below, so NEXT must look at the state of that moment. The fork has to
  // stay open until the loop is done.
  s16 fork = 0;
  FS_REF aref;
  ASSERT_EQ(FS_MAKE_REF(folder.vRefNum, folder.parID, Counted("a.mov"), &aref), noErr);
  ASSERT_EQ(FS_OPEN_FORK(&aref, kFS_DATA_FORK, fsRdPerm, &fork), noErr);
  FT_SPEC s;
  FT_FINFO info;
  u32 kind = 0;
  Boolean changed = false;
  // Keyed by name, an entry delivered twice would collapse into one and the size would fall short
  // of eight.
  std::map<std::string, std::pair<u32, u16>> seen;
  while (QX_FS_OBJ_ITERATOR_NEXT(it, &s, &info, &changed, &kind)) {
    std::string name;
    if (kind == kQX_FS_OBJ_KIND_FOLDER) {
      EXPECT_EQ(s.name[0], 0);
      EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
      Str255 n;
      ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&s, kQX_FS_PROP_NAME, n));
      name = Str(n);
      // A folder arrives with its own id in parID, whereas a file carries the id of the folder
      // being listed.
      EXPECT_EQ(s.parID, DirId(drop / name));
    } else {
      EXPECT_EQ(s.parID, folder.parID);
      name = Str(s.name);
    }
    EXPECT_EQ(s.vRefNum, folder.vRefNum);
    seen[name] = {kind, info.flags};
  }
  EXPECT_FALSE(changed);
  FS_CLOSE_FORK(fork);
  EXPECT_EQ(seen.size(), 8u);
  // The flags are compared as whole values, so an additional flag fails the test as much as an
  // absent one. The link gets the alias flag alone, although its target a.mov is open.
  EXPECT_EQ(seen["Sub"], std::make_pair(u32(2), u16(kQX_FS_INFO_FOLDER)));
  EXPECT_EQ(seen["b.dv"], std::make_pair(u32(1), u16(0)));
  EXPECT_EQ(seen["a.mov"].second, kQX_FS_INFO_OPEN);
  EXPECT_EQ(seen["locked.dv"].second, kQX_FS_INFO_LOCKED);
  EXPECT_EQ(seen["link.mov"].second, kQX_FS_INFO_ALIAS);
  if (xattrs) {
    EXPECT_EQ(seen["ghost.dv"].second, kQX_FS_INFO_INVISIBLE);
  }
  // END takes the address of the pointer, disposes of the iterator and sets the pointer to null,
  // which makes a second END a harmless false.
  EXPECT_TRUE(QX_FS_OBJ_ITERATOR_END(&it));
  EXPECT_EQ(it, nullptr);
  EXPECT_FALSE(QX_FS_OBJ_ITERATOR_END(&it));

  // No iterator over a file or a missing folder.
  const FT_SPEC file = Item(drop, "a.mov");
  EXPECT_EQ(QX_FS_OBJ_ITERATOR_BEGIN(&file, 0, &count, 0, 0), nullptr);
  const FT_SPEC gone = Make(folder.vRefNum, 0x6FFFFFF0, "");
  EXPECT_EQ(QX_FS_OBJ_ITERATOR_BEGIN(&gone, 0, &count, 0, 0), nullptr);
  // The count still held eight from the listing above, so a failed start must reset it to 0.
  EXPECT_EQ(count, 0u);
  if (!xattrs) GTEST_SKIP() << "no user extended attributes here: the invisible flag went unchecked";
}

TEST_F(FsObjIter, GetAllGrowsAndHandsOverItsArrays) {
  fsys::path many = base / "Many";
  fsys::create_directories(many);
  // Numbers from 1000 to 1249 have equal length, so text order is number order and the first and
  // last entries are known.
  for (int i = 0; i < 250; ++i) write_file(many / ("f" + std::to_string(1000 + i)), "x");
  const FT_SPEC folder = Folder(many);
  // With an iterator of the caller's: it keeps working, its arrays are cleared.
  QX_FS_ITERATOR *it = QX_FS_OBJ_ITERATOR_BEGIN(&folder, 0, nullptr, 0, 0);
  ASSERT_NE(it, nullptr);
  FT_SPEC *specs = nullptr;
  // The information array is optional: null is passed for it and only the specs are delivered.
  u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(it, &folder, &specs, nullptr, 0, nullptr);
  EXPECT_EQ(n, 250u);
  // The array now belongs to the caller. The iterator must forget it, or END and the dispose below
  // would both free the same memory.
  EXPECT_EQ(it->specs, nullptr);
  EXPECT_EQ(it->count, 0u);
  EXPECT_EQ(Str(specs[0].name), "f1000");
  EXPECT_EQ(Str(specs[249].name), "f1249");
  MEM_DISPOSE_PTR(&specs);
  QX_FS_OBJ_ITERATOR_END(&it);
  // An empty folder gives no arrays.
  fsys::create_directories(base / "Empty");
  const FT_SPEC empty = Folder(base / "Empty");
  // The pointer starts as a value that is neither null nor a real array, so the null afterwards
  // proves that the call wrote it.
  FT_FINFO *infos = reinterpret_cast<FT_FINFO *>(1);
  EXPECT_EQ(QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &empty, &specs, &infos, 0, nullptr), 0u);
  EXPECT_EQ(specs, nullptr);
  EXPECT_EQ(infos, nullptr);
  // Both arrays may be left out, and the call then still answers with the count.
  EXPECT_EQ(QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &empty, nullptr, nullptr, 0, nullptr), 0u);
  // No folder: the root list, volumes first.
  n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, nullptr, &specs, &infos, 0, nullptr);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(specs[0].parID, fsRtDirID);
  EXPECT_EQ(infos[0].type, FOURCC("disk"));
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

// ---- properties -----------------------------------------------------------------------------

TEST_F(FsObjTree, SizesCountsNamesExtensions) {
  const FT_SPEC file = Item(base / "News", "clip.dv");
  u64 v = 99;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_SIZE, &v));
  EXPECT_EQ(v, 10u);
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_RSRC_SIZE, &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_TOTAL_SIZE, &v));
  EXPECT_EQ(v, 10u);
  const FT_SPEC news = Folder(base / "News");
  u32 items = 0;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&news, kQX_FS_PROP_ITEM_COUNT, &items));
  // clip.dv and the folder Today are counted; what lies deeper would not be.
  EXPECT_EQ(items, 2u);
  FT_SPEC missing = Item(base / "News", "gone.dv");
  // The two failures differ: for a file that is not there the value is set to 0, while a volume
  // spec is turned away with the value left at 5.
  v = 5;
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&missing, kQX_FS_PROP_TOTAL_SIZE, &v));
  EXPECT_EQ(v, 0u);
  FT_SPEC vol = Make(Vol(), 0, "");
  v = 5;
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&vol, kQX_FS_PROP_TOTAL_SIZE, &v));
  EXPECT_EQ(v, 5u);

  Str255 name;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&news, kQX_FS_PROP_NAME, name));
  EXPECT_EQ(Str(name), "News");
  FT_SPEC nowhere = Make(9, 9, "clip.dv");  // a named item needs no disk access
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&nowhere, kQX_FS_PROP_NAME, name));
  EXPECT_EQ(Str(name), "clip.dv");
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&nowhere, kQX_FS_PROP_NAME, nullptr));
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&vol, kQX_FS_PROP_NAME, name));

  // The text after the last dot is returned, cut to five characters, and the answer is true only
  // for two to four of them. So "mpeg4" is delivered but fails, "toolongext" comes back as "toolo"
  // and fails, and "archive.tar.gz" gives "gz". No dot, or a dot at the end, gives an empty
  // string.
  struct Ext {
    const char *name;
    const char *ext;
    bool ok;
  } exts[] = {{"clip.mov", "mov", true},   {"archive.tar.gz", "gz", true}, {"clip.mpeg4", "mpeg4", false},
              {"README", "", false},       {"ends.", "", false},           {"a.x", "x", false},
              {"clip.mpeg", "mpeg", true}, {"clip.toolongext", "toolo", false}};
  for (const auto &e : exts) {
    FT_SPEC s = Make(9, 9, e.name);
    // One length byte and five characters fill this field exactly. The stale length 9 must be
    // overwritten in the failing rows as well.
    u8 out[6] = {9};
    EXPECT_EQ(QX_FS_OBJ_GET_PROPERTY(&s, kQX_FS_PROP_EXTENSION, out), e.ok) << e.name;
    EXPECT_EQ(Str(out), e.ext) << e.name;
  }

  for (u32 id : {0u, 4u, 5u, 10u, 14u, 16u, 19u, 21u, 22u}) {
    u8 buf[600];
    EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&file, id, buf)) << id;
  }
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(nullptr, kQX_FS_PROP_SIZE, &v));
}

TEST_F(FsObjTree, FolderTotalSizeCountsVisibleItemsOnly) {
  if (!XattrsWork(base)) GTEST_SKIP() << "no extended attributes here";
  fsys::path f = base / "Sum";
  fsys::create_directories(f / "Inner");
  write_file(f / "ten", "0123456789");
  write_file(f / "both", "abc");
  // The resource fork is kept in this extended attribute, so writing four bytes there gives the
  // file a fork without going through the calls under test.
  ASSERT_EQ(::setxattr((f / "both").c_str(), "user.vexa.ResourceFork", "RSRC", 4, 0), 0);
  write_file(f / "invisible", "12345");
  write_file(f / "Inner" / "deep", "not counted");
  write_file(f / ".dot", "not counted");
  ASSERT_NO_FATAL_FAILURE(Hide(Item(f, "invisible")));
  const FT_SPEC folder = Folder(f);
  u64 total = 0;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&folder, kQX_FS_PROP_TOTAL_SIZE, &total));
  // 10 bytes of "ten" plus 3 of data and 4 of resource fork in "both" make 17. Counting the
  // invisible file would give 22, and the dot file or the one inside Inner would add 11 each.
  EXPECT_EQ(total, 17u);
  const FT_SPEC both = Item(f, "both");
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&both, kQX_FS_PROP_RSRC_SIZE, &total));
  EXPECT_EQ(total, 4u);
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&both, kQX_FS_PROP_TOTAL_SIZE, &total));
  EXPECT_EQ(total, 7u);
}

TEST_F(FsObjTree, TypeCreatorAndLock) {
  if (!XattrsWork(base)) GTEST_SKIP() << "no extended attributes here";
  const FT_SPEC file = Item(base / "News", "clip.dv");
  u32 creator = FOURCC("ttxt");
  // A value can be passed in two ways: through a pointer, as here, or as the number argument when
  // the pointer is null, as in the next call.
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_CREATOR, &creator, 0, 0));
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_TYPE, nullptr, FOURCC("TEXT"), 0));
  u32 v = 0;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_CREATOR, &v));
  EXPECT_EQ(v, FOURCC("ttxt"));
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_TYPE, &v));
  EXPECT_EQ(v, FOURCC("TEXT"));
  // Flags and lock are checked through the catalogue calls, so the setter is not judged by its own
  // getter.
  FS_REF r;
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_MAKE_REF(file.vRefNum, file.parID, file.name, &r), noErr);
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_FINDER, &ci), noErr);
  EXPECT_EQ(ci.finderInfo.flags, 0);  // nothing else changed

  u8 on = 1, off = 0;
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_LOCKED, &on, 0, 0));
  ASSERT_EQ(FS_GET_CAT_INFO(&r, 0, &ci), noErr);
  EXPECT_TRUE(ci.nodeFlags & kFSNodeLockedMask);
  EXPECT_TRUE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_LOCKED, nullptr, 1, 0));  // already locked
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_LOCKED, &off, 0, 0));
  ASSERT_EQ(FS_GET_CAT_INFO(&r, 0, &ci), noErr);
  EXPECT_FALSE(ci.nodeFlags & kFSNodeLockedMask);
  u8 locked = 7;
  // The lock can be set as a property but not read as one; it is read from the node flags above.
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_LOCKED, &locked));

  EXPECT_TRUE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_SIZE, nullptr, 5, 0));  // accepted, nothing changes
  EXPECT_EQ(fsys::file_size(base / "News" / "clip.dv"), 10u);
  EXPECT_FALSE(QX_FS_OBJ_SET_PROPERTY(&file, kQX_FS_PROP_NAME, nullptr, 0, 0));
  FT_SPEC missing = Item(base / "News", "gone.dv");
  EXPECT_FALSE(QX_FS_OBJ_SET_PROPERTY(&missing, kQX_FS_PROP_TYPE, nullptr, 1, 0));
  EXPECT_FALSE(QX_FS_OBJ_SET_PROPERTY(nullptr, kQX_FS_PROP_SIZE, nullptr, 1, 0));
}

TEST_F(FsObjTree, DatesInLocalTime) {
  CLK_TEST_SET_ZONE(3600);  // an hour east of Greenwich
  const fsys::path p = base / "News" / "clip.dv";
  // Access and modification get different times, so a getter that mixed them up would be caught.
  SetDates(p, kT0_1904 - 60, kT0_1904 - 120);
  const FT_SPEC file = Item(base / "News", "clip.dv");
  QXT_TIME got{}, want{};
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_MODIFIED, &got));
  // The file keeps UTC and the property is local time: 120 seconds before the fixed time plus one
  // hour is 3480 seconds after it.
  ASSERT_TRUE(APPLE2QXT(u32(kT0_1904 - 120 + 3600), &want));
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_ACCESSED, &got));
  ASSERT_TRUE(APPLE2QXT(u32(kT0_1904 - 60 + 3600), &want));
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  EXPECT_EQ(got.time.frames, 0);
  // utimensat cannot set a creation date, so only the success of the call is checked, not its
  // value.
  EXPECT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_CREATED, &got));
  // The file is not touched between the two reads. The result must follow the new zone, so the
  // conversion belongs to reading the property.
  CLK_TEST_SET_ZONE(-5 * 3600);
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&file, kQX_FS_PROP_MODIFIED, &got));
  ASSERT_TRUE(APPLE2QXT(u32(kT0_1904 - 120 - 5 * 3600), &want));
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
}

// ---- the in-use test ------------------------------------------------------------------------

class FsObjBusy : public FsObjTest {
 protected:
  fsys::path file;
  FT_SPEC spec{};
  void SetUp() override {
    FsObjTest::SetUp();
    file = base / "clip.dv";
    write_file(file, std::string(1000, 'x'));
    spec = Item(base, "clip.dv");
  }
  void TearDown() override {
    // The step hook is global and would answer for the next test's files. Hook and lock are both
    // undone before the base TearDown takes the volume away.
    _QX_FS_OBJ_SET_OPEN_STEP_PROC(nullptr);
    u8 off = 0;
    QX_FS_OBJ_SET_PROPERTY(&spec, kQX_FS_PROP_LOCKED, &off, 0, 0);
    FsObjTest::TearDown();
  }
  // Seconds since the last access and the last change, at the fixed clock.
  void Age(s64 access_ago, s64 change_ago) { SetDates(file, kT0_1904 - access_ago, kT0_1904 - change_ago); }
  // A failed property gives -1, which neither 0 nor 1 can be confused with. The starting 7 would
  // show through if the call succeeded without writing a value.
  int Busy() {
    u8 b = 7;
    if (!QX_FS_OBJ_GET_PROPERTY(&spec, kQX_FS_PROP_BUSY, &b)) return -1;
    return b;
  }
  void Advance(s64 seconds) { CLK_TEST_ADVANCE(seconds * 1000000); }
};

TEST_F(FsObjBusy, QuietTimeRules) {
  // A file is quiet only if its last access is more than 15 seconds ago and its last change more
  // than the threshold. Both limits are strict: 15 or 120 seconds exactly is still busy, 16 with
  // 121 is not. A setting of 300 moves the change limit only, so an age of 200 is busy and 301 is
  // free.
  struct Case {
    s64 access_ago, change_ago;
    u16 threshold;  // behaviour setting, 0 = 120 seconds
    int busy;
  } cases[] = {
      {200, 100, 0, 1},   // changed 100 s ago
      {16, 121, 0, 0},    // quiet
      {15, 121, 0, 1},    // read 15 s ago: not more than 15
      {10, 5000, 0, 1},   // read 10 s ago, however old the change
      {16, 120, 0, 1},    // not more than 120
      {16, 200, 300, 1},  // the setting raises the threshold
      {16, 301, 300, 0},
      {16, 31, 30, 0},
      {0, 0, 0, 1},       // this very second
  };
  for (const auto &c : cases) {
    gCORE->behavior.busySeconds = c.threshold;
    Age(c.access_ago, c.change_ago);
    EXPECT_EQ(Busy(), c.busy) << c.access_ago << " " << c.change_ago << " " << c.threshold;
  }
  // Being busy because of recent dates is normal and must not leave a message.
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(FsObjBusy, GrowingAndTouchedFile) {
  Age(500, 500);
  EXPECT_EQ(Busy(), 0);
  // It grows: the change is now.
  vexa_test::write_file(file, std::string(2000, 'y'));
  // Writing stamps the file with the machine's real time, so both dates are put back onto the test
  // clock. The access stays old, which leaves the change as the only reason to be busy.
  SetDates(file, kT0_1904 - 500, kT0_1904);
  EXPECT_EQ(Busy(), 1);
  Advance(60);
  EXPECT_EQ(Busy(), 1);
  // 60 and 61 make 121 seconds since the change, the first whole second above the limit of 120.
  Advance(61);
  EXPECT_EQ(Busy(), 0);
  // Someone reads it: busy for more than 15 seconds.
  SetDates(file, kT0_1904 + 121 - 2, kT0_1904);
  // The clock now stands at 121, so the access is 2 seconds old while the change has just become
  // quiet. Only the read keeps the file busy: 13 seconds later its age is 15, still busy, and one
  // more second frees it.
  EXPECT_EQ(Busy(), 1);
  Advance(13);
  EXPECT_EQ(Busy(), 1);
  Advance(1);
  EXPECT_EQ(Busy(), 0);
}

TEST_F(FsObjBusy, FutureDateCountsFromWhenItWasFirstSeen) {
  // A file server whose clock runs an hour ahead.
  SetDates(file, kT0_1904 + 3600, kT0_1904 + 3600);
  // This first query matters beyond its answer: it is when the date ahead is seen, and the 120
  // seconds run from here. Taken at face value, the date would keep the file busy for over an
  // hour.
  EXPECT_EQ(Busy(), 1);
  Advance(100);
  EXPECT_EQ(Busy(), 1);
  Advance(21);  // 121 s after it was first seen
  EXPECT_EQ(Busy(), 0);
  // A new change, still in the future, starts the wait again.
  SetDates(file, kT0_1904 + 7200, kT0_1904 + 7200);
  // The date differs from the one remembered, so the count begins anew at clock 121 and ends at
  // 242.
  EXPECT_EQ(Busy(), 1);
  Advance(121);
  EXPECT_EQ(Busy(), 0);
  // Only the date that lies ahead is replaced; a read since then still counts.
  SetDates(file, kT0_1904 + 242 - 3, kT0_1904 + 9000);
  // The clock is at 242: the read is 3 seconds old and the new change date is seen for the first
  // time. After 121 more seconds both have passed their limits.
  EXPECT_EQ(Busy(), 1);
  Advance(121);
  EXPECT_EQ(Busy(), 0);
  // The change date is the one already seen at 242, so at clock 363 it no longer counts. The read
  // 2 seconds ago is the only cause left.
  SetDates(file, kT0_1904 + 363 - 2, kT0_1904 + 9000);
  EXPECT_EQ(Busy(), 1);
}

TEST_F(FsObjBusy, MagicCreationDateIsBusyEvenLockedAndOld) {
  if (!XattrsWork(base)) GTEST_SKIP() << "no extended attributes here";
  CLK_TEST_SET_ZONE(3600);
  FS_REF r;
  ASSERT_EQ(FS_MAKE_REF(spec.vRefNum, spec.parID, spec.name, &r), noErr);
  FS_CAT_INFO ci{};
  ci.createDate = s64(kMagicBusyCreationDate) - 3600;  // local 1946 date, as UTC
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_CREATE_DATE, &ci), noErr);
  // The ages are set after the creation date and before the lock, so old dates are in place when
  // the locked file is tested. By the quiet-time rule alone it would be free.
  Age(5000, 5000);
  u8 on = 1;
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&spec, kQX_FS_PROP_LOCKED, &on, 0, 0));
  EXPECT_EQ(Busy(), 1);
  auto ms = DrainMessages();
  // Unlike the ordinary reasons for being busy, this one is reported, and just once for one query.
  // The message carries the file's name as its place.
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].text, "kMagicBusyCreationDate Detected");
  EXPECT_EQ(ms[0].kind, kQX_MSG_KIND_WARNING);
  EXPECT_EQ(ms[0].where, "clip.dv");
  EXPECT_EQ(ms[0].module, "[QXFS]");
  // Another creation date: the quiet locked file is free without looking for writers.
  u8 off = 0;
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&spec, kQX_FS_PROP_LOCKED, &off, 0, 0));
  ci.createDate = kT0_1904 - 9000;
  ASSERT_EQ(FS_SET_CAT_INFO(&r, kFS_CAT_SET_CREATE_DATE, &ci), noErr);
  Age(5000, 5000);
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&spec, kQX_FS_PROP_LOCKED, &on, 0, 0));
  // This answer would make the file busy if the open step were asked, so the 0 below shows that a
  // quiet locked file is decided before that step.
  _QX_FS_OBJ_SET_OPEN_STEP_PROC([](const char *) -> OSErr { return opWrErr; });
  EXPECT_EQ(Busy(), 0);
}

// The hook is a plain function that carries no state of its own, so its answer and its call count
// have to live outside it.
OSErr gStepAnswer = noErr;
int gStepCalls = 0;
OSErr Step(const char *) {
  ++gStepCalls;
  return gStepAnswer;
}

TEST_F(FsObjBusy, LastStepOutcomes) {
  Age(500, 500);
  _QX_FS_OBJ_SET_OPEN_STEP_PROC(Step);
  // Only noErr makes the file free; any other answer in the table counts as busy. The two refusals
  // and the vanished volume are silent, while ioErr and fnfErr also leave a message with the
  // error's code.
  struct Case {
    OSErr answer;
    int busy;
    bool message;
  } cases[] = {
      {noErr, 0, false},  {opWrErr, 1, false}, {permErr, 1, false},
      {nsvErr, 1, false},  // the volume went away: not free
      {ioErr, 1, true},   {fnfErr, 1, true},
  };
  for (const auto &c : cases) {
    gStepAnswer = c.answer;
    gStepCalls = 0;
    EXPECT_EQ(Busy(), c.busy) << c.answer;
    // One query asks the step once; a failure is not tried again.
    EXPECT_EQ(gStepCalls, 1);
    auto ms = DrainMessages();
    EXPECT_EQ(HasMessage(ms, "FSOpenFork Error (File in Use)"), c.message) << c.answer;
    if (c.message) {
      EXPECT_EQ(ms[0].code, c.answer);
    }
  }
  // Not quiet: the step is not reached.
  Age(1, 1);
  gStepCalls = 0;
  // Dates one second old settle the answer, so the file is not opened at all while it is fresh.
  EXPECT_EQ(Busy(), 1);
  EXPECT_EQ(gStepCalls, 0);
}

TEST_F(FsObjBusy, WriterHoldingTheFileOpen) {
  Age(500, 500);
  // The automatic choice and both probes forced by name have to agree, so each runs through the
  // same sequence: no one, a reader, a writer, no one again.
  for (u32 probe : {kQX_FS_WRITER_PROBE_AUTO, kQX_FS_WRITER_PROBE_LEASE, kQX_FS_WRITER_PROBE_PROC}) {
    _QX_FS_OBJ_SET_WRITER_PROBE(probe);
    EXPECT_EQ(Busy(), 0) << probe;
    // A reader is no writer.
    int rfd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    EXPECT_EQ(Busy(), 0) << probe;
    ::close(rfd);
    // The file is opened without truncating or writing, so its dates stay old and only the open
    // descriptor can make it busy.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Age(500, 500);  // opening changed nothing, but be sure the dates stay old
    EXPECT_EQ(Busy(), 1) << probe;
    // known tells a real answer from a probe that could not find out. It starts false, so the
    // probe itself has to set it.
    bool known = false;
    EXPECT_TRUE(_QX_FS_OBJ_LOCAL_WRITER(file.c_str(), &known)) << probe;
    EXPECT_TRUE(known);
    ::close(fd);
    // Closing is enough to free the file again; nothing of the writer is remembered.
    EXPECT_EQ(Busy(), 0) << probe;
  }
  EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(FsObjBusy, WriterInAnotherProcess) {
  Age(500, 500);
  // A child that keeps the file open for writing on its standard output.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PROC_SPAWN_OPTIONS opt;
  // The child inherits the descriptor as its standard output and the test then closes its own
  // copy, so the child alone holds the file open for writing. sleep writes nothing, which shows
  // that the open descriptor is what counts.
  opt.stdout_fd = fd;
  opt.null_stdin = true;
  pid_t pid = 0;
  std::string sleep_path;
  ASSERT_TRUE(PROC_FIND_PROGRAM("sleep", &sleep_path));
  // Thirty seconds outlast the queries below, and the child ends by itself should the test stop
  // early.
  ASSERT_EQ(PROC_SPAWN(sleep_path, {"sleep", "30"}, &opt, &pid), 0);
  ::close(fd);
  for (u32 probe : {kQX_FS_WRITER_PROBE_AUTO, kQX_FS_WRITER_PROBE_PROC}) {
    _QX_FS_OBJ_SET_WRITER_PROBE(probe);
    Age(500, 500);
    EXPECT_EQ(Busy(), 1) << probe;
  }
  // The child is killed and waited for before the last query, because its descriptor is sure to be
  // closed only once it has ended.
  PROC_KILL(pid, SIGKILL);
  PROC_EXIT ex;
  PROC_WAIT(pid, -1, &ex);
  // The loop leaves the process probe forced, so the automatic choice is restored for the final
  // check.
  _QX_FS_OBJ_SET_WRITER_PROBE(kQX_FS_WRITER_PROBE_AUTO);
  Age(500, 500);
  EXPECT_EQ(Busy(), 0);
}

std::string gGoneVolume;
// The error is injected only when the operation asks for the volume and the path is exactly the
// chosen one. For anything else 0 means no fault, and the file system answers as usual.
int VolumeGone(u32 op, const char *path) { return op == kFS_FAULT_VOLUME && path == gGoneVolume ? ENODEV : 0; }

TEST_F(FsObjBusy, MissingFileAndVolumeAreNotFree) {
  FT_SPEC missing = Item(base, "gone.dv");
  u8 b = 7;
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&missing, kQX_FS_PROP_BUSY, &b));
  // A file that is not there makes the call fail without a value; the caller's 7 stays and cannot
  // be read as free.
  EXPECT_EQ(b, 7);
  Age(500, 500);
  // The copy is taken while the volume is present, since a spec could not be made from the path
  // afterwards.
  const FT_SPEC on_volume = spec;
  // A volume that vanished: through the file stand-in's fault seam (no root needed), and
  // where a tmpfs can be mounted, by really taking it away.
  gGoneVolume = tmpfs ? (vols / "Media").string() : "/";
  FS_SET_FAULT_PROC(VolumeGone);
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&on_volume, kQX_FS_PROP_BUSY, &b));
  // The hook is taken out before the real unmount, so the second failure comes from the mount
  // itself.
  FS_SET_FAULT_PROC(nullptr);
  EXPECT_EQ(b, 7);
  if (!tmpfs) return;
  ASSERT_EQ(::umount2((vols / "Media").c_str(), MNT_DETACH), 0);
  // The volume is already unmounted, so its entry is dropped and TearDown does not try again. If
  // the unmount fails, the ASSERT returns first and the entry stays for TearDown.
  mounts.clear();
  EXPECT_FALSE(QX_FS_OBJ_GET_PROPERTY(&on_volume, kQX_FS_PROP_BUSY, &b));
  EXPECT_EQ(b, 7);
}

}  // namespace
