// The index log of a table: written ahead of the record file, replayed by a mount.
#include "zeb_index_log.h"

#include <algorithm>
#include <map>
#include <set>
#include <cstring>
#include <new>
#include <string_view>

#include "bytes.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_index.h"

struct ZEB_INDEX_LOG {
  FT_FILEREF *file = nullptr;
  bool on = false;
  bool unsynced = false;   // entries written since the log was last flushed
  bool namedAhead = false; // slots' keys among them, their slots' new bytes not yet written
  bool stale = false;      // off, but its file still on disk, images and all
  u32 base = 0;            // the record count at the checkpoint
  u64 end = 0;             // where the next entry goes
  u64 room = 0;            // the file's length: zeros from end on
  // Each slot below base named since the checkpoint: bits, made at the first one named (at
  // 10^7 records a byte a slot took a mount 5 ms to clear).
  std::vector<bool> named;
  std::vector<u32> dirty;  // slots written since the record file was last flushed (repeats kept)
  std::vector<u8> mounted; // the file as a mount read it, from the records' redo to the replay
  std::set<u32> imaged;    // slots whose image is the log's last word on them, since the file's flush
  std::vector<u32> superseded;  // slots written again since their image (no image after it yet)
};

namespace {

bool is_named(const ZEB_INDEX_LOG *l, u32 n) { return n < l->named.size() && l->named[n]; }
void name(ZEB_INDEX_LOG *l, u32 n) {
  if (l->named.empty()) l->named.assign(l->base, false);
  if (n < l->named.size()) l->named[n] = true;
}

constexpr u32 kMagic = FOURCC("ZIXL");
constexpr u32 kVersion = 3;
constexpr u32 kHeaderSize = 20;
// Version 2: the same entries after a header without the free list's length.
constexpr u32 kVersion2 = 2;
constexpr u32 kHeaderSize2 = 16;
bool replayable(u32 version) { return version == kVersion || version == kVersion2; }
u32 header_size(u32 version) { return version == kVersion2 ? kHeaderSize2 : kHeaderSize; }
constexpr u32 kEntryFixed = 4 + 1 + 4 + 4;  // slot, kind, length, check
constexpr u8 kKindKeys = 0;   // the slot's keys at the checkpoint
constexpr u8 kKindImage = 1;  // the slot's bytes as the record file is to hold them
constexpr u8 kKindSuperseded = 2;  // the slot's last image is older than the file's bytes
// Slots of images read at once at a commit.
constexpr u32 kImageRunSlots = 64;
// Slots read at once to name them: about a megabyte.
constexpr u32 kRunBytes = 1u << 20;

ZEB_INDEX *next_index(ZEB_INDEX *x) { return reinterpret_cast<ZEB_INDEX *>(x->links.next); }

bool writable(const ZEB_TABLE *t) { return !t->readOnly && !(t->base && t->base->readOnly); }

u32 check_of(const u8 *p, size_t n) {
  u32 h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void log_spec(const ZEB_TABLE *t, FT_SPEC *spec) { _ZEB_DISK_TABLE_FILE(t, ".ixl", spec); }

bool all_whole(const ZEB_TABLE *t) {
  if (!t->indexes) return false;
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x))
    if (!x->loaded || x->damaged) return false;
  return true;
}

bool live(const u8 *rec) {
  return !(zeb_get_u32(rec + kZEB_HEAD_FLAGS) & kZEB_REC_DELETED) && (rec[kZEB_RECORD_HEAD_SIZE] & kZEB_VALUE_SET);
}

bool present(const ZEB_INDEX *x, const u8 *rec) { return rec[x->field.offset + x->field.size] & kZEB_VALUE_SET; }

void put_payload(bytes::Writer &w, u32 n, u8 kind, const u8 *payload, u32 length) {
  const size_t start = w.size();
  w.u32_be(n);
  w.u8_(kind);
  w.u32_be(length);
  w.bytes(payload, length);
  w.u32_be(check_of(w.data().data() + start, w.size() - start));
}

// One entry: the slot and its record's keys as the indexes hold them (none for a free slot).
void put_entry(bytes::Writer &w, ZEB_TABLE *t, u32 n, const u8 *rec) {
  bytes::Writer keys;
  if (rec && live(rec))
    for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) {
      keys.u32_be(x->field.id);
      const bool has = present(x, rec);
      keys.u8_(has ? 1 : 0);
      if (has) keys.bytes(rec + x->field.offset, x->field.size);
    }
  put_payload(w, n, kKindKeys, keys.data().data(), u32(keys.size()));
}

ZEB_INDEX_LOG *state(ZEB_TABLE *t) {
  if (!t->indexLog) t->indexLog = new (std::nothrow) ZEB_INDEX_LOG;
  return t->indexLog;
}

// The log grows by this much of zeros at a time, ahead of its entries: a commit's flush then
// writes the entries' bytes alone, not the file's new length too (which waits for the file
// system's journal). Zeros end the entries as a torn one does.
constexpr u32 kRoomStep = 256u << 10;

bool open_log(ZEB_TABLE *t, ZEB_INDEX_LOG *l);

// Appends the entries at the log's end, with room made ahead of them.
bool append(ZEB_TABLE *t, ZEB_INDEX_LOG *l, const bytes::Writer &w) {
  if (w.size() == 0) return true;
  if (!open_log(t, l)) return false;
  if (l->end + w.size() > l->room) {
    const u64 from = std::max(l->room, l->end);
    const u64 to = (l->end + w.size() + kRoomStep - 1) / kRoomStep * kRoomStep;
    const std::vector<u8> zeros(size_t(to - from), 0);
    if (!ZEB_FILE().write(l->file, from, u32(zeros.size()), zeros.data())) return false;
    l->room = to;
  }
  return ZEB_FILE().write(l->file, l->end, u32(w.size()), w.data().data());
}

bool open_log(ZEB_TABLE *t, ZEB_INDEX_LOG *l) {
  if (l->file) return true;
  FT_SPEC spec;
  log_spec(t, &spec);
  return ZEB_FILE().open(&spec, true, &l->file);
}

}  // namespace

bool zeb_ilog_on(const ZEB_TABLE *t) { return t && t->indexLog && t->indexLog->on; }

namespace {

// The log's file goes (its removal not flushed); false when nothing was removed.
bool drop_file(ZEB_TABLE *t, ZEB_INDEX_LOG *l) {
  ZEB_FILE().close(&l->file);
  FT_SPEC spec;
  log_spec(t, &spec);
  const bool removed = ZEB_FILE().remove(&spec);
  l->stale = !removed && FT_FILE_EXISTS(&spec);
  l->dirty.clear();
  l->imaged.clear();
  l->superseded.clear();
  return removed;
}

bool commit_log(ZEB_TABLE *t, ZEB_INDEX_LOG *l, u32 first = 0, u32 count = 0, const u8 *stored = nullptr);
bool settle_superseded(ZEB_TABLE *t, ZEB_INDEX_LOG *l);

// Whether no index directory on disk still stands as of the checkpoint (and so needs the log).
bool no_directory(const ZEB_TABLE *t) {
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x))
    if (x->loaded && !x->memoryOnly) return false;
  return true;
}

void forget_directories(ZEB_TABLE *t, bool removed) {
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) removed = zeb_idx_forget_directory_unflushed(x) || removed;
  if (removed) ZEB_FILE().sync_folder(&t->folder);
}

// A log that failed in the middle of a write: off, its file left for the next flush of the
// records to remove (its images may hold the only copy of committed records until then).
void fail_off(ZEB_TABLE *t, ZEB_INDEX_LOG *l) {
  l->on = false;
  l->stale = true;
  forget_directories(t, false);
}

}  // namespace

void zeb_ilog_stop(ZEB_TABLE *t) {
  if (!t) return;
  ZEB_INDEX_LOG *l = t->indexLog;
  bool synced = false;
  if (l && (l->on || l->stale)) {
    // The gathered writes are in the file before their images are taken.
    _ZEB_DISK_WRITE_FREE_PENDING(t);
    l->on = false;
    l->stale = true;
    // Committed records may be in the log alone: they reach the record file for good before
    // the log goes, and the log goes before anything is written without it (until then the
    // next change tries again).
    synced = settle_superseded(t, l) && _ZEB_DISK_SYNC_RECORDS(t);
  }
  bool removed = false;
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) removed = zeb_idx_forget_directory_unflushed(x) || removed;
  if (synced && no_directory(t)) removed = drop_file(t, l) || removed;
  if (removed) ZEB_FILE().sync_folder(&t->folder);
}

void zeb_ilog_drop_stale(ZEB_TABLE *t) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (l && l->stale && !l->on && no_directory(t) && drop_file(t, l)) ZEB_FILE().sync_folder(&t->folder);
}

void zeb_ilog_name_slots(ZEB_TABLE *t, u32 first, u32 count) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || count == 0) return;
  bytes::Writer w;
  const u32 last = u32(std::min<u64>(u64(first) + count, l->base));
  const u32 size = t->desc.recordSize;
  const u32 perRun = std::max<u32>(1, kRunBytes / size);
  std::vector<u8> run;
  bool ok = true;
  for (u32 from = first; ok && from < last;) {
    while (from < last && is_named(l, from)) ++from;
    if (from >= last) break;
    u32 to = from;
    while (to < last && !is_named(l, to) && to - from < perRun) ++to;
    run.assign(size_t(to - from) * size, 0);
    ok = zeb_disk_file_records(t, from, to - from, run.data());
    for (u32 n = from; ok && n < to; ++n) {
      put_entry(w, t, n, &run[size_t(n - from) * size]);
      name(l, n);
    }
    from = to;
  }
  ok = ok && append(t, l, w);
  if (!ok) {
    // Without its entries the log no longer covers the file: the indexes on disk go instead.
    ZEB_LOG("Failed to write the index log", nullptr, first, -1, kZEB_LOG_DISK, t);
    fail_off(t, l);
    return;
  }
  if (w.size()) {
    l->end += w.size();
    l->unsynced = true;
    l->namedAhead = true;
  }
}

void zeb_ilog_before_slots(ZEB_TABLE *t, u32 first, u32 count, const u8 *stored) {
  zeb_ilog_name_slots(t, first, count);
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || count == 0) return;
  // The system may write the file's pages back at any time, flushed or not: the slots' keys
  // are on the disk before their new bytes reach the file. A flush with an image marked out of
  // date in the file goes with the newer images (a commit), or a crash that then lost the
  // file's unflushed bytes would find neither. With the new bytes at hand that flush takes
  // their images too, after the others: it is the commit of these slots, and the one that
  // follows has nothing more to wait for.
  bool imagedAhead = false;
  if (l->namedAhead) {
    imagedAhead = stored != nullptr;
    const bool flushed = imagedAhead ? commit_log(t, l, first, count, stored)
                         : l->superseded.empty() ? l->file && ZEB_FILE().sync(l->file)
                                                 : commit_log(t, l);
    if (!flushed) {
      ZEB_LOG("Failed to flush the index log", nullptr, first, -1, kZEB_LOG_DISK, t);
      fail_off(t, l);
      return;
    }
    l->unsynced = false;
    l->namedAhead = false;
  }
  if (!imagedAhead) zeb_ilog_slots_rewritten(t, first, count);
}

void zeb_ilog_slots_rewritten(ZEB_TABLE *t, u32 first, u32 count) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || count == 0) return;
  bytes::Writer w;
  for (u32 n = first; n - first < count; ++n) {
    l->dirty.push_back(n);
    // The file is to hold newer bytes than the slot's image: a mount after a crash that kept
    // them must not write the image back over them.
    if (!l->imaged.empty() && l->imaged.erase(n)) {
      put_payload(w, n, kKindSuperseded, nullptr, 0);
      l->superseded.push_back(n);
    }
  }
  if (!append(t, l, w)) {
    ZEB_LOG("Failed to write the index log", nullptr, first, -1, kZEB_LOG_DISK, t);
    fail_off(t, l);
    return;
  }
  if (w.size()) {
    l->end += w.size();
    l->unsynced = true;
  }
}

void zeb_ilog_sync(ZEB_TABLE *t) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || (!l->unsynced && l->dirty.empty())) return;
  if (!commit_log(t, l)) {
    ZEB_LOG("Failed to flush the index log", nullptr, 0, -1, kZEB_LOG_DISK, t);
    fail_off(t, l);
  }
}

bool zeb_ilog_commit(ZEB_TABLE *t) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  return l && l->on && commit_log(t, l);
}

namespace {

// Every flush of the log is a commit: the images of the slots written since the record file's
// last flush follow the entries before them, so the log never says on disk that an image is
// out of date without the newer image after it. The gathered writes are in the file already.
// Slots [first, first + count) are about to be written with `stored` (the file's form): their
// images follow the others'.
bool commit_slots(ZEB_TABLE *t, ZEB_INDEX_LOG *l, std::vector<u32> &d, u32 first, u32 count, const u8 *stored) {
  std::sort(d.begin(), d.end());
  d.erase(std::unique(d.begin(), d.end()), d.end());
  const u32 size = t->desc.recordSize;
  bytes::Writer w;
  std::vector<u8> run;
  bool ok = true;
  for (size_t i = 0; ok && i < d.size();) {
    size_t j = i + 1;
    while (j < d.size() && d[j] == d[j - 1] + 1 && j - i < kImageRunSlots) ++j;
    run.resize(size_t(j - i) * size);
    ok = zeb_disk_file_records(t, d[i], u32(j - i), run.data(), false);
    for (size_t k = i; ok && k < j; ++k) {
      put_payload(w, d[k], kKindImage, &run[(k - i) * size], size);
      l->imaged.insert(d[k]);
    }
    i = j;
  }
  for (u32 k = 0; ok && k < count; ++k) {
    put_payload(w, first + k, kKindImage, stored + size_t(k) * size, size);
    l->imaged.insert(first + k);
  }
  ok = ok && append(t, l, w);
  if (ok && w.size()) {
    l->end += w.size();
    l->unsynced = true;
  }
  ok = ok && (!l->unsynced || (l->file && ZEB_FILE().sync(l->file)));
  if (!ok) {
    ZEB_LOG("Failed to write the index log", nullptr, 0, -1, kZEB_LOG_DISK, t);
    return false;  // the caller flushes the records; a stop follows at the next failure
  }
  l->unsynced = false;
  l->namedAhead = false;
  d.clear();
  return true;
}

bool commit_log(ZEB_TABLE *t, ZEB_INDEX_LOG *l, u32 first, u32 count, const u8 *stored) {
  l->superseded.clear();  // their images are among the dirty slots'
  return commit_slots(t, l, l->dirty, first, count, stored);
}

// Before the record file is flushed with the log left on disk: when a slot was written again
// since its image, every slot written since the file's last flush gets its image as it now
// stands, flushed (a commit), so that a mount never writes an older image over the newer bytes
// that flush keeps, nor brings back part of the changes since the last commit. Without such a
// slot (a bulk change after a save, say) it waits for nothing.
bool settle_superseded(ZEB_TABLE *t, ZEB_INDEX_LOG *l) { return l->superseded.empty() || commit_log(t, l); }

}  // namespace

void zeb_ilog_records_flushed(ZEB_TABLE *t) {
  if (!t || !t->indexLog) return;
  t->indexLog->dirty.clear();
  t->indexLog->imaged.clear();
  t->indexLog->superseded.clear();
}

bool zeb_ilog_keeps_cut(ZEB_TABLE *t, u32 count) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || count < l->base) return false;
  // Past the file's new end, nothing is left to image.
  std::erase_if(l->dirty, [count](u32 n) { return n >= count; });
  std::erase_if(l->imaged, [count](u32 n) { return n >= count; });
  std::erase_if(l->superseded, [count](u32 n) { return n >= count; });
  return true;
}

bool zeb_ilog_before_save(ZEB_TABLE *t) {
  const bool was = zeb_ilog_on(t);
  if (!was) return false;
  // The log's last word on each slot is what the record file is about to hold for good: a
  // power cut before that flush ends then finds the same records in the log.
  _ZEB_DISK_WRITE_FREE_PENDING(t);
  if (!settle_superseded(t, t->indexLog)) {
    ZEB_LOG("Failed to flush the index log", nullptr, 0, -1, kZEB_LOG_DISK, t);
    zeb_ilog_stop(t);
    return true;
  }
  t->indexLog->on = false;
  t->indexLog->stale = true;
  // An index with nothing to write keeps its files, which stand as it does.
  bool removed = false;
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x))
    if (zeb_idx_unsaved(x)) removed = zeb_idx_forget_directory_unflushed(x) || removed;
  if (removed) ZEB_FILE().sync_folder(&t->folder);
  return true;
}

bool zeb_ilog_start(ZEB_TABLE *t) {
  if (!t || !writable(t) || !all_whole(t)) return false;
  ZEB_INDEX_LOG *l = state(t);
  if (!l) return false;
  l->on = false;
  ZEB_FILE().close(&l->file);
  u8 h[kHeaderSize];
  bytes::put_u32_be(h, kMagic);
  bytes::put_u32_be(h + 4, kVersion);
  bytes::put_u32_be(h + 8, t->desc.recordSize);
  bytes::put_u32_be(h + 12, t->recordCount);
  bytes::put_u32_be(h + 16, zeb_disk_free_list_entries(t));
  FT_SPEC spec;
  log_spec(t, &spec);
  if (!ZEB_FILE().replace(&spec, std::string_view(reinterpret_cast<const char *>(h), sizeof h))) return false;
  l->base = t->recordCount;
  l->named.clear();
  l->dirty.clear();
  l->imaged.clear();
  l->superseded.clear();
  l->stale = false;
  l->end = kHeaderSize;
  l->room = kHeaderSize;
  l->unsynced = false;
  l->namedAhead = false;
  l->on = true;
  return true;
}

namespace {

// Calls f(slot, kind, payload, length) for each sound entry after the header, in order, and
// answers where they end: an entry that fails its check, or names no slot it may, ends them.
template <typename F>
size_t walk(const std::vector<u8> &data, u32 version, u32 base, u32 size, F f) {
  bytes::Reader r(data);
  r.skip(header_size(version));
  size_t end = header_size(version);
  for (;;) {
    const size_t at = r.pos();
    const u32 n = r.u32_be();
    const u8 kind = r.u8_();
    const u32 length = r.u32_be();
    if (!r.ok() || !r.has(size_t(length) + 4)) break;
    const u8 *payload = data.data() + r.pos();
    r.skip(length);
    if (r.u32_be() != check_of(data.data() + at, kEntryFixed - 4 + length)) break;
    const bool sound = kind == kKindImage ? length == size : kind == kKindSuperseded ? length == 0 : n < base;
    if (kind > kKindSuperseded || !sound) break;
    f(n, kind, payload, length);
    end = r.pos();
  }
  return end;
}

// The index's entries of the records (key and record number, as the index holds them).
std::vector<u8> entries_of(const ZEB_INDEX *x, const std::vector<u8> &records, const std::vector<u32> &numbers,
                           u32 size) {
  std::vector<u8> out;
  out.reserve(numbers.size() * x->entrySize);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const u8 *rec = &records[i * size];
    if (!present(x, rec)) continue;
    out.insert(out.end(), rec + x->field.offset, rec + x->field.offset + x->field.size);
    u8 n[4];
    zeb_put_u32(n, numbers[i]);
    out.insert(out.end(), n, n + 4);
  }
  return out;
}

// The replay of one index kept aside for its blocks' first loads; false when it cannot be.
bool defer(ZEB_INDEX *x, const std::vector<u8> &old, const std::vector<u32> &oldNumbers,
           const std::vector<u8> &records, const std::vector<u32> &numbers, u32 size) {
  return zeb_idx_defer_changes(x, entries_of(x, old, oldNumbers, size), entries_of(x, records, numbers, size));
}

bool header_of(const std::vector<u8> &data, u32 *version, u32 *recordSize, u32 *base, u32 *listed = nullptr) {
  bytes::Reader r(data);
  const u32 magic = r.u32_be();
  *version = r.u32_be();
  *recordSize = r.u32_be();
  *base = r.u32_be();
  // Without the free list's length, every entry of the list is checked.
  const u32 entries = *version == kVersion ? r.u32_be() : 0;
  if (listed) *listed = entries;
  return r.ok() && magic == kMagic;
}

}  // namespace

void zeb_ilog_redo(ZEB_TABLE *t) {
  if (!t) return;
  FT_SPEC spec;
  log_spec(t, &spec);
  std::vector<u8> data;
  u32 version = 0, recordSize = 0, base = 0;
  if (!_ZEB_DISK_READ_ALL(&spec, u64(1) << 32, &data) || !header_of(data, &version, &recordSize, &base) ||
      !replayable(version) || recordSize != t->desc.recordSize)
    return;  // the replay says why
  ZEB_INDEX_LOG *l = state(t);
  if (!l) return;
  // The last image of each slot, the log's own bytes (kept until the replay).
  std::map<u32, const u8 *> images;
  walk(data, version, base, recordSize, [&](u32 n, u8 kind, const u8 *payload, u32) {
    if (kind == kKindImage) images[n] = payload;
    if (kind == kKindSuperseded) images.erase(n);
  });
  if (writable(t) && !images.empty() && !zeb_disk_redo_slots(t, images)) {
    ZEB_LOG("Index log not replayed", nullptr, 0, -1, kZEB_LOG_DISK, t);
    return;  // a log not read at the replay rebuilds the indexes
  }
  l->mounted = std::move(data);
}

s32 zeb_ilog_mount(ZEB_TABLE *t, std::vector<u32> *slots, u32 *listed) {
  slots->clear();
  *listed = 0;
  if (!t) return 0;
  FT_SPEC spec;
  log_spec(t, &spec);
  std::vector<u8> data;
  if (t->indexLog && !t->indexLog->mounted.empty()) {
    data = std::move(t->indexLog->mounted);
    t->indexLog->mounted.clear();
  } else if (!_ZEB_DISK_READ_ALL(&spec, u64(1) << 32, &data)) {
    return FT_FILE_EXISTS(&spec) ? -1 : 0;
  }
  u32 version = 0, recordSize = 0, base = 0;
  const bool known = header_of(data, &version, &recordSize, &base, listed);
  if (!known || recordSize != t->desc.recordSize) {
    ZEB_LOG("Index log unreadable", nullptr, 0, -1, kZEB_LOG_DISK, t);
    return -1;
  }
  // A log of the first version holds no records (its commits flushed the record file): what
  // it names is rebuilt from the file.
  if (!replayable(version)) {
    ZEB_LOG("Index log of another version, indexes rebuilt", nullptr, version, -1, kZEB_LOG_DISK, t);
    return -1;
  }
  ZEB_INDEX_LOG *l = state(t);
  if (!l) return -1;
  l->base = base;
  l->named.clear();
  l->unsynced = false;
  l->namedAhead = false;
  // On while it is replayed: the changes it makes keep the directories it applies to.
  l->on = writable(t);
  // The slots' keys at the checkpoint, as records of the stored layout per index, to leave the
  // indexes that came whole from their files.
  const u32 size = t->desc.recordSize;
  struct Gone {
    ZEB_INDEX *index;
    std::vector<u8> records;
    std::vector<u32> numbers;
  };
  std::vector<Gone> gone;
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) gone.push_back({x, {}, {}});
  // The last image of each slot, as the redo wrote it back: the slot's record without a read.
  std::map<u32, const u8 *> images;
  const size_t end = walk(data, version, base, size, [&](u32 n, u8 kind, const u8 *keys, u32 length) {
    if (kind == kKindImage) images[n] = keys;
    if (kind == kKindSuperseded) images.erase(n);
    if (kind != kKindKeys) return;
    if (!is_named(l, n)) slots->push_back(n);
    name(l, n);
    bytes::Reader k(keys, length);
    while (k.ok() && !k.at_end()) {
      const u32 id = k.u32_be();
      const bool has = k.u8_() != 0;
      auto g = std::find_if(gone.begin(), gone.end(), [id](const Gone &e) { return e.index->field.id == id; });
      if (g == gone.end()) break;  // an index the table no longer has: its key size is unknown
      if (!has) continue;
      const ZEB_FIELD &f = g->index->field;
      if (!k.has(f.size)) break;
      g->records.resize(g->records.size() + size, 0);
      u8 *rec = &g->records[g->records.size() - size];
      k.bytes(rec + f.offset, f.size);
      rec[f.offset + f.size] = kZEB_VALUE_SET;
      g->numbers.push_back(n);
    }
  });
  l->end = end;
  l->room = data.size();
  // The records the file holds now go in where they are missing, with the ones appended since:
  // from their images where the log has them (a read-only base did not write them back).
  for (u32 n = base; n < t->recordCount; ++n) slots->push_back(n);
  const bool redone = writable(t);
  const auto image_of = [&](u32 n) -> const u8 * {
    const auto i = redone ? images.find(n) : images.end();
    return i == images.end() ? nullptr : i->second;
  };
  std::vector<u8> live_records;
  std::vector<u32> numbers;
  std::vector<u8> rec(size);
  for (u32 n : *slots)
    if (n < t->recordCount && !image_of(n)) _ZEB_DISK_WILL_NEED_RECORDS(t, n, 1);
  for (u32 n : *slots) {
    if (n >= t->recordCount) continue;
    if (const u8 *image = image_of(n)) {
      std::memcpy(rec.data(), image, size);
      zeb_disk_decode_record(t, rec.data());
    } else if (!_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, rec.data())) {
      continue;
    }
    if (!live(rec.data())) continue;
    live_records.insert(live_records.end(), rec.begin(), rec.end());
    numbers.push_back(n);
  }
  std::vector<u8> changed(numbers.size(), 0);
  for (Gone &g : gone) {
    ZEB_INDEX *x = g.index;
    if (!x->loaded || x->damaged) continue;
    // While the log is on, each block takes its share when it is first loaded.
    if (l->on && defer(x, g.records, g.numbers, live_records, numbers, size)) continue;
    // Each index's blocks are asked for together first: their reads overlap.
    if (!g.numbers.empty()) {
      _ZEB_IDX_WILL_NEED(x, g.records.data(), g.numbers.size(), size);
      for (size_t i = 0; i < g.numbers.size(); ++i) _ZEB_IDX_DELETE(x, &g.records[i * size], g.numbers[i], true);
    }
    if (numbers.empty()) continue;
    _ZEB_IDX_WILL_NEED(x, live_records.data(), numbers.size(), size);
    for (size_t i = 0; i < numbers.size(); ++i) {
      u8 *one = &live_records[i * size];
      u32 block = 0, position = 0;
      // Also a slot past the checkpoint's count may be there: a log whose fresh start did not
      // reach the disk names the slots since an older save.
      if (!present(x, one) || _ZEB_IDX_FIND_WITH_RECORD(x, one, numbers[i], &block, &position)) continue;
      if (_ZEB_IDX_INSERT(x, one, numbers[i], true) == 2) changed[i] = 1;
    }
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    u32 at = numbers[i];
    if (changed[i] && writable(t)) _ZEB_DISK_SAVE_RECORD(t, &live_records[i * size], &at, false);
  }
  // A torn last entry goes, so that the next ones follow the sound ones (the zeros made ahead
  // of the entries stay).
  if (l->on && std::any_of(data.begin() + std::ptrdiff_t(end), data.end(), [](u8 b) { return b != 0; })) {
    const bool cut = open_log(t, l) && ZEB_FILE().set_eof(l->file, end) && ZEB_FILE().sync(l->file);
    l->room = end;
    if (!cut) zeb_ilog_stop(t);
  }
  return 1;
}

void zeb_ilog_dispose(ZEB_TABLE *t) {
  if (!t || !t->indexLog) return;
  ZEB_FILE().close(&t->indexLog->file);
  delete t->indexLog;
  t->indexLog = nullptr;
}

void zeb_ilog_close(ZEB_TABLE *t) {
  if (t && t->indexLog) ZEB_FILE().close(&t->indexLog->file);
}
