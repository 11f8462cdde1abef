// An integer field's up arrow held down on an X server of the test's own: one press from
// XTest steps the value again and again while the button stays down, stops at the maximum
// with the button still held, and the X server shows the new value and the up arrow drawn
// inactive while the down arrow keeps its look.
#include <thread>

#include "qx_ntext_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace {

using field_test::FieldWindow;

constexpr char kTitle[] = "Steps";

class StepArrowX11 : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
  }
  vexa_test::X11Screen screen_;
};

TEST_F(StepArrowX11, AHeldUpArrowStepsToTheMaximumAndStopsThereInactive) {
  ASSERT_NO_FATAL_FAILURE(RemakeWindow(kTitle));
  N_TEXTFIELD *f = Field(1, Rect{20, 60, 33, 120}, kN_TN_TYPE_INT, 0, 100);
  ASSERT_NE(f, nullptr);
  N_TN_SETVAL(f, 97);
  QX_VIEW_DRAW(window_->view);
  vexa_test::X11Screen &x = screen_;
  ASSERT_TRUE(x.Find(kTitle, window_->view)) << "the field's window on the X screen within 30 s";
  const Rect arrow = f->arrowRect;
  const Rect up{arrow.top, arrow.left, s16(arrow.top + 6), arrow.right};
  const Rect down{s16(arrow.bottom - 6), arrow.left, arrow.bottom, arrow.right};
  const Rect text = f->textRect;
  int before = 0;
  ASSERT_TRUE(x.Shows([&] { return (before = vexa_test::InkColumns(x, text)) > 4; })) << "\"97\" on the screen within 30 s";
  const std::vector<unsigned long> upActive = x.Pixels(up), downActive = x.Pixels(down);

  // The user: a press on the up arrow, held until the program has done with it.
  vexa_test::Sighting handled;
  bool released = false;
  std::thread user([&] {
    Display *d = XOpenDisplay(x.server().display().c_str());
    if (!d) return;
    x.MoveTo(d, s16(arrow.top + 2), s16((arrow.left + arrow.right) / 2));
    x.Button(d, true);
    handled.Wait();
    x.Button(d, false);
    released = true;
    XCloseDisplay(d);
  });
  // The program: the press arrives from the X server and goes the window's way to the field.
  Point press{};
  const bool pressed = x.NextPress(window_->view, &press);
  if (pressed) _QX_WIND_CLICKHOOK_WIND(window_, 1, &press);
  const double reached = f->value;
  const bool stillHeld = WM_BUTTON();
  handled.Tell();
  user.join();
  ASSERT_TRUE(pressed) << "the press reached the program within 30 s";
  ASSERT_TRUE(released);
  EXPECT_EQ(reached, 100) << "one press stepped three times";
  EXPECT_TRUE(stillHeld) << "the steps stopped at the maximum with the button still down";
  EXPECT_EQ(Text(f), "100");
  EXPECT_TRUE(x.Shows([&] { return vexa_test::InkColumns(x, text) > before + 3; })) << "\"100\" on the screen within 30 s";
  EXPECT_TRUE(x.Shows([&] { return x.Pixels(up) != upActive; })) << "the up arrow drawn inactive within 30 s";
  EXPECT_EQ(x.Pixels(down), downActive) << "the down arrow still active";
}

}  // namespace
