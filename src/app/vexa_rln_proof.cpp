// The proof of a task's outputs (see vexa_rln_proof.h).
#include "vexa_rln_proof.h"

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "fs.h"
#include "fs_hash.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_date.h"
#include "qx_fs_package.h"
#include "dff_transfer.h"
#include "qt_movie.h"
#include "qx_prefs.h"
#include "clock.h"
#include "vexa_rln_mhl.h"
#include "vexa_rln_pipeline_internal.h"

using namespace bytes;
using rln_pipeline::log_line;

namespace {

const u8 kSideName[] = "\x0ETodo Checksums";

// Tasks whose destination was read back in this run (by serial): only a task taken over from
// the last run is checked again.
std::set<std::pair<u64, bool>> gProvenHere;

// Checks after a restart that are reading, by the task's serial.
struct Recheck {
  OSErr err;
  u64 hash;   // of the destination as read back
  u64 want;   // what it must be: the kept checksum, or the source's bytes
};
std::map<std::pair<u64, bool>, std::future<Recheck>> gRechecks;

std::vector<u8> gSavedSide;  // the side record as last written or read

// The side record's entries by task serial, kept between saves so that a save encodes the
// tasks whose proof may have changed instead of walking the whole list. It stands while the
// list is in serial order (tasks only added at its end), as the list is without priorities;
// otherwise, and after a change of the list that may have changed any task, a save walks the
// list as before.
struct SideIndex {
  const RLN_DATA *owner = nullptr;
  u64 epoch = 0, touches = 0, reorders = 0;
  bool valid = false;
  struct Entry {
    const RLN_TASK *task;
    u8 bytes[kRLN_PROOF_ENTRY_SIZE];
  };
  std::map<u64, Entry> bySerial;
  std::vector<std::pair<const RLN_TASK *, u64>> dirty;  // tasks (by serial) to encode again
} gSide;

bool has_proof(const RLN_TASK &t) { return t.proven || t.mainHash || t.secondHash; }

u8 proven_bit(bool second) { return second ? kRLN_PROVEN_SECOND : kRLN_PROVEN_MAIN; }

std::string path_of(const FT_SPEC &f) {
  std::string path;
  if (FS_ITEM_TO_UNIX_PATH(f.vRefNum, f.parID, f.name, path) != noErr) return "";
  return path;
}

// Which task an entry names: its preset, when it was added, and the file it took.
std::string entry_key(const u8 *e) {
  return std::string(reinterpret_cast<const char *>(e), 4) + std::string(reinterpret_cast<const char *>(e + 8), 24);
}

std::string task_key(const RLN_TASK &t) {
  u8 e[kRLN_PROOF_ENTRY_SIZE] = {};
  put_u32_le(e, t.presetUid);
  QXT_PACK(&t.added, e + 8, false);
  put_u64_le(e + 16, t.taken.device);
  put_u64_le(e + 24, t.taken.inode);
  return entry_key(e);
}

}  // namespace

u32 RLN_PROOF_COPY_FLAGS(const RLN_PRESET *p) {
  if (!(p->options & kRLN_OPT_SIZE_CHECK_ONLY)) return kQX_FS_COPY_VERIFY;
  return (p->options & kRLN_OPT_ASC_MHL) ? u32(kQX_FS_COPY_HASH) : 0u;
}

u32 RLN_PROOF_TRANSFER_FLAGS(const RLN_PRESET *p) {
  return (p->options & kRLN_OPT_SIZE_CHECK_ONLY) ? 0u : u32(kDFF_TRANSFER_VERIFY);
}

u32 RLN_PROOF_MOVIE_FLAGS(const RLN_PRESET *p) {
  return (p->options & kRLN_OPT_SIZE_CHECK_ONLY) ? 0u : u32(kQT_MOVIE_VERIFY_SAVE);
}

bool RLN_PROOF_NOTE_MOVIE(RLN_TASK *t, bool second, const QT_MOVIE *m) {
  if (!m || !(m->openFlags & kQT_MOVIE_VERIFY_SAVE)) return true;
  if (m->saveDiffered) {
    RLN_PROOF_FORGET(t, second);
    t->differs = true;
    t->differsBack = m->differsBack;
    t->differsWritten = m->differsWritten;
    return false;
  }
  if (m->savedHash) RLN_PROOF_NOTE_COPY(t, second, m->savedHash, m->savedHash, 0);
  return true;
}

void RLN_PROOF_NOTE_CHANGED(const RLN_TASK *t) {
  if (gSide.valid) gSide.dirty.emplace_back(t, t->serial);
}

void RLN_PROOF_NOTE_COPY(RLN_TASK *t, bool second, u64 source_hash, u64 back_hash, s32 error) {
  RLN_PROOF_NOTE_CHANGED(t);
  (second ? t->secondHash : t->mainHash) = source_hash;
  if (error == 0 && back_hash == source_hash) {
    t->proven |= proven_bit(second);
    gProvenHere.insert({t->serial, second});
    rln_pipeline::set_remark(t, "xxh64 " + FS_HASH_TEXT(source_hash));
  } else {
    t->proven &= u8(~proven_bit(second));
  }
  rln_pipeline::mark_dirty(t);
}

void RLN_PROOF_FORGET(RLN_TASK *t, bool second) {
  RLN_PROOF_NOTE_CHANGED(t);
  (second ? t->secondHash : t->mainHash) = 0;
  t->proven &= u8(~proven_bit(second));
  gProvenHere.erase({t->serial, second});
}

bool RLN_PROOF_HOLDS(const RLN_TASK *t, const RLN_PRESET *p, bool main, bool second, ConstStringPtr *place) {
  if (p->options & kRLN_OPT_SIZE_CHECK_ONLY) return true;
  if (main && !(t->proven & kRLN_PROVEN_MAIN)) {
    *place = t->destination.name[0] ? t->destination.name : t->source.name;
    return false;
  }
  if (second && !(t->proven & kRLN_PROVEN_SECOND)) {
    *place = t->second.name[0] ? t->second.name : t->source.name;
    return false;
  }
  return true;
}

u8 RLN_PROOF_RECHECK(RLN_TASK *t, const RLN_PRESET *p, bool second, bool byte_copy) {
  // A move within the volume is proven by its identity: the file is the source itself.
  if ((p->options & kRLN_OPT_SIZE_CHECK_ONLY) || !t->fromLastRun || (t->flags & kRLN_TASK_SOURCE_MOVED))
    return kRLN_RECHECK_HOLDS;
  const std::pair<u64, bool> key{t->serial, second};
  if (gProvenHere.count(key)) return kRLN_RECHECK_HOLDS;
  auto running = gRechecks.find(key);
  if (running == gRechecks.end()) {
    // Not proven in this run: the file found is read back past the cache and compared with
    // what it must hold. A kept checksum names it; without one the source's bytes do.
    const bool kept = t->proven & proven_bit(second);
    if (!kept && !byte_copy) return kRLN_RECHECK_DIFFERS;  // nothing it could be compared with
    const std::string dst = path_of(second ? t->second : t->destination);
    const std::string src = kept ? "" : path_of(t->source);
    const u64 want = second ? t->secondHash : t->mainHash;
    gRechecks[key] = std::async(std::launch::async, [dst, src, want] {
      Recheck r{noErr, 0, want};
      u64 size = 0;
      if (!src.empty()) r.err = FS_HASH_FILE_READ_BACK(src.c_str(), &r.want, &size);
      if (r.err == noErr) r.err = dst.empty() ? fnfErr : FS_HASH_FILE_READ_BACK(dst.c_str(), &r.hash, &size);
      return r;
    });
    return kRLN_RECHECK_WAIT;
  }
  if (running->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return kRLN_RECHECK_WAIT;
  const Recheck r = running->second.get();
  gRechecks.erase(running);
  const bool holds = r.err == noErr && r.hash == r.want;
  RLN_PROOF_NOTE_CHANGED(t);
  if (holds) {
    (second ? t->secondHash : t->mainHash) = r.want;
    t->proven |= proven_bit(second);
    gProvenHere.insert(key);
    log_line("Destination Verified Again After the Restart, xxh64 " + FS_HASH_TEXT(r.hash), 0,
             (second ? t->second : t->destination).name);
  } else {
    t->proven &= u8(~proven_bit(second));
  }
  rln_pipeline::mark_dirty(t);
  return holds ? kRLN_RECHECK_HOLDS : kRLN_RECHECK_DIFFERS;
}

std::string RLN_PROOF_TEXT(const RLN_TASK *t, bool second) {
  const u64 h = second ? t->secondHash : t->mainHash;
  if (!h && !(t->proven & proven_bit(second))) return "";
  return FS_HASH_TEXT(h);
}

namespace {

void log_done(const RLN_TASK *t) {
  std::string line;
  for (bool second : {false, true}) {
    const std::string h = RLN_PROOF_TEXT(t, second);
    if (h.empty()) continue;
    line += (line.empty() ? "Done, xxh64 " : ", ") + h;
    line += (t->proven & proven_bit(second)) ? " verified" : " not read back";
  }
  if (!line.empty()) log_line(line, 0, t->destination.name);
}

// The files of one destination's output, with their checksums: the byte copy's as kept, any
// other read as it lies now.
std::vector<RLN_MHL_FILE> delivered(const RLN_TASK *t, const FT_SPEC &dst, u32 format, bool second) {
  std::vector<RLN_MHL_FILE> files;
  const u64 kept = second ? t->secondHash : t->mainHash;
  for (const FT_SPEC &f : rln_pipeline::output_names(t, dst, format)) {
    RLN_MHL_FILE m{.path = path_of(f), .xxh64 = 0, .verified = false};
    FS_PATH_INFO info{};
    if (m.path.empty() || FS_PATH_STAT(m.path.c_str(), false, &info) != 0 || info.kind != kFS_PATH_FILE) continue;
    if (files.empty() && kept) {
      m.xxh64 = kept;
      m.verified = t->proven & proven_bit(second);
    } else if (u64 size = 0; FS_HASH_FILE_READ_BACK(m.path.c_str(), &m.xxh64, &size) != noErr) {
      log_line("ASC MHL: File Not Read", -1, f.name);
      continue;
    }
    files.push_back(std::move(m));
  }
  return files;
}

void add_histories(const RLN_TASK *t, const RLN_PRESET *p) {
  s64 now = 0;
  s32 micros = 0;
  CLK_GET_TIME_OF_DAY(&now, &micros);
  for (bool second : {false, true}) {
    const FT_SPEC &dst = second ? t->second : t->destination;
    if (!dst.name[0] || (second && !p->dest2[0] && !(p->options & kRLN_OPT_BOTH_FOLDERS))) continue;
    const u32 format = (second && (p->options & kRLN_OPT_SECOND_COPY_AS_IS)) ? 0u : p->container;
    const std::vector<RLN_MHL_FILE> files = delivered(t, dst, format, second);
    if (files.empty()) continue;
    RLN_MHL_ADD_GENERATION(FS_PATH_FOLDER(files[0].path), files, now);
  }
}

}  // namespace

void RLN_PROOF_DONE(const RLN_TASK *t, const RLN_PRESET *p) {
  log_done(t);
  if (p->options & kRLN_OPT_ASC_MHL) add_histories(t, p);
}

void RLN_PROOF_ENCODE(const RLN_TASK *t, u8 out[kRLN_PROOF_ENTRY_SIZE]) {
  std::memset(out, 0, kRLN_PROOF_ENTRY_SIZE);
  put_u32_le(out, t->presetUid);
  out[4] = t->proven;
  QXT_PACK(&t->added, out + 8, false);
  put_u64_le(out + 16, t->taken.device);
  put_u64_le(out + 24, t->taken.inode);
  put_u64_le(out + 32, t->mainHash);
  put_u64_le(out + 40, t->secondHash);
}

void RLN_PROOF_READ(RLN_DATA *d) {
  gSavedSide.clear();
  std::vector<u8> side;
  if (!FT_PREFS_READ_WHOLE(kSideName, ap.prefsSubfolder, kFT_PATH_PREFERENCES, &side)) return;
  if (side.size() % kRLN_PROOF_ENTRY_SIZE) return;  // not ours to trust: every task proves itself again
  // Looked up by key: a long list has an entry for most of its tasks.
  std::unordered_map<std::string, RLN_TASK *> tasks;
  if (!side.empty())
    for (RLN_TASK &t : d->tasks) tasks.try_emplace(task_key(t), &t);  // the first listed, as a walk finds it
  for (size_t off = 0; off < side.size(); off += kRLN_PROOF_ENTRY_SIZE) {
    const u8 *e = side.data() + off;
    auto it = tasks.find(entry_key(e));
    if (it == tasks.end()) continue;
    RLN_TASK &t = *it->second;
    t.proven = e[4] & (kRLN_PROVEN_MAIN | kRLN_PROVEN_SECOND);
    t.mainHash = get_u64_le(e + 32);
    t.secondHash = get_u64_le(e + 40);
  }
  gSavedSide = std::move(side);
}

namespace {

// The side index from the whole list; valid when the list is in serial order.
void side_build(const RLN_DATA *d) {
  SideIndex &x = gSide;
  x.bySerial.clear();
  x.dirty.clear();
  x.owner = d;
  x.epoch = d->tasks.epoch();
  x.touches = d->tasks.touches();
  x.reorders = d->tasks.reorders();
  x.valid = true;
  u64 last = 0;
  for (const RLN_TASK &t : d->tasks) {
    x.valid = x.valid && t.serial > last;
    last = t.serial;
    if (!has_proof(t)) continue;
    SideIndex::Entry &e = x.bySerial[t.serial];
    e.task = &t;
    RLN_PROOF_ENCODE(&t, e.bytes);
  }
}

bool side_current(const RLN_DATA *d) {
  const SideIndex &x = gSide;
  return x.valid && x.owner == d && x.epoch == d->tasks.epoch() && x.touches == d->tasks.touches() &&
         x.reorders == d->tasks.reorders();
}

void side_update(const RLN_DATA *d) {
  SideIndex &x = gSide;
  for (const auto &[t, serial] : x.dirty) {
    if (!d->tasks.alive(t, serial) || !has_proof(*t)) {
      x.bySerial.erase(serial);
      continue;
    }
    SideIndex::Entry &e = x.bySerial[serial];
    e.task = t;
    RLN_PROOF_ENCODE(t, e.bytes);
  }
  x.dirty.clear();
  // Tasks that left since.
  std::erase_if(x.bySerial, [d](const auto &e) { return !d->tasks.alive(e.second.task, e.first); });
}

}  // namespace

bool RLN_PROOF_SAVE(RLN_DATA *d) {
  if (side_current(d))
    side_update(d);
  else
    side_build(d);
  std::vector<u8> side;
  if (gSide.valid) {
    side.reserve(gSide.bySerial.size() * kRLN_PROOF_ENTRY_SIZE);
    for (const auto &[serial, e] : gSide.bySerial) side.insert(side.end(), e.bytes, e.bytes + kRLN_PROOF_ENTRY_SIZE);
  } else {
    for (const RLN_TASK &t : d->tasks) {
      if (!has_proof(t)) continue;
      side.resize(side.size() + kRLN_PROOF_ENTRY_SIZE);
      RLN_PROOF_ENCODE(&t, side.data() + side.size() - kRLN_PROOF_ENTRY_SIZE);
    }
  }
  if (side == gSavedSide) return true;
  if (!_QX_CORE_PREFS_WRITE(kSideName, side.empty() ? nullptr : side.data(), side.size())) return false;
  gSavedSide = std::move(side);
  return true;
}
