// Shared fixture of the file-system object tests: a fixed clock, a volumes folder of its own
// with a tmpfs volume "Media" when the machine lets us mount one (else a folder on the root
// volume stands in), the message centre drained into a list, and small path helpers.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clock.h"
#include "counted.h"
#include "credentials.h"
#include "fixed_clock.h"
#include "fs.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_fs_file.h"
#include "qx_fs_object.h"
#include "qx_str.h"
#include "test_support.h"
#include "wait.h"

namespace fsobj_test {

namespace fsys = std::filesystem;

using vexa_test::kT0;
// The same instant as platform seconds since 1904.
constexpr s64 kT0_1904 = kT0 + kCLK_1904_TO_1970;

using vexa_test::Str;

struct Message {
  std::string text, where, module;
  s32 code;
  s32 kind;
};

inline std::vector<Message> DrainMessages() {
  while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
  std::vector<Message> out;
  for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
    // Repeats are merged in the history; they count as often as they came.
    for (u16 r = 0; r <= m->repeat; ++r) out.push_back({Str(m->text), Str(m->where), Str(m->module), m->code, m->kind});
  }
  QX_CORE_ERROR_HISTORY_CLEAR();
  return out;
}

inline bool HasMessage(const std::vector<Message> &ms, const std::string &text) {
  for (const auto &m : ms)
    if (m.text == text) return true;
  return false;
}

// Sets a file's access and modification dates to platform seconds (UTC since 1904).
inline void SetDates(const fsys::path &p, s64 access_1904, s64 modified_1904) {
  timespec ts[2];
  ts[0].tv_sec = time_t(access_1904 - kCLK_1904_TO_1970);
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = time_t(modified_1904 - kCLK_1904_TO_1970);
  ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class FsObjTest : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;
  fsys::path vols, base;  // base: where the tree of a test lives
  std::string volName;    // the volume that holds base
  std::string prefix;     // colon path of base, ending in ':'
  bool tmpfs = false;     // base is the root of the volume "Media"
  std::vector<fsys::path> mounts;

  void SetUp() override {
    ASSERT_TRUE(vexa_test::StartCoreAtT0());
    _QX_ASYNC_INIT();
    ap.running = 1;
    ap.foreground = 1;
    gCORE->behavior.busySeconds = 0;
    gCORE->behavior.fileBlockKB = 0;
    QX_CORE_ERROR_PAUSE(0);
    QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
    DrainMessages();
    vols = tmp / "Volumes";
    fsys::create_directories(vols);
    FS_SET_VOLUMES_ROOT(vols.c_str());
    FS_SET_ID_TABLE_FOLDER(nullptr);
    FS_RESET();
    _QX_FS_OBJ_TEMPVOLS_RESET();
    _QX_FS_OBJ_FIRST_SEEN_RESET();
    _QX_FS_OBJ_SET_WRITER_PROBE(kQX_FS_WRITER_PROBE_AUTO);
    QX_FS_OBJ_RESET_MOUNT_TOOLS();
    if (MountTmpfs(vols / "Media")) {
      tmpfs = true;
      base = vols / "Media";
      volName = "Media";
      prefix = "Media:";
    } else {
      base = tmp / "tree";
      fsys::create_directories(base);
      FT_SPEC s{};
      ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(base.c_str(), &s));
      Str255 path;
      ASSERT_TRUE(QX_FS_OBJ_FSPEC_TO_PATHNAME(&s, path));
      prefix = Str(path);
      volName = prefix.substr(0, prefix.find(':'));
    }
  }

  void TearDown() override {
    // The file objects' workers end on their own time; their records go before the next test.
    EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, [this] { Pump(); }));
    Pump();
    FS_RESET();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    FS_SET_VOLUMES_ROOT(nullptr);
    FS_RESET();
    _QX_FS_OBJ_TEMPVOLS_RESET();
    QX_FS_OBJ_RESET_MOUNT_TOOLS();
    vexa_test::StopTestClock();
    DrainMessages();
  }

  bool MountTmpfs(const fsys::path &at) {
    fsys::create_directories(at);
    if (::mount("none", at.c_str(), "tmpfs", 0, "size=64m") != 0) return false;
    mounts.push_back(at);
    FS_RESET();
    return true;
  }

  // One pass of what the main loop would run: file object deliveries and async tasks.
  void Pump() {
    _QX_FS_FILE_IDLE(nullptr);
    _QX_ASYNC_TASKS();
  }

  FT_SPEC Spec(const fsys::path &p) {
    FT_SPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(p.c_str(), &s)) << p;
    return s;
  }
  // Kind 2 spec of a folder.
  FT_SPEC Folder(const fsys::path &p) {
    FT_SPEC s = Spec(p);
    EXPECT_EQ(s.name[0], 0) << p;
    return s;
  }
  // Kind 1 spec of an item (which need not exist) in a folder.
  FT_SPEC Item(const fsys::path &folder, const std::string &name) {
    FT_SPEC s = Folder(folder);
    s.name[0] = u8(name.size());
    std::memcpy(s.name + 1, name.data(), name.size());
    return s;
  }
  s32 DirId(const fsys::path &p) { return Folder(p).parID; }
  s16 Vol() { return Folder(base).vRefNum; }
};

}  // namespace fsobj_test
