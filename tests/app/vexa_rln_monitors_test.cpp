// The registrations of a monitor's list of new and deleted clips against fake playout and
// production servers: the names each rule gives (prefix, clip id, path and memo texts, the
// underscore rule, the cut extension), clips skipped for a zero duration or a name that is
// not a plain file name, the count holding only answered creates, and the deletes. An Omneon
// registration moves the clip's MXF file between the folders its settings store.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cls_utils.h"
#include "fs.h"
#include "qx_fs_object.h"
#include "test_support.h"
#include "mpr_utils.h"
#include "qx_mem.h"
#include "vexa_rln.h"
#include "vexatv_remote.h"

#include "../comm/comm_fixture.h"
#include "fake_media_server.h"

namespace {

using comm_test::CommTest;
using comm_test::TcpAddress;
using vexa_test::FakeMediaServer;

// Writes a counted string: the length in the first byte, then the characters, with no terminator.
// The slot size includes the length byte, so a slot of 18 takes 17 characters and longer text is
// cut. A slot may be at most 256 bytes, or the length would not fit its byte.
void Counted(u8 *dst, size_t slot, const std::string &s) {
  const size_t n = std::min(s.size(), slot - 1);
  dst[0] = u8(n);
  std::memcpy(dst + 1, s.data(), n);
}

// A clip as a test describes it; List turns it into the device layer's record. The flags say which
// of the optional fields count, and by default only the name does.
struct Clip {
  std::string name;
  u32 flags = kMPR_CLIP_NAME;
  u32 clipId = 0;
  std::string path{}, memo{};  // with kMPR_CLIP_TEXTS
  u8 seconds = 5;
};

// Holds one monitor that registers with two fake servers. The tests call the completions for
// fetched lists directly, so no device is involved, and then look at what the servers received.
class MonitorLists : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    // The servers start first because their ports go into the monitor's addresses below.
    ASSERT_TRUE(playout.start());
    ASSERT_TRUE(production.start());
    gRLNDATA = new RLN_DATA{};
    RLN_MONITOR m{};
    // New and Deleted pass this same 9 as the completion's user pointer, which is how the list is
    // tied to this monitor.
    m.uid = 9;
    Counted(m.name, 64, "Watch");
    Counted(m.playoutContainer, 64, "PLAY");
    Counted(m.productionContainer, 64, "PROD");
    Counted(m.productionBin, 64, "Bin");
    Counted(m.packageType, 64, "pkg");
    Counted(m.prefix, 18, "A");
    CLS_ADR a = TcpAddress(playout.port());
    CLS_ADR_ENCODE(&a, m.playoutAdr, false);
    a = TcpAddress(production.port());
    CLS_ADR_ENCODE(&a, m.productionAdr, false);
    m.options = kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION;
    m.playoutTemplate = 4;
    m.fetchDelay = 15;
    gRLNDATA->monitors.push_back(m);
    // A global that outlives a test: an Omneon registration sets it and deletes then stop. It is
    // cleared here and in TearDown so that no test inherits it.
    dontdeletemsg = 0;
  }
  void TearDown() override {
    _VEXATV_REMOTE_TEST_RESET();
    // Puts back to 0 what OnlyAnsweredCreatesAreCounted sets to 1.
    VEXATV_REMOTE_SET_REPLY_SECONDS(0);
    playout.stop();
    production.stop();
    delete gRLNDATA;
    gRLNDATA = nullptr;
    dontdeletemsg = 0;
    CommTest::TearDown();
  }
  // Refers into the vector, so the reference must not be kept across a change to the list of
  // monitors.
  RLN_MONITOR &Monitor() { return gRLNDATA->monitors[0]; }

  // The list as the device layer hands it to a completion: a block it frees.
  void *List(const std::vector<Clip> &clips, u32 *size) {
    *size = u32(clips.size() * kMPR_CLIPSPEC_SIZE);
    // An empty list is passed as a null pointer with size 0.
    auto *out = static_cast<MPR_CLIPSPEC *>(*size ? MEM_NEW_PTR(*size, 0) : nullptr);
    for (size_t k = 0; k < clips.size(); ++k) {
      MPR_CLIPSPEC &c = out[k];
      c.flags = clips[k].flags;
      Counted(c.name, 64, clips[k].name);
      c.clipId = clips[k].clipId;
      c.selection.out = SMPTE_TIME{0, 0, clips[k].seconds, 0};
      // The url field carries two counted strings: the path in its first 64 bytes and the memo in
      // the 100 bytes after them, so they hold up to 63 and 99 characters.
      Counted(c.url, 64, clips[k].path);
      Counted(c.url + 64, 100, clips[k].memo);
    }
    return out;
  }
  void New(const std::vector<Clip> &clips) {
    u32 size = 0;
    void *data = List(clips, &size);
    // Marks a fetch as under way, as when a real reply arrives; EachRuleGivesItsNames expects the
    // completion to bring it back to 0.
    Monitor().fetching = 1;
    _VEXA_RLN_MPR_STATUS_GET_CLIPS(1, 0, kMPR_CMD_LIST_CLIPS, 0, data, size, reinterpret_cast<void *>(uintptr_t(9)));
  }
  // Same hand-over as New, but to the completion for deleted clips and without touching the
  // fetching mark.
  void Deleted(const std::vector<Clip> &clips) {
    u32 size = 0;
    void *data = List(clips, &size);
    _VEXA_RLN_MPR_STATUS_GET_CLIPS_DELETED(1, 0, kMPR_CMD_LIST_CLIPS, 0, data, size,
                                           reinterpret_cast<void *>(uintptr_t(9)));
  }

  FakeMediaServer playout{1000}, production{5000};
};

// Each case's third and word are what the playout server should get as second name and word. With
// prefix A, path P1 gives P1A, and under the underscore rule clip id 77 gives 77_. The long name
// with its prefix, ABCDEFGHIJKLMNOP.mxf (A), has 24 characters; 23 are expected back, with no
// underscore.
TEST_F(MonitorLists, EachRuleGivesItsNames) {
  struct Case {
    const char *what;
    Clip clip;
    u32 extraOptions;
    std::string third, memo;
    s32 word;
  } cases[] = {
      {"plain", {.name = "X.mxf"}, 0, "X.mxf (A)", "", 0},
      {"clip id", {.name = "X.mxf", .flags = kMPR_CLIP_NAME | kMPR_CLIP_ID, .clipId = 1234}, 0, "1234", "", 0},
      {"texts", {.name = "X.mxf", .flags = kMPR_CLIP_NAME | kMPR_CLIP_TEXTS, .path = "P1", .memo = "note"}, 0, "P1A",
       "note", 1},
      {"underscore short", {.name = "X.mxf", .flags = kMPR_CLIP_NAME | kMPR_CLIP_ID, .clipId = 77},
       kRLN_OPT_UNDERSCORE_NAME, "77_", "", 0},
      {"underscore long", {.name = "ABCDEFGHIJKLMNOP.mxf"}, kRLN_OPT_UNDERSCORE_NAME, "ABCDEFGHIJKLMNOP.mxf (A",
       "", 0},
  };
  // The servers keep their counts from case to case, so the expected number of creates grows with
  // each clip.
  size_t n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Monitor().options = kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION | c.extraOptions;
    New({c.clip});
    ++n;
    ASSERT_EQ(playout.creates(), n);
    // The playout create is expected as soon as New returns, while the production one may be
    // recorded a little later. Waiting for it also makes back() below the request of this case.
    ASSERT_TRUE(WaitFor([&] { return production.creates() == n; }, "the production create"));
    const vexa_test::FakeClipMessage p = playout.requests().back();
    EXPECT_EQ(p.clip_name, c.clip.name + " (A)");
    EXPECT_EQ(p.file_name, c.clip.name);
    EXPECT_EQ(p.second_name, c.third);
    EXPECT_EQ(p.memo, c.memo);
    EXPECT_EQ(p.word, c.word);
    EXPECT_EQ(p.container, "PLAY");
    EXPECT_EQ(p.kind, 4);
    EXPECT_EQ(p.seconds, 5);
    const vexa_test::FakeClipMessage q = production.requests().back();
    // The production server gets the name without its four-character extension, so X.mxf becomes
    // X; each name in the table ends in .mxf.
    EXPECT_EQ(q.clip_name, c.clip.name.substr(0, c.clip.name.size() - 4));
    EXPECT_EQ(q.file_name, c.clip.name);
    EXPECT_EQ(q.second_name, "Bin");
    EXPECT_EQ(q.memo, "pkg");
    EXPECT_EQ(q.container, "PROD");
  }
  // One registration for each server and clip: five cases make ten.
  EXPECT_EQ(Monitor().registrations, 2 * n);
  EXPECT_EQ(Monitor().fetching, 0);
}

// Registers with the playout server only, so one counter shows whether a clip went through. The
// two zero-duration cases differ only in the skip bit, which shows that the bit, not the duration
// alone, causes the skip.
TEST_F(MonitorLists, ClipsThatAreSkipped) {
  struct Case {
    const char *what;
    Clip clip;
    u32 extraOptions;
    bool registered;
  } cases[] = {
      {"zero duration, skip bit", {.name = "Z.mxf", .seconds = 0}, kRLN_MON_SKIP_ZERO, false},
      {"zero duration, no skip bit", {.name = "Z.mxf", .seconds = 0}, 0, true},
      {"a path", {.name = "../Z.mxf"}, 0, false},
      {"a colon path", {.name = "Share:Z.mxf"}, 0, false},
      {"dot dot", {.name = ".."}, 0, false},
      {"empty", {.name = ""}, 0, false},
      {"a control character", {.name = "Z\n.mxf"}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case without the skip bit does add a create, so each case is measured against the count
    // just before it.
    const size_t before = playout.creates();
    Monitor().options = kRLN_OPT_REGISTER_PLAYOUT | c.extraOptions;
    New({c.clip});
    EXPECT_EQ(playout.creates(), before + (c.registered ? 1 : 0));
  }
  EXPECT_TRUE(Logged("Clip Skipped: its name is not a plain file name"));
}

TEST_F(MonitorLists, OnlyAnsweredCreatesAreCounted) {
  // Keeps the wait for a server that stays silent to one second.
  VEXATV_REMOTE_SET_REPLY_SECONDS(1);
  _VEXATV_REMOTE_SET_PACE_SECONDS(0);  // asked again at once
  playout.set_reply(FakeMediaServer::Reply::kSilent);
  production.set_reply(FakeMediaServer::Reply::kSilent);
  New({{.name = "S.mxf"}});
  // The request did reach the server; only the missing answer keeps the count at 0.
  EXPECT_EQ(playout.creates(), 1u);
  EXPECT_EQ(Monitor().registrations, 0u);
  playout.set_reply(FakeMediaServer::Reply::kAnswer);
  production.set_reply(FakeMediaServer::Reply::kAnswer);
  New({{.name = "T.mxf"}});
  // One for each server, from the second clip alone; the unanswered one is not added afterwards.
  EXPECT_EQ(Monitor().registrations, 2u);
}

// The list also holds a/b, which is not a plain file name; exactly one delete at each server shows
// that it was passed over.
TEST_F(MonitorLists, DeletedClipsAreDeletedAtBothUnderThePrefixedName) {
  Deleted({{.name = "X.mxf"}, {.name = "a/b"}});
  ASSERT_TRUE(WaitFor([&] { return playout.deletes() == 1 && production.deletes() == 1; }, "the deletes"));
  EXPECT_EQ(playout.requests()[0].clip_name, "X.mxf (A)");
  EXPECT_EQ(production.requests()[0].clip_name, "X.mxf (A)");
  EXPECT_TRUE(Logged("Fetched Deleted Clips"));
}

TEST_F(MonitorLists, AnOmneonRegistrationStopsEveryDeleteUntilRestart) {
  // Lower case here and capitals in the test that moves the file: both spellings must be taken as
  // Omneon.
  Counted(Monitor().playoutContainer, 64, "omneon");
  Monitor().options = kRLN_OPT_REGISTER_PLAYOUT;
  New({{.name = "O.mxf"}});
  EXPECT_EQ(playout.creates(), 1u);
  EXPECT_EQ(dontdeletemsg, 1);
  Deleted({{.name = "O.mxf"}});
  // The log shows that the list of deleted clips was handled, so the missing unregister line comes
  // from the stop and not from a list that never arrived.
  EXPECT_TRUE(Logged("Fetched Deleted Clips"));
  EXPECT_FALSE(Logged("Unregistering Clip"));
  // Nothing was queued: a later create is the next message the server sees.
  New({{.name = "P.mxf"}});
  EXPECT_EQ(playout.deletes(), 0u);
}

// The folder as the path name a user types into the MXF panel ("Volume:...:folder:").
std::string ColonFolder(const std::filesystem::path &folder) {
  // Goes from the Unix path to a volume and node, then to a colon path. The folder's own node is
  // given as the parent with no name, so the result names the folder itself. The path comes back
  // as a counted string, length first. Any failure gives an empty string, which the caller's check
  // of the length byte catches.
  FS_REF ref{};
  if (FS_REF_FROM_UNIX_PATH(folder.c_str(), &ref) != 0) return "";
  FT_SPEC spec{.vRefNum = ref.volume, .parID = ref.nodeID, .name = {}, .path = {}};
  Str255 path{};
  if (!QX_FS_OBJ_FSPEC_TO_PATHNAME(&spec, path)) return "";
  return std::string(reinterpret_cast<const char *>(path + 1), path[0]);
}

TEST_F(MonitorLists, AnOmneonRegistrationMovesTheMxfFileBetweenTheStoredFolders) {
  vexa_test::TempDir share;
  const std::filesystem::path keep = share.path() / "keep", clips = share.path() / "clips";
  std::filesystem::create_directories(keep);
  std::filesystem::create_directories(clips);
  // The file's name is the clip's name with .mxf added, so clip O.mxf belongs to O.mxf.mxf.
  vexa_test::write_file(keep / "O.mxf.mxf", "mxf");
  vexa_test::write_file(keep / "Q.mxf.mxf", "other");
  // Stored by the preferences of an earlier run, read at this start.
  {
    // A separate record is filled and written, and the live data then reads it back, so the
    // folders used below have gone through the store.
    RLN_DATA earlier{};
    Counted(earlier.RLN_MXF_KEEP_PATH, 256, ColonFolder(keep));
    Counted(earlier.RLN_MXF_CLIP_PATH, 256, ColonFolder(clips));
    ASSERT_GT(earlier.RLN_MXF_KEEP_PATH[0], 0);
    ASSERT_TRUE(_VEXA_RLN_WRITE_MXF_PATHS(&earlier));
  }
  ASSERT_TRUE(_VEXA_RLN_READ_MXF_PATHS(gRLNDATA));
  Counted(Monitor().playoutContainer, 64, "OMNEON");
  Monitor().options = kRLN_OPT_REGISTER_PLAYOUT;
  New({{.name = "O.mxf"}});
  EXPECT_EQ(playout.creates(), 1u);
  EXPECT_EQ(vexa_test::read_file(clips / "O.mxf.mxf"), "mxf") << "moved under its own name";
  EXPECT_FALSE(std::filesystem::exists(keep / "O.mxf.mxf"));
  EXPECT_TRUE(std::filesystem::exists(keep / "Q.mxf.mxf")) << "only the registered clip's file";
  // Another container moves nothing.
  Counted(Monitor().playoutContainer, 64, "PLAY");
  // The file for this clip is still waiting in the keep folder, so the container's name is what
  // decides that it stays.
  New({{.name = "Q.mxf"}});
  EXPECT_TRUE(std::filesystem::exists(keep / "Q.mxf.mxf"));
  EXPECT_FALSE(Logged("Moving MXF File failed"));
}

}  // namespace
