// AIFF and AIFF-C: the chunk walk of the reader, the header writer and its write filter.
#include "dff_aiff.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "code_texts.h"
#include "def_dataformats.h"
#include "def_fileformats.h"
#include "qx_date.h"
#include "qx_str.h"

namespace {

// Describes AIFF and AIFF-C files on the open and writes their headers. On the read side the file
// hook walks the chunks with synchronous reads, fills the object's description from COMM and the
// sound chunk, and hands the outcome to the common read handler. On the write side the header is
// built whole from the description and the running counts and queued as one job at position 0. The
// write filter recognises that job by its value and turns its completion into messages.
constexpr u32 kFORM = FOURCC("FORM");
constexpr u32 kAIFF = FOURCC("AIFF");
constexpr u32 kAIFC = FOURCC("AIFC");
constexpr u32 kCOMM = FOURCC("COMM");
constexpr u32 kSSND = FOURCC("SSND");
constexpr u32 kAPCM = FOURCC("APCM");
constexpr u32 kFVER = FOURCC("FVER");
constexpr u32 kWAVE_CHUNK = FOURCC("wave");

constexpr u32 kCOMM_AIFF_BYTES = 26;  // chunk header, channels, frames, bits, rate
constexpr u32 kCOMM_AIFC_BYTES = 30;  // and the compression type
constexpr u32 kSSND_BYTES = 16;

const code_texts::Row<u32> kCOMPRESSION_NAMES[] = {
    {.code = FOURCC("NONE"), .text = "not compressed"},
    {.code = FOURCC("twos"), .text = "16-bit big-endian"},
    {.code = FOURCC("sowt"), .text = "16-bit little-endian"},
    {.code = FOURCC("in24"), .text = "24-bit integer"},
    {.code = FOURCC("in32"), .text = "32-bit integer"},
    {.code = FOURCC("fl32"), .text = "32-bit floating point"},
    {.code = FOURCC("fl64"), .text = "64-bit floating point"},
    {.code = FOURCC("ima4"), .text = "IMA 4:1"},
    {.code = FOURCC("ulaw"), .text = "\xB5Law 2:1"},
    {.code = FOURCC("alaw"), .text = "ALaw 2:1"},
    {.code = FOURCC("MAC3"), .text = "MACE 3:1"},
    {.code = FOURCC("MAC6"), .text = "MACE 6:1"},
};

// These three formats go out as plain AIFF, which has no field for a compression type; any other
// makes the file AIFF-C.
bool compressed(u32 sample_format) {
  return sample_format != 0 && sample_format != kDEF_SAMPLES_NATIVE && sample_format != kDEF_SAMPLES_BIG_ENDIAN;
}

// Read side ---------------------------------------------------------------------------

struct Walk {
  u32 form = 0;
  bool comm = false;
};

// c starts at the chunk's id, so offsets count its 8 header bytes: the channels lie at 8, and the
// compression type at 26 exists only in AIFF-C.
void parse_comm(DFF_FILE *d, const u8 *c, u32 form) {
  d->desc.channels = bytes::get_u16_be(c + 8);
  d->desc.frames = bytes::get_u32_be(c + 10);
  d->desc.bits = bytes::get_u16_be(c + 14);
  d->desc.sampleRate = _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(c + 16);
  d->desc.sampleFormat = form == kAIFC ? bytes::get_u32_be(c + 26) : kDEF_SAMPLES_NATIVE;
}

// One chunk at pos; false ends the walk.
bool walk_chunk(DFF_FILE *d, QX_FS_FILE *f, u64 pos, u32 id, Walk *w) {
  u8 c[kCOMM_AIFC_BYTES] = {};
  switch (id) {
    case kFORM:
      if (!_DFF_READ_AT(d, f, c, 12, pos)) return false;
      w->form = bytes::get_u32_be(c + 8);
      return w->form == kAIFF || w->form == kAIFC;
    case kCOMM: {
      // A COMM met before any FORM gives 0 here and is passed over, as its layout is not yet
      // known.
      const u32 n = w->form == kAIFF ? kCOMM_AIFF_BYTES : w->form == kAIFC ? kCOMM_AIFC_BYTES : 0;
      if (n && _DFF_READ_AT(d, f, c, n, pos)) {
        parse_comm(d, c, w->form);
        w->comm = true;
      }
      return true;
    }
    case kSSND:
    case kAPCM:
      if (!_DFF_READ_AT(d, f, c, kSSND_BYTES, pos)) return false;
      if (bytes::get_u32_be(c + 4) != 0) d->desc.totalBytes = bytes::get_u32_be(c + 4);
      // The walk ends at the sound data whether or not its size was given; a size of 0 leaves
      // totalBytes as it was.
      return false;
    default:
      return true;
  }
}

void describe_audio(DFF_FILE *d, u32 form) {
  DEF_DATADESCRIPTION &x = d->desc;
  x.contentFlags = x.channels == 2 ? kDEF_CONTENT_AUDIO_STEREO : kDEF_CONTENT_AUDIO_FIRST;
  x.mediaClass = kDEF_CLASS_AUDIO;
  x.dataFormat = kDEF_DF_AUDIO;
  x.subFormat = form;
  const u64 rate = DEF_RATE_HZ(x.sampleRate);
  const DFF_FRAME_RATE r = _DFF_CURRENT_FRAME_RATE();
  // With less than one sample per video frame no duration is set, but the rest of the description
  // stands. At 30000/1001 a rate of 29 stops here (29029 < 30000) and 30 passes (30030).
  if (rate == 0 || rate * r.den < r.num) return;
  // At the exact rate: 48048 samples are 30 frames of 29.97, not 29 and a remainder.
  const u64 video = _DFF_WHOLE_FRAMES(x.frames, rate);
  QXD_MAKE_FROM_FRAMES(&x.duration, u32(video > 0xFFFFFFFFu ? 0xFFFFFFFFu : video));
}

// Write side --------------------------------------------------------------------------

// The counted compression name padded to an even length, as COMM carries it.
void padded_name(u32 type, u8 *name, u32 *bytes_out) {
  DFF_AIFF_COMPRESSION_NAME(type, name);
  u32 n = 1u + name[0];
  // The length byte counts too: "not compressed" takes 1 + 14 = 15 bytes and gets a zero to make
  // 16, while "IMA 4:1" takes 8 and needs none.
  if (n & 1) name[n++] = 0;
  *bytes_out = n;
}

void _DFF_AIFF_PROPS_WRITE_TAG(bytes::Writer &w, u32 id, u32 size) {
  w.u32_be(id);
  w.u32_be(size);
}

}  // namespace

// With no readSamples entry, an AIFF file is opened and described through this record but its
// samples are not read.
const DFF_DRIVER DFF_AIFF_DRIVER = {
    .name = "AIFF",
    .formats = {kDEF_FF_AIFF},
    .readHook = _DFF_AIFF_READ_QXFS_HOOK,
    .writeHeader = _DFF_AIFF_PROPS_TO_HEADER,
    .writeFilter = _DFF_AIFF_WRITE_QXFS_HOOK,
    .opens = kDFF_OPENS_ALL,
};

void DFF_AIFF_DOUBLE_TO_X80(double value, u8 out[10]) {
  std::memset(out, 0, 10);
  // Zero, infinities and NaN leave the ten bytes zero.
  if (!(value != 0) || !std::isfinite(value)) return;
  u16 sign = 0;
  if (value < 0) {
    sign = 0x8000;
    value = -value;
  }
  int e = 0;
  const double m = std::frexp(value, &e);  // value = m x 2^e, m in [0.5, 1)
  // m below 1 keeps the product under 2^64, and m of at least 0.5 sets the top bit, which this
  // format stores explicitly. 44100 has e = 16, giving exponent 0x400E and a mantissa beginning
  // 0xAC44.
  const u64 mantissa = u64(std::ldexp(m, 64));
  bytes::put_u16_be(out, u16(sign | u16(e - 1 + 16383)));
  bytes::put_u64_be(out + 2, mantissa);
}

double DFF_AIFF_X80_TO_DOUBLE(const u8 in[10]) {
  const u16 se = bytes::get_u16_be(in);
  const int e = se & 0x7FFF;
  const u64 mantissa = bytes::get_u64_be(in + 2);
  if (e == 0x7FFF) return 0;  // infinities and NaNs are no rate
  // The mantissa is an integer with 63 fraction bits, hence the extra 63: 0x400E gives 2^-48,
  // which brings 0xAC44 followed by zeros back to 44100.
  const double v = std::ldexp(double(mantissa), e - 16383 - 63);
  return (se & 0x8000) ? -v : v;
}

u64 _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(const u8 in[10]) {
  const double v = DFF_AIFF_X80_TO_DOUBLE(in);
  // Written as a negated test so that a NaN also falls back to 44100, like zero, negative and too
  // large rates.
  if (!(v >= 1) || v >= 4294967296.0) return DEF_RATE(44100);
  const double whole = std::floor(v);
  return DEF_RATE(u32(whole)) | u64(u32(std::trunc((v - whole) * 1000)));
}

void DFF_AIFF_COMPRESSION_NAME(u32 type, StringPtr name) {
  if (const char *text = code_texts::find(kCOMPRESSION_NAMES, type))
    STR_C2P(text, name);
  else
    STR_C2P(bytes::fourcc_text(type).c_str(), name);
}

// The answer is true even when nothing was recognised; callers must look at desc.dataFormat, which
// is set only after a COMM with nonzero bits, rate and channels.
bool _DFF_AIFF_HEADER_TO_PROPS(DFF_FILE *d, QX_FS_FILE *f) {
  const u64 size = _DFF_FILE_SIZE(f);
  Walk w;
  for (u64 pos = 0; pos + 8 <= size;) {
    u8 head[8];
    if (!_DFF_READ_AT(d, f, head, 8, pos)) break;
    const u32 id = bytes::get_u32_be(head), chunk = bytes::get_u32_be(head + 4);
    if (!walk_chunk(d, f, pos, id, &w)) break;
    // FORM is stepped into, past its id, size and type, since the other chunks lie inside it.
    // Others are skipped with their pad byte: a size of 5 moves 14 bytes on.
    pos += id == kFORM ? 12 : 8 + u64(chunk) + (chunk & 1);
  }
  if (w.comm && d->desc.bits && d->desc.sampleRate && d->desc.channels) describe_audio(d, w.form);
  return true;
}

s32 _DFF_AIFF_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user,
                             void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  if (msg == kQX_FSFILE_MSG_OPENED) {
    _DFF_AIFF_HEADER_TO_PROPS(d, f);
    // A file without a usable COMM is no AIFF the system can use.
    error = d->desc.dataFormat ? 0 : -1;
  }
  _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, static_cast<MEM_OBJ *>(job_data));
  return 1;
}

bool _DFF_AIFF_PROPS_TO_HEADER(DFF_FILE *d) {
  if (!d->file) return true;
  const DEF_DATADESCRIPTION &x = d->desc;
  const bool packed = compressed(x.sampleFormat);
  u8 name[258] = {};
  u32 name_bytes = 0;
  if (packed) padded_name(x.sampleFormat, name, &name_bytes);
  const u32 codec = packed ? x.codecDataLength : 0;
  // What AIFF-C adds to the plain header: FVER (12), the type (4), the name and an optional wave
  // chunk. For ima4 without codec data that is 12 + 4 + 8 = 24.
  const u32 extra = packed ? 12 + 4 + name_bytes + (codec ? 8 + codec : 0) : 0;
  // Capped so that the 32-bit chunk sizes below cannot wrap.
  const u32 data = u32(d->bytesWritten > 0xFFFFFFFFu - 64 - extra ? 0xFFFFFFFFu - 64 - extra : d->bytesWritten);
  u8 rate[10];
  DFF_AIFF_DOUBLE_TO_X80(double(x.sampleRate) / 65536.0, rate);

  bytes::Writer w;
  // 46 is the form type (4), the plain COMM (26) and SSND up to its data (16).
  _DFF_AIFF_PROPS_WRITE_TAG(w, kFORM, extra + data + 46);
  w.u32_be(packed ? kAIFC : kAIFF);
  if (packed) {
    _DFF_AIFF_PROPS_WRITE_TAG(w, kFVER, 4);
    w.u32_be(kDFF_AIFC_VERSION);
  }
  _DFF_AIFF_PROPS_WRITE_TAG(w, kCOMM, 18 + (packed ? 4 + name_bytes : 0));
  w.u16_be(x.channels);
  w.u32_be(u32(d->audioPosition));
  w.u16_be(x.bits);
  w.bytes(rate, sizeof rate);
  if (packed) {
    w.u32_be(x.sampleFormat);
    w.bytes(name, name_bytes);
    if (codec) {
      _DFF_AIFF_PROPS_WRITE_TAG(w, kWAVE_CHUNK, codec);
      w.bytes(x.codecData, codec);
    }
  }
  _DFF_AIFF_PROPS_WRITE_TAG(w, kSSND, data + 8);
  w.u32_be(0);
  w.u32_be(0);
  // One job for the whole header, so that its one completion tells whether all of it landed.
  const std::vector<u8> &h = w.data();
  // The job runs after this function returns, so the bytes must be copied: h dies with w.
  if (!QX_FS_FILE_WRITE(d->file, h.data(), h.size(), 0,
                        kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION | kQX_FSFILE_COPY_DATA,
                        reinterpret_cast<void *>(kDFF_JOB_HEADER)))
    return true;
  // Only the first header sets where the sound begins: 54 bytes in for plain AIFF, 78 for ima4
  // without codec data. Later rewrites go over the same place, so the header's length must not
  // change once samples follow it.
  if (!d->headerPlaced) {
    d->writePosition = d->dataStart = h.size();
    d->headerPlaced = 1;
  }
  return true;
}

s32 _DFF_AIFF_WRITE_QXFS_HOOK(QX_FS_FILE *, s32 msg, void *, u64, s32, void *, s32 error, void *user,
                              void *job_data) {
  // Completions of sample writes go on to the object's own handling.
  if (msg != kQX_FSFILE_MSG_WRITE_DONE || reinterpret_cast<std::uintptr_t>(job_data) != kDFF_JOB_HEADER) return 1;
  auto *d = static_cast<DFF_FILE *>(user);
  if (error) {
    // A header that did not land leaves a file that lies about its length.
    d->writeFailed = 1;
    // The first error of the close is kept.
    if (d->closing && !d->closeError) d->closeError = error;
    _DFF_LOG(d, "File Write Error", error);
  }
  if (d->firstHeader && !d->written) d->written = 1;
  // Ready goes out once, and only after a header that landed.
  if (!error && !d->readySent && d->written) {
    d->readySent = 1;
    _DFF_SEND(d, kDFF_MSG_READY);
  }
  _DFF_SEND(d, kDFF_MSG_WRITE_HEADER);
  return kDFF_FILTER_CONSUMED;
}
