// The database's windows in the dialog fixture: at the end every cursor is disposed, the bases
// closed and every hook the windows install taken off again, so the next test starts from
// nothing. The steps stand alone for fixtures of other kinds.
#pragma once

#include "../widgets/dialog_fixture.h"
#include "qx_nrowv.h"
#include "zeb_common.h"
#include "zeb_exchange.h"
#include "zeb_fixture.h"
#include "zeb_ui_list.h"

namespace zeb_test {

inline void CloseBases() {
  while (gBASES) {
    ZEB_BASE *b = gBASES;
    ZEB_BASE_CLOSE(&b);
  }
}

// Takes off what the database's windows install in the layers below them.
inline void TakeOffUiHooks() {
  ZEB_BASE_SET_MONITOR_PROCS(nullptr);
  ZEB_UI_SET_EDITORS(nullptr);
  ZEB_EXCHANGE_SET_DIALOGS(nullptr);
  ZEB_TEST_FILL_SET_INSERTER(nullptr);
  _N_RV_KILL();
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
