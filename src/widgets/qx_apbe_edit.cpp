// The appearance and behaviour editor: the dialog, its application and behaviour pages, and
// the idle speed as its slider shows it.
#include "qx_apbe_edit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qx_apbe_edit_internal.h"
#include "qx_appearance.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_fp.h"
#include "qx_fs_object.h"
#include "qx_gdi.h"
#include "qx_log_settings.h"
#include "qx_npopup.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "qx_res.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_widget_hook.h"

namespace {

using namespace apbe;

constexpr u32 kPaneFlags = kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_TAB_STYLE;
// Indexes into the string list kQX_APBE_STRINGS; those of the page titles stand in kPages instead.
enum : s16 {
  kTitleString = 18,
  kRestartString = 33,
  kGroupString = 20,
  kSpeedString = 39,
  kSpeedMaxString = 40,
  kSpeedOffString = 41,
  kPassesString = 42,
  kPassesNoneString = 43,
};
constexpr s16 kSliderCaption = 14;  // pixels the sliders give up at their top for the caption
// Both sliders run from 0 to 200. The speed slider changes its meaning at 100
// (QX_APBE_IDLE_STORE); the passes slider takes two steps for one pass.
constexpr u16 kSliderMax = 200;
constexpr u16 kIdleMax = 100;
constexpr s16 kTimecodeMenu = 2007, kArrangementMenu = 2021, kBeamSyncMenu = 2024;
constexpr u32 kLogEnableAll = 0xF;

// One check box over one bit of a behaviour word.
struct BitBox {
  s16 element;
  // A member pointer, so one table can spread its boxes over several words of the record.
  u32 QX_BEHAVIOR::*word;
  u32 bit;
  bool inverted = false;  // on while the bit is clear
};

// The comparison with inverted flips the answer for inverted boxes: with the bit set, a plain box
// is on (true != false) and an inverted one off (true != true).
bool box_value(const QX_BEHAVIOR &b, const BitBox &x) { return ((b.*x.word & x.bit) != 0) != x.inverted; }

// The words a page's boxes cover are rebuilt from the boxes alone.
void store_boxes(QX_WINDOW *w, QX_BEHAVIOR &b, const BitBox *boxes, size_t n) {
  // All words are cleared before any bit is set, because boxes share words: clearing and setting
  // in one loop would wipe the bits of earlier boxes. A bit of these words that has no box is lost
  // at each store.
  for (size_t i = 0; i < n; ++i) b.*boxes[i].word = 0;
  for (size_t i = 0; i < n; ++i)
    if (checked(w, boxes[i].element) != boxes[i].inverted) b.*boxes[i].word |= boxes[i].bit;
}

void fill_boxes(QX_WINDOW *w, const QX_BEHAVIOR &b, const BitBox *boxes, size_t n) {
  for (size_t i = 0; i < n; ++i) check(w, boxes[i].element, box_value(b, boxes[i]));
}

// ---- application page --------------------------------------------------------------------------

enum : s16 {
  kAppFileA = 1,
  kAppPicker = 2,
  kAppServiceA = 3,
  kAppMessageWindow = 4,
  kAppLogAll = 5,
  kAppLogSettings = 6,
  kAppTimecode = 7,
  kAppSpeed = 8,
  kAppPasses = 9,
  kAppGroup = 10,
  kAppNameCache = 11,
  kAppRateThread = 12,
  kAppMovieTrace = 13,
  kAppThreshold = 14,
};

// This page owns fileOptions and messageOptions whole, and the behaviour page's table names
// neither, so storing one page leaves the other's words alone. A new bit in either word needs a
// row here, or storing the page clears it.
const BitBox kAppBoxes[] = {
    {.element = kAppFileA, .word = &QX_BEHAVIOR::fileOptions, .bit = 0x1},
    {.element = kAppPicker, .word = &QX_BEHAVIOR::fileOptions, .bit = kQX_BEHA_FILE_PICKER},
    {.element = kAppServiceA, .word = &QX_BEHAVIOR::messageOptions, .bit = 0x1},
    {.element = kAppMessageWindow, .word = &QX_BEHAVIOR::messageOptions, .bit = kQX_BEHA_MESSAGE_WINDOW},
    {.element = kAppLogAll, .word = &QX_BEHAVIOR::messageOptions, .bit = kQX_BEHA_LOG_ALL},
    {.element = kAppNameCache, .word = &QX_BEHAVIOR::messageOptions, .bit = kQX_BEHA_NO_NAME_CACHE},
    {.element = kAppRateThread, .word = &QX_BEHAVIOR::messageOptions, .bit = kQX_BEHA_MOVIE_RATE_THREAD},
    {.element = kAppMovieTrace, .word = &QX_BEHAVIOR::messageOptions, .bit = kQX_BEHA_MOVIE_TRACE},
};

// The kind is checked before the cast because widget is untyped. Callers skip the slider on null,
// which leaves the stored value as it was.
N_SLIDER *slider_of(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  return e && e->kind == kQX_ELEM_KIND_SLIDER ? static_cast<N_SLIDER *>(e->widget) : nullptr;
}

// Moves the element's top down by 14 pixels before the slider is made in it; draw_caption later
// paints in the strip this frees. Without the element no slider is made, and slider_of then
// answers null.
void make_slider(QX_WINDOW *w, s16 index, s32 offset, N_SL_PROC caption) {
  Rect r{};
  if (!QX_ELEMENT_GETPOS(w, index, &r)) return;
  r.top = s16(r.top + kSliderCaption);
  QX_ELEMENT_SETPOS_EXTENDED(w, index, &r, 0);
  N_SL_INIT(nullptr, w, QXP("").b, index, kN_SL_STYLE_H_FINE, kSliderMax, offset, caption);
}

void app_build(QX_WINDOW *w, QX_APBE_WORK *) {
  enable(w, kAppServiceA, ap.runFlags & kQX_RUN_APP_PAGE);
  make_popup(w, kAppTimecode, kTimecodeMenu);
  make_slider(w, kAppSpeed, 0, _QX_APBE_EDIT_APP_SLS_HOOK);
  make_slider(w, kAppPasses, 2, _QX_APBE_EDIT_APP_SLB_HOOK);
  Rect box{};
  QX_ELEMENT_GETPOS(w, kAppGroup, &box);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kAppGroup, &box, 0, GETRESSTR(kQX_APBE_STRINGS, kGroupString), nullptr);
  // 0, the record's default, is kept as 0: the movie layer reads 0 and 1 alike.
  number_field(w, kAppThreshold, QXP("TC Break Threshold"), kN_TN_TYPE_FLOAT, 0, 2000);
}

void app_fill(QX_WINDOW *w, QX_APBE_WORK *k) {
  const QX_BEHAVIOR &b = k->behavior;
  fill_boxes(w, b, kAppBoxes, std::size(kAppBoxes));
  // Menu items count from 1 and the format from 0: format 0 is item 1. app_store takes the 1 off
  // again.
  set_popup_item(w, kAppTimecode, u16(b.timecodeFormat + 1));
  if (N_SLIDER *s = slider_of(w, kAppSpeed)) N_SL_SETVAL(s, QX_APBE_IDLE_SHOWN(&b));
  // Two slider steps stand for one pass: 3 passes put the slider at 6, and app_store halves that
  // to 3 again. From 100 passes up the slider stands at its end, 200.
  if (N_SLIDER *s = slider_of(w, kAppPasses)) N_SL_SETVAL(s, std::min<u32>(u32(b.extraPasses) * 2, kSliderMax));
  N_TN_SETVAL(field_of(w, kAppThreshold), b.tcBreakThreshold);
}

void app_store(QX_WINDOW *w, QX_APBE_WORK *k) {
  QX_BEHAVIOR &b = k->behavior;
  store_boxes(w, b, kAppBoxes, std::size(kAppBoxes));
  // Item 0 means there is no popup or no choice; the stored format is then kept, where subtracting
  // 1 would wrap to 65535.
  if (const u16 item = popup_item(w, kAppTimecode)) b.timecodeFormat = u16(item - 1);
  if (N_SLIDER *s = slider_of(w, kAppSpeed)) QX_APBE_IDLE_STORE(u16(N_SL_GETVAL(s)), &b);
  if (N_SLIDER *s = slider_of(w, kAppPasses)) b.extraPasses = u16(N_SL_GETVAL(s) >> 1);
  b.tcBreakThreshold = float(field_value(w, kAppThreshold));
}

// Answers true only for the log button, which keeps that hit from the standard handler in
// page_hook. A value change is merely noted here and still goes on to it.
bool app_message(QX_WINDOW *, s16 message, s16 p2, s16 index, void *, QX_APBE_WORK *k) {
  if (message == kQX_WIND_MSG_ELEMENT_HIT && index == kAppLogSettings) {
    // The dialog is handed the log settings of the working record, so what it changes there is
    // thrown away if the editor itself is cancelled.
    QX_LOG_SETTINGS_EDIT_DIALOG(nullptr, &k->behavior.log, kLogEnableAll);
    return true;
  }
  if (message == kQX_WIND_MSG_VALUE_CHANGED && p2 == 1 && (index == kAppServiceA || index == kAppTimecode))
    k->restartNeeded = 1;
  return false;
}

constexpr PAGE_PROCS kAppPage{
    .build = app_build, .fill = app_fill, .store = app_store, .close = nullptr, .own = app_message};

// The strip above a slider where its caption goes.
void draw_caption(N_SLIDER *s, ConstStringPtr text) {
  QX_ELEMENT *e = s ? s->element : nullptr;
  draw_shown_element(e, [&](QX_VIEW *view, QX_GDI *g) {
    // The element's top already lies 14 pixels lower than in the layout, so the strip falls in the
    // freed space: with top at 40 it runs from 26 to 38, and the text's baseline is at 35.
    const Rect strip{s16(e->bounds.top - kSliderCaption), e->bounds.left, s16(e->bounds.top - 2), e->bounds.right};
    // The old caption is erased first, as a shorter one would leave the end of the longer one
    // standing.
    QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &strip, g);
    const bool on = e->flags & kQX_ELEM_FLAG_ENABLED;
    QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FRAME, ap.lookStyle != kQX_LOOK_MONO,
                                   on ? kQX_APPEAR_STATE_ENABLED : kQX_APPEAR_STATE_DISABLED, g);
    GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(0), 0, ap.fontSizes[0]);
    DRW_MOVETO(g, s16(strip.left + 2), s16(strip.bottom - 3));
    DRW_STRING(g, text);
  });
}

// Writes the string numbered head, then the number and its unit. The unit is passed as an argument
// and not put in the format, so a "%" is printed as it is. Ten digits, a one-letter unit and the
// closing zero take 12 of the 16 bytes.
void with_number(Str255 out, s16 head, unsigned n, const char *unit) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "%u%s", n, unit);
  STR_COPY(out, GETRESSTR(kQX_APBE_STRINGS, head));
  STR_ADD(out, QXP(tail));
}

// ---- behaviour page ----------------------------------------------------------------------------

enum : s16 {
  kBeHideFloaters = 1,
  kBeRestore = 2,
  kBeFixed = 3,
  kBeDesktop = 4,
  kBeNoDrag = 5,
  kBeNoTooltips = 6,
  kBeAutoArrange = 7,
  kBeArrangement = 8,
  kBeOption0 = 9,
  kBeKeysOff = 10,
  kBeFocusButtons = 11,
  kBeFocusLists = 12,
  kBePropThumbs = 13,
  kBeRowMargin = 14,
  kBeBusy = 15,
  kBeBlocks = 16,
  kBeWindowA = 17,
  kBeClickThrough = 18,
  kBeBeamSync = 19,
};
enum : s16 { kBusyLabel = 47, kBlocksLabel = 48, kBusyUnit = 49, kBlocksUnit = 50 };
// The two position buttons, fixed and auto-arrange, share this group so that one going on turns
// the other off.
constexpr u16 kRadioGroup = 2;

// Together these rows cover windowOptions, options0, keyOptions and controlOptions, which be_store
// rebuilds whole; a bit added to one of them needs a row here to survive a store. Click-through is
// the inverted one: its box is on while the bit is clear.
const BitBox kBeBoxes[] = {
    {.element = kBeHideFloaters, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_HIDE_FLOATERS},
    {.element = kBeRestore, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_RESTORE_POSITIONS},
    {.element = kBeFixed, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_FIXED_POSITIONS},
    {.element = kBeDesktop, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_DESKTOP_WINDOW},
    {.element = kBeNoDrag, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_NO_DRAG},
    {.element = kBeNoTooltips, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_NO_TOOLTIPS},
    {.element = kBeAutoArrange, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_AUTO_ARRANGE},
    {.element = kBeWindowA, .word = &QX_BEHAVIOR::windowOptions, .bit = 0x80},
    {.element = kBeClickThrough, .word = &QX_BEHAVIOR::windowOptions, .bit = kQX_BEHA_CLICK_THROUGH, .inverted = true},
    {.element = kBeOption0, .word = &QX_BEHAVIOR::options0, .bit = 0x1},
    {.element = kBeKeysOff, .word = &QX_BEHAVIOR::keyOptions, .bit = kQX_BEHA_KEYS_OFF},
    {.element = kBeFocusButtons, .word = &QX_BEHAVIOR::keyOptions, .bit = kQX_BEHA_FOCUS_BUTTONS},
    {.element = kBeFocusLists, .word = &QX_BEHAVIOR::keyOptions, .bit = kQX_BEHA_FOCUS_LISTS},
    {.element = kBePropThumbs, .word = &QX_BEHAVIOR::controlOptions, .bit = kQX_BEHA_PROPORTIONAL_THUMBS},
    {.element = kBeRowMargin, .word = &QX_BEHAVIOR::controlOptions, .bit = kQX_BEHA_RV_ROW_MARGIN},
};

void unit_of(QX_WINDOW *w, s16 index, s16 unitString) {
  Str255 unit;
  STR_COPY_MAX(unit, GETRESSTR(kQX_APBE_STRINGS, unitString), 15);
  QX_ELEMENT_SET_PROPERTY(w, index, kN_TN_PROP_UNIT, unit);
}

void be_build(QX_WINDOW *w, QX_APBE_WORK *) {
  QX_ELEMENT_SETGROUP(w, kBeFixed, kRadioGroup);
  QX_ELEMENT_SETGROUP(w, kBeAutoArrange, kRadioGroup);
  make_popup(w, kBeArrangement, kArrangementMenu);
  make_popup(w, kBeBeamSync, kBeamSyncMenu);
  // The limits are those of the 16-bit values be_store casts the fields to, so a number within
  // them is stored without wrapping.
  number_field(w, kBeBusy, text_of(kBusyLabel), kN_TN_TYPE_INT, 0, 65535);
  unit_of(w, kBeBusy, kBusyUnit);
  number_field(w, kBeBlocks, text_of(kBlocksLabel), kN_TN_TYPE_INT, 0, 65535);
  unit_of(w, kBeBlocks, kBlocksUnit);
}

void be_fill(QX_WINDOW *w, QX_APBE_WORK *k) {
  const QX_BEHAVIOR &b = k->behavior;
  // A grouped radio button goes off only when the other goes on: both off first.
  for (s16 radio : {kBeFixed, kBeAutoArrange}) {
    QX_ELEMENT_SETGROUP(w, radio, 0);
    check(w, radio, false);
  }
  fill_boxes(w, b, kBeBoxes, std::size(kBeBoxes));
  // The group comes back only after both buttons hold their stored state; until then setting one
  // must not disturb the other.
  for (s16 radio : {kBeFixed, kBeAutoArrange}) QX_ELEMENT_SETGROUP(w, radio, kRadioGroup);
  set_popup_item(w, kBeArrangement, b.windowArrangement);
  // Item 1 is off and item 2 on, so be_store gets the flag back by taking 1 off the item.
  set_popup_item(w, kBeBeamSync, u16(b.beamSync ? 2 : 1));
  // A stored 0 stands for the built-in threshold: the page shows the time the test uses.
  N_TN_SETVAL(field_of(w, kBeBusy), b.busySeconds ? b.busySeconds : kQX_FS_BUSY_DEFAULT_SECONDS);
  N_TN_SETVAL(field_of(w, kBeBlocks), b.fileBlockKB);
}

void be_store(QX_WINDOW *w, QX_APBE_WORK *k) {
  QX_BEHAVIOR &b = k->behavior;
  store_boxes(w, b, kBeBoxes, std::size(kBeBoxes));
  if (const u16 item = popup_item(w, kBeArrangement)) b.windowArrangement = item;
  if (const u16 item = popup_item(w, kBeBeamSync)) b.beamSync = item - 1u;
  // The built-in threshold shown for a stored 0 and left as it was stays 0.
  const u16 busy = u16(field_value(w, kBeBusy));
  // Only a stored 0 is protected. If another time was stored and the field now holds the default,
  // that number itself is written; a typed 0 goes back to meaning the built-in threshold.
  if (!(b.busySeconds == 0 && busy == kQX_FS_BUSY_DEFAULT_SECONDS)) b.busySeconds = busy;
  b.fileBlockKB = u16(field_value(w, kBeBlocks));
}

bool be_message(QX_WINDOW *w, s16 message, s16 p2, s16 index, void *, QX_APBE_WORK *k) {
  if (message == kQX_WIND_MSG_VALUE_CHANGED && p2 == 1) {
    // The desktop window asks for a restart only when it is turned on, beam sync when it changes
    // either way. The flag leads to the alert in QX_APBE_EDIT after OK.
    if ((index == kBeDesktop && checked(w, kBeDesktop)) || index == kBeBeamSync) k->restartNeeded = 1;
  }
  return false;
}

constexpr PAGE_PROCS kBePage{.build = be_build, .fill = be_fill, .store = be_store, .close = nullptr, .own = be_message};

// ---- the dialog ---------------------------------------------------------------------------------

struct PageRow {
  s16 title;
  u32 key;
  s16 layout;
  QX_WINDOW_HOOK hook;
  // False hands the page's hook a null hookData in place of the working records.
  bool withData;
};

// One row for each tab, added to the pane in this order. The key is what selects a tab or sets its
// state later; the hook receives the page's messages.
const PageRow kPages[] = {
    {.title = 17, .key = kQX_APBE_PAGE_APPLICATION, .layout = 2023, .hook = _QX_APBE_EDIT_APP_HOOK, .withData = true},
    {.title = 13, .key = kQX_APBE_PAGE_BEHAVIOR, .layout = 2022, .hook = _QX_APBE_EDIT_BE_HOOK, .withData = true},
    {.title = 30, .key = kQX_APBE_PAGE_FONTS, .layout = 2024, .hook = _QX_APBE_EDIT_FO_HOOK, .withData = true},
    {.title = 12, .key = kQX_APBE_PAGE_COLORS, .layout = 2025, .hook = _QX_APBE_EDIT_CO_HOOK, .withData = true},
    {.title = 37, .key = kQX_APBE_PAGE_HOTLIST, .layout = kQX_FP_HOTLIST_DITL, .hook = _QX_APBE_HOTLIST_PAGE,
     .withData = true},
    {.title = 51, .key = kQX_APBE_PAGE_VERSION, .layout = 2039, .hook = _QX_APBE_VERSION_PANE, .withData = false},
};

// Sends a message straight to the shown page's hook, with the hookData the window itself holds.
// Answers 0 without a call when no page is shown, its window is gone or it has no hook, so buttons
// can be hit at any time.
s32 tell_page(QX_APBE_WORK *k, s16 message) {
  QX_WINDOW *page = k->page;
  if (!page || !QX_WIND_EXISTS(page) || !page->hook) return 0;
  return page->hook(page, message, 0, 0, nullptr, nullptr, page->hookData);
}

// The hot list tab follows the file picker bit of the working record, not the box on the screen,
// so the application page must have stored before a change shows here.
void hot_list_tab(QX_APBE_WORK *k) {
  QX_PANE_SET_TAB_STATE(k->pane, kQX_APBE_PAGE_HOTLIST, (k->behavior.fileOptions & kQX_BEHA_FILE_PICKER) ? 1 : 0);
}

void open_dialog(QX_WINDOW *w, QX_APBE_WORK *k) {
  Str255 title;
  STR_COPY(title, GETRESSTR(kQX_APBE_STRINGS, kTitleString));
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, title);
  k->pane = QX_PANE_NEW(w, kQX_APBE_PANE, nullptr, kPaneFlags);
  // Without a pane nothing more is built; k->pane stays null and the dialog's hook answers the
  // open message with 1 instead of 0.
  if (!k->pane) return;
  for (const PageRow &p : kPages)
    QX_PANE_ADD(k->pane, GETRESSTR(kQX_APBE_STRINGS, p.title), p.key, u16(p.layout), 0, p.hook,
                p.withData ? k : nullptr);
  hot_list_tab(k);
}

void store_shown_page(QX_APBE_WORK *k) {
  // Only the shown page needs telling: a page going through page_hook has stored its edits when it
  // was hidden. The tab is set afterwards because it reads the bit just stored.
  if (k->page) tell_page(k, kQX_APBE_PAGE_STORE);
  hot_list_tab(k);
}

// Only the shown page's controls take the defaults; the records get them when it stores.
void defaults_on_page(QX_APBE_WORK *k) {
  if (!k->page) return;
  // A page fills its controls from the working records, so the defaults are put there for the
  // length of one fill. The copies keep the values held until then.
  const QX_APPEARANCE a = k->appearance;
  const QX_BEHAVIOR b = k->behavior;
  QX_APBE_APPE_DEFAULT(&k->appearance);
  QX_APBE_BEHA_DEFAULT(&k->behavior);
  tell_page(k, kQX_APBE_PAGE_FILL);
  // Without putting these back, OK would also bring the defaults to pages the user did not ask to
  // reset, and Cancel's counterpart on this page, leaving it unstored, would be lost.
  k->appearance = a;
  k->behavior = b;
}

}  // namespace

// ---- shared page helpers --------------------------------------------------------------------------

namespace apbe {

// Null when there is no window, no such element, or an element of another kind; the kind is
// checked because widget is untyped.
N_TEXTFIELD *field_of(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = w ? QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index)) : nullptr;
  return e && e->kind == kQX_ELEM_KIND_TEXT_FIELD ? static_cast<N_TEXTFIELD *>(e->widget) : nullptr;
}

double field_value(QX_WINDOW *w, s16 index) {
  N_TEXTFIELD *f = field_of(w, index);
  if (!f) return 0;
  // What was typed may not have reached value yet, so the text is converted first. A missing field
  // reads as 0, which a caller cannot tell from a real 0.
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

ConstStringPtr text_of(s16 n) { return GETRESSTR(kQX_APBE_STRINGS, n); }

N_TEXTFIELD *number_field(QX_WINDOW *w, s16 index, ConstStringPtr title, u16 type, double minimum, double maximum) {
  Str255 t{};
  if (title) STR_COPY(t, title);
  N_TEXTFIELD *f = N_TN_INIT(nullptr, w, index, t, s16(type), 0x1, nullptr, nullptr, 0, minimum, maximum);
  QX_WIND_ADD_FOCUS(w, index);
  return f;
}

void make_popup(QX_WINDOW *w, s16 index, s16 menuId) { N_PU_INIT(nullptr, menuId, w, index, 0); }

N_POPUP *popup_of(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  return e && e->kind == kQX_ELEM_KIND_POPUP ? static_cast<N_POPUP *>(e->widget) : nullptr;
}

// 0 stands for no popup. As items count from 1, the store procedures take 0 as a sign to leave the
// record alone.
u16 popup_item(QX_WINDOW *w, s16 index) {
  N_POPUP *p = popup_of(w, index);
  return p ? N_PU_GETVAL(p) : 0;
}

void set_popup_item(QX_WINDOW *w, s16 index, u16 item) {
  if (N_POPUP *p = popup_of(w, index)) N_PU_SETVAL(p, item);
}

namespace {

// Answers true when the message was one of the common ones and `answer` holds what to return.
bool page_message(const PAGE_PROCS &procs, QX_WINDOW *w, s16 message, QX_APBE_WORK *k, s32 *answer) {
  *answer = 0;
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      // The page is entered in k first, then its controls are made, then filled: fill looks the
      // controls up by index and would find none before build.
      k->page = w;
      procs.build(w, k);
      procs.fill(w, k);
      return true;
    case kQX_APBE_PAGE_FILL:
      procs.fill(w, k);
      return true;
    case kQX_APBE_PAGE_STORE:
      procs.store(w, k);
      return true;
    case kQX_WIND_MSG_HIDE:
      // A page left keeps its edits in the working records until OK or Cancel.
      if (k->page == w) procs.store(w, k);
      // False lets the hide message go on to the page's own procedure and the standard handler
      // after the store. The closing message goes on in the same way.
      return false;
    case kQX_WIND_MSG_CLOSING:
      if (procs.close) procs.close(w, k);
      return false;
    case kQX_WIND_MSG_CLOSED:
      // Cleared only if it still names this window: when another page has opened before this one
      // is closed, k->page already belongs to that page.
      if (k->page == w) k->page = nullptr;
      return true;
    default:
      return false;
  }
}

}  // namespace

// A message is offered to the common handling first, then to the page's own procedure, and last to
// the standard handler; the first that takes it ends the search. Without working records nothing
// is handled and the answer is 0.
s32 page_hook(const PAGE_PROCS &procs, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
              void *hookData) {
  QX_APBE_WORK *k = work_of(hookData);
  if (!k) return 0;
  s32 answer = 0;
  if (page_message(procs, w, message, k, &answer)) return answer;
  if (procs.own && procs.own(w, message, p2, index, ptr, k)) return 0;
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

}  // namespace apbe

// ---- idle speed ------------------------------------------------------------------------------------

u16 QX_APBE_IDLE_SHOWN(const QX_BEHAVIOR *b) {
  // Tested before customIdle, because the top position is stored with idleSlider 0 and customIdle
  // 100. A null record also shows as 200.
  if (!b || b->idleSlider == 0) return kSliderMax;
  // The upper half: a customIdle of 50 shows as 150, and 100 or more as 200.
  if (b->customIdle) return u16(std::min<u32>(b->customIdle + 100, kSliderMax));
  if (b->idleSlider == 1) return 100;
  // The lower half runs backwards: an idleSlider of 30 shows as 70, and 100 or more as 0, which
  // also keeps the subtraction from going below zero.
  return u16(b->idleSlider >= kIdleMax ? 0 : kIdleMax - b->idleSlider);
}

// Splits one slider position over two fields. 200 gives idleSlider 0 and customIdle 100; 150 gives
// 1 and 50; 70 gives 30 and 0. A change to these ranges must be matched in QX_APBE_IDLE_SHOWN,
// which reads them back.
void QX_APBE_IDLE_STORE(u16 shown, QX_BEHAVIOR *b) {
  if (!b) return;
  if (shown >= kSliderMax) {
    b->idleSlider = 0;
    b->customIdle = kIdleMax;
  } else if (shown >= 100) {
    b->idleSlider = 1;
    b->customIdle = shown - 100u;
  } else {
    b->idleSlider = u16(kIdleMax - shown);
    b->customIdle = 0;
  }
}

void QX_APBE_SPEED_CAPTION(u16 shown, Str255 out) {
  // The two ends get words instead of a number. Between them the position is halved to a
  // percentage: 70 reads 35%, 199 reads 99%.
  if (shown >= kSliderMax || shown == 0) {
    STR_COPY(out, GETRESSTR(kQX_APBE_STRINGS, kSpeedString));
    STR_ADD(out, GETRESSTR(kQX_APBE_STRINGS, shown == 0 ? kSpeedOffString : kSpeedMaxString));
    return;
  }
  with_number(out, kSpeedString, shown / 2u, "%");
}

void QX_APBE_PASSES_CAPTION(u16 shown, Str255 out) {
  const u16 v = std::min<u16>(shown, 199);
  if (v == 0) {
    STR_COPY(out, GETRESSTR(kQX_APBE_STRINGS, kPassesString));
    STR_ADD(out, GETRESSTR(kQX_APBE_STRINGS, kPassesNoneString));
    return;
  }
  // Halves the position, rounding up: 6 gives (6 + 1) / 2 = 3, and 200, capped to 199, gives 100.
  with_number(out, kPassesString, (v + 1u) / 2u, "x");
}

// Handed to N_SL_INIT by app_build as the speed slider's caption procedure. It takes the position
// from the element, so the caption depends on that value and not on the working record.
void _QX_APBE_EDIT_APP_SLS_HOOK(N_SLIDER *slider) {
  if (!slider || !slider->element) return;
  Str255 text;
  QX_APBE_SPEED_CAPTION(u16(slider->element->value), text);
  draw_caption(slider, text);
}

void _QX_APBE_EDIT_APP_SLB_HOOK(N_SLIDER *slider) {
  if (!slider || !slider->element) return;
  Str255 text;
  QX_APBE_PASSES_CAPTION(u16(slider->element->value), text);
  draw_caption(slider, text);
}

// ---- page hooks --------------------------------------------------------------------------------------

s32 _QX_APBE_EDIT_APP_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                           void *hookData) {
  return page_hook(kAppPage, w, message, p2, index, element, ptr, hookData);
}

s32 _QX_APBE_EDIT_BE_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  return page_hook(kBePage, w, message, p2, index, element, ptr, hookData);
}

s32 _QX_APBE_EDIT_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                       void *hookData) {
  QX_APBE_WORK *k = work_of(hookData);
  if (!k) return 0;
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      open_dialog(w, k);
      return k->pane ? 0 : 1;
    case kQX_WIND_MSG_AFTER_SHOW:
      // The first page is chosen once the dialog is shown; the pane was made while it opened, and
      // an open without a pane has answered 1.
      QX_PANE_SELECT(k->pane, kQX_APBE_PAGE_APPLICATION, 1);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      QX_PANE_KILL(k->pane);
      k->pane = nullptr;
      return 0;
    case kQX_WIND_MSG_CLOSE:
      // Closing the window counts as Cancel: any result but 1 makes QX_APBE_EDIT drop the working
      // records.
      QX_DLG_DONE(w, 0);
      return 1;
    case kQX_WIND_MSG_ELEMENT_HIT:
      switch (index) {
        case kQX_APBE_STORE_ACTION:
          store_shown_page(k);
          return 0;
        case kQX_APBE_DEFAULTS:
          defaults_on_page(k);
          return 0;
        case kQX_APBE_OK:
          // The shown page must store before the dialog is ended, since its latest edits are still
          // only in its controls.
          store_shown_page(k);
          QX_DLG_DONE(w, 1);
          return 0;
        case kQX_APBE_CANCEL:
          QX_DLG_DONE(w, 0);
          return 0;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// Edits copies, so the caller's records change only on OK; 0 means nothing was changed (null
// argument, cancel or a dialog that did not end with 1), 1 that the new settings were applied and
// stored.
u8 QX_APBE_EDIT(QX_APPEARANCE *a, QX_BEHAVIOR *b) {
  if (!a || !b) return 0;
  QX_FP_HOTLIST_PAGE hotList{};
  QX_APBE_WORK k{};
  k.appearance = *a;
  k.behavior = *b;
  k.hotList = &hotList;
  if (QX_DLG_DO(kQX_APBE_DIALOG, kQX_VIEW_KIND_DIALOG, _QX_APBE_EDIT_HOOK, &k) != 1) return 0;
  if (k.restartNeeded) QX_STDDLG_ALERT(nullptr, kQX_APBE_STRINGS, kRestartString, 0);
  *a = k.appearance;
  *b = k.behavior;
  QX_APBE_BEHA_APPLY_LOG(b);
  QX_APBE_BEHA_APPLY(b);
  QX_APBE_APPE_APPLY(a);
  QX_APBE_STORE(a, b);
  // Written only if the list was loaded during the dialog; otherwise paths is still blank and
  // writing it would replace the user's list with nothing.
  if (hotList.loaded) QX_FP_HOTLIST_WRITE(hotList.paths);
  return 1;
}
