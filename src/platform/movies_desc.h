// Sample descriptions of the movie toolbox stand-in: image descriptions (with the DV kinds),
// sound descriptions of versions 0, 1 and 2 with their channel layout, and timecode
// descriptions.
//
// A sample description handle holds the stored form: the bytes of one 'stsd' entry,
// big-endian, starting with its size and data format. The records below are the in-memory
// form with natural types; the encoders and decoders convert field by field.
#pragma once

#include <vector>

#include "dv_kinds.h"
#include "movies.h"

// Sizes of the stored forms without extensions.
constexpr u32 kMOVIES_IMAGE_DESC_SIZE = 86;
constexpr u32 kMOVIES_SOUND_DESC_V0_SIZE = 36;
constexpr u32 kMOVIES_SOUND_DESC_V1_SIZE = 52;
constexpr u32 kMOVIES_SOUND_DESC_V2_SIZE = 72;
constexpr u32 kMOVIES_TIMECODE_DESC_SIZE = 38;

// Offset of the data-reference index, the same in every kind of description.
constexpr u32 kMOVIES_DESC_DATAREF_INDEX_AT = 14;

struct ImageDescription {
  OSType cType;
  u16 dataRefIndex;
  s16 version;
  s16 revisionLevel;
  OSType vendor;
  u32 temporalQuality;
  u32 spatialQuality;
  s16 width;
  s16 height;
  Fixed hRes;
  Fixed vRes;
  u32 dataSize;
  s16 frameCount;
  Str31 name;  // counted
  s16 depth;
  s16 clutID;
  std::vector<u8> extensions;  // atoms after the fixed fields, as stored
};

// The fields of all three versions; those of a later version are ignored by an earlier one.
struct SoundDescription {
  OSType dataFormat;
  u16 dataRefIndex;
  s16 version;  // 0, 1 or 2
  s16 revlevel;
  OSType vendor;
  s16 numChannels;  // version 2 stores 3 here and the real count below
  s16 sampleSize;   // version 2 stores 16
  s16 compressionID;  // version 2 stores -2
  s16 packetSize;
  Fixed sampleRate;  // 16.16; version 2 stores 1.0
  // version 1
  u32 samplesPerPacket;
  u32 bytesPerPacket;
  u32 bytesPerFrame;
  u32 bytesPerSample;
  // version 2
  double audioSampleRate;
  u32 numAudioChannels;
  u32 constBitsPerChannel;
  u32 formatSpecificFlags;
  u32 constBytesPerAudioPacket;
  u32 constLPCMFramesPerAudioPacket;
  std::vector<u8> extensions;  // atoms after the fixed fields ('wave', 'chan', ...)
};

struct TimeCodeDescription {
  u16 dataRefIndex;
  s32 flags;  // reserved, 0
  TimeCodeDef timeCodeDef;
  u32 srcRef;
};

// Core Audio channel layouts as sound descriptions carry them ('chan' extension).
constexpr u32 kMOVIES_MAX_CHANNEL_DESCRIPTIONS = 32;
enum : u32 {
  kAudioChannelLayoutTag_UseChannelDescriptions = 0,
  kAudioChannelLayoutTag_UseChannelBitmap = 0x10000,
  kAudioChannelLayoutTag_Mono = 0x640001,
  kAudioChannelLayoutTag_Stereo = 0x650002,
};
enum : u32 {
  kAudioChannelLabel_Unknown = 0xFFFFFFFFu,
  kAudioChannelLabel_Unused = 0,
  kAudioChannelLabel_Left = 1,
  kAudioChannelLabel_Right = 2,
  kAudioChannelLabel_Center = 3,
  kAudioChannelLabel_Discrete_0 = 0x10000,  // Discrete_n = 0x10000 + n
};
struct AudioChannelDescription {
  u32 mChannelLabel;
  u32 mChannelFlags;
  float mCoordinates[3];
};
struct AudioChannelLayout {
  u32 mChannelLayoutTag;
  u32 mChannelBitmap;
  u32 mNumberChannelDescriptions;  // at most kMOVIES_MAX_CHANNEL_DESCRIPTIONS
  AudioChannelDescription mChannelDescriptions[kMOVIES_MAX_CHANNEL_DESCRIPTIONS];
};

// ---- encoding ------------------------------------------------------------------------------

// Each encoder replaces the handle's contents; paramErr for a null handle or a record that
// cannot be stored (a version other than 0-2, too many channel descriptions).
OSErr MOVIES_IMAGE_DESC_ENCODE(const ImageDescription &d, Handle h);
OSErr MOVIES_SOUND_DESC_ENCODE(const SoundDescription &d, Handle h);
OSErr MOVIES_TIMECODE_DESC_ENCODE(const TimeCodeDescription &d, Handle h);
// Decoders check the size field against the bytes and the data format's kind; false for
// anything malformed (out is then unspecified).
bool MOVIES_IMAGE_DESC_DECODE(const u8 *p, std::size_t n, ImageDescription *out);
bool MOVIES_SOUND_DESC_DECODE(const u8 *p, std::size_t n, SoundDescription *out);
bool MOVIES_TIMECODE_DESC_DECODE(const u8 *p, std::size_t n, TimeCodeDescription *out);
bool MOVIES_IMAGE_DESC_DECODE(Handle h, ImageDescription *out);
bool MOVIES_SOUND_DESC_DECODE(Handle h, SoundDescription *out);
bool MOVIES_TIMECODE_DESC_DECODE(Handle h, TimeCodeDescription *out);

// The data format of a stored description (0 when it is too short).
OSType MOVIES_DESC_FORMAT(Handle h);

// Records with the usual defaults: an image description (version 1, vendor 'appl', spatial
// quality 0x400, 72 dpi, one frame, depth 24, no colour table); an uncompressed sound
// description of version 1 (bytes per packet = sample size / 8, one sample per packet);
// a timecode description.
ImageDescription MOVIES_MAKE_IMAGE_DESC(OSType codec, s16 width, s16 height);
SoundDescription MOVIES_MAKE_SOUND_DESC_V1(OSType format, s16 channels, s16 bits, Fixed rate);
SoundDescription MOVIES_MAKE_SOUND_DESC_V2(OSType format, u32 channels, u32 bits, double rate, u32 formatFlags);
TimeCodeDescription MOVIES_MAKE_TIMECODE_DESC(const TimeCodeDef &def);

// ---- channel layout ------------------------------------------------------------------------

// The sound description's channel layout property ('sdes', 'clay'): value is an
// AudioChannelLayout record. Setting it stores a 'chan' extension (a version 0 description
// becomes version 1 first, since version 0 has no extensions); getting it answers
// userDataItemNotFound when the description carries no layout.
OSErr QTSoundDescriptionSetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propID, u32 propValueSize,
                                    const void *propValue);
OSErr QTSoundDescriptionGetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propID, u32 propValueSize,
                                    void *propValue, u32 *propSizeUsed);

// ---- a sound track's channel layout (movies_layout.cpp) --------------------------------------

// The track property ('audi', 'tlay'): an AudioChannelLayout record with one description per
// channel. Reading takes the layout of the media's first sound description; a description
// without channel labels of its own reads as its channel count says: mono (42), left and
// right, or left, right and unused channels beyond. Setting stores the labels into every
// sound description of the media (only tag UseChannelDescriptions is taken). paramErr for a
// track without sound, another property or a size that does not fit.
enum : OSType {
  kQTPropertyClass_Audio = FOURCC("audi"),
  kQTAudioPropertyID_ChannelLayout = FOURCC("tlay"),
};
constexpr u32 kAudioChannelLabel_Mono = 42;
OSErr QTGetTrackPropertyInfo(Track track, OSType propClass, OSType propID, OSType *propType, u32 *propValueSize,
                             u32 *propFlags);
OSErr QTGetTrackProperty(Track track, OSType propClass, OSType propID, u32 propValueSize, void *propValue,
                         u32 *propSizeUsed);
OSErr QTSetTrackProperty(Track track, OSType propClass, OSType propID, u32 propValueSize, const void *propValue);
// Where each of a description's channels plays (bit 0 left, bit 1 right), by its layout.
std::vector<u8> MOVIES_CHANNEL_ROUTES(const u8 *desc, std::size_t size, u32 channels);

// ---- DV kinds (dv_kinds.h) -----------------------------------------------------------------

// The image description of a DV kind (null codec: paramErr).
OSErr MOVIES_MAKE_DV_IMAGE_DESC(OSType codec, Handle h);
