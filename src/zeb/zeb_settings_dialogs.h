// The table settings dialog (9206) and the backup setup dialog (9214, "Base Setup"): modal
// dialogs over one table or one base, opened from the base monitor window.
//
// The table settings dialog works on copies of the table's description and settings and
// writes them only on OK: the settings file, then, when the fields changed and the user agrees,
// a conversion of the table to the edited fields; when only index flags changed, the
// description with the new flags. The backup dialog edits the base's "Base Setup"; the folder
// and the schedule change at once, the two switches and the file on OK. Neither dialog writes
// a share password into a file: it goes to the credentials file.
//
// ZEB_SETTINGS_DIALOGS_INSTALL (from ZEB_UI_INSTALL, at the program's start) gives the
// conversion, reindex and pack their alert and progress windows, and the base monitor its two
// dialogs.
//
// Threads: main thread only.
#pragma once

#include "qx_wind.h"
#include "zeb_base.h"

constexpr s16 kZEB_TABLE_SETTINGS_DIALOG = 9206;
constexpr s16 kZEB_BACKUP_SETUP_DIALOG = 9214;
constexpr s16 kZEB_SETTINGS_STRINGS = 9200;  // shared with the base monitor (kZEB_MON_STRINGS)

// True when the dialog ended with OK.
u8 _ZEB_BASE_PREF_EDIT(ZEB_TABLE *table);
bool ZEB_BASE_BACKUP_SETUP(ZEB_BASE *base);

struct N_ROWVIEW;
// Draws the field list: the field names in column 0.
s32 _ZEB_BASE_PREF_EDITHOOKRV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
QX_WINDOW_HOOK_FN _ZEB_BASE_PREF_EDITHOOK;
QX_WINDOW_HOOK_FN _ZEB_BASE_BACKUP_SETUP_HOOK;

void ZEB_SETTINGS_DIALOGS_INSTALL();
