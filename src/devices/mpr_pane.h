// Device panes: a small control surface for one device (transport buttons, a shuttle slider, a
// timecode display with direct entry, clip loading, marks and recording) or, as an audio pane,
// its channel meters, monitor volume and mixdown selection.
//
// Model: a pane (MPR_PANE) is attached to one device at a time and sends its commands through
// the routine it was given (the device layer's MPR_CONTROL for the monitor window's panes).
// What the page decides lives here as element values: `value` and `enabled` by element number,
// the LCD's timecode and the entry digits; the element hits, slider moves, keys and idle passes
// reach the pane through the _MPR_PANE_* entries below, which a page's window hook calls (and
// tests call as the page would). Status and description updates come from the layer's
// broadcasts (MPR_PANE_UPDATE_*).
//
// HID actions: with option 0x2 and a title, a pane registers its 38 actions with the HID
// controller driver in one place (_MPR_PANE_HIFD_REGISTER) through MPR_PANE_SET_HID_PROCS,
// which the driver installs; until it has, no action is registered.
//
// Main thread only. Failures: alerts for a device in local mode, offline or without media,
// a beep for a refused command, completions with errors to the message centre ("[MPR] ...").
#pragma once

#include "mpr_main.h"
#include "qx_hooks.h"
#include "qx_mem.h"

struct QX_WINDOW;
struct QX_PANE;
struct QX_ELEMENT;

// The command routine: MPR_CONTROL's arguments plus the routine data.
using MPR_PANE_ROUTINE = bool (*)(u32 deviceId, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                                  MPR_COMPLETION completion, void *context, void *routineData);

enum : u32 {  // option flags
  kMPR_PANE_MONITOR_ONLY = 0x1,
  kMPR_PANE_HID = 0x2,
  kMPR_PANE_NO_TITLE = 0x4,
  kMPR_PANE_COMPACT = 0x8,  // implies 0x4
  kMPR_PANE_AUDIO = 0x20,
};

enum : s16 {  // elements of the control page
  kMPR_PANE_PLAY = 1,
  kMPR_PANE_STOP = 2,
  kMPR_PANE_TITLE = 3,
  kMPR_PANE_SLIDER = 4,
  kMPR_PANE_LOAD = 7,
  kMPR_PANE_EJECT = 8,
  kMPR_PANE_LCD = 10,
  kMPR_PANE_ABORT = 11,
  kMPR_PANE_STILL = 12,
  kMPR_PANE_REW = 13,
  kMPR_PANE_FFD = 14,
  kMPR_PANE_STEP_BACK = 15,
  kMPR_PANE_STEP_FORWARD = 16,
  kMPR_PANE_MARK_IN = 17,
  kMPR_PANE_MARK_OUT = 18,
  kMPR_PANE_SERVER = 19,
  kMPR_PANE_EXTRAS = 20,
  kMPR_PANE_ALARM = 21,
  kMPR_PANE_GOTO_IN = 22,
  kMPR_PANE_GOTO_OUT = 23,
  kMPR_PANE_ELEMENTS = 32,
};

enum : s16 {  // elements of the audio page
  kMPR_AUDIO_MUTE = 2,
  kMPR_AUDIO_VOLUME = 4,
  kMPR_AUDIO_METER_1 = 5,    // to 12
  kMPR_AUDIO_LEFT_FIRST = 13,   // mixdown selection, left: 13-20, bits 0x1-0x80
  kMPR_AUDIO_RIGHT_FIRST = 21,  // right: 21-28, bits 0x10000-0x800000
  kMPR_AUDIO_MIX_LEFT = 30,
  kMPR_AUDIO_MIX_RIGHT = 31,
};

constexpr u16 kMPR_CMD_EJECT = 22;
// The step sizes of the step buttons' menu, in frames.
constexpr s16 kMPR_PANE_STEP_SIZES[7] = {1, 2, 3, 4, 5, 10, 25};
constexpr u32 kMPR_PANE_ENTRY_DIGITS = 8;

struct MPR_PANE {
  MEM_LLD links;
  MPR_PANE_ROUTINE routine;
  void *routineData;
  u32 deviceId;  // 0 = detached
  u32 clipRef;   // selected clip
  u32 options;
  s16 displayMode;  // 1-6
  s16 stepSize;     // frames
  u16 waiting;      // commands waiting for their completion
  u8 shuttleMode;   // 1-3
  u8 entryDigits;
  u8 active;        // 255 until the first status
  u8 redraw;
  u8 tracking;      // the slider is being dragged
  u8 entryActive;
  MPR_DEV_DESC desc;
  MPR_DEV_STATUS status;
  QX_WINDOW *page;       // the page's window
  QX_WINDOW *ownWindow;  // null when embedded
  s32 entryTimeout;      // tick mark
  s32 remaining;         // frames: status offset 24 less offset 16
  u8 digits[kMPR_PANE_ENTRY_DIGITS];
  u8 kHeld;
  s16 jklStep;
  MPR_PROPERTY property;  // the audio pane's
  s16 rememberedVolume;   // -1: none
  // What the page shows, by element number.
  s16 value[kMPR_PANE_ELEMENTS];
  u8 enabled[kMPR_PANE_ELEMENTS];
  SMPTE_TIME lcd;
  Str63 title;
  QX_PANE *qxPane;  // the pane in the host element that holds the page (null: no page)
};

extern MPR_PANE *gMPR_PANES;

MPR_PANE *MPR_PANE_NEW(QX_WINDOW *window, s16 element, u32 options, ConstStringPtr title, u32 windowKind);
void MPR_PANE_KILL(MPR_PANE **pane);
bool MPR_PANE_ATTACH(MPR_PANE *pane, const MPR_DEV_DESC *desc, MPR_PANE_ROUTINE routine, void *routineData);
bool MPR_PANE_DETTACH(MPR_PANE *pane);
void MPR_PANE_UPDATE_STATUS(MPR_PANE *pane, const MPR_DEV_STATUS *status, bool active);
void MPR_PANE_UPDATE_DESCRIPTION(MPR_PANE *pane, const MPR_DEV_DESC *desc);
void MPR_PANE_SET_TITLE(MPR_PANE *pane, ConstStringPtr title);
bool MPR_PANE_SELECT_CLIP(MPR_PANE *pane, u32 clipRef);
bool MPR_PANE_DEVICE_REMOVED(u32 deviceId);
// Drives a control pane from outside (null: the first pane); data by action (see the .cpp).
bool MPR_PANE_CONTROL(MPR_PANE *pane, s16 action, const void *data);

// Sends one command; false when refused (monitor-only panes answer true and send nothing).
bool _MPR_PANE_CONTROL(MPR_PANE *pane, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                       MPR_COMPLETION completion, void *context);
void _MPR_PANE_CONTROL_COMPLETION(u32 deviceId, s32 result, u16 command, u32 word, void *data, u32 size,
                                  void *context);

// The control page as its window hook reaches it.
void _MPR_PANE_HIT(MPR_PANE *pane, s16 element, bool optionKey);
// The slider took a value while dragged (released false), or was let go at it (true).
void _MPR_PANE_SLIDER(MPR_PANE *pane, s16 value, bool released);
// A key while the LCD has the focus; true when the pane took it.
bool _MPR_PANE_KEY(MPR_PANE *pane, u16 key);
void _MPR_PANE_IDLE(MPR_PANE *pane);
// The context menus' choices.
void _MPR_PANE_SET_SHUTTLE_MODE(MPR_PANE *pane, u8 mode);
void _MPR_PANE_SET_STEP_SIZE(MPR_PANE *pane, s16 frames);

// The audio page: the mute box, the volume slider and a mixdown check box switched.
void _MPR_PANE_AUDIO_MUTE(MPR_PANE *pane, bool on);
void _MPR_PANE_AUDIO_VOLUME(MPR_PANE *pane, s16 value);
void _MPR_PANE_AUDIO_SELECT(MPR_PANE *pane, s16 element, bool on);
void _MPR_PANE_AUDIO_IDLE(MPR_PANE *pane);

// ---- pages, windows, menus and dialogs ------------------------------------------------------

constexpr s16 kMPR_PANE_COMPACT_PAGE = 4206;  // the compact control page
constexpr s16 kMPR_PANE_AUDIO_PAGE = 4215;
constexpr s16 kMPR_PANE_WINDOW = 4204;        // a pane's own window (element 1 holds the page)
constexpr s16 kMPR_PANE_AUDIO_WINDOW = 4216;
constexpr s16 kMPR_PANE_HOST = 1;
constexpr u32 kMPR_PANE_WINDOW_ID = FOURCC("MPRW");
constexpr u32 kMPR_PANE_WINDOW_KIND = 16481;
constexpr s16 kMPR_RECORD_DIALOG = 4213;
constexpr s16 kMPR_RECORD_MAX_DURATION = 5;  // the record dialog's timecode field
constexpr s16 kMPR_SERVER_PANEL = 4560;      // the device server's settings panel
constexpr u32 kMPR_SERVER_PANEL_KEY = FOURCC("CLSS");

enum : s16 {  // the context menus and the elements they serve
  kMPR_MENU_CLIPS = 4200,    // 7: the open play clips
  kMPR_MENU_DISPLAY = 4201,  // 10: display mode
  kMPR_MENU_STEP = 4202,     // 15, 16: step size
  kMPR_MENU_SLIDER = 4204,   // 4: shuttle mode
  kMPR_MENU_EXTRAS = 4205,   // 20: extra features
};

enum : s16 {  // window messages a control pane sends to every window (ptr: MPR_PANE_WINDOW_MSG)
  kMPR_PANE_MSG_HIT = 4200,       // every element hit
  kMPR_PANE_MSG_MARK_IN = 4201,   // with the timecode shown, when set
  kMPR_PANE_MSG_MARK_OUT = 4202,
  kMPR_PANE_MSG_GOTO_IN = 4203,
  kMPR_PANE_MSG_GOTO_OUT = 4204,
};
// In memory only: what an editor window hears from a pane.
struct MPR_PANE_WINDOW_MSG {
  SMPTE_TIME time;  // the LCD's timecode
  u16 element;      // the element that was hit
  u32 deviceId;
};

// The meter levels a device hands its audio pane (MPR_GET_VUMETER_LEVELS): channel 1-8, 100
// the left and 101 the right mixdown, each a linear reading in hundredths.
constexpr u16 kMPR_VU_CHANNELS = 10;
struct MPR_VU_LEVELS {
  u16 count;  // entries used
  struct {
    u16 channel;
    float reading;
  } entry[kMPR_VU_CHANNELS];
};

// The pane's own window: made over window 4204 or 4216 when MPR_PANE_NEW is given none.
bool _MPR_PANE_MAKE_WINDOW(MPR_PANE *pane, u32 windowKind);
QX_WINDOW_HOOK_FN _MPR_PANE_CONTAINER_HOOK;
// Whether the record is still a pane of the list.
bool _MPR_PANE_EXISTS(const MPR_PANE *pane);
// Window message 4200 and, for 17, 18, 22 and 23, its own message, to every window.
void _MPR_PANE_TELL_WINDOWS(MPR_PANE *pane, s16 element);
// The context menus: marks and enabling before a menu shows, then the chosen item.
struct QX_MENU;
void _MPR_PANE_CONTEXT_SETUP(MPR_PANE *pane, s16 element, QX_MENU *menu);
void _MPR_PANE_CONTEXT_ITEM(MPR_PANE *pane, s16 element, s16 item);
// Opens a record clip: a file named in the save picker (clip handling 0x8) or a typed name;
// the maximum duration, when given, goes into the clip spec's out-point.
bool _MPR_PANE_OPEN_RECORD_CLIP(MPR_PANE *pane, const SMPTE_TIME *maxDuration);
// The record dialog (4213) and the device server's settings ("Server Settings:").
void _MPR_PANE_RECORD_DLG(MPR_PANE *pane);
void _MPR_PANE_SERVER_SETTINGS(MPR_PANE *pane);
// Files dropped on Load: the first file of the list is opened; false when none could be read.
struct QX_DROP_ITEM;
bool _MPR_PANE_DROP(MPR_PANE *pane, const QX_DROP_ITEM *items, u16 count);
// Load takes dropped files while the pane controls a device that plays files.
void _MPR_PANE_UPDATE_DROP(MPR_PANE *pane);

// The audio page (item list 4215) and its hook.
QX_WINDOW_HOOK_FN _MPR_PANE_AUDIO_HOOK;
// The meters (channel 1-8 to elements 5-12, 100 and 101 to 30 and 31) from the device's levels.
void _MPR_PANE_AUDIO_METERS(MPR_PANE *pane, const MPR_VU_LEVELS *levels);
void _MPR_PANE_AUDIO_SHOW(MPR_PANE *pane);
// Where the audio page's meters and boxes sit in a page that wide.
void _MPR_PANE_AUDIO_LAYOUT(s16 width, s16 element, Rect *out);

// The control page (item list 4201) and its hook: it builds the page's buttons, slider and
// LCD, hands their hits, drags and keys to the entries above, and shows the values and states.
constexpr s16 kMPR_PANE_PAGE = 4201;
QX_WINDOW_HOOK_FN _MPR_PANE_HOOK;
// The page's window went (with its own window, or by MPR_PANE_KILL): the pane forgets it.
void _MPR_PANE_PAGE_GONE(MPR_PANE *pane);
// Puts the values and states of the pane into its page.
void _MPR_PANE_SHOW(MPR_PANE *pane);
bool _MPR_PANE_MAKE_PAGE(MPR_PANE *pane, QX_WINDOW *window, s16 element);

// ---- HID actions --------------------------------------------------------------------------
enum : u16 {
  kMPR_HID_BUTTON = 1,  // kHIFD_CONTROL_BUTTON
  kMPR_HID_KNOB = 3,    // kHIFD_CONTROL_KNOB
};
struct MPR_PANE_HID_ACTION {
  u16 number;
  const char *name;
  u16 kind;
};
// The 38 actions a pane offers, in registration order.
const MPR_PANE_HID_ACTION *MPR_PANE_HID_ACTIONS(u32 *count);
using MPR_PANE_HID_PROC = void (*)(float value, u32 control, u32 action, void *owner);
struct MPR_PANE_HID_PROCS {
  // Registers the actions under the title for the owner (HIFD_ADD_NEEDS).
  bool (*add)(ConstStringPtr title, const MPR_PANE_HID_ACTION *actions, u32 count, MPR_PANE_HID_PROC proc,
              void *owner);
  void (*remove)(void *owner);  // HIFD_REMOVE_NEEDS
};
void MPR_PANE_SET_HID_PROCS(const MPR_PANE_HID_PROCS *procs);  // copied; null removes them
// The single place where a pane registers its actions (under the title it was made with).
bool _MPR_PANE_HIFD_REGISTER(MPR_PANE *pane, ConstStringPtr title);
void _MPR_PANE_HIFD_HOOK(float value, u32 control, u32 action, void *pane);

// The alert the pane shows (tests record it; null: the standard alert).
void MPR_PANE_SET_ALERT_PROC(void (*alert)(ConstStringPtr text));
