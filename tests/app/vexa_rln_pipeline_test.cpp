// The task pipeline in the process, on the test clock: a DV clip (made by ffmpeg) dropped
// into a folder goes through the states in order into one or two destination folders,
// byte-identical, and its source is deleted only when every destination holds it; rejected,
// held-open, existing, unwritable and not-yet-supported cases end where they should and keep
// the source. An MPEG clip is translated into raw DV. Clips whose names meet are never written
// over. The format filter, the size remarks and the registration names by table. (The wraps,
// movie outputs and the split join: vexa_rln_outputs_test.cpp.)
#include "pipeline_fixture.h"

namespace {

using namespace pipeline_test;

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
