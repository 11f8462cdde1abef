// The application's resources and the widget layer as the program installs them, with its
// default look, for widget tests on the headless window server.
#pragma once

#include "app_resources.h"
#include "qx_appearance.h"
#include "qx_gui.h"
#include "qx_nrowv.h"
#include "qx_widgets.h"

namespace widgets_test {

// The resource file's reference (close it with CloseAppWidgets), or -1.
inline s16 OpenAppWidgets() {
  const s16 res = vexa_test::OpenAppResources();
  QX_APPEARANCE look{};
  QX_APBE_APPE_DEFAULT(&look);
  QX_APBE_APPE_APPLY(&look);
  _QXGUI_INIT();
  QX_WIDGETS_INSTALL();
  return res;
}

inline void CloseAppWidgets(s16 res) {
  _N_RV_KILL();  // the row views' shared measuring context
  if (res > 0) CloseResFile(res);
}

}  // namespace widgets_test
