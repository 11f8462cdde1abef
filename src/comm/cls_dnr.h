// Name resolution of peer addresses, one request at a time, and the "DNR-Cache.dat" cache.
//
// Model: a resolution fills a TCP/IP CLS_ADR's addresses, their texts and the resolved name
// from its host text (forward; port 25 through the host's mail exchangers, lowest preference
// first), or the resolved name from a dotted host text (reverse). "127.0.0.1", "localhost"
// and dotted hosts are answered at once, real answers of the last 7 days from the cache;
// everything else becomes a request at the end of a first-in, first-out queue. Only the
// first request advances, one state per CLS_DNR_IDLE (the communications idle hook "User"
// calls it every pass while a request is queued, and rests until the next one is queued),
// its lookups running on the internet-services provider of the Open Transport stand-in,
// whose notifier (delivered by the pump on the main thread) stores the result and clears the
// busy flag in gCLSDATA.
//
// The cache is keyed on what was asked: a forward entry answers only the same host text (or,
// outside port 25, its resolved name) and the same port; a reverse entry (its host text is
// dotted) only the same address. Only answers with result 0 are stored. The file is outside
// input: one that does not parse whole is refused with a log line and written afresh.
//
// Main thread only. Failures end in a result for the callback, logged as "[OT DNR]".
#pragma once

#include <cstddef>

#include "cls_utils.h"
#include "qx_date.h"
#include "qx_mem.h"
#include "qx_types.h"

enum : u8 {
  kCLS_DNR_FORWARD = 0,
  kCLS_DNR_REVERSE = 1,
};

// Results (0 = resolved).
enum : s32 {
  kCLS_DNR_OK = 0,
  kCLS_DNR_ERR_NOT_FOUND = 100,
  kCLS_DNR_ERR_BAD_NAME = 101,
  kCLS_DNR_ERR_TIMEOUT = 102,
  kCLS_DNR_ERR_FAILED = 103,
};

// Request states.
enum : s16 {
  kCLS_DNR_STATE_START = 0,      // forward: mail exchangers for port 25, else the host
  kCLS_DNR_STATE_MX_WAIT = 1,
  kCLS_DNR_STATE_LOOKUP_1 = 2,   // 2, 4, 6, 8: start the lookup of name 1 to 4
  kCLS_DNR_STATE_WAIT_1 = 3,     // 3, 5, 7, 9: wait for it
  kCLS_DNR_STATE_REVERSE = 10,
  kCLS_DNR_STATE_REVERSE_WAIT = 11,
  kCLS_DNR_STATE_FINISH = 12,
  kCLS_DNR_STATE_DONE = 13,
};

constexpr s32 kCLS_DNR_TIMEOUT_SECONDS = 120;
constexpr u32 kCLS_DNR_LIFETIME_DAYS = 7;
constexpr u16 kCLS_DNR_MX_PORT = 25;
constexpr int kCLS_DNR_NAMES = 4;

// The placeholder name of a reverse lookup that found nothing.
constexpr const char *kCLS_DNR_UNKNOWN_NAME = "unknown.machine.name";

// (resolved address, result, context): the address is the request's copy; take what is needed.
using CLS_DNR_CALLBACK = void (*)(const CLS_ADR *adr, s32 result, void *context);

struct CLS_DNR_REQUEST {
  MEM_LLD links;
  CLS_ADR adr;
  s32 timeout;  // tick mark, 0 until the request is current
  s16 result;
  s16 state;
  CLS_DNR_CALLBACK callback;  // null once the caller let go
  void *context;
};

struct CLS_DNR_CACHE_ENTRY {
  CLS_ADR adr;
  QXT_TIME stored;
  u32 lifetimeDays;
};
constexpr u32 kCLS_DNR_CACHE_ENTRY_SIZE = 468;

// Synchronous: true when the record was resolved. False at once without TCP/IP, and when the
// user cancels (the record is left unresolved; the request finishes later on its own and
// writes nothing into the record).
bool CLS_DNR_RESOLVE_ADRES(CLS_ADR *adr, u8 reverse);
// Always true; callback is called exactly once, before this returns or from CLS_DNR_IDLE.
bool CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR *adr, u8 reverse, CLS_DNR_CALLBACK callback, void *context);
void CLS_DNR_IDLE();
void CLS_DNR_CACHE_READ();
void CLS_DNR_CACHE_WRITE();

// The queue (tests look at it) and its length.
extern CLS_DNR_REQUEST *gDNRQ;
u32 CLS_DNR_OUTSTANDING();

// The cache's entries in memory (gCLSDATA->dnrCache) and their count.
CLS_DNR_CACHE_ENTRY *CLS_DNR_CACHE_ENTRIES(u32 *count);

// The cache file's bytes parsed: false (with why) unless they hold a whole valid file; today
// is the day number entries may not be stored after. Entries are a block for MEM_DISPOSE_PTR.
bool CLS_DNR_CACHE_PARSE(const u8 *data, size_t size, s32 today, CLS_DNR_CACHE_ENTRY **entries, u32 *count,
                         const char **why);

// For the communications layer: the provider is opened with Open Transport and closed before
// it; the queue goes with the state.
void _CLS_DNR_START();
void _CLS_DNR_KILL();
