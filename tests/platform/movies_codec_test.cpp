// Image compression and memory data references of the movie stand-in: a picture compressed
// losslessly comes back pixel for pixel through a movie whose media reads it in place, a
// reference never reads past the memory it names, layers are drawn back to front with straight
// alpha laid over what is behind, the picture of a frame plays back as that frame, and the
// screens become graphics devices that a full-screen window covers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "movies_codec.h"
#include "movies_desc.h"
#include "wm.h"

namespace {

// Feeds small 32-bit pictures through compression, a one-sample video track and drawing, then
// compares the pixels that come out. Pixels holds the raw source, add_still compresses it into a
// Still and builds the track on that memory, and drawn renders the movie into an offscreen world.
// The track refers to the Still's bytes, so the Still has to outlive the movie's use of them. The
// remaining tests check the bounds of such a reference, a frame's picture and full-screen windows.
constexpr s16 kW = 40, kH = 30;

// The pixel map points into bytes, so bytes is declared first, and a copy of this struct would
// still point at the original's pixels. A cmpCount of 4 makes the first byte of a pixel alpha.
struct Pixels {
  std::vector<u8> bytes = std::vector<u8>(std::size_t(kW) * kH * 4);
  PixMap pm{};
  explicit Pixels(s16 cmpCount) {
    pm = PixMap{.baseAddr = bytes.data(), .rowBytes = u16(kW * 4), .bounds = Rect{0, 0, kH, kW}, .pixelSize = 32,
                .cmpCount = cmpCount, .pmTable = nullptr};
  }
  // A pixel is alpha or filler, then red, green, blue. at(1, 3) is byte (40 + 3) * 4 = 172.
  u8 *at(int y, int x) { return &bytes[(std::size_t(y) * kW + x) * 4]; }
};

// A still of the pixels in one video track reading them in place; its data and description
// are the caller's to keep.
struct Still {
  std::vector<u8> data;
  Handle desc = NewHandle(0), ref = nullptr;
  ~Still() {
    DisposeHandle(desc);
    DisposeHandle(ref);
  }
};

Track add_still(Movie mv, const PixMap &pm, Still *s, s16 layer, s32 mode) {
  const Rect r{0, 0, kH, kW};
  s32 most = 0;
  EXPECT_EQ(GetMaxCompressionSize(const_cast<PixMap *>(&pm), &r, 32, codecLosslessQuality, kMOVIES_CODEC_ANIMATION,
                                  bestFidelityCodec, &most),
            noErr);
  // The buffer gets its largest possible size before compression and is not resized afterwards,
  // since the reference made below keeps its address.
  s->data.resize(std::size_t(most));
  EXPECT_EQ(CompressImage(const_cast<PixMap *>(&pm), &r, codecLosslessQuality, kMOVIES_CODEC_ANIMATION, s->desc,
                          s->data.data()),
            noErr);
  ImageDescription id{};
  EXPECT_TRUE(MOVIES_IMAGE_DESC_DECODE(s->desc, &id));
  // The reference names the compressed size from the description and not the larger buffer.
  EXPECT_EQ(MOVIES_NEW_POINTER_DATAREF(s->data.data(), id.dataSize, &s->ref), noErr);
  Track t = NewMovieTrack(mv, Fixed(kW) << 16, Fixed(kH) << 16, 0);
  SetTrackLayer(t, layer);
  Media md = NewTrackMedia(t, VideoMediaType, 600, s->ref, PointerDataHandlerSubType);
  EXPECT_NE(md, nullptr);
  // One sample of 600 units at a scale of 600 shows the picture for one second.
  EXPECT_EQ(AddMediaSampleReference(md, 0, id.dataSize, 600, s->desc, 1, 0, nullptr), noErr);
  EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, 600, kMOVIES_FIXED_ONE), noErr);
  MediaSetGraphicsMode(GetMediaHandler(md), mode, nullptr);
  return t;
}

std::vector<u8> drawn(Movie mv) {
  GWorldPtr w = nullptr;
  const Rect r{0, 0, kH, kW};
  EXPECT_EQ(NewGWorld(&w, 32, &r, nullptr, nullptr, 0), noErr);
  SetMovieGWorld(mv, w, nullptr);
  EXPECT_EQ(UpdateMovie(mv), noErr);
  // The pixels are copied out before the world is disposed of, and the movie is detached from it
  // first.
  std::vector<u8> out(w->pixmap.baseAddr, w->pixmap.baseAddr + std::size_t(w->pixmap.rowBytes) * kH);
  SetMovieGWorld(mv, nullptr, nullptr);
  DisposeGWorld(w);
  return out;
}

TEST(MoviesCodec, ACompressedPictureReadInPlaceIsDrawnPixelForPixel) {
  Pixels px(3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      u8 *p = px.at(y, x);
      p[0] = 0, p[1] = u8(x * 6), p[2] = u8(y * 8), p[3] = u8((x + y) & 1 ? 200 : 20);
    }
  Movie mv = NewMovie(newMovieActive);
  Still s;
  add_still(mv, px.pm, &s, 0, kMOVIES_GRAPHICS_COPY);
  // The comparison starts at byte 1 of each pixel, because the first byte carries no colour in a
  // picture of three components.
  const std::vector<u8> got = drawn(mv);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      ASSERT_EQ(std::memcmp(&got[(std::size_t(y) * kW + x) * 4 + 1], px.at(y, x) + 1, 3), 0) << y << "," << x;
  DisposeMovie(mv);
}

TEST(MoviesCodec, AMemoryReferenceNeverReadsPastTheBytesItNames) {
  // The vector is longer than the 16 bytes named below, so an overlong read would find real memory
  // and only the reference's length can stop it.
  std::vector<u8> bytes(64, 7);
  Handle ref = nullptr;
  ASSERT_EQ(MOVIES_NEW_POINTER_DATAREF(bytes.data(), 16, &ref), noErr);
  Movie mv = NewMovie(0);
  Track t = NewMovieTrack(mv, Fixed(kW) << 16, Fixed(kH) << 16, 0);
  Media md = NewTrackMedia(t, VideoMediaType, 600, ref, PointerDataHandlerSubType);
  ASSERT_NE(md, nullptr);
  Handle desc = NewHandle(0);
  ASSERT_EQ(MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(kMOVIES_CODEC_ANIMATION, kW, kH), desc), noErr);
  ASSERT_EQ(AddMediaSampleReference(md, 8, 16, 600, desc, 1, 0, nullptr), noErr);  // 8 bytes past the end
  u8 out[16];
  u32 size = 0;
  // Adding the sample succeeded although it covers bytes 8 to 24; the bound is enforced here, when
  // the data is read.
  EXPECT_EQ(GetMediaSample2(md, out, sizeof out, &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr,
                            nullptr),
            endOfDataReached);
  EXPECT_EQ(MOVIES_NEW_POINTER_DATAREF(nullptr, 4, &ref), paramErr);
  // Four bytes are too few for an address and a length.
  Handle shortRef = NewHandle(4);
  EXPECT_EQ(NewTrackMedia(NewMovieTrack(mv, 0, 0, 0), VideoMediaType, 600, shortRef, PointerDataHandlerSubType), nullptr)
      << "a malformed memory reference is refused";
  DisposeHandle(shortRef);
  DisposeHandle(desc);
  DisposeHandle(ref);
  DisposeMovie(mv);
}

TEST(MoviesCodec, LayersAreDrawnBackToFrontAndStraightAlphaIsLaidOverWhatIsBehind) {
  Pixels back(3), front(4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      u8 *b = back.at(y, x), *f = front.at(y, x);
      b[0] = 0, b[1] = 0, b[2] = 0xFF, b[3] = 0;                      // green
      // Columns 0 to 9 are opaque, 10 to 19 have alpha 0x80 and the rest are clear, so one row
      // covers all three cases.
      f[0] = x < 10 ? 0xFF : x < 20 ? 0x80 : 0, f[1] = 0xFF, f[2] = 0, f[3] = 0;  // red, opaque to clear
    }
  Movie mv = NewMovie(newMovieActive);
  Still s1, s2;
  // A lower layer number is nearer the viewer, so layer 0 covers layer 10 despite being made
  // first.
  add_still(mv, front.pm, &s1, 0, graphicsModeStraightAlpha);  // in front, made first
  add_still(mv, back.pm, &s2, 10, kMOVIES_GRAPHICS_COPY);
  const std::vector<u8> got = drawn(mv);
  auto rgb = [&](int x) { return std::vector<u8>(&got[std::size_t(x) * 4 + 1], &got[std::size_t(x) * 4 + 4]); };
  EXPECT_EQ(rgb(5), (std::vector<u8>{0xFF, 0, 0})) << "opaque: the front";
  EXPECT_EQ(rgb(30), (std::vector<u8>{0, 0xFF, 0})) << "clear: the back";
  const std::vector<u8> half = rgb(15);
  // Alpha 0x80 keeps 128 of 255 of the red and lets 127 of the green through. The tolerance of 1
  // allows for rounding.
  EXPECT_NEAR(half[0], 0x80, 1);
  EXPECT_NEAR(half[1], 0x7F, 1);
  DisposeMovie(mv);
}

TEST(MoviesCodec, ThePictureOfAFramePlaysBackAsThatFrame) {
  Pixels px(3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px.at(y, x)[1] = u8(x * 5), px.at(y, x)[3] = u8(y * 7);
  Movie mv = NewMovie(newMovieActive);
  Still s;
  add_still(mv, px.pm, &s, 0, kMOVIES_GRAPHICS_COPY);
  ResHandle pic = GetMoviePict(mv, 0);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->type, FOURCC("PICT"));
  // Version 2, its frame the movie's natural box, one direct-bits opcode, the end opcode.
  EXPECT_EQ(pic->data[8], 0);
  // The frame follows a two-byte size as top, left, bottom, right, so bytes 8 and 9 are the right
  // edge, high byte first.
  EXPECT_EQ(pic->data[9], kW);
  EXPECT_EQ(pic->data[10], 0x00);
  EXPECT_EQ(pic->data[11], 0x11);
  EXPECT_EQ(pic->data[40], 0x00);
  EXPECT_EQ(pic->data[41], 0x9A);
  EXPECT_EQ(pic->data[pic->size - 1], 0xFF);
  // The end opcode takes the last two bytes and the 40 * 30 * 4 = 4800 bytes of pixels lie just
  // before it, so their start is counted from the end.
  const u8 *pixels = pic->data + pic->size - 2 - std::size_t(kW) * kH * 4;
  EXPECT_EQ(pixels[std::size_t(kW + 3) * 4 + 1], px.at(1, 3)[1]);
  EXPECT_EQ(pixels[std::size_t(kW + 3) * 4 + 3], px.at(1, 3)[3]);
  KillPicture(pic);
  EXPECT_EQ(GetMoviePict(nullptr, 0), nullptr);
  DisposeMovie(mv);
}

TEST(MoviesCodec, FullScreenWindowsCoverTheirDevicesScreen) {
  ASSERT_TRUE(WM_OPEN(kWM_BACKEND_HEADLESS));
  // The second screen stands to the right of the first: it starts at x = 800 and is 400 wide and
  // 300 high.
  WM_SET_SCREENS({WM_SCREEN{Rect{0, 0, 600, 800}, 32, true}, WM_SCREEN{Rect{0, 800, 300, 1200}, 32, false}});
  GDHandle first = GetDeviceList();
  ASSERT_NE(first, nullptr);
  GDHandle second = GetNextDevice(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetNextDevice(second), nullptr);
  EXPECT_EQ(second->gdPMap->bounds.left, 800);
  struct Case {
    GDHandle device;
    Rect screen;
  };
  // With no device given, the window is expected on the first screen.
  for (const Case &c : {Case{second, {0, 800, 300, 1200}}, Case{nullptr, {0, 0, 600, 800}}}) {
    Ptr state = nullptr;
    WindowRef w = nullptr;
    ASSERT_EQ(BeginFullScreen(&state, c.device, nullptr, nullptr, &w, nullptr, 0x33), noErr);
    ASSERT_NE(w, nullptr);
    Rect content{};
    WM_GET_CONTENT_RECT(w, &content);
    EXPECT_EQ(std::memcmp(&content, &c.screen, sizeof content), 0);
    EXPECT_EQ(WM_GET_ROLE(w), kWM_ROLE_FULL_SCREEN);
    EXPECT_TRUE(WM_IS_VISIBLE(w));
    EXPECT_EQ(EndFullScreen(state, 0), noErr);
    // EndFullScreen takes the window away as well, so the test does not dispose of it.
    EXPECT_FALSE(WM_IS_WINDOW(w));
  }
  EXPECT_EQ(EndFullScreen(nullptr, 0), paramErr);
  WM_CLOSE();
}

}  // namespace
