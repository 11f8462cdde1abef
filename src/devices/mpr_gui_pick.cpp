// The device picker, the clip chooser, the file picker and the clip spec conversions.
#include <cstring>
#include <vector>

#include "bytes.h"
#include "cls_client.h"
#include "cls_server.h"
#include "def_fileformats.h"
#include "mpr_gui.h"
#include "mpr_remote.h"
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_draw.h"
#include "qx_files.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_stddlg.h"
#include "qx_str.h"

// Set to 1 while MPR_CHOOSE_CLIP waits for a clip list; _MPR_CHOOSE_CLIP_COMPL or the end of the
// wait clears it.
u8 gMPR_CHOOSE_LOOP = 0;
// The reply block itself, owned here until forget_clips frees it; the size beside it is in bytes,
// not in records.
MPR_CLIPSPEC *gMPR_CHOOSE_CLIPS = nullptr;
u32 gMPR_CHOOSE_CLIPS_SIZE = 0;
// The device the file filter asks about. The filter gets no context of its own, so MPR_FILE_PICKER
// sets this around the open dialog and puts it back to 0.
u32 gMPRTEMPDEV = 0;

namespace {

QX_STDDLG_ASK_LIST_ITEM_PROC gChooser = nullptr;
// Tells the answer of the wait now running from a late one (a reply after a cancel).
uintptr_t gChooseWait = 0;

constexpr u32 kTrackType = FOURCC("trak");
constexpr u32 kAnyFileType = FOURCC("    ");

// Rows count from 0, and the chooser hands back an index into the same array it drew from. The
// index is not checked here; each caller compares it with its own count.
u8 ask_list(const char *title, u16 *row, u16 count, void *rows, QX_STDDLG_LIST_DRAWPROC draw) {
  Str255 t;
  STR_C2P(title, t);
  return (gChooser ? gChooser : QX_STDDLG_ASK_LIST_ITEM)(t, row, count, rows, draw);
}

void log_line(const char *text, s32 code, ConstStringPtr where) { _MPR_LOG(text, code, where, "MPR", 0, 0); }

// The local setups the picker offers: players, or emulators for selector 1.
std::vector<MPR_DEV_SETUP> local_setups(s16 selector) {
  // The setups are copied, so the rows on screen do not depend on the layer's device lists while
  // the dialog is open. Without a running layer the list is empty.
  std::vector<MPR_DEV_SETUP> out;
  if (!gMPRSYS) return out;
  for (const MPR_DEV *d : selector == 1 ? gMPRSYS->emulators : gMPRSYS->players) out.push_back(d->setup);
  return out;
}

// Lets the picker use the local setups when the host names one of this program's own servers,
// instead of connecting to itself.
bool is_own_server(CLS_ADR *host) {
  if (!gMPRSYS) return false;
  for (CLS_SERVER *s : gMPRSYS->servers)
    if (CLS_SERVER_IS_ADRES_OK(s, host)) return true;
  return false;
}

// The device list of a remote server ('mpr ' answered by 'mpr!'); false when the server cannot
// be reached, stays silent or answers something that is not a list of entries.
bool remote_entries(CLS_ADR *host, s16 selector, std::vector<MPR_DEV_ENTRY> *out) {
  // The connection lives for one request. Its data hook merely frees blocks and its status hook
  // does nothing, because the answer is collected by the synchronous call below.
  CLS_CLIENT *client =
      CLS_CLIENT_INIT_AND_OPEN(host, _MPR_DEVICE_PICKER_DATA, nullptr, _MPR_DEVICE_PICKER_STATUS, nullptr);
  if (!client) return false;
  u8 request[2];
  // The selector travels as two bytes, high byte first: selector 1 is sent as 00 01.
  bytes::put_s16_be(request, selector);
  bool timedOut = false;
  u32 replyCode = 0, size = 0;
  void *reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kMPR_MSG_LIST, request, sizeof request, kMPR_MSG_LIST_REPLY,
                                                  kMPR_MSG_LIST_REPLY, &timedOut, &replyCode, kMPR_PICKER_SECONDS,
                                                  false, &size);
  // The client goes before the reply is looked at, so no later return can leave the connection
  // open. The reply is a separate block, freed at the end.
  CLS_CLIENT_KILL(client);
  if (!reply) return false;
  // A reply of size 0 passes as an empty list, which MPR_DEVICE_PICKER then treats as nothing to
  // pick.
  const bool whole = size % kMPR_DEV_ENTRY_SIZE == 0;
  if (!whole) {
    log_line("Device list of wrong size dropped", s32(size), QXP("MPR_DEVICE_PICKER"));
  } else {
    const auto *p = static_cast<const u8 *>(reply);
    // The size is a whole number of entries here, so each step has a complete record to decode.
    for (u32 at = 0; at < size; at += kMPR_DEV_ENTRY_SIZE) {
      MPR_DEV_ENTRY e{};
      MPR_DECODE_DEV_ENTRY(p + at, &e, true);
      out->push_back(e);
    }
  }
  MEM_DISPOSE_PTR(&reply);
  return whole;
}

// A counted name field of a record from a peer or a file: never read past its slot.
void name_text(const u8 *field, StringPtr out) { STR_SLOT_COPY(out, sizeof(Str63), field); }

void hand_out(const u8 *from, StringPtr name, s16 *kind, u16 k) {
  if (name) name_text(from, name);
  if (kind) *kind = s16(k);
}

void draw_text(QX_GDI *gdi, ConstStringPtr text) {
  if (gdi) DRW_STRING(gdi, text);
}

void draw_name(QX_GDI *gdi, const u8 *field) {
  Str255 text;
  name_text(field, text);
  draw_text(gdi, text);
}

// The label brings the opening bracket and this adds the closing one: "[DUR " and ten seconds give
// "[DUR 00:00:10:00]".
void add_time(StringPtr out, const char *label, SMPTE_TIME t) {
  Str255 piece, time;
  STR_C2P(label, piece);
  SMPTE_TIME2STRING(t, time, true);
  STR_ADD(piece, time);
  STR_ADD(piece, QXP("]"));
  STR_ADD(out, piece);
}

// The attached flag stays only on a handle of this layer (see the header).
void keep_local_attachment(MPR_CLIPSPEC *spec) {
  // A spec without the flag, or with a word that MPR_ATTACH_GET knows, is left alone. Otherwise
  // flag and word go together, so no unknown number stays behind in the spec.
  if (!(spec->flags & kMPR_CLIP_ATTACHED) || MPR_ATTACH_GET(spec->clipId)) return;
  spec->flags &= ~kMPR_CLIP_ATTACHED;
  spec->clipId = 0;
}

void forget_clips() {
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&gMPR_CHOOSE_CLIPS));
  // With the size at 0, a wait that ends without a usable list counts no rows.
  gMPR_CHOOSE_CLIPS_SIZE = 0;
}

}  // namespace

void MPR_GUI_SET_LIST_CHOOSER(QX_STDDLG_ASK_LIST_ITEM_PROC chooser) { gChooser = chooser; }

// ---- device picker ----------------------------------------------------------------------------

void _MPR_DEVICE_PICKER_DATA(void *, u32, void *data, u32, CLS_PIPE *) { MEM_DISPOSE_PTR(&data); }
s32 _MPR_DEVICE_PICKER_STATUS(CLS_PIPE *, s16, void *) { return 0; }

s32 _MPR_DEVICE_PICKER_DRWLST(QX_GDI *gdi, void *entries, u16 row, Rect, u8) {
  draw_name(gdi, static_cast<const MPR_DEV_ENTRY *>(entries)[row].name);
  return 0;
}

s32 _MPR_DEVICE_PICKER_DRWSETUP(QX_GDI *gdi, void *setups, u16 row, Rect, u8) {
  draw_name(gdi, static_cast<const MPR_DEV_SETUP *>(setups)[row].name);
  return 0;
}

// A null host or an own server leads to the local setups. A remote server that fails or lists
// nothing ends in 0; there is no falling back to the local list.
u32 MPR_DEVICE_PICKER(CLS_ADR *host, StringPtr name, s16 *kind, s16 selector) {
  u16 row = 0;
  if (host && !is_own_server(host)) {
    std::vector<MPR_DEV_ENTRY> entries;
    // The chooser takes its row count as u16; 65536 entries would be passed on as 0.
    if (!remote_entries(host, selector, &entries) || entries.empty() || entries.size() > 0xFFFF) return 0;
    if (!ask_list("Select a (Remote) Device", &row, u16(entries.size()), entries.data(), _MPR_DEVICE_PICKER_DRWLST) ||
        row >= entries.size())
      return 0;
    hand_out(entries[row].name, name, kind, entries[row].kind);
    return entries[row].deviceId;
  }
  std::vector<MPR_DEV_SETUP> setups = local_setups(selector);
  if (setups.empty() || setups.size() > 0xFFFF) return 0;
  if (!ask_list("Select a (Local) Device", &row, u16(setups.size()), setups.data(), _MPR_DEVICE_PICKER_DRWSETUP) ||
      row >= setups.size())
    return 0;
  hand_out(setups[row].name, name, kind, setups[row].kind);
  return setups[row].deviceId;
}

// ---- clip chooser -----------------------------------------------------------------------------

void _MPR_CHOOSE_CLIP_COMPL(u32, s32 result, u16, u32, void *data, u32 size, void *context) {
  // The context is the number of the wait that sent the command. If wait 7 is cancelled, the
  // counter moves to 8, and a late answer carrying 7 is freed here instead of filling the list of
  // a newer wait.
  if (reinterpret_cast<uintptr_t>(context) != gChooseWait || !gMPR_CHOOSE_LOOP) {
    MEM_DISPOSE_PTR(&data);  // the wait it answers is over
    return;
  }
  // Cleared before the reply is judged, so an error or a malformed list ends the wait too. The
  // list then stays empty and MPR_CHOOSE_CLIP answers false.
  gMPR_CHOOSE_LOOP = 0;
  if (result != 0 || !data || size == 0) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  if (size % kMPR_CLIPSPEC_SIZE != 0) {
    log_line("Clip list of wrong size dropped", s32(size), QXP("MPR_CHOOSE_CLIP"));
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // The block is taken over, not copied, which is why this is the one path that does not dispose
  // of it.
  forget_clips();
  gMPR_CHOOSE_CLIPS = static_cast<MPR_CLIPSPEC *>(data);
  gMPR_CHOOSE_CLIPS_SIZE = size;
}

s32 _MPR_CHOOSE_CLIP_DRAW(QX_GDI *gdi, void *specs, u16 row, Rect, u8) {
  Str255 text;
  MPR_CLIPSPEC_TO_TEXT(&static_cast<const MPR_CLIPSPEC *>(specs)[row], text);
  draw_text(gdi, text);
  return 0;
}

// Sends the list command, idles until the completion has stored the reply, then lets the user
// choose from it. The output is written only when a row was chosen.
bool MPR_CHOOSE_CLIP(u32 deviceId, MPR_CLIPSPEC *out) {
  const MPR_DEV *dev = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!dev || !(dev->desc.features & 0x1) || !out) return false;
  // Raised before the command goes out: a completion arriving within MPR_CONTROL would otherwise
  // be dropped as late, and raising the flag afterwards would start a wait that nothing ends.
  gMPR_CHOOSE_LOOP = 1;
  forget_clips();
  const uintptr_t wait = ++gChooseWait;
  const s16 all = kMPR_LIST_ALL;
  if (!MPR_CONTROL(deviceId, kMPR_CMD_LIST_CLIPS, 0, &all, nullptr, _MPR_CHOOSE_CLIP_COMPL,
                   reinterpret_cast<void *>(wait))) {
    gMPR_CHOOSE_LOOP = 0;
    return false;
  }
  while (gMPR_CHOOSE_LOOP) {
    if (QX_CORE_USER_ABORTED()) {
      gMPR_CHOOSE_LOOP = 0;
      ++gChooseWait;  // a reply that comes now is not used
      return false;
    }
    // This loop holds the main thread, so it has to run the layer's idle pass itself for the
    // device's answer to come through.
    _MPR_IDLE(nullptr);
    QX_CORE_YIELD_TO_ALL();
  }
  const u32 count = gMPR_CHOOSE_CLIPS_SIZE / kMPR_CLIPSPEC_SIZE;
  if (!gMPR_CHOOSE_CLIPS || count == 0 || count > 0xFFFF) {
    forget_clips();
    return false;
  }
  u16 row = 0;
  const bool chosen =
      ask_list("Select Clip", &row, u16(count), gMPR_CHOOSE_CLIPS, _MPR_CHOOSE_CLIP_DRAW) && row < count;
  if (chosen) {
    *out = gMPR_CHOOSE_CLIPS[row];
    // Works on the caller's copy, taken before forget_clips frees the list it came from.
    keep_local_attachment(out);
  }
  forget_clips();
  return chosen;
}

// ---- files ------------------------------------------------------------------------------------

bool MPR_DEV_CAN_DO_THIS_FILE(FT_SPEC *file, u32 fileFormat, u32 deviceId) {
  const MPR_DEV *dev = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!dev || !(dev->desc.capabilities & kMPR_CAP_FILES)) return false;
  // A given file decides the format; the format passed in counts only when there is no file.
  if (file) fileFormat = DEF_FILEFORMATS_DETECT(file, nullptr);
  // An unrecognised format must stop here, since 0 would match any zero entry in the device's
  // format list.
  if (fileFormat == 0) return false;
  for (u32 f : dev->desc.formats)
    if (f == fileFormat) return true;
  return false;
}

// The answer is inverted: true leaves the entry out of the dialog. The copy is needed because the
// check takes a spec it may change.
Boolean _MPR_FILE_PICKER_FILTER(const FT_SPEC *entry, u32) {
  FT_SPEC copy = *entry;
  return !MPR_DEV_CAN_DO_THIS_FILE(&copy, 0, gMPRTEMPDEV);
}

bool MPR_FILE_PICKER(MPR_CLIPSPEC *out, u32 deviceId) {
  if (!deviceId || !out) return false;
  gMPRTEMPDEV = deviceId;
  FT_SPEC file{};
  const bool picked = FT_SFOPEN(&file, QXP("Select a File"), kAnyFileType, _MPR_FILE_PICKER_FILTER);
  gMPRTEMPDEV = 0;
  return picked && MPR_FSPEC_TO_CLIPSPEC(&file, out);
}

// Fills the spec step by step: name, CD track, URL, path. The URL is optional but the path is not,
// so a false answer can leave a partly filled spec behind.
bool MPR_FSPEC_TO_CLIPSPEC(FT_SPEC *file, MPR_CLIPSPEC *out) {
  *out = MPR_CLIPSPEC{};
  STR_SLOT_COPY(out->name, sizeof out->name, file->name);
  out->flags = kMPR_CLIP_NAME;
  FT_FINFO info{};
  FT_SPEC probe = *file;
  // The length byte is tested before the two characters, so a one-letter name is not read past its
  // end.
  if (FT_GET_FINFO(&probe, nullptr, nullptr, &info, nullptr, nullptr) && info.type == kTrackType &&
      file->name[0] >= 2 && CHAR_IS_NUMBER(file->name[1]) && CHAR_IS_NUMBER(file->name[2])) {
    // "07 Intro" gives 0 * 10 + 7 = track 7. Names starting with 00 or 99 fall outside the range
    // below and stay plain files.
    const s16 track = s16((file->name[1] - '0') * 10 + (file->name[2] - '0'));
    if (track >= 1 && track <= 98) {
      out->flags |= kMPR_CLIP_CD_TRACK;
      out->selection.flags |= kMPR_SEL_AUDIO_TRACK;
      out->selection.track = track;
    }
  }
  char url[sizeof out->url] = {};
  if (QX_FS_OBJ_OBJURL_FROM_FSPEC(file, url, 0, sizeof url)) {
    std::memcpy(out->url, url, sizeof url);
    out->flags |= kMPR_CLIP_URL;
  }
  Str255 path;
  if (FT_FSSpec2PATHNAME(file, path) != 0) return false;
  STR_COPY(out->path, path);
  out->flags |= kMPR_CLIP_PATH;
  return true;
}

// The name comes first, then the times whose flags are set. In 10:00:00:00 and out 10:00:10:00
// give a duration of 00:00:10:00 followed by both points.
void MPR_CLIPSPEC_TO_TEXT(const MPR_CLIPSPEC *spec, StringPtr out) {
  if (spec->flags & (kMPR_CLIP_NAME | kMPR_CLIP_NAME2))
    name_text(spec->name, out);
  else
    STR_C2P("No Name", out);
  const MPR_SELECTION &s = spec->selection;
  const bool in = s.flags & kMPR_SEL_IN, outPoint = s.flags & kMPR_SEL_OUT;
  // A duration needs both points; with one of them only that point can be shown.
  if (in && outPoint) {
    STR_ADD(out, QXP("  "));
    add_time(out, "[DUR ", SMPTE_FRAMES2TIME(SMPTE_DIF(s.out, s.in, false)));
  }
  // A point at time zero is not shown even when its flag is set: in at zero and out at ten seconds
  // give the duration and TCOUT, but no TCIN.
  if (in && SMPTE_TO_WORD(s.in) != 0) add_time(out, "[TCIN ", s.in);
  if (outPoint && SMPTE_TO_WORD(s.out) != 0) add_time(out, "[TCOUT ", s.out);
}
