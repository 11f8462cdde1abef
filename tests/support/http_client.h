// A plain HTTP/1.1 client over a loopback socket, for the tests of the web view: the bytes
// of a request go out as they are (so that malformed and huge ones can be sent), and the
// answer is read until the server closes the connection. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa_test {

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, closed, or not HTTP)
  std::string head, body;
  // The value of a header (its name in any case); empty when it is missing.
  std::string header(const std::string &name) const {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      const size_t colon = head.find(':', at);
      if (colon == std::string::npos) break;
      std::string n = head.substr(at, colon - at);
      bool same = n.size() == name.size();
      for (size_t k = 0; same && k < n.size(); ++k) same = std::tolower(n[k]) == std::tolower(name[k]);
      if (same) {
        const size_t end = head.find("\r\n", colon);
        std::string v = head.substr(colon + 1, end - colon - 1);
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        return v;
      }
    }
    return "";
  }
};

// A loopback port nobody listens on now (0 when none could be had).
inline uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Sends `request` to address:port (IPv4) and reads the answer until the server closes, within
// `limit`; a server that is not there gives status 0.
inline HttpAnswer HttpExchange(uint16_t port, const std::string &request,
                               std::chrono::seconds limit = std::chrono::seconds(30),
                               const std::string &address = "127.0.0.1") {
  HttpAnswer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return a;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    ::close(fd);
    return a;
  }
  if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(fd);
    return a;
  }
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // a server that refuses a huge request may close before it is all sent
    sent += size_t(n);
  }
  std::string in;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, size_t(n));
  }
  ::close(fd);
  const size_t end = in.find("\r\n\r\n");
  if (!in.starts_with("HTTP/1.") || end == std::string::npos || in.size() < 12) return a;
  a.status = std::atoi(in.c_str() + 9);
  a.head = in.substr(0, end);
  a.body = in.substr(end + 4);
  return a;
}

// GET path with the extra header lines given ("Name: value"), the connection closed after.
inline HttpAnswer HttpGet(uint16_t port, const std::string &path, const std::vector<std::string> &headers = {},
                          const std::string &method = "GET") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string &h : headers) r += h + "\r\n";
  return HttpExchange(port, r + "\r\n");
}

}  // namespace vexa_test
