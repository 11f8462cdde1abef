// A TCP peer for the communications tests, written on plain sockets: it listens on
// 127.0.0.1 (port 0 unless told), accepts, reads what arrives and writes what the test says.
// Everything is non-blocking and driven by step(), so a test runs it on its own thread of
// control, next to the code under test.
#pragma once

#include <string>
#include <vector>

namespace vexa_test {

class FakeTcpPeer {
 public:
  FakeTcpPeer() = default;
  ~FakeTcpPeer();
  FakeTcpPeer(const FakeTcpPeer &) = delete;
  FakeTcpPeer &operator=(const FakeTcpPeer &) = delete;

  // Listens with the given queue length; false when the port cannot be had.
  bool listen(unsigned short port = 0, int backlog = 4);
  unsigned short port() const { return port_; }
  void stop_listening();

  // Accepts a waiting connection and reads what waits (when reading is on).
  void step();
  bool connected() const { return conn_ >= 0; }
  int accepted() const { return accepted_; }
  bool peer_closed() const { return peerClosed_; }
  void set_reading(bool on) { reading_ = on; }
  const std::string &received() const { return received_; }
  size_t received_size() const { return receivedSize_; }
  void keep_received(bool on) { keep_ = on; }
  // FNV-1a over every byte received, in order.
  unsigned long long checksum() const { return hash_; }

  bool send(const std::string &bytes);
  void close_connection();  // orderly
  void reset_connection();  // abortive

 private:
  int listen_ = -1;
  int conn_ = -1;
  unsigned short port_ = 0;
  int accepted_ = 0;
  bool peerClosed_ = false;
  bool reading_ = true;
  bool keep_ = true;
  std::string received_;
  size_t receivedSize_ = 0;
  unsigned long long hash_ = 1469598103934665603ull;
};

// A client socket that fills a listener's queue (see BlackholeListener).
class BlackholeListener {
 public:
  // A listener on 127.0.0.1 whose queue is full, so that a further connect gets no answer.
  bool open();
  ~BlackholeListener();
  unsigned short port() const { return port_; }

 private:
  int listen_ = -1;
  std::vector<int> fillers_;
  unsigned short port_ = 0;
};

}  // namespace vexa_test
