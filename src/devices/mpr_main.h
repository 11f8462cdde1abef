// The media player/recorder layer: the device registry, the command queue with its schedules,
// completions, status hooks and the clip-list autodetection.
//
// Model: MPR_INIT_EXT makes `gMPRSYS` with a player list and an emulator list, loaded from
// "MPR Device Setup" and "MPR Emulator Setup". A device is opened through the driver kind
// registered for its setup's kind (MPR_REGISTER_DRIVER_KIND); a setup without one is listed
// and saved but never opened. MPR_CONTROL queues a command on the device (or, for a kind that
// forwards, hands it to the driver at once); the worker pass, run by MPR_CONTROL and by the
// idle hook "MPR", starts the head of each queue when its schedule is due, and the driver ends
// it with _MPR_DEV_CONTROL_END, which calls the completion. Status and description changes
// reach the status hooks once per worker pass, and then the device servers' subscribers
// (mpr_cls.h). The program's start registers the remote alias (MPR_INSTALL, mpr_remote.h);
// MPR_INIT_EXT's server flags start device servers, its window and HID flags go to the
// entries their modules install (MPR_SET_INIT_PROCS).
//
// Times are taken from the tick clock (the settable clock of the tests) and from QXT_GET.
// Main thread only. Failures are false or 0, logged with the module "MPR".
#pragma once

#include <vector>

#include "mpr_utils.h"

struct MPR_DEV;
struct MPR_ACTION;
struct CLS_PIPE;
struct CLS_SERVER;
struct MPR_SERVED;

using MPR_STATUS_HOOK = void (*)(u32 deviceId, const MPR_DEV_STATUS *status, const MPR_DEV_DESC *desc, u32 key);
// The completion owns the reply block (MEM_DISPOSE_PTR).
using MPR_COMPLETION = void (*)(u32 deviceId, s32 result, u16 command, u32 word, void *data, u32 size,
                                void *context);
// A driver's answer to one message; false for a message it does not handle.
using MPR_DRIVER_MAIN = bool (*)(MPR_DEV *dev, s16 message, void *data);
// Decides one action; true: it runs and the driver finishes it with _MPR_DEV_CONTROL_END.
using MPR_CONTROL_PROC = bool (*)(MPR_DEV *dev, MPR_ACTION *action);
// A forwarding driver's handling of a command (nothing is queued locally).
using MPR_FORWARD_PROC = bool (*)(MPR_DEV *dev, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                                  MPR_COMPLETION completion, void *context);

enum : s16 {
  kMPR_DRV_MSG_OPEN = 1,
  kMPR_DRV_MSG_CLOSE = 2,
  kMPR_DRV_MSG_IDLE = 3,
  kMPR_DRV_MSG_DEFAULT_SETUP = 4,
  kMPR_DRV_MSG_CONFIGURE = 5,
  kMPR_DRV_MSG_REOPEN = 6,
  kMPR_DRV_MSG_INIT_DESCRIPTION = 7,
  kMPR_DRV_MSG_ABORT_ALL = 8,
  kMPR_DRV_MSG_VUMETER = 10,
  kMPR_DRV_MSG_CLIPS_31 = 11,
  kMPR_DRV_MSG_CLIPS_33 = 12,
  kMPR_DRV_MSG_CLIPS_32 = 13,
};

enum : u32 {
  kMPR_INIT_MONITOR_WINDOW = 0x2,
  kMPR_INIT_MONITOR_VARIANT = 0x8,
  kMPR_INIT_USB = 0x10,
  kMPR_INIT_SERVER = 0x20,
  kMPR_INIT_SERVER_2 = 0x40,
  kMPR_INIT_SERVER_3 = 0x80,
  kMPR_INIT_MONITORS_WINDOW = 0x100,
};

constexpr u16 kMPR_DEFAULT_PORT = 8035;
constexpr u32 kMPR_SERVER_SETUP_SIZE = 312;

// One driver kind: the entry points of the devices of a setup kind.
struct MPR_DRIVER_KIND {
  u16 kind;
  MPR_DRIVER_MAIN main;
  MPR_CONTROL_PROC control;
  MPR_FORWARD_PROC forward;  // null: commands are queued locally
};
// Registers (or with null main removes) the driver of a kind; the remote alias and the
// tests' driver come in this way.
void MPR_REGISTER_DRIVER_KIND(const MPR_DRIVER_KIND &k);

struct MPR_OPEN_CLIP {
  MPR_DEV *dev;
  u32 clipRef;
  MPR_CLIPSPEC spec;
  u8 record;
};

struct MPR_ACTION {
  MPR_DEV *dev;
  MPR_OPEN_CLIP *clip;
  u32 clipRef;  // 0 = none, 0xFFFFFFFF = the first open clip
  MPR_CLIPSPEC spec;
  MPR_SELECTION selection;
  s32 result;  // -1 while running
  u8 running;
  u8 hasWhen;
  MPR_WHEN when;
  u32 deadline;  // ticks: due at the latest (10 s after issue)
  u32 settle;    // ticks: a device trigger is not looked at before (1 s after issue)
  float speed;
  s16 word;  // step count or list kind
  u8 data8[8];
  MPR_TIMED timed;
  u16 command;
  const void *props;  // 27: the caller's block; 28: the copy below
  std::vector<u8> copied;
  Str255 text;
  MPR_COMPLETION completion;
  void *context;
};

// A peer of the device server that follows a device's status and description.
struct MPR_SUBSCRIBER {
  Str63 name;  // from its request
  CLS_SERVER *server;
  CLS_PIPE *pipe;
  u8 statusDue;
  u8 descDue;
};

struct MPR_STATUS_HOOK_ENTRY {
  MPR_STATUS_HOOK hook;
  u32 key;
};

struct MPR_DEV {
  MPR_ACTION *current;
  std::vector<MPR_ACTION *> queue;
  MPR_DEV_DESC desc;
  MPR_DEV_SETUP setup;
  MPR_DEV_STATUS status;
  u8 statusChanged;
  u8 emulator;
  u8 descChanged;
  std::vector<MPR_OPEN_CLIP *> openClips;
  std::vector<MPR_SUBSCRIBER> subscribers;
  MPR_CONTROL_PROC control;
  MPR_DRIVER_MAIN driver;
  MPR_FORWARD_PROC forward;
  u8 open;
  u8 inCompletion;
  void *driverData;  // the driver's own state
  std::vector<MPR_STATUS_HOOK_ENTRY> hooks;
  std::vector<MPR_CLIPSPEC> added;
  std::vector<MPR_CLIPSPEC> removed;
  std::vector<MPR_CLIPSPEC> data31;
  const void *data32;
  const void *data33;
  std::vector<MPR_CLIPSPEC> previous;  // the last autodetect list
  u32 autoMark;                        // ticks
  u8 autoPending;
  u8 hasBaseline;
};

struct MPR_SYS {
  std::vector<MPR_DEV *> players;
  std::vector<MPR_DEV *> emulators;
  std::vector<MPR_ACTION *> freeActions;
  s32 idleHook;
  u8 serverSetup[kMPR_SERVER_SETUP_SIZE];  // CLS_SERVER_SETUP of the device server
  u8 playersRefused;                       // the stored file was refused: never overwrite it
  u8 emulatorsRefused;
  std::vector<CLS_SERVER *> servers;       // device servers started (every one is serviced and stopped)
  u32 pushMark;                            // ticks: status pushes wait until then
  std::vector<u32> peers;                  // IPv4 peers the device servers accept (empty: this machine only)
  u8 peersLoaded;
  std::vector<MPR_SERVED *> served;        // actions of peers not yet completed
};

// What the start's flags open beyond the registry: the windows and the HID driver belong to
// modules above or beside this one, which install their entries here. A flag whose entry is
// missing is logged and skipped.
struct MPR_INIT_PROCS {
  bool (*monitorWindow)(bool variant);  // "Media Player Status" with its panes
  bool (*monitorsWindow)();             // "MPR Monitors"
  bool (*hidInit)();                    // the HID controller driver, all its flags
  void (*closeWindows)();               // at MPR_KILL
};
void MPR_SET_INIT_PROCS(const MPR_INIT_PROCS *procs);
// The HID driver's start on its own, so that the driver and the windows install apart; it is
// used over the table's hidInit when set (null removes it).
void MPR_SET_HID_INIT(bool (*hidInit)());

extern MPR_SYS *gMPRSYS;
extern u32 gMPRDEVID;

bool MPR_INIT(u32 flags);
bool MPR_INIT_EXT(u32 flags, u16 port);
bool MPR_KILL();
u32 MPR_ALIAS_CREATE(u32 remoteDeviceId, const CLS_ADR *host, u16 flags, ConstStringPtr name);
bool MPR_DEVICE_REMOVE(u32 id);
// Arrays (commands 27, 28, 31-33) are blocks of the memory manager: their size is the block's.
bool MPR_CONTROL(u32 id, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                 MPR_COMPLETION completion, void *context);
bool MPR_ADD_STATUS_HOOK(u32 id, MPR_STATUS_HOOK hook, u32 key);
bool MPR_DESCRIBE(u32 id, MPR_DEV_DESC *out);
bool MPR_GET_STATUS(u32 id, MPR_DEV_STATUS *out);
bool MPR_GET_VUMETER_LEVELS(u32 id, void *levels);
bool MPR_CLIPLIST_CHANGED(u32 id, const MPR_CLIPSPEC *added, const MPR_CLIPSPEC *removed, u16 addedCount,
                          u16 removedCount);
bool MPR_ATTACH_EMU2PLAYER(u32 emulatorId, u32 playerId);

// Driver-facing.
bool _MPR_DEV_CONTROL_END(MPR_DEV *dev, s32 result, u32 word, void *reply, u32 replySize);
void _MPR_DEV_MODIFY_STATUS(MPR_DEV *dev, u32 transportBits, bool set);
void _MPR_DEV_MODIFY_DEV_STATUS(MPR_DEV *dev, u32 stateBits, bool set);

// One log line of the layer (module "MPR", "MPR ALIAS" or "MPR CLS").
void _MPR_LOG(const char *text, s32 code, ConstStringPtr where, const char *module, u32 flags, s32 kind);
// Whether the record is still a player or emulator of the layer.
bool _MPR_DEV_EXISTS(const MPR_DEV *dev);
// A block handed over with commands 32 and 33 that goes away: no device refers to it any more.
void _MPR_DEV_FORGET_BLOCK(const void *block);

// Internal, open to the device windows and tests.
MPR_DEV *_MPR_DEV_FIND(ConstStringPtr name, u32 id, u16 kind);
MPR_DEV *_MPR_DEV_FIND_EMU(ConstStringPtr name, u32 id, u16 kind);
MPR_DEV *_MPR_DEV_CREATE_ONE(const MPR_DEV_SETUP *setup, bool defaults, bool configure, bool emulator);
bool _MPR_DEV_OPEN(MPR_DEV *dev);
void _MPR_DEV_DISPOSE_ONE(MPR_DEV *dev, bool closeOnly);
void _MPR_DEV_DOYOURTHINGS(MPR_DEV *dev);
bool _MPR_SAVE_SETUP(bool emulators);
// Writes the device server's settings to "MPR Server Setup".
bool _MPR_SAVE_SERVER_SETUP();
void _MPR_IDLE(void *);
// "<device name> - <command>" of a device (the command text buffer of the layer).
void _MPR_DEV_GETCMDSTR(const MPR_DEV *dev, u16 command, StringPtr out);
