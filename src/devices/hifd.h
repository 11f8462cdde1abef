// The HID controller driver: physical controls (keys of the keyboard, buttons, axes, wheels
// and dials of USB HID devices) drive actions that other modules register.
//
// Model: a module registers its actions ("needs") with HIFD_ADD_NEEDS; the user links each
// action to a main control and up to three modifier controls in the settings window
// (hifd_ui.cpp) or through an imported settings file. Whenever a main control's value changes
// and no present modifier rests at 0, the action's callback is called with the new value.
// Each control's raw reading becomes a value through its properties (range, centre, dead zone,
// reverse, jog). Devices are built once when the driver starts: the keyboard (hifd_keys.cpp)
// and one device per HID device of the system (hifd_usb.cpp, over the platform's evdev
// stand-in). Links and properties are kept in the records "HIFD Links 2.0" and "HIFD
// Properties", and move between machines in '.hifd' files.
//
// How a pane offers its actions: it calls HIFD_ADD_NEEDS once per action when it opens (with
// its own name as the owner name, so that two panes of one kind share their rows and links),
// and HIFD_REMOVE_NEEDS(callback, itself) before it goes. The callback runs on the main thread
// on every change of the linked control's value, the return to 0.0 included: a button action
// usually acts on a non-zero value only. Registering before the driver starts is fine.
//
// Ids: a device id is (kind << 24) | (8-bit sum of the counted name's bytes << 16); a control
// id is its device's id | its 1-based position among the device's controls, so stored links
// find their controls again while names and control order stay.
//
// Main thread only; nothing is locked. Failures are false or 0; file and record faults are
// reported with the module "HIFD".
#pragma once

#include <string>
#include <vector>

#include "qx_core.h"
#include "qx_files.h"
#include "qx_hooks.h"
#include "qx_ntv.h"
#include "qx_nrowv.h"
#include "qx_types.h"

struct QX_WINDOW;
struct QX_ASYNC_TASK;
struct HID_DEVICE;

using f32 = float;

// Control kinds.
enum : u32 {
  kHIFD_CONTROL_NONE = 0,
  kHIFD_CONTROL_BUTTON = 1,
  kHIFD_CONTROL_SWITCH = 2,
  kHIFD_CONTROL_KNOB = 3,  // knob or axis
  kHIFD_CONTROL_VALUE = 4,
  kHIFD_CONTROL_LAMP = 5,
};

// Control traits the driver reads.
enum : u32 {
  kHIFD_TRAIT_SIGN = 0x02,       // shown as "+" or "-", "[DELTA]" in the settings column
  kHIFD_TRAIT_LAMP = 0x08,       // "[LAMP]"
  kHIFD_TRAIT_MOMENTARY = 0x80,  // a non-zero reading returns to 0 one pass later
  kHIFD_TRAITS_KEY = 0x15,       // the keyboard's keys
  kHIFD_TRAITS_ELEMENT = 0x51,   // USB elements, the keyboard's shuttle and jog
};

// Property flags.
enum : u32 {
  kHIFD_PROP_AUTOCENTER = 0x01,  // 30 s at rest away from the centre makes the reading the centre
  kHIFD_PROP_CENTERED = 0x02,    // bipolar: -1 at the minimum, 0 at the centre, +1 at the maximum
  kHIFD_PROP_REVERSE = 0x04,
  kHIFD_PROP_FLAG8 = 0x08,       // edited and stored; no behaviour attached
  kHIFD_PROP_BUILTIN = 0x10,     // the control's own properties stay when none are stored
  kHIFD_PROP_JOG = 0x20,         // relative: the value is the step between two readings
  kHIFD_PROP_KNOWN = 0x3F,
};

// Device kinds.
enum : u32 {
  kHIFD_DEVICE_KEYBOARD = 0,
  kHIFD_DEVICE_USB = 2,
};

// Tree item kinds.
constexpr u32 kHIFD_ITEM_KEYBOARD = FOURCC("keyb");
constexpr u32 kHIFD_ITEM_USB_GROUP = FOURCC("usbg");
constexpr u32 kHIFD_ITEM_USB_DEVICE = FOURCC("usbd");
constexpr u32 kHIFD_ITEM_CONTROL = FOURCC("cntr");  // also the drag flavour of a control

// The settings file: Mac type, chunk tags, header version.
constexpr u32 kHIFD_FILE_TYPE = FOURCC("HIFD");
constexpr u32 kHIFD_TAG_HEADER = FOURCC("hifd");
constexpr u32 kHIFD_TAG_LINK = FOURCC("hiff");
constexpr u32 kHIFD_TAG_PROPERTIES = FOURCC("hifg");
constexpr u32 kHIFD_TAG_IGNORED = FOURCC("hife");
constexpr u8 kHIFD_FILE_VERSION = 1;

constexpr u32 kHIFD_LINK_SIZE = 24;
constexpr u32 kHIFD_PROPERTIES_SIZE = 60;
constexpr u32 kHIFD_FILE_HEADER_SIZE = 72;
constexpr u32 kHIFD_MAX_ENTRIES = 0xFFFF;  // the arrays count in 16 bits
// The properties dialog's bounds, and so the bounds of every stored number.
constexpr s32 kHIFD_PROP_LIMIT = 65535;

// Interval of the rest time-out: 30 s in ticks.
constexpr u32 kHIFD_REST_TICKS = 30 * 60;

// A link: word k (1-4) of a link belongs to column k of the action list.
struct HIFD_LINK {
  u32 actionId;
  u32 mainId;
  u32 modifier[3];  // 0 = none
  u32 armed;        // scratch word of the firing test, stored with its last state
};

struct HIFD_PROPERTIES {
  u32 controlId;
  s32 minimum;   // 0: the device's minimum
  s32 maximum;   // 0: the device's maximum
  s32 deadZone;  // raw units
  u32 flags;
  u8 reserved[40];
};

struct HIFD_CONTROL;
struct HIFD_DEVICE;

// (value, the control, action number, owner); the result is ignored.
using HIFD_NEED_PROC = int (*)(f32 value, HIFD_CONTROL *control, u32 action, void *owner);

struct HIFD_NEED {
  u8 name[100];  // counted: owner name, " - ", action name, at most 99 characters
  u32 id;        // (sum of the counted name's bytes) << 16 | action number
  HIFD_NEED_PROC callback;
  void *owner;
  u16 action;
  u32 kind;  // kind expected of the main control
};

struct HIFD_CONTROL {
  u32 kind;
  u32 traits;
  Str31 name;
  u32 id;
  HIFD_PROPERTIES props;  // in force for the control
  u8 hasProperties;
  u8 changed;
  f32 value;
  s32 raw;
  s32 previousRaw;
  s32 deviceMax;
  s32 deviceMin;
  s32 centre;
  u32 restTimeout;     // tick; 0 = none
  u32 releaseTimeout;  // tick; 0 = none
  u32 lastJogTick;     // 0 = none
  u16 keyCode;
  N_TV_ITEM *item;
  u32 cookie;
  u32 usagePage;
  u32 usage;
};

struct HIFD_DEVICE {
  std::vector<HIFD_CONTROL *> controls;  // in the order made: positions make their ids
  HIFD_CONTROL *shuttle;                 // keyboard only
  HIFD_CONTROL *jog;                     // keyboard only
  u32 id;
  u32 kind;
  u32 traits;
  Str63 name;
  Str63 maker;
  N_TV_ITEM *item;
  HID_DEVICE *hid;  // USB only: the open device, null when it could not be opened
  u8 gone;          // USB only: the device stopped answering (unplugged); said once
};

struct HIFD_STATE {
  std::vector<HIFD_DEVICE *> devices;
  u32 started;  // non-zero once HIFD_INIT ran
  QX_ASYNC_TASK *task;
  std::vector<HIFD_NEED> needs;       // the rows of the action list
  std::vector<HIFD_NEED> duplicates;  // same id as a listed action: fired with it, not shown
  std::vector<HIFD_LINK> links;
  std::vector<HIFD_PROPERTIES> properties;
  u8 applyPending;
  u8 refreshPending;
  u8 savePending;
  QX_WINDOW *window;
  N_ROWVIEW list;
  N_TREEVIEW *tree;
  N_TV_ITEM *usbGroup;
  u16 icon;
  s32 keyboardHook;  // the keyboard's system-event hook
  s32 killHook;      // "HIFD Driver"
};

extern HIFD_STATE *gHIFD;

// What the driver asks the user, and the settings folder pickers; every entry may be null (a
// missing alert says nothing, a missing question answers no, a missing picker cancels). The
// program's start installs the standard dialogs (HIFD_INSTALL); tests install their own.
struct HIFD_UI_PROCS {
  void (*alert)(ConstStringPtr text);
  u8 (*ask)(ConstStringPtr question);  // 1 yes
  u8 (*pickOpen)(FT_SPEC *spec, ConstStringPtr prompt);
  u8 (*pickSave)(FT_SPEC *spec, ConstStringPtr prompt);
  // The properties dialog on one entry; 1 when confirmed.
  u8 (*editProperties)(HIFD_PROPERTIES *entry);
};
void HIFD_SET_UI_PROCS(const HIFD_UI_PROCS *procs);  // copied; null removes them
const HIFD_UI_PROCS &_HIFD_UI_PROCS();
// The standard dialogs behind HIFD_UI_PROCS (hifd_ui.cpp).
void _HIFD_INSTALL_DIALOGS();

// Hands the driver to the device layer's start (its USB-controller option) and installs the
// standard dialogs; called by the program's start.
void HIFD_INSTALL();

// ---- public operations ----------------------------------------------------------------------

// Flags: 0x1 the keyboard, 0x4 the HID devices; the device layer passes 255. 1 at once when
// started already.
enum : u32 {
  kHIFD_INIT_KEYBOARD = 0x1,
  kHIFD_INIT_USB = 0x4,
};
u8 HIFD_INIT(u32 flags);
u8 HIFD_ADD_NEEDS(ConstStringPtr ownerName, ConstStringPtr actionName, u16 action, u32 kind, HIFD_NEED_PROC callback,
                  void *owner);
u8 HIFD_REMOVE_NEEDS(HIFD_NEED_PROC callback, void *owner);
void HIFD_REMOVE_DEVICE(HIFD_DEVICE **device);
void HIFD_MATCH_NEEDS();
void HIFD_CONTROL_INFO2STRING(const HIFD_CONTROL *control, Str255 out);

// ---- internal, shared by the driver's files ---------------------------------------------------

HIFD_STATE *_HIFD_STATE();  // made on first use; null when it cannot be made
// One logged message of the module "HIFD"; text and place in UTF-8.
void _HIFD_LOG(const std::string &text, s32 code, const std::string &where, s32 kind);
u32 _HIFD_DEVICE_ID(u32 kind, ConstStringPtr name);
// Appends a control to the device with its id; null when it cannot be made.
HIFD_CONTROL *_HIFD_ADD_CONTROL(HIFD_DEVICE *device, u32 kind, u32 traits, ConstStringPtr name);
HIFD_CONTROL *_HIFD_FIND_CONTROL(u32 id, HIFD_DEVICE **device = nullptr);
HIFD_CONTROL *_HIFD_FIND_KEY(u16 keyCode);
HIFD_PROPERTIES *_HIFD_FIND_PROPERTIES(u32 controlId);
// With both given, the link that has both; with one 0, the first that matches the other.
HIFD_LINK *_HIFD_FIND_LINK(u32 mainId, u32 actionId);
// The value a control's reading gives (its kind, properties, centre and readings).
f32 _HIFD_CALC_VALUE(const HIFD_CONTROL *control);
void _HIFD_FIRE(HIFD_CONTROL *control);
void _HIFD_IDLE();
void _HIFD_KILL();
void _HIFD_SAVE_RECORDS();
void _HIFD_LOAD_RECORDS();
void _HIFD_FREE_DEVICE(HIFD_DEVICE *device);
// Tests: stops the driver and forgets everything, as before the first call.
void _HIFD_TEST_RESET();

// Keyboard (hifd_keys.cpp).
HIFD_DEVICE *_HIFD_KEY_ADD();
u8 _HIFD_KEY_OSHOOK(QX_EVENT_RECORD **event, void *userData);

// HID devices (hifd_usb.cpp).
void _HIFD_USB_ADD();
void _HIFD_USB_IDLE();
void _HIFD_USB_KILLONE(HIFD_DEVICE *device);
// Adds the devices' tree items (the "USB Devices" group once).
void _HIFD_USB_ADD_TREE_ITEMS();

// ---- stored records and the settings file (hifd_file.cpp) ----------------------------------

// Byte order of the payloads: little-endian is the writer's own (order 1 in a file).
void HIFD_LINK_ENCODE(const HIFD_LINK &link, u8 out[kHIFD_LINK_SIZE], bool bigEndian = false);
HIFD_LINK HIFD_LINK_DECODE(const u8 in[kHIFD_LINK_SIZE], bool bigEndian = false);
void HIFD_PROPERTIES_ENCODE(const HIFD_PROPERTIES &p, u8 out[kHIFD_PROPERTIES_SIZE], bool bigEndian = false);
HIFD_PROPERTIES HIFD_PROPERTIES_DECODE(const u8 in[kHIFD_PROPERTIES_SIZE], bool bigEndian = false);
// Why a properties entry is one no editor could have stored; null when it is sound.
const char *HIFD_PROPERTIES_FAULT(const HIFD_PROPERTIES &p);

// Stored record arrays: false with *why for a size that is not a whole number of entries, too
// many entries, or an entry no editor could have stored.
bool HIFD_PARSE_LINKS(const u8 *data, u64 size, std::vector<HIFD_LINK> *out, std::string *why);
bool HIFD_PARSE_PROPERTIES(const u8 *data, u64 size, std::vector<HIFD_PROPERTIES> *out, std::string *why);
std::vector<u8> HIFD_LINKS_BYTES(const std::vector<HIFD_LINK> &links);
std::vector<u8> HIFD_PROPERTIES_BYTES(const std::vector<HIFD_PROPERTIES> &props);

// What a settings file holds.
struct HIFD_FILE_CONTENT {
  u8 byteOrder;  // 1 or 2
  u32 creator;
  Str63 program;
  bool hasLinks;
  bool hasProperties;
  std::vector<HIFD_LINK> links;
  std::vector<HIFD_PROPERTIES> properties;
};
enum : u8 {
  kHIFD_FILE_OK = 0,
  kHIFD_FILE_NOT_HIFD = 1,     // "Not an HIFD settings file!"
  kHIFD_FILE_BAD_VERSION = 2,  // "Incorrect HIFD file version!"
  kHIFD_FILE_DAMAGED = 3,      // cut short, a chunk beyond the end, a field beyond its slot
};
// The whole file, checked before anything is taken; *why says what was wrong.
u8 HIFD_FILE_DECODE(const u8 *data, u64 size, HIFD_FILE_CONTENT *out, std::string *why);
// The file as the export writes it: header, links, properties (byte order 1).
std::vector<u8> HIFD_FILE_ENCODE(u32 creator, ConstStringPtr program, const std::vector<HIFD_LINK> &links,
                                 const std::vector<HIFD_PROPERTIES> &props);
// Export to / import from the file (no pickers); 1 on success.
u8 _HIFD_EXPORT_TO(const FT_SPEC *spec);
u8 _HIFD_IMPORT_FROM(const FT_SPEC *spec);
// The context-menu entries: the pickers, then the above.
u8 _HIFD_EXPORT();
u8 _HIFD_IMPORT();

// ---- the settings window (hifd_ui.cpp) -----------------------------------------------------

enum : s16 {
  kHIFD_WINDOW_DIALOG = 2800,
  kHIFD_PROPERTIES_DIALOG = 2801,
  kHIFD_CONTEXT_MENU = 2800,
  kHIFD_ICON = 2800,
  kHIFD_ELEM_LIST = 1,
  kHIFD_ELEM_TREE = 4,
};
constexpr u32 kHIFD_WINDOW_ID = FOURCC("hifd");

QX_WINDOW *_HIFD_UI_OPEN();
QX_WINDOW_HOOK_FN _HIFD_UI_HOOK;
s32 _HIFD_UI_TV(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *itemData, void *p1, void *p2, void *p3,
                void *userData);
s32 _HIFD_UI_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
// Assigns the control to column c of row r's action; accepted by the double-click rules
// (drop = false) or the drop rules. True when the link changed.
bool _HIFD_UI_ASSIGN(u32 row, u16 column, HIFD_CONTROL *control, bool drop);
// Clears word c of row r's link (deleting the link when it is then empty).
bool _HIFD_UI_CLEAR(u32 row, u16 column);
// The text of a row cell: the action, or "device.control" / "-".
std::string _HIFD_UI_CELL_TEXT(u32 row, u16 column);
// The texts of a control's tree columns 1-3 ("Value", "Settings", "Raw").
std::string _HIFD_UI_CONTROL_TEXT(const HIFD_CONTROL *control, u16 column);
// The tree item of a control, device or group changed: redraw it when the window shows.
void _HIFD_UI_REDRAW_ITEM(N_TV_ITEM *item);
u8 _HIFD_UI_EDIT_SETUP(HIFD_PROPERTIES *entry);
