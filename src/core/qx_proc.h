// Launching other programs and handing documents to them.
//
// Programs are started with an argument vector, never through a shell. There is no way to
// send a document to a program that already runs: it is started again with the document, and
// a process cannot be brought to the front.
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

// Starts app with the document. *out receives the new process. False when the program is
// missing or could not be started.
bool _QX_PROC_MAC_LAUNCH_DOC_WITH_APP(const FT_SPEC *app, const FT_SPEC *doc, QX_PSN *out, u8 background);

// Finds a running process: with app, one whose program file is app itself; otherwise one
// whose program file has the given type or creator signature. False when nothing matches,
// when neither app, type nor signature is given, or when out is null.
bool QX_PROC_MAC_FIND_PROCESS(OSType type, OSType signature, const FT_SPEC *app, QX_PSN *out);

void _QX_PROC_MAC_ADD_PROC_ID_TO_LIST(s32 id, u32 psn_high, u32 psn_low);

// Always false: no process can be brought to the front.
bool QX_PROC_BRING_TO_FRONT(const QX_PSN *psn);
