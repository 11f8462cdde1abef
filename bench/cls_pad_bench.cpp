// 64 KiB messages from a packet client to a packet server over loopback, next to a raw TCP
// socket pair moving the same bytes in the same run, both driven from one thread the way the
// program drives them. Each side runs as a process of its own and reports its timed part
// (set-up excluded); the sides alternate, the first one swapping each round. Printed: rates
// with their spread, CPU time, and the ratio of each round's pair (raw time / ours) with its
// spread and the load. Before the timed rounds each side moves 16 MiB once with every byte
// received compared with what was sent; the timed rounds check the count.
//
// A second figure times each side's whole process from its start to its exit (set-up, the
// connection and its close included), against the raw side's whole process.
//
// Both ends are on this machine, so the pipes turn local and carry 40,960-byte packets. The
// "remote" side runs the same pair as if the server stood on another machine (the transport's
// 8,192-byte packets), in the same rounds, to show what the local packets gain.
//
// Usage: cls_pad_bench [MiB per round] [rounds]                   (default 512 5)
//        cls_pad_bench --side ours|remote|raw [MiB] [--check]     one side alone, for an outside timer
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
#include <cstring>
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
bool gCheck = false, gSame = true;
const std::vector<char> *gBlock = nullptr;
void Count(void *, u32, void *data, u32 size, CLS_PIPE *) {
  if (gCheck && (size != gBlock->size() || std::memcmp(data, gBlock->data(), size) != 0)) gSame = false;
  gReceived += size;
  MEM_DISPOSE_PTR(&data);
}

struct Figure {
  double seconds, cpu;
  double process = 0;  // the whole process, start to exit, timed by the parent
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
  while (server->setup.tcpPort == 0) {  // a pass that made progress is not followed by a wait
    Pass();
    if (!CLS_SERVER_IDLE(server)) _CLS_WAIT_TURN();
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
    const bool serverBusy = CLS_SERVER_IDLE(server), clientBusy = CLS_CLIENT_IDLE(client);  // both run
    if (!serverBusy && !clientBusy) _CLS_WAIT_TURN();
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
    const bool clientBusy = CLS_CLIENT_IDLE(client), serverBusy = CLS_SERVER_IDLE(server);  // both run
    if (!clientBusy && !serverBusy) _CLS_WAIT_TURN();
  }
  const auto t1 = std::chrono::steady_clock::now();
  const Figure f{Seconds(t0, t1), Cpu() - c0};
  if (gReceived != total) gSame = false;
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
  bool same = true;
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
      if (gCheck)  // the stream is the block over and over
        for (ssize_t i = 0; i < k; ++i) same = same && in[size_t(i)] == block[(got + u64(i)) % kMessage];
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
  gSame = same && got == total;
  return {Seconds(t0, t1), Cpu() - c0};
}

// One side in this process: "seconds cpu ok" on standard output.
int OneSide(const std::string &side, u64 mib, bool check) {
  _QX_CORE_CREATE();
  ap.running = 1;
  QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
  std::vector<char> block(kMessage);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + (i >> 7));
  gBlock = &block;
  gCheck = check;
  if (side == "remote") _CLS_SET_THIS_MACHINE_PROC([](u32) { return false; });
  const Figure f = side == "raw" ? Raw(mib << 20, block) : Ours(mib << 20, block);
  std::printf("%.6f %.6f %d\n", f.seconds, f.cpu, gSame ? 1 : 0);
  return gSame ? 0 : 1;
}

// Runs one side as a process and reads its figure; false when it failed or moved other bytes.
bool RunSide(const std::string &side, u64 mib, bool check, Figure *out) {
  const std::string cmd = "'" + bench::SelfPath() + "' --side " + side + " " + std::to_string(mib) + (check ? " --check" : "");
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  int same = 0;
  const bool read = std::fscanf(p, "%lf %lf %d", &out->seconds, &out->cpu, &same) == 3;
  const bool exited = ::pclose(p) == 0;
  out->process = Seconds(t0, std::chrono::steady_clock::now());
  return exited && read && same == 1;
}

void Report(const char *name, u64 total, const std::vector<double> &t, const std::vector<double> &c) {
  const bench::Stats s = bench::Summary(t), cpu = bench::Summary(c);
  std::printf("%-22s median %8.1f MiB/s  (min %.1f, max %.1f)  CPU %.3f s per round (%.3f-%.3f)\n", name,
              MiBps(total, s.median), MiBps(total, s.max), MiBps(total, s.min), cpu.median, cpu.min, cpu.max);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--side") == 0) {
    const u64 mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 512;
    return OneSide(argv[2], mib, argc > 4 && std::strcmp(argv[4], "--check") == 0);
  }
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const u64 total = mib << 20;
  for (const char *side : {"ours", "remote", "raw"}) {
    Figure f{};
    if (!RunSide(side, 16, true, &f)) {
      std::fprintf(stderr, "cls_pad_bench: the %s side did not deliver the bytes sent\n", side);
      return 1;
    }
  }
  std::vector<double> ours, raw, remote, oursCpu, rawCpu, remoteCpu, oursProcess, rawProcess, remoteProcess;
  struct Side {
    const char *name;
    std::vector<double> *seconds, *cpu, *process;
  };
  const Side sides[] = {{"ours", &ours, &oursCpu, &oursProcess},
                        {"remote", &remote, &remoteCpu, &remoteProcess},
                        {"raw", &raw, &rawCpu, &rawProcess}};
  constexpr int kSides = 3;
  for (int i = 0; i < rounds; ++i) {
    for (int pass = 0; pass < kSides; ++pass) {
      const Side &side = sides[(pass + i) % kSides];  // each round starts with the next side
      Figure f{};
      if (!RunSide(side.name, mib, false, &f)) {
        std::fprintf(stderr, "cls_pad_bench: round %d: the %s side failed\n", i + 1, side.name);
        return 1;
      }
      side.seconds->push_back(f.seconds);
      side.cpu->push_back(f.cpu);
      side.process->push_back(f.process);
    }
  }
  std::printf("%llu MiB per round in 64 KiB messages, %d rounds, each side a process, %s\n",
              static_cast<unsigned long long>(mib), rounds, bench::LoadText().c_str());
  Report("packet client+server", total, ours, oursCpu);
  Report("same, as two machines", total, remote, remoteCpu);
  Report("raw TCP socket pair", total, raw, rawCpu);
  bench::PrintPairRatios("raw", raw, "ours", ours);
  bench::PrintPairRatios("as two machines", remote, "ours", ours);
  std::vector<double> cpuRatio;
  for (size_t i = 0; i < ours.size() && i < raw.size(); ++i)
    if (rawCpu[i] > 0) cpuRatio.push_back(oursCpu[i] / rawCpu[i]);
  const bench::Stats cr = bench::Summary(cpuRatio);
  std::printf("CPU ratio (ours / raw, per pair): %.2f (%.2f-%.2f)\n", cr.median, cr.min, cr.max);
  std::vector<double> remoteCpuRatio;
  for (size_t i = 0; i < remote.size() && i < raw.size(); ++i)
    if (rawCpu[i] > 0) remoteCpuRatio.push_back(remoteCpu[i] / rawCpu[i]);
  const bench::Stats rcr = bench::Summary(remoteCpuRatio);
  std::printf("CPU ratio (as two machines / raw, per pair): %.2f (%.2f-%.2f)\n", rcr.median, rcr.min, rcr.max);
  const bench::Stats op = bench::Summary(oursProcess), rp = bench::Summary(rawProcess),
                     mp = bench::Summary(remoteProcess);
  std::printf("whole process, start to exit: ours median %.1f ms (%.1f-%.1f), as two machines %.1f ms (%.1f-%.1f),"
              " raw %.1f ms (%.1f-%.1f)\n",
              op.median * 1e3, op.min * 1e3, op.max * 1e3, mp.median * 1e3, mp.min * 1e3, mp.max * 1e3,
              rp.median * 1e3, rp.min * 1e3, rp.max * 1e3);
  bench::PrintPairRatios("raw process", rawProcess, "ours", oursProcess);
  bench::PrintPairRatios("raw process", rawProcess, "as two machines", remoteProcess);
  return 0;
}
