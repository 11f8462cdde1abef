// The web view's main-thread side: its settings, the snapshot the hook builds and publishes,
// and the server's start and stop. The answers are in vexa_rln_web_answer.cpp.
#include "vexa_rln_web.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "cls_utils.h"
#include "cp1252.h"
#include "credentials.h"
#include "fs.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_core_places.h"
#include "qx_fs_object.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "record_fields.h"
#include "secret.h"
#include "vexa_rln_window.h"
#include "vexatv_remote.h"

namespace {

// The names here are length-prefixed: "\x03" counts the three letters after it, so a name of
// another length needs another first byte.
const u8 kWebRecordName[] = "\x03Web";
const u8 kModule[] = "\x03RLN";
// At most this many snapshots a second: a request loop costs the main loop nothing, and a
// page that asks every few seconds still sees each change.
constexpr u32 kPublishTicks = 15;  // 60 Hz ticks: four a second
constexpr u16 kMessagesShown = 50;

// ---- the stored record ----------------------------------------------------------------------

using record_fields::Field;
// One table drives both RLN_WEB_ENCODE and RLN_WEB_DECODE, so the two cannot disagree on the
// layout: the switch in byte 0, the port in bytes 2 and 3, the address from byte 4 to 67 (its
// length byte and 63 characters). Moving a field makes records already stored read wrongly.
const Field kWebFields[] = {
    {.at = 0, .kind = record_fields::kRaw, .member = offsetof(RLN_WEB_SETTINGS, on), .count = 1},
    {.at = 2, .kind = record_fields::kU16, .member = offsetof(RLN_WEB_SETTINGS, port)},
    {.at = 4, .kind = record_fields::kRaw, .member = offsetof(RLN_WEB_SETTINGS, address), .count = 64},
};
// The address is the last field and ends at 4 + 64 = 68, which has to lie within the record.
static_assert(4 + sizeof(Str63) <= kRLN_WEB_RECORD_SIZE);

// ---- what the hook keeps between snapshots ----------------------------------------------------

struct Running {
  // Null while nothing is served; VEXA_RLN_WEB_START returns at once when it is set.
  HTTP_SERVER *server = nullptr;
  std::string host;  // of the command line, when it named one
  u16 port = 0;
  bool fromCommandLine = false;
  std::string token;
  s32 hook = 0;
  u32 lastPublish = 0;
  bool published = false;
  // The tasks seen at the last build, by serial: their state, to count what each reaches.
  std::unordered_map<u64, u16> states;
  bool baseline = false;  // the first build only notes what the list holds
  u64 print = 0;          // of what the last build was made from
  RLN_WEB_COUNTS counts;
  // The running copy (from the window procs' progress) and the scan under way.
  const RLN_TASK *copying = nullptr;
  u64 progressDone = 0, progressTotal = 0;
  std::chrono::steady_clock::time_point scanBegan{};
  std::string started, settingsFolder;
  s64 startedUnix = 0;
  RLN_WINDOW_PROCS wrapped{};  // the procs the web view's own forward to
};
// No lock guards this: answer, the callback handed to the server, reads gShared alone. Whatever a
// request needs has to be copied there first.
Running gRun;

// What the server's threads read: the snapshot and the loop's last turn.
struct Shared {
  // Guards every member below. A published snapshot is const and gets replaced, not edited, so a
  // reader that copied the pointer under the lock can go on using it after letting go. The bodies
  // are replaced together with the snapshot, so they belong to that one only.
  std::mutex mu;
  std::shared_ptr<const RLN_WEB_SNAPSHOT> snapshot = std::make_shared<RLN_WEB_SNAPSHOT>();
  std::shared_ptr<RLN_WEB_BODIES> bodies = std::make_shared<RLN_WEB_BODIES>();
  std::chrono::steady_clock::time_point lastTurn = std::chrono::steady_clock::now();
  std::string token;
};
Shared gShared;

// The sign of the code picks the kind: -1 is logged as an error, 0 as information.
void say(const std::string &text, s32 code, const std::string &where) {
  Str255 t, w;
  pstr::set(t, text);
  pstr::set(w, where);
  QX_CORE_MESSAGE(t, code, w, kModule, kQX_MSG_FLAG_LOG, code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

// A text of the program's (cp1252, a name's letters outside the code page as "%u{44E}"
// escapes) as the letters it stands for.
std::string utf8(std::string_view cp) {
  std::string out;
  for (size_t k = 0; k < cp.size();) {
    // A length of 0 means no escape begins here. "a%u{44E}b" gives "a", then one letter for the
    // seven bytes of the escape, then "b". An escape that cannot be turned into a letter falls
    // through, so its "%" is kept as a plain character and the scan moves on by a single byte.
    const size_t escape = cp[k] == '%' ? FS_NAME_ESCAPE_LENGTH(cp, k) : 0;
    std::string letter;
    Str255 one;
    if (escape && pstr::set_whole(one, cp.substr(k, escape)) && FS_NAME_TO_UNIX(one, letter) == noErr) {
      out += letter;
      k += escape;
      continue;
    }
    out += cp1252::to_utf8(reinterpret_cast<const u8 *>(cp.data() + k), 1);
    ++k;
  }
  return out;
}
std::string utf8(ConstStringPtr s) { return utf8(pstr::view(s)); }

// A file's name as it stands on disk; the program's form when it has none.
std::string real_name(ConstStringPtr name) {
  std::string out;
  if (FS_NAME_TO_UNIX(name, out) == noErr) return out;
  return utf8(name);
}

// A stored folder URL as the folder's path (never the URL itself: an old one may hold a
// password). A folder found once keeps its path for the run: the snapshot asks for every
// preset's folders four times a second, and a share's lookup may wait on the network.
std::string folder_text(const char *url) {
  if (!url[0]) return "";
  static std::unordered_map<std::string, std::string> found;
  if (auto at = found.find(url); at != found.end()) return at->second;
  FT_SPEC spec{};
  std::string path;
  if (QX_FS_OBJ_OBJURL_TO_FSPEC(url, &spec, 0, 0) && FS_ITEM_TO_UNIX_PATH(spec.vRefNum, spec.parID, spec.name, path) == 0)
    return found[url] = path;
  // A folder that was not found is shown in this form but not kept in the map, so a later build
  // tries the lookup again and can still get the real path.
  Str255 shown{};
  if (QX_FS_OBJ_OBJURL_GET_PATHNAME2(url, kQX_OBJURL_FORM_POSIX, shown, false, false) == kQX_OBJURL_LOC_NONE) return "";
  return utf8(shown);
}

// What a snapshot is built from, folded into one number: when it is the same as at the last
// build, nothing the snapshot shows can have changed, and the build is left out.
struct Print {
  // Each value is XORed in and the result multiplied, so the order of the values counts as well as
  // the values. Texts pass through std::hash, whose results hold for one run only: a print may be
  // compared within the run but not stored.
  u64 h = 1469598103934665603ull;
  void add(u64 v) { h = (h ^ v) * 1099511628211ull; }
  void add(std::string_view s) { add(std::hash<std::string_view>{}(s)); }
  void add(ConstStringPtr s) { add(pstr::view(s)); }
};

std::string iso_utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// ---- the snapshot -----------------------------------------------------------------------------

// The checksum a task carries once the tasks carry one; empty until then.
template <class T>
std::string checksum_of(const T &t) {
  // The branch is chosen at compile time. It has to be a template: only there is the untaken
  // branch of "if constexpr" left uninstantiated, so a type without the member still compiles.
  if constexpr (requires { t.checksum; }) {
    if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(t.checksum)>>) {
      if (!t.checksum) return "";
      char hex[24];
      // Sixteen digits with leading zeros, so 255 becomes "00000000000000ff"; with the closing
      // zero that takes 17 of the 24 bytes.
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(t.checksum));
      return hex;
    } else {
      return std::string(std::string_view(t.checksum));
    }
  } else {
    return "";
  }
}

// The numbers are columns of RLN_TASK_CELL. The file's name is taken from the source itself and
// not from a cell, so that it reads as it does on disk. A progress of -1 means there is no figure
// to show.
RLN_WEB_TASK task_of(const RLN_DATA *d, const RLN_TASK &t) {
  RLN_WEB_TASK w{.state = utf8(RLN_TASK_CELL(d, t, 0)),
                 .remarks = utf8(RLN_TASK_CELL(d, t, 1)),
                 .file = real_name(t.source.name),
                 .format = utf8(RLN_TASK_CELL(d, t, 3)),
                 .destination = utf8(RLN_TASK_CELL(d, t, 4)),
                 .added = utf8(RLN_TASK_CELL(d, t, 5)),
                 .done = utf8(RLN_TASK_CELL(d, t, 6)),
                 .description = utf8(RLN_TASK_CELL(d, t, 7)),
                 .checksum = checksum_of(t),
                 .stateCode = t.state,
                 .size = t.size,
                 .progress = -1};
  // The running task is known by its address in the list, not by its serial. A total of 0 is left
  // at -1, which also avoids dividing by zero: 50 of 200 gives 0.25.
  if (&t == gRun.copying && gRun.progressTotal)
    w.progress = double(gRun.progressDone) / double(gRun.progressTotal);
  return w;
}

// The words of each error cause, for the metrics' labels.
const char *const kCauses[] = {"unknown", "output", "result", "folder", "exists", "source", "full", "locked"};
// The cause is an index into kCauses, so the order of the words matters; a cause past the last
// word is counted as "unknown".
const char *cause_text(u8 cause) { return cause < std::size(kCauses) ? kCauses[cause] : "unknown"; }

// Counts what each task reached since the build before: a Done clip delivered, an error by
// its cause. The first build only notes what the stored list brought along.
void count_changes(const RLN_DATA *d) {
  // Every cause counted from 0, so that a rate of errors has a series before the first one.
  if (!gRun.baseline)
    for (const char *cause : kCauses) gRun.counts.errorsByCause.try_emplace(cause, 0);
  std::unordered_map<u64, u16> now;
  now.reserve(d->tasks.size());
  for (const RLN_TASK &t : d->tasks) {
    now.emplace(t.serial, t.state);
    if (!gRun.baseline) continue;
    auto was = gRun.states.find(t.serial);
    // Only a change between two builds counts. A task that is new since the last build and already
    // Done counts as delivered; one that stays Done does not count again; an error that came and
    // went between two builds is not seen.
    if (was != gRun.states.end() && was->second == t.state) continue;
    if (t.state == kRLN_STATE_DONE) {
      ++gRun.counts.clipsDelivered;
      gRun.counts.bytesDelivered += t.size;
    } else if (t.state == kRLN_STATE_ERROR) {
      ++gRun.counts.errorsByCause[cause_text(t.cause)];
    }
  }
  // The map is replaced, not merged, so the serials of tasks that left the list do not pile up.
  gRun.states = std::move(now);
  gRun.baseline = true;
}

std::string peer_address(const CLS_ADR &a) { return utf8(a.host) + ":" + std::to_string(a.port); }

// Every playout and production server a preset registers with, once each.
struct Role {
  const char *name;
  u32 option;
  u8 (RLN_PRESET::*address)[kRLN_ADR_SIZE];
};
// Both add_servers and print_of walk this table, so a role added here is listed and also watched
// for changes.
const Role kRoles[] = {
    {.name = "playout", .option = kRLN_OPT_REGISTER_PLAYOUT, .address = &RLN_PRESET::playoutAdr},
    {.name = "production", .option = kRLN_OPT_REGISTER_PRODUCTION, .address = &RLN_PRESET::productionAdr},
};

const char *peer_state_text(VEXATV_PEER_STATE state) {
  switch (state) {
    case kVEXATV_PEER_ANSWERS: return "answers";
    case kVEXATV_PEER_SILENT: return "does not answer";
    default: return "no connection";
  }
}

void add_servers(const RLN_DATA *d, RLN_WEB_SNAPSHOT *s) {
  for (const RLN_PRESET &p : d->presets)
    for (const Role &role : kRoles) {
      if (!(p.options & role.option)) continue;
      CLS_ADR a;
      CLS_ADR_DECODE(p.*role.address, &a, false);
      const std::string address = peer_address(a);
      bool listed = false;
      // The role is part of the comparison: one address used for playout and for production is
      // listed twice, while ten presets sharing one playout server give a single line.
      for (const RLN_WEB_SERVER &w : s->servers) listed = listed || (w.role == role.name && w.address == address);
      if (listed) continue;
      const VEXATV_PEER_NOTE note = VEXATV_REMOTE_PEER(&a);
      s->servers.push_back(RLN_WEB_SERVER{.role = role.name,
                                          .address = address,
                                          .state = peer_state_text(note.state),
                                          .reachable = note.state == kVEXATV_PEER_ANSWERS,
                                          .lastAnswer = note.lastAnswer});
    }
}

void add_messages(RLN_WEB_SNAPSHOT *s) {
  const u16 n = QX_CORE_ERROR_HISTORY_COUNT();
  // Starts at the latest 50: with 120 messages k runs from 70 to 119, with 30 from 0 to 29.
  // Without the test, a short history would make the difference negative and wrap it in the u16.
  for (u16 k = n > kMessagesShown ? u16(n - kMessagesShown) : 0; k < n; ++k) {
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(k);
    if (!m) continue;
    Str255 when, where;
    QXT_TO_STRING(&m->stamp, 0, true, true, true, when);
    QX_CORE_PLACE_SHOWN(m->where, &m->tags, where);
    s->messages.push_back(RLN_WEB_MESSAGE{.time = utf8(when),
                                          .text = utf8(m->text),
                                          .where = utf8(where),
                                          .module = utf8(m->module),
                                          .code = m->code,
                                          .kind = m->kind,
                                          .repeat = m->repeat});
  }
}

// A value newly shown in the snapshot belongs here too; otherwise its change stays unpublished
// until something else alters the print.
u64 print_of(const RLN_DATA *d) {
  Print p;
  p.add(d->active);
  p.add(d->presets.size());
  for (const RLN_PRESET &preset : d->presets) {
    p.add(preset.uid);
    p.add(preset.name);
    p.add(preset.options);
    p.add(preset.priority);
    p.add(std::string_view(preset.dropFolder));
    p.add(std::string_view(preset.dest1));
    p.add(std::string_view(preset.dest2));
    for (const Role &role : kRoles) p.add(std::string_view(reinterpret_cast<const char *>(preset.*role.address), kRLN_ADR_SIZE));
  }
  p.add(d->tasks.size());
  for (const RLN_TASK &t : d->tasks) {
    p.add(t.serial);
    p.add(t.state);
    p.add(t.flags);
    p.add(t.size);
    p.add(t.presetUid);
    p.add(t.waitsOn);
    p.add(u64(t.done.day));
    p.add(t.source.name);
    p.add(std::string_view(reinterpret_cast<const char *>(t.remark), sizeof t.remark));
    p.add(checksum_of(t));
  }
  // The count alone would miss a last message that changes in place, so its repeat number and text
  // are folded in as well.
  p.add(QX_CORE_ERROR_HISTORY_COUNT());
  if (const QX_MESSAGE *last = QX_CORE_ERROR_HISTORY_GET(u16(QX_CORE_ERROR_HISTORY_COUNT() - 1))) {
    p.add(last->repeat);
    p.add(last->text);
  }
  // A scratch snapshot, used only to get the same server list as build. The presets' addresses are
  // already folded in above, which leaves the state and the last answer, both of which can change
  // without any edit to the list.
  RLN_WEB_SNAPSHOT servers;
  add_servers(d, &servers);
  for (const RLN_WEB_SERVER &server : servers.servers) {
    p.add(server.state);
    p.add(u64(server.lastAnswer.time_since_epoch().count()));
  }
  p.add(reinterpret_cast<uintptr_t>(gRun.copying));
  p.add(gRun.progressDone);
  p.add(gRun.progressTotal);
  // A finished scan raises this number, so its duration is published even when the scan found
  // nothing new.
  p.add(gRun.counts.scans);
  return p.h;
}

// Copies gRun.counts as they stand, so count_changes has to run before it, as VEXA_RLN_WEB_PUBLISH
// does.
RLN_WEB_SNAPSHOT build(const RLN_DATA *d) {
  RLN_WEB_SNAPSHOT s;
  s.version = kVEXA_VERSION;
  s.started = gRun.started;
  s.settingsFolder = gRun.settingsFolder;
  s.startedUnix = gRun.startedUnix;
  s.active = d->active != 0;
  for (const RLN_PRESET &p : d->presets)
    s.presets.push_back(RLN_WEB_PRESET{.name = utf8(p.name),
                                       .active = d->active && p.dropFolder[0],
                                       .dropFolder = folder_text(p.dropFolder),
                                       .destination1 = folder_text(p.dest1),
                                       .destination2 = folder_text(p.dest2),
                                       .priority = p.priority,
                                       .options = utf8(RLN_PRESET_CELL(p, 2))});
  s.tasks.reserve(d->tasks.size());
  for (const RLN_TASK &t : d->tasks) s.tasks.push_back(task_of(d, t));
  add_servers(d, &s);
  add_messages(&s);
  s.counts = gRun.counts;
  return s;
}

// ---- the window procs the view learns from ----------------------------------------------------

void on_progress(RLN_DATA *d, u64 done, u64 total) {
  // A null list clears the running copy. The call is then passed on to the proc that was installed
  // before, if there was one.
  gRun.copying = d ? d->stepping : nullptr;
  gRun.progressDone = done;
  gRun.progressTotal = total;
  if (gRun.wrapped.SetProgress) gRun.wrapped.SetProgress(d, done, total);
}

void on_scan_light(RLN_DATA *d, bool lit) {
  const auto now = std::chrono::steady_clock::now();
  // A zero start time means no scan is being timed, so a light that goes out without having been
  // seen lit counts nothing. Lit at 10.0 s and out at 12.5 s gives 2.5 seconds and one more scan.
  if (lit) {
    gRun.scanBegan = now;
  } else if (gRun.scanBegan != std::chrono::steady_clock::time_point{}) {
    gRun.counts.lastScanSeconds = std::chrono::duration<double>(now - gRun.scanBegan).count();
    ++gRun.counts.scans;
    gRun.scanBegan = {};
  }
  if (gRun.wrapped.SetScanLight) gRun.wrapped.SetScanLight(d, lit);
}

// ---- the hook and the server ------------------------------------------------------------------

void web_idle(void *) {
  {
    // The lock has a block of its own because VEXA_RLN_WEB_PUBLISH below takes the same mutex, and
    // a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> g(gShared.mu);
    gShared.lastTurn = std::chrono::steady_clock::now();
  }
  const u32 now = gTIMER_TICK.load(std::memory_order_relaxed);
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFA to 5 is 11
  // ticks, still short of 15.
  if (!gRun.published || now - gRun.lastPublish >= kPublishTicks) {
    gRun.lastPublish = now;
    gRun.published = true;
    if (gRLNDATA) VEXA_RLN_WEB_PUBLISH(gRLNDATA);
  }
  // Turned again within the publish interval, whatever else rests: /healthz tells a loop that
  // stopped from one that has nothing to do.
  QX_CORE_HOOK_REST_UNTIL_TICK(gRun.lastPublish + kPublishTicks);
}

void answer(void *, const HTTP_REQUEST &request, HTTP_REPLY *reply) {
  RLN_WEB_VIEW view;
  {
    // Only copies are made under the lock; the reply is built after it is released, so a slow
    // answer does not hold up the main loop.
    std::lock_guard<std::mutex> g(gShared.mu);
    view.snapshot = gShared.snapshot;
    view.bodies = gShared.bodies;
    view.lastTurn = gShared.lastTurn;
    view.token = gShared.token;
  }
  // Read after lastTurn was copied: on a steady clock the loop's age then cannot come out
  // negative.
  view.now = std::chrono::steady_clock::now();
  RLN_WEB_ANSWER(view, request, reply);
  secret::wipe(view.token);
}

std::string token_now() {
  // The environment goes before the stored token; a variable that is set but empty counts as not
  // set.
  if (const char *env = std::getenv(kRLN_WEB_TOKEN_ENV); env && env[0]) return env;
  return RLN_WEB_STORED_TOKEN();
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

void RLN_WEB_ENCODE(const RLN_WEB_SETTINGS *s, u8 out[kRLN_WEB_RECORD_SIZE]) {
  // Zeroed first, so that bytes no field covers do not carry leftovers of the caller's buffer into
  // the record.
  std::memset(out, 0, kRLN_WEB_RECORD_SIZE);
  record_fields::encode(kWebFields, s, out, false);
}

bool RLN_WEB_DECODE(const u8 in[kRLN_WEB_RECORD_SIZE], RLN_WEB_SETTINGS *s) {
  // Decoded into a local, so that a refused record leaves the caller's settings as they were.
  RLN_WEB_SETTINGS r{};
  record_fields::decode(kWebFields, in, &r, false);
  // The first byte of the address is its length; above 63 it would point past the 64-byte field.
  if (r.address[0] > 63 || r.on > 1) return false;
  *s = r;
  return true;
}

RLN_WEB_SETTINGS RLN_WEB_DEFAULTS() {
  RLN_WEB_SETTINGS s{.on = 0, .port = kRLN_WEB_DEFAULT_PORT, .address = {}};
  pstr::set(s.address, kRLN_WEB_DEFAULT_ADDRESS, 63);
  return s;
}

RLN_WEB_SETTINGS RLN_WEB_READ() {
  u8 rec[kRLN_WEB_RECORD_SIZE] = {};
  const s16 got = _QX_CORE_PREFS_READ(kWebRecordName, rec, sizeof rec);
  RLN_WEB_SETTINGS s = RLN_WEB_DEFAULTS();
  // A record of the wrong size is refused and the defaults stand. Any result other than these
  // three also gives the defaults, but without a refusal.
  if (got == kFT_PREFS_SHORTER || got == kFT_PREFS_LONGER)
    _QX_CORE_PREFS_REFUSE(kWebRecordName, got == kFT_PREFS_SHORTER ? "shorter than 72 bytes" : "longer than 72 bytes");
  else if (got == kFT_PREFS_EXACT && !RLN_WEB_DECODE(rec, &s)) {
    _QX_CORE_PREFS_REFUSE(kWebRecordName, "an address longer than 63 characters");
    s = RLN_WEB_DEFAULTS();
  }
  return s;
}

bool RLN_WEB_WRITE(const RLN_WEB_SETTINGS *s) {
  u8 rec[kRLN_WEB_RECORD_SIZE];
  RLN_WEB_ENCODE(s, rec);
  return _QX_CORE_PREFS_WRITE(kWebRecordName, rec, sizeof rec);
}

std::string RLN_WEB_STORED_TOKEN() {
  Str255 server, share, user, token{};
  pstr::set(server, kRLN_WEB_TOKEN_SERVER);
  pstr::set(share, kRLN_WEB_TOKEN_SHARE);
  pstr::set(user, kRLN_WEB_TOKEN_USER);
  // A failed lookup reads as "no token", which VEXA_RLN_WEB_START accepts for a loopback address
  // only.
  if (CRED_LOOKUP(server, share, user, token) != noErr) return "";
  std::string out = pstr::text(token);
  secret::wipe(token, sizeof token);
  return out;
}

bool RLN_WEB_STORE_TOKEN(const std::string &token) {
  Str255 server, share, user, secret{};
  pstr::set(server, kRLN_WEB_TOKEN_SERVER);
  pstr::set(share, kRLN_WEB_TOKEN_SHARE);
  pstr::set(user, kRLN_WEB_TOKEN_USER);
  pstr::set(secret, token);
  const OSErr e = CRED_STORE(server, share, user, secret);
  secret::wipe(secret, sizeof secret);
  if (e != noErr) say("Web View Token Not Stored", e, "credentials");
  return e == noErr;
}

bool RLN_WEB_PARSE_LISTEN(const std::string &text, std::string *host, u16 *port) {
  std::string h, p;
  if (text.starts_with("[")) {
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  // A host of 63 characters is the most the stored address holds. Five digits at most keep strtoul
  // from overflowing; 99999 still passes here and is refused by the range test below. Port 0 is
  // let through.
  if (h.empty() || h.size() > 63 || p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  for (unsigned char c : h)
    if (c <= ' ' || c >= 0x7F || c == '/' || c == '[' || c == ']') return false;
  const unsigned long n = std::strtoul(p.c_str(), nullptr, 10);
  if (n > 65535) return false;
  *host = h;
  *port = u16(n);
  return true;
}

bool RLN_WEB_IS_LOOPBACK(const std::string &host) {
  return host == "localhost" || host == "::1" || (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
}

void VEXA_RLN_WEB_SET_COMMAND_LINE(const std::string &host, u16 port) {
  // Takes effect at the next VEXA_RLN_WEB_START, where it goes before the stored address and
  // starts the view even when the stored switch is off.
  gRun.fromCommandLine = true;
  gRun.host = host;
  gRun.port = port;
}

std::vector<std::string> RLN_WEB_STATE_TEXTS() {
  std::vector<std::string> out;
  // A state without a text still gets an empty entry, so that a position in the list equals the
  // state's code.
  for (u16 s = 0; s < kRLN_STATE_COUNT; ++s) out.push_back(RLN_STATE_OF(s).text ? RLN_STATE_OF(s).text : "");
  return out;
}

// ---- running ----------------------------------------------------------------------------------

void VEXA_RLN_WEB_PUBLISH(RLN_DATA *d) {
  if (!d) return;
  const u64 print = print_of(d);
  // Until the baseline is taken the print is not relied on, so the first build happens whatever
  // its value.
  if (gRun.baseline && print == gRun.print) return;
  gRun.print = print;
  // Before the build, which copies the counts this call raises.
  count_changes(d);
  auto next = std::make_shared<const RLN_WEB_SNAPSHOT>(build(d));
  // The build is over by now, so requests wait only for the comparison and the swap. An equal
  // snapshot keeps the old one and its bodies in place.
  std::lock_guard<std::mutex> g(gShared.mu);
  if (*next == *gShared.snapshot) return;
  gShared.snapshot = std::move(next);
  gShared.bodies = std::make_shared<RLN_WEB_BODIES>();
}

void VEXA_RLN_WEB_START() {
  if (gRun.server) return;
  RLN_WEB_SETTINGS s = RLN_WEB_READ();
  std::string host = pstr::text(s.address);
  u16 port = s.port;
  if (gRun.fromCommandLine) {
    host = gRun.host;
    port = gRun.port;
  } else if (!s.on) {
    return;
  }
  if (host.empty()) host = kRLN_WEB_DEFAULT_ADDRESS;
  // A host with colons gets brackets, so "::1" and 8080 read "[::1]:8080", the form
  // RLN_WEB_PARSE_LISTEN takes.
  const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string token = token_now();
  if (token.empty() && !RLN_WEB_IS_LOOPBACK(host)) {
    say("Web View Not Started: a token is needed to listen beyond this machine (settings or " +
            std::string(kRLN_WEB_TOKEN_ENV) + ")",
        -1, where);
    return;
  }
  // Set once per run: stopping and starting the view again keeps the first start time.
  if (gRun.started.empty()) {
    const std::time_t now = std::time(nullptr);
    gRun.startedUnix = s64(now);
    gRun.started = iso_utc(now);
    char folder[1024] = {};
    if (_QX_CORE_PREFS_FOLDER(folder, sizeof folder)) gRun.settingsFolder = folder;
  }
  {
    // The token, the loop's time and the first snapshot are all in place before HTTP_START,
    // because a request may be answered as soon as the server listens.
    std::lock_guard<std::mutex> g(gShared.mu);
    gShared.token = token;
    gShared.lastTurn = std::chrono::steady_clock::now();
  }
  secret::wipe(token);
  gRun.published = false;
  gRun.print = 0;
  if (gRLNDATA) VEXA_RLN_WEB_PUBLISH(gRLNDATA);
  std::string why;
  gRun.server = HTTP_START(host, port, answer, nullptr, &why, RLN_WEB_HEADERS());
  if (!gRun.server) {
    say("Web View Not Started: " + why, -1, where);
    return;
  }
  // The port is asked back from the server, since the one requested may have been 0.
  const u16 bound = HTTP_PORT(gRun.server);
  say("Web View Started", 0,
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(bound));
  // The hook is registered only after the server has started, and only when none is registered
  // yet.
  if (!gRun.hook)
    gRun.hook = QX_CORE_HOOK_REGISTER_EXTENDED(web_idle, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                               QXP("Web View"), 1);
}

void VEXA_RLN_WEB_STOP() {
  // The hook goes first, so no further turn publishes. The server is stopped before the lock is
  // taken: answer needs the same mutex, and a stop that waited for it while holding the lock would
  // hang. The token is wiped last, when requests no longer need it.
  if (gRun.hook) QX_CORE_HOOK_UNREGISTER(gRun.hook);
  gRun.hook = 0;
  HTTP_STOP(gRun.server);
  gRun.server = nullptr;
  std::lock_guard<std::mutex> g(gShared.mu);
  secret::wipe(gShared.token);
}

u16 VEXA_RLN_WEB_PORT() { return HTTP_PORT(gRun.server); }

std::shared_ptr<const RLN_WEB_SNAPSHOT> VEXA_RLN_WEB_PUBLISHED() {
  std::lock_guard<std::mutex> g(gShared.mu);
  // The caller shares ownership, so the snapshot stays valid after a later publish replaces it.
  return gShared.snapshot;
}

void _VEXA_RLN_WEB_TEST_RESET() {
  // Stops first, so that neither hook nor server works on the state being cleared. With the
  // baseline gone, the next publish only notes the list's tasks and counts none of them as
  // delivered. The start time, the command line's address and the wrapped procs are kept.
  VEXA_RLN_WEB_STOP();
  gRun.states.clear();
  gRun.baseline = false;
  gRun.print = 0;
  gRun.counts = {};
  gRun.copying = nullptr;
  gRun.progressDone = gRun.progressTotal = 0;
  gRun.published = false;
  std::lock_guard<std::mutex> g(gShared.mu);
  gShared.snapshot = std::make_shared<RLN_WEB_SNAPSHOT>();
  gShared.bodies = std::make_shared<RLN_WEB_BODIES>();
}

void VEXA_RLN_WEB_INSTALL() {
  // Call this once, after the window has set its procs. The present ones are copied so that all
  // but two stay as they are, and kept in gRun.wrapped before those two are replaced. A second
  // call would keep on_progress as its own target, and it would then call itself without end.
  const RLN_WINDOW_PROCS *now = VEXA_RLN_WINDOW_PROCS();
  RLN_WINDOW_PROCS procs = now ? *now : RLN_WINDOW_PROCS{};
  gRun.wrapped = procs;
  procs.SetProgress = on_progress;
  procs.SetScanLight = on_scan_light;
  VEXA_RLN_SET_WINDOW_PROCS(&procs);
}
