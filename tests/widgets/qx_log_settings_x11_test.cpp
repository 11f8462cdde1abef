// The log settings dialog on an X server of the test's own, driven by a user's hand through
// XTest: each popup's list opens with a click, an item is clicked, the control shows it, OK
// stores the choice, and the dialog opened again shows the stored items, read back from the
// X server.
#include <gtest/gtest.h>

#include <thread>

#include "dialog_fixture.h"
#include "qx_log_settings.h"
#include "qx_pane.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include "x11_screen.h"

namespace {

constexpr char kTitle[] = "Log Settings";
constexpr s16 kPeriod = 4, kRetention = 6;  // the page's popups
constexpr s16 kOk = 1, kCancel = 2;          // the dialog's buttons
// Rows of an open list from its top, at the middle of an item: 2 pixels of border, 16 an item.
constexpr int ItemRow(int item) { return 2 + 16 * (item - 1) + 8; }
constexpr unsigned long kLit = 0x3366CC;  // a lit item's background

// A rectangle of the dialog's content in root coordinates.
struct Spot {
  Rect r;
  int midV() const { return (r.top + r.bottom) / 2; }
  int midH() const { return (r.left + r.right) / 2; }
};

// The user's side: a connection of its own, the pointer, and what the X server shows.
class Hand {
 public:
  explicit Hand(const std::string &display) : d_(XOpenDisplay(display.c_str())) {}
  ~Hand() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void Click(int v, int h) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), h, v, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XFlush(d_);
  }
  // The root's pixels of a rectangle (root coordinates), 0xRRGGBB each.
  std::vector<unsigned long> Pixels(const Rect &r) {
    vexa_test::IgnoreXErrors quiet(d_);
    std::vector<unsigned long> out;
    XImage *img = XGetImage(d_, DefaultRootWindow(d_), r.left, r.top, unsigned(r.right - r.left),
                            unsigned(r.bottom - r.top), AllPlanes, ZPixmap);
    for (int v = 0; img && v < r.bottom - r.top; ++v)
      for (int h = 0; h < r.right - r.left; ++h) out.push_back(XGetPixel(img, h, v) & 0xFFFFFF);
    if (img) XDestroyImage(img);
    return out;
  }
  // The one open list, 0 while none is, and where its top-left lies on the root.
  Window List(int *top, int *left) {
    const std::vector<Window> lists = vexa_test::OpenMenus(d_);
    if (lists.size() != 1) return 0;
    Window child;
    XTranslateCoordinates(d_, lists[0], DefaultRootWindow(d_), 0, 0, left, top, &child);
    return lists[0];
  }
  bool Lit(int top, int left, int row) {
    const std::vector<unsigned long> p = Pixels(Rect{s16(top + row), s16(left + 4), s16(top + row + 1), s16(left + 5)});
    return p.size() == 1 && p[0] == kLit;
  }
  bool Titled(const std::string &title) {
    for (Window w : vexa_test::ViewableWindows(d_, false))
      if (vexa_test::NetWmName(d_, w) == title) return true;
    return false;
  }
  // Waits (30 s) for what is asked, looking at the screen meanwhile.
  static bool Until(const std::function<bool()> &what) {
    return bool(vexa_test::WaitFor("the screen", what, vexa_test::NoPump, std::chrono::seconds(30)));
  }

 private:
  Display *d_;
};

// Pixels that show a drawing, not one bare colour.
bool Drawn(const std::vector<unsigned long> &p) {
  return !p.empty() && std::count(p.begin(), p.end(), p[0]) != long(p.size());
}

// A popup control drawn again after its list closed: its arrow, at its right end, as in
// `before`, not what the list left on the screen.
bool ArrowAsBefore(const std::vector<unsigned long> &now, const std::vector<unsigned long> &before, int width) {
  if (now.size() != before.size() || now.empty()) return false;
  for (size_t at = 0; at < now.size(); ++at)
    if (int(at % size_t(width)) >= width - 16 && now[at] != before[at]) return false;
  return true;
}

class LogSettingsOnX : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
    _QX_LOG_SETTINGS_DEFAULTS(&record_);
    STR_COPY(record_.name, QXP("Main Log"));
    record_.newFilePerPeriod = 1;
    record_.periodIndex = 3;
    record_.deleteOld = 1;
    record_.retentionIndex = 5;
  }
  void TearDown() override {
    if (user_.joinable()) user_.join();
    DialogTest::TearDown();
  }
  // Where the dialog's popups and buttons lie on the root, once it is up.
  struct Layout {
    Spot period, retention, ok, cancel;
  };
  // The page's elements lie in the dialog's view, in its coordinates.
  static Spot Global(QX_WINDOW *w, s16 index) {
    Rect r{};
    QX_ELEMENT_GETPOS(w, index, &r);
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    return Spot{Rect{s16(top + r.top), s16(left + r.left), s16(top + r.bottom), s16(left + r.right)}};
  }
  static Layout LayoutOf(QX_WINDOW *dialog) {
    QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(dialog->panes);
    return Layout{Global(page, kPeriod), Global(page, kRetention), Global(dialog, kOk), Global(dialog, kCancel)};
  }
  // Runs the dialog on the record; once it is up, `user` acts on the screen from a thread of
  // its own. Answers the dialog's result.
  u8 RunDialog(std::function<void(const Layout &)> user) {
    Then(kQX_LOG_SETTINGS_DIALOG, [this, user](QX_WINDOW *d) {
      const Layout at = LayoutOf(d);
      user_ = std::thread([user, at] { user(at); });
    });
    const u8 result = QX_LOG_SETTINGS_EDIT_DIALOG(nullptr, &record_, kQX_LOG_SETTINGS_ENABLE_ALL);
    if (user_.joinable()) user_.join();
    return result;
  }

  vexa_test::X11Screen screen_;
  QX_LOG_SETTINGS record_{};
  std::thread user_;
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
