// The packet statistics window: the connection list's cells, the dashboard built and laid out
// at open (a picture), the minimum size, and a close that hides while only the window's end
// lets its owner go.
#include "cls_pad_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "../widgets/app_window_fixture.h"
#include "golden_png.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_mem.h"
#include "qx_nrowv.h"

namespace {

// Turns the counted string the cell function writes into a std::string that can be compared.
std::string Cell(const CLS_PAD_STATS_CONNECTION *e, u16 column) {
  Str255 s;
  _CLS_PAD_STATS_CELL(e, column, s);
  return pstr::text(s);
}

// Keeps the pipe's address, so the caller's pipe must outlive the entry.
CLS_PAD_STATS_CONNECTION Entry(CLS_PIPE *pipe, const char *name, u32 in, u32 out) {
  CLS_PAD_STATS_CONNECTION e{};
  e.pipe = pipe;
  STR_C2P(name, e.name);
  STR_C2P("Device server", e.type);
  e.since.day = 161102;
  e.in = in, e.out = out;
  return e;
}

TEST(PadStatsCells, NamesCountsAndMethods) {
  CLS_PIPE local{}, win{}, unix_serial{}, other{};
  local.kind = kCLS_KIND_LOCAL;
  // The address reads from its highest byte down: 0A 00 00 05 is 10.0.0.5.
  win.kind = kCLS_KIND_TCPIP, win.peerPlatform = FOURCC("WIN "), win.peerAddress = 0x0A000005;
  unix_serial.kind = kCLS_KIND_SERIAL, unix_serial.peerPlatform = FOURCC("UNIX");
  // A platform code with no display name: the method is expected to start at the transport, with
  // no prefix.
  other.kind = kCLS_KIND_TCPIP, other.peerPlatform = FOURCC("BEOS"), other.peerAddress = 0x7F000001;
  struct Case {
    CLS_PAD_STATS_CONNECTION e;
    std::string name, method;
  } cases[] = {
      {Entry(&local, "Playout", 0, 0), "Playout", "Local"},
      {Entry(&win, "Edit 3", 3, 0), "Edit 3 (in: 3)", "Windows - TCP/IP @ 10.0.0.5"},
      {Entry(&unix_serial, "VTR", 0, 12), "VTR (out: 12)", "Unix - Serial"},
      {Entry(&other, "Both", 1, 2), "Both (in: 1) (out: 2)", "TCP/IP @ 127.0.0.1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Cell(&c.e, 0), c.name);
    EXPECT_EQ(Cell(&c.e, 1), "Device server");
    EXPECT_EQ(Cell(&c.e, 3), c.method) << c.name;
  }
  // The date's wording is not pinned down, just that there is some.
  EXPECT_FALSE(Cell(&cases[0].e, 2).empty());
  const char *headers[] = {"Connections", "Type", "Since", "Method"};
  // A null entry asks for the column's heading.
  for (u16 i = 0; i < 4; ++i) EXPECT_EQ(Cell(nullptr, i), headers[i]);
}

class PadStatsWindow : public widgets_test::AppWindowTest {
 protected:
  static void Count(void *n) { ++*static_cast<int *>(n); }
};

TEST_F(PadStatsWindow, OpensLaidOutHidesOnCloseAndLetsItsOwnerGoWhenDestroyed) {
  CLS_PIPE local{};
  local.kind = kCLS_KIND_LOCAL;
  // The list belongs to the test, which disposes of it at the end, after the window that reads it
  // is gone.
  auto *entries = static_cast<CLS_PAD_STATS_CONNECTION *>(
      MEM_NEW_PTR(2 * sizeof(CLS_PAD_STATS_CONNECTION), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  ASSERT_NE(entries, nullptr);
  entries[0] = Entry(&local, "Playout", 0, 0);
  entries[1] = Entry(&local, "Edit 3", 4, 1);
  int refreshes = 0;
  // The owner's flag starts at 1, and the window's end must set it to 0.
  u8 open = 1;
  // Serves as the window's hook data, so it has to stay alive until QX_WIND_KILL.
  CLS_PAD_STATS_WINDOW rec{};
  STR_C2P("Device server", rec.title);
  rec.ownerFlag = &open;
  rec.connections = entries;
  rec.ownerHook = QX_CORE_HOOK_REGISTER_EXTENDED(Count, &refreshes, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                                 QXP("stats"), 1);
  QX_WINDOW *w = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, _CLS_PAD_STATS_WIN_HOOK, &rec, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  QX_VIEW_SET_SIZE(w->view, 520, 400, 0);
  // The resize message is sent by hand so that the layout is done for 520 by 400 before the
  // picture is compared.
  w->hook(w, kQX_WIND_MSG_RESIZE, 0, 0, nullptr, nullptr, w->hookData);
  QX_WIND_SHOW(w);
  QX_WIND_REFRESH(w);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/comm/golden/pad_stats.png"));

  // Every display and meter is made and placed inside the window, the list below the box.
  for (s16 e : {6, 11, 12, 14, 15, 31, 18, 23, 24, 26, 27, 33}) {
    QX_ELEMENT *el = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(e));
    ASSERT_NE(el, nullptr) << e;
    EXPECT_EQ(el->kind, 12) << e;
  }
  for (s16 e : {7, 8, 9, 10, 16, 32, 19, 20, 21, 22, 28, 34}) {
    QX_ELEMENT *el = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(e));
    ASSERT_NE(el, nullptr) << e;
    EXPECT_EQ(el->kind, 21) << e;
    EXPECT_GT(el->bounds.right, el->bounds.left) << e;
  }
  Rect box{}, list{};
  QX_ELEMENT_GETPOS(w, 29, &box);
  QX_ELEMENT_GETPOS(w, kCLS_PAD_STATS_LIST, &list);
  EXPECT_GE(list.top, box.bottom);
  // 400 is the view height set above, so the list must end inside the window.
  EXPECT_LE(list.bottom, 400);
  ASSERT_NE(rec.rows, nullptr);
  // The record was given the block but no count, yet both entries must become rows.
  EXPECT_EQ(rec.rows->rowCount, 2u);

  u16 width = 300, height = 200;
  ASSERT_NE(w->sizeHook, nullptr);
  // The hook corrects the proposed size in place through the pointers; 300 by 200 is too small
  // both ways.
  w->sizeHook(w, &width, &height);
  EXPECT_EQ(width, kCLS_PAD_STATS_MIN_WIDTH);
  EXPECT_EQ(height, kCLS_PAD_STATS_MIN_HEIGHT);

  // Closing must leave the window existing, hidden, and its owner's flag still at 1.
  w->hook(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, w->hookData);
  ASSERT_TRUE(QX_WIND_EXISTS(w));
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(w->view));
  EXPECT_EQ(open, 1);
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND);
  // Kept for comparison after the kill, when another round of hook calls must add nothing.
  const int before = refreshes;
  EXPECT_GT(before, 0) << "the owner's hook still runs while the window is hidden";

  // Ending the window must also remove the owner's hook, which holds the address of a local
  // counter.
  QX_WIND_KILL(w);
  EXPECT_EQ(open, 0);
  QX_CORE_HOOK_CALL(kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND);
  // An unchanged count shows that the hook is no longer registered.
  EXPECT_EQ(refreshes, before);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&entries));
}

}  // namespace
