// Container files: entries, data store and read, the queue of data waiting for its record.
#include "zeb_container.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qx_date.h"
#include "qx_mem_codec.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_hooks.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_swixel.h"

namespace {

// Stores the data of container fields outside the records, in one file per field, as entries made
// of a fixed-size head and a slot of bytes. The record's value is such a head too and finds its
// entry by offset. A store appends a new entry, switches the record to it and then marks the old
// one free; a delayed pack job later moves live entries down over free space and cuts the file.
// Data whose record does not exist yet waits in a queue shared by all bases. Code that reads or
// changes entries first lets a started move finish through _ZEB_CONT_WAIT. A separate scan
// rebuilds a damaged file from the records.
const u8 kFreeName[] = "\x06#FREE#";

// Names its target by ids and owns copies of data and value, so the caller's buffers may go once
// the entry is queued.
struct Queued {
  u32 baseId, tableId, fieldId, recordId;
  std::vector<u8> data;
  u8 value[kZEB_CONTAINER_SIZE];
};
std::vector<Queued> gQueue;

// This and the three readers below expect the machine's byte order; a head fresh from the file
// goes through swap_head first.
u32 id_of(const u8 *record) { return zeb_get_u32(record + kZEB_HEAD_ID); }
u64 offset_of(const u8 *v) { return zeb_get_u64(v + kZEB_CONT_OFFSET); }
u32 capacity_of(const u8 *v) { return zeb_get_u32(v + kZEB_CONT_CAPACITY); }
u32 length_of(const u8 *v) { return zeb_get_u32(v + kZEB_CONT_LENGTH); }
// Compares seven bytes, the length byte 6 and the six characters; the literal's closing zero is
// left out.
bool is_free(const u8 *v) { return std::memcmp(v + kZEB_CONT_NAME, kFreeName, sizeof kFreeName - 1) == 0; }
// On a big-endian host this is false for any table, and swap_head then does nothing.
bool big_table(const ZEB_TABLE *t) { return t->foreignByteOrder && !kZEB_HOST_BIG; }

// A head between the file's order and the machine's.
void swap_head(const ZEB_TABLE *t, const ZEB_FIELD *f, u8 *head, u8 direction) {
  if (big_table(t)) _ZEB_SWIXEL_FIELD_DATA(f, head, t->desc.tableId, &t->desc, nullptr, direction);
}

void stamp(u8 *at) {
  QXT_TIME now{};
  // Packed in the machine's order, like the other parts of a head that has not been swapped yet.
  QXT_GET(&now);
  QXT_PACK(&now, at, kZEB_HOST_BIG);
}

ZEB_FIELD *container_field(ZEB_TABLE *t, u32 fieldId) {
  ZEB_FIELD *f = _ZEB_BASE_FIELD_FIND(&t->desc, fieldId);
  return f && f->type == kZEB_TYPE_CONTAINER ? f : nullptr;
}

// An open container file, closed when it goes.
struct File {
  // Null after a failed open, which is already logged by then; users test it before they touch the
  // file.
  FT_FILEREF *ref = nullptr;
  File(const ZEB_TABLE *t, const ZEB_FIELD *f) {
    FT_SPEC spec;
    _ZEB_CONT_FILE_SPEC(t, f, &spec);
    // A read-only table or base opens the file for reading, so a later write through this
    // reference is not prepared for.
    const bool write = !t->readOnly && !t->base->readOnly;
    if (!ZEB_FILE().open(&spec, write, &ref) || !ref) {
      ref = nullptr;
      ZEB_LOG(write ? "Failed to open container file (write,append)" : "Failed to open container file (readonly)",
              reinterpret_cast<const char *>(spec.path), 0, -1, kZEB_LOG_DISK, t);
    }
  }
  ~File() {
    if (ref) ZEB_FILE().close(&ref);
  }
};

// The free head written over an entry that is given up: its slot stays for the pack.
bool write_free_head(ZEB_TABLE *t, const ZEB_FIELD *f, u64 offset, u32 capacity) {
  // The zeroed head leaves owner and length at 0, and pack_examine wants both at 0 besides the
  // name. Offset and capacity are filled in so that it can step over the whole slot.
  u8 head[kZEB_CONTAINER_SIZE] = {};
  std::memcpy(head + kZEB_CONT_NAME, kFreeName, sizeof kFreeName - 1);
  zeb_put_u64(head + kZEB_CONT_OFFSET, offset);
  zeb_put_u32(head + kZEB_CONT_CAPACITY, capacity);
  swap_head(t, f, head, kZEB_SWIXEL_TO_BIG);
  // Opens a reference of its own, also when the pack gets here through cover_free with the file
  // already open.
  File file(t, f);
  return file.ref && ZEB_FILE().write(file.ref, offset, kZEB_CONTAINER_SIZE, head) && ZEB_FILE().sync(file.ref);
}

// The record of an id: its number and a copy; false when it does not exist.
bool find_record(ZEB_TABLE *t, u32 recordId, u32 *n, std::vector<u8> *record) {
  *n = _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, recordId);
  // Callers can tell two failures apart by n: kZEB_NO_RECORD means the index does not know the id,
  // any other number means the record could not be loaded or carries another id.
  if (*n == kZEB_NO_RECORD) return false;
  record->assign(t->desc.recordSize, 0);
  return _ZEB_DISK_LOAD_RECORD_TO_BUF(t, *n, record->data()) && id_of(record->data()) == recordId;
}

}  // namespace

void _ZEB_CONT_FILE_SPEC(const ZEB_TABLE *t, const ZEB_FIELD *f, FT_SPEC *out) {
  FT_FSSpec_COPY(&t->containerFolder, out);
  // The suffix has 6 characters, so the field name may use 249 of the 255 and the two still fit
  // together.
  STR_COPY_MAX(out->name, f->name, s16(255 - 6));
  STR_ADD(out->name, QXP("-1.cda"));
  FT_FIX_FILENAME(out->name);
}

// Writes one entry, either appended at the end of the file or over the place named by offset. The
// caller's value stays unchanged: flags, capacity and offset are set in a copy of the head. On
// success offset receives the place used; on failure it keeps its old content.
bool _ZEB_CONT_DISK_WRITE_DAT(ZEB_TABLE *t, const ZEB_FIELD *f, u8 *value, u8 *data, u32 size, u64 *offset,
                              bool append) {
  File file(t, f);
  if (!file.ref) return false;
  u64 at = offset ? *offset : 0;
  const u64 end = ZEB_FILE().eof(file.ref);
  if (append) {
    // A file that is new or shorter than its header gets the header first, and the entry then
    // starts right behind it.
    if (end < kZEB_FILE_HEADER_SIZE) {
      u8 header[kZEB_FILE_HEADER_SIZE];
      const ZEB_FILE_HEADER h{.format = kZEB_FILE_FORMAT, .mark = kZEB_MARK_OWN_ORDER, .flags = 0};
      _ZEB_DISK_HEADER_ENCODE(&h, header);
      if (!ZEB_FILE().write(file.ref, 0, kZEB_FILE_HEADER_SIZE, header)) return false;
      at = kZEB_FILE_HEADER_SIZE;
    } else {
      at = end;
    }
  } else if (at + kZEB_CONTAINER_SIZE > end) {
    ZEB_LOG("ContWrite: Offset beyond file size", reinterpret_cast<const char *>(f->name + 1), zeb_get_u32(value + kZEB_CONT_OWNER), 0,
            kZEB_LOG_DISK, t);
    return false;
  }
  u8 head[kZEB_CONTAINER_SIZE];
  std::memcpy(head, value, kZEB_CONTAINER_SIZE);
  // The scrambled bit is decided afresh for this write, from the table's flags and whether there
  // are bytes to scramble; what the value says about it is dropped.
  u32 flags = zeb_get_u32(head + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED;
  const bool scramble = (t->desc.flags & kZEB_DESC_ENCIPHERED) && data && size;
  if (scramble) flags |= kZEB_CONT_SCRAMBLED;
  zeb_put_u32(head + kZEB_CONT_FLAGS, flags);
  // Capacity 0 asks for a slot as large as the data; any other capacity is kept as given.
  if (capacity_of(head) == 0) zeb_put_u32(head + kZEB_CONT_CAPACITY, size);
  zeb_put_u64(head + kZEB_CONT_OFFSET, at);
  swap_head(t, f, head, kZEB_SWIXEL_TO_BIG);
  std::vector<u8> bytes(head, head + kZEB_CONTAINER_SIZE);
  if (data && size) {
    bytes.insert(bytes.end(), data, data + size);
    // Works on the copy in bytes, so the caller's data stays plain and the hook below receives it
    // that way.
    if (scramble) MEM_SCRAMBLE(bytes.data() + kZEB_CONTAINER_SIZE, s32(size));
  } else if (append) {
    bytes.resize(kZEB_CONTAINER_SIZE + size, 0);  // the slot is reserved
  }
  // Head and data in one write, flushed: the entry is whole before anything points at it.
  const bool ok = ZEB_FILE().write(file.ref, at, u32(bytes.size()), bytes.data()) && ZEB_FILE().sync(file.ref);
  if (ok) {
    if (offset) *offset = at;
    _ZEB_CALL_CONTAINER_SET_DATA(t->base->id, t->desc.tableId, f->id, zeb_get_u32(value + kZEB_CONT_OWNER), data, size);
  }
  return ok;
}

// Reads size bytes of the entry that value points at, after checking the entry's head against
// value. Both sides are compared without the scrambled bit, because that bit is kept in the file's
// head and not in the record. A size of 0 checks the head and reads no data.
bool _ZEB_CONT_DISK_READ_DAT(ZEB_TABLE *t, const ZEB_FIELD *f, const u8 *value, u8 *buffer, u32 size) {
  File file(t, f);
  if (!file.ref) return false;
  const u64 at = offset_of(value);
  u8 head[kZEB_CONTAINER_SIZE];
  if (!ZEB_FILE().read(file.ref, at, kZEB_CONTAINER_SIZE, head)) return false;
  swap_head(t, f, head, kZEB_SWIXEL_TO_HOST);
  // A head without an offset is taken to stand where it was read, so the missing offset alone does
  // not make it differ from the record.
  if (offset_of(head) == 0) zeb_put_u64(head + kZEB_CONT_OFFSET, at);
  const u32 scrambled = zeb_get_u32(head + kZEB_CONT_FLAGS) & kZEB_CONT_SCRAMBLED;
  u8 plain[kZEB_CONTAINER_SIZE];
  std::memcpy(plain, head, kZEB_CONTAINER_SIZE);
  zeb_put_u32(plain + kZEB_CONT_FLAGS, zeb_get_u32(plain + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED);
  u8 want[kZEB_CONTAINER_SIZE];
  std::memcpy(want, value, kZEB_CONTAINER_SIZE);
  zeb_put_u32(want + kZEB_CONT_FLAGS, zeb_get_u32(want + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED);
  if (std::memcmp(plain, want, kZEB_CONT_COMPARED) != 0) {
    // The record's version may replace the head if owner and length agree, the slot is exactly
    // filled and the entry is not free. The data is then very likely the record's own, and some
    // other part of the head differs.
    const bool fixable = zeb_get_u32(head + kZEB_CONT_OWNER) == zeb_get_u32(value + kZEB_CONT_OWNER) &&
                         length_of(head) == capacity_of(head) && length_of(head) == length_of(value) && !is_free(head);
    const char *name = reinterpret_cast<const char *>(f->name + 1);
    if (!fixable) {
      ZEB_LOG("ContRead: Container and table not identical (unfixable)", name, zeb_get_u32(value + kZEB_CONT_OWNER), -1,
              kZEB_LOG_DISK, t);
      return false;
    }
    std::memcpy(head, value, kZEB_CONTAINER_SIZE);
    // Whether the bytes on disk are scrambled is known from the old head alone, so its bit
    // survives the replacement; losing it would hand out scrambled data as plain.
    zeb_put_u32(head + kZEB_CONT_FLAGS, (zeb_get_u32(head + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED) | scrambled);
    u8 stored[kZEB_CONTAINER_SIZE];
    std::memcpy(stored, head, kZEB_CONTAINER_SIZE);
    swap_head(t, f, stored, kZEB_SWIXEL_TO_BIG);
    ZEB_FILE().write(file.ref, at, kZEB_CONTAINER_SIZE, stored);
    ZEB_LOG("ContRead: Container and table not identical (fixed)", name, zeb_get_u32(value + kZEB_CONT_OWNER), 0,
            kZEB_LOG_DISK, t);
  }
  if (capacity_of(head) == 0 || size > length_of(head)) return false;
  if (size && !ZEB_FILE().read(file.ref, at + kZEB_CONTAINER_SIZE, size, buffer)) return false;
  if (scrambled && size) MEM_UNSCRAMBLE(buffer, s32(size));
  return true;
}

// Hands out a new block with the data, which the caller then owns and has to dispose of. Size 0
// asks for all that is stored. On failure data and got are null and 0, as both are reset before
// anything else.
bool _ZEB_CONT_DATA_GET(ZEB_TABLE *t, u32 fieldId, u32 recordId, u8 **data, u32 size, u32 *got) {
  if (data) *data = nullptr;
  if (got) *got = 0;
  ZEB_FIELD *f = t ? container_field(t, fieldId) : nullptr;
  u32 n = 0;
  std::vector<u8> record;
  if (!f || !data) return false;
  // A move under way ends by changing the offset in the record, so it has to finish before the
  // record is read.
  _ZEB_CONT_WAIT(t, fieldId);
  if (!find_record(t, recordId, &n, &record)) return false;
  const u8 *value = record.data() + f->offset;
  if (!(value[f->size] & kZEB_VALUE_SET) || capacity_of(value) == 0) return false;
  if (size == 0) size = length_of(value);
  // More than is stored is no read: refused, and the record keeps its data.
  if (size > length_of(value)) {
    ZEB_LOG("Container read longer than its data", reinterpret_cast<const char *>(f->name + 1), recordId, -1,
            kZEB_LOG_DISK, t);
    return false;
  }
  // At least one byte is asked for, so an empty container still yields a block and not null.
  auto *block = static_cast<u8 *>(MEM_NEW_PTR(std::max<u32>(size, 1), kMEM_FLAG_ALLOC));
  if (!block) return false;
  if (!_ZEB_CONT_DISK_READ_DAT(t, f, value, block, size)) {
    // An error for this read only: the record keeps its reference.
    MEM_DISPOSE_PTR(&block);
    ZEB_LOG("Failed to read container data", reinterpret_cast<const char *>(f->name + 1), recordId, -1, kZEB_LOG_DISK, t);
    return false;
  }
  *data = block;
  if (got) *got = size;
  return true;
}

// Replaces a container value in a fixed order: new entry written, record saved, old entry freed. A
// failure at any step before the freeing leaves the old entry untouched. The caller's value
// receives the final head only after the record has been switched.
bool _ZEB_CONT_DATA_STORE(ZEB_TABLE *t, u32 fieldId, u32 recordId, u8 *value, const u8 *data, u32 size) {
  ZEB_FIELD *f = t ? container_field(t, fieldId) : nullptr;
  if (!f || !value) return false;
  _ZEB_CONT_WAIT(t, fieldId);
  u32 n = 0;
  std::vector<u8> record;
  if (!find_record(t, recordId, &n, &record)) {
    // An existing record that cannot be read is an error; an id the index does not know may still
    // be inserted, so its data is queued.
    if (n != kZEB_NO_RECORD) return false;
    return _ZEB_CONT_DATA_QUEUE(t, value, size, data, recordId, fieldId);
  }
  u8 *stored = record.data() + f->offset;
  u8 &presence = stored[f->size];
  // Only a set value with both an offset and a capacity owns an entry that can be freed. Offset
  // and capacity are saved next, because stored is overwritten before they are needed.
  const bool hadEntry = (presence & kZEB_VALUE_SET) && offset_of(stored) && capacity_of(stored);
  const u64 oldOffset = offset_of(stored);
  const u32 oldCapacity = capacity_of(stored);
  // No data and no type means the value is cleared: the presence bit goes, and the old entry is
  // freed at the end as after a replacement.
  if (size == 0 && zeb_get_u32(value + kZEB_CONT_TYPE) == 0) {
    presence &= u8(~kZEB_VALUE_SET);
    if (!_ZEB_DISK_SAVE_RECORD(t, record.data(), &n, false)) return false;
  } else {
    // The new data goes to a new entry; the record is switched to it once it is whole.
    u8 next[kZEB_CONTAINER_SIZE];
    std::memcpy(next, stored, kZEB_CONTAINER_SIZE);
    // A first store starts from zero and gets a creation time; a replacement starts from the
    // stored head and so keeps its own.
    if (!hadEntry) {
      std::memset(next, 0, kZEB_CONTAINER_SIZE);
      stamp(next + kZEB_CONT_CREATED);
    }
    std::memcpy(next + kZEB_CONT_NAME, value + kZEB_CONT_NAME, kZEB_CONTAINER_SIZE - kZEB_CONT_NAME);
    // The name comes from the caller, so its length byte is limited to 35.
    next[kZEB_CONT_NAME] = std::min<u8>(next[kZEB_CONT_NAME], 35);
    zeb_put_u32(next + kZEB_CONT_TYPE, zeb_get_u32(value + kZEB_CONT_TYPE));
    // The writer's flags (a file's info bit among them) are kept; the scrambled bit belongs to
    // the entry head alone.
    zeb_put_u32(next + kZEB_CONT_FLAGS, zeb_get_u32(value + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED);
    stamp(next + kZEB_CONT_CHANGED);
    zeb_put_u32(next + kZEB_CONT_LENGTH, size);
    zeb_put_u32(next + kZEB_CONT_OWNER, recordId);
    // Zero makes the write below choose size as the capacity; the record's head gets the same
    // number once the write has succeeded.
    zeb_put_u32(next + kZEB_CONT_CAPACITY, 0);
    // The write function takes a non-const pointer, hence the copy. Null data gives an empty range
    // and is passed on as null, which reserves size zero bytes.
    std::vector<u8> copy(data ? data : value, data ? data + size : value);
    u64 at = 0;
    if (!_ZEB_CONT_DISK_WRITE_DAT(t, f, next, copy.empty() ? nullptr : copy.data(), size, &at, true)) return false;
    zeb_put_u32(next + kZEB_CONT_CAPACITY, size);
    zeb_put_u64(next + kZEB_CONT_OFFSET, at);
    std::memcpy(stored, next, kZEB_CONTAINER_SIZE);
    presence |= kZEB_VALUE_SET;
    // A record that is not switched leaves the new entry as an orphan for the pack. The switch
    // lasts before the old entry is freed: a power cut must not keep the freeing and lose it.
    if (!_ZEB_DISK_SAVE_RECORD(t, record.data(), &n, false)) return false;
    if (hadEntry && !(_ZEB_DISK_CACHE_SAVE(t) && _ZEB_DISK_SYNC_RECORDS(t))) return false;
    std::memcpy(value, next, kZEB_CONTAINER_SIZE);
  }
  // The pack is asked for only if the free head was written. The answer is true either way, as the
  // new value is already in place and an old entry without a free head is an orphan that a pack
  // can reclaim.
  if (hadEntry && write_free_head(t, f, oldOffset, oldCapacity)) _ZEB_CONT_DATA_PACK(t, fieldId, oldOffset);
  return true;
}

// Several entries for the same record and field may wait together; they are stored in the order
// they came, so the last one stays.
bool _ZEB_CONT_DATA_QUEUE(ZEB_TABLE *t, const u8 *value, u32 size, const u8 *data, u32 recordId, u32 fieldId) {
  Queued q{.baseId = t->base->id, .tableId = t->desc.tableId, .fieldId = fieldId, .recordId = recordId, .data = {}, .value = {}};
  if (data && size) q.data.assign(data, data + size);
  std::memcpy(q.value, value, kZEB_CONTAINER_SIZE);
  gQueue.push_back(std::move(q));
  return true;
}

void _ZEB_CONT_RECORD_INSERT(ZEB_TABLE *t, const u8 *record) {
  const u32 id = id_of(record);
  std::vector<Queued> mine;
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    if (it->baseId == t->base->id && it->tableId == t->desc.tableId && it->recordId == id) {
      // The matching entries leave the queue before any is stored. _ZEB_CONT_DATA_STORE may queue
      // again, and a push_back during this loop would invalidate its iterator.
      mine.push_back(std::move(*it));
      it = gQueue.erase(it);
    } else {
      ++it;
    }
  }
  for (Queued &q : mine)
    _ZEB_CONT_DATA_STORE(t, q.fieldId, id, q.value, q.data.empty() ? nullptr : q.data.data(), u32(q.data.size()));
}

void _ZEB_CONT_RECORD_DELETE(ZEB_TABLE *t, const u8 *record) {
  // Goes through the container fields from field 1 on and frees the entry each one points at,
  // without changing the record itself.
  for (u16 k = 1; k < t->desc.fieldCount; ++k) {
    const ZEB_FIELD &f = t->desc.fields[k];
    if (f.type != kZEB_TYPE_CONTAINER) continue;
    const u8 *v = record + f.offset;
    _ZEB_CONT_WAIT(t, f.id);
    if ((v[f.size] & kZEB_VALUE_SET) && offset_of(v) && capacity_of(v) &&
        write_free_head(t, &f, offset_of(v), capacity_of(v)))
      _ZEB_CONT_DATA_PACK(t, f.id, offset_of(v));
  }
}

// Asks whether data still waits for this table and clears out entries on the way. While write jobs
// are queued, a missing record may yet be inserted and its data is kept; with none queued, the
// data is logged and dropped.
bool _ZEB_CONT_INS_QUEUE_EMPTY(ZEB_TABLE *t) {
  bool empty = true;
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    if (it->baseId != t->base->id || it->tableId != t->desc.tableId) {
      ++it;
      continue;
    }
    if (!t->writeJobsQueued && _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, it->recordId) == kZEB_NO_RECORD) {
      ZEB_LOG("Container data dropped: its record is gone", nullptr, it->recordId, 0, kZEB_LOG_DISK, t);
      it = gQueue.erase(it);
      continue;
    }
    empty = false;
    ++it;
  }
  return empty;
}

void _ZEB_CONT_QUEUE_DISPOSE(u32 baseId) {
  std::erase_if(gQueue, [&](const Queued &q) { return q.baseId == baseId; });
}

// ---- the container pack ---------------------------------------------------------------------

namespace {

// The job runs from start to examine, which repeats until it finds an entry to move; move repeats
// per chunk, next leads back to examine, and end cuts the file.
enum : u16 { kPackStart = 0, kPackExamine = 1, kPackMove = 5, kPackNext = 9, kPackEnd = 10 };
// One call copies at most 65536 bytes: an entry of 150000 bytes with its head takes chunks of
// 65536, 65536 and 18928.
constexpr u32 kMoveChunk = 64 * 1024;

ZEB_JOB *next_job(ZEB_JOB *j) { return reinterpret_cast<ZEB_JOB *>(j->links.next); }

// A field of a table has at most one pack job as long as jobs are made through
// _ZEB_CONT_DATA_PACK, which looks here first.
ZEB_JOB *pack_job_of(ZEB_TABLE *t, u32 fieldId) {
  for (ZEB_JOB *j = t->base->maintenanceJobs.head; j; j = next_job(j))
    if (j->kind == kZEB_JOB_CONTPACK && j->table == t && j->fieldId == fieldId) return j;
  return nullptr;
}

// Ends the pack; with a write position the file is cut there.
void pack_end(ZEB_JOB *job) {
  // The cut itself happens in the executor's last step. Callers that stop on an error set
  // contWrite to 0 beforehand, so that nothing is cut.
  job->step = kPackEnd;
  job->state &= ~kZEB_JOB_STATE_MUST_COMPLETE;
}

bool read_head(ZEB_TABLE *t, const ZEB_FIELD *f, FT_FILEREF *ref, u64 at, u8 *head) {
  if (!ZEB_FILE().read(ref, at, kZEB_CONTAINER_SIZE, head)) return false;
  swap_head(t, f, head, kZEB_SWIXEL_TO_HOST);
  return true;
}

// The free head over [from, to), when there is room for one.
bool cover_free(ZEB_TABLE *t, const ZEB_FIELD *f, u64 from, u64 to) {
  // A stretch shorter than a head cannot hold one, and that is no failure.
  if (to < from + kZEB_CONTAINER_SIZE) return true;
  return write_free_head(t, f, from, u32(to - from - kZEB_CONTAINER_SIZE));
}

// Judges the one position contPosition and moves it on. contWrite is the start of the free stretch
// found so far, or 0 if there is none; neighbouring free slots and orphans extend it.
void pack_examine(ZEB_JOB *job, ZEB_TABLE *t, const ZEB_FIELD *f, FT_FILEREF *ref) {
  const u64 end = ZEB_FILE().eof(ref);
  const u64 at = job->contPosition;
  u8 head[kZEB_CONTAINER_SIZE];
  // Too little is left for another head. A contWrite still set here means that everything from
  // there on is free, and the file will be cut at that point.
  if (at + kZEB_CONTAINER_SIZE > end) {
    job->step = kPackEnd;
    return;
  }
  if (!read_head(t, f, ref, at, head)) {
    job->contWrite = 0;
    pack_end(job);
    return;
  }
  const u32 length = length_of(head), capacity = capacity_of(head), owner = zeb_get_u32(head + kZEB_CONT_OWNER);
  // The head must name its own place and its slot must end inside the file, or its capacity cannot
  // be used to find the next entry.
  const bool inPlace = offset_of(head) == at && at + kZEB_CONTAINER_SIZE + capacity <= end;
  if (is_free(head) && owner == 0 && length == 0) {
    if (!job->contWrite) job->contWrite = at;
    job->contPosition = at + kZEB_CONTAINER_SIZE + (inPlace ? capacity : 0);
    return;
  }
  u32 n = 0;
  std::vector<u8> record;
  // The record has the last word: it must exist, have the value set and point at exactly this
  // offset.
  const bool live = inPlace && owner && find_record(t, owner, &n, &record) &&
                    (record[f->offset + f->size] & kZEB_VALUE_SET) && offset_of(record.data() + f->offset) == at;
  if (!live) {
    // A whole entry no record points at is free space; a damaged stretch is passed a byte at
    // a time and taken only behind free space already found.
    const bool orphan = inPlace && length <= capacity;
    if (orphan && !job->contWrite) job->contWrite = at;
    job->contPosition = at + (orphan ? kZEB_CONTAINER_SIZE + capacity : 1);
    return;
  }
  const u64 size = kZEB_CONTAINER_SIZE + u64(length);
  // The copy must end before the original starts. With a head size H, a free slot of 500 bytes at
  // 1000 and an entry at 1500 + H, data of 300 bytes fits and leaves a gap of 200; data of 700
  // does not fit and the entry stays.
  if (job->contWrite && job->contWrite + size <= at) {
    job->contRead = at;
    job->contMoved = 0;
    job->contLength = length;
    // A gap too small for a free head joins the copy's slot.
    const u64 gap = at - job->contWrite - size;
    // For that gap of 200 the copy's capacity is 500 if H is larger than 200; otherwise it is 300
    // and a free head covers the rest.
    job->contCapacity = length + (gap < kZEB_CONTAINER_SIZE ? u32(gap) : 0);
    job->contOwner = owner;
    // From here the executor no longer waits for queued writes, and _ZEB_CONT_WAIT drives the job
    // until the record is switched.
    job->state |= kZEB_JOB_STATE_MUST_COMPLETE;
    job->step = kPackMove;
    return;
  }
  // Its copy would overwrite it before the record could switch: it stays, behind free space.
  if (job->contWrite && !cover_free(t, f, job->contWrite, at)) {
    job->contWrite = 0;
    pack_end(job);
    return;
  }
  // An entry that stays ends the free stretch, and the next free slot begins a new one.
  job->contWrite = 0;
  job->contPosition = at + kZEB_CONTAINER_SIZE + capacity;
}

// Copies one chunk per call, and the call that copies the last one also switches the record. Data
// bytes are moved as they lie, scrambled or not, since the flags in the head travel with them.
void pack_move(ZEB_JOB *job, ZEB_TABLE *t, const ZEB_FIELD *f, FT_FILEREF *ref) {
  const u32 total = kZEB_CONTAINER_SIZE + job->contLength;
  if (job->contMoved < total) {
    const u32 chunk = std::min(kMoveChunk, total - job->contMoved);
    std::vector<u8> buffer(chunk);
    bool ok = ZEB_FILE().read(ref, job->contRead + job->contMoved, chunk, buffer.data());
    if (ok && job->contMoved == 0) {
      // The copy's head names its own place and a slot of just its data.
      swap_head(t, f, buffer.data(), kZEB_SWIXEL_TO_HOST);
      zeb_put_u64(buffer.data() + kZEB_CONT_OFFSET, job->contWrite);
      zeb_put_u32(buffer.data() + kZEB_CONT_CAPACITY, job->contCapacity);
      swap_head(t, f, buffer.data(), kZEB_SWIXEL_TO_BIG);
    }
    ok = ok && ZEB_FILE().write(ref, job->contWrite + job->contMoved, chunk, buffer.data());
    if (!ok) {
      job->contWrite = 0;
      pack_end(job);
      return;
    }
    job->contMoved += chunk;
    if (job->contMoved < total) return;
  }
  // The copy is whole on disk, and the space between it and the old entry reads as free,
  // before the record points at the copy; the old entry is then an orphan like any other.
  const u64 freeFrom = job->contWrite + kZEB_CONTAINER_SIZE + job->contCapacity;
  u32 n = 0;
  std::vector<u8> record;
  // The record is looked up again, as the copy may have taken several calls; it must still point
  // at the old entry to be switched.
  bool ok = ZEB_FILE().sync(ref) && cover_free(t, f, freeFrom, job->contRead) &&
            find_record(t, job->contOwner, &n, &record) && offset_of(record.data() + f->offset) == job->contRead;
  if (ok) {
    u8 *value = record.data() + f->offset;
    zeb_put_u64(value + kZEB_CONT_OFFSET, job->contWrite);
    zeb_put_u32(value + kZEB_CONT_CAPACITY, job->contCapacity);
    // The record points at the copy on disk before the next copy may land on the old entry:
    // a power cut must not keep that overwrite and lose the switch.
    ok = _ZEB_DISK_SAVE_RECORD(t, record.data(), &n, false) && _ZEB_DISK_CACHE_SAVE(t) && _ZEB_DISK_SYNC_RECORDS(t);
  }
  job->state &= ~kZEB_JOB_STATE_MUST_COMPLETE;
  if (!ok) {
    // The record stays on the old entry; the copy is an orphan.
    job->contWrite = 0;
    pack_end(job);
    return;
  }
  job->contWrite = freeFrom;
  // Goes back to the old entry. No record points at it any more, so pack_examine takes it as an
  // orphan and adds its slot to the free stretch behind the copy.
  job->contPosition = job->contRead;
  job->step = kPackNext;
}

}  // namespace

// Takes one step of the pack per call and keeps its state in the job; the file is opened and
// closed again each time.
void _ZEB_JOB_EXECUTE_CONT_PACK(ZEB_JOB *job) {
  ZEB_TABLE *t = job->table;
  ZEB_FIELD *f = t ? container_field(t, job->fieldId) : nullptr;
  if (!f) {
    _ZEB_JOB_FINISH(job);
    return;
  }
  // Queued writes and waiting container data go first, except during a move, which has to reach
  // its end.
  if (!(job->state & kZEB_JOB_STATE_MUST_COMPLETE) && (t->writeJobsQueued || !_ZEB_CONT_INS_QUEUE_EMPTY(t))) return;
  File file(t, f);
  if (!file.ref) {
    job->state &= ~kZEB_JOB_STATE_MUST_COMPLETE;
    _ZEB_JOB_ABORT(job);
    return;
  }
  switch (job->step) {
    case kPackStart:
      job->contWrite = 0;
      // The start is never before the file header, even for an offset of 0.
      job->contPosition = std::max<u64>(job->contStart, kZEB_FILE_HEADER_SIZE);
      job->step = ZEB_FILE().eof(file.ref) <= kZEB_FILE_HEADER_SIZE ? u16(kPackEnd) : u16(kPackExamine);
      return;
    case kPackExamine:
      pack_examine(job, t, f, file.ref);
      return;
    case kPackMove:
      pack_move(job, t, f, file.ref);
      return;
    case kPackNext: {
      ZEB_BASE *b = job->base;
      // Between two moves the job steps back for two frames if reads or writes are waiting.
      if (b->readJobs.head || b->writeJobs.head) {
        QXD_DURATION two{};
        two.frames = 2;
        _ZEB_JOB_SET_DELAY(job, &two);
      }
      job->step = kPackExamine;
      return;
    }
    default:
      // The flush follows only if the cut succeeded. With contWrite at 0 the file keeps its
      // length.
      if (job->contWrite) ZEB_FILE().set_eof(file.ref, job->contWrite) && ZEB_FILE().sync(file.ref);
      _ZEB_JOB_FINISH(job);
      return;
  }
}

ZEB_JOB *_ZEB_CONT_PACK_JOB(ZEB_TABLE *t, u32 fieldId, u64 offset) {
  if (!t || !container_field(t, fieldId)) return nullptr;
  ZEB_JOB *job = _ZEB_JOB_CREATE(t->base, t->desc.tableId, kZEB_JOB_CONTPACK);
  if (!job) return nullptr;
  job->fieldId = fieldId;
  job->contStart = offset;
  return job;
}

bool _ZEB_CONT_DATA_PACK(ZEB_TABLE *t, u32 fieldId, u64 offset) {
  ZEB_JOB *job = t ? pack_job_of(t, fieldId) : nullptr;
  if (job) {
    // An offset ahead of the job will be reached anyway. One it has passed forces a restart: with
    // a start of 5000 and a position of 9000, space freed at 7000 sends it back to 5000.
    if (offset < job->contStart || offset < job->contPosition) {
      // The move has to be complete before its state is reset, or the record switch would be lost
      // halfway.
      _ZEB_CONT_WAIT(t, fieldId);
      // From the lower offset again, with nothing carried over.
      job->contStart = std::min(job->contStart, offset);
      job->contWrite = 0;
      job->step = kPackStart;
    }
  } else if (!(job = _ZEB_CONT_PACK_JOB(t, fieldId, offset))) {
    return false;
  }
  // A delay already running is left alone, so further changes within that minute share one pack
  // and do not put it off.
  if (!job->delayTask) {
    QXD_DURATION minute{};
    minute.minutes = 1;
    _ZEB_JOB_SET_DELAY(job, &minute);
  }
  return true;
}

void _ZEB_CONT_WAIT(ZEB_TABLE *t, u32 fieldId) {
  ZEB_JOB *job = t ? pack_job_of(t, fieldId) : nullptr;
  // Calls the executor directly until the move is done. A call that copies nothing and leaves the
  // flag set ends the loop, which would otherwise not terminate.
  while (job && (job->state & kZEB_JOB_STATE_MUST_COMPLETE)) {
    const u32 before = job->contMoved;
    job->executor(job);
    if ((job->state & kZEB_JOB_STATE_MUST_COMPLETE) && job->contMoved == before) break;
  }
}

// ---- the repair scan ------------------------------------------------------------------------

namespace {

constexpr u32 kPatternSize = 16;
constexpr s16 kScanStrings = 9208;
constexpr s16 kScanSearching = 2, kScanFound = 3, kScanTitle = 4;

// The scan's progress window, closed on every way out.
struct ScanProgress {
  void *window;
  explicit ScanProgress(ConstStringPtr title) : window(zeb_progress_open(title)) {}
  ~ScanProgress() { zeb_progress_close(&window); }
  // A copy would close the same window a second time.
  ScanProgress(const ScanProgress &) = delete;
  ScanProgress &operator=(const ScanProgress &) = delete;
  void caption(s16 entry) const { zeb_progress_caption(window, GETRESSTR(kScanStrings, entry)); }
};

// A changed record held in memory until the new file is in place.
struct Rebuilt {
  u32 recordNumber;
  std::vector<u8> record;
};

// The old entry of the record's value: at its offset, else by its pattern; npos when lost.
size_t find_entry(ZEB_TABLE *t, const ZEB_FIELD *f, const std::vector<u8> &old, const u8 *value, u32 id,
                  const ScanProgress &progress) {
  // A candidate must lie behind the file header, agree with the record in length and owner, and
  // have all its data inside the file.
  auto fits = [&](size_t at) {
    if (at < kZEB_FILE_HEADER_SIZE || at + kZEB_CONTAINER_SIZE > old.size()) return false;
    u8 head[kZEB_CONTAINER_SIZE];
    std::memcpy(head, old.data() + at, kZEB_CONTAINER_SIZE);
    swap_head(t, f, head, kZEB_SWIXEL_TO_HOST);
    return length_of(head) == length_of(value) && zeb_get_u32(head + kZEB_CONT_OWNER) == id &&
           at + kZEB_CONTAINER_SIZE + length_of(head) <= old.size();
  };
  const u64 at = offset_of(value);
  // The recorded offset is tried first; the search through the whole file starts only if that
  // fails.
  if (at < old.size() && fits(size_t(at))) return size_t(at);
  progress.caption(kScanSearching);
  u8 pattern[kZEB_CONTAINER_SIZE];
  std::memcpy(pattern, value, kZEB_CONTAINER_SIZE);
  zeb_put_u32(pattern + kZEB_CONT_FLAGS, zeb_get_u32(pattern + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED);
  swap_head(t, f, pattern, kZEB_SWIXEL_TO_BIG);
  // Advances by single bytes, because in a damaged file the heads cannot be relied on to lead from
  // one entry to the next.
  for (size_t p = kZEB_FILE_HEADER_SIZE; p + kZEB_CONTAINER_SIZE <= old.size(); ++p) {
    // The flags word may differ in its scrambled bit: the pattern is compared from the length on.
    if (std::memcmp(old.data() + p + kZEB_CONT_LENGTH, pattern + kZEB_CONT_LENGTH, kPatternSize - kZEB_CONT_LENGTH) != 0)
      continue;
    if (fits(p)) {
      progress.caption(kScanFound);
      ZEB_LOG("Found 1 by Scan!", reinterpret_cast<const char *>(f->name + 1), id, 0, kZEB_LOG_DISK, t);
      return p;
    }
  }
  return std::string::npos;
}

}  // namespace

// Builds a new container file in memory from the entries the records can still be matched to, then
// replaces the old file and saves the records. Entries without a matching record are not carried
// over. Values whose data is lost are cleared, logged and counted.
bool _ZEB_CONT_FIX(ZEB_TABLE *t, u32 fieldId) {
  ZEB_FIELD *f = t ? container_field(t, fieldId) : nullptr;
  // A pack job for the field would move entries while the scan rebuilds the file, so the scan
  // refuses to start.
  if (!f || pack_job_of(t, fieldId)) return false;
  const ScanProgress progress(GETRESSTR(kScanStrings, kScanTitle));
  ZEB_LOG("Container Scan:", nullptr, 0, 0, kZEB_LOG_TABLE, t);
  FT_SPEC spec;
  _ZEB_CONT_FILE_SPEC(t, f, &spec);
  std::vector<u8> old;
  _ZEB_DISK_READ_ALL(&spec, ~u64(0), &old);
  std::string fresh(kZEB_FILE_HEADER_SIZE, '\0');
  const ZEB_FILE_HEADER h{.format = kZEB_FILE_FORMAT, .mark = kZEB_MARK_OWN_ORDER, .flags = 0};
  _ZEB_DISK_HEADER_ENCODE(&h, reinterpret_cast<u8 *>(fresh.data()));
  std::vector<Rebuilt> changed;
  u32 missing = 0;
  const std::vector<u32> numbers = ZEB_IDX_GET_ALL_RECNUMS(t->indexes);
  u32 done = 0;
  for (const u32 n : numbers) {
    zeb_progress_step(progress.window, done++, u32(numbers.size()));
    Rebuilt r{n, std::vector<u8>(t->desc.recordSize)};
    // Giving up here is possible without harm to the data, since neither the file nor a record has
    // been written yet.
    if (!_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.record.data())) return false;
    if (zeb_get_u32(r.record.data() + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED) continue;
    u8 *value = r.record.data() + f->offset;
    if (!(value[f->size] & kZEB_VALUE_SET)) continue;
    const u32 id = id_of(r.record.data());
    // A value of length 0 has no data to look for; it is cleared below without being counted as
    // missing.
    const size_t at = length_of(value) ? find_entry(t, f, old, value, id, progress) : std::string::npos;
    if (at == std::string::npos) {
      if (length_of(value)) {
        ++missing;
        std::string name(reinterpret_cast<const char *>(value + kZEB_CONT_NAME + 1),
                         std::min<u8>(value[kZEB_CONT_NAME], 35));
        std::erase_if(name, [](char c) { return c == '\r' || c == '\n' || c == '\t'; });
        char text[80];
        std::snprintf(text, sizeof text, "Missing container Entry [ID] %08x, [Name] %s", id, name.c_str());
        ZEB_LOG(text, reinterpret_cast<const char *>(f->name + 1), 0, -1, kZEB_LOG_DISK, t);
      }
      std::memset(value, 0, kZEB_CONTAINER_SIZE);
      value[f->size] &= u8(~kZEB_VALUE_SET);
      changed.push_back(std::move(r));
      continue;
    }
    u8 head[kZEB_CONTAINER_SIZE];
    std::memcpy(head, old.data() + at, kZEB_CONTAINER_SIZE);
    swap_head(t, f, head, kZEB_SWIXEL_TO_HOST);
    // The data is copied as it lies in the old file, so the new head has to keep the old head's
    // scrambled bit.
    const u32 scrambled = zeb_get_u32(head + kZEB_CONT_FLAGS) & kZEB_CONT_SCRAMBLED;
    // The entry starts at the present end of the new file: the first one right behind the file
    // header, the next one a head and the first one's data later. The slot is exactly as long as
    // the data.
    zeb_put_u64(value + kZEB_CONT_OFFSET, fresh.size());
    zeb_put_u32(value + kZEB_CONT_CAPACITY, length_of(value));
    std::memcpy(head, value, kZEB_CONTAINER_SIZE);
    zeb_put_u32(head + kZEB_CONT_FLAGS, (zeb_get_u32(head + kZEB_CONT_FLAGS) & ~kZEB_CONT_SCRAMBLED) | scrambled);
    swap_head(t, f, head, kZEB_SWIXEL_TO_BIG);
    fresh.append(reinterpret_cast<const char *>(head), kZEB_CONTAINER_SIZE);
    fresh.append(reinterpret_cast<const char *>(old.data() + at + kZEB_CONTAINER_SIZE), length_of(value));
    changed.push_back(std::move(r));
  }
  // The new file is whole before any record points into it; a crash between leaves records
  // whose entries a second scan finds by their pattern.
  if (!ZEB_FILE().replace(&spec, fresh)) return false;
  bool ok = true;
  // The save stands before "&& ok", so the remaining records are still saved after one has failed.
  for (Rebuilt &r : changed) ok = _ZEB_DISK_SAVE_RECORD(t, r.record.data(), &r.recordNumber, false) && ok;
  zeb_progress_step(progress.window, u32(numbers.size()), u32(numbers.size()));
  ZEB_LOG("Container Scan Done missing:", nullptr, 0, s32(missing), kZEB_LOG_TABLE, t);
  return ok;
}

bool ZEB_CONT_FIX(ZEB_TABLE *t) {
  if (!t) return false;
  bool ok = true;
  for (u16 k = 1; k < t->desc.fieldCount; ++k)
    if (t->desc.fields[k].type == kZEB_TYPE_CONTAINER) ok = _ZEB_CONT_FIX(t, t->desc.fields[k].id) && ok;
  return ok;
}
