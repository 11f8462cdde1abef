// Device panes around their page: their own windows, the window messages they send, the
// context menus, the record dialog, the device server's settings and files dropped on Load.
#include <algorithm>
#include <cstring>
#include <string>

#include "cls_dlgs.h"
#include "cls_server.h"
#include "mpr_gui.h"
#include "mpr_pane.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_dirs.h"
#include "qx_drag.h"
#include "qx_elems.h"
#include "qx_fs_object.h"
#include "qx_menus.h"
#include "qx_ntext.h"
#include "qx_pane.h"
#include "qx_ppanel.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// The masks belong to three different words of the description: the kCap bits are tested in
// desc.capabilities, the kClip bits in desc.clipHandling and kFeatureProperties in desc.features.
// Equal or neighbouring values across these groups therefore do not clash.
enum : u32 {  // description bits the menus and dialogs read
  kCapSlider = 0x4,
  kCapPosition = 0x400,
  kClipRecord = 0x1,       // clip handling: the device records
  kClipRecordClips = 0x4,  // ... into clips it opens
  kClipRecordFile = 0x8,   // ... named as files
  kFeatureProperties = 0x40,
};

// The numbers are shared by the extras menu and by the dialog's elements. record_hook loops from
// kExtraOpenRecord to kExtraCloseRecord, so 1 to 4 must stay without a gap. 6 means Properties in
// the menu but Cancel in the dialog, which is why record_hook must not hand a 6 to extra().
enum : s16 {  // items of the extras menu and the record dialog
  kExtraOpenRecord = 1,
  kExtraRecordOn = 2,
  kExtraRecordOff = 3,
  kExtraCloseRecord = 4,
  kExtraProperties = 6,
  kRecordCancel = 6,
};

// Display mode numbers equal the LCD menu's item numbers. Mode 2 is greyed out by the setup and
// refused again when an item is picked.
constexpr s16 kDisplayModes = 6, kDeviceTimecodeMode = 2;

// Passes no start condition and gives the pane as the context of the shared completion routine.
// Callers opening a new clip pass a clipRef of 0, because there is no clip to name yet.
bool send(MPR_PANE *p, u16 command, const void *data, u32 clipRef) {
  return _MPR_PANE_CONTROL(p, command, clipRef, data, nullptr, _MPR_PANE_CONTROL_COMPLETION, p);
}

// The record commands act on the open record clip, else on the selected clip.
u32 record_clip(const MPR_PANE *p) { return p->status.recordCount ? p->status.record.clipRef : p->clipRef; }

// The one rule for menu, dialog and extra(), so what is shown enabled and what is carried out
// cannot drift apart. With clipHandling 0x1, Record On and Off are allowed but opening and closing
// a clip are not; 0x5 allows all four.
bool extra_allowed(const MPR_PANE *p, s16 item) {
  const u32 h = p->desc.clipHandling;
  switch (item) {
    case kExtraOpenRecord:
    case kExtraCloseRecord: return (h & kClipRecord) && (h & kClipRecordClips);
    case kExtraRecordOn:
    case kExtraRecordOff: return h & kClipRecord;
    case kExtraProperties: return p->desc.features & kFeatureProperties;
    default: return false;
  }
}

// Tests the item again although menu and dialog grey it out: the dialog sets its element states
// once, on opening, while the pane's description can change later. Opening from here passes no
// maximum duration; the dialog calls the open routine itself to add one.
void extra(MPR_PANE *p, s16 item) {
  if (!extra_allowed(p, item)) return;
  switch (item) {
    case kExtraOpenRecord: _MPR_PANE_OPEN_RECORD_CLIP(p, nullptr); break;
    case kExtraRecordOn: send(p, kMPR_CMD_RECORD_ON, nullptr, record_clip(p)); break;
    case kExtraRecordOff: send(p, kMPR_CMD_RECORD_OFF, nullptr, record_clip(p)); break;
    case kExtraCloseRecord: send(p, kMPR_CMD_CLOSE_RECORD, nullptr, record_clip(p)); break;
    case kExtraProperties: send(p, kMPR_CMD_GET_PROPERTIES, nullptr, p->clipRef); break;
    default: break;
  }
}

// Clamps the reported count to the length of status.play, so a device reporting more open clips
// than there are slots cannot lead the Load menu past the array.
u16 open_play_clips(const MPR_PANE *p) { return std::min<u16>(p->status.playCount, kMPR_STATUS_PLAY_CLIPS); }

// Null when the pane sits in no QX_PANE; callers must test the result before using its elements.
QX_WINDOW *page_of(const MPR_PANE *p) { return p->qxPane ? QX_PANE_GET_SELECTED_WIND(p->qxPane) : nullptr; }

void log_line(const char *text, s32 code, const char *where) { _MPR_LOG(text, code, QXP(where), "MPR", 0, 0); }

// The file of one dropped item, read only when the item holds what it says.
bool dropped_file(const QX_DROP_ITEM &it, QX_DROP_FILE *out) {
  // The item has to be a whole number of QX_DROP_FILE records with the exact flag. A list of three
  // records passes, but the first one alone is copied out; a list of one and a half records is
  // logged and refused.
  if (it.flavor == kQX_FLAVOR_HFS) {
    if (it.flags != kQX_DROP_DATA_FILES || !it.data || it.size < sizeof(QX_DROP_FILE) ||
        it.size % sizeof(QX_DROP_FILE) != 0) {
      log_line("Dropped file list of wrong size ignored", s32(it.size), "MPR Pane Load");
      return false;
    }
    std::memcpy(static_cast<void *>(out), it.data, sizeof *out);
    return true;
  }
  // The URL text need not end in a zero. It is cut at the first zero before line ends are
  // stripped, so a text ending in "\r\n\0" loses all three characters; in the other order the zero
  // would shield the line end.
  if (it.flavor == kQX_FLAVOR_FILE_URL && it.data && it.size) {
    std::string url(static_cast<const char *>(it.data), it.size);
    url.erase(std::find(url.begin(), url.end(), '\0'), url.end());
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    return QX_DRAG_FILE_FROM_URL(url, out);
  }
  return false;
}

// ---- the record dialog ----------------------------------------------------------------------

struct RecordForm {
  // A plain pointer that does not keep the pane alive. The pane can be killed while the dialog is
  // up, so record_hook asks _MPR_PANE_EXISTS before acting on a hit.
  MPR_PANE *pane;
};

// Starts from zero, which _MPR_PANE_OPEN_RECORD_CLIP takes as no limit, should the element deliver
// no value.
SMPTE_TIME max_duration(QX_WINDOW *w) {
  SMPTE_TIME t{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kMPR_RECORD_MAX_DURATION, kQX_VALTYPE_TIMECODE, &t);
  return t;
}

s32 record_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *data) {
  auto *f = static_cast<RecordForm *>(data);
  switch (message) {
    // Turns the plain element into a timecode field, sets it to zero for "no limit" and gives it
    // the focus. The record items are then enabled by the pane's abilities as they are at this
    // moment.
    case kQX_WIND_MSG_OPEN: {
      N_TN_INIT(nullptr, w, kMPR_RECORD_MAX_DURATION, QXP("Max Duration"), kN_TN_TYPE_SMPTE, 0, nullptr, nullptr, 0,
                0, 0);
      SMPTE_TIME none{};
      QX_ELEMENT_SETVAL_BY_TYPE(w, kMPR_RECORD_MAX_DURATION, kQX_VALTYPE_TIMECODE, &none);
      QX_WIND_ADD_FOCUS(w, kMPR_RECORD_MAX_DURATION);
      for (s16 item = kExtraOpenRecord; item <= kExtraCloseRecord; ++item)
        QX_ELEMENT_SETSTATE(w, item, extra_allowed(f->pane, item) ? 1 : 0);
      return 0;
    }
    case kQX_WIND_MSG_ELEMENT_HIT:
      // Comes before the switch because the cases below use the pane. A vanished pane ends the
      // dialog as a cancel.
      if (!_MPR_PANE_EXISTS(f->pane)) {
        QX_DLG_DONE(w, kRecordCancel);
        return 1;
      }
      switch (index) {
        case kExtraOpenRecord: {
          // The duration is read at the click, so the last typed value counts. The dialog stays
          // open afterwards, letting the user go on to Record On and Off for the clip just opened.
          const SMPTE_TIME most = max_duration(w);
          _MPR_PANE_OPEN_RECORD_CLIP(f->pane, &most);
          return 1;
        }
        case kExtraRecordOn:
        case kExtraRecordOff:
          extra(f->pane, index);
          return 1;
        // The one record item that also ends the dialog, with 4 as its result; the close command
        // is sent first, while the pane is known to exist.
        case kExtraCloseRecord:
          extra(f->pane, index);
          QX_DLG_DONE(w, index);
          return 1;
        case kRecordCancel:
          QX_DLG_DONE(w, kRecordCancel);
          return 1;
        default:
          break;
      }
      break;
    case kQX_WIND_MSG_CLOSE:
      QX_DLG_DONE(w, kRecordCancel);
      return 1;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

}  // namespace

// ---- own windows ----------------------------------------------------------------------------------

bool _MPR_PANE_MAKE_WINDOW(MPR_PANE *p, u32 windowKind) {
  // The audio option chooses another window resource. A windowKind of 0 stands for the default
  // kind.
  const bool audio = p->options & kMPR_PANE_AUDIO;
  QX_WINDOW *w = QX_WIND_NEW_EXT(u16(audio ? kMPR_PANE_AUDIO_WINDOW : kMPR_PANE_WINDOW),
                                 windowKind ? windowKind : kMPR_PANE_WINDOW_KIND, _MPR_PANE_CONTAINER_HOOK, p, 0,
                                 nullptr, kMPR_PANE_WINDOW_ID);
  if (!w) return false;
  // Stored before the window is shown, because the container hook compares it with the closing
  // window to decide whether the pane has to die with it.
  p->ownWindow = w;
  QX_WIND_SHOW_PREFERED(w);
  // Without a saved place the preferred show leaves a new window hidden.
  if (!QX_VIEW_IS_VISIBLE(w->view)) QX_WIND_SHOW(w);
  return true;
}

s32 _MPR_PANE_CONTAINER_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                             void *data) {
  auto *p = static_cast<MPR_PANE *>(data);
  if (message == kQX_WIND_MSG_CLOSE) {  // the standard handling would only hide it
    QX_WIND_KILL(w);
    return 1;
  }
  // Existence is tested first, as p may already be a dangling pointer here. ownWindow is cleared
  // before the kill so that MPR_PANE_KILL does not find a window that is already closing.
  if (message == kQX_WIND_MSG_CLOSED) {
    // Closing the window kills its pane; a pane being killed has let go of it already.
    if (_MPR_PANE_EXISTS(p) && p->ownWindow == w) {
      p->ownWindow = nullptr;
      MPR_PANE_KILL(&p);
    }
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// ---- what the pane tells other windows -------------------------------------------------------------

void _MPR_PANE_TELL_WINDOWS(MPR_PANE *p, s16 element) {
  // Both events carry this one record, so listeners to the second see the time and device of the
  // hit itself, even if handling the first moved the pane on.
  MPR_PANE_WINDOW_MSG m{.time = p->lcd, .element = u16(element), .deviceId = p->deviceId};
  QX_WIND_SEND_EVENT(kMPR_PANE_MSG_HIT, element, 0, &m, 1, 0);
  // 0 means that no second event follows. A mark event needs a set LCD time, since the time is
  // what it delivers; the goto events do not depend on it.
  s16 own = 0;
  switch (element) {
    case kMPR_PANE_MARK_IN: own = SMPTE_IS_UNSET(p->lcd) ? 0 : kMPR_PANE_MSG_MARK_IN; break;
    case kMPR_PANE_MARK_OUT: own = SMPTE_IS_UNSET(p->lcd) ? 0 : kMPR_PANE_MSG_MARK_OUT; break;
    case kMPR_PANE_GOTO_IN: own = kMPR_PANE_MSG_GOTO_IN; break;
    case kMPR_PANE_GOTO_OUT: own = kMPR_PANE_MSG_GOTO_OUT; break;
    default: break;
  }
  if (own && _MPR_PANE_EXISTS(p)) QX_WIND_SEND_EVENT(own, element, 0, &m, 1, 0);
}

// ---- context menus ---------------------------------------------------------------------------------

void _MPR_PANE_CONTEXT_SETUP(MPR_PANE *p, s16 element, QX_MENU *menu) {
  if (!p || !menu) return;
  switch (element) {
    case kMPR_PANE_SLIDER:
      // Items 1 to 3 stand directly for shuttle modes 1 to 3. The first two depend on the device's
      // capabilities, while the enabling of item 3 is left as the menu has it.
      for (s16 item = 1; item <= 3; ++item) QX_MENU_SET_ITEM_CHECK(menu, item, p->shuttleMode == item);
      QX_MENU_SET_ITEM_ENABLE(menu, 1, (p->desc.capabilities & kCapSlider) ? 1 : 0);
      QX_MENU_SET_ITEM_ENABLE(menu, 2, (p->desc.capabilities & kCapPosition) ? 1 : 0);
      break;
    case kMPR_PANE_LCD:
      for (s16 item = 1; item <= kDisplayModes; ++item) QX_MENU_SET_ITEM_CHECK(menu, item, p->displayMode == item);
      QX_MENU_SET_ITEM_ENABLE(menu, kDeviceTimecodeMode, 0);
      break;
    case kMPR_PANE_STEP_BACK:
    case kMPR_PANE_STEP_FORWARD:
      // Item n stands for kMPR_PANE_STEP_SIZES[n - 1], here and in _MPR_PANE_CONTEXT_ITEM, so
      // reordering the table reorders the menu's meaning.
      for (s16 item = 1; item <= s16(std::size(kMPR_PANE_STEP_SIZES)); ++item)
        QX_MENU_SET_ITEM_CHECK(menu, item, kMPR_PANE_STEP_SIZES[item - 1] == p->stepSize);
      break;
    case kMPR_PANE_LOAD:
      // The list is rebuilt from the current status, with item i + 1 for play[i]. A clip without a
      // name still gets an item, because skipping it would shift the numbers that
      // _MPR_PANE_CONTEXT_ITEM turns back into slots.
      QX_MENU_DEL_ITEMS(menu);
      for (u16 i = 0; i < open_play_clips(p); ++i) {
        Str255 name;
        STR_SLOT_COPY(name, sizeof p->status.play[i].name, p->status.play[i].name);
        if (!name[0]) STR_C2P("No Name", name);
        QX_MENU_APPEND_ITEM(menu, name, 0, 0);
        QX_MENU_SET_ITEM_CHECK(menu, s16(i + 1), p->status.play[i].clipRef == p->clipRef);
      }
      break;
    case kMPR_PANE_EXTRAS:
      for (s16 item : {kExtraOpenRecord, kExtraRecordOn, kExtraRecordOff, kExtraCloseRecord, kExtraProperties})
        QX_MENU_SET_ITEM_ENABLE(menu, item, extra_allowed(p, item) ? 1 : 0);
      break;
    default:
      break;
  }
}

// Counterpart of _MPR_PANE_CONTEXT_SETUP; items below 1 mean that nothing was picked.
void _MPR_PANE_CONTEXT_ITEM(MPR_PANE *p, s16 element, s16 item) {
  if (!p || item < 1) return;
  switch (element) {
    case kMPR_PANE_SLIDER: _MPR_PANE_SET_SHUTTLE_MODE(p, u8(item)); break;
    case kMPR_PANE_LCD:
      if (item <= kDisplayModes && item != kDeviceTimecodeMode) {
        p->displayMode = item;
        p->redraw = 1;
      }
      break;
    case kMPR_PANE_STEP_BACK:
    case kMPR_PANE_STEP_FORWARD:
      if (item <= s16(std::size(kMPR_PANE_STEP_SIZES))) _MPR_PANE_SET_STEP_SIZE(p, kMPR_PANE_STEP_SIZES[item - 1]);
      break;
    case kMPR_PANE_LOAD:
      // Checked against the count as it is now, not as it was when the menu was built. If three
      // clips were listed and two are left, picking item 3 does nothing.
      if (item <= open_play_clips(p)) MPR_PANE_SELECT_CLIP(p, p->status.play[item - 1].clipRef);
      break;
    case kMPR_PANE_EXTRAS: extra(p, item); break;
    default: break;
  }
  _MPR_PANE_IDLE(p);
}

// ---- recording -------------------------------------------------------------------------------------

bool _MPR_PANE_OPEN_RECORD_CLIP(MPR_PANE *p, const SMPTE_TIME *maxDuration) {
  // A pane without a routine is turned away before the user is asked for a name.
  if (!p || !p->routine) return false;
  MPR_CLIPSPEC spec{};
  // Devices that record into files get a save dialog and a spec with name and URL; the others are
  // asked for a bare clip name. Cancelling either one, or entering an empty clip name, returns
  // false without sending a command.
  if (p->desc.clipHandling & kClipRecordFile) {
    FT_SPEC file{};
    STR_C2P("Untitled", file.name);
    if (!FT_SFSAVE(&file, QXP("Save As"))) return false;
    spec.flags = kMPR_CLIP_NAME | kMPR_CLIP_URL;
    STR_SLOT_COPY(spec.name, sizeof spec.name, file.name);
    char url[sizeof spec.url] = {};
    if (QX_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 0, sizeof url)) std::memcpy(spec.url, url, sizeof url);
  } else {
    Str255 name{};
    if (!QX_STDDLG_ASK_STRING(name, QXP("Enter Clipname:")) || !name[0]) return false;
    spec.flags = kMPR_CLIP_NAME2;
    STR_SLOT_COPY(spec.name, sizeof spec.name, name);
  }
  // The limit travels as an out point with no in point set. A null pointer or a duration of zero
  // frames leaves the selection flags clear, so the device receives no limit.
  if (maxDuration && SMPTE_TIME2FRAMES(*maxDuration) > 0) {
    spec.selection.flags |= kMPR_SEL_OUT;
    spec.selection.out = *maxDuration;
  }
  return send(p, kMPR_CMD_OPEN_RECORD, &spec, 0);
}

// The form lives on this stack frame and the hook gets its address, so the dialog has to be
// finished when QX_DLG_DO returns.
void _MPR_PANE_RECORD_DLG(MPR_PANE *p) {
  if (!p) return;
  RecordForm form{p};
  QX_DLG_DO(u16(kMPR_RECORD_DIALOG), 16, record_hook, &form);
}

// ---- the device server's settings ------------------------------------------------------------------

void _MPR_PANE_SERVER_SETTINGS(MPR_PANE *) {
  // The settings belong to the whole device system, so the pane is not used. The panel edits a
  // copy, which is written back and saved just when the panel returns 1. gMPRSYS is tested again
  // after the panel, because the system may have been shut down while it was open.
  if (!gMPRSYS) return;
  CLS_SERVER_SETUP setup = CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup);
  PP_PANELS *set = PP_INIT(0, 0, QXP("Server Settings:"));
  if (!set) return;
  PP_ADD_PANEL(set, QXP("Device Server"), kMPR_SERVER_PANEL, kMPR_SERVER_PANEL, CLS_SERVER_PREFS, &setup, kMPR_SERVER_PANEL_KEY);
  if (PP_HANDLE_PANEL(set) == 1 && gMPRSYS) {
    CLS_SERVER_SETUP_PUT(gMPRSYS->serverSetup, setup);
    _MPR_SAVE_SERVER_SETUP();
  }
  PP_KILL(set);
}

// ---- files dropped on Load -------------------------------------------------------------------------

void _MPR_PANE_UPDATE_DROP(MPR_PANE *p) {
  QX_WINDOW *page = p ? page_of(p) : nullptr;
  if (!page || (p->options & kMPR_PANE_AUDIO) || !QX_ELEMENT_FIND_BY_INDEX(page->elements, u16(kMPR_PANE_LOAD))) return;
  // Load accepts files if a device is chosen, the pane may control it and the device can open
  // files. Call this again when one of these changes, since the flavor stays on the element until
  // it is removed.
  const bool takes = p->deviceId && !(p->options & kMPR_PANE_MONITOR_ONLY) && (p->desc.capabilities & kMPR_CAP_FILES);
  if (takes)
    QX_DRAG_ADD_ELEMENT_FLAVOR(page, kMPR_PANE_LOAD, kQX_FLAVOR_HFS);
  else
    QX_DRAG_REMOVE_ELEMENT_FLAVOR(page, kMPR_PANE_LOAD, kQX_FLAVOR_HFS);
}

// Opens the first usable file and ignores the rest. Given a folder, a clip and another clip, the
// folder is skipped, the first clip is sent and the loop ends. The result is that of the send, or
// false when no item could be turned into a clip spec.
bool _MPR_PANE_DROP(MPR_PANE *p, const QX_DROP_ITEM *items, u16 count) {
  if (!p || !items || (p->options & kMPR_PANE_MONITOR_ONLY) || !(p->desc.capabilities & kMPR_CAP_FILES)) return false;
  for (u16 i = 0; i < count; ++i) {
    QX_DROP_FILE file{};
    if (!dropped_file(items[i], &file) || file.folder) continue;
    MPR_CLIPSPEC spec{};
    if (!MPR_FSPEC_TO_CLIPSPEC(&file.spec, &spec)) continue;
    return send(p, kMPR_CMD_OPEN_PLAY, &spec, 0);
  }
  return false;
}
