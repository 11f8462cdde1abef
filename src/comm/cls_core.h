// The communications layer's start, shared state and end.
//
// Model: gCLSDATA exists from the first CLS_INIT (made lazily by pipe and listener creation
// and by the availability queries) to the final clean-up phase of the program's exit. It
// records which transports the machine offers and the local host's facts. Main thread only.
#pragma once

#include "cls_utils.h"
#include "qx_types.h"

// Result codes of the communications layer.
enum : s32 {
  kCLS_ERR_SEND_FAILED = -2989,
  kCLS_ERR_CONNECT_TIMEOUT = -2990,
  kCLS_ERR_USER_ABORT = -2991,
  kCLS_ERR_DISCONNECTED = -2993,
  kCLS_ERR_MISSING_PACKET = -2998,
  kCLS_ERR_WRITE = -2999,
  kCLS_ERR_READ = -3000,
};

constexpr int kCLS_INTERFACES = 20;

struct CLS_DATA {
  s32 hookId;            // the layer's idle hook
  s32 killHookId;        // its final clean-up hook
  u8 tcpAvailable;
  u8 serialAvailable;
  u8 appleTalkAvailable;
  u8 otStarted;
  u8 dnrCacheLoaded;
  u8 dnrCacheOff;        // behaviour option kQX_BEHA_NO_NAME_CACHE
  u32 localAddress;      // primary IPv4 address
  u32 machineId;         // bytes 2-5 of the primary interface's hardware address
  Str63 localHostName;   // empty until a reverse lookup filled it
  void *dnrCache;        // resolver cache entries
  s32 dnrResult;
  u8 dnrBusy;
  u32 interfaces[kCLS_INTERFACES];  // zero-terminated
};

extern CLS_DATA *gCLSDATA;

bool CLS_INIT();
bool CLS_TCPIP_AVAILABLE();
bool CLS_ADSP_AVAILABLE();
// The final clean-up (the exit's kill phase runs it; tests call it to start afresh).
void _CLS_KILL();

// One turn of a waiting loop on the main thread: the core's yield, then a sleep until a
// socket changes (at most a twentieth of a second).
void _CLS_WAIT_TURN();
// Tick marks from the monotonic 60 Hz clock.
s32 _CLS_MARK(s32 seconds);
bool _CLS_PASSED(s32 mark);
