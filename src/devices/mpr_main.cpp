/*
 * Keeps a set of players and emulators in one global record, queues commands for the players and
 * sends their status to hooks, panes and servers. MPR_CONTROL turns a request into an action at
 * the end of the device's queue; _MPR_DEV_DOYOURTHINGS, called there and from the idle hook,
 * starts the front action through control_begin, and _MPR_DEV_CONTROL_END later hands the result
 * to the caller's completion. Changes to status mark the device, and the same pass or a later one
 * broadcasts them. Completions and hooks may remove the device they are called for, which is why
 * exists is asked after such calls. MPR_INIT_EXT has to run first, because the devices, the free
 * actions and the server settings live in the record it creates and MPR_KILL deletes.
 */
#include "mpr_main.h"

#include "mpr_cls.h"
#include "mpr_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bytes.h"
#include "clock.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"

// Null before MPR_INIT_EXT and again after MPR_KILL, so a null test tells whether the module is
// running.
MPR_SYS *gMPRSYS = nullptr;
// The last id MPR_ALIAS_CREATE handed out; it counts on from here past 0 and past ids that a
// player already has.
u32 gMPRDEVID = 0;

namespace {

// The unit of the marks compared with TickCount: the 10 second deadline below is 10 * 60 = 600
// ticks.
constexpr u32 kTicksPerSecond = 60;
constexpr u32 kSettleTicks = 1 * kTicksPerSecond;
constexpr u32 kDeadlineTicks = 10 * kTicksPerSecond;
constexpr u32 kAutodetectTicks = 5 * kTicksPerSecond;
constexpr u32 kClipRefFirst = 0xFFFFFFFFu;  // a clip reference naming the first open clip
constexpr u32 kDelayMaxMs = 499;
constexpr u32 kDelayForeign = 1000;  // a delay word above this was written in the other order

const char *const kPlayersFile = "MPR Device Setup";
const char *const kEmulatorsFile = "MPR Emulator Setup";
const char *const kServerFile = "MPR Server Setup";

// One counter for the clips of all devices, so two devices do not hand out the same reference
// until it wraps.
u32 gMPRCLIPREF = 0;
const MPR_INIT_PROCS *gInitProcs = nullptr;
bool (*gHidInit)() = nullptr;

// The list is a static inside the function, so it is constructed on first use and a kind can be
// registered even from another file's static initialiser.
std::vector<MPR_DRIVER_KIND> &driver_kinds() {
  static std::vector<MPR_DRIVER_KIND> kinds;
  return kinds;
}

// The result points into the vector, which registering another kind may move, so it is for use at
// once and not for keeping.
const MPR_DRIVER_KIND *driver_for(u16 kind) {
  for (const MPR_DRIVER_KIND &k : driver_kinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

// The signed difference stays right when the tick counter wraps: mark 0xFFFFFFF0 and a count of
// 0x10 give 32, so the mark has passed. It holds for marks less than 2^31 ticks away.
bool passed(u32 mark) { return s32(TickCount() - mark) >= 0; }

void mpr_log(const char *text, s32 code, ConstStringPtr where, u32 flags, s32 kind) {
  _MPR_LOG(text, code, where, "MPR", flags, kind);
}

bool exists(const MPR_DEV *dev) { return _MPR_DEV_EXISTS(dev); }

// ---- actions -----------------------------------------------------------------------------------

MPR_ACTION *action_create(MPR_DEV *dev) {
  MPR_ACTION *a;
  // A reused record is reset as a whole, so no completion, clip or schedule of its former command
  // is left in it.
  if (!gMPRSYS->freeActions.empty()) {
    a = gMPRSYS->freeActions.back();
    gMPRSYS->freeActions.pop_back();
    *a = MPR_ACTION{};
  } else {
    a = new MPR_ACTION{};
  }
  a->dev = dev;
  return a;
}

// Reads a->dev, so the device must still be alive here. Taking the action out of dev->queue is
// left to the caller; just dev->current is cleared.
void action_putback(MPR_ACTION *a) {
  if (a->dev && a->dev->current == a) a->dev->current = nullptr;
  a->copied.clear();
  a->dev = nullptr;
  gMPRSYS->freeActions.push_back(a);
}

// The block in data passes to the completion, which has to dispose it as autodetect_completion
// does; without a completion it is disposed here.
void call_completion(MPR_DEV *dev, MPR_ACTION *a, s32 result, u32 word, void *data, u32 size) {
  if (!a->completion) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // While this is set _MPR_DEV_DOYOURTHINGS leaves the queue alone, so a command given from inside
  // the completion is queued and does not start within it.
  dev->inCompletion = 1;
  a->completion(dev->setup.deviceId, result, a->command, word, data, size, a->context);
  // The completion may have removed the device, and then there is no record left to write to.
  if (exists(dev)) dev->inCompletion = 0;
}

// Every queued action fails (-1) and goes back to the free list.
void fail_queue(MPR_DEV *dev) {
  std::vector<MPR_ACTION *> q;
  // Swapped out first: a command queued by one of the completions lands in the new, empty queue
  // and is neither failed by this loop nor able to disturb it.
  q.swap(dev->queue);
  for (MPR_ACTION *a : q) {
    call_completion(dev, a, kMPR_ERR_FAILED, a->clipRef, nullptr, 0);
    action_putback(a);
  }
}

// ---- open clips ---------------------------------------------------------------------------------

void remove_open_clip(MPR_DEV *dev, MPR_OPEN_CLIP *c) {
  auto &v = dev->openClips;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
  // Actions that still point at the clip lose the pointer before the delete. They keep their
  // clipRef, and control_begin looks for that number again when they start.
  for (MPR_ACTION *a : dev->queue)
    if (a->clip == c) a->clip = nullptr;
  if (dev->current && dev->current->clip == c) dev->current->clip = nullptr;
  delete c;
}

// Skips 0, which stands for no clip in an action, and kClipRefFirst. After 0xFFFFFFFE the loop
// steps over 0xFFFFFFFF and 0 and returns 1.
u32 next_clip_ref() {
  do {
    ++gMPRCLIPREF;
  } while (gMPRCLIPREF == 0 || gMPRCLIPREF == kClipRefFirst);
  return gMPRCLIPREF;
}

void fill_clip_entry(MPR_CLIP_ENTRY &e, const MPR_OPEN_CLIP &c) {
  e = MPR_CLIP_ENTRY{};
  e.clipRef = c.clipRef;
  std::memcpy(e.name, c.spec.name, sizeof e.name);
  e.in = c.spec.selection.in;
  e.out = c.spec.selection.out;
}

// Built anew from openClips instead of being patched, so the table and the counts agree with the
// list after an open or a close.
void rebuild_clip_table(MPR_DEV *dev) {
  MPR_DEV_STATUS &s = dev->status;
  std::memset(s.play, 0, sizeof s.play);
  s.record = MPR_CLIP_ENTRY{};
  u16 plays = 0, records = 0;
  for (MPR_OPEN_CLIP *c : dev->openClips) {
    if (c->record) {
      fill_clip_entry(s.record, *c);
      ++records;
    } else {
      // Clips beyond the table are counted but not listed, so playCount can be larger than the
      // number of filled entries and a reader has to limit its loop by the table size.
      if (plays < kMPR_STATUS_PLAY_CLIPS) fill_clip_entry(s.play[plays], *c);
      ++plays;
    }
  }
  s.playCount = plays;
  s.recordCount = records;
  dev->statusChanged = 1;
}

void count_clips(const MPR_DEV *dev, u32 *plays, u32 *records) {
  *plays = *records = 0;
  for (const MPR_OPEN_CLIP *c : dev->openClips) ++(c->record ? *records : *plays);
}

// Command 1 or 16: the open-clip record of the action, or false when the maximum is reached.
bool open_clip_for(MPR_DEV *dev, MPR_ACTION *a, bool record) {
  u32 plays, records;
  count_clips(dev, &plays, &records);
  const u32 ch = dev->desc.clipHandling;
  // Without this bit playing and recording exclude each other. With maxPlay 2 and one play clip
  // open, a second play is accepted, but a recording is refused even if maxRecord is 1.
  const bool both = ch & kMPR_CLIPS_PLAY_AND_RECORD;
  if (!record) {
    if (plays >= dev->desc.maxPlay) return false;
    if (!both && records) return false;
  } else {
    if (records >= dev->desc.maxRecord) return false;
    if (!both && plays) return false;
  }
  auto *c = new MPR_OPEN_CLIP{};
  c->dev = dev;
  c->clipRef = next_clip_ref();
  c->spec = a->spec;
  c->record = record;
  dev->openClips.push_back(c);
  // From here the action carries the new clip's number; a reference the caller passed along with
  // the open is overwritten.
  a->clip = c;
  a->clipRef = c->clipRef;
  return true;
}

// ---- beginning and finishing ---------------------------------------------------------------

// Commands 20 with list kind 1 or 2 are answered from the device's own arrays.
bool answer_list(MPR_DEV *dev, MPR_ACTION *a) {
  const bool addedKind = a->word == kMPR_LIST_ADDED;
  std::vector<MPR_CLIPSPEC> &arr = addedKind ? dev->added : dev->removed;
  _MPR_DEV_MODIFY_DEV_STATUS(dev, addedKind ? kMPR_DEVSTATE_CLIPS_ADDED : kMPR_DEVSTATE_CLIPS_REMOVED, false);
  void *block = nullptr;
  const u32 size = u32(arr.size() * sizeof(MPR_CLIPSPEC));
  // An empty list is still a success: the completion gets a null block and size 0.
  if (size) {
    block = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC);
    // Without memory the clips stay for the next fetch.
    if (!block) return _MPR_DEV_CONTROL_END(dev, kMPR_ERR_FAILED, a->clipRef, nullptr, 0);
    std::memcpy(block, arr.data(), size);
  }
  // Emptied before the completion runs, because that may report new clips into the same list,
  // which a later clear would lose, or remove the device that owns it.
  arr.clear();
  _MPR_DEV_CONTROL_END(dev, 0, a->clipRef, block, size);
  return true;
}

// True means the action has been answered or will be through _MPR_DEV_CONTROL_END; false means
// nobody answered it, and run_queue then fails it. The action must already be dev->current, since
// _MPR_DEV_CONTROL_END works on that.
bool control_begin(MPR_DEV *dev, MPR_ACTION *a) {
  a->running = 1;
  a->result = kMPR_ERR_FAILED;
  if (!dev->control) return false;
  if (a->command == kMPR_CMD_LIST_CLIPS && (a->word == kMPR_LIST_ADDED || a->word == kMPR_LIST_REMOVED))
    return answer_list(dev, a);
  bool made = false;
  // Opens are counted here just for devices with these bits, and recording needs both of its bits.
  // Otherwise the command goes to the device's control without a clip record made here.
  const bool countPlay = a->command == kMPR_CMD_OPEN_PLAY && (dev->desc.capabilities & kMPR_CAP_COUNT_PLAY);
  const bool countRecord = a->command == kMPR_CMD_OPEN_RECORD && (dev->desc.clipHandling & kMPR_CLIPS_RECORD_A) &&
                           (dev->desc.clipHandling & kMPR_CLIPS_RECORD_B);
  if (countPlay || countRecord) {
    if (!open_clip_for(dev, a, countRecord)) {
      // The action is answered here with its own error, so the return is true; false would make
      // run_queue call the completion a second time.
      _MPR_DEV_CONTROL_END(dev, kMPR_ERR_MAX_CLIPS, a->clipRef, nullptr, 0);
      return true;
    }
    made = true;
  } else if (a->clipRef && !a->clip) {
    // Looked up when the action starts and not when it is queued, so kClipRefFirst can name a clip
    // opened by an action ahead of it in the queue. With no match a->clip stays null and the
    // device is still asked.
    for (MPR_OPEN_CLIP *c : dev->openClips)
      if (a->clipRef == kClipRefFirst || c->clipRef == a->clipRef) {
        a->clip = c;
        break;
      }
  }
  if (dev->control(dev, a)) return true;
  // The device refused the open, so the record made above goes again; left in the list it would
  // count against maxPlay or maxRecord.
  if (made && a->clip) remove_open_clip(dev, a->clip);
  return false;
}

// Names compared case-insensitively, as the clip lists are sorted.
bool name_less(const MPR_CLIPSPEC &a, const MPR_CLIPSPEC &b) { return STR_COMPARE(a.name, b.name) < 0; }
bool same_name(const MPR_CLIPSPEC &a, const MPR_CLIPSPEC &b) { return STR_COMPARE(a.name, b.name) == 0; }

// ---- the schedule ------------------------------------------------------------------------------

// Sleeps to the next frame edge of the clock, then the delay.
void frame_edge_delay(u32 ms) {
  // Blocks the calling thread for up to one frame plus ms, so the command starts at a fixed offset
  // from a frame edge rather than wherever the idle pass happened to fall.
  u32 secs;
  s32 us = 0;
  CLK_GET_LOCAL_TIME(&secs, &us);
  // At least 1, because the next line takes a remainder by this value.
  const s32 frameMs = std::max<s32>(1, SMPTE_GETIT()[SMPTE_GET_FORMAT()].ms);
  // With 40 ms frames and a clock at 50000 us, 50 % 40 = 10 leaves 30 ms to the edge. Exactly on
  // an edge the remainder is 0 and a whole frame is waited.
  const s32 toEdge = frameMs - (us / 1000) % frameMs;
  std::this_thread::sleep_for(std::chrono::milliseconds(toEdge + s32(ms)));
}

// Two kinds of schedule share MPR_WHEN. With a deviceId and day 0 the action waits until that
// device's position reaches the timecode in word; otherwise it waits for the clock to pass stamp,
// and word is a delay in milliseconds. Once the deadline, 600 ticks after queueing, has passed,
// either kind is due.
bool is_due(MPR_ACTION *a) {
  if (!a->hasWhen || passed(a->deadline)) return true;
  const MPR_WHEN &w = a->when;
  if (w.deviceId && w.stamp.day == 0) {
    MPR_DEV_STATUS st;
    // A device that cannot be found has no position to wait for, so the action is due at once
    // instead of holding up the queue.
    if (!MPR_GET_STATUS(w.deviceId, &st)) return true;
    // For the first 60 ticks the position does not count. A goto queued just before may not show
    // yet, and an old position beyond the mark would set the action off too early.
    if (!passed(a->settle)) return false;
    return SMPTE_TIME2FRAMES(st.current) >= SMPTE_TIME2FRAMES(SMPTE_FROM_WORD(w.word));
  }
  QXT_TIME now;
  QXT_GET(&now);
  if (!QXT_AFTER(&now, &w.stamp)) return false;
  Str255 where;
  STR_C2P("", where);
  mpr_log("Command Executed 'When'", 0, where, 0, kQX_MSG_KIND_WARNING);
  u32 delay = w.word;
  // A delay of 40 written in the other byte order reads as 0x28000000, far above 1000, and swaps
  // back to 40.
  if (delay > kDelayForeign) delay = bytes::swap32(delay);
  // Values outside 1 to 499 add no wait, so a word of 600 runs the command without looking for a
  // frame edge.
  if (delay >= 1 && delay <= kDelayMaxMs) frame_edge_delay(delay);
  return true;
}

void run_queue(MPR_DEV *dev) {
  // One action runs at a time. A finished one is put back here, and the next in the queue starts
  // on the following pass, not on this one.
  if (dev->current) {
    if (!dev->current->running) action_putback(dev->current);
    return;
  }
  // The front action alone is tested, so a scheduled command holds back those queued after it and
  // their order is kept.
  if (dev->queue.empty() || !is_due(dev->queue.front())) return;
  MPR_ACTION *a = dev->queue.front();
  dev->queue.erase(dev->queue.begin());
  dev->current = a;
  if (!control_begin(dev, a)) {
    // Cleared before the completion runs: if that removes the device, _MPR_DEV_DISPOSE_ONE sees an
    // answered action and does not call the completion again.
    a->running = 0;
    call_completion(dev, a, kMPR_ERR_FAILED, a->clipRef, nullptr, 0);
    // When the device is gone, its disposal has already put the action back through dev->current,
    // and a second time would list it twice.
    if (exists(dev)) action_putback(a);
    return;
  }
  // A command that finished inside control_begin is recycled at once. The device is checked first
  // because the completion may have removed it, and dev->current because the action may have been
  // put back already.
  if (exists(dev) && dev->current == a && !a->running) action_putback(a);
}

// A hook is told what changed by which pointer it gets: the status or the description, with the
// other one null.
void broadcast(MPR_DEV *dev, bool status) {
  const u32 id = dev->setup.deviceId;
  // The loop runs over a copy, because a hook that calls MPR_ADD_STATUS_HOOK can grow dev->hooks
  // and move its entries.
  const std::vector<MPR_STATUS_HOOK_ENTRY> hooks = dev->hooks;
  for (const MPR_STATUS_HOOK_ENTRY &h : hooks)
    h.hook(id, status ? &dev->status : nullptr, status ? nullptr : &dev->desc, h.key);
  if (!exists(dev)) return;
  if (status) {
    MPR_DEV_STATUS shown = dev->status;
    shown.deviceId = id;
    MPR_PANE_UPDATE_STATUS(nullptr, &shown, dev->open);
    _MPR_SRV_DEV_STATUS_CHANGED(gMPRSYS, &dev->status);
  } else {
    MPR_PANE_UPDATE_DESCRIPTION(nullptr, &dev->desc);
    _MPR_SRV_DEV_DESC_CHANGED(gMPRSYS, &dev->desc);
  }
}

// ---- data of a command -----------------------------------------------------------------------

void store_data(MPR_ACTION *a, const void *data) {
  // The command decides how data is read, so the caller has to pass the type that belongs to it.
  // Values are copied into the action because it may start long after MPR_CONTROL has returned;
  // with null data the field keeps its zero or is set to zero.
  auto f32_or_0 = [data] { return data ? *static_cast<const float *>(data) : 0.0f; };
  switch (a->command) {
    case kMPR_CMD_OPEN_PLAY:
    case kMPR_CMD_8:
    case kMPR_CMD_OPEN_RECORD:
    case kMPR_CMD_23:
      if (data) a->spec = *static_cast<const MPR_CLIPSPEC *>(data);
      break;
    case kMPR_CMD_REW:
    case kMPR_CMD_GOTO:
    case kMPR_CMD_26:
      if (data) a->selection = *static_cast<const MPR_SELECTION *>(data);
      break;
    case kMPR_CMD_PLAY:
      a->speed = f32_or_0();
      break;
    case kMPR_CMD_SHUTTLE:
      // Limited to the range -100 to 100: a request of -250 is stored as -100.
      a->speed = std::clamp(f32_or_0(), -100.0f, 100.0f);
      break;
    case kMPR_CMD_STEP:
    case kMPR_CMD_LIST_CLIPS:
      a->word = data ? *static_cast<const s16 *>(data) : 0;
      break;
    case kMPR_CMD_TIMED_PLAY:
    case kMPR_CMD_TIMED_STILL:
      if (data) a->timed = *static_cast<const MPR_TIMED *>(data);
      break;
    case kMPR_CMD_24:
      if (data)
        STR_COPY(a->text, static_cast<ConstStringPtr>(data));
      else
        a->text[0] = 0;
      break;
    case kMPR_CMD_25:
      if (data) std::memcpy(a->data8, data, 8);
      break;
    case kMPR_CMD_GET_PROPERTIES:
      a->props = data;  // the caller keeps it until the completion
      break;
    case kMPR_CMD_SET_PROPERTIES:
      if (data) {
        const u8 *p = static_cast<const u8 *>(data);
        // The length comes from the block itself, so data must be a block of the memory module and
        // not a local or a pointer into the middle of one.
        a->copied.assign(p, p + MEM_GET_SIZE_PTR(data));
        a->props = a->copied.data();
      }
      break;
    default:
      break;
  }
}

// Timed Play runs as such only on devices with both timed bits.
void downgrade_timed_play(const MPR_DEV *dev, MPR_ACTION *a) {
  if (a->command != kMPR_CMD_TIMED_PLAY) return;
  // The command is rewritten before it is queued, so the device and the completion see Play or
  // Still and not Timed Play.
  const u32 cap = dev->desc.capabilities;
  if (!(cap & kMPR_CAP_TIMED_PLAY))
    a->command = kMPR_CMD_PLAY;
  else if (!(cap & kMPR_CAP_TIMED_STILL))
    a->command = kMPR_CMD_STILL;
  else
    return;
  a->speed = 0;
}

// Built from three queued commands: go to the in point, play, and a still that waits for the out
// point. The completion hangs on the still, so the results of the first two are not reported.
bool review(MPR_DEV *dev, u32 clipRef, const void *data, MPR_COMPLETION completion, void *context) {
  if (!data) return false;
  const MPR_TIMED t = *static_cast<const MPR_TIMED *>(data);
  // Commands still waiting are failed first, or they would run ahead of the three queued below.
  fail_queue(dev);
  const u32 id = dev->setup.deviceId;
  MPR_SELECTION sel{};
  sel.flags = kMPR_SEL_POSITION;
  sel.position = t.in;
  MPR_CONTROL(id, kMPR_CMD_GOTO, clipRef, &sel, nullptr, nullptr, nullptr);
  MPR_CONTROL(id, kMPR_CMD_PLAY, clipRef, nullptr, nullptr, nullptr, nullptr);
  SMPTE_TIME at = t.out;
  // The still is asked for early by the device's own latency: an out point at frame 250 and a
  // latency of 5 frames give a mark at frame 245.
  SMPTE_TIMEADD(&at, -s32(SMPTE_TIME2FRAMES(dev->setup.latency[kMPR_LAT_STILL])));
  MPR_WHEN w{};
  w.deviceId = id;
  // A day of 0 together with the deviceId makes is_due compare the position instead of the clock.
  w.stamp.day = 0;
  w.word = SMPTE_TO_WORD(at);
  return MPR_CONTROL(id, kMPR_CMD_STILL, clipRef, nullptr, &w, completion, context);
}

// These commands go straight to the driver and past the queue, so they can overtake commands that
// are still waiting.
bool clip_data_command(MPR_DEV *dev, u16 command, const void *data, MPR_COMPLETION completion) {
  s16 msg;
  if (command == kMPR_CMD_CLIPS_31) {
    const u32 n = MEM_GET_SIZE_PTR(data) / kMPR_CLIPSPEC_SIZE;
    const auto *p = static_cast<const MPR_CLIPSPEC *>(data);
    // The clips are copied here, while the other two commands keep the caller's pointer. Such a
    // block must stay alive until it is replaced or _MPR_DEV_FORGET_BLOCK has been called for it.
    dev->data31.assign(p, p + n);
    msg = kMPR_DRV_MSG_CLIPS_31;
  } else if (command == kMPR_CMD_CLIPS_33) {
    dev->data33 = data;
    msg = kMPR_DRV_MSG_CLIPS_33;
  } else {
    dev->data32 = data;
    msg = kMPR_DRV_MSG_CLIPS_32;
  }
  if (dev->driver) dev->driver(dev, msg, nullptr);
  // Emulators attached to this player get the same data and message, so they follow what the
  // player was told.
  for (MPR_DEV *e : gMPRSYS->emulators)
    if (e->setup.emuPlayerId == dev->setup.deviceId && e->driver) {
      e->data31 = dev->data31;
      e->data32 = dev->data32;
      e->data33 = dev->data33;
      e->driver(e, msg, nullptr);
    }
  // No completion is called on this path, so a caller that passed one gets false.
  return completion == nullptr;
}

// ---- autodetect ----------------------------------------------------------------------------------

u32 out_frames(const MPR_CLIPSPEC &c) { return SMPTE_TIME2FRAMES(c.selection.out); }
bool has_out(const MPR_CLIPSPEC &c) { return SMPTE_TO_WORD(c.selection.out) != 0; }

void autodetect_log(const char *text, const MPR_CLIPSPEC &c, s32 code) {
  mpr_log(text, code, c.name, 0, kQX_MSG_KIND_WARNING);
}

void autodetect_compare(MPR_DEV *dev, std::vector<MPR_CLIPSPEC> &now) {
  // Growth is judged from one list to the next: outs of 100, 200 and 200 mark the clip as growing
  // in the second list and report it in the third. The flag set on the entry here survives because
  // the new list becomes dev->previous.
  for (MPR_CLIPSPEC &c : now) {
    // A clip without an out point is passed over but stays in the list kept for next time, so its
    // first real out point counts as growing.
    if (!has_out(c)) continue;
    auto old = std::find_if(dev->previous.begin(), dev->previous.end(),
                            [&](const MPR_CLIPSPEC &p) { return same_name(p, c); });
    bool report = false;
    if (old == dev->previous.end()) {
      autodetect_log("Autodetect - Clip is added to Device (without Growing)", c, s32(out_frames(c)));
      report = true;
    } else if (SMPTE_TO_WORD(old->selection.out) != SMPTE_TO_WORD(c.selection.out)) {
      c.flags |= kMPR_CLIP_GROWING;
      autodetect_log("Autodetect - Clip is Added in Device (Growing)", c, s32(out_frames(c)));
    } else if (old->flags & kMPR_CLIP_GROWING) {
      autodetect_log("Autodetect - Clip is added to Device (no more Growing)", c, s32(out_frames(c)));
      report = true;
    }
    // Enters the clip in the device's added list and sets its state bit, from where
    // kMPR_LIST_ADDED fetches it.
    if (report) MPR_CLIPLIST_CHANGED(dev->setup.deviceId, &c, nullptr, 1, 0);
  }
  for (const MPR_CLIPSPEC &p : dev->previous)
    if (std::none_of(now.begin(), now.end(), [&](const MPR_CLIPSPEC &c) { return same_name(p, c); }))
      autodetect_log("Autodetect - Clip is removed from Device", p, 0);
}

void autodetect_completion(u32 id, s32 result, u16, u32, void *data, u32 size, void *) {
  // Found again by id instead of by a kept pointer, because the device may have gone between the
  // request and the answer.
  MPR_DEV *dev = _MPR_DEV_FIND(nullptr, id, 0);
  if (dev) {
    // The interval counts from the answer and not from the request, so a slow device still gets
    // its 300 ticks of rest.
    dev->autoMark = TickCount() + kAutodetectTicks;
    dev->autoPending = 0;
  }
  if (dev && result == 0) {
    const auto *p = static_cast<const MPR_CLIPSPEC *>(data);
    std::vector<MPR_CLIPSPEC> now(p, p + (data ? size / kMPR_CLIPSPEC_SIZE : 0));
    // The first list serves as the baseline; comparing it with nothing would report each clip
    // already on the device as new. A failed request leaves the old list in place for the next
    // comparison.
    if (dev->hasBaseline) autodetect_compare(dev, now);
    dev->hasBaseline = 1;
    dev->previous.swap(now);
  }
  MEM_DISPOSE_PTR(&data);
}

void autodetect_poll(MPR_DEV *dev) {
  if (!(dev->setup.flags & kMPR_SETUP_AUTODETECT) || !(dev->desc.features & kMPR_FEATURE_CLIP_LISTS)) return;
  // autoPending keeps a single list request outstanding, and inCompletion keeps a poll from
  // starting while a caller's completion is running.
  if (dev->inCompletion || dev->autoPending || !passed(dev->autoMark)) return;
  const s16 kind = kMPR_LIST_ALL;
  dev->autoPending = 1;  // a completion that runs at once clears it
  const bool ok = MPR_CONTROL(dev->setup.deviceId, kMPR_CMD_LIST_CLIPS, 0, &kind, nullptr, autodetect_completion,
                              nullptr);
  // A refused request brings no completion to clear the flag, and left set it would end the
  // polling of this device.
  if (!ok && exists(dev)) dev->autoPending = 0;
}

// ---- setups ---------------------------------------------------------------------------------------

// The stored setups of one file, or none when the file is refused (logged; refused set).
std::vector<MPR_DEV_SETUP> read_setups(const char *file, bool players, u8 *refused) {
  std::vector<MPR_DEV_SETUP> out;
  Str255 name;
  STR_C2P(file, name);
  void *block = nullptr;
  u8 got = FT_PREFS_READ_EX(nullptr, 0, name, nullptr, kFT_PATH_PREFERENCES, &block, nullptr, 0);
  // For players the file is looked for a second time without an extension; a missing emulator file
  // simply gives an empty list.
  if ((!got || !block) && players) {
    MEM_DISPOSE_PTR(&block);
    got = FT_PREFS_READ_EX(nullptr, 0, name, nullptr, kFT_PATH_PREFERENCES, &block, nullptr, kFT_PREFS_NO_EXTENSION);
  }
  if (!got || !block) return out;
  const char *why;
  u32 index;
  // The refusal is remembered beyond the log message, because _MPR_SAVE_SETUP must then leave the
  // stored file alone.
  if (!MPR_PARSE_SETUPS(static_cast<u8 *>(block), MEM_GET_SIZE_PTR(block), &out, &why, &index)) {
    mpr_log((std::string("Device setups refused - ") + why).c_str(), s32(index), name, kQX_MSG_FLAG_LOG,
            kQX_MSG_KIND_ERROR);
    *refused = 1;
  }
  MEM_DISPOSE_PTR(&block);
  return out;
}

void default_server_setup(u8 *s, u16 port) {
  std::memset(s, 0, kMPR_SERVER_SETUP_SIZE);
  bytes::put_u32_le(s + 0, 2);  // TCP/IP only
  // A length byte followed by its three characters, the form of the other counted strings here.
  s[37] = 3;
  std::memcpy(s + 38, "MPR", 3);
  bytes::put_u16_le(s + 70, 0);
  bytes::put_u16_le(s + 106, 50);
  bytes::put_u16_le(s + 108, port ? port : kMPR_DEFAULT_PORT);
  s[301] = 20;
  bytes::put_u16_le(s + 306, 1);
  Str255 name;
  STR_C2P(kServerFile, name);
  // Read into a buffer of its own, so a result other than kFT_PREFS_EXACT leaves the defaults
  // whole instead of partly overwritten.
  u8 stored[kMPR_SERVER_SETUP_SIZE];
  if (FT_PREFS_READ_EX(stored, sizeof stored, name, nullptr, kFT_PATH_PREFERENCES, nullptr, nullptr, 0) ==
      kFT_PREFS_EXACT)
    std::memcpy(s, stored, sizeof stored);
}

void not_available(const char *what) {
  mpr_log((std::string(what) + " is not part of this program, not opened").c_str(), 0, QXP(""), 0,
          kQX_MSG_KIND_WARNING);
}

// The windows of the start's flags, through the entries their modules installed.
void open_windows(u32 flags) {
  const MPR_INIT_PROCS *p = gInitProcs;
  if (flags & kMPR_INIT_MONITOR_WINDOW) {
    if (p && p->monitorWindow)
      p->monitorWindow((flags & kMPR_INIT_MONITOR_VARIANT) != 0);
    else
      not_available("The window \"Media Player Status\"");
  }
  if (flags & kMPR_INIT_MONITORS_WINDOW) {
    if (p && p->monitorsWindow)
      p->monitorsWindow();
    else
      not_available("The window \"MPR Monitors\"");
  }
}

// One server per server flag; without an explicit port each takes the next port.
void start_servers(u32 flags, u16 port) {
  CLS_SERVER_SETUP s = CLS_SERVER_SETUP_GET(gMPRSYS->serverSetup);
  auto next_port = [&] {
    // The port moves on after a server has been started, not for one left out. From 7000 all three
    // flags give 7000, 7001 and 7002, while the second flag alone gives 7000.
    if (!port) ++s.tcpPort;
  };
  if (flags & kMPR_INIT_SERVER) {
    _MPR_SRV_INIT(gMPRSYS, s);
    next_port();
  }
  if (flags & kMPR_INIT_SERVER_2) {
    s.keepAlive = kMPR_SRV_KEEPALIVE_2;
    _MPR_SRV_INIT(gMPRSYS, s);
    next_port();
  }
  if (flags & kMPR_INIT_SERVER_3) _MPR_SRV_INIT(gMPRSYS, s);
  // The stored settings keep their own port: the servers ran on copies.
}

MPR_DEV *find_in(const std::vector<MPR_DEV *> &list, ConstStringPtr name, u32 id, u16 kind) {
  // The first device that matches one of the given keys wins, so list order counts and not the
  // order of the keys: a device of the wanted kind is returned before a later one with the wanted
  // name. An empty name, id 0 and kind 0 are not compared.
  for (MPR_DEV *d : list) {
    if (name && name[0] && STR_COMPARE(name, d->setup.name) == 0) return d;
    if (id && d->setup.deviceId == id) return d;
    if (kind && d->setup.kind == kind) return d;
  }
  return nullptr;
}

// A setup with kMPR_SETUP_PANE: a control pane and an audio pane in windows of their own,
// monitor only when the setup says so.
void open_panes(MPR_DEV *dev) {
  const u32 monitorOnly = (dev->setup.flags & kMPR_SETUP_MONITOR_ONLY) ? u32(kMPR_PANE_MONITOR_ONLY) : 0u;
  MPR_DEV_STATUS status = dev->status;
  status.deviceId = dev->setup.deviceId;
  for (u32 options : {monitorOnly, monitorOnly | kMPR_PANE_AUDIO}) {
    MPR_PANE *p = MPR_PANE_NEW(nullptr, 0, options, dev->setup.name, 0);
    // A pane that cannot be made is passed over, so the audio pane is still tried when the control
    // pane failed.
    if (!p) continue;
    MPR_PANE_ATTACH(p, &dev->desc, _MPR_MONITOR_CONTROL, nullptr);
    MPR_PANE_UPDATE_STATUS(p, &status, true);
  }
}

}  // namespace

// ---- driver kinds ----------------------------------------------------------------------------------

void MPR_REGISTER_DRIVER_KIND(const MPR_DRIVER_KIND &k) {
  // A kind registered again replaces its earlier entry, and one with a null main just removes it.
  // Devices already created keep the driver they copied.
  auto &v = driver_kinds();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const MPR_DRIVER_KIND &o) { return o.kind == k.kind; }), v.end());
  if (k.main) v.push_back(k);
}

// ---- start and stop -------------------------------------------------------------------------------

bool MPR_INIT(u32 flags) { return MPR_INIT_EXT(flags, 0); }

// The pointer is kept and not the table, so the table has to outlive its use, up to closeWindows
// in MPR_KILL. It must be set before MPR_INIT_EXT for the start's windows to open.
void MPR_SET_INIT_PROCS(const MPR_INIT_PROCS *procs) { gInitProcs = procs; }
void MPR_SET_HID_INIT(bool (*hidInit)()) { gHidInit = hidInit; }

void _MPR_LOG(const char *text, s32 code, ConstStringPtr where, const char *module, u32 flags, s32 kind) {
  QX_CORE_MESSAGE(QXP(text), code, where, QXP(module), flags, kind);
}

bool _MPR_DEV_EXISTS(const MPR_DEV *dev) {
  // Compares the pointer with the lists and does not read through it, so it can be asked about a
  // device that has been deleted meanwhile.
  if (!gMPRSYS || !dev) return false;
  for (auto *list : {&gMPRSYS->players, &gMPRSYS->emulators})
    if (std::find(list->begin(), list->end(), dev) != list->end()) return true;
  return false;
}

bool MPR_INIT_EXT(u32 flags, u16 port) {
  // A second start reports success and ignores its flags and port.
  if (gMPRSYS) return true;
  if (flags & kMPR_INIT_USB) {
    if (gHidInit)
      gHidInit();
    else if (gInitProcs && gInitProcs->hidInit)
      gInitProcs->hidInit();
    else
      not_available("The HID controller driver");
  }
  gMPRSYS = new (std::nothrow) MPR_SYS{};
  if (!gMPRSYS) return false;
  open_windows(flags);
  for (const MPR_DEV_SETUP &s : read_setups(kPlayersFile, true, &gMPRSYS->playersRefused)) {
    // Entries marked transient, such as aliases made for one session, are dropped at the next
    // start.
    if (s.flags & kMPR_SETUP_TRANSIENT) continue;
    // A setup whose kind has no driver gives null here yet stays in the list, so saving the setups
    // later does not lose it.
    if (MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, false)) _MPR_DEV_OPEN(d);
  }
  for (const MPR_DEV_SETUP &s : read_setups(kEmulatorsFile, false, &gMPRSYS->emulatorsRefused))
    if (MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, true)) _MPR_DEV_OPEN(d);
  Str255 hook;
  STR_C2P("MPR", hook);
  gMPRSYS->idleHook = QX_CORE_HOOK_REGISTER_EXTENDED(_MPR_IDLE, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                                     hook, 1);
  default_server_setup(gMPRSYS->serverSetup, port);
  start_servers(flags, port);
  return true;
}

bool MPR_KILL() {
  if (!gMPRSYS) return true;
  // Servers and the idle hook stop first, so no pass runs while the devices are being taken down.
  _MPR_SRV_KILL(gMPRSYS);
  QX_CORE_HOOK_UNREGISTER(gMPRSYS->idleHook);
  if (gInitProcs && gInitProcs->closeWindows) gInitProcs->closeWindows();
  while (!gMPRSYS->emulators.empty()) _MPR_DEV_DISPOSE_ONE(gMPRSYS->emulators.back(), false);
  while (!gMPRSYS->players.empty()) _MPR_DEV_DISPOSE_ONE(gMPRSYS->players.back(), false);
  _MPR_SRV_FREE_SERVED(gMPRSYS);
  // Disposing the devices has put their current and queued actions on this list, so this loop
  // frees those as well.
  for (MPR_ACTION *a : gMPRSYS->freeActions) delete a;
  delete gMPRSYS;
  gMPRSYS = nullptr;
  return true;
}

// ---- devices ----------------------------------------------------------------------------------------

MPR_DEV *_MPR_DEV_FIND(ConstStringPtr name, u32 id, u16 kind) {
  return gMPRSYS ? find_in(gMPRSYS->players, name, id, kind) : nullptr;
}
MPR_DEV *_MPR_DEV_FIND_EMU(ConstStringPtr name, u32 id, u16 kind) {
  return gMPRSYS ? find_in(gMPRSYS->emulators, name, id, kind) : nullptr;
}

// Null has two meanings: nothing was made, or the record was listed but no driver is registered
// for its kind.
MPR_DEV *_MPR_DEV_CREATE_ONE(const MPR_DEV_SETUP *setup, bool defaults, bool configure, bool emulator) {
  if (!gMPRSYS) return nullptr;
  auto *dev = new (std::nothrow) MPR_DEV{};
  if (!dev) return nullptr;
  dev->setup = *setup;
  (emulator ? gMPRSYS->emulators : gMPRSYS->players).push_back(dev);
  // _MPR_IDLE lets the hook rest when there is no device and no server, so a new device has to
  // wake it.
  QX_CORE_HOOK_WAKE(gMPRSYS->idleHook);
  dev->emulator = emulator;
  dev->autoMark = TickCount() + kAutodetectTicks;
  const MPR_DRIVER_KIND *k = driver_for(setup->kind);
  if (!k) return nullptr;  // listed and saved, never opened
  dev->driver = k->main;
  dev->forward = k->forward;
  // The driver fills in the device's own copy of the setup; the one the caller passed stays as it
  // was.
  if (defaults) dev->driver(dev, kMPR_DRV_MSG_DEFAULT_SETUP, &dev->setup);
  if (configure) dev->driver(dev, kMPR_DRV_MSG_CONFIGURE, &dev->setup);
  return dev;
}

bool _MPR_DEV_OPEN(MPR_DEV *dev) {
  if (dev->open) return true;
  if (!dev->driver) return false;
  STR_COPY(dev->desc.name, dev->setup.name);
  dev->desc.kind = dev->setup.kind;
  dev->desc.deviceId = dev->setup.deviceId;
  std::memcpy(dev->desc.latency, dev->setup.latency, sizeof dev->desc.latency);
  dev->status.time24 = SMPTE_UNSET();
  // A player cannot open without a control procedure, since its commands run through it; an
  // emulator gets by with the driver alone.
  if (!dev->emulator) {
    const MPR_DRIVER_KIND *k = driver_for(dev->setup.kind);
    dev->control = k ? k->control : nullptr;
    if (!dev->control) return false;
  }
  // Sent after name, kind, id and latency are filled in, so the driver finds them set and can
  // override them.
  dev->driver(dev, kMPR_DRV_MSG_INIT_DESCRIPTION, &dev->desc);
  if (!dev->emulator) _MPR_DEV_MODIFY_STATUS(dev, kMPR_TRANSPORT_IDLE, true);
  dev->open = dev->driver(dev, kMPR_DRV_MSG_OPEN, &dev->setup) ? 1 : 0;
  if (dev->open && !dev->emulator && (dev->setup.flags & kMPR_SETUP_PANE)) open_panes(dev);
  return dev->open;
}

// The order matters: commands are aborted and the final status goes out while the hooks and the
// open driver still exist, then the driver closes, and the lists are emptied last. With closeOnly
// the record stays listed and _MPR_DEV_OPEN can open it again.
void _MPR_DEV_DISPOSE_ONE(MPR_DEV *dev, bool closeOnly) {
  if (!exists(dev)) return;
  if (!dev->emulator && dev->open)
    MPR_CONTROL(dev->setup.deviceId, kMPR_CMD_ABORT, 0, nullptr, nullptr, nullptr, nullptr);
  if (!closeOnly) _MPR_DEV_MODIFY_DEV_STATUS(dev, kMPR_DEVSTATE_CLOSED, true);
  dev->status.deviceId = dev->setup.deviceId;
  // Sent directly, because no later pass would do it for a device about to go; statusChanged is
  // then cleared so the same status is not broadcast twice.
  broadcast(dev, true);
  dev->statusChanged = 0;
  if (!exists(dev)) return;
  _MPR_SRV_IDLE(gMPRSYS);  // subscribers hear the final status
  if (!exists(dev)) return;
  if (dev->open && dev->driver) dev->driver(dev, kMPR_DRV_MSG_CLOSE, nullptr);
  dev->open = 0;
  if (MPR_ACTION *a = dev->current) {
    // A finished action (disposal from inside its own completion) has had its answer.
    if (a->running) {
      a->running = 0;
      call_completion(dev, a, kMPR_ERR_FAILED, a->clipRef, nullptr, 0);
    }
    action_putback(a);
  }
  for (MPR_ACTION *a : dev->queue) action_putback(a);
  dev->queue.clear();
  for (MPR_OPEN_CLIP *c : dev->openClips) delete c;
  dev->openClips.clear();
  dev->subscribers.clear();
  dev->hooks.clear();
  dev->added.clear();
  dev->removed.clear();
  dev->data31.clear();
  dev->previous.clear();
  if (closeOnly) return;
  // Taken out before the delete, as the pane call below still needs them.
  const u32 id = dev->setup.deviceId;
  const bool emulator = dev->emulator;
  for (auto *list : {&gMPRSYS->players, &gMPRSYS->emulators})
    list->erase(std::remove(list->begin(), list->end(), dev), list->end());
  delete dev;
  // Nothing on screen keeps the record: its panes let it go and the monitor's tree forgets it.
  if (!emulator) MPR_PANE_DEVICE_REMOVED(id);
  MPR_MONITOR_REBUILD();
}

u32 MPR_ALIAS_CREATE(u32 remoteDeviceId, const CLS_ADR *host, u16 flags, ConstStringPtr name) {
  if (!gMPRSYS) return 0;
  MPR_DEV_SETUP s{};
  s.kind = kMPR_KIND_REMOTE_ALIAS;
  do {
    // Runs on past 0, which means no id, and past ids in use, so after the counter wraps an id of
    // a living player is not handed out twice.
    ++gMPRDEVID;
  } while (gMPRDEVID == 0 || _MPR_DEV_FIND(nullptr, gMPRDEVID, 0));
  s.deviceId = gMPRDEVID;
  Str255 n;
  STR_C2P("Remote ", n);
  if (name) STR_ADD(n, name);
  // The stored name holds at most 63 characters: "Remote " plus a name of 60 makes 67 and is cut
  // to 63.
  n[0] = std::min<u8>(n[0], 63);
  STR_COPY(s.name, n);
  if (flags & 0x1) s.flags |= kMPR_SETUP_TRANSIENT;
  s.remoteDeviceId = remoteDeviceId;
  if (name) {
    // Copies the length byte and up to 63 characters; for a name of 80 that is 64 bytes, and the
    // next line corrects the length byte from 80 to 63.
    std::memcpy(s.remoteDeviceName, name, std::min<u32>(name[0], 63) + 1u);
    s.remoteDeviceName[0] = std::min<u8>(name[0], 63);
  }
  if (host) s.address = *host;
  if (!s.address.port) s.address.port = kMPR_DEFAULT_PORT;
  MPR_DEV *d = _MPR_DEV_CREATE_ONE(&s, false, false, false);
  if (!d) return 0;
  // The result of the open does not change the answer: the id is returned for an alias that is
  // listed but did not open.
  _MPR_DEV_OPEN(d);
  return s.deviceId;
}

bool MPR_DEVICE_REMOVE(u32 id) {
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  if (!d) return false;
  _MPR_DEV_DISPOSE_ONE(d, false);
  return true;
}

bool MPR_ATTACH_EMU2PLAYER(u32 emulatorId, u32 playerId) {
  MPR_DEV *e = _MPR_DEV_FIND_EMU(nullptr, emulatorId, 0);
  if (!e || !_MPR_DEV_FIND(nullptr, playerId, 0)) return false;
  // From now on clip_data_command passes the player's clip data on to this emulator.
  e->setup.emuPlayerId = playerId;
  _MPR_SAVE_SETUP(false);
  _MPR_SAVE_SETUP(true);
  return true;
}

bool _MPR_SAVE_SERVER_SETUP() {
  if (!gMPRSYS) return false;
  Str255 name;
  STR_C2P(kServerFile, name);
  return FT_PREFS_WRITE(gMPRSYS->serverSetup, sizeof gMPRSYS->serverSetup, name, nullptr, kFT_PATH_PREFERENCES,
                        nullptr);
}

bool _MPR_SAVE_SETUP(bool emulators) {
  if (!gMPRSYS) return false;
  const char *file = emulators ? kEmulatorsFile : kPlayersFile;
  Str255 name;
  STR_C2P(file, name);
  // The list in memory lacks what the refused file held, so writing it would replace those setups.
  // The mark is set at the start and holds until the module is started anew.
  if (emulators ? gMPRSYS->emulatorsRefused : gMPRSYS->playersRefused) {
    mpr_log("Device setups not saved - the stored file was refused at start", 0, name, kQX_MSG_FLAG_LOG,
            kQX_MSG_KIND_WARNING);
    return false;
  }
  const auto &list = emulators ? gMPRSYS->emulators : gMPRSYS->players;
  std::vector<u8> out(list.size() * kMPR_DEV_SETUP_SIZE);
  // Records have a fixed size and follow one another without a header, so setup 2 starts at 2 *
  // kMPR_DEV_SETUP_SIZE.
  for (std::size_t i = 0; i < list.size(); ++i)
    MPR_ENCODE_DEVSETUP(&list[i]->setup, out.data() + i * kMPR_DEV_SETUP_SIZE, false);
  return FT_PREFS_WRITE(out.data(), out.size(), name, nullptr, kFT_PATH_PREFERENCES, nullptr);
}

void _MPR_DEV_GETCMDSTR(const MPR_DEV *dev, u16 command, StringPtr out) {
  MPR_COMMAND_TEXT(dev->setup.name, command, out);
}

// ---- commands ---------------------------------------------------------------------------------

bool MPR_CONTROL(u32 id, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                 MPR_COMPLETION completion, void *context) {
  // Looks among the players, so an emulator's id is refused. For a queued command true means it
  // was accepted, not that it worked; the outcome goes to the completion.
  MPR_DEV *dev = _MPR_DEV_FIND(nullptr, id, 0);
  if (!dev) return false;
  if (!dev->open) {
    mpr_log("MPR_CONTROL Failed - Device not open", -1, dev->setup.name, kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
    return false;
  }
  if (command == kMPR_CMD_CLIPS_31 || command == kMPR_CMD_CLIPS_32 || command == kMPR_CMD_CLIPS_33) {
    // The data is stored and the local driver told even when the device forwards its commands; the
    // forwarding procedure's answer then replaces the local one.
    const bool answer = clip_data_command(dev, command, data, completion);
    return dev->forward ? dev->forward(dev, command, clipRef, data, when, completion, context) : answer;
  }
  if (dev->forward) return dev->forward(dev, command, clipRef, data, when, completion, context);
  if (command == kMPR_CMD_ABORT) {
    if (!dev->driver(dev, kMPR_DRV_MSG_ABORT_ALL, nullptr)) return false;
    // Fails the waiting actions. A running one is no longer in the queue and is not touched here.
    fail_queue(dev);
    return true;
  }
  if (command == kMPR_CMD_REVIEW) return review(dev, clipRef, data, completion, context);
  MPR_ACTION *a = action_create(dev);
  a->completion = completion;
  a->context = context;
  a->command = command;
  a->clipRef = clipRef;
  store_data(a, data);
  if (when) {
    a->when = *when;
    a->hasWhen = 1;
    // At tick 1000 these become 1600 for the deadline and 1060 for the settling time.
    a->deadline = TickCount() + kDeadlineTicks;
    a->settle = TickCount() + kSettleTicks;
  }
  downgrade_timed_play(dev, a);
  dev->queue.push_back(a);
  // Starts the command at once when nothing is ahead of it, so its completion can run before this
  // function returns. That completion may also remove the device, so dev must not be used after
  // this call.
  _MPR_DEV_DOYOURTHINGS(dev);
  return true;
}

// Takes over the reply block whether or not there is an action to finish, so the caller must not
// use or dispose it afterwards. The action stays in dev->current until run_queue puts it back.
bool _MPR_DEV_CONTROL_END(MPR_DEV *dev, s32 result, u32 word, void *reply, u32 replySize) {
  // A second finish of the same action would answer its completion twice.
  if (!exists(dev) || !dev->current || !dev->current->running) {
    MEM_DISPOSE_PTR(&reply);
    return false;
  }
  MPR_ACTION *a = dev->current;
  // Cleared before the completion, so a completion that removes the device or ends the action
  // again does not lead to a second answer.
  a->running = 0;
  a->result = result;
  // The reply is sorted in place before the caller sees it. The division takes whole entries, so
  // bytes left over at the end stay where they are.
  if (a->command == kMPR_CMD_LIST_CLIPS && reply && replySize >= kMPR_CLIPSPEC_SIZE) {
    auto *p = static_cast<MPR_CLIPSPEC *>(reply);
    std::stable_sort(p, p + replySize / kMPR_CLIPSPEC_SIZE, name_less);
  }
  call_completion(dev, a, result, word, reply, replySize);
  // The record and its clips went with the device, so there is nothing left to tidy up.
  if (!exists(dev)) return true;
  const u16 cmd = a->command;
  const bool opening = cmd == kMPR_CMD_OPEN_PLAY || cmd == kMPR_CMD_OPEN_RECORD;
  // A close drops the clip's record whatever its result, an open just when it failed.
  if (a->clip && (cmd == kMPR_CMD_CLOSE_PLAY || cmd == kMPR_CMD_CLOSE_RECORD || (opening && result != 0)))
    remove_open_clip(dev, a->clip);
  a->copied.clear();
  // The rebuild also marks the status as changed, so the new counts go out with a later broadcast.
  if (opening || cmd == kMPR_CMD_CLOSE_PLAY || cmd == kMPR_CMD_CLOSE_RECORD) rebuild_clip_table(dev);
  return true;
}

void _MPR_DEV_DOYOURTHINGS(MPR_DEV *dev) {
  // During a completion the queue stands still, while the driver's idle call and the broadcasts go
  // on.
  if (!dev->inCompletion) run_queue(dev);
  if (!exists(dev)) return;
  if (dev->open) dev->driver(dev, kMPR_DRV_MSG_IDLE, nullptr);
  if (dev->descChanged) {
    dev->desc.deviceId = dev->setup.deviceId;
    // Cleared before the broadcast, so a change made by a hook sets it again and goes out on the
    // next pass instead of being lost.
    dev->descChanged = 0;
    broadcast(dev, false);
  }
  if (dev->statusChanged) {
    dev->status.deviceId = dev->setup.deviceId;
    dev->statusChanged = 0;
    broadcast(dev, true);
  }
}

void _MPR_IDLE(void *) {
  if (!gMPRSYS) return;
  _MPR_SRV_IDLE(gMPRSYS);
  // A copy, because completions and hooks called in this loop can add or remove players; exists
  // then skips those that have gone.
  const std::vector<MPR_DEV *> players = gMPRSYS->players;
  for (MPR_DEV *d : players) {
    if (exists(d)) autodetect_poll(d);
    if (exists(d)) _MPR_DEV_DOYOURTHINGS(d);
  }
  for (MPR_DEV *e : gMPRSYS->emulators)
    if (e->open) e->driver(e, kMPR_DRV_MSG_IDLE, nullptr);
  // Run again after the devices, so what changed during this pass need not wait for the next one.
  _MPR_SRV_IDLE(gMPRSYS);
  // With no device and no server every pass is empty; adding one wakes the hook.
  if (gMPRSYS && gMPRSYS->players.empty() && gMPRSYS->emulators.empty() && gMPRSYS->servers.empty())
    QX_CORE_HOOK_REST();
}

// To be called before a block is freed. clip_data_command leaves the same pointer in a player and
// in its attached emulators, so both lists are searched.
void _MPR_DEV_FORGET_BLOCK(const void *block) {
  if (!gMPRSYS || !block) return;
  for (auto *list : {&gMPRSYS->players, &gMPRSYS->emulators})
    for (MPR_DEV *d : *list) {
      if (d->data32 == block) d->data32 = nullptr;
      if (d->data33 == block) d->data33 = nullptr;
    }
}

// ---- status ---------------------------------------------------------------------------------------

void _MPR_DEV_MODIFY_STATUS(MPR_DEV *dev, u32 bits, bool set) {
  u32 t = set ? dev->status.transport | bits : dev->status.transport & ~bits;
  if (set && bits != kMPR_TRANSPORT_IDLE) t &= ~kMPR_TRANSPORT_IDLE;
  // The word is not left empty: clearing the last other bit brings idle back, just as setting
  // another bit above takes idle away.
  if (!(t & ~kMPR_TRANSPORT_IDLE)) t |= kMPR_TRANSPORT_IDLE;
  // Setting what is already set does not mark the status, so repeated calls by a driver cause no
  // broadcasts.
  if (t == dev->status.transport) return;
  dev->status.transport = t;
  dev->statusChanged = 1;
}

void _MPR_DEV_MODIFY_DEV_STATUS(MPR_DEV *dev, u32 bits, bool set) {
  const u32 s = set ? dev->status.state | bits : dev->status.state & ~bits;
  if (s == dev->status.state) return;
  dev->status.state = s;
  dev->statusChanged = 1;
}

bool MPR_ADD_STATUS_HOOK(u32 id, MPR_STATUS_HOOK hook, u32 key) {
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  if (!d) return false;
  // The same hook with the same key is entered once and the repeat still succeeds; with another
  // key it is a separate entry and is called separately.
  for (const MPR_STATUS_HOOK_ENTRY &h : d->hooks)
    if (h.hook == hook && h.key == key) return true;
  d->hooks.push_back({hook, key});
  return true;
}

bool MPR_DESCRIBE(u32 id, MPR_DEV_DESC *out) {
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  if (!d) return false;
  if (!d->desc.deviceId) d->desc.deviceId = id;
  // A null out is allowed and turns the call into a test whether the device exists, unlike in
  // MPR_GET_STATUS, where it fails.
  if (out) *out = d->desc;
  return true;
}

bool MPR_GET_STATUS(u32 id, MPR_DEV_STATUS *out) {
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  if (!d || !out) return false;
  if (!d->status.deviceId) d->status.deviceId = id;
  *out = d->status;
  return true;
}

bool MPR_GET_VUMETER_LEVELS(u32 id, void *levels) {
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  return d && d->open && d->driver(d, kMPR_DRV_MSG_VUMETER, levels);
}

namespace {

// One side of a clip-list change: `gain` gets the clip, `lose` loses it.
void change_side(std::vector<MPR_CLIPSPEC> &gain, std::vector<MPR_CLIPSPEC> &lose, const MPR_CLIPSPEC &c) {
  // Without an id the clip cannot be matched with an entry in either list, so it is simply
  // appended.
  if (c.clipId == 0) {
    gain.push_back(c);
    return;
  }
  bool had = false;
  for (MPR_CLIPSPEC &g : gain)
    if (g.clipId == c.clipId) {
      g = c;
      had = true;
    }
  // The latest change wins: clip 7 added and then removed before anyone fetched the lists ends up
  // in the removed list alone.
  lose.erase(std::remove_if(lose.begin(), lose.end(), [&](const MPR_CLIPSPEC &l) { return l.clipId == c.clipId; }),
             lose.end());
  if (!had) gain.push_back(c);
}

}  // namespace

bool MPR_CLIPLIST_CHANGED(u32 id, const MPR_CLIPSPEC *added, const MPR_CLIPSPEC *removed, u16 addedCount,
                          u16 removedCount) {
  MPR_DEV *d = _MPR_DEV_FIND(nullptr, id, 0);
  if (!d) return false;
  // Additions are handled before removals, so a clip id passed in both arrays ends up as removed.
  if (added && addedCount) {
    for (u16 i = 0; i < addedCount; ++i) change_side(d->added, d->removed, added[i]);
    _MPR_DEV_MODIFY_DEV_STATUS(d, kMPR_DEVSTATE_CLIPS_ADDED, true);
    // The state bit may still be set from an earlier change nobody has fetched, and then the call
    // above marks nothing; this line makes sure the new clip is announced too.
    d->statusChanged = 1;
  }
  if (removed && removedCount) {
    for (u16 i = 0; i < removedCount; ++i) change_side(d->removed, d->added, removed[i]);
    _MPR_DEV_MODIFY_DEV_STATUS(d, kMPR_DEVSTATE_CLIPS_REMOVED, true);
    d->statusChanged = 1;
  }
  return true;
}
