// The about box and start-up splash: a frameless window the size of its picture, the program's
// name, version and the maker's lines drawn over it. One at a time; a click, losing the focus or
// its time-out closes it.
#include <string>

#include "pstr.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_menus.h"
#include "qx_res.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "vexa_rln_window.h"

// Shows a picture window whose life is carried by a few globals. VEXA_ABOUT loads the picture,
// creates the window with the hook below, sets the deadline, then sizes, centres and shows it with
// the menu bar switched off. From then on the hook drives it: draw messages paint the text, and
// clicks, focus loss or an expired deadline kill the window. The closed message alone undoes the
// shared state, and clearing this pointer is what lets the box open again.
QX_WINDOW *gVEXA_ABOUT_WIND = nullptr;
// Zero means no time-out, and the box then stays until a click or loss of focus.
s32 gVEXA_ABOUT_TIMEOUT = 0;

namespace {

// Held from loading until the closed message, because every draw needs it.
PicHandle gVEXA_ABOUT_PICTURE = nullptr;
Str255 gVEXA_ABOUT_VERSION_STRING = {};
// The build's release state: 2 release (branch "Current"), 1 beta ("Next"), 0 development.
constexpr const char *kBuildBranch = "Current";
u8 gVEXA_ABOUT_RELEASE_VERSION = 0;

constexpr u32 kAboutViewKind = 0x2900;
constexpr const char *kFace = "Helvetica";
constexpr s16 kBold = 1;

// With "Current" this gives 2, so the version is drawn in grey and neither the beta line nor the
// distribution warning appears.
u8 release_state() {
  const std::string branch = kBuildBranch;
  return branch == "Current" ? 2 : branch == "Next" ? 1 : 0;
}

// A line in its light colour over a shadow one pixel lower and to the right.
struct Tint {
  // Channels are 16-bit: 61166 is 238 * 257, the 8-bit level 238 widened to the full range.
  u16 r, g, b;
};
constexpr Tint kGrey{13107, 13107, 13107}, kLightGrey{61166, 61166, 61166}, kVersionGrey{17476, 17476, 17476};
constexpr Tint kDarkRed{26214, 4369, 4369}, kLightRed{61166, 17476, 17476};

// The shadow is drawn first so that the light text covers it where they overlap. Points are given
// vertical first.
void line(QX_GDI *g, const std::string &text, s16 size, s16 face, Tint shadow, Point shadowAt, Tint light,
          Point lightAt) {
  Str255 s;
  pstr::set(s, text);
  GDI_SET_TEXT_SPECS(g, QXP(kFace), face, size);
  GDI_SET_FORE_RGB(g, shadow.r, shadow.g, shadow.b);
  DRW_MOVETO(g, shadowAt.h, shadowAt.v);
  DRW_STRING(g, s);
  GDI_SET_FORE_RGB(g, light.r, light.g, light.b);
  DRW_MOVETO(g, lightAt.h, lightAt.v);
  DRW_STRING(g, s);
}

void draw(QX_WINDOW *w) {
  QX_GDI *g = QX_WIND_GET_GDI(w);
  if (!g) return;
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  Rect frame{0, 0, s16(height), s16(width)};
  if (gVEXA_ABOUT_PICTURE) GETPICTURE_BOX(gVEXA_ABOUT_PICTURE, &frame);
  DRW_DRAW_PICTURE(g, frame, gVEXA_ABOUT_PICTURE);
  // Text starts just right of the middle rather than being centred: a picture 400 wide gives 200,
  // and the light name begins at 203.
  const s16 x = s16((frame.right - frame.left) / 2);
  line(g, pstr::text(ap.programName), 22, kBold, kGrey, {120, s16(x + 5)}, kLightGrey, {118, s16(x + 3)});
  std::string version = pstr::text(gVEXA_ABOUT_VERSION_STRING);
  const u8 state = gVEXA_ABOUT_RELEASE_VERSION;
  if (state == 1) version += " (Beta)";
  const bool release = state == 2;
  line(g, version, 13, 0, release ? kVersionGrey : kDarkRed, {155, s16(x + 5)}, release ? kLightGrey : kLightRed,
       {154, s16(x + 4)});
  if (state == 1) line(g, "Revision Number: 1570", 13, 0, kDarkRed, {191, s16(x + 5)}, kLightRed, {190, s16(x + 4)});
  if (state == 0)
    line(g, "NOT FOR SALE AND / OR DISTRIBUTION!", 13, kBold, kDarkRed, {191, s16(x + 5)}, kLightRed,
         {190, s16(x + 4)});
  // These two lines hang from the bottom edge, so they follow the picture's height: at 300 high,
  // the light texts sit at 276 and 290.
  const s16 bottom = frame.bottom;
  line(g, "JVQ Broadcast Systems", 10, 0, kVersionGrey, {s16(bottom - 23), 11}, kLightGrey, {s16(bottom - 24), 10});
  line(g, "Unattended ingest for playout and production", 10, 0, kVersionGrey, {s16(bottom - 9), 11}, kLightGrey,
       {s16(bottom - 10), 10});
}

void close_box(QX_WINDOW *w) { QX_WIND_KILL(w); }

}  // namespace

// A null or empty version falls back to the built-in one, and zero or negative seconds set no
// time-out.
void VEXA_ABOUT(s16 pictureId, ConstStringPtr version, s16 seconds) {
  if (gVEXA_ABOUT_WIND) return;
  gVEXA_ABOUT_RELEASE_VERSION = release_state();
  if (version && version[0])
    pstr::copy(gVEXA_ABOUT_VERSION_STRING, version);
  else
    pstr::set(gVEXA_ABOUT_VERSION_STRING, std::string("Version ") + kVEXA_VERSION);
  gVEXA_ABOUT_PICTURE = GETPICTURE(pictureId);
  if (!gVEXA_ABOUT_PICTURE) return;
  QX_WINDOW *w = QX_WIND_NEW_EXT(u16(kRLN_ABOUT_DIALOG), kAboutViewKind, _VEXA_ABOUT_WINDOW_HOOK, nullptr, 0, nullptr,
                                 kRLN_ABOUT_WINDOW_ID);
  if (!w) {
    // No window exists to receive a closed message, so the picture must be released here.
    DISPOSEPICTURE(gVEXA_ABOUT_PICTURE);
    gVEXA_ABOUT_PICTURE = nullptr;
    return;
  }
  gVEXA_ABOUT_WIND = w;
  gVEXA_ABOUT_TIMEOUT = seconds > 0 ? TIMEOUT_MARK(0, seconds) : 0;
  Rect frame{};
  GETPICTURE_BOX(gVEXA_ABOUT_PICTURE, &frame);
  // The size is set before centring, since the centred position depends on it.
  QX_VIEW_SET_SIZE(w->view, s16(frame.right - frame.left), s16(frame.bottom - frame.top), 0);
  QX_MENU_SET_MENUBAR_ENABLE(0, 1);
  QX_VIEW_CENTRE(w->view);
  QX_WIND_SHOW(w);
}

s32 _VEXA_ABOUT_WINDOW_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *) {
  switch (message) {
    case kQX_WIND_MSG_DRAW:
      draw(w);
      return 1;
    case kQX_WIND_MSG_CLICK:
    case kQX_WIND_MSG_FOCUS_OUT:
      close_box(w);
      return 1;
    case kQX_WIND_MSG_IDLE:
      if (gVEXA_ABOUT_TIMEOUT && TIMEOUT_IS_EXPIRED(gVEXA_ABOUT_TIMEOUT)) close_box(w);
      return 1;
    case kQX_WIND_MSG_CLOSED:
      // Only the window on record may release the shared picture and switch the menu bar back on.
      if (gVEXA_ABOUT_WIND == w) {
        gVEXA_ABOUT_WIND = nullptr;
        gVEXA_ABOUT_TIMEOUT = 0;
        if (gVEXA_ABOUT_PICTURE) DISPOSEPICTURE(gVEXA_ABOUT_PICTURE);
        gVEXA_ABOUT_PICTURE = nullptr;
        QX_MENU_SET_MENUBAR_ENABLE(1, 1);
      }
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}
