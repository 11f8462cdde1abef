/*
 * Serves the machine's devices to peers that connect through the packet server. Requests come in
 * at pipe_data, and MPR_CLS_SRV_MSG checks the peer's address and picks a handler by message code.
 * An action goes on to MPR_CONTROL and is answered later by completion; a record in the served
 * list holds the request's header and connection until then. Changes to a device only mark its
 * subscribers as due, and _MPR_SRV_IDLE does the sending. That same pass closes refused
 * connections and drives the servers, so it has to be called regularly.
 */
#include "mpr_cls.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "bytes.h"
#include "clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"

namespace {

const char *const kPeersFile = "MPR Server Peers";
constexpr s16 kListEmulators = 1;

// Counts up with each record made. action keeps the number in a local variable, because the record
// itself may already be freed when it needs to look it up again.
u32 gServedSerial = 0;
std::vector<CLS_PIPE *> gRefusing;  // connections of refused peers, closed in the next pass

void srv_log(const char *text, s32 code, ConstStringPtr where, u32 flags, s32 kind) {
  _MPR_LOG(text, code, where, "MPR CLS", flags, kind);
}
void srv_error(const char *text, const char *where) {
  srv_log(text, kMPR_ERR_FAILED, QXP(where), kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
}

// The signed difference keeps working when the tick counter wraps: with a mark of 0xFFFFFFF0 and a
// count of 0x10 it is 32, so the mark has passed. This holds while the two are less than 2^31
// ticks apart.
bool passed(u32 mark) { return s32(TickCount() - mark) >= 0; }

void peer_text(const CLS_PIPE *pipe, StringPtr out) { CLS_IP2IPS(pipe ? pipe->peerAddress : 0, out); }

// The pointer is only compared with the pipes in the server's list, so it may be asked about a
// connection that no longer exists.
bool owns(const CLS_SERVER *server, const CLS_PIPE *pipe) {
  for (const CLS_PIPE *p = server->pipes; p; p = reinterpret_cast<const CLS_PIPE *>(p->links.next))
    if (p == pipe) return true;
  return false;
}

// Null means that none of the servers has this connection any more. _MPR_SRV_IDLE uses it as a
// test before touching a stored pointer.
CLS_SERVER *server_of(const CLS_PIPE *pipe) {
  if (!gMPRSYS) return nullptr;
  for (CLS_SERVER *s : gMPRSYS->servers)
    if (owns(s, pipe)) return s;
  return nullptr;
}

void load_peers(MPR_SYS *sys) {
  if (sys->peersLoaded) return;
  // Set before the file is read, so a missing or unreadable file is not tried again with each new
  // server.
  sys->peersLoaded = 1;
  Str255 name;
  STR_C2P(kPeersFile, name);
  void *block = nullptr;
  if (!FT_PREFS_READ_EX(nullptr, 0, name, nullptr, kFT_PATH_PREFERENCES, &block, nullptr, 0) || !block) return;
  std::vector<std::string> bad;
  // The block is parsed by its size, not up to a terminating zero. The result is a copy, so the
  // block can be released right after.
  sys->peers = MPR_SRV_PARSE_PEERS(static_cast<const char *>(block), MEM_GET_SIZE_PTR(block), &bad);
  MEM_DISPOSE_PTR(&block);
  // A bad line is logged and skipped; the good lines around it still count.
  for (const std::string &line : bad) {
    Str255 where;
    STR_C2P(line.c_str(), where);
    srv_log("Device server peer is no IPv4 address, ignored", kMPR_ERR_FAILED, where, kQX_MSG_FLAG_LOG,
            kQX_MSG_KIND_ERROR);
  }
}

// ---- sending -------------------------------------------------------------------------------

bool send(CLS_SERVER *server, CLS_PIPE *pipe, u32 code, const std::vector<u8> &payload) {
  return CLS_SERVER_SEND(server, pipe, payload.empty() ? nullptr : payload.data(), code, u32(payload.size()));
}

std::vector<u8> desc_bytes(const MPR_DEV_DESC &d) {
  std::vector<u8> out(kMPR_DEV_DESC_SIZE);
  MPR_ENCODE_DEVDESC(&d, out.data(), true);
  return out;
}
std::vector<u8> status_bytes(const MPR_DEV_STATUS &s) {
  std::vector<u8> out(kMPR_DEV_STATUS_SIZE);
  MPR_ENCODE_DEVSTATUS(&s, out.data(), true);
  return out;
}

// The answer to an action: its header with the result and the reply data.
bool send_completion(const MPR_SERVED &sv, s32 result, u32 clipRef, const void *reply, u32 size) {
  // The answer starts from a copy of the request's own header, so it goes back with the command
  // and ids the client sent.
  MPR_RMT_ACTION h = sv.head;
  h.result = result;
  h.clipRef = clipRef;
  std::vector<u8> wire(size);
  MPR_RMT_ENCODE_REPLY(h.command, reply, size, wire.data());
  const std::vector<u8> m = MPR_RMT_ENCODE(h, wire.data(), size);
  // The pipe is null once the connection has closed. Nothing is sent then and the caller is told
  // that it failed.
  return sv.pipe && send(sv.server, sv.pipe, kMPR_MSG_COMPLETION, m);
}

// Releases everything the record owns: the attached clip data, if there was any, and the block
// kept for Get Properties. The record must already be out of the served list, or that list must be
// cleared right after.
void free_served(MPR_SERVED *sv) {
  if (sv->attachHandle) MPR_ATTACH_REMOVE(sv->attachHandle);
  MEM_DISPOSE_PTR(&sv->kept);
  delete sv;
}

// Takes the record out of the layer's list; null when it is not there (any more).
MPR_SERVED *take_served(u32 serial) {
  // Whoever takes a record owns it from then on and must either free it or put it back in the
  // list.
  auto &v = gMPRSYS->served;
  auto it = std::find_if(v.begin(), v.end(), [&](const MPR_SERVED *s) { return s->serial == serial; });
  if (it == v.end()) return nullptr;
  MPR_SERVED *sv = *it;
  v.erase(it);
  return sv;
}

// Ends a served action. The reply block belongs to this function and is disposed of on both paths.
// Taking the record out of the list first means that an action is answered at most once.
void completion(u32, s32 result, u16, u32 word, void *reply, u32 size, void *context) {
  MPR_SERVED *sv = gMPRSYS ? take_served(static_cast<MPR_SERVED *>(context)->serial) : nullptr;
  if (!sv) {
    MEM_DISPOSE_PTR(&reply);
    return;
  }
  // A client that asked for no answer is sent none, but its record is still freed below.
  if (!sv->head.wantsCompletion) {
    srv_log("Sending No Alias Completion", 0, QXP(""), 1, kQX_MSG_KIND_TRACE);
  } else {
    srv_log("Sending Alias Completion", 0, QXP(""), 1, kQX_MSG_KIND_TRACE);
    // A missing reply counts as zero bytes, whatever size was passed with it.
    if (!send_completion(*sv, result, word, reply, reply ? size : 0))
      srv_error("Cant send result to client", "CLS_SERVER_SEND");
  }
  MEM_DISPOSE_PTR(&reply);
  free_served(sv);
}

// ---- requests ------------------------------------------------------------------------------

void list_devices(CLS_SERVER *server, CLS_PIPE *pipe, const u8 *p, u32 size) {
  // A request that is not exactly two bytes long falls back to selector 0, which lists the
  // players, as does any selector other than kListEmulators.
  const s16 selector = size == 2 ? bytes::get_s16_be(p) : 0;
  const auto &list = selector == kListEmulators ? gMPRSYS->emulators : gMPRSYS->players;
  std::vector<u8> out;
  for (const MPR_DEV *d : list) {
    MPR_DEV_ENTRY e{};
    std::memcpy(e.name, d->setup.name, sizeof e.name);
    e.deviceId = d->setup.deviceId;
    e.setupFlags = d->setup.flags;
    e.kind = d->setup.kind;
    // The entries are joined without a count in front. With no devices the reply is still sent,
    // just empty.
    const std::vector<u8> b = MPR_RMT_ENTRY(e);
    out.insert(out.end(), b.begin(), b.end());
  }
  send(server, pipe, kMPR_MSG_LIST_REPLY, out);
}

MPR_DEV *entry_device(const u8 *p, u32 size, MPR_DEV_ENTRY *e) {
  if (size != kMPR_DEV_ENTRY_SIZE) return nullptr;
  MPR_DECODE_DEV_ENTRY(p, e, true);
  // The length byte comes from the peer. It is capped at 63 before the name is logged or stored
  // with a subscription.
  e->name[0] = std::min<u8>(e->name[0], 63);
  return e->deviceId ? _MPR_DEV_FIND(nullptr, e->deviceId, 0) : nullptr;
}

void subscribe(CLS_SERVER *server, CLS_PIPE *pipe, const u8 *p, u32 size) {
  MPR_DEV_ENTRY e;
  MPR_DEV *dev = entry_device(p, size, &e);
  if (!dev) {
    // An empty reply tells the peer that the request was malformed or that there is no such
    // device.
    send(server, pipe, kMPR_MSG_SUBSCRIBE_REPLY, {});
    return;
  }
  MPR_DEV_DESC d;
  MPR_DEV_STATUS s;
  MPR_DESCRIBE(dev->setup.deviceId, &d);
  MPR_GET_STATUS(dev->setup.deviceId, &s);
  // The reply is the description followed by the status. Both have fixed sizes, so the second
  // starts at kMPR_DEV_DESC_SIZE.
  std::vector<u8> out = desc_bytes(d);
  const std::vector<u8> sb = status_bytes(s);
  out.insert(out.end(), sb.begin(), sb.end());
  const bool sent = send(server, pipe, kMPR_MSG_SUBSCRIBE_REPLY, out);
  // One subscription per connection and device, however often a peer asks.
  auto &subs = dev->subscribers;
  if (std::none_of(subs.begin(), subs.end(), [&](const MPR_SUBSCRIBER &x) { return x.pipe == pipe; })) {
    // The new entry starts zeroed, so nothing is due yet: the reply above has just carried the
    // current description and status.
    MPR_SUBSCRIBER sub{};
    std::memcpy(sub.name, e.name, sizeof sub.name);
    sub.server = server;
    sub.pipe = pipe;
    subs.push_back(sub);
  }
  if (sent) srv_log("Remote Alias Subscribed", 0, e.name, 0, kQX_MSG_KIND_INFO);
}

void unsubscribe(CLS_SERVER *server, CLS_PIPE *pipe, const u8 *p, u32 size) {
  MPR_DEV_ENTRY e;
  if (MPR_DEV *dev = entry_device(p, size, &e)) {
    auto &subs = dev->subscribers;
    auto it = std::find_if(subs.begin(), subs.end(), [&](const MPR_SUBSCRIBER &x) { return x.pipe == pipe; });
    if (it != subs.end()) subs.erase(it);
  }
  // The answer is the same whether or not a subscription was found, so unsubscribing twice does no
  // harm.
  send(server, pipe, kMPR_MSG_UNSUBSCRIBE_REPLY, {});
}

// The request's data in MPR_CONTROL's form, with the attached clip data of an Open Clip
// (Play) kept under a handle of this side.
bool request_data(const MPR_RMT_ACTION &a, const u8 *p, u32 size, void **block, u32 *handle) {
  const char *why = nullptr;
  // Needs a header that MPR_RMT_DECODE has accepted, since dataSize is used here to find both the
  // data and whatever follows it.
  if (!MPR_RMT_DECODE_REQUEST(a.command, p + kMPR_RMT_DATA_AT, a.dataSize, block, &why)) return false;
  if (a.command != kMPR_CMD_OPEN_PLAY || !*block) return true;
  auto *spec = static_cast<MPR_CLIPSPEC *>(*block);
  if (!(spec->flags & kMPR_CLIP_ATTACHED)) return true;
  // The clip data runs from the end of the request's data to the end of the message.
  const u8 *from = p + kMPR_RMT_HEADER_SIZE + a.dataSize;
  *handle = MPR_ATTACH_ADD(std::vector<u8>(from, p + size));
  // Replaces the clip id from the message with the local handle. action stores that handle in the
  // record, and free_served removes the attachment with it.
  spec->clipId = *handle;
  return true;
}

void action(CLS_SERVER *server, CLS_PIPE *pipe, const u8 *p, u32 size) {
  MPR_RMT_ACTION a;
  const char *why = nullptr;
  void *block = nullptr;
  u32 handle = 0;
  const bool fits = MPR_RMT_DECODE(p, size, false, &a, &why);
  if (fits) send(server, pipe, kMPR_MSG_ACTION, std::vector<u8>(p, p + size));  // the acknowledgement
  if (!fits || !request_data(a, p, size, &block, &handle)) {
    srv_error("Datasize Incorrect", "kMPR_CLS_DEV_CONTROL");
    send(server, pipe, kMPR_MSG_COMPLETION, {});
    return;
  }
  auto *sv = new MPR_SERVED{++gServedSerial, server, pipe, a, handle, nullptr};
  const u32 serial = sv->serial;
  // Listed before MPR_CONTROL is called, because the completion may arrive during that call and
  // has to find the record.
  gMPRSYS->served.push_back(sv);
  // A start time is passed on only if it names a device or a day; otherwise MPR_CONTROL gets null.
  const bool when = a.when.deviceId || a.when.stamp.day;
  const bool ok = MPR_CONTROL(a.deviceId, a.command, a.clipRef, block, when ? &a.when : nullptr, completion, sv);
  // The device refers to these blocks only while the command is handed over, except Get
  // Properties' until its completion.
  _MPR_DEV_FORGET_BLOCK(block);
  // take_served also shows whether the record is still waiting. If it is, it goes back into the
  // list and holds the block until free_served; if the completion has already run, the block is
  // disposed of below.
  if (a.command == kMPR_CMD_GET_PROPERTIES && ok && take_served(serial) == sv) {
    sv->kept = block;
    gMPRSYS->served.push_back(sv);
  } else {
    MEM_DISPOSE_PTR(&block);
  }
  if (!ok) {
    // A refused command is answered here, unless a completion has already taken the record and
    // answered it.
    if (MPR_SERVED *mine = take_served(serial)) {
      if (!send_completion(*mine, kMPR_ERR_GENERAL, a.clipRef, nullptr, 0))
        srv_error("Cant send result to client", "!MPR_CONTROL");
      free_served(mine);
    }
  } else if (a.command == kMPR_CMD_ABORT) {
    // An abort has no completion of its own: it is done once accepted.
    auto &v = gMPRSYS->served;
    // The pointer is looked up in the list before it is read, as the record may be gone. The
    // serial is compared as well, because a newer record could have been given the same address.
    if (std::find(v.begin(), v.end(), sv) != v.end() && sv->serial == serial)
      completion(a.deviceId, 0, a.command, a.clipRef, nullptr, 0, sv);
  }
}

void drop_subscribers_of(CLS_PIPE *pipe) {
  for (MPR_DEV *d : gMPRSYS->players) {
    auto &s = d->subscribers;
    s.erase(std::remove_if(s.begin(), s.end(), [&](const MPR_SUBSCRIBER &x) { return x.pipe == pipe; }), s.end());
  }
  // The records stay in the list because their devices may still complete the actions. With the
  // pipe set to null, such a completion sends nothing and just cleans up.
  for (MPR_SERVED *sv : gMPRSYS->served)
    if (sv->pipe == pipe) sv->pipe = nullptr;
}

// ---- the packet server's callbacks -----------------------------------------------------------

void pipe_data(void *, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  // MPR_CLS_SRV_MSG returns false on every path, so the data is released here once the handler is
  // done. A handler must copy whatever it wants to keep.
  if (!MPR_CLS_SRV_MSG(server_of(pipe), code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
}

s32 pipe_status(CLS_PIPE *pipe, s16 code, void *) {
  MPR_CLS_SRV_STATUS(pipe, code);
  return 0;
}

void push_to_subscribers(MPR_DEV *dev, bool statusAllowed) {
  std::vector<u8> status, desc;
  for (MPR_SUBSCRIBER &s : dev->subscribers) {
    // While status is held back its flag stays set, so several changes in a row end up as one
    // message with the latest values. Descriptions do not wait.
    if (s.statusDue && statusAllowed) {
      // Encoded at most once per call, when the first subscriber needs it, and then shared by the
      // others.
      if (status.empty()) status = status_bytes(dev->status);
      CLS_SERVER_SEND_EXTENDED(s.server, s.pipe, status.data(), kMPR_MSG_STATUS, u32(status.size()), false, true,
                               nullptr);
      s.statusDue = 0;
    }
    if (s.descDue) {
      if (desc.empty()) desc = desc_bytes(dev->desc);
      CLS_SERVER_SEND_EXTENDED(s.server, s.pipe, desc.data(), kMPR_MSG_DESCRIPTION, u32(desc.size()), false, true,
                               nullptr);
      s.descDue = 0;
    }
  }
}

// Exactly four decimal parts of 0-255.
std::optional<u32> dotted_ipv4(const std::string &s) {
  u32 ip = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    // Each part after the first must follow a single dot, so too few parts or doubled dots are
    // refused.
    if (part && (at >= s.size() || s[at++] != '.')) return std::nullopt;
    size_t digits = 0;
    u32 v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 4) v = v * 10 + u32(s[at++] - '0'), ++digits;
    // The loop reads at most four digits, which keeps v from overflowing, and this test then
    // refuses the fourth. The parts 1, 2, 3 and 4 give 0x01020304.
    if (!digits || digits > 3 || v > 255) return std::nullopt;
    ip = ip << 8 | v;
  }
  if (at != s.size()) return std::nullopt;
  return ip;
}

}  // namespace

// ---- peers -----------------------------------------------------------------------------------

std::vector<u32> MPR_SRV_PARSE_PEERS(const char *text, size_t size, std::vector<std::string> *bad) {
  std::vector<u32> out;
  size_t at = 0;
  while (text && at < size) {
    size_t end = at;
    while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
    std::string line(text + at, end - at);
    // Either line ending character ends a line. A pair of them yields an empty line in between,
    // which is skipped below.
    at = end + 1;
    // Everything from the # on is a remark, so an address may be followed by a note.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    // Lines that are no address go to bad, cut to the 255 characters a Str255 can hold.
    if (const std::optional<u32> ip = dotted_ipv4(line))
      out.push_back(*ip);
    else
      bad->push_back(line.substr(0, 255));
  }
  return out;
}

void MPR_SRV_SET_PEERS(const std::vector<u32> &peers) {
  if (!gMPRSYS) return;
  gMPRSYS->peers = peers;
  // Marks the list as loaded so that load_peers does not replace it with the file's contents.
  gMPRSYS->peersLoaded = 1;
}

bool MPR_SRV_PEER_ALLOWED(u32 ip) {
  if (!gMPRSYS || ip == 0) return false;
  const auto &peers = gMPRSYS->peers;
  // A list that is not empty is the whole rule: this machine must then be on it too. With an empty
  // list only this machine may connect. Address 0 is refused in both cases.
  if (!peers.empty()) return std::find(peers.begin(), peers.end(), ip) != peers.end();
  return CLS_IS_THIS_MACHINE(ip);
}

// ---- the server ------------------------------------------------------------------------------

bool _MPR_SRV_INIT(MPR_SYS *sys, CLS_SERVER_SETUP setup) {
  if (!sys) return false;
  // The peers are loaded before the server starts, so the first connection is already checked
  // against them.
  load_peers(sys);
  setup.compression = 0;
  CLS_SERVER *s = CLS_SERVER_INIT(&setup, pipe_data, nullptr, pipe_status, nullptr, sys);
  if (!s) return false;
  sys->servers.push_back(s);
  QX_CORE_HOOK_WAKE(sys->idleHook);
  return true;
}

void _MPR_SRV_KILL(MPR_SYS *sys) {
  if (!sys) return;
  // Subscriptions and records let go of their pipes before the servers that own those pipes are
  // killed. The records stay in the list until they complete or _MPR_SRV_FREE_SERVED removes them.
  for (MPR_DEV *d : sys->players) d->subscribers.clear();
  for (MPR_SERVED *sv : sys->served) sv->pipe = nullptr;
  for (CLS_SERVER *s : sys->servers) CLS_SERVER_KILL(s);
  sys->servers.clear();
  gRefusing.clear();
}

void _MPR_SRV_FREE_SERVED(MPR_SYS *sys) {
  if (!sys) return;
  // No completion may arrive after this, because completion reads the record through its context
  // pointer.
  for (MPR_SERVED *sv : sys->served) free_served(sv);
  sys->served.clear();
}

bool _MPR_SRV_IDLE(MPR_SYS *sys) {
  if (!sys || sys->servers.empty()) return false;
  std::vector<CLS_PIPE *> refusing;
  // The list is emptied before anything is closed, so a connection refused in the meantime goes
  // into a fresh list and waits for the next pass.
  refusing.swap(gRefusing);
  for (CLS_PIPE *p : refusing)
    if (server_of(p) && CLS_PIPE_IS_OPEN(p)) CLS_PIPE_CLOSE(p);
  const bool statusAllowed = passed(sys->pushMark);
  if (statusAllowed) sys->pushMark = TickCount() + kMPR_SRV_PUSH_TICKS;
  for (MPR_DEV *d : sys->players) push_to_subscribers(d, statusAllowed);
  // A copy is walked because handling a message may change the list of servers.
  const std::vector<CLS_SERVER *> servers = sys->servers;
  for (CLS_SERVER *s : servers) CLS_SERVER_IDLE(s);
  return true;
}

namespace {

// Only sets the flag that the member pointer selects. The sending is left to push_to_subscribers,
// so this can be called for every small change.
void mark_due(u32 deviceId, u8 MPR_SUBSCRIBER::*due) {
  if (MPR_DEV *d = _MPR_DEV_FIND(nullptr, deviceId, 0))
    for (MPR_SUBSCRIBER &s : d->subscribers)
      if (s.pipe) s.*due = 1;
}

}  // namespace

void _MPR_SRV_DEV_STATUS_CHANGED(MPR_SYS *sys, const MPR_DEV_STATUS *status) {
  if (sys && status) mark_due(status->deviceId, &MPR_SUBSCRIBER::statusDue);
}

void _MPR_SRV_DEV_DESC_CHANGED(MPR_SYS *sys, const MPR_DEV_DESC *desc) {
  if (sys && desc) mark_due(desc->deviceId, &MPR_SUBSCRIBER::descDue);
}

bool MPR_CLS_SRV_MSG(CLS_SERVER *server, u32 code, void *data, u32 size, CLS_PIPE *pipe) {
  // Each message is checked, not just the connection, because a refused peer's connection stays
  // open until the next idle pass.
  if (!gMPRSYS || !pipe || !MPR_SRV_PEER_ALLOWED(pipe->peerAddress)) return false;
  const u8 *p = static_cast<const u8 *>(data);
  // Without data the size is forced to 0, so the handlers' size checks keep them from reading
  // through a null pointer.
  if (!p) size = 0;
  struct Handler {
    u32 code;
    void (*handle)(CLS_SERVER *server, CLS_PIPE *pipe, const u8 *p, u32 size);
  };
  static constexpr Handler kHANDLERS[] = {
      {kMPR_MSG_LIST, list_devices},
      {kMPR_MSG_SUBSCRIBE, subscribe},
      {kMPR_MSG_UNSUBSCRIBE, unsubscribe},
      {kMPR_MSG_ACTION, action},
  };
  for (const Handler &h : kHANDLERS)
    if (h.code == code) h.handle(server, pipe, p, size);
  // The data still belongs to the caller, whether or not a handler was found. An unknown code gets
  // no reply.
  return false;
}

void MPR_CLS_SRV_STATUS(CLS_PIPE *pipe, s16 code) {
  if (!gMPRSYS || !pipe) return;
  Str255 where;
  peer_text(pipe, where);
  if (code == kCLS_PIPE_MSG_OPENED || code == kCLS_PIPE_MSG_REOPENED) {
    if (MPR_SRV_PEER_ALLOWED(pipe->peerAddress)) {
      srv_log("Remote Alias Connected", 0, where, 0, kQX_MSG_KIND_INFO);
    } else {
      srv_log("Remote Alias Refused", kMPR_ERR_FAILED, where, kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
      // The pipe is not closed from within its own status callback but handed to _MPR_SRV_IDLE,
      // which first checks that it still exists.
      gRefusing.push_back(pipe);
    }
  } else if (code == kCLS_PIPE_MSG_CLOSED || code == kCLS_PIPE_MSG_LOST) {
    srv_log("Remote Alias Disconnected", 0, where, 0, kQX_MSG_KIND_INFO);
    drop_subscribers_of(pipe);
  }
}
