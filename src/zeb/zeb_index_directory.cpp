// Indexes: the directory file, its copies of the blocks' last entries, its save and its reader.
#include "zeb_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "qx_date.h"
#include "qx_files_io.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "zeb_common.h"
#include "zeb_disk.h"
#include "zeb_file.h"
#include "zeb_query.h"
#include "zeb_search.h"
#include "zeb_swixel.h"
#include "zeb_index_blocks.h"
#include "zeb_index_log.h"
#include "zeb_index_check.h"
#include "zeb_index_directory.h"
#include "zeb_index_search.h"

using namespace zeb_idx;

// A large directory's block records as they are read.
struct ZEB_INDEX_DIR_READER {
  FT_FILEREF *file = nullptr;  // the directory as mounted, open until every stretch is read
  u32 total = 0;               // entries, as the index record counts them
  u64 sum = 0;                 // as the stretches read count them
  u64 dataEnd = 0;             // the data file's length at the mount
  u32 unread = 0;              // stretches not read yet
  bool asked = false;          // the first steps of a search asked for
  std::unique_ptr<u8[]> records;  // every block record, each stretch once read (not cleared:
                                 // at 10^7 names, 2.3 MB a mount would write)
  std::vector<u8> done;        // per stretch: read and checked
  std::vector<u8> seen;        // the block numbers met (they lie between 1 and the count + 1)
};

namespace {

// The head of a directory file: its index record's geometry and the length of its block list.
struct Head {
  u32 epb = 0, entrySize = 0, total = 0, count = 0;
};

// The head of a directory file of fileSize bytes, from `data` (at least the head's bytes).
bool parse_head(const u8 *data, u64 size, u64 fileSize, Head *out, const char **why) {
  auto refuse = [why](const char *reason) {
    if (why) *why = reason;
    return false;
  };
  bytes::Reader r(data, size_t(size));
  const u8 *h = r.take(kZEB_FILE_HEADER_SIZE);
  if (!h) return refuse("the file is too short for its header");
  ZEB_FILE_HEADER header;
  _ZEB_DISK_HEADER_DECODE(h, &header);
  if (!(header.flags & kZEB_HEADER_INDEX_DIR)) return refuse("not an index directory");
  const u8 *t = r.take(kFT_TAG_SIZE);
  FT_TAG tag{};
  if (t) FT_TAG_DECODE(t, &tag);
  if (!t || tag.tag != kZEB_TAG_INDEX || tag.itemSize != kZEB_INDEX_RECORD_SIZE || tag.itemCount != 1)
    return refuse("no index record");
  const u8 *rec = r.take(kZEB_INDEX_RECORD_SIZE);
  if (!rec) return refuse("the index record is cut short");
  out->entrySize = bytes::get_u32_be(rec + 84);
  out->epb = bytes::get_u32_be(rec + 96);
  out->total = bytes::get_u32_be(rec + 676);
  t = r.take(kFT_TAG_SIZE);
  if (t) FT_TAG_DECODE(t, &tag);
  if (!t || tag.tag != kZEB_TAG_BLOCKS || tag.itemSize != kZEB_INDEX_BLOCK_SIZE || tag.itemCount == 0)
    return refuse("no block list");
  if (out->epb < kZEB_INDEX_MIN_ENTRIES || out->entrySize <= 4) return refuse("bad block geometry");
  if (u64(tag.itemCount) * kZEB_INDEX_BLOCK_SIZE != fileSize - kRecordsAt) return refuse("the block list is cut short");
  out->count = tag.itemCount;
  return true;
}

// One block record; `seen` marks the numbers met before. Null when it is sound, else why not.
const char *check_record(const u8 *b, const Head &h, std::vector<u8> *seen, ZEB_INDEX_DIR_BLOCK *d) {
  *d = {.number = bytes::get_u32_be(b), .count = bytes::get_u32_be(b + 12)};
  if (b[4]) return "a block was saved dirty";
  if (d->count > h.epb) return "a block holds more entries than a block can";
  if (d->number == 0 || d->number > h.count + 1 || (*seen)[d->number]++) return "a block number is out of range or repeated";
  if (d->count == 0 && h.count > 1) return "an empty block among others";
  return nullptr;
}

}  // namespace

namespace zeb_idx {

// ---- the directory's copies of the last entries ------------------------------------------

bool text_key(const ZEB_INDEX *x) {
  switch (x->field.type) {
    case kZEB_TYPE_STR15:
    case kZEB_TYPE_STR31:
    case kZEB_TYPE_STR63:
    case kZEB_TYPE_STR255:
    case kZEB_TYPE_PASSWORD:
      return true;
    default:
      return false;
  }
}

// A key cut as its copy is: the bytes past the copy cleared, a text's length cut to the
// characters kept, so that where the two differ within them the whole values differ so too.
void cut_key(const ZEB_INDEX *x, u8 *key) {
  const u32 keep = copy_size(x), size = key_size(x);
  if (keep >= size) return;
  std::memset(key + keep, 0, size - keep);
  if (text_key(x)) key[0] = u8(std::min<u32>(key[0], keep - 1));
}

// Block i's copy as its directory record stored it, or null.
const u8 *kept_copy(const ZEB_INDEX *x, u32 i) {
  if (const Block *b = x->blocks[i]) return b->hinted ? b->last + x->entrySize : nullptr;
  if (!x->storedRecords) return nullptr;
  read_stored(x, i);
  const u8 *record = x->storedRecords + size_t(i) * kZEB_INDEX_BLOCK_SIZE;
  return record[kCopyLengthAt] == copy_size(x) ? record + kCopyAt : nullptr;
}

// What block i's directory record is to keep of its last entry (copy size bytes in `out`,
// which takes an entry); false when nothing is known of it.
bool copy_to_store(const ZEB_INDEX *x, u32 i, u8 *out) {
  const Block *b = x->blocks[i];
  if (b && has_last(b)) {
    std::memcpy(out, b->last, x->entrySize);
    swap_entries(x, out, 1, kZEB_SWIXEL_TO_BIG);
    return true;
  }
  const u8 *kept = kept_copy(x, i);
  if (kept) std::memcpy(out, kept, copy_size(x));
  return kept != nullptr;
}

// Block i's last entry as far as it is known without a read, in `out` (an entry): the entry
// itself, or its copy (*whole when the copy is the whole entry). False when neither is there.
bool guide_of(ZEB_INDEX *x, u32 i, u8 *out, bool *whole) {
  const Block *b = x->blocks[i];
  if (b && has_last(b)) {
    std::memcpy(out, b->last, x->entrySize);
    *whole = true;
    return true;
  }
  const u8 *kept = kept_copy(x, i);
  if (!kept) return false;
  const u32 size = copy_size(x);
  std::memcpy(out, kept, size);
  std::memset(out + size, 0, x->entrySize - size);
  swap_entries(x, out, 1, kZEB_SWIXEL_TO_HOST);
  *whole = size == x->entrySize;
  if (!*whole) cut_key(x, out);
  return true;
}

// Where the last entries known without a read place the pair among blocks lo..hi - 1: in
// [*from, *to] (hi: past them all). A copy cut short places it only where the key differs
// from it within the bytes kept. False when a block on the way has neither.
bool guided_range(ZEB_INDEX *x, const u8 *key, u32 n, u32 lo, u32 hi, u32 *from, u32 *to) {
  u8 guide[kMaxGuidedEntry], cut[kMaxGuidedEntry];
  if (x->entrySize > kMaxGuidedEntry) return false;
  // Texts ordered by their length first: a cut length says nothing of the whole.
  if (copy_size(x) < x->entrySize && order_op(x) == kZEB_QOP_SORT_LENGTH_FIRST) return false;
  std::memcpy(cut, key, key_size(x));
  cut_key(x, cut);
  // 1: the pair is above block i's last entry; -1: it is not; 0: a copy cut short cannot tell.
  s32 side = 0;
  auto place = [&](u32 i) {
    bool whole = false;
    if (!guide_of(x, i, guide, &whole)) return false;
    if (whole) {
      side = cmp_pair(x, key, n, guide) > 0 ? 1 : -1;
    } else {
      const s32 c = cmp_keys(x, cut, guide, order_op(x));
      side = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return true;
  };
  // The first block from `a` whose side is below `least`, in *out. With `near`, the blocks
  // from `a` are tried at steps that double first: the end of a run of copies the key matches
  // lies mostly at `a` or just past it, and a bisection over all the blocks past `a` would read
  // a large directory's records far away.
  auto first_below = [&](u32 a, s32 least, u32 *out, bool near) {
    u32 b = hi;
    for (u64 step = 1; near && a < b; step *= 2) {
      const u32 probe = u32(std::min<u64>(b, a + step) - 1);
      if (!place(probe)) return false;
      if (side < least) {
        b = probe;
        break;
      }
      a = probe + 1;
    }
    while (a < b) {
      const u32 mid = (a + b) / 2;
      if (!place(mid)) return false;
      if (side >= least) a = mid + 1;
      else b = mid;
    }
    *out = a;
    return true;
  };
  return first_below(lo, 1, from, false) && first_below(*from, 0, to, true);
}

// `copy`: copy size bytes of the block's last entry, or null.
void put_block_record(bytes::Writer &w, const ZEB_INDEX_DIR_BLOCK &b, const u8 *copy, u32 copySize) {
  w.u32_be(b.number);
  w.u8_(0);   // dirty
  w.zeros(2);  // may unload, pinned
  w.u8_(copy ? u8(copySize) : 0);
  w.zeros(4);  // entries
  w.u32_be(b.count);
  if (copy) w.bytes(copy, copySize);
  w.zeros(kCopyRoom - (copy ? copySize : 0));
}

// Removed blocks leave slots past the highest block in use (it takes a removed block's slot):
// they are cut off, and so is the rest of that block's own slot, so an index shrinks with its
// table. Only whole unused slots call for a cut: cutting at every save whose highest block
// lost a few entries would cost a truncation each time. An index without entries keeps its
// file as it is.
bool cut_unused_slots(ZEB_INDEX *x, bool *cut) {
  u32 high = 0;
  const u64 end = used_end(x, &high);
  if (end == 0 || !open_data(x)) return end == 0;
  if (ZEB_FILE().eof(x->dataFile) <= slot_of(x, high + 1)) return true;
  if (ZEB_FILE().set_eof(x->dataFile, end)) {
    *cut = true;
    return true;
  }
  ZEB_LOG("Failed to write the index", nullptr, high, -1, kZEB_LOG_INDEX, x);
  return false;
}

// Room for a directory of n blocks as read, each slot's block left unmade; the slots are taken
// at once.
bool make_room(ZEB_INDEX *x, u32 n) {
  const u32 room = (n + kDirectoryStep - 1) / kDirectoryStep * kDirectoryStep;
  x->blocks = static_cast<Block **>(MEM_NEW_PTR(room * u32(sizeof(Block *)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  x->stored = static_cast<ZEB_INDEX_DIR_BLOCK *>(MEM_NEW_PTR(n * u32(sizeof(ZEB_INDEX_DIR_BLOCK)), kMEM_FLAG_ALLOC));
  if (!x->blocks || !x->stored) {
    ZEB_LOG_NO_MEMORY(room * u32(sizeof(Block *)) + n * u32(sizeof(ZEB_INDEX_DIR_BLOCK)));
    MEM_DISPOSE_PTR(&x->blocks);
    MEM_DISPOSE_PTR(&x->stored);
    return false;
  }
  x->blockCount = n;
  return true;
}

bool keep_stored(ZEB_INDEX *x, const std::vector<ZEB_INDEX_DIR_BLOCK> &dir) {
  if (!make_room(x, u32(dir.size()))) return false;
  for (u32 i = 0; i < x->blockCount; ++i) {
    x->stored[i] = dir[i];
    x->entryCount += dir[i].count;
  }
  return true;
}

// ---- a large directory, read a stretch at a time ------------------------------------------

namespace {

u32 stretches(u32 count) { return (count + kStretchRecords - 1) / kStretchRecords; }

// A stretch that does not check (or cannot be read): its blocks stand empty, and the index
// answers nothing until it is rebuilt from the records, as for a block out of order.
void stretch_damaged(ZEB_INDEX *x, u32 first, u32 n, const char *why) {
  ZEB_LOG("Index file corrupt", why, first, -1, kZEB_LOG_INDEX, x);
  ZEB_INDEX_DIR_READER *r = x->reader;
  auto empty = [&](u32 from, u32 count) {
    std::memset(r->records.get() + size_t(from) * kZEB_INDEX_BLOCK_SIZE, 0, size_t(count) * kZEB_INDEX_BLOCK_SIZE);
    for (u32 k = from; k < from + count; ++k) x->stored[k] = {0, 0};
  };
  empty(first, n);
  // The rest is not read: the index is to be rebuilt. The file is closed, so that it can go.
  for (u32 s = 0; s < r->done.size(); ++s)
    if (!r->done[s]) {
      r->done[s] = 1;
      --r->unread;
      empty(s * kStretchRecords, std::min(kStretchRecords, x->blockCount - s * kStretchRecords));
    }
  ZEB_FILE().close(&r->file);
  x->damaged = 1;
  _ZEB_IDX_FORGET_DIRECTORY(x);
  x->loaded = 0;
}

// Stretch s, its bytes read: each record checked, its block placed within the data file; once
// the last stretch is in, the whole.
void check_stretch(ZEB_INDEX *x, u32 s) {
  ZEB_INDEX_DIR_READER *r = x->reader;
  const Head h{.epb = x->entriesPerBlock, .entrySize = x->entrySize, .total = r->total, .count = x->blockCount};
  const u32 first = s * kStretchRecords, n = std::min(kStretchRecords, x->blockCount - first);
  const u8 *b = r->records.get() + size_t(first) * kZEB_INDEX_BLOCK_SIZE;
  const char *why = nullptr;
  u64 sum = 0;
  for (u32 k = 0; k < n && !why; ++k, b += kZEB_INDEX_BLOCK_SIZE) {
    ZEB_INDEX_DIR_BLOCK &d = x->stored[first + k];
    why = check_record(b, h, &r->seen, &d);
    if (!why && d.count && slot_of(x, d.number) + u64(d.count) * x->entrySize > r->dataEnd)
      why = "a block lies outside the data file";
    sum += d.count;
  }
  r->done[s] = 1;
  --r->unread;
  if (why) {
    stretch_damaged(x, first, n, why);
  } else {
    r->sum += sum;
    if (r->unread == 0 && r->sum != r->total) stretch_damaged(x, first, n, "the entry count does not add up");
  }
  if (r->unread == 0) ZEB_FILE().close(&r->file);
}

// Stretches from..to - 1 (those not read yet among them) in one read.
void read_stretches(ZEB_INDEX *x, u32 from, u32 to) {
  ZEB_INDEX_DIR_READER *r = x->reader;
  const u32 first = from * kStretchRecords, end = std::min(to * kStretchRecords, x->blockCount);
  const u32 bytes = (end - first) * kZEB_INDEX_BLOCK_SIZE;
  if (!ZEB_FILE().read(r->file, kRecordsAt + u64(first) * kZEB_INDEX_BLOCK_SIZE, bytes,
                       r->records.get() + size_t(first) * kZEB_INDEX_BLOCK_SIZE)) {
    for (u32 s = from; s < to; ++s)
      if (!r->done[s]) {
        r->done[s] = 1;
        --r->unread;
        stretch_damaged(x, s * kStretchRecords, std::min(kStretchRecords, x->blockCount - s * kStretchRecords),
                        "the directory cannot be read");
      }
    if (r->unread == 0) ZEB_FILE().close(&r->file);
    return;
  }
  for (u32 s = from; s < to; ++s)
    if (!r->done[s]) check_stretch(x, s);
}

// A cold search halves the blocks a stretch at a time, each read waiting for the one before.
// The stretches its first steps reach, whichever way each goes, are asked for together at the
// first read, so the disk serves them at once. Advice only.
constexpr u32 kAskedLevels = 3;

void ask_first_steps(ZEB_INDEX *x, u32 lo, u32 hi, u32 levels) {
  if (levels == 0 || lo >= hi) return;
  const u32 mid = (lo + hi) / 2, s = mid / kStretchRecords;
  if (!x->reader->done[s])
    ZEB_FILE().will_need(x->reader->file, kRecordsAt + u64(s) * kStretchRecords * kZEB_INDEX_BLOCK_SIZE,
                         u64(kStretchRecords) * kZEB_INDEX_BLOCK_SIZE);
  ask_first_steps(x, lo, mid, levels - 1);
  ask_first_steps(x, mid + 1, hi, levels - 1);
}

// The head of a large directory; its block records are read as they are needed.
bool load_head(ZEB_INDEX *x, const FT_SPEC *spec) {
  FT_FILEREF *file = nullptr;
  if (!ZEB_FILE().open(spec, false, &file)) return false;
  const u64 size = ZEB_FILE().eof(file);
  u8 head[kRecordsAt];
  Head h;
  const char *why = nullptr;
  const bool read = size >= kRecordsAt && ZEB_FILE().read(file, 0, u32(kRecordsAt), head);
  if (!read || !parse_head(head, kRecordsAt, size, &h, &why)) {
    ZEB_LOG("Index file corrupt", read ? why : "the file is too short for its header", 0, -1, kZEB_LOG_INDEX, x);
    ZEB_FILE().close(&file);
    return false;
  }
  if (h.epb != x->entriesPerBlock || h.entrySize != x->entrySize) {  // another block size: rebuild
    ZEB_FILE().close(&file);
    return false;
  }
  free_blocks(x);
  auto *r = new (std::nothrow) ZEB_INDEX_DIR_READER;
  if (!r || !make_room(x, h.count)) {
    delete r;
    ZEB_FILE().close(&file);
    return false;
  }
  r->file = file;
  r->total = h.total;
  r->unread = stretches(h.count);
  r->records.reset(new (std::nothrow) u8[size_t(h.count) * kZEB_INDEX_BLOCK_SIZE]);
  if (!r->records) {
    ZEB_LOG_NO_MEMORY(h.count * kZEB_INDEX_BLOCK_SIZE);
    x->reader = nullptr;
    delete r;
    ZEB_FILE().close(&file);
    return false;
  }
  r->done.assign(r->unread, 0);
  r->seen.assign(size_t(h.count) + 2, 0);
  x->reader = r;
  x->storedRecords = r->records.get();
  x->entryCount = h.total;
  // The blocks are placed within the data file as their stretches are read.
  if (!open_data(x)) return false;
  r->dataEnd = ZEB_FILE().eof(x->dataFile);
  if (r->dataEnd <= kReadAheadBytes) x->readAheadDue = 1;
  done_with_data(x);
  return true;
}

}  // namespace

void read_stored(const ZEB_INDEX *cx, u32 i) {
  // Read on first use: to the index's users the directory is all there.
  auto *x = const_cast<ZEB_INDEX *>(cx);
  ZEB_INDEX_DIR_READER *r = x->reader;
  if (!r || r->unread == 0 || r->done[i / kStretchRecords]) return;
  if (!r->asked) {
    r->asked = true;
    if (r->done.size() > 2 * kAskedLevels) ask_first_steps(x, 0, x->blockCount, kAskedLevels);
  }
  read_stretches(x, i / kStretchRecords, i / kStretchRecords + 1);
}

bool stored_read(const ZEB_INDEX *x, u32 i) {
  return !x->reader || x->blocks[i] || x->reader->done[i / kStretchRecords];
}

u64 unread_entries(const ZEB_INDEX *x) {
  const ZEB_INDEX_DIR_READER *r = x->reader;
  return r && r->total > r->sum ? r->total - r->sum : 0;
}

bool read_all_stored(ZEB_INDEX *x) {
  ZEB_INDEX_DIR_READER *r = x->reader;
  if (!r || r->unread == 0) return !x->damaged;
  u32 from = 0, to = u32(r->done.size());
  while (r->done[from]) ++from;
  while (r->done[to - 1]) --to;
  read_stretches(x, from, to);
  return !x->damaged;
}

void drop_reader(ZEB_INDEX *x) {
  if (!x->reader) return;
  ZEB_FILE().close(&x->reader->file);
  delete x->reader;
  x->reader = nullptr;
}

bool load_files(ZEB_INDEX *x) {
  FT_SPEC spec;
  _ZEB_IDX_MAKE_NAME(x, 0, &spec);
  u64 size = 0;
  if (zeb_file_size(&spec, &size) && size > kIndexDirectoryWholeBytes)
    return load_head(x, &spec);
  std::vector<u8> data;
  if (!_ZEB_DISK_READ_ALL(&spec, u64(1) << 31, &data)) return false;
  u32 epb = 0, entrySize = 0;
  std::vector<ZEB_INDEX_DIR_BLOCK> dir;
  const char *why = nullptr;
  const u8 *records = nullptr;
  if (!_ZEB_IDX_PARSE_DIRECTORY(data.data(), data.size(), &epb, &entrySize, &dir, &records, &why)) {
    ZEB_LOG("Index file corrupt", why, 0, -1, kZEB_LOG_INDEX, x);
    return false;
  }
  if (epb != x->entriesPerBlock || entrySize != x->entrySize) return false;  // another block size: rebuild
  free_blocks(x);
  if (!dir.empty() && !keep_stored(x, dir)) return false;
  // Kept with the block list for the copies of the last entries; moved, so `records` holds.
  x->storedFile = new (std::nothrow) std::vector<u8>(std::move(data));
  if (x->storedFile) x->storedRecords = records;
  if (!check_data_file(x)) return false;
  return true;
}

}  // namespace zeb_idx

namespace {

bool saved_whole(const ZEB_INDEX *x) { return x && x->table && !x->memoryOnly && writable(x) && !x->damaged; }

// Whether the directory on disk is to be written anew. While the free list is being listed
// anew, a whole index on disk would spare the next mount the check that lists what a crash
// left out.
bool directory_due(const ZEB_INDEX *x) { return (x->directoryDirty || !x->loaded) && !x->table->freeListRelisting; }

// Writes the dirty blocks, and cuts the unused slots off when the directory is to be written;
// *flush: the data file now to be flushed.
bool write_blocks(ZEB_INDEX *x, bool *flush) {
  bool ok = true, wrote = false;
  for (u32 i = 0; ok && i < x->blockCount; ++i) {
    Block *b = x->blocks[i];
    if (!b) continue;  // not made, so unchanged
    wrote = wrote || (b->dirty && b->count);
    ok = save_block(x, b);
  }
  if (ok && directory_due(x)) ok = cut_unused_slots(x, &wrote);
  *flush = ok && wrote && open_data(x);
  return ok && (!wrote || *flush);
}

// Once the records and the blocks are flushed: the directories due, replaced together and
// flushed (one wait), so that a mount after a power cut finds them; the data files closed.
bool write_directories(ZEB_INDEX *const *xs, size_t count) {
  std::vector<ZEB_INDEX *> due;
  std::vector<FT_SPEC> specs;
  std::vector<std::vector<u8>> bytes;
  for (size_t i = 0; i < count; ++i) {
    if (!directory_due(xs[i])) continue;
    due.push_back(xs[i]);
    specs.emplace_back();
    _ZEB_IDX_MAKE_NAME(xs[i], 0, &specs.back());
    bytes.push_back(_ZEB_IDX_BUILD_DIRECTORY(xs[i]));
  }
  std::vector<std::string_view> views;
  for (const std::vector<u8> &d : bytes) views.emplace_back(reinterpret_cast<const char *>(d.data()), d.size());
  const bool ok = ZEB_FILE().replace_all(specs.data(), views.data(), views.size());
  for (ZEB_INDEX *x : due)
    if (ok) {
      x->directoryDirty = 0;
      x->loaded = 1;
    }
  for (size_t i = 0; i < count; ++i) ZEB_FILE().close(&xs[i]->dataFile);
  return ok;
}

}  // namespace

bool _ZEB_IDX_SAVE(ZEB_INDEX *x) {
  if (!x || !x->table || x->memoryOnly || !writable(x)) return true;
  // The index log covers the table's indexes as last saved together: they are saved together.
  if (zeb_ilog_on(x->table)) return zeb_idx_save_all(x->table);
  // What a mount kept aside is written with the blocks (an index that cannot take it is
  // left to be rebuilt, its directory gone).
  if (!zeb_idx_apply_pending(x)) return _ZEB_DISK_SYNC_RECORDS(x->table);
  // The records an index names (or leaves out) are on disk before the index.
  bool ok = _ZEB_DISK_SYNC_RECORDS(x->table);
  // What is written names every block: a large directory is read whole first (which may find
  // it damaged). A damaged index is not saved: without its directory a mount rebuilds it.
  if (zeb_idx_unsaved(x)) read_all_stored(x);
  if (x->damaged) return ok;
  bool flush = false;
  ok = ok && write_blocks(x, &flush);
  // The blocks are on disk before the directory that names them.
  if (ok && flush) ok = ZEB_FILE().sync(x->dataFile);
  if (ok) return write_directories(&x, 1);
  ZEB_FILE().close(&x->dataFile);
  return false;
}

bool zeb_idx_unsaved(const ZEB_INDEX *x) {
  if (!x || x->memoryOnly || !x->table) return false;
  if (x->directoryDirty || !x->loaded || x->pending || x->oversized) return true;
  for (u32 i = 0; i < x->blockCount; ++i)
    if (x->blocks[i] && x->blocks[i]->dirty) return true;
  return false;
}

bool zeb_idx_save_all(ZEB_TABLE *t) {
  if (!t) return true;
  // What a mount kept aside goes into the blocks written now (a failure leaves the index to be
  // rebuilt, not saved).
  for (ZEB_INDEX *x = t->indexes; x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next)) {
    // What is written names every block: a large directory is read whole first.
    if (saved_whole(x) && zeb_idx_unsaved(x)) read_all_stored(x);
    if (saved_whole(x)) zeb_idx_apply_pending(x);
  }
  if (zeb_ilog_on(t)) {
    bool unsaved = false;
    for (ZEB_INDEX *x = t->indexes; x && !unsaved; x = reinterpret_cast<ZEB_INDEX *>(x->links.next))
      unsaved = saved_whole(x) && zeb_idx_unsaved(x);
    // Nothing of the indexes to write: the log goes on covering them; the records are flushed.
    if (!unsaved) return _ZEB_DISK_SYNC_RECORDS(t);
    // The blocks are written in place: the directories that name the old ones go first.
    zeb_ilog_before_save(t);
  }
  // Each index's blocks, then the records', the free list's and every data file's flushes
  // together (one wait for the disk, not one a file), then the directories.
  std::vector<FT_FILEREF *> files;
  bool ok = zeb_disk_records_to_flush(t, &files);
  std::vector<ZEB_INDEX *> saving;
  for (ZEB_INDEX *x = t->indexes; x; x = reinterpret_cast<ZEB_INDEX *>(x->links.next)) {
    if (!saved_whole(x)) continue;
    // A directory that could not be removed still names the old blocks: they stay as it says.
    if (x->loaded && zeb_idx_unsaved(x)) {
      ok = false;
      continue;
    }
    bool flush = false;
    if (!write_blocks(x, &flush)) {
      ok = false;
      ZEB_FILE().close(&x->dataFile);
      continue;
    }
    if (flush) files.push_back(x->dataFile);
    saving.push_back(x);
  }
  ok = ok && ZEB_FILE().sync_all(files.data(), files.size());
  if (ok) zeb_disk_records_flushed(t);
  // Every index whole on disk again: a fresh log from here, on the disk before the directories
  // it covers. A power cut between them leaves the new log without them (rebuilt), never them
  // with the old log, whose names no longer cover what the new ones hold.
  if (ok && !t->freeListRelisting) {
    std::vector<u8> was(saving.size());
    for (size_t i = 0; i < saving.size(); ++i) {
      was[i] = saving[i]->loaded;
      saving[i]->loaded = 1;  // as the directories are about to say
    }
    zeb_ilog_start(t);
    for (size_t i = 0; i < saving.size(); ++i) saving[i]->loaded = was[i];
  }
  if (ok) return write_directories(saving.data(), saving.size());
  for (ZEB_INDEX *x : saving) ZEB_FILE().close(&x->dataFile);
  return false;
}

bool zeb_idx_forget_directory_unflushed(ZEB_INDEX *x) {
  // A read-only base changes no file: its indexes change in memory only, and are never saved.
  if (!x || x->memoryOnly || !x->table || !x->loaded || !writable(x)) return false;
  // A directory still being read is read to its end first (and closed: an open file is not
  // removed), since the blocks it names stay as it says.
  read_all_stored(x);
  if (!x->loaded) return false;  // found damaged, and gone with that
  FT_SPEC spec;
  _ZEB_IDX_MAKE_NAME(x, 0, &spec);
  if (!ZEB_FILE().remove(&spec)) return false;
  x->loaded = 0;
  return true;
}

void _ZEB_IDX_FORGET_DIRECTORY(ZEB_INDEX *x) {
  if (zeb_idx_forget_directory_unflushed(x)) ZEB_FILE().sync_folder(&x->folder);
}

std::vector<u8> _ZEB_IDX_BUILD_DIRECTORY(const ZEB_INDEX *x) {
  read_all_stored(const_cast<ZEB_INDEX *>(x));  // a cache filled: the index does not change
  bytes::Writer w;
  u8 h[kZEB_FILE_HEADER_SIZE];
  const ZEB_FILE_HEADER header{.format = kZEB_FILE_FORMAT, .mark = kZEB_MARK_OWN_ORDER, .flags = kZEB_HEADER_INDEX_DIR};
  _ZEB_DISK_HEADER_ENCODE(&header, h);
  w.bytes(h, sizeof h);
  for (u32 v : {kZEB_TAG_INDEX, kZEB_INDEX_RECORD_SIZE, 1u}) w.u32_be(v);
  // The index record: pointers and timers as 0.
  w.zeros(12);
  u8 f[kZEB_FIELD_SIZE];
  ZEB_FIELD_ENCODE(&x->field, f, true);
  w.bytes(f, sizeof f);
  for (u32 v : {x->entrySize, x->unloadDelay, x->saveDelay, x->entriesPerBlock, x->blockCount}) w.u32_be(v);
  w.zeros(4 + 522 + 2);
  w.u32_be(x->memoryOnly);
  w.zeros(4 * 5);
  w.u32_be(x->blockChanges);
  w.zeros(4 + 4 + 4 + 4);
  w.u32_be(_ZEB_IDX_COUNT(x));
  for (u32 v : {kZEB_TAG_BLOCKS, kZEB_INDEX_BLOCK_SIZE, x->blockCount}) w.u32_be(v);
  std::vector<u8> copy(x->entrySize);
  for (u32 i = 0; i < x->blockCount; ++i)
    put_block_record(w, zeb_idx_block_place(x, i), copy_to_store(x, i, copy.data()) ? copy.data() : nullptr,
                     copy_size(x));
  return w.take();
}

bool _ZEB_IDX_PARSE_DIRECTORY(const u8 *data, u64 size, u32 *epb, u32 *entrySize,
                              std::vector<ZEB_INDEX_DIR_BLOCK> *blocks, const u8 **records, const char **why) {
  auto refuse = [why, blocks](const char *reason) {
    blocks->clear();
    if (why) *why = reason;
    return false;
  };
  blocks->clear();
  Head h;
  const char *bad = nullptr;
  if (!parse_head(data, size, size, &h, &bad)) return refuse(bad);
  *entrySize = h.entrySize;
  *epb = h.epb;
  // Marks rather than a tree: the numbers lie between 1 and the count + 1.
  std::vector<u8> seen(size_t(h.count) + 2, 0);
  // Sized once and filled in place: a million-record index lists thousands of blocks.
  blocks->resize(h.count);
  const u8 *b = data + kRecordsAt;
  if (records) *records = b;
  u64 sum = 0;
  for (u32 i = 0; i < h.count; ++i, b += kZEB_INDEX_BLOCK_SIZE) {
    if ((bad = check_record(b, h, &seen, &(*blocks)[i]))) return refuse(bad);
    sum += (*blocks)[i].count;
  }
  if (sum != h.total) return refuse("the entry count does not add up");
  return true;
}
