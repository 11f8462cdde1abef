// A pipe over memory for the packet-layer tests: what the test feeds is what the pipe reads,
// and every write is kept, one entry per write. Also the tests' own byte writer, kept apart
// from the code under test so that a shared encoding mistake cannot hide itself.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cls_pad.h"
#include "comm_fixture.h"

namespace comm_test {

struct MemIO {
  std::string in;
  std::vector<std::string> writes;
  bool refuse = false;
  size_t takeNow = ~size_t(0);  // bytes a write made at once takes, at most
  int nowWrites = 0, pushes = 0;
};

inline MemIO *IO(CLS_PIPE *p) { return static_cast<MemIO *>(p->transport); }

inline void MakeMemoryPipe(CLS_PIPE *pipe, MemIO *io, u32 packetSize = 8192) {
  pipe->transport = io;
  pipe->flags |= kCLS_PIPE_FLAG_OPEN;
  pipe->maxPacketSize = packetSize;
  pipe->defaultPacketSize = u16(packetSize);
  pipe->procs.read = [](CLS_PIPE *p, void *buf, u16 *count) {
    MemIO *m = IO(p);
    const size_t n = std::min<size_t>(*count, m->in.size());
    std::memcpy(buf, m->in.data(), n);
    m->in.erase(0, n);
    *count = u16(n);
    return n > 0;  // as the TCP transport: a read that finds nothing fails
  };
  pipe->procs.count = [](CLS_PIPE *p, u16 *bytes) {
    *bytes = u16(std::min<size_t>(IO(p)->in.size(), 65535));
    return CLS_PIPE_IS_OPEN(p);
  };
  pipe->procs.write = [](CLS_PIPE *p, const void *buf, u16 *count) {
    if (IO(p)->refuse) return false;
    IO(p)->writes.emplace_back(static_cast<const char *>(buf), *count);
    return true;
  };
  pipe->procs.wdone = [](CLS_PIPE *) -> s16 { return 0; };
}

// Makes the pipe read scattered, as the TCP transport does: several buffers filled in order
// from what has arrived, and bytes given back are read again first.
inline void GiveScatteredReads(CLS_PIPE *pipe) {
  pipe->scatter.read = [](CLS_PIPE *p, const CLS_PIPE_SPAN *spans, u32 count, u32 *bytes) {
    MemIO *m = IO(p);
    *bytes = 0;
    for (u32 i = 0; i < count && !m->in.empty(); ++i) {
      const size_t n = std::min<size_t>(spans[i].length, m->in.size());
      std::memcpy(spans[i].data, m->in.data(), n);
      m->in.erase(0, n);
      *bytes += u32(n);
    }
    return CLS_PIPE_IS_OPEN(p);
  };
  pipe->scatter.unread = [](CLS_PIPE *p, const CLS_PIPE_PIECE *pieces, u32 count) {
    std::string back;
    for (u32 i = 0; i < count; ++i) back.append(static_cast<const char *>(pieces[i].data), pieces[i].length);
    IO(p)->in.insert(0, back);
    return true;
  };
}

// Lets the pipe take writes at once, as the TCP transport does: what it takes (at most
// takeNow bytes) is one entry of writes; a call without buffers is a push.
inline void GiveWritesAtOnce(CLS_PIPE *pipe) {
  pipe->gatherNow = [](CLS_PIPE *p, const CLS_PIPE_PIECE *pieces, u32 count, u32 *bytes) {
    MemIO *m = IO(p);
    *bytes = 0;
    if (count == 0) {
      ++m->pushes;
      return true;
    }
    ++m->nowWrites;
    std::string w;
    for (u32 i = 0; i < count; ++i) w.append(static_cast<const char *>(pieces[i].data), pieces[i].length);
    w.resize(std::min(w.size(), m->takeNow));
    *bytes = u32(w.size());
    if (!w.empty()) m->writes.push_back(w);
    return true;
  };
}

// The tests' byte writer.
struct Bytes {
  std::string b;
  Bytes &be32(u32 v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(char((v >> s) & 0xFF));
    return *this;
  }
  Bytes &be16(u16 v) {
    b.push_back(char(v >> 8));
    b.push_back(char(v & 0xFF));
    return *this;
  }
  Bytes &le16(u16 v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
    return *this;
  }
  Bytes &zeros(size_t n) {
    b.append(n, '\0');
    return *this;
  }
  Bytes &raw(const std::string &s) {
    b += s;
    return *this;
  }
  // A packet header: reserved, pipe reference, length, sent marker, spare, then seven words.
  Bytes &header(u32 code, u32 flags, u32 messageSize, u32 payloadSize, u32 count, u32 index,
                u32 magic = 0x4D774166) {
    zeros(12).le16(u16(44 + payloadSize)).zeros(2);
    return be32(magic).be32(code).be32(flags).be32(messageSize).be32(payloadSize).be32(count).be32(index);
  }
};

inline u32 FourCC(const char *s) { return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u8(s[3]); }

}  // namespace comm_test
