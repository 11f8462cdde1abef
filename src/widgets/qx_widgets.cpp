#include "qx_widgets.h"

#include "pstr.h"
#include "qx_core.h"
#include "qx_apbe_edit.h"
#include "mac_main.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_fonts.h"
#include "qx_fp.h"
#include "qx_macro.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_msgwind.h"
#include "qx_ncolp.h"
#include "qx_ndiv.h"
#include "qx_nlcd.h"
#include "qx_npopup.h"
#include "qx_nrast.h"
#include "qx_nrowv.h"
#include "qx_nslid.h"
#include "qx_ntab.h"
#include "qx_ntext.h"
#include "qx_ntv.h"
#include "qx_ppanel.h"
#include "qx_questions.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "qx_stddlg_objurl.h"
#include "qx_stdpane.h"
#include "qx_str.h"
#include "qx_texte.h"
#include "qx_twind.h"
#include "qx_wind.h"

namespace {

// The menus of the macro toolbar's play and record fields (ids of no resource), items in italics.
constexpr s16 kMacroPopupMenu = 2040;
constexpr u16 kItalic = 2;

// The framework's windows ask without a countdown.
u8 ask_yes_no(ConstStringPtr question) { return QX_STDDLG_ASK_QUESTION(question, 0, 0); }
u8 ask_named(ConstStringPtr prompt, StringPtr answer) { return QX_STDDLG_ASK_STRING(answer, prompt); }

void install_questions() {
  QX_QUESTION_PROCS q{};
  q.AskDocClose = QX_STDDLG_ASK_DOC_CLOSE;
  q.AskSaveFile = [](FT_SPEC *spec, ConstStringPtr prompt) -> u8 { return FT_SFSAVE(spec, prompt) ? 1 : 0; };
  q.AskQuestion = ask_yes_no;
  q.AskObjUrl = QX_STDDLG_ASK_OBJURL;
  QX_QUESTIONS_SET(&q);
  QX_STDPANE_SET_SLOT_QUESTIONS(ask_named, ask_yes_no);
}

QX_MENU *menu_of(void *m) { return static_cast<QX_MENU *>(m); }

// The text fields' choice lists and context menus are the menu layer's menus.
void install_text_field_menus() {
  N_TN_MENU_PROCS m{};
  m.count_items = [](void *menu) { return s16(QX_MENU_COUNT_ITEMS(menu_of(menu))); };
  m.get_item_text = [](void *menu, s16 item, Str255 out) { QX_MENU_GET_ITEM_TEXT(menu_of(menu), item, out); };
  m.set_item_enable = [](void *menu, s16 item, u8 on) { QX_MENU_SET_ITEM_ENABLE(menu_of(menu), item, on); };
  m.set_item_check = [](void *menu, s16 item, u8 on) { QX_MENU_SET_ITEM_CHECK(menu_of(menu), item, on); };
  m.submenu = [](void *menu, s16 item) -> void * {
    QX_MENU *parent = menu_of(menu);
    if (!parent || item < 1 || size_t(item) > parent->items.size()) return nullptr;
    return parent->items[size_t(item - 1)].submenu;
  };
  m.popup = [](void *menu, Point global, s16 preselected, s16 *menuId) {
    return QX_MENU_POPUP(menu_of(menu), global, u16(preselected), menuId);
  };
  m.kill = [](void *menu) { QX_MENU_KILL(menu_of(menu)); };
  m.register_by_wind = QX_CTXM_REGISTER_BY_WIND;
  m.unregister_by_wind = QX_CTXM_UNREGISTER_BY_WIND;
  N_TN_SET_MENU_PROCS(&m);
}

// A drag of one item whose data its caller keeps, from a list that may take it back.
s32 drag_one(QX_WINDOW *window, s16 index, u32 flavor, const void *data, u32 size) {
  QX_DRAG_FLAVOR item;
  item.flavor = flavor;
  item.data = const_cast<void *>(data);  // copied at the drop, never written
  item.size = size;
  return QX_DRAG(window, index, &item, 1, nullptr, nullptr, kQX_DRAG_SELF_DROP) ? 1 : 0;
}

// The tree view's context menu is the menu layer's, its drop target and drag the drag layer's.
void install_tree_view_menus() {
  N_TV_PROCS t{};
  t.contextRegister = [](QX_WINDOW *window, s16 menuId) { QX_CTXM_REGISTER_BY_WIND(window, 0, menuId); };
  t.contextUnregister = [](QX_WINDOW *window) { QX_CTXM_UNREGISTER_BY_WIND(window, 0); };
  t.menuClear = [](void *menu) { QX_MENU_DEL_ITEMS(menu_of(menu)); };
  t.menuAppend = [](void *menu, ConstStringPtr label, u8 enabled) {
    QX_MENU *m = menu_of(menu);
    if (!m) return;
    QX_MENU_APPEND_ITEM(m, label, 0, 0);
    QX_MENU_SET_ITEM_ENABLE(m, s16(QX_MENU_COUNT_ITEMS(m)), enabled);
  };
  t.dropTarget = [](QX_WINDOW *window, s16 index, u32 flavor) { QX_DRAG_ADD_ELEMENT_FLAVOR(window, index, flavor); };
  // the outline is the box at the mouse: the selection's rectangle is not handed on
  t.drag = [](QX_WINDOW *window, s16 index, u32 flavor, const void *data, u32 size, const Rect *) {
    return drag_one(window, index, flavor, data, size);
  };
  t.dragging = [] { return u8(QX_DRAG_DRAGGING() ? 1 : 0); };
  N_TV_SET_PROCS(&t);
}

// The macro recorder's menu texts, clipboard and drags.
void install_macro_procs() {
  QX_MACRO_PROCS p{};
  p.menuTexts = [](s16 menu, u16 item, StringPtr title, StringPtr itemText) {
    QX_MENU *m = QX_MENU_GET_REF(menu);
    if (!m) return false;
    STR_COPY(title, m->title);
    QX_MENU_GET_ITEM_TEXT(m, s16(item), itemText);
    return true;
  };
  p.clipSet = [](u32 flavor, const void *data, u32 size) {
    QX_CLIP_CLEAR();
    QX_CLIP_SET(data, size, flavor);
  };
  p.clipGet = [](u32 flavor, std::vector<u8> &out) {
    u32 size = 0;
    void *block = QX_CLIP_HAS_FLAVOR(flavor) ? QX_CLIP_GET(&size, flavor) : nullptr;
    if (!block) return false;
    out.assign(static_cast<const u8 *>(block), static_cast<const u8 *>(block) + size);
    MEM_DISPOSE_PTR(&block);
    return true;
  };
  p.drag = drag_one;
  // The toolbar's play (0) and record (1) fields choose from the open macros' names.
  p.popupFill = [](u8 record, const std::vector<std::string> &entries) {
    QX_WINDOW *toolbar = QX_MACRO_GET_TOOLBAR_WIND();
    QX_ELEMENT *e = toolbar ? QX_ELEMENT_FIND_BY_INDEX(toolbar->elements, record ? 17 : 11) : nullptr;
    if (!e) return;
    if (e->menu) QX_MENU_KILL(menu_of(e->menu));
    QX_MENU *m = QX_MENU_NEW(s16(kMacroPopupMenu + record), QXP(""));
    for (const std::string &entry : entries) {
      Str255 t;
      pstr::set(t, entry);
      QX_MENU_APPEND_ITEM(m, t, 0, 0);
    }
    // the last entry, "< Select None >", in italics
    if (!entries.empty()) QX_MENU_SET_ITEM_STYLE(m, s16(QX_MENU_COUNT_ITEMS(m)), kItalic);
    e->menu = m;
  };
  QX_MACRO_SET_PROCS(&p);
}

// A popup's items are those of the resource menu of its id.
N_PU_MENU *popup_menu_of(s16 id) {
  QX_MENU *m = QX_MENU_GET(id);
  if (!m) return nullptr;
  N_PU_MENU *items = N_PU_MENU_NEW(id, m->title);
  for (const QX_MENU_ITEM &i : m->items)
    if (items) N_PU_MENU_APPEND(items, i.text, (i.flags & kQX_MENU_ITEM_DISABLED) ? 0 : 1);
  QX_MENU_KILL(m);
  return items;
}

}  // namespace

void QX_WIDGETS_INSTALL() {
  QX_WIND_WIDGET_PROCS w = *QX_WIND_WIDGET();
  N_RV_FILL_WIDGET_PROCS(&w);
  w.sliderClick = [](N_SLIDER *bar) { N_SL_HANDLE(bar); };
  QX_TEXTED_FILL_WIDGET_PROCS(&w);
  N_TN_FILL_WIDGET_PROCS(&w);
  N_TB_FILL_WIDGET_PROCS(&w);
  N_PU_FILL_WIDGET_PROCS(&w);
  N_DIV_FILL_WIDGET_PROCS(&w);
  N_TR_FILL_WIDGET_PROCS(&w);
  N_QX_FILL_WIDGET_PROCS(&w);
  QX_WIND_SET_WIDGET_PROCS(&w);
  // A bar redraws on idle only a value changed undrawn; a display only blinks.
  QX_WIND_SET_IDLE_FLAGS(_N_SL_ELEMENT_HOOK, kQX_ELEM_FLAG_REDRAW_ON_IDLE);
  QX_WIND_SET_IDLE_FLAGS(_N_LC_ELEMENT_HOOK, kQX_ELEM_FLAG_BLINK);

  QX_WIDGET_PROCS core{};
  if (const QX_WIDGET_PROCS *cur = QX_CORE_WIDGET_PROCS()) core = *cur;
  N_RV_FILL_CORE_PROCS(&core);
  core.textAreasIdle = _QX_TEXTED_IDLE;
  core.macrosInit = _QX_MACRO_INIT;
  core.macrosKill = _QX_MACRO_KILL;
  core.macroRecordMenuHit = [](s16 menu, s16 item) { _QX_MACRO_REC_MENU_HIT(menu, u16(item)); };
  core.alert = [](ConstStringPtr text) { QX_STDDLG_ALERT(text, 0, 0, 0); };
  QX_CORE_SET_WIDGET_PROCS(&core);

  QX_FONTS_SET_LIST_CHOOSER(QX_STDDLG_ASK_LIST_ITEM);
  QX_FP_INSTALL();
  QX_MAC_SET_PREFERENCES(PP_RUN_STD_PREFS);
  PP_SET_APBE_EDITOR(QX_APBE_EDIT);
  N_TN_SET_ASK_CAL(QX_STDDLG_ASK_CAL);
  install_text_field_menus();
  install_tree_view_menus();
  install_macro_procs();
  N_PU_SET_MENU_SOURCE(popup_menu_of);
  install_questions();
  TW_INSTALL();
  QX_MSGWIND_INSTALL();
}
