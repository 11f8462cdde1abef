// ctest-label: tsan
// The threaded movie's requests: play, stop, go to, rate and loop through QX_QT_DO in a table,
// with and without threaded playback, headless (an offscreen of its own) against the settable
// clock; the position and timecode-track reports; the timecode scan; the thread binding of
// the movie; offscreen contexts in the YUV layouts; track ids and names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "media_fixtures.h"
#include "qt_main.h"
#include "qt_movie.h"
#include "qx_gdi.h"
#include "qx_qt_thing.h"
#include "qx_qt_track.h"
#include "wait.h"

namespace {

namespace fsys = std::filesystem;

// What client_hook records for the waits to look at. The position starts at 0xFFFFFFFF, a frame no
// request expects, so a check cannot pass before a position has been reported.
struct Client {
  bool opened = false, tracks = false;
  u32 position = 0xFFFFFFFF;   // frames of the last movie-time report
  u32 trackTime = 0;           // the last timecode-track report, packed
  u8 playing = 0;
  bool scanned = false;
  std::vector<QX_QT_TCSEGMENT> segments;
};

// The refcon is the Client given to QX_QT_CREATE. What pointer means depends on the message, and
// for position reports on value as well: an SMPTE_TIME for the movie's time, four plain bytes for
// the timecode track's.
s32 client_hook(QX_QT *, s32 msg, s32 value, s32, void *pointer, s32 size, void *refcon) {
  auto *c = static_cast<Client *>(refcon);
  switch (msg) {
    case kQX_QT_MSG_OPENED:
      c->opened = true;
      break;
    case kQX_QT_MSG_TRACKS:
      c->tracks = true;
      break;
    case kQX_QT_MSG_POSITION:
      if (value == kQX_QT_VAL_MOVIE_TC) c->position = SMPTE_TIME2FRAMES(*static_cast<SMPTE_TIME *>(pointer));
      if (value == kQX_QT_VAL_TRACK_TC) std::memcpy(&c->trackTime, pointer, 4);
      break;
    case kQX_QT_MSG_PLAYING:
      c->playing = *static_cast<u8 *>(pointer);
      break;
    case kQX_QT_MSG_SCANNED: {
      c->scanned = true;
      auto *list = static_cast<QX_QT_TCSEGMENT *>(pointer);
      // size is in bytes, so it is divided by the record's size; a null list adds nothing. The
      // entries are copied before the list is disposed.
      for (s32 i = 0; list && i < size / s32(sizeof(QX_QT_TCSEGMENT)); ++i) c->segments.push_back(list[i]);
      MEM_DISPOSE_PTR(&list);  // the client owns the list
      break;
    }
    default:
      break;
  }
  return 0;
}

using media_test::dv_movie_with_timecode;

// Hours go into the lowest byte and frames into the highest, which is how memcpy loads the four
// reported bytes on a little-endian machine. packed(10, 20, 30, 10) is 0x0A1E140A.
u32 packed(u8 h, u8 m, u8 s, u8 f) { return u32(h) | u32(m) << 8 | u32(s) << 16 | u32(f) << 24; }

class QxQtPlay : public fsobj_test::FsObjTest {
 public:  // the request table's runner drives the fixture
  Client client;
  QX_QT *movie = nullptr;

  void SetUp() override {
    FsObjTest::SetUp();
    MOVIES_SET_SOUND_DEVICE("null");
    gCORE->behavior.tcBreakThreshold = 0;
    QT_INIT();
  }
  // Disposal is only queued here; the record goes while the wait pumps. The wait has to end before
  // the base class tears down and before client is destroyed, because client_hook holds a pointer
  // to it.
  void TearDown() override {
    if (movie) QX_QT_DISPOSE(&movie, 0);
    EXPECT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { Pump(); }));
    MOVIES_SET_SOUND_DEVICE("default");
    FsObjTest::TearDown();
  }
  void Pump() {
    _QX_ASYNC_TASKS();
    _QX_QT_IDLE(nullptr);
  }
  // Three things have to be finished: requests not yet taken up, playback calls still queued for
  // the worker, and a running task. It reads through movie, so it may be used only once Open has
  // created one.
  bool Settled() const {
    return movie->requests == 0 && movie->playbackQueued.load() == 0 && !_QX_QT_TASK_IS_ACTIVE(movie);
  }
  // The movie read from the DV fixture, drawing into an offscreen of its own.
  void Open(u32 flags) {
    const fsys::path src = dv_movie_with_timecode();
    ASSERT_FALSE(src.empty());
    // The movie is opened from a copy in the test's own folder, so the shared fixture file is
    // never the one in use.
    fsys::copy_file(src, base / "clip.mov", fsys::copy_options::overwrite_existing);
    FT_SPEC file = Item(base, "clip.mov");
    movie = QX_QT_CREATE(flags, &file, client_hook, &client);
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(WAIT_FOR(client.opened, [this] { Pump(); }));
    // The opened message comes twice, once for the creation and once for the read. Without this
    // reset the next wait would take the first for the second.
    client.opened = false;
    ASSERT_TRUE(_QX_QT_TASK_Q(movie, 0, kQX_QT_TASK_READ, nullptr, 0));
    ASSERT_TRUE(WAIT_FOR(client.opened && client.tracks, [this] { Pump(); }));
    QX_QT_VISUAL v{};
    v.kind = kQX_QT_VISUAL_OFFSCREEN;
    ASSERT_TRUE(QX_QT_SET_PROPERTY(movie, kQX_QT_PROP_VISUAL, &v, 0));
    ASSERT_TRUE(QX_QT_SET_PROPERTY(movie, kQX_QT_PROP_ACTIVE, nullptr, 1));
    // Being settled is not enough: the visual must also have been taken up, or the first request
    // could run before there is anything to draw into.
    ASSERT_TRUE(WAIT_FOR(Settled() && (movie->state & kQX_QT_STATE_VISUAL), [this] { Pump(); }));
  }
};

struct Request {
  const char *what;
  s32 op;       // 0: the loop property set
  // The raw bytes handed to QX_QT_DO. For the loop row the first byte is the property's value
  // instead.
  std::vector<u8> parameter;
  int advance;  // frames of clock once the request is worked off
  u32 position;
  u8 playing;
};

// Hour, minute, second and frame, one byte each. The tests need only the frame, as the movie is
// shorter than a second.
std::vector<u8> tc(u8 f) { return {0, 0, 0, f}; }
std::vector<u8> speed(float v) {
  std::vector<u8> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// The rows form one run, each starting where the row before left the movie, so reordering them
// changes the expected positions. The movie has 7 frames, 0 to 6. Rate 2 for 2 frames of clock
// goes from 0 to 4; with the loop set, 4 more frames from there give 8, which wraps to 8 - 7 = 1.
const std::vector<Request> kREQUESTS = {
    {"play at the normal rate", kQX_QT_DO_PLAY, {}, 3, 3, 1},
    {"stop", kQX_QT_DO_STOP, {}, 2, 3, 0},
    {"go to a frame", kQX_QT_DO_GOTO, tc(1), 1, 1, 0},
    {"go past the end: the last frame", kQX_QT_DO_GOTO, tc(20), 0, 6, 0},
    {"go to the start", kQX_QT_DO_GOTO_START, {}, 0, 0, 0},
    {"shuttle at speed 54.77: rate 2", kQX_QT_DO_SHUTTLE, speed(54.772255f), 2, 4, 1},
    {"a speed of 0 only stops", kQX_QT_DO_PLAY, speed(0), 1, 4, 0},
    {"the loop set", 0, {1}, 0, 4, 0},
    {"played on past the end it wraps", kQX_QT_DO_PLAY, {}, 4, 1, 1},
    {"stopped again", kQX_QT_DO_STOP, {}, 0, 1, 0},
    {"go to the end: one frame before it", kQX_QT_DO_GOTO_END, {}, 0, 6, 0},
};

void run_requests(QxQtPlay *t) {
  for (const Request &r : kREQUESTS) {
    SCOPED_TRACE(r.what);
    // An empty parameter is passed as null, which differs from zero bytes: play with null runs at
    // the normal rate, play with a speed of 0 only stops.
    std::vector<u8> p = r.parameter;
    if (r.op)
      ASSERT_TRUE(QX_QT_DO(t->movie, r.op, p.empty() ? nullptr : p.data()));
    else
      ASSERT_TRUE(QX_QT_SET_PROPERTY(t->movie, kQX_QT_PROP_LOOP, nullptr, p[0]));
    // The request must be worked off before the clock moves. Otherwise play could start after some
    // of the steps and end up short of the expected frame.
    ASSERT_TRUE(WAIT_FOR(t->Settled(), [t] { t->Pump(); }));
    for (int k = 0; k < r.advance; ++k) CLK_TEST_ADVANCE(40000);
    // Positions and the playing state arrive as messages, so the loop keeps pumping until the
    // reports match. Rows that advance nothing still need this wait.
    EXPECT_TRUE(WAIT_FOR(t->Settled() && t->client.position == r.position && t->client.playing == r.playing,
                         [t] { t->Pump(); }))
        << "at " << t->client.position << " playing " << int(t->client.playing);
  }
}

TEST_F(QxQtPlay, RequestsAreWorkedOffByTheIdleWorkAgainstTheClock) {
  MOVIES_NEED_TOOLS();
  Open(0);
  // An ASSERT inside Open returns only from Open, so the test has to stop by itself here; going on
  // would use a movie that may be null.
  ASSERT_FALSE(HasFatalFailure());
  run_requests(this);
  // The timecode track starts at 10:20:30:04 and the last row leaves the movie at frame 6, hence
  // frame 10.
  EXPECT_EQ(client.trackTime, packed(10, 20, 30, 4 + 6)) << "the timecode track's time is reported with the position";
}

// The same table has to give the same positions when the movie is created threaded. Here the
// playbackQueued part of Settled matters, as calls may still be waiting for the worker.
TEST_F(QxQtPlay, InThreadedPlaybackThePlatformCallsRunOnTheWorker) {
  MOVIES_NEED_TOOLS();
  Open(kQX_QT_CREATE_THREADED);
  ASSERT_FALSE(HasFatalFailure());
  run_requests(this);
}

TEST_F(QxQtPlay, TheTimecodeScanFindsOneSegmentWhereTheTimecodeRunsThrough) {
  MOVIES_NEED_TOOLS();
  Open(0);
  ASSERT_FALSE(HasFatalFailure());
  u32 off = 0;
  ASSERT_TRUE(QX_QT_DO(movie, kQX_QT_DO_SCAN_TC, &off));
  ASSERT_TRUE(WAIT_FOR(client.scanned, [this] { Pump(); }));
  EXPECT_TRUE(client.segments.empty()) << "bit 0 clear: no scan";
  // The switched-off scan has already set the flag, so it is cleared to make the next wait see the
  // second scan's message.
  client.scanned = false;
  u32 on = 1;
  ASSERT_TRUE(QX_QT_DO(movie, kQX_QT_DO_SCAN_TC, &on));
  ASSERT_TRUE(WAIT_FOR(client.scanned, [this] { Pump(); }));
  ASSERT_EQ(client.segments.size(), 1u);
  const QX_QT_TCSEGMENT &s = client.segments[0];
  EXPECT_EQ(s.kind, 1u);
  EXPECT_EQ(SMPTE_TIME2FRAMES(s.position), 0u);
  EXPECT_EQ(std::vector<int>(s.timecode, s.timecode + 4), std::vector<int>({10, 20, 30, 4}));
  // Seven frames, the whole movie, which agrees with the last frame being 6 in the request table.
  EXPECT_EQ(s.length.total, 7u);
}

// The record is a bare local with only its movie filled in, so no worker or queue takes part. The
// first two passes bind a movie that NewMovie has already attached to this thread, showing that
// binding again does no harm.
TEST_F(QxQtPlay, TheBindingKeepsAMovieAttachedToItsCaller) {
  QX_QT m{};
  m.movie = NewMovie(0);
  Boolean here = false, any = false;
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(_QX_QT_TASK_MOVIE_TO_THREAD(&m));
    GetMovieThreadAttachState(m.movie, &here, &any);
    EXPECT_TRUE(here) << "pass " << pass;
  }
  DetachMovieFromCurrentThread(m.movie);
  EXPECT_TRUE(_QX_QT_TASK_MOVIE_TO_THREAD(&m)) << "a movie attached to no thread is taken";
  GetMovieThreadAttachState(m.movie, &here, &any);
  EXPECT_TRUE(here);
  DisposeMovie(m.movie);
}

// One record goes through all the cases in order. Mode 42 is refused, yet scale and duration must
// still read 30000 and 1001, the same pair the row before it set; a zero duration would break any
// division by it.
TEST_F(QxQtPlay, TimeModesWithoutARowOfTheTableNeverLeaveAZeroFrameDuration) {
  QX_QT m{};
  struct Case {
    s32 mode;
    bool ok;
    s32 scale, duration;
  };
  const Case cases[] = {{kSMPTE_25, true, 25, 1}, {kSMPTE_100, true, 100, 1}, {kSMPTE_30DF, true, 30000, 1001},
                        {42, false, 30000, 1001}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(QX_QT_SET_PROPERTY(&m, kQX_QT_PROP_TIMEMODE, nullptr, u64(c.mode)), c.ok);
    EXPECT_EQ(m.timeScale, c.scale);
    EXPECT_EQ(m.frameDuration, c.duration);
  }
  fsobj_test::DrainMessages();
}

TEST_F(QxQtPlay, OffscreensInTheYuvLayoutsStartAsVideoBlack) {
  QX_GDI g{};
  ASSERT_TRUE(QX_QT_GDI_NEW(&g, 720, 4, 10, 0, 0));
  EXPECT_EQ(g.format, 10);
  // Two pixels share four bytes, so 720 pixels are 360 groups. Chroma comes first: 0x80 is neutral
  // colour and 0x10 is black luma, where zeroed memory would show as green. Rows are stepped by
  // rowBytes, which may be more than 1440.
  for (int y = 0; y < 4; ++y)
    for (int pair = 0; pair < 360; ++pair)
      ASSERT_EQ(std::memcmp(g.base + y * g.rowBytes + 4 * pair, "\x80\x10\x80\x10", 4), 0) << y << " " << pair;
  QX_QT_GDI_DISPOSE(&g);
  EXPECT_EQ(g.world, nullptr);
  EXPECT_FALSE(QX_QT_GDI_NEW(&g, 16, 16, 11, 0, 0)) << "format 11 is refused";
  EXPECT_FALSE(QX_QT_GDI_NEW(&g, 0, 16, 6, 0, 0));
}

TEST_F(QxQtPlay, TrackIdsNamesAndTheFirstTrackOfAKind) {
  QX_QT m{};
  m.movie = NewMovie(0);
  for (OSType t : {VideoMediaType, SoundMediaType, SoundMediaType, TimeCodeMediaType, TextMediaType, MPEGMediaType})
    NewTrackMedia(NewMovieTrack(m.movie, 0, 0, 0), t, 600, nullptr, 0);
  struct Case {
    u32 id;
    s16 position;
  };
  // The upper 16 bits of an id are the kind, the lower 16 the number within it, and the result is
  // the track's position from 1. 0x20003 is the third sound track: the MPEG track at position 6
  // counts as sound. A number of 0 means the first of the kind, so 0x20000 gives 2. A missing
  // track gives 0 and leaves the pointer null.
  for (const Case &c : {Case{0x10001, 1}, Case{0x20001, 2}, Case{0x20002, 3}, Case{0x60001, 4}, Case{0x50001, 5},
                        Case{0x20003, 6}, Case{0x20000, 2}, Case{0x10002, 0}}) {
    Track t = nullptr;
    EXPECT_EQ(QX_QT_TRACK_FIND_BY_ID(&m, c.id, &t, nullptr, nullptr), c.position) << std::hex << c.id;
    EXPECT_EQ(t != nullptr, c.position != 0);
  }
  EXPECT_EQ(QX_QT_TRACK_FIND_FIRST_BY_TYPE(&m, kQT_TRACK_VIDEO, 0, nullptr, nullptr, nullptr), 1);
  // Unlike the search by id, this one does not answer 0 when it finds nothing: with six tracks it
  // gives 7, so a caller has to compare with the track count.
  EXPECT_EQ(QX_QT_TRACK_FIND_FIRST_BY_TYPE(&m, kQT_TRACK_TWEEN, 0, nullptr, nullptr, nullptr), 7)
      << "none: one past the last track";
  Str255 name{};
  ASSERT_TRUE(QX_QT_TRACK_GET_PROPERTY(&m, 0x20003, kQX_QT_TRACK_PROP_NAME, name));
  // A Pascal string: the length is in byte 0 and the text starts at byte 1. The 3 in the name is
  // the number among the sound tracks, not the position 6.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "Sound Track 3");
  DisposeMovie(m.movie);
}

}  // namespace
