// Views: record, creation, geometry, zoom, showing and drawing, properties, appearance pens.
#include "qx_view.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_desktop.h"
#include "qx_draw.h"
#include "qx_gdi_pixels.h"
#include "qx_image.h"
#include "qx_str.h"
#include "qx_view_layer.h"
#include "res.h"

namespace {

// Singly linked through next, newest view first. A view is linked before its window is made and
// unlinked just before it is deleted, so code that runs in between and searches the list can find
// it.
QX_VIEW *gVIEWLIST = nullptr;
// Nine parts with three states each, indexed part * 3 + state. Slot 0 also serves as the sign that
// the pens exist: _QX_VIEW_INIT and QX_VIEW_CHANGE_COLORS test it.
QX_PEN *gVIEWPENS[kQX_VIEW_PEN_COUNT] = {};
PixPatHandle gVIEWGRANITEPP = nullptr;  // picture 2000
PixPatHandle gVIEWWOODPP = nullptr;     // picture 2001
// Null until _QX_VIEW_SET_PANE_QUERY is called; QX_VIEW_KILL then skips its check for panes.
QX_VIEW_PANE_QUERY gPaneQuery = nullptr;

constexpr s16 kTitleMax = 99;
// Used when a view is made with dialog id 0: a content of 100 by 100.
constexpr Rect kDefaultRect{100, 100, 200, 200};

// n counts from 1, so applied(5) reads ap.colors[4]. The codes 0 and 9 of kPenColours are no
// applied colours and have to be sorted out before this is called.
const RGBColor &applied(int n) { return ap.colors[n - 1]; }  // applied colour 1..8

void unlink(QX_VIEW *view) {
  // p points at the link and not at the view, so the head needs no case of its own.
  for (QX_VIEW **p = &gVIEWLIST; *p; p = &(*p)->next)
    if (*p == view) {
      *p = view->next;
      // Leaving at once matters: *p now holds the follower, which may be null, and the loop's step
      // would read its next.
      return;
    }
}

// The bounds and title of a 'DLOG' resource: rectangle at 0 (big-endian), title at 20.
bool read_dlog(s16 id, Rect *bounds, Str255 title) {
  ResHandle h = Get1Resource(FOURCC("DLOG"), id);
  if (!h) return false;
  // 20 bytes before the title plus its length byte. A shorter resource is refused, which also
  // keeps h->size - 21 below from wrapping.
  bool ok = h->size >= 21;
  if (ok) {
    bounds->top = bytes::get_s16_be(h->data);
    bounds->left = bytes::get_s16_be(h->data + 2);
    bounds->bottom = bytes::get_s16_be(h->data + 4);
    bounds->right = bytes::get_s16_be(h->data + 6);
    // The length byte is cut to what the resource really holds: 30 bytes with a length byte of 40
    // give n = 9.
    u32 n = std::min<u32>(h->data[20], h->size - 21);
    title[0] = u8(n);
    std::memcpy(title + 1, h->data + 21, n);
  }
  // Reached on both outcomes; the bounds and the title have been copied out by now.
  ReleaseResource(h);
  return ok;
}

// A toolbar keeps nothing of the requested flags but its own and PLAIN, and top wins when both
// toolbar flags are set. Any other kind keeps its flags, and becomes a document when it names no
// layer, so that each view has a layer flag for QX_VIEW_IS_FRONT to go by.
u32 normalised_kind(u32 kind) {
  if (kind & kQX_VIEW_KIND_TOOLBAR_TOP) return kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_PLAIN;
  if (kind & kQX_VIEW_KIND_TOOLBAR_BOTTOM) return kQX_VIEW_KIND_TOOLBAR_BOTTOM | kQX_VIEW_KIND_PLAIN;
  const u32 layers = kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_TOOLBAR_BOTTOM | kQX_VIEW_KIND_PALETTE |
                     kQX_VIEW_KIND_BACKGROUND | kQX_VIEW_KIND_FRONTMOST | kQX_VIEW_KIND_DIALOG |
                     kQX_VIEW_KIND_DOCUMENT;
  if (!(kind & layers)) kind |= kQX_VIEW_KIND_DOCUMENT;
  return kind;
}

// Views of this kind are passed over where a view is placed by position, brought to the front or
// sent to the back.
bool is_drawer(const QX_VIEW *v) { return v->kind & kQX_VIEW_KIND_DRAWER; }

// A null gdi in the appearance calls means the view's own context.
QX_GDI *own(QX_VIEW *view, QX_GDI *gdi) { return gdi ? gdi : &view->gdi; }

// Another view with a background picture from the same id.
QX_VIEW *picture_sharer(const QX_VIEW *view, s16 id) {
  // Id 0 matches nothing, so a picture that was handed in directly counts as unshared. The view
  // itself is skipped, which lets remove_background ask while the view is still in the list.
  for (QX_VIEW *v = gVIEWLIST; v; v = v->next)
    if (v != view && v->bgKind == kQX_VIEW_BG_PICTURE && v->bgPictureId && v->bgPictureId == id) return v;
  return nullptr;
}

// Has to run before a new background is stored, since it clears the fields. A picture loaded by id
// is disposed of with the last view that shows it; one handed in directly (id 0) belongs to this
// view alone and goes at once.
void remove_background(QX_VIEW *view) {
  if (view->bgKind == kQX_VIEW_BG_PICTURE && view->bgPicture &&
      (!view->bgPictureId || !picture_sharer(view, view->bgPictureId)))
    DISPOSEPICTURE(view->bgPicture);
  view->bgPicture = nullptr;
  view->bgPictureId = 0;
  // GDI_DISPOSE is given the context first, then the struct itself is deleted, which
  // QX_VIEW_SET_PROPERTY made with new.
  if (view->bgOffscreen) {
    GDI_DISPOSE(view->bgOffscreen);
    delete view->bgOffscreen;
    view->bgOffscreen = nullptr;
  }
  view->bgKind = kQX_VIEW_BG_NONE;
}

// Runs draw with the context clipped to r, then puts the clip back as it was.
template <class Draw>
auto clipped_to(QX_GDI *g, const Rect *r, Draw draw) {
  Rect saved;
  // The answer decides how the clip is put back: with no clip rectangle before, saved holds
  // nothing to use and the clip is restored by GDI_RESTORE_CLIP.
  bool had = GDI_GET_CLIP_RECT(g, &saved);
  GDI_SET_CLIP_RECT(g, r);
  // draw has to return a value even when the caller drops it, because a void result could not be
  // kept here until the clip is back.
  auto result = draw();
  if (had)
    GDI_SET_CLIP_RECT(g, &saved);
  else
    GDI_RESTORE_CLIP(g);
  return result;
}

// Fills r with copies of the pattern laid from the content's origin, in the current port.
void tile_pattern(QX_GDI *g, const Rect *r, const PixPat *pat) {
  const Rect &pb = pat->patMap.bounds;
  const s32 w = s32(pb.right) - pb.left, h = s32(pb.bottom) - pb.top;
  // An empty pattern would make the steps of the loops below 0: the remainder would divide by zero
  // and the loops would not advance.
  if (w <= 0 || h <= 0 || !g->pixmap) return;
  RGBColor fore, back;
  GetForeColor(&fore);
  GetBackColor(&back);
  const RGBColor black{0, 0, 0}, white{65535, 65535, 65535};
  RGBForeColor(&black);  // so the copy keeps the pattern's own colours
  RGBBackColor(&white);
  // Rounds down to a multiple of step on both sides of 0, where plain division would round
  // negative values up. With a step of 64, 130 gives 128 and -10 gives -64.
  auto floor_to = [](s32 v, s32 step) { return v >= 0 ? v - v % step : v - ((v % step) + step) % step; };
  // Tiles start at multiples of the pattern's size and not at r's corner, so areas erased at
  // different times join without a seam.
  for (s32 y = floor_to(r->top, h); y < r->bottom; y += h)
    for (s32 x = floor_to(r->left, w); x < r->right; x += w) {
      // The part of this tile that lies within r; tiles at the edges are cut.
      const Rect cut{s16(std::max<s32>(y, r->top)), s16(std::max<s32>(x, r->left)),
                     s16(std::min<s32>(y + h, r->bottom)), s16(std::min<s32>(x + w, r->right))};
      // The same part within the pattern, equal in size to cut, so that nothing is scaled. With h
      // = 64, y = 128 and r->top = 130, the copy starts 2 rows below the pattern's top.
      const Rect src{s16(pb.top + cut.top - y), s16(pb.left + cut.left - x), s16(pb.top + cut.bottom - y),
                     s16(pb.left + cut.right - x)};
      CopyBits(&pat->patMap, g->pixmap, &src, &cut, srcCopy, nullptr);
    }
  RGBForeColor(&fore);
  RGBBackColor(&back);
}

void set_title(QX_VIEW *view, ConstStringPtr title, s32 encoding) {
  (void)encoding;  // the window server takes cp1252, the only encoding the program passes
  // Stored even without a window, so QX_VIEW_GET_PROPERTY can give it back. The title kept is the
  // untranslated one; a translation goes to the window alone.
  STR_COPY_MAX(view->title, title, kTitleMax);
  if (!view->window) return;
  const u8 *text = view->title + 1;
  s32 n = view->title[0];
  if (ap.hook) {
    void *p = const_cast<u8 *>(text);
    // The hook may point p at other text, but n stays the length taken from the stored title. If
    // it sets p to null, the stored text is shown.
    ap.hook(kQX_APP_MSG_TRANSLATE_TEXT, n, &p, 0, 0, nullptr);
    if (p) text = static_cast<const u8 *>(p);  // the same number of characters, from there
  }
  WM_SET_TITLE(view->window, std::string(reinterpret_cast<const char *>(text), size_t(n)));
}

// Colours of the pens, by part and state (0 = the system highlight, 9 = the bar colour).
constexpr u8 kPenColours[9][3] = {
    {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 0}, {5, 6, 0}, {7, 8, 7}, {9, 9, 9}, {7, 8, 8},
};
constexpr RGBColor kBarColour{0xCECE, 0xCECE, 0xFFFF};

// Changes the pens in place, so a pointer got from QX_VIEW_PEN stays good when the colours change.
void colour_pens() {
  RGBColor hilite;
  GDI_GET_HILITE_COLOR(&hilite);
  for (int part = 0; part < 9; ++part)
    for (int state = 0; state < 3; ++state) {
      QX_PEN *pen = gVIEWPENS[part * 3 + state];
      if (!pen) continue;
      u8 c = kPenColours[part][state];
      QX_PEN_ATTR a{};
      a.mask = kQX_PEN_ATTR_COLOR | kQX_PEN_ATTR_SIZE | kQX_PEN_ATTR_MODE | kQX_PEN_ATTR_PATTERN;
      // 0 and 9 are picked out first because applied would index outside the eight colours with
      // them. Part 4 in state 2 has code 0 and gets the highlight; part 7 has code 9 in each state
      // and gets the bar colour.
      a.fore = c == 0 ? hilite : c == 9 ? kBarColour : applied(c);
      a.size = 1;
      a.mode = kQX_PEN_MODE_COPY;
      a.patKind = kQX_PEN_PAT_SOLID;
      a.back = applied(5);
      // State 0 mostly draws a grey pattern over what is there instead of a solid colour: inverse
      // for these parts, and BIC for part 4. Parts 6 and 8 keep the solid copy pen set above.
      if (state == 0 && (part <= 3 || part == 5 || part == 7)) {
        a.mode = kQX_PEN_MODE_INVERSE;
        a.patKind = kQX_PEN_PAT_GREY;
      } else if (state == 0 && part == 4) {
        a.fore = applied(5);
        a.mode = kQX_PEN_MODE_BIC;
        a.patKind = kQX_PEN_PAT_GREY;
      }
      QX_PEN_CHANGE(pen, &a);
    }
}

void apply_size_message(QX_VIEW *view, u16 height, u16 width, u8 redraw) {
  // The order is height, then width, the reverse of QX_VIEW_SET_SIZE's arguments, hence the
  // swapped indexes below. The hook gets the array itself and may alter the size before it is
  // used.
  s16 proposed[2] = {s16(height), s16(width)};
  // A nonzero answer leaves the size untouched here. A view without a hook answers 0 and takes the
  // proposed size.
  if (_QX_VIEW_CALL(view, kQX_VIEW_MSG_RESIZE, proposed) == 0) QX_VIEW_SET_SIZE(view, proposed[1], proposed[0], redraw);
}

void frame_box(QX_VIEW *view, Rect box, s16 part, u8 themed) {
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, part, themed, kQX_APPEAR_STATE_ENABLED, nullptr);
  DRW_FRAME_RECT(&view->gdi, &box);
  // Inset by 1 and then moved by 4, the second square is 2 smaller and overlaps the first: after
  // one from 100 to 109 comes one from 97 to 104, on both axes.
  box = Rect{s16(box.top + 1), s16(box.left + 1), s16(box.bottom - 1), s16(box.right - 1)};
  box = Rect{s16(box.top - 4), s16(box.left - 4), s16(box.bottom - 4), s16(box.right - 4)};
  DRW_FRAME_RECT(&view->gdi, &box);
}

}  // namespace

// ---- module services ---------------------------------------------------------------------------

QX_VIEW *QX_VIEW_LIST_HEAD() { return gVIEWLIST; }
QX_VIEW *_QX_VIEW_FIRST() { return gVIEWLIST; }
[[gnu::section(".text.sorted.idle_frame")]] bool _QX_VIEW_NO_GUI() { return (ap.runFlags & kQX_RUN_NO_UI) != 0; }

QX_PEN *QX_VIEW_PEN(s16 part, s16 state) {
  int i = part * 3 + state;
  // state is checked by itself because the sum would hide a bad one: part 1 with state 3 gives
  // index 6, which is part 2 in state 0. The answer is also null while the pens have not been
  // created.
  return part >= 0 && state >= 0 && state < 3 && i < kQX_VIEW_PEN_COUNT ? gVIEWPENS[i] : nullptr;
}

// 0 is also the answer without a view or a hook. Callers rely on that: it lets a resize or a hide
// go ahead, and tells the erase that the background is still to be laid.
s32 _QX_VIEW_CALL(QX_VIEW *view, s16 message, void *ptr) {
  return view && view->hook ? view->hook(view, message, ptr, view->hookData) : 0;
}

// ---- creation ----------------------------------------------------------------------------------

QX_VIEW *QX_VIEW_NEW(s16 dialogId, u32 kind, QX_VIEW_HOOK hook, void *hookData) {
  if (!hook) return nullptr;
  Rect bounds = kDefaultRect;
  Str255 title = {0};
  // A dialog id whose resource is absent or too short fails the call, before anything has been
  // allocated.
  if (dialogId && !read_dlog(dialogId, &bounds, title)) return nullptr;
  QX_VIEW *view = new (std::nothrow) QX_VIEW{};
  if (!view) return nullptr;
  // The view is linked and its hook and kind are filled in before _QX_VIEW_CREATE, so code reached
  // from there that looks through the list meets a view it can use.
  view->next = gVIEWLIST;
  gVIEWLIST = view;
  view->dialogId = dialogId;
  view->hook = hook;
  view->hookData = hookData;
  view->kind = normalised_kind(kind);
  if (!_QX_VIEW_CREATE(view, bounds, title)) {
    // Unlinked before the delete, or the list's head would point at freed memory.
    unlink(view);
    delete view;
    return nullptr;
  }
  QX_DESKTOP_APPLY_TO_VIEW(view);
  return view;
}

void _QX_VIEW_SET_PANE_QUERY(QX_VIEW_PANE_QUERY query) { gPaneQuery = query; }

void QX_VIEW_KILL(QX_VIEW *view) {
  if (!view) return;
  // This reports and no more; the kill goes on with the panes still there.
  if (gPaneQuery && gPaneQuery(view))
    QX_CORE_ERROR(QXP("[DEBUG] There is a View killed while there were still Panes with that view"), -1, nullptr);
  // The hook is told of the hide while its view is still whole. Its answer can keep the view on
  // the screen for the moment, but does not stop the kill.
  QX_VIEW_HIDE(view);
  _GDI_KILL(&view->gdi);
  remove_background(view);
  _QX_VIEW_LAYER_DEL(view);
  if (view->window) WM_DISPOSE_WINDOW(view->window);
  view->window = nullptr;
  // Until this line QX_VIEW_EXISTS still answers 1 for the view, and after it the pointer is not
  // found any more.
  unlink(view);
  delete view;
}

// The pointer in ref is compared and not followed, so it may belong to a view that has been
// killed. In that case it is set to null for the caller.
u8 QX_VIEW_EXISTS(QX_VIEW **ref) {
  if (!ref) return 0;
  for (QX_VIEW *v = gVIEWLIST; v; v = v->next)
    if (v == *ref) return 1;
  *ref = nullptr;
  return 0;
}

QX_GDI *QX_VIEW_GET_GDI(QX_VIEW *view) { return view ? &view->gdi : nullptr; }

// The title is the one property that can be read; another property or a null pointer gives 0 and
// leaves out as it was. The title is written with its length in the first byte.
u8 QX_VIEW_GET_PROPERTY(QX_VIEW *view, u16 property, void *out) {
  if (!view || property != kQX_VIEW_PROP_TITLE || !out) return 0;
  STR_COPY_MAX(static_cast<u8 *>(out), view->title, kTitleMax);
  return 1;
}

// ---- state -------------------------------------------------------------------------------------

[[gnu::section(".text.sorted.idle_frame")]]
u8 QX_VIEW_IS_VISIBLE(QX_VIEW *view) { return view && view->window && WM_IS_VISIBLE(view->window); }
u8 QX_VIEW_IS_HILITED(QX_VIEW *view) { return view ? view->highlighted : 0; }
u8 QX_VIEW_IS_ACTIVE(QX_VIEW *view) { return QX_VIEW_IS_VISIBLE(view) && view->highlighted; }
// The look comes before the context: in the mono look the answer is 0 even for a colour context,
// and the grow box and QX_VIEW_SHADOWRECT then use the two standard pens.
u8 QX_VIEW_IS_COLOR(QX_VIEW *view) {
  if (!view || ap.lookStyle == kQX_LOOK_MONO) return 0;
  return (view->gdi.flags & kQX_GDI_FLAG_COLOR) ? 1 : 0;
}
u8 QX_VIEW_IS_MINIMIZED(QX_VIEW *view) { return view && view->window && WM_IS_COLLAPSED(view->window); }

u8 QX_VIEW_IS_FRONT(QX_VIEW *view) {
  if (!QX_VIEW_IS_VISIBLE(view)) return 0;
  // Front means first in the view's own layer, not above everything: a document under a palette
  // can still be the front document. The first flag that matches decides.
  const u32 k = view->kind;
  if (k & kQX_VIEW_KIND_DOCUMENT) return QX_VIEW_GET_TOP_WINDOW() == view;
  if (k & kQX_VIEW_KIND_BACKGROUND) return QX_VIEW_GET_TOP_BACKMOST() == view;
  if (k & kQX_VIEW_KIND_DIALOG) return QX_VIEW_GET_TOP_DIALOG() == view;
  if (k & kQX_VIEW_KIND_PALETTE) return QX_VIEW_GET_TOP_PALETTE() == view;
  if (k & kQX_VIEW_KIND_FRONTMOST) return QX_VIEW_GET_TOP_FRONTMOST() == view;
  // Reached by kinds outside the five layers above, such as the toolbars, which count as front
  // whenever they are visible.
  return 1;
}

// ---- geometry ----------------------------------------------------------------------------------

[[gnu::section(".text.sorted.idle_frame")]] void QX_VIEW_GET_SIZE(QX_VIEW *view, u16 *width, u16 *height) {
  // The right and bottom edges serve as width and height, which holds because the content's bounds
  // start at 0, 0.
  if (width) *width = view ? u16(view->gdi.bounds.right) : 0;
  if (height) *height = view ? u16(view->gdi.bounds.bottom) : 0;
}

void QX_VIEW_GET_POS(QX_VIEW *view, u16 *left, u16 *top) {
  Rect r{0, 0, 0, 0};
  // Without a window the position stays 0, 0, so the conversions between local and global leave a
  // point as it is.
  if (view && view->window) WM_GET_CONTENT_RECT(view->window, &r);
  // A signed position travels in an unsigned value: -50 comes out as 65486. Callers have to cast
  // it back to s16 before they calculate with it.
  if (left) *left = u16(r.left);
  if (top) *top = u16(r.top);
}

// left and top are those of the content, not of the frame. Drawers are not moved by this call.
void QX_VIEW_SET_POS_EXTENDED(QX_VIEW *view, s16 left, s16 top, u8 keepInside) {
  if (!view || !view->window || is_drawer(view)) return;
  if (keepInside) {
    const Rect &u = ap.screenBounds;
    const s16 width = view->gdi.bounds.right;
    // Keeps the top of the frame on the screen: with u.top = 0 and a frameTop of 22, a top of 10
    // becomes 22.
    if (top - view->frameTop < u.top) top = s16(u.top + view->frameTop);
    if (top >= u.bottom - 5) top = s16(u.bottom - 5);
    if (left >= u.right - 20) left = s16(u.right - 20);
    // A view pushed out past the left edge is brought back until 10 columns show: 200 wide on a
    // screen that starts at 0, a left of -250 becomes -190.
    if (left < u.left - width) left = s16(u.left - width + 10);
  }
  _QX_VIEW_POSITION(view, left, top);
}

void QX_VIEW_SET_SIZE(QX_VIEW *view, s16 width, s16 height, u8 redraw) {
  if (!view || !view->window) return;
  _QX_VIEW_SIZE(view, width, height);
  QX_DESKTOP_APPLY_TO_VIEW(view);
  if (redraw) QX_VIEW_REFRESH(view);
}

namespace {

// A view's rectangle on the screen with its frame.
Rect outer_rect(const QX_VIEW *view) {
  Rect r;
  WM_GET_CONTENT_RECT(view->window, &r);
  return Rect{s16(r.top - view->frameTop), s16(r.left - view->frameLeft), s16(r.bottom + view->frameBottom),
              s16(r.right + view->frameRight)};
}

// The area of the screen that holds most of a rectangle, less the menu bar on the main screen;
// the main screen's when it lies on none.
Rect screen_area_of(const Rect &r) {
  Rect target = ap.desktopRect;
  long most = 0;
  const QX_DESKTOP *d = QX_DESKTOP_GET();
  for (u16 i = 0; i < d->count; ++i) {
    const Rect &s = d->screens[i].bounds;
    const long h = std::min(s.right, r.right) - std::max(s.left, r.left),
               v = std::min(s.bottom, r.bottom) - std::max(s.top, r.top);
    // Both sides are tested before the product counts, since two negative ones would multiply to a
    // positive area. On a tie the earlier screen stays. A window with 100 by 200 on one screen and
    // 200 by 200 on the next goes to the second, 40000 against 20000.
    if (h <= 0 || v <= 0 || h * v <= most) continue;
    most = h * v;
    target = d->screens[i].main ? ap.desktopRect : s;
  }
  return target;
}

// The window a new view is opened from: the front dialog, else the front document window.
const QX_VIEW *opener_of(const QX_VIEW *view) {
  // The view itself is skipped: when it is already the front dialog, the front document window is
  // taken as its opener.
  for (const QX_VIEW *v : {QX_VIEW_GET_TOP_DIALOG(), QX_VIEW_GET_TOP_WINDOW()})
    if (v && v != view && v->window) return v;
  return nullptr;
}

}  // namespace

// A dialog comes up on the screen of the window it was opened from, whole on that screen where
// it fits: the screens need not touch, and a part between them would be out of reach.
void QX_VIEW_CENTRE(QX_VIEW *view) {
  if (!view || !view->window) return;
  // The centring works on the rectangle with its frame, so that the frame stays within the target
  // as well.
  const Rect own = outer_rect(view);
  const QX_VIEW *by = opener_of(view);
  const Rect target = screen_area_of(by ? outer_rect(by) : own);
  const s16 w = s16(own.right - own.left), h = s16(own.bottom - own.top);
  s16 left = s16(target.left + (target.right - target.left - w) / 2);
  s16 top = s16(target.top + (target.bottom - target.top - h) / 2);
  // The left edge is applied last and so wins when the view is too wide: 1000 wide on a target
  // from 0 to 800, the centred -100 becomes -200 and then 0. The next line does the same for the
  // top.
  left = std::max(target.left, std::min(left, s16(target.right - w)));
  top = std::max(target.top, std::min(top, s16(target.bottom - h)));
  // Back from the frame's corner to the content's, which is what the position call takes.
  QX_VIEW_SET_POS_EXTENDED(view, s16(left + view->frameLeft), s16(top + view->frameTop), 1);
}

void QX_VIEW_ZOOM(QX_VIEW *view, s16 state) {
  if (!view || !view->window) return;
  QX_VIEW_STATE &st = view->state;
  u16 left, top, width, height;
  QX_VIEW_GET_POS(view, &left, &top);
  QX_VIEW_GET_SIZE(view, &width, &height);
  // The present placement is remembered only while the view is in its standard state. Doing it in
  // another state would overwrite the place that zooming back returns to.
  if (st.zoomState == kQX_VIEW_ZOOM_STANDARD) {
    st.positions[kQX_VIEW_ZOOM_STANDARD] = Point{s16(top), s16(left)};
    st.sizes[kQX_VIEW_ZOOM_STANDARD] = {height, width};
  }
  // The modifier keys come before the current state. Without them, user and standard go to full,
  // and full and collapsed go back to standard.
  if (state == kQX_VIEW_ZOOM_TOGGLE) {
    u16 mods = QX_CORE_GET_MODKEYS();
    if (mods & kQX_MOD_OPTION)
      state = kQX_VIEW_ZOOM_COLLAPSED;
    else if (mods & kQX_MOD_COMMAND)
      state = kQX_VIEW_ZOOM_USER;
    else if (st.zoomState == kQX_VIEW_ZOOM_USER || st.zoomState == kQX_VIEW_ZOOM_STANDARD)
      state = kQX_VIEW_ZOOM_FULL;
    else if (st.zoomState == kQX_VIEW_ZOOM_FULL || st.zoomState == kQX_VIEW_ZOOM_COLLAPSED)
      state = kQX_VIEW_ZOOM_STANDARD;
    else
      return;
  }
  // Besides skipping a change to the same state, this keeps state within the indexes of positions
  // and sizes used below.
  if (state == st.zoomState || state < 0 || state > kQX_VIEW_ZOOM_STANDARD) return;
  if (state == kQX_VIEW_ZOOM_FULL || state == kQX_VIEW_ZOOM_COLLAPSED) {
    const Rect &a = ap.desktopRect;
    Point corner{s16(a.top + view->frameTop), s16(a.left + view->frameLeft)};
    st.positions[kQX_VIEW_ZOOM_FULL] = corner;
    // Worked out anew at each zoom from the desktop as it is now, less the frame: a desktop from
    // 20 to 1000 with a frame of 22 above and 2 below leaves a height of 956.
    st.sizes[kQX_VIEW_ZOOM_FULL] = {u16(a.bottom - a.top - view->frameTop - view->frameBottom),
                                    u16(a.right - a.left - view->frameLeft - view->frameRight)};
    if (state == kQX_VIEW_ZOOM_COLLAPSED) {
      st.positions[kQX_VIEW_ZOOM_COLLAPSED] = corner;
      // sizes holds height first: no height and a width of 100.
      st.sizes[kQX_VIEW_ZOOM_COLLAPSED] = {0, 100};
    }
  }
  if (state == kQX_VIEW_ZOOM_COLLAPSED)
    QX_VIEW_SET_SIZE(view, 100, 0, 1);  // set directly, the hook is not asked
  else
    apply_size_message(view, st.sizes[state].height, st.sizes[state].width, 1);
  // Moved after the resize because keeping the view inside depends on its width. The move and the
  // new state follow even when the hook turned the size down.
  QX_VIEW_SET_POS_EXTENDED(view, st.positions[state].h, st.positions[state].v, 1);
  st.zoomState = state;
}

// Reports the present placement as the standard one, whatever the zoom state. The other positions
// and sizes in out are not written, so a caller that stores the whole record has to initialise it
// first.
void QX_VIEW_GET_PREF(QX_VIEW *view, QX_VIEW_STATE *out) {
  if (!view || !out) return;
  u16 left, top, width, height;
  QX_VIEW_GET_POS(view, &left, &top);
  QX_VIEW_GET_SIZE(view, &width, &height);
  out->zoomState = kQX_VIEW_ZOOM_STANDARD;
  out->hidden = QX_VIEW_IS_VISIBLE(view) ? 0 : 1;
  out->positions[kQX_VIEW_ZOOM_STANDARD] = Point{s16(top), s16(left)};
  out->sizes[kQX_VIEW_ZOOM_STANDARD] = {height, width};
}

void QX_VIEW_SET_PREF(QX_VIEW *view, const QX_VIEW_STATE *state) {
  if (!view || !state) return;
  QX_VIEW_STATE &st = view->state;
  st.positions[kQX_VIEW_ZOOM_STANDARD] = state->positions[kQX_VIEW_ZOOM_STANDARD];
  st.sizes[kQX_VIEW_ZOOM_STANDARD] = state->sizes[kQX_VIEW_ZOOM_STANDARD];
  st.zoomState = kQX_VIEW_ZOOM_STANDARD;
  st.hidden = state->hidden;
  const auto &size = st.sizes[kQX_VIEW_ZOOM_STANDARD];
  // A width or height of 0 means there is no placement to restore: the view keeps its present size
  // and position, but may still be shown below.
  if (size.width && size.height) {
    // A view that can neither zoom nor grow keeps its own size and takes the position alone.
    if (view->kind & (kQX_VIEW_KIND_ZOOM | kQX_VIEW_KIND_GROW)) apply_size_message(view, size.height, size.width, 0);
    const Point &p = st.positions[kQX_VIEW_ZOOM_STANDARD];
    QX_VIEW_SET_POS_EXTENDED(view, p.h, p.v, 1);
  }
  // hidden set means the view is not brought up here; a view that is already visible is not hidden
  // by it.
  if (!st.hidden) QX_VIEW_SHOW(view);
}

void QX_VIEW_MINIMIZE(QX_VIEW *view, u8 collapse) {
  // The test fails for a plain view without the utility frame, which is left as it is; plain
  // together with the utility frame can be collapsed.
  if (view && view->window && (view->kind & (kQX_VIEW_KIND_UTILITY_FRAME | kQX_VIEW_KIND_PLAIN)) != kQX_VIEW_KIND_PLAIN)
    WM_SET_COLLAPSED(view->window, collapse != 0);
}

void QX_VIEW_LOCAL_TO_GLOBAL_POINT(QX_VIEW *view, const Point *in, Point *out) {
  if (!in || !out) return;
  // The result is built in full before it is stored, so in and out may be the same point, as
  // QX_VIEW_RECT_TO_GLOBAL passes them.
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(view, &left, &top);
  *out = Point{s16(in->v + s16(top)), s16(in->h + s16(left))};
}

[[gnu::section(".text.sorted.idle_frame")]]
void QX_VIEW_GLOBAL_TO_LOCAL_POINT(QX_VIEW *view, const Point *in, Point *out) {
  if (!in || !out) return;
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(view, &left, &top);
  *out = Point{s16(in->v - s16(top)), s16(in->h - s16(left))};
}

void QX_VIEW_RECT_TO_GLOBAL(QX_VIEW *view, Rect *r) {
  if (!r) return;
  Point a{r->top, r->left}, b{r->bottom, r->right};
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(view, &a, &a);
  QX_VIEW_LOCAL_TO_GLOBAL_POINT(view, &b, &b);
  *r = Rect{a.v, a.h, b.v, b.h};
}

void QX_VIEW_RECT_TO_LOCAL(QX_VIEW *view, Rect *r) {
  if (!r) return;
  Point a{r->top, r->left}, b{r->bottom, r->right};
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(view, &a, &a);
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(view, &b, &b);
  *r = Rect{a.v, a.h, b.v, b.h};
}

void QX_VIEW_GET_GLOBAL_MOUSE(Point *out) {
  if (out) *out = WM_GET_MOUSE();
}

// Converts screenPoint, or the mouse's present position when that is null. out may be null when
// just the answer is wanted.
u8 QX_VIEW_GET_LOCAL_MOUSE(QX_VIEW *view, Point *out, const Point *screenPoint) {
  Point g = screenPoint ? *screenPoint : WM_GET_MOUSE();
  QX_VIEW_GLOBAL_TO_LOCAL_POINT(view, &g, out);
  if (!view || !view->window) return 0;
  Rect c;
  WM_GET_CONTENT_RECT(view->window, &c);
  // The answer is about the position in the last event, not about the point converted above, so
  // the two can differ once the mouse has moved on. The right and bottom edges count as outside.
  const Point &e = ap.event.where;
  return e.v >= c.top && e.v < c.bottom && e.h >= c.left && e.h < c.right;
}

void QX_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(QX_VIEW *view, Point *out) {
  if (view && out) *out = view->lastClick;
}

// ---- showing and drawing -----------------------------------------------------------------------

void QX_VIEW_SHOW(QX_VIEW *view) {
  if (!view || !view->window) return;
  // A view already up is brought to the front at most, and its hook gets no show messages. A
  // drawer goes the whole way each time.
  if (!is_drawer(view) && QX_VIEW_IS_VISIBLE(view)) {
    if (!QX_VIEW_IS_FRONT(view)) QX_VIEW_ACTIVATE(view);
    return;
  }
  // Sent while the view is not yet on the screen, so the hook can prepare its content. The place
  // in the layers is settled next, before _QX_VIEW_SHOW brings it up.
  _QX_VIEW_CALL(view, kQX_VIEW_MSG_BEFORE_SHOW, nullptr);
  view->shown = 1;
  if (!is_drawer(view)) {
    _QX_VIEW_CLEANUP_STICKIES();
    _QX_VIEW_LAYER_VIEW_TO_FRONT(view);
  }
  // Showing makes the whole content due; it is drawn at the update event that posts, or
  // earlier when its pixels are wanted first (the window server asks, WM_DRAW_DUE).
  _QX_VIEW_SHOW(view);
  _QX_VIEW_CALL(view, kQX_VIEW_MSG_AFTER_SHOW, nullptr);
}

void QX_VIEW_HIDE(QX_VIEW *view) {
  if (!QX_VIEW_IS_VISIBLE(view)) return;
  // Cleared before the hook is asked, so the hook already sees the view as not shown; a nonzero
  // answer refuses the hide and sets it again.
  view->shown = 0;
  if (_QX_VIEW_CALL(view, kQX_VIEW_MSG_HIDE, nullptr) != 0) {
    view->shown = 1;
    return;
  }
  _QX_VIEW_HIDE(view);
  if (is_drawer(view)) return;
  _QX_VIEW_SET_HILITE(view, 0);
  _QX_VIEW_LAYER_VIEW_TO_BACK(view);
  _QX_VIEW_CLEANUP_STICKIES();
}

void QX_VIEW_ACTIVATE(QX_VIEW *view) {
  if (view && !is_drawer(view)) _QX_VIEW_LAYER_VIEW_TO_FRONT(view);
}

void _QX_VIEW_DRAW_VIEW(QX_VIEW *view, u8 erase) {
  // The caller must have entered the view's context, as draw_visible does. The clip is opened
  // first so that a leftover one does not cut the erase. The hook draws last, over the background
  // and the grow box.
  GDI_RESTORE_CLIP(&view->gdi);
  if (erase) QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &view->gdi.bounds, nullptr);
  QX_VIEW_DRAW_GROW(view);
  _QX_VIEW_CALL(view, kQX_VIEW_MSG_DRAW, nullptr);
  if (view->window) {
    // Comes after the drawing: the whole content is now up to date, and an update still waiting
    // for it has nothing left to draw.
    WM_VALID_RECT(view->window, &view->gdi.bounds);
    WM_FLUSH(view->window);
  }
}

namespace {

void draw_visible(QX_VIEW *view, u8 erase) {
  // Nothing is lost by skipping a hidden view, since showing it makes the whole content due.
  if (!QX_VIEW_IS_VISIBLE(view)) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  _QX_VIEW_DRAW_VIEW(view, erase);
  GDI_LEAVE(&view->gdi, &save);
}

}  // namespace

void QX_VIEW_DRAW(QX_VIEW *view) { draw_visible(view, 0); }
void QX_VIEW_REFRESH(QX_VIEW *view) { draw_visible(view, 1); }

void QX_VIEW_DRAW_GROW(QX_VIEW *view) {
  if (!QX_VIEW_IS_VISIBLE(view) || !(view->kind & kQX_VIEW_KIND_GROW)) return;
  const Rect &c = view->gdi.bounds;
  // In a content 300 wide and 200 high, the larger square runs from 289 to 298 across and from 189
  // to 198 down.
  Rect box{s16(c.bottom - 11), s16(c.right - 11), s16(c.bottom - 2), s16(c.right - 2)};
  const u8 themed = QX_VIEW_IS_COLOR(view);
  frame_box(view, box, view->highlighted ? kQX_APPEAR_PEN_SHADOW : kQX_APPEAR_PEN_FOCUS, themed);
  // The same squares again, one pixel up and to the left in another pen; the offset between the
  // two passes makes them look raised.
  box = Rect{s16(box.top - 1), s16(box.left - 1), s16(box.bottom - 1), s16(box.right - 1)};
  frame_box(view, box, view->highlighted ? kQX_APPEAR_PEN_LIGHT : kQX_APPEAR_PEN_DARK, themed);
}

// ---- properties --------------------------------------------------------------------------------

void _QX_VIEW_SETBG(QX_VIEW *view) {
  if (!view || !view->window) return;
  // The window server shows a colour; granite and wood are laid by the erase.
  RGBColor c = view->bgKind == kQX_VIEW_BG_COLOR ? view->bgColor : applied(5);
  WM_SET_CONTENT_COLOR(view->window, &c);
  // The port gets the same background colour as the window, so that drawing which uses it agrees
  // with what the window server shows.
  if (CGrafPtr port = WM_GET_PORT(view->window)) port->bg = c;
}

// The answer is 1 for the background properties, except when the offscreen cannot be made, and for
// the title. Transparency, docking and unknown properties give 0 even when they took effect, so 0
// alone does not mean failure.
s32 QX_VIEW_SET_PROPERTY(QX_VIEW *view, u16 property, s32 value, void *ptr) {
  if (!view) return 0;
  switch (property) {
    case kQX_VIEW_PROP_BG_PICTURE_ID: {
      remove_background(view);
      // Views with the same id share one handle, and the stored id is how remove_background finds
      // that another view still needs it. If no picture is found, the view is left without a
      // background and the answer is still 1.
      QX_VIEW *sharer = picture_sharer(view, s16(value));
      PicHandle pic = sharer ? sharer->bgPicture : GETPICTURE(s16(value));
      if (pic) {
        view->bgKind = kQX_VIEW_BG_PICTURE;
        view->bgPicture = pic;
        view->bgPictureId = s16(value);
      }
      _QX_VIEW_SETBG(view);
      return 1;
    }
    case kQX_VIEW_PROP_BG_PICTURE:
      // From here on the view owns the picture and disposes of it when the background changes or
      // the view is killed. Its id stays 0, so it is not shared.
      remove_background(view);
      view->bgKind = ptr ? kQX_VIEW_BG_PICTURE : kQX_VIEW_BG_NONE;
      view->bgPicture = static_cast<PicHandle>(ptr);
      _QX_VIEW_SETBG(view);
      return 1;
    case kQX_VIEW_PROP_BG_COLOR:
      remove_background(view);
      if (ptr) {
        view->bgKind = kQX_VIEW_BG_COLOR;
        // The colour is copied, so the caller's need not outlive the call. A null ptr leaves the
        // view without a background.
        view->bgColor = *static_cast<const RGBColor *>(ptr);
      }
      _QX_VIEW_SETBG(view);
      return 1;
    case kQX_VIEW_PROP_BG_OFFSCREEN: {
      remove_background(view);
      auto *off = new (std::nothrow) QX_GDI{};
      s16 format = view->gdi.format ? s16(view->gdi.format) : s16(kQX_GDI_FORMAT_32BIT);
      // Made at the content size of this moment; setting the property again after a resize gives
      // one of the new size. On failure the old background is already gone and the view falls back
      // to none.
      if (!off || !GDI_NEW(off, u16(view->gdi.bounds.right), u16(view->gdi.bounds.bottom), format, 0)) {
        delete off;
        _QX_VIEW_SETBG(view);
        return 0;
      }
      if (PicHandle pic = value ? GETPICTURE(s16(value)) : nullptr) {
        QX_GDI_SAVE save{};
        GDI_ENTER(off, &save);
        DRW_DRAW_PICTURE(off, off->bounds, pic);
        GDI_LEAVE(off, &save);
        // The picture is in the offscreen's pixels now, so the handle is no longer needed.
        DISPOSEPICTURE(pic);
      }
      view->bgOffscreen = off;
      view->bgKind = kQX_VIEW_BG_OFFSCREEN;
      _QX_VIEW_SETBG(view);
      return 1;
    }
    case kQX_VIEW_PROP_BG_NONE:
      remove_background(view);
      _QX_VIEW_SETBG(view);
      return 1;
    case kQX_VIEW_PROP_TITLE:
      if (ptr) set_title(view, static_cast<ConstStringPtr>(ptr), value);
      return 1;
    case kQX_VIEW_PROP_TRANSPARENCY:
      // A float behind ptr is used as it is, while value is a percentage: 75 gives 0.75.
      if (view->window) WM_SET_ALPHA(view->window, ptr ? *static_cast<const float *>(ptr) : float(u32(value)) * 0.01f);
      return 0;
    case kQX_VIEW_PROP_DOCK:
    case kQX_VIEW_PROP_DRAWER_PARENT: {
      QX_VIEW *other = static_cast<QX_VIEW *>(ptr);
      if (!other) return 0;
      if (is_drawer(view)) {
        _QX_VIEW_SET_DRAWER_PARENT(view, other);
        return 0;
      }
      // Docks the view to the right side of other, 20 below its top and 40 shorter, keeping its
      // own width. With other at 100, 50 and 400 by 300, the view goes to 500, 70 with a height of
      // 260.
      u16 ol, ot, ow, oh, w, h;
      QX_VIEW_GET_POS(other, &ol, &ot);
      QX_VIEW_GET_SIZE(other, &ow, &oh);
      QX_VIEW_GET_SIZE(view, &w, &h);
      QX_VIEW_SET_SIZE(view, s16(w), s16(oh - 40), 0);
      QX_VIEW_SET_POS_EXTENDED(view, s16(ol + ow), s16(ot + 20), 0);
      return 0;
    }
  }
  return 0;
}

// ---- appearance drawing ------------------------------------------------------------------------

void QX_VIEW_APPEARANCE_SET_PEN_EXT(QX_VIEW *view, s16 part, u8 themed, s16 state, QX_GDI *gdi) {
  if (!view) return;
  QX_GDI *g = own(view, gdi);
  if (_GDI_CHECKGDI(&g)) return;
  if (themed) {
    // A part or state out of range has no pen, and the context then keeps the pen it had.
    if (QX_PEN *pen = QX_VIEW_PEN(part, state)) QX_PEN_SELECT(pen, g);
    return;
  }
  // Without the theme there are two standard pens, and the part chooses between them; the state
  // matters only for TEXT2 and FRAME.
  bool white = part == kQX_APPEAR_PEN_FOCUS || part == kQX_APPEAR_PEN_FACE || part == kQX_APPEAR_PEN_BAR ||
               ((part == kQX_APPEAR_PEN_TEXT2 || part == kQX_APPEAR_PEN_FRAME) && state == kQX_APPEAR_STATE_SELECTED);
  QX_PEN_SELECT(QX_PEN_GET_STD(white ? 1 : 0), g);
}

void QX_VIEW_APPEARANCE_ERASE_RECT_EXT(QX_VIEW *view, const Rect *r, QX_GDI *gdi) {
  if (!view || !view->window || !r) return;
  QX_GDI *g = own(view, gdi);
  if (view->kind & kQX_VIEW_KIND_CUSTOM_ERASE) {
    // The hook gets no rectangle, so the clip is what holds its erase within r. A nonzero answer
    // means that the background is done; 0 goes on to the usual one.
    if (clipped_to(g, r, [&] { return _QX_VIEW_CALL(view, kQX_VIEW_MSG_ERASE, nullptr); })) return;
  }
  switch (view->bgKind) {
    case kQX_VIEW_BG_COLOR:
      GDI_SET_FORE_RGB(g, view->bgColor.red, view->bgColor.green, view->bgColor.blue);
      DRW_PAINT_RECT(g, r);
      return;
    case kQX_VIEW_BG_OFFSCREEN:
      // The offscreen shares the content's coordinates, so the same r is source and target.
      GDI_COPYBITS_EXTENDED(view->bgOffscreen, nullptr, g, *r, *r, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
      return;
    case kQX_VIEW_BG_PICTURE:
      // the picture spans the whole content; only r of it is shown
      clipped_to(g, r, [&] { return DRW_DRAW_PICTURE(g, view->gdi.bounds, view->bgPicture); });
      return;
    default: {
      const PixPat *pat = ap.lookStyle == kQX_LOOK_GRANITE ? gVIEWGRANITEPP
                          : ap.lookStyle == kQX_LOOK_WOOD  ? gVIEWWOODPP
                                                           : nullptr;
      // At a depth of 15 or less, or when the pattern was not loaded, the granite and wood looks
      // fall back to the flat pen below.
      if (pat && g->depth > 15) {
        tile_pattern(g, r, pat);
        return;
      }
      QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FOCUS, 1, kQX_APPEAR_STATE_ENABLED, g);
      DRW_PAINT_RECT(g, r);
    }
  }
}

void QX_VIEW_APPEARANCE_DIM_RECT_EXT(QX_VIEW *view, const Rect *r, QX_GDI *gdi) {
  if (!view || !r) return;
  QX_GDI *g = own(view, gdi);
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FOCUS, 1, kQX_APPEAR_STATE_DISABLED, g);
  DRW_PAINT_RECT(g, r);
}

void QX_VIEW_APPEARANCE_SHADOWRECT_EXT(QX_VIEW *view, const Rect *rect, s16 thickness, u8 sunken, u8 outside,
                                       u8 themed, s16 state, QX_GDI *gdi) {
  if (!view || !rect) return;
  QX_GDI *g = own(view, gdi);
  if (_GDI_CHECKGDI(&g)) return;
  Rect r = *rect;
  // Grown by 1 first, so that the first ring lies around the rectangle and not on its edge.
  if (outside) r = Rect{s16(r.top - 1), s16(r.left - 1), s16(r.bottom + 1), s16(r.right + 1)};
  // Without the theme it is one plain frame; thickness and sunken have no effect.
  if (!themed) {
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_LIGHT, 0, state, g);
    DRW_FRAME_RECT(g, &r);
    return;
  }
  for (s16 i = 0; i < thickness; ++i) {
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, sunken ? kQX_APPEAR_PEN_SHADOW : kQX_APPEAR_PEN_LIGHT, 1, state, g);
    DRW_MOVETO(g, r.left, r.top);
    DRW_LINETO(g, s16(r.right - 2), r.top);
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, sunken ? kQX_APPEAR_PEN_LIGHT : kQX_APPEAR_PEN_DARK, 1, state, g);
    DRW_MOVETO(g, s16(r.right - 1), r.top);
    DRW_LINETO(g, s16(r.right - 1), s16(r.bottom - 1));
    if (!sunken) QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_SHADOW, 1, state, g);
    // Goes on from the corner where the right edge ended, so nothing may move the pen between the
    // two lines. When sunken, the bottom keeps the light pen of the right edge.
    DRW_LINETO(g, r.left, s16(r.bottom - 1));
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, sunken ? kQX_APPEAR_PEN_DARK : kQX_APPEAR_PEN_LIGHT, 1, state, g);
    DRW_MOVETO(g, r.left, s16(r.bottom - 2));
    DRW_LINETO(g, r.left, s16(r.top + 1));
    s16 d = outside ? -1 : 1;
    // Steps to the next ring, outwards or inwards. For edges at 10 and 50 and a thickness of 2,
    // the rings are 10 to 50 and 11 to 49 inside, or 9 to 51 and 8 to 52 outside.
    r = Rect{s16(r.top + d), s16(r.left + d), s16(r.bottom - d), s16(r.right - d)};
  }
}

void QX_VIEW_SHADOWRECT(QX_VIEW *view, const Rect *r, s16 thickness, u8 sunken, u8 outside) {
  QX_VIEW_APPEARANCE_SHADOWRECT_EXT(view, r, thickness, sunken, outside, QX_VIEW_IS_COLOR(view), 1, nullptr);
}

s16 QX_VIEW_START_DEVICE_LOOP(QX_VIEW_DEVICE_LOOP_STATE *s) {
  if (!s) return 0;
  QX_GDI *cur = GDI_GET_CURRENT();
  // 0 tells the caller to draw once, without the loop. The state has not been filled in then, so
  // QX_VIEW_DEVICE_LOOP must not be called with it.
  if ((cur && !(cur->flags & kQX_GDI_FLAG_COLOR)) || QX_DESKTOP_SCREEN_COUNT() < 2) return 0;
  s->next = 0;
  s->gdi = cur;
  // An empty rectangle stands for no clip; QX_VIEW_DEVICE_LOOP tests for that when it narrows the
  // clip and when it puts it back.
  s->savedClip = Rect{0, 0, 0, 0};
  if (cur) GDI_GET_CLIP_RECT(cur, &s->savedClip);
  return 1;
}

// Each call handles one screen: 1 or 0 means draw now, by the screen's depth, 2 means that r does
// not touch this screen, and -1 ends the loop. The caller has to go on until -1, because the clip
// is put back there.
s16 QX_VIEW_DEVICE_LOOP(Rect r, QX_VIEW_DEVICE_LOOP_STATE *s) {
  if (!s) return -1;
  const QX_DESKTOP *d = QX_DESKTOP_GET();
  QX_GDI *g = s->gdi;
  if (s->next >= d->count) {
    if (g) {
      if (s->savedClip.bottom > s->savedClip.top)
        GDI_SET_CLIP_RECT(g, &s->savedClip);
      else
        GDI_RESTORE_CLIP(g);
    }
    return -1;
  }
  // next moves on before the tests below, so a screen answered with 2 is not visited again.
  const QX_DESKTOP_SCREEN &scr = d->screens[s->next++];
  // r in screen coordinates: the current context is a view's, at its content position.
  QX_VIEW *owner = nullptr;
  // The owner is found by the address of its context. When no view owns it, r is taken to be in
  // screen coordinates already.
  for (QX_VIEW *v = gVIEWLIST; v; v = v->next)
    if (&v->gdi == g) owner = v;
  Rect global = r;
  if (owner) QX_VIEW_RECT_TO_GLOBAL(owner, &global);
  Rect cut{std::max(global.top, scr.bounds.top), std::max(global.left, scr.bounds.left),
           std::min(global.bottom, scr.bounds.bottom), std::min(global.right, scr.bounds.right)};
  if (cut.bottom <= cut.top || cut.right <= cut.left) return 2;
  if (g) {
    Rect local = scr.bounds;
    if (owner) QX_VIEW_RECT_TO_LOCAL(owner, &local);
    // The screen's area is narrowed by the clip that was set before the loop, so drawing stays
    // within what the caller had allowed.
    if (s->savedClip.bottom > s->savedClip.top) {
      const Rect &c = s->savedClip;
      local = Rect{std::max(local.top, c.top), std::max(local.left, c.left), std::min(local.bottom, c.bottom),
                   std::min(local.right, c.right)};
    }
    GDI_SET_CLIP_RECT(g, &local);
  }
  return scr.depth > 3 ? 1 : 0;
}

void QX_VIEW_MULTI_MONITOR_DRAW(QX_VIEW *view, Rect r, QX_VIEW_DRAW_PROC proc, void *userData) {
  if (!view || !view->window || !proc) return;
  if (ap.lookStyle == kQX_LOOK_MONO) {
    proc(view, 0, 1, userData);
    return;
  }
  QX_VIEW_DEVICE_LOOP_STATE s{};
  // The loop works on the current context, so the view's own should be entered before this call
  // for r and the clips to be in its coordinates.
  if (!QX_VIEW_START_DEVICE_LOOP(&s)) {
    proc(view, (view->gdi.flags & kQX_GDI_FLAG_COLOR) ? 1 : 0, s16(view->gdi.depth), userData);
    return;
  }
  // proc may run several times, once for each screen that r touches, with the clip set to that
  // screen. It gets a depth of 8 or 1 by class, not the screen's own depth.
  for (s16 k; (k = QX_VIEW_DEVICE_LOOP(r, &s)) != -1;) {
    if (k == 2) continue;
    if (k == 1)
      proc(view, 1, 8, userData);
    else
      proc(view, 0, 1, userData);
  }
}

void QX_VIEW_CHANGE_COLORS() {
  if (_QX_VIEW_NO_GUI()) return;
  // Makes the pens when the colours arrive before the start has run.
  if (!gVIEWPENS[0]) _QX_VIEW_INIT();
  colour_pens();
  for (QX_VIEW *v = gVIEWLIST; v; v = v->next) {
    _QX_VIEW_SETBG(v);
    // Hidden views are not drawn here; they have taken the new window colour above and are drawn
    // when they are shown.
    QX_VIEW_REFRESH(v);
  }
}

// ---- start and exit ----------------------------------------------------------------------------

void _QX_VIEW_INIT() {
  // The server draws a shown window ahead of its update, when its pixels are wanted first,
  // as the update would.
  WM_SET_DRAW_DUE_PROC([](WindowRef w) { _QX_VIEW_UPDATE(_QX_VIEW_GET_VIEW(w)); });
  // The draw procedure is set at each call, while the patterns and pens below are made once.
  if (gVIEWPENS[0]) return;
  if (!gVIEWGRANITEPP) gVIEWGRANITEPP = _GDI_PICTRES2PIXPAT(2000, kQX_GDI_FORMAT_32BIT);
  if (!gVIEWWOODPP) gVIEWWOODPP = _GDI_PICTRES2PIXPAT(2001, kQX_GDI_FORMAT_32BIT);
  for (QX_PEN *&pen : gVIEWPENS) pen = QX_PEN_CREATE();
  colour_pens();
}

void _QX_VIEW_KILL() {
  while (gVIEWLIST) QX_VIEW_KILL(gVIEWLIST);
  // Pens and patterns go after the views, since a hook called during a kill may still draw with
  // them. Clearing the slots lets _QX_VIEW_INIT build everything again.
  for (QX_PEN *&pen : gVIEWPENS) {
    QX_PEN_DISPOSE(pen);
    pen = nullptr;
  }
  for (PixPatHandle *pat : {&gVIEWGRANITEPP, &gVIEWWOODPP}) {
    DisposePixPat(*pat);
    *pat = nullptr;
  }
  _QX_VIEW_LAYER_RESET();
}
