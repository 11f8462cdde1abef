// What the engine's window modules share.
#pragma once

#include "zeb_hooks.h"
#include "zeb_ui_list.h"

// The installed record and query editors (never null; its entries may be).
const ZEB_UI_EDITORS *_ZEB_UI_EDITORS();

// An engine hook block for the cursor's table, and the call that walks the hooks of a kind
// until one answers.
ZEB_HOOK_PARAMS zeb_ui_hook_params(ZEB_CURSOR *cursor);
s32 zeb_ui_call_hook(s16 kind, ZEB_HOOK_PARAMS &params);
