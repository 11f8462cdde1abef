// Movie import: WAV files and raw DV streams opened as movies of sample references into the
// file itself.
#include "movies_import.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bytes.h"
#include "dv_kinds.h"
#include "movies_audio.h"
#include "movies_desc.h"
#include "movies_internal.h"

namespace {

OSErr bad(const std::string &path, const std::string &what) {
  return MOVIES_FAIL(badFileFormat, "cannot import " + (path.empty() ? std::string("the file") : path) + ": " + what);
}

// ---- WAV -----------------------------------------------------------------------------------

constexpr u16 kWAVE_FORMAT_PCM = 1;
constexpr u16 kWAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The bytes of KSDATAFORMAT_SUBTYPE_PCM after its first two (the format tag).
constexpr u8 kPCM_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr u32 kWAV_FMT_MIN = 16;
constexpr u32 kWAV_FMT_EXTENSIBLE = 40;
constexpr u32 kWAV_MAX_CHANNELS = 64;
constexpr u32 kWAV_MIN_CHUNK_BYTES = 64 * 1024;

// The 'fmt ' chunk's fields; false (with the reason) for anything the import cannot take.
bool parse_fmt(const u8 *p, u32 n, MOVIES_WAV_INFO *w, std::string *why) {
  if (n < kWAV_FMT_MIN) return *why = "'fmt ' chunk too short", false;
  u16 tag = bytes::get_u16_le(p);
  w->channels = bytes::get_u16_le(p + 2);
  w->rate = bytes::get_u32_le(p + 4);
  w->blockAlign = bytes::get_u16_le(p + 12);
  w->bits = bytes::get_u16_le(p + 14);
  if (tag == kWAVE_FORMAT_EXTENSIBLE) {
    if (n < kWAV_FMT_EXTENSIBLE || bytes::get_u16_le(p + 16) < 22)
      return *why = "WAVE_FORMAT_EXTENSIBLE without its extension", false;
    w->channelMask = bytes::get_u32_le(p + 20);
    if (std::memcmp(p + 26, kPCM_GUID_TAIL, sizeof kPCM_GUID_TAIL) != 0) return *why = "unknown subformat", false;
    tag = bytes::get_u16_le(p + 24);
  }
  if (tag != kWAVE_FORMAT_PCM) return *why = "not PCM (format " + std::to_string(tag) + ")", false;
  if (w->channels == 0 || w->channels > kWAV_MAX_CHANNELS)
    return *why = std::to_string(w->channels) + " channels", false;
  if (w->bits != 8 && w->bits != 16 && w->bits != 24 && w->bits != 32)
    return *why = std::to_string(w->bits) + " bits per sample", false;
  if (w->rate == 0 || w->rate > 0x7FFFFFFFu) return *why = "sample rate " + std::to_string(w->rate), false;
  if (w->blockAlign != u32(w->channels) * (w->bits / 8u)) return *why = "block size does not match", false;
  return true;
}

// The chunk walk: 'fmt ' and 'data', each once, in any order; the data size may be unknown
// (0 or 0xFFFFFFFF when written as a stream) and is then the rest of the file.
OSErr walk_wav(const MOVIES_READ_AT &read, u64 fileSize, MOVIES_WAV_INFO *w, std::string *why) {
  bool fmt = false, data = false;
  u64 pos = 12;
  for (u32 k = 0; k < kMOVIES_WAV_MAX_CHUNKS && pos + 8 <= fileSize && !(fmt && data); ++k) {
    u8 h[8];
    if (OSErr err = read(pos, h, 8)) return err;
    const u32 id = bytes::get_u32_be(h), size = bytes::get_u32_le(h + 4);
    const u64 body = pos + 8, left = fileSize - body;
    if (id == FOURCC("fmt ") && !fmt) {
      if (size > left) return *why = "'fmt ' chunk past the end of the file", badFileFormat;
      u8 f[kWAV_FMT_EXTENSIBLE] = {};
      const u32 n = std::min<u32>(size, kWAV_FMT_EXTENSIBLE);
      if (OSErr err = read(body, f, n)) return err;
      if (!parse_fmt(f, n, w, why)) return badFileFormat;
      fmt = true;
    } else if (id == FOURCC("data") && !data) {
      w->dataOffset = body;
      w->dataBytes = (size == 0 || size == 0xFFFFFFFFu || size > left) ? left : size;
      data = true;
      if (size == 0 || size == 0xFFFFFFFFu || size > left) break;  // the data runs to the end
    }
    pos = body + u64(size) + (size & 1);
  }
  if (!fmt) return *why = "no 'fmt ' chunk", badFileFormat;
  if (!data) return *why = "no 'data' chunk", badFileFormat;
  w->dataBytes -= w->dataBytes % w->blockAlign;
  if (w->dataBytes == 0) return *why = "no sample data", badFileFormat;
  if (w->dataBytes / w->blockAlign > 0x7FFFFFFFu) return *why = "too many samples", badFileFormat;
  return noErr;
}

// The sound description: see the header for the formats chosen.
OSErr wav_description(const MOVIES_WAV_INFO &w, Handle h) {
  SoundDescription d;
  if (w.bits == 8) {
    d = MOVIES_MAKE_SOUND_DESC_V1(FOURCC("raw "), s16(w.channels), 8, Fixed(0));
  } else if (w.bits == 16) {
    d = MOVIES_MAKE_SOUND_DESC_V1(FOURCC("sowt"), s16(w.channels), 16, Fixed(0));
  }
  if ((w.bits == 8 || w.bits == 16) && w.rate <= 0xFFFFu) {
    d.sampleRate = Fixed(w.rate << 16);
  } else {
    d = MOVIES_MAKE_SOUND_DESC_V2(FOURCC("lpcm"), w.channels, w.bits, double(w.rate),
                                  kAudioFormatFlagIsPacked | (w.bits > 8 ? u32(kAudioFormatFlagIsSignedInteger) : 0));
  }
  if (OSErr err = MOVIES_SOUND_DESC_ENCODE(d, h)) return err;
  AudioChannelLayout layout{};
  if (w.channelMask && u32(std::popcount(w.channelMask)) == w.channels) {
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;  // the same speaker bits
    layout.mChannelBitmap = w.channelMask;
  } else if (w.channels <= 2) {
    layout.mChannelLayoutTag = w.channels == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
  } else {
    return noErr;
  }
  return QTSoundDescriptionSetProperty(h, kQTPropertyClass_SoundDescription,
                                       kQTSoundDescriptionPropertyID_ChannelLayout, sizeof layout, &layout);
}

// ---- DV ------------------------------------------------------------------------------------

// A header section block of sequence 0, and a subcode block after it.
bool dv_header(const u8 *f) { return dv_kinds::header_block(f) && (f[80] >> 5) == 1; }

// The kind by the header's DVCPRO bits, 50 Hz and the video source pack's signal type;
// consumer DV by its system alone.
OSType dv_codec(const u8 *f) {
  const bool dvcpro = dv_kinds::dvcpro_header(f);
  bool hz50 = (f[3] & 0x80) != 0;
  s32 type = 0;
  if (dvcpro && f[kDV_STD_AT_VAUX_SOURCE] == kDV_PACK_VAUX_SOURCE) {
    hz50 = (f[kDV_STD_AT_VAUX_SOURCE + 3] & 0x20) != 0;
    type = f[kDV_STD_AT_VAUX_SOURCE + 3] & 0x1F;
  }
  const MOVIES_DV_KIND *k = dv_kinds::detect(dvcpro, hz50, type);
  return k ? k->codec : 0;
}

// ---- the movie -----------------------------------------------------------------------------

// An empty movie whose own file is path; its media refer to that file.
Movie new_imported_movie(const std::string &path, s16 flags) {
  Movie m = NewMovie(flags & newMovieActive);
  if (!m) return nullptr;
  m->home = path;
  m->imported = true;
  return m;
}

// A track of one media that plays all of it.
Media add_track(Movie m, OSType type, TimeScale scale, Fixed width, Fixed height) {
  Track t = NewMovieTrack(m, width, height, type == SoundMediaType ? s16(0x100) : s16(0));
  return t ? NewTrackMedia(t, type, scale, nullptr, 0) : nullptr;
}

OSErr play_all(Media md) {
  return InsertMediaIntoTrack(GetMediaTrack(md), 0, 0, GetMediaDuration(md), kMOVIES_FIXED_ONE);
}

// The WAV's samples in chunks of half a second (at least 64 KB, so that an odd header's tiny
// rate never makes millions of chunks), as the platform's import lays them out.
OSErr build_wav(Movie m, const MOVIES_WAV_INFO &w) {
  Media md = add_track(m, SoundMediaType, TimeScale(w.rate), 0, 0);
  if (!md) return GetMoviesError();
  Handle desc = NewHandle(0);
  if (!desc) return MOVIES_FAIL(memFullErr, "no memory");
  OSErr err = wav_description(w, desc);
  const u64 total = w.dataBytes / w.blockAlign;
  const u64 chunk = std::min<u64>(std::max<u64>(w.rate / 2, kWAV_MIN_CHUNK_BYTES / w.blockAlign),
                                  0xFFFFFFFFu / w.blockAlign);
  for (u64 done = 0; !err && done < total;) {
    const u64 n = std::min(chunk, total - done);
    SampleReference64Record r{s64(w.dataOffset + done * w.blockAlign), u32(n * w.blockAlign), 1, u32(n), 0};
    err = AddMediaSampleReferences64(md, desc, 1, &r, nullptr);
    done += n;
  }
  DisposeHandle(desc);
  return err ? err : play_all(md);
}

// Every whole frame of the stream as one sample of the media, in references of at most 4 GB.
OSErr add_frames(Media md, Handle desc, const MOVIES_DV_INFO &dv, TimeValue duration) {
  const u64 batch = 0xFFFFFFFFu / dv.frameBytes;
  for (u64 done = 0; done < dv.frames;) {
    const u64 n = std::min(batch, dv.frames - done);
    SampleReference64Record r{s64(done * dv.frameBytes), u32(n * dv.frameBytes), duration, u32(n), 0};
    if (OSErr err = AddMediaSampleReferences64(md, desc, 1, &r, nullptr)) return err;
    done += n;
  }
  return noErr;
}

// The DV frames as video and, when the frame names an audio rate, the same frames as 'dvca'
// sound in a scale that holds one frame's samples as a whole number.
OSErr build_dv(Movie m, const MOVIES_DV_INFO &dv) {
  const MOVIES_DV_KIND *kind = MOVIES_DV_KIND_OF(dv.codec);
  if (!kind) return MOVIES_FAIL(badFileFormat, "unknown DV kind");
  Media vm = add_track(m, VideoMediaType, dv.timeScale, Fixed(kind->width) << 16, Fixed(kind->height) << 16);
  if (!vm) return GetMoviesError();
  Handle vd = NewHandle(0);
  OSErr err = vd ? MOVIES_MAKE_DV_IMAGE_DESC(dv.codec, vd) : OSErr(memFullErr);
  if (!err) err = add_frames(vm, vd, dv, dv.frameDuration);
  DisposeHandle(vd);
  if (!err) err = play_all(vm);
  if (err || !dv.audioRate) return err;
  TimeScale scale = dv.timeScale;
  TimeValue per = dv.frameDuration;
  if ((u64(dv.audioRate) * u64(dv.frameDuration)) % u64(dv.timeScale) == 0) {
    scale = TimeScale(dv.audioRate);
    per = TimeValue(u64(dv.audioRate) * u64(dv.frameDuration) / u64(dv.timeScale));
  }
  Media sm = add_track(m, SoundMediaType, scale, 0, 0);
  if (!sm) return GetMoviesError();
  Handle sd = NewHandle(0);
  if (!sd) return MOVIES_FAIL(memFullErr, "no memory");
  SoundDescription s = MOVIES_MAKE_SOUND_DESC_V1(FOURCC("dvca"), 2, 16, Fixed(0));
  s.sampleRate = dv.audioRate <= 0xFFFFu ? Fixed(dv.audioRate << 16) : Fixed(0);
  s.bytesPerPacket = s.bytesPerFrame = dv.frameBytes;
  s.samplesPerPacket = u32(per);
  err = MOVIES_SOUND_DESC_ENCODE(s, sd);
  if (!err) err = add_frames(sm, sd, dv, per);
  DisposeHandle(sd);
  return err ? err : play_all(sm);
}

// Parses the headers of the file and builds its movie; noMovieFound when neither format fits.
OSErr import(const MOVIES_READ_AT &read, u64 fileSize, const std::string &path, s16 flags, Movie *out) {
  *out = nullptr;
  u8 head[kMOVIES_DV_HEAD_BYTES] = {};
  const u32 n = u32(std::min<u64>(fileSize, sizeof head));
  if (n < 12) return MOVIES_FAIL(noMovieFound, "no movie atom in " + path);
  if (OSErr err = read(0, head, n)) return MOVIES_FAIL(err, "cannot read " + path);
  MOVIES_WAV_INFO wav;
  MOVIES_DV_INFO dv;
  bool isWav = false;
  OSErr err = MOVIES_PARSE_WAV_HEADER(read, fileSize, &wav);
  if (err == noErr) {
    isWav = true;
  } else if (err == noMovieFound) {
    err = MOVIES_PARSE_DV_HEADER(head, n, fileSize, &dv);
    if (err == noMovieFound) return MOVIES_FAIL(noMovieFound, "no movie atom in " + path);
  }
  if (err == badFileFormat) return bad(path, MOVIES_GET_ERROR_TEXT());
  if (err) return MOVIES_FAIL(err, "cannot read " + path);
  Movie m = new_imported_movie(path, flags);
  if (!m) return MOVIES_FAIL(memFullErr, "no memory for a movie");
  err = isWav ? build_wav(m, wav) : build_dv(m, dv);
  if (err) {
    const std::string why = MOVIES_GET_ERROR_TEXT();
    DisposeMovie(m);
    return bad(path, why);
  }
  *out = m;
  MOVIES_OK();
  return noErr;
}

}  // namespace

OSErr MOVIES_PARSE_WAV_HEADER(const MOVIES_READ_AT &read, u64 fileSize, MOVIES_WAV_INFO *out) {
  *out = MOVIES_WAV_INFO{};
  u8 h[12];
  if (fileSize < 12 || read(0, h, 12) != noErr) return MOVIES_FAIL(noMovieFound, "not a WAV file");
  const u32 riff = bytes::get_u32_be(h), wave = bytes::get_u32_be(h + 8);
  if (riff == FOURCC("RF64") && wave == FOURCC("WAVE"))
    return MOVIES_FAIL(badFileFormat, "RF64 WAV files are not imported");
  if (riff != FOURCC("RIFF") || wave != FOURCC("WAVE")) return MOVIES_FAIL(noMovieFound, "not a WAV file");
  std::string why;
  OSErr err = walk_wav(read, fileSize, out, &why);
  if (err == badFileFormat) return MOVIES_FAIL(err, "WAV file: " + why);
  if (err) return MOVIES_FAIL(err, "WAV file cannot be read");
  MOVIES_OK();
  return noErr;
}

OSErr MOVIES_PARSE_DV_HEADER(const u8 *head, std::size_t n, u64 fileSize, MOVIES_DV_INFO *out) {
  *out = MOVIES_DV_INFO{};
  if (!head || n < 81 || !dv_header(head)) return MOVIES_FAIL(noMovieFound, "not a DV stream");
  if (n < kMOVIES_DV_HEAD_BYTES) return MOVIES_FAIL(badFileFormat, "DV stream shorter than one frame");
  const OSType codec = dv_codec(head);
  const MOVIES_DV_KIND *kind = MOVIES_DV_KIND_OF(codec);
  if (!kind) return MOVIES_FAIL(badFileFormat, "DV stream of an unknown kind");
  if (fileSize < kind->frameBytes) return MOVIES_FAIL(badFileFormat, "DV stream shorter than one frame");
  const u64 frames = fileSize / kind->frameBytes;
  if (frames > 0x7FFFFFFFu / u64(kind->frameDuration)) return MOVIES_FAIL(badFileFormat, "DV stream too long");
  out->codec = codec;
  out->frameBytes = kind->frameBytes;
  out->frames = frames;
  out->timeScale = kind->timeScale;
  out->frameDuration = kind->frameDuration;
  const u8 *pack = head + kDV_STD_AT_AAUX_SOURCE;
  const u8 smp = (pack[4] >> 3) & 7;
  if (pack[0] == kDV_PACK_AAUX_SOURCE && smp < 3) out->audioRate = kDV_STD_AUDIO_RATES[smp];
  MOVIES_OK();
  return noErr;
}

OSErr MOVIES_IMPORT_FILE(int fd, u64 fileSize, const std::string &path, s16 flags, Movie *out) {
  if (!out) return MOVIES_FAIL(paramErr, "no movie out");
  const MOVIES_READ_AT read = [fd, fileSize](u64 at, u8 *buf, u32 n) -> OSErr {
    if (at > fileSize || n > fileSize - at) return eofErr;
    return MOVIES_PREAD(fd, buf, n, at);
  };
  return import(read, fileSize, path, flags, out);
}

OSErr MOVIES_IMPORT_BYTES(const u8 *data, std::size_t size, const std::string &path, s16 flags, Movie *out) {
  if (!out) return MOVIES_FAIL(paramErr, "no movie out");
  const MOVIES_READ_AT read = [data, size](u64 at, u8 *buf, u32 n) -> OSErr {
    if (at > size || n > size - at) return eofErr;
    if (n) std::memcpy(buf, data + at, n);
    return noErr;
  };
  return import(read, size, path, flags, out);
}
