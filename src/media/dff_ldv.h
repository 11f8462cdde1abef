// The Leitch DV driver ('ldv1', "ldv"): files of Leitch video servers, which keep each
// frame's DV video and its two audio channels apart. Reading a frame reads its video, then
// its audio, makes the planar audio interleaved and writes it into the DV frame, so that the
// client gets ordinary DV frames with embedded audio, as from a raw DV file.
//
// Layout (little-endian): a 60-byte header ("LEITCH", u32 60 at 12), a 120-byte header (the
// frame count at file offset 92), then frame n at 180 + n x S, S = video + audio + 120 bytes:
// 60 header bytes, the DV frame, 60 header bytes, channel 1's samples then channel 2's.
// Positions are 64-bit: files past 4 GB read the right frames. Writing is not supported.
// Threads: as the media-file object.
#pragma once

#include "dff.h"

extern const DFF_DRIVER DFF_LDV_DRIVER;

constexpr u64 kDFF_LDV_FIRST_FRAME = 180;  // the first frame record
constexpr u64 kDFF_LDV_FRAME_HEADER = 60;  // before the video, and again before the audio

s32 _DFF_LDV_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error,
                            void *user, void *job_data);
bool _DFF_LDV_DESCRIBE(DFF_FILE *file);
// The bytes of one frame record (S).
u64 _DFF_LDV_FRAME_STRIDE(const DFF_FILE *file);
bool _DFF_LDV_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector);
bool _DFF_LDV_READ_AUDIO_SAMPLES(DFF_FILE *file, u64 frame);
// Planar to interleaved, in place: channel 1 is the first half, channel 2 the second.
void _DFF_LDV_INTERLEAVE_AUDIO_SAMPLES(DFF_FILE *file, MEM_OBJ *audio, u32 bytes);
