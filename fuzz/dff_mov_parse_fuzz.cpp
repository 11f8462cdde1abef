// fuzz-layer: media
// The QuickTime driver's own atom parser over outside bytes, fed in chunks whose size the
// input's first byte picks (1 byte up to the driver's chunk), skips honoured as the driver
// honours them, with a description and a reference list; every track entry is read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dff_fuzz_support.h"
#include "dff_mov.h"
#include "qx_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = dff_fuzz::start();
  if (!started || size < 1) return 0;
  const u32 chunk = std::max<u32>(1, u32(data[0]) * 32) % (kDFF_MOV_CHUNK + 1);
  // Odd: data references are resolved (confined: a movie without a folder reaches no file).
  const u8 resolve = data[0] & 1;
  data += 1;
  size -= 1;
  static u8 collect[kDFF_MOV_COLLECT_MAX];
  DFF_MOV_PARSE_STATE s;
  _DFF_MOV_PARSE_RESET(&s, collect, sizeof collect, size);
  s.resolve = resolve;
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  DFF_MOV_REFLIST list{};
  for (u64 at = 0; at < size;) {
    const u32 n = u32(std::min<u64>(size - at, std::max<u32>(chunk, 1)));
    u64 skip = 0;
    if (!_DFF_MOV_PARSE_LOOP(&s, n, data + at, &skip, &desc, &list)) break;
    if (skip > size) break;
    at += n + skip;
  }
  u32 sum = 0;
  for (u16 i = 0; i < list.trackCount; ++i) sum += list.tracks[i].trackID + list.tracks[i].channels;
  if (desc.sampleDescLength > kDEF_SAMPLE_DESC_MAX) std::abort();
  _DFF_MOV_REFLIST_DISPOSE(&list);
  dff_fuzz::settle();
  return int(sum & 0);
}
