// The monitors of the media servers: one remote alias device per monitor, its status hook
// marking new or deleted clips, the clip lists fetched after the fetch delay, and each clip
// registered with or removed from the playout server and the production system.
#include <cstring>
#include <string>

#include "clock.h"
#include "cls_utils.h"
#include "mpr_main.h"
#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_fs_object.h"
#include "qx_fs_package.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "vexa_rln.h"
#include "vexatv_remote.h"

u8 dontdeletemsg = 0;

namespace {

const u8 kModule[] = "\x03RLN";
const u8 kOmneon[] = "\x06Omneon";
constexpr u32 kTicksPerSecond = 60;
constexpr u8 kPendingNew = 1, kPendingDeleted = 2;
constexpr s16 kListNew = 1, kListDeleted = 2;

void log_at(const char *text, s32 code, ConstStringPtr place, ConstStringPtr module = kModule,
            s32 kind = kQX_MSG_KIND_INFO) {
  Str255 t;
  pstr::set(t, text);
  QX_CORE_MESSAGE(t, code, place, module, 0, kind);
}

bool tick_passed(u32 tick) { return s32(TickCount() - tick) >= 0; }

// Monitors are found again by their unique id: the array may have changed while a list
// request was under way.
RLN_MONITOR *monitor_by_uid(u32 uid) {
  if (!gRLNDATA) return nullptr;
  for (RLN_MONITOR &m : gRLNDATA->monitors)
    if (m.uid == uid) return &m;
  return nullptr;
}

RLN_MONITOR *monitor_by_device(u32 id) {
  if (!gRLNDATA || id == 0) return nullptr;
  for (RLN_MONITOR &m : gRLNDATA->monitors)
    if (m.aliasId == id) return &m;
  return nullptr;
}

u32 stored_state(const RLN_MONITOR &m) {
  MPR_DEV_STATUS s;
  MPR_DECODE_DEVSTATUS(m.status, &s, false);
  return s.state;
}

CLS_ADR address_of(const u8 *stored) {
  CLS_ADR a;
  CLS_ADR_DECODE(stored, &a, false);
  return a;
}

// The clip name is joined to folder paths of the media server's share: only one plain file
// name is taken.
bool plain_file_name(ConstStringPtr name) {
  const std::string_view v = pstr::view(name);
  if (v.empty() || v == "." || v == "..") return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '\\') return false;
  return true;
}

// "<name> (<prefix>)", or the name alone when the prefix is empty.
void prefixed_name(ConstStringPtr name, const RLN_MONITOR &m, StringPtr out) {
  std::string n(pstr::view(name));
  if (m.prefix[0]) n += " (" + std::string(pstr::view(m.prefix)) + ")";
  pstr::set(out, n);
}

// A counted text of the clip's URL field (path at 0, memo at 64).
void url_text(const MPR_CLIPSPEC &c, size_t at, size_t slot, StringPtr out) {
  const u8 *s = c.url + at;
  const size_t n = s[0] < slot ? s[0] : slot - 1;
  out[0] = u8(n);
  std::memcpy(out + 1, s + 1, n);
}

void move_to_clip_folder(ConstStringPtr file) {
  const RLN_DATA *d = gRLNDATA;
  if (!d->RLN_MXF_KEEP_PATH[0] || !d->RLN_MXF_CLIP_PATH[0]) return;
  Str255 from;
  const std::string path = std::string(pstr::view(d->RLN_MXF_KEEP_PATH)) + std::string(pstr::view(file)) + ".mxf";
  if (!pstr::set_whole(from, path)) return;
  FT_SPEC source{}, folder{};
  if (!QX_FS_OBJ_FSPEC_FROM_PATHNAME(&source, from) || !QX_FS_OBJ_FSPEC_FROM_PATHNAME(&folder, d->RLN_MXF_CLIP_PATH) ||
      !QX_FS_OBJ_MOVE(&source, &folder, nullptr, 0))
    log_at("Moving MXF File failed", -1, file);
}

void register_playout(RLN_MONITOR &m, const MPR_CLIPSPEC &c, const SMPTE_TIME &duration, ConstStringPtr durationText) {
  Str255 file, clip, third, memo{};
  pstr::copy(file, c.name);
  prefixed_name(c.name, m, clip);
  s32 number = 0;
  if (c.flags & kMPR_CLIP_TEXTS) {
    Str255 path;
    url_text(c, 0, 64, path);
    pstr::set(third, std::string(pstr::view(path)) + std::string(pstr::view(m.prefix)));
    url_text(c, 64, 100, memo);
    number = 1;
  } else if (c.flags & kMPR_CLIP_ID) {
    NUM_TO_STRING(c.clipId, third);
  } else {
    pstr::copy(third, clip);
  }
  if (m.options & kRLN_OPT_UNDERSCORE_NAME) {
    if (third[0] < 16)
      third[++third[0]] = '_';
    else
      --third[0];
  }
  Str255 container;
  std::memcpy(container, m.playoutContainer, sizeof m.playoutContainer);
  if (STR_COMPARE(container, kOmneon) == 0) {
    move_to_clip_folder(file);
    dontdeletemsg = 1;
  }
  log_at("Registering Clip in Playout", 0, clip, durationText);
  CLS_ADR address = address_of(m.playoutAdr);
  // Answers true only when the server answered this very create.
  if (VEXATV_REMOTE_CREATE_CLIP_EXT(&address, nullptr, clip, container, &duration, m.playoutTemplate, nullptr,
                                    nullptr, &number, 0, 0, file, third, memo))
    ++m.registrations;
}

void register_production(RLN_MONITOR &m, const MPR_CLIPSPEC &c, const SMPTE_TIME &duration) {
  Str255 clip, file, container, bin, package;
  pstr::copy(clip, c.name);
  _VEXA_RLN_CUT_EXTENSION(clip);
  pstr::copy(file, c.name);
  std::memcpy(container, m.productionContainer, sizeof m.productionContainer);
  std::memcpy(bin, m.productionBin, sizeof m.productionBin);
  std::memcpy(package, m.packageType, sizeof m.packageType);
  log_at("Registering Clip in Production", 0, clip);
  CLS_ADR address = address_of(m.productionAdr);
  // Waits for the answer, so that the count holds only creates the system took.
  s32 word = 0;
  if (VEXATV_REMOTE_CREATE_CLIP_EXT(&address, nullptr, clip, container, &duration, 0, nullptr, nullptr, &word, 0, 0,
                                    file, bin, package))
    ++m.registrations;
}

// The clips of a list reply that may be used; a refused name is logged and skipped.
bool usable(const MPR_CLIPSPEC &c) {
  if (plain_file_name(c.name)) return true;
  log_at("Clip Skipped: its name is not a plain file name", -1, c.name, kModule, kQX_MSG_KIND_WARNING);
  return false;
}

// The monitor a list request was started for (its uid rides as the context); none once it has gone.
RLN_MONITOR *monitor_of(void *context) { return monitor_by_uid(u32(reinterpret_cast<uintptr_t>(context))); }

// A list reply's monitor and clips, its count logged with the line's text; no clips when the
// monitor has gone.
struct ClipReply {
  RLN_MONITOR *monitor;
  const MPR_CLIPSPEC *clips;
  u32 count;
};
ClipReply clip_reply(void *data, u32 size, void *context, const char *line) {
  RLN_MONITOR *m = monitor_of(context);
  if (!m) return {};
  const u32 count = data ? size / kMPR_CLIPSPEC_SIZE : 0;
  log_at(line, s32(count), m->name);
  return {m, static_cast<const MPR_CLIPSPEC *>(data), count};
}

void fetched(void *data, void *context) {
  if (data) MEM_DISPOSE_PTR(&data);
  if (RLN_MONITOR *m = monitor_of(context)) m->fetching = 0;
}

// Starts one list request when it is due; true when it is under way.
bool start_fetch(RLN_MONITOR &m, u8 bit, u32 *tick, s16 which, const char *line, MPR_COMPLETION completion) {
  if (!(m.pending & bit) || m.fetching || *tick == 0 || !tick_passed(*tick)) return false;
  *tick = TickCount() + u32(m.fetchDelay) * kTicksPerSecond;
  log_at(line, 0, m.name);
  // Marked first: a completion may run before the request returns.
  m.fetching = 1;
  const s16 value = which;
  if (!MPR_CONTROL(m.aliasId, kMPR_CMD_LIST_CLIPS, 0, &value, nullptr, completion,
                   reinterpret_cast<void *>(uintptr_t(m.uid)))) {
    m.fetching = 0;
    return false;
  }
  m.pending &= u8(~bit);
  return true;
}

}  // namespace

void _VEXA_RLN_MAKE_MONITORS(RLN_DATA *d) {
  if (!d) return;
  for (RLN_MONITOR &m : d->monitors) {
    MPR_DEV_DESC desc;
    if (m.aliasId && !MPR_DESCRIBE(m.aliasId, &desc)) {
      m.aliasId = 0;
      m.hooked = 0;
    }
    if (!m.aliasId) {
      const CLS_ADR host = address_of(m.mediaAdr);
      m.aliasId = MPR_ALIAS_CREATE(m.deviceId, &host, 1, m.deviceName);
    }
    if (m.aliasId && !m.hooked) m.hooked = MPR_ADD_STATUS_HOOK(m.aliasId, _VEXA_RLN_MPR_STATUS, 0) ? 1 : 0;
  }
}

void _VEXA_RLN_MPR_STATUS(u32 deviceId, const MPR_DEV_STATUS *status, const MPR_DEV_DESC *, u32) {
  if (!status) return;
  RLN_MONITOR *m = monitor_by_device(deviceId);
  if (!m) return;
  if ((status->state ^ stored_state(*m)) & kMPR_DEVSTATE_OFFLINE) {
    const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
    if (win && win->RedrawMonitors) win->RedrawMonitors(gRLNDATA);
  }
  if ((status->state & kMPR_DEVSTATE_CLIPS_ADDED) && !(m->pending & kPendingNew)) {
    m->pending |= kPendingNew;
    log_at("Detected New Clips", 0, m->name);
  }
  if ((status->state & kMPR_DEVSTATE_CLIPS_REMOVED) && !(m->pending & kPendingDeleted)) {
    m->pending |= kPendingDeleted;
    log_at("Detected Deleted Clips", 0, m->name);
  }
  MPR_ENCODE_DEVSTATUS(status, m->status, false);
}

void _VEXA_RLN_MPR_STATUS_GET_CLIPS(u32, s32, u16, u32, void *data, u32 size, void *context) {
  auto [m, clips, count] = clip_reply(data, size, context, "Fetched New Clips");
  for (u32 k = 0; k < count; ++k) {
    const MPR_CLIPSPEC &c = clips[k];
    const SMPTE_TIME duration = c.selection.out;
    if ((m->options & kRLN_MON_SKIP_ZERO) && SMPTE_TO_WORD(duration) == 0) continue;
    Str255 durationText;
    SMPTE_TIME2STRING(duration, durationText, true);
    log_at("Clip", 0, c.name, durationText);
    if (!usable(c)) continue;
    if (m->options & kRLN_OPT_REGISTER_PLAYOUT) register_playout(*m, c, duration, durationText);
    // The exchange above may have run other hooks: find the monitor again.
    m = monitor_of(context);
    if (!m) break;
    if (m->options & kRLN_OPT_REGISTER_PRODUCTION) register_production(*m, c, duration);
    m = monitor_of(context);
    if (!m) break;
    const RLN_WINDOW_PROCS *win = VEXA_RLN_WINDOW_PROCS();
    if (win && win->RedrawMonitors) win->RedrawMonitors(gRLNDATA);
  }
  fetched(data, context);
}

void _VEXA_RLN_MPR_STATUS_GET_CLIPS_DELETED(u32, s32, u16, u32, void *data, u32 size, void *context) {
  const auto [m, clips, count] = clip_reply(data, size, context, "Fetched Deleted Clips");
  for (u32 k = 0; k < count && !dontdeletemsg; ++k) {
    if (!usable(clips[k])) continue;
    Str255 clip;
    prefixed_name(clips[k].name, *m, clip);
    log_at("Unregistering Clip", 0, clip);
    const u32 options = m->options;
    CLS_ADR playout = address_of(m->playoutAdr), production = address_of(m->productionAdr);
    if (options & kRLN_OPT_REGISTER_PLAYOUT) VEXATV_REMOTE_DELETE_CLIP(&playout, nullptr, clip, 0);
    if (options & kRLN_OPT_REGISTER_PRODUCTION) VEXATV_REMOTE_DELETE_CLIP(&production, nullptr, clip, 0);
  }
  fetched(data, context);
}

void _VEXA_RLN_FETCH_MONITOR_CLIPS(RLN_DATA *d) {
  if (!d) return;
  for (size_t k = 0; k < d->monitors.size(); ++k) {
    RLN_MONITOR &m = d->monitors[k];
    if (!m.aliasId) continue;
    // A fetch of deleted clips holds the new clips back until it ends.
    if (start_fetch(m, kPendingDeleted, &m.deletedFetchTick, kListDeleted, "Fetching Deleted Clips",
                    _VEXA_RLN_MPR_STATUS_GET_CLIPS_DELETED))
      continue;
    if (k < d->monitors.size())
      start_fetch(d->monitors[k], kPendingNew, &d->monitors[k].newFetchTick, kListNew, "Fetching New Clips",
                  _VEXA_RLN_MPR_STATUS_GET_CLIPS);
  }
}

void VEXA_RLN_MONITORS_INSTALL() {
  static const RLN_MONITOR_PROCS kProcs{.MakeMonitors = _VEXA_RLN_MAKE_MONITORS,
                                        .FetchClips = _VEXA_RLN_FETCH_MONITOR_CLIPS};
  VEXA_RLN_SET_MONITOR_PROCS(&kProcs);
}

// ---- the MXF folders ------------------------------------------------------------------------

namespace {
const u8 kMxfPathsName[] = "\x09MXF Paths";
constexpr size_t kMxfSlot = 256;
}  // namespace

void RLN_MXF_PATHS_ENCODE(const RLN_DATA *d, u8 out[kRLN_MXF_PATHS_SIZE]) {
  std::memset(out, 0, kRLN_MXF_PATHS_SIZE);
  STR_SLOT_COPY(out, kMxfSlot, d->RLN_MXF_KEEP_PATH);
  STR_SLOT_COPY(out + kMxfSlot, kMxfSlot, d->RLN_MXF_CLIP_PATH);
}
static_assert(2 * kMxfSlot == kRLN_MXF_PATHS_SIZE);

void RLN_MXF_PATHS_DECODE(const u8 in[kRLN_MXF_PATHS_SIZE], RLN_DATA *d) {
  STR_SLOT_COPY(d->RLN_MXF_KEEP_PATH, sizeof d->RLN_MXF_KEEP_PATH, in);
  STR_SLOT_COPY(d->RLN_MXF_CLIP_PATH, sizeof d->RLN_MXF_CLIP_PATH, in + kMxfSlot);
}

bool _VEXA_RLN_READ_MXF_PATHS(RLN_DATA *d) {
  u8 rec[kRLN_MXF_PATHS_SIZE] = {};
  const s16 got = _QX_CORE_PREFS_READ(kMxfPathsName, rec, sizeof rec);
  if (got == kFT_PREFS_SHORTER || got == kFT_PREFS_LONGER)
    _QX_CORE_PREFS_REFUSE(kMxfPathsName, got == kFT_PREFS_SHORTER ? "shorter than 512 bytes" : "longer than 512 bytes");
  d->RLN_MXF_KEEP_PATH[0] = d->RLN_MXF_CLIP_PATH[0] = 0;
  if (got != kFT_PREFS_EXACT) return false;
  RLN_MXF_PATHS_DECODE(rec, d);
  return true;
}

bool _VEXA_RLN_WRITE_MXF_PATHS(const RLN_DATA *d) {
  u8 rec[kRLN_MXF_PATHS_SIZE];
  RLN_MXF_PATHS_ENCODE(d, rec);
  // Both empty is the default: no record.
  return _QX_CORE_PREFS_WRITE(kMxfPathsName, rec, d->RLN_MXF_KEEP_PATH[0] || d->RLN_MXF_CLIP_PATH[0] ? sizeof rec : 0);
}
