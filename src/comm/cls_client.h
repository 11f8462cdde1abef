// The packet client: one connection of the packet layer to one peer.
//
// Model: the owner creates a client with its callbacks, opens it to an address, calls its
// idle step from its own idle hook, sends messages, and may wait for a reply synchronously
// (only this client is serviced meanwhile; the user may cancel). The client answers the
// server's configuration, keeps the server's clock difference and keeps its pipe open, so the
// pipe layer reconnects a lost link. Each synchronous request is matched to its reply: a
// reply that arrives after its request timed out is dropped (logged and counted) and never
// taken as the answer to a later request. Main thread only.
#pragma once

#include "cls_pad.h"

struct CLS_CLIENT {
  MEM_LLD links;
  CLS_PIPE *pipe;
  u8 keepOpen;
  u8 borrowedPipe;
  u8 rawMode;
  QXD_DURATION serverDifference;
  u8 serverAhead;
  CLS_DATA_CALLBACK data;
  CLS_FILE_CALLBACK file;
  CLS_PIPE_STATUS_HOOK statusHook;
  void *user;
  CLS_PIPE *pipes;           // the list holding the pipe
  u32 staleExpected;         // replies still owed to requests that timed out
  u32 staleReplyCodes[2];    // their reply codes
  u32 staleDropped;          // late replies dropped
  s32 staleUntil;            // tick mark after which no late reply is expected
  u8 quietTimeouts;          // the owner reports a peer that does not answer itself
};

extern CLS_CLIENT *gCLSC;

CLS_CLIENT *CLS_CLIENT_INIT(CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file, CLS_PIPE_STATUS_HOOK hook, void *user);
bool CLS_CLIENT_OPEN(CLS_CLIENT *client, CLS_ADR *adr);
bool CLS_CLIENT_OPEN_ASYNC(CLS_CLIENT *client, CLS_ADR *adr);
CLS_CLIENT *CLS_CLIENT_INIT_AND_OPEN(CLS_ADR *adr, CLS_DATA_CALLBACK data, CLS_FILE_CALLBACK file,
                                     CLS_PIPE_STATUS_HOOK hook, void *user);
bool CLS_CLIENT_IDLE(CLS_CLIENT *client);
bool CLS_CLIENT_IS_ONLINE(const CLS_CLIENT *client);
bool CLS_CLIENT_SEND(CLS_CLIENT *client, const void *data, u32 code, u32 size);
bool CLS_CLIENT_SEND_EXTENDED(CLS_CLIENT *client, const void *data, u32 code, u32 size, bool front, bool merge,
                              CLS_MERGE_TEST test);
// Sends a request and waits for the first message with either reply code. The block (null
// for none) belongs to the caller; *replySize receives its size.
void *CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(CLS_CLIENT *client, u32 requestCode, const void *data, u32 size,
                                        u32 replyA, u32 replyB, bool *timedOut, u32 *replyCode, u32 seconds,
                                        bool ignoreUserAbort, u32 *replySize);
void *CLS_CLIENT_SYNC_RETRIEVE(CLS_CLIENT *client, u32 requestCode, const void *data, u32 size, u32 replyA,
                               u32 replyB, bool *timedOut, u32 *replyCode, u32 *replySize);
void CLS_CLIENT_CLOSE(CLS_CLIENT *client);
// Closes at once, nothing drained and no closing 'POLL': for a peer that has stopped
// answering, whose answer to the 'POLL' would hold the close for its 30 seconds. The client
// stays and can be opened again.
void CLS_CLIENT_DROP(CLS_CLIENT *client);
void CLS_CLIENT_KILL(CLS_CLIENT *client);

// One turn of a wait that found nothing to do: the step below, else a short sleep until a
// socket changes. For owners that wait for their own replies.
void _CLS_CLIENT_WAIT_TURN();
// Tests: the step each synchronous wait runs between its turns (null: the normal sleep).
void _CLS_CLIENT_SET_WAIT_PROC(void (*proc)());
