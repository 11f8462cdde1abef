// Text fields: creation, disposal, the setters and getters, the typed value messages and the
// element hook.
#include "qx_ntext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qx_widget_hook.h"
#include "pstr.h"
#include "qx_async_clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_fonts.h"
#include "qx_mem.h"
#include "qx_nslid.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// One table serves the text fields of the whole program. Entries may be null, so each use below
// tests the pointer before it calls.
N_TN_MENU_PROCS gMenuProcs{};

constexpr s16 kSCROLL_BAR_WIDTH = 18;  // the element's right edge moves this far for the bar
constexpr s16 kTEXT_CURSOR = 1;        // the I-beam

// These are the types that choose_font puts in Monaco, where the characters share one width and a
// digit can change without moving its neighbours.
bool fixed_font_type(u16 type) { return type == kN_TN_TYPE_SMPTE || type == kN_TN_TYPE_HEX || type == kN_TN_TYPE_HMS; }
bool has_context_menu(u16 type) { return type == kN_TN_TYPE_SMPTE || type == kN_TN_TYPE_DATE; }
// Ask has_context_menu first: a type other than SMPTE gets the date menu's id here, even one that
// has no menu.
s16 context_menu_of(u16 type) { return type == kN_TN_TYPE_SMPTE ? kN_TN_MENU_ID_SMPTE : kN_TN_MENU_ID_DATE; }

s32 today() {
  QXT_TIME now{};
  QX_ASYNC_CLOCK_TIME(&now);
  return now.day;
}

// The key filter of each value type; other types filter as text.
N_TN_KEYFILTER filter_of(u16 type) {
  switch (type) {
    case kN_TN_TYPE_INT:
      return N_TN_NUM_FILTER;
    case kN_TN_TYPE_FLOAT:
      return N_TN_FLOAT_FILTER;
    case kN_TN_TYPE_SMPTE:
    case kN_TN_TYPE_HMS:
      return N_TN_SMPTE_FILTER;
    case kN_TN_TYPE_HEX:
      return N_TN_HEX_FILTER;
    case kN_TN_TYPE_DATE:
      return N_TN_DATE_FILTER;
    case kN_TN_TYPE_PASSWORD:
      return N_TN_PW_FILTER;
    default:
      return N_TN_ASCII_FILTER;
  }
}

// The registration is keyed by window and element index, and its menu id comes from the type. So
// f->element and the new f->type must both be in place before this is called.
void register_menu(N_TEXTFIELD *f) {
  if (!has_context_menu(f->type) || !gMenuProcs.register_by_wind) return;
  gMenuProcs.register_by_wind(f->element->window, s16(f->element->index), context_menu_of(f->type));
}

// Leaves the type out of the decision, because N_TN_CHANGE_TYPE calls it when f->type already
// holds the new type and the old one is lost.
void unregister_menu(N_TEXTFIELD *f) {
  if (gMenuProcs.unregister_by_wind && f->element) gMenuProcs.unregister_by_wind(f->element->window, s16(f->element->index));
}

// A font that is installed under exactly that name.
bool installed(ConstStringPtr name) {
  if (!name || name[0] == 0) return false;
  QX_FONT_ENTRY *e = QX_FONTS_FIND_BY_NAME(name);
  // The entry found is compared with the name asked for, so a lookup that answers with some other
  // font counts as not installed.
  return e && STR_COMPARE(e->name, name) == 0;
}

// The field's font: the name it asks for when installed, else the standard font, else the
// first installed one. A field never goes without its text area for want of a font.
void resolve_font(N_TEXTFIELD *f) {
  if (installed(f->style.fontName)) return;
  if (installed(ap.fontNames[0])) {
    STR_COPY_MAX(f->style.fontName, ap.fontNames[0], 63);
    return;
  }
  // A null name asks for the first entry of the font list. With no entry at all the name becomes
  // the empty string, and the field is still attempted.
  QX_FONT_ENTRY *first = QX_FONTS_FIND_BY_NAME(nullptr);
  STR_COPY_MAX(f->style.fontName, first ? first->name : QXP(""), 63);
}

// Must run before the text area is made, which takes its font name and size from f->style. A size
// of 0 stands for a default: ap.fontSizes[0] as a rule, but ap.fontSizes[3] for a list font. A
// fixed font type keeps Monaco even with the list flag, though the flag still marks the field as a
// cell editor.
void choose_font(N_TEXTFIELD *f, s16 type, u16 flags, u16 fontSize, ConstStringPtr fontName) {
  const bool named = fontName && fontName[0];
  f->style.size = s16(fontSize ? fontSize : ap.fontSizes[0]);
  f->style.face = 0;
  if (flags & kN_TN_FLAG_LIST_FONT) f->state |= kN_TN_STATE_CELL_EDITOR;
  if (fixed_font_type(u16(type))) {
    ConstStringPtr asked = named ? fontName : ap.fontNames[0];
    // The ending of the requested name, or of the standard font when none is given, picks the
    // Cyrillic face: "Geneva CY" leads to "Monaco CY", while "Geneva" leads to "Monaco".
    const bool cyrillic = STR_COMPARE_END_CASE(QXP(" CY"), asked) == 0;
    STR_COPY(f->style.fontName, cyrillic ? QXP("Monaco CY") : QXP("Monaco"));
    if (f->style.size == 11) f->style.size = 10;
    f->state |= kN_TN_STATE_FIXED_FONT;
    // The text area does not exist yet at this point of creation, so _N_TN_SET_DIGIT has to cope
    // with a null f->area.
    _N_TN_SET_DIGIT(f, 0);
  } else if (flags & kN_TN_FLAG_LIST_FONT) {
    STR_COPY_MAX(f->style.fontName, named ? fontName : QX_CORE_FONT_NAME(3), 63);
    f->style.size = s16(fontSize ? fontSize : ap.fontSizes[3]);
  } else {
    STR_COPY_MAX(f->style.fontName, named ? fontName : ap.fontNames[0], 63);
  }
  resolve_font(f);
}

// Expects bounds that have already been narrowed by kSCROLL_BAR_WIDTH, and puts the bar into the
// strip given up. A field whose right edge was 200 now ends at 182, and the bar runs from 184 to
// 200.
void add_scroll_bar(N_TEXTFIELD *f, QX_WINDOW *window) {
  const Rect b = f->element->bounds;
  const Rect r{s16(b.top - 1), s16(b.right + 2), b.bottom, s16(b.right + kSCROLL_BAR_WIDTH)};
  // Added plain: the slider binding makes it kind 13 with its own record.
  QX_ELEMENT *bar = QX_ELEMENT_ADD(window, kQX_ELEM_KIND_USER_ITEM, 0, &r, 0, nullptr, nullptr);
  if (!bar) return;
  if (!N_SL_INIT(nullptr, window, nullptr, s16(bar->index), kN_SL_STYLE_V_SCROLL, 0, 1, nullptr)) return;
  // Ties the bar to the field's element. The other half is the kQX_ELEM_MSG_LINKED_CHANGED case of
  // the hook, which scrolls the text to the bar's value.
  bar->linkedIndex = f->element->index;
  // One step is one text line, counted as the font size plus 4 just as in N_TN_INIT_EXTENDED: 16
  // pixels for a 12 point font.
  QX_ELEMENT_SET_PROPERTY_BY_VAL(window, s16(bar->index), kN_SL_PROP_PIXELS_PER_STEP, f->style.size + 4);
  f->scrollBarIndex = bar->index;
}

// The bar is looked up by index each time and no pointer to it is kept, so a bar that has left the
// window's list gives null. Index 0 means the field has no bar.
QX_ELEMENT *scroll_bar(N_TEXTFIELD *f) {
  if (!f->scrollBarIndex || !f->element || !f->element->window) return nullptr;
  return QX_ELEMENT_FIND_BY_INDEX(f->element->window->elements, f->scrollBarIndex);
}

// The order matters: unregister_menu and scroll_bar both go through f->element, so it is cleared
// only after them. free_owned_widget comes last because f must not be touched once its record may
// be gone.
void dispose(N_TEXTFIELD *f, QX_ELEMENT *e) {
  if (f->area) QX_TEXTED_KILL(f->area);
  f->area = nullptr;
  if (has_context_menu(f->type)) unregister_menu(f);
  if (QX_ELEMENT *bar = scroll_bar(f)) QX_ELEMENT_KILL(e->window, bar);
  f->scrollBarIndex = 0;
  f->element = nullptr;
  // The element's menu is killed only when the element owns this record. With a record supplied by
  // the caller, e->menu is left alone.
  if (e->ownedWidget == f) {
    if (e->menu && gMenuProcs.kill) gMenuProcs.kill(e->menu);
    e->menu = nullptr;
  }
  free_owned_widget(e, f);
}

void redraw_all(N_TEXTFIELD *f) {
  if (f->element) QX_ELEMENT_DISPATCH_MESSAGE(f->element, kQX_ELEM_MSG_DRAW, 0, nullptr, 0);
}

}  // namespace

void N_TN_SET_MENU_PROCS(const N_TN_MENU_PROCS *procs) { gMenuProcs = procs ? *procs : N_TN_MENU_PROCS{}; }
const N_TN_MENU_PROCS *N_TN_MENU() { return &gMenuProcs; }

// ---- creation ---------------------------------------------------------------------------------

N_TEXTFIELD *N_TN_INIT_EXTENDED(N_TEXTFIELD *f, QX_WINDOW *window, u16 index, ConstStringPtr title, s16 type,
                                u16 flags, u16 fontSize, ConstStringPtr fontName, s16 width, double minimum,
                                double maximum) {
  if (!window) return nullptr;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, index);
  if (!e) return nullptr;
  // A null f asks for a record to be allocated here. It then belongs to the element through
  // ownedWidget; a record passed in stays the caller's.
  const bool owned = f == nullptr;
  if (f) {
    // The area is read before the record is cleared, so a caller has to zero its record before the
    // first use. Only drawProcData survives the clearing.
    if (f->area) QX_TEXTED_KILL(f->area);  // a caller's record made into a field again
    void *data = f->drawProcData;
    std::memset(f, 0, sizeof *f);
    f->drawProcData = data;
  } else {
    f = mem_new_cleared<N_TEXTFIELD>();
    if (!f) return nullptr;
  }
  f->type = u16(type);
  choose_font(f, type, flags, fontSize, fontName);
  // The division drops the remainder, so with a 12 point font (16 pixels a line) a height of 16 to
  // 31 counts as one line and 32 as two. Types above kN_TN_TYPE_COMBO are single-line at any
  // height. A single line also loses its scroll bar flag, which the steps below rely on.
  if (type > kN_TN_TYPE_COMBO || (e->bounds.bottom - e->bounds.top) / (f->style.size + 4) == 1) {
    flags = u16((flags | kN_TN_FLAG_SINGLE_LINE) & ~kN_TN_FLAG_SCROLLBAR);
  }
  f->flags = flags;
  // The text area comes first: without it there is no field, and the element stays as it was.
  f->area = QX_TEXTED_NEW(window->view, e, f->textRect, f->style.fontName, 0, f->style.size, kMEM_FLAG_ALLOC,
                          _N_TN_HANDLE_FILTER, f);
  if (!f->area) {
    QX_CORE_ERROR(QXP("Text field without its text area; not made"), memFullErr, QXP("N_TN_INIT_EXTENDED"));
    if (owned) MEM_DISPOSE_PTR(reinterpret_cast<void **>(&f));
    return nullptr;
  }
  // One line keeps to its line: it scrolls sideways instead of wrapping.
  if (flags & kN_TN_FLAG_SINGLE_LINE) f->area->te->crOnly = -1;
  if (owned) e->ownedWidget = f;
  e->hook = _N_TN_ELEMENT_HOOK;
  e->hookData = e->widget = f;
  e->kind = kQX_ELEM_KIND_TEXT_FIELD;
  if (!(flags & kN_TN_FLAG_SINGLE_LINE)) {
    if (type == kN_TN_TYPE_TEXT) f->state |= kN_TN_STATE_MULTI_LINE;
    // The narrowing has to come before the rectangle message and add_scroll_bar, since both work
    // from the final bounds.
    if (flags & kN_TN_FLAG_SCROLLBAR) e->bounds.right = s16(e->bounds.right - kSCROLL_BAR_WIDTH);
  }
  f->day = today();
  f->width = width;
  f->element = e;
  f->step = 1.0;
  f->minimum = minimum;
  f->maximum = maximum;
  f->value = minimum;
  // For these types a maximum of 0 means "not given". It must not stay 0, because N_TN_GETTEXT
  // uses the maximum as its length limit and would return nothing.
  if (maximum == 0 && (type <= kN_TN_TYPE_COMBO || type == kN_TN_TYPE_PASSWORD)) f->maximum = 255;
  // Two zero bounds would confine a date to day 0, so they stand for "no limits" and open nearly
  // the whole range of a signed 32-bit day number.
  if (type == kN_TN_TYPE_DATE && minimum == 0 && maximum == 0) {
    f->minimum = -2147483647.0;
    f->maximum = 2147483647.0;
  }
  pstr::copy(e->title, title ? title : QXP(""));
  f->keyFilter = filter_of(u16(type));
  register_menu(f);
  if (flags & kN_TN_FLAG_ALIGNMENT) QX_TEXTED_SET_ALIGNMENT(f->area, 1);
  QX_TEXTED_SET_STYLE(f->area, 0, QX_TEXTED_COUNT_TEXT(f->area), f->style, 0xF);
  // Timecode and time texts keep their place: the engine must not scroll them.
  if ((type == kN_TN_TYPE_SMPTE || type == kN_TN_TYPE_HMS) && f->area->te) TEAutoView(false, f->area->te);
  // The hook is called directly with the rectangle message so that the field is laid out now.
  // f->element and the bounds must be final by then, as the layout writes the focus rectangle
  // through f->element.
  _N_TN_ELEMENT_HOOK(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr, f);
  if (f->flags & kN_TN_FLAG_SCROLLBAR) add_scroll_bar(f, window);
  _N_TN_VALTOTEXT(f);
  return f;
}

N_TEXTFIELD *N_TN_INIT(N_TEXTFIELD *field, QX_WINDOW *window, s16 index, ConstStringPtr title, s16 type, u16 flags,
                       N_TN_KEYFILTER filter, N_TN_DRAWPROC drawProc, s16 width, double minimum, double maximum) {
  N_TEXTFIELD *f = N_TN_INIT_EXTENDED(field, window, u16(index), title, type, flags, u16(ap.fontSizes[0]),
                                      ap.fontNames[0], width, minimum, maximum);
  // Both setters accept a null field, so a failed creation passes through and null is returned. A
  // null filter keeps the one chosen for the type.
  N_TN_SETKEYFILTER(f, filter);
  N_TN_SETDRAWPROC(f, drawProc, nullptr);
  return f;
}

N_TEXTFIELD *N_TN_INIT_STR(N_TEXTFIELD *field, QX_WINDOW *window, s16 index, s16 listId, s16 stringIndex, s16 type,
                           u16 flags, N_TN_KEYFILTER filter, N_TN_DRAWPROC drawProc, s16 width, double minimum,
                           double maximum) {
  Str255 title;
  pstr::copy(title, GETRESSTR(listId, stringIndex));
  return N_TN_INIT(field, window, index, title, type, flags, filter, drawProc, width, minimum, maximum);
}

// Font, flags and single-line behaviour stay as creation set them. The bounds are stored exactly
// as given, without the defaults of N_TN_INIT_EXTENDED, so a text type needs a real maximum here:
// with 0, N_TN_GETTEXT returns an empty string.
u8 N_TN_CHANGE_TYPE(N_TEXTFIELD *f, u16 type, N_TN_KEYFILTER filter, double minimum, double maximum) {
  if (!f || !f->element) return 0;
  QX_ELEMENT *e = f->element;
  // The field is hidden while its type, values and text disagree, and shown again at the end only
  // if it was visible before.
  const bool visible = (e->flags & kQX_ELEM_FLAG_VISIBLE) != 0;
  if (visible) QX_ELEMENT_SETVIS(reinterpret_cast<QX_WINDOW *>(e), 0, 0);
  f->type = type;
  f->maximum = maximum;
  f->minimum = minimum;
  f->hexValue = 0;
  f->value = 0;
  f->timecode = SMPTE_TIME{};
  f->hiddenText[0] = 0;
  f->unit[0] = 0;
  f->day = today();
  unregister_menu(f);
  f->keyFilter = filter_of(type);
  register_menu(f);
  // Comes after filter_of so that the caller's filter wins over the type's own.
  if (filter) f->keyFilter = filter;
  N_TN_SETTEXT(f, nullptr);
  _N_TN_ELEMENT_HOOK(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr, f);
  redraw_all(f);
  _N_TN_VALTOTEXT(f);
  if (visible) QX_ELEMENT_SETVIS(reinterpret_cast<QX_WINDOW *>(e), 0, 1);
  return 1;
}

// ---- setters and getters ------------------------------------------------------------------------

void N_TN_SETTEXT(N_TEXTFIELD *f, ConstStringPtr text) {
  static const u8 kEmpty[1] = {0};
  if (!f || !f->area) return;
  if (!text) text = kEmpty;
  bool changed = false;
  if (f->type == kN_TN_TYPE_PASSWORD) {
    if (text[0] > kN_TN_PASSWORD_MAX) {
      // Bullets for a password the field does not hold would be a lie: refused as a whole.
      QX_CORE_ERROR(QXP("Password longer than 32 characters; refused"), paramErr, QXP("N_TN_SETTEXT"));
      return;
    }
    // The comparison must precede the copy, or a new password would never count as a change.
    changed = !pstr::equal(f->hiddenText, text);
    pstr::copy(f->hiddenText, text);
    u8 bullets[kN_TN_PASSWORD_BULLETS];
    // The text area receives bullets only, at most kN_TN_PASSWORD_BULLETS of them; the password
    // itself is kept in hiddenText.
    const u8 n = std::min<u8>(text[0], kN_TN_PASSWORD_BULLETS);
    std::memset(bullets, kN_TN_BULLET, n);
    QX_TEXTED_SET_TEXT_NO_DRAW(f->area, bullets, n);
  } else {
    Str255 now;
    N_TN_GETTEXTMAX(f, now, 255);
    // The count matters as well as the comparison: if the area holds 300 characters and the first
    // 255 equal the new text, the strings match, yet the tail still has to go.
    if (pstr::equal(now, text) && QX_TEXTED_COUNT_TEXT(f->area) <= 255) return;
    changed = true;
    QX_TEXTED_SET_TEXT_NO_DRAW(f->area, text + 1, text[0]);
  }
  _N_TN_DRAW_UPDATE(f);
  // Sent last, so that whoever reads the field in response finds the new text already in place.
  if (changed) QX_ELEMENT_DISPATCH_VALCHANGED(f->element, 0);
}

void N_TN_GETTEXTMAX(N_TEXTFIELD *f, StringPtr out, s16 n) {
  if (!f || !out) return;
  // A password is read from hiddenText, since the area holds bullets, and it is copied whole or
  // not at all.
  if (f->type == kN_TN_TYPE_PASSWORD) {
    if (n >= f->hiddenText[0]) pstr::copy(out, f->hiddenText);
    return;
  }
  if (!f->area) {
    out[0] = 0;
    return;
  }
  // The smallest of text length, n and 255 wins, and a negative n counts as 0. 300 characters with
  // n = 40 give 40. The buffer needs one byte more than the count, for the length byte.
  const u32 count = std::min<u32>({QX_TEXTED_COUNT_TEXT(f->area), u32(std::max<s16>(n, 0)), 255});
  QX_TEXTED_GET_TEXT(f->area, out + 1, count, 0);
  out[0] = u8(count);
}

void N_TN_GETTEXT(N_TEXTFIELD *f, StringPtr out) {
  if (!f) return;
  // The field's maximum doubles as the length limit here, whatever the type: a maximum of 10
  // returns at most ten characters.
  const double m = std::clamp(f->maximum, 0.0, 255.0);
  N_TN_GETTEXTMAX(f, out, s16(m));
}

// Returns the full length of the text, not the number of bytes copied, so a caller can measure
// first with a null buffer or notice a cut. Ten characters into a size of 5 store four and a
// terminating zero, and the answer is 10.
u32 N_TN_GETTEXTC(N_TEXTFIELD *f, char *out, u32 size) {
  if (!f || !f->area) {
    if (out && size) out[0] = 0;
    return 0;
  }
  const u32 n = QX_TEXTED_COUNT_TEXT(f->area);
  if (!out || size == 0) return n;
  const u32 count = std::min(n, size - 1);
  QX_TEXTED_GET_TEXT(f->area, out, count, 0);
  out[count] = 0;
  return n;
}

void N_TN_SETVAL(N_TEXTFIELD *f, double v) {
  if (!f) return;
  v = std::min(v, f->maximum);
  v = std::max(v, f->minimum);  // the minimum wins when the bounds cross
  f->value = v;
  const bool number = f->type == kN_TN_TYPE_INT || f->type == kN_TN_TYPE_FLOAT;
  const bool date = f->type == kN_TN_TYPE_DATE, hex = f->type == kN_TN_TYPE_HEX;
  // Each type is compared through the number it keeps: value for int and float, day for dates,
  // hexValue for hex. Other types match neither bound, so both limit flags are cleared for them.
  // Equal bounds set both flags.
  auto at = [&](double bound) {
    return (number && f->value == bound) || (date && double(f->day) == bound) || (hex && double(f->hexValue) == bound);
  };
  f->state = u16(at(f->maximum) ? f->state | kN_TN_STATE_AT_MAX : f->state & ~kN_TN_STATE_AT_MAX);
  f->state = u16(at(f->minimum) ? f->state | kN_TN_STATE_AT_MIN : f->state & ~kN_TN_STATE_AT_MIN);
  _N_TN_VALTOTEXT(f);
}

// The day is stored as given: the bounds are not applied and the limit flags are not touched,
// unlike in N_TN_SETVAL.
void N_TN_SETVALGDN(N_TEXTFIELD *f, s32 day) {
  if (!f) return;
  f->day = day;
  _N_TN_VALTOTEXT(f);
}

void N_TN_SETVALDATEMAC(N_TEXTFIELD *f, u32 seconds) {
  if (!f) return;
  QXT_TIME t{};
  APPLE2CPT(seconds, &t);
  N_TN_SETVALGDN(f, t.day);
}

u32 N_TN_GETVALDATEMAC(N_TEXTFIELD *f) { return f ? DT_GDN_TO_MAC(f->day) : 0; }

void N_TN_SETVALHEX(N_TEXTFIELD *f, u32 v) {
  if (!f || v == f->hexValue) return;
  f->hexValue = v;
  // Keeps value in step with hexValue, so that the plain integer and float reads in get_value
  // return the same number.
  f->value = double(v);
  _N_TN_VALTOTEXT(f);
}

void N_TN_SETVALSMPTE(N_TEXTFIELD *f, SMPTE_TIME t) {
  if (!f || SMPTE_TO_WORD(t) == SMPTE_TO_WORD(f->timecode)) return;
  f->timecode = t;
  _N_TN_VALTOTEXT(f);
}

// Only later calls of N_TN_SETVAL apply the new bound; the current value and the limit flags stay
// as they are. The same holds for N_TN_SETMAX.
void N_TN_SETMIN(N_TEXTFIELD *f, double minimum) {
  if (!f || f->minimum == minimum) return;
  f->minimum = minimum;
  redraw_all(f);
}

void N_TN_SETMAX(N_TEXTFIELD *f, double maximum) {
  if (!f || f->maximum == maximum) return;
  f->maximum = maximum;
  redraw_all(f);
}

// Returns the filter passed in, not the one replaced. Null leaves the current filter in force.
N_TN_KEYFILTER N_TN_SETKEYFILTER(N_TEXTFIELD *f, N_TN_KEYFILTER filter) {
  if (f && filter) f->keyFilter = filter;
  return filter;
}

N_TEXTFIELD *N_TN_SETDRAWPROC(N_TEXTFIELD *f, N_TN_DRAWPROC proc, void *data) {
  if (!f) return f;
  f->drawProc = proc;
  // Null data keeps the earlier pointer, whereas a null proc does replace the earlier one.
  if (data) f->drawProcData = data;
  return f;
}

// ---- typed values ---------------------------------------------------------------------------------

namespace {

// Converting a double outside the target's range is undefined in C++, so the ends are cut first:
// -5 gives 0, 3.9 gives 3, 5e9 gives 0xFFFFFFFF. The negated test also sends NaN to 0.
u32 to_u32(double d) {
  if (!(d > 0)) return 0;
  return d >= 4294967295.0 ? 0xFFFFFFFFu : u32(d);
}

// The limit of 9.2e18 lies just inside the signed 64-bit range, so the cast is defined. NaN and
// the infinities become 0.
s64 truncated(double d) { return std::isfinite(d) ? s64(std::clamp(d, -9.2e18, 9.2e18)) : 0; }

SMPTE_TIME from_bytes(const u8 *p) { return SMPTE_TIME{p[0], p[1], p[2], p[3]}; }

// Values cross the element interface in the caller's own layout, not always aligned.
template <class T>
T take(const u8 *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void put(void *ptr, T v) {
  std::memcpy(ptr, &v, sizeof v);
}

// The numeric, date and timecode cases go through the public setters, so their clamping and early
// returns apply here too. A null pointer or an unknown value type changes nothing.
s32 set_value(N_TEXTFIELD *f, u16 type, const void *ptr) {
  if (!ptr) return 0;
  const u8 *p = static_cast<const u8 *>(ptr);
  switch (type) {
    case kQX_VALTYPE_BYTE:
    case kQX_VALTYPE_UBYTE:
      N_TN_SETVAL(f, double(p[0]));
      break;
    case kQX_VALTYPE_S16: N_TN_SETVAL(f, double(take<s16>(p))); break;
    case kQX_VALTYPE_U16: N_TN_SETVAL(f, double(take<u16>(p))); break;
    case kQX_VALTYPE_S32: N_TN_SETVAL(f, double(take<s32>(p))); break;
    case kQX_VALTYPE_FLOAT: N_TN_SETVAL(f, double(take<float>(p))); break;
    case kQX_VALTYPE_U32:
      if (f->type == kN_TN_TYPE_DATE) N_TN_SETVALGDN(f, take<s32>(p));
      else N_TN_SETVAL(f, double(take<u32>(p)));
      break;
    case kQX_VALTYPE_TIMECODE:
    case kQX_VALTYPE_TIMECODE_SHORT:
    case kQX_VALTYPE_TIMECODE_RECORD:
      N_TN_SETVALSMPTE(f, from_bytes(p));
      break;
    case kQX_VALTYPE_HEX:
    case kQX_VALTYPE_DIGITS:
      N_TN_SETVALHEX(f, take<u32>(p));
      break;
    case kQX_VALTYPE_DATE_OR_TIME:
      if (f->type == kN_TN_TYPE_DATE) {
        // The pair holds the timecode in its first four bytes and the day in the next four;
        // get_value writes the same layout.
        N_TN_SETVALGDN(f, take<s32>(p + 4));
      } else if (f->type == kN_TN_TYPE_SMPTE || f->type == kN_TN_TYPE_HMS) {
        N_TN_SETVALSMPTE(f, from_bytes(p));
      }
      break;
    case kQX_VALTYPE_PSTRING:
      N_TN_SETTEXT(f, p);
      break;
    case kQX_VALTYPE_CSTRING:
      if (f->area) QX_TEXTED_SET_TEXT(f->area, p, STR_LENC(reinterpret_cast<const char *>(p)));
      break;
    // Limits and step travel as unsigned 32-bit numbers, so a negative or fractional bound can
    // only be set by calling N_TN_SETMIN or N_TN_SETMAX directly.
    case kQX_VALTYPE_MAX: N_TN_SETMAX(f, double(take<u32>(p))); break;
    case kQX_VALTYPE_MIN: N_TN_SETMIN(f, double(take<u32>(p))); break;
    case kQX_VALTYPE_STEP: f->step = double(take<u32>(p)); break;
    default:
      break;
  }
  return 0;
}

void get_value(N_TEXTFIELD *f, u16 type, void *ptr) {
  if (!ptr) return;
  u8 *p = static_cast<u8 *>(ptr);
  // The narrow integer cases below keep only the low bits of this number: a value of 300 read as a
  // byte gives 44.
  const s64 whole = truncated(f->value);
  switch (type) {
    case kQX_VALTYPE_BYTE:
    case kQX_VALTYPE_UBYTE:
      p[0] = u8(whole);
      break;
    case kQX_VALTYPE_S16:
    case kQX_VALTYPE_U16:
      put(p, u16(whole));
      break;
    case kQX_VALTYPE_S32:
      put(p, s32(whole));
      break;
    case kQX_VALTYPE_U32:
      put(p, f->type == kN_TN_TYPE_DATE ? u32(f->day) : to_u32(f->value));
      break;
    case kQX_VALTYPE_FLOAT:
      put(p, float(f->value));
      break;
    case kQX_VALTYPE_TIMECODE:
    case kQX_VALTYPE_TIMECODE_SHORT:
      put(p, f->timecode);
      break;
    case kQX_VALTYPE_HEX:
    case kQX_VALTYPE_DIGITS:
      put(p, f->hexValue);
      break;
    case kQX_VALTYPE_DATE_OR_TIME:
      if (f->type == kN_TN_TYPE_DATE) {
        put(p, u32(0));
        put(p + 4, u32(f->day));
      } else if (f->type == kN_TN_TYPE_SMPTE || f->type == kN_TN_TYPE_HMS) {
        put(p, f->timecode);
        put(p + 4, u32(0));
      }
      break;
    case kQX_VALTYPE_TIMECODE_RECORD:
      // The caller's buffer must hold 16 bytes: the timecode at the start, the frame count at
      // offset 12 and zeros between.
      std::memset(p, 0, 16);
      put(p, f->timecode);
      put(p + 12, SMPTE_TIME2FRAMES(f->timecode));
      break;
    case kQX_VALTYPE_PSTRING:
      // With a maximum of 255 the text can fill a whole Str255, so the buffer has to be that
      // large.
      N_TN_GETTEXT(f, p);
      break;
    case kQX_VALTYPE_CSTRING: {
      // The caller says how big its buffer is; a bare buffer of unknown size is never written.
      auto *out = static_cast<N_TN_CSTRING_OUT *>(ptr);
      out->length = N_TN_GETTEXTC(f, out->buffer, out->size);
      break;
    }
    case kQX_VALTYPE_MAX:
      put(p, to_u32(f->maximum));
      break;
    case kQX_VALTYPE_MIN:
      put(p, to_u32(f->minimum));
      break;
    case kQX_VALTYPE_STEP:
      put(p, to_u32(f->step));
      break;
    default:
      break;
  }
}

// Nothing is redrawn here. A unit is cut to 15 characters and ignored for types other than text,
// int and float.
void set_property(N_TEXTFIELD *f, u16 property, void *ptr) {
  if (!ptr) return;
  if (property == kN_TN_PROP_READ_ONLY) {
    const bool on = (*static_cast<const u8 *>(ptr) & 1) != 0;
    f->state = u16(on ? f->state | kN_TN_STATE_READ_ONLY : f->state & ~kN_TN_STATE_READ_ONLY);
  } else if (property == kN_TN_PROP_UNIT &&
             (f->type == kN_TN_TYPE_TEXT || f->type == kN_TN_TYPE_INT || f->type == kN_TN_TYPE_FLOAT)) {
    STR_COPY_MAX(f->unit, static_cast<ConstStringPtr>(ptr), 15);
  }
}

// A text field moves its scroll bar by the delta; the other types take one step whose direction is
// the delta's sign, however large it is. The answer is 1 once the element is enabled and in the
// focus list, even if a text field has no bar.
s32 wheel(N_TEXTFIELD *f, QX_ELEMENT *e, const void *ptr) {
  const u32 need = kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_IN_FOCUS_LIST;
  if ((e->flags & need) != need) return 0;
  s16 delta = 0;
  if (ptr) std::memcpy(&delta, ptr, sizeof delta);
  if (f->type == kN_TN_TYPE_TEXT) {
    QX_ELEMENT *bar = scroll_bar(f);
    if (bar && bar->widget) {
      const s32 v = s32(bar->value) - delta;
      // The floor at 0 comes before the unsigned cast: a bar at 3 with a delta of 5 would
      // otherwise turn -2 into a huge position.
      N_SL_SETVAL(static_cast<N_SLIDER *>(bar->widget), u32(std::max(v, 0)));
    }
  } else if (delta < 0) {
    N_TN_DECREMENT(f);
  } else {
    N_TN_INCREMENT(f);
  }
  return 1;
}

s32 cursor(N_TEXTFIELD *f, QX_ELEMENT *e, const void *ptr) {
  const u32 need = kQX_ELEM_FLAG_VISIBLE | kQX_ELEM_FLAG_FOCUSED;
  if ((e->flags & need) != need || !ptr) return 0;
  if (!DRW_PTINRECT(*static_cast<const Point *>(ptr), &f->textRect)) return 0;
  return kTEXT_CURSOR;
}

// Serves the messages that the switch in _N_TN_ELEMENT_HOOK does not handle itself.
constexpr WidgetHooks<N_TEXTFIELD> kTextFieldHooks{
    .draw = _N_TN_DRAW,
    .dispose = dispose,
    .set_value = set_value,
    .layout =
        [](N_TEXTFIELD *f) {
          // Must come first, as the focus rectangle is the fresh text rectangle grown by 2 pixels
          // on each side: a left edge of 10 becomes 8, a right edge of 100 becomes 102.
          _N_TN_CALCRECTS(f);
          const Rect &t = f->textRect;
          f->element->focusRect = Rect{s16(t.top - 2), s16(t.left - 2), s16(t.bottom + 2), s16(t.right + 2)};
        },
};

}  // namespace

s32 _N_TN_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData) {
  N_TEXTFIELD *f = bound_widget<N_TEXTFIELD>(element, hookData);
  if (!f) return 0;
  switch (message) {
    case kQX_ELEM_MSG_DRAW_FOCUS:
      return (f->flags & kN_TN_FLAG_NO_FRAME) || (f->state & kN_TN_STATE_CELL_EDITOR) ? 1 : 0;
    case kQX_ELEM_MSG_FOCUS_IN:
      if (f->type == kN_TN_TYPE_SMPTE || f->type == kN_TN_TYPE_HMS) _N_TN_SET_DIGIT(f, 0);
      _N_TN_HANDLE_FOCUS(f);
      return 0;
    case kQX_ELEM_MSG_FOCUS_OUT:
      _N_TN_HANDLE_DEFOCUS(f);
      return 0;
    case kQX_ELEM_MSG_WHEEL:
      return wheel(f, element, ptr);
    case kQX_ELEM_MSG_CURSOR:
      return cursor(f, element, ptr);
    case kQX_ELEM_MSG_ENABLE:
    case kQX_ELEM_MSG_SHOW:
      if (QX_ELEMENT *bar = scroll_bar(f)) {
        // The bar follows the element's own flags, not the message value, so the sender has to
        // update the flags before sending the message.
        const bool on = message == kQX_ELEM_MSG_ENABLE ? (element->flags & kQX_ELEM_FLAG_ENABLED) != 0
                                                         : (element->flags & kQX_ELEM_FLAG_VISIBLE) != 0;
        if (message == kQX_ELEM_MSG_ENABLE) QX_ELEMENT_SETSTATE(element->window, s16(bar->index), on);
        else QX_ELEMENT_SETVIS(element->window, s16(bar->index), on);
      }
      return 0;
    case kQX_ELEM_MSG_GET_VALUE:
      get_value(f, value, ptr);
      return 0;
    case kQX_ELEM_MSG_CONTEXT_SETUP:
      return _N_TN_CONTEXT_SETUP(f, s16(value), ptr);
    case kQX_ELEM_MSG_CONTEXT_ITEM: {
      s16 menuId = 0;
      if (ptr) std::memcpy(&menuId, ptr, sizeof menuId);
      return _N_TN_CONTEXT_ITEM(f, s16(value), menuId);
    }
    case kQX_ELEM_MSG_LINKED_CHANGED: {
      QX_ELEMENT *bar = scroll_bar(f);
      // ptr carries the index of the element that changed. Without it the index is 0, which
      // matches no bar, so messages from other linked elements and empty ones are ignored.
      const u16 from = ptr ? *static_cast<const u16 *>(ptr) : 0;
      if (bar && from == bar->index && f->area) QX_TEXTED_SET_SCROLL(f->area, 0, u16(bar->value));
      return 0;
    }
    case kQX_ELEM_MSG_SET_PROPERTY:
      set_property(f, value, ptr);
      return 0;
    case kQX_ELEM_MSG_GET_PROPERTY:
      // Text length is the one property that can be read. The answer is 1 even without a buffer,
      // so a caller can ask whether it is supported.
      if (value != kN_TN_PROP_TEXT_LENGTH) return 0;
      if (ptr) put(ptr, f->area ? QX_TEXTED_COUNT_TEXT(f->area) : u32(0));
      return 1;
    default:
      return widget_hook(kTextFieldHooks, f, element, message, value, ptr, hookData);
  }
}

void N_TN_FILL_WIDGET_PROCS(QX_WIND_WIDGET_PROCS *p) {
  if (!p) return;
  // The window code reaches text fields through these pointers. The two queries answer 0 for a
  // null field, so they can be asked of an element that has none.
  p->textFieldClick = N_TN_HANDLE;
  p->textFieldIsCellEditor = [](N_TEXTFIELD *f) -> u8 { return f && (f->state & kN_TN_STATE_CELL_EDITOR) ? 1 : 0; };
  p->textFieldIsCombo = [](N_TEXTFIELD *f) -> u8 { return f && f->type == kN_TN_TYPE_COMBO ? 1 : 0; };
  p->textFieldSetText = N_TN_SETTEXT;
}
