// Open Transport stand-in, internet services: providers on the main thread, one resolver thread
// for the process, and the system's lookups behind a replaceable back end.
#include "resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ot_providers.h"

namespace {

enum class Kind { Name, Address, MailExchange };

// One call: asked on the main thread, answered on the resolver thread, delivered by the pump.
struct Job {
  OT_INET_SERVICES *owner = nullptr;  // null once abandoned (main thread only)
  const OT_INET_BACKEND *backend = nullptr;
  Kind kind = Kind::Name;
  std::string name;
  u32 host = 0;
  // the caller's buffers, written only by the pump
  InetHostInfo *hostOut = nullptr;
  char *nameOut = nullptr;
  u16 *countOut = nullptr;
  InetMailExchange *mxOut = nullptr;
  // the answer
  OTResult result = kOTNoError;
  std::string canonical;
  std::vector<u32> addresses;
  std::vector<InetMailExchange> mx;
};

// The resolver thread and what it shares with the main thread. Made once and kept for the
// process: the thread sleeps while idle and may still be inside the system's lookup when the
// program ends, so nothing it touches is ever freed.
struct Worker {
  std::mutex lock;
  std::condition_variable work;
  std::deque<Job *> asked;  // guarded by lock
  std::vector<Job *> done;  // guarded by lock
  std::atomic<bool> answered{false};
  int wakeFd = -1;
  bool running = false;  // main thread only
};

Worker *gWorker = nullptr;
OT_PROVIDERS<OT_INET_SERVICES> gProviders;
const OT_INET_BACKEND *gBackend = nullptr;

}  // namespace

struct OT_INET_SERVICES {
  OTNotifyProcPtr notifier = nullptr;
  void *context = nullptr;
  Job *current = nullptr;
};

namespace {

// ---- the system's back end -----------------------------------------------------------------

OTResult FromAddrInfoError(int e) {
  switch (e) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kOTNoDataErr;
    default:
      return kOTSysErrorErr;
  }
}

OTResult SystemNameToAddresses(const std::string &name, std::string *canonical, std::vector<u32> *addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo *all = nullptr;
  if (int e = getaddrinfo(name.c_str(), nullptr, &hints, &all)) return FromAddrInfoError(e);
  for (addrinfo *a = all; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    u32 ip = ntohl(reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr.s_addr);
    if (std::find(addresses->begin(), addresses->end(), ip) == addresses->end()) addresses->push_back(ip);
  }
  *canonical = all && all->ai_canonname ? all->ai_canonname : name;
  freeaddrinfo(all);
  return addresses->empty() ? kOTNoDataErr : kOTNoError;
}

OTResult SystemAddressToName(u32 host, std::string *name) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(host);
  char text[NI_MAXHOST];
  if (int e = getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, text, sizeof text, nullptr, 0, NI_NAMEREQD))
    return FromAddrInfoError(e);
  *name = text;
  return kOTNoError;
}

// The MX records of the answer section; other records (and ones that do not parse) are skipped.
void ParseMailExchangers(const u8 *answer, int length, std::vector<InetMailExchange> *answers) {
  ns_msg msg;
  if (ns_initparse(answer, length, &msg) != 0) return;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3) continue;
    InetMailExchange mx{};
    mx.preference = ns_get16(ns_rr_rdata(rr));
    if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + 2, mx.exchange, sizeof mx.exchange) < 0)
      continue;
    answers->push_back(mx);
  }
}

OTResult SystemMailExchange(const std::string &name, std::vector<InetMailExchange> *answers) {
  struct __res_state state {};
  if (res_ninit(&state) != 0) return kOTSysErrorErr;
  std::vector<u8> answer(65536);
  const int n = res_nquery(&state, name.c_str(), ns_c_in, ns_t_mx, answer.data(), int(answer.size()));
  const int herr = state.res_h_errno;
  res_nclose(&state);
  if (n < 0) return herr == HOST_NOT_FOUND || herr == NO_DATA ? kOTNoDataErr : kOTSysErrorErr;
  ParseMailExchangers(answer.data(), n, answers);
  return answers->empty() ? kOTNoDataErr : kOTNoError;
}

const OT_INET_BACKEND kSystemBackend = {
    .nameToAddresses = SystemNameToAddresses,
    .addressToName = SystemAddressToName,
    .mailExchange = SystemMailExchange,
};

// ---- the resolver thread -------------------------------------------------------------------

void Answer(Job *job) {
  const OT_INET_BACKEND *b = job->backend;
  switch (job->kind) {
    case Kind::Name:
      job->result = OT_INET_NAME_IS_VALID(job->name) ? b->nameToAddresses(job->name, &job->canonical, &job->addresses)
                                                     : kOTBadNameErr;
      break;
    case Kind::Address:
      job->result = b->addressToName(job->host, &job->canonical);
      break;
    case Kind::MailExchange:
      job->result = OT_INET_NAME_IS_VALID(job->name) ? b->mailExchange(job->name, &job->mx) : kOTBadNameErr;
      break;
  }
}

void Run(Worker *w) {
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->work.wait(hold, [w] { return !w->asked.empty(); });
    Job *job = w->asked.front();
    w->asked.pop_front();
    hold.unlock();
    Answer(job);
    hold.lock();
    w->done.push_back(job);
    w->answered.store(true, std::memory_order_release);
    const u64 one = 1;
    if (write(w->wakeFd, &one, sizeof one) < 0) {
      // the counter is full, so the pump is woken already
    }
  }
}

// The record and its wake-up are made with the pump; the thread only with the first lookup,
// so that a program that looks nothing up stays one thread (each descriptor its idle wait
// polls then costs the kernel no reference count).
Worker *TheWorker() {
  if (gWorker) return gWorker;
  auto *w = new Worker;
  w->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (w->wakeFd < 0) {
    delete w;
    return nullptr;
  }
  gWorker = w;
  return w;
}

Worker *RunningWorker() {
  Worker *w = TheWorker();
  if (w && !w->running) {
    std::thread(Run, w).detach();
    w->running = true;
  }
  return w;
}

bool Known(InetSvcRef ref) { return gProviders.known(ref); }

OTResult Ask(InetSvcRef ref, Job *job) {
  if (!Known(ref) || !OT_IS_STARTED()) {
    delete job;
    return kOTBadReferenceErr;
  }
  if (ref->current) {
    delete job;
    return kOTStateChangeErr;
  }
  Worker *w = RunningWorker();
  if (!w) {
    delete job;
    return kOTSysErrorErr;
  }
  job->owner = ref;
  job->backend = gBackend ? gBackend : &kSystemBackend;
  ref->current = job;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->asked.push_back(job);
  }
  w->work.notify_one();
  _OT_NOTE_WORK();
  return kOTNoError;
}

void CopyText(const std::string &s, char *out) {
  const size_t n = std::min<size_t>(s.size(), kMaxHostNameLen);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

// Into the caller's buffers; answers the completion event and the cookie.
OTEventCode Fill(Job *job, void **cookie) {
  switch (job->kind) {
    case Kind::Name: {
      *job->hostOut = InetHostInfo{};
      CopyText(job->canonical, job->hostOut->name);
      for (size_t i = 0; i < job->addresses.size() && i < kMaxHostAddrs; ++i) job->hostOut->addrs[i] = job->addresses[i];
      *cookie = job->hostOut;
      return T_DNRSTRINGTOADDRCOMPLETE;
    }
    case Kind::Address:
      CopyText(job->result == kOTNoError ? job->canonical : std::string(), job->nameOut);
      *cookie = job->nameOut;
      return T_DNRADDRTONAMECOMPLETE;
    case Kind::MailExchange: {
      const u16 n = u16(std::min<size_t>(job->mx.size(), *job->countOut));
      std::copy_n(job->mx.begin(), n, job->mxOut);
      *job->countOut = n;
      *cookie = job->mxOut;
      return T_DNRMAILEXCHANGECOMPLETE;
    }
  }
  return 0;
}

}  // namespace

// ---- providers -----------------------------------------------------------------------------

InetSvcRef OTOpenInternetServices(OTResult *err) {
  InetSvcRef ref = nullptr;
  OTResult e = kOTNoError;
  if (!OT_IS_STARTED()) {
    e = kOTOutStateErr;
  } else {
    ref = gProviders.add();
  }
  if (err) *err = e;
  return ref;
}

OTResult OTCloseProvider(InetSvcRef ref) {
  if (!Known(ref)) return kOTBadReferenceErr;
  OT_INET_ABANDON(ref);
  gProviders.dispose(ref);
  return kOTNoError;
}

OTResult OTInstallNotifier(InetSvcRef ref, OTNotifyProcPtr proc, void *context) {
  return OT_INSTALL_NOTIFIER(gProviders, ref, proc, context);
}

OTResult OTInetStringToAddress(InetSvcRef ref, const char *name, InetHostInfo *out) {
  if (!name || !out) return kOTBadReferenceErr;
  auto *job = new Job;
  job->kind = Kind::Name;
  job->name = name;
  job->hostOut = out;
  return Ask(ref, job);
}

OTResult OTInetAddressToName(InetSvcRef ref, u32 host, char out[kMaxHostNameLen + 1]) {
  if (!out) return kOTBadReferenceErr;
  auto *job = new Job;
  job->kind = Kind::Address;
  job->host = host;
  job->nameOut = out;
  return Ask(ref, job);
}

OTResult OTInetMailExchange(InetSvcRef ref, const char *name, u16 *count, InetMailExchange *out) {
  if (!name || !count || (*count && !out)) return kOTBadReferenceErr;
  auto *job = new Job;
  job->kind = Kind::MailExchange;
  job->name = name;
  job->countOut = count;
  job->mxOut = out;
  return Ask(ref, job);
}

void OT_INET_ABANDON(InetSvcRef ref) {
  if (!Known(ref) || !ref->current) return;
  ref->current->owner = nullptr;  // the pump frees it when it comes back
  ref->current = nullptr;
}

void _OT_TEST_SET_INET_BACKEND(const OT_INET_BACKEND *backend) { gBackend = backend; }

bool OT_INET_NAME_IS_VALID(const std::string &name) {
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.size() > 253) return false;
  size_t label = 0;
  for (char c : n) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || ++label > 63) return false;
  }
  return label > 0;
}

// ---- the pump's side -----------------------------------------------------------------------

void _OT_INET_ATTACH(int epollFd) {
  Worker *w = TheWorker();
  if (!w || epollFd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = w->wakeFd;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, w->wakeFd, &ev);
}

u32 _OT_INET_DELIVER() {
  Worker *w = gWorker;
  if (!w || !w->answered.load(std::memory_order_acquire)) return 0;
  u64 count = 0;
  if (read(w->wakeFd, &count, sizeof count) < 0) {
    // nothing to read: another pump took the wake-up
  }
  std::vector<Job *> in;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    in.swap(w->done);
    w->answered.store(false, std::memory_order_relaxed);
  }
  u32 delivered = 0;
  for (Job *job : in) {
    OT_INET_SERVICES *owner = job->owner;
    if (owner && Known(owner) && owner->current == job) {
      owner->current = nullptr;
      void *cookie = nullptr;
      const OTEventCode code = Fill(job, &cookie);
      if (owner->notifier) owner->notifier(owner->context, code, job->result, cookie);
      ++delivered;
    }
    delete job;
  }
  return delivered;
}

bool _OT_INET_BUSY() {
  if (gWorker && gWorker->answered.load(std::memory_order_acquire)) return true;
  return std::ranges::any_of(gProviders.open, [](const OT_INET_SERVICES *p) { return p->current; });
}

void _OT_INET_CLOSE_ALL() {
  while (!gProviders.open.empty()) OTCloseProvider(gProviders.open.back());
}
