// Backups: a backup requested on the fixed clock lands in its dated folder with every file of
// every table, written after the record cache and the indexes were brought up to date.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "clock.h"
#include "qx_dirs.h"
#include "test_support.h"
#include "zeb_disk.h"
#include "zeb_fixture.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

namespace fs = std::filesystem;

// Drives the backup of a small base on disk, from the request to the copied files. The fixture
// builds a one-table base in a temporary folder under a fixed clock, and the tests write the
// backup target and its options straight into the base's packed setup bytes. A request only marks
// a backup as pending. The work is done by calls of the base's idle pass, so a test has to keep
// calling it until the pending mark clears before it looks at the folders.
constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kTitle = FOURCC("Titl");

std::set<std::string> Names(const fs::path &folder) {
  std::set<std::string> out;
  for (const auto &e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class ZebBackup : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;
  ZEB_BASE *base = nullptr;

  void SetUp() override {
    zeb_test::ZebTest::SetUp();
    CLK_TEST_INSTALL(1927893909, 0, 1000);  // 3 February 2031, 14:05:09
    CLK_TEST_SET_ZONE(0);
    fs::create_directories(dir / "Backups");
    ZEB_DESC d;
    zeb_test::MakeDesc(&d, "Clips", kClips, {{kTitle, "Title", kZEB_TYPE_STR31, 0, kZEB_FIELD_INDEXED}});
    ZEB_TABLE *table = nullptr;
    zeb_test::OpenBaseWithTable(dir / "Clips", "Clips", &d, &base, &table);
  }
  // The parent's teardown runs first, while the fixed clock and zone are still installed.
  void TearDown() override {
    zeb_test::ZebTest::TearDown();
    CLK_TEST_CLEAR_ZONE();
    CLK_TEST_REMOVE();
  }
  // The path becomes an FT_SPEC, then an FT_SPEC_EXT, whose little-endian encoding starts at byte
  // 0 of the setup; byte 724 holds the single-folder choice.
  void UseBackupFolder(bool singleFolder) {
    FT_SPEC backups;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "Backups").c_str(), &backups));
    FT_SPEC_EXT ext{};
    ASSERT_TRUE(FT_FSPEC_MAKE(&ext, &backups));
    FT_SPEC_EXT_ENCODE(&ext, base->setup, kFT_SPEC_LITTLE_ENDIAN);
    base->setup[724] = singleFolder;
  }
  // Builds the raw record by hand: the head fills bytes 0 to 23 with its presence byte at 24, the
  // Str31 starts at 25 with its length byte, and its own presence byte follows at 25 + 32 = 57. A
  // title may have at most 31 bytes, or it would run into that presence byte.
  void Insert(const char *title) {
    ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, kClips);
    std::vector<u8> r(t->desc.recordSize, 0);
    r[24] = 1;
    r[25] = u8(std::strlen(title));
    std::memcpy(&r[26], title, r[25]);
    r[25 + 32] = 1;
    ZEB_JOB *j = _ZEB_JOB_CREATE(base, kClips, kZEB_JOB_INSERT);
    j->raw = 1;
    // The job is given a pointer into the local vector, which works because the job runs to its
    // end before this method returns.
    j->records = r.data();
    j->recordCount = 1;
    ASSERT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
  }
  void RunBackup() {
    ASSERT_TRUE(ZEB_BASE_BACKUP(base));
    EXPECT_FALSE(ZEB_BASE_BACKUP(base)) << "one at a time";
    // The limit is measured on the steady clock, apart from the test clock that SetUp installs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (base->pendingBackup && std::chrono::steady_clock::now() < deadline) _ZEB_BASE_IDLE(base);
    ASSERT_EQ(base->pendingBackup, 0u);
  }
};

TEST_F(ZebBackup, ABackupLandsInItsDatedFolderWithEveryFileOfTheTable) {
  UseBackupFolder(false);
  Insert("news");
  Insert("sport");
  RunBackup();
  // The folder name is the base's name, then day, month and year, then the time with underscores:
  // 3 February 2031, 14:05:09 gives 03022031 14_05_09. The table's own folder lies inside it.
  const fs::path dated = dir / "Backups" / "Clips 03022031 14_05_09" / "Clips";
  ASSERT_TRUE(fs::is_directory(dated));
  const fs::path table = dir / "Clips" / "Clips";
  const std::set<std::string> names = Names(table);
  // Comparing whole sets catches a file missing from the backup as well as one that does not
  // belong there.
  EXPECT_EQ(Names(dated), names);
  for (const char *must : {"Clips.dat", "Clips.des", "Title-1.idx", "Title-Main.idx", "Record-Main.idx"})
    EXPECT_TRUE(names.count(must)) << must;
  for (const std::string &n : names) EXPECT_EQ(vexa_test::read_file(dated / n), vexa_test::read_file(table / n)) << n;
  EXPECT_TRUE(fs::exists(dir / "Clips" / "Base Setup.intel"));
  QXT_TIME last{};
  // A finished backup leaves its time packed at byte 2096 of the setup.
  QXT_UNPACK(base->setup + 2096, &last, false);
  EXPECT_EQ(last.time.hours, 14);
  EXPECT_EQ(last.time.minutes, 5);
}

TEST_F(ZebBackup, WithTheSingleFolderOptionTheBackupGoesStraightIntoTheFolder) {
  UseBackupFolder(true);
  Insert("news");
  RunBackup();
  // There is no dated level in this path, unlike in the test above.
  EXPECT_TRUE(fs::exists(dir / "Backups" / "Clips" / "Clips.dat"));
}

TEST_F(ZebBackup, TheIdlePassBacksUpWhenTheTimeEntersAScheduledSlot) {
  UseBackupFolder(false);
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  // Mondays from 14:00 to 14:59:59.
  s.slots[1][14].start = SMPTE_TIME{.hours = 14, .minutes = 0, .seconds = 0, .frames = 0};
  s.slots[1][14].end = SMPTE_TIME{.hours = 14, .minutes = 59, .seconds = 59, .frames = 0};
  QXS_PACK(&s, base->setup + 728, false);
  base->setup[2104] = 1;
  _ZEB_BASE_IDLE(base);
  ASSERT_NE(base->pendingBackup, 0u) << "Monday 14:05 is in the slot";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (base->pendingBackup && std::chrono::steady_clock::now() < deadline) _ZEB_BASE_IDLE(base);
  EXPECT_TRUE(fs::exists(dir / "Backups" / "Clips 03022031 14_05_09" / "Clips" / "Clips.des"));
  // Still in the same slot: no second backup.
  _ZEB_BASE_IDLE(base);
  EXPECT_EQ(base->pendingBackup, 0u);
}

TEST_F(ZebBackup, NoBackupWithoutAFolder) { EXPECT_FALSE(ZEB_BASE_BACKUP(base)); }

}  // namespace
