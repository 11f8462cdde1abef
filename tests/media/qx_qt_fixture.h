// The fixture of the threaded movie's tests: movies read from files of the test's folder with
// the sound going to ALSA's null device, the idle work pumped until what a test waits for
// happens, and every movie disposed (and its record freed) before the next test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "qt_main.h"
#include "qx_qt_thing.h"
#include "wait.h"

namespace qxqt_test {

// A movie file written with the toolbox: made empty as the storage of path, filled by the
// caller, then stored and closed by the writer's end.
struct StoredMovie {
  Handle ref = nullptr;
  DataHandler dh = nullptr;
  Movie movie = nullptr;
  explicit StoredMovie(const std::string &path) {
    EXPECT_EQ(MOVIES_NEW_ALIAS(path.c_str(), &ref), fnfErr);
    EXPECT_EQ(CreateMovieStorage(ref, AliasDataHandlerSubType, FOURCC("TVOD"), 0, createMovieFileDeleteCurFile, &dh,
                                 &movie),
              noErr);
  }
  ~StoredMovie() {
    EXPECT_EQ(AddMovieToStorage(movie, dh), noErr);
    EXPECT_EQ(CloseMovieStorage(dh), noErr);
    DisposeMovie(movie);
    DisposeHandle(ref);
  }
};

class QxQtTest : public fsobj_test::FsObjTest {
 protected:
  QX_QT *movie = nullptr;        // the test's movie
  std::vector<QX_QT *> others;   // further movies, disposed with it
  int events = 0, otherEvents = 0;

  void SetUp() override {
    FsObjTest::SetUp();
    MOVIES_SET_SOUND_DEVICE("null");
    QT_INIT();
  }
  void TearDown() override {
    if (movie) QX_QT_DISPOSE(&movie, 0);
    for (QX_QT *&m : others) QX_QT_DISPOSE(&m, 0);
    EXPECT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { Pump(); }));
    MOVIES_SET_SOUND_DEVICE("default");
    FsObjTest::TearDown();
  }
  void Pump() {
    _QX_ASYNC_TASKS();
    _QX_QT_IDLE(nullptr);
  }
  static bool Settled(QX_QT *m) { return m->requests == 0 && !_QX_QT_TASK_IS_ACTIVE(m); }
  // The movie of a file in the test's folder, read, its tracks known, active; counter counts
  // its opened and tracks messages.
  QX_QT *OpenFile(const std::string &name, int *counter) {
    FT_SPEC file = Item(base, name);
    QX_QT *m = QX_QT_CREATE(0, &file, counting, counter);
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    EXPECT_TRUE(WAIT_FOR(*counter >= 1, [this] { Pump(); })) << "the movie opened";
    EXPECT_TRUE(_QX_QT_TASK_Q(m, 0, kQX_QT_TASK_READ, nullptr, 0));
    EXPECT_TRUE(WAIT_FOR(*counter >= 3, [this] { Pump(); })) << "the movie was read and its tracks known";
    EXPECT_TRUE(QX_QT_SET_PROPERTY(m, kQX_QT_PROP_ACTIVE, nullptr, 1));
    return m;
  }

 private:
  static s32 counting(QX_QT *, s32 msg, s32, s32, void *, s32, void *refcon) {
    if (msg == kQX_QT_MSG_OPENED || msg == kQX_QT_MSG_TRACKS) ++*static_cast<int *>(refcon);
    return 0;
  }
};

}  // namespace qxqt_test
