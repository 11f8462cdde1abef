// Frames read through a translation into DV (mpeg_av.h): what the readers whose files FFmpeg
// decodes share when their frames are read in a DV variant their file does not hold (every
// MPEG source, and a raw DV source asked for another variant).
//
// Model: a driver opens the translation of its object's file on the description (OPEN makes
// and describes the first frame into the object's description, with the source's count of
// pictures and its duration); the object's reads then go through READ, whose frames are made
// on the file's worker by made reads (_DFF_QUEUE_POOLED_READ with a maker), in order with the
// file's other jobs and beside the destinations' writes. The object counts as translated
// (DFF_FILE::translated): its frames are not those of its file.
//
// Threads: OPEN, SET_VARIANT, READ and CLOSE on the main thread; SET_VARIANT and CLOSE only
// with no read in flight (the object's close has run, or _DFF_READS_IN_FLIGHT says none). The
// translation itself is touched by one made read at a time on the worker.
#pragma once

#include "dff.h"

struct DFF_TRANSLATED;

// The translation of the object's file into the variant (a DV subformat code, 0: consumer DV),
// its first frame described into the object's description; null (nothing changed) when the
// file cannot be translated.
DFF_TRANSLATED *_DFF_TRANSLATED_OPEN(DFF_FILE *file, u32 subformat);
void _DFF_TRANSLATED_CLOSE(DFF_TRANSLATED **t);
// Another variant from the first frame on, described; false: the translation is gone and the
// object's description holds no frames.
bool _DFF_TRANSLATED_SET_VARIANT(DFF_FILE *file, DFF_TRANSLATED **t, u32 subformat);
// The variant made (the subformat of the source's system).
u32 _DFF_TRANSLATED_VARIANT(const DFF_TRANSLATED *t);
// Queues count frames from first; false for frames the description does not hold or when no
// read can be queued. The read completes as the file's reads do, with the frames' bytes, or
// with an error when one could not be made.
bool _DFF_TRANSLATED_READ(DFF_FILE *file, DFF_TRANSLATED *t, u64 first, u64 count);
