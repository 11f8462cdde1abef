// The transcode relay's progress window: a preview area, the progress bar, the preview check
// box (remembered between relays), the real-time speed and the stop button. Main thread.
#include <algorithm>

#include "dff_transcode.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_ntext.h"
#include "qx_view.h"
#include "qx_wind.h"

// Shows a relay's progress and passes the user's clicks back to it. DFF_TRANSCODE_WINDOW_OPEN
// hands the relay to the window as hook data; the hook builds the elements on the open message,
// and _DFF_TRANSCODE_SHOW_PROGRESS writes speed and bar into them. A non-null window pointer in
// the relay means the window is open, so both ways of closing clear it. The check box state
// outlives the window in gDFF_PREVIEW_DEFAULT.
u8 gDFF_PREVIEW_DEFAULT = 0;

namespace {

constexpr u16 kPROGRESS_DIALOG = 3960;
constexpr u32 kPROGRESS_KIND = 0x4067;
constexpr u32 kPROGRESS_ID = FOURCC("dfft");
constexpr s16 kPREVIEW = 1, kBAR = 2, kSHOW_PREVIEW = 3, kSPEED = 4, kSTOP = 5;
constexpr double kMOST_SPEED = 10000;
constexpr s16 kSPEED_WIDTH = 90;

void build(QX_WINDOW *w) {
  // The bar takes the place the layout keeps for it.
  Rect bar{};
  // Read before the layout's element is removed, because the new bar needs its rectangle.
  QX_ELEMENT_GETPOS(w, kBAR, &bar);
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, kBAR)) QX_ELEMENT_KILL(w, e);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PROGRESS_BAR, kBAR, &bar, 0, nullptr, nullptr);
  N_TN_INIT_EXTENDED(nullptr, w, kSPEED, QXP("Realtime Speed"), kN_TN_TYPE_FLOAT,
                     kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_NO_ARROWS, 0, nullptr, kSPEED_WIDTH, 0, kMOST_SPEED);
  QX_ELEMENT_SET_PROPERTY(w, kSPEED, kN_TN_PROP_UNIT, static_cast<u8 *>(QXP("%")));
  QX_ELEMENT_SETVAL(w, kSHOW_PREVIEW, gDFF_PREVIEW_DEFAULT);
  QX_WIND_ADD_FOCUS(w, kSPEED);
}

void draw_preview_area(QX_WINDOW *w) {
  Rect r{};
  QX_ELEMENT_GETPOS(w, kPREVIEW, &r);
  QX_VIEW_SHADOWRECT(QX_WIND_GET_VIEW(w), &r, 1, 1, 1);
  QX_GDI *gdi = QX_WIND_GET_GDI(w);
  if (!gdi) return;
  QX_GDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  GDI_FORE_COLOR(gdi, kQX_GDI_BLACK);
  DRW_PAINT_RECT(gdi, &r);
  GDI_LEAVE(gdi, &save);
}

}  // namespace

s32 _DFF_TRANSCODE_DFF_SRC_FILE_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                                     void *data) {
  auto *t = static_cast<DFF_TRANSCODE *>(data);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      build(w);
      return 0;
    case kQX_WIND_MSG_DRAW:
      draw_preview_area(w);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index != kSTOP) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
      if (t) {
        t->stop = 1;
        QX_ELEMENT_SETSTATE(w, kSTOP, 0);
        // Stopping through the frame-done path tears the relay down now instead of waiting for
        // another frame; a stop does not count as a frame done.
        _DFF_TRANSCODE_DFF_DST_WRITE_FRAME(1, t);
      }
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (index == kSHOW_PREVIEW && p2 == 1) {
        const bool on = QX_ELEMENT_GETVAL(w, kSHOW_PREVIEW) != 0;
        // The value is the preview element to draw in, or null to switch the display off.
        if (t) MST_TRANSCODER_SET_PROPERTY(t->transcoder, kMST_PROP_DISPLAY, on ? QX_ELEMENT_FIND_BY_INDEX(w->elements, kPREVIEW) : nullptr);
        gDFF_PREVIEW_DEFAULT = on ? 1 : 0;
      }
      return 0;
    case kQX_WIND_MSG_CLOSE:
    case kQX_WIND_MSG_IDLE:
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // Compared first, so the close of another window does not clear the pointer to the current
      // one.
      if (t && t->window == w) t->window = nullptr;
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

bool DFF_TRANSCODE_WINDOW_OPEN(DFF_TRANSCODE *t, ConstStringPtr title) {
  if (!t) return false;
  if (t->window) return true;
  t->window = QX_WIND_NEW_EXT(kPROGRESS_DIALOG, kPROGRESS_KIND, _DFF_TRANSCODE_DFF_SRC_FILE_HOOK, t, 0, nullptr,
                              kPROGRESS_ID);
  if (!t->window) return false;
  if (title && title[0]) QX_WIND_SET_PROPERTY(t->window, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(title));
  // A maximum set beforehand is kept; otherwise the frame count, at least 1, serves so that the
  // bar is not given 0.
  if (t->barMaximum == 0) t->barMaximum = std::max<u32>(1, t->frameCount);
  QX_WIND_SHOW(t->window);
  return true;
}

void DFF_TRANSCODE_WINDOW_CLOSE(DFF_TRANSCODE *t) {
  if (!t || !t->window) return;
  QX_WINDOW *w = t->window;
  // Cleared before the kill, so progress calls during it find no window.
  t->window = nullptr;
  QX_WIND_KILL(w);
}

void _DFF_TRANSCODE_SHOW_PROGRESS(DFF_TRANSCODE *t) {
  if (!t || !t->window) return;
  if (t->framesDone != t->firstFrame) {
    float speed = t->speed;
    QX_ELEMENT_SETVAL_BY_TYPE(t->window, kSPEED, kQX_VALTYPE_FLOAT, &speed);
  }
  // Both counts are absolute frame numbers: with firstFrame 100 and framesDone 130 the bar stands
  // at 30.
  QX_ELEMENT_SETBAR(t->window, kBAR, float(t->framesDone - t->firstFrame), float(t->barMaximum));
}
