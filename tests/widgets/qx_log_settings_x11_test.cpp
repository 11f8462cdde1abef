// The log settings dialog on an X server of the test's own, driven by a user's hand through
// XTest: each popup's list opens with a click, an item is clicked, the control shows it, OK
// stores the choice, and the dialog opened again shows the stored items, read back from the
// X server.
#include <gtest/gtest.h>

#include <thread>

#include "qx_log_settings.h"
#include "qx_pane.h"
#include "wait.h"
#include "x11_dialog_fixture.h"

namespace {

constexpr char kTitle[] = "Log Settings";
constexpr s16 kPeriod = 4, kRetention = 6;  // the page's popups
constexpr s16 kOk = 1, kCancel = 2;          // the dialog's buttons

using vexa_test::ArrowAsBefore;
using vexa_test::Drawn;
using vexa_test::ItemRow;
using Hand = vexa_test::X11Hand;
using Spot = vexa_test::RootRect;

class LogSettingsOnX : public widgets_test::X11DialogTest {
 protected:
  void SetUp() override {
    X11DialogTest::SetUp();
    _QX_LOG_SETTINGS_DEFAULTS(&record_);
    STR_COPY(record_.name, QXP("Main Log"));
    record_.newFilePerPeriod = 1;
    record_.periodIndex = 3;
    record_.deleteOld = 1;
    record_.retentionIndex = 5;
  }
  // Where the dialog's popups and buttons lie on the root, once it is up.
  struct Layout {
    Spot period, retention, ok, cancel;
  };
  static Layout LayoutOf(QX_WINDOW *dialog) {
    QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(dialog->panes);
    // The page's elements lie in the dialog's view, in its coordinates.
    return Layout{vexa_test::RootRectOf(page, kPeriod), vexa_test::RootRectOf(page, kRetention),
                  vexa_test::RootRectOf(dialog, kOk), vexa_test::RootRectOf(dialog, kCancel)};
  }
  // Runs the dialog on the record; once it is up, `user` acts on the screen from a thread of
  // its own. Answers the dialog's result.
  u8 RunDialog(std::function<void(const Layout &)> user) {
    Then(kQX_LOG_SETTINGS_DIALOG, [this, user](QX_WINDOW *d) {
      const Layout at = LayoutOf(d);
      user_ = std::thread([user, at] { user(at); });
    });
    const u8 result = QX_LOG_SETTINGS_EDIT_DIALOG(nullptr, &record_, kQX_LOG_SETTINGS_ENABLE_ALL);
    JoinUser();
    return result;
  }

  QX_LOG_SETTINGS record_{};
};

TEST_F(LogSettingsOnX, EachPopupShowsTheItemClickedInItsListAndOkStoresIt) {
  const std::string display = screen_.server().display();
  // Each popup: from its stored item to the one picked.
  struct Pick {
    const char *what;
    Spot Layout::*control;
    int from, to;
  };
  const Pick picks[] = {{"period", &Layout::period, 3, 6}, {"retention", &Layout::retention, 5, 2}};
  std::vector<std::string> failures;
  std::vector<std::vector<unsigned long>> shown(2);
  const u8 ok = RunDialog([&](const Layout &at) {
    Hand hand(display);
    if (!hand.ok()) return failures.push_back("no connection to the X server");
    // Both controls as first drawn: the period's list covers the retention popup while open.
    std::vector<std::vector<unsigned long>> first(2);
    if (!Hand::Until([&] {
          for (size_t k = 0; k < 2; ++k) first[k] = hand.Pixels((at.*picks[k].control).r);
          return hand.Titled(kTitle) && Drawn(first[0]) && Drawn(first[1]);
        }))
      return failures.push_back("the dialog on the screen");
    for (size_t k = 0; k < 2; ++k) {
      const Pick &p = picks[k];
      const Spot control = at.*p.control;
      const std::vector<unsigned long> &before = first[k];
      hand.Click(control.midV(), control.midH());
      int top = 0, left = 0;
      if (!Hand::Until([&] { return hand.List(&top, &left) && hand.Lit(top, left, ItemRow(p.from)); }))
        return failures.push_back(std::string(p.what) + ": its list with the stored item lit");
      hand.Click(top + ItemRow(p.to), left + 30);
      if (!Hand::Until([&] { return !hand.List(&top, &left); }))
        return failures.push_back(std::string(p.what) + ": the list closed");
      // Drawn again once the list has gone: its arrow as before, the item another, at rest.
      const int width = control.r.right - control.r.left;
      if (!Hand::Until([&] {
            shown[k] = hand.Pixels(control.r);
            return ArrowAsBefore(shown[k], before, width) && shown[k] != before && hand.Pixels(control.r) == shown[k];
          }))
        return failures.push_back(std::string(p.what) + ": the control shows another item");
    }
    hand.Click(at.ok.midV(), at.ok.midH());
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(ok, 1) << "ended with OK";
  EXPECT_EQ(record_.periodIndex, 6);
  EXPECT_EQ(record_.retentionIndex, 2);

  // Opened again on the stored record, the controls show what was picked.
  failures.clear();
  RunDialog([&](const Layout &at) {
    Hand hand(display);
    if (!hand.ok()) return failures.push_back("no connection to the X server");
    for (size_t k = 0; k < 2; ++k)
      if (!Hand::Until([&] { return hand.Pixels((at.*picks[k].control).r) == shown[k]; }))
        failures.push_back(std::string(picks[k].what) + ": the stored item shown again");
    hand.Click(at.cancel.midV(), at.cancel.midH());
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
