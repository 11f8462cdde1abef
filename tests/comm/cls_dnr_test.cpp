// The name resolver against a scripted back end (no network): the answers given at once, the
// states of forward, mail-exchange and reverse requests, failures and their results, the
// time-out, a cancelled synchronous resolution, the cache and its file, and pipes opened by
// host name over loopback.
// ctest-label: tsan
#include "cls_dnr.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "cls_pipe_mtcp.h"
#include "comm_fixture.h"
#include "qx_prefs.h"

namespace {

using comm_test::CommTest;
using comm_test::Statuses;
using comm_test::TcpAddress;

// The first byte holds the length, so exactly s[0] bytes are taken from s + 1 and no terminator is
// needed: the bytes 3, 'a', 'b', 'c' give "abc".
std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// What the back end answers, and a gate that holds one name's lookup until the test lets go.
struct Script {
  // Guards the fields below. A lookup can be waiting in the back end while the test thread polls
  // Held() or changes the script.
  std::mutex m;
  std::condition_variable cv;
  // A name without an entry answers kOTNoDataErr, so a test scripts just the names that are to
  // exist.
  std::map<std::string, std::pair<OTResult, std::vector<u32>>> names;
  std::map<std::string, std::string> canonical;
  std::map<u32, std::pair<OTResult, std::string>> reverse;
  std::map<std::string, std::pair<OTResult, std::vector<InetMailExchange>>> mx;
  // The questions in order of arrival, each with its prefix: "A playout", "MX example.test" or
  // "PTR " and the address as a decimal number.
  std::vector<std::string> asked;
  // Matched as a substring of the noted question, so "b.slow.test" stops "A b.slow.test" but lets
  // "MX slow.test" through. Empty means the gate is open.
  std::string hold;   // the name (or "PTR") whose lookup waits
  bool held = false;  // a lookup waits at the gate
  // Lookups that have entered and not yet passed the gate; WaitIdle() waits for 0.
  int inCall = 0;

  // Leaves inCall alone, because it counts calls that are really running and not anything
  // scripted.
  void Reset() {
    std::lock_guard<std::mutex> g(m);
    names.clear();
    canonical.clear();
    reverse.clear();
    mx.clear();
    asked.clear();
    hold.clear();
    held = false;
  }
  // Notes the call and waits at the gate when it is held; answers with the script locked.
  std::unique_lock<std::mutex> Enter(const std::string &what) {
    std::unique_lock<std::mutex> g(m);
    ++inCall;
    asked.push_back(what);
    if (!hold.empty() && what.find(hold) != std::string::npos) {
      held = true;
      cv.notify_all();
      // Waiting gives up the mutex, so Held() and Release() still work meanwhile. The predicate
      // keeps a notification meant for somebody else from opening the gate, and after 60 seconds
      // the lookup goes on anyway, so a test that never releases it cannot hang for good.
      cv.wait_for(g, std::chrono::seconds(60), [&] { return hold.empty(); });
      held = false;
    }
    // Counted down before the answer is read, yet WaitIdle() cannot see the 0 too early: the mutex
    // stays locked and passes to the caller with the returned lock, until the back end's function
    // has copied its answer and returned.
    --inCall;
    cv.notify_all();
    return g;
  }
  // Clearing the held name opens the gate for waiting lookups and for later ones alike.
  void Release() {
    std::unique_lock<std::mutex> g(m);
    hold.clear();
    cv.notify_all();
  }
  bool Held() {
    std::lock_guard<std::mutex> g(m);
    return held;
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(m);
    return asked;
  }
  void WaitIdle() {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(60), [&] { return inCall == 0; });
  }
};

// Global because the back end's lambdas capture nothing and have no other way to reach the script.
Script gScript;

InetMailExchange Mx(u16 preference, const char *name) {
  InetMailExchange e{};
  e.preference = preference;
  std::snprintf(e.exchange, sizeof e.exchange, "%s", name);
  return e;
}

// Each function keeps the lock from Enter() in g until it returns, so the script cannot change
// while an answer is copied out. For an unscripted question the outputs stay untouched.
const OT_INET_BACKEND kScripted = {
    .nameToAddresses =
        [](const std::string &name, std::string *canonical, std::vector<u32> *addresses) -> OTResult {
          auto g = gScript.Enter("A " + name);
          auto it = gScript.names.find(name);
          if (it == gScript.names.end()) return kOTNoDataErr;
          *addresses = it->second.second;
          // Without a scripted canonical name the name asked for is handed back as its own
          // canonical name.
          auto c = gScript.canonical.find(name);
          *canonical = c == gScript.canonical.end() ? name : c->second;
          // The scripted result is returned after the outputs are filled, so an entry can pair an
          // error with an answer.
          return it->second.first;
        },
    .addressToName =
        [](u32 host, std::string *name) -> OTResult {
          auto g = gScript.Enter("PTR " + std::to_string(host));
          auto it = gScript.reverse.find(host);
          if (it == gScript.reverse.end()) return kOTNoDataErr;
          *name = it->second.second;
          return it->second.first;
        },
    .mailExchange =
        [](const std::string &name, std::vector<InetMailExchange> *answers) -> OTResult {
          auto g = gScript.Enter("MX " + name);
          auto it = gScript.mx.find(name);
          if (it == gScript.mx.end()) return kOTNoDataErr;
          *answers = it->second.second;
          return it->second.first;
        },
};

// Starts with no calls and a result other than 0, so a callback that never came cannot pass for a
// success.
struct Outcome {
  int calls = 0;
  s32 result = -1;
  CLS_ADR adr{};
};

// The context is the test's Outcome, which must live until the callback has come. Calls are
// counted rather than flagged so that a second callback shows up, and the address is copied so it
// can be read after the callback has returned.
void Record(const CLS_ADR *a, s32 result, void *context) {
  auto *o = static_cast<Outcome *>(context);
  ++o->calls;
  o->result = result;
  o->adr = *a;
}

// Runs the resolver on the scripted back end. Resolve() lets the ordinary idle passes carry a
// request to its callback, while Trace() makes the passes itself to see the states in between;
// CacheFile() and CacheCount() show what was kept on disk and in memory.
class Dnr : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    _FT_PREFS_TEST_RESET();
    // Emptied before the back end is installed, so no lookup meets the previous test's answers.
    gScript.Reset();
    _OT_TEST_SET_INET_BACKEND(&kScripted);
  }
  void TearDown() override {
    // The gate opens first, as a test that ended early may have left a lookup waiting there and
    // WaitIdle() would then sit out its time. Only after both does the base class tear down what a
    // running lookup might use.
    gScript.Release();
    gScript.WaitIdle();
    QX_CORE_SET_GUI_PROCS(nullptr);
    CommTest::TearDown();
    _FT_PREFS_TEST_RESET();
  }

  std::filesystem::path CacheFile() const { return config_ / "DNR-Cache.dat"; }

  // Starts an asynchronous resolution and drives the idle hook until its callback came.
  Outcome Resolve(CLS_ADR a, u8 reverse = kCLS_DNR_FORWARD) {
    // The address is a copy, so the caller's own stays as it was; the resolved one is read from
    // the returned Outcome.
    Outcome o;
    EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES_CB(&a, reverse, Record, &o));
    WaitFor([&] { return o.calls > 0; }, "the resolver's callback");
    EXPECT_EQ(o.calls, 1);
    return o;
  }

  // The states the request passes through, stepping the resolver itself.
  std::vector<s16> Trace(CLS_ADR a, u8 reverse, Outcome *o) {
    std::vector<s16> states;
    EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES_CB(&a, reverse, Record, o));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (o->calls == 0 && std::chrono::steady_clock::now() < end) {
      // Looks at the head of the queue before each pass and notes its state only when it differs
      // from the last one noted: 0, 0, 2, 2, 3 becomes 0, 2, 3. A state entered and left within
      // one pass would not be seen.
      if (gDNRQ && (states.empty() || states.back() != gDNRQ->state)) states.push_back(gDNRQ->state);
      CLS_DNR_IDLE();
      _CLS_WAIT_TURN();
    }
    EXPECT_EQ(o->calls, 1) << "the callback within 30 s";
    return states;
  }

  u32 CacheCount() {
    u32 n = 0;
    CLS_DNR_CACHE_ENTRIES(&n);
    return n;
  }

  // Takes the script's lock itself, so it must not be called with gScript.m already held:
  // std::mutex is not recursive.
  void Name(const char *name, std::vector<u32> addresses, const char *canonical = nullptr) {
    std::lock_guard<std::mutex> g(gScript.m);
    gScript.names[name] = {kOTNoError, addresses};
    if (canonical) gScript.canonical[name] = canonical;
  }
};

// The question of a reverse lookup is the dotted text in the host field; the port is 0.
CLS_ADR Reverse(const char *dotted) { return TcpAddress(0, dotted); }

TEST_F(Dnr, TrivialHostsAreAnsweredAtOnceWithoutARequest) {
  const struct {
    const char *host;
    u8 reverse;
    u32 address;
    const char *name;
  } cases[] = {
      {"LocalHost", kCLS_DNR_FORWARD, 0x7F000001, "localhost"},
      {"127.0.0.1", kCLS_DNR_REVERSE, 0x7F000001, "localhost"},
      {"10.0.0.7", kCLS_DNR_FORWARD, 0x0A000007, "10.0.0.7"},
  };
  for (const auto &c : cases) {
    CLS_ADR a = TcpAddress(8035, c.host);
    Outcome o;
    CLS_DNR_RESOLVE_ADRES_CB(&a, c.reverse, Record, &o);
    // No idle pass lies between the call and this check, so the callback must have come from
    // inside the call.
    EXPECT_EQ(o.calls, 1) << c.host << ": before the call returned";
    EXPECT_EQ(o.result, 0) << c.host;
    EXPECT_EQ(a.resolved, 1) << c.host;
    EXPECT_EQ(a.address[0], c.address) << c.host;
    EXPECT_EQ(P(a.resolvedName), c.name) << c.host;
    EXPECT_EQ(CLS_DNR_OUTSTANDING(), 0u) << c.host;
  }
  CLS_ADR a = TcpAddress(8035, "playout");
  Outcome o;
  CLS_DNR_RESOLVE_ADRES_CB(&a, kCLS_DNR_REVERSE, Record, &o);
  EXPECT_EQ(o.result, kCLS_DNR_ERR_FAILED) << "a reverse lookup needs a dotted host";
  CLS_ADR serial;
  CLS_ADR_INIT(&serial);
  serial.kind = kCLS_KIND_SERIAL;
  EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES(&serial, kCLS_DNR_FORWARD));
  EXPECT_EQ(serial.resolved, 1) << "other kinds need no resolving";
  // Proves that none of the cases above reached the back end.
  EXPECT_TRUE(gScript.Asked().empty());
}

TEST_F(Dnr, ForwardLookupPassesItsStatesAndIsCached) {
  Name("playout", {0x0A000005, 0x0A000006}, "playout.facility.");
  Outcome o;
  // State 1 is missing here, unlike in the trace of a port 25 request, which asks for mail
  // exchangers first.
  EXPECT_EQ(Trace(TcpAddress(8035, "playout"), kCLS_DNR_FORWARD, &o), (std::vector<s16>{0, 2, 3, 12}));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.adr.resolved, 1);
  EXPECT_EQ(o.adr.address[0], 0x0A000005u) << "the first address found";
  EXPECT_EQ(o.adr.address[1], 0u);
  EXPECT_EQ(P(o.adr.addressText[0]), "10.0.0.5");
  EXPECT_EQ(P(o.adr.addressText[1]), "0.0.0.0");
  EXPECT_EQ(P(o.adr.resolvedName), "playout.facility") << "one trailing dot goes";
  EXPECT_EQ(CLS_DNR_OUTSTANDING(), 0u);
  ASSERT_EQ(CacheCount(), 1u);

  // Asked again, by its host or its resolved name on the same port: from the cache.
  for (const char *host : {"PLAYOUT", "playout.facility"}) {
    // The cache must ignore case for "PLAYOUT" and must also match on the resolved name for
    // "playout.facility".
    CLS_ADR again = TcpAddress(8035, host);
    Outcome hit;
    CLS_DNR_RESOLVE_ADRES_CB(&again, kCLS_DNR_FORWARD, Record, &hit);
    EXPECT_EQ(hit.calls, 1) << host;
    EXPECT_EQ(again.address[0], 0x0A000005u) << host;
  }
  EXPECT_EQ(gScript.Asked(), std::vector<std::string>{"A playout"});
  // Another port is another question.
  Outcome other = Resolve(TcpAddress(8026, "playout"));
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(gScript.Asked().size(), 2u);
}

TEST_F(Dnr, TheIdleHookRestsWithNothingQueuedAndALookupWakesIt) {
  Name("ingest", {0x0A000009});
  ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
  // Searches by id on each call, so no pointer into the hook table is kept across the idle passes
  // in between.
  auto hook = [] {
    for (u16 i = 0; i < gCORE->hookCount; ++i)
      if (gCORE->hooks[i].id == gCLSDATA->hookId) return &gCORE->hooks[i];
    return static_cast<QX_HOOK *>(nullptr);
  };
  ASSERT_NE(hook(), nullptr);
  // One pass with an empty queue must be enough to put the hook to rest.
  Step();
  EXPECT_EQ(hook()->resting, kQX_HOOK_REST_UNTIL_WOKEN);
  // Only passes drive the request: queueing it must bring the hook back.
  Outcome o = Resolve(TcpAddress(8035, "ingest"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.adr.address[0], 0x0A000009u);
  Step();
  EXPECT_EQ(hook()->resting, kQX_HOOK_REST_UNTIL_WOKEN);
}

TEST_F(Dnr, MailExchangersAreTriedInPreferenceOrderAndKeyedOnThePort) {
  {
    std::lock_guard<std::mutex> g(gScript.m);
    // Scripted out of order so that the result shows the sorting: 20, 5, 10 must come out as mx1,
    // mx3, mx2. Two names end in a dot while the address entries below do not, and the script
    // matches exactly, so the resolver must drop the dot before it asks.
    gScript.mx["example.test"] = {kOTNoError,
                                  {Mx(20, "mx2.example.test."), Mx(5, "mx1.example.test."), Mx(10, "mx3.example.test")}};
  }
  Name("mx1.example.test", {0x0A000101});
  Name("mx2.example.test", {0x0A000102});
  Name("mx3.example.test", {0x0A000103});
  Name("example.test", {0x0A000100});
  Outcome o;
  // Three exchangers take the request through states 2 to 7, where a single host passes just 2 and
  // 3.
  EXPECT_EQ(Trace(TcpAddress(25, "example.test"), kCLS_DNR_FORWARD, &o), (std::vector<s16>{0, 1, 2, 3, 4, 5, 6, 7, 12}));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.adr.address[0], 0x0A000101u) << "lowest preference first";
  EXPECT_EQ(o.adr.address[1], 0x0A000103u);
  EXPECT_EQ(o.adr.address[2], 0x0A000102u);
  EXPECT_EQ(o.adr.address[3], 0u);
  EXPECT_EQ(P(o.adr.resolvedName), "mx1.example.test");
  EXPECT_EQ(P(o.adr.addressText[2]), "10.0.1.2");

  // The exchangers' answer is not the host's own address on another port.
  Outcome web = Resolve(TcpAddress(80, "example.test"));
  // The port decides: 80 asks for the host's own address, and the answer becomes a second cache
  // entry beside the one for port 25.
  EXPECT_EQ(web.adr.address[0], 0x0A000100u);
  EXPECT_EQ(CacheCount(), 2u);
  // Nor is the exchanger's name on port 25 answered by the host's entry.
  Outcome mx1 = Resolve(TcpAddress(25, "mx1.example.test"));
  // The first entry has this very name as its resolved name, on the same port. Matching it, as is
  // right for an ordinary host, would wrongly return all three exchangers' addresses, so
  // address[1] must be 0.
  EXPECT_EQ(mx1.adr.address[0], 0x0A000101u) << "looked up, with no exchangers of its own";
  EXPECT_EQ(mx1.adr.address[1], 0u);

  // A host without exchangers is looked up itself.
  Name("plain.test", {0x0A000200});
  // No exchangers are scripted, so the mail question gets kOTNoDataErr and the resolver must fall
  // back to an address lookup.
  Outcome plain = Resolve(TcpAddress(25, "plain.test"));
  EXPECT_EQ(plain.result, 0);
  EXPECT_EQ(plain.adr.address[0], 0x0A000200u);
}

TEST_F(Dnr, FailuresEndInTheirResultsAndAreNotCached) {
  {
    std::lock_guard<std::mutex> g(gScript.m);
    // A system error must end as a general failure, unlike "nowhere.test", which is not scripted
    // and so counts as not found.
    gScript.names["broken.test"] = {kOTSysErrorErr, {}};
  }
  const struct {
    const char *host;
    s32 result;
  } cases[] = {
      {"nowhere.test", kCLS_DNR_ERR_NOT_FOUND},
      {"bad..name", kCLS_DNR_ERR_BAD_NAME},
      {"x", kCLS_DNR_ERR_BAD_NAME},
      {"broken.test", kCLS_DNR_ERR_FAILED},
  };
  for (const auto &c : cases) {
    Outcome o = Resolve(TcpAddress(8035, c.host));
    EXPECT_EQ(o.result, c.result) << c.host;
    EXPECT_EQ(o.adr.resolved, 0) << c.host;
    EXPECT_TRUE(Logged("[OT DNR]")) << c.host;
  }
  CLS_ADR one = TcpAddress(8035, "x");
  EXPECT_FALSE(CLS_DNR_RESOLVE_ADRES(&one, kCLS_DNR_FORWARD)) << "a one-letter host";
  EXPECT_EQ(CacheCount(), 0u);
  // With nothing worth caching, the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
}

TEST_F(Dnr, ReverseLookupsAndTheLocalHostName) {
  {
    std::lock_guard<std::mutex> g(gScript.m);
    gScript.reverse[0x0A000009] = {kOTNoError, "edit9.facility."};
  }
  Outcome o;
  // A reverse request starts at state 10 and shares only the final state 12 with the forward ones.
  EXPECT_EQ(Trace(Reverse("10.0.0.9"), kCLS_DNR_REVERSE, &o), (std::vector<s16>{10, 11, 12}));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(P(o.adr.resolvedName), "edit9.facility");
  EXPECT_EQ(o.adr.address[0], 0x0A000009u);
  EXPECT_EQ(CacheCount(), 1u);
  Outcome hit;
  CLS_ADR again = Reverse("10.0.0.9");
  CLS_DNR_RESOLVE_ADRES_CB(&again, kCLS_DNR_REVERSE, Record, &hit);
  EXPECT_EQ(hit.calls, 1) << "from the cache";
  EXPECT_EQ(P(again.resolvedName), "edit9.facility");
  // Port 0 is also what Reverse() uses, so the direction alone keeps the cached entry from
  // matching.
  Outcome fwd = Resolve(TcpAddress(0, "edit9.facility"));
  EXPECT_EQ(fwd.result, kCLS_DNR_ERR_NOT_FOUND) << "a reverse entry answers no forward question";

  // Found nothing: the placeholder name, still resolved by its address, and never cached.
  Outcome none = Resolve(Reverse("10.0.0.10"), kCLS_DNR_REVERSE);
  EXPECT_EQ(none.result, kCLS_DNR_ERR_NOT_FOUND);
  EXPECT_EQ(P(none.adr.resolvedName), kCLS_DNR_UNKNOWN_NAME);
  // A failed reverse lookup still sets resolved, so callers that want the name must look at the
  // result too.
  EXPECT_EQ(none.adr.resolved, 1);
  EXPECT_EQ(CacheCount(), 1u);

  const InetInterfaceInfo list[] = {{.fAddress = 0x0A000009, .fHWAddr = {}, .fHWAddrLen = 0}};
  // Drops the cache in memory, so the name below can come only from the file, as the back end is
  // scripted but the state is new.
  _CLS_KILL();
  _OT_TEST_SET_INTERFACES(list, 1);
  Str255 name;
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(nullptr, name), 0x0A000009u);
  EXPECT_EQ(P(name), "edit9.facility") << "through the cache file";
  // Put back so that later tests do not see the made-up interface.
  _OT_TEST_SET_INTERFACES(nullptr, 0);
}

TEST_F(Dnr, ATimeOutKeepsWhatWasFoundButCachesNothingAndDropsTheLateAnswer) {
  // Time now moves only when the test moves it, so the time-out cannot strike early on a slow
  // machine.
  FixTicks();
  {
    std::lock_guard<std::mutex> g(gScript.m);
    // The first exchanger answers and the second is held, which leaves the request half done when
    // its time runs out.
    gScript.mx["slow.test"] = {kOTNoError, {Mx(1, "a.slow.test"), Mx(2, "b.slow.test")}};
    gScript.hold = "b.slow.test";
  }
  Name("a.slow.test", {0x0A000301});
  Name("b.slow.test", {0x0A000302});
  Outcome o;
  CLS_ADR a = TcpAddress(25, "slow.test");
  CLS_DNR_RESOLVE_ADRES_CB(&a, kCLS_DNR_FORWARD, Record, &o);
  WaitFor([&] { return gScript.Held(); }, "the second exchanger's lookup to start");
  EXPECT_EQ(o.calls, 0);
  AdvanceSeconds(kCLS_DNR_TIMEOUT_SECONDS);
  WaitFor([&] { return o.calls > 0; }, "the time-out");
  EXPECT_EQ(o.result, kCLS_DNR_ERR_TIMEOUT);
  EXPECT_TRUE(Logged("[DNR] Timeout after 120 seconds"));
  EXPECT_TRUE(Logged("[OT DNR]"));
  EXPECT_EQ(o.adr.resolved, 1) << "the first exchanger was found";
  EXPECT_EQ(o.adr.address[0], 0x0A000301u);
  EXPECT_EQ(CacheCount(), 0u) << "a partial answer is not kept";

  // The next request gets its own answer, not the late one.
  Name("next.test", {0x0A000400});
  Outcome next;
  CLS_ADR n = TcpAddress(8035, "next.test");
  CLS_DNR_RESOLVE_ADRES_CB(&n, kCLS_DNR_FORWARD, Record, &next);
  // Lets the new request get under way while the old lookup is still at the gate. Once released,
  // the late 0x0A000302 must not end up in this request's answer.
  for (int i = 0; i < 3; ++i) Turn();
  gScript.Release();
  WaitFor([&] { return next.calls > 0; }, "the next request");
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.adr.address[0], 0x0A000400u);
}

TEST_F(Dnr, ACancelledSynchronousResolutionLetsGoOfTheCallersRecord) {
  {
    std::lock_guard<std::mutex> g(gScript.m);
    gScript.hold = "gone.test";
  }
  Name("gone.test", {0x0A000500});
  static QX_GUI_PROCS procs{};
  // Reports an abort only once the lookup waits at the gate, so the cancel always meets a request
  // in flight.
  procs.userAbortPressed = [] { return gScript.Held(); };
  QX_CORE_SET_GUI_PROCS(&procs);
  auto *caller = new CLS_ADR(TcpAddress(8035, "gone.test"));
  EXPECT_FALSE(CLS_DNR_RESOLVE_ADRES(caller, kCLS_DNR_FORWARD));
  EXPECT_EQ(caller->resolved, 0);
  delete caller;  // the address sanitizer sees any late write into it
  QX_CORE_SET_GUI_PROCS(nullptr);
  EXPECT_EQ(CLS_DNR_OUTSTANDING(), 1u) << "the request goes on";
  gScript.Release();
  WaitFor([&] { return CLS_DNR_OUTSTANDING() == 0; }, "the detached request to finish");
  EXPECT_EQ(CacheCount(), 1u) << "its answer is kept for the next caller";
  CLS_ADR later = TcpAddress(8035, "gone.test");
  EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES(&later, kCLS_DNR_FORWARD));
  EXPECT_EQ(later.address[0], 0x0A000500u);
}

TEST_F(Dnr, RequestsRunOneAtATimeInOrder) {
  Name("one.test", {0x0A000601});
  Name("two.test", {0x0A000602});
  Outcome a, b;
  CLS_ADR x = TcpAddress(1, "one.test"), y = TcpAddress(1, "two.test");
  CLS_DNR_RESOLVE_ADRES_CB(&x, kCLS_DNR_FORWARD, Record, &a);
  CLS_DNR_RESOLVE_ADRES_CB(&y, kCLS_DNR_FORWARD, Record, &b);
  // Both are queued before any pass has run, so the order seen below is the queue's own.
  EXPECT_EQ(CLS_DNR_OUTSTANDING(), 2u);
  WaitFor([&] { return b.calls > 0; }, "both requests");
  EXPECT_EQ(a.adr.address[0], 0x0A000601u);
  EXPECT_EQ(b.adr.address[0], 0x0A000602u);
  EXPECT_EQ(gScript.Asked(), (std::vector<std::string>{"A one.test", "A two.test"}));
}

// ---- the cache file ------------------------------------------------------------------------

TEST_F(Dnr, CacheFileRoundTripsAndOldEntriesArePurged) {
  FixTicks();
  Name("playout", {0x0A000005});
  Name("prod", {0x0A000006});
  Resolve(TcpAddress(8035, "playout"));
  CLK_TEST_SET_WALL(1700000000 + 2 * 86400, 0);
  Resolve(TcpAddress(8035, "prod"));
  std::string bytes = vexa_test::read_file(CacheFile());
  // A 12-byte header and 468 bytes for each entry: 948 bytes for two.
  ASSERT_EQ(bytes.size(), 12u + 2 * 468);
  // The tag, then the entry size 0x1D4 = 468 and the count 2, both high byte first. The length is
  // given because the bytes contain zeros, at which a plain literal would end.
  EXPECT_EQ(bytes.substr(0, 12), std::string("CASH\0\0\x01\xD4\0\0\0\x02", 12));
  CLS_ADR stored;
  CLS_ADR_DECODE(reinterpret_cast<const u8 *>(bytes.data()) + 12, &stored, false);
  EXPECT_EQ(P(stored.host), "playout");
  EXPECT_EQ(stored.address[0], 0x0A000005u);
  // The lifetime fills the last four bytes of the 468-byte entry and, unlike the header's numbers,
  // is stored low byte first.
  EXPECT_EQ(bytes.substr(12 + 464, 4), std::string("\x07\0\0\0", 4)) << "lifetime 7, host order";

  // A new start reads them back; nothing is asked again.
  _CLS_KILL();
  ASSERT_TRUE(CLS_INIT());
  EXPECT_EQ(CacheCount(), 2u);
  CLS_ADR a = TcpAddress(8035, "prod");
  EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, kCLS_DNR_FORWARD));
  // Still the two questions from before the restart.
  EXPECT_EQ(gScript.Asked().size(), 2u);

  // Eight days after the first: it goes, and the file is written without it.
  CLK_TEST_SET_WALL(1700000000 + 8 * 86400 + 3600, 0);
  // "playout" is now eight days old, past its lifetime of 7; "prod" was stored two days later, is
  // six days old and stays.
  CLS_ADR b = TcpAddress(8035, "prod");
  EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES(&b, kCLS_DNR_FORWARD));
  EXPECT_EQ(CacheCount(), 1u);
  bytes = vexa_test::read_file(CacheFile());
  ASSERT_EQ(bytes.size(), 12u + 468);
  CLS_ADR_DECODE(reinterpret_cast<const u8 *>(bytes.data()) + 12, &stored, false);
  EXPECT_EQ(P(stored.host), "prod");
}

TEST_F(Dnr, DamagedCacheFilesAreRefusedAndRebuilt) {
  FixTicks();
  Name("playout", {0x0A000005});
  Resolve(TcpAddress(8035, "playout"));
  const std::string good = vexa_test::read_file(CacheFile());
  ASSERT_EQ(good.size(), 12u + 468);
  // Overwrites bytes in place and keeps the length, so a patched file is wrong in the one field
  // and not in its size.
  auto patched = [&](size_t at, std::string with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  // Each case breaks a single rule of a file with one entry, 480 bytes long. A count of 2, for
  // instance, promises 948 bytes, and the stored time FF FF FF 7F is 0x7FFFFFFF, low byte first.
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"header cut", good.substr(0, 7)},
      {"other tag", patched(0, "CACH")},
      {"item size", patched(4, std::string("\0\0\x01\xD0", 4))},
      {"entries cut", good.substr(0, good.size() - 1)},
      {"count too high", patched(8, std::string("\0\0\0\x02", 4))},
      {"bytes beyond", good + "x"},
      {"text longer than its field", patched(12 + 108, "\x40")},
      {"not TCP/IP", patched(12 + 454, std::string("\x01\0", 2))},
      {"lifetime 0", patched(12 + 464, std::string(4, '\0'))},
      {"stored in the future", patched(12 + 460, std::string("\xFF\xFF\xFF\x7F", 4))},
  };
  for (const auto &c : cases) {
    // The file is swapped while the module is down, because CLS_INIT() is what reads it.
    _CLS_KILL();
    vexa_test::write_file(CacheFile(), c.bytes);
    ASSERT_TRUE(CLS_INIT());
    EXPECT_EQ(CacheCount(), 0u) << c.name;
    EXPECT_TRUE(Logged("[DNR] Cache file refused and rebuilt")) << c.name;
    // Forgets this case's log lines, or the next case would pass on an old message and the last
    // check below would fail.
    seen_.clear();
    // What is left is a bare header with the count 0.
    EXPECT_EQ(vexa_test::read_file(CacheFile()), std::string("CASH\0\0\x01\xD4\0\0\0\0", 12)) << c.name;
  }
  _CLS_KILL();
  vexa_test::write_file(CacheFile(), good);
  ASSERT_TRUE(CLS_INIT());
  EXPECT_EQ(CacheCount(), 1u) << "the good file still reads";
  EXPECT_FALSE(Logged("refused"));
}

TEST_F(Dnr, WithTheCacheSwitchedOffTheFileIsNeitherReadNorWritten) {
  Name("playout", {0x0A000005});
  _CLS_KILL();
  // Content that would be refused and rebuilt if it were read, so finding it unchanged at the end
  // proves the file was left alone.
  vexa_test::write_file(CacheFile(), "junk");
  // Set before CLS_INIT(), which would otherwise read the file.
  QX_CORE_GET_BEHAVIOR()->messageOptions |= kQX_BEHA_NO_NAME_CACHE;
  ASSERT_TRUE(CLS_INIT());
  Outcome o = Resolve(TcpAddress(8035, "playout"));
  EXPECT_EQ(o.result, 0);
  Resolve(TcpAddress(8035, "playout"));
  EXPECT_EQ(gScript.Asked().size(), 2u) << "asked every time";
  EXPECT_EQ(vexa_test::read_file(CacheFile()), "junk");
  EXPECT_FALSE(Logged("refused"));
}

// ---- pipes by host name --------------------------------------------------------------------

TEST_F(Dnr, PipesOpenByHostNameOverLoopback) {
  ASSERT_TRUE(peer.listen());
  Name("playout.test", {0x7F000001});
  int opened = 0;
  for (const char *host : {"localhost", "playout.test"}) {
    // "localhost" is answered without the back end and "playout.test" through it; both must lead
    // to the same loopback peer.
    Statuses s;
    CLS_PIPE *pipe = NewTcpPipe(&s);
    ASSERT_NE(pipe, nullptr);
    const CLS_ADR a = TcpAddress(peer.port(), host);
    ASSERT_TRUE(CLS_PIPE_OPEN(pipe, &a)) << host;
    EXPECT_EQ(pipe->peerAddress, 0x7F000001u) << host;
    EXPECT_EQ(pipe->peer.resolved, 1) << host;
    EXPECT_EQ(P(pipe->peer.addressText[0]), "127.0.0.1") << host;
    ++opened;
    // The peer's count runs on over both rounds, so it is compared with opened, first 1 and then
    // 2.
    WaitFor([&] { return peer.accepted() == opened; }, "the peer to accept");
    CLS_PIPE_KILL(pipe, &pipes_);
    // The close must have arrived before the peer drops its own side, so that the next round
    // starts on a fresh connection.
    WaitFor([&] { return peer.peer_closed(); }, "the peer to see the close");
    peer.close_connection();
  }
  Statuses s;
  CLS_PIPE *pipe = NewTcpPipe(&s);
  // The port is one the peer listens on, so the open can fail only because of the name.
  const CLS_ADR nowhere = TcpAddress(peer.port(), "nowhere.test");
  EXPECT_FALSE(CLS_PIPE_OPEN(pipe, &nowhere)) << "a name that resolves to nothing";
}

}  // namespace
