// Launching other programs and handing documents to them.
//
// Programs are started with an argument vector, never through a shell. A document goes to a
// program that already runs as desktop programs take one: by starting the program again with
// the document on its command line (the new copy hands it to the first); the running copy is
// then brought to the front through the window manager. A launch in the background leaves
// the focus where it is. Main thread only.
#pragma once

#include "qx_types.h"

struct FT_SPEC;

// Process serial number: high word 0, low word the process id.
struct QX_PSN {
  u32 high;
  u32 low;
};

// One entry of the launched-process list.
struct QX_PROC_ID_ENTRY {
  s32 id;  // unique id handed out at the launch
  QX_PSN psn;
};

// Launched processes, an array block appended on every successful launch; never shrinks.
extern QX_PROC_ID_ENTRY *gQX_PROC_MAC_ID_LIST;
extern u32 gQX_PROC_MAC_ID_LIST_COUNT;

enum : s32 {
  kQX_PROC_LAUNCH_APP = 0,           // launch the application
  kQX_PROC_LAUNCH_DOC = 1,           // open the document with its default application
  kQX_PROC_LAUNCH_DOC_WITH_APP = 2,  // open the document with the given application
};

enum : u32 {
  kQX_PROC_FLAG_BACKGROUND = 1,  // do not bring the new process to the front
};

// Launches by kind. Answers the unique id of the new process (kinds 0 and 2), or 0 (kind 1,
// and every failure). *failed (when given) is 0 on success, 1 otherwise.
s32 QX_PROC_LAUNCH(const FT_SPEC *app, const FT_SPEC *doc, s32 kind, u8 *failed, u32 flags);

// Opens the document with its default application.
bool _QX_PROC_LAUNCH_DOC(const FT_SPEC *doc);

// Opens the document with its default application ("xdg-open"), or prints it ("lp") when
// print is set. True when the tool started and reported success.
bool _QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(const FT_SPEC *doc, u8 print);

// Hands the document to app. Running: app is started with it, the running process is brought
// to the front when that start worked, the beep sounds and the answer is true (*out stays
// cleared). Not running: app is started with it (background: without taking the focus) and
// *out receives the new process; false when it could not be started. A document that is not
// there shows the "PROCESS: Alias Error" alert and answers false.
bool _QX_PROC_MAC_LAUNCH_DOC_WITH_APP(const FT_SPEC *app, const FT_SPEC *doc, QX_PSN *out, u8 background);

// Finds a running process: with app, one whose program file is app itself; otherwise one
// whose program file has the given type or creator signature. False when nothing matches,
// when neither app, type nor signature is given, or when out is null.
bool QX_PROC_MAC_FIND_PROCESS(OSType type, OSType signature, const FT_SPEC *app, QX_PSN *out);

void _QX_PROC_MAC_ADD_PROC_ID_TO_LIST(s32 id, u32 psn_high, u32 psn_low);

// Asks the window manager to bring a window of the process to the front (PROC_SET_FRONT);
// false without a display or when the process shows no window.
bool QX_PROC_BRING_TO_FRONT(const QX_PSN *psn);
