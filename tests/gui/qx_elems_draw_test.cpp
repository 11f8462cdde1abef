// Elements on a shown window: the focus ring in the appearance's focus colours, focus
// procedures and quiet focus, erasing, moving, the background erase that redraws what lies
// behind, outlines, and the elements of a pane page that is not selected.
#include <gtest/gtest.h>

#include "qx_draw.h"
#include "qx_elems_fixture.h"
#include "qx_gdi_pen.h"

namespace {

using elems_test::ElemMsg;
using elems_test::Elements;
using elems_test::PixelOf;
using elems_test::WindMsg;
using vexa_test::Counted;

// Draws elements on a shown window and checks the outcome in two ways: by reading pixels back and
// by comparing the hook messages gathered in rec. The cases run on Drawn, which shows the window
// and samples its bare background before any element exists. A case adds elements, often clears
// rec so that set-up messages do not count, then calls a draw, erase, focus or move function and
// compares. An element index without an entry in rec.paint draws nothing of its own, so pixels
// inside such an element come from the element code or from Paint.
constexpr RGBColor kRed{65535, 0, 0}, kBlue{0, 0, 65535}, kGreen{0, 65535, 0};

// Colours as a 32-bit window keeps them.
bool Near(RGBColor a, RGBColor b) {
  // Only the high byte of each 16-bit component is compared: 65535 and 65280 both shift down to
  // 255 and count as equal.
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}

RGBColor PenColour(QX_PEN *pen) {
  RGBColor c{};
  QX_PEN_GET_ATTRIB(pen, kQX_PEN_ATTR_COLOR, &c);
  return c;
}

// Paints straight into the view without an element or hook, so nothing is recorded. The patch
// serves as a marker that a later redraw either covers or leaves alone.
void Paint(QX_WINDOW *w, Rect r, RGBColor c) {
  QX_GDI_SAVE save;
  GDI_ENTER(&w->view->gdi, &save);
  GDI_SET_FORE_RGB(&w->view->gdi, c.red, c.green, c.blue);
  DRW_PAINT_RECT(&w->view->gdi, &r);
  GDI_LEAVE(&w->view->gdi, &save);
}

// The base SetUp has to run first, because it starts the headless views that Window needs. The
// fixture keeps w in its own list and kills it in TearDown, so cases must not kill it.
class Drawn : public Elements {
 protected:
  void SetUp() override {
    Elements::SetUp();
    w = Window(kQX_VIEW_KIND_DOCUMENT, true);
    ASSERT_TRUE(QX_VIEW_IS_VISIBLE(w->view));
    QX_VIEW_SET_SIZE(w->view, 400, 300, 1);
    // The sample point lies to the right of and below the elements the cases add, and it is read
    // before any of them is drawn.
    background = PixelOf(w->view, 300, 250);
  }
  // Takes the horizontal position first, the reverse of Rect, which lists top, left, bottom,
  // right. At(30, 70) therefore lies in Rect{60, 20, 80, 80}.
  RGBColor At(s16 h, s16 v) { return PixelOf(w->view, h, v); }
  QX_WINDOW *w = nullptr;
  RGBColor background{};
};

TEST_F(Drawn, TheFocusRingIsDrawnInTheHighlightAndTakenAwayInTheBackgroundColour) {
  const RGBColor on = PenColour(QX_VIEW_PEN(kQX_APPEAR_PEN_FOCUS, kQX_APPEAR_STATE_SELECTED));
  const RGBColor off = PenColour(QX_VIEW_PEN(kQX_APPEAR_PEN_FOCUS, kQX_APPEAR_STATE_ENABLED));
  // With equal pens the checks for a drawn and a removed ring would both pass whatever the focus
  // code did.
  ASSERT_FALSE(Near(on, off)) << "the two focus pens must differ for this test";
  ASSERT_EQ(QX_VIEW_IS_COLOR(w->view), 1);
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, Rect{20, 20, 40, 80});
  QX_WIND_ADD_FOCUS(w, 1);
  rec.clear();
  QX_WIND_SETFOCUS(w, 1);
  EXPECT_EQ(rec.windOf(kQX_WIND_MSG_FOCUS_IN), (std::vector<WindMsg>{{kQX_WIND_MSG_FOCUS_IN, 0, 1, 0}}));
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_DRAW_FOCUS), (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_DRAW_FOCUS, 1}}));
  // the ring lies on the focus rectangle, two pixels outside the bounds
  EXPECT_TRUE(Near(At(e->focusRect.left, 30), on));
  // Bounds 20, 20, 40, 80 give the focus rectangle 18, 18, 42, 82. Its bottom edge is exclusive,
  // so the last row of the ring is 42 - 1 = 41.
  EXPECT_TRUE(Near(At(50, e->focusRect.bottom - 1), on));
  EXPECT_TRUE(Near(At(e->bounds.left, 30), background)) << "the bounds themselves are not framed";

  QX_WIND_SETFOCUS(w, 0);
  EXPECT_EQ(rec.windOf(kQX_WIND_MSG_FOCUS_OUT), (std::vector<WindMsg>{{kQX_WIND_MSG_FOCUS_OUT, 0, 1, 0}}));
  // Losing the focus leaves the enabled-state pen's colour on the ring, so the check is against
  // that pen and not against the sampled background.
  EXPECT_TRUE(Near(At(e->focusRect.left, 30), off));
}

TEST_F(Drawn, AFocusProcedureOrTheHookReplacesTheRing) {
  // A lambda without captures can only reach static storage, and the reset below keeps a repeated
  // run from starting at an old sum.
  static int procCalls;
  procCalls = 0;
  QX_ELEMENT *proc = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, Rect{20, 20, 40, 80});
  // The weights tell gain from loss: the first focus gives 1, and losing it adds 100 for the 101
  // expected below. A doubled gain would show as 2.
  proc->focusProc = [](QX_ELEMENT *, u8 focused) { procCalls += focused ? 1 : 100; };
  QX_ELEMENT *hooked = Add(w, kQX_ELEM_KIND_USER_ITEM, 2, Rect{60, 20, 80, 80});
  // A nonzero answer to DRAW_FOCUS claims the drawing, so the standard ring is left out.
  rec.answers[{2, kQX_ELEM_MSG_DRAW_FOCUS}] = 1;
  QX_WIND_ADD_FOCUS(w, 1);
  QX_WIND_ADD_FOCUS(w, 2);
  QX_WIND_SETFOCUS(w, 1);
  EXPECT_EQ(procCalls, 1);
  EXPECT_TRUE(Near(At(proc->focusRect.left, 30), background));
  QX_WIND_SETFOCUS(w, 2);
  EXPECT_EQ(procCalls, 101);
  EXPECT_TRUE(Near(At(hooked->focusRect.left, 70), background)) << "the hook drew it";
}

TEST_F(Drawn, QuietElementsTakeTheFocusWithoutTellingTheWindowAndOthersIgnoreIt) {
  QX_ELEMENT *quiet = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, Rect{20, 20, 40, 80});
  quiet->flags |= kQX_ELEM_FLAG_QUIET_FOCUS;
  QX_ELEMENT *plain = Add(w, kQX_ELEM_KIND_LABEL, 2, Rect{60, 20, 80, 80});
  QX_ELEMENT *disabled = Add(w, kQX_ELEM_KIND_LABEL, 3, Rect{60, 100, 80, 180});
  // The two labels are turned down for different reasons: plain is not in the focus order, while
  // disabled is marked as being in it but is not enabled.
  disabled->flags = (disabled->flags & ~kQX_ELEM_FLAG_ENABLED) | kQX_ELEM_FLAG_IN_FOCUS_LIST;
  rec.clear();
  // These calls go to the elements directly instead of through QX_WIND_SETFOCUS, so only the
  // element's own rules decide.
  _QX_ELEMENT_SETFOCUS(quiet, 1);
  _QX_ELEMENT_SETFOCUS(plain, 1);
  _QX_ELEMENT_SETFOCUS(disabled, 1);
  EXPECT_NE(quiet->flags & kQX_ELEM_FLAG_FOCUSED, 0u);
  EXPECT_EQ((plain->flags | disabled->flags) & kQX_ELEM_FLAG_FOCUSED, 0u);
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_FOCUS_IN, 0}, {1, kQX_ELEM_MSG_DRAW_FOCUS, 1}}));
  EXPECT_TRUE(rec.wind.empty());
  EXPECT_TRUE(Near(At(quiet->focusRect.left, 30),
                   PenColour(QX_VIEW_PEN(kQX_APPEAR_PEN_FOCUS, kQX_APPEAR_STATE_SELECTED))));
}

// The label covers rows 40 to 59 and columns 40 to 99. One green patch lies inside that area and
// one outside it on the box, so after the title change the first must be red again and the second
// must still be green.
TEST_F(Drawn, ChangingATitleRedrawsWhatLiesBehindInsideTheErasedAreaOnly) {
  rec.paint[1] = kRed;  // a group box behind
  QX_ELEMENT *box = Add(w, kQX_ELEM_KIND_GROUP_BOX, 1, Rect{20, 20, 120, 200});
  QX_ELEMENT *label = Add(w, kQX_ELEM_KIND_LABEL, 2, Rect{40, 40, 60, 100}, "A");
  Add(w, kQX_ELEM_KIND_LABEL, 3, Rect{200, 200, 220, 260});  // far away
  // Replaces the recording hook but hands each message on to it at the end. hookData still points
  // to rec, so the draw order is recorded as before.
  label->hook = [](QX_ELEMENT *e, s16 m, u16 v, void *p, void *d) -> s32 {
    // the label paints a dot at its corner only
    if (m == kQX_ELEM_MSG_DRAW) {
      QX_GDI *g = &e->window->view->gdi;
      GDI_SET_FORE_RGB(g, 0, 0, 65535);
      Rect dot{e->bounds.top, e->bounds.left, s16(e->bounds.top + 4), s16(e->bounds.left + 4)};
      DRW_PAINT_RECT(g, &dot);
    }
    return elems_test::ElementHook(e, m, v, p, d);
  };
  _QX_ELEMENT_DRAW_ALL(w->elements);
  Paint(w, Rect{50, 50, 56, 60}, kGreen);    // inside the label's area
  Paint(w, Rect{100, 150, 110, 160}, kGreen);  // on the box, outside it
  rec.clear();

  _QX_ELEMENT_SETTEXT(w, 2, Counted("B"));
  EXPECT_TRUE(Near(At(55, 52), kRed)) << "the box was drawn again inside the label's area";
  EXPECT_TRUE(Near(At(41, 41), kBlue)) << "and the label over it";
  EXPECT_TRUE(Near(At(155, 105), kGreen)) << "the box's redraw was clipped to the label's area";
  // The box comes before the label although the newest element heads the list: redrawing runs from
  // the oldest to the newest, so later elements end up on top.
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_DRAW), (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_DRAW, 0}, {2, kQX_ELEM_MSG_DRAW, 0}}))
      << "the far label is not drawn";

  // the clip was given back: a full redraw reaches the whole box again
  QX_ELEMENT_DRAW(box);
  EXPECT_FALSE(Near(At(155, 105), kGreen)) << "drawing outside the area after the erase";
}

TEST_F(Drawn, UndrawErasesToTheBackgroundUnlessTheHookErased) {
  rec.paint[1] = kRed;
  rec.paint[2] = kBlue;
  QX_ELEMENT *a = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, Rect{20, 20, 40, 80});
  QX_ELEMENT *b = Add(w, kQX_ELEM_KIND_USER_ITEM, 2, Rect{60, 20, 80, 80});
  // A nonzero answer to ERASE says that the hook has erased by itself. This hook paints nothing,
  // so the blue stays and shows that the standard erase was skipped.
  rec.answers[{2, kQX_ELEM_MSG_ERASE}] = 1;
  QX_ELEMENT_DRAW(a);
  QX_ELEMENT_DRAW(b);
  ASSERT_TRUE(Near(At(30, 30), kRed));
  QX_ELEMENT_UNDRAW(a);
  QX_ELEMENT_UNDRAW(b);
  EXPECT_TRUE(Near(At(30, 30), background));
  EXPECT_TRUE(Near(At(30, 70), kBlue));

  // hiding erases, showing draws
  QX_ELEMENT_DRAW(a);
  rec.clear();
  QX_ELEMENT_SETVIS(w, 1, 0);
  EXPECT_TRUE(Near(At(30, 30), background));
  QX_ELEMENT_SETVIS(w, 1, 1);
  EXPECT_TRUE(Near(At(30, 30), kRed));
  // SHOW reaches the hook before the pixels change in both directions: value 0 and then ERASE,
  // value 1 and then DRAW.
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_SHOW, 0}, {1, kQX_ELEM_MSG_ERASE, 0},
                                            {1, kQX_ELEM_MSG_SHOW, 1}, {1, kQX_ELEM_MSG_DRAW, 0}}))
      << "no focus ring for an element outside the focus order";
}

TEST_F(Drawn, MovingWithRedrawErasesTheOldPlaceAndDrawsTheNewOne) {
  rec.paint[1] = kRed;
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, Rect{20, 20, 40, 80});
  QX_ELEMENT_DRAW(e);
  rec.clear();
  const Rect moved{100, 100, 120, 160};
  QX_ELEMENT_SETPOS_EXTENDED(w, 1, &moved, 1);
  EXPECT_TRUE(Near(At(30, 30), background));
  EXPECT_TRUE(Near(At(110, 110), kRed));
  // The erase has to come while the element still has its old bounds. RECT_CHANGED carries the
  // redraw request as its value, here 1.
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_ERASE, 0},
                                            {1, kQX_ELEM_MSG_RECT_CHANGED, 1},
                                            {1, kQX_ELEM_MSG_DRAW, 0}}));
  // Both derived rectangles follow the move: the focus rectangle starts at 100 - 2 = 98, and the
  // erase rectangle ends at the new right edge.
  EXPECT_EQ(e->focusRect.top, 98);
  EXPECT_EQ(e->eraseRect.right, 160);
  rec.clear();
  // Without a rectangle or a redraw request the hook is still told, with value 0, but nothing is
  // erased or drawn.
  QX_ELEMENT_SETPOS_EXTENDED(w, 1, nullptr, 0);
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_RECT_CHANGED, 0}}));
}

TEST_F(Drawn, AnOutlinedElementShowsItsFrameAndIndexInsteadOfTheRing) {
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_USER_ITEM, 7, Rect{20, 20, 60, 120});
  // The focus-list flag is set so that a missing DRAW_FOCUS is due to the outline and not to the
  // element being outside the focus order.
  e->flags |= kQX_ELEM_FLAG_OUTLINE | kQX_ELEM_FLAG_IN_FOCUS_LIST;
  rec.clear();
  QX_ELEMENT_DRAW(e);
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{7, kQX_ELEM_MSG_DRAW, 0}}));
  const RGBColor frame = PenColour(QX_PEN_GET_STD(0));
  EXPECT_TRUE(Near(At(20, 40), frame));
  // The right edge 120 is exclusive, so the frame's last column is 119.
  EXPECT_TRUE(Near(At(119, 40), frame));
  int written = 0;  // the index and item list id, drawn from (left + 2, top + 12) upwards
  // The scan starts at 22, clear of the frame at 20, and counts pixels in the frame colour. The
  // low threshold of 5 keeps the check independent of the exact glyph shapes.
  for (s16 v = 22; v < 33; ++v)
    for (s16 h = 22; h < 50; ++h) written += Near(At(h, v), frame);
  EXPECT_GT(written, 5);
}

TEST_F(Drawn, ElementsOfAPanePageThatIsNotSelectedAreNeitherDrawnNorErased) {
  rec.paint[1] = kRed;
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, Rect{20, 20, 40, 80});
  QX_WIND_ADD_FOCUS(w, 1);
  // The flags are set by hand, so the window becomes a hidden page without any message or redraw.
  w->flags |= kQX_WIND_FLAG_PANE_PAGE | kQX_WIND_FLAG_PAGE_HIDDEN;
  rec.clear();
  const Rect moved{100, 100, 120, 160};
  QX_ELEMENT_DRAW(e);
  _QX_ELEMENT_DRAW_ALL(w->elements);
  QX_ELEMENT_UNDRAW(e);
  QX_ELEMENT_SETPOS_EXTENDED(w, 1, &moved, 1);
  _QX_ELEMENT_SETTEXT(w, 1, Counted("New"));
  _QX_ELEMENT_SETFOCUS(e, 1);
  QX_ELEMENT_SETVIS(w, 1, 0);
  QX_ELEMENT_SETVIS(w, 1, 1);
  // The records still change and the hooks still hear of it, but no ERASE, DRAW or focus message
  // goes out. RECT_CHANGED carries 0 although the move asked for a redraw.
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_RECT_CHANGED, 0},
                                            {1, kQX_ELEM_MSG_TITLE_CHANGED, 0},
                                            {1, kQX_ELEM_MSG_SHOW, 0},
                                            {1, kQX_ELEM_MSG_SHOW, 1}}));
  EXPECT_EQ(e->flags & kQX_ELEM_FLAG_FOCUSED, 0u);
  EXPECT_TRUE(Near(At(110, 110), background));
  // The last SETVIS made the element itself visible, so the 0 comes from the hidden page. The next
  // line passes the element in place of the window, with index 0, and gets the same answer.
  EXPECT_EQ(QX_ELEMENT_GETVIS(w, 1), 0);
  EXPECT_EQ(QX_ELEMENT_GETVIS(reinterpret_cast<QX_WINDOW *>(e), 0), 0);

  w->flags &= ~kQX_WIND_FLAG_PAGE_HIDDEN;
  EXPECT_EQ(QX_ELEMENT_GETVIS(w, 1), 1);
  QX_ELEMENT_DRAW(e);
  // The draw lands at the moved position, which shows that the bounds were stored while the page
  // was hidden.
  EXPECT_TRUE(Near(At(110, 110), kRed));
}

}  // namespace
