// FFmpeg decodes, scales and encodes; the sound goes into the DV frames through dv_std.
#include "mpeg_av.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "av_libs.h"
#include "def_dataformats.h"
#include "dv_std.h"

namespace {

constexpr int kOUT_RATE = 48000;

// The DV variants made, one row per system; rows of one family share `family`.
struct Variant {
  u32 subformat;
  u32 family;  // the consumer-DV row's subformat of the same system stands for "DV"
  bool pal;
  AVPixelFormat pixels;
  u32 frameBytes;
};

constexpr Variant kVARIANTS[] = {
    {.subformat = kDEF_SF_DV_SD50, .family = 1, .pal = true, .pixels = AV_PIX_FMT_YUV420P, .frameBytes = 144000},
    {.subformat = kDEF_SF_DV_SD60, .family = 1, .pal = false, .pixels = AV_PIX_FMT_YUV411P, .frameBytes = 120000},
    {.subformat = kDEF_SF_DVCPRO_50HZ, .family = 2, .pal = true, .pixels = AV_PIX_FMT_YUV411P, .frameBytes = 144000},
    {.subformat = kDEF_SF_DVCPRO_60HZ, .family = 2, .pal = false, .pixels = AV_PIX_FMT_YUV411P, .frameBytes = 120000},
    {.subformat = kDEF_SF_DVCPRO50_50HZ, .family = 3, .pal = true, .pixels = AV_PIX_FMT_YUV422P, .frameBytes = 288000},
    {.subformat = kDEF_SF_DVCPRO50_60HZ, .family = 3, .pal = false, .pixels = AV_PIX_FMT_YUV422P, .frameBytes = 240000},
};

const Variant *variant_for(u32 subformat, bool pal) {
  u32 family = subformat == 0 ? 1 : 0;
  for (const Variant &v : kVARIANTS)
    if (v.subformat == subformat) family = v.family;
  for (const Variant &v : kVARIANTS)
    if (v.family == family && v.pal == pal) return &v;
  return nullptr;
}

struct Source {
  AVFormatContext *fmt = nullptr;
  AVCodecContext *video = nullptr;
  AVCodecContext *audio = nullptr;
  int videoIndex = -1, audioIndex = -1;
  ~Source() { reset(); }
  void reset() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
    videoIndex = audioIndex = -1;
  }
};

AVCodecContext *open_decoder(const AVStream *s) {
  const AVCodec *codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext *c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->thread_count = kAV_CODEC_THREADS;
  if (avcodec_parameters_to_context(c, s->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0)
    avcodec_free_context(&c);
  return c;
}

bool open_decoders(Source *s) {
  s->video = open_decoder(s->fmt->streams[s->videoIndex]);
  if (!s->video) return false;
  if (s->audioIndex >= 0) s->audio = open_decoder(s->fmt->streams[s->audioIndex]);
  return true;
}

bool open_source(const std::string &path, Source *s, bool decoders) {
  if (avformat_open_input(&s->fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(s->fmt, nullptr) < 0) return false;
  s->videoIndex = av_find_best_stream(s->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s->videoIndex < 0) return false;
  s->audioIndex = av_find_best_stream(s->fmt, AVMEDIA_TYPE_AUDIO, -1, s->videoIndex, nullptr, 0);
  return !decoders || open_decoders(s);
}

// The pictures are counted by their packets: the demultiplexer's parser gives one a picture.
// The source is read to its end, then put back at its first byte for the decoders (*rewound
// false: it could not be).
u64 count_pictures(Source *s, bool *rewound) {
  AVPacket *p = av_packet_alloc();
  u64 n = 0;
  while (p && av_read_frame(s->fmt, p) >= 0) {
    if (p->stream_index == s->videoIndex) ++n;
    av_packet_unref(p);
  }
  av_packet_free(&p);
  *rewound = av_seek_frame(s->fmt, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
  return n;
}

// Samples before frame n at 48 kHz: 1920 a frame at 25 frames a second; at 29.97 five frames
// carry 8008, as 1600 and then four times 1602.
u64 samples_before(u64 frame, bool pal) {
  if (pal) return frame * 1920;
  const u64 in_run = frame % 5;
  return frame / 5 * 8008 + (in_run ? 1600 + (in_run - 1) * 1602 : 0);
}

}  // namespace

// Pictures decoded and scaled, with each frame's sound, waiting for the encoder: the decoding
// side (demultiplexing, both decoders, the scaler, the resampler) runs on a thread of its own
// and the DV encoding on the caller's, so a frame is encoded while the next ones are decoded.
// With one thread for both, each waited for the other: ffmpeg's own command does the same and
// the translation took as long.
// The DV encoder works on frame threads, a picture each, fed the ready pictures ahead of the
// one asked for: on slice threads every picture waited for the threads to wake.
// The places hold the pictures in the encoder and as many more being decoded.
constexpr int kENCODE_THREADS = 6;
constexpr u32 kREADY = 2 * kENCODE_THREADS;

struct Ready {
  AVFrame *picture = nullptr;  // at the DV standard's size and layout
  bool hasPicture = false;     // false: the stream ran short, the last picture again
  bool failed = false;
  std::vector<s16> sound;      // the frame's samples, interleaved stereo
};

struct MPEG_AV {
  std::string path;
  MPEG_AV_FACTS facts{};
  // the decoding side's, touched only by its thread while it runs
  Source src;
  SwsContext *scaler = nullptr;
  SwrContext *resampler = nullptr;
  AVFrame *decoded = nullptr, *sound = nullptr;
  AVPacket *packet = nullptr;
  std::deque<AVPacket *> pictures;  // picture packets read ahead while the sound was filled
  std::vector<s16> samples;         // resampled, interleaved stereo, not yet in a frame
  bool demuxEnd = false, videoFlushed = false, videoEnd = false, audioFlushed = false;
  int last_w = 0, last_h = 0, last_f = -1;
  // the encoding side's (the caller's thread)
  AVCodecContext *encoder = nullptr;
  AVPacket *encoded = nullptr;
  std::vector<u8> last;             // the last picture encoded, for a stream that runs short
  u64 next = 0;
  u64 sent = 0;                     // frames [next, sent) are in the encoder
  bool encoderDrained = false;
  // between the two, under `lock`: frames [taken, made) are ready in ready[frame % kREADY]
  Ready ready[kREADY];
  std::mutex lock;
  std::condition_variable changed;
  u64 made = 0, taken = 0;
  bool stop = false, ended = false;
  std::thread decoding;

  ~MPEG_AV() { release(); }

  void stop_decoding() {
    if (!decoding.joinable()) return;
    {
      std::lock_guard<std::mutex> g(lock);
      stop = true;
    }
    changed.notify_all();
    decoding.join();
  }

  // Everything the start makes; a source just counted stays open when `keepSource`.
  void release(bool keepSource = false) {
    stop_decoding();
    for (AVPacket *p : pictures) av_packet_free(&p);
    pictures.clear();
    avcodec_free_context(&encoder);
    sws_freeContext(scaler);
    scaler = nullptr;
    swr_free(&resampler);
    av_frame_free(&decoded);
    av_frame_free(&sound);
    av_packet_free(&packet);
    av_packet_free(&encoded);
    for (Ready &r : ready) av_frame_free(&r.picture);
    if (!keepSource) src.reset();
    samples.clear();
    next = made = taken = sent = 0;
    stop = ended = encoderDrained = false;
    demuxEnd = videoFlushed = videoEnd = audioFlushed = false;
    last_w = last_h = 0;
    last_f = -1;
  }

  bool open_encoder(const Variant &variant) {
    const bool pal = facts.pal;
    const AVCodec *dv = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!dv || !(encoder = avcodec_alloc_context3(dv))) return false;
    encoder->width = 720;
    encoder->height = pal ? 576 : 480;
    encoder->pix_fmt = variant.pixels;
    encoder->time_base = pal ? AVRational{1, 25} : AVRational{1001, 30000};
    encoder->sample_aspect_ratio = pal ? AVRational{16, 15} : AVRational{8, 9};
    encoder->thread_count = kENCODE_THREADS;
    encoder->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(encoder, dv, nullptr) < 0) return false;
    for (Ready &r : ready) {
      if (!(r.picture = av_frame_alloc())) return false;
      r.picture->format = encoder->pix_fmt;
      r.picture->width = encoder->width;
      r.picture->height = encoder->height;
      if (av_frame_get_buffer(r.picture, 0) < 0) return false;
    }
    return true;
  }

  bool open_resampler() {
    if (!src.audio) return true;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in{};
    if (src.audio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, src.audio->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&in, &src.audio->ch_layout);
    const int r = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kOUT_RATE, &in, src.audio->sample_fmt,
                                      src.audio->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    return r >= 0 && swr_init(resampler) >= 0;
  }

  // From the first frame on: with `counted`, on the source the count just read through and
  // put back (opening it again cost a second look at its streams), else on the file opened
  // anew.
  bool start(bool counted = false) {
    release(counted);
    if (counted ? !open_decoders(&src) : !open_source(path, &src, true)) return false;
    decoded = av_frame_alloc();
    sound = av_frame_alloc();
    packet = av_packet_alloc();
    encoded = av_packet_alloc();
    if (!decoded || !sound || !packet || !encoded) return false;
    const Variant *variant = variant_for(facts.subformat, facts.pal);
    if (!variant || !open_encoder(*variant) || !open_resampler()) return false;
    decoding = std::thread([this] { decode_frames(); });
    return true;
  }

  // ---- the decoding side ------------------------------------------------------------------

  void take_sound(const AVFrame *f) {
    const int room = swr_get_out_samples(resampler, f ? f->nb_samples : 0);
    if (room <= 0) return;
    const std::size_t at = samples.size();
    samples.resize(at + std::size_t(room) * 2);
    u8 *out = reinterpret_cast<u8 *>(samples.data() + at);
    const int got = swr_convert(resampler, &out, room, f ? const_cast<const u8 **>(f->extended_data) : nullptr,
                                f ? f->nb_samples : 0);
    samples.resize(at + std::size_t(std::max(got, 0)) * 2);
  }

  void drain_sound() {
    while (avcodec_receive_frame(src.audio, sound) >= 0) {
      take_sound(sound);
      av_frame_unref(sound);
    }
  }

  // One packet more from the file: sound is decoded at once, pictures wait in their queue.
  void pump() {
    if (demuxEnd) return;
    if (av_read_frame(src.fmt, packet) < 0) {
      demuxEnd = true;
      if (src.audio && !audioFlushed) {
        audioFlushed = true;
        avcodec_send_packet(src.audio, nullptr);
        drain_sound();
        take_sound(nullptr);
      }
      return;
    }
    if (packet->stream_index == src.videoIndex) {
      pictures.push_back(av_packet_clone(packet));
    } else if (src.audio && packet->stream_index == src.audioIndex) {
      if (avcodec_send_packet(src.audio, packet) >= 0) drain_sound();
    }
    av_packet_unref(packet);
  }

  bool next_picture() {
    for (;;) {
      if (videoEnd) return false;
      const int r = avcodec_receive_frame(src.video, decoded);
      if (r >= 0) return true;
      if (r != AVERROR(EAGAIN)) {
        videoEnd = true;
        return false;
      }
      if (!pictures.empty()) {
        AVPacket *p = pictures.front();
        pictures.pop_front();
        avcodec_send_packet(src.video, p);  // a damaged picture is skipped
        av_packet_free(&p);
      } else if (!demuxEnd) {
        pump();
      } else if (!videoFlushed) {
        videoFlushed = true;
        avcodec_send_packet(src.video, nullptr);
      } else {
        videoEnd = true;
      }
    }
  }

  // The decoded picture at the DV standard's size and layout into `to`; false when no scaler
  // or buffer can be had. A picture already in that size and layout (a PAL MPEG-2 source's,
  // for consumer DV) is handed over as it is, without a copy.
  bool picture_into(AVFrame *to, u64 frame) {
    if (decoded->width == encoder->width && decoded->height == encoder->height && decoded->format == encoder->pix_fmt) {
      av_frame_unref(to);
      if (av_frame_ref(to, decoded) < 0) return false;
      to->pts = s64(frame);
      return true;
    }
    if (!to->buf[0]) {  // it held a picture handed over
      to->format = encoder->pix_fmt;
      to->width = encoder->width;
      to->height = encoder->height;
      if (av_frame_get_buffer(to, 0) < 0) return false;
    }
    if (!scaler || decoded->width != last_w || decoded->height != last_h || decoded->format != last_f) {
      sws_freeContext(scaler);
      scaler = sws_getContext(decoded->width, decoded->height, AVPixelFormat(decoded->format), to->width, to->height,
                              AVPixelFormat(to->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
      last_w = decoded->width;
      last_h = decoded->height;
      last_f = decoded->format;
      if (!scaler) return false;
    }
    // The encoder may still hold the buffers of the picture once in this place.
    if (av_frame_make_writable(to) < 0) return false;
    sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, to->data, to->linesize);
    to->pts = s64(frame);
    to->interlaced_frame = decoded->interlaced_frame;
    to->top_field_first = decoded->top_field_first;
    return true;
  }

  // The sound of the frame, from the first sample on; what the stream lacks is silence.
  void sound_into(std::vector<s16> *out, u64 frame) {
    const u32 n = u32(samples_before(frame + 1, facts.pal) - samples_before(frame, facts.pal));
    while (src.audio && samples.size() < std::size_t(n) * 2 && !demuxEnd) pump();
    out->assign(std::size_t(n) * 2, 0);
    const std::size_t have = std::min<std::size_t>(samples.size(), std::size_t(n) * 2);
    std::copy_n(samples.begin(), have, out->begin());
    samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(have));
  }

  // The decoding thread: frames in order into the free places, until the last one or a stop.
  void decode_frames() {
    for (u64 frame = 0; frame < facts.frames; ++frame) {
      {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return stop || made - taken < kREADY; });
        if (stop) return;
      }
      Ready &r = ready[frame % kREADY];
      r.hasPicture = next_picture();
      r.failed = r.hasPicture && !picture_into(r.picture, frame);
      if (r.hasPicture) av_frame_unref(decoded);
      sound_into(&r.sound, frame);
      {
        std::lock_guard<std::mutex> g(lock);
        made = frame + 1;
      }
      changed.notify_all();
    }
    {
      std::lock_guard<std::mutex> g(lock);
      ended = true;
    }
    changed.notify_all();
  }

  // ---- the encoding side ------------------------------------------------------------------

  // Frame n's place once it is ready; null when none will come.
  Ready *wait_ready(u64 n) {
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [&] { return made > n || ended; });
    return made > n ? &ready[n % kREADY] : nullptr;
  }

  void hand_back() {
    {
      std::lock_guard<std::mutex> g(lock);
      taken = ++next;
    }
    changed.notify_all();
  }

  // The next picture sent into the encoder; false when there is none to send (the stream's
  // end, or its last pictures repeated). One more than the threads makes the encoder give back
  // its oldest packet.
  bool send_ahead() {
    if (sent >= facts.frames || sent > next + kENCODE_THREADS) return false;
    Ready *r = wait_ready(sent);
    if (!r || r->failed || !r->hasPicture || avcodec_send_frame(encoder, r->picture) < 0) return false;
    ++sent;
    return true;
  }

  // The encoding of frame `next` into out: a frame thread gives its packet back once every
  // thread has a picture, so pictures are sent ahead until it does, and at the end the
  // encoder is drained. Packets of frames passed over are dropped.
  bool encode_next(u8 *out) {
    sent = std::max(sent, next);  // frames passed over unsent are left out
    for (;;) {
      const int r = avcodec_receive_packet(encoder, encoded);
      if (r == 0) {
        const bool mine = encoded->pts == s64(next), fits = mine && u32(encoded->size) == facts.frameBytes;
        if (fits) std::memcpy(out, encoded->data, facts.frameBytes);
        av_packet_unref(encoded);
        if (mine) return fits;
        continue;
      }
      if (r != AVERROR(EAGAIN)) return false;
      if (send_ahead()) continue;
      if (encoderDrained || avcodec_send_frame(encoder, nullptr) < 0) return false;
      encoderDrained = true;
    }
  }

  // The next frame into out (null: passed over); the last picture again past the stream's end.
  bool take(u8 *out) {
    Ready *r = wait_ready(next);
    if (!r || r->failed) return false;
    if (out) {
      if (r->hasPicture) {
        if (!encode_next(out)) return false;
        last.assign(out, out + facts.frameBytes);
      } else if (last.empty()) {
        return false;
      } else {
        std::memcpy(out, last.data(), facts.frameBytes);
      }
      std::vector<s16> slots(kDV_STD_AUDIO_SLOTS_MAX, 0);
      std::copy(r->sound.begin(), r->sound.end(), slots.begin());
      DV_STD_MUX_AUDIO_SAMPLES(out, slots.data(), kOUT_RATE, 2, 16, 0, u16(r->sound.size() / 2));
    } else if (!r->hasPicture && last.empty()) {
      return false;
    }
    hand_back();
    return true;
  }
};

u32 MPEG_AV_VARIANT_FOR(u32 subformat, bool pal) {
  const Variant *v = variant_for(subformat, pal);
  return v ? v->subformat : 0;
}

MPEG_AV *MPEG_AV_OPEN(const char *path, u32 subformat, MPEG_AV_FACTS *facts) {
  if (!path) return nullptr;
  // The libraries' own chatter stays out of the program's output; errors still show.
  av_log_set_level(AV_LOG_ERROR);
  auto *av = new MPEG_AV();
  av->path = path;
  // The streams' parameters suffice here; the decoders are opened once, by the start.
  Source &probe = av->src;
  if (!open_source(av->path, &probe, false)) {
    delete av;
    return nullptr;
  }
  const AVStream *v = probe.fmt->streams[probe.videoIndex];
  AVRational rate = v->avg_frame_rate.num ? v->avg_frame_rate : v->r_frame_rate;
  if (!rate.num || !rate.den) rate = {25, 1};
  MPEG_AV_FACTS &f = av->facts;
  f.rateNum = u32(rate.num);
  f.rateDen = u32(rate.den);
  f.width = u16(v->codecpar->width);
  f.height = u16(v->codecpar->height);
  if (probe.audioIndex >= 0) {
    const AVCodecParameters *a = probe.fmt->streams[probe.audioIndex]->codecpar;
    f.sampleRate = u32(a->sample_rate);
    f.channels = u16(a->ch_layout.nb_channels);
  }
  // 25 frames a second and below is the 625/50 system.
  f.pal = u64(rate.num) <= u64(rate.den) * 25 ? 1 : 0;
  const Variant *variant = variant_for(subformat, f.pal);
  if (!variant) {
    delete av;
    return nullptr;
  }
  f.subformat = variant->subformat;
  f.frameBytes = variant->frameBytes;
  bool rewound = false;
  f.frames = count_pictures(&probe, &rewound);
  if (f.frames == 0 || !av->start(rewound)) {
    delete av;
    return nullptr;
  }
  if (facts) *facts = f;
  return av;
}

bool MPEG_AV_SET_VARIANT(MPEG_AV *av, u32 subformat, MPEG_AV_FACTS *facts) {
  if (!av) return false;
  const Variant *variant = variant_for(subformat, av->facts.pal);
  if (!variant) return false;
  av->stop_decoding();
  av->facts.subformat = variant->subformat;
  av->facts.frameBytes = variant->frameBytes;
  av->last.clear();
  if (!av->start()) {
    av->facts.frames = 0;  // makes nothing more
    return false;
  }
  if (facts) *facts = av->facts;
  return true;
}

void MPEG_AV_CLOSE(MPEG_AV **av) {
  if (!av) return;
  delete *av;
  *av = nullptr;
}

bool MPEG_AV_NEXT_FRAME(MPEG_AV *av, u8 *out) {
  if (!av || !out || av->next >= av->facts.frames) return false;
  return av->take(out);
}

u64 MPEG_AV_POSITION(const MPEG_AV *av) { return av ? av->next : 0; }

bool MPEG_AV_SKIP_TO(MPEG_AV *av, u64 frame) {
  if (!av || frame > av->facts.frames) return false;
  if (frame < av->next && !av->start()) return false;
  while (av->next < frame)
    if (!av->take(nullptr)) return false;
  return true;
}
