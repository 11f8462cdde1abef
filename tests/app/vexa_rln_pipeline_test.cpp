// The task pipeline in the process, on the test clock: a DV clip (made by ffmpeg) dropped
// into a folder goes through the states in order into one or two destination folders,
// byte-identical, and its source is deleted only when every destination holds it; rejected,
// held-open, existing, unwritable and not-yet-supported cases end where they should and keep
// the source. A dropped folder's movies and DV clips are wrapped into one movie, or the wrap is
// an error that moves nothing, and a wrapped folder is not wrapped again; a split clip is joined
// with its audio files in the destination, or every file goes back. A movie becomes a reference
// movie to its clip moved into media.dir, or is re-saved self-contained. An MPEG clip is
// translated into raw DV. The format filter, the
// size remarks and the registration names by table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../media/dff_fixture.h"
#include "def_datadescription.h"
#include "def_fileformats.h"
#include "dv_std.h"
#include "qt_main.h"
#include "qt_movie_tools.h"
#include "qt_movie.h"
#include "qx_prefs.h"
#include "qx_qt_thing.h"
#include "journal_entries.h"
#include "read_only_folder.h"
#include "vexa_rln.h"
#include "vexatv_remote.h"

#include "../comm/comm_fixture.h"
#include "fake_media_server.h"

namespace {

namespace fs = std::filesystem;
using fsobj_test::DrainMessages;
using fsobj_test::Message;

std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }
void SetP(StringPtr out, const std::string &s) {
  out[0] = u8(s.size());
  std::memcpy(out + 1, s.data(), s.size());
}

// The writer probe of the in-use test: a path listed here is held open by a writer.
std::vector<std::string> gHeldOpen;
OSErr HeldOpenProbe(const char *path) {
  return std::find(gHeldOpen.begin(), gHeldOpen.end(), path) != gHeldOpen.end() ? OSErr(opWrErr) : OSErr(noErr);
}

class Pipeline : public dff_test::MediaFsTest {
 protected:
  fs::path drop, dest1, dest2;
  std::string dv;  // a PAL DV clip
  std::vector<u16> states;  // the states the task went through
  std::vector<Message> log;

  void SetUp() override {
    MediaFsTest::SetUp();
    if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
    dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
    ASSERT_FALSE(dv.empty());
    FT_PREFS_SET_SETTINGS_FOLDER((tmp / "settings").c_str());
    gRLNDATA = new RLN_DATA{};
    gRLNDATA->active = 1;
    for (int k = 0; k < kRLN_TIMING_COUNT; ++k) gRLNDATA->timings[k] = kRLN_TIMING_DEFAULTS[k];
    drop = base / "drop";
    dest1 = base / "dest1";
    dest2 = base / "dest2";
    for (const fs::path &d : {drop, dest1, dest2}) fs::create_directories(d);
    gHeldOpen.clear();
    _QX_FS_OBJ_SET_OPEN_STEP_PROC(HeldOpenProbe);
  }
  void TearDown() override {
    _QX_FS_OBJ_SET_OPEN_STEP_PROC(nullptr);
    delete gRLNDATA;
    gRLNDATA = nullptr;
    FT_PREFS_SET_SETTINGS_FOLDER(nullptr);
    MediaFsTest::TearDown();
  }

  std::string Url(const fs::path &folder) {
    FT_SPEC s = Folder(folder);
    char url[kQX_OBJURL_CAPACITY] = {};
    EXPECT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&s, url, 0));
    return url;
  }
  RLN_PRESET &AddPreset(u32 options, u32 container = kRLN_CONTAINER_COPY, bool second = false) {
    RLN_PRESET p{};
    p.uid = 7;
    SetP(p.name, "P");
    std::snprintf(p.dropFolder, sizeof p.dropFolder, "%s", Url(drop).c_str());
    std::snprintf(p.dest1, sizeof p.dest1, "%s", Url(dest1).c_str());
    if (second) std::snprintf(p.dest2, sizeof p.dest2, "%s", Url(dest2).c_str());
    p.options = options;
    p.container = container;
    p.stableTime = 1;
    p.maxNameLength = 61;
    gRLNDATA->presets.push_back(p);
    return gRLNDATA->presets.back();
  }
  RLN_TASK &Drop(const std::string &name, const std::string &bytes, u32 flags = kRLN_TASK_AUTO | kRLN_TASK_DELETE) {
    vexa_test::write_file(drop / name, bytes);
    FT_SPEC s = Item(drop, name);
    EXPECT_TRUE(_VEXA_RLN_ADD_FILE(&s, flags, 7));
    return gRLNDATA->tasks.back();
  }

  // One pass of the pipeline a quarter of a second later on the test clock (or `us` later),
  // with the file deliveries it waits for.
  // Set where a fake server answers over the real network: a pass then moves the clock at
  // most a fiftieth of a second and lets the sockets be read, or the link's keep-alive would
  // run out before the fake has answered.
  bool overNetwork = false;
  void Pass(u32 us = 250000) {
    CLK_TEST_ADVANCE(overNetwork ? std::min<u32>(us, 20000) : us);
    _QX_FS_FILE_WAIT_DONE(0, 2000);
    Pump();
    if (overNetwork) _CLS_CLIENT_WAIT_TURN();
    _QX_QT_IDLE(nullptr);  // a wrap's movie
    _VEXA_RLN_PERFORM_TASKS(0, nullptr);
    for (const RLN_TASK &t : gRLNDATA->tasks)
      if (states.empty() || states.back() != t.state) states.push_back(t.state);
    for (Message &m : DrainMessages()) log.push_back(m);
  }
  // Passes until the task is finished or in a final state.
  ::testing::AssertionResult Settle(const RLN_TASK &t) {
    return vexa_test::WaitFor(
        "the task to finish or stop",
        [&] {
          return (t.flags & kRLN_TASK_FINISHED) || t.state == kRLN_STATE_ERROR || t.state == kRLN_STATE_OTHER_RLN;
        },
        [&] { Pass(); }, std::chrono::seconds(20))
           << " in state " << t.state << ", states so far " << Joined(states) << "\n" << Logs();
  }
  static std::string Joined(const std::vector<u16> &v) {
    std::string s;
    for (u16 x : v) s += std::to_string(x) + " ";
    return s;
  }
  // A fresh start for the next case of a table: no tasks, presets, lines or states.
  void Reset() {
    gRLNDATA->tasks.clear();
    gRLNDATA->presets.clear();
    log.clear();
    states.clear();
  }
  bool Logged(const std::string &text) const {
    for (const Message &m : log)
      if (m.text == text) return true;
    return false;
  }
  std::string Logs() const {
    std::string all;
    for (const Message &m : log) all += m.text + " [" + std::to_string(m.code) + "] " + m.where + "\n";
    return all;
  }
  static std::vector<std::string> Names(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using States = std::vector<u16>;

TEST_F(Pipeline, ScannedClipIsMovedIntoPlaceThroughTheStatesInOrder) {
  AddPreset(0);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();  // the move ends inside the step
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
  EXPECT_EQ(P(t.remark), "DV");
  // Done: listed four hours from now.
  QXT_TIME now, later;
  QXT_GET(&now);
  later = now;
  QXT_ADD_SECONDS(&later, 14400 - 60);
  EXPECT_TRUE(QXT_AFTER(&t.expiry, &later));
}

// A clip's road can be asked of the journal by its name: every line about the task carries
// CLIP=, PRESET= and the state it is in, a state change as information, a failure as an error.
TEST_F(Pipeline, AClipsRoadReachesTheJournalUnderItsNameItsPresetAndItsStates) {
  vexa_test::JournalEntries journal;
  std::vector<vexa_test::JournalEntry> &entries = journal.entries();
  struct Road {
    u32 container;
    u16 end;
    const char *failure;  // the error line, or null
  } const roads[] = {
      {.container = kRLN_CONTAINER_COPY, .end = kRLN_STATE_DONE, .failure = nullptr},
      {.container = kRLN_CONTAINER_MEDIA_DIR, .end = kRLN_STATE_ERROR, .failure = "Destination Has No media.dir Folder"},
  };
  for (const Road &road : roads) {
    SCOPED_TRACE(RLN_STATE_OF(road.end).text);
    Reset();
    entries.clear();
    fs::remove_all(dest1);
    fs::create_directories(dest1);
    AddPreset(0, road.container);
    RLN_TASK &t = Drop("clip.dv", dv);
    ASSERT_TRUE(Settle(t)) << Logs();
    ASSERT_EQ(t.state, road.end) << Logs();
    std::vector<std::string> changes;
    for (const vexa_test::JournalEntry &e : entries) {
      if (e.Field("CLIP").empty()) continue;
      EXPECT_EQ(e.Field("CLIP"), "clip.dv") << e.message;
      EXPECT_EQ(e.Field("PRESET"), "P") << e.message;
      const std::string state = e.Field("TASK_STATE");
      EXPECT_FALSE(state.empty()) << e.message;
      if (road.failure && e.message.rfind(road.failure, 0) == 0) {
        EXPECT_EQ(e.priority, LOG_ERR) << e.message;
        EXPECT_NE(state, RLN_STATE_OF(kRLN_STATE_ERROR).text) << "the state it failed in";
      }
      if (e.message.rfind(state + " - ", 0) == 0) {  // a state change: the line is the state
        EXPECT_EQ(e.priority, LOG_INFO) << e.message;
        changes.push_back(state);
      }
    }
    // Every state the passes saw, in order (a state entered and left within one pass is
    // between them), the last the one the task ended in.
    auto at = changes.begin();
    for (size_t k = 1; k < states.size(); ++k) {
      at = std::find(at, changes.end(), RLN_STATE_OF(states[k]).text);
      ASSERT_NE(at, changes.end()) << RLN_STATE_OF(states[k]).text << " is not in the journal, or out of order";
    }
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), RLN_STATE_OF(road.end).text);
    if (road.failure) {
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const vexa_test::JournalEntry &e) {
        return e.message.rfind(road.failure, 0) == 0 && !e.Field("CLIP").empty();
      })) << Logs();
    }
  }
}

// A move of the clip that takes a tenth of a second on the test clock.
std::string gSlowMovePath;
int SlowMove(u32 op, const char *path) {
  if (op == kFS_FAULT_RENAME && gSlowMovePath == path) CLK_TEST_ADVANCE(100000);
  return 0;
}

// The second after a move counts from the start of the pass that moved: the pass a second
// later finds it over, however long the move took. Here the passes come every quarter second
// from the start of the one that moved, as the pipeline's interval keeps them.
TEST_F(Pipeline, TheSecondAfterAMoveEndsOnThePassASecondAfterThePassThatMoved) {
  AddPreset(0);
  RLN_TASK &t = Drop("clip.dv", dv);
  gSlowMovePath = (drop / "clip.dv").string();
  FS_SET_FAULT_PROC(SlowMove);
  ASSERT_TRUE(vexa_test::WaitFor("the move", [&] { return t.state == kRLN_STATE_CHECK_RESULT || t.state == kRLN_STATE_ERROR; },
                                 [&] { Pass(); }, std::chrono::seconds(20)))
      << Logs();
  FS_SET_FAULT_PROC(nullptr);
  ASSERT_EQ(t.state, kRLN_STATE_CHECK_RESULT) << Logs();
  ASSERT_TRUE(t.flags & kRLN_TASK_SOURCE_MOVED);
  Pass(150000);  // a quarter second after the pass that moved
  for (int k = 2; k <= 3; ++k) {
    Pass();
    EXPECT_EQ(t.state, kRLN_STATE_CHECK_RESULT) << k << " quarters after the move's pass";
  }
  Pass();
  EXPECT_NE(t.state, kRLN_STATE_CHECK_RESULT) << "a second after the move's pass";
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
}

// An MPEG clip (ffmpeg's program stream, one second at 25 frames) under a preset that
// translates into raw DV arrives in the destination as 25 DV frames, and its source goes.
TEST_F(Pipeline, AnMpegClipIsTranslatedIntoRawDvInTheDestination) {
  const std::string mpeg = vexa_test::read_file(media_test::mpeg_ps_fixture());
  ASSERT_FALSE(mpeg.empty());
  SMPTE_SET_FORMAT(kSMPTE_25);
  AddPreset(0, kDEF_FF_DV);
  RLN_TASK &t = Drop("clip.mpg", mpeg);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(std::find(states.begin(), states.end(), u16(kRLN_STATE_TRANSLATING)) != states.end()) << Joined(states);
  const std::string out = vexa_test::read_file(dest1 / "clip.dv");
  ASSERT_EQ(out.size(), 25u * 144000u) << Logs();
  DEF_DATADESCRIPTION d;
  DEF_DATADESCRIPTION_CLEAR(&d);
  EXPECT_TRUE(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8 *>(out.data()), 144000, &d));
  EXPECT_FALSE(fs::exists(drop / "clip.mpg"));
}

// A transfer gives no code of its own: its destination folder tells why it failed. Into a
// read-only folder the line gives the words, and once the folder is writable again the task
// is taken up again in the same run and delivered.
TEST_F(Pipeline, ATransferIntoAReadOnlyFolderIsSaidInWordsAndTakenUpAgainOnceWritable) {
  vexa_test::Lockable lock(dest1);
  if (!lock.LockNow()) GTEST_SKIP() << lock.why();
  SMPTE_SET_FORMAT(kSMPTE_25);
  AddPreset(0, kDEF_FF_DV);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
  EXPECT_EQ(t.cause, kRLN_CAUSE_LOCKED);
  EXPECT_TRUE(Logged("Transfer Failed: read-only volume")) << Logs();
  CLK_TEST_ADVANCE(61 * 1000000);
  Pass();
  EXPECT_EQ(t.state, kRLN_STATE_ERROR) << "the folder is still read-only";
  EXPECT_FALSE(Logged("Error Cause Gone, Tried Again")) << Logs();
  ASSERT_TRUE(lock.UnlockNow());
  CLK_TEST_ADVANCE(61 * 1000000);
  ASSERT_TRUE(vexa_test::WaitFor("the retry", [&] { return t.state != kRLN_STATE_ERROR; }, [&] { Pass(); }));
  EXPECT_TRUE(Logged("Error Cause Gone, Tried Again")) << Logs();
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(vexa_test::read_file(dest1 / "clip.dv").size(), dv.size() / 144000 * 144000);
}

TEST_F(Pipeline, SecondFolderGetsACopyAndTheSourceGoesOnlyAfterBothAreChecked) {
  AddPreset(kRLN_OPT_SECOND_COPY_AS_IS, kRLN_CONTAINER_COPY, true);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  // The first pass copies (folder 2 still needs the source), the second one moves it.
  EXPECT_EQ(states, (States{0, 1, 2, 3, 6, 7, 3, 7, 11})) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
  EXPECT_TRUE(vexa_test::read_file(dest2 / "clip.dv") == dv);
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
  // The main destination is what gets registered.
  EXPECT_EQ(P(t.destination.name), "clip.dv");
  EXPECT_EQ(t.destination.parID, DirId(dest1));
  EXPECT_EQ(t.mainChecked, dv.size());
  EXPECT_EQ(t.secondChecked, dv.size());
}

// A folder 2 that is gone fails only its own copy: the main one is made (and registered), the
// source stays, listed with no expiry so that the scan does not take it again. Once the folder
// is back the copy into it alone is made, and then the source is cleaned up: for the second
// pass and for the two-folder transfer alike.
TEST_F(Pipeline, AMissingFolderTwoKeepsTheSourceUntilItsCopyIsMadeOnceTheFolderIsBack) {
  struct Case {
    const char *what;
    u32 options;
    const char *line;
  } cases[] = {
      {"the second pass", kRLN_OPT_SECOND_COPY_AS_IS, "Destination File to Backup Failed"},
      {"the two-folder transfer", kRLN_OPT_BOTH_FOLDERS, "Destination File to Backup Failed (No Access to FS)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const fs::path &d : {drop, dest1, dest2}) fs::remove_all(d), fs::create_directories(d);
    AddPreset(c.options, kRLN_CONTAINER_COPY, true);
    fs::remove_all(dest2);  // folder 2 is gone
    RLN_TASK &t = Drop("clip.dv", dv);
    ASSERT_TRUE(Settle(t)) << Logs();
    EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_TRUE(Logged("Source Kept")) << Logs();
    EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
    EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv);
    EXPECT_EQ(t.expiry.day, 0);
    CLK_TEST_ADVANCE(61 * 1000000);
    Pass();
    EXPECT_TRUE(fs::exists(drop / "clip.dv")) << "the folder is still missing";
    fs::create_directories(dest2);
    CLK_TEST_ADVANCE(61 * 1000000);
    ASSERT_TRUE(vexa_test::WaitFor("done again, the source cleaned up", [&] {
      return t.state == kRLN_STATE_DONE && (t.flags & kRLN_TASK_FINISHED) && !fs::exists(drop / "clip.dv");
    }, [&] { Pass(); })) << Logs();
    EXPECT_TRUE(Logged("Error Cause Gone, Tried Again")) << Logs();
    EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
    EXPECT_TRUE(vexa_test::read_file(dest2 / "clip.dv") == dv);
  }
}

TEST_F(Pipeline, TwoFolderTransferWritesBothOrKeepsTheSource) {
  AddPreset(kRLN_OPT_BOTH_FOLDERS, kRLN_CONTAINER_COPY, true);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 5, 7, 11})) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
  EXPECT_TRUE(vexa_test::read_file(dest2 / "clip.dv") == dv);
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
}

TEST_F(Pipeline, ExistingDestinationsInTwoFolderModeAreAnErrorThatKeepsTheSource) {
  AddPreset(kRLN_OPT_BOTH_FOLDERS | kRLN_OPT_EXISTS_ERROR, kRLN_CONTAINER_COPY, true);
  vexa_test::write_file(dest1 / "clip.dv", "older");
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_ERROR);
  EXPECT_TRUE(Logged("Destinations 1 Allready Exists")) << Logs();
  EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv);
  EXPECT_EQ(vexa_test::read_file(dest1 / "clip.dv"), "older");
}

TEST_F(Pipeline, ExistsOptionsNumberDeleteOrRefuse) {
  struct Case {
    const char *what;
    u32 options;
    u16 state;
    std::string file;  // where the clip lands
    u16 counter;
  } cases[] = {
      {"counter", kRLN_OPT_EXISTS_COUNTER, kRLN_STATE_DONE, "clip001.dv", 1},
      {"delete", kRLN_OPT_EXISTS_DELETE, kRLN_STATE_DONE, "clip.dv", 0},
      {"error", kRLN_OPT_EXISTS_ERROR, kRLN_STATE_ERROR, "", 0},
      {"no rule: an existing clip is never written over", 0, kRLN_STATE_ERROR, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gRLNDATA->tasks.clear();
    gRLNDATA->presets.clear();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    AddPreset(c.options);
    vexa_test::write_file(dest1 / "clip.dv", "older");
    RLN_TASK &t = Drop("clip.dv", dv);
    ASSERT_TRUE(Settle(t)) << Logs();
    EXPECT_EQ(t.state, c.state) << Logs();
    EXPECT_EQ(t.nameCounter, c.counter);
    if (c.file.empty()) {
      EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv);
      EXPECT_EQ(vexa_test::read_file(dest1 / "clip.dv"), "older");
    } else {
      EXPECT_TRUE(vexa_test::read_file(dest1 / c.file) == dv);
      EXPECT_FALSE(fs::exists(drop / "clip.dv"));
    }
  }
}

TEST_F(Pipeline, RejectedAndUnsupportedOutputsStopWithTheirLinesAndKeepTheSource) {
  struct Case {
    const char *what;
    u32 container;
    u32 options;
    std::string name, bytes;
    u16 state;
    std::string line;
    std::string junk;  // the name in WRONG-FILES, or "" when the source stays
  } cases[] = {
      {"unknown format for a translating preset", FOURCC("dvc!"), 0, "notes.xyz", "plain text", kRLN_STATE_WRONG_FORMAT,
       "Unsupported Fileformat, moved to WRONG-FILES", "notes.xyz"},
      {"DV codec filter at 30 frames", FOURCC("dvc!"), kRLN_OPT_DV_CODEC_FILTER, "clip.dv", "", kRLN_STATE_WRONG_FORMAT,
       "Invalidated by Format Filter, moved to WRONG-FILES", "clip.dv"},
      {"48 kHz not allowed", kRLN_CONTAINER_COPY, kRLN_OPT_AUDIO_RATE_FILTER | kRLN_OPT_AUDIO_44K, "clip.dv", "",
       kRLN_STATE_WRONG_FORMAT, "Invalidated by Format Filter, moved to WRONG-FILES", "clip.dv"},
      {"media.dir missing in the destination", kRLN_CONTAINER_MEDIA_DIR, 0, "clip.dv", "", kRLN_STATE_ERROR,
       "Destination Has No media.dir Folder", ""},
      {"split of a non-movie", kRLN_CONTAINER_SPLIT, 0, "clip.dv", "", kRLN_STATE_ERROR, "Split Needs a QuickTime Movie",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gRLNDATA->tasks.clear();
    gRLNDATA->presets.clear();
    log.clear();
    fs::remove_all(drop);
    fs::create_directories(drop);
    SMPTE_SET_FORMAT(c.options & kRLN_OPT_DV_CODEC_FILTER ? kSMPTE_30 : kSMPTE_25);
    AddPreset(c.options, c.container);
    RLN_TASK &t = Drop(c.name, c.bytes.empty() ? dv : c.bytes);
    ASSERT_TRUE(Settle(t)) << Logs();
    EXPECT_EQ(t.state, c.state) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_TRUE(fs::is_empty(dest1));
    if (c.junk.empty()) {
      EXPECT_TRUE(fs::exists(drop / c.name));
    } else {
      EXPECT_FALSE(fs::exists(drop / c.name));
      ASSERT_TRUE(fs::exists(drop / "WRONG-FILES")) << Logs();
      std::vector<std::string> junk = Names(drop / "WRONG-FILES");
      ASSERT_EQ(junk.size(), 1u);
      EXPECT_EQ(junk[0].rfind(c.junk, 0), 0u) << junk[0];  // the name and the counter
    }
  }
  SMPTE_SET_FORMAT(kSMPTE_25);
}

TEST_F(Pipeline, AFileHeldOpenByItsWriterWaitsInCheckingAccess) {
  AddPreset(0);
  RLN_TASK &t = Drop("clip.dv", dv);
  gHeldOpen.push_back((drop / "clip.dv").string());
  ASSERT_TRUE(vexa_test::WaitFor("the access check to find the writer", [&] { return (t.flags & kRLN_TASK_BUSY) != 0; },
                                 [&] { Pass(); }));
  for (int k = 0; k < 40; ++k) Pass();  // ten seconds of the test clock
  EXPECT_EQ(t.state, kRLN_STATE_CHECKING_ACCESS);
  EXPECT_TRUE(fs::is_empty(dest1));
  gHeldOpen.clear();
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.flags & kRLN_TASK_BUSY, 0u);
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
}

TEST_F(Pipeline, WorkFolderIsEnteredOnceAndTheCopyComesFromThere) {
  AddPreset(kRLN_OPT_WORK_FOLDER | kRLN_OPT_SECOND_COPY_AS_IS, kRLN_CONTAINER_COPY, true);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
  EXPECT_TRUE(vexa_test::read_file(dest2 / "clip.dv") == dv);
  // One work folder, nothing nested in it, and the source gone from it.
  std::vector<std::string> inDrop = Names(drop);
  ASSERT_EQ(inDrop.size(), 1u);
  EXPECT_EQ(inDrop[0].rfind("RLN ", 0), 0u) << inDrop[0];
  EXPECT_TRUE(fs::is_empty(drop / inDrop[0])) << Logs() << Joined(states);
}

TEST_F(Pipeline, RegisterOnlyDescribesTheSourceAndNeverRemovesIt) {
  AddPreset(0, kRLN_CONTAINER_REGISTER_ONLY);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE);
  const DEF_DATADESCRIPTION &d = t.resultDesc;
  EXPECT_EQ(d.frames, dv.size() / 144000);
  EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv);
}

TEST_F(Pipeline, LongNamesKeepTheirExtension) {
  RLN_PRESET &p = AddPreset(0);
  p.maxNameLength = 6;
  RLN_TASK &t = Drop("clipxx.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "cli.dv") == dv) << Logs();
}

TEST_F(Pipeline, SizeRemarksAndTheWaitForZeroSizedFiles) {
  struct Case {
    u64 size;
    std::string remark;
  } cases[] = {{0, "Size: zero"}, {1, "Size: zero"}, {1024, "Size: 1024"}, {1025, "Size: 1 K"},
               {1048575, "Size: 1023 K"}, {1048576, "Size: 1 M"}, {(u64(3) << 30) + 5, "Size: 3 G"}};
  AddPreset(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.remark);
    gRLNDATA->tasks.clear();
    RLN_TASK &t = Drop("f" + std::to_string(c.size), "");
    fs::resize_file(drop / ("f" + std::to_string(c.size)), c.size);
    Pass();
    EXPECT_EQ(P(t.remark), c.remark);
    EXPECT_EQ(t.state, kRLN_STATE_CHECKING_SIZE);
  }
}

// ---- the source's identity, the clean-up guard, errors that end and errors that are retried --

class Intake : public Pipeline {
 protected:
  ::testing::AssertionResult Reach(const RLN_TASK &t, u16 state) {
    return vexa_test::WaitFor("the task to reach the state", [&] { return t.state == state; },
                              [&] { Pass(); }, std::chrono::seconds(20))
           << " in state " << t.state << ", states so far " << Joined(states) << "\n" << Logs();
  }
  size_t Count(const std::string &text) const {
    size_t n = 0;
    for (const Message &m : log) n += m.text == text;
    return n;
  }
  // The one file in the side folder, or "" when there is none.
  std::string SideFile(const char *side) {
    if (!fs::exists(drop / side)) return "";
    std::vector<std::string> n = Names(drop / side);
    return n.size() == 1 ? vexa_test::read_file(drop / side / n[0]) : "more than one";
  }
};

// A corrected clip dropped under the same name while the first one's task waits at playout is
// never deleted or moved for it: it becomes a task of its own and reaches destination 1.
TEST_F(Intake, AClipDroppedAgainWhileItsTaskWorksBecomesATaskOfItsOwn) {
  struct Case {
    const char *what;
    u32 flags;     // of the first task
    bool moved;    // its output moved the source into place
  } cases[] = {
      {"moved into place", kRLN_TASK_AUTO | kRLN_TASK_DELETE, true},
      {"copied, then moved into DONE", kRLN_TASK_AUTO, false},
  };
  const std::string corrected = dv.substr(0, dv.size() - 144000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    RLN_PRESET &p = AddPreset(kRLN_OPT_REGISTER_PLAYOUT);
    RLN_TASK &first = Drop("clip.dv", dv, c.flags);
    ASSERT_TRUE(Reach(first, kRLN_STATE_REG_PLAYOUT));
    EXPECT_EQ(fs::exists(drop / "clip.dv"), !c.moved);
    // The operator drops the corrected clip under the same name; the scan takes it.
    fs::remove(drop / "clip.dv");
    vexa_test::write_file(drop / "clip.dv", corrected);
    _VEXA_RLN_SCAN_FOLDERS(0);
    ASSERT_EQ(gRLNDATA->tasks.size(), 2u) << "a task of its own" << Logs();
    RLN_TASK &second = gRLNDATA->tasks.back();
    // The first one's registration ends: it is done and cleans up; the corrected clip takes
    // the place of the first by the preset's rule (without one it would wait in "Error").
    p.options = kRLN_OPT_EXISTS_DELETE;
    ASSERT_TRUE(Settle(first));
    EXPECT_EQ(first.state, kRLN_STATE_DONE) << Logs();
    EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == corrected) << "nothing of the second clip was touched";
    EXPECT_EQ(Logged("Another File Stands Under the Source's Name: Kept for a Task of Its Own"), !c.moved) << Logs();
    ASSERT_TRUE(Settle(second));
    EXPECT_EQ(second.state, kRLN_STATE_DONE) << Logs();
    EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == corrected);
    EXPECT_FALSE(fs::exists(drop / "clip.dv"));
    EXPECT_EQ(SideFile("DONE"), "") << "the first clip's clean-up moved nothing";
  }
}

// A registration that does not go through says what it waits on, in place of its state's
// text, until the state changes; a server that could not be reached is not asked again
// before its pace has passed.
TEST_F(Intake, ARegistrationThatWaitsSaysOnWhat) {
  vexa_test::FakeMediaServer server;
  ASSERT_TRUE(server.start());
  const unsigned short refusing = server.port();
  bool running = true;
  struct Case {
    const char *what;
    u32 options;
    u16 state;
    vexa_test::FakeMediaServer::Reply reply;
    bool listening;
    const char *status;
    bool paced;  // not stepped again before the server's pace
  } cases[] = {
      {"playout answers 0", kRLN_OPT_REGISTER_PLAYOUT, kRLN_STATE_REG_PLAYOUT, vexa_test::FakeMediaServer::Reply::kZero,
       true, "Playout Refused the Clip, Waits", false},
      {"nobody listens at playout", kRLN_OPT_REGISTER_PLAYOUT, kRLN_STATE_REG_PLAYOUT,
       vexa_test::FakeMediaServer::Reply::kAnswer, false, "No Connection to Playout, Waits", true},
      {"production answers 0", kRLN_OPT_REGISTER_PRODUCTION, kRLN_STATE_REG_PRODUCTION,
       vexa_test::FakeMediaServer::Reply::kZero, true, "Production Refused the Clip, Waits", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    _VEXATV_REMOTE_TEST_RESET();
    // The create does not hold the pass: its answer comes over the real network, so the wait
    // for it lets the sockets be read between passes and runs the test clock at a fiftieth of
    // a second a pass, or the link's keep-alive would run out before the fake has answered.
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    if (c.listening != running) {
      if (c.listening) ASSERT_TRUE(server.start(refusing));
      else server.stop();
      running = c.listening;
    }
    server.set_reply(c.reply);
    RLN_PRESET &p = AddPreset(c.options);
    const CLS_ADR a = comm_test::TcpAddress(refusing);
    CLS_ADR_ENCODE(&a, p.playoutAdr, false);
    CLS_ADR_ENCODE(&a, p.productionAdr, false);
    RLN_TASK &t = Drop("clip.dv", dv);
    ASSERT_TRUE(Reach(t, c.state));
    EXPECT_STREQ(RLN_TASK_STATUS(t), RLN_STATE_OF(c.state).text) << "no wait yet";
    ASSERT_TRUE(vexa_test::WaitFor("the status", [&] { return std::string(RLN_TASK_STATUS(t)) == c.status; },
                                   [&] { Pass(20000); _CLS_CLIENT_WAIT_TURN(); }, std::chrono::seconds(20)))
        << RLN_TASK_STATUS(t);
    const CLS_ADR peer = a;
    const VEXATV_PEER_NOTE note = VEXATV_REMOTE_PEER(&peer);
    EXPECT_EQ(note.nextTry != 0, c.paced);
    if (c.paced) { EXPECT_EQ(t.nextTick, u32(note.nextTry)) << "stepped again at the pace"; }
  }
  _VEXATV_REMOTE_TEST_RESET();
}

// A create that was answered is on disk with its answer before the task takes its next step:
// a run that ends right after it (the list read back as it is on disk) goes on from the next
// server and never sends the answered create again.
TEST_F(Intake, AnAnsweredCreateIsOnDiskBeforeTheNextStepAndNeverSentAgain) {
  overNetwork = true;
  _VEXATV_REMOTE_TEST_RESET();
  vexa_test::FakeMediaServer server;
  ASSERT_TRUE(server.start());
  RLN_PRESET &p = AddPreset(kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION);
  const CLS_ADR a = comm_test::TcpAddress(server.port());
  CLS_ADR_ENCODE(&a, p.playoutAdr, false);
  CLS_ADR_ENCODE(&a, p.productionAdr, false);
  ASSERT_TRUE(_VEXA_RLN_WRITE_PRESETS());
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Reach(t, kRLN_STATE_REG_PRODUCTION));
  const s32 clipId = t.clipId;
  ASSERT_NE(clipId, 0);
  ASSERT_EQ(server.creates(), 1u);
  gRLNDATA->tasks.clear();
  _VEXA_RLN_READ_LIST();
  ASSERT_EQ(gRLNDATA->tasks.size(), 1u);
  RLN_TASK &again = gRLNDATA->tasks.back();
  EXPECT_EQ(again.state, kRLN_STATE_REG_PRODUCTION);
  EXPECT_EQ(again.clipId, clipId);
  ASSERT_TRUE(Settle(again));
  EXPECT_EQ(again.state, kRLN_STATE_DONE) << Logs();
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u) << "one create at each server";
  EXPECT_EQ(sent[0].size, 484u);
  EXPECT_EQ(sent[1].size, 488u);
  EXPECT_EQ(sent[1].related, clipId);
  _VEXATV_REMOTE_TEST_RESET();
}

// The servers' records hold names in the code page: where the form sent is not the name as
// it stands (a letter escaped, a name cut to the request's field), one line says which form
// went, at the real name; a plain short name goes without one.
TEST_F(Intake, TheFormOfANameSentToAServerIsSaidWhereItIsNotTheName) {
  vexa_test::FakeMediaServer server;
  ASSERT_TRUE(server.start());
  const std::string longer(70, 'n');
  struct Case {
    std::string disk, clip;
    bool said;
  } cases[] = {
      {"clip.dv", "clip", false},
      {longer + ".dv", longer.substr(0, 63), true},
      {"\xD0\x96\xD1\x83\xD0\xBA.dv", "%u{416}%u{443}%u{43A}", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.disk);
    Reset();
    _VEXATV_REMOTE_TEST_RESET();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    RLN_PRESET &p = AddPreset(kRLN_OPT_REGISTER_PLAYOUT | kRLN_OPT_REGISTER_PRODUCTION);
    p.maxNameLength = 255;
    const CLS_ADR a = comm_test::TcpAddress(server.port());
    CLS_ADR_ENCODE(&a, p.playoutAdr, false);
    CLS_ADR_ENCODE(&a, p.productionAdr, false);
    vexa_test::write_file(drop / c.disk, dv);
    Str255 counted;
    ASSERT_EQ(FS_NAME_FROM_UNIX(c.disk, counted), noErr);
    FT_SPEC s = Item(drop, std::string(reinterpret_cast<const char *>(counted + 1), counted[0]));
    ASSERT_TRUE(_VEXA_RLN_ADD_FILE(&s, kRLN_TASK_AUTO | kRLN_TASK_DELETE, 7));
    RLN_TASK &t = gRLNDATA->tasks.back();
    overNetwork = false;
    ASSERT_TRUE(Reach(t, kRLN_STATE_REG_PLAYOUT));
    overNetwork = true;
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
    for (const char *peer : {"Playout", "Production"}) {
      const std::string line = std::string("Registering @ ") + peer + " as Clip \"" + c.clip + "\"";
      size_t lines = 0;
      for (const Message &m : log) lines += FS_NAME_DISPLAY(m.text).rfind(line, 0) == 0;  // as the user reads it
      EXPECT_EQ(lines, c.said ? 1u : 0u) << line << "\n" << Logs();
    }
    size_t sent = 0;
    for (const auto &q : server.requests()) sent += q.clip_name == c.clip;
    EXPECT_GE(sent, 2u) << "both servers were sent the clip's name";
  }
  _VEXATV_REMOTE_TEST_RESET();
}

// A file that changes after its stable check, before anything is made of it, is checked again
// by its own task: no second task, and the file as it ends up is what is delivered.
TEST_F(Intake, AFileThatChangesBeforeItsOutputIsCheckedAgain) {
  AddPreset(0);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Reach(t, kRLN_STATE_READY));
  const std::string longer = dv + dv.substr(0, 144000);
  vexa_test::write_file(drop / "clip.dv", longer);
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(gRLNDATA->tasks.size(), 1u) << "its own task holds it";
  ASSERT_TRUE(Settle(t));
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(Logged("Source Changed Since It Was Checked, Checked Again")) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == longer);
  EXPECT_EQ(gRLNDATA->tasks.size(), 1u);
}

// The guard of the clean-up: a source is moved or deleted only when every destination holds
// it with its size. With the skip-check option it is the only guard there is.
TEST_F(Intake, TheCleanUpTakesTheSourceOnlyWhenTheDestinationHoldsIt) {
  enum Tamper { kNone, kTruncate, kRemove };
  struct Case {
    const char *what;
    u32 options;
    u16 at;  // the state in which destination 1 is changed
    Tamper tamper;
    u16 state;
    bool kept;
    const char *line;
  } cases[] = {
      {"checked, intact", 0, kRLN_STATE_CHECK_RESULT, kNone, kRLN_STATE_DONE, false, "Done"},
      {"checked, cut before the check", 0, kRLN_STATE_CHECK_RESULT, kTruncate, kRLN_STATE_ERROR, true,
       "Destination File Has the Wrong Size"},
      {"checked, cut after the check", kRLN_OPT_REGISTER_PLAYOUT, kRLN_STATE_REG_PLAYOUT, kTruncate, kRLN_STATE_DONE,
       true, "Source Kept: Destination Not Verified"},
      {"skip-check, intact", kRLN_OPT_SOURCE_DURATION, kRLN_STATE_CHECK_RESULT, kNone, kRLN_STATE_DONE, false, "Done"},
      {"skip-check, cut", kRLN_OPT_SOURCE_DURATION, kRLN_STATE_CHECK_RESULT, kTruncate, kRLN_STATE_DONE, true,
       "Source Kept: Destination Not Verified"},
      {"skip-check, removed", kRLN_OPT_SOURCE_DURATION, kRLN_STATE_CHECK_RESULT, kRemove, kRLN_STATE_DONE, true,
       "Source Kept: Destination Not Verified"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    RLN_PRESET &p = AddPreset(c.options);
    RLN_TASK &t = Drop("clip.dv", dv, kRLN_TASK_AUTO);  // copied, then moved into DONE
    ASSERT_TRUE(Reach(t, c.at));
    if (c.tamper == kTruncate) fs::resize_file(dest1 / "clip.dv", dv.size() - 1);
    if (c.tamper == kRemove) fs::remove(dest1 / "clip.dv");
    p.options &= ~kRLN_OPT_REGISTER_PLAYOUT;
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(t.state, c.state) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_EQ(fs::exists(drop / "clip.dv"), c.kept);
    if (c.kept) {
      EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv);
    } else {
      EXPECT_TRUE(SideFile("DONE") == dv);
    }
  }
}

// A task saved in "Check Result" whose preset was deleted since: it is marked once and the
// others go on, the scan too.
// The pass visits only the tasks whose time has come, and still sees every change in time: a
// preset deleted while its task waits for its next size check marks the task at the next pass,
// and the preset back, the task goes on; a task reset from outside its own step is stepped at
// the next pass.
TEST_F(Intake, TasksThatWaitAreSeenAtOnceWhenTheirPresetOrStateChanges) {
  AddPreset(0);
  RLN_TASK &t = Drop("clip.dv", dv, kRLN_TASK_MANUAL);  // its source stays for the reset
  Pass();
  ASSERT_EQ(t.state, kRLN_STATE_CHECKING_SIZE);
  ASSERT_NE(t.nextTick, 0u) << "its next size check lies ahead";
  const RLN_PRESET kept = gRLNDATA->presets[0];
  gRLNDATA->presets.clear();
  Pass(1000);
  EXPECT_TRUE(t.flags & kRLN_TASK_NO_PRESET) << "marked at the next pass, not at its next check";
  EXPECT_EQ(Count("Preset Not Found, the Task Waits"), 1u) << Logs();
  gRLNDATA->presets.push_back(kept);
  Pass(1000);
  EXPECT_FALSE(t.flags & kRLN_TASK_NO_PRESET);
  EXPECT_EQ(Count("Preset Found Again"), 1u) << Logs();
  ASSERT_TRUE(Settle(t));
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  // Reset by the user: its size is checked again at the very next pass.
  ASSERT_NE(P(t.remark).rfind("Size: ", 0), 0u) << "the remark names the format once checked";
  ASSERT_TRUE(RLN_RESET_TASK(&t));
  Pass(1000);
  EXPECT_EQ(P(t.remark).rfind("Size: ", 0), 0u) << "the reset task was stepped at once: " << P(t.remark);
}

TEST_F(Intake, ATaskWhosePresetIsGoneIsMarkedOnceAndHoldsNoOther) {
  AddPreset(0);
  RLN_TASK orphan{};
  orphan.presetUid = 99;
  orphan.state = kRLN_STATE_CHECK_RESULT;
  orphan.source = Item(drop, "old.dv");
  gRLNDATA->tasks.push_back(orphan);
  RLN_TASK &lost = gRLNDATA->tasks.back();
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t));
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
  EXPECT_EQ(lost.state, kRLN_STATE_CHECK_RESULT) << "it waits where it is";
  EXPECT_TRUE(lost.flags & kRLN_TASK_NO_PRESET);
  EXPECT_EQ(P(lost.remark), "Preset Not Found");
  EXPECT_EQ(Count("Preset Not Found, the Task Waits"), 1u) << Logs();
  EXPECT_EQ(gRLNDATA->busy, 0);
}

// A file no format is found for: a plain copy delivers it and calls it done; an output that
// has to read it refuses it before anything moves.
TEST_F(Intake, AFileOfNoKnownFormatIsDeliveredByACopyOrRefusedBeforeItMoves) {
  struct Case {
    const char *what;
    u32 options;
    bool second;
    u16 state;
  } cases[] = {
      {"plain copy", 0, false, kRLN_STATE_DONE},
      {"plain copy into two folders", kRLN_OPT_SECOND_COPY_AS_IS, true, kRLN_STATE_DONE},
      {"re-saved movie", kRLN_OPT_RESAVE_MOVIE, false, kRLN_STATE_WRONG_FORMAT},
      {"two-folder transfer", kRLN_OPT_BOTH_FOLDERS, true, kRLN_STATE_WRONG_FORMAT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const fs::path &d : {drop, dest1, dest2}) fs::remove_all(d), fs::create_directories(d);
    AddPreset(c.options, kRLN_CONTAINER_COPY, c.second);
    RLN_TASK &t = Drop("notes.xyz", "plain text");
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(t.state, c.state) << Logs();
    EXPECT_FALSE(Logged("Error")) << Logs();
    if (c.state == kRLN_STATE_DONE) {
      EXPECT_EQ(vexa_test::read_file(dest1 / "notes.xyz"), "plain text");
      if (c.second) { EXPECT_EQ(vexa_test::read_file(dest2 / "notes.xyz"), "plain text"); }
      EXPECT_FALSE(fs::exists(drop / "notes.xyz"));
    } else {
      EXPECT_TRUE(fs::is_empty(dest1));
      EXPECT_EQ(SideFile("WRONG-FILES"), "plain text");
    }
  }
}

// Writes into destination 1 fail with this errno (the seam names the descriptor).
int gDest1WriteError = ENOSPC;
int gFailCopiesIntoDest1(u32 op, const char *path) {
  if (op != kFS_FAULT_WRITE || !path) return 0;
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return !ec && target.string().find("/dest1/") != std::string::npos ? gDest1WriteError : 0;
}
// The clip cannot be moved out of the drop folder (into the work folder).
int gRefuseMovesOfTheClip(u32 op, const char *path) {
  return op == kFS_FAULT_RENAME && path && std::string(path).find("/drop/clip.dv") != std::string::npos ? EACCES : 0;
}

// An error and "Other RLN" leave the list after four hours; an error whose cause is gone is
// tried again: a missing folder once it is there; a copy that failed for a cause no look can
// see (an I/O error) after a restart, and said so.
TEST_F(Intake, ErrorsLeaveTheListOrAreTriedAgainOnceTheirCauseIsGone) {
  QXT_TIME later;
  auto expired = [&](const RLN_TASK &t) {
    later = t.expiry;
    QXT_ADD_SECONDS(&later, 1);
    QXT_TIME now;
    QXT_GET(&now);
    return !_VEXA_RLN_EXPIRE_TASKS(&now) && _VEXA_RLN_EXPIRE_TASKS(&later) && gRLNDATA->tasks.empty();
  };
  {
    SCOPED_TRACE("a missing destination folder, and the folder made again");
    AddPreset(0);
    fs::remove_all(dest1);
    RLN_TASK &t = Drop("clip.dv", dv);
    ASSERT_TRUE(Settle(t));
    ASSERT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_EQ(t.cause, kRLN_CAUSE_FOLDER);
    QXT_TIME now, soon;
    QXT_GET(&now);
    soon = now;
    QXT_ADD_SECONDS(&soon, 14400 - 60);
    EXPECT_TRUE(QXT_AFTER(&t.expiry, &soon)) << "listed four hours";
    CLK_TEST_ADVANCE(61 * 1000000);
    Pass();
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << "the folder is still missing";
    fs::create_directories(dest1);
    CLK_TEST_ADVANCE(61 * 1000000);
    ASSERT_TRUE(vexa_test::WaitFor("the retry", [&] { return t.state != kRLN_STATE_ERROR; }, [&] { Pass(); }));
    EXPECT_TRUE(Logged("Error Cause Gone, Tried Again")) << Logs();
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
    EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
  }
  {
    SCOPED_TRACE("a copy that failed, tried again after a restart");
    Reset();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    AddPreset(0);
    RLN_TASK &t = Drop("clip.dv", dv, kRLN_TASK_AUTO);
    gDest1WriteError = EIO;
    FS_SET_FAULT_PROC(gFailCopiesIntoDest1);
    ASSERT_TRUE(Settle(t));
    FS_SET_FAULT_PROC(nullptr);
    gDest1WriteError = ENOSPC;
    ASSERT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_EQ(t.cause, kRLN_CAUSE_OUTPUT);
    EXPECT_TRUE(Logged("Copy Failed: input/output error")) << Logs();
    CLK_TEST_ADVANCE(61 * 1000000);
    Pass();
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << "not within the same run";
    // The next run reads the list and tries it once more.
    ASSERT_TRUE(_VEXA_RLN_WRITE_PRESETS());
    ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
    gRLNDATA->tasks.clear();
    _VEXA_RLN_READ_LIST();
    ASSERT_EQ(gRLNDATA->tasks.size(), 1u);
    RLN_TASK &again = gRLNDATA->tasks.back();
    EXPECT_EQ(again.state, kRLN_STATE_ERROR);
    CLK_TEST_ADVANCE(61 * 1000000);
    Pass();
    EXPECT_EQ(again.state, kRLN_STATE_CHECKING_SIZE) << Logs();
    // Nothing was seen of the cause: the line says what was done, not that it is gone.
    EXPECT_TRUE(Logged("Error Tried Again After the Restart")) << Logs();
    EXPECT_FALSE(Logged("Error Cause Gone, Tried Again")) << Logs();
    ASSERT_TRUE(Settle(again));
    EXPECT_EQ(again.state, kRLN_STATE_DONE) << Logs();
    EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == dv);
    EXPECT_TRUE(SideFile("DONE") == dv) << Logs();
  }
  {
    SCOPED_TRACE("an error leaves after four hours");
    Reset();
    AddPreset(0);
    fs::remove_all(dest1);
    RLN_TASK &t = Drop("clip.dv", dv);
    ASSERT_TRUE(Settle(t));
    ASSERT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(expired(t));
    fs::create_directories(dest1);
  }
  {
    SCOPED_TRACE("Other RLN leaves after four hours");
    Reset();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    AddPreset(kRLN_OPT_WORK_FOLDER);
    RLN_TASK &t = Drop("clip.dv", dv);
    FS_SET_FAULT_PROC(gRefuseMovesOfTheClip);
    ASSERT_TRUE(Settle(t));
    FS_SET_FAULT_PROC(nullptr);
    ASSERT_EQ(t.state, kRLN_STATE_OTHER_RLN) << Logs();
    EXPECT_TRUE(expired(t));
  }
}

// ---- tables of the pure rules ----------------------------------------------------------------

TEST(PipelineRules, FormatFilterByCodecTimecodeFormatAndAudioRate) {
  struct Case {
    u32 options;
    u32 dataFormat, codec;
    u32 rateHz;
    s16 tc;
    bool rejected;
  } cases[] = {
      {kRLN_OPT_DV_CODEC_FILTER, FOURCC("dvc!"), FOURCC("dvcp"), 48000, kSMPTE_25, false},
      {kRLN_OPT_DV_CODEC_FILTER, FOURCC("dvc!"), FOURCC("AVdv"), 48000, kSMPTE_25, false},
      {kRLN_OPT_DV_CODEC_FILTER, FOURCC("dvc!"), FOURCC("dvc "), 48000, kSMPTE_25, true},
      {kRLN_OPT_DV_CODEC_FILTER, FOURCC("dvc!"), FOURCC("dvc "), 48000, kSMPTE_30, false},
      {kRLN_OPT_DV_CODEC_FILTER, FOURCC("movi"), FOURCC("pcvd"), 48000, kSMPTE_25, false},  // reversed in movies
      {kRLN_OPT_DV_CODEC_FILTER, FOURCC("movi"), FOURCC("dvcp"), 48000, kSMPTE_25, true},
      {kRLN_OPT_AUDIO_RATE_FILTER, 0, 0, 48000, kSMPTE_25, true},
      {kRLN_OPT_AUDIO_RATE_FILTER | kRLN_OPT_AUDIO_48K, 0, 0, 48000, kSMPTE_25, false},
      {kRLN_OPT_AUDIO_RATE_FILTER, 0, 0, 44100, kSMPTE_25, true},
      {kRLN_OPT_AUDIO_RATE_FILTER | kRLN_OPT_AUDIO_44K, 0, 0, 44100, kSMPTE_25, false},
      {kRLN_OPT_AUDIO_RATE_FILTER, 0, 0, 32000, kSMPTE_25, true},
      {kRLN_OPT_AUDIO_RATE_FILTER | kRLN_OPT_AUDIO_32K, 0, 0, 32000, kSMPTE_25, false},
      {kRLN_OPT_AUDIO_RATE_FILTER, 0, 0, 22050, kSMPTE_25, false},
      {kRLN_OPT_AUDIO_RATE_FILTER, 0, 0, 0, kSMPTE_25, false},
      {0, FOURCC("dvc!"), FOURCC("xxxx"), 48000, kSMPTE_25, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + " " + std::to_string(c.codec) + " " + std::to_string(c.rateHz));
    SMPTE_SET_FORMAT(c.tc);
    DEF_DATADESCRIPTION d;
    DEF_DATADESCRIPTION_CLEAR(&d);
    d.dataFormat = c.dataFormat;
    d.codec = c.codec;
    d.sampleRate = DEF_RATE(c.rateHz);
    RLN_TASK t{};
    t.sourceDesc = d;
    RLN_PRESET p{};
    p.options = c.options;
    EXPECT_EQ(_VEXA_RLN_FILTER(&t, &p), c.rejected);
  }
  SMPTE_SET_FORMAT(kSMPTE_25);
}

TEST(PipelineRules, ClipAndUnderscoreNames) {
  struct Case {
    std::string name;
    u16 counter;
    std::string clip, underscore;
  } cases[] = {
      {"Clip.mov", 0, "Clip", "Clip_"},
      {"Clip.dv", 0, "Clip", "Clip_"},
      {"Clip.tiff", 0, "Clip.tiff", "Clip.tiff_"},
      {"ABC", 0, "ABC", "ABC_"},
      {std::string(62, 'x') + ".mov", 7, std::string(59, 'x') + "#007", std::string(59, 'x') + "#00"},
      {"0123456789abcdef.mov", 0, "0123456789abcdef", "0123456789abcde"},
      {std::string(70, 'y'), 0, std::string(63, 'y'), std::string(62, 'y')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Str255 in, clip, underscore;
    SetP(in, c.name);
    _VEXA_RLN_CLIP_NAME(in, c.counter, clip);
    EXPECT_EQ(P(clip), c.clip);
    _VEXA_RLN_UNDERSCORE_NAME(clip, underscore);
    EXPECT_EQ(P(underscore), c.underscore);
  }
}

}  // namespace

// ---- folder wrap ----------------------------------------------------------------------------

class FolderWrap : public Pipeline {
 protected:
  fs::path reel;
  // A small DV movie of the given frames, made once.
  static fs::path SmallMovie(int frames) {
    fs::path p = media_test::fixture_dir() / ("wrap_" + std::to_string(frames) + ".mov");
    return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v",
                                     std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "mov",
                                     "-y"})
               ? p
               : fs::path();
  }
  void SetUp() override {
    Pipeline::SetUp();
    if (IsSkipped()) return;
    reel = drop / "reel";
    fs::create_directories(reel);
    QT_INIT();
  }
  void TearDown() override {
    _QT_TEST_RESET();
    Pipeline::TearDown();
  }
  // The folder's task is known by the folder's directory id: a reference into the list would
  // outlive a task that an earlier failure left or removed.
  s32 DropFolder() {
    FT_SPEC f = Folder(reel);
    EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
    return f.parID;
  }
  RLN_TASK *Task(s32 id) {
    for (RLN_TASK &t : gRLNDATA->tasks)
      if (t.source.parID == id) return &t;
    return nullptr;
  }
  // Passes until the folder's task is finished or in error; fails when there is no such task.
  ::testing::AssertionResult Finish(s32 id) {
    auto done = [&] {
      const RLN_TASK *t = Task(id);
      return !t || (t->flags & kRLN_TASK_FINISHED) || t->state == kRLN_STATE_ERROR;
    };
    ::testing::AssertionResult r =
        vexa_test::WaitFor("the folder-wrap task to finish or stop", done, [&] { Pass(); });
    const RLN_TASK *t = Task(id);
    if (!t) return ::testing::AssertionFailure() << "the folder's task is not in the list\n" << Logs();
    return r << " in state " << t->state << ", states so far " << Joined(states) << "\n" << Logs();
  }
};

TEST_F(FolderWrap, MoviesOfTheFolderBecomeOneMovieInNameOrderMovedIntoDestinationOne) {
  const fs::path one = SmallMovie(10), two = SmallMovie(15);
  ASSERT_FALSE(one.empty() || two.empty());
  fs::copy_file(two, reel / "b.mov");
  fs::copy_file(one, reel / "a.mov");
  vexa_test::write_file(reel / "notes.txt", "not a movie");
  vexa_test::write_file(reel / ".hidden.mov", "skipped");
  AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
  const s32 id = DropFolder();
  ASSERT_TRUE(Finish(id));
  RLN_TASK &t = *Task(id);
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 14, 11})) << Logs();
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, 25u) << "the summed duration";
  EXPECT_TRUE(t.flags & kRLN_TASK_FOLDER_MOVED);
  EXPECT_FALSE(fs::exists(drop / "reel.mov"));
  ASSERT_TRUE(fs::exists(dest1 / "reel.mov"));
  // ffprobe reads the movie's tracks; it follows one data reference a track, so the frames
  // are counted from the sample tables rather than decoded from the two files.
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "reel.mov", false);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].headerFrames, 25) << "a.mov's 10 frames then b.mov's 15";
  EXPECT_NEAR(streams[0].duration, 1.0, 0.01);
  EXPECT_TRUE(fs::exists(reel / "a.mov") && fs::exists(reel / "b.mov")) << "the wrap refers to them";
  // Finished like any Done task: it leaves the list after its expiry.
  QXT_TIME later = t.expiry;
  QXT_ADD_SECONDS(&later, 1);
  EXPECT_TRUE(_VEXA_RLN_EXPIRE_TASKS(&later));
  EXPECT_TRUE(gRLNDATA->tasks.empty());
}

// A wrapped folder stays (its movie refers to the clips in it) and the scan finds it again
// once its task has left: it is not wrapped again while its movie beside it refers into it,
// or its movie moved into destination 1 is not older than the folder's last change.
TEST_F(FolderWrap, AWrappedFolderIsNotOfferedAgainUnlessItChangedSince) {
  const fs::path one = SmallMovie(10);
  ASSERT_FALSE(one.empty());
  fs::copy_file(one, reel / "a.mov");
  AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
  const s32 id = DropFolder();
  ASSERT_TRUE(Finish(id));
  RLN_TASK &t = *Task(id);
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  ASSERT_TRUE(fs::exists(dest1 / "reel.mov"));
  QXT_TIME later = t.expiry;
  QXT_ADD_SECONDS(&later, 1);
  ASSERT_TRUE(_VEXA_RLN_EXPIRE_TASKS(&later));
  ASSERT_TRUE(gRLNDATA->tasks.empty());
  FT_SPEC f = Folder(reel);
  EXPECT_FALSE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7)) << "moved into destination 1: wrapped";
  // Changed after its movie was made, it is offered (and its wrap then says why).
  const auto made = fs::last_write_time(dest1 / "reel.mov");
  fs::last_write_time(reel, made + std::chrono::seconds(5));
  EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
  gRLNDATA->tasks.clear();
  // Its movie beside it (a preset that registers keeps it there) refers into it, changed or not.
  fs::rename(dest1 / "reel.mov", drop / "reel.mov");
  EXPECT_FALSE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7)) << "its movie beside it: wrapped";
  // Someone else's movie of that name does not keep the folder out: its wrap is the error.
  vexa_test::write_file(drop / "reel.mov", "someone else's movie");
  EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
  gRLNDATA->tasks.clear();
  // Without any movie of its name it is a new folder.
  fs::remove(drop / "reel.mov");
  EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
}

TEST_F(FolderWrap, AnExistingMovieOrAFolderWithoutMoviesIsAnErrorAndNothingMoves) {
  const fs::path one = SmallMovie(10);
  ASSERT_FALSE(one.empty());
  struct Case {
    const char *what;
    bool existing;  // a "reel.mov" already in the drop folder
    bool movie;     // a movie inside the folder
    std::string line;
  } cases[] = {
      {"existing movie", true, true, "Destination Allready Exists"},
      {"no movie in the folder", false, false, "Folder Wrap Found No Movies"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove_all(drop);
    fs::create_directories(reel);
    if (c.movie) fs::copy_file(one, reel / "a.mov");
    vexa_test::write_file(reel / "notes.txt", "not a movie");
    if (c.existing) vexa_test::write_file(drop / "reel.mov", "someone else's movie");
    AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
    const s32 id = DropFolder();
    ASSERT_TRUE(Finish(id));
    RLN_TASK &t = *Task(id);
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_TRUE(fs::is_empty(dest1)) << "nothing moved into destination 1";
    EXPECT_EQ(fs::exists(drop / "reel.mov"), c.existing) << "no partial movie left";
    if (c.existing) { EXPECT_EQ(vexa_test::read_file(drop / "reel.mov"), "someone else's movie"); }
  }
}

// A movie of the folder that does not open is waited for while it may still be arriving, and
// is an error naming it once it has been quiet for the quiet time.
TEST_F(FolderWrap, AMovieThatDoesNotOpenIsAnErrorOnceQuiet) {
  const fs::path one = SmallMovie(10);
  ASSERT_FALSE(one.empty());
  const std::string whole = vexa_test::read_file(one);
  struct Case {
    const char *what;
    s64 changed;  // the damaged movie's modification date (seconds since 1904)
    u16 state;
    const char *line;
  } cases[] = {
      {"quiet for an hour", fsobj_test::kT0_1904 - 3600, kRLN_STATE_ERROR, "Folder Wrap Movie Does Not Open"},
      {"written just now", fsobj_test::kT0_1904 + 100000, kRLN_STATE_CHECKING_SIZE, "Folder Wrap Waits for a Movie"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove_all(drop);
    fs::create_directories(reel);
    fs::copy_file(one, reel / "a.mov");
    vexa_test::write_file(reel / "b.mov", whole.substr(0, whole.size() / 2));
    fsobj_test::SetDates(reel / "b.mov", c.changed, c.changed);
    AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
    const s32 id = DropFolder();
    ASSERT_TRUE(vexa_test::WaitFor("the wrap's first attempt", [&] { return Logged(c.line); }, [&] { Pass(); }))
        << Logs();
    RLN_TASK *t = Task(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state, c.state) << Logs();
    bool named = false;
    for (const Message &m : log) named |= m.text == c.line && m.where.find("b.mov") != std::string::npos;
    EXPECT_TRUE(named) << "the line names the movie\n" << Logs();
    EXPECT_FALSE(fs::exists(drop / "reel.mov")) << "no partial movie left";
    EXPECT_TRUE(fs::is_empty(dest1));
  }
}

// ---- movie outputs: the media.dir reference movie and the re-save ------------------------

namespace {

int gFailRenamesInDest1(u32 op, const char *path) {
  return op == kFS_FAULT_RENAME && path && std::string(path).find("/dest1/") != std::string::npos ? EXDEV : 0;
}

class MovieOutputs : public FolderWrap {
 protected:
  fs::path movie;  // a DV movie of 10 frames
  std::string bytes;
  void SetUp() override {
    FolderWrap::SetUp();
    if (IsSkipped()) return;
    movie = SmallMovie(10);
    ASSERT_FALSE(movie.empty());
    bytes = vexa_test::read_file(movie);
  }
  void TearDown() override {
    FS_SET_FAULT_PROC(nullptr);
    FolderWrap::TearDown();
  }
  // ffprobe's decoded frames of the movie, following only references relative to it.
  static long Decoded(const fs::path &p) {
    const std::vector<movies_test::Stream> streams = movies_test::probe(p, true, false);
    return streams.size() == 1 && streams[0].type == "video" ? streams[0].frames : -1;
  }
  // No tasks or presets, an empty drop folder and destination 1 with an empty media.dir.
  void Fresh() {
    gRLNDATA->tasks.clear();
    gRLNDATA->presets.clear();
    log.clear();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    fs::create_directories(dest1 / "media.dir");
  }
  // A reference movie at `at` to the movie file `to`, as another task left it.
  void ReferenceMovie(const fs::path &to, const fs::path &at) {
    FT_SPEC s = Spec(to), r = Spec(at);
    QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    ASSERT_TRUE(m);
    QT_MOVIE_SET_NEW_FILE(m, &r);
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    QT_MOVIE_DISPOSE(&m);
  }
};

TEST_F(MovieOutputs, TheClipMovesIntoMediaDirAndAReferenceMovieToItIsTheDestination) {
  fs::create_directories(dest1 / "media.dir");
  AddPreset(0, kRLN_CONTAINER_MEDIA_DIR);
  RLN_TASK &t = Drop("clip.mov", bytes);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();  // the movie is made inside the step
  EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), bytes) << "moved whole";
  EXPECT_LT(fs::file_size(dest1 / "clip.mov"), 64u * 1024) << "a reference movie";
  EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10) << "ffprobe follows the reference into media.dir";
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, 10u);
  // The clean-up leaves the moved clip: it is the movie's media.
  EXPECT_FALSE(fs::exists(drop / "clip.mov"));
  EXPECT_TRUE(Logged("Source Kept as the Reference Movie's Media")) << Logs();
  EXPECT_EQ(P(t.source.name), "clip.mov");
  EXPECT_TRUE(t.flags & kRLN_TASK_IN_MEDIA_DIR);
}

TEST_F(MovieOutputs, ARawDvClipInMediaDirIsTheMediaOfAMovieNamedLikeIt) {
  fs::create_directories(dest1 / "media.dir");
  AddPreset(0, kRLN_CONTAINER_MEDIA_DIR);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "media.dir" / "clip.dv") == dv) << "moved whole";
  EXPECT_LT(fs::file_size(dest1 / "clip.mov"), 64u * 1024) << "a reference movie";
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", true, false);
  ASSERT_EQ(streams.size(), 2u) << "the picture and the DV sound";
  for (const movies_test::Stream &st : streams)
    if (st.type == "video") { EXPECT_EQ(st.frames, long(dv.size() / kDV_STD_FRAME_BYTES_50)) << "every frame"; }
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
}

TEST_F(MovieOutputs, AClipOfThatNameInMediaDirGoesOnlyWhenNoOtherMovieUsesIt) {
  struct Case {
    const char *what;
    bool used;  // another reference movie in the destination folder uses media.dir's clip
    u16 state;
    std::string line;
  } cases[] = {
      {"an unused clip is replaced", false, kRLN_STATE_DONE, "media.dir Holds a Clip of That Name, Deleting"},
      {"a used clip is kept", true, kRLN_STATE_ERROR, "media.dir Holds a Clip of That Name Used by Another Movie"},
  };
  const std::string older = vexa_test::read_file(SmallMovie(15));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    vexa_test::write_file(dest1 / "media.dir" / "clip.mov", older);
    if (c.used) ReferenceMovie(dest1 / "media.dir" / "clip.mov", dest1 / "clip001.mov");
    AddPreset(0, kRLN_CONTAINER_MEDIA_DIR);
    RLN_TASK &t = Drop("clip.mov", bytes);
    ASSERT_TRUE(Settle(t)) << Logs();
    EXPECT_EQ(t.state, c.state) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    if (c.used) {
      EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), older);
      EXPECT_EQ(Decoded(dest1 / "clip001.mov"), 15) << "the other movie still plays";
      EXPECT_EQ(vexa_test::read_file(drop / "clip.mov"), bytes) << "the source stays";
      EXPECT_FALSE(fs::exists(dest1 / "clip.mov"));
    } else {
      EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), bytes);
      EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10);
    }
  }
}

// Folder 2 gets the media.dir movie self-contained: it plays with folder 1 gone.
TEST_F(MovieOutputs, ASecondFolderGetsTheMovieWithItsMediaInIt) {
  fs::create_directories(dest1 / "media.dir");
  fs::create_directories(dest2 / "media.dir");
  AddPreset(0, kRLN_CONTAINER_MEDIA_DIR, true);
  RLN_TASK &t = Drop("clip.mov", bytes);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_FALSE(Logged("Destination File to Backup Failed")) << Logs();
  EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), bytes);
  EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10) << "folder 1's movie keeps its media";
  EXPECT_TRUE(fs::is_empty(dest2 / "media.dir"));
  fs::remove_all(dest1);
  EXPECT_EQ(Decoded(dest2 / "clip.mov"), 10) << "folder 2's movie needs nothing of folder 1";
}

TEST_F(MovieOutputs, AReSavedMovieHoldsItsMediaAndPlaysAfterTheSourceIsGone) {
  // The source is itself a reference movie: the re-save must not lean on what it points to.
  fs::create_directories(drop / "media");
  fs::copy_file(movie, drop / "media" / "clip.mov");
  ReferenceMovie(drop / "media" / "clip.mov", base / "ref.mov");
  AddPreset(kRLN_OPT_RESAVE_MOVIE, kRLN_CONTAINER_COPY);
  RLN_TASK &t = Drop("clip.mov", vexa_test::read_file(base / "ref.mov"));
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();
  EXPECT_FALSE(fs::exists(drop / "clip.mov")) << "cleaned up";
  fs::remove_all(drop / "media");
  EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10) << "the frames are in the re-saved movie";
  FT_SPEC f = Spec(dest1 / "clip.mov");
  u32 flags = 0;
  EXPECT_TRUE(QT_MOVIE_ANALYZE_IS_WRAPPER(&f, &flags, nullptr, nullptr));
  EXPECT_FALSE(flags & kQT_ANALYZE_REFERS_OTHER);
}

TEST_F(MovieOutputs, AFailedReSaveOrReferenceMovieIsAnErrorThatKeepsTheSource) {
  struct Case {
    const char *what;
    u32 container, options;
    std::string line;
  } cases[] = {
      {"re-save", kRLN_CONTAINER_COPY, kRLN_OPT_RESAVE_MOVIE, "Movie Re-save Failed"},
      {"media.dir", kRLN_CONTAINER_MEDIA_DIR, 0, "media.dir Reference Movie Not Saved"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    AddPreset(c.options, c.container);
    RLN_TASK &t = Drop("clip.mov", bytes);
    FS_SET_FAULT_PROC(gFailRenamesInDest1);  // the written movie cannot be put in place
    ASSERT_TRUE(Settle(t)) << Logs();
    FS_SET_FAULT_PROC(nullptr);
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_FALSE(fs::exists(dest1 / "clip.mov"));
    // Nothing lost: the clip is where the task names it.
    std::string path;
    ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&t.source, path));
    EXPECT_EQ(vexa_test::read_file(path), bytes);
  }
}

}  // namespace
TEST_F(FolderWrap, DvClipsAndMoviesOfAFolderWrapIntoOneMovieWithTheSoundInPlace) {
  const fs::path movie = SmallMovie(10);
  ASSERT_FALSE(movie.empty());
  const s32 clip = s32(dv.size() / 144000);
  vexa_test::write_file(reel / "a.dv", dv);
  fs::copy_file(movie, reel / "b.mov");
  vexa_test::write_file(reel / "c.dv", dv);
  AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
  const s32 id = DropFolder();
  ASSERT_TRUE(Finish(id));
  RLN_TASK &t = *Task(id);
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, u32(2 * clip + 10)) << "the summed duration";
  const fs::path wrap = dest1 / "reel.mov";
  ASSERT_TRUE(fs::exists(wrap));
  EXPECT_LT(fs::file_size(wrap), 16384u) << "a reference movie: the clips stay where they are";
  const std::vector<movies_test::Stream> streams = movies_test::probe(wrap, false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].codec, "dvvideo");
  EXPECT_EQ(streams[0].headerFrames, 2 * clip + 10);
  EXPECT_EQ(streams[1].type, "audio");
  // The clips' sound plays with their pictures: silent while the movie without sound plays.
  FT_SPEC w = Item(dest1, "reel.mov");
  QT_MOVIE *m = QT_MOVIE_OPEN(&w, kQT_MOVIE_OPEN_INACTIVE);
  ASSERT_TRUE(m);
  Track sound = nullptr;
  ASSERT_TRUE(_QT_MOVIE_TRACKID_2_INDEX(m, (kQT_TRACK_SOUND << 16) | 1, &sound, nullptr));
  const TimeScale scale = GetMovieTimeScale(m->movie);
  const TimeValue frame = scale / 25;
  EXPECT_GE(TrackTimeToMediaTime(frame * (clip - 1), sound), 0) << "a.dv's sound";
  EXPECT_EQ(TrackTimeToMediaTime(frame * (clip + 5), sound), -1) << "b.mov has none";
  EXPECT_GE(TrackTimeToMediaTime(frame * (clip + 10), sound), 0) << "c.dv's sound, where c.dv begins";
  EXPECT_EQ(GetTrackDuration(sound), GetMovieDuration(m->movie));
  QT_MOVIE_DISPOSE(&m);
}

// ---- split join -----------------------------------------------------------------------------

class Split : public FolderWrap {
 protected:
  // A DV movie of 12 frames with its own sound and timecode, made once.
  static fs::path PictureMovie() {
    fs::path p = media_test::fixture_dir() / "split_picture.mov";
    return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi",
                                     "-i", "sine=frequency=300:sample_rate=48000", "-frames:v", "12", "-t", "0.48",
                                     "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-timecode",
                                     "10:00:00:00", "-f", "mov", "-y"})
               ? p
               : fs::path();
  }
  // Half a second of mono tone as a WAV of its own.
  static fs::path Wav(int frequency) {
    fs::path p = media_test::fixture_dir() / ("split_" + std::to_string(frequency) + ".wav");
    return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=0.48",
                                     "-c:a", "pcm_s16le", "-f", "wav", "-y"})
               ? p
               : fs::path();
  }
  fs::path picture, a1, a2;
  void SetUp() override {
    FolderWrap::SetUp();
    if (IsSkipped()) return;
    fs::remove_all(reel);
    picture = PictureMovie();
    a1 = Wav(440);
    a2 = Wav(880);
    ASSERT_FALSE(picture.empty() || a1.empty() || a2.empty());
  }
  RLN_TASK &DropSplit(bool withA2 = true, bool second = false) {
    fs::copy_file(a1, drop / "clip.A1.wav");
    if (withA2) fs::copy_file(a2, drop / "clip.A2.wav");
    AddPreset(0, kRLN_CONTAINER_SPLIT, second);
    FT_SPEC w = Item(drop, "clip.A1.wav");
    EXPECT_FALSE(_VEXA_RLN_ADD_FILE(&w, kRLN_TASK_AUTO | kRLN_TASK_DELETE, 7)) << "the audio is never a task";
    return Drop("clip.mov", vexa_test::read_file(picture));
  }
};

TEST_F(Split, ThePictureMovieIsJoinedWithItsTwoAudioFilesInTheDestination) {
  RLN_TASK &t = DropSplit();
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();  // the join ends inside the step
  EXPECT_TRUE(Logged("Copying...")) << Logs();
  EXPECT_EQ(Names(dest1), (std::vector<std::string>{"clip.A1.wav", "clip.A2.wav", "clip.mov", "clip.v.mov"}));
  EXPECT_EQ(Names(drop), std::vector<std::string>{}) << "moved, and the Done step leaves them alone";
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, 12u);
  // ffprobe reads the picture and the two audio files through the joined movie: the movie's
  // own sound and timecode are gone.
  const fs::path joined = dest1 / "clip.mov";
  const std::vector<movies_test::Stream> streams = movies_test::probe(joined, true);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].codec, "dvvideo");
  EXPECT_EQ(streams[0].frames, 12);
  for (int k : {1, 2}) {
    EXPECT_EQ(streams[size_t(k)].type, "audio") << k;
    EXPECT_NEAR(streams[size_t(k)].duration, 0.48, 0.01) << k;
  }
  EXPECT_EQ(movies_test::decoded_md5(joined, "a:0"), movies_test::decoded_md5(a1, "a"));
  EXPECT_EQ(movies_test::decoded_md5(joined, "a:1"), movies_test::decoded_md5(a2, "a"));
  EXPECT_EQ(vexa_test::read_file(dest1 / "clip.v.mov"), vexa_test::read_file(picture)) << "moved as it was";
}

TEST_F(Split, AFailedJoinPutsEveryFileBackAndIsAnError) {
  struct Case {
    const char *what;
    const char *taken;    // a file of this name waits in destination 1
    std::string a2;       // the second audio file's bytes ("" the fixture's)
    const char *line;
  } cases[] = {
      {"a taken name", "clip.v.mov", "", "Split Destination Name Taken"},
      {"a broken audio file", nullptr, std::string("RIFF\x10\0\0\0WAVEfmt \x02\0\0\0", 20),
       "Split Audio File Could Not Be Opened"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const fs::path &d : {drop, dest1}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    if (c.taken) vexa_test::write_file(dest1 / c.taken, "someone else's");
    RLN_TASK &t = DropSplit();
    if (!c.a2.empty()) vexa_test::write_file(drop / "clip.A2.wav", c.a2);
    const std::string a2bytes = vexa_test::read_file(drop / "clip.A2.wav");
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_EQ(Names(drop), (std::vector<std::string>{"clip.A1.wav", "clip.A2.wav", "clip.mov"})) << "all back";
    EXPECT_EQ(vexa_test::read_file(drop / "clip.mov"), vexa_test::read_file(picture));
    EXPECT_EQ(vexa_test::read_file(drop / "clip.A1.wav"), vexa_test::read_file(a1));
    EXPECT_EQ(vexa_test::read_file(drop / "clip.A2.wav"), a2bytes);
    EXPECT_EQ(Names(dest1), c.taken ? std::vector<std::string>{c.taken} : std::vector<std::string>{});
    if (c.taken) { EXPECT_EQ(vexa_test::read_file(dest1 / c.taken), "someone else's"); }
  }
}

TEST_F(Split, AMissingAudioFileIsLoggedAndTheOtherOneJoined) {
  RLN_TASK &t = DropSplit(false);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(Logged("Split Audio File Not Found")) << Logs();
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].type, "audio");
}

// Folder 2 gets the joined movie self-contained; a name taken there is left alone.
TEST_F(Split, ASecondFolderGetsTheJoinedMovieWithItsMediaInIt) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    Reset();
    for (const fs::path &d : {drop, dest1, dest2}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    if (taken) vexa_test::write_file(dest2 / "clip.mov", "someone else's");
    RLN_TASK &t = DropSplit(true, true);
    ASSERT_TRUE(Settle(t)) << Logs();
    ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
    EXPECT_EQ(Names(dest1), (std::vector<std::string>{"clip.A1.wav", "clip.A2.wav", "clip.mov", "clip.v.mov"}));
    EXPECT_EQ(Names(dest2), std::vector<std::string>{"clip.mov"});
    EXPECT_EQ(Logged("Destination File to Backup Failed"), taken) << Logs();
    if (taken) {
      EXPECT_EQ(vexa_test::read_file(dest2 / "clip.mov"), "someone else's");
      continue;
    }
    fs::remove_all(dest1);
    const std::vector<movies_test::Stream> streams = movies_test::probe(dest2 / "clip.mov", true);
    ASSERT_EQ(streams.size(), 3u) << "picture and both audio files, with folder 1 gone";
    EXPECT_EQ(streams[0].codec, "dvvideo");
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(streams[2].type, "audio");
  }
}

// ---- names that meet ------------------------------------------------------------------------

// Two clips dropped together whose destination names come out alike: cut to the maximum
// length where they agree, or made portable where they differ only in what is dropped or
// replaced. Nothing is ever written over: without a rule the second waits in "Error" in the
// drop folder with its line, with the counter it is numbered; each kept clip holds its own
// source's bytes, and each change of a name is said once, at the source's name, with the name
// used. The same through a copy to another file system and a transfer (the wrap: in the
// program's own road test).
class MeetingNames : public Intake {
 protected:
  std::string other;  // the second clip: one frame shorter

  void SetUp() override {
    Intake::SetUp();
    if (IsSkipped()) return;
    other = dv.substr(0, dv.size() - 144000);
  }
  // Drops a clip by its name on disk (UTF-8, or bytes that are not); the task names it as
  // the file system stand-in does.
  RLN_TASK &DropOnDisk(const std::string &name, const std::string &bytes) {
    vexa_test::write_file(drop / name, bytes);
    FT_SPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((drop / name).c_str(), &s));
    EXPECT_TRUE(_VEXA_RLN_ADD_FILE(&s, kRLN_TASK_AUTO | kRLN_TASK_DELETE, 7));
    return gRLNDATA->tasks.back();
  }
  // Lines with that text at that place.
  size_t LinesAt(const std::string &text, const std::string &where) const {
    size_t n = 0;
    for (const Message &m : log) n += m.text == text && m.where == where;
    return n;
  }
  // A fresh start with one preset and the clip dropped, kept in the drop folder when done (a
  // copy, not a move).
  RLN_TASK &KeptClip(bool counter, u32 container) {
    Reset();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    AddPreset(counter ? u32(kRLN_OPT_EXISTS_COUNTER) : 0u, container);
    return Drop("clip.dv", dv, kRLN_TASK_AUTO);
  }
  // The file of dest1 holding exactly these bytes ("" none), components of a wrap included.
  std::string HolderOf(const std::string &bytes) const {
    for (const std::string &n : Names(dest1))
      if (fs::is_regular_file(dest1 / n) && vexa_test::read_file(dest1 / n) == bytes) return n;
    return "";
  }
};

const std::string kLongName = "NEWS_2026_12_24_EVENING_BULLETIN_INTERVIEW_MINISTER_OF_FINANCE_TAKE_";
const std::string kLongCut = "NEWS_2026_12_24_EVENING_BULLETIN_INTERVIEW_MINISTER_OF_FIN";  // 58 of 61

struct Meeting {
  const char *what;
  std::string first, second;  // on disk, dropped in this order
  std::string used;           // the name both come to (its extension as dropped)
  std::string why;            // the line that says how the first one's name changed ("" none)
  std::string where;          // the first one's name as the log shows it
};

const Meeting kMeetings[] = {
    {.what = "names that agree up to the cut",
     .first = kLongName + "1.dv",
     .second = kLongName + "2.dv",
     .used = kLongCut + ".dv",
     .why = "Destination Name Cut to 61 Characters",
     .where = kLongName + "1.dv"},
    {.what = "a newline dropped", .first = "clip\n.dv", .second = "clip.dv", .used = "clip.dv",
     .why = "Destination Name Made Portable", .where = "clip\n.dv"},
    {.what = "a byte that is no UTF-8 made a mark", .first = "caf\xE9.dv", .second = "caf_.dv",
     .used = "caf_.dv", .why = "Destination Name Made Portable", .where = "caf%x{E9}.dv"},
    {.what = "an accent folded", .first = "caf\xC3\xA9.dv", .second = "cafe.dv", .used = "cafe.dv",
     .why = "Destination Name Made Portable", .where = "caf\xE9.dv"},
};

struct Output {
  const char *what;
  u32 container;
  bool otherVolume = false;  // dest1 lies on a file system of its own
};

const Output kOutputs[] = {
    {.what = "moved into place", .container = kRLN_CONTAINER_COPY},
    {.what = "copied to another file system", .container = kRLN_CONTAINER_COPY, .otherVolume = true},
    {.what = "transferred", .container = kDEF_FF_DV},
};

TEST_F(MeetingNames, ClipsWhoseNamesMeetAreNeverWrittenOver) {
  struct Run {
    const Meeting &names;
    const Output &output;
  };
  std::vector<Run> runs;
  for (const Meeting &m : kMeetings) runs.push_back({m, kOutputs[0]});
  for (size_t k = 1; k < std::size(kOutputs); ++k) runs.push_back({kMeetings[0], kOutputs[k]});
  const fs::path near = dest1;
  fs::path far;
  if (MountTmpfs(vols / "Other")) far = vols / "Other" / "dest1";
  for (const Run &run : runs) {
    for (const bool counter : {false, true}) {
      SCOPED_TRACE(std::string(run.names.what) + ", " + run.output.what + (counter ? ", numbered" : ", no rule"));
      if (run.output.otherVolume && far.empty()) {
        std::printf("skipped \"%s\": cannot mount a tmpfs here\n", run.output.what);
        continue;
      }
      Reset();
      dest1 = run.output.otherVolume ? far : near;
      for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
      AddPreset(counter ? u32(kRLN_OPT_EXISTS_COUNTER) : 0u, run.output.container);
      RLN_TASK &a = DropOnDisk(run.names.first, dv);
      RLN_TASK &b = DropOnDisk(run.names.second, other);
      ASSERT_TRUE(Settle(a));
      ASSERT_TRUE(Settle(b));
      const std::string &used = run.names.used;
      EXPECT_EQ(a.state, kRLN_STATE_DONE) << Logs();
      EXPECT_EQ(P(a.destination.name), used);
      EXPECT_EQ(HolderOf(dv), used) << "the first clip, byte for byte";
      EXPECT_FALSE(fs::exists(drop / run.names.first));
      if (!run.names.why.empty()) {
        const std::string line = run.names.why + ": " + used;
        EXPECT_EQ(LinesAt(line, run.names.where), 1u) << line << "\n" << Logs();
      }
      if (counter) {
        EXPECT_EQ(b.state, kRLN_STATE_DONE) << Logs();
        const std::string numbered = P(b.destination.name);
        EXPECT_NE(numbered, used);
        EXPECT_NE(numbered.find("001."), std::string::npos) << numbered;
        EXPECT_EQ(HolderOf(other), numbered) << "the second clip, byte for byte";
        EXPECT_EQ(Count("Destination Allready Exists, Numbered: " + numbered), 1u) << Logs();
        EXPECT_FALSE(fs::exists(drop / run.names.second));
      } else {
        EXPECT_EQ(b.state, kRLN_STATE_ERROR) << Logs();
        EXPECT_EQ(b.cause, kRLN_CAUSE_EXISTS);
        EXPECT_TRUE(Logged("Destination Allready Exists")) << Logs();
        EXPECT_TRUE(vexa_test::read_file(drop / run.names.second) == other) << "the second clip waits where it was";
        EXPECT_EQ(HolderOf(other), "") << "nothing of it in the destination";
      }
    }
  }
  dest1 = near;
}

// The name was free when the output began and another writer (another machine on the
// destination) took it while the copy or transfer ran: that file stays, and the preset's rule
// decides as for any existing destination.
TEST_F(MeetingNames, ANameTakenWhileTheOutputRunsIsHandledByThePresetsRule) {
  struct Case {
    const char *what;
    u32 container;
    u16 running;  // the state in which the name is taken
    bool counter;
  } cases[] = {
      {"a copy, no rule", kRLN_CONTAINER_COPY, kRLN_STATE_COPYING, false},
      {"a copy, numbered", kRLN_CONTAINER_COPY, kRLN_STATE_COPYING, true},
      {"a transfer, no rule", kDEF_FF_DV, kRLN_STATE_TRANSLATING, false},
      {"a transfer, numbered", kDEF_FF_DV, kRLN_STATE_TRANSLATING, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RLN_TASK &t = KeptClip(c.counter, c.container);
    ASSERT_TRUE(Reach(t, c.running));
    vexa_test::write_file(dest1 / "clip.dv", "another machine's clip");
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(vexa_test::read_file(dest1 / "clip.dv"), "another machine's clip");
    if (c.counter) {
      EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
      EXPECT_TRUE(Logged("Destination Name Taken While Writing, Numbered Again")) << Logs();
      EXPECT_TRUE(vexa_test::read_file(dest1 / "clip001.dv") == dv);
    } else {
      EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
      EXPECT_TRUE(Logged("Destination Allready Exists")) << Logs();
      EXPECT_EQ(Names(dest1), std::vector<std::string>{"clip.dv"}) << "no hidden file left";
      EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv) << "the clip waits in the drop folder";
    }
  }
}

namespace {

// A run that dies after its output took its names and before the list said so: the next run
// finds the task in "Ready" with its output begun. It writes again over the files it noted as
// its own before they took their names; a file that came under one of the names since (by
// its identity another, whatever its name) stays, and the preset's rule decides.
class RetryNames : public MeetingNames {
 protected:
  void SetUp() override {
    MeetingNames::SetUp();
    if (IsSkipped()) return;
    QT_INIT();  // the wraps' movies
  }
  void TearDown() override {
    _QT_TEST_RESET();
    MeetingNames::TearDown();
  }
};

TEST_F(RetryNames, ARetryReplacesOnlyTheFilesTheTaskNotedAsItsOwn) {
  struct Case {
    const char *what;
    u32 container;
    const char *movie;    // the main destination
    const char *another;  // the name a file of another takes meanwhile ("" none)
    bool counter = false;
  } cases[] = {
      {.what = "a copy, its own file", .container = kRLN_CONTAINER_COPY, .movie = "clip.dv", .another = ""},
      {.what = "a copy, another's file", .container = kRLN_CONTAINER_COPY, .movie = "clip.dv", .another = "clip.dv"},
      {.what = "a transfer, its own file", .container = kDEF_FF_DV, .movie = "clip.dv", .another = ""},
      {.what = "a wrap, its own files", .container = 0xFF000012, .movie = "clip.mov", .another = ""},
      {.what = "a wrap, another's sound file", .container = 0xFF000012, .movie = "clip.mov", .another = "clip1.aif"},
      {.what = "a wrap, another's sound file, numbered", .container = 0xFF000012, .movie = "clip.mov",
       .another = "clip1.aif", .counter = true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RLN_TASK &t = KeptClip(c.counter, c.container);
    ASSERT_TRUE(Reach(t, kRLN_STATE_CHECK_RESULT));
    ASSERT_TRUE(fs::exists(dest1 / c.movie));
    const std::vector<std::string> placed = Names(dest1);
    const std::string theirs = "another's file";
    if (c.another[0]) {
      // In its place by a rename, as any writer that finishes a file does: a new identity.
      vexa_test::write_file(base / "stage", theirs);
      fs::rename(base / "stage", dest1 / c.another);
    }
    // The restart's view of the task.
    t.state = kRLN_STATE_READY;
    t.flags |= kRLN_TASK_OUTPUT_STARTED;
    t.flags &= ~kRLN_TASK_BUSY;
    gRLNDATA->busy = 0;
    gRLNDATA->tasks.touch();  // the pass's schedule takes the list afresh, as after a restart
    ASSERT_TRUE(Settle(t));
    if (!c.another[0]) {
      EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
      EXPECT_EQ(Count("Own Earlier Output Removed, Written Again"), placed.size()) << Logs();
      EXPECT_EQ(Names(dest1), placed) << "written again under the same names";
      EXPECT_EQ(P(t.destination.name), c.movie);
      continue;
    }
    EXPECT_EQ(vexa_test::read_file(dest1 / c.another), theirs) << "another's file is never replaced";
    EXPECT_TRUE(Logged("Name of the Output Taken by Another File") || std::string(c.another) == c.movie) << Logs();
    if (c.counter) {
      EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
      EXPECT_EQ(P(t.destination.name), "clip001.mov") << "the set numbered together";
      EXPECT_TRUE(fs::exists(dest1 / "clip0011.aif")) << Logs();
    } else {
      EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
      EXPECT_EQ(t.cause, kRLN_CAUSE_EXISTS);
      EXPECT_TRUE(vexa_test::read_file(drop / "clip.dv") == dv) << "the clip waits in the drop folder";
    }
  }
}

// The delete rule replaces the output under its name: the movie there and the files it refers
// to. A file of another clip under one of the set's other names is never deleted: the name
// stays taken, and the clip waits as for any taken name.
TEST_F(RetryNames, TheDeleteRuleReplacesTheOutputUnderItsNameAndNothingOfAnotherClip) {
  constexpr u32 kWrap = 0xFF000012;
  auto deliver = [&](const std::string &bytes) -> RLN_TASK & {
    Reset();
    AddPreset(kRLN_OPT_EXISTS_DELETE, kWrap);
    RLN_TASK &t = Drop("clip.dv", bytes, kRLN_TASK_AUTO);
    EXPECT_TRUE(Settle(t));
    return t;
  };
  for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
  ASSERT_EQ(deliver(dv).state, kRLN_STATE_DONE) << Logs();
  const std::vector<std::string> placed = Names(dest1);
  ASSERT_EQ(placed.size(), 3u);
  RLN_TASK &again = deliver(other);
  EXPECT_EQ(again.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(Logged("Destination Allready Exists, Deleting")) << Logs();
  EXPECT_EQ(Names(dest1), placed) << "the older output replaced whole";
  EXPECT_TRUE(vexa_test::read_file(dest1 / "clip.dv") == other) << "the picture file written anew";

  for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
  const std::string theirs = "another clip's sound";
  vexa_test::write_file(dest1 / "clip1.aif", theirs);
  RLN_TASK &t = deliver(dv);
  EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
  EXPECT_EQ(t.cause, kRLN_CAUSE_EXISTS);
  EXPECT_TRUE(Logged("Name of the Output Taken by Another File")) << Logs();
  EXPECT_EQ(vexa_test::read_file(dest1 / "clip1.aif"), theirs);
  EXPECT_EQ(Names(dest1), std::vector<std::string>{"clip1.aif"});
}

}  // namespace
