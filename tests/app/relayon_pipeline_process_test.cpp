// The whole road in the built program, started headless as a process: a settings folder with
// one preset written by the test's own byte writer, fake playout and production servers and a
// fake master clock on loopback, and a DV clip written slowly into the drop folder. The clip
// goes through the states in order, lands byte-identical, is registered once at each server
// with its name, duration and file, its source goes, and "Todo" drops the task once the
// master clock has moved past its expiry; a folder of movies (and one of DV clips and a movie)
// is wrapped into one movie and registered with the summed duration (and not wrapped again); a
// split clip is joined with its two audio files and registered; a movie becomes a reference
// movie to its clip in media.dir, or is re-saved and still plays once its source is gone.
// Variants by table; a kill -9 in every state loses no clip and never leaves a partial file
// under a final name.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../media/media_fixtures.h"
#include "fake_master_clock.h"
#include "fake_media_server.h"
#include "qx_appearance.h"
#include "relayon_process.h"
#include "small_volume.h"
#include "test_support.h"
#include "wait.h"

namespace {

using namespace relayon_test;
using vexa_test::FakeMediaServer;
using Reply = FakeMediaServer::Reply;

// ---- the records, from the record tables --------------------------------------------------

// "Setup": active, the shortest timings, and the framework's time taken from the master clock.
std::string SetupRecord(uint16_t masterPort) {
  std::string b(1112, '\0');
  b[0] = 1;
  PutLe(b, 4, 0x4, 4);                    // the station clock is the framework's clock
  b.replace(4 + 16, 456, Loopback(masterPort));
  for (int k = 0; k < 3; ++k) PutLe(b, 4 + 472 + 2 * size_t(k), 2, 2);  // master, master, master
  for (int k = 0; k < 9; ++k) PutLe(b, 1076 + 4 * size_t(k), 1, 4);     // 1 s (next step: 1 tick)
  return b;
}

struct PresetSpec {
  uint32_t options = 0x11;  // register at playout and at production
  uint32_t container = 0;
  std::string dest2{};
  uint16_t playoutPort = 0, productionPort = 0;
  uint16_t stableTime = 0;  // 0: the program's default
  uint16_t maxName = 61;    // the longest destination name
};

std::string Preset(const PresetSpec &s, const fs::path &drop, const fs::path &dest1) {
  std::string b = PresetRecord(1, "News", drop);
  PutLe(b, 568, s.options, 4);
  PutLe(b, 636, s.container, 4);
  b.replace(644, 456, Loopback(s.playoutPort));
  const std::string d1 = FolderUrl(dest1);
  b.replace(1100, d1.size(), d1);
  PutCounted(b, 1600, "PLAY");
  PutLe(b, 1664, 12, 2);
  b.replace(1668, 456, Loopback(s.productionPort));
  if (!s.dest2.empty()) b.replace(2124, s.dest2.size(), s.dest2);
  PutCounted(b, 2624, "PROD");
  if (s.stableTime) PutLe(b, 2848, s.stableTime, 2);
  PutCounted(b, 2688, "Bin");
  PutCounted(b, 2752, "pkg");
  PutCounted(b, 2784, "memo");
  PutLe(b, 2848, 1, 2);   // stable for a second
  PutLe(b, 2850, s.maxName, 2);
  return b;
}

// The master clock's time: the machine's UTC now (the program runs with TZ=UTC) plus shift.
vexa_test::MasterTime MasterNow(int64_t shiftSeconds) {
  const int64_t s1904 = int64_t(std::time(nullptr)) + 2082844800 + shiftSeconds;
  const int64_t r = s1904 % 86400;
  return {uint8_t(r / 3600), uint8_t((r / 60) % 60), uint8_t(r % 60), 0, int32_t(s1904 / 86400 + 117320)};
}

// The file holds exactly these bytes (said without printing a clip).
::testing::AssertionResult Holds(const fs::path &p, const std::string &bytes) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return ::testing::AssertionFailure() << p << " is missing";
  const std::string b = vexa_test::read_file(p);
  if (b == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << p << " holds " << b.size() << " other bytes, not the " << bytes.size() << " expected";
}

std::vector<std::string> Names(const fs::path &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the fixture -----------------------------------------------------------------------------

// A server that is stopped and started again keeps its port, which must lie below the
// system's range of ephemeral ports: the program's reconnects to a port of that range with no
// listener can connect to themselves and take it.
bool StartBelowEphemeral(FakeMediaServer &server) {
  static unsigned short next = static_cast<unsigned short>(20000 + (getpid() * 37) % 8000);
  for (int k = 0; k < 200; ++k)
    if (server.start(next++)) return true;
  return false;
}

// A small DV movie of that many frames, made once by ffmpeg; empty when it could not be made.
fs::path DvMovie(int frames) {
  const fs::path movie = media_test::fixture_dir() / ("wrap_" + std::to_string(frames) + ".mov");
  const bool made = media_test::make_once(movie, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25",
                                                  "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v",
                                                  "dvvideo", "-f", "mov", "-y"});
  return made ? movie : fs::path();
}

class Road : public ::testing::Test {
 protected:
  vexa_test::TempDir dir;
  fs::path records, drop, dest1, dest2;
  FakeMediaServer playout{1000}, production{5000};
  vexa_test::FakeMasterClock master;
  std::string dv;
  Child r;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
    dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
    records = dir / "s" / "VEXA Relayon";
    drop = dir / "drop";
    dest1 = dir / "dest1";
    dest2 = dir / "dest2";
    for (const fs::path &d : {records, drop, dest1, dest2}) fs::create_directories(d);
    ASSERT_TRUE(StartBelowEphemeral(playout));
    ASSERT_TRUE(StartBelowEphemeral(production));
    ASSERT_TRUE(master.listen());
    master.time = MasterNow(0);
  }
  void TearDown() override {
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
    playout.stop();
    production.stop();
  }

  // The preset "News" from drop to dest1, and after it the presets of `more` (whole records).
  void Write(const PresetSpec &s, const std::string &more = {}) {
    PresetSpec with = s;
    if (!with.playoutPort) with.playoutPort = playout.port();
    if (!with.productionPort) with.productionPort = production.port();
    vexa_test::write_file(records / "Setup.intel", SetupRecord(master.port()));
    vexa_test::write_file(records / "Behavior.intel", QuickBehavior());
    vexa_test::write_file(records / "New Destinations.intel", Preset(with, drop, dest1) + more);
  }
  // A second preset of four letters' name: a plain copy from `from` to `to`, registered nowhere.
  std::string OtherPreset(uint32_t uid, const std::string &name, const fs::path &from, const fs::path &to) {
    std::string b = Preset({.options = 0, .playoutPort = playout.port(), .productionPort = production.port()}, from, to);
    PutLe(b, 0, uid, 4);
    PutCounted(b, 4, name);
    return b;
  }
  // The state of the task for the clip of that name in Todo; -1 when there is none.
  int StateOf(const std::string &name) {
    for (const StoredTask &t : Todo())
      if (t.name == name) return t.state;
    return -1;
  }
  bool DoneWith(const std::string &name) {
    for (const StoredTask &t : Todo())
      if (t.name == name) return t.state == 11 && (t.flags & 0x4);
    return false;
  }
  // The machine the program takes itself for (empty: the real one's).
  std::string machine;
  void Start(const Env &more = {}) { StartIn(r, dir / "s", machine, more); }
  void StartIn(Child &c, const fs::path &settings, const std::string &as, const Env &more = {}) {
    Env env{{"TZ", "UTC"}, {"LC_ALL", "C"}};
    if (!as.empty()) env.push_back({"VEXA_RELAYON_MACHINE_ID", as});
    env.insert(env.end(), more.begin(), more.end());
    c = Spawn(Program().string(), {"--settings", settings.string(), "--run-flags", "9"}, env);
    ASSERT_TRUE(ReadUntil(c, "Software Release")) << c.err;
  }
  // The test's own loop while the program works: its standard error and the fake clock.
  // The master clock answers the machine's time, moved on by `shift` seconds.
  int64_t shift = 0;
  void Service() {
    ReadSome(r);
    master.time = MasterNow(shift);
    master.step();
  }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done,
                                   std::chrono::seconds limit = std::chrono::seconds(90)) {
    std::string tasks;
    auto result = vexa_test::WaitFor(what, done, [&] { Service(); }, limit);
    for (const StoredTask &t : Todo())
      tasks += t.name + " state " + std::to_string(t.state) + " flags " + std::to_string(t.flags) + "\n";
    return result << "\nTodo:\n" << tasks << r.err;
  }
  bool Shows(const std::string &line) const { return r.err.find(line) != std::string::npos; }
  // Waits for the line: what the program logs with a task's state may reach its standard error
  // after the task list that holds the state has been read.
  ::testing::AssertionResult Said(const std::string &line) {
    return Until(("the line \"" + line + "\"").c_str(), [&] { return Shows(line); });
  }

  // Writes the clip in pieces with pauses, the file open throughout, as a slow writer does.
  void WriteSlowly(const fs::path &p, const std::string &bytes, int pieces = 5) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const size_t step = bytes.size() / size_t(pieces) + 1;
    for (size_t at = 0; at < bytes.size(); at += step) {
      ASSERT_GT(write(fd, bytes.data() + at, std::min(step, bytes.size() - at)), 0);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until) Service();
    }
    close(fd);
  }
  std::vector<StoredTask> Todo() { return ReadTodo(records / "Todo.intel"); }
  bool TaskIn(uint16_t state) {
    auto t = Todo();
    return t.size() == 1 && t[0].state == state && (state != 11 || (t[0].flags & 0x4));
  }
  // The order in which the state lines came for the clip.
  std::vector<std::string> StatesShown(const std::string &name) const {
    static const char *const kTexts[] = {"Checking Access", "Checking Format", "Ready", "Wrong Format",
                                         "Translating...", "Copying...", "Check Result", "Registering @ Playout",
                                         "Registering @ Production", "Done", "Error"};
    std::vector<std::pair<size_t, std::string>> at;
    for (const char *t : kTexts) {
      const std::string line = std::string(t) + " - " + name;
      for (size_t k = r.err.find(line); k != std::string::npos; k = r.err.find(line, k + 1)) at.emplace_back(k, t);
    }
    std::sort(at.begin(), at.end());
    std::vector<std::string> out;
    for (auto &[k, t] : at) out.push_back(t);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(Road, AClipWrittenSlowlyIsCheckedCopiedRegisteredAndCleanedUp) {
  Write({});
  Start();
  WriteSlowly(drop / "clip.dv", dv);
  ASSERT_TRUE(Until("the task done in Todo", [&] { return TaskIn(11); }));
  EXPECT_EQ(StatesShown("clip.dv"), (Lines{"Checking Access", "Checking Format", "Ready", "Copying...", "Check Result",
                                           "Registering @ Playout", "Registering @ Production", "Done"}))
      << r.err;
  EXPECT_TRUE(Holds(dest1 / "clip.dv", dv));
  EXPECT_EQ(Names(drop), Lines{});  // moved into place: nothing left, no side folder
  // One create at each server, with the clip's name, duration and file.
  const size_t frames = dv.size() / 144000;
  ASSERT_EQ(playout.creates(), 1u);
  ASSERT_EQ(production.creates(), 1u);
  const auto p = playout.requests()[0], q = production.requests()[0];
  EXPECT_EQ(p.size, 484u);
  EXPECT_EQ(p.clip_name, "clip");
  EXPECT_EQ(p.file_name, "clip.dv");
  EXPECT_EQ(p.container, "PLAY");
  EXPECT_EQ(p.kind, 12);
  EXPECT_EQ(p.memo, "memo");
  EXPECT_EQ((std::vector<int>{p.hours, p.minutes, p.seconds, p.frames}), (std::vector<int>{0, 0, 0, int(frames)}));
  EXPECT_EQ(q.size, 488u);  // with the playout clip's id
  EXPECT_EQ(q.related, p.answered);
  EXPECT_EQ(q.clip_name, "clip");
  EXPECT_EQ(q.file_name, "clip.dv");
  EXPECT_EQ(q.container, "PROD");
  EXPECT_EQ(q.second_name, "Bin");
  EXPECT_EQ(q.memo, "pkg");
  EXPECT_EQ(q.frames, frames);
  // Four hours later by the master clock the task leaves the list.
  shift = 4 * 3600 + 120;
  ASSERT_TRUE(Until("Todo to drop the task", [&] { return !fs::exists(records / "Todo.intel"); }));
  int status = Stop(r, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << r.err;
}

struct Variant {
  const char *what;
  PresetSpec preset{};
  std::string name{};   // dropped in the drop folder
  bool text = false;    // plain text instead of the clip
  bool existing = false;  // dest1 holds a file of that name already
  bool lockBackup = false;
  Reply playoutReply = Reply::kAnswer;
  uint16_t endState = 0;  // in Todo
  std::string line{};     // shows on standard error
  std::string dest{};     // the clip under this name in dest1 ("" none)
  bool sourceStays = false;
  size_t creates = 0;     // at the playout server, at least
  size_t cut = 0;         // only the clip's first bytes are dropped (0: all of it)
};

TEST_F(Road, VariantsEndWhereTheyShould) {
  const Variant variants[] = {
      {.what = "a rejected format", .preset = {.container = 0x64766321 /* 'dvc!' */}, .name = "notes.xyz",
       .text = true, .endState = 4, .line = "Unsupported Fileformat, moved to WRONG-FILES", .sourceStays = false,
       .creates = 0},
      {.what = "the exists counter", .preset = {.options = 0x2000011}, .name = "clip.dv", .existing = true,
       .endState = 11, .line = "Registering @ Playout", .dest = "clip001.dv", .sourceStays = false, .creates = 1},
      {.what = "a playout server answering 0 is asked again", .name = "clip.dv", .playoutReply = Reply::kZero,
       .endState = 8, .line = "Registering @ Playout", .dest = "clip.dv", .sourceStays = false, .creates = 3},
      {.what = "two folders with an unwritable backup", .preset = {.options = 0x1011}, .name = "clip.dv",
       .lockBackup = true, .endState = 11, .line = "Destination File to Backup Failed", .dest = "clip.dv",
       .sourceStays = true, .creates = 1},
      // The DV codec filter (0x20): a whole clip passes, one cut inside a frame is a wrong format.
      {.what = "a whole DV clip through the DV codec filter", .preset = {.options = 0x20}, .name = "clip.dv",
       .endState = 11, .line = "Done - clip.dv", .dest = "clip.dv", .sourceStays = false, .creates = 0},
      {.what = "a DV clip cut inside a frame", .preset = {.options = 0x20}, .name = "cut.dv", .endState = 4,
       .line = "DV File Ends in a Partial Frame, moved to WRONG-FILES", .sourceStays = false, .creates = 0,
       .cut = 3 * 144000 + 115200},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.what);
    fs::remove_all(drop);
    fs::remove_all(dest1);
    fs::create_directories(drop);
    fs::create_directories(dest1);
    fs::remove(records / "Todo.intel");
    const size_t before = playout.creates();
    PresetSpec s = v.preset;
    std::optional<Lockable> backup;
    if (v.lockBackup) {
      backup.emplace(dir / ("locked" + std::to_string(before)));
      s.dest2 = FolderUrl(dir / ("locked" + std::to_string(before)));
      if (!backup->LockNow()) {
        std::printf("skipped \"%s\": %s\n", v.what, backup->why().c_str());
        continue;
      }
    }
    if (v.existing) vexa_test::write_file(dest1 / v.name, "older");
    playout.set_reply(v.playoutReply);
    Write(s);
    r.err.clear();
    Start();
    vexa_test::write_file(drop / v.name, v.text ? std::string("plain text") : v.cut ? dv.substr(0, v.cut) : dv);
    ASSERT_TRUE(Until("the end state", [&] {
      auto t = Todo();
      return t.size() == 1 && t[0].state == v.endState && Shows(v.line) && playout.creates() >= before + v.creates &&
             (v.endState != 11 || (t[0].flags & 0x4));
    }));
    if (!v.dest.empty()) { EXPECT_TRUE(Holds(dest1 / v.dest, dv)); }
    EXPECT_EQ(fs::exists(drop / v.name), v.sourceStays);
    if (v.endState == 4) {
      EXPECT_EQ(Names(drop / "WRONG-FILES").size(), 1u);
      EXPECT_TRUE(Names(dest1).empty()) << "nothing delivered";
    }
    if (v.existing) { EXPECT_EQ(vexa_test::read_file(dest1 / v.name), "older"); }
    Stop(r, SIGTERM);
    playout.set_reply(Reply::kAnswer);
  }
}

// A destination that cannot take the clip (its volume full, its folder read-only) fails the
// copy with the error in words. A restart while the cause stays tries nothing again and says
// nothing of a cause gone; once the cause is gone (room made, the folder writable again) the
// clip is taken up again in the same run, said once, and delivered whole. Folder 2 keeps the
// same rule: the main copy is registered once, the source stays until the copy into folder 2
// is made, and then it is cleaned up.
TEST_F(Road, AFailedCopyIsSaidInWordsAndTakenUpAgainOnceItsCauseIsGone) {
  struct Cause {
    const char *what;
    const char *folder;
    std::string line;  // the copy's failure
    bool second;       // the cause lies in folder 2
  };
  const Cause causes[] = {
      {.what = "a full volume", .folder = "full", .line = "Copy Failed: disk full [-34]", .second = false},
      {.what = "a read-only folder", .folder = "locked", .line = "Copy Failed: read-only volume [-46]", .second = false},
      {.what = "a full volume as folder 2", .folder = "full2", .line = "Copy Failed: disk full [-34]", .second = true},
      {.what = "a read-only folder 2", .folder = "locked2", .line = "Copy Failed: read-only volume [-46]",
       .second = true},
  };
  const fs::path drop2 = dir / "drop2", side = dir / "side";
  for (const Cause &c : causes) {
    SCOPED_TRACE(c.what);
    const fs::path failing = dir / c.folder;
    dest1 = c.second ? dir / "dest1" : failing;
    // The cause, and how it goes.
    std::optional<vexa_test::SmallVolume> volume;
    std::optional<Lockable> lock;
    std::function<bool()> mend;
    if (std::string(c.folder).starts_with("full")) {
      volume.emplace(failing, 1280 * 1024);  // room for the clip (7 frames), not beside the filler
      if (!volume->ok()) GTEST_SKIP() << volume->why();
      vexa_test::write_file(failing / "filler", std::string(700 * 1024, 'x'));
      mend = [&] { return fs::remove(failing / "filler"); };
    } else {
      lock.emplace(failing);
      if (!lock->LockNow()) GTEST_SKIP() << lock->why();
      mend = [&] { return lock->UnlockNow(); };
    }
    for (const fs::path &d : {drop, drop2, side, dir / "dest1"}) fs::remove_all(d), fs::create_directories(d);
    fs::remove(records / "Todo.intel");
    const size_t creates = playout.creates();
    Write({.dest2 = c.second ? FolderUrl(failing) : std::string()}, OtherPreset(2, "Side", drop2, side));
    r.err.clear();
    Start();
    vexa_test::write_file(drop / "clip.dv", dv);
    ASSERT_TRUE(Until("the copy failed", [&] {
      return Shows(c.line) && (c.second ? DoneWith("clip.dv") && Shows("Destination File to Backup Failed")
                                        : StateOf("clip.dv") == 13);
    }));
    Stop(r, SIGTERM);

    // Started again while the cause stays: another preset's clip goes through meanwhile.
    r.err.clear();
    Start();
    vexa_test::write_file(drop2 / "other.dv", dv);
    ASSERT_TRUE(Until("the other clip done", [&] { return DoneWith("other.dv"); }));
    EXPECT_FALSE(Shows("Tried Again")) << r.err;
    EXPECT_FALSE(Shows("Copy Failed")) << r.err;
    EXPECT_EQ(StateOf("clip.dv"), c.second ? 11 : 13);
    EXPECT_TRUE(fs::exists(drop / "clip.dv")) << "the source kept while a copy is missing";

    ASSERT_TRUE(mend());
    ASSERT_TRUE(Until("the clip delivered", [&] {
      return DoneWith("clip.dv") && !fs::exists(drop / "clip.dv") && fs::exists(failing / "clip.dv");
    }));
    EXPECT_EQ(Count(r.err, "Error Cause Gone, Tried Again - clip.dv"), 1u) << r.err;
    EXPECT_TRUE(Holds(dest1 / "clip.dv", dv));
    EXPECT_TRUE(Holds(failing / "clip.dv", dv));
    EXPECT_EQ(playout.creates(), creates + 1) << "registered once";
    const int status = Stop(r, SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << r.err;
  }
}

// A drop folder that is missing is said once, not at every scan; once more when it is back,
// and once again when it goes missing again.
TEST_F(Road, AMissingWatchfolderIsSaidOnceAndOnceMoreWhenItIsBack) {
  const fs::path gone = dir / "gone";
  Write({.options = 0}, OtherPreset(2, "Gone", gone, dest2));
  Start();
  ASSERT_TRUE(Until("the folder said missing", [&] { return Shows("Can't find Watchfolder [-1] - Gone"); }));
  // Scans go on meanwhile: a clip of the other preset is found and delivered.
  vexa_test::write_file(drop / "clip.dv", dv);
  ASSERT_TRUE(Until("the clip delivered", [&] { return DoneWith("clip.dv"); }));
  EXPECT_EQ(Count(r.err, "Can't find Watchfolder"), 1u) << r.err;
  fs::create_directories(gone);
  ASSERT_TRUE(Until("the folder said back", [&] { return Shows("Watchfolder Found Again - Gone"); }));
  vexa_test::write_file(gone / "back.dv", dv);
  ASSERT_TRUE(Until("a clip of the folder back delivered", [&] { return DoneWith("back.dv"); }));
  fs::remove_all(gone);
  ASSERT_TRUE(Until("the folder said missing again", [&] { return Count(r.err, "Can't find Watchfolder") == 2; }));
  EXPECT_EQ(Count(r.err, "Watchfolder Found Again"), 1u) << r.err;
  Stop(r, SIGTERM);
}

TEST_F(Road, AFolderOfMoviesIsWrappedIntoOneMovieAndRegisteredWithTheSummedDuration) {
  // Small DV movies of 10 and 15 frames, made once.
  const fs::path movies[2] = {DvMovie(10), DvMovie(15)};
  ASSERT_FALSE(movies[0].empty() || movies[1].empty()) << "ffmpeg made no movies";
  Write({.container = 3, .stableTime = 1});
  Start();
  fs::create_directories(drop / "reel");
  fs::copy_file(movies[1], drop / "reel" / "b.mov");
  fs::copy_file(movies[0], drop / "reel" / "a.mov");
  vexa_test::write_file(drop / "reel" / "notes.txt", "not a movie");
  ASSERT_TRUE(Until("the wrap done in Todo", [&] { return TaskIn(11); }));
  EXPECT_TRUE(Said("Wrapping - reel"));
  ASSERT_EQ(playout.creates(), 1u);
  ASSERT_EQ(production.creates(), 1u);
  const auto p = playout.requests()[0];
  EXPECT_EQ(p.clip_name, "reel");
  EXPECT_EQ(p.file_name, "reel.mov");
  EXPECT_EQ((std::vector<int>{p.hours, p.minutes, p.seconds, p.frames}), (std::vector<int>{0, 0, 1, 0}))
      << "10 and 15 frames";
  const auto q = production.requests()[0];
  EXPECT_EQ(q.file_name, "reel.mov");
  EXPECT_EQ((std::vector<int>{q.hours, q.minutes, q.seconds, q.frames}), (std::vector<int>{0, 0, 1, 0}));
  // Registered where it was made, the folder's movies beside it.
  ASSERT_TRUE(fs::exists(drop / "reel.mov"));
  const std::vector<movies_test::Stream> streams = movies_test::probe(drop / "reel.mov", false);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].headerFrames, 25);
  EXPECT_TRUE(fs::exists(drop / "reel" / "a.mov") && fs::exists(drop / "reel" / "b.mov"));
  // It leaves the list after its expiry like any Done task. The folder itself stays (the
  // movie refers to its clips), and later scans leave it be: a new folder wrapped after that
  // is the only task, and nothing ended as an error.
  shift = 4 * 3600 + 120;
  ASSERT_TRUE(Until("the done wrap to leave Todo", [&] { return Todo().empty(); }));
  fs::create_directories(drop / "reel2");
  fs::copy_file(movies[0], drop / "reel2" / "a.mov");
  ASSERT_TRUE(Until("the second folder's wrap done", [&] {
    auto t = Todo();
    return t.size() == 1 && t[0].state == 11 && t[0].name == "reel2";
  }));
  EXPECT_FALSE(Shows("Destination Allready Exists")) << r.err;
  EXPECT_EQ(playout.creates(), 2u) << "reel once, reel2 once";
  Stop(r, SIGTERM);
}

TEST_F(Road, AMovieBecomesAReferenceMovieToItsClipInMediaDirAndIsRegistered) {
  const fs::path movie = DvMovie(10);
  ASSERT_FALSE(movie.empty()) << "ffmpeg made no movie";
  const std::string bytes = vexa_test::read_file(movie);
  fs::create_directories(dest1 / "media.dir");
  Write({.container = 2});
  Start();
  vexa_test::write_file(drop / "clip.mov", bytes);
  ASSERT_TRUE(Until("the task done in Todo", [&] { return TaskIn(11); }));
  ASSERT_EQ(playout.creates(), 1u);
  ASSERT_EQ(production.creates(), 1u);
  const auto p = playout.requests()[0];
  EXPECT_EQ(p.file_name, "clip.mov");
  EXPECT_EQ((std::vector<int>{p.hours, p.minutes, p.seconds, p.frames}), (std::vector<int>{0, 0, 0, 10}));
  EXPECT_TRUE(Holds(dest1 / "media.dir" / "clip.mov", bytes)) << "the clip moved whole";
  EXPECT_FALSE(fs::exists(drop / "clip.mov"));
  // ffprobe decodes the frames through the reference, relative to the movie only.
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", true, false);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].frames, 10);
  EXPECT_LT(fs::file_size(dest1 / "clip.mov"), 64u * 1024) << "a reference movie";
  // After its expiry the task leaves; the clip stays as the movie's media.
  shift = 4 * 3600 + 120;
  ASSERT_TRUE(Until("Todo to drop the task", [&] { return !fs::exists(records / "Todo.intel"); }));
  EXPECT_TRUE(Holds(dest1 / "media.dir" / "clip.mov", bytes));
  Stop(r, SIGTERM);
}

TEST_F(Road, AReSavedMovieIsRegisteredAndStillPlaysOnceItsSourceIsCleanedUp) {
  const fs::path movie = DvMovie(10);
  ASSERT_FALSE(movie.empty()) << "ffmpeg made no movie";
  Write({.options = 0x13});  // re-save, registered at both servers
  Start();
  vexa_test::write_file(drop / "clip.mov", vexa_test::read_file(movie));
  ASSERT_TRUE(Until("the task done in Todo", [&] { return TaskIn(11); }));
  EXPECT_EQ(playout.creates(), 1u);
  EXPECT_EQ(production.creates(), 1u);
  EXPECT_FALSE(fs::exists(drop / "clip.mov")) << "the source is cleaned up";
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", true, false);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].frames, 10) << "the frames are in the re-saved movie";
  Stop(r, SIGTERM);
}

TEST_F(Road, AFolderOfDvClipsAndAMovieIsWrappedWithItsSoundAndRegistered) {
  const fs::path movie = DvMovie(10);
  ASSERT_FALSE(movie.empty()) << "ffmpeg made no movie";
  const int clip = int(dv.size() / 144000);
  Write({.container = 3, .stableTime = 1});
  Start();
  fs::create_directories(drop / "reel");
  vexa_test::write_file(drop / "reel" / "a.dv", dv);
  fs::copy_file(movie, drop / "reel" / "b.mov");
  vexa_test::write_file(drop / "reel" / "c.dv", dv);
  ASSERT_TRUE(Until("the wrap done in Todo", [&] { return TaskIn(11); }));
  ASSERT_EQ(playout.creates(), 1u);
  const auto p = playout.requests()[0];
  EXPECT_EQ(p.file_name, "reel.mov");
  EXPECT_EQ((std::vector<int>{p.hours, p.minutes, p.seconds, p.frames}), (std::vector<int>{0, 0, 0, 2 * clip + 10}))
      << "two clips of " << clip << " frames and a movie of 10";
  const std::vector<movies_test::Stream> streams = movies_test::probe(drop / "reel.mov", false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].headerFrames, 2 * clip + 10);
  EXPECT_EQ(streams[1].type, "audio");
  EXPECT_TRUE(fs::exists(drop / "reel" / "a.dv") && fs::exists(drop / "reel" / "c.dv")) << "the wrap refers to them";
  Stop(r, SIGTERM);
}

TEST_F(Road, ASplitClipIsJoinedWithItsAudioFilesAndRegistered) {
  const fs::path picture = media_test::fixture_dir() / "split_picture.mov";
  ASSERT_TRUE(media_test::make_once(picture, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f",
                                              "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-frames:v", "12",
                                              "-t", "0.48", "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a",
                                              "pcm_s16le", "-timecode", "10:00:00:00", "-f", "mov", "-y"}));
  fs::path wav[2];
  for (int k = 0; k < 2; ++k) {
    const std::string hz = k ? "880" : "440";
    wav[k] = media_test::fixture_dir() / ("split_" + hz + ".wav");
    ASSERT_TRUE(media_test::make_once(wav[k], {"-v", "error", "-f", "lavfi", "-i",
                                               "sine=frequency=" + hz + ":sample_rate=48000:duration=0.48", "-c:a",
                                               "pcm_s16le", "-f", "wav", "-y"}));
  }
  Write({.container = 4});
  Start();
  // The audio first, as a sender of split clips delivers them.
  fs::copy_file(wav[0], drop / "clip.A1.wav");
  fs::copy_file(wav[1], drop / "clip.A2.wav");
  fs::copy_file(picture, drop / "clip.mov");
  ASSERT_TRUE(Until("the split done in Todo", [&] { return TaskIn(11); }));
  EXPECT_EQ(Todo().size(), 1u) << "the audio files are no tasks";
  ASSERT_EQ(playout.creates(), 1u);
  ASSERT_EQ(production.creates(), 1u);
  const auto p = playout.requests()[0];
  EXPECT_EQ(p.clip_name, "clip");
  EXPECT_EQ(p.file_name, "clip.mov");
  EXPECT_EQ((std::vector<int>{p.hours, p.minutes, p.seconds, p.frames}), (std::vector<int>{0, 0, 0, 12}));
  EXPECT_EQ(Names(dest1), (Lines{"clip.A1.wav", "clip.A2.wav", "clip.mov", "clip.v.mov"}));
  EXPECT_EQ(Names(drop), Lines{});
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", true);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].codec, "dvvideo");
  EXPECT_EQ(streams[0].frames, 12);
  EXPECT_EQ(streams[1].type, "audio");
  EXPECT_EQ(streams[2].type, "audio");
  EXPECT_EQ(movies_test::decoded_md5(dest1 / "clip.mov", "a:1"), movies_test::decoded_md5(wav[1], "a"));
  Stop(r, SIGTERM);
}

TEST_F(Road, AFileHeldOpenWaitsAndAStoppedServerIsWaitedForUntilItIsBack) {
  Write({});
  Start();
  // Held open: the task waits in Checking Access with [BUSY] and nothing is copied.
  int fd = open((drop / "held.dv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, dv.data(), dv.size()), ssize_t(dv.size()));
  ASSERT_TRUE(Until("the busy flag", [&] { auto t = Todo(); return t.size() == 1 && (t[0].flags & 0x2); }));
  EXPECT_EQ(Names(dest1), Lines{});
  close(fd);
  ASSERT_TRUE(Until("the held clip done", [&] { return TaskIn(11); }));
  EXPECT_TRUE(Holds(dest1 / "held.dv", dv));
  // The playout server stops: the next clip waits at playout, asked again, until the server
  // is back on its port and takes it.
  const unsigned short port = playout.port();
  playout.stop();
  ASSERT_TRUE(Until("the suspended line", [&] { return Shows("VEXA Remote Control Connection Suspended"); }));
  vexa_test::write_file(drop / "late.dv", dv);
  ASSERT_TRUE(Until("the late clip waiting at playout", [&] {
    auto t = Todo();
    return t.size() == 2 && t[1].state == 8;
  }));
  EXPECT_FALSE(Shows("VEXA Remote Control Connection Resumed")) << "nobody is there to resume";
  ASSERT_TRUE(playout.start(port));
  ASSERT_TRUE(Until("the resumed line", [&] { return Shows("VEXA Remote Control Connection Resumed"); }));
  ASSERT_TRUE(Until("the late clip done", [&] {
    auto t = Todo();
    return t.size() == 2 && t[1].state == 11 && (t[1].flags & 0x4);
  }));
  EXPECT_TRUE(Holds(dest1 / "late.dv", dv));
  EXPECT_EQ(production.creates(), 2u);
}

// A quit while the playout server keeps a registration waiting ends the wait at once (well
// inside the minute given for the reply), starts no new attempt, and the task keeps its state
// for the next run.
TEST_F(Road, AQuitWhileTheServerIsSilentEndsTheWaitAndKeepsTheTaskForTheNextRun) {
  playout.set_reply(Reply::kSilent);
  Write({});
  Start();
  vexa_test::write_file(drop / "wait.dv", dv);
  ASSERT_TRUE(Until("the create at the silent playout server", [&] { return playout.creates() >= 1; }));
  ASSERT_TRUE(Until("the task saved at playout", [&] { return TaskIn(8); }));
  const size_t asked = playout.creates();
  const auto signalled = std::chrono::steady_clock::now();
  kill(r.pid, SIGTERM);
  const int status = Finish(r);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(ExitText(status), "exit 0") << r.err;
  EXPECT_LT(took, std::chrono::seconds(30)) << "the exit waited on the silent server\n" << r.err;
  EXPECT_EQ(playout.creates(), asked) << "a new attempt after the quit";
  EXPECT_EQ(production.creates(), 0u);
  EXPECT_TRUE(TaskIn(8)) << "the task is registered in the next run";
  EXPECT_FALSE(Shows("No reply from the server in time")) << r.err;
}

// A playout server that takes the connection and never sends a byte (or one that talks but never
// answers a create) holds its own preset only, from its very first wait: a clip of a preset
// that registers nowhere, dropped while the first create waits for its answer, goes from its
// drop to "Done" within its quiet time and ten seconds. The silent server is asked again at a
// growing pace, not on every pass, its tries are counted rather than logged one by one, and
// the clip that waits for it is registered once the server answers.
TEST_F(Road, ASilentServerHoldsOnlyItsOwnPresetFromItsFirstWaitAndIsAskedAgainAtAPace) {
  for (const Reply silence : {Reply::kMute, Reply::kSilent}) {
    const std::string held = silence == Reply::kMute ? "held-mute.dv" : "held-silent.dv";
    SCOPED_TRACE(held);
    playout.set_reply(silence);
    const fs::path drop2 = dir / "drop2", plain = dir / "plain";
    for (const fs::path &d : {drop2, plain}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    fs::remove(records / "Todo.intel");
    Write({});
    std::string copies = PresetRecord(2, "Plain", drop2);
    const std::string to = FolderUrl(plain);
    copies.replace(1100, to.size(), to);
    PutLe(copies, 2848, 1, 2);  // stable for a second
    vexa_test::write_file(records / "New Destinations.intel",
                          vexa_test::read_file(records / "New Destinations.intel") + copies);
    const size_t before = playout.creates();
    Start();
    vexa_test::write_file(drop / held, dv);
    ASSERT_TRUE(Until("the first create at the silent server", [&] { return playout.creates() > before; }));
    ASSERT_FALSE(Shows("VEXA Remote Control Server Does Not Answer")) << "dropped during the first wait";
    // A file counts as in use until its last access lies 15 seconds back: the quiet time.
    constexpr auto kQuiet = std::chrono::seconds(15), kAim = kQuiet + std::chrono::seconds(10);
    const auto dropped = std::chrono::steady_clock::now();
    vexa_test::write_file(drop2 / "free.dv", dv);
    ASSERT_TRUE(Until("the other preset's clip done", [&] { return DoneWith("free.dv"); }, std::chrono::seconds(150)));
    const auto took = std::chrono::steady_clock::now() - dropped;
    EXPECT_LT(took, kAim) << "held by the silent server for "
                          << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s\n" << r.err;
    EXPECT_TRUE(Holds(plain / "free.dv", dv));
    ASSERT_TRUE(Until("the silent server logged", [&] { return Shows("VEXA Remote Control Server Does Not Answer"); }));
    // Asked again at a pace that grows from half a minute: at most once in each half minute,
    // plus the attempt under way.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - dropped);
    EXPECT_LE(playout.creates(), before + 2 + size_t(elapsed.count() / 30)) << r.err;
    EXPECT_EQ(Count(r.err, "VEXA Remote Control Server Does Not Answer"), 1u) << "said once\n" << r.err;
    EXPECT_LE(Count(r.err, "the server may hold the clip twice"), 1u) << "not a line per try\n" << r.err;
    // The server answers again: the waiting clip is registered at its next attempt, and the
    // tries it took are said once.
    playout.set_reply(Reply::kAnswer);
    ASSERT_TRUE(Until("the held clip done", [&] { return DoneWith(held); }));
    EXPECT_TRUE(Shows("VEXA Remote Control Server Answers Again")) << r.err;
    EXPECT_TRUE(Shows("Registered After Tries")) << r.err;
    Stop(r, SIGTERM);
    r = Child{};
  }
}

// The operator drops a corrected clip under the same name while the first one waits for the
// playout server: the first one's clean-up leaves it, and it is delivered and registered as a
// clip of its own.
TEST_F(Road, AClipDroppedAgainWhileThePlayoutServerRefusesIsDeliveredToo) {
  Write({.options = 0x200011});  // the corrected clip takes the first one's place by the delete rule
  playout.set_reply(Reply::kZero);
  Start();
  vexa_test::write_file(drop / "clip.dv", dv);
  ASSERT_TRUE(Until("the clip waiting at playout", [&] {
    auto t = Todo();
    return t.size() == 1 && t[0].state == 8;
  }));
  EXPECT_TRUE(Holds(dest1 / "clip.dv", dv)) << "moved into place";
  const std::string corrected = dv.substr(0, dv.size() - 144000);
  vexa_test::write_file(dir / "stage.dv", corrected);
  fs::rename(dir / "stage.dv", drop / "clip.dv");
  ASSERT_TRUE(Until("the corrected clip taken", [&] { return Todo().size() == 2; }));
  playout.set_reply(Reply::kAnswer);
  ASSERT_TRUE(Until("both done", [&] {
    auto t = Todo();
    return t.size() == 2 && t[0].state == 11 && (t[0].flags & 0x4) && t[1].state == 11 && (t[1].flags & 0x4);
  }));
  EXPECT_TRUE(Holds(dest1 / "clip.dv", corrected)) << r.err;
  EXPECT_EQ(Names(drop), Lines{});
  EXPECT_FALSE(Shows("File Not Found!")) << r.err;
  size_t answered = 0;
  for (const auto &q : playout.requests()) answered += q.answered != 0 && q.clip_name == "clip";
  EXPECT_EQ(answered, 2u) << "each clip registered once";
  Stop(r, SIGTERM);
}

// The code-page form of a name as a server's record holds it, by this test's own rule: a
// character beyond ASCII (none of the code page's own here) as "%u{HEX}".
std::string CodePageForm(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = uint8_t(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = (c << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    if (c < 0x80) {
      out += char(c);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%%u{%X}", c);
      out += hex;
    }
  }
  return out;
}
// The head of a code-page form of at most max bytes, whole escapes only.
std::string WholeEscapes(const std::string &form, size_t max) {
  size_t at = 0;
  while (at < form.size()) {
    const size_t len = form[at] == '%' ? form.find('}', at) + 1 - at : 1;
    if (at + len > max) break;
    at += len;
  }
  return form.substr(0, at);
}

std::string Times(const std::string &s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

// ---- two clips whose long names agree in their start -----------------------------------------

// Dropped together, both are cut to the same 61 characters. Neither is ever written over: the
// first is delivered under the cut name, and the second waits in the drop folder in "Error"
// with its line (no rule) or is delivered under a numbered name (the counter); each delivered
// clip is its own source byte for byte, and each cut is said once with both names. The same
// through a copy to another file system, a transfer and a wrap. The cut falls among Cyrillic
// letters: it counts characters (a letter is two bytes).
TEST_F(Road, TwoClipsWhoseLongNamesAgreeInTheirStartAreNeverOneFile) {
  // 67 characters, 193 once escaped: the task list holds the escaped form.
  const std::string stem = "NEWS_2026_12_24_EVENING_BULLETIN_INTERVIEW_МИНИСТРА_ФИНАНСОВ_ДУБЛЬ_";
  // The first n characters of the stem.
  auto cut = [&](size_t n) {
    size_t at = 0;
    for (; n > 0 && at < stem.size(); --n) at += (uint8_t(stem[at]) & 0x80) ? 2 : 1;
    return stem.substr(0, at);
  };
  const std::string first = stem + "1.dv", second = stem + "2.dv";
  const std::string other = dv.substr(0, dv.size() - 144000);
  struct Case {
    const char *what;
    uint32_t container = 0;
    bool counter = false;
    bool otherFileSystem = false;  // dest1 is a tmpfs of its own
    const char *extension = ".dv";  // of the delivered name
  } cases[] = {
      {.what = "moved, no rule"},
      {.what = "moved, numbered", .counter = true},
      {.what = "copied to another file system, no rule", .otherFileSystem = true},
      {.what = "transferred, no rule", .container = 0x64766321 /* 'dvc!' */},
      {.what = "wrapped, no rule", .container = 0xFF000012, .extension = ".mov"},
      {.what = "wrapped, numbered", .container = 0xFF000012, .counter = true, .extension = ".mov"},
  };
  const fs::path near = dest1, far = dir / "far";
  fs::create_directories(far);
  const bool mounted = ::mount("none", far.c_str(), "tmpfs", 0, "size=64m") == 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherFileSystem && !mounted) {
      std::printf("skipped \"%s\": cannot mount a tmpfs here\n", c.what);
      continue;
    }
    dest1 = c.otherFileSystem ? far / "dest1" : near;
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    fs::remove(records / "Todo.intel");
    Write({.options = c.counter ? 0x2000011u : 0x11u, .container = c.container});
    r.err.clear();
    Start();
    vexa_test::write_file(dir / "stage1.dv", dv);
    vexa_test::write_file(dir / "stage2.dv", other);
    fs::rename(dir / "stage1.dv", drop / first);
    fs::rename(dir / "stage2.dv", drop / second);
    auto ended = [](const StoredTask &t) { return (t.state == 11 && (t.flags & 0x4)) || t.state == 13; };
    ASSERT_TRUE(Until("both tasks ended", [&] {
      auto t = Todo();
      return t.size() == 2 && ended(t[0]) && ended(t[1]);
    }));
    const std::vector<StoredTask> tasks = Todo();
    const std::string used = cut(61 - std::string(c.extension).size()) + c.extension;
    std::string listing;
    for (const fs::path &d : {drop, dest1})
      for (const std::string &n : Names(d)) listing += d.filename().string() + "/" + n + "\n";
    SCOPED_TRACE(listing);
    // The clip's own bytes: the delivered file itself, or the wrap's picture file.
    auto clipOf = [&](const std::string &name) { return dest1 / (name.substr(0, name.rfind('.')) + ".dv"); };
    // Either clip may reach its output first (the folder lists them in no set order): the one
    // that does takes the cut name.
    const bool firstWon = !Holds(clipOf(used), other);
    const std::string &won = firstWon ? first : second, &lost = firstWon ? second : first;
    const std::string &wonBytes = firstWon ? dv : other, &lostBytes = firstWon ? other : dv;
    const StoredTask &a = tasks[0].name == CodePageForm(won) ? tasks[0] : tasks[1];
    const StoredTask &b = tasks[0].name == CodePageForm(won) ? tasks[1] : tasks[0];
    EXPECT_EQ(a.state, 11) << r.err;
    EXPECT_TRUE(Holds(clipOf(used), wonBytes)) << r.err;
    EXPECT_TRUE(Said("Destination Name Cut to 61 Characters: " + used + " - " + won));
    if (c.counter) {
      // The counter cuts the part before the extension to 61 less 4 less the extension's letters.
      const std::string numbered = cut(61 - 4 - (std::string(c.extension).size() - 1)) + "001" + c.extension;
      EXPECT_EQ(b.state, 11) << r.err;
      EXPECT_TRUE(Holds(clipOf(numbered), lostBytes)) << r.err;
      EXPECT_TRUE(Said("Destination Allready Exists, Numbered: " + numbered + " - " + lost));
      EXPECT_EQ(Names(drop), Lines{});
    } else {
      EXPECT_EQ(b.state, 13) << r.err;
      EXPECT_TRUE(Said("Destination Allready Exists [-1] - " + lost));
      EXPECT_TRUE(Holds(drop / lost, lostBytes)) << "the clip that came second waits in the drop folder";
      EXPECT_EQ(Names(drop), Lines{lost});
    }
    Stop(r, SIGTERM);
  }
  dest1 = near;
  if (mounted) ::umount2(far.c_str(), MNT_DETACH);
}

// ---- kill -9 in every state ----------------------------------------------------------------

TEST_F(Road, KillInEveryStateLosesNoClipAndLeavesNoPartialFile) {
  const char *const kStates[] = {"Checking Access", "Checking Format", "Ready",
                                 "Copying...",      "Check Result",    "Registering @ Playout",
                                 "Registering @ Production", "Done"};
  // A copy (folder 2 follows) so that the source is still there while the first copy runs.
  for (const char *state : kStates) {
    SCOPED_TRACE(state);
    for (const fs::path &d : {drop, dest1, dest2}) fs::remove_all(d), fs::create_directories(d);
    fs::remove(records / "Todo.intel");
    Write({.options = 0x811, .dest2 = FolderUrl(dest2)});
    r.err.clear();
    Start();
    vexa_test::write_file(drop / "clip.dv", dv);
    ASSERT_TRUE(Until("the state line", [&] { return Shows(std::string(state) + " - clip.dv"); }));
    Stop(r, SIGKILL);
    // Whatever stands under a final name is the whole clip; the clip is somewhere whole.
    auto whole = [&](const fs::path &d) {
      for (const std::string &n : Names(d))
        if (n[0] != '.' && fs::is_regular_file(d / n)) { EXPECT_TRUE(Holds(d / n, dv)) << d / n; }
    };
    auto somewhere = [&] {
      return fs::exists(drop / "clip.dv") || (fs::exists(dest1 / "clip.dv") && fs::exists(dest2 / "clip.dv"));
    };
    whole(drop);
    whole(dest1);
    whole(dest2);
    EXPECT_TRUE(somewhere());
    // The next run finishes the task.
    r.err.clear();
    Start();
    ASSERT_TRUE(Until("the task done after the restart", [&] { return TaskIn(11); }));
    whole(dest1);
    whole(dest2);
    EXPECT_TRUE(Holds(dest1 / "clip.dv", dv)) << r.err;
    EXPECT_TRUE(Holds(dest2 / "clip.dv", dv));
    EXPECT_FALSE(fs::exists(drop / "clip.dv"));
    Stop(r, SIGTERM);
  }
}

// The two files hold the same bytes (read in pieces: the clips here are large).
::testing::AssertionResult SameBytes(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  if (!fs::exists(a, ec)) return ::testing::AssertionFailure() << a << " is missing";
  if (fs::file_size(a) != fs::file_size(b)) return ::testing::AssertionFailure() << a << " has another size";
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), std::streamsize(p.size()));
    y.read(q.data(), std::streamsize(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
      return ::testing::AssertionFailure() << a << " holds other bytes";
  }
  return ::testing::AssertionSuccess();
}

class KilledCopy : public Road {
 protected:
  // Kills the program the moment a hidden copy appears in the folder, serving its standard
  // error and the master clock meanwhile; false when none appeared in time.
  bool KillAtCopyStart(const fs::path &folder) { return KillAtHiddenFile(folder, ".copy-"); }
  // A clip of 256 MiB (long enough to copy for something to happen meanwhile) put whole under
  // that name (as a sender that renames its finished file does) into a started program's drop
  // folder, its preset copying as is into both
  // folders; answers the clip as the test keeps it.
  fs::path DropBig(const std::string &name) {
    const fs::path big = dir / "big.dv";
    {
      std::ofstream out(big, std::ios::binary);
      for (size_t n = 0; n < (size_t(256) << 20); n += dv.size()) out.write(dv.data(), std::streamsize(dv.size()));
    }
    Write({.options = 0x811, .dest2 = FolderUrl(dest2)});
    Start();
    fs::copy_file(big, dir / "stage.dv");
    fs::rename(dir / "stage.dv", drop / name);
    return big;
  }
  // The same for the first hidden file whose name holds `part`.
  bool KillAtHiddenFile(const fs::path &folder, const std::string &part) {
    return AtHiddenFile(folder, part, [&] { return kill(r.pid, SIGKILL) == 0; });
  }
  // Runs `act` the moment the first hidden file whose name holds `part` appears in the folder;
  // false when none appeared in time or the act failed.
  bool AtHiddenFile(const fs::path &folder, const std::string &part, const std::function<bool()> &act) {
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_CREATE) < 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool acted = false;
    while (!acted && std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{in, POLLIN, 0}, {r.errFd, POLLIN, 0}};
      if (poll(p, 2, 50) < 0 && errno != EINTR) break;
      if (p[0].revents & POLLIN) {
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(in, buf, sizeof buf);
        for (ssize_t at = 0; n > 0 && at < n && !acted;) {
          const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
          const std::string name = e->len ? e->name : "";
          if (name[0] == '.' && name.find(part) != std::string::npos) acted = act();
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
      }
      if (!acted && (p[1].revents & POLLIN)) ReadSome(r);
      master.time = MasterNow(shift);
      master.step();
    }
    close(in);
    return acted;
  }
};

// The kill lands in the middle of the first copy (a clip of 256 MiB takes a while to copy): no
// partial file stands under a final name, the clip is whole in the drop folder, and the next
// run delivers it into both folders.
TEST_F(KilledCopy, AKillInTheMiddleOfACopyLeavesNoPartialFileUnderAFinalName) {
  const fs::path big = DropBig("clip.dv");  // a copy into folder 1, then a move into folder 2
  const u64 size = fs::file_size(big);
  ASSERT_TRUE(KillAtCopyStart(dest1)) << "no copy began\n" << r.err;
  Finish(r);
  std::vector<std::string> partial;
  for (const std::string &n : Names(dest1)) {
    if (n[0] != '.') {
      EXPECT_TRUE(SameBytes(dest1 / n, big)) << "a final name holds the whole clip or nothing";
    } else if (fs::file_size(dest1 / n) < size) {
      partial.push_back(n);
    }
  }
  EXPECT_EQ(partial.size(), 1u) << "the kill landed in the middle of the copy: " << Names(dest1).size() << " names";
  EXPECT_FALSE(fs::exists(dest1 / "clip.dv"));
  EXPECT_TRUE(fs::is_empty(dest2));
  EXPECT_TRUE(SameBytes(drop / "clip.dv", big));
  // Hidden files that are no temporary of the program's: left alone.
  const Lines others = {".copy-notes", ".notes-1-2.txt", ".x.part"};
  for (const std::string &n : others) vexa_test::write_file(dest1 / n, "not the program's");
  // The next run finishes the task and removes the killed run's temporary.
  r.err.clear();
  Start();
  ASSERT_TRUE(Until("the task done after the restart", [&] { return TaskIn(11); }, std::chrono::seconds(180)));
  EXPECT_TRUE(SameBytes(dest1 / "clip.dv", big));
  EXPECT_TRUE(SameBytes(dest2 / "clip.dv", big));
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
  Lines want = others;
  want.push_back("clip.dv");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dest1), want) << "the killed copy's temporary stays";
  EXPECT_TRUE(Shows("Temporary File of an Ended Run Removed - " + partial[0])) << r.err;
  Stop(r, SIGTERM);
}

// A destination folder that goes while the copy into it runs (unmounted, removed) fails the
// copy as a folder not found, and once the folder is back the clip is taken up again in the
// same run and delivered whole.
TEST_F(KilledCopy, ACopyCutOffByItsFolderGoingIsTakenUpAgainWhenTheFolderIsBack) {
  const fs::path big = DropBig("clip.dv");
  ASSERT_TRUE(AtHiddenFile(dest1, ".copy-", [&] { return fs::remove_all(dest1) > 0; })) << "no copy began\n" << r.err;
  ASSERT_TRUE(Until("the copy failed", [&] { return StateOf("clip.dv") == 13; }));
  EXPECT_TRUE(Shows("Copy Failed: folder not found [-120] - clip.dv")) << r.err;
  fs::create_directories(dest1);
  ASSERT_TRUE(Until("the clip delivered once its folder is back", [&] { return DoneWith("clip.dv"); },
                    std::chrono::seconds(180)));
  EXPECT_EQ(Count(r.err, "Error Cause Gone, Tried Again - clip.dv"), 1u) << r.err;
  EXPECT_TRUE(SameBytes(dest1 / "clip.dv", big));
  EXPECT_TRUE(SameBytes(dest2 / "clip.dv", big));
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
  Stop(r, SIGTERM);
}

// A clip renamed in the drop folder while it is copied stays its task's: it is delivered
// once, under the name it was taken under, into both folders, registered once, and the
// renamed file is what the clean-up removes. Its new name never becomes a task of its own.
TEST_F(KilledCopy, AClipRenamedDuringItsCopyIsDeliveredAndRegisteredOnce) {
  const fs::path big = DropBig("clip.dv");
  ASSERT_TRUE(AtHiddenFile(dest1, ".copy-", [&] {
    fs::rename(drop / "clip.dv", drop / "renamed.dv");
    return true;
  })) << "no copy began\n" << r.err;
  ASSERT_TRUE(Until("the drop folder emptied and every task ended", [&] {
    const auto tasks = Todo();
    return Names(drop).empty() && !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const StoredTask &t) {
             return t.state == 13 || (t.state == 11 && (t.flags & 0x4));
           });
  }, std::chrono::seconds(180)));
  const auto tasks = Todo();
  ASSERT_EQ(tasks.size(), 1u) << r.err;
  EXPECT_EQ(tasks[0].name, "renamed.dv");
  EXPECT_EQ(tasks[0].state, 11);
  EXPECT_TRUE(Shows("Source Renamed, the Task Follows It: renamed.dv - clip.dv")) << r.err;
  for (const fs::path &d : {dest1, dest2}) {
    EXPECT_EQ(Names(d), Lines{"clip.dv"});
    EXPECT_TRUE(SameBytes(d / "clip.dv", big));
  }
  ASSERT_EQ(playout.creates(), 1u);
  ASSERT_EQ(production.creates(), 1u);
  EXPECT_EQ(playout.requests()[0].clip_name, "clip");
  EXPECT_EQ(production.requests()[0].clip_name, "clip");
  EXPECT_EQ(production.requests()[0].file_name, "clip.dv");
  Stop(r, SIGTERM);
}

// Two machines deliver into one shared folder, each program with settings of its own. B dies
// in the middle of a copy there; A starts meanwhile (a start removes its own machine's
// leftovers) and delivers a clip of its own into the folder: B's temporary stays, as do files
// of other programs that only look like the program's. B's own restart removes its temporary
// and delivers the clip.
TEST_F(KilledCopy, AnotherMachinesCopyInASharedFolderIsLeftAlone) {
  const fs::path big = dir / "big.dv";
  {
    std::ofstream out(big, std::ios::binary);
    for (size_t n = 0; n < (size_t(256) << 20); n += dv.size()) out.write(dv.data(), std::streamsize(dv.size()));
  }
  machine = "machine B";
  Write({.options = 0x811, .dest2 = FolderUrl(dest2)});  // a copy into the shared folder first
  Start();
  fs::copy_file(big, dir / "stage.dv");
  fs::rename(dir / "stage.dv", drop / "clip.dv");
  ASSERT_TRUE(KillAtCopyStart(dest1)) << "no copy began\n" << r.err;
  Finish(r);
  Lines hidden;
  for (const std::string &n : Names(dest1)) hidden.push_back(n);
  ASSERT_EQ(hidden.size(), 1u) << "B's copy in progress";
  const Lines others = {".copy-999999-1-notes.txt", ".notes.txt-999999-1.part"};
  for (const std::string &n : others) vexa_test::write_file(dest1 / n, "not the program's");
  // Old enough that no process of this machine can have written them.
  timeval back[2];
  gettimeofday(&back[0], nullptr);
  back[0].tv_sec -= 86400;
  back[1] = back[0];
  for (const std::string &n : Names(dest1)) utimes((dest1 / n).c_str(), back);

  // A: a plain copy from a drop folder of its own into the shared folder.
  const fs::path settingsA = dir / "a", dropA = dir / "dropA";
  fs::create_directories(settingsA / "VEXA Relayon");
  fs::create_directories(dropA);
  vexa_test::write_file(settingsA / "VEXA Relayon" / "Setup.intel", SetupRecord(master.port()));
  vexa_test::write_file(settingsA / "VEXA Relayon" / "Behavior.intel", QuickBehavior());
  vexa_test::write_file(settingsA / "VEXA Relayon" / "New Destinations.intel", OtherPreset(2, "Side", dropA, dest1));
  Child a;
  struct Ender {
    Child &c;
    ~Ender() {
      if (c.pid > 0 && c.errFd >= 0) Stop(c, SIGKILL);
    }
  } endA{a};
  StartIn(a, settingsA, "machine A");
  vexa_test::write_file(dropA / "a.dv", dv);
  const bool delivered = vexa_test::WaitFor(
      "A's clip done",
      [&] {
        for (const StoredTask &t : ReadTodo(settingsA / "VEXA Relayon" / "Todo.intel"))
          if (t.name == "a.dv" && t.state == 11 && (t.flags & 0x4)) return true;
        return false;
      },
      [&] {
        ReadSome(a);
        master.time = MasterNow(shift);
        master.step();
      },
      std::chrono::seconds(90));
  Stop(a, SIGTERM);
  ASSERT_TRUE(delivered) << a.err;
  EXPECT_TRUE(Holds(dest1 / "a.dv", dv));
  Lines want = others;
  want.insert(want.end(), {hidden[0], "a.dv"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dest1), want) << "another machine's temporary is never A's to remove\n" << a.err;
  EXPECT_FALSE(Shows("Temporary File of an Ended Run Removed")) << a.err;

  // B again: its own leftover goes, the clip is delivered.
  r.err.clear();
  Start();
  ASSERT_TRUE(Until("B's clip done after its restart", [&] { return TaskIn(11); }, std::chrono::seconds(180)));
  EXPECT_TRUE(Shows("Temporary File of an Ended Run Removed - " + hidden[0])) << r.err;
  EXPECT_TRUE(SameBytes(dest1 / "clip.dv", big));
  want = others;
  want.insert(want.end(), {"a.dv", "clip.dv"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dest1), want);
  Stop(r, SIGTERM);
}

// Clips named in any script are taken and delivered under their own names, whole or cut by
// whole characters to a preset's 61. The kill lands in the middle of the copy of the clip of 47
// Cyrillic letters (held under a stand-in inside the program): no clip is lost, and the next
// run delivers each under its own name.
TEST_F(KilledCopy, NamesInAnyScriptAreTakenAndDeliveredUnderTheirOwnNames) {
  const std::string cyrillic = "НОВОСТИ_ВЕЧЕР_ИНТЕРВЬЮ_МИНИСТРА_ФИНАНСОВ_ДУБЛЬ_ПЕРВЫЙ.dv";  // 47 letters, 339 escaped
  const std::string cjk = std::string("新闻晚间采访财政部长第一次拍摄东京大阪名古屋福冈札幌仙台广岛神户京都横滨千叶川崎").substr(0, 37 * 3) + ".dv";
  const std::string arabic = "مُقابلة_الوزير.dv";  // a damma (U+064F) on its first letter
  const std::string full = Times("Ж", 126) + ".dv";  // 255 bytes
  const std::string mixed = "ab" + Times("語", 70) + ".dv";  // a cut at 61 bytes falls inside a character
  // "News" keeps names of up to 255 characters; "Cut", from drop2 to dest3, cuts them to 61.
  const fs::path drop2 = dir / "drop2", dest3 = dir / "dest3";
  for (const fs::path &d : {drop2, dest3}) fs::create_directories(d);
  struct Clip {
    std::string source, delivered;
    bool cut = false;  // through "Cut"
  } clips[] = {
      {cyrillic, cyrillic},
      {cjk, cjk},
      {arabic, arabic},
      {full, full},
      {"Интервью_министра.dv", "Интервью_министра.dv"},  // alike in their first 16 letters
      {"Интервью_министерства.dv", "Интервью_министерства.dv"},
      {full, Times("Ж", 58) + ".dv", true},
      {mixed, "ab" + Times("語", 56) + ".dv", true},
  };
  ASSERT_EQ(full.size(), 255u);
  auto dropOf = [&](const Clip &c) { return c.cut ? drop2 : drop; };
  auto destsOf = [&](const Clip &c) { return c.cut ? std::vector<fs::path>{dest3} : std::vector<fs::path>{dest1, dest2}; };
  // The Cyrillic clip is large, so that the kill finds its copy running.
  const fs::path big = dir / "big.dv";
  {
    std::ofstream out(big, std::ios::binary);
    for (size_t n = 0; n < (size_t(128) << 20); n += dv.size()) out.write(dv.data(), std::streamsize(dv.size()));
  }
  auto holds = [&](const fs::path &p, const std::string &source) {
    return source == cyrillic ? SameBytes(p, big) : Holds(p, dv);
  };
  Write({.options = 0x811, .dest2 = FolderUrl(dest2), .maxName = 255}, OtherPreset(2, "Cut", drop2, dest3));
  Start();
  for (const Clip &c : clips) {
    if (c.source == cyrillic)
      fs::copy_file(big, dir / "stage.dv");
    else
      vexa_test::write_file(dir / "stage.dv", dv);
    fs::rename(dir / "stage.dv", dropOf(c) / c.source);
  }
  // The hidden copy of a long name bears the real name on disk.
  ASSERT_TRUE(KillAtHiddenFile(dest1, "ФИНАНСОВ_ДУБЛЬ_ПЕРВЫЙ.dv")) << "no copy of the Cyrillic clip began\n" << r.err;
  Finish(r);
  const std::string firstRun = r.err;
  // Nothing under a final name is partial, and every clip is whole somewhere.
  for (const Clip &c : clips) {
    bool delivered = true;
    for (const fs::path &d : destsOf(c)) {
      delivered &= fs::exists(d / c.delivered);
      if (fs::exists(d / c.delivered)) { EXPECT_TRUE(holds(d / c.delivered, c.source)) << c.delivered; }
    }
    EXPECT_TRUE(delivered || holds(dropOf(c) / c.source, c.source)) << c.source;
  }
  EXPECT_FALSE(fs::exists(dest1 / cyrillic)) << "killed in the middle of its copy";
  // The real names behind the stand-ins the stored tasks hold are stored beside them.
  EXPECT_NE(vexa_test::read_file(records / "Todo Names.intel").find("ФИНАНСОВ_ДУБЛЬ_ПЕРВЫЙ"), std::string::npos);
  r.err.clear();
  Start();
  ASSERT_TRUE(Until("every clip done after the restart", [&] {
    const std::vector<StoredTask> tasks = Todo();
    return tasks.size() == std::size(clips) &&
           std::all_of(tasks.begin(), tasks.end(), [](const StoredTask &t) { return t.state == 11 && (t.flags & 0x4); });
  }, std::chrono::seconds(180)));
  // Each under its own name, byte for byte, and the killed run's temporary gone.
  for (const fs::path &d : {dest1, dest2, dest3}) {
    Lines want;
    for (const Clip &c : clips) {
      const std::vector<fs::path> dests = destsOf(c);
      if (std::find(dests.begin(), dests.end(), d) == dests.end()) continue;
      want.push_back(c.delivered);
      EXPECT_TRUE(holds(d / c.delivered, c.source)) << c.delivered;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(d), want) << d;
  }
  for (const fs::path &d : {drop, drop2}) EXPECT_EQ(Names(d), Lines{}) << d;
  for (const std::string &run : {firstRun, r.err}) EXPECT_EQ(run.find("File Not Taken"), std::string::npos) << run;
  // The lines show the real names; the cut is said with the name used.
  EXPECT_TRUE(Shows("Done - " + cyrillic + " in RLN")) << r.err;
  const std::string cutLine = "Destination Name Cut to 61 Characters: " + Times("Ж", 58) + ".dv - " + full;
  EXPECT_NE((firstRun + r.err).find(cutLine), std::string::npos) << firstRun << r.err;
  // The playout server's record holds the code-page form, cut by whole escapes; the line
  // says which form went.
  const std::string form = CodePageForm(cyrillic);
  const std::string file = WholeEscapes(form, 63);  // the request's field holds 63
  const std::string clip = WholeEscapes(form.substr(0, form.size() - 3), 63);
  bool sent = false;
  std::string got;
  for (const auto &q : playout.requests()) {
    sent |= q.file_name == file && q.clip_name == clip;
    got += q.clip_name + " / " + q.file_name + "\n";
  }
  EXPECT_TRUE(sent) << file << "\n" << got;
  EXPECT_TRUE(Shows("Registering @ Playout as Clip \"" + clip + "\"")) << r.err;
  Stop(r, SIGTERM);
}

// ---- two wraps whose long names agree but for one letter -----------------------------------

// Movie names of 63 bytes that differ only in the letter before the extension: the stem and
// "1.aif" no longer fit a name, and the cut must leave each clip its own sound file. Clip B is
// twice as long as A, so a movie that plays the other's sound shows it in its sound's length.
class LongWrapNames : public KilledCopy {
 protected:
  const std::string stem = std::string(58, 'W');
  const std::string a = stem + "A.dv", b = stem + "B.dv";
  std::string dvB;

  void SetUp() override {
    KilledCopy::SetUp();
    if (IsSkipped()) return;
    dvB = dv + dv;
  }
  void Configure() { Write({.container = 0xFF000012, .maxName = 63}); }
  // Put in place whole, its dates an hour back so that nobody counts as still writing it.
  void Put(const std::string &name, const std::string &bytes) {
    WriteSettled(dir / "stage.dv", bytes);
    fs::rename(dir / "stage.dv", drop / name);
  }
  static bool EndedDone(const StoredTask &t) { return t.state == 11 && (t.flags & 0x4); }
  // The task of that clip in Todo, if any.
  std::optional<StoredTask> Task(const std::string &name) {
    for (const StoredTask &t : Todo())
      if (t.name == name) return t;
    return std::nullopt;
  }
  // The clip's movie plays a picture and a sound of the clip's own length.
  void ExpectOwnSound(const std::string &clip, const std::string &bytes) {
    SCOPED_TRACE(clip);
    const fs::path movie = dest1 / (clip.substr(0, clip.size() - 3) + ".mov");
    const std::vector<movies_test::Stream> streams = movies_test::probe(movie, false);
    ASSERT_EQ(streams.size(), 2u) << r.err;
    const double seconds = double(bytes.size() / 144000) / 25.0;
    EXPECT_NEAR(streams[0].duration, seconds, 0.1);
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_NEAR(streams[1].duration, seconds, 0.1) << "the movie plays another clip's sound";
  }
  // The sound files in the destination.
  std::vector<std::string> SoundFiles() {
    std::vector<std::string> out;
    for (const std::string &n : Names(dest1))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".aif") out.push_back(n);
    return out;
  }
};

// Two clips whose cut names meet by their mark ("..._OF_FIAT" and "..._OF_FIB2" both cut to
// "..._O~4DCA"), delivered by the delete rule: the second takes the next mark and never
// deletes the first clip's sound. A later delivery of the second clip replaces its own files
// (the movie under its name and the files that movie refers to), and nothing of the first.
TEST_F(LongWrapNames, CutNamesWhoseMarksMeetStayApartUnderTheDeleteRule) {
  const std::string start = "NEWS_2026_12_24_EVENING_BULLETIN_INTERVIEW_MINISTER_OF_";
  const std::string fiat = start + "FIAT.dv", fib2 = start + "FIB2.dv", cut = start.substr(0, 53);
  auto done = [&](const std::string &name) {
    return Until(name.c_str(), [&] {
      auto t = Task(name);
      return t && (EndedDone(*t) || t->state == 13);
    });
  };
  Write({.options = 0x200011, .container = 0xFF000012, .maxName = 63});
  Start();
  Put(fiat, dv);
  ASSERT_TRUE(done(fiat));
  Put(fib2, dvB);
  ASSERT_TRUE(done(fib2));
  EXPECT_TRUE(EndedDone(*Task(fiat)) && EndedDone(*Task(fib2))) << r.err;
  EXPECT_EQ(SoundFiles(), Lines({cut + "~4DCA1.aif", cut + "~4DCB1.aif"})) << r.err;
  ExpectOwnSound(fiat, dv);
  ExpectOwnSound(fib2, dvB);
  Stop(r, SIGTERM);

  // The second clip again, as a task of its own.
  fs::remove(records / "Todo.intel");
  const std::string dvC = dvB + dv;
  r.err.clear();
  Start();
  Put(fib2, dvC);
  ASSERT_TRUE(done(fib2));
  EXPECT_TRUE(EndedDone(*Task(fib2))) << r.err;
  EXPECT_TRUE(Shows("Destination Allready Exists, Deleting - " + fib2)) << r.err;
  ExpectOwnSound(fiat, dv);
  ExpectOwnSound(fib2, dvC);
  Lines want = {start + "FIAT.mov", start + "FIAT.dv", cut + "~4DCA1.aif",
                start + "FIB2.mov", start + "FIB2.dv", cut + "~4DCB1.aif"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dest1), want);
  Stop(r, SIGTERM);
}

TEST_F(LongWrapNames, EachClipKeepsItsOwnSoundFile) {
  Configure();
  Start();
  Put(a, dv);
  Put(b, dvB);
  ASSERT_TRUE(Until("both wraps done", [&] {
    auto ta = Task(a), tb = Task(b);
    return ta && tb && (EndedDone(*ta) || ta->state == 13) && (EndedDone(*tb) || tb->state == 13);
  }));
  EXPECT_TRUE(EndedDone(*Task(a)) && EndedDone(*Task(b))) << r.err;
  EXPECT_EQ(SoundFiles().size(), 2u) << "one sound file for each clip";
  ExpectOwnSound(a, dv);
  ExpectOwnSound(b, dvB);
  EXPECT_FALSE(Shows("DFF_RENAME Error")) << r.err;
  Stop(r, SIGTERM);
}

// The program dies while B's wrap is written. The next run writes B again; it replaces only
// what its own last run wrote: a file that came under one of B's names meanwhile stays, and B
// then waits in "Error" as for any taken name. A's movie keeps A's sound either way.
TEST_F(LongWrapNames, AKillDuringTheSecondWrapNeverTouchesTheFirstClipOrAnotherFile) {
  // B long enough that the kill comes while its wrap is written.
  for (int k = 0; k < 4; ++k) dvB += dvB;
  struct Case {
    const char *what;
    bool foreign;  // a file of B's picture name comes while the program is dead
  } cases[] = {{.what = "the restart writes B again", .foreign = false},
               {.what = "another file took B's picture name", .foreign = true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    fs::remove(records / "Todo.intel");
    Configure();
    r.err.clear();
    Start();
    Put(a, dv);
    ASSERT_TRUE(Until("A's wrap done", [&] {
      auto ta = Task(a);
      return ta && EndedDone(*ta);
    }));
    Put(b, dvB);
    ASSERT_TRUE(KillAtHiddenFile(dest1, stem + "B")) << "B's wrap did not begin\n" << r.err;
    Finish(r);
    const std::string foreign = "another clip's picture";
    if (c.foreign) vexa_test::write_file(dest1 / (stem + "B.dv"), foreign);
    r.err.clear();
    Start();
    ASSERT_TRUE(Until("B's task ended after the restart", [&] {
      auto tb = Task(b);
      return tb && (EndedDone(*tb) || tb->state == 13);
    }));
    ExpectOwnSound(a, dv);
    for (const std::string &n : Names(dest1)) EXPECT_NE(n[0], '.') << "a temporary of the killed run stays";
    if (c.foreign) {
      // It stays there while the file in its way is there: not tried again as if the cause
      // had gone (the file is one of B's set of names, though not the movie's own).
      Stop(r, SIGTERM);
      EXPECT_EQ(Task(b)->state, 13) << r.err;
      EXPECT_FALSE(Shows("Error Cause Gone, Tried Again")) << r.err;
      EXPECT_TRUE(Holds(dest1 / (stem + "B.dv"), foreign));
      EXPECT_TRUE(Holds(drop / b, dvB)) << "B waits in the drop folder";
      EXPECT_EQ(SoundFiles().size(), 1u) << "nothing of B delivered";
    } else {
      EXPECT_TRUE(EndedDone(*Task(b))) << r.err;
      ExpectOwnSound(b, dvB);
      EXPECT_EQ(SoundFiles().size(), 2u);
      Stop(r, SIGTERM);
    }
  }
}

}  // namespace

// ---- delivered bytes ------------------------------------------------------------------------

#ifdef VEXA_SPOIL_SHIM
namespace {

// What Debian's xxhsum says of a file.
std::string Xxhsum(const fs::path &p) {
  FILE *f = popen(("xxhsum -H64 '" + p.string() + "' 2>/dev/null").c_str(), "r");
  if (!f) return "";
  char line[512] = {};
  const bool got = fgets(line, sizeof line, f) != nullptr;
  pclose(f);
  return got ? std::string(line).substr(0, 16) : "";
}

// What lands in destination 1 is spoiled (by a library preloaded into the program) on its way
// to the disk: once, and the output is made again and delivered equal; every time, and the
// task fails with the source kept and nothing under the output's names. Each kind of output:
// a byte copy (whose destination 2 lies on the source's volume and takes the source by a
// move, proven by its identity), a transfer, a wrap with its picture and sound files, and a
// re-saved movie.
TEST_F(Road, AnOutputSpoiledOnItsWayToTheDiskIsMadeAgainOrFailsKeepingTheSource) {
  if (Xxhsum("/dev/null").empty()) GTEST_SKIP() << "xxhsum is not installed";
  const fs::path movie = DvMovie(10);
  ASSERT_FALSE(movie.empty()) << "ffmpeg made no movie";
  const std::string mov = vexa_test::read_file(movie);
  const struct Kind {
    const char *what;
    PresetSpec preset;
    const char *name;         // dropped
    const std::string &bytes;  // of the source
    const char *delivered;    // the output's (movie) file
    const char *equal;        // a file that must hold the source's bytes, or null
  } kinds[] = {
      {"a byte copy", {.options = 0, .dest2 = FolderUrl(dest2)}, "clip.dv", dv, "clip.dv", "clip.dv"},
      {"a transfer", {.options = 0x11, .container = 0x64766321 /* 'dvc!' */}, "clip.dv", dv, "clip.dv", "clip.dv"},
      {"a wrap", {.options = 0x11, .container = 0xFF000012}, "clip.dv", dv, "clip.mov", "clip.dv"},
      {"a re-save", {.options = 0x13}, "clip.mov", mov, "clip.mov", nullptr},
  };
  const struct Spoil {
    const char *what;
    const char *writes;  // spoiled
    bool delivered;
  } spoils[] = {{"spoiled once", "1", true}, {"spoiled every time", "1000000", false}};
  for (const Kind &k : kinds) {
    for (const Spoil &c : spoils) {
      SCOPED_TRACE(std::string(k.what) + ", " + c.what);
      for (const fs::path &d : {records, drop, dest1, dest2}) {
        fs::remove_all(d);
        fs::create_directories(d);
      }
      Write(k.preset);
      r.err.clear();
      Start({{"LD_PRELOAD", VEXA_SPOIL_SHIM}, {"VEXA_SPOIL_DIR", fs::canonical(dest1).string()},
             {"VEXA_SPOIL_COUNT", c.writes}});
      WriteSlowly(drop / k.name, k.bytes, 1);
      if (c.delivered) {
        ASSERT_TRUE(Until("the task done in Todo", [&] { return TaskIn(11); })) << r.err;
        EXPECT_TRUE(Shows("Copy Differs From Source, Copied Again")) << r.err;
        if (k.equal) {
          EXPECT_TRUE(Holds(dest1 / k.equal, k.bytes));
        }
        if (!k.preset.dest2.empty()) {
          EXPECT_TRUE(Holds(dest2 / k.name, k.bytes));
        }
        const std::string h = Xxhsum(dest1 / k.delivered);
        EXPECT_TRUE(Said("Done, xxh64 " + h + " verified")) << h << r.err;
        EXPECT_EQ(Names(drop), Lines{});
      } else {
        ASSERT_TRUE(Until("the task failed in Todo", [&] { return TaskIn(13); })) << r.err;
        EXPECT_TRUE(Shows("Copy Differs From Source, Copied Again")) << r.err;
        EXPECT_TRUE(Shows("Destination Differs From Source")) << r.err;
        EXPECT_TRUE(Holds(drop / k.name, k.bytes));  // the source kept
        EXPECT_EQ(Names(dest1), Lines{});             // neither the output's names nor a temporary
        EXPECT_EQ(Names(dest2), Lines{});
      }
      const int status = Stop(r, SIGTERM);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << r.err;
    }
  }
}
#ifdef VEXA_ASC_MHL_SCHEMAS
::testing::AssertionResult ValidBy(const fs::path &file, const char *schema) {
  const std::string cmd = "xmllint --noout --schema '" + (fs::path(VEXA_ASC_MHL_SCHEMAS) / schema).string() + "' '" +
                          file.string() + "' 2>&1";
  FILE *f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[1024];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  const int status = f ? pclose(f) : -1;
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// With "ASC MHL" each destination folder keeps a history: a generation per clip delivered and
// the chain naming them, each valid by its schema; the byte copy's checksum is verified.
TEST_F(Road, TwoClipsIntoTwoFoldersLeaveAnAscMhlHistoryInEach) {
  if (Xxhsum("/dev/null").empty()) GTEST_SKIP() << "xxhsum is not installed";
  Write({.options = 0x4000000, .dest2 = FolderUrl(dest2)});
  Start();
  const std::string names[] = {"one.dv", "two & <three>.dv"};
  for (const std::string &name : names) {
    WriteSlowly(drop / name, dv, 1);
    ASSERT_TRUE(Until("the clip done in Todo", [&] { return DoneWith(name); }));
  }
  for (const fs::path &folder : {dest1, dest2}) {
    SCOPED_TRACE(folder.string());
    const fs::path history = folder / "ascmhl";
    ASSERT_TRUE(fs::exists(history / "ascmhl_chain.xml"));
    EXPECT_TRUE(ValidBy(history / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    int generations = 0;
    for (const auto &e : fs::directory_iterator(history)) {
      if (e.path().extension() != ".mhl") continue;
      ++generations;
      EXPECT_TRUE(ValidBy(e.path(), "ASCMHL.xsd")) << e.path();
      const std::string text = vexa_test::read_file(e.path());
      EXPECT_NE(text.find(Xxhsum(folder / names[0])), std::string::npos);  // one clip's bytes, as both
    }
    EXPECT_EQ(generations, 2);
    EXPECT_EQ(Names(folder).size(), 3u) << ::testing::PrintToString(Names(folder));
  }
  EXPECT_NE(vexa_test::read_file(dest1 / "ascmhl" / "ascmhl_chain.xml").find("<c4>c4"), std::string::npos);
  const int status = Stop(r, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ExitText(status) << r.err;
}
#endif

}  // namespace
#endif
