// Styled text areas over the text engine.
#include "qx_texte.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "qx_core.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "mac_main.h"
#include "qx_fonts.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "scrap.h"
#include "wm.h"

QX_TEXTED *gTEXTEDS = nullptr;

namespace {

// Applied colours of `ap` (colour n at index n - 1) that a new area starts with.
constexpr int kAPPLIED_FIELD_TEXT = 8;
constexpr int kAPPLIED_FOCUSED_FIELD_BACKGROUND = 11;
// Offset of the clip that keeps the engine's pixels out of sight.
constexpr s16 kCLIP_AWAY = 1000;
// The justification the printed box is drawn with (not one of the engine's named ones: flush
// left).
constexpr s16 kPRINT_JUSTIFICATION = 2;
constexpr s16 kSHIFT_MODIFIER = 3;  // TEST_KEYMODIFIER

QX_TEXTED *next_of(QX_TEXTED *area) { return reinterpret_cast<QX_TEXTED *>(area->links.next); }

QX_TEXTED *focused_area() {
  for (QX_TEXTED *a = gTEXTEDS; a; a = next_of(a))
    if (a->focused) return a;
  return nullptr;
}

bool listed(const QX_TEXTED *area) {
  for (QX_TEXTED *a = gTEXTEDS; a; a = next_of(a))
    if (a == area) return true;
  return false;
}

// The font of that name when it is installed; a null or empty name means the first font.
QX_FONT_ENTRY *installed_font(ConstStringPtr name) {
  QX_FONT_ENTRY *e = QX_FONTS_FIND_BY_NAME(name);
  if (!e || !name || name[0] == 0) return e;
  return STR_COMPARE(name, e->name) == 0 ? e : nullptr;
}

bool page_hidden(const QX_TEXTED *area) {
  const QX_ELEMENT *e = area->element;
  return e && e->window && (e->window->flags & kQX_WIND_FLAG_PAGE_HIDDEN);
}

void tell_changed(QX_TEXTED *area, u16 *key) {
  if (area->keyProc) area->keyProc(area, kQX_TEXTED_EVENT_CHANGED, key, area->linkedData);
}

// The view's drawing context entered with the area's text and background colours, put back
// on leaving. With noDraw, or while the view's drawing is locked, the clip lies far outside
// the view rectangle, so the engine can lay out and change its text without a pixel. A view
// that is gone leaves the engine without a port.
class AreaContext {
 public:
  explicit AreaContext(QX_TEXTED *area, bool noDraw = false) {
    if (!QX_VIEW_EXISTS(&area->view)) {
      if (area->te) area->te->inPort = nullptr;
      return;
    }
    gdi_ = QX_VIEW_GET_GDI(area->view);
    GDI_ENTER(gdi_, &save_);
    if (!gdi_->port) return;
    GetForeColor(&fore_);
    GetBackColor(&back_);
    RGBForeColor(&area->textColor);
    RGBBackColor(&area->backColor);
    if (noDraw || gdi_->drawLock) {
      clip_ = NewRgn();
      GetClip(clip_);
      Rect away = area->viewRect;
      away.top = s16(away.top - kCLIP_AWAY), away.bottom = s16(away.bottom - kCLIP_AWAY);
      away.left = s16(away.left - kCLIP_AWAY), away.right = s16(away.right - kCLIP_AWAY);
      ClipRect(&away);
    }
  }
  ~AreaContext() {
    if (!gdi_) return;
    if (gdi_->port) {
      if (clip_) {
        SetClip(clip_);
        DisposeRgn(clip_);
      }
      RGBForeColor(&fore_);
      RGBBackColor(&back_);
    }
    GDI_LEAVE(gdi_, &save_);
  }
  AreaContext(const AreaContext &) = delete;
  AreaContext &operator=(const AreaContext &) = delete;
  QX_GDI *gdi() const { return gdi_; }

 private:
  QX_GDI *gdi_ = nullptr;
  QX_GDI_SAVE save_{};
  RGBColor fore_{}, back_{};
  RgnHandle clip_ = nullptr;
};

// The text as the application hook translates it (message 17: a2 the address of the length,
// a4 the length, a5 the address of the text pointer). A nonzero answer means the hook made a
// text of its own, freed here after use.
class Translated {
 public:
  Translated(const void *text, u32 length) : text_(text), length_(length) {
    if (!ap.hook) return;
    void *ptr = const_cast<void *>(text);
    u32 n = length;
    const s32 own = ap.hook(kQX_APP_MSG_TRANSLATE_TEXT, 0, &n, 0, s32(length), &ptr);
    if (own != 0 && ptr != text) owned_ = ptr;
    text_ = ptr;
    length_ = ptr ? n : 0;
  }
  ~Translated() {
    if (owned_) MEM_DISPOSE_PTR(&owned_);
  }
  Translated(const Translated &) = delete;
  Translated &operator=(const Translated &) = delete;
  const void *text() const { return text_; }
  s32 length() const { return s32(std::min<u32>(length_, INT32_MAX)); }

 private:
  const void *text_;
  u32 length_;
  void *owned_ = nullptr;
};

s32 total_height(const QX_TEXTED *area) { return TEGetHeight(area->te->nLines, 1, area->te); }

void scroll_offsets(const QX_TEXTED *area, s32 *h, s32 *v) {
  const TERec *te = area->te;
  *h = te->viewRect.left - te->destRect.left + kQX_TEXTED_LEFT_MARGIN;
  *v = te->viewRect.top - te->destRect.top;
}

u16 as_u16(s32 v) { return u16(std::clamp<s32>(v, 0, 65535)); }

void select_in(QX_TEXTED *area, u32 start, u32 end) {
  TESetSelect(s32(std::min<u32>(start, INT32_MAX)), s32(std::min<u32>(end, INT32_MAX)), area->te);
}

}  // namespace

// ---- creation and lookup -----------------------------------------------------------------------

QX_TEXTED *QX_TEXTED_NEW(QX_VIEW *view, QX_ELEMENT *element, Rect viewRect, ConstStringPtr fontName, s16 face,
                         s16 size, u32 allocFlags, QX_TEXTED_KEYPROC keyProc, void *linkedData) {
  if (!installed_font(fontName)) return nullptr;
  // Zero-filled whatever the caller asks; a caller's 0 still means "allocate".
  auto *area = MEM_LLD_CREATE_BEFORE(&gTEXTEDS, sizeof(QX_TEXTED), allocFlags | kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!area) return nullptr;
  STR_COPY_MAX(area->fontName, fontName ? fontName : QXP(""), 63);
  area->fontSize = size;
  area->fontFace = face;
  area->viewRect = viewRect;
  area->view = view;
  area->element = element;
  area->keyProc = keyProc;
  area->linkedData = linkedData;
  area->textColor = ap.colors[kAPPLIED_FIELD_TEXT - 1];
  area->backColor = ap.colors[kAPPLIED_FOCUSED_FIELD_BACKGROUND - 1];
  area->leftInset = kQX_TEXTED_LEFT_MARGIN;
  {
    AreaContext ctx(area);
    if (ctx.gdi()) GDI_SET_TEXT_SPECS(ctx.gdi(), area->fontName, face, size);
    Rect dest = viewRect;
    dest.left = s16(dest.left + kQX_TEXTED_LEFT_MARGIN);
    area->te = TEStyleNew(&dest, &viewRect);
    if (area->te) area->te->inPort = ctx.gdi() ? ctx.gdi()->port : nullptr;
  }
  if (!area->te) {
    MEM_LLD_DELETE(area, &gTEXTEDS);
    return nullptr;
  }
  TEAutoView(true, area->te);
  return area;
}

void QX_TEXTED_KILL(QX_TEXTED *area) {
  if (!area) return;
  TEDispose(area->te);
  MEM_LLD_DELETE(area, &gTEXTEDS);
}

QX_TEXTED *QX_TEXTED_FIND_BY_ELEMENT(QX_ELEMENT *element) {
  for (QX_TEXTED *a = gTEXTEDS; a; a = next_of(a))
    if (a->element == element) return a;
  return nullptr;
}

QX_TEXTED *QX_TEXTED_GET_THE_ONE(QX_WINDOW **window) {
  QX_TEXTED *a = focused_area();
  if (window) *window = a && a->element ? a->element->window : nullptr;
  return a;
}

QX_ELEMENT *QX_TEXTED_GET_ELEMENT(QX_TEXTED *area) { return area ? area->element : nullptr; }

u8 QX_TEXTED_IS_FOCUSED(QX_TEXTED *area) { return area && area->focused ? 1 : 0; }

// ---- text --------------------------------------------------------------------------------------

u32 QX_TEXTED_COUNT_TEXT(QX_TEXTED *area) { return u32(area->te->teLength); }

void QX_TEXTED_GET_TEXT(QX_TEXTED *area, void *buffer, u32 length, u32 offset) {
  if (!buffer) return;
  // Only what the text holds is copied; the rest of the buffer is cleared, not left as it was.
  const u32 n = u32(area->te->teLength), from = std::min(offset, n), count = std::min(length, n - from);
  if (count) std::memcpy(buffer, TEGetText(area->te) + from, count);
  if (count < length) std::memset(static_cast<u8 *>(buffer) + count, 0, length - count);
  if (ap.hook) ap.hook(kQX_APP_MSG_TEXT_COPIED, 0, nullptr, 0, s32(count), buffer);
}

void QX_TEXTED_SET_TEXT(QX_TEXTED *area, const void *text, u32 length) {
  Translated t(text, length);
  if (page_hidden(area)) {
    QX_GDI *gdi = area->view ? QX_VIEW_GET_GDI(area->view) : nullptr;
    GDI_SET_DRAW_LOCK(gdi, 1);
    {
      AreaContext ctx(area, true);
      TESetText(t.text(), t.length(), area->te);
    }
    GDI_SET_DRAW_LOCK(gdi, 0);
  } else {
    {
      AreaContext ctx(area);
      TESetText(t.text(), t.length(), area->te);
    }
    QX_TEXTED_DRAW(area);
  }
  tell_changed(area, nullptr);
}

void QX_TEXTED_SET_TEXT_NO_DRAW(QX_TEXTED *area, const void *text, u32 length) {
  Translated t(text, length);
  AreaContext ctx(area, true);
  if (area->focused) TEDeactivate(area->te);
  TESetText(t.text(), t.length(), area->te);
  if (area->focused) TEActivate(area->te);
}

namespace {

// The text at an offset, with style runs of its own when they fit it.
void insert_text_at(QX_TEXTED *area, const void *text, u32 length, u32 offset, StScrpHandle runs) {
  Translated t(text, length);
  const u32 n = u32(t.length());
  {
    AreaContext ctx(area);
    TERec *te = area->te;
    if (!area->focused) TEActivate(te);
    if (u32(te->teLength) > kQX_TEXTED_MAX_BEFORE_INSERT) {
      select_in(area, 0, n);
      TEDelete(te);
      offset = offset > n ? offset - n : 0;  // an offset inside the dropped start goes to the start
    }
    select_in(area, offset, offset);
    // the runs count in the text as it came; a translated text takes the style of the insertion
    if (runs && u32(t.length()) == length) TEStyleInsert(t.text(), t.length(), runs, te);
    else TEInsert(t.text(), t.length(), te);
    if (!area->focused) TEDeactivate(te);
  }
  QX_TEXTED_DRAW(area);
}

}  // namespace

void QX_TEXTED_SET_INSERT_TEXT(QX_TEXTED *area, const void *text, u32 length, u32 offset) {
  insert_text_at(area, text, length, offset, nullptr);
}

// ---- style runs as bytes -----------------------------------------------------------------------

std::vector<u8> QX_TEXTED_STYLES_ENCODE(const StScrpRec &scrap) {
  std::vector<u8> out(2 + 20 * scrap.runs.size());
  u8 *p = out.data();
  bytes::put_u16_be(p, u16(scrap.runs.size()));
  p += 2;
  for (const ScrpSTElement &r : scrap.runs) {
    bytes::put_u32_be(p, u32(r.scrpStartChar));
    bytes::put_u16_be(p + 4, u16(r.scrpHeight));
    bytes::put_u16_be(p + 6, u16(r.scrpAscent));
    bytes::put_u16_be(p + 8, u16(r.scrpFont));
    p[10] = u8(r.scrpFace);
    p[11] = 0;
    bytes::put_u16_be(p + 12, u16(r.scrpSize));
    bytes::put_u16_be(p + 14, r.scrpColor.red);
    bytes::put_u16_be(p + 16, r.scrpColor.green);
    bytes::put_u16_be(p + 18, r.scrpColor.blue);
    p += 20;
  }
  return out;
}

bool QX_TEXTED_STYLES_DECODE(const u8 *p, size_t n, s32 textLength, StScrpRec *out) {
  if (n < 2) return false;
  const u16 count = bytes::get_u16_be(p);
  if (n < 2 + size_t(count) * 20) return false;
  s32 last = -1;
  for (u16 i = 0; i < count; ++i) {
    const u8 *q = p + 2 + size_t(i) * 20;
    ScrpSTElement r{};
    r.scrpStartChar = s32(bytes::get_u32_be(q));
    r.scrpHeight = s16(bytes::get_u16_be(q + 4));
    r.scrpAscent = s16(bytes::get_u16_be(q + 6));
    r.scrpFont = s16(bytes::get_u16_be(q + 8));
    r.scrpFace = q[10];
    r.scrpSize = s16(bytes::get_u16_be(q + 12));
    r.scrpColor = RGBColor{bytes::get_u16_be(q + 14), bytes::get_u16_be(q + 16), bytes::get_u16_be(q + 18)};
    r.scrpHasColor = 1;
    if (r.scrpStartChar <= last || r.scrpStartChar > textLength || r.scrpSize <= 0) continue;
    if (out->runs.empty() && r.scrpStartChar != 0) continue;
    last = r.scrpStartChar;
    out->runs.push_back(r);
  }
  return !out->runs.empty();
}

// ---- selection and styles ----------------------------------------------------------------------

void QX_TEXTED_SET_SELECTION(QX_TEXTED *area, u32 start, u32 end) {
  {
    AreaContext ctx(area);
    select_in(area, start, end);
  }
  QX_TEXTED_DRAW(area);
}

u8 QX_TEXTED_GET_SELECTION(QX_TEXTED *area, u32 *start, u32 *end) {
  if (start) *start = u32(area->te->selStart);
  if (end) *end = u32(area->te->selEnd);
  return area->te->selStart != area->te->selEnd ? 1 : 0;
}

void QX_TEXTED_SET_STYLE(QX_TEXTED *area, u32 start, u32 end, QX_TEXTED_STYLE style, u32 mode) {
  TextStyle ts{};
  s16 engineMode = 0;
  if (mode & kQX_TEXTED_STYLE_FONT) {
    if (QX_FONT_ENTRY *f = installed_font(style.fontName)) ts.tsFont = f->number, engineMode |= doFont;
  }
  if (mode & kQX_TEXTED_STYLE_SIZE) ts.tsSize = style.size, engineMode |= doSize;
  if (mode & kQX_TEXTED_STYLE_FACE) ts.tsFace = s16(style.face & 0xFF), engineMode |= doFace;
  if (mode & kQX_TEXTED_STYLE_COLOR) ts.tsColor = style.color, engineMode |= doColor;
  {
    AreaContext ctx(area, true);
    TERec *te = area->te;
    const s32 selStart = te->selStart, selEnd = te->selEnd;
    const s16 top = te->destRect.top;
    select_in(area, start, end);
    TESetStyle(engineMode, &ts, false, te);
    TESetSelect(selStart, selEnd, te);
    if (te->destRect.top != top) TEScroll(0, s16(top - te->destRect.top), te);
  }
  if (!(mode & kQX_TEXTED_STYLE_NO_DRAW)) QX_TEXTED_DRAW(area);  // a locked view draws nothing anyway
}

void QX_TEXTED_GET_STYLE(QX_TEXTED *area, u32 offset, QX_TEXTED_STYLE *style) {
  if (!style) return;
  TextStyle ts{};
  {
    // Uncoloured text reports the port's colour: the area's text colour, also without a view.
    AreaContext ctx(area);
    RGBColor fore;
    GetForeColor(&fore);
    RGBForeColor(&area->textColor);
    TEGetStyle(s32(std::min<u32>(offset, INT32_MAX)), &ts, nullptr, nullptr, area->te);
    RGBForeColor(&fore);
  }
  style->size = ts.tsSize;
  style->face = ts.tsFace;
  style->color = ts.tsColor;
}

void QX_TEXTED_SET_ALIGNMENT(QX_TEXTED *, s16) {}

// ---- geometry and scrolling --------------------------------------------------------------------

void QX_TEXTED_SET_VIEW_RECT(QX_TEXTED *area, const Rect *r) {
  if (!r) return;
  area->viewRect = *r;
  area->te->viewRect = *r;
  area->te->destRect = *r;
  area->te->destRect.left = s16(r->left + kQX_TEXTED_LEFT_MARGIN);
  {
    AreaContext ctx(area);
    TECalText(area->te);
  }
  QX_TEXTED_DRAW(area);
}

void QX_TEXTED_GET_SCROLL_MAX(QX_TEXTED *area, u16 *horizontal, u16 *vertical) {
  const TERec *te = area->te;
  if (horizontal)
    *horizontal = as_u16((te->destRect.right - te->destRect.left) + 4 - (te->viewRect.right - te->viewRect.left));
  if (vertical) *vertical = as_u16(total_height(area) - (te->viewRect.bottom - te->viewRect.top));
}

void QX_TEXTED_GET_SCROLL(QX_TEXTED *area, u16 *horizontal, u16 *vertical) {
  s32 h = 0, v = 0;
  scroll_offsets(area, &h, &v);
  if (horizontal) *horizontal = as_u16(h);
  if (vertical) *vertical = as_u16(v);
}

void QX_TEXTED_SET_SCROLL(QX_TEXTED *area, u16 horizontal, u16 vertical) {
  s32 h = 0, v = 0;
  scroll_offsets(area, &h, &v);
  AreaContext ctx(area);
  TEScroll(s16(h - horizontal), s16(v - vertical), area->te);  // which updates the view rectangle
}

void QX_TEXTED_GET_BOX_SIZE(QX_TEXTED *area, s16 *width, s16 *height) {
  if (width) *width = s16(area->te->destRect.right - area->te->destRect.left);
  if (height) *height = s16(std::min<s32>(total_height(area), 32767));
}

// ---- focus, drawing, clicks, edit commands -----------------------------------------------------

void QX_TEXTED_FOCUS(QX_TEXTED *area) {
  for (QX_TEXTED *a = gTEXTEDS; a; a = next_of(a))
    if (a != area && a->focused) QX_TEXTED_DEFOCUS(a);
  if (!area || area->focused || !area->element || !(area->element->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST)) return;
  AreaContext ctx(area);
  TEActivate(area->te);
  area->focused = 1;
}

void QX_TEXTED_DEFOCUS(QX_TEXTED *area) {
  AreaContext ctx(area);
  TEDeactivate(area->te);
  area->focused = 0;
}

void QX_TEXTED_DRAW(QX_TEXTED *area) {
  if (!area || !QX_VIEW_EXISTS(&area->view)) return;
  if (QX_VIEW_GET_GDI(area->view)->drawLock || page_hidden(area) || !QX_VIEW_IS_VISIBLE(area->view)) return;
  AreaContext ctx(area);
  const TERec *te = area->te;
  // The view below the text is erased (all of it for an empty text); the engine draws the lines.
  Rect below = area->viewRect;
  if (te->teLength > 0) below.top = s16(std::clamp<s32>(te->destRect.top + total_height(area), below.top, below.bottom));
  if (ctx.gdi()->port && below.top < below.bottom) EraseRect(&below);
  TEUpdate(&area->viewRect, area->te);
}

namespace {

// The view-local point of a global one.
Point local_of(const QX_TEXTED *area, Point global) {
  u16 left = 0, top = 0;
  if (area->view) QX_VIEW_GET_POS(area->view, &left, &top);
  return Point{s16(global.v - top), s16(global.h - left)};
}

// The range a drag of selected text took, kept apart: the drag's focus feedback may select
// the whole text of a field it passes over, its source included.
struct DraggedRange {
  QX_TEXTED *area = nullptr;
  s32 start = 0, end = 0;
  bool landedHere = false;  // dropped back into its own area
};
DraggedRange gDragged;

bool follow_mouse(Point global, void *data) {
  auto *area = static_cast<QX_TEXTED *>(data);
  AreaContext ctx(area);
  TEClick(local_of(area, global), true, area->te);
  return true;
}

}  // namespace

void _QX_TEXTED_FOLLOW_MOUSE(QX_TEXTED *area) {
  if (!area || !area->te) return;
  Point end;
  WM_TRACK_MOUSE(WM_GET_MOUSE(), follow_mouse, area, &end);
}

bool _QX_TEXTED_DRAG_SELECTION(QX_TEXTED *area) {
  if (!area || !area->te || !area->element || !area->element->window) return false;
  TERec *te = area->te;
  const s32 n = te->selEnd - te->selStart;
  if (n <= 0) return false;
  void *text = MEM_COPY_MEM(te->text.data() + te->selStart, u32(n), kMEM_FLAG_ALLOC);
  if (!text) return false;
  QX_DRAG_FLAVOR items[2];
  items[0].flavor = kQX_FLAVOR_TEXT;
  items[0].data = text;
  items[0].size = u32(n);
  items[0].flags = kQX_DRAG_RELEASE_BLOCK;
  // The style runs go along for the program's own text areas; others take the text alone.
  if (StScrpHandle runs = TEGetStyleScrapHandle(te)) {
    const std::vector<u8> bytes = QX_TEXTED_STYLES_ENCODE(*runs);
    TEDisposeStyleScrap(runs);
    items[1].flavor = kQX_FLAVOR_STYLE;
    items[1].data = MEM_COPY_MEM(bytes.data(), u32(bytes.size()), kMEM_FLAG_ALLOC);
    items[1].size = items[1].data ? u32(bytes.size()) : 0;
    items[1].flags = kQX_DRAG_RELEASE_BLOCK;
  }
  gDragged = DraggedRange{area, te->selStart, te->selEnd};
  QX_ELEMENT *element = area->element;
  const bool tracked = QX_DRAG(element->window, s16(element->index), items, items[1].data ? 2 : 1, nullptr, nullptr,
                               kQX_DRAG_SELF_DROP);
  // The caret the drag showed over its own area gives way to the selection again, unless
  // the text was dropped there.
  if (!gDragged.landedHere && QX_TEXTED_FIND_BY_ELEMENT(element) == area)
    QX_TEXTED_SET_SELECTION(area, u32(gDragged.start), u32(gDragged.end));
  gDragged = DraggedRange{};
  if (!tracked)
    for (QX_DRAG_FLAVOR &it : items) MEM_DISPOSE_PTR(&it.data);
  return tracked;
}

s32 QX_TEXTED_CLICK(QX_TEXTED *area, Point local) {
  if (!area->focused) return 0;
  TERec *te = area->te;
  // A middle click pastes the text another program has selected where it clicks, as X
  // programs do; the clipboard stays as it was.
  if (_Mac_MiddleButtonHeld()) {
    std::string utf8;
    if (!WM_PRIMARY_READ(&utf8)) return 0;
    const std::vector<u8> text = SCRAP_TEXT_FROM_UTF8(utf8);
    {
      AreaContext ctx(area);
      TEClick(local, false, te);
      TEInsert(text.data(), s32(text.size()), te);
    }
    tell_changed(area, nullptr);
    return 0;
  }
  const bool shift = TEST_KEYMODIFIER(kSHIFT_MODIFIER);
  // A press in the selection that moves drags the selected text; else the press places the
  // caret and the selection follows the mouse while the button is held.
  if (!shift && te->selEnd > te->selStart) {
    s32 at = 0;
    {
      AreaContext ctx(area);
      at = TEGetOffset(local, te);
    }
    if (at >= te->selStart && at < te->selEnd && area->element &&
        QX_DRAG_TEST_DRAG_START(area->element->window, s16(area->element->index))) {
      _QX_TEXTED_DRAG_SELECTION(area);
      return 0;
    }
  }
  {
    AreaContext ctx(area);
    TEClick(local, shift, te);
  }
  if (WM_BUTTON()) _QX_TEXTED_FOLLOW_MOUSE(area);
  return 0;
}

namespace {

// The engine's scrap is the clipboard's text: what was cut or copied goes out to it, and a
// text some other program (or window) put there comes in before a paste. The engine keeps the
// style runs of its own copy, which the clipboard's text matches then.
void scrap_to_clipboard() {
  Handle text = TEScrapHandle();
  const s32 n = TEGetScrapLength();
  QX_CLIP_CLEAR();
  QX_CLIP_SET(n && text ? static_cast<const void *>(*text) : "", u32(n), kQX_FLAVOR_TEXT);
}

void clipboard_to_scrap() {
  u32 size = 0;
  void *block = QX_CLIP_GET(&size, kQX_FLAVOR_TEXT);
  if (!block) return;
  Handle scrap = TEScrapHandle();
  const s32 n = TEGetScrapLength();
  const bool same = scrap && s32(size) == n && (n == 0 || std::memcmp(*scrap, block, size_t(n)) == 0);
  if (!same && scrap) {
    TESetScrapLength(0);  // the old styles belong to the old text
    SetHandleSize(scrap, s64(size));
    if (GetHandleSize(scrap) == s64(size) && size) std::memcpy(*scrap, block, size);
  }
  MEM_DISPOSE_PTR(&block);
}

}  // namespace

void QX_TEXTED_EDIT(QX_TEXTED *area, u16 command) {
  TERec *te = area->te;
  AreaContext ctx(area);
  // A timecode field is copied, cut and pasted whole, whatever digit is selected.
  const auto *field = area->keyProc == _N_TN_HANDLE_FILTER ? static_cast<const N_TEXTFIELD *>(area->linkedData) : nullptr;
  if (field && field->type == kN_TN_TYPE_SMPTE) TESetSelect(0, 11, te);
  switch (command) {
    case kQX_TEXTED_CMD_COPY:
      TECopy(te);
      if (te->selEnd > te->selStart) scrap_to_clipboard();
      break;
    case kQX_TEXTED_CMD_PASTE:
      clipboard_to_scrap();
      // Documents keep the styles of what is pasted; dialogs take plain text.
      if (area->view && (area->view->kind & kQX_VIEW_KIND_DOCUMENT)) TEStylePaste(te);
      else TEPaste(te);
      tell_changed(area, nullptr);
      break;
    case kQX_TEXTED_CMD_CUT: {
      const bool cut = te->selEnd > te->selStart;
      TECut(te);
      if (cut) scrap_to_clipboard();
      tell_changed(area, nullptr);
      break;
    }
    case kQX_TEXTED_CMD_SELECT_ALL:
      TESetSelect(0, te->teLength, te);
      break;
    case kQX_TEXTED_CMD_CLEAR:
      TEDelete(te);
      tell_changed(area, nullptr);
      break;
    default:
      break;
  }
}

// ---- entry points ------------------------------------------------------------------------------

u8 _QX_TEXTED_KEY(u16 *key) {
  QX_TEXTED *area = focused_area();
  if (!area || !key) return 0;
  if (area->keyProc &&
      (area->keyProc(area, kQX_TEXTED_EVENT_KEY, key, area->linkedData) & 0xFF) == kQX_TEXTED_KEY_HANDED_BACK)
    return 0;
  if (!listed(area)) return 1;  // the key procedure closed its own area: the key is spent
  if (*key == 0) return 0;
  if (!QX_VIEW_EXISTS(&area->view)) {
    area->te->inPort = nullptr;
    return 1;
  }
  {
    AreaContext ctx(area);
    TEKey(s16(*key), area->te);
  }
  tell_changed(area, key);
  return 1;
}

u8 _QX_TEXTED_CMD(s16 command) {
  QX_TEXTED *area = focused_area();
  if (!area) return 0;
  QX_TEXTED_EDIT(area, u16(command));
  return 1;
}

[[gnu::section(".text.sorted.idle_frame")]] void _QX_TEXTED_IDLE() {
  QX_TEXTED *area = focused_area();
  if (!area) return;
  AreaContext ctx(area);
  TEIdle(area->te);
}

// ---- printing ----------------------------------------------------------------------------------

s32 QX_PRINT_TEXTED_PROC(QX_PRINT_PAGE *page, Rect *r, s16 message, void *object) {
  auto *area = static_cast<QX_TEXTED *>(object);
  if (!area || !r) return 0;
  s16 width = 0, height = 0;
  QX_TEXTED_GET_BOX_SIZE(area, &width, &height);
  if (message == kQX_PRINT_MSG_SIZE) {
    *r = Rect{0, 0, height, width};
    return 0;
  }
  if (!page) return 0;
  const u32 n = QX_TEXTED_COUNT_TEXT(area);
  if (n == 0) return 0;
  void *text = MEM_NEW_PTR(n, kMEM_FLAG_ALLOC);
  if (!text) return 0;
  QX_TEXTED_GET_TEXT(area, text, n, 0);
  GDI_SET_TEXT_SPECS(page->gdi, area->fontName, area->fontFace, area->fontSize);
  // The box is as high as the whole text, so every line of it is drawn.
  const s16 pageWidth = s16(page->page.right - page->page.left);
  Rect box{r->top, s16(r->left + area->leftInset), s16(r->top + height), s16(r->left + pageWidth)};
  DRW_TEXTBOX(page->gdi, static_cast<const char *>(text), s32(n), &box, kPRINT_JUSTIFICATION);
  MEM_DISPOSE_PTR(&text);
  return 0;
}

void QX_TEXTED_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *p) {
  if (!p) return;
  p->textAreaFocused = QX_TEXTED_GET_THE_ONE;
  p->textAreaOfElement = QX_TEXTED_FIND_BY_ELEMENT;
  p->textAreaDropCaret = [](QX_TEXTED *area, Point local) {
    if (!area || !area->te) return;
    s32 at = 0;
    {
      AreaContext ctx(area);
      at = TEGetOffset(local, area->te);
    }
    QX_TEXTED_SET_SELECTION(area, u32(at), u32(at));
  };
  p->textAreaElement = QX_TEXTED_GET_ELEMENT;
  p->textAreaKey = _QX_TEXTED_KEY;
  p->textAreaCommand = _QX_TEXTED_CMD;
  p->textAreaIsFocused = QX_TEXTED_IS_FOCUSED;
  p->textAreaInsert = [](QX_TEXTED *area, const void *text, u32 length, const void *styles, u32 stylesSize,
                         u8 clearSelection, Point local) {
    if (!area || !area->te) return;
    TERec *te = area->te;
    s32 at = 0;
    {
      AreaContext ctx(area);
      at = TEGetOffset(local, te);
    }
    if (gDragged.area == area) gDragged.landedHere = true;
    if (clearSelection && gDragged.area == area && gDragged.end > gDragged.start) {
      // The text leaves its old place first; a drop inside it lands where it was.
      const s32 start = gDragged.start, end = gDragged.end;
      if (at >= end) at -= end - start;
      else if (at > start) at = start;
      QX_TEXTED_SET_SELECTION(area, u32(start), u32(end));
      QX_TEXTED_EDIT(area, kQX_TEXTED_CMD_CLEAR);
    }
    StScrpRec runs;
    const bool styled = styles && QX_TEXTED_STYLES_DECODE(static_cast<const u8 *>(styles), stylesSize, s32(length), &runs);
    insert_text_at(area, text, length, u32(std::max<s32>(at, 0)), styled ? &runs : nullptr);
  };
}
