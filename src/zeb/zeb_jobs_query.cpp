// Query execution: the planner that answers keys through indexes as sorted record-number
// sets, the sub-scans that load and test the candidates, result batches, fetches from stored
// result sets, and the set algebra.
//
// A key is answered through an index only when the answer is exact: its field has an index,
// it is not marked "never through an index", and it is not a schedule key (the index orders
// schedules, the key asks whether a time falls inside one). A relation key of the view layout
// is answered through the related table only when both indexes it needs are there; otherwise
// the record test decides it, so a missing index never makes a query answer less.
#include <algorithm>
#include <cstring>
#include <functional>

#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_hooks.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_query.h"
#include "zeb_resultset.h"
#include "zeb_views.h"

namespace {

constexpr u16 kStepPlanned = 103;
constexpr u32 kScanStep = 10;
// A scan reads its consecutive candidates ahead by stretches of up to this many bytes: one
// system call for a stretch instead of one a step.
constexpr u32 kScanReadBytes = 64u << 10;
constexpr u32 kDefaultBatchBytes = 32768;
constexpr u32 kIdsGrowth = 256;
using Set = std::vector<u32>;

ZEB_JOB *next_job(const ZEB_JOB *j) { return reinterpret_cast<ZEB_JOB *>(j->links.next); }

// Whether the job reads the stored layout (no view conversion for keys or results).
bool stored_layout(const ZEB_JOB *job) {
  return job->raw || (zeb_query_flags(job->query) & kZEB_QUERY_RAW) || !(job->table->desc.flags & kZEB_DESC_VIEW);
}

const ZEB_FIELD *view_field(const ZEB_JOB *job, u32 fieldId) {
  return _ZEB_BASE_FIELD_FIND(const_cast<ZEB_DESC *>(&job->table->view), fieldId);
}

bool is_relation_lookup(const ZEB_JOB *job, const u8 *key) {
  if (stored_layout(job) || (zeb_qkey_flags(key) & kZEB_QKEY_RELATION_ID)) return false;
  const ZEB_FIELD *f = view_field(job, zeb_qkey_field(key));
  return f && f->relTable != 0;
}

// The related table's index on the related field, when a relation key can use it.
ZEB_INDEX *related_index(const ZEB_JOB *job, const ZEB_FIELD &vf, ZEB_TABLE **related) {
  ZEB_BASE *rb = vf.relBase ? ZEB_BASE_FIND(vf.relBase) : job->base;
  ZEB_TABLE *rt = rb ? _ZEB_BASE_TABLE_FIND(rb, vf.relTable) : nullptr;
  if (related) *related = rt;
  return rt ? _ZEB_BASE_TABLE_FIND_INDEX(rt, vf.relField) : nullptr;
}

bool index_op(s16 op) {
  return op == kZEB_QOP_IN_RANGE || op == kZEB_QOP_OUT_OF_RANGE || (op >= kZEB_QOP_EQUAL && op <= kZEB_QOP_GREATER_EQUAL) ||
         (op >= kZEB_QOP_BEGINS && op <= kZEB_QOP_ENDS) || op == kZEB_QOP_ABSENT || op == kZEB_QOP_PRESENT;
}

// Whether an index gives this key's exact answer.
bool indexable(const ZEB_JOB *job, const u8 *key) {
  if ((zeb_qkey_flags(key) & kZEB_QKEY_NO_INDEX) || !index_op(zeb_qkey_op(key))) return false;
  if (!_ZEB_BASE_TABLE_FIND_INDEX(job->table, zeb_qkey_field(key))) return false;
  if (is_relation_lookup(job, key)) {
    // Presence is the view value's own (no related record: absent), which the related index
    // cannot tell.
    if (zeb_qkey_op(key) == kZEB_QOP_ABSENT || zeb_qkey_op(key) == kZEB_QOP_PRESENT) return false;
    const ZEB_FIELD *vf = view_field(job, zeb_qkey_field(key));
    return related_index(job, *vf, nullptr) != nullptr;
  }
  if (zeb_qkey_flags(key) & kZEB_QKEY_RELATION_ID)
    return zeb_qkey_op(key) == kZEB_QOP_EQUAL || zeb_qkey_op(key) == kZEB_QOP_NOT_EQUAL;
  return zeb_qkey_type(key) != kZEB_TYPE_QXS;
}

// The records of the index that satisfy one key.
Set index_answer(ZEB_INDEX *index, u8 *query, u8 *key) {
  u8 *lower = nullptr, *upper = nullptr;
  ZEB_QUERY_GET_KEY_VALUE_BASE_BY_QK(query, key, &lower, &upper);
  if (zeb_qkey_flags(key) & kZEB_QKEY_RELATION_ID) {
    lower -= 4;
    upper -= 4;
  }
  Set s;
  switch (const s16 op = zeb_qkey_op(key)) {
    case kZEB_QOP_IN_RANGE:
      s = ZEB_IDX_FIND_RECORDS_BY_RANGE(index, lower, upper);
      break;
    case kZEB_QOP_OUT_OF_RANGE:
      s = ZEB_IDX_FIND_RECORDS(index, lower, kZEB_QOP_LESS);
      _ZEB_RECNUMS_NORMALISE(s);
      _ZEB_RECNUMS_UNION(s, [&] {
        Set g = ZEB_IDX_FIND_RECORDS(index, upper, kZEB_QOP_GREATER);
        _ZEB_RECNUMS_NORMALISE(g);
        return g;
      }());
      break;
    default:
      s = ZEB_IDX_FIND_RECORDS(index, lower, op);
      break;
  }
  _ZEB_RECNUMS_NORMALISE(s);
  return s;
}

Set relation_answer(ZEB_JOB *job, u8 *key, const ZEB_FIELD &vf) {
  ZEB_TABLE *related = nullptr;
  ZEB_INDEX *theirs = related_index(job, vf, &related);
  ZEB_INDEX *ours = _ZEB_BASE_TABLE_FIND_INDEX(job->table, zeb_qkey_field(key));
  Set out;
  if (!theirs || !ours) return out;
  for (u32 n : index_answer(theirs, job->query, key)) {
    u8 head[kZEB_RECORD_HEAD_SIZE];
    u8 presence = 0;
    if (!_ZEB_DISK_LOAD_RECORD_HEAD(related, n, head, &presence)) continue;
    u8 id[4];
    zeb_put_u32(id, zeb_get_u32(head + kZEB_HEAD_ID));
    Set mine = ZEB_IDX_FIND_RECORDS(ours, id, kZEB_QOP_EQUAL);
    _ZEB_RECNUMS_NORMALISE(mine);
    _ZEB_RECNUMS_UNION(out, mine);
  }
  return out;
}

Set key_answer(ZEB_JOB *job, u8 *key) {
  if (is_relation_lookup(job, key)) return relation_answer(job, key, *view_field(job, zeb_qkey_field(key)));
  return index_answer(_ZEB_BASE_TABLE_FIND_INDEX(job->table, zeb_qkey_field(key)), job->query, key);
}

Set all_records(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  for (ZEB_INDEX *x = t->indexes; x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next))
    zeb_idx_read_ahead_beside_records(x, u64(t->recordCount) * t->desc.recordSize);
  Set s = t->indexes ? ZEB_IDX_GET_ALL_RECNUMS(t->indexes) : Set{};
  _ZEB_RECNUMS_NORMALISE(s);
  return s;
}

// A sub-scan over the set: the parent's own numbers, or the sub-scan's.
bool spawn_scan(ZEB_JOB *job, Set &&set, ZEB_JOB_RECORD_PROC proc, bool own, bool relationsChecked) {
  ZEB_JOB *sub = _ZEB_JOB_SUB_CREATE(job, kZEB_JOB_SUBSCAN);
  if (!sub) return false;
  sub->perRecord = proc;
  sub->ownSet = own;
  sub->scanRelationsChecked = relationsChecked;
  job->toExamine += u32(set.size());
  (own ? sub->recordNumbers : job->recordNumbers) = std::move(set);
  job->counter = 1;  // a sub-job was made
  // A job told to end is never stepped from inside its own planning: the step would end it.
  if ((job->state & kZEB_JOB_STATE_SYNC) && !(job->flags & kZEB_JOB_ENDS)) _ZEB_JOB_EXECUTE(job);
  return true;
}

bool relation_keys_checked(ZEB_JOB *job) {
  if (stored_layout(job)) return true;
  const u16 keys = ZEB_QUERY_KEY_COUNT(job->query);
  for (u16 i = 0; i < job->table->view.fieldCount && i < keys; ++i) {
    const ZEB_FIELD &vf = job->table->view.fields[i];
    const u8 *ki = _ZEB_QUERY_GET_Nth_KEY(job->query, i);
    if (!vf.relTable || (zeb_qkey_flags(ki) & kZEB_QKEY_ANSWERED)) continue;
    for (u16 j = 0; j < keys; ++j) {
      const u8 *kj = _ZEB_QUERY_GET_Nth_KEY(job->query, j);
      if ((j == i || (j >= job->table->view.fieldCount && zeb_qkey_field(kj) == vf.id)) && zeb_qkey_op(kj))
        return false;
    }
  }
  return true;
}

bool spawn_tested(ZEB_JOB *job, Set &&set, bool own) {
  return spawn_scan(job, std::move(set), _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT, own, relation_keys_checked(job));
}

bool active(const u8 *key) { return zeb_qkey_op(key) != kZEB_QOP_NONE && !(zeb_qkey_flags(key) & kZEB_QKEY_ANSWERED); }

// The answer of every key of the field at position pos. complete: each of them was answered
// (they are switched off then); exact for the purpose: the set is the field's own answer, a
// superset of it (field keys combined with AND) or a subset (with OR) when not complete.
struct FieldAnswer {
  bool found = false, complete = true, fieldOr = false;
  Set set;
};
FieldAnswer spawn_one_key(ZEB_JOB *job, u16 pos) {
  FieldAnswer a;
  u8 *ki = _ZEB_QUERY_GET_Nth_KEY(job->query, pos);
  const u32 field = zeb_qkey_field(ki);
  a.fieldOr = zeb_qkey_flags(ki) & kZEB_QKEY_FIELD_OR;
  const u16 keys = ZEB_QUERY_KEY_COUNT(job->query);
  for (u16 j = 0; j < keys; ++j) {
    u8 *kj = _ZEB_QUERY_GET_Nth_KEY(job->query, j);
    if (zeb_qkey_field(kj) != field || !active(kj)) continue;
    if (!indexable(job, kj)) {
      a.complete = false;
      continue;
    }
    Set s = key_answer(job, kj);
    if (!a.found) a.set = std::move(s);
    else if (a.fieldOr) _ZEB_RECNUMS_UNION(a.set, s);
    else _ZEB_RECNUMS_INTERSECT(a.set, s);
    a.found = true;
  }
  if (a.found && a.complete)
    for (u16 j = 0; j < keys; ++j) {
      u8 *kj = _ZEB_QUERY_GET_Nth_KEY(job->query, j);
      if (zeb_qkey_field(kj) == field && active(kj)) zeb_qkey_set_flags(kj, zeb_qkey_flags(kj) | kZEB_QKEY_ANSWERED);
    }
  return a;
}

bool any_active(const u8 *query) {
  for (u16 j = 0; j < ZEB_QUERY_KEY_COUNT(query); ++j)
    if (active(_ZEB_QUERY_GET_Nth_KEY(query, j))) return true;
  return false;
}

bool spawn_all(ZEB_JOB *job) {
  Set s = all_records(job);
  return s.empty() || spawn_scan(job, std::move(s), _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT, false, true);
}

bool spawn_one(ZEB_JOB *job) {
  for (u16 j = 0; j < ZEB_QUERY_KEY_COUNT(job->query); ++j) {
    u8 *k = _ZEB_QUERY_GET_Nth_KEY(job->query, j);
    if (zeb_qkey_op(k) == kZEB_QOP_NONE) continue;
    if (indexable(job, k)) {
      Set s = key_answer(job, k);
      return s.empty() || spawn_scan(job, std::move(s), _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT, false, true);
    }
    return spawn_tested(job, all_records(job), false);
  }
  return spawn_all(job);
}

bool spawn_more(ZEB_JOB *job) {
  const bool anyField = zeb_query_flags(job->query) & kZEB_QUERY_OR;
  const u16 positions = std::min(ZEB_QUERY_KEY_COUNT(job->query), job->table->desc.fieldCount);
  Set set;
  bool haveSet = false;
  for (u16 i = 0; i < positions; ++i) {
    if (!_ZEB_BASE_TABLE_FIND_INDEX(job->table, zeb_qkey_field(_ZEB_QUERY_GET_Nth_KEY(job->query, i)))) continue;
    FieldAnswer a = spawn_one_key(job, i);
    // Only a set that cannot wrong the combination is used: in OR mode one that holds no
    // record the field rejects, in AND mode one that misses none the field takes.
    if (!a.found || (!a.complete && a.fieldOr != anyField)) continue;
    if (anyField) {
      _ZEB_RECNUMS_UNION(set, a.set);
    } else {
      if (!haveSet) set = std::move(a.set);
      else if (a.set.size() < set.size()) {
        _ZEB_RECNUMS_INTERSECT(a.set, set);
        set = std::move(a.set);
      } else {
        _ZEB_RECNUMS_INTERSECT(set, a.set);
      }
      if (set.empty()) return true;  // nothing matches
    }
    haveSet = true;
  }
  const bool tested = any_active(job->query);
  if (anyField) {
    Set rest;
    if (tested) {
      rest = all_records(job);
      if (!set.empty()) _ZEB_RECNUMS_SUBSTRACT(rest, set);
    }
    if (!set.empty() && !spawn_scan(job, std::move(set), _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT, false, true)) return false;
    return !tested || spawn_tested(job, std::move(rest), true);
  }
  if (!haveSet) set = all_records(job);
  if (set.empty()) return true;
  if (tested) return spawn_tested(job, std::move(set), false);
  return spawn_scan(job, std::move(set), _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT, false, true);
}

bool spawn_by_ids(ZEB_JOB *job) {
  ZEB_INDEX *ids = _ZEB_BASE_TABLE_FIND_INDEX(job->table, kZEB_FIELD_ID_RECORD);
  if (!ids) return false;
  Set s;
  for (u32 id : job->ids)
    if (const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(ids, id); n != kZEB_NO_RECORD) s.push_back(n);
  _ZEB_RECNUMS_NORMALISE(s);
  if (s.empty()) return true;
  if (job->scanTest && job->query) return spawn_tested(job, std::move(s), false);
  return spawn_scan(job, std::move(s), _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT, false, true);
}

bool plan(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  job->resultSize = t->desc.recordSize;
  if (job->query && !job->idsOnly) {
    if (!ZEB_QUERY_CHECK(&t->desc, job->query)) return false;
    if (zeb_query_flags(job->query) & kZEB_QUERY_RESULT_SET)
      _ZEB_CURS_RESULTSET_DELETE(job->base->id, _ZEB_CURS_RESULTSET_KEY(job->remote), job->cursorId);
    const u32 f = zeb_query_flags(job->query);
    if (f & kZEB_QUERY_ONE_KEY) return spawn_one(job);
    if (f & kZEB_QUERY_KEYS) return spawn_more(job);
    return spawn_all(job);
  }
  if (job->scanTest && job->query && !ZEB_QUERY_CHECK(&t->desc, job->query)) return false;
  return spawn_by_ids(job);
}

// A delete-by-query that found records goes on as a delete job of the write queue.
void become_delete(ZEB_JOB *job) {
  ZEB_BASE *b = job->base;
  zeb_query_set_flags(job->query, zeb_query_flags(job->query) & ~kZEB_QUERY_DELETE);
  MEM_LLD_UNLINK(job, &b->readJobs.head);
  if (b->readJobs.count) --b->readJobs.count;
  job->kind = kZEB_JOB_DELETE;
  _ZEB_JOB_INIT(job);
  // It goes on at the delete's own step of running sub-jobs (the number is the same): from
  // its first step it would make a second set of them, whose check finds the records gone
  // and empties the ids, and then no cursor would hear of the deletes.
  job->step = kStepPlanned;
  MEM_LLD_LINK_END(job, &b->writeJobs.head);
  if (++b->writeJobs.count > b->writeJobs.peak) b->writeJobs.peak = b->writeJobs.count;
  if (!job->table->writeJobsQueued) {
    job->table->writeJobsQueued = 1;
    _ZEB_CALL_TABLE_EVENT(b->id, job->table->desc.tableId, kZEB_TABLE_EVENT_WRITES_START);
  }
  std::sort(job->ids.begin(), job->ids.end());
  if (!_ZEB_JOB_SUB_CREATE(job, kZEB_JOB_SUBDELCHECK) || !_ZEB_JOB_SUB_CREATE(job, kZEB_JOB_SUBDELETE))
    _ZEB_JOB_ABORT(job);
}

// A stored record as the test sees it: in the view layout where a relation key needs it.
bool record_fits(ZEB_JOB *sub, ZEB_JOB *job, const u8 *record) {
  if (stored_layout(job) || sub->scanRelationsChecked) return ZEB_QUERY_RECORD_FITS(job->query, &job->table->desc, record);
  u8 *view = nullptr;
  if (!_ZEB_BASE_RAW_TO_VIEW(job->table, record, &view, 1)) return false;
  const bool fits = ZEB_QUERY_RECORD_FITS(job->query, &job->table->view, view);
  MEM_DISPOSE_PTR(&view);
  return fits;
}

ZEB_JOB *current_sub(ZEB_JOB *job) { return job->subJobs; }

}  // namespace

// ---- sets ---------------------------------------------------------------------------------

void _ZEB_RECNUMS_NORMALISE(Set &set) {
  // An index walk answers its numbers mostly in order already, and each once: one look at
  // every neighbour then settles it.
  if (std::adjacent_find(set.begin(), set.end(), std::greater_equal<u32>()) == set.end()) {
    if (!set.empty() && set.back() == kZEB_NO_RECORD) set.pop_back();
    return;
  }
  if (!std::is_sorted(set.begin(), set.end())) std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  if (!set.empty() && set.back() == kZEB_NO_RECORD) set.pop_back();
}

void _ZEB_RECNUMS_UNION(Set &set, const Set &other) {
  if (other.empty()) return;
  Set out;
  out.reserve(set.size() + other.size());
  std::set_union(set.begin(), set.end(), other.begin(), other.end(), std::back_inserter(out));
  set = std::move(out);
}

void _ZEB_RECNUMS_INTERSECT(Set &set, const Set &other) {
  if (set.empty()) return;
  if (other.empty()) {
    set.clear();
    return;
  }
  auto keep = set.begin();
  auto pos = other.begin();
  for (u32 n : set) {
    pos = std::lower_bound(pos, other.end(), n);
    if (pos == other.end()) break;
    if (*pos == n) *keep++ = n;
  }
  set.erase(keep, set.end());
}

void _ZEB_RECNUMS_SUBSTRACT(Set &set, const Set &other) {
  auto keep = set.begin();
  auto pos = other.begin();
  for (u32 n : set) {
    while (pos != other.end() && *pos < n) ++pos;
    if (pos == other.end() || *pos != n) *keep++ = n;
  }
  set.erase(keep, set.end());
}

// ---- results --------------------------------------------------------------------------------

void _ZEB_JOB_RESULT_DELIVER(ZEB_JOB *job, u8 *records, u32 count) {
  job->state |= kZEB_JOB_STATE_IN_HOOK;
  if (job->state & kZEB_JOB_STATE_PACED) job->state |= kZEB_JOB_STATE_WAITING;
  u8 *out = records;
  // Without a view the stored layout is the cursor's: the block goes over as it is.
  if (!job->raw && job->table && (job->table->desc.flags & kZEB_DESC_VIEW)) {
    out = nullptr;
    if (!_ZEB_BASE_RAW_TO_VIEW(job->table, records, &out, count)) out = nullptr;
    MEM_DISPOSE_PTR(&records);
  }
  if (out) {
    if (job->receiver) job->receiver(job, out, count, false, job->receiverData);
    else MEM_DISPOSE_PTR(&out);
  }
  job->state &= ~kZEB_JOB_STATE_IN_HOOK;
}

namespace {

// Room in the batch block for one more record: a batch's worth at first, doubled when the job
// has no batch size.
bool result_room(ZEB_JOB *job) {
  if (job->resultsPending < job->resultsRoom) return true;
  const u32 size = job->resultSize;
  const u32 batch = job->batchBytes ? job->batchBytes : kDefaultBatchBytes;
  u64 room = job->resultsRoom ? u64(job->resultsRoom) * 2 : std::max<u64>(1, (u64(batch) + size - 1) / size);
  room = std::min<u64>(room, 0x7FFFFFFFu / size);
  void *block = job->results;
  bool ok = room > job->resultsPending;
  if (ok && block) ok = MEM_SET_SIZE_PTR(&block, u32(room * size));
  else if (ok) ok = (block = MEM_NEW_PTR(u32(room * size), kMEM_FLAG_ALLOC)) != nullptr;
  if (!ok) {
    ZEB_LOG_NO_MEMORY(u32(std::min<u64>(room * size, 0xFFFFFFFFu)));
    return false;
  }
  job->results = static_cast<u8 *>(block);
  job->resultsRoom = u32(room);
  return true;
}

}  // namespace

bool _ZEB_JOB_RESULT_APPEND(ZEB_JOB *job, const u8 *record, bool flush) {
  const u32 limit = job->query ? zeb_query_max_results(job->query) : 0;
  bool reached = limit && job->resultsDelivered >= limit;
  // A second scan of the same query never goes past the limit the first one reached.
  if (record && !reached && job->resultSize) {
    if (!result_room(job)) {
      _ZEB_JOB_ABORT(job);
      return false;
    }
    std::memcpy(job->results + size_t(job->resultsPending) * job->resultSize, record, job->resultSize);
    ++job->resultsPending;
    ++job->resultsDelivered;
    reached = limit && job->resultsDelivered >= limit;
  }
  if (reached) flush = true;
  if (job->resultsPending &&
      (flush || (job->batchBytes && u64(job->resultsPending) * job->resultSize >= job->batchBytes))) {
    const u32 count = job->resultsPending;
    job->resultsPending = 0;
    // The receiver takes the block itself, cut to the records it holds (a cut stays in place);
    // with none it is filled again.
    if (job->receiver) {
      void *block = job->results;
      job->results = nullptr;
      job->resultsRoom = 0;
      MEM_SET_SIZE_PTR(&block, count * job->resultSize);
      _ZEB_JOB_RESULT_DELIVER(job, static_cast<u8 *>(block), count);
    }
  }
  return !reached;
}

// ---- sub-scans --------------------------------------------------------------------------------

// How many candidates from position at on lie in consecutive slots, at most limit.
u32 consecutive(const Set &set, u32 at, u32 limit) {
  u32 n = 1;
  while (n < limit && at + n < set.size() && set[at] != kZEB_NO_RECORD && set[at + n] == set[at] + n) ++n;
  return n;
}

// Asks the system ahead of a scan for the slots of its coming candidates, so that a scan of
// slots not yet in memory does not wait on each stretch's read in turn. The first call asks for
// a first window. When the candidates lie densely (that window filled before the run limit),
// the next stretch is asked for each time the scan comes within kLeadBytes / 2 of the end of
// what was asked, so the reads stay ahead of the scan to its end and stop where it stops (the
// scan reads with the system's own read-ahead off: it would read past the last candidate).
// Dense candidates that run to the file's last slot are left to the system's read-ahead, which
// reads long stretches more cheaply than hints, and so are those after a stretch found sparse
// once the scan has begun. Neighbouring candidates are asked for together, with the few slots
// between them. Advice only.
void hint_ahead(ZEB_JOB *sub, const Set &set) {
  constexpr u32 kHintBytes = 512u << 10, kLeadBytes = 2u << 20, kHintGapBytes = 16u << 10, kHintRuns = 16;
  if (set.size() < 2 || sub->hintedTo >= set.size()) return;
  ZEB_TABLE *t = sub->table;
  const u32 size = std::max<u32>(1, t->desc.recordSize);
  const bool start = !sub->hintedTo && !sub->scanPosition;
  const u32 lead = std::max<u32>(kScanStep, kLeadBytes / size);
  const bool ahead = sub->hintedTo > sub->scanPosition && sub->hintedTo - sub->scanPosition >= lead / 2;
  if (!start && (!sub->hintsDense || sub->systemReadAhead || ahead)) return;
  const u32 window = start ? std::max<u32>(kScanStep, kHintBytes / size) : lead / 2;
  const u32 gap = std::max<u32>(1, kHintGapBytes / size);
  u32 at = std::max(sub->hintedTo, sub->scanPosition), spanned = 0, runs = 0, first = kZEB_NO_RECORD, last = 0;
  for (; at < set.size() && spanned < window; ++at) {
    const u32 n = set[at];
    if (n == kZEB_NO_RECORD) continue;
    if (first != kZEB_NO_RECORD && n > last && n - last <= gap) {
      spanned += n - last;
      last = n;
      continue;
    }
    if (first != kZEB_NO_RECORD) _ZEB_DISK_WILL_NEED_RECORDS(t, first, last - first + 1);
    first = kZEB_NO_RECORD;
    if (++runs > kHintRuns) break;
    first = last = n;
    ++spanned;
  }
  if (first != kZEB_NO_RECORD) _ZEB_DISK_WILL_NEED_RECORDS(t, first, last - first + 1);
  sub->hintsDense = runs <= kHintRuns;
  sub->hintedTo = at;
  if (!start) {
    sub->systemReadAhead = !sub->hintsDense;
  } else if (sub->hintsDense && at < set.size()) {
    auto last = std::find_if(set.rbegin(), set.rend(), [](u32 n) { return n != kZEB_NO_RECORD; });
    sub->systemReadAhead = last != set.rend() && u64(*last) + 1 >= t->recordCount;
  }
}

// The record of the candidate at the scan position, or null when it cannot be read. It comes
// from the sub-scan's read-ahead while that holds the slot and no record of the table has
// changed since it was read; else the stretch of consecutive candidates from here is read in
// one go. The buffer is the sub-scan's own: a hook may run another scan inside this one.
const u8 *scan_record(ZEB_JOB *sub, ZEB_TABLE *t, const Set &set) {
  const u32 n = set[sub->scanPosition];
  const u32 size = t->desc.recordSize;
  std::vector<u8> &run = sub->scanRun;
  if (sub->scanRunStamp == t->recordChanges && n >= sub->scanRunFirst && n - sub->scanRunFirst < sub->scanRunCount)
    return run.data() + size_t(n - sub->scanRunFirst) * size;
  sub->scanRunCount = 0;
  const u32 inRun = consecutive(set, sub->scanPosition, std::max<u32>(1, kScanReadBytes / std::max<u32>(1, size)));
  if (run.size() < size_t(inRun) * size) run.resize(size_t(inRun) * size);
  const bool exact = !sub->systemReadAhead;
  bool loaded = inRun > 1 && _ZEB_DISK_LOAD_RECORDS_RUN(t, n, inRun, run.data(), exact);
  if (!loaded && !_ZEB_DISK_LOAD_SCANNED_RECORD(t, n, run.data(), exact)) return nullptr;
  sub->scanRunFirst = n;
  sub->scanRunCount = loaded ? inRun : 1;
  sub->scanRunStamp = t->recordChanges;
  return run.data();
}

void _ZEB_JOB_SUB_RECORD_SCAN(ZEB_JOB *sub) {
  ZEB_JOB *job = sub->parent;
  ZEB_TABLE *t = sub->table;
  Set &set = sub->ownSet ? sub->recordNumbers : job->recordNumbers;
  hint_ahead(sub, set);
  for (u32 k = 0; k < kScanStep && sub->scanPosition < set.size(); ++k) {
    if (set[sub->scanPosition] != kZEB_NO_RECORD) {
      const u8 *record = scan_record(sub, t, set);
      // A slot freed since it was planned is no candidate. The record is not touched after
      // the test: a batch it completes goes to the requester, whose hooks may change records.
      if (!record ||
          (!(zeb_get_u32(record + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED) && !sub->perRecord(job, record))) {
        sub->scanPosition = u32(set.size());
        break;
      }
    }
    ++sub->scanPosition;
    // A paced requester takes one batch per continue: the step ends with the batch.
    if (job->state & kZEB_JOB_STATE_WAITING) break;
  }
  if (sub->scanPosition >= set.size()) {
    MEM_LLD_UNLINK(sub, &job->subJobs);
    _ZEB_JOB_DISPOSE(sub);
  }
}

bool _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT(ZEB_JOB *job, const u8 *record) {
  ++job->base->scanExamined;
  if (!job->query || !(zeb_query_flags(job->query) & kZEB_QUERY_DELETE))
    return _ZEB_JOB_RESULT_APPEND(job, record, false);
  if (job->ids.size() == job->ids.capacity()) job->ids.reserve(job->ids.size() + kIdsGrowth);
  job->ids.push_back(zeb_get_u32(record + kZEB_HEAD_ID));
  return true;
}

bool _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT(ZEB_JOB *job, const u8 *record) {
  ++job->base->scanTested;
  if (!record_fits(current_sub(job), job, record)) {
    if (job->toExamine) --job->toExamine;
    return true;
  }
  ++job->base->scanDelivered;
  return _ZEB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT(job, record);
}

void _ZEB_JOB_DELETE_RECORD_FROM_QUERIES(ZEB_BASE *base, u32 tableId, u32 recordNumber) {
  if (!base) return;
  for (ZEB_JOB *j = base->readJobs.head; j; j = next_job(j)) {
    if (!j->table || j->table->desc.tableId != tableId) continue;
    for (ZEB_JOB *s = j->subJobs; s; s = next_job(s)) {
      if (s->kind != kZEB_JOB_SUBSCAN) continue;
      Set &set = s->ownSet ? s->recordNumbers : j->recordNumbers;
      auto it = std::lower_bound(set.begin(), set.end(), recordNumber);
      if (it == set.end() || *it != recordNumber || u32(it - set.begin()) < s->scanPosition) continue;
      set.erase(it);
      if (j->toExamine) --j->toExamine;
    }
  }
}

// ---- executors ------------------------------------------------------------------------------

void _ZEB_JOB_EXECUTE_QUERY(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  if (job->step == kStepPlanned) {
    if (job->query && (zeb_query_flags(job->query) & kZEB_QUERY_DELETE) && !job->ids.empty()) become_delete(job);
    else _ZEB_JOB_FINISH(job);
    return;
  }
  if (!t || (t->desc.flags & kZEB_DESC_QUERY_ONLY)) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  if (!job->query && job->ids.empty()) {
    _ZEB_JOB_ABORT(job);
    return;
  }
  if (!t->indexes) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  if (!plan(job)) {
    _ZEB_JOB_ABORT(job);
    return;
  }
  if (!job->counter && !(job->query && (zeb_query_flags(job->query) & kZEB_QUERY_DELETE))) _ZEB_JOB_FINISH(job);
  else job->step = kStepPlanned;
}

void _ZEB_JOB_EXECUTE_FETCH(ZEB_JOB *job) {
  if (job->step == 0) {
    job->step = 1;
    return;
  }
  const u64 end = u64(job->auxRecordNumber) + job->recordCount;
  if (job->currentRecord < job->auxRecordNumber) job->currentRecord = job->auxRecordNumber;
  if (job->currentRecord >= end) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  const u32 key = _ZEB_CURS_RESULTSET_KEY(job->remote);
  u32 size = 0;
  if (job->table) {
    size = job->raw ? job->table->desc.recordSize : job->table->view.recordSize;
  } else if (ZEB_DESC *d = _ZEB_CURS_RESULTSET_READ_DESC(job->base->id, key, job->cursorId, false)) {
    size = d->recordSize & 0xFFFF;
    MEM_DISPOSE_PTR(&d);
  }
  if (!size) {
    ZEB_LOG("Result set without a description", nullptr, job->cursorId, -1, kZEB_LOG_JOB, job);
    _ZEB_JOB_ABORT(job);
    return;
  }
  const u64 left = end - job->currentRecord;
  u64 n = job->batchBytes ? std::max<u32>(1, job->batchBytes / size) : left;
  n = std::min(n, left);
  if (n * size > 0x7FFFFFFFu) n = std::max<u64>(1, 0x7FFFFFFFu / size);
  auto *block = static_cast<u8 *>(MEM_NEW_PTR(u32(n * size), kMEM_FLAG_ALLOC));
  // A range the file does not hold whole ends the fetch: no batch of unfilled memory.
  if (!block ||
      !_ZEB_CURS_RESULTSET_FETCH(job->base->id, key, job->cursorId, job->currentRecord * size, block, u32(n * size))) {
    MEM_DISPOSE_PTR(&block);
    ZEB_LOG("Failed to read the result set", nullptr, job->cursorId, -1, kZEB_LOG_JOB, job);
    _ZEB_JOB_ABORT(job);
    return;
  }
  job->currentRecord += n;
  const bool last = job->currentRecord >= end;
  if (job->receiver) job->receiver(job, block, u32(n), last, job->receiverData);
  else MEM_DISPOSE_PTR(&block);
}
