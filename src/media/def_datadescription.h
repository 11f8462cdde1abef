// The data description: what a media file holds (media class, data format and subformat,
// length, video picture, audio), its stored form, its one-line text, and the meter value of
// an audio level reading.
//
// Format drivers fill a description when they open a file; the application keeps two per
// task inside its task-list preference record, so the stored form is a file layout: 1276
// bytes, little-endian (the original host's order), written and read field by field by
// DEF_DATADESCRIPTION_ENCODE / _DECODE. In memory the record keeps the stored field order
// with natural types. A field a driver does not know stays zero.
//
// Every call is reentrant and may run on any thread, except DEF_DATADESCRIPTION_TOSTRING,
// which formats the duration in the program-wide timecode format (main thread).
#pragma once

#include "qx_date.h"
#include "qx_types.h"

constexpr u32 kDEF_DATADESCRIPTION_SIZE = 1276;
constexpr u32 kDEF_CODEC_DATA_MAX = 102;
constexpr u32 kDEF_SAMPLE_DESC_MAX = 1000;

// Content flags.
enum : u32 {
  kDEF_CONTENT_VIDEO = 0x1,
  kDEF_CONTENT_AUDIO_STEREO = 0x2,   // one interleaved stereo stream
  kDEF_CONTENT_AUDIO_FIRST = 0x4,    // first channel
  kDEF_CONTENT_AUDIO_SECOND = 0x8,   // second channel
  kDEF_CONTENT_AUDIO = 0xE,          // any of the three: audio is present
  kDEF_CONTENT_TIMECODE = 0x400,     // a timecode track (movies)
  kDEF_CONTENT_TEXT = 0x2000,        // a text track (movies)
  kDEF_CONTENT_16_9 = 0x20000000,    // picture aspect 16:9
  kDEF_CONTENT_PROGRESSIVE = 0x40000000,  // DV: the source-control pack's IL bit is clear
  kDEF_CONTENT_DV_FS = 0x80000000,   // DV: the source-control pack's FS bit is set
};

// Audio flags.
enum : u32 {
  kDEF_AUDIO_LOCKED = 0x1,            // DV: the LF bit of the audio source pack
  kDEF_AUDIO_STORED_SOUND_DESC = 0x4, // the codec data is a sound description to use as it is
  kDEF_AUDIO_STORED_IMAGE_DESC = 0x8, // the sample description is an image description to use as it is
  kDEF_AUDIO_TIMESCALE_IN_FRAMES = 0x10,  // the audio time scale is the low 32 bits of frames
};

// Sample formats.
constexpr u32 kDEF_SAMPLES_BIG_ENDIAN = FOURCC("twos");
constexpr u32 kDEF_SAMPLES_LITTLE_ENDIAN = FOURCC("sowt");
constexpr u32 kDEF_SAMPLES_NATIVE = FOURCC("NONE");  // uncompressed AIFF
constexpr u32 kDEF_SAMPLES_DV = FOURCC("dvca");

// Sample rates are unsigned 16.16 fixed point in hertz, held in 64 bits so that rates from
// 65536 Hz up (96 kHz) keep their value: DEF_RATE(96000) >> 16 is 96000. The stored field
// has 32 bits; see DEF_RATE_TO_STORED.
constexpr u64 DEF_RATE(u32 hertz) { return u64(hertz) << 16; }
constexpr u32 DEF_RATE_HZ(u64 rate) { return u32(rate >> 16); }
// The stored field holds the low 32 bits (96 kHz: 0x77000000, as the original stored it);
// reading it back turns the low words of the standard rates above 65535 Hz into those
// rates again, since none of those words is a rate of its own.
u32 DEF_RATE_TO_STORED(u64 rate);
u64 DEF_RATE_FROM_STORED(u32 stored);

struct DEF_DATADESCRIPTION {
  u32 mediaClass;       // kDEF_CLASS_*
  u32 dataFormat;       // a key of the data-format table; 0: no usable data found
  u32 subFormat;        // a key of the subformat table; AIFF: the form type; movies: 'movi'
  u32 contentFlags;     // kDEF_CONTENT_*
  QXD_DURATION duration;
  u64 frames;           // audio-only files: sample frames
  u64 totalBytes;       // bytes of media data
  u32 bytesPerFrame;    // one frame as read and written
  u32 sampleFormat;     // kDEF_SAMPLES_* or an AIFC compression type
  u32 audioFlags;       // kDEF_AUDIO_*
  u16 channels;
  u16 bits;
  u64 sampleRate;       // 16.16 hertz, see DEF_RATE
  u32 samplesPerFrame;  // per channel in one video frame
  u32 audioBytesPerFrame;
  u16 codecDataLength;  // at most kDEF_CODEC_DATA_MAX
  u8 codecData[kDEF_CODEC_DATA_MAX];
  u32 codec;            // video codec
  u32 frameBytes;       // one video frame in the file
  float frameRate;
  u16 width;
  u16 height;
  u16 depth;            // 32 for DV and movies; the text knows the codes 4-7
  u16 sampleDescLength; // at most kDEF_SAMPLE_DESC_MAX
  u8 sampleDesc[kDEF_SAMPLE_DESC_MAX];
};

// Zero-fills a description.
void DEF_DATADESCRIPTION_CLEAR(DEF_DATADESCRIPTION *desc);
// The 1276 stored bytes.
void DEF_DATADESCRIPTION_ENCODE(const DEF_DATADESCRIPTION *desc, u8 *out);
// Reads them back; the two lengths are limited to their fields.
void DEF_DATADESCRIPTION_DECODE(const u8 *in, DEF_DATADESCRIPTION *desc);

// The one-line text: data format, subformat, duration, video and audio pieces.
void DEF_DATADESCRIPTION_TOSTRING(const DEF_DATADESCRIPTION *desc, StringPtr text);

// Meter kinds of DEF_DATAFORMATS_CALCULATE_VU.
enum : s32 {
  kDEF_VU_LINEAR_HUNDREDTHS = 3,  // linear amplitude in hundredths
  kDEF_VU_DB_MINUS_6 = 4,         // a level in dB, 6 dB below the meter's reference
  kDEF_VU_LINEAR = 5,             // linear amplitude, 11626 being 0 dB
};
constexpr s32 kDEF_VU_MODE_SCALED = 1;

// A level reading to a meter value: mode 1 on a 0-255 scale spanning -51 to +9 dB; any
// other mode the reading truncated, outputs not written.
u16 DEF_DATAFORMATS_CALCULATE_VU(s32 kind, s32 mode, float reading, float *level_db, u8 *over);
