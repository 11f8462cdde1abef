// A packet-protocol peer for the tests, written on plain sockets with a byte writer and reader
// of its own (it shares no code with the communications library): as a server it sends its
// configuration on accept; as either side it answers 'POLL' requests, unpacks 'PCKS' packets,
// reassembles split messages and sends plain (uncoded, unscrambled) messages split at its
// packet size. Driven by step(), non-blocking.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexa_test {

class FakePacketPeer {
 public:
  ~FakePacketPeer();
  bool listen(unsigned short port = 0);  // 127.0.0.1; 0: a port the system picks
  bool connect(unsigned short port);
  unsigned short port() const { return port_; }
  void step();
  bool connected() const { return conn_ >= 0; }
  // For a thread that sleeps in poll() between steps: the sockets, and whether output waits.
  int listen_fd() const { return listen_; }
  int conn_fd() const { return conn_; }
  bool output_pending() const { return !out_.empty(); }

  // Without a connection nothing is sent (nor kept for the next one). An empty message is one
  // packet that carries nothing.
  void send_message(uint32_t code, const std::string &data);
  // One packet with the header words as given (file transfer and other packets of the layer).
  void send_packet(uint32_t code, uint32_t flags, uint32_t messageSize, uint32_t count, uint32_t index,
                   const std::string &payload);
  // Complete messages received, in order (the layer's own packets excluded).
  const std::vector<std::pair<uint32_t, std::string>> &messages() const { return messages_; }
  // The payload of the last 'NILL' received (empty before).
  const std::string &config() const { return config_; }
  int polls_answered() const { return pollsAnswered_; }
  // Codes of the private commands received, in order.
  const std::vector<uint32_t> &private_codes() const { return privateCodes_; }

  // Ends the connection as a peer that goes away would (a listener accepts the next); step()
  // does the same when the other side closes.
  void drop();
  // Drops the connection and stops listening: connecting is refused until listen() again. The
  // port stays bound meanwhile, so no other process takes it before listen() on it again.
  void stop();

  uint32_t packet_size = 1024;
  bool answer_polls = true;  // false: a peer that has stopped answering
  bool greet = true;         // false: as a server, no configuration sent on accept

 private:
  void handle(uint32_t code, uint32_t flags, uint32_t messageSize, uint32_t count, uint32_t index,
              const std::string &payload);
  void send_config();
  int listen_ = -1;
  int conn_ = -1;
  int held_ = -1;  // bound to port_, not listening, after stop()
  unsigned short port_ = 0;
  std::string in_, out_;
  std::string partial_;
  std::vector<std::pair<uint32_t, std::string>> messages_;
  std::string config_;
  int pollsAnswered_ = 0;
  std::vector<uint32_t> privateCodes_;
};

}  // namespace vexa_test
