// Drag and drop and the clipboard: the target registry, the wire forms of files, drops from
// the desktop and their deliveries, and the clipboard over the platform's scrap.
#include "qx_drag.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "clock.h"
#include "file_url.h"
#include "fs.h"
#include "handles.h"
#include "mac_main.h"
#include "qx_core.h"
#include "qx_menus.h"
#include "qx_view_layer.h"
#include "qx_async.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_elems.h"
#include "qx_files.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_timer.h"
#include "qx_track.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "scrap.h"
#include "wm.h"

namespace {

std::vector<QX_DRAG_TARGET> gTargets;
Rect gDropRect{0, 0, 0, 0};
u32 gPending = 0;  // deliveries queued, not yet run
constexpr u32 kNoRow = 0xFFFFFFFFu;
constexpr s16 kCursorDragOutline = 2005, kCursorDrop = 2011, kCursorDropSwap = 2014, kCursorScrollUp = 2009,
              kCursorScrollDown = 2010;
constexpr double kScrollRestSeconds = 1.0 / 60;  // a resting mouse in a scroll zone goes on scrolling
constexpr double kTrackSeconds = 600;  // a drag whose release never comes ends as released here

// The program's own drag while it is tracked.
struct DragState {
  QX_ELEMENT *source = nullptr;
  QX_WINDOW *sourceWindow = nullptr;
  QX_ELEMENT *target = nullptr;
  QX_WINDOW *targetWindow = nullptr;
  QX_DRAG_FLAVOR *items = nullptr;
  u16 count = 0;
  u32 sourceRow = kNoRow, targetRow = kNoRow, dropRow = 0;
  s16 targetColumn = -1;
  bool selfDrop = false, singleRow = false, overRows = false, tracking = false;
  bool stepped = false, scrolling = false;  // a step ran at `last`; it scrolled a row view
  bool inside = false;  // over the program's windows
  Point local{0, 0}, last{0, 0};
  // The outline: its place at the start (global) and where it is drawn now, if anywhere.
  Rect outlineStart{0, 0, 0, 0};
  Point outlineFrom{0, 0};
  WindowRef outlineWindow = nullptr;
  Rect outlineDrawn{0, 0, 0, 0};  // local to outlineWindow
  // The blinking mark on the row under the mouse, and the hover timer of a row view target.
  N_ROWVIEW *markView = nullptr;
  u32 markRow = kNoRow;
  bool markShown = false, markPhase = true;
  u32 blinkDue = 0, hoverDue = 0;  // ticks
  bool hoverArmed = false, hoverTold = false;  // the hover timer runs; it went off since the last move
  bool offered = false;  // the items were offered to other programs once the drag left ours
  bool outside = false;  // over another program's window now (as far as the desktop is told)
};
DragState gDD;

constexpr u32 kHoverTicks = 120;     // a drag resting this long on a row view asks it to open up
constexpr u32 kBlinkRestartTicks = 5, kBlinkTicks = 10;
constexpr s16 kOutlineWidth = 40, kOutlineHeight = 10;  // the outline without a rectangle of its own

void (*gStepProbe)(void *) = nullptr;
void *gStepProbeData = nullptr;

bool dragging_off() {
  const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  return b && (b->windowOptions & kQX_BEHA_NO_DRAG);
}

bool option_held() { return (QX_CORE_GET_MODKEYS() & kQX_MOD_OPTION) != 0; }

constexpr u32 kFolderType = FOURCC("fold");
constexpr u32 kFolderCreator = FOURCC("MACS");

bool is_row_view(const QX_ELEMENT *e) { return e && e->kind == kQX_ELEM_KIND_ROW_VIEW; }

bool contains(const Rect &r, Point p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// Where an element takes drops: its bounds with its focus ring, a row view also 15 pixels
// above and below (its scroll zones).
Rect hot_area(const QX_ELEMENT *e) {
  Rect r = e->bounds;
  const Rect &f = e->focusRect;
  if (f.bottom > f.top && f.right > f.left) {
    r.top = std::min(r.top, f.top);
    r.left = std::min(r.left, f.left);
    r.bottom = std::max(r.bottom, f.bottom);
    r.right = std::max(r.right, f.right);
  }
  if (is_row_view(e)) {
    r.top = s16(r.top - 15);
    r.bottom = s16(r.bottom + 15);
  }
  return r;
}

void free_item_data(QX_DROP_ITEM &item) {
  if (!item.data) return;
  if (item.flags == kQX_DROP_DATA_HANDLE) DisposeHandle(static_cast<Handle>(item.data));
  else MEM_DISPOSE_PTR(&item.data);
  item.data = nullptr;
}

// A queued delivery names its target's window and element by what they were at the drop:
// either may be gone when it runs, and neither is read before it is found again.
struct Addressee {
  QX_WINDOW *window;
  QX_ELEMENT *element;
  u16 index;
};

// A queued delivery's timer has run: it is no longer pending, and it is heard only when it was
// not cancelled and its element still stands at its index in a live window.
bool arrives(s32 result, const Addressee &to) {
  if (gPending) --gPending;
  return result == 0 && QX_WIND_EXISTS(to.window) &&
         QX_ELEMENT_FIND_BY_INDEX(to.window->elements, to.index) == to.element;
}

void tell(const Addressee &to, s16 message, s16 value, void *data) {
  to.window->hook(to.window, message, value, s16(to.index), to.element, data, to.window->hookData);
}

struct Delivery {
  QX_DROP_ITEM *items;
  u16 count;
  Addressee to;
};

void deliver_drop(s32 result, void *user) {
  auto *d = static_cast<Delivery *>(user);
  if (arrives(result, d->to)) tell(d->to, kQX_WIND_MSG_DROP, s16(d->count), d->items);
  QX_DRAG_FREE_LIST(d->items, d->count);
  delete d;
}

// The views' windows under a platform window: a window and its pane pages share one view.
std::vector<QX_WINDOW *> windows_of(void *platformWindow) {
  std::vector<QX_WINDOW *> out;
  for (QX_WINDOW *w = gWINDLIST; w; w = reinterpret_cast<QX_WINDOW *>(w->links.next))
    if (w->view && w->view->window == platformWindow) out.push_back(w);
  return out;
}

void file_drop(void *platformWindow, Point global, const std::vector<std::string> &paths) {
  _QX_DRAG_DROP_PATHS(platformWindow, global, paths);
}

// While a modal dialog runs, the windows behind it take nothing, drops included.
bool behind_a_modal(void *platformWindow) {
  bool modal = false;
  for (QX_WINDOW *w = gWINDLIST; w; w = reinterpret_cast<QX_WINDOW *>(w->links.next)) {
    if (!(w->flags & kQX_WIND_FLAG_MODAL) || !w->view || !QX_VIEW_IS_VISIBLE(w->view)) continue;
    if (w->view->window == platformWindow) return false;
    modal = true;
  }
  return modal;
}

// The element that takes files at a global point of a platform window, with its window and the
// point in that window's coordinates; null where nothing does.
QX_ELEMENT *file_target_at(void *platformWindow, Point global, QX_WINDOW **window, Point *local) {
  static const u32 kFiles[] = {kQX_FLAVOR_HFS, kQX_FLAVOR_DIRECTORY};
  if (behind_a_modal(platformWindow)) return nullptr;
  for (QX_WINDOW *w : windows_of(platformWindow)) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    *local = Point{s16(global.v - top), s16(global.h - left)};
    if (QX_ELEMENT *target = _QX_DRAG_FIND_TARGET(w, *local, kFiles, 2)) {
      *window = w;
      return target;
    }
  }
  return nullptr;
}

bool file_drop_test(void *platformWindow, Point global) {
  QX_WINDOW *w = nullptr;
  Point local{0, 0};
  return file_target_at(platformWindow, global, &w, &local) != nullptr;
}

// ---- the program's own drag ----------------------------------------------------------------

bool carries(u32 flavor) {
  if (flavor == kQX_FLAVOR_ANY) return true;
  for (u16 k = 0; k < gDD.count; ++k)
    if (gDD.items[k].data && (gDD.items[k].flavor == flavor ||
                              (flavor == kQX_FLAVOR_HFS && gDD.items[k].flavor == kQX_FLAVOR_DIRECTORY)))
      return true;
  return false;
}

// The outgoing item of a flavour that has data, or null.
const QX_DRAG_FLAVOR *carried(u32 flavor) {
  for (u16 k = 0; k < gDD.count; ++k)
    if (gDD.items[k].flavor == flavor && gDD.items[k].data) return &gDD.items[k];
  return nullptr;
}

void lose_target() {
  if (!gDD.target) return;
  if (QX_WIND_EXISTS(gDD.targetWindow)) {
    gDD.target->flags &= ~u32(kQX_ELEM_FLAG_QUIET_FOCUS);
    QX_WIND_SETFOCUS(nullptr, 0);
  }
  gDD.target = nullptr;
  gDD.targetWindow = nullptr;
  CU_SET(kCursorDragOutline);
}

// ---- feedback: the outline, the row mark, the hover and the program's windows told ---------

// Inverts a one-pixel frame: drawn twice at one place it is gone again.
void invert_frame(WindowRef w, const Rect &r) {
  CGrafPtr port = WM_GET_PORT(w);
  if (!port || r.bottom <= r.top || r.right <= r.left) return;
  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(port, nullptr);
  const Rect edges[] = {{r.top, r.left, s16(r.top + 1), r.right},
                        {s16(r.bottom - 1), r.left, r.bottom, r.right},
                        {s16(r.top + 1), r.left, s16(r.bottom - 1), s16(r.left + 1)},
                        {s16(r.top + 1), s16(r.right - 1), s16(r.bottom - 1), r.right}};
  for (const Rect &e : edges)
    if (e.bottom > e.top && e.right > e.left) InvertRect(&e);
  SetGWorld(savedPort, savedDevice);
  WM_FLUSH(w);
}

void erase_outline() {
  if (gDD.outlineWindow && WM_IS_WINDOW(gDD.outlineWindow)) invert_frame(gDD.outlineWindow, gDD.outlineDrawn);
  gDD.outlineWindow = nullptr;
}

// The outline follows the mouse; it shows only over one of the program's windows.
void draw_outline(Point global) {
  WindowRef w = nullptr;
  if (WM_FIND_WINDOW(global, &w) != kWM_IN_CONTENT || !w) return;
  Rect content;
  WM_GET_CONTENT_RECT(w, &content);
  const s16 dh = s16(global.h - gDD.outlineFrom.h - content.left), dv = s16(global.v - gDD.outlineFrom.v - content.top);
  const Rect &r = gDD.outlineStart;
  gDD.outlineDrawn = Rect{s16(r.top + dv), s16(r.left + dh), s16(r.bottom + dv), s16(r.right + dh)};
  gDD.outlineWindow = w;
  invert_frame(w, gDD.outlineDrawn);
}

void unmark_row() {
  if (gDD.markView && gDD.markShown && QX_WIND_WIDGET()->rowViewMarkRow)
    QX_WIND_WIDGET()->rowViewMarkRow(gDD.markView, gDD.markRow, 0);
  gDD.markView = nullptr;
  gDD.markRow = kNoRow;
  gDD.markShown = false;
}

// The row under the mouse carries a bar that blinks while the mouse rests; a new row shows it
// at once, a move inside the row shows it again after a short pause.
void mark_row(N_ROWVIEW *rv, u32 row, bool moved) {
  const u32 now = TickCount();
  if (rv != gDD.markView || row != gDD.markRow) {
    unmark_row();
    gDD.markView = rv;
    gDD.markRow = row;
    gDD.markPhase = true;
  } else if (moved) {
    gDD.blinkDue = now + kBlinkRestartTicks;
    gDD.markPhase = true;
    return;
  } else if (s32(now - gDD.blinkDue) < 0) {
    return;
  }
  if (QX_WIND_WIDGET()->rowViewMarkRow) QX_WIND_WIDGET()->rowViewMarkRow(rv, row, gDD.markPhase ? 1 : 0);
  gDD.markShown = gDD.markPhase;
  gDD.markPhase = !gDD.markPhase;
  gDD.blinkDue = now + kBlinkTicks;
}

// A row view target that the mouse rests on hears of it once.
void hover_step(bool moved) {
  if (!gDD.target || !is_row_view(gDD.target)) {
    gDD.hoverArmed = false;
    return;
  }
  const u32 now = TickCount();
  if (moved || (!gDD.hoverArmed && !gDD.hoverTold)) {
    gDD.hoverArmed = true;
    gDD.hoverTold = false;
    gDD.hoverDue = now + kHoverTicks;
    return;
  }
  if (!gDD.hoverArmed || s32(now - gDD.hoverDue) < 0) return;
  gDD.hoverArmed = false;
  gDD.hoverTold = true;  // told; a move starts the timer again
  QX_WINDOW *w = gDD.targetWindow;
  if (QX_WIND_EXISTS(w)) w->hook(w, kQX_WIND_MSG_DRAG_HOVER, 0, s16(gDD.target->index), gDD.target, nullptr, w->hookData);
}

void feedback_step(bool moved) {
  hover_step(moved);
  if (gDD.target && is_row_view(gDD.target) && !gDD.scrolling && gDD.targetRow != kNoRow)
    mark_row(static_cast<N_ROWVIEW *>(gDD.target->widget), gDD.targetRow, moved);
  else
    unmark_row();
}

// The drag came over the program's windows, or left them: every window hears of it, and the
// keyboard focus of before comes back when it leaves.
struct SavedFocus {
  QX_WINDOW *window = nullptr;
  s16 index = 0;
};
SavedFocus gEnterFocus;

void enter_program() {
  gDD.inside = true;
  gEnterFocus.window = QX_WIND_GETFOCUS(&gEnterFocus.index);
  QX_WIND_SEND_EVENT(kQX_WIND_MSG_DRAG_ENTER, 0, 0, nullptr, 1, 0);
}

void leave_program() {
  gDD.inside = false;
  gDD.hoverArmed = false;
  if (QX_WIND_EXISTS(gEnterFocus.window)) QX_WIND_SETFOCUS(gEnterFocus.window, gEnterFocus.index);
  QX_WIND_SEND_EVENT(kQX_WIND_MSG_DRAG_LEAVE, 0, 0, nullptr, 1, 0);
}

// Outside the program's windows the drag goes on over other programs' windows.
void desktop_step(Point global) {
  if (!WM_DESKTOP_DRAG_SHARED()) return;
  if (!gDD.offered) {
    gDD.offered = true;
    std::vector<WM_DRAG_OFFER> offers = QX_DRAG_DESKTOP_OFFERS(gDD.items, gDD.count);
    if (offers.empty()) return;
    WM_DESKTOP_DRAG_BEGIN(offers);
  }
  gDD.outside = true;
  WM_DESKTOP_DRAG_MOVE(global);
}

void desktop_leave() {
  if (!gDD.outside) return;
  gDD.outside = false;
  WM_DESKTOP_DRAG_LEAVE();
}

// One step of the tracking: the target under the mouse, the row under it in a row view.
void target_step(Point global);

// A resting drag has something to draw or tell: the mark's next blink, the hover message
// (whose hook may draw too).
bool feedback_due() {
  const u32 now = TickCount();
  return (gDD.markView && s32(now - gDD.blinkDue) >= 0) || (gDD.hoverArmed && s32(now - gDD.hoverDue) >= 0);
}

bool track_step(Point global, void *) {
  // A resting mouse changes no target, unless it rests in a scroll zone; the marks go on.
  const bool moved = !gDD.stepped || global.v != gDD.last.v || global.h != gDD.last.h;
  // The outline comes off whatever is drawn under it, and back on top afterwards.
  const bool drawing = moved || gDD.scrolling || feedback_due();
  if (drawing) erase_outline();
  if (moved || gDD.scrolling) target_step(global);
  feedback_step(moved);
  if (drawing) draw_outline(global);
  if (gStepProbe) gStepProbe(gStepProbeData);
  return true;
}

void target_step(Point global) {
  gDD.stepped = true;
  gDD.scrolling = false;
  gDD.last = global;
  WindowRef platform = nullptr;
  QX_ELEMENT *found = nullptr;
  QX_WINDOW *foundWindow = nullptr;
  Point local{0, 0};
  const s16 part = WM_FIND_WINDOW(global, &platform);
  const bool inside = platform && part != kWM_IN_DESK && part != kWM_IN_MENU_BAR;
  if (inside && !gDD.inside) {
    desktop_leave();
    enter_program();
  }
  if (!inside && gDD.inside) {
    lose_target();
    leave_program();
  }
  if (!inside) desktop_step(global);
  if (part == kWM_IN_CONTENT && platform) {
    for (QX_WINDOW *w : windows_of(platform)) {
      u16 left = 0, top = 0;
      QX_VIEW_GET_POS(w->view, &left, &top);
      local = Point{s16(global.v - top), s16(global.h - left)};
      for (const QX_DRAG_TARGET &t : gTargets) {
        if (t.window != w || !QX_ELEMENT_GETVIS(w, s16(t.element->index))) continue;
        if (QX_ELEMENT_FIND_BY_INDEX(w->elements, t.element->index) != t.element) continue;
        if (!contains(hot_area(t.element), local) || !carries(t.flavor)) continue;
        // The source takes its own drag only when it may be dropped there or moves a row.
        if (t.element == gDD.source && !gDD.selfDrop && !gDD.singleRow) continue;
        found = t.element;
        foundWindow = w;
        break;
      }
      if (found) break;
    }
  }
  if (found != gDD.target) {
    lose_target();
    if (found) {
      gDD.target = found;
      gDD.targetWindow = foundWindow;
      found->flags |= kQX_ELEM_FLAG_QUIET_FOCUS;  // the window hook is not told
      QX_WIND_SETFOCUS(foundWindow, s16(found->index));
      CU_SET(kCursorDrop);
    }
  }
  if (found && found != gDD.source) {
    gDD.singleRow = false;  // a row move is no longer possible in this drag
    gDD.sourceRow = kNoRow;
  }
  if (!found) gDD.singleRow = false;
  if (gDD.singleRow && option_held()) gDD.singleRow = false;
  gDD.local = local;
  gDD.targetRow = kNoRow;
  gDD.targetColumn = -1;
  gDD.dropRow = 0;
  if (found && is_row_view(found)) {
    const QX_WIND_WIDGET_PROCS *procs = QX_WIND_WIDGET();
    auto *rv = static_cast<N_ROWVIEW *>(found->widget);
    u32 row = 0;
    s16 direction = 0;
    if (rv && procs->rowViewDragScroll && procs->rowViewDragScroll(rv, local, &direction)) {
      // Scrolling up aims at row 0, down below the rows; the row under the mouse moves on.
      gDD.overRows = true;
      gDD.scrolling = direction != 0;
      gDD.targetRow = direction < 0 ? 0 : kNoRow;
      procs->rowViewDropCell(rv, local, &row, &gDD.targetColumn);
      gDD.dropRow = direction < 0 ? 0 : row;
      CU_SET(direction < 0 ? kCursorScrollUp : direction > 0 ? kCursorScrollDown
             : gDD.singleRow && found == gDD.source ? kCursorDropSwap : kCursorDrop);
      return;
    }
    if (rv && procs->rowViewDropCell && procs->rowViewDropCell(rv, local, &row, &gDD.targetColumn)) {
      gDD.targetRow = row;
      gDD.overRows = true;
      if (procs->rowViewSelectRow) procs->rowViewSelectRow(rv, row);  // the selection follows the mouse
    }
    gDD.dropRow = row;
    CU_SET(gDD.singleRow && found == gDD.source ? kCursorDropSwap : kCursorDrop);
  } else if (found) {
    // a text area shows where the text would go
    const QX_WIND_WIDGET_PROCS *procs = QX_WIND_WIDGET();
    QX_TEXTED *area = procs->textAreaOfElement ? procs->textAreaOfElement(found) : nullptr;
    if (area && procs->textAreaDropCaret && carries(kQX_FLAVOR_TEXT)) procs->textAreaDropCaret(area, local);
  }
}

struct SwapDelivery {
  Addressee to;
  QX_DRAG_SWAP rows;
};

void deliver_swap(s32 result, void *user) {
  auto *d = static_cast<SwapDelivery *>(user);
  if (arrives(result, d->to)) tell(d->to, kQX_WIND_MSG_SWAP, s16(d->rows.from), &d->rows);
  delete d;
}

// The received list of the outgoing items: their data copied, files gathered into one 'hfs '
// item with their file URLs beside it.
QX_DROP_ITEM *received_list(u16 *count) {
  std::vector<QX_DROP_ITEM> out;
  std::vector<QX_DROP_FILE> files;
  for (u16 k = 0; k < gDD.count; ++k) {
    const QX_DRAG_FLAVOR &it = gDD.items[k];
    if (!it.data) continue;
    if (it.flavor == kQX_FLAVOR_HFS || it.flavor == kQX_FLAVOR_DIRECTORY) {
      files.push_back(*static_cast<const QX_DROP_FILE *>(it.data));
      continue;
    }
    QX_DROP_ITEM r;
    r.flavor = it.flavor;
    if (it.flavor == kQX_FLAVOR_PICTURE) {
      Handle from = static_cast<Handle>(it.data);
      Handle h = NewHandle(GetHandleSize(from));
      if (!h) continue;
      std::memcpy(*h, *from, size_t(GetHandleSize(from)));
      r.data = h;
      r.size = u32(GetHandleSize(from));
      r.flags = kQX_DROP_DATA_HANDLE;
    } else {
      r.data = MEM_COPY_MEM(it.data, std::max<u32>(it.size, 1), kMEM_FLAG_ALLOC);
      if (!r.data) continue;
      r.size = it.size;
    }
    out.push_back(r);
  }
  if (!files.empty()) {
    QX_DROP_ITEM r;
    r.flavor = kQX_FLAVOR_HFS;
    r.size = u32(files.size() * sizeof(QX_DROP_FILE));
    r.data = MEM_COPY_MEM(files.data(), r.size, kMEM_FLAG_ALLOC);
    r.flags = kQX_DROP_DATA_FILES;
    if (r.data) out.push_back(r);
    std::string urls;
    for (const QX_DROP_FILE &f : files) {
      const std::string u = QX_DRAG_FILE_URL(&f);
      if (u.empty()) continue;
      if (!urls.empty()) urls += "\r";
      urls += u;
    }
    if (!urls.empty()) {
      QX_DROP_ITEM f;
      f.flavor = kQX_FLAVOR_FILE_URL;
      f.size = u32(urls.size());
      f.data = MEM_COPY_MEM(urls.data(), f.size, kMEM_FLAG_ALLOC);
      if (f.data) out.push_back(f);
    }
  }
  if (out.empty()) return nullptr;
  auto *list = static_cast<QX_DROP_ITEM *>(MEM_NEW_PTR(u32(out.size() * sizeof(QX_DROP_ITEM)), kMEM_FLAG_ALLOC));
  if (!list) {
    for (QX_DROP_ITEM &r : out) free_item_data(r);
    return nullptr;
  }
  for (size_t k = 0; k < out.size(); ++k) list[k] = out[k];
  *count = u16(out.size());
  return list;
}

// The drop on the target the tracking chose.
void receive() {
  QX_ELEMENT *target = gDD.target;
  QX_WINDOW *w = gDD.targetWindow;
  if (!target || !QX_WIND_EXISTS(w)) return;
  const bool rowMove = target == gDD.source && is_row_view(target) && gDD.singleRow && gDD.overRows &&
                       gDD.sourceRow != kNoRow && gDD.targetRow != kNoRow;
  lose_target();
  QX_WIND_SETFOCUS(w, s16(target->index));
  if (rowMove) {
    auto *d = new SwapDelivery{{w, target, target->index}, QX_DRAG_SWAP{gDD.targetRow, gDD.sourceRow}};
    if (QX_ASYNC_NEW_TIMER(nullptr, 0, nullptr, deliver_swap, d)) ++gPending;
    else delete d;
    return;
  }
  CU_SET(kQX_CURSOR_DRAG);
  const QX_WIND_WIDGET_PROCS *procs = QX_WIND_WIDGET();
  // Text fields and text areas take dropped text themselves; their window hears of it after.
  QX_TEXTED *area = procs->textAreaOfElement ? procs->textAreaOfElement(target) : nullptr;
  if (area || target->kind == kQX_ELEM_KIND_TEXT_FIELD) {
    const QX_DRAG_FLAVOR *text = carried(kQX_FLAVOR_TEXT), *styles = carried(kQX_FLAVOR_STYLE);
    if (text) {
      if (area && procs->textAreaInsert) {
        // Text moved inside one area leaves its old place, unless option copies it.
        procs->textAreaInsert(area, text->data, text->size, styles ? styles->data : nullptr, styles ? styles->size : 0,
                              target == gDD.source && !option_held() ? 1 : 0, gDD.local);
      } else if (procs->textFieldSetText) {
        Str255 t;
        t[0] = u8(std::min<u32>(text->size, 255));
        std::memcpy(t + 1, text->data, t[0]);
        procs->textFieldSetText(static_cast<N_TEXTFIELD *>(target->widget), t);
      }
      w->hook(w, kQX_WIND_MSG_DROP, 0, s16(target->index), target, nullptr, w->hookData);
      return;
    }
    if (target->kind == kQX_ELEM_KIND_TEXT_FIELD) return;
  }
  // A colour picker takes a dropped colour itself; its window hears of it after.
  if (target->kind == kQX_ELEM_KIND_COLOR_PICKER) {
    for (u16 k = 0; k < gDD.count; ++k)
      if (gDD.items[k].flavor == kQX_FLAVOR_RGB && gDD.items[k].data) {
        if (procs->colorPickerDrop && procs->colorPickerDrop(target->widget, gDD.items[k].data, gDD.items[k].size))
          w->hook(w, kQX_WIND_MSG_DROP, 0, s16(target->index), target, nullptr, w->hookData);
        return;
      }
    return;
  }
  u16 count = 0;
  QX_DROP_ITEM *list = received_list(&count);
  if (!list) return;
  list->row = is_row_view(target) ? gDD.dropRow : 0;
  list->column = is_row_view(target) ? gDD.targetColumn : s16(-1);
  list->target = target;
  list->count = count;
  gDropRect = Rect{gDD.local.v, gDD.local.h, gDD.local.v, gDD.local.h};
  _QX_DRAG_QUEUE_DROP(list, count);
}

void release_items(QX_DRAG_FLAVOR *items, u16 count) {
  for (u16 k = 0; k < count; ++k) {
    if (!items[k].data) continue;
    if (items[k].flags == kQX_DRAG_RELEASE_HANDLE) {
      DisposeHandle(static_cast<Handle>(items[k].data));
      items[k].data = nullptr;
    } else if (items[k].flags == kQX_DRAG_RELEASE_BLOCK) {
      MEM_DISPOSE_PTR(&items[k].data);
    }
  }
}

// While the button stays down: whether the mouse left a box of 3 pixels around its start.
struct StillBox {
  Point start;
};
bool still_near(Point p, void *data) {
  const Point s = static_cast<StillBox *>(data)->start;
  return std::abs(p.h - s.h) <= 3 && std::abs(p.v - s.v) <= 3;
}

// From the press: on a loaded machine the pointer may already be at the next click's place.
bool moved_within(double seconds) {
  StillBox box{_Mac_PressPoint()};
  Point end;
  return !WM_TRACK_MOUSE(box.start, still_near, &box, &end, seconds);
}

}  // namespace

// ---- registry ------------------------------------------------------------------------------

bool QX_DRAG_ADD_ELEMENT_FLAVOR(QX_WINDOW *window, s16 index, u32 flavor) {
  QX_ELEMENT *e = window ? QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index)) : nullptr;
  if (!e || !e->window) {
    QX_CORE_ERROR(QXP("Element Withour an Owner!!"), -1, QXP("QX_DRAG_ADD_ELEMENT_FLAVOR"));
    return false;
  }
  for (const QX_DRAG_TARGET &t : gTargets)
    if (t.element == e && t.flavor == flavor) return true;
  gTargets.push_back(QX_DRAG_TARGET{e, flavor, e->window});
  return true;
}

void QX_DRAG_REMOVE_ELEMENT_FLAVOR(QX_WINDOW *window, s16 index, u32 flavor) {
  if (!window) return;
  if (index == 0) {
    std::erase_if(gTargets, [window](const QX_DRAG_TARGET &t) { return t.window == window; });
    return;
  }
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return;
  std::erase_if(gTargets, [e, flavor](const QX_DRAG_TARGET &t) { return t.element == e && (!flavor || t.flavor == flavor); });
}

const std::vector<QX_DRAG_TARGET> &_QX_DRAG_TARGETS() { return gTargets; }

QX_DROP_ITEM *QX_DRAG_FIND_FLAVOR(QX_DROP_ITEM *items, u16 count, u32 flavor) {
  if (!items) return nullptr;
  for (u16 k = 0; k < count; ++k)
    if (items[k].flavor == flavor) return &items[k];
  return nullptr;
}

// ---- wire forms ------------------------------------------------------------------------------

bool QX_DRAG_HFS_ENCODE(const QX_DROP_FILE *file, u8 out[kQX_DRAG_HFS_RECORD_SIZE]) {
  if (!file || file->spec.name[0] > 63) return false;
  std::memset(out, 0, kQX_DRAG_HFS_RECORD_SIZE);
  bytes::put_u32_le(out + 0, file->type);
  bytes::put_u32_le(out + 4, file->creator);
  bytes::put_u16_le(out + 8, file->finderFlags);
  bytes::put_u16_le(out + 10, u16(file->spec.vRefNum));
  bytes::put_u32_le(out + 12, u32(file->spec.parID));
  std::memcpy(out + 16, file->spec.name, size_t(file->spec.name[0]) + 1);
  return true;
}

void QX_DRAG_HFS_DECODE(const u8 in[kQX_DRAG_HFS_RECORD_SIZE], QX_DROP_FILE *out) {
  *out = QX_DROP_FILE{};
  out->type = bytes::get_u32_le(in + 0);
  out->creator = bytes::get_u32_le(in + 4);
  out->finderFlags = bytes::get_u16_le(in + 8);
  out->spec.vRefNum = s16(bytes::get_u16_le(in + 10));
  out->spec.parID = s32(bytes::get_u32_le(in + 12));
  const u8 n = std::min<u8>(in[16], 63);
  out->spec.name[0] = n;
  std::memcpy(out->spec.name + 1, in + 17, n);
  out->spec.path[0] = 0;
  // A folder names itself by its own directory, as a dropped folder does.
  if (out->type == kFolderType && out->creator == kFolderCreator) {
    FT_SPEC parent = out->spec;
    out->folder = QX_FS_OBJ_GET_CHILD(&parent, &out->spec, parent.name, 0) ? 1 : 0;
  }
}

std::string QX_DRAG_FILE_URL(const QX_DROP_FILE *file) {
  std::string path;
  if (!file || !FT_SPEC_TO_UNIX_PATH(&file->spec, path)) return {};
  return FILE_URL_FROM_PATH(path);
}

bool QX_DRAG_FILE_FROM_PATH(const std::string &path, QX_DROP_FILE *out) {
  FT_SPEC spec;
  if (!out || path.empty() || !FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) return false;
  *out = QX_DROP_FILE{};
  out->spec = spec;
  out->spec.path[0] = 0;
  if (QX_FS_OBJ_KIND(&spec) == kQX_FS_OBJ_KIND_FOLDER) {
    out->type = kFolderType;
    out->creator = kFolderCreator;
    out->folder = 1;
  } else {
    out->type = kFT_TYPE_UNKNOWN;
    out->creator = kFT_TYPE_UNKNOWN;
  }
  return true;
}

bool QX_DRAG_FILE_FROM_URL(const std::string &url, QX_DROP_FILE *out) {
  std::string path;
  return FILE_URL_TO_PATH(url, &path) && QX_DRAG_FILE_FROM_PATH(path, out);
}

void QX_DROP_FILE_ENCODE(const QX_DROP_FILE *file, u8 out[kQX_DROP_FILE_ENTRY_SIZE]) {
  bytes::put_u32_le(out + 0, file->type);
  bytes::put_u32_le(out + 4, file->creator);
  bytes::put_u16_le(out + 8, file->finderFlags);
  FT_SPEC_ENCODE(&file->spec, out + 10, kFT_SPEC_LITTLE_ENDIAN);
  out[10 + kFT_SPEC_SIZE] = file->folder;
}

DragRef QX_DRAG_DROP_AS_DRAG(const QX_DROP_ITEM *items, u16 count) {
  if (!items) return nullptr;
  DragRef drag = nullptr;
  DragItemRef ref = 1;
  for (u16 k = 0; k < count; ++k) {
    const QX_DROP_ITEM &it = items[k];
    if (it.flavor != kQX_FLAVOR_HFS || it.flags != kQX_DROP_DATA_FILES || !it.data) continue;
    const auto *files = static_cast<const QX_DROP_FILE *>(it.data);
    const u32 n = it.size / u32(sizeof(QX_DROP_FILE));
    std::vector<u8> entries(size_t(n) * kQX_DROP_FILE_ENTRY_SIZE);
    for (u32 f = 0; f < n; ++f) QX_DROP_FILE_ENCODE(&files[f], entries.data() + size_t(f) * kQX_DROP_FILE_ENTRY_SIZE);
    if (entries.empty()) continue;
    if (!drag && NewDrag(&drag) != noErr) return nullptr;
    AddDragItemFlavor(drag, ref++, kDragFlavorTypeHFS, entries.data(), entries.size());
  }
  return drag;
}

// ---- drops -----------------------------------------------------------------------------------

QX_ELEMENT *_QX_DRAG_FIND_TARGET(QX_WINDOW *window, Point local, const u32 *flavors, u16 flavorCount) {
  if (!window || !window->view) return nullptr;
  for (const QX_DRAG_TARGET &t : gTargets) {
    if (!t.window || !QX_WIND_EXISTS(t.window) || !t.window->view || t.window->view != window->view) continue;
    // An entry whose element went without removal is skipped, not followed.
    if (QX_ELEMENT_FIND_BY_INDEX(t.window->elements, t.element->index) != t.element) continue;
    if (!QX_ELEMENT_GETVIS(t.window, s16(t.element->index))) continue;
    if (!contains(hot_area(t.element), local)) continue;
    bool takes = t.flavor == kQX_FLAVOR_ANY;
    for (u16 k = 0; k < flavorCount && !takes; ++k) takes = flavors[k] == t.flavor;
    if (takes) return t.element;
  }
  return nullptr;
}

void QX_DRAG_FREE_LIST(QX_DROP_ITEM *items, u16 count) {
  if (!items) return;
  for (u16 k = 0; k < count; ++k) free_item_data(items[k]);
  void *block = items;
  MEM_DISPOSE_PTR(&block);
}

bool _QX_DRAG_QUEUE_DROP(QX_DROP_ITEM *items, u16 count) {
  if (!items || !count || !items->target) {
    QX_DRAG_FREE_LIST(items, count);
    return false;
  }
  QX_ELEMENT *e = items->target;
  auto *d = new Delivery{items, count, {e->window, e, e->index}};
  if (!QX_ASYNC_NEW_TIMER(nullptr, 0, nullptr, deliver_drop, d)) {
    QX_DRAG_FREE_LIST(items, count);
    delete d;
    return false;
  }
  ++gPending;
  return true;
}

namespace {

// Why a dropped path has no file spec, in one line: a name no file call can hold, as the
// folder scan says it, a file gone since the drag began, or one outside the mounted volumes.
void say_not_taken(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  Str255 start;
  const std::string why = FT_NAME_TOO_LONG(slash == std::string::npos ? path : path.substr(slash + 1), start);
  if (!why.empty()) {
    QX_CORE_ERROR(QXP(("Dropped File Not Taken: " + why).c_str()), -1, start);
    return;
  }
  FS_REF ref;
  const OSErr err = FS_REF_FROM_UNIX_PATH(path.c_str(), &ref);
  if (err == fnfErr || err == dirNFErr)
    QX_CORE_ERROR(QXP("Dropped file is gone"), err, QXP("_QX_DRAG_DROP_PATHS"));
  else
    QX_CORE_ERROR(QXP("Dropped file is not on a mounted volume"), err ? err : s32(nsvErr), QXP("_QX_DRAG_DROP_PATHS"));
}

}  // namespace

bool _QX_DRAG_DROP_PATHS(void *platformWindow, Point global, const std::vector<std::string> &paths) {
  QX_WINDOW *w = nullptr;
  Point local{0, 0};
  QX_ELEMENT *target = file_target_at(platformWindow, global, &w, &local);
  if (target) {
    std::vector<QX_DROP_FILE> files;
    for (const std::string &p : paths) {
      QX_DROP_FILE f;
      if (QX_DRAG_FILE_FROM_PATH(p, &f)) files.push_back(f);
      else say_not_taken(p);
    }
    if (files.empty()) return false;
    const u32 bytes = u32(files.size() * sizeof(QX_DROP_FILE));
    auto *list = mem_new_cleared<QX_DROP_ITEM>();
    void *data = MEM_COPY_MEM(files.data(), bytes, kMEM_FLAG_ALLOC);
    if (!list || !data) {
      MEM_DISPOSE_PTR(&data);
      QX_DRAG_FREE_LIST(list, list ? 1 : 0);
      return false;
    }
    *list = QX_DROP_ITEM{};
    list->flavor = kQX_FLAVOR_HFS;
    list->data = data;
    list->size = bytes;
    list->flags = kQX_DROP_DATA_FILES;
    list->target = target;
    list->count = 1;
    if (is_row_view(target)) {
      const QX_WIND_WIDGET_PROCS *procs = QX_WIND_WIDGET();
      if (procs->rowViewDropCell)
        procs->rowViewDropCell(static_cast<N_ROWVIEW *>(target->widget), local, &list->row, &list->column);
    }
    gDropRect = Rect{local.v, local.h, local.v, local.h};
    return _QX_DRAG_QUEUE_DROP(list, 1);
  }
  return false;
}

bool QX_DRAG_DRAGGING() { return gPending != 0 || gDD.tracking; }

namespace {

// The outline's rectangle at the start of a drag, global: the region's bounds, the rectangle or
// the element's bounds (in the window's coordinates) with the option, else a box at the mouse.
Rect start_outline(QX_WINDOW *window, QX_ELEMENT *e, void *region, const Rect *outline, u16 options, Point mouse) {
  if (!(options & kQX_DRAG_OUTLINE))
    return Rect{s16(mouse.v - kOutlineHeight / 2), s16(mouse.h - kOutlineWidth / 2),
                s16(mouse.v + kOutlineHeight / 2), s16(mouse.h + kOutlineWidth / 2)};
  Rect r = e->bounds;
  if (region) GetRegionBounds(static_cast<RgnHandle>(region), &r);
  else if (outline) r = *outline;
  u16 left = 0, top = 0;
  if (window->view) QX_VIEW_GET_POS(window->view, &left, &top);
  return Rect{s16(r.top + top), s16(r.left + left), s16(r.bottom + top), s16(r.right + left)};
}

}  // namespace

void QX_DRAG_TEST_SET_STEP_PROBE(void (*probe)(void *data), void *data) {
  gStepProbe = probe;
  gStepProbeData = data;
}

bool QX_DRAG(QX_WINDOW *window, s16 index, QX_DRAG_FLAVOR *items, u16 count, void *region, const Rect *outline,
             u16 options) {
  if (dragging_off() || gDD.tracking || !window || !items || !count) return false;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
  if (!e) return false;
  gDD = DragState{};
  gDD.source = e;
  gDD.sourceWindow = window;
  gDD.items = items;
  gDD.count = count;
  gDD.selfDrop = (options & kQX_DRAG_SELF_DROP) != 0;
  gDD.singleRow = true;
  if (is_row_view(e) && QX_WIND_WIDGET()->rowViewDragSource) {
    u8 single = 1;
    QX_WIND_WIDGET()->rowViewDragSource(static_cast<N_ROWVIEW *>(e->widget), &gDD.sourceRow, &single);
    gDD.singleRow = single != 0;
  }
  gDD.tracking = true;
  s16 focusIndex = 0;
  QX_WINDOW *focus = QX_WIND_GETFOCUS(&focusIndex);
  CU_SET(kCursorDragOutline);
  const Point start = WM_GET_MOUSE();
  gDD.outlineStart = start_outline(window, e, region, outline, options, start);
  gDD.outlineFrom = start;
  enter_program();  // it starts over the source's window
  Point end = start;
  WM_TRACK_MOUSE(start, track_step, nullptr, &end, kTrackSeconds, kScrollRestSeconds);
  // The release point counts as a step of its own where no move reached it.
  if (!gDD.stepped || end.v != gDD.last.v || end.h != gDD.last.h) track_step(end, nullptr);
  erase_outline();
  unmark_row();
  if (gDD.inside) {
    desktop_leave();
    receive();
  } else if (gDD.outside) {
    gDD.outside = false;
    WM_DESKTOP_DRAG_DROP();  // the other program fetches the data itself
  }
  lose_target();
  // The focus of before the drag comes back (a text target had it only for the insertion).
  if (QX_WIND_EXISTS(focus)) QX_WIND_SETFOCUS(focus, focusIndex);
  release_items(items, count);
  gDD = DragState{};
  CU_SET(kQX_CURSOR_ARROW);
  return true;
}

namespace {

struct RectDrag {
  QX_DRAG_RECT_PROC callback;
  void *data;
  u8 answer;
  Point last;
  bool stepped;
};

// The program's window under a global point and the point in its coordinates.
QX_WINDOW *window_under(Point global, Point *local) {
  WindowRef platform = nullptr;
  *local = global;
  if (WM_FIND_WINDOW(global, &platform) != kWM_IN_CONTENT || !platform) return nullptr;
  const std::vector<QX_WINDOW *> found = windows_of(platform);
  if (found.empty()) return nullptr;
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(found.front()->view, &left, &top);
  *local = Point{s16(global.v - top), s16(global.h - left)};
  return found.front();
}

bool rect_step(Point global, void *data) {
  auto *d = static_cast<RectDrag *>(data);
  const bool moved = !d->stepped || global.v != d->last.v || global.h != d->last.h;
  d->stepped = true;
  d->last = global;
  if (moved) erase_outline();
  Point local;
  QX_WINDOW *w = window_under(global, &local);
  if (d->callback) d->answer = d->callback(w, local, d->data);
  if (moved) draw_outline(global);
  return true;
}

// The drag cursor for two frames, then the given one.
void drag_cursor_then(s16 cursor) {
  CU_SET(kQX_CURSOR_DRAG);
  WAIT_FRAMES(2);
  CU_SET(cursor);
}

}  // namespace

u8 QX_DRAG_RECT(Point *point, QX_WINDOW **window, Rect *rect, QX_DRAG_RECT_PROC callback, void *data) {
  if (!point || !window || !rect || gDD.tracking || !QX_WIND_EXISTS(*window) || !(*window)->view) return 0;
  QX_WINDOW *from = *window;
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(from->view, &left, &top);
  const Point startLocal = (point->v == 0 && point->h == 0) ? from->view->lastClick : *point;
  const Point start{s16(startLocal.v + top), s16(startLocal.h + left)};
  drag_cursor_then(kCursorDragOutline);
  gDD = DragState{};
  gDD.tracking = true;
  gDD.outlineStart = Rect{s16(rect->top + top), s16(rect->left + left), s16(rect->bottom + top), s16(rect->right + left)};
  gDD.outlineFrom = start;
  draw_outline(start);
  RectDrag d{callback, data, 1, start, false};
  Point end = start;
  WM_TRACK_MOUSE(start, rect_step, &d, &end, kTrackSeconds, kScrollRestSeconds);
  if (!d.stepped || end.v != d.last.v || end.h != d.last.h) rect_step(end, &d);
  erase_outline();
  Point local;
  QX_WINDOW *under = window_under(end, &local);
  u16 l = 0, t = 0;
  if (under) QX_VIEW_GET_POS(under->view, &l, &t);
  const s16 dv = s16(end.v - start.v + top - t), dh = s16(end.h - start.h + left - l);
  *rect = Rect{s16(rect->top + dv), s16(rect->left + dh), s16(rect->bottom + dv), s16(rect->right + dh)};
  *point = local;
  *window = under;
  gDD = DragState{};
  drag_cursor_then(kQX_CURSOR_ARROW);
  return d.answer;
}

namespace {

struct GrayDrag {
  WindowRef window;
  Point origin;  // the view's place on the screen
  Rect rect, limit, slop;
  Point start;
  u16 axis;
  bool inside = true;  // the mouse was inside the slop rectangle at the last step
  Point moved{0, 0};
};

s16 clamp_to(s16 x, s16 low, s16 high) { return high > low ? std::clamp(x, low, s16(high - 1)) : x; }

void gray_move(GrayDrag &d, Point global) {
  const Point local{s16(global.v - d.origin.v), s16(global.h - d.origin.h)};
  d.inside = contains(d.slop, local);
  const Point pinned{clamp_to(local.v, d.limit.top, d.limit.bottom), clamp_to(local.h, d.limit.left, d.limit.right)};
  d.moved = Point{d.axis == kQX_DRAG_AXIS_H ? s16(0) : s16(pinned.v - d.start.v),
                  d.axis == kQX_DRAG_AXIS_V ? s16(0) : s16(pinned.h - d.start.h)};
}

bool gray_step(Point global, void *data) {
  auto &d = *static_cast<GrayDrag *>(data);
  const Point before = d.moved;
  const bool wasInside = d.inside;
  gray_move(d, global);
  if (d.inside == wasInside && d.moved.v == before.v && d.moved.h == before.h && gDD.outlineWindow) return true;
  erase_outline();
  if (d.inside) {
    gDD.outlineDrawn = Rect{s16(d.rect.top + d.moved.v), s16(d.rect.left + d.moved.h), s16(d.rect.bottom + d.moved.v),
                            s16(d.rect.right + d.moved.h)};
    gDD.outlineWindow = d.window;
    invert_frame(d.window, gDD.outlineDrawn);
  }
  if (gStepProbe) gStepProbe(gStepProbeData);
  return true;
}

}  // namespace

u32 QX_DRAG_GRAY_RECT(QX_WINDOW *window, const Rect *rect, Point start, const Rect *limit, const Rect *slop,
                      u16 axis) {
  if (!rect || !limit || !slop || gDD.tracking || !QX_WIND_EXISTS(window) || !window->view || !window->view->window)
    return kQX_DRAG_GRAY_NONE;
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(window->view, &left, &top);
  GrayDrag d{window->view->window, Point{s16(top), s16(left)}, *rect, *limit, *slop, start, axis};
  gDD = DragState{};
  gDD.tracking = true;
  const Point from{s16(start.v + top), s16(start.h + left)};
  gray_step(from, &d);
  Point end = from;
  WM_TRACK_MOUSE(from, gray_step, &d, &end, kTrackSeconds);
  gray_step(end, &d);
  erase_outline();
  gDD = DragState{};
  if (!d.inside) return kQX_DRAG_GRAY_NONE;
  return u32(u16(d.moved.v)) << 16 | u16(d.moved.h);
}

std::vector<WM_DRAG_OFFER> QX_DRAG_DESKTOP_OFFERS(const QX_DRAG_FLAVOR *items, u16 count) {
  std::vector<WM_DRAG_OFFER> out;
  std::vector<std::string> paths;
  const QX_DRAG_FLAVOR *text = nullptr;
  for (u16 k = 0; items && k < count; ++k) {
    const QX_DRAG_FLAVOR &it = items[k];
    if (!it.data) continue;
    std::string path;
    if ((it.flavor == kQX_FLAVOR_HFS || it.flavor == kQX_FLAVOR_DIRECTORY) &&
        FT_SPEC_TO_UNIX_PATH(&static_cast<const QX_DROP_FILE *>(it.data)->spec, path))
      paths.push_back(path);
    if (it.flavor == kQX_FLAVOR_TEXT && !text) text = &it;
  }
  if (!paths.empty()) out.push_back({"text/uri-list", FILE_URL_LIST_OF(paths)});
  if (text) {
    const std::string utf8 = SCRAP_TEXT_TO_UTF8(static_cast<const u8 *>(text->data), text->size);
    for (const char *type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) out.push_back({type, utf8});
  }
  return out;
}

bool QX_DRAG_TEST_MOUSE_MOVE() { return QX_TRACK_PRESS_HELD() && moved_within(2.0); }

bool QX_DRAG_TEST_DRAG_START(QX_WINDOW *, s16) {
  if (dragging_off() || !QX_TRACK_PRESS_HELD() || QX_DRAG_DRAGGING()) return false;
  if (!moved_within(1.0)) return false;
  CU_SET(kQX_CURSOR_DRAG);
  return true;
}

void QX_DRAG_GET_DROPRECT(Rect *out) {
  if (out) *out = gDropRect;
}

bool _QX_DRAG_INIT() {
  gTargets.clear();
  gDropRect = Rect{0, 0, 0, 0};
  QX_MAC_SET_FILE_DROP(file_drop, file_drop_test);
  return true;
}

// ---- clipboard -------------------------------------------------------------------------------

void QX_CLIP_CLEAR() { SCRAP_CLEAR(); }

bool QX_CLIP_HAS_FLAVOR(u32 flavor) { return SCRAP_HAS(flavor); }

void *QX_CLIP_GET(u32 *size, u32 flavor) {
  std::vector<u8> bytes;
  if (!SCRAP_GET(flavor, &bytes)) return nullptr;
  if (flavor == kQX_FLAVOR_PICTURE) {
    Handle h = NewHandle(s64(bytes.size()));
    if (!h) return nullptr;
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    if (size) *size = u32(bytes.size());
    return h;
  }
  // A block of at least one byte, so that an empty flavour still answers non-null.
  void *block = MEM_NEW_PTR(u32(std::max<size_t>(bytes.size(), 1)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!block) return nullptr;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  if (size) *size = u32(bytes.size());
  return block;
}

bool QX_CLIP_SET(const void *data, u32 size, u32 flavor) {
  if (flavor == kQX_FLAVOR_PICTURE) {
    Handle h = static_cast<Handle>(const_cast<void *>(data));
    if (!h) return false;
    SCRAP_PUT(flavor, *h, size_t(GetHandleSize(h)));
    return true;
  }
  if (!data && size) return false;
  SCRAP_PUT(flavor, data, size);
  return true;
}
