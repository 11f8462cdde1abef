// The task pipeline's test fixtures: a drop folder and two destinations on the test clock,
// the pass run by hand, and what each task went through.
#pragma once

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

namespace pipeline_test {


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

using States = std::vector<u16>;

}  // namespace pipeline_test
