// The fake TCP peer and the listener that never answers.
#include "fake_tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexa_test {

namespace {
sockaddr_in Loopback(unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// Returns a non-blocking listener on loopback, or -1, in which case *bound is left as it was. With
// port 0, *bound receives the number the system picked.
int Listener(unsigned short port, int backlog, unsigned short *bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t sl = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sl);
  *bound = ntohs(sa.sin_port);
  return fd;
}
}  // namespace

FakeTcpPeer::~FakeTcpPeer() {
  if (conn_ >= 0) ::close(conn_);
  stop_listening();
}

bool FakeTcpPeer::listen(unsigned short port, int backlog) {
  // The old listener goes first, so that the same port can be bound again. An accepted connection
  // is not affected.
  stop_listening();
  listen_ = Listener(port, backlog, &port_);
  return listen_ >= 0;
}

void FakeTcpPeer::stop_listening() {
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
}

void FakeTcpPeer::step() {
  if (conn_ < 0 && listen_ >= 0) {
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn_ >= 0) {
      ++accepted_;
      peerClosed_ = false;
    }
  }
  // While reading is off, the bytes stay in the kernel's buffers, so a sender that keeps going
  // eventually finds its own side full.
  if (conn_ < 0 || !reading_) return;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      receivedSize_ += size_t(n);
      // The hash is carried on byte by byte, so it depends on the order of the bytes and not on
      // how recv() split them. It lets large transfers be compared without keeping them.
      for (ssize_t i = 0; i < n; ++i) hash_ = (hash_ ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
      if (keep_) received_.append(buf, size_t(n));
      continue;
    }
    // Only the flag is set; conn_ stays open until close_connection(), and until then no other
    // client is accepted.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) peerClosed_ = true;
    return;
  }
}

bool FakeTcpPeer::send(const std::string &bytes) {
  size_t done = 0;
  while (conn_ >= 0 && done < bytes.size()) {
    // The connection is non-blocking, so a full send buffer also ends in false, with part of the
    // bytes possibly sent already.
    ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return conn_ >= 0;
}

void FakeTcpPeer::close_connection() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
}

void FakeTcpPeer::reset_connection() {
  if (conn_ < 0) return;
  // Lingering switched on with a time of zero makes close() reset the connection instead of ending
  // it in the normal way.
  linger l{1, 0};
  setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close_connection();
}

bool BlackholeListener::open() {
  listen_ = Listener(0, 0, &port_);
  if (listen_ < 0) return false;
  // The queue of a listener with backlog 0 holds one connection; the kernel then drops
  // further handshakes, so a later connect waits without an answer.
  for (int i = 0; i < 1; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(port_);
    // Returns at once with the handshake still under way, so the result is not looked at; the
    // poll() below waits for the outcome.
    connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    fillers_.push_back(fd);
  }
  // The queue must be full before open() returns, or the test's own connect could take the free
  // place.
  for (int fd : fillers_) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 30000);  // loopback answers at once; the deadline is for a loaded machine
  }
  return true;
}

BlackholeListener::~BlackholeListener() {
  // The fillers are kept until here and are never accepted, so their place in the queue stays
  // taken for the life of the object.
  for (int fd : fillers_) ::close(fd);
  if (listen_ >= 0) ::close(listen_);
}

}  // namespace vexa_test
