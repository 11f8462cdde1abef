// The stored task list "Todo", written by what changed.
//
// The file is the list's records of 4680 bytes, one after the other, as every reader of the
// format expects. Writing it whole after each change cost each clip a write of the whole list
// (47 MB with 10,000 tasks listed), so the save writes only the records that changed, where
// they stand:
// - a changed task's record is written at its place; a task added at the end is appended;
// - a task that left gives its place the inert record: a Done task with no file, finished and
//   expired since 1904, which this program skips on reading and any older reader drops at
//   once; places at the end of the file are cut instead;
// - the whole list is written anew (a flushed temporary file renamed over the old one) when
//   the order changed otherwise, when the file is not known to hold what was last written,
//   and as a compaction once inert records are as many as the tasks (so a clip costs at most
//   about one record of rewriting).
// Records written in place could be torn by a power cut, so they go to a journal first
// ("Todo.intel.journal" beside the file: the records with their places, the file's identity
// and sizes, and a checksum), flushed before the file is touched. The next start replays a
// whole journal whose file is still the same file (device and inode) and drops a torn one (the
// file was not touched for it). After the file's own flush the journal is removed.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bytes.h"
#include "fs.h"
#include "fs_patch.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_prefs.h"
#include "vexa_rln.h"

namespace {

using namespace bytes;

constexpr u32 R = kRLN_TASK_SIZE;
const u8 kModule[] = "\x03RLN";
const u8 kTodoName[] = "\x04Todo";
// Inert records before a compaction: at least this many, and as many as the tasks.
constexpr u32 kCompactAfter = 32;
// Where a record keeps its task's next tick (a u32), which no run keeps from the last.
constexpr size_t kTickAt = 8;

constexpr u32 kJournalMagic = 0x524C4E4Au;  // 'RLNJ'
constexpr u32 kJournalVersion = 1;
constexpr size_t kJournalHead = 44;  // magic, version, device, inode, size before, size after, count
constexpr size_t kJournalEntry = 4 + R;
// More changed records than this are written by a whole rewrite; the reader takes no journal
// above kJournalMaxBytes.
constexpr size_t kJournalMaxRecords = 4096;
constexpr u64 kJournalMaxBytes = kJournalHead + kJournalMaxRecords * kJournalEntry + 8;

std::string todo_path() { return FT_PREFS_RECORD_PATH(kTodoName, ap.prefsSubfolder, kFT_PATH_PREFERENCES); }
std::string journal_path() { return todo_path() + ".journal"; }

void note(const char *text, s32 code, const std::string &where) {
  Str255 t, w;
  pstr::set(t, text);
  pstr::set(w, where);
  QX_CORE_MESSAGE(t, code, w, kModule, 0, code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

// FNV-1a, 64 bits: enough to tell a torn journal from a whole one.
u64 checksum(const u8 *p, size_t n) {
  u64 h = 0xcbf29ce484222325ull;
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
  return h;
}

// A sum of a record, to tell a changed record from the one written without keeping the
// written bytes: four lanes of a multiply and rotate over its words, then the rest.
u64 sum_of(const u8 *p, size_t n) {
  constexpr u64 kMul = 0x9E3779B97F4A7C15ull;
  u64 lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  size_t k = 0;
  for (; k + 32 <= n; k += 32)
    for (size_t l = 0; l < 4; ++l) {
      u64 w;
      std::memcpy(&w, p + k + 8 * l, 8);
      lane[l] = std::rotl((lane[l] ^ w) * kMul, 31);
    }
  u64 h = n;
  for (; k < n; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
  for (u64 v : lane) h = std::rotl((h ^ v) * kMul, 29);
  return h ^ (h >> 32);
}

const u8 *inert_record() {
  static const std::vector<u8> rec = [] {
    RLN_TASK t{};
    t.state = kRLN_STATE_DONE;
    t.flags = kRLN_TASK_FINISHED;
    t.expiry.day = 1;
    std::vector<u8> out(R);
    RLN_TASK_ENCODE(&t, out.data());
    return out;
  }();
  return rec.data();
}

u64 inert_sum() {
  static const u64 sum = sum_of(inert_record(), R);
  return sum;
}

// The records a save writes, by place; the last put at a place stands (a place cut from the end
// can be taken again by a task added in the same save).
struct Staged {
  std::unordered_map<u32, size_t> index;  // place -> its record in bytes
  std::vector<u32> slots;
  std::vector<u8> bytes;
  void put(u32 slot, const u8 *record) {
    auto [at, added] = index.try_emplace(slot, slots.size());
    if (added) {
      slots.push_back(slot);
      bytes.resize(bytes.size() + R);
    }
    std::memcpy(bytes.data() + at->second * R, record, R);
  }
  // The places from `end` on are gone with the file's end.
  size_t count_below(u32 end) const {
    return size_t(std::count_if(slots.begin(), slots.end(), [end](u32 s) { return s < end; }));
  }
};

struct Journal {
  u64 device = 0, inode = 0, before = 0, after = 0;
  std::vector<u32> slots;  // records follow in `records`, one per slot
  std::vector<u8> records;
};

std::vector<u8> journal_bytes(const Journal &j) {
  std::vector<u8> out(kJournalHead + j.slots.size() * kJournalEntry + 8);
  u8 *p = out.data();
  put_u32_be(p, kJournalMagic);
  put_u32_be(p + 4, kJournalVersion);
  put_u64_be(p + 8, j.device);
  put_u64_be(p + 16, j.inode);
  put_u64_be(p + 24, j.before);
  put_u64_be(p + 32, j.after);
  put_u32_be(p + 40, u32(j.slots.size()));
  for (size_t k = 0; k < j.slots.size(); ++k) {
    u8 *e = p + kJournalHead + k * kJournalEntry;
    put_u32_be(e, j.slots[k]);
    std::memcpy(e + 4, j.records.data() + k * R, R);
  }
  put_u64_be(p + out.size() - 8, checksum(p, out.size() - 8));
  return out;
}

bool journal_parse(const std::string &b, Journal *j) {
  const auto *p = reinterpret_cast<const u8 *>(b.data());
  if (b.size() < kJournalHead + 8 || get_u32_be(p) != kJournalMagic || get_u32_be(p + 4) != kJournalVersion) return false;
  const u32 count = get_u32_be(p + 40);
  if (b.size() != kJournalHead + size_t(count) * kJournalEntry + 8) return false;
  if (get_u64_be(p + b.size() - 8) != checksum(p, b.size() - 8)) return false;
  j->device = get_u64_be(p + 8);
  j->inode = get_u64_be(p + 16);
  j->before = get_u64_be(p + 24);
  j->after = get_u64_be(p + 32);
  if (j->after % R) return false;
  j->slots.resize(count);
  j->records.resize(size_t(count) * R);
  for (u32 k = 0; k < count; ++k) {
    const u8 *e = p + kJournalHead + size_t(k) * kJournalEntry;
    j->slots[k] = get_u32_be(e);
    if (u64(j->slots[k] + 1) * R > j->after) return false;
    std::memcpy(j->records.data() + size_t(k) * R, e + 4, R);
  }
  return true;
}

// The journal's records into the file, flushed.
int journal_apply(const std::string &file, const Journal &j) {
  std::vector<FS_PATCH_PIECE> pieces;
  pieces.reserve(j.slots.size());
  for (size_t k = 0; k < j.slots.size(); ++k)
    pieces.push_back({.offset = u64(j.slots[k]) * R, .data = j.records.data() + k * R, .count = R});
  return FS_PATCH_FILE(file.c_str(), pieces.data(), pieces.size(), j.after, false);
}

// The sum of the record the file holds at the place, taken from the file: a place read at the
// start is summed only when its task is compared (0 when it cannot be read: the task's record
// is then written).
u64 stored_sum(u32 slot) {
  u8 record[R];
  if (FS_READ_FILE_AT(todo_path().c_str(), u64(slot) * R, record, R) != 0) return kRLN_TODO_SUM_UNREAD;
  return RLN_TODO_SUM_AS_READ(record);
}

// Every place still unread summed in one read of the file, when the save compares all tasks.
void sum_all_unread(RLN_DATA *d) {
  std::vector<u64> &sums = d->savedSums;
  if (std::count(sums.begin(), sums.end(), kRLN_TODO_SUM_UNREAD) < 64) return;  // each when compared
  size_t slot = 0;
  FS_READ_FILE_PIECES(
      todo_path().c_str(), u64(sums.size()) * R, size_t(R) * 256, [&](u64 length) { return length == u64(sums.size()) * R; },
      [&](const u8 *piece, size_t count) {
        for (size_t off = 0; off + R <= count && slot < sums.size(); off += R, ++slot)
          if (sums[slot] == kRLN_TODO_SUM_UNREAD) sums[slot] = RLN_TODO_SUM_AS_READ(piece + off);
      });
}

// Stages the task's record when it differs from the one its place holds.
void refresh(RLN_DATA *d, const RLN_TASK &t, u8 *scratch, Staged &staged) {
  RLN_TASK_ENCODE(&t, scratch);
  const u64 sum = sum_of(scratch, R);
  if (d->savedSums[t.slot] == kRLN_TODO_SUM_UNREAD) d->savedSums[t.slot] = stored_sum(t.slot);
  if (sum == d->savedSums[t.slot]) return;
  d->savedSums[t.slot] = sum;
  staged.put(t.slot, scratch);
}

void end_pending(RLN_TASK_LIST &tasks) {
  RLN_TASK_LIST::Pending &p = tasks.pending();
  for (RLN_TASK *t : p.changed) t->changed = false;
  p = RLN_TASK_LIST::Pending{};
}

// The whole list anew, through the preference layer (a flushed temporary file renamed into
// place); an empty list removes the file.
bool rewrite(RLN_DATA *d) {
  std::vector<u8> todo(d->tasks.size() * R);
  std::vector<u64> sums(d->tasks.size());
  u32 slot = 0;
  for (RLN_TASK &t : d->tasks) {
    u8 *at = todo.data() + size_t(slot) * R;
    RLN_TASK_ENCODE(&t, at);
    sums[slot] = sum_of(at, R);
    t.slot = slot++;
  }
  end_pending(d->tasks);
  if (d->todoInPlace && d->deadSlots == 0 && sums == d->savedSums) return true;
  // The stored specs name folders by their ids: the table that maps them goes to disk
  // first, so that a run ended by a kill still finds every task's files.
  FS_FLUSH_ID_TABLE();
  if (!_QX_CORE_PREFS_WRITE(kTodoName, todo.empty() ? nullptr : todo.data(), todo.size())) {
    d->todoInPlace = false;  // the old file stands: the next save writes the whole list again
    return false;
  }
  // A journal left by a failed write in place names the old file, which is gone now.
  FS_REMOVE_FILE(journal_path().c_str());
  d->todoInPlace = true;
  d->savedSums = std::move(sums);
  d->deadSlots = 0;
  return true;
}

// The staged records below the file's end written at their places through the journal. False
// when the file is not as expected or a write failed: the caller then writes the whole list.
bool write_in_place(RLN_DATA *d, const Staged &staged, u64 before) {
  const std::string file = todo_path();
  FS_PATH_INFO info{};
  if (FS_PATH_STAT(file.c_str(), false, &info) != 0 || info.kind != kFS_PATH_FILE || info.size != before) return false;
  const u64 after = u64(d->savedSums.size()) * R;
  std::vector<size_t> order;
  for (size_t k = 0; k < staged.slots.size(); ++k)
    if (u64(staged.slots[k]) * R < after) order.push_back(k);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return staged.slots[a] < staged.slots[b]; });
  Journal j{.device = info.device, .inode = info.inode, .before = before, .after = after, .slots = {}, .records = {}};
  j.slots.reserve(order.size());
  j.records.resize(order.size() * R);
  for (size_t k = 0; k < order.size(); ++k) {
    j.slots.push_back(staged.slots[order[k]]);
    std::memcpy(j.records.data() + k * R, staged.bytes.data() + order[k] * R, R);
  }
  FS_FLUSH_ID_TABLE();
  const std::vector<u8> bytes = journal_bytes(j);
  const FS_PATCH_PIECE whole{.offset = 0, .data = bytes.data(), .count = bytes.size()};
  const std::string journal = journal_path();
  if (FS_PATCH_FILE(journal.c_str(), &whole, 1, bytes.size(), true) != 0) return false;
  if (journal_apply(file, j) != 0) return false;  // the journal stays until the rewrite replaces the file
  FS_REMOVE_FILE(journal.c_str());
  return true;
}

}  // namespace

void RLN_TODO_REPLAY() {
  const std::string journal = journal_path();
  std::string b;
  if (FS_READ_FILE_HEAD(journal.c_str(), kJournalMaxBytes, &b) != 0 && b.empty()) return;  // none
  Journal j;
  FS_PATH_INFO info{};
  const std::string file = todo_path();
  if (!journal_parse(b, &j)) {
    // Cut short by a crash before the file was touched: the file holds the save before.
    if (!b.empty()) note("Unfinished Task List Save Dropped", 0, journal);
  } else if (FS_PATH_STAT(file.c_str(), false, &info) != 0 || info.kind != kFS_PATH_FILE ||
             info.device != j.device || info.inode != j.inode) {
    // The list was written whole since (or is gone): the journal is of an older file.
  } else if (int e = journal_apply(file, j); e != 0) {
    note("Task List Save Could Not Be Completed", -e, file);
    return;  // kept for the next start
  } else {
    note("Task List Save Completed After an Interruption", s32(j.slots.size()), file);
  }
  FS_REMOVE_FILE(journal.c_str());
}

void RLN_TODO_ADOPT(RLN_DATA *d, std::vector<u64> sums, const std::vector<RLN_TASK *> &changed) {
  d->savedSums = std::move(sums);
  d->deadSlots = 0;
  d->todoInPlace = true;
  auto t = d->tasks.begin();
  for (size_t s = 0; s < d->savedSums.size(); ++s) {
    if (d->savedSums[s] == inert_sum()) {
      ++d->deadSlots;
    } else if (t != d->tasks.end()) {
      t->slot = u32(s);
      ++t;
    }
  }
  end_pending(d->tasks);
  for (RLN_TASK *c : changed) d->tasks.note_changed(c);
}

bool RLN_TODO_IS_INERT(const u8 *record) { return std::memcmp(record, inert_record(), R) == 0; }

u64 RLN_TODO_INERT_SUM() { return inert_sum(); }

u64 RLN_TODO_SUM_AS_READ(const u8 *record) {
  u64 sum = 0;
  if (get_u32_le(record + kTickAt) == 0) {
    sum = sum_of(record, R);
  } else {
    u8 copy[R];
    std::memcpy(copy, record, R);
    put_u32_le(copy + kTickAt, 0);
    sum = sum_of(copy, R);
  }
  return sum == kRLN_TODO_SUM_UNREAD ? 1 : sum;  // never taken for a place not summed
}

bool RLN_TODO_SAVE(RLN_DATA *d) {
  RLN_TASK_LIST::Pending &p = d->tasks.pending();
  std::vector<u64> &sums = d->savedSums;
  if (!d->todoInPlace || p.reordered || sums.empty()) return rewrite(d);
  const u64 before = u64(sums.size()) * R;
  Staged staged;
  for (u32 s : p.freed) {
    if (s >= sums.size() || sums[s] == inert_sum()) continue;
    sums[s] = inert_sum();
    staged.put(s, inert_record());
    ++d->deadSlots;
  }
  std::vector<u8> scratch(R);
  if (p.allChanged) {
    sum_all_unread(d);
    for (RLN_TASK &t : d->tasks)
      if (t.slot != kRLN_NO_SLOT) refresh(d, t, scratch.data(), staged);
  } else {
    for (RLN_TASK *t : p.changed)
      if (t->slot != kRLN_NO_SLOT) refresh(d, *t, scratch.data(), staged);
  }
  // Places that stand for no task at the end of the file are cut.
  size_t slots = sums.size();
  while (slots && sums[slots - 1] == inert_sum()) --slots, --d->deadSlots;
  sums.resize(slots);
  for (RLN_TASK *t : p.appended) {
    t->slot = u32(slots++);
    RLN_TASK_ENCODE(t, scratch.data());
    sums.push_back(sum_of(scratch.data(), R));
    staged.put(t->slot, scratch.data());
  }
  end_pending(d->tasks);
  const size_t live = d->tasks.size();
  if (live == 0 || (d->deadSlots >= kCompactAfter && d->deadSlots >= live)) {
    d->todoInPlace = false;  // the sums are ahead of the file now
    return rewrite(d);
  }
  const size_t dirty = staged.count_below(u32(slots));
  if (dirty == 0 && u64(slots) * R == before) return true;
  // Most of the file changed: one whole write costs less than the journal and the records,
  // and keeps the journal small.
  if (dirty > kJournalMaxRecords || (slots >= kCompactAfter * 2 && dirty * 2 > slots)) {
    d->todoInPlace = false;
    return rewrite(d);
  }
  if (write_in_place(d, staged, before)) return true;
  d->todoInPlace = false;
  return rewrite(d);
}
