// What a user sees of the program on an X server of the test's own, read back from the server:
// every window it maps carries a title, its menus draw every character as a glyph (no box for
// "…"), a tooltip is an override-redirect window that holds its whole text, a drag on a list
// header's border widens the column on screen, the empty lists' scroll bars show their arrows
// dimmed, and the monitor window's content reaches its edges at every size.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "golden_png.h"
#include "relayon_process.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "x11_peer.h"

namespace {

using namespace relayon_test;

constexpr int kSplashWidth = 460, kSplashHeight = 260;
constexpr int kStrip = 20;        // the menu bar along the monitor window's top
constexpr int kMenuItem = 16, kMenuRule = 8;

struct Place {
  int left = 0, top = 0, width = 0, height = 0;
};

Place PlaceOf(Display *d, Window w) {
  vexa_test::IgnoreXErrors quiet(d);
  Place p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return p;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.left, &p.top, &child);
  p.width = a.width;
  p.height = a.height;
  return p;
}

Window Named(Display *d, const std::string &name) {
  for (Window w : vexa_test::ViewableWindows(d, false))
    if (vexa_test::NetWmName(d, w) == name) return w;
  return 0;
}

void MoveTo(Display *d, int x, int y) {
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
  XFlush(d);
}
void Click(Display *d, int x, int y) {
  MoveTo(d, x, y);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

// The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned long> rgb;
  unsigned long at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};
Pixels Read(Display *d, Window w) {
  vexa_test::IgnoreXErrors quiet(d);
  Pixels p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return p;
  XImage *img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return p;
  p.width = a.width;
  p.height = a.height;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) p.rgb.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
  XDestroyImage(img);
  return p;
}

// The window's pixels as the X server shows them equal the golden picture (a path below the
// source tree); VEXA_UPDATE_GOLDEN=1 writes it anew.
::testing::AssertionResult OnScreenMatches(const Pixels &p, const std::string &golden) {
  if (p.rgb.empty()) return ::testing::AssertionFailure() << "nothing read back";
  std::string argb, rgb;
  for (unsigned long c : p.rgb) {
    const char px[3] = {char((c >> 16) & 0xFF), char((c >> 8) & 0xFF), char(c & 0xFF)};
    argb += '\xff';
    argb.append(px, 3);
    rgb.append(px, 3);
  }
  const std::string path = (vexa_test::source_dir() / golden).string();
  if (std::getenv("VEXA_UPDATE_GOLDEN") && !vexa_test::WritePngArgb(path, u32(p.width), u32(p.height), argb))
    return ::testing::AssertionFailure() << "cannot write " << path;
  u32 w = 0, h = 0;
  const std::string want = vexa_test::ReadPngRgb(path, &w, &h);
  if (want.empty()) return ::testing::AssertionFailure() << "golden image missing: " << path;
  if (int(w) != p.width || int(h) != p.height) return ::testing::AssertionFailure() << "size differs from " << path;
  if (want != rgb) return ::testing::AssertionFailure() << "pixels differ from " << path;
  return ::testing::AssertionSuccess();
}

bool Dark(unsigned long c) { return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60; }
bool Light(unsigned long c) { return ((c >> 16) & 0xFF) > 0xA0 && ((c >> 8) & 0xFF) > 0xA0 && (c & 0xFF) > 0xA0; }

// Contrast of two pixels as the accessibility guidelines reckon it: 1 (equal) to 21.
double Contrast(unsigned long a, unsigned long b) {
  auto luminance = [](unsigned long c) {
    auto channel = [](unsigned long v) {
      const double s = double(v & 0xFF) / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c >> 16) + 0.7152 * channel(c >> 8) + 0.0722 * channel(c);
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The shapes drawn in a band of columns, lighter than the band's ground (its commonest colour)
// and standing out from it: for each run of rows holding such pixels, the rows' widths.
std::vector<std::vector<int>> LightShapes(const Pixels &p, int left, int right, int top, int bottom) {
  std::map<unsigned long, int> count;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) ++count[p.at(x, y)];
  unsigned long ground = 0;
  int most = 0;
  for (const auto &[c, n] : count)
    if (n > most) ground = c, most = n;
  auto sum = [](unsigned long c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); };
  std::vector<std::vector<int>> shapes;
  bool inShape = false;
  for (int y = top; y < bottom; ++y) {
    int width = 0;
    for (int x = left; x < right; ++x)
      width += sum(p.at(x, y)) > sum(ground) && Contrast(p.at(x, y), ground) >= 1.8;
    if (width >= 2 && !inShape) shapes.emplace_back();
    if (width >= 2) shapes.back().push_back(width);
    inShape = width >= 2;
  }
  return shapes;
}

// The window's pixels drawn light.
long LightPixels(const Pixels &p) { return long(std::count_if(p.rgb.begin(), p.rgb.end(), Light)); }

// The rows along the window's bottom edge drawn light across most of their width.
int LightBottomRows(const Pixels &p, int rows) {
  int light = 0;
  for (int y = std::max(0, p.height - rows); y < p.height; ++y) {
    int n = 0;
    for (int x = 0; x < p.width; ++x) n += Light(p.at(x, y));
    light += n > p.width / 2;
  }
  return light;
}

// The missing-glyph box of the menus' dot font: a 5 x 7 outline of ink round an empty inside.
// No character of the code page draws that shape.
bool HasMissingGlyphBox(const Pixels &p) {
  for (int y = 0; y + 7 <= p.height; ++y)
    for (int x = 0; x + 5 <= p.width; ++x) {
      bool box = true;
      for (int r = 0; r < 7 && box; ++r)
        for (int c = 0; c < 5 && box; ++c) {
          const bool rim = r == 0 || r == 6 || c == 0 || c == 4;
          box = Dark(p.at(x + c, y + r)) == rim;
        }
      if (box) return true;
    }
  return false;
}

// Spans of text along row y between x0 and x1 (a gap of more than 8 pixels parts them).
std::vector<std::pair<int, int>> LightSpans(const Pixels &p, int y, int x0, int x1) {
  std::vector<std::pair<int, int>> spans;
  int start = -1, last = -100;
  for (int x = x0; x < x1; ++x) {
    bool lit = false;
    for (int v = y - 4; v <= y + 4 && !lit; ++v) lit = v >= 0 && v < p.height && Light(p.at(x, v));
    if (!lit) continue;
    if (x - last > 8) {
      if (start >= 0) spans.push_back({start, last});
      start = x;
    }
    last = x;
  }
  if (start >= 0) spans.push_back({start, last});
  return spans;
}

// The preset list's header: the dark band below the check boxes whose rows show its three
// titles; the middle of those rows.
int HeaderRow(const Pixels &p) {
  auto titled = [&p](int y) {
    int dark = 0;
    for (int x = 10; x < 300; ++x) dark += Dark(p.at(x, y));
    return dark > 200 && LightSpans(p, y, 4, 300).size() >= 3;
  };
  for (int y = kStrip + 50; y < kStrip + 120 && y < p.height; ++y) {  // below the check boxes
    if (!titled(y)) continue;
    int last = y;
    while (last + 1 < p.height && titled(last + 1)) ++last;
    return (y + last) / 2;
  }
  return -1;
}

class ProgramLook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
    r_ = Spawn(Program().string(), {"--settings", dir_.path().string(), "--run-flags", "8", "--display", "x11"},
               {{"DISPLAY", x_.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    d_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(d_, nullptr);
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(d_, &event, &error, &major, &minor)) << "Xvfb without XTest";
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
    if (r_.pid > 0) Stop(r_, SIGTERM);
  }
  // The program's log is read as it comes, so that a full pipe never holds the program up.
  std::function<void()> Pump() {
    return [this] { ReadSome(r_); };
  }
  // The monitor window, once the splash that holds the menus has closed itself.
  Place Monitor() {
    Window m = 0;
    EXPECT_TRUE(WAIT_FOR((m = Named(d_, "VEXA Relayon Monitor")) != 0, Pump()));
    EXPECT_TRUE(WAIT_FOR(vexa_test::ViewableOfSize(d_, kSplashWidth, kSplashHeight) == 0, Pump()));
    monitor_ = m;
    return PlaceOf(d_, m);
  }
  // Opens the menu whose title lies at x of the strip; its window, or 0.
  Window OpenMenu(const Place &m, int x) {
    Click(d_, m.left + x, m.top + kStrip / 2);
    std::vector<Window> menus;
    return WAIT_FOR((menus = vexa_test::ViewableWindows(d_, true)).size() == 1, Pump()) ? menus[0] : 0;
  }
  void CloseMenus() {
    Click(d_, 1200, 1000);
    EXPECT_TRUE(WAIT_FOR(vexa_test::ViewableWindows(d_, true).empty(), Pump()));
  }
  // Every viewable window other than menus and tips has a title.
  void ExpectEveryWindowTitled(const std::string &when) {
    for (Window w : vexa_test::ViewableWindows(d_, false))
      EXPECT_FALSE(vexa_test::NetWmName(d_, w).empty()) << when << ": window " << w << " has no _NET_WM_NAME";
  }

  OwnXServer x_;
  vexa_test::TempDir dir_;
  Child r_;
  Display *d_ = nullptr;
  Window monitor_ = 0;
};

TEST_F(ProgramLook, EveryWindowHasATitleAndEveryMenuDrawsItsGlyphs) {
  ASSERT_TRUE(ReadUntil(r_, "Software Release")) << r_.err;
  Window splash = 0;
  if (WAIT_FOR((splash = vexa_test::ViewableOfSize(d_, kSplashWidth, kSplashHeight)) != 0, Pump())) {
    EXPECT_FALSE(vexa_test::NetWmName(d_, splash).empty()) << "the splash";
  }
  const Place m = Monitor();
  ExpectEveryWindowTitled("the monitor window");
  // The program's menu, File, Edit and Window; each title's middle along the strip.
  for (const int x : {57, 125, 168, 219}) {
    SCOPED_TRACE(x);
    Window menu = OpenMenu(m, x);
    ASSERT_NE(menu, 0u);
    Pixels p;
    auto inked = [&p] { return std::any_of(p.rgb.begin(), p.rgb.end(), Dark); };
    ASSERT_TRUE(WAIT_FOR(!(p = Read(d_, menu)).rgb.empty() && inked(), Pump())) << "the menu's items drawn";
    EXPECT_FALSE(HasMissingGlyphBox(p)) << "a character of the menu drew the missing-glyph box";
    CloseMenus();
  }
  // The about box, item 1 of the program's menu.
  Window menu = OpenMenu(m, 57);
  ASSERT_NE(menu, 0u);
  const Place pm = PlaceOf(d_, menu);
  Click(d_, pm.left + 20, pm.top + 2 + kMenuItem / 2);
  Window about = 0;
  ASSERT_TRUE(WAIT_FOR((about = vexa_test::ViewableOfSize(d_, kSplashWidth, kSplashHeight)) != 0, Pump()));
  EXPECT_FALSE(vexa_test::NetWmName(d_, about).empty()) << "the about box";
  const Place pa = PlaceOf(d_, about);
  Click(d_, pa.left + 20, pa.top + 20);
  ASSERT_TRUE(WAIT_FOR(vexa_test::ViewableOfSize(d_, kSplashWidth, kSplashHeight) == 0, Pump()));
  // Preferences, the last item of Edit: Undo, a rule, four items, a rule, Select All, a rule.
  menu = OpenMenu(m, 168);
  ASSERT_NE(menu, 0u);
  const Place pe = PlaceOf(d_, menu);
  Click(d_, pe.left + 20, pe.top + 2 + 6 * kMenuItem + 3 * kMenuRule + kMenuItem / 2);
  Window prefs = 0;
  ASSERT_TRUE(WAIT_FOR((prefs = Named(d_, "Preferences")) != 0, Pump()));
  ExpectEveryWindowTitled("the preferences dialog");
  // Its panel list has a tooltip: a window of its own, override-redirect, holding all its text.
  const Place pp = PlaceOf(d_, prefs);
  MoveTo(d_, pp.left + pp.width - 60, pp.top + 150);
  MoveTo(d_, pp.left + pp.width - 59, pp.top + 151);
  std::vector<Window> tips;
  ASSERT_TRUE(WAIT_FOR((tips = vexa_test::ViewableWindows(d_, true)).size() == 1, Pump())) << "the tooltip";
  EXPECT_TRUE(vexa_test::IsTooltip(d_, tips[0])) << "its window type names it a tooltip";
  EXPECT_TRUE(vexa_test::OpenMenus(d_).empty()) << "a tooltip is no menu";
  Pixels tip;
  int lastInk = -1;
  ASSERT_TRUE(WAIT_FOR(!(tip = Read(d_, tips[0])).rgb.empty() && tip.width > 20 && [&] {
    lastInk = -1;
    for (int x = 1; x < tip.width - 1; ++x)
      for (int y = 2; y < tip.height - 2; ++y)
        if (Dark(tip.at(x, y))) lastInk = x;
    return lastInk > 0;
  }(), Pump()));
  EXPECT_LE(lastInk, tip.width - 4) << "the text runs to the tip's edge: it is cut";
  EXPECT_GE(tip.width, 100) << "\"Choose a settings page\" whole";
  EXPECT_FALSE(HasMissingGlyphBox(tip));
}

TEST_F(ProgramLook, ADragOnAHeaderBorderWidensTheColumn) {
  ASSERT_TRUE(ReadUntil(r_, "Software Release")) << r_.err;
  const Place m = Monitor();
  Pixels p;
  int y = -1;
  ASSERT_TRUE(WAIT_FOR((y = HeaderRow(p = Read(d_, monitor_))) > 0, Pump())) << "the preset list's header";
  const std::vector<std::pair<int, int>> before = LightSpans(p, y, 4, 400);
  ASSERT_GE(before.size(), 3u) << "Preset, Prio, Options";
  // A first start shows the name column wide enough for a 16-character preset name.
  EXPECT_GT(before[1].first - before[0].first, 80);
  // Press just left of Prio's title (the border's grip), drag 80 pixels right, release.
  const int from = m.left + before[1].first - 5, at = m.top + y;
  Click(d_, m.left + m.width / 2, m.top + m.height - 60);  // the task list: the window becomes the active one
  // At a hand's pace: the server spaces the steps of the gesture, as a user's hand does.
  constexpr unsigned long kHandStep = 60;  // milliseconds
  MoveTo(d_, from, at);
  XTestFakeButtonEvent(d_, 1, True, kHandStep);
  for (int step = 1; step <= 8; ++step) XTestFakeMotionEvent(d_, DefaultScreen(d_), from + step * 10, at, kHandStep);
  XTestFakeButtonEvent(d_, 1, False, kHandStep);
  XFlush(d_);
  std::vector<std::pair<int, int>> after;
  ASSERT_TRUE(WAIT_FOR((after = LightSpans(Read(d_, monitor_), y, 4, 600)).size() >= 3 &&
                           after[1].first >= before[1].first + 60,
                       Pump()))
      << "Prio moved right with the widened name column";
  EXPECT_EQ(after[0].first, before[0].first) << "the name column stays where it was";
}

// A first start's monitor window and the editor of a new preset, as the X server shows them.
TEST_F(ProgramLook, TheMonitorWindowAndThePresetEditorMatchTheirPictures) {
  ASSERT_TRUE(ReadUntil(r_, "Software Release")) << r_.err;
  const Place m = Monitor();
  int h = -1, v = -1;
  ASSERT_TRUE(WAIT_FOR(vexa_test::FindAddButton(d_, monitor_, kStrip + 60, kStrip + 210, 612, &h, &v), Pump()))
      << "the new-preset button";
  // The monitor window with its lists drawn (the button shows once they are), once it rests.
  Pixels shown, again;
  ASSERT_TRUE(WAIT_FOR((shown = Read(d_, monitor_)).rgb == (again = Read(d_, monitor_)).rgb, Pump()));
  EXPECT_TRUE(OnScreenMatches(shown, "tests/app/golden/monitor_window_x11.png"));
  Click(d_, m.left + h, m.top + v);
  Window editor = 0;
  ASSERT_TRUE(WAIT_FOR((editor = Named(d_, "Preset")) != 0, Pump()));
  Pixels p, q;
  ASSERT_TRUE(WAIT_FOR(LightPixels(p = Read(d_, editor)) > 500 &&
                           p.rgb == (q = Read(d_, editor)).rgb,
                       Pump()))
      << "the editor's texts drawn, and resting";
  EXPECT_TRUE(OnScreenMatches(p, "tests/app/golden/preset_editor_x11.png"));
}

// A first start's preset list is empty: its scroll bar has nothing to scroll and shows both
// arrows dimmed, not bare boxes. The window's content reaches its bottom edge, as opened and
// once a user made it larger.
TEST_F(ProgramLook, TheEmptyListsShowTheirScrollArrowsAndTheContentFillsTheWindow) {
  ASSERT_TRUE(ReadUntil(r_, "Software Release")) << r_.err;
  Monitor();
  int h = -1, v = -1;
  ASSERT_TRUE(WAIT_FOR(vexa_test::FindAddButton(d_, monitor_, kStrip + 60, kStrip + 210, 612, &h, &v), Pump()))
      << "the new-preset button, below the preset list's scroll bar";
  Pixels p, again;
  ASSERT_TRUE(WAIT_FOR((p = Read(d_, monitor_)).rgb == (again = Read(d_, monitor_)).rgb, Pump()));
  const std::vector<std::vector<int>> arrows = LightShapes(p, h - 7, h + 8, kStrip + 50, v - 8);
  ASSERT_EQ(arrows.size(), 2u) << "an arrow in each box of the bar";
  EXPECT_LT(arrows[0].front(), arrows[0].back()) << "the upper arrow points up";
  EXPECT_GT(arrows[1].front(), arrows[1].back()) << "the lower arrow points down";
  EXPECT_EQ(LightBottomRows(p, 6), 0) << "a light strip along the bottom edge";

  XResizeWindow(d_, monitor_, unsigned(p.width + 200), unsigned(p.height + 120));
  XFlush(d_);
  ASSERT_TRUE(WAIT_FOR((p = Read(d_, monitor_)).width == again.width + 200 && LightBottomRows(p, 6) == 0 &&
                           p.rgb == Read(d_, monitor_).rgb,
                       Pump()))
      << "the window drawn at its new size, to its bottom edge";
}

}  // namespace
