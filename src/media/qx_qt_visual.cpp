// Visual contexts of the threaded movie (an offscreen of its own, nowhere, a window element, a
// system window or a whole screen), background stills behind alpha video, the element hook of
// movie elements, frame-draw requests and the offscreen contexts QX_QT_GDI_NEW makes, YUV
// layouts included. Main thread.
#include <algorithm>
#include <cstring>
#include <vector>

#include "movies_codec.h"
#include "movies_desc.h"
#include "qt_bindings.h"
#include "qt_main.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_gdi_pixels.h"
#include "qx_mem.h"
#include "qx_res.h"
#include "qx_qt_thing.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// The fields run top, left, bottom, right, so this is a single pixel at the origin, not an empty
// rectangle.
constexpr Rect kNOWHERE = {0, 0, 1, 1};
constexpr u16 kOFFSCREEN_FORMAT = 6;     // 32 bits, 3 components
// Both lie outside the 1 to 9 range that QX_QT_GDI_NEW accepts for ordinary formats, so it tests
// for them separately.
constexpr u16 kFORMAT_2VUY = 10, kFORMAT_V210 = 12;
constexpr u16 kYUV_LAYOUT = 14;
constexpr s32 kFRAME_DRAW_SECONDS = 5;
constexpr RGBColor kMOVIE_BACKGROUND = {0x2800, 0x2800, 0x2800};
constexpr u16 kCHESS_CELLS = 20;
// Hide the cursor, allow events, keep the screen's resolution, capture the display.
constexpr s32 kFULL_SCREEN_FLAGS = 0x33;
constexpr u8 kBARS_FULL_LEVEL = 100;
constexpr s16 kSTILL_VOLUME = 256;

// gQX_QT_ELEMS2MOV: the bindings of threaded movies.
using Binding = qt_bindings::Binding<QX_QT>;
// One list shared by to_element, which adds entries, the element hook, which looks them up, and
// the release path, which removes them. An element may appear more than once, with a different
// movie each time.
std::vector<Binding> &bindings() { return qt_bindings::all<QX_QT>(); }

// Deactivates first, so the movie is no longer active while its port is being taken away.
void nowhere(QX_QT *m) {
  SetMovieActive(m->movie, false);
  SetMovieGWorld(m->movie, nullptr, nullptr);
}

// The cast only satisfies the setter's parameter type. Callers pass constants such as kNOWHERE, so
// the setter must not write through the pointer.
void set_box(QX_QT *m, const Rect &box) { QX_QT_SET_PROPERTY(m, kQX_QT_PROP_BOX, const_cast<Rect *>(&box), 0); }

// A movie without a natural width has no aspect ratio to keep and gets the whole target.
Rect fitted(const QX_QT *m, const Rect &target) {
  if (m->naturalBox.right == m->naturalBox.left) return target;
  Rect out{};
  DRW_LETTERBOX_RECT(&m->naturalBox, &target, &out);
  return out;
}

// gQX_QT_FSSTATE: per screen index, the movies showing there and the full-screen window.
struct FullScreen {
  u16 uses;
  // Filled in by BeginFullScreen and needed by EndFullScreen; non-null means there is a
  // full-screen state to undo.
  Ptr restore;
  WindowRef window;
};
constexpr u16 kSCREENS = 10;
// An index past the table falls back to entry 0, the same rule to_full_screen applies to the
// movie's own screen number.
FullScreen &full_screen(u16 index) {
  static FullScreen screens[kSCREENS];
  return screens[index < kSCREENS ? index : 0];
}

// Only the last movie on a screen ends full screen: with two movies there, the first call takes
// uses from 2 to 1 and keeps the window, the second reaches 0 and closes it. The test before the
// decrement keeps the unsigned count from wrapping to 65535.
void leave_full_screen(u16 index) {
  FullScreen &s = full_screen(index);
  if (s.uses > 0) --s.uses;
  if (s.uses == 0 && s.restore) {
    EndFullScreen(s.restore, 0);
    s.restore = nullptr;
    s.window = nullptr;
  }
}

// Must run while m->visual still describes the old context, since that decides what is undone.
// Without the visual flag there is nothing to undo and the call returns at once.
void tear_down(QX_QT *m) {
  if (!(m->state & kQX_QT_STATE_VISUAL)) return;
  // The movie lets go of its port before the window or offscreen behind that port is disposed
  // below.
  nowhere(m);
  if (m->visual.kind == kQX_QT_VISUAL_ELEMENT) qt_bindings::unbind(m);
  if (m->visual.kind == kQX_QT_VISUAL_FULLSCREEN) leave_full_screen(m->visual.screen);
  if (m->visual.kind == kQX_QT_VISUAL_OFFSCREEN && m->offscreen) {
    QX_QT_GDI_DISPOSE(m->offscreen);
    MEM_DISPOSE_PTR(&m->offscreen);
  }
  m->state &= ~kQX_QT_STATE_VISUAL;
}

bool to_offscreen(QX_QT *m) {
  _QX_QT_TRACE("Setting visual Context to Offscreen", 0, m);
  if (!m->offscreen) m->offscreen = mem_new_cleared<QX_GDI>();
  // A reversed natural box counts as 0 here instead of turning into a huge unsigned size;
  // QX_QT_GDI_NEW then refuses the 0 and the context fails.
  const u32 w = u32(std::max(0, m->naturalBox.right - m->naturalBox.left));
  const u32 h = u32(std::max(0, m->naturalBox.bottom - m->naturalBox.top));
  if (!m->offscreen || !QX_QT_GDI_NEW(m->offscreen, w, h, kOFFSCREEN_FORMAT, 0, 1)) {
    MEM_DISPOSE_PTR(&m->offscreen);
    return false;
  }
  SetMovieGWorld(m->movie, m->offscreen->port, nullptr);
  set_box(m, Rect{0, 0, s16(h), s16(w)});
  return true;
}

// The first movie on a screen begins full screen there (the device list's screen of that
// index; past the last one the main screen), the others draw into its window too.
bool to_full_screen(QX_QT *m) {
  // The corrected index is stored back, so that leave_full_screen later releases the same entry
  // that was counted here.
  if (m->visual.screen >= kSCREENS) m->visual.screen = 0;
  _QX_QT_TRACE("Setting visual Context to Full Screen", s32(m->visual.screen) + 1, m);
  FullScreen &s = full_screen(m->visual.screen);
  if (s.uses == 0) {
    GDHandle device = GetDeviceList();
    // Screen 0 takes no step and screen 2 takes two. Running off the end of the list leaves device
    // null.
    for (u16 i = 0; i < m->visual.screen && device; ++i) device = GetNextDevice(device);
    BeginFullScreen(&s.restore, device, nullptr, nullptr, &s.window, nullptr, kFULL_SCREEN_FLAGS);
    if (!s.window) return false;
  }
  // Counted before the port is tested, so the failure path can use leave_full_screen to balance
  // it, which also ends full screen if this was the only movie there.
  ++s.uses;
  CGrafPtr port = s.window ? WM_GET_PORT(s.window) : nullptr;
  if (!port) {
    leave_full_screen(m->visual.screen);
    return false;
  }
  SetMovieGWorld(m->movie, port, nullptr);
  set_box(m, fitted(m, port->portRect));
  return true;
}

bool to_window_ref(QX_QT *m) {
  _QX_QT_TRACE("Setting visual Context to WindowRef", 0, m);
  if (!m->visual.windowRef) return false;
  CGrafPtr port = WM_GET_PORT(m->visual.windowRef);
  if (!port) return false;
  SetMovieGWorld(m->movie, port, nullptr);
  set_box(m, fitted(m, port->portRect));
  return true;
}

// False when the element does not show: the context becomes invisible.
bool to_element(QX_QT *m) {
  _QX_QT_TRACE("Setting visual Context to Window Element", 0, m);
  QX_WINDOW *w = m->visual.window;
  // An element index of 0, or one that is not found, leaves e null: the movie then takes the
  // window's own rectangle, and no hook or binding is made.
  QX_ELEMENT *e = m->visual.element ? QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(m->visual.element)) : nullptr;
  Rect bounds{};
  bool visible;
  if (e) {
    QX_ELEMENT_GETPOS(w, s16(e->index), &bounds);
    visible = QX_ELEMENT_GETVIS(w, s16(e->index)) != 0;
  } else {
    QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_RECT, &bounds);
    visible = !(w->flags & kQX_WIND_FLAG_PAGE_HIDDEN);
  }
  if (!visible) return false;
  if (QX_GDI *gdi = QX_WIND_GET_GDI(w)) SetMovieGWorld(m->movie, gdi->port, nullptr);
  set_box(m, fitted(m, bounds));
  if (e) {
    if (e->hook != _QX_QT_VISUAL_CONTEXT_ELEM_HOOK) {
      e->hook = _QX_QT_VISUAL_CONTEXT_ELEM_HOOK;
      e->hookData = nullptr;
    }
    // The hook receives only the element, so this entry is how it finds the movie to draw, resize
    // or detach.
    bindings().push_back({w, e, m});
  }
  return true;
}

// Also the fallback for an element that does not show, hence the kind is rewritten: a later
// tear_down then looks for no binding. It sets the visual flag itself because the caller returns
// straight after it.
void invisible(QX_QT *m) {
  _QX_QT_TRACE("Setting visual Context to Invisible", 0, m);
  m->visual.kind = kQX_QT_VISUAL_INVISIBLE;
  nowhere(m);
  set_box(m, kNOWHERE);
  m->state |= kQX_QT_STATE_VISUAL;
}

// ---- background stills ----------------------------------------------------------------------

// The background track and everything it refers to, gone together: the track never outlives
// the image its media reads in place.
void drop_image(QX_QT *m) {
  DisposeHandle(m->backgroundDataRef);
  DisposeHandle(m->backgroundImage);
  DisposeHandle(m->backgroundDescription);
  // A null backgroundImage is what tells place_background to make a new still.
  m->backgroundDataRef = m->backgroundImage = m->backgroundDescription = nullptr;
  m->backgroundImageSize = 0;
}

void drop_background(QX_QT *m) {
  if (m->backgroundTrack) DisposeMovieTrack(m->backgroundTrack);
  m->backgroundTrack = nullptr;
  drop_image(m);
}

// Step 2 of a new context: a changed background drops the old image, and with it the media
// of the kept track (refilled below) or, for no background, the track itself.
bool background_changes(QX_QT *m, const QX_QT_VISUAL &next) {
  // Compares with the context still in force, so this has to run before m->visual is overwritten.
  const bool changed =
      next.backgroundKind != m->visual.backgroundKind || next.backgroundParameter != m->visual.backgroundParameter;
  if (changed) {
    if (next.backgroundKind == kQX_QT_BG_NONE) {
      drop_background(m);
    } else {
      // The kept track reads the image in place: its media goes with the image.
      if (m->backgroundTrack) DisposeTrackMedia(GetTrackMedia(m->backgroundTrack));
      drop_image(m);
    }
  }
  // False only when there was no background before and none is wanted now. An unchanged background
  // still returns true, so place_background can attach it again.
  return next.backgroundKind != kQX_QT_BG_NONE || changed;
}

// Step 6: the still behind alpha video, made when there is none. A still that cannot be made
// or added leaves no background at all (never a track without its image).
void place_background(QX_QT *m) {
  if (!(m->state & kQX_QT_STATE_ALPHA_VIDEO) || m->visual.backgroundKind == kQX_QT_BG_NONE) return;
  const s32 w = m->naturalBox.right - m->naturalBox.left, h = m->naturalBox.bottom - m->naturalBox.top;
  // An image that survived background_changes is reused: moving the same still from a window to an
  // offscreen compresses nothing again and only renews the media.
  if (!m->backgroundImage &&
      !_QX_QT_CREATE_BG_MEDIA(m->visual.backgroundKind, m->visual.backgroundParameter, w, h,
                              &m->backgroundDescription, &m->backgroundImage, &m->backgroundImageSize)) {
    drop_background(m);
    return;
  }
  // Duration 0 stretches the still over the whole movie, and copy 0 makes the media read
  // backgroundImage in place.
  if (!_QX_QT_ADD_BG_MEDIA(m, 0, w, h, m->backgroundDescription, m->backgroundImage, m->backgroundImageSize, 0))
    drop_background(m);
}

// False for an unknown kind, a null picture or a picture that fails to draw; the caller then makes
// no still.
bool draw_still(QX_GDI *gdi, s32 kind, std::uintptr_t parameter, const Rect &r) {
  switch (kind) {
    case kQX_QT_BG_BLACK:
    case kQX_QT_BG_WHITE: {
      const u16 v = kind == kQX_QT_BG_WHITE ? 0xFFFF : 0;
      GDI_SET_FORE_RGB(gdi, v, v, v);
      DRW_PAINT_RECT(gdi, &r);
      return true;
    }
    case kQX_QT_BG_CHESS:
      DRW_CHESS_RECT(gdi, &r, 0, kCHESS_CELLS);
      return true;
    case kQX_QT_BG_BARS:
      DRW_COLORBAR(gdi, r, 0, kBARS_FULL_LEVEL);
      return true;
    case kQX_QT_BG_PICTURE:
      return parameter && DRW_DRAW_PICTURE(gdi, r, reinterpret_cast<PicHandle>(parameter));
    default:
      return false;
  }
}

// Four bytes hold two pixels, so a row of 720 pixels takes 360 groups, or 1440 bytes. Zero bytes
// would not do, as they show as green in this layout.
void fill_video_black(QX_GDI *gdi) {
  static const u8 kBLACK[4] = {0x80, 0x10, 0x80, 0x10};  // Cb 128, Y 16, Cr 128, Y 16
  const u32 width = u32(gdi->bounds.right - gdi->bounds.left), height = u32(gdi->bounds.bottom - gdi->bounds.top);
  for (u32 y = 0; y < height; ++y) {
    u8 *row = gdi->base + std::size_t(y) * gdi->rowBytes;
    for (u32 pair = 0; pair < width / 2; ++pair) std::memcpy(row + 4 * pair, kBLACK, 4);
  }
}

}  // namespace

bool QX_QT_GDI_NEW(QX_GDI *gdi, u32 width, u32 height, u16 format, s16 colourTableID, u32 flags) {
  // Rectangle coordinates are signed 16-bit, so 32767 is the largest side that fits.
  if (!gdi || width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF) return false;
  const bool yuv = format == kFORMAT_2VUY || format == kFORMAT_V210;
  if (!yuv && (format < 1 || format > 9)) return false;
  // The YUV layouts are 32-bit worlds the movie's decoder writes its own bytes into.
  const u32 keep = (flags & 1) || yuv ? u32(kQX_GDI_NEW_NO_CLEAR) : 0u;
  if (!GDI_NEW_EXT(gdi, u16(width), u16(height), yuv ? s16(kOFFSCREEN_FORMAT) : s16(format), colourTableID, keep))
    return false;
  if (yuv) {
    // The world was allocated as an ordinary 32-bit one; only now is it relabelled, so that later
    // users see the YUV layout.
    gdi->format = format;
    gdi->depthClass = kYUV_LAYOUT;
    if (format == kFORMAT_2VUY)
      fill_video_black(gdi);
    else if (!(flags & 1))
      GDI_CLEAR(gdi);
  }
  return true;
}

void QX_QT_GDI_DISPOSE(QX_GDI *gdi) { GDI_DISPOSE(gdi); }

// Undoes the old context, settles the background, then builds the new one. The first two steps
// read the old m->visual, so both must come before the assignment. On failure the visual flag
// stays clear, and the next tear_down does nothing.
bool _QX_QT_SET_VISUAL_CONTEXT(QX_QT *m, const QX_QT_VISUAL *context) {
  tear_down(m);
  const bool build = background_changes(m, *context);
  m->visual = *context;
  // to_element uses the window without testing it, so a context lacking one is turned invisible
  // here.
  if (m->visual.kind == kQX_QT_VISUAL_ELEMENT && !m->visual.window) m->visual.kind = kQX_QT_VISUAL_INVISIBLE;
  bool ok;
  switch (m->visual.kind) {
    case kQX_QT_VISUAL_OFFSCREEN:
      ok = to_offscreen(m);
      break;
    case kQX_QT_VISUAL_WINDOWREF:
      ok = to_window_ref(m);
      break;
    case kQX_QT_VISUAL_FULLSCREEN:
      ok = to_full_screen(m);
      break;
    case kQX_QT_VISUAL_ELEMENT:
      if (to_element(m)) {
        ok = true;
        break;
      }
      [[fallthrough]];
    case kQX_QT_VISUAL_INVISIBLE:
      invisible(m);
      return true;
    default:
      return false;
  }
  if (!ok) return false;
  if (build) place_background(m);
  m->state |= kQX_QT_STATE_VISUAL;
  // Taking down the old context deactivated the movie, so one that should be running needs a
  // request to be activated and redrawn in its new place.
  if (m->state & kQX_QT_STATE_ACTIVE) m->requests |= kQX_QT_REQ_ACTIVATE | kQX_QT_REQ_UPDATE;
  return true;
}

void _QX_QT_VISUAL_RELEASE(QX_QT *m) {
  tear_down(m);
  // A movie kept beyond its record must not show a still whose image goes with the record.
  if (m->movie) drop_background(m);
  auto &b = bindings();
  // tear_down unbinds only while the visual flag is set and the kind is element; this sweep
  // removes whatever entry is left, so no binding points at a released movie.
  b.erase(std::remove_if(b.begin(), b.end(), [m](const Binding &x) { return x.movie == m; }), b.end());
  MEM_DISPOSE_PTR(&m->offscreen);
}

s32 _QX_QT_VISUAL_CONTEXT_ELEM_HOOK(QX_ELEMENT *e, s16 message, u16, void *ptr, void *) {
  auto &b = bindings();
  switch (message) {
    case kQX_ELEM_MSG_DRAW: {
      // Only the first movie bound to the element is drawn, whereas disposal and resizing below go
      // through every binding of it.
      auto it = std::find_if(b.begin(), b.end(), [e](const Binding &x) { return x.element == e; });
      if (it == b.end()) return 0;
      QX_QT *m = it->movie;
      const s32 custom = m->hook ? m->hook(m, kQX_QT_MSG_DRAW_ELEMENT, 0, 0, e, 0, m->refcon) : 0;
      if (custom) {
        QX_VIEW *view = QX_WIND_GET_VIEW(e->window);
        QX_GDI *gdi = QX_WIND_GET_GDI(e->window);
        QX_GDI_SAVE save{};
        GDI_ENTER(gdi, &save);
        GDI_SET_FORE_RGB(gdi, kMOVIE_BACKGROUND.red, kMOVIE_BACKGROUND.green, kMOVIE_BACKGROUND.blue);
        DRW_PAINT_RECT(gdi, &e->bounds);
        GDI_LEAVE(gdi, &save);
        QX_VIEW_SHADOWRECT(view, &e->bounds, 1, 0, 1);
      } else {
        _QX_QT_TRACE("Custom Drawn Movie Background", 0, m);
      }
      QX_QT_DO(m, kQX_QT_DO_UPDATE, nullptr);
      return 0;
    }
    case kQX_ELEM_MSG_DRAW_FOCUS:
      return 1;
    case kQX_ELEM_MSG_HIT_TEST:
      return ptr && DRW_PTINRECT(*static_cast<const Point *>(ptr), &e->bounds);
    case kQX_ELEM_MSG_DISPOSE:
      // Erasing yields the next entry, so the iterator advances by hand only past bindings of
      // other elements.
      for (auto it = b.begin(); it != b.end();) {
        if (it->element != e) {
          ++it;
          continue;
        }
        QX_QT *m = it->movie;
        QX_CORE_MESSAGE(QXP("Element Disposed Before Movie..."), -1, m->file.name, QXP("QXQT"), 0, kQX_MSG_KIND_WARNING);
        // The worker may be using the movie: wait (asleep) until it has let go of it.
        while (_QX_QT_TASK_IS_ACTIVE(m) || m->playbackQueued.load()) {
          QX_CORE_MESSAGE(QXP("Waiting..."), -1, m->file.name, QXP("QXQT"), 0, kQX_MSG_KIND_WARNING);
          _QX_QT_WAIT_FOR_DONE(m, 100);
        }
        nowhere(m);
        // With the flag clear, a later tear_down will not try to undo a context whose element is
        // gone.
        m->state &= ~kQX_QT_STATE_VISUAL;
        it = b.erase(it);
      }
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED:
      for (const Binding &x : b)
        if (x.element == e) {
          const Rect &n = x.movie->naturalBox;
          // fitted tests only the width, so a box without height is caught here and given the full
          // bounds.
          set_box(x.movie, (n.right == n.left || n.bottom == n.top) ? e->bounds : fitted(x.movie, e->bounds));
        }
      e->eraseRect = e->bounds;
      e->focusRect = e->bounds;
      // A negative inset enlarges: bounds from 10 to 110 give a focus rectangle from 8 to 112.
      DRW_INSETRECT(&e->focusRect, -2, -2);
      return 0;
    default:
      return 0;
  }
}

// Meant to be called repeatedly, handling one request at a time: one call takes a request off the
// list and sends the movie to its frame, later calls check whether it has arrived. A request that
// times out is answered with -1.
void _QX_QT_SERVICE_FRAME_DRAW_TASKS(QX_QT *m) {
  if (!m->currentFrameDraw) {
    if (!m->frameDraws) return;
    m->currentFrameDraw = m->frameDraws;
    // From here the request belongs to currentFrameDraw alone, until it is freed at the end of
    // this function.
    MEM_LLD_UNLINK(m->currentFrameDraw, reinterpret_cast<void **>(&m->frameDraws));
    m->frameDrawTimeout = u32(TIMEOUT_MARK(0, kFRAME_DRAW_SECONDS));
    QX_QT_DO(m, kQX_QT_DO_GOTO, &m->currentFrameDraw->frame);
    return;
  }
  QX_QT_FRAMEDRAW *r = m->currentFrameDraw;
  // Compared as frame counts, so two times that fall on the same frame match.
  const bool there = SMPTE_TIME2FRAMES(m->position) == SMPTE_TIME2FRAMES(r->frame);
  if (!there && !TIMEOUT_IS_EXPIRED(s32(m->frameDrawTimeout))) return;
  const s32 status = there ? 0 : -1;
  _QX_QT_TRACE("Drawing Frame", status, m);
  if (status == 0 && r->dst && m->offscreen && m->visual.kind == kQX_QT_VISUAL_OFFSCREEN) {
    QX_GDI_SAVE save{};
    GDI_ENTER(r->dst, &save);
    GDI_COPYBITS_EXTENDED(m->offscreen, nullptr, r->dst, m->naturalBox, r->dstRect, 0, 0, nullptr, nullptr);
    GDI_LEAVE(r->dst, &save);
  }
  // Cleared before the callback, so code it calls does not find the finished request still
  // current. The record itself stays valid until the callback returns.
  m->currentFrameDraw = nullptr;
  if (r->proc) r->proc(m, kQX_QT_MSG_FRAME_DRAWN, status, r->user);
  MEM_DISPOSE_PTR(&r);
}

// On success the caller owns both handles; on failure the three outputs are left untouched.
bool _QX_QT_CREATE_BG_MEDIA(s32 kind, std::uintptr_t parameter, s32 width, s32 height, Handle *description,
                            Handle *data, s32 *size) {
  if (!description || !data || !size || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return false;
  QX_GDI gdi{};
  if (!GDI_NEW(&gdi, u16(width), u16(height), s16(kOFFSCREEN_FORMAT), 0)) return false;
  const Rect r{0, 0, s16(height), s16(width)};
  QX_GDI_SAVE save{};
  GDI_ENTER(&gdi, &save);
  const bool drawn = draw_still(&gdi, kind, parameter, r);
  GDI_LEAVE(&gdi, &save);
  s32 most = 0;
  Handle desc = nullptr, bytes = nullptr;
  // Asks for the worst-case size first, because CompressImage writes into a buffer that must
  // already be large enough. Each later step runs only while err is clear, which leaves one
  // cleanup path for all failures.
  OSErr err = drawn ? GetMaxCompressionSize(&gdi.port->pixmap, &r, 32, codecLosslessQuality, kMOVIES_CODEC_ANIMATION,
                                            bestFidelityCodec, &most)
                    : OSErr(paramErr);
  if (!err) {
    bytes = NewHandle(most);
    desc = NewHandleClear(kMOVIES_IMAGE_DESC_SIZE);
    err = bytes && desc ? OSErr(noErr) : OSErr(memFullErr);
  }
  if (!err) {
    err = CompressImage(&gdi.port->pixmap, &r, codecLosslessQuality, kMOVIES_CODEC_ANIMATION, desc,
                        reinterpret_cast<u8 *>(*bytes));
  }
  GDI_DISPOSE(&gdi);
  ImageDescription id{};
  if (err || !MOVIES_IMAGE_DESC_DECODE(desc, &id)) {
    // A still that could not be drawn fails without a report; only compression trouble is logged.
    if (drawn) QX_CORE_ERROR(QXP("Background still not compressed"), err ? err : OSErr(paramErr), QXP("_QX_QT_CREATE_BG_MEDIA"));
    DisposeHandle(bytes);
    DisposeHandle(desc);
    return false;
  }
  *description = desc;
  *data = bytes;
  *size = s32(id.dataSize);  // the bytes written, not the most there could have been
  return true;
}

// With copy 0 the media points at the bytes of data, which must then outlive it; otherwise the
// sample is written into the media and data is free to go.
bool _QX_QT_ADD_BG_MEDIA(QX_QT *m, s32 duration, s32 width, s32 height, Handle description, Handle data, s32 size,
                         u8 copy) {
  if (!m || !m->movie || !description || !data || size <= 0 || width <= 0 || height <= 0) return false;
  Handle ref = nullptr;
  if (!copy && MOVIES_NEW_POINTER_DATAREF(*data, u32(size), &ref) != noErr) return false;
  if (duration == 0) duration = GetMovieDuration(m->movie);
  if (m->backgroundTrack) {
    // A kept track gives up its old media here, so the new media takes its place on the same
    // track.
    DisposeTrackMedia(GetTrackMedia(m->backgroundTrack));
  } else {
    // Track sizes are 16.16 fixed point: a width of 640 is passed as 640 * 65536 = 41943040.
    m->backgroundTrack = NewMovieTrack(m->movie, Fixed(width) << 16, Fixed(height) << 16, kSTILL_VOLUME);
    if (!m->backgroundTrack) {
      DisposeHandle(ref);
      return false;
    }
  }
  SetTrackLayer(m->backgroundTrack, kQX_QT_BG_LAYER);
  Media media = NewTrackMedia(m->backgroundTrack, VideoMediaType, GetMovieTimeScale(m->movie), ref,
                              copy ? OSType(0) : OSType(PointerDataHandlerSubType));
  if (!media) {
    // The movie record does not own ref yet, so nothing else would free it.
    DisposeHandle(ref);
    return false;
  }
  OSErr err;
  if (!copy) {
    DisposeHandle(m->backgroundDataRef);
    // Kept in the record so that drop_image can free it together with the image.
    m->backgroundDataRef = ref;
    err = AddMediaSampleReference(media, 0, u32(size), 1, description, 1, 0, nullptr);
  } else {
    err = BeginMediaEdits(media);
    if (!err) err = AddMediaSample(media, data, 0, u32(size), 1, description, 1, 0, nullptr);
    EndMediaEdits(media);
  }
  if (err) QX_CORE_ERROR(QXP("AddMediaSample in _QX_QT_ADD_BG_MEDIA"), err, QXP("QXQT"));
  // Empties the span first: inserting at 0 on a kept track would otherwise push the old segment
  // later instead of replacing it.
  DeleteTrackSegment(m->backgroundTrack, 0, duration);
  // The single sample lasts one time unit and is then stretched: for a duration of 6000, the
  // segment from 0 to 1 becomes 0 to 6000. With a duration of 0 it stays one unit long.
  InsertMediaIntoTrack(m->backgroundTrack, 0, 0, 1, kMOVIES_FIXED_ONE);
  // The still has the natural box's size: the natural box stays as it is.
  if (duration) ScaleTrackSegment(m->backgroundTrack, 0, 1, duration);
  return err == noErr;
}
