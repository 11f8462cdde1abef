// The system's HID devices as devices of the HID driver: one device per listed device, one
// control per input element, element changes fed into the controls on each idle pass.
#include <cerrno>
#include <cstring>

#include "code_texts.h"
#include "cp1252.h"
#include "hid.h"
#include "hifd.h"
#include "pstr.h"
#include "qx_core_error.h"

namespace {

// At most this many changes per device and pass, so a chattering device cannot hold up the
// main thread; the kernel keeps the rest for the next pass.
constexpr int kEventsPerPass = 10;

constexpr u32 kPageGeneric = 0x01;
constexpr u32 kPageSimulation = 0x02;
constexpr u32 kPageKeyboard = 0x07;
constexpr u32 kPageButton = 0x09;
constexpr u32 kPageConsumer = 0x0C;

// evdev codes (linux/input-event-codes.h) that this file reads.
constexpr u16 kAbsHat0X = 0x10, kAbsHat3Y = 0x17, kAbsGenericLast = 0x08;
constexpr u16 kRelGenericLast = 0x08;
constexpr u16 kBtnMisc = 0x100;

// HID usages of the generic desktop page and their control names.
constexpr code_texts::Row<u32> kGenericNames[] = {
    {0x30, "X"}, {0x31, "Y"}, {0x32, "Z"}, {0x36, "Slider"}, {0x37, "Dial"}, {0x38, "Wheel"}, {0x39, "Hatswitch"},
};

// The HID usage an evdev element stands for: the kernel maps generic desktop usages 0x30 to
// 0x38 onto axis codes 0 to 8 (absolute or relative), the hat switch onto the hat axes,
// buttons onto BTN_* and keyboard keys onto KEY_*.
void usage_of(const HID_ELEMENT &e, u32 buttonNumber, u32 *page, u32 *usage) {
  if (e.type == kHID_EV_ABS) {
    if (e.code <= kAbsGenericLast) *page = kPageGeneric, *usage = 0x30 + e.code;
    else if (e.code >= kAbsHat0X && e.code <= kAbsHat3Y) *page = kPageGeneric, *usage = 0x39;
    else *page = kPageSimulation, *usage = e.code;
  } else if (e.type == kHID_EV_REL) {
    if (e.code <= kRelGenericLast) *page = kPageGeneric, *usage = 0x30 + e.code;
    else *page = kPageConsumer, *usage = e.code;
  } else if (e.code >= kBtnMisc) {
    *page = kPageButton, *usage = buttonNumber;
  } else {
    *page = kPageKeyboard, *usage = e.code;
  }
}

std::string name_of(u32 page, u32 usage) {
  if (page == kPageGeneric)
    if (const char *name = code_texts::find(kGenericNames, usage)) return name;
  if (page == kPageButton) return "Button " + std::to_string(usage);
  if (page > 0xFEFF) return "Vendor Special";
  return "Generic Control";
}

void add_element(HIFD_DEVICE *d, const HID_ELEMENT &e, u32 *buttons) {
  u32 page = 0, usage = 0;
  const bool button = e.type == kHID_EV_KEY && e.code >= kBtnMisc;
  usage_of(e, button ? *buttons + 1 : 0, &page, &usage);
  const u32 kind = page == kPageButton || page == kPageKeyboard ? kHIFD_CONTROL_BUTTON : kHIFD_CONTROL_KNOB;
  Str31 name;
  pstr::set(name, name_of(page, usage), 31);
  HIFD_CONTROL *k = _HIFD_ADD_CONTROL(d, kind, kHIFD_TRAITS_ELEMENT, name);
  if (!k) return;
  if (button) ++*buttons;
  k->deviceMin = e.min;
  k->deviceMax = e.max;
  k->centre = s32((s64(e.min) + e.max) / 2);
  k->usagePage = page;
  k->usage = usage;
  k->cookie = HID_COOKIE(e.type, e.code);
}

// One line for every device the user may not read: the first by name, the others counted.
void report_refused(const std::vector<HID_DEVICE_INFO> &refused) {
  if (refused.empty()) return;
  std::string text = "No permission to read the HID device \"" + refused[0].name + "\"";
  if (refused.size() > 1) text += " (and " + std::to_string(refused.size() - 1) + " more)";
  text += "; add the user to the group \"input\" to use it";
  _HIFD_LOG(text, -54, refused[0].path, kQX_MSG_KIND_WARNING);
}

HIFD_DEVICE *make_device(const HID_DEVICE_INFO &info, std::vector<HID_DEVICE_INFO> *refused) {
  HID_DEVICE *hid = nullptr;
  std::vector<HID_ELEMENT> elements;
  const int err = HID_OPEN(info, &hid, &elements);
  if (err == EACCES || err == EPERM) {
    refused->push_back(info);
    return nullptr;
  }
  if (err) {
    _HIFD_LOG("HID device cannot be opened: " + std::string(std::strerror(err)), -1, info.path, kQX_MSG_KIND_WARNING);
    return nullptr;
  }
  auto *d = new (std::nothrow) HIFD_DEVICE{};
  if (!d) {
    HID_CLOSE(hid);
    return nullptr;
  }
  d->kind = kHIFD_DEVICE_USB;
  pstr::set(d->name, cp1252::from_utf8(info.name), 63);  // counted names are cp1252
  d->id = _HIFD_DEVICE_ID(d->kind, d->name);
  d->hid = hid;
  u32 buttons = 0;
  for (const HID_ELEMENT &e : elements) add_element(d, e, &buttons);
  return d;
}

void poll_device(HIFD_DEVICE *d) {
  for (int n = 0; n < kEventsPerPass; ++n) {
    HID_EVENT ev;
    const int rc = HID_NEXT_EVENT(d->hid, &ev);
    if (rc == EAGAIN) return;
    if (rc) {
      // Unplugged: the device stays listed (its links keep their place) and reads nothing.
      _HIFD_LOG("HID device stopped answering", -1, cp1252::to_utf8(d->name), kQX_MSG_KIND_WARNING);
      HID_CLOSE(d->hid);
      d->hid = nullptr;
      d->gone = 1;
      return;
    }
    for (HIFD_CONTROL *k : d->controls) {
      if (k->cookie != ev.cookie) continue;
      if (k->raw != ev.value) {
        k->raw = ev.value;
        k->changed = 1;
      }
      break;
    }
  }
}

}  // namespace

void _HIFD_USB_ADD() {
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return;
  std::vector<HID_DEVICE_INFO> refused;
  for (const HID_DEVICE_INFO &info : HID_LIST_DEVICES())
    if (HIFD_DEVICE *d = make_device(info, &refused)) s->devices.push_back(d);
  report_refused(refused);
  _HIFD_USB_ADD_TREE_ITEMS();
}

void _HIFD_USB_ADD_TREE_ITEMS() {
  HIFD_STATE *s = gHIFD;
  if (!s || !s->tree) return;
  if (!s->usbGroup) s->usbGroup = N_TV_ADD_ITEM(s->tree, nullptr, nullptr, 0, kHIFD_ITEM_USB_GROUP);
  for (HIFD_DEVICE *d : s->devices) {
    if (d->kind != kHIFD_DEVICE_USB || d->item) continue;
    d->item = N_TV_ADD_ITEM(s->tree, s->usbGroup, d, 0, kHIFD_ITEM_USB_DEVICE);
    for (HIFD_CONTROL *k : d->controls) k->item = N_TV_ADD_ITEM(s->tree, d->item, k, 0, kHIFD_ITEM_CONTROL);
  }
  N_TV_BUILD_ARRAY(s->tree);
}

void _HIFD_USB_IDLE() {
  if (!gHIFD) return;
  for (HIFD_DEVICE *d : gHIFD->devices)
    if (d->kind == kHIFD_DEVICE_USB && d->hid) poll_device(d);
}

void _HIFD_USB_KILLONE(HIFD_DEVICE *d) {
  HID_CLOSE(d->hid);
  d->hid = nullptr;
}
