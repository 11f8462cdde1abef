// Sound output stand-in (the Sound Manager's output): interleaved 16-bit stereo PCM written
// to an ALSA playback device.
//
// Model: a device opened by name ("default", "null", "hw:0"...) plays at the rate asked for;
// writes never block: what does not fit into the device's buffer is dropped, an underrun is
// recovered and the write goes on, so a caller paced by its own clock is never held up by
// the sound. A device that cannot be opened answers null and the caller goes on silent.
//
// Threads: one output, one thread at a time; outputs are independent. Errors of ALSA are
// not printed (its own error handler is silenced once).
#pragma once

#include "qx_types.h"

struct SND_OUT;

SND_OUT *SND_OPEN(const char *device, u32 rate, u32 channels);
// Frames of interleaved samples (channels per frame as opened); answers the frames taken.
u32 SND_WRITE(SND_OUT *out, const s16 *interleaved, u32 frames);
void SND_CLOSE(SND_OUT **out);
