// A drag of the program's own that leaves its windows on an X server of the test's own: over
// another client's window that takes drags it is dropped there, and that client fetches the
// dragged text as UTF-8 or the dragged files as a list of file URLs.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "file_url.h"
#include "qx_async.h"
#include "qx_drag.h"
#include "window_fixture.h"
#include "wm.h"

// Xlib's macros would break the test framework's headers: included last.
#include "fake_xdnd_target.h"
#include "xvfb.h"

namespace {

using gui_test::HookLog;

constexpr u16 kSource = 5;

class DragOut : public gui_test::X11WindowTest {
 protected:
  void SetUp() override {
    X11WindowTest::SetUp();
    _QX_DRAG_INIT();
  }
};

TEST_F(DragOut, ADragReleasedOverAnotherProgramsWindowIsDroppedThereInATypeItTakes) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log, {{kQX_ELEM_KIND_USER_ITEM, kSource, Rect{10, 10, 60, 200}}});
  ASSERT_NE(w, nullptr);
  QX_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 0);
  QX_VIEW_SET_SIZE(w->view, 300, 200, 0);
  QX_WIND_SHOW(w);
  WM_SYNC();
  vexa_test::TempDir files;
  const std::string path = (files.path() / "a b#c.dv").string();
  std::ofstream(path) << "x";
  QX_DROP_FILE file;
  ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH(path, &file));
  char text[] = "Caf\xe9\r2";
  struct Row {
    const char *what;
    const char *wanted;
    u32 flavor;
    void *data;
    u32 size;
    const char *bytes;  // what the other program fetched; null: nothing dropped
  } rows[] = {
      {"text on an editor", "UTF8_STRING", kQX_FLAVOR_TEXT, text, 6, "Caf\xc3\xa9\n2"},
      {"a file on a file manager", "text/uri-list", kQX_FLAVOR_HFS, &file, sizeof file, nullptr},
      {"text on a window that takes files only", "text/uri-list", kQX_FLAVOR_TEXT, text, 6, nullptr},
  };
  const std::string list = FILE_URL_FROM_PATH(path) + "\r\n";
  rows[1].bytes = list.c_str();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    vexa_test::FakeXdndTarget target(xvfb_->display(), 600, 400, 200, 150, r.wanted);
    ASSERT_TRUE(target.ok());
    QX_DRAG_FLAVOR item;
    item.flavor = r.flavor;
    item.data = r.data;
    item.size = r.size;
    log.clear();
    const Point over{480, 700};  // on the other program's window, beside ours
    WM_INJECT_MOUSE_MOVE(Point{s16(over.v - 10), over.h});
    WM_INJECT_MOUSE_MOVE(over);
    WM_INJECT_MOUSE_UP(over);
    ASSERT_TRUE(QX_DRAG(w, kSource, &item, 1, nullptr, nullptr, 0));
    EXPECT_EQ(log.count(kQX_WIND_MSG_DRAG_LEAVE), 1u) << "the program's windows heard the drag leave";
    _QX_ASYNC_TASKS();
    EXPECT_EQ(log.count(kQX_WIND_MSG_DROP), 0u);
    if (!r.bytes) {
      const auto seen = target.WaitFor([](const vexa_test::FakeXdndTarget::Seen &s) { return s.leaves >= 1; });
      EXPECT_EQ(seen.leaves, 1) << "the other window heard the drag leave within 30 s";
      EXPECT_EQ(seen.drops, 0);
      continue;
    }
    const auto seen = target.WaitFor([](const vexa_test::FakeXdndTarget::Seen &s) { return s.fetched; });
    ASSERT_TRUE(seen.fetched) << "the other window fetched the data within 30 s";
    EXPECT_EQ(seen.bytes, r.bytes);
    EXPECT_EQ(seen.enters, 1);
  }
}

}  // namespace
