// A window of the headless window server for text-field tests: the built-in font, a fixed
// clock (Tuesday 14 November 2023), German-style dates (day.month.year) unless a test pins
// others, 25 frames a second, and a window hook that records the value changes and navigation
// keys the fields report. Keys are offered as the window layer offers them to the focused area.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../gui/core_fixture.h"
#include "../gui/headless_views.h"
#include "app_resources.h"
#include "clock.h"
#include "german_dates.h"
#include "loop.h"
#include "mac_main.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_texte.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "qx_widgets.h"
#include "wm.h"

namespace field_test {

struct Report {
  s16 message;
  s16 p2;
  s16 index;
  bool operator==(const Report &) const = default;
};

inline std::vector<Report> *gHeard = nullptr;

inline s32 WindowHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *) {
  if (gHeard && (message == kQX_WIND_MSG_VALUE_CHANGED || message == kQX_WIND_MSG_TN_NAV_KEY)) {
    gHeard->push_back(Report{message, p2, index});
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

inline s32 DayNumber(int year, int month, int day) {
  DT_DATE d{};
  d.year = u16(year), d.month = u16(month), d.day = u16(day);
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

inline SMPTE_TIME Tc(int h, int m, int s, int f) { return SMPTE_TIME{u8(h), u8(m), u8(s), u8(f)}; }
inline std::string TcText(SMPTE_TIME t) {
  Str255 s;
  SMPTE_TIME2STRING(t, s, true);
  return pstr::text(s);
}

class FieldWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    LOOP_RESET();
    resources_ = vexa_test::OpenAppResources();
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
    CLK_INTL de;
    vexa_test::GermanDates(&de);
    CLK_TEST_SET_INTL(&de);
    _DTU_INIT();
    SMPTE_SET_FORMAT(kSMPTE_25);
    STR_COPY(ap.fontNames[0], QXP("Geneva"));
    ap.fontSizes[0] = 9;
    STR_COPY(ap.fontNames[3], QXP("Geneva"));
    ap.fontSizes[3] = 9;
    ap.colors[10] = RGBColor{65535, 65535, 65535};  // focused field
    ap.colors[11] = RGBColor{0xF000, 0xF000, 0xF000};  // field
    ap.lookStyle = kQX_LOOK_STANDARD;
    QX_WIDGETS_INSTALL();
    gHeard = &heard_;
    window_ = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, WindowHook, nullptr, 0, nullptr, 0);
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 320, 200, 0);
    QX_VIEW_SET_POS_EXTENDED(window_->view, 100, 100, 0);
  }
  void TearDown() override {
    gHeard = nullptr;
    _QX_WIND_TEST_RESET();
    N_TN_SET_MENU_PROCS(nullptr);
    N_TN_SET_ASK_CAL(nullptr);
    SMPTE_SET_FORMAT(kSMPTE_25);
    CLK_TEST_CLEAR_INTL();
    gui_test::StopHeadlessViews();
    if (resources_ > 0) CloseResFile(resources_);
    LOOP_RESET();
  }

  // The window made again on the back end open now (X, once the test moved there), titled
  // and shown.
  void RemakeWindow(const char *title) {
    QX_WIND_KILL(window_);
    window_ = QX_WIND_NEW_EXT(0, kQX_VIEW_KIND_DOCUMENT, WindowHook, nullptr, 0, nullptr, 0);
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 320, 200, 0);
    QX_VIEW_SET_POS_EXTENDED(window_->view, 100, 100, 0);
    Str255 t;
    STR_C2P(title, t);
    QX_WIND_SET_PROPERTY(window_, kQX_WIND_PROP_TITLE, 0, t);
    QX_WIND_SHOW(window_);
  }
  // Element `index` at r made a field of `type` (owned by the element), in the focus order.
  N_TEXTFIELD *Field(u16 index, Rect r, s16 type, double minimum = 0, double maximum = 0, u16 flags = 0,
                     ConstStringPtr title = nullptr) {
    EXPECT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, index, &r, 0, nullptr, nullptr), nullptr);
    N_TEXTFIELD *f = N_TN_INIT(nullptr, window_, s16(index), title, type, flags, nullptr, nullptr, 0, minimum, maximum);
    EXPECT_NE(f, nullptr);
    if (f) QX_WIND_ADD_FOCUS(window_, s16(index));
    return f;
  }
  N_TEXTFIELD *Field(s16 type, double minimum = 0, double maximum = 0) {
    return Field(1, Rect{20, 60, 33, 200}, type, minimum, maximum);
  }

  static std::string Text(N_TEXTFIELD *f) {
    Str255 s{};
    N_TN_GETTEXTMAX(f, s, 255);
    return pstr::text(s);
  }
  // The text as typed over the whole field, without keys.
  static void Put(N_TEXTFIELD *f, const std::string &text) {
    QX_TEXTED_SET_TEXT_NO_DRAW(f->area, text.data(), u32(text.size()));
  }
  void Focus(N_TEXTFIELD *f) { QX_WIND_SETFOCUS(window_, s16(f->element->index)); }
  // A key offered to the focused area: true when the area took it.
  static bool Key(u16 key) { return _QX_TEXTED_KEY(&key) != 0; }
  static void Type(const std::string &keys) {
    for (char c : keys) Key(u8(c));
  }
  // Changes the user made (by-user 1); the text setters report theirs as program changes.
  size_t UserChanges() const {
    size_t n = 0;
    for (const Report &r : heard_) n += r.message == kQX_WIND_MSG_VALUE_CHANGED && r.p2 == 1;
    return n;
  }
  std::vector<Report> Changes() const {
    std::vector<Report> out;
    for (const Report &r : heard_)
      if (r.message == kQX_WIND_MSG_VALUE_CHANGED) out.push_back(r);
    return out;
  }

  gui_test::Messages messages_;
  std::vector<Report> heard_;
  QX_WINDOW *window_ = nullptr;
  s16 resources_ = -1;
};

}  // namespace field_test
