// The engine hook table and its callers.
#include "zeb_hooks.h"

#include <algorithm>
#include <vector>

#include "qx_tools.h"
#include "zeb_common.h"

// Keeps the application's callbacks in one array ordered by kind and runs the matching ones at the
// engine's call points. ZEB_HOOKS_INSTALL builds the array, _ZEB_HOOK_BS finds where a kind
// begins, and _ZEB_HOOK_CALL walks on from there under a rule that sets the filters and the
// stopping point. The wrappers after it fill a zeroed block, pick a rule and turn the outcome into
// what their caller needs. Pointer and count must change together, since the search takes the
// count as the array's length.
ZEB_HOOK *gZEBHOOKS = nullptr;
u16 gNUM_ZEBHOOKS = 0;

namespace {

// Kinds are compared as unsigned 16-bit values, as in the sort of ZEB_HOOKS_INSTALL; with
// different orders the search would miss entries. A kind of -1 counts as 65535 and sorts last.
s16 search_kind(const void *key, const void *element) {
  const u32 kind = *static_cast<const u32 *>(key);
  const u32 entry = u16(static_cast<const ZEB_HOOK *>(element)->kind);
  return kind < entry ? -1 : kind > entry ? 1 : 0;
}

// Zero is a wildcard in the entry only: a filter of 5 does not match a call whose id is 0.
bool id_matches(u32 filter, u32 id) { return filter == 0 || filter == id; }

bool entry_matches(const ZEB_HOOK &e, const ZEB_HOOK_PARAMS *p, ZEB_HOOK_CALL_RULE rule) {
  if (rule.idFilters && !(id_matches(e.tableId, p->tableId) && id_matches(e.baseId, p->baseId))) return false;
  switch (rule.fieldFilter) {
    case kZEB_HOOK_FIELD_ANY:  // a call without a field (nor a field id) is not filtered
      return (!p->field && p->fieldId == 0) || id_matches(e.fieldId, p->fieldId);
    case kZEB_HOOK_FIELD_EXACT:
      return e.fieldId == p->fieldId;
    default:
      return true;
  }
}

// The first non-zero answer ends the walk, so a hook that takes over an operation keeps later
// entries from seeing it.
constexpr ZEB_HOOK_CALL_RULE kWriteRule{.walk = kZEB_HOOK_WALK_NONZERO, .fieldFilter = kZEB_HOOK_FIELD_NONE,
                                        .idFilters = true};
// For notices after the fact: an answer from one entry does not keep the next from being called.
constexpr ZEB_HOOK_CALL_RULE kEveryRule{.walk = kZEB_HOOK_WALK_EVERY, .fieldFilter = kZEB_HOOK_FIELD_NONE,
                                        .idFilters = true};

// A block for the calls that name a base and a table only.
ZEB_HOOK_PARAMS table_params(u32 baseId, u32 tableId) {
  ZEB_HOOK_PARAMS p{};
  p.baseId = baseId;
  p.tableId = tableId;
  return p;
}

// A result of 0 can mean that no entry matched or that the hooks answered 0. What a hook writes
// into the block stays in p for the caller to read.
s32 call(s16 kind, ZEB_HOOK_PARAMS &p, ZEB_HOOK_CALL_RULE rule) {
  bool called = false;
  return _ZEB_HOOK_CALL(kind, &p, rule, &called);
}

// The ID is read from the very start of the record, so the pointer must be to a whole stored
// record, not to a field in it.
u32 record_id(const void *record) { return record ? zeb_get_u32(static_cast<const u8 *>(record)) : 0; }

}  // namespace

bool ZEB_HOOKS_INSTALL(const ZEB_HOOK *entries, u16 count) {
  ZEB_HOOK *table = nullptr;
  if (count && entries) {
    // The new table is complete before the old one is given up, so a failed allocation leaves the
    // hooks as they were.
    table = static_cast<ZEB_HOOK *>(MEM_NEW_PTR(u32(count) * u32(sizeof(ZEB_HOOK)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!table) {
      ZEB_LOG_NO_MEMORY(u32(count) * u32(sizeof(ZEB_HOOK)));
      return false;
    }
    std::copy(entries, entries + count, table);
    std::stable_sort(table, table + count, [](const ZEB_HOOK &a, const ZEB_HOOK &b) { return u16(a.kind) < u16(b.kind); });
  }
  // With a count of 0 or null entries, table is still null here: the hooks are emptied and the
  // call succeeds.
  MEM_DISPOSE_PTR(&gZEBHOOKS);
  gZEBHOOKS = table;
  gNUM_ZEBHOOKS = table ? count : 0;
  return true;
}

bool _ZEB_HOOK_BS(s16 kind, u16 *index) {
  *index = 0;
  if (!gZEBHOOKS || !gNUM_ZEBHOOKS) return false;
  // search_kind reads the key through a u32 pointer, so the kind is widened before its address is
  // passed.
  const u32 key = u16(kind);
  u32 at = 0;
  // The walk starts at this index and only goes up, so it must be the first of equal kinds: for
  // kinds 20, 21, 21, 23 a search for 21 has to give 1, as 2 would skip an entry.
  const bool found = BSEARCH_EXEXTENDED(
      &key, &at, gZEBHOOKS, s32(sizeof(ZEB_HOOK)),
      [](const void *k, const void *e, void *, void *) { return search_kind(k, e); }, nullptr, nullptr, gNUM_ZEBHOOKS);
  *index = u16(at);
  return found;
}

s32 _ZEB_HOOK_CALL(s16 kind, ZEB_HOOK_PARAMS *params, ZEB_HOOK_CALL_RULE rule, bool *called) {
  *called = false;
  u16 first = 0;
  if (!_ZEB_HOOK_BS(kind, &first)) return 0;
  s32 answer = 0;
  for (u16 i = first; i < gNUM_ZEBHOOKS && gZEBHOOKS[i].kind == kind; ++i) {
    const ZEB_HOOK &e = gZEBHOOKS[i];
    // A skipped entry neither sets *called nor ends the walk, so a first-only walk stops at the
    // first match, not at the first entry of the kind.
    if (!e.proc || !entry_matches(e, params, rule)) continue;
    const s32 r = e.proc(params, e.user);
    *called = true;
    // Answers of 3, 0 and 5 give 5 when every entry is walked; a walk that stops at non-zero ends
    // after the first and gives 3.
    if (r) answer = r;
    if (rule.walk == kZEB_HOOK_WALK_FIRST || (rule.walk == kZEB_HOOK_WALK_NONZERO && r)) break;
  }
  return answer;
}

void _ZEB_CALL_SWIXEL(const ZEB_FIELD *field, void *value, u32 tableId, const ZEB_DESC *desc, void *data,
                      u16 direction) {
  ZEB_HOOK_PARAMS p{};
  p.field = field;
  p.value = value;
  p.tableId = tableId;
  p.description = desc;
  p.record = data;
  p.number = direction;
  p.fieldId = field ? field->id : 0;
  // The block carries no base id, so an entry with a base filter could never match; the id filters
  // are therefore off.
  call(kZEB_HOOK_SWIXEL, p, {.walk = kZEB_HOOK_WALK_FIRST, .fieldFilter = kZEB_HOOK_FIELD_ANY, .idFilters = false});
}

s16 _ZEB_CALL_BLOB_COMPARE(u32 fieldId, const void *second, const void *first, s16 op) {
  ZEB_HOOK_PARAMS p{};
  p.secondValue = second;
  p.firstValue = first;
  p.op = op;
  p.fieldId = fieldId;
  bool called = false;
  _ZEB_HOOK_CALL(kZEB_HOOK_BLOB_COMPARE, &p,
                 {.walk = kZEB_HOOK_WALK_FIRST, .fieldFilter = kZEB_HOOK_FIELD_ANY, .idFilters = false}, &called);
  // The comparison result comes back in p.answer; the hook's own return value is not used.
  return called ? p.answer : 0;
}

s16 _ZEB_CALL_EXCHANGE_TEST(u32 baseId, u32 tableId, const FT_SPEC *file) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.file = file;
  // Two values come back: a non-zero return says that a hook took up the question, and only then
  // does p.answer count.
  return call(kZEB_HOOK_EXCHANGE_TEST, p, kWriteRule) ? p.answer : 0;
}

void _ZEB_CALL_CONTAINER_SET_DATA(u32 baseId, u32 tableId, u32 fieldId, u32 recordId, void *data, u32 length) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.fieldId = fieldId;
  p.recordId = recordId;
  p.value = data;
  p.count = length;
  call(kZEB_HOOK_CONTAINER_SET_DATA, p, kWriteRule);
}

// The result is dropped, so a hook cannot refuse the insert here, yet a non-zero answer still ends
// the walk.
void _ZEB_CALL_PRE_INSERT(u32 baseId, u32 tableId, void *records, u32 count) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.record = records;
  p.count = count;
  call(kZEB_HOOK_PRE_INSERT, p, kWriteRule);
}

void _ZEB_CALL_PRE_MODIFY(u32 baseId, u32 tableId, void *records, u32 count) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.record = records;
  p.count = count;
  call(kZEB_HOOK_PRE_MODIFY, p, kWriteRule);
}

void _ZEB_CALL_PRE_DELETE(u32 baseId, u32 tableId, void *ids, u32 count, bool cascade) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  // The record member carries the array of ids here, and count is its length.
  p.record = ids;
  p.count = count;
  p.flag = cascade ? 1 : 0;
  call(kZEB_HOOK_PRE_DELETE, p, kWriteRule);
}

bool _ZEB_CALL_DELETE_INTERCEPT(u32 baseId, u32 tableId, u32 recordId) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.recordId = recordId;
  return call(kZEB_HOOK_DELETE_INTERCEPT, p, kWriteRule) != 0;
}

bool _ZEB_CALL_MODIFY_INTERCEPT(u32 baseId, u32 tableId, void *newRecord, void *storedRecord, u32 recordId) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.record = newRecord;
  p.oldRecord = storedRecord;
  p.recordId = recordId;
  return call(kZEB_HOOK_MODIFY_INTERCEPT, p, kWriteRule) != 0;
}

bool _ZEB_CALL_INSERT_INTERCEPT(u32 baseId, u32 tableId, void *record) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  p.record = record;
  return call(kZEB_HOOK_INSERT_INTERCEPT, p, kWriteRule) != 0;
}

void _ZEB_CALL_DELETE_RECORD_DONE(u32 baseId, const ZEB_TABLE *table, void *record) {
  // Without a table the id is 0, which only entries without a table filter match.
  ZEB_HOOK_PARAMS p = table_params(baseId, table ? table->desc.tableId : 0);
  p.record = record;
  p.recordId = record_id(record);
  call(kZEB_HOOK_DELETE_RECORD_DONE, p, kEveryRule);
}

void _ZEB_CALL_MODIFY_RECORD_DONE(u32 baseId, const ZEB_TABLE *table, void *oldRecord, void *newRecord) {
  ZEB_HOOK_PARAMS p = table_params(baseId, table ? table->desc.tableId : 0);
  p.record = newRecord;
  p.oldRecord = oldRecord;
  // The ID comes from the old record, so it is 0 when there is none, even if the new record has
  // one.
  p.recordId = record_id(oldRecord);
  call(kZEB_HOOK_MODIFY_RECORD_DONE, p, kEveryRule);
}

void _ZEB_CALL_INSERT_RECORD_DONE(u32 baseId, const ZEB_TABLE *table, void *record) {
  ZEB_HOOK_PARAMS p = table_params(baseId, table ? table->desc.tableId : 0);
  p.record = record;
  p.recordId = record_id(record);
  call(kZEB_HOOK_INSERT_RECORD_DONE, p, kEveryRule);
}

void _ZEB_CALL_TABLE_TRIGGER(u32 baseId, u32 tableId) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  call(kZEB_HOOK_TABLE_TRIGGER, p, kEveryRule);
}

void _ZEB_CALL_TABLE_EVENT(u32 baseId, u32 tableId, u16 event) {
  ZEB_HOOK_PARAMS p = table_params(baseId, tableId);
  // Entries cannot filter by event, so a hook has to test number itself.
  p.number = event;
  call(kZEB_HOOK_TABLE_EVENT, p, kEveryRule);
}
