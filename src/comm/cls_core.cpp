// The communications layer's start and end.
#include "cls_core.h"

#include "cls_dnr.h"
#include "cls_pipe_ot.h"
#include "connect.h"
#include "ot.h"
#include "qx_core.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_timer.h"

CLS_DATA *gCLSDATA = nullptr;

namespace {

constexpr double kWaitSlice = 0.05;  // seconds a waiting loop sleeps at most between checks

void idle_hook(void *) { CLS_DNR_IDLE(); }

void kill_hook(void *) { _CLS_KILL(); }

void register_host_vars() {
  Str255 text;
  if (gCLSDATA->tcpAvailable) {
    CLS_IP2IPS(gCLSDATA->localAddress, text);
    QX_CORE_VAR_REGISTER_STRING(text, kQX_CORE_VAR_HOST_ADDRESS, text);
  }
  CLS_GET_MACHINE_NAME(text);
  QX_CORE_VAR_REGISTER_STRING(text, kQX_CORE_VAR_HOST_NAME, text);
}

}  // namespace

bool CLS_INIT() {
  if (gCLSDATA) return true;
  const QX_BEHAVIOR *behavior = QX_CORE_GET_BEHAVIOR();
  gCLSDATA = mem_new_cleared<CLS_DATA>();
  if (!gCLSDATA) return false;
  gCLSDATA->dnrCacheOff = behavior && (behavior->messageOptions & kQX_BEHA_NO_NAME_CACHE) ? 1 : 0;
  if (!gCLSDATA->tcpAvailable) {
    const u8 started = _OT_INIT() ? 1 : 0;
    gCLSDATA->tcpAvailable = gCLSDATA->otStarted = started;
    // AppleTalk has no counterpart on Linux: the layer never offers it.
    gCLSDATA->appleTalkAvailable = 0;
  }
  // Serial is there on every machine; its list (a scan of the system's ports and the stored
  // port settings) is built when a dialog, a preset or a device first asks for a port: every
  // C_ call builds it.
  gCLSDATA->serialAvailable = 1;
  _CLS_DNR_START();
  register_host_vars();
  if (!gCLSDATA->dnrCacheLoaded) CLS_DNR_CACHE_READ();
  gCLSDATA->hookId =
      QX_CORE_HOOK_REGISTER_EXTENDED(idle_hook, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("User"), 1);
  gCLSDATA->killHookId = QX_CORE_HOOK_REGISTER_EXTENDED(kill_hook, nullptr, kQX_HOOK_KILL_PHASE, QXP("User"), 1);
  return true;
}

bool CLS_TCPIP_AVAILABLE() { return CLS_INIT() && gCLSDATA->tcpAvailable; }
bool CLS_ADSP_AVAILABLE() { return CLS_INIT() && gCLSDATA->appleTalkAvailable; }

void _CLS_KILL() {
  if (!gCLSDATA) return;
  QX_CORE_HOOK_UNREGISTER(gCLSDATA->hookId);
  QX_CORE_HOOK_UNREGISTER(gCLSDATA->killHookId);
  gCLSDATA->tcpAvailable = gCLSDATA->serialAvailable = 0;
  _CLS_DNR_KILL();
  if (gCLSDATA->otStarted) {
    _OT_KILL();
    gCLSDATA->otStarted = gCLSDATA->appleTalkAvailable = 0;
  }
  MEM_DISPOSE_PTR(&gCLSDATA->dnrCache);
  MEM_DISPOSE_PTR(&gCLSDATA);
}

void _CLS_WAIT_TURN() {
  QX_CORE_YIELD_TO_OS();
  OT_WAIT(kWaitSlice);
}

s32 _CLS_MARK(s32 seconds) { return TIMEOUT_MARK(0, seconds); }
bool _CLS_PASSED(s32 mark) { return TIMEOUT_IS_EXPIRED(mark); }
