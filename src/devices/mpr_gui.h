// The small dialogs and conversions around the device layer: picking a device on a remote
// device server or among the local setups, choosing one clip of a device's clip list, picking
// a file a device can play, a file as a clip spec, and a clip spec as one line of text.
//
// Model: every dialog is modal and runs on the main thread. Lists are shown with the widget
// layer's list chooser (QX_STDDLG_ASK_LIST_ITEM; a test installs its own with
// MPR_GUI_SET_LIST_CHOOSER), each row drawn by the drawer of its record. A reply from a peer or
// a device is taken only when its size is a whole number of records; anything else is logged
// ("MPR") and treated as no reply.
//
// The clip chooser hands out clip specs whose clip-id word is this program's: a clip spec with
// attached data keeps its word only when it names a buffer of this layer (MPR_ATTACH_*); the
// word of a peer's list (the wire carries 0 there) is never reopened as a handle, so such a
// spec comes out without the attached flag and is reopened by name, path or URL.
#pragma once

#include "mpr_main.h"
#include "qx_fonts.h"

struct FT_SPEC;
struct QX_GDI;

// Picks a device: on the host's device server (not this program's own), else among the local
// setups. Selector 1 lists emulators, any other value players. Answers the device id (0 when
// nothing was picked) and hands out its name and kind (either may be null).
u32 MPR_DEVICE_PICKER(CLS_ADR *host, StringPtr name, s16 *kind, s16 selector);
// Lists the device's clips (command 20) and lets the user choose one into *out.
bool MPR_CHOOSE_CLIP(u32 deviceId, MPR_CLIPSPEC *out);
// The framework's open-file picker showing only the files the device can play.
bool MPR_FILE_PICKER(MPR_CLIPSPEC *out, u32 deviceId);
// Whether the device plays files (capability 0x200) of that format (detected when a file is
// given).
bool MPR_DEV_CAN_DO_THIS_FILE(FT_SPEC *file, u32 fileFormat, u32 deviceId);
bool MPR_FSPEC_TO_CLIPSPEC(FT_SPEC *file, MPR_CLIPSPEC *out);
// "Name  [DUR 00:00:10:00][TCIN 10:00:00:00][TCOUT 10:00:10:00]", or "No Name" without names.
void MPR_CLIPSPEC_TO_TEXT(const MPR_CLIPSPEC *spec, StringPtr out);

// The waits of the clip chooser (open to tests).
extern u8 gMPR_CHOOSE_LOOP;
extern MPR_CLIPSPEC *gMPR_CHOOSE_CLIPS;
extern u32 gMPR_CHOOSE_CLIPS_SIZE;
extern u32 gMPRTEMPDEV;

// The rows of the list dialogs: userData is the array of the records named.
s32 _MPR_DEVICE_PICKER_DRWLST(QX_GDI *gdi, void *entries, u16 row, Rect cell, u8 highlighted);    // MPR_DEV_ENTRY
s32 _MPR_DEVICE_PICKER_DRWSETUP(QX_GDI *gdi, void *setups, u16 row, Rect cell, u8 highlighted);   // MPR_DEV_SETUP
s32 _MPR_CHOOSE_CLIP_DRAW(QX_GDI *gdi, void *specs, u16 row, Rect cell, u8 highlighted);          // MPR_CLIPSPEC
void _MPR_DEVICE_PICKER_DATA(void *user, u32 code, void *data, u32 size, CLS_PIPE *pipe);
s32 _MPR_DEVICE_PICKER_STATUS(CLS_PIPE *pipe, s16 code, void *owner);
Boolean _MPR_FILE_PICKER_FILTER(const FT_SPEC *entry, u32 type);
void _MPR_CHOOSE_CLIP_COMPL(u32 deviceId, s32 result, u16 command, u32 word, void *data, u32 size, void *context);

// The list chooser the dialogs use (null: the widget layer's).
void MPR_GUI_SET_LIST_CHOOSER(QX_STDDLG_ASK_LIST_ITEM_PROC chooser);
// Seconds the device picker waits for a remote server's list.
constexpr u32 kMPR_PICKER_SECONDS = 30;
