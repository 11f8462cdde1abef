/*
 * Relays one X client, connected over loopback TCP, to a server's Unix socket. The constructor's
 * thread accepts the client and then starts two relay threads, one for each direction. Requests
 * pass through as they come, while the server's stream is cut into whole packets. Both that relay
 * and InjectErrors write to the client under toClient_, so forged errors fall between packets and
 * never inside one.
 */
#include "fake_x_proxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vexa_test {

namespace {

// The client's byte order, which on this machine's Xlib is little-endian.
uint32_t le(const unsigned char *p, int n) {
  // Starts at the highest byte: 34 12 in hex gives 0x1234.
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

bool send_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

FakeXProxy::FakeXProxy(const std::string &display) {
  target_ = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Display n means port 6000 + n, so 300 tries port 6300.
  for (int n = 300; listener_ >= 0 && n < 1000 && display_.empty(); ++n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(6000 + n));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener_, 1) == 0)
      display_ = "127.0.0.1:" + std::to_string(n);
  }
  if (!display_.empty()) accept_ = std::thread(&FakeXProxy::Accept, this);
}

FakeXProxy::~FakeXProxy() {
  stop_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  // Accept assigns the other descriptors and threads, so it must end before they are looked at.
  // Descriptors are closed only after every join, so no relay can touch a reused number.
  if (accept_.joinable()) accept_.join();
  if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
  if (up_.joinable()) up_.join();
  if (down_.joinable()) down_.join();
  for (int fd : {listener_, client_, server_})
    if (fd >= 0) ::close(fd);
}

void FakeXProxy::Accept() {
  const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0 || stop_) {
    if (c >= 0) ::close(c);
    return;
  }
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, target_.c_str(), sizeof a.sun_path - 1);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (s >= 0) ::close(s);
    ::close(c);
    return;
  }
  client_ = c;
  server_ = s;
  up_ = std::thread(&FakeXProxy::Up, this);
  down_ = std::thread(&FakeXProxy::Down, this);
}

void FakeXProxy::Up() {
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    // Passing on only the write shutdown lets the server's remaining output still reach the
    // client.
    if (n <= 0 || !send_all(server_, buf, size_t(n))) break;
  }
  ::shutdown(server_, SHUT_WR);
}

// The server's stream cut into whole packets: the set-up answer (8 bytes and its length in
// words), then 32 bytes a packet, replies and generic events with their bodies.
void FakeXProxy::Down() {
  std::vector<unsigned char> pending;
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(server_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.insert(pending.end(), buf, buf + n);
    size_t whole = 0;
    for (;;) {
      const unsigned char *p = pending.data() + whole;
      const size_t left = pending.size() - whole;
      size_t size = 0;
      if (!setUp_) {
        if (left < 8) break;
        size = 8 + size_t(le(p + 6, 2)) * 4;
      } else {
        if (left < 32) break;
        // Replies (1) and generic events (35) count their extra words in bytes 4 to 7: a count of
        // 2 makes 40 bytes.
        size = 32 + (p[0] == 1 || (p[0] & 0x7F) == 35 ? size_t(le(p + 4, 4)) * 4 : 0);
      }
      if (left < size) break;
      // KeymapNotify (11) has no sequence number; key bits fill those bytes.
      if (setUp_ && (p[0] & 0x7F) != 11) lastSequence_ = uint16_t(le(p + 2, 2));
      whole += size;
      // The set-up answer goes out before setUp_ opens the way for InjectErrors, so no error can
      // precede it.
      if (!setUp_) {
        std::lock_guard<std::mutex> g(toClient_);
        if (!send_all(client_, pending.data(), whole)) return;
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(whole));
        whole = 0;
        setUp_ = true;
      }
    }
    std::lock_guard<std::mutex> g(toClient_);
    if (whole > 0 && !send_all(client_, pending.data(), whole)) break;
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(whole));
  }
  ::shutdown(client_, SHUT_WR);
}

bool FakeXProxy::InjectErrors(int count, const std::function<uint16_t(int k, uint16_t last)> &sequence) {
  if (!setUp_) return false;
  // Held for the whole run, so the errors arrive back to back; `sequence` must not call
  // InjectErrors itself, or it deadlocks.
  std::lock_guard<std::mutex> g(toClient_);
  for (int k = 0; k < count; ++k) {
    // Byte 0 stays zero, which marks an error packet.
    unsigned char e[32] = {};
    e[1] = 3;  // BadWindow
    const uint16_t seq = sequence(k, lastSequence_.load());
    e[2] = uint8_t(seq);
    e[3] = uint8_t(seq >> 8);
    const uint32_t window = 0x1234567;
    for (int b = 0; b < 4; ++b) e[4 + b] = uint8_t(window >> (8 * b));
    e[10] = 18;  // ChangeProperty
    if (!send_all(client_, e, sizeof e)) return false;
  }
  return true;
}

void FakeXProxy::ShutClient() {
  // Only shut, not closed: the relay threads may still be using the descriptor, and the destructor
  // closes it.
  if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
}

}  // namespace vexa_test
