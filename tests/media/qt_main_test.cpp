// The movie layer's start and stop, and its data references: made for files still to be
// written, resolved in their stages, and confined to the movie's folder and allowed folders.
#include <cstring>
#include <filesystem>
#include <string>

#include "../core/qx_fs_object_fixture.h"
#include "../platform/movies_test_fixtures.h"
#include "qt_main.h"

namespace {

namespace fsys = std::filesystem;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
using vexa_test::Str;

struct WindowLog {
  int made = 0, killed = 0;
  s16 resource = 0;
  s32 kind = 0;
} gWindows;
// The result is the address of the log cast to a window. It is non-null, which reports success,
// but nothing may read through it as a QX_WINDOW; fake_kill ignores its argument for that reason.
QX_WINDOW *fake_new(s16 resource, s32 kind, QX_WINDOW_HOOK, void *) {
  ++gWindows.made;
  gWindows.resource = resource;
  gWindows.kind = kind;
  return reinterpret_cast<QX_WINDOW *>(&gWindows);
}
void fake_kill(QX_WINDOW *) { ++gWindows.killed; }

class QtMainTest : public fsobj_test::FsObjTest {
 protected:
  // The allowed folders and the movie layer's state are globals that outlive the fixture, so they
  // are cleared here. Otherwise a folder allowed in one test would still be allowed in the next.
  void TearDown() override {
    MOVIES_SET_ALLOWED_FOLDERS({});
    _QT_TEST_RESET();
    FsObjTest::TearDown();
  }
  // Scans the core's hook table for entries with this procedure. After two starts a count of 1
  // shows that the second start added nothing.
  int HooksOf(QX_HOOK_PROC proc) {
    int n = 0;
    for (u16 i = 0; i < gCORE->hookCount; ++i) n += gCORE->hooks[i].proc == proc;
    return n;
  }
  // The caller owns the returned handle and has to dispose of it. A failed expectation is recorded
  // but does not stop the function, so the handle can come back null.
  Handle Ref(const FT_SPEC &f) {
    u32 type = 0;
    Handle h = nullptr;
    EXPECT_TRUE(QT_QXSPEC2DATAREF(&f, &type, &h));
    EXPECT_EQ(type, u32(AliasDataHandlerSubType));
    return h;
  }
};

TEST_F(QtMainTest, StartingTwiceRegistersOnceAndTheKillPhaseStops) {
  gWindows = {};
  QT_WINDOW_PROCS procs{};
  procs.newWindow = fake_new;
  procs.killWindow = fake_kill;
  // The procedures go in before the first start, because the start itself makes the movie window
  // through them.
  QT_SET_WINDOW_PROCS(&procs);
  QT_INIT();
  QT_INIT();
  EXPECT_TRUE(gQTVARS.started);
  EXPECT_TRUE(gQTVARS.quickTime4);
  EXPECT_EQ(HooksOf(_QT_KILL), 1);
  EXPECT_EQ(HooksOf(_QT_IDLE), 1);
  s32 v = 0;
  EXPECT_TRUE(QX_CORE_VAR_GET(kQX_CORE_VAR_QUICKTIME, &v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(gWindows.made, 1);
  EXPECT_EQ(gWindows.resource, 2300);
  EXPECT_EQ(gWindows.kind, 73);
  EXPECT_EQ(FT_EXT2OSType(QXP("clip.mov")), FOURCC("MooV"));
  EXPECT_EQ(FT_EXT2OSType(QXP("song.m4a")), FOURCC("M4A "));
  // Calls the kill hook by hand, with the movie layer's globals as its data, instead of running
  // the core's whole shutdown.
  _QT_KILL(&gQTVARS);
  EXPECT_FALSE(gQTVARS.started);
  EXPECT_EQ(gWindows.killed, 1);
  EXPECT_EQ(gQTMOVIEWIND, nullptr);
}

TEST_F(QtMainTest, DataReferencesForFilesStillToBeWrittenAndForMissingFolders) {
  FT_SPEC later = Item(base, "later.mov");
  Handle h = Ref(later);
  ASSERT_TRUE(h);
  // The copy comes with its name already set, so the name check below shows that a failed resolve
  // does not wipe it.
  FT_SPEC back = later;
  EXPECT_FALSE(QT_QXSPECFROMDATAREF(&back, 0, h)) << "the file does not exist yet";
  EXPECT_EQ(Str(back.name), "later.mov");
  vexa_test::write_file(base / "later.mov", "now");
  back = later;
  // The handle is the one made before the file was written: a reference stays usable without being
  // rebuilt once its file appears.
  EXPECT_TRUE(QT_QXSPECFROMDATAREF(&back, 0, h));
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&back, &later));
  DisposeHandle(h);

  FT_SPEC nowhere = later;
  nowhere.parID = 0x6FFFFFF0;  // no such folder
  u32 type = 0;
  Handle none = nullptr;
  // Empties the log, so that the message looked for below can only come from the next call.
  DrainMessages();
  EXPECT_FALSE(QT_QXSPEC2DATAREF(&nowhere, &type, &none));
  EXPECT_EQ(none, nullptr);
  auto msgs = DrainMessages();
  ASSERT_TRUE(HasMessage(msgs, "_QX_FS_OBJ_MAC_FSPEC2FSREF Error"));
}

TEST_F(QtMainTest, AMediaFileMovedNextToItsMovieIsFoundByTheRelativeSearch) {
  fsys::path away = base / "away", home = base / "home";
  fsys::create_directories(away);
  fsys::create_directories(home);
  vexa_test::write_file(away / "clip.dv", "dv");
  Handle h = Ref(Spec(away / "clip.dv"));
  fsys::rename(away / "clip.dv", home / "clip.dv");
  // With its old folder gone, the path at which the file was referenced leads nowhere. The movie
  // passed below lies in the new folder and gives the search its starting point.
  fsys::remove(away);
  FT_SPEC movie = Item(home, "movie.mov"), out{};
  EXPECT_TRUE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(h, &movie, &out));
  FT_SPEC want = Spec(home / "clip.dv");
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&out, &want));
  DisposeHandle(h);
}

TEST_F(QtMainTest, AnAliasOutsideTheMovieFolderAndTheAllowedFoldersIsRefused) {
  fsys::path outside = tmp / "outside", drop = base / "drop";
  fsys::create_directories(outside);
  fsys::create_directories(drop);
  vexa_test::write_file(outside / "passwd", "secret");
  // A link in the drop folder to the outside file is followed before the check.
  fsys::create_symlink(outside / "passwd", drop / "link.dv");
  // The first target lies plainly outside. The second has a path inside the movie's own folder, so
  // a check made before following the link would let it through.
  for (fsys::path target : {outside / "passwd", drop / "link.dv"}) {
    SCOPED_TRACE(target.string());
    movies_test::HandleOwner h(movies_test::alias_of(target));
    ASSERT_TRUE(h.h);
    FT_SPEC movie = Item(drop, "crafted.mov"), out{};
    DrainMessages();
    EXPECT_FALSE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(h, &movie, &out));
    bool logged = false;
    for (auto &m : DrainMessages())
      logged |= m.text == "[QT] Data reference outside the allowed folders refused" && m.where == "crafted.mov";
    EXPECT_TRUE(logged);
    // Only the allowed list changes between the two calls; alias and movie stay the same, so the
    // list alone turns the refusal into success.
    MOVIES_SET_ALLOWED_FOLDERS({outside.string()});
    EXPECT_TRUE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(h, &movie, &out)) << "an allowed folder";
    // Cleared again because the next pass expects a refusal first.
    MOVIES_SET_ALLOWED_FOLDERS({});
  }
}

int gOpened = 0, gClosed = 0;
// Hands the registration's refcon back as the instance, so the pointer a caller receives tells
// which registration was chosen. It is an address to compare, not a real component instance.
ComponentInstance open_exporter(void *refcon) {
  ++gOpened;
  return static_cast<ComponentInstance>(refcon);
}
void close_exporter(ComponentInstance, void *) { ++gClosed; }

TEST_F(QtMainTest, ComponentsOpenByTheFirstMatchingDescription) {
  int a = 0, b = 0;
  ComponentDescription dv{.componentType = FOURCC("spit"), .componentSubType = FOURCC("dvc!"),
                          .componentManufacturer = FOURCC("appl"), .componentFlags = 0x1, .componentFlagsMask = 0};
  // Type and manufacturer stay equal, so only subtype and flags can tell the two registrations
  // apart.
  ComponentDescription mov = dv;
  mov.componentSubType = FOURCC("MooV");
  mov.componentFlags = 0x3;
  Component ca = MOVIES_REGISTER_COMPONENT(dv, open_exporter, close_exporter, &a);
  Component cb = MOVIES_REGISTER_COMPONENT(mov, open_exporter, close_exporter, &b);
  struct Case {
    u32 subtype, flags, mask;
    void *want;
  };
  // A registration fits when its flags agree with the wanted flags in the bits of the mask. With
  // flags and mask 0x2, dv (0x1) fails and mov (0x3) fits, although dv was registered first. With
  // flags 0 and mask 0x1, mov has the bit set and is turned down.
  const Case cases[] = {
      {.subtype = FOURCC("dvc!"), .flags = 0, .mask = 0, .want = &a},
      {.subtype = 0, .flags = 0x2, .mask = 0x2, .want = &b},  // any subtype with flag 2
      {.subtype = FOURCC("MooV"), .flags = 0, .mask = 0x1, .want = nullptr},
      {.subtype = FOURCC("none"), .flags = 0, .mask = 0, .want = nullptr},
  };
  for (const Case &c : cases) {
    ComponentInstance ci = QT_COMP_OPEN_EXT(FOURCC("spit"), c.subtype, FOURCC("appl"), c.flags, c.mask);
    EXPECT_EQ(static_cast<void *>(ci), c.want);
    if (ci) { EXPECT_EQ(CloseComponent(ci), noErr); }
  }
  EXPECT_EQ(gOpened, 2);
  EXPECT_EQ(gClosed, 2);
  MOVIES_UNREGISTER_COMPONENT(ca);
  MOVIES_UNREGISTER_COMPONENT(cb);
  // Zero subtype and manufacturer match anything, so null here means that no component of this
  // type is left.
  EXPECT_EQ(QT_COMP_OPEN_EXT(FOURCC("spit"), 0, 0, 0, 0), nullptr);
}

TEST_F(QtMainTest, AnUnreadableAliasLeavesTheNameEmpty) {
  movies_test::HandleOwner junk(NewHandle(20));
  FT_SPEC out{};
  // A non-zero length set beforehand, so that the 0 expected below must have been written by the
  // failing call.
  out.name[0] = 3;
  EXPECT_FALSE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(junk, nullptr, &out));
  EXPECT_EQ(out.name[0], 0);
  bool stop = false;
  EXPECT_FALSE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE_CBHOOK("x", &stop, nullptr));
  EXPECT_TRUE(stop);
}

}  // namespace
