// The application's framework callbacks (the STD routines and the application hook).
// What needs a window goes through the processor's window procs, skipped headless.
#pragma once

#include "qx_core.h"

// The table handed to the main loop.
const QX_APP_PROCS *APPL_GET_PROCS();

void STDSetAppParams();
s32 STDAppHook(s32 msg, s32 a1, void *a2, s32 a3, s32 a4, void *a5);
void STDInitLibs();
void STDInitAp();
void STDNullAp();
u8 STDKillAp();
void STDDoApKey(u16 key);
void STDSuspendResumeEvent(u8 foreground);
void STDHandleMenu(s16 menu, s16 item);
void STDAdjustMenus();
u8 STDOpenDoc(FT_SPEC *document);
void STDAboutMe();
