// The packet server: start, the open sequence, the idle step with its budget, sends, stop.
#include "cls_server.h"

#include <cmath>
#include <cstring>

#include "bytes.h"
#include "cls_core.h"
#include "cls_dnr.h"
#include "qx_core.h"
#include "qx_core_error.h"

// Runs a message server over a set of waiting pipes and the listeners that feed them.
// CLS_SERVER_INIT builds both from a setup record, and the owner then calls CLS_SERVER_IDLE
// repeatedly to poll the listeners and give pipes their turns. Pipe statuses pass through
// server_status, which configures a newly opened connection and marks active pipes; the idle step
// serves marked pipes first come what may and quiet ones within a budget. Sends go to the packet
// layer, and CLS_SERVER_KILL takes everything down.
CLS_SERVER *gCLSSE = nullptr;

namespace {

// The cast relies on links being the first member of CLS_PIPE.
CLS_PIPE *next_pipe(const CLS_PIPE *p) { return reinterpret_cast<CLS_PIPE *>(p->links.next); }

// The status hook of every pipe the server makes, with the server as owner. ACTIVITY comes from
// the endpoint pump, and the application's hook is called in that same call, so it must keep to
// the pump's rule too.
s32 server_status(CLS_PIPE *pipe, s16 code, void *owner) {
  auto *server = static_cast<CLS_SERVER *>(owner);
  const CLS_SERVER_SETUP &s = server->setup;
  if (code == kCLS_PIPE_MSG_OPENED || code == kCLS_PIPE_MSG_REOPENED) {
    // Cleared first, so that options from an earlier connection cannot mix with the server's own.
    pipe->flags &= ~(kCLS_PIPE_FLAG_OPTION_A | kCLS_PIPE_FLAG_OPTION_B | kCLS_PIPE_FLAG_COMPRESSION |
                     kCLS_PIPE_FLAG_SCRAMBLE);
    // Each value is moved to its flag bits: optionA 2 becomes 0x400 and compression 3 becomes
    // 0x3000. Masking with 3 keeps larger values out of neighbouring flags.
    pipe->flags |= kCLS_PIPE_FLAG_SERVER | (u32(s.optionA & 3) << 9) | (s.optionB ? u32(kCLS_PIPE_FLAG_OPTION_B) : 0u) |
                   (u32(s.compression & 3) << 12) | (s.scrambling ? u32(kCLS_PIPE_FLAG_SCRAMBLE) : 0u);
    pipe->keepAliveSeconds = s.keepAlive;
    CLS_PIPE_CONFIG c = CLS_PAD_OWN_CONFIG(pipe, s.keepAlive);
    c.optionA = s.optionA;
    c.optionB = s.optionB;
    c.compression = s.compression;
    c.scrambling = s.scrambling;
    // The configuration is queued ahead of the application's own and the sync packet, and all
    // three before the application's hook hears of the opening.
    _CLS_PAD_MAKE_CONFIG_PACK(pipe, c);
    CLS_PAD_SND_APP_CONFIG(pipe);
    _CLS_PAD_MAKE_SYNC_PACK(pipe, false, nullptr);
  } else if (code == kCLS_PIPE_MSG_INPUT || code == kCLS_PIPE_MSG_WRITE_DONE || code == kCLS_PIPE_MSG_ACTIVITY) {
    pipe->serverActivity = 1;
    QX_CORE_YIELD_NO_SLEEP();
  }
  return server->statusHook ? server->statusHook(pipe, code, server->user) : 0;
}

// A pipe that cannot be created is skipped, so the server may run with fewer than tcpPipes.
void make_tcp_pipes(CLS_SERVER *server, u16 port) {
  for (u16 i = 0; i < server->setup.tcpPipes; ++i)
    if (CLS_PIPE *p = CLS_PIPE_NEW(&server->pipes, kCLS_KIND_TCPIP, server_status, server, 1, port))
      p->flags |= kCLS_PIPE_FLAG_SERVER | kCLS_PIPE_FLAG_KEEP_ALIVE;
}

// With a configured port of 0 the pipes have to wait until the listener knows its real port.
// Storing that port also keeps a repeated BOUND from making them again.
s32 ear_hook(CLS_EAR *ear, CLS_SERVER *server, s16 code) {
  if (code == kCLS_EAR_MSG_BOUND && ear->kind == kCLS_KIND_TCPIP && server->setup.tcpPort == 0) {
    server->setup.tcpPort = ear->boundPort;
    make_tcp_pipes(server, ear->boundPort);
  }
  return server->earHook ? server->earHook(ear, server, code) : 0;
}

// Messages one pipe's turn delivers at most.
constexpr u32 kCLS_SERVER_TURN_MESSAGES = 16;

// True for new activity, counted input, or packets still being sent, queued or partly received.
// pad is null until the packet layer is first used.
bool has_work(const CLS_PIPE *p) {
  const CLS_PAD_STATE *st = p->pad;
  return p->serverActivity || p->bytesWaiting || (st && (st->sending || st->outQueue || st->inList));
}

bool service(CLS_SERVER *server, CLS_PIPE *p) {
  // Cleared before the work, so activity raised during this turn survives and earns the pipe
  // another one.
  p->serverActivity = 0;
  CLS_PIPE_IDLE(p);
  if (!CLS_PIPE_IS_OPEN(p)) return false;
  bool busy;
  if (server->rawMode) {
    u16 n = 0;
    // In raw mode the callback gets code 0, no data and only the number of waiting bytes; reading
    // them is up to the application.
    if (server->data && CLS_PIPE_COUNT(p, &n) && n) server->data(server->user, 0, nullptr, n, p);
    busy = CLS_PROCESS_PIPE_OUT_PACKETS(p, server->data, server->file, server->user);
  } else {
    // Counts as the first message of the turn, so the loop below starts at 1 and adds at most 15
    // more. The pipe is tested each time because a callback may close it.
    busy = CLS_PROCESS_PIPE_PACKETS(p, server->data, server->file, server->user);
    // Messages that came whole in the same read are handed on in this turn too, a few at
    // most: one a turn made a stream of messages take a loop pass each.
    for (u32 n = 1; busy && server->data && n < kCLS_SERVER_TURN_MESSAGES && CLS_PIPE_IS_OPEN(p) &&
                    CLS_PAD_CHECK(p, server->data, server->user);
         ++n) {
    }
  }
  // A busy pipe counts as having work on the next pass, so it is served then without using the
  // budget.
  if (busy) p->serverActivity = 1;
  return busy;
}

// Compares pointers without following the one given, so a pipe already freed is simply not found.
bool owns(const CLS_SERVER *server, const CLS_PIPE *pipe) {
  for (const CLS_PIPE *p = server->pipes; p; p = next_pipe(p))
    if (p == pipe) return true;
  return false;
}

}  // namespace

// Writes fixed little-endian offsets, independent of the struct's layout in memory. Clearing first
// leaves zeros where no field lies, such as bytes 104 and 105. CLS_SERVER_SETUP_GET must use the
// same offsets.
void CLS_SERVER_SETUP_PUT(u8 *out, const CLS_SERVER_SETUP &s) {
  std::memset(out, 0, kCLS_SERVER_SETUP_SIZE);
  bytes::put_u32_le(out, s.transports);
  std::memcpy(out + 4, s.nbpName, 33);
  std::memcpy(out + 37, s.nbpType, 33);
  bytes::put_u16_le(out + 70, s.appleTalkPipes);
  std::memcpy(out + 72, s.localAddress, 32);
  bytes::put_u16_le(out + 106, s.tcpPipes);
  bytes::put_u16_le(out + 108, s.tcpPort);
  bytes::put_u16_le(out + 110, s.serialCount);
  for (int i = 0; i < 92; ++i) bytes::put_u16_le(out + 112 + 2 * i, s.serialPorts[i]);
  bytes::put_u16_le(out + 296, s.tcpValue);
  bytes::put_u16_le(out + 298, s.tcpSwitch);
  out[300] = s.localDelivery;
  out[301] = s.keepAlive;
  bytes::put_u16_le(out + 302, s.optionB);
  bytes::put_u16_le(out + 304, s.optionA);
  bytes::put_u16_le(out + 306, s.compression);
  bytes::put_u16_le(out + 308, s.scrambling);
}

CLS_SERVER_SETUP CLS_SERVER_SETUP_GET(const u8 *in) {
  CLS_SERVER_SETUP s{};
  s.transports = bytes::get_u32_le(in);
  std::memcpy(s.nbpName, in + 4, 33);
  std::memcpy(s.nbpType, in + 37, 33);
  s.appleTalkPipes = bytes::get_u16_le(in + 70);
  std::memcpy(s.localAddress, in + 72, 32);
  // The length byte comes from outside and is held to the 31 characters that fit behind it.
  s.localAddress[0] = std::min<u8>(s.localAddress[0], 31);
  s.tcpPipes = bytes::get_u16_le(in + 106);
  s.tcpPort = bytes::get_u16_le(in + 108);
  // Held to the 92 entries of serialPorts: a stored 200 becomes 92.
  s.serialCount = std::min<u16>(bytes::get_u16_le(in + 110), 92);
  for (int i = 0; i < 92; ++i) s.serialPorts[i] = bytes::get_u16_le(in + 112 + 2 * i);
  s.tcpValue = bytes::get_u16_le(in + 296);
  s.tcpSwitch = bytes::get_u16_le(in + 298);
  s.localDelivery = in[300];
  s.keepAlive = in[301];
  s.optionB = bytes::get_u16_le(in + 302);
  s.optionA = bytes::get_u16_le(in + 304);
  s.compression = bytes::get_u16_le(in + 306);
  s.scrambling = bytes::get_u16_le(in + 308);
  return s;
}

CLS_SERVER *CLS_SERVER_INIT(CLS_SERVER_SETUP *setup, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file,
                            CLS_PIPE_STATUS_HOOK hook, CLS_EAR_HOOK earHook, void *user) {
  if (!setup) return nullptr;
  auto *server = mem_new_cleared<CLS_SERVER>();
  if (!server) return nullptr;
  // Changed in the caller's record as well; the finished setup, with the local address filled in,
  // is copied back at the end.
  if (setup->keepAlive == 0) setup->keepAlive = 60;
  server->setup = *setup;
  server->data = data;
  server->file = file;
  server->statusHook = hook;
  server->earHook = earHook ? earHook : CLS_SERVER_DEFAULT_EARHOOK;
  server->user = user;
  // The budget of quiet pipes per idle step grows with the square root of the pipe count, but is
  // at least 5: 100 pipes give 10, 9 pipes give 5.
  const u16 root = u16(std::sqrt(double(setup->tcpPipes)));
  server->budget = std::max<u16>(root, 5);
  CLS_SERVER_SETUP &s = server->setup;
  if ((s.transports & kCLS_SERVER_APPLETALK) && !CLS_ADSP_AVAILABLE()) {
    // Said once for the server, not once for every pipe it would have made.
    QX_CORE_ERROR(QXP("AppleTalk is not available on this system"), kCLS_ERR_DISCONNECTED, QXP("CLS_SERVER_INIT"));
  } else if (s.transports & kCLS_SERVER_APPLETALK) {
    // Pipes are made only if the listener exists, and its queue is as long as their number.
    if (CLS_EAR_NEW(&server->ears, ear_hook, kCLS_KIND_APPLETALK, s.nbpName, s.nbpType, server, 0, s.appleTalkPipes))
      for (u16 i = 0; i < s.appleTalkPipes; ++i)
        if (CLS_PIPE *p = CLS_PIPE_NEW_EXTENDED(&server->pipes, kCLS_KIND_APPLETALK, server_status, server, 1, 0,
                                                s.nbpName, s.nbpType))
          p->flags |= kCLS_PIPE_FLAG_SERVER | kCLS_PIPE_FLAG_KEEP_ALIVE;
  }
  if (s.transports & kCLS_SERVER_TCPIP) {
    Str255 ip = {0};
    CLS_GET_LOCAL_IPADR(ip, nullptr);
    // localAddress holds a length byte and 31 characters, so a longer text is cut.
    const u8 n = std::min<u8>(ip[0], 31);
    s.localAddress[0] = n;
    std::memcpy(s.localAddress + 1, ip + 1, n);
    if (CLS_EAR_NEW(&server->ears, ear_hook, kCLS_KIND_TCPIP, nullptr, nullptr, server, s.tcpPort, s.tcpPipes) &&
        s.tcpPort != 0)
      make_tcp_pipes(server, s.tcpPort);
  }
  if (s.transports & kCLS_SERVER_SERIAL)
    for (u16 i = 0; i < std::min<u16>(s.serialCount, 92); ++i)
      if (CLS_PIPE *p = CLS_PIPE_NEW(&server->pipes, kCLS_KIND_SERIAL, server_status, server, 1, s.serialPorts[i]))
        p->flags |= kCLS_PIPE_FLAG_SERVER | kCLS_PIPE_FLAG_KEEP_ALIVE;
  *setup = s;
  MEM_LLD_LINK_END(server, &gCLSSE);
  return server;
}

bool CLS_SERVER_IDLE(CLS_SERVER *server) {
  if (!server) return false;
  bool busy = CLS_EARS_IDLE(server->ears) != 0;
  if (!server->pipes) return busy;
  s32 budget = server->budget ? server->budget : server->setup.tcpPipes;
  // The remembered pipe may have been killed since the last call, so it is used only if still in
  // the list.
  CLS_PIPE *start = server->cursor && owns(server, server->cursor) ? server->cursor : server->pipes;
  CLS_PIPE *p = start;
  do {
    // A pipe with work is served even when the budget is spent; only quiet pipes use it up.
    const bool work = has_work(p);
    if (work || budget > 0) {
      if (!work) --budget;
      if (service(server, p)) busy = true;
      // The cursor moves only while budget remains. With 12 quiet pipes and a budget of 5, one
      // call serves pipes 1 to 5 and leaves the cursor on 5, and the next serves 5 to 9.
      if (budget > 0) server->cursor = next_pipe(p) ? next_pipe(p) : server->pipes;
    }
    p = next_pipe(p) ? next_pipe(p) : server->pipes;
  } while (p != start);
  if (busy) QX_CORE_YIELD_NO_SLEEP();
  return busy;
}

// Listeners go before the pipes they feed. Both loops end because each kill unlinks the head of
// its list.
void CLS_SERVER_KILL(CLS_SERVER *server) {
  if (!server) return;
  while (server->ears) CLS_EAR_KILL(server->ears, &server->ears);
  while (CLS_PIPE *p = server->pipes) {
    // Without its hook the pipe closes silently, so the application hears nothing from a server
    // being taken down.
    p->statusHook = nullptr;
    CLS_PIPE_KILL(p, &server->pipes);
  }
  MEM_LLD_UNLINK(server, &gCLSSE);
  MEM_DISPOSE_PTR(&server);
}

bool CLS_SERVER_SEND(CLS_SERVER *server, CLS_PIPE *pipe, const void *data, u32 code, u32 size) {
  if (!server || !pipe || !owns(server, pipe) || !CLS_PIPE_IS_OPEN(pipe)) return false;
  // The size is limited before the cast, as 65536 would otherwise become 0.
  return CLS_PAD_MAKE(pipe, data, size, code, u16(std::min<u32>(pipe->maxPacketSize, 65535)), false);
}

// A given pipe gets the message alone; null sends it to every open pipe, and the result is then
// true if at least one took it.
bool CLS_SERVER_SEND_EXTENDED(CLS_SERVER *server, CLS_PIPE *pipe, const void *data, u32 code, u32 size, bool front,
                              bool merge, CLS_MERGE_TEST test) {
  if (!server) return false;
  auto one = [&](CLS_PIPE *p) {
    return CLS_PAD_MAKE_EXTENDED(p, data, size, code, u16(std::min<u32>(p->maxPacketSize, 65535)), false, front, merge,
                                 test);
  };
  if (pipe) return owns(server, pipe) && CLS_PIPE_IS_OPEN(pipe) && one(pipe);
  bool any = false;
  for (CLS_PIPE *p = server->pipes; p; p = next_pipe(p))
    if (CLS_PIPE_IS_OPEN(p)) any |= one(p);
  return any;
}

// Tells whether adr names this server itself: same port and same local IPv4 address. An unresolved
// adr is resolved in place, so the caller's record changes.
bool CLS_SERVER_IS_ADRES_OK(CLS_SERVER *server, CLS_ADR *adr) {
  if (!server || !adr || adr->kind != kCLS_KIND_TCPIP || !(server->setup.transports & kCLS_SERVER_TCPIP)) return false;
  if (!adr->resolved && CLS_DNR_RESOLVE_ADRES(adr, kCLS_DNR_FORWARD) != kCLS_DNR_OK) return false;
  return adr->port == server->setup.tcpPort && adr->address[0] == CLS_GET_LOCAL_IPADR(nullptr, nullptr);
}

s32 CLS_SERVER_DEFAULT_EARHOOK(CLS_EAR *, CLS_SERVER *, s16) {
  // Incoming TCP connections go straight to the pipes waiting on the listener; nothing to add.
  return 0;
}
