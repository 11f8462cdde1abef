// Movie playback: a DV movie played in a window of an X server of the test's own, its frames
// checked against ffmpeg's decode, its timecode against the timecode track and its levels
// against ffmpeg's decode of the sound; the playback requests (play, stop, step, go to, rate,
// loop) through QT_MOVIE_DO and the idle pass, headless with the settable clock; and the time
// mode of 100 frames a second.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "../gui/headless_views.h"
#include "app_resources.h"
#include "clock.h"
#include "gfx.h"
#include "loop.h"
#include "mac_main.h"
#include "media_fixtures.h"
#include "qt_movie.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pixels.h"
#include "qx_gui.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind.h"
#include "qx_widgets.h"
#include "res.h"
#include "wm.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_peer.h"
#include "xvfb.h"

namespace {

namespace fsys = std::filesystem;
using media_test::dv_fixture;
using media_test::kDV_VARIANTS;

constexpr int kW = 720, kH = 576;
constexpr u32 kSAMPLES_PER_FRAME = 1920;  // 48 kHz at 25 frames a second

using media_test::dv_movie_with_timecode;

// ffmpeg's pictures of the movie, 32 bits a pixel (X, R, G, B), converted as the player does.
std::vector<std::string> ffmpeg_frames(const fsys::path &p) {
  // A failed ffmpeg run gives an empty list, which the caller's check for seven frames catches.
  // The pixel format 0rgb puts the unused byte first, so the bytes line up with the 32-bit pixmaps
  // they are compared with.
  std::string raw;
  if (!movies_test::run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-map", "0:v", "-sws_flags", "bicubic", "-f",
                                        "rawvideo", "-pix_fmt", "0rgb", "-"},
                             &raw))
    return {};
  return media_test::split_frames(raw, std::size_t(kW) * kH * 4);
}

// PSNR of the R, G and B bytes of a frame against rows of 32-bit pixels.
double psnr(const std::string &want, const u8 *rows, std::size_t rowBytes) {
  // The wanted frame is packed, 720 * 4 bytes a row, while the rows under test may be padded, so
  // each side is indexed with its own row length. Counting c from 1 leaves out the unused X byte.
  double sum = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 1; c < 4; ++c) {
        const double d = double(u8(want[(std::size_t(y) * kW + x) * 4 + c])) - rows[y * rowBytes + x * 4 + c];
        sum += d * d;
      }
  const double mse = sum / (double(kW) * kH * 3);
  // Equal frames have no error to divide by, so 99 stands for a perfect match. The 45 dB the
  // window test asks for allows a mean squared error of about 2.06, which is some 1.4 levels a
  // colour byte.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The meter reading of a span of ffmpeg's sound: peak magnitude times 255 / 32767.
void span_levels(const std::vector<s16> &pcm, u32 from, u32 to, u8 out[2]) {
  // The sound is interleaved, left at 2 * k and right at 2 * k + 1, and a span past the end of the
  // sound stops at the last whole pair. The samples are widened to 32 bits before abs, as the
  // magnitude of -32768 does not fit in 16.
  s32 peak[2] = {0, 0};
  for (u32 k = from; k < to && 2 * k + 1 < pcm.size(); ++k)
    for (int c = 0; c < 2; ++c) peak[c] = std::max(peak[c], std::abs(s32(pcm[2 * k + c])));
  // The division rounds down: a peak of 16384 reads 127, and 32767 reads 255. The meter test
  // allows a difference of 1 either way.
  for (int c = 0; c < 2; ++c) out[c] = u8(std::min(255, peak[c] * 255 / 32767));
}

// One frame at 25 a second is 40000 microseconds of the settable clock. Playback moves only when
// an idle pass follows.
void advance_frames(int n) { CLK_TEST_ADVANCE(s64(n) * 40000); }

// Sets up playback without a window or an audible device. The tests move the clock themselves and
// call the idle pass, so positions do not depend on the speed of the machine.
class QtMoviePlay : public fsobj_test::FsObjTest {
 protected:
  void SetUp() override {
    FsObjTest::SetUp();
    // The null device is chosen before QT_INIT, so the player starts with it and the tests need no
    // sound hardware.
    MOVIES_SET_SOUND_DEVICE("null");
    _QT_TEST_RESET();
    QT_INIT();
    ASSERT_TRUE(gQTVARS.started);
  }
  void TearDown() override {
    // The player is shut down before its state is reset, and the default sound device is put back
    // for the tests that run afterwards in the same process.
    _QT_KILL(&gQTVARS);
    _QT_TEST_RESET();
    MOVIES_SET_SOUND_DEVICE("default");
    FsObjTest::TearDown();
  }
  // Opens a copy in the test's own folder, so the shared fixture is not touched. The result may be
  // null, and the caller gives it back with QT_MOVIE_DISPOSE.
  QT_MOVIE *Open(const fsys::path &p, u32 flags) {
    const fsys::path here = base / p.filename();
    fsys::copy_file(p, here, fsys::copy_options::overwrite_existing);
    FT_SPEC f = Item(base, p.filename().string());
    return QT_MOVIE_OPEN(&f, flags);
  }
  // Reads the position in frames. A failed query is recorded as a test failure and reads as 0, so
  // a caller that expects 0 still does not pass.
  static u32 Position(QT_MOVIE *m) {
    u32 f = 0;
    EXPECT_TRUE(QT_MOVIE_GET_PROPERTY(m, kQT_MOVIE_PROP_POSITION, &f));
    return f;
  }
};

TEST_F(QtMoviePlay, RequestsThroughDoAndPropertiesAreCarriedOutByTheIdlePassAgainstTheClock) {
  MOVIES_NEED_TOOLS();
  const fsys::path movie = dv_movie_with_timecode();
  ASSERT_FALSE(movie.empty());
  QT_MOVIE *m = Open(movie, 0);
  ASSERT_NE(m, nullptr);
  GWorldPtr world = nullptr;
  const Rect box{0, 0, kH, kW};
  ASSERT_EQ(NewGWorld(&world, 32, &box, nullptr, nullptr, keepLocal), noErr);
  // Without a window the movie needs somewhere to draw, so it gets an offscreen world and is made
  // active by hand before the first idle pass.
  SetMovieGWorld(m->movie, world, nullptr);
  SetMovieActive(m->movie, true);
  u32 frames = 0;
  ASSERT_TRUE(QT_MOVIE_GET_PROPERTY(m, kQT_MOVIE_PROP_DURATION, &frames));
  ASSERT_EQ(frames, 7u) << "0.28 s at 25 frames a second";

  enum Kind { kDo, kSet, kNone };
  // One row of the script: a request, the clock that runs after it, and the state expected then.
  // Each row starts from the state the row before left, so rows cannot be reordered or dropped
  // without working out the later ones again.
  struct Step {
    const char *what;
    Kind kind;
    u16 code;
    std::vector<u8> arg;
    int advance;  // frames of clock after the request, one idle pass each, then one more pass
    u32 position;
    u8 playing;
  };
  // A time is four bytes, hours, minutes, seconds and frames; tc(5) is frame 5 of the first
  // second.
  auto tc = [](u8 f) { return std::vector<u8>{0, 0, 0, f}; };
  auto f32 = [](float v) {
    std::vector<u8> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto u8v = [](u8 v) { return std::vector<u8>{v}; };
  // Positions are in frames of a seven-frame movie. The shuttle row starts at 1 and runs two clock
  // frames at rate 2, so it ends at 5, and the playing property stays 0 although the movie moves.
  // The looping row starts at 5 and plays four frames: 9 is past the end at 7, so it wraps to 2.
  const std::vector<Step> steps = {
      {"the first pass goes to the start and pauses", kNone, 0, {}, 0, 0, 0},
      {"play runs with the clock", kDo, kQT_MOVIE_DO_PLAY, {}, 3, 3, 1},
      {"stop holds the position", kDo, kQT_MOVIE_DO_STOP, {}, 2, 3, 0},
      {"go to a time", kDo, kQT_MOVIE_DO_GOTO, tc(1), 2, 1, 0},
      {"a frame step returns to its origin", kDo, kQT_MOVIE_DO_STEP, {}, 3, 1, 0},
      {"shuttle at speed 54.77 plays at rate 2", kDo, kQT_MOVIE_DO_SHUTTLE, f32(54.772255f), 2, 5, 0},
      {"shuttle at 0 pauses", kDo, kQT_MOVIE_DO_SHUTTLE, f32(0), 1, 5, 0},
      {"rewind goes to the start", kDo, kQT_MOVIE_DO_REWIND, {}, 1, 0, 0},
      {"to the end", kDo, kQT_MOVIE_DO_TO_END, {}, 1, 7, 0},
      {"a looping movie wraps at its end", kSet, kQT_MOVIE_PROP_LOOP, u8v(1), 0, 7, 0},
      {"played on from the start", kDo, kQT_MOVIE_DO_GOTO, tc(5), 0, 5, 0},
      {"it loops past the end", kDo, kQT_MOVIE_DO_PLAY, {}, 4, 2, 1},
      {"toggle pauses a playing movie", kDo, kQT_MOVIE_DO_TOGGLE, {}, 2, 2, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    // The calls take a pointer to writable memory and the table is const, so each step passes a
    // copy. A step without an argument passes null.
    std::vector<u8> arg = s.arg;
    void *p = arg.empty() ? nullptr : arg.data();
    if (s.kind == kDo) QT_MOVIE_DO(m, s.code, p);
    if (s.kind == kSet) { EXPECT_TRUE(QT_MOVIE_SET_PROPERTY(m, s.code, p)); }
    // This pass carries out the request before the clock moves. Without it the first advance would
    // be counted under the state of the step before.
    ASSERT_TRUE(QT_MOVIE_IDLE(m));
    for (int k = 0; k < s.advance; ++k) {
      advance_frames(1);
      ASSERT_TRUE(QT_MOVIE_IDLE(m));
    }
    ASSERT_TRUE(QT_MOVIE_IDLE(m));
    EXPECT_EQ(Position(m), s.position);
    // 2 is neither of the expected answers, so a query that writes nothing cannot pass by chance.
    u8 playing = 2;
    EXPECT_TRUE(QT_MOVIE_GET_PROPERTY(m, kQT_MOVIE_PROP_PLAYING, &playing));
    EXPECT_EQ(playing, s.playing);
  }
  // The movie goes first, since it still draws into the world that is disposed of next.
  QT_MOVIE_DISPOSE(&m);
  DisposeGWorld(world);
}

TEST_F(QtMoviePlay, ShuttleSpeedsBecomeRatesAndASegmentIsSetInMovieTime) {
  // No movie is opened here: a shuttle request only fills in the requested state and rate, and an
  // idle pass would carry it out later.
  QT_MOVIE m{};
  struct Case {
    float speed;
    Fixed rate;
    u16 request;
  };
  // The rates are 16.16 fixed point: 0.6 is 39322 and 0.4 is 26214, compared with a tolerance of 2
  // units. Forward, 30 * 30 / 1500 gives 0.6, just as 54.77 gives 2 in the test above. Backward
  // the scale differs: -40 gives -0.4.
  const Case cases[] = {{30, Fixed(0.6 * 65536 + 0.5), kQT_MOVIE_REQ_SHUTTLE},
                        {-40, -Fixed(0.4 * 65536 + 0.5), kQT_MOVIE_REQ_SHUTTLE}};
  for (const Case &c : cases) {
    float s = c.speed;
    EXPECT_FALSE(QT_MOVIE_DO(&m, kQT_MOVIE_DO_SHUTTLE, &s)) << "shuttle answers false";
    EXPECT_NEAR(double(m.requested.rate), double(c.rate), 2.0) << c.speed;
    EXPECT_EQ(m.requested.state, c.request);
  }
  // A request code of 12 and a missing movie are both answered with false.
  EXPECT_FALSE(QT_MOVIE_DO(&m, 12, nullptr));
  EXPECT_FALSE(QT_MOVIE_DO(nullptr, kQT_MOVIE_DO_PLAY, nullptr));
}

TEST_F(QtMoviePlay, ThePosterIsThePictureOfTheFirstFramePlayedIntoTheMovieBox) {
  MOVIES_NEED_TOOLS();
  const fsys::path movie = dv_movie_with_timecode();
  ASSERT_FALSE(movie.empty());
  QT_MOVIE *m = Open(movie, 0);
  ASSERT_NE(m, nullptr);
  // The movie shown in its own world with its box moved down, on its fourth frame.
  const Rect whole{0, 0, kH, kW}, moved{8, 0, kH + 8, kW};
  GWorldPtr own = nullptr;
  ASSERT_EQ(NewGWorld(&own, 32, &whole, nullptr, nullptr, keepLocal), noErr);
  SetMovieGWorld(m->movie, own, nullptr);
  // The length of one frame in the movie's time scale; three of them lead to the start of the
  // fourth frame.
  const TimeValue frame = GetMovieTimeScale(m->movie) / 25;
  // The first frame as the player draws it, for comparison.
  GWorldPtr first = nullptr;
  ASSERT_EQ(NewGWorld(&first, 32, &whole, nullptr, nullptr, keepLocal), noErr);
  // The reference picture is drawn with the box at the origin and the time at 0, into a world of
  // its own, so the later poster call cannot overwrite it.
  SetMovieBox(m->movie, &whole);
  SetMovieGWorld(m->movie, first, nullptr);
  SetMovieTimeValue(m->movie, 0);
  ASSERT_EQ(UpdateMovie(m->movie), noErr);
  // World, box and time are now set to values the poster has no use for. The checks at the end can
  // then tell whether the poster call put them back.
  SetMovieGWorld(m->movie, own, nullptr);
  SetMovieBox(m->movie, &moved);
  SetMovieTimeValue(m->movie, 3 * frame);

  QX_GDI gdi{};
  // The drawing area is 8 rows higher than the picture, so that the lowered movie box fits in it
  // whole.
  ASSERT_TRUE(GDI_NEW(&gdi, kW, kH + 8, 6, 0));
  EXPECT_TRUE(QT_MOVIE_DO(m, kQT_MOVIE_DO_DRAW_POSTER, &gdi));
  const PixMap &got = gdi.port->pixmap, &want = first->pixmap;
  // The poster lies in the movie box, 8 rows down: row y of the first frame is row y + 8.
  int differ = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      differ += std::memcmp(got.baseAddr + (y + 8) * got.rowBytes + x * 4 + 1, want.baseAddr + y * want.rowBytes + x * 4 + 1,
                            3) != 0;
  EXPECT_EQ(differ, 0) << "the poster is the first frame, pixel for pixel";
  const fsys::path png = vexa_test::build_dir() / "artifacts" / "movie_poster.png";
  fsys::create_directories(png.parent_path());
  EXPECT_TRUE(GFX_WRITE_PNG(&got, nullptr, png.string()));
  // The movie itself is where it was: its world, box and time.
  void *port = nullptr, *device = nullptr;
  // Drawing the poster has to go to time 0 and into another port, so each of the three settings is
  // compared with what was set before the call.
  GetMovieGWorld(m->movie, &port, &device);
  EXPECT_EQ(port, own);
  Rect box{};
  GetMovieBox(m->movie, &box);
  EXPECT_EQ(std::memcmp(&box, &moved, sizeof box), 0);
  EXPECT_EQ(GetMovieTime(m->movie, nullptr), 3 * frame);
  GDI_DISPOSE(&gdi);
  QT_MOVIE_DISPOSE(&m);
  DisposeGWorld(first);
  DisposeGWorld(own);
}

// A time mode is a scale and a frame duration, and their quotient is the frame rate: 100 / 1 is
// 100, and 30000 / 1001 is about 29.97.
TEST_F(QtMoviePlay, TheTimeModeOf100FramesASecondConvertsWithoutDividingByZero) {
  s32 scale = 0, duration = 0;
  EXPECT_TRUE(_QT_TIME_MODE_BASE(kSMPTE_100, &scale, &duration));
  EXPECT_EQ(scale, 100);
  EXPECT_EQ(duration, 1);
  EXPECT_TRUE(_QT_TIME_MODE_BASE(kSMPTE_2997, &scale, &duration));
  EXPECT_EQ(scale, 30000);
  EXPECT_EQ(duration, 1001);
  SMPTE_SET_FORMAT(kSMPTE_100);
  Movie movie = NewMovie(0);
  SetMovieTimeScale(movie, 600);
  EXPECT_EQ(_QT_MOVIE_TC2MOVIETIME(movie, 100, nullptr), 600) << "100 frames are one second";
  DisposeMovie(movie);
  // The format is shared by the whole process, so it goes back to 25 for later tests. The checks
  // above are EXPECTs, so this line is reached even when one of them fails.
  SMPTE_SET_FORMAT(kSMPTE_25);
}

// ---- in a window on an X server ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Adds an X server, the window manager and the widgets to the playback tests. SetUp and TearDown
// go straight to FsObjTest rather than through QtMoviePlay, because here the player must start
// after the windowing layers.
class QtMovieWindow : public QtMoviePlay {
 protected:
  void SetUp() override {
    FsObjTest::SetUp();
    if (!StartX()) return;
    TEXT_TEST_INSTALL({"Geneva", "Chicago", "Monaco"});
    _QX_FONTS_RESET();
    ap.foreground = 1;
    std::string why;
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_X11, &why)) << why;
    _QX_PEN_INIT();
    _QX_DESKTOP_INIT();
    _QX_VIEW_INIT();
    QX_GUI_PROCS procs{};
    seams_ = QX_MAC_SEAMS{};
    // Both installs add their entries to the same two tables, so the tables are handed over only
    // after the second. The seams are a member because their address is given away and must stay
    // valid until TearDown passes null.
    QX_VIEW_INSTALL(&procs, &seams_);
    QX_WIND_INSTALL(&procs, &seams_);
    QX_CORE_SET_GUI_PROCS(&procs);
    QX_MAC_SET_SEAMS(&seams_);
    res_ = vexa_test::OpenAppResources();
    ASSERT_GT(res_, 0);
    _QXGUI_INIT();
    QX_WIDGETS_INSTALL();
    MOVIES_SET_SOUND_DEVICE("null");
    _QT_TEST_RESET();
    QT_WINDOWS_INSTALL();  // as the program's start does
    QT_INIT();
    ASSERT_TRUE(gQTVARS.started);
  }
  void TearDown() override {
    // SetUp can return before the player was started, so the kill depends on the flag.
    if (gQTVARS.started) _QT_KILL(&gQTVARS);
    _QT_TEST_RESET();
    QT_SET_WINDOW_PROCS(nullptr);
    MOVIES_SET_SOUND_DEVICE("default");
    // The layers are taken down with the window manager after the views and pens that use it. The
    // test's own connection is closed before the server stops, since Xlib ends the process when it
    // talks to a server that is gone.
    if (xvfb_) {
      _QX_WIND_TEST_RESET();
      QX_WIND_SET_WIDGET_PROCS(nullptr);
      QX_MAC_SET_SEAMS(nullptr);
      _QX_VIEW_KILL();
      _QX_PEN_KILL();
      WM_CLOSE();
      _QX_FONTS_RESET();
      TEXT_TEST_REMOVE();
      if (peer_) XCloseDisplay(peer_);
      xvfb_.reset();
    }
    if (res_ > 0) CloseResFile(res_);
    FsObjTest::TearDown();
  }
  bool StartX() {
    xvfb_ = std::make_unique<vexa_test::Xvfb>("1280x1024x24");
    if (xvfb_->display().empty()) {
      ADD_FAILURE() << xvfb_->why();
      xvfb_.reset();
      return false;
    }
    display_ = xvfb_->display();
    LOOP_RESET();
    // A second client connection, apart from the program's own, so the pictures are what another
    // client of the server would see.
    peer_ = XOpenDisplay(display_.c_str());
    if (!peer_) return false;
    // Xvfb draws the pointer into its pictures: it goes to a corner no window covers.
    XWarpPointer(peer_, None, DefaultRootWindow(peer_), 0, 0, 0, 0, 1279, 1023);
    XSync(peer_, False);
    return true;
  }
  // What the X server shows of the content of the window titled "Movie" (its bottom left
  // part: a main window has the menu-bar strip above it), as rows of X, R, G, B.
  std::vector<u8> Shown() {
    // Drawing still waiting in the program's connection is pushed out first, or the picture could
    // be an older one.
    WM_SYNC();
    std::vector<u8> out;
    Window x = 0;
    for (Window v : vexa_test::ViewableWindows(peer_, false))
      if (vexa_test::NetWmName(peer_, v) == "Movie") x = v;
    XWindowAttributes a{};
    // A window that is not there yet, or is smaller than the movie, gives an empty result. The
    // caller takes that as not shown yet and tries again.
    if (!x || !XGetWindowAttributes(peer_, x, &a) || a.width < kW || a.height < kH) return out;
    // XGetImage raises an X error when the window is unmapped or reaches off the screen, and
    // Xlib's default handler would end the test program.
    vexa_test::IgnoreXErrors quiet(peer_);
    // The movie is the bottom 576 rows: in a window 600 high, reading starts at row 24.
    XImage *img = XGetImage(peer_, x, 0, a.height - kH, kW, kH, AllPlanes, ZPixmap);
    if (!img) return out;
    out.resize(std::size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int xx = 0; xx < kW; ++xx) {
        const unsigned long px = XGetPixel(img, xx, y);
        u8 *o = &out[(std::size_t(y) * kW + xx) * 4];
        o[0] = 0;
        o[1] = u8(px >> 16);
        o[2] = u8(px >> 8);
        o[3] = u8(px);
      }
    XDestroyImage(img);
    return out;
  }
  std::unique_ptr<vexa_test::Xvfb> xvfb_;
  Display *peer_ = nullptr;
  std::string display_;
  QX_MAC_SEAMS seams_{};
  s16 res_ = 0;
};

// A window needs a hook, but this one has nothing to handle, so every message is answered with 0.
s32 plain_hook(QX_WINDOW *, s16, s16, s16, QX_ELEMENT *, void *, void *) { return 0; }

TEST_F(QtMovieWindow, ADvMovieShowsFfmpegsFramesTheTimecodeTrackAndTheSoundsLevels) {
  MOVIES_NEED_TOOLS();
  ASSERT_TRUE(xvfb_);
  const fsys::path movie = dv_movie_with_timecode();
  ASSERT_FALSE(movie.empty());
  const std::vector<std::string> want = ffmpeg_frames(movie);
  std::vector<s16> pcm;
  ASSERT_TRUE(media_test::ffmpeg_audio(movie, &pcm));
  ASSERT_EQ(want.size(), 7u);
  QT_MOVIE *m = Open(movie, kQT_MOVIE_OPEN_VU_WINDOW);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->meterCount, 1u);
  ASSERT_NE(m->meterWindow, nullptr) << "the level meters' window of the framework";
  ASSERT_NE(m->timecodeHandler, nullptr);

  QX_WINDOW *w = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_CLOSE, plain_hook, nullptr, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  QX_VIEW_SET_SIZE(w->view, kW, kH, 0);
  // A Pascal string, with its length in the first byte. Shown finds the window by this title, so
  // the two must agree.
  Str255 title = {5, 'M', 'o', 'v', 'i', 'e'};
  QX_VIEW_SET_PROPERTY(w->view, kQX_VIEW_PROP_TITLE, 0, title);
  QX_WIND_SHOW(w);
  // The meters float above every window: they go where they cover none of the movie.
  WM_MOVE(m->meterWindow->view->window, 1200, 800);
  ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(m, w, 0));
  // The first pass goes to the start and pauses, and the pass after the play request starts the
  // movie while the clock still stands. Frame k is then due exactly k advances later.
  ASSERT_TRUE(QT_MOVIE_IDLE(m));
  ASSERT_TRUE(QT_MOVIE_DO(m, kQT_MOVIE_DO_PLAY, nullptr));
  ASSERT_TRUE(QT_MOVIE_IDLE(m));
  CGrafPtr port = WM_GET_PORT(w->view->window);
  ASSERT_NE(port, nullptr);
  for (u32 k = 1; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    advance_frames(1);
    ASSERT_TRUE(QT_MOVIE_IDLE(m));
    const Rect r = m->applied.rect;
    // At the movie's own width nothing is scaled, which the comparison with ffmpeg's pixels
    // depends on.
    ASSERT_EQ(r.right - r.left, kW) << "the movie fills the window's content";
    EXPECT_GT(psnr(want[k], port->pixmap.baseAddr, port->pixmap.rowBytes), 45.0) << "drawn into the window";
    std::vector<u8> shown;
    // The server draws in its own time, so the picture is fetched again and again, with the event
    // loop running between tries, until it matches or the wait runs out.
    EXPECT_TRUE(WAIT_FOR(!(shown = Shown()).empty() &&
                             psnr(want[k], shown.data(), kW * 4) > 45.0,
                         [] { LOOP_RECEIVE_NEXT_EVENT(0.02, nullptr); }))
        << "what the X server shows";
    TimeCodeRecord tc{};
    ASSERT_EQ(TCGetCurrentTimeCode(m->timecodeHandler, nullptr, nullptr, &tc, nullptr), noErr);
    // The movie's timecode starts at 10:20:30:04, so frame 1 reads 10:20:30:05 and frame 6 reads
    // 10:20:30:10.
    EXPECT_EQ(std::vector<int>({tc.hours, tc.minutes, tc.seconds, tc.frames}),
              std::vector<int>({10, 20, 30, int(4 + k)}));
    u8 levels[2];
    // The meters show the frame just played: for k = 3 that is samples 3840 up to 5760.
    span_levels(pcm, (k - 1) * kSAMPLES_PER_FRAME, k * kSAMPLES_PER_FRAME, levels);
    // The variable goes in as the platform's track ID and comes back as the levels, left in the
    // high 16 bits and right in the low 16, so it is set anew each time round.
    u32 level = m->meters[0].platformTrackID;
    ASSERT_TRUE(QT_MOVIE_GET_PROPERTY(m, kQT_MOVIE_PROP_LEVEL, &level));
    EXPECT_NEAR(int(level >> 16), levels[0], 1) << "left";
    EXPECT_NEAR(int(level & 0xFFFF), levels[1], 1) << "right";
    // A silent span would let meters that always read 0 pass the two checks above.
    EXPECT_GT(levels[0], 0);
  }
  QT_MOVIE_DISPOSE(&m);
  QX_WIND_KILL(w);
}

}  // namespace
