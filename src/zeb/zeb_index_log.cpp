// The index log of a table: written ahead of the record file, replayed by a mount.
#include "zeb_index_log.h"

#include <algorithm>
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
  u32 base = 0;            // the record count at the checkpoint
  u64 end = 0;             // where the next entry goes
  std::vector<u8> named;   // 1 for each slot below base named since the checkpoint
};

namespace {

constexpr u32 kMagic = FOURCC("ZIXL");
constexpr u32 kVersion = 1;
constexpr u32 kHeaderSize = 16;
constexpr u32 kEntryFixed = 4 + 2 + 4;  // slot, length, check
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

// One entry: the slot and its record's keys as the indexes hold them (none for a free slot).
void put_entry(bytes::Writer &w, ZEB_TABLE *t, u32 n, const u8 *rec) {
  const size_t start = w.size();
  w.u32_be(n);
  bytes::Writer keys;
  if (rec && live(rec))
    for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) {
      keys.u32_be(x->field.id);
      const bool has = present(x, rec);
      keys.u8_(has ? 1 : 0);
      if (has) keys.bytes(rec + x->field.offset, x->field.size);
    }
  w.u16_be(u16(keys.size()));
  w.bytes(keys.data().data(), keys.size());
  w.u32_be(check_of(w.data().data() + start, w.size() - start));
}

ZEB_INDEX_LOG *state(ZEB_TABLE *t) {
  if (!t->indexLog) t->indexLog = new (std::nothrow) ZEB_INDEX_LOG;
  return t->indexLog;
}

bool open_log(ZEB_TABLE *t, ZEB_INDEX_LOG *l) {
  if (l->file) return true;
  FT_SPEC spec;
  log_spec(t, &spec);
  return ZEB_FILE().open(&spec, true, &l->file);
}

}  // namespace

bool zeb_ilog_on(const ZEB_TABLE *t) { return t && t->indexLog && t->indexLog->on; }

void zeb_ilog_stop(ZEB_TABLE *t) {
  if (!t) return;
  if (t->indexLog) t->indexLog->on = false;
  bool removed = false;
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) removed = zeb_idx_forget_directory_unflushed(x) || removed;
  if (removed) ZEB_FILE().sync_folder(&t->folder);
}

void zeb_ilog_before_slots(ZEB_TABLE *t, u32 first, u32 count) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || first >= l->base || count == 0) return;
  const u32 last = u32(std::min<u64>(u64(first) + count, l->base));
  const u32 size = t->desc.recordSize;
  const u32 perRun = std::max<u32>(1, kRunBytes / size);
  bytes::Writer w;
  std::vector<u8> run;
  bool ok = true;
  for (u32 from = first; ok && from < last;) {
    while (from < last && l->named[from]) ++from;
    if (from >= last) break;
    u32 to = from;
    while (to < last && !l->named[to] && to - from < perRun) ++to;
    run.assign(size_t(to - from) * size, 0);
    ok = zeb_disk_file_records(t, from, to - from, run.data());
    for (u32 n = from; ok && n < to; ++n) {
      put_entry(w, t, n, &run[size_t(n - from) * size]);
      l->named[n] = 1;
    }
    from = to;
  }
  ok = ok && (w.size() == 0 || (open_log(t, l) && ZEB_FILE().write(l->file, l->end, u32(w.size()), w.data().data())));
  if (!ok) {
    // Without its entries the log no longer covers the file: the indexes on disk go instead.
    ZEB_LOG("Failed to write the index log", nullptr, first, -1, kZEB_LOG_DISK, t);
    zeb_ilog_stop(t);
    return;
  }
  if (w.size()) {
    l->end += w.size();
    l->unsynced = true;
  }
}

void zeb_ilog_sync(ZEB_TABLE *t) {
  ZEB_INDEX_LOG *l = t ? t->indexLog : nullptr;
  if (!l || !l->on || !l->unsynced) return;
  if (!l->file || !ZEB_FILE().sync(l->file)) {
    ZEB_LOG("Failed to flush the index log", nullptr, 0, -1, kZEB_LOG_DISK, t);
    zeb_ilog_stop(t);
    return;
  }
  l->unsynced = false;
}

bool zeb_ilog_before_save(ZEB_TABLE *t) {
  const bool was = zeb_ilog_on(t);
  if (!was) return false;
  t->indexLog->on = false;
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
  FT_SPEC spec;
  log_spec(t, &spec);
  if (!ZEB_FILE().replace(&spec, std::string_view(reinterpret_cast<const char *>(h), sizeof h))) return false;
  l->base = t->recordCount;
  l->named.assign(l->base, 0);
  l->end = kHeaderSize;
  l->unsynced = false;
  l->on = true;
  return true;
}

s32 zeb_ilog_mount(ZEB_TABLE *t, std::vector<u32> *slots) {
  slots->clear();
  if (!t) return 0;
  FT_SPEC spec;
  log_spec(t, &spec);
  std::vector<u8> data;
  if (!_ZEB_DISK_READ_ALL(&spec, u64(1) << 32, &data)) return FT_FILE_EXISTS(&spec) ? -1 : 0;
  bytes::Reader r(data);
  const u32 magic = r.u32_be(), version = r.u32_be(), recordSize = r.u32_be(), base = r.u32_be();
  if (!r.ok() || magic != kMagic || version != kVersion || recordSize != t->desc.recordSize) {
    ZEB_LOG("Index log unreadable", nullptr, 0, -1, kZEB_LOG_DISK, t);
    return -1;
  }
  ZEB_INDEX_LOG *l = state(t);
  if (!l) return -1;
  l->base = base;
  l->named.assign(base, 0);
  l->unsynced = false;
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
  size_t end = kHeaderSize;
  for (;;) {
    const size_t at = r.pos();
    const u32 n = r.u32_be();
    const u16 length = r.u16_be();
    if (!r.ok() || !r.has(size_t(length) + 4)) break;
    const u8 *keys = data.data() + r.pos();
    r.skip(length);
    if (r.u32_be() != check_of(data.data() + at, kEntryFixed - 4 + length) || n >= base) break;
    end = r.pos();
    if (!l->named[n]) slots->push_back(n);
    l->named[n] = 1;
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
  }
  l->end = end;
  // Each index's blocks are asked for together first: their reads overlap.
  for (Gone &g : gone) {
    ZEB_INDEX *x = g.index;
    if (!x->loaded || x->damaged || g.numbers.empty()) continue;
    _ZEB_IDX_WILL_NEED(x, g.records.data(), g.numbers.size(), size);
    for (size_t i = 0; i < g.numbers.size(); ++i) _ZEB_IDX_DELETE(x, &g.records[i * size], g.numbers[i], true);
  }
  // The records the file holds now go in where they are missing, with the ones appended since.
  for (u32 n = base; n < t->recordCount; ++n) slots->push_back(n);
  std::vector<u8> live_records;
  std::vector<u32> numbers;
  std::vector<u8> rec(size);
  for (u32 n : *slots) {
    if (n >= t->recordCount || !_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, rec.data()) || !live(rec.data())) continue;
    live_records.insert(live_records.end(), rec.begin(), rec.end());
    numbers.push_back(n);
  }
  std::vector<u8> changed(numbers.size(), 0);
  for (ZEB_INDEX *x = t->indexes; x; x = next_index(x)) {
    if (!x->loaded || x->damaged || numbers.empty()) continue;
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
  // A torn last entry goes, so that the next ones follow the sound ones.
  if (l->on && end < data.size()) {
    const bool cut = open_log(t, l) && ZEB_FILE().set_eof(l->file, end) && ZEB_FILE().sync(l->file);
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
