// The internet services of the Open Transport stand-in with a scripted back end: answers come
// through the pump into the caller's buffers, one call per provider at a time, abandoned and
// closed calls write nothing, names that cannot be looked up never reach the back end, and a
// waiting pump wakes when an answer is in.
// ctest-label: tsan
#include "resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ot.h"
#include "wait.h"

namespace {

// Guards the gate: while gHold is true, a name lookup in the scripted back end waits on gGate,
// which lets a test act while the call is still under way.
std::mutex gLock;
std::condition_variable gGate;
bool gHold = false;
// Atomic because the back end counts its calls away from the test's thread, while the test polls
// the number.
std::atomic<int> gCalls{0};

const OT_INET_BACKEND kScript = {
    .nameToAddresses = [](const std::string &name, std::string *canonical, std::vector<u32> *addresses) -> OTResult {
      // Counted before the wait, so a test can see that the call has arrived while it is still
      // being held.
      ++gCalls;
      std::unique_lock<std::mutex> g(gLock);
      // The limit lets a lookup go on after a minute even if nobody opens the gate, so a broken
      // test does not hang for good.
      gGate.wait_for(g, std::chrono::seconds(60), [] { return !gHold; });
      if (name == "missing.test") return kOTNoDataErr;
      *canonical = name + ".";
      *addresses = {0x0A000001, 0x0A000002};
      return kOTNoError;
    },
    .addressToName = [](u32, std::string *name) -> OTResult {
      ++gCalls;
      *name = "host.test";
      return kOTNoError;
    },
    .mailExchange = [](const std::string &, std::vector<InetMailExchange> *answers) -> OTResult {
      ++gCalls;
      // Five answers, deliberately not sorted by preference, so that a caller with less room can
      // show both the cut and the order.
      for (u16 p : {30, 10, 20, 40, 50}) {
        InetMailExchange e{};
        e.preference = p;
        std::snprintf(e.exchange, sizeof e.exchange, "mx%u.test", p);
        answers->push_back(e);
      }
      return kOTNoError;
    },
};

// What the notifier last heard, and how often. The result starts at 1, so a check for kOTNoError
// passes only if the notifier stored it.
struct Heard {
  int events = 0;
  OTEventCode code = 0;
  OTResult result = 1;
  void *cookie = nullptr;
};

bool Hear(void *context, OTEventCode code, OTResult result, void *cookie) {
  auto *h = static_cast<Heard *>(context);
  ++h->events;
  h->code = code;
  h->result = result;
  h->cookie = cookie;
  return true;
}

// Each test gets a provider on the scripted back end with Hear installed as its notifier. A call
// stores the caller's buffer, the back end answers, and the pump then fills the buffer and calls
// Hear with the buffer's address as the cookie.
class InternetServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gate and the counter are globals and keep their values from the test before.
    gHold = false;
    gCalls = 0;
    ASSERT_TRUE(InitOpenTransport());
    _OT_TEST_SET_INET_BACKEND(&kScript);
    OTResult err = 1;
    ref = OTOpenInternetServices(&err);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(err, kOTNoError);
    OTInstallNotifier(ref, Hear, &heard);
  }
  void TearDown() override {
    // A test that stops early may leave a lookup held; opening the gate first lets it finish
    // instead of sitting out its minute.
    Release();
    CloseOpenTransport();
    _OT_TEST_SET_INET_BACKEND(nullptr);
  }
  // The flag changes under the lock, so a lookup that has just checked it and is about to sleep
  // cannot miss the wake-up that follows.
  void Release() {
    {
      std::lock_guard<std::mutex> g(gLock);
      gHold = false;
    }
    gGate.notify_all();
  }
  static void Pump() { OT_WAIT(0.05); }

  InetSvcRef ref = nullptr;
  Heard heard;
};

TEST_F(InternetServices, AnswersArriveThroughThePumpIntoTheCallersBuffers) {
  InetHostInfo info;
  // Filled with a nonzero pattern, so the zero expected in addrs[2] must have been written by the
  // service, as the script gives only two addresses.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(OTInetStringToAddress(ref, "playout.test", &info), kOTNoError);
  EXPECT_TRUE(WAIT_FOR(heard.events == 1, Pump));
  EXPECT_EQ(heard.code, T_DNRSTRINGTOADDRCOMPLETE);
  EXPECT_EQ(heard.result, kOTNoError);
  EXPECT_EQ(heard.cookie, &info);
  EXPECT_STREQ(info.name, "playout.test.");
  EXPECT_EQ(info.addrs[0], 0x0A000001u);
  EXPECT_EQ(info.addrs[1], 0x0A000002u);
  EXPECT_EQ(info.addrs[2], 0u);

  InetMailExchange mx[3];
  // Goes in as the room in mx and comes back as the number of entries written.
  u16 count = 3;
  ASSERT_EQ(OTInetMailExchange(ref, "example.test", &count, mx), kOTNoError);
  EXPECT_TRUE(WAIT_FOR(heard.events == 2, Pump));
  EXPECT_EQ(heard.code, T_DNRMAILEXCHANGECOMPLETE);
  EXPECT_EQ(count, 3) << "no more than there was room for, in the server's order";
  EXPECT_EQ(mx[0].preference, 30);
  EXPECT_STREQ(mx[2].exchange, "mx20.test");

  char name[kMaxHostNameLen + 1] = "x";
  ASSERT_EQ(OTInetAddressToName(ref, 0x0A000001, name), kOTNoError);
  EXPECT_TRUE(WAIT_FOR(heard.events == 3, Pump));
  EXPECT_EQ(heard.code, T_DNRADDRTONAMECOMPLETE);
  EXPECT_STREQ(name, "host.test");
}

TEST_F(InternetServices, NamesThatCannotBeLookedUpNeverReachTheBackEnd) {
  const struct {
    const char *name;
    bool valid;
  } cases[] = {
      {"playout", true},          {"playout.facility.", true}, {"a..b", false}, {".lead", false},
      {"", false},                {".", false},                {"with space", false},
  };
  for (const auto &c : cases) EXPECT_EQ(OT_INET_NAME_IS_VALID(c.name), c.valid) << '"' << c.name << '"';
  // A label may have 63 characters and no more; this is the longest that passes.
  EXPECT_TRUE(OT_INET_NAME_IS_VALID(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(OT_INET_NAME_IS_VALID(std::string(64, 'a') + ".b")) << "a label of 64";
  EXPECT_FALSE(OT_INET_NAME_IS_VALID(std::string(127, 'a') + "." + std::string(127, 'b')));
  InetHostInfo info;
  // The call itself is accepted, and the bad name is reported through the notifier like other
  // results. The zero count below shows that the back end was not asked.
  ASSERT_EQ(OTInetStringToAddress(ref, "a..b", &info), kOTNoError);
  EXPECT_TRUE(WAIT_FOR(heard.events == 1, Pump));
  EXPECT_EQ(heard.result, kOTBadNameErr);
  EXPECT_EQ(gCalls, 0);
}

TEST_F(InternetServices, OneCallAtATimeAndAnAbandonedOrClosedCallWritesNothing) {
  gHold = true;
  InetHostInfo first{};
  ASSERT_EQ(OTInetStringToAddress(ref, "first.test", &first), kOTNoError);
  InetHostInfo other{};
  EXPECT_EQ(OTInetStringToAddress(ref, "other.test", &other), kOTStateChangeErr);
  // Waits without pumping until the back end has the first call, so that the abandon below hits a
  // lookup already under way.
  EXPECT_TRUE(WAIT_FOR(gCalls == 1, vexa_test::NoPump));

  OT_INET_ABANDON(ref);
  ASSERT_EQ(OTInetStringToAddress(ref, "missing.test", &other), kOTNoError) << "taken once the first is given up";
  Release();
  // Only the second call is heard: its cookie is &other, and the count stays at one although both
  // lookups were let go.
  EXPECT_TRUE(WAIT_FOR(heard.events == 1, Pump));
  EXPECT_EQ(heard.cookie, &other);
  EXPECT_EQ(heard.result, kOTNoDataErr);
  EXPECT_EQ(first.addrs[0], 0u) << "the abandoned answer was dropped";

  gHold = true;
  auto *gone = new InetHostInfo{};
  ASSERT_EQ(OTInetStringToAddress(ref, "late.test", gone), kOTNoError);
  // The third call to the back end, after first.test and missing.test; the abandoned one counts as
  // well.
  EXPECT_TRUE(WAIT_FOR(gCalls == 3, vexa_test::NoPump));
  EXPECT_EQ(OTCloseProvider(ref), kOTNoError);
  delete gone;  // the address sanitizer sees a late write into it
  ref = nullptr;
  Release();
  OTResult err = 1;
  InetSvcRef next = OTOpenInternetServices(&err);
  // A separate record for the new provider, so an event sent to the closed one would still show up
  // in heard.
  Heard nextHeard;
  OTInstallNotifier(next, Hear, &nextHeard);
  InetHostInfo info{};
  ASSERT_EQ(OTInetStringToAddress(next, "next.test", &info), kOTNoError);
  EXPECT_TRUE(WAIT_FOR(nextHeard.events == 1, Pump));
  EXPECT_EQ(heard.events, 1) << "nothing reached the closed provider's notifier";
  EXPECT_EQ(info.addrs[0], 0x0A000001u);
}

// The system's back end, on the one name every machine knows without a network.
TEST_F(InternetServices, TheSystemsBackEndFindsLocalhost) {
  // Null selects the system's own back end in place of the script, though the provider is already
  // open.
  _OT_TEST_SET_INET_BACKEND(nullptr);
  InetHostInfo info{};
  ASSERT_EQ(OTInetStringToAddress(ref, "localhost", &info), kOTNoError);
  ASSERT_TRUE(WAIT_FOR(heard.events == 1, Pump));
  if (heard.result != kOTNoError) GTEST_SKIP() << "this machine's hosts file does not name localhost";
  EXPECT_EQ(info.addrs[0], 0x7F000001u);
  char name[kMaxHostNameLen + 1] = "";
  ASSERT_EQ(OTInetAddressToName(ref, 0x7F000001, name), kOTNoError);
  ASSERT_TRUE(WAIT_FOR(heard.events == 2, Pump));
  EXPECT_EQ(heard.result, kOTNoError);
  // The name depends on the machine's configuration, so the test asks only that there is one.
  EXPECT_GT(std::strlen(name), 0u);
}

}  // namespace
