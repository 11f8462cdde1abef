// Log files: the stored settings and index records (golden bytes), the index reader's byte
// order detection, file names, rotation across day, month and year ends with a fixed clock,
// retention and the deletion of old files (only inside the log folder, hostile stored names
// included), and the message centre's lines reaching the log file.
#include "qx_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "fs.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_fs_file.h"
#include "qx_fs_object.h"
#include "test_support.h"
#include "wait.h"

namespace fs = std::filesystem;
using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

using Bytes = std::vector<u8>;

std::string Hex(const u8 *p, size_t n) { return vexa_test::hex(p, n); }

// Reads a length-prefixed string: byte 0 holds the length and the text follows without a
// terminator. Building from pointer and length keeps embedded zero bytes, and the result can never
// exceed 255 characters.
std::string Str(ConstStringPtr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// Clears the whole slot first, so the bytes behind the text are known zeros when a packed record
// is compared byte by byte. The text must be at most size - 1 bytes long and no more than 255,
// since neither copy nor length byte is checked here; 255 characters just fill the 256-byte index
// name slot.
void SetP(u8 *slot, size_t size, const std::string &text) {
  std::memset(slot, 0, size);
  slot[0] = u8(text.size());
  std::memcpy(slot + 1, text.data(), text.size());
}

// Seconds since 1970 of a UTC civil date (days-from-civil), independent of the code under test.
s64 UnixAt(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  // January and February are counted to the year before, which makes the leap day the last day of
  // the shifted year and keeps it out of the month formula below.
  y -= m <= 2;
  const s64 era = (y >= 0 ? y : y - 399) / 400;
  const s64 yoe = y - era * 400;
  // Day of the year counted from 1 March. For 15 January the shifted month is 10, so (153 * 10 +
  // 2) / 5 = 306, plus 14 gives 320.
  const s64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const s64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Each era of 400 years has 146097 days, and 719468 moves the origin from 1 March of year 0 to 1
  // January 1970. Check with 1 January 1970: era 4 gives 584388, the day of the era is 135080,
  // their sum is 719468 and the result is 0.
  const s64 days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

// Day number of a date: 1 January 1904 is day 117320.
s32 DayOf(int y, int m, int d) { return s32(kQXT_DAY_1904 + (UnixAt(y, m, d) - UnixAt(1904, 1, 1)) / 86400); }

QXT_TIME At(int y, int m, int d, int hh, int mm, int ss = 0, int ff = 0) {
  QXT_TIME t{};
  t.day = DayOf(y, m, d);
  t.time = SMPTE_TIME{u8(hh), u8(mm), u8(ss), u8(ff)};
  return t;
}

// The test's own writer of the index layout: count, then (h, m, s, f, day LE, name slot).
Bytes IndexBytes(const std::vector<std::pair<QXT_TIME, std::string>> &entries, bool big_endian = false) {
  // The buffer starts out zeroed, so the unused tail of each name slot is zero, as the packed
  // records are expected to have it.
  Bytes b(4 + 44 * entries.size(), 0);
  auto put32 = [&](size_t at, u32 v) {
    // Only the count and the day number depend on byte order; the four time bytes and the name are
    // the same either way. A count of 3 becomes 03 00 00 00 or, big endian, 00 00 00 03, which a
    // little-endian reader sees as 0x03000000.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = u8(big_endian ? v >> (24 - 8 * i) : v >> (8 * i));
  };
  put32(0, u32(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 4 + 44 * i;
    const QXT_TIME &t = entries[i].first;
    b[at] = t.time.hours;
    b[at + 1] = t.time.minutes;
    b[at + 2] = t.time.seconds;
    b[at + 3] = t.time.frames;
    put32(at + 4, u32(t.day));
    const std::string &n = entries[i].second;
    // The slot has 44 - 8 = 36 bytes, one for the length and 35 for text. A longer name would run
    // into the next entry, or past the buffer in the last one, so the overlong case elsewhere
    // patches the length byte afterwards.
    b[at + 8] = u8(n.size());
    std::memcpy(b.data() + at + 9, n.data(), n.size());
  }
  return b;
}

void WriteBytes(const fs::path &p, const Bytes &b) { write_file(p, std::string(b.begin(), b.end())); }

// ---- stored records ---------------------------------------------------------------------------

TEST(LogRecords, SettingsGoldenBytes) {
  QX_LOG_SETTINGS s{};
  SetP(s.name, sizeof s.name, "Main Log");
  std::strcpy(s.folderURL, "[v=Media][l=Logs]");
  s.newFilePerPeriod = 1;
  s.deleteOld = 1;
  s.reserved1 = 0;
  s.periodIndex = 6;
  s.retentionIndex = 0x01020304;
  SetP(s.indexName, sizeof s.indexName, "Index");
  // The last reserved byte lands at 800 + 223 = 1023, the end of the record, and so proves that
  // the reserved tail is carried through packing and unpacking.
  s.reserved2[223] = 0xAB;
  u8 out[kQX_LOG_SETTINGS_SIZE];
  // Filled with a value that is not expected anywhere below, so a checked byte that packing leaves
  // unwritten shows up as ee instead of passing as a zero.
  std::memset(out, 0xEE, sizeof out);
  QX_LOG_SETTINGS_PACK(&s, out);
  EXPECT_EQ(Hex(out, 10), "084d61696e204c6f6700");
  EXPECT_EQ(Hex(out + 32, 2), "005b");  // name slot ends at 33, the URL begins there
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 33)), "[v=Media][l=Logs]");
  // Offset 532 is the last byte of the 500-byte URL slot that begins at 33. The three single-byte
  // fields follow directly, which brings the 32-bit indexes to the aligned offsets 536 and 540.
  EXPECT_EQ(out[532], 0);
  EXPECT_EQ(Hex(out + 533, 3), "010100");
  EXPECT_EQ(Hex(out + 536, 4), "06000000");
  // The value has four different bytes so that the stored order is visible: low byte first,
  // whatever the field is used for.
  EXPECT_EQ(Hex(out + 540, 4), "04030201");
  EXPECT_EQ(Hex(out + 544, 7), "05496e64657800");
  EXPECT_EQ(out[799], 0);
  EXPECT_EQ(out[1023], 0xAB);
  QX_LOG_SETTINGS back;
  QX_LOG_SETTINGS_UNPACK(out, &back);
  EXPECT_EQ(Str(back.name), "Main Log");
  EXPECT_STREQ(back.folderURL, "[v=Media][l=Logs]");
  EXPECT_EQ(back.newFilePerPeriod, 1);
  EXPECT_EQ(back.deleteOld, 1);
  EXPECT_EQ(back.periodIndex, 6);
  EXPECT_EQ(back.retentionIndex, 0x01020304);
  EXPECT_EQ(Str(back.indexName), "Index");
  EXPECT_EQ(back.reserved2[223], 0xAB);
}

// Unpacking must leave strings that can be used even if the stored record is damaged. The name
// length is clamped to the slot, 33 - 1 = 32, and the URL is cut to 499 characters to make room
// for a terminator. A length that fits, such as 121 for 'y', is left alone.
TEST(LogRecords, SettingsUnpackRepairsSlots) {
  Bytes raw(kQX_LOG_SETTINGS_SIZE, 'y');  // no terminator anywhere
  raw[0] = 200;                           // claims more than the 33-byte slot
  QX_LOG_SETTINGS s;
  QX_LOG_SETTINGS_UNPACK(raw.data(), &s);
  EXPECT_EQ(s.name[0], 32);
  EXPECT_EQ(std::strlen(s.folderURL), 499u);
  EXPECT_EQ(s.indexName[0], 'y');  // 121 fits the 256-byte slot
}

TEST(LogRecords, IndexEntryGoldenBytes) {
  QX_LOG_INDEX_ENTRY e{};
  // The time fields are all different and the day number has three nonzero bytes, so a swapped
  // field or byte order cannot go unnoticed. In the golden bytes 0d 14 05 07 is 13:20:05 frame 7,
  // a8 c9 01 00 is the day, and 18 is the name length 24.
  e.start = QXT_TIME{SMPTE_TIME{13, 20, 5, 7}, 0x0001C9A8};
  SetP(e.name, sizeof e.name, "Main Log_0115_132005.txt");
  u8 out[kQX_LOG_INDEX_ENTRY_SIZE];
  std::memset(out, 0xEE, sizeof out);
  _QX_LOG_INDEX_ENTRY_PACK(&e, out);
  EXPECT_EQ(Hex(out, 9), "0d140507a8c9010018");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 9), 24), "Main Log_0115_132005.txt");
  for (size_t i = 33; i < 44; ++i) EXPECT_EQ(out[i], 0) << i;

  const std::vector<QX_LOG_INDEX_ENTRY> two{e, e};
  const Bytes file = _QX_LOG_INDEX_ENCODE(two);
  ASSERT_EQ(file.size(), 4u + 88u);
  EXPECT_EQ(Hex(file.data(), 4), "02000000");
  // The second entry starts at 4 + 44 = 48 and must equal the single packed record, so encoding
  // adds no padding between entries. The comparison with the test's own writer then checks the
  // whole file independently of the packing code.
  EXPECT_EQ(Bytes(file.begin() + 48, file.end()), Bytes(out, out + 44));
  const Bytes mine = IndexBytes({{e.start, "Main Log_0115_132005.txt"}, {e.start, "Main Log_0115_132005.txt"}});
  EXPECT_EQ(file, mine);
}

TEST(LogRecords, IndexByteOrderDetection) {
  const QXT_TIME t1 = At(2024, 1, 15, 6, 0), t2 = At(2024, 1, 15, 12, 0), t3 = At(2024, 1, 15, 18, 0);
  const Bytes host = IndexBytes({{t1, "a.txt"}, {t2, "b.txt"}, {t3, "c.txt"}});
  const Bytes other = IndexBytes({{t1, "a.txt"}, {t2, "b.txt"}, {t3, "c.txt"}}, true);
  Bytes odd = host;
  // Neither reading of the count can match this size: 5000 entries would need 220004 bytes, and
  // the swapped count 0x88130000 far more.
  odd[0] = 0x88, odd[1] = 0x13, odd[2] = 0, odd[3] = 0;  // 5000
  odd.push_back(0);                                     // 137 bytes
  Bytes cut = host;
  // 100 bytes hold the count, two whole entries (92 bytes in all) and 8 bytes of a third. The
  // decoder must refuse the file outright and not hand back the two entries that are complete.
  cut.resize(100);  // claims 3, holds 2
  Bytes huge = IndexBytes({});
  huge.resize(4 + 44 * 1344);
  // 1344 is 0x0540, whose low bytes look like a plausible count in another order too. The size 4 +
  // 44 * 1344 = 59140 fits the host reading exactly, so nothing may be swapped.
  huge[0] = 0x40, huge[1] = 0x05;  // 1344, as many as the size says: read as is
  Bytes overlong = IndexBytes({{t1, "a.txt"}});
  // Offset 12 is 4 for the count plus 8 into the first entry. The damaged length does not make the
  // index unreadable: the entry is kept and its length is cut to 35, as checked at the end of the
  // test.
  overlong[12] = 200;  // the name's length byte

  struct Case {
    const char *what;
    Bytes data;
    bool ok;
    size_t count;
    s32 day0;
  } cases[] = {
      {"count 3, 136 bytes", host, true, 3, t1.day},
      {"count 0x03000000, 136 bytes: swapped", other, true, 3, t1.day},
      {"count 5000, 137 bytes", odd, false, 0, 0},
      {"file shorter than its count", cut, false, 0, 0},
      {"three bytes", Bytes{3, 0, 0}, false, 0, 0},
      {"empty index", Bytes{0, 0, 0, 0}, true, 0, 0},
      {"1344 entries", huge, true, 1344, 0},
      {"name longer than its slot", overlong, true, 1, t1.day},
  };
  for (const Case &c : cases) {
    std::vector<QX_LOG_INDEX_ENTRY> entries;
    EXPECT_EQ(_QX_LOG_INDEX_DECODE(c.data.data(), c.data.size(), &entries), c.ok) << c.what;
    // Also checks that a refused file leaves the list empty. It has to be an assertion that stops
    // the test, because the next lines index into the list.
    ASSERT_EQ(entries.size(), c.count) << c.what;
    if (c.count) {
      EXPECT_EQ(entries[0].start.day, c.day0) << c.what;
    }
  }
  std::vector<QX_LOG_INDEX_ENTRY> entries;
  // The table looks only at the first entry's day. Here the last entry and a name are checked as
  // well, to show that swapping reaches each day number while hours and names stay untouched.
  ASSERT_TRUE(_QX_LOG_INDEX_DECODE(other.data(), other.size(), &entries));
  EXPECT_EQ(entries[2].start.day, t3.day);
  EXPECT_EQ(entries[2].start.time.hours, 18);
  EXPECT_EQ(Str(entries[1].name), "b.txt");
  ASSERT_TRUE(_QX_LOG_INDEX_DECODE(overlong.data(), overlong.size(), &entries));
  EXPECT_EQ(entries[0].name[0], 35);
}

// ---- periods, retention, names -------------------------------------------------------------------

TEST(LogRules, NextRotation) {
  // Boundaries are multiples of the period counted from midnight, not from the time the log was
  // opened, and the answer lies strictly after now. With 6 hours, 13:20 gives 18:00; with 4 hours,
  // 22:10 gives 24:00, which is 00:00 of the next day; with 2 hours, 06:00 gives 08:00 and not
  // 06:00 again.
  struct Case {
    QXT_TIME now;
    s32 period;
    QXT_TIME want;
  } cases[] = {
      {At(2024, 1, 15, 13, 20), 4, At(2024, 1, 15, 18, 0)},       // 6 hours
      {At(2024, 1, 15, 22, 10), 3, At(2024, 1, 16, 0, 0)},        // 4 hours, next day
      {At(2024, 1, 15, 23, 59, 59, 24), 1, At(2024, 1, 16, 0, 0)},  // 1 hour
      {At(2024, 1, 15, 0, 0), 6, At(2024, 1, 16, 0, 0)},          // 24 hours: next midnight
      {At(2024, 1, 15, 5, 59, 59, 24), 2, At(2024, 1, 15, 6, 0)}, // 2 hours
      {At(2024, 1, 15, 6, 0), 2, At(2024, 1, 15, 8, 0)},          // on the hour: the next one
      {At(2024, 1, 15, 12, 0), 5, At(2024, 1, 16, 0, 0)},         // 12 hours
      {At(2024, 1, 31, 23, 30), 1, At(2024, 2, 1, 0, 0)},         // month end
      {At(2024, 2, 28, 23, 0), 6, At(2024, 2, 29, 0, 0)},         // leap day
      {At(2023, 12, 31, 20, 0), 3, At(2024, 1, 1, 0, 0)},         // year end
      {At(2024, 1, 15, 13, 20), 0, At(2024, 1, 16, 0, 0)},        // outside 1..6: daily
      {At(2024, 1, 15, 13, 20), 7, At(2024, 1, 16, 0, 0)},
  };
  for (const Case &c : cases) {
    const QXT_TIME got = _QX_LOG_NEXT_ROTATION(&c.now, c.period);
    EXPECT_EQ(got.day, c.want.day) << int(c.now.time.hours) << " period " << c.period;
    EXPECT_EQ(SMPTE_TO_WORD(got.time), SMPTE_TO_WORD(c.want.time)) << int(c.now.time.hours) << " period " << c.period;
  }
}

// An index outside 1..6 answers 0 hours here, and the rotation code turns that into a daily
// change. Retention has no such zero: an index outside its table falls back to 56 days, the
// longest time, so an odd stored value keeps files longer rather than deleting them early.
TEST(LogRules, PeriodsAndRetention) {
  const u32 hours[] = {0, 1, 2, 4, 6, 12, 24, 0};
  for (s32 i = 0; i <= 7; ++i) EXPECT_EQ(_QX_LOG_PERIOD_HOURS(i), hours[i]) << i;
  struct {
    s32 index;
    u32 days;
  } retention[] = {{1, 1}, {2, 2}, {3, 5}, {4, 7}, {5, 14}, {6, 28}, {0, 56}, {7, 56}, {9, 56}, {-1, 56}};
  for (auto r : retention) EXPECT_EQ(_QX_LOG_RETENTION_DAYS(r.index), r.days) << r.index;
}

TEST(LogRules, FileNames) {
  ASSERT_TRUE(_QX_CORE_CREATE());
  _DTU_INIT();
  // Single-digit month, day, hour, minute and second, so missing zero padding would show: the
  // stamp must read 0105_090703. It carries no year.
  const QXT_TIME now = At(2024, 1, 5, 9, 7, 3);
  struct Case {
    const char *name;
    u8 period;
    const char *want;
  } cases[] = {
      {"Main Log", 0, "Main Log.txt"},
      {"Main Log", 1, "Main Log_0105_090703.txt"},
      {"Twenty characters!!!", 1, "Twenty charact_0105_090703.txt"},  // cut to 14
      {"../x", 0, ".._x.txt"},
      {"/etc/passwd", 0, "_etc_passwd.txt"},
      {"..", 1, "___0105_090703.txt"},
      {"a:b#c", 0, "a_b-c.txt"},
  };
  // With a file per period the name is cut to 14 characters, then 12 for the stamp and 4 for the
  // extension make 30 at most, which fits the 35 characters of an index entry. Slash and colon
  // become an underscore and # a hyphen, so the result is always a single path component in these
  // cases.
  for (const Case &c : cases) {
    QX_LOG_SETTINGS s{};
    SetP(s.name, sizeof s.name, c.name);
    s.newFilePerPeriod = c.period;
    Str255 out;
    _QX_LOG_FILE_NAME(&s, &now, out);
    EXPECT_EQ(Str(out), c.want) << c.name;
  }
  QX_LOG_SETTINGS s{};
  SetP(s.name, sizeof s.name, "Main Log");
  Str255 out;
  _QX_LOG_INDEX_FILE_NAME(&s, out);
  EXPECT_EQ(Str(out), "Main Log.dat");  // empty index name: the log name
  SetP(s.indexName, sizeof s.indexName, "../../idx");
  _QX_LOG_INDEX_FILE_NAME(&s, out);
  EXPECT_EQ(Str(out), ".._.._idx.dat");
  // A name that fills the slot must lose four characters to the extension: 251 + 4 = 255, the most
  // a length byte can express.
  SetP(s.indexName, sizeof s.indexName, std::string(255, 'i'));
  _QX_LOG_INDEX_FILE_NAME(&s, out);
  EXPECT_EQ(Str(out), std::string(251, 'i') + ".dat");
}

// ---- logs on disk --------------------------------------------------------------------------------

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is fixed before the core is created, and the zone offset is zero, so the local
    // times in file names and log lines equal the UTC values passed to UnixAt.
    CLK_TEST_INSTALL(UnixAt(2024, 1, 15, 13, 20), 0, 1000);
    CLK_TEST_SET_ZONE(0);
    ASSERT_TRUE(_QX_CORE_CREATE());
    _DTU_INIT();
    SMPTE_SET_FORMAT(kSMPTE_25);
    ap.running = 1;
    ap.runFlags = kQX_RUN_NO_UI;
    ap.hook = Hook;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    gCORE->exiting = 0;
    // With log-all off, plain information messages stay out of the log. The message centre test
    // depends on this start value, which an earlier test may have changed.
    gCORE->msgLogAll = 0;
    fs::create_directories(folder);
    ASSERT_TRUE(UrlOf(folder, url));
    // The file objects start their own housekeeping task with the first open.
    write_file(dir / "warm", "");
    QX_FS_FILE *warm = nullptr;
    ASSERT_TRUE(QX_FS_FILE_OPEN_PATH((dir / "warm").c_str(), kQX_FSFILE_READ, nullptr, nullptr, &warm));
    QX_FS_FILE_CLOSE(&warm, 0);
    Settle();
    Drain();
    // Taken last, once the housekeeping task runs and the warm-up file is closed. The tests
    // compare later counts with this baseline to see whether a log's timers were created and
    // removed.
    tasks = _QX_ASYNC_TASK_COUNT();
  }
  void TearDown() override {
    while (gQX_LOGS) QX_LOG_DISPOSE(gQX_LOGS->id, 0);
    // Logs left open by a test were disposed just above, and their files must finish closing while
    // the clock and the hook are still installed. The pending messages are drained for the same
    // reason, and so that no line reaches the next test.
    Settle();
    Drain();
    ap.hook = nullptr;
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    CLK_TEST_CLEAR_ZONE();
    CLK_TEST_REMOVE();
  }

  static bool UrlOf(const fs::path &p, char *out) {
    FT_SPEC spec;
    return FT_SPEC_FROM_UNIX_PATH(p.c_str(), &spec) && QX_FS_OBJ_OBJURL_FROM_FSPEC(&spec, out, 2, kQX_OBJURL_CAPACITY);
  }

  // Processes every pending message; answers the lines the application was offered.
  static std::vector<std::string> Drain() {
    while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
    std::vector<std::string> lines;
    // Swapping hands over the collected lines and empties the list in one step, so each call
    // answers only what arrived since the call before. Tests use a first call to throw away
    // earlier reports.
    lines.swap(Lines());
    return lines;
  }
  // A function-local static, because the hook is a plain function pointer without access to the
  // fixture object. The list therefore outlives a single test and has to be emptied by draining.
  static std::vector<std::string> &Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Copies the line out of the length-prefixed buffer at once, so the list does not depend on how
  // long the caller keeps it. Other messages are ignored, and the answer is 0 in either case.
  static s32 Hook(s32 msg, s32, void *, s32, s32, void *a5) {
    if (msg == kQX_APP_MSG_MESSAGE_LINE) Lines().push_back(Str(static_cast<ConstStringPtr>(a5)));
    return 0;
  }
  // The text must directly follow the separator after the time stamp or an earlier field, but the
  // line may go on behind it. \"Log name repaired\" thus matches whatever detail follows, and a
  // line counts once however often the text occurs in it.
  static size_t Count(const std::vector<std::string> &lines, const std::string &text) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(" - " + text) != std::string::npos; }));
  }

  // Lets the file objects' workers finish and deliver.
  static void Settle() {
    // Closing a file is finished in the background, so the loop keeps running the task list and
    // the file idle step until no file object is open. Dispose the logs first: a file that stays
    // open makes the wait fail.
    EXPECT_TRUE(WAIT_FOR(_QX_FS_FILE_OPEN_COUNT() == 0, [] {
      _QX_ASYNC_TASKS();
      _QX_FS_FILE_IDLE(nullptr);
    }));
    // One more pass over the task list after the last file has closed, so that tasks which ended
    // with it are gone before a test compares task counts.
    _QX_ASYNC_TASKS();
  }

  // A single pass without waiting. It is enough for timers that are already due and for aborted
  // ones to leave the list; use Settle when file contents are to be read.
  void Poll() {
    _QX_ASYNC_TASKS();
    _QX_FS_FILE_IDLE(nullptr);
  }

  // Moving the clock does not itself run anything; the poll afterwards gives rotation and clean-up
  // timers that have become due their chance before the test writes or looks.
  void SetTime(int y, int m, int d, int hh, int mm, int ss = 0) {
    CLK_TEST_SET_WALL(UnixAt(y, m, d, hh, mm, ss), 0);
    Poll();
  }

  // The period flag and the period index are separate: the index has no effect on file names while
  // the flag is 0. The index name stays empty, so the index file takes the log's name with .dat.
  QX_LOG_SETTINGS Settings(const char *name, u8 period, s32 period_index, u8 remove, s32 retention) {
    QX_LOG_SETTINGS s{};
    SetP(s.name, sizeof s.name, name);
    std::strcpy(s.folderURL, url);
    s.newFilePerPeriod = period;
    s.deleteOld = remove;
    s.periodIndex = period_index;
    s.retentionIndex = retention;
    return s;
  }

  // Lines are limited to 255 bytes by the length byte, and the caller supplies the closing \\r.
  // The answer is that of the log, false if the line was not accepted.
  bool Write(s32 id, const std::string &line) {
    Str255 p;
    p[0] = u8(line.size());
    std::memcpy(p + 1, line.data(), line.size());
    return QX_LOG_WRITE_STRING(id, p);
  }

  // Lists one level only, including folders and links. Sorted because the directory iterator gives
  // no fixed order, so expected lists must be in byte order, where '.' comes before '_' and '_'
  // before lower-case letters.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before folder, whose initialiser uses it; members are initialised in the
  // order of their declaration.
  TempDir dir;
  fs::path folder = dir / "logs";
  char url[kQX_OBJURL_CAPACITY] = {};
  u32 tasks = 0;
};

TEST_F(LogFiles, OneFileAppendedAcrossRuns) {
  QX_LOG_SETTINGS s = Settings("Main Log", 0, 1, 0, 1);
  s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  ASSERT_GT(id, 0);
  EXPECT_EQ(_QX_ASYNC_TASK_COUNT(), tasks);  // no timers without periods and deletion
  EXPECT_TRUE(Write(id, "one\r"));
  EXPECT_TRUE(Write(id, "two\r"));
  QX_LOG_DISPOSE(id, 0);
  Settle();
  EXPECT_EQ(read_file(folder / "Main Log.txt"), "one\rtwo\r");

  // A second log with the same settings stands for the next run of the program. It must append to
  // the existing file and not truncate it.
  id = QX_LOG_NEW(&s, 0, 0, nullptr);
  EXPECT_TRUE(Write(id, "three\r"));
  QX_LOG_DISPOSE(id, 0);
  Settle();
  EXPECT_EQ(read_file(folder / "Main Log.txt"), "one\rtwo\rthree\r");
  EXPECT_EQ(Files(), std::vector<std::string>{"Main Log.txt"});  // no index without periods

  // Reads the file's catalogue information back to check that the log was marked as plain text
  // with the type and creator codes below.
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((folder / "Main Log.txt").c_str(), &spec));
  FS_REF ref;
  ASSERT_EQ(FS_MAKE_REF(spec.vRefNum, spec.parID, spec.name, &ref), noErr);
  FS_CAT_INFO info;
  ASSERT_EQ(FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &info), noErr);
  EXPECT_EQ(info.finderInfo.type, FOURCC("TEXT"));
  EXPECT_EQ(info.finderInfo.creator, FOURCC("ttxt"));
}

TEST_F(LogFiles, CallsThatFail) {
  QX_LOG_SETTINGS s = Settings("x", 0, 1, 0, 1);
  EXPECT_EQ(QX_LOG_NEW(nullptr, 0, 0, nullptr), 0);
  // The three extra arguments are kept unchanged in the log for its caller; the address of the
  // settings merely serves as a recognisable pointer.
  const s32 id = QX_LOG_NEW(&s, 5, 6, &s);
  const QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->value, 5);
  EXPECT_EQ(log->value2, 6);
  EXPECT_EQ(log->value3, &s);
  EXPECT_FALSE(Write(id + 100, "a\r"));
  EXPECT_FALSE(QX_LOG_WRITE_STRING(id, nullptr));
  QX_LOG_DISPOSE(id + 100, 0);  // unknown: nothing happens
  EXPECT_NE(_QX_LOG_FIND_BY_ID(id), nullptr);
  const s32 id2 = QX_LOG_NEW(&s, 0, 0, nullptr);
  EXPECT_EQ(id2, id + 1);
}

TEST_F(LogFiles, MissingFolderDropsLinesReportsOnceAndRecovers) {
  QX_LOG_SETTINGS s = Settings("Main Log", 0, 1, 0, 1);
  fs::remove_all(folder);
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  // Drops whatever opening the log reported, so the count below covers the three failed writes
  // alone.
  Drain();
  EXPECT_FALSE(Write(id, "lost 1\r"));
  EXPECT_FALSE(Write(id, "lost 2\r"));
  EXPECT_FALSE(Write(id, "lost 3\r"));
  const std::vector<std::string> reports = Drain();
  EXPECT_EQ(Count(reports, "Log file cannot be opened"), 1u);
  fs::create_directories(folder);
  // The failed state is not final: a later write tries to open the file again. The lines refused
  // meanwhile are not kept for it, hence only \"kept\" in the file.
  EXPECT_TRUE(Write(id, "kept\r"));
  QX_LOG_DISPOSE(id, 0);
  Settle();
  EXPECT_EQ(read_file(folder / "Main Log.txt"), "kept\r");
}

TEST_F(LogFiles, HostileLogNameStaysInTheFolder) {
  const char *names[] = {"../escape", "/etc/passwd", "..", "sub/dir"};
  for (const char *name : names) {
    QX_LOG_SETTINGS s = Settings(name, 0, 1, 0, 1);
    // The index name gets the same text, so both repairs are reported for each of the four names,
    // although no index file appears because the log has no periods.
    SetP(s.indexName, sizeof s.indexName, name);
    const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
    EXPECT_TRUE(Write(id, "x\r")) << name;
    QX_LOG_DISPOSE(id, 0);
  }
  Settle();
  EXPECT_EQ(Files(), (std::vector<std::string>{".._escape.txt", "__.txt", "_etc_passwd.txt", "sub_dir.txt"}));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  const std::vector<std::string> reports = Drain();
  EXPECT_EQ(Count(reports, "Log name repaired"), 4u);
  EXPECT_EQ(Count(reports, "Log index name repaired"), 4u);
}

// Rotation with a fixed clock: the file of each period carries the date and time of its first
// line, and the index remembers every file started.
TEST_F(LogFiles, RotationAcrossPeriodBoundaries) {
  struct Step {
    int y, m, d, hh, mm, ss;
    const char *file;  // file the line at this moment lands in
  };
  struct Case {
    const char *what;
    s32 period;
    std::vector<Step> steps;
  } cases[] = {
      {"6 hours within a day",
       4,
       {{2024, 1, 15, 13, 20, 0, "L_0115_132000.txt"},
        {2024, 1, 15, 17, 59, 59, "L_0115_132000.txt"},
        {2024, 1, 15, 18, 0, 0, "L_0115_180000.txt"},
        {2024, 1, 15, 23, 59, 0, "L_0115_180000.txt"},
        {2024, 1, 16, 0, 0, 5, "L_0116_000005.txt"}}},
      {"1 hour over midnight", 1, {{2024, 1, 15, 23, 30, 0, "L_0115_233000.txt"}, {2024, 1, 16, 0, 0, 1, "L_0116_000001.txt"}}},
      {"24 hours over a month end",
       6,
       {{2024, 1, 31, 8, 0, 0, "L_0131_080000.txt"},
        {2024, 1, 31, 23, 59, 59, "L_0131_080000.txt"},
        {2024, 2, 1, 0, 0, 0, "L_0201_000000.txt"}}},
      {"12 hours into a leap day", 5, {{2024, 2, 28, 18, 0, 0, "L_0228_180000.txt"}, {2024, 2, 29, 0, 0, 0, "L_0229_000000.txt"}}},
      {"4 hours over a year end",
       3,
       {{2023, 12, 31, 22, 15, 0, "L_1231_221500.txt"}, {2024, 1, 1, 0, 0, 0, "L_0101_000000.txt"}, {2024, 1, 1, 3, 0, 0, "L_0101_000000.txt"}, {2024, 1, 1, 4, 0, 0, "L_0101_040000.txt"}}},
      {"a week of daily files",
       6,
       {{2024, 3, 1, 12, 0, 0, "L_0301_120000.txt"}, {2024, 3, 2, 12, 0, 0, "L_0302_120000.txt"}, {2024, 3, 3, 12, 0, 0, "L_0303_120000.txt"},
        {2024, 3, 4, 12, 0, 0, "L_0304_120000.txt"}, {2024, 3, 5, 12, 0, 0, "L_0305_120000.txt"}, {2024, 3, 6, 12, 0, 0, "L_0306_120000.txt"},
        {2024, 3, 7, 12, 0, 0, "L_0307_120000.txt"}, {2024, 3, 8, 0, 0, 0, "L_0308_000000.txt"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Step &first = c.steps.front();
    // Sets the clock directly, as no log is open yet that would need a poll. The log is opened at
    // the moment of its first step, so the first boundary is worked out from that time.
    CLK_TEST_SET_WALL(UnixAt(first.y, first.m, first.d, first.hh, first.mm, first.ss), 0);
    QX_LOG_SETTINGS s = Settings("L", 1, c.period, 0, 1);
    const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
    std::vector<std::string> expected_files;
    std::map<std::string, std::string> contents;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &st = c.steps[i];
      // The time moves before the write, so a period that has ended is closed first. In the 6-hour
      // case 17:59:59 still lands in the 13:20 file and 18:00:00 begins a new one. A file starting
      // at 00:00:05 is named for that moment, not for the boundary at midnight.
      SetTime(st.y, st.m, st.d, st.hh, st.mm, st.ss);
      const std::string line = "line " + std::to_string(i) + "\r";
      EXPECT_TRUE(Write(id, line));
      // The steps run forward in time, so comparing with the last name is enough to list each file
      // once, in the order in which the index should hold them.
      if (expected_files.empty() || expected_files.back() != st.file) expected_files.push_back(st.file);
      contents[st.file] += line;
    }
    const QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
    ASSERT_EQ(log->index.size(), expected_files.size());
    for (size_t i = 0; i < expected_files.size(); ++i) EXPECT_EQ(Str(log->index[i].name), expected_files[i]);
    // Read while the log is still open, which shows that the index is on disk as soon as a file is
    // begun and does not wait for the log to be disposed.
    const Bytes index_file = [&] {
      const std::string b = read_file(folder / "L.dat");
      return Bytes(b.begin(), b.end());
    }();
    QX_LOG_DISPOSE(id, 0);
    Settle();
    EXPECT_EQ(_QX_ASYNC_TASK_COUNT(), tasks);
    for (const auto &[file, text] : contents) EXPECT_EQ(read_file(folder / file), text) << file;
    // The index file on disk, read back by the test's own layout.
    ASSERT_EQ(index_file.size(), 4 + 44 * expected_files.size());
    // Comparing the low byte of the count is enough, since the longest case begins eight files.
    EXPECT_EQ(index_file[0], expected_files.size());
    // Start of the last entry: with three files 4 + 44 * 2 = 92. Its length byte is at 100 and its
    // text begins at 101.
    const size_t at = 4 + 44 * (expected_files.size() - 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&index_file[at + 9]), index_file[at + 8]), expected_files.back());
    std::vector<std::string> on_disk = Files();
    expected_files.push_back("L.dat");
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(on_disk, expected_files);
  }
}

// Runs that start within one period write on into the file the period began with, so a
// restart does not begin a file of its own; the next period begins a new one, and so does a
// run whose period file is gone.
TEST_F(LogFiles, RunsWithinOnePeriodWriteOnIntoItsFile) {
  struct Run {
    int d, hh, mm;
    const char *file;       // where the run's line lands
    const char *removed;    // removed before the run ("" none)
  };
  const Run runs[] = {
      {15, 9, 0, "L_0115_090000.txt", ""},
      {15, 9, 10, "L_0115_090000.txt", ""},
      {15, 23, 59, "L_0115_090000.txt", ""},
      {16, 0, 5, "L_0116_000500.txt", ""},
      {16, 8, 0, "L_0116_080000.txt", "L_0116_000500.txt"},
      {16, 9, 0, "L_0116_080000.txt", ""},
  };
  QX_LOG_SETTINGS s = Settings("L", 1, 6, 0, 1);  // a file a day
  std::map<std::string, std::string> contents;
  for (size_t k = 0; k < std::size(runs); ++k) {
    const Run &run = runs[k];
    SCOPED_TRACE(run.file);
    // The period has not ended at 08:00 on the 16th, but its file is gone. The run then has to
    // begin a file under its own time, and not recreate the one from 00:05.
    if (run.removed[0]) {
      fs::remove(folder / run.removed);
      contents.erase(run.removed);
    }
    SetTime(2024, 1, run.d, run.hh, run.mm);
    const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
    const std::string line = "run " + std::to_string(k) + "\r";
    EXPECT_TRUE(Write(id, line));
    QX_LOG_DISPOSE(id, 0);
    Settle();
    contents[run.file] += line;
  }
  std::vector<std::string> want{"L.dat"};
  for (const auto &[file, text] : contents) {
    EXPECT_EQ(read_file(folder / file), text) << file;
    want.push_back(file);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);
  // Opened once more only to look at the index; nothing is written. Six runs leave three entries,
  // and the removed file keeps its own because deletion is off for this log.
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  const QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  std::vector<std::string> indexed;
  for (const QX_LOG_INDEX_ENTRY &e : log->index) indexed.push_back(Str(e.name));
  EXPECT_EQ(indexed, (std::vector<std::string>{"L_0115_090000.txt", "L_0116_000500.txt", "L_0116_080000.txt"}))
      << "one entry per file begun";
  QX_LOG_DISPOSE(id, 0);
}

TEST_F(LogFiles, IndexEntryKeepsTheStartOfEachFile) {
  SetTime(2024, 1, 15, 13, 20, 5);
  QX_LOG_SETTINGS s = Settings("Main Log", 1, 4, 0, 1);
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  ASSERT_TRUE(Write(id, "a\r"));
  const std::string b = read_file(folder / "Main Log.dat");
  const Bytes want = IndexBytes({{At(2024, 1, 15, 13, 20, 5), "Main Log_0115_132005.txt"}});
  EXPECT_EQ(Bytes(b.begin(), b.end()), want);
  // A new log over the same folder reads the index back.
  QX_LOG_DISPOSE(id, 0);
  const s32 id2 = QX_LOG_NEW(&s, 0, 0, nullptr);
  const QX_LOG *log = _QX_LOG_FIND_BY_ID(id2);
  ASSERT_EQ(log->index.size(), 1u);
  EXPECT_EQ(log->index[0].start.day, DayOf(2024, 1, 15));
  EXPECT_EQ(Str(log->index[0].name), "Main Log_0115_132005.txt");
}

// ---- retention -----------------------------------------------------------------------------------

// Files started k days (and h hours) before now, the retention index, and which survive.
TEST_F(LogFiles, RetentionDeletesOnlyWhatIsOldEnough) {
  struct Case {
    s32 retention;
    u32 days;
  } cases[] = {{1, 1}, {2, 2}, {3, 5}, {4, 7}, {5, 14}, {6, 28}, {9, 56}, {0, 56}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.retention);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const s64 now = UnixAt(2024, 6, 30, 12, 0);
    CLK_TEST_SET_WALL(now, 0);
    // Goes back from now in seconds and shifts to the 1904 epoch that the conversion takes as an
    // unsigned 32-bit number; times in 2024 still fit.
    auto back = [&](s64 seconds) {
      QXT_TIME t{};
      APPLE2QXT(u32(now - seconds + kCLK_1904_TO_1970), &t);
      return t;
    };
    const s64 day = 86400;
    // For a retention of one day the ages at opening are 25 hours, 24 hours, 23.5 hours, four days
    // and one minute. By the first clean-up each is a minute older, so the first two are due and
    // the third is not.
    const std::vector<std::pair<QXT_TIME, std::string>> entries{
        {back(s64(c.days) * day + 3600), "R_old.txt"},       // past the retention time
        {back(s64(c.days) * day), "R_exact.txt"},            // exactly at it
        {back(s64(c.days) * day - 1800), "R_young.txt"},     // half an hour short
        {back(s64(c.days + 3) * day), "R_gone.txt"},         // already deleted by hand
        {back(60), "R_new.txt"},
    };
    // One indexed file is deliberately not created: a clean-up must drop the entry of a file that
    // no longer exists instead of keeping it forever.
    for (const auto &e : entries)
      if (e.second != "R_gone.txt") write_file(folder / e.second, "x");
    WriteBytes(folder / "R.dat", IndexBytes(entries));
    QX_LOG_SETTINGS s = Settings("R", 1, 6, 1, c.retention);
    const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
    QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
    ASSERT_EQ(log->index.size(), 5u);
    // The first clean-up runs 60 seconds after the log was opened.
    SetTime(2024, 6, 30, 12, 0, 59);
    EXPECT_EQ(log->index.size(), 5u);
    SetTime(2024, 6, 30, 12, 1, 0);
    ASSERT_EQ(log->index.size(), 2u);
    EXPECT_EQ(Str(log->index[0].name), "R_young.txt");
    EXPECT_EQ(Str(log->index[1].name), "R_new.txt");
    EXPECT_EQ(Files(), (std::vector<std::string>{"R.dat", "R_new.txt", "R_young.txt"}));
    const std::string b = read_file(folder / "R.dat");
    EXPECT_EQ(Bytes(b.begin(), b.end()), IndexBytes({entries[2], entries[4]}));
    // Then every hour: the young file goes once it is old enough.
    SetTime(2024, 6, 30, 13, 0, 59);
    // By now the young file is 24 hours, 30 minutes and 59 seconds old in the one-day case, yet it
    // is still there: age alone deletes nothing until the hourly timer comes round a second later.
    EXPECT_EQ(log->index.size(), 2u);
    SetTime(2024, 6, 30, 13, 1, 0);
    EXPECT_EQ(log->index.size(), 1u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"R.dat", "R_new.txt"}));
    QX_LOG_DISPOSE(id, 0);
  }
  Poll();  // aborted timers leave the list at the next poll
  EXPECT_EQ(_QX_ASYNC_TASK_COUNT(), tasks);
}

TEST_F(LogFiles, SwappedIndexIsReadAndCleaned) {
  const s64 now = UnixAt(2024, 6, 30, 12, 0);
  CLK_TEST_SET_WALL(now, 0);
  write_file(folder / "S_old.txt", "x");
  write_file(folder / "S_new.txt", "x");
  WriteBytes(folder / "S.dat", IndexBytes({{At(2024, 6, 20, 12, 0), "S_old.txt"}, {At(2024, 6, 30, 11, 0), "S_new.txt"}}, true));
  QX_LOG_SETTINGS s = Settings("S", 1, 6, 1, 3);  // 5 days
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  ASSERT_EQ(log->index.size(), 2u);
  EXPECT_EQ(log->index[0].start.day, DayOf(2024, 6, 20));
  // Calls the clean-up directly instead of waiting for its timer. The entry from 20 June is ten
  // days old against a limit of five; the other is one hour old.
  EXPECT_EQ(_QX_LOG_DELETE_OLD(log), 1u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"S.dat", "S_new.txt"}));
  // Rewritten in this host's order.
  const std::string b = read_file(folder / "S.dat");
  EXPECT_EQ(Bytes(b.begin(), b.end()), IndexBytes({{At(2024, 6, 30, 11, 0), "S_new.txt"}}));
}

// Under POSIX, removing a file depends on the folder's permissions, not on the file's own, so the
// refusal here comes from the file layer treating a read-only file as locked. The entry has to
// survive the failure, or the file would never be tried again.
TEST_F(LogFiles, LockedFileKeepsItsEntryUntilItCanGo) {
  CLK_TEST_SET_WALL(UnixAt(2024, 6, 30, 12, 0), 0);
  write_file(folder / "K_old.txt", "x");
  ::chmod((folder / "K_old.txt").c_str(), 0444);  // no write permission at all: locked
  WriteBytes(folder / "K.dat", IndexBytes({{At(2024, 6, 1, 0, 0), "K_old.txt"}}));
  QX_LOG_SETTINGS s = Settings("K", 1, 6, 1, 1);
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  Drain();
  EXPECT_EQ(_QX_LOG_DELETE_OLD(log), 0u);
  EXPECT_EQ(log->index.size(), 1u);
  EXPECT_TRUE(fs::exists(folder / "K_old.txt"));
  const std::vector<std::string> reports = Drain();
  EXPECT_EQ(Count(reports, "HDelete Error"), 1u);
  ::chmod((folder / "K_old.txt").c_str(), 0644);
  EXPECT_EQ(_QX_LOG_DELETE_OLD(log), 1u);
  EXPECT_FALSE(fs::exists(folder / "K_old.txt"));
}

// Stored names from the index never reach outside the log folder: they are repaired into one
// component, and only text files inside the folder are deleted.
TEST_F(LogFiles, HostileIndexNamesNeverDeleteOutside) {
  CLK_TEST_SET_WALL(UnixAt(2024, 6, 30, 12, 0), 0);
  fs::create_directories(folder / "sub");
  const fs::path outside = dir / "outside.txt";
  write_file(outside, "keep");
  write_file(dir / "passwd", "keep");
  write_file(folder / "sub" / "x.txt", "keep");
  // Lies inside the folder and is listed in the index, but is not a .txt file, so it has to stay.
  write_file(folder / "Behavior.intel", "keep");
  write_file(folder / ".._outside.txt", "repaired name, inside: goes");
  fs::create_symlink(outside, folder / "link.txt");
  fs::create_directories(folder / "dir.txt");
  const QXT_TIME old = At(2024, 1, 1, 0, 0);
  WriteBytes(folder / "H.dat", IndexBytes({{old, "../outside.txt"},
                                           {old, "/etc/passwd"},
                                           {old, "../passwd"},
                                           {old, "sub/x.txt"},
                                           {old, ".."},
                                           {old, ""},
                                           {old, "Behavior.intel"},
                                           {old, "link.txt"},
                                           {old, "dir.txt"}}));
  QX_LOG_SETTINGS s = Settings("H", 1, 6, 1, 1);
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  QX_LOG *log = _QX_LOG_FIND_BY_ID(id);
  ASSERT_EQ(log->index.size(), 9u);
  Drain();
  // The answer counts entries taken out of the index, not files deleted: all nine go, while a
  // single file, the one with the repaired name, is removed from disk. Refused entries are dropped
  // too and do not come back at each clean-up.
  EXPECT_EQ(_QX_LOG_DELETE_OLD(log), 9u);
  EXPECT_TRUE(log->index.empty());
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(read_file(dir / "passwd"), "keep");
  EXPECT_EQ(read_file(folder / "sub" / "x.txt"), "keep");
  EXPECT_EQ(read_file(folder / "Behavior.intel"), "keep");
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_TRUE(fs::is_directory(folder / "dir.txt"));
  EXPECT_FALSE(fs::exists(folder / ".._outside.txt"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  const std::vector<std::string> reports = Drain();
  // The five repaired names are the four containing a slash and \"..\" itself.
  EXPECT_EQ(Count(reports, "Log index name repaired"), 5u);
  EXPECT_EQ(Count(reports, "Log index entry refused"), 5u);
}

TEST_F(LogFiles, WithoutPeriodsNothingIsIndexedOrDeleted) {
  CLK_TEST_SET_WALL(UnixAt(2024, 6, 30, 12, 0), 0);
  QX_LOG_SETTINGS s = Settings("N", 0, 6, 1, 1);
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  EXPECT_TRUE(Write(id, "a\r"));
  // Deletion is switched on and the file is far older than one day, but without periods no file is
  // entered in the index, and the clean-up works from the index alone. The current log therefore
  // survives and is written on.
  SetTime(2024, 7, 30, 12, 0);  // a month on; the clean-up ran
  EXPECT_TRUE(Write(id, "b\r"));
  EXPECT_TRUE(_QX_LOG_FIND_BY_ID(id)->index.empty());
  QX_LOG_DISPOSE(id, 0);
  Settle();
  EXPECT_EQ(Files(), std::vector<std::string>{"N.txt"});
  EXPECT_EQ(read_file(folder / "N.txt"), "a\rb\r");
}

TEST_F(LogFiles, DisposeAbortsTimersAndCanDropQueuedLines) {
  QX_LOG_SETTINGS s = Settings("D", 1, 1, 1, 1);
  const s32 id = QX_LOG_NEW(&s, 0, 0, nullptr);
  // One timer for the rotation and one for the clean-up. A log with neither periods nor deletion
  // adds none.
  EXPECT_EQ(_QX_ASYNC_TASK_COUNT(), tasks + 2);
  EXPECT_TRUE(Write(id, "a\r"));
  // The second argument permits queued lines to be discarded, so the test makes no claim about the
  // file's contents. The poll that follows is needed for the aborted timers to leave the task
  // list.
  QX_LOG_DISPOSE(id, 1);
  Poll();
  Settle();
  EXPECT_EQ(_QX_LOG_FIND_BY_ID(id), nullptr);
  EXPECT_EQ(_QX_ASYNC_TASK_COUNT(), tasks);
  SetTime(2024, 1, 16, 13, 20);  // past both timers: nothing fires
  EXPECT_EQ(gQX_LOGS, nullptr);
}

// ---- the message centre's log ----------------------------------------------------------------------

TEST_F(LogFiles, MessageCentreLinesReachTheLogFile) {
  // 45000 microseconds appear in the log as .045. At 25 frames a second a frame lasts 40 ms, so
  // the frame field reads 01; the later 7000 microseconds give frame 00 and .007.
  CLK_TEST_SET_WALL(UnixAt(2024, 3, 5, 14, 7, 9), 45000);
  QX_LOG_SETTINGS s = Settings("Main Log", 0, 6, 0, 4);
  QX_LOG *log = QX_CORE_ERROR_FILE_SETUP(&s, 0);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(gCORE->msgLog, log);
  QX_CORE_MESSAGE(QXP("Copy failed"), -36, QXP("QX_FS_OBJ_COPY"), QXP("QX"), 0, kQX_MSG_KIND_ERROR);
  QX_CORE_MESSAGE(QXP("quiet"), 0, nullptr, nullptr, 0, kQX_MSG_KIND_INFO);  // not logged: log-all off
  QX_CORE_MESSAGE(QXP("Copied"), 0, QXP("clip.dv"), nullptr, kQX_MSG_FLAG_LOG, kQX_MSG_KIND_INFO);
  // The no-log flag wins even for an error, just as the log flag above lets an information message
  // through while log-all is off.
  QX_CORE_MESSAGE(QXP("never"), -1, nullptr, nullptr, kQX_MSG_FLAG_NOLOG, kQX_MSG_KIND_ERROR);
  // Moved on before any message has been processed. The first two lines still carry 14:07:09 in
  // the file, which shows that a message is stamped when it is posted and not when it is written.
  CLK_TEST_SET_WALL(UnixAt(2024, 3, 5, 14, 7, 10), 7000);
  QX_CORE_ERROR(QXP(""), -43, QXP("FT_DELETE"));
  Drain();
  // Replacing the message log closes the old one.
  log = QX_CORE_ERROR_FILE_SETUP(&s, 1);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(gQX_LOGS, log);
  EXPECT_EQ(log->links.next, nullptr);
  QX_CORE_MESSAGE(QXP("all"), 0, nullptr, nullptr, 0, kQX_MSG_KIND_INFO);
  Drain();
  _QX_CORE_ERROR_KILL();
  EXPECT_EQ(gCORE->msgLog, nullptr);
  EXPECT_EQ(gQX_LOGS, nullptr);
  // The file may be read only after the disposed log's writes have finished. The expected text has
  // \\r as its only line end and gives the date as day, month, year: 05032024 is 5 March 2024.
  Settle();
  EXPECT_EQ(read_file(folder / "Main Log.txt"),
            "05032024 14:07:09:01.045 - Copy failed [-36] - QX_FS_OBJ_COPY in QX\r"
            "05032024 14:07:09:01.045 - Copied - clip.dv\r"
            "05032024 14:07:10:00.007 - No Info [-43] - Delete\r"
            "05032024 14:07:10:00.007 - all\r");
}

}  // namespace
