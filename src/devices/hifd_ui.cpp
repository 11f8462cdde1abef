// The HID driver's settings window: the devices tree with every control's value and settings,
// the action list with each action's links, assignment by double click and by drop, the
// control properties dialog, and the standard dialogs behind the driver's questions.
#include <cstdio>
#include <cstring>

#include "hifd.h"
#include "pstr.h"
#include "qx_ctxtmenu.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_dirs.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "qx_stddlg_ask.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr u16 kListColumns = 5;
constexpr s16 kListVBar = 2;
constexpr s16 kListHBar = 3;
constexpr u32 kListOptions = kN_RV_INIT_HSCROLL | kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES | kN_RV_INIT_COLUMN_LINES;
constexpr u32 kTreeOptions = kN_TV_FLAG_HSCROLL | 0x20 | kN_TV_FLAG_PANE_STYLE | kN_TV_FLAG_NO_DRAG;
constexpr u32 kWindowKind = 0x47;  // close, zoom, grow, utility frame
// The column number doubles as the link slot: 0 is the action's name, 1 the main control, and 2 to
// 4 stand for modifier[0] to modifier[2]. Reordering the titles means changing _HIFD_UI_ASSIGN,
// _HIFD_UI_CLEAR and _HIFD_UI_CELL_TEXT with them.
constexpr const char *kListTitles[kListColumns] = {"Action", "Main Control", "Modifier 1", "Modifier 2",
                                                   "Modifier 3"};
// They are added after the tree's own name column, so _HIFD_UI_CONTROL_TEXT sees them as columns
// 1, 2 and 3.
constexpr const char *kTreeColumns[] = {"Value", "Settings", "Raw"};

// Context entries of the window (menu 2800) and of the tree (custom entries).
enum : s16 { kCtxImport = 1, kCtxExport = 2, kCtxClose = 4 };
// Zero-based positions of the entries in the order open_tree adds them. The separator takes
// position 2, which is why closing is 3 here.
enum : s16 { kTreeImport = 0, kTreeExport = 1, kTreeClose = 3 };

// The properties dialog's elements.
enum : s16 {
  kPropOk = 1,
  kPropCancel = 2,
  kPropMinimum = 3,
  kPropMaximum = 4,
  kPropDeadZone = 5,
  kPropCentred = 6,
  kPropReverse = 7,
  kPropAutoCentre = 8,
  kPropGroup = 9,
  kPropFlag8 = 10,
  kPropJog = 11,
};
// Ties a checkbox to one flag bit, so that opening the dialog and confirming it walk the same
// table and a new checkbox needs only a new row.
struct CheckRow {
  s16 element;
  u32 flag;
};
constexpr CheckRow kChecks[] = {{kPropCentred, kHIFD_PROP_CENTERED},
                                {kPropReverse, kHIFD_PROP_REVERSE},
                                {kPropAutoCentre, kHIFD_PROP_AUTOCENTER},
                                {kPropFlag8, kHIFD_PROP_FLAG8},
                                {kPropJog, kHIFD_PROP_JOG}};
// The pointer to member lets one loop load and store all the number fields of HIFD_PROPERTIES.
struct NumberRow {
  s16 element;
  const char *title;
  s32 HIFD_PROPERTIES::*field;
};
constexpr NumberRow kNumbers[] = {{kPropMinimum, "Real Minimum", &HIFD_PROPERTIES::minimum},
                                  {kPropMaximum, "Real Maximum", &HIFD_PROPERTIES::maximum},
                                  {kPropDeadZone, "Deadzone", &HIFD_PROPERTIES::deadZone}};

void draw_text(QX_GDI *gdi, const std::string &s) {
  if (!gdi) return;
  Str255 t;
  pstr::set(t, s);
  DRW_STRING(gdi, t);
}

// The item's value tells what its data points to, so the cast is made only for control items. A
// selected device or the USB group gives null, as does an empty selection.
HIFD_CONTROL *selected_control() {
  if (!gHIFD || !gHIFD->tree) return nullptr;
  N_TV_ITEM *item = N_TV_GET_SELECTED(gHIFD->tree);
  return item && item->value == kHIFD_ITEM_CONTROL ? static_cast<HIFD_CONTROL *>(item->data) : nullptr;
}

// A control address that arrived with a drop names a live control, or nothing.
HIFD_CONTROL *live_control(const void *address) {
  if (!gHIFD) return nullptr;
  // The address is only compared here and not read through. A control that went away during the
  // drag therefore ends as null instead of being used.
  for (HIFD_DEVICE *d : gHIFD->devices)
    for (HIFD_CONTROL *k : d->controls)
      if (k == address) return k;
  return nullptr;
}

// Both flags are set even when there is no list to redraw. Callers have already checked gHIFD. The
// widths are computed again because the new cell text may be longer or shorter than the old one.
void link_changed(u32 row) {
  gHIFD->applyPending = gHIFD->savePending = 1;
  if (gHIFD->window && gHIFD->list.owner) {
    N_RV_REDRAW_ONE(&gHIFD->list, row);
    N_RV_AUTO_SIZE_COLUMNS(&gHIFD->list, 0);
  }
}

void open_list(QX_WINDOW *w, HIFD_STATE *s) {
  // The state may hold values from an earlier window, so it is wiped before the fields are filled
  // in. They must all be set before N_RV_INIT_EXTENDED reads them.
  std::memset(&s->list, 0, sizeof s->list);
  s->list.elementIndex = kHIFD_ELEM_LIST;
  s->list.vBarIndex = kListVBar;
  s->list.hBarIndex = kListHBar;
  s->list.columnCount = kListColumns;
  s->list.rowHeight = u16(ap.fontSizes[0] + 4);
  // The cast drops the fraction: a font size of 12 gives 16.6 and so a header of 16, next to a row
  // height of 12 + 4 = 16.
  s->list.headerHeight = u16(double(ap.fontSizes[0]) * 1.3 + 1);
  s->list.ownerData = s;
  if (!N_RV_INIT_EXTENDED(&s->list, w, _HIFD_UI_RV, kListOptions)) return;
  // Row n of the list is needs[n]. The drawing, click and drop code relies on this and checks the
  // row against needs.size() before using it.
  N_RV_SETMAX(&s->list, u32(s->needs.size()));
  QX_WIND_ADD_FOCUS(w, kHIFD_ELEM_LIST);
  N_RV_AUTO_SIZE_COLUMNS(&s->list, 0);
}

void open_tree(QX_WINDOW *w, HIFD_STATE *s) {
  // The state passed last comes back as userData in _HIFD_UI_TV. If no tree can be made, the
  // pointer stays null and the rest of the window works without it.
  s->tree = N_TV_NEW(w, kHIFD_ELEM_TREE, QXP("Devices & Controls"), 16, 0, _HIFD_UI_TV, kTreeOptions, s);
  if (!s->tree) return;
  for (const char *c : kTreeColumns) {
    Str63 t;
    pstr::set(t, c);
    N_TV_ADD_COLUMN(s->tree, t, 200, 0);
  }
  // The icon's number lands in s->icon, which _HIFD_UI_TV hands back whenever the tree asks for an
  // item's icon.
  N_TV_ADD_ICON(s->tree, kHIFD_ICON, 16, 16, &s->icon);
  // The order must match the kTreeImport, kTreeExport and kTreeClose values, because the tree
  // reports a chosen entry by its position.
  for (const char *e : {"Import Settings...", "Export Settings...", "-", "Close Window"}) {
    Str63 t;
    pstr::set(t, e);
    N_TV_ADD_CUSTOM_CTXM_ITEM(s->tree, t);
  }
}

// Puts the tree in the upper half and the list below it, then writes the resulting window size
// back. With a width of 500, a height of 400 and a tree that accepts 200, the list spans 205 to
// 380 down and 3 to 480 across, and the window stays 500 by 400.
u8 size_hook(QX_WINDOW *w, u16 *width, u16 *height) {
  if (*width < 120) *width = 120;
  if (*height < 300) *height = 300;
  s16 treeBottom = s16(*height / 2);
  if (gHIFD && gHIFD->tree) {
    const Point at{0, 0};
    N_TV_SET_PROPERTY(gHIFD->tree, kN_TV_PROP_POSITION, const_cast<Point *>(&at), 0);
    // The size is passed as height first, then width, and is read back in the same order.
    s16 hw[2] = {treeBottom, s16(*width)};
    N_TV_SET_PROPERTY(gHIFD->tree, kN_TV_PROP_SIZE, hw, 0);
    s16 got[2] = {};
    // The tree may settle on a height other than the one asked for. The list is placed from the
    // height read back, so that the two neither overlap nor leave a wide gap.
    if (N_TV_GET_PROPERTY(gHIFD->tree, kN_TV_PROP_SIZE, got)) treeBottom = got[0];
  }
  const Rect list{s16(treeBottom + 5), 3, s16(*height - 20), s16(*width - 20)};
  QX_ELEMENT_SETPOS_EXTENDED(w, kHIFD_ELEM_LIST, &list, 0);
  *width = u16(list.right + 20);
  *height = u16(list.bottom + 20);
  return 1;
}

void on_open(QX_WINDOW *w, HIFD_STATE *s) {
  w->windowId = kHIFD_WINDOW_ID;
  QXP title("HIFD Control");
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, title.b);
  QX_CTXM_REGISTER_BY_WIND(w, 0, kHIFD_CONTEXT_MENU);
  open_list(w, s);
  open_tree(w, s);
  // The hook moves both the list and the tree, so it is installed only after they have been
  // created.
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(size_hook));
  // The list accepts the same flavor that a drag from the tree carries. The procedure is optional:
  // without it the window still opens and links can be made by double click.
  if (auto *target = _N_TV_PROCS().dropTarget) target(w, kHIFD_ELEM_LIST, kHIFD_ITEM_CONTROL);
}

void on_closing(QX_WINDOW *w, HIFD_STATE *s) {
  QX_CTXM_UNREGISTER_BY_WIND(w, 0);
  // The items belong to the tree, so every cached item pointer is cleared after it is gone. The
  // null pointers also tell _HIFD_USB_ADD_TREE_ITEMS that a new tree has to be filled again from
  // the start.
  if (s->tree) N_TV_KILL(s->tree);
  s->tree = nullptr;
  s->usbGroup = nullptr;
  for (HIFD_DEVICE *d : s->devices) {
    d->item = nullptr;
    for (HIFD_CONTROL *k : d->controls) k->item = nullptr;
  }
  // A null owner marks the list as unusable. link_changed and the window hook test it before they
  // touch the list.
  s->list.owner = nullptr;
  s->window = nullptr;
}

void list_click(HIFD_STATE *s) {
  s16 column = 0;
  s16 r = N_RV_HANDLE_EXTENDED(&s->list, nullptr, nullptr, &column);
  // Single clicks only move the selection. A double click links the control selected in the tree,
  // or clears the cell while the tested modifier key is held.
  if (r != kN_RV_CLICK_DOUBLE) return;
  const u32 row = s->list.currentRow;
  // A negative column is refused before the casts below, which would turn -1 into 65535.
  if (row >= s->needs.size() || column < 0) return;
  if (TEST_KEYMODIFIER(0)) _HIFD_UI_CLEAR(row, u16(column));
  else if (HIFD_CONTROL *k = selected_control()) _HIFD_UI_ASSIGN(row, u16(column), k, false);
}

// A drop on the action list: the control the drag names, on the cell under the drop (the
// list's first item carries its row and column).
s32 on_drop(HIFD_STATE *s, QX_DROP_ITEM *items, u16 count) {
  // The dragged data is not the control itself but the bytes of its pointer, so its size must be
  // exactly that of a pointer.
  const QX_DROP_ITEM *it = QX_DRAG_FIND_FLAVOR(items, count, kHIFD_ITEM_CONTROL);
  void *address = nullptr;
  if (!it || !it->data || it->size != sizeof address) return 0;
  // Copied byte by byte because the drag data need not be aligned for a pointer.
  std::memcpy(&address, it->data, sizeof address);
  HIFD_CONTROL *k = live_control(address);
  if (!k || items->column < 0 || items->row >= s->needs.size()) return 0;
  // Passing true marks this as a drop, which lets a switch serve as a modifier.
  return _HIFD_UI_ASSIGN(items->row, u16(items->column), k, true) ? 1 : 0;
}

// Builds a row of bracketed tags that ends with the range. A centred, self-centring knob that
// rests at value 0, with a device range of 0 to 255, a centre of 127 and neither of the two
// traits, gives "[CENTERED][AUTO+CENTER][RANGE = 0 <-> +255 C=127]".
std::string settings_text(const HIFD_CONTROL *k) {
  const u32 f = k->props.flags;
  std::string s;
  if (k->kind == kHIFD_CONTROL_KNOB && (f & kHIFD_PROP_CENTERED) && k->value * 100 == 0) s += "[CENTERED]";
  if (k->traits & kHIFD_TRAIT_SIGN) s += "[DELTA]";
  if (k->traits & kHIFD_TRAIT_LAMP) s += "[LAMP]";
  if ((f & kHIFD_PROP_CENTERED) && (f & kHIFD_PROP_AUTOCENTER)) s += "[AUTO+CENTER]";
  else if (f & kHIFD_PROP_CENTERED) s += "[CENTER]";
  if (f & kHIFD_PROP_REVERSE) s += "[REVERSE]";
  if (f & kHIFD_PROP_JOG) s += "[JOG]";
  s += "[RANGE = ";
  if (k->kind == kHIFD_CONTROL_BUTTON) {
    s += "On - Off";
  } else {
    s += std::to_string(k->deviceMin) + " <-> +" + std::to_string(k->deviceMax);
    if (k->kind == kHIFD_CONTROL_KNOB) s += " C=" + std::to_string(k->centre);
  }
  return s + "]";
}

std::string device_text(const HIFD_DEVICE *d) {
  std::string s = pstr::text(d->name);
  // The first byte of a counted string is its length, so a device with no maker shows its name
  // alone.
  if (d->maker[0]) s += " by " + pstr::text(d->maker);
  return s;
}

// ---- the properties dialog ------------------------------------------------------------------------

s32 edit_setup_hook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  // This is the entry that _HIFD_UI_EDIT_SETUP was given. It is written only on OK, so cancelling
  // leaves it as it was.
  auto *p = static_cast<HIFD_PROPERTIES *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kPropGroup, nullptr, 0, QXP("Control Properties:"), nullptr);
      for (const NumberRow &n : kNumbers) {
        Str63 title;
        pstr::set(title, n.title);
        N_TN_INIT(nullptr, w, n.element, title, kN_TN_TYPE_INT, kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr, 0,
                  -kHIFD_PROP_LIMIT, kHIFD_PROP_LIMIT);
        Str63 v;
        pstr::set(v, std::to_string(p->*n.field));
        QX_ELEMENT_SETVAL_BY_TYPE(w, n.element, kQX_VALTYPE_PSTRING, v);
        QX_WIND_ADD_FOCUS(w, n.element);
      }
      for (const CheckRow &c : kChecks) QX_ELEMENT_SETVAL(w, c.element, (p->flags & c.flag) ? 1 : 0);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kPropOk) {
        // Only the bits named in the table are set or cleared. Any other bit in flags survives the
        // dialog.
        for (const CheckRow &c : kChecks)
          p->flags = QX_ELEMENT_GETVAL(w, c.element) ? (p->flags | c.flag) : (p->flags & ~c.flag);
        for (const NumberRow &n : kNumbers) {
          char text[16] = {};
          N_TN_CSTRING_OUT out{text, sizeof text, 0};
          QX_ELEMENT_GETVAL_BY_TYPE(w, n.element, kQX_VALTYPE_CSTRING, &out);
          char *end = nullptr;
          const long v = std::strtol(text, &end, 10);
          // When strtol finds no number, as in an empty field, end stays at text and the old value
          // is kept. An entry such as 12x reads as 12. A number too large for a long comes back as
          // the largest one and is then clamped to the limit.
          if (end != text) p->*n.field = s32(std::clamp<long>(v, -kHIFD_PROP_LIMIT, kHIFD_PROP_LIMIT));
        }
      }
      if (index == kPropOk || index == kPropCancel) {
        // The result becomes the return value of QX_DLG_DO, where 1 means OK. The elements are
        // read before this call, while the dialog still exists.
        QX_DLG_DONE(w, index == kPropOk ? 1 : 0);
        return 1;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

// ---- the standard dialogs --------------------------------------------------------------------------

void std_alert(ConstStringPtr text) { QX_STDDLG_ALERT(text, 0, 0, 0); }
u8 std_ask(ConstStringPtr question) { return QX_STDDLG_ASK_QUESTION(question, 0, 0); }
u8 std_open(FT_SPEC *spec, ConstStringPtr prompt) { return FT_SFOPEN(spec, prompt, FOURCC("    "), nullptr); }
u8 std_save(FT_SPEC *spec, ConstStringPtr prompt) { return FT_SFSAVE(spec, prompt); }

}  // namespace

void _HIFD_INSTALL_DIALOGS() {
  // The table is static because the driver is given its address and calls through it long after
  // this function has returned.
  static const HIFD_UI_PROCS kStandard{.alert = std_alert,
                                       .ask = std_ask,
                                       .pickOpen = std_open,
                                       .pickSave = std_save,
                                       .editProperties = _HIFD_UI_EDIT_SETUP};
  HIFD_SET_UI_PROCS(&kStandard);
}

u8 _HIFD_UI_EDIT_SETUP(HIFD_PROPERTIES *entry) {
  // Any result other than 1 counts as no change, so the caller then neither saves nor redraws.
  return QX_DLG_DO(kHIFD_PROPERTIES_DIALOG, kQX_VIEW_KIND_DIALOG, edit_setup_hook, entry) == 1 ? 1 : 0;
}

// ---- links from the window --------------------------------------------------------------------------

bool _HIFD_UI_ASSIGN(u32 row, u16 column, HIFD_CONTROL *k, bool drop) {
  if (!gHIFD || row >= gHIFD->needs.size() || !k || column < 1 || column > 4) return false;
  const HIFD_NEED &need = gHIFD->needs[row];
  // The main column needs the very kind the action asks for, while the modifier columns take
  // buttons. A switch is accepted there only when dropped: double clicking column 3 with a switch
  // selected is refused, but dropping that switch there stores it in modifier[1].
  const bool modifierKind =
      k->kind == kHIFD_CONTROL_BUTTON || (drop && k->kind == kHIFD_CONTROL_SWITCH);
  if (column == 1 ? k->kind != need.kind : !modifierKind) return false;
  // An action gets its link entry only when its first control is assigned. Later assignments to
  // other columns fill in the same entry.
  HIFD_LINK *l = _HIFD_FIND_LINK(0, need.id);
  if (!l) {
    if (gHIFD->links.size() >= kHIFD_MAX_ENTRIES) return false;
    gHIFD->links.push_back(HIFD_LINK{});
    // Taken after the push_back, since growing the vector may move its elements.
    l = &gHIFD->links.back();
  }
  l->actionId = need.id;
  (column == 1 ? l->mainId : l->modifier[column - 2]) = k->id;
  link_changed(row);
  return true;
}

bool _HIFD_UI_CLEAR(u32 row, u16 column) {
  if (!gHIFD || row >= gHIFD->needs.size() || column < 1 || column > 4) return false;
  // An id of 0 means that no control is linked, so clearing a cell just writes 0 into its slot.
  HIFD_LINK *l = _HIFD_FIND_LINK(0, gHIFD->needs[row].id);
  if (!l) return false;
  (column == 1 ? l->mainId : l->modifier[column - 2]) = 0;
  // A link whose last control has been removed is erased, so empty entries do not count against
  // kHIFD_MAX_ENTRIES. The pointer must not be used after that, and link_changed is given the row
  // only.
  if (!l->mainId && !l->modifier[0] && !l->modifier[1] && !l->modifier[2])
    gHIFD->links.erase(gHIFD->links.begin() + (l - gHIFD->links.data()));
  link_changed(row);
  return true;
}

std::string _HIFD_UI_CELL_TEXT(u32 row, u16 column) {
  if (!gHIFD || row >= gHIFD->needs.size()) return "";
  const HIFD_NEED &need = gHIFD->needs[row];
  if (column == 0) return pstr::text(need.name);
  const HIFD_LINK *l = _HIFD_FIND_LINK(0, need.id);
  if (!l || column > 4) return "-";
  const u32 id = column == 1 ? l->mainId : l->modifier[column - 2];
  HIFD_DEVICE *d = nullptr;
  HIFD_CONTROL *k = _HIFD_FIND_CONTROL(id, &d);
  // The lookup also fills in the device, so d is used only when a control was found. An id that
  // matches no present control shows as "-", although the link keeps it.
  return k ? pstr::text(d->name) + "." + pstr::text(k->name) : "-";
}

std::string _HIFD_UI_CONTROL_TEXT(const HIFD_CONTROL *k, u16 column) {
  char buf[32];
  switch (column) {
    case 1:
      if (k->kind == kHIFD_CONTROL_BUTTON) return k->value != 0 ? "Pushed" : "Released";
      if (k->traits & kHIFD_TRAIT_SIGN) return k->value > 0 ? "+" : "-";
      // A knob's value is shown times 100, so 0.5 prints as 50.00. The kinds that are not handled
      // above print their value unscaled.
      std::snprintf(buf, sizeof buf, "%.2f", double(k->kind == kHIFD_CONTROL_KNOB ? k->value * 100 : k->value));
      return buf;
    case 2:
      return settings_text(k);
    case 3:
      return std::to_string(k->raw);
    default:
      return pstr::text(k->name);
  }
}

void _HIFD_UI_REDRAW_ITEM(N_TV_ITEM *item) {
  // Drawing is skipped while the window is hidden, which is how the close box leaves it. A null
  // item, as on_closing leaves behind, is ignored.
  if (item && gHIFD && gHIFD->tree && gHIFD->window && QX_VIEW_IS_VISIBLE(gHIFD->window->view))
    N_TV_REDRAW_ITEM(gHIFD->tree, item, -1);
}

// ---- the window ----------------------------------------------------------------------------------

QX_WINDOW *_HIFD_UI_OPEN() {
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return nullptr;
  // There is one window per driver state. It is returned as it stands, without being shown again
  // here.
  if (s->window) return s->window;
  QX_WINDOW *w = QX_WIND_NEW_EXT(kHIFD_WINDOW_DIALOG, kWindowKind, _HIFD_UI_HOOK, s, 0, nullptr, kHIFD_WINDOW_ID);
  if (!w) return nullptr;
  s->window = w;
  // Nothing else opens the window: without a saved place it shows where its resource puts it.
  const bool saved = _QX_WIND_AUTOPOSI_FIND(w) != nullptr;
  QX_WIND_SHOW_PREFERED(w);
  if (!saved) QX_WIND_SHOW(w);
  return w;
}

s32 _HIFD_UI_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  auto *s = static_cast<HIFD_STATE *>(hookData);
  // Without a state there is nothing to show or edit, so each message then takes the standard
  // path.
  if (!s) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      s->window = w;
      on_open(w, s);
      return 0;
    case kQX_WIND_MSG_AFTER_SHOW:
      if (s->list.owner) N_RV_AUTO_SIZE_COLUMNS(&s->list, 0);
      return 0;
    case kQX_WIND_MSG_IDLE:
      // The row count is brought up to date before the columns are measured, so that new rows are
      // included. If there is no list yet, the flag stays set and the work is done in a later idle
      // pass.
      if (s->refreshPending && s->list.owner) {
        N_RV_SETMAX(&s->list, u32(s->needs.size()));
        N_RV_AUTO_SIZE_COLUMNS(&s->list, 0);
        s->refreshPending = 0;
      }
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kHIFD_ELEM_LIST && s->list.owner) {
        list_click(s);
        return 1;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_DROP:
      // For this message p2 carries the number of dropped items and index the element under the
      // drop. An empty drop, or one outside the list, is turned down with 0.
      return index == kHIFD_ELEM_LIST && p2 > 0 && ptr ? on_drop(s, static_cast<QX_DROP_ITEM *>(ptr), u16(p2)) : 0;
    case kQX_WIND_MSG_CONTEXT_ITEM:
      if (p2 == kCtxImport) _HIFD_IMPORT();
      else if (p2 == kCtxExport) _HIFD_EXPORT();
      else if (p2 == kCtxClose) QX_WIND_HIT_CLOSEBOX(w);
      return 1;
    case kQX_WIND_MSG_CLOSE:
      QX_WIND_HIDE(w);  // the driver keeps its window: closing only hides it
      return 1;
    // This is the real teardown, unlike the close message above, which keeps the tree, the list
    // and all their pointers alive.
    case kQX_WIND_MSG_CLOSING:
      on_closing(w, s);
      return 0;
    case kQX_WIND_MSG_DRAW:
    case kQX_WIND_MSG_CLOSED:
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

// The cell text is worked out anew on each draw and stored nowhere, so a changed link shows as
// soon as its row is redrawn.
s32 _HIFD_UI_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8) {
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  if (!gdi || column >= kListColumns) return 0;
  if (kind == kN_RV_DRAW_HEADER) draw_text(gdi, kListTitles[column]);
  else if (kind == kN_RV_DRAW_CELL) draw_text(gdi, _HIFD_UI_CELL_TEXT(row, column));
  return 0;
}

s32 _HIFD_UI_TV(N_TREEVIEW *tv, s32 message, N_TV_ITEM *item, void *itemData, void *, void *p2, void *p3,
                void *userData) {
  auto *s = static_cast<HIFD_STATE *>(userData);
  // The item's value decides what itemData may be cast to. control stays null for a device or the
  // group, and the cases below use that as their test.
  const u32 kind = item ? item->value : 0;
  auto *control = kind == kHIFD_ITEM_CONTROL ? static_cast<HIFD_CONTROL *>(itemData) : nullptr;
  switch (message) {
    case kN_TV_MSG_DRAW_ICON:
      if (p3) *static_cast<u16 *>(p3) = s->icon;
      return 1;
    case kN_TV_MSG_DRAW_CELL: {
      const s16 column = p3 ? *static_cast<s16 *>(p3) : 0;
      QX_GDI *gdi = N_RV_GET_GDI(&tv->rv);
      if (control) draw_text(gdi, _HIFD_UI_CONTROL_TEXT(control, u16(column)));
      else if (column == 0 && kind == kHIFD_ITEM_USB_GROUP) draw_text(gdi, "USB Devices");
      else if (column == 0 && itemData) draw_text(gdi, device_text(static_cast<HIFD_DEVICE *>(itemData)));
      return 1;
    }
    case kN_TV_MSG_DRAG_START:
      if (!control) return 1;
      if (auto *drag = _N_TV_PROCS().drag)
        drag(tv->window, kN_TV_LIST, kHIFD_ITEM_CONTROL, &control, sizeof control, static_cast<const Rect *>(p2));
      return 2;
    case kN_TV_MSG_CONTEXT_SETUP:
      if (p3) *static_cast<u32 *>(p3) = control ? 0xB80 : 0xB00;
      return kN_TV_REPLY_USE_MASK;
    case kN_TV_MSG_OPEN: {
      if (!control) return 1;
      HIFD_PROPERTIES *entry = _HIFD_FIND_PROPERTIES(control->id);
      // The dialog needs an entry to edit, so a control without one first gets a zeroed entry
      // under its id. The pointer is taken after the push_back, which may move the elements.
      if (!entry) {
        if (s->properties.size() >= kHIFD_MAX_ENTRIES) return 2;
        HIFD_PROPERTIES p{};
        p.controlId = control->id;
        s->properties.push_back(p);
        entry = &s->properties.back();
      }
      auto *edit = _HIFD_UI_PROCS().editProperties;
      if (edit && edit(entry)) {
        HIFD_MATCH_NEEDS();
        // Marks the control just as a new reading in poll_device would, although its raw value has
        // not moved.
        control->changed = 1;
        _HIFD_UI_REDRAW_ITEM(item);
        s->savePending = 1;
      }
      return 2;
    }
    case kN_TV_MSG_CONTEXT_ITEM: {
      // Without a position the entry becomes -1, which matches none of the choices.
      const s32 entry = p3 ? *static_cast<u16 *>(p3) : -1;
      if (entry == kTreeImport) _HIFD_IMPORT();
      else if (entry == kTreeExport) _HIFD_EXPORT();
      else if (entry == kTreeClose) QX_WIND_HIT_CLOSEBOX(s->window);
      return 1;
    }
    default:
      return 1;
  }
}
