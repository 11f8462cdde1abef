/*
 * Creates, clones and disposes cursors and delivers their messages to the hooks added to them.
 * Live cursors sit in the list at gCURSORS, and disposed records go to a small pool for reuse. A
 * cursor is registered first and then mounted, through its client or on a local base, where it
 * takes its own copy of the table's field list. Messages pass through _ZEB_CURS_CALL_HOOK, which
 * updates the cursor, fills the parameters and then calls the hooks in order. A hook may dispose
 * the cursor it is called for, so code that goes on using one after a message looks it up in the
 * registry again.
 */
#include "zeb_cursor.h"

#include <cstdio>
#include <new>
#include <string>

#include "clock.h"
#include "qx_core_error.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "zeb_cls.h"
#include "zeb_common.h"
#include "zeb_hooks.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_resultset.h"
#include "zeb_views.h"

ZEB_CURSOR *gCURSORS = nullptr;

namespace {

constexpr u32 kSlowTicks = 30;
constexpr size_t kPoolKeeps = 64;

// Raised before use, so the first cursor gets id 1. A record taken from the pool gets a new id,
// which tells it from the cursor that had the same address before.
u32 gCursorSeq = 0;
// Freed records kept for reuse, so that creating and disposing cursors stays cheap.
struct Pool {
  std::vector<ZEB_CURSOR *> free;
  ~Pool() {
    for (ZEB_CURSOR *c : free) delete c;
  }
};
Pool gPool;

void **registry() { return reinterpret_cast<void **>(&gCURSORS); }

// Resetting the record here means ZEB_CURS_GET_NEW hands out a blank cursor whether it comes from
// the pool or from new. With 64 records already waiting, a further one is deleted instead.
void return_to_pool(ZEB_CURSOR *c) {
  if (gPool.free.size() < kPoolKeeps) {
    *c = ZEB_CURSOR{};
    gPool.free.push_back(c);
  } else {
    delete c;
  }
}

void log_curs(const char *text) {
  const std::string line = std::string("[CURS] ") + text;
  Str255 t;
  STR_COPY(t, QXP(line.c_str()));
  QX_CORE_MESSAGE(t, 0, QXP("cursor"), QXP("ZEB5"), 0, 2);
}

// The cursor owns its field array. The struct copy leaves desc.fields pointing at the array of the
// table or source cursor, so it must be turned to the cursor's own vector afterwards. A later call
// may move that vector, so field pointers taken earlier do not survive a new mount.
void take_description(ZEB_CURSOR *c, const ZEB_DESC &from) {
  c->desc = from;
  c->fields.assign(from.fields, from.fields + from.fieldCount);
  c->desc.fields = c->fields.data();
}

void report_slow_hook(ZEB_CURSOR_HOOK_PROC callback, s16 message, u32 took) {
  char where[48];
  std::snprintf(where, sizeof where, "%08X, msg = %d", u32(reinterpret_cast<uintptr_t>(callback)), message);
  Str255 text, place;
  STR_COPY(text, QXP("Hook took long _ZEB_CURS_CALL_HOOK"));
  STR_COPY(place, QXP(where));
  QX_CORE_MESSAGE(text, s32(took), place, QXP("ZEB5"), 0, 2);
}

// Bookkeeping of a message before the hooks hear it.
void before_hooks(ZEB_CURSOR *c, s16 message, uintptr_t a, ZEB_CURS_HOOK_PARAMS *p) {
  switch (message) {
    case kZEB_CURS_QUERY_STARTED:
      // Query number 0 is not tracked, here or when a query is done.
      if (a) c->pendingQueries.push_back(u32(a));
      break;
    case kZEB_CURS_QUERY_DONE:
      if (a)
        for (auto it = c->pendingQueries.begin(); it != c->pendingQueries.end(); ++it)
          if (*it == u32(a)) {
            c->pendingQueries.erase(it);
            // The erase invalidates the iterator, so the loop has to end here. One entry goes for
            // each done message, even if the number was queued twice.
            break;
          }
      // Runs before the hooks are called, so they hear of the finished query after the re-sort was
      // asked for. It does not wait for other pending queries.
      if (c->options & kZEB_CURS_OPT_RESORT) ZEB_CURS_SORT(c, 0, 0, 1, kZEB_CURS_SORT_NOW);
      break;
    case kZEB_CURS_QUERIES_ABORTED:
      p->flag = 1;
      c->pendingQueries.clear();
      if (c->options & kZEB_CURS_OPT_RESORT) ZEB_CURS_SORT(c, 0, 0, 1, kZEB_CURS_SORT_NOW);
      break;
    case kZEB_CURS_OPENED:
      // A second open, as a clone of an opened cursor gets, is marked with flag 1 and stops here.
      // The default sort and the new query would otherwise be laid over the sort keys and query
      // the clone copied.
      if (c->openedOnce) {
        p->flag = 1;
        break;
      }
      if (c->desc.fieldCount > 1)
        for (u16 i = 0; i < c->desc.fieldCount; ++i)
          if (c->fields[i].flags & kZEB_FIELD_DEFAULT_SORT) {
            ZEB_CURS_SORT(c, 0, c->fields[i].id, 0, kZEB_CURS_SORT_ADD_KEY);
            // The first field with the flag wins; later ones add no key.
            break;
          }
      if (c->options & kZEB_CURS_OPT_RAW) c->desc.flags |= kZEB_DESC_RAW;
      // The cursor takes over the new query, and ZEB_CURS_SET_QUERY disposes the one it held.
      if (c->options & kZEB_CURS_OPT_QUERY_ON_OPEN) ZEB_CURS_SET_QUERY(c, ZEB_QUERY_NEW(&c->desc));
      c->mounted = c->openedOnce = 1;
      break;
    default:
      break;
  }
}

// Translates the two raw arguments into named members, whose meaning depends on the message.
// Members a message does not use stay zero, apart from the flag that before_hooks may have set
// already.
void fill_params(ZEB_CURSOR *c, s16 message, uintptr_t a, uintptr_t b, ZEB_CURS_HOOK_PARAMS *p) {
  switch (message) {
    case kZEB_CURS_RECORD_CHANGED:
      p->item = b;
      p->index = u32(a);
      // A modify echo passes the old record's copy in b, not a field id.
      if (b && b <= 0xFFFFFFFFu) p->field = ZEB_CURS_GET_FIELD(c, u32(b));
      break;
    case kZEB_CURS_RECORD_REMOVED:
      p->recordId = u32(a);
      break;
    case kZEB_CURS_RECORD_ADDED:
    case kZEB_CURS_SELECTION_RECORD_CHANGED:
      p->index = u32(a);
      if (b) p->field = ZEB_CURS_GET_FIELD(c, u32(b));
      break;
    case kZEB_CURS_FOUND_SET_CHANGED:
    case kZEB_CURS_SELECTION_CHANGED:
    case kZEB_CURS_RESULTS_ADDED:
      p->count = u32(a);
      break;
    case kZEB_CURS_QUERY_DONE:
      p->flag = u8(b);
      break;
    case kZEB_CURS_JOB_STATUS:
      p->item = a;
      break;
    case kZEB_CURS_SORTED:
      p->flag = u8(a);
      break;
    case kZEB_CURS_DETACHED_INSERT:
    case kZEB_CURS_DETACHED_DELETE:
    case kZEB_CURS_DETACHED_MODIFY:
      p->index = u32(a);
      break;
    case kZEB_CURS_RAW_INSERT_ECHO:
    case kZEB_CURS_RAW_MODIFY_ECHO:
    case kZEB_CURS_RAW_DELETE_ECHO:
      // Without this option the hooks still get the message, but with count and item left at 0.
      if (c->options & kZEB_CURS_OPT_RAW_ECHOES) {
        p->count = u32(a);
        p->item = b;
      }
      break;
    default:
      break;
  }
}

// A detached cursor, or one without ids, never reaches a base.
bool mountable(const ZEB_CURSOR *c, u32 tableId) {
  return c->baseId && tableId && !(c->options & kZEB_CURS_OPT_DETACHED);
}

// A cursor with a client mounts through it and waits for the answer unless kZEB_CURS_OPT_NO_WAIT
// is set; one without mounts on a base found by its id.
bool mount(ZEB_CURSOR *c, u32 tableId) {
  if (c->client) return _ZEB_CLS_CURS_MOUNT(c, tableId, !(c->options & kZEB_CURS_OPT_NO_WAIT));
  return _ZEB_CURS_LOCAL_MOUNT(c, tableId);
}

// The query goes first: returning the record resets or deletes it, and the pointer to the query
// would be lost. The cursor must be out of the registry by now.
void free_parts(ZEB_CURSOR *c) {
  ZEB_QUERY_DISPOSE(&c->query);
  return_to_pool(c);
}

}  // namespace

// ---- registry and record ------------------------------------------------------------------

ZEB_CURSOR *ZEB_CURS_GET_NEW() {
  if (!gPool.free.empty()) {
    ZEB_CURSOR *c = gPool.free.back();
    gPool.free.pop_back();
    return c;
  }
  return new (std::nothrow) ZEB_CURSOR{};
}

// Compares addresses and does not read through the argument, so it can be asked about a cursor
// that was already disposed. It cannot tell a reused record from the earlier cursor at that
// address; callers that need this also compare cursorId.
bool _ZEB_CURS_EXISTS(const ZEB_CURSOR *cursor) {
  if (!cursor) return false;
  for (ZEB_CURSOR *c = gCURSORS; c; c = reinterpret_cast<ZEB_CURSOR *>(c->links.next))
    if (c == cursor) return true;
  return false;
}

ZEB_CURSOR *ZEB_CURS_FIND_BY_ID(u32 id) {
  for (ZEB_CURSOR *c = gCURSORS; c; c = reinterpret_cast<ZEB_CURSOR *>(c->links.next))
    if (c->cursorId == id) return c;
  return nullptr;
}

ZEB_FIELD *ZEB_CURS_GET_FIELD(ZEB_CURSOR *cursor, u32 fieldId) {
  if (!cursor) return nullptr;
  for (ZEB_FIELD &f : cursor->fields)
    if (f.id == fieldId) return &f;
  return nullptr;
}

u32 ZEB_CURS_GET_TABLE_FLAGS(const ZEB_CURSOR *cursor) { return cursor ? cursor->desc.flags : 0; }

u8 *ZEB_CURS_GET_QUERY(ZEB_CURSOR *cursor) { return cursor ? cursor->query : nullptr; }

void ZEB_CURS_SET_QUERY(ZEB_CURSOR *cursor, u8 *query) {
  if (!cursor) return;
  // Setting the query the cursor already holds must not dispose it. Passing null disposes the old
  // one and leaves the cursor without a query.
  if (cursor->query != query) ZEB_QUERY_DISPOSE(&cursor->query);
  cursor->query = query;
}

bool ZEB_CURS_ADD_HOOK(ZEB_CURSOR *cursor, ZEB_CURSOR_HOOK_PROC callback, void *user) {
  if (!cursor || !callback) return false;
  cursor->hooks.push_back({callback, user});
  return true;
}

// Callback and user must both match, and one entry is removed per call. ZEB_CURS_ADD_HOOK does not
// look for duplicates, so a pair added twice has to be removed twice.
bool ZEB_CURS_REM_HOOK(ZEB_CURSOR *cursor, ZEB_CURSOR_HOOK_PROC callback, void *user) {
  if (!_ZEB_CURS_EXISTS(cursor)) return false;
  for (auto it = cursor->hooks.begin(); it != cursor->hooks.end(); ++it)
    if (it->callback == callback && it->user == user) {
      cursor->hooks.erase(it);
      return true;
    }
  return false;
}

void ZEB_CURS_SET_USER_ACCESS(ZEB_CURSOR *cursor, u32 bits) {
  if (cursor) cursor->userAccess = bits;
}

// Needs both the user's right and the table's consent. Full access stands in for the single right
// but does not override the table: on a read-only table a user with full access may browse, yet
// create, delete and modify are refused.
bool ZEB_CURS_GET_ACTION_ACCESS(const ZEB_CURSOR *cursor, s16 action) {
  if (!cursor) return false;
  const u32 access = cursor->userAccess, flags = cursor->desc.flags;
  const bool full = access & kZEB_ACCESS_FULL, writable = !(flags & kZEB_DESC_READ_ONLY);
  switch (action) {
    case kZEB_ACTION_BROWSE: return full || (access & kZEB_ACCESS_BROWSE);
    case kZEB_ACTION_CREATE:
      return (full || (access & kZEB_ACCESS_CREATE)) && writable && !(flags & kZEB_DESC_NO_CREATE);
    case kZEB_ACTION_DELETE:
      return (full || (access & kZEB_ACCESS_DELETE)) && writable && !(flags & kZEB_DESC_NO_DELETE);
    case kZEB_ACTION_MODIFY:
      return (full || (access & kZEB_ACCESS_MODIFY)) && writable && !(flags & kZEB_DESC_NO_MODIFY);
    default: return false;
  }
}

void ZEB_CURS_UNSORT(ZEB_CURSOR *cursor) {
  if (cursor) cursor->sortKeys.clear();
}

u32 ZEB_CURS_GET_NEW_ID(ZEB_CURSOR *cursor) { return ZEB_CURS_GET_NEW_IDS(cursor, 1); }

// Asking for 0 ids gives kZEB_NO_RECORD, as a null cursor does. With a client the ids come through
// it, otherwise from the local id source.
u32 ZEB_CURS_GET_NEW_IDS(ZEB_CURSOR *cursor, u32 n) {
  if (!cursor || n == 0) return kZEB_NO_RECORD;
  if (cursor->client) return _ZEB_CLS_CURS_NEW_ID(cursor, n);
  return u32(GET_UIDS(s32(n)));
}

bool _ZEB_CURS_QUERY_PENDING(const ZEB_CURSOR *cursor, u32 queryNumber) {
  if (!cursor) return false;
  for (u32 q : cursor->pendingQueries)
    if (q == queryNumber) return true;
  return false;
}

// Tells whether each value is followed by its flag byte, judged by the last field. If that field
// is at offset 20 with size 4, its flag byte is at 24, so a record size of 25 gives true and 24
// gives false.
bool _ZEB_CURS_DESC_HAS_FIELD_FLAGS(const ZEB_DESC *desc) {
  if (!desc || !desc->fields || desc->fieldCount == 0) return false;
  const ZEB_FIELD &last = desc->fields[desc->fieldCount - 1];
  return last.offset + last.size + 1 == desc->recordSize;
}

// ---- lifecycle ----------------------------------------------------------------------------

ZEB_CURSOR *ZEB_CURS_NEW(u32 baseId, u32 tableId, u32 options, CLS_CLIENT *client, ZEB_CURSOR_HOOK_PROC hook,
                         void *user) {
  ZEB_CURSOR *c = ZEB_CURS_GET_NEW();
  if (!c) return nullptr;
  c->client = client;
  c->options = options;
  c->baseId = baseId;
  c->cursorId = ++gCursorSeq;
  c->userAccess = kZEB_ACCESS_ALL;
  if (hook) ZEB_CURS_ADD_HOOK(c, hook, user);
  // Registered before the mount because _ZEB_CURS_CALL_HOOK ignores a cursor that is not in the
  // list; the hook added above could not hear the open message otherwise. A detached cursor, or
  // one without base or table id, is returned registered but unmounted.
  MEM_LLD_LINK_BEFORE(c, registry());
  if (mountable(c, tableId) && !mount(c, tableId)) {
    MEM_LLD_UNLINK(c, registry());
    free_parts(c);
    return nullptr;
  }
  return c;
}

bool _ZEB_CURS_LOCAL_MOUNT(ZEB_CURSOR *cursor, u32 tableId) {
  if (!cursor) return false;
  ZEB_TABLE *table = _ZEB_BASE_TABLE_FIND(ZEB_BASE_FIND(cursor->baseId), tableId);
  if (!table) {
    log_curs("No such base or table");
    return false;
  }
  // Without the view flag the cursor becomes raw even if the caller did not ask for it, and works
  // on the table's own description. The option stays set, so clones take it over.
  if (!(table->desc.flags & kZEB_DESC_VIEW)) cursor->options |= kZEB_CURS_OPT_RAW;
  const ZEB_DESC &from = (cursor->options & kZEB_CURS_OPT_RAW) ? table->desc : table->view;
  if (!from.fields) return false;
  take_description(cursor, from);
  // Mounted now, also for a clone, whose open message is a re-open and sets nothing.
  cursor->mounted = 1;
  const u32 open = ((cursor->options & kZEB_CURS_OPT_RAW) ? u32(kZEB_OPEN_CURSOR_RAW) : 0u) |
                   ((cursor->options & kZEB_CURS_OPT_NO_ECHOES) ? u32(kZEB_OPEN_CURSOR_NO_ECHOES) : 0u);
  // Puts the cursor on the base's list of open cursors before any hook runs.
  // ZEB_BASE_TABLE_CONVERT looks through that list and refuses a table with open cursors, unless
  // told to skip the check.
  _ZEB_BASE_OPEN_CURSOR_ADD(table->base, cursor->cursorId, tableId, nullptr, nullptr, open, nullptr);
  _ZEB_CURS_CALL_HOOK(cursor, kZEB_CURS_OPENED, 0, 0);
  return true;
}

void _ZEB_CURS_LOCAL_UNMOUNT(ZEB_CURSOR *cursor) {
  if (!cursor) return;
  // The base may be gone already; then just the mounted mark is cleared.
  if (ZEB_BASE *base = ZEB_BASE_FIND(cursor->baseId)) _ZEB_BASE_OPEN_CURSOR_DEL(base, cursor->cursorId, nullptr);
  cursor->mounted = 0;
}

ZEB_CURSOR *ZEB_CURS_CLONE(ZEB_CURSOR *source, u32 copyFlags, u32 options) {
  if (!_ZEB_CURS_EXISTS(source)) return nullptr;
  ZEB_CURSOR *c = ZEB_CURS_GET_NEW();
  if (!c) return nullptr;
  const bool detached = source->options & kZEB_CURS_OPT_DETACHED;
  c->baseId = source->baseId;
  c->client = detached ? nullptr : source->client;
  // Rawness comes from the source, whatever the caller passes, and so does being detached. The
  // other options are the caller's.
  c->options = (options & ~kZEB_CURS_OPT_RAW) | (source->options & kZEB_CURS_OPT_RAW) |
               (detached ? u32(kZEB_CURS_OPT_DETACHED) : 0u);
  c->userAccess = source->userAccess;
  c->exchange = source->exchange;
  if (copyFlags & kZEB_CURS_COPY_FOUND_SET) {
    c->foundSet = source->foundSet;
    c->foundCount = source->foundCount;
  }
  if (copyFlags & kZEB_CURS_COPY_SELECTION) {
    c->selection = source->selection;
    c->selectionCount = source->selectionCount;
  }
  if (copyFlags & kZEB_CURS_COPY_DELETE_IDS) c->deleteIds = source->deleteIds;
  if (copyFlags & kZEB_CURS_COPY_HOOKS) c->hooks = source->hooks;
  if (copyFlags & kZEB_CURS_COPY_SORT_KEYS) c->sortKeys = source->sortKeys;
  if (!detached && source->query) c->query = ZEB_QUERY_CLONE(source->query);
  c->cursorId = ++gCursorSeq;
  // The clone holds its source's description until its own mount replaces it.
  take_description(c, source->desc);
  // Copied before any open message, since it decides whether the clone's open counts as a first
  // one or a re-open.
  c->openedOnce = source->openedOnce;
  if (detached) {
    MEM_LLD_LINK_BEFORE(c, registry());
    _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_OPENED, 0, 0);
    return _ZEB_CURS_EXISTS(c) ? c : nullptr;
  }
  MEM_LLD_LINK_BEFORE(c, registry());
  // Field list and table id are saved before the mount, whose hooks may dispose the source.
  const std::vector<ZEB_FIELD> sourceFields = source->fields;
  const u32 tableId = source->desc.tableId;
  // A remote clone waits for its open: the caller uses it at once.
  const bool mounted = c->client ? _ZEB_CLS_CURS_MOUNT(c, tableId, true) : _ZEB_CURS_LOCAL_MOUNT(c, tableId);
  if (!mounted) {
    MEM_LLD_UNLINK(c, registry());
    free_parts(c);
    return nullptr;
  }
  if (!_ZEB_CURS_EXISTS(c)) return nullptr;
  // Flags windows set on the source's fields survive.
  for (ZEB_FIELD &f : c->fields)
    for (const ZEB_FIELD &s : sourceFields)
      if (s.id == f.id) f.flags |= s.flags;
  // Sent after the field flags are merged, so hooks hearing it see the final flags. The merge can
  // add flags but not clear any: 1 from the table and 4 from the source give 5.
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_OPENED, 0, 0);
  return _ZEB_CURS_EXISTS(c) ? c : nullptr;
}

void ZEB_CURS_DISPOSE(ZEB_CURSOR **cursor) {
  if (!cursor || !_ZEB_CURS_EXISTS(*cursor)) return;
  ZEB_CURSOR *c = *cursor;
  *cursor = nullptr;
  // Queries are aborted while the cursor is still registered, so its hooks can hear of it. They
  // may dispose the cursor, hence the check before it is touched again.
  if (!c->pendingQueries.empty()) {
    ZEB_CURS_QUERY_ABORT(c, false);
    if (!_ZEB_CURS_EXISTS(c)) return;
    c->pendingQueries.clear();
  }
  _ZEB_CURS_CALL_HOOK(c, kZEB_CURS_CLOSING, 0, 0);
  // A hook may already have disposed it.
  if (!_ZEB_CURS_EXISTS(c)) return;
  // From here on messages for this cursor are dropped, so the unmount below cannot reach its
  // hooks.
  MEM_LLD_UNLINK(c, registry());
  if (!(c->options & kZEB_CURS_OPT_DETACHED) && c->client)
    _ZEB_CLS_CURS_UNMOUNT(c);
  else if (!(c->options & kZEB_CURS_OPT_DETACHED) && c->mounted)
    _ZEB_CURS_LOCAL_UNMOUNT(c);
  // Must come before free_parts, as it needs the query's flags and the cursor id.
  if (!c->client && c->query && (zeb_query_flags(c->query) & kZEB_QUERY_RESULT_SET))
    _ZEB_CURS_RESULTSET_DELETE(c->baseId, _ZEB_CURS_RESULTSET_KEY(nullptr), c->cursorId);
  free_parts(c);
}

// Returns the results of the hooks combined with OR, or 0 for an unregistered cursor.
s32 _ZEB_CURS_CALL_HOOK(ZEB_CURSOR *cursor, s16 message, uintptr_t a, uintptr_t b) {
  if (!_ZEB_CURS_EXISTS(cursor)) return 0;
  const u32 id = cursor->cursorId;
  ZEB_CURS_HOOK_PARAMS params{};
  before_hooks(cursor, message, a, &params);
  // The bookkeeping can sort and so set off further messages. A hook might dispose the cursor and
  // have its record reused from the pool, and then the address is registered again but the id
  // differs.
  if (!_ZEB_CURS_EXISTS(cursor) || cursor->cursorId != id) return 0;
  fill_params(cursor, message, a, b, &params);
  s32 result = 0;
  for (size_t i = 0; i < cursor->hooks.size(); ++i) {
    // The entry is copied, and the loop goes by index, because a hook may add or remove hooks and
    // so move the vector. One added during the walk is still called in the same pass.
    const ZEB_CURSOR_HOOK hook = cursor->hooks[i];
    const u32 start = TickCount();
    result |= hook.callback(cursor, message, &params, hook.user);
    const u32 end = TickCount();
    // When the tick counter wraps during a call, end is below start and no report is made.
    if (end >= start && end - start > kSlowTicks) report_slow_hook(hook.callback, message, end - start);
    if (!_ZEB_CURS_EXISTS(cursor) || cursor->cursorId != id) return result;
  }
  return result;
}

// ---- engine hooks at cursor calls -----------------------------------------------------------

namespace {

void call_cursor_hook(s16 kind, ZEB_CURSOR *c, ZEB_HOOK_PARAMS *p, u8 fieldFilter) {
  p->cursor = c;
  p->list = 1;
  p->tableId = c->desc.tableId;
  p->baseId = c->baseId;
  bool called = false;
  const ZEB_HOOK_CALL_RULE rule{.walk = kZEB_HOOK_WALK_EVERY, .fieldFilter = fieldFilter, .idFilters = true};
  _ZEB_HOOK_CALL(kind, p, rule, &called);
}

// These hooks learn the cursor, table and base; field, value and record stay empty, so no field
// filter is applied.
void call_write_hook(s16 kind, ZEB_CURSOR *c) {
  if (!c) return;
  ZEB_HOOK_PARAMS p{};
  call_cursor_hook(kind, c, &p, kZEB_HOOK_FIELD_NONE);
}

}  // namespace

// A null field means the record as a whole: field id 0 and no value pointer, while the record and
// its index are still given.
void _ZEB_CALL_PREP_DATA(ZEB_CURSOR *cursor, const ZEB_FIELD *field, u32 index) {
  u16 first = 0;
  // Called for every new record: nothing to fill when no entry listens.
  if (!cursor || !_ZEB_HOOK_BS(kZEB_HOOK_PREP_DATA, &first)) return;
  ZEB_HOOK_PARAMS p{};
  p.field = field;
  p.fieldId = field ? field->id : 0;
  p.value = field ? ZEB_CURS_FIELD_GET_PTR(cursor, 1, field->id, index) : nullptr;
  p.record = ZEB_CURS_RECORD_GET_Nth(cursor, 1, index);
  p.recordIndex = index;
  call_cursor_hook(kZEB_HOOK_PREP_DATA, cursor, &p, kZEB_HOOK_FIELD_EXACT);
}

void _ZEB_CALL_CURS_INS(ZEB_CURSOR *cursor) { call_write_hook(kZEB_HOOK_CURS_INS, cursor); }
void _ZEB_CALL_CURS_DEL(ZEB_CURSOR *cursor) { call_write_hook(kZEB_HOOK_CURS_DEL, cursor); }
void _ZEB_CALL_CURS_MOD(ZEB_CURSOR *cursor) { call_write_hook(kZEB_HOOK_CURS_MOD, cursor); }
