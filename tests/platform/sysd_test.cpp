// The service manager stand-in: nothing without a notify socket, states sent to the one it is
// given, the watchdog interval as the manager asks for it, standard error known as the
// journal's stream only when the stream is the one named, and journal entries to the seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "notify_socket.h"
#include "sysd.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// Sets the variables for the test (nullopt: unset) and puts them back after it.
class Environment {
 public:
  void Set(const char *name, std::optional<std::string> value) {
    const char *was = std::getenv(name);
    kept_.push_back({name, was ? std::optional<std::string>(was) : std::nullopt});
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
    SYSD_RESET();
  }
  ~Environment() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    SYSD_RESET();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST(ServiceManager, WithoutANotifySocketNothingIsSentAndThereIsNoWatchdog) {
  Environment env;
  env.Set("NOTIFY_SOCKET", std::nullopt);
  env.Set("WATCHDOG_USEC", "1000000");
  EXPECT_FALSE(SYSD_NOTIFYING());
  EXPECT_EQ(SYSD_WATCHDOG_USEC(), 0u);
  SYSD_NOTIFY("READY=1");  // goes nowhere, and loads nothing
}

TEST(ServiceManager, StatesReachTheSocketNamedAndTheWatchdogIsAsAsked) {
  vexa_test::TempDir dir;
  vexa_test::NotifySocket manager(dir / "notify");
  ASSERT_TRUE(manager.ok());
  Environment env;
  env.Set("NOTIFY_SOCKET", manager.path());
  env.Set("WATCHDOG_PID", std::nullopt);
  env.Set("WATCHDOG_USEC", "400000");
  ASSERT_TRUE(SYSD_NOTIFYING());
  SYSD_NOTIFY("READY=1");
  SYSD_NOTIFY("STATUS=2 tasks");
  EXPECT_EQ(manager.Receive(20s), "READY=1");
  EXPECT_EQ(manager.Receive(20s), "STATUS=2 tasks");
  EXPECT_EQ(SYSD_WATCHDOG_USEC(), 400000u);

  // A watchdog meant for another process (the manager names its main process) is not ours.
  const struct {
    std::optional<std::string> pid, usec;
    u64 expected;
  } kCases[] = {
      {.pid = std::to_string(getpid()), .usec = "400000", .expected = 400000},
      {.pid = std::to_string(getpid() + 1), .usec = "400000", .expected = 0},
      {.pid = std::nullopt, .usec = std::nullopt, .expected = 0},
      {.pid = std::nullopt, .usec = "0", .expected = 0},
      {.pid = std::nullopt, .usec = "soon", .expected = 0},
  };
  for (const auto &c : kCases) {
    env.Set("WATCHDOG_PID", c.pid);
    env.Set("WATCHDOG_USEC", c.usec);
    EXPECT_EQ(SYSD_WATCHDOG_USEC(), c.expected) << c.pid.value_or("-") << " " << c.usec.value_or("-");
  }
}

TEST(ServiceManager, StandardErrorIsTheJournalOnlyWhenItIsTheStreamNamed) {
  struct stat st {};
  ASSERT_EQ(fstat(2, &st), 0);
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const struct {
    std::optional<std::string> value;
    bool journal;
  } kCases[] = {
      {.value = mine, .journal = true},
      {.value = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1), .journal = false},
      {.value = "1:2:3", .journal = false},
      {.value = "", .journal = false},
      {.value = std::nullopt, .journal = false},
  };
  Environment env;
  for (const auto &c : kCases) {
    env.Set("JOURNAL_STREAM", c.value);
    EXPECT_EQ(SYSD_STDERR_IS_JOURNAL(), c.journal) << c.value.value_or("(unset)");
  }
}

struct Entry {
  std::string message;
  int priority;
  std::vector<SYSD_FIELD> fields;
};
std::vector<Entry> gEntries;

TEST(ServiceManager, JournalEntriesGoToTheSeamWhenOneIsInstalled) {
  gEntries.clear();
  SYSD_SET_JOURNAL_PROC([](const std::string &m, int p, const std::vector<SYSD_FIELD> &f) {
    gEntries.push_back({m, p, f});
    return true;
  });
  EXPECT_TRUE(SYSD_JOURNAL_SEND("Done - clip.dv", LOG_INFO, {{"CLIP", "clip.dv"}}));
  SYSD_SET_JOURNAL_PROC(nullptr);
  ASSERT_EQ(gEntries.size(), 1u);
  EXPECT_EQ(gEntries[0].message, "Done - clip.dv");
  EXPECT_EQ(gEntries[0].priority, LOG_INFO);
  ASSERT_EQ(gEntries[0].fields.size(), 1u);
  EXPECT_EQ(gEntries[0].fields[0].name, "CLIP");
}

}  // namespace
