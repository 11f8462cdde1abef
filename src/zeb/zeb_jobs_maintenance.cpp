// The maintenance jobs that keep a table's files in shape: reindex, pack and fill. A reindex
// does one record per step, a pack a batch of moves; each waits while the table is busy with
// scans or writes.
#include <cstring>
#include <vector>

#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

// A job's progress window: the title and the table's name.
void *open_progress(const char *title, const ZEB_TABLE *t) {
  Str255 text;
  STR_COPY(text, QXP(title));
  STR_ADD(text, t->desc.name);
  return zeb_progress_open(text);
}

// A pack step moves at most this many bytes of records and looks at at most four times as
// many slots. A step costs a flush and a cut of the file whatever it moves: at 1024 records a
// step, a pack of a million records waited for 245 of each, half of its time.
constexpr u32 kPackBatchBytes = 4u << 20;
constexpr u32 kPackRunBytes = 128 * 1024;  // slots read at once

// Head flags a sound stored record may carry; any other bit marks a damaged head.
constexpr u32 kSoundHeadFlags = 0xC0001C00u;

ZEB_INDEX *next_index(ZEB_INDEX *i) { return reinterpret_cast<ZEB_INDEX *>(i->links.next); }
ZEB_JOB *next_job(ZEB_JOB *j) { return reinterpret_cast<ZEB_JOB *>(j->links.next); }

bool queued_for_table(const ZEB_JOB_QUEUE &q, s16 kind, const ZEB_TABLE *t) {
  for (ZEB_JOB *j = q.head; j; j = next_job(j))
    if (j->kind == kind && j->table == t) return true;
  return false;
}

bool table_busy(const ZEB_TABLE *t) { return t->subScans || t->writeJobsQueued; }

bool slot_free(ZEB_TABLE *t, u32 n) {
  u8 head[kZEB_RECORD_HEAD_SIZE];
  u8 presence = 0;
  if (!_ZEB_DISK_LOAD_RECORD_HEAD(t, n, head, &presence)) return false;
  return (zeb_get_u32(head + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED) || !(presence & kZEB_VALUE_SET);
}

// A pack's view of the record file: a run of slots in the engine's form, read anew, forward
// from a slot or back from it, when it does not hold the slot asked for. The pack looks for
// holes from the front and for records to move from the end: a read a run, not one a slot.
// Within a step it stays true where it is asked: the pack writes only the holes it has
// passed and the slots at the end it has left.
struct SlotRun {
  std::vector<u8> bytes;
  u32 first = 0, count = 0;

  // Slot n, read with the slots after it (backward: before it, down to `floor`); null when the
  // file cannot be read.
  const u8 *slot(ZEB_TABLE *t, u32 n, bool backward, u32 floor, u32 end) {
    const u32 size = t->desc.recordSize;
    if (count && n >= first && n - first < count) return &bytes[size_t(n - first) * size];
    const u32 most = std::max<u32>(1, kPackRunBytes / size);
    const u32 from = backward ? std::max(floor, n + 1 >= most ? n + 1 - most : 0) : n;
    const u32 to = backward ? n + 1 : std::min(end, n + most);
    count = 0;
    bytes.resize(size_t(to - from) * size);
    if (from >= to || !_ZEB_DISK_LOAD_RECORDS_RUN(t, from, to - from, bytes.data(), false)) return nullptr;
    first = from;
    count = to - from;
    return &bytes[size_t(n - first) * size];
  }
};

bool live(const u8 *record) {
  return !(zeb_get_u32(record + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED) && (record[kZEB_RECORD_HEAD_SIZE] & kZEB_VALUE_SET);
}

// A pack step's moves: record k (the engine's form, bytes[k x record size]) leaves slot from[k]
// for the hole to[k].
struct PackMoves {
  std::vector<u32> from, to;
  std::vector<u8> bytes;
};

// From the job's current slot on: the holes of a step and the last live records above them
// that fill them, none written yet. *top becomes the lowest slot a record leaves (the count
// when none does); false when the file cannot be read or no record is left above a hole.
bool find_moves(ZEB_JOB *job, u32 count, u32 *top, PackMoves *m) {
  ZEB_TABLE *t = job->table;
  const u32 size = t->desc.recordSize;
  const u32 most = std::max<u32>(1, kPackBatchBytes / size);
  SlotRun front, back;
  *top = count;
  for (u32 scanned = 0; scanned < 4 * most && m->from.size() < most; ++scanned) {
    const u32 at = job->currentRecordNumber;
    const u8 *hole = at < *top ? front.slot(t, at, false, 0, *top) : nullptr;
    if (!hole) return false;
    if (!live(hole)) {
      // Only a live record above the hole moves down into it.
      u32 last = *top - 1;
      const u8 *record = nullptr;
      for (; last > at; --last)
        if (!(record = back.slot(t, last, true, at + 1, *top)) || live(record)) break;
      if (last <= at || !record) return false;
      m->from.push_back(last);
      m->to.push_back(at);
      m->bytes.insert(m->bytes.end(), record, record + size);
      *top = last;
    }
    ++job->currentRecordNumber;
  }
  return true;
}

// Writes each record into its hole, the writes gathered into runs of adjacent slots, and
// moves the index entries. The slots left are not written: the cut after the step drops them.
bool write_moves(ZEB_TABLE *t, PackMoves &m) {
  const u32 size = t->desc.recordSize;
  const bool grouped = _ZEB_DISK_GROUP_WRITES(t, true);
  bool ok = true;
  for (size_t k = 0; ok && k < m.from.size(); ++k) {
    u32 n = m.to[k];
    ok = _ZEB_DISK_SAVE_RECORD(t, &m.bytes[k * size], &n, false);
    _ZEB_DISK_CACHE_DEL_RECORD(t, m.from[k]);
  }
  _ZEB_DISK_GROUP_WRITES(t, grouped);
  for (ZEB_INDEX *i = t->indexes; ok && i; i = next_index(i))
    for (size_t k = 0; k < m.from.size(); ++k) {
      u8 *r = &m.bytes[k * size];
      if (r[i->field.offset + i->field.size] & kZEB_VALUE_SET)
        _ZEB_IDX_MODIFY_RECNUM_WITH_RECORD(i, r, m.from[k], m.to[k], true);
    }
  return ok;
}

void end_scan(ZEB_JOB *job) {
  if (job->countsScan && job->table->subScans) --job->table->subScans;
  job->countsScan = 0;
}

// Rebuilds the record's index entries; a damaged head frees the slot.
void reindex_record(ZEB_JOB *job, u8 *r, u32 n) {
  ZEB_TABLE *t = job->table;
  const u32 flags = zeb_get_u32(r + kZEB_HEAD_FLAGS);
  if (flags & kZEB_REC_DELETED) {
    _ZEB_DISK_DEL_APPEND(t, n);
    return;
  }
  if ((flags & ~kSoundHeadFlags) || !r[kZEB_RECORD_HEAD_SIZE]) {
    // Written as free, so that the file and the free list agree.
    _ZEB_DISK_DEL_RECORD(t, r, n);
    return;
  }
  bool changed = false;
  for (u16 k = 1; k < t->view.fieldCount && k < t->desc.fieldCount; ++k) {
    if (!t->view.fields[k].relTable) continue;
    const ZEB_FIELD &f = t->desc.fields[k];
    u8 &presence = r[f.offset + f.size];
    const u32 v = zeb_get_u32(r + f.offset);
    if ((presence & kZEB_VALUE_SET) && (v == 0 || v == kZEB_NO_RECORD)) {
      zeb_put_u32(r + f.offset, 0);
      presence &= u8(~kZEB_VALUE_SET);
      changed = true;
    }
  }
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) {
    const s32 a = _ZEB_IDX_INSERT(x, r, n, true);
    if (a == 0) ZEB_LOG("Index insert failed", nullptr, zeb_get_u32(r + kZEB_HEAD_ID), -1, kZEB_LOG_INDEX, x);
    if (a == 2) {
      ZEB_LOG("Record made unique", nullptr, zeb_get_u32(r + kZEB_HEAD_ID), 0, kZEB_LOG_INDEX, x);
      changed = true;
    }
  }
  if (changed) _ZEB_DISK_SAVE_RECORD(t, r, &n, false);
}

}  // namespace

void _ZEB_JOB_EXECUTE_REINDEX(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  if (job->step == 0) {
    if (!t || !t->indexes) {
      _ZEB_JOB_FINISH(job);
      return;
    }
    if (queued_for_table(job->base->maintenanceJobs, kZEB_JOB_PACK, t)) return;
    _ZEB_DISK_CACHE_SAVE(t);
    while (ZEB_INDEX *x = t->indexes) {
      _ZEB_IDX_REMOVE(x);
      _ZEB_IDX_DISPOSE(x);
    }
    for (u16 k = 0; k < t->desc.fieldCount; ++k)
      if (t->desc.fields[k].flags & kZEB_FIELD_INDEXED) _ZEB_IDX_CREATE_EXT(t, &t->desc.fields[k], false, false);
    for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) x->rebuilding = 1;
    if (t->recordCount == 0) {
      _ZEB_JOB_FINISH(job);
      return;
    }
    _ZEB_DISK_DEL_RESET(t);
    ++t->subScans;
    job->countsScan = 1;
    job->progress = open_progress("Re-Indexing table ", t);
    job->recordCount = t->recordCount;
    job->currentRecordNumber = 0;
    job->step = 1;
    return;
  }
  std::vector<u8> r(t->desc.recordSize);
  const u32 n = job->currentRecordNumber;
  if (n < t->recordCount && _ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data())) reindex_record(job, r.data(), n);
  zeb_progress_step(job->progress, n + 1, t->recordCount);
  if (++job->currentRecordNumber >= t->recordCount) {
    end_scan(job);
    _ZEB_JOB_FINISH(job);
  }
}

void _ZEB_JOB_EXECUTE_PACK(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  if (!t) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  if (table_busy(t)) return;
  switch (job->step) {
    case 0:
      _ZEB_DISK_CACHE_SAVE(t);
      if (_ZEB_DISK_RECORD_COUNT(t) == 0) {
        _ZEB_JOB_FINISH(job);
        return;
      }
      _ZEB_DISK_DEL_RESET(t);
      job->currentRecordNumber = 0;
      job->progress = open_progress("Packing table ", t);
      job->step = 1;
      return;
    case 1: {
      if (queued_for_table(job->base->maintenanceJobs, kZEB_JOB_FILL, t)) return;
      const u32 count = t->recordCount;
      // A step fills a batch of holes from the end, writes the copies in runs, flushes them and
      // cuts the file once after them: one flush a batch, not one a record moved. The slots the
      // records left are never written, so until the cut every record is live where it was, and
      // once the copies are flushed where it goes too: a crash or power cut before the cut
      // leaves the batch's records twice, byte for byte, and the rebuild frees the second copy.
      u32 top = count;
      PackMoves moves;
      bool ended = !find_moves(job, count, &top, &moves);
      // The copies (a cache may hold them) are on the disk before the cut makes them the only ones.
      if (top < count && !(write_moves(t, moves) && _ZEB_DISK_CACHE_SAVE(t) && _ZEB_DISK_SET_COUNT(t, top))) {
        // Copies may stand beside their records and the indexes name either: the job's end
        // rebuilds the indexes from the file, which frees the second copies.
        t->recordWriteFailed = 1;
        ended = true;
      }
      if (ended) {
        job->step = 2;
        return;
      }
      zeb_progress_step(job->progress, job->currentRecordNumber, count);
      return;
    }
    default: {
      u32 count = t->recordCount;
      while (count > 0 && slot_free(t, count - 1)) --count;
      _ZEB_DISK_SET_COUNT(t, count);
      _ZEB_DISK_DEL_RESET(t);
      // Holes a failed move left behind are listed again, found by reading the file in runs.
      std::vector<u32> holes;
      zeb_disk_free_slots(t, &holes);
      for (u32 n : holes) _ZEB_DISK_DEL_APPEND(t, n);
      zeb_disk_free_list_relisted(t);
      for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) zeb_idx_compact(x);
      _ZEB_JOB_FINISH(job);
      return;
    }
  }
}

void _ZEB_JOB_EXECUTE_FILL(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  if (t && table_busy(t)) return;
  if (t && job->currentRecordNumber < t->recordCount) _ZEB_DISK_FILL_ONE_GAP(t, job->currentRecordNumber);
  _ZEB_JOB_FINISH(job);
}

bool ZEB_BASE_TABLE_REINDEX(ZEB_BASE *base, u32 tableId) {
  return _ZEB_JOB_CREATE(base, tableId, kZEB_JOB_REINDEX) != nullptr;
}

bool ZEB_BASE_TABLE_PACK(ZEB_BASE *base, u32 tableId) {
  return _ZEB_JOB_CREATE(base, tableId, kZEB_JOB_PACK) != nullptr;
}
