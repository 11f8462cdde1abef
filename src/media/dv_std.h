// The DV frame standard: pure functions on one DV frame in memory, laid out as IEC 61834
// (consumer DV) and SMPTE 314M (DVCPRO, DVCPRO50, DVCPRO HD) define it. They describe a
// frame, take its audio out as 16-bit samples, put 16-bit samples and the audio packs in,
// silence its audio, and read its subcode timecode and caption bytes.
//
// A frame is a run of DIF sequences of 12000 bytes (150 blocks of 80): 10 for 525/60, 12
// for 625/50, repeated 2 times at 50 Mbit/s and 4 times at 100 Mbit/s. Audio is handled in
// the first run only (the first two channels).
//
// Sample buffers: taken-out samples are stored as the frame carries them, most significant
// byte first, and described as such ('twos'). The audio shuffle spreads a frame's samples
// over kDV_STD_AUDIO_SLOTS_* positions of an interleaved two-channel buffer (half as many per
// channel), a few more than the frame's own samples: buffers that receive samples hold that
// many. The functions keep no state, lock nothing, allocate nothing; any thread.
#pragma once

#include "def_datadescription.h"
#include "dv_kinds.h"
#include "qx_types.h"

// Interleaved sample positions the audio blocks of one run carry.
constexpr u32 kDV_STD_AUDIO_SLOTS_50 = 3888;
constexpr u32 kDV_STD_AUDIO_SLOTS_60 = 3240;
constexpr u32 kDV_STD_AUDIO_SLOTS_MAX = kDV_STD_AUDIO_SLOTS_50;

constexpr u32 kDV_STD_PACK_BYTES = 5;

// The audio shuffle: entry 9 i + j is the interleaved position (2 x sample + channel) of the
// first sample audio block j of sequence i carries; slot k of the block carries entry +
// 108 k (50 Hz) or + 90 k (60 Hz).
extern const u16 dv_place_audio50[108];
extern const u16 dv_place_audio60[90];
// The pack each audio block of each sequence carries.
extern const u32 dv_aaux_packs_dist[12][9];

constexpr u32 kDV_TIMECODE_VITC = FOURCC("vitc");
constexpr u32 kDV_CAPTION_PRESENT = 3;

struct DV_STD_METADATA {
  u32 timecodeSource;  // kDV_TIMECODE_VITC when a timecode pack was found
  u16 hours;
  u16 minutes;
  u16 seconds;
  u16 frames;
  u32 binaryGroup;     // bytes 95-98 of the frame, lowest to highest
  u8 caption[4];
  u32 captionFlag;     // kDV_CAPTION_PRESENT when caption bytes were taken
};

// Describes a frame of length bytes: true when its header block is valid. Below 120000
// bytes nothing is written and the answer is false.
bool DV_STD_FRAME2DATADESCRIPTION(const u8 *frame, u32 length, DEF_DATADESCRIPTION *desc);

// Fills the audio description (when given) and copies the frame's samples into the given
// buffers: interleaved (kDV_STD_AUDIO_SLOTS_* samples), or left and right (half that each).
// frame_desc must come from this frame (DV_STD_FRAME2DATADESCRIPTION); a frame whose system
// needs more bytes than that description names is not read.
void DV_STD_EXTRACT_AUDIO_SAMPLES(u8 mono, const u8 *frame, s16 *interleaved, s16 *left, s16 *right,
                                  const DEF_DATADESCRIPTION *frame_desc, DEF_DATADESCRIPTION *audio_desc);
// One 12-bit nonlinear DV sample to a 16-bit linear one.
u16 _DV_STD_EXTRACT_AUDIO_SAMPLES_12TO16(u16 code);

// Writes the audio packs and, for 16 bits per sample, the samples of interleaved (two
// channels, samples_per_frame each; null writes packs only) into the frame. Slots past the
// samples the caller gave are silent. source_big_endian: the samples are stored most
// significant byte first (as taken out); else they are numbers in the machine's order.
void DV_STD_MUX_AUDIO_SAMPLES(u8 *frame, const s16 *interleaved, u32 reserved1, u16 reserved2, u16 bits,
                              u8 source_big_endian, u16 samples_per_frame);
void _DV_STD_MUX_FORMAT_AUDIODIFS(s16 sequences, u8 *frame, u32 reserved1, u32 reserved2, u32 reserved3,
                                  u16 samples_per_frame);
u32 dv_write_pack(u32 pack_id, u8 *pack, u16 samples_per_frame, u16 sequences);

// Zeroes the samples of every audio block (first_channel_only: of the first channel's
// sequences); packs and headers stay.
void DV_STD_SILENCE_AUDIO_SAMPLES(u8 first_channel_only, u8 *frame);

// Caption bytes, subcode timecode and binary group; fields not found stay as they were.
void DV_STD_SCAN_FOR_METADATA(const u8 *frame, DV_STD_METADATA *out);
