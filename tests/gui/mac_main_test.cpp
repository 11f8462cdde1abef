// The main loop's idle step and timer, the system event handler, key and modifier translation,
// click counting, menu routing, quit and open-documents requests.
// ctest-label: tsan
#include "mac_main.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <thread>

#include "../core/test_app.h"
#include "clock.h"
#include "loop.h"

namespace {

// Feeds hand-built events straight into the main loop's event handler and calls the idle timer by
// hand, so no real window or waiting is involved. Ev, Mouse and KeyEv make the events, and the
// fixture's Handle passes them on. What follows is read back from three places: gSeen for calls
// that went out through the seams, test_app::S() for calls that reached the application, and
// gMACOS and ap for state. Time for the loop is gNow, which stands still unless a test moves it.
// The fixture has to set up the clock, the application and gMACOS before any event is handled.
double gNow = 0;
double Now() { return gNow; }

// Holds both the calls the seams received and the answers they give back; a test changes part,
// isView or dialog to steer the handler.
struct Seen {
  std::vector<std::string> calls;
  s16 part = 3;
  bool isView = true;
  bool dialog = false;
};
Seen gSeen;

// Replaces gSeen as a whole, so calls and changed answers from one test never reach the next.
void InstallSeams() {
  gSeen = Seen{};
  QX_MAC_SEAMS s{};
  // The window is a made-up non-null pointer that no seam here dereferences; IsViewWindow ignores
  // it and answers from gSeen.isView.
  s.FindWindowPart = [](Point, void **w) -> s16 {
    *w = reinterpret_cast<void *>(0x1);
    return gSeen.part;
  };
  s.IsViewWindow = [](void *) { return gSeen.isView; };
  s.ViewSystemEvent = [](s16 what, s16 part, void *, Point) {
    gSeen.calls.push_back("view " + std::to_string(what) + " " + std::to_string(part));
  };
  s.HandleEditMenu = [](s16 msg) { gSeen.calls.push_back("edit " + std::to_string(msg)); };
  s.GetTopDialog = []() -> void * { return gSeen.dialog ? reinterpret_cast<void *>(0x2) : nullptr; };
  s.RunPreferences = [] { gSeen.calls.push_back("prefs"); };
  // Any command other than 'pref' is logged as "abou", so the log tells just these two apart.
  s.EnableMenuCommand = [](u32 cmd, bool on) {
    gSeen.calls.push_back(std::string(cmd == FOURCC("pref") ? "pref " : "abou ") + (on ? "on" : "off"));
  };
  QX_MAC_SET_SEAMS(&s);
}

class MacMain : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_TEST_INSTALL(1700000000, 0, 5000);
    test_app::Install();
    // Zeroed memory gives buttons, quit, wakePending and busyCountdown a start of 0, which the
    // tests count on; TearDown must release it with free.
    gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
    gMACOS->sysVersion = 0x1049;
    ASSERT_TRUE(LOOP_INIT());
    LOOP_RESET();
    gNow = 100.0;
    // From here the loop's time is gNow, so a timer comes due only when a test adds to it.
    LOOP_SET_CLOCK(Now);
    // The core reaches quitting, null events and the modifier keys through this table, so the
    // tests run the main loop's own functions behind it.
    QX_GUI_PROCS g{};
    g.loopQuit = _OS_APP_QUIT;
    g.loopNullEvents = _OS_NULL_EVENTS;
    g.modifierKeys = _Mac_GetModKeys;
    QX_CORE_SET_GUI_PROCS(&g);
    InstallSeams();
  }
  void TearDown() override {
    // Has to come before gMACOS is freed and set to null further down.
    _Mac_EXIT();
    LOOP_RESET();
    LOOP_SET_CLOCK(nullptr);
    QX_MAC_SET_SEAMS(nullptr);
    std::free(gMACOS);
    gMACOS = nullptr;
    _QX_CORE_TEST_RESET();
    CLK_TEST_REMOVE();
  }

 public:
  // Public because the about box test calls it through a plain MacMain pointer, which protected
  // access from the derived test class would not allow.
  s32 Handle(const LOOP_EVENT &e) { return _Mac_Carbon_ApplEventHandler(nullptr, &e, gMACOS); }
};

// Leaves `has` to the caller: the handler goes by those bits, so a field filled in without its bit
// counts as absent.
LOOP_EVENT Ev(u32 cls, u32 kind) {
  LOOP_EVENT e;
  e.eventClass = cls;
  e.kind = kind;
  e.tick = TickCount();
  return e;
}

// Kind 1 is a press and 2 a release. The tick is given by the caller and replaces the one from Ev,
// which lets a test set the gap between clicks exactly.
LOOP_EVENT Mouse(u32 kind, u16 button, u32 tick) {
  LOOP_EVENT e = Ev(kLOOP_CLASS_MOUS, kind);
  e.has = kLOOP_HAS_WHERE | kLOOP_HAS_BUTTON | kLOOP_HAS_MODIFIERS;
  e.where = Point{50, 60};
  e.button = button;
  e.tick = tick;
  return e;
}

// Kind 1 is a key-down and 3 a key-up; the character and the virtual key code travel separately
// because translation needs both.
LOOP_EVENT KeyEv(u32 kind, u8 c, u32 vk = 0, u32 mods = 0) {
  LOOP_EVENT e = Ev(kLOOP_CLASS_KEYB, kind);
  e.has = kLOOP_HAS_KEY | kLOOP_HAS_MODIFIERS;
  e.charCode = c;
  e.keyCode = vk;
  e.modifiers = mods;
  return e;
}

// ---- translation tables ----------------------------------------------------------------------

TEST_F(MacMain, KeyTranslation) {
  // Five rows share character 16 and differ only in the virtual key, so the character alone cannot
  // decide the result: with 122 it becomes 0xFFFF, with 102 it stays 16. Ordinary characters such
  // as 'a' pass through unchanged.
  struct {
    u8 c;
    u32 vk;
    u16 key;
  } cases[] = {{127, 0, 6}, {5, 0, 43}, {16, 122, 0xFFFF}, {16, 120, 0xFFFE}, {16, 111, 0xFFF4},
               {16, 113, 0xFFF1}, {16, 102, 16}, {'a', 0, 'a'}, {13, 36, 13}};
  for (auto c : cases) {
    LOOP_EVENT e = KeyEv(1, c.c, c.vk);
    EXPECT_EQ(_MacTranslateKeyEvent(&e), c.key) << int(c.c) << " " << c.vk;
  }
}

TEST_F(MacMain, ModifierTranslation) {
  // The result depends on held buttons as well as keys. Control with the primary button gives 16,
  // the context click, but without a button it is plain 4. Adding shift cancels the context click,
  // leaving 4 + 1 = 5, and command drops from 96 to 32 + 1 = 33 in the same way. Both buttons
  // together give 0.
  struct {
    u32 mods;
    u8 primary, secondary;
    u16 bits;
  } cases[] = {
      {kMAC_MOD_COMMAND, 0, 0, 96},
      {kMAC_MOD_COMMAND | kMAC_MOD_SHIFT, 0, 0, 33},
      {kMAC_MOD_CONTROL, 1, 0, 16},
      {kMAC_MOD_CONTROL, 0, 0, 4},
      {kMAC_MOD_CONTROL | kMAC_MOD_SHIFT, 1, 0, 5},
      {0, 0, 1, 16},
      {kMAC_MOD_SHIFT, 0, 1, 1},
      {kMAC_MOD_OPTION | kMAC_MOD_CAPSLOCK, 0, 0, 10},
      {0, 1, 1, 0},
  };
  for (auto c : cases) {
    // Keys and buttons are written straight into the state the function reads, with no event in
    // between.
    gMACOS->lastModifiers = c.mods;
    gMACOS->buttons[0] = c.primary;
    gMACOS->buttons[1] = c.secondary;
    EXPECT_EQ(_Mac_GetModKeys(), c.bits) << std::hex << c.mods;
  }
}

TEST_F(MacMain, OpenFileLimit) {
  // The result is the smaller of the system's limit and 10240: an unlimited or very large limit is
  // cut to 10240, while 256 is kept.
  EXPECT_EQ(_Mac_FileLimitFor(u64(RLIM_INFINITY)), 10240u);
  EXPECT_EQ(_Mac_FileLimitFor(256), 256u);
  EXPECT_EQ(_Mac_FileLimitFor(1048576), 10240u);
}

// ---- mouse -----------------------------------------------------------------------------------

TEST_F(MacMain, ClickCounting) {
  u32 dbl = LOOP_GET_DBL_TIME();
  EXPECT_EQ(Handle(Mouse(1, 1, 1000)), noErr);
  EXPECT_EQ(Handle(Mouse(2, 1, 1005)), noErr);
  // Ten ticks after the press at 1000 and with the same button, so it counts as the second click.
  EXPECT_EQ(Handle(Mouse(1, 1, 1010)), noErr);
  EXPECT_EQ(ap.clickCount, 2);
  EXPECT_TRUE(TestDoubleClick());
  Handle(Mouse(2, 1, 1012));
  Handle(Mouse(1, 2, 1014));  // a secondary click starts over
  EXPECT_EQ(ap.clickCount, 1);
  Handle(Mouse(2, 2, 1015));
  Handle(Mouse(1, 1, 1020));
  Handle(Mouse(2, 1, 1021));
  // The last press was at 1020, so this one comes dbl + 1 ticks later, just past the interval.
  // Measured from the release at 1021 the gap would be exactly dbl.
  Handle(Mouse(1, 1, 1020 + dbl + 1));  // after a pause
  EXPECT_EQ(ap.clickCount, 1);
  // The 1 is the event's kind for the view layer, and the 3 is the part that the FindWindowPart
  // seam answers.
  EXPECT_EQ(gSeen.calls.back(), "view 1 3");
  EXPECT_EQ(gMACOS->buttons[0], 1);
  Handle(Mouse(2, 1, 1100));
  EXPECT_EQ(gMACOS->buttons[0], 0);

  // A left press whose release a tracking loop took, then a right press: a context click.
  Handle(Mouse(1, 1, 1200));
  // The right press has to clear the stale left button. If buttons[0] stayed 1, both buttons would
  // seem held, and the modifier table gives 0 for that instead of a context click.
  Handle(Mouse(1, 2, 1300));
  EXPECT_EQ(gMACOS->buttons[0], 0);
  EXPECT_EQ(_Mac_GetModKeys(), kQX_MOD_CONTEXT_CLICK);
  Handle(Mouse(2, 2, 1301));

  gSeen.isView = false;  // not one of our windows: left to the system
  EXPECT_EQ(Handle(Mouse(1, 1, 2000)), kMAC_EVENT_NOT_HANDLED);
  LOOP_EVENT bad = Mouse(1, 1, 2000);
  bad.has &= ~kLOOP_HAS_BUTTON;
  EXPECT_EQ(Handle(bad), kMAC_EVENT_NOT_HANDLED);
}

TEST_F(MacMain, WheelWithoutAxisIsVertical) {
  // Kind 10 is the wheel event.
  LOOP_EVENT e = Ev(kLOOP_CLASS_MOUS, 10);
  e.has = kLOOP_HAS_WHERE | kLOOP_HAS_WHEEL_DELTA;
  e.wheelDelta = -3;
  EXPECT_EQ(Handle(e), noErr);
  EXPECT_EQ(gMOUSE_WHEEL_DELTA, -3);
  EXPECT_EQ(gMOUSE_WHEEL_HORIZ, 0);
  // Axis 0 means horizontal, but it counts only with its bit set; the event above lacked the bit
  // and was taken as vertical.
  e.has |= kLOOP_HAS_WHEEL_AXIS;
  e.wheelAxis = 0;
  Handle(e);
  EXPECT_EQ(gMOUSE_WHEEL_HORIZ, 1);
  // Replacing the mask drops both wheel bits, so the 9 stored below is ignored and the global
  // delta stays at -3.
  e.has = kLOOP_HAS_WHERE;  // no delta: dropped, but handled
  e.wheelDelta = 9;
  EXPECT_EQ(Handle(e), noErr);
  EXPECT_EQ(gMOUSE_WHEEL_DELTA, -3);
}

// ---- keys and menus --------------------------------------------------------------------------

TEST_F(MacMain, KeysReachTheCoreAndCommandKeysTheEditMenu) {
  // 'q' is character 113; the hook hears it before the application's key procedure does.
  Handle(KeyEv(1, 'q'));
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"hook key 113", "apkey 113"}));
  test_app::S().calls.clear();
  // With the command key down, the key becomes edit message 58 and stops there; neither the hook
  // nor the application hears it.
  Handle(KeyEv(1, 'z', 6, kMAC_MOD_COMMAND));
  EXPECT_EQ(gSeen.calls, (std::vector<std::string>{"edit 58"}));
  EXPECT_TRUE(test_app::S().calls.empty());

  gSeen.calls.clear();
  // Any non-null pointer marks a popup as active, and null ends that state, so it must be cleared
  // before the key-up below.
  _MacPopupActive(reinterpret_cast<void *>(0x3));  // a popup is tracking: keys are ignored
  Handle(KeyEv(1, 'z', 6, kMAC_MOD_COMMAND));
  EXPECT_TRUE(gSeen.calls.empty());
  _MacPopupActive(nullptr);

  // A key-up reaches the system-event hooks only.
  static int hookSaw = 0;
  // The hook lambda captures nothing and so counts in a static, which would keep its value if the
  // test ran again in the same process.
  hookSaw = 0;
  QX_CORE_HOOK_REGISTER_OSHOOK(
      [](QX_EVENT_RECORD **ev, void *) -> u8 {
        if ((*ev)->what == kQX_EVENT_KEY_UP) hookSaw++;
        return 0;
      },
      nullptr, QXP("keys"));
  test_app::S().calls.clear();
  Handle(KeyEv(3, 'q'));
  EXPECT_EQ(hookSaw, 1);
  EXPECT_TRUE(test_app::S().calls.empty());
}

TEST_F(MacMain, MenuChoices) {
  // The menu number is in the high 16 bits and the item in the low 16. Item 7 becomes 7 - 4 = 3 of
  // menu 128, and the core then turns 3 into 2.
  _MacHandleMenuChoice((0xBF96u << 16) | 7);  // help menu item n: menu 128, item n - 4
  EXPECT_EQ(test_app::S().lastMenuHitA3, 128);
  EXPECT_EQ(test_app::S().lastMenuHitA4, 2);  // and the core's menu 128 takes one off again
  test_app::S().calls.clear();
  // Item 2 of menu 128 calls nothing in the application, whereas item 1 opens the about box.
  _MacHandleMenuChoice((128u << 16) | 2);
  EXPECT_TRUE(test_app::S().calls.empty());
  _MacHandleMenuChoice((128u << 16) | 1);
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"about"}));
  test_app::S().calls.clear();
  // Zero is what no choice looks like, and it must cause no call.
  _MacHandleMenuChoice(0);
  EXPECT_TRUE(test_app::S().calls.empty());
}

TEST_F(MacMain, PreferencesDoNothingWhileTheAboutBoxIsUp) {
  // The about box procedure is a lambda without captures, so it reaches the fixture through this
  // static, set afresh on each run.
  static MacMain *self = nullptr;
  self = this;
  // The about box runs a nested loop; the preferences command arrives meanwhile.
  QX_APP_PROCS p = *test_app::Procs();
  p.aboutBox = [] {
    test_app::Log("about");
    LOOP_EVENT pref = Ev(kLOOP_CLASS_CMDS, 1);
    pref.has = kLOOP_HAS_COMMAND;
    pref.command = FOURCC("pref");
    // The command is reported as handled even though nothing is opened, so it does not go on to
    // another handler.
    EXPECT_EQ(self->Handle(pref), noErr);
    // Kind 2 asks for the state of a menu item, where kind 1 carries out the command.
    LOOP_EVENT status = Ev(kLOOP_CLASS_CMDS, 2);
    status.has = kLOOP_HAS_COMMAND;
    status.command = FOURCC("pref");
    status.fromMenu = 1;
    self->Handle(status);
  };
  QX_CORE_SET_APP_PROCS(&p);
  LOOP_EVENT about = Ev(kLOOP_CLASS_CMDS, 1);
  about.has = kLOOP_HAS_COMMAND;
  about.command = FOURCC("abou");
  EXPECT_EQ(Handle(about), noErr);
  // This one entry shows the item turned off and, as there is no "prefs", that the command inside
  // the about box was swallowed.
  EXPECT_EQ(gSeen.calls, (std::vector<std::string>{"pref off"}));
  LOOP_EVENT pref = about;
  pref.command = FOURCC("pref");
  // The about box has returned, so the same command now goes through.
  Handle(pref);
  EXPECT_EQ(gSeen.calls.back(), "prefs");
}

// ---- quit and documents ----------------------------------------------------------------------

TEST_F(MacMain, QuitRequestsAskTheApplication) {
  LOOP_EVENT quit = Ev(kLOOP_CLASS_EPPC, 1);
  quit.aeID = kLOOP_AE_QUIT;
  // With this answer the application refuses to quit: the request comes back as cancelled, and
  // both quit and running keep their values.
  test_app::S().killAnswer = 0;
  EXPECT_EQ(_MacQuitAppAE(&quit), kMAC_USER_CANCELED);
  EXPECT_EQ(gMACOS->quit, 0);
  EXPECT_EQ(ap.running, 1);
  // This kind of quit event asks the application too, but is returned as not handled.
  LOOP_EVENT applQuit = Ev(kLOOP_CLASS_APPL, 3);
  EXPECT_EQ(Handle(applQuit), kMAC_EVENT_NOT_HANDLED);
  test_app::S().killAnswer = 1;
  EXPECT_EQ(Handle(quit), noErr);
  EXPECT_EQ(gMACOS->quit, 1);
  EXPECT_EQ(ap.running, 0);
  // One question for each of the three requests, the two refused and the one accepted.
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"kill", "kill", "kill"}));
}

TEST_F(MacMain, OpenDocumentsWalkStopsWhenTheApplicationSaysSo) {
  LOOP_EVENT docs = Ev(kLOOP_CLASS_EPPC, 1);
  docs.aeID = kLOOP_AE_OPEN_DOCS;
  docs.has = kLOOP_HAS_DOCS;
  // One path has a space and the other is relative; each must still arrive as a document of its
  // own.
  docs.docs = {"/tmp/clip one.dv", "relative/clip2.mov"};
  EXPECT_EQ(_MacOpenDocAE(&docs), 0);
  // For each document the hook is told first and the application second.
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"hook docs", "opendoc", "hook docs", "opendoc"}));
  test_app::S().calls.clear();
  // A non-zero answer ends the walk, so the second document reaches neither the hook nor the
  // application.
  test_app::S().openDocAnswer = 1;
  EXPECT_EQ(_MacOpenDocAE(&docs), kMAC_USER_CANCELED);
  EXPECT_EQ(test_app::S().calls, (std::vector<std::string>{"hook docs", "opendoc"}));
  LOOP_EVENT none = Ev(kLOOP_CLASS_EPPC, 1);
  none.aeID = kLOOP_AE_OPEN_DOCS;
  EXPECT_NE(_MacOpenDocAE(&none), 0);  // no document list: the read error goes back

  FT_SPEC spec;
  _Mac_SpecFromPath("/tmp/clip one.dv", &spec);
  // The name is a Pascal string: byte 0 holds the length, here 11, and the characters start at
  // byte 1. It keeps only the last path component, while path keeps the whole.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(spec.name + 1), spec.name[0]), "clip one.dv");
  EXPECT_STREQ(spec.path, "/tmp/clip one.dv");
}

// ---- idle step and timer ---------------------------------------------------------------------

int gCalls = 0;
bool gAsk = false;
// Counts the idle passes and, while gAsk is set, asks in each of them not to sleep.
void Counting(void *) {
  ++gCalls;
  if (gAsk) QX_CORE_YIELD_NO_SLEEP();
}

TEST_F(MacMain, NoSleepRequestGivesThreeExtraPassesAndAnImmediateFire) {
  QX_CORE_HOOK_REGISTER_EXTENDED(Counting, nullptr, 3, QXP("counting"), 1);
  gCalls = 0;
  gAsk = true;
  // Each step makes one normal pass and three extra ones, so the count goes 4, 8, 12. The extra
  // passes are limited to three even though the hook asks again in each, and wakePending makes the
  // next step fire at once.
  for (int step = 0; step < 3; ++step) {
    _Mac_Timer(nullptr, gMACOS);
    EXPECT_EQ(gCalls, 4 * (step + 1));
    EXPECT_EQ(gMACOS->wakePending, 1);
  }
  gAsk = false;  // it stops asking: one normal pass, and the next step waits for the interval
  gCalls = 0;
  _Mac_Timer(nullptr, gMACOS);
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gMACOS->wakePending, 0);
}

TEST_F(MacMain, BusyReloadRunsStepsInRuns) {
  // A reload of 2 gives runs of three steps: the countdown goes 2, 1, 0 and then starts over.
  // While it is above 0 the next step is due at once; at 0 the timer waits for its interval again.
  ap.busyReload = 2;
  struct {
    s32 countdown;
    u8 wake;
  } want[] = {{2, 1}, {1, 1}, {0, 0}, {2, 1}, {1, 1}, {0, 0}};
  int i = 0;
  for (auto w : want) {
    _Mac_Timer(nullptr, gMACOS);
    EXPECT_EQ(gMACOS->busyCountdown, w.countdown) << i;
    EXPECT_EQ(gMACOS->wakePending, w.wake) << i;
    ++i;
  }
}

TEST_F(MacMain, TimerRateAndWakeFromAnotherThread) {
  QX_CORE_HOOK_REGISTER_EXTENDED(Counting, nullptr, 3, QXP("counting"), 1);
  gCalls = 0;
  gAsk = false;
  _Mac_SetIdleResolution(2);  // a pass every half second
  EXPECT_DOUBLE_EQ(gMACOS->idleInterval, 0.5);
  _Mac_EventCycle(false);  // no initial delay
  EXPECT_EQ(gCalls, 1);
  // The clock has not moved since the first pass, so nothing is due.
  _Mac_EventCycle(false);
  EXPECT_EQ(gCalls, 1);
  // 0.5 is exact in binary, so the timer is tested right at its due time, which must already fire.
  gNow += 0.5;
  _Mac_EventCycle(false);
  EXPECT_EQ(gCalls, 2);

  std::thread worker([] {
    _OS_APP_WAKEUP();
    _OS_APP_WAKEUP();  // pending already: nothing more
  });
  // Joining first orders the worker's writes before the read of wakePending below.
  worker.join();
  EXPECT_EQ(gMACOS->wakePending, 1);
  _Mac_EventCycle(false);  // fires at once
  EXPECT_EQ(gCalls, 3);
  EXPECT_EQ(gMACOS->wakePending, 0);
  // Firing used up the wake-up, and the two requests together gave just one pass.
  _Mac_EventCycle(false);
  EXPECT_EQ(gCalls, 3);
}

}  // namespace
