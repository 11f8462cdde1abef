// HID devices through evdev: the listing from sysfs, the elements through libevdev, the
// events read as the kernel's input_event records.
#include "hid.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

struct TestDevice {
  HID_DEVICE_INFO info;
  std::vector<HID_ELEMENT> elements;
  int fd = -1;  // -1: a refused device
  int err = 0;
};

std::mutex gTestLock;
std::vector<TestDevice> gTests;

std::string read_line(const std::filesystem::path &p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

u16 read_hex(const std::filesystem::path &p) {
  std::string s = read_line(p);
  return s.empty() ? 0 : u16(std::strtoul(s.c_str(), nullptr, 16));
}

// The number of an "eventN" node, for ordering; -1 for anything else.
long node_number(const std::string &name) {
  if (name.rfind("event", 0) != 0 || name.size() == 5) return -1;
  char *end = nullptr;
  long n = std::strtol(name.c_str() + 5, &end, 10);
  return *end ? -1 : n;
}

// Every element of the node, axes first, then relative axes, then keys and buttons.
void read_elements(libevdev *dev, std::vector<HID_ELEMENT> *out) {
  for (u16 code = 0; code <= ABS_MAX; ++code)
    if (libevdev_has_event_code(dev, EV_ABS, code))
      out->push_back({kHID_EV_ABS, code, libevdev_get_abs_minimum(dev, code), libevdev_get_abs_maximum(dev, code)});
  // A relative axis reports steps; a HID manager gives such elements a signed byte's range.
  for (u16 code = 0; code <= REL_MAX; ++code)
    if (libevdev_has_event_code(dev, EV_REL, code)) out->push_back({kHID_EV_REL, code, -127, 127});
  for (u16 code = 0; code <= KEY_MAX; ++code)
    if (libevdev_has_event_code(dev, EV_KEY, code)) out->push_back({kHID_EV_KEY, code, 0, 1});
}

}  // namespace

struct HID_DEVICE {
  int fd = -1;
  bool test = false;
  std::vector<HID_ELEMENT> elements;
  std::deque<HID_EVENT> pending;  // changes of a completed read, not yet handed out
  bool dropping = false;          // the kernel dropped events: skip to the next report's end
  u8 partial[sizeof(input_event)] = {};
  std::size_t partialBytes = 0;   // a pipe may hand over part of a record
};

namespace {

// After dropped events: the current state of every axis and key, as changes.
void resync(HID_DEVICE *d) {
  if (d->test) return;
  unsigned long keys[KEY_CNT / (8 * sizeof(unsigned long)) + 1] = {};
  bool haveKeys = ioctl(d->fd, EVIOCGKEY(sizeof keys), keys) >= 0;
  for (const HID_ELEMENT &e : d->elements) {
    if (e.type == kHID_EV_ABS) {
      input_absinfo a{};
      if (ioctl(d->fd, EVIOCGABS(e.code), &a) >= 0) d->pending.push_back({HID_COOKIE(e.type, e.code), a.value});
    } else if (e.type == kHID_EV_KEY && haveKeys) {
      const unsigned long bits = 8 * sizeof(unsigned long);
      s32 down = (keys[e.code / bits] >> (e.code % bits)) & 1;
      d->pending.push_back({HID_COOKIE(e.type, e.code), down});
    }
  }
}

void take(HID_DEVICE *d, const input_event &ev) {
  if (ev.type == EV_SYN) {
    if (ev.code == SYN_DROPPED) {
      d->dropping = true;
    } else if (ev.code == SYN_REPORT && d->dropping) {
      d->dropping = false;
      resync(d);
    }
    return;
  }
  if (d->dropping || (ev.type != EV_KEY && ev.type != EV_REL && ev.type != EV_ABS)) return;
  // Auto-repeat of a held key (value 2) is not a change of the element.
  if (ev.type == EV_KEY && ev.value == 2) return;
  d->pending.push_back({HID_COOKIE(ev.type, ev.code), ev.value});
}

// Reads what is waiting (at most 64 records a call); 0, EAGAIN or the read's errno.
int fill(HID_DEVICE *d) {
  u8 buf[64 * sizeof(input_event)];
  std::memcpy(buf, d->partial, d->partialBytes);
  ssize_t n = read(d->fd, buf + d->partialBytes, sizeof buf - d->partialBytes);
  if (n < 0) return errno == EINTR ? EAGAIN : errno;
  if (n == 0) return d->test ? EAGAIN : ENODEV;
  std::size_t have = d->partialBytes + std::size_t(n), at = 0;
  for (; have - at >= sizeof(input_event); at += sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, buf + at, sizeof ev);
    take(d, ev);
  }
  d->partialBytes = have - at;
  std::memcpy(d->partial, buf + at, d->partialBytes);
  return 0;
}

}  // namespace

std::vector<HID_DEVICE_INFO> HID_LIST_DEVICES() {
  {
    std::lock_guard<std::mutex> g(gTestLock);
    if (!gTests.empty()) {
      std::vector<HID_DEVICE_INFO> out;
      for (const TestDevice &t : gTests) out.push_back(t.info);
      return out;
    }
  }
  std::vector<std::pair<long, HID_DEVICE_INFO>> found;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
    std::string node = entry.path().filename().string();
    long number = node_number(node);
    if (number < 0) continue;
    std::filesystem::path dev = entry.path() / "device";
    HID_DEVICE_INFO info;
    info.bus = read_hex(dev / "id" / "bustype");
    if (info.bus != kHID_BUS_USB && info.bus != kHID_BUS_BLUETOOTH) continue;
    info.name = read_line(dev / "name");
    info.path = "/dev/input/" + node;
    found.emplace_back(number, info);
  }
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<HID_DEVICE_INFO> out;
  for (auto &f : found) out.push_back(std::move(f.second));
  return out;
}

int HID_OPEN(const HID_DEVICE_INFO &info, HID_DEVICE **dev, std::vector<HID_ELEMENT> *elements) {
  *dev = nullptr;
  elements->clear();
  {
    std::lock_guard<std::mutex> g(gTestLock);
    for (const TestDevice &t : gTests) {
      if (t.info.path != info.path) continue;
      if (t.fd < 0) return t.err;
      int fd = fcntl(t.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return errno;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      auto *d = new HID_DEVICE;
      d->fd = fd;
      d->test = true;
      d->elements = t.elements;
      *dev = d;
      *elements = t.elements;
      return 0;
    }
  }
  int fd = open(info.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  libevdev *ev = nullptr;
  if (int rc = libevdev_new_from_fd(fd, &ev); rc < 0) {
    close(fd);
    return -rc;
  }
  auto *d = new HID_DEVICE;
  d->fd = fd;
  read_elements(ev, &d->elements);
  libevdev_free(ev);
  *elements = d->elements;
  *dev = d;
  return 0;
}

int HID_NEXT_EVENT(HID_DEVICE *dev, HID_EVENT *ev) {
  if (!dev) return EBADF;
  if (dev->pending.empty()) {
    // A read that ends inside a dropped report may leave nothing to hand out: read on while the
    // node has more, a few reads at most, so that a flood cannot hold up the caller.
    for (int i = 0; i < 4 && dev->pending.empty(); ++i)
      if (int rc = fill(dev); rc) return rc;
    if (dev->pending.empty()) return EAGAIN;
  }
  *ev = dev->pending.front();
  dev->pending.pop_front();
  return 0;
}

void HID_CLOSE(HID_DEVICE *dev) {
  if (!dev) return;
  if (dev->fd >= 0) close(dev->fd);
  delete dev;
}

// ---- test devices ---------------------------------------------------------------------------

std::string HID_TEST_ADD_DEVICE(const char *name, const std::vector<HID_ELEMENT> &elements, int fd) {
  std::lock_guard<std::mutex> g(gTestLock);
  TestDevice t;
  t.info.path = "test:" + std::to_string(gTests.size()) + ":" + name;
  t.info.name = name;
  t.info.bus = kHID_BUS_USB;
  t.elements = elements;
  t.fd = fd;
  gTests.push_back(t);
  return t.info.path;
}

std::string HID_TEST_ADD_REFUSED(const char *name, int err) {
  std::lock_guard<std::mutex> g(gTestLock);
  TestDevice t;
  t.info.path = "/dev/input/test-event" + std::to_string(gTests.size());
  t.info.name = name;
  t.info.bus = kHID_BUS_USB;
  t.err = err;
  gTests.push_back(t);
  return t.info.path;
}

void HID_TEST_RESET() {
  std::lock_guard<std::mutex> g(gTestLock);
  for (TestDevice &t : gTests)
    if (t.fd >= 0) close(t.fd);
  gTests.clear();
}
