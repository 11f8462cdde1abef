// The base monitor window: its elements set up at open, the two passes that fill them, the
// table list and the list's context menu.
#include "zeb_ui_monitor.h"

#include <algorithm>
#include <new>
#include <string>

#include "pstr.h"
#include "qx_core.h"
#include "qx_ctxtmenu.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_nlcd.h"
#include "qx_nrowv.h"
#include "qx_nvu.h"
#include "qx_questions.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "zeb_base.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_ui_list.h"

namespace {

// Replaced as a whole by ZEB_MON_SET_DIALOGS. Both pointers start null, so context_item tests each
// one before calling it.
ZEB_MON_DIALOGS gDialogs{};

constexpr u32 kViewKind = kQX_VIEW_KIND_CLOSE | kQX_VIEW_KIND_ZOOM | kQX_VIEW_KIND_GROW | kQX_VIEW_KIND_DOCUMENT;
constexpr u32 kListFlags = kN_RV_INIT_MULTISELECT | kN_RV_INIT_COLUMN_LINES | kN_RV_INIT_CELL_COLORS |
                           kN_RV_INIT_ROW_LINES | kN_RV_INIT_OFFSCREEN;
constexpr u16 kListColumns = 4;
constexpr u16 kColumnWidths[3] = {80, 110, 110};
constexpr u32 kTestFillRecords = 2000;
constexpr u32 kAllAccess = 0xFFFFFFFFu;
constexpr u32 kListWindowFlags = 7;

// digits is the width handed to N_LC_INIT. The position of an entry in kDISPLAYS is also its slot
// in the monitor's lcds array, so the table and that array must keep the same length of ten.
struct Display {
  s16 element, digits, title;  // title: entry of list 9200, 0 none
};
// In the order their titles are taken.
constexpr Display kDISPLAYS[10] = {
    {kZEB_MON_LCD_WRITE_PEAK, 5, 18},    {kZEB_MON_LCD_CURSORS, 5, 19},
    {kZEB_MON_LCD_READ_PEAK, 5, 20},     {kZEB_MON_LCD_INDEX_LOADED, 10, 21},
    {kZEB_MON_LCD_INDEX_ALL, 10, 22},    {kZEB_MON_LCD_INDEX_PEAK, 5, 23},
    {kZEB_MON_LCD_MAINT_PEAK, 5, 24},    {kZEB_MON_LCD_INDEX_DIRTY, 10, 51},
    {kZEB_MON_LCD_TRANSACTION_PEAK, 5, 52}, {kZEB_MON_LCD_RUNNING_PEAK, 5, 53},
};

// top, zone1 and zone2 are in the unit of the value shown. The hit meter receives a percentage, so
// its top is 100; the scan meters receive plain counts. A title of 0 leaves the element's text as
// it is.
struct Meter {
  s16 element;
  u32 style, top, zone1, zone2;
  s16 title;
};
constexpr Meter kMETERS[] = {
    {kZEB_MON_METER_RETURNED, kN_VU_HORIZONTAL, 1000, 500, 800, 54},
    {kZEB_MON_METER_TESTED, kN_VU_HORIZONTAL, 500, 250, 400, 0},
    {kZEB_MON_METER_FITTED, kN_VU_HORIZONTAL, 500, 250, 400, 0},
    {kZEB_MON_METER_HITS, kN_VU_HORIZONTAL | kN_VU_SWAP_COLORS, 100, 15, 30, 0},
};

struct Lamp {
  s16 element;
  RGBColor colour;
};
constexpr RGBColor kRED{0xFFFF, 0, 0}, kYELLOW{0xFFFF, 0xFFFF, 0}, kGREEN{0, 0xC000, 0};
constexpr Lamp kCOLOURED_LAMPS[] = {
    {kZEB_MON_LAMP_DATA_CLOSED, kGREEN}, {kZEB_MON_LAMP_INDEX_CLOSED, kGREEN},
    {kZEB_MON_LAMP_DATA_OPEN, kYELLOW},  {kZEB_MON_LAMP_INDEX_OPEN, kYELLOW},
    {kZEB_MON_LAMP_CACHE_DIRTY, kRED},   {kZEB_MON_LAMP_INDEX_DIRTY, kRED},
};
// Which state bits light a lamp; a lamp of the "none" kind lights when none of them is set.
struct StateLamp {
  s16 element;
  u16 bits;
  bool none;
};
// The closed lamps test the dirty bit as well as the open bit, so unsaved changes keep them dark.
// With a state of 0x8 (cache dirty, no data file open) the red cache lamp lights, while both the
// data open and the data closed lamp stay off.
constexpr StateLamp kSTATE_LAMPS[] = {
    {kZEB_MON_LAMP_CACHE_DIRTY, kZEB_MON_STATE_CACHE_DIRTY, false},
    {kZEB_MON_LAMP_INDEX_DIRTY, kZEB_MON_STATE_INDEX_DIRTY, false},
    {kZEB_MON_LAMP_DATA_OPEN, kZEB_MON_STATE_DATA_OPEN, false},
    {kZEB_MON_LAMP_INDEX_OPEN, kZEB_MON_STATE_INDEX_OPEN, false},
    {kZEB_MON_LAMP_DATA_CLOSED, kZEB_MON_STATE_DATA_OPEN | kZEB_MON_STATE_CACHE_DIRTY, true},
    {kZEB_MON_LAMP_INDEX_CLOSED, kZEB_MON_STATE_INDEX_OPEN | kZEB_MON_STATE_INDEX_DIRTY, true},
};
constexpr s16 kHIDDEN[] = {41, 42, 43};

// links.next is a generic link pointer. The cast holds as long as it carries the address of the
// whole table, and the same goes for indexes below.
ZEB_TABLE *next_table(ZEB_TABLE *t) { return reinterpret_cast<ZEB_TABLE *>(t->links.next); }
ZEB_INDEX *next_index(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }

// A list row is simply a position in the base's linked table list: row 0 is the head, and a row
// past the end gives null. Each lookup walks from the start, and selected_tables and refresh_list
// count rows in the same order.
ZEB_TABLE *table_at(ZEB_BASE *base, u32 row) {
  ZEB_TABLE *t = base ? base->tables : nullptr;
  for (; t && row; --row) t = next_table(t);
  return t;
}
u32 table_count(ZEB_BASE *base) { return base ? MEM_LLD_COUNT(base->tables) : 0; }

// The stored pointer alone is not enough: the window must still exist for the window system too.
// Otherwise the caller gets null, as if the monitor had not been opened.
QX_WINDOW *window_of(ZEB_BASE *base) {
  ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
  return m && m->window && QX_WIND_EXISTS(m->window) ? m->window : nullptr;
}

std::string text_of(ConstStringPtr s) { return pstr::text(s); }
// A missing string resource gives an empty text, so titles and headers go blank instead of reading
// through null.
std::string entry(s16 n) {
  ConstStringPtr s = GETRESSTR(kZEB_MON_STRINGS, n);
  return s ? text_of(s) : std::string();
}
void set_title(QX_WINDOW *w, s16 element, s16 n) {
  Str255 t;
  pstr::set(t, entry(n));
  _QX_ELEMENT_SETTEXT(w, element, t);
}

void set_u32(QX_WINDOW *w, s16 element, u32 value) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, element, kQX_VALTYPE_U32, &value);
}

// Lamp i of a counter lights above 5 x i x i: 0, 5 and 20.
void light_three(QX_WINDOW *w, s16 first, u32 counter) {
  for (u32 i = 0; i < 3; ++i) QX_ELEMENT_SETVAL(w, s16(first + i), counter > 5 * i * i ? 1 : 0);
}

// ---- opening ----------------------------------------------------------------------------------

void open_list(QX_WINDOW *w, ZEB_BASE *base, ZEB_BASE_MONITOR *m) {
  m->list = N_RV_INIT_NEW(w, kZEB_MON_LIST, kZEB_MON_LIST_BAR, 0, 0, 0, 0, 0, kListColumns, kListFlags,
                          _ZEB_BASE_MON_RV, base);
  if (!m->list) return;
  // A missing font size falls back to 10, which gives a header of 10 * 13 / 10 + 2 = 15 and rows
  // of 14. The division is whole-number: size 9 gives 11 + 2 = 13 and 12.
  const s16 size = ap.fontSizes[3] > 0 ? ap.fontSizes[3] : 10;
  m->list->headerHeight = u16(size * 13 / 10 + 2);
  m->list->rowHeight = u16(size * 13 / 10 + 1);
  for (u16 c = 0; c < 3; ++c) m->list->columns[c].width = kColumnWidths[c];
  // Must follow the height and width changes above, as the view's rectangles are worked out from
  // them.
  _N_RV_CALC_RECTS(m->list);
  // Takes the row count without drawing. The counts and marks are not latched yet; the refresh
  // that opened asks for fills them.
  N_RV_SETMAX_NO_DRAW(m->list, table_count(base));
  QX_WIND_ADD_FOCUS(w, kZEB_MON_LIST);
}

void open_displays(QX_WINDOW *w, ZEB_BASE_MONITOR *m) {
  for (size_t k = 0; k < std::size(kDISPLAYS); ++k) {
    const Display &d = kDISPLAYS[k];
    set_title(w, d.element, d.title);
    m->lcds[k] = N_LC_INIT(nullptr, w, d.element, kN_LC_STYLE_DIGITS, d.digits, nullptr, 0);
  }
  for (const Meter &x : kMETERS) {
    if (x.title) set_title(w, x.element, x.title);
    N_VU_INIT(nullptr, w, u16(x.element), x.style, 0, x.zone1, x.zone2, x.top);
  }
  // Eighteen lamps: six counters with three lamps each, numbered as draw_detail addresses them.
  for (s16 e = kZEB_MON_LAMP_ACTIVITY; e < kZEB_MON_LAMP_ACTIVITY + 18; ++e) QX_ELEMENT_SETVARIANT(w, e, 1);
  for (s16 e = kZEB_MON_LAMP_CACHE_SAVES; e < kZEB_MON_LAMP_CACHE_SAVES + 3; ++e) QX_ELEMENT_SETVARIANT(w, e, 1);
  for (const Lamp &l : kCOLOURED_LAMPS) {
    QX_ELEMENT_SETVARIANT(w, l.element, 1);
    // A lamp lights in its element's own colour.
    if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(l.element))) e->customColor = l.colour;
  }
  // Lamps show, they do not take clicks.
  for (QX_ELEMENT *e = w->elements; e; e = reinterpret_cast<QX_ELEMENT *>(e->links.next))
    if (e->kind == kQX_ELEM_KIND_RADIO_BUTTON) e->flags |= kQX_ELEM_FLAG_NOT_CLICKABLE;
  for (s16 e : kHIDDEN) QX_ELEMENT_SETVIS(w, e, 0);
}

// Runs from the hook's open message, while ZEB_BASE_MON_OPEN is still inside QX_WIND_NEW_EXT. The
// window is recorded first so that window_of can find it from then on.
void opened(QX_WINDOW *w, ZEB_BASE *base) {
  ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
  if (!m) return;
  m->window = w;
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_ID, s32(kZEB_MON_WINDOW_ID), nullptr);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, base->name);
  open_list(w, base, m);
  open_displays(w, m);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(_ZEB_BASE_MON_CLEANUP));
  QX_CTXM_REGISTER_BY_WIND(w, kZEB_MON_LIST, kZEB_MON_MENU);
  // Makes the next idle message run draw_refresh even if no statistics pass is due yet.
  base->tableListChanged = 1;
}

// ---- the table list ---------------------------------------------------------------------------

std::vector<u32> selected_tables(ZEB_BASE *base) {
  std::vector<u32> ids;
  ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
  if (!m || !m->list) return ids;
  u32 row = 0;
  for (ZEB_TABLE *t = base->tables; t; t = next_table(t), ++row)
    if (N_RV_GET_SELECTED(m->list, row)) ids.push_back(t->desc.tableId);
  return ids;
}

// Option lifts the restriction of a restricted monitor; command opens the tables with the raw
// cursor option. The keys are read once, so they apply alike to every selected table.
void open_tables(ZEB_BASE *base) {
  const u16 mods = QX_CORE_GET_MODKEYS();
  ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
  if (m && m->restricted && !(mods & kQX_MOD_OPTION)) return;
  const u32 options = (mods & kQX_MOD_COMMAND) ? u32(kZEB_CURS_OPT_RAW) : 0u;
  for (u32 id : selected_tables(base)) {
    ZEB_CURSOR *c = ZEB_CURS_NEW(base->id, id, options, nullptr, nullptr, nullptr);
    // A cursor that no window took over has no other owner here, so it is disposed at once.
    if (c && !ZEB_UI_WIND_ATTACH(c, nullptr, kAllAccess, kListWindowFlags, true)) ZEB_CURS_DISPOSE(&c);
  }
}

// Without an installed question handler the answer is no, so the pack, reindex and test fill
// actions do not run unasked.
bool ask(s16 n) {
  Str255 q;
  pstr::set(q, entry(n));
  return QX_QUESTIONS()->AskQuestion && QX_QUESTIONS()->AskQuestion(q);
}

// Looks the table up by id because it runs after ZEB_BASE_TABLE_PACK, and gives up quietly if the
// table is no longer found. The loop starts at field 1, leaving out the first field.
void pack_containers(ZEB_BASE *base, u32 tableId) {
  ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base, tableId);
  if (!t) return;
  for (u16 f = 1; f < t->desc.fieldCount; ++f)
    if (t->desc.fields[f].type == kZEB_TYPE_CONTAINER) _ZEB_CONT_DATA_PACK(t, t->desc.fields[f].id, 0);
}

void context_item(ZEB_BASE *base, s16 item) {
  // The selection is taken before any question is shown, so the tables acted on are those selected
  // when the item was chosen.
  const std::vector<u32> ids = selected_tables(base);
  switch (item) {
    case kZEB_MON_ITEM_SETTINGS:
      if (gDialogs.tableSettings)
        for (u32 id : ids) gDialogs.tableSettings(base, id);
      break;
    case kZEB_MON_ITEM_PACK:
      if (!ids.empty() && ask(14))
        for (u32 id : ids) {
          // Asked for each table before its own pack starts. With three tables selected the user
          // answers one general question and then three about containers.
          const bool containers = ask(15);
          ZEB_BASE_TABLE_PACK(base, id);
          if (containers) pack_containers(base, id);
        }
      break;
    case kZEB_MON_ITEM_REINDEX:
      if (!ids.empty() && ask(16))
        for (u32 id : ids) ZEB_BASE_TABLE_REINDEX(base, id);
      break;
    case kZEB_MON_ITEM_TEST_FILL:
      if (!ids.empty() && ask(17))
        for (u32 id : ids) ZEB_TEST_FILL(base->id, id, kTestFillRecords);
      break;
    case kZEB_MON_ITEM_STATUS:
      ZEB_REPORT_STATUS();
      break;
    case kZEB_MON_ITEM_CONTAINER_FIX:
      // Works on the first selected table alone, whatever the size of the selection.
      if (!ids.empty()) ZEB_CONT_FIX(_ZEB_BASE_TABLE_FIND(base, ids.front()));
      break;
    case kZEB_MON_ITEM_BACKUP_SETUP:
      if (gDialogs.backupSetup) gDialogs.backupSetup(base);
      break;
    case kZEB_MON_ITEM_BACKUP_NOW:
      ZEB_BASE_BACKUP(base);
      break;
    default:
      break;
  }
}

// ---- the display pass -------------------------------------------------------------------------

void show_peak(QX_WINDOW *w, s16 element, u32 &peak, u32 current) {
  set_u32(w, element, peak);
  peak = current;
}

// Shows what _ZEB_BASE_UPDATE_STATS has just gathered and must run after it. The activity counters
// and scan counts are cleared once shown, so each pass displays what happened since the one
// before.
void draw_detail(QX_WINDOW *w, ZEB_BASE *b) {
  // The order fixes the lamps: entry k drives elements 15 + 3k to 17 + 3k, so blockChanges at k =
  // 5 has 30 to 32. index_stats lists its counters in the same order.
  u32 *counters[6] = {&b->blockLoads, &b->blockSaves, &b->blockUnloads,
                      &b->unusedCounters[0], &b->unusedCounters[1], &b->blockChanges};
  for (s16 k = 0; k < 6; ++k) {
    light_three(w, s16(kZEB_MON_LAMP_ACTIVITY + 3 * k), *counters[k]);
    *counters[k] = 0;
  }
  light_three(w, kZEB_MON_LAMP_CACHE_SAVES, b->cacheFlushes);
  b->cacheFlushes = 0;
  b->idlePasses = 0;
  set_u32(w, kZEB_MON_LCD_CURSORS, b->openCursorCount);
  set_u32(w, kZEB_MON_LCD_INDEX_ALL, b->indexBytes);
  set_u32(w, kZEB_MON_LCD_INDEX_LOADED, b->indexLoadedBytes);
  set_u32(w, kZEB_MON_LCD_INDEX_DIRTY, b->indexDirtyBytes);
  set_u32(w, kZEB_MON_METER_RETURNED, b->scanExamined);
  set_u32(w, kZEB_MON_METER_TESTED, b->scanTested);
  set_u32(w, kZEB_MON_METER_FITTED, b->scanDelivered);
  b->scanExamined = b->scanTested = b->scanDelivered = 0;
  // Widened to 64 bits because hits * 100 would overflow 32 bits from about 43 million hits. With
  // 90 hits and 10 misses the meter shows 90. Testing cacheHits first also avoids dividing by
  // zero, since lookups is at least cacheHits. Neither count is cleared here.
  const u64 lookups = u64(b->cacheHits) + b->cacheMisses;
  set_u32(w, kZEB_MON_METER_HITS, b->cacheHits ? u32(u64(b->cacheHits) * 100 / lookups) : 0);
  for (const StateLamp &l : kSTATE_LAMPS) {
    const bool any = (b->activityFlags & l.bits) != 0;
    QX_ELEMENT_SETVAL(w, l.element, (l.none ? !any : any) ? 1 : 0);
  }
}

// Latches the list's marks and counts; true when the row's drawing changed.
bool latch_row(ZEB_MON_ROW &r, ZEB_TABLE *t, bool detail) {
  const u32 records = t->indexes ? _ZEB_IDX_COUNT(t->indexes) : 0;
  const u8 write = t->writeJobsQueued ? 1 : 0, busy = t->subScans ? 1 : 0;
  const ZEB_MON_ROW before = r;
  r.tableId = t->desc.tableId;
  r.records = records;
  if (detail) {
    r.writeMark = write;
    r.busyMark = busy;
  } else {
    r.writeMark |= write;
    r.busyMark |= busy;
  }
  return before.records != r.records || before.writeMark != r.writeMark || before.busyMark != r.busyMark ||
         before.tableId != r.tableId;
}

void refresh_list(ZEB_BASE *b, ZEB_BASE_MONITOR *m, bool detail) {
  const u32 n = table_count(b);
  if (!m->list) return;
  // Sized before either branch below, because both write m->rows by row number.
  if (m->rows.size() != n) m->rows.resize(n);
  // Tables were added or removed, so row numbers may now mean other tables. All rows are latched
  // afresh, with old marks dropped, before the view takes the new count and can ask for cells.
  if (n != m->list->rowCount) {
    u32 row = 0;
    for (ZEB_TABLE *t = b->tables; t; t = next_table(t), ++row) latch_row(m->rows[row], t, true);
    N_RV_SETMAX(m->list, n);
    N_RV_AUTO_SIZE_COLUMNS(m->list, 0);
    return;
  }
  u32 row = 0;
  for (ZEB_TABLE *t = b->tables; t; t = next_table(t), ++row)
    if (latch_row(m->rows[row], t, detail) && detail) N_RV_REDRAW_ONE_FIELD(m->list, row, 1);
}

void draw_refresh(QX_WINDOW *w, ZEB_BASE *b, ZEB_BASE_MONITOR *m, bool detail) {
  show_peak(w, kZEB_MON_LCD_WRITE_PEAK, b->writeJobs.peak, b->writeJobs.count);
  show_peak(w, kZEB_MON_LCD_READ_PEAK, b->readJobs.peak, b->readJobs.count);
  show_peak(w, kZEB_MON_LCD_MAINT_PEAK, b->maintenanceJobs.peak, b->maintenanceJobs.count);
  show_peak(w, kZEB_MON_LCD_INDEX_PEAK, b->indexJobs.peak, b->indexJobs.count);
  show_peak(w, kZEB_MON_LCD_TRANSACTION_PEAK, b->queuedTransactionsPeak, b->queuedTransactions);
  show_peak(w, kZEB_MON_LCD_RUNNING_PEAK, b->subScansPeak, b->subScansRunning);
  refresh_list(b, m, detail);
}

// ---- statistics -------------------------------------------------------------------------------

struct Totals {
  u32 all = 0, loaded = 0, dirty = 0;
  u16 state = 0;
};

// Adds one index to the running totals. A block's bytes are its entry count times the entry size:
// 500 entries of 12 bytes add 6000 to all, and also to loaded or dirty if the block is made and in
// that state.
void index_stats(ZEB_BASE *b, ZEB_INDEX *x, Totals &s) {
  for (u32 k = 0; k < x->blockCount; ++k) {
    const u32 bytes = x->entrySize * zeb_idx_block_place(x, k).count;
    s.all += bytes;
    const ZEB_INDEX_BLOCK *blk = zeb_idx_made_block(x, k);
    if (!blk) continue;  // not made since the mount: neither loaded nor changed
    if (blk->entries) s.loaded += bytes;
    if (blk->dirty) {
      s.dirty += bytes;
      s.state |= kZEB_MON_STATE_INDEX_DIRTY;
    }
  }
  u32 *from[6] = {&x->blockLoads, &x->blockSaves, &x->blockUnloads,
                  &x->unusedCounters[0], &x->unusedCounters[1], &x->blockChanges};
  u32 *to[6] = {&b->blockLoads, &b->blockSaves, &b->blockUnloads,
                &b->unusedCounters[0], &b->unusedCounters[1], &b->blockChanges};
  // The counts are moved, not copied: clearing the index's own counter keeps the next pass from
  // adding the same events to the base again.
  for (int k = 0; k < 6; ++k) {
    *to[k] += *from[k];
    *from[k] = 0;
  }
  // A changed directory counts as index changes too, even when no block is dirty and the dirty
  // byte total is 0.
  if (x->directoryDirty) s.state |= kZEB_MON_STATE_INDEX_DIRTY;
  if (x->dataFile) s.state |= kZEB_MON_STATE_INDEX_OPEN;
}

void table_stats(const ZEB_TABLE *t, Totals &s) {
  for (u32 k = 0; k < t->cacheCount; ++k)
    if (t->cacheSlots[k].dirty) s.state |= kZEB_MON_STATE_CACHE_DIRTY;
  if (t->recordFile || t->freeFile) s.state |= kZEB_MON_STATE_DATA_OPEN;
}

// ---- cells ------------------------------------------------------------------------------------

std::string index_names(ZEB_TABLE *t) {
  std::string out;
  bool first = true;
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x), first = false) {
    if (first && x->field.id == FOURCC("_Syn")) continue;
    if (!out.empty()) out += ", ";
    out += text_of(x->field.name);
    if (x->field.flags & kZEB_FIELD_UNIQUE) out += " (u)";
  }
  return out;
}

// The memory is slots times record size, multiplied in 64 bits: 500 slots of 200 bytes make 100000
// bytes, followed by the slot count. A table without a cache shows a fixed text instead.
std::string cache_text(const ZEB_TABLE *t) {
  if (!t->cacheCount) return entry(13);
  Str255 bytes;
  BYTECOUNT_TO_STRING(u64(t->desc.recordSize) * t->cacheCount, bytes);
  return text_of(bytes) + ", " + std::to_string(t->cacheCount) + entry(12);
}

}  // namespace

// The records must have the table's stored layout, which is why the cursor is raw and its record
// size is compared before any bytes are copied. Once the cursor exists, each outcome passes
// through the dispose at the end.
bool _ZEB_BASE_MON_FILL_INSERTER(ZEB_TABLE *table, const u8 *records, u32 count) {
  if (!table || !table->base || !count) return false;
  ZEB_CURSOR *c = ZEB_CURS_NEW(table->base->id, table->desc.tableId, kZEB_CURS_OPT_RAW | kZEB_CURS_OPT_NO_ECHOES,
                               nullptr, nullptr, nullptr);
  if (!c) return false;
  const u32 size = c->desc.recordSize;
  bool ok = size == table->desc.recordSize &&
            ZEB_CURS_SELECTION_SET(c, std::vector<u8>(records, records + u64(count) * size), count);
  // Gives every record its own new id before the insert, replacing whatever id the caller's bytes
  // held.
  for (u32 r = 0; ok && r < count; ++r) ZEB_CURS_FIELD_SET_BY_VAL(c, 1, kZEB_FIELD_ID_RECORD, r, ZEB_CURS_GET_NEW_ID(c));
  if (ok) ok = ZEB_CURS_SELECTION_INSERT(c, false);
  ZEB_CURS_DISPOSE(&c);
  return ok;
}

void ZEB_MON_SET_DIALOGS(const ZEB_MON_DIALOGS *dialogs) { gDialogs = dialogs ? *dialogs : ZEB_MON_DIALOGS{}; }

ZEB_BASE_MONITOR *ZEB_BASE_MON_OF(ZEB_BASE *base) {
  return base ? static_cast<ZEB_BASE_MONITOR *>(base->monitor) : nullptr;
}

QX_WINDOW *ZEB_BASE_MON_OPEN(ZEB_BASE *base, bool show) {
  if (!base) return nullptr;
  if (QX_WINDOW *w = window_of(base)) {
    if (show) QX_WIND_SHOW(w);
    return w;
  }
  // The record must exist before the window: _ZEB_BASE_MON_HOOK does its own work only when it
  // finds one, so the open message would otherwise set nothing up. If the window then fails, the
  // record stays for the next attempt or for ZEB_BASE_MON_KILL.
  if (!base->monitor) base->monitor = new (std::nothrow) ZEB_BASE_MONITOR{};
  if (!base->monitor) return nullptr;
  QX_WINDOW *w = QX_WIND_NEW_EXT(u16(kZEB_MON_DIALOG), kViewKind, _ZEB_BASE_MON_HOOK, base, 0, nullptr,
                                 kZEB_MON_WINDOW_ID);
  if (!w) return nullptr;
  if (show) {
    QX_WIND_SHOW_PREFERED(w);
    // Falls back to a plain show if the preferred way left the view invisible.
    if (!QX_VIEW_IS_VISIBLE(w->view)) QX_WIND_SHOW(w);
  }
  return w;
}

void ZEB_BASE_MON_KILL(ZEB_BASE *base) {
  // The window goes first, because its closing message still writes into the record freed on the
  // next line. Clearing the slot afterwards lets a later open start anew.
  if (QX_WINDOW *w = window_of(base)) QX_WIND_KILL(w);
  delete ZEB_BASE_MON_OF(base);
  if (base) base->monitor = nullptr;
}

// Walks every index and cache slot of the base, so its cost grows with the data. Sizes and the
// state word are overwritten with fresh totals, while the activity counters are added to and stay
// until draw_detail clears them.
void _ZEB_BASE_UPDATE_STATS(ZEB_BASE *base) {
  if (!base) return;
  Totals s;
  for (ZEB_TABLE *t = base->tables; t; t = next_table(t)) {
    for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) index_stats(base, x, s);
    table_stats(t, s);
  }
  base->indexBytes = s.all;
  base->indexLoadedBytes = s.loaded;
  base->indexDirtyBytes = s.dirty;
  base->activityFlags = s.state;
  base->tableListChanged = 1;
}

// Called on each idle message. A due statistics pass gathers and draws everything, and since
// gathering sets tableListChanged, the list refresh always follows it. Otherwise a set
// tableListChanged brings just the peaks and the list, and with neither flag nothing is drawn.
void _ZEB_BASE_DRAW_STATS(ZEB_BASE *base) {
  QX_WINDOW *w = window_of(base);
  ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
  if (!w || !m) return;
  const bool detail = base->statisticsDue != 0;
  if (detail) {
    _ZEB_BASE_UPDATE_STATS(base);
    draw_detail(w, base);
  }
  if (base->tableListChanged) draw_refresh(w, base, m, detail);
  // Cleared last, since the statistics pass itself sets tableListChanged. Without a window the
  // function returns earlier and both requests stay pending.
  base->statisticsDue = 0;
  base->tableListChanged = 0;
}

// An unknown row or column gives an empty text, so out is always written. The record count comes
// from the latched row where there is one, matching the marks drawn with it, and is read from the
// index before the first refresh.
void _ZEB_BASE_MON_CELL(ZEB_BASE *base, u32 row, u16 column, StringPtr out) {
  static constexpr s16 kHEADERS[kListColumns] = {8, 9, 10, 11};
  std::string t;
  if (row == kN_RV_NO_ROW) {
    t = column < kListColumns ? entry(kHEADERS[column]) : "";
  } else if (ZEB_TABLE *tb = table_at(base, row)) {
    ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
    switch (column) {
      case 0:
        t = text_of(tb->desc.name) + (tb->foreignByteOrder ? " *" : "");
        break;
      case 1:
        if (tb->indexes) t = std::to_string(m && row < m->rows.size() ? m->rows[row].records : _ZEB_IDX_COUNT(tb->indexes));
        break;
      case 2:
        t = index_names(tb);
        break;
      case 3:
        t = cache_text(tb);
        break;
      default:
        break;
    }
  }
  pstr::set(out, t, 255);
}

s32 _ZEB_BASE_MON_RV(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect, u8 active) {
  auto *base = rv ? static_cast<ZEB_BASE *>(rv->ownerData) : nullptr;
  QX_GDI *g = N_RV_GET_GDI(rv);
  if (!base || !g) return 0;
  Str255 t;
  if (kind == kN_RV_DRAW_HEADER) {
    _ZEB_BASE_MON_CELL(base, kN_RV_NO_ROW, column, t);
  } else if (kind == kN_RV_DRAW_CELL) {
    // The view may still ask for a row of a table that has gone since its count was last set.
    if (row >= table_count(base)) return 0;
    // Sets the normal colours first; the red and the bold below then override them for the record
    // count column.
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, active);
    ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
    if (column == 1 && m && row < m->rows.size()) {
      if (m->rows[row].writeMark) GDI_SET_FORE_RGB(g, 0xFFFF, 0, 0);
      if (m->rows[row].busyMark) GDI_SET_TEXT_SPECS(g, ap.fontNames[3], 1, ap.fontSizes[3]);
    }
    _ZEB_BASE_MON_CELL(base, row, column, t);
  } else {
    return 0;
  }
  DRW_STRING(g, t);
  return 0;
}

// The size hook: it changes the proposed size in place and fits the list to it. At a height of 213
// or less the window snaps to 125 and the list is hidden. At 404 by 300 the list runs from 3 to
// 384 across and down to 297, and the height stays 300.
u8 _ZEB_BASE_MON_CLEANUP(QX_WINDOW *w, u16 *width, u16 *height) {
  *width = std::max(*width, kZEB_MON_MIN_WIDTH);
  if (*height <= kZEB_MON_COLLAPSE_HEIGHT) {
    *height = kZEB_MON_COLLAPSED;
    QX_ELEMENT_SETVIS(w, kZEB_MON_LIST, 0);
    return 1;
  }
  Rect r{};
  if (!QX_ELEMENT_GETPOS(w, kZEB_MON_LIST, &r)) return 1;
  r.left = 3;
  r.right = s16(*width - 20);
  r.bottom = s16(*height - 3);
  QX_ELEMENT_SETPOS_EXTENDED(w, kZEB_MON_LIST, &r, 0);
  QX_ELEMENT_SETVIS(w, kZEB_MON_LIST, 1);
  *height = u16(r.bottom + 3);
  return 1;
}

s32 _ZEB_BASE_MON_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *hookData) {
  auto *base = static_cast<ZEB_BASE *>(hookData);
  ZEB_BASE_MONITOR *m = ZEB_BASE_MON_OF(base);
  if (base && m) switch (message) {
      case kQX_WIND_MSG_OPEN:
        opened(w, base);
        return 0;
      case kQX_WIND_MSG_IDLE:
        _ZEB_BASE_DRAW_STATS(base);
        break;
      case kQX_WIND_MSG_ELEMENT_HIT:
        if (index == kZEB_MON_LIST && m->list) {
          s16 column = 0;
          // The row view handles the click first, so the selection is up to date when open_tables
          // reads it.
          if (N_RV_HANDLE_EXTENDED(m->list, nullptr, nullptr, &column) == kN_RV_CLICK_DOUBLE) open_tables(base);
          return 1;
        }
        break;
      case kQX_WIND_MSG_CONTEXT_ITEM:
        if (index == kZEB_MON_LIST) context_item(base, p2);
        return 1;
      case kQX_WIND_MSG_CLOSE:
        // Hides the window and returns before the standard handling, so the window, its list and
        // its latched rows survive for the next show.
        QX_WIND_HIDE(w);
        return 1;
      case kQX_WIND_MSG_CLOSING:
        // The record outlives the window, so its pointers into the window are cleared here.
        // Refreshes test list and window for null.
        m->window = nullptr;
        m->list = nullptr;
        std::fill(std::begin(m->lcds), std::end(m->lcds), nullptr);
        break;
      default:
        break;
    }
  return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
}
