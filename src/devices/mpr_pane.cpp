// Device panes: commands, status, the LCD entry, the shuttle slider, JKL and the audio page.
#include "mpr_pane.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "mpr_gui.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_pane.h"
#include "qx_wind.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_timer.h"

// Turns user input from a page, a key, an outside action or an input device into device commands,
// and turns device status back into element values. Commands funnel through _MPR_PANE_CONTROL,
// which refuses them by device state, counts those waiting for an answer and calls the routine
// given to MPR_PANE_ATTACH; the answer comes to _MPR_PANE_CONTROL_COMPLETION. Status enters by
// MPR_PANE_UPDATE_STATUS, which refreshes the enabling and runs the idle step of the control or
// audio page. The linked panes share this list, and late callbacks look themselves up in it before
// they touch a pane. A pane must be created, then attached, then given a status before its
// elements are enabled.
MPR_PANE *gMPR_PANES = nullptr;

namespace {

// Null entries mean no input device layer is installed: registering then returns false and
// MPR_PANE_KILL skips the removal.
MPR_PANE_HID_PROCS gHid{};
void (*gAlert)(ConstStringPtr text) = nullptr;

constexpr s16 kSliderCentre = 50;
constexpr s16 kVolumeRange = 100;
constexpr s16 kJklLimit = 9;
constexpr u32 kEntrySecondsPerDigit = 2, kEntrySecondsFull = 5;
constexpr u16 kKeyCode115 = 115;
constexpr u32 kVolumeKind = FOURCC("VOLU"), kSelectKind = FOURCC("asel");

enum : u32 {  // transport bits the page shows
  kTransportPlay = 0x2,
  kTransportStill = 0x8,
  kTransportRew = 0x20,
  kTransportFfd = 0x40,
  kTransportStep = 0x80,
  kTransportReverse = 0x200,
  // The mask overlaps the still, rewind and fast forward bits, so the alarm element also lights
  // during those; 0x4 is the one bit with no element of its own here.
  kAlarmBits = 0x4 | 0x8 | 0x20 | 0x40,
};
enum : u32 {  // capability and feature bits the page reads
  kCapPlay = 0x1,
  kCapEntry = 0x2,
  kCapSlider = 0x4,
  kCapLoad = 0x20,
  kCapRew = 0x40,
  kCapFfd = 0x80,
  kCapStep = 0x100,
  kCapPosition = 0x400,
  kCapLatch = 0x2000,
  kCapVolume = 0x8000,
  kFeatureChooser = 0x1,
  kFeatureEject = 0x10,
  kFeatureProperties = 0x40,
  kFeatureMeters = 0x200,
  kFeatureMixdown = 0x400,
};

// The numbers are a contract with _MPR_PANE_HIFD_HOOK, which picks its branch by number range and
// indexes its step and speed tables by them. Renumbering a row means changing the ranges there
// too. Numbers without a branch in the hook go on to MPR_PANE_CONTROL.
const MPR_PANE_HID_ACTION kHidActions[] = {
    {3, "Play", kMPR_HID_BUTTON},
    {2, "Stop", kMPR_HID_BUTTON},
    {7, "Rewind", kMPR_HID_BUTTON},
    {14, "Fast Forward", kMPR_HID_BUTTON},
    {8, "Step Forward", kMPR_HID_BUTTON},
    {9, "Step Backwards", kMPR_HID_BUTTON},
    {5, "Mark In", kMPR_HID_BUTTON},
    {6, "Mark Out", kMPR_HID_BUTTON},
    {10, "Jog", kMPR_HID_KNOB},
    {11, "Shuttle", kMPR_HID_KNOB},
    {109, "Step Forward 1 Frame", kMPR_HID_BUTTON},
    {110, "Step Forward 10 Frames", kMPR_HID_BUTTON},
    {111, "Step Forward 25 Frames", kMPR_HID_BUTTON},
    {112, "Step Backwards 1 Frame", kMPR_HID_BUTTON},
    {113, "Step Backwards 10 Frames", kMPR_HID_BUTTON},
    {114, "Step Backwards 25 Frames", kMPR_HID_BUTTON},
    {115, "Play/Pause", kMPR_HID_BUTTON},
    {116, "Goto In", kMPR_HID_BUTTON},
    {117, "Goto Out", kMPR_HID_BUTTON},
    {121, "Shuttle - 0.1", kMPR_HID_BUTTON},
    {122, "Shuttle - 0.2", kMPR_HID_BUTTON},
    {123, "Shuttle - 0.4", kMPR_HID_BUTTON},
    {124, "Shuttle - 0.5", kMPR_HID_BUTTON},
    {125, "Shuttle - 0.7", kMPR_HID_BUTTON},
    {126, "Shuttle - 1.0", kMPR_HID_BUTTON},
    {127, "Shuttle - 1.2", kMPR_HID_BUTTON},
    {128, "Shuttle - 2.0", kMPR_HID_BUTTON},
    {131, "Shuttle + 0.1", kMPR_HID_BUTTON},
    {132, "Shuttle + 0.2", kMPR_HID_BUTTON},
    {133, "Shuttle + 0.4", kMPR_HID_BUTTON},
    {134, "Shuttle + 0.5", kMPR_HID_BUTTON},
    {135, "Shuttle + 0.7", kMPR_HID_BUTTON},
    {136, "Shuttle + 1.0", kMPR_HID_BUTTON},
    {137, "Shuttle + 1.2", kMPR_HID_BUTTON},
    {138, "Shuttle + 2.0", kMPR_HID_BUTTON},
    {139, "J", kMPR_HID_BUTTON},
    {140, "K", kMPR_HID_BUTTON},
    {141, "L", kMPR_HID_BUTTON},
};
constexpr u32 kHidActionCount = sizeof kHidActions / sizeof kHidActions[0];
static_assert(kHidActionCount == 38);

// Shuttle speeds of the actions 121-128 and 131-138.
constexpr s16 kShuttleSteps[8] = {10, 20, 40, 50, 70, 100, 120, 200};

// Which element of the control page an outside action hits.
const struct {
  // Actions 4, 11 and 13 are absent because they carry data; MPR_PANE_CONTROL handles them in its
  // own switch. Keep the two sets apart, or one action would both hit an element and send a
  // command.
  s16 action, element;
} kActionElements[] = {
    {1, kMPR_PANE_LOAD},       {2, kMPR_PANE_STOP},       {3, kMPR_PANE_PLAY},  {5, kMPR_PANE_MARK_IN},
    {6, kMPR_PANE_MARK_OUT},   {7, kMPR_PANE_REW},        {8, kMPR_PANE_STEP_FORWARD},
    {9, kMPR_PANE_STEP_BACK},  {12, kMPR_PANE_STILL},     {14, kMPR_PANE_FFD},
};

// Control page elements enabled while active, by capability (cap) or feature (feat) bit.
const struct {
  // A row needs just one of its conditions to hold. Unset cap and feat are 0 and match no bit, so
  // a row with neither of them and without always would never be enabled.
  s16 element;
  u32 cap = 0, feat = 0;
  bool always = false;
} kControlEnabling[] = {
    {.element = 1, .cap = kCapPlay},   {.element = 12, .cap = kCapPlay},  {.element = 2, .always = true},
    {.element = 4, .cap = kCapSlider}, {.element = 13, .cap = kCapRew},   {.element = 14, .cap = kCapFfd},
    {.element = 15, .cap = kCapStep},  {.element = 16, .cap = kCapStep},  {.element = 7, .cap = kCapLoad},
    {.element = 8, .feat = kFeatureEject},
    {.element = 10, .always = true},   {.element = 11, .always = true},   {.element = 17, .always = true},
    {.element = 18, .always = true},   {.element = 19, .always = true},   {.element = 20, .always = true},
    {.element = 21, .always = true},
    {.element = 22, .always = true},   {.element = 23, .always = true},
};
// Elements a device without media still takes.
constexpr s16 kWithoutMedia[] = {7, 10, 11, 17, 18, 20, 21, 22, 23};

bool audio(const MPR_PANE *p) { return p->options & kMPR_PANE_AUDIO; }
bool has_cap(const MPR_PANE *p, u32 bit) { return p->desc.capabilities & bit; }
// The signed difference keeps the test right when the tick counter wraps: mark 0xFFFFFFF0 and now
// 0x10 give 32, which counts as passed, where a plain comparison would say it is still to come.
bool passed(s32 mark) { return s32(TickCount() - u32(mark)) >= 0; }

bool pane_exists(const MPR_PANE *pane) { return _MPR_PANE_EXISTS(pane); }

void alert(const char *text) {
  Str255 t;
  STR_C2P(text, t);
  if (gAlert)
    gAlert(t);
  else
    QX_STDDLG_ALERT(t, 0, 0, 0);
}

// The pane itself is the completion's context, so a command sent this way is counted in waiting
// until the answer arrives. Commands that must not be counted call _MPR_PANE_CONTROL without a
// completion, as the abort does.
bool send(MPR_PANE *p, u16 command, const void *data = nullptr, u32 clipRef = 0) {
  return _MPR_PANE_CONTROL(p, command, clipRef, data, nullptr, _MPR_PANE_CONTROL_COMPLETION, p);
}
// The data pointer refers to this function's own parameter and is valid only until the call
// returns; the same holds for the step and go-to helpers below.
bool send_speed(MPR_PANE *p, u16 command, float speed) { return send(p, command, &speed, p->clipRef); }
bool send_step(MPR_PANE *p, s16 frames) { return send(p, kMPR_CMD_STEP, &frames, p->clipRef); }
bool send_goto(MPR_PANE *p, SMPTE_TIME at) {
  MPR_SELECTION sel{};
  sel.flags = kMPR_SEL_POSITION;
  sel.position = at;
  return send(p, kMPR_CMD_GOTO, &sel, p->clipRef);
}

// Gives 0 when either time is unset, so that take_entry then subtracts nothing.
s32 remaining_frames(const MPR_DEV_STATUS &s) {
  if (SMPTE_IS_UNSET(s.time24) || SMPTE_IS_UNSET(s.current)) return 0;
  return s32(SMPTE_TIME2FRAMES(s.time24)) - s32(SMPTE_TIME2FRAMES(s.current));
}

bool clip_open(const MPR_DEV_STATUS &s, u32 clipRef) {
  if (s.recordCount && s.record.clipRef == clipRef) return true;
  // The count can exceed the clips the status has room for, hence the limit: reading up to
  // playCount alone could run past the array.
  for (u16 i = 0; i < std::min<u16>(s.playCount, kMPR_STATUS_PLAY_CLIPS); ++i)
    if (s.play[i].clipRef == clipRef) return true;
  return false;
}

// Works the whole table out afresh from active, desc, status and rememberedVolume, so it must run
// after a change to any of them. Active is 255 until a status has come and 0 for an inactive
// device; both leave the page disabled. The audio page returns early because its element numbers
// mean other things than the control page's.
void set_enabling(MPR_PANE *p) {
  const bool on = p->active && p->active != 255;
  std::memset(p->enabled, 0, sizeof p->enabled);
  if (audio(p)) {
    auto set = [&](s16 from, s16 to, bool v) {
      for (s16 e = from; e <= to; ++e) p->enabled[e] = v;
    };
    set(kMPR_AUDIO_MUTE, kMPR_AUDIO_MUTE, on && has_cap(p, kCapVolume));
    set(kMPR_AUDIO_VOLUME, kMPR_AUDIO_VOLUME, on && has_cap(p, kCapVolume) && p->rememberedVolume < 0);
    const bool meters = on && (p->desc.features & kFeatureMeters);
    set(kMPR_AUDIO_METER_1, 12, meters);
    set(kMPR_AUDIO_MIX_LEFT, kMPR_AUDIO_MIX_RIGHT, meters);
    set(kMPR_AUDIO_LEFT_FIRST, 28, on && (p->desc.features & kFeatureMixdown));
    return;
  }
  for (const auto &row : kControlEnabling)
    p->enabled[row.element] = on && (row.always || (p->desc.capabilities & row.cap) || (p->desc.features & row.feat));
  // A second pass that only takes away: without media, an element allowed by the capabilities is
  // still disabled unless it is listed in kWithoutMedia.
  if (!(p->status.state & kMPR_DEVSTATE_NO_MEDIA)) return;
  for (s16 e = 1; e < kMPR_PANE_ELEMENTS; ++e)
    if (std::find(std::begin(kWithoutMedia), std::end(kWithoutMedia), e) == std::end(kWithoutMedia))
      p->enabled[e] = 0;
}

void end_entry(MPR_PANE *p) {
  p->entryActive = 0;
  p->entryDigits = 0;
  std::memset(p->digits, 0, sizeof p->digits);
  p->redraw = 1;
}

// Clears the old digits first, then allows the full five seconds. That time matters when the LCD
// was clicked; a digit key sets its own right afterwards.
void start_entry(MPR_PANE *p) {
  end_entry(p);
  p->entryActive = 1;
  p->entryTimeout = TIMEOUT_MARK(0, kEntrySecondsFull);
}

// The entry's digits as hours, minutes, seconds and frames.
SMPTE_TIME entry_time(const MPR_PANE *p) {
  // Two neighbouring digits make one field. The digits are filled from the right, so typing 1234
  // leaves 0,0,0,0,1,2,3,4 and gives 0 hours, 0 minutes, 12 seconds and 34 frames.
  auto pair = [&](int i) { return u8(p->digits[i] * 10 + p->digits[i + 1]); };
  return SMPTE_TIME{pair(0), pair(2), pair(4), pair(6)};
}

// In display mode 3 the LCD shows time24 rather than the current time, so the typed value is
// shifted back by the distance between the two. With time24 at frame 1000 and current at 400,
// remaining is 600 and an entry of 900 goes to 300. The time must be read before end_entry, which
// zeroes the digits.
void take_entry(MPR_PANE *p) {
  if (!p->entryActive || !has_cap(p, kCapEntry)) return;
  SMPTE_TIME at = entry_time(p);
  if (p->displayMode == 3) SMPTE_TIMEADD(&at, -p->remaining);
  end_entry(p);
  send_goto(p, at);
}

// Maps the slider's 0 to 100 onto speeds from -100 to 100, where 100 is the speed Play sends: 50
// is still, 75 gives 50 and 0 gives -100.
float shuttle_of(s16 sliderValue) { return float((sliderValue - kSliderCentre) * 2); }

void slider_goto(MPR_PANE *p, s16 value) {
  SMPTE_TIME at = p->status.time28;
  SMPTE_TIMEADD(&at, value);
  send_goto(p, at);
}

// Only called while no entry is active, because the digits being typed use the same lcd field.
void show_lcd(MPR_PANE *p) {
  const MPR_DEV_STATUS &s = p->status;
  switch (p->displayMode) {
    case 3: p->lcd = s.time24; break;
    case 4: p->lcd = SMPTE_TIME{s.bytes20[0], s.bytes20[1], s.bytes20[2], s.bytes20[3]}; break;
    case 5: p->lcd = s.time28; break;
    case 6: p->lcd = s.time32; break;
    default: p->lcd = s.current; break;
  }
}

// Needs both edges of K (140): the press stops a running J/L speed, the release ends the mode in
// which J and L step single hits instead of playing. Releases of J and L are ignored.
void jkl(MPR_PANE *p, u32 action, bool pressed) {
  if (action == 140) {
    p->kHeld = pressed;
    if (pressed && p->jklStep != 0) send_speed(p, kMPR_CMD_STILL, 0);
    return;
  }
  if (!pressed) return;
  const bool back = action == 139;
  if (p->kHeld) {
    _MPR_PANE_HIT(p, back ? kMPR_PANE_STEP_BACK : kMPR_PANE_STEP_FORWARD, false);
    return;
  }
  // Each press moves the speed by one step of 100 and leaves out 0: from 1, J gives 0, which
  // becomes -1, so the device goes straight from 100 to -100. The limit is 9, thus 900 either way.
  s16 step = s16(p->jklStep + (back ? -1 : 1));
  if (step == 0) step = back ? -1 : 1;
  step = std::clamp<s16>(step, -kJklLimit, kJklLimit);
  send_speed(p, kMPR_CMD_PLAY, float(step * 100));
  p->jklStep = step;  // sending resets it, as every other command does
}

// Starts from the pane's stored property and replaces only the kind, value[2] and the bits, so its
// other fields go along unchanged. Nothing is sent when the block cannot be allocated.
void send_property(MPR_PANE *p, u32 kind, float value, u32 bits) {
  auto *block = mem_new_cleared<MPR_PROPERTY>();
  if (!block) return;
  *block = p->property;
  block->kind = kind;
  block->value[2] = value;
  std::memcpy(block->extra, &bits, sizeof bits);  // the page's slot: no address travels
  _MPR_PANE_CONTROL(p, kMPR_CMD_SET_PROPERTIES, 0xFFFFFFFF, block, nullptr, _MPR_PANE_CONTROL_COMPLETION, p);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&block));
}

// Left elements count up from bit 0 and right ones from bit 16: the second left element is 0x2 and
// the second right one 0x20000. A result of 0 marks an element that is not a mixdown button, which
// callers use as a range test.
u32 mixdown_bit(s16 element) {
  if (element >= kMPR_AUDIO_LEFT_FIRST && element < kMPR_AUDIO_RIGHT_FIRST) return 1u << (element - kMPR_AUDIO_LEFT_FIRST);
  if (element >= kMPR_AUDIO_RIGHT_FIRST && element <= 28) return 0x10000u << (element - kMPR_AUDIO_RIGHT_FIRST);
  return 0;
}

void report_properties(void *data, u32 size) {
  const auto *props = static_cast<const MPR_PROPERTY *>(data);
  for (u32 i = 0; data && i < size / kMPR_PROPERTY_SIZE; ++i) {
    Str255 text, name;
    STR_C2P("Property: ", text);
    STR_SLOT_COPY(name, sizeof(Str31), props[i].name);
    STR_ADD(text, name);
    QX_CORE_MESSAGE(QXP("[MPR] Properties"), 0, text, QXP("MPR"), 0, 0);
  }
}

void report_record_closed(void *data, u32 size) {
  Str255 text;
  SMPTE_TIME out{};
  if (data && size >= kMPR_CLIPSPEC_SIZE) out = static_cast<const MPR_CLIPSPEC *>(data)->selection.out;
  SMPTE_TIME2STRING(out, text, true);
  QX_CORE_MESSAGE(QXP("[MPR] Record Clip Closed"), 0, text, QXP("MPR"), 0, 0);
}

}  // namespace

// ---- life -------------------------------------------------------------------------------------

bool _MPR_PANE_EXISTS(const MPR_PANE *pane) {
  // Compares addresses without reading through the argument, so it may be asked about a pane that
  // has already been deleted.
  for (MPR_PANE *p = gMPR_PANES; p; p = reinterpret_cast<MPR_PANE *>(p->links.next))
    if (p == pane) return true;
  return false;
}

MPR_PANE *MPR_PANE_NEW(QX_WINDOW *window, s16 element, u32 options, ConstStringPtr title, u32 windowKind) {
  auto *p = new MPR_PANE{};
  if (options & kMPR_PANE_COMPACT) options |= kMPR_PANE_NO_TITLE;
  p->options = options;
  p->page = window;
  p->shuttleMode = 1;
  p->stepSize = 1;
  p->displayMode = 1;
  p->active = 255;
  p->rememberedVolume = -1;
  p->value[kMPR_PANE_SLIDER] = audio(p) ? kVolumeRange : kSliderCentre;
  // Without a window the pane makes its own and keeps it in ownWindow, and the caller's element is
  // replaced by the host element. With a caller's window, element 0 makes a pane that has no page.
  if (!window) {
    if (!_MPR_PANE_MAKE_WINDOW(p, windowKind)) {
      delete p;
      return nullptr;
    }
    window = p->ownWindow;
    element = kMPR_PANE_HOST;
  }
  MPR_PANE_SET_TITLE(p, title);
  if (element && !_MPR_PANE_MAKE_PAGE(p, window, element)) {
    // ownWindow is cleared before the window is killed so that the window's hook does not kill
    // this pane as well; the delete below must stay the only one. The pane is not linked yet, so
    // the list needs no repair.
    if (QX_WINDOW *own = p->ownWindow) {
      p->ownWindow = nullptr;
      QX_WIND_KILL(own);
    }
    delete p;
    return nullptr;
  }
  MEM_LLD_LINK_BEFORE(p, reinterpret_cast<void **>(&gMPR_PANES));
  if ((options & kMPR_PANE_HID) && title && title[0]) _MPR_PANE_HIFD_REGISTER(p, title);
  set_enabling(p);
  return p;
}

void MPR_PANE_KILL(MPR_PANE **pane) {
  if (!pane || !*pane) return;
  MPR_PANE *p = *pane;
  // The input device goes first, so it is told to let go of the pane while the pane still exists.
  // The pane is unlinked before its window closes, so pane_exists already answers false for
  // anything that runs during the close.
  if (gHid.remove) gHid.remove(p);
  QX_PANE_KILL(p->qxPane);
  if (pane_exists(p)) MEM_LLD_UNLINK(p, reinterpret_cast<void **>(&gMPR_PANES));
  if (QX_WINDOW *own = p->ownWindow) {
    p->ownWindow = nullptr;  // its hook no longer kills the pane
    QX_WIND_KILL(own);
  }
  delete p;
  *pane = nullptr;
}

bool MPR_PANE_ATTACH(MPR_PANE *p, const MPR_DEV_DESC *desc, MPR_PANE_ROUTINE routine, void *routineData) {
  if (!p || !desc) return false;
  // A pane serves one device at a time. Detaching first clears the old status, clip and waiting
  // count and puts active back to 255, so the page stays disabled until MPR_PANE_UPDATE_STATUS
  // reports on the new device.
  if (p->deviceId) MPR_PANE_DETTACH(p);
  if (!audio(p)) p->value[kMPR_PANE_SLIDER] = kSliderCentre;
  p->desc = *desc;
  p->deviceId = desc->deviceId;
  p->routine = routine;
  p->routineData = routineData;
  MPR_PANE_SET_TITLE(p, desc->name);
  set_enabling(p);
  _MPR_PANE_UPDATE_DROP(p);
  _MPR_PANE_SHOW(p);
  return true;
}

bool MPR_PANE_DETTACH(MPR_PANE *p) {
  if (!p) return false;
  p->status = MPR_DEV_STATUS{};
  if (!p->ownWindow && !(p->options & kMPR_PANE_NO_TITLE)) STR_C2P("Control Disabled", p->title);
  p->deviceId = 0;
  p->routine = nullptr;
  p->routineData = nullptr;
  p->clipRef = 0;
  p->waiting = 0;
  p->active = 255;
  set_enabling(p);
  _MPR_PANE_UPDATE_DROP(p);
  // desc outlives the detach on purpose of this line: a window of its own keeps the last device's
  // name, while a pane in another window reads as disabled.
  if (p->ownWindow) MPR_PANE_SET_TITLE(p, p->desc.name);
  _MPR_PANE_SHOW(p);
  return true;
}

bool MPR_PANE_DEVICE_REMOVED(u32 deviceId) {
  for (MPR_PANE *p = gMPR_PANES; p;) {
    // The next link is read before the pane can be deleted. Control panes with a window of their
    // own close with their device; audio panes and panes inside other windows stay, detached.
    MPR_PANE *next = reinterpret_cast<MPR_PANE *>(p->links.next);
    if (p->deviceId == deviceId) {
      MPR_PANE_DETTACH(p);
      if (p->ownWindow && !audio(p)) MPR_PANE_KILL(&p);
    }
    p = next;
  }
  return true;
}

void MPR_PANE_SET_TITLE(MPR_PANE *p, ConstStringPtr title) {
  if (!p || !title) return;
  // The no-title option, which compact panes get too, silences control pages only; an audio page
  // is titled regardless.
  if ((p->options & kMPR_PANE_NO_TITLE) && !audio(p)) return;
  Str255 t;
  STR_SLOT_COPY(t, sizeof(Str63), title);
  if (p->ownWindow) STR_ADD(t, audio(p) ? QXP(" - Audio") : QXP(" - Control"));
  STR_SLOT_COPY(p->title, sizeof p->title, t);
  if (p->ownWindow) QX_WIND_SET_PROPERTY(p->ownWindow, kQX_WIND_PROP_TITLE, 0, p->title);
}

bool MPR_PANE_SELECT_CLIP(MPR_PANE *p, u32 clipRef) {
  if (!p) return false;
  p->clipRef = clipRef;
  p->redraw = 1;
  return true;
}

// ---- status -------------------------------------------------------------------------------------

void MPR_PANE_UPDATE_DESCRIPTION(MPR_PANE *pane, const MPR_DEV_DESC *desc) {
  for (MPR_PANE *p = gMPR_PANES; p; p = reinterpret_cast<MPR_PANE *>(p->links.next)) {
    // A null pane addresses all panes on that device. A given pane is still skipped when it is
    // unattached or serves another device.
    if ((pane && p != pane) || !p->deviceId || p->deviceId != desc->deviceId) continue;
    p->desc = *desc;
    set_enabling(p);
    _MPR_PANE_UPDATE_DROP(p);
    p->redraw = 1;
  }
}

void MPR_PANE_UPDATE_STATUS(MPR_PANE *pane, const MPR_DEV_STATUS *status, bool active) {
  for (MPR_PANE *p = gMPR_PANES; p; p = reinterpret_cast<MPR_PANE *>(p->links.next)) {
    if ((pane && p != pane) || !p->deviceId || p->deviceId != status->deviceId) continue;
    const u8 nowActive = active ? 1 : 0;
    // The page is marked for redrawing only when the status or the active flag differs. The
    // enabling and the idle step below run on each call all the same, since the entry's time-out
    // and the waiting light change without a new status.
    if (std::memcmp(&p->status, status, sizeof *status) != 0 || p->active != nowActive) {
      p->status = *status;
      p->active = nowActive;
      // A clip that is no longer open is dropped first, so that the lines below can choose
      // another: the record clip if there is one, else the first play clip. An audio page does not
      // choose one.
      if (p->clipRef && !clip_open(p->status, p->clipRef)) p->clipRef = 0;
      if (!p->clipRef && !audio(p)) {
        if (p->status.recordCount) p->clipRef = p->status.record.clipRef;
        else if (p->status.playCount) p->clipRef = p->status.play[0].clipRef;
      }
      p->remaining = remaining_frames(p->status);
      p->redraw = 1;
    }
    set_enabling(p);
    if (audio(p)) {
      _MPR_PANE_AUDIO_IDLE(p);
      _MPR_PANE_AUDIO_SHOW(p);
    } else {
      _MPR_PANE_IDLE(p);
    }
  }
}

// ---- commands -----------------------------------------------------------------------------------

bool _MPR_PANE_CONTROL(MPR_PANE *p, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                       MPR_COMPLETION completion, void *context) {
  if (!p || !p->routine) return false;
  // A pane that only monitors reports success without sending; no completion follows, so waiting
  // stays as it was.
  if (p->options & kMPR_PANE_MONITOR_ONLY) return true;
  // Any other command breaks the J/L speed ladder; jkl writes its new step back after its own
  // send.
  p->jklStep = 0;
  // An abort passes in any state, so waiting commands can be cleared even when the device is
  // offline or in local mode. For the rest only the first matching reason is shown.
  if (command != kMPR_CMD_ABORT) {
    const u32 state = p->status.state;
    const char *refusal = (state & kMPR_DEVSTATE_LOCAL)      ? "Device is in Local Mode"
                          : (state & kMPR_DEVSTATE_OFFLINE)  ? "Device is offline"
                          : (state & kMPR_DEVSTATE_NO_MEDIA) ? "Device has no Media"
                                                             : nullptr;
    if (refusal) {
      alert(refusal);
      return false;
    }
  }
  // Counted before the call because the answer may come while the routine is still running;
  // counting afterwards would leave waiting one too high. A refusal takes the count back.
  if (completion) ++p->waiting;
  const bool taken = p->routine(p->deviceId, command, clipRef, data, when, completion, context, p->routineData);
  if (!taken && completion) {
    --p->waiting;
    SYS_BEEP(1);
  }
  return taken;
}

void _MPR_PANE_CONTROL_COMPLETION(u32 deviceId, s32 result, u16 command, u32, void *data, u32 size, void *context) {
  auto *p = static_cast<MPR_PANE *>(context);
  // The pane may have been closed or moved to another device since the command was sent. Detaching
  // zeroed waiting, so a late answer from the old device must not lower the new device's count.
  if (pane_exists(p) && p->deviceId == deviceId) {
    if (result != 0) {
      Str255 text;
      MPR_ERROR2TEXT(result, text);
      QX_CORE_ERROR(QXP("[MPR] Control failed"), result, text);
    } else if (command == kMPR_CMD_CLOSE_RECORD) {
      report_record_closed(data, size);
    } else if (command == kMPR_CMD_GET_PROPERTIES) {
      report_properties(data, size);
    }
    if (p->waiting) --p->waiting;
  }
  // Outside the test because the completion owns the data: it is released even when the pane is
  // gone.
  MEM_DISPOSE_PTR(&data);
}

bool MPR_PANE_CONTROL(MPR_PANE *pane, s16 action, const void *data) {
  // Without a pane the action goes to the head of the list. The result tells only that a control
  // pane was found, not that the action was known or the device took it.
  MPR_PANE *p = pane ? pane : gMPR_PANES;
  if (!p || audio(p)) return false;
  for (const auto &row : kActionElements)
    if (row.action == action) _MPR_PANE_HIT(p, row.element, false);
  switch (action) {
    case 4:
      // The type behind data depends on the action: a SMPTE_TIME for 4, a float speed for 11, and
      // for 13 whatever the review command takes. A null pointer makes these actions do nothing.
      if (data) send_goto(p, *static_cast<const SMPTE_TIME *>(data));
      break;
    case 11:
      if (data) send_speed(p, kMPR_CMD_SHUTTLE, *static_cast<const float *>(data));
      break;
    case 13:
      if (data) send(p, kMPR_CMD_REVIEW, data, p->clipRef);
      break;
    default:
      break;
  }
  return true;
}

void _MPR_PANE_HIT(MPR_PANE *p, s16 element, bool optionKey) {
  if (!p || audio(p)) return;
  const bool compact = p->options & kMPR_PANE_COMPACT;
  // Windows hear of a hit before the pane acts. The mark and go-to elements have no case below, so
  // this call is all that happens for them.
  _MPR_PANE_TELL_WINDOWS(p, element);
  if (!pane_exists(p)) return;  // a window that heard it closed the pane
  switch (element) {
    case kMPR_PANE_PLAY:
      // A compact page uses one element for both: Play pressed while playing sends still.
      // Otherwise the option key plays in reverse at -100.
      if (compact && (p->status.transport & kTransportPlay))
        send_speed(p, kMPR_CMD_STILL, 0);
      else
        send_speed(p, kMPR_CMD_PLAY, optionKey ? -100.0f : 100.0f);
      break;
    case kMPR_PANE_STOP: send(p, kMPR_CMD_STOP, nullptr, p->clipRef); break;
    case kMPR_PANE_STILL:
      // A latching shuttle keeps its slider where it was let go, so still has to bring it back to
      // the centre by hand.
      if (p->shuttleMode == 1 && has_cap(p, kCapLatch)) p->value[kMPR_PANE_SLIDER] = kSliderCentre;
      send_speed(p, kMPR_CMD_STILL, 0);
      break;
    case kMPR_PANE_REW: send(p, kMPR_CMD_REW, nullptr, p->clipRef); break;
    case kMPR_PANE_FFD: send(p, kMPR_CMD_FFD, nullptr, p->clipRef); break;
    case kMPR_PANE_ABORT:  // no completion: an abort fails what waits, which answers each
      _MPR_PANE_CONTROL(p, kMPR_CMD_ABORT, 0, nullptr, nullptr, nullptr, nullptr);
      break;
    case kMPR_PANE_STEP_BACK: send_step(p, s16(-p->stepSize)); break;
    case kMPR_PANE_STEP_FORWARD: send_step(p, p->stepSize); break;
    case kMPR_PANE_LCD:
      if (has_cap(p, kCapEntry)) start_entry(p);
      break;
    case kMPR_PANE_LOAD: {
      // Leaves before a chooser opens, as the choice would only be swallowed by _MPR_PANE_CONTROL.
      // The device's own chooser is preferred to the file picker; a device with neither loads
      // nothing.
      if (p->options & kMPR_PANE_MONITOR_ONLY) break;
      MPR_CLIPSPEC spec{};
      const bool chosen = (p->desc.features & kFeatureChooser) ? MPR_CHOOSE_CLIP(p->deviceId, &spec)
                          : has_cap(p, kMPR_CAP_FILES)          ? MPR_FILE_PICKER(&spec, p->deviceId)
                                                                : false;
      if (chosen) send(p, kMPR_CMD_OPEN_PLAY, &spec);
      break;
    }
    case kMPR_PANE_EJECT:
      // The medium is ejected only when nothing is open; with a clip open, the same element closes
      // the selected clip, so a second hit may be needed to eject.
      if ((p->desc.features & kFeatureEject) && !p->status.playCount && !p->status.recordCount)
        send(p, kMPR_CMD_EJECT);
      else
        send(p, kMPR_CMD_CLOSE_PLAY, nullptr, p->clipRef);
      break;
    case kMPR_PANE_SERVER: _MPR_PANE_SERVER_SETTINGS(p); break;
    case kMPR_PANE_EXTRAS: _MPR_PANE_RECORD_DLG(p); break;
    default:
      break;
  }
}

void _MPR_PANE_SLIDER(MPR_PANE *p, s16 value, bool released) {
  if (!p || audio(p)) return;
  p->value[kMPR_PANE_SLIDER] = value;
  p->tracking = !released;
  // In mode 1 a latching device gets one speed, on release, and the slider stays. Others follow
  // the drag and get 0 on release as the slider springs back. In mode 2 the value is a frame
  // offset from time28, sent while dragging. Mode 3 sends nothing.
  if (p->shuttleMode == 1) {
    if (has_cap(p, kCapLatch)) {
      if (released) send_speed(p, kMPR_CMD_SHUTTLE, shuttle_of(value));
    } else if (!released) {
      send_speed(p, kMPR_CMD_SHUTTLE, shuttle_of(value));
    } else {
      send_speed(p, kMPR_CMD_SHUTTLE, 0);
      p->value[kMPR_PANE_SLIDER] = kSliderCentre;
    }
  } else if (p->shuttleMode == 2 && !released) {
    slider_goto(p, value);
  }
}

void _MPR_PANE_SET_SHUTTLE_MODE(MPR_PANE *p, u8 mode) {
  if (!p || mode < 1 || mode > 3) return;
  // A mode the device lacks is ignored and the old one stays; mode 3 needs no capability. The
  // resting value differs: 50 is standstill for speeds, 0 is the start of the range for positions.
  if (mode == 1 && !has_cap(p, kCapSlider)) return;
  if (mode == 2 && !has_cap(p, kCapPosition)) return;
  p->shuttleMode = mode;
  p->value[kMPR_PANE_SLIDER] = mode == 1 ? kSliderCentre : 0;
  p->redraw = 1;
}

void _MPR_PANE_SET_STEP_SIZE(MPR_PANE *p, s16 frames) {
  const auto *sizes = std::begin(kMPR_PANE_STEP_SIZES), *end = std::end(kMPR_PANE_STEP_SIZES);
  // A size outside the list is ignored and the previous one stays.
  if (p && std::find(sizes, end, frames) != end) p->stepSize = frames;
}

bool _MPR_PANE_KEY(MPR_PANE *p, u16 key) {
  if (!p || audio(p)) return false;
  if (key >= '0' && key <= '9') {
    if (!p->entryActive) start_entry(p);
    // New digits enter at the right and push the others left. Once the entry is full further
    // digits are dropped, though they still restart the time-out.
    if (p->entryDigits < kMPR_PANE_ENTRY_DIGITS) {
      std::memmove(p->digits, p->digits + 1, kMPR_PANE_ENTRY_DIGITS - 1);
      p->digits[kMPR_PANE_ENTRY_DIGITS - 1] = u8(key - '0');
      ++p->entryDigits;
    }
    const bool full = p->entryDigits >= kMPR_PANE_ENTRY_DIGITS;
    // Two seconds per digit typed so far, so three digits allow six; a full entry gets five.
    p->entryTimeout = TIMEOUT_MARK(0, full ? kEntrySecondsFull : kEntrySecondsPerDigit * p->entryDigits);
    p->lcd = entry_time(p);
    return true;
  }
  if (key == kQX_KEY_ESCAPE) {
    end_entry(p);
    return true;
  }
  if (key == kQX_KEY_RETURN || key == kQX_KEY_ENTER || key == kKeyCode115) {
    take_entry(p);
    return true;
  }
  return false;
}

void _MPR_PANE_IDLE(MPR_PANE *p) {
  if (!p || audio(p)) return;
  if (p->entryActive && passed(p->entryTimeout)) {
    end_entry(p);
    _MPR_PANE_HIT(p, kMPR_PANE_STILL, false);
  }
  const u32 t = p->status.transport;
  p->value[kMPR_PANE_ABORT] = p->waiting ? 1 : 0;
  p->value[kMPR_PANE_ALARM] = (t & kAlarmBits) ? 1 : 0;
  // The abort and alarm values above are refreshed on each pass; the rest waits for redraw, set by
  // a new status, a clip or mode change or the end of an entry.
  if (!p->redraw) {
    _MPR_PANE_SHOW(p);
    return;
  }
  p->redraw = 0;
  // The slider follows the device unless the user is dragging it, which would pull it from under
  // the mouse. With in at 100, out at 300 and now at 350 the offset 250 is clamped to 200; an out
  // before in gives 0.
  if (p->shuttleMode == 2 && !p->tracking) {
    const s32 in = s32(SMPTE_TIME2FRAMES(p->status.time28)), out = s32(SMPTE_TIME2FRAMES(p->status.time32));
    const s32 now = s32(SMPTE_TIME2FRAMES(p->status.current));
    p->value[kMPR_PANE_SLIDER] = s16(std::clamp(now - in, 0, std::max(0, out - in)));
  }
  if (!p->entryActive) show_lcd(p);
  p->value[kMPR_PANE_PLAY] = (t & kTransportPlay) ? 1 : (t & kTransportReverse) ? 2 : 0;
  p->value[kMPR_PANE_STOP] = (t & kMPR_TRANSPORT_IDLE) ? 1 : 0;
  p->value[kMPR_PANE_STILL] = (t & kTransportStill) ? 1 : 0;
  p->value[kMPR_PANE_REW] = (t & kTransportRew) ? 1 : 0;
  p->value[kMPR_PANE_FFD] = (t & kTransportFfd) ? 1 : 0;
  p->value[kMPR_PANE_STEP_BACK] = p->value[kMPR_PANE_STEP_FORWARD] = (t & kTransportStep) ? 1 : 0;
  _MPR_PANE_SHOW(p);
}

// ---- audio ---------------------------------------------------------------------------------------

void _MPR_PANE_AUDIO_MUTE(MPR_PANE *p, bool on) {
  if (!p || !audio(p)) return;
  p->value[kMPR_AUDIO_MUTE] = on;
  if (on) {
    // A rememberedVolume of 0 or more is the muted state itself: it disables the volume slider and
    // keeps the idle step from overwriting it with the reported 0. Unmuting restores it, or 100 if
    // nothing was remembered.
    p->rememberedVolume = p->value[kMPR_AUDIO_VOLUME];
    send_property(p, kVolumeKind, 0, 0);
  } else {
    const s16 v = p->rememberedVolume >= 0 ? p->rememberedVolume : kVolumeRange;
    p->rememberedVolume = -1;
    p->value[kMPR_AUDIO_VOLUME] = v;
    send_property(p, kVolumeKind, float(v), 0);
  }
  set_enabling(p);
}

void _MPR_PANE_AUDIO_VOLUME(MPR_PANE *p, s16 value) {
  if (!p || !audio(p)) return;
  p->value[kMPR_AUDIO_VOLUME] = value;
  send_property(p, kVolumeKind, float(value), 0);
}

void _MPR_PANE_AUDIO_SELECT(MPR_PANE *p, s16 element, bool on) {
  const u32 bit = mixdown_bit(element);
  if (!p || !audio(p) || !bit) return;
  p->value[element] = on;
  // The whole selection is gathered again and sent, since the property carries all buttons in one
  // word rather than a single change.
  u32 bits = 0;
  for (s16 e = kMPR_AUDIO_LEFT_FIRST; e <= 28; ++e)
    if (p->value[e]) bits |= mixdown_bit(e);
  send_property(p, kSelectKind, 0, bits);
}

void _MPR_PANE_AUDIO_IDLE(MPR_PANE *p) {
  if (!p || !audio(p) || !p->redraw) return;
  p->redraw = 0;
  for (s16 e = kMPR_AUDIO_LEFT_FIRST; e <= 28; ++e) p->value[e] = (p->status.audio44 & mixdown_bit(e)) ? 1 : 0;
  // The volume sits in the upper 16 bits: 0x00640000 reads as 100. A reported 0 also shows as mute
  // when the pane itself did not mute.
  const s16 volume = s16(p->status.audio40 >> 16);
  if (p->rememberedVolume < 0) p->value[kMPR_AUDIO_VOLUME] = volume;
  p->value[kMPR_AUDIO_MUTE] = volume == 0;
}

// ---- HID -------------------------------------------------------------------------------------------

const MPR_PANE_HID_ACTION *MPR_PANE_HID_ACTIONS(u32 *count) {
  if (count) *count = kHidActionCount;
  return kHidActions;
}

void MPR_PANE_SET_HID_PROCS(const MPR_PANE_HID_PROCS *procs) { gHid = procs ? *procs : MPR_PANE_HID_PROCS{}; }

bool _MPR_PANE_HIFD_REGISTER(MPR_PANE *p, ConstStringPtr title) {
  if (!p || !title || !title[0] || !gHid.add) return false;
  return gHid.add(title, kHidActions, kHidActionCount, _MPR_PANE_HIFD_HOOK, p);
}

void _MPR_PANE_HIFD_HOOK(float value, u32, u32 action, void *pane) {
  auto *p = static_cast<MPR_PANE *>(pane);
  // The input layer holds a bare pointer to the pane, so it is looked up before use.
  if (!pane_exists(p) || audio(p)) return;
  const bool pressed = value != 0;
  if (action >= 139 && action <= 141) {
    jkl(p, action, pressed);
    return;
  }
  if (action == 10) {
    send_step(p, s16(value * 101));
    return;
  }
  // Knobs are handled before the press test because 0 is a real position for them: a shuttle knob
  // back at 0 must send speed 0.
  if (action == 11) {
    send_speed(p, kMPR_CMD_SHUTTLE, value * 100);
    return;
  }
  // From here on only presses count; a release would otherwise repeat the action.
  if (!pressed) return;
  if (action >= 109 && action <= 114) {
    static constexpr s16 kSteps[] = {1, 10, 25, -1, -10, -25};
    send_step(p, kSteps[action - 109]);
  } else if (action == 115) {
    send_speed(p, (p->status.transport & kTransportPlay) ? kMPR_CMD_STILL : kMPR_CMD_PLAY,
               (p->status.transport & kTransportPlay) ? 0.0f : 100.0f);
  } else if (action == 116 || action == 117) {
    // These reach only the windows told by _MPR_PANE_HIT.
    _MPR_PANE_HIT(p, action == 116 ? kMPR_PANE_GOTO_IN : kMPR_PANE_GOTO_OUT, false);
  } else if (action >= 121 && action <= 128) {
    // The tables hold hundredths of normal speed: 121 sends -10 and 138 sends 200.
    send_speed(p, kMPR_CMD_SHUTTLE, -float(kShuttleSteps[action - 121]));
  } else if (action >= 131 && action <= 138) {
    send_speed(p, kMPR_CMD_SHUTTLE, float(kShuttleSteps[action - 131]));
  } else {
    MPR_PANE_CONTROL(p, s16(action), nullptr);
  }
}

void MPR_PANE_SET_ALERT_PROC(void (*proc)(ConstStringPtr text)) { gAlert = proc; }
