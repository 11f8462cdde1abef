// The keyboard as a device of the HID driver: its keys as buttons, and two continuous controls
// driven by keys, 'JKL' Shuttle and 'NM' Jog.
#include <cmath>

#include "clock.h"
#include "code_texts.h"
#include "hifd.h"
#include "loop.h"
#include "mac_main.h"
#include "pstr.h"
#include "qx_texte.h"

namespace {

// Neither code occurs in kKeys or among the digits and letters, so a search by key code cannot
// confuse these two knobs with a key.
constexpr u16 kShuttleCode = 255;
constexpr u16 kJogCode = 254;
constexpr s32 kShuttleLimit = 15;

// The keys, in control order (their positions make the control ids).
constexpr code_texts::Row<u16> kKeys[] = {
    {13, "Return Key"},      {3, "Enter Key"},       {9, "Tab Key"},          {8, "Backspace Key"},
    {6, "Delete Key"},       {27, "Escape Key"},     {30, "Arrow Up"},        {31, "Arrow Down"},
    {28, "Arrow Left"},      {29, "Arrow Right"},    {11, "Page Up"},         {12, "Page Down"},
    {1, "Home"},             {4, "End"},             {0xFFFF, "F1"},          {0xFFFE, "F2"},
    {0xFFFD, "F3"},          {0xFFFC, "F4"},         {0xFFFB, "F5"},          {0xFFFA, "F6"},
    {0xFFF9, "F7"},          {0xFFF8, "F8"},         {0xFFF7, "F9"},          {0xFFF6, "F10"},
    {0xFFF5, "F11"},         {0xFFF4, "F12"},        {0xFFF3, "F13"},         {0xFFF2, "F14"},
    {0xFFF1, "F15"},         {0xFFF0, "Shift Key"},  {0xFFEF, "Control Key"}, {0xFFEE, "Capslock Key"},
    {0xFFED, "Option (Alt)"}, {0xFFEC, "Apple (Command)"}, {46, "Period Key"}, {32, "Spacebar"},
    {42, "* Key"},           {45, "- Key"},          {43, "+ Key"},           {47, "/ Key"},
};

// The modifier controls and their bits, in the order they are compared.
struct ModifierRow {
  u16 code;
  u16 bit;
};
constexpr ModifierRow kModifiers[] = {
    {0xFFEC, kMAC_MOD_COMMAND}, {0xFFED, kMAC_MOD_OPTION},   {0xFFF0, kMAC_MOD_SHIFT},
    {0xFFEF, kMAC_MOD_CONTROL}, {0xFFEE, kMAC_MOD_CAPSLOCK},
};

void add_key(HIFD_DEVICE *d, u16 code, const std::string &name) {
  Str31 n;
  pstr::set(n, name, 31);
  // A key reads 0 or 1, hence the maximum of 1.
  if (HIFD_CONTROL *k = _HIFD_ADD_CONTROL(d, kHIFD_CONTROL_BUTTON, kHIFD_TRAITS_KEY, n)) {
    k->keyCode = code;
    k->deviceMax = 1;
  }
}

HIFD_CONTROL *add_knob(HIFD_DEVICE *d, u16 code, const char *name) {
  HIFD_CONTROL *k = _HIFD_ADD_CONTROL(d, kHIFD_CONTROL_KNOB, kHIFD_TRAITS_ELEMENT, QXP(name));
  if (!k) return nullptr;
  k->keyCode = code;
  k->deviceMin = -kShuttleLimit;
  k->deviceMax = kShuttleLimit;
  // Centred because both knobs run from -15 to 15 around a rest at 0; the built-in flag keeps this
  // setting when no properties are stored.
  k->props.flags = kHIFD_PROP_CENTERED | kHIFD_PROP_BUILTIN;
  return k;
}

// Marks a change only when the reading differs, so repeats of the same reading raise nothing. Null
// is accepted because a knob may not have been made.
void set_raw(HIFD_CONTROL *k, s32 raw) {
  if (!k || k->raw == raw) return;
  k->raw = raw;
  k->changed = 1;
}

// Each J or L key-down, repeats included, moves one step and stops at 15 either way: three L and
// one J give 2. K or any other key returns it to 0. Releases do not come here, so the setting
// stays when the key is let go.
void shuttle_rule(HIFD_DEVICE *d, u16 key) {
  HIFD_CONTROL *s = d->shuttle;
  if (!s) return;
  if (key == 'j') {
    if (s->raw > -kShuttleLimit) set_raw(s, s->raw - 1);
  } else if (key == 'l') {
    if (s->raw < kShuttleLimit) set_raw(s, s->raw + 1);
  } else {
    set_raw(s, 0);
  }
}

void jog_rule(HIFD_DEVICE *d, u16 key, u32 now) {
  HIFD_CONTROL *j = d->jog;
  if (!j) return;
  if (key != 'm' && key != 'n') {
    set_raw(j, 0);
    j->releaseTimeout = 0;
    j->lastJogTick = 0;
    return;
  }
  u32 hold, b;
  // Ticks since the last jog key; the unsigned difference stays right when the tick counter wraps.
  // It means nothing while lastJogTick is 0, so both tests below check that too.
  const u32 t = now - j->lastJogTick;
  if (j->lastJogTick && t < 2) {
    hold = 7;
    b = 2;
  } else if (!j->lastJogTick || t > 5) {
    hold = 10;
    b = 5;
  } else {
    // Faster repeats give a higher speed. A gap of 3 ticks gives (1 - 3/5) * 15.1 = 6.04, so a
    // reading of 6, or -6 for N. A first press or a gap above 5 uses b = 5 and gives 0.
    hold = t + 5;
    b = t;
  }
  // The hold is longer than the gap just measured, so a key repeating at the same pace renews it
  // in time.
  j->releaseTimeout = now + hold;
  // 0 means no time-out, so a sum that wraps to 0 is stored as 1; lastJogTick below is treated the
  // same way.
  if (!j->releaseTimeout) j->releaseTimeout = 1;
  f32 speed = f32((1.0 - double(b) / 5.0) * 15.1);
  if (key == 'n') speed = -speed;
  if (speed != f32(j->raw)) set_raw(j, s32(std::trunc(speed)));
  j->lastJogTick = now ? now : 1;
}

u16 translate(const QX_EVENT_RECORD *e) {
  LOOP_EVENT le;
  le.charCode = u8(e->message & 0xFF);
  le.keyCode = (e->message >> 8) & 0xFF;
  return _MacTranslateKeyEvent(&le);
}

// The key a key event stands for, or 0 when a text area takes it.
u16 filtered_key(const QX_EVENT_RECORD *e) {
  u16 key = translate(e);
  // While a text area is active, codes below kQX_KEY_F15 are withheld from the driver; those from
  // there up still pass.
  if (key < kQX_KEY_F15 && QX_TEXTED_GET_THE_ONE(nullptr)) return 0;
  // Letter controls are registered under lower-case codes, and the shuttle and jog rules compare
  // with lower case, so Shift or Caps Lock must not matter.
  if (key >= 'A' && key <= 'Z') key = u16(key - 'A' + 'a');
  return key;
}

// Compares the whole modifier word with every modifier control, so one event can change several.
// False means nothing differed, and the hook then skips the idle pass.
bool modifiers_changed(u16 modifiers) {
  bool any = false;
  for (const ModifierRow &m : kModifiers) {
    HIFD_CONTROL *k = _HIFD_FIND_KEY(m.code);
    if (!k) continue;
    const s32 want = (modifiers & m.bit) ? 1 : 0;
    if ((want != 0) != (k->raw != 0)) {
      k->raw = want;
      k->changed = 1;
      any = true;
    }
  }
  return any;
}

}  // namespace

HIFD_DEVICE *_HIFD_KEY_ADD() {
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return nullptr;
  auto *d = new (std::nothrow) HIFD_DEVICE{};
  if (!d) return nullptr;
  d->kind = kHIFD_DEVICE_KEYBOARD;
  d->traits = 0x5;
  pstr::set(d->name, "Keyboard");
  d->id = _HIFD_DEVICE_ID(d->kind, d->name);
  s->devices.push_back(d);
  // Registered once only; the hook ignores the device passed here and looks the keyboard up in the
  // device list at each event.
  if (!s->keyboardHook) s->keyboardHook = QX_CORE_HOOK_REGISTER_OSHOOK(_HIFD_KEY_OSHOOK, d, QXP("HIFD"));
  // The order fixes the control ids: the 40 rows of kKeys come first, then 0 is number 41, A is
  // 51, the shuttle 77 and the jog 78. Inserting a key earlier would shift the later ids and
  // detach stored links.
  for (const auto &k : kKeys) add_key(d, k.code, k.text);
  for (char c = '0'; c <= '9'; ++c) add_key(d, u16(c), std::string(1, c));
  for (char c = 'a'; c <= 'z'; ++c) add_key(d, u16(c), std::string(1, char(c - 'a' + 'A')));
  d->shuttle = add_knob(d, kShuttleCode, "'JKL' Shuttle");
  d->jog = add_knob(d, kJogCode, "'NM' Jog");
  if (s->tree) {
    d->item = N_TV_ADD_ITEM(s->tree, nullptr, d, 0, kHIFD_ITEM_KEYBOARD);
    for (HIFD_CONTROL *k : d->controls) k->item = N_TV_ADD_ITEM(s->tree, d->item, k, 0, kHIFD_ITEM_CONTROL);
    N_TV_BUILD_ARRAY(s->tree);
  }
  return d;
}

u8 _HIFD_KEY_OSHOOK(QX_EVENT_RECORD **event, void *) {
  if (!gHIFD || !event || !*event) return 0;
  const QX_EVENT_RECORD *e = *event;
  HIFD_DEVICE *d = nullptr;
  for (HIFD_DEVICE *dev : gHIFD->devices)
    if (dev->kind == kHIFD_DEVICE_KEYBOARD) d = dev;
  if (!d) return 0;
  bool changed = false;
  switch (e->what) {
    case kQX_EVENT_KEY_DOWN:
    case kQX_EVENT_AUTO_KEY: {  // a held key repeats: the jog's speed comes from the repeats
      const u16 key = filtered_key(e);
      if (!key) return 0;
      // The two rules run on every key-down and repeat, before the key's own button, which changes
      // only on the first one.
      shuttle_rule(d, key);
      jog_rule(d, key, TickCount());
      HIFD_CONTROL *k = _HIFD_FIND_KEY(key);
      if (k && k->raw == 0) set_raw(k, 1);
      changed = true;
      break;
    }
    case kQX_EVENT_KEY_UP: {
      const u16 key = filtered_key(e);
      if (!key) return 0;
      HIFD_CONTROL *k = _HIFD_FIND_KEY(key);
      if (k && k->raw != 0) set_raw(k, 0);
      changed = true;
      break;
    }
    case kQX_OSHOOK_MODIFIERS_CHANGED:
      changed = modifiers_changed(e->modifiers);
      break;
    default:
      return 0;
  }
  // Runs the driver's pass at once, after the readings are set. The hook returns 0 on every path,
  // whether or not it used the event.
  if (changed) _HIFD_IDLE();
  return 0;
}
