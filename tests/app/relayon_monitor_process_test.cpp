// The monitors of media servers in the built program, started headless as a process: one
// monitor in "Monitors" written by the test's own byte writer, a fake media server speaking
// the device protocol that reports clips appearing and vanishing and hands each list over
// once, and fake playout and production servers. Every new clip is created once at each
// server and every vanished clip deleted once, under the names the rules give; a clip whose
// name is not a plain file name is skipped; a media server that stops and comes back is
// followed again; a kill -9 in the middle of a registration and a restart create nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fake_device_server.h"
#include "fake_media_server.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

namespace {

using namespace relayon_test;
using vexa_test::FakeAction;
using vexa_test::FakeDeviceServer;
using vexa_test::FakeMediaServer;

constexpr uint32_t kDevice = 7;
constexpr uint32_t kAdded = 0x200, kRemoved = 0x400;

std::string MonitorRecord(uint16_t playout, uint16_t production, uint16_t media) {
  std::string b(4432, '\0');
  PutLe(b, 0, 42, 4);
  PutCounted(b, 4, "Ingest Watch");
  PutCounted(b, 68, "PLAY");
  PutCounted(b, 132, "PROD");
  b.replace(196, 456, Loopback(playout));
  b.replace(652, 456, Loopback(production));
  b.replace(1108, 456, Loopback(media));
  PutLe(b, 1564, kDevice, 4);
  PutLe(b, 1572, 0x11, 4);  // register at playout and at production
  PutLe(b, 1576, 3, 2);
  PutCounted(b, 1578, "Server 1");
  PutCounted(b, 1642, "pkg");
  PutCounted(b, 1706, "Bin");
  PutCounted(b, 3438, "A");
  PutLe(b, 3456, 1, 4);  // fetch delay: one second
  return b;
}

// One clip of a list in wire form: a name and its length as the selection's out-point.
std::string ClipBytes(const std::string &name, uint8_t seconds) {
  std::string c(856, '\0');
  c.replace(0, 4, vexa_test::FakeBe32(0x1));
  c.replace(4, 64, vexa_test::FakeCounted(name, 64));
  c[344 + 2] = char(seconds);
  return c;
}

// Ports that survive a stop and a start must lie below the ephemeral range, where the
// program's reconnects cannot connect to themselves.
unsigned short NextPort() {
  static unsigned short next = static_cast<unsigned short>(30000 + (getpid() * 41) % 8000);
  return next++;
}

class Monitors : public ::testing::Test {
 protected:
  vexa_test::TempDir dir;
  fs::path records;
  FakeDeviceServer media;
  FakeMediaServer playout{1000}, production{5000};
  std::vector<std::string> added, removed;  // the lists the media server hands over next
  size_t actionsSeen = 0;
  Child r;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    records = dir / "s" / "VEXA Relayon";
    fs::create_directories(records);
    bool listening = false;
    for (int k = 0; k < 200 && !listening; ++k) listening = media.listen(NextPort());
    ASSERT_TRUE(listening);
    for (FakeMediaServer *s : {&playout, &production}) {
      bool started = false;
      for (int k = 0; k < 200 && !started; ++k) started = s->start(NextPort());
      ASSERT_TRUE(started);
    }
    media.device_id = kDevice;
    media.complete_actions = false;  // the list requests are answered below, by their selector
    vexa_test::write_file(records / "Monitors.intel",
                          MonitorRecord(playout.port(), production.port(), media.port()));
  }
  void TearDown() override {
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
    playout.stop();
    production.stop();
  }

  void Start() {
    r = Spawn(Program().string(), {"--settings", (dir / "s").string(), "--run-flags", "9"},
              {{"TZ", "UTC"}, {"LC_ALL", "C"}});
    ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  }
  void PushStatus() {
    media.status.state = (added.empty() ? 0 : kAdded) | (removed.empty() ? 0 : kRemoved);
    media.send_status(media.status);
  }
  // The media server's side: each list is handed over once, then its bit is cleared.
  void Service() {
    ReadSome(r);
    media.step();
    for (; actionsSeen < media.actions().size(); ++actionsSeen) {
      const FakeAction a = media.actions()[actionsSeen];
      if (a.command != 20 || a.data.size() != 2) {
        media.complete(a, 0);
        continue;
      }
      std::vector<std::string> &list = a.data[1] == 1 ? added : removed;
      std::string reply;
      for (const std::string &name : list) reply += ClipBytes(name, 5);
      list.clear();
      media.complete(a, 0, reply);
      PushStatus();
    }
    media.step();
  }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done) {
    return vexa_test::WaitFor(what, done, [&] { Service(); }, std::chrono::seconds(90)) << "\n" << r.err;
  }
  static std::vector<std::string> Names(const FakeMediaServer &s, uint32_t code) {
    std::vector<std::string> out;
    for (const auto &m : s.requests())
      if (m.code == code) out.push_back(m.clip_name);
    return out;
  }
};

using Texts = std::vector<std::string>;

TEST_F(Monitors, ClipsAreRegisteredAndRemovedOnceAndAStoppedServerIsFollowedAgain) {
  added = {"X.mxf", "../evil.mxf"};
  media.status.state = kAdded;
  Start();
  // Added clips reported again before the fetch is due: still one fetch, one line.
  ASSERT_TRUE(Until("the subscription", [&] { return media.subscribes() == 1; }));
  PushStatus();
  PushStatus();
  ASSERT_TRUE(Until("the new clip at both servers", [&] { return playout.creates() == 1 && production.creates() == 1; }));
  ASSERT_TRUE(Until("the lists handed over", [&] { return Count(r.err, "Fetched New Clips") >= 1; }));
  const vexa_test::FakeClipMessage p = playout.requests()[0];
  EXPECT_EQ(p.clip_name, "X.mxf (A)");
  EXPECT_EQ(p.file_name, "X.mxf");
  EXPECT_EQ(p.second_name, "X.mxf (A)");
  EXPECT_EQ(p.container, "PLAY");
  EXPECT_EQ(p.kind, 3);
  EXPECT_EQ(p.seconds, 5);
  const vexa_test::FakeClipMessage q = production.requests()[0];
  EXPECT_EQ(q.clip_name, "X");
  EXPECT_EQ(q.file_name, "X.mxf");
  EXPECT_EQ(q.container, "PROD");
  EXPECT_EQ(q.second_name, "Bin");
  EXPECT_EQ(q.memo, "pkg");
  EXPECT_TRUE(Until("the refused name logged", [&] { return Count(r.err, "Clip Skipped: its name is not a plain file name [-1] - ../evil.mxf") == 1; }));

  removed = {"X.mxf"};
  PushStatus();
  ASSERT_TRUE(Until("the deletes", [&] { return playout.deletes() == 1 && production.deletes() == 1; }));
  EXPECT_EQ(Names(playout, 105), Texts{"X.mxf (A)"});
  EXPECT_EQ(Names(production, 105), Texts{"X.mxf (A)"});

  // The media server goes away and comes back: the monitor subscribes again and follows it.
  const int subscribed = media.subscribes();
  media.stop();
  ASSERT_TRUE(Until("the link to drop", [&] { return !media.connected(); }));
  added = {"Y.mxf"};
  media.status.state = kAdded;
  ASSERT_TRUE(media.restart());
  ASSERT_TRUE(Until("a new subscription", [&] { return media.subscribes() > subscribed; }));
  ASSERT_TRUE(Until("the clip after the return", [&] { return playout.creates() == 2 && production.creates() == 2; }));
  EXPECT_EQ(Names(playout, 104), (Texts{"X.mxf (A)", "Y.mxf (A)"}));
  EXPECT_EQ(Names(production, 104), (Texts{"X", "Y"}));
  EXPECT_TRUE(Until("the second fetch logged", [&] { return Count(r.err, "Fetched New Clips") == 2; }));
  EXPECT_EQ(Count(r.err, "Detected New Clips"), 2u) << r.err;
  EXPECT_EQ(Count(r.err, "Fetching New Clips"), 2u) << r.err;
  EXPECT_EQ(Count(r.err, "Fetching Deleted Clips"), 1u) << r.err;
}

TEST_F(Monitors, AKillInTheMiddleOfARegistrationAndARestartCreateNothingTwice) {
  added = {"K1.mxf"};
  media.status.state = kAdded;
  playout.set_reply(FakeMediaServer::Reply::kHold);
  Start();
  // Killed while the playout create waits for its answer.
  ASSERT_TRUE(Until("the held create", [&] { return playout.creates() == 1; }));
  Stop(r, SIGKILL);
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  ASSERT_TRUE(Until("the link to drop", [&] { return !media.connected(); }));

  added = {"K2.mxf"};
  media.status.state = kAdded;
  Start();
  ASSERT_TRUE(Until("the clip added while the program was down", [&] {
    const Texts created = Names(playout, 104);
    return std::count(created.begin(), created.end(), "K2.mxf (A)") == 1 && !Names(production, 104).empty();
  }));
  EXPECT_EQ(Names(playout, 104), (Texts{"K1.mxf (A)", "K2.mxf (A)"}));
  // K1's list was handed over before the kill: it is not offered again, so its production
  // create, which was still to come, is not sent by the next run either.
  EXPECT_EQ(Names(production, 104), Texts{"K2"});
}

}  // namespace
