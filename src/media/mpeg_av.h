// MPEG program and transport streams translated into DV frames through FFmpeg's libraries:
// the streams are demultiplexed and decoded there, the pictures scaled to the DV frame
// standard (625/50 for 25 frames a second, 525/60 otherwise) and encoded as DV, and the sound,
// resampled to 48 kHz stereo, is put into each frame with our own DV audio multiplexer.
//
// Variants: the frames are consumer DV, DVCPRO or DVCPRO50, named by a DV subformat code of
// either system ('sd50'/'sd60', 'dp25'/'dp26', 'dp55'/'dp56'); the system is always the
// source's (no frame rate is converted), so 'dp55' asked of an NTSC source makes 'dp56'.
// DVCPRO50 frames carry the sound in their first channel's blocks, as the 25 Mbit/s ones do.
//
// Model: MPEG_AV_OPEN counts the source's pictures (one demultiplexing pass) and readies the
// decoders; MPEG_AV_NEXT_FRAME gives the frames in order, MPEG_AV_SKIP_TO goes to a frame (a
// frame before the next one starts the source again). A frame gets the samples of its span of
// the sound from the first sample on (1920 at 25 frames a second, 1600 or 1602 at 29.97); sound
// that runs short is silence, a picture stream that runs short repeats its last picture.
//
// Threads: one object, one calling thread at a time; objects are independent. Each object
// decodes on a thread of its own, a few frames ahead of the caller, which hands them to the
// encoder's frame threads ahead of the frame it asks for; the caller waits for a frame not
// yet decoded or encoded (sleeping), and closing stops the threads first.
#pragma once

#include "qx_types.h"

struct MPEG_AV;

struct MPEG_AV_FACTS {
  u64 frames;         // pictures of the source: the frames given
  u32 rateNum, rateDen;  // the source's frame rate
  u16 width, height;  // the source's picture size
  u32 sampleRate;     // the source's sound, 0: none
  u16 channels;
  u32 frameBytes;     // one DV frame: 144000 (625/50) or 120000 (525/60); twice that for DVCPRO50
  u8 pal;
  u32 subformat;      // the variant made, of the source's system
};

// The variant a source of that system is translated into when `subformat` is asked for
// (0: consumer DV); 0 when the code names no variant made here.
u32 MPEG_AV_VARIANT_FOR(u32 subformat, bool pal);

// Null when the file cannot be read as an MPEG stream with pictures, or names no variant.
MPEG_AV *MPEG_AV_OPEN(const char *path, u32 subformat, MPEG_AV_FACTS *facts);
// Makes the frames in another variant from the first frame on; false (the object then makes
// none) when the code names none or the encoder cannot be had.
bool MPEG_AV_SET_VARIANT(MPEG_AV *av, u32 subformat, MPEG_AV_FACTS *facts);
void MPEG_AV_CLOSE(MPEG_AV **av);
// The next frame into out (facts.frameBytes); false past the last frame or on a failure.
bool MPEG_AV_NEXT_FRAME(MPEG_AV *av, u8 *out);
// The frame MPEG_AV_NEXT_FRAME gives next.
u64 MPEG_AV_POSITION(const MPEG_AV *av);
bool MPEG_AV_SKIP_TO(MPEG_AV *av, u64 frame);
