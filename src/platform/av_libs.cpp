// FFmpeg's libraries loaded at their first call: the loader and the program's FFmpeg calls.
#include "av_libs.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <type_traits>
#include <utility>

// The definitions below stand in for the libraries' own: hidden, so that no library loaded
// later binds to them instead of to its neighbour's.
#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

enum Lib : u8 { kAvutil, kSwresample, kSwscale, kAvcodec, kAvformat, kLibCount };

// The major versions the headers were built against: their functions' declarations are ours.
constexpr const char *kLIB_FILES[kLibCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// Every FFmpeg function the program calls, with its library: one row each.
#define VEXA_AV_CALLS(X)                                                                                   \
  X(kAvutil, av_log_set_level)                                                                           \
  X(kAvutil, av_frame_alloc)                                                                             \
  X(kAvutil, av_frame_free)                                                                              \
  X(kAvutil, av_frame_unref)                                                                             \
  X(kAvutil, av_frame_get_buffer)                                                                        \
  X(kAvutil, av_frame_make_writable)                                                                     \
  X(kAvutil, av_channel_layout_default)                                                                  \
  X(kAvutil, av_channel_layout_copy)                                                                     \
  X(kAvutil, av_channel_layout_uninit)                                                                   \
  X(kSwresample, swr_alloc_set_opts2)                                                                    \
  X(kSwresample, swr_init)                                                                               \
  X(kSwresample, swr_get_out_samples)                                                                    \
  X(kSwresample, swr_convert)                                                                            \
  X(kSwresample, swr_free)                                                                               \
  X(kSwscale, sws_getContext)                                                                            \
  X(kSwscale, sws_getCachedContext)                                                                      \
  X(kSwscale, sws_scale)                                                                                 \
  X(kSwscale, sws_freeContext)                                                                           \
  X(kAvcodec, avcodec_find_decoder)                                                                      \
  X(kAvcodec, avcodec_find_encoder)                                                                      \
  X(kAvcodec, avcodec_alloc_context3)                                                                    \
  X(kAvcodec, avcodec_parameters_to_context)                                                             \
  X(kAvcodec, avcodec_open2)                                                                             \
  X(kAvcodec, avcodec_free_context)                                                                      \
  X(kAvcodec, avcodec_send_packet)                                                                       \
  X(kAvcodec, avcodec_receive_frame)                                                                     \
  X(kAvcodec, avcodec_send_frame)                                                                        \
  X(kAvcodec, avcodec_receive_packet)                                                                    \
  X(kAvcodec, av_packet_alloc)                                                                           \
  X(kAvcodec, av_packet_clone)                                                                           \
  X(kAvcodec, av_packet_unref)                                                                           \
  X(kAvcodec, av_packet_free)                                                                            \
  X(kAvformat, avformat_open_input)                                                                      \
  X(kAvformat, avformat_find_stream_info)                                                                \
  X(kAvformat, av_find_best_stream)                                                                      \
  X(kAvformat, av_read_frame)                                                                            \
  X(kAvformat, avformat_close_input)

struct Calls {
#define VEXA_AV_SLOT(lib, fn) decltype(&::fn) fn = nullptr;
  VEXA_AV_CALLS(VEXA_AV_SLOT)
#undef VEXA_AV_SLOT
};

struct Loader {
  std::mutex mu;
  bool tried = false;
  std::string why;  // of the last load that failed
  AV_OPEN_PROC open = nullptr;
  Calls calls;
};

Loader &loader() {
  static Loader *l = new Loader;  // FFmpeg may be called by threads still running at exit
  return *l;
}

std::atomic<const Calls *> gCalls{nullptr};
std::atomic<AV_REPORT_PROC> gReport{nullptr};

void report(const std::string &why) {
  constexpr char kTEXT[] = "FFmpeg Libraries Not Loaded";
  if (AV_REPORT_PROC proc = gReport.load()) proc(kTEXT, why);
  else std::fprintf(stderr, "%s - %s\n", kTEXT, why.c_str());
}

// Opens the libraries and finds every call; false with the reason when one is missing.
bool load_locked(Loader &l) {
  void *handles[kLibCount] = {};
  for (int i = 0; i < kLibCount; ++i) {
    handles[i] = l.open ? l.open(kLIB_FILES[i], &l.why) : AV_OPEN_LIBRARY(kLIB_FILES[i], &l.why);
    if (!handles[i]) return false;
  }
  l.calls = Calls{};
#define VEXA_AV_FIND(lib, fn)                                                                    \
  l.calls.fn = reinterpret_cast<decltype(&::fn)>(dlsym(handles[lib], #fn));                     \
  if (!l.calls.fn) {                                                                             \
    l.why = std::string(kLIB_FILES[lib]) + " has no " #fn;                                       \
    return false;                                                                                \
  }
  VEXA_AV_CALLS(VEXA_AV_FIND)
#undef VEXA_AV_FIND
  // FFmpeg's notices would go to standard error, line by line; errors still do.
  l.calls.av_log_set_level(AV_LOG_ERROR);
  return true;
}

const Calls *loaded() {
  if (const Calls *c = gCalls.load(std::memory_order_acquire)) return c;
  Loader &l = loader();
  bool failed = false;
  {
    std::lock_guard<std::mutex> g(l.mu);
    if (const Calls *c = gCalls.load(std::memory_order_relaxed)) return c;
    if (l.tried) return nullptr;
    l.tried = true;
    l.why.clear();
    if (load_locked(l)) gCalls.store(&l.calls, std::memory_order_release);
    else failed = true;
  }
  if (failed) report(l.why);
  return gCalls.load(std::memory_order_acquire);
}

// One FFmpeg call through the loaded libraries; without them the failure FFmpeg itself
// answers: null, a negative error code, or nothing done.
template <auto Slot, typename... A>
auto forward(A... a) {
  using R = decltype((std::declval<const Calls &>().*Slot)(a...));
  if (const Calls *c = loaded()) return (c->*Slot)(a...);
  if constexpr (std::is_pointer_v<R>) return R(nullptr);
  else if constexpr (!std::is_void_v<R>) return R(AVERROR(ENOSYS));
}

}  // namespace

extern "C" {

void av_log_set_level(int level) { forward<&Calls::av_log_set_level>(level); }
AVFrame *av_frame_alloc(void) { return forward<&Calls::av_frame_alloc>(); }
void av_frame_free(AVFrame **frame) { forward<&Calls::av_frame_free>(frame); }
void av_frame_unref(AVFrame *frame) { forward<&Calls::av_frame_unref>(frame); }
int av_frame_get_buffer(AVFrame *frame, int align) { return forward<&Calls::av_frame_get_buffer>(frame, align); }
int av_frame_make_writable(AVFrame *frame) { return forward<&Calls::av_frame_make_writable>(frame); }
void av_channel_layout_default(AVChannelLayout *layout, int channels) {
  forward<&Calls::av_channel_layout_default>(layout, channels);
}
int av_channel_layout_copy(AVChannelLayout *dst, const AVChannelLayout *src) {
  return forward<&Calls::av_channel_layout_copy>(dst, src);
}
void av_channel_layout_uninit(AVChannelLayout *layout) { forward<&Calls::av_channel_layout_uninit>(layout); }

int swr_alloc_set_opts2(struct SwrContext **ps, AVChannelLayout *outLayout, enum AVSampleFormat outFormat, int outRate,
                        AVChannelLayout *inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset,
                        void *logCtx) {
  return forward<&Calls::swr_alloc_set_opts2>(ps, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset,
                                              logCtx);
}
int swr_init(struct SwrContext *s) { return forward<&Calls::swr_init>(s); }
int swr_get_out_samples(struct SwrContext *s, int inSamples) {
  return forward<&Calls::swr_get_out_samples>(s, inSamples);
}
int swr_convert(struct SwrContext *s, uint8_t **out, int outCount, const uint8_t **in, int inCount) {
  return forward<&Calls::swr_convert>(s, out, outCount, in, inCount);
}
void swr_free(struct SwrContext **s) { forward<&Calls::swr_free>(s); }

struct SwsContext *sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter,
                                  const double *param) {
  return forward<&Calls::sws_getContext>(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,
                                         param);
}
struct SwsContext *sws_getCachedContext(struct SwsContext *context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                                        int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
                                        SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param) {
  return forward<&Calls::sws_getCachedContext>(context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                                               dstFilter, param);
}
int sws_scale(struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t *const dst[], const int dstStride[]) {
  return forward<&Calls::sws_scale>(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}
void sws_freeContext(struct SwsContext *c) { forward<&Calls::sws_freeContext>(c); }

const AVCodec *avcodec_find_decoder(enum AVCodecID id) { return forward<&Calls::avcodec_find_decoder>(id); }
const AVCodec *avcodec_find_encoder(enum AVCodecID id) { return forward<&Calls::avcodec_find_encoder>(id); }
AVCodecContext *avcodec_alloc_context3(const AVCodec *codec) { return forward<&Calls::avcodec_alloc_context3>(codec); }
int avcodec_parameters_to_context(AVCodecContext *codec, const AVCodecParameters *par) {
  return forward<&Calls::avcodec_parameters_to_context>(codec, par);
}
int avcodec_open2(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **options) {
  return forward<&Calls::avcodec_open2>(ctx, codec, options);
}
void avcodec_free_context(AVCodecContext **ctx) { forward<&Calls::avcodec_free_context>(ctx); }
int avcodec_send_packet(AVCodecContext *ctx, const AVPacket *packet) {
  return forward<&Calls::avcodec_send_packet>(ctx, packet);
}
int avcodec_receive_frame(AVCodecContext *ctx, AVFrame *frame) {
  return forward<&Calls::avcodec_receive_frame>(ctx, frame);
}
int avcodec_send_frame(AVCodecContext *ctx, const AVFrame *frame) {
  return forward<&Calls::avcodec_send_frame>(ctx, frame);
}
int avcodec_receive_packet(AVCodecContext *ctx, AVPacket *packet) {
  return forward<&Calls::avcodec_receive_packet>(ctx, packet);
}
AVPacket *av_packet_alloc(void) { return forward<&Calls::av_packet_alloc>(); }
AVPacket *av_packet_clone(const AVPacket *src) { return forward<&Calls::av_packet_clone>(src); }
void av_packet_unref(AVPacket *packet) { forward<&Calls::av_packet_unref>(packet); }
void av_packet_free(AVPacket **packet) { forward<&Calls::av_packet_free>(packet); }

int avformat_open_input(AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options) {
  return forward<&Calls::avformat_open_input>(ps, url, fmt, options);
}
int avformat_find_stream_info(AVFormatContext *ic, AVDictionary **options) {
  return forward<&Calls::avformat_find_stream_info>(ic, options);
}
int av_find_best_stream(AVFormatContext *ic, enum AVMediaType type, int wanted, int related,
                        const AVCodec **decoderRet, int flags) {
  return forward<&Calls::av_find_best_stream>(ic, type, wanted, related, decoderRet, flags);
}
int av_read_frame(AVFormatContext *s, AVPacket *packet) { return forward<&Calls::av_read_frame>(s, packet); }
void avformat_close_input(AVFormatContext **s) { forward<&Calls::avformat_close_input>(s); }

}  // extern "C"
#pragma GCC visibility pop

bool AV_LOAD(std::string *why) {
  if (loaded()) return true;
  if (why) {
    Loader &l = loader();
    std::lock_guard<std::mutex> g(l.mu);
    *why = l.why;
  }
  return false;
}

void AV_SET_REPORT_PROC(AV_REPORT_PROC proc) { gReport.store(proc); }

void AV_SET_OPEN_PROC(AV_OPEN_PROC proc) {
  Loader &l = loader();
  std::lock_guard<std::mutex> g(l.mu);
  l.open = proc;
  l.tried = false;
  gCalls.store(nullptr, std::memory_order_release);
}

void *AV_OPEN_LIBRARY(const char *file, std::string *why) {
  // Local: nothing else in the program resolves symbols against FFmpeg's.
  void *h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h && why) {
    const char *e = dlerror();
    *why = e ? e : std::string(file) + " could not be opened";
  }
  return h;
}
