/*
 * Implements an edit field as a user item element paired with a text area, joined by a Field
 * record kept in the element's widget pointer. The init call builds all three. From then on
 * field_hook answers the element's messages, while field_keys filters the area's keys and passes
 * its changes on to the window. The public get and set calls look the record up from window and
 * index, then go through text_of and set_text, as the value messages do. In a password field the
 * area holds bullets and the record holds the text, and the key and change handling keeps both at
 * the same length.
 */
#include "qx_stddlg_field.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "qx_core.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_texte.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "pstr.h"
#include "secret.h"

namespace {

constexpr u8 kBullet = 0x95;  // cp1252
constexpr u16 kBackspace = 8, kTab = 9;
constexpr s16 kTitleGap = 2;

struct Field {
  QX_TEXTED *area;
  u32 flags;
  u16 maxLength;
  std::string hidden;  // the typed text of a password field
  bool setting;        // the program sets the text: no change is reported
};

// Null for a missing element, another kind, or a user item whose hook or widget is not set, so
// callers can pass the result of element() straight in.
Field *field_of(QX_ELEMENT *e) {
  return e && e->hook && e->widget && e->kind == kQX_ELEM_KIND_USER_ITEM ? static_cast<Field *>(e->widget) : nullptr;
}

QX_ELEMENT *element(QX_WINDOW *w, s16 index) { return w ? QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)) : nullptr; }

std::string area_text(const Field *f) {
  const u32 n = QX_TEXTED_COUNT_TEXT(f->area);
  std::string s(n, '\0');
  if (n) QX_TEXTED_GET_TEXT(f->area, s.data(), n, 0);
  return s;
}

// A password field's area would give back only bullets, so its text has to come from the record.
std::string text_of(const Field *f) { return (f->flags & kQX_STDDLG_FIELD_PASSWORD) ? f->hidden : area_text(f); }

void set_text(Field *f, std::string text) {
  if (text.size() > f->maxLength) text.resize(f->maxLength);
  // A CHANGED event raised by the calls below ends at this flag in field_keys. Without it a
  // password's event with no key would empty the field just filled, and the window would be told
  // of a change.
  f->setting = true;
  if (f->flags & kQX_STDDLG_FIELD_PASSWORD) {
    secret::wipe(f->hidden);
    f->hidden = text;
    std::string shown(text.size(), char(kBullet));
    QX_TEXTED_SET_TEXT(f->area, shown.data(), u32(shown.size()));
    secret::wipe(text);
  } else {
    QX_TEXTED_SET_TEXT(f->area, text.data(), u32(text.size()));
  }
  f->setting = false;
}

bool printable(u16 key) { return key >= 32 && key != 127 && key < 256; }

// Keys of the field's text area: the length limit, the dialog's own keys, the password's bullets.
s32 field_keys(QX_TEXTED *area, s16 event, u16 *key, void *data) {
  auto *f = static_cast<Field *>(data);
  if (!f) return 0;
  if (event == kQX_TEXTED_EVENT_CHANGED) {
    if (f->setting) return 0;
    // Emptying goes through set_text, so the hidden text goes together with the pasted characters
    // and the two stay equally long.
    if (!key && (f->flags & kQX_STDDLG_FIELD_PASSWORD)) set_text(f, "");  // pasted text is never shown
    else if (QX_TEXTED_COUNT_TEXT(area) > f->maxLength) set_text(f, area_text(f));
    // Sent after the cut, so a handler that reads the value gets text within the limit: with a
    // maximum of 63, a paste that makes 70 is already down to its first 63.
    QX_ELEMENT_DISPATCH_VALCHANGED(area->element, 1);
    return 0;
  }
  if (event != kQX_TEXTED_EVENT_KEY || !key) return 0;
  const u16 k = *key;
  if ((f->flags & kQX_STDDLG_FIELD_SINGLE_LINE) && (k == kQX_KEY_RETURN || k == kQX_KEY_ENTER || k == kTab))
    return kQX_TEXTED_KEY_HANDED_BACK;
  if (k == kQX_KEY_ESCAPE) return kQX_TEXTED_KEY_HANDED_BACK;
  u32 start = 0, end = 0;
  QX_TEXTED_GET_SELECTION(area, &start, &end);
  if (f->flags & kQX_STDDLG_FIELD_PASSWORD) {
    // The caret stays at the end: the bullets say nothing about where a character sits.
    const u32 n = QX_TEXTED_COUNT_TEXT(area);
    // Backspace and typing must act on the last bullet, as pop_back and push_back do on the hidden
    // text. With "abc" all selected, as after FOCUS_IN, Backspace would otherwise remove three
    // bullets but only one hidden character.
    QX_TEXTED_SET_SELECTION(area, n, n);
    if (k == kBackspace) {
      if (!f->hidden.empty()) f->hidden.pop_back();
      return 0;
    }
    if (!printable(k)) return kQX_TEXTED_KEY_HANDED_BACK;
    if (f->hidden.size() >= f->maxLength) {
      *key = 0;
      return 0;
    }
    // The real character is stored before the key is replaced by a bullet, which is what the area
    // then inserts.
    f->hidden.push_back(char(k));
    *key = kBullet;
    return 0;
  }
  // At the limit a key still passes when something is selected, because it replaces that text;
  // with a bare caret it is zeroed.
  if (printable(k) && start == end && QX_TEXTED_COUNT_TEXT(area) >= f->maxLength) *key = 0;
  return 0;
}

void draw_field(QX_ELEMENT *e, Field *f) {
  QX_VIEW *view = e->window ? QX_WIND_GET_VIEW(e->window) : nullptr;
  if (!view || !QX_VIEW_IS_VISIBLE(view)) return;
  QX_GDI *gdi = &view->gdi;
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  if (e->title[0] && (f->flags & kQX_STDDLG_FIELD_TITLE_ABOVE)) {
    const RGBColor &c = ap.colors[7];
    GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, ap.fontSizes[0]);
    // With bounds.top at 50 the title's baseline is 47, clear of the frame line at 49.
    DRW_MOVETO(gdi, e->bounds.left, s16(e->bounds.top - kTitleGap - 1));
    DRW_STRING(gdi, e->title);
  }
  if (!(f->flags & kQX_STDDLG_FIELD_READ_ONLY)) {
    Rect frame = e->bounds;
    // A negative inset grows the rectangle, so the frame runs just outside the bounds that the
    // text area fills.
    DRW_INSETRECT(&frame, -1, -1);
    GDI_SET_FORE_RGB(gdi, 0x8000, 0x8000, 0x8000);
    DRW_FRAME_RECT(gdi, &frame);
  }
  GDI_LEAVE(gdi, &save);
  QX_TEXTED_DRAW(f->area);
}

s32 field_hook(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *) {
  Field *f = static_cast<Field *>(e->widget);
  if (!f) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW:
      draw_field(e, f);
      return 0;
    case kQX_ELEM_MSG_TRACK:
      if (f->flags & kQX_STDDLG_FIELD_READ_ONLY) return 0;
      // Focus comes before the click: FOCUS_IN selects the whole text, which would undo the caret
      // position set by the click.
      if (!QX_TEXTED_IS_FOCUSED(f->area)) QX_WIND_SETFOCUS(e->window, s16(e->index));
      if (ptr) QX_TEXTED_CLICK(f->area, *static_cast<Point *>(ptr));
      return 1;
    case kQX_ELEM_MSG_HIT_TEST:
      return ptr && DRW_PTINRECT(*static_cast<Point *>(ptr), &e->bounds) ? 1 : 0;
    case kQX_ELEM_MSG_FOCUS_IN:
      if (!(f->flags & kQX_STDDLG_FIELD_READ_ONLY)) {
        QX_TEXTED_FOCUS(f->area);
        QX_TEXTED_SET_SELECTION(f->area, 0, QX_TEXTED_COUNT_TEXT(f->area));
      }
      return 0;
    case kQX_ELEM_MSG_FOCUS_OUT:
      QX_TEXTED_DEFOCUS(f->area);
      return 0;
    case kQX_ELEM_MSG_RECT_CHANGED:
      QX_TEXTED_SET_VIEW_RECT(f->area, &e->bounds);
      return 0;
    // For both value messages 1 means refused (null pointer or unsupported type) and 0 means done.
    case kQX_ELEM_MSG_SET_VALUE:
      if (!ptr) return 1;
      if (value == kQX_VALTYPE_PSTRING) set_text(f, pstr::text(static_cast<ConstStringPtr>(ptr)));
      else if (value == kQX_VALTYPE_CSTRING) set_text(f, static_cast<const char *>(ptr));
      else return 1;
      return 0;
    case kQX_ELEM_MSG_GET_VALUE: {
      if (!ptr) return 1;
      const std::string s = text_of(f);
      if (value == kQX_VALTYPE_PSTRING) STR_SLOT_COPYC(static_cast<StringPtr>(ptr), 256, s.c_str());
      else if (value == kQX_VALTYPE_CSTRING) std::memcpy(ptr, s.c_str(), s.size() + 1);
      else return 1;
      return 0;
    }
    case kQX_ELEM_MSG_DISPOSE:
      // The area goes first because it holds the record as its callback data. Clearing widget
      // afterwards makes field_hook and field_of treat the element as having no field.
      QX_TEXTED_KILL(f->area);
      secret::wipe(f->hidden);
      delete f;
      e->widget = nullptr;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

bool QX_STDDLG_FIELD_INIT(QX_WINDOW *window, s16 index, u32 flags, u16 maxLength, ConstStringPtr title) {
  QX_ELEMENT *e = element(window, index);
  if (!e) return false;
  // A fresh user item in the same place (a field laid over an existing one replaces it).
  e = QX_ELEMENT_ADD(window, kQX_ELEM_KIND_USER_ITEM, u16(index), nullptr, 0, title, nullptr);
  if (!e) return false;
  if (title) STR_COPY_MAX(e->title, title, 255);
  // The record must exist before the area, which receives it as callback data; its area pointer
  // stays null until the creation returns.
  auto *f = new Field{.area = nullptr, .flags = flags, .maxLength = maxLength, .hidden = {}, .setting = false};
  f->area = QX_TEXTED_NEW(QX_WIND_GET_VIEW(window), e, e->bounds, ap.fontNames[0], 0, ap.fontSizes[0], 0,
                          field_keys, f);
  if (!f->area) {
    delete f;
    return false;
  }
  e->widget = f;
  e->hook = field_hook;
  return true;
}

void QX_STDDLG_FIELD_GET(QX_WINDOW *window, s16 index, StringPtr out) {
  // Emptied first, so an element that is not a field yields an empty string.
  out[0] = 0;
  if (Field *f = field_of(element(window, index))) STR_SLOT_COPYC(out, 256, text_of(f).c_str());
}

void QX_STDDLG_FIELD_GET_C(QX_WINDOW *window, s16 index, char *out, u32 size) {
  // A size of 0 has no room even for the NUL, so nothing is written.
  if (!size) return;
  out[0] = 0;
  Field *f = field_of(element(window, index));
  if (!f) return;
  const std::string s = text_of(f);
  // One byte is kept for the NUL: a size of 8 takes 7 characters of a 12-character text.
  const size_t n = std::min<size_t>(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

// A null text empties the field.
void QX_STDDLG_FIELD_SET(QX_WINDOW *window, s16 index, ConstStringPtr text) {
  if (Field *f = field_of(element(window, index))) set_text(f, text ? pstr::text(text) : std::string());
}

void QX_STDDLG_FIELD_SET_C(QX_WINDOW *window, s16 index, const char *text) {
  if (Field *f = field_of(element(window, index))) set_text(f, text ? text : "");
}

QX_TEXTED *QX_STDDLG_FIELD_AREA(QX_WINDOW *window, s16 index) {
  Field *f = field_of(element(window, index));
  return f ? f->area : nullptr;
}
