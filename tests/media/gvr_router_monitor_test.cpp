// The data router's monitor window (made with the router, its rows and columns following the
// ports and connections, a cross-point set by typing its numbers and pressing the button) and
// the transcode relay's progress window (speed and bar following the frames done, the preview
// check box remembered and handed to the transcoder, the stop button ending the relay), each
// driven by injected events on the headless window server, with PNGs.
#include <gtest/gtest.h>

#include <string>

#include "../widgets/dialog_fixture.h"
#include "clock.h"
#include "counted.h"
#include "def_dataformats.h"
#include "dff_transcode.h"
#include "golden_png.h"
#include "gvr_router.h"
#include "mac_main.h"
#include "qx_ntv.h"
#include "qx_nrowv.h"
#include "wait.h"

namespace {

using vexa_test::Str;
using widgets_test::DialogTest;

std::string Cell(const GVR_ROUTER *r, const N_TV_VISIBLE &row, s16 column) {
  Str255 t;
  _GVR_ROUTER_MONITOR_CELL(r, row.item->value, row.item->data, column, t);
  return Str(t);
}

class RouterWindows : public DialogTest {
 protected:
  void TearDown() override {
    _GVR_RESET();
    DialogTest::TearDown();
  }
  static void Cycle() { _Mac_EventCycle(true); }
  // A field's text replaced by typing, as the user does.
  static void TypeInto(QX_WINDOW *w, s16 index, const std::string &text) {
    QX_WIND_SETFOCUS(w, index);
    for (int k = 0; k < 8; ++k) Key(8);
    Type(text);
  }
  std::vector<std::string> Column(const GVR_ROUTER *r, s16 column) {
    std::vector<std::string> out;
    for (const N_TV_VISIBLE &v : r->tree->visible) out.push_back(Cell(r, v, column));
    return out;
  }
};

TEST_F(RouterWindows, TheMonitorShowsLevelsPortsAndConnectionsAndSetsACrossPointTypedIntoIt) {
  GVR_ROUTER *r = GVR_ROUTER_GET(0);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->monitor, nullptr) << "the router's monitor opens with it";
  EXPECT_EQ(Str(r->monitor->view->title), "Built-in Router");
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(r->monitor->view));
  EXPECT_EQ(r->monitor->menuName[1], '-') << "not listed in the Window menu";
  GVR_SOCKET *camera = GVR_SOCKET_REGISTER(QXP("Camera"), kDEF_DF_DV, kGVR_PORT_SOURCE, nullptr, nullptr);
  GVR_SOCKET *deck = GVR_SOCKET_REGISTER(QXP("Deck"), kDEF_DF_DV, kGVR_PORT_DESTINATION, nullptr, nullptr);
  ASSERT_TRUE(GVR_ROUTER_ADD_PORT(r, camera, 3) && GVR_ROUTER_ADD_PORT(r, deck, 7));
  const u16 level = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, kDEF_DF_DV)->number;
  ASSERT_TRUE(WAIT_FOR(r->levelsChanged == 0, Cycle)) << "the idle pass rebuilt the tree";
  ASSERT_NE(r->tree, nullptr);
  const std::string levelRow = " Level " + std::to_string(level) + " \"" +
                               Str(_GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, kDEF_DF_DV)->name) + "\"";
  EXPECT_EQ(Column(r, 0),
            (std::vector<std::string>{levelRow, "Sources", "003 \"Camera\"", "Destinations", "007 \"Deck\" "}));
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"", "", "", "", "[OFF]"}));

  // Level, destination and source typed into the fields, then the button.
  QX_WINDOW *w = r->monitor;
  QX_WIND_SELECT(w);
  TypeInto(w, 2, std::to_string(level));
  TypeInto(w, 3, "7");
  TypeInto(w, 4, "3");
  ClickItem(w, 5);
  ASSERT_TRUE(WAIT_FOR(deck->connections == 1, Cycle)) << "the cross-point was set";
  EXPECT_EQ(camera->connections, 1);
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"", "", "[USED]", "", "003 => \"Camera\" "}));
  // The rates of the last second are shown once the second's step ran.
  camera->thisSecond = 2048;
  _GVR_ROUTER_TASKS(r);
  EXPECT_EQ(Cell(r, r->tree->visible[2], 3), Column(r, 3)[2]);
  EXPECT_NE(Column(r, 3)[2], "") << "bytes a second";
  ASSERT_TRUE(WAIT_FOR(r->ratesChanged == 0, Cycle));
  N_RV_REDRAW(&r->tree->rv);
  QX_WIND_UPDATE(w);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/media/golden/router_monitor.png"));

  // A port that goes away leaves no row behind; the rows never point at it.
  ASSERT_TRUE(GVR_SOCKET_UNREGISTER(&deck));
  EXPECT_EQ(Column(r, 0)[4], "") << "drawn empty until the tree is rebuilt";
  ASSERT_TRUE(WAIT_FOR(r->levelsChanged == 0, Cycle));
  EXPECT_EQ(Column(r, 0).size(), 4u);
}

u8 gDisplay = 0;
void *gDisplayValue = nullptr;
u8 display_proc(MST_TRANSCODER *, s32 message, s32, void *, void *, void *value, u32 property) {
  if (message == kMST_MSG_SET_PROPERTY && property == kMST_PROP_DISPLAY) {
    ++gDisplay;
    gDisplayValue = value;
  }
  return 1;
}

TEST_F(RouterWindows, TheRelayWindowFollowsTheFramesAndItsStopButtonEndsTheRelay) {
  MST_TRANSCODER preview{9, display_proc, nullptr, nullptr};
  MST_NODE node{nullptr, nullptr, &preview, nullptr};
  MST_SYSTEM sys{{nullptr, nullptr}, &node};
  gMSTSYS = &sys;
  gDFF_PREVIEW_DEFAULT = 0;
  GVR_ROUTER *r = GVR_ROUTER_GET(0);
  ASSERT_NE(r, nullptr);
  DFF_TRANSCODE t{};
  t.socket = GVR_SOCKET_REGISTER(QXP("Relay"), kDEF_DF_DV, kGVR_PORT_SOURCE, nullptr, nullptr);
  GVR_SOCKET *out = GVR_SOCKET_REGISTER(QXP("Out"), kDEF_DF_DV, kGVR_PORT_DESTINATION, nullptr, nullptr);
  ASSERT_TRUE(GVR_ROUTER_ADD_PORT(r, t.socket, 1) && GVR_ROUTER_ADD_PORT(r, out, 1));
  t.level = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, kDEF_DF_DV)->number;
  t.destination1 = 1;
  t.destination2 = 2;
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, t.level));
  t.frameCount = 10;
  t.transcoder = 9;
  QXT_GET(&t.start);
  ASSERT_TRUE(DFF_TRANSCODE_WINDOW_OPEN(&t, QXP("Transcode clip.dv")));
  QX_WINDOW *w = t.window;
  ASSERT_NE(w, nullptr);
  QX_WIND_SELECT(w);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 3), 0) << "the check box starts as the last relay left it";
  EXPECT_EQ(Title(w, 4), "Realtime Speed");

  // Four frames done a while after the start: the field shows the relay's speed.
  if (CLK_TEST_ACTIVE()) CLK_TEST_ADVANCE(2000000);
  for (int i = 0; i < 4; ++i) _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(0, &t);
  float speed = -1;
  QX_ELEMENT_GETVAL_BY_TYPE(w, 4, kQX_VALTYPE_FLOAT, &speed);
  EXPECT_FLOAT_EQ(speed, t.speed);
  QX_ELEMENT *bar = QX_ELEMENT_FIND_BY_INDEX(w->elements, 2);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->kind, kQX_ELEM_KIND_PROGRESS_BAR);

  ClickItem(w, 3);
  ASSERT_TRUE(WAIT_FOR(gDFF_PREVIEW_DEFAULT == 1, Cycle)) << "the preview check box, remembered";
  EXPECT_EQ(gDisplay, 1);
  EXPECT_EQ(gDisplayValue, QX_ELEMENT_FIND_BY_INDEX(w->elements, 1)) << "the transcoder shows into the preview area";
  QX_WIND_UPDATE(w);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/media/golden/relay_progress.png"));

  ClickItem(w, 5);
  ASSERT_TRUE(WAIT_FOR(t.ended == 1, Cycle)) << "the stop ended the relay";
  EXPECT_EQ(t.socket, nullptr);
  EXPECT_EQ(out->connections, 0);
  EXPECT_FALSE(Enabled(w, 5)) << "the stop button is spent";
  DFF_TRANSCODE_WINDOW_CLOSE(&t);
  gMSTSYS = nullptr;
  gDFF_PREVIEW_DEFAULT = 0;
}

}  // namespace
