// The monitor window: the task, preset and monitor lists over the processor's live records,
// the switches, the lamps and the buttons that change the lists.
#include "vexa_rln_window.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cls_utils.h"
#include "def_datadescription.h"
#include "mpr_main.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "rtc.h"
#include "vexa_rln_prefs.h"
#include "wm.h"

namespace {

constexpr u32 kMonitorViewKind = 71;
constexpr u32 kTaskListFlags = 3615;
constexpr u32 kSmallListFlags = 3596;
constexpr u16 kTaskColumns = 8;
constexpr u16 kSmallColumns = 3;
constexpr u16 kRowPad = 4;
constexpr u16 kPlayoutPort = 8025;
constexpr u16 kProductionPort = 8039;
constexpr u16 kNewPresetMaxName = 63;
constexpr s16 kSamplePad = 12;
constexpr s16 kClockGap = 8;  // between the monitor window and the station clock's beside it

const char *const kTaskHeaders[kTaskColumns] = {"Status",      "Remarks",   "Filename",  "Format",
                                                "Destination", "Date Added", "Date Done", "Description"};
const char *const kPresetHeaders[kSmallColumns] = {"Preset", "Prio", "Options"};
const char *const kMonitorHeaders[kSmallColumns] = {"MPR Name", "Options", "Status"};

// The flags a task's remark column names, in their order.
struct FlagText {
  u32 flag;
  const char *text;
};
constexpr FlagText kTaskFlagTexts[] = {
    {.flag = kRLN_TASK_BUSY, .text = "[BUSY]"},
    {.flag = kRLN_TASK_MANUAL, .text = "[MANUAL]"},
    {.flag = kRLN_TASK_AUTO, .text = "[AUTO]"},
    {.flag = kRLN_TASK_DELETE, .text = "[DELETE]"},
};
// The options column of presets and monitors.
constexpr FlagText kOptionTexts[] = {
    {.flag = kRLN_OPT_REGISTER_PLAYOUT, .text = "[CREATE CLIP F1] "},
    {.flag = kRLN_OPT_REGISTER_PRODUCTION, .text = "[CREATE CLIP F2] "},
    {.flag = kRLN_OPT_STRIP_EXTENSION, .text = "[STRIP EXTENSION] "},
};

// The three lists: element, bar, buttons, columns, flags and draw proc.
struct ListSpec {
  s16 element, bar, hbar, buttonA, buttonB;
  u16 columns;
  u32 flags;
  N_RV_DRAWPROC draw;
};
const ListSpec kLists[] = {
    {.element = kRLN_WIN_TASKS, .bar = kRLN_WIN_TASK_BAR, .hbar = kRLN_WIN_TASK_HBAR,
     .buttonA = kRLN_WIN_TASK_BUTTON_A, .buttonB = kRLN_WIN_TASK_DELETE, .columns = kTaskColumns,
     .flags = kTaskListFlags, .draw = _VEXA_RLN_WINDOW_TASK_RV},
    {.element = kRLN_WIN_PRESETS, .bar = kRLN_WIN_PRESET_BAR, .hbar = 0, .buttonA = kRLN_WIN_PRESET_NEW,
     .buttonB = kRLN_WIN_PRESET_DELETE, .columns = kSmallColumns, .flags = kSmallListFlags,
     .draw = _VEXA_RLN_WINDOW_DEST_RV},
    {.element = kRLN_WIN_MONITORS, .bar = kRLN_WIN_MONITOR_BAR, .hbar = 0, .buttonA = kRLN_WIN_MONITOR_NEW,
     .buttonB = kRLN_WIN_MONITOR_DELETE, .columns = kSmallColumns, .flags = kSmallListFlags,
     .draw = _VEXA_RLN_WINDOW_DEST2_RV},
};

std::string text_of(ConstStringPtr s) { return pstr::text(s); }

QX_WINDOW *window_of(RLN_DATA *d) {
  auto *w = static_cast<QX_WINDOW *>(d ? d->window : nullptr);
  return w && QX_WIND_EXISTS(w) ? w : nullptr;
}

RLN_TASK *task_at(RLN_DATA *d, u32 row) { return d ? d->tasks.at_row(row) : nullptr; }

std::string date_text(const QXT_TIME &t) {
  Str255 s;
  QXT_TO_STRING(&t, 0, true, true, true, s);
  return text_of(s);
}

std::string option_text(u32 options) {
  std::string out;
  for (const FlagText &f : kOptionTexts)
    if (options & f.flag) out += f.text;
  return out;
}

// The text of a cell or header into the cell, in the row view's colours.
void draw_text(N_ROWVIEW *rv, const std::string &text) {
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!g) return;
  Str255 s;
  pstr::set(s, text);
  DRW_STRING(g, s);
}

// Drawing done outside an update (from the processor's idle steps) is handed to the screen.
void present(QX_WINDOW *w) {
  if (w && w->view && w->view->window) WM_FLUSH(w->view->window);
}

RLN_DATA *data_of(N_ROWVIEW *rv) { return rv ? static_cast<RLN_DATA *>(rv->ownerData) : nullptr; }

// Writes every list record the window changed, with the row counts shown again.
void set_rows(RLN_DATA *d, s16 element, u32 rows) {
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(window_of(d), element)) N_RV_SETMAX(rv, rows);
}

void presets_changed(RLN_DATA *d) {
  set_rows(d, kRLN_WIN_PRESETS, u32(d->presets.size()));
  _VEXA_RLN_WRITE_PRESETS();
}

void monitors_changed(RLN_DATA *d, bool make) {
  if (make) _VEXA_RLN_START_MONITORS(d);
  VEXA_RLN_IDLE_WAKE();  // their clips are fetched from the idle step
  set_rows(d, kRLN_WIN_MONITORS, u32(d->monitors.size()));
  _VEXA_RLN_WRITE_MONITORS();
}

void tasks_changed(RLN_DATA *d) {
  d->tasks.touch();  // tasks deleted, reset or moved to another preset: the pass looks afresh
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(window_of(d), kRLN_WIN_TASKS)) {
    N_RV_SETMAX_NO_DRAW(rv, u32(d->tasks.size()));
    N_RV_REDRAW(rv);
    present(rv->owner);
  }
  _VEXA_RLN_SAVE_LIST();
}

// The selected rows of a list, first to last.
std::vector<u32> selected_rows(N_ROWVIEW *rv) {
  std::vector<u32> rows;
  if (!rv) return rows;
  for (u32 r = 0; r < rv->rowCount; ++r)
    if (N_RV_GET_SELECTED(rv, r)) rows.push_back(r);
  return rows;
}

bool first_selected(QX_WINDOW *w, s16 element, u32 *row) {
  N_ROWVIEW *rv = RLN_WINDOW_LIST(w, element);
  return rv && N_RV_GET_FIRST_SELECTED_X(rv, row);
}

// A stored address with the defaults of a new record.
void default_address(u8 out[kRLN_ADR_SIZE], u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.port = port;
  CLS_ADR_ENCODE(&a, out, false);
}
void port_only_address(u8 out[kRLN_ADR_SIZE], u16 port) {
  CLS_ADR a{};
  a.port = port;
  CLS_ADR_ENCODE(&a, out, false);
}

// ---- the buttons ------------------------------------------------------------------------------

// A running or registering task is refused without a word: its operation holds it, as a step
// that waits holds its own.
bool deletable(const RLN_DATA *d, const RLN_TASK &t) {
  return !(t.state >= kRLN_STATE_TRANSLATING && t.state <= kRLN_STATE_UPLOADING) && &t != d->stepping;
}

// "Are you sure to Delete this Task?", or these n Tasks: a stray Delete key must not empty the
// list unasked.
bool confirm_task_delete(size_t n) {
  const std::string q =
      n == 1 ? "Are you sure to Delete this Task?" : "Are you sure to Delete these " + std::to_string(n) + " Tasks?";
  Str255 text;
  STR_SLOT_COPYC(text, sizeof text, q.c_str());
  return QX_STDDLG_ASK_QUESTION(text, 0, 1) != 0;
}

void delete_tasks(RLN_DATA *d, QX_WINDOW *w) {
  N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_TASKS);
  // The tasks by address: the question's modal run lets the pipeline add, move and end tasks.
  std::vector<const RLN_TASK *> chosen;
  for (u32 r : selected_rows(rv))
    if (const RLN_TASK *t = task_at(d, r); t && deletable(d, *t)) chosen.push_back(t);
  if (chosen.empty() || !confirm_task_delete(chosen.size())) return;
  bool any = false;
  for (auto it = d->tasks.begin(); it != d->tasks.end();) {
    const bool asked = std::find(chosen.begin(), chosen.end(), &*it) != chosen.end();
    if (!asked || !deletable(d, *it)) {
      ++it;
      continue;
    }
    // One line per task, so the log tells what went and who can be asked about it.
    QX_CORE_MESSAGE(QXP("Task Deleted"), 0, it->source.name, QXP("RLN"), kQX_MSG_FLAG_LOG,
                    kQX_MSG_KIND_INFO);
    it = d->tasks.erase(it);
    any = true;
  }
  if (!any) return;
  if (rv) N_RV_SELECT_NONE(rv, 0);
  d->tasks.rewrite_stored();
  tasks_changed(d);
}

void reset_tasks(RLN_DATA *d, QX_WINDOW *w) {
  bool any = false;
  for (u32 r : selected_rows(RLN_WINDOW_LIST(w, kRLN_WIN_TASKS)))
    if (RLN_RESET_TASK(task_at(d, r))) any = true;
  if (any) tasks_changed(d);
}

void delete_preset(RLN_DATA *d, QX_WINDOW *w) {
  u32 row = 0;
  if (!first_selected(w, kRLN_WIN_PRESETS, &row) || row >= d->presets.size()) return;
  if (!QX_STDDLG_ASK_QUESTION(QXP("Are you sure to Delete this Preset?"), 0, 1)) return;
  if (row >= d->presets.size()) return;  // the list may have changed while the question was open
  d->presets.erase(d->presets.begin() + row);
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_PRESETS)) N_RV_SELECT_NONE(rv, 0);
  presets_changed(d);
  // Its tasks stay and show no destination.
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_TASKS)) N_RV_REDRAW(rv);
}

void new_preset(RLN_DATA *d) {
  RLN_PRESET p{};
  default_address(p.playoutAdr, kPlayoutPort);
  port_only_address(p.productionAdr, kProductionPort);
  p.maxNameLength = kNewPresetMaxName;
  p.stableTime = kRLN_STABLE_TIME_DEFAULT;  // a zero would sit below the editor's range of 3 to 99
  if (!_VEXA_RLN_EDIT_SETUP(&p)) return;
  p.uid = u32(GET_UID());
  d->presets.push_back(p);
  presets_changed(d);
}

// The first selected row of a list through its editor; false when none was changed.
template <class Row>
bool edit_selected(QX_WINDOW *w, s16 list, std::vector<Row> &rows, bool (*edit)(Row *)) {
  u32 row = 0;
  if (!first_selected(w, list, &row) || row >= rows.size()) return false;
  // Edited in a copy: the editor's modal run lets the lists change under it.
  Row r = rows[row];
  if (!edit(&r)) return false;
  for (Row &q : rows)
    if (q.uid == r.uid) q = r;
  return true;
}

void edit_preset(RLN_DATA *d, QX_WINDOW *w) {
  if (edit_selected(w, kRLN_WIN_PRESETS, d->presets, _VEXA_RLN_EDIT_SETUP)) presets_changed(d);
}

void delete_monitor(RLN_DATA *d, QX_WINDOW *w) {
  u32 row = 0;
  if (!first_selected(w, kRLN_WIN_MONITORS, &row) || row >= d->monitors.size()) return;
  if (!QX_STDDLG_ASK_QUESTION(QXP("Are you sure to Delete this Monitor?"), 0, 1)) return;
  if (row >= d->monitors.size()) return;
  if (d->monitors[row].aliasId) MPR_DEVICE_REMOVE(d->monitors[row].aliasId);
  d->monitors.erase(d->monitors.begin() + row);
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_MONITORS)) N_RV_SELECT_NONE(rv, 0);
  monitors_changed(d, false);
}

void new_monitor(RLN_DATA *d) {
  RLN_MONITOR m{};
  default_address(m.playoutAdr, kPlayoutPort);
  default_address(m.productionAdr, kProductionPort);
  if (!_VEXA_RLN_EDIT_SETUP2(&m)) return;
  m.uid = u32(GET_UID());
  d->monitors.push_back(m);
  monitors_changed(d, true);
}

void edit_monitor(RLN_DATA *d, QX_WINDOW *w) {
  if (edit_selected(w, kRLN_WIN_MONITORS, d->monitors, _VEXA_RLN_EDIT_SETUP2)) monitors_changed(d, true);
}

// A click in a list; true for a double click on a row.
bool list_click(QX_WINDOW *w, s16 element, N_RV_DRAGPROC drag) {
  N_ROWVIEW *rv = RLN_WINDOW_LIST(w, element);
  if (!rv) return false;
  s16 column = 0;
  return N_RV_HANDLE_EXTENDED(rv, nullptr, drag, &column) == kN_RV_CLICK_DOUBLE;
}

s32 element_hit(RLN_DATA *d, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr) {
  switch (index) {
    case kRLN_WIN_TASKS:
      list_click(w, index, nullptr);
      return 1;
    case kRLN_WIN_TASK_DELETE:
      delete_tasks(d, w);
      return 1;
    case kRLN_WIN_RESET:
      reset_tasks(d, w);
      return 1;
    case kRLN_WIN_PRESETS:
      if (list_click(w, index, kN_RV_DRAG_BUILTIN())) edit_preset(d, w);
      return 1;
    case kRLN_WIN_PRESET_DELETE:
      delete_preset(d, w);
      return 1;
    case kRLN_WIN_PRESET_NEW:
      new_preset(d);
      return 1;
    case kRLN_WIN_MONITORS:
      if (list_click(w, index, nullptr)) edit_monitor(d, w);
      return 1;
    case kRLN_WIN_MONITOR_DELETE:
      delete_monitor(d, w);
      return 1;
    case kRLN_WIN_MONITOR_NEW:
      new_monitor(d);
      return 1;
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

// ---- opening ----------------------------------------------------------------------------------

// What a facility's lists hold, so that a first start shows readable columns before any row
// exists: a preset name of 16 characters, the longest task state, a full date.
constexpr const char *kPresetNameSample = "News Ingest East";
constexpr const char *kLongestRemark = "[BUSY][MANUAL][DELETE]";
constexpr const char *kFileNameSample = "Interview_Camera_A_0001.dv";
constexpr const char *kFormatSample = "Size: 1024 M Stable";

std::string longest_state() {
  std::string out;
  for (const char *text : RLN_STATUS_TEXTS())
    if (std::strlen(text) > out.size()) out = text;
  return out;
}

std::string date_sample() {
  QXT_TIME t{};
  t.time = SMPTE_TIME{.hours = 23, .minutes = 58, .seconds = 58, .frames = 0};
  t.day = 162237;  // 23 December 2026: a Wednesday, two-digit day and month
  return date_text(t);
}

std::vector<std::string> column_samples(s16 element) {
  switch (element) {
    case kRLN_WIN_TASKS:
      return {longest_state(), kLongestRemark, kFileNameSample, kFormatSample, kPresetNameSample, date_sample(),
              date_sample()};
    case kRLN_WIN_PRESETS: return {kPresetNameSample, "99", kOptionTexts[0].text};
    case kRLN_WIN_MONITORS: return {kPresetNameSample, kOptionTexts[0].text, "Not Connected Clip Count: 999"};
    default: return {};
  }
}

// Widens each column to its sample in the list font; the saved layouts, applied later, win.
void fit_samples(QX_WINDOW *w, N_ROWVIEW *rv, s16 element) {
  const std::vector<std::string> samples = column_samples(element);
  QX_GDI *g = QX_WIND_GET_GDI(w);
  if (!g || samples.empty()) return;
  QX_GDI_SAVE save{};
  GDI_ENTER_TO_MEASURE(g, &save);
  GDI_SET_TEXT_SPECS(g, QX_CORE_FONT_NAME(3), 0, ap.fontSizes[3]);
  for (u16 i = 0; i < std::min<size_t>(rv->columnCount, samples.size()); ++i) {
    Str255 t;
    pstr::set(t, samples[i]);
    rv->columns[i].width = std::max<u16>(rv->columns[i].width, u16(GDI_GET_TEXT_WIDTH(g, t) + kSamplePad));
  }
  GDI_LEAVE(g, &save);
  _N_RV_SETUP_HSCROLL(rv);
}

// The rows of list k of kLists.
u32 list_rows(const RLN_DATA *d, size_t k) {
  const u32 rows[] = {u32(d->tasks.size()), u32(d->presets.size()), u32(d->monitors.size())};
  return rows[k];
}

void open_lists(QX_WINDOW *w, RLN_DATA *d) {
  for (size_t k = 0; k < std::size(kLists); ++k) {
    const ListSpec &s = kLists[k];
    N_ROWVIEW *rv = N_RV_INIT_NEW(w, s.element, s.bar, s.hbar, s.buttonA, s.buttonB, 0, 0, s.columns, s.flags,
                                  s.draw, d);
    if (!rv) continue;
    rv->rowHeight = u16(ap.fontSizes[3] + kRowPad);
    _N_RV_CALC_RECTS(rv);
    N_RV_SETMAX_NO_DRAW(rv, list_rows(d, k));
    N_RV_AUTO_SIZE_COLUMNS(rv, 0);
    fit_samples(w, rv, s.element);
    QX_WIND_ADD_FOCUS(w, s.element);
  }
}

// The stored lists, read after the window opened: each list takes its rows. Their columns keep
// the widths they opened with (the samples, or the user's saved layout).
void show_lists(RLN_DATA *d) {
  QX_WINDOW *w = window_of(d);
  for (size_t k = 0; k < std::size(kLists); ++k) {
    N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kLists[k].element);
    if (!rv) continue;
    N_RV_SETMAX_NO_DRAW(rv, list_rows(d, k));
    N_RV_REDRAW(rv);
  }
  present(w);
}

void opened(QX_WINDOW *w, RLN_DATA *d) {
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_ID, s32(kRLN_MONITOR_WINDOW_ID), nullptr);
  Str255 title;
  STR_SLOT_COPYC(title, sizeof title, "VEXA Relayon Monitor");
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, title);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PROGRESS_BAR, kRLN_WIN_PROGRESS, nullptr, 0, nullptr, nullptr);
  open_lists(w, d);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(_VEXA_RLN_WINDOW_HOOK_CLEANUP));
  QX_CTXM_REGISTER_BY_WIND(w, kRLN_WIN_TASKS, kRLN_TASK_MENU);
  QX_DRAG_ADD_ELEMENT_FLAVOR(w, kRLN_WIN_PRESETS, kQX_FLAVOR_HFS);  // files dropped on a preset
  QX_ELEMENT_SETVARIANT(w, kRLN_WIN_PASS_LAMP, 1);
  QX_ELEMENT_SETVARIANT(w, kRLN_WIN_SCAN_LAMP, 1);
  QX_ELEMENT_SETVAL(w, kRLN_WIN_ACTIVE, d->active ? 1 : 0);
  QX_ELEMENT_SETVAL(w, kRLN_WIN_READD, d->reAdd ? 1 : 0);
  // Tasks come from the drop folders and from files dropped on a preset, never from a blank row.
  QX_ELEMENT_SETSTATE(w, kRLN_WIN_TASK_BUTTON_A, 0);
}

// The context menu of the task list: one item per preset, in array order.
void context_setup(RLN_DATA *d, void *ptr) {
  auto *menu = static_cast<QX_MENU *>(ptr);
  if (!menu) return;
  QX_MENU_DEL_ITEMS(menu);
  for (const RLN_PRESET &p : d->presets) QX_MENU_APPEND_ITEM(menu, p.name[0] ? p.name : QXP(" ").b, 0, 0);
}

void context_item(RLN_DATA *d, QX_WINDOW *w, s16 item) {
  if (item < 1 || size_t(item) > d->presets.size()) return;
  const u32 uid = d->presets[size_t(item - 1)].uid;
  bool any = false;
  for (u32 r : selected_rows(RLN_WINDOW_LIST(w, kRLN_WIN_TASKS)))
    if (RLN_TASK *t = task_at(d, r)) {
      t->presetUid = uid;
      any = true;
    }
  if (any) tasks_changed(d);
}

void preset_moved(RLN_DATA *d, QX_WINDOW *w, s16 from, void *ptr) {
  N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_PRESETS);
  // The drag layer carries both rows whole; p2 holds the source row cut to 16 bits.
  const auto *rows = static_cast<const QX_DRAG_SWAP *>(ptr);
  const u32 to = rows ? rows->to : u32(u16(from)), source = rows ? rows->from : u32(u16(from));
  if (!rv || d->presets.empty()) return;
  N_RV_HANDLE_SWAP_ITEMS(rv, d->presets.data(), sizeof(RLN_PRESET), source, to);
  _VEXA_RLN_WRITE_PRESETS();
}

// A check box of the window changed by the user: its byte of "Setup" is written at once, so
// that a run that ends without its exit (a kill, a power cut) starts as the user left it.
void switched(RLN_DATA *d, QX_WINDOW *w, s16 element) {
  const u8 on = QX_ELEMENT_GETVAL(w, element) ? 1 : 0;
  (element == kRLN_WIN_ACTIVE ? d->active : d->reAdd) = on;
  _VEXA_RLN_SAVE_LIST();
  VEXA_RLN_IDLE_WAKE();  // switched on, the scan and the passes start from the next pass
}

// ---- window procs -----------------------------------------------------------------------------

void kill_monitor_window(RLN_DATA *, void *window) {
  if (window && QX_WIND_EXISTS(window)) QX_WIND_KILL(static_cast<QX_WINDOW *>(window));
}

void set_lamp(RLN_DATA *d, s16 element, bool lit) {
  QX_WINDOW *w = window_of(d);
  if (!w) return;
  QX_ELEMENT_SETVAL(w, element, lit ? 1 : 0);
  present(w);
}
void set_scan_light(RLN_DATA *d, bool lit) { set_lamp(d, kRLN_WIN_SCAN_LAMP, lit); }
void set_pass_light(RLN_DATA *d, bool lit) { set_lamp(d, kRLN_WIN_PASS_LAMP, lit); }

void set_task_rows(RLN_DATA *d, u32 rows) {
  QX_WINDOW *w = window_of(d);
  if (!w) return;
  // The rows' texts changed too (states, remarks): the whole list is drawn again.
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_TASKS)) {
    N_RV_SETMAX_NO_DRAW(rv, rows);
    N_RV_REDRAW(rv);
  }
  present(w);
}

void redraw_monitors(RLN_DATA *d) {
  if (N_ROWVIEW *rv = RLN_WINDOW_LIST(window_of(d), kRLN_WIN_MONITORS)) {
    N_RV_SETMAX_NO_DRAW(rv, u32(d->monitors.size()));
    N_RV_REDRAW(rv);
    present(rv->owner);
  }
}

void set_progress(RLN_DATA *d, u64 done, u64 total) {
  QX_WINDOW *w = window_of(d);
  if (!w) return;
  QX_ELEMENT_SETBAR(w, kRLN_WIN_PROGRESS, float(done), float(total));
  // A copy ended: the bar is drawn empty again, as before the first one.
  if (total == 0)
    if (QX_ELEMENT *bar = QX_ELEMENT_FIND_BY_INDEX(w->elements, kRLN_WIN_PROGRESS)) QX_ELEMENT_DRAW(bar);
  present(w);
}

// The row a drop delivered by the drag layer landed on, while it is handed on.
constexpr u32 kNO_DROP_ROW = 0xFFFFFFFF;
u32 gDropRow = kNO_DROP_ROW;

// The preset row the drop landed on: the delivered row, else the row under the pointer.
bool drop_target(RLN_DATA *d, DragRef, u32 *presetUid) {
  QX_WINDOW *w = window_of(d);
  N_ROWVIEW *rv = RLN_WINDOW_LIST(w, kRLN_WIN_PRESETS);
  if (!rv || !rv->rowHeight) return false;
  u32 row = gDropRow;
  if (row == kNO_DROP_ROW) {
    const Point global = WM_GET_MOUSE();
    Point p{};
    QX_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, &global, &p);
    if (!DRW_PTINRECT(p, &rv->rowRect)) return false;
    row = rv->firstRow + u32(p.v - rv->rowRect.top) / rv->rowHeight;
  }
  if (row >= rv->rowCount || row >= d->presets.size()) return false;
  *presetUid = d->presets[row].uid;
  return true;
}

void show_about(s16 picture, u32 seconds) { VEXA_ABOUT(picture, nullptr, s16(seconds)); }

void handle_edit_menu(s16 command) { QX_WIND_HANDLE_EDIT_MENU(command); }

const RLN_WINDOW_PROCS kWindowProcs = {
    .ShowAbout = show_about,
    .NewMonitorWindow = RLN_NEW_MONITOR_WINDOW,
    .KillMonitorWindow = kill_monitor_window,
    .SetScanLight = set_scan_light,
    .SetPassLight = set_pass_light,
    .SetTaskRows = set_task_rows,
    .RunPreferences = VEXA_RLN_RUN_PREFERENCES,
    .HandleEditMenu = handle_edit_menu,
    .DropTarget = drop_target,
    .RedrawMonitors = redraw_monitors,
    .SetProgress = set_progress,
    .ShowLists = show_lists,
};

}  // namespace

void VEXA_RLN_WINDOW_INSTALL() { VEXA_RLN_SET_WINDOW_PROCS(&kWindowProcs); }

N_ROWVIEW *RLN_WINDOW_LIST(QX_WINDOW *window, s16 element) {
  if (!window) return nullptr;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(element));
  return e && e->kind == kQX_ELEM_KIND_ROW_VIEW ? static_cast<N_ROWVIEW *>(e->widget) : nullptr;
}

namespace {

// The station clock's window opens before this one, and a new document window is stacked onto
// the front one: the clock's window ended exactly behind the monitor window. On a first place
// the monitor window takes the desktop's corner and the clock's goes beside it; it is brought
// to the front either way.
void keep_clock_in_sight(RLN_DATA *d, QX_WINDOW *w, bool firstPlace) {
  QX_WINDOW *clock = d->clock ? d->clock->monitorWindow : nullptr;
  if (!clock || !QX_WIND_EXISTS(clock) || !QX_VIEW_IS_VISIBLE(clock->view)) return;
  if (firstPlace) {
    QX_VIEW *v = w->view, *c = clock->view;
    QX_VIEW_SET_POS_EXTENDED(v, s16(ap.desktopRect.left + v->frameLeft), s16(ap.desktopRect.top + v->frameTop), 1);
    u16 left = 0, top = 0, width = 0, clockWidth = 0;
    QX_VIEW_GET_POS(v, &left, &top);
    QX_VIEW_GET_SIZE(v, &width, nullptr);
    QX_VIEW_GET_SIZE(c, &clockWidth, nullptr);
    const s16 beside = s16(left + width + v->frameRight + c->frameLeft + kClockGap);
    if (beside + clockWidth + c->frameRight <= ap.screenBounds.right) QX_VIEW_SET_POS_EXTENDED(c, beside, s16(top), 1);
  }
  QX_WIND_SELECT(clock);
}

}  // namespace

void *RLN_NEW_MONITOR_WINDOW(RLN_DATA *d) {
  QX_WINDOW *w = QX_WIND_NEW_EXT(u16(kRLN_MONITOR_DIALOG), kMonitorViewKind, _VEXA_RLN_WINDOW_HOOK, d, 0, nullptr,
                                 kRLN_MONITOR_WINDOW_ID);
  if (!w) return nullptr;
  QX_WIND_SHOW_PREFERED(w);
  // A first start has no saved place: the window shows where its resource puts it.
  const bool firstPlace = !QX_VIEW_IS_VISIBLE(w->view);
  if (firstPlace) QX_WIND_SHOW(w);
  keep_clock_in_sight(d, w, firstPlace);
  return w;
}

std::string RLN_TASK_CELL(const RLN_DATA *d, const RLN_TASK &t, u16 column) {
  switch (column) {
    case 0: return RLN_TASK_STATUS(t) ? RLN_TASK_STATUS(t) : "";
    case 1: {
      std::string out;
      for (const FlagText &f : kTaskFlagTexts)
        if (t.flags & f.flag) out += f.text;
      if (t.size == 0) out += "[EMPTY]";
      return out;
    }
    case 2: return text_of(t.source.name);
    case 3: return text_of(t.remark);
    case 4:
      for (const RLN_PRESET &p : d->presets)
        if (p.uid == t.presetUid) return text_of(p.name);
      return "";
    case 5: return date_text(t.added);
    case 6: return t.done.day ? date_text(t.done) : "";
    case 7: {
      Str255 s;
      DEF_DATADESCRIPTION_TOSTRING(&t.sourceDesc, s);
      return text_of(s);
    }
    default: return "";
  }
}

std::string RLN_PRESET_CELL(const RLN_PRESET &p, u16 column) {
  switch (column) {
    case 0: return text_of(p.name);
    case 1: return std::to_string(p.priority);
    case 2: return option_text(p.options);
    default: return "";
  }
}

std::string RLN_MONITOR_CELL(const RLN_MONITOR &m, u16 column) {
  switch (column) {
    case 0: return text_of(m.deviceName);
    case 1: return option_text(m.options);
    case 2: {
      std::string out = m.aliasId ? "Connected " : "Not Connected ";
      if (m.registrations) out += "Clip Count: " + std::to_string(m.registrations);
      return out;
    }
    default: return "";
  }
}

s32 _VEXA_RLN_WINDOW_TASK_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8 active) {
  RLN_DATA *d = data_of(rv);
  if (!d) return 0;
  if (kind == kN_RV_DRAW_HEADER && column < kTaskColumns) {
    draw_text(rv, kTaskHeaders[column]);
  } else if (kind == kN_RV_DRAW_CELL) {
    const RLN_TASK *t = task_at(d, row);
    if (!t) return 0;
    const bool selected = N_RV_GET_SELECTED(rv, row);
    N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, active);
    if (t->state == kRLN_STATE_WRONG_FORMAT || t->state == kRLN_STATE_ERROR || t->presetUid == 0)
      if (QX_GDI *g = N_RV_GET_GDI(rv)) {
        const RGBColor red = N_RV_READABLE_TEXT(rv, selected, active, GDI_COLOR_2_RGB(kQX_GDI_RED));
        GDI_SET_FORE_RGB(g, red.red, red.green, red.blue);
      }
    draw_text(rv, RLN_TASK_CELL(d, *t, column));
  }
  return 0;
}

namespace {

// The preset and monitor lists: their headers, and each row one record's cells.
template <class Row>
s32 draw_small_list(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, u8 active, const char *const (&headers)[kSmallColumns],
                    std::vector<Row> RLN_DATA::*rows, std::string (*cell)(const Row &, u16)) {
  RLN_DATA *d = data_of(rv);
  if (!d) return 0;
  const std::vector<Row> &list = d->*rows;
  if (kind == kN_RV_DRAW_HEADER && column < kSmallColumns) {
    draw_text(rv, headers[column]);
  } else if (kind == kN_RV_DRAW_CELL && row < list.size()) {
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, active);
    draw_text(rv, cell(list[row], column));
  }
  return 0;
}

}  // namespace

s32 _VEXA_RLN_WINDOW_DEST_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8 active) {
  return draw_small_list(rv, kind, row, column, active, kPresetHeaders, &RLN_DATA::presets, RLN_PRESET_CELL);
}

s32 _VEXA_RLN_WINDOW_DEST2_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8 active) {
  return draw_small_list(rv, kind, row, column, active, kMonitorHeaders, &RLN_DATA::monitors, RLN_MONITOR_CELL);
}

u8 _VEXA_RLN_WINDOW_HOOK_CLEANUP(QX_WINDOW *w, u16 *width, u16 *height) {
  *width = std::max(*width, kRLN_MONITOR_MIN_WIDTH);
  *height = std::max(*height, kRLN_MONITOR_MIN_HEIGHT);
  const s16 right = s16(*width);
  Rect r{};
  auto keep_right = [&](s16 element, s16 gap) {
    if (!QX_ELEMENT_GETPOS(w, element, &r)) return;
    const s16 wide = s16(r.right - r.left);
    r.right = s16(right - gap);
    r.left = s16(r.right - wide);
    QX_ELEMENT_SETPOS_EXTENDED(w, element, &r, 0);
  };
  // The bar keeps to the right, its label before it, and narrows rather than lie over "Reset".
  Rect reset{};
  QX_ELEMENT_GETPOS(w, kRLN_WIN_RESET, &reset);
  const s16 label = 32, gap = 2;  // the label takes the width of its text, about 30
  keep_right(kRLN_WIN_PROGRESS, 3);
  if (QX_ELEMENT_GETPOS(w, kRLN_WIN_PROGRESS, &r)) {
    r.left = std::max<s16>(r.left, s16(reset.right + gap + label + gap));
    QX_ELEMENT_SETPOS_EXTENDED(w, kRLN_WIN_PROGRESS, &r, 0);
    r = Rect{r.top, s16(r.left - gap - label), r.bottom, s16(r.left - gap)};
    QX_ELEMENT_SETPOS_EXTENDED(w, kRLN_WIN_PROGRESS_LABEL, &r, 0);
  }
  keep_right(kRLN_WIN_RIGHT_EDGE, 4);
  Rect edge{};
  QX_ELEMENT_GETPOS(w, kRLN_WIN_RIGHT_EDGE, &edge);
  s16 top = s16(edge.bottom + 10);
  for (s16 element : {kRLN_WIN_PRESETS, kRLN_WIN_MONITORS}) {
    if (!QX_ELEMENT_GETPOS(w, element, &r)) continue;
    const s16 high = s16(r.bottom - r.top);
    r = Rect{top, 3, s16(top + high), s16(right - 20)};
    QX_ELEMENT_SETPOS_EXTENDED(w, element, &r, 0);
    top = s16(r.bottom + 10);
  }
  r = Rect{top, 3, s16(std::max<s32>(top + 1, *height - 20)), s16(right - 20)};
  QX_ELEMENT_SETPOS_EXTENDED(w, kRLN_WIN_TASKS, &r, 0);
  return 1;
}

[[gnu::section(".text.sorted.idle_frame")]]
s32 _VEXA_RLN_WINDOW_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *d = static_cast<RLN_DATA *>(hookData);
  // Idle comes every frame and has nothing of this window's own: sent on before the switch's
  // table is read.
  if (!d || message == kQX_WIND_MSG_IDLE) return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      opened(w, d);
      return 0;
    case kQX_WIND_MSG_DRAW:
    case kQX_WIND_MSG_CLOSING:
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (!p2) return 0;
      if (index == kRLN_WIN_ACTIVE || index == kRLN_WIN_READD) switched(d, w, index);
      return 0;
    case kQX_WIND_MSG_DROP:
      // The drag layer hands the files dropped on the preset list as its item list.
      if (index == kRLN_WIN_PRESETS && ptr && p2 > 0) {
        const auto *items = static_cast<const QX_DROP_ITEM *>(ptr);
        if (DragRef drag = QX_DRAG_DROP_AS_DRAG(items, u16(p2))) {
          gDropRow = items[0].row;
          _VEXA_RLN_HANDLE_DROP(d, drag);
          gDropRow = kNO_DROP_ROW;
          DisposeDrag(drag);
        }
      }
      return 1;
    case kQX_WIND_MSG_SWAP:
      if (index == kRLN_WIN_PRESETS) preset_moved(d, w, p2, ptr);
      return 1;
    case kQX_WIND_MSG_CONTEXT_SETUP:
      if (index == kRLN_WIN_TASKS) context_setup(d, ptr);
      return 0;
    case kQX_WIND_MSG_CONTEXT_ITEM:
      if (index == kRLN_WIN_TASKS) context_item(d, w, p2);
      return 1;
    case kQX_WIND_MSG_ELEMENT_HIT:
      return element_hit(d, w, message, p2, index, e, ptr);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}
