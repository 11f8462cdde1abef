// The menu stand-in: menus, the menu bar, drawing and tracking.
#include "menu.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "bytes.h"
#include "loop.h"
#include "res.h"
#include "text.h"
#include "wm.h"

// Keeps menus and their items in memory, draws the menu bar and popup menus, and tracks mouse and
// keys until an item is chosen or the menu closes. One list owns the live menus; the bar and the
// hierarchical list borrow pointers from it, and a menu reference is looked up in it before its
// fields are read. A tracking call builds a Session, opens a first menu and enters its event loop,
// whose mouse and key handlers move the lit item and open or close submenus. The result packs the
// menu ID above the item number, with 0 for no choice. Ending the session closes the windows and
// hands unrelated events back to the queue. The state is in globals without locks, so the calls
// belong on one thread.
struct MN_ITEM {
  std::string text;
  u8 key = 0;
  u16 mark = 0;
  u16 style = 0;
  bool enabled = true;
  bool checked = false;
  s16 submenu = 0;
};

struct MN_MENU {
  s16 id = 0;
  std::string title;
  bool enabled = true;
  std::vector<MN_ITEM> items;
};

namespace {

// Owns the menus: MN_NEW adds one and MN_DISPOSE deletes it. gBar and gList only borrow, so
// disposal must clear a menu out of both.
std::vector<MN_MENU *> gMenus;  // every live menu
std::vector<MN_MENU *> gBar;
std::vector<MN_MENU *> gList;   // the hierarchical menu list
s16 gHiliteTitle = 0;
// Seconds tracking waits without an event before it gives up; a timer firing does not restart the
// count.
double gTrackTimeout = 120;
MN_TRACK_PROC gTrackProc = nullptr;

constexpr s16 kTextSize = 9;
constexpr s16 kItemHeight = 16;
constexpr s16 kSeparatorHeight = 8;
constexpr s16 kTitleInset = 10;  // first title from the strip's left edge
constexpr s16 kTitlePad = 10;    // each side of a title
constexpr s16 kMarkWidth = 16;   // check mark column
constexpr s16 kClickSlop = 3;    // a release this near where a popup opened is a click, not a drag
constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kGrey{0x9999, 0x9999, 0x9999};
constexpr RGBColor kHilite{0x3333, 0x6666, 0xCCCC};

// Items count from 1, so 0 and numbers past the end give null. The pointer leads into the vector:
// do not keep it across an append or a delete.
MN_ITEM *item_of(MenuRef m, u16 item) {
  if (!MN_IS_MENU(m) || item < 1 || item > m->items.size()) return nullptr;
  return &m->items[item - 1];
}

// Judged by the text each time, so "-" and "-abc" both count and an empty text does not. Setting
// an item's text later does not touch its enabled flag, which is why choosable and first_enabled
// test for separators as well.
bool separator(const MN_ITEM &i) { return !i.text.empty() && i.text[0] == '-'; }

void use_menu_font() {
  TextFont(kTEXT_BUILTIN_NUMBER);
  TextSize(kTextSize);
  TextFace(0);
}

// The 255-byte cap is the one the drawing code uses, so a long text is measured over the same
// bytes that are drawn.
s16 width_of(const std::string &s) {
  return TextWidth(s.data(), 0, s16(std::min<size_t>(s.size(), 255)));
}

// Text widths need a port: the measures are taken in a scratch world of our own.
struct ScratchPort {
  CGrafPtr savePort;
  GDHandle saveDevice;
  GWorldPtr world = nullptr;
  ScratchPort() {
    GetGWorld(&savePort, &saveDevice);
    Rect r{0, 0, 1, 1};
    if (NewGWorld(&world, 32, &r, nullptr, nullptr, 0) == noErr) SetGWorld(world, nullptr);
    use_menu_font();
  }
  ~ScratchPort() {
    // The caller's port comes back before the world goes, so the current port is not left pointing
    // at a disposed world.
    SetGWorld(savePort, saveDevice);
    if (world) DisposeGWorld(world);
  }
};

std::string key_text(const MN_ITEM &i) { return i.key ? std::string("Ctrl+") + char(i.key) : std::string(); }

s16 item_height(const MN_ITEM &i) { return separator(i) ? kSeparatorHeight : kItemHeight; }

s16 popup_height(MenuRef m) {
  // The 4 is two pixels above the first item and two below the last. Two items around a separator
  // give 4 + 16 + 8 + 16 = 44.
  s16 h = 4;
  for (const MN_ITEM &i : m->items) h = s16(h + item_height(i));
  return h;
}

// Measures with the current port's font, so callers hold a ScratchPort. A text 70 wide with a key
// text 40 wide needs 16 + 70 + 12 + 56 = 154; narrow menus still get 60.
s16 popup_width_measured(MenuRef m) {
  s16 w = 60;
  for (const MN_ITEM &i : m->items) {
    s16 k = i.key ? s16(width_of(key_text(i)) + 16) : 0;
    s16 sub = i.submenu ? 16 : 0;
    w = std::max<s16>(w, s16(kMarkWidth + width_of(i.text) + 12 + std::max(k, sub)));
  }
  return w;
}

// The bar's title rectangles, strip-local.
std::vector<Rect> title_rects(const Rect &strip) {
  ScratchPort sp;
  std::vector<Rect> out;
  s16 h = s16(strip.left + kTitleInset);
  for (MN_MENU *m : gBar) {
    // Must advance exactly as MN_DRAW_BAR does, or clicks would land on the wrong title. With the
    // strip's left edge at 0, a title 30 wide spans 10 to 60 and the next one starts at 60.
    s16 w = s16(width_of(m->title) + 2 * kTitlePad);
    out.push_back(Rect{strip.top, h, strip.bottom, s16(h + w)});
    h = s16(h + w);
  }
  return out;
}

}  // namespace

// ---- menus and items ---------------------------------------------------------------------

MenuRef MN_NEW(s16 id, const std::string &title) {
  auto m = std::make_unique<MN_MENU>();
  m->id = id;
  m->title = title;
  // The unique_ptr still holds the menu here, so it is freed if the list cannot grow; after that
  // the list is the owner.
  gMenus.push_back(m.get());
  return m.release();
}

// The template: id, width, height, definition, filler (8 bytes), enable flags (u32), the
// title, then per item its text, icon, key, mark and style, and a closing zero byte.
MenuRef MN_GET_RESOURCE(s16 id) {
  ResHandle h = Get1Resource(FOURCC("MENU"), id);
  if (!h) return nullptr;
  bytes::Reader r(h->data, h->size);
  // The ID stored in the template is skipped with the rest: the menu gets the ID it was requested
  // by.
  r.skip(10);
  const u32 flags = r.u32_be();
  const u8 n = r.u8_();
  const u8 *title = r.take(n);
  MenuRef m = nullptr;
  if (r.ok() && title) {
    m = MN_NEW(id, std::string(reinterpret_cast<const char *>(title), n));
    // Bit 0 of the flags is the menu's own switch; bits 1 to 31 belong to the items of the same
    // number.
    m->enabled = flags & 1;
    for (u16 k = 1; r.has(1); ++k) {
      const u8 len = r.u8_();
      const u8 *text = len ? r.take(len) : nullptr;
      // A zero length leaves text null, so the closing zero byte ends the loop here. An item cut
      // short ends it too, and the items read before it stay.
      if (!text || !r.has(4)) break;
      MN_ITEM i;
      i.text.assign(reinterpret_cast<const char *>(text), len);
      r.u8_();  // icon
      i.key = r.u8_();
      i.mark = r.u8_();
      i.style = r.u8_();
      // Items from 32 on have no bit and start enabled; testing that first also keeps the shift
      // below the 32 bits of flags. With only bit 2 clear, item 2 alone starts disabled,
      // separators aside.
      i.enabled = k >= 32 || ((flags >> k) & 1);
      // With this key value the mark byte carries the submenu's ID. The key is cleared so that no
      // shortcut text is drawn or measured for the item.
      if (i.key == kMN_KEY_HIERARCHICAL) {
        i.submenu = s16(i.mark);
        i.key = 0;
      }
      if (separator(i)) i.enabled = false;
      m->items.push_back(std::move(i));
    }
  }
  // Title and item texts were copied into strings, so nothing in the menu points into the resource
  // any more.
  ReleaseResource(h);
  return m;
}

void MN_DISPOSE(MenuRef m) {
  // The pointer is only compared until it is found, so null or an already disposed menu is
  // ignored. Items elsewhere that name this menu's ID keep it; MN_FIND just stops finding this
  // menu.
  auto it = std::find(gMenus.begin(), gMenus.end(), m);
  if (it == gMenus.end()) return;
  gMenus.erase(it);
  std::erase(gBar, m);
  std::erase(gList, m);
  if (gHiliteTitle == m->id) gHiliteTitle = 0;
  delete m;
}

bool MN_IS_MENU(MenuRef m) { return m && std::find(gMenus.begin(), gMenus.end(), m) != gMenus.end(); }
s16 MN_ID(MenuRef m) { return MN_IS_MENU(m) ? m->id : 0; }
std::string MN_TITLE(MenuRef m) { return MN_IS_MENU(m) ? m->title : std::string(); }
void MN_SET_TITLE(MenuRef m, const std::string &title) {
  if (MN_IS_MENU(m)) m->title = title;
}
u16 MN_COUNT(MenuRef m) { return MN_IS_MENU(m) ? u16(m->items.size()) : 0; }

s16 MN_WIDTH(MenuRef m) {
  if (!MN_IS_MENU(m)) return 0;
  ScratchPort sp;
  return popup_width_measured(m);
}

void MN_APPEND(MenuRef m, const std::string &text) {
  if (!MN_IS_MENU(m)) return;
  MN_ITEM i;
  i.text = text;
  if (separator(i)) i.enabled = false;
  m->items.push_back(std::move(i));
}

void MN_DELETE_ITEM(MenuRef m, u16 item) {
  // The items behind it move up one place: after deleting item 2, the old item 3 answers to number
  // 2.
  if (item_of(m, item)) m->items.erase(m->items.begin() + (item - 1));
}

namespace {

// An item's member, or the member's zero when there is no such item; a change to no item is
// dropped.
template <class T>
T item_value(MenuRef m, u16 item, T MN_ITEM::*member) {
  const MN_ITEM *i = item_of(m, item);
  return i ? i->*member : T{};
}
template <class T, class V>
void set_item_value(MenuRef m, u16 item, T MN_ITEM::*member, V value) {
  if (MN_ITEM *i = item_of(m, item)) i->*member = value;
}

}  // namespace

std::string MN_ITEM_TEXT(MenuRef m, u16 item) { return item_value(m, item, &MN_ITEM::text); }
void MN_SET_ITEM_TEXT(MenuRef m, u16 item, const std::string &text) { set_item_value(m, item, &MN_ITEM::text, text); }
u8 MN_ITEM_KEY(MenuRef m, u16 item) { return item_value(m, item, &MN_ITEM::key); }
void MN_SET_ITEM_KEY(MenuRef m, u16 item, u8 key) { set_item_value(m, item, &MN_ITEM::key, key); }
u16 MN_ITEM_MARK(MenuRef m, u16 item) { return item_value(m, item, &MN_ITEM::mark); }
u16 MN_ITEM_STYLE(MenuRef m, u16 item) { return item_value(m, item, &MN_ITEM::style); }
void MN_SET_ITEM_STYLE(MenuRef m, u16 item, u16 style) { set_item_value(m, item, &MN_ITEM::style, style); }
bool MN_ITEM_ENABLED(MenuRef m, u16 item) {
  // Item 0 stands for the menu itself, here and in MN_SET_ITEM_ENABLED.
  if (item == 0) return MN_IS_MENU(m) && m->enabled;
  return item_value(m, item, &MN_ITEM::enabled);
}
void MN_SET_ITEM_ENABLED(MenuRef m, u16 item, bool enabled) {
  if (item == 0 && MN_IS_MENU(m)) m->enabled = enabled;
  // For item 0 this finds no item and changes nothing.
  set_item_value(m, item, &MN_ITEM::enabled, enabled);
}
bool MN_ITEM_CHECKED(MenuRef m, u16 item) { return item_value(m, item, &MN_ITEM::checked); }
void MN_SET_ITEM_CHECKED(MenuRef m, u16 item, bool checked) { set_item_value(m, item, &MN_ITEM::checked, checked); }
s16 MN_ITEM_SUBMENU(MenuRef m, u16 item) { return item_value(m, item, &MN_ITEM::submenu); }
void MN_SET_ITEM_SUBMENU(MenuRef m, u16 item, s16 submenuId) {
  set_item_value(m, item, &MN_ITEM::submenu, submenuId);
}

// A menu enters the list once however often it is inserted. MN_REMOVE only takes it off the list;
// the menu stays alive.
void MN_INSERT(MenuRef m) {
  if (MN_IS_MENU(m) && std::find(gList.begin(), gList.end(), m) == gList.end()) gList.push_back(m);
}
void MN_REMOVE(MenuRef m) { std::erase(gList, m); }

// The bar is searched first, so its menu wins when IDs are equal. A menu in neither list is not
// found, so a submenu must be inserted before its parent item can open it.
MenuRef MN_FIND(s16 id) {
  for (MN_MENU *m : gBar)
    if (m->id == id) return m;
  for (MN_MENU *m : gList)
    if (m->id == id) return m;
  return nullptr;
}

void MN_SET_BAR(const std::vector<MenuRef> &menus) {
  gBar.clear();
  // Null and disposed references are left out, so the bar can end up shorter than the vector
  // passed in.
  for (MenuRef m : menus)
    if (MN_IS_MENU(m)) gBar.push_back(m);
  WM_SET_MENU_BAR_PROC(MN_DRAW_BAR);
}
std::vector<MenuRef> MN_BAR() { return gBar; }

void MN_HILITE_TITLE(s16 id) {
  if (gHiliteTitle == id) return;
  gHiliteTitle = id;
  WM_SET_MENU_BAR_PROC(MN_DRAW_BAR);  // repaints the strips
}

void MN_RESET() {
  while (!gMenus.empty()) MN_DISPOSE(gMenus.back());
  gBar.clear();
  gList.clear();
  gHiliteTitle = 0;
  gTrackProc = nullptr;
  gTrackTimeout = 120;
}

void MN_SET_TRACK_TIMEOUT(double seconds) { gTrackTimeout = seconds; }
void MN_SET_TRACK_PROC(MN_TRACK_PROC proc) { gTrackProc = proc; }

// ---- drawing -----------------------------------------------------------------------------

void MN_DRAW_BAR(GrafPtr port, const Rect *strip) {
  if (!port || !strip) return;
  CGrafPtr savePort;
  GDHandle saveDevice;
  GetGWorld(&savePort, &saveDevice);
  SetGWorld(port, nullptr);
  use_menu_font();
  s16 h = s16(strip->left + kTitleInset);
  FontInfo fi;
  GetFontInfo(&fi);
  // Centres the text height in the strip: for a strip from 0 to 20 with ascent 9 and descent 3 the
  // baseline is (20 + 9 - 3) / 2 = 13, leaving 4 pixels above and below.
  const s16 base = s16((strip->top + strip->bottom + fi.ascent - fi.descent) / 2);
  for (MN_MENU *m : gBar) {
    s16 w = s16(width_of(m->title) + 2 * kTitlePad);
    // One row short of the strip, so a lit title does not paint over its bottom row.
    Rect t{strip->top, h, s16(strip->bottom - 1), s16(h + w)};
    const bool lit = m->id == gHiliteTitle;
    if (lit) {
      RGBForeColor(&kHilite);
      PaintRect(&t);
    }
    RGBForeColor(lit ? &kWhite : m->enabled ? &kBlack : &kGrey);
    MoveTo(s16(h + kTitlePad), base);
    DrawText(m->title.data(), 0, s16(std::min<size_t>(m->title.size(), 255)));
    h = s16(h + w);
  }
  SetGWorld(savePort, saveDevice);
}

bool MN_BAR_TITLE_AT(Point where, s16 *menuId) {
  Rect strip;
  if (!WM_MENU_BAR_STRIP_AT(where, &strip)) return false;
  // Only the horizontal position is compared below, since the strip lookup has already placed the
  // point. The right edge is exclusive, so a point on a shared edge belongs to the title on the
  // right.
  std::vector<Rect> rects = title_rects(strip);
  for (size_t k = 0; k < rects.size(); ++k)
    if (where.h >= rects[k].left && where.h < rects[k].right) {
      if (menuId) *menuId = gBar[k]->id;
      return true;
    }
  return false;
}

namespace {

// One open menu: its window (global content rectangle) and the lit item.
struct Open {
  MenuRef menu;
  WindowRef window;
  Rect rect;
  // Counts from 1, with 0 for none. It may be a separator or a disabled item under the pointer, so
  // drawing and choosing check the item again.
  u16 lit;
};

void draw_popup(const Open &o) {
  if (!o.window) return;  // no window could be made: the menu tracks unseen
  CGrafPtr savePort;
  GDHandle saveDevice;
  GetGWorld(&savePort, &saveDevice);
  SetGWorld(WM_GET_PORT(o.window), nullptr);
  use_menu_font();
  Rect all{0, 0, s16(o.rect.bottom - o.rect.top), s16(o.rect.right - o.rect.left)};
  RGBForeColor(&kWhite);
  PaintRect(&all);
  FontInfo fi;
  GetFontInfo(&fi);
  // The rows start 2 pixels down and advance by item_height, and item_at walks them the same way;
  // change both together.
  s16 v = 2;
  for (u16 k = 1; k <= o.menu->items.size(); ++k) {
    const MN_ITEM &i = o.menu->items[k - 1];
    const s16 h = item_height(i);
    if (separator(i)) {
      RGBForeColor(&kGrey);
      MoveTo(4, s16(v + h / 2));
      LineTo(s16(all.right - 5), s16(v + h / 2));
    } else {
      const bool lit = k == o.lit && i.enabled;
      if (lit) {
        Rect r{v, 1, s16(v + h), s16(all.right - 1)};
        RGBForeColor(&kHilite);
        PaintRect(&r);
      }
      RGBForeColor(lit ? &kWhite : i.enabled && o.menu->enabled ? &kBlack : &kGrey);
      const s16 base = s16(v + (h + fi.ascent - fi.descent) / 2);
      TextFace(s16(i.style & (kMN_STYLE_BOLD | kMN_STYLE_ITALIC | kMN_STYLE_UNDERLINE)));
      if (i.checked) {
        MoveTo(4, base);
        DrawText("x", 0, 1);
      }
      MoveTo(kMarkWidth, base);
      DrawText(i.text.data(), 0, s16(std::min<size_t>(i.text.size(), 255)));
      // Back to plain before the key text or arrow, because its width was measured plain when the
      // menu was sized.
      TextFace(0);
      std::string right = i.submenu ? std::string(">") : key_text(i);
      if (!right.empty()) {
        MoveTo(s16(all.right - 8 - width_of(right)), base);
        DrawText(right.data(), 0, s16(right.size()));
      }
    }
    v = s16(v + h);
  }
  RGBForeColor(&kBlack);
  FrameRect(&all);
  SetGWorld(savePort, saveDevice);
  WM_FLUSH(o.window);
}

// The item at a global point of an open menu, 0 for none.
u16 item_at(const Open &o, Point p) {
  if (p.v < o.rect.top || p.v >= o.rect.bottom || p.h < o.rect.left || p.h >= o.rect.right) return 0;
  // With the top at 100 and heights 16, 8 and 16, item 1 covers 102 to 117, the separator 118 to
  // 125 and item 3 126 to 141. The padding rows above and below give 0.
  s16 v = s16(o.rect.top + 2);
  for (u16 k = 1; k <= o.menu->items.size(); ++k) {
    const s16 h = item_height(o.menu->items[k - 1]);
    if (p.v >= v && p.v < v + h) return k;
    v = s16(v + h);
  }
  return 0;
}

bool inside(const Open &o, Point p) {
  return p.v >= o.rect.top && p.v < o.rect.bottom && p.h >= o.rect.left && p.h < o.rect.right;
}

// An item that leads to a submenu is no choice itself, and a disabled menu makes all its items
// unchoosable.
bool choosable(MenuRef m, u16 item) {
  const MN_ITEM *i = item_of(m, item);
  return i && m->enabled && i->enabled && !separator(*i) && !i->submenu;
}

// Opens a menu's window with its top-left corner at (top, left), kept on the main screen.
Open open_menu(MenuRef m, s16 top, s16 left) {
  ScratchPort sp;
  const s16 w = popup_width_measured(m), h = popup_height(m);
  Rect screen;
  WM_GET_SCREEN_AVAILABLE(0, &screen);
  // A menu 200 wide asked for at 700 on a screen ending at 800 moves to 600. One wider than the
  // screen starts at its left edge.
  if (left + w > screen.right) left = s16(std::max<s16>(screen.left, s16(screen.right - w)));
  if (top + h > screen.bottom) top = s16(std::max<s16>(screen.top, s16(screen.bottom - h)));
  Rect r{top, left, s16(top + h), s16(left + w)};
  Open o{m, WM_NEW_WINDOW(kWM_FRAME_POPUP, kWM_ATTR_NO_SHADOW, &r), r, 0};
  if (o.window) {
    WM_SHOW(o.window);
    WM_BRING_TO_FRONT(o.window);
    draw_popup(o);
  }
  return o;
}

// The tracking of one session: the open menus, deepest last.
class Session {
 public:
  Session(bool fromBar, Rect strip) : fromBar_(fromBar), strip_(strip) {}
  ~Session() {
    // The windows must close before the filter below, which recognises their update events by the
    // window no longer existing.
    close_from(0);
    if (fromBar_) MN_HILITE_TITLE(0);
    // The updates of the menus' own windows, gone now, are dropped; the rest go back before
    // whatever came after the session.
    std::erase_if(kept_, [](const LOOP_EVENT &e) {
      return e.eventClass == kLOOP_CLASS_WIND && e.kind == kLOOP_WIND_UPDATE &&
             !WM_IS_WINDOW(static_cast<WindowRef>(e.window));
    });
    LOOP_PUT_BACK(kept_);
  }
  void open_bar_menu(size_t index) {
    close_from(0);
    std::vector<Rect> rects = title_rects(strip_);
    // With an index past the bar no menu is open, and run then returns 0.
    if (index >= gBar.size()) return;
    barIndex_ = index;
    MN_HILITE_TITLE(gBar[index]->id);
    open_.push_back(open_menu(gBar[index], strip_.bottom, rects[index].left));
  }
  void open_popup(MenuRef m, Point where, u16 selected, const Point *press) {
    s16 top = where.v;
    if (selected && selected <= m->items.size()) {
      // Moves the menu up so that the selected item's middle meets the point. For v 200 and item 3
      // below two 16-pixel items, top is 200 - 32 - 2 - 8 = 158 and the item covers 192 to 207,
      // unless open_menu shifts it to fit the screen.
      for (u16 k = 1; k < selected; ++k) top = s16(top - item_height(m->items[k - 1]));
      top = s16(top - 2 - kItemHeight / 2);
    }
    open_.push_back(open_menu(m, top, where.h));
    // Set directly and not through light, so a selected item with a submenu does not open it
    // straight away.
    open_.back().lit = selected;
    opened_ = press ? *press : where;
    draw_popup(open_.back());
  }
  u32 run(bool buttonDown, bool keyboard) {
    // With no button held there is no release to wait for, so the menu starts out staying open.
    sticky_ = !buttonDown;
    if (keyboard && !open_.empty()) light(open_.size() - 1, first_enabled(open_.back().menu, 0, 1));
    step();
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      double left = gTrackTimeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
      if (left <= 0 || open_.empty()) return 0;
      LOOP_EVENT e;
      s32 r = LOOP_RECEIVE_NEXT_EVENT(left, &e);
      if (r == kLOOP_TIMED_OUT) return 0;
      // A timer ran inside the wait. The loop goes round without resetting last, so repeating
      // timers cannot keep an idle menu open.
      if (r != kLOOP_OK) continue;
      last = std::chrono::steady_clock::now();
      u32 choice = 0;
      bool done = false;
      if (e.eventClass == kLOOP_CLASS_MOUS && (e.has & kLOOP_HAS_WHERE) &&
          (e.kind == kLOOP_MOUS_DOWN || e.kind == kLOOP_MOUS_UP || e.kind == 5 || e.kind == 6))
        done = mouse(e, &choice);
      else if (e.eventClass == kLOOP_CLASS_KEYB && e.kind != kLOOP_KEYB_UP && e.kind != kLOOP_KEYB_MODIFIERS)
        done = key(e, &choice);
      else if (e.eventClass == kLOOP_CLASS_APPL && (e.kind == kLOOP_APPL_QUIT || e.kind == kLOOP_APPL_DEACTIVATED)) {
        // Kept as well as obeyed: the event goes back to the queue, so the main loop still sees
        // the quit or deactivation once the menus are gone.
        kept_.push_back(e);
        return 0;
      } else if (e.eventClass != kLOOP_CLASS_KEYB && e.eventClass != kLOOP_CLASS_MOUS) {
        // Events of other classes wait for the end of the session. Key-ups, modifier changes and
        // mouse events the tracking does not use are dropped.
        kept_.push_back(std::move(e));
      }
      if (done) return choice;
      step();
    }
  }

 private:
  void step() {
    // Runs before the first event and after each one that does not end the tracking, with the
    // deepest open menu and its lit item, which may be 0.
    if (gTrackProc && !open_.empty()) gTrackProc(open_.back().menu, open_.back().lit);
  }
  void close_from(size_t depth) {
    while (open_.size() > depth) {
      if (open_.back().window) WM_DISPOSE_WINDOW(open_.back().window);
      open_.pop_back();
    }
  }
  void light(size_t depth, u16 item) {
    // A reference into open_: do not use it after the push_back below, which may move the
    // elements.
    Open &o = open_[depth];
    if (o.lit != item) {
      o.lit = item;
      draw_popup(o);
    }
    // A lit hierarchical item shows its submenu beside it.
    const s16 sub = MN_ITEM_SUBMENU(o.menu, item);
    MenuRef subMenu = sub && MN_ITEM_ENABLED(o.menu, item) ? MN_FIND(sub) : nullptr;
    // The right submenu is already open, so it and anything opened from it stay. Without this,
    // each pointer move along the parent item would close and reopen it.
    if (open_.size() > depth + 1 && open_[depth + 1].menu == subMenu) return;
    close_from(depth + 1);
    if (!subMenu) return;
    s16 v = s16(o.rect.top + 2);
    for (u16 k = 1; k < item; ++k) v = s16(v + item_height(o.menu->items[k - 1]));
    // Two pixels up cancels the submenu's top padding, so its first row lines up with the parent
    // item. For a parent at 100 and item 2 below a 16-pixel item, v is 118, the submenu's top 116
    // and its first row 118.
    open_.push_back(open_menu(subMenu, s16(v - 2), s16(o.rect.right - 2)));
  }
  static u16 first_enabled(MenuRef m, u16 from, int dir) {
    const int n = int(m->items.size());
    for (int k = 1; k <= n; ++k) {
      // Steps around the menu in either direction; the second modulo is needed because % keeps a
      // negative sign. Of 4 items, going back from 1 gives -1, then 3, so item 4. The last step
      // returns to the starting item, so a lone enabled item stays lit.
      int i = ((int(from) - 1 + dir * k) % n + n) % n + 1;
      const MN_ITEM &it = m->items[size_t(i - 1)];
      if (it.enabled && !separator(it)) return u16(i);
    }
    return 0;
  }
  u32 chosen(size_t depth) const {
    const Open &o = open_[depth];
    // Menu 128 with item 3 gives 0x00800003.
    return choosable(o.menu, o.lit) ? (u32(u16(o.menu->id)) << 16) | o.lit : 0;
  }
  // Dragging or clicking: a press and release over an item chooses it; a release on the title,
  // or where a popup opened before the pointer moved, leaves the menu open (sticky) until the
  // next click, which chooses or, outside, cancels.
  bool mouse(const LOOP_EVENT &e, u32 *choice) {
    const Point p = e.where;
    int depth = -1;  // the deepest open menu under the point
    for (int k = int(open_.size()) - 1; k >= 0 && depth < 0; --k)
      if (inside(open_[size_t(k)], p)) depth = k;
    // Once set it stays set, so returning to the press point does not turn a drag into a click.
    // For the bar's menus opened_ lies far off any ordinary position, so the first mouse event
    // sets it.
    far_ = far_ || std::abs(p.v - opened_.v) > kClickSlop || std::abs(p.h - opened_.h) > kClickSlop;
    if (depth >= 0) {
      entered_ = true;
      light(size_t(depth), item_at(open_[size_t(depth)], p));
    } else if (!open_.empty() && open_.back().lit && !MN_ITEM_SUBMENU(open_.back().menu, open_.back().lit)) {
      light(open_.size() - 1, 0);
    }
    s16 title = 0;
    const bool onTitle = fromBar_ && depth < 0 && in_strip(p) && MN_BAR_TITLE_AT(p, &title);
    const size_t index = onTitle ? index_of(title) : gBar.size();
    // Must be worked out before open_bar_menu changes barIndex_; otherwise the press that switches
    // to another title would count as a second click and close it.
    const bool sameTitle = onTitle && index == barIndex_ && !open_.empty();
    if (onTitle && !sameTitle) open_bar_menu(index);
    if (e.kind == kLOOP_MOUS_DOWN) {
      // A press inside a menu decides nothing; its release chooses.
      if (depth >= 0) return false;
      if (onTitle) return sameTitle && sticky_;  // a second click on the open title closes it
      return true;                               // a click outside cancels
    }
    if (e.kind != kLOOP_MOUS_UP) return false;
    if (depth >= 0) {
      // A click: the popup that opened under the pointer must not close on its release.
      if (!sticky_ && !far_) {
        sticky_ = true;
        return false;
      }
      *choice = chosen(size_t(depth));
      // Over a disabled item, a separator or a submenu's parent there is no choice: a drag ends
      // there with 0, while a menu that stays open goes on.
      return *choice != 0 || !sticky_;
    }
    // The press before this release has already been acted on, by cancelling or by switching
    // titles.
    if (sticky_) return false;
    if (onTitle || !entered_) {
      sticky_ = true;
      return false;
    }
    // The pointer had been in a menu and was let go outside: the drag ends without a choice.
    return true;
  }
  // The keys act on the deepest menu with a lit item: a submenu that only opened beside its
  // lit item takes the keys once right enters it.
  size_t key_depth() const {
    size_t d = 0;
    for (size_t k = 0; k < open_.size(); ++k)
      if (open_[k].lit) d = k;
    return d;
  }
  bool key(const LOOP_EVENT &e, u32 *choice) {
    if (open_.empty()) return true;
    const size_t d = key_depth();
    const s16 sub = MN_ITEM_SUBMENU(open_[d].menu, open_[d].lit);
    switch (e.charCode) {
      case 27:
        return true;
      case 13:
      case 3:
        *choice = chosen(d);
        // On an item with a submenu the menus stay open; on anything else the tracking ends, with
        // 0 if the item cannot be chosen.
        return *choice != 0 || !sub;
      case 30:
      case 31:
        light(d, first_enabled(open_[d].menu, open_[d].lit, e.charCode == 31 ? 1 : -1));
        return false;
      case 29:
        // light has already opened the submenu beside its item, so entering it only means lighting
        // its first enabled item.
        if (sub && open_.size() > d + 1) {
          light(d + 1, first_enabled(open_[d + 1].menu, 0, 1));
        } else if (fromBar_ && !gBar.empty()) {
          open_bar_menu((barIndex_ + 1) % gBar.size());
          if (!open_.empty()) light(0, first_enabled(open_[0].menu, 0, 1));
        }
        return false;
      case 28:
        if (d > 0) {
          // The parent's item is still lit, so the next key acts on the parent menu.
          close_from(d);
        } else if (fromBar_ && !gBar.empty()) {
          // Adding the size first keeps the unsigned index from dropping below zero: with 3 menus,
          // 0 goes to (0 + 3 - 1) % 3 = 2.
          open_bar_menu((barIndex_ + gBar.size() - 1) % gBar.size());
          if (!open_.empty()) light(0, first_enabled(open_[0].menu, 0, 1));
        }
        return false;
      default:
        return false;
    }
  }
  bool in_strip(Point p) const {
    Rect s;
    return WM_MENU_BAR_STRIP_AT(p, &s);
  }
  static size_t index_of(s16 id) {
    for (size_t k = 0; k < gBar.size(); ++k)
      if (gBar[k]->id == id) return k;
    return gBar.size();
  }

  bool fromBar_;
  Rect strip_;
  // Matches no title until open_bar_menu sets it.
  size_t barIndex_ = size_t(-1);
  std::vector<Open> open_;
  // In order of arrival, which the destructor keeps when it puts them back.
  std::vector<LOOP_EVENT> kept_;
  // entered_ is not cleared when another title's menu opens, so after one visit to a menu, a
  // release off the menus and titles cancels a drag.
  bool sticky_ = false, entered_ = false;
  bool far_ = false;              // the pointer went farther than a click from opened_
  Point opened_{-32768, -32768};  // where a popup opened, or its press; none for the bar's menus
};

}  // namespace

u32 MN_SELECT(Point where) {
  Rect strip;
  s16 id = 0;
  if (!WM_MENU_BAR_STRIP_AT(where, &strip) || !MN_BAR_TITLE_AT(where, &id)) return 0;
  // A local object on purpose: its destructor closes the menus, unlights the title and puts the
  // events back after run has its result.
  Session s(true, strip);
  for (size_t k = 0; k < gBar.size(); ++k)
    if (gBar[k]->id == id) s.open_bar_menu(k);
  return s.run(true, false);  // it opens on a press: the release comes to the tracking
}

u32 MN_SELECT_FIRST_BY_KEYBOARD() {
  if (gBar.empty()) return 0;
  Rect strip;
  if (!WM_MENU_BAR_STRIP_AT(Point{-32768, -32768}, &strip)) return 0;
  Session s(true, strip);
  s.open_bar_menu(0);
  // No button is held, so the menu stays open, and its first enabled item is lit for the keys to
  // start from.
  return s.run(false, true);
}

u32 MN_POPUP(MenuRef m, Point where, u16 selectedItem, const Point *press) {
  // The menu itself need not be on the bar or in the hierarchical list; only its submenus are
  // looked up there.
  if (!MN_IS_MENU(m) || m->items.empty()) return 0;
  Session s(false, Rect{0, 0, 0, 0});
  s.open_popup(m, where, selectedItem, press);
  return s.run(true, false);
}
