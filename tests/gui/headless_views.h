// Views over the headless window server for the tests of windows: the built-in bitmap font,
// a fixed set of appearance colours, one screen, the pens, the desktop and the view list; and
// a check of a dialog item list's elements against what a window's code expects of them.
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "qx_core.h"
#include "qx_desktop.h"
#include "qx_fonts.h"
#include "qx_gdi_pen.h"
#include "qx_res.h"
#include "qx_view.h"
#include "text.h"
#include "wm.h"

namespace gui_test {

inline void StartHeadlessViews(Rect screen) {
  TEXT_TEST_INSTALL({"Geneva", "Chicago", "Monaco"});
  _QX_FONTS_RESET();
  ap.foreground = 1;
  const RGBColor applied[8] = {{65535, 65535, 65535}, {0x8888, 0x8888, 0x8888}, {0x4444, 0x4444, 0x4444},
                               {0, 0, 0},             {0xDDDD, 0xDDDD, 0xDDDD}, {0xEEEE, 0xEEEE, 0xEEEE},
                               {0x5555, 0x5555, 0x5555}, {0x2222, 0x2222, 0x2222}};
  for (int i = 0; i < 8; ++i) ap.colors[i] = applied[i];
  ASSERT_TRUE(WM_OPEN(kWM_BACKEND_HEADLESS));
  WM_SET_SCREENS({WM_SCREEN{screen, 32, true}});
  _QX_PEN_INIT();
  _QX_DESKTOP_INIT();
  _QX_VIEW_INIT();
}

inline void StopHeadlessViews() {
  _QX_VIEW_KILL();
  _QX_PEN_KILL();
  WM_CLOSE();
  _QX_FONTS_RESET();
  TEXT_TEST_REMOVE();
}

// Item list `id` of the current resource file has `count` items, each element of `kinds` of
// that kind (element number -> kQX_DITL_KIND_*).
inline void ExpectItemKinds(s16 id, u32 count, const std::map<s16, u16> &kinds) {
  SCOPED_TRACE(id);
  auto *items = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), id));
  ASSERT_NE(items, nullptr);
  const u32 n = MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM));
  EXPECT_EQ(n, count);
  for (const auto &[element, kind] : kinds)
    if (element >= 1 && u32(element) <= n) { EXPECT_EQ(items[element - 1].kind, kind) << "element " << element; }
  DISPOSE_RESOURCE(items);
}

}  // namespace gui_test
