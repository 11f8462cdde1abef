// fuzz-layer: core
// The Huffman decoder on arbitrary bytes. A decoded block must have exactly the claimed
// length, and re-encoding it must give a container that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qx_mem.h"
#include "qx_mem_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  void *out = nullptr;
  s32 len = -1;
  const s32 r = MEM_HUF_DECODE(data, u32(size), &out, &len);
  if (r != kMEM_CODEC_DONE) {
    if (out || len != 0) std::abort();
    return 0;
  }
  if (!out || len <= 0 || MEM_GET_SIZE_PTR(out) != u32(len)) std::abort();

  void *again = nullptr;
  u32 clen = 0;
  if (MEM_HUF_ENCODE(out, u32(len), &again, &clen) == kMEM_CODEC_DONE) {
    void *back = nullptr;
    s32 blen = 0;
    if (MEM_HUF_DECODE(again, clen, &back, &blen) != kMEM_CODEC_DONE || blen != len ||
        std::memcmp(back, out, u32(len)) != 0)
      std::abort();
    MEM_DISPOSE_PTR(&back);
  }
  MEM_DISPOSE_PTR(&again);
  MEM_DISPOSE_PTR(&out);
  return 0;
}
