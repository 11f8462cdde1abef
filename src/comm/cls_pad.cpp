// The packet layer: building, queueing and writing packets; reading, checking, reassembling
// and delivering them; the pipe service step with its keep-alive. Files sent and received as
// packets are in cls_pad_files.cpp.
#include "cls_pad.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "cls_core.h"
#include "cls_pad_internal.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_mem_codec.h"
#include "qx_str.h"
#include "record_fields.h"

using namespace cls_pad;

QXT_TIME gSRV_TIME;

namespace {

static_assert(sizeof(CLS_PAD_PACKET) % 8 == 0, "the wire bytes follow the record");

std::vector<CLS_ADR> gTrusted;

}  // namespace

namespace cls_pad {

void log_error(const char *text, s32 code, const char *where) { QX_CORE_ERROR(QXP(text), code, QXP(where)); }

void log_info(const char *text, s32 code, const char *where) {
  QX_CORE_MESSAGE(QXP(text), code, QXP(where), QXP("CLS"), 0, kQX_MSG_KIND_INFO);
}

// The record and the header are zeroed; the payload is always written whole by the caller
// (clearing it too cost the packet bench a tenth of its time).
CLS_PAD_PACKET *new_packet(u32 payload) {
  auto *p = static_cast<CLS_PAD_PACKET *>(
      MEM_NEW_PTR(u32(sizeof(CLS_PAD_PACKET)) + kCLS_PAD_HEADER_SIZE + payload, kMEM_FLAG_ALLOC));
  if (p) std::memset(p, 0, sizeof(CLS_PAD_PACKET) + kCLS_PAD_HEADER_SIZE);
  return p;
}

void free_packet(CLS_PAD_PACKET *p) {
  if (p) MEM_DISPOSE_PTR(&p->whole);
  MEM_DISPOSE_PTR(&p);
}

u32 packet_unit(const CLS_PIPE *pipe) {
  return std::clamp<u32>(pipe->maxPacketSize, kCLS_PAD_MIN_PACKET_SIZE, kCLS_PAD_MAX_PACKET_SIZE) -
         kCLS_PAD_HEADER_SIZE;
}

}  // namespace cls_pad

namespace {

CLS_PAD_PACKET *next_packet(const CLS_PAD_PACKET *p) { return reinterpret_cast<CLS_PAD_PACKET *>(p->links.next); }

// The write in flight and the packets it carries go.
void free_sending(CLS_PAD_STATE *st) {
  free_packet(st->sending);
  st->sending = nullptr;
  CLS_PAD_DISPOSE(&st->batch);
}

u32 keep_alive_seconds(const CLS_PIPE *pipe) { return pipe->keepAliveSeconds ? pipe->keepAliveSeconds : 60; }

u32 max_message(CLS_PAD_STATE *st) { return st->maxMessageSize ? st->maxMessageSize : kCLS_PAD_DEFAULT_MAX_MESSAGE; }

// The largest packet this pipe takes from its peer: what was agreed, never less than the
// transport's default, never more than the 16-bit length field holds.
u32 receive_limit(const CLS_PIPE *pipe) {
  return std::min<u32>(std::max<u32>({pipe->maxPacketSize, pipe->defaultPacketSize, kCLS_PAD_MIN_PACKET_SIZE}),
                       kCLS_PAD_MAX_PACKET_SIZE);
}

void pipe_status(CLS_PIPE *pipe, s16 code) { _CLS_PIPE_STATUS(pipe, code); }

using record_fields::Field;
using enum record_fields::Kind;

// The header's seven numbers; its length word (at 12) is the sender's and written apart.
constexpr Field kHeader[] = {
    {.at = 16, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, magic)},
    {.at = 20, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, code)},
    {.at = 24, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, flags)},
    {.at = 28, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, messageSize)},
    {.at = 32, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, payloadSize)},
    {.at = 36, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, count)},
    {.at = 40, .kind = kU32, .member = offsetof(CLS_PAD_PACKET, index)},
};
static_assert(40 + 4 == kCLS_PAD_HEADER_SIZE, "header fields");

// The process serial number and the pipe's reference travel in the native order of the
// original machines.
constexpr Field kPipeConfig[] = {
    {.at = 0, .kind = kU16, .member = offsetof(CLS_PIPE_CONFIG, version)},
    {.at = 2, .kind = kU16, .member = offsetof(CLS_PIPE_CONFIG, optionA)},
    {.at = 4, .kind = kU16, .member = offsetof(CLS_PIPE_CONFIG, optionB)},
    {.at = 6, .kind = kU16, .member = offsetof(CLS_PIPE_CONFIG, compression)},
    {.at = 8, .kind = kU16, .member = offsetof(CLS_PIPE_CONFIG, scrambling)},
    {.at = 12, .kind = kU32, .member = offsetof(CLS_PIPE_CONFIG, platform)},
    {.at = 16, .kind = kU32, .member = offsetof(CLS_PIPE_CONFIG, machineId)},
    {.at = 20, .kind = kU32, .member = offsetof(CLS_PIPE_CONFIG, keepAlive)},
    {.at = 24, .kind = kU32, .member = offsetof(CLS_PIPE_CONFIG, maxPacketSize)},
    {.at = 28, .kind = kU32LE, .member = offsetof(CLS_PIPE_CONFIG, psnLow)},
    {.at = 32, .kind = kU32LE, .member = offsetof(CLS_PIPE_CONFIG, psnHigh)},
    {.at = 36, .kind = kU32LE, .member = offsetof(CLS_PIPE_CONFIG, pipeRef)},
};
static_assert(36 + 4 == kCLS_PIPE_CONFIG_SIZE, "configuration fields");

void decode7(const u8 *h, CLS_PAD_PACKET *p) { record_fields::decode(kHeader, h, p, true); }

// A time stamp in a poll: hours, minutes, seconds and frames as bytes, then the day.
constexpr Field kTime[] = {
    {.at = 0, .kind = kRaw, .member = offsetof(QXT_TIME, time), .count = sizeof(SMPTE_TIME)},
    {.at = 4, .kind = kU32, .member = offsetof(QXT_TIME, day)},
};

void put_time(u8 *out, const QXT_TIME &t) { record_fields::encode(kTime, &t, out, true); }

QXT_TIME get_time(const u8 *in) {
  QXT_TIME t{};
  record_fields::decode(kTime, in, &t, true);
  return t;
}

// ---- queueing ------------------------------------------------------------------------------

bool same_message(const CLS_PAD_PACKET *a, const CLS_PAD_PACKET *b) {
  return a->code == b->code && a->messageSize == b->messageSize;
}

}  // namespace

namespace cls_pad {

void insert_in_queue(CLS_PAD_STATE *st, CLS_PAD_PACKET *p, bool front, bool merge, CLS_MERGE_TEST test) {
  CLS_PAD_PACKET **q = &st->outQueue;
  if (merge && p->index == 1 && p->count > 1) {
    for (CLS_PAD_PACKET *o = *q; o; o = next_packet(o)) {
      if (o->code != p->code || o->index != 1) continue;
      const CLS_PAD_PACKET old = *o;
      for (CLS_PAD_PACKET *r = *q; r;) {
        CLS_PAD_PACKET *n = next_packet(r);
        if (r == o || (same_message(r, &old) && r->index >= 2 && r->index <= old.count)) {
          MEM_LLD_UNLINK(r, q);
          free_packet(r);
        }
        r = n;
      }
      break;
    }
  } else if (merge && p->count == 1) {
    const bool coded = p->flags & (kCLS_PAD_FLAG_RLE | kCLS_PAD_FLAG_SCRAMBLED);
    for (CLS_PAD_PACKET *o = *q; o; o = next_packet(o)) {
      if (o->code != p->code || o->payloadSize != p->payloadSize || o->count != 1) continue;
      if (coded ? (test || o->flags != p->flags) : (test && !test(p->code, o->payload(), p->payload()))) continue;
      std::memcpy(o->payload(), p->payload(), p->payloadSize);
      free_packet(p);
      return;
    }
  }
  if (!*q) QX_CORE_YIELD_NO_SLEEP();
  if (front && p->count == 1)
    MEM_LLD_LINK_BEFORE(p, q);
  else
    MEM_LLD_LINK_END(p, q);
}

}  // namespace cls_pad

namespace {

// One packet of the layer's own: whole, never split.
bool queue_single(CLS_PIPE *pipe, u32 code, u32 flags, const void *data, u32 size, bool front, bool merge) {
  CLS_PAD_STATE *st = CLS_PAD_STATE_OF(pipe);
  if (!st) return false;
  CLS_PAD_PACKET *p = new_packet(size);
  if (!p) return false;
  p->magic = kCLS_PAD_MAGIC;
  p->code = code;
  p->flags = flags;
  p->messageSize = p->payloadSize = size;
  p->count = p->index = 1;
  if (size) std::memcpy(p->payload(), data, size);
  insert_in_queue(st, p, front, merge, nullptr);
  return true;
}

// ---- sending -------------------------------------------------------------------------------

u16 wire_length(const CLS_PAD_PACKET *p) {
  return u16(p->code == kCLS_CODE_RAW ? p->payloadSize : kCLS_PAD_HEADER_SIZE + p->payloadSize);
}

bool file_packet(const CLS_PAD_PACKET *p) { return p->flags & (kCLS_PAD_FLAG_FILE_DATA | kCLS_PAD_FLAG_FILE_RSRC); }

// Packs a run of small whole packets from the head of the queue into one 'PCKS' packet.
bool encapsulate(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  const u32 max = std::min<u32>(pipe->maxPacketSize, kCLS_PAD_MAX_PACKET_SIZE);
  u32 total = kCLS_PAD_HEADER_SIZE;
  std::vector<CLS_PAD_PACKET *> taken;
  for (CLS_PAD_PACKET *p = st->outQueue; p && total < max; p = next_packet(p)) {
    if (file_packet(p)) continue;
    if (p->payloadSize < p->messageSize) return false;
    if (p->code == kCLS_CODE_RAW) break;  // raw bytes travel alone
    if (total + kCLS_PAD_HEADER_SIZE + p->messageSize > max) break;
    total += kCLS_PAD_HEADER_SIZE + p->messageSize;
    taken.push_back(p);
  }
  if (taken.size() < 2) return false;
  CLS_PAD_PACKET *outer = new_packet(total - kCLS_PAD_HEADER_SIZE);
  if (!outer) return false;
  st->sending = nullptr;
  pipe->stats[kCLS_STAT_SEND_SAVED] += u32(taken.size() - 1);
  u8 *at = outer->payload();
  for (CLS_PAD_PACKET *p : taken) {
    CLS_PAD_HEADER_PUT(at, *p, wire_length(p));
    std::memcpy(at + kCLS_PAD_HEADER_SIZE, p->payload(), p->payloadSize);
    at += kCLS_PAD_HEADER_SIZE + p->payloadSize;
    MEM_LLD_UNLINK(p, &st->outQueue);
    free_packet(p);
  }
  outer->magic = kCLS_PAD_MAGIC;
  outer->code = kCLS_CODE_ENCAPSULATION;
  outer->flags = kCLS_PAD_FLAG_ENCAPSULATED;
  outer->messageSize = outer->payloadSize = total - kCLS_PAD_HEADER_SIZE;
  outer->count = outer->index = 1;
  st->sending = outer;
  return true;
}

// ---- receiving -----------------------------------------------------------------------------

bool trusted_peer(const CLS_PIPE *pipe) {
  for (const CLS_ADR &a : gTrusted)
    if (CLS_ADR_COMPARE(&a, &pipe->peer)) return true;
  return false;
}

void app_hook(s32 msg, CLS_PIPE *pipe, void *record) {
  if (ap.hook) ap.hook(msg, 0, pipe, 0, 0, record);
}

void private_command(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  const u32 n = p->payloadSize;
  switch (p->code) {
    case kCLS_PRIV_REBOOT:
    case kCLS_PRIV_SHUTDOWN:
    case kCLS_PRIV_QUIT:
    case kCLS_PRIV_RELAUNCH:
      if (!trusted_peer(pipe)) {
        log_info("PAD private command from an untrusted peer dropped", s32(p->code), "CLS_PAD_PRIVATE");
        break;
      }
      if (p->code == kCLS_PRIV_REBOOT) QX_CORE_OS_REBOOT();
      if (p->code == kCLS_PRIV_SHUTDOWN) QX_CORE_OS_SHUTDOWN();
      if (p->code == kCLS_PRIV_QUIT) QX_CORE_PROC_QUIT();
      if (p->code == kCLS_PRIV_RELAUNCH) QX_CORE_PROC_RELAUNCH();
      break;
    case kCLS_PRIV_IDENT:
      if (pipe->statusHook && n >= kCLS_IDENT_MSG_SIZE) {
        CLS_IDENT_MSG m{};
        const u8 *d = p->payload();
        std::memcpy(m.sender, d, 64);
        m.sender[0] = std::min<u8>(m.sender[0], 63);
        std::memcpy(m.text, d + 64, 64);
        m.text[0] = std::min<u8>(m.text[0], 63);
        m.number = bytes::get_u32_be(d + 128);
        pipe->identMessage = &m;
        pipe_status(pipe, kCLS_PIPE_MSG_IDENT);
        pipe->identMessage = nullptr;
      }
      break;
    case kCLS_PRIV_APP_9:
    case kCLS_PRIV_APP_10:
    case kCLS_PRIV_APP_CONFIG:
      if (!st->privateCommands) {
        // Every server sends its configuration when a link opens: nothing to act on.
        if (p->code != kCLS_PRIV_APP_CONFIG)
          log_info("PAD private command on a pipe not allowed to send it dropped", s32(p->code), "CLS_PAD_PRIVATE");
        break;
      }
      if (p->code == kCLS_PRIV_APP_9) app_hook(kQX_APP_MSG_PRIVATE_9, nullptr, nullptr);
      if (p->code == kCLS_PRIV_APP_10) app_hook(kQX_APP_MSG_PRIVATE_10, nullptr, nullptr);
      if (p->code == kCLS_PRIV_APP_CONFIG && pipe->statusHook && n >= kCLS_APP_CONFIG_SIZE) {
        CLS_APP_CONFIG c{bytes::get_u32_be(p->payload()), bytes::get_u32_be(p->payload() + 4),
                         bytes::get_u32_be(p->payload() + 8)};
        app_hook(kQX_APP_MSG_APPCONFIG, pipe, &c);
      }
      break;
    default:
      break;
  }
  free_packet(p);
}

// A peer from version 3 on whose address is this machine's and whose machine identity is
// ours. The address alone is not proof: a tunnel ends on the loopback too.
bool peer_on_this_machine(const CLS_PIPE *pipe, const CLS_PIPE_CONFIG &c) {
  if (c.version <= 2 || pipe->kind != kCLS_KIND_TCPIP || !CLS_IS_THIS_MACHINE(pipe->peerAddress)) return false;
  const u32 own = CLS_GET_HARDWARE_ADR(nullptr);
  return own != 0 && c.machineId == own;
}

void apply_config(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  const CLS_PIPE_CONFIG c = CLS_PIPE_CONFIG_GET(p->payload(), p->payloadSize);
  free_packet(p);
  // A peer on this machine keeps its transport (there is no hand-over by Apple event here),
  // but it takes the large packets and nothing is compressed or scrambled for it.
  const bool local = peer_on_this_machine(pipe, c);
  if (local) {
    pipe->flags |= kCLS_PIPE_FLAG_LOCAL;
    pipe->peerPipeRef = c.pipeRef;
  } else {
    pipe->flags &= ~kCLS_PIPE_FLAG_LOCAL;
  }
  if (!(pipe->flags & kCLS_PIPE_FLAG_SERVER)) {
    pipe->flags &= ~(kCLS_PIPE_FLAG_OPTION_A | kCLS_PIPE_FLAG_OPTION_B | kCLS_PIPE_FLAG_COMPRESSION |
                     kCLS_PIPE_FLAG_SCRAMBLE);
    if (!local)
      pipe->flags |= (u32(c.optionA & 3) << 9) | (c.optionB ? u32(kCLS_PIPE_FLAG_OPTION_B) : 0u) |
                     (u32(c.compression & 3) << 12) | (c.scrambling ? u32(kCLS_PIPE_FLAG_SCRAMBLE) : 0u);
    pipe->keepAliveSeconds = c.keepAlive;
    st->deadline = _CLS_MARK(s32(keep_alive_seconds(pipe)));
  }
  if (local) pipe->flags &= ~(kCLS_PIPE_FLAG_COMPRESSION | kCLS_PIPE_FLAG_SCRAMBLE);
  if (c.version > 4)
    pipe->flags |= kCLS_PIPE_FLAG_ENCAPSULATE;
  else
    pipe->flags &= ~kCLS_PIPE_FLAG_ENCAPSULATE;
  pipe->peerPlatform = c.platform;
  pipe->peerMachineId = c.machineId;
  // A peer's packet size divides every message: keep it in a range that makes sense.
  if (local)
    pipe->maxPacketSize = u32(kCLS_LOCAL_PACKET_SIZE);
  else if (c.maxPacketSize)
    pipe->maxPacketSize = std::clamp<u32>(c.maxPacketSize, kCLS_PAD_MIN_PACKET_SIZE, kCLS_PAD_MAX_PACKET_SIZE);
  pipe_status(pipe, kCLS_PIPE_MSG_CONFIG);
}

void answer_poll(CLS_PAD_PACKET *p, CLS_PIPE *pipe) {
  const bool request = p->flags & kCLS_PAD_FLAG_POLL_REQUEST;
  if (p->payloadSize >= kCLS_POLL_TIMES_SIZE) {
    const QXT_TIME t1 = get_time(p->payload()), t2 = get_time(p->payload() + 8);
    if (request) {
      _CLS_PAD_MAKE_SYNC_PACK(pipe, true, &t1);
    } else {
      pipe->flags |= kCLS_PIPE_FLAG_POLL_ANSWERED;
      if (pipe->flags & kCLS_PIPE_FLAG_SERVER) {
        _CLS_PAD_MAKE_SYNC_PACK(pipe, true, &t1);
      } else {
        QXT_TIME now;
        QXT_GET_LAST(&now);
        QXD_DURATION d{};
        QXT_COMPARE(&now, &t1, &d);
        gSRV_TIME = t2;
        QXT_ADD_FRAMES(&gSRV_TIME, d.total >> 1);
        pipe_status(pipe, kCLS_PIPE_MSG_POLL_ANSWER);
      }
    }
  } else if (request) {
    _CLS_PAD_MAKE_SYNC_PACK(pipe, true, nullptr);
  } else {
    pipe->flags |= kCLS_PIPE_FLAG_POLL_ANSWERED;
  }
  free_packet(p);
}

void decapsulate(CLS_PAD_PACKET *outer, CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, void *user) {
  const u8 *base = outer->payload();
  const u32 size = outer->payloadSize;
  u32 at = 0, inner = 0;
  while (at < size && inner < 10000) {
    if (at + kCLS_PAD_HEADER_SIZE > size) {
      log_error("Decapsulation Error", -1, "_CLS_PROCESS_PIPE_IN_COMPLETE");
      break;
    }
    CLS_PAD_PACKET h{};
    decode7(base + at, &h);
    const u64 end = u64(at) + kCLS_PAD_HEADER_SIZE + h.payloadSize;
    // Inner headers are the peer's word as much as outer ones: the same limits hold.
    if (h.magic != kCLS_PAD_MAGIC || h.payloadSize >= outer->messageSize || end > size ||
        h.messageSize > max_message(pipe->pad) || h.index > h.count) {
      log_error("Decapsulation Error", -1, "_CLS_PROCESS_PIPE_IN_COMPLETE");
      if (end > size || h.magic != kCLS_PAD_MAGIC) break;  // nothing further can be trusted
      at = u32(end);
      continue;
    }
    ++inner;
    if (CLS_PAD_PACKET *p = new_packet(h.payloadSize)) {
      *p = h;
      p->pipe = pipe;
      p->received = kCLS_PAD_HEADER_SIZE + h.payloadSize;
      std::memcpy(p->payload(), base + at + kCLS_PAD_HEADER_SIZE, h.payloadSize);
      _CLS_PROCESS_PIPE_IN_COMPLETE(p, pipe, data, file, user);
    }
    at = u32(end);
  }
  if (inner >= 10000 && at < size) log_error("Encapsulation Error, max == 0 ", -1, "_CLS_PROCESS_PIPE_IN_COMPLETE");
  if (inner) pipe->stats[kCLS_STAT_RECV_SAVED] += inner - 1;
  free_packet(outer);
}

}  // namespace

namespace cls_pad {

// Decodes a block by its flags, within the pipe's message limit. True with *out set (a new
// block, or the block itself when it was not coded); false drops the message.
bool decode_block(CLS_PIPE *pipe, u32 flags, void *block, u32 size, void **out, u32 *outSize) {
  *out = block;
  *outSize = size;
  if (!(flags & (kCLS_PAD_FLAG_RLE | kCLS_PAD_FLAG_HUFFMAN)) || !block) return true;
  const u32 limit = max_message(CLS_PAD_STATE_OF(pipe));
  void *decoded = nullptr;
  s32 length = 0;
  s32 r;
  if (flags & kCLS_PAD_FLAG_RLE) {
    if (size >= kMEM_RLE_HEADER_SIZE && bytes::get_u32_be(static_cast<u8 *>(block)) == kMEM_RLE_MAGIC) {
      const u32 claimed = bytes::get_u32_be(static_cast<u8 *>(block) + 4);
      if (claimed > limit) return false;
      decoded = claimed ? MEM_NEW_PTR(claimed, kMEM_FLAG_ALLOC) : nullptr;
      if (claimed && !decoded) return false;
    }
    r = MEM_RLE_DECODE(block, size, &decoded, &length);
  } else {
    if (size >= 8 && bytes::get_u32_le(static_cast<u8 *>(block)) == kMEM_HUF_MAGIC &&
        bytes::get_u32_le(static_cast<u8 *>(block) + 4) > limit)
      return false;
    r = MEM_HUF_DECODE(block, size, &decoded, &length);
  }
  if (r == kMEM_CODEC_NOT_DONE) {
    MEM_DISPOSE_PTR(&decoded);
    return true;
  }
  if (r != kMEM_CODEC_DONE) {
    MEM_DISPOSE_PTR(&decoded);
    return false;
  }
  *out = decoded;
  *outSize = u32(length);
  return true;
}

}  // namespace cls_pad

namespace {

void deliver(const CLS_PAD_PACKET *head, void *data, u32 size, CLS_PIPE *pipe, CLS_DATA_CALLBACK cb, void *user) {
  if (!cb) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  void *out;
  u32 outSize;
  if (!decode_block(pipe, head->flags, data, size, &out, &outSize)) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  if (out != data) MEM_DISPOSE_PTR(&data);
  pipe->stats[kCLS_STAT_RECV_BEFORE] += head->messageSize;
  pipe->stats[kCLS_STAT_RECV_AFTER] += outSize;
  for (u16 i = 0; i < pipe->interceptorCount; ++i) {
    const CLS_DATA_INTERCEPTOR c = pipe->interceptors[i];
    if (!c.flag && c.proc(c.context, head->code, out, outSize, pipe)) return;
  }
  pipe->stats[kCLS_STAT_DELIVERED] += 1;
  pipe->stats[kCLS_STAT_BYTES_DELIVERED] += head->messageSize;
  cb(user, head->code, out, outSize, pipe);
}

// ---- assembling split messages -------------------------------------------------------------

// A packet that would wait in the input list: none of the layer's own, not scrambled.
bool ordinary(const CLS_PAD_PACKET &h) {
  return (h.flags & ~u32(kCLS_PAD_FLAG_URGENT | kCLS_PAD_FLAG_RLE | kCLS_PAD_FLAG_HUFFMAN)) == 0;
}

bool starts_assembly(CLS_PAD_STATE *st, const CLS_PAD_PACKET &h) {
  if (st->assembly || h.index != 1 || h.count < 2 || !ordinary(h) || h.payloadSize == 0 ||
      h.payloadSize >= h.messageSize || h.messageSize > std::min(kCLS_PAD_ASSEMBLY_MAX, max_message(st)))
    return false;
  // Pieces of one like it waiting would be met first by reassembly; a message assembled
  // whole is not a piece (back-to-back messages of one code and size assemble each).
  for (CLS_PAD_PACKET *q = st->inList; q; q = next_packet(q))
    if (same_message(q, &h) && !q->whole) return false;
  return true;
}

// The next piece of the message being assembled, and one that keeps it whole: every piece but
// the last a unit, the last ending exactly at the message size.
bool continues_assembly(const CLS_PAD_STATE *st, const CLS_PAD_PACKET &h) {
  const CLS_PAD_PACKET &a = st->assemblyHead;
  if (!st->assembly || !same_message(&h, &a) || h.count != a.count || h.flags != a.flags || h.index != a.index + 1)
    return false;
  const u64 end = u64(st->assembled) + h.payloadSize;
  return h.index < h.count ? h.payloadSize == st->assemblyUnit && end < h.messageSize
                           : h.payloadSize > 0 && end == h.messageSize;
}

// Where a piece's payload is read to: the block of the message it belongs to, or (null) its
// own packet. A message that starts takes block (of its size) when one is given.
u8 *assembly_target(CLS_PAD_STATE *st, const CLS_PAD_PACKET &h, u8 *block = nullptr) {
  if (continues_assembly(st, h)) return st->assembly + st->assembled;
  if (!starts_assembly(st, h)) return nullptr;
  st->assembly = block ? block : static_cast<u8 *>(MEM_NEW_PTR(h.messageSize, kMEM_FLAG_ALLOC));
  if (!st->assembly) return nullptr;
  const CLS_PAD_PACKET &last = st->assemblyHead;
  const bool alike = same_message(&h, &last) && h.count == last.count && h.flags == last.flags &&
                     h.payloadSize == st->assemblyUnit;
  st->startsAlike = alike ? u8(std::min(st->startsAlike + 1, 255)) : 0;
  st->assembled = 0;
  st->assemblyHead = h;
  st->assemblyUnit = h.payloadSize;
  return st->assembly;
}

// The piece being read into a block that goes continues in a packet of its own.
void detach_reading(CLS_PAD_STATE *st) {
  CLS_PAD_PACKET *r = st->reading;
  if (!r || !r->into) return;
  CLS_PAD_PACKET *p = new_packet(r->payloadSize);
  if (p) {
    *p = *r;
    p->into = nullptr;
    std::memcpy(p->payload(), r->into, r->received - kCLS_PAD_HEADER_SIZE);
  } else {
    log_error("PAD Input error, MEM Error", kCLS_ERR_READ, "_CLS_PROCESS_PIPE_IN_NEW_PACKET");
  }
  free_packet(r);
  st->reading = p;
}

void drop_assembly(CLS_PAD_STATE *st) {
  if (!st->assembly) return;
  detach_reading(st);
  MEM_DISPOSE_PTR(&st->assembly);
  st->assembled = 0;
}

// The pieces assembled so far go back into the input list as the packets they came as.
void dissolve(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  const CLS_PAD_PACKET &a = st->assemblyHead;
  for (u32 i = 1, at = 0; at < st->assembled; ++i, at += st->assemblyUnit) {
    CLS_PAD_PACKET *p = new_packet(st->assemblyUnit);
    if (!p) break;  // reassembly reports the piece missing
    p->pipe = pipe;
    p->magic = a.magic;
    p->code = a.code;
    p->flags = a.flags;
    p->messageSize = a.messageSize;
    p->payloadSize = st->assemblyUnit;
    p->received = kCLS_PAD_HEADER_SIZE + st->assemblyUnit;
    p->count = a.count;
    p->index = i;
    std::memcpy(p->payload(), st->assembly + at, st->assemblyUnit);
    MEM_LLD_LINK_END(p, &st->inList);
  }
  drop_assembly(st);
}

// Input came: the keep-alive looks again a whole period later.
void input_seen(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  pipe->pollState = 0;
  st->deadline = _CLS_MARK(s32(keep_alive_seconds(pipe)));
}

// A piece read into the block: the message is whole with its last one, and then takes the
// place in the input list that its last piece would have taken. A caller that takes several
// pieces in one read tells the keep-alive once (seen false); the clock was read per piece.
void assemble_piece(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st, bool seen = true) {
  if (seen) input_seen(pipe, st);
  p->into = nullptr;
  st->assembled += p->payloadSize;
  st->assemblyHead = *p;
  if (p->index < p->count) {
    free_packet(p);
    return;
  }
  p->whole = st->assembly;
  st->assembly = nullptr;
  st->assembled = 0;
  MEM_LLD_LINK_END(p, &st->inList);
}

// ---- reading -------------------------------------------------------------------------------

void drop_in_list(CLS_PAD_STATE *st) {
  CLS_PAD_DISPOSE(&st->inList);
  drop_assembly(st);
}

void drop_input(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  CLS_PIPE_FLUSH(pipe);
  drop_in_list(st);
}

enum class Header { kOk, kWait, kFailed };

// Why a header cannot be taken (the log line), or null.
const char *header_fault(const CLS_PIPE *pipe, CLS_PAD_STATE *st, const CLS_PAD_PACKET &h) {
  if (h.magic != kCLS_PAD_MAGIC) return "PAD Input error (Missed data)";
  if (kCLS_PAD_HEADER_SIZE + u64(h.payloadSize) > receive_limit(pipe) || h.messageSize > max_message(st) ||
      (h.count && h.index > h.count))
    return "PAD Input error (packet too large)";
  return nullptr;
}

// The packet a good header starts; its payload goes into its own block or, for a piece of a
// message being assembled, into the message's. Null when memory runs out.
CLS_PAD_PACKET *packet_for(CLS_PIPE *pipe, CLS_PAD_STATE *st, const CLS_PAD_PACKET &h, u8 *block = nullptr) {
  u8 *into = assembly_target(st, h, block);
  CLS_PAD_PACKET *p = new_packet(into ? 0 : h.payloadSize);
  if (!p) return nullptr;
  *p = h;
  p->pipe = pipe;
  p->received = kCLS_PAD_HEADER_SIZE;
  p->into = into;
  return p;
}

// The first bytes of spans (bytes of them) go back to the pipe, to be read again.
bool give_back(CLS_PIPE *pipe, const CLS_PIPE_SPAN *spans, u32 count, u32 bytes) {
  CLS_PIPE_PIECE pieces[kCLS_PIPE_SCATTER_PIECES];
  u32 n = 0;
  for (u32 i = 0; i < count && bytes; ++i, ++n) {
    pieces[n] = CLS_PIPE_PIECE{spans[i].data, std::min(bytes, spans[i].length)};
    bytes -= pieces[n].length;
  }
  return CLS_PIPE_UNREAD(pipe, pieces, n);
}

// A header's bytes. A pipe that reads scattered reads them alone when its read-ahead is
// empty, so that the payload behind them can go straight to its place (the read-ahead would
// take, and copy, everything waiting); a header cut short there goes back and waits.
Header read_header(CLS_PIPE *pipe, u8 *h) {
  u32 n = 0;
  bool ok;
  if (pipe->scatter.read) {
    const CLS_PIPE_SPAN span{h, kCLS_PAD_HEADER_SIZE};
    ok = CLS_PIPE_READ_SCATTER(pipe, &span, 1, &n);
    if (ok && n < kCLS_PAD_HEADER_SIZE) return give_back(pipe, &span, 1, n) ? Header::kWait : Header::kFailed;
  } else {
    u16 count = kCLS_PAD_HEADER_SIZE;
    ok = CLS_PIPE_READ(pipe, h, &count);
    n = count;
  }
  return ok && n == kCLS_PAD_HEADER_SIZE ? Header::kOk : Header::kFailed;
}

Header new_packet_from_stream(CLS_PIPE *pipe, CLS_PAD_STATE *st, u32 *waiting, CLS_PAD_PACKET **out) {
  *out = nullptr;
  u8 h[kCLS_PAD_HEADER_SIZE];
  const Header read = read_header(pipe, h);
  if (read == Header::kWait) return read;
  if (read != Header::kOk) {
    if (pipe->kind != kCLS_KIND_SERIAL) {
      log_error("PAD Input error, Read Error", kCLS_ERR_READ, "_CLS_PROCESS_PIPE_IN_NEW_PACKET");
      CLS_PIPE_CLOSE(pipe);
    }
    return Header::kFailed;
  }
  *waiting -= std::min<u32>(*waiting, kCLS_PAD_HEADER_SIZE);
  CLS_PAD_PACKET hd{};
  decode7(h, &hd);
  if (const char *fault = header_fault(pipe, st, hd)) {
    if (hd.magic == kCLS_PAD_MAGIC || pipe->kind != kCLS_KIND_SERIAL)
      QX_CORE_DEBUG(QXP(fault), kCLS_ERR_READ, QXP("_CLS_PROCESS_PIPE_IN_NEW_PACKET"), h, kCLS_PAD_HEADER_SIZE);
    ++st->framingErrors;
    return Header::kFailed;
  }
  CLS_PAD_PACKET *p = packet_for(pipe, st, hd);
  if (!p) {
    log_error("PAD Input error, MEM Error", kCLS_ERR_READ, "_CLS_PROCESS_PIPE_IN_NEW_PACKET");
    return Header::kFailed;
  }
  *out = p;
  return Header::kOk;
}

enum class Intake { kRead, kStop, kFailed };

Intake read_failed(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  log_error("PAD Data error, Read Error.", kCLS_ERR_READ, "CLS_PROCESS_PIPE_IN_PACKETS");
  free_packet(st->reading);
  st->reading = nullptr;
  drop_input(pipe, st);
  return Intake::kFailed;
}

// ---- reading a message straight into its block ---------------------------------------------

// On a pipe that reads scattered, the rest of a message being assembled is read in one go:
// the rest of the piece being read, then for each piece after it a guess of its header and
// its place in the block, then as much of the messages after it as is known to wait and one
// read takes, guessed to be more of the same (each in a block of its own), then the next
// packet's header. TCP hands such messages over in pieces of the packet size (8 KiB), and
// reading them one by one through the read-ahead copied every byte once more (a tenth of the
// packet bench's CPU, by perf); a read per message cost as much in system calls. Each guessed
// header is checked as reading it alone would check it; from the first that is not the piece
// expected, or that came short, the bytes go back to the pipe to be read again the ordinary
// way, and blocks no message took go.
constexpr u32 kPLAN_HEADERS = kCLS_PIPE_SCATTER_PIECES / 2;

struct Plan {
  CLS_PIPE_SPAN spans[kCLS_PIPE_SCATTER_PIECES];
  u8 *starts[kCLS_PIPE_SCATTER_PIECES];  // at a header span: the block of the message it would start
  u8 headers[kPLAN_HEADERS][kCLS_PAD_HEADER_SIZE];
  u32 count = 0, bytes = 0, headerCount = 0;
  CLS_PAD_PACKET shape{};  // the message being assembled: code, sizes, count, flags
  u32 unit = 0;
  Plan() = default;
  Plan(const Plan &) = delete;
  Plan &operator=(const Plan &) = delete;
  ~Plan() {
    for (u32 i = 0; i < count; ++i)
      if (starts[i]) MEM_DISPOSE_PTR(&starts[i]);
  }
  void add(void *at, u32 n, u8 *starting = nullptr) {
    starts[count] = starting;
    spans[count++] = CLS_PIPE_SPAN{at, n};
    bytes += n;
  }
  void add_header(u8 *starting) { add(headers[headerCount++], kCLS_PAD_HEADER_SIZE, starting); }
  // Room for n payload bytes behind a header, and for the last header.
  bool room(u32 n) const {
    return count + 3 <= kCLS_PIPE_SCATTER_PIECES &&
           u64(bytes) + n + 2 * kCLS_PAD_HEADER_SIZE <= kCLS_PIPE_SCATTER_BYTES;
  }
};

// Every piece but the last is a unit long, so piece i lies at (i - 1) units in its block.
// Another message is guessed only when waiting says its bytes are there, so that its block
// is seldom made for nothing (blocks made and freed again made the heap shrink and grow, a
// page fault per 4 KiB).
void plan_rest(const CLS_PAD_STATE *st, u32 waiting, Plan *plan) {
  const CLS_PAD_PACKET *r = st->reading;
  plan->shape = r ? *r : st->assemblyHead;
  plan->unit = st->assemblyUnit;
  const CLS_PAD_PACKET &m = plan->shape;
  const u64 wire = u64(m.count) * kCLS_PAD_HEADER_SIZE + m.messageSize;
  if (r) plan->add(r->into + (r->received - kCLS_PAD_HEADER_SIZE), kCLS_PAD_HEADER_SIZE + r->payloadSize - r->received);
  u8 *block = st->assembly;
  // With no message under way the plan starts with the next one, guessed like the last.
  for (u32 i = block ? m.index + 1 : m.count + 1;; i = 1) {
    for (; i <= m.count; ++i) {
      const u64 at = u64(i - 1) * plan->unit;
      if (at >= m.messageSize) return;
      const u32 n = i < m.count ? plan->unit : u32(m.messageSize - at);
      if (!plan->room(n)) return;
      plan->add_header(i == 1 ? block : nullptr);
      plan->add(block + at, n);
    }
    if (plan->bytes + wire > waiting || !plan->room(plan->unit) ||
        !(block = static_cast<u8 *>(MEM_NEW_PTR(m.messageSize, kMEM_FLAG_ALLOC))))
      break;
  }
  plan->add_header(nullptr);
}

// A guessed header that holds: the next piece, or the start of one more message of the same
// kind, whose payload the plan put where it belongs.
bool guess_holds(CLS_PIPE *pipe, CLS_PAD_STATE *st, const Plan &plan, u32 s, const CLS_PAD_PACKET &h) {
  const CLS_PIPE_SPAN &payload = plan.spans[s + 1];
  if (header_fault(pipe, st, h) || h.payloadSize != payload.length) return false;
  if (u8 *block = plan.starts[s])
    return same_message(&h, &plan.shape) && h.count == plan.shape.count && h.flags == plan.shape.flags &&
           h.index == 1 && payload.data == block && starts_assembly(st, h);
  return continues_assembly(st, h) && st->assembly + st->assembled == payload.data;
}

// Reads the rest of the message being assembled (see Plan); moved tells whether any bytes
// were taken (a first guess that fails leaves its header to the ordinary reading).
Intake read_planned(CLS_PIPE *pipe, CLS_PAD_STATE *st, u32 *waiting, u32 *taken, bool *moved) {
  *moved = false;
  Plan plan;
  plan_rest(st, *waiting, &plan);
  u32 got = 0;
  if (!CLS_PIPE_READ_SCATTER(pipe, plan.spans, plan.count, &got)) return read_failed(pipe, st);
  if (got == 0) return Intake::kStop;
  u32 left = got, s = 0;
  if (CLS_PAD_PACKET *r = st->reading) {
    const u32 n = std::min(left, plan.spans[0].length);
    left -= n;
    r->received += n;
    s = 1;
    if (r->received == kCLS_PAD_HEADER_SIZE + r->payloadSize) {
      st->reading = nullptr;
      assemble_piece(r, pipe, st, false);
    }
  }
  // The last span is the next packet's header: it always goes back. Each header decoded
  // sets every field the checks read; the record's own fields are set where it is taken.
  CLS_PAD_PACKET h{};
  for (; s + 1 < plan.count && left >= kCLS_PAD_HEADER_SIZE; s += 2) {
    decode7(static_cast<const u8 *>(plan.spans[s].data), &h);
    if (!guess_holds(pipe, st, plan, s, h)) break;
    if (h.index < h.count && left - kCLS_PAD_HEADER_SIZE >= h.payloadSize) {
      // A whole piece within the message: its bytes are in place, only the account moves on
      // (a packet was made and freed per piece for nothing). A first one starts the message
      // in its block.
      if (plan.starts[s] && !assembly_target(st, h, plan.starts[s])) break;
      plan.starts[s] = nullptr;
      left -= kCLS_PAD_HEADER_SIZE + h.payloadSize;
      h.pipe = pipe;
      h.received = kCLS_PAD_HEADER_SIZE + h.payloadSize;
      st->assembled += h.payloadSize;
      st->assemblyHead = h;
      continue;
    }
    CLS_PAD_PACKET *p = packet_for(pipe, st, h, plan.starts[s]);
    if (!p) break;
    plan.starts[s] = nullptr;  // the message took its block
    left -= kCLS_PAD_HEADER_SIZE;
    const u32 n = std::min(left, plan.spans[s + 1].length);
    left -= n;
    p->received += n;
    if (p->received < kCLS_PAD_HEADER_SIZE + p->payloadSize) {
      st->reading = p;  // all there was
      break;
    }
    assemble_piece(p, pipe, st, false);
  }
  input_seen(pipe, st);
  if (left && !give_back(pipe, plan.spans + s, plan.count - s, left)) return read_failed(pipe, st);
  *moved = got > left;
  // What went back waits again: a next header that came whole goes on being read without
  // another count (a count per message was a system call per 64 KiB).
  *waiting = std::max(*waiting - std::min(*waiting, got - left), left);
  *taken += got - left;
  return Intake::kRead;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

void CLS_PAD_HEADER_PUT(u8 *out, const CLS_PAD_PACKET &p, u16 length) {
  std::memset(out, 0, kCLS_PAD_HEADER_SIZE);
  bytes::put_u16_le(out + 12, length);  // native order of the original machines
  record_fields::encode(kHeader, &p, out, true);
}

void CLS_PIPE_CONFIG_PUT(u8 *out, const CLS_PIPE_CONFIG &c) {
  std::memset(out, 0, kCLS_PIPE_CONFIG_SIZE);
  record_fields::encode(kPipeConfig, &c, out, true);
}

CLS_PIPE_CONFIG CLS_PIPE_CONFIG_GET(const u8 *in, u32 size) {
  u8 r[kCLS_PIPE_CONFIG_SIZE] = {};
  std::memcpy(r, in, std::min(size, kCLS_PIPE_CONFIG_SIZE));
  CLS_PIPE_CONFIG c{};
  record_fields::decode(kPipeConfig, r, &c, true);
  return c;
}

CLS_PIPE_CONFIG CLS_PAD_OWN_CONFIG(const CLS_PIPE *pipe, u32 keepAlive) {
  CLS_PIPE_CONFIG c{};
  c.version = 5;
  c.platform = kCLS_PLATFORM_MAC;  // what existing peers expect of us
  c.machineId = CLS_GET_HARDWARE_ADR(nullptr);
  c.keepAlive = keepAlive;
  c.maxPacketSize = pipe->maxPacketSize;
  return c;
}

CLS_PAD_STATE *CLS_PAD_STATE_OF(CLS_PIPE *pipe) {
  if (!pipe) return nullptr;
  if (!pipe->pad)
    pipe->pad = mem_new_cleared<CLS_PAD_STATE>();
  return pipe->pad;
}

void CLS_PAD_SET_TRUSTED_PEERS(const CLS_ADR *peers, u32 count) { gTrusted.assign(peers, peers + count); }

void CLS_PAD_DISPOSE(CLS_PAD_PACKET **list) {
  if (!list) return;
  while (CLS_PAD_PACKET *p = *list) {
    MEM_LLD_UNLINK(p, list);
    free_packet(p);
  }
}

void CLS_PAD_PIPE_CLEANUP(CLS_PIPE *pipe) {
  CLS_PAD_STATE *st = pipe ? pipe->pad : nullptr;
  if (!st) return;
  CLS_PAD_DISPOSE(&st->outQueue);
  drop_in_list(st);
  free_sending(st);
  st->nowCount = 0;
  st->nowHeld = 0;
  free_packet(st->reading);
  st->reading = nullptr;
  if (CLS_FILE_XFER *x = st->file) {
    end_file(x);
    end_send(x);
  }
}

void CLS_PAD_PIPE_FREE(CLS_PIPE *pipe) {
  if (!pipe || !pipe->pad) return;
  CLS_PAD_PIPE_CLEANUP(pipe);
  MEM_DISPOSE_PTR(&pipe->pad->file);
  MEM_DISPOSE_PTR(&pipe->pad);
}

// ---- building ------------------------------------------------------------------------------

namespace {

// A message may go to the transport at once when it is large, plain on the wire (a scrambled
// payload is changed in its packet) and nothing is queued, in flight or still to report, so
// that it is next on the wire either way. A whole message in one packet could have been
// packed with the small ones behind it where the peer takes 'PCKS'; a split one never is.
bool may_write_now(const CLS_PIPE *pipe, const CLS_PAD_STATE *st, u32 code, u32 size, u32 count, bool scramble) {
  const CLS_FILE_XFER *x = st->file;
  return pipe->gatherNow && size >= kCLS_PAD_WRITE_NOW_MIN && !scramble && code != kCLS_CODE_RAW &&
         CLS_PIPE_IS_OPEN(pipe) && !(pipe->flags & kCLS_PIPE_FLAG_CLOSE_AFTER_DRAIN) &&
         !(count == 1 && (pipe->flags & kCLS_PIPE_FLAG_ENCAPSULATE)) && !st->outQueue && !st->sending &&
         !st->batch && !(x && x->sendActive) && st->nowCount < kCLS_PAD_NOW_WRITES;
}

// Writes the first packets of a message (model holds its header fields) straight from its
// bytes: their headers from here, each payload from data. Answers the packets the transport
// took whole; cut receives the bytes it took of the next one.
u32 write_now(CLS_PIPE *pipe, CLS_PAD_STATE *st, const CLS_PAD_PACKET &model, const u8 *data, u32 unit, u32 *cut) {
  constexpr u32 kMost = kCLS_PIPE_GATHER_PIECES / 2;  // a header and a payload each
  u8 headers[kMost][kCLS_PAD_HEADER_SIZE];
  CLS_PIPE_PIECE pieces[kCLS_PIPE_GATHER_PIECES];
  const u32 packets = std::min(model.count, kMost);
  CLS_PAD_PACKET h = model;
  for (u32 i = 0; i < packets; ++i) {
    h.index = i + 1;
    h.payloadSize = std::min(unit, model.messageSize - i * unit);
    CLS_PAD_HEADER_PUT(headers[i], h, u16(kCLS_PAD_HEADER_SIZE + h.payloadSize));
    pieces[2 * i] = CLS_PIPE_PIECE{headers[i], kCLS_PAD_HEADER_SIZE};
    pieces[2 * i + 1] = CLS_PIPE_PIECE{data + i * unit, h.payloadSize};
  }
  *cut = 0;
  u32 taken = 0;
  if (!pipe->gatherNow(pipe, pieces, 2 * packets, &taken) || taken == 0) return 0;
  u32 whole = 0;
  for (; whole < packets; ++whole) {
    const u32 length = pieces[2 * whole].length + pieces[2 * whole + 1].length;
    if (taken < length) break;
    taken -= length;
    pipe->stats[kCLS_STAT_PACKETS_SENT] += 1;
    pipe->stats[kCLS_STAT_BYTES_SENT] += length;
  }
  st->nowHeld = 1;
  *cut = taken;
  const bool emptied = whole == model.count;
  if (whole) st->nowWrites[st->nowCount++] = CLS_PAD_NOW_WRITE{u8(whole), u8(emptied)};
  QX_CORE_YIELD_NO_SLEEP();  // the next step reports it, or sends the rest
  return whole;
}

// Statuses of the writes made at once, as the send step gives those of its own: before the
// write, the queue emptied, the write done, then each packet sent.
bool report_now_writes(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  bool any = false;
  if (st->nowHeld && CLS_PIPE_IS_OPEN(pipe)) {
    u32 none = 0;
    pipe->gatherNow(pipe, nullptr, 0, &none);
  }
  st->nowHeld = 0;
  while (st->nowCount) {
    const CLS_PAD_NOW_WRITE w = st->nowWrites[0];
    --st->nowCount;
    std::memmove(st->nowWrites, st->nowWrites + 1, st->nowCount * sizeof w);
    any = true;
    if (w.emptied && w.packets == 1) pipe_status(pipe, kCLS_PIPE_MSG_OUTPUT_EMPTY);
    pipe_status(pipe, kCLS_PIPE_MSG_BEFORE_SEND);
    if (w.emptied && w.packets > 1) pipe_status(pipe, kCLS_PIPE_MSG_OUTPUT_EMPTY);
    pipe_status(pipe, kCLS_PIPE_MSG_WRITE_DONE);
    for (u32 i = 0; i < w.packets; ++i) pipe_status(pipe, kCLS_PIPE_MSG_PACKET_SENT);
  }
  return any;
}

}  // namespace

bool CLS_PAD_MAKE(CLS_PIPE *pipe, const void *data, u32 size, u32 code, u16 maxPacketSize, bool urgent) {
  return CLS_PAD_MAKE_EXTENDED(pipe, data, size, code, maxPacketSize, urgent, false, false, nullptr);
}

bool CLS_PAD_MAKE_EXTENDED(CLS_PIPE *pipe, const void *data, u32 size, u32 code, u16 maxPacketSize, bool urgent,
                           bool front, bool merge, CLS_MERGE_TEST test) {
  CLS_PAD_STATE *st = CLS_PAD_STATE_OF(pipe);
  if (!st) return false;
  const u32 urgentFlag = urgent ? u32(kCLS_PAD_FLAG_URGENT) : 0u;
  if (!data && size == 0) {
    CLS_PAD_PACKET *p = new_packet(0);
    if (!p) return false;
    p->magic = kCLS_PAD_MAGIC;
    p->code = code;
    p->flags = kCLS_PAD_FLAG_NO_DATA | urgentFlag;
    p->count = p->index = 1;
    insert_in_queue(st, p, front, merge, test);
    return true;
  }
  if (!data) return false;
  const u8 *coded = static_cast<const u8 *>(data);
  u32 codedSize = size;
  void *block = nullptr;
  u32 codeFlag = 0;
  const u32 compression = (pipe->flags & kCLS_PIPE_FLAG_COMPRESSION) >> 12;
  if (size && code != kCLS_CODE_RAW && (compression == 1 || compression == 2)) {
    u32 n = 0;
    const s32 r = compression == 1 ? MEM_RLE_ENCODE(data, size, &block, &n) : MEM_HUF_ENCODE(data, size, &block, &n);
    if (r == kMEM_CODEC_DONE) {
      coded = static_cast<const u8 *>(block);
      codedSize = n;
      codeFlag = compression == 1 ? kCLS_PAD_FLAG_RLE : kCLS_PAD_FLAG_HUFFMAN;
    } else {
      MEM_DISPOSE_PTR(&block);
    }
  }
  pipe->stats[kCLS_STAT_SEND_BEFORE] += size;
  pipe->stats[kCLS_STAT_SEND_AFTER] += codedSize;
  const bool scramble = code != kCLS_CODE_RAW && (pipe->flags & kCLS_PIPE_FLAG_SCRAMBLE);
  const u32 packet = std::clamp<u32>(maxPacketSize, kCLS_PAD_MIN_PACKET_SIZE, kCLS_PAD_MAX_PACKET_SIZE);
  const u32 unit = packet - kCLS_PAD_HEADER_SIZE;
  const u32 count = codedSize / unit + (codedSize % unit ? 1 : 0);
  CLS_PAD_PACKET model{};
  model.magic = kCLS_PAD_MAGIC;
  model.code = code;
  model.messageSize = codedSize;
  model.count = count;
  model.flags = urgentFlag | codeFlag | (scramble ? kCLS_PAD_FLAG_SCRAMBLED : 0);
  // What the transport takes at once needs no packet; the rest is made below, the packet it
  // cut into being the write in flight, so that nothing can come between its two parts.
  u32 first = 1, cut = 0;
  if (may_write_now(pipe, st, code, codedSize, count, scramble)) first += write_now(pipe, st, model, coded, unit, &cut);
  bool ok = true;
  for (u32 i = first, at = (first - 1) * unit; i <= count; ++i) {
    const u32 n = std::min(unit, codedSize - at);
    CLS_PAD_PACKET *p = new_packet(n);
    if (!p) {
      ok = false;
      break;
    }
    p->magic = model.magic;
    p->code = code;
    p->messageSize = codedSize;
    p->payloadSize = n;
    p->index = i;
    p->count = count;
    p->flags = model.flags;
    std::memcpy(p->payload(), coded + at, n);
    if (scramble) MEM_SCRAMBLE(p->payload(), s32(n));
    at += n;
    if (i == first && cut) {
      p->skipped = cut;
      st->sending = p;
      QX_CORE_YIELD_NO_SLEEP();
    } else {
      insert_in_queue(st, p, front, merge, test);
    }
  }
  MEM_DISPOSE_PTR(&block);
  return ok;
}

bool _CLS_PAD_MAKE_PRIVATE_PACK(CLS_PIPE *pipe, u32 command, const void *data, u32 size) {
  // One packet of the clamped size, so a size set below the header's neither refuses every
  // command (44, 45) nor wraps to take any size.
  if (!pipe || size > packet_unit(pipe)) return false;
  return queue_single(pipe, command, kCLS_PAD_FLAG_PRIVATE, data, size, false, false);
}

bool _CLS_PAD_MAKE_SYNC_PACK(CLS_PIPE *pipe, bool answer, const QXT_TIME *echo) {
  if (!pipe) return false;
  u8 times[kCLS_POLL_TIMES_SIZE] = {};
  QXT_TIME now;
  if (!(pipe->flags & kCLS_PIPE_FLAG_SERVER)) {
    QXT_GET(&now);
    put_time(times, now);
  } else if (answer) {
    if (echo) put_time(times, *echo);
    QXT_GET(&now);
    put_time(times + 8, now);
  }
  return queue_single(pipe, kCLS_CODE_POLL, answer ? kCLS_PAD_FLAG_POLL_ANSWER : kCLS_PAD_FLAG_POLL_REQUEST, times,
                     kCLS_POLL_TIMES_SIZE, true, true);
}

bool _CLS_PAD_MAKE_CONFIG_PACK(CLS_PIPE *pipe, const CLS_PIPE_CONFIG &config) {
  u8 r[kCLS_PIPE_CONFIG_SIZE];
  CLS_PIPE_CONFIG_PUT(r, config);
  return queue_single(pipe, kCLS_CODE_CONFIG, kCLS_PAD_FLAG_CONFIG, r, sizeof r, true, false);
}

bool CLS_PAD_SND_APP_CONFIG(CLS_PIPE *pipe) {
  u8 r[kCLS_APP_CONFIG_SIZE] = {};
  bytes::put_u32_be(r, 1);
  bytes::put_u32_be(r + 4, u32(SMPTE_GET_FORMAT()));
  return _CLS_PAD_MAKE_PRIVATE_PACK(pipe, kCLS_PRIV_APP_CONFIG, r, sizeof r);
}

bool CLS_PAD_SND_IDENT_MSG(CLS_PIPE *pipe, ConstStringPtr sender, ConstStringPtr text, s32 number) {
  u8 r[kCLS_IDENT_MSG_SIZE] = {};
  Str255 name;
  if (sender)
    std::memcpy(name, sender, sender[0] + 1u);
  else
    CLS_GET_MACHINE_NAME(name);
  name[0] = std::min<u8>(name[0], 63);
  std::memcpy(r, name, name[0] + 1u);
  if (text) std::memcpy(r + 64, text, std::min<u8>(text[0], 63) + 1u), r[64] = std::min<u8>(text[0], 63);
  bytes::put_u32_be(r + 128, u32(number));
  return _CLS_PAD_MAKE_PRIVATE_PACK(pipe, kCLS_PRIV_IDENT, r, sizeof r);
}

// ---- the send step -------------------------------------------------------------------------

namespace {

// Every packet of the write in flight is done: status 13 for each, then they go.
void sending_done(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  CLS_PAD_PACKET *p = st->sending;
  pipe_status(pipe, kCLS_PIPE_MSG_PACKET_SENT);
  if (st->sending != p) return;  // the hook cleaned the pipe up
  for (CLS_PAD_PACKET *b = st->batch; b && st->sending == p; b = next_packet(b)) pipe_status(pipe, kCLS_PIPE_MSG_PACKET_SENT);
  if (st->sending == p) free_sending(st);
}

// Takes the next packet to send: a 'PCKS' of small ones, the head of the queue (while a file
// goes, the first that starts no other file), or else the file's next chunk.
void take_next(CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_FILE_CALLBACK cb, void *user) {
  if ((pipe->flags & kCLS_PIPE_FLAG_ENCAPSULATE) && encapsulate(pipe, st)) return;
  CLS_FILE_XFER *x = st->file;
  const bool filing = x && x->sendActive;
  CLS_PAD_PACKET *h = st->outQueue;
  while (filing && h && file_start_packet(h)) h = next_packet(h);
  if (h) {
    MEM_LLD_UNLINK(h, &st->outQueue);
    if (!st->outQueue && !filing) pipe_status(pipe, kCLS_PIPE_MSG_OUTPUT_EMPTY);
    st->sending = !filing && file_start_packet(h) ? start_sending(pipe, st, h, cb, user) : h;
  } else if (filing) {
    st->sending = next_chunk(pipe, x, cb, user);
  }
}

// A stream takes the packets queued behind the one being sent in the same write, each from
// its own block: the wire bytes are the same, and the kernel gets one large write instead of
// one per packet (8 KiB sends cost the packet bench four fifths of its time; copying them
// into one buffer first, and a 64 KiB limit that split each 64 KiB message in two writes,
// cost it a third). Stops at a file packet or a raw one.
void gather_batch(CLS_PIPE *pipe, CLS_PAD_STATE *st) {
  CLS_PAD_PACKET *p = st->sending;
  if (!pipe->gather || p->code == kCLS_CODE_RAW || file_packet(p)) return;
  u32 total = wire_length(p), pieces = 1;
  CLS_PAD_PACKET *h;
  while ((h = st->outQueue) && pieces < kCLS_PIPE_GATHER_PIECES && h->code != kCLS_CODE_RAW && !file_packet(h) &&
         total + wire_length(h) <= kCLS_PAD_GATHER_SIZE) {
    MEM_LLD_UNLINK(h, &st->outQueue);
    MEM_LLD_LINK_END(h, &st->batch);
    const u16 length = wire_length(h);
    CLS_PAD_HEADER_PUT(h->wire(), *h, length);
    total += length;
    ++pieces;
    if (!st->outQueue) pipe_status(pipe, kCLS_PIPE_MSG_OUTPUT_EMPTY);
    if (st->sending != p) return;  // the hook cleaned the pipe up
  }
}

// Writes the packet being sent, with its batch in one gathered write; length receives the
// bytes of the write.
bool write_sending(CLS_PIPE *pipe, CLS_PAD_STATE *st, u32 *length) {
  CLS_PAD_PACKET *p = st->sending;
  if (!st->batch) {
    *length = wire_length(p) - p->skipped;
    u16 n = u16(*length);
    return pipe->procs.write(pipe, p->code == kCLS_CODE_RAW ? p->payload() : p->wire() + p->skipped, &n);
  }
  CLS_PIPE_PIECE pieces[kCLS_PIPE_GATHER_PIECES];
  u32 count = 0;
  *length = 0;
  for (CLS_PAD_PACKET *c = p; c; c = c == p ? st->batch : next_packet(c)) {
    pieces[count++] = CLS_PIPE_PIECE{c->wire() + c->skipped, wire_length(c) - c->skipped};
    *length += wire_length(c) - c->skipped;
  }
  u32 n = 0;
  return pipe->gather(pipe, pieces, count, &n);
}

// The write in flight, as the transport tells: under way (> 0), done (0: its packets are
// sent and go), or failed (< 0: offered again).
s16 settle_sending(CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_FILE_CALLBACK cb, void *user) {
  CLS_PAD_PACKET *p = st->sending;
  const s16 state = pipe->procs.wdone(pipe);
  if (state > 0) return state;
  if (state < 0) {
    log_error("PAD Data out _DONEWRITE error, retrying", kCLS_ERR_WRITE, "CLS_PROCESS_PIPE_OUT_PACKETS");
    p->sent = 0;
    return state;
  }
  CLS_FILE_XFER *x = st->file;
  const bool lastOfFile = x && x->sendActive && file_packet(p) && x->sentPackets == x->sendCount;
  sending_done(pipe, st);
  if (lastOfFile) send_complete(x, pipe, cb, user);
  return 0;
}

// One write's turn: settles the one in flight, then writes the next; written receives its length.
bool send_step(CLS_PIPE *pipe, CLS_PAD_STATE *st, u32 *written, CLS_FILE_CALLBACK cb, void *user) {
  if (!CLS_PIPE_IS_OPEN(pipe)) {
    free_sending(st);
    return false;
  }
  bool completed = false;
  CLS_PAD_PACKET *p = st->sending;
  if (p && p->sent) {
    const s16 state = settle_sending(pipe, st, cb, user);
    if (state > 0) return false;
    completed = state == 0;
  }
  if (!st->sending && CLS_PIPE_IS_OPEN(pipe) && !(pipe->flags & kCLS_PIPE_FLAG_CLOSE_AFTER_DRAIN))
    take_next(pipe, st, cb, user);
  p = st->sending;
  if (!p || p->sent) return completed;
  // A refused write is offered again unchanged: the same packets, the same bytes.
  if (!st->batch) {
    CLS_PAD_HEADER_PUT(p->wire(), *p, wire_length(p));
    pipe_status(pipe, kCLS_PIPE_MSG_BEFORE_SEND);
    if (st->sending != p) return completed;
    gather_batch(pipe, st);
    if (st->sending != p) return completed;
  }
  u32 length = 0;
  const bool ok = write_sending(pipe, st, &length);
  for (CLS_PAD_PACKET *c = p; c; c = c == p ? st->batch : next_packet(c)) {
    pipe->stats[kCLS_STAT_PACKETS_SENT] += 1;
    pipe->stats[kCLS_STAT_BYTES_SENT] += wire_length(c);
  }
  if (ok) {
    p->sent = 1;
    *written = length;
  }
  return ok;
}

}  // namespace

bool CLS_PROCESS_PIPE_OUT_PACKETS(CLS_PIPE *pipe, CLS_DATA_CALLBACK, CLS_FILE_CALLBACK file, void *user) {
  CLS_PAD_STATE *st = pipe ? pipe->pad : nullptr;
  if (!st) return false;
  // While the transport takes each packet whole at once, the next one follows in the same
  // step, up to a budget that keeps the loop's other work turning.
  bool busy = report_now_writes(pipe, st);
  for (u32 budget = kCLS_PAD_STEP_BYTES;;) {
    u32 written = 0;
    busy |= send_step(pipe, st, &written, file, user);
    if (written == 0 || written >= budget || !CLS_PIPE_IS_OPEN(pipe) || pipe->procs.wdone(pipe) != 0) break;
    budget -= written;
  }
  // A last write the transport took whole is settled now, not a step later: the pipe is then
  // free for a message to go at once.
  if (st->sending && st->sending->sent && CLS_PIPE_IS_OPEN(pipe) && settle_sending(pipe, st, file, user) == 0)
    busy = true;
  return busy;
}

// ---- the receiving side --------------------------------------------------------------------

void _CLS_PROCESS_PIPE_IN_COMPLETE(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file,
                                   void *user) {
  CLS_PAD_STATE *st = CLS_PAD_STATE_OF(pipe);
  if (!st) {
    free_packet(p);
    return;
  }
  input_seen(pipe, st);
  if (p->code == kCLS_CODE_ENCAPSULATION && (p->flags & kCLS_PAD_FLAG_ENCAPSULATED)) {
    decapsulate(p, pipe, data, file, user);
  } else if (p->code == kCLS_CODE_POLL && (p->flags & (kCLS_PAD_FLAG_POLL_REQUEST | kCLS_PAD_FLAG_POLL_ANSWER))) {
    answer_poll(p, pipe);
  } else if (p->flags & kCLS_PAD_FLAG_CLOSE) {
    free_packet(p);
    pipe->flags |= kCLS_PIPE_FLAG_CLOSE_AFTER_DRAIN;
    _CLS_PIPE_CLEANUP(pipe);
  } else if (p->flags & kCLS_PAD_FLAG_CONFIG) {
    apply_config(p, pipe, st);
  } else if (p->flags & kCLS_PAD_FLAG_FILE_DATA) {
    if (p->index == 1)
      file_start(p, pipe, st, file, user);
    else
      file_chunk(p, pipe, st, file, user);
    free_packet(p);
  } else if (p->flags & kCLS_PAD_FLAG_FILE_RSRC) {
    file_chunk(p, pipe, st, file, user);
    free_packet(p);
  } else if (p->flags & kCLS_PAD_FLAG_PRIVATE) {
    private_command(p, pipe, st);
  } else {
    if (st->assembly && same_message(p, &st->assemblyHead)) dissolve(pipe, st);
    MEM_LLD_LINK_END(p, &st->inList);
  }
}

namespace {

// Between messages, the next one is guessed to start like the last when the last few did
// and its bytes are there: its header is then read with the rest, not alone (a system call
// per step). A guess that fails gives back what it read, a copy, so it waits for a run.
constexpr u8 kGUESS_AFTER = 4;

bool guess_next_message(const CLS_PIPE *pipe, const CLS_PAD_STATE *st, u32 waiting) {
  const CLS_PAD_PACKET &m = st->assemblyHead;
  return pipe->scatter.read && !st->assembly && !st->reading && st->startsAlike >= kGUESS_AFTER &&
         waiting >= u64(m.count) * kCLS_PAD_HEADER_SIZE + m.messageSize;
}

// Reads the packets in the bytes the transport said were waiting, until the step's budget
// is taken; waiting keeps what is left, taken adds what was read.
Intake read_waiting(CLS_PIPE *pipe, CLS_PAD_STATE *st, u32 *waiting, u32 *taken, CLS_DATA_CALLBACK data,
                   CLS_FILE_CALLBACK file, void *user) {
  while (*taken < kCLS_PAD_STEP_BYTES) {
    // A message being assembled is read on without a count: a read that finds nothing costs
    // what a count would.
    const bool guessing = guess_next_message(pipe, st, *waiting);
    if (pipe->scatter.read && ((st->assembly && (!st->reading || st->reading->into)) || guessing)) {
      bool moved = false;
      const Intake r = read_planned(pipe, st, waiting, taken, &moved);
      if (r != Intake::kRead) return r;
      if (moved) continue;
      // The next packet is not the piece expected: it is read as any other.
      if (guessing) st->startsAlike = 0;
    }
    if (*waiting == 0) break;
    if (!st->reading) {
      if (*waiting < kCLS_PAD_HEADER_SIZE) return Intake::kStop;
      CLS_PAD_PACKET *p = nullptr;
      const Header h = new_packet_from_stream(pipe, st, waiting, &p);
      if (h == Header::kWait) return Intake::kStop;
      *taken += kCLS_PAD_HEADER_SIZE;
      if (h != Header::kOk) {
        drop_input(pipe, st);
        return Intake::kFailed;
      }
      if (p->payloadSize == 0) {
        _CLS_PROCESS_PIPE_IN_COMPLETE(p, pipe, data, file, user);
        if (!CLS_PIPE_IS_OPEN(pipe)) return Intake::kStop;
        continue;
      }
      st->reading = p;
      if (p->into && pipe->scatter.read) continue;
      // A header that ends what has arrived: its payload comes in a later step. Reading
      // nothing here counted as a read error and dropped the input with the messages in it.
      if (*waiting == 0) break;
    }
    CLS_PAD_PACKET *p = st->reading;
    const u32 missing = kCLS_PAD_HEADER_SIZE + p->payloadSize - p->received;
    u16 n = u16(std::min<u32>({*waiting, missing, 65535}));
    u8 *to = p->into ? p->into + (p->received - kCLS_PAD_HEADER_SIZE) : p->wire() + p->received;
    if (!CLS_PIPE_READ(pipe, to, &n)) return read_failed(pipe, st);
    if (n == 0) return Intake::kStop;  // the transport had less than it said
    *waiting -= n;
    *taken += n;
    p->received += n;
    if (p->received == kCLS_PAD_HEADER_SIZE + p->payloadSize) {
      st->reading = nullptr;
      if (p->into) {
        assemble_piece(p, pipe, st);
        continue;
      }
      _CLS_PROCESS_PIPE_IN_COMPLETE(p, pipe, data, file, user);
      if (!CLS_PIPE_IS_OPEN(pipe)) return Intake::kStop;
    }
  }
  return Intake::kRead;
}

}  // namespace

bool CLS_PROCESS_PIPE_IN_PACKETS(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, void *user) {
  CLS_PAD_STATE *st = CLS_PAD_STATE_OF(pipe);
  if (!st) return false;
  // What the transport holds is taken again while it keeps coming, up to a budget: a pass
  // per 64 KiB made the passes' own work a fifth of a stream's time.
  bool ran = false;
  for (u32 taken = 0;;) {
    u16 counted = 0;
    if (!CLS_PIPE_COUNT(pipe, &counted) || !CLS_PIPE_IS_OPEN(pipe)) {
      free_packet(st->reading);
      st->reading = nullptr;
      return false;
    }
    // A scattered read may take more than 16 bits count.
    u32 waiting = counted == 65535 && pipe->scatter.counted ? pipe->scatter.counted(pipe) : counted;
    if (waiting == 0) return ran;
    ran = true;
    const Intake r = read_waiting(pipe, st, &waiting, &taken, data, file, user);
    if (r == Intake::kFailed) return false;
    if (r == Intake::kStop || waiting || taken >= kCLS_PAD_STEP_BYTES) return true;
  }
}

bool CLS_PAD_CHECK(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, void *user) {
  CLS_PAD_STATE *st = pipe ? pipe->pad : nullptr;
  if (!st) return false;
  for (CLS_PAD_PACKET *p = st->inList; p; p = next_packet(p)) {
    if (p->magic != kCLS_PAD_MAGIC) {
      MEM_LLD_UNLINK(p, &st->inList);
      free_packet(p);
      return false;
    }
    if (!p->count || p->count != p->index || p->pipe != pipe || file_packet(p)) continue;
    if (p->count == 1) {
      MEM_LLD_UNLINK(p, &st->inList);
      void *block = nullptr;
      const u32 n = p->payloadSize;
      if (!(p->flags & kCLS_PAD_FLAG_NO_DATA) && n) {
        block = MEM_NEW_PTR(n, kMEM_FLAG_ALLOC);
        if (!block) {
          MEM_LLD_LINK_BEFORE(p, &st->inList);
          return false;
        }
        std::memcpy(block, p->payload(), n);
        if (p->flags & kCLS_PAD_FLAG_SCRAMBLED) MEM_UNSCRAMBLE(block, s32(n));
      }
      CLS_PAD_PACKET head = *p;
      free_packet(p);
      deliver(&head, block, block ? n : 0, pipe, data, user);
      return true;
    }
    if (p->whole) {  // assembled as it came
      MEM_LLD_UNLINK(p, &st->inList);
      const CLS_PAD_PACKET head = *p;
      p->whole = nullptr;
      free_packet(p);
      deliver(&head, head.whole, head.messageSize, pipe, data, user);
      return true;
    }
    // A split message: the declared size holds every piece.
    const CLS_PAD_PACKET head = *p;
    if (head.messageSize > max_message(st)) {  // never an allocation the pipe's limit refuses
      log_error("PAD Input error (message too large)", kCLS_ERR_READ, "CLS_PAD_CHECK");
      ++st->framingErrors;
      drop_in_list(st);
      return false;
    }
    u8 *block = static_cast<u8 *>(MEM_NEW_PTR(std::max<u32>(head.messageSize, 1), kMEM_FLAG_ALLOC));
    if (!block) return false;
    u32 filled = 0;
    for (u32 i = 1; i <= head.count; ++i) {
      CLS_PAD_PACKET *piece = nullptr;
      for (CLS_PAD_PACKET *q = st->inList; q; q = next_packet(q))
        if (q->pipe == pipe && same_message(q, &head) && q->index == i && !file_packet(q) && !q->whole) {
          piece = q;
          break;
        }
      if (!piece) {
        log_error("Missing Packet in PAD", kCLS_ERR_MISSING_PACKET, "CLS_PAD_CHECK");
        MEM_DISPOSE_PTR(&block);
        drop_in_list(st);
        return false;
      }
      MEM_LLD_UNLINK(piece, &st->inList);
      if (piece->flags & kCLS_PAD_FLAG_SCRAMBLED) MEM_UNSCRAMBLE(piece->payload(), s32(piece->payloadSize));
      const u32 take = std::min(piece->payloadSize, head.messageSize - filled);
      std::memcpy(block + filled, piece->payload(), take);
      filled += take;
      free_packet(piece);
    }
    if (filled != head.messageSize) {
      log_info("PAD message shorter than its declared size dropped", s32(head.code), "CLS_PAD_CHECK");
      MEM_DISPOSE_PTR(&block);
      return false;
    }
    deliver(&head, block, filled, pipe, data, user);
    return true;
  }
  return false;
}

bool CLS_PROCESS_PIPE_PACKETS(CLS_PIPE *pipe, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, void *user) {
  CLS_PAD_STATE *st = CLS_PAD_STATE_OF(pipe);
  if (!st) return false;
  bool busy = CLS_PROCESS_PIPE_IN_PACKETS(pipe, data, file, user);
  if (st->inList || st->assembly) {  // pieces being assembled wait as if in the list
    busy = true;
    if (data) CLS_PAD_CHECK(pipe, data, user);
  }
  if (CLS_PIPE_IS_OPEN(pipe) && (pipe->flags & kCLS_PIPE_FLAG_KEEP_ALIVE)) {
    if (st->deadline == 0) st->deadline = _CLS_MARK(s32(keep_alive_seconds(pipe)));
    if (_CLS_PASSED(st->deadline)) {
      if (pipe->pollState == 0) {
        _CLS_PAD_MAKE_SYNC_PACK(pipe, false, nullptr);
        pipe->pollState = 1;
      } else {
        const bool keepOpen = pipe->flags & kCLS_PIPE_FLAG_KEEP_OPEN;
        CLS_PIPE_CLOSE(pipe);
        if (keepOpen) pipe->flags |= kCLS_PIPE_FLAG_RECONNECT;
        pipe->pollState = 0;
        pipe->reconnectMark = _CLS_MARK(kCLS_RECONNECT_SECONDS);
      }
      st->deadline = _CLS_MARK(s32(keep_alive_seconds(pipe)));
    }
  }
  if (CLS_PROCESS_PIPE_OUT_PACKETS(pipe, data, file, user)) busy = true;
  if ((pipe->flags & kCLS_PIPE_FLAG_CLOSE_AFTER_DRAIN) && !st->sending) {
    _CLS_PIPE_CLEANUP(pipe);
    pipe->flags &= ~kCLS_PIPE_FLAG_CLOSE_AFTER_DRAIN;
  }
  return busy;
}
