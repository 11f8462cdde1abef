// The appearance and behaviour editor's fonts, colours, hot-list and version pages.
#include <cstring>
#include <iterator>

#include "qx_apbe_edit.h"
#include "qx_apbe_edit_internal.h"
#include "qx_appearance.h"
#include "qx_core_error.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_view.h"
#include "qx_fonts.h"
#include "qx_fp.h"
#include "qx_ncolp.h"
#include "qx_npopup.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_widget_hook.h"

namespace {

using namespace apbe;

// ---- fonts page -------------------------------------------------------------------------------

constexpr s16 kFontSizes = 1, kFontNames = 6, kFontCount = 5;
// Upper limits by font slot, in the order of fontSizes; fonts_build passes 7 as the lower limit
// for every slot, so slot 1 takes 7 to 20.
constexpr double kFontSizeMax[kFontCount] = {12, 20, 36, 36, 48};
constexpr s16 kFontLabels[kFontCount] = {19, 23, 24, 44, 45};
constexpr s16 kSizeLabel = 46;
// With the length byte in front, 63 characters exactly fill a 64-byte name slot of the record.
constexpr u8 kFontNameMax = 63;

// Slot k has its size at element 1 + k and its name at 6 + k, so slot 2 uses elements 3 and 8.
// Fill, store and the hit test in fonts_message rely on the same sums.
void fonts_build(QX_WINDOW *w, QX_APBE_WORK *) {
  for (s16 k = 0; k < kFontCount; ++k) {
    number_field(w, s16(kFontSizes + k), text_of(kSizeLabel), kN_TN_TYPE_INT, 7, kFontSizeMax[k]);
    N_TN_INIT(nullptr, w, s16(kFontNames + k), GETRESSTR(kQX_APBE_STRINGS, kFontLabels[k]), kN_TN_TYPE_TEXT, 0x1,
              nullptr, nullptr, 0, 0, kFontNameMax);
  }
}

void fonts_fill(QX_WINDOW *w, QX_APBE_WORK *k) {
  for (s16 i = 0; i < kFontCount; ++i) {
    N_TN_SETVAL(field_of(w, s16(kFontSizes + i)), k->appearance.fontSizes[i]);
    N_TN_SETTEXT(field_of(w, s16(kFontNames + i)), k->appearance.fontNames[i]);
  }
}

void fonts_store(QX_WINDOW *w, QX_APBE_WORK *k) {
  for (s16 i = 0; i < kFontCount; ++i) {
    k->appearance.fontSizes[i] = s16(field_value(w, s16(kFontSizes + i)));
    Str255 name{};
    N_TN_GETTEXTMAX(field_of(w, s16(kFontNames + i)), name, kFontNameMax);
    STR_SLOT_COPY(k->appearance.fontNames[i], sizeof k->appearance.fontNames[i], name);
  }
}

// Offers the font list with the field's present name and puts the choice into the field only; the
// record gets it when fonts_store runs. A null answer leaves both the field and the restart mark
// alone.
void pick_font(QX_WINDOW *w, QX_APBE_WORK *k, s16 index) {
  N_TEXTFIELD *f = field_of(w, index);
  if (!f) return;
  Str255 current{};
  N_TN_GETTEXTMAX(f, current, kFontNameMax);
  const QX_FONT_ENTRY *chosen = QX_FONTS_SELECT(current);
  if (!chosen) return;
  Str255 name;
  STR_COPY_MAX(name, chosen->name, kFontNameMax);
  N_TN_SETTEXT(f, name);
  // Set in the working block at once, not at the store, and nothing on this page clears it again.
  k->restartNeeded = 1;
}

// Claims hits on the name elements 6 to 10 only. False for everything else lets page_hook go on to
// the standard handling.
bool fonts_message(QX_WINDOW *w, s16 message, s16, s16 index, void *, QX_APBE_WORK *k) {
  if (message != kQX_WIND_MSG_ELEMENT_HIT || index < kFontNames || index >= kFontNames + kFontCount) return false;
  pick_font(w, k, index);
  return true;
}

// No close step is needed: unlike the colours page, this one registers no context menu and no drag
// flavour.
constexpr PAGE_PROCS kFontsPage{
    .build = fonts_build, .fill = fonts_fill, .store = fonts_store, .close = nullptr, .own = fonts_message};

// ---- colours page -------------------------------------------------------------------------------

enum : s16 {
  // The three pickers named here are those colour_enables switches; their numbers must agree with
  // the rows of kPickers.
  kSample = 1,
  kBasePicker = 35,
  kHilitePicker = 13,
  kBackgroundPicker = 26,
  kLookStyle = 25,
  kSystemHilite = 30,
};
constexpr s16 kPresetMenu = 2011, kLookMenu = 2010;

// Ties a picker element and its three component fields to a title string and to the record member
// it edits. Build, fill and store all loop over these rows, so a new colour needs no code of its
// own there.
struct PickerRow {
  s16 element, red, green, blue, title;
  RGBColor QX_APPEARANCE::*colour;
};
// Most pickers sit just before their component fields. The base colour's fields are 2 to 4, but
// element 1 is the sample, so its picker is 35.
const PickerRow kPickers[] = {
    {.element = 5, .red = 6, .green = 7, .blue = 8, .title = 15, .colour = &QX_APPEARANCE::text},
    {.element = 9, .red = 10, .green = 11, .blue = 12, .title = 16, .colour = &QX_APPEARANCE::disabledText},
    {.element = 13, .red = 14, .green = 15, .blue = 16, .title = 25, .colour = &QX_APPEARANCE::hilite},
    {.element = 35, .red = 2, .green = 3, .blue = 4, .title = 14, .colour = &QX_APPEARANCE::base},
    {.element = 17, .red = 18, .green = 19, .blue = 20, .title = 26, .colour = &QX_APPEARANCE::field},
    {.element = 21, .red = 22, .green = 23, .blue = 24, .title = 27, .colour = &QX_APPEARANCE::tooltip},
    {.element = 26, .red = 27, .green = 28, .blue = 29, .title = 28, .colour = &QX_APPEARANCE::background},
};
// The component fields of all seven pickers, background first, then base. The list is kept apart
// from kPickers, so a new row there needs its three fields added here as well.
constexpr s16 kFocusOrder[] = {27, 28, 29, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20, 22, 23, 24};

struct FlagBox {
  s16 element;
  u32 flag;
  // Such a box is greyed when the page is built, yet it is still filled and stored, so its bit in
  // the record survives an edit.
  bool alwaysDisabled;
};
const FlagBox kFlagBoxes[] = {
    {.element = kSystemHilite, .flag = kQX_APPE_SYSTEM_HILITE, .alwaysDisabled = false},
    {.element = 31, .flag = 0x10, .alwaysDisabled = false},
    {.element = 32, .flag = 0x2, .alwaysDisabled = true},
    {.element = 33, .flag = 0x8, .alwaysDisabled = true},
    {.element = 34, .flag = 0x4, .alwaysDisabled = false},
    {.element = 36, .flag = kQX_APPE_FLAT, .alwaysDisabled = false},
};

// Reads the controls, not the record, so it must run after the popup and the boxes are set. The
// background colour is applied only under the colour look, and the system highlight overrides the
// record's own when its box is checked.
void colour_enables(QX_WINDOW *w) {
  const u16 style = popup_item(w, kLookStyle);
  enable(w, kBasePicker, style != kQX_LOOK_COLOR);
  enable(w, kBackgroundPicker, style == kQX_LOOK_COLOR);
  enable(w, kHilitePicker, !checked(w, kSystemHilite));
}

RGBColor picker_colour(QX_WINDOW *w, s16 index) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  // The kind is tested before the cast because widget is untyped; an element that is no picker
  // gives black.
  if (!e || e->kind != kQX_ELEM_KIND_COLOR_PICKER) return RGBColor{};
  const u16 *c = static_cast<const N_COLORPICKER *>(e->widget)->colour;
  return RGBColor{c[0], c[1], c[2]};
}

// The sample shows the text colour on the base and field colours as the pickers hold them.
void draw_sample(QX_ELEMENT *e) {
  draw_shown_element(e, [e](QX_VIEW *, QX_GDI *g) {
    QX_WINDOW *w = e->window;
    const RGBColor base = picker_colour(w, kBasePicker), field = picker_colour(w, 17), text = picker_colour(w, 5);
    GDI_SET_FORE_RGB(g, base.red, base.green, base.blue);
    DRW_PAINT_RECT(g, &e->bounds);
    Rect inner = e->bounds;
    DRW_INSETRECT(&inner, 8, 8);
    GDI_SET_FORE_RGB(g, field.red, field.green, field.blue);
    DRW_PAINT_RECT(g, &inner);
    GDI_SET_FORE_RGB(g, text.red, text.green, text.blue);
    DRW_FRAME_RECT(g, &e->bounds);
    // Font and size come from the applied settings, not from the working record: the sample
    // previews colours only.
    GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(0), 0, ap.fontSizes[0]);
    DRW_MOVETO(g, s16(inner.left + 4), s16(inner.bottom - 4));
    DRW_STRING(g, QXP("Abc"));
  });
}

// Takes over drawing alone; all other messages keep the default element behaviour.
s32 sample_hook(QX_ELEMENT *e, s16 message, u16 value, void *ptr, void *data) {
  if (message == kQX_ELEM_MSG_DRAW) {
    draw_sample(e);
    return 0;
  }
  return _QX_ELEMENT_DUMMY_HOOK(e, message, value, ptr, data);
}

// The pickers must exist before colours_fill or colours_store runs, since both pass over an
// element that is not yet a picker.
void colours_build(QX_WINDOW *w, QX_APBE_WORK *) {
  if (QX_ELEMENT *sample = QX_ELEMENT_FIND_BY_INDEX(w->elements, kSample)) sample->hook = sample_hook;
  for (const PickerRow &p : kPickers)
    N_QX_INIT(nullptr, w, GETRESSTR(kQX_APBE_STRINGS, p.title), u16(p.element), u16(p.red), u16(p.green),
              u16(p.blue), 0);
  for (s16 i : kFocusOrder) QX_WIND_ADD_FOCUS(w, i);
  make_popup(w, kLookStyle, kLookMenu);
  for (const FlagBox &f : kFlagBoxes)
    if (f.alwaysDisabled) enable(w, f.element, false);
  // This registration and the drag flavour below are undone in colours_close; the two must stay
  // paired.
  QX_CTXM_REGISTER_BY_WIND(w, kSample, kPresetMenu);
  QX_DRAG_ADD_ELEMENT_FLAVOR(w, kSample, kQX_FLAVOR_APPEARANCE_COLOR);
}

void colours_fill(QX_WINDOW *w, QX_APBE_WORK *k) {
  const QX_APPEARANCE &a = k->appearance;
  for (const PickerRow &p : kPickers) {
    const RGBColor c = a.*p.colour;
    const u16 rgb[3] = {c.red, c.green, c.blue};
    QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(p.element));
    if (e && e->kind == kQX_ELEM_KIND_COLOR_PICKER) N_QX_SETVAL(static_cast<N_COLORPICKER *>(e->widget), rgb);
  }
  set_popup_item(w, kLookStyle, u16(a.lookStyle));
  for (const FlagBox &f : kFlagBoxes) check(w, f.element, a.flags & f.flag);
  // Comes after the look and the boxes are set, because it reads them back; the sample follows
  // last, as it draws from the pickers.
  colour_enables(w);
  if (QX_ELEMENT *sample = QX_ELEMENT_FIND_BY_INDEX(w->elements, kSample)) draw_sample(sample);
}

void colours_store(QX_WINDOW *w, QX_APBE_WORK *k) {
  QX_APPEARANCE &a = k->appearance;
  for (const PickerRow &p : kPickers) {
    u16 rgb[3];
    QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(p.element));
    // A missing picker leaves the record's colour as it was instead of storing black.
    if (!e || e->kind != kQX_ELEM_KIND_COLOR_PICKER) continue;
    std::memcpy(rgb, static_cast<N_COLORPICKER *>(e->widget)->colour, sizeof rgb);
    a.*p.colour = RGBColor{rgb[0], rgb[1], rgb[2]};
  }
  // Item 0 means no choice, and the record then keeps its look style.
  if (const u16 style = popup_item(w, kLookStyle)) a.lookStyle = s16(style);
  // Only the listed bits are set or cleared; other bits of flags pass through unchanged.
  for (const FlagBox &f : kFlagBoxes) {
    if (checked(w, f.element))
      a.flags |= f.flag;
    else
      a.flags &= ~f.flag;
  }
}

void colours_close(QX_WINDOW *w, QX_APBE_WORK *) {
  QX_CTXM_UNREGISTER_BY_WIND(w, kSample);
  QX_DRAG_REMOVE_ELEMENT_FLAVOR(w, kSample, kQX_FLAVOR_APPEARANCE_COLOR);
}

// The page shows `shown` while the working record stays as it was: the record changes only
// when the page stores.
void show_appearance(QX_WINDOW *w, QX_APBE_WORK *k, const QX_APPEARANCE &shown) {
  // colours_fill reads from the working block only, so the shown record is swapped in for the
  // call. A new early return must not skip the restore.
  const QX_APPEARANCE kept = k->appearance;
  k->appearance = shown;
  colours_fill(w, k);
  k->appearance = kept;
}

// Sends what the controls show, stored or not. Packing starts from the working record, so fonts
// and unlisted flags travel along; the record is put back before the drag begins.
void drag_sample(QX_WINDOW *w, QX_APBE_WORK *k) {
  const QX_APPEARANCE kept = k->appearance;
  colours_store(w, k);
  u8 record[kQX_APPEARANCE_SIZE];
  QX_APBE_APPE_PACK(&k->appearance, record);
  k->appearance = kept;
  QX_DRAG_FLAVOR item{};
  item.flavor = kQX_FLAVOR_APPEARANCE_COLOR;
  // The bytes live in this function's frame and are gone once it returns.
  item.data = record;
  item.size = sizeof record;
  QX_DRAG(w, kSample, &item, 1, nullptr, nullptr, 0);
}

// A dropped appearance is shown only when it is a whole record with a look style the editor
// offers; anything else is refused.
void drop_on_sample(QX_WINDOW *w, QX_APBE_WORK *k, const QX_DROP_ITEM *items, u16 count) {
  // Only the first item is looked at; another flavour is ignored without a message.
  if (!items || !count || items[0].flavor != kQX_FLAVOR_APPEARANCE_COLOR) return;
  if (!items[0].data || items[0].size != kQX_APPEARANCE_SIZE) {
    QX_CORE_ERROR(QXP("Dropped appearance of the wrong size refused"), s32(items[0].size), QXP("_QX_APBE_EDIT_CO_HOOK"));
    return;
  }
  QX_APPEARANCE dropped{};
  // The whole record is unpacked, but this page shows only colours, look and flags. The dropped
  // fonts vanish when show_appearance restores the working record.
  QX_APBE_APPE_UNPACK(static_cast<const u8 *>(items[0].data), &dropped);
  if (dropped.lookStyle < kQX_LOOK_STANDARD || dropped.lookStyle > kQX_LOOK_GRANITE) {
    QX_CORE_ERROR(QXP("Dropped appearance with an unknown look style refused"), dropped.lookStyle,
                  QXP("_QX_APBE_EDIT_CO_HOOK"));
    return;
  }
  show_appearance(w, k, dropped);
}

bool colours_message(QX_WINDOW *w, s16 message, s16 p2, s16 index, void *ptr, QX_APBE_WORK *k) {
  switch (message) {
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index != kSample) break;
      // One press on the sample serves two uses: it starts a drag if the test says so, otherwise
      // it opens the preset menu.
      if (QX_DRAG_TEST_DRAG_START(w, kSample))
        drag_sample(w, k);
      else
        QX_CTXM_DO(w, kSample);
      return true;
    case kQX_WIND_MSG_CONTEXT_ITEM:
      if (index != kSample) break;
      {
        // p2 is the chosen menu item, 1 to 9. Preset 1 keeps the flags, so the boxes return to the
        // working record's, while preset 8 sets them to 0x10.
        QX_APPEARANCE preset = k->appearance;
        QX_APBE_PRESET(&preset, p2);
        show_appearance(w, k, preset);
      }
      return true;
    case kQX_WIND_MSG_DROP:
      if (index != kSample) break;
      drop_on_sample(w, k, static_cast<const QX_DROP_ITEM *>(ptr), u16(p2));
      return true;
    // Breaks out to return false, so the standard handling still sees the change. The sample is
    // redrawn whichever control changed.
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (index == kSystemHilite && p2 == 1) k->restartNeeded = 1;
      if (index == kSystemHilite || index == kLookStyle) colour_enables(w);
      if (QX_ELEMENT *sample = QX_ELEMENT_FIND_BY_INDEX(w->elements, kSample)) draw_sample(sample);
      break;
    default:
      break;
  }
  return false;
}

constexpr PAGE_PROCS kColoursPage{.build = colours_build,
                                  .fill = colours_fill,
                                  .store = colours_store,
                                  .close = colours_close,
                                  .own = colours_message};

// ---- version page ----------------------------------------------------------------------------------

constexpr s16 kVersionFields = 5, kVersionLabels = 52;

// Builds and fills in one go, as nothing here is edited: value i goes to element i + 1 under
// string 52 + i, so the branch is element 2 with string 53.
void version_fill(QX_WINDOW *w) {
  const QX_APBE_BUILD_INFO *b = QX_APBE_BUILD();
  const char *values[kVersionFields] = {b->stamp, b->branch, b->revision, b->account, b->host};
  for (s16 i = 0; i < kVersionFields; ++i) {
    const s16 index = s16(i + 1);
    N_TEXTFIELD *f = N_TN_INIT(nullptr, w, index, GETRESSTR(kQX_APBE_STRINGS, s16(kVersionLabels + i)),
                               kN_TN_TYPE_TEXT, 0x1, nullptr, nullptr, 0, 0, 255);
    Str255 text;
    STR_C2P(values[i], text);
    N_TN_SETTEXT(f, text);
    u8 readOnly = 1;
    QX_ELEMENT_SET_PROPERTY(w, index, kN_TN_PROP_READ_ONLY, &readOnly);
  }
}

}  // namespace

s32 _QX_APBE_EDIT_FO_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  return page_hook(kFontsPage, w, message, p2, index, element, ptr, hookData);
}

s32 _QX_APBE_EDIT_CO_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  return page_hook(kColoursPage, w, message, p2, index, element, ptr, hookData);
}

// Takes no working block, so store and fill messages go to the standard handling like any other.
s32 _QX_APBE_VERSION_PANE(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *) {
  if (message == kQX_WIND_MSG_OPEN) {
    version_fill(w);
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
}

// The file picker's hot-list panel as a page of the editor: its list is written after OK only
// (by QX_APBE_EDIT), so leaving the page keeps it and Cancel drops it with the working block.
s32 _QX_APBE_HOTLIST_PAGE(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  QX_APBE_WORK *k = work_of(hookData);
  // Without the panel's state there is nothing to show, and every message is answered with 0.
  if (!k || !k->hotList) return 0;
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      k->page = w;
      _QX_FP_HOTLIST_PANEL(w, message, p2, index, element, ptr, k->hotList);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // Cleared only while it still names this window; a page noted since then must not be
      // forgotten.
      if (k->page == w) k->page = nullptr;
      return 0;
    // Kept from the panel, because its list stays in k->hotList across page switches until the
    // editor ends.
    case kQX_WIND_MSG_PAGE_OK:
    case kQX_WIND_MSG_PAGE_CANCEL:
    case kQX_APBE_PAGE_STORE:
    case kQX_APBE_PAGE_FILL:
      return 0;
    default:
      if (_QX_FP_HOTLIST_PANEL(w, message, p2, index, element, ptr, k->hotList)) return 0;
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}
