// 64 KiB messages from a packet client to a packet server over loopback, next to a raw TCP
// socket pair moving the same bytes in the same run, both driven from one thread the way the
// program drives them. The sides alternate (A B A B); medians, spread and CPU time printed.
//
// Usage: cls_pad_bench [MiB per round] [rounds] [ours|raw]   (default 64 5, both sides)
// bench-layer: comm
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cls_client.h"
#include "cls_core.h"
#include "cls_server.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_str.h"

namespace {

using bench::MiBps;
using bench::Seconds;

constexpr u32 kMessage = 64 << 10;
constexpr u32 kCode = 0x42454E43;  // 'BENC'

u64 gReceived = 0;
void Count(void *, u32, void *data, u32 size, CLS_PIPE *) {
  gReceived += size;
  MEM_DISPOSE_PTR(&data);
}

struct Figure {
  double seconds, cpu;
};

// One pass of the program's loop: the idle hooks (the endpoint pump among them).
void Pass() { QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND); }

double Cpu() { return double(std::clock()) / CLOCKS_PER_SEC; }

// The client's closing waits for the server's 'POLL' answer; with both ends in this one
// thread the server must be serviced inside that wait, or every close sits out its 30 s.
CLS_SERVER *gServer = nullptr;
void ServeWhileClosing() {
  CLS_SERVER_IDLE(gServer);
  Pass();
  _CLS_WAIT_TURN();
}

Figure Ours(u64 total, const std::vector<char> &block) {
  CLS_SERVER_SETUP setup{};
  setup.transports = kCLS_SERVER_TCPIP;
  setup.tcpPipes = 1;
  CLS_SERVER *server = CLS_SERVER_INIT(&setup, Count, nullptr, nullptr, nullptr, nullptr);
  gServer = server;
  _CLS_CLIENT_SET_WAIT_PROC(ServeWhileClosing);
  while (server->setup.tcpPort == 0) {
    CLS_SERVER_IDLE(server);
    Pass();
    _CLS_WAIT_TURN();
  }
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_KIND_TCPIP;
  STR_SLOT_COPYC(a.host, 64, "127.0.0.1");
  a.port = server->setup.tcpPort;
  CLS_CLIENT *client = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
  if (!CLS_CLIENT_OPEN(client, &a)) {
    std::fprintf(stderr, "cls_pad_bench: cannot connect\n");
    std::exit(1);
  }
  while (client->pipe->peerPlatform == 0) {  // the server's configuration
    Pass();
    if (!(CLS_SERVER_IDLE(server) | CLS_CLIENT_IDLE(client))) _CLS_WAIT_TURN();
  }
  gReceived = 0;
  u64 sent = 0;
  const double c0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  while (gReceived < total) {
    // A few messages in flight keep the link busy without queueing everything at once.
    while (sent < total && sent - gReceived < 4 * u64(kMessage)) {
      CLS_CLIENT_SEND(client, block.data(), kCode, kMessage);
      sent += kMessage;
    }
    Pass();
    const bool busy = CLS_CLIENT_IDLE(client) | CLS_SERVER_IDLE(server);
    if (!busy) _CLS_WAIT_TURN();
  }
  const auto t1 = std::chrono::steady_clock::now();
  const Figure f{Seconds(t0, t1), Cpu() - c0};
  CLS_CLIENT_KILL(client);
  _CLS_CLIENT_SET_WAIT_PROC(nullptr);
  CLS_SERVER_KILL(server);
  gServer = nullptr;
  return f;
}

Figure Raw(u64 total, const std::vector<char> &block) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  listen(l, 1);
  socklen_t n = sizeof addr;
  getsockname(l, reinterpret_cast<sockaddr *>(&addr), &n);
  int w = socket(AF_INET, SOCK_STREAM, 0);
  connect(w, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  int r = accept(l, nullptr, nullptr);
  int one = 1;
  for (int fd : {w, r}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::vector<char> in(1 << 16);
  u64 sent = 0, got = 0;
  size_t at = 0;
  const double c0 = Cpu();
  const auto t0 = std::chrono::steady_clock::now();
  while (got < total) {
    bool moved = false;
    if (sent < total) {
      const ssize_t k = send(w, block.data() + at, kMessage - at, MSG_NOSIGNAL);
      if (k > 0) {
        moved = true;
        at += size_t(k);
        if (at == kMessage) {
          at = 0;
          sent += kMessage;
        }
      }
    }
    const ssize_t k = recv(r, in.data(), in.size(), 0);
    if (k > 0) {
      got += u64(k);
      moved = true;
    }
    if (!moved) {
      pollfd p[2] = {{r, POLLIN, 0}, {w, POLLOUT, 0}};
      poll(p, 2, 50);
    }
  }
  const auto t1 = std::chrono::steady_clock::now();
  ::close(w);
  ::close(r);
  ::close(l);
  return {Seconds(t0, t1), Cpu() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  const u64 total = mib << 20;
  _QX_CORE_CREATE();
  ap.running = 1;
  QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
  std::vector<char> block(kMessage);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + (i >> 7));
  std::vector<double> ours, raw, oursCpu, rawCpu;
  for (int i = 0; i < rounds; ++i) {
    if (only != "raw") {
      const Figure f = Ours(total, block);
      ours.push_back(f.seconds);
      oursCpu.push_back(f.cpu);
    }
    if (only != "ours") {
      const Figure f = Raw(total, block);
      raw.push_back(f.seconds);
      rawCpu.push_back(f.cpu);
    }
  }
  auto report = [&](const char *name, const std::vector<double> &t, const std::vector<double> &c) {
    if (t.empty()) return;
    std::printf("%-22s median %8.1f MiB/s  (min %.1f, max %.1f)  CPU %.3f s per round\n", name,
                MiBps(total, Median(t)), MiBps(total, *std::max_element(t.begin(), t.end())),
                MiBps(total, *std::min_element(t.begin(), t.end())), Median(c));
  };
  std::printf("%llu MiB per round in 64 KiB messages, %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  report("packet client+server", ours, oursCpu);
  report("raw TCP socket pair", raw, rawCpu);
  if (!ours.empty() && !raw.empty())
    std::printf("ratio (raw time / our time): %.2f\n", Median(raw) / Median(ours));
  return 0;
}
