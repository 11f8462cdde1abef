// The transcode relay (read-ahead limit, the end by the range and by the stop), the
// transcoder property call without and with a registry, and the export kinds by table.
#include "dff_transcode.h"

#include <gtest/gtest.h>

#include "def_fileformats.h"
#include "dff_fixture.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;

// Packs four characters with the first in the top byte, so "MooV" gives 0x4D6F6F56. The string
// needs at least four characters, which is why "VfW " and "MPG " below keep their trailing space.
// The casts through u8 stop a character above 0x7F from spreading its sign over the other bytes.
u32 four(const char *s) { return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u32(u8(s[3])); }

class Relay : public DffTest {
 protected:
  DFF_TRANSCODE t{};
  void TearDown() override {
    // A relay that has ended has already set its source to null, so only tests that leave it
    // running close it here.
    if (t.source) DFF_CLOSE(&t.source, kDFF_CLOSE_NOW);
    _GVR_RESET();
    DffTest::TearDown();
  }
  // A relay over 100 frames of a raw DV file, its socket on two connected destinations.
  void Start() {
    MOVIES_NEED_TOOLS();
    FT_SPEC spec = Copy(media_test::dv_fixture(media_test::kDV_VARIANTS[0]), "clip.dv");
    t.source = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
    ASSERT_NE(t.source, nullptr);
    GVR_ROUTER *r = GVR_ROUTER_GET(0);
    t.socket = GVR_SOCKET_REGISTER(QXP("Relay"), kDEF_FF_DV, kGVR_PORT_SOURCE, nullptr, nullptr);
    GVR_SOCKET *d1 = GVR_SOCKET_REGISTER(QXP("One"), kDEF_FF_DV, kGVR_PORT_DESTINATION, nullptr, nullptr);
    GVR_SOCKET *d2 = GVR_SOCKET_REGISTER(QXP("Two"), kDEF_FF_DV, kGVR_PORT_DESTINATION, nullptr, nullptr);
    ASSERT_TRUE(GVR_ROUTER_ADD_PORT(r, t.socket, 1) && GVR_ROUTER_ADD_PORT(r, d1, 1) && GVR_ROUTER_ADD_PORT(r, d2, 2));
    t.level = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, kDEF_FF_DV)->number;
    t.destination1 = 1;
    t.destination2 = 2;
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, t.level) && GVR_ROUTER_SET_CROSS(0, 1, 2, t.level));
    // The range is well above the read-ahead limit of 25, so in a test that keeps it the limit
    // stops the requests first.
    t.frameCount = 100;
    QXT_GET(&t.start);
    // Kept here because the relay drops its own socket when it ends, and a test still has to look
    // at the destinations' connection counts afterwards.
    ends = {d1, d2};
  }
  std::vector<GVR_SOCKET *> ends;
};

TEST_F(Relay, AtMostTwentyFiveFramesAreRequestedAheadOfTheConsumer) {
  Start();
  for (int i = 0; i < 100; ++i) _DFF_READNEXT(&t);
  EXPECT_EQ(t.nextFrame, 25u);
  // The test calls the write completion itself: 0 reports a frame written, 1 in the next test is
  // the stop. With 25 asked for and 1 done, 24 are outstanding, which leaves room for request 26.
  _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(0, &t);
  EXPECT_EQ(t.framesDone, 1u);
  EXPECT_EQ(t.nextFrame, 26u) << "one done, one more asked for";
  EXPECT_FALSE(t.ended);
}

TEST_F(Relay, TheStopDisconnectsUnregistersAndClosesWithFramesOutstanding) {
  Start();
  for (int i = 0; i < 5; ++i) _DFF_READNEXT(&t);
  _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(1, &t);
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(t.socket, nullptr);
  EXPECT_EQ(t.source, nullptr);
  EXPECT_EQ(t.framesDone, 0u) << "the stop is no frame done";
  for (GVR_SOCKET *d : ends) EXPECT_EQ(d->connections, 0);
  const u32 asked = t.nextFrame;
  _DFF_READNEXT(&t);
  EXPECT_EQ(t.nextFrame, asked) << "nothing more is asked for";
}

TEST_F(Relay, TheRelayEndsWithItsLastFrame) {
  Start();
  // Three completions take framesDone to 3, the shortened range, so the relay ends without a stop
  // being sent.
  t.frameCount = 3;
  for (int i = 0; i < 3; ++i) _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(0, &t);
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(t.source, nullptr);
}

u8 gSeenKey = 0;
u8 property_proc(MST_TRANSCODER *tr, s32 message, s32, void *, void *, void *value, u32 property) {
  gSeenKey = u8(tr->key);
  // 7 comes back only when message, property and value all arrived intact. It differs from 1, a
  // call with wrong arguments, and from 0, no transcoder reached.
  return message == kMST_MSG_SET_PROPERTY && property == kMST_PROP_DISPLAY && value ? 7 : 1;
}

TEST(Transcoders, PropertiesReachTheTranscoderOfTheKeyAndNothingWithoutARegistry) {
  int value = 0;
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(1, kMST_PROP_DISPLAY, &value), 0);
  MST_TRANSCODER a{1, property_proc, nullptr, nullptr}, b{2, property_proc, nullptr, nullptr};
  MST_NODE node{nullptr, nullptr, &a, &b};
  MST_SYSTEM sys{{nullptr, nullptr}, &node};
  // The registry lives on this test's stack, so the global must be null again before the test
  // returns.
  gMSTSYS = &sys;
  // Key 2 is asked for before key 1, so a lookup that ignored the key could not pass both checks.
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(2, kMST_PROP_DISPLAY, &value), 7);
  EXPECT_EQ(gSeenKey, 2);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(1, kMST_PROP_DISPLAY, &value), 7);
  EXPECT_EQ(gSeenKey, 1);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(3, kMST_PROP_DISPLAY, &value), 0) << "no such key";
  gMSTSYS = nullptr;
}

TEST(ExportKinds, EachKindNamesItsFileTypeAndMaker) {
  const struct {
    u32 kind;
    const char *subtype, *maker;
  } cases[] = {{0, "MooV", "appl"}, {1, "MooV", "appl"}, {2, "AIFF", "soun"}, {3, "WAVE", "soun"},
               {4, "dvc!", "appl"}, {5, "mpg4", "appl"}, {6, "VfW ", "appl"}, {7, "MPEG", "MPRt"},
               {8, "ASF_", "TELE"}, {9, "MPG ", "Roxi"}, {11, "3gpp", "appl"}, {12, "MooV", "appl"},
               {13, "MooV", "hint"}, {99, "MooV", "appl"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    u32 s = 0, m = 0;
    _QT_MOVIE_CONVERT_KIND(c.kind, &s, &m);
    EXPECT_EQ(s, four(c.subtype));
    EXPECT_EQ(m, four(c.maker));
  }
  // Starting from 1 shows that the call itself writes the zero maker.
  u32 s = 1, m = 1;
  _QT_MOVIE_CONVERT_KIND(10, &s, &m);
  EXPECT_EQ(s, FOURCC("MPEG"));
  EXPECT_EQ(m, 0u) << "any maker";
  u32 type = 0;
  // The type is filled in even though no component is returned, and the unlisted kind 99 falls
  // back to "MooV" as in the table.
  EXPECT_EQ(_QT_MOVIE_CONVERT_OPEN_COMPONENT(99, &type), nullptr) << "no exporter registered";
  EXPECT_EQ(type, FOURCC("MooV"));
}

}  // namespace
