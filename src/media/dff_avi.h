// The AVI driver: DV in AVI ('mavi', "avi"), type 2 (a 'vids' stream with handler 'dvsd') and
// type 1 (an 'iavs' stream). Describing walks the RIFF chunks (little-endian sizes, even
// padding), takes the frame count and picture from "avih", the streams from "strh"/"strf",
// and the frame index from "idx1"; the first indexed DV frame gives the description. Frames
// are read through the index; writing AVI is refused.
//
// The index chunk is read only as far as the file really holds it and never beyond
// kDFF_AVI_INDEX_MAX bytes; the frame index has no more entries than "idx1" can hold. Audio
// in "strf" is described at the rate its header gives. Threads: as the media-file object.
#pragma once

#include "dff.h"

extern const DFF_DRIVER DFF_AVI_DRIVER;

// One indexed video frame.
struct DFF_AVI_ENTRY {
  u64 position;
  u32 size;
};

// What the driver keeps in its object (its block, dff::state): the frame index made from
// "idx1" and the stream's kind (2 'vids', 1 'iavs').
struct DFF_AVI_STATE {
  DFF_AVI_ENTRY *index;
  u64 indexCount;
  u8 indexKind;
};

// The largest "idx1" read: 64 MiB, 4 Mi entries (46 hours of PAL frames with their audio).
constexpr u64 kDFF_AVI_INDEX_MAX = 64ull << 20;

s32 _DFF_AVI_READ_QXFS_HOOK(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error,
                            void *user, void *job_data);
bool _DFF_AVI_DESCRIBE(DFF_FILE *file);
// Reads the chunk header at *position (id, size, four more bytes) into header[12]; the id
// as a code in *id; advances *position by 8. False when the read fails.
bool _DFF_AVI_HEADER_TO_PROPS_NEXT_TAG(DFF_FILE *file, u8 *header, u64 *position, u32 *id, u32 *size);
bool _DFF_AVI_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector);
bool _DFF_AVI_WRITE_SAMPLES(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer);
