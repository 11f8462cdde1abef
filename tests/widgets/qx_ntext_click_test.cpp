// Text fields: presses that must change nothing (a disabled field, the arrows of a read-only
// field, the arrow of a choice field whose menu is empty) and the press on a focused timecode's
// colon, with the mouse state injected as the window server reports it and the window's pixels
// compared before and after.
#include <vector>

#include "gfx.h"
#include "qx_menus.h"
#include "qx_ntext_fixture.h"

namespace {

using field_test::FieldWindow;

class FieldClicks : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    QX_WIND_SHOW(window_);
    menuOpens_ = 0;
    gSelf = this;
    window_->hook = [](QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *data) -> s32 {
      if (gSelf && (message == kQX_WIND_MSG_MENU_OPEN || message == kQX_WIND_MSG_MENU_ITEM)) ++gSelf->menuOpens_;
      return field_test::WindowHook(w, message, p2, index, e, ptr, data);
    };
  }
  void TearDown() override {
    gSelf = nullptr;
    if (menu_) QX_MENU_KILL(menu_);
    FieldWindow::TearDown();
  }
  // The screen point of a local point of the window.
  Point Screen(Point local) const {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(window_->view, &left, &top);
    return Point{s16(top + local.v), s16(left + local.h)};
  }
  // A press at a local point, taken the window's way (focus, then the field's click handling);
  // released after.
  void Press(Point local) {
    const Point at = Screen(local);
    WM_INJECT_MOUSE_MOVE(at);
    WM_INJECT_MOUSE_DOWN(at);
    Point p = local;
    _QX_WIND_CLICKHOOK_WIND(window_, 1, &p);
    WM_INJECT_MOUSE_UP(at);
    LOOP_RESET();
  }
  std::vector<u32> Pixels(const Rect &r) const {
    const PixMap *pm = &WM_GET_PORT(window_->view->window)->pixmap;
    std::vector<u32> out;
    for (s16 v = r.top; v < r.bottom; ++v)
      for (s16 h = r.left; h < r.right; ++h) out.push_back(GFX_GET_VALUE(pm, h, v));
    return out;
  }
  static Point Middle(const Rect &r) { return Point{s16((r.top + r.bottom) / 2), s16((r.left + r.right) / 2)}; }
  static Point UpArrow(const N_TEXTFIELD *f) { return Point{s16(f->arrowRect.top + 2), s16(f->arrowRect.left + 5)}; }

  QX_MENU *menu_ = nullptr;
  int menuOpens_ = 0;
  static inline FieldClicks *gSelf = nullptr;
};

TEST_F(FieldClicks, PressesThatChangeNothingLeaveTheValueAndTheLookAlone) {
  struct Case {
    const char *name;
    s16 type;
    bool disabled, readOnly;
    bool onArrow;  // else on the text
    bool focuses;  // the window still gives the field the focus
  } cases[] = {
      {"a disabled field's arrow", kN_TN_TYPE_INT, true, false, true, false},
      {"a disabled field's text", kN_TN_TYPE_TEXT, true, false, false, false},
      {"a read-only field's up arrow", kN_TN_TYPE_INT, false, true, true, true},
      {"the arrow of a choice field with an empty menu", kN_TN_TYPE_COMBO, false, false, true, true},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    N_TEXTFIELD *f = Field(index, Rect{20, 60, 33, 200}, c.type, 0, 100);
    ASSERT_NE(f, nullptr);
    if (c.type == kN_TN_TYPE_COMBO) {
      menu_ = QX_MENU_NEW(900, QXP("Empty"));
      f->element->menu = menu_;
    }
    if (c.type == kN_TN_TYPE_INT) N_TN_SETVAL(f, 50);
    else Put(f, "text");
    if (c.readOnly) {
      u8 on = 1;
      QX_ELEMENT_SET_PROPERTY(window_, s16(index), kN_TN_PROP_READ_ONLY, &on);
    }
    if (c.disabled) QX_ELEMENT_SETSTATE(window_, s16(index), 0);
    QX_VIEW_DRAW(window_->view);
    const std::string text = Text(f);
    // The arrow keeps its look whatever the focus does; a disabled field keeps all of it.
    const Rect looked = c.disabled ? f->element->eraseRect : f->arrowRect;
    const std::vector<u32> before = Pixels(looked);
    heard_.clear();
    const Point at = c.onArrow ? UpArrow(f) : Middle(f->textRect);
    Press(at);
    if (c.disabled) {
      // An owner that hands its presses to the field itself gets nothing done either.
      WM_INJECT_MOUSE_DOWN(Screen(at));
      EXPECT_EQ(N_TN_HANDLE(f), 0);
      EXPECT_EQ(f->state & kN_TN_STATE_CLICKED, 0);
      WM_INJECT_MOUSE_UP(Screen(at));
      LOOP_RESET();
    }
    EXPECT_EQ(Text(f), text);
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(menuOpens_, 0) << "no menu offered to the window";
    EXPECT_EQ(f->state & kN_TN_STATE_ARROW_PRESSED, 0);
    EXPECT_EQ(QX_TEXTED_IS_FOCUSED(f->area) != 0, c.focuses);
    EXPECT_TRUE(Pixels(looked) == before) << "the field looks as it did";
    if (c.readOnly) {
      u32 start = 9, end = 0;
      QX_TEXTED_GET_SELECTION(f->area, &start, &end);
      EXPECT_EQ(start, 0u);
      EXPECT_EQ(end, 2u) << "focused with its whole text selected";
    }
    QX_WIND_SETFOCUS(window_, 0);
    QX_ELEMENT_KILL(window_, f->element);
    if (menu_) QX_MENU_KILL(menu_);
    menu_ = nullptr;
    ++index;
  }
}

// Once a timecode field has the focus, a press on a digit selects that digit and moves the
// digit cursor there; a press on a colon between digits selects the digit under the cursor
// again.
TEST_F(FieldClicks, APressOnATimecodesColonSelectsTheDigitUnderTheCursorAgain) {
  N_TEXTFIELD *tc = Field(1, Rect{20, 60, 33, 200}, kN_TN_TYPE_SMPTE);
  ASSERT_NE(tc, nullptr);
  N_TN_SETVALSMPTE(tc, field_test::Tc(1, 2, 3, 4));
  const Rect *box = tc->digitBoxes;
  const s16 middleV = s16((tc->textRect.top + tc->textRect.bottom) / 2);
  const Point minutesSecondsColon{middleV, s16((box[3].right + box[4].left) / 2)};
  ASSERT_LT(box[3].right, box[4].left) << "a gap for the colon";
  Press(Middle(box[5]));  // the press that focuses the field
  ASSERT_TRUE(QX_TEXTED_IS_FOCUSED(tc->area));
  struct Case {
    const char *name;
    Point at;
    u16 digit;
    u32 selected;  // the digit's text position
  } cases[] = {
      {"the hours' first digit", Middle(box[0]), 0, 0},
      {"the colon between minutes and seconds", minutesSecondsColon, 0, 0},
      {"the frames' last digit", Middle(box[7]), 7, 10},
      {"the colon again", minutesSecondsColon, 7, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QX_TEXTED_SET_SELECTION(tc->area, 0, 11);  // anything but the digit
    Press(c.at);
    EXPECT_EQ(_N_TN_DIGIT(tc), c.digit);
    u32 start = 99, end = 0;
    QX_TEXTED_GET_SELECTION(tc->area, &start, &end);
    EXPECT_EQ(start, c.selected);
    EXPECT_EQ(end, c.selected + 1);
  }
  EXPECT_EQ(field_test::TcText(tc->timecode), "01:02:03:04");
}

}  // namespace
