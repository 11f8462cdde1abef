// What the engine's window modules share.
#pragma once

#include "zeb_ui_list.h"

// The installed record and query editors (never null; its entries may be).
const ZEB_UI_EDITORS *_ZEB_UI_EDITORS();
