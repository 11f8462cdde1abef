// fuzz-layer: core
// The run-length decoder on arbitrary bytes: into a new block, into a caller's block of a
// size taken from the input, and into a plain buffer. All three must agree, a decoded block
// must have exactly the claimed length, and a caller's block is never replaced or overrun.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_mem_codec.h"

namespace {
void NoSyslog(const char *, int, const char *) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Malformed containers are reported; they must not reach the machine's system log.
  QX_CORE_ERROR_SET_SYSLOG_PROC(NoSyslog);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  const u32 n = u32(size);

  void *out = nullptr;
  s32 len = -1;
  const s32 r = MEM_RLE_DECODE(data, n, &out, &len);
  if (r == kMEM_CODEC_DONE) {
    if (!out || len < 0 || MEM_GET_SIZE_PTR(out) != u32(len)) std::abort();
  } else if (out || len != 0) {
    std::abort();
  }

  // A caller's block: the room is the last input byte times 16 (ASan sees any overrun).
  const u32 room = size ? (u32(data[size - 1]) + 1) * 16 : 0;
  if (room) {
    void *mine = MEM_NEW_PTR(room, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
    void *io = mine;
    s32 len2 = -1;
    const s32 r2 = MEM_RLE_DECODE(data, n, &io, &len2);
    if (io != mine) std::abort();  // the caller's block is never replaced
    // An empty container decodes into a caller's block, but no empty block can be made.
    const bool fits = (r == kMEM_CODEC_DONE && u32(len) <= room) || (r == kMEM_CODEC_FAILED && len2 == 0);
    if (r2 == kMEM_CODEC_DONE && !fits) std::abort();
    if (r == kMEM_CODEC_DONE && u32(len) <= room && r2 != kMEM_CODEC_DONE) std::abort();
    if (r == kMEM_CODEC_DONE && r2 == kMEM_CODEC_DONE && (len2 != len || std::memcmp(mine, out, u32(len)) != 0))
      std::abort();
    MEM_DISPOSE_PTR(&mine);
  }

  static u8 buf[4096];
  s32 len3 = -1;
  const s32 r3 = MEM_RLE_DECODE_INTO(data, n, buf, sizeof buf, &len3);
  const bool fits3 = r == kMEM_CODEC_DONE && u32(len) <= sizeof buf;
  if (fits3 && r3 != kMEM_CODEC_DONE) std::abort();
  if (r3 == kMEM_CODEC_DONE && !fits3 && !(r == kMEM_CODEC_FAILED && len3 == 0)) std::abort();
  if (fits3 && (len3 != len || std::memcmp(buf, out, u32(len)) != 0)) std::abort();

  MEM_DISPOSE_PTR(&out);
  // Reported errors queue up; keep the queue from filling for the whole run.
  _QX_CORE_ERROR_FLUSH();
  return 0;
}
