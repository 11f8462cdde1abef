// The pass's schedule: which tasks of the list can move now, so that a pass costs what those
// tasks cost and not what the whole list does. With 10,000 finished tasks listed, walking the
// list twice a pass touched 43 MB of task records five times a second.
//
// A task is in at most one of three places: the timer queue (a heap by the tick its next step
// is due, entries marked with the task's stamp so that a task put in again leaves its older
// entries stale), the parked set (due, but before its output while another output runs; kept in
// list order and taken in that order once the output ends), or nowhere (finished, in a state
// without a step, or its preset gone: such a task waits for a change that touches it). The
// tasks in a busy state (with their preset) are counted apart, for the pass's busy byte.
//
// The list's change count says when the whole list must be looked at afresh (a task added or
// removed, or touched from outside the pipeline), and so does a change of the presets: the
// schedule is then built again, every task in its place. Pointers held here are never used
// after the list changed. Main thread only, as the pass is.
#include <algorithm>
#include <queue>
#include <set>
#include <vector>

#include "qx_timer.h"
#include "vexa_rln.h"
#include "vexa_rln_pipeline_internal.h"

namespace rln_pipeline {

namespace {

struct Entry {
  s64 due;  // ticks on the schedule's own clock, which does not wrap
  u32 order;
  u32 stamp;
  RLN_TASK *task;
  bool operator>(const Entry &o) const { return due != o.due ? due > o.due : order > o.order; }
};

struct Schedule {
  const RLN_DATA *owner = nullptr;
  u64 changes = 0;  // the list's change count it was built for; 0: not built
  u64 presets = 0;  // the presets' signature it was built for
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  std::set<std::pair<u32, RLN_TASK *>> parked;
  std::set<RLN_TASK *> busy;
  std::vector<RLN_TASK *> touched;
  u32 lastTick = 0;
  s64 clock = 0;
};
Schedule gSchedule;

// The ticks as a count that does not wrap.
s64 now_ticks() {
  const u32 tick = QX_TIMERS_IDLE();
  gSchedule.clock += s32(tick - gSchedule.lastTick);
  gSchedule.lastTick = tick;
  return gSchedule.clock;
}

u64 presets_signature(const RLN_DATA *d) {
  u64 h = d->presets.size();
  for (const RLN_PRESET &p : d->presets) h = h * 1000003u + p.uid;
  return h;
}

bool finished(const RLN_TASK &t) { return t.flags & (kRLN_TASK_FINISHED | kRLN_TASK_FOLDER_MOVED); }

// The task in its place again, from its fields as they are now.
void place(RLN_TASK *t) {
  Schedule &s = gSchedule;
  ++t->stamp;  // older entries in the queue are stale
  s.parked.erase({t->order, t});
  if (finished(*t)) {
    if (t->countedBusy) s.busy.erase(t), t->countedBusy = false;
    return;
  }
  const bool gone = !_VEXA_RLN_FIND_DEST(t->presetUid);
  mark_preset_gone(t, gone);
  const RLN_STATE_ROW &row = RLN_STATE_OF(t->state);
  const bool busy = !gone && row.busy;
  if (busy != t->countedBusy) {
    if (busy)
      s.busy.insert(t);
    else
      s.busy.erase(t);
    t->countedBusy = busy;
  }
  if (!row.step || (gone && !row.stepsWithoutPreset)) return;
  const s64 now = now_ticks();
  const s64 due = t->nextTick && !TIMEOUT_IS_EXPIRED(s32(t->nextTick)) ? now + s32(t->nextTick - gSchedule.lastTick) : now;
  s.queue.push(Entry{.due = due, .order = t->order, .stamp = t->stamp, .task = t});
}

void rebuild(RLN_DATA *d) {
  Schedule &s = gSchedule;
  s.queue = {};
  s.parked.clear();
  s.busy.clear();
  s.touched.clear();
  s.owner = d;
  s.changes = d->tasks.changes();
  s.presets = presets_signature(d);
  u32 order = 0;
  for (RLN_TASK &t : d->tasks) {
    t.order = order++;
    t.countedBusy = false;
    place(&t);
  }
}

}  // namespace

void schedule_touch(RLN_TASK *t) {
  if (t && gSchedule.owner == gRLNDATA) gSchedule.touched.push_back(t);
}

u8 schedule_begin_pass(RLN_DATA *d, SchedulePass *pass) {
  Schedule &s = gSchedule;
  if (s.owner != d || s.changes != d->tasks.changes() || s.presets != presets_signature(d)) {
    rebuild(d);
  } else {
    std::vector<RLN_TASK *> touched;
    touched.swap(s.touched);
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (RLN_TASK *t : touched) place(t);
  }
  // The tasks whose next step has come, in list order; each leaves the queue until it is
  // placed again.
  pass->due.clear();
  pass->next = 0;
  pass->changes = s.changes;
  while (!s.queue.empty()) {
    const Entry e = s.queue.top();
    if (e.stamp != e.task->stamp) {
      s.queue.pop();
      continue;
    }
    if (e.task->nextTick && !TIMEOUT_IS_EXPIRED(s32(e.task->nextTick))) break;
    s.queue.pop();
    ++e.task->stamp;
    pass->due.push_back(e.task);
  }
  std::sort(pass->due.begin(), pass->due.end(),
            [](const RLN_TASK *a, const RLN_TASK *b) { return a->order < b->order; });
  return s.busy.empty() ? 0 : 1;
}

RLN_TASK *schedule_next(RLN_DATA *d, SchedulePass *pass) {
  Schedule &s = gSchedule;
  if (pass->changes != d->tasks.changes() || s.changes != pass->changes) return nullptr;  // the list changed
  for (;;) {
    RLN_TASK *due = pass->next < pass->due.size() ? pass->due[pass->next] : nullptr;
    // Parked tasks move only while no output runs, in their order among the due ones.
    RLN_TASK *held = !d->busy && !s.parked.empty() ? s.parked.begin()->second : nullptr;
    if (!due && !held) return nullptr;
    RLN_TASK *t;
    if (held && (!due || held->order < due->order)) {
      t = held;
      s.parked.erase(s.parked.begin());
    } else {
      t = due;
      ++pass->next;
    }
    if (finished(*t)) continue;
    if (d->busy && RLN_STATE_OF(t->state).beforeOutput) {
      s.parked.insert({t->order, t});
      continue;
    }
    return t;
  }
}

void schedule_stepped(RLN_DATA *d, RLN_TASK *t) {
  if (gSchedule.changes == d->tasks.changes()) place(t);
}

void schedule_end_pass(RLN_DATA *d, SchedulePass *pass) {
  // Due tasks the pass did not reach (a quit, a step's wait that changed the list) keep their turn.
  if (pass->changes != d->tasks.changes() || gSchedule.changes != pass->changes) return;
  for (size_t k = pass->next; k < pass->due.size(); ++k) place(pass->due[k]);
  pass->next = pass->due.size();
}

}  // namespace rln_pipeline
