// "Todo Names": the real names behind the stand-ins that tasks of "Todo" hold.
//
// A name whose escaped form passes 255 bytes is held in a task as its stand-in (fs.h), whose
// token the file layer binds to the rest of the real name for the run only. This record keeps
// each token's part, so that the next run (after a kill too) names the same files: entries of
// 264 bytes, the token (u64, little-endian), the part's length (u8) and its bytes (255, the
// rest zero), sorted by token. Before "Todo" is written it gains the tokens new tasks hold,
// so that no stored task holds a token the record lacks; the entries of tasks that left are
// dropped only once "Todo" was written without them (a "Todo" that a crash kept older still
// finds its names). Read before "Todo" is used.
//
// Main thread only.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "fs.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "vexa_rln.h"

namespace {

using namespace bytes;

constexpr u32 kEntry = kRLN_TODO_NAME_SIZE;

// What was written last (or read): the record is written again only when it changes.
std::map<u64, std::string> gSaved;
bool gRead = false;

std::vector<u8> encode(const std::map<u64, std::string> &parts) {
  std::vector<u8> out(parts.size() * kEntry);
  size_t at = 0;
  for (const auto &[token, part] : parts) {
    put_u64_le(out.data() + at, token);
    out[at + 8] = u8(part.size());
    std::memcpy(out.data() + at + 9, part.data(), part.size());
    at += kEntry;
  }
  return out;
}

}  // namespace

const u8 kRLN_TODO_NAMES_NAME[] = "\x0ATodo Names";

void RLN_TODO_NAMES_ADOPT(std::vector<u8> rec) {
  gRead = true;
  gSaved.clear();
  u32 refused = 0;
  for (size_t at = 0; at + kEntry <= rec.size(); at += kEntry) {
    const u8 len = rec[at + 8];
    FS_LONG_NAME_PART p{.token = get_u64_le(rec.data() + at),
                        .part = std::string(reinterpret_cast<const char *>(rec.data() + at + 9), len)};
    if (FS_LONG_NAME_BIND(p))
      gSaved.emplace(p.token, std::move(p.part));
    else
      ++refused;
  }
  // A damaged entry names nothing: its task's file is not found, and the next write drops it.
  if (refused) {
    Str255 text;
    pstr::set(text, "Todo Names: " + std::to_string(refused) + " Damaged Entries Refused");
    QX_CORE_MESSAGE(text, -1, kRLN_TODO_NAMES_NAME, QXP("RLN"), 0, kQX_MSG_KIND_ERROR);
  }
}

bool RLN_TODO_NAMES_SAVE(const RLN_DATA *d, bool todoWritten) {
  std::map<u64, std::string> parts;
  // Every save comes here: a long list is walked only in a run where some name has a stand-in.
  if (FS_LONG_NAMES_BOUND())
    for (const RLN_TASK &t : d->tasks)
      for (const FT_SPEC *f : {&t.source, &t.destination, &t.second})
        for (FS_LONG_NAME_PART &p : FS_LONG_NAME_PARTS(f->name)) parts.emplace(p.token, std::move(p.part));
  if (!todoWritten && gRead) parts.insert(gSaved.begin(), gSaved.end());
  // Before the first read (a test's list) nothing on disk is known: write what there is.
  if (gRead && parts == gSaved) return true;
  const std::vector<u8> bytes = encode(parts);
  if (!_QX_CORE_PREFS_WRITE(kRLN_TODO_NAMES_NAME, bytes.empty() ? nullptr : bytes.data(), bytes.size())) return false;
  gSaved = std::move(parts);
  gRead = true;
  return true;
}
