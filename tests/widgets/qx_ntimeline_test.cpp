// Timelines on a window of the headless window server with the application's resources, built
// by a demo owner that records what it hears: properties and their refusals, the scale, the
// scroll bar, pictures of the standard page, clicks and drags driven by a scripted pointer,
// the shuttle, keys and edit commands, the context menu and the list page.
#include "qx_ntimeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "app_window_fixture.h"
#include "golden_png.h"
#include "qx_appearance.h"
#include "qx_ctxtmenu.h"
#include "qx_menus.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "timeline_demo.h"

namespace {

using timeline_demo::kDay;
using timeline_demo::Heard;
using timeline_demo::Owner;

// The fields run top, left, bottom, right: the host item keeps a margin of 10 on each side of the
// 660 by 300 view that SetUp sizes.
constexpr Rect kHost{10, 10, 290, 650};

// The day comes first and left-out parts are zero, so At(kDay, 10, 30) is half past ten on kDay
// and At(kDay, 0) is its first frame.
QXT_TIME At(s32 day, u8 h, u8 m = 0, u8 s = 0, u8 f = 0) { return QXT_TIME{SMPTE_TIME{h, m, s, f}, day}; }

// Compares the stored fields, with no conversion to frames: the four bytes of the time are hours,
// minutes, seconds and frames.
bool Same(const QXT_TIME &a, const QXT_TIME &b) { return a.day == b.day && std::memcmp(&a.time, &b.time, 4) == 0; }

// Gives failed comparisons a readable form: day -1 at one frame before midnight under 25 frames a
// second reads "-1 23:59:59:24". Tests compare these strings where the message matters and use
// Same elsewhere.
std::string Text(const QXT_TIME &t) {
  char b[48];
  std::snprintf(b, sizeof b, "%d %02u:%02u:%02u:%02u", t.day, t.time.hours, t.time.minutes, t.time.seconds,
                t.time.frames);
  return b;
}

// Pointer positions (local to the window) for a tracking loop: every read of the button takes
// the next one, and each is held for a few reads so that the loop sees every one of them.
struct Pointer {
  // Already converted to screen coordinates by Press, with every point repeated kReadsPerPoint
  // times.
  std::vector<Point> path;
  // Index of the entry the pointer stands on. The button read advances it first, so entry 0 has to
  // be injected before the loop starts.
  size_t step = 0;
  // Clock of this one press. Each Press makes a new Pointer, so its first button read sets the
  // test clock to 1011 whatever the test had set before.
  u32 ticks = 1000;
};
// Set only while Press runs, and points at a local of Press. It is global because the replaced
// button procedure is a lambda without captures and has no other way to reach the path.
Pointer *gPointer = nullptr;
// Tests that act at a certain read count on this value: the header test holds shift for steps 8 to
// 15, which are the third and fourth points of its path.
constexpr int kReadsPerPoint = 4;

// Each test calls Build itself, because the flags differ from test to test; until then tl_ is
// null. Drags go through Press, which swaps the GUI procedures for their duration, and other
// window messages go through Hook straight to the standard page's hook.
class Timeline : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    QX_APPEARANCE look{};
    QX_APBE_APPE_DEFAULT(&look);
    QX_APBE_APPE_APPLY(&look);
    // The format is global and one test switches it, so each test starts by setting it. The
    // expected numbers count on 25 frames a second: 125 frames are 5 seconds.
    SMPTE_SET_FORMAT(kSMPTE_25);
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT, nullptr, {gui_test::Item{kQX_ELEM_KIND_USER_ITEM, 1, kHost}},
                         FOURCC("TLDM"));
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 660, 300, 0);
    QX_WIND_SHOW(window_);
  }
  void TearDown() override {
    // The timeline goes while the window it was built in is still there, so this has to come
    // before the base class's tear-down.
    owner_.Dispose();
    // Building a timeline adds entries to the global gCNTXTMENUS; the reset keeps them from
    // carrying over into the next test.
    _QX_CTXM_RESET();
    AppWindowTest::TearDown();
  }
  // With the default of five tracks the ids start at 100, so row n shows track 100 + n as long as
  // none is hidden. The assertion returns from this function alone; a test goes on after it.
  void Build(u32 flags, u16 tracks = 5, u32 perTrack = 400) {
    ASSERT_TRUE(owner_.Build(window_, 1, flags, tracks, perTrack));
    tl_ = &owner_.tl_;
    // Messages sent during the build are dropped, so that tests can compare the whole record with
    // what their own steps caused.
    owner_.heard.clear();
  }
  QX_WINDOW *Page() const { return tl_->pageWindow; }
  // The page drawn as the program shows it: the window, then the list's offscreen copied in.
  const PixMap *Picture() {
    // The order matters: the window's update draws into the same view, so the list's offscreen has
    // to be copied in after it.
    QX_WIND_UPDATE(window_);
    N_TIMELINE_REDRAW(tl_, 0);
    _N_RV_COPY_GDI_TO_VIEW(&tl_->rv);
    // This is the view's own pixmap and not a copy; a later draw changes what an earlier caller
    // holds.
    return window_->view->gdi.pixmap;
  }
  // Injected pointer positions are in screen coordinates, while lastClick and the timeline's
  // rectangles are local to the view.
  Point Screen(Point local) const {
    Point g;
    QX_VIEW_LOCAL_TO_GLOBAL_POINT(window_->view, &local, &g);
    return g;
  }
  // A press at the first point, held while the pointer runs along the others, released after.
  void Press(std::initializer_list<Point> local) {
    // Runs a whole drag before it returns: the hit message enters the tracking loop, and that loop
    // ends when the scripted button reads as up. A single point makes a plain click, held for
    // three reads.
    Pointer p;
    for (Point l : local)
      for (int k = 0; k < kReadsPerPoint; ++k) p.path.push_back(Screen(l));
    gPointer = &p;
    // The pointer must be in place before the hit is sent, since the first button read already
    // moves on to entry 1.
    WM_INJECT_MOUSE_MOVE(p.path[0]);
    // The click handler takes the press position from here, in view coordinates, and not from the
    // injected pointer.
    window_->view->lastClick = *local.begin();
    // Copied from the table in force and not from a default one, so a modifierKeys procedure that
    // a test installed earlier stays active during the drag.
    QX_GUI_PROCS saved = *QX_CORE_GUI_PROCS(), held = saved;
    held.mouseButtonDown = [] {
      // the clock runs on with the pointer, so that time-outs (autoscroll, repeats) expire
      gPointer->ticks += 11;
      // Eleven ticks a read make 44 ticks for each point of the path, enough for the time-outs of
      // 7 and 15 ticks seen in the shuttle test.
      CLK_TEST_SET_TICKS(gPointer->ticks);
      // Three points give 12 entries: reads 1 to 11 answer that the button is down and read 12
      // answers that it is up. The last read moves nothing, so the release happens at the last
      // point.
      if (++gPointer->step >= gPointer->path.size()) return false;
      WM_INJECT_MOUSE_MOVE(gPointer->path[gPointer->step]);
      return true;
    };
    QX_CORE_SET_GUI_PROCS(&held);
    QX_ELEMENT *list = QX_ELEMENT_FIND_BY_INDEX(Page()->elements, kN_TIMELINE_EL_LIST);
    _N_TIMELINE_STD_VIEW_PANE_HOOK(Page(), kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_LIST, list, nullptr, tl_);
    // Restored before gPointer is cleared, because the replaced procedure dereferences it without
    // a check.
    QX_CORE_SET_GUI_PROCS(&saved);
    gPointer = nullptr;
  }
  // A view point over the time area: x pixels into it, in row `row`.
  Point InTime(s16 x, u16 row) const {
    // Aims at the middle of the row, with x on the same scale that
    // _N_TIMELINE_STD_VIEW_XPOS_TO_QXT takes, so tests can compute the expected time from the same
    // number. A negative x lands in the name column: InTime(-50, 3) is 50 pixels left of the time
    // area in row 3.
    const Rect &r = tl_->rv.rowRect;
    return Point{s16(r.top + row * tl_->rowHeight + tl_->rowHeight / 2), s16(r.left + tl_->nameWidth + x)};
  }
  s32 Hook(s16 message, s16 p2 = 0, s16 index = 0, void *ptr = nullptr) {
    // Index 0 stands for a message that belongs to no element, and the hook then gets a null
    // element.
    QX_ELEMENT *e = index ? QX_ELEMENT_FIND_BY_INDEX(Page()->elements, u16(index)) : nullptr;
    return _N_TIMELINE_STD_VIEW_PANE_HOOK(Page(), message, p2, index, e, ptr, tl_);
  }
  // The property reads its value through an untyped pointer, so T must have the property's width:
  // Set<s16>(property, 5) is needed because a bare 5 would pass an int. The result tells whether
  // the value was accepted, which includes values that were clamped.
  template <typename T>
  bool Set(u32 property, T value, u8 redraw = 0) {
    return N_TIMELINE_SET_PROPERTY(tl_, property, &value, redraw) != 0;
  }
  template <typename T>
  T Get(u32 property) {
    T v{};
    // A refused read fails the test but does not stop it; the caller then gets a zeroed value.
    EXPECT_TRUE(N_TIMELINE_GET_PROPERTY(tl_, property, &v)) << property;
    return v;
  }
  bool Enabled(s16 index) const {
    QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(Page()->elements, u16(index));
    // A missing element counts as disabled.
    return e && (e->flags & kQX_ELEM_FLAG_ENABLED);
  }

  QX_WINDOW *window_ = nullptr;
  Owner owner_;
  // Borrowed from owner_, where the timeline is a member, so the address stays the same when a
  // test disposes and builds again.
  N_TIMELINE *tl_ = nullptr;
};

TEST_F(Timeline, TheDemoOwnerBuildsAndDrawsATimeline) {
  Build(kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_HZOOM | kN_TIMELINE_FLAG_ROW_LINES);
  EXPECT_NE(tl_->rv.owner, nullptr);
  EXPECT_EQ(tl_->rv.rowCount, 5u);
  // Drawn once ahead of the comparison so that the owner's count of drawn tracks can be checked
  // first.
  Picture();
  EXPECT_GT(owner_.drawnTracks, 0u);
  EXPECT_TRUE(vexa_test::MatchesGolden(Picture(), "tests/widgets/golden/timeline.png"));
}

TEST_F(Timeline, PropertiesClampRefuseAndFollowTheirRules) {
  // The cases share this one timeline and run in order, so each starts from what the ones before
  // it left. A case put in between can change the results of those after it.
  Build(kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_HZOOM);
  struct Case {
    const char *what;
    std::function<bool()> set;
    // Checked for refused values too, where it proves that the old value stayed.
    std::function<bool()> holds;
    bool accepted;
  };
  // Copied now, because later cases change the range and the lambdas still need the first limits.
  const QXT_TIME start = tl_->rangeStart, end = tl_->rangeEnd;
  // The zoom is a power of two on the base span: with 1000 frames, zoom -3 shows 1000 / 8 = 125
  // and zoom 2 shows 1000 * 4 = 4000. Times outside the range are pulled to its limits and
  // accepted, whereas an end before the start is refused. Once the selection has moved to 11:00,
  // an end at 10:00 therefore fails and leaves 11:00.
  const std::vector<Case> cases = {
      {"frame 5 stores 2", [&] { return Set<s16>(kN_TIMELINE_PROP_FRAME, 5); }, [&] { return tl_->frame == 2; }, true},
      {"frame -7 stores -2", [&] { return Set<s16>(kN_TIMELINE_PROP_FRAME, -7); }, [&] { return tl_->frame == -2; },
       true},
      {"scroll divisor 0 stores 1", [&] { return Set<u8>(kN_TIMELINE_PROP_SCROLL_DIVISOR, 0); },
       [&] { return tl_->scrollDivisor == 1; }, true},
      {"the same slider mode changes nothing", [&] { return Set<u32>(kN_TIMELINE_PROP_SLIDER_MODE, 0); },
       [&] { return tl_->sliderMode == 0; }, true},
      {"slider mode 2 is refused", [&] { return Set<u32>(kN_TIMELINE_PROP_SLIDER_MODE, 2); },
       [&] { return tl_->sliderMode == 0 && tl_->slider; }, false},
      {"base span 1000 resets the zoom", [&] { return Set<u32>(kN_TIMELINE_PROP_BASE_SPAN, 1000); },
       [&] { return tl_->hZoom == 0 && tl_->baseSpan == 1000 && tl_->visibleSpan == 1000; }, true},
      {"zoom -3 shows an eighth", [&] { return Set<s16>(kN_TIMELINE_PROP_HZOOM, -3); },
       [&] { return tl_->visibleSpan == 125; }, true},
      {"zoom 2 shows four times", [&] { return Set<s16>(kN_TIMELINE_PROP_HZOOM, 2); },
       [&] { return tl_->visibleSpan == 4000; }, true},
      {"a zoom minimum above 0 is refused", [&] { return Set<s16>(kN_TIMELINE_PROP_HZOOM_MIN, 1); },
       [&] { return tl_->hZoomMin == -4; }, false},
      {"a zoom maximum below 0 is refused", [&] { return Set<s16>(kN_TIMELINE_PROP_VZOOM_MAX, -1); },
       [&] { return tl_->vZoomMax == 2; }, false},
      {"a point before the range start", [&] { return Set(kN_TIMELINE_PROP_SEL_POINT, At(kDay - 3, 5)); },
       [&] { return Same(tl_->selStart, start) && Same(tl_->selEnd, start) && Same(tl_->cursor, start); }, true},
      {"a start after the end moves the end", [&] { return Set(kN_TIMELINE_PROP_SEL_START, At(kDay, 11)); },
       [&] { return Same(tl_->selEnd, At(kDay, 11)) && Same(tl_->cursor, At(kDay, 11)); }, true},
      {"an end before the start is refused", [&] { return Set(kN_TIMELINE_PROP_SEL_END, At(kDay, 10)); },
       [&] { return Same(tl_->selEnd, At(kDay, 11)); }, false},
      {"an end after the range end stores the range end", [&] { return Set(kN_TIMELINE_PROP_SEL_END, At(kDay + 4, 1)); },
       [&] { return Same(tl_->selEnd, end); }, true},
      {"a range end equal to the start is taken", [&] { return Set(kN_TIMELINE_PROP_RANGE_END, start); },
       [&] { return Same(tl_->rangeEnd, start); }, true},
      {"a range start equal to the end is refused", [&] { return Set(kN_TIMELINE_PROP_RANGE_START, start); },
       [&] { return true; }, false},
      {"the creator value cannot be set", [&] { return Set<u16>(kN_TIMELINE_PROP_CREATOR_VALUE, 3); },
       [&] { return tl_->creatorValue == 0; }, false},
      {"an unknown property", [&] { return Set<u32>(99, 1); }, [&] { return true; }, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.set(), c.accepted) << c.what;
    EXPECT_TRUE(c.holds()) << c.what;
  }
  // The fixture's own pointer serves as the output buffer: a refused read has to leave it
  // untouched, or the lines after this one would work on a broken tl_.
  EXPECT_FALSE(N_TIMELINE_GET_PROPERTY(tl_, kN_TIMELINE_PROP_LIST_PANE, &tl_)) << "no list pane";
  // A null timeline and a null value are both refused by the return value.
  EXPECT_FALSE(N_TIMELINE_SET_PROPERTY(nullptr, kN_TIMELINE_PROP_FRAME, &tl_, 0));
  EXPECT_FALSE(N_TIMELINE_SET_PROPERTY(tl_, kN_TIMELINE_PROP_FRAME, nullptr, 0));
}

TEST_F(Timeline, ZoomButtonsFollowTheLimits) {
  Build(kN_TIMELINE_FLAG_HZOOM);
  ASSERT_TRUE(Set<s16>(kN_TIMELINE_PROP_HZOOM_MIN, -1));
  ASSERT_TRUE(Set<s16>(kN_TIMELINE_PROP_HZOOM_MAX, 0));
  struct Case {
    s16 zoom;
    bool zoomIn, zoomOut;
  };
  // Zooming in lowers the zoom value, so its button goes off at the minimum and the other at the
  // maximum. Zoom -5 is accepted but stored as -1, which is why its buttons match those of the
  // first case.
  for (const Case &c : {Case{-1, false, true}, Case{0, true, false}, Case{-5, false, true}}) {
    ASSERT_TRUE(Set<s16>(kN_TIMELINE_PROP_HZOOM, c.zoom));
    EXPECT_EQ(Enabled(kN_TIMELINE_EL_ZOOM_IN), c.zoomIn) << c.zoom;
    EXPECT_EQ(Enabled(kN_TIMELINE_EL_ZOOM_OUT), c.zoomOut) << c.zoom;
  }
  EXPECT_EQ(tl_->hZoom, -1) << "held at the minimum";
  const Heard *h = owner_.Last(kN_TIMELINE_MSG_HZOOM);
  EXPECT_NE(h, nullptr);
}

TEST_F(Timeline, TracksCountTheirVisibilityOnceAndRedrawAnswersByPage) {
  Build(kN_TIMELINE_FLAG_HZOOM);
  u8 on = 1, off = 0;
  // Setting a value the track already has must not count again: the number of visible tracks stays
  // at 5 here and drops just once for the two hide calls below.
  EXPECT_TRUE(N_TIMELINE_TRACK_SET_PROPERTY(tl_, 101, kN_TIMELINE_TRACK_PROP_VISIBLE, &on, 0));
  EXPECT_EQ(tl_->visibleTrackCount, 5) << "a visible track made visible again";
  EXPECT_TRUE(N_TIMELINE_TRACK_SET_PROPERTY(tl_, 101, kN_TIMELINE_TRACK_PROP_VISIBLE, &off, 0));
  EXPECT_TRUE(N_TIMELINE_TRACK_SET_PROPERTY(tl_, 101, kN_TIMELINE_TRACK_PROP_VISIBLE, &off, 0));
  EXPECT_EQ(tl_->visibleTrackCount, 4);
  EXPECT_EQ(tl_->rv.rowCount, 4u);
  EXPECT_FALSE(N_TIMELINE_REDRAW(tl_, 101)) << "a hidden track outside selection mode";
  EXPECT_TRUE(N_TIMELINE_REDRAW(tl_, 102));
  EXPECT_FALSE(N_TIMELINE_REDRAW(tl_, 7)) << "no such track";
  EXPECT_FALSE(N_TIMELINE_TRACK_SET_PROPERTY(tl_, 7, kN_TIMELINE_TRACK_PROP_VISIBLE, &on, 0));
  // Track indexes count all tracks and row indexes count the shown ones. With index 1 hidden,
  // track 2 sits in row 1, and the hidden track itself answers 0x7FFF in place of a row.
  EXPECT_EQ(_N_TIMELINE_STD_VIEW_TRACK_INDEX_TO_RV_INDEX(tl_, 2), 1) << "track 1 hidden";
  EXPECT_EQ(_N_TIMELINE_STD_VIEW_RV_INDEX_TO_TRACK_INDEX(tl_, 1), 2);
  EXPECT_EQ(_N_TIMELINE_STD_VIEW_TRACK_INDEX_TO_RV_INDEX(tl_, 1), 0x7FFF);
  Str255 name;
  // A string with its length in byte 0. The 70 characters are cut to 63 in the track, and the
  // length byte is cut along with them.
  name[0] = 70;
  std::memset(name + 1, 'n', 70);
  EXPECT_TRUE(N_TIMELINE_TRACK_SET_PROPERTY(tl_, 100, kN_TIMELINE_TRACK_PROP_NAME, name, 0));
  EXPECT_EQ(tl_->tracks[0].name[0], 63);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_PAGE, kN_TIMELINE_PAGE_LIST));
  EXPECT_NE(tl_->listPageWindow, nullptr);
  // The redraw answers 1 on both pages, so the owner's draw count is what tells that nothing was
  // drawn.
  const u32 drawn = owner_.drawnTracks;
  EXPECT_TRUE(N_TIMELINE_REDRAW(tl_, 102)) << "the list page draws nothing and says so";
  EXPECT_EQ(owner_.drawnTracks, drawn);
  EXPECT_EQ(Get<u32>(kN_TIMELINE_PROP_PAGE), kN_TIMELINE_PAGE_LIST);
  ASSERT_NE(owner_.Last(kN_TIMELINE_MSG_PAGE_CHANGED), nullptr);
  // For this message the recorded track number holds the key of the new page.
  EXPECT_EQ(owner_.Last(kN_TIMELINE_MSG_PAGE_CHANGED)->track, kN_TIMELINE_PAGE_LIST);
}

TEST_F(Timeline, RelativeTimeAndDayTexts) {
  Build(kN_TIMELINE_FLAG_HZOOM);
  struct DayCase {
    const char *text;
    s32 day;
  };
  // A minus sign counts even after a digit, so "1-2" is -12, and the letter in "3x4" is passed
  // over, giving 34. A leading space leaves the day at 0.
  for (const DayCase &c : {DayCase{"-12 days", -12}, DayCase{"1-2", -12}, DayCase{"3x4", 34}, DayCase{"", 0},
                           DayCase{" 5", 0}, DayCase{"7 days", 7}}) {
    Str255 t;
    t[0] = u8(std::strlen(c.text));
    std::memcpy(t + 1, c.text, t[0]);
    // Starts at day 99 and one o'clock, so a day that was not written and a time that was
    // overwritten would both show.
    QXT_TIME r = At(99, 1);
    _N_TIMELINE_STD_VIEW_STRING_TO_RELATIVE_DATE(t, &r);
    EXPECT_EQ(r.day, c.day) << c.text;
    EXPECT_EQ(r.time.hours, 1) << "only the day is written";
  }
  Str255 out;
  QXT_TIME r = At(-3, 0);
  _N_TIMELINE_STD_VIEW_RELATIVE_DATE_TO_STRING(&r, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), "-3 days");
  // Day 0 is written as a bare "0", without the word that follows other days.
  r.day = 0;
  _N_TIMELINE_STD_VIEW_RELATIVE_DATE_TO_STRING(&r, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), "0");
  // The origin is at noon. One frame earlier is 11:59:59:24 on the same day, which is -1 frame
  // from the origin. The sign is kept in the day alone and the time part counts forward, hence day
  // -1 at 23:59:59:24.
  tl_->origin = At(kDay, 12);
  QXT_TIME before = tl_->origin, rel{}, back{};
  QXT_SUB_FRAMES(&before, 1);
  N_TIMELINE_QXT_ABSOLUTE_TO_RELATIVE(tl_, &before, &rel);
  EXPECT_EQ(Text(rel), "-1 23:59:59:24") << "a frame before the origin is the last frame of day -1";
  N_TIMELINE_QXT_RELATIVE_TO_ABSOLUTE(tl_, &rel, &back);
  EXPECT_EQ(Text(back), Text(before));
  // From noon on kDay to 13:00:01 two days later is 2 days, 1 hour and 1 second.
  QXT_TIME later = At(kDay + 2, 13, 0, 1);
  N_TIMELINE_QXT_ABSOLUTE_TO_RELATIVE(tl_, &later, &rel);
  EXPECT_EQ(Text(rel), "2 01:00:01:00");
}

TEST_F(Timeline, ScalePointsStepsAndTheTimeAxis) {
  Build(kN_TIMELINE_FLAG_HZOOM);
  struct PointsCase {
    u16 width;
    u16 points;
  };
  // The widths fit one point for every full 80 pixels with a minimum of one: 79 gives 1, 160 gives
  // 2 and 500 gives 6.
  for (const PointsCase &c : {PointsCase{79, 1}, PointsCase{160, 2}, PointsCase{500, 6}}) {
    tl_->timeRight = u16(tl_->nameWidth + c.width);
    EXPECT_EQ(_N_TIMELINE_STD_VIEW_CALCULATE_NUM_SCALESPOINTS(tl_), c.points) << c.width;
  }
  struct StepCase {
    s16 format;
    u32 span;
    u16 points;
    u32 step;
  };
  // The span is divided by the points and rounded up to the next step in the table for the current
  // format. At 25 frames a second 216000000 / 4 is 54000000 frames, or 25 days, and the next step
  // is 86400000 frames, or 40 days. For 90000 / 4 = 22500 there is a step of exactly that size.
  const StepCase steps[] = {
      {kSMPTE_25, 90000, 4, 22500},            // an hour over four points: 15 minutes
      {kSMPTE_25, 216000000, 4, 86400000},     // 100 days over four: 40 days
      {kSMPTE_25, 0xFFFFFFFFu, 1, 172800000},  // beyond the last step: the last step
      {kSMPTE_24, 24, 1, 24},
      {kSMPTE_100, 10, 1, 25},
      {kSMPTE_5994, 2200000, 1, 2592000},
  };
  for (const StepCase &c : steps) {
    SMPTE_SET_FORMAT(c.format);
    EXPECT_EQ(_N_TIMELINE_STD_VIEW_CALCULATE_FRAMES_PER_SCALE(c.span, c.points), c.step) << c.format << " " << c.span;
  }
  // The loop leaves another global format behind, and the time arithmetic below needs the one the
  // timeline was built with.
  SMPTE_SET_FORMAT(kSMPTE_25);
  // Rounding up to the next step gives the smallest fitting one only if each row ascends.
  for (const auto &row : gN_TIMELINE_INTERVALS)
    for (int i = 1; i < 27; ++i) EXPECT_LT(row[i - 1], row[i]) << "steps ascend";
  QXT_TIME end = tl_->viewStart, past{};
  // The end is the start plus the full span, so the view covers one frame more than its span: both
  // edges count as visible.
  QXT_ADD_FRAMES(&end, tl_->visibleSpan);
  past = end;
  QXT_ADD_FRAMES(&past, 1);
  EXPECT_TRUE(N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(tl_, &end, nullptr)) << "the view's end is inside";
  EXPECT_FALSE(N_TIMELINE_STD_VIEW_QXT_IS_VISIBLE(tl_, &past, nullptr)) << "a frame later is not";
  s16 x = 0;
  // The result 1 reports a time beyond the right edge of the view.
  EXPECT_EQ(_N_TIMELINE_STD_VIEW_QXT_TO_XPOS(tl_, &x, &past), 1);
  QXT_TIME t{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 0, &t);
  EXPECT_TRUE(Same(t, tl_->viewStart));
}

TEST_F(Timeline, TheScrollBarCoversTheWholeRangeHoweverLong) {
  Build(kN_TIMELINE_FLAG_HZOOM);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_SLIDER_MODE, kN_TIMELINE_SLIDER_SCROLL));
  N_SLIDER *bar = tl_->slider;
  ASSERT_NE(bar, nullptr);
  // a range of exactly the visible span
  QXT_TIME end = tl_->rangeStart;
  // With nothing left to scroll, the bar's maximum is 0, yet its page step stays at 1.
  QXT_ADD_FRAMES(&end, tl_->visibleSpan);
  ASSERT_TRUE(Set(kN_TIMELINE_PROP_RANGE_END, end));
  EXPECT_EQ(bar->element->maximum, 0u);
  EXPECT_EQ(bar->pageStep, 1u);
  EXPECT_TRUE(Same(tl_->viewStart, tl_->rangeStart));
  ASSERT_TRUE(Set(kN_TIMELINE_PROP_RANGE_END, tl_->rangeStart));
  ASSERT_TRUE(Set(kN_TIMELINE_PROP_VIEW_START, tl_->rangeStart));
  EXPECT_FALSE(Enabled(kN_TIMELINE_EL_BACK)) << "the view start is both range start and range end";
  EXPECT_TRUE(Enabled(kN_TIMELINE_EL_FORWARD));
  struct Case {
    const char *what;
    s32 days;
  };
  // At 25 frames a second a day has 2160000 frames. A year is 788400000 and fits in 32 bits, but
  // ten years are 7890480000 and do not, so the longer cases fail if the range is counted in a
  // 32-bit number of frames.
  for (const Case &c : {Case{"a year", 365}, Case{"ten years", 3653}, Case{"a century", 36525}}) {
    ASSERT_TRUE(Set(kN_TIMELINE_PROP_RANGE_END, At(kDay + c.days, 0)));
    ASSERT_TRUE(Set(kN_TIMELINE_PROP_VIEW_START, tl_->rangeStart));
    EXPECT_GT(bar->element->maximum, 4u) << c.what;
    // the bar's far end reaches the end of the range
    N_SL_SETVAL(bar, bar->element->maximum);
    // Setting the slider's value does not move the view by itself; the message does, and its
    // second parameter of 1 marks the change as the user's.
    Hook(kQX_WIND_MSG_VALUE_CHANGED, 1, kN_TIMELINE_EL_SLIDER);
    EXPECT_GE(tl_->viewStart.day, kDay + c.days - 1) << c.what << ": " << Text(tl_->viewStart);
    N_SL_SETVAL(bar, bar->element->maximum / 2);
    Hook(kQX_WIND_MSG_VALUE_CHANGED, 1, kN_TIMELINE_EL_SLIDER);
    // Half of 36525 days is 18262 when rounded down; one day of tolerance covers the rounding of
    // the bar's steps.
    EXPECT_NEAR(tl_->viewStart.day, kDay + c.days / 2, 1) << c.what;
    N_SL_SETVAL(bar, 0);
    Hook(kQX_WIND_MSG_VALUE_CHANGED, 1, kN_TIMELINE_EL_SLIDER);
    EXPECT_TRUE(Same(tl_->viewStart, tl_->rangeStart)) << c.what;
  }
  owner_.answers[kN_TIMELINE_MSG_SLIDER_MAX] = 2;
  // The handler writes the time through p3 and returns -1, which leaves the reply to the value
  // stored in answers.
  owner_.on = [&](u32 m, intptr_t, intptr_t p3, intptr_t, intptr_t, intptr_t, intptr_t) -> s32 {
    // Day 90000 lies far beyond the range end of 36525 days that the last case left, so the answer
    // has to be cut to that end.
    if (m == kN_TIMELINE_MSG_SLIDER_MAX) *reinterpret_cast<QXT_TIME *>(p3) = At(kDay + 90000, 0);
    return -1;
  };
  QXT_TIME latest{};
  _N_TIMELINE_STD_VIEW_GET_SLIDER_MAX(tl_, &latest);
  EXPECT_TRUE(Same(latest, tl_->rangeEnd)) << "an owner's time past the range end";
}

TEST_F(Timeline, ButtonsStepTheViewAndResetTheZoom) {
  Build(kN_TIMELINE_FLAG_HZOOM | kN_TIMELINE_FLAG_VZOOM);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_BASE_SPAN, 1000));
  // 40 seconds in; an eighth of 1000 frames is 125 frames, or 5 seconds, so one step back gives
  // 35.
  ASSERT_TRUE(Set(kN_TIMELINE_PROP_VIEW_START, At(kDay, 0, 0, 40)));
  Hook(kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_BACK);
  EXPECT_EQ(Text(tl_->viewStart), Text(At(kDay, 0, 0, 35))) << "back by an eighth: 125 frames";
  // Eight more steps of 5 seconds would end 5 seconds before midnight, so the range start has to
  // stop the view.
  for (int i = 0; i < 8; ++i) Hook(kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_BACK);
  EXPECT_TRUE(Same(tl_->viewStart, tl_->rangeStart)) << "no further than the range start";
  Hook(kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_ZOOM_OUT);
  EXPECT_EQ(tl_->hZoom, 1);
  Hook(kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_VZOOM_IN);
  EXPECT_EQ(tl_->vZoom, -1);
  EXPECT_EQ(tl_->rowHeight, 40) << "a lower vertical zoom doubles the rows";
  owner_.heard.clear();
  // The reset sets the vertical zoom to 2 and not to 0. Rows are 20 high at zoom 0, so 40 at -1
  // and 5 at 2.
  Hook(kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TIMELINE_EL_ZOOM_RESET);
  EXPECT_EQ(tl_->vZoom, 2);
  EXPECT_EQ(tl_->rowHeight, 5);
  EXPECT_EQ(tl_->hZoom, 0);
  EXPECT_EQ(owner_.Codes(), (std::vector<std::string>{"nTL_", "nTL^"})) << "vertical first";
}

TEST_F(Timeline, TheShuttleRunsWhileTheThumbIsHeldOffCentre) {
  Build(kN_TIMELINE_FLAG_HZOOM);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_BASE_SPAN, 1000));
  const u16 points = _N_TIMELINE_STD_VIEW_CALCULATE_NUM_SCALESPOINTS(tl_);
  // The table below divides by points / 2, which would be a division by zero with a single point.
  ASSERT_GE(points, 2);
  struct Case {
    u32 value;
    s64 frames;  // signed: back is negative
    s32 ticks;
  };
  // The thumb rests at 5 and runs from 0 to 10. Both ends move the view by the whole span every 7
  // ticks, and 1 and 9 do so every 15. Nearer the centre the step shrinks: with 6 points,
  // deflection 2 goes back 1000 / 3 = 333 frames, 7 goes on by 1000 / 6 = 166 and 4 goes back by
  // 1000 / 12 = 83.
  const Case cases[] = {
      {0, -1000, 7}, {10, 1000, 7}, {1, -1000, 15}, {9, 1000, 15}, {2, -(1000 / (points / 2)), 15},
      {7, 1000 / points, 15}, {4, -(1000 / (2 * points)), 15}, {5, 0, 0},
  };
  u32 ticks = 5000;
  for (const Case &c : cases) {
    // A jump of 100 ticks is longer than the time-outs in the table, so the first idle message of
    // every case steps at once.
    CLK_TEST_SET_TICKS(ticks += 100);
    const QXT_TIME from = At(kDay, 12);
    ASSERT_TRUE(Set(kN_TIMELINE_PROP_VIEW_START, from));
    // Written straight into the element, as if the thumb were being held there: no change message
    // is sent, and the idle message alone has to notice it.
    tl_->slider->element->value = c.value;
    Hook(kQX_WIND_MSG_IDLE);
    QXT_TIME want = from;
    if (c.frames < 0) QXT_SUB_FRAMES(&want, u32(-c.frames));
    else QXT_ADD_FRAMES(&want, u32(c.frames));
    EXPECT_EQ(Text(tl_->viewStart), Text(want)) << "deflection " << c.value;
    if (!c.ticks) continue;
    // The clock has not moved since the last step, so this idle message must leave the view alone.
    Hook(kQX_WIND_MSG_IDLE);
    EXPECT_EQ(Text(tl_->viewStart), Text(want)) << "no second step before the time-out";
    CLK_TEST_SET_TICKS(ticks + u32(c.ticks));
    Hook(kQX_WIND_MSG_IDLE);
    EXPECT_FALSE(Same(tl_->viewStart, want)) << "the next step after " << c.ticks << " ticks";
    // Keeps the local count level with the test clock, so that the next case's jump starts from
    // the right place.
    ticks += u32(c.ticks);
  }
  // 120 pixels hold one scale point. Half of one point is zero in whole numbers, and the shuttle
  // must then step by the whole span instead of dividing by it.
  tl_->timeRight = u16(tl_->nameWidth + 120);  // one scale point
  CLK_TEST_SET_TICKS(ticks += 100);
  ASSERT_TRUE(Set(kN_TIMELINE_PROP_VIEW_START, At(kDay, 12)));
  tl_->slider->element->value = 8;
  Hook(kQX_WIND_MSG_IDLE);
  QXT_TIME want = At(kDay, 12);
  QXT_ADD_FRAMES(&want, 1000);
  EXPECT_EQ(Text(tl_->viewStart), Text(want)) << "one point: deflection 8 steps the whole span";
}

// The flags permit the three click modes; a test still has to choose one through the click mode
// property before it presses.
constexpr u32 kModes = kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_TRIM | kN_TIMELINE_FLAG_MOVE | kN_TIMELINE_FLAG_HZOOM;

TEST_F(Timeline, ASelectDragMakesTheSelectionAndTheOwnerKeepsIt) {
  Build(kModes);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, kN_TIMELINE_MODE_SELECT));
  owner_.answers[kN_TIMELINE_MSG_SELECT_QUERY] = 1;
  // The second point is 10 pixels from the press, past the three pixels that still count as a
  // click, so the drag starts there. The change of row at the end does not affect a selection.
  Press({InTime(100, 1), InTime(110, 1), InTime(200, 1), InTime(250, 2)});
  const QXT_TIME a = owner_.Last(kN_TIMELINE_MSG_SELECT_QUERY)->time;
  QXT_TIME b{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 250, &b);
  EXPECT_EQ(Text(tl_->selStart), Text(a));
  EXPECT_EQ(Text(tl_->selEnd), Text(b));
  EXPECT_EQ(Text(tl_->cursor), Text(a)) << "the finished selection puts the cursor at its start";
  EXPECT_EQ(owner_.Last(kN_TIMELINE_MSG_SELECT_QUERY)->track, 101u);
  // The messages listed here are left out of the result. Position messages follow the pointer, so
  // their number depends on the length of the path.
  const std::vector<std::string> codes = owner_.Codes({kN_TIMELINE_MSG_POSITION});
  EXPECT_EQ(codes.front(), "nTLQ");
  EXPECT_EQ(codes.back(), "nTLR") << "kept: no cancel";
  EXPECT_TRUE(tl_->dragRunning == 0);

  // dragged back past the start: start and end swap and the start moves on
  owner_.heard.clear();
  // Zero is the owner's answer that it does not keep the selection, which brings a cancel message
  // after the done message.
  owner_.answers[kN_TIMELINE_MSG_SELECT_DONE] = 0;
  Press({InTime(300, 0), InTime(310, 0), InTime(150, 0), InTime(50, 0)});
  QXT_TIME left{}, right{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 50, &left);
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 300, &right);
  EXPECT_EQ(owner_.Codes({kN_TIMELINE_MSG_POSITION}).back(), "nTLS") << "not kept: the selection collapses";
  EXPECT_TRUE(Same(tl_->selStart, tl_->selEnd));
  const Heard *done = owner_.Last(kN_TIMELINE_MSG_SELECT_DONE);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(Text(done->time), Text(left)) << "the start swapped to the left edge";
}

TEST_F(Timeline, WithoutACallbackClicksPlaceTheCursorAndOnlySelectDragsRun) {
  Build(kModes);
  // With nobody to ask, a select drag runs by itself, while trim and move depend on the owner's
  // answer about the item and do not start.
  tl_->callback = nullptr;
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, kN_TIMELINE_MODE_SELECT));
  Press({InTime(120, 0), InTime(122, 0)});  // three pixels or less: a click
  QXT_TIME t{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 120, &t);
  // The cursor goes to where the button went down, x 120, and not to the release at 122.
  EXPECT_EQ(Text(tl_->cursor), Text(t));
  EXPECT_TRUE(Same(tl_->selStart, tl_->selEnd));
  Press({InTime(100, 0), InTime(140, 0), InTime(180, 0)});
  EXPECT_FALSE(Same(tl_->selStart, tl_->selEnd)) << "a drag selects and the selection stays";
  const QXT_TIME kept = tl_->selEnd;
  for (u32 mode : {kN_TIMELINE_MODE_TRIM, kN_TIMELINE_MODE_MOVE}) {
    ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, mode));
    Press({InTime(100, 0), InTime(140, 0), InTime(180, 0)});
    EXPECT_EQ(Text(tl_->selEnd), Text(kept)) << "mode " << mode << " never starts";
    EXPECT_EQ(tl_->dragRunning, 0);
  }
  tl_->callback = timeline_demo::Owner::Callback;
  // Five tracks fill rows 0 to 4, so six row heights down is below the last one.
  const Point below{s16(tl_->rv.rowRect.top + 6 * tl_->rowHeight), s16(tl_->rv.rowRect.left + 200)};
  // The click handler is called directly and has to decline before it tracks anything, so no
  // scripted pointer is needed.
  tl_->pageWindow->view->lastClick = below;
  EXPECT_FALSE(_N_TIMELINE_STD_VIEW_HANDLE_CLICK(tl_)) << "below the last track the row view takes it";
}

TEST_F(Timeline, ClicksOnNamesAndTimesReachTheOwnerOncePerPlace) {
  Build(kModes);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, kN_TIMELINE_MODE_SELECT));
  // With this answer the owner has dealt with the click itself, and the timeline does not place
  // the cursor.
  owner_.answers[kN_TIMELINE_MSG_CLICK] = 4;
  const QXT_TIME before = tl_->cursor;
  Press({InTime(200, 2)});
  EXPECT_EQ(owner_.Codes(), (std::vector<std::string>{"nTLE"}));
  EXPECT_EQ(owner_.heard[0].track, 102u);
  EXPECT_TRUE(Same(tl_->cursor, before)) << "handled by the owner: the cursor stays";
  Press({InTime(200, 2)});
  // The record was not cleared between the two presses, so a size of 1 means that the second press
  // sent nothing.
  EXPECT_EQ(owner_.Codes().size(), 1u) << "a repeat at the same place without a double click";
  Press({InTime(-50, 3)});
  EXPECT_EQ(owner_.Codes().back(), "nTLH");
  EXPECT_EQ(owner_.heard.back().track, 103u);
  // The context click comes from the modifiers and has its own message for the name column. They
  // are cleared right after the press so that later reads see none.
  modifiers = kQX_MOD_CONTEXT_CLICK;
  Press({InTime(20, 4)});
  modifiers = 0;
  EXPECT_EQ(owner_.Codes().back(), "nTLF");
}

TEST_F(Timeline, ATrimMovesTheOwnersEdgeBetweenItsLimits) {
  Build(kModes);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, kN_TIMELINE_MODE_TRIM));
  // The limits are taken at x 100 and 300, on either side of the press at 200, so that the drag to
  // 450 has to run into the second one.
  QXT_TIME lo{}, hi{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 100, &lo);
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 300, &hi);
  owner_.on = [&](u32 m, intptr_t, intptr_t, intptr_t p4, intptr_t, intptr_t p6, intptr_t p7) -> s32 {
    if (m != kN_TIMELINE_MSG_TRIM_QUERY) return -1;
    // The owner fills in the timeline's own structure during the query: the edge to move, the
    // tracks and, through p6 and p7, the limits.
    auto *trim = reinterpret_cast<N_TIMELINE_TRIM *>(p4);
    trim->flags = 0;  // the end edge
    trim->trackIds[0] = 101;
    trim->trackIds[1] = 103;
    *reinterpret_cast<QXT_TIME *>(p6) = lo;
    *reinterpret_cast<QXT_TIME *>(p7) = hi;
    return 6;
  };
  Press({InTime(200, 1), InTime(210, 1), InTime(260, 1), InTime(400, 1), InTime(450, 1)});
  const Heard *done = owner_.Last(kN_TIMELINE_MSG_TRIM_DONE);
  ASSERT_NE(done, nullptr) << ::testing::PrintToString(owner_.Codes());
  // The done message names the first of the two track ids.
  EXPECT_EQ(done->track, 101u);
  EXPECT_EQ(Text(done->time), Text(lo)) << "the start stays at the first limit";
  // The cursor shows where the moved edge ended, as the done message carries the start.
  EXPECT_EQ(Text(tl_->cursor), Text(hi)) << "the end stops at the second limit";
  EXPECT_EQ(tl_->trimTrackCount, 0);
  EXPECT_EQ(tl_->trim.trackIds, nullptr) << "the id list lived for the drag only";
  owner_.heard.clear();
  // Without the handler the stored answer 0 applies, and the query is then the one message the
  // owner hears.
  owner_.on = nullptr;
  owner_.answers[kN_TIMELINE_MSG_TRIM_QUERY] = 0;
  Press({InTime(200, 1), InTime(260, 1)});
  EXPECT_EQ(owner_.Codes(), (std::vector<std::string>{"nTLV"})) << "refused: no trim";
}

TEST_F(Timeline, AMoveCarriesTheItemOntoAnotherTrackAndStopsAtTheRangeStart) {
  Build(kModes);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, kN_TIMELINE_MODE_MOVE));
  QXT_TIME a{}, b{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 150, &a);
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 200, &b);
  // Captures a and b by reference, so giving them new times further down moves the item for the
  // next drag without a new handler.
  owner_.on = [&](u32 m, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t p6, intptr_t p7) -> s32 {
    if (m == kN_TIMELINE_MSG_MOVE_QUERY) {
      *reinterpret_cast<QXT_TIME *>(p6) = a;
      *reinterpret_cast<QXT_TIME *>(p7) = b;
      return 3;
    }
    if (m == kN_TIMELINE_MSG_MOVE_STEP) return 7;
    return -1;
  };
  // released over the name column of track 3: it drops there
  Press({InTime(160, 0), InTime(170, 0), InTime(240, 1), InTime(-40, 3)});
  const Heard *done = owner_.Last(kN_TIMELINE_MSG_MOVE_DONE);
  ASSERT_NE(done, nullptr) << ::testing::PrintToString(owner_.Codes());
  EXPECT_EQ(done->track, 103u);
  EXPECT_EQ(tl_->dragRunning, 0);
  // far to the left, the view at its range start: the item stops there with its length
  ASSERT_TRUE(Set(kN_TIMELINE_PROP_VIEW_START, tl_->rangeStart));
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 50, &a);
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 100, &b);
  owner_.heard.clear();
  // The press is 10 pixels into an item that starts at x 50. A pointer at -20 would put its start
  // at -30, left of the range start, so it is held there.
  Press({InTime(60, 2), InTime(70, 2), InTime(20, 2), InTime(-20, 2), InTime(-20, 2)});
  done = owner_.Last(kN_TIMELINE_MSG_MOVE_DONE);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(Text(done->time), Text(tl_->rangeStart));
  // released below the last track: cancelled
  owner_.heard.clear();
  // Seven row heights down lies below the five tracks, where a drop has no target.
  const Point below{s16(tl_->rv.rowRect.top + 7 * tl_->rowHeight), s16(tl_->rv.rowRect.left + 300)};
  Press({InTime(60, 2), InTime(80, 2), below});
  EXPECT_EQ(owner_.Codes().back(), "nTLP");
}

TEST_F(Timeline, DraggingPastTheRightEdgeScrollsTheViewOnItsOwn) {
  Build(kModes);
  ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_CLICK_MODE, kN_TIMELINE_MODE_SELECT));
  owner_.answers[kN_TIMELINE_MSG_SELECT_QUERY] = 1;
  const QXT_TIME from = tl_->viewStart;
  // 30 pixels right of the rows, at the height of row 1. The four points there last 16 button
  // reads of 11 ticks each, which gives the autoscroll time for several steps.
  const Point outside{InTime(0, 1).v, s16(tl_->rv.rowRect.right + 30)};
  Press({InTime(200, 1), InTime(220, 1), outside, outside, outside, outside});
  const u64 moved = timeline_demo::offset_of(from, tl_->viewStart);
  EXPECT_GE(moved, 2u * (tl_->visibleSpan / tl_->scrollDivisor)) << "several autoscroll steps";
  // The pointer can leave the view at any moment, but the view moves in whole steps, so the
  // distance has no remainder.
  EXPECT_EQ(moved % (tl_->visibleSpan / tl_->scrollDivisor), 0u) << "a step is the span over the divisor";
}

TEST_F(Timeline, TheHeaderScrubsTheCursorAndShiftExtendsTheSelection) {
  Build(kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_CURSOR_HEAD | kN_TIMELINE_FLAG_HZOOM);
  const Rect &head = tl_->rv.headerRect;
  // Like InTime, but 4 pixels below the top of the header; x again counts from the start of the
  // time area.
  auto inHead = [&](s16 x) { return Point{s16(head.top + 4), s16(head.left + tl_->nameWidth + x)}; };
  Press({inHead(100), inHead(140), inHead(200)});
  QXT_TIME t{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 200, &t);
  EXPECT_EQ(Text(tl_->cursor), Text(t));
  std::vector<std::string> codes = owner_.Codes({kN_TIMELINE_MSG_POSITION});
  EXPECT_EQ(codes, (std::vector<std::string>{"nTLK", "nTLU"}));
  owner_.heard.clear();
  Press({Point{s16(head.top + 4), s16(head.left + 20)}});
  EXPECT_TRUE(owner_.heard.empty()) << "left of the time area the header swallows the click";
  // shift held after a move: the cursor drags the selection's end; releasing shift finishes
  owner_.heard.clear();
  struct Mods {
    // Steps 8 to 15 are the points at 180 and 220, so shift goes down after the scrub has begun
    // and up again at 240. The check for null covers reads made outside a press.
    static u16 read() { return gPointer && gPointer->step >= 8 && gPointer->step < 16 ? kQX_MOD_SHIFT : 0; }
  };
  QX_GUI_PROCS saved = *QX_CORE_GUI_PROCS(), withShift = saved;
  withShift.modifierKeys = Mods::read;
  // Installed before Press, which copies the table in force and puts the same one back, so the
  // original table has to be restored here afterwards.
  QX_CORE_SET_GUI_PROCS(&withShift);
  Press({inHead(100), inHead(150), inHead(180), inHead(220), inHead(240), inHead(260)});
  QX_CORE_SET_GUI_PROCS(&saved);
  codes = owner_.Codes({kN_TIMELINE_MSG_POSITION});
  EXPECT_EQ(codes, (std::vector<std::string>{"nTLK", "nTLT", "nTLU"})) << "one done, none at the release";
  EXPECT_FALSE(Same(tl_->selStart, tl_->selEnd));
}

TEST_F(Timeline, TheContextMenuCarriesViewsTracksAndTheOwnersItems) {
  // entry i of the page keys stands for item i + 2 of the view submenu: entry 0 is the list view
  owner_.pageKeys_ = {kN_TIMELINE_PAGE_LIST, FOURCC("XTRA")};
  N_TIMELINE_MENU_ITEM first{}, second{};
  // The length byte is a literal of its own: in "\x05First" the F would be read as part of the hex
  // escape. The copies take the length byte and the characters, 1 + 5 and 1 + 6 bytes.
  std::memcpy(first.text, "\x05" "First", 6);
  std::memcpy(second.text, "\x06" "Second", 7);
  first.enabled = second.enabled = 1;
  second.checked = 1;
  owner_.menuItems_ = {first, second};
  Build(kModes);
  const bool registered = std::any_of(gCNTXTMENUS.begin(), gCNTXTMENUS.end(), [](const QX_CTXM_ENTRY &e) {
    return e.windowId == kN_TIMELINE_PAGE_STD && e.menuId == kN_TIMELINE_MENU && e.element == 0;
  });
  EXPECT_TRUE(registered) << "menu 2013 for every element of the standard page's class";
  // Loaded for this test, which also releases it at the end; the same menu is set up for both
  // pages.
  QX_MENU *menu = QX_MENU_GET(kN_TIMELINE_MENU);
  ASSERT_NE(menu, nullptr);
  u8 off = 0;
  ASSERT_TRUE(N_TIMELINE_TRACK_SET_PROPERTY(tl_, 102, kN_TIMELINE_TRACK_PROP_VISIBLE, &off, 0));
  // twice: the owner's items are not appended again
  for (int round = 0; round < 2; ++round) {
    // The setup takes the track and the time from the pointer's position, so the pointer has to be
    // placed before the message.
    WM_INJECT_MOUSE_MOVE(Screen(InTime(150, 1)));
    Hook(kQX_WIND_MSG_CONTEXT_SETUP, kN_TIMELINE_MENU, kN_TIMELINE_EL_LIST, menu);
  }
  // Four items of the timeline's own and two from the owner; appending them a second time would
  // make eight.
  ASSERT_EQ(QX_MENU_COUNT_ITEMS(menu), 6);
  Str255 text;
  QX_MENU_GET_ITEM_TEXT(menu, 5, text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "First");
  u32 checked = 0;
  EXPECT_TRUE(QX_MENU_GET_ITEM_ENABLE(menu, 1));
  // The items array counts from 0 and the menu functions from 1, so items[5] is item 6, the
  // checked "Second".
  EXPECT_TRUE(menu->items[5].flags & kQX_MENU_ITEM_CHECKED);
  QX_MENU *tracks = menu->items[2].submenu, *views = menu->items[1].submenu;
  ASSERT_NE(tracks, nullptr);
  ASSERT_NE(views, nullptr);
  EXPECT_EQ(QX_MENU_COUNT_ITEMS(tracks), 5);
  EXPECT_TRUE(tracks->items[0].flags & kQX_MENU_ITEM_CHECKED);
  EXPECT_FALSE(tracks->items[2].flags & kQX_MENU_ITEM_CHECKED) << "track 3 is hidden";
  EXPECT_TRUE(views->items[0].flags & kQX_MENU_ITEM_CHECKED);
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(views, 2)) << "the list view item is always disabled";
  (void)checked;
  const Heard *setup = owner_.Last(kN_TIMELINE_MSG_MENU_SETUP);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->track, 101u) << "the track under the mouse";
  QXT_TIME t{};
  _N_TIMELINE_STD_VIEW_XPOS_TO_QXT(tl_, 150, &t);
  EXPECT_EQ(Text(setup->time), Text(t));

  struct Choice {
    s16 item, menu;
    std::vector<std::string> codes;
    s32 entry;  // of the owner's item, -1 for none
  };
  // The owner's items start at 5, so the entry sent is the item number less 5. Item 2 only opens a
  // submenu and sends nothing, and item 3 of the track submenu toggles tracks[2].
  const std::vector<Choice> choices = {
      {5, kN_TIMELINE_MENU, {"nTL8"}, 0},  // the first owner item reaches the owner too
      {6, kN_TIMELINE_MENU, {"nTL8"}, 1},
      {2, kN_TIMELINE_MENU, {}, -1},
      {3, kN_TIMELINE_MENU_TRACKS, {}, -1},
  };
  for (const Choice &c : choices) {
    owner_.heard.clear();
    Hook(kQX_WIND_MSG_CONTEXT_ITEM, c.item, kN_TIMELINE_EL_LIST, reinterpret_cast<void *>(intptr_t(c.menu)));
    EXPECT_EQ(owner_.Codes(), c.codes) << "item " << c.item << " of " << c.menu;
    // The record may be empty if the comparison above failed, and indexing it then would be
    // invalid.
    if (c.entry >= 0 && !owner_.heard.empty()) {
      EXPECT_EQ(owner_.heard[0].track, u32(c.entry)) << "item " << c.item;
    }
  }
  EXPECT_EQ(tl_->tracks[2].visible, 1) << "the track submenu shows a hidden track again";
  EXPECT_EQ(tl_->visibleTrackCount, 5);
  // Item 3 stands for entry 1, a page key for which the pane has no page, so the standard page
  // stays.
  Hook(kQX_WIND_MSG_CONTEXT_ITEM, 3, kN_TIMELINE_EL_LIST, reinterpret_cast<void *>(intptr_t(kN_TIMELINE_MENU_VIEWS)));
  EXPECT_EQ(Get<u32>(kN_TIMELINE_PROP_PAGE), kN_TIMELINE_PAGE_STD) << "a further page key the pane lacks";
  Hook(kQX_WIND_MSG_CONTEXT_ITEM, 2, kN_TIMELINE_EL_LIST, reinterpret_cast<void *>(intptr_t(kN_TIMELINE_MENU_VIEWS)));
  EXPECT_EQ(Get<u32>(kN_TIMELINE_PROP_PAGE), kN_TIMELINE_PAGE_LIST);
  QX_WINDOW *list = tl_->listPageWindow;
  ASSERT_NE(list, nullptr);
  // Called directly, because Hook goes to the standard page's hook and window.
  _N_TIMELINE_LIST_VIEW_PANE_HOOK(list, kQX_WIND_MSG_CONTEXT_SETUP, kN_TIMELINE_MENU, 0, nullptr, menu, tl_);
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(menu, 1)) << "no default position on the list page";
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(menu, 3));
  EXPECT_TRUE(views->items[1].flags & kQX_MENU_ITEM_CHECKED);
  EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(views, 2)) << "checked and still disabled";
  EXPECT_EQ(owner_.Last(kN_TIMELINE_MSG_MENU_SETUP)->track, 0u);
  _N_TIMELINE_LIST_VIEW_PANE_HOOK(list, kQX_WIND_MSG_CONTEXT_ITEM, 1, 0, nullptr,
                                  reinterpret_cast<void *>(intptr_t(kN_TIMELINE_MENU_VIEWS)), tl_);
  EXPECT_EQ(Get<u32>(kN_TIMELINE_PROP_PAGE), kN_TIMELINE_PAGE_STD);
  QX_MENU_KILL(menu);
}

TEST_F(Timeline, KeysEditCommandsDropsAndFieldEditsGoWhereTheyBelong) {
  Build(kModes);
  // Takes the focus off the page, so that no field can take the keys before the owner gets them.
  QX_WIND_SETFOCUS(nullptr, 0);
  struct KeyCase {
    s16 message, key;
    s32 result;
    bool heard;
  };
  // A command key the owner accepts returns 1. Command key 65 is not passed on at all, while the
  // same code as a plain key reaches the owner and still returns 0.
  for (const KeyCase &c : {KeyCase{kQX_WIND_MSG_COMMAND_KEY, 29, 1, true}, KeyCase{kQX_WIND_MSG_COMMAND_KEY, 65, 0, false},
                           KeyCase{kQX_WIND_MSG_KEY, 65, 0, true}}) {
    owner_.heard.clear();
    EXPECT_EQ(Hook(c.message, c.key), c.result) << c.key;
    EXPECT_EQ(!owner_.heard.empty(), c.heard) << c.key;
    if (c.heard) {
      EXPECT_EQ(owner_.heard[0].track, u32(c.key));
    }
  }
  struct Edit {
    s16 message;
    const char *code;
  };
  for (const Edit &e : {Edit{kQX_WIND_MSG_COPY, "nTL;"}, Edit{kQX_WIND_MSG_PASTE, "nTL<"}, Edit{kQX_WIND_MSG_CUT, "nTL:"},
                        Edit{kQX_WIND_MSG_SELECT_ALL, "nTL>"}, Edit{kQX_WIND_MSG_CLEAR, "nTL="},
                        Edit{kQX_WIND_MSG_UNDO, "nTL?"}, Edit{kQX_WIND_MSG_REDO, "nTL@"}}) {
    owner_.heard.clear();
    EXPECT_EQ(Hook(e.message), 0);
    EXPECT_EQ(owner_.Codes(), std::vector<std::string>{e.code});
    EXPECT_EQ(owner_.heard[0].track, kN_TIMELINE_PAGE_STD) << "with the page key";
  }
  struct DropCase {
    u32 row;
    u32 track;
  };
  // The pointer stays over row 1 in both cases, so the track must come from the row passed with
  // the message. Row 9 has no track and is reported as 0.
  for (const DropCase &d : {DropCase{1, 101}, DropCase{9, 0}}) {
    owner_.heard.clear();
    WM_INJECT_MOUSE_MOVE(Screen(InTime(40, 1)));
    u32 row = d.row;
    Hook(kQX_WIND_MSG_DROP, 0, kN_TIMELINE_EL_LIST, &row);
    ASSERT_EQ(owner_.Codes(), std::vector<std::string>{"nTLZ"});
    EXPECT_EQ(owner_.heard[0].track, d.track) << "row " << d.row;
  }
  owner_.heard.clear();
  u32 row = 1;
  Hook(kQX_WIND_MSG_DROP, 0, kN_TIMELINE_EL_SLIDER, &row);
  EXPECT_TRUE(owner_.heard.empty()) << "drops elsewhere are ignored";

  // the end date edited: the end moves to that day at the end field's time
  const s32 day = kDay;
  u32 next = u32(day);
  // The date and the time are separate fields, and an edit of either one combines both into the
  // new end, so both are filled in before the message.
  QX_ELEMENT_SETVAL_BY_TYPE(Page(), kN_TIMELINE_EL_END_DATE, kQX_VALTYPE_U32, &next);
  SMPTE_TIME tc{10, 30, 0, 0};
  QX_ELEMENT_SETVAL_BY_TYPE(Page(), kN_TIMELINE_EL_END_TIME, kQX_VALTYPE_TIMECODE, &tc);
  Hook(kQX_WIND_MSG_VALUE_CHANGED, 1, kN_TIMELINE_EL_END_TIME);
  EXPECT_EQ(Text(tl_->selEnd), Text(At(kDay, 10, 30)));
  tc = SMPTE_TIME{9, 0, 0, 0};
  QX_ELEMENT_SETVAL_BY_TYPE(Page(), kN_TIMELINE_EL_END_TIME, kQX_VALTYPE_TIMECODE, &tc);
  Hook(kQX_WIND_MSG_VALUE_CHANGED, 1, kN_TIMELINE_EL_END_TIME);
  EXPECT_TRUE(Same(tl_->selEnd, tl_->selStart)) << "an end before the start becomes the start";
  Hook(kQX_WIND_MSG_VALUE_CHANGED, 0, kN_TIMELINE_EL_END_DATE);
  EXPECT_TRUE(Same(tl_->selEnd, tl_->selStart)) << "changes not made by the user are not acted on";
}

TEST_F(Timeline, PicturesOfTheScaleTheCursorHeadAndTheSelection) {
  struct Case {
    const char *golden;
    u32 flags;
    bool relative;
  };
  const Case cases[] = {
      {"tests/widgets/golden/timeline_cursor_head.png",
       kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_CURSOR_HEAD | kN_TIMELINE_FLAG_NO_FOOTER | kN_TIMELINE_FLAG_TRIM,
       false},
      {"tests/widgets/golden/timeline_relative.png",
       kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_HZOOM | kN_TIMELINE_FLAG_VZOOM | kN_TIMELINE_FLAG_MOVE, true},
      {"tests/widgets/golden/timeline_dates_only.png", kN_TIMELINE_FLAG_DATES_ONLY | kN_TIMELINE_FLAG_ROW_LINES, false},
  };
  // The cases share one window, so each timeline is disposed of before the next is built in its
  // place.
  for (const Case &c : cases) {
    Build(c.flags);
    if (c.relative) {
      ASSERT_TRUE(Set(kN_TIMELINE_PROP_ORIGIN, At(kDay, 10, 10)));
      ASSERT_TRUE(Set<u8>(kN_TIMELINE_PROP_RELATIVE, 1, 1));
    }
    if (c.flags & kN_TIMELINE_FLAG_DATES_ONLY) {
      // 25 * 86400 frames are one day, so the view spans four days and has room for several dates.
      ASSERT_TRUE(Set<u32>(kN_TIMELINE_PROP_BASE_SPAN, 25u * 86400 * 4));
    }
    EXPECT_TRUE(vexa_test::MatchesGolden(Picture(), c.golden)) << c.golden;
    owner_.Dispose();
  }
}

TEST_F(Timeline, CursorShapesFollowTheModeTheDragAndTheOwner) {
  Build(kModes);
  struct Case {
    u32 mode;
    bool overTime;
    s32 owner;  // the owner's cursor id, answered with 2; 0: not answered
    u8 dragging, dropAllowed;
    s32 shape;
  };
  const Case cases[] = {
      {kN_TIMELINE_MODE_SELECT, true, 0, 0, 0, kN_TIMELINE_CURSOR_SELECT},
      {kN_TIMELINE_MODE_SELECT, false, 0, 0, 0, 0},
      {kN_TIMELINE_MODE_SELECT, true, 3000, 0, 0, 3000},
      {kN_TIMELINE_MODE_TRIM, true, 0, 0, 0, kN_TIMELINE_CURSOR_TRIM},
      {kN_TIMELINE_MODE_TRIM, false, 0, 0, 0, 0},
      {kN_TIMELINE_MODE_MOVE, true, 0, 1, 1, kN_TIMELINE_CURSOR_MOVE},
      {kN_TIMELINE_MODE_MOVE, true, 0, 1, 0, kN_TIMELINE_CURSOR_NO_DROP},
      {kN_TIMELINE_MODE_MOVE, true, 3001, 0, 0, 3001},
      {kN_TIMELINE_MODE_NONE, true, 3002, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The state is written straight into the timeline, so each shape can be checked without
    // running a drag.
    tl_->clickMode = c.mode;
    tl_->dragRunning = c.dragging;
    tl_->dropAllowed = c.dropAllowed;
    owner_.on = [&](u32 m, intptr_t, intptr_t, intptr_t p4, intptr_t, intptr_t, intptr_t) -> s32 {
      // The owner's id counts only together with the answer 2, and in the mode without clicks it
      // is ignored even then, as 3002 shows.
      if (m != kN_TIMELINE_MSG_CURSOR || !c.owner) return -1;
      *reinterpret_cast<u16 *>(p4) = u16(c.owner);
      return 2;
    };
    const Point at = c.overTime ? InTime(80, 1) : InTime(-30, 1);
    WM_INJECT_MOUSE_MOVE(Screen(at));
    owner_.heard.clear();
    EXPECT_EQ(Hook(kQX_WIND_MSG_CURSOR), c.shape) << "mode " << c.mode << " over " << c.overTime << " owner " << c.owner;
    // The owner is asked in every case, also where its answer is not used.
    ASSERT_FALSE(owner_.heard.empty());
    EXPECT_EQ(owner_.heard[0].track, c.overTime ? 101u : 0u) << "the track under the mouse, over the time area only";
  }
  tl_->dragRunning = 0;
  tl_->scrubRunning = 1;
  EXPECT_EQ(Hook(kQX_WIND_MSG_CURSOR), 0) << "the standard cursor while the header is scrubbed";
  tl_->scrubRunning = 0;
}

}  // namespace
