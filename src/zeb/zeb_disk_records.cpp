// Records of a table file, its free list and its record cache.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "qx_date.h"
#include "qx_mem_codec.h"
#include "qx_timer.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"
#include "zeb_index_log.h"
#include "zeb_swixel.h"

namespace {

// Head flags a caller may set; the engine owns the deleted and scrambled bits.
constexpr u32 kCallerFlags = 0x00001C00u;
constexpr u8 kScrambledMark = 0x40;  // bit 6 of stored byte 7
constexpr u32 kHeadPresence = kZEB_RECORD_HEAD_SIZE;

u64 slot_pos(const ZEB_TABLE *t, u32 n) { return kZEB_FILE_HEADER_SIZE + u64(n) * t->desc.recordSize; }

bool writable(const ZEB_TABLE *t) { return !t->readOnly && !(t->base && t->base->readOnly); }

void after_access(ZEB_TABLE *t) {
  if (t->prefs.keepOpen == 0) _ZEB_DISK_CLOSE_FILES(t);
}

u32 get_u32_order(const ZEB_TABLE *t, const u8 *p) {
  return t->foreignByteOrder ? bytes::get_u32_be(p) : bytes::get_u32_le(p);
}

void put_u32_order(const ZEB_TABLE *t, u8 *p, u32 v) {
  t->foreignByteOrder ? bytes::put_u32_be(p, v) : bytes::put_u32_le(p, v);
}

bool is_free(const u8 *head) { return zeb_get_u32(head + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED; }
// The same of a record as the file holds it.
bool is_free_stored(const ZEB_TABLE *t, const u8 *head) {
  return get_u32_order(t, head + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED;
}

// The stored form of a record: head bits set by the engine, the file's byte order, scrambled.
void to_stored(const ZEB_TABLE *t, u8 *copy, bool deleted) {
  u32 flags = zeb_get_u32(copy + kZEB_HEAD_FLAGS) & kCallerFlags;
  if (deleted) flags |= kZEB_REC_DELETED;
  zeb_put_u32(copy + kZEB_HEAD_FLAGS, flags);
  if (!deleted) copy[kHeadPresence] |= kZEB_VALUE_SET;
  if (t->foreignByteOrder) _ZEB_SWIXEL_RECORDS(&t->desc, copy, 1, kZEB_SWIXEL_TO_BIG);
  if (!deleted && (t->desc.flags & kZEB_DESC_ENCIPHERED)) {
    MEM_SCRAMBLE(copy + kZEB_RECORD_HEAD_SIZE, s32(t->desc.recordSize - kZEB_RECORD_HEAD_SIZE));
    copy[7] |= kScrambledMark;
  }
}

void unscramble(u8 *rec, u32 size) {
  if (rec[7] & kScrambledMark) {
    rec[7] &= u8(~kScrambledMark);
    MEM_UNSCRAMBLE(rec + kZEB_RECORD_HEAD_SIZE, s32(size - kZEB_RECORD_HEAD_SIZE));
  }
}

void from_stored(const ZEB_TABLE *t, const ZEB_DESC *desc, u8 *rec, u32 size) {
  unscramble(rec, size);
  if (t->foreignByteOrder) _ZEB_SWIXEL_RECORDS(desc, rec, 1, kZEB_SWIXEL_TO_HOST);
}

// A run of records read from the file, in the engine's form. The cache's copy of a slot may
// be newer than the file's: those are all taken before any slot read joins the cache, since
// that may push a held-back record out to the file after the run was read. Without a cache
// the byte order is turned for the run at once.
void run_from_stored(ZEB_TABLE *t, u8 *buffer, u32 first, u32 count) {
  const u32 size = t->desc.recordSize;
  if (!t->cacheSlots) {
    for (u32 k = 0; k < count; ++k) unscramble(buffer + size_t(k) * size, size);
    if (t->foreignByteOrder) _ZEB_SWIXEL_RECORDS(&t->desc, buffer, count, kZEB_SWIXEL_TO_HOST);
    return;
  }
  std::vector<u8> fromCache(count, 0);
  for (u32 k = 0; k < count; ++k)
    if (const u8 *cached = _ZEB_DISK_CACHE_GET_RECORD(t, first + k)) {
      std::memcpy(buffer + size_t(k) * size, cached, size);
      fromCache[k] = 1;
    }
  for (u32 k = 0; k < count; ++k) {
    if (fromCache[k]) continue;
    u8 *rec = buffer + size_t(k) * size;
    from_stored(t, &t->desc, rec, size);
    _ZEB_DISK_CACHE_ADD_RECORD(t, rec, first + k, false);
  }
}

// Whether the record file (open) reads only what is read or hinted, the system's own
// read-ahead off. A query's scan reads so: it hints the slots it will read, and a lookup's
// read made with the system's read-ahead on leaves pages that set it off again when a later
// scan reads past them, megabytes beyond the scan's last candidate (each such read-ahead runs
// to the window's end, and the next query waits behind it). Every other reader walks the file
// with the system's read-ahead. Switched only when the kind of reader changes.
void reads_exact(ZEB_TABLE *t, bool exact) {
  if (bool(t->recordReadsExact) == exact) return;
  t->recordReadsExact = exact;
  ZEB_FILE().system_read_ahead(t->recordFile, !exact);
}

// Whatever a scan has read ahead of the table is stale from here on.
void records_changed(ZEB_TABLE *t) { ++t->recordChanges; }

bool write_stored(ZEB_TABLE *t, const u8 *stored, u32 n, u32 length) {
  zeb_ilog_before_slots(t, n, 1, length == t->desc.recordSize ? stored : nullptr);
  const bool ok = ZEB_FILE().write(t->recordFile, slot_pos(t, n), length, stored);
  if (!ok) {
    ZEB_LOG("Failed to write record", nullptr, n, -1, kZEB_LOG_DISK, t);
    zeb_ilog_slots_rewritten(t, n, 1);
  }
  return ok;
}

}  // namespace

// A write job's record writes, gathered in the file's form and written by runs of adjacent
// slots: one system call for a run instead of one a record. Anything that reads or writes
// the slots they cover writes them out first, so nobody sees the file without them.
struct ZEB_PENDING_WRITES {
  std::vector<u32> slots;    // in the order queued
  std::vector<u32> lengths;  // the whole record, or a freed slot's head
  std::unique_ptr<u8[]> bytes;  // one record size per entry, room for a full queue
  u32 low = 0, high = 0;     // the slots covered
};

// Slots read ahead, in the file's form, for a write job that walks the file forward (a
// modify or delete of a run of records): one read for the run instead of one a record. A
// slot written since it was read is no longer answered from here.
struct ZEB_READ_AHEAD {
  u32 first = 0;           // the slot of fresh[0]
  std::vector<u8> bytes;   // one record size per slot
  std::vector<u8> fresh;   // 1 while the slot's bytes are the file's
  u32 lastRead = kZEB_NO_RECORD;  // the slot of the last read these did not answer
};

namespace {

// About 8 MiB of records gathered at most: with the index log on, each time they go out the log
// waits for the disk once first, so a bulk change of that much waits once. The room is taken
// unwritten, so only what a job gathers is ever touched.
u32 pending_capacity(const ZEB_TABLE *t) { return std::max<u32>(1, (8u << 20) / t->desc.recordSize); }

bool pending_overlaps(const ZEB_TABLE *t, u32 first, u32 count) {
  const ZEB_PENDING_WRITES *p = t->pendingWrites;
  return p && !p->slots.empty() && count && first <= p->high && first + (count - 1) >= p->low;
}

// Pending slots at most this far apart are written in one run, the live slots between them
// read back and written unchanged: freeing every other record then costs one write a run, not
// one a record.
constexpr u32 kRunGapSlots = 4;

// Writes one run of pending slots (entries order[from, to), sorted by slot, none more than the
// gap apart).
bool write_run(ZEB_TABLE *t, const ZEB_PENDING_WRITES &p, const std::vector<u32> &order, size_t from, size_t to) {
  const u32 size = t->desc.recordSize;
  const u32 first = p.slots[order[from]];
  if (to - from == 1) return write_stored(t, &p.bytes[size_t(order[from]) * size], first, p.lengths[order[from]]);
  const u32 span = p.slots[order[to - 1]] - first + 1;
  bool readBack = span != to - from, queuedInOrder = true;
  for (size_t k = from; k < to; ++k) {
    readBack = readBack || p.lengths[order[k]] < size;
    queuedInOrder = queuedInOrder && order[k] == order[from] + (k - from);
  }
  const u32 bytes = span * size;
  bool ok = false;
  if (!readBack && queuedInOrder) {
    // Queued as the file lays them out (a job walking its records forward): written as they stand.
    const u8 *stored = &p.bytes[size_t(order[from]) * size];
    zeb_ilog_before_slots(t, first, span, stored);
    ok = ZEB_FILE().write(t->recordFile, slot_pos(t, first), bytes, stored);
    if (!ok) zeb_ilog_slots_rewritten(t, first, span);
  } else {
    const auto run = std::make_unique_for_overwrite<u8[]>(bytes);
    // A freed slot keeps the bytes after its head, and a slot between keeps all of its own:
    // they are read back and written unchanged.
    if (readBack) reads_exact(t, false);
    ok = !readBack || ZEB_FILE().read(t->recordFile, slot_pos(t, first), bytes, run.get());
    for (size_t k = from; ok && k < to; ++k)
      std::memcpy(&run[size_t(p.slots[order[k]] - first) * size], &p.bytes[size_t(order[k]) * size],
                  p.lengths[order[k]]);
    zeb_ilog_before_slots(t, first, span, ok ? run.get() : nullptr);
    ok = ok && ZEB_FILE().write(t->recordFile, slot_pos(t, first), bytes, run.get());
    if (!ok) zeb_ilog_slots_rewritten(t, first, span);
  }
  if (ok) return true;
  // One at a time then, so that each record that can be written is.
  ok = true;
  for (size_t k = from; k < to; ++k)
    ok = write_stored(t, &p.bytes[size_t(order[k]) * size], p.slots[order[k]], p.lengths[order[k]]) && ok;
  return ok;
}

bool flush_pending(ZEB_TABLE *t) {
  ZEB_PENDING_WRITES *p = t->pendingWrites;
  if (!p || p->slots.empty()) return true;
  std::vector<u32> order(p->slots.size());
  for (u32 k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [p](u32 a, u32 b) { return p->slots[a] < p->slots[b]; });
  const bool open = _ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false);
  bool ok = open;
  // Slots past the file's end have no bytes to read back: a run reaches them only adjacently.
  const u64 eof = open ? ZEB_FILE().eof(t->recordFile) : 0;
  std::vector<size_t> ends;  // where each run ends in order
  for (size_t from = 0; open && from < order.size();) {
    size_t to = from + 1;
    for (; to < order.size(); ++to) {
      const u32 at = p->slots[order[to]], before = p->slots[order[to - 1]];
      const bool joins =
          at == before + 1 || (at - before <= kRunGapSlots + 1 && slot_pos(t, at) + t->desc.recordSize <= eof);
      if (!joins) break;
    }
    ends.push_back(to);
    from = to;
  }
  // Every run's slots named in the index log first: it waits for the disk once, not once a run.
  for (size_t r = 0, from = 0; r < ends.size(); from = ends[r++])
    zeb_ilog_name_slots(t, p->slots[order[from]], p->slots[order[ends[r] - 1]] - p->slots[order[from]] + 1);
  for (size_t r = 0, from = 0; r < ends.size(); from = ends[r++]) ok = write_run(t, *p, order, from, ends[r]) && ok;
  // The indexes were changed for records the file now lacks: they are rebuilt from the file
  // when the job ends, and none is saved before.
  if (!ok) t->recordWriteFailed = 1;
  p->slots.clear();
  p->lengths.clear();
  return ok;
}

bool flush_overlapping(ZEB_TABLE *t, u32 first, u32 count) {
  return !pending_overlaps(t, first, count) || flush_pending(t);
}

// Room at the queue's end for slot n's stored bytes, which the caller fills.
u8 *queue_slot(ZEB_TABLE *t, u32 n, u32 length) {
  const u32 size = t->desc.recordSize;
  if (!t->pendingWrites) {
    // Room for a full queue at once, never cleared: growing it by copies and zeros cost a
    // modify of a thousand records a tenth of its time.
    t->pendingWrites = new ZEB_PENDING_WRITES;
    t->pendingWrites->bytes = std::make_unique_for_overwrite<u8[]>(size_t(pending_capacity(t)) * size);
  }
  ZEB_PENDING_WRITES *p = t->pendingWrites;
  // A slot already waiting, or a full list, goes out first: each slot waits once, in order.
  if (pending_overlaps(t, n, 1) || p->slots.size() >= pending_capacity(t)) flush_pending(t);
  if (p->slots.empty()) p->low = p->high = n;
  p->low = std::min(p->low, n);
  p->high = std::max(p->high, n);
  p->slots.push_back(n);
  p->lengths.push_back(length);
  return &p->bytes[(p->slots.size() - 1) * size_t(size)];
}

// ---- slots read ahead ---------------------------------------------------------------------


// At most this many bytes of slots are read ahead at once, for a reader whose slots lie at
// most kReadAheadStep apart.
constexpr u32 kReadAheadBytes = 128 * 1024;
constexpr u32 kReadAheadStep = 4;

void forget_read_ahead(ZEB_TABLE *t) {
  delete t->readAhead;
  t->readAhead = nullptr;
}

void read_ahead_stale(ZEB_TABLE *t, u32 n) {
  ZEB_READ_AHEAD *r = t->readAhead;
  if (r && n >= r->first && n - r->first < r->fresh.size()) r->fresh[n - r->first] = 0;
}

// Slot n from the slots read ahead, in the file's form; false when they do not hold it fresh.
bool read_ahead_answers(ZEB_TABLE *t, u32 n, u8 *buffer) {
  const ZEB_READ_AHEAD *r = t->readAhead;
  if (!r || n < r->first || n - r->first >= r->fresh.size() || !r->fresh[n - r->first]) return false;
  const u32 size = t->desc.recordSize;
  std::memcpy(buffer, &r->bytes[size_t(n - r->first) * size], size);
  return true;
}

// A job reading slot after slot: slot n and those after it in one read. Only while a write
// job changes records (nothing else writes then, and every write marks its slot), and never
// for a table with a record cache, whose copies may be newer than the file's.
bool read_ahead_fill(ZEB_TABLE *t, u32 n, u8 *buffer) {
  if (!t->groupWrites || t->cacheSlots) return false;
  if (!t->readAhead) t->readAhead = new ZEB_READ_AHEAD;
  ZEB_READ_AHEAD *r = t->readAhead;
  // Forward by one slot or a few (every other record of a run freed), or just past the window.
  const bool forward = (r->lastRead != kZEB_NO_RECORD && n > r->lastRead && n - r->lastRead <= kReadAheadStep) ||
                       (!r->fresh.empty() && n >= r->first + r->fresh.size() &&
                        n - (r->first + r->fresh.size()) < kReadAheadStep);
  r->lastRead = n;
  const u32 size = t->desc.recordSize;
  const u64 eof = ZEB_FILE().eof(t->recordFile);
  const u64 fit = eof > slot_pos(t, n) ? (eof - slot_pos(t, n)) / size : 0;
  const u32 count = u32(std::min<u64>({fit, std::max<u32>(1, kReadAheadBytes / size), t->recordCount - u64(n)}));
  if (!forward || count < 2) return false;
  flush_overlapping(t, n, count);
  r->bytes.resize(size_t(count) * size);
  if (!ZEB_FILE().read(t->recordFile, slot_pos(t, n), u32(r->bytes.size()), r->bytes.data())) {
    forget_read_ahead(t);
    return false;
  }
  r->first = n;
  r->fresh.assign(count, 1);
  std::memcpy(buffer, r->bytes.data(), size);
  return true;
}

bool write_record(ZEB_TABLE *t, const u8 *record, u32 n, bool deleted) {
  if (!_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
  _ZEB_DISK_BEFORE_CHANGE(t);
  records_changed(t);
  read_ahead_stale(t, n);
  const u32 size = t->desc.recordSize;
  const u32 length = deleted ? kZEB_RECORD_HEAD_SIZE : size;
  // Overwrites and the next slot at the end are gathered. An append makes the count run ahead
  // of the file until the queue goes out; every reader and measurer of the file flushes first.
  const bool gather = t->groupWrites && !t->cacheSlots && n <= t->recordCount;
  bool ok = true;
  if (gather) {
    u8 *copy = queue_slot(t, n, length);
    std::memcpy(copy, record, size);
    to_stored(t, copy, deleted);
  } else {
    u8 *copy = static_cast<u8 *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC));
    if (!copy) {
      ZEB_LOG_NO_MEMORY(size);
      return false;
    }
    std::memcpy(copy, record, size);
    to_stored(t, copy, deleted);
    flush_overlapping(t, n, 1);
    ok = write_stored(t, copy, n, length);
    MEM_DISPOSE_PTR(&copy);
  }
  if (ok && n >= t->recordCount) t->recordCount = n + 1;
  if (ok) t->recordsUnsynced = 1;
  return ok;
}

bool sync_records(ZEB_TABLE *t) {
  bool ok = flush_pending(t) && !t->recordWriteFailed && t->recordFile;
  // With the index log on, the log's flush makes the records last (the file is flushed with
  // the next save of the indexes).
  if (ok && zeb_ilog_commit(t)) return true;
  // The log names every slot the file may hold changed before the file's changes can last.
  if (ok) zeb_ilog_sync(t);
  ok = ok && ZEB_FILE().sync(t->recordFile);
  if (!ok) ZEB_LOG("Failed to flush the record file", nullptr, 0, -1, kZEB_LOG_DISK, t);
  if (ok) {
    t->recordsUnsynced = 0;
    zeb_ilog_records_flushed(t);
    zeb_ilog_drop_stale(t);
  }
  return ok;
}

bool read_slot(ZEB_TABLE *t, u32 n, u8 *buffer, s32 code, bool exact = false) {
  if (!_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
  reads_exact(t, exact);
  const u32 size = t->desc.recordSize;
  if (read_ahead_answers(t, n, buffer) || read_ahead_fill(t, n, buffer)) {
    after_access(t);
    from_stored(t, &t->desc, buffer, size);
    return true;
  }
  flush_overlapping(t, n, 1);
  if (slot_pos(t, n) + size > ZEB_FILE().eof(t->recordFile)) {
    ZEB_LOG("Corrupt Record Position", nullptr, n, code, kZEB_LOG_DISK, t);
    after_access(t);
    return false;
  }
  const bool ok = ZEB_FILE().read(t->recordFile, slot_pos(t, n), size, buffer);
  after_access(t);
  if (!ok) return false;
  from_stored(t, &t->desc, buffer, size);
  return true;
}

// Free-list entries gathered before one write.
constexpr u32 kFreePendingMax = 1024;

// The free list's stored length and its last entry.
bool free_top(ZEB_TABLE *t, u64 *length, u32 *top) {
  // Only listed numbers wait for the records: a bulk insert's appends stay gathered.
  if ((t->freePendingCount && !_ZEB_DISK_WRITE_FREE_PENDING(t)) || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false))
    return false;
  *length = ZEB_FILE().eof(t->freeFile) & ~u64(3);
  if (*length < 4) return true;
  u8 b[4];
  if (!ZEB_FILE().read(t->freeFile, *length - 4, 4, b)) return false;
  *top = get_u32_order(t, b);
  return true;
}

bool sync_free_list(ZEB_TABLE *t) {
  const bool ok = ZEB_FILE().sync(t->freeFile);
  if (ok) t->freeUnsynced = 0;
  return ok;
}

bool free_cut(ZEB_TABLE *t, u64 length) {
  return _ZEB_DISK_WRITE_FREE_PENDING(t) && _ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false) && ZEB_FILE().set_eof(t->freeFile, length) &&
         sync_free_list(t);
}

// A number from the free list whose slot is free, or the count. Entries that name no free
// slot (a crash between a write and the cut) are dropped on the way.
bool alloc_number(ZEB_TABLE *t, u32 *n, u64 *listLength) {
  *listLength = 0;
  for (;;) {
    u64 length = 0;
    u32 top = 0;
    if (!free_top(t, &length, &top)) return false;
    if (length < 4) break;
    u8 head[kZEB_RECORD_HEAD_SIZE];
    if (top < t->recordCount && _ZEB_DISK_LOAD_RECORD_HEAD(t, top, head, nullptr) && is_free(head)) {
      *n = top;
      *listLength = length;
      return true;
    }
    if (!free_cut(t, length - 4)) return false;
  }
  *n = t->recordCount;
  return true;
}

ZEB_CACHE_SLOT *slots(ZEB_TABLE *t) { return t->cacheSlots; }

bool flush_slot(ZEB_TABLE *t, ZEB_CACHE_SLOT &s) {
  if (!s.dirty || s.recordNumber < 0) return true;
  s.dirty = 0;
  if (write_record(t, s.record, u32(s.recordNumber), false)) return true;
  s.recordNumber = -1;  // the file lacks it: the cache must not answer with it
  return false;
}

}  // namespace

// Up to this size the record file is asked of the system whole once a job has used it: the
// pages come in from another thread while lookups wait on their single reads, and the scans
// that follow find them in memory. A larger file is read as its readers ask. Advice only.
constexpr u64 kWholeReadAheadBytes = 64u << 20;

bool _ZEB_DISK_OPEN_FILE(ZEB_TABLE *t, u32 which, bool check) {
  if (!t) return false;
  const bool records = which == kZEB_FILE_RECORDS;
  FT_FILEREF **ref = records ? &t->recordFile : &t->freeFile;
  if (*ref) return true;
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(t, records ? ".dat" : ".del", &spec);
  const bool write = writable(t);
  if (!ZEB_FILE().open(&spec, write, ref) || !*ref) {
    *ref = nullptr;
    ZEB_LOG("Failed to open file", nullptr, 0, -1, kZEB_LOG_DISK, t);
    return false;
  }
  if (t->prefs.keepOpen) QX_TIMER_MARK(records ? t->recordFileTimer : t->freeFileTimer, 0, s32(t->prefs.keepOpen));
  if (!records) return true;
  t->recordReadsExact = 0;
  const u64 eof = ZEB_FILE().eof(*ref);
  if (!t->recordReadAhead && eof > kZEB_FILE_HEADER_SIZE && eof <= kWholeReadAheadBytes) t->recordReadAhead = 1;
  if (eof == 0) {
    if (!write) return true;
    u8 h[kZEB_FILE_HEADER_SIZE];
    const ZEB_FILE_HEADER header{.format = kZEB_FILE_FORMAT, .mark = kZEB_MARK_OWN_ORDER, .flags = 0};
    _ZEB_DISK_HEADER_ENCODE(&header, h);
    t->foreignByteOrder = 1;
    if (!ZEB_FILE().write(*ref, 0, sizeof h, h)) {
      ZEB_LOG("Failed to write file", nullptr, 0, -1, kZEB_LOG_DISK, t);
      ZEB_FILE().close(ref);
      return false;
    }
  } else if (check) {
    u8 h[kZEB_FILE_HEADER_SIZE];
    if (ZEB_FILE().read(*ref, 0, sizeof h, h)) {
      ZEB_FILE_HEADER header;
      _ZEB_DISK_HEADER_DECODE(h, &header);
      t->foreignByteOrder = _ZEB_DISK_HEADER_RECORDS_BIG(&header) ? 1 : 0;
    }
  }
  return true;
}

void _ZEB_DISK_READ_AHEAD_DUE(ZEB_TABLE *t) {
  if (!t || t->recordReadAhead != 1 || !t->recordFile) return;
  t->recordReadAhead = 2;
  ZEB_FILE().will_need_later(t->recordFile, 0, ZEB_FILE().eof(t->recordFile));
}

void _ZEB_DISK_CLOSE_FILES(ZEB_TABLE *t) {
  if (!t) return;
  _ZEB_DISK_WRITE_FREE_PENDING(t);
  MEM_DISPOSE_PTR(&t->freePending);
  delete t->pendingWrites;
  t->pendingWrites = nullptr;
  forget_read_ahead(t);
  ZEB_FILE().close(&t->recordFile);
  ZEB_FILE().close(&t->freeFile);
  zeb_ilog_close(t);
}

void _ZEB_DISK_IDLE(ZEB_TABLE *t) {
  if (!t) return;
  if (t->recordFile && QX_TIMER_EXPIRED(t->recordFileTimer)) {
    flush_pending(t);
    ZEB_FILE().close(&t->recordFile);
  }
  if (t->freeFile && QX_TIMER_EXPIRED(t->freeFileTimer)) {
    _ZEB_DISK_WRITE_FREE_PENDING(t);
    ZEB_FILE().close(&t->freeFile);
  }
  if (t->flushPending && QX_TIMER_EXPIRED(t->flushTimer)) _ZEB_DISK_CACHE_SAVE(t);
}

u32 _ZEB_DISK_RECORD_COUNT(ZEB_TABLE *t) {
  if (!t || !t->desc.recordSize || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, true)) return 0;
  flush_pending(t);
  const u64 eof = ZEB_FILE().eof(t->recordFile);
  after_access(t);
  if (eof <= kZEB_FILE_HEADER_SIZE) return 0;
  return u32(std::min<u64>((eof - kZEB_FILE_HEADER_SIZE) / t->desc.recordSize, kZEB_NO_RECORD - 1));
}

namespace {

// unwritten: the slots cut hold nothing (zeros a power cut left past the records), which an
// index log on may keep covering.
bool set_count(ZEB_TABLE *t, u32 count, bool unwritten) {
  if (!t || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
  _ZEB_DISK_BEFORE_CHANGE(t);
  records_changed(t);
  flush_pending(t);
  forget_read_ahead(t);
  if (t->recordWriteFailed) {
    // A write below failed: the cut could drop the only copy of a record the write was to hold.
    after_access(t);
    return false;
  }
  // The slots below the cut reach the disk before it: a cut kept ahead of the copies a pack
  // moved under it would lose them. The cut goes with the next flush; lost in a power cut, it
  // leaves the freed slots past the last record, which the mount's check lists. The index log
  // stops first: its images of slots past the cut would bring them back.
  if (count < t->recordCount && !(unwritten && zeb_ilog_keeps_cut(t, count))) zeb_ilog_stop(t);
  if (t->recordsUnsynced) zeb_ilog_sync(t);
  const bool ok = (!t->recordsUnsynced || ZEB_FILE().sync(t->recordFile)) &&
                  ZEB_FILE().set_eof(t->recordFile, slot_pos(t, count));
  if (ok) {
    t->recordCount = count;
    t->recordsUnsynced = 1;
  }
  after_access(t);
  return ok;
}

}  // namespace

bool _ZEB_DISK_SET_COUNT(ZEB_TABLE *t, u32 count) { return set_count(t, count, false); }

bool _ZEB_DISK_SAVE_RECORD_TO_FILE(ZEB_TABLE *t, const u8 *record, u32 n) {
  if (!t || !record) return false;
  const bool ok = write_record(t, record, n, is_free(record));
  after_access(t);
  return ok;
}

namespace {

bool load_to_buf(ZEB_TABLE *t, u32 n, u8 *buffer, bool exact) {
  if (!t) return false;
  if (!buffer) buffer = t->recordBuffer;
  if (!buffer) return false;
  if (const u8 *cached = _ZEB_DISK_CACHE_GET_RECORD(t, n)) {
    std::memcpy(buffer, cached, t->desc.recordSize);
    return true;
  }
  if (!read_slot(t, n, buffer, -2, exact)) return false;
  _ZEB_DISK_CACHE_ADD_RECORD(t, buffer, n, false);
  return true;
}

}  // namespace

bool _ZEB_DISK_LOAD_RECORD_TO_BUF(ZEB_TABLE *t, u32 n, u8 *buffer) { return load_to_buf(t, n, buffer, false); }

bool _ZEB_DISK_LOAD_SCANNED_RECORD(ZEB_TABLE *t, u32 n, u8 *buffer, bool exact) {
  return load_to_buf(t, n, buffer, exact);
}

bool _ZEB_DISK_LOAD_RECORDS_RUN(ZEB_TABLE *t, u32 first, u32 count, u8 *buffer, bool exact) {
  if (!t || !buffer || count == 0 || first >= t->recordCount || count > t->recordCount - first) return false;
  const u32 size = t->desc.recordSize;
  if (!_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
  flush_overlapping(t, first, count);
  reads_exact(t, exact);
  const bool ok = slot_pos(t, first) + u64(count) * size <= ZEB_FILE().eof(t->recordFile) &&
                  ZEB_FILE().read(t->recordFile, slot_pos(t, first), count * size, buffer);
  after_access(t);
  if (ok) run_from_stored(t, buffer, first, count);
  return ok;
}

void _ZEB_DISK_WILL_NEED_RECORDS(ZEB_TABLE *t, u32 first, u32 count) {
  if (!t || count == 0 || first >= t->recordCount) return;
  count = std::min(count, t->recordCount - first);
  if (!_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return;
  ZEB_FILE().will_need(t->recordFile, slot_pos(t, first), u64(count) * t->desc.recordSize);
  after_access(t);
}

u8 *_ZEB_DISK_LOAD_RECORD(ZEB_TABLE *t, u32 n) {
  if (!t) return nullptr;
  const u32 size = t->desc.recordSize;
  auto *rec = static_cast<u8 *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC));
  if (!rec) {
    ZEB_LOG_NO_MEMORY(size);
    return nullptr;
  }
  if (const u8 *cached = _ZEB_DISK_CACHE_GET_RECORD(t, n)) {
    std::memcpy(rec, cached, size);
    return rec;
  }
  if (!read_slot(t, n, rec, -1)) {
    MEM_DISPOSE_PTR(&rec);
    return nullptr;
  }
  if (!is_free(rec)) _ZEB_DISK_CACHE_ADD_RECORD(t, rec, n, false);
  return rec;
}

bool _ZEB_DISK_LOAD_RECORD_HEAD(ZEB_TABLE *t, u32 n, u8 head[kZEB_RECORD_HEAD_SIZE], u8 *presence) {
  if (!t || !head) return false;
  const u8 *from = _ZEB_DISK_CACHE_GET_RECORD(t, n);
  if (!from) {
    if (!t->recordBuffer || !read_slot(t, n, t->recordBuffer, -2)) return false;
    from = t->recordBuffer;
  }
  std::memcpy(head, from, kZEB_RECORD_HEAD_SIZE);
  if (presence) *presence = from[kHeadPresence];
  return true;
}

u8 *_ZEB_DISK_LOAD_RECORD_FROM_FILE(ZEB_TABLE *t, FT_SPEC *spec, u32 size, u32 n) {
  if (!t || !spec || size < kZEB_RECORD_HEAD_SIZE + 1) return nullptr;
  FT_FILEREF *ref = nullptr;
  if (!ZEB_FILE().open(spec, false, &ref)) {
    ZEB_LOG("Failed to open file", nullptr, 0, -1, kZEB_LOG_DISK, t);
    return nullptr;
  }
  u8 *rec = nullptr;
  const u64 pos = kZEB_FILE_HEADER_SIZE + u64(n) * size;
  if (pos + size > ZEB_FILE().eof(ref)) {
    ZEB_LOG("Corrupt Record Position", nullptr, n, -3, kZEB_LOG_DISK, t);
  } else if (!(rec = static_cast<u8 *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC)))) {
    ZEB_LOG_NO_MEMORY(size);
  } else if (!ZEB_FILE().read(ref, pos, size, rec)) {
    MEM_DISPOSE_PTR(&rec);
  } else {
    from_stored(t, &t->desc, rec, size);
  }
  ZEB_FILE().close(&ref);
  return rec;
}

bool _ZEB_DISK_SAVE_RECORD(ZEB_TABLE *t, u8 *record, u32 *n, bool allocate) {
  if (!t || !record || !n || !writable(t)) return false;
  // The engine's own head: a saved record is live.
  zeb_put_u32(record + kZEB_HEAD_FLAGS, zeb_get_u32(record + kZEB_HEAD_FLAGS) & kCallerFlags);
  record[kHeadPresence] |= kZEB_VALUE_SET;
  if (!allocate) {
    const bool ok = t->cacheSlots ? _ZEB_DISK_CACHE_ADD_RECORD(t, record, *n, true)
                                  : _ZEB_DISK_SAVE_RECORD_TO_FILE(t, record, *n);
    return ok;
  }
  // A new record in a reused slot reaches the disk before its number leaves the free list,
  // whatever the cache's write delay. One appended at the end waits for the next index save,
  // which flushes the records before any index can name it: a flush per record made a bulk
  // insert wait for the disk once a record.
  u32 number = 0;
  u64 listLength = 0;
  bool ok = alloc_number(t, &number, &listLength);
  ok = ok && write_record(t, record, number, false) && (listLength == 0 || sync_records(t));
  if (ok && listLength) ok = free_cut(t, listLength - 4);
  if (ok) {
    *n = number;
    if (t->cacheSlots) _ZEB_DISK_CACHE_ADD_RECORD(t, record, number, false);
  }
  after_access(t);
  return ok;
}

namespace {

// Frees slot n whose current head is head (freeing a free slot would list it twice).
bool del_record(ZEB_TABLE *t, u8 *record, u32 n, const u8 *head) {
  if (is_free(head)) {
    ZEB_LOG("Record already deleted", nullptr, n, -1, kZEB_LOG_DISK, t);
    return false;
  }
  _ZEB_DISK_CACHE_DEL_RECORD(t, n);
  zeb_put_u32(record + kZEB_HEAD_FLAGS, zeb_get_u32(record + kZEB_HEAD_FLAGS) | kZEB_REC_DELETED);
  QXT_TIME now{};
  QXT_GET_LAST(&now);
  u8 *changed = record + kZEB_HEAD_CHANGED;
  changed[0] = now.time.hours;
  changed[1] = now.time.minutes;
  changed[2] = now.time.seconds;
  changed[3] = now.time.frames;
  zeb_put_u32(changed + 4, u32(now.day));
  // No flush here: a listed number whose free head never reached the disk is dropped when it
  // is taken (alloc_number reads the head), and an index save flushes the records before it
  // leaves a record out.
  bool ok = write_record(t, record, n, true);
  if (ok && !t->prefs.noFreeList) ok = _ZEB_DISK_DEL_APPEND(t, n);
  after_access(t);
  return ok;
}

bool del_allowed(ZEB_TABLE *t, const u8 *record, u32 n) {
  return t && record && writable(t) && n < t->recordCount;
}

}  // namespace

bool _ZEB_DISK_DEL_RECORD(ZEB_TABLE *t, u8 *record, u32 n) {
  if (!del_allowed(t, record, n)) return false;
  u8 head[kZEB_RECORD_HEAD_SIZE];
  return _ZEB_DISK_LOAD_RECORD_HEAD(t, n, head, nullptr) && del_record(t, record, n, head);
}

bool _ZEB_DISK_DEL_LOADED_RECORD(ZEB_TABLE *t, u8 *record, u32 n) {
  if (!del_allowed(t, record, n)) return false;
  u8 head[kZEB_RECORD_HEAD_SIZE];
  std::memcpy(head, record, sizeof head);
  return del_record(t, record, n, head);
}

bool _ZEB_DISK_DEL_APPEND(ZEB_TABLE *t, u32 n) {
  if (!t || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false)) return false;
  if (!t->freePending) t->freePending = static_cast<u8 *>(MEM_NEW_PTR(kFreePendingMax * 4, kMEM_FLAG_ALLOC));
  bool ok = true;
  if (t->freePending) {
    // Gathered and written in one go: by the job's end, before anything takes from the list,
    // and when the files close.
    put_u32_order(t, t->freePending + t->freePendingCount * 4, n);
    if (++t->freePendingCount == kFreePendingMax) ok = _ZEB_DISK_WRITE_FREE_PENDING(t);
  } else {
    u8 b[4];
    put_u32_order(t, b, n);
    flush_pending(t);  // the freed head before its number
    const u64 end = ZEB_FILE().eof(t->freeFile) & ~u64(3);
    ok = ZEB_FILE().write(t->freeFile, end, 4, b);
    if (!ok) {
      ZEB_LOG("Failed to write the free list", nullptr, n, -1, kZEB_LOG_DISK, t);
      t->freeListShort = 1;
    }
    if (ok) t->freeUnsynced = 1;
  }
  after_access(t);
  return ok;
}

bool _ZEB_DISK_WRITE_FREE_PENDING(ZEB_TABLE *t) {
  if (!t) return true;
  // Freed heads reach the file before their numbers join the list (a number whose head failed
  // is dropped when taken, as after a crash).
  flush_pending(t);
  if (!t->freePendingCount) return true;
  const u32 count = t->freePendingCount;
  t->freePendingCount = 0;
  // A number lost in a crash only leaves its slot unused until the next pack.
  const bool ok = _ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false) &&
                  ZEB_FILE().write(t->freeFile, ZEB_FILE().eof(t->freeFile) & ~u64(3), count * 4, t->freePending);
  if (!ok) {
    ZEB_LOG("Failed to write the free list", nullptr, count, -1, kZEB_LOG_DISK, t);
    t->freeListShort = 1;
  }
  if (ok) t->freeUnsynced = 1;
  return ok;
}

bool _ZEB_DISK_JOB_END(ZEB_TABLE *t) {
  if (!t) return true;
  forget_read_ahead(t);
  const bool listed = _ZEB_DISK_WRITE_FREE_PENDING(t);
  const bool stored = !t->recordWriteFailed;
  if (!listed || !stored || t->freeListShort) {
    if (!stored) {
      // Appends that failed leave the file shorter than the count.
      t->recordCount = std::min(t->recordCount, _ZEB_DISK_RECORD_COUNT(t));
      ZEB_LOG("Indexes rebuilt after a failed record write", nullptr, 0, -1, kZEB_LOG_DISK, t);
      for (ZEB_INDEX *i = t->indexes; i; i = reinterpret_cast<ZEB_INDEX *>(i->links.next)) _ZEB_IDX_REBUILD(i);
      t->recordWriteFailed = 0;
    }
    // A slot whose head never reached the file may be listed, or a freed one left out, and the
    // next mount skips its check once the indexes are saved whole: the list is mended from the
    // file now, or, failing that, no index is saved whole, so the next mount looks.
    if (_ZEB_DISK_CHECK_FREE_LIST(t))
      t->freeListShort = 0;
    else
      t->freeListRelisting = 1;
  }
  // A lost free-list number only leaves a slot unused; a record that missed the file is a
  // change the job did not make.
  return stored;
}

bool zeb_disk_file_records(ZEB_TABLE *t, u32 first, u32 count, u8 *out, bool decoded) {
  if (!t || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
  const u32 size = t->desc.recordSize;
  const u64 eof = ZEB_FILE().eof(t->recordFile);
  std::memset(out, 0, size_t(count) * size);
  // Only whole slots the file holds; the rest read as zeros.
  const u64 whole = eof > slot_pos(t, first) ? (eof - slot_pos(t, first)) / size : 0;
  const u32 n = u32(std::min<u64>(count, whole));
  if (n && !ZEB_FILE().read(t->recordFile, slot_pos(t, first), n * size, out)) return false;
  if (decoded)
    for (u32 k = 0; k < n; ++k) from_stored(t, &t->desc, out + size_t(k) * size, size);
  return true;
}

void zeb_disk_decode_record(const ZEB_TABLE *t, u8 *record) { from_stored(t, &t->desc, record, t->desc.recordSize); }

bool _ZEB_DISK_GROUP_WRITES(ZEB_TABLE *t, bool on) {
  if (!t) return false;
  const bool was = t->groupWrites;
  t->groupWrites = on ? 1 : 0;
  return was;
}

bool zeb_disk_records_to_flush(ZEB_TABLE *t, std::vector<FT_FILEREF *> *files) {
  if (!t) return true;
  bool ok = flush_pending(t) && !t->recordWriteFailed;
  if (ok && t->recordsUnsynced) {
    ok = _ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false);
    if (ok) files->push_back(t->recordFile);
  }
  ok = ok && _ZEB_DISK_WRITE_FREE_PENDING(t) && !t->freeListShort;
  if (ok && t->freeUnsynced) {
    ok = _ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false);
    if (ok) files->push_back(t->freeFile);
  }
  return ok;
}

void zeb_disk_records_flushed(ZEB_TABLE *t) {
  if (t->recordsUnsynced) zeb_ilog_records_flushed(t);
  t->recordsUnsynced = 0;
  t->freeUnsynced = 0;
  after_access(t);
}

bool _ZEB_DISK_SYNC_RECORDS(ZEB_TABLE *t) {
  if (!t) return true;
  bool ok = (!t->recordsUnsynced && !t->recordWriteFailed) ||
            (_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false) && sync_records(t));
  // A whole index on disk tells the next mount that the free list needs no check, so the
  // list's last entries are on disk before any index is.
  ok = ok && _ZEB_DISK_WRITE_FREE_PENDING(t) && !t->freeListShort;
  if (ok && t->freeUnsynced) {
    ok = _ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false) && sync_free_list(t);
    if (!ok) ZEB_LOG("Failed to flush the free list", nullptr, 0, -1, kZEB_LOG_DISK, t);
  }
  after_access(t);
  return ok;
}

bool _ZEB_DISK_DEL_RESET(ZEB_TABLE *t) {
  if (!t) return false;
  // An emptied list is incomplete until its caller has listed the free slots again: no index
  // may say otherwise on disk meanwhile, nor a log that leaves the other slots to the list.
  zeb_ilog_stop(t);
  _ZEB_DISK_BEFORE_CHANGE(t);
  t->freeListRelisting = 1;
  const bool ok = free_cut(t, 0);
  after_access(t);
  return ok;
}

void zeb_disk_free_list_relisted(ZEB_TABLE *t) {
  if (t) t->freeListRelisting = 0;
}

std::vector<u32> _ZEB_DISK_FREE_LIST(ZEB_TABLE *t) {
  std::vector<u32> out;
  if (!t || !_ZEB_DISK_WRITE_FREE_PENDING(t) || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_FREE_LIST, false)) return out;
  const u64 length = ZEB_FILE().eof(t->freeFile) & ~u64(3);
  std::vector<u8> b(static_cast<size_t>(length));
  if (length && ZEB_FILE().read(t->freeFile, 0, u32(length), b.data()))
    for (u64 i = 0; i < length; i += 4) out.push_back(get_u32_order(t, &b[size_t(i)]));
  after_access(t);
  return out;
}

namespace {

// The stored list, read without the open that would make the file; false when it is not
// sound as it stands: a torn entry, a number beyond the records, a number twice.
bool stored_free_list(ZEB_TABLE *t, std::vector<u32> *stored) {
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(t, ".del", &spec);
  std::vector<u8> raw;
  const u32 count = t->recordCount;
  stored->clear();
  if (!_ZEB_DISK_READ_ALL(&spec, u64(count) * 4 * 2 + 4096, &raw)) return raw.empty() && !FT_FILE_EXISTS(&spec);
  if (raw.empty()) return true;  // no marks to clear for a table without free slots
  bool sound = raw.size() % 4 == 0;
  std::vector<u8> listed(count, 0);
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    const u32 n = get_u32_order(t, &raw[i]);
    stored->push_back(n);
    if (n >= count || listed[n]) sound = false;
    else listed[n] = 1;
  }
  return sound;
}

}  // namespace

namespace {

// Which slots are free, from the stored flag words, read in runs of whole records; *written:
// past the last slot that holds any byte.
bool read_free_slots(ZEB_TABLE *t, std::vector<u8> *freeSlot, u32 *written) {
  const u32 count = t->recordCount;
  freeSlot->assign(count, 0);
  const u32 size = t->desc.recordSize;
  const u32 perRun = std::max<u32>(1, (1u << 20) / size);
  std::vector<u8> run;
  *written = 0;
  for (u32 first = 0; first < count; first += perRun) {
    const u32 n = std::min(perRun, count - first);
    run.resize(size_t(n) * size);
    if (!_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
    reads_exact(t, false);
    flush_overlapping(t, first, n);
    if (!ZEB_FILE().read(t->recordFile, slot_pos(t, first), u32(run.size()), run.data())) return false;
    for (u32 k = 0; k < n; ++k) {
      const u8 *slot = &run[size_t(k) * size];
      (*freeSlot)[first + k] = is_free_stored(t, slot) ? 1 : 0;
      if ((*freeSlot)[first + k] || std::any_of(slot, slot + size, [](u8 b) { return b != 0; }))
        *written = first + k + 1;
    }
  }
  after_access(t);
  return true;
}

}  // namespace

bool zeb_disk_free_slots(ZEB_TABLE *t, std::vector<u32> *slots) {
  slots->clear();
  if (!t) return false;
  const u32 size = t->desc.recordSize, perRun = std::max<u32>(1, (1u << 20) / size);
  std::vector<u8> run;
  for (u32 first = 0; first < t->recordCount; first += perRun) {
    const u32 n = std::min(perRun, t->recordCount - first);
    run.resize(size_t(n) * size);
    if (!_ZEB_DISK_LOAD_RECORDS_RUN(t, first, n, run.data(), false)) return false;
    for (u32 k = 0; k < n; ++k) {
      const u8 *r = &run[size_t(k) * size];
      if (is_free(r) || !(r[kHeadPresence] & kZEB_VALUE_SET)) slots->push_back(first + k);
    }
  }
  return true;
}

namespace {

// Writes the list anew as `kept`.
bool replace_free_list(ZEB_TABLE *t, const std::vector<u32> &kept) {
  ZEB_LOG("Free list repaired", nullptr, u32(kept.size()), 0, kZEB_LOG_DISK, t);
  std::vector<u8> b(kept.size() * 4);
  for (size_t i = 0; i < kept.size(); ++i) put_u32_order(t, &b[i * 4], kept[i]);
  ZEB_FILE().close(&t->freeFile);
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(t, ".del", &spec);
  return ZEB_FILE().replace(&spec, std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
}

// Slots of zeros at the end are where a power cut kept the file's new length but not its
// bytes: neither live nor free, they are cut off. False when the cut fails.
bool cut_unwritten(ZEB_TABLE *t, u32 written) {
  const u32 count = t->recordCount;
  if (written >= count || !writable(t) || !set_count(t, written, true)) return false;
  ZEB_LOG("Unwritten records cut off", nullptr, count - written, 0, kZEB_LOG_DISK, t);
  return true;
}

bool check_free_list(ZEB_TABLE *t) {
  if (!t || !_ZEB_DISK_WRITE_FREE_PENDING(t)) return false;
  std::vector<u8> freeSlot;
  u32 written = 0;
  if (!read_free_slots(t, &freeSlot, &written)) return false;
  u32 count = t->recordCount;
  // Every saved slot holds a set flag: a live one its presence, a free one its deletion.
  if (cut_unwritten(t, written)) {
    count = written;
    freeSlot.resize(count);
  }
  std::vector<u32> stored;
  const bool sound = stored_free_list(t, &stored);
  std::vector<u32> kept;
  std::vector<u8> listed(count, 0);
  for (u32 n : stored)
    if (n < count && freeSlot[n] && !listed[n]) {
      listed[n] = 1;
      kept.push_back(n);
    }
  if (!t->prefs.noFreeList)
    for (u32 n = 0; n < count; ++n)
      if (freeSlot[n] && !listed[n]) kept.push_back(n);
  if ((kept == stored && sound) || !writable(t)) return true;
  return replace_free_list(t, kept);
}

}  // namespace

bool _ZEB_DISK_CHECK_FREE_LIST(ZEB_TABLE *t) { return check_free_list(t); }

u32 zeb_disk_free_list_entries(ZEB_TABLE *t) {
  if (t->freeFile) return u32(ZEB_FILE().eof(t->freeFile) / 4);
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(t, ".del", &spec);
  u64 size = 0;
  return FT_FILE_EXISTS(&spec) && FT_GET_FINFO(&spec, nullptr, nullptr, nullptr, &size, nullptr) ? u32(size / 4) : 0;
}

bool zeb_disk_check_free_slots_of(ZEB_TABLE *t, const std::vector<u32> &slots, u32 checkpointEntries) {
  if (!t || !_ZEB_DISK_WRITE_FREE_PENDING(t)) return false;
  // A list not sound by itself is not taken at its word for the other slots: all are read.
  std::vector<u32> stored;
  if (!stored_free_list(t, &stored)) return check_free_list(t);
  // The slots named, each read once: free, or never written (zeros); and those of the entries
  // past the list's length at the checkpoint (a torn append reads as some slot's number).
  std::vector<u32> named(slots);
  for (size_t i = checkpointEntries; i < stored.size(); ++i) named.push_back(stored[i]);
  if (named.empty()) return true;
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  const u32 size = t->desc.recordSize;
  std::vector<u8> slot(size), isFree(named.size(), 0), unwritten(named.size(), 0);
  for (size_t i = 0; i < named.size() && named[i] < t->recordCount; ++i) {
    if (!zeb_disk_file_records(t, named[i], 1, slot.data(), false)) return false;
    isFree[i] = is_free_stored(t, slot.data()) ? 1 : 0;
    unwritten[i] = !isFree[i] && std::all_of(slot.begin(), slot.end(), [](u8 b) { return b == 0; });
  }
  const auto at = [&](u32 n) {
    const auto it = std::lower_bound(named.begin(), named.end(), n);
    return it != named.end() && *it == n ? size_t(it - named.begin()) : named.size();
  };
  u32 written = t->recordCount;
  while (written > 0) {
    const size_t i = at(written - 1);
    if (i == named.size() || !unwritten[i]) break;
    --written;
  }
  cut_unwritten(t, written);
  const u32 count = t->recordCount;
  // The list keeps its entries but the named slots that are not free; the free ones it lacks
  // follow, in slot order.
  std::vector<u32> kept;
  std::vector<u32> listed;
  for (u32 n : stored) {
    const size_t i = at(n);
    if (n < count && (i == named.size() || isFree[i])) kept.push_back(n);
    if (i < named.size()) listed.push_back(n);
  }
  std::sort(listed.begin(), listed.end());
  if (!t->prefs.noFreeList)
    for (size_t i = 0; i < named.size() && named[i] < count; ++i)
      if (isFree[i] && !std::binary_search(listed.begin(), listed.end(), named[i])) kept.push_back(named[i]);
  if (kept == stored || !writable(t)) return true;
  return replace_free_list(t, kept);
}

bool zeb_disk_slot_checks(const ZEB_TABLE *t, const u8 *rec) {
  const u32 flags = zeb_get_u32(rec + kZEB_HEAD_FLAGS);
  if (flags & ~kZEB_REC_STORED_FLAGS) return false;
  // A freed slot keeps whatever its record left after the head.
  if (flags & kZEB_REC_DELETED) return true;
  // Presence bytes carry the writers' own marks beside bit 0: only a set string is held to its
  // capacity.
  for (u16 k = 0; k < t->desc.fieldCount; ++k) {
    const ZEB_FIELD &f = t->desc.fields[k];
    if (u64(f.offset) + f.size >= t->desc.recordSize) continue;
    const bool text = f.type >= kZEB_TYPE_STR15 && f.type <= kZEB_TYPE_STR255;
    if (text && (rec[f.offset + f.size] & kZEB_VALUE_SET) && f.size && rec[f.offset] >= f.size) return false;
  }
  return true;
}

void zeb_disk_refuse_unsound_tail(ZEB_TABLE *t, std::vector<u32> *refused) {
  refused->clear();
  if (!t || !t->recordCount || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return;
  const u32 size = t->desc.recordSize;
  // The last slot first (one page, mostly); more only while they fail.
  u32 run = 1;
  std::vector<u8> bytes;
  for (u32 end = t->recordCount; end > 0;) {
    const u32 from = end - std::min(run, end);
    bytes.resize(size_t(end - from) * size);
    if (!zeb_disk_file_records(t, from, end - from, bytes.data())) break;
    u32 n = end;
    while (n > from && !zeb_disk_slot_checks(t, &bytes[size_t(n - 1 - from) * size])) refused->push_back(--n);
    if (n > from) break;
    end = from;
    run = std::max<u32>(1, (64u << 10) / size);
  }
  if (refused->empty()) return;
  ZEB_LOG("Records that do not check refused", nullptr, u32(refused->size()), -1, kZEB_LOG_DISK, t);
  if (!writable(t)) return;
  // Written as free heads, outside the index log: the mount's replay or rebuild reads them so.
  std::vector<u8> head(size, 0);
  to_stored(t, head.data(), true);
  for (u32 n : *refused) {
    _ZEB_DISK_CACHE_DEL_RECORD(t, n);
    if (!ZEB_FILE().write(t->recordFile, slot_pos(t, n), kZEB_RECORD_HEAD_SIZE, head.data())) break;
  }
  records_changed(t);
  t->recordsUnsynced = 1;
}

bool zeb_disk_mount_free_list(ZEB_TABLE *t, bool indexesWhole) {
  if (!t) return false;
  // Every index saved whole means nothing changed since the free list was last flushed (the
  // first change removes the index directories, and a pack or reindex writes none until it
  // has listed the free slots again). Only then is the record file not read.
  std::vector<u32> stored;
  if (indexesWhole && stored_free_list(t, &stored)) return true;
  return _ZEB_DISK_CHECK_FREE_LIST(t);
}

void _ZEB_DISK_BEFORE_CHANGE(ZEB_TABLE *t) {
  if (!t) return;
  // With the index log on the directories stay: the log names what changes under them. A
  // table whose indexes are whole on disk starts one, when it can.
  if (zeb_ilog_on(t) || zeb_ilog_start(t)) return;
  // The directories (and a log left over) are gone on disk before anything they describe
  // changes: a power cut then leaves no index whose saved state lags the records, only missing
  // ones, which the mount rebuilds. One flush of the folder for all of them, once after each save.
  zeb_ilog_stop(t);
}

bool zeb_disk_redo_slots(ZEB_TABLE *t, const std::map<u32, const u8 *> &images) {
  if (!t || !writable(t) || !_ZEB_DISK_OPEN_FILE(t, kZEB_FILE_RECORDS, false)) return false;
  const u32 size = t->desc.recordSize;
  // A slot's page is read before its bytes can be written: all of them are asked for at once.
  const u64 eof = ZEB_FILE().eof(t->recordFile);
  for (const auto &[n, image] : images)
    if (slot_pos(t, n) < eof) ZEB_FILE().will_need(t->recordFile, slot_pos(t, n), size);
  bool ok = true;
  for (const auto &[n, image] : images) {
    ok = ZEB_FILE().write(t->recordFile, slot_pos(t, n), size, image) && ok;
    if (ok && n >= t->recordCount) t->recordCount = n + 1;
  }
  records_changed(t);
  t->recordsUnsynced = 1;
  after_access(t);
  return ok;
}

bool _ZEB_DISK_MOVE_RECORD(ZEB_TABLE *t, u32 from, u32 to) {
  u8 *record = _ZEB_DISK_LOAD_RECORD(t, from);
  if (!record) return false;
  const bool ok = zeb_disk_move_loaded_record(t, record, from, to);
  MEM_DISPOSE_PTR(&record);
  return ok;
}

bool zeb_disk_move_loaded_record(ZEB_TABLE *t, const u8 *record, u32 from, u32 to) {
  if (!t || !record || is_free(record)) return false;
  // Two copies: the save changes the head of the one it writes, the freeing the other's.
  std::vector<u8> copy(record, record + t->desc.recordSize), old = copy;
  u32 n = to;
  bool ok = _ZEB_DISK_SAVE_RECORD(t, copy.data(), &n, false);
  ok = ok && _ZEB_DISK_DEL_LOADED_RECORD(t, old.data(), from);
  for (ZEB_INDEX *i = t->indexes; ok && i; i = reinterpret_cast<ZEB_INDEX *>(i->links.next))
    if (copy[i->field.offset + i->field.size] & kZEB_VALUE_SET)
      _ZEB_IDX_MODIFY_RECNUM_WITH_RECORD(i, copy.data(), from, to, true);
  return ok;
}

bool _ZEB_DISK_GET_LAST_USED(ZEB_TABLE *t, u32 *n) {
  if (!t || !n || t->recordCount == 0) return false;
  if (*n == 0) *n = t->recordCount - 1;
  for (;;) {
    u8 head[kZEB_RECORD_HEAD_SIZE];
    u8 presence = 0;
    if (!_ZEB_DISK_LOAD_RECORD_HEAD(t, *n, head, &presence)) return false;
    const bool live = !is_free(head) && (presence & kZEB_VALUE_SET);
    if (live) return true;
    if (*n == 0) return false;
    --*n;
  }
}

bool _ZEB_DISK_FILL_ONE_GAP(ZEB_TABLE *t, u32 gap) {
  if (!t || gap >= t->recordCount) return false;
  u8 head[kZEB_RECORD_HEAD_SIZE];
  u8 presence = 0;
  if (!_ZEB_DISK_LOAD_RECORD_HEAD(t, gap, head, &presence)) return false;
  if (!is_free(head) && (presence & kZEB_VALUE_SET)) return false;
  u32 last = 0;
  if (!_ZEB_DISK_GET_LAST_USED(t, &last)) return false;
  if (gap >= last) {
    _ZEB_DISK_SET_COUNT(t, gap);
    return false;
  }
  if (!_ZEB_DISK_MOVE_RECORD(t, last, gap)) return false;
  _ZEB_DISK_SET_COUNT(t, last);
  return true;
}

// ---- the record cache ---------------------------------------------------------------------

bool _ZEB_DISK_CACHE_CREATE(ZEB_TABLE *t, u32 bytes) {
  if (!t) return false;
  _ZEB_DISK_CACHE_DISPOSE(t);
  if (bytes == 0 || t->desc.recordSize == 0) return true;
  const u32 count = bytes / t->desc.recordSize + 1;
  t->cacheSlots =
      static_cast<ZEB_CACHE_SLOT *>(MEM_NEW_PTR(count * u32(sizeof(ZEB_CACHE_SLOT)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!t->cacheSlots) {
    ZEB_LOG_NO_MEMORY(count * u32(sizeof(ZEB_CACHE_SLOT)));
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    ZEB_CACHE_SLOT &s = t->cacheSlots[i];
    s.recordNumber = -1;
    s.record = static_cast<u8 *>(MEM_NEW_PTR(t->desc.recordSize, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!s.record) {
      ZEB_LOG_NO_MEMORY(t->desc.recordSize);
      return false;
    }
    t->cacheCount = i + 1;
  }
  return true;
}

void _ZEB_DISK_CACHE_DISPOSE(ZEB_TABLE *t) {
  if (!t || !t->cacheSlots) return;
  _ZEB_DISK_CACHE_SAVE(t);
  for (u32 i = 0; i < t->cacheCount; ++i) MEM_DISPOSE_PTR(&t->cacheSlots[i].record);
  MEM_DISPOSE_PTR(&t->cacheSlots);
  t->cacheCount = 0;
  t->flushPending = 0;
}

s32 _ZEB_DISK_CACHE_FIND(const ZEB_TABLE *t, u32 n) {
  if (!t || !t->cacheSlots || n > u32(INT32_MAX)) return -1;
  for (u32 i = 0; i < t->cacheCount; ++i)
    if (t->cacheSlots[i].recordNumber == s32(n)) return s32(i);
  return -1;
}

u8 *_ZEB_DISK_CACHE_GET_RECORD(ZEB_TABLE *t, u32 n) {
  if (!t || !t->cacheSlots) return nullptr;
  const s32 i = _ZEB_DISK_CACHE_FIND(t, n);
  if (t->base) ++(i < 0 ? t->base->cacheMisses : t->base->cacheHits);
  if (i < 0) return nullptr;
  slots(t)[i].lastUse = gTIMER_TICK.load();
  return slots(t)[i].record;
}

bool _ZEB_DISK_CACHE_ADD_RECORD(ZEB_TABLE *t, const u8 *record, u32 n, bool write) {
  if (!t || !record) return false;
  if (!t->cacheSlots || n > u32(INT32_MAX)) return !write || _ZEB_DISK_SAVE_RECORD_TO_FILE(t, record, n);
  if (t->base) ++t->base->cachePuts;
  s32 i = _ZEB_DISK_CACHE_FIND(t, n);
  if (i < 0) {
    for (u32 k = 0; k < t->cacheCount && i < 0; ++k)
      if (slots(t)[k].recordNumber < 0) i = s32(k);
  }
  if (i < 0) {
    // Clean before dirty; among equals the oldest use, a later slot winning a tie.
    for (u32 k = 0; k < t->cacheCount; ++k) {
      const ZEB_CACHE_SLOT &c = slots(t)[k];
      if (i < 0) {
        i = s32(k);
        continue;
      }
      const ZEB_CACHE_SLOT &b = slots(t)[i];
      const s32 age = s32(c.lastUse - b.lastUse);
      if (c.dirty < b.dirty || (c.dirty == b.dirty && age <= 0)) i = s32(k);
    }
    if (slots(t)[i].dirty) _ZEB_DISK_CACHE_SAVE(t);
  }
  ZEB_CACHE_SLOT &s = slots(t)[i];
  std::memcpy(s.record, record, t->desc.recordSize);
  s.recordNumber = s32(n);
  s.lastUse = gTIMER_TICK.load();
  s.dirty = 0;
  if (!write) return true;
  records_changed(t);
  if (t->prefs.recordWriteDelay) {
    s.dirty = 1;
    if (!t->flushPending) QX_TIMER_MARK(t->flushTimer, 0, s32(t->prefs.recordWriteDelay));
    t->flushPending = 1;
    return true;
  }
  if (_ZEB_DISK_SAVE_RECORD_TO_FILE(t, s.record, n)) return true;
  s.recordNumber = -1;
  return false;
}

void _ZEB_DISK_CACHE_DEL_RECORD(ZEB_TABLE *t, u32 n) {
  const s32 i = _ZEB_DISK_CACHE_FIND(t, n);
  if (i < 0) return;
  records_changed(t);
  slots(t)[i].dirty = 0;
  slots(t)[i].recordNumber = -1;
}

bool _ZEB_DISK_CACHE_SAVE(ZEB_TABLE *t) {
  if (!t || !t->cacheSlots) return true;
  if (t->base) ++t->base->cacheFlushes;
  std::vector<u32> order;
  for (u32 k = 0; k < t->cacheCount; ++k)
    if (slots(t)[k].dirty && slots(t)[k].recordNumber >= 0) order.push_back(k);
  // Record-number order, as the file is laid out.
  std::sort(order.begin(), order.end(),
            [t](u32 a, u32 b) { return slots(t)[a].recordNumber < slots(t)[b].recordNumber; });
  bool ok = true;
  for (u32 k : order) ok = flush_slot(t, slots(t)[k]) && ok;
  if (!order.empty()) {
    if (t->recordFile) ok = sync_records(t) && ok;
    after_access(t);
  }
  t->flushPending = 0;
  return ok;
}
