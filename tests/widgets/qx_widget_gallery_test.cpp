// One window of a popup button, LCD displays, level meters, a divider, a toolbar and a colour
// picker, drawn in the themed and in the plain appearance.
#include <gtest/gtest.h>

#include "golden_png.h"
#include "qx_ncolp.h"
#include "qx_ndiv.h"
#include "qx_nlcd.h"
#include "qx_npopup.h"
#include "qx_nslid_fixture.h"
#include "qx_ntlb.h"
#include "qx_nvu.h"

namespace {

// Each widget starts as a numbered element placed by Add, and its init call then takes the same
// number, so Add has to come first. Build sets the values, shows and refreshes the window, and
// last steps the meters by hand. Each test then compares the window's pixmap with its own golden
// image, so a change to a rectangle, label or value in Build affects both images.
class Gallery : public slider_test::SliderWindow {
 protected:
  void Build() {
    Add(1, Rect{10, 10, 40, 390});
    N_TOOLBAR *t = N_TLB_INIT(window_, 1, 16, 4, 4, 10);
    N_TLB_ADD_ITEM(t, kN_TLB_ITEM_BUTTON, Rect{10, 10, 40, 80}, nullptr, QXP("Record").b, 0);
    N_TLB_ADD_ITEM(t, kN_TLB_ITEM_SEPARATOR, Rect{10, 80, 40, 90}, nullptr, nullptr, 0);
    N_TLB_ADD_ITEM(t, kN_TLB_ITEM_BUTTON, Rect{10, 90, 40, 160}, nullptr, QXP("Stop").b, 0);
    Add(2, Rect{60, 60, 70, 200});
    N_POPUP *p = N_PU_INIT(nullptr, 0, window_, 2, 0);
    STR_COPY(p->menu->title, QXP("Input").b);
    N_PU_MENU_APPEND(p->menu, QXP("SDI").b, 1);
    N_PU_MENU_APPEND(p->menu, QXP("Firewire").b, 1);
    N_PU_MENU_CHANGED(p, 0);
    N_PU_SETVAL(p, 2);
    Add(3, Rect{90, 10, 120, 170});
    N_LCD *l = N_LC_INIT(nullptr, window_, 3, kN_LC_STYLE_TIMECODE, 8, nullptr, 1);
    SMPTE_TIME tc{10, 0, 59, 24};
    QX_ELEMENT_SETVAL_BY_TYPE(window_, 3, kQX_VALTYPE_TIMECODE, &tc);
    (void)l;
    Add(4, Rect{140, 10, 240, 26});
    N_LEVELMETER *v = N_VU_INIT(nullptr, window_, 4, kN_VU_PEAK_HOLD, 0, 165, 239, 255);
    Add(5, Rect{140, 40, 152, 240});
    N_LEVELMETER *h = N_VU_INIT(nullptr, window_, 5, kN_VU_HORIZONTAL, 0, 165, 239, 255);
    Add(6, Rect{170, 260, 240, 360});
    N_LEVELMETER *n = N_VU_INIT(nullptr, window_, 6, kN_VU_NEEDLE, 0, 200, 0, 0);
    Add(7, Rect{50, 250, 130, 255});
    N_DIV_INIT(nullptr, window_, 7, kN_DIV_VERTICAL, kN_DIV_FLAG_SUNKEN);
    Add(8, Rect{70, 275, 80, 285});
    // These share one rectangle in the window's corner, which ends at 10, where the nearest other
    // widgets begin.
    for (u16 field : {9, 10, 11}) Add(field, Rect{0, 0, 10, 10});
    N_COLORPICKER *picker = N_QX_INIT(nullptr, window_, QXP("Base"), 8, 9, 10, 11, 0);
    const u16 orange[3] = {65535, 32768, 0};
    N_QX_SETVAL(picker, orange);
    QX_WIND_SHOW(window_);
    QX_WIND_REFRESH(window_);
    u16 zero = 0;
    for (N_LEVELMETER *m : {v, h, n}) {
      QX_ELEMENT_SET_PROPERTY(window_, s16(m->element->index), kN_VU_PROP_RISE, &zero);
      // 200 falls between the bars' 165 and 239; the needle, set up with 0 and 200, gets 120 to
      // stay inside them.
      u32 level = m == n ? 120 : 200;
      QX_ELEMENT_SETVAL_BY_TYPE(window_, s16(m->element->index), kQX_VALTYPE_U32, &level);
      // Calling the hook directly gives each meter exactly one idle step, with no event loop or
      // timing involved.
      m->element->hook(m->element, kQX_ELEM_MSG_IDLE, 0, nullptr, m);
    }
  }
};

TEST_F(Gallery, Themed) {
  Build();
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/widget_gallery.png"));
}

TEST_F(Gallery, Plain) {
  // Set before Build, because Build already draws the window.
  ap.lookStyle = kQX_LOOK_MONO;
  Build();
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/widget_gallery_plain.png"));
}

}  // namespace
