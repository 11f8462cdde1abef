// HID devices: the input devices of the system as the HID manager would list them (one entry
// per device, its name and its input elements), and a queue of element changes per open
// device.
//
// Model: devices are the kernel's evdev nodes. The listing comes from sysfs
// (/sys/class/input/event*, in node order) and keeps the devices on a USB or Bluetooth bus,
// the ones a HID manager would call HID devices; the name and bus are read there, so a node
// the user may not open is still listed by name. HID_OPEN opens the node read-only and
// non-blocking and reads its elements through libevdev: absolute axes (with their range),
// relative axes and keys/buttons, in that order, each by ascending code. An element's cookie
// is (event type << 16) | code. HID_NEXT_EVENT takes the next element change from the node
// (a report's end marker is not an element change); after the kernel dropped events it
// throws the incomplete report away and reports every absolute axis and key at its current
// state, read back from the kernel.
//
// Tests add devices of their own (HID_TEST_ADD_DEVICE): a name, the elements, and the read
// end of a pipe or socket pair that carries `struct input_event` records, read by the same
// reader as a real node. While any test device is installed the listing holds the test
// devices only, in the order added, so the machine's own devices never appear in a test.
//
// Errors are errno values (0 = success). Listing and test calls are safe on any thread; one
// open device belongs to one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "qx_types.h"

// Event types of the elements (the kernel's EV_* numbers).
enum : u16 {
  kHID_EV_SYN = 0x00,
  kHID_EV_KEY = 0x01,
  kHID_EV_REL = 0x02,
  kHID_EV_ABS = 0x03,
};

// Buses the listing keeps (the kernel's BUS_* numbers).
enum : u16 {
  kHID_BUS_USB = 0x03,
  kHID_BUS_BLUETOOTH = 0x05,
};

struct HID_ELEMENT {
  u16 type;  // kHID_EV_KEY, kHID_EV_REL or kHID_EV_ABS
  u16 code;  // the kernel's ABS_*, REL_*, KEY_* or BTN_* number
  s32 min;
  s32 max;
};

inline u32 HID_COOKIE(u16 type, u16 code) { return (u32(type) << 16) | code; }

struct HID_DEVICE_INFO {
  std::string path;  // "/dev/input/event3"
  std::string name;  // the device's product name, as the kernel gives it (UTF-8)
  u16 bus = 0;
};

struct HID_EVENT {
  u32 cookie;
  s32 value;
};

struct HID_DEVICE;

// The HID devices of the system, in listing order.
std::vector<HID_DEVICE_INFO> HID_LIST_DEVICES();
// Opens a listed device and reads its elements; *dev is null on failure (EACCES: the user
// may not read the node).
int HID_OPEN(const HID_DEVICE_INFO &info, HID_DEVICE **dev, std::vector<HID_ELEMENT> *elements);
// The next element change without waiting: 0 with *ev filled, EAGAIN when none is waiting,
// another errno when the device cannot be read any more (ENODEV once it was unplugged).
int HID_NEXT_EVENT(HID_DEVICE *dev, HID_EVENT *ev);
void HID_CLOSE(HID_DEVICE *dev);  // null is fine

// ---- test devices ---------------------------------------------------------------------------

// Lists a device of that name and elements whose events are read from fd (the stand-in
// takes the descriptor and closes it at HID_TEST_RESET); answers its path.
std::string HID_TEST_ADD_DEVICE(const char *name, const std::vector<HID_ELEMENT> &elements, int fd);
// A listed device whose open fails with err (EACCES: as a node the user may not read).
std::string HID_TEST_ADD_REFUSED(const char *name, int err);
// Removes every test device; the listing returns to the machine's devices.
void HID_TEST_RESET();
