// Toolbars: hover frames following the pointer, the cursor, clicks taken, invisible toolbars
// and unknown item kinds, and the picture.
#include "qx_ntlb.h"

#include <gtest/gtest.h>

#include "golden_png.h"
#include "qx_nslid_fixture.h"

namespace {

// Puts a five-item toolbar on element 1 of the slider window. Tests talk to it through Send, which
// calls the element's hook directly, and read the outcome from the hook's reply and from Hovered.
class Toolbar : public slider_test::SliderWindow {
 protected:
  // Buttons "Open" and "Save", a separator, an item of an unknown kind, and "Quit".
  N_TOOLBAR *Make() {
    EXPECT_NE(Add(1, Rect{10, 10, 40, 390}), nullptr);
    N_TOOLBAR *t = N_TLB_INIT(window_, 1, 16, 4, 4, 10);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(N_TLB_ADD_ITEM(t, kN_TLB_ITEM_BUTTON, Rect{10, 10, 40, 80}, nullptr, QXP("Open").b, 0), 1);
    EXPECT_EQ(N_TLB_ADD_ITEM(t, kN_TLB_ITEM_BUTTON, Rect{10, 80, 40, 150}, nullptr, QXP("Save").b, 0), 1);
    EXPECT_EQ(N_TLB_ADD_ITEM(t, kN_TLB_ITEM_SEPARATOR, Rect{10, 150, 40, 160}, nullptr, nullptr, 0), 1);
    // An unknown kind is still accepted and linked, so it counts among the five items and takes
    // the fourth digit in Hovered.
    EXPECT_EQ(N_TLB_ADD_ITEM(t, 7, Rect{10, 160, 40, 200}, nullptr, QXP("Never").b, 0), 1);
    EXPECT_EQ(N_TLB_ADD_ITEM(t, kN_TLB_ITEM_BUTTON, Rect{10, 200, 40, 270}, nullptr, QXP("Quit").b, 1), 1);
    return t;
  }
  // Walks the item list to its null link and writes one digit per item in the order of adding, so
  // a frame on Save alone reads "01000".
  static std::string Hovered(N_TOOLBAR *t) {
    std::string s;
    for (N_TOOLBAR_ITEM *i = t->items; i; i = reinterpret_cast<N_TOOLBAR_ITEM *>(i->links.next))
      s += i->hover ? '1' : '0';
    return s;
  }
  s32 Send(N_TOOLBAR *t, s16 message, Point *p = nullptr) {
    return t->element->hook(t->element, message, 0, p, t);
  }
};

TEST_F(Toolbar, HoverFramesFollowThePointer) {
  struct Case {
    const char *what;
    Point at;
    const char *hovered;
    s32 cursor;
  };
  // The cases share one toolbar and run in order, so each must also clear the frame left by the
  // one before. Points are vertical first: {25, 100} falls in Save's 10 to 40 by 80 to 150.
  const Case cases[] = {
      {"over Open", {25, 40}, "10000", kN_TLB_CURSOR},
      {"on to Save: one frame goes, the next comes", {25, 100}, "01000", kN_TLB_CURSOR},
      {"over the separator", {25, 155}, "00000", kN_TLB_CURSOR},
      {"over Quit", {25, 230}, "00001", kN_TLB_CURSOR},
      {"off the toolbar", {200, 200}, "00000", 0},
  };
  N_TOOLBAR *t = Make();
  QX_WIND_SHOW(window_);
  for (const Case &c : cases) {
    MoveTo(c.at);
    // The message carries no point, so the pointer must already be in place, and the frames are
    // read after the hook has run.
    EXPECT_EQ(Send(t, kQX_ELEM_MSG_CURSOR), c.cursor) << c.what;
    EXPECT_EQ(Hovered(t), c.hovered) << c.what;
  }
}

TEST_F(Toolbar, ClicksAreTakenAndHitTestsRefreshTheFrames) {
  N_TOOLBAR *t = Make();
  QX_WIND_SHOW(window_);
  EXPECT_EQ(Send(t, kQX_ELEM_MSG_TRACK), 1);
  MoveTo(Point{25, 40});
  // The second point is outside because its vertical 200 is below the toolbar's bottom at 40.
  Point in{25, 40}, out{200, 10};
  EXPECT_EQ(Send(t, kQX_ELEM_MSG_HIT_TEST, &in), 1);
  EXPECT_EQ(Hovered(t), "10000");
  EXPECT_EQ(Send(t, kQX_ELEM_MSG_HIT_TEST, &out), 0);
}

TEST_F(Toolbar, TheItemsAreFreedWithTheElement) {
  N_TOOLBAR *t = Make();
  EXPECT_EQ(t->count, 5);
  QX_ELEMENT_KILL(window_, t->element);  // ASan checks the items and the record go
  EXPECT_EQ(QX_ELEMENT_FIND_BY_INDEX(window_->elements, 1), nullptr);
}

TEST_F(Toolbar, ThePictureWithAHoveredButtonAndAnInvisibleToolbar) {
  N_TOOLBAR *t = Make();
  ASSERT_NE(Add(2, Rect{60, 10, 90, 390}), nullptr);
  N_TOOLBAR *hidden = N_TLB_INIT(window_, 2, 16, 4, 4, 10);
  N_TLB_ADD_ITEM(hidden, kN_TLB_ITEM_BUTTON, Rect{60, 10, 90, 80}, nullptr, QXP("Hidden").b, 0);
  // Hidden before the window is shown, so its button must not appear in the picture.
  QX_ELEMENT_SETVIS(window_, 2, 0);
  QX_WIND_SHOW(window_);
  QX_WIND_REFRESH(window_);
  MoveTo(Point{25, 100});
  // Comes after the refresh, so Save's frame has to be drawn on top of the finished picture.
  Send(t, kQX_ELEM_MSG_CURSOR);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/toolbar.png"));
}

}  // namespace
