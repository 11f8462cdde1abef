// The Window menu (floating windows, then documents) and the arrangement of document windows.
#include "qx_wind_menu.h"

#include <cmath>

#include "pstr.h"
#include "qx_core.h"
#include "qx_menus.h"
#include "qx_view.h"
#include "qx_view_layer.h"
#include "qx_wind.h"
#include "qx_wind_internal.h"

// Builds the Window menu from the window list, then acts on a choice made in it or in the
// arrangement submenu. Setup walks the list twice, floating windows first and documents second,
// and records each listed window with its item number in gWNDMENTAB. Choosing, cascading, tiling
// and stepping read that table and not the window list, so a setup has to come first and unlisted
// windows are left alone. The table holds plain pointers, so its readers ask QX_WIND_EXISTS before
// they look inside a window.
std::vector<QX_WNDMENU_ENTRY> gWNDMENTAB;
u8 gWINDLISTTOOLS = 0;

namespace {

constexpr u32 kFloatingKinds = 0x1E08;  // palette, toolbars, front-most, background

// Gives 0 for a null window or a window without a view, so every test of a kind bit fails for it
// and callers need no null check of their own.
u32 kind_of(const QX_WINDOW *w) { return w && w->view ? w->view->kind : 0; }
bool is_document(const QX_WINDOW *w) { return kind_of(w) & kQX_VIEW_KIND_DOCUMENT; }
bool visible(const QX_WINDOW *w) { return w && QX_VIEW_IS_VISIBLE(w->view); }

QX_BEHAVIOR *behavior() { return QX_CORE_GET_BEHAVIOR(); }

// The item text of a window, or false when it is not listed.
bool label_of(const QX_WINDOW *w, bool option, std::string *out) {
  if (qx_wind::is_page(w) || (kind_of(w) & kQX_VIEW_KIND_DIALOG) || !w->view) return false;
  const std::string name = pstr::text(w->menuName), title = pstr::text(w->view->title);
  // A leading hyphen in the menu name hides the window unless Option is held, and then the title
  // is shown instead of the name. A window named "-Log" with the title "Messages" is therefore
  // listed as "Messages", and only with Option.
  const bool hyphen = !name.empty() && name[0] == '-';
  if (hyphen && !option) return false;
  if (name.empty() && title.empty()) return false;
  *out = name.empty() || hyphen ? title : name;
  // Catches a hyphen window without a title, which passes the test above but has no text to show.
  return !out->empty();
}

void append(QX_MENU *m, const std::string &text) {
  Str255 t;
  pstr::set(t, text);
  QX_MENU_APPEND_ITEM(m, t, 0, 0);
}

// Appends the windows one test picks, each after a separator when it is the first.
template <typename Pick, typename Mark>
u16 list_windows(QX_MENU *m, bool option, bool separator, Pick pick, Mark mark) {
  u16 listed = 0;
  for (QX_WINDOW *w = gWINDLIST; w; w = qx_wind::next_window(w)) {
    std::string text;
    if (!pick(w) || !label_of(w, option, &text)) continue;
    // The separator waits for the first window that passes both tests, so a group without windows
    // leaves no stray line.
    if (listed == 0 && separator) append(m, "-");
    append(m, text);
    // The number is taken after the append because separators count as items too. When item 1 and
    // a separator come first, the first window gets item 3.
    const s16 item = s16(QX_MENU_COUNT_ITEMS(m));
    if (visible(w)) QX_MENU_SET_ITEM_CHECK(m, item, 1);
    mark(w, item, listed);
    gWNDMENTAB.push_back({.window = w, .item = u16(item)});
    ++listed;
  }
  return listed;
}

void mark_arrangement() {
  QX_MENU *sub = QX_MENU_GET_REF(kQX_MENU_ID_WINDOW_ARRANGE);
  QX_BEHAVIOR *b = behavior();
  if (!sub || !b) return;
  // All four checks are cleared first, so a changed arrangement never leaves two marked; a stored
  // value outside 1 to 4 leaves none marked.
  for (s16 k = 1; k <= 4; ++k) QX_MENU_SET_ITEM_CHECK(sub, k, 0);
  if (b->windowArrangement >= 1 && b->windowArrangement <= 4) QX_MENU_SET_ITEM_CHECK(sub, s16(b->windowArrangement), 1);
  const bool fixed = b->windowOptions & kQX_BEHA_FIXED_POSITIONS;
  QX_MENU_SET_ITEM_CHECK(sub, 5, (b->windowOptions & kQX_BEHA_AUTO_ARRANGE) != 0);
  QX_MENU_SET_ITEM_CHECK(sub, 10, fixed);
  QX_MENU_SET_ITEM_ENABLE(sub, 11, fixed);
  QX_MENU_SET_ITEM_ENABLE(sub, 12, fixed);
}

// ---- arrangements ----------------------------------------------------------------------------

struct Area {
  s16 left, top, width, height;
};
Area area() {
  const Rect &a = ap.desktopRect;
  return {a.left, a.top, s16(a.right - a.left), s16(a.bottom - a.top)};
}

// The top window counts only if it is a document listed in the table; otherwise the result is null
// and callers go on without a front document.
QX_WINDOW *front_document() {
  QX_VIEW *top = QX_VIEW_GET_TOP_WINDOW();
  for (const QX_WNDMENU_ENTRY &e : gWNDMENTAB)
    if (QX_WIND_EXISTS(e.window) && e.window->view == top && is_document(e.window)) return e.window;
  return nullptr;
}

std::vector<QX_WINDOW *> eligible() {
  std::vector<QX_WINDOW *> out;
  for (const QX_WNDMENU_ENTRY &e : gWNDMENTAB) {
    QX_WINDOW *w = e.window;
    // The size hook is required because place calls it without a test. The result keeps menu
    // order, which decides who gets which tile.
    if (QX_WIND_EXISTS(w) && is_document(w) && (kind_of(w) & kQX_VIEW_KIND_GROW) && visible(w) && w->sizeHook)
      out.push_back(w);
  }
  return out;
}

// x and y are the corner of the outer frame, while width and height measure the content. With y
// 100 and a top frame of 20, the content starts at 120.
void place(QX_WINDOW *w, s16 x, s16 y, s16 width, s16 height) {
  QX_VIEW *v = w->view;
  QX_VIEW_SET_POS_EXTENDED(v, s16(x + v->frameLeft), s16(y + v->frameTop), 1);
  // Clamping comes before the unsigned conversion: a cell smaller than its frame could give -10,
  // which would turn into 65526.
  u16 pw = u16(std::max<s16>(0, width)), ph = u16(std::max<s16>(0, height));
  {
    const qx_wind::sizing_scope sizing(v, &pw, &ph);
    w->sizeHook(w, &pw, &ph);  // its answer is not used
  }
  // Takes the size asked for, not pw and ph, so a hook that changes them cannot pull the window
  // off its tile.
  QX_VIEW_SET_SIZE(v, std::max<s16>(0, width), std::max<s16>(0, height), 0);
  QX_VIEW_REFRESH(v);
}

// Each window's outer corner goes where the previous window's content began, so title bars stay in
// view. With frames of 4 left and 20 top, starting at 0,0, contents begin at 4,20, then 8,40.
// Sizes are not changed.
void cascade() {
  const Area a = area();
  s16 x = a.left, y = a.top;
  QX_WINDOW *front = front_document();
  for (const QX_WNDMENU_ENTRY &e : gWNDMENTAB) {
    QX_WINDOW *w = e.window;
    if (!QX_WIND_EXISTS(w) || !is_document(w) || !visible(w) || w == front) continue;
    QX_VIEW_SET_POS_EXTENDED(w->view, s16(x + w->view->frameLeft), s16(y + w->view->frameTop), 1);
    QX_WIND_SELECT(w);
    x = s16(x + w->view->frameLeft);
    y = s16(y + w->view->frameTop);
  }
  // The front document was left out of the loop and comes last, so it ends up selected and at the
  // end of the staircase.
  if (front) {
    QX_VIEW_SET_POS_EXTENDED(front->view, s16(x + front->view->frameLeft), s16(y + front->view->frameTop), 1);
    QX_WIND_SELECT(front);
  }
}

void tile(s16 item) {
  std::vector<QX_WINDOW *> ws = eligible();
  const s16 n = s16(ws.size());
  // Besides saving work, this keeps the divisions below from dividing by zero.
  if (n == 0) return;
  const Area a = area();
  const s16 screenWidth = ap.screenWidth;  // a grid row ends at the main screen's edge
  if (item == 2) {
    // Rows are the square root rounded up, and columns are the count divided by rows, rounded up.
    // Five windows give 3 rows and (5 + 3 - 1) / 3 = 2 columns.
    const s16 rows = s16(std::ceil(std::sqrt(double(n)))), columns = s16((n + rows - 1) / rows);
    const s16 cw = s16(a.width / columns), ch = s16(a.height / rows);
    s16 x = a.left, y = a.top;
    for (QX_WINDOW *w : ws) {
      const QX_VIEW *v = w->view;
      // The frame is taken off the cell because place expects a content size.
      place(w, x, y, s16(cw - v->frameLeft - v->frameRight), s16(ch - v->frameTop - v->frameBottom));
      x = s16(x + cw);
      if (x + cw > screenWidth) {
        y = s16(y + ch);
        x = 0;
      }
    }
  } else if (item == 3) {
    // Whole division leaves the remainder unused at the bottom: 700 for three windows gives 233
    // each and 1 over.
    const s16 rh = s16(a.height / n);
    s16 y = a.top;
    for (QX_WINDOW *w : ws) {
      const QX_VIEW *v = w->view;
      place(w, a.left, y, s16(a.width - v->frameLeft - v->frameRight), s16(rh - v->frameTop - v->frameBottom));
      y = s16(y + rh);
    }
  } else {
    const s16 cw = s16(a.width / n);
    s16 x = a.left;
    for (QX_WINDOW *w : ws) {
      const QX_VIEW *v = w->view;
      place(w, x, a.top, s16(cw - v->frameLeft - v->frameRight), s16(a.height - v->frameTop - v->frameBottom));
      x = s16(x + cw);
    }
  }
}

// Brings the first window found walking from the front document one way round the list.
void step_front(int dir) {
  QX_WINDOW *front = front_document();
  int at = -1;
  const int n = int(gWNDMENTAB.size());
  for (int k = 0; k < n; ++k)
    if (gWNDMENTAB[size_t(k)].window == front) at = k;
  if (!front || at < 0) return;
  for (int s = 1; s < n; ++s) {
    // Adding n before the second remainder keeps the index positive when walking back: from 0 with
    // n 4, one step gives -1, then 3. The loop stops before s reaches n, so the front entry is not
    // met again.
    const int k = ((at + dir * s) % n + n) % n;
    QX_WINDOW *w = gWNDMENTAB[size_t(k)].window;
    // Forwards, the entries after the front one need only be visible.
    const bool wrapped = dir > 0 ? k < at : k > at;
    if (QX_WIND_EXISTS(w) && visible(w) && (is_document(w) || (dir > 0 && !wrapped))) {
      QX_WIND_SELECT(w);
      return;
    }
  }
}

void toggle(u32 on, u32 off) {
  QX_BEHAVIOR *b = behavior();
  if (!b) return;
  b->windowOptions ^= on;
  // The other option is cleared only when this one has just been switched on, so the two exclude
  // each other, yet both may be off.
  if (b->windowOptions & on) b->windowOptions &= ~off;
}

void choose_window(u16 item) {
  for (const QX_WNDMENU_ENTRY &e : gWNDMENTAB) {
    if (e.item != item) continue;
    QX_WINDOW *w = e.window;
    if (!QX_WIND_EXISTS(w)) return;
    if (!visible(w))
      QX_WIND_SHOW(w);
    else if (kind_of(w) & (kQX_VIEW_KIND_TOOLBAR_TOP | kQX_VIEW_KIND_TOOLBAR_BOTTOM))
      QX_WIND_HIDE(w);
    else if (!QX_VIEW_IS_FRONT(w->view))
      QX_WIND_SELECT(w);
    else if (!(QX_CORE_GET_MODKEYS() & kQX_MOD_COMMAND))
      QX_WIND_HIDE(w);  // a window's own shortcut, pressed again and again, keeps it in front
    return;
  }
}

}  // namespace

void _QX_WIND_SETUP_WINDOWMENU() {
  QX_MENU *m = QX_MENU_GET_REF(kQX_MENU_ID_WINDOW);
  if (!m) return;
  // An exact comparison: Option together with another modifier does not reveal the hyphen windows.
  const bool option = QX_CORE_GET_MODKEYS() == kQX_MOD_OPTION;
  // The old item numbers die with the old items. Item 1 stays; deleting item 2 again and again
  // removes the rest, since later items move up.
  gWNDMENTAB.clear();
  while (QX_MENU_COUNT_ITEMS(m) > 1) QX_MENU_DELETE_ITEM(m, 2);
  QX_VIEW *topPalette = QX_VIEW_GET_TOP_PALETTE(), *topWindow = QX_VIEW_GET_TOP_WINDOW();
  list_windows(
      m, option, true, [](QX_WINDOW *w) { return (kind_of(w) & kFloatingKinds) != 0; },
      [&](QX_WINDOW *w, s16 item, u16) {
        if (visible(w) && w->view == topPalette) QX_MENU_SET_ITEM_STYLE(m, item, kMN_STYLE_UNDERLINE);
      });
  gWINDLISTTOOLS = 0;
  const u16 documents = list_windows(
      m, option, true, [](QX_WINDOW *w) { return is_document(w) && !(kind_of(w) & kFloatingKinds); },
      [&](QX_WINDOW *w, s16 item, u16 index) {
        if (w->view == topWindow) QX_MENU_SET_ITEM_STYLE(m, item, kMN_STYLE_UNDERLINE);
        // Only the first nine documents get a key: index 0 gives '1' and index 8 gives '9'.
        if (index < 9) QX_MENU_SET_ITEM_CMD(m, item, u16('1' + index));
      });
  if (documents) {
    gWINDLISTTOOLS = 1;
    mark_arrangement();
  }
  QX_MENU_SET_ITEM_ENABLE(m, 1, gWINDLISTTOOLS);
}

void _QX_WIND_HANDLE_WINDOWMENU(s16 menu, s16 item) {
  if (menu == kQX_MENU_ID_WINDOW) return choose_window(u16(item));
  // Submenu choices are dropped when the last setup listed no document. The item numbers below
  // must agree with those marked in mark_arrangement.
  if (menu != kQX_MENU_ID_WINDOW_ARRANGE || !gWINDLISTTOOLS) return;
  switch (item) {
    case 1:
      return cascade();
    case 2:
    case 3:
    case 4:
      return tile(item);
    case 5:
      return toggle(kQX_BEHA_AUTO_ARRANGE, kQX_BEHA_FIXED_POSITIONS);
    case 7:
      return step_front(-1);
    case 8:
      return step_front(1);
    case 10:
      return toggle(kQX_BEHA_FIXED_POSITIONS, kQX_BEHA_AUTO_ARRANGE);
    case 11:
      return QX_WIND_AUTOPOSI_RESTORE_ALL();
    case 12:
      return QX_WIND_AUTOPOSI_REMEMBER_ALL();
    default:
      return;
  }
}

void _QX_WIND_AUTO_ARRANGE(QX_WINDOW *window) {
  QX_BEHAVIOR *b = behavior();
  if (!b || !(b->windowOptions & kQX_BEHA_AUTO_ARRANGE) || !ap.running) return;
  if (!is_document(window) || !(kind_of(window) & kQX_VIEW_KIND_GROW)) return;
  if (b->windowArrangement < 1 || b->windowArrangement > 4) return;
  // An arrangement that shows or selects windows must not start another one.
  static bool arranging = false;
  if (arranging) return;
  arranging = true;
  // The table is rebuilt first because the handler works from it and from gWINDLISTTOOLS, and both
  // may predate the window that was just shown or hidden.
  _QX_WIND_SETUP_WINDOWMENU();
  _QX_WIND_HANDLE_WINDOWMENU(kQX_MENU_ID_WINDOW_ARRANGE, s16(b->windowArrangement));
  arranging = false;
}
