// The write jobs: insert, modify and delete with its check and delete sub-jobs. Each keeps
// the record file, every index of the table and the container files in step; a record whose
// index update fails is rolled back, a record that is not written is marked with the no-record
// id so that no echo goes out for it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qx_date.h"
#include "qx_timer.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_disk.h"
#include "zeb_hooks.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_views.h"

namespace {

// Steps of the insert and the delete.
enum : u16 {
  kStepStart = 0,
  kStepNextRecord = 1,
  kStepUniqueCheck = 2,
  kStepSave = 3,
  kStepRollback = 10,
  kStepSubJobs = 103,
};
// Transitions of one insert call in a synchronous run.
constexpr int kSyncTransitions = 5;
// Presence bits of a modify request.
constexpr u8 kKeepStored = 0x2;
constexpr u8 kChanged = 0x4;
constexpr u8 kCarried = 0x31;

ZEB_INDEX *next_index(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }

std::vector<ZEB_INDEX *> indexes_of(ZEB_TABLE *t) {
  std::vector<ZEB_INDEX *> out;
  for (ZEB_INDEX *i = t->indexes; i; i = next_index(i)) out.push_back(i);
  return out;
}

u32 record_size(const ZEB_JOB *job) { return job->table->desc.recordSize; }
u8 *record_at(ZEB_JOB *job, u64 i) { return job->records + size_t(i) * record_size(job); }
u32 id_of(const u8 *record) { return zeb_get_u32(record + kZEB_HEAD_ID); }
void mark_unwritten(u8 *record) { zeb_put_u32(record + kZEB_HEAD_ID, kZEB_NO_RECORD); }
bool value_set(const u8 *record, const ZEB_FIELD &f) { return record[f.offset + f.size] & kZEB_VALUE_SET; }

bool read_only(const ZEB_JOB *job) { return job->base->readOnly || !job->table || job->table->readOnly; }

void stamp(u8 *record, u32 at) {
  QXT_TIME now{};
  QXT_GET_LAST(&now);
  QXT_PACK(&now, record + at, kZEB_HOST_BIG);
}

// Hooks are called with the job marked as inside one, so that it is not stepped meanwhile.
struct InHook {
  ZEB_JOB *job;
  explicit InHook(ZEB_JOB *j) : job(j) { job->state |= kZEB_JOB_STATE_IN_HOOK; }
  ~InHook() { job->state &= ~kZEB_JOB_STATE_IN_HOOK; }
};

// The record writes of one inserted, modified or deleted record are gathered with the job's
// others and go out by runs of slots at the latest when the job ends (_ZEB_DISK_JOB_END); its
// reads of slot after slot are read ahead.
struct GroupedWrites {
  ZEB_TABLE *table;
  bool was;
  explicit GroupedWrites(ZEB_TABLE *t) : table(t), was(_ZEB_DISK_GROUP_WRITES(t, true)) {}
  ~GroupedWrites() { _ZEB_DISK_GROUP_WRITES(table, was); }
};

// The requester's records in the stored layout, owned by the job.
bool to_stored(ZEB_JOB *job) {
  if (job->raw || !job->records) return true;
  u8 *converted = nullptr;
  if (!_ZEB_BASE_VIEW_TO_RAW(job->table, job->records, &converted, u32(job->recordCount))) return false;
  if (job->ownsRecords) MEM_DISPOSE_PTR(&job->records);
  job->records = converted;
  job->ownsRecords = 1;
  return true;
}

// ---- insert -------------------------------------------------------------------------------------

// The record is done with (written or skipped): on to the next.
bool next_record(ZEB_JOB *job) {
  ++job->currentRecord;
  job->step = kStepNextRecord;
  return true;
}

bool skip_record(ZEB_JOB *job, u8 *record) {
  mark_unwritten(record);
  return next_record(job);
}

// One transition; true when the call ends (a record completed or skipped, or the job ended).
bool insert_transition(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  switch (job->step) {
    case kStepStart: {
      if (read_only(job) || !to_stored(job)) {
        _ZEB_JOB_ABORT(job);
        return true;
      }
      job->count = u16(indexes_of(t).size());
      {
        InHook h(job);
        _ZEB_CALL_PRE_INSERT(job->base->id, t->desc.tableId, job->records, u32(job->recordCount));
      }
      job->currentRecord = 0;
      job->step = kStepNextRecord;
      return false;
    }
    case kStepNextRecord: {
      if (job->currentRecord >= job->recordCount) {
        _ZEB_JOB_FINISH(job);
        return true;
      }
      u8 *r = record_at(job, job->currentRecord);
      if (id_of(r) == 0) {
        zeb_put_u32(r + kZEB_HEAD_ID, u32(GET_UID()));
        r[kZEB_RECORD_HEAD_SIZE] |= kZEB_VALUE_SET;
      } else if (id_of(r) == kZEB_NO_RECORD) {
        return next_record(job);
      }
      job->counter = 0;
      job->step = job->count ? kStepUniqueCheck : kStepSave;
      return false;
    }
    case kStepUniqueCheck: {
      u8 *r = record_at(job, job->currentRecord);
      // The counter-th index, walked to rather than listed: this runs once an index a record.
      ZEB_INDEX *x = t->indexes;
      for (u16 k = 0; x && k < job->counter; ++k) x = next_index(x);
      if (x) {
        const ZEB_FIELD &f = x->field;
        u32 b = 0, p = 0;
        if (value_set(r, f) && (f.flags & kZEB_FIELD_UNIQUE) && ZEB_IDX_FIND_FIRST_BY_KEY(x, r + f.offset, &b, &p)) {
          if (job->state & kZEB_JOB_STATE_MARK_DUPLICATES) {
            zeb_put_u32(r + kZEB_HEAD_FLAGS, zeb_get_u32(r + kZEB_HEAD_FLAGS) | kZEB_REC_UNIQUE_CLASH);
            return skip_record(job, r);
          }
          if (!_ZEB_IDX_MAKE_FIELD_UNIQUE(x, r)) {
            ZEB_LOG("Unique Violation: Rollback", nullptr, id_of(r), 0, kZEB_LOG_INDEX, x);
            return skip_record(job, r);
          }
        }
      }
      if (!x || !next_index(x)) job->step = kStepSave;
      ++job->counter;
      return false;
    }
    case kStepSave: {
      u8 *r = record_at(job, job->currentRecord);
      GroupedWrites g(t);
      bool taken = false;
      {
        InHook h(job);
        taken = _ZEB_CALL_INSERT_INTERCEPT(job->base->id, t->desc.tableId, r);
      }
      if (taken) return skip_record(job, r);
      if (!(job->state & kZEB_JOB_STATE_KEEP_STAMPS)) stamp(r, kZEB_HEAD_CREATED);
      u32 n = 0;
      if (!_ZEB_DISK_SAVE_RECORD(t, r, &n, true)) {
        ZEB_LOG("Failed to save record to disk", nullptr, id_of(r), -1, kZEB_LOG_DISK, t);
        mark_unwritten(r);
        _ZEB_JOB_ABORT(job);
        return true;
      }
      job->currentRecordNumber = n;
      // Every answer but 1 fails: a key made unique only now would differ from the file.
      job->counter = 0;
      for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) {
        if (_ZEB_IDX_INSERT(x, r, n, true) != 1) {
          ZEB_LOG("Index insert failed, (Rolledback)", nullptr, id_of(r), -1, kZEB_LOG_JOB, job);
          job->step = kStepRollback;
          return false;
        }
        ++job->counter;
      }
      {
        InHook h(job);
        _ZEB_CALL_INSERT_RECORD_DONE(job->base->id, t, r);
      }
      _ZEB_CONT_RECORD_INSERT(t, r);
      return next_record(job);
    }
    case kStepRollback: {
      u8 *r = record_at(job, job->currentRecord);
      const std::vector<ZEB_INDEX *> xs = indexes_of(t);
      // The failed index may hold part of the change: every index is asked, the last first.
      for (u32 k = std::min<u32>(job->counter + 1, u32(xs.size())); k-- > 0;)
        if (!_ZEB_IDX_DELETE(xs[k], r, job->currentRecordNumber, true) && k < job->counter) {
          ZEB_LOG("Index delete failed", nullptr, id_of(r), -1, kZEB_LOG_JOB, job);
          mark_unwritten(r);
          _ZEB_JOB_ABORT(job);
          return true;
        }
      std::vector<u8> copy(r, r + record_size(job));
      _ZEB_DISK_DEL_RECORD(t, copy.data(), job->currentRecordNumber);
      return skip_record(job, r);
    }
    default:
      _ZEB_JOB_ABORT(job);
      return true;
  }
}

// ---- modify -------------------------------------------------------------------------------------

bool save_over(ZEB_TABLE *t, u8 *record, u32 n) { return _ZEB_DISK_SAVE_RECORD(t, record, &n, false); }

void queue_reindex(ZEB_JOB *job) {
  for (ZEB_JOB *j = job->base->indexJobs.head; j; j = reinterpret_cast<ZEB_JOB *>(j->links.next))
    if (j->kind == kZEB_JOB_REINDEX && j->table == job->table) return;
  _ZEB_JOB_CREATE(job->base, job->table->desc.tableId, kZEB_JOB_REINDEX);
}

// One modified record; false when nothing was written for it.
bool modify_one(ZEB_JOB *job, u8 *r) {
  ZEB_TABLE *t = job->table;
  const u32 id = id_of(r);
  if (id == kZEB_NO_RECORD) return false;
  const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
  if (n == kZEB_NO_RECORD) {
    ZEB_LOG("Record non existing (Modify)", nullptr, id, -1, kZEB_LOG_JOB, job);
    return false;
  }
  std::vector<u8> stored(record_size(job));
  if (!_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, stored.data()) || id_of(stored.data()) != id) {
    ZEB_LOG("Record not found in file (?)", nullptr, id, -1, kZEB_LOG_JOB, job);
    return false;
  }
  u8 *old = stored.data();
  std::memcpy(r + kZEB_HEAD_CREATED, old + kZEB_HEAD_CREATED, 8);
  bool changed = false;
  for (u16 k = 0; k < t->desc.fieldCount; ++k) {
    const ZEB_FIELD &f = t->desc.fields[k];
    u8 &was = old[f.offset + f.size];
    u8 &now = r[f.offset + f.size];
    was &= kCarried;
    const bool keep = (now & kKeepStored) ||
                      ((f.flags & kZEB_FIELD_CONTAINER) && !(job->state & kZEB_JOB_STATE_CONTAINERS)) ||
                      (job->fieldId && f.id != job->fieldId);
    if (keep) {
      std::memcpy(r + f.offset, old + f.offset, f.size);
      now = was;
      continue;
    }
    now &= kCarried;
    // Clearing a value whose bytes stay the same is a change too.
    if (k > 0 && (std::memcmp(r + f.offset, old + f.offset, f.size) || ((now ^ was) & kZEB_VALUE_SET))) {
      now |= kChanged;
      changed = true;
    }
  }
  if (!changed) return false;
  {
    InHook h(job);
    if (_ZEB_CALL_MODIFY_INTERCEPT(job->base->id, t->desc.tableId, r, old, id)) return false;
  }
  if (!(job->state & kZEB_JOB_STATE_KEEP_STAMPS)) stamp(r, kZEB_HEAD_CHANGED);
  if (!save_over(t, r, n)) {
    ZEB_LOG("Failed to save _new_ record", nullptr, id, -1, kZEB_LOG_JOB, job);
    save_over(t, old, n);
    return false;
  }
  switch (_ZEB_JOB_EXECUTE_MODIFY_INDECES(job, old, r, n)) {
    case 2:
      // A key made unique changed the record after it was saved.
      save_over(t, r, n);
      [[fallthrough]];
    case 1:
      if (!(job->state & kZEB_JOB_STATE_NO_HOOKS)) {
        InHook h(job);
        _ZEB_CALL_MODIFY_RECORD_DONE(job->base->id, t, old, r);
      }
      _ZEB_CONT_RECORD_INSERT(t, r);
      return true;
    default:
      if (!save_over(t, old, n)) ZEB_LOG("Failed to save _old_ record", nullptr, id, -1, kZEB_LOG_JOB, job);
      return false;
  }
}

// ---- delete -------------------------------------------------------------------------------------

struct Visited {
  u32 tableId, recordId;
};

bool listed_for_delete(ZEB_BASE *base, const ZEB_TABLE *t, u32 id) {
  for (ZEB_JOB *j = base->writeJobs.head; j; j = reinterpret_cast<ZEB_JOB *>(j->links.next))
    if (j->kind == kZEB_JOB_DELETE && j->table == t && std::find(j->ids.begin(), j->ids.end(), id) != j->ids.end())
      return true;
  return false;
}

// Collects the cascaded deletes of one record into jobs; false when a hook refuses one.
bool collect_relations(ZEB_BASE *base, u32 tableId, u32 recordId, std::vector<Visited> &visited,
                       std::vector<ZEB_JOB *> &jobs) {
  for (ZEB_TABLE *t = base->tables; t; t = reinterpret_cast<ZEB_TABLE *>(t->links.next)) {
    for (u16 k = 1; k < t->view.fieldCount; ++k) {
      const ZEB_FIELD &vf = t->view.fields[k];
      if (vf.relTable != tableId || vf.relMarker != kZEB_FIELD_ID_RECORD || vf.relField != kZEB_FIELD_ID_RECORD ||
          (vf.flags & kZEB_FIELD_NO_DELETE_CHECK))
        continue;
      ZEB_INDEX *x = _ZEB_BASE_TABLE_FIND_INDEX(t, vf.id);
      if (!x) continue;
      std::vector<u8> key(x->field.size, 0);
      zeb_put_u32(key.data(), recordId);
      std::vector<u32> referring;
      u32 b = 0, p = 0;
      for (bool at = ZEB_IDX_FIND_FIRST_BY_KEY(x, key.data(), &b, &p); at;
           at = ZEB_IDX_FIND_NEXT_BY_KEY(x, key.data(), &b, &p)) {
        const u32 n = _ZEB_IDX_FIND_RECNUM_BY_INDEX(x, b, p);
        u8 head[kZEB_RECORD_HEAD_SIZE];
        if (n != kZEB_NO_RECORD && _ZEB_DISK_LOAD_RECORD_HEAD(t, n, head, nullptr)) referring.push_back(id_of(head));
      }
      for (const u32 id : referring) {
        const u32 tid = t->desc.tableId;
        if (listed_for_delete(base, t, id) ||
            std::any_of(visited.begin(), visited.end(),
                        [&](const Visited &v) { return v.tableId == tid && v.recordId == id; }))
          continue;
        if (_ZEB_CALL_DELETE_INTERCEPT(base->id, tid, id)) return false;
        visited.push_back({tid, id});
        if (!collect_relations(base, tid, id, visited, jobs)) return false;
        ZEB_JOB *j = _ZEB_JOB_NEW(base, tid, kZEB_JOB_DELETE);
        if (!j) return false;
        j->state |= kZEB_JOB_STATE_CASCADE | kZEB_JOB_STATE_CHECKED;
        j->ids.push_back(id);
        jobs.push_back(j);
      }
    }
  }
  return true;
}

}  // namespace

void _ZEB_JOB_EXECUTE_INSERT(ZEB_JOB *job) {
  const int transitions = (job->state & kZEB_JOB_STATE_SYNC) ? kSyncTransitions : 1;
  for (int k = 0; k < transitions; ++k)
    if (insert_transition(job)) return;
}

void _ZEB_JOB_EXECUTE_MODIFY(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  if (job->step == kStepStart) {
    if (read_only(job)) {
      _ZEB_JOB_ABORT(job);
      return;
    }
    if (!to_stored(job)) {
      _ZEB_JOB_ABORT(job);
      return;
    }
    // By record id, so that the file is visited in one order (a selection usually is already).
    const u32 size = record_size(job);
    bool inOrder = true;
    for (u64 i = 1; inOrder && i < job->recordCount; ++i) inOrder = id_of(record_at(job, i - 1)) <= id_of(record_at(job, i));
    if (!inOrder) {
      std::vector<std::vector<u8>> sorted;
      for (u64 i = 0; i < job->recordCount; ++i) sorted.emplace_back(record_at(job, i), record_at(job, i) + size);
      std::stable_sort(sorted.begin(), sorted.end(), [](const std::vector<u8> &a, const std::vector<u8> &b) {
        return id_of(a.data()) < id_of(b.data());
      });
      for (u64 i = 0; i < job->recordCount; ++i) std::memcpy(record_at(job, i), sorted[i].data(), size);
    }
    // The blocks the new keys go to are read in together rather than one a record.
    for (ZEB_INDEX *x : indexes_of(t))
      if (x != t->indexes) _ZEB_IDX_WILL_NEED(x, job->records, job->recordCount, size);
    {
      InHook h(job);
      _ZEB_CALL_PRE_MODIFY(job->base->id, t->desc.tableId, job->records, u32(job->recordCount));
    }
    job->currentRecord = 0;
    job->step = kStepNextRecord;
    return;
  }
  if (job->currentRecord >= job->recordCount) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  u8 *r = record_at(job, job->currentRecord++);
  GroupedWrites g(t);
  if (!modify_one(job, r)) mark_unwritten(r);
}

s32 _ZEB_JOB_EXECUTE_MODIFY_INDECES(ZEB_JOB *job, const u8 *oldRecord, u8 *newRecord, u32 recordNumber) {
  const std::vector<ZEB_INDEX *> xs = indexes_of(job->table);
  const bool noFix = job->state & kZEB_JOB_STATE_MARK_DUPLICATES;
  s32 result = 1;
  size_t failed = xs.size();
  for (size_t k = 1; k < xs.size(); ++k) {
    const s32 a = _ZEB_IDX_MODIFY(xs[k], oldRecord, newRecord, recordNumber, noFix, true);
    if (a == 0) {
      ZEB_LOG("Index Modify failed (rollingback...)", nullptr, id_of(oldRecord), -1, kZEB_LOG_JOB, job);
      failed = k;
      break;
    }
    if (a == 2) result = 2;
  }
  if (failed == xs.size()) return result;
  // Every index goes back, even past one whose revert fails; that one is rebuilt.
  bool reindex = false;
  std::vector<u8> old(oldRecord, oldRecord + record_size(job));
  for (size_t k = failed; k >= 1; --k) {
    ZEB_INDEX *x = xs[k];
    u32 b = 0, p = 0;
    // The failed index changed nothing, or lost the old entry without taking the new one.
    const bool back = k < failed ? _ZEB_IDX_MODIFY(x, newRecord, old.data(), recordNumber, true, true) != 0
                                 : !value_set(old.data(), x->field) ||
                                       _ZEB_IDX_FIND_WITH_RECORD(x, old.data(), recordNumber, &b, &p) ||
                                       _ZEB_IDX_INSERT(x, old.data(), recordNumber, true) == 1;
    if (!back) {
      ZEB_LOG("Index Modify failed in rollback (re-index)", nullptr, id_of(oldRecord), -1, kZEB_LOG_JOB, job);
      reindex = true;
    }
  }
  if (reindex) queue_reindex(job);
  return 0;
}

void _ZEB_JOB_EXECUTE_DELETE(ZEB_JOB *job) {
  if (job->step == kStepSubJobs) {
    if (!job->subJobs) _ZEB_JOB_FINISH(job);
    return;
  }
  if (read_only(job)) {
    _ZEB_JOB_ABORT(job);
    return;
  }
  if (job->ids.empty()) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  std::sort(job->ids.begin(), job->ids.end());
  if (!(job->state & kZEB_JOB_STATE_CHECKED) && !_ZEB_JOB_SUB_CREATE(job, kZEB_JOB_SUBDELCHECK)) {
    _ZEB_JOB_ABORT(job);
    return;
  }
  {
    InHook h(job);
    _ZEB_CALL_PRE_DELETE(job->base->id, job->table->desc.tableId, job->ids.data(), u32(job->ids.size()),
                         job->state & kZEB_JOB_STATE_CASCADE);
  }
  if (!_ZEB_JOB_SUB_CREATE(job, kZEB_JOB_SUBDELETE)) {
    _ZEB_JOB_ABORT(job);
    return;
  }
  job->step = kStepSubJobs;
}

void _ZEB_JOB_SUB_RECORD_DELETE_CHECK(ZEB_JOB *sub) {
  ZEB_JOB *parent = sub->parent;
  std::vector<u32> &ids = parent->ids;
  if (sub->currentRecord >= ids.size()) {
    _ZEB_JOB_FINISH(sub);
    return;
  }
  const u32 id = ids[sub->currentRecord];
  ZEB_TABLE *t = parent->table;
  // The numbers found here go with the ids to the delete, which need not look them up again.
  std::vector<u32> &numbers = parent->recordNumbers;
  if (sub->currentRecord == 0) numbers.assign(ids.size(), kZEB_NO_RECORD);
  const u32 n = id == kZEB_NO_RECORD ? kZEB_NO_RECORD : _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
  bool keep = n != kZEB_NO_RECORD;
  if (keep && !(parent->state & kZEB_JOB_STATE_NO_HOOKS)) {
    InHook h(parent);
    keep = !_ZEB_CALL_DELETE_INTERCEPT(parent->base->id, t->desc.tableId, id);
  }
  if (keep && !(t->desc.flags & kZEB_DESC_NO_DELETE_CHECK)) {
    InHook h(parent);
    keep = _ZEB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(parent->base, t->desc.tableId, id);
  }
  if (keep) {
    numbers[sub->currentRecord++] = n;
  } else {
    ids.erase(ids.begin() + std::ptrdiff_t(sub->currentRecord));
    numbers.erase(numbers.begin() + std::ptrdiff_t(sub->currentRecord));
  }
}

bool _ZEB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(ZEB_BASE *base, u32 tableId, u32 recordId) {
  // The record itself is visited: a cycle of references back to it ends there.
  std::vector<Visited> visited{{tableId, recordId}};
  std::vector<ZEB_JOB *> jobs;
  if (!collect_relations(base, tableId, recordId, visited, jobs)) {
    for (ZEB_JOB *j : jobs) _ZEB_JOB_DISPOSE(j);
    return false;
  }
  for (ZEB_JOB *j : jobs) _ZEB_JOB_QUEUE_APPEND(j);
  return true;
}

namespace {

// The record of the id, from slot `checked` when it still holds it live (a hook since the
// check may have moved or freed it), else where the record-id index says.
bool delete_one_record(ZEB_JOB *job, u32 id, u32 checked) {
  ZEB_TABLE *t = job->table;
  GroupedWrites g(t);
  std::vector<u8> r(record_size(job));
  const auto holds = [&](u32 at) {
    return _ZEB_DISK_LOAD_RECORD_TO_BUF(t, at, r.data()) && id_of(r.data()) == id &&
           !(zeb_get_u32(r.data() + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED);
  };
  u32 n = checked;
  if (n >= t->recordCount || !holds(n)) {
    n = _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
    if (n == kZEB_NO_RECORD) {
      if (!job->raw) ZEB_LOG("Record not found in Index", nullptr, id, -1, kZEB_LOG_JOB, job);
      return false;
    }
    if (!_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data()) || id_of(r.data()) != id) {
      ZEB_LOG("Record not found in Datafile", nullptr, id, -1, kZEB_LOG_JOB, job);
      return false;
    }
  }
  std::vector<u8> freed = r;
  if (!_ZEB_DISK_DEL_LOADED_RECORD(t, freed.data(), n)) {
    ZEB_LOG("Record delete from file failed", nullptr, id, -1, kZEB_LOG_JOB, job);
    return false;
  }
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) _ZEB_IDX_DELETE(x, r.data(), n, true);
  // Its entries are freed once the record is gone, so a live record never points at a free one.
  _ZEB_CONT_RECORD_DELETE(t, r.data());
  if (t->prefs.noFreeList)
    if (ZEB_JOB *fill = _ZEB_JOB_CREATE(job->base, t->desc.tableId, kZEB_JOB_FILL)) fill->currentRecordNumber = n;
  _ZEB_JOB_DELETE_RECORD_FROM_QUERIES(job->base, t->desc.tableId, n);
  InHook h(job);
  _ZEB_CALL_DELETE_RECORD_DONE(job->base->id, t, r.data());
  return true;
}

}  // namespace

void _ZEB_JOB_SUB_RECORD_DELETE(ZEB_JOB *sub) {
  ZEB_JOB *parent = sub->parent;
  if (sub->currentRecord >= parent->ids.size()) {
    _ZEB_JOB_FINISH(sub);
    return;
  }
  const size_t k = sub->currentRecord++;
  u32 &id = parent->ids[k];
  const std::vector<u32> &numbers = parent->recordNumbers;
  const u32 checked = numbers.size() == parent->ids.size() ? numbers[k] : kZEB_NO_RECORD;
  // An id that was not deleted is not echoed as deleted.
  if (id != kZEB_NO_RECORD && !delete_one_record(parent, id, checked)) id = kZEB_NO_RECORD;
}

bool _ZEB_JOB_DELETE_ONE_RECORD(ZEB_JOB *job, u32 id) { return delete_one_record(job, id, kZEB_NO_RECORD); }
