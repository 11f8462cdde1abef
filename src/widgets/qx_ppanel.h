// Preference panels: one modal preferences dialog (2001) into which modules plug settings
// pages. A caller builds a set (PP_INIT), adds panels (an item list, a name, an icon and a
// window hook each), runs it (PP_HANDLE_PANEL) and frees it (PP_KILL). One panel shows at a
// time in the framed area beside the list of panels; the dialog talks to a panel only through
// window-hook messages, so a panel is written like any window hook.
//
// Panel protocol: a panel builds its items on kQX_WIND_MSG_OPEN (then AFTER_SHOW); a panel left
// for another one hears HIDE, PAGE_OK and CLOSED, and keeps what it read back in its own working
// copy (its hook data); OK sends the current panel PAGE_OK and the run answers 1; Cancel sends
// PAGE_CANCEL to every panel visited in the run and answers 0. Callers apply the working copies
// only after 1, so Cancel stores nothing, whatever panels were visited.
//
// Main thread only; PP_HANDLE_PANEL blocks in the modal run.
#pragma once

#include <vector>

#include "qx_nrowv.h"
#include "qx_types.h"
#include "qx_hooks.h"

struct QX_WINDOW;
struct QX_ELEMENT;
struct QX_APPEARANCE;
struct QX_BEHAVIOR;

constexpr s16 kPP_DIALOG = 2001;
// Items of dialog 2001 once renumbered so that a panel's own items can take 1 up.
enum : s16 {
  kPP_ITEM_OK = 1000,
  kPP_ITEM_CANCEL = 1001,
  kPP_ITEM_LIST = 1002,
  kPP_ITEM_LIST_BAR = 1003,
  kPP_ITEM_BOX = 1004,
  kPP_ITEM_APPEARANCE = 1005,
};

struct PP_PANEL {
  CIconHandle icon;  // null: none
  Str63 name;        // at most 33 characters
  s16 itemListId;
  QX_WINDOW_HOOK hook;
  void *hookData;
  u32 value;         // the caller's code for the panel
  void *items;       // the loaded item list (QX_DITL_ITEM array)
  bool visited;      // shown during the current run
};

struct PP_PANELS {
  u8 showAppearance;
  QX_WINDOW *window;
  N_ROWVIEW list;
  std::vector<PP_PANEL> panels;
  s16 count;
  Str63 title;  // at most 63 characters
  Rect area;    // where the panel's items sit
  s16 widest, deepest;
  s16 selected;
};

PP_PANELS *PP_INIT(u32 reserved1, u32 reserved2, ConstStringPtr title);
void PP_ADD_STD_PREFS(PP_PANELS *set);
void PP_ADD_PANEL(PP_PANELS *set, ConstStringPtr name, s16 itemListId, s16 iconId, QX_WINDOW_HOOK hook,
                  void *hookData, u32 value);
u8 PP_HANDLE_PANEL(PP_PANELS *set);  // 1 after OK, 0 after Cancel or when it cannot run
void PP_KILL(PP_PANELS *set);

// The appearance and behaviour dialog that an empty set and the appearance button open; until
// one is installed, both answer 0 and show nothing.
using PP_APBE_EDITOR = u8 (*)(QX_APPEARANCE *appearance, QX_BEHAVIOR *behavior);
void PP_SET_APBE_EDITOR(PP_APBE_EDITOR editor);

// The framework's own Preferences command: the file picker's hot-list panel and the appearance
// button; the hot list is written when the dialog ends with OK.
void PP_RUN_STD_PREFS();

QX_WINDOW_HOOK_FN _PP_HANDLE_PANEL_HOOK;
s32 _PP_DRW_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active);
