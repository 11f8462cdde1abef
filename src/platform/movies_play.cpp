// Playback of the movie toolbox stand-in: the movie clock, the time base's loop flag, the
// pictures of the first enabled video track decoded through FFmpeg's libraries and drawn
// into the movie's port, and the sound of each sound track played and metered span by span.
#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "av_libs.h"
#include "clock.h"
#include "gfx.h"
#include "movies_audio.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "snd.h"
#include "text.h"
#include "wm.h"

namespace {

constexpr u32 kSOUND_RATE = 48000;
// A pass that comes later than this plays only the last part of its span: sound further
// back is gone, and a meter shows what is heard now.
constexpr s64 kMAX_SPAN_FRAMES = kSOUND_RATE / 2;
// The colour bytes of a B, G, R, A pixel read as a host (little-endian) word: alpha dropped.
constexpr u32 kBGRA_COLOUR = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// The picture codecs decoded for display, by sample description type. An intra codec's
// samples each decode on their own, so a run of them can be decoded ahead.
struct VideoCodecRow {
  OSType type;
  AVCodecID codec;
  bool intra;
};
constexpr VideoCodecRow kVIDEO_CODECS[] = {
    {.type = FOURCC("dvc "), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvcp"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvpp"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dv5n"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dv5p"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvh5"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvh6"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvhq"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvhp"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvh2"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("dvh3"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("AVdv"), .codec = AV_CODEC_ID_DVVIDEO, .intra = true},
    {.type = FOURCC("jpeg"), .codec = AV_CODEC_ID_MJPEG, .intra = true},
    {.type = FOURCC("mjpa"), .codec = AV_CODEC_ID_MJPEG, .intra = true},
    {.type = FOURCC("mjpb"), .codec = AV_CODEC_ID_MJPEGB, .intra = true},
    {.type = FOURCC("apcn"), .codec = AV_CODEC_ID_PRORES, .intra = true},
    {.type = FOURCC("apch"), .codec = AV_CODEC_ID_PRORES, .intra = true},
    {.type = FOURCC("apcs"), .codec = AV_CODEC_ID_PRORES, .intra = true},
    {.type = FOURCC("apco"), .codec = AV_CODEC_ID_PRORES, .intra = true},
    {.type = FOURCC("ap4h"), .codec = AV_CODEC_ID_PRORES, .intra = true},
    {.type = FOURCC("m2v1"), .codec = AV_CODEC_ID_MPEG2VIDEO, .intra = false},
    {.type = FOURCC("xd5c"), .codec = AV_CODEC_ID_MPEG2VIDEO, .intra = false},
    {.type = FOURCC("png "), .codec = AV_CODEC_ID_PNG, .intra = true},
    {.type = FOURCC("rle "), .codec = AV_CODEC_ID_QTRLE, .intra = false},
};

const VideoCodecRow *codec_of(OSType type) {
  for (const VideoCodecRow &r : kVIDEO_CODECS)
    if (r.type == type) return &r;
  return nullptr;
}

// Samples an intra codec's decoder holds while it decodes ahead, each on a frame thread of
// its own. Against four slice threads a frame, a DV frame's decoding no longer waits for
// threads to wake, and the next ones decode while it is drawn: drawing 1000 PAL frames took
// 0.33 s instead of 0.8 and 1.6 s of CPU instead of 2.0 (six threads: 0.37 s, 1.5 s).
constexpr int kAHEAD_THREADS = 8;

struct Picture {
  TRACK_REC *track = nullptr;
  u64 media = 0;  // the serial of the media decoded: a track given new media decodes afresh
  OSType type = 0;
  AVCodecContext *ctx = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  SwsContext *sws = nullptr;
  std::vector<u8> data;
  s16 depth = 0;
  s64 sampleTime = -1;  // media time of the sample in frame
  s64 sampleEnd = -1;   // and of the sample after it
  // Decoding ahead (intra codecs on frame threads): the samples sent into the decoder run
  // from the one after frame's up to sentEnd; nextSend is the next one to send, -1 at the
  // stream's end (the media's end or another description).
  bool ahead = false;
  s32 streamDesc = 0;
  s64 sentEnd = -1, nextSend = -1;
  bool drained = false;
  std::vector<u32> scratch;  // a box the port's pixels do not hold whole is scaled here

  void close_codec() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    sws = nullptr;
    sampleTime = sampleEnd = sentEnd = nextSend = -1;
    drained = false;
  }
  ~Picture() { close_codec(); }
};

struct Sound {
  TRACK_REC *track;
  MOVIE_AUDIO_EXTRACTION_REC *session;
};

std::atomic<const char *> gSoundDevice{"default"};
// Text is drawn through the drawing layer's current port and the font engine, which belong
// to the program's main thread (the one that ran the static initialisers): a worker drawing
// a movie leaves the timecode display out.
const std::thread::id gTextThread = std::this_thread::get_id();

}  // namespace

struct MOVIES_PLAYER {
  // One decoder per video track drawn, back-most first.
  std::vector<std::unique_ptr<Picture>> pictures;
  std::vector<s64> drawnTimes;  // each layer's sample drawn last, and the timecode shown
  s32 drawnTimecode = -1;
  void *drawnPort = nullptr;
  Rect drawnBox{};
  std::vector<Sound> sounds;
  std::size_t trackCount = 0;
  SND_OUT *out = nullptr;
  bool outTried = false;
  s64 soundFrom = -1;  // output frame (48 kHz from movie time 0) the next span starts at
  std::vector<s16> span, mix;
};

namespace {

s64 now_micros() {
  s64 s = 0;
  s32 us = 0;
  CLK_GET_TIME_OF_DAY(&s, &us);
  return s * 1000000 + us;
}

void segment(const MOVIE_REC *m, s64 *start, s64 *end) {
  if (m->activeDuration >= 0) {
    *start = m->activeStart;
    *end = m->activeStart + m->activeDuration;
  } else {
    *start = 0;
    *end = MOVIES_MOVIE_DURATION(m);
  }
}

MOVIES_PLAYER *player_of(MOVIE_REC *m) {
  if (!m->player) m->player = new MOVIES_PLAYER;
  return m->player;
}

// ---- pictures ------------------------------------------------------------------------------

// The enabled video tracks, back-most (highest layer) first; tracks of one layer in movie
// order, the first drawn last (in front).
std::vector<TRACK_REC *> video_tracks(MOVIE_REC *m) {
  std::vector<TRACK_REC *> out;
  for (auto &t : m->tracks)
    if (t->enabled && t->media && t->media->type == VideoMediaType) out.push_back(t.get());
  std::reverse(out.begin(), out.end());
  std::stable_sort(out.begin(), out.end(), [](const TRACK_REC *a, const TRACK_REC *b) { return a->layer > b->layer; });
  return out;
}

bool straight_alpha(const TRACK_REC *t) {
  const s32 mode = t->media->handler.graphicsMode;
  return mode == graphicsModeStraightAlpha || mode == graphicsModeStraightAlphaBlend;
}

bool open_codec(Picture &p, OSType type, const ImageDescription &desc) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });  // no notices on stderr
  const VideoCodecRow *row = codec_of(type);
  const AVCodec *codec = row ? avcodec_find_decoder(row->codec) : nullptr;
  if (!codec) return false;
  p.ctx = avcodec_alloc_context3(codec);
  p.frame = av_frame_alloc();
  p.packet = av_packet_alloc();
  if (!p.ctx || !p.frame || !p.packet) return false;
  // An intra codec with frame threads decodes ahead, a frame a thread; others decode each
  // sample as it is asked for, its slices in parallel on a few threads.
  p.ahead = row->intra && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
  p.ctx->thread_count = p.ahead ? kAHEAD_THREADS : kAV_CODEC_THREADS;
  p.ctx->thread_type = p.ahead ? FF_THREAD_FRAME : FF_THREAD_SLICE;
  // The animation codec reads its pixel depth from the description.
  p.ctx->bits_per_coded_sample = desc.depth;
  p.ctx->width = desc.width;
  p.ctx->height = desc.height;
  if (avcodec_open2(p.ctx, codec, nullptr) < 0) return false;
  p.type = type;
  p.depth = desc.depth;
  return true;
}

// The sample of the media at media time mt: its time, the time after it and its description
// index; false when there is none.
bool find_sample(MEDIA_REC *md, s64 mt, u32 *size, s64 *time, s64 *end, s32 *desc) {
  TimeValue64 sampleTime = 0, duration = 0;
  s32 got = 0;
  if (GetMediaSample2(md, nullptr, 0, size, mt, &sampleTime, &duration, nullptr, nullptr, desc, 1, &got, nullptr) !=
          noErr ||
      *size == 0 || *desc < 1 || std::size_t(*desc) > md->descs.size())
    return false;
  *time = sampleTime;
  *end = sampleTime + std::max<TimeValue64>(1, duration);
  return true;
}

// The sample's bytes sent into the decoder, stamped with its time; false when they cannot be
// read or the decoder refuses them.
bool send_sample(Picture &p, MEDIA_REC *md, s64 time, u32 size) {
  p.data.resize(std::size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memset(p.data.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  s32 got = 0;
  if (GetMediaSample2(md, p.data.data(), size, &size, time, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &got,
                      nullptr) != noErr)
    return false;
  p.packet->data = p.data.data();
  p.packet->size = int(size);
  p.packet->pts = time;
  return avcodec_send_packet(p.ctx, p.packet) >= 0;
}

// The stream's next sample sent; false at the stream's end.
bool send_next(Picture &p, MEDIA_REC *md) {
  u32 size = 0;
  s64 time = 0, end = 0;
  s32 desc = 0;
  if (p.nextSend < 0 || !find_sample(md, p.nextSend, &size, &time, &end, &desc) || desc != p.streamDesc ||
      time < p.nextSend || !send_sample(p, md, time, size)) {
    p.nextSend = -1;
    return false;
  }
  p.sentEnd = p.nextSend = end;
  return true;
}

// The decoder's oldest picture into p.frame, sending the stream's samples as it takes them
// (a frame thread gives its picture back once every thread has one) and draining it at the
// stream's end.
bool receive_next(Picture &p, MEDIA_REC *md) {
  for (;;) {
    const int r = avcodec_receive_frame(p.ctx, p.frame);
    if (r == 0) return true;
    if (r != AVERROR(EAGAIN)) return false;
    if (send_next(p, md)) continue;
    if (p.drained) return false;
    p.drained = true;
    if (avcodec_send_packet(p.ctx, nullptr) < 0) return false;
  }
}

// The sample at time (ending at end) decoded ahead: taken from the stream when it was sent
// already; a stream begun at it when it follows the picture last decoded; else decoded alone,
// so that a jump costs one decoding, not a run of them.
bool decode_ahead(Picture &p, MEDIA_REC *md, s64 time, s64 end, s32 desc, u32 size) {
  if (!(time > p.sampleTime && time < p.sentEnd && desc == p.streamDesc)) {
    const bool follows = time == p.sampleEnd;
    avcodec_flush_buffers(p.ctx);
    p.drained = false;
    p.streamDesc = desc;
    if (!send_sample(p, md, time, size)) return false;
    p.sentEnd = end;
    p.nextSend = follows ? end : -1;
  }
  while (receive_next(p, md))
    if (p.frame->pts >= time) return p.frame->pts == time;
  p.sentEnd = -1;
  return false;
}

// The picture of the track's media at media time mt decoded into p.frame; false when there
// is none or it cannot be decoded.
bool decode_at(Picture &p, MEDIA_REC *md, s64 mt) {
  u32 size = 0;
  s64 time = 0, end = 0;
  s32 desc = 0;
  if (!find_sample(md, mt, &size, &time, &end, &desc)) return false;
  if (time == p.sampleTime) return true;
  ImageDescription id{};
  const std::vector<u8> &d = md->descs[std::size_t(desc - 1)];
  if (!MOVIES_IMAGE_DESC_DECODE(d.data(), d.size(), &id)) return false;
  if (p.ctx && (p.type != id.cType || p.depth != id.depth)) p.close_codec();
  if (!p.ctx && !open_codec(p, id.cType, id)) {
    p.close_codec();
    return false;
  }
  const bool ok = p.ahead ? decode_ahead(p, md, time, end, desc, size)
                          : send_sample(p, md, time, size) && avcodec_receive_frame(p.ctx, p.frame) >= 0;
  p.sampleTime = ok ? time : -1;
  p.sampleEnd = ok ? end : -1;
  return ok;
}

// B, G, R, A pixels in place into A (written 0), R, G, B.
[[gnu::always_inline]] inline void swap_rows(u8 *rows, std::size_t rowBytes, int w, int h) {
  for (int y = 0; y < h; ++y) {
    u8 *row = rows + std::size_t(y) * rowBytes;
    for (int x = 0; x < w; ++x) {
      u32 v;
      std::memcpy(&v, row + 4 * x, 4);
      v = __builtin_bswap32(v & kBGRA_COLOUR);
      std::memcpy(row + 4 * x, &v, 4);
    }
  }
}

// With AVX2 the compiler swaps eight pixels a step: a PAL frame took 35 us so, against
// 140-350 us for the plain build. Chosen at each call, not by an ifunc: the sanitizers'
// hooks in a resolver run before their runtime is up.
#if defined(__x86_64__) || defined(__i386__)
// Asked at the first frame, not at every start: the compiler's own check sets itself up in a
// constructor with a dozen CPUID instructions, each a trap to the hypervisor on a virtual
// machine.
bool has_avx2() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;  // the system keeps the YMM registers across switches
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
  }();
  return yes;
}
[[gnu::target("avx2")]] void to_argb_avx2(u8 *rows, std::size_t rowBytes, int w, int h) {
  swap_rows(rows, rowBytes, w, h);
}
#endif
void to_argb(u8 *rows, std::size_t rowBytes, int w, int h) {
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) return to_argb_avx2(rows, rowBytes, w, h);
#endif
  swap_rows(rows, rowBytes, w, h);
}

bool inside(const Rect &box, const PixMap &pm) {
  return box.left >= 0 && box.top >= 0 && box.right <= pm.bounds.right - pm.bounds.left &&
         box.bottom <= pm.bounds.bottom - pm.bounds.top;
}

// Straight alpha: each pixel of the B, G, R, A scratch laid over the port's A, R, G, B.
void blend_into(const u32 *scratch, int w, int h, PixMap &pm, const Rect &box) {
  for (int y = 0; y < h; ++y) {
    const int py = box.top + y;
    if (py < 0 || py >= pm.bounds.bottom - pm.bounds.top) continue;
    u8 *row = pm.baseAddr + std::size_t(py) * pm.rowBytes;
    const u8 *src = reinterpret_cast<const u8 *>(scratch + std::size_t(y) * std::size_t(w));
    for (int x = 0; x < w; ++x) {
      const int px = box.left + x;
      if (px < 0 || px >= pm.bounds.right - pm.bounds.left) continue;
      const u8 *s = src + 4 * x;  // B, G, R, A
      u8 *d = row + 4 * std::size_t(px);  // A, R, G, B
      const u32 a = s[3];
      for (int c = 0; c < 3; ++c) d[1 + c] = u8((s[2 - c] * a + d[1 + c] * (255 - a) + 127) / 255);
    }
  }
}

// The decoded picture scaled into box of the port: straight into its pixels when they are
// 32 bits deep, hold the whole box and nothing is blended, else through a scratch world.
void draw_picture(Picture &p, GrafPort *port, const Rect &box, bool blend) {
  const int w = box.right - box.left, h = box.bottom - box.top;
  AVFrame *f = p.frame;
  if (w <= 0 || h <= 0 || !f || f->width <= 0) return;
  // The scaler's fast paths write B, G, R, A; the platform's pixels are A, R, G, B, the same
  // bytes reversed, which one pass over the rows turns them into. (Asking the scaler for
  // A, R, G, B directly takes its plain C path, a third slower on DV.)
  p.sws = sws_getCachedContext(p.sws, f->width, f->height, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGRA,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!p.sws) return;
  PixMap &pm = port->pixmap;
  if (pm.pixelSize == 32 && inside(box, pm) && !blend) {
    u8 *dst[4] = {pm.baseAddr + std::size_t(box.top) * pm.rowBytes + std::size_t(box.left) * 4, nullptr, nullptr, nullptr};
    const int stride[4] = {int(pm.rowBytes), 0, 0, 0};
    sws_scale(p.sws, f->data, f->linesize, 0, f->height, dst, stride);
    to_argb(dst[0], pm.rowBytes, w, h);
    GFX_NOTE_DRAWN(&pm, box);
    return;
  }
  p.scratch.resize(std::size_t(w) * std::size_t(h));
  u8 *dst[4] = {reinterpret_cast<u8 *>(p.scratch.data()), nullptr, nullptr, nullptr};
  const int stride[4] = {w * 4, 0, 0, 0};
  sws_scale(p.sws, f->data, f->linesize, 0, f->height, dst, stride);
  if (blend && pm.pixelSize == 32) {
    blend_into(p.scratch.data(), w, h, pm, box);
    GFX_NOTE_DRAWN(&pm, box);
    return;
  }
  to_argb(dst[0], std::size_t(w) * 4, w, h);
  PixMap src{.baseAddr = dst[0], .rowBytes = u16(w * 4), .bounds = Rect{0, 0, s16(h), s16(w)}, .pixelSize = 32,
             .cmpCount = 3, .pmTable = nullptr};
  const Rect from{0, 0, s16(h), s16(w)};
  CopyBits(&src, &pm, &from, &box, srcCopy, nullptr);
}

// A window whose content port this is shows what was drawn (an offscreen world belongs to
// no window).
void show_port(void *port) { WM_PORT_DRAWN(static_cast<GrafPort *>(port)); }

// The track's box in the port: its dimensions under its matrix and the movie's.
Rect track_box(const MOVIE_REC *m, const TRACK_REC *t) {
  Rect r{0, 0, s16(std::min<s32>(t->height >> 16, 32767)), s16(std::min<s32>(t->width >> 16, 32767))};
  TransformRect(&t->matrix, &r);
  TransformRect(&m->matrix, &r);
  return r;
}

// The timecode track whose display is on, and its time now as text; null when none shows.
TRACK_REC *shown_timecode(MOVIE_REC *m, s32 *frame, Str255 text) {
  for (auto &t : m->tracks) {
    if (!t->enabled || !t->media || t->media->type != TimeCodeMediaType) continue;
    MEDIA_HANDLER_REC *mh = &t->media->handler;
    if (!(mh->tcFlags & tcdfShowTimeCode)) continue;
    TimeCodeDef def{};
    TimeCodeRecord rec{};
    if (TCGetCurrentTimeCode(mh, frame, &def, &rec, nullptr) != noErr) continue;
    TCTimeCodeToString(mh, &def, &rec, text);
    return t.get();
  }
  return nullptr;
}

// The timecode in its display options (font, face, size, colours), centred in its box.
void draw_timecode(MOVIE_REC *m, TRACK_REC *t, GrafPort *port, ConstStringPtr text) {
  const TCTextOptions &o = t->media->handler.tcText;
  const Rect box = track_box(m, t);
  CGrafPtr savePort = nullptr;
  GDHandle saveDevice = nullptr;
  GetGWorld(&savePort, &saveDevice);
  SetGWorld(port, nullptr);
  RGBColor fg{}, bg{};
  GetForeColor(&fg);
  GetBackColor(&bg);
  const s16 font = port->txFont, face = port->txFace, size = port->txSize;
  s16 family = o.txFont;
  if (o.fontName[0]) GetFNum(o.fontName, &family);
  TextFont(family);
  TextFace(o.txFace);
  TextSize(o.txSize);
  RGBForeColor(&o.backColor);
  PaintRect(&box);
  FontInfo fi{};
  GetFontInfo(&fi);
  RGBForeColor(&o.foreColor);
  const s16 width = StringWidth(text);
  MoveTo(s16((box.left + box.right - width) / 2), s16((box.top + box.bottom + fi.ascent - fi.descent) / 2));
  DrawString(text);
  TextFont(font);
  TextFace(face);
  TextSize(size);
  RGBForeColor(&fg);
  RGBBackColor(&bg);
  SetGWorld(savePort, saveDevice);
}

void draw_frame(MOVIE_REC *m, bool force) {
  if (!m->port) return;
  MOVIES_PLAYER *pl = player_of(m);
  const std::vector<TRACK_REC *> tracks = video_tracks(m);
  // Keep each track's decoder; a track gone (or moved to another layer) gets a fresh one.
  std::vector<std::unique_ptr<Picture>> pictures;
  for (TRACK_REC *t : tracks) {
    auto it = std::find_if(pl->pictures.begin(), pl->pictures.end(),
                           [t](const auto &p) { return p && p->track == t && p->media == t->media->serial; });
    if (it != pl->pictures.end()) {
      pictures.push_back(std::move(*it));
    } else {
      pictures.push_back(std::make_unique<Picture>());
      pictures.back()->track = t;
      pictures.back()->media = t->media->serial;
    }
  }
  pl->pictures = std::move(pictures);
  std::vector<s64> times;
  bool any = false;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const s64 mt = MOVIES_TRACK_TO_MEDIA_TIME(tracks[i], m->currentTime);
    const bool ok = mt >= 0 && decode_at(*pl->pictures[i], tracks[i]->media.get(), mt);
    times.push_back(ok ? pl->pictures[i]->sampleTime : -1);
    any = any || ok;
  }
  s32 tcFrame = -1;
  Str255 tcText{};
  TRACK_REC *tc = std::this_thread::get_id() == gTextThread ? shown_timecode(m, &tcFrame, tcText) : nullptr;
  if (!any && !tc) return;
  Rect box{};
  GetMovieBox(m, &box);
  if (!force && times == pl->drawnTimes && tcFrame == pl->drawnTimecode && pl->drawnPort == m->port &&
      std::memcmp(&box, &pl->drawnBox, sizeof box) == 0)
    return;
  auto *port = static_cast<GrafPort *>(m->port);
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (times[i] >= 0) {
      // A track without dimensions of its own fills the movie's box.
      Rect r = track_box(m, tracks[i]);
      if (r.right <= r.left || r.bottom <= r.top) r = box;
      draw_picture(*pl->pictures[i], port, r, straight_alpha(tracks[i]));
    }
  if (tc) draw_timecode(m, tc, port, tcText);
  pl->drawnTimes = std::move(times);
  pl->drawnTimecode = tcFrame;
  pl->drawnPort = m->port;
  pl->drawnBox = box;
  show_port(m->port);
}

// ---- sound ---------------------------------------------------------------------------------

void sync_sounds(MOVIE_REC *m, MOVIES_PLAYER *pl) {
  if (pl->trackCount == m->tracks.size() && !pl->sounds.empty()) return;
  for (Sound &s : pl->sounds) MovieAudioExtractionEnd(s.session);
  pl->sounds.clear();
  pl->trackCount = m->tracks.size();
  for (auto &t : m->tracks) {
    if (!t->enabled || !t->media || t->media->type != SoundMediaType) continue;
    MOVIE_AUDIO_EXTRACTION_REC *x = nullptr;
    if (MOVIES_AUDIO_BEGIN_TRACK(t.get(), &x) == noErr) pl->sounds.push_back({t.get(), x});
  }
}

u8 meter(s32 peak) { return u8(std::min<s32>(255, peak * 255 / 32767)); }

// The sound of [from, to) (output frames): each track's levels, and the mix to the device.
void play_span(MOVIE_REC *m, MOVIES_PLAYER *pl, s64 from, s64 to, bool audible) {
  const u32 n = u32(to - from);
  pl->mix.assign(std::size_t(n) * 2, 0);
  for (Sound &s : pl->sounds) {
    pl->span.assign(std::size_t(n) * 2, 0);
    MOVIES_AUDIO_SEEK(s.session, from);
    AudioBufferList list{.mNumberBuffers = 1, .mBuffers = {{.mNumberChannels = 2, .mDataByteSize = n * 4, .mData = pl->span.data()}}};
    u32 frames = n, flags = 0;
    if (MovieAudioExtractionFillBuffer(s.session, &frames, &list, &flags) != noErr) frames = 0;
    s32 peak[2] = {0, 0};
    for (u32 k = 0; k < frames; ++k)
      for (int c = 0; c < 2; ++c) {
        const s32 v = pl->span[2 * k + c];
        peak[c] = std::max(peak[c], v < 0 ? -v : v);
        const s32 sum = pl->mix[2 * k + c] + v;
        pl->mix[2 * k + c] = s16(std::clamp(sum, -32768, 32767));
      }
    s.track->media->handler.levels.store(u16(meter(peak[0]) << 8 | meter(peak[1])));
  }
  if (!audible || pl->sounds.empty()) return;
  if (!pl->outTried) {
    pl->outTried = true;
    pl->out = SND_OPEN(gSoundDevice.load(), kSOUND_RATE, 2);
  }
  if (!pl->out) return;
  if (m->volume != 0x100) {
    for (s16 &v : pl->mix) v = s16(std::clamp(s32(v) * m->volume / 0x100, -32768, 32767));
  }
  SND_WRITE(pl->out, pl->mix.data(), n);
}

void service_sound(MOVIE_REC *m) {
  MOVIES_PLAYER *pl = player_of(m);
  sync_sounds(m, pl);
  const s64 at = MOVIES_RESCALE(m->currentTime, std::max(1, m->scale), kSOUND_RATE);
  s64 from = pl->soundFrom;
  pl->soundFrom = at;
  if (from < 0 || at <= from) return;  // not moved forward: nothing new was played
  from = std::max(from, at - kMAX_SPAN_FRAMES);
  play_span(m, pl, from, at, m->playRate == kMOVIES_FIXED_ONE);
}

}  // namespace

// ---- clock ---------------------------------------------------------------------------------

void MOVIES_PLAY_ANCHOR(MOVIE_REC *m) {
  if (m->playRate) m->direction = m->playRate > 0 ? 1 : -1;
  m->anchorMicros = now_micros();
  m->anchorTime = m->currentTime;
  if (m->player) m->player->soundFrom = -1;  // a jump starts the sound afresh
}

void MOVIES_PLAY_SYNC(MOVIE_REC *m) {
  if (!m || m->playRate == 0) return;
  const s64 now = now_micros();
  const long double elapsed = (long double)(now - m->anchorMicros) / 1e6L;
  const long double moved = elapsed * m->playRate / kMOVIES_FIXED_ONE * std::max(1, m->scale);
  s64 t = m->anchorTime + s64(std::floor(moved));
  s64 start = 0, end = 0;
  segment(m, &start, &end);
  const bool loop = (m->timeBaseFlags & loopTimeBase) && end > start;
  if (t >= end && m->playRate > 0) {
    if (!loop) {
      m->currentTime = end;
      m->playRate = 0;
      return;
    }
    t = start + (t - start) % (end - start);
  } else if (t <= start && m->playRate < 0) {
    if (!loop) {
      m->currentTime = start;
      m->playRate = 0;
      return;
    }
    t = end - (start - t) % (end - start);
  }
  m->currentTime = t;
  if (loop && (t < m->anchorTime) == (m->playRate > 0)) {
    // Wrapped: keep counting from here so the clock's reading stays exact.
    m->anchorMicros = now;
    m->anchorTime = t;
    if (m->player) m->player->soundFrom = -1;
  }
}

void MOVIES_PLAYER_FREE(MOVIE_REC *m) {
  if (!m->player) return;
  m->player->pictures.clear();
  for (Sound &s : m->player->sounds) MovieAudioExtractionEnd(s.session);
  SND_CLOSE(&m->player->out);
  delete m->player;
  m->player = nullptr;
}

void MOVIES_DRAW_AT(MOVIE_REC *m, s64 t, void *port) {
  const s64 time = m->currentTime;
  void *was = m->port;
  const MatrixRecord matrix = m->matrix;
  const Fixed rate = m->playRate;
  m->playRate = 0;  // no clock runs while the picture is taken
  m->currentTime = t;
  m->port = port;
  SetIdentityMatrix(&m->matrix);
  draw_frame(m, true);
  m->matrix = matrix;
  m->port = was;
  m->currentTime = time;
  m->playRate = rate;
  if (m->player) m->player->drawnPort = nullptr;  // the movie's own port is drawn afresh
}

void MOVIES_SET_SOUND_DEVICE(const char *name) {
  // Kept for the life of the process: players read the pointer without a lock.
  static std::vector<std::string> *names = new std::vector<std::string>;
  names->emplace_back(name ? name : "");
  gSoundDevice.store(names->back().c_str());
}

// ---- calls -----------------------------------------------------------------------------------

void StartMovie(Movie movie) {
  if (!movie) {
    MOVIES_FAIL(invalidMovie, "no movie");
    return;
  }
  MOVIES_PLAY_SYNC(movie);
  s64 start = 0, end = 0;
  segment(movie, &start, &end);
  if (movie->currentTime >= end) movie->currentTime = start;
  movie->playRate = movie->rate ? movie->rate : kMOVIES_FIXED_ONE;
  movie->active = true;
  MOVIES_PLAY_ANCHOR(movie);
  MOVIES_OK();
}

void StopMovie(Movie movie) {
  if (!movie) {
    MOVIES_FAIL(invalidMovie, "no movie");
    return;
  }
  MOVIES_PLAY_SYNC(movie);
  movie->playRate = 0;
  MOVIES_PLAY_ANCHOR(movie);
  MOVIES_OK();
}

Fixed GetMovieRate(Movie movie) {
  if (!movie) return 0;
  MOVIES_PLAY_SYNC(movie);
  return movie->playRate;
}

void SetMovieRate(Movie movie, Fixed rate) {
  if (!movie) {
    MOVIES_FAIL(invalidMovie, "no movie");
    return;
  }
  MOVIES_PLAY_SYNC(movie);
  movie->playRate = rate;
  MOVIES_PLAY_ANCHOR(movie);
  MOVIES_OK();
}

Boolean IsMovieDone(Movie movie) {
  if (!movie) return true;
  MOVIES_PLAY_SYNC(movie);
  s64 start = 0, end = 0;
  segment(movie, &start, &end);
  const bool back = movie->playRate ? movie->playRate < 0 : movie->direction < 0;
  return back ? movie->currentTime <= start : movie->currentTime >= end;
}

void SetMovieTime(Movie movie, const TimeRecord *newTime) {
  if (!movie || !newTime) {
    MOVIES_FAIL(invalidMovie, "no movie or time");
    return;
  }
  TimeRecord tr = *newTime;
  if (tr.scale != movie->scale) ConvertTimeScale(&tr, movie->scale);
  SetMovieTimeValue(movie, MOVIES_CLAMP_TV(tr.value));
}

s16 GetMovieVolume(Movie movie) { return movie ? movie->volume : 0; }
void SetMovieVolume(Movie movie, s16 volume) {
  if (movie) movie->volume = volume;
}

TimeBase GetMovieTimeBase(Movie movie) { return reinterpret_cast<TimeBase>(movie); }
void SetTimeBaseFlags(TimeBase tb, s32 flags) {
  if (auto *m = reinterpret_cast<MOVIE_REC *>(tb)) {
    MOVIES_PLAY_SYNC(m);
    m->timeBaseFlags = flags;
  }
}
s32 GetTimeBaseFlags(TimeBase tb) {
  auto *m = reinterpret_cast<MOVIE_REC *>(tb);
  return m ? m->timeBaseFlags : 0;
}

void MoviesTask(Movie movie, s32) {
  if (!movie) {
    MOVIES_FAIL(invalidMovie, "no movie");
    return;
  }
  MOVIES_PLAY_SYNC(movie);
  if (movie->active) {
    draw_frame(movie, false);
    service_sound(movie);
  }
  MOVIES_OK();
}

OSErr UpdateMovie(Movie movie) {
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  MOVIES_PLAY_SYNC(movie);
  draw_frame(movie, true);
  MOVIES_OK();
  return noErr;
}

s64 MOVIES_TRACK_TO_MEDIA_TIME(const TRACK_REC *t, s64 movieTime) {
  return TrackTimeToMediaTime(MOVIES_CLAMP_TV(movieTime), const_cast<TRACK_REC *>(t));
}
