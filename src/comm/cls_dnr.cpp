// Name resolution: the answers given at once, the request queue and its state machine over the
// internet-services provider, and the "DNR-Cache.dat" cache.
#include "cls_dnr.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cls_core.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_files_io.h"
#include "qx_menus.h"
#include "qx_str.h"
#include "resolver.h"

// Carries a lookup from the caller's record to an answer without blocking on the network. Both
// resolve functions enter through begin_lookup, which answers on the spot or appends a request
// holding its own copy of the record. step_requests then moves the current request from state to
// state, called by the idle function or by the loop of a synchronous caller, until finish_request
// caches the answer, unlinks the request and calls back. Requests share one work area and one
// result and busy pair in gCLSDATA, so a second one must not start before the current one is
// finished.
CLS_DNR_REQUEST *gDNRQ = nullptr;

namespace {

constexpr u32 kTagCASH = FOURCC("CASH");
constexpr u16 kBusyCursor = 2000;  // shown while a synchronous resolution waits
constexpr u8 kCacheName[] = "\x0D" "DNR-Cache.dat";
constexpr size_t kNameRoom = kMaxHostNameLen + 1;

// Points into gDNRQ at the request that owns the work area below, null between requests. Whoever
// frees that request must clear this too, or step_requests would go on with freed memory.
CLS_DNR_REQUEST *gCurrent = nullptr;
u32 gOutstanding = 0;
InetSvcRef gInet = nullptr;

// The work area of the current request.
InetMailExchange gExchangers[kCLS_DNR_NAMES];
// Goes both ways: start_forward sets it to the room in gExchangers before the query, and
// exchangers_done reads it as the number of answers received.
u16 gExchangerCount = 0;
char gNames[kCLS_DNR_NAMES][kNameRoom];
int gNameCount = 0;
InetHostInfo gHostInfo;
char gReverseName[kNameRoom];

void log_line(const char *text, s32 code) {
  QX_CORE_MESSAGE(QXP(text), code, QXP("CLS_DNR_IDLE"), QXP("QX"), 0, code ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

bool same_text(ConstStringPtr a, ConstStringPtr b) { return STR_COMPARE(a, b) == 0; }

void set_dotted_texts(CLS_ADR *a) {
  for (int i = 0; i < 4; ++i) {
    Str255 t;
    CLS_IP2IPS(a->address[i], t);
    STR_SLOT_COPY(a->addressText[i], 33, t);
  }
}

void clear_answer(CLS_ADR *a) {
  a->resolved = 0;
  std::memset(a->address, 0, sizeof a->address);
  std::memset(a->addressText, 0, sizeof a->addressText);
  std::memset(a->resolvedName, 0, sizeof a->resolvedName);
}

// The provider's completions: the result and the end of the busy time, nothing else.
bool notifier(void *context, OTEventCode code, OTResult result, void *) {
  auto *data = static_cast<CLS_DATA *>(context);
  if (!data) return true;
  // An event with any other code also ends the wait, but as a failure: a bad name stays one and
  // everything else, even a zero result, becomes "no data".
  if (code == T_DNRSTRINGTOADDRCOMPLETE || code == T_DNRADDRTONAMECOMPLETE || code == T_DNRMAILEXCHANGECOMPLETE)
    data->dnrResult = result;
  else
    data->dnrResult = result == kOTBadNameErr ? kOTBadNameErr : kOTNoDataErr;
  data->dnrBusy = 0;
  return true;
}

// ---- the cache -----------------------------------------------------------------------------

u32 cache_count() { return gCLSDATA && gCLSDATA->dnrCache ? MEM_GET_SIZE_PTR(gCLSDATA->dnrCache) / sizeof(CLS_DNR_CACHE_ENTRY) : 0; }

// Does not test gCLSDATA as cache_count does, so callers check it first. The pointer is good only
// until an entry is added or removed, since the block may then move or go.
CLS_DNR_CACHE_ENTRY *cache_entries() { return static_cast<CLS_DNR_CACHE_ENTRY *>(gCLSDATA->dnrCache); }

s32 today_number() {
  QXT_TIME now;
  QXT_GET(&now);
  return now.day;
}

// Needs index < n, as n - index - 1 is unsigned and would wrap. With 4 entries and index 1, the
// last 2 move down one place. Removing the last entry frees the block, which cache_count then
// reports as 0.
void remove_entry(u32 index) {
  const u32 n = cache_count();
  CLS_DNR_CACHE_ENTRY *e = cache_entries();
  std::memmove(&e[index], &e[index + 1], (n - index - 1) * sizeof *e);
  if (n == 1)
    MEM_DISPOSE_PTR(&gCLSDATA->dnrCache);
  else
    MEM_SET_SIZE_PTR(&gCLSDATA->dnrCache, (n - 1) * u32(sizeof *e));
}

// Entries past their lifetime go; the file is written once when any went.
void purge_cache() {
  const s32 today = today_number();
  bool removed = false;
  // Backwards, because remove_entry shifts the later entries down: those have been checked
  // already, so none is skipped.
  for (u32 i = cache_count(); i-- > 0;) {
    const CLS_DNR_CACHE_ENTRY &e = cache_entries()[i];
    // An entry stored on day 100 with 7 days still answers on day 107 and goes on day 108. A
    // lifetime of 0 would never run out. The sum is taken in 64 bits so that a large lifetime
    // cannot overflow it.
    if (e.lifetimeDays != 0 && s64(e.stored.day) + e.lifetimeDays < today) {
      remove_entry(i);
      removed = true;
    }
  }
  if (removed) CLS_DNR_CACHE_WRITE();
}

// A dotted host marks a reverse answer because begin_lookup answers dotted forward hosts itself
// and never queues them, so they never reach store_answer.
bool is_reverse_entry(const CLS_DNR_CACHE_ENTRY &e) { return CLS_IS_REAL_IP(e.adr.host); }

bool answers_for(const CLS_DNR_CACHE_ENTRY &e, const CLS_ADR *a, u8 reverse) {
  if (reverse) return is_reverse_entry(e) && e.adr.address[0] == a->address[0];
  if (is_reverse_entry(e) || e.adr.port != a->port) return false;
  // A mail-exchange answer holds the exchangers' addresses, never those of its resolved name.
  return same_text(e.adr.host, a->host) || (a->port != kCLS_DNR_MX_PORT && same_text(e.adr.resolvedName, a->host));
}

bool answer_from_cache(CLS_ADR *a, u8 reverse) {
  if (!reverse) purge_cache();
  for (u32 i = 0; i < cache_count(); ++i) {
    CLS_DNR_CACHE_ENTRY &e = cache_entries()[i];
    if (!answers_for(e, a, reverse)) continue;
    STR_SLOT_COPY(a->resolvedName, 64, e.adr.resolvedName);
    std::memcpy(a->address, e.adr.address, sizeof a->address);
    set_dotted_texts(a);
    a->resolved = 1;
    // A reverse hit renews its entry's date, which keeps the name of a peer that comes back. The
    // new date is in memory only and reaches the file with the next write.
    if (reverse) QXT_GET(&e.stored);
    return true;
  }
  return false;
}

// Appends: n entries times the entry size is the end of the block. No equal entry is looked for,
// so two requests for one name queued together leave two entries, of which answer_from_cache uses
// the first. Without memory the answer is just not cached.
void store_answer(const CLS_ADR *a) {
  CLS_DNR_CACHE_ENTRY e{};
  e.adr = *a;
  QXT_GET(&e.stored);
  e.lifetimeDays = kCLS_DNR_LIFETIME_DAYS;
  const u32 n = cache_count();
  if (!MEM_INSERT_DATA(&gCLSDATA->dnrCache, &e, sizeof e, n * u32(sizeof e), kMEM_FLAG_ALLOC)) return;
  CLS_DNR_CACHE_WRITE();
}

// ---- starting ------------------------------------------------------------------------------

enum class Begun { Answered, Queued, Failed };

// When it returns Queued, the request in *queued has no callback yet; the caller sets it before
// the queue is stepped. Without TCP/IP it fails before clear_answer, so the record keeps what it
// held.
Begun begin_lookup(CLS_ADR *a, u8 reverse, CLS_DNR_REQUEST **queued) {
  *queued = nullptr;
  if (!CLS_TCPIP_AVAILABLE()) return Begun::Failed;
  clear_answer(a);
  if (reverse && !CLS_IS_REAL_IP(a->host)) return Begun::Failed;
  if (same_text(a->host, QXP("127.0.0.1")) || same_text(a->host, QXP("localhost"))) {
    STR_SLOT_COPYC(a->resolvedName, 64, "localhost");
    a->address[0] = 0x7F000001;
    set_dotted_texts(a);
    a->resolved = 1;
    return Begun::Answered;
  }
  if (!reverse && CLS_IS_REAL_IP(a->host)) {
    STR_SLOT_COPY(a->resolvedName, 64, a->host);
    a->address[0] = CLS_IPS2IP(a->host);
    set_dotted_texts(a);
    a->resolved = 1;
    return Begun::Answered;
  }
  // A reverse lookup carries its address from the start.
  if (reverse) a->address[0] = CLS_IPS2IP(a->host);
  if (!gCLSDATA->dnrCacheOff && answer_from_cache(a, reverse)) return Begun::Answered;
  auto *r = MEM_LLD_CREATE_END(&gDNRQ, sizeof(CLS_DNR_REQUEST), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!r) return Begun::Failed;
  r->adr = *a;
  r->state = reverse ? kCLS_DNR_STATE_REVERSE : kCLS_DNR_STATE_START;
  ++gOutstanding;
  *queued = r;
  QX_CORE_HOOK_WAKE(gCLSDATA->hookId);
  return Begun::Queued;
}

// ---- the states ----------------------------------------------------------------------------

void copy_name(char *dst, const char *src, bool dropDot) {
  // A longer name is cut to fit, so dst must have kNameRoom bytes. Dropping the dot turns
  // "mail.example.com." into "mail.example.com".
  size_t n = std::min(std::strlen(src), kNameRoom - 1);
  if (dropDot && n && src[n - 1] == '.') --n;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

void look_up_the_host(CLS_DNR_REQUEST *r) {
  copy_name(gNames[0], pstr::text(r->adr.host).c_str(), false);
  gNameCount = 1;
}

void refuse(CLS_DNR_REQUEST *r) {
  gCLSDATA->dnrBusy = 0;
  r->result = s16(gCLSDATA->dnrResult);
  r->state = kCLS_DNR_STATE_FINISH;
}

void start_forward(CLS_DNR_REQUEST *r) {
  // host[0] is the length byte of the counted string, so empty and one-letter names end here
  // without a query.
  if (r->adr.host[0] < 2) {
    r->result = kCLS_DNR_ERR_BAD_NAME;
    r->state = kCLS_DNR_STATE_FINISH;
    return;
  }
  look_up_the_host(r);
  // The host itself is the default lookup. Only a mail-exchange query that really started changes
  // the state, so one that is refused falls back to the host without further work.
  r->state = kCLS_DNR_STATE_LOOKUP_1;
  if (r->adr.port != kCLS_DNR_MX_PORT) return;
  gExchangerCount = kCLS_DNR_NAMES;
  // Set before the call, not after: a completion delivered during the call clears it, and setting
  // it afterwards would leave the request waiting until its timeout.
  gCLSDATA->dnrBusy = 1;
  if (OTInetMailExchange(gInet, gNames[0], &gExchangerCount, gExchangers) == kOTNoError)
    r->state = kCLS_DNR_STATE_MX_WAIT;
  else
    gCLSDATA->dnrBusy = 0;
}

void exchangers_done(CLS_DNR_REQUEST *r) {
  r->state = kCLS_DNR_STATE_LOOKUP_1;
  if (gCLSDATA->dnrResult != kOTNoError || gExchangerCount == 0 || !gExchangers[0].exchange[0]) {
    look_up_the_host(r);
    r->result = 0;
    return;
  }
  // Stable, so exchangers of equal preference keep the provider's order: 10, 5, 10 becomes the 5,
  // then the first 10, then the second.
  std::stable_sort(gExchangers, gExchangers + gExchangerCount,
                   [](const InetMailExchange &a, const InetMailExchange &b) { return a.preference < b.preference; });
  STR_SLOT_COPYC(r->adr.resolvedName, 64, gExchangers[0].exchange);
  gNameCount = std::min<int>(gExchangerCount, kCLS_DNR_NAMES);
  for (int i = 0; i < gNameCount; ++i) copy_name(gNames[i], gExchangers[i].exchange, true);
}

void start_lookup(CLS_DNR_REQUEST *r, int i) {
  gCLSDATA->dnrBusy = 1;
  if (OTInetStringToAddress(gInet, gNames[i], &gHostInfo) == kOTNoError)
    r->state = s16(kCLS_DNR_STATE_WAIT_1 + 2 * i);
  else
    refuse(r);
}

// A failed name does not stop the others, but its error stays in r->result even if a later name
// succeeds. With two exchangers of which the second fails, the caller gets one address together
// with an error, and finish_request does not cache it. The next state follows from the count: with
// two names, i = 0 leads to state 4 and i = 1 to the finish.
void lookup_done(CLS_DNR_REQUEST *r, int i) {
  if (gCLSDATA->dnrResult == kOTNoError) {
    r->adr.address[i] = gHostInfo.addrs[0];
    if (i == 0) STR_SLOT_COPYC(r->adr.resolvedName, 64, gHostInfo.name);
  } else {
    r->result = s16(gCLSDATA->dnrResult);
  }
  r->state = i + 1 < gNameCount ? s16(kCLS_DNR_STATE_LOOKUP_1 + 2 * (i + 1)) : s16(kCLS_DNR_STATE_FINISH);
}

void start_reverse(CLS_DNR_REQUEST *r) {
  // Put in first, so that a refusal, an error or a timeout leaves the placeholder as the name.
  // Only reverse_done replaces it, on success.
  STR_SLOT_COPYC(r->adr.resolvedName, 64, kCLS_DNR_UNKNOWN_NAME);
  gCLSDATA->dnrBusy = 1;
  if (OTInetAddressToName(gInet, CLS_IPS2IP(r->adr.host), gReverseName) == kOTNoError)
    r->state = kCLS_DNR_STATE_REVERSE_WAIT;
  else
    refuse(r);
}

void reverse_done(CLS_DNR_REQUEST *r) {
  r->result = s16(gCLSDATA->dnrResult);
  if (r->result == kOTNoError) {
    STR_SLOT_COPYC(r->adr.resolvedName, 64, gReverseName);
    r->adr.address[0] = CLS_IPS2IP(r->adr.host);
  }
  r->state = kCLS_DNR_STATE_FINISH;
}

// Provider errors become this module's codes, codes from 100 to 103 pass unchanged, and any other
// error becomes 103. Last, a success that lacks a name or a first address is turned into "not
// found", which also keeps it out of the cache.
s32 map_result(const CLS_DNR_REQUEST *r) {
  s32 result = r->result;
  if (result == kOTNoDataErr)
    result = kCLS_DNR_ERR_NOT_FOUND;
  else if (result == kOTBadNameErr)
    result = kCLS_DNR_ERR_BAD_NAME;
  else if (result != 0 && (result < kCLS_DNR_ERR_NOT_FOUND || result > kCLS_DNR_ERR_FAILED))
    result = kCLS_DNR_ERR_FAILED;
  if (result == 0 && (!r->adr.resolvedName[0] || r->adr.address[0] == 0)) result = kCLS_DNR_ERR_NOT_FOUND;
  return result;
}

void finish_request(CLS_DNR_REQUEST *r) {
  r->state = kCLS_DNR_STATE_DONE;
  const s32 result = map_result(r);
  if (result != 0) log_line("[OT DNR]", result);
  CLS_ADR &a = r->adr;
  // Depends on the addresses alone, not on the result. A failed reverse lookup therefore still
  // counts as resolved, since its address was known from the start.
  a.resolved = (a.address[0] || a.address[1] || a.address[2] || a.address[3]) ? 1 : 0;
  if (a.resolvedName[0] && a.resolvedName[a.resolvedName[0]] == '.') --a.resolvedName[0];
  set_dotted_texts(&a);
  // Only a whole answer is kept: a placeholder name or a timed-out part would be served for days.
  if (a.resolved && result == 0 && !gCLSDATA->dnrCacheOff) store_answer(&a);
  // Out of the queue before the callback, which may start the next resolution itself.
  MEM_LLD_UNLINK(r, &gDNRQ);
  gCurrent = nullptr;
  --gOutstanding;
  if (r->callback) r->callback(&a, result, r->context);
  MEM_DISPOSE_PTR(&r);
}

// One state of the current request; false when nothing moved (waiting, or nothing to do).
bool step_requests() {
  if (!gCLSDATA || !gCLSDATA->tcpAvailable) return false;
  if (!gCurrent) {
    CLS_DNR_REQUEST *r = gDNRQ;
    while (r && r->state != kCLS_DNR_STATE_START && r->state != kCLS_DNR_STATE_REVERSE)
      r = reinterpret_cast<CLS_DNR_REQUEST *>(r->links.next);
    if (!r) return false;
    gCurrent = r;
    // The time runs from here, so waiting in the queue costs a request nothing. The | 1 keeps the
    // mark from being 0, which the test below takes as "no timeout".
    r->timeout = _CLS_MARK(kCLS_DNR_TIMEOUT_SECONDS) | 1;
  }
  CLS_DNR_REQUEST *r = gCurrent;
  if (r->timeout && _CLS_PASSED(r->timeout)) {
    log_line("[DNR] Timeout after 120 seconds", 0);
    r->state = kCLS_DNR_STATE_FINISH;
    r->result = kCLS_DNR_ERR_TIMEOUT;
    r->timeout = 0;
    gCLSDATA->dnrBusy = 0;
    OT_INET_ABANDON(gInet);  // a late answer must not land in the next request
  }
  // Read after the timeout check, so a timed-out request is finished in this same call instead of
  // waiting on the busy flag.
  const s16 state = r->state;
  const bool waiting = state == kCLS_DNR_STATE_MX_WAIT || (state >= kCLS_DNR_STATE_WAIT_1 && state <= 9 && state % 2) ||
                       state == kCLS_DNR_STATE_REVERSE_WAIT;
  if (waiting && gCLSDATA->dnrBusy) return false;
  switch (state) {
    case kCLS_DNR_STATE_START: start_forward(r); break;
    case kCLS_DNR_STATE_MX_WAIT: exchangers_done(r); break;
    case 2: case 4: case 6: case 8: start_lookup(r, (state - 2) / 2); break;
    case 3: case 5: case 7: case 9: lookup_done(r, (state - 3) / 2); break;
    case kCLS_DNR_STATE_REVERSE: start_reverse(r); break;
    case kCLS_DNR_STATE_REVERSE_WAIT: reverse_done(r); break;
    case kCLS_DNR_STATE_FINISH: finish_request(r); break;
    default: return false;
  }
  return true;
}

// ---- the synchronous resolution ------------------------------------------------------------

struct SyncWait {
  CLS_ADR *caller;
  bool done;
};

// The result is dropped: the synchronous caller judges by the resolved flag in the copied record,
// so a partly answered mail lookup counts as success.
void sync_answer(const CLS_ADR *adr, s32, void *context) {
  auto *w = static_cast<SyncWait *>(context);
  *w->caller = *adr;
  w->done = true;
}

// Compares pointers without reading through r, so it may be asked about a request that has already
// been freed.
bool is_queued(const CLS_DNR_REQUEST *r) {
  for (CLS_DNR_REQUEST *q = gDNRQ; q; q = reinterpret_cast<CLS_DNR_REQUEST *>(q->links.next))
    if (q == r) return true;
  return false;
}

}  // namespace

bool CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR *adr, u8 reverse, CLS_DNR_CALLBACK callback, void *context) {
  if (!adr) return true;
  if (adr->kind != kCLS_KIND_TCPIP) {
    adr->resolved = 1;
    if (callback) callback(adr, 0, context);
    return true;
  }
  CLS_DNR_REQUEST *r = nullptr;
  switch (begin_lookup(adr, reverse, &r)) {
    case Begun::Queued:
      // From here on the answer goes to the request's own copy. The caller's record is not written
      // again and need not outlive this call.
      r->callback = callback;
      r->context = context;
      break;
    case Begun::Answered:
      if (callback) callback(adr, 0, context);
      break;
    case Begun::Failed:
      if (callback) callback(adr, kCLS_DNR_ERR_FAILED, context);
      break;
  }
  return true;
}

bool CLS_DNR_RESOLVE_ADRES(CLS_ADR *adr, u8 reverse) {
  if (!adr || !CLS_TCPIP_AVAILABLE()) return false;
  if (adr->kind != kCLS_KIND_TCPIP) {
    adr->resolved = 1;
    return true;
  }
  // The wait is this call's own, so a resolution started from a callback meanwhile has its own.
  SyncWait w{adr, false};
  CLS_DNR_REQUEST *r = nullptr;
  switch (begin_lookup(adr, reverse, &r)) {
    case Begun::Answered: return adr->resolved != 0;
    case Begun::Failed: return false;
    case Begun::Queued: break;
  }
  r->callback = sync_answer;
  r->context = &w;
  CU_SET(kBusyCursor);
  // Steps the whole queue, not just r: requests ahead of it are finished first, and their
  // callbacks run inside this wait.
  while (!w.done) {
    if (QX_CORE_USER_ABORTED() || QX_CORE_QUITTING()) {
      // The request goes on without us: its answer is cached, the caller's record left alone.
      if (is_queued(r)) {
        // w lives in this stack frame, so a request still pointing to it would write into dead
        // memory after the return.
        r->callback = nullptr;
        r->context = nullptr;
      }
      CU_RESET();
      return false;
    }
    if (step_requests())
      QX_CORE_YIELD_TO_OS();
    else
      _CLS_WAIT_TURN();
  }
  CU_RESET();
  return adr->resolved != 0;
}

void CLS_DNR_IDLE() {
  step_requests();
  // Nothing queued: the hook rests until a lookup is queued.
  if (!gDNRQ) QX_CORE_HOOK_REST();
}

u32 CLS_DNR_OUTSTANDING() { return gOutstanding; }

CLS_DNR_CACHE_ENTRY *CLS_DNR_CACHE_ENTRIES(u32 *count) {
  if (count) *count = cache_count();
  return gCLSDATA ? cache_entries() : nullptr;
}

// ---- the cache file ------------------------------------------------------------------------

namespace {

// The counted-string slots of a stored CLS_ADR: (offset, size).
constexpr struct {
  // Offset of each text's length byte and the size of its slot with that byte. A slot of 33 holds
  // at most 32 characters, so a length of 33 or more would run into the next field.
  u16 at, size;
} kSlots[] = {{1, 33}, {34, 33}, {67, 33}, {108, 64}, {174, 64}, {256, 33}, {289, 33}, {322, 33}, {355, 33},
              {388, 33}, {421, 33}};

const char *check_entry(const u8 *p, const CLS_DNR_CACHE_ENTRY &e, s32 today) {
  for (const auto &s : kSlots)
    if (p[s.at] >= s.size) return "a text longer than its field";
  if (e.adr.kind != kCLS_KIND_TCPIP || !e.adr.resolved || !e.adr.host[0] || !e.adr.address[0])
    return "an entry that is no resolved TCP/IP address";
  if (e.lifetimeDays != kCLS_DNR_LIFETIME_DAYS) return "an entry with a foreign lifetime";
  // One day ahead is tolerated: if today is 200, an entry of day 201 passes and one of day 202
  // makes the whole file refused.
  if (e.stored.day > today + 1) return "an entry stored in the future";
  return nullptr;
}

}  // namespace

bool CLS_DNR_CACHE_PARSE(const u8 *data, size_t size, s32 today, CLS_DNR_CACHE_ENTRY **entries, u32 *count,
                         const char **why) {
  *entries = nullptr;
  *count = 0;
  *why = nullptr;
  bytes::Reader r(data, size);
  const u32 tag = r.u32_be(), itemSize = r.u32_be(), n = r.u32_be();
  if (!r.ok()) return *why = "the header is cut short", false;
  if (tag != kTagCASH || itemSize != kCLS_DNR_CACHE_ENTRY_SIZE) return *why = "a foreign header", false;
  // Dividing keeps a huge n from overflowing a product. For n = 2 exactly 936 bytes must follow
  // the header: 900 hold only one entry and fail here, while 940 pass here and fail the next test.
  if (r.remaining() / kCLS_DNR_CACHE_ENTRY_SIZE < n) return *why = "the entries are cut short", false;
  if (r.remaining() != size_t(n) * kCLS_DNR_CACHE_ENTRY_SIZE) return *why = "bytes beyond the entries", false;
  if (n == 0) return true;
  auto *list = static_cast<CLS_DNR_CACHE_ENTRY *>(
      MEM_NEW_PTR(u32(n * sizeof(CLS_DNR_CACHE_ENTRY)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!list) return *why = "no memory for the entries", false;
  for (u32 i = 0; i < n; ++i) {
    const u8 *p = r.take(kCLS_DNR_CACHE_ENTRY_SIZE);
    CLS_DNR_CACHE_ENTRY &e = list[i];
    CLS_ADR_DECODE(p, &e.adr, false);
    QXT_UNPACK(p + kCLS_ADR_SIZE, &e.stored, false);
    e.lifetimeDays = bytes::get_u32_le(p + kCLS_ADR_SIZE + 8);
    // The first bad entry drops the whole list; the outputs still hold null and 0 from the start,
    // so the caller has nothing to free.
    if ((*why = check_entry(p, e, today))) {
      MEM_DISPOSE_PTR(&list);
      return false;
    }
  }
  *entries = list;
  *count = n;
  return true;
}

void CLS_DNR_CACHE_READ() {
  if (!gCLSDATA) return;
  gCLSDATA->dnrCacheLoaded = 1;
  if (gCLSDATA->dnrCacheOff) return;
  MEM_DISPOSE_PTR(&gCLSDATA->dnrCache);
  std::vector<u8> data;
  if (!_CLS_PREFS_FILE_READ(kCacheName, &data)) return;
  CLS_DNR_CACHE_ENTRY *list = nullptr;
  u32 n = 0;
  const char *why = nullptr;
  if (!CLS_DNR_CACHE_PARSE(data.data(), data.size(), today_number(), &list, &n, &why)) {
    Str255 text;
    STR_C2P((std::string("[DNR] Cache file refused and rebuilt: ") + why).c_str(), text);
    QX_CORE_MESSAGE(text, 0, QXP("CLS_DNR_CACHE_READ"), QXP("QX"), 0, kQX_MSG_KIND_WARNING);
    // The memory cache was freed above, so this replaces the refused file with a header that
    // counts no entries.
    CLS_DNR_CACHE_WRITE();
    return;
  }
  // n is not kept, because cache_count works the number out from the size of the block. A file
  // without entries leaves a null pointer here.
  gCLSDATA->dnrCache = list;
}

void CLS_DNR_CACHE_WRITE() {
  if (!gCLSDATA || gCLSDATA->dnrCacheOff) return;
  const u32 n = cache_count();
  // The whole file is built in memory and handed over in one call. The header is the tag, the
  // entry size and the count, and the entries follow without gaps, as CLS_DNR_CACHE_PARSE demands.
  std::string data(kFT_TAG_SIZE + size_t(n) * kCLS_DNR_CACHE_ENTRY_SIZE, '\0');
  u8 *p = reinterpret_cast<u8 *>(data.data());
  FT_TAG tag{kTagCASH, kCLS_DNR_CACHE_ENTRY_SIZE, n};
  FT_TAG_ENCODE(&tag, p);
  for (u32 i = 0; i < n; ++i) {
    u8 *at = p + kFT_TAG_SIZE + size_t(i) * kCLS_DNR_CACHE_ENTRY_SIZE;
    const CLS_DNR_CACHE_ENTRY &e = cache_entries()[i];
    CLS_ADR_ENCODE(&e.adr, at, false);
    QXT_PACK(&e.stored, at + kCLS_ADR_SIZE, false);
    bytes::put_u32_le(at + kCLS_ADR_SIZE + 8, e.lifetimeDays);
  }
  if (!_CLS_PREFS_FILE_REPLACE(kCacheName, data))
    QX_CORE_MESSAGE(QXP("[DNR] Cache file not written"), 0, QXP("CLS_DNR_CACHE_WRITE"), QXP("QX"), 0,
                    kQX_MSG_KIND_WARNING);
}

// ---- start and end -------------------------------------------------------------------------

void _CLS_DNR_START() {
  // Calling it again while the provider is open does nothing. The notifier is given gCLSDATA as
  // its context, so that block must stay alive until _CLS_DNR_KILL has closed the provider.
  if (gInet || !gCLSDATA || !gCLSDATA->otStarted) return;
  OTResult err = kOTNoError;
  gInet = OTOpenInternetServices(&err);
  if (gInet) OTInstallNotifier(gInet, notifier, gCLSDATA);
}

void _CLS_DNR_KILL() {
  // Closed before the queue is freed, so no lookup is still running for a request that is gone.
  // The dropped requests are freed without their callbacks being called.
  if (gInet) OTCloseProvider(gInet);
  gInet = nullptr;
  MEM_LLD_DISPOSE(&gDNRQ);
  gCurrent = nullptr;
  gOutstanding = 0;
}
