// Dragging selected text: dropped on another field it is copied there, dropped inside its own
// area it moves (option copies it); while the button is held the selection follows the mouse.
#include "qx_ntext_fixture.h"

#include <utility>
#include <vector>

#include "qx_async.h"
#include "qx_drag.h"
#include "wm.h"

namespace {

using field_test::FieldWindow;

u16 gMods = 0;  // the modifier keys the core reads (kQX_MOD_*)

class TextDrag : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    QX_GUI_PROCS g = *QX_CORE_GUI_PROCS();
    g.modifierKeys = [] { return gMods; };
    QX_CORE_SET_GUI_PROCS(&g);
    QX_WIND_SHOW(window_);
    a_ = Field(1, Rect{20, 60, 33, 200}, kN_TN_TYPE_TEXT);
    b_ = Field(2, Rect{50, 60, 63, 200}, kN_TN_TYPE_TEXT);
    ASSERT_TRUE(a_ && b_);
  }
  // The screen point of a field's text at its left (or right) end.
  Point At(N_TEXTFIELD *f, bool right) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(window_->view, &left, &top);
    const Rect &r = f->textRect;
    return Point{s16(top + (r.top + r.bottom) / 2), s16(left + (right ? r.right - 2 : r.left + 1))};
  }
  // Drags the selection of `from` (start..end) to the point and releases it there.
  void Drag(N_TEXTFIELD *from, u32 start, u32 end, Point to, u16 modifiers = 0) {
    Focus(from);
    QX_TEXTED_SET_SELECTION(from->area, start, end);
    WM_INJECT_MOUSE_MOVE(Point{s16(to.v - 1), to.h});
    WM_INJECT_MOUSE_UP(to);
    gMods = modifiers;
    EXPECT_TRUE(_QX_TEXTED_DRAG_SELECTION(from->area));
    gMods = 0;
  }
  N_TEXTFIELD *a_ = nullptr, *b_ = nullptr;
};

TEST_F(TextDrag, SelectedTextIsCopiedToAnotherFieldAndMovedInsideItsOwn) {
  struct Case {
    const char *what;
    u32 start, end;
    bool toOther, right;
    u16 modifiers;
    std::string a, b;
  } cases[] = {
      {"to the other field", 6, 11, true, false, 0, "Hello world", "world"},
      {"to the end of its own", 0, 5, false, true, 0, " worldHello", ""},
      {"to the end of its own, option held", 0, 5, false, true, kQX_MOD_OPTION, "Hello worldHello", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Put(a_, "Hello world");
    Put(b_, "");
    Drag(a_, c.start, c.end, At(c.toOther ? b_ : a_, c.right), c.modifiers);
    EXPECT_EQ(Text(a_), c.a);
    EXPECT_EQ(Text(b_), c.b);
  }
  EXPECT_FALSE(_QX_TEXTED_DRAG_SELECTION(nullptr));
  QX_TEXTED_SET_SELECTION(a_->area, 3, 3);
  EXPECT_FALSE(_QX_TEXTED_DRAG_SELECTION(a_->area)) << "nothing selected";
}

// While the drag is over a field the field shows where the text would go; the field the
// drag came from gets its selection back when the text went elsewhere.
TEST_F(TextDrag, AFieldUnderTheDragShowsTheInsertionPointAndTheSourceKeepsItsSelection) {
  Put(a_, "Hello world");
  Put(b_, "abc");
  struct Seen {
    N_TEXTFIELD *field;
    std::vector<std::pair<s32, s32>> selections;
  } seen{b_, {}};
  QX_DRAG_TEST_SET_STEP_PROBE(
      [](void *data) {
        auto *s = static_cast<Seen *>(data);
        s->selections.emplace_back(s->field->area->te->selStart, s->field->area->te->selEnd);
      },
      &seen);
  Drag(a_, 6, 11, At(b_, true));
  QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
  ASSERT_FALSE(seen.selections.empty());
  EXPECT_EQ(seen.selections.back(), (std::pair<s32, s32>{3, 3})) << "an insertion point at the end of its text";
  EXPECT_EQ(Text(b_), "abcworld");
  EXPECT_EQ(a_->area->te->selStart, 6);
  EXPECT_EQ(a_->area->te->selEnd, 11);
}

// A timecode field's text is dragged out by a press after the one that focused it, unless the
// field was made as a timecode field (its fixed font marks it as one that keeps its text).
TEST_F(TextDrag, ATextFieldTurnedIntoATimecodeFieldLetsItsTextBeDraggedOut) {
  struct Case {
    const char *what;
    s16 madeAs;
    std::string dropped;  // what the other field holds afterwards
  } cases[] = {
      {"made as text, then timecode", kN_TN_TYPE_TEXT, "01:02:03:04"},
      {"made as timecode", kN_TN_TYPE_SMPTE, ""},
  };
  u16 index = 3;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    N_TEXTFIELD *tc = Field(index, Rect{80, 60, 93, 200}, c.madeAs, 0, 4294967295.0);
    ASSERT_NE(tc, nullptr);
    if (c.madeAs != kN_TN_TYPE_SMPTE) { ASSERT_EQ(N_TN_CHANGE_TYPE(tc, kN_TN_TYPE_SMPTE, nullptr, 0, 4294967295.0), 1); }
    N_TN_SETVALSMPTE(tc, field_test::Tc(1, 2, 3, 4));
    Put(b_, "");
    Focus(tc);
    tc->state |= kN_TN_STATE_CLICKED;  // the press that focused it came before
    // Pressed on the first digit, dragged to the other field and released there.
    const Point press = Point{s16(At(tc, false).v), s16(At(tc, false).h + 2)};
    WM_INJECT_MOUSE_MOVE(At(b_, false));
    WM_INJECT_MOUSE_UP(At(b_, false));
    WM_INJECT_MOUSE_DOWN(press);
    N_TN_HANDLE(tc);
    WM_INJECT_MOUSE_UP(press);
    _QX_ASYNC_TASKS();
    EXPECT_EQ(Text(b_), c.dropped);
    EXPECT_EQ(Text(tc), "01:02:03:04") << "the field keeps its text";
    QX_ELEMENT_KILL(window_, tc->element);
    LOOP_RESET();
    ++index;
  }
}

TEST_F(TextDrag, TheSelectionFollowsTheMouseUntilTheButtonIsReleased) {
  Put(a_, "Hello world");
  Focus(a_);
  QX_TEXTED_SET_SELECTION(a_->area, 0, 0);
  const Point end = At(a_, true);
  WM_INJECT_MOUSE_MOVE(Point{end.v, s16(end.h - 20)});
  WM_INJECT_MOUSE_UP(end);
  _QX_TEXTED_FOLLOW_MOUSE(a_->area);
  EXPECT_EQ(a_->area->te->selStart, 0);
  EXPECT_EQ(a_->area->te->selEnd, 11);
}

}  // namespace
