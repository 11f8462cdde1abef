// FFmpeg's libraries loaded at their first call: the loader and the program's FFmpeg calls.
#include "av_libs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "lib_loader.h"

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

// Defines the FFmpeg functions the program calls as thin forwarders, so that the program links
// without FFmpeg and binds to it while running. One list of rows, each a library and a function,
// is expanded twice: into a table of function pointers and into the searches that fill it. A
// forwarder goes through libs(), which holds that table and is given load() to fill it and
// report() to tell of a failure. load() opens the libraries in the order of this enum, whose
// values also index the file names and the handles, so the enum and the name list must stay in
// step. The open and report procs are process-wide atomics, read when a load or a report happens.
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
  X(kAvutil, av_frame_ref)                                                                               \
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
  X(kAvcodec, avcodec_flush_buffers)                                                                     \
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
  X(kAvformat, av_seek_frame)                                                                            \
  X(kAvformat, avformat_close_input)

// The table of FFmpeg entry points, one pointer per row of the list, null until load() finds it. A
// new row adds both the slot and its search, but the function's forwarder has to be written by
// hand below.
struct Calls {
// The slot takes its type from FFmpeg's own declaration, so a forwarder with wrong arguments does
// not compile. The row for sws_freeContext becomes a pointer to a void function taking a
// SwsContext pointer. The leading :: names the global function, because the member being declared
// has the same name. The library column is not used here.
#define VEXA_AV_SLOT(lib, fn) decltype(&::fn) fn = nullptr;
  VEXA_AV_CALLS(VEXA_AV_SLOT)
#undef VEXA_AV_SLOT
};

// Null means the system's loader. Atomic because load() runs on whichever thread calls FFmpeg
// first, not necessarily the one that set it.
std::atomic<AV_OPEN_PROC> gOpen{nullptr};
// Null sends the failure to standard error.
std::atomic<AV_REPORT_PROC> gReport{nullptr};

// Given to the library set in libs() as its way to tell of a failed load; it runs on the thread
// that tried the load, so an installed proc must cope with any thread.
void report(const std::string &why) {
  constexpr char kTEXT[] = "FFmpeg Libraries Not Loaded";
  // The proc is read once into a local: a second read for the call could find null if another
  // thread cleared it after the test.
  if (AV_REPORT_PROC proc = gReport.load()) proc(kTEXT, why);
  else std::fprintf(stderr, "%s - %s\n", kTEXT, why.c_str());
}

// Opens the libraries and finds every call; false with the reason when one is missing.
bool load(Calls *calls, std::string *why) {
  // The handles are needed only for the searches below and are not closed, on success or failure:
  // the pointers in the table lead into the libraries, which must stay mapped.
  void *handles[kLibCount] = {};
  // Read once, so that all the libraries of one load are opened the same way.
  const AV_OPEN_PROC open = gOpen.load();
  // libavutil comes first because the others depend on it, and libavformat last because it needs
  // libavcodec.
  for (int i = 0; i < kLibCount; ++i) {
    handles[i] = open ? open(kLIB_FILES[i], why) : AV_OPEN_LIBRARY(kLIB_FILES[i], why);
    // The first failure ends the load, with the reason left as the opener wrote it. If libswscale
    // (index 2) fails, libavcodec and libavformat are not tried, and the two opened before it stay
    // open.
    if (!handles[i]) return false;
  }
// Searches the row's own library for the function by its spelled name and puts the address into
// the slot of that name. The return leaves load() itself, so one missing function fails the whole
// load even if the program would never have called it.
#define VEXA_AV_FIND(lib, fn) \
  if (!LIB_FIND_SLOT(&calls->fn, handles[lib], kLIB_FILES[lib], #fn, why)) return false;
  // Must follow the loop: the rows use the handles of all the libraries.
  VEXA_AV_CALLS(VEXA_AV_FIND)
#undef VEXA_AV_FIND
  // FFmpeg's notices would go to standard error, line by line; errors still do.
  calls->av_log_set_level(AV_LOG_ERROR);
  // Reached only when every library opened and every search succeeded, so the table is used whole
  // or not at all.
  return true;
}

// A static inside a function is built at its first use, under the language's own lock, so FFmpeg
// can be called even from another file's static initializer. The forwarders take this function as
// a template argument and so share the one set.
LIB_SET<Calls> &libs() {
  static auto *set = new LIB_SET<Calls>(load, report);  // FFmpeg may be called by threads still running at exit
  return *set;
}

}  // namespace

extern "C" {

// As the first FFmpeg call this still has the last word, since load() sets its level before the
// call is forwarded. load() itself uses the slot, because coming through here would ask libs()
// again in the middle of its own load.
void av_log_set_level(int level) { LIB_FORWARD<libs, &Calls::av_log_set_level>(level); }
// Null after a failed load, which callers already have to handle as out of memory.
AVFrame *av_frame_alloc(void) { return LIB_FORWARD<libs, &Calls::av_frame_alloc>(); }
void av_frame_free(AVFrame **frame) { LIB_FORWARD<libs, &Calls::av_frame_free>(frame); }
void av_frame_unref(AVFrame *frame) { LIB_FORWARD<libs, &Calls::av_frame_unref>(frame); }
int av_frame_ref(AVFrame *dst, const AVFrame *src) { return LIB_FORWARD<libs, &Calls::av_frame_ref>(dst, src); }
int av_frame_get_buffer(AVFrame *frame, int align) { return LIB_FORWARD<libs, &Calls::av_frame_get_buffer>(frame, align); }
int av_frame_make_writable(AVFrame *frame) { return LIB_FORWARD<libs, &Calls::av_frame_make_writable>(frame); }
// Returns nothing, so after a failed load the layout is left as it was and the caller learns of
// the failure only from a later call.
void av_channel_layout_default(AVChannelLayout *layout, int channels) {
  LIB_FORWARD<libs, &Calls::av_channel_layout_default>(layout, channels);
}
int av_channel_layout_copy(AVChannelLayout *dst, const AVChannelLayout *src) {
  return LIB_FORWARD<libs, &Calls::av_channel_layout_copy>(dst, src);
}
void av_channel_layout_uninit(AVChannelLayout *layout) { LIB_FORWARD<libs, &Calls::av_channel_layout_uninit>(layout); }

int swr_alloc_set_opts2(struct SwrContext **ps, AVChannelLayout *outLayout, enum AVSampleFormat outFormat, int outRate,
                        AVChannelLayout *inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset,
                        void *logCtx) {
  return LIB_FORWARD<libs, &Calls::swr_alloc_set_opts2>(ps, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset,
                                              logCtx);
}
int swr_init(struct SwrContext *s) { return LIB_FORWARD<libs, &Calls::swr_init>(s); }
// The answer often sizes a buffer, so it must be tested for a negative error before it is used as
// a count.
int swr_get_out_samples(struct SwrContext *s, int inSamples) {
  return LIB_FORWARD<libs, &Calls::swr_get_out_samples>(s, inSamples);
}
int swr_convert(struct SwrContext *s, uint8_t **out, int outCount, const uint8_t **in, int inCount) {
  return LIB_FORWARD<libs, &Calls::swr_convert>(s, out, outCount, in, inCount);
}
void swr_free(struct SwrContext **s) { LIB_FORWARD<libs, &Calls::swr_free>(s); }

struct SwsContext *sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter,
                                  const double *param) {
  return LIB_FORWARD<libs, &Calls::sws_getContext>(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,
                                         param);
}
// Callers must keep the returned context in place of the one passed in, which FFmpeg frees when
// the parameters have changed.
struct SwsContext *sws_getCachedContext(struct SwsContext *context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                                        int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
                                        SwsFilter *srcFilter, SwsFilter *dstFilter, const double *param) {
  return LIB_FORWARD<libs, &Calls::sws_getCachedContext>(context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                                               dstFilter, param);
}
int sws_scale(struct SwsContext *c, const uint8_t *const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t *const dst[], const int dstStride[]) {
  return LIB_FORWARD<libs, &Calls::sws_scale>(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}
void sws_freeContext(struct SwsContext *c) { LIB_FORWARD<libs, &Calls::sws_freeContext>(c); }

const AVCodec *avcodec_find_decoder(enum AVCodecID id) { return LIB_FORWARD<libs, &Calls::avcodec_find_decoder>(id); }
const AVCodec *avcodec_find_encoder(enum AVCodecID id) { return LIB_FORWARD<libs, &Calls::avcodec_find_encoder>(id); }
AVCodecContext *avcodec_alloc_context3(const AVCodec *codec) { return LIB_FORWARD<libs, &Calls::avcodec_alloc_context3>(codec); }
int avcodec_parameters_to_context(AVCodecContext *codec, const AVCodecParameters *par) {
  return LIB_FORWARD<libs, &Calls::avcodec_parameters_to_context>(codec, par);
}
int avcodec_open2(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **options) {
  return LIB_FORWARD<libs, &Calls::avcodec_open2>(ctx, codec, options);
}
void avcodec_free_context(AVCodecContext **ctx) { LIB_FORWARD<libs, &Calls::avcodec_free_context>(ctx); }
void avcodec_flush_buffers(AVCodecContext *ctx) { LIB_FORWARD<libs, &Calls::avcodec_flush_buffers>(ctx); }
int avcodec_send_packet(AVCodecContext *ctx, const AVPacket *packet) {
  return LIB_FORWARD<libs, &Calls::avcodec_send_packet>(ctx, packet);
}
// The failure code is ENOSYS, not EAGAIN, so a decoding loop does not mistake missing libraries
// for a decoder that wants more packets.
int avcodec_receive_frame(AVCodecContext *ctx, AVFrame *frame) {
  return LIB_FORWARD<libs, &Calls::avcodec_receive_frame>(ctx, frame);
}
int avcodec_send_frame(AVCodecContext *ctx, const AVFrame *frame) {
  return LIB_FORWARD<libs, &Calls::avcodec_send_frame>(ctx, frame);
}
int avcodec_receive_packet(AVCodecContext *ctx, AVPacket *packet) {
  return LIB_FORWARD<libs, &Calls::avcodec_receive_packet>(ctx, packet);
}
AVPacket *av_packet_alloc(void) { return LIB_FORWARD<libs, &Calls::av_packet_alloc>(); }
AVPacket *av_packet_clone(const AVPacket *src) { return LIB_FORWARD<libs, &Calls::av_packet_clone>(src); }
void av_packet_unref(AVPacket *packet) { LIB_FORWARD<libs, &Calls::av_packet_unref>(packet); }
void av_packet_free(AVPacket **packet) { LIB_FORWARD<libs, &Calls::av_packet_free>(packet); }

int avformat_open_input(AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options) {
  return LIB_FORWARD<libs, &Calls::avformat_open_input>(ps, url, fmt, options);
}
int avformat_find_stream_info(AVFormatContext *ic, AVDictionary **options) {
  return LIB_FORWARD<libs, &Calls::avformat_find_stream_info>(ic, options);
}
int av_find_best_stream(AVFormatContext *ic, enum AVMediaType type, int wanted, int related,
                        const AVCodec **decoderRet, int flags) {
  return LIB_FORWARD<libs, &Calls::av_find_best_stream>(ic, type, wanted, related, decoderRet, flags);
}
// A failed load gives a negative answer, as the end of the file does, so a loop that reads until
// an error stops.
int av_read_frame(AVFormatContext *s, AVPacket *packet) { return LIB_FORWARD<libs, &Calls::av_read_frame>(s, packet); }
int av_seek_frame(AVFormatContext *s, int stream_index, int64_t timestamp, int flags) {
  return LIB_FORWARD<libs, &Calls::av_seek_frame>(s, stream_index, timestamp, flags);
}
void avformat_close_input(AVFormatContext **s) { LIB_FORWARD<libs, &Calls::avformat_close_input>(s); }

}  // extern "C"
#pragma GCC visibility pop

bool AV_LOAD(std::string *why) {
  // Asking whether the set is loaded is also what triggers the load, so the reason is read only
  // after this has answered false.
  if (libs().loaded()) return true;
  if (why) *why = libs().why();
  return false;
}

// Affects later reports only: a failure already reported is not repeated to the new proc, so it
// should be installed before the first FFmpeg call.
void AV_SET_REPORT_PROC(AV_REPORT_PROC proc) { gReport.store(proc); }

// Null goes back to the system's loader, and forgets the earlier result just the same.
void AV_SET_OPEN_PROC(AV_OPEN_PROC proc) {
  // Stored before the result is forgotten, so that the load that follows finds the new proc.
  gOpen.store(proc);
  libs().forget();
}

// Does not look at the installed open proc, so such a proc can call this without coming back to
// itself.
void *AV_OPEN_LIBRARY(const char *file, std::string *why) { return LIB_OPEN(file, why); }
