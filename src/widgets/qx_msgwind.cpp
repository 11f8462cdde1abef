// The message window over the message centre's history.
#include "qx_msgwind.h"

#include <cstdio>
#include <cstring>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_core_places.h"
#include "qx_ctxtmenu.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_nrowv.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_twind.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr u16 kList = 7, kListVBar = 8, kClearButton = 10, kListHBar = 11, kButtonC = 4;
constexpr u16 kColumns = 7;
constexpr u32 kListOptions = kN_RV_INIT_HSCROLL | kN_RV_INIT_BUTTON_B | kN_RV_INIT_CELL_COLORS |
                             kN_RV_INIT_ROW_LINES | kN_RV_INIT_COLUMN_LINES;
constexpr s16 kRed = 205;  // the platform's old-style colour value
// Context menu items.
enum : s16 { kEmptyHistory = 1, kEmptyText = 2, kEmptyBoth = 3, kPause = 5, kResume = 6 };
constexpr s16 kContextMenu = 2000;

// Header strings of string list 2061 by column, and the kind labels (kind 1, an info line,
// has an entry of its own: entry 6 is the where column's title).
constexpr s16 kHeaderEntries[kColumns] = {2, 3, 8, 5, 6, 7, 4};
constexpr s16 kInfoEntry = 13, kErrorEntry = 9, kWarningEntry = 10, kTraceEntry = 11, kTitleEntry = 12,
              kClearQuestion = 1;

// A single instance lives behind gERRORGUI and is also the window's hook data. It can outlive its
// window: the window pointer goes back to null when the window closes for good, so code reaches
// the window through live_window().
struct ERRORGUI {
  N_ROWVIEW rv;
  QX_WINDOW *window;
  // Refresh only raises these marks and idle() lowers them, so a burst of messages between two
  // frames costs one update of the list.
  u8 listShifted, rowsAdded, lastRepeated;
};
ERRORGUI *gERRORGUI = nullptr;

QX_WINDOW *live_window() {
  return gERRORGUI && QX_WIND_EXISTS(gERRORGUI->window) ? gERRORGUI->window : nullptr;
}

// The list drops to zero rows at once instead of waiting for idle. Marks still pending do no harm,
// since idle() reads the row count from the history again.
void empty_history() {
  QX_CORE_ERROR_HISTORY_CLEAR();
  if (gERRORGUI) N_RV_SETMAX(&gERRORGUI->rv, 0);
}

bool ask_clear() {
  // The question belongs to the standard dialogs; without them the list is emptied as asked.
  Str255 question;
  GET_IND_STRING(question, kQX_MSGWIND_STRINGS, kClearQuestion);
  const QX_QUESTION_PROCS *q = QX_QUESTIONS();
  return !q->AskQuestion || q->AskQuestion(question);
}

// Runs on the window's open message. The row view is wiped first, and its element indexes, column
// count and heights must be in place before the init call reads them.
void open_list(QX_WINDOW *w, ERRORGUI *g) {
  std::memset(&g->rv, 0, sizeof g->rv);
  g->rv.elementIndex = kList;
  g->rv.vBarIndex = kListVBar;
  g->rv.hBarIndex = kListHBar;
  g->rv.buttonB = kClearButton;
  g->rv.buttonC = kButtonC;
  g->rv.columnCount = kColumns;
  // Heights follow the font and are cut to whole pixels: a size of 12 gives 12 * 1.3 + 2 = 17.6,
  // so 17, and the same size in the header gives 16.
  g->rv.rowHeight = u16(double(ap.fontSizes[3]) * 1.3 + 2);
  g->rv.headerHeight = u16(double(ap.fontSizes[0]) * 1.3 + 1);
  g->rv.ownerData = g;
  if (!N_RV_INIT_EXTENDED(&g->rv, w, _QX_CORE_ERROR_RV_HOOK, kListOptions)) return;
  g->rv.flags &= ~kN_RV_FLAG_SCROLL_CORNER;
  // Messages that arrived before the window existed are already in the history, so the list starts
  // with their count.
  N_RV_SETMAX(&g->rv, QX_CORE_ERROR_HISTORY_COUNT());
  QX_WIND_ADD_FOCUS(w, kList);
  QX_WIND_ADD_FOCUS(w, 1);
  N_RV_AUTO_SIZE_COLUMNS(&g->rv, 0);
}

// The newest rows stay in view while the list shows its end.
void follow_end(N_ROWVIEW *rv, u32 oldCount) {
  const u32 visible = rv->visibleRows ? rv->visibleRows : 1;
  const bool atEnd = rv->firstRow + visible >= oldCount;
  // The second test also keeps the unsigned subtraction from wrapping when the rows fit the view.
  if (atEnd && rv->rowCount > visible) N_RV_SET_LIST_START(rv, rv->rowCount - visible);
}

// New rows are counted in first, so that the redraws below work with the current row count.
void idle(ERRORGUI *g) {
  N_ROWVIEW *rv = &g->rv;
  if (g->rowsAdded) {
    // Taken before N_RV_SETMAX changes it; both the column sizing and follow_end() need the
    // earlier count.
    const u32 old = rv->rowCount;
    N_RV_SETMAX(rv, QX_CORE_ERROR_HISTORY_COUNT());
    // Sized to the first rows, however many came before the window's first idle pass.
    if (old == 0 && rv->rowCount) N_RV_AUTO_SIZE_COLUMNS(rv, 0);
    follow_end(rv, old);
    g->rowsAdded = 0;
  }
  if (g->listShifted) {
    N_RV_REDRAWCONT(rv);
    // A full redraw has covered the last row too, so its own mark is dropped with this one.
    g->listShifted = g->lastRepeated = 0;
  }
  if (g->lastRepeated) {
    // On an empty list rowCount - 1 would wrap to a huge row number.
    if (rv->rowCount) N_RV_REDRAW_ONE(rv, rv->rowCount - 1);
    g->lastRepeated = 0;
  }
}

// The column numbers here must keep the order of kHeaderEntries. The result starts empty, so an
// unknown kind, a zero code or a zero repeat count shows as a blank cell.
void cell_text(const QX_MESSAGE &m, u16 column, StringPtr out) {
  out[0] = 0;
  char buf[32];
  switch (column) {
    case 0: {
      const s16 entry = m.kind == kQX_MSG_KIND_INFO      ? kInfoEntry
                        : m.kind == kQX_MSG_KIND_ERROR   ? kErrorEntry
                        : m.kind == kQX_MSG_KIND_WARNING ? kWarningEntry
                        : m.kind == kQX_MSG_KIND_TRACE   ? kTraceEntry
                                                         : 0;
      if (entry) GET_IND_STRING(out, kQX_MSGWIND_STRINGS, entry);
      return;
    }
    case 1: {
      Str255 stamp;
      QXT_TO_FORMAT_STRING(&m.stamp, QXP("dd-mm-yyyy HH:MM:SS:FF"), stamp);
      // Only the part below a second is appended, padded to three digits: 12345 gives ".345" and 7
      // gives ".007".
      std::snprintf(buf, sizeof buf, ".%03u", unsigned(m.ms % 1000));
      STR_COPY(out, stamp);
      STR_ADD(out, QXP(buf));
      return;
    }
    case 2: STR_COPY(out, m.module); return;
    case 3: STR_COPY(out, m.text); return;
    case 4: QX_CORE_PLACE_SHOWN(m.where, &m.tags, out); return;  // the step's words, never a code name
    case 5:
      if (m.code) NUM_TO_STRING(m.code, out);
      return;
    case 6:
      if (m.repeat) NUM_TO_STRING(m.repeat, out);
      return;
    default: return;
  }
}

// The window goes before the struct, because its hook is handed that struct and may still write to
// it while the window closes.
void destroy() {
  if (QX_WINDOW *w = live_window()) QX_WIND_KILL(w);
  MEM_DISPOSE_PTR(&gERRORGUI);
  if (gCORE) ap.msgWindow = nullptr;
}

}  // namespace

QX_WINDOW *QX_MSGWIND_GET() { return live_window(); }
N_ROWVIEW *QX_MSGWIND_GET_LIST() { return live_window() ? &gERRORGUI->rv : nullptr; }

// Creates at most once per struct: while gERRORGUI is set, a call only reports whether its window
// is alive.
bool _QX_CORE_ERROR_CREATE_GUI() {
  if (gERRORGUI) return live_window() != nullptr;
  // Allocated before the window, since TW_NEW takes it as the hook data; cleared, so no mark is
  // pending and no window is set.
  gERRORGUI = mem_new_cleared<ERRORGUI>();
  if (!gERRORGUI) return false;
  QX_WINDOW *w = TW_NEW(kQX_MSGWIND_DIALOG, kQX_MSGWIND_FLAGS, _QX_CORE_ERROR_WINDOW_HOOK,
                        _QX_CORE_ERROR_WINDOW_CLEANUP, gERRORGUI);
  if (!w) {
    // If the struct were kept, later calls would stop at the first test and never try again.
    MEM_DISPOSE_PTR(&gERRORGUI);
    return false;
  }
  gERRORGUI->window = w;
  if (gCORE) ap.msgWindow = w;
  w->flags &= ~kQX_WIND_FLAG_NO_REOPEN;
  Str255 title;
  GET_IND_STRING(title, kQX_MSGWIND_STRINGS, kTitleEntry);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, title);
  QX_WIND_SHOW_PREFERED(w);
  return true;
}

// A result of 1 ends the handling of a message here, while 0 lets the text window go on with it.
[[gnu::section(".text.sorted.idle_frame")]]
s32 _QX_CORE_ERROR_WINDOW_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                               void *hookData) {
  auto *g = static_cast<ERRORGUI *>(hookData);
  if (!g) return 0;
  // Idle comes every frame: answered before the switch, whose table then stays cold.
  if (message == kQX_WIND_MSG_IDLE) {
    // While the window is hidden the marks stay set, and the first idle pass after it is shown
    // catches up in one go.
    if (QX_VIEW_IS_VISIBLE(w->view)) idle(g);
    return 0;
  }
  switch (message) {
    case kQX_WIND_MSG_CLOSE:
      // Hiding keeps the window, its list and its text for the next show; only the closed message
      // below gives up the pointer.
      QX_WIND_HIDE(w);
      return 1;
    case kQX_WIND_MSG_OPEN:
      open_list(w, g);
      QX_CTXM_REGISTER_BY_WIND(w, 0, kContextMenu);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kList) {
        N_RV_HANDLE_EXTENDED(&g->rv, nullptr, nullptr, nullptr);
        return 1;
      }
      if (index == kClearButton) {
        if (ask_clear()) empty_history();
        return 1;
      }
      if (index == kButtonC) return 1;
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_CONTEXT_ITEM:
      // The "both" item passes this test and the next, so it empties list and text. Unlike the
      // button, the menu does not ask first.
      if (p2 == kEmptyHistory || p2 == kEmptyBoth) empty_history();
      if (p2 == kEmptyText || p2 == kEmptyBoth) TW_CLEAR(w);
      if (p2 == kPause || p2 == kResume) QX_CORE_ERROR_PAUSE(p2 == kPause);
      return 1;
    case kQX_WIND_MSG_CLOSED:
      // The comparison keeps a struct that is no longer the current one from being touched.
      if (g == gERRORGUI) g->window = nullptr;
      return 0;
    default:
      // The text window's own handling (drawing, the text, the bars) follows.
      return 0;
  }
}

// Draws one header or cell per call. The column test guards the lookup in kHeaderEntries, and the
// row number is used directly as the history index.
s32 _QX_CORE_ERROR_RV_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8 active) {
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  if (!gdi || column >= kColumns) return 0;
  Str255 text;
  if (kind == kN_RV_DRAW_HEADER) {
    GET_IND_STRING(text, kQX_MSGWIND_STRINGS, kHeaderEntries[column]);
    DRW_STRING(gdi, text);
    return 0;
  }
  if (kind != kN_RV_DRAW_CELL) return 0;
  const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(row);
  if (!m) return 0;
  cell_text(*m, column, text);
  // An error's red, lifted as far as the row's ground needs (pure red on the dark looks' rows
  // stayed below 3:1); other rows keep the list's text colour.
  const u8 selected = N_RV_GET_SELECTED(rv, row);
  // The sign of the code decides, not the kind: an error entry with code 0 keeps the list's
  // colour.
  if (m->code < 0) {
    const RGBColor red = N_RV_READABLE_TEXT(rv, selected, active, GDI_COLOR_2_RGB(kRed));
    GDI_SET_FORE_RGB(gdi, red.red, red.green, red.blue);
  }
  DRW_STRING(gdi, text);
  if (m->code < 0) N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, active);  // the next cell's text
  return 0;
}

// Raises too small a size through the pointers, then splits the window: a height of 300 puts the
// list's bottom at 200 and the text's top margin at 225, and a width of 400 ends the list at 380.
u8 _QX_CORE_ERROR_WINDOW_CLEANUP(QX_WINDOW *w, u16 *width, u16 *height) {
  if (*width < 200) *width = 200;
  if (*height < 150) *height = 150;
  const s16 listBottom = s16((*height / 3) * 2);
  const Rect list{5, 3, listBottom, s16(*width - 20)};
  QX_ELEMENT_SETPOS_EXTENDED(w, kList, &list, 0);
  if (auto *t = TW_GET(w)) t->topMargin = u16(listBottom + 25);
  return 1;
}

// The procedures look the window up on each call, so they can be installed before it is made and
// stay usable after it is gone.
void QX_MSGWIND_INSTALL() {
  QX_CORE_ERROR_GUI_PROCS p{};
  p.IsOpen = [] { return live_window() != nullptr; };
  p.Create = _QX_CORE_ERROR_CREATE_GUI;
  p.IsVisible = []() -> bool { return live_window() && QX_VIEW_IS_VISIBLE(gERRORGUI->window->view); };
  p.Show = [] {
    if (QX_WINDOW *w = live_window()) {
      QX_WIND_SHOW(w);
      QX_WIND_SELECT(w);
    }
  };
  // Takes several bits at once and draws nothing itself; idle() does the work on a later pass.
  p.Refresh = [](u8 what) {
    if (!gERRORGUI) return;
    if (what & kQX_ERRGUI_LIST_SHIFTED) gERRORGUI->listShifted = 1;
    if (what & kQX_ERRGUI_ROWS_ADDED) gERRORGUI->rowsAdded = 1;
    if (what & kQX_ERRGUI_LAST_REPEATED) gERRORGUI->lastRepeated = 1;
  };
  p.Dump = [](const void *data, s32 length) {
    if (QX_WINDOW *w = live_window()) DUMP_DATA(data, length, w);
  };
  p.Destroy = destroy;
  QX_CORE_ERROR_SET_GUI_PROCS(&p);
}
