// The device monitor window, the monitors window and the device settings dialog.
#include "mpr_monitor.h"

#include <algorithm>
#include <cstring>

#include "mpr_cls.h"
#include "mpr_gui_install.h"
#include "qx_dlg.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_mem.h"
#include "qx_core.h"
#include "qx_ntv.h"
#include "qx_questions.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "qx_wind_layout.h"

// State shared by the monitor window's callbacks. MPR_MONITOR_OPEN allocates it before the window,
// because the open message already builds the tree and the pane into it; MPR_MONITOR_CLOSE frees
// it after the window. The tree and window hooks read this global, not their context argument, and
// return early or skip their work while it is null.
MPR_MONITOR *gMPR_MONITOR = nullptr;
QX_WINDOW *gMPR_MOWI = nullptr;

namespace {

constexpr u32 kMonitorKind = 16485, kMonitorVariantKind = 16484, kMonitorsKind = 77, kAudioKind = 73;
constexpr u32 kAudioOptions = kMPR_PANE_AUDIO | kMPR_PANE_NO_TITLE;
constexpr s16 kTreeElement = 1, kPaneElement = 2;

// Icons of the device kinds (a remote alias shows the kind of the device it stands for).
const struct {
  u16 kind;
  s16 icon;
} kKindIcons[] = {
    {1, 4200},  {2, 4201},  {3, 4203},  {5, 4202},  {6, 4202},  {10, 4202}, {14, 4202}, {20, 4202},
    {7, 4208},  {8, 4207},  {31, 4207}, {9, 4209},  {17, 4209}, {11, 4214}, {15, 4210}, {18, 4212},
    {21, 4212}, {19, 4213}, {24, 4217}, {25, 4215}, {26, 4216}, {27, 4218}, {29, 4219}, {30, 4220},
};
constexpr s16 kOtherDeviceIcon = 4204, kInfoIcon = 4205, kClipIcon = 4206, kUserIcon = 4210, kRootIcon = 4211;

// Kind <-> item of the settings dialog's kind menu.
const struct {
  // The table is searched in both directions, so a kind and an item may each appear in one row
  // only; with a duplicate the first row would win and the way back would give a different number.
  u16 kind, item;
} kKindItems[] = {
    {1, 1},   {2, 2},   {3, 4},   {5, 11},  {6, 8},   {7, 9},   {8, 10},  {9, 13},  {10, 16},
    {11, 27}, {13, 21}, {14, 22}, {15, 23}, {17, 14}, {18, 17}, {19, 6},  {20, 5},  {21, 26},
    {22, 29}, {23, 30}, {24, 31}, {25, 24}, {26, 32}, {27, 33}, {29, 18}, {30, 34}, {31, 19},
};

// The pitch of the grid, margins included: a cell is 184 by 150 with 4 free to its left and 8
// above it, which makes 188 by 158.
constexpr s16 kCellWidth = 188, kCellHeight = 158, kSlotLabelLine = 16;

// The setup flags the dialog edits, by element.
const struct {
  // Opening, confirming, clicking and painting the dialog all loop over this table, so a further
  // check box needs a row here and no code of its own, unless its enabling depends on something
  // else.
  s16 element;
  u32 flag;
} kPrefsFlags[] = {
    {kMPR_PREFS_PANE, kMPR_SETUP_PANE},
    {kMPR_PREFS_MONITOR_ONLY, kMPR_SETUP_MONITOR_ONLY},
    {kMPR_PREFS_SIMULATION, kMPR_SETUP_SIMULATION},
    {kMPR_PREFS_AUTODETECT, kMPR_SETUP_AUTODETECT},
};

// While this is null _MPR_EDIT_PREFS returns false, so adding a device and editing its settings
// end without a change.
MPR_PREFS_RUNNER gRunner = nullptr;

// The limit passed is the size of the source's slot, not of `out`; callers hand in a Str255, which
// leaves room for the text they append.
void field(StringPtr out, const u8 *counted, size_t slot) { STR_SLOT_COPY(out, slot, counted); }

// Looks the player up by id on each call instead of keeping a pointer, so an emulator whose player
// was removed gives null, just like one that was never attached (id 0).
const MPR_DEV *player_of_emulator(const MPR_DEV *emu) {
  if (!gMPRSYS || !emu->setup.emuPlayerId) return nullptr;
  for (const MPR_DEV *d : gMPRSYS->players)
    if (d->setup.deviceId == emu->setup.emuPlayerId) return d;
  return nullptr;
}

// Builds the row in up to three parts. An alias "VTR 1" of a device named "Deck" with two
// subscribers reads "VTR 1 (Deck ) [2]"; the bracketed count is left out when nobody follows the
// device.
void player_text(const MPR_DEV *d, StringPtr out) {
  field(out, d->setup.name, sizeof d->setup.name);
  if (d->setup.kind == kMPR_KIND_REMOTE_ALIAS && d->desc.name[0]) {
    Str255 name;
    field(name, d->desc.name, sizeof d->desc.name);
    STR_ADD(out, QXP(" ("));
    STR_ADD(out, name);
    STR_ADD(out, QXP(" )"));
  }
  if (!d->subscribers.empty()) {
    STR_ADD(out, QXP(" ["));
    STR_ADD_NUM(out, s64(d->subscribers.size()));
    STR_ADD(out, QXP("]"));
  }
}

void emulator_text(const MPR_DEV *d, StringPtr out) {
  field(out, d->setup.name, sizeof d->setup.name);
  if (const MPR_DEV *p = player_of_emulator(d)) {
    Str255 name;
    field(name, p->setup.name, sizeof p->setup.name);
    STR_ADD(out, QXP(" attached to \""));
    STR_ADD(out, name);
    STR_ADD(out, QXP("\""));
  }
}

bool is_device(u32 value) { return value == kMPR_TREE_PLAYER || value == kMPR_TREE_EMULATOR; }

// The item keeps the bare pointer as its data, and the value tells the callbacks which type to
// cast it back to. A wrong pair of the two leads to a wrong cast in device_of or MPR_MONITOR_TEXT.
N_TV_ITEM *add(N_TREEVIEW *tv, N_TV_ITEM *parent, const void *data, u32 value) {
  return N_TV_ADD_ITEM(tv, parent, const_cast<void *>(data), 0, value);
}

// The child rows borrow the device's records. A subscriber row points into the vector itself, so
// adding or erasing subscribers can leave its pointer stale until the tree is rebuilt.
void add_device(N_TREEVIEW *tv, N_TV_ITEM *root, MPR_DEV *d, u32 value) {
  N_TV_ITEM *item = add(tv, root, d, value);
  if (!item) return;
  add(tv, item, d, kMPR_TREE_INFO);
  for (MPR_OPEN_CLIP *c : d->openClips) add(tv, item, c, c->record ? kMPR_TREE_RECORD_CLIP : kMPR_TREE_CLIP);
  for (MPR_SUBSCRIBER &s : d->subscribers) add(tv, item, &s, kMPR_TREE_USER);
}

// The device of a tree item: itself, or the device its clip or info row belongs to.
MPR_DEV *device_of(N_TV_ITEM *item) {
  if (!item) return nullptr;
  if (is_device(item->value)) return static_cast<MPR_DEV *>(item->data);
  if (item->value == kMPR_TREE_CLIP || item->value == kMPR_TREE_RECORD_CLIP)
    return static_cast<MPR_OPEN_CLIP *>(item->data)->dev;
  if (item->value == kMPR_TREE_INFO) return static_cast<MPR_DEV *>(item->data);
  return nullptr;
}

// Points both panes at the device of the row. Emulators are passed over, which leaves the panes on
// the device they showed before.
void select_item(MPR_MONITOR *m, N_TV_ITEM *item) {
  MPR_DEV *d = device_of(item);
  if (!d || d->emulator || !_MPR_DEV_EXISTS(d)) return;
  // A copy, so that filling in the id for the panes does not write into the device's own status.
  MPR_DEV_STATUS status = d->status;
  status.deviceId = d->setup.deviceId;  // a device that never broadcast has not named itself yet
  if (m->audio && !_MPR_PANE_EXISTS(m->audio)) m->audio = nullptr;  // its window was closed
  for (MPR_PANE *p : {m->pane, m->audio}) {
    if (!p) continue;
    // Attaching comes before the status, so the pane already belongs to this device when the
    // status arrives. Commands given in the pane come back through _MPR_MONITOR_CONTROL.
    MPR_PANE_ATTACH(p, &d->desc, _MPR_MONITOR_CONTROL, nullptr);
    MPR_PANE_UPDATE_STATUS(p, &status, d->open);
  }
  if (!m->pane) return;
  if (item->value == kMPR_TREE_CLIP || item->value == kMPR_TREE_RECORD_CLIP)
    MPR_PANE_SELECT_CLIP(m->pane, static_cast<MPR_OPEN_CLIP *>(item->data)->clipRef);
}

// Returns the lowest id that neither list uses: with 1 and 2 taken by players and 3 by an emulator
// it gives 4. Both lists are searched because the two share one range of ids.
u32 next_player_id() {
  u32 id = 1;
  while (_MPR_DEV_FIND(nullptr, id, 0) || _MPR_DEV_FIND_EMU(nullptr, id, 0)) ++id;
  return id;
}

void new_device(bool emulator) {
  MPR_DEV_SETUP s{};
  s.deviceId = next_player_id();
  s.kind = emulator ? 6 : 14;
  STR_C2P(emulator ? "New Emulator" : "New Player", s.name);
  // The null device marks the setup as new, which lets the dialog offer the kind menu and keeps
  // the latencies disabled. Cancelling leaves the registry and the stored files untouched.
  if (!_MPR_EDIT_PREFS(&s, nullptr)) return;
  MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, true, true, emulator);
  // Only a player is opened here; a new emulator is just created and saved.
  if (d && !emulator) _MPR_DEV_OPEN(d);
  _MPR_SAVE_SETUP(false);
  _MPR_SAVE_SETUP(true);
}

bool ask(const char *text) {
  Str255 t;
  STR_C2P(text, t);
  return QX_STDDLG_ASK_QUESTION(t, 0, 0) == 1;
}

// Returns 0 on each path, whatever the answer: a deleted device leaves the tree through the
// rebuild, not through the tree's own handling of the request.
s32 delete_request(N_TV_ITEM *item) {
  if (is_device(item->value)) {
    auto *d = static_cast<MPR_DEV *>(item->data);
    // Read before the disposal, since the record must not be touched afterwards and the save below
    // still has to know which list changed.
    const bool emulator = d->emulator;
    if (!ask(emulator ? "Do you want to delete the selected Emulator?" : "Do you want to delete the selected Player?"))
      return 0;
    _MPR_DEV_DISPOSE_ONE(d, false);
    _MPR_SAVE_SETUP(emulator);
    MPR_MONITOR_REBUILD();
    return 0;
  }
  if (item->value == kMPR_TREE_CLIP || item->value == kMPR_TREE_RECORD_CLIP) {
    auto *c = static_cast<MPR_OPEN_CLIP *>(item->data);
    if (ask("Do you want to unload the selected Clip?"))
      MPR_CONTROL(c->dev->setup.deviceId, kMPR_CMD_CLOSE_PLAY, c->clipRef, nullptr, nullptr, nullptr, nullptr);
  }
  return 0;
}

// An info row goes straight to the driver's own configuration, while a device or clip row opens
// the settings dialog for the device. Either way the driver is then reopened with the changed
// setup and the list it belongs to is saved; a cancel in either returns before that.
void open_item(N_TV_ITEM *item) {
  MPR_DEV *d = device_of(item);
  if (!d || !d->driver) return;
  if (item->value == kMPR_TREE_INFO) {
    if (!d->driver(d, kMPR_DRV_MSG_CONFIGURE, &d->setup)) return;
  } else {
    MPR_DEV_SETUP s = d->setup;
    if (!_MPR_EDIT_PREFS(&s, d)) return;
    d->setup = s;
    // The description carries its own copy of the latencies, which would otherwise keep the old
    // values after the edit.
    std::copy(std::begin(s.latency), std::end(s.latency), d->desc.latency);
  }
  // The reopen's answer becomes the open flag, so a driver that refuses the new setup leaves the
  // device listed and saved but marked closed.
  d->open = d->driver(d, kMPR_DRV_MSG_REOPEN, &d->setup) ? 1 : 0;
  _MPR_SAVE_SETUP(d->emulator);
}

// `size` is height, then width. It is raised to the minimum in place, so a resize message hands
// the corrected size back to the view.
void layout_monitor(QX_WINDOW *w, s16 *size) {
  size[0] = std::max(size[0], kMPR_MONITOR_MIN_HEIGHT);
  size[1] = std::max(size[1], kMPR_MONITOR_MIN_WIDTH);
  Rect r{0, 0, size[0], size[1]};
  QX_WIND_LAYOUT(w, &r, {3, 9, 12, 140, 0, 0, 2, 0, 1});
}

}  // namespace

// ---- tree texts and icons ----------------------------------------------------------------------

s16 MPR_MONITOR_ICON(u32 value, const void *data) {
  switch (value) {
    case kMPR_TREE_PLAYER:
    case kMPR_TREE_EMULATOR: {
      const auto *d = static_cast<const MPR_DEV *>(data);
      const u16 kind = d->setup.kind == kMPR_KIND_REMOTE_ALIAS ? d->desc.kind : d->setup.kind;
      for (const auto &row : kKindIcons)
        if (row.kind == kind) return row.icon;
      return kOtherDeviceIcon;
    }
    case kMPR_TREE_INFO: return kInfoIcon;
    case kMPR_TREE_CLIP:
    case kMPR_TREE_RECORD_CLIP: return kClipIcon;
    case kMPR_TREE_USER: return kUserIcon;
    default: return kRootIcon;
  }
}

void MPR_MONITOR_TEXT(u32 value, const void *data, StringPtr out) {
  // An unknown value leaves this empty counted string, so the caller can draw the result without a
  // check.
  out[0] = 0;
  switch (value) {
    case kMPR_TREE_PLAYERS: STR_C2P("Media Players", out); break;
    case kMPR_TREE_EMULATORS: STR_C2P("Emulators", out); break;
    case kMPR_TREE_PLAYER: player_text(static_cast<const MPR_DEV *>(data), out); break;
    case kMPR_TREE_EMULATOR: emulator_text(static_cast<const MPR_DEV *>(data), out); break;
    case kMPR_TREE_INFO: {
      const auto *d = static_cast<const MPR_DEV *>(data);
      field(out, d->desc.info, sizeof d->desc.info);
      break;
    }
    case kMPR_TREE_CLIP:
    case kMPR_TREE_RECORD_CLIP: {
      const auto *c = static_cast<const MPR_OPEN_CLIP *>(data);
      field(out, c->spec.name, sizeof c->spec.name);
      break;
    }
    case kMPR_TREE_USER: {
      const auto *s = static_cast<const MPR_SUBSCRIBER *>(data);
      field(out, s->name, sizeof s->name);
      break;
    }
    default: break;
  }
}

// ---- the monitor window ------------------------------------------------------------------------

bool _MPR_MONITOR_CONTROL(u32 id, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                          MPR_COMPLETION completion, void *context, void *) {
  return MPR_CONTROL(id, command, clipRef, data, when, completion, context);
}

// Throws all rows away and builds them again from the registry, so item pointers held from before
// are no longer valid. It does nothing while the window or the registry is absent, which lets
// callers use it without asking first.
void MPR_MONITOR_REBUILD() {
  MPR_MONITOR *m = gMPR_MONITOR;
  if (!m || !m->tree || !gMPRSYS) return;
  N_TV_DELETE_ALL(m->tree, 0);
  N_TV_ITEM *players = add(m->tree, nullptr, nullptr, kMPR_TREE_PLAYERS);
  N_TV_ITEM *emulators = add(m->tree, nullptr, nullptr, kMPR_TREE_EMULATORS);
  for (MPR_DEV *d : gMPRSYS->players) add_device(m->tree, players, d, kMPR_TREE_PLAYER);
  for (MPR_DEV *d : gMPRSYS->emulators) add_device(m->tree, emulators, d, kMPR_TREE_EMULATOR);
  for (N_TV_ITEM *root : {players, emulators}) {
    // The roots are new items after each rebuild, so they have to be set open again or the lists
    // would be folded away.
    u8 open = 1;
    if (root) N_TV_SET_ITEM_PROPERTY(m->tree, root, kN_TV_ITEM_OPENED, &open, 0);
  }
  N_TV_BUILD_ARRAY(m->tree);
  N_TV_DRAW(m->tree);
}

s32 _MPR_MONITOR_TV(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *data, void *p1, void *p2, void *p3, void *) {
  MPR_MONITOR *m = gMPR_MONITOR;
  if (!m || !item) return 0;
  switch (message) {
    case kN_TV_MSG_DRAW_ICON: {
      const s16 id = MPR_MONITOR_ICON(item->value, data);
      *static_cast<u16 *>(p3) = m->iconIndex[id - kMPR_ICON_FIRST];
      return 1;
    }
    case kN_TV_MSG_DRAW_CELL: {
      if (p3 && *static_cast<const s16 *>(p3) != 0) return 0;  // one column
      Str255 text;
      MPR_MONITOR_TEXT(item->value, data, text);
      DRW_STRING(N_RV_GET_GDI(&tv->rv), text);
      (void)p1;
      (void)p2;
      return 1;
    }
    case kN_TV_MSG_SELECTION_CHANGED:
      select_item(m, item);
      return 0;
    case kN_TV_MSG_BUTTON4:
      // The add button works on the two root rows, and the selected root decides whether a player
      // or an emulator is made.
      if (item->value == kMPR_TREE_PLAYERS || item->value == kMPR_TREE_EMULATORS) {
        new_device(item->value == kMPR_TREE_EMULATORS);
        MPR_MONITOR_REBUILD();
      }
      return 0;
    case kN_TV_MSG_DELETE_REQUEST:
      return delete_request(item);
    case kN_TV_MSG_ITEM_DROPPED: {
      auto *target = static_cast<N_TV_ITEM *>(p1);
      // Only an emulator dropped on a player attaches. The tests on both values come first,
      // because they make the casts to MPR_DEV valid.
      if (item->value == kMPR_TREE_EMULATOR && target && target->value == kMPR_TREE_PLAYER &&
          MPR_ATTACH_EMU2PLAYER(static_cast<MPR_DEV *>(data)->setup.deviceId,
                                static_cast<MPR_DEV *>(target->data)->setup.deviceId)) {
        QX_STDDLG_ALERT(QXP("Emulator attached"), 0, 0, 0);
        MPR_MONITOR_REBUILD();
      }
      return 0;
    }
    case kN_TV_MSG_CONTEXT_SETUP:
      *static_cast<u32 *>(p1) = item->value == kMPR_TREE_INFO ? 128 : is_device(item->value) || device_of(item) ? 192 : 0;
      return 1;
    case kN_TV_MSG_OPEN:
    case kN_TV_MSG_DOUBLE_CLICK:
      open_item(item);
      // Last on purpose: the rebuild deletes the item that open_item has just used. It also runs
      // after a cancelled dialog, which costs no more than a redraw.
      MPR_MONITOR_REBUILD();
      return 0;
    default:
      (void)tv;
      return 0;
  }
}

s32 _MPR_MONITOR(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *) {
  MPR_MONITOR *m = gMPR_MONITOR;
  switch (message) {
    case kQX_WIND_MSG_OPEN: {
      if (!m) return 0;
      Str63 title;
      STR_C2P("Devices", title);
      m->tree = N_TV_NEW(w, kTreeElement, title, 16, 18, _MPR_MONITOR_TV,
                         kN_TV_FLAG_HSCROLL | kN_TV_FLAG_BUTTON4 | kN_TV_FLAG_DELETE | 0x20 |
                             kN_TV_FLAG_COLUMN_LINES | kN_TV_FLAG_PANE_STYLE,
                         m);
      // Fills the map from icon id to the tree's own index, which the draw message reads. It has
      // to be complete before the first draw.
      for (s16 i = 0; i < kMPR_ICON_COUNT; ++i) N_TV_ADD_ICON(m->tree, s16(kMPR_ICON_FIRST + i), 16, 16, &m->iconIndex[i]);
      m->pane = MPR_PANE_NEW(w, kPaneElement, 0, QXP("MPR Controller"), 0);
      return 0;
    }
    case kQX_WIND_MSG_RESIZE:
      if (ptr) layout_monitor(w, static_cast<s16 *>(ptr));
      return 0;  // the view takes the size handed back
    case kQX_WIND_MSG_CLOSED:
      if (m) {
        // With the pointer cleared, a rebuild requested after the window has closed returns at
        // once instead of using a dead tree.
        m->tree = nullptr;  // its page went with the window's panes
        MPR_PANE_KILL(&m->pane);
      }
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

// Returns true at once while the monitor state exists. If the window cannot be made, the audio
// pane and the state are undone, so a later call starts afresh.
bool MPR_MONITOR_OPEN(bool variant) {
  if (gMPR_MONITOR) return true;
  gMPR_MONITOR = new MPR_MONITOR{};
  // Made first, so that the monitor window opens in front of it.
  gMPR_MONITOR->audio = MPR_PANE_NEW(nullptr, 0, kAudioOptions, QXP("Audio Controls"), kAudioKind);
  QX_WINDOW *w = QX_WIND_NEW_EXT(kMPR_MONITOR_WINDOW, variant ? kMonitorVariantKind : kMonitorKind, _MPR_MONITOR,
                                 gMPR_MONITOR, 0, nullptr, kMPR_MONITOR_ID);
  if (!w) {
    MPR_PANE_KILL(&gMPR_MONITOR->audio);
    delete gMPR_MONITOR;
    gMPR_MONITOR = nullptr;
    return false;
  }
  gMPR_MONITOR->window = w;
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  // Height first, as layout_monitor and the resize message expect; the view reports width first.
  s16 size[2] = {s16(height), s16(width)};
  layout_monitor(w, size);
  MPR_MONITOR_REBUILD();
  if (!variant) QX_WIND_SHOW_PREFERED(w);
  // Without a saved place the preferred show leaves a new window hidden.
  if (!QX_VIEW_IS_VISIBLE(w->view)) QX_WIND_SHOW(w);
  return true;
}

void MPR_MONITOR_CLOSE() {
  if (!gMPR_MONITOR) return;
  // The window goes before the state is freed, because its closed message still reaches into the
  // state to drop the tree and the pane. The existence checks cover a window or audio pane that
  // was closed earlier on its own.
  if (gMPR_MONITOR->window && QX_WIND_EXISTS(gMPR_MONITOR->window)) QX_WIND_KILL(gMPR_MONITOR->window);
  if (_MPR_PANE_EXISTS(gMPR_MONITOR->audio)) MPR_PANE_KILL(&gMPR_MONITOR->audio);
  delete gMPR_MONITOR;
  gMPR_MONITOR = nullptr;
}

// ---- the monitors window -----------------------------------------------------------------------

void MPR_MOWI_CELL(s16 windowWidth, u16 slot, Rect *label, Rect *display) {
  const s16 columns = std::max<s16>(1, s16(windowWidth / kCellWidth));
  const s16 left = s16((slot % columns) * kCellWidth + 4), top = s16((slot / columns) * kCellHeight + 8);
  const Rect cell{top, left, s16(top + 150), s16(left + 184)};
  if (label) *label = cell;
  // The display starts below the label's line, which would otherwise lie half under the picture.
  if (display)
    *display = Rect{s16(cell.top + kSlotLabelLine), s16(cell.left + 2), s16(cell.bottom - 2), s16(cell.right - 2)};
}

// Command-F sends the value 2 and Command-R the value 0 to the first player of kind 2, for its
// first open clip. Both keys count as handled even when no such player exists, so they do not
// travel on to the standard handler.
bool _MPR_MOWI_KEY(u16 key, bool command) {
  if (!command) return false;
  const bool full = key == 'F' || key == 'f', back = key == 'R' || key == 'r';
  if (!full && !back) return false;
  SYS_BEEP(1);
  MPR_DEV *target = nullptr;
  if (gMPRSYS)
    for (MPR_DEV *d : gMPRSYS->players)
      if (d->setup.kind == 2) {
        target = d;
        break;
      }
  if (!target) return true;
  auto *prop = mem_new_cleared<MPR_PROPERTY>();
  if (!prop) return true;
  prop->kind = FOURCC("FULL");
  prop->value[0] = full ? 2.0f : 0.0f;
  MPR_CONTROL(target->setup.deviceId, kMPR_CMD_SET_PROPERTIES, 0xFFFFFFFF, prop, nullptr, nullptr, nullptr);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&prop));
  return true;
}

namespace {

// Slot i owns two elements, the display at 2i + 1 and the label at 2i + 2: slot 0 has 1 and 2. The
// open message counts slots from 1 and so finds the same labels at 2i.
void lay_out_slots(QX_WINDOW *w, s16 width) {
  for (u16 i = 0; i < kMPR_MONITOR_SLOTS; ++i) {
    Rect label, display;
    MPR_MOWI_CELL(width, i, &label, &display);
    QX_ELEMENT_SETPOS_EXTENDED(w, s16(2 * i + 2), &label, 0);
    QX_ELEMENT_SETPOS_EXTENDED(w, s16(2 * i + 1), &display, 0);
  }
}

// A proposed size (height, width) whose grow box would lie on a display: the bottom edge goes
// to the nearer side of that display's cell, so the box sits beside the pictures, not on one.
void keep_grow_box_off_displays(QX_WINDOW *w, s16 *size) {
  const Rect grow = QX_WIND_GROW_RECT(w);
  for (u16 i = 0; i < kMPR_MONITOR_SLOTS; ++i) {
    Rect cell, display, common;
    MPR_MOWI_CELL(size[1], i, &cell, &display);
    if (!DRW_SECTRECT(&display, &grow, &common)) continue;
    // For slot 0 the display runs from 24 to 156. A height of 60 is 36 from the top and 96 from
    // the bottom, so it becomes 24; a height of 130 goes below the cell, to 158 plus the grow box.
    // At the exact middle, 90, it also goes below.
    const bool nearer_top = size[0] - display.top < display.bottom - size[0];
    size[0] = nearer_top ? display.top : s16(cell.bottom + kQX_VIEW_GROW_SIZE);
    // One correction is enough; the remaining slots are not compared with the new height.
    return;
  }
}

}  // namespace

s32 _MPR_MOWI_WIND(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *) {
  switch (message) {
    case kQX_WIND_MSG_OPEN: {
      for (u16 i = 1; i <= kMPR_MONITOR_SLOTS; ++i) {
        Str255 label;
        STR_C2P("Moni ", label);
        STR_ADD_NUM(label, i);
        _QX_ELEMENT_SETTEXT(w, s16(2 * i), label);
      }
      // The slots stand in their cells from the start, not only after a resize.
      u16 width = 0, height = 0;
      QX_VIEW_GET_SIZE(w->view, &width, &height);
      lay_out_slots(w, s16(width));
      return 0;
    }
    case kQX_WIND_MSG_RESIZE:
      if (!ptr) return 0;
      keep_grow_box_off_displays(w, static_cast<s16 *>(ptr));
      // The slots depend on the width alone, so the height changed just above does not move them.
      lay_out_slots(w, static_cast<s16 *>(ptr)[1]);
      return 0;  // the view takes the size handed back
    case kQX_WIND_MSG_KEY:
      if (_MPR_MOWI_KEY(u16(p2), (QX_CORE_GET_MODKEYS() & kQX_MOD_COMMAND) != 0)) return 1;
      break;
    case kQX_WIND_MSG_CLOSED:
      // Cleared here so that a window closed by the user can be opened again by MPR_MOWI_OPEN.
      gMPR_MOWI = nullptr;
      return 0;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

bool MPR_MOWI_OPEN() {
  if (gMPR_MOWI) return true;
  gMPR_MOWI = QX_WIND_NEW_EXT(kMPR_MONITORS_WINDOW, kMonitorsKind, _MPR_MOWI_WIND, nullptr, 0, nullptr, 0);
  if (!gMPR_MOWI) return false;
  Str255 title;
  STR_C2P("MPR Monitors", title);
  QX_WIND_SET_PROPERTY(gMPR_MOWI, kQX_WIND_PROP_TITLE, 0, title);
  QX_WIND_SHOW_PREFERED(gMPR_MOWI);
  if (!QX_VIEW_IS_VISIBLE(gMPR_MOWI->view)) QX_WIND_SHOW(gMPR_MOWI);
  return true;
}

void MPR_MOWI_CLOSE() {
  if (gMPR_MOWI && QX_WIND_EXISTS(gMPR_MOWI)) QX_WIND_KILL(gMPR_MOWI);
  gMPR_MOWI = nullptr;
}

// ---- the device settings dialog ------------------------------------------------------------------

u16 MPR_KIND_TO_ITEM(u16 kind) {
  for (const auto &row : kKindItems)
    if (row.kind == kind) return row.item;
  return 0;
}

u16 MPR_ITEM_TO_KIND(u16 item) {
  for (const auto &row : kKindItems)
    if (row.item == item) return row.kind;
  return 0;
}

// Holds the dialog's rules without touching a window: it works on the form's arrays, which are
// indexed by element number, and on the setup. Opening loads the form, element 1 writes it back
// and sets result 1, element 2 sets result 2. The return is 1 for a message it handled and 0
// otherwise.
s32 _MPR_EDIT_PREFS_HOOK(MPR_PREFS_FORM *f, s16 message, s16 element) {
  MPR_DEV_SETUP *s = f->setup;
  const bool existing = f->dev != nullptr;
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      STR_SLOT_COPY(f->name, sizeof f->name, s->name);
      f->value[kMPR_PREFS_KIND] = MPR_KIND_TO_ITEM(s->kind);
      // The kind can be chosen for a new device only; confirming also ignores the menu for an
      // existing one.
      f->enabled[kMPR_PREFS_KIND] = !existing;
      for (const auto &row : kPrefsFlags) {
        f->value[row.element] = (s->flags & row.flag) ? 1 : 0;
        f->enabled[row.element] = 1;
      }
      // This option can be chosen only while the pane option is on; the hit branch below repeats
      // the rule when that box changes. Its value is kept while it is disabled.
      f->enabled[kMPR_PREFS_MONITOR_ONLY] = f->value[kMPR_PREFS_PANE];
      f->enabled[kMPR_PREFS_SIMULATION] = existing && s->kind != 14;
      f->enabled[kMPR_PREFS_DEVICE] = existing;
      for (size_t i = 0; i < 14; ++i) {
        f->latency[i] = s->latency[i];
        f->enabled[kMPR_PREFS_LATENCY[i]] = existing;
      }
      f->enabled[kMPR_PREFS_NAME] = 1;
      return 1;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (element == kMPR_PREFS_PANE) {
        f->enabled[kMPR_PREFS_MONITOR_ONLY] = f->value[kMPR_PREFS_PANE] ? 1 : 0;
      } else if (element == kMPR_PREFS_DEVICE && existing && f->dev->driver) {
        // The driver is given the dialog's working copy, not the device's setup, so what it writes
        // there is dropped when the dialog is cancelled.
        f->dev->driver(f->dev, kMPR_DRV_MSG_CONFIGURE, s);
      } else if (element == 1) {
        STR_SLOT_COPY(s->name, sizeof s->name, f->name);
        // Changes just the bits in the table; other flags of the setup pass through the dialog
        // unchanged.
        for (const auto &row : kPrefsFlags) s->flags = f->value[row.element] ? (s->flags | row.flag) : (s->flags & ~row.flag);
        for (size_t i = 0; i < 14; ++i) s->latency[i] = f->latency[i];
        if (!existing) {
          if (const u16 kind = MPR_ITEM_TO_KIND(f->value[kMPR_PREFS_KIND])) s->kind = kind;
        }
        f->result = 1;
      } else if (element == 2) {
        f->result = 2;
      } else {
        return 0;
      }
      return 1;
    default:
      return 0;
  }
}

void MPR_SET_PREFS_RUNNER(MPR_PREFS_RUNNER runner) { gRunner = runner; }

// Edits a copy and writes it back only when the runner answers 1, so on false the caller's setup
// is as it was. For an existing device the new name also goes into its description.
bool _MPR_EDIT_PREFS(MPR_DEV_SETUP *setup, MPR_DEV *dev) {
  if (!setup || !gRunner) return false;
  MPR_DEV_SETUP edited = *setup;
  MPR_PREFS_FORM form{};
  form.setup = &edited;
  form.dev = dev;
  if (gRunner(&form) != 1) return false;
  // Compared before the copy is written back, since afterwards both sides would be equal. The
  // exclusive or leaves the bit set only if it differs between the two.
  const bool simulationChanged = (edited.flags ^ setup->flags) & kMPR_SETUP_SIMULATION;
  *setup = edited;
  if (dev) {
    STR_SLOT_COPY(dev->desc.name, sizeof dev->desc.name, edited.name);
    if (simulationChanged) QX_STDDLG_ALERT(QXP("Please re-launch to change Simulation mode..."), 0, 0, 0);
  }
  return true;
}

// ---- the settings dialog's window ------------------------------------------------------------------

namespace {

// The index is shared with the setup's latency array and kMPR_PREFS_LATENCY: entry 9, "Preroll",
// labels latency[9]. A reordering has to be made in all of them.
const char *const kLatencyLabels[14] = {
    "Open Play Duration", "Open Record Duration", "Timed Play Latency", "Timed Still Latency", "Play Latency",
    "Search Duration",    "Still Latency",        "Rec Start Latency",  "Rec Stop Latency",    "Preroll",
    "Postroll",           "File Available Delay", "File Update Interval", "Record TC Latency",
};
constexpr u16 kNameLength = 63;

bool is_check(s16 e) {
  return std::any_of(std::begin(kPrefsFlags), std::end(kPrefsFlags), [e](const auto &row) { return row.element == e; });
}

void show_prefs(QX_WINDOW *w, const MPR_PREFS_FORM *f) {
  for (const auto &row : kPrefsFlags) QX_ELEMENT_SETVAL(w, row.element, f->value[row.element]);
  // Starts at 3 so that the confirm and cancel elements, 1 and 2, keep their state. The form
  // starts zeroed, so an element the open step does not enable is shown disabled.
  for (s16 e = 3; e < kMPR_PREFS_ELEMENTS; ++e) QX_ELEMENT_SETSTATE(w, e, f->enabled[e]);
}

// Turns plain elements into text fields, a popup and timecode fields, and fills them from the
// form. The form must therefore be loaded first, and the states are set afterwards by show_prefs.
void build_prefs(QX_WINDOW *w, MPR_PREFS_FORM *f) {
  Str255 title;
  STR_C2P("Device Name", title);
  N_TN_INIT(nullptr, w, kMPR_PREFS_NAME, title, kN_TN_TYPE_TEXT, 0, nullptr, nullptr, 0, 0, kNameLength);
  Str255 name;
  STR_SLOT_COPY(name, sizeof f->name, f->name);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kMPR_PREFS_NAME, kQX_VALTYPE_PSTRING, name);
  _MPR_GUI_MAKE_POPUP(w, kMPR_PREFS_KIND, kMPR_KIND_MENU);
  // The element's kind is checked before the cast, because its widget is a popup only if the popup
  // was really made.
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(kMPR_PREFS_KIND)); e && e->kind == kQX_ELEM_KIND_POPUP)
    N_PU_SETVAL(static_cast<N_POPUP *>(e->widget), f->value[kMPR_PREFS_KIND]);
  for (size_t i = 0; i < 14; ++i) {
    STR_C2P(kLatencyLabels[i], title);
    N_TN_INIT(nullptr, w, kMPR_PREFS_LATENCY[i], title, kN_TN_TYPE_SMPTE, 0, nullptr, nullptr, 0, 0, 0);
    QX_ELEMENT_SETVAL_BY_TYPE(w, kMPR_PREFS_LATENCY[i], kQX_VALTYPE_TIMECODE, &f->latency[i]);
  }
  QX_WIND_ADD_FOCUS(w, kMPR_PREFS_NAME);
  for (s16 e : kMPR_PREFS_LATENCY) QX_WIND_ADD_FOCUS(w, e);
}

// Collects what the form does not follow while the dialog is open: name, kind and latencies. The
// check boxes are missing here because each click already stores its value.
void read_prefs(QX_WINDOW *w, MPR_PREFS_FORM *f) {
  char text[256] = {};
  N_TN_CSTRING_OUT out{text, sizeof text, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kMPR_PREFS_NAME, kQX_VALTYPE_CSTRING, &out);
  STR_SLOT_COPYC(f->name, sizeof f->name, text);
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(kMPR_PREFS_KIND)); e && e->kind == kQX_ELEM_KIND_POPUP)
    f->value[kMPR_PREFS_KIND] = N_PU_GETVAL(static_cast<N_POPUP *>(e->widget));
  for (size_t i = 0; i < 14; ++i) QX_ELEMENT_GETVAL_BY_TYPE(w, kMPR_PREFS_LATENCY[i], kQX_VALTYPE_TIMECODE, &f->latency[i]);
}

s32 prefs_window_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *f = static_cast<MPR_PREFS_FORM *>(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_OPEN, 0);
      build_prefs(w, f);
      show_prefs(w, f);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == 1 || index == 2) {
        // Must come before the hook, which copies the form into the setup. Cancelling skips it, as
        // nothing from the fields is wanted then.
        if (index == 1) read_prefs(w, f);
        _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, index);
        if (f->result) QX_DLG_DONE(w, f->result);
        return 1;
      }
      if (is_check(index)) {
        QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);  // the box flips
        f->value[index] = QX_ELEMENT_GETVAL(w, index) ? 1 : 0;
        _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, index);
        // One box can enable or disable another, so all values and states are shown again, not
        // just the one clicked.
        show_prefs(w, f);
        return 1;
      }
      if (index == kMPR_PREFS_DEVICE) {
        _MPR_EDIT_PREFS_HOOK(f, kQX_WIND_MSG_ELEMENT_HIT, index);
        return 1;
      }
      break;
    case kQX_WIND_MSG_CLOSE:
      // Closing the window counts as cancelling.
      f->result = 2;
      QX_DLG_DONE(w, 2);
      return 1;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

}  // namespace

s16 _MPR_PREFS_RUN_DIALOG(MPR_PREFS_FORM *form) {
  QX_DLG_DO(u16(kMPR_PREFS_DIALOG), 16, prefs_window_hook, form);
  // Anything but a confirmed form becomes 2, including the zero left when the dialog ends without
  // setting a result, so the caller writes nothing back.
  return form->result == 1 ? 1 : 2;
}
