// The row view's in-place cell editor: opened by the owner over a cell with the value at its
// pointer, it holds the keyboard focus; Return and a click elsewhere store what was typed,
// Escape stores nothing, and each end tells the window and gives the focus back. The editor
// keeps inside its cell.
#include "qx_ntext_fixture.h"

#include "qx_nrowv.h"
#include "qx_timer.h"

namespace {

using field_test::FieldWindow;

// One ended edit as the window's hook heard it; index is the element index of the list, not a row.
struct EditEnd {
  s16 message, index;
};
// Points at the running test's ends_. The hook is a plain function and cannot reach the fixture,
// so it records through this; while it is null nothing is recorded.
std::vector<EditEnd> *gEnds = nullptr;

// Notes the end of an edit, then hands every message on to the standard handling, so listening
// does not change how the window behaves.
s32 ListHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *) {
  if (gEnds && message == kQX_WIND_MSG_RV_EDIT_END) gEnds->push_back(EditEnd{message, index});
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

s32 NoDraw(N_ROWVIEW *, u16, u16, u16, Rect, u8) { return 0; }

// Gives each test a shown window with a focused list of three rows and two columns, and a second
// element to click on. The tests open the editor themselves and find it again through the focus.
class CellEdit : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    gEnds = &ends_;
    window_->hook = ListHook;
    // Top, left, bottom, right: the height of 95 is the 15 pixel header and five rows of 16, the
    // width of 200 the two columns of 100.
    Rect list{20, 20, 20 + 15 + 80, 220};
    ASSERT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, kList, &list, 0, nullptr, nullptr), nullptr);
    // Starts at 150, below the list's bottom at 115, so a click here is outside both the list and
    // its editor.
    Rect other{150, 20, 170, 100};
    ASSERT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, kOther, &other, 0, nullptr, nullptr), nullptr);
    record_ = N_ROWVIEW{};
    record_.elementIndex = kList;
    record_.headerHeight = 15;
    record_.rowHeight = 16;
    record_.columnCount = 2;
    record_.columns[0].width = 100;
    record_.columns[1].width = 100;
    QX_WIND_SHOW(window_);
    rv_ = N_RV_INIT_EXTENDED(&record_, window_, NoDraw, 0);
    ASSERT_NE(rv_, nullptr);
    // Rows 0 to 2 exist; row 3 is the first one outside.
    N_RV_SETMAX(rv_, 3);
    // The list has the focus before an edit opens, which is what lets a test see the focus come
    // back to it.
    QX_WIND_ADD_FOCUS(window_, kList);
    QX_WIND_SETFOCUS(window_, kList);
  }
  void TearDown() override {
    // Closes an edit that a failed assertion left open, while the window still exists and gEnds
    // still points at a live vector. With no edit open the call only returns 0.
    N_RV_HANDLE_TEXT_INPUT_END();
    gEnds = nullptr;
    FieldWindow::TearDown();
  }
  // A key as the window layer offers it (the key filters see it first).
  static void Press(u16 key) {
    s16 k = s16(key);
    QX_WIND_DISPATCH_KEY_FILTER_MSG(&k);
  }
  // The open editor's field.
  N_TEXTFIELD *Editor() {
    // The editor's element index is not known here, so it is looked up by the focus. The result is
    // null when the focus is in another window, still on the list, or on something other than a
    // text field.
    s16 index = 0;
    QX_WINDOW *w = QX_WIND_GETFOCUS(&index);
    if (w != window_ || index == kList) return nullptr;
    QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window_->elements, u16(index));
    return e && e->kind == kQX_ELEM_KIND_TEXT_FIELD ? static_cast<N_TEXTFIELD *>(e->widget) : nullptr;
  }
  // Counted before and after an edit, this shows whether the editor's element was removed again.
  u32 Elements() const {
    u32 n = 0;
    for (QX_ELEMENT *e = window_->elements; e; e = reinterpret_cast<QX_ELEMENT *>(e->links.next)) ++n;
    return n;
  }
  static constexpr u16 kList = 1, kOther = 2;
  std::vector<EditEnd> ends_;
  N_ROWVIEW record_{};
  N_ROWVIEW *rv_ = nullptr;
};

TEST_F(CellEdit, ReturnAndAClickElsewhereStoreWhatWasTypedAndEscapeStoresNothing) {
  enum End { kReturn, kEscape, kClick };
  struct Case {
    const char *what;
    u16 kind;
    std::string typed;
    End end;
    std::string text;  // text kinds: the value after
    s32 number;        // number kinds: the value after
  } cases[] = {
      {"text, Return", kN_RV_EDIT_TEXT, "new name", kReturn, "new name", 0},
      {"text, Escape", kN_RV_EDIT_TEXT, "new name", kEscape, "old", 0},
      {"text, click elsewhere", kN_RV_EDIT_TEXT, "clicked", kClick, "clicked", 0},
      {"integer, Return", kN_RV_EDIT_LONG, "4711", kReturn, "", 4711},
      {"integer, Escape", kN_RV_EDIT_LONG, "4711", kEscape, "", 7},
      {"short, click elsewhere", kN_RV_EDIT_SHORT, "-12", kClick, "", -12},
  };
  const u32 before = Elements();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ends_.clear();
    // The values are set afresh for each case, so an Escape must leave exactly "old" or 7 behind.
    Str255 text;
    STR_COPY(text, QXP("old"));
    s32 number = 7;
    s16 shortNumber = 7;
    // The editor gets an untyped pointer and knows the size of the value only from the kind, so
    // the two must match: a short kind needs the s16, not the s32.
    void *value = c.kind == kN_RV_EDIT_TEXT ? static_cast<void *>(text)
                  : c.kind == kN_RV_EDIT_SHORT ? static_cast<void *>(&shortNumber)
                                               : static_cast<void *>(&number);
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv_, 1, 1, c.kind, -100000, 100000, 0, value, 0);
    ASSERT_NE(gEDITRV, nullptr);
    EXPECT_TRUE(rv_->flags & kN_RV_FLAG_EDITING);
    N_TEXTFIELD *f = Editor();
    ASSERT_NE(f, nullptr) << "the editor holds the focus";
    EXPECT_EQ(Text(f), c.kind == kN_RV_EDIT_TEXT ? "old" : "7");
    Put(f, c.typed);
    if (c.end == kReturn) Press(kQX_KEY_RETURN);
    if (c.end == kEscape) Press(kQX_KEY_ESCAPE);
    if (c.end == kClick) {
      // Vertical 160, horizontal 40: inside kOther, which spans 150 to 170 and 20 to 100.
      Point p{160, 40};
      _QX_VIEW_CALL(window_->view, kQX_VIEW_MSG_CONTENT_CLICK, &p);
    }
    EXPECT_EQ(gEDITRV, nullptr);
    EXPECT_FALSE(rv_->flags & kN_RV_FLAG_EDITING);
    // An assertion rather than an expectation, because the next line reads ends_[0].
    ASSERT_EQ(ends_.size(), 1u) << "the end is told once";
    EXPECT_EQ(ends_[0].index, kList);
    EXPECT_EQ(Elements(), before) << "the editor element is gone";
    if (c.kind == kN_RV_EDIT_TEXT) EXPECT_EQ(pstr::text(text), c.text);
    else if (c.kind == kN_RV_EDIT_SHORT) EXPECT_EQ(shortNumber, c.number);
    else EXPECT_EQ(number, c.number);
    s16 index = 0;
    // After a click the focus is left unchecked; only the two keys are held to giving it back to
    // the list.
    if (c.end != kClick) {
      EXPECT_EQ(QX_WIND_GETFOCUS(&index), window_);
      EXPECT_EQ(index, kList) << "the focus went back";
    }
  }
}

// The bounds as the owners pass them (floats: 4294967295 arrives as 4294967296); the text is
// typed key by key over an emptied editor and ended with Return.
TEST_F(CellEdit, AWordEditorTakesItsWholeRangeAndHoldsANumberBeyondItAtTheLimit) {
  // The float bounds make the edges hard. 4294967295.0f is really 4294967296, so typing 4294967296
  // is not above the bound as passed, yet 4294967295 must be stored. The signed maximum rounds up
  // to 2147483648 in the same way. Negative results are compared as bit patterns, -2147483648
  // being 0x80000000.
  struct Case {
    const char *typed;
    float minimum, maximum;
    bool taken;  // as typed; else held at the limit
    u32 stored;  // the word after Return
  } cases[] = {
      {"4294967295", 0, 4294967295.0f, true, 4294967295u},
      {"2147483648", 0, 4294967295.0f, true, 2147483648u},
      {"0", 0, 4294967295.0f, true, 0},
      {"4294967296", 0, 4294967295.0f, false, 4294967295u},
      {"-1", 0, 4294967295.0f, false, 0},
      {"2147483647", -2147483648.0f, 2147483647.0f, true, 2147483647u},
      {"-2147483648", -2147483648.0f, 2147483647.0f, true, 0x80000000u},
      {"2147483648", -2147483648.0f, 2147483647.0f, false, 2147483647u},
      {"-2147483649", -2147483648.0f, 2147483647.0f, false, 0x80000000u},
      {"99999999999999999999", 0, 4294967295.0f, false, 4294967295u},
      {"65535", 0, 65535, true, 65535},
      {"65536", 0, 65535, false, 65535},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.typed << " in " << c.minimum << ".." << c.maximum);
    u32 word = 7;
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv_, 1, 1, kN_RV_EDIT_LONG, c.minimum, c.maximum, 0, &word, 0);
    N_TEXTFIELD *f = Editor();
    ASSERT_NE(f, nullptr);
    // Without this the keys would be typed into a field that already shows 7.
    Put(f, "");
    Type(c.typed);
    // Read after the typing, so the difference counts only what Return causes; the counter runs on
    // from case to case.
    const u32 beeps = _SYS_BEEP_COUNT();
    Press(kQX_KEY_RETURN);
    EXPECT_EQ(gEDITRV, nullptr);
    EXPECT_EQ(word, c.stored);
    EXPECT_EQ(_SYS_BEEP_COUNT() - beeps, c.taken ? 0u : 1u) << "a number beyond the range beeps";
  }
}

// The editor's box lies inside its cell, above the row's line, whatever the kind; a text
// longer than the cell stays on the cell's one line with its caret in sight.
TEST_F(CellEdit, TheEditorStaysInsideItsCellAndALongTextKeepsToOneLine) {
  struct Case {
    const char *what;
    u16 kind;
    bool rowLines;
  } cases[] = {
      {"text", kN_RV_EDIT_TEXT, false},
      {"text, row lines", kN_RV_EDIT_TEXT, true},
      {"timecode, row lines", kN_RV_EDIT_SMPTE, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one list, so the flag is set or cleared each time instead of being inherited
    // from the case before.
    if (c.rowLines) rv_->flags |= kN_RV_FLAG_ROW_LINES;
    else rv_->flags &= ~kN_RV_FLAG_ROW_LINES;
    Str255 text{};
    u32 timecode = 0;
    void *value = c.kind == kN_RV_EDIT_TEXT ? static_cast<void *>(text) : static_cast<void *>(&timecode);
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv_, 1, 1, c.kind, 0, 255, 0, value, 0);
    N_TEXTFIELD *f = Editor();
    ASSERT_NE(f, nullptr);
    // Column 1, row 1: the column comes before the row here, and the zero in second place asks for
    // a single cell.
    const Rect cell = N_RV_GETITEMRECT(rv_, 0, 0, 1, 1);
    const Rect box = f->area->viewRect;
    EXPECT_GE(box.top, cell.top);
    EXPECT_GE(box.left, cell.left);
    EXPECT_LE(box.right, cell.right);
    // With row lines on, the cell's lowest pixel row belongs to the line and the box must stop
    // above it.
    EXPECT_LE(box.bottom, cell.bottom - (c.rowLines ? 1 : 0));
    // An empty box would pass the four checks above, so its height is tested as well.
    EXPECT_LT(box.top, box.bottom);
    if (c.kind == kN_RV_EDIT_TEXT) {
      const std::string typed(40, '7');
      Type(typed);
      ASSERT_EQ(Text(f), typed);
      EXPECT_EQ(f->area->te->nLines, 1);
      // Typing leaves the caret behind the last character. Finding it strictly between the box's
      // sides means the field has scrolled sideways instead of wrapping.
      const Point caret = TEGetPoint(f->area->te->selEnd, f->area->te);
      EXPECT_GT(caret.h, box.left);
      EXPECT_LT(caret.h, box.right);
    }
    Press(kQX_KEY_RETURN);
  }
}

// Each call has one thing wrong: first the kind, with a valid row 0, then row 3 of a three-row
// list, with a valid kind. A refusal therefore has a single cause.
TEST_F(CellEdit, NothingOpensForABadKindOrARowOutsideTheList) {
  s32 number = 1;
  for (u16 kind : {u16(0), u16(12)}) N_RV_HANDLE_TEXT_INPUT_BEGIN(rv_, 0, 0, kind, 0, 10, 0, &number, 0);
  EXPECT_EQ(gEDITRV, nullptr);
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv_, 3, 0, kN_RV_EDIT_LONG, 0, 10, 0, &number, 0);
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), 0) << "no edit is open";
  EXPECT_TRUE(ends_.empty());
}

}  // namespace
