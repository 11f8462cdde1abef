// The MPEG driver ('mpg ', 'mpv ', 'mpa ', 'vob '; and 'mp4 ' for writing). A program or
// transport stream with pictures FFmpeg decodes is read as the DV frames it translates into
// (mpeg_av.h): described as them, with the source's count of pictures, its rate and its sound,
// and frame n read as the n-th translated frame, in the DV variant kDFF_PROP_TRANSLATE_TO
// names (consumer DV until then). Any other file is read as plain byte ranges
// and described as multiplexed media without a data format. The first 100000 bytes go to the
// client as message 3 before message 1; a demultiplexer is made and destroyed around the
// description (fed nothing). Writing: whole frames as plain byte ranges.
// Threads: as the media-file object; the description translates the first frame on the main
// thread, the reads make theirs on the file's worker (made reads, in order) beside the writes.
#pragma once

#include "dff.h"
#include "mpeg_demux.h"

extern const DFF_DRIVER DFF_MPG_DRIVER;

constexpr u32 kDFF_MPG_HEAD_BYTES = 100000;  // read and handed out at the open
constexpr u32 kDFF_FF_MP4 = FOURCC("mp4 ");

s32 _DFF_MPG_HEADER_TO_PROPS_READ_DMUX(MPEG_DEMUX *demux, s32 message, u8 index, u32 length, u8 *data, u32 reserved,
                                       void *user_data);
bool _DFF_MPG_DESCRIBE(DFF_FILE *file);
s32 _DFF_MPEG_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error,
                             void *user, void *job_data);
bool _DFF_MPG_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector);
bool _DFF_MPG_WRITE_SAMPLES(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer);
// The program's information record the demultiplexer callback fills (one per object).
MPEG_INFO *_DFF_MPG_INFO(DFF_FILE *file);
