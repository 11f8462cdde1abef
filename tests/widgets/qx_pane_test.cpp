// Panes with pages over a tab bar: the order of the page-switch messages, the veto, kept
// pages, a page that refuses to open, tab clicks, geometry, and destroying the container.
#include "qx_pane.h"

#include <gtest/gtest.h>

#include <tuple>

#include "../gui/window_fixture.h"
#include "golden_png.h"
#include "qx_appearance.h"
#include "qx_gui.h"
#include "qx_ntab.h"
#include "qx_wind_layout.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;

constexpr u32 kFirst = FOURCC("pg01");
constexpr u32 kSecond = FOURCC("pg02");
constexpr Rect kHost{10, 10, 40, 290};
constexpr s16 kSomeMessage = 99;  // a message of the window's own

// One visible document window of 300 by 200 with a host element for the pane. The window and the
// two pages each record into a log of their own, so a test selects a page and then compares what
// each side heard.
class Panes : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    _QXGUI_INIT();
    QX_APPEARANCE look{};
    QX_APBE_APPE_DEFAULT(&look);
    QX_APBE_APPE_APPLY(&look);
    for (int i = 0; i < 5; ++i) {
      // Must follow the appearance being applied, which would otherwise overwrite these fonts.
      STR_COPY(ap.fontNames[i], QXP("Geneva"));  // the appearance named its own fonts
      ap.fontSizes[i] = 12;
    }
    QX_WIND_WIDGET_PROCS procs{};
    N_TB_FILL_WIDGET_PROCS(&procs);
    QX_WIND_SET_WIDGET_PROCS(&procs);
    container_.on = [this](QX_WINDOW *, s16 message, s16, s16, QX_ELEMENT *, void *ptr) -> s32 {
      // The key travels in the pointer argument itself. It is a number, not an address, and must
      // not be dereferenced.
      if (message == kQX_WIND_MSG_VALUE_CHANGED) keys_.push_back(u32(uintptr_t(ptr)));
      return 0;
    };
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &container_, {Item{kQX_ELEM_KIND_USER_ITEM, 1, kHost}});
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 300, 200, 0);
    QX_WIND_SHOW(window_);
  }
  // The pages are added in a fixed order, so tab 0 is kFirst and tab 1 is kSecond. Nothing is
  // selected yet when this returns.
  QX_PANE *TwoPages(u32 flags = 0) {
    Rect area{10, 10, 190, 290};
    QX_PANE *p = QX_PANE_NEW(window_, 1, &area, flags);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(QX_PANE_ADD(p, QXP("General"), kFirst, 0, 0, gui_test::RecordingHook, &first_), 1);
    EXPECT_EQ(QX_PANE_ADD(p, QXP("Log"), kSecond, 0, 0, gui_test::RecordingHook, &second_), 1);
    return p;
  }
  static std::vector<s16> Heard(const HookLog &log) {
    // Draw, idle and cursor messages are left out because they come with repainting and idle
    // passes, not with a page switch, and would disturb the exact sequences compared below.
    return log.messages_except({kQX_WIND_MSG_DRAW, kQX_WIND_MSG_IDLE, kQX_WIND_MSG_CURSOR});
  }
  static u16 TabState(QX_PANE *p, u16 i) { return static_cast<N_TABBAR *>(p->tabBar)->tabs[i].state; }
  // Drops what was heard so that a test sees only its next step. Scripted answers have to survive
  // this: the veto test sets one first and relies on it afterwards.
  void ClearLogs() {
    first_.clear();
    second_.clear();
    container_.clear();
    keys_.clear();
  }

  HookLog container_, first_, second_;
  std::vector<u32> keys_;
  QX_WINDOW *window_ = nullptr;
};

TEST_F(Panes, SwitchingPagesSendsTheMessagesInOrder) {
  QX_PANE *p = TwoPages();
  // Key 0 means that no page is selected.
  EXPECT_EQ(QX_PANE_GET_SELECTED(p), 0u);
  EXPECT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  EXPECT_EQ(Heard(first_), (std::vector<s16>{kQX_WIND_MSG_OPEN, kQX_WIND_MSG_BEFORE_SHOW, kQX_WIND_MSG_AFTER_SHOW}));
  // The container hears one value change per switch, carrying the new page's key.
  EXPECT_EQ(keys_, std::vector<u32>{kFirst});
  EXPECT_EQ(TabState(p, 0), kN_TB_STATE_SELECTED);
  QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(p);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(QX_PANE_GET_PANE(page), p);
  EXPECT_EQ(page->windowId, kFirst);
  // A page is a window of its own but has no view of its own: it draws and takes clicks in the
  // container's view.
  EXPECT_EQ(page->view, window_->view);
  EXPECT_FALSE(page->flags & kQX_WIND_FLAG_PAGE_HIDDEN);
  ClearLogs();

  // Selecting the page already shown succeeds but does nothing, so the page is neither closed nor
  // opened again.
  EXPECT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1) << "the selected key";
  EXPECT_TRUE(Heard(first_).empty());

  EXPECT_EQ(QX_PANE_SELECT(p, kSecond, 1), 1);
  // The leaving page is asked first, while it can still refuse, and only then told to cancel, hide
  // and close. Its CLOSED message is the last thing it hears.
  EXPECT_EQ(Heard(first_), (std::vector<s16>{kQX_WIND_MSG_CAN_CLOSE, kQX_WIND_MSG_PAGE_CANCEL, kQX_WIND_MSG_HIDE,
                                             kQX_WIND_MSG_CLOSING, kQX_WIND_MSG_CLOSED}));
  EXPECT_EQ(Heard(second_), (std::vector<s16>{kQX_WIND_MSG_OPEN, kQX_WIND_MSG_BEFORE_SHOW, kQX_WIND_MSG_AFTER_SHOW}));
  EXPECT_EQ(keys_, std::vector<u32>{kSecond});
  // The pointer is stale by now, so it is only looked up here and must not be read through.
  EXPECT_FALSE(QX_WIND_EXISTS(page)) << "the old page's window is destroyed";
  EXPECT_EQ(TabState(p, 0), kN_TB_STATE_NORMAL);
  EXPECT_EQ(TabState(p, 1), kN_TB_STATE_SELECTED);
  EXPECT_EQ(QX_PANE_GET_SELECTED(p), kSecond);
}

TEST_F(Panes, APageThatWillNotCloseKeepsTheUserThere) {
  QX_PANE *p = TwoPages();
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  // Any test that wants a veto scripts a nonzero answer to this message; 0 lets the page go.
  first_.answers[kQX_WIND_MSG_CAN_CLOSE] = 1;
  ClearLogs();
  EXPECT_EQ(QX_PANE_SELECT(p, kSecond, 1), 0);
  EXPECT_EQ(QX_PANE_GET_SELECTED(p), kFirst);
  // The veto comes before the second page is touched: it is not opened, the container hears no
  // value change, and the tabs keep their states.
  EXPECT_TRUE(Heard(second_).empty());
  EXPECT_TRUE(keys_.empty());
  EXPECT_EQ(TabState(p, 0), kN_TB_STATE_SELECTED);
  EXPECT_EQ(TabState(p, 1), kN_TB_STATE_NORMAL);
}

TEST_F(Panes, KeptPagesAreOnlyHiddenAndShown) {
  QX_PANE *p = TwoPages(kQX_PANE_FLAG_KEEP_PAGES);
  // With this flag both windows are made when the pages are added, then hidden until selected.
  // Without it a page opens only on its first selection.
  EXPECT_EQ(Heard(first_), (std::vector<s16>{kQX_WIND_MSG_OPEN, kQX_WIND_MSG_HIDE}));
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  ClearLogs();
  ASSERT_EQ(QX_PANE_SELECT(p, kSecond, 1), 1);
  // A kept page that is left stops at HIDE, with no CLOSING or CLOSED, so its window stays for the
  // next visit.
  EXPECT_EQ(Heard(first_), (std::vector<s16>{kQX_WIND_MSG_CAN_CLOSE, kQX_WIND_MSG_PAGE_CANCEL, kQX_WIND_MSG_HIDE}));
  // The arriving page hears CAN_CLOSE too, before it is shown, and no OPEN, since it was opened
  // when added.
  EXPECT_EQ(Heard(second_), (std::vector<s16>{kQX_WIND_MSG_CAN_CLOSE, kQX_WIND_MSG_BEFORE_SHOW,
                                              kQX_WIND_MSG_AFTER_SHOW}));
}

TEST_F(Panes, APageThatRefusesToOpenGetsItsTabDisabled) {
  QX_PANE *p = TwoPages();
  // A nonzero answer to OPEN is a refusal.
  second_.answers[kQX_WIND_MSG_OPEN] = 1;
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  EXPECT_EQ(QX_PANE_SELECT(p, kSecond, 1), 0);
  // The failed switch does not go back to the first page: the pane ends with no selection and no
  // page window.
  EXPECT_EQ(QX_PANE_GET_SELECTED(p), 0u);
  EXPECT_EQ(QX_PANE_GET_SELECTED_WIND(p), nullptr);
  EXPECT_EQ(TabState(p, 1), kN_TB_STATE_DISABLED);
  // Walks the global window list, linked through links.next, to see that the refused window was
  // really taken out.
  for (QX_WINDOW *w = gWINDLIST; w; w = reinterpret_cast<QX_WINDOW *>(w->links.next))
    EXPECT_NE(w->windowId, kSecond) << "no window is left of the refused page";
}

TEST_F(Panes, AClickOnATabSwitchesToItsPage) {
  QX_PANE *p = TwoPages();
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  const Rect tab = static_cast<N_TABBAR *>(p->tabBar)->tabs[1].rect;
  // Five pixels in from the tab's top left corner. A Point holds the vertical coordinate first.
  const Point at{s16(tab.top + 5), s16(tab.left + 5)};
  // The view's last click and the click itself get the same point, so code that reads either one
  // finds the same place.
  window_->view->lastClick = at;
  Click(window_, at.v, at.h);
  EXPECT_EQ(QX_PANE_GET_SELECTED(p), kSecond);
  EXPECT_EQ(TabState(p, 1), kN_TB_STATE_SELECTED);
  EXPECT_EQ(TabState(p, 0), kN_TB_STATE_NORMAL);
}

TEST_F(Panes, AWholeWindowPaneFollowsTheWindowsSize) {
  // The host element is only 10 by 10, so a pane that took its size from the element could not
  // pass the checks below.
  Rect host{0, 0, 10, 10};
  QX_ELEMENT_SETPOS_EXTENDED(window_, 1, &host, 0);
  // A null area is what makes the pane cover the whole window, as the flag test shows.
  QX_PANE *p = QX_PANE_NEW(window_, 1, nullptr, kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_FOLLOW_SIZE);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->flags & kQX_PANE_FLAG_WHOLE_WINDOW);
  // Until a resize arrives the bottom edge is a fixed constant, not a measured height.
  EXPECT_EQ(p->rect.bottom, kQX_PANE_AREA_BOTTOM);
  ASSERT_EQ(QX_PANE_ADD(p, QXP("One"), kFirst, 0, 0, gui_test::RecordingHook, &first_), 1);
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 0), 1);
  s16 size[2] = {300, 400};  // height, width
  // Sent through the window's current hook, which the pane has put in place of the window's own,
  // so the pane sees the new size and passes it on to its page once.
  EXPECT_EQ(window_->hook(window_, kQX_WIND_MSG_RESIZE, 0, 0, nullptr, size, window_->hookData), 0);
  Rect r{};
  ASSERT_EQ(QX_PANE_GET_POS(p, &r), 1);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 300);
  EXPECT_EQ(first_.count(kQX_WIND_MSG_RESIZE), 1u);
}

// A page measures itself by its pane's area of the shared view, so the layout language
// places its elements there and not over the whole window.
TEST_F(Panes, APageMeasuresAndLaysOutWithinItsPane) {
  QX_PANE *p = TwoPages();
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 0), 1);
  QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(p);
  ASSERT_NE(page, nullptr);
  const Rect area = p->rect;
  ASSERT_GT(area.top, 0) << "the tab bar is above the page area";
  Rect r{};
  u16 width = 0, height = 0;
  // The page answers with its pane's area in the coordinates of the shared view, so top and left
  // are not 0. Width and height are the differences of those edges.
  ASSERT_EQ(QX_WIND_GET_PROPERTY(page, kQX_WIND_PROP_RECT, &r), 1);
  QX_WIND_GET_PROPERTY(page, kQX_WIND_PROP_WIDTH, &width);
  QX_WIND_GET_PROPERTY(page, kQX_WIND_PROP_HEIGHT, &height);
  EXPECT_EQ(std::tuple(r.top, r.left, r.bottom, r.right), std::tuple(area.top, area.left, area.bottom, area.right));
  EXPECT_EQ(width, u16(area.right - area.left));
  EXPECT_EQ(height, u16(area.bottom - area.top));
  QX_WIND_GET_PROPERTY(window_, kQX_WIND_PROP_RECT, &r);
  EXPECT_EQ(std::tuple(r.top, r.left, r.bottom, r.right), std::tuple(s16(0), s16(0), s16(200), s16(300)))
      << "the container keeps its whole view";
  // The starting bounds are a placeholder, since the layout call replaces them.
  Rect any{0, 0, 10, 10};
  ASSERT_NE(QX_ELEMENT_ADD(page, kQX_ELEM_KIND_USER_ITEM, 5, &any, 0, nullptr, nullptr), nullptr);
  // A layout of one element with nothing to share the room with gives it the entire area, so its
  // bounds show which area the page reported.
  QX_WIND_LAYOUT(page, nullptr, {kQX_LAYOUT_ELEMENT, 5});
  const Rect placed = QX_ELEMENT_FIND_BY_INDEX(page->elements, 5)->bounds;
  EXPECT_EQ(std::tuple(placed.top, placed.left, placed.bottom, placed.right),
            std::tuple(area.top, area.left, area.bottom, area.right));
}

TEST_F(Panes, DestroyingTheWindowClosesItsPagesFirst) {
  QX_PANE *p = TwoPages();
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  ClearLogs();
  QX_WIND_KILL(window_);
  // The page first hears its view hidden with the window, then its own closing.
  std::vector<s16> heard = Heard(first_);
  // Guards the next line: stepping back four from the end of a shorter vector would be undefined
  // behaviour.
  ASSERT_GE(heard.size(), 4u);
  // Only the last four matter. They hold no CAN_CLOSE, as destroying the container gives the page
  // no say at that point.
  heard.erase(heard.begin(), heard.end() - 4);
  EXPECT_EQ(heard, (std::vector<s16>{kQX_WIND_MSG_PAGE_CANCEL, kQX_WIND_MSG_HIDE, kQX_WIND_MSG_CLOSING,
                                     kQX_WIND_MSG_CLOSED}));
  EXPECT_EQ(container_.count(kQX_WIND_MSG_CLOSED), 1u);
  EXPECT_EQ(gWINDLIST, nullptr) << "no page window outlives its container";
  // The window is gone, so the member must not keep its address.
  window_ = nullptr;
  QX_PANE_KILL(p);  // gone with its window: ignored, never read
}

TEST_F(Panes, ContainerMessagesReachTheWindowsOwnHook) {
  QX_PANE *p = TwoPages();
  container_.answers[kSomeMessage] = 7;
  // The message goes past the pane's hook to the window's own one, and its answer, 7, comes back
  // unchanged.
  EXPECT_EQ(QX_PANE_SEND_CONTAINER_MSG(p, kSomeMessage, 0, 0, nullptr, nullptr), 7);
  QX_PANE_KILL(p);
  // Killing the last pane empties the window's list and undoes the hook replacement, so the window
  // works as it did before.
  EXPECT_EQ(window_->panes, nullptr);
  EXPECT_EQ(window_->hook, gui_test::RecordingHook) << "the window's own hook is back";
}

TEST_F(Panes, FocusTravelLeavesAPageForTheNextPaneOrTheContainer) {
  Rect second{100, 10, 190, 290};
  QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, 2, &second, 0, nullptr, nullptr);
  // Keeping pages matters here: it gives both panes page windows without selecting anything, and
  // the walk needs those windows.
  QX_PANE *p = TwoPages(kQX_PANE_FLAG_KEEP_PAGES);
  QX_PANE *q = QX_PANE_NEW(window_, 2, &second, kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_KEEP_PAGES);
  ASSERT_NE(q, nullptr);
  HookLog third;
  ASSERT_EQ(QX_PANE_ADD(q, QXP("Third"), FOURCC("pg03"), 0, 0, gui_test::RecordingHook, &third), 1);
  QX_WINDOW *first = p->pages[0].window, *other = q->pages[0].window;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(other, nullptr);
  // Pages without a focus list are passed over, and when none remains the walk ends at the
  // container.
  EXPECT_EQ(QX_PANE_WALK_FWD(first), window_) << "no later page has a focus list";
  Rect r{5, 5, 20, 50};
  QX_ELEMENT_ADD(other, kQX_ELEM_KIND_USER_ITEM, 1, &r, 0, nullptr, nullptr);
  // One focusable element is enough to make the other pane's page a stop, so the same walk now
  // ends there.
  QX_WIND_ADD_FOCUS(other, 1);
  EXPECT_EQ(QX_PANE_WALK_FWD(first), other);
  EXPECT_EQ(QX_PANE_WALK_FWD(window_), window_);
  // Page numbers count from 1, so pages[1] is 2. That leaves 0 to mean a window that is not a
  // page.
  EXPECT_EQ(_QX_PANE_PAGE_NUMBER(p->pages[1].window), 2) << "saved list layouts name the page";
  EXPECT_EQ(_QX_PANE_PAGE_NUMBER(window_), 0);
}

TEST_F(Panes, TheWindowUnderAPointIsThePageWhenOneOfItsElementsIsThere) {
  // Set before the page is selected, because the element is added while the page answers OPEN. Its
  // bounds are in the shared view's coordinates.
  first_.on = [](QX_WINDOW *w, s16 message, s16, s16, QX_ELEMENT *, void *) -> s32 {
    if (message != kQX_WIND_MSG_OPEN) return 0;
    const Rect r{100, 100, 120, 200};
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 1, &r, 0, nullptr, nullptr);
    return 0;
  };
  QX_PANE *p = TwoPages();
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  QX_VIEW *view = nullptr;
  QX_ELEMENT *e = nullptr;
  // Vertical 110 lies within 100 to 120 and horizontal 150 within 100 to 200, so the point hits
  // the page's element. At vertical 150 below, it misses and the container is found, although the
  // page area covers that point.
  Point at = Screen(window_, 110, 150);
  EXPECT_EQ(QX_WIND_GET_FROM_SCREEN_LOCATION(&at, &view, &e), QX_PANE_GET_SELECTED_WIND(p));
  EXPECT_EQ(view, window_->view);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->index, 1);
  at = Screen(window_, 150, 150);
  EXPECT_EQ(QX_WIND_GET_FROM_SCREEN_LOCATION(&at, &view, &e), window_) << "no page element there";
}

// The two pages drawn: a label on each, in the pane's frame below the tabs.
TEST_F(Panes, TwoPagesDrawn) {
  // Builds a hook that fills its page when it opens. Places are counted from the pane's rect,
  // since the page shares the view: the label runs from top + 20 to top + 40 and the check box
  // from top + 50 to top + 70.
  auto labelled = [](const char *text) {
    return [text](QX_WINDOW *w, s16 message, s16, s16, QX_ELEMENT *, void *) -> s32 {
      if (message != kQX_WIND_MSG_OPEN) return 0;
      QX_PANE *pane = QX_PANE_GET_PANE(w);
      Rect r{s16(pane->rect.top + 20), s16(pane->rect.left + 20), s16(pane->rect.top + 40), s16(pane->rect.left + 200)};
      Str255 t;
      STR_SLOT_COPYC(t, sizeof t, text);
      QX_ELEMENT_ADD(w, kQX_ELEM_KIND_LABEL, 1, &r, 0, t, nullptr);
      Rect b{s16(r.bottom + 10), r.left, s16(r.bottom + 30), s16(r.left + 90)};
      QX_ELEMENT_ADD(w, kQX_ELEM_KIND_CHECK_BOX, 2, &b, 0, QXP("Enabled").b, nullptr);
      return 0;
    };
  };
  // Both must be in place before a selection, as each page adds its elements only on OPEN.
  first_.on = labelled("The first page");
  second_.on = labelled("The second page");
  QX_PANE *p = TwoPages();
  ASSERT_EQ(QX_PANE_SELECT(p, kFirst, 1), 1);
  QX_WIND_REFRESH(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/pane_first_page.png"));
  ASSERT_EQ(QX_PANE_SELECT(p, kSecond, 1), 1);
  QX_WIND_REFRESH(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/pane_second_page.png"));
}

}  // namespace
