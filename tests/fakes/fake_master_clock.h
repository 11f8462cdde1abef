// A network master clock for the tests: a packet peer on loopback that answers every time
// request (code -2) with the time of day and day number the test gives it, in the 8-byte
// form (hours, minutes, seconds, frames, big-endian day) or the 20-byte one. A silent master
// keeps the connection and answers nothing, polls included. Its answer is written with its
// own bytes; the packet framing is the fake packet peer's. Driven by step(), non-blocking.
#pragma once

#include <cstdint>

#include "fake_packet_peer.h"

namespace vexa_test {

struct MasterTime {
  uint8_t hours, minutes, seconds, frames;
  int32_t day;
};

class FakeMasterClock {
 public:
  bool listen() { return peer_.listen(); }
  unsigned short port() const { return peer_.port(); }
  bool connected() const { return peer_.connected(); }
  void step();
  void drop() { peer_.drop(); }
  // A master that goes away (connections refused) and comes back on the same port.
  void stop() { peer_.stop(); }
  bool restart() { return peer_.listen(peer_.port()); }
  void set_silent(bool silent);

  // Requests seen and answered so far (across connections).
  int requests() const { return requests_; }
  int answered() const { return answered_; }
  // Identification commands seen (the client names itself on each connection).
  int idents() const;

  MasterTime time{12, 0, 0, 0, 0};
  bool long_form = false;  // the 20-byte answer

 private:
  FakePacketPeer peer_;
  size_t seen_ = 0;
  int requests_ = 0, answered_ = 0;
  bool silent_ = false;
};

}  // namespace vexa_test
