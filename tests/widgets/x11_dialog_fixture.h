// Standard dialogs on an X server of the test's own (dialog_fixture.h with x11_screen.h): the
// window layer on the X back end, and a user's thread that acts on the screen while the
// program runs a modal dialog, joined before the fixture ends. Include it after the test
// framework's headers (it brings Xlib's macros).
#pragma once

#include <string>
#include <thread>

#include "dialog_fixture.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace widgets_test {

class X11DialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
  }
  void TearDown() override {
    JoinUser();
    DialogTest::TearDown();
  }
  void JoinUser() {
    if (user_.joinable()) user_.join();
  }

  vexa_test::X11Screen screen_;
  std::thread user_;  // the user's hand, started by a step once the dialog is up
};

}  // namespace widgets_test
