// The device server: other programs' remote aliases list this program's players, subscribe
// to them, and drive them with action messages (the device protocol of mpr_remote.h).
//
// Model: MPR_INIT_EXT starts a server per server flag (none by default) as a packet server
// whose user value is gMPRSYS. Requests are answered inside the layer's idle pass; status
// changes are pushed to the subscribers at most every 4 ticks (a push still queued is merged
// with the next), description changes in the next pass. A served action is echoed at once,
// queued on the local device with MPR_CONTROL and answered with 'mpr(' when its completion
// comes; the record of a served action (MPR_SERVED) keeps the pipe it came on, so no address
// travels, and a pipe that closes orphans its actions, whose completions are then dropped.
//
// Peers: a server accepts only the IPv4 peers its settings name ("MPR Server Peers", one
// dotted address a line, '#' starts a comment); with no list, or an empty one, only this
// machine (127.0.0.0/8 and its own addresses). A refused peer is logged ("Remote Alias
// Refused") and its connection closed in the next pass; nothing it sends is answered.
//
// Every size from the wire is checked; a request that does not fit logs "Datasize Incorrect"
// (actions) and gets an empty answer. Main thread only. Logs with the module "MPR CLS".
#pragma once

#include <string>
#include <vector>

#include "cls_server.h"
#include "mpr_remote.h"

// A served action: the request as received (host order) and where its answer goes.
struct MPR_SERVED {
  u32 serial;  // unique while the layer runs
  CLS_SERVER *server;
  CLS_PIPE *pipe;  // null once the connection is gone
  MPR_RMT_ACTION head;
  u32 attachHandle;  // attached clip data of an Open Clip (Play), 0 for none
  void *kept;        // the request data of Get Properties, which the device refers to
};

bool _MPR_SRV_INIT(MPR_SYS *sys, CLS_SERVER_SETUP setup);
void _MPR_SRV_KILL(MPR_SYS *sys);
bool _MPR_SRV_IDLE(MPR_SYS *sys);
void _MPR_SRV_DEV_STATUS_CHANGED(MPR_SYS *sys, const MPR_DEV_STATUS *status);
void _MPR_SRV_DEV_DESC_CHANGED(MPR_SYS *sys, const MPR_DEV_DESC *desc);
// Frees what is left of served actions (the layer's end).
void _MPR_SRV_FREE_SERVED(MPR_SYS *sys);

// One request of a peer; answers whether it kept the block.
bool MPR_CLS_SRV_MSG(CLS_SERVER *server, u32 code, void *data, u32 size, CLS_PIPE *pipe);
void MPR_CLS_SRV_STATUS(CLS_PIPE *pipe, s16 code);

// The peers the servers accept (replaces what "MPR Server Peers" said).
void MPR_SRV_SET_PEERS(const std::vector<u32> &peers);
bool MPR_SRV_PEER_ALLOWED(u32 ip);
// The addresses of a peer list's text; lines that are no address go to *bad.
std::vector<u32> MPR_SRV_PARSE_PEERS(const char *text, size_t size, std::vector<std::string> *bad);

constexpr u32 kMPR_SRV_PUSH_TICKS = 4;
constexpr u16 kMPR_SRV_KEEPALIVE_2 = 120;  // seconds, the second server flag's keep-alive
