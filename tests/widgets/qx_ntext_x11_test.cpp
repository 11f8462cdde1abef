// The text of a timecode field dragged out into another field on an X server of the test's own:
// the presses, moves and release come from XTest, and the other field's text is read back from
// the X server's pixels.
#include <thread>

#include "qx_async.h"
#include "qx_drag.h"
#include "qx_ntext_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace {

using field_test::FieldWindow;

constexpr char kTitle[] = "Fields";

class TextDragX11 : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
  }
  vexa_test::X11Screen screen_;
};

TEST_F(TextDragX11, TheTextOfAFieldTurnedIntoATimecodeFieldIsDraggedIntoAnotherField) {
  // The window and its fields are made on the X back end.
  ASSERT_NO_FATAL_FAILURE(RemakeWindow(kTitle));
  N_TEXTFIELD *target = Field(2, Rect{80, 60, 93, 200}, kN_TN_TYPE_TEXT);
  N_TEXTFIELD *tc = Field(1, Rect{20, 60, 33, 200}, kN_TN_TYPE_TEXT);
  ASSERT_TRUE(target && tc);
  ASSERT_EQ(N_TN_CHANGE_TYPE(tc, kN_TN_TYPE_SMPTE, nullptr, 0, 4294967295.0), 1);
  N_TN_SETVALSMPTE(tc, field_test::Tc(1, 2, 3, 4));
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the fields' window on the X screen within 30 s";
  const Rect text = target->textRect;
  const unsigned long empty = x.Pixel(s16(text.top + 2), s16(text.left + 2));
  const int marksBefore = x.CountOther(text, empty);  // the field's frame and the like, no text

  // The user: a press that focuses the timecode field, then a press on its first digit that
  // drags to the other field and lets go there.
  const Point digit{s16((tc->textRect.top + tc->textRect.bottom) / 2), s16(tc->textRect.left + 3)};
  const Point over{s16((text.top + text.bottom) / 2), s16(text.left + 20)};
  vexa_test::Sighting focused, dragging;
  QX_DRAG_TEST_SET_STEP_PROBE([](void *seen) { static_cast<vexa_test::Sighting *>(seen)->Tell(); }, &dragging);
  std::thread user([&] {
    Display *d = XOpenDisplay(x.server().display().c_str());
    if (!d) return;
    x.MoveTo(d, digit.v, digit.h);
    x.Button(d, true);
    x.Button(d, false);
    focused.Wait();
    x.Button(d, true);
    x.MoveTo(d, s16(digit.v + 10), digit.h);
    x.MoveTo(d, s16(digit.v + 40), s16(digit.h + 10));
    x.MoveTo(d, over.v, over.h);
    dragging.Wait();  // the button stays down until the program is tracking the drag
    x.MoveTo(d, over.v, s16(over.h + 1));
    x.Button(d, false);
    XCloseDisplay(d);
  });
  // The program: each press arrives from the X server, and the window hands it to the field.
  Point press{};
  bool pressed = x.NextPress(window_->view, &press);
  if (pressed) N_TN_HANDLE(tc);
  focused.Tell();
  pressed = pressed && x.NextPress(window_->view, &press);
  if (pressed) N_TN_HANDLE(tc);
  user.join();
  QX_DRAG_TEST_SET_STEP_PROBE(nullptr, nullptr);
  ASSERT_TRUE(pressed) << "both presses reached the program within 30 s";
  _QX_ASYNC_TASKS();  // the drop is delivered after the drag
  EXPECT_EQ(Text(target), "01:02:03:04");
  EXPECT_EQ(Text(tc), "01:02:03:04") << "the field keeps its text";
  EXPECT_TRUE(x.Shows([&] { return x.CountOther(text, empty) > marksBefore + 20; }))
      << "the dropped text on the X screen within 30 s";
}

}  // namespace
