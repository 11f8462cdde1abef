// HID devices through the evdev stand-in: devices fed with input_event records through a
// pipe, as the kernel would hand them over, become the driver's devices with one control per
// element, named by their HID usages; their changes reach the controls at most ten a pass;
// a device the user may not read is named once, with the group that would let them.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>

#include "hifd_fixture.h"

namespace {

using namespace hifd_test;

class HifdUsb : public HifdTest {
 protected:
  void TearDown() override {
    for (int fd : writers_) close(fd);
    HifdTest::TearDown();
  }
  // A test device of that name and elements; answers the end the test writes events to.
  int AddPipeDevice(const char *name, const std::vector<HID_ELEMENT> &elements) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    HID_TEST_ADD_DEVICE(name, elements, fds[0]);
    writers_.push_back(fds[1]);
    return fds[1];
  }
  static void Send(int fd, std::initializer_list<input_event> events) {
    for (const input_event &e : events) ASSERT_EQ(write(fd, &e, sizeof e), ssize_t(sizeof e));
  }
  static input_event Ev(u16 type, u16 code, s32 value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
  }
  static input_event Report() { return Ev(EV_SYN, SYN_REPORT, 0); }
  std::vector<int> writers_;
};

// A joystick: X and Y of 0..255 and eight buttons.
std::vector<HID_ELEMENT> Joystick() {
  std::vector<HID_ELEMENT> e = {{kHID_EV_ABS, ABS_X, 0, 255}, {kHID_EV_ABS, ABS_Y, 0, 255}};
  for (u16 b = 0; b < 8; ++b) e.push_back({kHID_EV_KEY, u16(BTN_TRIGGER + b), 0, 1});
  return e;
}

TEST_F(HifdUsb, AJoystickBecomesADeviceWithItsAxesAndNumberedButtons) {
  AddPipeDevice("Logitech Attack 3", Joystick());
  AddPipeDevice("Control Surface",
                {{kHID_EV_ABS, ABS_THROTTLE, -100, 100}, {kHID_EV_ABS, ABS_HAT0X, -1, 1},
                 {kHID_EV_REL, REL_DIAL, -127, 127}, {kHID_EV_REL, REL_WHEEL, -127, 127},
                 {kHID_EV_ABS, ABS_BRAKE, 0, 1023}, {kHID_EV_KEY, KEY_A, 0, 1}});
  _HIFD_USB_ADD();
  ASSERT_EQ(gHIFD->devices.size(), 2u);
  HIFD_DEVICE *stick = gHIFD->devices[0];
  EXPECT_EQ(pstr::text(stick->name), "Logitech Attack 3");
  EXPECT_EQ(stick->id >> 24, kHIFD_DEVICE_USB);
  std::vector<std::string> names;
  for (HIFD_CONTROL *k : stick->controls) names.push_back(pstr::text(k->name));
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Button 1", "Button 2", "Button 3", "Button 4", "Button 5",
                                             "Button 6", "Button 7", "Button 8"}));
  EXPECT_EQ(stick->controls[0]->kind, kHIFD_CONTROL_KNOB);
  EXPECT_EQ(stick->controls[0]->centre, 127);
  EXPECT_EQ(stick->controls[2]->kind, kHIFD_CONTROL_BUTTON);
  EXPECT_EQ(stick->controls[2]->usagePage, 9u);
  for (HIFD_CONTROL *k : stick->controls) EXPECT_EQ(k->traits, kHIFD_TRAITS_ELEMENT);

  struct Row {
    const char *name;
    u32 kind;
    s32 centre;
  };
  const Row surface[] = {{"Slider", kHIFD_CONTROL_KNOB, 0},          {"Hatswitch", kHIFD_CONTROL_KNOB, 0},
                         {"Dial", kHIFD_CONTROL_KNOB, 0},            {"Wheel", kHIFD_CONTROL_KNOB, 0},
                         {"Generic Control", kHIFD_CONTROL_KNOB, 511}, {"Generic Control", kHIFD_CONTROL_BUTTON, 0}};
  ASSERT_EQ(gHIFD->devices[1]->controls.size(), std::size(surface));
  for (size_t i = 0; i < std::size(surface); ++i) {
    HIFD_CONTROL *k = gHIFD->devices[1]->controls[i];
    EXPECT_EQ(pstr::text(k->name), surface[i].name) << i;
    EXPECT_EQ(k->kind, surface[i].kind) << i;
    EXPECT_EQ(k->centre, surface[i].centre) << i;
  }
}

TEST_F(HifdUsb, ElementChangesReachTheControlsTenAPass) {
  const int fd = AddPipeDevice("Stick", Joystick());
  _HIFD_USB_ADD();
  HIFD_DEVICE *stick = gHIFD->devices.at(0);
  HIFD_CONTROL *x = stick->controls[0], *trigger = stick->controls[2];
  const u32 action = Need("Deck", "Play", 1, kHIFD_CONTROL_BUTTON);
  Link(action, trigger->id);

  Send(fd, {Ev(EV_ABS, ABS_X, 255), Ev(EV_KEY, BTN_TRIGGER, 1), Report()});
  _HIFD_IDLE();
  EXPECT_EQ(x->raw, 255);
  EXPECT_EQ(x->value, 1.0f);
  EXPECT_EQ(gCalls, (std::vector<Call>{{"Deck", 1, 1.0f, trigger->id}}));
  Send(fd, {Ev(EV_KEY, BTN_TRIGGER, 2), Report()});  // the kernel's auto-repeat is no change
  Send(fd, {Ev(EV_KEY, BTN_TRIGGER, 0), Report()});
  _HIFD_IDLE();
  EXPECT_EQ(gCalls.back(), (Call{"Deck", 1, 0.0f, trigger->id}));

  for (s32 v = 1; v <= 30; ++v) Send(fd, {Ev(EV_ABS, ABS_X, v), Report()});
  for (s32 pass = 1; pass <= 3; ++pass) {
    _HIFD_IDLE();
    EXPECT_EQ(x->raw, pass * 10) << "pass " << pass;
  }
}

TEST_F(HifdUsb, AUserWhoMayNotReadTheDevicesIsToldOnceAndTheDriverGoesOn) {
  HID_TEST_ADD_REFUSED("Contour ShuttlePRO v2", EACCES);
  HID_TEST_ADD_REFUSED("Griffin PowerMate", EACCES);
  AddPipeDevice("Stick", Joystick());
  _HIFD_USB_ADD();
  ASSERT_EQ(gHIFD->devices.size(), 1u);
  EXPECT_EQ(pstr::text(gHIFD->devices[0]->name), "Stick");
  const auto lines = vexa_test::DrainEveryMessage();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "No permission to read the HID device \"Contour ShuttlePRO v2\" (and 1 more); add the user to the group "
            "\"input\" to use it");
}

}  // namespace

