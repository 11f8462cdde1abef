// The keyboard as a device of the HID driver, driven by the system events its hook sees:
// the keys as buttons, the 'JKL' shuttle and the 'NM' jog on the test clock, the modifier keys.
#include <gtest/gtest.h>

#include "clock.h"
#include "hifd_fixture.h"
#include "mac_main.h"

namespace {

using namespace hifd_test;

class HifdKeys : public HifdTest {
 protected:
  void SetUp() override {
    HifdTest::SetUp();
    keyboard_ = _HIFD_KEY_ADD();
    ASSERT_NE(keyboard_, nullptr);
  }
  // Packs the message with the character in the low byte and the virtual key in the next: F1,
  // character 16 and key 122, gives 0x7A10. The hook gets a pointer to the event pointer and has
  // to return 0 for each event sent here.
  static void Event(u16 what, u8 c, u8 virtualKey = 0, u16 modifiers = 0) {
    QX_EVENT_RECORD e{};
    e.what = what;
    e.message = u32(c) | (u32(virtualKey) << 8);
    e.modifiers = modifiers;
    QX_EVENT_RECORD *p = &e;
    EXPECT_EQ(_HIFD_KEY_OSHOOK(&p, keyboard_), 0) << "the hook never takes the event";
  }
  // Down and up follow at the same tick, so a press by itself lets no time pass for the jog.
  static void Press(char c) {
    Event(kQX_EVENT_KEY_DOWN, u8(c));
    Event(kQX_EVENT_KEY_UP, u8(c));
  }
  HIFD_CONTROL *Control(const char *name) {
    for (HIFD_CONTROL *k : keyboard_->controls)
      if (pstr::text(k->name) == name) return k;
    ADD_FAILURE() << name;
    return nullptr;
  }
  // Static so that the static Event() can reach it; SetUp() points it at the new keyboard before
  // each test.
  static inline HIFD_DEVICE *keyboard_ = nullptr;
};

TEST_F(HifdKeys, TheKeyboardListsItsKeysInTheirOrder) {
  ASSERT_EQ(keyboard_->controls.size(), 78u);
  struct Row {
    u32 position;
    const char *name;
    u16 code;
    u32 kind;
  };
  // Positions count from 1 and are part of the control ids, so moving a key would break stored
  // links. The function keys' codes run downwards from F1 at 0xFFFF to F15 at 0xFFF1, fourteen
  // lower.
  const Row rows[] = {{1, "Return Key", 13, kHIFD_CONTROL_BUTTON},     {15, "F1", 0xFFFF, kHIFD_CONTROL_BUTTON},
                      {29, "F15", 0xFFF1, kHIFD_CONTROL_BUTTON},       {34, "Apple (Command)", 0xFFEC, kHIFD_CONTROL_BUTTON},
                      {36, "Spacebar", 32, kHIFD_CONTROL_BUTTON},      {41, "0", '0', kHIFD_CONTROL_BUTTON},
                      {51, "A", 'a', kHIFD_CONTROL_BUTTON},            {76, "Z", 'z', kHIFD_CONTROL_BUTTON},
                      {77, "'JKL' Shuttle", 255, kHIFD_CONTROL_KNOB}, {78, "'NM' Jog", 254, kHIFD_CONTROL_KNOB}};
  for (const Row &r : rows) {
    HIFD_CONTROL *k = keyboard_->controls[r.position - 1];
    EXPECT_EQ(pstr::text(k->name), r.name);
    EXPECT_EQ(k->keyCode, r.code) << r.name;
    EXPECT_EQ(k->kind, r.kind) << r.name;
    EXPECT_EQ(k->id, keyboard_->id | r.position) << r.name;
  }
  EXPECT_EQ(keyboard_->id >> 24, kHIFD_DEVICE_KEYBOARD);
}

TEST_F(HifdKeys, KeysPressAndReleaseTheirButtons) {
  const u32 action = Need("Deck", "Stop", 1, kHIFD_CONTROL_BUTTON);
  const u32 f1 = Control("F1")->id;
  Link(action, Control("S")->id);
  Link(action, f1);
  Event(kQX_EVENT_KEY_DOWN, 'S');  // a capital is its lower-case key
  Event(kQX_EVENT_KEY_UP, 's');
  // No release follows, so F1 adds a single call to the two of the S key.
  Event(kQX_EVENT_KEY_DOWN, 16, 122);  // the F1 key: function-key character and its virtual key
  const u32 s = Control("S")->id;
  EXPECT_EQ(gCalls, (std::vector<Call>{{"Deck", 1, 1.0f, s}, {"Deck", 1, 0.0f, s}, {"Deck", 1, 1.0f, f1}}));
}

TEST_F(HifdKeys, TheShuttleStepsWithJAndLAndStopsOnAnyOtherKey) {
  HIFD_CONTROL *shuttle = keyboard_->shuttle;
  struct Step {
    const char *keys;
    s32 raw;
  };
  // The reading carries over from row to row: 15 and two j give 13. Runs of more than fifteen
  // presses stop at 15 or -15, and releasing j or l does not reset the shuttle.
  const Step steps[] = {
      {"j", -1}, {"J", -2}, {"k", 0}, {"llllllllllllllllllll", 15}, {"jj", 13}, {"x", 0}, {"jjjjjjjjjjjjjjjjjj", -15},
  };
  for (const Step &s : steps) {
    for (const char *c = s.keys; *c; ++c) Press(*c);
    EXPECT_EQ(shuttle->raw, s.raw) << s.keys;
  }
  EXPECT_NEAR(shuttle->value, -1.0f, 1e-6) << "built in: centred over -15..15";
}

TEST_F(HifdKeys, TheJogMovesWhileItsKeyRepeatsAndStopsAfterwards) {
  HIFD_CONTROL *jog = keyboard_->jog;
  const u32 action = Need("Deck", "Jog", 2, kHIFD_CONTROL_KNOB);
  Link(action, jog->id);
  Event(kQX_EVENT_KEY_DOWN, 'm');
  EXPECT_EQ(jog->raw, 0) << "a single press moves nothing";
  struct Repeat {
    u32 ticks;
    s32 raw;
  };
  // The reading depends on the ticks since the event before and does not add up: 2, 3, 4 and 5
  // ticks give 9, 6, 3 and 0, and 1 tick gives no more than 2 do.
  for (const Repeat &r : {Repeat{3, 6}, Repeat{3, 6}, Repeat{1, 9}, Repeat{2, 9}, Repeat{4, 3}, Repeat{5, 0}}) {
    CLK_TEST_ADVANCE_TICKS(r.ticks);
    Event(kQX_EVENT_AUTO_KEY, 'm');
    EXPECT_EQ(jog->raw, r.raw) << "repeat after " << r.ticks << " ticks";
  }
  CLK_TEST_ADVANCE_TICKS(3);
  Event(kQX_EVENT_AUTO_KEY, 'm');
  EXPECT_EQ(jog->raw, 6);
  // The reading 6 over the jog's range of 15 is 0.4.
  EXPECT_NEAR(jog->value, 0.4f, 1e-6);
  Event(kQX_EVENT_KEY_UP, 'm');
  CLK_TEST_ADVANCE_TICKS(8);
  // The time-out is noticed by the idle pass, since no further key event arrives after the
  // release.
  _HIFD_IDLE();
  EXPECT_EQ(jog->raw, 0) << "the release time-out returns it to the centre";
  CLK_TEST_ADVANCE_TICKS(4);
  Event(kQX_EVENT_AUTO_KEY, 'n');
  // The repeat before gives the starting tick; 3 ticks later the speed is 6 as for m, with the
  // sign turned.
  CLK_TEST_ADVANCE_TICKS(3);
  Event(kQX_EVENT_AUTO_KEY, 'n');
  EXPECT_EQ(jog->raw, -6) << "n: the same speed backwards";
  Press('q');
  EXPECT_EQ(jog->raw, 0) << "any other key stops it";
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls.back().value, 0.0f);
}

TEST_F(HifdKeys, ModifierKeysFollowTheModifierWordAndGuardLinks) {
  const u32 action = Need("Deck", "Eject", 3, kHIFD_CONTROL_BUTTON);
  HIFD_CONTROL *option = Control("Option (Alt)"), *e = Control("E");
  Link(action, e->id, option->id);
  Press('e');
  EXPECT_TRUE(gCalls.empty()) << "option is up";
  // One event carries the whole modifier word, so both keys change together, and a bit that is
  // missing means its key is up. The word 0 further down therefore releases both.
  Event(kQX_OSHOOK_MODIFIERS_CHANGED, 0, 0, kMAC_MOD_OPTION | kMAC_MOD_SHIFT);
  EXPECT_EQ(option->raw, 1);
  EXPECT_EQ(Control("Shift Key")->raw, 1);
  EXPECT_EQ(Control("Apple (Command)")->raw, 0);
  Press('e');
  EXPECT_EQ(gCalls, (std::vector<Call>{{"Deck", 3, 1.0f, e->id}, {"Deck", 3, 0.0f, e->id}}));
  Event(kQX_OSHOOK_MODIFIERS_CHANGED, 0, 0, 0);
  EXPECT_EQ(option->raw, 0);
  EXPECT_EQ(Control("Shift Key")->raw, 0);
}

}  // namespace
