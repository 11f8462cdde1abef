// MPEG program and transport streams translated into DV frames through FFmpeg's libraries:
// the streams are demultiplexed and decoded there, the pictures scaled to the DV frame
// standard (625/50 for 25 frames a second, 525/60 otherwise) and encoded as DV, and the sound,
// resampled to 48 kHz stereo, is put into each frame with our own DV audio multiplexer.
//
// Model: MPEG_AV_OPEN counts the source's pictures (one demultiplexing pass) and readies the
// decoders; MPEG_AV_NEXT_FRAME gives the frames in order, MPEG_AV_SKIP_TO goes to a frame (a
// frame before the next one starts the source again). A frame gets the samples of its span of
// the sound from the first sample on (1920 at 25 frames a second, 1600 or 1602 at 29.97); sound
// that runs short is silence, a picture stream that runs short repeats its last picture.
//
// Threads: one object, one thread at a time; objects are independent.
#pragma once

#include "qx_types.h"

struct MPEG_AV;

struct MPEG_AV_FACTS {
  u64 frames;         // pictures of the source: the frames given
  u32 rateNum, rateDen;  // the source's frame rate
  u16 width, height;  // the source's picture size
  u32 sampleRate;     // the source's sound, 0: none
  u16 channels;
  u32 frameBytes;     // one DV frame: 144000 (625/50) or 120000 (525/60)
  u8 pal;
};

// Null when the file cannot be read as an MPEG stream with pictures.
MPEG_AV *MPEG_AV_OPEN(const char *path, MPEG_AV_FACTS *facts);
void MPEG_AV_CLOSE(MPEG_AV **av);
// The next frame into out (facts.frameBytes); false past the last frame or on a failure.
bool MPEG_AV_NEXT_FRAME(MPEG_AV *av, u8 *out);
// The frame MPEG_AV_NEXT_FRAME gives next.
u64 MPEG_AV_POSITION(const MPEG_AV *av);
bool MPEG_AV_SKIP_TO(MPEG_AV *av, u64 frame);
