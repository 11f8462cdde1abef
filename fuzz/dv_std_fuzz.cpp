// fuzz-layer: media
// The DV frame standard on arbitrary frames: describe, take audio out into every kind of
// buffer, put audio in, silence, read metadata. The input's first bytes go to the places the
// functions read (header, video packs, audio source pack, subcode packs); all of it, over
// and over, fills the rest of the frame.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "dv_std.h"

namespace {

struct Overlay {
  std::size_t at, bytes;
};
const Overlay kOVERLAYS[] = {{0, 7}, {448, 30}, {4323, 5}, {86, 5}, {94, 5}};

std::vector<u8> frame_from(const u8 *data, std::size_t size) {
  std::vector<u8> f(kDV_STD_LARGEST_FRAME_BYTES);
  std::size_t have = std::min(size, f.size());
  std::memcpy(f.data(), data, have);
  for (; have < f.size(); have *= 2) std::memcpy(f.data() + have, f.data(), std::min(have, f.size() - have));
  std::size_t from = 1;
  for (const Overlay &o : kOVERLAYS)
    for (std::size_t k = 0; k < o.bytes && from < size; ++k) f[o.at + k] = data[from++];
  return f;
}

void audio_paths(std::vector<u8> frame, const DEF_DATADESCRIPTION &d) {
  std::vector<s16> il(kDV_STD_AUDIO_SLOTS_MAX), l(kDV_STD_AUDIO_SLOTS_MAX / 2), r(kDV_STD_AUDIO_SLOTS_MAX / 2);
  DEF_DATADESCRIPTION audio{};
  for (u8 mono = 0; mono < 2; ++mono) {
    DV_STD_EXTRACT_AUDIO_SAMPLES(mono, frame.data(), il.data(), nullptr, nullptr, &d, &audio);
    DV_STD_EXTRACT_AUDIO_SAMPLES(mono, frame.data(), nullptr, l.data(), r.data(), &d, &audio);
    DV_STD_EXTRACT_AUDIO_SAMPLES(mono, frame.data(), nullptr, l.data(), nullptr, &d, nullptr);
    DV_STD_EXTRACT_AUDIO_SAMPLES(mono, frame.data(), nullptr, nullptr, nullptr, nullptr, &audio);
  }
  // Exactly the samples the mux is told of, so a read past them shows.
  const u16 samples = u16(d.samplesPerFrame > 2000 ? 2000 : d.samplesPerFrame);
  std::vector<s16> given(std::size_t(2) * samples + 1);
  std::memcpy(given.data(), il.data(), std::min(given.size(), il.size()) * 2);
  for (u8 big = 0; big < 2; ++big) DV_STD_MUX_AUDIO_SAMPLES(frame.data(), given.data(), 0, 0, 16, big, samples);
  DV_STD_MUX_AUDIO_SAMPLES(frame.data(), nullptr, 0, 0, 12, 0, samples);
  DEF_DATADESCRIPTION again{};
  DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &again);
  DV_STD_SILENCE_AUDIO_SAMPLES(1, frame.data());
  DV_STD_SILENCE_AUDIO_SAMPLES(0, frame.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<u8> all = frame_from(data, size);
  const u32 lengths[] = {kDV_STD_MIN_FRAME_BYTES - 1, kDV_STD_FRAME_BYTES_60, kDV_STD_FRAME_BYTES_50};
  const u32 length = lengths[data[0] % 3];
  DEF_DATADESCRIPTION d{};
  DV_STD_FRAME2DATADESCRIPTION(all.data(), length, &d);
  DV_STD_METADATA m{};
  DV_STD_SCAN_FOR_METADATA(all.data(), &m);
  if (length < kDV_STD_MIN_FRAME_BYTES) return 0;
  // The callers hold frames of the size the description names.
  if (d.frameBytes < kDV_STD_MIN_FRAME_BYTES || d.frameBytes > kDV_STD_LARGEST_FRAME_BYTES) __builtin_trap();
  audio_paths(std::vector<u8>(all.begin(), all.begin() + std::ptrdiff_t(d.frameBytes)), d);
  return 0;
}
