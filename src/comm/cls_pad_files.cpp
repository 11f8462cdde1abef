// Files sent and received as packets: the start packet with the file's record, then the data
// fork's chunks and the resource fork's, each cut to the pipe's packet size; a received file
// is written under a partial name and takes its own once whole.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "cls_core.h"
#include "cls_pad.h"
#include "cls_pad_internal.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "qx_mem_codec.h"
#include "qx_str.h"

using namespace cls_pad;

namespace {

// ---- file records ---------------------------------------------------------------------------

// CLS_FILE_INFO: sizes, type, creator and attribute word big-endian on the wire and in host
// order in a queued start packet; volume and directory always native.
void put_file_info(u8 *out, const CLS_FILE_INFO &f, bool wire) {
  std::memset(out, 0, kCLS_FILE_INFO_SIZE);
  auto put32 = wire ? bytes::put_u32_be : bytes::put_u32_le;
  put32(out, f.dataSize);
  put32(out + 4, f.rsrcSize);
  std::memcpy(out + 8, f.name, 36);
  put32(out + 44, f.type);
  put32(out + 48, f.creator);
  (wire ? bytes::put_u16_be : bytes::put_u16_le)(out + 52, u16(f.attributes));
  bytes::put_u16_le(out + 54, u16(f.volume));
  bytes::put_u32_le(out + 56, f.directory);
}

CLS_FILE_INFO get_file_info(const u8 *in, bool wire) {
  auto get32 = wire ? bytes::get_u32_be : bytes::get_u32_le;
  CLS_FILE_INFO f{};
  f.dataSize = get32(in);
  f.rsrcSize = get32(in + 4);
  std::memcpy(f.name, in + 8, 36);
  f.name[0] = std::min<u8>(f.name[0], 35);
  f.type = get32(in + 44);
  f.creator = get32(in + 48);
  f.attributes = s16((wire ? bytes::get_u16_be : bytes::get_u16_le)(in + 52));
  f.volume = s16(bytes::get_u16_le(in + 54));
  f.directory = bytes::get_u32_le(in + 56);
  return f;
}

// ---- files sent -----------------------------------------------------------------------------

u32 chunk_count(u32 bytes, u32 unit) { return bytes / unit + (bytes % unit ? 1 : 0); }

CLS_FILE_XFER *file_state(CLS_PAD_STATE *st) {
  if (!st->file)
    st->file = mem_new_cleared<CLS_FILE_XFER>();
  return st->file;
}

void send_failed(CLS_FILE_XFER *x, CLS_PIPE *pipe, CLS_FILE_CALLBACK cb, void *user) {
  log_error("PAD file could not be read, not sent", kCLS_ERR_SEND_FAILED, "_CLS_PROCESS_PIPE_OUT_FILE_PACKET");
  const u32 code = x->start ? x->start->code : 0;
  end_send(x);
  if (cb) cb(user, kCLS_FILE_MSG_FAILED, &x->source, code, 0, pipe, 0, nullptr);
}

void scramble_file_packet(CLS_PIPE *pipe, CLS_PAD_PACKET *p) {
  if (!(pipe->flags & kCLS_PIPE_FLAG_OPTION_B)) return;
  MEM_SCRAMBLE(p->payload(), s32(p->payloadSize));
  p->flags |= kCLS_PAD_FLAG_SCRAMBLED;
}

// ---- files received -------------------------------------------------------------------------

// A name from the peer becomes one path component: separators, NUL and control characters
// become '_', "." and ".." are refused, the length stays within 31 characters.
void repair_name(StringPtr name) {
  if (name[0] > 31) name[0] = 31;
  for (u32 i = 1; i <= name[0]; ++i)
    if (name[i] == '/' || name[i] == ':' || name[i] < 0x20) name[i] = '_';
  if (name[0] == 0 || (name[0] == 1 && name[1] == '.') || (name[0] == 2 && name[1] == '.' && name[2] == '.')) {
    STR_SLOT_COPYC(name, 32, "received file");
  }
}

// A received file is written under a name of its own beside the target and takes the
// target's name only once it is whole, so a lost connection never leaves a part of a file
// under the name its owner waits for.
void partial_name(const FT_SPEC &target, FT_SPEC *partial) {
  *partial = target;
  const u8 keep = std::min<u8>(target.name[0], 25);
  partial->name[0] = u8(keep + 6);
  partial->name[1] = '.';
  std::memcpy(partial->name + 2, target.name + 1, keep);
  std::memcpy(partial->name + 2 + keep, ".part", 5);
}

void finish_file(CLS_FILE_XFER *x, CLS_PIPE *pipe, CLS_PAD_PACKET *p, CLS_FILE_CALLBACK cb, void *user) {
  if (x->data) FT_W_CLOSE_EXTENDED(&x->data);
  if (x->rsrc) FT_W_CLOSE_EXTENDED(&x->rsrc);
  FT_SPEC existing = x->target;
  FT_DELETE(&existing);  // the peer's file replaces one of the same name, as a write over it would
  if (s16 err = FT_RENAME(&x->partial, x->partial.name, x->target.name)) {
    log_error("PAD received file could not take its name", err, "_CLS_PROCESS_PIPE_IN_FILE_PACKET");
    cb(user, kCLS_FILE_MSG_FAILED, &x->target, p->code, 0, pipe, 0, nullptr);
    end_file(x);
    return;
  }
  x->active = 0;
  if (!cb(user, kCLS_FILE_MSG_RECEIVED, &x->target, p->code, p->messageSize - kCLS_FILE_INFO_SIZE, pipe,
          x->callerSize, x->callerData))
    FT_DELETE(&x->target);
  x->callerData = nullptr;  // the callback's now
  end_file(x);
}

}  // namespace

namespace cls_pad {

// ---- files sent -----------------------------------------------------------------------------

bool file_start_packet(const CLS_PAD_PACKET *p) { return (p->flags & kCLS_PAD_FLAG_FILE_DATA) && p->index == 1; }

void end_send(CLS_FILE_XFER *x) {
  if (x->sourceData) FT_R_CLOSE(&x->sourceData);
  if (x->sourceRsrc) FT_R_CLOSE(&x->sourceRsrc);
  free_packet(x->start);
  x->start = nullptr;
  x->sendActive = 0;
  x->forkSent = 0;
}

void send_complete(CLS_FILE_XFER *x, CLS_PIPE *pipe, CLS_FILE_CALLBACK cb, void *user) {
  const u32 code = x->start ? x->start->code : 0;
  end_send(x);
  if (cb) cb(user, kCLS_FILE_MSG_SENT, &x->source, code, 0, pipe, 0, nullptr);
}

// A taken file-start packet: the forks are opened and a wire copy of the packet is sent.
CLS_PAD_PACKET *start_sending(CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_PAD_PACKET *p, CLS_FILE_CALLBACK cb, void *user) {
  CLS_FILE_XFER *x = file_state(st);
  CLS_PAD_PACKET *c = x ? new_packet(p->payloadSize) : nullptr;
  if (!c) {
    free_packet(p);
    return nullptr;
  }
  x->start = p;
  x->sendInfo = get_file_info(p->payload(), false);
  x->source = FT_SPEC{};
  x->source.vRefNum = x->sendInfo.volume;
  x->source.parID = s32(x->sendInfo.directory);
  std::memcpy(x->source.name, x->sendInfo.name, x->sendInfo.name[0] + 1u);
  // The chunks are cut to the packet size the pipe has now, which may have changed since
  // the start packet was queued: the count the receiver goes by follows it.
  x->unit = packet_unit(pipe);
  p->count = 1 + chunk_count(x->sendInfo.dataSize, x->unit) + chunk_count(x->sendInfo.rsrcSize, x->unit);
  *c = *p;
  c->links = MEM_LLD{};
  std::memcpy(c->payload(), p->payload(), p->payloadSize);
  put_file_info(c->payload(), x->sendInfo, true);
  if ((x->sendInfo.dataSize && !FT_R_OPEN_EXTENDED(&x->source, &x->sourceData, false)) ||
      (x->sendInfo.rsrcSize && !FT_R_OPEN_EXTENDED(&x->source, &x->sourceRsrc, true))) {
    free_packet(c);
    send_failed(x, pipe, cb, user);
    return nullptr;
  }
  scramble_file_packet(pipe, c);
  x->sendActive = 1;
  x->sentPackets = 1;
  x->sendCount = p->count;
  x->nextIndex = 2;
  x->forkSent = 0;
  return c;
}

// The next chunk of the file being sent; none when the file is done or could not be read.
CLS_PAD_PACKET *next_chunk(CLS_PIPE *pipe, CLS_FILE_XFER *x, CLS_FILE_CALLBACK cb, void *user) {
  const bool rsrc = !x->sourceData;
  FT_FILEREF **ref = rsrc ? &x->sourceRsrc : &x->sourceData;
  if (!*ref) {
    send_complete(x, pipe, cb, user);
    return nullptr;
  }
  const u32 forkSize = rsrc ? x->sendInfo.rsrcSize : x->sendInfo.dataSize;
  const u32 n = std::min(x->unit, forkSize - x->forkSent);
  CLS_PAD_PACKET *c = new_packet(n);
  if (!c || !FT_R_READOBJ(*ref, n, c->payload())) {
    free_packet(c);
    send_failed(x, pipe, cb, user);
    return nullptr;
  }
  c->magic = kCLS_PAD_MAGIC;
  c->code = x->start->code;
  c->messageSize = x->start->messageSize;
  c->count = x->start->count;
  c->index = x->nextIndex++;
  c->payloadSize = n;
  c->flags = rsrc ? kCLS_PAD_FLAG_FILE_RSRC : kCLS_PAD_FLAG_FILE_DATA;
  const u32 coding = (pipe->flags & kCLS_PIPE_FLAG_OPTION_A) >> 9;
  if (n && (coding == 1 || coding == 2)) {
    void *block = nullptr;
    u32 coded = 0;
    const s32 r = coding == 1 ? MEM_RLE_ENCODE(c->payload(), n, &block, &coded)
                              : MEM_HUF_ENCODE(c->payload(), n, &block, &coded);
    if (r == kMEM_CODEC_DONE && coded < n) {
      std::memcpy(c->payload(), block, coded);  // smaller: fits where the plain bytes were
      c->payloadSize = coded;
      c->flags |= coding == 1 ? kCLS_PAD_FLAG_RLE : kCLS_PAD_FLAG_HUFFMAN;
    }
    MEM_DISPOSE_PTR(&block);
    pipe->stats[kCLS_STAT_SEND_BEFORE] += n;
    pipe->stats[kCLS_STAT_SEND_AFTER] += c->payloadSize;
  }
  scramble_file_packet(pipe, c);
  x->forkSent += n;
  if (x->forkSent >= forkSize) {
    FT_R_CLOSE(ref);
    x->forkSent = 0;
  }
  ++x->sentPackets;
  return c;
}

// ---- files received -------------------------------------------------------------------------

// Ends a received file; a file not yet whole goes with its partial copy.
void end_file(CLS_FILE_XFER *x) {
  if (x->data) FT_W_CLOSE_EXTENDED(&x->data);
  if (x->rsrc) FT_W_CLOSE_EXTENDED(&x->rsrc);
  if (x->active) FT_DELETE(&x->partial);
  MEM_DISPOSE_PTR(&x->callerData);
  x->callerSize = 0;
  x->active = 0;
  x->forkReceived = 0;
  x->rsrcOpened = 0;
}

void file_start(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_FILE_CALLBACK cb, void *user) {
  if (!cb) {
    log_info("PAD file refused: nobody asked for one", 0, "_CLS_PROCESS_PIPE_IN_FILE_PACKET_START");
    return;
  }
  CLS_FILE_XFER *x = file_state(st);
  if (!x || p->payloadSize < kCLS_FILE_INFO_SIZE) return;
  if (x->active) end_file(x);
  if (p->flags & kCLS_PAD_FLAG_SCRAMBLED) MEM_UNSCRAMBLE(p->payload(), s32(p->payloadSize));
  const u8 *d = p->payload();
  x->info = get_file_info(d, true);
  if (u32 extra = p->payloadSize - kCLS_FILE_INFO_SIZE) {
    x->callerData = MEM_NEW_PTR(extra, kMEM_FLAG_ALLOC);
    if (x->callerData) {
      std::memcpy(x->callerData, d + kCLS_FILE_INFO_SIZE, extra);
      x->callerSize = extra;
    }
  }
  x->target = FT_SPEC{};
  x->target.vRefNum = -1;
  std::memcpy(x->target.name, x->info.name, x->info.name[0] + 1u);
  repair_name(x->target.name);
  const bool accepted = cb(user, kCLS_FILE_MSG_OFFERED, &x->target, p->code, p->messageSize - kCLS_FILE_INFO_SIZE,
                           pipe, x->callerSize, x->callerData);
  repair_name(x->target.name);
  partial_name(x->target, &x->partial);
  if (!accepted) {
    end_file(x);
    return;
  }
  FT_DELETE(&x->partial);  // a leftover of an earlier attempt
  if (!FT_W_OPEN_EXTENDED(&x->partial, x->info.creator, x->info.type, &x->data, false, false)) {
    end_file(x);
    return;
  }
  x->count = p->count;
  x->index = 1;
  x->active = 1;
  if (p->count == 1) finish_file(x, pipe, p, cb, user);
}

void file_chunk(CLS_PAD_PACKET *p, CLS_PIPE *pipe, CLS_PAD_STATE *st, CLS_FILE_CALLBACK cb, void *user) {
  CLS_FILE_XFER *x = st->file;
  if (!x || !x->active || !cb) return;
  const bool rsrc = p->flags & kCLS_PAD_FLAG_FILE_RSRC;
  if (rsrc) {
    if (x->data) {
      FT_W_CLOSE_EXTENDED(&x->data);
      x->forkReceived = 0;
    }
    if (!x->rsrc && !x->rsrcOpened) {
      x->rsrcOpened = 1;
      if (!FT_W_OPEN_EXTENDED(&x->partial, x->info.creator, x->info.type, &x->rsrc, true, false)) return;
    }
  }
  FT_FILEREF *ref = rsrc ? x->rsrc : x->data;
  x->index = p->index;
  if (!ref) return;
  if (p->flags & kCLS_PAD_FLAG_SCRAMBLED) MEM_UNSCRAMBLE(p->payload(), s32(p->payloadSize));
  void *out;
  u32 outSize;
  if (!decode_block(pipe, p->flags, p->payload(), p->payloadSize, &out, &outSize)) return;  // never written
  const bool ok = FT_W_WRITEOBJ(ref, outSize, out);
  if (out != p->payload()) MEM_DISPOSE_PTR(&out);
  pipe->stats[kCLS_STAT_RECV_BEFORE] += p->payloadSize;
  pipe->stats[kCLS_STAT_RECV_AFTER] += outSize;
  pipe->stats[kCLS_STAT_DELIVERED] += 1;
  if (!ok) {
    cb(user, kCLS_FILE_MSG_FAILED, &x->target, p->code, 0, pipe, 0, nullptr);
    end_file(x);
    return;
  }
  x->forkReceived += outSize;
  const u32 forkSize = rsrc ? x->info.rsrcSize : x->info.dataSize;
  if (x->forkReceived >= forkSize) {
    FT_W_CLOSE_EXTENDED(rsrc ? &x->rsrc : &x->data);
    x->forkReceived = 0;
    if (p->index == x->count) finish_file(x, pipe, p, cb, user);
  }
}

}  // namespace cls_pad

// ---- sending a file ------------------------------------------------------------------------

bool CLS_PAD_SND_FILE(CLS_PIPE *pipe, const FT_SPEC *spec, u32 code, const void *data, u32 size) {
  CLS_PAD_STATE *st = CLS_PAD_STATE_OF(pipe);
  if (!st || !spec || (size && !data)) return false;
  FT_SPEC where = *spec;
  FT_FINFO finfo{};
  u64 dataSize = 0, rsrcSize = 0;
  if (!FT_GET_FINFO(&where, nullptr, nullptr, &finfo, &dataSize, &rsrcSize)) return false;
  const u32 unit = packet_unit(pipe);
  if (dataSize > 0xFFFFFFFFu || rsrcSize > 0xFFFFFFFFu || size > unit - kCLS_FILE_INFO_SIZE) return false;
  CLS_FILE_INFO f{};
  f.dataSize = u32(dataSize);
  f.rsrcSize = u32(rsrcSize);
  f.name[0] = std::min<u8>(where.name[0], 35);
  std::memcpy(f.name + 1, where.name + 1, f.name[0]);
  f.type = finfo.type;
  f.creator = finfo.creator;
  f.volume = where.vRefNum;
  f.directory = u32(where.parID);
  CLS_PAD_PACKET *p = new_packet(kCLS_FILE_INFO_SIZE + size);
  if (!p) return false;
  p->magic = kCLS_PAD_MAGIC;
  p->code = code;
  p->flags = kCLS_PAD_FLAG_FILE_DATA;
  p->messageSize = p->payloadSize = kCLS_FILE_INFO_SIZE + size;
  p->index = 1;
  p->count = 1 + chunk_count(f.dataSize, unit) + chunk_count(f.rsrcSize, unit);
  put_file_info(p->payload(), f, false);
  if (size) std::memcpy(p->payload() + kCLS_FILE_INFO_SIZE, data, size);
  insert_in_queue(st, p, false, false, nullptr);
  return true;
}
