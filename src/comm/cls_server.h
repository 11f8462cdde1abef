// The packet server: listeners with a pool of server pipes each, the open sequence of every
// connection, a bounded share of quiet pipes serviced per idle step, and sends to one pipe or
// to all.
//
// Model: CLS_SERVER_INIT creates the listeners and pipes of the transports its setup enables;
// each pipe waits for a connection, carries one peer and returns to waiting. A newly opened
// connection is sent the pipe configuration, the application configuration and a 'POLL'
// request. A setup with TCP port 0 listens on a port the system picks; the pipes are made once
// the listener is bound, and the setup's port then holds the port. Main thread only.
#pragma once

#include "cls_pad.h"

enum : u32 { kCLS_SERVER_APPLETALK = 1, kCLS_SERVER_TCPIP = 2, kCLS_SERVER_SERIAL = 4 };

// The server's settings, stored whole inside the owner's preference record (host order).
struct CLS_SERVER_SETUP {
  u32 transports;
  Str32 nbpName;
  Str32 nbpType;
  u16 appleTalkPipes;
  u8 localAddress[32];  // counted
  u16 tcpPipes;
  u16 tcpPort;
  u16 serialCount;
  u16 serialPorts[92];
  u16 tcpValue;
  u16 tcpSwitch;
  u8 localDelivery;
  u8 keepAlive;
  u16 optionB;
  u16 optionA;
  u16 compression;
  u16 scrambling;
};
constexpr u32 kCLS_SERVER_SETUP_SIZE = 312;
void CLS_SERVER_SETUP_PUT(u8 *out, const CLS_SERVER_SETUP &s);
CLS_SERVER_SETUP CLS_SERVER_SETUP_GET(const u8 *in);

enum : s16 { kCLS_EAR_MSG_NEED_PIPE = 3, kCLS_EAR_MSG_PIPE_LIST = 4 };

struct CLS_SERVER {
  MEM_LLD links;
  CLS_SERVER_SETUP setup;
  CLS_PIPE *pipes;
  CLS_PIPE *cursor;
  CLS_EAR *ears;
  u8 rawMode;
  u16 budget;
  CLS_DATA_CALLBACK data;
  CLS_FILE_CALLBACK file;
  CLS_PIPE_STATUS_HOOK statusHook;
  CLS_EAR_HOOK earHook;
  void *user;
};

extern CLS_SERVER *gCLSSE;

CLS_SERVER *CLS_SERVER_INIT(CLS_SERVER_SETUP *setup, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file,
                            CLS_PIPE_STATUS_HOOK hook, CLS_EAR_HOOK earHook, void *user);
bool CLS_SERVER_IDLE(CLS_SERVER *server);
void CLS_SERVER_KILL(CLS_SERVER *server);
bool CLS_SERVER_SEND(CLS_SERVER *server, CLS_PIPE *pipe, const void *data, u32 code, u32 size);
bool CLS_SERVER_SEND_EXTENDED(CLS_SERVER *server, CLS_PIPE *pipe, const void *data, u32 code, u32 size, bool front,
                              bool merge, CLS_MERGE_TEST test);
bool CLS_SERVER_IS_ADRES_OK(CLS_SERVER *server, CLS_ADR *adr);
s32 CLS_SERVER_DEFAULT_EARHOOK(CLS_EAR *ear, CLS_SERVER *server, s16 code);
