// fuzz-layer: comm
// The packet layer's receiving side: any byte stream, fed in pieces of any size, is read,
// checked, reassembled and delivered (or refused) without a crash or an endless step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cls_pad.h"
#include "qx_core_error.h"
#include "qx_mem.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
  size_t limit;  // bytes the pipe shows at a time
};

Input *In(CLS_PIPE *p) { return static_cast<Input *>(p->transport); }

bool Read(CLS_PIPE *p, void *buf, u16 *count) {
  Input *in = In(p);
  const size_t n = std::min<size_t>({*count, in->size, in->limit});
  std::memcpy(buf, in->data, n);
  in->data += n;
  in->size -= n;
  *count = u16(n);
  return true;
}
bool Count(CLS_PIPE *p, u16 *bytes) {
  *bytes = u16(std::min<size_t>({In(p)->size, In(p)->limit, 65535}));
  return true;
}
bool Write(CLS_PIPE *, const void *, u16 *) { return true; }
s16 Wdone(CLS_PIPE *) { return 0; }

void Drop(void *, u32, void *data, u32, CLS_PIPE *) { MEM_DISPOSE_PTR(&data); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
  auto *pipe = static_cast<CLS_PIPE *>(MEM_NEW_PTR(sizeof(CLS_PIPE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  Input in{data + 2, size - 2, size_t(data[1]) * 64 + 1};
  pipe->kind = kCLS_KIND_LOCAL;
  pipe->transport = &in;
  pipe->flags = kCLS_PIPE_FLAG_OPEN | ((data[0] & 1) ? kCLS_PIPE_FLAG_SERVER : 0);
  pipe->maxPacketSize = pipe->defaultPacketSize = 8192;
  pipe->procs = CLS_PIPE_PROCS{Read, Write, Count, Wdone};
  CLS_PAD_STATE_OF(pipe)->maxMessageSize = 1u << 20;
  for (int i = 0; i < 2000 && (in.size || (pipe->pad && pipe->pad->inList)); ++i)
    CLS_PROCESS_PIPE_PACKETS(pipe, Drop, nullptr, nullptr);
  CLS_PAD_PIPE_FREE(pipe);
  MEM_DISPOSE_PTR(&pipe);
  return 0;
}
