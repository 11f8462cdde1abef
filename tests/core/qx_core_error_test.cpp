// Message centre: line format, history with repeat counts, outputs by code and flags, the
// pause, the exit flush, the full queue, and messages from worker threads.
// ctest-label: tsan
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "fs.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_core_places.h"
#include "qx_date.h"
#include "qx_str.h"
#include "journal_entries.h"

namespace {

// 5 March 2024 14:07:09.045 UTC; at 25 frames a second that is frame 1.
constexpr s64 kT0 = 1709647629;
// In microseconds: 45000 is the ".045" that ends the stamps below. At 25 frames a second, 0.045 s
// is 1.125 frames, shown as the "01" before it.
constexpr s32 kT0_US = 45000;

// Filled by Sink and emptied by SetUp, so a test counts its own lines. It has no lock: worker
// threads just queue messages, and the sink runs when the main thread processes the queue.
std::vector<std::string> gLines;  // log sink
struct SysEntry {
  std::string ident;
  int priority;
  std::string entry;
};
// What the system log would have received, in order of arrival; Sys fills it in place of the
// platform's call.
std::vector<SysEntry> gSys;

// The line is a length-prefixed string: byte 0 holds the length and the text starts at byte 1. The
// explicit length keeps a trailing carriage return, which several tests check.
void Sink(ConstStringPtr line, void *) { gLines.emplace_back(reinterpret_cast<const char *>(line + 1), line[0]); }
void Sys(const char *ident, int priority, const char *entry) { gSys.push_back({ident, priority, entry}); }

// Turns a length-prefixed string into a std::string for comparison; p must not be null, since p[0]
// is read at once.
std::string Str(ConstStringPtr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// One idle pass need not empty the queue, so this repeats until nothing is pending. Call it only
// while ap.running is 1 and gCORE->exiting is 0: otherwise the idle pass leaves the queue as it is
// and the loop would not end. Tests of those states call the idle pass directly.
void Drain() {
  while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
  _QX_CORE_ERROR_IDLE();  // a drop report, if any
}

// Gives each test the same fixed clock, a running program without window procs, and empty history
// and logs. The message centre's state is global, so whatever a test changes beyond what SetUp
// resets, such as the echo proc, it must put back itself.
class MessageCentre : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock stands still until a test advances it, which is why whole lines, stamp included,
    // can be compared with fixed text.
    CLK_TEST_INSTALL(kT0, kT0_US, 1000);
    CLK_TEST_SET_ZONE(0);
    ASSERT_TRUE(_QX_CORE_CREATE());
    _DTU_INIT();
    // Without this the idle pass would process nothing and the Drain below would hang.
    ap.running = 1;
    ap.hook = nullptr;
    ap.runFlags = 0;
    // The system log entries carry this name as their ident.
    STR_COPY(ap.programName, QXP("Relayon"));
    gCORE->exiting = 0;
    gCORE->msgLogAll = 0;
    gCORE->msgAutoOpen = 0;
    // The window tests each expect their first error to bring the window up, so this must start at
    // 0 for every test.
    gCORE->msgErrorShown = 0;
    QX_CORE_ERROR_PAUSE(0);
    QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
    // Installed anew for each test, since a test that calls _QX_CORE_ERROR_KILL leaves the log
    // closed.
    QX_CORE_ERROR_SET_LOG_SINK(Sink, nullptr);
    QX_CORE_ERROR_SET_SYSLOG_PROC(Sys);
    // The order matters: messages still queued are processed first, then the history and both
    // vectors are cleared. Cleared the other way round, leftovers would count as the test's own.
    Drain();
    QX_CORE_ERROR_HISTORY_CLEAR();
    gLines.clear();
    gSys.clear();
  }
  // Takes the recording procs out before the clock, so nothing is written to the vectors between
  // tests.
  void TearDown() override {
    QX_CORE_ERROR_SET_LOG_SINK(nullptr, nullptr);
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    CLK_TEST_CLEAR_ZONE();
    CLK_TEST_REMOVE();
  }
};

// ---- the log line ------------------------------------------------------------------------

// The words of the platform's codes, as the README lists them; a step's -1 and a note's 0,
// and codes of the modules' own, have none.
TEST(ErrorWords, PlatformCodesHaveTheirWordsAndOthersNone) {
  // The positive 34 stands beside -34 to show that the sign counts: only the negative code has
  // words.
  const struct {
    s32 code;
    const char *words;
  } cases[] = {
      {-34, "disk full"},       {-37, "bad name"},          {-43, "file not found"},  {-46, "read-only volume"},
      {-47, "busy"},            {-48, "name exists"},       {-54, "permission denied"}, {-1303, "other volume"},
      {-36, "input/output error"}, {0, nullptr},            {-1, nullptr},            {-2994, nullptr},
      {34, nullptr},
  };
  for (const auto &c : cases) {
    // A code without words gives a null pointer. Both sides are turned into "(none)" first,
    // because a std::string must not be built from null.
    const char *w = QX_CORE_ERROR_WORDS(c.code);
    EXPECT_EQ(w ? std::string(w) : std::string("(none)"), c.words ? std::string(c.words) : std::string("(none)"))
        << c.code;
  }
}

// The stamp is day, month and year, then time, frame and milliseconds. The code in brackets, the
// place after a dash and the module after "in" each appear only when given; a code of 0 counts as
// not given, so "Started" ends with its text.
TEST_F(MessageCentre, LineFormat) {
  struct Case {
    const char *text;
    s32 code;
    const char *where;
    const char *module;
    // Put into a copy of the entry after the queue has run: 7 must be padded to "007" and 0 to
    // "000".
    u16 ms;
    const char *line;
  };
  const Case cases[] = {
      {"Started", 0, nullptr, nullptr, 7, "05032024 14:07:09:01.007 - Started"},
      {"Can't open", -36, "FT_OPEN", nullptr, 45, "05032024 14:07:09:01.045 - Can't open [-36] - FT_OPEN"},
      {"Copied", 12, "QX_FS_OBJ_COPY", "QX", 123, "05032024 14:07:09:01.123 - Copied [12] - QX_FS_OBJ_COPY in QX"},
      {"Tick", 0, nullptr, "RLN", 0, "05032024 14:07:09:01.000 - Tick in RLN"},
  };
  // Three of the cases have codes that are not negative and carry no log flag, so they reach the
  // log file only with log-all on.
  gCORE->msgLogAll = 1;
  for (const Case &c : cases)
    QX_CORE_MESSAGE(QXP(c.text), c.code, c.where ? QXP(c.where).b : nullptr, c.module ? QXP(c.module).b : nullptr, 0,
                    kQX_MSG_KIND_INFO);
  Drain();
  ASSERT_EQ(gLines.size(), 4u);
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 4);
  for (size_t i = 0; i < 4; ++i) {
    const Case &c = cases[i];
    // The queued copies carry the clock's milliseconds; other values cover the padding.
    QX_MESSAGE m = *QX_CORE_ERROR_HISTORY_GET(static_cast<u16>(i));
    // Only the copy is changed; the history entry keeps the clock's 45.
    m.ms = c.ms;
    Str255 line;
    // The built line has no carriage return; that is added on the way to the log, as the last
    // check shows.
    _QX_CORE_ERROR_BUILD_LINE(&m, line);
    EXPECT_EQ(Str(line), c.line);
  }
  // The queued form carries the clock's milliseconds and ends in a carriage return.
  EXPECT_EQ(gLines[1], "05032024 14:07:09:01.045 - Can't open [-36] - FT_OPEN\r");
}

// A reporting routine's code name is shown as its step's words, or as the preset of the clip the
// message is about; a name that merely looks like a routine's stays. The history keeps the where
// as it was given, and the journal keeps the code name as CODE_FUNC.
TEST_F(MessageCentre, ARoutinesCodeNameShowsAsItsStepOrItsClipsPreset) {
  // Must exist before the messages are processed, so that their journal entries are collected
  // here.
  vexa_test::JournalEntries journal;
  QX_MSG_TAGS news{};
  STR_COPY(news.clip, QXP("NEWS_1.dv"));
  STR_COPY(news.preset, QXP("Evening News"));
  const struct {
    const char *where;
    const QX_MSG_TAGS *tags;
    // What the outputs show for the place, and the CODE_FUNC expected in the journal; an empty
    // func means the place is not taken for a routine's name.
    const char *shown, *func;
  } cases[] = {
      {"FT_COPY", nullptr, "Copy", "FT_COPY"},
      {"VEXATV_REMOTE_CREATE_CLIP", nullptr, "Registration @ Playout", "VEXATV_REMOTE_CREATE_CLIP"},
      {"VEXATV_REMOTE_CREATE_CLIP", &news, "Evening News", "VEXATV_REMOTE_CREATE_CLIP"},
      {"NEWS_1.dv", &news, "NEWS_1.dv", ""},
      {"FT_COPY_1.dv", nullptr, "FT_COPY_1.dv", ""},
      {"ft_copy", nullptr, "ft_copy", ""},
  };
  // Each case a code of its own: the same message twice would be one entry, repeated.
  s32 code = 0;
  // The codes run from -1 to -6. Being negative, they also send every case to the log file and the
  // system log without any flag.
  for (const auto &c : cases) QX_CORE_MESSAGE_TAGGED(QXP("Failed"), --code, QXP(c.where), nullptr, 0, 0, c.tags);
  Drain();
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), std::size(cases));
  ASSERT_EQ(gLines.size(), std::size(cases));
  ASSERT_EQ(gSys.size(), std::size(cases));
  ASSERT_EQ(journal.entries().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.where);
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(u16(i));
    EXPECT_EQ(Str(m->where), c.where) << "the entry keeps what it was given";
    Str255 shown;
    QX_CORE_PLACE_SHOWN(m->where, &m->tags, shown);
    EXPECT_EQ(Str(shown), c.shown);
    // Entry 0 was sent with code -1, entry 1 with -2 and so on, hence i + 1.
    const std::string code = "[-" + std::to_string(i + 1) + "]";
    EXPECT_EQ(gLines[i], "05032024 14:07:09:01.045 - Failed " + code + " - " + c.shown + "\r");
    // The system log's form differs from the log file's: no stamp, and a space where the file has
    // a dash before the place.
    EXPECT_EQ(gSys[i].entry, "Failed " + code + " " + c.shown);
    EXPECT_EQ(journal.entries()[i].Field("VEXA_WHERE"), c.shown);
    EXPECT_EQ(journal.entries()[i].Field("CODE_FUNC"), c.func);
  }
}

// While a step works on a clip, a routine below that names itself by its code name reports about
// that clip: its message carries the clip's tags and is shown at the clip's preset. Messages
// that name a place of their own, or carry tags of their own, and those of another thread, or
// after the step, stay as they are.
TEST_F(MessageCentre, ARoutinesMessageDuringAStepIsAboutTheStepsClip) {
  vexa_test::JournalEntries journal;
  QX_MSG_TAGS news{}, other{};
  STR_COPY(news.clip, QXP("NEWS_1.dv"));
  STR_COPY(news.preset, QXP("Evening News"));
  STR_COPY(other.clip, QXP("b.dv"));
  STR_COPY(other.preset, QXP("Sport"));
  {
    // Names the clip for messages of this thread until the end of the block.
    const QX_MSG_SUBJECT_SCOPE step(&news);
    QX_CORE_ERROR(QXP("Reply too short"), -1, QXP("VEXATV_REMOTE_CREATE_CLIP"));
    QX_CORE_ERROR(QXP("Peer gone"), -2, QXP("127.0.0.1:5250"));
    // Tags given with the call win over the scope's, so this is shown at "Sport" and not at
    // "Evening News".
    QX_CORE_MESSAGE_TAGGED(QXP("Own tags"), -3, QXP("FT_COPY"), nullptr, 0, 0, &other);
    // Joined at once, so this message takes the fourth place in the queue and the table below can
    // rely on the order.
    std::thread([] { QX_CORE_ERROR(QXP("Another thread"), -4, QXP("FT_COPY")); }).join();
    {
      // A null subject suspends the outer one for this inner block; when it ends, the outer clip
      // applies again, as "After the wait" shows.
      const QX_MSG_SUBJECT_SCOPE wait(nullptr);
      QX_CORE_ERROR(QXP("In the wait"), -5, QXP("FT_COPY"));
    }
    QX_CORE_ERROR(QXP("After the wait"), -6, QXP("FT_COPY"));
  }
  QX_CORE_ERROR(QXP("After the step"), -7, QXP("FT_COPY"));
  Drain();
  // In the order the messages were sent. "Copy" with an empty clip is the routine's name shown as
  // its step, because no clip applied to that message.
  const struct {
    const char *shown, *clip;
  } want[] = {{"Evening News", "NEWS_1.dv"}, {"127.0.0.1:5250", ""}, {"Sport", "b.dv"}, {"Copy", ""},
              {"Copy", ""},                  {"Evening News", "NEWS_1.dv"}, {"Copy", ""}};
  ASSERT_EQ(journal.entries().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(journal.entries()[i].message);
    EXPECT_EQ(journal.entries()[i].Field("VEXA_WHERE"), want[i].shown);
    EXPECT_EQ(journal.entries()[i].Field("CLIP"), want[i].clip);
  }
}

// The stamp and its dash take 27 characters, so with 250 of text the line would pass 255 even
// before the code and place. The cut leaves room for the carriage return: 254 characters, then
// '\r'.
TEST_F(MessageCentre, LongLinesAreCutTo255) {
  std::string text(250, 'x');
  QX_CORE_MESSAGE(QXP(text.c_str()), -1, QXP("SOMEWHERE"), nullptr, 0, kQX_MSG_KIND_ERROR);
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].size(), 255u);
  EXPECT_EQ(gLines[0].back(), '\r');
}

TEST_F(MessageCentre, TextWhereAndModuleDefaults) {
  QX_CORE_MESSAGE(nullptr, 0, nullptr, QXP("ABCDEFGHIJKLMNOPQ"), 0, kQX_MSG_KIND_INFO);
  QX_CORE_ERROR(QXP(""), -5, nullptr);
  QX_CORE_ERROR(nullptr, 3, nullptr);
  Drain();
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 3);
  const QX_MESSAGE *a = QX_CORE_ERROR_HISTORY_GET(0);
  EXPECT_EQ(Str(a->text), "-");
  // Of the 17 letters the first 12 stay and three dots follow, 15 characters in all.
  EXPECT_EQ(Str(a->module), "ABCDEFGHIJKL...");
  const QX_MESSAGE *b = QX_CORE_ERROR_HISTORY_GET(1);
  EXPECT_EQ(Str(b->text), "No Info");
  EXPECT_EQ(b->kind, kQX_MSG_KIND_ERROR);
  EXPECT_EQ(Str(b->module), "");
  EXPECT_EQ(b->flags, 0u);
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_GET(2)->kind, kQX_MSG_KIND_INFO);
}

// ---- history -----------------------------------------------------------------------------

TEST_F(MessageCentre, RepeatsCountInTheNewestEntry) {
  QX_CORE_ERROR(QXP("Disk full"), -34, QXP("FT_WRITE"));
  // One second. Two such steps take the stamp from 14:07:09 to 14:07:11, the 11 checked below.
  CLK_TEST_ADVANCE(1000000);
  QX_CORE_ERROR(QXP("DISK FULL"), -34, QXP("ft_write"));  // case is ignored
  CLK_TEST_ADVANCE(1000000);
  QX_CORE_ERROR(QXP("Disk full"), -34, QXP("FT_WRITE"));
  QX_CORE_ERROR(QXP("Disk full"), -34, QXP("FT_CLOSE"));  // other place: a new entry
  // The same as the first entry, but only the newest entry is compared, and that is now the
  // FT_CLOSE one. It therefore starts an entry of its own.
  QX_CORE_ERROR(QXP("Disk full"), -34, QXP("FT_WRITE"));  // the run was broken
  Drain();
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 3);
  const QX_MESSAGE *first = QX_CORE_ERROR_HISTORY_GET(0);
  // The count leaves out the first occurrence: three equal messages give a repeat of 2.
  EXPECT_EQ(first->repeat, 2);
  EXPECT_EQ(first->stamp.time.seconds, 11);  // the latest stamp
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_GET(1)->repeat, 0);
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_GET(2)->repeat, 0);
  // Every repeat still reaches the log.
  EXPECT_EQ(gLines.size(), 5u);
}

// The number in each text keeps the messages from being joined as repeats. With a capacity of 500,
// messages 0 to 500 are one too many: "Message 0" goes, index 0 is "Message 1" and index 499 is
// "Message 500".
TEST_F(MessageCentre, FullHistoryDropsTheOldest) {
  for (int i = 0; i < kQX_MSG_HISTORY_CAPACITY + 1; ++i) {
    QX_CORE_ERROR(QXP(("Message " + std::to_string(i)).c_str()), 0, nullptr);
    // Processed one by one, so that the history fills up and not the queue, whose own limit would
    // drop messages.
    _QX_CORE_ERROR_IDLE();
  }
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), kQX_MSG_HISTORY_CAPACITY);
  EXPECT_EQ(Str(QX_CORE_ERROR_HISTORY_GET(0)->text), "Message 1");
  EXPECT_EQ(Str(QX_CORE_ERROR_HISTORY_GET(kQX_MSG_HISTORY_CAPACITY - 1)->text), "Message 500");
}

// ---- outputs by code and flags -------------------------------------------------------------

TEST_F(MessageCentre, LogFileAndSystemLogByCodeAndFlags) {
  struct Case {
    s32 code;
    u32 flags;
    u8 log_all;
    bool log_file;
    bool system_log;
  };
  // A line goes to the log file for a negative code, the log flag or log-all, unless the no-log
  // flag is set, which beats all three. The system log looks at the code alone: -1 gets there even
  // with the no-log flag, 5 does not.
  const Case cases[] = {
      {0, 0, 0, false, false},
      {0, 0, 1, true, false},
      {0, kQX_MSG_FLAG_LOG, 0, true, false},
      {-1, 0, 0, true, true},
      {-1, kQX_MSG_FLAG_NOLOG, 0, false, true},
      {5, kQX_MSG_FLAG_LOG | kQX_MSG_FLAG_NOLOG, 1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " flags " << c.flags << " log-all " << int(c.log_all));
    // Emptied for each case, so the counts below belong to that case alone.
    gLines.clear();
    gSys.clear();
    gCORE->msgLogAll = c.log_all;
    QX_CORE_MESSAGE(QXP("Event"), c.code, nullptr, nullptr, c.flags, kQX_MSG_KIND_INFO);
    Drain();
    EXPECT_EQ(gLines.size(), c.log_file ? 1u : 0u);
    EXPECT_EQ(gSys.size(), c.system_log ? 1u : 0u);
  }
}

// The entry is the text, the code in brackets, the place and the module, without a stamp since the
// system log is not given one. Parts that are missing leave no gap, as "Lost [-2994]" shows.
TEST_F(MessageCentre, SystemLogEntry) {
  QX_CORE_MESSAGE(QXP("Can't open %s%n"), -36, QXP("FT_OPEN"), QXP("QX"), 0, kQX_MSG_KIND_ERROR);
  QX_CORE_MESSAGE(QXP("Lost"), -2994, nullptr, nullptr, 0, kQX_MSG_KIND_ERROR);
  Drain();
  ASSERT_EQ(gSys.size(), 2u);
  EXPECT_EQ(gSys[0].ident, "Relayon");
  EXPECT_EQ(gSys[0].priority, 37);
  // Text that looks like a format is passed on as it stands.
  EXPECT_EQ(gSys[0].entry, "Can't open %s%n [-36] FT_OPEN in QX");
  EXPECT_EQ(gSys[1].entry, "Lost [-2994]");
}

TEST_F(MessageCentre, SystemLogEntryIsUtf8) {
  const u8 text[] = {4, 'C', 'a', 'f', 0xE9};  // "Café" in cp1252
  QX_CORE_ERROR(text, -1, nullptr);
  Drain();
  ASSERT_EQ(gSys.size(), 1u);
  // The single byte E9 has become the two bytes C3 A9.
  EXPECT_EQ(gSys[0].entry, "Caf\xC3\xA9 [-1]");
}

// ---- the application hook ------------------------------------------------------------------

struct HookCall {
  // The numeric arguments as the hook received them; the pointer argument is read as the line and
  // copied, so the test can check it after the call.
  s32 a1, a3, a4;
  std::string line;
};
// SetUp does not clear this, so the test that uses it does so first.
std::vector<HookCall> gHookCalls;
// What AppHook returns for a message line: 0 lets the line go on to the outputs, 1 consumes it.
s32 gHookAnswer = 0;

// Stands in for the application. Other hook messages are answered with 0 and not recorded, so the
// count covers message lines alone.
s32 AppHook(s32 msg, s32 a1, void *, s32 a3, s32 a4, void *a5) {
  if (msg != kQX_APP_MSG_MESSAGE_LINE) return 0;
  gHookCalls.push_back({a1, a3, a4, Str(static_cast<ConstStringPtr>(a5))});
  return gHookAnswer;
}

TEST_F(MessageCentre, ApplicationSeesTheLineAndMayConsumeIt) {
  gHookCalls.clear();
  ap.hook = AppHook;
  gHookAnswer = 0;
  QX_CORE_ERROR(QXP("Seen"), -36, nullptr);
  Drain();
  ASSERT_EQ(gHookCalls.size(), 1u);
  // The low 16 bits of the code: 65536 - 36 = 65500, which is FFDC in hexadecimal. The arguments
  // a3 and a4 carry the full -36.
  EXPECT_EQ(gHookCalls[0].a1, 0xFFDC);
  EXPECT_EQ(gHookCalls[0].a3, -36);
  EXPECT_EQ(gHookCalls[0].a4, -36);
  EXPECT_EQ(gHookCalls[0].line, "05032024 14:07:09:01.045 - Seen [-36]");  // no carriage return yet
  EXPECT_EQ(gLines.size(), 1u);

  // From here the hook consumes the line. The counts below stay at 1, because a consumed message
  // reaches neither the log file, the system log nor the history.
  gHookAnswer = 1;
  QX_CORE_ERROR(QXP("Consumed"), -36, nullptr);
  Drain();
  EXPECT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gSys.size(), 1u);
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 1);
  ap.hook = nullptr;
}

// ---- pause, state, exit ------------------------------------------------------------------------

TEST_F(MessageCentre, PauseKeepsTheLogFileAndSystemLog) {
  QX_CORE_ERROR_PAUSE(1);
  QX_CORE_ERROR(QXP("While paused"), -5, nullptr);
  Drain();
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 0);
  EXPECT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gSys.size(), 1u);
  QX_CORE_ERROR_PAUSE(0);
  QX_CORE_ERROR(QXP("Resumed"), -5, nullptr);
  Drain();
  // Just "Resumed": a message processed during the pause is not added to the history afterwards.
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 1);
}

TEST_F(MessageCentre, NothingIsProcessedBeforeTheProgramRuns) {
  // The idle pass is called directly here, because Drain would wait for ever on a queue that is
  // not being processed. The message is held, not lost: the pass after the start writes it.
  ap.running = 0;
  QX_CORE_ERROR(QXP("Early"), -1, nullptr);
  _QX_CORE_ERROR_IDLE();
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 1u);
  EXPECT_TRUE(gLines.empty());
  ap.running = 1;
  _QX_CORE_ERROR_IDLE();
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 0u);
  EXPECT_EQ(gLines.size(), 1u);
}

// Once the exit has begun, the queue is written by the close and no longer by the idle pass. The
// usual rules for the outputs still hold: "Quiet" has code 0 and no flag, so it is taken off the
// queue without a line.
TEST_F(MessageCentre, MessagesQueuedDuringTheExitAreWrittenAtTheClose) {
  gCORE->exiting = 1;
  QX_CORE_ERROR(QXP("Closing pipes"), -23, QXP("CLS_KILL"));
  QX_CORE_MESSAGE(QXP("Saved"), 0, nullptr, nullptr, kQX_MSG_FLAG_LOG, kQX_MSG_KIND_INFO);
  QX_CORE_MESSAGE(QXP("Quiet"), 0, nullptr, nullptr, 0, kQX_MSG_KIND_INFO);
  _QX_CORE_ERROR_IDLE();
  EXPECT_TRUE(gLines.empty());  // the idle pass no longer runs
  // Writes what is queued first and closes the log after that; the reverse order would lose the
  // last messages.
  _QX_CORE_ERROR_KILL();
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 0u);
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_EQ(gLines[0], "05032024 14:07:09:01.045 - Closing pipes [-23] - CLS_KILL\r");
  EXPECT_EQ(gLines[1], "05032024 14:07:09:01.045 - Saved\r");
  EXPECT_EQ(gSys.size(), 1u);
  // The log is closed now.
  gCORE->exiting = 0;
  // It is queued and processed as usual, but the closed log gets no line from it.
  QX_CORE_ERROR(QXP("After"), -1, nullptr);
  Drain();
  EXPECT_EQ(gLines.size(), 2u);
}

// The echo takes every line whatever its code or flags, in UTF-8 and without the carriage return.
// "Info" shows this: it has code 0 and no flag, yet it is echoed.
TEST_F(MessageCentre, EchoCarriesEveryLineOnceTheExitFlushIncluded) {
  // Static so that the lambda below can use it without a capture; a lambda with captures could not
  // be passed as a plain function pointer.
  static std::vector<std::string> echoed;
  echoed.clear();
  QX_CORE_ERROR_SET_ECHO_PROC([](const char *line) { echoed.emplace_back(line); });
  QX_CORE_MESSAGE(QXP("Info"), 0, nullptr, nullptr, 0, kQX_MSG_KIND_INFO);  // no log file, no system log
  QX_CORE_ERROR(QXP("Failed"), -36, QXP("/srv/caf\xe9"));
  Drain();
  gCORE->exiting = 1;
  QX_CORE_ERROR(QXP("At exit"), -1, nullptr);
  _QX_CORE_ERROR_KILL();
  gCORE->exiting = 0;
  // SetUp does not reset the echo, so it must be removed here or later tests would go on filling
  // this vector.
  QX_CORE_ERROR_SET_ECHO_PROC(nullptr);
  EXPECT_EQ(echoed, (std::vector<std::string>{"05032024 14:07:09:01.045 - Info",
                                              "05032024 14:07:09:01.045 - Failed [-36] - /srv/caf\xc3\xa9",
                                              "05032024 14:07:09:01.045 - At exit [-1]"}));
}

// The journal's entries: each line with its parts and the task's tags, a failure as an error
// and a state change as information, the tags as the fields a clip's road is asked by.
TEST_F(MessageCentre, TheJournalGetsEachLineWithItsPriorityAndTheTasksFields) {
  vexa_test::JournalEntries journal;
  const std::vector<vexa_test::JournalEntry> &entries = journal.entries();
  // Zeroed, so a tag that is not set is an empty string, and an empty tag gives no journal field.
  QX_MSG_TAGS tags{};
  STR_COPY(tags.clip, QXP("caf\xe9.dv"));
  STR_COPY(tags.preset, QXP("News"));
  STR_COPY(tags.state, QXP("Copying..."));
  QX_CORE_MESSAGE_TAGGED(QXP("Copying..."), 0, QXP("caf\xe9.dv"), QXP("RLN"), 0, kQX_MSG_KIND_INFO, &tags);
  // Changed before anything has been processed, yet the first entry still says "Copying...": the
  // tags are copied when the message is sent, and the caller may reuse its own.
  STR_COPY(tags.state, QXP("Error"));
  QX_CORE_MESSAGE_TAGGED(QXP("Copy Failed: disk full"), -34, QXP("dest.dv"), QXP("RLN"), 0, kQX_MSG_KIND_INFO, &tags);
  QX_CORE_MESSAGE(QXP("Timings out of range corrected"), 0, nullptr, nullptr, 0, kQX_MSG_KIND_WARNING);
  Drain();
  using Fields = std::vector<std::pair<std::string, std::string>>;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "Copying... - caf\xc3\xa9.dv in RLN") << "the line without its stamp";
  EXPECT_EQ(entries[0].priority, LOG_INFO);
  // The whole list is compared, so the order of the fields counts too. The checks by index further
  // down rely on it: CODE is field 0 and CLIP is field 2.
  EXPECT_EQ(entries[0].fields, (Fields{{"CODE", "0"},
                                        {"SYSLOG_IDENTIFIER", "vexa-relayon"},
                                        {"CLIP", "caf\xc3\xa9.dv"},
                                        {"PRESET", "News"},
                                        {"TASK_STATE", "Copying..."},
                                        {"VEXA_WHERE", "caf\xc3\xa9.dv"},
                                        {"VEXA_MODULE", "RLN"}}));
  EXPECT_EQ(entries[1].message, "Copy Failed: disk full [-34] - dest.dv in RLN");
  EXPECT_EQ(entries[1].priority, LOG_ERR) << "a negative code is an error, whatever its kind";
  EXPECT_EQ(entries[1].fields[0], (std::pair<std::string, std::string>{"CODE", "-34"}));
  EXPECT_EQ(entries[1].fields[2], (std::pair<std::string, std::string>{"CLIP", "caf\xc3\xa9.dv"}))
      << "the clip, not the destination's name";
  EXPECT_EQ(entries[2].priority, LOG_WARNING);
  EXPECT_EQ(entries[2].fields, (Fields{{"CODE", "0"}, {"SYSLOG_IDENTIFIER", "vexa-relayon"}})) << "no tags, no fields";

  // A negative code makes an error even when the kind is information; otherwise the kind decides.
  // A positive code such as 5 does not raise the priority.
  const struct {
    s32 code, kind;
    int priority;
  } kPriorities[] = {
      {.code = 0, .kind = kQX_MSG_KIND_INFO, .priority = LOG_INFO},
      {.code = 5, .kind = kQX_MSG_KIND_INFO, .priority = LOG_INFO},
      {.code = -1, .kind = kQX_MSG_KIND_INFO, .priority = LOG_ERR},
      {.code = 0, .kind = kQX_MSG_KIND_ERROR, .priority = LOG_ERR},
      {.code = 0, .kind = kQX_MSG_KIND_WARNING, .priority = LOG_WARNING},
      {.code = 0, .kind = kQX_MSG_KIND_TRACE, .priority = LOG_DEBUG},
  };
  for (const auto &c : kPriorities) {
    QX_MSG_ENTRY e{};
    e.code = c.code;
    e.kind = c.kind;
    EXPECT_EQ(QX_CORE_ERROR_JOURNAL_PRIORITY(e), c.priority) << c.code << " " << c.kind;
  }
}

// A name beyond the code page shows as the user reads it wherever the line is UTF-8 (the
// terminal, the system log), and in its escaped form in the message log, which is in the
// code page; a long name's stand-in never shows as such.
TEST_F(MessageCentre, NamesShowAsTheUserReadsThem) {
  static std::vector<std::string> echoed;
  echoed.clear();
  QX_CORE_ERROR_SET_ECHO_PROC([](const char *line) { echoed.emplace_back(line); });
  std::string real;
  for (int i = 0; i < 47; ++i) real += "\xD1\x8E";
  real += ".dv";
  Str255 standIn, where;
  ASSERT_EQ(FS_NAME_FROM_UNIX(real, standIn), noErr);
  FS_NAME_FOR_TEXT(standIn, where);
  QX_CORE_ERROR(QXP("Copy Failed"), -1, where);
  // A place that already contains an escape: the echo shows the letter itself, the message log the
  // escape as it stands.
  QX_CORE_ERROR(QXP("Copy Failed"), -1, QXP("%u{44E}.dv"));
  Drain();
  QX_CORE_ERROR_SET_ECHO_PROC(nullptr);
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[0], "05032024 14:07:09:01.045 - Copy Failed [-1] - " + real);
  EXPECT_EQ(echoed[1], "05032024 14:07:09:01.045 - Copy Failed [-1] - \xD1\x8E.dv");
  ASSERT_EQ(gSys.size(), 2u);
  EXPECT_EQ(gSys[0].entry, "Copy Failed [-1] " + real);
  ASSERT_EQ(gLines.size(), 2u);
  // 47 escapes do not fit beside the line's start: whole escapes as far as they go.
  const std::string head = "05032024 14:07:09:01.045 - Copy Failed [-1] - ";
  // 14 characters are two escapes of seven.
  EXPECT_EQ(gLines[0].substr(0, head.size() + 14), head + "%u{44E}%u{44E}");
  // The start takes 46 characters, which leaves 254 - 46 = 208. That holds 29 whole escapes, 203
  // characters, and with the carriage return the line is 250 long. The integer division stands for
  // the rule that no escape is cut in two.
  EXPECT_EQ(gLines[0].size(), head.size() + 7 * ((254 - head.size()) / 7) + 1);
  EXPECT_EQ(gLines[1], head + "%u{44E}.dv\r");
}

// The path comes in as UTF-8 and is stored in the code page, so C3 A9 becomes E9. A path that is
// too long loses its beginning, so the file's name survives: of 313 characters the last 252 stay
// behind three dots, 255 in all.
TEST_F(MessageCentre, WhereFromAPathKeepsItsEnd) {
  Str255 where;
  QX_CORE_WHERE_FROM_PATH("/srv/caf\xc3\xa9/Setup.intel", where);
  EXPECT_EQ(Str(where), "/srv/caf\xe9/Setup.intel");
  const std::string longPath = "/" + std::string(300, 'd') + "/Setup.intel";
  QX_CORE_WHERE_FROM_PATH(longPath, where);
  EXPECT_EQ(where[0], 255);
  EXPECT_EQ(Str(where), "..." + longPath.substr(longPath.size() - 252));
}

// ---- the full queue ------------------------------------------------------------------------

TEST_F(MessageCentre, DropsBeyondTheLimitAreCountedAndReported) {
  const u32 total = kQX_MSG_PENDING_LIMIT + 10;
  for (u32 i = 0; i < total; ++i) QX_CORE_MESSAGE(QXP("Flood"), 0, nullptr, nullptr, kQX_MSG_FLAG_LOG, 1);
  // Nothing is processed during the flood, so this is the number accepted. The queue may take one
  // more than the limit; the count of drops is worked out from the real figure and not from the
  // limit.
  const u32 kept = QX_CORE_ERROR_PENDING();
  EXPECT_GE(kept, kQX_MSG_PENDING_LIMIT);
  EXPECT_LE(kept, kQX_MSG_PENDING_LIMIT + 1);
  const u32 dropped = total - kept;

  // Room again: the report goes into the queue ahead of the next message.
  for (int i = 0; i < 3; ++i) _QX_CORE_ERROR_IDLE();
  QX_CORE_MESSAGE(QXP("Next"), 0, nullptr, nullptr, kQX_MSG_FLAG_LOG, 1);
  Drain();
  // The accepted flood, the drop report and "Next". The report sits at index kept, exactly where
  // the messages are missing.
  ASSERT_EQ(gLines.size(), kept + 2);
  EXPECT_EQ(gLines[kept], "05032024 14:07:09:01.045 - Message queue full: " + std::to_string(dropped) +
                              " messages dropped - Messages in QX\r");
  EXPECT_EQ(gLines[kept + 1], "05032024 14:07:09:01.045 - Next\r");
}

// Here no later message follows to bring the report into the queue. The flood has code 0 and no
// log flag, so it writes no lines and the report is what reaches the log.
TEST_F(MessageCentre, DropsAreReportedWhenTheQueueEmptiesOrAtTheClose) {
  for (u32 i = 0; i < kQX_MSG_PENDING_LIMIT + 3; ++i) QX_CORE_MESSAGE(QXP("Flood"), 0, nullptr, nullptr, 0, 1);
  Drain();
  ASSERT_FALSE(gLines.empty());
  EXPECT_NE(gLines.back().find("messages dropped"), std::string::npos);

  gLines.clear();
  for (u32 i = 0; i < kQX_MSG_PENDING_LIMIT + 3; ++i) QX_CORE_MESSAGE(QXP("Flood"), 0, nullptr, nullptr, 0, 1);
  // The close has to write the report itself, as no idle pass ran after the second flood.
  _QX_CORE_ERROR_KILL();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("messages dropped"), std::string::npos);
}

// ---- the message window seam -----------------------------------------------------------------

struct FakeWindow {
  // Kept apart because a window can exist while hidden, which is how one opened by a mere note
  // starts.
  bool open = false, visible = false;
  int creates = 0, shows = 0, destroys = 0;
  std::vector<u8> refreshes;
  std::vector<s32> dumps;
} gWin;

// The entries are matched by position: is it open, create, is it visible, show, refresh, dump,
// destroy. None captures anything, so each converts to a function pointer, and all of them work on
// gWin.
const QX_CORE_ERROR_GUI_PROCS kWindowProcs = {
    [] { return gWin.open; },
    [] {
      // Creating the window leaves it hidden; it becomes visible through the show proc.
      ++gWin.creates;
      gWin.open = true;
      return true;
    },
    [] { return gWin.visible; },
    [] {
      ++gWin.shows;
      gWin.visible = true;
    },
    [](u8 what) { gWin.refreshes.push_back(what); },
    [](const void *, s32 length) { gWin.dumps.push_back(length); },
    [] {
      ++gWin.destroys;
      gWin.open = gWin.visible = false;
    },
};

TEST_F(MessageCentre, WindowOpensOnDemandAndHearsHistoryChanges) {
  // SetUp does not touch gWin, so each window test starts it afresh.
  gWin = FakeWindow{};
  QX_CORE_ERROR_SET_GUI_PROCS(&kWindowProcs);
  QX_CORE_ERROR(QXP("Before auto-open"), -1, nullptr);
  Drain();
  EXPECT_EQ(gWin.creates, 0);

  // Lets messages open the window by themselves. SetUp had this off, which is why the error above
  // created none.
  QX_CORE_ERROR_WIND_SETUP(1);
  QX_CORE_ERROR(QXP("Info"), 0, nullptr);
  QX_CORE_ERROR(QXP("Info"), 0, nullptr);
  Drain();
  EXPECT_EQ(gWin.creates, 1);
  EXPECT_EQ(gWin.shows, 0);  // opened for a code that is not negative: stays hidden
  // The second "Info" equals the newest entry, so the window is told of a repeat and not of a new
  // row.
  EXPECT_EQ(gWin.refreshes, (std::vector<u8>{kQX_ERRGUI_ROWS_ADDED, kQX_ERRGUI_ROWS_ADDED, kQX_ERRGUI_LAST_REPEATED}));

  u8 data[16] = {};
  QX_CORE_DEBUG(QXP("Dump"), 0, nullptr, data, sizeof data);
  // Checked without a Drain: the dump goes to the window during the call itself, while the message
  // waits in the queue.
  EXPECT_EQ(gWin.dumps, (std::vector<s32>{16}));

  _QX_CORE_ERROR_KILL();
  EXPECT_EQ(gWin.destroys, 1);
  QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
  // The close above also closed the log, so the sink is put back.
  QX_CORE_ERROR_SET_LOG_SINK(Sink, nullptr);
}

TEST_F(MessageCentre, ErrorShowsTheWindowItOpens) {
  gWin = FakeWindow{};
  QX_CORE_ERROR_SET_GUI_PROCS(&kWindowProcs);
  QX_CORE_ERROR_WIND_SETUP(1);
  QX_CORE_ERROR(QXP("Failure"), -1, nullptr);
  Drain();
  EXPECT_EQ(gWin.creates, 1);
  EXPECT_EQ(gWin.shows, 1);
  // With this flag even an error opens no window, although auto-open is still on.
  ap.runFlags = kQX_RUN_NO_UI;
  gWin = FakeWindow{};
  QX_CORE_ERROR(QXP("Headless"), -1, nullptr);
  Drain();
  EXPECT_EQ(gWin.creates, 0);
  QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
}

// A note opens the window first (the start's lines do), hidden or behind the others: the
// run's first error still brings it to the front, and later errors leave it where the user put it.
TEST_F(MessageCentre, TheFirstErrorBringsUpTheWindowAnEarlierNoteOpened) {
  gWin = FakeWindow{};
  QX_CORE_ERROR_SET_GUI_PROCS(&kWindowProcs);
  QX_CORE_ERROR_WIND_SETUP(1);
  QX_CORE_ERROR(QXP("My IP"), 0, nullptr);
  Drain();
  ASSERT_EQ(gWin.creates, 1);
  EXPECT_EQ(gWin.shows, 0);
  QX_CORE_ERROR(QXP("Can't find Watchfolder"), -1, nullptr);
  Drain();
  EXPECT_EQ(gWin.creates, 1) << "the one window";
  EXPECT_EQ(gWin.shows, 1) << "the first error brings it up";
  // Set behind the message centre's back, as a user's click would do. The next error finds the
  // window hidden and must leave it so.
  gWin.visible = false;  // the user hid it
  QX_CORE_ERROR(QXP("Another failure"), -2, nullptr);
  Drain();
  EXPECT_EQ(gWin.shows, 1) << "only the first error of the run";
  QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
}

TEST_F(MessageCentre, DebugIsQuietOutsideTheRunAndDumpsNotWhilePaused) {
  gWin = FakeWindow{};
  // A window stands ready from the start, so a missing dump below comes from the program's state
  // and not from the lack of a window.
  gWin.open = true;
  QX_CORE_ERROR_SET_GUI_PROCS(&kWindowProcs);
  QX_CORE_ERROR_WIND_SETUP(1);
  u8 data[4] = {};
  ap.running = 0;
  // Neither running nor exiting: the call is dropped at once and does not even enter the queue.
  QX_CORE_DEBUG(QXP("Not now"), 0, nullptr, data, 4);
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 0u);
  // During the exit it is queued for the close to write, without a dump.
  gCORE->exiting = 1;
  QX_CORE_DEBUG(QXP("Exiting"), 0, nullptr, data, 4);
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 1u);
  EXPECT_TRUE(gWin.dumps.empty());
  // Empties the queue, so the counts of pending messages below start from zero again.
  _QX_CORE_ERROR_FLUSH();
  gCORE->exiting = 0;
  ap.running = 1;
  QX_CORE_ERROR_PAUSE(1);
  QX_CORE_DEBUG(QXP("Paused"), -1, nullptr, data, 4);
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 1u);  // still reaches the log
  EXPECT_TRUE(gWin.dumps.empty());
  QX_CORE_ERROR_PAUSE(0);
  QX_CORE_DEBUG(QXP("Now"), 0, nullptr, data, 4);
  // "Paused" and "Now" are both waiting, but only "Now" has sent its four bytes to the window.
  EXPECT_EQ(QX_CORE_ERROR_PENDING(), 2u);
  EXPECT_EQ(gWin.dumps, (std::vector<s32>{4}));
  Drain();
  // Of the messages sent here only "Paused" has a negative code.
  EXPECT_EQ(gSys.size(), 1u);
  QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
}

// ---- worker threads ----------------------------------------------------------------------------

TEST_F(MessageCentre, WorkerMessagesArriveInOrderOnTheMainThread) {
  // The workers send code 0 without a flag, so log-all is needed for their lines to be counted.
  gCORE->msgLogAll = 1;
  constexpr int kThreads = 4, kEach = 200;
  // Keeps the main loop from stopping on a queue that is empty just because the workers have not
  // started yet.
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The number is captured by value, since t changes with the next turn of the loop; ready is
    // shared and outlives the threads, which are joined below.
    workers.emplace_back([t, &ready] {
      ready.fetch_add(1);
      for (int i = 0; i < kEach; ++i) {
        const std::string text = "w" + std::to_string(t) + " " + std::to_string(i);
        QX_CORE_MESSAGE(QXP(text.c_str()), 0, nullptr, QXP("TEST"), 0, kQX_MSG_KIND_INFO);
      }
    });
  }
  // The main thread processes while the workers report.
  while (ready.load() < kThreads || QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
  // The loop above may find the queue empty while a worker is still sending. After the join
  // nothing more can arrive, so the Drain that follows gets the rest.
  for (std::thread &w : workers) w.join();
  Drain();
  ASSERT_EQ(gLines.size(), size_t(kThreads * kEach));
  // The next number expected from each worker. Lines of different workers may mix freely, but
  // those of one worker must come in the order sent, with no gap or double.
  int next[kThreads] = {};
  for (const std::string &line : gLines) {
    const size_t at = line.find(" - w");
    ASSERT_NE(at, std::string::npos) << line;
    // For " - w2 17 in TEST" the digit 2 is four characters on and the 17 starts at six; stoi
    // stops at the space. One digit for the worker is enough for four threads.
    const int t = line[at + 4] - '0';
    const int i = std::stoi(line.substr(at + 6));
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
  }
}

// A single worker sends all four, so their order is fixed and the three equal ones stand next to
// each other. They are joined just as on the main thread, and "Closed" starts the second entry.
TEST_F(MessageCentre, WorkerRepeatsBecomeOneHistoryEntry) {
  std::thread worker([] {
    QX_CORE_ERROR(QXP("Read failed"), -39, QXP("FS_READ"));
    QX_CORE_ERROR(QXP("Read failed"), -39, QXP("FS_READ"));
    QX_CORE_ERROR(QXP("Read failed"), -39, QXP("FS_READ"));
    QX_CORE_ERROR(QXP("Closed"), 0, QXP("FS_CLOSE"));
  });
  worker.join();
  Drain();
  ASSERT_EQ(QX_CORE_ERROR_HISTORY_COUNT(), 2);
  EXPECT_EQ(QX_CORE_ERROR_HISTORY_GET(0)->repeat, 2);
  EXPECT_EQ(Str(QX_CORE_ERROR_HISTORY_GET(1)->text), "Closed");
}

}  // namespace
