// Tab bars: layout in every style, clicks in radio and toggle mode, arrow keys, titles and
// ids, and the picture of the five styles.
#include "qx_ntab.h"

#include <gtest/gtest.h>

#include "golden_png.h"
#include "qx_appearance.h"
#include "qx_gdi.h"
#include "qx_nslid_fixture.h"

namespace {

// Drives tab bars through layout, clicks, keys and drawing in the window of the slider fixture.
// Bar binds a tab bar to a new element, adds the titles with ids counted from 1 and lays the tabs
// out; only then do their rectangles mean anything to a click. Three ways of naming a tab meet
// here: N_TB_SET_TAB_STATE counts from 1, the tabs array and the element's value count from 0, and
// a click answers with the tab's id. Since no id is 0 in these bars, an answer of 0 can only mean
// that nothing changed.
class TabBar : public slider_test::SliderWindow {
 protected:
  // Uses EXPECT where ASSERT might seem natural, because a fatal assertion needs a function that
  // returns void.
  N_TABBAR *Bar(u16 index, Rect r, u16 style, u16 mode, std::initializer_list<const char *> titles) {
    EXPECT_NE(Add(index, r), nullptr);
    N_TABBAR *b = N_TB_INIT(nullptr, window_, s16(index), style, mode);
    EXPECT_NE(b, nullptr);
    u32 id = 1;
    for (const char *t : titles) {
      Str255 s;
      STR_SLOT_COPYC(s, sizeof s, t);
      EXPECT_EQ(N_TB_ADD_TAB(b, s, id++), 1);
    }
    _N_TB_LAYOUT(b);
    return b;
  }
  // Measures in the font the appearance names first, at its size, so that the expected widths
  // follow the font instead of being fixed numbers. The font is changed only between GDI_ENTER and
  // GDI_LEAVE, which must stay paired.
  s16 TitleWidth(const char *text) {
    Str255 s;
    STR_SLOT_COPYC(s, sizeof s, text);
    QX_GDI_SAVE save;
    GDI_ENTER(&window_->view->gdi, &save);
    GDI_SET_TEXT_SPECS(&window_->view->gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
    const s16 w = GDI_GET_TEXT_WIDTH(&window_->view->gdi, s);
    GDI_LEAVE(&window_->view->gdi, &save);
    return w;
  }
  // A click at the local point, as the view saw it.
  s32 ClickAt(N_TABBAR *b, s16 v, s16 h) {
    // N_TB_HANDLE takes no point; it finds the tab from the view's last click, so this has to be
    // set first.
    window_->view->lastClick = Point{v, h};
    return N_TB_HANDLE(b);
  }
  static u16 State(N_TABBAR *b, u16 i) { return b->tabs[i].state; }
};

// The thickness is four times the font size, 36 for size 9, and size + 15 = 24 for the alternate
// style. The edge that names the style stays put and the opposite one moves: the bottom bar keeps
// 50 and its top becomes 14, the right bar keeps 80 and its left becomes 44.
TEST_F(TabBar, TheFontFixesTheThicknessOfEveryStyle) {
  struct Case {
    u16 style;
    Rect given, bar;
  };
  const s16 S = 9;
  const Case cases[] = {
      {kN_TB_STYLE_TOP, {10, 10, 50, 200}, {10, 10, s16(10 + 4 * S), 200}},
      {kN_TB_STYLE_BOTTOM, {10, 10, 50, 200}, {s16(50 - 4 * S), 10, 50, 200}},
      {kN_TB_STYLE_LEFT, {10, 10, 200, 80}, {10, 10, 200, s16(10 + 4 * S)}},
      {kN_TB_STYLE_RIGHT, {10, 10, 200, 80}, {10, s16(80 - 4 * S), 200, 80}},
      {kN_TB_STYLE_ALTERNATE, {10, 10, 50, 200}, {10, 10, s16(10 + S + 15), 200}},
  };
  u16 index = 1;
  for (const Case &c : cases) {
    N_TABBAR *b = Bar(index, c.given, c.style, kN_TB_MODE_RADIO, {"One"});
    const Rect &r = b->element->bounds;
    EXPECT_EQ(r.top, c.bar.top) << "style " << c.style;
    EXPECT_EQ(r.left, c.bar.left) << "style " << c.style;
    EXPECT_EQ(r.bottom, c.bar.bottom) << "style " << c.style;
    EXPECT_EQ(r.right, c.bar.right) << "style " << c.style;
    EXPECT_EQ(b->element->kind, kQX_ELEM_KIND_TAB_BAR);
    ++index;
  }
}

TEST_F(TabBar, HorizontalTabsAreTheirTitlesWidthPlusThirteenSideBySide) {
  N_TABBAR *b = Bar(1, Rect{10, 10, 46, 300}, kN_TB_STYLE_TOP, kN_TB_MODE_RADIO, {"Ab", "Cdef"});
  const s16 w0 = s16(TitleWidth("Ab") + 13), w1 = s16(TitleWidth("Cdef") + 13);
  EXPECT_EQ(b->tabs[0].rect.left, 10);
  EXPECT_EQ(b->tabs[0].rect.right, 10 + w0);
  EXPECT_EQ(b->tabs[1].rect.left, 10 + w0);
  EXPECT_EQ(b->tabs[1].rect.right, 10 + w0 + w1);
  EXPECT_EQ(b->tabs[0].rect.top, 9);
  // An unselected tab covers half of the thickness, 10 + 18 = 28, while its top lies one pixel
  // above the bar. Selecting it stretches the bottom to 42.
  EXPECT_EQ(b->tabs[0].rect.bottom, 10 + 2 * (36 / 4));
  N_TB_SET_TAB_STATE(b, 2, kN_TB_STATE_SELECTED);
  EXPECT_EQ(b->tabs[1].rect.bottom, 46 - 4) << "a selected tab reaches down";
  EXPECT_EQ(b->element->value, 1u);
}

// The padding alone of three tabs takes 39 of the 60 pixels. The last tab shrinks to zero width at
// the right edge instead of running past the bar.
TEST_F(TabBar, TabsThatDoNotFitCollapseAtTheEnd) {
  N_TABBAR *b = Bar(1, Rect{0, 0, 36, 60}, kN_TB_STYLE_TOP, kN_TB_MODE_RADIO, {"Alpha", "Beta", "Gamma"});
  EXPECT_EQ(b->tabs[2].rect.left, 60);
  EXPECT_EQ(b->tabs[2].rect.right, 60);
}

TEST_F(TabBar, RadioClicksSelectOneTabAndAnswerItsId) {
  N_TABBAR *b = Bar(1, Rect{10, 10, 46, 300}, kN_TB_STYLE_TOP, kN_TB_MODE_RADIO, {"One", "Two", "Three"});
  const s16 v = 20;
  // Reads the rectangles afresh at each call, since selecting a tab lays the bar out again.
  auto middle = [&](u16 i) { return s16((b->tabs[i].rect.left + b->tabs[i].rect.right) / 2); };
  EXPECT_EQ(ClickAt(b, v, middle(1)), 2);
  EXPECT_EQ(State(b, 1), kN_TB_STATE_SELECTED);
  EXPECT_EQ(b->element->value, 1u);
  EXPECT_EQ(ClickAt(b, v, middle(1)), 0) << "the selected tab again changes nothing";
  EXPECT_EQ(ClickAt(b, v, middle(0)), 1);
  EXPECT_EQ(State(b, 0), kN_TB_STATE_SELECTED);
  EXPECT_EQ(State(b, 1), kN_TB_STATE_NORMAL);
  N_TB_SET_TAB_STATE(b, 3, kN_TB_STATE_DISABLED);
  EXPECT_EQ(ClickAt(b, v, middle(2)), 0) << "a disabled tab";
  EXPECT_EQ(State(b, 2), kN_TB_STATE_DISABLED);
  EXPECT_EQ(ClickAt(b, 200, 5), 0) << "no tab there";
}

// In toggle mode a click on a selected tab is a change too, so it answers the id both times, where
// radio mode answers 0 the second time.
TEST_F(TabBar, ToggleClicksFlipOneTab) {
  N_TABBAR *b = Bar(1, Rect{10, 10, 46, 300}, kN_TB_STYLE_TOP, kN_TB_MODE_TOGGLE, {"One", "Two"});
  const s16 h = s16(b->tabs[0].rect.left + 3);
  EXPECT_EQ(ClickAt(b, 20, h), 1);
  EXPECT_EQ(State(b, 0), kN_TB_STATE_SELECTED);
  EXPECT_EQ(ClickAt(b, 20, h), 1) << "the same click deselects it";
  EXPECT_EQ(State(b, 0), kN_TB_STATE_NORMAL);
}

TEST_F(TabBar, ArrowKeysMoveTheSelectionAndReportAUserChange) {
  N_TABBAR *b = Bar(1, Rect{10, 10, 46, 300}, kN_TB_STYLE_TOP, kN_TB_MODE_RADIO, {"One", "Two", "Three"});
  QX_ELEMENT *e = b->element;
  N_TB_SET_TAB_STATE(b, 1, kN_TB_STATE_SELECTED);
  // The key is consumed, answer 1, even though there is no tab further left; selection and reports
  // stay as they were.
  EXPECT_EQ(e->hook(e, kQX_ELEM_MSG_KEY, 28, nullptr, e->hookData), 1) << "left at the first tab";
  EXPECT_EQ(State(b, 0), kN_TB_STATE_SELECTED);
  // Also shows that selecting a tab from code, as done above, sends no report.
  EXPECT_TRUE(heard_.changes.empty());
  EXPECT_EQ(e->hook(e, kQX_ELEM_MSG_KEY, 29, nullptr, e->hookData), 1);
  EXPECT_EQ(State(b, 0), kN_TB_STATE_NORMAL);
  EXPECT_EQ(State(b, 1), kN_TB_STATE_SELECTED);
  EXPECT_EQ(e->value, 1u);
  ASSERT_EQ(heard_.changes.size(), 1u);
  EXPECT_EQ(heard_.changes[0].byUser, 1);
  EXPECT_EQ(e->hook(e, kQX_ELEM_MSG_KEY, 'a', nullptr, e->hookData), 0) << "other keys are not the bar's";
}

// A title is held to 33 characters, the first 30 and three dots. Byte 0 is the length, so the dots
// sit at 31 to 33. Of the id 0x1FFFF only the low 16 bits, 0xFFFF, remain, and read as a signed
// number they are -1.
TEST_F(TabBar, LongTitlesAreCutAndWideIdsComeBackSignExtended) {
  N_TABBAR *b = Bar(1, Rect{10, 10, 46, 900}, kN_TB_STYLE_TOP, kN_TB_MODE_RADIO, {});
  Str255 t;
  STR_SLOT_COPYC(t, sizeof t, "A title of exactly forty characters long");
  ASSERT_EQ(t[0], 40);
  ASSERT_EQ(N_TB_ADD_TAB(b, t, 0x1FFFF), 1);
  EXPECT_EQ(b->tabs[0].title[0], 33);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->tabs[0].title) + 31, 3), "...");
  _N_TB_LAYOUT(b);
  EXPECT_EQ(ClickAt(b, 20, s16(b->tabs[0].rect.left + 2)), -1);
  EXPECT_EQ(N_TB_INIT(nullptr, window_, 99, 0, 0), nullptr) << "no element 99";
}

TEST_F(TabBar, EveryStyleDrawn) {
  QX_APPEARANCE look{};
  QX_APBE_APPE_DEFAULT(&look);
  QX_APBE_APPE_APPLY(&look);
  // Has to follow the apply call, which would overwrite the font again; the golden picture depends
  // on this font and size.
  STR_COPY(ap.fontNames[0], QXP("Geneva"));  // the appearance named its own fonts
  ap.fontSizes[0] = 9;
  Bar(1, Rect{10, 10, 46, 250}, kN_TB_STYLE_TOP, kN_TB_MODE_RADIO, {"General", "Log", "Off"});
  N_TB_SET_TAB_STATE(static_cast<N_TABBAR *>(QX_ELEMENT_FIND_BY_INDEX(window_->elements, 1)->widget), 2,
                     kN_TB_STATE_SELECTED);
  N_TABBAR *bottom = Bar(2, Rect{60, 10, 96, 250}, kN_TB_STYLE_BOTTOM, kN_TB_MODE_RADIO, {"One", "Two"});
  N_TB_SET_TAB_STATE(bottom, 1, kN_TB_STATE_SELECTED);
  N_TABBAR *left = Bar(3, Rect{110, 10, 280, 60}, kN_TB_STYLE_LEFT, kN_TB_MODE_RADIO, {"Ab", "Cd"});
  N_TB_SET_TAB_STATE(left, 2, kN_TB_STATE_SELECTED);
  // No tab is selected here, so the picture also holds a bar with only normal tabs.
  Bar(4, Rect{110, 240, 280, 290}, kN_TB_STYLE_RIGHT, kN_TB_MODE_RADIO, {"Ef", "Gh"});
  N_TABBAR *alt = Bar(5, Rect{110, 80, 140, 230}, kN_TB_STYLE_ALTERNATE, kN_TB_MODE_RADIO, {"First", "Second"});
  alt->element->maximum = 60;
  N_TB_SET_TAB_STATE(alt, 1, kN_TB_STATE_SELECTED);
  N_TB_SET_TAB_STATE(alt, 2, kN_TB_STATE_DISABLED);
  QX_WIND_SHOW(window_);
  QX_WIND_REFRESH(window_);
  // Compares the window's own pixmap, so all bars and states must be set before the refresh; a
  // change to any of them, or to the font, needs a new golden picture.
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/tab_bars.png"));
}

}  // namespace
