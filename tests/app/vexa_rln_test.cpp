// The drop-folder processor's records against bytes written here from the record tables, the
// lists read and saved (conversion of the older preset list, refusal of files of the wrong
// size, "Todo" written only when changed and then only what changed, through a journal that a
// later start completes), the scan and intake (regular files only, links
// and hidden names left alone, folders only for folder wraps), expiry of finished tasks and
// the configuration message of the master clock, drops on the monitor window, and the window
// and monitor steps of start-up and shut-down in their order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appl.h"
#include "fixed_clock.h"
#include "fs.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_fs_object.h"
#include "qx_prefs.h"
#include "test_support.h"
#include "vexa_rln.h"
#include "vexa_rln_proof.h"
#include "clock.h"
#include "wait.h"
#include "qx_timer.h"

namespace {

namespace fs = std::filesystem;

// The tests' own little-endian writer: fields put at the offsets of the record tables.
struct Rec {
  std::vector<u8> b;
  explicit Rec(size_t n) : b(n, 0) {}
  Rec &u8at(size_t o, u8 v) { b.at(o) = v; return *this; }
  Rec &u16at(size_t o, u16 v) { b.at(o) = u8(v); b.at(o + 1) = u8(v >> 8); return *this; }
  Rec &u32at(size_t o, u32 v) { for (int k = 0; k < 4; ++k) b.at(o + k) = u8(v >> (8 * k)); return *this; }
  Rec &u64at(size_t o, u64 v) { u32at(o, u32(v)); return u32at(o + 4, u32(v >> 32)); }
  Rec &str(size_t o, const std::string &s) {
    b.at(o) = u8(s.size());
    std::copy(s.begin(), s.end(), b.begin() + o + 1);
    return *this;
  }
  Rec &text(size_t o, const std::string &s) { std::copy(s.begin(), s.end(), b.begin() + o); return *this; }
  Rec &fill(size_t o, size_t n, u8 v) { std::fill_n(b.begin() + o, n, v); return *this; }
};

Rec GoldenPreset() {
  Rec r(4096);
  r.u32at(0, 0x01020304).str(4, "News").text(68, "[f=drop]").u32at(568, 0x2011).str(572, "A")
      .u32at(636, 3).u16at(640, 7).fill(644, 456, 0xA1).text(1100, "[f=dest1]").str(1600, "PLAY")
      .u16at(1664, 999).fill(1668, 456, 0xB2).text(2124, "[f=dest2]").str(2624, "PROD").str(2688, "Bin")
      .str(2752, "pkg").str(2784, "memo").u16at(2848, 30).u16at(2850, 61);
  return r;
}

Rec GoldenTask() {
  Rec r(4680);
  r.u32at(8, 1234).u16at(12, 7).u32at(16, 42);
  // source spec: volume 3, folder 77, name "a.mov"
  r.u16at(20, 3).u32at(22, 77).str(26, "a.mov");
  r.u16at(542, 4).u32at(544, 88).str(548, "b.mov");
  r.str(1064, "remark").u32at(1100, 0x64766321).u64at(1104, 0x1122334455ull).u32at(1112, 0x18);
  // The two descriptions: patterned bytes whose two lengths are in range, as a writer leaves them.
  r.fill(1116, 1276, 0x5A).fill(2392, 1276, 0x6B);
  for (size_t at : {size_t(1116), size_t(2392)}) {
    DEF_DATADESCRIPTION d;
    DEF_DATADESCRIPTION_DECODE(r.b.data() + at, &d);
    DEF_DATADESCRIPTION_ENCODE(&d, r.b.data() + at);
  }
  r.u32at(3676, 0x41494646).u32at(3696, u32(-5)).u16at(3716, 5).u16at(3718, 2);
  // The copy into the second destination and the sizes each destination had when checked.
  r.u16at(3720, 5).u32at(3722, 99).str(3726, "c.mov").u64at(4244, 0x10000000Aull).u64at(4252, 0x20000000Bull);
  // The implementation's fields in the unused tail: the source's identity and the error's cause.
  r.u64at(4260, 0x801).u64at(4268, 0x123456789ull).u64at(4276, 0x1122334455ull).u64at(4284, 3800000000ull).u8at(4292, 4);
  // The files the output noted as its own: a count, then device and inode of each.
  r.u8at(4296, 2).u64at(4300, 0x802).u64at(4308, 0xABCDEF01ull).u64at(4316, 0x803).u64at(4324, 0x1234);
  return r;
}

Rec GoldenMonitor() {
  Rec r(4432);
  r.u32at(0, 9).str(4, "Mon").str(68, "PC").str(132, "QC").fill(196, 456, 1).fill(652, 456, 2).fill(1108, 456, 3)
      .u32at(1564, 5).u32at(1572, 0x4000011).u16at(1576, 12).str(1578, "Dev").str(1642, "Pk").str(1706, "Bn")
      .u32at(3424, 77).str(3438, "PRE_").u32at(3456, 15);
  // The device's alias, the hook and fetch state and the device's status as the server sent it.
  r.u32at(1568, 6).u8at(1774, 1).u8at(1775, 1).fill(1776, 3424 - 1776, 0x3C).u32at(3428, 8).u32at(3432, 9).u8at(3460, 1);
  return r;
}

Rec GoldenSetup() {
  Rec r(1112);
  r.u8at(0, 1).u8at(1, 1);
  for (int k = 0; k < 9; ++k) r.u32at(1076 + 4 * k, u32(k + 1));
  return r;
}

std::string Hexdiff(const std::vector<u8> &a, const std::vector<u8> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return "first difference at offset " + std::to_string(k);
  return "same";
}

std::vector<u8> ReadFile(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}
void WriteFile(const fs::path &p, const std::vector<u8> &b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// ---- golden bytes ---------------------------------------------------------------------

// The row a window asks for is the task at that place, however the rows are asked (in turn, back
// up, by jumps) and whatever came or went since the last question; a list moved away keeps its rows.
TEST(RlnTaskList, EachRowIsTheTaskAtThatPlaceWhileTasksComeAndGo) {
  RLN_TASK_LIST tasks;
  std::vector<u64> model;  // the serials, in list order
  u32 seed = 7;
  auto next = [&](u32 n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
  auto check = [&](const char *what) {
    const size_t n = model.size();
    std::vector<size_t> asked;
    for (size_t r = 0; r < n; ++r) asked.push_back(r);  // in turn
    for (size_t r = n; r-- > 0;) asked.push_back(r);    // back up
    for (int k = 0; k < 20 && n; ++k) asked.push_back(next(u32(n)));
    for (size_t r : asked) {
      const RLN_TASK *t = tasks.at_row(r);
      ASSERT_NE(t, nullptr) << what << ", row " << r;
      ASSERT_EQ(t->serial, model[r]) << what << ", row " << r;
    }
    EXPECT_EQ(tasks.at_row(n), nullptr) << what;
    EXPECT_EQ(tasks.at_row(n + 5), nullptr) << what;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const u32 what = next(12);
    if (what < 4) {  // at the end
      tasks.push_back(RLN_TASK{});
      model.push_back(tasks.last_serial());
    } else if (what == 10 && !model.empty()) {  // the first, as the oldest finished task leaves
      tasks.erase(tasks.begin());
      model.erase(model.begin());
    } else if (what == 11 && !model.empty()) {
      tasks.pop_back();
      model.pop_back();
    } else if (what < 6) {  // anywhere
      const size_t at = next(u32(model.size() + 1));
      auto it = tasks.insert(std::next(tasks.begin(), std::ptrdiff_t(at)), RLN_TASK{});
      model.insert(model.begin() + std::ptrdiff_t(at), it->serial);
    } else if (what < 9 && !model.empty()) {
      const size_t at = next(u32(model.size()));
      tasks.erase(std::next(tasks.begin(), std::ptrdiff_t(at)));
      model.erase(model.begin() + std::ptrdiff_t(at));
    } else if (round % 50 == 0) {
      tasks.clear();
      model.clear();
    } else {
      tasks.touch();
    }
    // A single question between changes, so the next change finds the cursor anywhere.
    if (!model.empty()) {
      const size_t r = next(u32(model.size()));
      ASSERT_EQ(tasks.at_row(r)->serial, model[r]);
    }
    if (round % 25 == 0) { ASSERT_NO_FATAL_FAILURE(check("after a change")); }
  }
  ASSERT_NO_FATAL_FAILURE(check("at the end"));
  RLN_TASK_LIST moved = std::move(tasks);
  tasks = RLN_TASK_LIST{};
  std::swap(tasks, moved);
  ASSERT_NO_FATAL_FAILURE(check("moved"));
}

TEST(RlnRecords, EncodeMatchesTheTablesAndDecodeReadsThemBack) {
  {
    Rec g = GoldenPreset();
    RLN_PRESET p;
    RLN_PRESET_DECODE(g.b.data(), &p);
    EXPECT_EQ(p.uid, 0x01020304u);
    EXPECT_EQ(p.container, 3u);
    EXPECT_STREQ(p.dropFolder, "[f=drop]");
    std::vector<u8> out(4096);
    RLN_PRESET_ENCODE(&p, out.data());
    EXPECT_EQ(out, g.b) << "preset: " << Hexdiff(out, g.b);
  }
  {
    Rec g = GoldenTask();
    g.fill(0, 8, 0xEE);  // the link words are not read back
    RLN_TASK t;
    RLN_TASK_DECODE(g.b.data(), &t);
    EXPECT_EQ(t.state, 7);
    EXPECT_EQ(t.source.parID, 77);
    EXPECT_EQ(t.size, 0x1122334455ull);
    EXPECT_EQ(t.taken, (RLN_SOURCE_ID{.device = 0x801, .inode = 0x123456789ull, .size = 0x1122334455ull,
                                      .modified = 3800000000ll}));
    EXPECT_EQ(t.cause, kRLN_CAUSE_EXISTS);
    ASSERT_EQ(t.writtenCount, 2);
    EXPECT_EQ(t.written[0], (RLN_FILE_ID{.device = 0x802, .inode = 0xABCDEF01ull}));
    EXPECT_EQ(t.written[1], (RLN_FILE_ID{.device = 0x803, .inode = 0x1234}));
    std::vector<u8> out(4680);
    RLN_TASK_ENCODE(&t, out.data());
    Rec want = GoldenTask();
    // The file spec's display path is not part of this fixture: compare all but it.
    std::fill_n(out.begin() + 20 + 262, 260, 0);
    std::fill_n(out.begin() + 542 + 262, 260, 0);
    std::fill_n(out.begin() + 3720 + 262, 260, 0);
    EXPECT_EQ(out, want.b) << "task: " << Hexdiff(out, want.b);
    // A list of an older run has nothing there: no file is taken for the task's own; a count
    // beyond the room reads as the room.
    for (const auto &[count, want_count] : {std::pair{0, 0}, std::pair{255, int(kRLN_WRITTEN_MAX)}}) {
      Rec old = GoldenTask();
      old.fill(4296, 4680 - 4296, 0).u8at(4296, u8(count));
      RLN_TASK_DECODE(old.b.data(), &t);
      EXPECT_EQ(t.writtenCount, want_count);
    }
  }
  {
    Rec g = GoldenMonitor();
    RLN_MONITOR m;
    RLN_MONITOR_DECODE(g.b.data(), &m);
    std::vector<u8> out(4432);
    RLN_MONITOR_ENCODE(&m, out.data());
    EXPECT_EQ(out, g.b) << "monitor: " << Hexdiff(out, g.b);
  }
  {
    Rec g = GoldenSetup();
    RLN_DATA d{};
    RLN_SETUP_DECODE(g.b.data(), &d);
    EXPECT_EQ(d.timings[RLN_TIMING_FOLDER_WRAP_RETRY], 9);
    std::vector<u8> out(1112);
    RLN_SETUP_ENCODE(&d, out.data());
    EXPECT_EQ(out, g.b) << "setup: " << Hexdiff(out, g.b);
  }
}

// ---- lists ----------------------------------------------------------------------------

class RlnLists : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;
  fs::path settings;

  void SetUp() override {
    _QX_CORE_TEST_RESET();
    ASSERT_TRUE(vexa_test::StartCoreAtT0());
    ap.running = 1;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    settings = tmp / "settings";
    FT_PREFS_SET_SETTINGS_FOLDER(settings.c_str());
    gRLNDATA = new RLN_DATA{};
    vexa_test::DrainMessages();
  }
  void TearDown() override {
    delete gRLNDATA;
    gRLNDATA = nullptr;
    FT_PREFS_SET_SETTINGS_FOLDER(nullptr);
    vexa_test::DrainMessages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    vexa_test::StopTestClock();
    _QX_CORE_TEST_RESET();
  }
  fs::path File(const char *name) {
    Str255 n;
    n[0] = u8(strlen(name));
    memcpy(n + 1, name, n[0]);
    return FT_PREFS_RECORD_PATH(n, ap.prefsSubfolder, kFT_PATH_PREFERENCES);
  }
  void Plant(const char *name, const std::vector<u8> &b) {
    fs::create_directories(File(name).parent_path());
    WriteFile(File(name), b);
  }
  static std::string Joined(const std::vector<std::string> &lines) {
    std::string all;
    for (auto &l : lines) all += l + "\n";
    return all;
  }
};

TEST_F(RlnLists, OlderDestinationsAreConvertedFieldByFieldAndWrittenAtOnce) {
  Rec old(2596);
  old.u32at(0, 55).str(4, "Old").str(68, "PLAY").text(132, "[f=d1]").fill(632, 456, 0x11).u32at(1088, 0)
      .u32at(1092, 0x11).text(1096, "[f=drop]").u8at(1596, 200).u8at(1597, 99).fill(1600, 456, 0x22)
      .text(2056, "[f=d2]").str(2556, "XY").str(2560, "pk").str(2564, "bin").str(2576, "prodc");
  Plant("Destinations", old.b);
  _VEXA_RLN_READ_LIST();
  Rec want(4096);
  want.u32at(0, 55).str(4, "Old").text(68, "[f=drop]").u32at(568, 0x11).str(572, "XY").u32at(636, 0)
      .u16at(640, 99).fill(644, 456, 0x11).text(1100, "[f=d1]").str(1600, "PLAY").u16at(1664, 200)
      .fill(1668, 456, 0x22).text(2124, "[f=d2]").str(2624, "prodc").str(2688, "bin").str(2752, "pk");
  EXPECT_EQ(ReadFile(File("New Destinations")), want.b) << Hexdiff(ReadFile(File("New Destinations")), want.b);
  EXPECT_TRUE(fs::exists(File("Destinations")));
  ASSERT_EQ(gRLNDATA->presets.size(), 1u);
  EXPECT_EQ(gRLNDATA->presets[0].stableTime, 10);  // defaults applied in memory only
  EXPECT_EQ(gRLNDATA->presets[0].maxNameLength, 61);
  EXPECT_NE(Joined(vexa_test::DrainMessages()).find("Converting Destinations"), std::string::npos);
}

// Reading the lists gives a preset without a stable time its container's default (30 seconds
// for a folder wrap, else 10) and keeps a stable time that is set; a monitor's run-time fields
// (its alias device, status hook, pending fetches and last status) start cleared, whatever
// the record held.
TEST_F(RlnLists, ReadingGivesStableTimeDefaultsAndClearsTheMonitorsRunTime) {
  struct Preset {
    u32 container;
    u16 stored, read;
  } presets[] = {{kRLN_CONTAINER_FOLDER_WRAP, 0, 30}, {1, 0, 10}, {0, 0, 10}, {kRLN_CONTAINER_FOLDER_WRAP, 7, 7}};
  std::vector<u8> all;
  for (const Preset &p : presets) {
    Rec r(4096);
    r.u32at(636, p.container).u16at(2848, p.stored);
    all.insert(all.end(), r.b.begin(), r.b.end());
  }
  Plant("New Destinations", all);
  Rec monitor(4432);
  monitor.u32at(0, 9).str(4, "Omneon 1").u32at(1568, 0x1234).u8at(1774, 1).u8at(1775, 3).fill(1776, 1648, 0xAB);
  Plant("Monitors", monitor.b);
  _VEXA_RLN_READ_LIST();
  ASSERT_EQ(gRLNDATA->presets.size(), std::size(presets));
  for (size_t i = 0; i < std::size(presets); ++i)
    EXPECT_EQ(gRLNDATA->presets[i].stableTime, presets[i].read) << "preset " << i;
  ASSERT_EQ(gRLNDATA->monitors.size(), 1u);
  const RLN_MONITOR &m = gRLNDATA->monitors[0];
  EXPECT_EQ(m.uid, 9u);
  EXPECT_EQ(m.aliasId, 0u);
  EXPECT_EQ(m.hooked, 0);
  EXPECT_EQ(m.pending, 0);
  EXPECT_EQ(std::count(std::begin(m.status), std::end(m.status), 0), std::ptrdiff_t(sizeof m.status));
  EXPECT_EQ(ReadFile(File("Monitors")), monitor.b) << "reading writes nothing back";
}

TEST_F(RlnLists, FilesOfTheWrongSizeAreRefusedAndKeptAside) {
  struct Case {
    const char *name;
    size_t size;
  } cases[] = {{"Setup", 1111}, {"Setup", 1113}, {"Todo", 4679}, {"New Destinations", 4097}, {"Monitors", 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
    std::vector<u8> junk(c.size, 0x77);
    Plant(c.name, junk);
    *gRLNDATA = RLN_DATA{};
    _VEXA_RLN_READ_SETUP(gRLNDATA);
    _VEXA_RLN_READ_LIST();
    EXPECT_TRUE(gRLNDATA->tasks.empty());
    EXPECT_TRUE(gRLNDATA->presets.empty());
    EXPECT_EQ(gRLNDATA->timings[0], 10);
    fs::path aside = File(c.name).string() + ".refused-1";
    EXPECT_EQ(ReadFile(aside), junk);
    std::string log = Joined(vexa_test::DrainMessages());
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    // Saving afterwards leaves the refused bytes alone.
    _VEXA_RLN_SAVE_LIST();
    EXPECT_EQ(ReadFile(aside), junk);
    fs::remove(aside);
    fs::remove(File(c.name));
  }
}

// Stored timings outside the panel's ranges come back at the nearest value the panel takes,
// said in one line for the whole record; a 0 still takes the default.
TEST_F(RlnLists, TimingsOutsideThePanelsRangesAreCorrectedWithOneLine) {
  struct Case {
    const char *what;
    s32 stored[kRLN_TIMING_COUNT];
    s32 read[kRLN_TIMING_COUNT];
    const char *line;  // "" when nothing is corrected
  } cases[] = {
      {"in range, and zeros", {1, 600, 0, 300, 0, 7, 1, 1, 300}, {1, 600, 5, 300, 20, 7, 1, 1, 300}, ""},
      {"negative and too large",
       {-5, 601, -1, 2, 20, 5, 3, 5, 100000},
       {1, 600, 0, 2, 20, 5, 3, 5, 300},
       "Timings out of range corrected - Timeouts: Folder Scan -5 -> 1, Timeouts: Next Step (ticks) 601 -> 600, "
       "Timeouts: Registration -1 -> 0, Retry Delay: Folder Wrap 100000 -> 300"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rec setup(1112);
    for (int k = 0; k < kRLN_TIMING_COUNT; ++k) setup.u32at(1076 + 4 * size_t(k), u32(c.stored[k]));
    Plant("Setup", setup.b);
    vexa_test::DrainMessages();
    *gRLNDATA = RLN_DATA{};
    ASSERT_TRUE(_VEXA_RLN_READ_SETUP(gRLNDATA));
    EXPECT_EQ(std::vector<s32>(gRLNDATA->timings, gRLNDATA->timings + kRLN_TIMING_COUNT),
              std::vector<s32>(c.read, c.read + kRLN_TIMING_COUNT));
    const std::vector<std::string> lines = vexa_test::DrainEveryLine();
    if (*c.line) {
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    }
  }
}

TEST_F(RlnLists, TodoComesBackWithInterruptedOutputReadyAndIsWrittenOnlyWhenChanged) {
  std::vector<u8> todo;
  for (u16 state : {u16(5), u16(6), u16(7), u16(0)}) {
    Rec t = GoldenTask();
    t.u16at(12, state);
    todo.insert(todo.end(), t.b.begin(), t.b.end());
  }
  Plant("Todo", todo);
  _VEXA_RLN_READ_LIST();
  std::vector<u16> states;
  for (const RLN_TASK &t : gRLNDATA->tasks) states.push_back(t.state);
  EXPECT_EQ(states, (std::vector<u16>{3, 3, 7, 0}));
  // Ticks count from the machine's start: a saved one is due at once in the next run.
  for (const RLN_TASK &t : gRLNDATA->tasks) { EXPECT_EQ(t.nextTick, 0u); }
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  struct stat a, b;
  ASSERT_EQ(stat(File("Todo").c_str(), &a), 0);
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  ASSERT_EQ(stat(File("Todo").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "an unchanged list was written again";
  gRLNDATA->tasks.pop_back();
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(fs::file_size(File("Todo")), 3u * 4680);
  gRLNDATA->tasks.clear();
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_FALSE(fs::exists(File("Todo")));
}

// ---- "Todo" written by what changed --------------------------------------------------------

// A task of the list named `name` in state `state` (the rest of the golden record).
RLN_TASK NamedTask(const std::string &name, u16 state) {
  Rec r = GoldenTask();
  r.str(26, name).u16at(12, state);
  RLN_TASK t;
  RLN_TASK_DECODE(r.b.data(), &t);
  return t;
}

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (const RLN_TASK &t : gRLNDATA->tasks) names.emplace_back(reinterpret_cast<const char *>(t.source.name + 1), t.source.name[0]);
  return names;
}

std::vector<u8> RecordAt(const std::vector<u8> &file, size_t slot) {
  return std::vector<u8>(file.begin() + std::ptrdiff_t(slot * 4680), file.begin() + std::ptrdiff_t((slot + 1) * 4680));
}

ino_t InodeOf(const fs::path &p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A long stored list is read a piece at a time and is not written again for being read: the
// first save writes in place just the record that reading changed (an interrupted output, now
// "Ready"); the ticks the file keeps, which no run takes over, are not a change. Tasks noted
// as changed that are as stored (a step that changed nothing), and a save that compares every
// task (after a change by the window), write nothing more: the records read are compared
// with the file's when first compared.
TEST_F(RlnLists, ALongStoredListIsNotWrittenAgainForBeingRead) {
  constexpr size_t kTasks = 700;  // more than one piece of the reading
  std::vector<u8> todo;
  for (size_t k = 0; k < kTasks; ++k) {
    Rec t = GoldenTask();
    t.str(26, "clip" + std::to_string(k) + ".dv").u32at(8, u32(1000 + k));  // every tick stored
    if (k == 500) t.u16at(12, 5);  // an output cut off by the kill
    todo.insert(todo.end(), t.b.begin(), t.b.end());
  }
  Plant("Todo", todo);
  const fs::path file = File("Todo");
  const ino_t inode = InodeOf(file);
  _VEXA_RLN_READ_LIST();
  ASSERT_EQ(gRLNDATA->tasks.size(), kTasks);
  EXPECT_EQ(gRLNDATA->tasks.at_row(500)->state, 3);
  EXPECT_EQ(ListedNames()[699], "clip699.dv");
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(InodeOf(file), inode) << "the list was written whole";
  const std::vector<u8> now = ReadFile(file);
  ASSERT_EQ(now.size(), todo.size());
  for (size_t k = 0; k < kTasks; ++k) {
    if (k == 500) {
      EXPECT_EQ(now[500 * 4680 + 12], 3) << "the interrupted output is stored as Ready";
      continue;
    }
    ASSERT_EQ(RecordAt(now, k), RecordAt(todo, k)) << "record " << k << " was written";
  }
  struct stat before {}, after {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  for (size_t row : {10u, 20u, 699u}) gRLNDATA->tasks.note_changed(gRLNDATA->tasks.at_row(row));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_TRUE(before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec)
      << "unchanged tasks were written";
  // One of them changed: its record alone.
  const u16 was = gRLNDATA->tasks.at_row(20)->state;
  gRLNDATA->tasks.at_row(20)->state = kRLN_STATE_COPYING;
  gRLNDATA->tasks.note_changed(gRLNDATA->tasks.at_row(20));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  const std::vector<u8> changed = ReadFile(file);
  ASSERT_EQ(changed.size(), now.size());
  for (size_t k = 0; k < kTasks; ++k) {
    if (k != 20) {
      ASSERT_EQ(RecordAt(changed, k), RecordAt(now, k)) << "record " << k << " was written";
    }
  }
  EXPECT_EQ(changed[20 * 4680 + 12], kRLN_STATE_COPYING);
  // Changed back, it is written back (without the tick it was read with) by the save that
  // compares every task, and nothing else is.
  gRLNDATA->tasks.at_row(20)->state = was;
  gRLNDATA->tasks.touch();
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  std::vector<u8> back = now;
  std::fill_n(back.begin() + 20 * 4680 + 8, 4, u8(0));
  EXPECT_EQ(ReadFile(file), back);
  EXPECT_EQ(InodeOf(file), inode);
}

// A change, an addition and a removal are written where they stand (the file is the same
// file, every other record the same bytes), and the file reads back as the list; once the
// places of removed tasks are as many as the tasks, the file is written anew without them.
TEST_F(RlnLists, TodoIsWrittenWhereItChangedAndReadsBackAsTheList) {
  for (const char *n : {"a.dv", "b.dv", "c.dv", "d.dv"}) gRLNDATA->tasks.push_back(NamedTask(n, kRLN_STATE_CHECKING_SIZE));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  const fs::path todo = File("Todo");
  const std::vector<u8> first = ReadFile(todo);
  ASSERT_EQ(first.size(), 4u * 4680);
  const ino_t inode = InodeOf(todo);

  RLN_TASK &c = *std::next(gRLNDATA->tasks.begin(), 2);
  c.state = kRLN_STATE_COPYING;
  gRLNDATA->tasks.note_changed(&c);
  gRLNDATA->tasks.push_back(NamedTask("e.dv", kRLN_STATE_CHECKING_SIZE));
  gRLNDATA->tasks.erase(gRLNDATA->tasks.begin());
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  const std::vector<u8> second = ReadFile(todo);
  EXPECT_EQ(InodeOf(todo), inode) << "the whole list was written again";
  ASSERT_EQ(second.size(), 5u * 4680);
  EXPECT_TRUE(RLN_TODO_IS_INERT(RecordAt(second, 0).data())) << "the removed task's place";
  EXPECT_EQ(RecordAt(second, 1), RecordAt(first, 1));
  EXPECT_EQ(RecordAt(second, 3), RecordAt(first, 3));
  EXPECT_EQ(second[2 * 4680 + 12], kRLN_STATE_COPYING);
  // The removed task's place, read as an older reader reads it: a finished Done task with no
  // file whose expiry has long passed.
  Rec inert(4680);
  std::copy_n(second.begin(), 4680, inert.b.begin());
  EXPECT_EQ(inert.b[12], kRLN_STATE_DONE);
  EXPECT_EQ(inert.b[26], 0) << "no file name";
  EXPECT_EQ(inert.b[1112] & kRLN_TASK_FINISHED, kRLN_TASK_FINISHED);

  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"b.dv", "c.dv", "d.dv", "e.dv"}));
  // Read back, the list goes on being written in place; its last task leaving cuts the file.
  gRLNDATA->tasks.pop_back();
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(InodeOf(todo), inode);
  EXPECT_EQ(fs::file_size(todo), 4u * 4680);

  // Compaction: 70 tasks, 35 leave from the front.
  *gRLNDATA = RLN_DATA{};
  for (int k = 0; k < 70; ++k) gRLNDATA->tasks.push_back(NamedTask("t" + std::to_string(k) + ".dv", 0));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  for (int k = 0; k < 34; ++k) gRLNDATA->tasks.erase(gRLNDATA->tasks.begin());
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(fs::file_size(todo), 70u * 4680) << "34 places of 36 tasks stay";
  const ino_t before = InodeOf(todo);
  gRLNDATA->tasks.erase(gRLNDATA->tasks.begin());
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(fs::file_size(todo), 35u * 4680);
  EXPECT_NE(InodeOf(todo), before) << "compacted through a new file";
  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  ASSERT_EQ(gRLNDATA->tasks.size(), 35u);
  EXPECT_EQ(ListedNames().front(), "t35.dv");
  // The last task leaving removes the file, as an empty list always did.
  while (!gRLNDATA->tasks.empty()) {
    gRLNDATA->tasks.erase(gRLNDATA->tasks.begin());
    ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  }
  EXPECT_FALSE(fs::exists(todo));
}

// "Todo Checksums" holds an entry for each task with a proof, in the list's order, and follows
// what was noted (a task proven, a proof forgotten, a task that left, one added at the end or
// before the others), written only when it changed; read at the next start, each entry goes
// back to its task.
TEST_F(RlnLists, TheChecksumsRecordFollowsTheProofsOfTheListedTasks) {
  _VEXA_RLN_READ_LIST();  // nothing stored: the record as read is empty
  const fs::path side = File("Todo Checksums");
  auto task = [](const std::string &name, u64 inode) {
    RLN_TASK t = NamedTask(name, kRLN_STATE_CHECKING_SIZE);
    t.taken.inode = inode;  // the entries' keys apart
    return t;
  };
  for (int k = 0; k < 4; ++k) gRLNDATA->tasks.push_back(task("c" + std::to_string(k) + ".dv", u64(k + 1)));
  auto expected = [] {
    std::vector<u8> out;
    for (const RLN_TASK &t : gRLNDATA->tasks) {
      if (!t.proven && !t.mainHash && !t.secondHash) continue;
      out.resize(out.size() + kRLN_PROOF_ENTRY_SIZE);
      RLN_PROOF_ENCODE(&t, out.data() + out.size() - kRLN_PROOF_ENTRY_SIZE);
    }
    return out;
  };
  auto prove = [](RLN_TASK *t, u64 main, u64 second) {
    t->mainHash = main;
    t->secondHash = second;
    t->proven = u8((main ? kRLN_PROVEN_MAIN : 0) | (second ? kRLN_PROVEN_SECOND : 0));
    RLN_PROOF_NOTE_CHANGED(t);
  };
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_FALSE(fs::exists(side)) << "no proof, no record";
  prove(gRLNDATA->tasks.at_row(1), 0x11, 0);
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(ReadFile(side).size(), kRLN_PROOF_ENTRY_SIZE);
  EXPECT_EQ(ReadFile(side), expected());
  prove(gRLNDATA->tasks.at_row(3), 0, 0x33);
  prove(gRLNDATA->tasks.at_row(0), 0x10, 0x20);
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(ReadFile(side).size(), 3 * kRLN_PROOF_ENTRY_SIZE);
  EXPECT_EQ(ReadFile(side), expected());
  // Unchanged: not written again (a write is a new file renamed into place).
  const ino_t inode = InodeOf(side);
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  gRLNDATA->tasks.touch();
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(InodeOf(side), inode);
  // A task leaves, one comes at the end with a proof, one is forgotten.
  gRLNDATA->tasks.erase(gRLNDATA->tasks.at_row(1));
  gRLNDATA->tasks.push_back(task("c4.dv", 5));
  prove(&gRLNDATA->tasks.back(), 0x44, 0);
  RLN_PROOF_FORGET(gRLNDATA->tasks.at_row(2), true);  // c3's only proof
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(ReadFile(side).size(), 2 * kRLN_PROOF_ENTRY_SIZE);
  EXPECT_EQ(ReadFile(side), expected());
  // A task put before the others: the list's order, which is no longer the order of adding.
  RLN_TASK first = task("c5.dv", 6);
  first.mainHash = 0x55;
  gRLNDATA->tasks.insert(gRLNDATA->tasks.begin(), first);
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(ReadFile(side).size(), 3 * kRLN_PROOF_ENTRY_SIZE);
  EXPECT_EQ(ReadFile(side), expected());

  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  std::vector<std::pair<u64, u64>> hashes;
  for (const RLN_TASK &t : gRLNDATA->tasks) hashes.emplace_back(t.mainHash, t.secondHash);
  EXPECT_EQ(hashes, (std::vector<std::pair<u64, u64>>{{0x55, 0}, {0x10, 0x20}, {0, 0}, {0, 0}, {0x44, 0}}));
}

int gFailTodoWrites(u32 op, const char *path) {
  const std::string p = path;
  return op == kFS_FAULT_WRITE && p.size() >= 10 && p.compare(p.size() - 10, 10, "Todo.intel") == 0 ? EIO : 0;
}

// A save in place cut short after its journal was flushed (the records not yet in the file,
// and the whole rewrite failing too) is completed by the next start; a torn journal is
// dropped and the file read as it stands; a journal of a file since replaced is ignored.
TEST_F(RlnLists, AnInterruptedSaveInPlaceIsCompletedAtTheNextStart) {
  for (const char *n : {"a.dv", "b.dv", "c.dv"}) gRLNDATA->tasks.push_back(NamedTask(n, kRLN_STATE_CHECKING_SIZE));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  const fs::path todo = File("Todo"), journal = todo.string() + ".journal";
  const std::vector<u8> old = ReadFile(todo);
  RLN_TASK &b = *std::next(gRLNDATA->tasks.begin());
  b.state = kRLN_STATE_DONE;
  gRLNDATA->tasks.note_changed(&b);
  FS_SET_FAULT_PROC(gFailTodoWrites);
  _FT_PREFS_SET_COMMIT_PROC([](const char *, const char *) { return false; });
  EXPECT_FALSE(_VEXA_RLN_SAVE_LIST());
  FS_SET_FAULT_PROC(nullptr);
  _FT_PREFS_SET_COMMIT_PROC(nullptr);
  EXPECT_EQ(ReadFile(todo), old) << "the file was not touched";
  ASSERT_TRUE(fs::exists(journal));
  const std::vector<u8> whole = ReadFile(journal);
  vexa_test::DrainMessages();

  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  ASSERT_EQ(gRLNDATA->tasks.size(), 3u);
  EXPECT_EQ(std::next(gRLNDATA->tasks.begin())->state, kRLN_STATE_DONE);
  EXPECT_FALSE(fs::exists(journal));
  std::string log = Joined(vexa_test::DrainMessages());
  EXPECT_NE(log.find("Task List Save Completed After an Interruption"), std::string::npos) << log;

  // Torn: the file stays as it is, said once.
  const std::vector<u8> now = ReadFile(todo);
  WriteFile(journal, std::vector<u8>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  EXPECT_EQ(ReadFile(todo), now);
  EXPECT_FALSE(fs::exists(journal));
  log = Joined(vexa_test::DrainMessages());
  EXPECT_NE(log.find("Unfinished Task List Save Dropped"), std::string::npos) << log;

  // Of another file: "Todo" replaced (a new file under the name) since the journal was made.
  WriteFile(todo, old);  // std::ofstream truncates in place: the same file
  const fs::path other = todo.string() + ".other";
  fs::copy_file(todo, other);
  fs::rename(other, todo);
  WriteFile(journal, whole);
  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  EXPECT_EQ(ReadFile(todo), old);
  EXPECT_FALSE(fs::exists(journal));
}

// The real names behind the stand-ins of long names are kept in "Todo Names" beside "Todo":
// written before a task holding one is, kept while a "Todo" that a failed save left still
// holds it, dropped once "Todo" was written without it, and bound again when read.
TEST_F(RlnLists, TheRealNamesBehindStandInsAreKeptAsLongAsTodoHoldsThem) {
  std::string real;
  for (int i = 0; i < 47; ++i) real += "\xD1\x8E";
  real += ".dv";
  Str255 standIn;
  ASSERT_EQ(FS_NAME_FROM_UNIX(real, standIn), noErr);
  // After the letters the stand-in starts with (each an escape "%u{44E}"), before ".dv".
  const std::string shown(reinterpret_cast<const char *>(standIn + 1), standIn[0]);
  size_t letters = 0;
  for (size_t at = shown.find("%u{"); at < shown.find("%n{"); at = shown.find("%u{", at + 1)) ++letters;
  const std::string rest = real.substr(2 * letters, real.size() - 3 - 2 * letters);
  gRLNDATA->tasks.push_back(NamedTask(shown, kRLN_STATE_CHECKING_SIZE));
  gRLNDATA->tasks.push_back(NamedTask("a.dv", kRLN_STATE_CHECKING_SIZE));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  const fs::path names = File("Todo Names");
  auto holds = [&](const std::string &part) {
    const std::vector<u8> b = ReadFile(names);
    return std::string(b.begin(), b.end()).find(part) != std::string::npos;
  };
  ASSERT_EQ(ReadFile(names).size(), 264u);
  EXPECT_TRUE(holds(rest));
  // The task leaves (its place written inert), but "Todo" cannot be written: the name stays.
  gRLNDATA->tasks.erase(gRLNDATA->tasks.begin());
  FS_SET_FAULT_PROC(gFailTodoWrites);
  _FT_PREFS_SET_COMMIT_PROC([](const char *, const char *) { return false; });
  EXPECT_FALSE(_VEXA_RLN_SAVE_LIST());
  FS_SET_FAULT_PROC(nullptr);
  _FT_PREFS_SET_COMMIT_PROC(nullptr);
  EXPECT_TRUE(holds(rest));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  EXPECT_EQ(ReadFile(names).size(), 0u);
  vexa_test::DrainMessages();

  // Read at the start before "Todo": a token this run never made names its file again.
  const std::string part = "\xE6\x97\xA5\xE6\x9C\xAC";
  std::vector<u8> entry(264);
  entry[0] = 0x34, entry[1] = 0x12, entry[8] = u8(part.size());
  std::memcpy(entry.data() + 9, part.data(), part.size());
  gRLNDATA->tasks.push_back(NamedTask("ab%n{0000000000001234}.dv", kRLN_STATE_CHECKING_SIZE));
  ASSERT_TRUE(_VEXA_RLN_SAVE_LIST());
  Plant("Todo Names", entry);
  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  ASSERT_EQ(gRLNDATA->tasks.size(), 2u);
  std::string disk;
  EXPECT_EQ(FS_NAME_TO_UNIX(std::next(gRLNDATA->tasks.begin())->source.name, disk), noErr);
  EXPECT_EQ(disk, "ab" + part + ".dv");
  // A damaged entry (a part that would reach out of its folder) names nothing, said once.
  vexa_test::DrainMessages();
  const std::string out = "../../etc";
  entry[0] = 0x99, entry[1] = 0, entry[8] = u8(out.size());
  std::memcpy(entry.data() + 9, out.data(), out.size());
  Plant("Todo Names", entry);
  *gRLNDATA = RLN_DATA{};
  _VEXA_RLN_READ_LIST();
  const std::string named = "ab%n{0000000000000099}.dv";
  Str255 counted;
  counted[0] = u8(named.size());
  std::memcpy(counted + 1, named.data(), named.size());
  EXPECT_EQ(FS_NAME_TO_UNIX(counted, disk), bdNamErr);
  const std::string log = Joined(vexa_test::DrainMessages());
  const std::string line = "Todo Names: 1 Damaged Entries Refused";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + line.size()), std::string::npos) << "said once: " << log;
}

TEST_F(RlnLists, FinishedTasksOfEveryKindLeaveAfterTheirExpiry) {
  QXT_TIME now;
  QXT_GET(&now);
  QXT_TIME past = now, future = now;
  QXT_SUB_FRAMES(&past, 25);
  QXT_ADD_SECONDS(&future, 60);
  struct Case {
    u32 flags;
    u16 state;
    QXT_TIME expiry;
    bool leaves;
  } cases[] = {
      {kRLN_TASK_FINISHED, kRLN_STATE_DONE, past, true},
      {kRLN_TASK_FOLDER_MOVED, kRLN_STATE_WRAPPING, past, true},
      {0, kRLN_STATE_OTHER_RLN, past, true},
      {0, kRLN_STATE_ERROR, past, true},
      {0, kRLN_STATE_ERROR, future, false},
      {kRLN_TASK_FINISHED, kRLN_STATE_DONE, future, false},
      {0, kRLN_STATE_READY, past, false},
  };
  for (const Case &c : cases) {
    RLN_TASK t{};
    t.flags = c.flags;
    t.state = c.state;
    t.expiry = c.expiry;
    gRLNDATA->tasks.push_back(t);
  }
  EXPECT_TRUE(_VEXA_RLN_EXPIRE_TASKS(&now));
  size_t k = 0, left = 0;
  for (const Case &c : cases) left += c.leaves ? 0 : 1, ++k;
  EXPECT_EQ(gRLNDATA->tasks.size(), left);
  for (const RLN_TASK &t : gRLNDATA->tasks) { EXPECT_TRUE(t.state == kRLN_STATE_READY || QXT_AFTER(&t.expiry, &now)); }
  EXPECT_TRUE(gRLNDATA->listDirty);
}

// ---- scan and intake ------------------------------------------------------------------

class RlnScan : public RlnLists {
 protected:
  fs::path drop;
  void SetUp() override {
    RlnLists::SetUp();
    drop = tmp / "drop";
    fs::create_directories(drop);
  }
  RLN_PRESET Preset(u32 uid, const fs::path &folder, u32 container) {
    RLN_PRESET p{};
    p.uid = uid;
    p.container = container;
    p.name[0] = 1;
    p.name[1] = 'P';
    FT_SPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(folder.c_str(), &spec));
    EXPECT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&spec, p.dropFolder, 0));
    return p;
  }
  // The reasons said since the last look, for files not taken, in order.
  static std::vector<std::string> said() {
    std::vector<std::string> out;
    for (const std::string &m : vexa_test::DrainMessages())
      if (m.rfind("File Not Taken: ", 0) == 0) out.push_back(m.substr(16));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const RLN_TASK &t : gRLNDATA->tasks)
      out.push_back(std::to_string(t.presetUid) + ":" + std::string(reinterpret_cast<const char *>(t.source.name + 1), t.source.name[0]));
    return out;
  }
};

TEST_F(RlnScan, TakesRegularFilesOnlyInPresetOrderAndNeverTwice) {
  WriteFile(drop / "a.mov", {1});
  WriteFile(drop / ".hidden", {1});
  fs::create_directories(drop / "sub");
  WriteFile(tmp / "outside", {1});
  fs::create_symlink(tmp / "outside", drop / "link.mov");
  fs::create_symlink(drop / "sub", drop / "linkdir");
  fs::path drop2 = tmp / "drop2";
  fs::create_directories(drop2);
  WriteFile(drop2 / "b.mov", {1});
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(2, drop2, 0), Preset(1, drop, 0)};
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"2:b.mov", "1:a.mov"}));
  for (const RLN_TASK &t : gRLNDATA->tasks) EXPECT_EQ(t.flags, kRLN_TASK_AUTO | kRLN_TASK_DELETE);
  EXPECT_TRUE(gRLNDATA->listDirty);
  _VEXA_RLN_SCAN_FOLDERS(0);
  ASSERT_EQ(gRLNDATA->tasks.size(), 2u);
  // With re-add on, a Done task no longer holds its file back.
  gRLNDATA->tasks.front().state = kRLN_STATE_DONE;
  gRLNDATA->reAdd = 1;
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(gRLNDATA->tasks.size(), 3u);
  // Not active: nothing is scanned.
  gRLNDATA->tasks.clear();
  gRLNDATA->active = 0;
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_TRUE(gRLNDATA->tasks.empty());
}

// Why a file in a drop folder is not taken is said once per file and reason, and again once
// the reason was gone for a scan. A task still at work on its file is no refusal; a task that
// ended holds only its own clip, not another file dropped under its name.
TEST_F(RlnScan, WhyAFileIsNotTakenIsSaidOncePerFileAndReason) {
  WriteFile(drop / "a.mov", {1});
  WriteFile(tmp / "outside", {1});
  fs::create_symlink(tmp / "outside", drop / "link.mov");
  WriteFile(drop / "done.mov", {1, 2});
  WriteFile(drop / "busy.mov", {1, 2, 3});
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(1, drop, 0)};
  for (const char *name : {"done.mov", "busy.mov"}) {
    RLN_TASK t{};
    t.presetUid = 1;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((drop / name).c_str(), &t.source));
    ASSERT_TRUE(_VEXA_RLN_SOURCE_ID(&t.source, &t.taken));
    t.state = std::string(name) == "done.mov" ? kRLN_STATE_DONE : kRLN_STATE_CHECKING_ACCESS;
    gRLNDATA->tasks.push_back(t);
  }
  vexa_test::DrainMessages();
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:done.mov", "1:busy.mov", "1:a.mov"}));
  EXPECT_EQ(said(), (std::vector<std::string>{"Its Task (Done) Is Still Listed, Re-Adding Is Off", "Not a Regular File"}));
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(said(), std::vector<std::string>{}) << "said once";
  fs::remove(drop / "link.mov");
  _VEXA_RLN_SCAN_FOLDERS(0);
  fs::create_symlink(tmp / "outside", drop / "link.mov");
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(said(), std::vector<std::string>{"Not a Regular File"}) << "gone for a scan: said again";
  // Another clip under the done one's name is a clip of its own.
  fs::remove(drop / "done.mov");
  WriteFile(drop / "done.mov", {9, 9, 9, 9});
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:done.mov", "1:busy.mov", "1:a.mov", "1:done.mov"}));
  EXPECT_EQ(said(), std::vector<std::string>{});
}

// Every file whose name the disk holds is taken, however long its name once escaped (47
// Cyrillic letters 332 characters, 37 CJK characters 296, 43 bytes that are not UTF-8 258):
// the task holds its stand-in, which names the file, and nothing is said against it.
TEST_F(RlnScan, AFileWhoseNameIsTooLongOnceEscapedIsTaken) {
  std::string cyr, cjk;
  for (int i = 0; i < 47; ++i) cyr += "\xD1\x8E";
  for (int i = 0; i < 37; ++i) cjk += "\xE6\x97\xA5";
  const std::string bad(43, '\xFF');
  const std::vector<std::string> disk{cyr + ".dv", cjk + ".dv", bad, "ok.dv"};
  for (const std::string &n : disk) WriteFile(drop / n, {1});
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(1, drop, 0)};
  vexa_test::DrainMessages();
  _VEXA_RLN_SCAN_FOLDERS(0);
  std::vector<std::string> taken;
  for (const RLN_TASK &t : gRLNDATA->tasks) {
    std::string real;
    EXPECT_EQ(FS_NAME_TO_UNIX(t.source.name, real), noErr);
    taken.push_back(real);
    EXPECT_EQ(_VEXA_RLN_ITEM_KIND(&t.source), 1) << real;
  }
  std::sort(taken.begin(), taken.end());
  std::vector<std::string> want = disk;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(taken, want);
  EXPECT_EQ(said(), std::vector<std::string>{});
  for (int k = 0; k < 3; ++k) _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(gRLNDATA->tasks.size(), disk.size()) << "taken once";
  // A folder-wrap preset takes a folder of such a name, and says so of a file beside it.
  fs::remove_all(drop);
  fs::create_directories(drop / (cyr + " clip"));
  WriteFile(drop / "loose.mov", {1});
  gRLNDATA->tasks.clear();
  gRLNDATA->presets = {Preset(2, drop, kRLN_CONTAINER_FOLDER_WRAP)};
  _VEXA_RLN_SCAN_FOLDERS(0);
  ASSERT_EQ(gRLNDATA->tasks.size(), 1u);
  std::string real;
  EXPECT_EQ(FS_NAME_TO_UNIX(gRLNDATA->tasks.front().source.name, real), noErr);
  EXPECT_EQ(real, cyr + " clip");
  EXPECT_EQ(said(), std::vector<std::string>{"Not a Folder, and This Preset Wraps Folders"});
}

TEST_F(RlnScan, FolderWrapTakesRealFoldersOnly) {
  fs::create_directories(drop / "clip1");
  fs::create_directories(drop / ".hidden");
  WriteFile(drop / "file.mov", {1});
  fs::create_directories(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", drop / "linked");
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(7, drop, kRLN_CONTAINER_FOLDER_WRAP)};
  _VEXA_RLN_SCAN_FOLDERS(0);
  ASSERT_EQ(Names(), (std::vector<std::string>{"7:clip1"}));
  EXPECT_EQ(gRLNDATA->tasks.front().flags, 0u);
}

TEST_F(RlnScan, AnUnreachableDropFolderIsLoggedAndSkipped) {
  WriteFile(drop / "a.mov", {1});
  gRLNDATA->active = 1;
  RLN_PRESET gone = Preset(1, drop, 0);
  fs::path other = tmp / "gone";
  fs::create_directories(other);
  gone = Preset(1, other, 0);
  fs::remove(other);
  gRLNDATA->presets = {gone, Preset(2, drop, 0)};
  vexa_test::DrainMessages();
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"2:a.mov"}));
  EXPECT_NE(Joined(vexa_test::DrainMessages()).find("Can't find Watchfolder"), std::string::npos);
}

TEST_F(RlnScan, ADropFolderThatGoesAndComesBackIsFoundAgain) {
  WriteFile(drop / "a.mov", {1});
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(1, drop, 0)};
  _VEXA_RLN_SCAN_FOLDERS(0);
  ASSERT_EQ(Names(), (std::vector<std::string>{"1:a.mov"}));
  // Moved away and replaced by another folder of the same name: that one is scanned.
  fs::rename(drop, tmp / "moved");
  vexa_test::DrainMessages();
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_NE(Joined(vexa_test::DrainMessages()).find("Can't find Watchfolder"), std::string::npos);
  fs::create_directories(drop);
  WriteFile(drop / "b.mov", {1});
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:a.mov", "1:b.mov"}));
  WriteFile(drop / "c.mov", {1});
  _VEXA_RLN_SCAN_FOLDERS(0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:a.mov", "1:b.mov", "1:c.mov"}));
}

TEST_F(RlnScan, IntakeRefusesUnknownPresetsAndEmptyNames) {
  FT_SPEC s{};
  WriteFile(drop / "a.mov", {1});
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((drop / "a.mov").c_str(), &s));
  gRLNDATA->presets = {Preset(1, drop, 0), Preset(2, drop, 0)};
  EXPECT_FALSE(_VEXA_RLN_ADD_FILE(&s, kRLN_TASK_MANUAL, 0));
  EXPECT_TRUE(_VEXA_RLN_ADD_FILE(&s, kRLN_TASK_MANUAL, 1));
  EXPECT_TRUE(_VEXA_RLN_ADD_FILE(&s, kRLN_TASK_MANUAL, 2));
  // The same name in other case is the same file.
  FT_SPEC upper = s;
  for (int k = 1; k <= upper.name[0]; ++k) upper.name[k] = u8(toupper(upper.name[k]));
  EXPECT_FALSE(_VEXA_RLN_ADD_FILE(&upper, kRLN_TASK_MANUAL, 1));
  FT_SPEC empty{};
  EXPECT_FALSE(_VEXA_RLN_ADD_FILE(&empty, kRLN_TASK_MANUAL, 1));
}

// ---- configuration message ------------------------------------------------------------

int gMasterPipe;
void *MasterPipe(void *) { return &gMasterPipe; }

TEST_F(RlnLists, TimecodeFormatFollowsOnlyTheMasterClockConnection) {
  RTC_SETTINGS rtc{};
  gRLNDATA->clock = RTC_NEW(&rtc);
  ASSERT_NE(gRLNDATA->clock, nullptr);
  RTC_CLIENT_PROCS procs{};
  procs.Pipe = MasterPipe;
  RTC_SET_CLIENT_PROCS(&procs);
  int marker = 0;
  void *savedClient = gRLNDATA->clock->client;
  gRLNDATA->clock->client = &marker;
  SMPTE_SET_FORMAT(1);
  vexa_test::DrainMessages();
  int otherPipe = 0;
  u32 rec[16] = {1, 2};
  VEXA_RLN_APPCONFIG(&otherPipe, rec);
  EXPECT_EQ(SMPTE_GET_FORMAT(), 1);
  u32 noBit[16] = {0, 2};
  VEXA_RLN_APPCONFIG(&gMasterPipe, noBit);
  EXPECT_EQ(SMPTE_GET_FORMAT(), 1);
  VEXA_RLN_APPCONFIG(&gMasterPipe, rec);
  EXPECT_EQ(SMPTE_GET_FORMAT(), 2);
  std::string log = Joined(vexa_test::DrainMessages());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("Timing Settings Changed"), std::string::npos) << log;
  VEXA_RLN_APPCONFIG(&gMasterPipe, rec);
  EXPECT_TRUE(vexa_test::DrainMessages().empty());
  SMPTE_SET_FORMAT(1);
  gRLNDATA->clock->client = savedClient;
  RTC_SET_CLIENT_PROCS(nullptr);
}

}  // namespace

// ---- drops ----------------------------------------------------------------------------

namespace {

// The preset under the drop, as the monitor window will answer it; none: off a preset row.
std::optional<u32> gDropRow;
bool DropRow(RLN_DATA *, DragRef, u32 *uid) {
  if (!gDropRow) return false;
  *uid = *gDropRow;
  return true;
}

// One 533-byte entry written from the entry table: the file spec at 10, host order, folder at 532.
void PutEntry(std::vector<u8> &block, const FT_SPEC &s, bool folder) {
  Rec r(533);
  r.u16at(10, u16(s.vRefNum)).u32at(12, u32(s.parID)).u8at(16, s.name[0]);
  std::copy(s.name + 1, s.name + 1 + s.name[0], r.b.begin() + 17);
  r.text(272, s.path).u8at(532, folder ? 1 : 0);
  block.insert(block.end(), r.b.begin(), r.b.end());
}

class RlnDrop : public RlnScan {
 protected:
  DragRef drag = nullptr;
  void SetUp() override {
    RlnScan::SetUp();
    RLN_WINDOW_PROCS procs{};
    procs.DropTarget = DropRow;
    VEXA_RLN_SET_WINDOW_PROCS(&procs);
    gDropRow.reset();
    ASSERT_EQ(NewDrag(&drag), noErr);
    gRLNDATA->presets = {Preset(1, drop, 0), Preset(2, drop, 0)};
  }
  void TearDown() override {
    DisposeDrag(drag);
    VEXA_RLN_SET_WINDOW_PROCS(nullptr);
    RlnScan::TearDown();
  }
  FT_SPEC Spec(const fs::path &p) {
    FT_SPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(p.c_str(), &s)) << p;
    return s;
  }
  // A fresh drag of one 'hfs ' item per block.
  void Items(const std::vector<std::vector<u8>> &blocks) {
    DisposeDrag(drag);
    ASSERT_EQ(NewDrag(&drag), noErr);
    DragItemRef ref = 100;
    for (const auto &b : blocks) ASSERT_EQ(AddDragItemFlavor(drag, ref++, kDragFlavorTypeHFS, b.data(), b.size()), noErr);
  }
};

TEST(RlnDropEntries, DecodeTakesWholeEntriesOnly) {
  FT_SPEC s{};
  s.vRefNum = -3;
  s.parID = 0x01020304;
  s.name[0] = 5;
  std::memcpy(s.name + 1, "a.mov", 5);
  std::strcpy(s.path, "Root:drop:a.mov");
  std::vector<u8> block;
  PutEntry(block, s, false);
  PutEntry(block, s, true);
  std::vector<RLN_DROP_ENTRY> out;
  ASSERT_TRUE(RLN_DROP_ENTRIES_DECODE(block.data(), block.size(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].spec.vRefNum, -3);
  EXPECT_EQ(out[0].spec.parID, 0x01020304);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out[0].spec.name + 1), out[0].spec.name[0]), "a.mov");
  EXPECT_STREQ(out[0].spec.path, "Root:drop:a.mov");
  EXPECT_EQ(out[0].folder, 0);
  EXPECT_EQ(out[1].folder, 1);
  for (size_t size : {size_t(0), size_t(532), size_t(534), size_t(2 * 533 - 1)}) {
    EXPECT_FALSE(RLN_DROP_ENTRIES_DECODE(block.data(), size, &out)) << size;
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(RlnDrop, TheSameFileOnTwoPresetsGivesTwoManualTasks) {
  WriteFile(drop / "a.mov", {1});
  std::vector<u8> b;
  PutEntry(b, Spec(drop / "a.mov"), false);
  Items({b});
  gDropRow = 1;
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 1u);
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 0u) << "listed already for preset 1";
  gDropRow = 2;
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 1u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:a.mov", "2:a.mov"}));
  for (const RLN_TASK &t : gRLNDATA->tasks) EXPECT_EQ(t.flags, kRLN_TASK_MANUAL);
  EXPECT_TRUE(gRLNDATA->listDirty);
}

TEST_F(RlnDrop, AFolderGivesItsRegularFilesButNotItsSubfolders) {
  fs::path f = tmp / "dropped";
  fs::create_directories(f / "sub");
  WriteFile(f / "one.mov", {1});
  WriteFile(f / "two.mov", {1});
  WriteFile(f / "sub" / "deep.mov", {1});
  WriteFile(f / ".hidden", {1});
  WriteFile(tmp / "outside", {1});
  fs::create_symlink(tmp / "outside", f / "link.mov");
  std::vector<u8> b;
  PutEntry(b, Spec(f), true);
  Items({b});
  gDropRow = 2;
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 2u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"2:one.mov", "2:two.mov"}));
  for (const RLN_TASK &t : gRLNDATA->tasks) EXPECT_EQ(t.flags, kRLN_TASK_MANUAL);
}

TEST_F(RlnDrop, OffAPresetRowOrWithoutAWindowNothingIsAdded) {
  WriteFile(drop / "a.mov", {1});
  std::vector<u8> b;
  PutEntry(b, Spec(drop / "a.mov"), false);
  Items({b});
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 0u);
  gDropRow = 0;  // a row whose preset is gone: no preset has the id 0
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 0u);
  VEXA_RLN_SET_WINDOW_PROCS(nullptr);
  gDropRow = 1;
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 0u);
  EXPECT_TRUE(gRLNDATA->tasks.empty());
  EXPECT_FALSE(gRLNDATA->listDirty);
}

TEST_F(RlnDrop, MalformedOrMismatchedItemsAreRefusedAndTheRestTaken) {
  WriteFile(drop / "a.mov", {1});
  WriteFile(drop / "b.mov", {1});
  WriteFile(tmp / "outside", {1});
  fs::create_symlink(tmp / "outside", drop / "link.mov");
  std::vector<u8> good, shortBlock, link, mismatch, gone;
  PutEntry(good, Spec(drop / "b.mov"), false);
  PutEntry(shortBlock, Spec(drop / "a.mov"), false);
  shortBlock.pop_back();
  PutEntry(link, Spec(drop / "link.mov"), false);
  PutEntry(mismatch, Spec(drop / "a.mov"), true);  // said to be a folder, is a file
  FT_SPEC missing = Spec(drop / "a.mov");
  missing.parID = 0x6FFFFFFF;  // a folder id nobody gave out
  PutEntry(gone, missing, false);
  Items({shortBlock, {}, link, mismatch, gone, good});
  // A flavour the drop does not read.
  u8 text[3] = {'a', 'b', 'c'};
  ASSERT_EQ(AddDragItemFlavor(drag, 900, FOURCC("TEXT"), text, sizeof text), noErr);
  gDropRow = 1;
  vexa_test::DrainMessages();
  EXPECT_EQ(_VEXA_RLN_HANDLE_DROP(gRLNDATA, drag), 1u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"1:b.mov"}));
  std::string log = Joined(vexa_test::DrainMessages());
  size_t refusals = 0;
  for (size_t at = 0; (at = log.find("not a whole number of file entries", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 2u) << log;
}

// ---- window and monitor steps -----------------------------------------------------------

std::vector<std::string> gSteps;
bool gConfirm = false;
int gWindowMarker;

const RLN_WINDOW_PROCS kRecordingProcs = {
    .ShowAbout = [](s16 picture, u32 seconds) {
      gSteps.push_back("about " + std::to_string(picture) + " " + std::to_string(seconds));
    },
    .NewMonitorWindow = [](RLN_DATA *) -> void * {
      gSteps.push_back("window");
      return &gWindowMarker;
    },
    .KillMonitorWindow = [](RLN_DATA *d, void *w) {
      std::error_code ec;
      u64 saved = fs::file_size(FT_PREFS_RECORD_PATH(QXP("Todo"), ap.prefsSubfolder, kFT_PATH_PREFERENCES), ec);
      gSteps.push_back(std::string("kill window") + (w == &gWindowMarker ? "" : " (wrong)") +
                       (saved == d->tasks.size() * 4680 ? " after save" : " before save"));
    },
    .SetScanLight = [](RLN_DATA *, bool lit) { gSteps.push_back(lit ? "light on" : "light off"); },
    .SetPassLight = [](RLN_DATA *d, bool lit) {
      // The task's next-step tick as the lamp changes shows whether its step ran inside the lit span.
      gSteps.push_back(std::string(lit ? "pass on " : "pass off ") + std::to_string(d->tasks.front().nextTick));
    },
    .SetTaskRows = [](RLN_DATA *, u32 rows) { gSteps.push_back("rows " + std::to_string(rows)); },
    .RunPreferences = [](RLN_DATA *d) {
      gSteps.push_back("preferences");
      d->timings[RLN_TIMING_FOLDER_SCAN] = 77;
      return gConfirm;
    },
    .HandleEditMenu = [](s16 command) { gSteps.push_back("edit " + std::to_string(command)); },
    .DropTarget = nullptr,
};
const RLN_MONITOR_PROCS kRecordingMonitors = {
    .MakeMonitors = [](RLN_DATA *d) { gSteps.push_back("monitors " + std::to_string(d->monitors.size())); },
    .FetchClips = [](RLN_DATA *) { gSteps.push_back("fetch"); },
};

class RlnSteps : public RlnScan {
 protected:
  void SetUp() override {
    RlnScan::SetUp();
    gSteps.clear();
    gConfirm = false;
  }
  void TearDown() override {
    VEXA_RLN_SET_WINDOW_PROCS(nullptr);
    VEXA_RLN_SET_MONITOR_PROCS(nullptr);
    // The program keeps its timers to the end; a test gives back what the start made.
    QX_TIMER_KILL(&gRLNDATA->scanTimer);
    QX_TIMER_KILL(&gRLNDATA->expiryTimer);
    RlnScan::TearDown();
  }
  // The steps recorded since the last call.
  std::vector<std::string> Steps() { return std::exchange(gSteps, {}); }
};

TEST_F(RlnSteps, StartUpScanMenusAndShutDownCallTheWindowStepsInOrder) {
  VEXA_RLN_SET_WINDOW_PROCS(&kRecordingProcs);
  VEXA_RLN_SET_MONITOR_PROCS(&kRecordingMonitors);
  Plant("Monitors", Rec(4432).u32at(0, 9).b);
  STDInitAp();
  EXPECT_EQ(Steps(), (std::vector<std::string>{"about 3301 3", "window", "monitors 1"}));
  EXPECT_EQ(gRLNDATA->window, &gWindowMarker);

  WriteFile(drop / "a.mov", {1});
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(1, drop, 0)};
  _VEXA_RLN_SCAN_FOLDERS(0);
  _VEXA_RLN_IDLE(nullptr);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"light on", "light off", "rows 1", "fetch"}));
  gRLNDATA->busy = 1;
  _VEXA_RLN_IDLE(nullptr);
  EXPECT_EQ(Steps(), std::vector<std::string>{}) << "no clip fetches while an output runs";
  gRLNDATA->busy = 0;

  // Every pipeline pass lights element 10 before its first step and darkens it after the last.
  const u32 before = gRLNDATA->tasks.front().nextTick;
  _VEXA_RLN_PERFORM_TASKS(0, nullptr);
  const std::vector<std::string> pass = Steps();
  ASSERT_EQ(pass.size(), 2u);
  EXPECT_EQ(pass[0], "pass on " + std::to_string(before));
  EXPECT_NE(pass[1], "pass off " + std::to_string(before)) << "the task's step ran between on and off";
  gRLNDATA->active = 0;
  _VEXA_RLN_PERFORM_TASKS(0, nullptr);
  EXPECT_EQ(Steps(), std::vector<std::string>{}) << "switched off, no pass runs";
  gRLNDATA->active = 1;

  // Menu 130: the edit items by their commands, 10 the preferences; 2, 7, 9 and above 10 nothing.
  for (s16 item : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 40}) STDHandleMenu(130, item);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"edit 58", "edit 55", "edit 53", "edit 54", "edit 57", "edit 56"}));
  fs::remove(File("Setup"));
  STDHandleMenu(130, 10);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"preferences"}));
  EXPECT_FALSE(fs::exists(File("Setup"))) << "a cancelled dialog writes nothing";
  gConfirm = true;
  STDHandleMenu(130, 10);
  ASSERT_TRUE(fs::exists(File("Setup")));
  std::vector<u8> setup = ReadFile(File("Setup"));
  ASSERT_EQ(setup.size(), 1112u);
  EXPECT_EQ(setup[1076], 77);
  STDAboutMe();
  EXPECT_EQ(Steps(), (std::vector<std::string>{"preferences", "about 3301 0"}));

  // A task that came after the last idle pass is saved before the window goes.
  WriteFile(drop / "b.mov", {1});
  _VEXA_RLN_SCAN_FOLDERS(0);
  Steps();
  EXPECT_EQ(STDKillAp(), 1);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"kill window after save"}));
  EXPECT_EQ(gRLNDATA->window, nullptr);
}

TEST_F(RlnSteps, TheIdleStepRestsUntilItsTimersAndNewTasksWakeIt) {
  STDInitAp();
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(1, drop, 0)};
  const QX_HOOK *hook = nullptr;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == gRLNDATA->idleHook) hook = &gCORE->hooks[i];
  ASSERT_NE(hook, nullptr);
  const s32 hookId = hook->id;
  auto resting = [&] {
    for (u16 i = 0; i < gCORE->hookCount; ++i)
      if (gCORE->hooks[i].id == hookId) return gCORE->hooks[i].resting;
    return u8(0xFF);
  };
  // The clock stands still: only passes move the step.
  auto pass = [] { QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND); };
  for (int k = 0; k < 3; ++k) pass();
  EXPECT_EQ(resting(), kQX_HOOK_REST_UNTIL_TICK);

  // A file in the drop folder is found when the scan timer runs out.
  WriteFile(drop / "a.mov", {1});
  CLK_TEST_ADVANCE_TICKS(u32(gRLNDATA->timings[RLN_TIMING_FOLDER_SCAN]) * 60);
  QX_TIMERS_IDLE();
  EXPECT_TRUE(WAIT_FOR(gRLNDATA->tasks.size() == 1 && !gRLNDATA->listDirty && resting(), pass));
  EXPECT_TRUE(fs::exists(File("Todo"))) << "the new task was saved";

  // A task its producer adds while the step rests is saved in the next passes.
  fs::remove(File("Todo"));
  WriteFile(drop / "b.mov", {2});
  FT_SPEC b{};
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((drop / "b.mov").c_str(), &b));
  ASSERT_TRUE(_VEXA_RLN_ADD_FILE(&b, 0, 1));
  EXPECT_TRUE(WAIT_FOR(!gRLNDATA->listDirty, pass));
  EXPECT_TRUE(fs::exists(File("Todo")));
  EXPECT_EQ(gRLNDATA->tasks.size(), 2u);
}

TEST_F(RlnSteps, HeadlessEveryWindowStepIsSkipped) {
  STDInitAp();
  EXPECT_EQ(gRLNDATA->window, nullptr);
  WriteFile(drop / "a.mov", {1});
  gRLNDATA->active = 1;
  gRLNDATA->presets = {Preset(1, drop, 0)};
  _VEXA_RLN_SCAN_FOLDERS(0);
  _VEXA_RLN_IDLE(nullptr);
  EXPECT_EQ(gRLNDATA->tasks.size(), 1u);
  fs::remove(File("Setup"));
  STDHandleMenu(130, 10);
  STDHandleMenu(130, 3);
  STDAboutMe();
  EXPECT_FALSE(fs::exists(File("Setup"))) << "no preferences dialog headless";
  gRLNDATA->timings[RLN_TIMING_FOLDER_SCAN] = 12;
  EXPECT_EQ(STDKillAp(), 1);
  EXPECT_TRUE(fs::exists(File("Setup"))) << "a changed setup is saved at quit";
  EXPECT_TRUE(gSteps.empty());
}

}  // namespace
