// The data router: the default router and the router list, levels by data format, the
// messages of connecting, re-routing and disconnecting cross-points (by table), blocks pushed
// to the destinations of a source on its level and on the later ones, overflowed destinations
// skipped, the queue other threads post into (a buffer stays alive until delivered), timed
// sources, and ports and sockets taken away while connected.
// ctest-label: tsan
#include "gvr_router.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "def_dataformats.h"
#include "dff_fixture.h"

namespace {

// The string is a Pascal one: p[0] holds the length and the characters start at p + 1. A null
// pointer gives the same "" as an empty name, so a log entry cannot tell the two apart.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : ""; }

struct Heard {
  std::string who;  // the socket's user tag
  s32 msg;
  std::string name;
  u32 size;
};
// The hooks are plain functions with no fixture to write to, so what they hear goes into globals
// that SetUp empties. Neither vector is locked: the hooks have to run on the test's own thread.
std::vector<Heard> gHeard;

// Parameter c is read as a pointer to a u32 byte count for data and description messages only;
// with other messages, or a null c, the size is recorded as 0. The user tag becomes a std::string,
// so a socket whose hook can be called needs a non-null tag.
s32 hook(s32 msg, ConstStringPtr name, void *, void *, void *c, void *, void *user, void *, void *) {
  const u32 size = (msg == kGVR_MSG_DATA || msg == kGVR_MSG_DESCRIPTION) && c ? *static_cast<u32 *>(c) : 0;
  gHeard.push_back({static_cast<const char *>(user), msg, S(name), size});
  return 1;
}

struct Event {
  s32 event;
  u16 source, destination, level;
};
std::vector<Event> gEvents;
u8 event_hook(GVR_ROUTER *, GVR_SOCKET *, GVR_SOCKET *, s32 event, u16 s, u16 d, u16 l, void *) {
  gEvents.push_back({event, s, d, l});
  return 1;
}

constexpr u32 kDV = FOURCC("dv25");

class Router : public dff_test::MediaFsTest {
 protected:
  GVR_ROUTER *r = nullptr;
  u16 level = 0;
  GVR_SOCKET *src1 = nullptr, *src2 = nullptr, *dst1 = nullptr, *dst2 = nullptr;

  void SetUp() override {
    MediaFsTest::SetUp();
    gHeard.clear();
    gEvents.clear();
    r = GVR_ROUTER_GET(0);
    ASSERT_NE(r, nullptr);
    r->eventHook = event_hook;
    // Sources and destinations are numbered separately: 1 and 2 are each used once on either side.
    src1 = Socket("Camera", kGVR_PORT_SOURCE, "s1", 1);
    src2 = Socket("Deck", kGVR_PORT_SOURCE, "s2", 2);
    dst1 = Socket("Recorder", kGVR_PORT_DESTINATION, "d1", 1);
    dst2 = Socket("Monitor", kGVR_PORT_DESTINATION, "d2", 2);
    // A level's number is the index of its data format in the format table, so it is looked up
    // here instead of written as a constant.
    u32 index = 0;
    DEF_DATAFORMATS_TYPE2IDX(kDV, &index);
    level = u16(index);
  }
  void TearDown() override {
    // Router and sockets are global state, so they are reset before the base fixture goes, and the
    // next test starts from its own four sockets.
    _GVR_RESET();
    MediaFsTest::TearDown();
  }
  GVR_SOCKET *Socket(const char *name, s32 kind, const char *tag, u16 number) {
    GVR_SOCKET *s = GVR_SOCKET_REGISTER(QXP(name), kDV, kind, hook, const_cast<char *>(tag));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value: a
    // refused port fails the test, yet the socket is still returned.
    EXPECT_TRUE(GVR_ROUTER_ADD_PORT(r, s, number));
    return s;
  }
  // Gives "tag:message:name " per entry, with a space after the last one too, so expected strings
  // must end in a space. Sizes are left out.
  static std::string Log() {
    std::string out;
    for (const Heard &h : gHeard) out += h.who + ":" + std::to_string(h.msg) + ":" + h.name + " ";
    return out;
  }
};

TEST_F(Router, TheDefaultRouterIsTheFirstAndOthersAreFoundOnlyInTheList) {
  EXPECT_EQ(S(r->name), "Built-in Router");
  EXPECT_EQ(GVR_ROUTER_GET(-1), r);
  GVR_ROUTER *other = GVR_ROUTER_NEW(QXP("Second"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GVR_ROUTER_GET(0), r) << "the first stays the default";
  EXPECT_EQ(GVR_ROUTER_GET(reinterpret_cast<std::intptr_t>(other)), other);
  // The address of an unrelated local stands for a stale reference: the lookup has to compare it
  // with the listed routers, not cast and use it.
  int unknown = 0;
  EXPECT_EQ(GVR_ROUTER_GET(reinterpret_cast<std::intptr_t>(&unknown)), nullptr);
  GVR_LEVEL *l = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, kDV);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->number, level);
  EXPECT_EQ(_GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, kDV), l) << "one level a data format";
  EXPECT_FALSE(GVR_ROUTER_ADD_PORT(r, GVR_SOCKET_REGISTER(QXP("Again"), kDV, kGVR_PORT_SOURCE, hook, nullptr), 1))
      << "a taken number";
}

TEST_F(Router, CrossPointsConnectReRouteAndDisconnectWithTheirMessages) {
  // The steps share one router, so their order matters. A source hears 5 only with its first
  // destination and 7 only after its last: step 2 sends s1 just 6, step 3 just 8 as it still feeds
  // Monitor, and step 4 sends 8, then 7.
  struct Step {
    const char *what;
    u16 source, destination;
    bool ok;
    std::string heard;
    std::vector<s32> events;
  } steps[] = {
      {"connect 1 to 1", 1, 1, true, "s1:5:Recorder d1:5:Camera s1:6:Recorder ", {1}},
      {"1 also feeds 2", 1, 2, true, "d2:5:Camera s1:6:Monitor ", {1}},
      {"re-route destination 1 to source 2", 2, 1, true,
       "d1:7:Camera s1:8:Recorder s2:5:Recorder d1:5:Deck s2:6:Recorder ", {2, 1}},
      {"take source 1 off destination 2", 0, 2, true, "d2:7:Camera s1:8:Monitor s1:7:Monitor ", {2}},
      {"no such source", 9, 1, false, "", {}},
      {"no such destination", 1, 9, false, "", {}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    gHeard.clear();
    gEvents.clear();
    EXPECT_EQ(GVR_ROUTER_SET_CROSS(0, s.source, s.destination, level), s.ok);
    EXPECT_EQ(Log(), s.heard);
    std::vector<s32> events;
    for (const Event &e : gEvents) events.push_back(e.event);
    EXPECT_EQ(events, s.events);
  }
  // After the steps source 1 has lost both destinations, and source 2 feeds destination 1.
  EXPECT_EQ(src1->connections, 0);
  EXPECT_EQ(src2->connections, 1);
  EXPECT_EQ(dst1->connections, 1);
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS(0, 1, 1, u16(level + 1))) << "no such level";
}

TEST_F(Router, BlocksReachTheConnectedDestinationsUnlessTheyOverflowAndDrop) {
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, level));
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 2, level));
  gHeard.clear();
  u8 data[10] = {};
  const u64 stamp = 1234;
  EXPECT_TRUE(_GVR_ROUTER_PUSH_DATA(src1, data, 10, 0, nullptr, &stamp, 0));
  EXPECT_EQ(Log(), "d1:2:Recorder d2:2:Monitor ");
  EXPECT_EQ(dst1->timeStamp, stamp);
  // Deliveries are counted, not blocks: one block to two destinations makes 2.
  EXPECT_EQ(src1->delivered, 2u);
  // The destination stays in this state for the pushes that follow, so the description below is
  // sent while it still overflows.
  dst2->overflow = dst2->dropOnOverflow = kGVR_OVERFLOW;
  gHeard.clear();
  EXPECT_TRUE(_GVR_ROUTER_PUSH_DATA(src1, data, 10, 0, nullptr, nullptr, 0));
  EXPECT_EQ(Log(), "d1:2:Recorder ") << "an overflowed destination that drops is skipped";
  gHeard.clear();
  EXPECT_TRUE(_GVR_ROUTER_PUSH_DATA(src1, data, 10, kGVR_FLAG_DESCRIPTION, nullptr, nullptr, 0));
  EXPECT_EQ(Log(), "d1:3:Recorder d2:3:Monitor ") << "descriptions reach it all the same";
  EXPECT_FALSE(_GVR_ROUTER_PUSH_DATA(src2, data, 10, 0, nullptr, nullptr, 0)) << "nothing connected";
  EXPECT_FALSE(_GVR_ROUTER_PUSH_DATA(dst1, data, 10, 0, nullptr, nullptr, 0)) << "not a source";
}

TEST_F(Router, PostedBlocksArriveOnTheMainThreadWithTheirBufferAlive) {
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, level));
  MEM_OBJ_POOL pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  std::thread poster([&] {
    MEM_OBJ *o = MEM_OBJ_NEW(&pool, 64, kMEM_FLAG_ALLOC);
    // A failed ASSERT leaves only this lambda, not the test; the counts checked after the join
    // then show the missing posts.
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(GVR_SOCKET_POST(src1, o, 0, 64, nullptr, 0));
    // The poster lets its buffer go at once: the queued item keeps it.
    MEM_OBJ_REFCOUNT_DEC(&o);
    DEF_DATADESCRIPTION d;
    DEF_DATADESCRIPTION_CLEAR(&d);
    d.dataFormat = kDV;
    EXPECT_TRUE(GVR_SOCKET_POST_DESCRIPTION(src1, &d, QXP("Camera 2")));
  });
  // Joining first makes the queue count exact, both posts being complete.
  poster.join();
  gHeard.clear();
  EXPECT_EQ(_GVR_QUEUED(), 2u);
  // Delivery happens inside this call, on the calling thread, in the order posted.
  _GVR_IDLE(nullptr);
  EXPECT_EQ(_GVR_QUEUED(), 0u);
  ASSERT_EQ(gHeard.size(), 2u) << Log();
  EXPECT_EQ(gHeard[0].msg, kGVR_MSG_DATA);
  EXPECT_EQ(gHeard[0].size, 64u);
  EXPECT_EQ(gHeard[1].msg, kGVR_MSG_DESCRIPTION);
  // Only the data block's 64 bytes count; the description adds nothing.
  EXPECT_EQ(src1->queueTotal, 64u);
  EXPECT_EQ(S(src1->name), "Camera 2") << "the description renamed the socket";
  EXPECT_EQ(bytes::get_u16_be(src1->description), kGVR_DESCRIPTION_BYTES);
  // A destination connected now hears the stored description.
  gHeard.clear();
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 2, level));
  // The new destination hears the description between its own connect message and the source's. s1
  // gets no 5, since it already feeds Recorder.
  EXPECT_EQ(Log(), "d2:5:Camera 2 d2:3:Camera 2 s1:6:Monitor ");
  // The pool goes last, when the queue is empty and no item holds a buffer from it.
  MEM_OBJ_POOL_DISPOSE(&pool);
}

TEST_F(Router, TimedSourcesPushTheirBufferEachPeriodWhileConnected) {
  src1->state = kGVR_STATE_TIMED;
  src1->period = 2;
  src1->bytesPerPeriod = 100;
  // Four ticks at a period of 2 make two periods of 100 bytes, so the total is 200 even with
  // nothing connected.
  for (int i = 0; i < 4; ++i) _GVR_TIMER(0, nullptr);
  EXPECT_EQ(src1->timerTotal, 200u);
  EXPECT_TRUE(gHeard.empty()) << "no connection, no message";
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, level));
  gHeard.clear();
  // Two ticks are one period: the source hears message 1 first, then the destination gets the
  // data.
  for (int i = 0; i < 2; ++i) _GVR_TIMER(0, nullptr);
  EXPECT_EQ(Log(), "s1:1:Camera d1:2:Recorder ");
  _GVR_ROUTER_TASKS(r);
  // The 300 bytes are the 200 from before the connection plus the 100 after it.
  EXPECT_EQ(src1->lastSecond, 300u);
  EXPECT_EQ(r->ratesChanged, 1);
}

TEST_F(Router, RemovedPortsAndSocketsDisconnectFirst) {
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, level));
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 2, level));
  gHeard.clear();
  // Takes the address of the pointer and clears it, which is why the second call below passes null
  // and is refused.
  ASSERT_TRUE(GVR_SOCKET_UNREGISTER(&src1));
  EXPECT_EQ(src1, nullptr);
  EXPECT_EQ(Log(), "d1:7:Camera s1:8:Recorder d2:7:Camera s1:8:Monitor s1:7:Monitor ");
  EXPECT_EQ(dst1->connections, 0);
  EXPECT_FALSE(GVR_ROUTER_SET_CROSS(0, 1, 1, level)) << "the port is gone";
  EXPECT_FALSE(GVR_SOCKET_UNREGISTER(&src1));
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 2, 1, level));
  // Works from the destination's side as well: the source left behind loses its connection count.
  ASSERT_TRUE(GVR_SOCKET_UNREGISTER(&dst1));
  EXPECT_EQ(src2->connections, 0);
}

}  // namespace
