// The AIFF driver: describes AIFF and AIFF-C files and writes their headers; the samples are
// written by the media-file object's audio writes behind the header. Big-endian throughout.
//
// Header written at offset 0: FORM (12), FVER (12, compressed only), COMM (26, compressed
// + 4 + the counted compression name padded to even), wave (compressed with codec data:
// 8 + its length), SSND (16); uncompressed that is 54 bytes. "Compressed" is any sample
// format but 0, 'NONE' and 'twos'. The header goes as one write whose completion (job value
// kDFF_JOB_HEADER) the write filter takes: it marks the object written, sends 6 once and 8.
// Threads: the main thread, as the media-file object (dff.h).
#pragma once

#include "dff.h"

extern const DFF_DRIVER DFF_AIFF_DRIVER;

constexpr u32 kDFF_AIFF_HEADER_BYTES = 54;  // uncompressed
constexpr u32 kDFF_AIFC_VERSION = 0xA2805140u;

s32 _DFF_AIFF_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error,
                             void *user, void *job_data);
s32 _DFF_AIFF_WRITE_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra,
                              s32 error, void *user, void *job_data);
// Walks the chunks into the description; a file without a usable COMM keeps data format 0.
bool _DFF_AIFF_HEADER_TO_PROPS(DFF_FILE *file, QX_FS_FILE *f);
// Writes (or rewrites) the header from the description and the counts written.
bool _DFF_AIFF_PROPS_TO_HEADER(DFF_FILE *file);

// The 80-bit IEEE extended numbers of the sample rate, big-endian.
void DFF_AIFF_DOUBLE_TO_X80(double value, u8 out[10]);
double DFF_AIFF_X80_TO_DOUBLE(const u8 in[10]);
// The stored rate of an extended: whole hertz in the upper 16 bits (taken modulo 65536 in
// the stored field), the fraction in thousandths below; 0 counts as 44100.
u64 _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(const u8 in[10]);
// The display name of an audio compression type (the four characters when unknown).
void DFF_AIFF_COMPRESSION_NAME(u32 type, StringPtr name);
