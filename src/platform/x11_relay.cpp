#include "x11_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

using u64 = std::uint64_t;

struct Relay {
  int server = -1;  // the connection to the X server
  int near = -1;    // the relay's end of the pair; the library's end took the connection's number
  X11_RELAY_REPORT report = nullptr;
  std::atomic<u64> sent{0};  // requests counted on their way out
  u64 last = 0;              // the sequence of the last packet passed (the down thread's)
  // The down thread's tally of drops: the kinds told (256 error codes, then 128 packet types),
  // the drops counted since the last count was told, and when the running period ends.
  std::bitset<384> told;
  u64 counted = 0;
  std::chrono::milliseconds period{60000};
  std::chrono::steady_clock::time_point due{};
  std::thread up, down;
};
Relay *gRelay = nullptr;  // kept to the end when never stopped: its threads end with the process

// The connection speaks the library's byte order, which is the host's.
unsigned host16(const unsigned char *p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
u64 host32(const unsigned char *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool send_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

ssize_t recv_some(int fd, unsigned char *p, size_t n) {
  for (;;) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k >= 0 || errno != EINTR) return k;
  }
}

// The library's requests: each head counted before its bytes go on, so that an answer can
// never come before its request is counted.
void run_up(Relay *r) {
  std::vector<unsigned char> buf(1 << 16);
  unsigned char head[8];
  size_t have = 0;  // bytes of the current request's head seen
  u64 skip = 0;     // bytes of the current request still to come after its head
  for (;;) {
    const ssize_t n = recv_some(r->near, buf.data(), buf.size());
    if (n <= 0) break;
    u64 count = 0;
    for (size_t i = 0; i < size_t(n);) {
      if (skip > 0) {
        const size_t k = size_t(std::min<u64>(skip, size_t(n) - i));
        skip -= k;
        i += k;
        continue;
      }
      head[have++] = buf[i++];
      // A length of 0 is the BIG-REQUESTS form, its length in the next four bytes.
      const bool extended = have >= 4 && host16(head + 2) == 0;
      if (have < (extended ? 8u : 4u)) continue;
      u64 total = extended ? host32(head + 4) * 4 : u64(host16(head + 2)) * 4;
      total = std::max<u64>(total, have);  // a length the server refuses: it answers with an error
      skip = total - have;
      have = 0;
      ++count;
    }
    r->sent.fetch_add(count);
    if (!send_all(r->server, buf.data(), size_t(n))) break;
  }
  ::shutdown(r->server, SHUT_WR);
}

// Whether the server's packet with this head belongs to a request sent since the last packet
// passed; when it does, it becomes the last.
bool belongs(Relay *r, const unsigned char *head) {
  if ((head[0] & 0x7F) == 11) return true;  // a keymap notification carries no sequence
  u64 wide = (r->last & ~u64(0xFFFF)) | host16(head + 2);
  if (wide < r->last) wide += 0x10000;
  if (wide > r->sent.load()) return false;
  r->last = wide;
  return true;
}

// A packet dropped: told when it is the first of its kind, else counted.
void dropped(Relay *r, const unsigned char *head) {
  const size_t kind = head[0] == 0 ? head[1] : 256 + (head[0] & 0x7F);
  if (!r->told.test(kind)) {
    r->told.set(kind);
    r->report(head, 0);
    return;
  }
  if (r->counted++ == 0) r->due = std::chrono::steady_clock::now() + r->period;
}

// The count of the period, told once it has ended (or the stream has).
void tell_count(Relay *r, bool force) {
  if (r->counted == 0 || (!force && std::chrono::steady_clock::now() < r->due)) return;
  r->report(nullptr, r->counted);
  r->counted = 0;
}

// Waits until the server's socket can be read; false when a counting period ends first.
bool readable(Relay *r) {
  if (r->counted == 0) return true;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(r->due - std::chrono::steady_clock::now());
  pollfd w{r->server, POLLIN, 0};
  return left.count() > 0 && ::poll(&w, 1, int(left.count())) != 0;
}

// The server's packets: 32 bytes each, replies and generic events with a body whose length in
// words follows the sequence. A packet is passed or dropped whole, its body as it comes.
void run_down(Relay *r) {
  std::vector<unsigned char> buf(1 << 16), out;
  out.reserve(buf.size());
  unsigned char head[32];
  size_t have = 0;   // bytes of the current head
  u64 body = 0;      // bytes of the current packet's body still to come
  bool pass = true;  // whether they go on
  for (;;) {
    if (!readable(r)) {
      tell_count(r, true);
      continue;
    }
    const ssize_t n = recv_some(r->server, buf.data(), buf.size());
    if (n <= 0) break;
    out.clear();
    for (size_t i = 0; i < size_t(n);) {
      if (body > 0) {
        const size_t k = size_t(std::min<u64>(body, size_t(n) - i));
        if (pass) out.insert(out.end(), buf.begin() + ptrdiff_t(i), buf.begin() + ptrdiff_t(i + k));
        body -= k;
        i += k;
        continue;
      }
      const size_t k = std::min(sizeof head - have, size_t(n) - i);
      std::memcpy(head + have, buf.data() + i, k);
      have += k;
      i += k;
      if (have < sizeof head) continue;
      have = 0;
      pass = belongs(r, head);
      if (head[0] == 1 || (head[0] & 0x7F) == 35) body = host32(head + 4) * 4;
      if (pass)
        out.insert(out.end(), head, head + sizeof head);
      else if (r->report)
        dropped(r, head);
    }
    tell_count(r, false);
    if (!out.empty() && !send_all(r->near, out.data(), out.size())) break;
  }
  tell_count(r, true);
  // The server's end is gone: the library hears it at once.
  ::shutdown(r->near, SHUT_RDWR);
}

bool fail(std::string *why, const char *what) {
  if (why) *why = std::string(what) + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool X11_RELAY_START(int fd, u64 sent, X11_RELAY_REPORT report, std::string *why, int periodMs) {
  if (gRelay) return true;
  const int status = ::fcntl(fd, F_GETFL);
  const int descriptor = ::fcntl(fd, F_GETFD);
  if (status < 0 || descriptor < 0) return fail(why, "fcntl");
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(why, "socketpair");
  const int server = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // The library's end reads as the connection did (XCB's without blocking).
  if (server < 0 || ::fcntl(pair[0], F_SETFL, status & O_NONBLOCK) != 0 ||
      ::dup3(pair[0], fd, (descriptor & FD_CLOEXEC) ? O_CLOEXEC : 0) < 0) {
    const bool ok = fail(why, "dup");
    if (server >= 0) ::close(server);
    ::close(pair[0]);
    ::close(pair[1]);
    return ok;
  }
  ::close(pair[0]);
  // The relay's own reads and writes wait (the server's socket is no longer the library's).
  (void)::fcntl(server, F_SETFL, status & ~O_NONBLOCK);
  auto *r = new Relay;
  r->server = server;
  r->near = pair[1];
  r->report = report;
  r->period = std::chrono::milliseconds(std::max(1, periodMs));
  r->sent = sent;
  r->last = sent;
  r->up = std::thread(run_up, r);
  r->down = std::thread(run_down, r);
  gRelay = r;
  return true;
}

void X11_RELAY_STOP() {
  Relay *r = std::exchange(gRelay, nullptr);
  if (!r) return;
  ::shutdown(r->near, SHUT_RDWR);
  ::shutdown(r->server, SHUT_RDWR);
  r->up.join();
  r->down.join();
  ::close(r->near);
  ::close(r->server);
  delete r;
}
