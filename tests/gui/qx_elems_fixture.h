// Windows with hand-added elements over the headless views, for the element tests: element
// hooks and a window hook that record what they hear and answer as a case asks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "core_fixture.h"
#include "counted.h"
#include "gdi_fixture.h"
#include "headless_views.h"
#include "loop.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace elems_test {

struct ElemMsg {
  u16 index;
  s16 message;
  u16 value;
  bool operator==(const ElemMsg &) const = default;
};

struct WindMsg {
  s16 message;
  s16 p2;
  s16 index;
  u32 slot;  // the pointer slot as a value (VALUE_CHANGED carries the value there)
  bool operator==(const WindMsg &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, const ElemMsg &m) {
  return o << "{element " << m.index << ", message " << m.message << ", value " << m.value << "}";
}
inline std::ostream &operator<<(std::ostream &o, const WindMsg &m) {
  return o << "{message " << m.message << ", p2 " << m.p2 << ", index " << m.index << ", slot " << m.slot << "}";
}

// What the hooks of one test heard, and how they answer.
struct Recorder {
  std::vector<ElemMsg> elem;
  std::vector<WindMsg> wind;
  std::map<std::pair<u16, s16>, s32> answers;  // (element index or 0 for all, message) -> answer
  // Paints the element's bounds in this colour on DRAW (per element index).
  std::map<u16, RGBColor> paint;
  std::vector<ElemMsg> of(s16 message) const {
    std::vector<ElemMsg> out;
    for (const auto &m : elem)
      if (m.message == message) out.push_back(m);
    return out;
  }
  std::vector<WindMsg> windOf(s16 message) const {
    std::vector<WindMsg> out;
    for (const auto &m : wind)
      if (m.message == message) out.push_back(m);
    return out;
  }
  void clear() {
    elem.clear();
    wind.clear();
  }
};

inline s32 ElementHook(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  auto *r = static_cast<Recorder *>(data);
  if (!r) return 0;
  r->elem.push_back({e->index, message, value});
  if (message == kQX_ELEM_MSG_DRAW)
    if (auto p = r->paint.find(e->index); p != r->paint.end()) {
      QX_GDI *g = &e->window->view->gdi;
      GDI_SET_FORE_RGB(g, p->second.red, p->second.green, p->second.blue);
      DRW_PAINT_RECT(g, &e->bounds);
    }
  if (auto a = r->answers.find({e->index, message}); a != r->answers.end()) return a->second;
  if (auto a = r->answers.find({0, message}); a != r->answers.end()) return a->second;
  if (message == kQX_ELEM_MSG_HIT_TEST) return DRW_PTINRECT(*static_cast<Point *>(ptr), &e->bounds);
  return 0;
}

inline s32 WindowHook(QX_WINDOW *, s16 message, s16 p2, s16 index, QX_ELEMENT *, void *ptr, void *data) {
  auto *r = static_cast<Recorder *>(data);
  if (r) r->wind.push_back({message, p2, index, u32(reinterpret_cast<uintptr_t>(ptr))});
  return 0;
}

inline RGBColor PixelOf(QX_VIEW *v, s16 h, s16 v_) { return gdi_test::Px(v->gdi, h, v_); }

class Elements : public ::testing::Test {
 protected:
  void SetUp() override {
    LOOP_RESET();
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
    ap.flat = 0;
    vexa_test::SetCounted(ap.fontNames[0], "Geneva");
    ap.fontSizes[0] = 10;
  }
  void TearDown() override {
    for (QX_WINDOW *w : windows_) QX_WIND_KILL(w);
    for (u16 k = 0; k < 26; ++k) _QX_ELEMENT_SET_KIND_HOOK(k, nullptr);
    _QX_WIND_TEST_RESET();
    gui_test::StopHeadlessViews();
    LOOP_RESET();
  }

  // A window of that view kind without resources; shown when asked (drawing tests).
  QX_WINDOW *Window(u32 viewKind = kQX_VIEW_KIND_DOCUMENT, bool shown = false) {
    QX_WINDOW *w = QX_WIND_NEW_EXT(0, viewKind, WindowHook, &rec, 0, nullptr, 0);
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    windows_.push_back(w);
    if (shown) QX_VIEW_SHOW(w->view);
    rec.clear();
    return w;
  }

  // An element that reports to rec (its hook replaced after the add).
  QX_ELEMENT *Add(QX_WINDOW *w, u16 kind, u16 index, Rect r, const char *title = nullptr) {
    vexa_test::Counted t(title ? title : "");
    QX_ELEMENT *e = QX_ELEMENT_ADD(w, kind, index, &r, 0, title ? static_cast<ConstStringPtr>(t) : nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    if (!e) return nullptr;
    e->hook = ElementHook;
    e->hookData = &rec;
    return e;
  }

  static QX_WINDOW *Self(QX_ELEMENT *e) { return reinterpret_cast<QX_WINDOW *>(e); }
  static u32 Count(QX_WINDOW *w) { return MEM_LLD_COUNT(w->elements); }

  gui_test::Messages messages_;
  Recorder rec;
  std::vector<QX_WINDOW *> windows_;
};

}  // namespace elems_test
