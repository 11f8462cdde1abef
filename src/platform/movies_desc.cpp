// Sample descriptions: stored form <-> records, channel layouts, DV image descriptions.
#include "movies_desc.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "movies_atoms.h"
#include "movies_internal.h"
#include "pstr.h"
#include "record_fields.h"

namespace {

// The encoders build the whole stored form in a Writer and come here last, so a record they refuse
// leaves the handle as it was. The resize has to succeed before the copy, since the copy fills
// exactly w.size() bytes of the handle's block.
OSErr store(Handle h, const bytes::Writer &w) {
  if (!h) return paramErr;
  if (SetHandleSize(h, s64(w.size())) != noErr) return memFullErr;
  if (w.size()) std::memcpy(*h, w.data().data(), w.size());
  return noErr;
}

// Checks the size field; answers the stored size (<= n) or 0.
u32 stored_size(const u8 *p, std::size_t n, u32 minimum) {
  // The length test comes first because the next line reads four bytes; every caller passes a
  // minimum of at least 34. The stored size may be smaller than n, and the bytes after it are then
  // ignored: with minimum 86 and n 100, a size of 90 is accepted, while 85 and 101 both give 0.
  if (!p || n < minimum) return 0;
  u32 size = bytes::get_u32_be(p);
  if (size < minimum || size > n) return 0;
  return size;
}

// Removes every 'chan' atom from a list of extension atoms; keeps anything unreadable as is.
std::vector<u8> without_chan(const std::vector<u8> &ext) {
  std::vector<u8> out;
  MOVIES_ATOM_READER r(ext.data(), ext.size());
  MOVIES_ATOM a;
  u64 end = 0;
  while (r.next(&a)) {
    // Offsets count from the start of ext, so an atom is copied with its header, byte for byte.
    if (a.type != FOURCC("chan")) out.insert(out.end(), ext.begin() + long(a.offset), ext.begin() + long(a.offset + a.size));
    end = a.offset + a.size;
  }
  // After a read error the partial copy is dropped and the input comes back whole, with its 'chan'
  // atoms still in it.
  if (r.error()) return ext;
  // end is where the last atom stopped, so this carries over trailing bytes that the reader did
  // not hand out as an atom.
  out.insert(out.end(), ext.begin() + long(end), ext.end());
  return out;
}

}  // namespace

// ---- image descriptions --------------------------------------------------------------------

namespace {

using record_fields::Field;
using enum record_fields::Kind;

// The image description's numbers after its size field; the name, a counted string in 32
// bytes cut to length and zero-filled, is written beside the table.
constexpr u32 kIMAGE_NAME_AT = 50, kIMAGE_NAME_SLOT = 32;
// In these tables at is the byte offset in the stored form and member the offset in the record.
// Signed 16-bit members go through kU16 because the width is the same: a clutID of -1 is stored as
// 0xFFFF. One table serves both encode and decode, so an offset changed here changes both
// directions together.
constexpr Field kImageDesc[] = {
    {.at = 4, .kind = kU32, .member = offsetof(ImageDescription, cType)},
    {.at = 14, .kind = kU16, .member = offsetof(ImageDescription, dataRefIndex)},
    {.at = 16, .kind = kU16, .member = offsetof(ImageDescription, version)},
    {.at = 18, .kind = kU16, .member = offsetof(ImageDescription, revisionLevel)},
    {.at = 20, .kind = kU32, .member = offsetof(ImageDescription, vendor)},
    {.at = 24, .kind = kU32, .member = offsetof(ImageDescription, temporalQuality)},
    {.at = 28, .kind = kU32, .member = offsetof(ImageDescription, spatialQuality)},
    {.at = 32, .kind = kU16, .member = offsetof(ImageDescription, width)},
    {.at = 34, .kind = kU16, .member = offsetof(ImageDescription, height)},
    {.at = 36, .kind = kU32, .member = offsetof(ImageDescription, hRes)},
    {.at = 40, .kind = kU32, .member = offsetof(ImageDescription, vRes)},
    {.at = 44, .kind = kU32, .member = offsetof(ImageDescription, dataSize)},
    {.at = 48, .kind = kU16, .member = offsetof(ImageDescription, frameCount)},
    {.at = 82, .kind = kU16, .member = offsetof(ImageDescription, depth)},
    {.at = 84, .kind = kU16, .member = offsetof(ImageDescription, clutID)},
};
// Ties the name slot to its neighbours: 50 + 32 = 82 is where depth begins, and clutID at 84 with
// its 2 bytes ends the 86 fixed bytes.
static_assert(kIMAGE_NAME_AT + kIMAGE_NAME_SLOT == 82 && 84 + 2 == kMOVIES_IMAGE_DESC_SIZE, "image fields");

}  // namespace

// Writes the size, the table's numbers and the name into one reserved block of 86 bytes, then
// appends the extensions unchanged. A record with 20 bytes of extensions is stored with size 106.
OSErr MOVIES_IMAGE_DESC_ENCODE(const ImageDescription &d, Handle h) {
  u64 size = kMOVIES_IMAGE_DESC_SIZE + d.extensions.size();
  // The sum is taken in 64 bits, so the limit is tested before the size is narrowed to its 32-bit
  // field.
  if (size > 0x7FFFFFFF) return paramErr;
  bytes::Writer w;
  // All writes through this pointer come before w.bytes appends, because a growing buffer may
  // move.
  u8 *fixed = w.reserve(kMOVIES_IMAGE_DESC_SIZE);
  bytes::put_u32_be(fixed, u32(size));
  record_fields::encode(kImageDesc, &d, fixed, true);
  bytes::FixedWriter(fixed + kIMAGE_NAME_AT, kIMAGE_NAME_SLOT).pstring_field(d.name, kIMAGE_NAME_SLOT);
  w.bytes(d.extensions.data(), d.extensions.size());
  return store(h, w);
}

// Reverses the encoder. The record is not cleared first: the table, the name and the extensions
// overwrite its members, but characters of the name past its new length keep what they held.
bool MOVIES_IMAGE_DESC_DECODE(const u8 *p, std::size_t n, ImageDescription *out) {
  u32 size = stored_size(p, n, kMOVIES_IMAGE_DESC_SIZE);
  if (!size || !out) return false;
  record_fields::decode(kImageDesc, p, out, true);
  const u8 *name = p + kIMAGE_NAME_AT;
  // A stored length byte can claim up to 255, while the slot has room for 31 characters after it.
  // A claim of 200 becomes 31, which keeps the copy inside both the slot and out->name.
  const u8 len = std::min<u8>(name[0], kIMAGE_NAME_SLOT - 1);
  out->name[0] = len;
  std::memcpy(out->name + 1, name + 1, len);
  // The end is the stored size rather than n, so bytes after this description do not become
  // extensions.
  out->extensions.assign(p + kMOVIES_IMAGE_DESC_SIZE, p + size);
  return true;
}

ImageDescription MOVIES_MAKE_IMAGE_DESC(OSType codec, s16 width, s16 height) {
  ImageDescription d{};
  d.cType = codec;
  d.dataRefIndex = 0;
  d.version = 1;
  d.revisionLevel = 0;
  d.vendor = FOURCC("appl");
  d.temporalQuality = 0;
  d.spatialQuality = 0x400;
  d.width = width;
  d.height = height;
  // Resolutions are 16.16 fixed point: 0x48 in the upper half is 72, with no fraction.
  d.hRes = 0x480000;
  d.vRes = 0x480000;
  d.dataSize = 0;
  d.frameCount = 1;
  d.depth = 24;
  d.clutID = -1;
  return d;
}

// ---- sound descriptions --------------------------------------------------------------------

namespace {

// Every version starts with the head and the old numbers; version 1 adds its packet sizes,
// version 2 keeps fixed values in the old numbers and its real ones after its struct size.
constexpr Field kSoundHead[] = {
    {.at = 4, .kind = kU32, .member = offsetof(SoundDescription, dataFormat)},
    {.at = 14, .kind = kU16, .member = offsetof(SoundDescription, dataRefIndex)},
    {.at = 16, .kind = kU16, .member = offsetof(SoundDescription, version)},
    {.at = 18, .kind = kU16, .member = offsetof(SoundDescription, revlevel)},
    {.at = 20, .kind = kU32, .member = offsetof(SoundDescription, vendor)},
};
// These offsets hold in all three versions. For version 2 the encoder fills them from
// v2_old_numbers instead of from the caller's record.
constexpr Field kSoundV0[] = {
    {.at = 24, .kind = kU16, .member = offsetof(SoundDescription, numChannels)},
    {.at = 26, .kind = kU16, .member = offsetof(SoundDescription, sampleSize)},
    {.at = 28, .kind = kU16, .member = offsetof(SoundDescription, compressionID)},
    {.at = 30, .kind = kU16, .member = offsetof(SoundDescription, packetSize)},
    {.at = 32, .kind = kU32, .member = offsetof(SoundDescription, sampleRate)},
};
// Begins at 36, where the version 0 form ends. Version 2 uses the same bytes for other fields, so
// the version must be known before this table or kSoundV2 is applied.
constexpr Field kSoundV1[] = {
    {.at = 36, .kind = kU32, .member = offsetof(SoundDescription, samplesPerPacket)},
    {.at = 40, .kind = kU32, .member = offsetof(SoundDescription, bytesPerPacket)},
    {.at = 44, .kind = kU32, .member = offsetof(SoundDescription, bytesPerFrame)},
    {.at = 48, .kind = kU32, .member = offsetof(SoundDescription, bytesPerSample)},
};
// Two version 2 fields have no member in the record: the struct size at 36 and a constant at 52,
// in the gap between numAudioChannels and constBitsPerChannel. The encoder writes them by hand.
constexpr u32 kSOUND_V2_STRUCT_SIZE_AT = 36, kSOUND_V2_ALWAYS_7F_AT = 52;
// The rate is a double whose eight bytes travel as one 64-bit number; the assertion on
// sizeof(double) below guards that.
constexpr Field kSoundV2[] = {
    {.at = 40, .kind = kU64, .member = offsetof(SoundDescription, audioSampleRate)},
    {.at = 48, .kind = kU32, .member = offsetof(SoundDescription, numAudioChannels)},
    {.at = 56, .kind = kU32, .member = offsetof(SoundDescription, constBitsPerChannel)},
    {.at = 60, .kind = kU32, .member = offsetof(SoundDescription, formatSpecificFlags)},
    {.at = 64, .kind = kU32, .member = offsetof(SoundDescription, constBytesPerAudioPacket)},
    {.at = 68, .kind = kU32, .member = offsetof(SoundDescription, constLPCMFramesPerAudioPacket)},
};
static_assert(sizeof(double) == 8 && 68 + 4 == kMOVIES_SOUND_DESC_V2_SIZE, "sound fields");

// The old numbers as version 2 stores them.
SoundDescription v2_old_numbers() {
  // Shared by the encoder and MOVIES_MAKE_SOUND_DESC_V2, so a freshly made record already holds
  // what a decoder would read back. The sample rate is 1.0 in 16.16, and packetSize stays 0.
  SoundDescription d{};
  d.numChannels = 3;
  d.sampleSize = 16;
  d.compressionID = -2;
  d.sampleRate = 0x10000;
  return d;
}

}  // namespace

// The version picks the length of the fixed part, 36, 52 or 72 bytes, and with it the tables used.
// The head is common to all; the extensions follow directly after the fixed part.
OSErr MOVIES_SOUND_DESC_ENCODE(const SoundDescription &d, Handle h) {
  u32 fixed = d.version == 0 ? kMOVIES_SOUND_DESC_V0_SIZE
              : d.version == 1 ? kMOVIES_SOUND_DESC_V1_SIZE
              : d.version == 2 ? kMOVIES_SOUND_DESC_V2_SIZE
                               : 0;
  // 0 stands for a version that has no stored form, negative ones included.
  if (!fixed) return paramErr;
  u64 size = fixed + d.extensions.size();
  if (size > 0x7FFFFFFF) return paramErr;
  bytes::Writer w;
  u8 *p = w.reserve(fixed);
  bytes::put_u32_be(p, u32(size));
  record_fields::encode(kSoundHead, &d, p, true);
  if (d.version == 2) {
    const SoundDescription old = v2_old_numbers();
    record_fields::encode(kSoundV0, &old, p, true);
    // The decoder takes this number as the offset where the extensions start, so it must equal the
    // length of the fixed part.
    bytes::put_u32_be(p + kSOUND_V2_STRUCT_SIZE_AT, kMOVIES_SOUND_DESC_V2_SIZE);
    bytes::put_u32_be(p + kSOUND_V2_ALWAYS_7F_AT, 0x7F000000);
    record_fields::encode(kSoundV2, &d, p, true);
  } else {
    record_fields::encode(kSoundV0, &d, p, true);
    if (d.version == 1) record_fields::encode(kSoundV1, &d, p, true);
  }
  w.bytes(d.extensions.data(), d.extensions.size());
  return store(h, w);
}

// Reads the common head first, because the version found there decides how much more must be
// present and where the extensions begin. The record is cleared beforehand so that fields of
// another version read as 0.
bool MOVIES_SOUND_DESC_DECODE(const u8 *p, std::size_t n, SoundDescription *out) {
  u32 size = stored_size(p, n, kMOVIES_SOUND_DESC_V0_SIZE);
  if (!size || !out) return false;
  *out = SoundDescription{};
  record_fields::decode(kSoundHead, p, out, true);
  record_fields::decode(kSoundV0, p, out, true);
  u32 fixed = kMOVIES_SOUND_DESC_V0_SIZE;
  if (out->version == 1) {
    fixed = kMOVIES_SOUND_DESC_V1_SIZE;
    // stored_size vouched for 36 bytes only, so the longer fixed part is tested before its table
    // reads it.
    if (fixed > size) return false;
    record_fields::decode(kSoundV1, p, out, true);
  } else if (out->version == 2) {
    if (kMOVIES_SOUND_DESC_V2_SIZE > size) return false;
    record_fields::decode(kSoundV2, p, out, true);
    // The struct size may exceed the 72 bytes known here, and whatever lies between is skipped.
    // With a struct size of 80 in a description of 100 bytes, the extensions are the last 20. It
    // may neither cut into the known fields nor reach past the end.
    fixed = bytes::get_u32_be(p + kSOUND_V2_STRUCT_SIZE_AT);
    if (fixed < kMOVIES_SOUND_DESC_V2_SIZE || fixed > size) return false;
  } else if (out->version != 0) {
    return false;
  }
  out->extensions.assign(p + fixed, p + size);
  return true;
}

// With 16 bits and 2 channels, a packet and a sample take 2 bytes and a frame takes 4.
SoundDescription MOVIES_MAKE_SOUND_DESC_V1(OSType format, s16 channels, s16 bits, Fixed rate) {
  SoundDescription d{};
  d.dataFormat = format;
  d.dataRefIndex = 1;
  d.version = 1;
  d.numChannels = channels;
  d.sampleSize = bits;
  d.compressionID = -1;
  d.sampleRate = rate;
  d.samplesPerPacket = 1;
  d.bytesPerPacket = u32(bits / 8);
  d.bytesPerFrame = u32(bits / 8) * u32(channels);
  d.bytesPerSample = u32(bits / 8);
  return d;
}

SoundDescription MOVIES_MAKE_SOUND_DESC_V2(OSType format, u32 channels, u32 bits, double rate, u32 formatFlags) {
  SoundDescription d = v2_old_numbers();
  d.dataFormat = format;
  d.dataRefIndex = 1;
  d.version = 2;
  d.audioSampleRate = rate;
  d.numAudioChannels = channels;
  d.constBitsPerChannel = bits;
  d.formatSpecificFlags = formatFlags;
  // Here a sample is rounded up to whole bytes: 20 bits in 2 channels make 3 * 2 = 6 bytes per
  // packet, and a packet is one frame.
  d.constBytesPerAudioPacket = channels * bytes::ceil_div<u32>(bits, 8);
  d.constLPCMFramesPerAudioPacket = 1;
  return d;
}

// ---- timecode descriptions -----------------------------------------------------------------

namespace {

// The timecode description up to its definition's frame count; the source reference after it
// is one that writers differ on (some stop before it).
constexpr u32 kTIMECODE_SRC_REF_AT = 34;
// Offsets count from the start of the nested record. numFrames is a single raw byte at 12, so the
// last of the 14 stored bytes belongs to no field.
constexpr Field kTimeCodeDef[] = {
    {.at = 0, .kind = kU32, .member = offsetof(TimeCodeDef, flags)},
    {.at = 4, .kind = kU32, .member = offsetof(TimeCodeDef, fTimeScale)},
    {.at = 8, .kind = kU32, .member = offsetof(TimeCodeDef, frameDuration)},
    {.at = 12, .kind = kRaw, .member = offsetof(TimeCodeDef, numFrames), .count = 1},
};
// The nested definition has two lengths: wire is its 14 stored bytes, size what the compiler gives
// the struct in memory. The source reference is left out because the decoder must be able to do
// without it.
constexpr Field kTimecodeDesc[] = {
    {.at = 14, .kind = kU16, .member = offsetof(TimeCodeDescription, dataRefIndex)},
    {.at = 16, .kind = kU32, .member = offsetof(TimeCodeDescription, flags)},
    {.at = 20,
     .kind = kRecord,
     .member = offsetof(TimeCodeDescription, timeCodeDef),
     .sub = kTimeCodeDef,
     .wire = 14,
     .size = sizeof(TimeCodeDef)},
};
static_assert(20 + 14 == kTIMECODE_SRC_REF_AT && kTIMECODE_SRC_REF_AT + 4 == kMOVIES_TIMECODE_DESC_SIZE,
              "timecode fields");

}  // namespace

// The record has no extensions, so the stored form is 38 bytes long whatever the values. The type
// at offset 4 is what the decoder later tests.
OSErr MOVIES_TIMECODE_DESC_ENCODE(const TimeCodeDescription &d, Handle h) {
  bytes::Writer w;
  u8 *p = w.reserve(kMOVIES_TIMECODE_DESC_SIZE);
  bytes::put_u32_be(p, kMOVIES_TIMECODE_DESC_SIZE);
  bytes::put_u32_be(p + 4, TimeCodeMediaType);
  record_fields::encode(kTimecodeDesc, &d, p, true);
  bytes::put_u32_be(p + kTIMECODE_SRC_REF_AT, d.srcRef);
  return store(h, w);
}

bool MOVIES_TIMECODE_DESC_DECODE(const u8 *p, std::size_t n, TimeCodeDescription *out) {
  // Writers differ in what follows the definition; 34 bytes hold all of it.
  u32 size = stored_size(p, n, kTIMECODE_SRC_REF_AT);
  if (!size || !out || bytes::get_u32_be(p + 4) != TimeCodeMediaType) return false;
  record_fields::decode(kTimecodeDesc, p, out, true);
  // Decided by the stored size and not by n: a description of 34 to 37 bytes gets reference 0 even
  // if other data follows it.
  out->srcRef = size >= kMOVIES_TIMECODE_DESC_SIZE ? bytes::get_u32_be(p + kTIMECODE_SRC_REF_AT) : 0;
  return true;
}

TimeCodeDescription MOVIES_MAKE_TIMECODE_DESC(const TimeCodeDef &def) {
  TimeCodeDescription d{};
  d.timeCodeDef = def;
  return d;
}

// The handle forms test for null before dereferencing and then leave the length checks to the byte
// forms, which turn down an empty block.
bool MOVIES_IMAGE_DESC_DECODE(Handle h, ImageDescription *out) {
  return h && MOVIES_IMAGE_DESC_DECODE(*h, std::size_t(GetHandleSize(h)), out);
}
bool MOVIES_SOUND_DESC_DECODE(Handle h, SoundDescription *out) {
  return h && MOVIES_SOUND_DESC_DECODE(*h, std::size_t(GetHandleSize(h)), out);
}
bool MOVIES_TIMECODE_DESC_DECODE(Handle h, TimeCodeDescription *out) {
  return h && MOVIES_TIMECODE_DESC_DECODE(*h, std::size_t(GetHandleSize(h)), out);
}

OSType MOVIES_DESC_FORMAT(Handle h) {
  // Eight bytes cover the size and the format behind it. The size field itself is not checked
  // here.
  if (!h || GetHandleSize(h) < 8) return 0;
  return bytes::get_u32_be(*h + 4);
}

// ---- channel layout ------------------------------------------------------------------------

OSErr QTSoundDescriptionSetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propID, u32 propValueSize,
                                    const void *propValue) {
  if (propClass != kQTPropertyClass_SoundDescription || propID != kQTSoundDescriptionPropertyID_ChannelLayout)
    return MOVIES_FAIL(featureUnsupported, "sound description property not supported");
  const auto *layout = static_cast<const AudioChannelLayout *>(propValue);
  // The three numbers ahead of the channel descriptions must be present before the count among
  // them is read.
  if (!layout || propValueSize < sizeof(u32) * 3 ||
      layout->mNumberChannelDescriptions > kMOVIES_MAX_CHANNEL_DESCRIPTIONS)
    return MOVIES_FAIL(paramErr, "bad channel layout");
  SoundDescription d;
  if (!MOVIES_SOUND_DESC_DECODE(desc, &d)) return MOVIES_FAIL(invalidSampleDescription, "not a sound description");
  if (d.version == 0) {
    // Extensions begin with version 1.
    d.version = 1;
    d.samplesPerPacket = 1;
    // Gives the packet fields the values MOVIES_MAKE_SOUND_DESC_V1 would: 16 bits and 2 channels
    // become 2, 4 and 2 bytes. Zero or negative numbers become 0, as a negative one cast to u32
    // would turn into a huge size.
    d.bytesPerPacket = u32(d.sampleSize > 0 ? d.sampleSize / 8 : 0);
    d.bytesPerFrame = d.bytesPerPacket * u32(d.numChannels > 0 ? d.numChannels : 0);
    d.bytesPerSample = d.bytesPerPacket;
    d.extensions.clear();
  }
  MOVIES_ATOM_WRITER w;
  // The atom holds version and flags, three numbers, then 20 bytes per channel description: label,
  // flags and three floats. QTSoundDescriptionGetProperty reads the same order back.
  std::size_t at = w.begin_full(FOURCC("chan"), 0, 0);
  w.u32_be(layout->mChannelLayoutTag);
  w.u32_be(layout->mChannelBitmap);
  w.u32_be(layout->mNumberChannelDescriptions);
  for (u32 i = 0; i < layout->mNumberChannelDescriptions; ++i) {
    const AudioChannelDescription &c = layout->mChannelDescriptions[i];
    w.u32_be(c.mChannelLabel);
    w.u32_be(c.mChannelFlags);
    for (float f : c.mCoordinates) w.f32_be(f);
  }
  w.end(at);
  // Earlier layouts are taken out before the new one is appended, so setting the property again
  // replaces the layout instead of piling up atoms.
  d.extensions = without_chan(d.extensions);
  d.extensions.insert(d.extensions.end(), w.data().begin(), w.data().end());
  // d is a decoded copy, so storing into the handle it came from is no conflict.
  OSErr err = MOVIES_SOUND_DESC_ENCODE(d, desc);
  if (err) return MOVIES_FAIL(err, "sound description could not be stored");
  MOVIES_OK();
  return noErr;
}

OSErr QTSoundDescriptionGetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propID, u32 propValueSize,
                                    void *propValue, u32 *propSizeUsed) {
  if (propClass != kQTPropertyClass_SoundDescription || propID != kQTSoundDescriptionPropertyID_ChannelLayout)
    return MOVIES_FAIL(featureUnsupported, "sound description property not supported");
  auto *layout = static_cast<AudioChannelLayout *>(propValue);
  // Room for the full record with all 32 descriptions is required, 12 + 32 * 20 = 652 bytes, even
  // when the layout has fewer.
  if (!layout || propValueSize < sizeof(AudioChannelLayout)) return MOVIES_FAIL(paramErr, "no room for the layout");
  SoundDescription d;
  if (!MOVIES_SOUND_DESC_DECODE(desc, &d)) return MOVIES_FAIL(invalidSampleDescription, "not a sound description");
  MOVIES_ATOM_READER r(d.extensions.data(), d.extensions.size());
  MOVIES_ATOM a;
  if (!MOVIES_ATOM_FIND(r, FOURCC("chan"), &a)) return MOVIES_FAIL(userDataItemNotFound, "no channel layout");
  bytes::Reader b(a.payload, std::size_t(a.payloadSize));
  // Passes over the atom's version and flags.
  b.skip(4);
  // Filled locally and copied out at the end, so a malformed atom leaves the caller's record
  // untouched.
  AudioChannelLayout l{};
  l.mChannelLayoutTag = b.u32_be();
  l.mChannelBitmap = b.u32_be();
  l.mNumberChannelDescriptions = b.u32_be();
  // The count is tested before the loop because it indexes an array of 32.
  if (!b.ok() || l.mNumberChannelDescriptions > kMOVIES_MAX_CHANNEL_DESCRIPTIONS)
    return MOVIES_FAIL(invalidSampleDescription, "malformed channel layout");
  for (u32 i = 0; i < l.mNumberChannelDescriptions; ++i) {
    AudioChannelDescription &c = l.mChannelDescriptions[i];
    c.mChannelLabel = b.u32_be();
    c.mChannelFlags = b.u32_be();
    for (float &f : c.mCoordinates) f = b.f32_be();
  }
  // One test after the loop is enough, as a read past the end leaves the reader not ok.
  if (!b.ok()) return MOVIES_FAIL(invalidSampleDescription, "malformed channel layout");
  *layout = l;
  if (propSizeUsed) *propSizeUsed = sizeof(AudioChannelLayout);
  MOVIES_OK();
  return noErr;
}

// ---- DV kinds ------------------------------------------------------------------------------

OSErr MOVIES_MAKE_DV_IMAGE_DESC(OSType codec, Handle h) {
  // The kind supplies the frame size and the name; everything else comes from the general image
  // defaults.
  const MOVIES_DV_KIND *k = MOVIES_DV_KIND_OF(codec);
  if (!k || !h) return MOVIES_FAIL(paramErr, "not a DV codec");
  ImageDescription d = MOVIES_MAKE_IMAGE_DESC(codec, k->width, k->height);
  pstr::set(d.name, k->name);
  OSErr err = MOVIES_IMAGE_DESC_ENCODE(d, h);
  if (err) return MOVIES_FAIL(err, "image description could not be stored");
  MOVIES_OK();
  return noErr;
}
