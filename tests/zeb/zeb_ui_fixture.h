// The database's windows in the dialog fixture: at the end every cursor is disposed, the bases
// closed and every hook the windows install taken off again, so the next test starts from
// nothing. The steps stand alone for fixtures of other kinds.
#pragma once

#include <gtest/gtest.h>

#include "../widgets/dialog_fixture.h"
#include "qx_nrowv.h"
#include "zeb_common.h"
#include "zeb_cursor.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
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

// Takes off what the database's windows install in the layers below them.
inline void TakeOffUiHooks() {
  ZEB_BASE_SET_MONITOR_PROCS(nullptr);
  ZEB_UI_SET_EDITORS(nullptr);
  ZEB_EXCHANGE_SET_DIALOGS(nullptr);
  ZEB_TEST_FILL_SET_INSERTER(nullptr);
  _N_RV_KILL();  // the lists' measuring context holds pens of the test's views
}

class ZebUiTest : public widgets_test::DialogTest {
 protected:
  void TearDown() override {
    DisposeCursors();
    ZEB_UI_CLOSE_BASES();
    TakeOffUiHooks();
    DialogTest::TearDown();
  }
};

}  // namespace zeb_test
