// The application's framework callbacks.
#include "appl.h"

#include <cstring>

#include "cp1252.h"
#include "qt_main.h"
#include "qx_core_error.h"
#include "qx_menus.h"
#include "qx_appearance.h"
#include "qx_str.h"
#include "qx_twind.h"
#include "qx_wind.h"
#include "vexa_rln.h"

namespace {

const QX_APP_PROCS kProcs = {
    STDSetAppParams, STDInitLibs, STDInitAp,      STDNullAp,     STDKillAp, STDDoApKey,
    STDSuspendResumeEvent, STDHandleMenu, STDAdjustMenus, STDOpenDoc, STDAboutMe,
};

// Menu 130: the edit items and the edit command each stands for.
struct EditItem {
  s16 item;
  s16 command;
};
constexpr EditItem kEditItems[] = {
    {.item = 1, .command = 58},  // undo
    {.item = 3, .command = 55},  // cut
    {.item = 4, .command = 53},  // copy
    {.item = 5, .command = 54},  // paste
    {.item = 6, .command = 57},  // clear
    {.item = 8, .command = 56},  // select all
};
constexpr s16 kPreferencesItem = 10;
constexpr s16 kNewItem = 1, kOpenItem = 2, kCloseItem = 3, kExportItem = 6, kImportItem = 7;  // of the File menu

}  // namespace

const QX_APP_PROCS *APPL_GET_PROCS() { return &kProcs; }

void STDSetAppParams() {
  STR_SLOT_COPYC(ap.programName, sizeof ap.programName, "VEXA Relayon");
  STR_SLOT_COPYC(ap.prefsSubfolder, sizeof ap.prefsSubfolder, "VEXA Relayon");
  STR_SLOT_COPYC(ap.exeName, sizeof ap.exeName, "VEXA Relayon.exe");
  ap.creator = FOURCC("VeXa");
  ap.menuBarID = 128;
  ap.hook = STDAppHook;
  ap.runFlags = kQX_RUN_APP_PAGE | kQX_RUN_SETTINGS_BESIDE;
  QT_INIT();
}

[[gnu::hot]] s32 STDAppHook(s32 msg, s32, void *a2, s32, s32, void *a5) {
  switch (msg) {
    case kQX_APP_MSG_APPEARANCE_DEFAULT:
      QX_APBE_PRESET(static_cast<QX_APPEARANCE *>(a5), 9);
      break;
    case kQX_APP_MSG_BEHAVIOR_DEFAULT:
      if (a5) static_cast<QX_BEHAVIOR *>(a5)->windowOptions = kQX_BEHA_RESTORE_POSITIONS;
      break;
    case kQX_APP_MSG_APPCONFIG:
      VEXA_RLN_APPCONFIG(a2, static_cast<const u32 *>(a5));
      break;
    default:
      break;
  }
  return 0;
}

void STDInitLibs() {}

void STDInitAp() {
  VEXA_RLN_SHOW_ABOUT(true);
  VEXA_RLN_INIT();
}

[[gnu::hot]] void STDNullAp() {}

u8 STDKillAp() {
  VEXA_RLN_KILL();
  return 1;
}

void STDDoApKey(u16) {}
void STDSuspendResumeEvent(u8) {}

void STDHandleMenu(s16 menu, s16 item) {
  if (menu == 129 && item == 4) {
    QX_CORE_PROC_QUIT();
    return;
  }
  if (menu == 129 && item == kCloseItem) {
    if (QX_WINDOW *w = QX_WIND_GET_TOP_WINDOW()) QX_WIND_HIT_CLOSEBOX(w);
    return;
  }
  // Export and import go to the front window: a database's record list takes them.
  if (menu == 129 && (item == kExportItem || item == kImportItem)) {
    if (QX_WINDOW *w = QX_WIND_GET_TOP_WINDOW())
      w->hook(w, item == kExportItem ? kQX_WIND_MSG_EXPORT : kQX_WIND_MSG_IMPORT, 0, 0, nullptr, nullptr, w->hookData);
    return;
  }
  if (menu != 130) return;
  for (const EditItem &e : kEditItems)
    if (e.item == item) {
      VEXA_RLN_EDIT_MENU(e.command);
      return;
    }
  if (item == kPreferencesItem) VEXA_RLN_PREF();
}

// The File menu offers what the front window takes: there are no documents to make or open
// (clips come from the drop folders), and only a text window exports and imports.
void STDAdjustMenus() {
  QX_MENU *file = QX_MENU_GET(129);
  if (!file) return;
  const QX_WINDOW *w = QX_WIND_GET_TOP_WINDOW();
  const bool records = w && w->windowId == kTW_WINDOW_ID;
  QX_MENU_SET_ITEM_ENABLE(file, kNewItem, 0);
  QX_MENU_SET_ITEM_ENABLE(file, kOpenItem, 0);
  QX_MENU_SET_ITEM_ENABLE(file, kCloseItem, w != nullptr);
  QX_MENU_SET_ITEM_ENABLE(file, kExportItem, records);
  QX_MENU_SET_ITEM_ENABLE(file, kImportItem, records);
}
// Clips come only from the presets' drop folders: a document opened from outside (named on the
// command line, or sent to the running program) is refused, with a line that says so.
u8 STDOpenDoc(FT_SPEC *document) {
  if (!document) return 0;
  Str255 where;
  STR_FROM_CP1252(cp1252::from_utf8(document->path), where);
  QX_CORE_MESSAGE(QXP("Document not opened: clips come from the drop folders of the presets"), 0, where, QXP("RLN"),
                  kQX_MSG_FLAG_LOG, kQX_MSG_KIND_WARNING);
  return 0;
}
void STDAboutMe() { VEXA_RLN_SHOW_ABOUT(false); }
