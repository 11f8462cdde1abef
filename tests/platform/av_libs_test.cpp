// FFmpeg's libraries loaded at their first call: the first call of each library works and
// finds every function the program calls; a library that cannot be loaded is reported once,
// naming it, and every call then fails the way FFmpeg fails, so its callers go on.
// ctest-label: tsan
#include "av_libs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "movies_codec.h"

namespace {

std::mutex gMu;
std::vector<std::string> gReports;
const char *gRefused = nullptr;  // the library the open below refuses

void record(const char *text, const std::string &why) {
  std::lock_guard<std::mutex> g(gMu);
  gReports.push_back(std::string(text) + " - " + why);
}

void *refuse_one(const char *file, std::string *why) {
  if (std::strncmp(file, gRefused, std::strlen(gRefused)) == 0) {
    *why = std::string(file) + ": cannot open shared object file";
    return nullptr;
  }
  return AV_OPEN_LIBRARY(file, why);
}

std::vector<std::string> reports() {
  std::lock_guard<std::mutex> g(gMu);
  return gReports;
}

class AvLibs : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports.clear();
    AV_SET_REPORT_PROC(record);
  }
  void TearDown() override {
    AV_SET_OPEN_PROC(nullptr);
    AV_SET_REPORT_PROC(nullptr);
  }
};

// A picture compressed through FFmpeg's animation encoder: the caller of avcodec the program has.
OSErr compress_a_picture(std::string *text) {
  std::vector<u8> pixels(16 * 8 * 4, 0x40);
  PixMap pm{.baseAddr = pixels.data(), .rowBytes = 16 * 4, .bounds = Rect{0, 0, 8, 16}, .pixelSize = 32,
            .cmpCount = 3, .pmTable = nullptr};
  const Rect r = pm.bounds;
  s32 most = 0;
  if (OSErr e = GetMaxCompressionSize(&pm, &r, 32, codecLosslessQuality, kMOVIES_CODEC_ANIMATION, bestFidelityCodec,
                                      &most))
    return e;
  std::vector<u8> data(static_cast<std::size_t>(most));
  Handle desc = NewHandle(0);
  const OSErr e = CompressImage(&pm, &r, codecLosslessQuality, kMOVIES_CODEC_ANIMATION, desc, data.data());
  *text = MOVIES_GET_ERROR_TEXT();
  DisposeHandle(desc);
  return e;
}

TEST_F(AvLibs, FirstCallsFromSeveralThreadsLoadOnceAndEveryLibraryAnswers) {
  AV_SET_OPEN_PROC(nullptr);  // whatever an earlier test loaded is loaded afresh
  std::vector<std::thread> first;
  std::vector<const AVCodec *> found(4, nullptr);
  for (std::size_t i = 0; i < found.size(); ++i)
    first.emplace_back([&found, i] { found[i] = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO); });
  for (std::thread &t : first) t.join();
  for (const AVCodec *c : found) EXPECT_EQ(c, found[0]) << "every first caller waits for the one load";
  std::string why;
  ASSERT_TRUE(AV_LOAD(&why)) << why;
  EXPECT_TRUE(reports().empty());

  // One call into each library, each a different function than its neighbours in the table.
  ASSERT_NE(found[0], nullptr);
  const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  ASSERT_NE(encoder, nullptr);
  EXPECT_NE(encoder, found[0]) << "the encoder is not the decoder";
  AVFrame *frame = av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 64;
  frame->height = 48;
  EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
  SwsContext *scaler = sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
  EXPECT_NE(scaler, nullptr);
  sws_freeContext(scaler);
  av_frame_free(&frame);
  EXPECT_EQ(frame, nullptr);
  SwrContext *resampler = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  ASSERT_GE(swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16, 44100, 0,
                                nullptr),
            0);
  EXPECT_GE(swr_init(resampler), 0);
  swr_free(&resampler);
  AVFormatContext *fmt = nullptr;
  EXPECT_LT(avformat_open_input(&fmt, "/nonexistent/clip.mpg", nullptr, nullptr), 0) << "a missing file, not a "
                                                                                         "missing library";
  std::string text;
  EXPECT_EQ(compress_a_picture(&text), noErr) << text;
}

TEST_F(AvLibs, AMissingLibraryIsReportedOnceByNameAndEveryCallFailsAsFFmpegFails) {
  for (const char *lib : {"libavutil", "libswresample", "libswscale", "libavcodec", "libavformat"}) {
    SCOPED_TRACE(lib);
    gRefused = lib;
    AV_SET_OPEN_PROC(refuse_one);
    gReports.clear();
    std::string why;
    EXPECT_FALSE(AV_LOAD(&why));
    EXPECT_NE(why.find(lib), std::string::npos) << why;

    EXPECT_EQ(av_frame_alloc(), nullptr);
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_DVVIDEO), nullptr);
    AVFormatContext *fmt = nullptr;
    EXPECT_LT(avformat_open_input(&fmt, "/nonexistent/clip.mpg", nullptr, nullptr), 0);
    EXPECT_EQ(sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_BGRA, 0, nullptr, nullptr, nullptr),
              nullptr);
    AVFrame *none = nullptr;
    av_frame_free(&none);  // nothing to free: nothing done
    std::string text;
    EXPECT_EQ(compress_a_picture(&text), noCodecErr);
    EXPECT_NE(text.find(lib), std::string::npos) << text;

    const std::vector<std::string> said = reports();
    ASSERT_EQ(said.size(), 1u) << "one report, however many calls failed";
    EXPECT_EQ(said[0].rfind("FFmpeg Libraries Not Loaded - ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(lib), std::string::npos) << said[0];
  }
  // With the library back, the next call loads it.
  AV_SET_OPEN_PROC(nullptr);
  std::string text;
  EXPECT_EQ(compress_a_picture(&text), noErr) << text;
}

}  // namespace
