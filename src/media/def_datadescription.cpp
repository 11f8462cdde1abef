// Data descriptions: stored form, text form, meter values.
#include "def_datadescription.h"

#include <cmath>
#include <cstring>

#include "bytes.h"
#include "code_texts.h"
#include "def_dataformats.h"
#include "dv_kinds.h"
#include "qx_files.h"
#include "qx_str.h"

namespace {

// Offsets of the stored form.
enum : u32 {
  // These are byte positions in a fixed layout of 1276 bytes. The field walk in stored_fields has
  // to land on them: four 32-bit numbers from 72 put the duration at 88, and its 16 bytes put the
  // frame count at 104.
  kAT_CLASS = 72,
  kAT_DURATION = 88,
  kAT_FRAMES = 104,
  kAT_CODEC_DATA_LENGTH = 148,
  kAT_CODEC = 252,
  kAT_FRAME_BYTES = 260,
  kAT_SAMPLE_DESC_LENGTH = 274,
};
// The last field must end exactly at the record's end: 274 + 2 length bytes + 1000 data bytes =
// 1276. These checks cover only the constants, not the order or widths used in stored_fields.
static_assert(kAT_SAMPLE_DESC_LENGTH + 2 + kDEF_SAMPLE_DESC_MAX == kDEF_DATADESCRIPTION_SIZE);
static_assert(kAT_CODEC_DATA_LENGTH + 2 + kDEF_CODEC_DATA_MAX == kAT_CODEC);

// Rates from 65536 Hz up, whose stored low words stand for them.
constexpr u32 kHIGH_RATES[] = {88200, 96000, 176400, 192000};

}  // namespace

u32 DEF_RATE_TO_STORED(u64 rate) { return u32(rate); }

u64 DEF_RATE_FROM_STORED(u32 stored) {
  // Undoes the cut to 32 bits for the listed rates. 96000 Hz is 0x177000000 and is stored as
  // 0x77000000, which read literally would be 30464 Hz; the match restores 96000. A stored 48000
  // Hz matches no entry and comes back unchanged.
  for (u32 hz : kHIGH_RATES)
    if (u32(DEF_RATE(hz)) == stored) return DEF_RATE(hz);
  return stored;
}

void DEF_DATADESCRIPTION_CLEAR(DEF_DATADESCRIPTION *desc) {
  if (desc) *desc = DEF_DATADESCRIPTION{};
}

namespace {

// The stored form's fields in their order, little-endian, each number as wide as its member:
// one list drives both directions. The two lengths are limited to their fields either way.
template <class Io, class Desc>
void stored_fields(Io &io, Desc *d) {
  // The first 72 bytes belong to no member: written as zeros, passed over on reading.
  io.skip(kAT_CLASS);
  // The overload of num is picked by the member's type, so changing a member's width in the struct
  // also changes the stored layout and moves every later field.
  io.num(d->mediaClass);
  io.num(d->dataFormat);
  io.num(d->subFormat);
  io.num(d->contentFlags);
  io.duration(d->duration);
  io.num(d->frames);
  io.num(d->totalBytes);
  io.num(d->bytesPerFrame);
  io.num(d->sampleFormat);
  io.num(d->audioFlags);
  io.num(d->channels);
  io.num(d->bits);
  // The member has 64 bits but its field only 32. Passing it to num would write 8 bytes and shift
  // everything after it by 4.
  io.rate(d->sampleRate);
  io.num(d->samplesPerFrame);
  io.num(d->audioBytesPerFrame);
  io.counted(d->codecDataLength, d->codecData, kDEF_CODEC_DATA_MAX);
  io.num(d->codec);
  // Bytes 256 to 259 hold no member; the gap keeps frameBytes at 260.
  io.skip(4);
  io.num(d->frameBytes);
  io.num(d->frameRate);
  io.num(d->width);
  io.num(d->height);
  io.num(d->depth);
  io.counted(d->sampleDescLength, d->sampleDesc, kDEF_SAMPLE_DESC_MAX);
}

u16 limited(u16 length, u16 max) { return length > max ? max : length; }

struct Put {
  bytes::FixedWriter w;
  void skip(u32 n) { w.zeros(n); }
  void num(u16 v) { w.u16_le(v); }
  void num(u32 v) { w.u32_le(v); }
  void num(u64 v) { w.u64_le(v); }
  void num(float v) { w.f32_le(v); }
  void duration(const QXD_DURATION &v) { QXD_PACK(&v, w.reserve(16), false); }
  void rate(u64 v) { w.u32_le(DEF_RATE_TO_STORED(v)); }
  // Writes the whole array whatever the length says, so the fields after it stay at fixed offsets.
  // Get::counted consumes the same number of bytes.
  void counted(u16 length, const u8 *data, u16 max) {
    w.u16_le(limited(length, max));
    w.bytes(data, max);
  }
};

struct Get {
  bytes::Reader r;
  void skip(u32 n) { r.skip(n); }
  void num(u16 &v) { v = r.u16_le(); }
  void num(u32 &v) { v = r.u32_le(); }
  void num(u64 &v) { v = r.u64_le(); }
  void num(float &v) { v = r.f32_le(); }
  void duration(QXD_DURATION &v) { QXD_UNPACK(r.take(16), &v, false); }
  void rate(u64 &v) { v = DEF_RATE_FROM_STORED(r.u32_le()); }
  void counted(u16 &length, u8 *data, u16 max) {
    // A stored length above the array size is cut here, so code that later trusts the length stays
    // inside the array.
    length = limited(r.u16_le(), max);
    r.bytes(data, max);
  }
};

}  // namespace

void DEF_DATADESCRIPTION_ENCODE(const DEF_DATADESCRIPTION *d, u8 *out) {
  if (!out) return;
  // Clearing comes before the test of d, so a null description still yields 1276 zero bytes. The
  // caller's buffer must have room for all of them.
  std::memset(out, 0, kDEF_DATADESCRIPTION_SIZE);
  if (!d) return;
  Put put{bytes::FixedWriter(out, kDEF_DATADESCRIPTION_SIZE)};
  stored_fields(put, d);
}

void DEF_DATADESCRIPTION_DECODE(const u8 *in, DEF_DATADESCRIPTION *d) {
  if (!d) return;
  // Clearing first means that null input leaves an all-zero description rather than the old
  // contents.
  DEF_DATADESCRIPTION_CLEAR(d);
  if (!in) return;
  Get get{bytes::Reader(in, kDEF_DATADESCRIPTION_SIZE)};
  stored_fields(get, d);
}

// ---- text form ------------------------------------------------------------------------------

namespace {

using CodeText = code_texts::Row<u32>;

const CodeText kDEPTH_TEXTS[] = {
    {.code = 4, .text = ", 8 BPP"},
    {.code = 5, .text = ", 16 BPP"},
    {.code = 6, .text = ", 24 BPP"},
    {.code = 7, .text = ", 32 BPP"},
};

const CodeText kRATE_TEXTS[] = {
    {.code = 96000, .text = " 96KHz"},
    {.code = 48000, .text = " 48KHz"},
    {.code = 44100, .text = " 44.1KHz"},
    {.code = 32000, .text = " 32KHz"},
};

const CodeText kSAMPLE_FORMAT_TEXTS[] = {
    {.code = kDEF_SAMPLES_BIG_ENDIAN, .text = " Big Endian"},
    {.code = kDEF_SAMPLES_LITTLE_ENDIAN, .text = " Little Endian"},
    {.code = kDEF_SAMPLES_NATIVE, .text = " Native Endian"},
};

// A null piece adds nothing, which lets add_video pass the result of a table search straight in: a
// depth of 32 has no row and leaves no text.
void add(StringPtr text, const char *piece) {
  if (piece) STR_ADD(text, QXP(piece));
}

void add_video(const DEF_DATADESCRIPTION *d, StringPtr text) {
  add(text, " - Video ");
  STR_ADD_NUM(text, d->width);
  add(text, " x ");
  STR_ADD_NUM(text, d->height);
  add(text, code_texts::find(kDEPTH_TEXTS, d->depth));
  add(text, ", ");
  Str255 rate;
  FLOAT_TO_PSTRING(d->frameRate, rate);
  STR_ADD(text, rate);
  add(text, " fps");
  if (const MOVIES_DV_KIND *k = dv_kinds::find(d->codec)) add(text, k->text);
  if (d->contentFlags & kDEF_CONTENT_16_9) add(text, " 16:9");
}

void add_audio(const DEF_DATADESCRIPTION *d, StringPtr text) {
  add(text, " - Audio ");
  STR_ADD_NUM(text, d->bits);
  add(text, " bits, ");
  STR_ADD_NUM(text, d->channels);
  add(text, " channels, ");
  // Only whole-hertz rates have a text; a rate with a fraction is "??" like any other.
  const char *rate = (d->sampleRate & 0xFFFF) ? nullptr : code_texts::find(kRATE_TEXTS, DEF_RATE_HZ(d->sampleRate));
  add(text, rate ? rate : " ??KHz");
  if (d->audioFlags & kDEF_AUDIO_LOCKED) add(text, " Locked");
  // Formats without a row are shown by their own four-character code, as happens for
  // kDEF_SAMPLES_DV.
  if (const char *f = code_texts::find(kSAMPLE_FORMAT_TEXTS, d->sampleFormat)) {
    add(text, f);
  } else {
    Str255 code;
    FT_OSType_TO_TEXT(d->sampleFormat, code);
    add(text, " ");
    STR_ADD(text, code);
  }
}

}  // namespace

void DEF_DATADESCRIPTION_TOSTRING(const DEF_DATADESCRIPTION *d, StringPtr text) {
  if (!text) return;
  text[0] = 0;
  if (!d) return;
  // For an unknown data format the lookup has already put "Unknown" into text, so that word alone
  // is the result and no other piece follows.
  if (!DEF_DATAFORMATS_TYPE2NAME(d->dataFormat, nullptr, text)) return;
  Str255 piece;
  // A failed lookup also writes "Unknown", but into piece, which is then not added: an unlisted
  // subformat is simply left out.
  if (d->subFormat && DEF_DATAFORMATS_SUBTYPE2NAME(d->subFormat, nullptr, nullptr, piece)) {
    add(text, " - ");
    STR_ADD(text, piece);
  }
  if (d->duration.total) {
    add(text, " - ");
    QXD_TO_STRING(&d->duration, piece);
    STR_ADD(text, piece);
  }
  if (d->contentFlags & kDEF_CONTENT_VIDEO) add_video(d, text);
  // The mask covers three bits, so any one of them brings in the audio piece. A file with picture
  // and sound gets both pieces, video first.
  if (d->contentFlags & kDEF_CONTENT_AUDIO) add_audio(d, text);
}

// ---- meter values ---------------------------------------------------------------------------

namespace {

constexpr double kVU_FLOOR_DB = -51.0;   // meter value 0
constexpr double kVU_SPAN_DB = 60.0;     // up to +9 dB, meter value 255
constexpr double kVU_LINEAR_0DB = 11626.0;
constexpr u16 kVU_FULL = 255;

// The whole part as a 16-bit number; out-of-range readings wrap like the original's
// conversion did within the 32-bit range, and never invoke an undefined conversion.
u16 truncate16(double v) {
  // Only NaN differs from itself; it reads as 0.
  if (!(v == v)) return 0;
  // From here up the cast to s32 could overflow, so the low 16 bits of the largest value are
  // returned: 65535, which limit_full turns into 255.
  if (v >= 2147483647.0) return u16(0x7FFFFFFF);
  if (v <= -2147483648.0) return u16(0x80000000u);
  return u16(s32(v));
}

u16 limit_full(double value) {
  const u16 v = truncate16(value);
  return v < 256 ? v : kVU_FULL;
}

// Each dB is 255 / 60 = 4.25 steps: 0 dB gives 51 * 4.25 = 216.75, cut to 216, and +9 dB gives
// 255. The floor test must come first, because a negative product such as -1.0 would wrap to 65535
// and show as full scale.
u16 scale_db(double db) { return db < kVU_FLOOR_DB ? 0 : limit_full((db - kVU_FLOOR_DB) * kVU_FULL / kVU_SPAN_DB); }

}  // namespace

u16 DEF_DATAFORMATS_CALCULATE_VU(s32 kind, s32 mode, float reading, float *level_db, u8 *over) {
  // Unscaled readings skip the limit to 255 and return before either output is touched.
  if (mode != kDEF_VU_MODE_SCALED) return truncate16(reading);
  switch (kind) {
    case kDEF_VU_DB_MINUS_6: {
      // This kind reports a fixed level of 0 and no overload; only the returned meter value
      // follows the reading. A reading of -6 becomes 0 dB and returns 216.
      if (level_db) *level_db = 0.0f;
      if (over) *over = 0;
      return scale_db(double(reading) + 6.0);
    }
    case kDEF_VU_LINEAR_HUNDREDTHS:
    case kDEF_VU_LINEAR: {
      // Both linear kinds meet on one scale: 116.26 in hundredths and 11626 plain are the same 0
      // dB amplitude.
      const double amplitude = kind == kDEF_VU_LINEAR_HUNDREDTHS ? double(reading) * 100.0 : double(reading);
      double db = 20.0 * std::log10(amplitude / kVU_LINEAR_0DB);
      // The negated test also catches NaN, which log10 gives for a negative amplitude; a plain
      // "less than" would let it through. An amplitude of 0 gives minus infinity and lands on the
      // floor too, so both return 0. An amplitude of 1162.6 is -20 dB and returns 131.
      if (!(db >= kVU_FLOOR_DB)) db = kVU_FLOOR_DB;
      if (level_db) *level_db = float(db);
      // Strictly above 0 dB: an amplitude of exactly 11626 is not over.
      if (over) *over = db > 0.0;
      return scale_db(db);
    }
    default:
      // Other kinds are taken as already being on the meter scale, so 300 returns 255. The two
      // outputs are not written here.
      return limit_full(reading);
  }
}
