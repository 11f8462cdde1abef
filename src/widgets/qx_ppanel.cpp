/*
 * Runs a dialog that shows one panel at a time beside a list of panel icons, inside a frame with
 * shared OK, Cancel and appearance buttons. A caller creates a set, adds panels to it, runs it and
 * then frees it; the extents gathered while adding decide how large the frame becomes when the
 * window opens. The window's hook handles the frame's own events and passes others to the hook of
 * the selected panel. A panel is told to accept its input when the user leaves it for another or
 * presses OK, while a cancel goes to the panels visited during the run.
 */
#include "qx_ppanel.h"

#include <algorithm>

#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_fp.h"
#include "qx_gdi.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr s16 kNameMax = 33, kTitleMax = 63;
constexpr s16 kTooltipList = 2001, kTooltipEntry = 8;
constexpr s16 kFirstFrameItem = 1, kFrameItems = 6;  // items 1-6 of the dialog become 1000-1005
constexpr u16 kPanelItemsEnd = 1000;                 // a panel's own items are numbered below
constexpr s16 kRowHeight = 48, kListWidth = 100, kListHeight = 240;
constexpr s16 kIconSize = 32;
constexpr s16 kStdStrings = 2004, kHotListName = 37, kPrefsStrings = 2062, kPreferencesTitle = 1;
constexpr u32 kHotListPanel = 0x686F746Cu;  // 'hotl'

// Null until PP_SET_APBE_EDITOR is called; until then run_apbe does nothing and answers 0.
PP_APBE_EDITOR gApbeEditor = nullptr;

u8 run_apbe() {
  return gApbeEditor ? gApbeEditor(QX_CORE_GET_APPEARANCE(), QX_CORE_GET_BEHAVIOR()) : 0;
}

// The result points into set->panels, so it must not be kept across PP_ADD_PANEL, which may move
// the entries.
PP_PANEL *current(PP_PANELS *set) {
  if (set->selected < 0 || set->selected >= set->count) return nullptr;
  return &set->panels[size_t(set->selected)];
}

// Answers 0 when there is no selected panel or it has no hook, which the window hook reads as not
// handled.
s32 tell(PP_PANELS *set, QX_WINDOW *w, s16 message, s16 p2 = 0, s16 index = 0, QX_ELEMENT *e = nullptr,
         void *ptr = nullptr) {
  PP_PANEL *p = current(set);
  if (!p || !p->hook) return 0;
  return p->hook(w, message, p2, index, e, ptr, p->hookData);
}

Rect rect_of(QX_WINDOW *w, s16 index) {
  Rect r{};
  QX_ELEMENT_GETPOS(w, index, &r);
  return r;
}

void set_rect(QX_WINDOW *w, s16 index, const Rect &r) { QX_ELEMENT_SETPOS_EXTENDED(w, index, &r, 0); }

void renumber_frame(QX_WINDOW *w) {
  // The focus entries are removed under the old numbers, so this has to come before the
  // renumbering.
  for (s16 i = 0; i < kFrameItems; ++i) QX_WIND_REMOVE_FOCUS(w, s16(kFirstFrameItem + i));
  for (s16 i = kFrameItems - 1; i >= 0; --i)
    if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(kFirstFrameItem + i)))
      e->index = u16(kPP_ITEM_OK + i);
}

// The group box stands 4 pixels above the panel area, leaving room for its title, and 2 pixels
// outside it on the other sides.
Rect box_around(const Rect &p) { return Rect{s16(p.top - 4), s16(p.left - 2), s16(p.bottom + 2), s16(p.right + 2)}; }

// Steps of the frame's layout round the panels' largest extent.
void lay_out(QX_WINDOW *w, PP_PANELS *set) {
  // Comes first because the rest of the layout addresses the frame by its new numbers, and because
  // the panels' items reuse the low ones.
  renumber_frame(w);
  if (!set->showAppearance) QX_ELEMENT_SETVIS(w, kPP_ITEM_APPEARANCE, 0);

  QX_VIEW *view = QX_WIND_GET_VIEW(w);
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(view, &width, &height);
  // A reference, so the final rectangle stays in set->area, where switch_panel erases it.
  Rect &p = set->area;
  p = Rect{19, 12, s16(height - 47), s16(width - 140)};
  // The area ends 33 pixels above the list's bottom (below): a panel reaching past that end
  // grows the list too, or it would run into the buttons.
  const s16 settled = s16(box_around(p).top + 1 + kListHeight - 33);
  bool grown = false;
  // With the area's top at 19, settled is 15 + 1 + 240 - 33 = 223. A panel 230 deep therefore
  // grows the frame even when the window is tall enough for it.
  if (std::min(p.bottom, settled) < set->deepest) {
    p.bottom = s16(set->deepest + 10);
    grown = true;
  }
  if (p.right < set->widest) p.right = s16(set->widest + 10);
  Rect b = box_around(p);
  // The box is added at a provisional size and set to its final one when the list's bottom is
  // known.
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(kPP_ITEM_BOX), &b, 0, nullptr, nullptr);

  const s16 listTop = s16(b.top + 1), listLeft = s16(b.right + 11);
  // For a panel 230 deep the list is 290 high; starting at 16 it ends at 306, which puts the end
  // of the area at 273.
  const s16 listHeight = grown ? s16(set->deepest + 60) : kListHeight;
  set_rect(w, kPP_ITEM_LIST, Rect{listTop, listLeft, s16(listTop + listHeight), s16(listLeft + kListWidth)});
  N_ROWVIEW *rv = &set->list;
  *rv = N_ROWVIEW{};
  rv->elementIndex = kPP_ITEM_LIST;
  rv->vBarIndex = kPP_ITEM_LIST_BAR;
  rv->rowHeight = kRowHeight;
  rv->columnCount = 1;
  // _PP_DRW_RV finds the panels through this pointer, so it is set before the list is initialised.
  rv->ownerData = set;
  N_RV_INIT(rv, w, _PP_DRW_RV);
  QX_ELEMENT_SET_PROPERTY(w, kPP_ITEM_LIST, kQX_ELEM_PROP_TOOLTIP, GETRESSTR(kTooltipList, kTooltipEntry));

  p.bottom = s16(rv->elementRect.bottom - 33);
  b = box_around(p);
  set_rect(w, kPP_ITEM_BOX, b);

  const Rect ok = rect_of(w, kPP_ITEM_OK), cancel = rect_of(w, kPP_ITEM_CANCEL), apbe = rect_of(w, kPP_ITEM_APPEARANCE);
  const s16 top = s16(b.bottom + 13);
  // The buttons keep their own sizes: OK ends 3 pixels inside the box's right edge and Cancel 15
  // pixels to the left of OK. The appearance button changes its height in the window but not its
  // horizontal place.
  const Rect okNew{top, s16(b.right - 3 - (ok.right - ok.left)), s16(top + ok.bottom - ok.top), s16(b.right - 3)};
  set_rect(w, kPP_ITEM_OK, okNew);
  set_rect(w, kPP_ITEM_CANCEL, Rect{top, s16(okNew.left - 15 - (cancel.right - cancel.left)),
                                    s16(top + cancel.bottom - cancel.top), s16(okNew.left - 15)});
  set_rect(w, kPP_ITEM_APPEARANCE, Rect{top, apbe.left, s16(top + apbe.bottom - apbe.top), apbe.right});

  QX_WIND_ADD_FOCUS(w, kPP_ITEM_LIST);
  const Rect bar = rect_of(w, kPP_ITEM_LIST_BAR);
  const Rect okNow = rect_of(w, kPP_ITEM_OK);
  QX_VIEW_SET_SIZE(view, s16(bar.right + 10), s16(std::max(bar.bottom, okNow.bottom) + 10), 0);

  Str255 caption{};
  // A single panel needs no list, so the list is hidden, the window is cut back to the box, and
  // the panel's name takes the place of the set's title.
  if (set->count == 1) {
    QX_ELEMENT_SETVIS(w, kPP_ITEM_LIST, 0);
    QX_ELEMENT_SETVIS(w, kPP_ITEM_LIST_BAR, 0);
    QX_VIEW_GET_SIZE(view, &width, &height);
    QX_VIEW_SET_SIZE(view, s16(b.right + 10), s16(height), 0);
    STR_COPY(caption, set->panels[0].name);
    STR_ADD(caption, QXP(":"));
  } else {
    STR_COPY(caption, set->title);
  }
  QX_ELEMENT_SET_PROPERTY(w, kPP_ITEM_BOX, kQX_ELEM_PROP_TITLE, caption);
  QX_VIEW_CENTRE(view);
}

// The panel's items in the window, then its OPEN and AFTER_SHOW.
void show_panel(QX_WINDOW *w, PP_PANELS *set) {
  PP_PANEL *p = current(set);
  if (!p) return;
  // cancel_all uses this mark to find the panels that may hold changes.
  p->visited = true;
  // The items go in before OPEN so that the panel's hook can find and fill them.
  QX_WIND_APPEND_DITL_EXTENDED(w, p->items, 0, 1);
  tell(set, w, kQX_WIND_MSG_OPEN);
  tell(set, w, kQX_WIND_MSG_AFTER_SHOW);
}

// The panel hears HIDE, an optional PAGE_OK and CLOSED while its items are still in the window, so
// it can read them. They are removed last; the frame's items, numbered from 1000, stay.
void remove_panel(QX_WINDOW *w, PP_PANELS *set, bool pageOk) {
  tell(set, w, kQX_WIND_MSG_HIDE);
  if (pageOk) tell(set, w, kQX_WIND_MSG_PAGE_OK);
  tell(set, w, kQX_WIND_MSG_CLOSED);
  QX_WIND_REMOVE_DITL_EXTENDED(w, 0, kPanelItemsEnd, 0);
}

void after_show(QX_WINDOW *w, PP_PANELS *set) {
  QX_GDI *gdi = QX_WIND_GET_GDI(w);
  // Drawing is locked while the first panel and the list are set up, and the refresh at the end
  // paints the result in one go.
  GDI_SET_DRAW_LOCK(gdi, 1);
  show_panel(w, set);
  QX_WIND_SETFOCUS(w, kPP_ITEM_LIST);
  // The row count is set before the selection, which refers to one of those rows.
  N_RV_SETMAX_NO_DRAW(&set->list, u32(set->count));
  if (set->selected >= 0 && set->selected < set->count) N_RV_SET_SELECTED(&set->list, u32(set->selected), 1, 0);
  set->list.currentRow = u32(set->selected);
  GDI_SET_DRAW_LOCK(gdi, 0);
  QX_VIEW_REFRESH(QX_WIND_GET_VIEW(w));
}

void switch_panel(QX_WINDOW *w, PP_PANELS *set) {
  const u32 row = set->list.currentRow;
  // No row, a row past the end or the panel already showing means nothing to switch; reselecting
  // the present panel does not send it PAGE_OK.
  if (row == kN_RV_NO_ROW || row >= u32(set->count) || s16(row) == set->selected) return;
  QX_GDI *gdi = QX_WIND_GET_GDI(w);
  GDI_SET_DRAW_LOCK(gdi, 1);
  // set->selected still names the old panel here, so the closing messages reach it and not the new
  // one.
  remove_panel(w, set, true);
  // The lock is lifted for the erase, which has to reach the screen, and taken again while the new
  // items go in.
  GDI_SET_DRAW_LOCK(gdi, 0);
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(QX_WIND_GET_VIEW(w), &set->area, gdi);
  GDI_LEAVE(gdi, &save);
  GDI_SET_DRAW_LOCK(gdi, 1);
  set->selected = s16(row);
  show_panel(w, set);
  GDI_SET_DRAW_LOCK(gdi, 0);
  QX_WIND_UPDATE(w);
  QX_WIND_SETFOCUS(w, kPP_ITEM_LIST);
}

// Keeps the frame's controls in step with the window's activation. The panel's own items are not
// touched.
void enable_frame(QX_WINDOW *w, u8 on) {
  for (s16 i : {kPP_ITEM_OK, kPP_ITEM_CANCEL, kPP_ITEM_LIST, kPP_ITEM_BOX, kPP_ITEM_APPEARANCE})
    QX_ELEMENT_SETSTATE(w, i, on);
}

void cancel_all(QX_WINDOW *w, PP_PANELS *set) {
  // The current panel hears it as the panel protocol says; every other panel visited in the
  // run hears it too, so that nothing it kept from its visit is taken.
  tell(set, w, kQX_WIND_MSG_PAGE_CANCEL);
  for (s16 i = 0; i < set->count; ++i) {
    PP_PANEL &p = set->panels[size_t(i)];
    if (i == set->selected || !p.visited || !p.hook) continue;
    // The items of these panels have already left the window, so their hooks must undo from
    // hookData and not from the controls.
    p.hook(w, kQX_WIND_MSG_PAGE_CANCEL, 0, 0, nullptr, nullptr, p.hookData);
  }
}

s32 element_hit(QX_WINDOW *w, PP_PANELS *set, s16 p2, s16 index, QX_ELEMENT *e, void *ptr) {
  switch (index) {
    case kPP_ITEM_OK:
      // The selected panel alone is told here; the others had their PAGE_OK when switch_panel left
      // them.
      tell(set, w, kQX_WIND_MSG_PAGE_OK);
      QX_DLG_DONE(w, 1);
      return 0;
    case kPP_ITEM_CANCEL:
      cancel_all(w, set);
      QX_DLG_DONE(w, 0);
      return 0;
    case kPP_ITEM_APPEARANCE:
      run_apbe();
      return 0;
    default:
      break;
  }
  // Numbers 1 to 999 belong to the panel. Its answer is dropped, and the standard handling does
  // not see these hits.
  if (index > 0 && index < s16(kPanelItemsEnd)) {
    tell(set, w, kQX_WIND_MSG_ELEMENT_HIT, p2, index, e, ptr);
    return 0;
  }
  return QX_WIND_HANDLE_STD_EVENT(w, kQX_WIND_MSG_ELEMENT_HIT, p2, index, e, ptr);
}

}  // namespace

// The caller owns the set and frees it with PP_KILL. The first two arguments are ignored, a null
// title counts as empty and a long one is cut to 63 characters.
PP_PANELS *PP_INIT(u32, u32, ConstStringPtr title) {
  auto *set = new PP_PANELS{};
  STR_COPY_MAX(set->title, title ? title : QXP("").b, kTitleMax);
  return set;
}

void PP_ADD_STD_PREFS(PP_PANELS *set) {
  if (set) set->showAppearance = 1;
}

void PP_ADD_PANEL(PP_PANELS *set, ConstStringPtr name, s16 itemListId, s16 iconId, QX_WINDOW_HOOK hook,
                  void *hookData, u32 value) {
  if (!set) return;
  void *items = GET_RESOURCE(FOURCC("DITL"), itemListId);
  // A missing item list leaves the set unchanged and gives the caller no sign of it.
  if (!items) return;
  PP_PANEL p{};
  STR_COPY_MAX(p.name, name ? name : QXP("").b, kNameMax);
  p.icon = iconId ? GETCICON(iconId) : nullptr;
  p.itemListId = itemListId;
  p.hook = hook;
  p.hookData = hookData;
  p.value = value;
  p.items = items;
  const auto *list = static_cast<const QX_DITL_ITEM *>(items);
  const u32 n = MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM));
  for (u32 i = 0; i < n; ++i) {
    // The largest right and bottom edges over the panels added so far. lay_out sizes one frame
    // from them, so switching panels does not resize the window.
    set->widest = std::max(set->widest, list[i].bounds.right);
    set->deepest = std::max(set->deepest, list[i].bounds.bottom);
  }
  set->panels.push_back(p);
  // count has to match the number of entries in panels, since the range checks elsewhere use it as
  // the limit.
  ++set->count;
}

u8 PP_HANDLE_PANEL(PP_PANELS *set) {
  // Without panels there is no dialog to show, so the appearance editor runs instead and its
  // answer is returned.
  if (!set || set->count == 0) return run_apbe();
  if (ap.runFlags & kQX_RUN_NO_UI) return 0;
  // Clears the marks of an earlier run, so the same set can be run again.
  for (PP_PANEL &p : set->panels) p.visited = false;
  set->selected = 0;
  QX_WINDOW *w = QX_WIND_NEW_EXT(kPP_DIALOG, kQX_VIEW_KIND_DIALOG, _PP_HANDLE_PANEL_HOOK, set, 0, nullptr, 0);
  if (!w) return 0;
  set->window = w;
  // Reset so that a dialog ending without a result does not return an older one as an OK.
  gDLGRESULT = 0;
  QX_DLG_HANDLE(w);
  QX_WIND_KILL(w);
  set->window = nullptr;
  return QX_DLG_GETRESULT() == 1 ? 1 : 0;
}

// Frees what PP_ADD_PANEL loaded. Each hookData stays with the caller.
void PP_KILL(PP_PANELS *set) {
  if (!set) return;
  for (PP_PANEL &p : set->panels) {
    if (p.icon) DISPOSECICON(p.icon);
    DISPOSE_RESOURCE(p.items);
  }
  delete set;
}

void PP_SET_APBE_EDITOR(PP_APBE_EDITOR editor) { gApbeEditor = editor; }

void PP_RUN_STD_PREFS() {
  // The panel works on this local through its hookData, so it has to outlive the set. Its paths
  // are read after PP_KILL, which does not touch it.
  QX_FP_HOTLIST_PAGE hotList{};
  PP_PANELS *set = PP_INIT(0, 0, GETRESSTR(kPrefsStrings, kPreferencesTitle));
  PP_ADD_STD_PREFS(set);
  PP_ADD_PANEL(set, GETRESSTR(kStdStrings, kHotListName), kQX_FP_HOTLIST_DITL, 0, _QX_FP_HOTLIST_PANEL, &hotList,
               kHotListPanel);
  const u8 confirmed = PP_HANDLE_PANEL(set);
  PP_KILL(set);
  // Written after an OK and only if the list was loaded, so a cancelled run leaves the stored hot
  // list as it was.
  if (confirmed == 1 && hotList.loaded) QX_FP_HOTLIST_WRITE(hotList.paths);
}

s32 _PP_HANDLE_PANEL_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *hookData) {
  auto *set = static_cast<PP_PANELS *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      // Lays out the frame alone; the first panel's items follow at AFTER_SHOW, when the low item
      // numbers are free.
      lay_out(window, set);
      return 0;
    case kQX_WIND_MSG_AFTER_SHOW:
      after_show(window, set);
      return 0;
    // A selection in the frame's list switches panels; one from a row view inside a panel is
    // passed to that panel.
    case kQX_WIND_MSG_RV_SELECT:
      if (index == kPP_ITEM_LIST) {
        switch_panel(window, set);
        return 0;
      }
      return tell(set, window, message, p2, index, element, ptr);
    case kQX_WIND_MSG_ELEMENT_HIT:
      return element_hit(window, set, p2, index, element, ptr);
    case kQX_WIND_MSG_ACTIVATE:
    case kQX_WIND_MSG_DEACTIVATE:
      enable_frame(window, message == kQX_WIND_MSG_ACTIVATE);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      // No PAGE_OK here: OK or Cancel has already given the panel its answer, and closing must not
      // accept its input.
      remove_panel(window, set, false);
      set->selected = 0;
      return 0;
    case kQX_WIND_MSG_CLOSED:
      break;  // the panel heard its own CLOSED when its items went
    case kQX_WIND_MSG_CLOSE:
      // The close box is a Cancel.
      cancel_all(window, set);
      QX_DLG_DONE(window, 0);
      return 1;
    default:
      break;
  }
  // A nonzero answer from the panel ends the handling; zero lets the standard handler have the
  // event as well.
  if (message != kQX_WIND_MSG_CLOSED)
    if (s32 handled = tell(set, window, message, p2, index, element, ptr)) return handled;
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

s32 _PP_DRW_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8) {
  auto *set = static_cast<PP_PANELS *>(rv->ownerData);
  if (kind != kN_RV_DRAW_CELL || column != 0 || !set || row >= set->count) return 0;
  const PP_PANEL &p = set->panels[row];
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  // The icon and the name share this centre. In a cell from 0 to 100 it is 50, so the 32-pixel
  // icon runs from 34 to 66.
  const s16 centre = s16(cell.left + (cell.right - cell.left) / 2);
  if (p.icon) {
    const Rect icon{s16(cell.top + 2), s16(centre - kIconSize / 2), s16(cell.top + 2 + kIconSize),
                    s16(centre + kIconSize / 2)};
    DRW_DRAW_CICON(gdi, icon, p.icon);
  }
  DRW_MOVETO(gdi, s16(centre - GDI_GET_TEXT_WIDTH(gdi, p.name) / 2), s16(cell.bottom - 3));
  DRW_STRING(gdi, p.name);
  return 0;
}
