// Event loop stand-in: a locked queue, timers kept in a list, an eventfd that wakes the waiting
// thread, and a self-pipe that carries quit signals out of the signal handler. The wait sleeps
// on one epoll set that holds the wake-up, the signal pipe and the watched descriptor: a poll
// of each of them at every idle pass cost the kernel more than the sleep itself.
//
// What every idle pass runs, here and in the layers above (the timer, the hook walk, the clock
// readings), is marked [[gnu::hot]]: the compiler lays those functions side by side, so a pass
// touches four pages of code instead of one or two for each function. After the sleep those
// pages are cold, and each costs a walk of the page tables that outweighs the few instructions
// a pass runs in it. For the same reason the globals a pass reads or writes, here and in those
// layers, are kept in the section ".idle_pass", which the linker lays out as one block: one page
// of data where they were spread over five.
#include "loop.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>

#include "clock.h"

#if defined(__SANITIZE_ADDRESS__)
#define LOOP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOOP_ASAN 1
#endif
#endif
#ifdef LOOP_ASAN
#include <sanitizer/asan_interface.h>
#endif

#if !defined(__clang__)
// Called on every idle pass: through the GOT directly, not a PLT stub on a page of its own.
extern "C" int clock_gettime(clockid_t, struct timespec *) noexcept __attribute__((noplt));
extern "C" int epoll_pwait2(int, struct epoll_event *, int, const struct timespec *, const sigset_t *)
    __attribute__((noplt));
#endif

struct alignas(64) LOOP_TIMER {  // a cache line each
  double nextFire;  // LOOP_NOW() time
  double interval;
  LOOP_TIMER_PROC proc;
  void *userData;
  bool removed;
};

namespace {

// The lock of the queue and the timer list. Taken once on every idle pass, nearly always with no
// other thread about: taking and giving it is one atomic operation in place, and only a lock
// another thread holds costs a call (a futex sleep, woken by the holder). The library's mutex
// spends two pages of its own code on the same uncontended pass.
class PassLock {
 public:
  void lock() {
    u32 was = kFree;
    if (!state_.compare_exchange_strong(was, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      lock_contended(was);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWaited) wake_one();
  }

 private:
  enum : u32 { kFree = 0, kHeld = 1, kHeldWaited = 2 };
  [[gnu::noinline, gnu::cold]] void lock_contended(u32 was) {
    // Whoever sleeps marks the lock waited for, so its holder's unlock wakes one sleeper.
    if (was != kHeldWaited) was = state_.exchange(kHeldWaited, std::memory_order_acquire);
    while (was != kFree) {
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kHeldWaited, nullptr, nullptr, 0);
      was = state_.exchange(kHeldWaited, std::memory_order_acquire);
    }
  }
  [[gnu::noinline, gnu::cold]] void wake_one() { syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }
  std::atomic<u32> state_{kFree};
};
static_assert(sizeof(std::atomic<u32>) == sizeof(u32), "the futex word is the atomic itself");

// The lock and the queue share one cache line: a pass takes the one and asks the other whether
// it is empty, which reads the queue's two ends.
struct alignas(64) LockedQueue {
  PassLock lock;  // queue and timer list
  std::deque<LOOP_EVENT> events;
};
[[gnu::section(".idle_pass")]] LockedQueue gLockedQueue;
auto &gLock = gLockedQueue.lock;
auto &gQueue = gLockedQueue.events;

// The first timers and the list's first storage lie here rather than on the heap: the idle
// timer's record and the list are read on every pass, and on the heap they took two pages of
// their own. Further timers come from the heap. Slots are handed out in turn, and a freed one
// is poisoned in sanitizer builds until it is handed out again, so that a stale timer pointer
// is still caught there. All of it is used under the lock.
constexpr size_t kTimerSlots = 8;

// The list's first storage, or null when it is taken or too small; true when p was it.
LOOP_TIMER **list_storage_take(size_t n);
bool list_storage_give(LOOP_TIMER **p);

// The timer list's storage: the slots' own while it fits there.
template <class T>
struct ListStorage {
  using value_type = T;
  ListStorage() = default;
  template <class U>
  ListStorage(const ListStorage<U> &) {}
  T *allocate(size_t n) {
    if constexpr (std::is_same_v<T, LOOP_TIMER *>) {
      if (T *p = list_storage_take(n)) return p;
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T *p, size_t n) {
    if constexpr (std::is_same_v<T, LOOP_TIMER *>) {
      if (list_storage_give(p)) return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ListStorage<U> &) const { return true; }
};

// The list and the start of its storage share a line, and each record (aligned to a line) has
// one of its own: a pass reads the list, its first entries and the idle timer's record.
struct TimerSlots {
  std::vector<LOOP_TIMER *, ListStorage<LOOP_TIMER *>> timers;
  LOOP_TIMER *list[kTimerSlots];
  bool listUsed;
  bool used[kTimerSlots];
  size_t next;  // where the next search for a free slot starts
  LOOP_TIMER records[kTimerSlots];
};
[[gnu::section(".idle_pass")]] TimerSlots gSlots;
auto &gTimers = gSlots.timers;

LOOP_TIMER **list_storage_take(size_t n) {
  if (n > kTimerSlots || gSlots.listUsed) return nullptr;
  gSlots.listUsed = true;
  return gSlots.list;
}

bool list_storage_give(LOOP_TIMER **p) {
  if (p != gSlots.list) return false;
  gSlots.listUsed = false;
  return true;
}

LOOP_TIMER *new_timer(const LOOP_TIMER &init) {
  for (size_t k = 0; k < kTimerSlots; ++k) {
    const size_t i = (gSlots.next + k) % kTimerSlots;
    if (gSlots.used[i]) continue;
    gSlots.used[i] = true;
    gSlots.next = (i + 1) % kTimerSlots;
#ifdef LOOP_ASAN
    ASAN_UNPOISON_MEMORY_REGION(&gSlots.records[i], sizeof(LOOP_TIMER));
#endif
    gSlots.records[i] = init;
    return &gSlots.records[i];
  }
  return new LOOP_TIMER(init);
}

void free_timer(LOOP_TIMER *t) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(t), first = reinterpret_cast<uintptr_t>(gSlots.records);
  if (at < first || at >= first + sizeof gSlots.records) {
    delete t;
    return;
  }
  gSlots.used[(at - first) / sizeof(LOOP_TIMER)] = false;
#ifdef LOOP_ASAN
  ASAN_POISON_MEMORY_REGION(t, sizeof(LOOP_TIMER));
#endif
}
// Raised under the lock by whatever adds an event or moves, adds or removes a timer.
[[gnu::section(".idle_pass")]] std::atomic<u64> gChanges{0};

void note_change() { gChanges.fetch_add(1, std::memory_order_release); }
[[gnu::section(".idle_pass")]] std::atomic<LOOP_CLOCK_PROC> gClock{nullptr};
int gWakeFd = -1;
int gSigPipe[2] = {-1, -1};
[[gnu::section(".idle_pass")]] int gWaitSet = -1;  // epoll set the wait sleeps on
// What each descriptor in the wait set is.
enum : u32 { kWAIT_WAKE = 1, kWAIT_SIGNALS = 2, kWAIT_WATCH = 4 };
std::once_flag gInitOnce;
bool gInitOk = false;
// Set once the set-up ran: every wait asks, and std::call_once costs a library call and
// thread-local stores each time.
[[gnu::section(".idle_pass")]] std::atomic<bool> gInitDone{false};
std::atomic<bool> gSignalsCaught{false};
std::atomic<bool> gQuitAsked{false};
[[gnu::section(".idle_pass")]] std::atomic<bool> gSignalPending{false};  // the signal pipe holds bytes: read before any timer fires
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The present: asked for from any thread, run by the waiting thread at its next pass. The
// thread that waits in the loop asks without waking itself: it passes the check on its way in.
[[gnu::section(".idle_pass")]] std::atomic<bool> gPresentDue{false};
[[gnu::section(".idle_pass")]] std::atomic<LOOP_PRESENT_PROC> gPresentProc{nullptr};
thread_local bool tWaits = false;
// Set under the lock when an event went out while a timer was due: that timer goes next, so
// a queue that never empties holds no timer back. Cleared when a timer fires or signals come
// (a quit goes ahead of the timers).
[[gnu::section(".idle_pass")]] bool gTimerTurn = false;

// Bytes in the signal pipe: a quit, or a signal that is only told about.
constexpr char kSigQuit = 'q';
constexpr char kSigUsr1 = 'u';

// The steady clock's seconds, read straight from the system: the library's own clock call
// would be one more library for every pass to touch.
[[gnu::hot]] double monotonic_now() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(s64(ts.tv_sec) * 1000000000 + s64(ts.tv_nsec)) / loop_double_in_register(1e9);
}

void wake() {
  if (gWakeFd < 0) return;
  u64 one = 1;
  ssize_t r;
  do {
    r = write(gWakeFd, &one, sizeof one);
  } while (r < 0 && errno == EINTR);
}

[[gnu::cold, gnu::noinline]] void drain_wake() {
  if (gWakeFd < 0) return;
  u64 v;
  while (read(gWakeFd, &v, sizeof v) > 0) {
  }
}

void on_signal(int sig) {
  int saved = errno;
  const char c = sig == SIGUSR1 ? kSigUsr1 : kSigQuit;
  if (c == kSigQuit) gQuitAsked.store(true);
  gSignalPending.store(true);
  if (gSigPipe[1] >= 0) {
    ssize_t r = write(gSigPipe[1], &c, 1);
    (void)r;
  }
  errno = saved;
}

// The event a byte of the signal pipe stands for: a quit request, or the note of a signal
// the program does not act on.
LOOP_EVENT signal_event(char c) {
  LOOP_EVENT e;
  e.tick = TickCount();
  if (c == kSigUsr1) {
    e.eventClass = kLOOP_CLASS_APPL;
    e.kind = kLOOP_APPL_SIGNAL_IGNORED;
    e.signalNumber = SIGUSR1;
  } else {
    e.eventClass = kLOOP_CLASS_EPPC;
    e.kind = kLOOP_EPPC_HIGH_LEVEL;
    e.aeID = kLOOP_AE_QUIT;
  }
  return e;
}

// Signals that arrived become quit requests (or notes of an ignored signal) in the queue.
[[gnu::cold, gnu::noinline]] void drain_signals() {
  if (gSigPipe[0] < 0) return;
  gSignalPending.store(false);
  char buf[64];
  ssize_t n;
  while ((n = read(gSigPipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      LOOP_EVENT e = signal_event(buf[i]);
      std::lock_guard<PassLock> g(gLock);
      gQueue.push_back(std::move(e));
      gTimerTurn = false;
      note_change();
    }
  }
}

// The installed timer that fires first (the first listed of equals), or null. Caller holds
// the lock. One walk answers both the due timer and, when none is due, how long to wait.
[[gnu::hot]] LOOP_TIMER *first_timer() {
  LOOP_TIMER *best = nullptr;
  for (LOOP_TIMER *t : gTimers)
    if (!t->removed && (!best || t->nextFire < best->nextFire)) best = t;
  return best;
}

// A removed timer is still listed: set under the lock, read without it once a timer's
// procedure returned.
[[gnu::section(".idle_pass")]] std::atomic<bool> gRemovedListed{false};

void purge_timers() {
  if (!gRemovedListed.load()) return;
  gRemovedListed.store(false);
  auto it = std::remove_if(gTimers.begin(), gTimers.end(), [](LOOP_TIMER *t) {
    if (!t->removed) return false;
    free_timer(t);
    return true;
  });
  gTimers.erase(it, gTimers.end());
}

std::atomic<int> gWatchFd{-1};
std::atomic<LOOP_WATCH_PROC> gWatchProc{nullptr};

void wait_set_add(int fd, u32 what) {
  if (gWaitSet < 0 || fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = what;
  epoll_ctl(gWaitSet, EPOLL_CTL_ADD, fd, &ev);
}

// Sleeps until a descriptor of the set is readable or the time is up (wait null: no limit);
// answers what was readable, 0 when nothing, -1 when interrupted.
// Kernels before 5.11 have no epoll_pwait2: the one set is waited on through ppoll.
[[gnu::cold, gnu::noinline]] int wait_ready_by_poll(const struct timespec *wait, epoll_event *evs) {
  struct pollfd p {gWaitSet, POLLIN, 0};
  int r = ppoll(&p, 1, wait, nullptr);
  if (r > 0) r = epoll_wait(gWaitSet, evs, 4, 0);
  return r;
}

[[gnu::hot]] int wait_ready(const struct timespec *wait) {
  epoll_event evs[4];
  int r = epoll_pwait2(gWaitSet, evs, 4, wait, nullptr);
  if (r < 0 && errno == ENOSYS) r = wait_ready_by_poll(wait, evs);
  if (r < 0) return -1;
  int ready = 0;
  for (int i = 0; i < r; ++i) ready |= int(evs[i].data.u32);
  return ready;
}

// Timer callbacks running (main thread): removal is deferred meanwhile. Raised under the lock;
// lowered without it, after which the firing thread purges only when a removal came.
[[gnu::section(".idle_pass")]] std::atomic<int> gFiring{0};

// After a timer's procedure: the lock is taken only when a timer was removed meanwhile. The
// remover sets its flag before it looks at the count and the firing thread lowers the count
// before it looks at the flag, so one of the two always purges.
[[gnu::hot]] void end_firing() {
  if (gFiring.fetch_sub(1) != 1 || !gRemovedListed.load()) return;
  std::lock_guard<PassLock> g(gLock);
  if (gFiring.load() == 0) purge_timers();
}

// The look for the next wait, made where a timer fired with the queue empty, under the lock:
// this was the first fire time. It still holds when nothing changed since, so the turn
// that goes to sleep after a timer's procedure takes no lock.
struct NextLook {
  bool valid = false;
  u64 changes = 0;
  double nextFire = INFINITY;
};
thread_local NextLook tNextLook;

// Caller holds the lock.
[[gnu::hot]] void keep_next_look(double never) {
  LOOP_TIMER *next = first_timer();
  tNextLook = NextLook{true, gChanges.load(std::memory_order_relaxed), next ? next->nextFire : never};
}

// True with the time and the next fire time when the kept look still holds and that timer is
// not due yet; used once.
[[gnu::hot]] bool take_next_look(double *now, double *nextFire) {
  if (!tNextLook.valid) return false;
  tNextLook.valid = false;
  if (gChanges.load(std::memory_order_acquire) != tNextLook.changes) return false;
  *now = LOOP_NOW();
  if (*now >= tNextLook.nextFire) return false;
  *nextFire = tNextLook.nextFire;
  return true;
}

// A window's update at the front lets a timer that is due go first, once: the drawing it does
// comes after the idle pass, as the platform's updates came after the other work (the start's
// log lines are sent by the first idle pass, and go out before the windows are drawn); a timer
// due again at once (a pass that outlasts its interval) does not hold it back for good. Under
// the queue's lock.
bool gUpdateLetTimerGo = false;
bool update_waits_for_timer() {
  const LOOP_EVENT &e = gQueue.front();
  if (gUpdateLetTimerGo || e.eventClass != kLOOP_CLASS_WIND || e.kind != kLOOP_WIND_UPDATE) return false;
  LOOP_TIMER *first = first_timer();
  gUpdateLetTimerGo = first && first->nextFire <= LOOP_NOW();
  return gUpdateLetTimerGo;
}

// The oldest queued event goes to the caller. Caller holds the lock.
[[gnu::cold, gnu::noinline]] void take_front(LOOP_EVENT *out) {
  gUpdateLetTimerGo = false;
  if (out) *out = std::move(gQueue.front());
  gQueue.pop_front();
}

// What a wait that ended early found readable (`ready` of wait_ready): the wake-up is read, the
// signals become events and the watched descriptor's procedure runs. Answers whether signals
// came. Out of line: an idle pass's wait runs out its time with nothing readable.
[[gnu::cold, gnu::noinline]] bool take_ready(int ready) {
  if (ready & kWAIT_WAKE) drain_wake();
  const bool signalled = ready & kWAIT_SIGNALS;
  if (signalled) drain_signals();
  if ((ready & kWAIT_WATCH) && gWatchFd.load() >= 0)
    if (LOOP_WATCH_PROC proc = gWatchProc.load()) proc();
  return signalled;
}

[[gnu::cold, gnu::noinline]] void run_present() {
  gPresentDue.store(false);  // first: what the proc's own drawing asks for comes next pass
  if (LOOP_PRESENT_PROC proc = gPresentProc.load()) proc();
}

}  // namespace

bool LOOP_INIT() {
  if (gInitDone.load(std::memory_order_acquire)) return gInitOk;
  std::call_once(gInitOnce, [] {
    gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    gWaitSet = epoll_create1(EPOLL_CLOEXEC);
    wait_set_add(gWakeFd, kWAIT_WAKE);
    gInitOk = gWakeFd >= 0 && gWaitSet >= 0;
    gInitDone.store(true, std::memory_order_release);
  });
  return gInitOk;
}

[[gnu::hot]] double LOOP_NOW() {
  LOOP_CLOCK_PROC c = gClock.load();
  return c ? c() : monotonic_now();
}

void LOOP_SET_CLOCK(LOOP_CLOCK_PROC now) { gClock.store(now); }

void LOOP_POST_EVENT(const LOOP_EVENT &event) {
  LOOP_INIT();
  {
    std::lock_guard<PassLock> g(gLock);
    gQueue.push_back(event);
    note_change();
  }
  wake();
}

void LOOP_PUT_BACK(const std::vector<LOOP_EVENT> &events) {
  if (events.empty()) return;
  LOOP_INIT();
  {
    std::lock_guard<PassLock> g(gLock);
    gQueue.insert(gQueue.begin(), events.begin(), events.end());
    note_change();
  }
  wake();
}

size_t LOOP_PENDING() {
  std::lock_guard<PassLock> g(gLock);
  return gQueue.size();
}

size_t LOOP_FLUSH_INPUT() {
  std::lock_guard<PassLock> g(gLock);
  const size_t before = gQueue.size();
  std::erase_if(gQueue, [](const LOOP_EVENT &e) {
    return (e.eventClass == kLOOP_CLASS_MOUS && (e.kind == kLOOP_MOUS_DOWN || e.kind == kLOOP_MOUS_UP)) ||
           (e.eventClass == kLOOP_CLASS_KEYB && e.kind >= kLOOP_KEYB_DOWN && e.kind <= kLOOP_KEYB_UP);
  });
  return before - gQueue.size();
}

namespace {
// With gLock held: the oldest queued event of that class and kind, or the queue's end.
auto find_queued(u32 eventClass, u32 kind) {
  return std::find_if(gQueue.begin(), gQueue.end(),
                      [&](const LOOP_EVENT &e) { return e.eventClass == eventClass && e.kind == kind; });
}
}  // namespace

bool LOOP_TAKE_EVENT(u32 eventClass, u32 kind, LOOP_EVENT *out) {
  std::lock_guard<PassLock> g(gLock);
  auto it = find_queued(eventClass, kind);
  if (it == gQueue.end()) return false;
  if (out) *out = *it;
  gQueue.erase(it);
  return true;
}

bool LOOP_TAKE_IF(bool (*pick)(const LOOP_EVENT &e), LOOP_EVENT *out) {
  std::lock_guard<PassLock> g(gLock);
  auto it = std::find_if(gQueue.begin(), gQueue.end(), pick);
  if (it == gQueue.end()) return false;
  if (out) *out = *it;
  gQueue.erase(it);
  return true;
}

bool LOOP_HAS_EVENT(u32 eventClass, u32 kind) {
  std::lock_guard<PassLock> g(gLock);
  return find_queued(eventClass, kind) != gQueue.end();
}

void LOOP_RESET() {
  gQuitAsked.store(false);
  std::lock_guard<PassLock> g(gLock);
  gQueue.clear();
  gTimerTurn = false;
  note_change();
  for (LOOP_TIMER *t : gTimers) t->removed = true;
  gRemovedListed.store(true);
  if (gFiring.load() == 0) purge_timers();
}

LOOP_TIMER *LOOP_TIMER_INSTALL(double firstDelay, double interval, LOOP_TIMER_PROC proc, void *userData) {
  if (!proc) return nullptr;
  LOOP_INIT();
  const LOOP_TIMER init{LOOP_NOW() + (firstDelay > 0 ? firstDelay : 0), interval > 0 ? interval : 0, proc, userData,
                        false};
  LOOP_TIMER *t;
  {
    std::lock_guard<PassLock> g(gLock);
    t = new_timer(init);
    if (gTimers.capacity() == 0) gTimers.reserve(kTimerSlots);
    gTimers.push_back(t);
    note_change();
  }
  wake();
  return t;
}

void LOOP_TIMER_REMOVE(LOOP_TIMER *timer) {
  if (!timer) return;
  std::lock_guard<PassLock> g(gLock);
  timer->removed = true;
  note_change();
  gRemovedListed.store(true);
  if (gFiring.load() == 0) purge_timers();
}

void LOOP_TIMER_SET_NEXT_FIRE(LOOP_TIMER *timer, double delay) {
  if (!timer) return;
  {
    std::lock_guard<PassLock> g(gLock);
    // The pointer may only be used while it is installed.
    if (std::find(gTimers.begin(), gTimers.end(), timer) == gTimers.end() || timer->removed) return;
    timer->nextFire = LOOP_NOW() + (delay > 0 ? delay : 0);
    note_change();
  }
  wake();
}

namespace {

// One wait of LOOP_RECEIVE_NEXT_EVENT; with takeEvents false the queue is left alone and
// only timers, the present and the time-out end it.
[[gnu::hot]] s32 receive(double timeout, LOOP_EVENT *out, bool takeEvents) {
  LOOP_INIT();
  tWaits = true;
  const bool forever = timeout < 0;
  const double never = loop_double_in_register(INFINITY);
  const double deadline = forever ? never : LOOP_NOW() + timeout;
  // The signal pipe and the wake-up are read only when the wait says they hold something
  // (an idle pass costs the one wait); a signal is seen at the next wait.
  for (;;) {
    if (gPresentDue.load(std::memory_order_relaxed)) run_present();
    // A quit that came while the program was busy goes ahead of the timers that are due.
    if (gSignalPending.load()) drain_signals();
    LOOP_TIMER *due = nullptr;
    double nextFire;
    double now;  // one reading serves the look for due timers and the wait's length
    if (!take_next_look(&now, &nextFire)) {
      std::lock_guard<PassLock> g(gLock);
      const bool queued = takeEvents && !gQueue.empty();
      if (queued && !gTimerTurn && !update_waits_for_timer()) {
        take_front(out);
        // A timer due now goes before the next event.
        LOOP_TIMER *first = first_timer();
        gTimerTurn = first && first->nextFire <= LOOP_NOW();
        return kLOOP_OK;
      }
      now = LOOP_NOW();
      LOOP_TIMER *first = first_timer();
      due = first && first->nextFire <= now ? first : nullptr;
      gTimerTurn = false;
      if (!due && queued) {
        take_front(out);
        return kLOOP_OK;
      }
      if (due) {
        // A repeating timer keeps its rhythm but never fires twice for one late wake.
        if (due->interval > 0) {
          due->nextFire += due->interval;
          if (due->nextFire <= now) due->nextFire = now + due->interval;
        } else {
          due->nextFire = INFINITY;
        }
        if (due->interval <= 0) {
          due->removed = true;
          gRemovedListed.store(true);
        }
        gFiring.fetch_add(1);
        note_change();
        if (gQueue.empty())
          keep_next_look(never);  // a queued event is the next turn's, not a wait
        else
          gUpdateLetTimerGo = true;  // the one timer an update at the front lets go first
      }
      nextFire = first && !due ? first->nextFire : never;  // only used when nothing fired
    }
    if (due) {
      due->proc(due, due->userData);
      end_firing();
      return kLOOP_TIMER_FIRED;
    }
    // Out of time: one more look at the descriptors, without waiting, for a signal that came.
    const bool expired = !forever && now >= deadline;
    double until = std::min(deadline, nextFire);
    struct timespec ts {};
    struct timespec *wait = nullptr;  // null: no limit
    if (until != never) {
      double d = until - now;
      if (d < 0) d = 0;
      d = std::min(d, loop_double_in_register(1e6));
      ts.tv_sec = time_t(d);
      ts.tv_nsec = long((d - double(ts.tv_sec)) * loop_double_in_register(1e9));
      wait = &ts;
    }
    // With a test clock time only moves when the test moves it: never sleep on it.
    if (expired || gClock.load()) {
      ts = {};
      wait = &ts;
    }
    const int ready = wait_ready(wait);
    const int r = ready > 0 ? 1 : ready;
    const bool signalled = r > 0 && take_ready(ready);
    if (expired && !signalled) return kLOOP_TIMED_OUT;
    // Nothing more can happen until the test moves its clock.
    if (r == 0 && gClock.load()) return kLOOP_TIMED_OUT;
  }
}

}  // namespace

[[gnu::hot]] s32 LOOP_RECEIVE_NEXT_EVENT(double timeout, LOOP_EVENT *out) { return receive(timeout, out, true); }

void LOOP_PAUSE(double seconds) {
  const double deadline = LOOP_NOW() + std::max(0.0, seconds);
  for (double left = seconds; left > 0 && receive(left, nullptr, false) == kLOOP_TIMER_FIRED;)
    left = deadline - LOOP_NOW();
}

void LOOP_SET_PRESENT_PROC(LOOP_PRESENT_PROC proc) { gPresentProc.store(proc); }

void LOOP_PRESENT_DUE() {
  if (gPresentDue.exchange(true) || tWaits) return;
  wake();
}

void LOOP_PRESENT_NOW() {
  if (gPresentDue.load(std::memory_order_relaxed)) run_present();
}

bool LOOP_CATCH_QUIT_SIGNALS() {
  LOOP_INIT();
  bool expected = false;
  if (!gSignalsCaught.compare_exchange_strong(expected, true)) return true;
  if (pipe2(gSigPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    gSigPipe[0] = gSigPipe[1] = -1;
    gSignalsCaught = false;
    return false;
  }
  wait_set_add(gSigPipe[0], kWAIT_SIGNALS);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ok = sigaction(sig, &sa, nullptr) == 0 && ok;
  // SIGUSR1 may already be someone's (the screenshots): only its default, which ends the
  // process, is replaced.
  struct sigaction was {};
  if (sigaction(SIGUSR1, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) ok = sigaction(SIGUSR1, &sa, nullptr) == 0 && ok;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ok = sigaction(SIGPIPE, &ignore, nullptr) == 0 && ok;
  return ok;
}

bool LOOP_QUIT_ASKED() { return gQuitAsked.load(); }

void LOOP_POST_QUIT() {
  gQuitAsked.store(true);
  LOOP_POST_EVENT(signal_event(kSigQuit));
}

void LOOP_ASK_QUIT(bool asked) {
  gQuitAsked.store(asked);
  if (asked) wake();
}

void LOOP_SET_WATCH(int fd, LOOP_WATCH_PROC proc) {
  LOOP_INIT();
  const int watched = fd >= 0 && proc ? fd : -1;
  const int before = gWatchFd.exchange(-1);
  if (before >= 0 && before != watched) epoll_ctl(gWaitSet, EPOLL_CTL_DEL, before, nullptr);
  gWatchProc.store(fd >= 0 ? proc : nullptr);
  if (watched >= 0 && watched != before) wait_set_add(watched, kWAIT_WATCH);
  gWatchFd.store(watched);
  wake();
}

u32 LOOP_GET_DBL_TIME() { return 30; }
u32 LOOP_GET_TICKS() { return TickCount(); }
