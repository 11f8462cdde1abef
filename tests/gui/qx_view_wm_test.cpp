// What the user's window manager does to a window reaches its view as the framework's own
// drag, grow and close box would: a move places the view, a new size goes through the window's
// resize message, the close box asks the window to close; and each view tells the window server
// what it is (main window, floating, modal dialog, plain).
#include <gtest/gtest.h>

#include "window_fixture.h"
#include "wm.h"

namespace {

using gui_test::HookLog;
using gui_test::WindowTest;

using WindowManager = WindowTest;

TEST_F(WindowManager, MovesSizesAndTheCloseBoxReachTheWindow) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_GROW | kQX_VIEW_KIND_CLOSE, &log);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(seams.ViewBoundsChanged && seams.ViewClose);
  WindowRef sys = w->view->window;
  seams.ViewBoundsChanged(sys, Rect{100, 200, 300, 500});
  u16 left = 0, top = 0, width = 0, height = 0;
  QX_VIEW_GET_POS(w->view, &left, &top);
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(left, 200);
  EXPECT_EQ(top, 100);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);
  EXPECT_EQ(log.count(kQX_WIND_MSG_RESIZE), 1u) << "the window hears the new size first";
  seams.ViewBoundsChanged(sys, Rect{120, 220, 320, 520});
  EXPECT_EQ(log.count(kQX_WIND_MSG_RESIZE), 1u) << "a move alone is no resize";
  seams.ViewClose(sys);
  EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSE), 1u);
}

TEST_F(WindowManager, EachLayerTellsTheServerWhatItsWindowsAre) {
  HookLog log;
  struct Row {
    u32 kind;
    u16 role;
  } rows[] = {
      {.kind = kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_GROW, .role = kWM_ROLE_NORMAL},
      {.kind = kQX_VIEW_KIND_PALETTE, .role = kWM_ROLE_UTILITY},
      {.kind = kQX_VIEW_KIND_DIALOG, .role = kWM_ROLE_MODAL},
      {.kind = kQX_VIEW_KIND_BACKGROUND, .role = kWM_ROLE_PLAIN},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    QX_WINDOW *w = MakeWindow(r.kind, &log);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WM_GET_ROLE(w->view->window), r.role);
  }
}

}  // namespace
