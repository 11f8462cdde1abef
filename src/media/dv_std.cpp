// DV frames: description, audio out and in, silence, metadata.
#include "dv_std.h"

#include <cstring>

#include "bytes.h"
#include "def_dataformats.h"

// The IEC 61834 audio shuffle; sequences 0-5 (0-4) carry the first channel.
const u16 dv_place_audio50[108] = {
    0,  36, 72, 26, 62, 98,  16, 52, 88,  6,  42, 78, 32, 68, 104, 22, 58, 94,  12, 48, 84, 2,  38, 74, 28, 64, 100,
    18, 54, 90, 8,  44, 80,  34, 70, 106, 24, 60, 96, 14, 50, 86,  4,  40, 76,  30, 66, 102, 20, 56, 92, 10, 46, 82,
    1,  37, 73, 27, 63, 99,  17, 53, 89,  7,  43, 79, 33, 69, 105, 23, 59, 95,  13, 49, 85, 3,  39, 75, 29, 65, 101,
    19, 55, 91, 9,  45, 81,  35, 71, 107, 25, 61, 97, 15, 51, 87,  5,  41, 77,  31, 67, 103, 21, 57, 93, 11, 47, 83,
};
const u16 dv_place_audio60[90] = {
    0,  30, 60, 20, 50, 80, 10, 40, 70, 6,  36, 66, 26, 56, 86, 16, 46, 76, 12, 42, 72, 2,  32, 62, 22, 52, 82,
    18, 48, 78, 8,  38, 68, 28, 58, 88, 24, 54, 84, 14, 44, 74, 4,  34, 64, 1,  31, 61, 21, 51, 81, 11, 41, 71,
    7,  37, 67, 27, 57, 87, 17, 47, 77, 13, 43, 73, 3,  33, 63, 23, 53, 83, 19, 49, 79, 9,  39, 69, 29, 59, 89,
    25, 55, 85, 15, 45, 75, 5,  35, 65,
};

#define EVEN_SEQ {0xFF, 0xFF, 0xFF, 0x50, 0x51, 0x52, 0x53, 0xFF, 0xFF}
#define ODD_SEQ {0x50, 0x51, 0x52, 0x53, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
const u32 dv_aaux_packs_dist[12][9] = {EVEN_SEQ, ODD_SEQ, EVEN_SEQ, ODD_SEQ, EVEN_SEQ, ODD_SEQ,
                                       EVEN_SEQ, ODD_SEQ, EVEN_SEQ, ODD_SEQ, EVEN_SEQ, ODD_SEQ};
#undef EVEN_SEQ
#undef ODD_SEQ

namespace {

// Byte offsets in a frame.
enum : u32 {
  kAT_SUBCODE_TC = 86,           // pack 0x13 and four BCD bytes
  kAT_SUBCODE_BG = 94,           // pack 0x14 and the binary group
  kAT_VAUX_CONTROL = 453,        // pack 0x61
  kAT_VAUX_CAPTION = 473,        // pack 0x65
  kAT_AUDIO_BLOCKS = 480,        // audio block 0 of a sequence
  kAUDIO_BLOCK_STRIDE = 1280,    // one audio block and fifteen video blocks
  kAUDIO_PACK_IN_BLOCK = 3,
  kAUDIO_DATA_IN_BLOCK = 8,
  kAUDIO_DATA_BYTES = 72,
  kAUDIO_BLOCKS = 9,
  kSLOTS_16 = 36,                // two-byte samples per audio block
  kGROUPS_12 = 24,               // three-byte sample pairs per audio block
};

constexpr u8 kPACK_SUBCODE_TC = 0x13;
constexpr u8 kPACK_SUBCODE_BG = 0x14;
constexpr u8 kPACK_VAUX_CONTROL = 0x61;
constexpr u8 kPACK_VAUX_CAPTION = 0x65;

// One DIF system: 625/50 or 525/60.
struct System {
  u32 sequences;
  u32 stride;  // interleaved positions between two slots of a block
  const u16 *place;
  u32 frameBytes;
  u32 minSamples[3];  // per frame at 48, 44.1 and 32 kHz; AF_SIZE adds to it
};
const System kSYSTEM_50 = {.sequences = 12, .stride = 108, .place = dv_place_audio50,
                           .frameBytes = kDV_STD_FRAME_BYTES_50, .minSamples = {1896, 1742, 1264}};
const System kSYSTEM_60 = {.sequences = 10, .stride = 90, .place = dv_place_audio60,
                           .frameBytes = kDV_STD_FRAME_BYTES_60, .minSamples = {1580, 1452, 1053}};

const System &system_of(const u8 *frame) { return (frame[3] & 0x80) ? kSYSTEM_50 : kSYSTEM_60; }

constexpr u8 kSMP_NONE = 7;  // the AAUX sample-frequency code of no sound
// The AAUX quantisation codes 0, 1, 2.
constexpr u16 kQU_BITS[3] = {16, 12, 20};

u32 min_samples(const System &s, u64 rate) {
  for (u32 i = 0; i < 3; ++i)
    if (rate == DEF_RATE(kDV_STD_AUDIO_RATES[i])) return s.minSamples[i];
  return 0;
}

u32 audio_block(u32 sequence, u32 block) {
  return sequence * kDV_STD_SEQUENCE_BYTES + kAT_AUDIO_BLOCKS + block * kAUDIO_BLOCK_STRIDE;
}

// Consumer DV refines its subformat from the AAUX 50/60 and STYPE bits.
struct ConsumerKind {
  u8 bits;
  u32 subFormat;
  u32 runs;
};
const ConsumerKind kCONSUMER_KINDS[] = {
    {.bits = 0x00, .subFormat = kDEF_SF_DV_SD60, .runs = 1},
    {.bits = 0x20, .subFormat = kDEF_SF_DV_SD50, .runs = 1},
    {.bits = 0x02, .subFormat = kDEF_SF_DV_HD60, .runs = 2},
    {.bits = 0x22, .subFormat = kDEF_SF_DV_HD50, .runs = 2},
};

// The DVCPRO subformat of a kind's family and system.
u32 dvcpro_subformat(const MOVIES_DV_KIND &k) {
  switch (k.family) {
    case kMOVIES_DV_FAMILY_50:
      return k.system50 ? kDEF_SF_DVCPRO50_50HZ : kDEF_SF_DVCPRO50_60HZ;
    case kMOVIES_DV_FAMILY_HD:
      return k.system50 ? kDEF_SF_DVCPROHD_50HZ : kDEF_SF_DVCPROHD_60HZ;
    default:
      return k.system50 ? kDEF_SF_DVCPRO_50HZ : kDEF_SF_DVCPRO_60HZ;
  }
}

// The standard picture of the frame's own system (its DSF bit).
void describe_system(const u8 *f, bool dvcpro, DEF_DATADESCRIPTION *d) {
  const bool hz50 = (f[3] & 0x80) != 0;
  const MOVIES_DV_KIND *k = dv_kinds::detect(dvcpro, hz50, 0);
  d->frameBytes = k->frameBytes;
  if (hz50) d->subFormat = dvcpro ? kDEF_SF_DVCPRO_50HZ : kDEF_SF_DV_SD50;
  else d->subFormat = dvcpro ? kDEF_SF_DVCPRO_60HZ : kDEF_SF_DV_SD60;
  d->frameRate = hz50 ? 25.0f : 29.97f;
  d->width = u16(k->width);
  d->height = u16(k->height);
  d->codec = k->codec;
}

// The DVCPRO variant by the video source pack's 50 Hz bit and signal type. Returns the
// frame's size in runs of its own system (its DSF bit), which the pack need not agree with.
u32 describe_dvcpro(const u8 *f, DEF_DATADESCRIPTION *d) {
  const u8 b = f[kDV_STD_AT_VAUX_SOURCE + 3];
  if ((f[kAT_VAUX_CONTROL + 2] & 7) == 2) d->contentFlags |= kDEF_CONTENT_16_9;
  const MOVIES_DV_KIND *k = dv_kinds::detect(true, (b & 0x20) != 0, b & 0x1F);
  if (!k) return 1;
  d->subFormat = dvcpro_subformat(*k);
  d->codec = k->codec;
  if (k->family == kMOVIES_DV_FAMILY_HD) {
    d->width = u16(k->width);
    d->height = u16(k->height);
  }
  return dv_kinds::runs(*k);
}

// An AAUX source pack that names sound: its sample rate is set and its audio mode is not
// "no information".
bool pack_has_sound(const u8 *pack) {
  return pack[0] == kDV_PACK_AAUX_SOURCE && ((pack[4] >> 3) & 7) != kSMP_NONE && (pack[2] & 0x0F) != 0x0F;
}

// A second pair of channels: the second half of the sequences in the 12-bit 32 kHz mode, the
// second run of a DVCPRO50 or HD frame. Its source pack opens audio block 3
// of an even sequence, block 0 of an odd one.
bool second_pair(const u8 *f, u32 length, u32 runs, const DEF_DATADESCRIPTION *d) {
  const System &s = system_of(f);
  u64 at = 0;
  if (runs >= 2) {
    at = u64(s.frameBytes) + kDV_STD_AT_AAUX_SOURCE;
  } else if (d->bits == 12 && d->sampleRate == DEF_RATE(32000)) {
    const u32 half = s.sequences / 2;
    at = audio_block(half, half % 2 ? 0 : 3) + kAUDIO_PACK_IN_BLOCK;
  } else {
    return false;
  }
  return at + kDV_STD_PACK_BYTES <= length && pack_has_sound(f + at);
}

// Returns the frame's size in runs as the consumer subformat names it (or `runs`).
u32 describe_audio(const u8 *f, u32 length, bool dvcpro, u32 runs, DEF_DATADESCRIPTION *d) {
  const u8 *pack = f + kDV_STD_AT_AAUX_SOURCE;
  if (pack[0] != kDV_PACK_AAUX_SOURCE) return runs;
  if (pack[1] & 0x80) d->audioFlags |= kDEF_AUDIO_LOCKED;
  const u8 smp = (pack[4] >> 3) & 7, qu = pack[4] & 7;
  if (smp != kSMP_NONE) {
    d->contentFlags |= kDEF_CONTENT_AUDIO_FIRST | kDEF_CONTENT_AUDIO_SECOND;
    d->sampleFormat = kDEF_SAMPLES_DV;
    d->channels = 2;
  }
  if (smp < 3) d->sampleRate = DEF_RATE(kDV_STD_AUDIO_RATES[smp]);
  if (qu < 3) d->bits = kQU_BITS[qu];
  if (!dvcpro) {
    for (const ConsumerKind &k : kCONSUMER_KINDS) {
      if ((pack[3] & 0x3F) != k.bits) continue;
      d->subFormat = k.subFormat;
      runs = k.runs;
    }
  }
  // Every channel the frame holds is described; the extraction takes the first pair.
  if (d->channels == 2 && second_pair(f, length, runs, d)) d->channels = 4;
  d->samplesPerFrame = (pack[1] & 0x3F) + min_samples(system_of(f), d->sampleRate);
  d->audioBytesPerFrame = u32(d->channels) * d->samplesPerFrame * (d->bits / 8);
  return runs;
}

void describe_control(const u8 *f, DEF_DATADESCRIPTION *d) {
  if (f[kAT_VAUX_CONTROL] != kPACK_VAUX_CONTROL) return;
  const u8 b = f[kAT_VAUX_CONTROL + 3];
  if (b & 0x40) d->contentFlags |= kDEF_CONTENT_DV_FS;
  if (!(b & 0x10)) d->contentFlags |= kDEF_CONTENT_PROGRESSIVE;
}

}  // namespace

bool DV_STD_FRAME2DATADESCRIPTION(const u8 *f, u32 length, DEF_DATADESCRIPTION *d) {
  if (!f || !d || length < kDV_STD_MIN_FRAME_BYTES) return false;
  const bool valid = dv_kinds::header_block(f);
  const bool dvcpro = dv_kinds::dvcpro_header(f);
  if (valid) {
    d->mediaClass = kDEF_CLASS_MUXED;
    d->dataFormat = kDEF_DF_DV;
    d->contentFlags = kDEF_CONTENT_VIDEO;
    d->depth = 32;
  }
  describe_system(f, dvcpro, d);
  u32 runs = 1;
  if (dvcpro && f[kDV_STD_AT_VAUX_SOURCE] == kDV_PACK_VAUX_SOURCE) runs = describe_dvcpro(f, d);
  runs = describe_audio(f, length, dvcpro, runs, d);
  describe_control(f, d);
  d->frameBytes *= runs;
  d->bytesPerFrame = d->frameBytes;
  return valid;
}

// ---- audio out ------------------------------------------------------------------------------

namespace {

// Samples are stored as the frame carries them, most significant byte first.
void copy_sample(s16 *dst, const u8 *src) { std::memcpy(dst, src, 2); }

struct Outputs {
  s16 *interleaved, *left, *right;
  u32 limit;
};

// Stores one sample at interleaved position p: in the interleaved buffer, or in the channel
// buffer of its channel (first: the first half of the sequences).
void store(const Outputs &o, u32 p, bool first_channel, const u8 *be) {
  if (o.interleaved && p < o.limit) copy_sample(o.interleaved + p, be);
  else if (first_channel && o.left && p / 2 < o.limit) copy_sample(o.left + p / 2, be);
  else if (!first_channel && o.right && p / 2 < o.limit) copy_sample(o.right + p / 2, be);
}

void extract_16(const u8 *frame, const System &s, const Outputs &o) {
  const u32 half = s.sequences / 2;
  for (u32 i = 0; i < s.sequences; ++i) {
    for (u32 j = 0; j < kAUDIO_BLOCKS; ++j) {
      const u8 *data = frame + audio_block(i, j) + kAUDIO_DATA_IN_BLOCK;
      for (u32 k = 0; k < kSLOTS_16; ++k) store(o, s.place[9 * i + j] + s.stride * k, i < half, data + 2 * k);
    }
  }
}

void extract_12(const u8 *frame, const System &s, const Outputs &o) {
  const u32 half = s.sequences / 2;
  for (u32 i = 0; i < half; ++i) {
    for (u32 j = 0; j < kAUDIO_BLOCKS; ++j) {
      const u8 *data = frame + audio_block(i, j) + kAUDIO_DATA_IN_BLOCK;
      for (u32 g = 0; g < kGROUPS_12; ++g) {
        const u8 *b = data + 3 * g;
        u8 first[2], second[2];
        bytes::put_u16_be(first, _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(u16(b[0] << 4 | b[2] >> 4)));
        bytes::put_u16_be(second, _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(u16(b[1] << 4 | (b[2] & 0xF))));
        store(o, s.place[9 * i + j] + s.stride * g, true, first);
        store(o, s.place[9 * (i + half) + j] + s.stride * g, false, second);
      }
    }
  }
}

void describe_extracted(u8 mono, const System &s, const DEF_DATADESCRIPTION *frame_desc, DEF_DATADESCRIPTION *a,
                        const u8 *frame) {
  a->mediaClass = kDEF_CLASS_AUDIO;
  a->dataFormat = kDEF_DF_AUDIO;
  if (frame_desc) a->sampleRate = frame_desc->bits == 12 ? DEF_RATE(32000) : frame_desc->sampleRate;
  a->bits = 16;
  a->sampleFormat = kDEF_SAMPLES_BIG_ENDIAN;
  a->channels = mono ? 1 : 2;
  a->samplesPerFrame = (frame[kDV_STD_AT_AAUX_SOURCE + 1] & 0x3F) + min_samples(s, a->sampleRate);
  a->audioBytesPerFrame = u32(a->channels) * a->samplesPerFrame * 2;
}

}  // namespace

u16 _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(u16 code) {
  const u16 x = code < 0x800 ? code : u16(code + 0xF000);
  const s32 e = (x >> 8) & 0xF;
  if (e < 2 || e > 13) return x;
  if (e <= 7) {
    const s32 s = e - 1;
    return u16((x - (s << 8)) << s);
  }
  const s32 s = 14 - e;
  return u16(((x + (s << 8) + 1) << s) - 1);
}

void DV_STD_EXTRACT_AUDIO_SAMPLES(u8 mono, const u8 *frame, s16 *interleaved, s16 *left, s16 *right,
                                  const DEF_DATADESCRIPTION *frame_desc, DEF_DATADESCRIPTION *audio_desc) {
  if (!frame) return;
  const System &s = system_of(frame);
  if (audio_desc) describe_extracted(mono, s, frame_desc, audio_desc, frame);
  if (frame[kDV_STD_AT_AAUX_SOURCE] != kDV_PACK_AAUX_SOURCE || !frame_desc || !(interleaved || left || right)) return;
  // The description tells how many bytes the caller holds; a frame whose header names the
  // larger system is not read past them.
  if (s.frameBytes > frame_desc->frameBytes) return;
  u32 limit = u16(4 * frame_desc->samplesPerFrame);
  if (mono) limit /= 2;
  const Outputs o{.interleaved = interleaved, .left = left, .right = right, .limit = limit};
  if (frame_desc->bits == 16) extract_16(frame, s, o);
  else if (frame_desc->bits == 12) extract_12(frame, s, o);
}

// ---- audio in -------------------------------------------------------------------------------

u32 dv_write_pack(u32 pack_id, u8 *pack, u16 samples_per_frame, u16 sequences) {
  pack[0] = u8(pack_id);
  switch (pack_id) {
    case kDV_PACK_AAUX_SOURCE:
      // LF and the reserved bit set, AF_SIZE 20, 22 or 24 (48 kHz, 16 bits).
      pack[1] = samples_per_frame == 1600 ? 0xD4 : samples_per_frame == 1602 ? 0xD6 : 0xD8;
      pack[2] = 0;
      pack[3] = u8((pack[3] & 0xC0) | (sequences == 12 ? 0x20 : 0));
      pack[4] = u8(pack[4] & 0xC0);
      break;
    case kDV_PACK_AAUX_CONTROL:
      pack[1] = 0x1C;
      pack[2] = 0xCF;
      pack[3] = 0xA0;
      pack[4] = 0xFF;
      break;
    default:
      std::memset(pack + 1, 0xFF, 4);
      break;
  }
  return kDV_STD_PACK_BYTES;
}

void _DV_STD_MUX_FORMAT_AUDIODIFS(s16 sequences, u8 *frame, u32, u32, u32, u16 samples_per_frame) {
  for (s16 i = 0; i < sequences && i < 12; ++i)
    for (u32 j = 0; j < kAUDIO_BLOCKS; ++j)
      dv_write_pack(dv_aaux_packs_dist[i][j], frame + audio_block(u32(i), j) + kAUDIO_PACK_IN_BLOCK, samples_per_frame,
                    u16(sequences));
}

void DV_STD_MUX_AUDIO_SAMPLES(u8 *frame, const s16 *interleaved, u32, u16, u16 bits, u8 source_big_endian,
                              u16 samples_per_frame) {
  if (!frame) return;
  const System &s = system_of(frame);
  _DV_STD_MUX_FORMAT_AUDIODIFS(s16(s.sequences), frame, 0, 0, 0, samples_per_frame);
  if (!interleaved || bits != 16) return;
  // The shuffle reaches a few positions past the frame's samples: those come from nothing
  // the caller gave and stay silent.
  const u32 given = 2u * samples_per_frame;
  for (u32 i = 0; i < s.sequences; ++i) {
    for (u32 j = 0; j < kAUDIO_BLOCKS; ++j) {
      u8 *data = frame + audio_block(i, j) + kAUDIO_DATA_IN_BLOCK;
      for (u32 k = 0; k < kSLOTS_16; ++k) {
        const u32 p = s.place[9 * i + j] + s.stride * k;
        u8 *slot = data + 2 * k;
        if (p >= given) std::memset(slot, 0, 2);
        else if (source_big_endian) std::memcpy(slot, interleaved + p, 2);
        else bytes::put_u16_be(slot, u16(interleaved[p]));
      }
    }
  }
}

void DV_STD_SILENCE_AUDIO_SAMPLES(u8 first_channel_only, u8 *frame) {
  if (!frame) return;
  const System &s = system_of(frame);
  const u32 sequences = first_channel_only ? s.sequences / 2 : s.sequences;
  for (u32 i = 0; i < sequences; ++i)
    for (u32 j = 0; j < kAUDIO_BLOCKS; ++j)
      std::memset(frame + audio_block(i, j) + kAUDIO_DATA_IN_BLOCK, 0, kAUDIO_DATA_BYTES);
}

// ---- metadata -------------------------------------------------------------------------------

namespace {

u16 bcd(u8 b, u8 tens_mask) { return u16((b & 0xF) + 10 * ((b >> 4) & tens_mask)); }

}  // namespace

void DV_STD_SCAN_FOR_METADATA(const u8 *f, DV_STD_METADATA *out) {
  if (!f || !out) return;
  if (f[kAT_VAUX_CAPTION] == kPACK_VAUX_CAPTION) {
    std::memcpy(out->caption, f + kAT_VAUX_CAPTION + 1, 4);
    out->captionFlag = kDV_CAPTION_PRESENT;
  }
  if (f[kAT_SUBCODE_TC] == kPACK_SUBCODE_TC) {
    const u8 *tc = f + kAT_SUBCODE_TC + 1;
    out->timecodeSource = kDV_TIMECODE_VITC;
    out->frames = bcd(tc[0], 3);
    out->seconds = bcd(tc[1], 7);
    out->minutes = bcd(tc[2], 7);
    out->hours = bcd(tc[3], 3);
  }
  if (f[kAT_SUBCODE_BG] == kPACK_SUBCODE_BG) out->binaryGroup = bytes::get_u32_le(f + kAT_SUBCODE_BG + 1);
}
