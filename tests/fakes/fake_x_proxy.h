// A proxy between one X client and a real X server, standing for a server that misbehaves:
// it listens on 127.0.0.1 at the port of a free display number, relays the client's first
// connection to the server's display both ways, and on the test's word puts packets of its
// own between two whole packets of the server's stream, or shuts the client's connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vexa_test {

class FakeXProxy {
 public:
  // Relays to the server at `display` (":N"); display() is empty when no port could be had.
  explicit FakeXProxy(const std::string &display);
  ~FakeXProxy();
  FakeXProxy(const FakeXProxy &) = delete;
  FakeXProxy &operator=(const FakeXProxy &) = delete;

  // The display the client is given: "127.0.0.1:N".
  const std::string &display() const { return display_; }
  // Whether a client is connected and its connection set up.
  bool Connected() const { return setUp_.load(); }
  // The sequence number of the server's last packet to the client.
  uint16_t LastSequence() const { return lastSequence_.load(); }
  // Sends `count` error packets (BadWindow on request 18, ChangeProperty), the k-th with the
  // sequence sequence(k, last sequence of the server's); false when no client is connected.
  bool InjectErrors(int count, const std::function<uint16_t(int k, uint16_t last)> &sequence);
  // Shuts the client's connection both ways, as a server that closes it.
  void ShutClient();

 private:
  void Accept();
  void Up();
  void Down();

  std::string target_, display_;
  int listener_ = -1, client_ = -1, server_ = -1;
  std::atomic<bool> setUp_{false}, stop_{false};
  std::atomic<uint16_t> lastSequence_{0};
  std::mutex toClient_;  // whole packets only, the server's and the injected
  std::thread accept_, up_, down_;
};

}  // namespace vexa_test
