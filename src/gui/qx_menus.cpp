// Menus, the menu bar and cursors.
#include "qx_menus.h"

#include <algorithm>
#include <cstring>

#include "cp1252.h"
#include "mac_main.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_wind_menu.h"
#include "res.h"
#include "wm.h"

// Keeps a tree of menu records beside the platform's menus: queries are answered from the records,
// and edits to titles, item text, keys and enabled state are passed on to the platform, which
// draws and tracks. A menu belongs to a menu bar, to gMENUS (the standalone ones) or, as a
// submenu, to its parent item, and is freed with that owner. Lookups by id or key try the
// installed bar, ap.menuBar, before gMENUS. QX_MENU_INSTALL hands the menu functions to the other
// layers and _QX_MENU_RESET tears the menus down. The current cursor is tracked here too.
std::vector<QX_MENU *> gMENUS;
QX_MENU *gHELPMENU = nullptr;

namespace {

// 0xFFFF means no cursor has been set yet; CU_GET reports it as 0.
u16 gOLDCURS = 0xFFFF;

// Items are numbered from 1. Item 0 stands for the menu itself, so functions that accept it must
// test for it before calling this.
bool valid_item(const QX_MENU *m, s16 item) { return m && item >= 1 && item <= s16(m->itemCount); }

std::string text_of(ConstStringPtr s) { return pstr::text(s); }

// Every '&' goes: the platform's texts mark no keyboard accelerators.
std::string amp_strip(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '&') out.push_back(c);
  return out;
}

void dispose(QX_MENU *m);

void dispose_items(QX_MENU *m) {
  for (QX_MENU_ITEM &i : m->items)
    if (i.submenu) dispose(i.submenu);
  m->items.clear();
  m->itemCount = 0;
}

// Frees the submenus first, then the menu. A foreign menu was already known to the platform when
// its record was made, so only the record goes. The caller must take the menu out of any list that
// outlives it.
void dispose(QX_MENU *m) {
  dispose_items(m);
  if (!(m->flags & kQX_MENU_FLAG_FOREIGN)) MN_DISPOSE(m->systemMenu);
  delete m;
}

QX_MENU *create(std::vector<QX_MENU *> *list, s16 id);

// One record item from the platform menu's item n.
QX_MENU_ITEM item_from_platform(MenuRef sys, u16 n) {
  QX_MENU_ITEM i{};
  const std::string text = amp_strip(MN_ITEM_TEXT(sys, n));
  pstr::set(i.text, text, 63);
  // Written back so that the platform's item loses its '&' as well, not just the record.
  MN_SET_ITEM_TEXT(sys, n, text);
  i.mark = MN_ITEM_MARK(sys, n);
  // A leading '-' is enough to make a separator; the early return leaves it without key or
  // submenu.
  if (!text.empty() && text[0] == '-') {
    i.flags = kQX_MENU_ITEM_SEPARATOR | kQX_MENU_ITEM_DISABLED;
    return i;
  }
  if (s16 sub = MN_ITEM_SUBMENU(sys, n)) {
    // For an item with a submenu the mark holds the submenu's id, and no command key is read. The
    // submenu is created with no list because the item owns it.
    i.mark = u16(sub);
    i.submenu = create(nullptr, sub);
  } else if (u8 key = MN_ITEM_KEY(sys, n)) {
    // Letters are stored in upper case ('q' becomes 'Q') because QX_MENU_IS_SHORTCUT folds the
    // typed key the same way before comparing.
    i.commandKey = u16(key >= 'a' && key <= 'z' ? key - 32 : key);
    i.flags |= kQX_MENU_ITEM_HAS_KEY;
  }
  if (!MN_ITEM_ENABLED(sys, n)) i.flags |= kQX_MENU_ITEM_DISABLED;
  return i;
}

// A record of the menu with this id, linked at the tail of the list (a submenu: none).
QX_MENU *create(std::vector<QX_MENU *> *list, s16 id) {
  if (id == kQX_MENU_ID_HELP) return nullptr;  // the platform's, never a resource menu
  u16 flags = 0;
  // A menu the platform already knows is reused and flagged foreign, which keeps dispose from
  // destroying it; otherwise the resource is loaded and belongs to this record.
  MenuRef sys = MN_FIND(id);
  if (sys) {
    flags = kQX_MENU_FLAG_FOREIGN;
  } else if (!(sys = MN_GET_RESOURCE(id))) {
    return nullptr;
  }
  auto *m = new QX_MENU{};
  m->flags = flags;
  m->menuId = id;
  m->systemMenu = sys;
  pstr::set(m->title, MN_TITLE(sys), 32);
  const u16 n = MN_COUNT(sys);
  m->items.reserve(n);
  for (u16 k = 1; k <= n; ++k) m->items.push_back(item_from_platform(sys, k));
  m->itemCount = n;
  if (list) list->push_back(m);
  return m;
}

QX_MENU *find_by_id(const std::vector<QX_MENU *> &list, s16 id) {
  // Searches depth first, so a submenu of an earlier menu is found before a later top-level menu
  // with the same id. Each submenu is wrapped in a one-element list to reuse the function.
  for (QX_MENU *m : list) {
    if (m->menuId == id) return m;
    for (QX_MENU_ITEM &i : m->items)
      if (i.submenu) {
        std::vector<QX_MENU *> one{i.submenu};
        if (QX_MENU *f = find_by_id(one, id)) return f;
      }
  }
  return nullptr;
}

// The platform's hierarchical list holds every submenu while a menu can open.
void insert_submenus(QX_MENU *m) {
  // Inserts the descendants only, not m itself, whereas delete_from_list removes m too.
  for (QX_MENU_ITEM &i : m->items)
    if (i.submenu) {
      MN_INSERT(i.submenu->systemMenu);
      insert_submenus(i.submenu);
    }
}

void delete_from_list(QX_MENU *m) {
  MN_REMOVE(m->systemMenu);
  for (QX_MENU_ITEM &i : m->items)
    if (i.submenu) delete_from_list(i.submenu);
}

bool find_by_key(const std::vector<QX_MENU *> &list, u16 key, s16 *menuOut, s16 *itemOut) {
  for (QX_MENU *m : list) {
    // A disabled menu hides its whole subtree from the key search.
    if (m->disabled) continue;
    for (u16 k = 1; k <= m->itemCount; ++k) {
      const QX_MENU_ITEM &i = m->items[k - 1];
      // The flag is tested as well as the key, so that an item without a shortcut cannot match a
      // key of 0.
      if (i.commandKey == key && (i.flags & kQX_MENU_ITEM_HAS_KEY) &&
          !(i.flags & (kQX_MENU_ITEM_SEPARATOR | kQX_MENU_ITEM_DISABLED))) {
        *menuOut = m->menuId;
        *itemOut = s16(k);
        return true;
      }
      if (i.submenu) {
        std::vector<QX_MENU *> one{i.submenu};
        if (find_by_key(one, key, menuOut, itemOut)) return true;
      }
    }
  }
  return false;
}

QX_MENUBAR *current_bar() { return ap.menuBar; }

// The platform gets the record's own state, held off while a modal run disables it.
void apply_enable(QX_MENU *m, s16 item) {
  // The program's setting and the modal one are separate flags, and the menu is on only when
  // neither turns it off. A menu the program disabled before a modal run therefore stays disabled
  // after it.
  if (item == 0) {
    MN_SET_ITEM_ENABLED(m->systemMenu, 0, !m->disabled && !(m->flags & kQX_MENU_FLAG_MODAL_OFF));
    WM_SET_MENU_BAR_PROC(MN_DRAW_BAR);  // the bar is drawn again
    return;
  }
  const QX_MENU_ITEM &i = m->items[size_t(item - 1)];
  MN_SET_ITEM_ENABLED(m->systemMenu, u16(item),
                      !(i.flags & (kQX_MENU_ITEM_DISABLED | kQX_MENU_ITEM_MODAL_OFF | kQX_MENU_ITEM_SEPARATOR)));
}

// The about item of menu 128 and the Window and help menus stay usable in a modal run.
bool spared(const QX_MENU *m, u8 all) {
  return !all && (m->menuId == kQX_MENU_ID_WINDOW || m->menuId == kQX_MENU_ID_HELP);
}

}  // namespace

// ---- loading and the bar ---------------------------------------------------------------------

QX_MENUBAR *QX_MENU_LOAD_MENUBAR(s16 id) {
  ResHandle h = Get1Resource(FOURCC("MBAR"), id);
  if (!h) return nullptr;
  auto *bar = new QX_MENUBAR{};
  bar->resId = id;
  // The resource is a big-endian count followed by 16-bit menu ids. The loop also stops at the end
  // of the data: with a count of 5 in 6 bytes, only k = 0 and 1 fit and two ids are read. Ids for
  // which no menu can be made are skipped.
  const u32 count = h->size >= 2 ? (u32(h->data[0]) << 8 | h->data[1]) : 0;
  for (u32 k = 0; k < count && 2 + 2 * k + 1 < h->size; ++k) {
    const s16 menuId = s16(u16(h->data[2 + 2 * k]) << 8 | h->data[3 + 2 * k]);
    create(&bar->menus, menuId);
  }
  ReleaseResource(h);
  return bar;
}

void QX_MENU_SET_MENUBAR(QX_MENUBAR *bar) {
  // The bar replaced here is not freed; whoever loaded it still has to call QX_MENU_KILL_MENUBAR.
  if (!bar || bar == ap.menuBar) return;
  std::vector<MenuRef> sys;
  for (QX_MENU *m : bar->menus) {
    sys.push_back(m->systemMenu);
    insert_submenus(m);
  }
  MN_SET_BAR(sys);
  ap.menuBar = bar;
}

void QX_MENU_KILL_MENUBAR(QX_MENUBAR *bar) {
  if (!bar) return;
  // An installed bar is taken down first, so that the platform is not left showing menus that are
  // about to be disposed.
  if (ap.menuBar == bar) {
    MN_SET_BAR({});
    ap.menuBar = nullptr;
  }
  for (QX_MENU *m : bar->menus) {
    delete_from_list(m);
    dispose(m);
  }
  delete bar;
}

// Adds a new record whenever it succeeds, even if one with this id exists; QX_MENU_GET_REF is the
// lookup.
QX_MENU *QX_MENU_GET(s16 id) { return create(&gMENUS, id); }

QX_MENU *QX_MENU_GET_REF(s16 id) {
  if (QX_MENUBAR *bar = current_bar())
    if (QX_MENU *m = find_by_id(bar->menus, id)) return m;
  return find_by_id(gMENUS, id);
}

QX_MENU *QX_MENU_NEW(s16 id, ConstStringPtr title) {
  auto *m = new QX_MENU{};
  m->menuId = id;
  pstr::set(m->title, pstr::view(title), 32);
  // Built from the stored title, not the argument, so both sides carry the same shortened text.
  m->systemMenu = MN_NEW(id, text_of(m->title));
  gMENUS.push_back(m);
  return m;
}

void QX_MENU_KILL(QX_MENU *menu) {
  auto it = std::find(gMENUS.begin(), gMENUS.end(), menu);
  // Only menus in gMENUS can be killed here. A bar's menu or a submenu is ignored, since its owner
  // frees it.
  if (it == gMENUS.end()) return;
  gMENUS.erase(it);
  if (gHELPMENU == menu) gHELPMENU = nullptr;
  delete_from_list(menu);
  dispose(menu);
}

QX_MENU *QX_MENU_GET_HELPMENU() {
  if (!gHELPMENU) gHELPMENU = create(&gMENUS, kQX_MENU_ID_HELP);
  return gHELPMENU;
}

void QX_MENU_SET_MENUBAR_ENABLE(u8 enable, u8 all) {
  QX_MENUBAR *bar = current_bar();
  if (!bar) return;
  if (!enable) {
    MN_HILITE_TITLE(0);
    // Modal runs nest, and only the outermost pair acts. Two disables take the count 0, 1, 2; the
    // first enable brings it to 1 and changes nothing, the second reaches 0 and restores the bar.
    // An enable without a matching disable is ignored.
    if (bar->modalCount++ > 0) return;
    bar->all = all;
    for (QX_MENU *m : bar->menus) {
      if (spared(m, all)) continue;
      // With all zero this menu's title stays usable and only its first item is turned off.
      if (!all && m->menuId == kQX_MENU_ID_APPLE) {
        if (m->itemCount >= 1) {
          m->items[0].flags |= kQX_MENU_ITEM_MODAL_OFF;
          apply_enable(m, 1);
        }
        continue;
      }
      m->flags |= kQX_MENU_FLAG_MODAL_OFF;
      apply_enable(m, 0);
    }
    return;
  }
  if (bar->modalCount == 0 || --bar->modalCount > 0) return;
  // The outermost disable's choice is remembered because the closing call may pass a different
  // one. Without it, menus turned off by a disable with all set could be spared here and stay off.
  const u8 wasAll = all || bar->all;
  for (QX_MENU *m : bar->menus) {
    if (spared(m, wasAll)) continue;
    m->flags &= u16(~kQX_MENU_FLAG_MODAL_OFF);
    apply_enable(m, 0);
    if (m->itemCount >= 1 && (m->items[0].flags & kQX_MENU_ITEM_MODAL_OFF)) {
      m->items[0].flags &= u16(~kQX_MENU_ITEM_MODAL_OFF);
      apply_enable(m, 1);
    }
  }
}

// ---- items -----------------------------------------------------------------------------------

s16 QX_MENU_GET_ID(QX_MENU *menu) { return menu ? menu->menuId : 0; }
u16 QX_MENU_COUNT_ITEMS(QX_MENU *menu) { return menu ? menu->itemCount : 0; }
s16 QX_MENU_GET_WIDTH(QX_MENU *menu) { return menu ? MN_WIDTH(menu->systemMenu) : 0; }

void QX_MENU_APPEND_ITEM(QX_MENU *menu, ConstStringPtr text, u32 data, s16 submenuId) {
  QX_MENU_APPEND_ITEM_WITH_ENCODING(menu, text, data, submenuId, 0);
}

void QX_MENU_APPEND_ITEM_WITH_ENCODING(QX_MENU *menu, ConstStringPtr text, u32 data, s16 submenuId, u32) {
  if (!menu) return;
  std::string t = text_of(text);
  if (t.empty()) t = " ";
  // 60 characters plus "..." make 63, the most a record's text holds.
  if (t.size() >= 64) t = t.substr(0, 60) + "...";
  QX_MENU_ITEM i{};
  pstr::set(i.text, t, 63);
  i.data = data;
  MenuRef sys = menu->systemMenu;
  const u16 n = u16(menu->itemCount + 1);
  if (t == "-") {
    MN_APPEND(sys, "-");
    i.flags = kQX_MENU_ITEM_DISABLED;
  } else if (QX_MENU *sub = submenuId ? create(nullptr, submenuId) : nullptr) {
    // Reached only if the submenu could be made; with an id that yields no menu the item is added
    // as an ordinary one.
    i.mark = u16(submenuId);
    i.submenu = sub;
    MN_INSERT(sub->systemMenu);
    MN_APPEND(sys, "*");
    MN_SET_ITEM_TEXT(sys, n, t);
    MN_SET_ITEM_SUBMENU(sys, n, submenuId);
  } else {
    MN_APPEND(sys, "*");
    // The application may show another text (a translation) of the same length.
    std::string shown = t;
    if (ap.hook) {
      const char *chars = t.data();
      // The hook may point chars at other text, from which exactly t.size() bytes are read, so a
      // replacement must be at least that long. Only the platform shows it: the record keeps the
      // untranslated text, which QX_MENU_GET_ITEM_TEXT returns.
      ap.hook(kQX_APP_MSG_TRANSLATE_TEXT, 0, nullptr, 0, s32(t.size()), &chars);
      if (chars && chars != t.data()) shown.assign(chars, t.size());
    }
    MN_SET_ITEM_TEXT(sys, n, shown);
  }
  menu->items.push_back(i);
  menu->itemCount = n;
}

void QX_MENU_DELETE_ITEM(QX_MENU *menu, s16 item) {
  if (!valid_item(menu, item)) return;
  QX_MENU_ITEM &i = menu->items[size_t(item - 1)];
  if (i.submenu) {
    // The submenu leaves the platform's list before its record is freed.
    delete_from_list(i.submenu);
    dispose(i.submenu);
  }
  MN_DELETE_ITEM(menu->systemMenu, u16(item));
  // Later items move down by one, so item numbers held by callers are stale after this.
  menu->items.erase(menu->items.begin() + (item - 1));
  menu->itemCount--;
}

// Deletes item 1 repeatedly because each deletion renumbers the rest; going through
// QX_MENU_DELETE_ITEM frees the submenus too.
void QX_MENU_DEL_ITEMS(QX_MENU *menu) {
  while (menu && menu->itemCount) QX_MENU_DELETE_ITEM(menu, 1);
}

void QX_MENU_GET_ITEM_TEXT(QX_MENU *menu, s16 item, Str255 out) {
  if (!out) return;
  // Item 0 yields the title, and an item out of range leaves the empty string.
  out[0] = 0;
  if (menu && item == 0) pstr::copy(out, menu->title);
  if (valid_item(menu, item)) pstr::copy(out, menu->items[size_t(item - 1)].text);
}

void QX_MENU_SET_ITEM_TEXT(QX_MENU *menu, s16 item, ConstStringPtr text) {
  if (!menu) return;
  if (item == 0) {
    pstr::set(menu->title, pstr::view(text), 32);
    MN_SET_TITLE(menu->systemMenu, text_of(menu->title));
    WM_SET_MENU_BAR_PROC(MN_DRAW_BAR);
    return;
  }
  if (!valid_item(menu, item)) return;
  QX_MENU_ITEM &i = menu->items[size_t(item - 1)];
  pstr::set(i.text, pstr::view(text), 63);
  MN_SET_ITEM_TEXT(menu->systemMenu, u16(item), text_of(i.text));
}

u16 QX_MENU_GET_ITEM_STYLE(QX_MENU *menu, s16 item) {
  return valid_item(menu, item) ? menu->items[size_t(item - 1)].style : 0;
}

void QX_MENU_SET_ITEM_STYLE(QX_MENU *menu, s16 item, u16 style) {
  if (!menu) return;
  if (valid_item(menu, item)) menu->items[size_t(item - 1)].style = style;
  MN_SET_ITEM_STYLE(menu->systemMenu, u16(item), style);
}

u16 QX_MENU_GET_ITEM_MARK(QX_MENU *menu, s16 item) {
  return valid_item(menu, item) ? menu->items[size_t(item - 1)].mark : 0;
}

void QX_MENU_SET_ITEM_MARK(QX_MENU *menu, s16 item, u16 mark) {
  if (valid_item(menu, item)) menu->items[size_t(item - 1)].mark = mark;
}

// Letters must come in upper case: the key is stored as given, while QX_MENU_IS_SHORTCUT folds the
// typed one to upper case. A key of 0 removes the shortcut.
void QX_MENU_SET_ITEM_CMD(QX_MENU *menu, s16 item, u16 key) {
  if (!menu) return;
  if (valid_item(menu, item)) {
    QX_MENU_ITEM &i = menu->items[size_t(item - 1)];
    i.commandKey = key;
    if (key)
      i.flags |= kQX_MENU_ITEM_HAS_KEY;
    else
      i.flags &= u16(~kQX_MENU_ITEM_HAS_KEY);
  }
  MN_SET_ITEM_KEY(menu->systemMenu, u16(item), u8(key));
}

// Reports the program's own setting; a menu or item held off only by a modal run still counts as
// enabled.
u8 QX_MENU_GET_ITEM_ENABLE(QX_MENU *menu, s16 item) {
  if (!menu) return 0;
  if (item == 0) return !menu->disabled;
  return valid_item(menu, item) && !(menu->items[size_t(item - 1)].flags & kQX_MENU_ITEM_DISABLED);
}

void QX_MENU_SET_ITEM_ENABLE(QX_MENU *menu, s16 item, u8 enable) {
  if (!menu) return;
  if (item == 0) {
    menu->disabled = !enable;
  } else if (valid_item(menu, item)) {
    QX_MENU_ITEM &i = menu->items[size_t(item - 1)];
    if (enable)
      i.flags &= u16(~kQX_MENU_ITEM_DISABLED);
    else
      i.flags |= kQX_MENU_ITEM_DISABLED;
  } else {
    return;
  }
  // During a modal run an item or menu held off stays off, and the new setting shows once the run
  // ends.
  apply_enable(menu, item);
}

void QX_MENU_SET_ITEM_CHECK(QX_MENU *menu, s16 item, u8 check) {
  if (!valid_item(menu, item)) return;
  QX_MENU_ITEM &i = menu->items[size_t(item - 1)];
  if (check)
    i.flags |= kQX_MENU_ITEM_CHECKED;
  else
    i.flags &= u16(~kQX_MENU_ITEM_CHECKED);
  MN_SET_ITEM_CHECKED(menu->systemMenu, u16(item), check);
}

void QX_MENU_DEL_CHECKITEMS(QX_MENU *menu) {
  for (s16 k = 1; menu && k <= s16(menu->itemCount); ++k) QX_MENU_SET_ITEM_CHECK(menu, k, 0);
}

// The only property is 1, the item's data value. On failure *out is left untouched, which
// menu_command relies on for its default of 0.
u8 QX_MENU_GET_PROPERTY(QX_MENU *menu, u16 item, s16 property, u32 *out) {
  if (property != 1 || !valid_item(menu, s16(item)) || !out) return 0;
  *out = menu->items[item - 1].data;
  return 1;
}

u8 QX_MENU_IS_SHORTCUT(u16 key, u8, u8, s16 *menuOut, s16 *itemOut) {
  if (!(QX_CORE_GET_MODKEYS() & kQX_MOD_COMMAND_ALONE)) return 0;
  if (QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR(); b && (b->keyOptions & kQX_BEHA_KEYS_OFF)) return 0;
  if (key >= 'a' && key <= 'z') key = u16(key - 32);
  s16 menu = 0, item = 0;
  QX_MENUBAR *bar = current_bar();
  if (!(bar && find_by_key(bar->menus, key, &menu, &item))) find_by_key(gMENUS, key, &menu, &item);
  if (menuOut) *menuOut = menu;
  if (itemOut) *itemOut = item;
  // Answers 1 for a Command key even when no item has it; menu and item are then 0, and callers
  // must check them.
  return 1;
}

// A menu's tracking takes the key events, Control and Shift going down or up among them: the
// keys held when the item was chosen are read from the window server, so that whoever hears
// the choice sees them (Control-choosing an entry of a list to delete it, say).
namespace {
void keys_held_at_choice() { _Mac_Carbon_KeyModifiers(WM_CURRENT_MODIFIERS()); }
}  // namespace

s16 QX_MENU_POPUP(QX_MENU *menu, Point where, u16 selectedItem, s16 *menuIdOut, const Point *press) {
  if (!menu) return 0;
  // Remembered so that the last CU_SET can restore it. If the context cursor was kept, that call
  // finds the same id and does nothing.
  const u16 cursor = CU_GET();
  if (cursor != kQX_CURSOR_CONTEXT) CU_RESET();
  insert_submenus(menu);
  _MacPopupActive(menu);  // keys go to the popup, not the program
  const u32 choice = MN_POPUP(menu->systemMenu, where, selectedItem, press);
  _MacPopupActive(nullptr);
  keys_held_at_choice();
  _Mac_ResetButtons();
  delete_from_list(menu);
  MN_REMOVE(menu->systemMenu);
  // The choice packs the menu id in the high word and the item in the low one: 0x00800003 is item
  // 3 of menu 128. The id matters because the choice may lie in a submenu.
  if (menuIdOut) *menuIdOut = s16(choice >> 16);
  CU_SET(cursor);
  return s16(choice & 0xFFFF);
}

// ---- cursors ---------------------------------------------------------------------------------

u16 CU_GET() { return gOLDCURS == 0xFFFF ? 0 : gOLDCURS; }

void CU_RESET() {
  WM_SET_CURSOR(0);
  gOLDCURS = 0;
}

// The 'CURS' resource: the 16 rows of the image, the 16 of the mask, the hot spot (v, h).
void CU_SET(u16 id) {
  if (id == gOLDCURS) return;
  // Stored before loading, so a missing cursor is not looked up again each time the same id is
  // set.
  gOLDCURS = id;
  // 2001 also means the arrow, and CU_RESET records it as 0, which is what CU_GET then returns.
  if (id == 0 || id == 2001) return CU_RESET();
  ResHandle h = Get1Resource(FOURCC("CURS"), s16(id));
  // 68 bytes are 32 of image, 32 of mask and 4 of hot spot.
  if (!h || h->size < 68) {
    if (h) ReleaseResource(h);
    WM_SET_CURSOR(0);  // a missing cursor shows the arrow
    return;
  }
  u16 image[16], mask[16];
  for (int k = 0; k < 16; ++k) {
    // Rows are big-endian: the bytes 0x80, 0x01 become 0x8001.
    image[k] = u16(h->data[2 * k] << 8 | h->data[2 * k + 1]);
    mask[k] = u16(h->data[32 + 2 * k] << 8 | h->data[33 + 2 * k]);
  }
  const Point hot{s16(h->data[64] << 8 | h->data[65]), s16(h->data[66] << 8 | h->data[67])};
  ReleaseResource(h);
  WM_SET_CURSOR_IMAGE(s16(id), image, mask, hot);
  WM_SET_CURSOR(s16(id));
}

void CU_BUTTON_STATE() {}

// ---- installation ----------------------------------------------------------------------------

namespace {

// The bar at start: loaded, installed, and named after the program on the user's desktop.
void load_menu_bar(s16 id) {
  QX_MENUBAR *bar = QX_MENU_LOAD_MENUBAR(id);
  if (!bar) return;
  QX_MENU_SET_MENUBAR(bar);
  WM_SET_PROGRAM_NAME(cp1252::to_utf8(ap.programName));
}

u32 menu_select(Point where) {
  const u32 choice = MN_SELECT(where);
  keys_held_at_choice();
  return choice;
}
bool is_shortcut(u16 key, s16 *menu, s16 *item) { return QX_MENU_IS_SHORTCUT(key, 1, 0, menu, item); }
void hilite_menu(s16 menu) { MN_HILITE_TITLE(menu); }

// The command value the application hears with a choice: the item's free value.
s32 menu_command(s16 menu, s16 item) {
  // Stays 0 when the menu or item is not found.
  u32 value = 0;
  QX_MENU_GET_PROPERTY(QX_MENU_GET_REF(menu), u16(item), 1, &value);
  return s32(value);
}

}  // namespace

void QX_MENU_INSTALL(QX_GUI_PROCS *p, QX_MAC_SEAMS *s) {
  // Only empty slots are filled, so a procedure installed earlier wins. Either table may be null.
  if (p) {
    if (!p->loadMenuBar) p->loadMenuBar = load_menu_bar;
    if (!p->windowMenuSetUp) p->windowMenuSetUp = _QX_WIND_SETUP_WINDOWMENU;
    if (!p->windowMenuHit) p->windowMenuHit = _QX_WIND_HANDLE_WINDOWMENU;
    if (!p->menuCommand) p->menuCommand = menu_command;
  }
  if (!s) return;
  if (!s->MenuSelect) s->MenuSelect = menu_select;
  if (!s->MenuSelectFirst) s->MenuSelectFirst = MN_SELECT_FIRST_BY_KEYBOARD;
  if (!s->IsMenuShortcut) s->IsMenuShortcut = is_shortcut;
  if (!s->HiliteMenu) s->HiliteMenu = hilite_menu;
}

void _QX_MENU_RESET() {
  if (ap.menuBar) QX_MENU_KILL_MENUBAR(ap.menuBar);
  while (!gMENUS.empty()) QX_MENU_KILL(gMENUS.back());
  gHELPMENU = nullptr;
  gOLDCURS = 0xFFFF;
  MN_RESET();
}
