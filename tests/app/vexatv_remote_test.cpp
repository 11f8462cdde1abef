// The remote-control client against fake playout servers on loopback: the clip messages as
// bytes (checked against the test's own writer), one connection per peer, the exchange and
// its replies (none, short, late), the link's loss and return, a peer that stops answering,
// a quit in the middle of a wait, and the database port.
// ctest-label: tsan
#include "vexatv_remote.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bytes.h"
#include "loop.h"
#include "qx_core.h"

#include "../comm/comm_fixture.h"
#include "fake_media_server.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;
using vexa_test::FakeMediaServer;

// The test's own writer of a clip message: a counted string, zero-padded to its field.
struct Writer {
  std::string b = std::string(652, '\0');
  Writer &str(size_t at, size_t slot, const std::string &s) {
    const size_t n = std::min(s.size(), slot - 1);
    b[at] = char(n);
    b.replace(at + 1, n, s.substr(0, n));
    return *this;
  }
  Writer &u32be(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
    return *this;
  }
  Writer &u16be(size_t at, uint16_t v) {
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
    return *this;
  }
  Writer &byte(size_t at, uint8_t v) {
    b[at] = char(v);
    return *this;
  }
  std::string take(size_t size) const { return b.substr(0, size); }
};

class Remote : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    ASSERT_TRUE(playout.start());
    address = TcpAddress(playout.port());
  }
  void TearDown() override {
    _VEXATV_REMOTE_TEST_RESET();
    playout.stop();
    CommTest::TearDown();
  }
  size_t Connections() {
    size_t n = 0;
    for (VEXATV_CNXN *c = gCNXNS; c; c = reinterpret_cast<VEXATV_CNXN *>(c->links.next)) ++n;
    return n;
  }
  // The idle hooks run until the fake holds what was sent.
  bool Arrived(size_t n, const char *what) {
    return WaitFor([&] { return playout.requests().size() >= n; }, what);
  }
  bool Create(CLS_ADR *a, const char *name, s32 *id) {
    const SMPTE_TIME d{0, 1, 2, 3};
    return VEXATV_REMOTE_CREATE_CLIP_EXT(a, nullptr, QXP(name), QXP("Commercials"), &d, 2, nullptr, nullptr, id, 0,
                                         0, QXP("file.dv"), QXP("_name"), QXP("memo"));
  }

  FakeMediaServer playout;
  CLS_ADR address;
};

TEST_F(Remote, ACreateWithAClipIdWaitsForTheReplyAndSendsEveryFieldInPlace) {
  const SMPTE_TIME d{1, 2, 3, 4};
  const QXT_TIME stamp{{10, 11, 12, 13}, 160000};
  s32 id = 77;
  ASSERT_TRUE(VEXATV_REMOTE_CREATE_CLIP_EXT(&address, nullptr, QXP("NEWS 1"), QXP("Programs"), &d, 5, &stamp,
                                            QXP("x144"), &id, 208, 212, QXP("news1.dv"), QXP("NEWS_1"),
                                            QXP("the memo")));
  const auto got = playout.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(id, got[0].answered);
  EXPECT_EQ(id, 1000);
  const std::string want = Writer{}
                               .str(0, 64, "NEWS 1")
                               .byte(64, 1).byte(65, 2).byte(66, 3).byte(67, 4)
                               .str(68, 64, "Programs")
                               .u16be(132, 5)
                               .byte(136, 10).byte(137, 11).byte(138, 12).byte(139, 13)
                               .u32be(140, 160000)
                               .str(144, 64, "x144")
                               .u32be(208, 208)
                               .u32be(212, 212)
                               .str(216, 64, "news1.dv")
                               .str(280, 64, "NEWS_1")
                               .u32be(344, 77)  // the value the caller passed
                               .str(384, 100, "the memo")
                               .take(484);
  EXPECT_EQ(got[0].code, kVEXATV_MSG_CREATE_CLIP);
  EXPECT_EQ(got[0].raw, want);
  EXPECT_EQ(got[0].clip_name, "NEWS 1");
  EXPECT_EQ(got[0].file_name, "news1.dv");
}

TEST_F(Remote, TheMessageFormsHaveTheirSizesAndLayouts) {
  const s32 related = 0x01020304;
  const std::string longText(80, 'L');
  // The counted strings live as long as the table.
  const QXP a("A"), b("B"), one("one"), ignored("ignored"), longer(longText.c_str()),
      memo(std::string(120, 'M').c_str());
  struct Case {
    const char *what;
    VEXATV_CLIP_FIELDS fields;
    std::string want;
  } cases[] = {
      {"a related clip id makes the 488-byte form, the id last",
       {.clipName = a, .relatedId = &related, .optional = {ignored}},
       Writer{}.str(0, 64, "A").u32be(484, 0x01020304).take(488)},
      {"optional strings make the 652-byte form, cut to their fields, with presence bytes",
       {.clipName = b, .optional = {one, nullptr, longer, longer}},
       Writer{}
           .str(0, 64, "B")
           .str(488, 32, "one")
           .str(552, 32, longText)
           .str(584, 64, longText)
           .byte(648, 1).byte(650, 1).byte(651, 1)
           .take(652)},
      {"names longer than their fields are cut, the plain form is 484 bytes",
       {.clipName = longer, .memo = memo},
       Writer{}.str(0, 64, longText).str(384, 100, std::string(120, 'M')).take(484)},
  };
  for (const Case &c : cases) {
    u8 out[kVEXATV_CLIP_MSG_SIZE];
    const u32 size = VEXATV_CLIP_MSG_ENCODE(c.fields, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size), c.want) << c.what;
  }
}

TEST_F(Remote, TheRelatedFormAndADeleteArriveAsWritten) {
  s32 word = 0x18;
  const s32 playoutId = 4242;
  const SMPTE_TIME d{0, 0, 10, 0};
  ASSERT_TRUE(VEXATV_REMOTE_CREATE_CLIP_3(&address, nullptr, QXP("PROD"), QXP("Bin"), &d, 0, nullptr, nullptr, &word, 0,
                                          0, QXP("prod.dv"), QXP("bin"), QXP("package"), &playoutId));
  ASSERT_TRUE(VEXATV_REMOTE_DELETE_CLIP(&address, nullptr, QXP("OLD CLIP"), 9));
  ASSERT_TRUE(Arrived(2, "the create and the delete at the server"));
  const auto got = playout.requests();
  EXPECT_EQ(got[0].size, 488u);
  EXPECT_TRUE(got[0].has_related);
  EXPECT_EQ(got[0].related, 4242);
  EXPECT_EQ(got[0].word, 0x18);
  EXPECT_EQ(got[0].raw.substr(484), std::string("\0\0\x10\x92", 4));
  EXPECT_EQ(got[1].code, kVEXATV_MSG_DELETE_CLIP);
  EXPECT_EQ(got[1].raw, Writer{}.str(0, 64, "OLD CLIP").u32be(344, 9).take(484));
}

TEST_F(Remote, TwoPresetsNamingOnePeerShareOneConnectionAndOtherHostsDoNot) {
  CLS_ADR first = TcpAddress(playout.port()), second = TcpAddress(playout.port());
  s32 a = 0, b = 0;
  ASSERT_TRUE(Create(&first, "ONE", &a));
  ASSERT_TRUE(Create(&second, "TWO", &b));
  EXPECT_NE(a, b);
  EXPECT_EQ(Connections(), 1u);
  EXPECT_EQ(playout.connections(), 1);
  // Same port, another host (nothing listens on 127.0.0.2 there): not the same peer.
  CLS_ADR other = TcpAddress(playout.port(), "127.0.0.2");
  s32 c = 5;
  EXPECT_FALSE(Create(&other, "THREE", &c));
  EXPECT_EQ(c, 0);
  EXPECT_EQ(Connections(), 1u);
  EXPECT_NE(gIDLEPROCID, 0);
}

TEST_F(Remote, AnUnreachableServerMakesEveryCallFailQuietly) {
  const unsigned short port = playout.port();
  playout.stop();
  CLS_ADR gone = TcpAddress(port);
  s32 id = 12;
  EXPECT_FALSE(Create(&gone, "LOST", &id));
  EXPECT_EQ(id, 0);
  EXPECT_FALSE(Create(&gone, "QUEUED", nullptr));
  EXPECT_FALSE(VEXATV_REMOTE_DELETE_CLIP(&gone, nullptr, QXP("LOST"), 0));
  EXPECT_EQ(Connections(), 0u);  // each call tries again
}

// A peer that stops answering is told once, however many attempts fail, and once when it
// answers again; the packet client's own line for each time-out is left to this one.
TEST_F(Remote, APeerThatStopsAnsweringIsToldOnceAndOnceWhenItAnswersAgain) {
  VEXATV_REMOTE_SET_REPLY_SECONDS(1);
  for (const bool unreachable : {true, false}) {
    SCOPED_TRACE(unreachable ? "nobody listens on the port" : "the server takes requests and stays silent");
    _VEXATV_REMOTE_TEST_RESET();
    VEXATV_REMOTE_SET_REPLY_SECONDS(1);
    _VEXATV_REMOTE_SET_PACE_SECONDS(0);  // every attempt goes out
    vexa_test::DrainMessages();
    std::vector<std::string> lines;
    const unsigned short port = playout.port();
    if (unreachable)
      playout.stop();
    else
      playout.set_reply(FakeMediaServer::Reply::kSilent);
    for (int k = 0; k < 3; ++k) {
      s32 id = 7;
      EXPECT_FALSE(Create(&address, "TRY", &id));
      EXPECT_EQ(id, 0);
    }
    auto count = [&](const std::string &text) {
      for (std::string &l : vexa_test::DrainEveryLine()) lines.push_back(std::move(l));
      return std::count_if(lines.begin(), lines.end(), [&](const std::string &m) { return m.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("VEXA Remote Control Server Does Not Answer"), 1) << testing::PrintToString(lines);
    EXPECT_EQ(count("No reply from the server in time"), 0) << testing::PrintToString(lines);
    EXPECT_NE(count(":" + std::to_string(port)), 0) << "the line names the peer";
    if (unreachable)
      ASSERT_TRUE(playout.start(port));
    else
      playout.set_reply(FakeMediaServer::Reply::kAnswer);
    for (int k = 0; k < 2; ++k) {
      s32 id = 0;
      EXPECT_TRUE(Create(&address, "BACK", &id));
      EXPECT_NE(id, 0);
    }
    EXPECT_EQ(count("VEXA Remote Control Server Answers Again"), 1) << testing::PrintToString(lines);
    EXPECT_EQ(count("VEXA Remote Control Server Does Not Answer"), 1);
  }
}

// Once a request went unanswered, the next exchange with that peer waits for its pace: the call
// fails at once, nothing sent; after the pace the peer is asked again with a short wait, and
// its reply ends the silence: then it has its full wait again.
TEST_F(Remote, APeerThatLetARequestTimeOutIsAskedAgainAtItsPaceWithAShortWait) {
  VEXATV_REMOTE_SET_REPLY_SECONDS(12);
  _VEXATV_REMOTE_SET_PACE_SECONDS(2);
  playout.set_reply(FakeMediaServer::Reply::kMute);
  auto timed = [&](const char *name, s32 *id) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Create(&address, name, id);
    return std::make_pair(ok, std::chrono::steady_clock::now() - start);
  };
  s32 id = 1;
  auto [ok, waited] = timed("FIRST", &id);
  EXPECT_FALSE(ok);
  EXPECT_GE(waited, std::chrono::seconds(11)) << "the first request has its full wait";
  EXPECT_EQ(VEXATV_REMOTE_PEER(&address).state, kVEXATV_PEER_SILENT);
  EXPECT_NE(VEXATV_REMOTE_PEER(&address).nextTry, 0);
  std::tie(ok, waited) = timed("PACED", &id);
  EXPECT_FALSE(ok);
  EXPECT_EQ(id, 0);
  EXPECT_LT(waited, std::chrono::seconds(1)) << "no wait inside the pace";
  EXPECT_EQ(playout.creates(), 1u) << "nothing sent inside the pace";
  ASSERT_TRUE(WaitFor([&] { return VEXATV_REMOTE_PEER(&address).nextTry == 0; }, "the pace passed"));
  std::tie(ok, waited) = timed("PROBE", &id);
  EXPECT_FALSE(ok);
  EXPECT_EQ(playout.creates(), 2u);
  EXPECT_LT(waited, std::chrono::seconds(9)) << "a silent peer is given a short wait";
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  ASSERT_TRUE(WaitFor([&] { return VEXATV_REMOTE_PEER(&address).nextTry == 0; }, "the pace passed again"));
  std::tie(ok, waited) = timed("BACK", &id);
  EXPECT_TRUE(ok);
  EXPECT_NE(id, 0);
  EXPECT_EQ(VEXATV_REMOTE_PEER(&address).state, kVEXATV_PEER_ANSWERS);
}

// A quit ends a reply wait at once (well inside the minute the server was given), and no
// exchange starts while it lasts: nothing is sent and no connection is opened.
TEST_F(Remote, AQuitEndsTheReplyWaitAndStartsNoFurtherExchange) {
  VEXATV_REMOTE_SET_REPLY_SECONDS(60);
  playout.set_reply(FakeMediaServer::Reply::kSilent);
  std::thread quitter([&] {
    if (playout.wait_for_creates(1, std::chrono::seconds(30))) LOOP_ASK_QUIT();
  });
  const auto start = std::chrono::steady_clock::now();
  s32 id = 5;
  EXPECT_FALSE(Create(&address, "WAITING", &id));
  const auto waited = std::chrono::steady_clock::now() - start;
  quitter.join();
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(QX_CORE_QUITTING());
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the wait ran on after the quit";
  for (const std::string &m : vexa_test::DrainEveryLine())
    EXPECT_EQ(m.find("No reply from the server in time"), std::string::npos) << m;
  const size_t sent = playout.creates();
  CLS_ADR other = TcpAddress(1);  // a peer never asked before
  s32 more = 3;
  EXPECT_FALSE(Create(&address, "AFTER", &more));
  EXPECT_FALSE(Create(&other, "ELSEWHERE", &more));
  EXPECT_EQ(more, 0);
  EXPECT_EQ(Connections(), 1u);
  EXPECT_EQ(playout.creates(), sent);
  LOOP_ASK_QUIT(false);
}

TEST_F(Remote, OnlyAReplyOfAWholeWordCounts) {
  VEXATV_REMOTE_SET_REPLY_SECONDS(1);
  _VEXATV_REMOTE_SET_PACE_SECONDS(0);  // asked again at once
  struct Case {
    FakeMediaServer::Reply reply;
    bool answered;
    const char *what;
  } cases[] = {
      {FakeMediaServer::Reply::kSilent, false, "no reply: false, id 0"},
      {FakeMediaServer::Reply::kShort, false, "a reply of 2 bytes is no reply"},
      {FakeMediaServer::Reply::kZero, true, "a reply of 0 is a reply"},
      {FakeMediaServer::Reply::kAnswer, true, "the next id"},
  };
  for (const Case &c : cases) {
    playout.set_reply(c.reply);
    s32 id = 99;
    EXPECT_EQ(Create(&address, "CLIP", &id), c.answered) << c.what;
    EXPECT_EQ(id, c.answered ? playout.requests().back().answered : 0) << c.what;
  }
}

TEST_F(Remote, ALateReplyIsNeverTheAnswerToTheNextRequest) {
  VEXATV_REMOTE_SET_REPLY_SECONDS(1);
  _VEXATV_REMOTE_SET_PACE_SECONDS(0);  // asked again at once
  playout.set_reply(FakeMediaServer::Reply::kHold);
  s32 first = 1;
  EXPECT_FALSE(Create(&address, "FIRST", &first));
  EXPECT_EQ(first, 0);
  playout.release_held();  // too late: the first request has timed out
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  s32 second = 0;
  ASSERT_TRUE(Create(&address, "SECOND", &second));
  const auto got = playout.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].clip_name, "SECOND");
  EXPECT_EQ(second, got[1].answered);
  // A server that lost the first request entirely: the second still gets its own answer.
  playout.set_reply(FakeMediaServer::Reply::kSilent);
  s32 third = 0;
  EXPECT_FALSE(Create(&address, "THIRD", &third));
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  s32 fourth = 0;
  ASSERT_TRUE(Create(&address, "FOURTH", &fourth));
  EXPECT_EQ(fourth, playout.requests().back().answered);
  EXPECT_EQ(playout.requests().back().clip_name, "FOURTH");
}

// The messages carry no request id: a create whose answer was lost may have made the clip, so
// sending it again says so first, naming the clip; an answered create or another clip does not.
TEST_F(Remote, ACreateSentAgainAfterALostAnswerIsLoggedAsAPossibleDuplicate) {
  VEXATV_REMOTE_SET_REPLY_SECONDS(1);
  _VEXATV_REMOTE_SET_PACE_SECONDS(0);  // asked again at once
  const std::string line = "Create-clip sent again after its answer was lost: the server may hold the clip twice";
  auto said = [&] {
    std::vector<std::string> places;
    for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
    for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
      const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
      if (std::string(reinterpret_cast<const char *>(m->text + 1), m->text[0]) == line)
        places.emplace_back(reinterpret_cast<const char *>(m->where + 1), m->where[0]);
    }
    QX_CORE_ERROR_HISTORY_CLEAR();
    return places;
  };
  s32 id = 0;
  ASSERT_TRUE(Create(&address, "ANSWERED", &id));
  ASSERT_TRUE(Create(&address, "ANSWERED", &id));
  EXPECT_EQ(said(), std::vector<std::string>{}) << "an answered create is no duplicate";
  playout.set_reply(FakeMediaServer::Reply::kSilent);
  EXPECT_FALSE(Create(&address, "LOST", &id));
  EXPECT_EQ(said(), std::vector<std::string>{}) << "nothing said before the retry";
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  ASSERT_TRUE(Create(&address, "OTHER", &id));
  EXPECT_EQ(said(), std::vector<std::string>{});
  ASSERT_TRUE(Create(&address, "LOST", &id));
  EXPECT_EQ(said(), std::vector<std::string>{"LOST"});
  ASSERT_TRUE(Create(&address, "LOST", &id));
  EXPECT_EQ(said(), std::vector<std::string>{}) << "its answer came: said once";
  EXPECT_EQ(playout.creates(), 6u) << "every create went out";
}

// The packet client itself, on a connection that stays: a reply that comes after its request
// timed out is dropped, and the next request takes its own.
TEST_F(Remote, ThePacketClientDropsAReplyThatComesAfterItsTimeOut) {
  playout.set_reply(FakeMediaServer::Reply::kHold);
  CLS_CLIENT *client = CLS_CLIENT_INIT_AND_OPEN(&address, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  const std::string msg = Writer{}.str(0, 64, "A").take(484);
  bool timedOut = false;
  u32 code = 0, size = 0;
  void *r = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, 104, msg.data(), 484, 103, 103, &timedOut, &code, 1, true, &size);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(timedOut);
  playout.release_held();
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  r = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, 104, msg.data(), 484, 103, 103, &timedOut, &code, 30, true, &size);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(size, 4u);
  const auto got = playout.requests();
  EXPECT_EQ(bytes::get_s32_be(static_cast<u8 *>(r)), got[1].answered);
  EXPECT_EQ(client->staleDropped, 1u);
  MEM_DISPOSE_PTR(&r);
  CLS_CLIENT_KILL(client);
}

TEST_F(Remote, ALostLinkIsLoggedAndItsReturnIdentifiesAgain) {
  for (const bool stopServer : {true, false}) {
    SCOPED_TRACE(stopServer ? "the server stopped and restarted" : "the connection dropped");
    _VEXATV_REMOTE_TEST_RESET();
    seen_.clear();
    const int before = playout.idents();
    FixTicks();
    s32 id = 0;
    ASSERT_TRUE(Create(&address, "ONE", &id));
    ASSERT_TRUE(WaitFor([&] { return playout.idents() == before + 1; }, "the identification on opening"));
    const unsigned short port = playout.port();
    if (stopServer)
      playout.stop();
    else
      playout.drop_connection();
    ASSERT_TRUE(WaitFor([&] { return Logged("VEXA Remote Control Connection Suspended"); }, "the Suspended line"));
    if (stopServer) { ASSERT_TRUE(playout.start(port)); }
    AdvanceSeconds(11);  // the packet client's reconnect is due 10 s after the loss
    ASSERT_TRUE(WaitFor([&] { return Logged("VEXA Remote Control Connection Resumed") && playout.idents() == before + 2; },
                        "the Resumed line and the identification again"));
    EXPECT_EQ(Connections(), 1u);
    ASSERT_TRUE(Create(&address, "AFTER", &id));
    EXPECT_EQ(id, playout.requests().back().answered);
    _VEXATV_REMOTE_TEST_RESET();
    CLK_TEST_REMOVE();
  }
}

// The database link's stand-in: takes the codes it knows.
std::vector<u32> gLinkCodes;
std::vector<s16> gLinkStatuses;
constexpr u32 kDbCode = 0x7A656232;  // 'zeb2'
bool LinkData(u32 code, void *block, u32, void *) {
  gLinkCodes.push_back(code);
  if (code != kDbCode) return false;
  MEM_DISPOSE_PTR(&block);
  return true;
}
void LinkStatus(CLS_PIPE *, s16 status) { gLinkStatuses.push_back(status); }
const VEXATV_DB_LINK kLink{.data = LinkData, .status = LinkStatus};

TEST_F(Remote, MessagesOnTheDatabasePortReachTheLinkAndOthersAreDropped) {
  gLinkCodes.clear();
  gLinkStatuses.clear();
  VEXATV_REMOTE_SET_DB_LINK(&kLink);
  _VEXATV_REMOTE_SET_DB_PORT(playout.port());
  playout.set_reply(FakeMediaServer::Reply::kSilent);  // a queued create awaits no reply
  ASSERT_TRUE(Create(&address, "DB", nullptr));
  ASSERT_TRUE(Arrived(1, "the queued create"));
  playout.send_message(kDbCode, "taken by the link");
  playout.send_message(7, "left to the client, which frees it");
  ASSERT_TRUE(WaitFor([&] { return gLinkCodes.size() == 2; }, "both messages at the link"));
  EXPECT_THAT(gLinkCodes, testing::ElementsAre(kDbCode, 7u));
  EXPECT_THAT(gLinkStatuses, testing::Contains(s16(kCLS_PIPE_MSG_OPENED)));
  ASSERT_TRUE(WaitFor([&] { return playout.idents() == 1; }, "the identification"));

  // Another port: the link hears nothing, the messages are freed (the leak check would say).
  FakeMediaServer engine;
  ASSERT_TRUE(engine.start());
  CLS_ADR other = TcpAddress(engine.port());
  engine.set_reply(FakeMediaServer::Reply::kHold);
  ASSERT_TRUE(Create(&other, "ENG", nullptr));  // answered, though nobody waits for it
  ASSERT_TRUE(WaitFor([&] { return engine.creates() == 1; }, "the queued create at the other server"));
  engine.send_message(kDbCode, "dropped");
  engine.send_message(7, "dropped too");
  // Nothing reads the link between here and the exchange, so the answer to the queued create
  // and the two messages above all arrive while the exchange waits: none is its answer.
  engine.release_held();
  engine.set_reply(FakeMediaServer::Reply::kAnswer);
  s32 id = 0;
  ASSERT_TRUE(Create(&other, "AFTER", &id));
  const auto got = engine.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].answered, 0);
  EXPECT_EQ(id, got[1].answered);
  EXPECT_EQ(Connections(), 2u);
  EXPECT_EQ(gLinkCodes.size(), 2u);
  _VEXATV_REMOTE_TEST_RESET();
  engine.stop();
}

}  // namespace
