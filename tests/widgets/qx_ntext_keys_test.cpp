// Text fields: the key pipeline between the text area and the engine (navigation keys, the
// timecode digit cursor, Return, Enter and Escape by window kind) and the key filters of the
// value types, with typed keys offered as the window layer offers them.
#include <gtest/gtest.h>

#include "qx_drag.h"
#include "qx_ntext_fixture.h"

namespace {

using field_test::Tc;

class Keys : public field_test::FieldWindow {
 protected:
  // The key as the pipeline leaves it and whether the area took it.
  struct Offered {
    bool taken;
    u16 key;
  };
  // The pipeline gets the address of the local copy and may rewrite it, so the caller sees both
  // results. A key not taken and not 0 is left for the window; a key of 0 has been used up.
  static Offered Offer(u16 key) {
    const bool taken = _QX_TEXTED_KEY(&key) != 0;
    return Offered{taken, key};
  }
  // Index 0 means that no field has the focus, since the tests clear it by focusing 0.
  static s16 FocusedIndex() {
    s16 index = -1;
    QX_WIND_GETFOCUS(&index);
    return index;
  }
  static std::pair<u32, u32> Selection(N_TEXTFIELD *f) {
    u32 s = 0, e = 0;
    QX_TEXTED_GET_SELECTION(f->area, &s, &e);
    return {s, e};
  }
};

TEST_F(Keys, ReturnMovesOnInDocumentsPressesTheDefaultInDialogsAndBreaksMultiLineText) {
  // The heights choose the kind of field: 23 - 10 = 13 is one line, 56 - 30 = 26 is two, which
  // makes the second field multi-line without a flag.
  N_TEXTFIELD *single = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_TEXT);
  N_TEXTFIELD *multi = Field(2, Rect{30, 10, 56, 100}, kN_TN_TYPE_TEXT);
  Focus(single);
  Offered o = Offer(13);
  EXPECT_FALSE(o.taken);
  EXPECT_EQ(o.key, 9);  // a Tab: the focus moves to the next field
  Focus(multi);
  Type("ab");
  EXPECT_TRUE(Offer(13).taken);
  EXPECT_EQ(Text(multi), "ab\r");
  // From here the same window counts as a dialog. Enter and Escape then take the focus off the
  // field and are not taken by the area.
  window_->view->kind |= kQX_VIEW_KIND_DIALOG;
  Focus(single);
  o = Offer(3);
  EXPECT_FALSE(o.taken);
  EXPECT_EQ(o.key, 3);  // left for the default button
  EXPECT_EQ(FocusedIndex(), 0);
  // Enter has just dropped the focus, so it must be set again or Escape would find no focused
  // area.
  Focus(single);
  o = Offer(27);
  EXPECT_FALSE(o.taken);
  EXPECT_EQ(FocusedIndex(), 0);
}

TEST_F(Keys, AOneLineFieldScrollsSidewaysWhereAMultiLineFieldWraps) {
  N_TEXTFIELD *single = Field(1, Rect{10, 10, 23, 60}, kN_TN_TYPE_TEXT);
  N_TEXTFIELD *multi = Field(2, Rect{30, 10, 56, 60}, kN_TN_TYPE_TEXT);
  // Twenty characters are more than the 50-wide fields can show on one line, so one field has to
  // scroll and the other to wrap.
  const std::string typed(20, 'x');
  for (N_TEXTFIELD *f : {single, multi}) {
    Focus(f);
    Type(typed);
    ASSERT_EQ(Text(f), typed);
  }
  const TERec *one = single->area->te;
  EXPECT_EQ(one->nLines, 1);
  const Point caret = TEGetPoint(one->selEnd, single->area->te);
  EXPECT_GT(caret.h, single->textRect.left);
  EXPECT_LT(caret.h, single->textRect.right) << "the end typed is in sight";
  EXPECT_EQ(one->destRect.top, single->textRect.top) << "no line scrolled up";
  EXPECT_GT(multi->area->te->nLines, 1);
}

TEST_F(Keys, NavigationKeysGoToTheWindowWhenAsked) {
  N_TEXTFIELD *f = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_TEXT, 0, 0, kN_TN_FLAG_NAV_KEYS);
  Focus(f);
  // Cleared after focusing, so that the count and the positions in heard_ below belong to the six
  // keys alone.
  heard_.clear();
  // Tab, Enter, Escape, Return, up and down. With the flag set each is reported to the window hook
  // with its code in p2, and comes back as 0 so that nothing else acts on it.
  for (u16 k : {9, 3, 27, 13, 30, 31}) {
    const Offered o = Offer(k);
    EXPECT_EQ(o.key, 0) << k;
  }
  ASSERT_EQ(heard_.size(), 6u);
  EXPECT_EQ(heard_[0], (field_test::Report{kQX_WIND_MSG_TN_NAV_KEY, 9, 1}));
  EXPECT_EQ(heard_[5].p2, 31);
}

// The cursor counts digits, not characters: in "12:34:56:12" digit 2 is at text position 3 and
// digit 7 at position 10. Backspace (8) and forward delete (6) step back like the left arrow (28),
// which stays put at digit 0. Tab on digit 7 moves the cursor to 8, past the last digit, and is
// passed on so that the focus can leave.
TEST_F(Keys, TheTimecodeDigitCursorMovesWithArrowsTabAndBackspace) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_SMPTE);
  N_TN_SETVALSMPTE(f, Tc(12, 34, 56, 12));
  Focus(f);
  EXPECT_EQ(_N_TN_DIGIT(f), 0);
  struct Step {
    u16 key;
    u16 digit;
    bool leaves;
  } steps[] = {
      {29, 1, false}, {29, 2, false}, {8, 1, false},  {6, 0, false},  {28, 0, false},
      {9, 1, false},  {29, 2, false}, {29, 3, false}, {29, 4, false}, {29, 5, false},
      {29, 6, false}, {29, 7, false}, {9, 8, true},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.key << " digit " << s.digit);
    const Offered o = Offer(s.key);
    EXPECT_EQ(_N_TN_DIGIT(f), s.digit);
    EXPECT_EQ(!o.taken && o.key != 0, s.leaves);
    // Digit 8 has no character of its own, so there is no position to compare.
    if (s.digit < 8) { EXPECT_EQ(Selection(f).first, _N_TN_DIGIT_POS(s.digit)); }
  }
  EXPECT_EQ(Text(f), "12:34:56:12");  // backspace deleted nothing
}

TEST_F(Keys, TypedDigitsReplaceTheDigitUnderTheCursorAndMoveOn) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_SMPTE);
  N_TN_SETVALSMPTE(f, Tc(12, 0, 0, 0));
  Focus(f);
  heard_.clear();
  // The 3 is lowered to 2, the highest tens digit of an hour, and the ones digit stays: 12 becomes
  // 22. The cursor moves on as for any accepted digit.
  Type("3");
  EXPECT_EQ(Text(f), "22:00:00:00");  // a 3 cannot be the hours' tens
  EXPECT_EQ(_N_TN_DIGIT(f), 1);
  // 1 goes to the hours' ones, 0 and 4 to the minutes and 5 to the seconds' tens; the cursor skips
  // the colons and ends on digit 5.
  Type("1045");
  EXPECT_EQ(Text(f), "21:04:50:00");
  EXPECT_EQ(_N_TN_DIGIT(f), 5);
  EXPECT_GE(UserChanges(), 1u);
  // A minus blanks the whole timecode, not just the digit under the cursor.
  Type("-");
  EXPECT_EQ(Text(f), "--:--:--:--");
}

TEST_F(Keys, TheArrowKeysStepNumbersDatesAndTimecodes) {
  N_TEXTFIELD *n = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_INT, 0, 10);
  Focus(n);
  EXPECT_FALSE(Offer(30).taken);
  EXPECT_EQ(n->value, 1);
  // The first press goes from 1 to 0, and the second stays there because 0 is the minimum.
  Offer(31);
  Offer(31);
  EXPECT_EQ(n->value, 0);
  N_TEXTFIELD *tc = Field(2, Rect{30, 10, 43, 100}, kN_TN_TYPE_SMPTE);
  Focus(tc);
  Offer(29);  // the hours
  Offer(30);
  EXPECT_EQ(Text(tc), "01:00:00:00");
}

// The filters are called directly, without focus or pipeline. A filter returns 0 to accept a key
// and may rewrite it through the pointer, as the hex filter does in turning 'c' into 'C'. The
// second minus is refused because the text already has one, while a first one passes although the
// minimum is 0. The date filter wants the point because the fixture pins German dates.
TEST_F(Keys, EveryFilterTakesItsOwnKeys) {
  struct Case {
    s16 type;
    const char *before;
    u16 key;
    bool accepted;
    u16 becomes;
  } cases[] = {
      {kN_TN_TYPE_INT, "", '7', true, '7'},
      {kN_TN_TYPE_INT, "", 'x', false, 'x'},
      {kN_TN_TYPE_INT, "", '-', true, '-'},
      {kN_TN_TYPE_INT, "-1", '-', false, '-'},
      {kN_TN_TYPE_INT, "", '.', false, '.'},
      {kN_TN_TYPE_FLOAT, "", ',', true, ','},
      {kN_TN_TYPE_FLOAT, "", 'e', false, 'e'},
      {kN_TN_TYPE_HEX, "", 'c', true, 'C'},
      {kN_TN_TYPE_HEX, "", 'g', false, 'g'},
      {kN_TN_TYPE_SMPTE, "", '5', true, '5'},
      {kN_TN_TYPE_SMPTE, "", ':', false, ':'},
      {kN_TN_TYPE_DATE, "", '.', true, '.'},
      {kN_TN_TYPE_DATE, "", '/', false, '/'},
      {kN_TN_TYPE_DATE, "", 'a', false, 'a'},
      {kN_TN_TYPE_TEXT, "", 0xE9, true, 0xE9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " key " << c.key);
    N_TEXTFIELD *f = Field(c.type, 0, 255);
    Put(f, c.before);
    u16 k = c.key;
    EXPECT_EQ(f->keyFilter(&k, f) == 0, c.accepted);
    EXPECT_EQ(k, c.becomes);
    QX_ELEMENT_KILL(window_, f->element);
  }
}

TEST_F(Keys, AFullTextFieldTakesOnlyEditingKeys) {
  // For a text field the maximum is a length, here five characters.
  N_TEXTFIELD *f = Field(kN_TN_TYPE_TEXT, 0, 5);
  Focus(f);
  Type("abcde");
  EXPECT_EQ(Text(f), "abcde");
  Type("f");
  EXPECT_EQ(Text(f), "abcde");
  QX_TEXTED_SET_SELECTION(f->area, 5, 5);
  const Offered del = Offer(6);  // forward delete at the end: nothing to delete
  EXPECT_EQ(del.key, 0);
  EXPECT_EQ(Text(f), "abcde");
  QX_TEXTED_SET_SELECTION(f->area, 1, 1);
  Offer(6);  // before the end it deletes the next character
  EXPECT_EQ(Text(f), "acde");
  // The deletion left "acde", so the x fits at the caret and fills the field again as "axcde"; the
  // next key can then be taken only by replacing the selected "a".
  Type("x");
  QX_TEXTED_SET_SELECTION(f->area, 0, 1);
  Type("y");  // a selection may always be replaced
  EXPECT_EQ(Text(f), "yxcde");
}

TEST_F(Keys, APasswordTakes32CharactersAndOneBackspaceEmptiesIt) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_PASSWORD);
  Focus(f);
  Type(std::string(32, 'p'));
  EXPECT_EQ(Text(f), std::string(32, 'p'));
  // The area holds bullets while Text returns the real password, so both are checked here and
  // again after the Backspace, lest one outlive the other.
  EXPECT_EQ(QX_TEXTED_COUNT_TEXT(f->area), 32u);  // one bullet each
  Type("q");
  EXPECT_EQ(Text(f), std::string(32, 'p'));
  Offer(8);
  EXPECT_EQ(Text(f), "");
  EXPECT_EQ(QX_TEXTED_COUNT_TEXT(f->area), 0u);
}

TEST_F(Keys, ReadOnlyFieldsRejectDeletionAndTyping) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_TEXT);
  N_TN_SETTEXT(f, QXP("fixed"));
  u8 on = 1;
  QX_ELEMENT_SET_PROPERTY(window_, 1, kN_TN_PROP_READ_ONLY, &on);
  // Focusing selects the whole text, so a single key let through would replace or delete all of
  // it.
  Focus(f);
  Type("x");
  Offer(8);
  EXPECT_EQ(Text(f), "fixed");
}

TEST_F(Keys, AFieldWithADrawProcedureFollowsEveryKeystroke) {
  N_TEXTFIELD *f = Field(kN_TN_TYPE_INT, 0, 1000);
  // The draw procedure is a lambda without captures, so the counter has to be static; it is set to
  // 0 separately because a static keeps its value if the test runs again in the same process.
  static int draws = 0;
  draws = 0;
  N_TN_SETDRAWPROC(f, [](N_TEXTFIELD *) { ++draws; }, nullptr);
  Focus(f);
  heard_.clear();
  // Selects the field's initial single digit, so that the 4 replaces it and the 2 follows to make
  // 42. The value is read with the focus still in the field: with a draw procedure each key is
  // parsed and reported at once.
  QX_TEXTED_SET_SELECTION(f->area, 0, 1);
  Type("4");
  Type("2");
  EXPECT_EQ(f->value, 42);
  EXPECT_EQ(UserChanges(), 2u);
  EXPECT_GE(draws, 2);
}

TEST_F(Keys, LeavingTheFieldParsesAndReportsTextChanges) {
  N_TEXTFIELD *a = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_TEXT);
  N_TEXTFIELD *n = Field(2, Rect{30, 10, 43, 100}, kN_TN_TYPE_INT, 0, 100);
  Focus(a);
  Type("hi");
  // Cleared after typing, so the one change counted below is the report made when the focus leaves
  // the first field.
  heard_.clear();
  Focus(n);
  ASSERT_EQ(UserChanges(), 1u);
  EXPECT_EQ(heard_.back().index, 1);
  QX_TEXTED_SET_SELECTION(n->area, 0, 1);
  Type("77");
  // Moving the focus away is what parses the typed 77 into the value.
  Focus(a);
  EXPECT_EQ(n->value, 77);
}

}  // namespace

namespace {

class EditCommands : public field_test::FieldWindow {
 protected:
  // Returns the clipboard's text, or "<nothing>" so that a missing flavor is not mistaken for
  // empty text. The string is built from the reported size, not from a terminator, and the block
  // received is disposed of here.
  static std::string Clipboard() {
    u32 size = 0;
    void *data = QX_CLIP_GET(&size, kQX_FLAVOR_TEXT);
    std::string text = data ? std::string(static_cast<const char *>(data), size) : "<nothing>";
    if (data) MEM_DISPOSE_PTR(&data);
    return text;
  }
};

// Whatever part of a timecode is selected, a copy takes all eleven characters; a text field
// copies its selection only.
TEST_F(EditCommands, ATimecodeIsCopiedWholeWhateverIsSelected) {
  N_TEXTFIELD *tc = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_SMPTE);
  N_TEXTFIELD *text = Field(2, Rect{30, 10, 43, 200}, kN_TN_TYPE_TEXT);
  N_TN_SETVALSMPTE(tc, field_test::Tc(1, 2, 3, 4));
  // The same eleven characters as the timecode, so a difference in what is copied comes from the
  // type of field.
  QX_TEXTED_SET_TEXT(text->area, "01:02:03:04", 11);
  struct Case {
    const char *name;
    N_TEXTFIELD *field;
    u32 start, end;
    const char *copied;
  } cases[] = {
      {"the first digit", tc, 0, 1, "01:02:03:04"},
      {"the frames' last digit", tc, 10, 11, "01:02:03:04"},
      {"a colon", tc, 5, 6, "01:02:03:04"},
      {"only a caret", tc, 4, 4, "01:02:03:04"},
      {"the seconds of a text field", text, 6, 8, "03"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The timecode cases expect the same string, so without this a copy that did nothing would
    // pass on what the case before had left.
    QX_CLIP_CLEAR();
    // The copy command names no field and acts on the focused one. The selection is set after the
    // focus, because focusing sets a selection of its own.
    Focus(c.field);
    QX_TEXTED_SET_SELECTION(c.field->area, c.start, c.end);
    EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_COPY), 1);
    EXPECT_EQ(Clipboard(), c.copied);
  }
  EXPECT_EQ(field_test::TcText(tc->timecode), "01:02:03:04") << "a copy changes nothing";
}

TEST_F(EditCommands, ATimecodeIsCopiedAndPastedWhole) {
  N_TEXTFIELD *from = Field(1, Rect{10, 10, 23, 100}, kN_TN_TYPE_SMPTE);
  N_TEXTFIELD *to = Field(2, Rect{30, 10, 43, 100}, kN_TN_TYPE_SMPTE);
  N_TN_SETVALSMPTE(from, field_test::Tc(1, 2, 3, 4));
  Focus(from);  // one digit selected
  s16 copy = kQX_TEXTED_CMD_COPY, paste = kQX_TEXTED_CMD_PASTE;
  _QX_TEXTED_CMD(copy);
  Focus(to);
  _QX_TEXTED_CMD(paste);
  QX_WIND_SETFOCUS(window_, 0);  // leaving parses the pasted text
  EXPECT_EQ(field_test::TcText(to->timecode), "01:02:03:04");
}

}  // namespace
