/*
 * Feeds interleaved 16-bit frames to an ALSA device without holding up the caller: the channel
 * count fixed at opening steps SND_WRITE through the samples, and SND_CLOSE frees the handle and
 * nulls the caller's pointer.
 */
#include "snd.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

struct SND_OUT {
  snd_pcm_t *pcm;
  u32 channels;
};

namespace {

void quiet(const char *, int, const char *, int, const char *, ...) {}

}  // namespace

SND_OUT *SND_OPEN(const char *device, u32 rate, u32 channels) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { snd_lib_error_set_handler(quiet); });
  if (!device || !device[0] || channels == 0) return nullptr;
  snd_pcm_t *pcm = nullptr;
  if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  // Half a second of buffer: a pass of the idle loop that comes late loses no sound.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 500000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return new SND_OUT{pcm, channels};
}

u32 SND_WRITE(SND_OUT *out, const s16 *interleaved, u32 frames) {
  if (!out || !interleaved) return 0;
  u32 done = 0;
  // Two attempts bound the work; the second follows a short write or a recovered error. If 600 of
  // 1000 stereo frames were taken, it resumes at sample 1200 and asks for 400.
  for (int tries = 0; done < frames && tries < 2; ++tries) {
    const snd_pcm_sframes_t n = snd_pcm_writei(out->pcm, interleaved + std::size_t(done) * out->channels, frames - done);
    if (n == -EAGAIN) break;  // the buffer is full: the rest is dropped
    if (n < 0) {
      if (snd_pcm_recover(out->pcm, int(n), 1) < 0) break;
      continue;
    }
    done += u32(n);
  }
  return done;
}

void SND_CLOSE(SND_OUT **out) {
  if (!out || !*out) return;
  // Discards the queued sound, where draining could wait for the buffer to play out.
  snd_pcm_drop((*out)->pcm);
  snd_pcm_close((*out)->pcm);
  delete *out;
  *out = nullptr;
}
