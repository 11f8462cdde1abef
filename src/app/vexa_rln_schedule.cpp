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
// The whole list is looked at afresh when it was touched from outside the pipeline, when a task
// was put anywhere but at its end, and when the presets changed: the schedule is then built
// again, every task in its place. A task added at the end is placed when the next pass begins
// (the tasks with serials above the last one seen); a task that left is dropped when one of
// its entries comes up. Entries name a task by its address and serial, and an address is used
// only while the list holds that very task: a list of 10,000 tasks is not walked because one
// was added or left. Main thread only, as the pass is.
#include <algorithm>
#include <map>
#include <queue>
#include <set>
#include <tuple>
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
  u64 serial;
  bool operator>(const Entry &o) const { return due != o.due ? due > o.due : order > o.order; }
};

struct Schedule {
  const RLN_DATA *owner = nullptr;
  u64 epoch = 0;     // the list it was built for
  u64 touches = 0;   // the list's touch count it was built for; 0: not built
  u64 reorders = 0;  // the list's reorder count it was built for
  u64 presets = 0;   // the presets' signature it was built for
  u64 seen = 0;      // the serial of the last task placed as added
  u32 nextOrder = 0;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  std::set<std::tuple<u32, u64, RLN_TASK *>> parked;  // order, serial, task
  std::map<RLN_TASK *, u64> busy;                     // task, serial
  std::vector<std::pair<RLN_TASK *, u64>> touched;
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

// A finished task whose copy into folder 2 waits for its cause to go is still looked at.
bool finished(const RLN_TASK &t) {
  return (t.flags & (kRLN_TASK_FINISHED | kRLN_TASK_FOLDER_MOVED)) && !t.secondCause;
}

// The task in its place again, from its fields as they are now.
void place(RLN_TASK *t) {
  Schedule &s = gSchedule;
  ++t->stamp;  // older entries in the queue are stale
  s.parked.erase({t->order, t->serial, t});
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
      s.busy[t] = t->serial;
    else
      s.busy.erase(t);
    t->countedBusy = busy;
  }
  if (!row.step || (gone && !row.stepsWithoutPreset)) return;
  const s64 now = now_ticks();
  const s64 due = t->nextTick && !TIMEOUT_IS_EXPIRED(s32(t->nextTick)) ? now + s32(t->nextTick - gSchedule.lastTick) : now;
  s.queue.push(Entry{.due = due, .order = t->order, .stamp = t->stamp, .task = t, .serial = t->serial});
}

void rebuild(RLN_DATA *d) {
  Schedule &s = gSchedule;
  s.queue = {};
  s.parked.clear();
  s.busy.clear();
  s.touched.clear();
  s.owner = d;
  s.epoch = d->tasks.epoch();
  s.touches = d->tasks.touches();
  s.reorders = d->tasks.reorders();
  s.presets = presets_signature(d);
  s.seen = d->tasks.last_serial();
  s.nextOrder = 0;
  for (RLN_TASK &t : d->tasks) {
    t.order = s.nextOrder++;
    t.countedBusy = false;
    place(&t);
  }
}

bool built_for(const RLN_DATA *d) {
  const Schedule &s = gSchedule;
  return s.owner == d && s.epoch == d->tasks.epoch() && s.touches == d->tasks.touches() &&
         s.reorders == d->tasks.reorders();
}

// The tasks added at the end since the last look, placed in their order after the others.
void place_added(RLN_DATA *d) {
  Schedule &s = gSchedule;
  if (d->tasks.last_serial() == s.seen) return;
  auto from = d->tasks.end();
  while (from != d->tasks.begin() && std::prev(from)->serial > s.seen) --from;
  for (auto it = from; it != d->tasks.end(); ++it) {
    it->order = s.nextOrder++;
    it->countedBusy = false;
    place(&*it);
  }
  s.seen = d->tasks.last_serial();
}

// Tasks counted busy that left the list count no more.
void drop_gone_busy(const RLN_DATA *d) {
  std::erase_if(gSchedule.busy, [d](const auto &b) { return !d->tasks.alive(b.first, b.second); });
}

}  // namespace

void schedule_touch(RLN_TASK *t) {
  if (t && gSchedule.owner == gRLNDATA) gSchedule.touched.emplace_back(t, t->serial);
}

u8 schedule_begin_pass(RLN_DATA *d, SchedulePass *pass) {
  Schedule &s = gSchedule;
  if (!built_for(d) || s.presets != presets_signature(d)) {
    rebuild(d);
  } else {
    place_added(d);
    drop_gone_busy(d);
    std::vector<std::pair<RLN_TASK *, u64>> touched;
    touched.swap(s.touched);
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const auto &[t, serial] : touched)
      if (d->tasks.alive(t, serial)) place(t);
  }
  // The tasks whose next step has come, in list order; each leaves the queue until it is
  // placed again.
  pass->due.clear();
  pass->next = 0;
  while (!s.queue.empty()) {
    const Entry e = s.queue.top();
    if (!d->tasks.alive(e.task, e.serial) || e.stamp != e.task->stamp) {
      s.queue.pop();
      continue;
    }
    if (e.task->nextTick && !TIMEOUT_IS_EXPIRED(s32(e.task->nextTick))) break;
    s.queue.pop();
    ++e.task->stamp;
    pass->due.push_back({e.task, e.serial});
  }
  std::sort(pass->due.begin(), pass->due.end(),
            [](const SchedulePass::Due &a, const SchedulePass::Due &b) { return a.task->order < b.task->order; });
  return s.busy.empty() ? 0 : 1;
}

RLN_TASK *schedule_next(RLN_DATA *d, SchedulePass *pass) {
  Schedule &s = gSchedule;
  if (!built_for(d)) return nullptr;  // the list was touched or reordered: the next pass looks afresh
  for (;;) {
    // A task that left while the pass ran (a step's wait lets the list change) is passed over.
    while (pass->next < pass->due.size() && !d->tasks.alive(pass->due[pass->next].task, pass->due[pass->next].serial))
      ++pass->next;
    while (!s.parked.empty() && !d->tasks.alive(std::get<2>(*s.parked.begin()), std::get<1>(*s.parked.begin())))
      s.parked.erase(s.parked.begin());
    RLN_TASK *due = pass->next < pass->due.size() ? pass->due[pass->next].task : nullptr;
    // Parked tasks move only while no output runs, in their order among the due ones.
    RLN_TASK *held = !d->busy && !s.parked.empty() ? std::get<2>(*s.parked.begin()) : nullptr;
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
      s.parked.insert({t->order, t->serial, t});
      continue;
    }
    return t;
  }
}

void schedule_stepped(RLN_DATA *d, RLN_TASK *t) {
  if (built_for(d) && d->tasks.contains(t)) place(t);
}

void schedule_end_pass(RLN_DATA *d, SchedulePass *pass) {
  // Due tasks the pass did not reach (a quit, a step's wait that changed the list) keep their
  // turn; after a touch the next pass builds the schedule afresh anyway.
  if (!built_for(d)) return;
  for (size_t k = pass->next; k < pass->due.size(); ++k)
    if (d->tasks.alive(pass->due[k].task, pass->due[k].serial)) place(pass->due[k].task);
  pass->next = pass->due.size();
}

}  // namespace rln_pipeline
