// The raw DV driver: files that are DV frames of one size back to back, with no header
// ('dvc!', "dv" and "dif"), and the writer of the other codes the media-file object routes
// to raw frames ('2yuv', 'DATA' and the wrapper codes of objects that own no wrapper).
//
// Frame n lies at n x the frame size the first frame declares. Reading takes pooled buffers,
// past the system cache; each read-done scans the first frame of the buffer for its
// metadata and sends its audio (message 9) from a buffer of the reader's own, so readers
// that deliver on their file's worker (kDFF_OPEN_READ_ON_WORKER) share nothing. Threads: as
// the media-file object (dff.h).
#pragma once

#include "dff.h"

extern const DFF_DRIVER DFF_DV_DRIVER;       // 'dvc!': read and write
extern const DFF_DRIVER DFF_DV_DATA_DRIVER;  // the other raw codes: write only

s32 _DFF_DV_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error,
                           void *user, void *job_data);
// Describes the open file into the object's description: true when the first frame is valid
// and the file holds at least one whole frame.
bool _DFF_DV_DESCRIBE(DFF_FILE *file, QX_FS_FILE *f);
bool _DFF_DV_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector);
bool _DFF_DV_WRITE_SAMPLES(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer);
// Writes count frames of a raw reader from its frame first, moved inside the kernel.
bool _DFF_DV_COPY_SAMPLES(DFF_FILE *file, DFF_FILE *from, u64 first, u64 count);
