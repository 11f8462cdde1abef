// Open Transport stand-in, internet services: forward (name to addresses), reverse (address to
// name) and mail-exchange lookups, with the platform's call names and completion events.
//
// Model: a provider runs one call at a time. A call returns at once; the lookup itself runs on
// the one resolver thread of the process (getaddrinfo, getnameinfo, a DNS query for MX
// records), which sleeps on a condition variable while there is nothing to look up. Its
// answer waits in the stand-in's own record until OT_PUMP, on the main thread, copies it into
// the caller's buffers and calls the provider's notifier with the completion event. The
// thread wakes the pump through the readiness descriptor (OT_READY_FD), so the event loop's
// wait and OT_WAIT return when an answer is in.
//
// Closing a provider, or abandoning its call, drops the answer that is still under way: no
// caller buffer is ever written after that.
//
// Errors: kOTNoDataErr for no such name or no address, kOTBadNameErr for a name that cannot
// be looked up, kOTSysErrorErr for any other failure (the resolver unreachable).
#pragma once

#include <string>
#include <vector>

#include "ot.h"

enum : OTEventCode {
  T_DNRSTRINGTOADDRCOMPLETE = 0x10000001,
  T_DNRADDRTONAMECOMPLETE = 0x10000002,
  T_DNRMAILEXCHANGECOMPLETE = 0x10000004,
};

constexpr OTResult kOTSysErrorErr = -3157;
constexpr OTResult kOTBadNameErr = -3170;

constexpr int kMaxHostAddrs = 10;
constexpr int kMaxHostNameLen = 255;

struct InetHostInfo {
  char name[kMaxHostNameLen + 1];  // the canonical name found
  u32 addrs[kMaxHostAddrs];        // IPv4, host order; 0 ends the list
};

struct InetMailExchange {
  u16 preference;
  char exchange[kMaxHostNameLen + 1];
};

struct OT_INET_SERVICES;
using InetSvcRef = OT_INET_SERVICES *;

// Needs InitOpenTransport.
InetSvcRef OTOpenInternetServices(OTResult *err);
OTResult OTCloseProvider(InetSvcRef ref);
OTResult OTInstallNotifier(InetSvcRef ref, OTNotifyProcPtr proc, void *context);
// Each answers kOTNoError when the lookup started (the completion event follows, its cookie
// the caller's buffer) or kOTStateChangeErr while the provider's previous call is under way.
OTResult OTInetStringToAddress(InetSvcRef ref, const char *name, InetHostInfo *out);
OTResult OTInetAddressToName(InetSvcRef ref, u32 host, char out[kMaxHostNameLen + 1]);
// *count: room in out on entry, answers found on completion (in the order the server gave).
OTResult OTInetMailExchange(InetSvcRef ref, const char *name, u16 *count, InetMailExchange *out);
// The call under way is given up: its answer is dropped, and the provider takes a new call.
void OT_INET_ABANDON(InetSvcRef ref);

// Where the lookups go: the system's resolver, or a script in tests. Called on the resolver
// thread; a name reaches it only when it is a name that can be looked up.
struct OT_INET_BACKEND {
  OTResult (*nameToAddresses)(const std::string &name, std::string *canonical, std::vector<u32> *addresses);
  OTResult (*addressToName)(u32 host, std::string *name);
  OTResult (*mailExchange)(const std::string &name, std::vector<InetMailExchange> *answers);
};
// Null restores the system's. Calls already under way finish with the back end they began with.
void _OT_TEST_SET_INET_BACKEND(const OT_INET_BACKEND *backend);
// True when the text can be a host name (1 to 253 characters besides one trailing dot, labels
// of 1 to 63 printable characters without spaces).
bool OT_INET_NAME_IS_VALID(const std::string &name);

// For the stand-in's pump: joins the readiness set, delivers the answers that are in, closes
// every provider.
void _OT_INET_ATTACH(int epollFd);
u32 _OT_INET_DELIVER();
// A lookup is asked and not yet handed to its notifier.
bool _OT_INET_BUSY();
void _OT_INET_CLOSE_ALL();
