// The remote-control client: connections per peer, the clip messages, the exchange and the
// callbacks of the packet client.
#include "vexatv_remote.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "cls_pad.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"
#include "qx_timer.h"

VEXATV_CNXN *gCNXNS = nullptr;
s32 gIDLEPROCID = 0;

namespace {

const VEXATV_DB_LINK *gDbLink = nullptr;
u32 gReplySeconds = 0;
u16 gDbPort = 0;
s32 gKillProcId = 0;

constexpr u32 kHOOK_MASK_IDLE = kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND;
constexpr u16 kHOOK_DIVIDER = 5;

VEXATV_CNXN *next_connection(VEXATV_CNXN *c) { return reinterpret_cast<VEXATV_CNXN *>(c->links.next); }

bool same_peer(const CLS_ADR *a, const CLS_ADR *b);

// Peers that stopped answering: told once when they stop and once when they answer again,
// not at every attempt in between. Kept apart from the connections, which go when an open
// fails. Every wait for a reply holds the main thread, and with it every other preset's clips:
// once a peer let a request time out or could not be reached, the next exchange with it waits
// until its pace has passed (the call fails at once meanwhile), and a peer that timed out is
// then given a short wait; only a reply ends its silence.
struct Silent {
  CLS_ADR address;
  bool timedOut;  // a request went unanswered, not only a lost link
  s32 nextTry;    // tick mark before which no exchange goes to it; 0: none
  u32 failures;   // attempts failed since it last answered: the pace doubles with each
};
std::vector<Silent> gSilent;
constexpr s32 kSilentPaceSeconds = 30;
constexpr s32 kSilentPaceGrowth = 10;  // the pace grows to at most ten times the first
s32 gPaceSeconds = kSilentPaceSeconds;
constexpr u32 kSilentReplySeconds = 5;

// When each peer last answered a request.
struct Heard {
  CLS_ADR address;
  std::chrono::steady_clock::time_point at;
};
std::vector<Heard> gHeard;

std::vector<Silent>::iterator find_silent(const CLS_ADR *address) {
  return std::find_if(gSilent.begin(), gSilent.end(), [&](const Silent &s) { return same_peer(&s.address, address); });
}

// "host:port" of the peer, for the place of its lines.
void peer_text(const CLS_ADR *address, Str255 out) {
  STR_LEFT(out, address->host, 200);
  const std::string port = ":" + std::to_string(address->port);
  Str255 p;
  p[0] = u8(port.size());
  std::memcpy(p + 1, port.data(), port.size());
  STR_ADD(out, p);
}

// Notes whether the peer answered; `say` false when another line (the connection's own)
// already told it.
void note_answering(const CLS_ADR *address, bool answering, bool say) {
  if (!address) return;
  auto at = find_silent(address);
  if (answering == (at == gSilent.end())) return;
  if (answering)
    gSilent.erase(at);
  else
    gSilent.push_back(Silent{.address = *address, .timedOut = false, .nextTry = 0, .failures = 0});
  if (!say) return;
  Str255 place;
  peer_text(address, place);
  if (answering)
    QX_CORE_ERROR(QXP("VEXA Remote Control Server Answers Again"), 0, place);
  else
    QX_CORE_ERROR(QXP("VEXA Remote Control Server Does Not Answer"), -1, place);
}

void note_heard(const CLS_ADR *address) {
  const auto now = std::chrono::steady_clock::now();
  for (Heard &h : gHeard)
    if (same_peer(&h.address, address)) {
      h.at = now;
      return;
    }
  gHeard.push_back(Heard{.address = *address, .at = now});
}

// An exchange that found no connection or no reply: said once, and the next one is paced.
void note_failed_attempt(const CLS_ADR *address, bool timedOut) {
  if (!address) return;
  note_answering(address, false, true);
  auto at = find_silent(address);
  at->timedOut = at->timedOut || timedOut;
  const s32 pace = gPaceSeconds * s32(std::min<u32>(1u << std::min<u32>(at->failures, 4), kSilentPaceGrowth));
  ++at->failures;
  at->nextTry = pace > 0 ? TIMEOUT_MARK(0, pace) : 0;
  if (pace > 0 && at->nextTry == 0) at->nextTry = 1;
}

// True while the peer's pace holds its next exchange back.
bool paced(const CLS_ADR *address) {
  auto at = address ? find_silent(address) : gSilent.end();
  return at != gSilent.end() && at->nextTry && !TIMEOUT_IS_EXPIRED(at->nextTry);
}

u32 reply_seconds(const CLS_ADR *address) {
  const u32 full = gReplySeconds ? gReplySeconds : 60;
  auto at = address ? find_silent(address) : gSilent.end();
  return at != gSilent.end() && at->timedOut ? std::min(full, kSilentReplySeconds) : full;
}

u16 db_port() { return gDbPort ? gDbPort : kVEXATV_DB_PORT; }

void put_field(u8 *out, u32 at, std::size_t slot, ConstStringPtr s) { STR_SLOT_COPY(out + at, slot, s); }

// Without a resolved address on both sides the host text decides: two unresolved addresses
// carry no address words, and their ports alone do not make them one peer.
bool same_peer(const CLS_ADR *a, const CLS_ADR *b) {
  if (a->kind == kCLS_KIND_TCPIP && b->kind == kCLS_KIND_TCPIP && !(a->resolved && b->resolved))
    return a->port == b->port && STR_COMPARE_CASE(a->host, b->host) == 0;
  return CLS_ADR_COMPARE(a, b);
}

void register_hooks() {
  if (gIDLEPROCID) return;
  gIDLEPROCID = QX_CORE_HOOK_REGISTER_EXTENDED(_VEXATV_REMOTE_IDLE, nullptr, kHOOK_MASK_IDLE, QXP("VEXA Remote"),
                                               kHOOK_DIVIDER);
  gKillProcId = QX_CORE_HOOK_REGISTER_EXTENDED(_VEXATV_REMOTE_KILL, nullptr, kQX_HOOK_KILL_PHASE, QXP("VEXA Remote"),
                                               kHOOK_DIVIDER);
}

// Takes the replies owed to queued creates, ahead of any exchange's own interceptor.
bool owed_hook(void *context, u32 code, void *data, u32, CLS_PIPE *) {
  auto *c = static_cast<VEXATV_CNXN *>(context);
  if (code != kVEXATV_MSG_CREATE_CLIP_REPLY || !c->owedReplies) return false;
  --c->owedReplies;
  MEM_DISPOSE_PTR(&data);
  return true;
}

void hook_pipe(VEXATV_CNXN *c) {
  CLS_PIPE *pipe = c->client ? c->client->pipe : nullptr;
  if (!pipe || pipe == c->hookedPipe) return;
  c->owedReplies = 0;
  if (CLS_PIPE_INSTALL_DATA_CHAIN(pipe, owed_hook, c, 0)) c->hookedPipe = pipe;
}

// A client whose pipe is gone (an exchange restarted it and the open failed) opens again.
bool ensure_open(VEXATV_CNXN *c) {
  const bool ok = c->client->pipe || CLS_CLIENT_OPEN(c->client, &c->address);
  hook_pipe(c);
  return ok;
}

// A link that ends takes the replies still owed on it along.
void forget_owed(void *owner, s16 code) {
  if (code == kCLS_PIPE_MSG_LOST || code == kCLS_PIPE_MSG_CLOSED)
    if (auto *c = static_cast<VEXATV_CNXN *>(owner)) c->owedReplies = 0;
}

CLS_CLIENT *client_for(CLS_ADR *address, CLS_CLIENT *client) {
  if (client || !address) return client;
  VEXATV_CNXN *c = _VEXATV_REMOTE_CREATE_CNXN(address);
  return c ? c->client : nullptr;
}

VEXATV_CNXN *node_of(CLS_CLIENT *client) {
  for (VEXATV_CNXN *c = gCNXNS; c; c = next_connection(c))
    if (c->client == client) return c;
  return nullptr;
}

void send_ident(CLS_PIPE *pipe) { CLS_PAD_SND_IDENT_MSG(pipe, nullptr, QXP("VEXA Remote Control"), 0); }

// Creates sent on a link that was up and never answered: the server may have made the clip.
// The messages carry no request id, so a create of the same name sent again may make it a
// second time; that is said before it goes. Bounded: the oldest are forgotten.
std::vector<std::pair<const CLS_CLIENT *, std::string>> gUnanswered;
constexpr size_t kMaxUnanswered = 64;
// Clips already said to be sent again: said once per clip, not at each further try.
std::vector<std::string> gSaidAgain;

void note_unanswered(const CLS_CLIENT *client, const std::string &name) {
  if (std::find(gSaidAgain.begin(), gSaidAgain.end(), name) != gSaidAgain.end()) return;
  if (gUnanswered.size() >= kMaxUnanswered) gUnanswered.erase(gUnanswered.begin());
  gUnanswered.emplace_back(client, name);
}

void say_if_sent_again(const CLS_CLIENT *client, const std::string &name) {
  auto at = std::find(gUnanswered.begin(), gUnanswered.end(), std::make_pair(client, name));
  if (at == gUnanswered.end()) return;
  gUnanswered.erase(at);
  if (gSaidAgain.size() >= kMaxUnanswered) gSaidAgain.erase(gSaidAgain.begin());
  gSaidAgain.push_back(name);
  Str255 place;
  place[0] = u8(std::min<size_t>(name.size(), 255));
  std::memcpy(place + 1, name.data(), place[0]);
  QX_CORE_MESSAGE(QXP("Create-clip sent again after its answer was lost: the server may hold the clip twice"), -1,
                  place, QXP("VEXA"), 0, kQX_MSG_KIND_WARNING);
}

// A create whose reply did not come in time. The server may still answer it, or have lost it;
// a fresh connection carries neither into the next exchange. Nothing is drained from a peer
// that does not answer: its closing 'POLL' would hold the main thread half a minute more.
void after_time_out(const CLS_ADR *address, CLS_CLIENT *client, const std::string &name, bool wasOnline) {
  note_failed_attempt(address, true);
  if (wasOnline) note_unanswered(client, name);
  if (!CLS_CLIENT_IS_ONLINE(client)) return;
  if (VEXATV_CNXN *c = node_of(client)) {
    CLS_CLIENT_DROP(client);
    c->hookedPipe = nullptr;  // gone with its hook; a new pipe may take its address
    ensure_open(c);
  }
}

std::string clip_name_of(const u8 *msg) {
  return std::string(reinterpret_cast<const char *>(msg + kVEXATV_AT_CLIP_NAME + 1), msg[kVEXATV_AT_CLIP_NAME]);
}

// The synchronous create: the reply's first word, or 0 and false without a usable reply.
bool exchange_message(const CLS_ADR *address, CLS_CLIENT *client, const u8 *msg, u32 size, s32 *clipId) {
  *clipId = 0;
  if (QX_CORE_QUITTING()) return false;
  if (!client) {
    note_failed_attempt(address, false);  // not even a connection
    return false;
  }
  const std::string name = clip_name_of(msg);
  say_if_sent_again(client, name);
  const bool wasOnline = CLS_CLIENT_IS_ONLINE(client);
  bool timedOut = false;
  u32 replyCode = 0, replySize = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kVEXATV_MSG_CREATE_CLIP, msg, size,
                                                  kVEXATV_MSG_CREATE_CLIP_REPLY, kVEXATV_MSG_CREATE_CLIP_REPLY,
                                                  &timedOut, &replyCode, reply_seconds(address), false,
                                                  &replySize);
  bool ok = false;
  if (reply && replySize >= kVEXATV_REPLY_MIN_SIZE) {
    *clipId = bytes::get_s32_be(static_cast<const u8 *>(reply));
    ok = true;
  } else if (reply) {
    QX_CORE_MESSAGE(QXP("Create-clip reply too short, taken as no reply"), s32(replySize),
                    QXP("VEXATV_REMOTE_CREATE_CLIP"), QXP("VEXA"), 0, kQX_MSG_KIND_WARNING);
  }
  if (reply) {
    note_heard(address);
    note_answering(address, true, true);
  }
  MEM_DISPOSE_PTR(&reply);
  if (timedOut) after_time_out(address, client, name, wasOnline);
  return ok;
}

bool send_clip_message(CLS_ADR *address, CLS_CLIENT *client, VEXATV_CLIP_FIELDS &f, s32 *clipId) {
  // No new connection once quitting: its open would hold up the exit.
  if (!client && QX_CORE_QUITTING()) {
    if (clipId) *clipId = 0;
    return false;
  }
  // A peer that does not answer is asked at its pace only: no connection, no wait before it.
  if (clipId && !client && paced(address)) {
    *clipId = 0;
    return false;
  }
  client = client_for(address, client);
  if (clipId) f.word = *clipId;
  u8 msg[kVEXATV_CLIP_MSG_SIZE];
  const u32 size = VEXATV_CLIP_MSG_ENCODE(f, msg);
  if (clipId) {
    const VEXATV_CNXN *c = node_of(client);
    return exchange_message(address ? address : c ? &c->address : nullptr, client, msg, size, clipId);
  }
  if (!CLS_CLIENT_SEND(client, msg, kVEXATV_MSG_CREATE_CLIP, size)) return false;
  // The server answers a create whether or not we wait; that answer is nobody's clip id.
  if (VEXATV_CNXN *c = node_of(client); c && c->hookedPipe == client->pipe) ++c->owedReplies;
  return true;
}


// ---- creates that do not wait -------------------------------------------------------------

// The one create in flight to a peer, and what came back for it.
struct Asked {
  CLS_ADR address;
  const void *key;
  std::string name;
  CLS_CLIENT *client;
  CLS_PIPE *pipe;  // carries the hook that takes the reply
  s32 deadline;    // tick mark of the time-out
  bool wasOnline;
  bool replied;
  u32 replySize;
  s32 word;
};
std::vector<std::unique_ptr<Asked>> gAsked;

// Tries of a clip whose creates went unanswered, said once when it is answered.
std::vector<std::pair<std::string, u32>> gTries;

bool asked_hook(void *context, u32 code, void *data, u32 size, CLS_PIPE *) {
  auto *a = static_cast<Asked *>(context);
  if (code != kVEXATV_MSG_CREATE_CLIP_REPLY || a->replied) return false;
  a->replied = true;
  a->replySize = size;
  if (data && size >= kVEXATV_REPLY_MIN_SIZE) a->word = bytes::get_s32_be(static_cast<const u8 *>(data));
  MEM_DISPOSE_PTR(&data);
  return true;
}

// Unhooks and forgets the request; a reply still owed goes to nobody (the stale replies of a
// dropped connection never reach the next request).
void end_asked(std::vector<std::unique_ptr<Asked>>::iterator at) {
  Asked &a = **at;
  if (a.client && a.client->pipe == a.pipe && a.pipe) CLS_PIPE_UNINSTALL_DATA_CHAIN(a.pipe, asked_hook, &a);
  gAsked.erase(at);
}

void forget_asked() {
  while (!gAsked.empty()) end_asked(gAsked.begin());
  gTries.clear();
}

u32 count_try(const std::string &name) {
  auto at = std::find_if(gTries.begin(), gTries.end(), [&](const auto &t) { return t.first == name; });
  if (at == gTries.end()) {
    if (gTries.size() >= kMaxUnanswered) gTries.erase(gTries.begin());
    gTries.emplace_back(name, 0);
    at = gTries.end() - 1;
  }
  return ++at->second;
}

// An answered clip: the tries it took are said once, when there were more than one.
void answered_after(const std::string &name) {
  gSaidAgain.erase(std::remove(gSaidAgain.begin(), gSaidAgain.end(), name), gSaidAgain.end());
  auto at = std::find_if(gTries.begin(), gTries.end(), [&](const auto &t) { return t.first == name; });
  if (at == gTries.end()) return;
  const u32 tries = at->second;
  gTries.erase(at);
  if (tries <= 1) return;
  Str255 place;
  pstr::set(place, name);
  QX_CORE_MESSAGE(QXP("Clip Registered After Tries"), s32(tries), place, QXP("VEXA"), 0, kQX_MSG_KIND_INFO);
}

// The reply, the time-out or the lost link of the request in flight; waits otherwise.
VEXATV_ASK look_at_asked(std::vector<std::unique_ptr<Asked>>::iterator at, s32 *answer) {
  Asked &a = **at;
  const CLS_ADR address = a.address;
  // Served here too: the reply need not wait for the idle hook's turn.
  if (!a.replied && a.client && a.client->pipe == a.pipe) CLS_CLIENT_IDLE(a.client);
  if (a.replied) {
    const bool whole = a.replySize >= kVEXATV_REPLY_MIN_SIZE;
    const std::string name = a.name;
    *answer = whole ? a.word : 0;
    end_asked(at);
    note_heard(&address);
    note_answering(&address, true, true);
    if (!whole) {
      QX_CORE_MESSAGE(QXP("Create-clip reply too short, taken as no reply"), 0, QXP("VEXATV_REMOTE_CREATE_CLIP"),
                      QXP("VEXA"), 0, kQX_MSG_KIND_WARNING);
      return kVEXATV_ASK_NO_ANSWER;
    }
    answered_after(name);
    return kVEXATV_ASK_ANSWERED;
  }
  if (!CLS_CLIENT_IS_ONLINE(a.client) || a.client->pipe != a.pipe) {
    end_asked(at);
    note_failed_attempt(&address, false);
    return kVEXATV_ASK_NO_ANSWER;
  }
  if (!TIMEOUT_IS_EXPIRED(a.deadline)) return kVEXATV_ASK_WAITS;
  CLS_CLIENT *client = a.client;
  const std::string name = a.name;
  const bool wasOnline = a.wasOnline;
  end_asked(at);
  after_time_out(&address, client, name, wasOnline);
  return kVEXATV_ASK_NO_ANSWER;
}

// Sends the create and hooks its reply; false when it could not go.
bool send_asked(const void *key, CLS_ADR *address, const u8 *msg, u32 size) {
  VEXATV_CNXN *c = _VEXATV_REMOTE_CREATE_CNXN(address);
  CLS_CLIENT *client = c ? c->client : nullptr;
  if (!client || !client->pipe) return false;
  const std::string name = clip_name_of(msg);
  say_if_sent_again(client, name);
  const bool wasOnline = CLS_CLIENT_IS_ONLINE(client);
  if (!CLS_CLIENT_SEND(client, msg, kVEXATV_MSG_CREATE_CLIP, size)) return false;
  auto a = std::make_unique<Asked>(Asked{.address = *address, .key = key, .name = name, .client = client,
                                         .pipe = client->pipe, .deadline = TIMEOUT_MARK(0, s32(reply_seconds(address))),
                                         .wasOnline = wasOnline, .replied = false, .replySize = 0, .word = 0});
  if (a->deadline == 0) a->deadline = 1;
  if (!CLS_PIPE_INSTALL_DATA_CHAIN(client->pipe, asked_hook, a.get(), 0)) return false;
  count_try(name);
  gAsked.push_back(std::move(a));
  return true;
}

}  // namespace

u32 VEXATV_CLIP_MSG_ENCODE(const VEXATV_CLIP_FIELDS &f, u8 out[kVEXATV_CLIP_MSG_SIZE]) {
  std::memset(out, 0, kVEXATV_CLIP_MSG_SIZE);
  put_field(out, kVEXATV_AT_CLIP_NAME, 64, f.clipName);
  if (f.duration) {
    out[kVEXATV_AT_DURATION] = f.duration->hours;
    out[kVEXATV_AT_DURATION + 1] = f.duration->minutes;
    out[kVEXATV_AT_DURATION + 2] = f.duration->seconds;
    out[kVEXATV_AT_DURATION + 3] = f.duration->frames;
  }
  put_field(out, kVEXATV_AT_CONTAINER, 64, f.containerName);
  bytes::put_u16_be(out + kVEXATV_AT_KIND, u16(f.kind));
  if (f.stamp) {
    out[kVEXATV_AT_STAMP] = f.stamp->time.hours;
    out[kVEXATV_AT_STAMP + 1] = f.stamp->time.minutes;
    out[kVEXATV_AT_STAMP + 2] = f.stamp->time.seconds;
    out[kVEXATV_AT_STAMP + 3] = f.stamp->time.frames;
    bytes::put_u32_be(out + kVEXATV_AT_STAMP + 4, u32(f.stamp->day));
  }
  put_field(out, kVEXATV_AT_STRING_144, 64, f.string144);
  bytes::put_u32_be(out + kVEXATV_AT_NUMBER_208, u32(f.number208));
  bytes::put_u32_be(out + kVEXATV_AT_NUMBER_212, u32(f.number212));
  put_field(out, kVEXATV_AT_FILE_NAME, 64, f.fileName);
  put_field(out, kVEXATV_AT_SECOND_NAME, 64, f.secondName);
  bytes::put_u32_be(out + kVEXATV_AT_WORD, u32(f.word));
  bytes::put_u32_be(out + kVEXATV_AT_NUMBER_348, u32(f.number348));
  put_field(out, kVEXATV_AT_MEMO, 100, f.memo);
  if (f.relatedId) {
    bytes::put_u32_be(out + kVEXATV_AT_RELATED, u32(*f.relatedId));
    return kVEXATV_CLIP_MSG_RELATED_SIZE;
  }
  static constexpr struct {
    u32 at;
    u8 slot;
  } kOptional[4] = {{kVEXATV_AT_OPTIONAL, 32}, {kVEXATV_AT_OPTIONAL + 32, 32}, {kVEXATV_AT_OPTIONAL + 64, 32},
                    {kVEXATV_AT_OPTIONAL + 96, 64}};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    if (!f.optional[i]) continue;
    put_field(out, kOptional[i].at, kOptional[i].slot, f.optional[i]);
    out[kVEXATV_AT_PRESENCE + i] = 1;
    any = true;
  }
  return any ? kVEXATV_CLIP_MSG_SIZE : kVEXATV_CLIP_MSG_BASE_SIZE;
}

VEXATV_CNXN *_VEXATV_REMOTE_CREATE_CNXN(CLS_ADR *address) {
  if (!address) return nullptr;
  register_hooks();
  for (VEXATV_CNXN *c = gCNXNS; c; c = next_connection(c))
    if (same_peer(&c->address, address)) {
      ensure_open(c);  // when it fails, the call fails as with no connection
      return c;
    }
  auto *c = MEM_LLD_CREATE_BEFORE(&gCNXNS, sizeof(VEXATV_CNXN), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!c) return nullptr;
  c->address = *address;
  const bool db = address->port == db_port();
  c->client = CLS_CLIENT_INIT_AND_OPEN(&c->address, db ? _VEXATV_REMOTE_DEV_DATA : _VEXATV_REMOTE_ENG_DATA, nullptr,
                                       db ? _VEXATV_REMOTE_DEV_STATUS : _VEXATV_REMOTE_ENG_STATUS, c);
  if (!c->client) {
    MEM_LLD_DELETE(c, &gCNXNS);
    return nullptr;
  }
  c->client->quietTimeouts = 1;  // a silent peer is told once, by note_answering
  hook_pipe(c);
  return c;
}

bool VEXATV_REMOTE_CREATE_CLIP_5(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                 ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                 const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                 s32 number212, ConstStringPtr fileName, ConstStringPtr secondName, ConstStringPtr memo,
                                 const s32 *relatedId, s32 number348, ConstStringPtr optional1,
                                 ConstStringPtr optional2, ConstStringPtr optional3, ConstStringPtr optional4) {
  VEXATV_CLIP_FIELDS f{.clipName = clipName,
                       .containerName = containerName,
                       .duration = duration,
                       .kind = kind,
                       .stamp = stamp,
                       .string144 = string144,
                       .number208 = number208,
                       .number212 = number212,
                       .fileName = fileName,
                       .secondName = secondName,
                       .memo = memo,
                       .relatedId = relatedId,
                       .number348 = number348,
                       .optional = {optional1, optional2, optional3, optional4}};
  return send_clip_message(address, client, f, clipId);
}

bool VEXATV_REMOTE_CREATE_CLIP_4(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                 ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                 const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                 s32 number212, ConstStringPtr fileName, ConstStringPtr secondName, ConstStringPtr memo,
                                 const s32 *relatedId, s32 number348) {
  return VEXATV_REMOTE_CREATE_CLIP_5(address, client, clipName, containerName, duration, kind, stamp, string144, clipId,
                                     number208, number212, fileName, secondName, memo, relatedId, number348, nullptr,
                                     nullptr, nullptr, nullptr);
}

bool VEXATV_REMOTE_CREATE_CLIP_3(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                 ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                 const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                 s32 number212, ConstStringPtr fileName, ConstStringPtr secondName, ConstStringPtr memo,
                                 const s32 *relatedId) {
  return VEXATV_REMOTE_CREATE_CLIP_4(address, client, clipName, containerName, duration, kind, stamp, string144, clipId,
                                     number208, number212, fileName, secondName, memo, relatedId, 0);
}

bool VEXATV_REMOTE_CREATE_CLIP_EXT(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName,
                                   ConstStringPtr containerName, const SMPTE_TIME *duration, s16 kind,
                                   const QXT_TIME *stamp, ConstStringPtr string144, s32 *clipId, s32 number208,
                                   s32 number212, ConstStringPtr fileName, ConstStringPtr secondName,
                                   ConstStringPtr memo) {
  return VEXATV_REMOTE_CREATE_CLIP_3(address, client, clipName, containerName, duration, kind, stamp, string144, clipId,
                                     number208, number212, fileName, secondName, memo, nullptr);
}

bool VEXATV_REMOTE_DELETE_CLIP(CLS_ADR *address, CLS_CLIENT *client, ConstStringPtr clipName, s32 number) {
  client = client_for(address, client);
  u8 msg[kVEXATV_CLIP_MSG_SIZE];
  const u32 size = VEXATV_CLIP_MSG_ENCODE({.clipName = clipName, .word = number}, msg);
  return CLS_CLIENT_SEND(client, msg, kVEXATV_MSG_DELETE_CLIP, size);
}

void _VEXATV_REMOTE_DEV_DATA(void *user, u32 code, void *data, u32 size, CLS_PIPE *) {
  if (gDbLink && gDbLink->data && gDbLink->data(code, data, size, user)) return;
  MEM_DISPOSE_PTR(&data);
}

void _VEXATV_REMOTE_ENG_DATA(void *, u32, void *data, u32, CLS_PIPE *) { MEM_DISPOSE_PTR(&data); }

s32 _VEXATV_REMOTE_DEV_STATUS(CLS_PIPE *pipe, s16 code, void *owner) {
  forget_owed(owner, code);
  if (gDbLink && gDbLink->status) gDbLink->status(pipe, code);
  if (code == kCLS_PIPE_MSG_OPENED || code == kCLS_PIPE_MSG_REOPENED) send_ident(pipe);
  return 0;
}

s32 _VEXATV_REMOTE_ENG_STATUS(CLS_PIPE *pipe, s16 code, void *owner) {
  forget_owed(owner, code);
  if (code == kCLS_PIPE_MSG_OPENED || code == kCLS_PIPE_MSG_REOPENED) send_ident(pipe);
  const CLS_ADR *peer = owner ? &static_cast<VEXATV_CNXN *>(owner)->address : nullptr;
  // A lost link and its return are the peer's going silent and answering again: the two lines
  // of the connection tell it, and the silence is not told a second time.
  if (code == kCLS_PIPE_MSG_LOST) {
    QX_CORE_ERROR(QXP("VEXA Remote Control Connection Suspended"), -1, QXP("_VEXATV_REMOTE_ENG_STATUS"));
    note_answering(peer, false, false);
  }
  if (code == kCLS_PIPE_MSG_REOPENED) {
    QX_CORE_ERROR(QXP("VEXA Remote Control Connection Resumed"), 0, QXP("_VEXATV_REMOTE_ENG_STATUS"));
    // A link back is no answer from a peer that let a request time out: its reply says that.
    if (VEXATV_REMOTE_PEER(peer).state != kVEXATV_PEER_SILENT) note_answering(peer, true, false);
  }
  return 0;
}

void _VEXATV_REMOTE_IDLE(void *) {
  for (VEXATV_CNXN *c = gCNXNS; c; c = next_connection(c)) CLS_CLIENT_IDLE(c->client);
}

void _VEXATV_REMOTE_KILL(void *) {
  gUnanswered.clear();
  gSaidAgain.clear();
  forget_asked();
  while (gCNXNS) {
    VEXATV_CNXN *c = gCNXNS;
    CLS_CLIENT_KILL(c->client);
    MEM_LLD_DELETE(c, &gCNXNS);
  }
}

VEXATV_PEER_NOTE VEXATV_REMOTE_PEER(const CLS_ADR *address) {
  std::chrono::steady_clock::time_point heard{};
  for (const Heard &h : gHeard)
    if (address && same_peer(&h.address, address)) heard = h.at;
  auto at = address ? find_silent(address) : gSilent.end();
  if (at == gSilent.end()) return {.lastAnswer = heard};
  const bool waits = at->nextTry && !TIMEOUT_IS_EXPIRED(at->nextTry);
  return {.state = at->timedOut ? kVEXATV_PEER_SILENT : kVEXATV_PEER_NO_CONNECTION,
          .nextTry = waits ? at->nextTry : 0,
          .lastAnswer = heard};
}

VEXATV_ASK VEXATV_REMOTE_CREATE_CLIP_ASK(const void *key, CLS_ADR *address, const VEXATV_CLIP_FIELDS &fields,
                                         s32 *answer) {
  *answer = 0;
  if (!address) return kVEXATV_ASK_NO_ANSWER;
  u8 msg[kVEXATV_CLIP_MSG_SIZE];
  const u32 size = VEXATV_CLIP_MSG_ENCODE(fields, msg);
  const std::string name = clip_name_of(msg);
  auto at = std::find_if(gAsked.begin(), gAsked.end(), [&](const auto &a) { return same_peer(&a->address, address); });
  if (at != gAsked.end()) {
    if ((*at)->key == key && (*at)->name == name) return look_at_asked(at, answer);
    // Another clip's turn. Its owner looks at it every pass; one that stopped asking (its task
    // removed) holds the peer only until its time-out.
    if (!TIMEOUT_IS_EXPIRED((*at)->deadline)) return kVEXATV_ASK_WAITS;
    s32 unclaimed = 0;
    look_at_asked(at, &unclaimed);
  }
  // No new request once quitting, and none before a silent peer's pace lets one go.
  if (QX_CORE_QUITTING() || paced(address)) return kVEXATV_ASK_NO_ANSWER;
  if (!send_asked(key, address, msg, size)) {
    note_failed_attempt(address, false);
    return kVEXATV_ASK_NO_ANSWER;
  }
  return kVEXATV_ASK_WAITS;
}

void VEXATV_REMOTE_SET_DB_LINK(const VEXATV_DB_LINK *link) { gDbLink = link; }
void VEXATV_REMOTE_SET_REPLY_SECONDS(u32 seconds) { gReplySeconds = seconds; }
void _VEXATV_REMOTE_SET_DB_PORT(u16 port) { gDbPort = port; }
void _VEXATV_REMOTE_SET_PACE_SECONDS(s32 seconds) { gPaceSeconds = seconds; }

void _VEXATV_REMOTE_TEST_RESET() {
  _VEXATV_REMOTE_KILL(nullptr);
  gIDLEPROCID = 0;
  gKillProcId = 0;
  gDbLink = nullptr;
  gReplySeconds = 0;
  gDbPort = 0;
  gSilent.clear();
  gHeard.clear();
  gAsked.clear();  // their pipes were forgotten with the connections
  gTries.clear();
  gPaceSeconds = kSilentPaceSeconds;
}
