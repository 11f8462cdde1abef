// File references: tagged record bytes, positions and ends of file, 64-bit positions on a
// sparse file, asynchronous requests delivered by the "File I/O" hook, block copies and
// pattern scans.
// ctest-label: tsan
#include "qx_files_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "counted.h"
#include "fs.h"
#include "message_texts.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_str.h"
#include "test_support.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
using vexa_test::Pattern;
using vexa_test::read_file;
using vexa_test::write_file;

constexpr u64 kGB = u64(1) << 30;

using vexa_test::DrainMessages;

// One pass of the main loop: waits a little for a completion, then lets the hook table hand
// the results to this thread (the completion thread does the I/O).
void Pump() {
  _FT_ASYNC_WAIT_IDLE(5);
  // Callbacks that wait for the hook run inside this call, on the calling thread. Waiting for idle
  // alone would never deliver them.
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
}

struct Trace {
  const FT_FILEREF *ref;
  u8 write;
  u64 position;
  u32 count;
};
// Global because the trace procedure gets no user pointer. SetUp clears it, so entries don't carry
// over from one test to the next.
std::vector<Trace> gTrace;
void Record(const FT_FILEREF *ref, u8 write, u64 position, u32 count) {
  gTrace.push_back({ref, write, position, count});
}

// The members are atomic because a callback may run on the completion thread while the test polls.
// The result starts at 1, so a 0 can only come from the callback.
struct Done {
  std::atomic<int> calls{0};
  std::atomic<s32> result{1};
  std::atomic<u64> bytes{0};
  std::thread::id thread;
};
void OnDone(s32 result, u64 bytes, void *user) {
  auto *d = static_cast<Done *>(user);
  d->result = result;
  d->bytes = bytes;
  d->thread = std::this_thread::get_id();
  // Counted last on purpose: tests wait for calls to reach 1 and then read the other members,
  // including the thread id, which is not atomic. Raising the count earlier would let them read
  // half-written results.
  d->calls++;
}

class FileRef : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_TEST_RESET();
    ASSERT_TRUE(_QX_CORE_CREATE());
    ap.running = 1;  // hook passes and the message centre run only while the program does
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    DrainMessages();
    gTrace.clear();
  }
  void TearDown() override {
    // Taken out first, so a test that left early through an ASSERT can't keep recording into
    // gTrace.
    _FT_ASYNC_SET_TRACE(nullptr);
    DrainMessages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    _QX_CORE_TEST_RESET();
  }
  FT_SPEC Spec(const std::string &name) const {
    FT_SPEC s;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(dir.path().c_str(), &s));
    STR_C2P(name.c_str(), s.name);
    return s;
  }
  // Without append the old contents are dropped; with it they stay and writing continues at the
  // end. The caller owns the reference and must close it. After a failed open the result is null,
  // so tests check it before use.
  FT_FILEREF *OpenW(const std::string &name, bool append = false) {
    FT_SPEC s = Spec(name);
    FT_FILEREF *ref = nullptr;
    EXPECT_TRUE(FT_W_OPEN_EXTENDED(&s, FOURCC("TEST"), FOURCC("DATA"), &ref, false, append));
    return ref;
  }
  FT_FILEREF *OpenR(const std::string &name) {
    FT_SPEC s = Spec(name);
    FT_FILEREF *ref = nullptr;
    EXPECT_TRUE(FT_R_OPEN_EXTENDED(&s, &ref, false));
    return ref;
  }
  vexa_test::TempDir dir;
};

// ---- tagged records --------------------------------------------------------------------

TEST_F(FileRef, TaggedRecordGoldenBytesAndReadBack) {
  // Three items of 468 bytes, 1404 in all.
  std::string items = Pattern(468 * 3);
  FT_FILEREF *ref = OpenW("DNR-Cache.dat");
  ASSERT_TRUE(ref);
  ASSERT_TRUE(FT_W_WRITE(ref, FOURCC("CASH"), 468, 3, items.data()));
  // A header alone, then a second chunk right behind it: no padding, no end marker.
  ASSERT_TRUE(FT_W_WRITE(ref, FOURCC("EMPT"), 8, 0, nullptr));
  // The fields are tag, item size and item count. FT_W_WRITETAG writes only the header, so the two
  // bytes it announces have to follow through FT_W_WRITEOBJ.
  FT_TAG t{FOURCC("COMM"), 2, 1};
  ASSERT_TRUE(FT_W_WRITETAG(ref, &t));
  EXPECT_EQ(t.tag, FOURCC("COMM"));  // the caller's record is not swapped
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 2, "\x01\x02"));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(ref, nullptr);

  std::string bytes = read_file(dir / "DNR-Cache.dat");
  // The chunks start at 0, 1416 and 1428: 12 + 1404 = 1416 for the first, and 12 more for the
  // header without items. The last payload begins at 1440 and the file ends at 1442.
  ASSERT_EQ(bytes.size(), 12u + 1404u + 12u + 12u + 2u);
  // 468 is 0x1D4, stored high byte first as 00 00 01 D4. The explicit length 12 is needed because
  // the zero bytes would otherwise end the string early.
  const std::string head("\x43\x41\x53\x48\x00\x00\x01\xD4\x00\x00\x00\x03", 12);
  EXPECT_EQ(bytes.substr(0, 12), head);
  EXPECT_EQ(bytes.substr(12, 1404), items);
  // The item size 8 is stored although the count is 0, so a reader must multiply the two and can't
  // take the size alone as the payload length.
  EXPECT_EQ(bytes.substr(1416, 12), std::string("EMPT\0\0\0\x08\0\0\0\0", 12));
  EXPECT_EQ(bytes.substr(1428, 14), std::string("COMM\0\0\0\x02\0\0\0\x01\x01\x02", 14));

  ref = OpenR("DNR-Cache.dat");
  ASSERT_TRUE(ref);
  FT_TAG r{};
  ASSERT_TRUE(FT_R_READTAG(ref, &r));
  EXPECT_EQ(r.tag, FOURCC("CASH"));
  EXPECT_EQ(r.itemSize, 468u);
  EXPECT_EQ(r.itemCount, 3u);
  // Skip the items by position and read the next header.
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  // From position 12 this jumps to 12 + 468 * 3 = 1416. The cast makes the product 64 bits wide;
  // two large 32-bit fields would otherwise wrap around.
  FT_SET_FPOS(ref, pos + u64(r.itemSize) * r.itemCount);
  ASSERT_TRUE(FT_R_READTAG(ref, &r));
  EXPECT_EQ(r.tag, FOURCC("EMPT"));
  EXPECT_EQ(r.itemCount, 0u);
  ASSERT_TRUE(FT_R_CLOSE(&ref));
}

TEST_F(FileRef, TagHeaderEncodingIsBigEndian) {
  // All twelve bytes differ, so a swapped field or byte order would show up in the comparison.
  FT_TAG t{0x01020304u, 0x05060708u, 0x090A0B0Cu};
  u8 raw[kFT_TAG_SIZE];
  FT_TAG_ENCODE(&t, raw);
  const u8 want[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(std::memcmp(raw, want, 12), 0);
  FT_TAG back{};
  FT_TAG_DECODE(raw, &back);
  EXPECT_EQ(back.tag, t.tag);
  EXPECT_EQ(back.itemSize, t.itemSize);
  EXPECT_EQ(back.itemCount, t.itemCount);
}

TEST_F(FileRef, ShortTagReadFails) {
  // Six bytes hold a complete tag name but only half of the 12-byte header, so the read has to
  // fail.
  write_file(dir / "short", std::string("CASH\0\0", 6));
  FT_FILEREF *ref = OpenR("short");
  FT_TAG t{};
  EXPECT_FALSE(FT_R_READTAG(ref, &t));
  FT_R_CLOSE(&ref);
}

// ---- opens, positions, ends of file ------------------------------------------------------

TEST_F(FileRef, WriteOpenWithoutAppendCutsToWhatWasWritten) {
  write_file(dir / "f", std::string(100, 'x'));
  FT_FILEREF *ref = OpenW("f");
  ASSERT_TRUE(ref);
  // Right after the open the end of file is already 0, although 100 bytes were there. The file
  // then ends up with just the ten bytes written, with no old tail behind them.
  EXPECT_EQ(FT_GET_EOF(ref), 0u);
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 10, "0123456789"));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(read_file(dir / "f"), "0123456789");
}

TEST_F(FileRef, WriteBeyondTheEndGrowsTheForkFirst) {
  std::string start = Pattern(20);
  write_file(dir / "f", start);
  // Opened with append, so the 20 bytes stay and the position starts behind them.
  FT_FILEREF *ref = OpenW("f", true);
  ASSERT_TRUE(ref);
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 20u);
  EXPECT_EQ(FT_GET_EOF(ref), 20u);
  FT_W_SET_EOF(ref, 100);
  FT_SET_FPOS(ref, 50);
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 4, "ABCD"));
  // Checked while the reference is still open. The write covers only bytes 50 to 53, so a size of
  // 100 and not 54 shows that the end set before it was applied to the file.
  EXPECT_EQ(fs::file_size(dir / "f"), 100u);  // grown before the write
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  std::string got = read_file(dir / "f");
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.substr(0, 20), start);
  // The gap between the old end at 20 and the write at 50 must read as zeros, and so must the 46
  // bytes from 54 to the new end.
  EXPECT_EQ(got.substr(20, 30), std::string(30, '\0'));
  EXPECT_EQ(got.substr(50, 4), "ABCD");
  EXPECT_EQ(got.substr(54), std::string(46, '\0'));
}

TEST_F(FileRef, SetEofPullsThePositionBack) {
  FT_FILEREF *ref = OpenW("f");
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 16, "0123456789abcdef"));
  FT_SET_FPOS(ref, 12);
  // The position is 12 and the new end is 8, so the position has to follow down to 8; a later
  // write would otherwise start beyond the end.
  FT_W_SET_EOF(ref, 8);
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 8u);
  EXPECT_EQ(FT_GET_EOF(ref), 8u);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(read_file(dir / "f"), "01234567");
}

TEST_F(FileRef, ReadsPastTheEnd) {
  write_file(dir / "f", "0123456789");
  FT_FILEREF *ref = OpenR("f");
  char buf[16] = {};
  ASSERT_TRUE(FT_R_READOBJ(ref, 4, buf));
  EXPECT_EQ(std::string(buf, 4), "0123");
  // A count of 0 succeeds without touching the buffer, so null is accepted.
  EXPECT_TRUE(FT_R_READOBJ(ref, 0, nullptr));
  // More than remains: false, and the position still moves by the whole count.
  EXPECT_FALSE(FT_R_READOBJ(ref, 10, buf));
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  // The position was 4 and only six bytes remained, yet it is now 4 + 10 = 14. After a failed read
  // a caller has to set the position again before it continues, as is done further down.
  EXPECT_EQ(pos, 14u);
  // A position beyond the fork cannot be reached: false, nothing moves.
  FT_SET_FPOS(ref, 50);
  EXPECT_FALSE(FT_R_READOBJ(ref, 1, buf));
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 50u);
  FT_SET_FPOS(ref, 8);
  ASSERT_TRUE(FT_R_READOBJ(ref, 2, buf));
  EXPECT_EQ(std::string(buf, 2), "89");
  ASSERT_TRUE(FT_R_CLOSE(&ref));
}

TEST_F(FileRef, WholeFileReadsOnlyWithinTheLimit) {
  write_file(dir / "ten", "0123456789");
  write_file(dir / "empty", "");
  struct Case {
    const char *name;
    u64 limit;
    bool ok;
    std::string bytes;
    const char *why;
  };
  // The limit is inclusive: ten bytes pass within 10 and fail within 9, and an empty file passes
  // within 0. Each failure gives its own reason and leaves the output empty.
  for (const Case &c : {Case{"ten", 10, true, "0123456789", ""}, Case{"ten", 9, false, "", "it is larger than the limit"},
                        Case{"empty", 0, true, "", ""}, Case{"missing", 100, false, "", "it cannot be opened"}}) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
    FT_SPEC s = Spec(c.name);
    std::vector<u8> out{'x', 'y'};  // whatever was there goes
    const char *why = "not set";
    EXPECT_EQ(FT_READ_WHOLE(&s, c.limit, &out, &why), c.ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    // On success the reason may be null or an empty text; both count as "no reason" here.
    EXPECT_STREQ(why ? why : "", c.why);
  }
  EXPECT_EQ(gOPENFILEQ, nullptr);  // every reference closed again
}

TEST_F(FileRef, OpenFailures) {
  FT_SPEC missing = Spec("missing");
  // Starts as a nonzero pointer that is never followed, so the null below proves that a failed
  // open overwrites it.
  FT_FILEREF *ref = reinterpret_cast<FT_FILEREF *>(&missing);
  EXPECT_FALSE(FT_R_OPEN_EXTENDED(&missing, &ref, false));
  EXPECT_EQ(ref, nullptr);
  EXPECT_TRUE(DrainMessages().empty());  // read opens report nothing

  fs::create_directory(dir / "sub");
  FT_SPEC inFolder = Spec("sub");  // a folder cannot be opened as a file
  EXPECT_FALSE(FT_W_OPEN_EXTENDED(&inFolder, 0, 0, &ref, false, false));
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"HOpen/HOpenRF Error"});
  // The same open through the second variant, with false as its last argument, fails just as well
  // but queues no message.
  EXPECT_FALSE(FT_W_OPEN_EXTENDED2(&inFolder, 0, 0, &ref, false, false, false));
  EXPECT_TRUE(DrainMessages().empty());

  // Closing accepts both a null argument and a pointer to a null reference. It returns false, so
  // cleaning up after a failed open does no harm.
  EXPECT_FALSE(FT_R_CLOSE(nullptr));
  FT_FILEREF *none = nullptr;
  EXPECT_FALSE(FT_W_CLOSE_EXTENDED(&none));
  EXPECT_EQ(gOPENFILEQ, nullptr);
}

TEST_F(FileRef, WriteOpenCreatesWithTypeAndCreator) {
  FT_FILEREF *ref = OpenW("new");
  ASSERT_TRUE(ref);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  FT_SPEC s = Spec("new");
  FS_REF r;
  ASSERT_EQ(FS_MAKE_REF(s.vRefNum, s.parID, s.name, &r), noErr);
  FS_CAT_INFO ci;
  ASSERT_EQ(FS_GET_CAT_INFO(&r, kFS_CAT_FINDER | kFS_CAT_DATA_SIZES, &ci), noErr);
  // The open takes the creator first and then the type: OpenW passes TEST and DATA in that order.
  // Swapping them would still compile.
  EXPECT_EQ(ci.finderInfo.type, FOURCC("DATA"));
  EXPECT_EQ(ci.finderInfo.creator, FOURCC("TEST"));
  EXPECT_EQ(ci.dataLogicalSize, 0u);
}

TEST_F(FileRef, OpenReferencesAreListedNewestFirstAndTheHookIsRegistered) {
  FT_FILEREF *a = OpenW("a");
  FT_FILEREF *b = OpenW("b");
  EXPECT_EQ(gOPENFILEQ, b);
  // The list is linked through the links member, and the cast works only as long as a link's
  // address is also the address of its FT_FILEREF.
  EXPECT_EQ(reinterpret_cast<FT_FILEREF *>(b->links.next), a);
  int hooks = 0;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].proc == _FT_ASYNC_CHECK) {
      ++hooks;
      EXPECT_EQ(gCORE->hooks[i].mask, u32(kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND));
      EXPECT_EQ(gCORE->hooks[i].divider, 1);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]),
                "File I/O");
    }
  // Two references are open but there is just one hook; it serves all of them, foreground and
  // background passes alike.
  EXPECT_EQ(hooks, 1);
  // The older reference goes first, which removes the tail of the list before its head. Both ways
  // of unlinking must leave the list empty.
  FT_W_CLOSE_EXTENDED(&a);
  FT_W_CLOSE_EXTENDED(&b);
  EXPECT_EQ(gOPENFILEQ, nullptr);
}

// ---- 64-bit positions ----------------------------------------------------------------------

TEST_F(FileRef, PositionsPastFourGigabytesOnASparseFile) {
  // That is 5368709243. Cut to 32 bits it would be 1073741947, a valid position inside the same
  // file, so a truncated position would give wrong data without any error.
  const u64 far = 5 * kGB + 123;  // past 4 GB and not a multiple of it
  FT_FILEREF *ref = OpenW("sparse");
  ASSERT_TRUE(ref);
  FT_SET_FPOS(ref, far);
  if (!FT_W_WRITEOBJ(ref, 8, "FARAWAY!")) {
    FT_W_CLOSE_EXTENDED(&ref);
    GTEST_SKIP() << "the temporary folder's file system holds no 5 GB sparse file";
  }
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, far + 8);
  u32 low = 0;
  FT_GET_FPOS_OLD(ref, &low);
  // The old call delivers only the low half: 5368709251 - 4294967296 = 1073741955.
  EXPECT_EQ(low, u32(far + 8));
  EXPECT_EQ(FT_GET_EOF(ref), far + 8);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(fs::file_size(dir / "sparse"), far + 8);

  // Synchronous read back, then an asynchronous write and read past 4 GB.
  ref = OpenW("sparse", true);
  ASSERT_TRUE(ref);
  EXPECT_EQ(FT_GET_EOF(ref), far + 8);
  char buf[8] = {};
  FT_SET_FPOS(ref, far);
  ASSERT_TRUE(FT_R_READOBJ(ref, 8, buf));
  EXPECT_EQ(std::string(buf, 8), "FARAWAY!");
  // The same low 32 bits at 1 GB hold nothing.
  FT_SET_FPOS(ref, far - 4 * kGB);
  // Reading zeros here shows that the earlier write really went past 4 GB and didn't land at its
  // low 32 bits.
  ASSERT_TRUE(FT_R_READOBJ(ref, 8, buf));
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));

  Done w, r;
  // Exactly 4 GB further on, so this position has the same low half as far. The "FARAWAY!" found
  // by the scan below also proves that this write didn't fall on top of it.
  ASSERT_TRUE(FT_ASYNC_WRITEOBJ(ref, far + 4 * kGB, 5, "ASYNC", 0, OnDone, &w));
  ASSERT_TRUE(WAIT_FOR(w.calls == 1, Pump));
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.bytes, 5u);
  char back[5] = {};
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, far + 4 * kGB, 5, back, 0, OnDone, &r));
  ASSERT_TRUE(WAIT_FOR(r.calls == 1, Pump));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(std::string(back, 5), "ASYNC");
  // An asynchronous write beyond the end has to move the end of file too; the close below then
  // keeps the file at that size.
  EXPECT_EQ(FT_GET_EOF(ref), far + 4 * kGB + 5);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(fs::file_size(dir / "sparse"), far + 4 * kGB + 5);

  // A pattern scan that starts past 4 GB reports the full position.
  ref = OpenR("sparse");
  // The scan starts at the logical position, which is why it is set first. The result counts from
  // the start of the file, not from here.
  FT_SET_FPOS(ref, far - 1000);
  u64 found = 0;
  EXPECT_TRUE(FT_ASYNC_PATTERN_SCAN(ref, "FARAWAY!", 8, &found, nullptr, nullptr));
  EXPECT_EQ(found, far);
  ASSERT_TRUE(FT_R_CLOSE(&ref));
}

// ---- asynchronous requests -------------------------------------------------------------------

TEST_F(FileRef, CompletionsArriveOnTheMainThreadThroughTheHook) {
  write_file(dir / "f", Pattern(1000));
  FT_FILEREF *ref = OpenR("f");
  char buf[100];
  Done d;
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 200, 100, buf, 0, OnDone, &d));
  // Idle means that the reading is done, not that the callback has run: one completion is still
  // queued, and the next hook pass delivers it.
  ASSERT_TRUE(_FT_ASYNC_WAIT_IDLE(10000));
  EXPECT_EQ(d.calls, 0);  // waiting for the hook
  EXPECT_EQ(_FT_ASYNC_COMPLETED_COUNT(), 1u);
  QX_CORE_HOOK_CALL(kQX_HOOK_BACKGROUND);
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.thread, std::this_thread::get_id());
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, 100u);
  EXPECT_EQ(std::string(buf, 100), Pattern(1000).substr(200, 100));
  u64 pos = 1;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 0u);  // asynchronous requests leave the logical position alone
  EXPECT_TRUE(ref->done);
  EXPECT_FALSE(ref->pending);

  // The current position stands for itself.
  FT_SET_FPOS(ref, 900);
  Done e;
  // The constant takes the place of a position, so the read starts at the 900 set just above.
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, kFT_ASYNC_POS_CURRENT, 50, buf, 0, OnDone, &e));
  ASSERT_TRUE(WAIT_FOR(e.calls == 1, Pump));
  EXPECT_EQ(std::string(buf, 50), Pattern(1000).substr(900, 50));
  FT_R_CLOSE(&ref);
}

// Atomic because the worker thread does the counting while the test thread polls.
std::atomic<int> gLoopWakes{0};
void CountLoopWake() { gLoopWakes++; }

// Finds the hook by its procedure and not by an index. It is looked up anew for each check instead
// of keeping a pointer into the core's table.
const QX_HOOK *FileHook() {
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].proc == _FT_ASYNC_CHECK) return &gCORE->hooks[i];
  return nullptr;
}

TEST_F(FileRef, TheHookRestsWhileNothingIsCompletedAndACompletionWakesIt) {
  write_file(dir / "f", Pattern(1000));
  FT_FILEREF *r = OpenR("f");
  FT_FILEREF *w = OpenW("g");
  ASSERT_TRUE(r && w);
  QX_ASYNC_SET_WAKE_PROC(CountLoopWake);
  struct Case {
    const char *what;
    FT_FILEREF *ref;
    bool write;
  };
  char buf[64];
  const std::string out = Pattern(64);
  for (const Case c : {Case{"read", r, false}, Case{"write", w, true}}) {
    SCOPED_TRACE(c.what);
    // A pass that finds nothing completed puts the hook to rest. Each case needs this first, or it
    // would not prove that the completion wakes the hook.
    QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
    ASSERT_NE(FileHook(), nullptr);
    EXPECT_EQ(FileHook()->resting, 1);
    // Reset once the hook rests and before the request starts, so only wakes that belong to this
    // request are counted.
    gLoopWakes = 0;
    Done d;
    ASSERT_TRUE(c.write ? FT_ASYNC_WRITEOBJ(c.ref, 0, 64, out.data(), 0, OnDone, &d)
                        : FT_ASYNC_READOBJ(c.ref, 100, 64, buf, 0, OnDone, &d));
    // Only passes: the completion itself has to bring the hook back.
    EXPECT_TRUE(WAIT_FOR(d.calls == 1, [] { QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND); }));
    // The worker wakes the loop just after it counts the completion, so a pass that runs the
    // hook for another reason may deliver it first: the wake must still come.
    EXPECT_TRUE(WAIT_FOR(gLoopWakes.load() >= 1, vexa_test::NoPump));
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.bytes, 64u);
  }
  EXPECT_EQ(std::string(buf, 64), Pattern(1000).substr(100, 64));
  // Taken out before the closes, so the counter no longer gets called once this test is finished
  // with it.
  QX_ASYNC_SET_WAKE_PROC(nullptr);
  FT_R_CLOSE(&r);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&w));
  EXPECT_EQ(read_file(dir / "g"), out);
}

TEST_F(FileRef, CallInCompletionRunsOnTheCompletionThread) {
  write_file(dir / "f", Pattern(64));
  FT_FILEREF *ref = OpenR("f");
  char buf[64];
  Done d;
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 0, 64, buf, kFT_ASYNC_CALL_IN_COMPLETION, OnDone, &d));
  FT_ASYNC_ABORT(ref);  // waits until the completion (and its callback) has run
  EXPECT_EQ(d.calls, 1);
  // With this flag the callback skips the hook and runs on another thread, so code that belongs on
  // the main thread has no place in it. Nothing is left in the queue either.
  EXPECT_NE(d.thread, std::this_thread::get_id());
  EXPECT_EQ(_FT_ASYNC_COMPLETED_COUNT(), 0u);
  EXPECT_EQ(std::string(buf, 64), Pattern(64));
  FT_R_CLOSE(&ref);
}

TEST_F(FileRef, AsyncStartRules) {
  write_file(dir / "f", Pattern(64));
  FT_FILEREF *ref = OpenR("f");
  char buf[64];
  Done zero;
  // Count 0: done(0, 0) before the call returns; a given position becomes the logical one.
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 33, 0, buf, 0, OnDone, &zero));
  EXPECT_EQ(zero.calls, 1);
  EXPECT_EQ(zero.result, 0);
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 33u);

  EXPECT_FALSE(FT_ASYNC_READOBJ(nullptr, 0, 4, buf, 0, OnDone, &zero));
  EXPECT_FALSE(FT_ASYNC_READOBJ(ref, 0, 4, nullptr, 0, OnDone, &zero));

  // A second request while one is pending is refused and changes nothing. The first one's
  // callback runs in the completion and holds the request pending until it is released.
  struct Held {
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
  } held;
  // Captures nothing, so it converts to a plain function pointer; the state comes in through the
  // user argument.
  auto hold = [](s32, u64, void *user) {
    auto *h = static_cast<Held *>(user);
    // Waits without pumping, because this runs on the completion thread, and the hook passes
    // belong to the main thread.
    EXPECT_TRUE(WAIT_FOR(h->release, vexa_test::NoPump));
    h->calls++;
  };
  Done second;
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 0, 8, buf, kFT_ASYNC_CALL_IN_COMPLETION, hold, &held));
  EXPECT_FALSE(FT_ASYNC_READOBJ(ref, 8, 8, buf, 0, OnDone, &second));
  EXPECT_FALSE(FT_ASYNC_WRITEOBJ(ref, 8, 8, buf, 0, OnDone, &second));
  // The refused requests must not have replaced the user pointer, or the first callback would
  // receive the wrong object.
  EXPECT_EQ(ref->user, &held);
  // Must come before the abort, which waits for the callback; the callback in turn waits for this
  // flag.
  held.release = true;
  FT_ASYNC_ABORT(ref);
  EXPECT_EQ(held.calls, 1);
  EXPECT_EQ(second.calls, 0);

  // A read that meets the end fails with the bytes it got.
  Done past;
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 60, 8, buf, 0, OnDone, &past));
  ASSERT_TRUE(WAIT_FOR(past.calls == 1, Pump));
  EXPECT_EQ(past.result, kFT_ERR_ASYNC_START);
  // The file has 64 bytes, so a read of 8 at position 60 gets four. The buffer holds valid data up
  // to that count even though the result is an error.
  EXPECT_EQ(past.bytes, 4u);
  FT_R_CLOSE(&ref);
}

TEST_F(FileRef, AsyncWritesSurviveTheCloseOfATruncatingOpen) {
  write_file(dir / "f", std::string(100, 'x'));
  FT_FILEREF *ref = OpenW("f");  // without append: cut to what is written
  Done d;
  // Asynchronous writes leave the logical position at 0. The close must therefore cut at the end
  // these writes reached; cutting at the position would empty the file.
  ASSERT_TRUE(FT_ASYNC_WRITEOBJ(ref, 0, 10, "abcdefghij", 0, OnDone, &d));
  ASSERT_TRUE(WAIT_FOR(d.calls == 1, Pump));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref));
  EXPECT_EQ(read_file(dir / "f"), "abcdefghij");
}

TEST_F(FileRef, CloseWaitsForAPendingRequest) {
  // 4 MB make it likely that the read is still under way when the close begins.
  std::string big = Pattern(4 << 20);
  write_file(dir / "f", big);
  FT_FILEREF *ref = OpenR("f");
  std::vector<char> buf(big.size());
  Done d;
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 0, u32(buf.size()), buf.data(), 0, OnDone, &d));
  // The close returns only after the read has finished, so the buffer may be released afterwards.
  // The callback is dropped, however: code that relies on it must wait for it before closing.
  ASSERT_TRUE(FT_R_CLOSE(&ref));
  // The completion that waited for the hook went with the reference.
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND);
  EXPECT_EQ(d.calls, 0);
  EXPECT_EQ(std::string(buf.data(), buf.size()), big);
}

// ---- block copy --------------------------------------------------------------------------

TEST_F(FileRef, BlockCopyGoesInBlocksFromBothStartPositions) {
  std::string src = Pattern(70000, 7);
  write_file(dir / "src", src);
  FT_FILEREF *from = OpenR("src");
  FT_FILEREF *to = OpenW("dst");
  FT_SET_FPOS(from, 1000);
  // Leaves the destination at position 5, so the copy has to start from there and not from 0.
  ASSERT_TRUE(FT_W_WRITEOBJ(to, 5, "HEAD:"));
  // Switched on only around the copy, so the header written above doesn't appear among the
  // recorded requests.
  _FT_ASYNC_SET_TRACE(Record);
  // Without a callback the call returns when the whole copy is done, which allows the trace to be
  // checked right away.
  ASSERT_TRUE(FT_ASYNC_COPY_BLOCK(from, to, 60000, nullptr, nullptr));
  _FT_ASYNC_SET_TRACE(nullptr);

  struct Want {
    u8 write;
    u64 position;
    u32 count;
  };
  // 60000 bytes make two blocks of 25600 and a rest of 8800. Each block is written before the next
  // is read, and both positions advance by the block size: 1000, 26600, 52200 on the source and 5,
  // 25605, 51205 on the destination.
  const Want want[] = {{0, 1000, 25600}, {1, 5, 25600},     {0, 26600, 25600},
                       {1, 25605, 25600}, {0, 52200, 8800}, {1, 51205, 8800}};
  ASSERT_EQ(gTrace.size(), std::size(want));
  for (size_t i = 0; i < gTrace.size(); ++i) {
    EXPECT_EQ(gTrace[i].ref, want[i].write ? to : from) << i;
    EXPECT_EQ(gTrace[i].write, want[i].write) << i;
    EXPECT_EQ(gTrace[i].position, want[i].position) << i;
    EXPECT_EQ(gTrace[i].count, want[i].count) << i;
  }
  FT_R_CLOSE(&from);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&to));
  EXPECT_EQ(read_file(dir / "dst"), "HEAD:" + src.substr(1000, 60000));
}

TEST_F(FileRef, BlockCopyWithCallback) {
  std::string src = Pattern(30000, 3);
  write_file(dir / "src", src);
  FT_FILEREF *from = OpenR("src");
  FT_FILEREF *to = OpenW("dst");
  Done d;
  ASSERT_TRUE(FT_ASYNC_COPY_BLOCK(from, to, 30000, OnDone, &d));
  ASSERT_TRUE(WAIT_FOR(d.calls == 1, Pump));
  EXPECT_EQ(d.result, 0);
  // One callback for the whole copy, with the total of both blocks (25600 + 4400) and not the size
  // of the last.
  EXPECT_EQ(d.bytes, 30000u);
  EXPECT_EQ(d.thread, std::this_thread::get_id());
  FT_R_CLOSE(&from);
  FT_W_CLOSE_EXTENDED(&to);
  EXPECT_EQ(read_file(dir / "dst"), src);

  EXPECT_FALSE(FT_ASYNC_COPY_BLOCK(nullptr, to, 10, nullptr, nullptr));
  FT_FILEREF *a = OpenR("src");
  // Source and destination must be different references; this is refused even for a count of 0.
  EXPECT_FALSE(FT_ASYNC_COPY_BLOCK(a, a, 0, nullptr, nullptr));
  FT_R_CLOSE(&a);
}

TEST_F(FileRef, BlockCopyFailures) {
  std::string src = Pattern(30000, 5);
  write_file(dir / "src", src);
  write_file(dir / "ro", "");
  // A destination that refuses writes: the copy fails instead of counting the blocks.
  FT_FILEREF *from = OpenR("src");
  FT_FILEREF *readOnly = OpenR("ro");
  EXPECT_FALSE(FT_ASYNC_COPY_BLOCK(from, readOnly, 30000, nullptr, nullptr));
  Done d;
  // With a callback the start succeeds and the failure arrives later through the result, whereas
  // the call above could return false directly. Callers have to handle both ways.
  ASSERT_TRUE(FT_ASYNC_COPY_BLOCK(from, readOnly, 30000, OnDone, &d));
  ASSERT_TRUE(WAIT_FOR(d.calls == 1, Pump));
  EXPECT_EQ(d.result, kFT_ERR_ASYNC_START);
  EXPECT_EQ(d.bytes, 0u);
  FT_R_CLOSE(&readOnly);

  // A source shorter than the count: the last read fails, what was copied is reported.
  FT_FILEREF *to = OpenW("dst");
  Done e;
  ASSERT_TRUE(FT_ASYNC_COPY_BLOCK(from, to, 40000, OnDone, &e));
  ASSERT_TRUE(WAIT_FOR(e.calls == 1, Pump));
  EXPECT_EQ(e.result, kFT_ERR_ASYNC_START);
  // Of the 30000 bytes the first block is copied. The second asks for 14400 and gets 4400, so it
  // fails as a whole and only the first 25600 are counted.
  EXPECT_EQ(e.bytes, 25600u);
  FT_R_CLOSE(&from);
  FT_W_CLOSE_EXTENDED(&to);
}

// ---- pattern scan --------------------------------------------------------------------------

TEST_F(FileRef, PatternScanPlaces) {
  // Nine bytes. The first and last are unprintable and can't occur in the filler, which is all
  // 'x'.
  const std::string pat = "\x01PATTERN\x02";
  struct Case {
    const char *what;
    u64 size;
    u64 at;  // where the pattern is put (beyond size: nowhere)
    u64 from;
    bool found;
  };
  // The first case puts the pattern at 25596, with four bytes in the first block and five behind
  // it. In the second case the second block runs from 25592 to 51192, and the pattern at 51188
  // again straddles its end. Without the overlap of eight bytes both would be missed.
  const Case cases[] = {
      {"across the first block boundary", 60000, 25600 - 4, 0, true},
      // The second block starts 8 bytes (the pattern's length - 1) before the first ended.
      {"across the second boundary of overlapping blocks", 80000, 2 * 25600 - 8 - 4, 0, true},
      {"ending exactly at the end", 30000, 30000 - 9, 0, true},
      {"at the start position", 30000, 700, 700, true},
      {"before the start position", 30000, 100, 200, false},
      {"nowhere", 70000, ~u64(0), 0, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "scan" + std::to_string(n++);
    std::string data(c.size, 'x');
    if (c.at < c.size) data.replace(c.at, pat.size(), pat);
    write_file(dir / name, data);
    FT_FILEREF *ref = OpenR(name);
    FT_SET_FPOS(ref, c.from);
    // A nonzero start shows that a scan without a match sets the output to 0. As 0 is also a valid
    // position, the return value has to be checked first.
    u64 found = 99;
    EXPECT_EQ(FT_ASYNC_PATTERN_SCAN(ref, pat.data(), u32(pat.size()), &found, nullptr, nullptr), c.found) << c.what;
    EXPECT_EQ(found, c.found ? c.at : 0u) << c.what;
    Done d;
    // The position isn't set again, so the first scan must not have moved it past the match.
    ASSERT_TRUE(FT_ASYNC_PATTERN_SCAN(ref, pat.data(), u32(pat.size()), nullptr, OnDone, &d)) << c.what;
    ASSERT_TRUE(WAIT_FOR(d.calls == 1, Pump)) << c.what;
    EXPECT_EQ(d.result, c.found ? 0 : kFT_ERR_NOT_FOUND) << c.what;
    // With a callback, a missing match is a result and not a refusal: the start returns true, and
    // kFT_SCAN_NO_MATCH takes the place of the position, so it can't be mistaken for a match at 0.
    EXPECT_EQ(d.bytes, c.found ? c.at : kFT_SCAN_NO_MATCH) << c.what;
    FT_R_CLOSE(&ref);
  }
}

TEST_F(FileRef, PatternScanRefusals) {
  write_file(dir / "f", "short");
  FT_FILEREF *ref = OpenR("f");
  Done d;
  // The pattern is longer than the five bytes of the file, so the scan is refused at once and the
  // callback never runs.
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(ref, "longer pattern", 14, nullptr, OnDone, &d));
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(ref, "s", 0, nullptr, nullptr, nullptr));
  // One byte more than a block can hold; a pattern has to fit into a single block to be found.
  std::string huge(kFT_ASYNC_BLOCK + 1, 'a');
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(ref, huge.data(), u32(huge.size()), nullptr, nullptr, nullptr));
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(nullptr, "s", 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.calls, 0);
  u64 found = 0;
  EXPECT_TRUE(FT_ASYNC_PATTERN_SCAN(ref, "rt", 2, &found, nullptr, nullptr));
  // The match covers bytes 3 and 4, the very last of the file, which also shows that the refused
  // calls left the reference usable.
  EXPECT_EQ(found, 3u);
  FT_R_CLOSE(&ref);
}

}  // namespace
