// The HID stand-in's listing and reader, with test devices fed through pipes: the listing
// holds the test devices alone, a refused device answers its error, and the reader hands out
// element changes only, whole records only, and skips what the kernel marked as dropped.
#include "hid.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>

namespace {

class Hid : public ::testing::Test {
 protected:
  void TearDown() override {
    HID_CLOSE(dev_);
    for (int fd : writers_) close(fd);
    HID_TEST_RESET();
  }
  int Add(const char *name, const std::vector<HID_ELEMENT> &elements) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    HID_TEST_ADD_DEVICE(name, elements, fds[0]);
    writers_.push_back(fds[1]);
    return fds[1];
  }
  static void Write(int fd, u16 type, u16 code, s32 value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    ASSERT_EQ(write(fd, &e, sizeof e), ssize_t(sizeof e));
  }
  std::vector<HID_EVENT> Drain() {
    std::vector<HID_EVENT> out;
    HID_EVENT ev;
    int rc;
    while ((rc = HID_NEXT_EVENT(dev_, &ev)) == 0) out.push_back(ev);
    EXPECT_EQ(rc, EAGAIN);
    return out;
  }
  HID_DEVICE *dev_ = nullptr;
  std::vector<int> writers_;
};

TEST_F(Hid, TheListingHoldsTheTestDevicesInTheOrderAdded) {
  const std::vector<HID_ELEMENT> stick = {{kHID_EV_ABS, ABS_X, 0, 255}, {kHID_EV_KEY, BTN_TRIGGER, 0, 1}};
  Add("First", stick);
  const std::string refused = HID_TEST_ADD_REFUSED("Second", EACCES);
  const auto list = HID_LIST_DEVICES();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "First");
  EXPECT_EQ(list[1].name, "Second");
  EXPECT_EQ(list[1].path, refused);
  std::vector<HID_ELEMENT> elements;
  EXPECT_EQ(HID_OPEN(list[1], &dev_, &elements), EACCES);
  EXPECT_EQ(dev_, nullptr);
  ASSERT_EQ(HID_OPEN(list[0], &dev_, &elements), 0);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].max, 255);
  EXPECT_EQ(HID_COOKIE(kHID_EV_KEY, BTN_TRIGGER), 0x10120u);
}

TEST_F(Hid, TheReaderHandsOutWholeChangesOnly) {
  const int fd = Add("Stick", {{kHID_EV_ABS, ABS_X, 0, 255}, {kHID_EV_KEY, BTN_TRIGGER, 0, 1}});
  std::vector<HID_ELEMENT> elements;
  ASSERT_EQ(HID_OPEN(HID_LIST_DEVICES().at(0), &dev_, &elements), 0);
  EXPECT_TRUE(Drain().empty());

  input_event e{};
  e.type = EV_ABS;
  e.code = ABS_X;
  e.value = 77;
  const auto *bytes = reinterpret_cast<const u8 *>(&e);
  ASSERT_EQ(write(fd, bytes, 5), 5);
  EXPECT_TRUE(Drain().empty()) << "half a record is no change";
  ASSERT_EQ(write(fd, bytes + 5, sizeof e - 5), ssize_t(sizeof e - 5));
  Write(fd, EV_KEY, BTN_TRIGGER, 1);
  Write(fd, EV_KEY, BTN_TRIGGER, 2);  // auto-repeat: no change of the element
  Write(fd, EV_MSC, MSC_SCAN, 0x90001);
  Write(fd, EV_SYN, SYN_REPORT, 0);
  auto got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].cookie, HID_COOKIE(kHID_EV_ABS, ABS_X));
  EXPECT_EQ(got[0].value, 77);
  EXPECT_EQ(got[1].cookie, HID_COOKIE(kHID_EV_KEY, BTN_TRIGGER));

  // Dropped events: the report after the marker is incomplete and thrown away.
  Write(fd, EV_SYN, SYN_DROPPED, 0);
  Write(fd, EV_ABS, ABS_X, 9);
  Write(fd, EV_SYN, SYN_REPORT, 0);
  Write(fd, EV_ABS, ABS_X, 12);
  Write(fd, EV_SYN, SYN_REPORT, 0);
  got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 12);

  HID_EVENT ev;
  EXPECT_EQ(HID_NEXT_EVENT(nullptr, &ev), EBADF);
}

}  // namespace
