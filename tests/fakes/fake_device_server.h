// A media server's device server for the tests: a packet peer on loopback that speaks the
// device protocol with a byte writer and reader of its own (no code shared with the program).
// It answers a subscription with the description and status the test sets, echoes actions
// and completes them (or not, as the test selects), answers the device list, and sends any
// status, description or raw message the test asks for. It records every message it gets.
// Driven by step(), non-blocking, from the test's own thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_packet_peer.h"

namespace vexa_test {

// One action as received, read by the fake's own reader.
struct FakeAction {
  uint32_t seq = 0;        // the sender's word, as it came (little-endian)
  uint32_t device = 0;
  uint16_t command = 0;
  uint32_t clip_ref = 0;
  uint32_t wants = 0;
  uint32_t data_size = 0;
  std::string data;        // the data bytes
  std::string attached;    // bytes after the data's 4 zero bytes
  std::string raw;         // the whole message
};

struct FakeDeviceStatus {
  uint32_t transport = 1;
  float speed = 0;
  uint32_t state = 0;
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
};

class FakeDeviceServer {
 public:
  bool listen(unsigned short port = 0) { return peer_.listen(port); }
  unsigned short port() const { return peer_.port(); }
  bool connected() const { return peer_.connected(); }
  bool sending() const { return peer_.output_pending(); }  // bytes not yet taken by the socket
  void step();
  void drop() { peer_.drop(); }
  void stop() { peer_.stop(); }  // connections refused until restart()
  bool restart() { return peer_.listen(peer_.port()); }

  void send_status(const FakeDeviceStatus &s);
  void send_description();
  void send_raw(uint32_t code, const std::string &payload) { peer_.send_message(code, payload); }
  // Completes an action that was held (complete == false), with the given result and reply.
  void complete(const FakeAction &a, int32_t result, const std::string &reply = "");

  // The fake's own writers, for tests that compare bytes.
  std::string description_bytes() const;
  static std::string status_bytes(uint32_t device, const FakeDeviceStatus &s);

  // What the fake tells about its device.
  uint32_t device_id = 7;
  std::string device_name = "Server 1";
  uint16_t device_kind = 24;
  uint32_t features = 0x800;
  uint32_t capabilities = 0;
  FakeDeviceStatus status;

  bool answer_subscribe = true;
  bool answer_list = true;
  std::string list_payload;  // when not empty: the device list's answer instead of the one entry
  bool echo = true;
  bool complete_actions = true;
  int32_t result = 0;
  std::map<uint16_t, std::string> replies;  // reply data by command (wire bytes)

  const std::vector<FakeAction> &actions() const { return actions_; }
  int subscribes() const { return subscribes_; }
  int unsubscribes() const { return unsubscribes_; }
  int idents() const;
  std::vector<std::pair<uint32_t, std::string>> received() const { return peer_.messages(); }

 private:
  void handle(uint32_t code, const std::string &payload);
  FakePacketPeer peer_;
  size_t seen_ = 0;
  std::vector<FakeAction> actions_;
  int subscribes_ = 0, unsubscribes_ = 0;
};

// Byte helpers of the fakes (big-endian unless named otherwise).
std::string FakeBe32(uint32_t v);
std::string FakeBe16(uint16_t v);
std::string FakeLe32(uint32_t v);
uint32_t FakeGetBe32(const std::string &s, size_t at);
uint32_t FakeGetLe32(const std::string &s, size_t at);
std::string FakeCounted(const std::string &text, size_t slot);

}  // namespace vexa_test
