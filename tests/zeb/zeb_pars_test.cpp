// The tab-delimited reader's lines and cells at every edge a file can have, the uudecoder on
// known streams, and the dialer list.
#include "zeb_pars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx_dirs.h"
#include "test_support.h"
#include "zeb_dailr.h"
#include "zeb_fixture.h"

namespace {

using Lines = std::vector<std::vector<std::string>>;

// Gathers what the reader hands to the callback. lines and firstCellLine grow together, one entry
// for each reported line.
struct Seen {
  Lines lines;
  std::vector<u32> firstCellLine;
  size_t stopAfter = 0;  // 0: read everything
};

// Copies the cells out at once as strings of its own, so a test can still compare them after the
// parser is disposed of. Returning false asks the reader to stop.
bool collect(PARS_PARSER *, PARS_CELLS *cells, u16 used, void *user) {
  auto *s = static_cast<Seen *>(user);
  std::vector<std::string> line;
  // A cell's text starts with its length byte and the characters follow from index 1, so the
  // string is built from that count and not from a terminating zero.
  for (u16 i = 0; i < used; ++i) line.emplace_back(reinterpret_cast<const char *>(cells[i].text + 1), cells[i].text[0]);
  s->lines.push_back(line);
  s->firstCellLine.push_back(cells[0].line);
  // The line is stored before the test: with stopAfter 2, the first call leaves 1 < 2 and goes on,
  // the second leaves 2 < 2 and stops, so exactly two lines are kept.
  return s->stopAfter == 0 || s->lines.size() < s->stopAfter;
}

class ZebPars : public zeb_test::ZebTest {
 protected:
  vexa_test::TempDir dir;

  // Every call writes the same path, so a spec from an earlier call names the newest bytes.
  FT_SPEC Write(const std::string &bytes) {
    const auto path = dir / "in.txt";
    vexa_test::write_file(path, bytes);
    FT_SPEC spec;
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec));
    return spec;
  }
  // Takes the parser through its whole life: create, read, dispose. The checks are EXPECT because
  // gtest's ASSERT cannot be used in a function that returns a value. The reader must answer true
  // even when the callback stopped it early.
  Seen Read(const std::string &bytes, size_t stopAfter = 0, u32 offset = 0) {
    Seen s;
    s.stopAfter = stopAfter;
    const FT_SPEC spec = Write(bytes);
    PARS_PARSER *p = PARS_NEW(&spec, offset, 0, nullptr);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(PARS_FILE_TAB_DELIMITED(p, collect, &s));
    PARS_DISPOSE(&p);
    EXPECT_EQ(p, nullptr);
    return s;
  }
};

// Gives one cell more than tabs: 2 makes "c0", "c1" and "c2", while 45 makes c0 to c45, six cells
// beyond the 40 the reader keeps.
std::string cells_with_tabs(int tabs) {
  std::string s;
  for (int i = 0; i <= tabs; ++i) s += (i ? "\t" : "") + ("c" + std::to_string(i));
  return s;
}

TEST_F(ZebPars, LinesAndCellsAtEveryEdge) {
  // The length places the line end around byte 5120. With one "b" after it, CR is byte 5119 and LF
  // is byte 5120, on either side of the edge; with none, both lie before it; with two, both lie
  // after it.
  const std::string longCell(5118, 'a');
  // Past the fortieth cell a tab neither starts a cell nor is stored, so the texts c39 to c45 run
  // together as "c39c40c41c42c43c44c45".
  std::string lastCell;
  for (int i = 39; i <= 45; ++i) lastCell += "c" + std::to_string(i);
  std::vector<std::string> fortyCells;
  for (int i = 0; i < 39; ++i) fortyCells.push_back("c" + std::to_string(i));
  fortyCells.push_back(lastCell);
  // The expected lines fix the line-end rule: an LF directly after a line end is absorbed, so CR
  // LF and LF LF each close one line, whereas a second CR closes another, empty one.
  const struct {
    const char *name;
    std::string bytes;
    Lines lines;
  } kCases[] = {
      {"cells and a CR LF", "a\tb\r\nc", {{"a", "b"}, {"c"}}},
      {"two CRs make an empty line", "x\r\ry", {{"x"}, {""}, {"y"}}},
      {"two LFs make one line end", "x\n\ny", {{"x"}, {"y"}}},
      {"an LF alone", "x\ny\n", {{"x"}, {"y"}}},
      {"CR LF across the chunk edge", longCell + "b\r\nz", {{std::string(255, 'a')}, {"z"}}},
      {"CR LF just before the edge", longCell + "\r\nz", {{std::string(255, 'a')}, {"z"}}},
      {"CR LF just after the edge", longCell + "bb\r\nz", {{std::string(255, 'a')}, {"z"}}},
      {"a file ending on CR LF at the edge", longCell + "b\r\n", {{std::string(255, 'a')}}},
      {"45 tabs give 40 cells", cells_with_tabs(45), {fortyCells}},
      {"a trailing tab is the last cell's character", "a\tb\t", {{"a", "b\t"}}},
      {"a line end after the last tab leaves an empty cell", "a\tb\t\r", {{"a", "b", ""}}},
      {"a cell keeps 255 characters", std::string(300, 'q') + "\tr", {{std::string(255, 'q'), "r"}}},
      {"a short line after a long one shows only its own cells", "a\tb\tc\rd\r", {{"a", "b", "c"}, {"d"}}},
      {"the last line without a line end keeps its last character", "ab\rcd", {{"ab"}, {"cd"}}},
      {"an empty file", "", {}},
      {"a file of one line end", "\r", {{""}}},
  };
  for (const auto &c : kCases) {
    const Seen s = Read(c.bytes);
    EXPECT_EQ(s.lines, c.lines) << c.name;
  }
}

TEST_F(ZebPars, CellsKnowTheirLineAndTheCallbackMayStop) {
  Seen s = Read("a\rb\r\rc\r");
  EXPECT_EQ(s.firstCellLine, (std::vector<u32>{0, 1, 1, 3})) << "an empty cell keeps the line that last wrote it";
  s = Read("a\rb\rc\r", 2);
  EXPECT_EQ(s.lines, (Lines{{"a"}, {"b"}}));
  // A start offset reads from there.
  s = Read("skip\rkeep\r", 0, 5);
  // Offset 5 passes the four letters of "skip" and their CR, so the first byte read is the "k" of
  // "keep".
  EXPECT_EQ(s.lines, (Lines{{"keep"}}));
}

TEST_F(ZebPars, MissingFilesAndCellsAreRefused) {
  FT_SPEC gone;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((dir / "gone.txt").c_str(), &gone));
  EXPECT_EQ(PARS_NEW(&gone, 0, 0, nullptr), nullptr);
  EXPECT_EQ(PARS_NEW(nullptr, 0, 0, nullptr), nullptr);
  const FT_SPEC spec = Write("a\r");
  PARS_PARSER *p = PARS_NEW(&spec, 0, 0, nullptr);
  ASSERT_NE(p, nullptr);
  Seen s;
  PARS_CELLS cells[2]{};
  // A missing cell array and a count of zero are refused on a parser that is otherwise usable. The
  // empty s.lines below shows that the callback did not run either.
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED_X(p, collect, &s, nullptr, 2));
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED_X(p, collect, &s, cells, 0));
  EXPECT_FALSE(PARS_FILE_TAB_DELIMITED(nullptr, collect, &s));
  EXPECT_TRUE(s.lines.empty());
  PARS_DISPOSE(&p);
}

TEST_F(ZebPars, ProgressCountsEveryByteOfTheFile) {
  const std::string bytes = std::string(12000, 'x') + "\r";
  const FT_SPEC spec = Write(bytes);
  // The progress callback gets no user pointer and a capturing lambda would not convert to a plain
  // function pointer, so the results go through statics. They are zeroed by hand because statics
  // outlive one run of the test.
  static float lastTotal, lastDone;
  static u32 calls;
  lastTotal = lastDone = 0;
  calls = 0;
  PARS_PARSER *p = PARS_NEW(&spec, 0, 0, [](float total, float done) {
    lastTotal = total;
    lastDone = done;
    ++calls;
  });
  Seen s;
  ASSERT_TRUE(PARS_FILE_TAB_DELIMITED(p, collect, &s));
  PARS_DISPOSE(&p);
  EXPECT_EQ(lastTotal, float(bytes.size()));
  EXPECT_EQ(lastDone, float(bytes.size()));
  // Progress is reported once per byte, 12000 + 1 = 12001 calls, also across the chunk edges.
  EXPECT_EQ(calls, bytes.size());
}

// ---- uudecoder ----------------------------------------------------------------------------

struct Sink {
  std::string bytes;
  // Static so that it can serve as the state's plain function pointer; user carries the Sink.
  // Appending by count keeps zero bytes.
  static bool take(void *user, const u8 *b, u16 n) {
    static_cast<Sink *>(user)->bytes.append(reinterpret_cast<const char *>(b), n);
    return true;
  }
};

// Feeds the stream in pieces of the given size; answers whether the end was seen.
bool decode(const std::string &stream, size_t piece, PARS_UUDECODE *state, Sink *sink) {
  *state = PARS_UUDECODE{};
  state->sink = Sink::take;
  state->sinkUser = sink;
  // The sink is set before the reset, so decoding relies on the reset leaving sink and sinkUser in
  // place.
  _PARS_DECODE_UUDECODE(nullptr, kPARS_DECODE_RESET, nullptr, 0, nullptr, state);
  // The end may be reported by a piece that is not the last, so the answers are combined with OR
  // and a later false cannot hide it.
  bool ended = false;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::string part = stream.substr(at, piece);
    ended |= _PARS_DECODE_UUDECODE(nullptr, kPARS_DECODE_BYTES, reinterpret_cast<const u8 *>(part.data()),
                                   s16(part.size()), nullptr, state);
  }
  // Output gathers in the state's buffer; without the flush a short stream's bytes would not reach
  // the sink.
  _PARS_DECODE_UUDECODE(nullptr, kPARS_DECODE_FLUSH, nullptr, 0, nullptr, state);
  return ended;
}

// The second part is given its length, 5, because it begins with a zero byte that would otherwise
// end it. In all 44 + 5 = 49 bytes, more than the 45 a full uuencoded line holds, so the stream
// needs a second data line.
const std::string kPlain = std::string("The quick brown fox jumps over the lazy dog.") + std::string("\0\xff\x10 \x80", 5);
const std::string kEncoded =
    "begin 644 fox.bin\n"
    "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RX`\n"
    "$_Q`@@```\n"
    "`\n"
    "end\n";

TEST_F(ZebPars, AKnownStreamDecodesToItsBytesInPiecesOfAnySize) {
  // Small pieces cut through the header, the data lines and the end line, so the decoder must
  // carry its position from call to call; the last size passes the stream whole.
  for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(64), kEncoded.size()}) {
    PARS_UUDECODE state;
    Sink sink;
    EXPECT_TRUE(decode(kEncoded, piece, &state, &sink)) << piece;
    EXPECT_EQ(sink.bytes, kPlain) << piece;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(state.name + 1), state.name[0]), "fox.bin");
  }
}

TEST_F(ZebPars, OnlyAHeaderOfMode644StartsTheData) {
  // The mode 600 block comes first with data and an end line of its own. Neither may add bytes to
  // the sink: the decoder must go on looking until the 644 header.
  const std::string stream = "junk before\nbegin 600 old.txt\n#;VQD\n`\nend\n" + kEncoded;
  PARS_UUDECODE state;
  Sink sink;
  EXPECT_TRUE(decode(stream, 5, &state, &sink));
  EXPECT_EQ(sink.bytes, kPlain);
  // A name of more than 100 characters starts over with false.
  state = PARS_UUDECODE{};
  const std::string longName = "begin 644 " + std::string(120, 'n') + "\n";
  EXPECT_FALSE(_PARS_DECODE_UUDECODE(nullptr, kPARS_DECODE_BYTES, reinterpret_cast<const u8 *>(longName.data()),
                                     s16(longName.size()), nullptr, &state));
  EXPECT_EQ(state.state, kPARS_UU_BEGIN);
  // 42 stands for a message the decoder does not know, which is answered with false.
  EXPECT_FALSE(_PARS_DECODE_UUDECODE(nullptr, 42, nullptr, 0, nullptr, &state));
}

TEST_F(ZebPars, OutputGathersUntilTheBufferWouldOverflow) {
  PARS_UUDECODE state{};
  Sink sink;
  state.sink = Sink::take;
  state.sinkUser = &sink;
  const std::string block(3000, 'b');
  ASSERT_TRUE(_PARS_DECODE_ADD_TO_BUFF(&state, reinterpret_cast<const u8 *>(block.data()), u16(block.size())));
  EXPECT_TRUE(sink.bytes.empty());
  ASSERT_TRUE(_PARS_DECODE_ADD_TO_BUFF(&state, reinterpret_cast<const u8 *>(block.data()), u16(block.size())));
  // 3000 + 3000 bytes do not fit together, so the second call first hands the earlier block to the
  // sink and then keeps its own.
  EXPECT_EQ(sink.bytes.size(), 3000u);
  // Adding nothing, a null pointer with length 0, is the way to push out what is still held.
  ASSERT_TRUE(_PARS_DECODE_ADD_TO_BUFF(&state, nullptr, 0));
  EXPECT_EQ(sink.bytes.size(), 6000u);
}

// ---- dialer list --------------------------------------------------------------------------

TEST_F(ZebPars, TheDialerListTakesNumbersAndForgetsThem) {
  EXPECT_EQ(DAILR_FIND(), nullptr) << "this program has no dialer window";
  DAILR_RECORD d{};
  EXPECT_FALSE(DAILR_ADD_NUMBER(nullptr, QXP("Phone"), QXP("123")));
  EXPECT_FALSE(DAILR_ADD_NUMBER(&d, QXP("Phone"), QXP("")));
  EXPECT_FALSE(DAILR_ADD_NUMBER(&d, QXP("Phone"), nullptr));
  EXPECT_EQ(d.count, 0);
  ASSERT_TRUE(DAILR_ADD_NUMBER(&d, QXP("Phone"), QXP("+44 20 7946 0000 ext 12")));
  ASSERT_TRUE(DAILR_ADD_NUMBER(&d, QXP("Fax"), QXP("555")));
  ASSERT_EQ(d.count, 2);
  // The first 15 characters end within the last group of digits: "+44 20 7946 " is 12, then "000".
  EXPECT_EQ(vexa_test::Str(d.entries[0].number), "+44 20 7946 000") << "cut to 15 characters";
  EXPECT_EQ(vexa_test::Str(d.entries[1].fieldName), "Fax");
  DAILR_CLEAR_NUMBERS(&d);
  EXPECT_EQ(d.count, 0);
  EXPECT_TRUE(d.entries.empty());
  // A null record must be accepted without a crash.
  DAILR_CLEAR_NUMBERS(nullptr);
}

}  // namespace
