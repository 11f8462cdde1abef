// Open Transport stand-in: one record per endpoint with its socket and its queue of events,
// one edge-triggered epoll set that tells the pump (and the event loop's wait) that some
// socket changed, and a level check of every socket at each pump that turns changes of state
// into events exactly once.
#include "ot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "loop.h"
#include "ot_providers.h"
#include "resolver.h"

namespace {

// An endpoint is Idle when opened and after a bind without a queue length; a bind with one makes
// it Listening. Ended means that the connection is over but the endpoint is still bound, and
// OTUnbind brings it back to Idle.
enum class Role { Idle, Listening, Connecting, Connected, Ended };

// One notifier call still to be made: Post queues it, and Deliver makes the call during a pump.
struct Event {
  OTEventCode code;
  OTResult result;
};

struct Waiting {  // a connection taken from a listener, not yet accepted
  OTSequence sequence;
  int fd;
  InetAddress addr;
};

}  // namespace

// fd is -1 while there is no socket. The record owns that descriptor and those in waiting, so
// closing or unbinding the endpoint has to close both kinds.
struct OT_ENDPOINT {
  int fd = -1;
  bool bound = false;
  Role role = Role::Idle;
  bool async = false;
  bool ackSends = false;
  OTNotifyProcPtr notifier = nullptr;
  void *context = nullptr;
  std::deque<Event> events;
  // what was announced, so each change is raised once
  bool dataAnnounced = false;
  // Also what lets OTRcvOrderlyDisconnect succeed.
  bool releaseAnnounced = false;
  // Set by a failed connect, read or send; from then on OTSnd answers kOTLookErr.
  bool resetAnnounced = false;
  // Stays set until OTListen is called, so a queue of waiting connections does not raise T_LISTEN
  // at each pump.
  bool listenAnnounced = false;
  // A send was refused or taken in part. This makes DeriveAll ask for writability, and it is
  // cleared when T_GODATA is raised.
  bool flowHeld = false;
  bool moreHeld = false;  // a send with T_MORE may have left bytes held back
  u32 qlen = 0;
  bool noDelay = false, reuseAddr = false;
  u32 keepAliveMinutes = 0;
  InetAddress local{}, remote{};
  std::vector<Waiting> waiting;
  OTSequence nextSequence = 1;
};

namespace {

bool gStarted = false;
int gEpoll = -1;
OT_PROVIDERS<OT_ENDPOINT> gEndpoints;
u32 gOtan = 0x10 | 0x1;
// While this is not empty, it replaces the machine's own interfaces.
std::vector<InetInterfaceInfo> gTestInterfaces;
OT_STATS gStats{};
// Events delivered by pumps since the last OT_WAIT, which does not sleep unless this is zero.
u32 gDeliveredSinceWait = 0;

// Leaves -1 in the caller's variable, so closing twice does nothing.
void CloseFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// InetAddress holds host and port in host byte order; this and ToSockaddr convert from and to the
// network order of the socket calls.
InetAddress FromSockaddr(const sockaddr_in &sa) {
  return InetAddress{kOT_AF_INET, ntohs(sa.sin_port), ntohl(sa.sin_addr.s_addr)};
}

sockaddr_in ToSockaddr(const InetAddress &a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.fPort);
  sa.sin_addr.s_addr = htonl(a.fHost);
  return sa;
}

void Watch(int fd) {
  if (gEpoll < 0 || fd < 0) return;
  epoll_event ev{};
  // Edge-triggered, so a socket that merely stays readable does not wake a sleeper again. Closing
  // a socket takes it out of the set, which is why there is no matching removal.
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  epoll_ctl(gEpoll, EPOLL_CTL_ADD, fd, &ev);
}

void Post(OT_ENDPOINT *ep, OTEventCode code, OTResult result) {
  ep->events.push_back(Event{code, result});
}

// A fresh connection record on the endpoint (accept, or a new socket).
void ResetConnectionMarks(OT_ENDPOINT *ep) {
  // listenAnnounced is left out because it belongs to the listener's queue; OTBind clears it
  // itself.
  ep->dataAnnounced = ep->releaseAnnounced = ep->resetAnnounced = ep->flowHeld = false;
}

OTResult ApplyOptions(OT_ENDPOINT *ep) {
  int one = 1;
  if (ep->reuseAddr && setsockopt(ep->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return kOTBadOptionErr;
  if (ep->noDelay && setsockopt(ep->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return kOTBadOptionErr;
  if (ep->keepAliveMinutes) {
    // Minutes become seconds, 2 giving 120, and serve both as the idle time before the first probe
    // and as the pause between probes.
    int idle = int(ep->keepAliveMinutes * 60);
    if (setsockopt(ep->fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
        setsockopt(ep->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(ep->fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle) != 0)
      return kOTBadOptionErr;
  }
  return kOTNoError;
}

bool Known(EndpointRef ref) { return gEndpoints.known(ref); }

// The connection ended on our side: the socket goes, the endpoint stays bound (as the
// platform's endpoint stays in its idle state until unbound).
void EndConnection(OT_ENDPOINT *ep) {
  CloseFd(ep->fd);
  ep->role = Role::Ended;
}

void AbortSocket(int &fd) {
  if (fd < 0) return;
  // Lingering for zero seconds makes close discard unsent data and reset the connection instead of
  // ending it in order.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  CloseFd(fd);
}

// ---- deriving events from the sockets' levels ---------------------------------------------

// A connect to a free port of this machine in the ephemeral range can meet itself (the
// kernel's simultaneous open), so a client would "reach" a server that is not there and hold
// its port. Such a connection is refused.
bool ConnectedToItself(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t sl = sizeof self, pl = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl) != 0) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0) return false;
  return self.sin_port == peer.sin_port && self.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void DeriveConnecting(OT_ENDPOINT *ep, short revents) {
  // Without one of these bits the connect is still under way.
  if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
  int err = 0;
  socklen_t len = sizeof err;
  // A non-blocking connect turns writable whether it worked or not; SO_ERROR tells which.
  if (getsockopt(ep->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0 && ConnectedToItself(ep->fd)) err = ECONNREFUSED;
  if (err == 0) {
    ep->role = Role::Connected;
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    // The kernel may have picked the local address during the connect, so it is read again.
    if (getsockname(ep->fd, reinterpret_cast<sockaddr *>(&sa), &sl) == 0) ep->local = FromSockaddr(sa);
    Post(ep, T_CONNECT, kOTNoError);
    return;
  }
  EndConnection(ep);
  ep->resetAnnounced = true;
  Post(ep, T_DISCONNECT, OT_ERR_FROM_ERRNO(err));
}

void DeriveConnected(OT_ENDPOINT *ep, short revents) {
  // While announced data is still unread, the peek is skipped, so an end of stream behind that
  // data is raised after the reader has emptied the socket. An error bit gets through regardless.
  if ((revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) && !(ep->dataAnnounced && !(revents & POLLERR))) {
    // Readable with no end or error in sight can only be data: the peek that tells data from
    // an end is made only where one may have come (it was a system call per read drained).
    const bool onlyData = (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == POLLIN;
    u8 b;
    // The peek leaves the byte for OTRcv. 0 means that the peer has finished sending, and a
    // negative result is sorted by errno below.
    ssize_t n = onlyData ? 1 : recv(ep->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      if (!ep->dataAnnounced) {
        ep->dataAnnounced = true;
        Post(ep, T_DATA, kOTNoError);
      }
    } else if (n == 0) {
      if (!ep->releaseAnnounced && !ep->resetAnnounced) {
        // The role stays Connected: the peer has ended its sending side, and this side may still
        // send.
        ep->releaseAnnounced = true;
        Post(ep, T_ORDREL, kOTNoError);
      }
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      if (!ep->resetAnnounced) {
        ep->resetAnnounced = true;
        Post(ep, T_DISCONNECT, OT_ERR_FROM_ERRNO(errno));
      }
    }
  }
  if ((revents & POLLOUT) && ep->flowHeld && !ep->resetAnnounced) {
    // Cleared before the event is posted, so one held send raises one T_GODATA, and POLLOUT is not
    // asked for until a send is held again.
    ep->flowHeld = false;
    ++gStats.goData;
    Post(ep, T_GODATA, kOTNoError);
  }
}

void DeriveListening(OT_ENDPOINT *ep, short revents) {
  if ((revents & POLLIN) && !ep->listenAnnounced) {
    ep->listenAnnounced = true;
    Post(ep, T_LISTEN, kOTNoError);
  }
}

void DeriveAll() {
  // The two lists run in parallel, fds[i] belonging to who[i]; endpoints without a socket or in
  // another role are left out of both.
  std::vector<pollfd> fds;
  std::vector<OT_ENDPOINT *> who;
  for (OT_ENDPOINT *ep : gEndpoints.open) {
    if (ep->fd < 0) continue;
    short want = 0;
    switch (ep->role) {
      case Role::Connecting: want = POLLOUT; break;
      // A socket with room to send is writable all the time, so POLLOUT is asked for just while a
      // send is held; otherwise poll would report it at each pump.
      case Role::Connected: want = short(POLLIN | POLLRDHUP | (ep->flowHeld ? POLLOUT : 0)); break;
      case Role::Listening: want = POLLIN; break;
      default: continue;
    }
    fds.push_back(pollfd{ep->fd, want, 0});
    who.push_back(ep);
  }
  // The zero timeout makes this a look, not a wait. A failed poll counts as no change, and the
  // next pump looks again.
  if (fds.empty() || poll(fds.data(), nfds_t(fds.size()), 0) <= 0) return;
  // The pointers in who stay valid through this loop, because the Derive functions queue events
  // and no notifier runs before Deliver.
  for (size_t i = 0; i < fds.size(); ++i) {
    OT_ENDPOINT *ep = who[i];
    short r = fds[i].revents;
    if (!r) continue;
    if (ep->role == Role::Connecting)
      DeriveConnecting(ep, r);
    else if (ep->role == Role::Connected)
      DeriveConnected(ep, r);
    else if (ep->role == Role::Listening)
      DeriveListening(ep, r);
  }
}

void DrainEpoll(int timeoutMs) {
  if (gEpoll < 0) return;
  epoll_event evs[64];
  // The wake-up is what counts: the reported events are dropped, since DeriveAll reads the sockets
  // itself. A full batch of 64 may leave more behind, so it is followed by another read that does
  // not sleep.
  int n = epoll_wait(gEpoll, evs, 64, timeoutMs);
  while (n == 64) n = epoll_wait(gEpoll, evs, 64, 0);
}

// Hands the endpoint's queued events to its notifier until one is refused.
u32 Deliver(OT_ENDPOINT *ep) {
  u32 n = 0;
  while (!ep->events.empty() && Known(ep)) {
    // Without a notifier the queue is emptied here, so OTLook can show such events no longer than
    // until the next pump.
    if (!ep->notifier) {
      ep->events.clear();
      break;
    }
    // Taken off before the call, so OTLook inside the notifier shows what comes next, and events
    // posted by it queue up behind.
    Event e = ep->events.front();
    ep->events.pop_front();
    // A false answer refuses the event. It goes back to the front, which keeps the order, and is
    // offered again at the next pump, unless the notifier closed the endpoint.
    if (!ep->notifier(ep->context, e.code, e.result, nullptr)) {
      if (Known(ep)) ep->events.push_front(e);
      ++gStats.refused;
      break;
    }
    ++gStats.delivered;
    ++n;
  }
  return n;
}

// The loop's wait found the set readable: it is drained here, so the wait sleeps again.
void LoopReady() {
  DrainEpoll(0);
  OT_PUMP();
}

}  // namespace

// ---- start and interfaces ------------------------------------------------------------------

bool InitOpenTransport() {
  // Starting again while started changes nothing and succeeds.
  if (gStarted) return true;
  gEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (gEpoll < 0) return false;
  gStarted = true;
  _OT_INET_ATTACH(gEpoll);
  LOOP_SET_WATCH(gEpoll, LoopReady);
  return true;
}

void CloseOpenTransport() {
  if (!gStarted) return;
  // The loop lets go of the descriptor before it is closed below, so it does not wait on a closed
  // one.
  LOOP_SET_WATCH(-1, nullptr);
  _OT_INET_CLOSE_ALL();
  while (!gEndpoints.open.empty()) OTCloseProvider(gEndpoints.open.back());
  CloseFd(gEpoll);
  gStarted = false;
}

bool OT_IS_STARTED() { return gStarted; }
u32 OT_GESTALT_OTAN() { return gOtan; }
void _OT_TEST_SET_OTAN(u32 value) {
  gOtan = value;
}

void _OT_TEST_SET_INTERFACES(const InetInterfaceInfo *list, s32 count) {
  // A count of zero or less empties the list, which brings the machine's own interfaces back.
  gTestInterfaces.assign(list, list + (count > 0 ? count : 0));
}

namespace {
std::vector<InetInterfaceInfo> MachineInterfaces() {
  // Kept apart so that loopback interfaces come last, and index 0 is another interface whenever
  // one is up.
  std::vector<InetInterfaceInfo> up, loop;
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return up;
  for (ifaddrs *a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    InetInterfaceInfo info{};
    info.fAddress = ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
    // The hardware address is a separate AF_PACKET entry under the same name, so a second walk
    // looks for it. If there is none, its length stays 0.
    for (ifaddrs *h = all; h; h = h->ifa_next)
      if (h->ifa_addr && h->ifa_addr->sa_family == AF_PACKET && std::strcmp(h->ifa_name, a->ifa_name) == 0) {
        auto *ll = reinterpret_cast<sockaddr_ll *>(h->ifa_addr);
        // Cut to the size of the field, so the copy cannot run past it.
        info.fHWAddrLen = std::min<u16>(ll->sll_halen, sizeof info.fHWAddr);
        std::memcpy(info.fHWAddr, ll->sll_addr, info.fHWAddrLen);
        break;
      }
    (a->ifa_flags & IFF_LOOPBACK ? loop : up).push_back(info);
  }
  freeifaddrs(all);
  up.insert(up.end(), loop.begin(), loop.end());
  return up;
}

// A reading begun ahead of the first question, on a thread of its own, and when it began.
std::future<std::vector<InetInterfaceInfo>> gAhead;
timespec gAheadAt{};

// The machine's list, read again when the last reading is a second old: callers walk it by
// index, one call per interface, and each reading is a netlink dump of every interface.
const std::vector<InetInterfaceInfo> &RecentInterfaces() {
  static std::vector<InetInterfaceInfo> list;
  static timespec readAt{};
  static bool read = false;
  // get waits for a reading still under way and empties the future. It is used for the first
  // question alone.
  if (!read && gAhead.valid()) {
    list = gAhead.get();
    // The age counts from the start of that reading, so a list fetched late is read again at once.
    readAt = gAheadAt;
    read = true;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // The whole seconds are compared, so a list read at 10.9 is renewed at 11.0.
  if (!read || now.tv_sec - readAt.tv_sec >= 1) {
    list = MachineInterfaces();
    readAt = now;
    read = true;
  }
  return list;
}
}  // namespace

void OT_READ_INTERFACES_AHEAD() {
  // A reading not fetched yet is still valid, and a second request does not start another.
  if (gAhead.valid()) return;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &gAheadAt);
  gAhead = std::async(std::launch::async, MachineInterfaces);
}

OTResult OTInetGetInterfaceInfo(InetInterfaceInfo *info, s32 index) {
  if (!info) return kOTBadReferenceErr;
  const std::vector<InetInterfaceInfo> &list = gTestInterfaces.empty() ? RecentInterfaces() : gTestInterfaces;
  // The default index maps to the first entry. An index past the end gives kOTNotSupportedErr,
  // which is how a caller walking the list finds its end.
  size_t i = index == kDefaultInetInterface ? 0 : size_t(index);
  if (index < kDefaultInetInterface || i >= list.size()) return kOTNotSupportedErr;
  *info = list[i];
  return kOTNoError;
}

// ---- endpoints -----------------------------------------------------------------------------

EndpointRef OTOpenEndpoint(const char *configuration, OTResult *err) {
  // Needs a started Open Transport and the configuration "tcp"; otherwise the answer is null and
  // err tells why. A new endpoint has no socket until OTBind or OTAccept gives it one.
  OTResult e = kOTNoError;
  OT_ENDPOINT *ep = nullptr;
  if (!gStarted)
    e = kOTOutStateErr;
  else if (!configuration || std::strcmp(configuration, "tcp") != 0)
    e = kOTBadConfigurationErr;
  else {
    ep = gEndpoints.add();
    _OT_NOTE_WORK();
  }
  if (err) *err = e;
  return ep;
}

OTResult OTCloseProvider(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  CloseFd(ref->fd);
  // Connections taken by OTListen but not accepted still belong to the listener and end with it.
  for (Waiting &w : ref->waiting) CloseFd(w.fd);
  gEndpoints.dispose(ref);
  return kOTNoError;
}

OTResult OTInstallNotifier(EndpointRef ref, OTNotifyProcPtr proc, void *context) {
  return OT_INSTALL_NOTIFIER(gEndpoints, ref, proc, context);
}

void OTRemoveNotifier(EndpointRef ref) {
  // Events still queued are dropped by the next pump, unless a new notifier is installed before
  // it.
  if (Known(ref)) ref->notifier = nullptr;
}

OTResult OTSetAsynchronous(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  // In this mode OTBind, OTUnbind, OTSndDisconnect and OTAccept also post a completion event.
  // OTConnect reports by event in both modes.
  ref->async = true;
  return kOTNoError;
}

OTResult OTSetSynchronous(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  ref->async = false;
  return kOTNoError;
}

// The sockets are created non-blocking, so there is nothing to switch.
OTResult OTSetNonBlocking(EndpointRef ref) { return Known(ref) ? kOTNoError : kOTBadReferenceErr; }

OTResult OTAckSends(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  ref->ackSends = true;
  return kOTNoError;
}

OTResult OTSetOption(EndpointRef ref, u32 option, u32 value) {
  if (!Known(ref)) return kOTBadReferenceErr;
  switch (option) {
    case kOT_OPT_TCP_NODELAY: ref->noDelay = value != 0; break;
    case kOT_OPT_KEEPALIVE: ref->keepAliveMinutes = value; break;
    case kOT_OPT_REUSEADDR: ref->reuseAddr = value != 0; break;
    default: return kOTBadOptionErr;
  }
  // Without a socket the value waits in the record until OTBind or OTAccept applies it.
  return ref->fd >= 0 ? ApplyOptions(ref) : kOTNoError;
}

OTResult OTBind(EndpointRef ref, const TBind *req, TBind *ret) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (ref->bound) return kOTOutStateErr;
  OTResult result = kOTNoError;
  ref->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (ref->fd < 0) return OT_ERR_FROM_ERRNO(errno);
  // No request means any address and a port chosen by the kernel; the one really bound is read
  // back below.
  InetAddress want = req ? req->addr : InetAddress{kOT_AF_INET, 0, 0};
  sockaddr_in sa = ToSockaddr(want);
  // The options come before bind, because SO_REUSEADDR has to be set by then to have an effect on
  // it.
  if ((result = ApplyOptions(ref)) == kOTNoError) {
    if (bind(ref->fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
      result = OT_ERR_FROM_ERRNO(errno);
    else if (req && req->qlen && listen(ref->fd, int(req->qlen)) != 0)
      result = OT_ERR_FROM_ERRNO(errno);
  }
  if (result != kOTNoError) {
    // bound stays false, so the caller may try OTBind again.
    CloseFd(ref->fd);
  } else {
    socklen_t sl = sizeof sa;
    getsockname(ref->fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    ref->local = FromSockaddr(sa);
    ref->bound = true;
    ref->qlen = req ? req->qlen : 0;
    // The queue length decides: with 0 the endpoint can connect, with more it listens.
    ref->role = ref->qlen ? Role::Listening : Role::Idle;
    ResetConnectionMarks(ref);
    ref->listenAnnounced = false;
    Watch(ref->fd);
    if (ret) {
      ret->addr = ref->local;
      ret->qlen = ref->qlen;
    }
  }
  // In asynchronous mode the call succeeds and the result of the options, bind and listen travels
  // in the event, even when it is an error.
  if (ref->async) Post(ref, T_BINDCOMPLETE, result);
  return ref->async ? kOTNoError : result;
}

OTResult OTUnbind(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (!ref->bound) return kOTOutStateErr;
  CloseFd(ref->fd);
  for (Waiting &w : ref->waiting) CloseFd(w.fd);
  ref->waiting.clear();
  ref->bound = false;
  ref->role = Role::Idle;
  if (ref->async) Post(ref, T_UNBINDCOMPLETE, kOTNoError);
  return kOTNoError;
}

OTResult OTConnect(EndpointRef ref, const TCall *snd, TCall *) {
  if (!Known(ref) || !snd) return kOTBadReferenceErr;
  // An Ended endpoint has no socket left; it must be unbound and bound again before it can
  // connect.
  if (!ref->bound || ref->fd < 0 || ref->role != Role::Idle) return kOTOutStateErr;
  ref->remote = snd->addr;
  sockaddr_in sa = ToSockaddr(snd->addr);
  ResetConnectionMarks(ref);
  int rc = connect(ref->fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  // An immediate connect does not pass through DeriveConnecting, so the test is made here as well.
  if (rc == 0 && ConnectedToItself(ref->fd)) {
    rc = -1;
    errno = ECONNREFUSED;
  }
  if (rc == 0) {
    ref->role = Role::Connected;
    Post(ref, T_CONNECT, kOTNoError);
  } else if (errno == EINPROGRESS) {
    ref->role = Role::Connecting;
  } else {
    // Saved first, because the close in EndConnection may change errno.
    int e = errno;
    EndConnection(ref);
    ref->resetAnnounced = true;
    Post(ref, T_DISCONNECT, OT_ERR_FROM_ERRNO(e));
  }
  // Success and failure both arrive as events, even when the outcome is known already, so the
  // caller is told that there is no answer yet.
  return kOTNoDataErr;
}

OTResult OTRcvConnect(EndpointRef ref, TCall *call) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (call) call->addr = ref->remote;
  return kOTNoError;
}

namespace {

// The buffer of a send or a receive as the kernel's vector: one piece, or an OTData chain
// (kNetbufDataIsOTData) of at most max pieces. Answers the bytes it covers.
OTByteCount message_of(const void *buf, OTByteCount n, iovec *iov, u32 max, msghdr *msg) {
  msg->msg_iov = iov;
  if (n != kNetbufDataIsOTData) {
    iov[0] = iovec{const_cast<void *>(buf), n};
    msg->msg_iovlen = 1;
    return n;
  }
  n = 0;
  // Counts on msg_iovlen being 0, as both callers clear the header. Pieces beyond max are left out
  // of the total, so a long chain is handled in part and the caller goes on from the count it
  // gets.
  for (const OTData *d = static_cast<const OTData *>(buf); d && msg->msg_iovlen < max; d = d->fNext) {
    iov[msg->msg_iovlen++] = iovec{const_cast<void *>(d->fData), d->fLen};
    n += d->fLen;
  }
  return n;
}

}  // namespace

OTResult OTSnd(EndpointRef ref, const void *buf, OTByteCount n, OTFlags flags) {
  if (!Known(ref)) return kOTBadReferenceErr;
  // kOTLookErr sends the caller to the events of a connection that has ended; kOTOutStateErr means
  // that there is none.
  if (ref->role != Role::Connected) return ref->role == Role::Ended ? kOTLookErr : kOTOutStateErr;
  if (ref->resetAnnounced) return kOTLookErr;
  iovec iov[kOT_SND_PIECES];
  msghdr msg{};
  n = message_of(buf, n, iov, kOT_SND_PIECES, &msg);
  const bool more = flags & T_MORE;
  // Sending nothing skips the call and counts as success. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE.
  ssize_t sent = n ? sendmsg(ref->fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0)) : 0;
  if (sent > 0) ref->moreHeld = more;  // a send without it pushed whatever was held
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ref->flowHeld = true;
      ++gStats.flowHeld;
      return kOTFlowErr;
    }
    int e = errno;
    if (!ref->resetAnnounced) {
      ref->resetAnnounced = true;
      Post(ref, T_DISCONNECT, OT_ERR_FROM_ERRNO(e));
    }
    return kOTLookErr;
  }
  // If 600 of 1000 bytes are taken, the answer is 600, and T_GODATA tells when the rest can be
  // tried.
  if (OTByteCount(sent) < n) {
    ref->flowHeld = true;
    ++gStats.flowHeld;
  }
  // sendmsg has copied the bytes into the kernel, so the buffer can be released at once.
  if (ref->ackSends && sent > 0) Post(ref, T_MEMORYRELEASED, OTResult(sent));
  return OTResult(sent);
}

OTResult OTRcv(EndpointRef ref, void *buf, OTByteCount n, OTFlags *flags) {
  if (flags) *flags = 0;
  if (!Known(ref)) return kOTBadReferenceErr;
  if (ref->role != Role::Connected) return ref->role == Role::Ended ? kOTLookErr : kOTOutStateErr;
  iovec iov[kOT_RCV_PIECES];
  msghdr msg{};
  n = message_of(buf, n, iov, kOT_RCV_PIECES, &msg);
  if (n == 0) return kOTNoError;
  ssize_t got = recvmsg(ref->fd, &msg, MSG_DONTWAIT);
  if (got > 0) {
    // A read that fills the buffer leaves dataAnnounced set: more may be waiting, and no new
    // T_DATA comes until the caller has read on to a short read or none.
    gStats.received += u64(got);
    // A short read took everything that was there.
    if (OTByteCount(got) < n) ref->dataAnnounced = false;
    return OTResult(got);
  }
  // Nothing was read, so the mark is cleared to let the next pump look at the socket again.
  ref->dataAnnounced = false;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kOTNoDataErr;
  return kOTLookErr;  // the release or the reset is derived by the next pump
}

// Clearing the cork option pushes the pending segments, whether a send held them or not.
OTResult OT_SND_PUSH(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (!ref->moreHeld || ref->fd < 0) return kOTNoError;
  ref->moreHeld = false;
  int off = 0;
  if (setsockopt(ref->fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off) != 0) return OT_ERR_FROM_ERRNO(errno);
  return kOTNoError;
}

OTResult OTCountDataBytes(EndpointRef ref, OTByteCount *n) {
  if (n) *n = 0;
  if (!Known(ref)) return kOTBadReferenceErr;
  if (ref->role != Role::Connected) return kOTOutStateErr;
  int avail = 0;
  if (ioctl(ref->fd, FIONREAD, &avail) != 0) return OT_ERR_FROM_ERRNO(errno);
  if (avail <= 0) {
    // An empty socket lets T_DATA be raised again. At the end of the stream the count is also
    // zero, and the next pump then finds the end.
    ref->dataAnnounced = false;
    return kOTNoDataErr;
  }
  if (n) *n = OTByteCount(avail);
  return kOTNoError;
}

OTResult OTSndOrderlyDisconnect(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (ref->role != Role::Connected) return kOTOutStateErr;
  // This ends the sending side alone; the endpoint stays Connected and can still receive.
  if (shutdown(ref->fd, SHUT_WR) != 0) return OT_ERR_FROM_ERRNO(errno);
  return kOTNoError;
}

OTResult OTRcvOrderlyDisconnect(EndpointRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  return ref->releaseAnnounced ? kOTNoError : kOTOutStateErr;
}

OTResult OTSndDisconnect(EndpointRef ref, const TCall *call) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (ref->role == Role::Listening) {
    // On a listener this turns away one waiting connection, chosen by its sequence number, and the
    // listener goes on.
    if (!call) return kOTBadSequenceErr;
    auto it = std::find_if(ref->waiting.begin(), ref->waiting.end(),
                           [&](const Waiting &w) { return w.sequence == call->sequence; });
    if (it == ref->waiting.end()) return kOTBadSequenceErr;
    AbortSocket(it->fd);
    ref->waiting.erase(it);
    return kOTNoError;
  }
  if (ref->role != Role::Connected && ref->role != Role::Connecting) return kOTOutStateErr;
  AbortSocket(ref->fd);
  ref->role = Role::Ended;
  if (ref->async) Post(ref, T_DISCONNECTCOMPLETE, kOTNoError);
  return kOTNoError;
}

OTResult OTRcvDisconnect(EndpointRef ref, TDiscon *discon) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (discon) *discon = TDiscon{0, 0};
  // After a reset found by a send or by the pump the role is still Connected; the socket is closed
  // here, when the caller takes note of it.
  if (ref->role == Role::Connected) EndConnection(ref);
  return kOTNoError;
}

OTResult OTLook(EndpointRef ref) {
  if (!Known(ref) || ref->events.empty()) return 0;
  // The event stays queued, as Deliver is what removes it.
  return OTResult(ref->events.front().code);
}

OTResult OTListen(EndpointRef ref, TCall *call) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (ref->role != Role::Listening) return kOTOutStateErr;
  ref->listenAnnounced = false;  // the next waiting connection is announced by the next pump
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  int fd = accept4(ref->fd, reinterpret_cast<sockaddr *>(&sa), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? kOTNoDataErr : OT_ERR_FROM_ERRNO(errno);
  // The kernel has accepted the connection already. It is held under this number until OTAccept or
  // OTSndDisconnect takes it.
  Waiting w{ref->nextSequence++, fd, FromSockaddr(sa)};
  ref->waiting.push_back(w);
  if (call) {
    call->addr = w.addr;
    call->sequence = w.sequence;
  }
  return kOTNoError;
}

OTResult OTAccept(EndpointRef listener, EndpointRef acceptor, const TCall *call) {
  if (!Known(listener) || !Known(acceptor) || !call) return kOTBadReferenceErr;
  auto it = std::find_if(listener->waiting.begin(), listener->waiting.end(),
                         [&](const Waiting &w) { return w.sequence == call->sequence; });
  if (it == listener->waiting.end()) return kOTBadSequenceErr;
  // Tested before the waiting entry is touched, so a refused connection can still go to another
  // endpoint.
  if (acceptor->bound || acceptor->fd >= 0) return kOTOutStateErr;
  acceptor->fd = it->fd;
  acceptor->remote = it->addr;
  // The descriptor now belongs to the acceptor. The entry is gone after this, so its fields are
  // read first.
  listener->waiting.erase(it);
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  if (getsockname(acceptor->fd, reinterpret_cast<sockaddr *>(&sa), &sl) == 0) acceptor->local = FromSockaddr(sa);
  acceptor->bound = true;
  acceptor->role = Role::Connected;
  ResetConnectionMarks(acceptor);
  ApplyOptions(acceptor);
  // Data that came before this is not missed, since the pump reads levels and not the edges of the
  // set.
  Watch(acceptor->fd);
  Post(acceptor, T_PASSCON, kOTNoError);
  if (listener->async) Post(listener, T_ACCEPTCOMPLETE, kOTNoError);
  return kOTNoError;
}

OTResult OTGetProtAddress(EndpointRef ref, TBind *bound, TBind *peer) {
  if (!Known(ref)) return kOTBadReferenceErr;
  if (bound) *bound = TBind{ref->local, ref->qlen};
  if (peer) *peer = TBind{ref->remote, 0};
  return kOTNoError;
}

// ---- the pump ------------------------------------------------------------------------------

// The pump reads the sockets' levels, so it needs nothing from the epoll set: draining it is
// for the waits that sleep on it (the loop's wait, OT_WAIT), which drain it themselves. An
// idle pass so makes no call of its own here.
u32 OT_PUMP() {
  if (!gStarted) return 0;
  // Deriving comes first, so a change found now reaches its notifier in the same pass.
  DeriveAll();
  u32 n = _OT_INET_DELIVER();
  // A notifier may open or close endpoints: walk a copy and skip the ones that went.
  std::vector<OT_ENDPOINT *> all = gEndpoints.open;
  for (OT_ENDPOINT *ep : all)
    if (Known(ep)) n += Deliver(ep);
  gDeliveredSinceWait += n;
  return n;
}

void OT_WAIT(double seconds) {
  if (!gStarted) return;
  OT_PUMP();
  // If events were delivered since the last wait, the caller gets to act on them before any sleep.
  if (gDeliveredSinceWait == 0 && seconds > 0) {
    // Seconds become milliseconds rounded to the nearest, so 0.25 gives 250. The second pump
    // delivers what ended the sleep.
    DrainEpoll(int(seconds * 1000.0 + 0.5));
    OT_PUMP();
  }
  gDeliveredSinceWait = 0;
}

int OT_READY_FD() { return gEpoll; }

namespace {
void (*gWorkProc)() = nullptr;
}

bool OT_HAS_WORK() { return gStarted && (!gEndpoints.open.empty() || _OT_INET_BUSY()); }

void OT_SET_WORK_PROC(void (*proc)()) { gWorkProc = proc; }

void _OT_NOTE_WORK() {
  // Without a proc the news is dropped; OT_HAS_WORK gives the same answer to a caller that asks.
  if (gWorkProc) gWorkProc();
}

void _OT_TEST_POST(EndpointRef ref, OTEventCode code, OTResult result) {
  if (Known(ref)) Post(ref, code, result);
}

void OT_GET_STATS(OT_STATS *out) {
  if (out) *out = gStats;
}
