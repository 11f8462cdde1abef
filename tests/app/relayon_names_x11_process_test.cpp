// What the program's lists name, as a user reads them on an X server of the test's own: the
// message window's "Where" shows the step a message comes from in plain words, or the preset of
// the clip it is about, never the code name of the routine that reported it; the monitor
// window's task list shows a clip whose name lies outside the code page under its real name. The texts are looked for in the pixels read
// back from the X server, as the program's own text layer draws them in the lists' font.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_media_server.h"
#include "fs.h"
#include "gfx.h"
#include "qx_fonts.h"
#include "qx_str.h"
#include "relayon_clip_fixture.h"
#include "text.h"

// Xlib's macros would break the test framework's headers: included last.
#include "relayon_screen.h"

namespace {

using namespace relayon_test;

constexpr int kSplashWidth = 460, kSplashHeight = 260;
constexpr s16 kListFontSize = 9;  // the default appearance's list font
constexpr uint16_t kStateDone = 11;

// A text as the program's text layer draws it in the lists' font (the default appearance's:
// Verdana where it is installed, else Geneva), cropped to its ink.
struct Ink {
  int width = 0, height = 0;
  std::vector<bool> on;  // row by row
  bool at(int h, int v) const { return on[size_t(v) * size_t(width) + size_t(h)]; }
  bool operator==(const Ink &) const = default;
};

Ink DrawnInTheListFont(const std::string &utf8) {
  const QX_FONT_ENTRY *verdana = QX_FONTS_FIND_BY_NAME(QXP("Verdana"));
  const bool hasVerdana = verdana && STR_COMPARE(verdana->name, QXP("Verdana")) == 0;
  const QX_FONT_ENTRY *font = QX_FONTS_FIND_BY_NAME(hasVerdana ? QXP("Verdana").b : QXP("Geneva").b);
  Str255 text;
  if (!font || FS_NAME_FROM_UNIX(utf8, text) != noErr) return {};
  const Rect bounds{0, 0, 40, 1000};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) return {};
  CGrafPtr savedPort = nullptr;
  GetGWorld(&savedPort, nullptr);
  SetGWorld(world, nullptr);
  EraseRect(&bounds);
  TextFont(font->number);
  TextSize(kListFontSize);
  TextFace(0);
  MoveTo(4, 28);
  DrawString(text);
  int top = 40, bottom = -1, left = 1000, right = -1;
  std::vector<std::vector<bool>> rows(40, std::vector<bool>(1000));
  for (s16 v = 0; v < 40; ++v)
    for (s16 h = 0; h < 1000; ++h) {
      RGBColor c;
      GetCPixel(h, v, &c);
      if (c.red == 0xFFFF && c.green == 0xFFFF && c.blue == 0xFFFF) continue;
      rows[size_t(v)][size_t(h)] = true;
      top = std::min<int>(top, v), bottom = std::max<int>(bottom, v);
      left = std::min<int>(left, h), right = std::max<int>(right, h);
    }
  SetGWorld(savedPort, nullptr);
  DisposeGWorld(world);
  Ink ink;
  if (bottom < 0) return ink;
  ink.width = right - left + 1;
  ink.height = bottom - top + 1;
  for (int v = top; v <= bottom; ++v)
    for (int h = left; h <= right; ++h) ink.on.push_back(rows[size_t(v)][size_t(h)]);
  return ink;
}

// Where the ink stands in the picture between rows top and bottom (its box's top left), in one
// colour on a ground it has not: each of its pixels, and none of the others of its box, in the
// colour of its first pixel.
std::optional<Spot> Find(const Picture &p, const Ink &ink, int top = 0, int bottom = 1 << 20) {
  if (ink.on.empty()) return std::nullopt;
  int firstH = 0;
  while (!ink.at(firstH, 0)) ++firstH;
  for (int v = std::max(0, top); v + ink.height <= std::min(bottom, p.height()); ++v)
    for (int h = 0; h + ink.width <= p.width(); ++h) {
      const unsigned long colour = p.at(h + firstH, v);
      bool same = true;
      for (int y = 0; y < ink.height && same; ++y)
        for (int x = 0; x < ink.width && same; ++x) same = (p.at(h + x, v + y) == colour) == ink.at(x, y);
      if (same) return Spot{v, h};
    }
  return std::nullopt;
}

class NamesOnScreen : public ProgramWithClip {
 protected:
  std::optional<Desk> screen;

  void SetUp() override {
    ProgramWithClip::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const fs::path &p : {records, dest}) fs::create_directories(p);
  }
  void TearDown() override {
    screen.reset();
    ProgramWithClip::TearDown();
  }
  // Starts the program on the test's X server and waits for its monitor window, the splash gone.
  Window Start() {
    r = Spawn(Program().string(), {"--settings", (dir.path() / "s").string(), "--display", "x11"},
              {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TZ", "UTC"}, {"LC_ALL", "C"}});
    if (!ReadUntil(r, "Software Release")) {
      ADD_FAILURE() << r.err;
      return 0;
    }
    screen.emplace(x.display());
    Window monitor = 0;
    EXPECT_TRUE(Until("the monitor window", [&] { return (monitor = screen->Named("VEXA Relayon Monitor")) != 0; }));
    EXPECT_TRUE(Until("the splash gone",
                      [&] { return vexa_test::ViewableOfSize(screen->display(), kSplashWidth, kSplashHeight) == 0; }));
    if (monitor) XRaiseWindow(screen->display(), monitor);
    return monitor;
  }
};

// A name-lookup cache the program cannot read is refused at the start with a warning from the
// routine that reads it: its row's Where says "Name Lookup Cache", as does the line on the
// terminal, and the routine's code name shows nowhere in the window.
TEST_F(NamesOnScreen, TheMessageWindowsWhereNamesTheStepNotTheRoutine) {
  vexa_test::write_file(dir.path() / "s" / "DNR-Cache.dat", "not a cache of names at all");
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  ASSERT_TRUE(Until("the warning's line", [&] { return Shows("[DNR] Cache file refused and rebuilt"); }));
  EXPECT_TRUE(Shows("- Name Lookup Cache in QX")) << r.err;
  EXPECT_FALSE(Shows("CLS_DNR_CACHE_READ")) << r.err;
  screen->Focus(monitor);
  screen->Key(XK_2, true);
  Window messages = 0;
  ASSERT_TRUE(Until("Control+2 shows the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  // Wide enough for every column of the row: its time and text come before the place.
  XMoveResizeWindow(screen->display(), messages, 0, 0, 1270, 500);
  XRaiseWindow(screen->display(), messages);
  XFlush(screen->display());
  const Ink words = DrawnInTheListFont("Name Lookup Cache"), code = DrawnInTheListFont("CLS_DNR_CACHE_READ");
  ASSERT_FALSE(words.on.empty());
  ASSERT_FALSE(code.on.empty());
  std::optional<Picture> shown;
  ASSERT_TRUE(Until("the step's words in the warning's row", [&] {
    shown.emplace(screen->display(), messages);
    return Find(*shown, words).has_value();
  }));
  EXPECT_FALSE(Find(*shown, code)) << "the routine's code name is drawn in the window";
}

// A playout server whose replies to a create are cut short: the remote-control client says so
// from its routine while the clip's registration step runs, and the row names the clip's
// preset, neither the step's words nor the routine.
TEST_F(NamesOnScreen, ARoutinesMessageDuringAClipsRegistrationNamesTheClipsPreset) {
  vexa_test::FakeMediaServer playout;
  ASSERT_TRUE(playout.start());
  playout.set_reply(vexa_test::FakeMediaServer::Reply::kShort);
  vexa_test::write_file(records / "Setup.intel", ActiveSetupRecord());
  vexa_test::write_file(records / "Behavior.intel", QuickBehavior());
  vexa_test::write_file(records / "New Destinations.intel",
                        RegisteringPreset(1, "Evening Playout", drop, dest, playout.port()));
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  Drop("short.dv");
  const std::string text = "Create-clip reply too short, taken as no reply";
  ASSERT_TRUE(Until("the short reply's line", [&] { return Shows(text + " - Evening Playout in VEXA"); }));
  EXPECT_FALSE(Shows("VEXATV_REMOTE_CREATE_CLIP")) << r.err;
  screen->Focus(monitor);
  screen->Key(XK_2, true);
  Window messages = 0;
  ASSERT_TRUE(Until("Control+2 shows the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  XMoveResizeWindow(screen->display(), messages, 0, 0, 1270, 500);
  XRaiseWindow(screen->display(), messages);
  XFlush(screen->display());
  const Ink line = DrawnInTheListFont(text), preset = DrawnInTheListFont("Evening Playout"),
            words = DrawnInTheListFont("Registration @ Playout"), code = DrawnInTheListFont("VEXATV_REMOTE_CREATE_CLIP");
  std::optional<Picture> shown;
  std::optional<Spot> row;
  ASSERT_TRUE(Until("the preset in the short reply's row", [&] {
    shown.emplace(screen->display(), messages);
    row = Find(*shown, line);
    return row && Find(*shown, preset, row->v - 4, row->v + line.height + 4);
  }));
  EXPECT_FALSE(Find(*shown, words, row->v - 4, row->v + line.height + 4)) << "the step's words, not the preset";
  EXPECT_FALSE(Find(*shown, code)) << "the routine's code name is drawn in the window";
}

// A clip named in Cyrillic letters is listed by the monitor window under its real name, drawn
// in the lists' font: the program's text layer draws the same letters, not their escapes.
TEST_F(NamesOnScreen, ACyrillicClipIsListedUnderItsRealName) {
  const std::string name = "\xD0\x9D\xD0\x9E\xD0\x92\xD0\x9E\xD0\xA1\xD0\xA2\xD0\x98_"
                           "\xD0\x92\xD0\x95\xD0\xA7\xD0\x95\xD0\xA0.dv";  // НОВОСТИ_ВЕЧЕР.dv
  WriteCopySettings(records, drop, dest);
  const Ink real = DrawnInTheListFont(name);
  ASSERT_FALSE(real.on.empty());
  EXPECT_NE(real, DrawnInTheListFont("???????_?????.dv")) << "the lists' font draws no Cyrillic letter";
  const Window monitor = Start();
  ASSERT_NE(monitor, Window(0));
  Drop(name);
  ASSERT_TRUE(Until("the clip delivered under its name", [&] {
    const std::vector<StoredTask> t = Todo();
    return t.size() == 1 && t[0].state == kStateDone && fs::exists(dest / name);
  }));
  EXPECT_TRUE(Until("its real name in the task list", [&] { return Find(Picture(screen->display(), monitor), real).has_value(); }));
}

}  // namespace
