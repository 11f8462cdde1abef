/*
 * Pins down the string library's results on counted strings (a length byte, then up to 255 bytes
 * of text), C strings, UTF-16 and UTF-8. Most tests walk a table of inputs and wanted results: P
 * turns a std::string into a counted string the library can read or change in place, and S turns
 * the result back for comparison. The edges get the most attention: the 255-byte limit, null
 * arguments, source and destination being the same buffer, and malformed input. The dump writer
 * and the date separator are process-wide hooks, so the tests that set them put them back to null
 * before they end.
 */
#include "qx_str.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Counted string from std::string (any bytes, cut at 255).
struct P {
  Str255 b;
  // The length must fit in one byte, so longer input is cut here. A test that needs more than 255
  // characters has to use a C string or a std::string instead.
  explicit P(const std::string &s) {
    const std::size_t n = s.size() > 255 ? 255 : s.size();
    b[0] = u8(n);
    std::memcpy(b + 1, s.data(), n);
  }
  // Gives out the buffer itself, so a call that edits its argument changes this object and the
  // test can read the result from it afterwards. The const overload serves const objects and
  // temporaries passed as sources.
  operator u8 *() { return b; }
  operator const u8 *() const { return b; }
};

// Takes the length from p[0] rather than looking for a terminator, so zero bytes and bytes above
// 0x7F take part in the comparison.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// ---------------------------------------------------------------- character classes

TEST(QxStrChars, ClassesAreAsciiOnly) {
  struct Case {
    u8 c;
    // The columns stand in the order of the checks in the loop below. The last two differ in small
    // ways: '-' counts as part of a word and of text, while '_', space and the apostrophe count
    // for text alone.
    bool number, alpha, upper, lower, bin, oct, hex, valid, word, text;
  };
  const Case cases[] = {
      {'0', 1, 0, 0, 0, 1, 1, 1, 1, 1, 1},  {'1', 1, 0, 0, 0, 1, 1, 1, 1, 1, 1},
      {'7', 1, 0, 0, 0, 0, 1, 1, 1, 1, 1},  {'8', 1, 0, 0, 0, 0, 0, 1, 1, 1, 1},
      {'F', 0, 1, 1, 0, 0, 0, 1, 1, 1, 1},  {'g', 0, 1, 0, 1, 0, 0, 0, 1, 1, 1},
      {'-', 0, 0, 0, 0, 0, 0, 0, 1, 1, 1},  {'_', 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
      {' ', 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},  {'\'', 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
      {'~', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},  {0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xC9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {'@', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
      {'[', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},  {'`', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    // The cast makes the trace print the code, which stays readable for control characters and
    // high bytes.
    SCOPED_TRACE(int(c.c));
    EXPECT_EQ(CHAR_IS_NUMBER(c.c), c.number);
    EXPECT_EQ(CHAR_IS_ALPHA(c.c), c.alpha);
    EXPECT_EQ(CHAR_IS_UPPER(c.c), c.upper);
    EXPECT_EQ(CHAR_IS_LOWER(c.c), c.lower);
    EXPECT_EQ(CHAR_IS_BIN(c.c), c.bin);
    EXPECT_EQ(CHAR_IS_OCT(c.c), c.oct);
    EXPECT_EQ(CHAR_IS_HEX(c.c), c.hex);
    EXPECT_EQ(CHAR_IS_VALID(c.c), c.valid);
    EXPECT_EQ(CHAR_IS_WORDPART(c.c), c.word);
    EXPECT_EQ(CHAR_IS_TEXTPART(c.c), c.text);
  }
  EXPECT_EQ(CHAR_TO_UPPER('q'), 'Q');
  EXPECT_EQ(CHAR_TO_UPPER(0xE9), 0xE9);  // only ASCII letters change
  EXPECT_EQ(CHAR_TO_LOWER('Q'), 'q');
  EXPECT_EQ(CHAR_TO_LOWER(0xC9), 0xC9);
  // '{' is 0x7B, the code right after 'z', so it catches a range check that reaches one too far.
  EXPECT_EQ(CHAR_TO_UPPER('{'), '{');
}

// ---------------------------------------------------------------- copy, join, cut

TEST(QxStrJoin, AddRefusesOverlongJoins) {
  P a(std::string(200, 'a'));
  const P b56(std::string(56, 'b')), b55(std::string(55, 'b'));
  // 200 + 56 is 256, one more than the length byte can hold. The join is refused as a whole and
  // the destination keeps its old text; 200 + 55 fills it to exactly 255.
  EXPECT_FALSE(STR_ADD(a, b56));
  EXPECT_EQ(S(a), std::string(200, 'a'));
  EXPECT_TRUE(STR_ADD(a, b55));
  EXPECT_EQ(a.b[0], 255);
  EXPECT_EQ(S(a), std::string(200, 'a') + std::string(55, 'b'));

  P self("abc");
  // Source and destination are one buffer, so the source length has to be taken before the length
  // byte is updated, and the copy must not run on into bytes it has just added.
  EXPECT_TRUE(STR_ADD(self, self));
  EXPECT_EQ(S(self), "abcabc");

  P n(std::string(250, 'x'));
  STR_ADD_NUM(n, -123456);  // 7 characters would pass 255
  EXPECT_EQ(n.b[0], 250);
  P m("n=");
  // INT64_MIN has no positive counterpart in 64 bits, so formatting it by plain negation would
  // overflow.
  STR_ADD_NUM(m, INT64_MIN);
  EXPECT_EQ(S(m), "n=-9223372036854775808");

  // A null destination only has to be survived; a null source must also be reported as false.
  STR_ADD(nullptr, m);
  EXPECT_FALSE(STR_ADD(m, nullptr));
}

TEST(QxStrJoin, CopyMaxCutsWithDots) {
  struct Case {
    std::string src;
    // The limit counts text characters, without the length byte but with the dots. With 10, the 40
    // characters become 7 plus "...", and with 3, "abcd" leaves room for the dots alone.
    s16 max;
    std::string want;
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const Case cases[] = {
      {forty, 10, "abcdefg..."},
      {forty, 40, forty},
      {forty, 39, forty.substr(0, 36) + "..."},
      {"abc", 3, "abc"},
      {"abcd", 3, "..."},
      {"", 5, ""},
      {std::string(255, 'z'), 300, std::string(255, 'z')},  // limited to 255
      {std::string(255, 'z'), 63, std::string(60, 'z') + "..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.src + " / " + std::to_string(c.max));
    Str255 dst;
    // The fill value makes stray writes visible. Text ends at index max at the latest, because
    // index 0 is the length, so dst[max + 1] must still be 0xEE.
    std::memset(dst, 0xEE, sizeof dst);
    STR_COPY_MAX(dst, P(c.src), c.max);
    EXPECT_EQ(S(dst), c.want);
    // The bounds keep the probe inside the buffer: at a max of 255 or more, index max + 1 would
    // lie past the end of dst.
    if (c.max >= 0 && c.max < 255) {
      EXPECT_EQ(dst[c.max + 1], 0xEE) << "wrote past max";
    }
  }
  P same("0123456789abc");
  // Works in place: five characters stay and the three dots overwrite the ones after them.
  STR_COPY_MAX(same, same, 8);
  EXPECT_EQ(S(same), "01234...");
}

TEST(QxStrJoin, AddMaxFillsWithUpToThreeDots) {
  struct Case {
    std::string dst, src;
    // The limit applies to the whole joined string, not to the part added. A destination that is
    // already longer is left as it is, not shortened.
    s16 max;
    std::string want;
  };
  const Case cases[] = {
      {"abc", "def", 6, "abcdef"},        // fits exactly
      {"abc", "defgh", 7, "abcd..."},     // 4 places: one character and three dots
      {"abc", "defgh", 6, "abc..."},      // 3 places: dots only
      {"abc", "defgh", 5, "abc.."},       // 2 places
      {"abc", "defgh", 4, "abc."},        // 1 place
      {"abc", "defgh", 3, "abc"},         // already at max
      {"abcdef", "x", 4, "abcdef"},       // already past max
      {"", std::string(255, 'q'), 254, std::string(251, 'q') + "..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dst + " + " + c.src + " / " + std::to_string(c.max));
    P d(c.dst);
    STR_ADD_MAX(d, P(c.src), c.max);
    EXPECT_EQ(S(d), c.want);
  }
}

TEST(QxStrJoin, LeftRightPartStayInsideSource) {
  const P src("abcdef");
  Str255 d;
  STR_LEFT(d, src, 3);
  EXPECT_EQ(S(d), "abc");
  STR_LEFT(d, src, 99);
  EXPECT_EQ(S(d), "abcdef");
  STR_RIGHT(d, src, 2);
  EXPECT_EQ(S(d), "ef");
  STR_RIGHT(d, src, 99);
  EXPECT_EQ(S(d), "abcdef");
  // The start is an offset from 0 and the third argument is a length, so 2 and 3 give "cde". A
  // length that runs past the end is clipped, and a start past the end gives an empty string.
  STR_PART(d, src, 2, 3);
  EXPECT_EQ(S(d), "cde");
  STR_PART(d, src, 4, 10);
  EXPECT_EQ(S(d), "ef");
  STR_PART(d, src, 10, 2);
  EXPECT_EQ(S(d), "");
  STR_PART(d, src, -1, -1);
  EXPECT_EQ(S(d), "");
  P in_place("abcdef");
  // The wanted bytes move down by one within the same buffer, so the copy has to cope with
  // overlapping ranges.
  STR_PART(in_place, in_place, 1, 3);
  EXPECT_EQ(S(in_place), "bcd");
  EXPECT_EQ(STR_LEN(src), 6);
  EXPECT_EQ(STR_LEN(nullptr), 0);

  P strip("a,b,,c,");
  STR_STRIP_CHAR(strip, ',');
  EXPECT_EQ(S(strip), "abc");

  Str255 c;
  STR_COPY(c, src);
  EXPECT_EQ(S(c), "abcdef");
  // A null source leaves the destination alone, unlike STR_C2P below, which empties it.
  STR_COPY(c, nullptr);
  EXPECT_EQ(S(c), "abcdef");
}

TEST(QxStrJoin, CleanupByFlags) {
  struct Case {
    std::string in;
    u32 flags;
    std::string want;
  };
  // As the rows show, 2 trims spaces and zero bytes at the end, 4 trims CR and LF there, 16 trims
  // leading spaces, 8 drops characters that are not word parts, and 1 capitalizes each letter that
  // follows a non-letter and lowers the others. The last row fixes an order: "hi there" gives
  // "Hithere", not "HiThere", so characters are dropped before the capitals are set. The row with
  // zero bytes passes its length, since the literal would otherwise end at the first of them.
  const Case cases[] = {
      {"  ab  ", 2 | 16, "ab"},
      {"  ab  ", 2, "  ab"},
      {"  ab  ", 16, "ab  "},
      {std::string("ab \0 \0", 6), 2, "ab"},
      {"ab\r\n \r", 4, "ab\r\n "},       // CR/LF only while the last is CR or LF
      {"ab\r\n \r", 4 | 2, "ab"},        // rules alternate until none matches
      {"\t\r\n ab\t", 32 | 64 | 128 | 16, "ab"},
      {"\tab", 16, "\tab"},
      {"a b_c-d!", 8, "abc-d"},
      {"hELLO o'neil", 1, "Hello O'Neil"},
      {"x2y mcDONALD", 1, "X2Y Mcdonald"},
      {"   ", 2, ""},
      {"  hi there ", 2 | 16 | 8 | 1, "Hithere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in + " / " + std::to_string(c.flags));
    P s(c.in);
    STR_CLEANUP_EXTENDED(s, c.flags);
    EXPECT_EQ(S(s), c.want);
  }
  STR_CLEANUP_EXTENDED(nullptr, 0xFF);
}

// ---------------------------------------------------------------- C strings

TEST(QxStrC, ConversionsAndJoins) {
  const std::string long_c(300, 'k');
  Str255 p;
  // The return value is the stored length after the cut, not the 300 characters of the source.
  EXPECT_EQ(STR_C2P(long_c.c_str(), p), 255);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(S(p), std::string(255, 'k'));
  EXPECT_EQ(STR_C2P(nullptr, p), 0);
  EXPECT_EQ(p[0], 0);

  char c[600] = "x";
  EXPECT_EQ(STR_P2C(P("hello"), c), 5);
  EXPECT_STREQ(c, "hello");
  STR_ADDP2C(c, P(" world"));
  EXPECT_STREQ(c, "hello world");
  STR_ADDC(c, "!");
  EXPECT_STREQ(c, "hello world!");
  STR_COPYC(c, "new");
  EXPECT_STREQ(c, "new");
  EXPECT_EQ(STR_LENC(c), 3);
  EXPECT_EQ(STR_LENC(nullptr), 0);

  // Case is folded first, so 'c' against 'D' decides the result. When one string is the start of
  // the other, the shorter one sorts first.
  EXPECT_EQ(STR_COMPAREC("abc", "ABD"), -1);
  EXPECT_EQ(STR_COMPAREC("ab", "AB"), 0);
  EXPECT_EQ(STR_COMPAREC("abc", "ab"), 1);
  EXPECT_EQ(STR_COMPAREC("\xE9t\xE9", "\xC9T\xC9"), 0);
}

// ---------------------------------------------------------------- Unicode

TEST(QxStrUnicode, BothWays) {
  struct Case {
    u8 byte;
    u16 uni;
  };
  // Bytes 0x80 to 0x9F follow Windows-1252, so 0x80 is U+20AC. 0x81 has no character there and
  // keeps its own value, as do the ASCII row and the rows from 0xA0 up.
  const Case cases[] = {
      {'A', 0x41},     {0x80, 0x20AC}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x9F, 0x0178},
      {0x81, 0x0081},  {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x99, 0x2122},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.byte));
    u8 s[2] = {1, c.byte};
    // Filled with nonzero units so that the zero checked in u[1] must have been written by the
    // call. The way back then stops at that zero, although it may read up to 4 units.
    u16 u[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_TRUE(STR_UNI_STR2UNI(s, u));
    EXPECT_EQ(u[0], c.uni);
    EXPECT_EQ(u[1], 0);
    Str255 back;
    EXPECT_TRUE(STR_UNI_UNI2STR(u, back, 4));
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], c.byte);
  }
}

TEST(QxStrUnicode, RefusesWhatDoesNotFit) {
  Str255 out = {3, 'o', 'l', 'd'};
  const u16 cjk[] = {'a', 0x4E2D, 0};
  // One character without a byte of its own fails the whole conversion and empties the output,
  // even though the 'a' before it would have fitted.
  EXPECT_FALSE(STR_UNI_UNI2STR(cjk, out, 3));
  EXPECT_EQ(out[0], 0);
  const u16 surrogate[] = {0xD83D, 0xDE00, 0};
  EXPECT_FALSE(STR_UNI_UNI2STR(surrogate, out, 3));

  // There is no terminating zero in this array, so the count alone ends the read. 256 characters
  // do not fit the length byte and are refused; 255 just fit.
  std::vector<u16> many(256, u16('x'));
  EXPECT_FALSE(STR_UNI_UNI2STR(many.data(), out, 256));
  EXPECT_TRUE(STR_UNI_UNI2STR(many.data(), out, 255));
  EXPECT_EQ(out[0], 255);

  const u16 stops[] = {'a', 'b', 0, 'c'};
  EXPECT_TRUE(STR_UNI_UNI2STR(stops, out, 4));
  EXPECT_EQ(S(out), "ab");
  EXPECT_TRUE(STR_UNI_UNI2STR(stops, out, 1));  // n limits the read
  EXPECT_EQ(S(out), "a");
  EXPECT_FALSE(STR_UNI_UNI2STR(nullptr, out, 1));

  u16 small[3];
  // The capacity includes the terminator, so 3 units hold two characters and a zero. The result is
  // false because text was lost, but what was written is still terminated.
  EXPECT_FALSE(STR_UNI_STR2UNI(P("abcd"), small, 3));
  EXPECT_EQ(small[0], 'a');
  EXPECT_EQ(small[1], 'b');
  EXPECT_EQ(small[2], 0);
  // The longest counted string needs 255 units plus the terminator, which is exactly this size.
  u16 full[256];
  EXPECT_TRUE(STR_UNI_STR2UNI(P(std::string(255, 'y')), full));
  EXPECT_EQ(full[254], 'y');
  EXPECT_EQ(full[255], 0);
}

TEST(QxStrUnicode, Utf8AtTheEdges) {
  const P s("caf\xE9 \x80");
  EXPECT_EQ(STR_TO_UTF8(s), "caf\xC3\xA9 \xE2\x82\xAC");
  Str255 back;
  EXPECT_TRUE(STR_FROM_UTF8("caf\xC3\xA9 \xE2\x82\xAC", back));
  EXPECT_EQ(S(back), S(s));
  // The three bytes of one character without a counterpart become a single '?'. Unlike
  // STR_UNI_UNI2STR, a false result here still leaves usable text, and overlong input is likewise
  // cut at 255 rather than dropped.
  EXPECT_FALSE(STR_FROM_UTF8("\xE4\xB8\xAD!", back));
  EXPECT_EQ(S(back), "?!");
  EXPECT_FALSE(STR_FROM_UTF8(std::string(300, 'a'), back));
  EXPECT_EQ(back[0], 255);
}

// ---------------------------------------------------------------- compare and search

TEST(QxStrCompare, OrderWithFolding) {
  struct Case {
    std::string a, b;
    s16 fold, exact;
  };
  // Folding clears bit 0x20 in a to z and in bytes from 0xE0 up: 0xE9 becomes 0xC9, and 0xFF
  // becomes 0xDF although the two are not a case pair. '[' and '{' also differ by that bit alone
  // but stay distinct. In the last row, folding compares 'A' with 'B' and gives -1, while the
  // exact bytes 0x61 and 0x42 give 1.
  const Case cases[] = {
      {"abc", "ABD", -1, 1},
      {"ab", "AB", 0, 1},
      {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"\xE9", "\xC9", 0, 1},        // é É fold together
      {"\xFF", "\xDF", 0, 1},        // ÿ and ß: the fold is a bit clear, not a table
      {"\xF7", "\xD7", 0, 1},
      {"\xBF", "\x9F", 1, 1},        // below 0xC0: no fold
      {"\xE9", "z", 1, 1},           // folded bytes compare unsigned
      {"[", "{", -1, -1},            // not letters: no fold
      {"a", "B", -1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(STR_COMPARE(P(c.a), P(c.b)), c.fold);
    // Swapping the arguments must flip the sign, which a sort relying on this order needs.
    EXPECT_EQ(STR_COMPARE(P(c.b), P(c.a)), -c.fold);
    EXPECT_EQ(STR_COMPARE_CASE(P(c.a), P(c.b)), c.exact);
    // c_str() loses nothing here because no row contains a zero byte.
    EXPECT_EQ(STR_COMPAREC(c.a.c_str(), c.b.c_str()), c.fold);
  }
  // A null string compares as an empty one.
  EXPECT_EQ(STR_COMPARE(nullptr, P("")), 0);
}

TEST(QxStrCompare, BeginEndAndSearch) {
  struct Begin {
    std::string prefix, text;
    s16 fold, exact;
  };
  // Zero means that the text starts with the prefix. Otherwise the sign runs opposite to
  // STR_COMPARE: "b" against "a" gives -1. A prefix longer than the text gives -1 as well.
  const Begin begins[] = {
      {"", "x", 0, 0},       {"ab", "ABC", 0, -1},  {"ab", "abc", 0, 0}, {"abc", "ab", -1, -1},
      {"b", "a", -1, -1},    {"a", "b", 1, 1},     {"\xE9", "\xC9t\xE9", 0, -1},
  };
  for (const Begin &c : begins) {
    SCOPED_TRACE(c.prefix + " begins " + c.text);
    EXPECT_EQ(STR_COMPARE_BEGIN(P(c.prefix), P(c.text)), c.fold);
    EXPECT_EQ(STR_COMPARE_BEGIN_CASE(P(c.prefix), P(c.text)), c.exact);
  }

  struct End {
    std::string suffix, text;
    s16 want;
  };
  // Here the sign follows the usual order, "a" against "b" giving -1, and a suffix longer than the
  // text gives 1. An empty suffix does not count as a match, whereas an empty prefix does.
  const End ends[] = {
      {"", "x", -1}, {"mov", "clip.MOV", 0}, {"xmov", "mov", 1}, {"a", "b", -1}, {"b", "a", 1},
      {"ac", "bc", -1},
  };
  for (const End &c : ends) {
    SCOPED_TRACE(c.suffix + " ends " + c.text);
    EXPECT_EQ(STR_COMPARE_END(P(c.suffix), P(c.text)), c.want);
  }

  struct EndCase {
    std::string a, b;
    s16 want;
  };
  // This one is symmetric in length: only as many trailing bytes as the shorter string has are
  // compared, so "abc" and "c" match either way round and an empty string matches "abc".
  const EndCase end_cases[] = {
      {"abc", "c", 0}, {"c", "abc", 0}, {"", "abc", 0}, {"abc", "", 0},
      {"abc", "C", 1}, {"C", "abc", -1}, {"xbc", "abc", 1},
  };
  for (const EndCase &c : end_cases) {
    SCOPED_TRACE(c.a + " end-case " + c.b);
    EXPECT_EQ(STR_COMPARE_END_CASE(P(c.a), P(c.b)), c.want);
  }

  struct In {
    std::string needle, hay;
    s16 fold, exact;
  };
  // Results are positions counted from 1, with 0 for not found, and an empty needle is found at 1.
  // "aab" in "aaaab" checks that a failed partial match resumes one place further on: the match at
  // 3 overlaps the failed tries at 1 and 2.
  const In ins[] = {
      {"B", "abc", 2, 0}, {"", "abc", 1, 1},   {"abcd", "abc", 0, 0}, {"c", "abc", 3, 3},
      {"bc", "abbc", 3, 3}, {"\xC9T", "caf\xE9t", 4, 0}, {"x", "", 0, 0},
      {"abc", "abc", 1, 1}, {"abc", "xxabc", 3, 3}, {"aab", "aaaab", 3, 3}, {"cd", "abc", 0, 0},
      {"Ab", "abAb", 1, 3},
  };
  for (const In &c : ins) {
    SCOPED_TRACE(c.needle + " in " + c.hay);
    EXPECT_EQ(STR_INSTR(P(c.needle), P(c.hay)), c.fold);
    EXPECT_EQ(STR_INSTR_CASE(P(c.needle), P(c.hay)), c.exact);
  }
}

// ---------------------------------------------------------------- numbers

TEST(QxStrNumbers, IntegersBothWays) {
  Str255 d;
  NUM_TO_STRING(0, d);
  EXPECT_EQ(S(d), "0");
  NUM_TO_STRING(-42, d);
  EXPECT_EQ(S(d), "-42");
  NUM_TO_STRING(INT64_MAX, d);
  EXPECT_EQ(S(d), "9223372036854775807");

  struct Case {
    std::string text;
    s32 want;
  };
  // Leading spaces and one sign are accepted, and reading ends at the first character that is not
  // a digit. In "- 5" that is the space right after the sign, hence 0. Values outside 32 bits stop
  // at the nearest limit instead of wrapping.
  const Case cases[] = {
      {"123", 123},         {"  -12ab", -12},          {"+7", 7},
      {"abc", 0},           {"", 0},                   {"12 34", 12},
      {"- 5", 0},           {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
      {"-2147483648", INT32_MIN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // 77 is not a wanted value in the table, so a call that fails to store its result is noticed
    // even where the answer is 0.
    s32 out = 77;
    EXPECT_EQ(STRING_TO_NUM(P(c.text), &out), c.want);
    EXPECT_EQ(out, c.want);
  }
  EXPECT_EQ(STRING_TO_NUM(P("5"), nullptr), 5);
}

TEST(QxStrNumbers, RealsRoundToTheirDecimals) {
  struct Case {
    double v;
    s8 decimals;
    u32 flags;
    std::string want;
  };
  // With flags 0, an exact tie such as 0.125 goes up to 0.13, while 2.675 is stored just below its
  // tie and goes down. Trailing zeros are dropped, so 0.096 rounds to 0.10 and prints "0.1". A
  // zero fraction prints one 0, as in "3.0", but a fraction that only rounds to zero keeps its
  // places: 0.001 gives "0.00" and 0.999 gives "1.00". Flag 1 asks for exponent form, padded on
  // the left to eight characters, and flag 2 picks the form by size.
  const Case cases[] = {
      {1.15, 2, 0, "1.15"},     // truncation gave 1.14
      {2.675, 2, 0, "2.67"},    // binary 2.67499...
      {0.125, 2, 0, "0.13"},
      {1.5, 2, 0, "1.5"},
      {1.05, 2, 0, "1.05"},
      {3.0, 2, 0, "3.0"},
      {2.0, 2, 0, "2.0"},
      {0.001, 2, 0, "0.00"},
      {-0.5, 2, 0, "-0.5"},
      {-1.15, 2, 0, "-1.15"},
      {0.096, 2, 0, "0.1"},     // rounding moves the leading zeros
      {0.999, 2, 0, "1.00"},    // carries into the integer part
      {19.996, 2, 0, "20.00"},
      {1.6, 0, 0, "2"},
      {7.25, 1, 0, "7.3"},
      {0.1, 3, 0, "0.1"},
      {123456.789, 3, 0, "123456.789"},
      {5e9, 2, 0, "5000000000.0"},
      {1234.5, 2, 1, "1.23e+03"},
      {1.0, 1, 1, " 1.0e+00"},
      {0.0, 2, 2, "0"},
      {5.25, 2, 2, "5.25"},
      {12345.0, 2, 2, "1.23e+04"},
      {0.001, 2, 2, "1.00e-03"},
      {0.011, 2, 2, "0.01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.v) + " d=" + std::to_string(c.decimals) + " f=" + std::to_string(c.flags));
    Str255 d;
    FLOAT_TO_PSTRING_X(c.v, d, c.decimals, c.flags);
    EXPECT_EQ(S(d), c.want);
  }
  Str255 d;
  FLOAT_TO_PSTRING(1.15, d);
  EXPECT_EQ(S(d), "1.15");
  FLOAT_TO_PSTRING_X(1e300, d, 2, 0);  // very large values are cut at 255, never overrun
  EXPECT_EQ(d[0], 255);
  FLOAT_TO_PSTRING_X(1.0 / 3, d, 100, 0);  // finer than a double holds: 22 decimals
  // "0." and 22 decimals make 24 characters. The next check compares only the first 14 decimals,
  // since the last ones lie beyond what a double can represent.
  EXPECT_EQ(d[0], 24);
  EXPECT_EQ(S(d).substr(0, 16), "0.33333333333333");
  // 127 is the largest s8, so this asks for the most decimals the parameter can carry.
  FLOAT_TO_PSTRING_X(-1.0 / 3, d, 127, 1);
  EXPECT_LT(d[0], 255);
  FLOAT_TO_PSTRING_X(1.0, nullptr, 2, 0);
}

TEST(QxStrNumbers, ReadingReals) {
  struct Case {
    std::string text;
    // The two readers differ in two ways. PSTRING_TO_FLOAT takes a comma or a point but ends at an
    // exponent, so "2.5e3" is 2.5; PSTRING_TO_FLOAT_X takes only a point but reads the exponent,
    // giving 2500, and ends "-1,5" at -1.
    double both, point_only;
  };
  const Case cases[] = {
      {"-1,5", -1.5, -1.0},
      {"12", 12, 12},
      {"1.05", 1.05, 1.05},
      {"0,25", 0.25, 0},
      {" -1,5", -1.5, -1.0},
      {"3.14159265358979", 3.14159265358979, 3.14159265358979},
      {"1.5 kg", 1.5, 1.5},
      {"abc", 0, 0},
      {"", 0, 0},
      {"-,5", -0.5, 0},
      {"6000000000.5", 6000000000.5, 6000000000.5},
      {"2.5e3", 2.5, 2500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(PSTRING_TO_FLOAT(P(c.text)), c.both);
    EXPECT_DOUBLE_EQ(PSTRING_TO_FLOAT_X(P(c.text)), c.point_only);
  }
}

TEST(QxStrNumbers, Hex) {
  // Only the first eight digits count. The rest are ignored and do not push the earlier ones out
  // at the top.
  EXPECT_EQ(HEX_STRING2LONG(P("1A2B3C4D5E")), 0x1A2B3C4Du);
  EXPECT_EQ(HEX_STRING2LONG(P("ff")), 0xFFu);
  EXPECT_EQ(HEX_STRING2LONG(P("1G")), 0x10u);  // a non-hex character counts as 0
  EXPECT_EQ(HEX_STRING2LONG(P("")), 0u);
  EXPECT_EQ(HEX_STRING2LONG(nullptr), 0u);

  const std::string digits = "0123456789abcdefABCDEF";
  // Indexes 0 to 15 are their own values. The capitals start at 16, so 'A' gives 16 - 6 = 10.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HEX_CHAR2NIBBLE(u8(digits[i])), i < 16 ? i : i - 6);
  EXPECT_EQ(HEX_CHAR2NIBBLE('g'), 0);
  // Only the low four bits are used: 0x1B gives the digit for 0xB.
  EXPECT_EQ(HEX_NIBBLE2CHAR(0x1B), 'b');
  EXPECT_EQ(HEX_NIBBLE2CHAR_UPPER(0xFB), 'B');

  Str255 d;
  HEX_BYTE2STRING(0x0A, d);
  EXPECT_EQ(S(d), "0a");
  HEX_WORD2STRING(0xBEEF, d);
  EXPECT_EQ(S(d), "beef");
  // The width is fixed by the type, so leading zeros are kept.
  HEX_WORD2STRING_UPPER(0x00EF, d);
  EXPECT_EQ(S(d), "00EF");
  HEX_LONG2STRING(0xDEADBEEF, d);
  EXPECT_EQ(S(d), "deadbeef");
  HEX_LONG2STRING_UPPER(0x1234ABCD, d);
  EXPECT_EQ(S(d), "1234ABCD");
  HEX_LONG2STRING(HEX_STRING2LONG(P("c0ffee00")), d);
  EXPECT_EQ(S(d), "c0ffee00");
}

TEST(QxStrNumbers, ByteSizes) {
  struct Case {
    u64 count;
    std::string want;
  };
  // The part after the point is the exact remainder, padded to 3, 6 or 9 digits and left out when
  // it is zero: 1,000,001 gives "1.000001 Mb". Gb is the largest unit, however big the count. Zero
  // is absent because its word comes from a string list, which qx_str_res_test.cpp covers.
  const Case decimal[] = {
      {1, "1 bytes"},
      {999, "999 bytes"},
      {1000, "1 Kb"},
      {1001, "1.001 Kb"},
      {1500, "1.500 Kb"},
      {2000, "2 Kb"},
      {999'999, "999.999 Kb"},
      {1'000'000, "1 Mb"},
      {1'000'001, "1.000001 Mb"},
      {999'999'999, "999.999999 Mb"},
      {1'000'000'000, "1 Gb"},
      {1'050'000'000, "1.050000000 Gb"},
      {UINT64_MAX, "18446744073.709551615 Gb"},
  };
  for (const Case &c : decimal) {
    SCOPED_TRACE(c.count);
    Str255 d;
    BYTECOUNT_TO_STRING(c.count, d);
    EXPECT_EQ(S(d), c.want);
  }
  // The rows from 1024 up fit one rule: divide by 1024 while the count is above 1,024,000, then
  // split the rest at the thousands. 2,000,000 becomes 1953 and prints "1.953 M", while 1,024,000
  // is not divided and prints "1024.000 k". UINT64_MAX takes five divisions to reach 16383, or
  // "16.383 E".
  const Case binary[] = {
      {0, "0 b"},
      {1023, "1023 b"},
      {1024, "1.024 k"},
      {1'024'000, "1024.000 k"},
      {1'024'001, "1.000 M"},
      {2'000'000, "1.953 M"},
      {u64(5) << 30, "5.120 G"},
      {u64(5) << 40, "5.120 T"},
      {UINT64_MAX, "16.383 E"},
  };
  for (const Case &c : binary) {
    SCOPED_TRACE(c.count);
    Str255 d;
    NUM_TO_BYTESIZESTRING(c.count, d);
    EXPECT_EQ(S(d), c.want);
  }
}

// ---------------------------------------------------------------- dumps

TEST(QxStrDump, MakeLine) {
  Str255 d;
  const u8 two[] = {0x41, 0x00};
  DUMP_MAKE_LINE(two, 2, d);
  // A line takes three characters for each byte's hex, one more space, then one for each byte's
  // text: 4 * 2 + 1 = 9 here. Bytes outside 0x20 to 0x7E show as a dot.
  EXPECT_EQ(S(d), "41 00  A.");
  const u8 mix[] = {'H', 'i', 0x7F, 0x20, 0xE9, 0x7E};
  DUMP_MAKE_LINE(mix, 6, d);
  EXPECT_EQ(S(d), "48 69 7F 20 E9 7E  Hi. .~");
  std::vector<u8> big(100, 0xAB);
  DUMP_MAKE_LINE(big.data(), 100, d);  // limited to what a counted string holds
  // 63 bytes give 253 characters; 64 would need 257, more than the length byte can hold.
  EXPECT_EQ(d[0], 4 * 63 + 1);
  DUMP_MAKE_LINE(nullptr, 4, d);
  EXPECT_EQ(d[0], 0);
}

// Collects what capture receives. It outlives each dump, so it has to be cleared before the next
// one is counted.
std::vector<std::string> gLines;
// A made-up address that is only compared in capture and must not be dereferenced. It shows that
// the window passed to DUMP_DATA reaches the writer unchanged.
QX_WINDOW *const kWindow = reinterpret_cast<QX_WINDOW *>(0x1000);
void capture(QX_WINDOW *w, ConstStringPtr line) {
  EXPECT_EQ(w, kWindow);
  gLines.push_back(S(line));
}

TEST(QxStrDump, DataGoesToTheWindowLineByLine) {
  QX_STR_SET_DUMP_WRITER(capture);
  std::vector<u8> data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = u8('a' + i);

  gLines.clear();
  DUMP_DATA(data.data(), 20, kWindow);
  // ASSERT rather than EXPECT, because the next lines index gLines and would read past its end if
  // lines were missing.
  ASSERT_EQ(gLines.size(), 3u);
  EXPECT_EQ(gLines[0], "Data 20 [0014] bytes \r");
  EXPECT_EQ(gLines[1], "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70  abcdefghijklmnop\r");
  EXPECT_EQ(gLines[2], "71 72 73 74  qrst\r");

  gLines.clear();
  DUMP_DATA(data.data(), 16, kWindow);
  // A full last line must not be followed by an empty one: 16 bytes give the header and one line.
  EXPECT_EQ(gLines.size(), 2u);

  gLines.clear();
  std::vector<u8> large(70000);
  DUMP_DATA(large.data(), 70000, kWindow);
  // 70000 / 16 is exactly 4375 lines after the header. The size also exceeds 65535, so a 16-bit
  // counter would fall short. In hex it is 11170, of which the header shows the last four digits.
  ASSERT_EQ(gLines.size(), 1u + 4375u);
  EXPECT_EQ(gLines[0], "Data 70000 [1170] bytes \r");

  gLines.clear();
  // A length of zero still writes the header, whereas a negative length, null data or a null
  // window writes nothing at all.
  DUMP_DATA(data.data(), 0, kWindow);
  EXPECT_EQ(gLines, std::vector<std::string>{"Data 0 [0000] bytes \r"});

  gLines.clear();
  DUMP_DATA(data.data(), -5, kWindow);
  DUMP_DATA(nullptr, 5, kWindow);
  DUMP_DATA(data.data(), 5, nullptr);
  EXPECT_TRUE(gLines.empty());
  // The writer stays installed until replaced, so without this a later dump would still end up in
  // capture.
  QX_STR_SET_DUMP_WRITER(nullptr);
}

// ---------------------------------------------------------------- string lists

std::vector<u8> str_list(const std::vector<std::string> &items) {
  std::vector<u8> b = {u8(items.size() >> 8), u8(items.size())};
  for (const std::string &s : items) {
    b.push_back(u8(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

TEST(QxStrList, ReadsOnlyInsideTheBlock) {
  const std::vector<u8> list = str_list({"zero bytes", "", "third"});
  Str255 d;
  EXPECT_EQ(STR_LIST_COUNT(list.data(), list.size()), 3);
  EXPECT_TRUE(STR_LIST_GET(list.data(), list.size(), 1, d));
  EXPECT_EQ(S(d), "zero bytes");
  EXPECT_TRUE(STR_LIST_GET(list.data(), list.size(), 2, d));
  EXPECT_EQ(S(d), "");
  EXPECT_TRUE(STR_LIST_GET(list.data(), list.size(), 3, d));
  EXPECT_EQ(S(d), "third");
  EXPECT_FALSE(STR_LIST_GET(list.data(), list.size(), 0, d));
  EXPECT_FALSE(STR_LIST_GET(list.data(), list.size(), 4, d));
  EXPECT_FALSE(STR_LIST_GET(list.data(), list.size(), -1, d));

  // A length byte that runs past the block, and a count larger than the strings held.
  std::vector<u8> cut = list;
  // Removes the final 'd', so "third" claims 5 bytes with only 4 left. That string must fail and
  // clear the output, while the strings before it stay readable.
  cut.pop_back();
  d[0] = 9;
  EXPECT_FALSE(STR_LIST_GET(cut.data(), cut.size(), 3, d));
  EXPECT_EQ(d[0], 0);
  EXPECT_TRUE(STR_LIST_GET(cut.data(), cut.size(), 1, d));
  std::vector<u8> claims = list;
  // Byte 1 is the low half of the count, so the list now claims 200 strings but holds 3. Index 4
  // passes the count and has to be stopped by the end of the block.
  claims[1] = 200;
  EXPECT_FALSE(STR_LIST_GET(claims.data(), claims.size(), 4, d));
  EXPECT_FALSE(STR_LIST_GET(claims.data(), claims.size(), 200, d));
  const u8 one_byte[] = {0};
  EXPECT_EQ(STR_LIST_COUNT(one_byte, 1), 0);
  EXPECT_FALSE(STR_LIST_GET(one_byte, 1, 1, d));
  EXPECT_FALSE(STR_LIST_GET(nullptr, 10, 1, d));
}

// ---------------------------------------------------------------- input format

u8 dot_separator() { return '.'; }

TEST(QxStrFormat, Patterns) {
  struct Case {
    std::string pattern, text;
    bool fix;
    bool want;
    std::string text_after;
  };
  // A number after '#' is a length for %N, %M and %T, a value for %D and %V, and a letter range
  // for %A; a reversed or incomplete range fails. So "%v#1-12" refuses 13 but "%N#2-2" refuses
  // "123" for its length. Codes and literals ignore case, and an unknown code or a lone '%' at the
  // end fails. The whole text must be used up. Trailing spaces are removed even without fix, while
  // inner ones are only skipped unless fix is set.
  const Case cases[] = {
      {"%N#2-2%S%N#2-2", "12-05", false, true, "12-05"},
      {"%N#2-2%S%N#2-2", "123-05", false, false, "123-05"},
      {"%N#2-2%S%N#2-2", "12/05", false, true, "12/05"},
      {"%D#1-5", "7", false, false, "7"},
      {"%D#1-5", "3", false, true, "3"},
      {"%v#1-12%s%v#1-31%s%n#4-4", "12/31/2024", false, true, "12/31/2024"},
      {"%v#1-12%s%v#1-31%s%n#4-4", "13/01/2024", false, false, "13/01/2024"},
      {"%v#1-12%s%v#1-31%s%n#4-4", "1-0/2024", false, false, "1-0/2024"},
      {"%V#1-31", "0", false, false, "0"},
      {"%V", "99999999999999999999999", false, true, "99999999999999999999999"},
      {"%A#A-C", "b", false, true, "b"},
      {"%A#A-C", "d", false, false, "d"},
      {"%A#a-c", "B", false, true, "B"},
      {"%A#C-A", "b", false, false, "b"},
      {"%A#1-3", "b", false, false, "b"},
      {"%a%a", "x1", false, false, "x1"},
      {"%%", "%", false, true, "%"},
      {"%%", "x", false, false, "x"},
      {"%B%B", "10", false, true, "10"},
      {"%B", "2", false, false, "2"},
      {"%H%H", "fA", false, true, "fA"},
      {"%O", "8", false, false, "8"},
      {"%W%W", "-z", false, true, "-z"},
      {"%W", "_", false, false, "_"},
      {"%M#2-3", "ab-", false, true, "ab-"},
      {"%M#2-3", "abcd", false, false, "abcd"},
      {"%M", "a!", false, false, "a!"},
      {"%N", "12a", false, false, "12a"},
      {"%N#3-1", "12", false, false, "12"},
      {"%N#1", "1", false, false, "1"},
      {"%T", "o'neil x_y", false, true, "o'neil x_y"},
      {"%T#1-3", "abcd", false, false, "abcd"},
      {"%X", "a", false, false, "a"},
      {"ab%", "ab", false, false, "ab"},
      {"ABC", "abc", false, true, "abc"},
      {"abc", "ab", false, false, "ab"},
      {"ab", "abc", false, false, "abc"},
      {"12", "12   ", false, true, "12"},           // trailing spaces go first
      {"ab", "a b", false, true, "a b"},            // excess space stepped over
      {"ab", "a b", true, true, "ab"},              // or deleted
      {"%N-%N", "12 - 34", true, true, "12-34"},
      {"%N-%N", " 12-34", true, true, "12-34"},
      {"a b", "ab", false, false, "ab"},
      {"", "x", false, false, "x"},
      {"%N", "   ", false, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern + " : '" + c.text + "'" + (c.fix ? " fix" : ""));
    // Not const, because the check may edit the text it is given; text_after verifies that edit
    // even where the match fails.
    P text(c.text);
    EXPECT_EQ(bool(STR_HAS_VALID_FORMAT(P(c.pattern), text, c.fix)), c.want);
    EXPECT_EQ(S(text), c.text_after);
  }
  P t("1");
  EXPECT_FALSE(STR_HAS_VALID_FORMAT(nullptr, t, false));
  EXPECT_FALSE(STR_HAS_VALID_FORMAT(P("%N"), nullptr, false));
}

TEST(QxStrFormat, DateSeparatorComesFromTheDateModule) {
  QX_STR_SET_DATE_SEP_PROC(dot_separator);
  P dotted("31.12"), slashed("31/12"), dashed("31-12");
  // The installed procedure replaces '/', which the table above accepts for %S while none is set.
  // '-' passes either way.
  EXPECT_TRUE(STR_HAS_VALID_FORMAT(P("%N%S%N"), dotted, false));
  EXPECT_FALSE(STR_HAS_VALID_FORMAT(P("%N%S%N"), slashed, false));
  EXPECT_TRUE(STR_HAS_VALID_FORMAT(P("%N%S%N"), dashed, false));
  // Back to the default, since Patterns relies on '/' being accepted and may run after this test
  // when the order is shuffled.
  QX_STR_SET_DATE_SEP_PROC(nullptr);
}

}  // namespace
