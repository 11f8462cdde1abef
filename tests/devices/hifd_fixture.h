// The HID driver's tests: the core at the fixed start on the test clock, the records in a
// folder of the test's own, devices built as the device files build them, and actions that
// record every call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixed_clock.h"
#include "hid.h"
#include "hifd.h"
#include "message_texts.h"
#include "pstr.h"
#include "qx_core_error.h"
#include "qx_prefs.h"
#include "test_support.h"

namespace hifd_test {

struct Call {
  std::string owner;
  u32 action;
  f32 value;
  u32 control;
  bool operator==(const Call &) const = default;
};
inline std::vector<Call> gCalls;

// The owner is a C string naming the registrant.
inline int Record(f32 value, HIFD_CONTROL *control, u32 action, void *owner) {
  gCalls.push_back({static_cast<const char *>(owner), action, value, control ? control->id : 0});
  return 0;
}

class HifdTest : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;

  void SetUp() override {
    _QX_CORE_TEST_RESET();
    ASSERT_TRUE(vexa_test::StartCoreAtT0());
    ap.running = 1;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    FT_PREFS_SET_SETTINGS_FOLDER((tmp / "settings").c_str());
    gCalls.clear();
    vexa_test::DrainMessages();
  }
  void TearDown() override {
    _HIFD_TEST_RESET();
    HID_TEST_RESET();
    HIFD_SET_UI_PROCS(nullptr);
    FT_PREFS_SET_SETTINGS_FOLDER(nullptr);
    vexa_test::DrainMessages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    vexa_test::StopTestClock();
    _QX_CORE_TEST_RESET();
  }

  // A device of the USB kind with knobs and buttons, in the driver's list.
  struct ControlSpec {
    const char *name;
    u32 kind;
    s32 min = 0, max = 1;
  };
  static HIFD_DEVICE *AddDevice(const char *name, std::vector<ControlSpec> controls) {
    HIFD_STATE *s = _HIFD_STATE();
    auto *d = new HIFD_DEVICE{};
    d->kind = kHIFD_DEVICE_USB;
    pstr::set(d->name, name);
    d->id = _HIFD_DEVICE_ID(d->kind, d->name);
    for (const ControlSpec &c : controls) {
      HIFD_CONTROL *k = _HIFD_ADD_CONTROL(d, c.kind, kHIFD_TRAITS_ELEMENT, QXP(c.name));
      k->deviceMin = c.min;
      k->deviceMax = c.max;
      k->centre = (c.min + c.max) / 2;
    }
    s->devices.push_back(d);
    return d;
  }
  static void Set(HIFD_CONTROL *k, s32 raw) {
    k->raw = raw;
    k->changed = 1;
    _HIFD_IDLE();
  }
  static u32 Need(const char *owner, const char *action, u16 number, u32 kind) {
    EXPECT_TRUE(HIFD_ADD_NEEDS(QXP(owner), QXP(action), number, kind, Record, const_cast<char *>(owner)));
    const std::string name = std::string(owner) + " - " + action;
    for (const HIFD_NEED &n : gHIFD->needs)
      if (pstr::text(n.name) == name.substr(0, 99) && n.action == number) return n.id;
    ADD_FAILURE() << name << " is not listed";
    return 0;
  }
  static void Link(u32 action, u32 main, u32 m1 = 0, u32 m2 = 0, u32 m3 = 0) {
    gHIFD->links.push_back(HIFD_LINK{action, main, {m1, m2, m3}, 0});
  }
};

}  // namespace hifd_test
