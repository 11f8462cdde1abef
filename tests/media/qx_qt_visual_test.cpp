// What a threaded movie draws into its visual contexts. Background stills behind video with an
// alpha channel: each kind of still shows where the video is transparent, a changed still
// replaces the image of the one background track, and the track never outlives the image it
// reads (a caller's picture may be freed at once; a still that cannot be made leaves no
// background). The timecode display drawn into the picture (with a PNG). Full-screen
// contexts: one window covering the screen, shared by the movies on it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "media_fixtures.h"
#include "movies_codec.h"
#include "movies_desc.h"
#include "qt_main.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_gdi_pixels.h"
#include "qx_qt_fixture.h"
#include "qx_qt_thing.h"
#include "qx_qt_track.h"
#include "qx_res.h"
#include "wait.h"
#include "wm.h"

namespace {

namespace fsys = std::filesystem;

// The size serves as the movie's, the still picture's and the reference offscreen's, so a point
// names the same place in each of them. It is 4:3, like the 640 by 480 screen the full-screen test
// uses, which makes the scale there exactly ten.
constexpr s16 kW = 64, kH = 48;
// The halves meet at column 32 (kW / 2): column 10 lies in the opaque half and column 50 in the
// transparent one, both well away from the edge.
constexpr Point kOPAQUE{24, 10};       // v, h: the video's opaque blue half
constexpr Point kTRANSPARENT{24, 50};  // its transparent half, where the still shows

// A one-frame movie of 'rle ' pixels with alpha, drawn in straight alpha mode (or copied).
void write_alpha_movie(const fsys::path &path, bool alpha) {
  std::vector<u8> px(std::size_t(kW) * kH * 4);
  for (s16 y = 0; y < kH; ++y)
    for (s16 x = 0; x < kW; ++x) {
      u8 *p = &px[(std::size_t(y) * kW + x) * 4];  // A, R, G, B
      const bool left = x < kW / 2;
      p[0] = left ? 0xFF : 0x00;
      // The transparent half holds zeros in its colour bytes too, so when the pixels are copied
      // without regard to alpha that half comes out black. The test of a movie without alpha
      // relies on this.
      p[1] = 0;
      p[2] = 0;
      p[3] = left ? 0xFF : 0x00;
    }
  PixMap pm{.baseAddr = px.data(), .rowBytes = u16(kW * 4), .bounds = Rect{0, 0, kH, kW}, .pixelSize = 32,
            .cmpCount = 4, .pmTable = nullptr};
  const Rect r{0, 0, kH, kW};
  s32 most = 0;
  // CompressImage is given a bare pointer and no length, so the buffer has to be made for the
  // worst case first.
  ASSERT_EQ(GetMaxCompressionSize(&pm, &r, 32, codecLosslessQuality, kMOVIES_CODEC_ANIMATION, bestFidelityCodec, &most),
            noErr);
  Handle data = NewHandle(most), desc = NewHandle(0);
  ASSERT_EQ(CompressImage(&pm, &r, codecLosslessQuality, kMOVIES_CODEC_ANIMATION, desc, reinterpret_cast<u8 *>(*data)),
            noErr);
  ImageDescription id{};
  // The handle is `most` bytes long but the compressed frame fills only part of it; the
  // description tells how much, and that dataSize is what goes into the media. Depth 32 shows that
  // the alpha channel was kept.
  ASSERT_TRUE(MOVIES_IMAGE_DESC_DECODE(desc, &id));
  EXPECT_EQ(id.depth, 32);
  qxqt_test::StoredMovie stored(path.string());
  Movie mv = stored.movie;
  Track t = NewMovieTrack(mv, Fixed(kW) << 16, Fixed(kH) << 16, 0);
  Media md = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
  // The sample has to be added between BeginMediaEdits and EndMediaEdits, and the media is placed
  // in the track only afterwards. One sample of 600 units at a time scale of 600 makes a movie of
  // one second.
  ASSERT_EQ(BeginMediaEdits(md), noErr);
  ASSERT_EQ(AddMediaSample(md, data, 0, id.dataSize, 600, desc, 1, 0, nullptr), noErr);
  ASSERT_EQ(EndMediaEdits(md), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 600, kMOVIES_FIXED_ONE), noErr);
  // Both kinds of movie store the same pixels; only this mode differs, so the tests show that the
  // mode, not the 32-bit data, decides whether a background is wanted.
  MediaSetGraphicsMode(GetMediaHandler(md), alpha ? graphicsModeStraightAlpha : kMOVIES_GRAPHICS_COPY, nullptr);
  DisposeHandle(data);
  DisposeHandle(desc);
}

// A version 2 picture painting its whole frame in one colour, in memory the caller owns.
struct CallerPicture {
  // The record points into these bytes and handle() gives out the record's address, so the object
  // must stay in place, uncopied, for as long as anybody reads the picture.
  std::vector<u8> bytes;
  RES_HANDLE_REC rec{};
  explicit CallerPicture(RGBColor c) {
    // Picture data is big-endian whatever the host is: 0x02FF goes in as the bytes 02, FF.
    auto u16_ = [this](u16 v) { bytes.insert(bytes.end(), {u8(v >> 8), u8(v)}); };
    auto rect = [&](Rect r) {
      for (s16 v : {r.top, r.left, r.bottom, r.right}) u16_(u16(v));
    };
    // The leading size word is left 0; the real length, 60 bytes, is in the record. Then come the
    // frame, the version and header opcodes with 24 bytes of header data, the foreground colour,
    // the painted rectangle and the end opcode.
    u16_(0);
    rect({0, 0, kH, kW});
    u16_(0x0011), u16_(0x02FF), u16_(0x0C00);
    bytes.insert(bytes.end(), 24, 0);
    u16_(0x001A), u16_(c.red), u16_(c.green), u16_(c.blue);
    u16_(0x0031);
    rect({0, 0, kH, kW});
    u16_(0x00FF);
    // Taken only after the last insert, because a growing vector may move its bytes and leave an
    // earlier pointer dangling.
    rec.data = bytes.data();
    rec.size = u32(bytes.size());
    rec.type = FOURCC("PICT");
  }
  std::uintptr_t handle() { return reinterpret_cast<std::uintptr_t>(&rec); }
};

// Reads 32-bit pixels only, with v and h inside the pixmap. Byte 0 is alpha and is skipped;
// multiplying by 0x101 widens 8 bits to 16 so that full stays full: 0xFF becomes 0xFFFF and 0x50
// becomes 0x5050.
RGBColor pixel_of(const PixMap &pm, s16 v, s16 h) {
  const u8 *px = pm.baseAddr + std::size_t(v) * pm.rowBytes + std::size_t(h) * 4;
  return RGBColor{u16(px[1] * 0x101), u16(px[2] * 0x101), u16(px[3] * 0x101)};
}

RGBColor pixel(QX_GDI *gdi, Point p) { return pixel_of(gdi->port->pixmap, p.v, p.h); }

// Exact equality with no tolerance, so expected colours must be ones that 8 bits widened by 0x101
// can give.
bool same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// What a still of that kind shows at p, drawn straight into an offscreen of the movie's size.
RGBColor reference(s32 kind, std::uintptr_t parameter, Point p) {
  QX_GDI gdi{};
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns a colour.
  EXPECT_TRUE(GDI_NEW(&gdi, kW, kH, 6, 0));
  QX_GDI_SAVE save{};
  GDI_ENTER(&gdi, &save);
  const Rect r{0, 0, kH, kW};
  switch (kind) {
    case kQX_QT_BG_CHESS:
      DRW_CHESS_RECT(&gdi, &r, 0, 20);
      break;
    case kQX_QT_BG_BARS:
      DRW_COLORBAR(&gdi, r, 0, 100);
      break;
    case kQX_QT_BG_PICTURE:
      DRW_DRAW_PICTURE(&gdi, r, reinterpret_cast<PicHandle>(parameter));
      break;
    default:
      break;
  }
  GDI_LEAVE(&gdi, &save);
  // The pixel is copied out before the offscreen, and the memory under it, is disposed of.
  const RGBColor c = pixel(&gdi, p);
  GDI_DISPOSE(&gdi);
  return c;
}

class QxQtBackground : public qxqt_test::QxQtTest {
 protected:
  // Declaring this overload hides the base's Settled that takes a movie, which Apply needs for
  // movies other than `movie`; the using declaration brings it back.
  bool Settled() const { return QxQtTest::Settled(movie); }
  using QxQtTest::Settled;
  void Open(bool alpha) {
    write_alpha_movie(base / "alpha.mov", alpha);
    movie = OpenFile("alpha.mov", &events);
    ASSERT_NE(movie, nullptr);
  }
  // Sets the context, waits until the movie is settled and has its visual state bit, and only then
  // asks for a drawing and waits again, so pixels read afterwards come from the new context. An
  // ASSERT failing in here ends this helper but not the calling test.
  void Apply(QX_QT *m, const QX_QT_VISUAL &v) {
    ASSERT_TRUE(QX_QT_SET_PROPERTY(m, kQX_QT_PROP_VISUAL, const_cast<QX_QT_VISUAL *>(&v), 0));
    ASSERT_TRUE(WAIT_FOR(Settled(m) && (m->state & kQX_QT_STATE_VISUAL), [this] { Pump(); }));
    ASSERT_TRUE(QX_QT_DO(m, kQX_QT_DO_UPDATE, nullptr));
    ASSERT_TRUE(WAIT_FOR(Settled(m), [this] { Pump(); }));
  }
  // Applies an offscreen context with the background and waits until it is drawn.
  void Show(s32 kind, std::uintptr_t parameter) {
    QX_QT_VISUAL v{};
    v.kind = kQX_QT_VISUAL_OFFSCREEN;
    v.backgroundKind = kind;
    v.backgroundParameter = parameter;
    Apply(movie, v);
  }
  void Redraw() {
    ASSERT_TRUE(QX_QT_DO(movie, kQX_QT_DO_UPDATE, nullptr));
    ASSERT_TRUE(WAIT_FOR(Settled(), [this] { Pump(); }));
  }
  // Finds background tracks by their layer alone, as nothing else marks them here. Movie track
  // indexes start at 1.
  int BackgroundTracks() {
    int n = 0;
    for (s32 i = 1; i <= GetMovieTrackCount(movie->movie); ++i)
      if (GetTrackLayer(GetMovieIndTrack(movie->movie, i)) == kQX_QT_BG_LAYER) ++n;
    return n;
  }
  // Needs an offscreen context, so call Show or Apply first.
  RGBColor At(Point p) { return pixel(movie->offscreen, p); }
};

TEST_F(QxQtBackground, EachKindOfStillShowsThroughTheTransparentPartOfTheVideo) {
  Open(true);
  ASSERT_TRUE(movie->state & kQX_QT_STATE_ALPHA_VIDEO);
  // The table below holds this picture's address, so it has to live until the loop is done.
  CallerPicture green({0, 0xFFFF, 0});
  struct Case {
    const char *what;
    s32 kind;
    std::uintptr_t parameter;
    RGBColor expected;  // black for "as its drawing call draws it"
    bool drawnByCall;
  };
  const Case cases[] = {
      {"black", kQX_QT_BG_BLACK, 0, {0, 0, 0}, false},
      {"white", kQX_QT_BG_WHITE, 0, {0xFFFF, 0xFFFF, 0xFFFF}, false},
      {"chess board", kQX_QT_BG_CHESS, 0, {}, true},
      {"colour bars", kQX_QT_BG_BARS, 0, {}, true},
      {"a picture", kQX_QT_BG_PICTURE, green.handle(), {0, 0xFFFF, 0}, false},
  };
  // The cases run on one movie without reopening it, so every still after the first also has to
  // replace the one before it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Show(c.kind, c.parameter);
    const RGBColor want = c.drawnByCall ? reference(c.kind, c.parameter, kTRANSPARENT) : c.expected;
    EXPECT_TRUE(same(At(kTRANSPARENT), want)) << At(kTRANSPARENT).red << " " << At(kTRANSPARENT).green << " "
                                              << At(kTRANSPARENT).blue;
    EXPECT_TRUE(same(At(kOPAQUE), RGBColor{0, 0, 0xFFFF})) << "the video stays in front";
    EXPECT_EQ(BackgroundTracks(), 1) << "one background track, its image replaced";
  }
  Show(kQX_QT_BG_NONE, 0);
  EXPECT_EQ(BackgroundTracks(), 0) << "no background: the track is gone";
}

TEST_F(QxQtBackground, AStillOfTheCallersPictureIsDrawnAfterTheCallerFreedIt) {
  Open(true);
  // Held by pointer so that it can be destroyed in the middle of the test.
  auto picture = std::make_unique<CallerPicture>(RGBColor{0xFFFF, 0, 0});
  Show(kQX_QT_BG_PICTURE, picture->handle());
  ASSERT_TRUE(same(At(kTRANSPARENT), RGBColor{0xFFFF, 0, 0}));
  // The address is noted while the picture still exists; later it serves only as a number equal to
  // the earlier parameter.
  const std::uintptr_t freed = picture->handle();
  picture.reset();  // the caller's picture is gone; the movie keeps drawing its still
  // Without this the red pixels of the first drawing would still be there and the check would pass
  // even if nothing was drawn.
  GDI_CLEAR(movie->offscreen);
  Redraw();
  EXPECT_TRUE(same(At(kTRANSPARENT), RGBColor{0xFFFF, 0, 0}));
  // The same context again (same picture handle) reuses the still without reading the picture.
  Show(kQX_QT_BG_PICTURE, freed);
  EXPECT_TRUE(same(At(kTRANSPARENT), RGBColor{0xFFFF, 0, 0}));
  EXPECT_EQ(BackgroundTracks(), 1);
}

TEST_F(QxQtBackground, AStillThatCannotBeMadeLeavesNoTrackReadingTheOldImage) {
  Open(true);
  Show(kQX_QT_BG_WHITE, 0);
  ASSERT_EQ(BackgroundTracks(), 1);
  // White was shown just before, so an old image still being drawn would give white where black is
  // expected.
  Show(kQX_QT_BG_PICTURE, 0);  // no picture to draw: no new image
  EXPECT_EQ(BackgroundTracks(), 0);
  EXPECT_EQ(movie->backgroundImage, nullptr);
  EXPECT_TRUE(same(At(kTRANSPARENT), RGBColor{0, 0, 0})) << "nothing behind the video: the cleared offscreen";
}

TEST_F(QxQtBackground, AMovieWithoutAlphaGetsNoBackgroundTrack) {
  Open(false);
  EXPECT_FALSE(movie->state & kQX_QT_STATE_ALPHA_VIDEO);
  // White, because the movie's own pixels are black at that point: a background drawn by mistake
  // would be seen.
  Show(kQX_QT_BG_WHITE, 0);
  EXPECT_EQ(BackgroundTracks(), 0);
  EXPECT_TRUE(same(At(kTRANSPARENT), RGBColor{0, 0, 0})) << "the video's own (copied) pixels";
}

TEST_F(QxQtBackground, AMovieKeptBeyondItsRecordKeepsNoTrackOfTheFreedStill) {
  Open(true);
  Show(kQX_QT_BG_BLACK, 0);
  ASSERT_EQ(BackgroundTracks(), 1);
  // Noted before the disposal, as the record that holds it goes away.
  Movie kept = movie->movie;
  movie->state |= kQX_QT_STATE_KEEP_MOVIE;
  QX_QT_DISPOSE(&movie, 0);
  // Disposal finishes while the movies are pumped, so the tracks are looked at only once no record
  // is left.
  ASSERT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { Pump(); }));
  for (s32 i = 1; i <= GetMovieTrackCount(kept); ++i) EXPECT_NE(GetTrackLayer(GetMovieIndTrack(kept, i)), kQX_QT_BG_LAYER);
  QX_GDI gdi{};
  ASSERT_TRUE(GDI_NEW(&gdi, kW, kH, 6, 0));
  // The kept movie needs a port of the test's own to draw into, since the offscreen belonged to
  // the record.
  SetMovieGWorld(kept, gdi.port, nullptr);
  EXPECT_EQ(UpdateMovie(kept), noErr);  // reads no freed still
  GDI_DISPOSE(&gdi);
  DisposeMovie(kept);
}

// ---- the timecode display -----------------------------------------------------------------

TEST_F(QxQtBackground, TheTimecodeShownIsDrawnCentredAtTheBottomOfThePictureAndFollowsTheTime) {
  MOVIES_NEED_TOOLS();
  const fsys::path src = media_test::dv_movie_with_timecode();
  ASSERT_FALSE(src.empty());
  fsys::copy_file(src, base / "tc.mov", fsys::copy_options::overwrite_existing);
  movie = OpenFile("tc.mov", &events);
  ASSERT_NE(movie, nullptr);
  QX_QT_VISUAL v{};
  v.kind = kQX_QT_VISUAL_OFFSCREEN;
  Apply(movie, v);
  const PixMap &pm = movie->offscreen->port->pixmap;
  // A copy, not a reference: pm looks at the live offscreen, which later drawings change. This is
  // the picture before the timecode is shown, 576 rows of it.
  const std::vector<u8> plain(pm.baseAddr, pm.baseAddr + std::size_t(pm.rowBytes) * 576);

  ASSERT_TRUE(QX_QT_TRACK_SET_PROPERTY(movie, 0x60001, kQX_QT_TRACK_PROP_TC_VISIBLE, nullptr, 1));
  Redraw();
  Track tc = nullptr;
  ASSERT_TRUE(QX_QT_TRACK_FIND_BY_ID(movie, 0x60001, &tc, nullptr, nullptr));
  Fixed bw = 0, bh = 0;
  GetTrackDimensions(tc, &bw, &bh);
  // Track dimensions are 16.16 fixed point; the shift keeps the whole pixels.
  const s16 w = s16(bw >> 16), h = s16(bh >> 16);
  ASSERT_GT(w, 25);
  ASSERT_GT(h, 0);
  // Centred on column 360 and standing on the bottom row. The right edge is the left plus w, which
  // keeps odd widths whole: a width of 101 would give columns 310 to 411.
  const Rect box{s16(576 - h), s16(360 - w / 2), 576, s16(360 - w / 2 + w)};
  // The box in the display's background, its text in the display's light grey.
  EXPECT_TRUE(same(pixel_of(pm, box.top, box.left), RGBColor{0x5050, 0x5050, 0x5050}));
  // Bottom and right are exclusive, so the last pixel of the box lies one before each.
  EXPECT_TRUE(same(pixel_of(pm, s16(box.bottom - 1), s16(box.right - 1)), RGBColor{0x5050, 0x5050, 0x5050}));
  // Reads the box from the live offscreen at each call, row by row, so two results can be compared
  // directly. Red alone is enough for greys, and the shift undoes the widening: 0x5050 gives 0x50.
  auto text_pixels = [&] {
    std::vector<u8> out;
    for (s16 y = box.top; y < box.bottom; ++y)
      for (s16 x = box.left; x < box.right; ++x) out.push_back(u8(pixel_of(pm, y, x).red >> 8));
    return out;
  };
  const std::vector<u8> first = text_pixels();
  // 0xC0 lies well above the box's 0x50, so only text pixels are counted.
  EXPECT_GT(std::count_if(first.begin(), first.end(), [](u8 c) { return c >= 0xC0; }), 20) << "the digits are drawn";
  // Outside the box the picture is the movie's own.
  const std::size_t above = std::size_t(box.top - 2) * pm.rowBytes + std::size_t(box.left) * 4;
  // One row, two above the box and as wide as it, must match the plain copy byte for byte.
  EXPECT_EQ(std::memcmp(pm.baseAddr + above, plain.data() + above, std::size_t(w) * 4), 0);
  const fsys::path png = vexa_test::build_dir() / "artifacts" / "movie_timecode.png";
  fsys::create_directories(png.parent_path());
  EXPECT_TRUE(GFX_WRITE_PNG(&pm, nullptr, png.string()));

  // Three frames on, the digits differ.
  SMPTE_TIME at = SMPTE_FRAMES2TIME(3);
  ASSERT_TRUE(QX_QT_DO(movie, kQX_QT_DO_GOTO, &at));
  // Waits for the position as well as for the movie to settle, so the redraw shows frame 3.
  ASSERT_TRUE(WAIT_FOR(Settled() && SMPTE_TIME2FRAMES(movie->position) == 3, [this] { Pump(); }));
  Redraw();
  EXPECT_NE(text_pixels(), first);
  // Hidden again: the picture shows where the box was.
  ASSERT_TRUE(QX_QT_TRACK_SET_PROPERTY(movie, 0x60001, kQX_QT_TRACK_PROP_TC_VISIBLE, nullptr, 0));
  // The plain copy was taken at the start, so the movie must return there before its pixels can be
  // compared with it.
  ASSERT_TRUE(QX_QT_DO(movie, kQX_QT_DO_GOTO_START, nullptr));
  ASSERT_TRUE(WAIT_FOR(Settled() && SMPTE_TIME2FRAMES(movie->position) == 0, [this] { Pump(); }));
  Redraw();
  const std::size_t in = std::size_t(box.top + 1) * pm.rowBytes + std::size_t(box.left) * 4;
  // This row lies just inside the former box, so any background left behind would differ from the
  // plain copy.
  EXPECT_EQ(std::memcmp(pm.baseAddr + in, plain.data() + in, std::size_t(w) * 4), 0);
}

// ---- full screen -----------------------------------------------------------------------------

class QxQtFullScreen : public QxQtBackground {
 protected:
  void SetUp() override {
    QxQtBackground::SetUp();
    ASSERT_TRUE(WM_OPEN(kWM_BACKEND_HEADLESS));
    // Two screens side by side, given as top, left, bottom, right: 1024 by 768 at the origin and
    // 640 by 480 starting at column 1024.
    WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 768, 1024}, 32, true}, WM_SCREEN{Rect{0, 1024, 480, 1664}, 32, false}});
  }
  void TearDown() override {
    // The base goes first, while the window manager is still open, in the reverse order of SetUp.
    QxQtBackground::TearDown();
    WM_CLOSE();
  }
  // Walks the window list from the front and keeps the windows with the full-screen role;
  // comparing two results shows whether the very same windows are still there.
  static std::vector<WindowRef> FullScreenWindows() {
    std::vector<WindowRef> out;
    for (WindowRef w = WM_FRONT_WINDOW(false); w; w = WM_NEXT_WINDOW(w, false))
      if (WM_GET_ROLE(w) == kWM_ROLE_FULL_SCREEN) out.push_back(w);
    return out;
  }
  // Screens count from 0, so On(1) is the 640 by 480 one.
  static QX_QT_VISUAL On(u16 screen) {
    QX_QT_VISUAL v{};
    v.kind = kQX_QT_VISUAL_FULLSCREEN;
    v.screen = screen;
    return v;
  }
  // Applying this to a full-screen movie is how the tests make it leave its screen.
  static QX_QT_VISUAL Offscreen() {
    QX_QT_VISUAL v{};
    v.kind = kQX_QT_VISUAL_OFFSCREEN;
    return v;
  }
};

TEST_F(QxQtFullScreen, TwoMoviesOnOneScreenShareItsWindowUntilBothHaveLeft) {
  Open(true);
  QX_QT *second = OpenFile("alpha.mov", &otherEvents);
  ASSERT_NE(second, nullptr);
  others.push_back(second);
  Apply(movie, On(1));
  auto windows = FullScreenWindows();
  ASSERT_EQ(windows.size(), 1u) << "the first movie began full screen";
  Rect content{};
  WM_GET_CONTENT_RECT(windows[0], &content);
  EXPECT_EQ(content.left, 1024);
  EXPECT_EQ(content.right, 1664);
  EXPECT_EQ(content.bottom - content.top, 480) << "the whole second screen";
  EXPECT_TRUE(WM_IS_VISIBLE(windows[0]));
  // The movie fills it (4:3 into 4:3), its opaque half drawn.
  const PixMap &pm = WM_GET_PORT(windows[0])->pixmap;
  // The movie is enlarged ten times (640 / 64), so row 240, column 100 shows the movie's row 24,
  // column 10, which is kOPAQUE.
  EXPECT_TRUE(same(pixel_of(pm, 240, 100), RGBColor{0, 0, 0xFFFF}));

  Apply(second, On(1));
  EXPECT_EQ(FullScreenWindows(), windows) << "the second movie shows in the same window";
  // The movie that began full screen leaves first, so the window has to outlast the one that
  // opened it.
  Apply(movie, Offscreen());
  EXPECT_EQ(FullScreenWindows(), windows) << "one movie is still there";
  Apply(second, Offscreen());
  EXPECT_TRUE(FullScreenWindows().empty()) << "full screen ended with the last movie";
}

TEST_F(QxQtFullScreen, AScreenIndexAboveNineIsTheFirstScreen) {
  Open(true);
  Apply(movie, On(12));
  // The index is changed in the movie's own context too, from 12 to 0, and the window size below
  // confirms it: 1024 by 768 is the first screen.
  EXPECT_EQ(movie->visual.screen, 0);
  auto windows = FullScreenWindows();
  ASSERT_EQ(windows.size(), 1u);
  Rect content{};
  WM_GET_CONTENT_RECT(windows[0], &content);
  EXPECT_EQ(content.right - content.left, 1024);
  EXPECT_EQ(content.bottom - content.top, 768);
  QX_QT_DISPOSE(&movie, 0);
  // The window is checked only after the record is really gone, because the disposal needs pumping
  // to finish.
  ASSERT_TRUE(WAIT_FOR(_QX_QT_COUNT() == 0, [this] { Pump(); }));
  EXPECT_TRUE(FullScreenWindows().empty()) << "a movie that goes leaves its screen";
}

}  // namespace
