// The HID driver's values, firing rule, actions and records: tables of readings with their
// values, scripted links with modifiers, duplicates and removed devices, the idle pass's jog,
// momentary and auto-centre rules on the test clock, and the stored records.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "clock.h"
#include "hifd_fixture.h"
#include "mpr_main.h"

namespace hifd_test {
// It stands in the namespace of Call because gtest finds a printer by the argument's type; in the
// unnamed namespace below it would not be found.
void PrintTo(const Call &c, std::ostream *os) { *os << c.owner << ":" << c.action << "=" << c.value << "@" << std::hex << c.control; }
}  // namespace hifd_test

namespace {

using namespace hifd_test;

struct ValueCase {
  const char *what;
  u32 kind;
  s32 deviceMin, deviceMax, centre;
  HIFD_PROPERTIES props;
  s32 previous, raw;
  f32 want;
};

// The arguments come in another order than the fields, with the flags first. A minimum and maximum
// of 0 leave the device's own range in force: reading 51 of 0 to 255 is then 0.2.
HIFD_PROPERTIES Props(u32 flags, s32 dead = 0, s32 min = 0, s32 max = 0) {
  HIFD_PROPERTIES p{};
  p.flags = flags;
  p.deadZone = dead;
  p.minimum = min;
  p.maximum = max;
  return p;
}

TEST(HifdValues, EveryKindAndPropertyGivesItsValue) {
  const u32 C = kHIFD_PROP_CENTERED, R = kHIFD_PROP_REVERSE, J = kHIFD_PROP_JOG;
  // Centred readings are scaled on each side by what the dead zone leaves. With centre 127 and
  // dead zone 10, the lower side spans 117, so 110 gives -(1 - 110/117), about -0.06; the upper
  // side spans 118, so 200 gives 63/118, about 0.53. A range of zero width gives 0 instead of a
  // division by zero, and a switch gives its position unscaled.
  const ValueCase cases[] = {
      {"centred minimum", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C), 0, 0, -1.0f},
      {"centred centre", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C), 0, 127, 0.0f},
      {"centred maximum", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C), 0, 255, 1.0f},
      {"inside the dead zone", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C, 10), 0, 120, 0.0f},
      {"below the dead zone", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C, 10), 0, 110, -(1 - 110.0f / 117.0f)},
      {"above the dead zone", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C, 10), 0, 200, (200.0f - 127 - 10) / (255.0f - 127 - 10)},
      {"plain fraction", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(0), 0, 51, 0.2f},
      {"reversed fraction", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(R), 0, 51, 1 - 0.2f},
      {"reversed centred", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(C | R), 0, 0, 1.0f},
      {"clamped above", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(0), 0, 400, 1.0f},
      {"stored range", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(0, 0, 0, 100), 0, 50, 0.5f},
      {"stored minimum", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(0, 0, 55, 0), 0, 55, 0.0f},
      {"jog across the wrap upwards", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(J), 250, 5, 0.11f},
      {"jog across the wrap downwards", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(J), 5, 250, -0.11f},
      {"jog at rest", kHIFD_CONTROL_KNOB, 0, 255, 127, Props(J), 40, 40, 0.0f},
      {"shuttle", kHIFD_CONTROL_KNOB, -15, 15, 0, Props(C), 0, 5, 5 / 15.0f},
      {"shuttle full back", kHIFD_CONTROL_KNOB, -15, 15, 0, Props(C), 0, -15, -1.0f},
      {"zero range", kHIFD_CONTROL_KNOB, 7, 7, 7, Props(0), 0, 7, 0.0f},
      {"button down", kHIFD_CONTROL_BUTTON, 0, 1, 0, Props(0), 0, 1, 1.0f},
      {"button up", kHIFD_CONTROL_BUTTON, 0, 1, 0, Props(0), 0, 0, 0.0f},
      {"reversed button down", kHIFD_CONTROL_BUTTON, 0, 1, 0, Props(R), 0, 1, 0.0f},
      {"switch", kHIFD_CONTROL_SWITCH, 0, 9, 0, Props(0), 0, 3, 3.0f},
  };
  for (const ValueCase &c : cases) {
    HIFD_CONTROL k{};
    k.kind = c.kind;
    k.deviceMin = c.deviceMin;
    k.deviceMax = c.deviceMax;
    k.centre = c.centre;
    k.props = c.props;
    // The jog rows need the reading before. The step takes the short way round the 256 positions
    // of 0 to 255: from 250 to 5 is -245 + 256 = 11 steps, and each counts 0.01, which makes 0.11.
    k.previousRaw = c.previous;
    k.raw = c.raw;
    EXPECT_NEAR(_HIFD_CALC_VALUE(&k), c.want, 1e-6) << c.what;
  }
  HIFD_CONTROL lamp{};
  lamp.kind = kHIFD_CONTROL_LAMP;
  lamp.value = 0.25f;
  // A reading that would change the result if the lamp were calculated like the other kinds.
  lamp.raw = 9;
  EXPECT_EQ(_HIFD_CALC_VALUE(&lamp), 0.25f) << "a lamp keeps its value";
}

class Hifd : public HifdTest {};

TEST_F(Hifd, ActionsAreNamedByOwnerAndSameIdsBecomeDuplicates) {
  const u32 play = Need("Deck", "Play", 3, kHIFD_CONTROL_BUTTON);
  u32 sum = 0;
  const std::string name = "Deck - Play";
  // The length is added with the characters, as it is the first byte of the stored name. For "Deck
  // - Play" that is 11 + 890 = 901, or 0x385, and with action number 3 the id becomes 0x03850003.
  sum += u32(name.size());
  for (char c : name) sum += u8(c);
  EXPECT_EQ(play, (sum << 16) | 3);
  EXPECT_EQ(pstr::text(gHIFD->needs[0].name), name);
  // The same name and number give the same id, so the list keeps one entry and the second
  // registrant goes to the duplicates.
  Need("Deck", "Play", 3, kHIFD_CONTROL_BUTTON);  // a second pane of the same kind
  EXPECT_EQ(gHIFD->needs.size(), 1u);
  ASSERT_EQ(gHIFD->duplicates.size(), 1u);

  // With " - Jog" the name would be 126 characters long.
  const std::string longName(120, 'x');
  Need(longName.c_str(), "Jog", 1, kHIFD_CONTROL_KNOB);
  EXPECT_EQ(gHIFD->needs.back().name[0], 99) << "the name is cut at 99 characters";

  EXPECT_FALSE(HIFD_REMOVE_NEEDS(nullptr, nullptr));
  // An owner without entries still gives true and removes nothing; the missing procedure above
  // gives false.
  EXPECT_TRUE(HIFD_REMOVE_NEEDS(Record, const_cast<char *>("Nobody")));
  EXPECT_EQ(gHIFD->needs.size(), 2u);
}

// Scripted links: each step moves one control (or removes a device) and names the calls
// that follow.
TEST_F(Hifd, LinksFireWhenNoPresentModifierRests) {
  HIFD_DEVICE *pad = AddDevice("Pad", {{"Button 1", kHIFD_CONTROL_BUTTON},
                                       {"Button 2", kHIFD_CONTROL_BUTTON},
                                       {"X", kHIFD_CONTROL_KNOB, 0, 255}});
  HIFD_DEVICE *other = AddDevice("Other", {{"Button 1", kHIFD_CONTROL_BUTTON}});
  HIFD_CONTROL *b1 = pad->controls[0], *b2 = pad->controls[1], *x = pad->controls[2];
  // The id is copied now because the device is removed further down while the link keeps naming
  // it.
  const u32 otherButton = other->controls[0]->id;
  const u32 play = Need("Deck", "Play", 1, kHIFD_CONTROL_BUTTON);
  Need("Deck", "Play", 1, kHIFD_CONTROL_BUTTON);  // duplicate: fires after the listed one
  const u32 shuttle = Need("Deck", "Shuttle", 2, kHIFD_CONTROL_KNOB);
  // The order matters: when one control drives several links, the calls come in the order of this
  // list, which the expected sequences below rely on.
  Link(play, b1->id, b2->id);
  Link(shuttle, x->id, otherButton);
  Link(play, x->id);                      // one control, the main control of two links
  Link(0x12345678, b1->id);               // an action nobody registered
  auto P = [](f32 v, u32 id) { return Call{"Deck", 1, v, id}; };
  auto S = [](f32 v, u32 id) { return Call{"Deck", 2, v, id}; };

  // The link needs Button 2 held, so the press makes no call and leaves the link unarmed.
  Set(b1, 1);
  EXPECT_TRUE(gCalls.empty()) << "modifier 1 is up";
  EXPECT_EQ(gHIFD->links[0].armed, 0u);
  Set(b2, 1);
  // Button 1 is still down from the blocked press, so its release is the first call to get
  // through. Release and press each reach two registrants, four calls in all.
  Set(b1, 0);
  Set(b1, 1);
  EXPECT_EQ(gCalls, (std::vector<Call>{P(0, b1->id), P(0, b1->id), P(1, b1->id), P(1, b1->id)}))
      << "with the modifier held, press and release both fire, the duplicate after the listed one";
  gCalls.clear();

  Set(x, 255);
  EXPECT_EQ(gCalls, (std::vector<Call>{P(1, x->id), P(1, x->id)})) << "the shuttle's modifier is up";
  gCalls.clear();
  HIFD_REMOVE_DEVICE(&other);
  EXPECT_EQ(other, nullptr);
  // The shuttle link is earlier in the list and comes first, then the play link with its
  // duplicate.
  Set(x, 0);
  EXPECT_EQ(gCalls, (std::vector<Call>{S(0, x->id), P(0, x->id), P(0, x->id)}))
      << "a modifier whose device is gone does not block";
  gCalls.clear();

  // Set() marks the control as changed even for the same reading, so it is the unchanged value
  // that keeps the call back.
  Set(x, 0);
  EXPECT_TRUE(gCalls.empty()) << "no change, no call";
  // One call removes the listed entry and its duplicate, as both have the same procedure and
  // owner.
  HIFD_REMOVE_NEEDS(Record, const_cast<char *>("Deck"));
  Set(x, 255);
  EXPECT_TRUE(gCalls.empty()) << "removed actions are not called";
}

TEST_F(Hifd, ALinkedControlOfARemovedDeviceWorksAgainWhenTheDeviceReturns) {
  HIFD_DEVICE *pad = AddDevice("Pad", {{"Button 1", kHIFD_CONTROL_BUTTON}});
  // Copied before the removal, since the control goes with its device.
  const u32 id = pad->controls[0]->id;
  const u32 play = Need("Deck", "Play", 1, kHIFD_CONTROL_BUTTON);
  Link(play, id);
  HIFD_PROPERTIES p{};
  p.controlId = id;
  p.flags = kHIFD_PROP_REVERSE;
  gHIFD->properties.push_back(p);
  HIFD_REMOVE_DEVICE(&pad);
  EXPECT_EQ(gHIFD->links.size(), 1u) << "links stay stored";
  pad = AddDevice("Pad", {{"Button 1", kHIFD_CONTROL_BUTTON}});
  EXPECT_EQ(pad->controls[0]->id, id) << "same name and order, same id";
  // Ties the stored property to the rebuilt control; the reversed value below depends on it.
  HIFD_MATCH_NEEDS();
  EXPECT_EQ(pad->controls[0]->hasProperties, 1);
  // Reversed, the press gives 0, the value the new control already has, so no call follows. The
  // release gives 1 and makes the one call expected.
  Set(pad->controls[0], 1);
  Set(pad->controls[0], 0);
  EXPECT_EQ(gCalls, (std::vector<Call>{{"Deck", 1, 1.0f, id}})) << "reversed: released is 1";
}

TEST_F(Hifd, TheIdlePassReportsJogStepsMomentaryPressesAndAutoCentres) {
  HIFD_DEVICE *pad = AddDevice("Pad", {{"Wheel", kHIFD_CONTROL_KNOB, 0, 255},
                                       {"Tap", kHIFD_CONTROL_BUTTON},
                                       {"Axis", kHIFD_CONTROL_KNOB, 0, 255}});
  HIFD_CONTROL *wheel = pad->controls[0], *tap = pad->controls[1], *axis = pad->controls[2];
  tap->traits |= kHIFD_TRAIT_MOMENTARY;
  for (auto [k, flags] : {std::pair<HIFD_CONTROL *, u32>{wheel, kHIFD_PROP_JOG}, std::pair<HIFD_CONTROL *, u32>{axis, kHIFD_PROP_CENTERED | kHIFD_PROP_AUTOCENTER}}) {
    HIFD_PROPERTIES p{};
    p.controlId = k->id;
    p.flags = flags;
    gHIFD->properties.push_back(p);
  }
  // The properties take effect in the next idle pass. It runs before any link exists, so it cannot
  // leave a call behind.
  gHIFD->applyPending = 1;
  _HIFD_IDLE();
  const u32 jog = Need("Deck", "Jog", 1, kHIFD_CONTROL_KNOB);
  const u32 hit = Need("Deck", "Tap", 2, kHIFD_CONTROL_BUTTON);
  const u32 centre = Need("Deck", "Axis", 3, kHIFD_CONTROL_KNOB);
  Link(jog, wheel->id);
  Link(hit, tap->id);
  Link(centre, axis->id);

  // Both readings are set, so the next step is counted from 250 and not from 0.
  wheel->previousRaw = wheel->raw = 250;
  // Set() runs a pass itself, which reports the step of 11. The second pass reports 0 and the
  // third has nothing new, which makes two calls.
  Set(wheel, 5);
  _HIFD_IDLE();
  _HIFD_IDLE();
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_NEAR(gCalls[0].value, 0.11f, 1e-6);
  EXPECT_EQ(gCalls[1].value, 0.0f) << "one pass later the step is 0 again";
  gCalls.clear();

  // The reading is never set back to 0 here; the release comes from the passes alone.
  Set(tap, 1);
  _HIFD_IDLE();
  _HIFD_IDLE();
  EXPECT_EQ(gCalls, (std::vector<Call>{{"Deck", 2, 1.0f, tap->id}, {"Deck", 2, 0.0f, tap->id}}))
      << "a momentary control returns to rest by itself";
  gCalls.clear();

  Set(axis, 130);
  ASSERT_EQ(gCalls.size(), 1u);
  // The fixture puts the centre at (0 + 255) / 2 = 127, so 130 is 3 of the 128 steps above it.
  EXPECT_NEAR(gCalls[0].value, 3 / 128.0f, 1e-6);
  gCalls.clear();
  CLK_TEST_ADVANCE_TICKS(kHIFD_REST_TICKS - 1);
  _HIFD_IDLE();
  EXPECT_TRUE(gCalls.empty()) << "not yet 30 s at rest";
  CLK_TEST_ADVANCE_TICKS(1);
  // Moving the centre to 130 turns the resting reading into 0. The second pass shows that this is
  // reported once.
  _HIFD_IDLE();
  _HIFD_IDLE();
  EXPECT_EQ(axis->centre, 130);
  EXPECT_EQ(gCalls, (std::vector<Call>{{"Deck", 3, 0.0f, axis->id}})) << "the resting place is the new centre";
}

TEST_F(Hifd, LinksAndPropertiesAreSavedAsRecordsAndReadBack) {
  ASSERT_NE(_HIFD_STATE(), nullptr);
  Link(0x00010002, 0x02170003, 0x02170004);
  HIFD_PROPERTIES p{};
  p.controlId = 0x02170003;
  p.minimum = -40;
  p.maximum = 900;
  p.deadZone = 3;
  p.flags = kHIFD_PROP_CENTERED | kHIFD_PROP_JOG;
  gHIFD->properties.push_back(p);
  // Set by hand because the test changes the lists directly; the pass writes the records and
  // clears the flag.
  gHIFD->savePending = 1;
  _HIFD_IDLE();
  EXPECT_EQ(gHIFD->savePending, 0);
  const auto links = FT_PREFS_RECORD_PATH(QXP("HIFD Links 2.0"), nullptr, kFT_PATH_PREFERENCES);
  const auto props = FT_PREFS_RECORD_PATH(QXP("HIFD Properties"), nullptr, kFT_PATH_PREFERENCES);
  // One link of six 4-byte words; the property record below has 15 words, which makes 60 bytes.
  EXPECT_EQ(std::filesystem::file_size(links), 24u);
  EXPECT_EQ(std::filesystem::file_size(props), 60u);
  const std::string bytes = vexa_test::read_file(links);
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  // The words are 0x00010002 and 0x02170003, lowest byte first.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x02\x00\x01\x00\x03\x00\x17\x02", 8)) << "little-endian words";

  const auto savedLinks = gHIFD->links;
  gHIFD->links.clear();
  gHIFD->properties.clear();
  _HIFD_LOAD_RECORDS();
  ASSERT_EQ(gHIFD->links.size(), 1u);
  EXPECT_EQ(gHIFD->links[0].modifier[0], savedLinks[0].modifier[0]);
  ASSERT_EQ(gHIFD->properties.size(), 1u);
  EXPECT_EQ(gHIFD->properties[0].minimum, -40);
  EXPECT_EQ(gHIFD->properties[0].flags, p.flags);

  gHIFD->links.clear();
  gHIFD->savePending = 1;
  _HIFD_IDLE();
  EXPECT_FALSE(std::filesystem::exists(links)) << "an empty list deletes its record";
}

TEST_F(Hifd, ADamagedRecordIsRefusedKeptAsideAndGivesAnEmptyList) {
  ASSERT_NE(_HIFD_STATE(), nullptr);
  struct Damage {
    const char *record;
    std::string bytes;
  };
  HIFD_PROPERTIES bad{};
  bad.maximum = 70000;
  u8 badBytes[kHIFD_PROPERTIES_SIZE];
  HIFD_PROPERTIES_ENCODE(bad, badBytes);
  // The first two have broken sizes: 25 is no multiple of 24, and 59 is one short of 60. The third
  // has the right size and is refused for its maximum of 70000.
  const Damage cases[] = {
      {"HIFD Links 2.0", std::string(25, '\1')},
      {"HIFD Properties", std::string(59, '\0')},
      {"HIFD Properties", std::string(reinterpret_cast<char *>(badBytes), sizeof badBytes)},
  };
  for (const Damage &c : cases) {
    const auto path = FT_PREFS_RECORD_PATH(QXP(c.record), nullptr, kFT_PATH_PREFERENCES);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    vexa_test::write_file(path, c.bytes);
    // Both lists are filled first, so finding them empty shows that loading replaced them. The
    // list whose record is absent comes out empty as well.
    gHIFD->links = {HIFD_LINK{1, 2, {}, 0}};
    gHIFD->properties = {HIFD_PROPERTIES{}};
    _HIFD_LOAD_RECORDS();
    EXPECT_TRUE(gHIFD->links.empty() && gHIFD->properties.empty()) << c.record;
    EXPECT_FALSE(std::filesystem::exists(path)) << "moved aside";
    EXPECT_EQ(vexa_test::read_file(path + ".refused-1"), c.bytes);
    // Two cases use the same record, so the file kept aside must go for the next one to get the
    // number 1 again.
    std::filesystem::remove(path + ".refused-1");
    const auto lines = vexa_test::DrainEveryMessage();
    ASSERT_FALSE(lines.empty()) << c.record << " " << c.bytes.size();
    EXPECT_NE(lines.back().find("HID settings record is damaged"), std::string::npos) << lines.back();
  }
}

TEST_F(Hifd, TheDriverStartsOnceAndTheDeviceLayerStartsItWithItsUsbOption) {
  ASSERT_TRUE(HIFD_INIT(0));
  const QX_WINDOW *window = gHIFD->window;
  EXPECT_NE(gHIFD->started, 0u);
  EXPECT_TRUE(HIFD_INIT(255));
  EXPECT_EQ(gHIFD->window, window);
  EXPECT_TRUE(gHIFD->devices.empty()) << "the second start builds nothing";
  // The second half has to begin with a driver that was never started, or the start by the device
  // layer would prove nothing.
  _HIFD_TEST_RESET();

  int fds[2];
  // The read end serves as the device's file. The write end stays open until the test ends, so a
  // read finds no end of file.
  ASSERT_EQ(pipe(fds), 0);
  HID_TEST_ADD_DEVICE("Stick", {{kHID_EV_ABS, 0, 0, 255}}, fds[0]);  // the machine's devices stay out
  // Has to come before the device layer starts, because that start is what runs the driver's own.
  HIFD_INSTALL();
  ASSERT_TRUE(MPR_INIT_EXT(kMPR_INIT_USB, 0));
  ASSERT_NE(gHIFD, nullptr);
  EXPECT_NE(gHIFD->started, 0u);
  ASSERT_FALSE(gHIFD->devices.empty());
  // The keyboard is listed first and the USB device last, which shows that the option reached the
  // driver.
  EXPECT_EQ(pstr::text(gHIFD->devices[0]->name), "Keyboard");
  EXPECT_EQ(pstr::text(gHIFD->devices.back()->name), "Stick");
  MPR_KILL();
  // Takes the installed start out again, so a later test that starts the device layer does not
  // start this driver with it.
  MPR_SET_HID_INIT(nullptr);
  close(fds[1]);
}

}  // namespace
