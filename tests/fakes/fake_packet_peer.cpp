/*
 * Speaks the packet protocol over one loopback connection, as listener or as client. step()
 * accepts, reads into in_, cuts whole packets off it for handle(), then writes what waits in out_.
 * The send functions only append to out_, so nothing leaves before the next step(). handle() sorts
 * packets into poll answers, configuration, private codes and reassembled messages. There is no
 * locking, so threads that share a peer must bring their own.
 */
#include "fake_packet_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vexa_test {

namespace {

const uint32_t kMagic = 0x4D774166, kPoll = 0x504F4C4C, kNill = 0x4E494C4C, kPcks = 0x50434B53;

void Put32(std::string &s, uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
void Put16(std::string &s, uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
uint32_t Get32(const std::string &s, size_t at) {
  // The uint8_t casts keep bytes from 0x80 up from being sign-extended where char is signed. The
  // caller makes sure that four bytes exist at this offset.
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}

void NonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int one = 1;
  // Small packets such as poll answers go out without being held back to be merged with later
  // ones.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A socket bound to 127.0.0.1:port (0: one the system picks), or -1.
int Bound(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // the same port again after stop()
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

FakePacketPeer::~FakePacketPeer() {
  if (conn_ >= 0) ::close(conn_);
  if (listen_ >= 0) ::close(listen_);
  if (held_ >= 0) ::close(held_);
}

bool FakePacketPeer::listen(unsigned short port) {
  // The socket kept by stop() is already bound to this port, so it only has to listen again. A
  // different port gives the held one up.
  if (held_ >= 0 && port == port_) {
    listen_ = held_;
  } else {
    if (held_ >= 0) ::close(held_);
    listen_ = Bound(port);
  }
  held_ = -1;
  if (listen_ < 0 || ::listen(listen_, 4) != 0) {
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    return false;
  }
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // With port 0 this is where the chosen number becomes known.
  getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &n);
  port_ = ntohs(a.sin_port);
  NonBlocking(listen_);
  return true;
}

bool FakePacketPeer::connect(unsigned short port) {
  conn_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The socket is still blocking here, so the result is final on return; it turns non-blocking
  // afterwards.
  if (::connect(conn_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(conn_);
    conn_ = -1;
    return false;
  }
  NonBlocking(conn_);
  return true;
}

void FakePacketPeer::send_config() {
  std::string c;
  // The fields add up to the message size passed below: 2 + 10 + 4 + 4 + 4 + 4 + 12 = 40 bytes.
  Put16(c, 5);
  for (int i = 0; i < 5; ++i) Put16(c, 0);
  c += "UNIX";
  Put32(c, 0x01020304);
  Put32(c, 60);
  Put32(c, packet_size);
  c.append(12, '\0');
  send_packet(kNill, 0x200, 40, 1, 1, c);
}

void FakePacketPeer::send_packet(uint32_t code, uint32_t flags, uint32_t messageSize, uint32_t count,
                                 uint32_t index, const std::string &payload) {
  if (conn_ < 0) return;  // nothing written for a connection that is gone goes to the next one
  std::string h(12, '\0');
  // The length counts the 44 header bytes too and is the one field written low byte first: a
  // payload of 980 gives 1024, sent as 00 04.
  const uint16_t length = uint16_t(44 + payload.size());
  h.push_back(char(length & 0xFF));
  h.push_back(char(length >> 8));
  h.append(2, '\0');
  Put32(h, kMagic);
  Put32(h, code);
  Put32(h, flags);
  Put32(h, messageSize);
  Put32(h, uint32_t(payload.size()));
  Put32(h, count);
  Put32(h, index);
  out_ += h + payload;
}

void FakePacketPeer::send_message(uint32_t code, const std::string &data) {
  if (data.empty()) {
    send_packet(code, 0x1, 0, 1, 1, "");  // an empty message: one packet flagged as carrying none
    return;
  }
  // Each packet carries its header within packet_size, which must therefore be above 44. At 1024 a
  // unit is 980 bytes, so 2000 bytes make (2000 + 979) / 980 = 3 packets of 980, 980 and 40.
  const size_t unit = packet_size - 44;
  const uint32_t count = uint32_t((data.size() + unit - 1) / unit);
  for (uint32_t i = 0; i < count; ++i)
    send_packet(code, 0, uint32_t(data.size()), count, i + 1, data.substr(i * unit, unit));
}

void FakePacketPeer::handle(uint32_t code, uint32_t flags, uint32_t messageSize, uint32_t count, uint32_t index,
                            const std::string &payload) {
  // The payload is a row of complete packets, each with its own header, and each is handled as if
  // it had arrived alone.
  if (code == kPcks && (flags & 0x1000)) {
    for (size_t at = 0; at + 44 <= payload.size();) {
      const uint32_t n = Get32(payload, at + 32);
      handle(Get32(payload, at + 20), Get32(payload, at + 24), Get32(payload, at + 28), Get32(payload, at + 36),
             Get32(payload, at + 40), payload.substr(at + 44, n));
      at += 44 + n;
    }
    return;
  }
  if (code == kPoll && (flags & 0x20)) {
    if (!answer_polls) return;
    // The answer returns the first 16 bytes of the request, or zeros if it was shorter.
    std::string times = payload.size() >= 16 ? payload.substr(0, 16) : std::string(16, '\0');
    send_packet(kPoll, 0x40, 16, 1, 1, times);
    ++pollsAnswered_;
    return;
  }
  if (code == kPoll) return;
  if (flags & 0x800) {
    privateCodes_.push_back(code);
    return;
  }
  if (flags & 0x200) {
    // drop() empties config_, so a client answers once on each connection and not again when the
    // configuration is repeated.
    const bool first = config_.empty();
    config_ = payload;
    if (first && listen_ < 0) send_config();  // as a client, answer the server's
    return;
  }
  // Packet 1 throws away whatever an unfinished message left. A message is delivered only when its
  // last packet brings the total to exactly the announced size.
  if (index == 1) partial_.clear();
  partial_ += payload;
  if (index == count && partial_.size() == messageSize) {
    messages_.emplace_back(code, partial_);
    partial_.clear();
  }
}

void FakePacketPeer::drop() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
  // Half a packet left from this connection would otherwise be joined to the first bytes of the
  // next. The recorded messages, poll count and private codes stay.
  in_.clear();
  out_.clear();
  partial_.clear();
  config_.clear();
}

void FakePacketPeer::stop() {
  drop();
  if (listen_ < 0) return;
  ::close(listen_);
  listen_ = -1;
  // Bound only after the listener is closed, and never passed to listen() here, so connection
  // attempts are refused while the port stays taken.
  if (held_ < 0) held_ = Bound(port_);
}

void FakePacketPeer::step() {
  // A further client waits in the listen queue until the current connection is dropped.
  if (conn_ < 0 && listen_ >= 0) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      conn_ = fd;
      NonBlocking(conn_);
      if (greet) send_config();
    }
  }
  if (conn_ < 0) return;
  char buf[65536];
  bool gone = false;  // the other side closed: what it sent before still counts
  for (;;) {
    ssize_t n = recv(conn_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      gone = true;
      break;
    }
    if (n < 0) break;
    in_.append(buf, size_t(n));
  }
  while (in_.size() >= 44) {
    const uint32_t n = Get32(in_, 32);
    // There is no search for the next packet start: a wrong marker discards everything buffered.
    if (Get32(in_, 16) != kMagic) {
      in_.clear();
      break;
    }
    // An incomplete packet stays in in_ until a later step() has read the rest.
    if (in_.size() < 44 + n) break;
    handle(Get32(in_, 20), Get32(in_, 24), Get32(in_, 28), Get32(in_, 36), Get32(in_, 40), in_.substr(44, n));
    in_.erase(0, 44 + n);
  }
  if (gone) {
    drop();
    return;
  }
  while (!out_.empty()) {
    ssize_t n = send(conn_, out_.data(), out_.size(), MSG_NOSIGNAL);
    // What the socket did not take stays in out_ for the next step(), and output_pending() reports
    // it.
    if (n <= 0) break;
    out_.erase(0, size_t(n));
  }
}

}  // namespace vexa_test
