// Row views on windows of the headless window server: a list element with its scroll bars
// added by hand, a draw proc that draws each cell's text from a table and records every call,
// the owner's selection messages, and the pixels of the window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../gui/window_fixture.h"
#include "gfx.h"
#include "qx_draw.h"
#include "qx_nrowv.h"
#include "qx_nslid.h"
#include "wm.h"

namespace rowview_test {

// One call of the draw proc.
struct Drawn {
  u16 kind, row, column;
  Rect cell;
  u8 active;
};

// Element indexes of the list and its controls.
enum : u16 { kList = 1, kVBar = 2, kHBar = 3, kButtonA = 4, kButtonB = 5, kButtonC = 6, kButtonD = 7 };

class RowViewTest : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // modifier keys and the double-click count come from the main loop's record
    if (!gMACOS) {
      gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
      ownMacos_ = true;
    }
    QX_GUI_PROCS g = *QX_CORE_GUI_PROCS();
    g.modifierKeys = _Mac_GetModKeys;
    QX_CORE_SET_GUI_PROCS(&g);
    ap.clickCount = 1;
    ap.lookStyle = kQX_LOOK_STANDARD;
    ap.flat = 0;
    ap.colors[9] = RGBColor{0x0000, 0x0000, 0xFFFF};  // highlight: blue
    QX_WIND_WIDGET_PROCS p{};
    N_RV_FILL_WIDGET_PROCS(&p);
    p.sliderClick = [](N_SLIDER *s) { N_SL_HANDLE(s); };
    QX_WIND_SET_WIDGET_PROCS(&p);
    current_ = this;
  }
  void TearDown() override {
    current_ = nullptr;
    _N_RV_KILL();
    WindowTest::TearDown();
    if (ownMacos_) {
      std::free(gMACOS);
      gMACOS = nullptr;
    }
  }

  // A shown window with the list at `bounds` and, as asked, its bars; the record filled as an
  // owner fills it, then N_RV_INIT_EXTENDED with `options`.
  // `adjust` changes the record last (button indexes and the like).
  N_ROWVIEW *MakeList(u32 options, Rect bounds, std::vector<u16> widths, u16 headerHeight = 15,
                      u16 footerHeight = 0, bool bars = true, std::function<void(N_ROWVIEW &)> adjust = nullptr) {
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log_, {});
    if (!window_) return nullptr;
    QX_VIEW_SET_SIZE(window_->view, 400, 300, 0);
    QX_VIEW_SET_POS_EXTENDED(window_->view, 100, 100, 0);
    AddItem(kList, bounds);
    if (bars) {
      AddItem(kVBar, Rect{0, 0, 10, 10});
      AddItem(kHBar, Rect{0, 0, 10, 10});
    }
    record_ = N_ROWVIEW{};
    record_.elementIndex = kList;
    record_.vBarIndex = bars ? kVBar : 0;
    record_.hBarIndex = bars ? kHBar : 0;
    record_.headerHeight = headerHeight;
    record_.footerHeight = footerHeight;
    record_.rowHeight = 16;
    record_.columnCount = u16(widths.size());
    for (size_t i = 0; i < widths.size(); ++i) record_.columns[i].width = widths[i];
    if (adjust) adjust(record_);
    QX_WIND_SHOW(window_);
    window_->view->highlighted = 1;
    rv_ = N_RV_INIT_EXTENDED(&record_, window_, Draw, options);
    // The tests draw the list themselves and read what it drew: the window's first update is
    // taken as done, or a list wholly due there would wait for it.
    Rect all{0, 0, 300, 400};
    WM_VALID_RECT(window_->view->window, &all);
    log_.clear();
    drawn_.clear();
    return rv_;
  }
  void AddItem(u16 index, Rect r) {
    EXPECT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, index, &r, 0, nullptr, nullptr), nullptr);
  }

  // Cell texts: text_[row][column id]; a missing entry draws nothing. Headers draw headers_.
  static s32 Draw(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8 active) {
    RowViewTest *t = current_;
    if (!t) return 0;
    t->drawn_.push_back(Drawn{kind, row, column, cell, active});
    QX_GDI *g = N_RV_GET_GDI(rv);
    const std::string *text = nullptr;
    if (kind == kN_RV_DRAW_HEADER && column < t->headers_.size()) text = &t->headers_[column];
    if (kind == kN_RV_DRAW_CELL && row < t->text_.size() && column < t->text_[row].size()) text = &t->text_[row][column];
    if (text && !text->empty()) DRW_STRING(g, QXP(text->c_str()).b);
    return 0;
  }

  std::vector<Drawn> Calls(u16 kind) const {
    std::vector<Drawn> out;
    for (const Drawn &d : drawn_)
      if (d.kind == kind) out.push_back(d);
    return out;
  }
  std::vector<u16> RowsDrawn() const {
    std::vector<u16> out;
    for (const Drawn &d : drawn_)
      if (d.kind == kN_RV_DRAW_CELL && (out.empty() || out.back() != d.row)) out.push_back(d.row);
    return out;
  }
  std::vector<u32> Selected() const {
    std::vector<u32> out;
    for (u32 r = 0; r < rv_->rowCount; ++r)
      if (N_RV_GET_SELECTED(rv_, r)) out.push_back(r);
    return out;
  }

  // The window's pixel at a local point.
  RGBColor Pixel(s16 h, s16 v) const {
    const PixMap *pm = &WM_GET_PORT(window_->view->window)->pixmap;
    return GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, h, v));
  }
  static bool Same(RGBColor a, RGBColor b) {
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
  }

  // The click the view saw last, as the window layer hands it on.
  void ClickAt(s16 v, s16 h) { window_->view->lastClick = Point{v, h}; }
  void Modifiers(u32 platformBits) {
    if (gMACOS) gMACOS->lastModifiers = platformBits;
  }

  gui_test::HookLog log_;
  QX_WINDOW *window_ = nullptr;
  N_ROWVIEW record_{};
  N_ROWVIEW *rv_ = nullptr;
  std::vector<Drawn> drawn_;
  std::vector<std::vector<std::string>> text_;
  std::vector<std::string> headers_;
  static inline RowViewTest *current_ = nullptr;
  bool ownMacos_ = false;
};

}  // namespace rowview_test
