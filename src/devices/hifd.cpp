// The HID controller driver: actions, links and properties, the value of a control's reading,
// the firing rule and the idle pass, start and stop.
#include "hifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

#include "clock.h"
#include "cp1252.h"
#include "mpr_main.h"
#include "mpr_pane.h"
#include "pstr.h"
#include "qx_async.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_files.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

// Turns controller readings into calls of registered actions. Owners register actions, device code
// adds controls to devices, and stored links tie a control's id to an action's id. An interval
// drives `_HIFD_IDLE`, which applies pending properties, saves pending records and steps the
// controls: a changed reading becomes a value, and a value that differs from the last one fires
// the control's links. It all works on the one state behind `gHIFD`, made on first need, so
// actions may be registered before `HIFD_INIT` has run.
HIFD_STATE *gHIFD = nullptr;

namespace {

// Loading and saving share these record names; a changed name leaves settings already stored
// unread.
constexpr const char *kLinksRecord = "HIFD Links 2.0";
constexpr const char *kPropertiesRecord = "HIFD Properties";

HIFD_UI_PROCS g_ui{};

// Adds the length byte as well as the characters: "AB" gives 2 + 65 + 66 = 133. Device and action
// ids are built from this sum, and stored links refer to those ids, so the sum must stay as it is.
u32 counted_sum(ConstStringPtr s) {
  u32 sum = 0;
  for (u32 i = 0; i <= s[0]; ++i) sum += s[i];
  return sum;
}

void call_need(const HIFD_NEED &n, HIFD_CONTROL *control) {
  if (n.callback) n.callback(control->value, control, n.action, n.owner);
}

// NaN counts as different even from itself, so a NaN value is reported rather than silently held.
bool differs(f32 a, f32 b) { return std::isnan(a) || std::isnan(b) || a != b; }

// Centred output: -1 .. 0 .. +1 around c, with the dead zone d on either side.
f32 centred(f32 v, f32 c, f32 max, f32 d) {
  // The low side scales by c alone, so v must count from 0. With c = 100 and v = 50 the result is
  // -0.5; a dead zone of 10 moves the edge to 90 and gives -(1 - 50/90), about -0.44.
  if (c > v) {
    if (d == 0) return -(1 - v / c);
    if (c > v + d) return -(1 - v / (c - d));
  } else if (v > c) {
    if (d == 0) return (v - c) / (max - c);
    // The dead zone is taken off the span too, so full travel still reaches 1: with c = 100, max =
    // 200, d = 10, a v of 160 gives 50/90 and 200 gives 1.
    if (v - d > c) return (v - c - d) / (max - c - d);
  }
  return 0;
}

f32 knob_value(const HIFD_CONTROL *k) {
  const HIFD_PROPERTIES &p = k->props;
  // A limit of 0 in the properties means unset and falls back to the device's own limit.
  s32 max = p.maximum ? p.maximum : k->deviceMax;
  s32 min = p.minimum ? p.minimum : k->deviceMin;
  f32 v, c = f32(k->centre), top, divisor;
  if (p.flags & kHIFD_PROP_JOG) {
    // the shorter way across the wrap of an endless encoder
    s64 step = s64(k->raw) - k->previousRaw, range = s64(max) - min;
    // With limits 0 to 255, going from 250 to 2 is a raw step of -248; as that is over half the
    // range, 256 is added and the step becomes +8, which yields 0.08 when not centred.
    if (step > 0 && step > range / 2) step -= range + 1;
    else if (step < 0 && -step > range / 2) step += range + 1;
    v = f32(step);
    top = f32(max);
    divisor = 100;
  } else {
    // The bounds are sorted because std::clamp needs low <= high, and the limits may be given in
    // reverse. Value and centre are then both shifted to count from the minimum: limits 100 to 300
    // and a reading of 150 give 50/200 = 0.25.
    v = f32(std::clamp(k->raw, std::min(min, max), std::max(min, max))) - f32(min);
    c -= f32(min);
    top = f32(max) - f32(min);
    // Equal limits would divide by zero.
    divisor = top == 0 ? 1 : std::fabs(top);
  }
  f32 value = (p.flags & kHIFD_PROP_CENTERED) ? centred(v, c, top, f32(p.deadZone)) : v / divisor;
  if (p.flags & kHIFD_PROP_REVERSE) value = (p.flags & kHIFD_PROP_CENTERED) ? -value : 1 - value;
  return value;
}

// Advances one control by one pass: a due release first, then a changed reading, and the rest
// check only in a pass without a change. `now` is the tick count shared by the whole pass.
void step_control(HIFD_CONTROL *k, u32 now) {
  // Zero means no timeout is set. The signed difference keeps the comparison right when the tick
  // count wraps.
  if (k->releaseTimeout && s32(now - k->releaseTimeout) >= 0) {
    k->raw = k->centre;
    k->releaseTimeout = 0;
    k->changed = 1;
  }
  if (k->changed) {
    f32 old = k->value;
    k->value = _HIFD_CALC_VALUE(k);
    if (differs(old, k->value)) {
      k->restTimeout = now + kHIFD_REST_TICKS;
      // A sum that wraps to exactly 0 would read as no timeout, so it becomes 1.
      if (!k->restTimeout) k->restTimeout = 1;
      _HIFD_FIRE(k);
      _HIFD_UI_REDRAW_ITEM(k->item);
    }
    // `changed` stays set here, so the next pass computes the value for 0 and fires again if it
    // differs.
    if ((k->traits & kHIFD_TRAIT_MOMENTARY) && k->raw != 0) {
      k->raw = 0;  // the next pass reports the return to rest
    } else {
      // A jog control needs one more pass after a movement: with `previousRaw` caught up below,
      // that pass sees a step of 0 and brings the value back to rest.
      k->changed = (k->props.flags & kHIFD_PROP_JOG) && k->previousRaw != k->raw;
    }
    k->previousRaw = k->raw;
    return;
  }
  // A control left unchanged for the rest time takes its present position as the new centre. A
  // centred knob with centre 128 resting at 131 gets centre 131, and the next pass reports 0.
  if (k->restTimeout && (k->props.flags & kHIFD_PROP_AUTOCENTER) && s32(now - k->restTimeout) >= 0) {
    k->restTimeout = 0;
    if (k->raw != k->centre) {
      k->centre = k->raw;
      k->changed = 1;
    }
  }
}

void interval_proc(s32 result, void *) {
  if (result == 0) _HIFD_IDLE();
}

void kill_hook(void *) { _HIFD_KILL(); }

// Reads a preference record into a list. A missing record gives an empty list without a message;
// one that fails to parse is refused as a whole, so entries parsed before the error are dropped.
// The block read is disposed in both cases.
template <typename T>
std::vector<T> load_record(const char *record, bool (*parse)(const u8 *, u64, std::vector<T> *, std::string *)) {
  std::vector<T> out;
  Str255 name;
  STR_C2P(record, name);
  void *block = nullptr;
  if (!FT_PREFS_READ_EX(nullptr, 0, name, nullptr, kFT_PATH_PREFERENCES, &block, nullptr, 0) || !block) return out;
  std::string why;
  if (!parse(static_cast<const u8 *>(block), MEM_GET_SIZE_PTR(block), &out, &why)) {
    out.clear();
    FT_PREFS_REFUSE(FT_PREFS_RECORD_PATH(name, nullptr, kFT_PATH_PREFERENCES), "HID settings record is damaged; refused",
                    why, -1, QXP("HIFD"));
  }
  MEM_DISPOSE_PTR(&block);
  return out;
}

void save_record(const char *record, const std::vector<u8> &bytes) {
  Str255 name;
  STR_C2P(record, name);
  if (!FT_PREFS_WRITE(bytes.data(), bytes.size(), name, nullptr, kFT_PATH_PREFERENCES, nullptr))
    _HIFD_LOG("HID settings record could not be saved", -1, FT_PREFS_RECORD_PATH(name, nullptr, kFT_PATH_PREFERENCES),
              kQX_MSG_KIND_ERROR);
}

}  // namespace

// ---- state, ids, lookups --------------------------------------------------------------------

HIFD_STATE *_HIFD_STATE() {
  // Null when memory runs out, so callers check the result.
  if (!gHIFD) gHIFD = new (std::nothrow) HIFD_STATE{};
  return gHIFD;
}

void _HIFD_LOG(const std::string &text, s32 code, const std::string &where, s32 kind) {
  Str255 t, w;
  pstr::set(t, cp1252::from_utf8(text));
  pstr::set(w, cp1252::from_utf8(where));
  QX_CORE_MESSAGE(t, code, w, QXP("HIFD"), kQX_MSG_FLAG_LOG, kind);
}

// The procs are copied; null puts back an empty set.
void HIFD_SET_UI_PROCS(const HIFD_UI_PROCS *procs) { g_ui = procs ? *procs : HIFD_UI_PROCS{}; }
const HIFD_UI_PROCS &_HIFD_UI_PROCS() { return g_ui; }

// Kind in the top byte, the low byte of the name's sum below it, and the lower 16 bits left clear
// for the control's position. Kind 1 with the name "AB" (sum 133, 0x85) gives 0x01850000.
u32 _HIFD_DEVICE_ID(u32 kind, ConstStringPtr name) { return (kind << 24) | ((counted_sum(name) & 0xFF) << 16); }

// The device's id must be set before this call, since the control's id is derived from it. The
// device owns the control, which `_HIFD_FREE_DEVICE` deletes. Null when the device is full or
// memory runs out.
HIFD_CONTROL *_HIFD_ADD_CONTROL(HIFD_DEVICE *device, u32 kind, u32 traits, ConstStringPtr name) {
  if (device->controls.size() >= kHIFD_MAX_ENTRIES) return nullptr;
  auto *k = new (std::nothrow) HIFD_CONTROL{};
  if (!k) return nullptr;
  k->kind = kind;
  k->traits = traits;
  pstr::set(k->name, pstr::view(name), 31);
  device->controls.push_back(k);
  // Taken after the push, so positions start at 1: the third control of device 0x01850000 is
  // 0x01850003. `_HIFD_FIND_CONTROL` indexes by that position, so the order of `controls` must not
  // change.
  k->id = device->id | u32(device->controls.size());
  return k;
}

HIFD_CONTROL *_HIFD_FIND_CONTROL(u32 id, HIFD_DEVICE **device) {
  if (!gHIFD || !id) return nullptr;
  for (HIFD_DEVICE *d : gHIFD->devices) {
    // The first device with a matching upper half settles the search, even when the position turns
    // out to be outside its controls. `*device` is written only on success.
    if (d->id != (id & 0xFFFF0000u)) continue;
    u32 pos = id & 0xFFFF;
    if (pos == 0 || pos > d->controls.size()) return nullptr;
    if (device) *device = d;
    return d->controls[pos - 1];
  }
  return nullptr;
}

HIFD_CONTROL *_HIFD_FIND_KEY(u16 keyCode) {
  if (!gHIFD) return nullptr;
  for (HIFD_DEVICE *d : gHIFD->devices)
    if (d->kind == kHIFD_DEVICE_KEYBOARD)
      for (HIFD_CONTROL *k : d->controls)
        if (k->kind == kHIFD_CONTROL_BUTTON && k->keyCode == keyCode) return k;
  return nullptr;
}

// The result points into the list itself, so it holds only until entries are added, removed or
// reloaded.
HIFD_PROPERTIES *_HIFD_FIND_PROPERTIES(u32 controlId) {
  if (!gHIFD) return nullptr;
  for (HIFD_PROPERTIES &p : gHIFD->properties)
    if (p.controlId == controlId) return &p;
  return nullptr;
}

// A zero id matches anything, so one id alone finds the first link using it; two zeros find
// nothing.
HIFD_LINK *_HIFD_FIND_LINK(u32 mainId, u32 actionId) {
  if (!gHIFD || (!mainId && !actionId)) return nullptr;
  for (HIFD_LINK &l : gHIFD->links)
    if ((!mainId || l.mainId == mainId) && (!actionId || l.actionId == actionId)) return &l;
  return nullptr;
}

// ---- actions ----------------------------------------------------------------------------------

u8 HIFD_ADD_NEEDS(ConstStringPtr ownerName, ConstStringPtr actionName, u16 action, u32 kind, HIFD_NEED_PROC callback,
                  void *owner) {
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return 0;
  HIFD_NEED n{};
  std::string name = pstr::text(ownerName) + " - " + pstr::text(actionName);
  pstr::set(n.name, name, 99);
  // The id comes from the joined name, cut to 99 characters, and the action number. Links store
  // this id, so a changed title, separator or number detaches links saved earlier.
  n.id = (counted_sum(n.name) << 16) | action;
  n.callback = callback;
  n.owner = owner;
  n.action = action;
  n.kind = kind;
  // An id already listed goes to `duplicates`: the list shows the action once, while `_HIFD_FIRE`
  // calls both registrants.
  bool listed = std::any_of(s->needs.begin(), s->needs.end(), [&](const HIFD_NEED &o) { return o.id == n.id; });
  std::vector<HIFD_NEED> &to = listed ? s->duplicates : s->needs;
  if (to.size() >= kHIFD_MAX_ENTRIES) return 1;  // a full array is passed over
  to.push_back(n);
  if (!listed && s->window && s->list.owner) {
    N_RV_SETMAX(&s->list, u32(s->needs.size()));
    if (QX_VIEW_IS_VISIBLE(s->window->view)) N_RV_AUTO_SIZE_COLUMNS(&s->list, 0);
  }
  return 1;
}

// Removes the entries where callback and owner both match. The result is 1 even if none did; 0
// means there was no state or no callback.
u8 HIFD_REMOVE_NEEDS(HIFD_NEED_PROC callback, void *owner) {
  if (!gHIFD || !callback) return 0;
  auto mine = [&](const HIFD_NEED &n) { return n.callback == callback && n.owner == owner; };
  size_t before = gHIFD->needs.size();
  std::erase_if(gHIFD->needs, mine);
  std::erase_if(gHIFD->duplicates, mine);
  if (before != gHIFD->needs.size() && gHIFD->window && gHIFD->list.owner)
    N_RV_SETMAX(&gHIFD->list, u32(gHIFD->needs.size()));
  return 1;
}

// ---- properties -------------------------------------------------------------------------------

void HIFD_MATCH_NEEDS() {
  // Copies stored properties onto the controls they name. A control without a stored entry is
  // reset to zeros, unless its present properties are marked built in. Run it again whenever
  // devices or stored properties change.
  if (!gHIFD) return;
  for (HIFD_DEVICE *d : gHIFD->devices)
    for (HIFD_CONTROL *k : d->controls) {
      if (const HIFD_PROPERTIES *p = _HIFD_FIND_PROPERTIES(k->id)) {
        k->props = *p;
        k->hasProperties = 1;
      } else {
        if (!(k->props.flags & kHIFD_PROP_BUILTIN)) k->props = HIFD_PROPERTIES{};
        k->hasProperties = 0;
      }
    }
}

void HIFD_CONTROL_INFO2STRING(const HIFD_CONTROL *control, Str255 out) {
  static const char *const kTags[] = {"", "[BUTTON]", "[SWITCH]", "[KNOB]", "[VALUE]", "[LAMP]"};
  std::string s = pstr::text(control->name);
  if (control->kind >= 1 && control->kind <= 5) s += std::string(" ") + kTags[control->kind];
  pstr::set(out, s);
}

// ---- values and firing --------------------------------------------------------------------------

f32 _HIFD_CALC_VALUE(const HIFD_CONTROL *k) {
  switch (k->kind) {
    case kHIFD_CONTROL_BUTTON: {
      f32 v = k->raw != 0 ? 1.0f : 0.0f;
      return (k->props.flags & kHIFD_PROP_REVERSE) ? 1 - v : v;
    }
    case kHIFD_CONTROL_SWITCH:
      return f32(k->raw);
    case kHIFD_CONTROL_KNOB:
      return knob_value(k);
    default:
      // Other kinds keep the value they have, so a change of `raw` alone does not fire them.
      return k->value;
  }
}

// Calls the actions linked to this control, provided each link's modifiers are held. A value going
// back to 0 fires as well, so callbacks hear releases too.
void _HIFD_FIRE(HIFD_CONTROL *control) {
  if (!gHIFD) return;
  // A callback may register or remove actions: walk copies of what is to fire.
  for (size_t i = 0; i < gHIFD->links.size(); ++i) {
    HIFD_LINK &l = gHIFD->links[i];
    if (l.mainId != control->id) continue;
    l.armed = 1;
    for (u32 m : l.modifier) {
      HIFD_CONTROL *mk = m ? _HIFD_FIND_CONTROL(m) : nullptr;
      // Only a modifier that is found and reads 0 blocks the link; an empty slot or the id of an
      // absent device does not.
      if (mk && mk->value == 0.0f) {
        l.armed = 0;
        break;
      }
    }
    if (!l.armed) continue;
    // Taken before the calls, because a callback may change the links and leave `l` dangling.
    const u32 action = l.actionId;
    std::vector<HIFD_NEED> fire;
    auto first = std::find_if(gHIFD->needs.begin(), gHIFD->needs.end(), [&](const HIFD_NEED &n) { return n.id == action; });
    if (first != gHIFD->needs.end()) fire.push_back(*first);
    // Searched even when `needs` has no match, since a duplicate can outlive the listed entry it
    // repeated.
    for (const HIFD_NEED &n : gHIFD->duplicates)
      if (n.id == action) fire.push_back(n);
    for (const HIFD_NEED &n : fire) call_need(n, control);
    // A callback may have torn the driver down.
    if (!gHIFD) return;
  }
}

// ---- the idle pass ------------------------------------------------------------------------------

void _HIFD_IDLE() {
  HIFD_STATE *s = gHIFD;
  if (!s) return;
  // Properties are applied before any control is stepped, so this pass already computes values
  // with them.
  if (s->applyPending) {
    HIFD_MATCH_NEEDS();
    s->applyPending = 0;
  }
  if (s->savePending) {
    _HIFD_SAVE_RECORDS();
    s->savePending = 0;
  }
  _HIFD_USB_IDLE();
  const u32 now = TickCount();
  // The size is read again each turn because a callback fired from a step may change the device
  // list.
  for (size_t d = 0; d < s->devices.size(); ++d)
    for (HIFD_CONTROL *k : s->devices[d]->controls) step_control(k, now);
}

// ---- records ------------------------------------------------------------------------------------

void _HIFD_LOAD_RECORDS() {
  if (!gHIFD) return;
  gHIFD->links = load_record<HIFD_LINK>(kLinksRecord, HIFD_PARSE_LINKS);
  gHIFD->properties = load_record<HIFD_PROPERTIES>(kPropertiesRecord, HIFD_PARSE_PROPERTIES);
}

void _HIFD_SAVE_RECORDS() {
  if (!gHIFD) return;
  save_record(kLinksRecord, HIFD_LINKS_BYTES(gHIFD->links));
  save_record(kPropertiesRecord, HIFD_PROPERTIES_BYTES(gHIFD->properties));
}

// ---- start, devices, stop -------------------------------------------------------------------

u8 HIFD_INIT(u32 flags) {
  // Tests `started` and not just the pointer, because `HIFD_ADD_NEEDS` may already have made the
  // state.
  if (gHIFD && gHIFD->started) return 1;
  if (!FT_FILETYPE_REGISTER(kHIFD_FILE_TYPE, QXP("hifd"), QXP("HIFD Settings Export File"))) return 0;
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return 0;
  _HIFD_UI_OPEN();
  if (flags & kHIFD_INIT_KEYBOARD) _HIFD_KEY_ADD();
  if (flags & kHIFD_INIT_USB) _HIFD_USB_ADD();
  QXD_DURATION frame{};
  QXD_MAKE_FROM_FRAMES(&frame, 1);
  if (!QX_ASYNC_NEW_INTERVAL(&s->task, 0, &frame, interval_proc, nullptr)) s->task = nullptr;
  s->started = 1;
  s->killHook = QX_CORE_HOOK_REGISTER_EXTENDED(kill_hook, nullptr, kQX_HOOK_KILL_PHASE, QXP("HIFD Driver"), 1);
  _HIFD_LOAD_RECORDS();
  // The loaded properties reach the controls in the first idle pass, which applies them before
  // stepping.
  s->applyPending = 1;
  return 1;
}

// Leaves the device list alone, so the caller must take the pointer out or clear the list. The
// tree item and the USB side go first, while the controls still exist.
void _HIFD_FREE_DEVICE(HIFD_DEVICE *d) {
  if (gHIFD && gHIFD->tree && d->item) N_TV_DELETE_ITEM(gHIFD->tree, d->item, 1, 1);
  if (d->kind == kHIFD_DEVICE_USB) _HIFD_USB_KILLONE(d);
  for (HIFD_CONTROL *k : d->controls) delete k;
  delete d;
}

void HIFD_REMOVE_DEVICE(HIFD_DEVICE **device) {
  if (!gHIFD || !device || !*device) return;
  // The pointer is looked up before it is followed, so one that is no longer listed is ignored
  // rather than freed again.
  auto it = std::find(gHIFD->devices.begin(), gHIFD->devices.end(), *device);
  if (it == gHIFD->devices.end()) return;
  gHIFD->devices.erase(it);
  _HIFD_FREE_DEVICE(*device);
  HIFD_MATCH_NEEDS();
  *device = nullptr;
}

// Frees the devices but keeps the state with its actions and links, so owners can still call
// `HIFD_REMOVE_NEEDS` afterwards. A second call finds an empty list.
void _HIFD_KILL() {
  if (!gHIFD) return;
  for (HIFD_DEVICE *d : gHIFD->devices) _HIFD_FREE_DEVICE(d);
  gHIFD->devices.clear();
}

void _HIFD_TEST_RESET() {
  if (!gHIFD) return;
  // The interval and the hooks go first, so neither can call into the state once it is freed.
  if (gHIFD->task) QX_ASYNC_ABORT(gHIFD->task, 0);
  QX_CORE_HOOK_UNREGISTER(gHIFD->keyboardHook);
  QX_CORE_HOOK_UNREGISTER(gHIFD->killHook);
  if (gHIFD->window) QX_WIND_KILL(gHIFD->window);
  _HIFD_KILL();
  delete gHIFD;
  gHIFD = nullptr;
}

// ---- the program's start ----------------------------------------------------------------------

namespace {
bool hid_init() { return HIFD_INIT(255) != 0; }

// Device panes offer their actions through the driver: one need per action, owned by the
// pane, answered through the pane's own procedure.
std::map<void *, MPR_PANE_HID_PROC> &pane_procs() {
  static std::map<void *, MPR_PANE_HID_PROC> m;
  return m;
}
// Finds the pane's procedure by owner at the time of the call and passes the control's id instead
// of its pointer, 0 for none. An owner already removed is passed over.
int pane_need(f32 value, HIFD_CONTROL *control, u32 action, void *owner) {
  auto it = pane_procs().find(owner);
  if (it != pane_procs().end()) it->second(value, control ? control->id : 0, action, owner);
  return 0;
}
bool add_pane_actions(ConstStringPtr title, const MPR_PANE_HID_ACTION *actions, u32 count, MPR_PANE_HID_PROC proc,
                      void *owner) {
  if (!proc || !owner) return false;
  // One procedure per owner: a later call with the same owner replaces it for the actions added
  // earlier too.
  pane_procs()[owner] = proc;
  bool all = true;
  for (u32 i = 0; i < count; ++i) {
    Str255 name;
    STR_C2P(actions[i].name, name);
    // The call stands before `&& all`, so the remaining actions are still registered after one
    // fails.
    all = HIFD_ADD_NEEDS(title, name, actions[i].number, actions[i].kind, pane_need, owner) != 0 && all;
  }
  return all;
}
void remove_pane_actions(void *owner) {
  HIFD_REMOVE_NEEDS(pane_need, owner);
  pane_procs().erase(owner);
}
}  // namespace

void HIFD_INSTALL() {
  MPR_SET_HID_INIT(hid_init);
  _HIFD_INSTALL_DIALOGS();
  // Static, so the pointer handed over stays valid after this function returns.
  static const MPR_PANE_HID_PROCS kPanes{.add = add_pane_actions, .remove = remove_pane_actions};
  MPR_PANE_SET_HID_PROCS(&kPanes);
}
