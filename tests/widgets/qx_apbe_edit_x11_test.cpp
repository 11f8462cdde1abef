// The appearance and behaviour editor's Behaviour page on an X server of the test's own: the
// busy threshold field shows the time the in-use test uses. A stored 0 stands for the
// built-in 120 seconds, so the field reads back from the X server exactly as it does for a
// stored 120.
#include <gtest/gtest.h>

#include <thread>

#include "qx_apbe_edit.h"
#include "qx_appearance.h"
#include "qx_core_error.h"
#include "qx_pane.h"
#include "wait.h"
#include "x11_dialog_fixture.h"

namespace {

constexpr s16 kBusyField = 15;  // the Behaviour page's busy threshold

using vexa_test::Drawn;
using Hand = vexa_test::X11Hand;
using Spot = vexa_test::RootRect;

class BehaviourOnX : public widgets_test::X11DialogTest {
 protected:
  void SetUp() override {
    X11DialogTest::SetUp();
    QX_APBE_APPE_DEFAULT(&a_);
    QX_APBE_BEHA_DEFAULT(&b_);
  }
  void TearDown() override {
    JoinUser();
    QX_CORE_ERROR_WIND_SETUP(0);
    X11DialogTest::TearDown();
  }
  // Runs the editor on a stored threshold with the Behaviour page shown. The user's thread
  // reads the field from the X server until `done` says it shows what is asked, then
  // cancels. Answers whether it did, with the pixels last read.
  bool BusyField(u16 stored, const std::function<bool(const std::vector<unsigned long> &)> &done,
                 std::vector<unsigned long> *seen) {
    b_.busySeconds = stored;
    const std::string display = screen_.server().display();
    bool shown = false;
    Then(kQX_APBE_DIALOG, [&, display](QX_WINDOW *d) {
      EXPECT_TRUE(QX_PANE_SELECT(d->panes, kQX_APBE_PAGE_BEHAVIOR, 1));
      QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(d->panes);
      ASSERT_NE(page, nullptr);
      // The page's elements lie in the dialog's view, in its coordinates.
      const Spot field = vexa_test::RootRectOf(page, kBusyField), cancel = vexa_test::RootRectOf(d, kQX_APBE_CANCEL);
      user_ = std::thread([&, display, field, cancel] {
        Hand hand(display);
        if (!hand.ok()) return;
        shown = Hand::Until([&] {
          *seen = hand.Pixels(field.r);
          return Drawn(*seen) && done(*seen);
        });
        hand.Click(cancel.midV(), cancel.midH());
      });
    });
    EXPECT_EQ(QX_APBE_EDIT(&a_, &b_), 0) << "cancelled";
    JoinUser();
    return shown;
  }

  QX_APPEARANCE a_{};
  QX_BEHAVIOR b_{};
};

TEST_F(BehaviourOnX, TheBusyThresholdShowsTheBuiltInTimeForAStoredZero) {
  // The field at rest with 120 stored: two reads alike.
  std::vector<unsigned long> builtIn, last;
  ASSERT_TRUE(BusyField(120, [&](const std::vector<unsigned long> &p) {
    const bool rest = !last.empty() && p == last;
    last = p;
    return rest;
  }, &builtIn));
  // With 0 stored it shows the same (a caret that blinks is waited out).
  std::vector<unsigned long> zero;
  EXPECT_TRUE(BusyField(0, [&](const std::vector<unsigned long> &p) { return p == builtIn; }, &zero))
      << "the field for a stored 0 never showed what it shows for 120";
  EXPECT_EQ(b_.busySeconds, 0) << "cancelled: nothing stored";
}

}  // namespace
