// What the tests of the engine's windows share: a cursor on every record of a table, and the
// clean-up of what those windows leave (cursors, bases with their windows, the installed
// editors and dialogs, the lists' measuring context). Header-only.
#pragma once

#include <gtest/gtest.h>

#include "qx_nrowv.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_query.h"
#include "zeb_ui_list.h"

namespace zeb_test {

// A cursor whose found set holds every record of the table.
inline ZEB_CURSOR *FoundAll(ZEB_BASE *base, u32 tableId) {
  ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, tableId, 0, nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
  EXPECT_TRUE(ZEB_CURS_QUERY(c, nullptr, true));
  return c;
}

inline void CloseEngineWindows() {
  while (gCURSORS) {
    ZEB_CURSOR *c = gCURSORS;
    ZEB_CURS_DISPOSE(&c);
  }
  ZEB_UI_CLOSE_BASES();
  ZEB_BASE_SET_MONITOR_PROCS(nullptr);
  ZEB_UI_SET_EDITORS(nullptr);
  ZEB_EXCHANGE_SET_DIALOGS(nullptr);
  ZEB_TEST_FILL_SET_INSERTER(nullptr);
  _N_RV_KILL();  // the lists' measuring context holds pens of the test's views
}

}  // namespace zeb_test
