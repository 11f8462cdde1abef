// The text engine: wrapping and line heights, caret movement and editing keys, clicks with
// shift extension, insert and delete, cut, copy and plain or styled paste through the scrap,
// style runs, scrolling the caret into view (sideways on a line that ends only at returns), the
// highlight region, and what it draws: text, colours, the selection, the blinking caret, and
// nothing outside the view rectangle.
#include "textedit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "text.h"

namespace {

// Channels run from 0 to 65535. White is both the colour SetUp erases with and the one Ink takes
// as blank, so the two uses must stay the same.
constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kRed{65535, 0, 0};
// The column and line arithmetic in the tests rests on these two numbers, so it holds only while
// SetUp selects size 9.
constexpr s16 kW = 6;       // advance of the built-in font at size 9
constexpr s16 kLine = 10;   // its line height at size 9
// The records stand off the port's top left corner, which leaves a margin where stray drawing can
// be looked for.
constexpr s16 kLeft = 10, kTop = 5;

bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Each test runs in a fresh fixture: a test clock, two fonts, an offscreen world as the current
// port and an empty scrap. Make builds records there and remembers them for TearDown, while Pixel
// and Ink read back what they drew. A test that made another port current would have to restore
// this one before using those helpers.
class Engine : public ::testing::Test {
 protected:
  // The order matters: the fonts are installed before GetFNum looks one up, and the world is made
  // current before colours, erasing and text settings, since those calls act on the current port.
  void SetUp() override {
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    TEXT_TEST_INSTALL({"Geneva", "Monaco"});
    GetFNum(QXP("Geneva"), &geneva_);
    // A Rect lists top, left, bottom, right, so the world is 120 pixels high and 200 wide.
    Rect r{0, 0, 120, 200};
    ASSERT_EQ(NewGWorld(&world_, 32, &r, nullptr, nullptr, 0), noErr);
    SetGWorld(world_, nullptr);
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    EraseRect(&r);
    TextFont(geneva_);
    TextSize(9);
    TextFace(0);
    // The scrap belongs to no record and would outlive a test, so it is emptied here and again in
    // TearDown.
    TESetScrapLength(0);
  }
  void TearDown() override {
    // Records go first, while the world they refer to still exists.
    for (TEHandle te : made_) TEDispose(te);
    TESetScrapLength(0);
    // The world stops being the current port before it is disposed of, so that nothing is left
    // pointing at it.
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(world_);
    TEXT_TEST_REMOVE();
    CLK_TEST_REMOVE();
  }
  // A record whose destination is `chars` characters wide and whose view is `lines` lines high.
  TEHandle Make(const std::string &text, s16 chars = 30, s16 lines = 8) {
    // With the defaults this is top 5, left 10, bottom 85, right 190. Zero `chars` gives a
    // destination of no width, which the wrapping test uses.
    Rect dest{kTop, kLeft, s16(kTop + lines * kLine), s16(kLeft + chars * kW)};
    Rect view = dest;
    TEHandle te = TEStyleNew(&dest, &view);
    // TearDown disposes of whatever is listed here, so a test must not dispose of a record it got
    // from Make.
    made_.push_back(te);
    // Setting the text leaves the caret at its end, so a test that types without selecting first
    // appends.
    TESetText(text.data(), s32(text.size()), te);
    return te;
  }
  // The length comes from the record and not from a terminator. The result is a copy, so later
  // edits do not change it.
  static std::string Text(TEHandle te) { return std::string(reinterpret_cast<const char *>(TEGetText(te)), size_t(te->teLength)); }
  // Gives the offset of each line's first character, in line order. A last line that is empty
  // starts at the text's length.
  static std::vector<s32> Starts(TEHandle te) {
    std::vector<s32> out;
    for (const TE_LINE &l : te->lines) out.push_back(l.start);
    return out;
  }
  // Aims one pixel into the character's cell, in its left half, so a click rounds to the boundary
  // before `column`. At(2, 0) is v 7, h 23, where the cell spans 22 to 28. It assumes that every
  // line above is kLine high.
  static Point At(s32 column, s32 line) { return Point{s16(kTop + line * kLine + 2), s16(kLeft + column * kW + 1)}; }
  static RGBColor Pixel(s16 h, s16 v) {
    RGBColor c;
    GetCPixel(h, v, &c);
    return c;
  }
  // Pixels in the rectangle that are not white.
  static int Ink(Rect r) {
    int n = 0;
    for (s16 v = r.top; v < r.bottom; ++v)
      for (s16 h = r.left; h < r.right; ++h) n += !Same(Pixel(h, v), kWhite);
    return n;
  }
  GWorldPtr world_ = nullptr;
  s16 geneva_ = 0;
  std::vector<TEHandle> made_;
};

struct WrapCase {
  const char *name;
  std::string text;
  // Width of the destination in characters, passed on to Make.
  s16 chars;
  std::vector<s32> starts;
};

TEST_F(Engine, LinesBreakAtSpacesReturnsAndInsideWordsWiderThanTheDestination) {
  // At 8 characters "hello world" breaks after its space, so the second line starts at 6. In "a
  // b" the three spaces stay on the first line although only one fits in 2 characters, so the next
  // line starts at 4. With no width at all a line still takes one character, without which
  // wrapping could not advance.
  const WrapCase cases[] = {
      {"fits on one line", "hello world", 20, {0}},
      {"breaks after the last space that fits", "hello world", 8, {0, 6}},
      {"a word wider than the destination is broken", "abcdefghij", 4, {0, 4, 8}},
      {"returns end lines", "ab\rcd", 20, {0, 3}},
      {"a closing return leaves an empty last line", "ab\r", 20, {0, 3}},
      {"spaces hang at the end of a line", "a   b", 2, {0, 4}},
      {"an empty text is one line", "", 20, {0}},
      {"a destination narrower than a character holds one per line", "abc", 0, {0, 1, 2}},
  };
  for (const WrapCase &c : cases) {
    SCOPED_TRACE(c.name);
    TEHandle te = Make(c.text, c.chars);
    EXPECT_EQ(Starts(te), c.starts);
    EXPECT_EQ(te->nLines, s32(c.starts.size()));
    // TEGetHeight takes the last line first and counts lines from 1. All the text is size 9 here,
    // so the sum is a plain multiple.
    EXPECT_EQ(TEGetHeight(te->nLines, 1, te), s32(c.starts.size()) * kLine);
  }
}

TEST_F(Engine, ALineIsAsHighAsItsTallestStyleAndHeightsAddUp) {
  TEHandle te = Make("ab\rcd ef");
  // Only doSize is passed below, so the zero font and face in this record are not applied.
  TextStyle big{0, 0, 18, kBlack};
  // Offsets 3 to 5 are "cd". The rest of the second line stays at size 9, so its height has to
  // come from the larger of two styles.
  TESetSelect(3, 5, te);
  TESetStyle(doSize, &big, false, te);
  ASSERT_EQ(te->nLines, 2);
  EXPECT_EQ(te->lines[0].height, kLine);
  EXPECT_EQ(te->lines[1].height, 20);  // 14 ascent, 4 descent, 2 leading at size 18
  EXPECT_EQ(te->lines[1].ascent, 14);
  EXPECT_EQ(TEGetHeight(1, 1, te), kLine);
  EXPECT_EQ(TEGetHeight(2, 2, te), 20);
  EXPECT_EQ(TEGetHeight(2, 1, te), 30);
  EXPECT_EQ(TEGetHeight(1, 2, te), 30) << "the line numbers may come in either order";
  EXPECT_EQ(TEGetHeight(99, 1, te), 30) << "line numbers are clamped";
  s16 height = 0, ascent = 0;
  // Offset 4 is the "d" in the enlarged run. The style pointer may be null when only the measures
  // are wanted.
  TEGetStyle(4, nullptr, &height, &ascent, te);
  EXPECT_EQ(height, 20);
  EXPECT_EQ(ascent, 14);
}

struct KeyCase {
  const char *name;
  std::string text;
  // The selection before the first key; equal offsets mean a caret.
  s32 selStart, selEnd;
  std::vector<s16> keys;
  std::string after;
  s32 caretStart, caretEnd;
};

TEST_F(Engine, KeysTypeDeleteAndMoveTheCaret) {
  // Codes 28 to 31 are left, right, up and down. For up and down the column counts from the line's
  // start: offset 4 in "ab\rcd" is column 1 of the line starting at 3, so up lands on 1. In
  // "abcd\ra" the second line starts at 5 and holds one character, so column 3 is cut back to
  // offset 6.
  const KeyCase cases[] = {
      {"backspace deletes before the caret", "abc", 3, 3, {8}, "ab", 2, 2},
      {"backspace at the start does nothing", "abc", 0, 0, {8}, "abc", 0, 0},
      {"backspace deletes the selection", "abcd", 1, 3, {8}, "ad", 1, 1},
      {"forward delete deletes after the caret", "abc", 1, 1, {6}, "ac", 1, 1},
      {"forward delete at the end does nothing", "abc", 3, 3, {6}, "abc", 3, 3},
      {"delete (127) deletes forward too", "abc", 0, 0, {127}, "bc", 0, 0},
      {"typing replaces the selection", "abc", 1, 2, {'x'}, "axc", 2, 2},
      {"return and tab are typed", "ab", 2, 2, {13, 9, 'c'}, "ab\r\tc", 5, 5},
      {"other control keys are not text", "ab", 1, 1, {3, 27, 1, 4}, "ab", 1, 1},
      {"left collapses a selection to its start", "abc", 1, 2, {28}, "abc", 1, 1},
      {"right collapses a selection to its end", "abc", 1, 2, {29}, "abc", 2, 2},
      {"left stops at the start", "abc", 0, 0, {28}, "abc", 0, 0},
      {"right stops at the end", "abc", 3, 3, {29}, "abc", 3, 3},
      {"up keeps the column", "ab\rcd", 4, 4, {30}, "ab\rcd", 1, 1},
      {"down keeps the column", "ab\rcd", 1, 1, {31}, "ab\rcd", 4, 4},
      {"up on the first line goes to the start", "ab\rcd", 1, 1, {30}, "ab\rcd", 0, 0},
      {"down on the last line goes to the end", "ab\rcd", 4, 4, {31}, "ab\rcd", 5, 5},
      {"down onto a shorter line stops at its end", "abcd\ra", 3, 3, {31}, "abcd\ra", 6, 6},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    TEHandle te = Make(c.text);
    // Needed for each case, because Make leaves the caret at the end of the text.
    TESetSelect(c.selStart, c.selEnd, te);
    for (s16 k : c.keys) TEKey(k, te);
    EXPECT_EQ(Text(te), c.after);
    EXPECT_EQ(te->selStart, c.caretStart);
    EXPECT_EQ(te->selEnd, c.caretEnd);
  }
}

TEST_F(Engine, AClickPlacesTheCaretAtTheNearestBoundaryAndShiftExtends) {
  TEHandle te = Make("hello world\rsecond");
  TEClick(At(2, 0), false, te);
  EXPECT_EQ(te->selStart, 2);
  EXPECT_EQ(te->selEnd, 2);
  // Four pixels into a cell six wide is past its middle, so the caret goes after the character at
  // offset 2.
  TEClick(Point{s16(kTop + 2), s16(kLeft + 2 * kW + 4)}, false, te);
  EXPECT_EQ(te->selStart, 3) << "past the middle of a character is after it";
  // The shift clicks give 3 to 8, then 3 to 5, then 0 to 5. A point after the start moves the end,
  // and a point before the start moves the start while the end stays. The first click is therefore
  // no fixed pivot, which would have given 0 to 3 at the last step.
  TEClick(At(8, 0), true, te);
  EXPECT_EQ(te->selStart, 3);
  EXPECT_EQ(te->selEnd, 8);
  TEClick(At(5, 0), true, te);
  EXPECT_EQ(te->selEnd, 5) << "extending inside the selection moves its end";
  TEClick(At(0, 0), true, te);
  EXPECT_EQ(te->selStart, 0);
  EXPECT_EQ(te->selEnd, 5);
  // The return sits at offset 11. Offset 12 would already be the start of the next line.
  TEClick(At(25, 0), false, te);
  EXPECT_EQ(te->selStart, 11) << "right of a line: before its return";
  TEClick(At(3, 7), false, te);
  EXPECT_EQ(te->selStart, 15) << "below the text: on the last line";
  EXPECT_EQ(TEGetOffset(At(3, 1), te), 15);
  // The point's v is not the top of the line but 7 pixels below it: 5 + 10 + 7 = 22.
  Point p = TEGetPoint(15, te);
  EXPECT_EQ(p.h, kLeft + 3 * kW);
  EXPECT_EQ(p.v, kTop + kLine + 7);
}

TEST_F(Engine, InsertGoesBeforeTheSelectionAndDeleteRemovesIt) {
  TEHandle te = Make("abcdef");
  TESetSelect(2, 4, te);
  // Inserting two characters at 2 shifts the selection from 2..4 to 4..6, so "cd" is still
  // selected and is what TEDelete removes.
  TEInsert("XY", 2, te);
  EXPECT_EQ(Text(te), "abXYcdef");
  EXPECT_EQ(te->selStart, 4);
  EXPECT_EQ(te->selEnd, 6);
  TEDelete(te);
  EXPECT_EQ(Text(te), "abXYef");
  EXPECT_EQ(te->selStart, 4);
  // The text is now six long, so 10 becomes 6 and -3 becomes 0, and the two are then put in order.
  TESetSelect(10, -3, te);
  EXPECT_EQ(te->selStart, 0) << "offsets are clamped and ordered";
  EXPECT_EQ(te->selEnd, 6);
  TESetText("new", 3, te);
  EXPECT_EQ(Text(te), "new");
  EXPECT_EQ(te->selStart, 3) << "a new text puts the caret at its end";
}

TEST_F(Engine, CutAndCopyFillTheScrapAndPastesTakeItPlainOrStyled) {
  TEHandle from = Make("plain BOLD");
  TextStyle boldRed{0, bold, 0, kRed};
  TESetSelect(6, 10, from);
  TESetStyle(doFace | doColor, &boldRed, false, from);
  TECopy(from);
  ASSERT_EQ(TEGetScrapLength(), 4);
  // The scrap is a handle to bytes without a terminator, so the length has to be given.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(*TEScrapHandle()), 4), "BOLD");

  TEHandle plain = Make("x");
  TEPaste(plain);
  EXPECT_EQ(Text(plain), "xBOLD");
  TextStyle s{};
  // Offset 2 is the "O", inside the pasted word, which starts at 1.
  TEGetStyle(2, &s, nullptr, nullptr, plain);
  EXPECT_EQ(s.tsFace, 0) << "a plain paste takes the style of the insertion point";
  EXPECT_TRUE(Same(s.tsColor, kBlack)) << "uncoloured text reports the port's colour";

  TEHandle styled = Make("x");
  // The earlier plain paste left the scrap as it was, so the same "BOLD" is pasted again, this
  // time with its styles.
  TEStylePaste(styled);
  EXPECT_EQ(Text(styled), "xBOLD");
  TEGetStyle(2, &s, nullptr, nullptr, styled);
  EXPECT_EQ(s.tsFace, bold);
  EXPECT_TRUE(Same(s.tsColor, kRed));
  TEGetStyle(0, &s, nullptr, nullptr, styled);
  EXPECT_EQ(s.tsFace, 0) << "text before the paste keeps its style";

  TESetSelect(0, 5, from);
  TECut(from);
  EXPECT_EQ(Text(from), " BOLD");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(*TEScrapHandle()), size_t(TEGetScrapLength())), "plain");
  // A caret without a selection; the five bytes of "plain" from the cut must survive the copy.
  TESetSelect(2, 2, from);
  TECopy(from);
  EXPECT_EQ(TEGetScrapLength(), 5) << "copying nothing keeps what the scrap holds";
  TESetScrapLength(0);
  TEStylePaste(styled);
  EXPECT_EQ(Text(styled), "xBOLD") << "an empty scrap pastes nothing";
}

struct StyleCase {
  const char *name;
  s16 mode;
  // Filled with values for fields the mode does not name as well, so that a field applied by
  // mistake shows up.
  TextStyle with;
  s16 font, face, size;
  bool red;
};

TEST_F(Engine, SetStyleChangesWhatTheModeNamesOverTheSelectionOnly) {
  s16 monaco = 0;
  GetFNum(QXP("Monaco"), &monaco);
  // The base is Geneva, plain, size 9, black. Adding size 3 to 9 gives 12, whereas doSize would
  // have set 3.
  const StyleCase cases[] = {
      {"font", doFont, {monaco, bold, 24, kRed}, monaco, 0, 9, false},
      {"face", doFace, {monaco, bold | italic, 24, kRed}, geneva_, bold | italic, 9, false},
      {"size", doSize, {monaco, bold, 24, kRed}, geneva_, 0, 24, false},
      {"colour", doColor, {monaco, bold, 24, kRed}, geneva_, 0, 9, true},
      {"added size", addSize, {0, 0, 3, kRed}, geneva_, 0, 12, false},
      {"toggled face is added when some lack it", doFace | doToggle, {0, underline, 0, kRed}, geneva_, underline, 9, false},
      {"everything", doAll, {monaco, italic, 12, kRed}, monaco, italic, 12, true},
  };
  for (const StyleCase &c : cases) {
    SCOPED_TRACE(c.name);
    TEHandle te = Make("abcdef");
    TESetSelect(1, 4, te);
    TESetStyle(c.mode, &c.with, false, te);
    TextStyle s{};
    // Offset 2 lies inside the selection 1..4, and offset 4, read further down, is the first
    // character after it.
    TEGetStyle(2, &s, nullptr, nullptr, te);
    EXPECT_EQ(s.tsFont, c.font);
    EXPECT_EQ(s.tsFace, c.face);
    EXPECT_EQ(s.tsSize, c.size);
    EXPECT_EQ(Same(s.tsColor, kRed), c.red);
    TEGetStyle(4, &s, nullptr, nullptr, te);
    EXPECT_EQ(s.tsSize, 9) << "past the selection nothing changed";
    EXPECT_EQ(s.tsFace, 0);
  }
  TEHandle te = Make("abc");
  TextStyle u{0, underline, 0, kBlack};
  TESetSelect(0, 3, te);
  // The first toggle adds the underline because no character has it; the second finds it on all
  // three and takes it off.
  TESetStyle(doFace | doToggle, &u, false, te);
  TESetStyle(doFace | doToggle, &u, false, te);
  TextStyle s{};
  TEGetStyle(1, &s, nullptr, nullptr, te);
  EXPECT_EQ(s.tsFace, 0) << "toggling a face every character has removes it";
}

TEST_F(Engine, AStyleSetAtTheCaretIsWhatTypingGetsNext) {
  TEHandle te = Make("ab");
  TextStyle big{0, bold, 18, kBlack};
  // The caret stands at 2 with nothing selected, so no existing character changes. The style waits
  // for the next key: "c" gets it, and "d" takes it on from "c".
  TESetStyle(doFace | doSize, &big, false, te);
  TEKey('c', te);
  TEKey('d', te);
  TextStyle s{};
  TEGetStyle(2, &s, nullptr, nullptr, te);
  EXPECT_EQ(s.tsFace, bold);
  EXPECT_EQ(s.tsSize, 18);
  TEGetStyle(3, &s, nullptr, nullptr, te);
  EXPECT_EQ(s.tsSize, 18) << "typing goes on in the style before the caret";
  TEGetStyle(0, &s, nullptr, nullptr, te);
  EXPECT_EQ(s.tsSize, 9);
  EXPECT_EQ(te->lines[0].height, 20);
}

TEST_F(Engine, AutoViewScrollsTheCaretIntoViewAndScrollMovesTheText) {
  TEHandle te = Make("", 30, 3);
  TEAutoView(true, te);
  // Five returns make six lines in a view of three, so the text moves up three lines and
  // destRect.top goes from 5 to -25. Scrolling is read from destRect throughout.
  for (int i = 0; i < 5; ++i) TEKey(13, te);
  EXPECT_EQ(te->nLines, 6);
  EXPECT_EQ(te->destRect.top, kTop - 3 * kLine) << "the caret's line is the last one in view";
  TESetSelect(0, 0, te);
  TESelView(te);
  EXPECT_EQ(te->destRect.top, kTop);
  // A negative amount moves the text up.
  TEScroll(0, -kLine, te);
  EXPECT_EQ(te->destRect.top, kTop - kLine);
  TEHandle fixed = Make("", 30, 3);
  for (int i = 0; i < 5; ++i) TEKey(13, fixed);
  EXPECT_EQ(fixed->destRect.top, kTop) << "without auto view nothing scrolls";
}

TEST_F(Engine, ARecordOfReturnsOnlyKeepsItsLineAndScrollsItSidewaysToTheCaret) {
  TEHandle te = Make("", 5, 1);  // room for the caret: 5 characters less one pixel
  // A negative crOnly turns wrapping off, so only returns end lines.
  te->crOnly = -1;
  TEAutoView(true, te);
  TEActivate(te);
  // The caret is one pixel wide and drawn just left of its point, which here is 10 + 30 - 1 = 39.
  // Ten characters take 60 pixels, so the destination's left edge ends up at 39 - 60 = -21.
  const s16 right = s16(kLeft + 5 * kW - 1);  // the caret's furthest place
  for (char c : std::string("abcdefghij")) TEKey(c, te);
  EXPECT_EQ(Starts(te), std::vector<s32>{0}) << "no wrap at the destination's width";
  EXPECT_EQ(TEGetPoint(10, te).h, right) << "the caret at the view's right edge";
  EXPECT_EQ(te->destRect.top, kTop) << "nothing scrolls up or down";
  EXPECT_EQ(te->destRect.right - te->destRect.left, 5 * kW) << "the destination moves as a whole";
  const Rect caret{kTop, s16(right - 1), s16(kTop + kLine), right};
  EXPECT_EQ(Ink(caret), kLine) << "the caret drawn";
  EXPECT_EQ(Ink(Rect{0, 0, 120, kLeft}), 0) << "nothing drawn left of the view";
  EXPECT_EQ(Ink(Rect{s16(kTop + kLine), 0, 120, 200}), 0) << "nothing drawn below its line";

  struct Step {
    const char *name;
    s16 key;
    int times;
    s16 left;  // the destination's left edge after the keys
  };
  // The steps run on from one another on the same record. After three deletions seven characters
  // take 42 pixels and the left edge is -3. After three more, four take 24 pixels, which fit, so
  // the line returns to rest even though the caret would already be in view.
  const Step steps[] = {
      {"left to the start: the line comes back to rest", kTE_KEY_LEFT, 10, kLeft},
      {"right to the end: scrolled again", kTE_KEY_RIGHT, 10, s16(right - 10 * kW)},
      {"deleting from the end: the line's end stays at the edge", kTE_KEY_BACKSPACE, 3, s16(right - 7 * kW)},
      {"a text that fits again stands at rest", kTE_KEY_BACKSPACE, 3, kLeft},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < s.times; ++i) TEKey(s.key, te);
    EXPECT_EQ(te->destRect.left, s.left);
    EXPECT_GE(TEGetPoint(te->selEnd, te).h, kLeft);
    EXPECT_LE(TEGetPoint(te->selEnd, te).h, right);
  }

  // Returns still end lines.
  TESetText("ab\rcd", 5, te);
  EXPECT_EQ(Starts(te), (std::vector<s32>{0, 3}));

  // A long text set while out of focus shows its caret as the record comes into focus.
  TEDeactivate(te);
  // Auto view is still on, yet without focus the long text stays at rest; the scroll happens in
  // TEActivate.
  TESetText("abcdefghij", 10, te);
  EXPECT_EQ(te->destRect.left, kLeft);
  TEActivate(te);
  EXPECT_EQ(TEGetPoint(10, te).h, right);

  // A record that wraps never scrolls sideways.
  TEHandle wraps = Make("", 5, 1);
  TEAutoView(true, wraps);
  for (char c : std::string("abcdefghij")) TEKey(c, wraps);
  EXPECT_EQ(Starts(wraps), (std::vector<s32>{0, 5}));
  EXPECT_EQ(wraps->destRect.left, kLeft);
}

TEST_F(Engine, TheHighlightRegionCoversTheSelectionLineByLine) {
  TEHandle te = Make("abcdef\rghij");
  RgnHandle rgn = NewRgn();
  EXPECT_EQ(TEGetHiliteRgn(rgn, te), noErr);
  EXPECT_TRUE(EmptyRgn(rgn)) << "no selection, no region";
  // The selection takes "cdef" and the return on the first line and "gh" on the second. Because it
  // runs on past the first line's end, that part reaches the right edge.
  TESetSelect(2, 9, te);
  EXPECT_EQ(TEGetHiliteRgn(rgn, te), noErr);
  Rect b;
  GetRegionBounds(rgn, &b);
  EXPECT_EQ(b.top, kTop);
  EXPECT_EQ(b.bottom, kTop + 2 * kLine);
  EXPECT_EQ(b.left, kLeft);  // the second line starts at the left edge
  EXPECT_EQ(b.right, te->destRect.right) << "the first line's part reaches the right edge";
  // Column 3 of the first line is selected and column 1 is before the start. On the second line
  // column 3 is past the selection, which ends at column 2.
  EXPECT_TRUE(PtInRgn(Point{s16(kTop + 2), s16(kLeft + 3 * kW)}, rgn));
  EXPECT_FALSE(PtInRgn(Point{s16(kTop + 2), s16(kLeft + kW)}, rgn));
  EXPECT_FALSE(PtInRgn(Point{s16(kTop + kLine + 2), s16(kLeft + 3 * kW)}, rgn));
  EXPECT_EQ(TEGetHiliteRgn(nullptr, te), paramErr);
  DisposeRgn(rgn);
  TESetSelect(1, 3, te);
  StScrpHandle runs = TEGetStyleScrapHandle(te);
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->runs.size(), 1u);
  // Run starts count from the start of the selection, not of the text, so this is 0 and not 1.
  EXPECT_EQ(runs->runs[0].scrpStartChar, 0);
  EXPECT_EQ(runs->runs[0].scrpHeight, kLine);
  EXPECT_EQ(runs->runs[0].scrpSize, 9);
  // The caller owns the style scrap and disposes of it.
  TEDisposeStyleScrap(runs);
}

TEST_F(Engine, UpdateDrawsTheTextInsideTheViewOnlyInItsColours) {
  TEHandle te = Make("abc red", 30, 2);
  TextStyle red{0, 0, 0, kRed};
  TESetSelect(4, 7, te);
  TESetStyle(doColor, &red, false, te);
  RGBColor blue{0, 0, 65535};
  // Set after the record was made, so blue text shows that uncoloured characters take the port's
  // colour when they are drawn.
  RGBForeColor(&blue);
  Rect all{0, 0, 120, 200};
  // The update rectangle is the whole world, so only the view can limit the drawing.
  TEUpdate(&all, te);
  Rect firstWord{kTop, kLeft, s16(kTop + kLine), s16(kLeft + 3 * kW)};
  Rect secondWord{kTop, s16(kLeft + 4 * kW), s16(kTop + kLine), s16(kLeft + 7 * kW)};
  EXPECT_GT(Ink(firstWord), 0);
  bool blueSeen = false, redSeen = false;
  for (s16 v = firstWord.top; v < firstWord.bottom; ++v)
    for (s16 h = firstWord.left; h < firstWord.right; ++h) blueSeen |= Same(Pixel(h, v), blue);
  for (s16 v = secondWord.top; v < secondWord.bottom; ++v)
    for (s16 h = secondWord.left; h < secondWord.right; ++h) redSeen |= Same(Pixel(h, v), kRed);
  EXPECT_TRUE(blueSeen) << "uncoloured text draws in the port's colour";
  EXPECT_TRUE(redSeen);
  RGBColor fore;
  GetForeColor(&fore);
  EXPECT_TRUE(Same(fore, blue)) << "the port's colour is left as it was";
  EXPECT_EQ(GFX_CURRENT_PORT()->txSize, 9);

  // Text scrolled above the view is not drawn over what lies outside it.
  TEScroll(0, -kLine / 2, te);
  EXPECT_EQ(Ink(Rect{0, 0, kTop, 200}), 0);
  EXPECT_EQ(Ink(Rect{s16(kTop + 2 * kLine), 0, 120, 200}), 0);
}

TEST_F(Engine, TheSelectionIsInvertedAndTheCaretBlinksOnlyWhileActive) {
  TEHandle te = Make("abc", 30, 2);
  Rect all{0, 0, 120, 200};
  TESetSelect(0, 3, te);
  TEUpdate(&all, te);
  const Rect selection{kTop, kLeft, s16(kTop + kLine), s16(kLeft + 3 * kW)};
  // 10 by 18 pixels, 180 in all. With black text on white, inverting swaps ink and blank, so the
  // new count is 180 less the old one.
  const int cells = (selection.bottom - selection.top) * (selection.right - selection.left);
  // Taken before activation, as the base for both comparisons below.
  const int inkInactive = Ink(selection);
  TEActivate(te);
  EXPECT_EQ(Ink(selection), cells - inkInactive) << "an active selection is inverted";
  TEDeactivate(te);
  EXPECT_EQ(Ink(selection), inkInactive);

  TESetSelect(3, 3, te);
  TEActivate(te);
  // The single pixel column left of offset 3. It holds no part of the "c", so its count is the
  // full height with the caret on and 0 with it off.
  const Rect caret{kTop, s16(kLeft + 3 * kW - 1), s16(kTop + kLine), s16(kLeft + 3 * kW)};
  EXPECT_EQ(Ink(caret), kLine) << "activation shows the caret";
  TEIdle(te);
  EXPECT_EQ(Ink(caret), kLine) << "not yet time to blink";
  // One full interval is enough to flip the caret at the next TEIdle; the one after brings it
  // back.
  CLK_TEST_ADVANCE_TICKS(kTE_CARET_TICKS);
  TEIdle(te);
  EXPECT_EQ(Ink(caret), 0);
  CLK_TEST_ADVANCE_TICKS(kTE_CARET_TICKS);
  TEIdle(te);
  EXPECT_EQ(Ink(caret), kLine);
  TEDeactivate(te);
  EXPECT_EQ(Ink(caret), 0);
  CLK_TEST_ADVANCE_TICKS(kTE_CARET_TICKS);
  TEIdle(te);
  EXPECT_EQ(Ink(caret), 0) << "an inactive record does not blink";
}

TEST_F(Engine, ARecordWithoutAPortMeasuresButDrawsNothing) {
  TEHandle te = Make("hello world", 8);
  // Cleared only after Make. The edits below must still rewrap "hello world!" at 8 characters,
  // giving lines at 0 and 6.
  te->inPort = nullptr;
  TEActivate(te);
  TEKey('!', te);
  EXPECT_EQ(Starts(te), (std::vector<s32>{0, 6}));
  // Counts the whole world, so a caret drawn by TEActivate or TEKey would show up too.
  EXPECT_EQ(Ink(Rect{0, 0, 120, 200}), 0);
}

}  // namespace
