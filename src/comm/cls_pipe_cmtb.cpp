// The serial pipe transport over the serial connection API.
#include "cls_pipe_cmtb.h"

#include <algorithm>
#include <cstring>

#include "cls_pad.h"
#include "connect.h"
#include "connect_api.h"
#include "qx_mem.h"

namespace {

// Runs a pipe over one serial port, with a SerialLink held in pipe->transport as the shared state.
// A client opens by port name and number, while a server starts to listen at creation and
// CLS_PIPE_CMTB_IDLE accepts the caller. A failed read only marks the link lost; the next idle
// step then notifies the owner, closes the port and, on a server, listens again. Regular idle
// calls are therefore needed to accept and to notice a loss.
constexpr u16 kDefaultPacketSize = 2000;

// The listening mark is set once at creation and stays for the life of the link, while lost is
// raised by a failed read and cleared in end_connection.
struct SerialLink {
  C_PORT *port;    // the open connection, or none
  u8 listening;
  u8 lost;
  s16 portIndex;
};

SerialLink *link_of(const CLS_PIPE *pipe) { return pipe ? static_cast<SerialLink *>(pipe->transport) : nullptr; }

// A port's packet size of 0 stands for the default; any other is kept in the range the packet
// layer takes from a peer, as a stored record may hold anything.
void set_packet_size(CLS_PIPE *pipe, const C_PORT *port) {
  u32 size = kDefaultPacketSize;
  if (port && port->kind == kC_KIND_SERIAL && port->packetSize)
    size = std::clamp<u32>(port->packetSize, kCLS_PAD_MIN_PACKET_SIZE, kCLS_PAD_MAX_PACKET_SIZE);
  pipe->maxPacketSize = size;
}

void listen_on(SerialLink *link) {
  if (link->listening) link->port = C_LISTEN(link->portIndex);
}

void close_connection(SerialLink *link) {
  if (link->port) C_CLOSE(&link->port);
  link->port = nullptr;
}

// The end of an open connection: closed notification, hang up, listen again when serving.
void end_connection(CLS_PIPE *pipe, SerialLink *link) {
  link->lost = 0;
  // The flag drops before the owner is told, so its hook already finds the pipe closed.
  pipe->flags &= ~kCLS_PIPE_FLAG_OPEN;
  _CLS_PIPE_NOTIFY_CLOSED(pipe);
  close_connection(link);
  listen_on(link);
}

}  // namespace

bool CLS_PIPE_CMTB_INIT(CLS_PIPE *pipe, u8 serverSide, u16 portIndex, ConstStringPtr, ConstStringPtr) {
  auto *link = mem_new_cleared<SerialLink>();
  if (!link) return false;
  link->portIndex = s16(portIndex);
  if (serverSide) {
    if (C_SYSTEM *system = C_GETSYSPTR()) system->listening = 1;
    link->listening = 1;
    listen_on(link);
    // The transport is attached to the pipe further down, so a failure here can free the link
    // without leaving a pointer to it behind.
    if (!link->port) {
      MEM_DISPOSE_PTR(&link);
      return false;
    }
  }
  pipe->transport = link;
  pipe->maxPacketSize = kDefaultPacketSize;
  return true;
}

bool CLS_PIPE_CMTB_OPEN(CLS_PIPE *pipe, const CLS_ADR *adr) {
  SerialLink *link = link_of(pipe);
  if (!link || !adr || link->listening) return false;
  // A pipe that is still open is ended first, with its closed notification; on a closed one this
  // does nothing.
  CLS_PIPE_CMTB_CLOSE(pipe);
  const s16 index = C_INDEX_FROM_NAME(adr->serialPort);
  Str32 number;
  std::memcpy(number, adr->dialNumber, sizeof number);
  link->port = index >= 0 ? C_OPEN(index, number) : nullptr;
  if (!link->port) {
    pipe->flags &= ~kCLS_PIPE_FLAG_OPEN;
    return false;
  }
  pipe->flags |= kCLS_PIPE_FLAG_OPEN;
  _CLS_PIPE_NOTIFY_OPENED(pipe);
  // The notification may run owner code that closes the pipe. The port is then null, the default
  // of 2000 is set, and the open flag is asked again for the result.
  set_packet_size(pipe, link->port);
  return CLS_PIPE_IS_OPEN(pipe);
}

// Answers 1 only on the pass that accepts a caller. The port is stepped first, so an arrival it
// brings in can be accepted in the same pass.
s16 CLS_PIPE_CMTB_IDLE(CLS_PIPE *pipe) {
  SerialLink *link = link_of(pipe);
  if (!link) return 0;
  if (link->port) C_IDLE(link->port);
  if (link->listening && !CLS_PIPE_IS_OPEN(pipe) && link->port && C_LISTEN_DONE(link->port)) {
    if (C_ACCEPT(link->port)) {
      pipe->flags |= kCLS_PIPE_FLAG_OPEN;
      _CLS_PIPE_NOTIFY_OPENED(pipe);
      set_packet_size(pipe, link->port);
      return 1;
    }
    // A failed accept spoils this port connection, so it is closed and a new listen begun.
    close_connection(link);
    listen_on(link);
    return 0;
  }
  if (link->lost && CLS_PIPE_IS_OPEN(pipe)) end_connection(pipe, link);
  return 0;
}

bool CLS_PIPE_CMTB_CLOSE(CLS_PIPE *pipe) {
  SerialLink *link = link_of(pipe);
  if (!link || !CLS_PIPE_IS_OPEN(pipe)) return false;
  end_connection(pipe, link);
  return true;
}

// Closes the port directly, not through end_connection, which would notify the owner and make a
// server listen again.
void CLS_PIPE_CMTB_KILL(CLS_PIPE *pipe) {
  SerialLink *link = link_of(pipe);
  if (!link) return;
  close_connection(link);
  pipe->flags &= ~kCLS_PIPE_FLAG_OPEN;
  MEM_DISPOSE_PTR(&link);
  pipe->transport = nullptr;
}

bool CLS_PIPE_CMTB_READ(CLS_PIPE *pipe, void *buffer, u16 *count) {
  SerialLink *link = link_of(pipe);
  if (!link || !count) return false;
  if (!CLS_PIPE_IS_OPEN(pipe) || !link->port) {
    *count = 0;
    return false;
  }
  // On entry count is the room in the buffer. The pipe stays open after a failure here, so the
  // closed notification comes from the idle step and not from inside the reader's call.
  if (!C_RECEIVE_DATA(link->port, kC_DATA_RAW, buffer, count, *count)) {
    link->lost = 1;
    *count = 0;
    return false;
  }
  return true;
}

bool CLS_PIPE_CMTB_WRITE(CLS_PIPE *pipe, const void *buffer, u16 *count) {
  SerialLink *link = link_of(pipe);
  if (!link || !CLS_PIPE_IS_OPEN(pipe) || !link->port) return false;
  // Only starts the send; CLS_PIPE_CMTB_WDONE polls for its end.
  return C_SEND_DATA_ASYNC(link->port, kC_DATA_RAW, buffer, count);
}

bool CLS_PIPE_CMTB_COUNT(CLS_PIPE *pipe, u16 *bytes) {
  SerialLink *link = link_of(pipe);
  if (bytes) *bytes = 0;
  if (!link || !bytes || !CLS_PIPE_IS_OPEN(pipe) || !link->port) return false;
  *bytes = C_GETINPUTSIZE_CON(link->port);
  return true;
}

s16 CLS_PIPE_CMTB_WDONE(CLS_PIPE *pipe) {
  SerialLink *link = link_of(pipe);
  return link && link->port ? C_SEND_DATA_ASYNC_TEST(link->port) : 0;
}
