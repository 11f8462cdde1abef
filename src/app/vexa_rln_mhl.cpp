// The destinations' ASC MHL histories (see vexa_rln_mhl.h).
#include "vexa_rln_mhl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "fs.h"
#include "fs_hash.h"
#include "fs_table.h"
#include "proc.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "xml.h"

namespace {

// Counted string: the leading byte 3 is the length of the three letters after it.
const u8 kModule[] = "\x03RLN";
constexpr const char *kFolder = "ascmhl";
constexpr const char *kChain = "ascmhl_chain.xml";
constexpr const char *kLock = ".ascmhl_chain.lock";
constexpr const char *kNamespace = "urn:ASC:MHL:v2.0";
constexpr const char *kChainNamespace = "urn:ASC:MHL:DIRECTORY:v2.0";
// 64 << 20 is 67,108,864 bytes, the limit given to the read of the chain.
constexpr u64 kChainMax = u64(64) << 20;

// Callers pass an errno negated as code, or -1 where the failure has no errno.
void report(const std::string &text, s32 code, const std::string &where) {
  Str255 t, w;
  pstr::set(t, text);
  pstr::set(w, where);
  QX_CORE_MESSAGE(t, code, w, kModule, 0, kQX_MSG_KIND_ERROR);
}

// gmtime_r fills the caller's own struct, so deliveries on several threads do not share a buffer.
std::tm utc(s64 seconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// "2026-12-26T01:53:32+00:00"
std::string iso_date(s64 seconds) {
  const std::tm tm = utc(seconds);
  char text[96];  // room for any int the format may meet
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Number 3 for "/srv/in" gives "0003_in_2026-12-26_015332Z.mhl". Four digits are a minimum width:
// 10000 prints in full.
std::string generation_name(u32 number, const std::string &folder, s64 now) {
  const std::tm tm = utc(now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u_", number);
  char when[96];
  std::snprintf(when, sizeof when, "_%04d-%02d-%02d_%02d%02d%02dZ.mhl", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text + FS_PATH_NAME(folder) + when;
}

struct ChainEntry {
  u32 number;
  std::string path, c4;
};

// The chain's generations; false for a chain that cannot be read as one (it is then left as
// it is: a history is never written over with less than it held).
bool read_chain(const std::string &file, std::vector<ChainEntry> *out) {
  out->clear();
  FS_PATH_INFO info{};
  if (FS_PATH_STAT(file.c_str(), false, &info) != 0) return true;  // none yet
  std::string text;
  if (FS_READ_FILE_HEAD(file.c_str(), kChainMax, &text) != 0) return false;
  std::vector<XML_ELEMENT> elements;
  if (!XML_READ_ELEMENTS(text, &elements) || elements.empty() || elements[0].name != "ascmhldirectory") return false;
  for (const XML_ELEMENT &e : elements) {
    // The root has depth 0, so each hashlist directly below it opens an entry, and the path and c4
    // that follow at depth 2 fill the latest one. This relies on the elements coming in document
    // order.
    if (e.name == "hashlist" && e.depth == 1) {
      const auto nr = e.attributes.find("sequencenr");
      // A missing or non-numeric sequencenr becomes 0, which cannot raise the next number above
      // its starting value of 1.
      out->push_back({nr == e.attributes.end() ? 0u : u32(std::strtoul(nr->second.c_str(), nullptr, 10)), "", ""});
    } else if (!out->empty() && e.depth == 2 && e.name == "path") {
      out->back().path = e.text;
    } else if (!out->empty() && e.depth == 2 && e.name == "c4") {
      out->back().c4 = e.text;
    }
  }
  return true;
}

// Entries are written in the order given, so a generation pushed last also stands last in the
// file.
std::string chain_xml(const std::vector<ChainEntry> &entries) {
  XML_WRITER w;
  w.start("ascmhldirectory");
  w.attribute("xmlns", kChainNamespace);
  for (const ChainEntry &e : entries) {
    w.start("hashlist");
    w.attribute("sequencenr", std::to_string(e.number));
    w.element("path", e.path);
    w.element("c4", e.c4);
    w.end();
  }
  w.end();
  return w.finish();
}

// Writes one hash element for one action; each end() closes the innermost element still open, so
// the calls must stay paired.
void write_hash(XML_WRITER &w, const std::string &name, const FS_PATH_INFO &info, u64 hash, const char *action,
                const std::string &when) {
  w.start("hash");
  w.start("path");
  w.attribute("size", std::to_string(info.size));
  w.attribute("lastmodificationdate", iso_date(info.modified));
  w.text(name);
  w.end();
  w.start("xxh64");
  w.attribute("action", action);
  w.attribute("hashdate", when);
  w.text(FS_HASH_TEXT(hash));
  w.end();
  w.end();
}

}  // namespace

std::string RLN_MHL_GENERATION_XML(const std::string &folder, const std::vector<RLN_MHL_FILE> &files, s64 now) {
  const std::string when = iso_date(now);
  std::string host;
  if (!PROC_MACHINE_NAME(&host)) host = "localhost";
  XML_WRITER w;
  w.start("hashlist");
  w.attribute("version", "2.0");
  w.attribute("xmlns", kNamespace);
  w.start("creatorinfo");
  w.element("creationdate", when);
  w.element("hostname", host);
  w.start("tool");
  w.attribute("version", "1.0");
  w.text("VEXA Relayon");
  w.end();
  w.end();
  w.start("processinfo");
  w.element("process", "transfer");
  w.end();
  w.start("hashes");
  for (const RLN_MHL_FILE &f : files) {
    // Paths inside the folder, '/' between names, as the standard writes them.
    const std::string name = f.path.size() > folder.size() + 1 ? f.path.substr(folder.size() + 1) : f.path;
    FS_PATH_INFO info{};
    FS_PATH_STAT(f.path.c_str(), true, &info);
    write_hash(w, name, info, f.xxh64, "original", when);
    // A verified file is listed twice, with the same path and checksum and only the action
    // differing.
    if (f.verified) write_hash(w, name, info, f.xxh64, "verified", when);
  }
  w.end();
  w.end();
  return w.finish();
}

bool RLN_MHL_ADD_GENERATION(const std::string &folder, const std::vector<RLN_MHL_FILE> &files, s64 now) {
  const std::string dir = folder + "/" + kFolder;
  // EEXIST is the ordinary answer from the second delivery on.
  if (int e = FS_MAKE_FOLDER(dir.c_str(), 0777); e != 0 && e != EEXIST) {
    report("ASC MHL Folder Not Made", -e, dir);
    return false;
  }
  int held = -1;
  // The lock must be held before the chain is read and until it is replaced. Otherwise two
  // deliveries could read the same chain, and the later write would drop the earlier one's entry.
  if (int e = FS_WAIT_LOCK_FILE((dir + "/" + kLock).c_str(), &held)) {
    report("ASC MHL Chain Not Locked", -e, dir);
    return false;
  }
  std::vector<ChainEntry> chain;
  bool ok = read_chain(dir + "/" + kChain, &chain);
  if (!ok) report("ASC MHL Chain Unreadable, History Left As It Is", -1, dir + "/" + kChain);
  u32 number = 1;
  // Takes the highest number plus one, not the count: 1, 2 and 5 give 6, and an empty chain gives
  // 1.
  for (const ChainEntry &e : chain) number = std::max(number, e.number + 1);
  std::string name;
  for (FS_PATH_INFO taken{}; ok; ++number) {  // a generation no chain names yet keeps its number
    name = generation_name(number, folder, now);
    // Leaving by break skips the increment, so number still matches the one in name when both go
    // into the chain.
    if (FS_PATH_STAT((dir + "/" + name).c_str(), false, &taken) != 0) break;
  }
  const std::string generation = ok ? RLN_MHL_GENERATION_XML(folder, files, now) : "";
  if (ok && generation.empty()) {
    report("ASC MHL Generation Not Made", -1, dir);
    ok = false;
  }
  if (ok) {
    // The C4 ID covers exactly the bytes written below; changing generation after this point would
    // make the chain's ID wrong.
    chain.push_back({number, name, FS_C4_ID(generation.data(), generation.size())});
    const std::string chain_text = chain_xml(chain);
    // The generation goes first: a failure between the two writes leaves a file the chain does not
    // name, never a chain naming a file that was not written.
    int e = FS_REPLACE_FILE(dir, name, generation, 0644, false);
    // An empty chain text counts as EIO, so the existing chain is not replaced by nothing.
    if (e == 0) e = chain_text.empty() ? EIO : FS_REPLACE_FILE(dir, kChain, chain_text, 0644, true);
    if (e != 0) {
      report("ASC MHL History Not Written", -e, dir);
      ok = false;
    }
  }
  // Failures after locking only clear ok instead of returning, so the release is reached on each
  // of those paths.
  FS_RELEASE_LOCK_FILE(&held);
  return ok;
}
