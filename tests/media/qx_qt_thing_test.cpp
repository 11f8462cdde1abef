// ctest-label: tsan
// The threaded movie: the order of the messages its client hears, disposal with and without
// keeping the pointer, saves with the sample references queued before them (from several
// threads), failed saves reported as failures, reads of an empty file, and the worker waking
// the main loop when a task is done.
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "movies_desc.h"
#include "qt_main.h"
#include "qx_qt_thing.h"
#include "read_only_folder.h"

namespace {

namespace fsys = std::filesystem;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;

struct Heard {
  s32 msg;
  s32 result;
};

// Everything the hook heard, in order of arrival. There is no lock, so the list relies on the hook
// being called on the thread that pumps and reads it.
struct Client {
  std::vector<Heard> heard;
  std::vector<s32> Messages() const {
    std::vector<s32> out;
    for (const Heard &h : heard) out.push_back(h.msg);
    return out;
  }
  // Gives the result of the first such message. A test that waits for the same message a second
  // time must clear heard before it, or it reads the old result.
  s32 ResultOf(s32 msg) const {
    for (const Heard &h : heard)
      if (h.msg == msg) return h.result;
    // Neither 0 nor -1, the results the tests compare with, so a message that never came fails the
    // comparison.
    return 12345;
  }
  bool Has(s32 msg) const {
    for (const Heard &h : heard)
      if (h.msg == msg) return true;
    return false;
  }
};

s32 client_hook(QX_QT *, s32 msg, s32, s32 result, void *, s32, void *refcon) {
  static_cast<Client *>(refcon)->heard.push_back({msg, result});
  return 0;
}

// The main loop's wake-up as a test sees it: a count under a lock, and a wait for it.
struct WakeWatch {
  std::mutex lock;
  std::condition_variable cv;
  u32 wakes = 0;
};
// Global because the wake procedure takes no argument through which a test could pass its own.
WakeWatch gWake;
// Called from the worker as well as from the main thread. Counting under the lock means a waiter
// that checks the count and then sleeps cannot miss a wake.
void count_wake() {
  std::lock_guard<std::mutex> g(gWake.lock);
  ++gWake.wakes;
  gWake.cv.notify_all();
}

// The fixture owns no movie: each test creates and disposes its own, and one left undisposed makes
// the wait in TearDown fail.
class QxQtTest : public fsobj_test::FsObjTest {
 protected:
  Client client;

  void SetUp() override {
    FsObjTest::SetUp();
    QT_INIT();
  }
  void TearDown() override {
    // The last records are freed by this pumping, while client still exists and the wake procedure
    // is still set. Only when no movie is left are both taken away.
    EXPECT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { PumpMovies(); }));
    QX_ASYNC_SET_WAKE_PROC(nullptr);
    FsObjTest::TearDown();
  }
  void PumpMovies() {
    _QX_ASYNC_TASKS();
    _QX_QT_IDLE(nullptr);
  }
  ::testing::AssertionResult WaitHeard(s32 msg) {
    // A message heard earlier satisfies the wait at once, without pumping.
    return WAIT_FOR(client.Has(msg), [this] { PumpMovies(); }) << " (message " << msg << ")";
  }
  // A data file with a video track whose samples are references into it.
  struct Essence {
    Track track;
    Media media;
    // The test's own handle, to be disposed by it after the last Append. The track and media
    // belong to the movie and go with it.
    Handle desc;
  };
  // The track is added to the movie the record holds at this moment. A later read puts another
  // movie in its place, so the essence is of use only before one.
  Essence MakeEssence(QX_QT *m, const std::string &name, u32 bytes) {
    vexa_test::write_file(base / name, std::string(bytes, 'e'));
    FT_SPEC spec = Item(base, name);
    u32 type = 0;
    Handle ref = nullptr;
    EXPECT_TRUE(QT_QXSPEC2DATAREF(&spec, &type, &ref));
    Movie movie = nullptr;
    EXPECT_TRUE(QX_QT_GET_PROPERTY(m, kQX_QT_PROP_MOVIE, &movie));
    Essence e{};
    // Track dimensions are 16.16 fixed-point numbers, hence the shift.
    e.track = NewMovieTrack(movie, 720 << 16, 576 << 16, 0);
    // At 2500 units a second, the duration of 100 that Append gives each sample makes 25 samples a
    // second.
    e.media = NewTrackMedia(e.track, VideoMediaType, 2500, ref, type);
    DisposeHandle(ref);
    e.desc = NewHandle(0);
    EXPECT_EQ(MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(FOURCC("dvcp"), 720, 576), e.desc), noErr);
    return e;
  }
  // Only queues the reference; the movie's task adds it later. It touches no state of the fixture,
  // so several threads may call it at once.
  static void Append(QX_QT *m, const Essence &e, s64 offset, u32 size) {
    SampleReference64Record r{offset, size, 100, 1, 0};
    EXPECT_TRUE(QX_QT_APPEND_MEDIA_SAMPLES(m, 0, &r, e.media, e.track, e.desc, 100, 1));
  }
  // The saved movie's sample offsets, in media order.
  std::vector<s64> SavedOffsets(const std::string &name) {
    FT_SPEC spec = Item(base, name);
    u32 type = 0;
    Handle ref = nullptr;
    EXPECT_TRUE(QT_QXSPEC2DATAREF(&spec, &type, &ref));
    Movie movie = nullptr;
    // The data references are left unresolved, as only the offsets stored in the movie are read,
    // not the essence file.
    EXPECT_EQ(NewMovieFromDataRef(&movie, newMovieDontResolveDataRefs, nullptr, ref, type), noErr);
    DisposeHandle(ref);
    std::vector<s64> out;
    // A movie that cannot be opened gives an empty list, which the callers' comparisons then
    // report.
    if (!movie) return out;
    Media md = GetTrackMedia(GetMovieIndTrack(movie, 1));
    // Samples are numbered from 1 and references are looked up by media time, so each number is
    // first turned into a time: with a duration of 100, sample 3 starts at 200.
    for (s32 n = 1; md && n <= GetMediaSampleCount(md); ++n) {
      TimeValue t = 0, d = 0;
      SampleNumToMediaTime(md, n, &t, &d);
      s64 offset = 0;
      u32 size = 0;
      GetMediaSampleReference(md, &offset, &size, t, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
      out.push_back(offset);
    }
    DisposeMovie(movie);
    return out;
  }
};

TEST_F(QxQtTest, CreationAndDisposalReachTheClientInOrderAndTheRecordIsFreed) {
  QX_QT *m = QX_QT_CREATE(0, nullptr, client_hook, &client);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(_QX_QT_COUNT(), 1u);
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_OPENED));
  // A second pointer to the same record, so that the test can see whether the dispose call changed
  // the one it was given.
  QX_QT *kept = m;
  EXPECT_TRUE(QX_QT_DISPOSE(&kept, 1));
  EXPECT_EQ(kept, m) << "keep 1 leaves the pointer until the disposed message";
  EXPECT_FALSE(QX_QT_DISPOSE(&kept, 1)) << "a second dispose is refused";
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_DISPOSED));
  // Comparing the whole list checks the order and also that nothing else was sent, such as a
  // message for the refused second dispose.
  EXPECT_EQ(client.Messages(), (std::vector<s32>{kQX_QT_MSG_CREATED, kQX_QT_MSG_OPENED, kQX_QT_MSG_DISPOSED}));
}

TEST_F(QxQtTest, DisposalWithoutKeepClearsThePointerAndIsSilent) {
  QX_QT *m = QX_QT_CREATE(0, nullptr, client_hook, &client);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(QX_QT_DISPOSE(&m, 0));
  EXPECT_EQ(m, nullptr);
  // The pointer is cleared at once, but the record lives on until the pumping has worked off the
  // disposal, which the count shows.
  ASSERT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { PumpMovies(); }));
  EXPECT_FALSE(client.Has(kQX_QT_MSG_DISPOSED));
  EXPECT_FALSE(QX_QT_DISPOSE(&m, 0)) << "null pointer";
}

TEST_F(QxQtTest, AStoreQueuedBeforeDisposalIsWrittenWithTheReferencesQueuedBeforeIt) {
  FT_SPEC file = Item(base, "ref.mov");
  QX_QT *m = QX_QT_CREATE(0, &file, client_hook, &client);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_OPENED));
  Essence e = MakeEssence(m, "clip.dv", 5 * 1000);
  // Four threads append at once; each one's references keep their order.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // Each writer has its own thousand bytes, so an offset names its writer and its turn: 2030
      // is writer 2, reference 3. The offsets stay below 4000, clear of the late reference at
      // 4900.
      for (int i = 0; i < 25; ++i) Append(m, e, s64(w) * 1000 + i * 10, 10);
    });
  // All threads must be done before the store is queued, as only references queued ahead of it are
  // certain to be in the file.
  for (auto &t : writers) t.join();
  EXPECT_TRUE(QX_QT_STORE(m, 0, nullptr)) << "null file: the movie's own";
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_STORED));
  Append(m, e, 4900, 100);  // after the last save ran: never added
  QX_QT *kept = m;
  EXPECT_TRUE(QX_QT_DISPOSE(&kept, 1));
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_DISPOSED));
  EXPECT_EQ(client.Messages(), (std::vector<s32>{kQX_QT_MSG_CREATED, kQX_QT_MSG_OPENED, kQX_QT_MSG_STORED,
                                                 kQX_QT_MSG_DISPOSED}));
  EXPECT_EQ(client.ResultOf(kQX_QT_MSG_STORED), 0);
  std::vector<s64> offsets = SavedOffsets("ref.mov");
  // Four writers with 25 references each; the late one would make it 101.
  ASSERT_EQ(offsets.size(), 100u);
  for (int w = 0; w < 4; ++w) {
    std::vector<s64> mine;
    for (s64 o : offsets)
      if (o / 1000 == w) mine.push_back(o);
    ASSERT_EQ(mine.size(), 25u);
    // How the threads interleave is left open; only the order within each writer is checked.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(mine[std::size_t(i)], s64(w) * 1000 + i * 10);
  }
  DisposeHandle(e.desc);
}

TEST_F(QxQtTest, SavingOverAnExistingFileReplacesIt) {
  vexa_test::write_file(base / "old.mov", std::string(100000, 'x'));
  FT_SPEC file = Item(base, "old.mov");
  QX_QT *m = QX_QT_CREATE(0, nullptr, client_hook, &client);
  ASSERT_NE(m, nullptr);
  Essence e = MakeEssence(m, "e.dv", 100);
  Append(m, e, 0, 100);
  EXPECT_TRUE(QX_QT_STORE(m, 0, &file));
  // Disposing right after queueing the store must not drop it. Without keep there is no disposed
  // message, but the stored message still arrives.
  EXPECT_TRUE(QX_QT_DISPOSE(&m, 0));
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_STORED));
  EXPECT_EQ(client.ResultOf(kQX_QT_MSG_STORED), 0);
  // The movie has a single reference and is far smaller than the 100000 bytes it replaces. A file
  // merely written over from its start would have kept the old length.
  EXPECT_LT(fsys::file_size(base / "old.mov"), 100000u);
  EXPECT_EQ(SavedOffsets("old.mov"), std::vector<s64>{0});
  DisposeHandle(e.desc);
}

TEST_F(QxQtTest, AStoreThatCannotBeWrittenIsReportedAsAFailure) {
  // No folder for the data reference; and a folder the storage cannot be written into, made
  // read-only before the movie's thread starts, so that it meets the read-only mount (root
  // writes through a chmod).
  vexa_test::Lockable ro(base / "ro");
  const int locked = ro.LockNow();
  FT_SPEC missing = Item(base, "gone.mov");
  missing.parID = 0x7FFFFFF0;  // a folder id that names nothing
  QX_QT *m = QX_QT_CREATE(0, nullptr, client_hook, &client);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(QX_QT_STORE(m, 0, &missing));
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_STORED));
  EXPECT_EQ(client.ResultOf(kQX_QT_MSG_STORED), -1) << "no data reference: not saved";
  if (locked) {
    const FT_SPEC file = Item(base / "ro", "movie.mov");
    // The stored message of the first failure is still in the list and would satisfy the next wait
    // with its own -1.
    client.heard.clear();
    ASSERT_TRUE(QX_QT_STORE(m, 0, &file));
    ASSERT_TRUE(WaitHeard(kQX_QT_MSG_STORED));
    EXPECT_EQ(client.ResultOf(kQX_QT_MSG_STORED), -1) << "read-only folder: not saved";
    EXPECT_TRUE(HasMessage(DrainMessages(), "[QXQT] CreateMovieStorage Error"));
    EXPECT_FALSE(fsys::exists(base / "ro" / "movie.mov"));
  } else {
    std::printf("read-only case skipped: %s\n", ro.why().c_str());
  }
  EXPECT_TRUE(QX_QT_DISPOSE(&m, 0));
}

TEST_F(QxQtTest, AReadOfAnEmptyFileChangesNothing) {
  vexa_test::write_file(base / "empty.mov", "");
  FT_SPEC file = Item(base, "empty.mov");
  QX_QT *m = QX_QT_CREATE(0, &file, client_hook, &client);
  ASSERT_NE(m, nullptr);
  Movie before = nullptr;
  // The movie exists as soon as QX_QT_CREATE returns, so it can be noted before the opened
  // message.
  ASSERT_TRUE(QX_QT_GET_PROPERTY(m, kQX_QT_PROP_MOVIE, &before));
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_OPENED));
  // Drops the opened message of the creation, so that the result checked below is the read's.
  client.heard.clear();
  ASSERT_TRUE(_QX_QT_TASK_Q(m, 0, kQX_QT_TASK_READ, nullptr, 0));
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_OPENED));
  EXPECT_EQ(client.ResultOf(kQX_QT_MSG_OPENED), -1);
  Movie after = nullptr;
  ASSERT_TRUE(QX_QT_GET_PROPERTY(m, kQX_QT_PROP_MOVIE, &after));
  // The failed read must leave the record with the very movie it had, not a new empty one.
  EXPECT_EQ(after, before);
  EXPECT_TRUE(QX_QT_DISPOSE(&m, 0));
}

TEST_F(QxQtTest, AReadReplacesTheMovieAndReportsItsTracksAndLength) {
  FT_SPEC file = Item(base, "saved.mov");
  QX_QT *writer = QX_QT_CREATE(0, &file, client_hook, &client);
  ASSERT_NE(writer, nullptr);
  Essence e = MakeEssence(writer, "frames.dv", 2500);
  for (int i = 0; i < 25; ++i) Append(writer, e, i * 100, 100);
  ASSERT_TRUE(QX_QT_STORE(writer, 0, nullptr));
  ASSERT_TRUE(WaitHeard(kQX_QT_MSG_STORED));
  ASSERT_EQ(client.ResultOf(kQX_QT_MSG_STORED), 0);
  EXPECT_TRUE(QX_QT_DISPOSE(&writer, 0));
  DisposeHandle(e.desc);

  // A client of its own keeps the writer's messages, which still arrive while this part pumps, out
  // of the list compared below.
  Client reader;
  QX_QT *m = QX_QT_CREATE(0, &file, client_hook, &reader);
  ASSERT_NE(m, nullptr);
  // Queued without waiting for the creation's opened message, so two are expected: index 1 is the
  // creation's, index 2 the read's.
  ASSERT_TRUE(_QX_QT_TASK_Q(m, 0, kQX_QT_TASK_READ, nullptr, 0));
  ASSERT_TRUE(WAIT_FOR(reader.Has(kQX_QT_MSG_DURATION), [this] { PumpMovies(); }));
  EXPECT_EQ(reader.Messages(), (std::vector<s32>{kQX_QT_MSG_CREATED, kQX_QT_MSG_OPENED, kQX_QT_MSG_OPENED,
                                                 kQX_QT_MSG_TRACKS, kQX_QT_MSG_DURATION}));
  EXPECT_EQ(reader.heard[2].result, 0) << "the read";
  Movie movie = nullptr;
  ASSERT_TRUE(QX_QT_GET_PROPERTY(m, kQX_QT_PROP_MOVIE, &movie));
  EXPECT_EQ(GetMovieTrackCount(movie), 1);
  EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(movie, 1))), 25);
  // reader ends with this test, before TearDown pumps the disposal through. Keep has to be 0 here,
  // so that no disposed message is sent to it.
  EXPECT_TRUE(QX_QT_DISPOSE(&m, 0));
}

TEST_F(QxQtTest, AFinishedTaskWakesTheMainLoop) {
  QX_ASYNC_SET_WAKE_PROC(count_wake);
  QX_QT *m = QX_QT_CREATE(0, nullptr, client_hook, &client);
  ASSERT_NE(m, nullptr);
  // Queueing the movie's task woke the loop itself; only the worker's wakes count from here.
  {
    std::lock_guard<std::mutex> g(gWake.lock);
    gWake.wakes = 0;
  }
  // Start the worker; from here on nothing runs on this thread until the wake-up comes.
  _QX_ASYNC_TASKS();
  {
    std::unique_lock<std::mutex> g(gWake.lock);
    // The count is checked before sleeping, so wakes that came before this line are not lost.
    // WaitHeard would not do here: it pumps by itself and would succeed without any wake. The 60
    // seconds matter only on failure.
    EXPECT_TRUE(gWake.cv.wait_for(g, std::chrono::seconds(60), [] { return gWake.wakes >= 2; }))
        << "waited for the worker to wake the main loop for the started and new tasks";
  }
  // Each pass hands over one finished task, so two calls are needed, one for the started task and
  // one for the new-movie task that sends the opened message.
  _QX_QT_IDLE(nullptr);
  _QX_QT_IDLE(nullptr);
  EXPECT_EQ(client.Messages(), (std::vector<s32>{kQX_QT_MSG_CREATED, kQX_QT_MSG_OPENED}))
      << "one finished task per pass";
  EXPECT_TRUE(QX_QT_DISPOSE(&m, 0));
}

}  // namespace
