// The GUI framework's windows and elements for the movie layer: the procs QT_SET_WINDOW_PROCS
// takes, filled with the window layer's and the level-meter widget's calls. The program's
// start installs them (QT_WINDOWS_INSTALL), so the hidden movie window, the meter window and
// movies bound to windows and elements are the framework's own.
#include <algorithm>
#include <cstring>

#include "qt_main.h"
#include "qx_elems.h"
#include "qx_nvu.h"
#include "qx_wind.h"

namespace {

constexpr u32 kMETER_THRESHOLD_1 = 162, kMETER_THRESHOLD_2 = 230, kMETER_THRESHOLD_3 = 255;

QX_WINDOW *window_new(s16 resourceID, s32 viewKind, QX_WINDOW_HOOK hook, void *hookData) {
  return QX_WIND_NEW_EXT(u16(resourceID), u32(viewKind), hook, hookData, 0, nullptr, 0);
}
u32 window_flags(QX_WINDOW *w) { return w ? w->flags : 0; }
void window_menu_name(QX_WINDOW *w, ConstStringPtr name) {
  if (!w || !name) return;
  const u8 n = std::min<u8>(name[0], sizeof w->menuName - 1);
  w->menuName[0] = n;
  std::memcpy(w->menuName + 1, name + 1, n);
}
QX_ELEMENT *element_at(QX_WINDOW *w, u16 index) { return w ? QX_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr; }
void element_bounds(QX_ELEMENT *e, Rect *bounds) {
  if (e && bounds) QX_ELEMENT_GETPOS(e->window, s16(e->index), bounds);
}
u8 element_visible(QX_ELEMENT *e) { return e ? QX_ELEMENT_GETVIS(e->window, s16(e->index)) : 0; }
void element_hook(QX_ELEMENT *e, QX_ELEMENT_HOOK hook) {
  if (!e || e->hook == hook) return;
  e->hook = hook;
  e->hookData = nullptr;
}
QX_WINDOW *element_window(QX_ELEMENT *e) { return e ? e->window : nullptr; }
void element_rects(QX_ELEMENT *e, const Rect *erase, const Rect *focus) {
  if (!e) return;
  if (erase) e->eraseRect = *erase;
  if (focus) e->focusRect = *focus;
}
bool level_meter_add(QX_WINDOW *w, u16 index, const Rect *bounds) {
  if (!QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, index, bounds, 0, nullptr, nullptr)) return false;
  return N_VU_INIT(nullptr, w, index, 0, 0, kMETER_THRESHOLD_1, kMETER_THRESHOLD_2, kMETER_THRESHOLD_3) != nullptr;
}
void element_value(QX_WINDOW *w, u16 index, u32 value) { QX_ELEMENT_SETVAL_BY_TYPE(w, s16(index), kQX_VALTYPE_U32, &value); }

const QT_WINDOW_PROCS kPROCS = {
    .newWindow = window_new,
    .killWindow = QX_WIND_KILL,
    .standardEvent = QX_WIND_HANDLE_STD_EVENT,
    .viewOf = QX_WIND_GET_VIEW,
    .flagsOf = window_flags,
    .setMenuName = window_menu_name,
    .showWindow = QX_WIND_SHOW,
    .elementAt = element_at,
    .elementBounds = element_bounds,
    .elementVisible = element_visible,
    .setElementHook = element_hook,
    .elementWindow = element_window,
    .setElementRects = element_rects,
    .addLevelMeter = level_meter_add,
    .setElementValue = element_value,
};

}  // namespace

void QT_WINDOWS_INSTALL() { QT_SET_WINDOW_PROCS(&kPROCS); }
