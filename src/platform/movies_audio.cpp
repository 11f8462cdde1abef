// Audio extraction: the enabled sound tracks of a movie decoded, resampled and mixed into one
// stream of linear PCM.
#include "movies_audio.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "movies_desc.h"
#include "movies_internal.h"

namespace {

// Turns a movie's sound tracks into PCM on demand. A session holds one source per track and a
// position in output frames; each fill maps those frames through the track's edits to media
// frames, decodes the stored samples into the source's cache, interpolates, sums the sources in 32
// bits, and then clips and packs the result. The position advances by what was delivered, so
// successive fills join up. Output format and time are set as properties between fills. DV sound
// goes through a decoder shared by the process, and yields no frames until one is set.
std::atomic<MOVIES_DV_AUDIO_DECODER> gDvDecoder{nullptr};

// How the samples of a sound format are stored.
struct PcmRow {
  OSType format;
  u8 bigEndian;  // 2: by the description's bits (8 bits are unsigned for 'raw ' and 'NONE')
  u8 isFloat;
  u8 bits;       // 0: the description's
  u8 unsigned8;  // 8-bit samples are offset binary
};

// Rows with bits 0 take the width from the sound description; the others override it, so 'in24' is
// read as 24 bits whatever the description says.
const PcmRow kPCM[] = {
    {.format = FOURCC("twos"), .bigEndian = 1, .isFloat = 0, .bits = 0, .unsigned8 = 0},
    {.format = FOURCC("NONE"), .bigEndian = 1, .isFloat = 0, .bits = 0, .unsigned8 = 0},
    {.format = FOURCC("raw "), .bigEndian = 1, .isFloat = 0, .bits = 8, .unsigned8 = 1},
    {.format = FOURCC("sowt"), .bigEndian = 0, .isFloat = 0, .bits = 0, .unsigned8 = 0},
    {.format = FOURCC("lpcm"), .bigEndian = 1, .isFloat = 0, .bits = 0, .unsigned8 = 0},
    {.format = FOURCC("in24"), .bigEndian = 1, .isFloat = 0, .bits = 24, .unsigned8 = 0},
    {.format = FOURCC("in32"), .bigEndian = 1, .isFloat = 0, .bits = 32, .unsigned8 = 0},
    {.format = FOURCC("fl32"), .bigEndian = 1, .isFloat = 1, .bits = 32, .unsigned8 = 0},
    {.format = FOURCC("fl64"), .bigEndian = 1, .isFloat = 1, .bits = 64, .unsigned8 = 0},
};

const PcmRow *pcm_row(OSType format) {
  for (const PcmRow &r : kPCM)
    if (r.format == format) return &r;
  return nullptr;
}

constexpr OSType kDV_AUDIO = FOURCC("dvca");
// Bounds one fill and the frames decoded ahead; 1,048,576 frames are about 21.8 seconds at 48000.
constexpr u32 kFILL_MAX_FRAMES = 1u << 20;

// One sound track being extracted.
struct Source {
  // Track and media are borrowed from the movie, which must therefore outlive the session.
  TRACK_REC *track;
  MEDIA_REC *media;
  // Decoded frames kept from the last read: [first, first + frames.size() / 2), left and right
  // as 32-bit values scaled to 16 bits.
  s64 first = 0;
  std::vector<s32> frames;
  // Playback: each channel goes where the track's channel layout puts it (routes[c]: bit 0
  // left, bit 1 right) instead of the extraction's fixed mix.
  bool byLayout = false;
  u16 routesDesc = 0;
  u32 routesChanges = 0;  // the media's layout changes the routes were made after
  std::vector<u8> routes;
};

Source source_of(TRACK_REC *t, bool byLayout) {
  Source s;
  s.track = t;
  s.media = t->media.get();
  s.byLayout = byLayout;
  return s;
}

// One stored sample to a 16-bit value.
s32 pcm_value(const u8 *p, const PcmRow &r, u32 bits, bool big) {
  if (r.isFloat) {
    const double v = bits == 64 ? (big ? bytes::get_f64_be(p) : bytes::get_f64_le(p))
                                : double(big ? bytes::get_f32_be(p) : bytes::get_f32_le(p));
    return s32(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
  }
  switch (bits) {
    case 8:
      // Offset binary has silence at 128: 128 gives 0, 255 gives 32512 and 0 gives -32768.
      return r.unsigned8 ? (s32(p[0]) - 128) << 8 : s32(s8(p[0])) << 8;
    case 16:
      return s16(big ? bytes::get_u16_be(p) : bytes::get_u16_le(p));
    case 24:
      // Shifting up by 8 brings the sign bit to the top, and the shift down by 16 then extends it:
      // 0x800000 becomes -32768. The lowest 8 bits are lost.
      return s32((big ? bytes::get_u24_be(p) : bytes::get_u24_le(p)) << 8) >> 16;
    case 32:
      return s32(big ? bytes::get_u32_be(p) : bytes::get_u32_le(p)) >> 16;
    default:
      return 0;
  }
}

struct SoundFormat {
  OSType format = 0;
  u32 channels = 0;
  u32 bits = 0;
  double rate = 0;
};

bool sound_format(MEDIA_REC *md, u16 desc, SoundFormat *out) {
  if (desc == 0 || desc > md->descs.size()) return false;
  const std::vector<u8> &d = md->descs[desc - 1];
  SoundDescription sd;
  if (!MOVIES_SOUND_DESC_DECODE(d.data(), d.size(), &sd)) return false;
  const bool v2 = sd.version == 2;
  out->format = sd.dataFormat;
  // A negative count or width becomes 0 here; cast directly it would turn into a huge unsigned
  // number. A channel count of 0 is refused at the end.
  out->channels = v2 ? sd.numAudioChannels : u32(std::max<s16>(sd.numChannels, 0));
  out->bits = v2 ? sd.constBitsPerChannel : u32(std::max<s16>(sd.sampleSize, 0));
  // Older descriptions keep the rate as 16.16 fixed point: 0xBB800000 is 48000. The u32 cast
  // matters, since rates from 32768 up set the sign bit.
  out->rate = v2 ? sd.audioSampleRate : double(u32(sd.sampleRate)) / 65536.0;
  if (v2 && (sd.formatSpecificFlags & kAudioFormatFlagIsFloat)) out->format = FOURCC("fl32");
  if (v2 && !(sd.formatSpecificFlags & kAudioFormatFlagIsBigEndian) && out->format == FOURCC("lpcm"))
    out->format = FOURCC("sowt");
  if (const PcmRow *r = pcm_row(out->format))
    if (r->bits) out->bits = r->bits;
  return out->channels > 0 && out->rate > 0;
}

// Left and right of one frame of `channels` values, by the routes when given.
void to_stereo(const s32 *v, u32 channels, s32 *lr, const std::vector<u8> *routes) {
  // Without usable routes the first two channels are taken and mono goes to both sides; further
  // channels are dropped.
  if (!routes || routes->size() < channels) {
    lr[0] = v[0];
    lr[1] = channels > 1 ? v[1] : v[0];
    return;
  }
  // Routes add channels up: with three channels and routes 1, 2 and 3, left is v[0] + v[2] and
  // right is v[1] + v[2]. Sums may exceed 16 bits and are clipped only in put_value.
  lr[0] = lr[1] = 0;
  for (u32 c = 0; c < channels; ++c) {
    if ((*routes)[c] & 1) lr[0] += v[c];
    if ((*routes)[c] & 2) lr[1] += v[c];
  }
}

// Decodes the stored samples of one read into left/right frames; answers the frames.
u32 decode_pcm(const u8 *data, u32 bytes, const SoundFormat &f, std::vector<s32> *out, const std::vector<u8> *routes) {
  const PcmRow *r = pcm_row(f.format);
  // Widths must be whole bytes, and 64 channels is what v can hold. A refused format yields no
  // frames, which ends the loop in read_media.
  if (!r || f.bits == 0 || f.bits % 8 || f.channels > 64) return 0;
  const u32 frame = f.channels * (f.bits / 8);
  const bool big = r->bigEndian != 0;
  // A partial frame at the end is dropped: 10 bytes of 16-bit stereo give 2 frames.
  const u32 n = bytes / frame;
  s32 v[64];
  for (u32 i = 0; i < n; ++i) {
    for (u32 c = 0; c < f.channels; ++c) v[c] = pcm_value(data + i * frame + c * (f.bits / 8), *r, f.bits, big);
    s32 lr[2];
    to_stereo(v, f.channels, lr, routes);
    out->push_back(lr[0]);
    out->push_back(lr[1]);
  }
  return n;
}

u32 decode_dv(const u8 *data, u32 bytes, std::vector<s32> *out, const std::vector<u8> *routes) {
  MOVIES_DV_AUDIO_DECODER dec = gDvDecoder.load();
  std::vector<s16> pcm;
  u32 frames = 0, channels = 0, rate = 0;
  if (!dec || !dec(data, bytes, &pcm, &frames, &channels, &rate) || channels == 0) return 0;
  // The decoder's frame count is cut to what pcm really holds, so the loop cannot read past it.
  frames = std::min<u32>(frames, u32(pcm.size() / channels));
  s32 v[64];
  for (u32 i = 0; i < frames; ++i) {
    for (u32 c = 0; c < channels && c < 64; ++c) v[c] = pcm[i * channels + c];
    s32 lr[2];
    to_stereo(v, channels, lr, routes);
    out->push_back(lr[0]);
    out->push_back(lr[1]);
  }
  return frames;
}

// Decoded frames of the source from media time t on (at least `want` frames when the media
// holds them); false past the end of the media or on a read error.
bool read_media(Source &s, s64 frame, u32 want, double rate) {
  MEDIA_REC *md = s.media;
  // Rounding down picks the media time at or before the frame: at scale 600 and 48000 frames per
  // second, frame 100 is time 1.25, so reading starts at time 1, which is frame 80.
  const s64 t = s64(std::floor(double(frame) * double(md->scale) / rate));
  if (t < 0 || t >= md->samples.duration) return false;
  std::vector<u8> data;
  s.frames.clear();
  s64 at = t;
  s64 firstFrame = -1;
  while (s.frames.size() / 2 < want + 2 && at < md->samples.duration) {
    TimeValue64 sampleTime = 0, duration = 0;
    u32 size = 0;
    s32 descIndex = 0, got = 0;
    const s32 maxSamples = s32(std::min<u64>(want + 2, 0x7FFFFFFF));
    // The first call has no buffer and asks for the size, start time and description; the second
    // fetches the same samples into a buffer of that size. A failure keeps the frames gathered by
    // earlier passes.
    if (GetMediaSample2(md, nullptr, 0, &size, at, &sampleTime, &duration, nullptr, nullptr, &descIndex, maxSamples,
                        &got, nullptr) != noErr || size == 0 || got <= 0)
      break;
    data.resize(size);
    if (GetMediaSample2(md, data.data(), size, &size, at, nullptr, nullptr, nullptr, nullptr, nullptr, maxSamples, &got,
                        nullptr) != noErr)
      break;
    SoundFormat f;
    if (!sound_format(md, u16(descIndex), &f)) break;
    // Routes depend on the description and on the media's layout, so a change of either has them
    // made again.
    if (s.byLayout && (s.routesDesc != u16(descIndex) || s.routesChanges != md->layoutChanges)) {
      const std::vector<u8> &d = md->descs[std::size_t(descIndex - 1)];
      s.routes = MOVIES_CHANNEL_ROUTES(d.data(), d.size(), f.channels);
      s.routesDesc = u16(descIndex);
      s.routesChanges = md->layoutChanges;
    }
    const std::vector<u8> *routes = s.byLayout ? &s.routes : nullptr;
    const std::size_t before = s.frames.size();
    if (f.format == kDV_AUDIO) {
      // DV frames: each decoded as a whole.
      const u32 per = size / u32(got);
      for (s32 k = 0; k < got; ++k) decode_dv(data.data() + u64(k) * per, per, &s.frames, routes);
    } else {
      decode_pcm(data.data(), size, f, &s.frames, routes);
    }
    // The cache begins where the first sample returned begins, which may lie before the requested
    // frame. Later passes append, so this is set once.
    if (firstFrame < 0) firstFrame = s64(std::llround(double(sampleTime) * rate / double(md->scale)));
    if (s.frames.size() == before && f.format != kDV_AUDIO) break;
    at = sampleTime + duration * got;
  }
  if (firstFrame < 0) return false;
  s.first = firstFrame;
  return true;
}

// The source's left/right at frame f (0 outside what its media holds).
bool frame_at(Source &s, s64 f, u32 ahead, double rate, s32 *lr) {
  // Frames decoded before the track's channel layout changed are placed anew.
  if (s.byLayout && s.routesChanges != s.media->layoutChanges) s.frames.clear();
  const s64 have = s64(s.frames.size() / 2);
  if (f < s.first || f >= s.first + have)
    if (!read_media(s, f, ahead, rate)) return false;
  const s64 k = f - s.first;
  // A read can succeed and still not reach f, for example at the end of the media. On false lr is
  // left untouched, which mix_source relies on.
  if (k < 0 || k >= s64(s.frames.size() / 2)) return false;
  lr[0] = s.frames[std::size_t(2 * k)];
  lr[1] = s.frames[std::size_t(2 * k + 1)];
  return true;
}

}  // namespace

// One extraction in progress. Sources are chosen when the session begins, but their edits are read
// afresh at each fill; the position counts frames at the current output rate.
struct MOVIE_AUDIO_EXTRACTION_REC {
  MOVIE_REC *movie;
  std::vector<Source> sources;
  AudioStreamBasicDescription out;
  u32 layoutTag = kAudioChannelLayoutTag_Stereo;
  bool discrete = false;
  s64 position = 0;  // output frames from movie time 0
};

namespace {

// The first description that can be read sets the frame rate for the entire source; 0, when there
// is none, makes mix_source add nothing.
double source_rate(const Source &s) {
  for (u16 d = 1; d <= s.media->descs.size(); ++d) {
    SoundFormat f;
    if (sound_format(s.media, d, &f)) return f.rate;
  }
  return 0;
}

// Seconds an edit plays: an edit of media by the media it plays (the movie's coarser time
// scale would cut the last samples), an empty one by its movie time.
double edit_seconds(const MOVIES_EDIT &e, double movieScale, double mediaScale) {
  // A rate of zero or less counts as normal speed. At double rate, 96000 units of media at scale
  // 48000 play for 1 second.
  const double play = e.rate > 0 ? double(e.rate) / kMOVIES_FIXED_ONE : 1.0;
  if (e.mediaTime < 0) return double(e.duration) / movieScale;
  return double(e.mediaDuration) / mediaScale / play;
}

// The end of the movie's sound, in output frames.
s64 sound_end(const MOVIE_AUDIO_EXTRACTION_REC *x) {
  double seconds = 0;
  const double movieScale = std::max(1, x->movie->scale);
  for (const Source &s : x->sources) {
    double start = 0;
    for (const MOVIES_EDIT &e : s.track->edits) {
      // An empty edit moves the start of later ones but does not extend the sound: 1 empty second
      // followed by 2 seconds of media end at frame 144000 at 48000.
      if (e.mediaTime >= 0) seconds = std::max(seconds, start / movieScale + edit_seconds(e, movieScale, std::max(1, s.media->scale)));
      start += double(e.duration);
    }
  }
  return s64(std::llround(seconds * x->out.mSampleRate));
}

// Mixes one source into acc (left/right per output frame) for output frames [pos, pos + n).
void mix_source(MOVIE_AUDIO_EXTRACTION_REC *x, Source &s, s64 pos, u32 n, std::vector<s32> *acc) {
  const double rate = source_rate(s);
  const double outRate = x->out.mSampleRate;
  const double movieScale = std::max(1, x->movie->scale);
  const double mediaScale = std::max(1, s.media->scale);
  if (rate <= 0) return;
  double editStart = 0;
  for (const MOVIES_EDIT &e : s.track->edits) {
    const double es = editStart / movieScale, ed = edit_seconds(e, movieScale, mediaScale);
    editStart += double(e.duration);
    // Output frames inside this edit.
    const s64 k0 = std::max<s64>(pos, s64(std::ceil(es * outRate - 1e-9)));
    const s64 k1 = std::min<s64>(pos + n, s64(std::ceil((es + ed) * outRate - 1e-9)));
    if (e.mediaTime < 0 || k1 <= k0 || ed <= 0) continue;
    const double play = e.rate > 0 ? double(e.rate) / kMOVIES_FIXED_ONE : 1.0;  // media seconds per movie second
    // Source frames per output frame: 44100 to 48000 at normal speed gives 0.91875.
    const double step = rate / outRate * play;
    for (s64 k = k0; k < k1; ++k) {
      // Position in source frames, computed afresh from k so that errors do not add up. With edit
      // and media both starting at 0, k = 160 gives 147 at those rates, and k = 1 gives 0.91875,
      // which blends frames 0 and 1.
      double p = (double(e.mediaTime) / mediaScale + (double(k) / outRate - es) * play) * rate;
      const double r = std::round(p);
      // Without this, 146.9999999 would be floored to 146 and blended instead of using frame 147
      // as it is.
      if (std::fabs(p - r) < 1e-6) p = r;
      const s64 i = s64(std::floor(p));
      const double w = p - double(i);
      // Asks for what the rest of this edit's span needs, plus 2 for rounding and the right
      // neighbour, so one read can serve many frames.
      const u32 ahead = u32(std::min<double>(double(k1 - k) * step + 2, kFILL_MAX_FRAMES));
      s32 a[2];
      if (!frame_at(s, i, ahead, rate, a)) continue;
      // Preset to a, so that when the next frame does not exist the last value is held instead of
      // fading towards zero.
      s32 b[2] = {a[0], a[1]};
      if (w > 0) frame_at(s, i + 1, ahead, rate, b);
      const std::size_t o = std::size_t(2 * (k - pos));
      (*acc)[o] += s32(std::lround(a[0] + (b[0] - a[0]) * w));
      (*acc)[o + 1] += s32(std::lround(a[1] + (b[1] - a[1]) * w));
    }
  }
}

// Accepted formats have a nonzero frame size, which MovieAudioExtractionFillBuffer divides by.
bool output_supported(const AudioStreamBasicDescription &d) {
  if (d.mFormatID != kAudioFormatLinearPCM || d.mSampleRate <= 0 || d.mChannelsPerFrame < 1 || d.mChannelsPerFrame > 2)
    return false;
  if (d.mFormatFlags & kAudioFormatFlagIsFloat) return d.mBitsPerChannel == 32;
  return d.mBitsPerChannel == 16 || d.mBitsPerChannel == 24 || d.mBitsPerChannel == 32;
}

void put_value(u8 *p, s32 v16, const AudioStreamBasicDescription &d) {
  const bool big = (d.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
  // Mixed sums are clipped only here: two sources at 30000 give 60000 and come out as 32767.
  const s32 v = std::clamp(v16, -32768, 32767);
  if (d.mFormatFlags & kAudioFormatFlagIsFloat) {
    const u32 bits = std::bit_cast<u32>(float(v) / 32768.0f);
    big ? bytes::put_u32_be(p, bits) : bytes::put_u32_le(p, bits);
    return;
  }
  switch (d.mBitsPerChannel) {
    case 16:
      big ? bytes::put_u16_be(p, u16(v)) : bytes::put_u16_le(p, u16(v));
      break;
    case 24:
      // The 16-bit value fills the upper bytes and the mask drops the sign extension: -1 is stored
      // as 0xFFFF00.
      big ? bytes::put_u24_be(p, u32(v << 8) & 0xFFFFFFu) : bytes::put_u24_le(p, u32(v << 8) & 0xFFFFFFu);
      break;
    default:
      big ? bytes::put_u32_be(p, u32(v) << 16) : bytes::put_u32_le(p, u32(v) << 16);
      break;
  }
}

}  // namespace

AudioStreamBasicDescription MOVIES_PCM_ASBD(double rate, u32 channels, u32 bits, bool big_endian) {
  const u32 frame = channels * (bits / 8);
  return AudioStreamBasicDescription{
      .mSampleRate = rate,
      .mFormatID = kAudioFormatLinearPCM,
      .mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | (big_endian ? kAudioFormatFlagIsBigEndian : 0u),
      .mBytesPerPacket = frame,
      .mFramesPerPacket = 1,
      .mBytesPerFrame = frame,
      .mChannelsPerFrame = channels,
      .mBitsPerChannel = bits,
      .mReserved = 0};
}

void MOVIES_SET_DV_AUDIO_DECODER(MOVIES_DV_AUDIO_DECODER decoder) { gDvDecoder.store(decoder); }

OSErr MovieAudioExtractionBegin(Movie movie, u32 flags, MovieAudioExtractionRef *outSession) {
  if (!outSession) return MOVIES_FAIL(paramErr, "no session out");
  *outSession = nullptr;
  if (!movie) return MOVIES_FAIL(invalidMovie, "no movie");
  if (flags) return MOVIES_FAIL(paramErr, "unknown extraction flags");
  auto *x = new MOVIE_AUDIO_EXTRACTION_REC;
  x->movie = movie;
  // Tracks are picked once; enabling or disabling one later does not change this session.
  for (auto &t : movie->tracks)
    if (t->enabled && t->media && (t->media->type == SoundMediaType || t->media->type == MusicMediaType))
      x->sources.push_back(source_of(t.get(), false));
  x->out = MOVIES_PCM_ASBD(48000, 2, 16, true);
  *outSession = x;
  MOVIES_OK();
  return noErr;
}

OSErr MovieAudioExtractionEnd(MovieAudioExtractionRef session) {
  if (!session) return MOVIES_FAIL(paramErr, "no session");
  delete session;
  MOVIES_OK();
  return noErr;
}

namespace {

struct PropertyRow {
  OSType propClass;
  OSType id;
  u32 size;
};

const PropertyRow kPROPERTIES[] = {
    {.propClass = kQTPropertyClass_MovieAudioExtraction_Movie, .id = kQTMovieAudioExtractionMoviePropertyID_CurrentTime, .size = sizeof(TimeRecord)},
    {.propClass = kQTPropertyClass_MovieAudioExtraction_Movie, .id = kQTMovieAudioExtractionMoviePropertyID_AllChannelsDiscrete, .size = sizeof(Boolean)},
    {.propClass = kQTPropertyClass_MovieAudioExtraction_Audio, .id = kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, .size = sizeof(AudioStreamBasicDescription)},
    {.propClass = kQTPropertyClass_MovieAudioExtraction_Audio, .id = kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout, .size = kMOVIES_CHANNEL_LAYOUT_BYTES},
};

const PropertyRow *property(OSType c, OSType id) {
  for (const PropertyRow &r : kPROPERTIES)
    if (r.propClass == c && r.id == id) return &r;
  return nullptr;
}

}  // namespace

OSErr MovieAudioExtractionGetPropertyInfo(MovieAudioExtractionRef x, OSType c, OSType id, OSType *type, u32 *size,
                                          u32 *flags) {
  if (!x) return MOVIES_FAIL(paramErr, "no session");
  const PropertyRow *r = property(c, id);
  if (!r) return MOVIES_FAIL(paramErr, "unknown extraction property");
  if (type) *type = id;
  if (size) *size = r->size;
  if (flags) *flags = 3;  // readable and writable
  MOVIES_OK();
  return noErr;
}

OSErr MovieAudioExtractionGetProperty(MovieAudioExtractionRef x, OSType c, OSType id, u32 size, void *value, u32 *used) {
  if (!x || !value) return MOVIES_FAIL(paramErr, "no session or value");
  const PropertyRow *r = property(c, id);
  if (!r || size < r->size) return MOVIES_FAIL(paramErr, "unknown extraction property or short value");
  switch (id) {
    case kQTMovieAudioExtractionMoviePropertyID_CurrentTime: {
      TimeRecord t{.value = x->position, .scale = TimeScale(std::lround(x->out.mSampleRate)), .base = nullptr};
      std::memcpy(value, &t, sizeof t);
      break;
    }
    case kQTMovieAudioExtractionMoviePropertyID_AllChannelsDiscrete: {
      const Boolean b = x->discrete;
      std::memcpy(value, &b, sizeof b);
      break;
    }
    case kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription:
      std::memcpy(value, &x->out, sizeof x->out);
      break;
    default: {
      const u32 layout[3] = {x->layoutTag, 0, 0};
      std::memcpy(value, layout, sizeof layout);
      break;
    }
  }
  if (used) *used = r->size;
  MOVIES_OK();
  return noErr;
}

OSErr MovieAudioExtractionSetProperty(MovieAudioExtractionRef x, OSType c, OSType id, u32 size, const void *value) {
  if (!x || !value) return MOVIES_FAIL(paramErr, "no session or value");
  const PropertyRow *r = property(c, id);
  if (!r || size < r->size) return MOVIES_FAIL(paramErr, "unknown extraction property or short value");
  switch (id) {
    case kQTMovieAudioExtractionMoviePropertyID_CurrentTime: {
      TimeRecord t;
      std::memcpy(&t, value, sizeof t);
      if (t.scale <= 0 || t.value < 0) return MOVIES_FAIL(paramErr, "bad extraction time");
      // Converted at the output rate now in force, so set the output format first: value 300 at
      // scale 600 is frame 24000 at 48000.
      x->position = s64(std::llround(double(t.value) * x->out.mSampleRate / double(t.scale)));
      break;
    }
    case kQTMovieAudioExtractionMoviePropertyID_AllChannelsDiscrete: {
      Boolean b;
      std::memcpy(&b, value, sizeof b);
      x->discrete = b != 0;
      break;
    }
    case kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription: {
      AudioStreamBasicDescription d;
      std::memcpy(&d, value, sizeof d);
      if (!output_supported(d)) return MOVIES_FAIL(paramErr, "output format not supported");
      // The caller's byte counts are replaced, since the fill steps through the buffer by them:
      // 24-bit stereo takes 6 bytes a frame.
      d.mBytesPerFrame = d.mChannelsPerFrame * (d.mBitsPerChannel / 8);
      d.mBytesPerPacket = d.mBytesPerFrame;
      d.mFramesPerPacket = 1;
      x->out = d;
      break;
    }
    default: {
      u32 tag;
      std::memcpy(&tag, value, sizeof tag);
      x->layoutTag = tag;
      break;
    }
  }
  MOVIES_OK();
  return noErr;
}

OSErr MovieAudioExtractionFillBuffer(MovieAudioExtractionRef x, u32 *ioNumberFrames, AudioBufferList *ioData,
                                     u32 *outFlags) {
  if (outFlags) *outFlags = 0;
  if (!x || !ioNumberFrames || !ioData || ioData->mNumberBuffers < 1 || !ioData->mBuffers[0].mData)
    return MOVIES_FAIL(paramErr, "no session or buffer");
  AudioBuffer &b = ioData->mBuffers[0];
  const u32 frameBytes = x->out.mBytesPerFrame;
  u32 n = std::min({*ioNumberFrames, b.mDataByteSize / frameBytes, kFILL_MAX_FRAMES});
  const s64 end = sound_end(x);
  // The flag comes with the last frames, not after them: at position 47000 with the end at 48000,
  // a request for 4096 delivers 1000 and sets it. Past the end n is 0.
  if (x->position + s64(n) >= end) {
    n = u32(std::max<s64>(0, end - x->position));
    if (outFlags) *outFlags = kQTMovieAudioExtractionComplete;
  }
  std::vector<s32> acc(std::size_t(n) * 2, 0);
  for (Source &s : x->sources) mix_source(x, s, x->position, n, &acc);
  auto *out = static_cast<u8 *>(b.mData);
  const u32 bytesPer = x->out.mBitsPerChannel / 8;
  for (u32 k = 0; k < n; ++k) {
    if (x->out.mChannelsPerFrame == 1) {
      put_value(out + k * frameBytes, (acc[2 * k] + acc[2 * k + 1]) / 2, x->out);
    } else {
      put_value(out + k * frameBytes, acc[2 * k], x->out);
      put_value(out + k * frameBytes + bytesPer, acc[2 * k + 1], x->out);
    }
  }
  x->position += n;
  *ioNumberFrames = n;
  // This overwrites the buffer's capacity with the bytes written, so a caller reusing the list
  // must restore it before the next fill, or later fills stay as short.
  b.mDataByteSize = n * frameBytes;
  MOVIES_OK();
  return noErr;
}

OSErr MOVIES_AUDIO_BEGIN_TRACK(Track track, MovieAudioExtractionRef *outSession) {
  if (!outSession) return MOVIES_FAIL(paramErr, "no session out");
  *outSession = nullptr;
  if (!track || !track->media || !track->movie) return MOVIES_FAIL(invalidTrack, "no sound track");
  auto *x = new MOVIE_AUDIO_EXTRACTION_REC;
  x->movie = track->movie;
  // Unlike MovieAudioExtractionBegin, the enabled flag is not looked at, and channels go by the
  // track's layout.
  x->sources.push_back(source_of(track, true));
  x->out = MOVIES_PCM_ASBD(48000, 2, 16, std::endian::native == std::endian::big);
  *outSession = x;
  MOVIES_OK();
  return noErr;
}

void MOVIES_AUDIO_SEEK(MovieAudioExtractionRef x, s64 frame) {
  // Counts output frames; a negative one goes to 0. The caches need no reset, as frame_at tests
  // their range.
  if (x) x->position = std::max<s64>(0, frame);
}
