// Message and progress windows: message windows stack down the screen and start again near
// the bottom, close themselves after their seconds or stay for their minimum time while the
// event loop and idle hooks go on; progress windows cascade, their bar follows done / total
// (an empty bar for a total of 0), and the shared progress window opens once.
#include "qx_stddlg_prog.h"

#include "dialog_fixture.h"
#include "golden_png.h"
#include "qx_async.h"
#include "qx_async_clock.h"

namespace {

using widgets_test::DialogTest;

class Reports : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The place of the next message, the counts and the shared window are globals that outlive a
    // test. The positions and counts checked below hold only from this start.
    gMESPOS = 0;
    gMESCOUNT = 0;
    gPROGCNT = 0;
    gPROGWND = nullptr;
  }
  static s16 Top(QX_WINDOW *w) {
    u16 left = 0, top = 0;
    // The view reports unsigned positions; they are turned into s16 to be compared with the Rect
    // coordinates of the screen.
    QX_VIEW_GET_POS(w->view, &left, &top);
    return s16(top);
  }
  static s16 Left(QX_WINDOW *w) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    return s16(left);
  }
  static u32 Bar(QX_WINDOW *w) { return Element(w, 1)->value; }
};

TEST_F(Reports, UntimedMessagesStackWithoutGapsAndStartAgainNearTheBottom) {
  const Rect screen = ap.screenBounds;
  // The first message sits a sixth of the way down: on a screen from 0 to 768 that is 128.
  const s16 first = s16(screen.top + (screen.bottom - screen.top) / 6);
  std::vector<QX_WINDOW *> shown;
  // Twenty windows are meant to be more than fit below each other, so that the stack has to start
  // again.
  for (int i = 0; i < 20; ++i) {
    QX_WINDOW *w = QX_STDDLG_MESSAGE_SHOW(QXP("Scanning"), 0);
    ASSERT_NE(w, nullptr);
    shown.push_back(w);
  }
  EXPECT_EQ(gMESCOUNT, 20);
  EXPECT_EQ(Top(shown[0]), first);
  Rect text{};
  QX_ELEMENT_GETPOS(shown[0], 2, &text);
  // The distance between two tops is the height down to the end of the text, plus the frame above
  // and below, plus 10 pixels.
  const s16 step = s16(text.bottom + shown[0]->view->frameTop + shown[0]->view->frameBottom + 10);
  size_t wrapped = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    const s16 expected = s16(Top(shown[i - 1]) + step);
    // A place lower than 100 pixels above the bottom is not used. On a screen that ends at 768, a
    // top of 668 is still taken and 669 goes back to the first place.
    if (expected > screen.bottom - 100) {
      EXPECT_EQ(Top(shown[i]), first) << "window " << i << " starts again at the first place";
      wrapped = i;
      break;
    }
    EXPECT_EQ(Top(shown[i]), expected) << "window " << i << " sits right below the one before";
  }
  // A value of 0 means the stack never started again; 1 or 2 would mean it did so far too early.
  EXPECT_GT(wrapped, 2u) << "screen " << screen.top << ".." << screen.bottom << " step " << step << " first " << first;
  for (QX_WINDOW *w : shown) QX_STDDLG_MESSAGE_HIDE(w, 0);
  EXPECT_EQ(gMESCOUNT, 0);
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(Reports, ATimedMessageClosesItselfAndAnAbortedOneDoesNothingMore) {
  // Seconds are seconds in every timecode format: 2 s are 50 frames at 25, 60 at 30.
  for (s16 format : {kSMPTE_25, kSMPTE_30}) {
    SCOPED_TRACE(format);
    SMPTE_SET_FORMAT(format);
    // A timed message returns null because it closes itself and the caller has nothing to hide
    // later. The test finds it through the window list instead.
    EXPECT_EQ(QX_STDDLG_MESSAGE_SHOW(QXP("Saved"), 2), nullptr);
    ASSERT_NE(gWINDLIST, nullptr);
    EXPECT_EQ(gMESCOUNT, 1);
    // The clock steps are microseconds: 1.9 s is just short of the 2 seconds, and the next 0.2 s
    // brings it to 2.1 s.
    CLK_TEST_ADVANCE(1900000);
    _QX_ASYNC_TASKS();
    EXPECT_NE(gWINDLIST, nullptr) << "still up before its 2 seconds";
    CLK_TEST_ADVANCE(200000);
    _QX_ASYNC_TASKS();
    _QX_ASYNC_TASKS();
    EXPECT_EQ(gWINDLIST, nullptr);
    EXPECT_EQ(gMESCOUNT, 0);
  }
  SMPTE_SET_FORMAT(kSMPTE_25);

  // Destroyed by someone else first: the pending close finds nothing and counts nothing.
  EXPECT_EQ(QX_STDDLG_MESSAGE_SHOW(QXP("Saved"), 2), nullptr);
  // Destroying the window already lowers the count. If the pending close lowered it again, the
  // count would leave 0 and no longer match the open windows.
  QX_WIND_KILL(gWINDLIST);
  EXPECT_EQ(gMESCOUNT, 0);
  CLK_TEST_ADVANCE(3000000);
  _QX_ASYNC_TASKS();
  _QX_ASYNC_TASKS();
  EXPECT_EQ(gMESCOUNT, 0);
}

TEST_F(Reports, HidingWithAMinimumTimeWaitsThroughTheEventLoop) {
  const struct {
    s16 format;
    u32 frames;  // 3 seconds
  } cases[] = {{kSMPTE_25, 75}, {kSMPTE_30, 90}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    SMPTE_SET_FORMAT(c.format);
    QX_WINDOW *w = QX_STDDLG_MESSAGE_SHOW(QXP("Mounting"), 0);
    ASSERT_NE(w, nullptr);
    QXT_TIME shown{};
    QX_ASYNC_CLOCK_TIME(&shown);
    u32 passes = 0;
    bool upEarly = true;
    // Hiding blocks until the minimum time is over, and this hook is what moves the clock
    // meanwhile. At 0.2 s a pass the 3 seconds take about 15 passes, so the 10 asked for below
    // leave some room.
    onIdle = [&] {
      ++passes;
      QXT_TIME now{};
      QX_ASYNC_CLOCK_TIME(&now);
      QXD_DURATION d{};
      QXT_COMPARE(&now, &shown, &d);
      // The flag stays true as long as the window is there; it is cleared if the window is missing
      // before its frames have passed.
      if (d.total < c.frames && !QX_WIND_EXISTS(w)) upEarly = false;
      CLK_TEST_ADVANCE(200000);
    };
    QX_STDDLG_MESSAGE_HIDE(w, 3);
    onIdle = nullptr;
    QXT_TIME now{};
    QX_ASYNC_CLOCK_TIME(&now);
    QXD_DURATION d{};
    // The comparison also fills d, so it has to come before the check of the frames.
    EXPECT_GT(QXT_COMPARE(&now, &shown, &d), 0);
    EXPECT_GE(d.total, c.frames) << "up for 3 seconds";
    EXPECT_TRUE(upEarly);
    EXPECT_GE(passes, 10u) << "idle hooks ran while the message stayed up";
    EXPECT_FALSE(QX_WIND_EXISTS(w));
    EXPECT_EQ(gMESCOUNT, 0);
  }
  SMPTE_SET_FORMAT(kSMPTE_25);
}

TEST_F(Reports, ProgressWindowsCascadeAndTheirBarFollowsTheWork) {
  std::vector<QX_WINDOW *> open;
  for (int i = 0; i < 4; ++i) open.push_back(PROG_SETUP(QXP("Copying")));
  for (QX_WINDOW *w : open) ASSERT_NE(w, nullptr);
  EXPECT_EQ(gPROGCNT, 4);
  // Four windows make three steps of 20 pixels, to the right and down.
  EXPECT_EQ(Left(open[3]) - Left(open[0]), 60);
  EXPECT_EQ(Top(open[3]) - Top(open[0]), 60);
  EXPECT_EQ(Element(open[0], 1)->maximum, 255u);
  EXPECT_EQ(Title(open[0], 2), "Copying");

  // The bar is done / total * 255, cut to a whole number: 100 of 200 gives 127.5 and shows 127.
  // Negative work gives 0, and so does a total of 0 or less, which must not be divided by.
  const struct {
    float total, done;
    u32 bar;
  } cases[] = {{200, 100, 127}, {100, -5, 0}, {100, 100, 255}, {0, 10, 0}, {0, 0, 0}, {-3, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.total);
    PROG_DRAW(open[0], c.total, c.done);
    EXPECT_EQ(Bar(open[0]), c.bar);
  }
  // The value stops at the largest u32, because converting a float beyond that range is undefined
  // in C++. It is not held to the bar's maximum of 255 here.
  EXPECT_EQ(PROG_BAR_VALUE(1, 1e30f), 0xFFFFFFFFu);
  PROG_SETUP_BOX_TITLE(open[0], QXP("Moving"));
  EXPECT_EQ(Title(open[0], 2), "Moving");
  // A null window is accepted by the drawing, title and exit calls, and the exit must not lower
  // the count for it.
  PROG_DRAW(nullptr, 1, 1);
  PROG_SETUP_BOX_TITLE(nullptr, QXP("x"));
  for (QX_WINDOW *w : open) PROG_EXIT(w);
  EXPECT_EQ(gPROGCNT, 0);
  PROG_EXIT(nullptr);
  EXPECT_EQ(gPROGCNT, 0);
}

TEST_F(Reports, TheSharedProgressWindowOpensOnce) {
  // Drawing and closing before any setup must do nothing, so callers may report progress without
  // knowing whether a window is open.
  PROGRESS_DRAW(10, 5);
  PROGRESS_EXIT();
  PROGRESS_SETUP(QXP("Importing"));
  QX_WINDOW *w = gPROGWND;
  ASSERT_NE(w, nullptr);
  // A second setup keeps both the window and its first title. Setups are not counted: the single
  // exit below closes the window.
  PROGRESS_SETUP(QXP("Other"));
  EXPECT_EQ(gPROGWND, w);
  EXPECT_EQ(Title(w, 2), "Importing");
  PROGRESS_DRAW(10, 5);
  EXPECT_EQ(Bar(w), 127u);
  PROGRESS_EXIT();
  EXPECT_EQ(gPROGWND, nullptr);
  EXPECT_EQ(gWINDLIST, nullptr);
  EXPECT_EQ(gPROGCNT, 0);
}

TEST_F(Reports, AProgressWindowAdvancesWhileIdleHooksRun) {
  QX_WINDOW *w = PROG_SETUP(QXP("Transferring"));
  ASSERT_NE(w, nullptr);
  // The work runs as an idle hook, as long operations of this program do; the event loop
  // keeps serving the other hooks and the window between its steps.
  struct Work {
    // The hook gets this struct as a plain pointer, so it has to live until the hook is
    // unregistered.
    QX_WINDOW *w;
    int done = 0;
    u32 otherPasses = 0;
  } work{w};
  const s32 hook = QX_CORE_HOOK_REGISTER_EXTENDED(
      [](void *data) {
        auto *k = static_cast<Work *>(data);
        // The count goes up before the draw, so the last call draws 10 of 10 and fills the bar to
        // 255. Later passes leave it alone.
        if (k->done < 10) PROG_DRAW(k->w, 10, float(++k->done));
      },
      &work, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("Work"), 1);
  onIdle = [&] { ++work.otherPasses; };
  // The deadline uses real time, so a hook that never gets called fails the test instead of
  // hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (work.done < 10 && std::chrono::steady_clock::now() < deadline) _Mac_EventCycle(true);
  onIdle = nullptr;
  QX_CORE_HOOK_UNREGISTER(hook);
  EXPECT_EQ(work.done, 10);
  EXPECT_EQ(Bar(w), 255u);
  EXPECT_GE(work.otherPasses, 10u);
  PROG_EXIT(w);
}

TEST_F(Reports, AProgressWindowLooksAsItShould) {
  QX_WINDOW *w = PROG_SETUP(QXP("Copying clip 3 of 8"));
  ASSERT_NE(w, nullptr);
  // 3 of 8 is 95.625 on the scale of 255, so the golden picture has the bar at 95.
  PROG_DRAW(w, 8, 3);
  QX_WIND_UPDATE(w);
  EXPECT_TRUE(vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/widgets/golden/progress.png"));
  PROG_EXIT(w);
}

}  // namespace
