// The record editor on an X server of the test's own: a click on a schedule not set yet opens
// the schedule dialog on every day, all day, which the X server shows as a day whose first
// hour runs on to the day's end while the others are off; OK stores that schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "../widgets/dialog_fixture.h"
#include "qx_nrowv.h"
#include "qx_pane.h"
#include "qx_stdpane.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
#include "zeb_ui_fixture.h"
#include "zeb_query.h"
#include "zeb_ui_list.h"
#include "zeb_ui_record.h"

// Xlib's macros would break the test framework's headers: included last.
#include "../widgets/x11_screen.h"

namespace {

using Hand = vexa_test::X11Hand;
using vexa_test::RootRect;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kOnAir = FOURCC("slot");
// The day page's end of hour h: the start of hour h is item 2h + 1, its end 2h + 2.
constexpr s16 EndOf(int hour) { return s16(2 * hour + 2); }

class RecordEditorOnX : public zeb_test::ZebUiTest {
 protected:
  void SetUp() override {
    ZebUiTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
    ZEB_UI_INSTALL();
    ZEB_DESC desc;
    zeb_test::MakeDesc(&desc, "Clips", kClips, {});
    _ZEB_BASE_FIELD_ADD(&desc, kOnAir, QXP("On air"), kZEB_TYPE_QXS, 0, 0);
    ZEB_TABLE *table = nullptr;
    zeb_test::OpenBaseWithTable(dir_.path() / "News", "News", &desc, &base_, &table);
    ASSERT_NE(base_, nullptr);
    ZEB_CURSOR *c = ZEB_CURS_NEW(base_->id, kClips, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ZEB_CURS_SELECTION_CREATE(c, 1, true));
    ASSERT_TRUE(ZEB_CURS_SELECTION_INSERT(c, true));
    ZEB_CURS_DISPOSE(&c);
  }
  void TearDown() override {
    if (user_.joinable()) user_.join();
    ZebUiTest::TearDown();
  }
  ZEB_CURSOR *Found() { return zeb_test::FoundAll(base_, kClips); }
  // `user` acts from a thread of its own, once the one before it is done.
  template <typename User>
  void Act(User user) {
    if (user_.joinable()) user_.join();
    user_ = std::thread(user);
  }

  vexa_test::X11Screen screen_;
  vexa_test::TempDir dir_;
  ZEB_BASE *base_ = nullptr;
  std::thread user_;
  std::vector<std::string> failures_;
};

TEST_F(RecordEditorOnX, AScheduleNotSetYetOpensAsEveryDayAllDayOnTheScreen) {
  const std::string display = screen_.server().display();
  // The editor: a click on the schedule's value.
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    auto *list = static_cast<N_ROWVIEW *>(QX_ELEMENT_FIND_BY_INDEX(w->elements, kZEB_RED_LIST)->widget);
    const Rect r = N_RV_GETITEMRECT(list, 0, 0, 1, 0);
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    const int v = top + (r.top + r.bottom) / 2, h = left + r.left + 4;
    Act([this, display, v, h] {
      Hand hand(display);
      if (!hand.ok()) return failures_.push_back("no connection to the X server");
      const Rect value{s16(v - 4), s16(h), s16(v + 4), s16(h + 40)};
      if (!Hand::Until([&] { return vexa_test::Drawn(hand.Pixels(value)); }))
        return failures_.push_back("the editor on the screen");
      hand.Click(v, h);
    });
  });
  // The schedule dialog on Monday's page, then OK. Every day, all day: hour 0 runs to the day's
  // end and the other hours are off, their fields drawn disabled. Zeros would show every hour
  // on, each from 00:00:00 to 00:00:00, hour 0's end drawn like hour 5's.
  Then(kQX_STDDLG_SLOT_DIALOG, [&](QX_WINDOW *w) {
    if (!QX_PANE_SELECT(w->panes, 2, 1)) return failures_.push_back("Monday's page");
    QX_WINDOW *day = QX_PANE_GET_SELECTED_WIND(w->panes);
    const RootRect first = vexa_test::RootRectOf(day, EndOf(0)), sixth = vexa_test::RootRectOf(day, EndOf(5)),
                   seventh = vexa_test::RootRectOf(day, EndOf(6)), ok = vexa_test::RootRectOf(w, 1);
    Act([this, display, first, sixth, seventh, ok] {
      Hand hand(display);
      if (!hand.ok()) return failures_.push_back("no connection to the X server");
      // Once the page is drawn (hours 5 and 6 alike, and at rest).
      if (!Hand::Until([&] {
            const std::vector<unsigned long> a = hand.Pixels(first.r), b = hand.Pixels(sixth.r);
            return vexa_test::Drawn(a) && vexa_test::Drawn(b) && a != b && hand.Pixels(seventh.r) == b &&
                   hand.Pixels(first.r) == a;
          }))
        return failures_.push_back("hour 0's end shown unlike hour 5's");
      hand.Click(ok.midV(), ok.midH());
    });
  });
  Then(kZEB_UI_RECORD_DIALOG, [&](QX_WINDOW *w) {
    if (user_.joinable()) user_.join();
    ClickItem(w, kZEB_RED_OK);
  });
  ZEB_CURSOR *c = Found();
  const u32 id = ZEB_UI_RECORD_EDIT(c, 0, false, kZEB_ACCESS_ALL);
  if (user_.joinable()) user_.join();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(failures_, std::vector<std::string>{});
  QXS_SCHEDULE everyDay;
  QXS_INIT(&everyDay);
  u8 want[kQXS_STORED_SIZE];
  QXS_PACK(&everyDay, want, kZEB_HOST_BIG);
  ZEB_CURSOR *after = Found();
  const u8 *v = ZEB_CURS_FIELD_GET_PTR(after, 0, kOnAir, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, want, kQXS_STORED_SIZE), 0) << "every day, all day stored";
  ZEB_CURS_DISPOSE(&after);
  ZEB_CURS_DISPOSE(&c);
}

}  // namespace
