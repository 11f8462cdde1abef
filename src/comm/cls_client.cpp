// The packet client: open, keep open, send, the synchronous request and reply, close.
#include "cls_client.h"

#include <algorithm>

#include "cls_core.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_menus.h"
#include "qx_stddlg_prog.h"
#include "qx_str.h"

CLS_CLIENT *gCLSC = nullptr;

namespace {

void (*gWaitProc)() = nullptr;

// A timed-out request's reply still owed is expected for this long; then nothing is dropped.
constexpr s32 kSTALE_SECONDS = 300;
constexpr u16 kWATCH_CURSOR = 4;
// The note of a request left without reply: entry 11 of list 4550, shown for two seconds.
constexpr s16 kFIELD_STRINGS = 4550, kSTR_NO_REPLY = 11;
constexpr u32 kNO_REPLY_SECONDS = 2;

void wait_turn() {
  if (gWaitProc)
    gWaitProc();
  else
    _CLS_WAIT_TURN();
}

void dummy_data(void *, u32, void *data, u32, CLS_PIPE *) { MEM_DISPOSE_PTR(&data); }

struct SyncContext {
  u8 taken;
  u32 replyA, replyB;
  u32 code;
  void *data;
  u32 size;
};

bool sync_hook(void *context, u32 code, void *data, u32 size, CLS_PIPE *) {
  auto *c = static_cast<SyncContext *>(context);
  if (c->taken || (code != c->replyA && code != c->replyB)) return false;
  c->taken = 1;
  c->code = code;
  c->data = data;
  c->size = size;
  return true;
}

// Installed on the client's pipe for its whole life, ahead of any synchronous wait: takes the
// reply owed to a request that timed out.
bool stale_hook(void *context, u32 code, void *data, u32, CLS_PIPE *) {
  auto *client = static_cast<CLS_CLIENT *>(context);
  if (!client->staleExpected) return false;
  if (_CLS_PASSED(client->staleUntil)) {
    client->staleExpected = 0;  // never came: stop waiting for it
    return false;
  }
  if (code != client->staleReplyCodes[0] && code != client->staleReplyCodes[1]) return false;
  --client->staleExpected;
  ++client->staleDropped;
  QX_CORE_MESSAGE(QXP("Late reply to a request that timed out dropped"), s32(code), QXP("CLS_CLIENT_SYNC_RETRIEVE"),
                  QXP("CLS"), 0, kQX_MSG_KIND_WARNING);
  MEM_DISPOSE_PTR(&data);
  return true;
}

s32 client_status(CLS_PIPE *pipe, s16 code, void *owner) {
  auto *client = static_cast<CLS_CLIENT *>(owner);
  if (code == kCLS_PIPE_MSG_CONFIG) {
    _CLS_PAD_MAKE_CONFIG_PACK(pipe, CLS_PAD_OWN_CONFIG(pipe, 0));
    CLS_PAD_SND_APP_CONFIG(pipe);
  } else if (code == kCLS_PIPE_MSG_POLL_ANSWER) {
    QXT_TIME now;
    QXT_GET(&now);
    client->serverDifference = QXD_DURATION{};
    QXT_COMPARE(&gSRV_TIME, &now, &client->serverDifference);
    client->serverAhead = QXT_AFTER(&gSRV_TIME, &now) ? 1 : 0;
  } else if (code == kCLS_PIPE_MSG_OPENED || code == kCLS_PIPE_MSG_REOPENED || code == kCLS_PIPE_MSG_CLOSED ||
             code == kCLS_PIPE_MSG_LOST) {
    client->staleExpected = 0;  // a new connection carries no old replies
  }
  return client->statusHook ? client->statusHook(pipe, code, client->user) : 0;
}

bool make_pipe(CLS_CLIENT *client, const CLS_ADR *adr) {
  if (client->pipe) return true;
  client->pipe = CLS_PIPE_NEW(&client->pipes, adr->kind, client_status, client, 0, 0);
  if (!client->pipe) return false;
  if (client->keepOpen) client->pipe->flags |= kCLS_PIPE_FLAG_KEEP_OPEN;
  CLS_PIPE_INSTALL_DATA_CHAIN(client->pipe, stale_hook, client, 0);
  return true;
}

void kill_pipe(CLS_CLIENT *client) {
  CLS_PIPE_KILL(client->pipe, &client->pipes);
  client->pipe = nullptr;
}

// Services the client's pipe without delivering messages, while more() holds.
// Once quitting, what is still queued gets a second at most: a peer that does not answer must
// not hold the exit.
constexpr s32 kQuitDrainSeconds = 1;

template <class More> void drain_while(CLS_CLIENT *client, s32 limit, More more) {
  bool shortened = false;
  while (CLS_PIPE_IS_OPEN(client->pipe) && more() && !QX_CORE_USER_ABORTED() && !_CLS_PASSED(limit)) {
    if (!shortened && QX_CORE_QUITTING()) {
      const s32 soon = _CLS_MARK(kQuitDrainSeconds);
      if (s32(limit - soon) > 0) limit = soon;
      shortened = true;
    }
    QX_CORE_YIELD_TO_OS();
    CLS_PIPE_IDLE(client->pipe);
    if (!CLS_PROCESS_PIPE_PACKETS(client->pipe, nullptr, nullptr, client->user)) wait_turn();
  }
}

}  // namespace

void _CLS_CLIENT_SET_WAIT_PROC(void (*proc)()) { gWaitProc = proc; }

void _CLS_CLIENT_WAIT_TURN() { wait_turn(); }

CLS_CLIENT *CLS_CLIENT_INIT(CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, CLS_PIPE_STATUS_HOOK hook, void *user) {
  auto *c = MEM_LLD_CREATE_END(&gCLSC, sizeof(CLS_CLIENT), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!c) return nullptr;
  c->keepOpen = 1;
  c->data = data ? data : dummy_data;
  c->file = file;
  c->statusHook = hook;
  c->user = user;
  return c;
}

namespace {

// A failed AppleTalk open is tried once more, at once, with a name look-up that retries.
bool retry_appletalk(CLS_CLIENT *client, CLS_ADR *adr, bool opened) {
  if (opened || adr->kind != kCLS_KIND_APPLETALK) return opened;
  adr->nbpRetryInterval = 30;
  adr->nbpRetryCount = 3;
  return CLS_PIPE_OPEN(client->pipe, adr);
}

}  // namespace

bool CLS_CLIENT_OPEN(CLS_CLIENT *client, CLS_ADR *adr) {
  if (!client || !adr || !make_pipe(client, adr)) return false;
  if (CLS_PIPE_IS_OPEN(client->pipe)) return true;
  const bool ok = retry_appletalk(client, adr, CLS_PIPE_OPEN(client->pipe, adr));
  if (!ok) {
    kill_pipe(client);
    return false;
  }
  if (adr->kind != kCLS_KIND_APPLETALK) client->pipe->flags |= kCLS_PIPE_FLAG_KEEP_ALIVE;
  return true;
}

bool CLS_CLIENT_OPEN_ASYNC(CLS_CLIENT *client, CLS_ADR *adr) {
  if (!client || !adr) return false;
  const bool created = !client->pipe;
  if (!make_pipe(client, adr)) return false;
  if (CLS_PIPE_IS_OPEN(client->pipe)) return true;
  const bool ok = retry_appletalk(client, adr, CLS_PIPE_OPEN_ASYNC(client->pipe, adr));
  if (!ok && created) {
    kill_pipe(client);
    return false;
  }
  if (client->pipe && adr->kind != kCLS_KIND_APPLETALK) client->pipe->flags |= kCLS_PIPE_FLAG_KEEP_ALIVE;
  return ok;
}

CLS_CLIENT *CLS_CLIENT_INIT_AND_OPEN(CLS_ADR *adr, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file,
                                     CLS_PIPE_STATUS_HOOK hook, void *user) {
  CLS_CLIENT *c = CLS_CLIENT_INIT(data, file, hook, user);
  if (c && !CLS_CLIENT_OPEN(c, adr)) {
    CLS_CLIENT_KILL(c);
    return nullptr;
  }
  return c;
}

bool CLS_CLIENT_IDLE(CLS_CLIENT *client) {
  if (!client || !client->pipe) return false;
  CLS_PIPE_IDLE(client->pipe);
  if (!client->rawMode) return CLS_PROCESS_PIPE_PACKETS(client->pipe, client->data, client->file, client->user);
  if (CLS_PIPE_IS_OPEN(client->pipe) && client->data) {
    u16 n = 0;
    if (CLS_PIPE_COUNT(client->pipe, &n) && n) client->data(client->user, 0, nullptr, n, client->pipe);
  }
  if (!CLS_PIPE_IS_OPEN(client->pipe)) return false;
  return CLS_PROCESS_PIPE_OUT_PACKETS(client->pipe, client->data, client->file, client->user);
}

bool CLS_CLIENT_IS_ONLINE(const CLS_CLIENT *client) { return client && CLS_PIPE_IS_OPEN(client->pipe); }

bool CLS_CLIENT_SEND(CLS_CLIENT *client, const void *data, u32 code, u32 size) {
  return CLS_CLIENT_SEND_EXTENDED(client, data, code, size, false, false, nullptr);
}

bool CLS_CLIENT_SEND_EXTENDED(CLS_CLIENT *client, const void *data, u32 code, u32 size, bool front, bool merge,
                              CLS_MERGE_TEST test) {
  if (!CLS_CLIENT_IS_ONLINE(client)) return false;
  return CLS_PAD_MAKE_EXTENDED(client->pipe, data, size, code, u16(std::min<u32>(client->pipe->maxPacketSize, 65535)),
                               false, front, merge, test);
}

void *CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(CLS_CLIENT *client, u32 requestCode, const void *data, u32 size,
                                        u32 replyA, u32 replyB, bool *timedOut, u32 *replyCode, u32 seconds,
                                        bool ignoreUserAbort, u32 *replySize) {
  if (timedOut) *timedOut = false;
  if (replyCode) *replyCode = kCLS_CODE_CONFIG;
  if (replySize) *replySize = 0;
  if (!client || !client->pipe || client->pipe->kind == kCLS_KIND_LOCAL) return nullptr;
  // A request sent now would have its answer lost with the program.
  if (QX_CORE_QUITTING()) return nullptr;
  if (!CLS_CLIENT_SEND(client, data, requestCode, size)) return nullptr;
  SyncContext ctx{0, replyA, replyB, 0, nullptr, 0};
  if (!CLS_PIPE_INSTALL_DATA_CHAIN(client->pipe, sync_hook, &ctx, 0)) return nullptr;
  const u32 timeout = seconds ? seconds : 60;
  const s32 limit = _CLS_MARK(s32(timeout));
  // The watch shows once the wait is long (a tenth of the time-out), or at once for a request
  // that needs more than one packet.
  const u16 cursor = CU_GET();
  const s32 busy = _CLS_MARK(s32(seconds ? seconds / 10 : 6));
  if (size > client->pipe->maxPacketSize) CU_SET(kWATCH_CURSOR);
  auto taken = [&] {
    CU_SET(cursor);
    if (replyCode) *replyCode = ctx.code;
    if (replySize) *replySize = ctx.size;
    return ctx.data;
  };
  for (;;) {
    if (ctx.taken) {
      CLS_PIPE_UNINSTALL_DATA_CHAIN(client->pipe, sync_hook, &ctx);
      return taken();
    }
    QX_CORE_YIELD_TO_OS();
    if (!CLS_CLIENT_IDLE(client)) wait_turn();
    if (_CLS_PASSED(busy)) CU_SET(kWATCH_CURSOR);
    if (QX_CORE_QUITTING()) break;
    if (!(ignoreUserAbort || !QX_CORE_USER_ABORTED()) || _CLS_PASSED(limit) || !CLS_CLIENT_IS_ONLINE(client)) break;
  }
  if (client->pipe) CLS_PIPE_UNINSTALL_DATA_CHAIN(client->pipe, sync_hook, &ctx);
  if (ctx.taken) return taken();  // it came in the very last step
  CU_SET(cursor);
  const bool quitting = QX_CORE_QUITTING();
  if (!quitting && !client->quietTimeouts) {
    QX_CORE_MESSAGE(QXP("No reply from the server in time"), kCLS_ERR_CONNECT_TIMEOUT, QXP("CLS_CLIENT_SYNC_RETRIEVE"),
                    QXP("CLS"), 0, kQX_MSG_KIND_WARNING);
    QX_STDDLG_MESSAGE_SHOW(GETRESSTR(kFIELD_STRINGS, kSTR_NO_REPLY), kNO_REPLY_SECONDS);
  }
  if (CLS_CLIENT_IS_ONLINE(client)) {
    // The reply may still come: it belongs to this request, not to the next one.
    client->staleExpected += 1;
    client->staleReplyCodes[0] = replyA;
    client->staleReplyCodes[1] = replyB;
    client->staleUntil = _CLS_MARK(kSTALE_SECONDS);
  }
  // A wait ended by the quit is no time-out: the connection is not started afresh.
  if (timedOut) *timedOut = !quitting;
  return nullptr;
}

void *CLS_CLIENT_SYNC_RETRIEVE(CLS_CLIENT *client, u32 requestCode, const void *data, u32 size, u32 replyA,
                               u32 replyB, bool *timedOut, u32 *replyCode, u32 *replySize) {
  return CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, requestCode, data, size, replyA, replyB, timedOut, replyCode, 60,
                                           false, replySize);
}

namespace {

void close_client(CLS_CLIENT *client, bool drain) {
  if (!client || !client->pipe) return;
  if (client->borrowedPipe) {
    client->pipe = nullptr;
    client->borrowedPipe = 0;
    client->keepOpen = 1;
    return;
  }
  CLS_PIPE *pipe = client->pipe;
  pipe->flags &= ~kCLS_PIPE_FLAG_KEEP_OPEN;
  if (drain && !client->rawMode && CLS_PIPE_IS_OPEN(pipe) && pipe->kind != kCLS_KIND_LOCAL) {
    const s32 limit = _CLS_MARK(30);
    drain_while(client, limit, [&] { return pipe->pad && (pipe->pad->outQueue || pipe->pad->sending); });
    pipe->flags &= ~kCLS_PIPE_FLAG_POLL_ANSWERED;
    if (_CLS_PAD_MAKE_SYNC_PACK(pipe, false, nullptr))
      drain_while(client, limit, [&] { return !(pipe->flags & kCLS_PIPE_FLAG_POLL_ANSWERED); });
  }
  CLS_PIPE_CLOSE(pipe);
  kill_pipe(client);
}

}  // namespace

void CLS_CLIENT_CLOSE(CLS_CLIENT *client) { close_client(client, true); }

void CLS_CLIENT_DROP(CLS_CLIENT *client) { close_client(client, false); }

void CLS_CLIENT_KILL(CLS_CLIENT *client) {
  if (!client) return;
  CLS_CLIENT_CLOSE(client);
  if (client->pipe) client->pipe = nullptr;  // a borrowed pipe stays its owner's
  MEM_LLD_DELETE(client, &gCLSC);
}
