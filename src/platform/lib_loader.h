// Shared libraries loaded at their first call instead of with the program, for libraries that
// only some runs need (FFmpeg's, Xlib's, ALSA's, libevdev's): each one the loader maps at the
// start costs its mapping, relocation and constructors, whether it is called or not.
//
// Model: a module defines the library functions the program calls under their own names and
// declarations (hidden, so no library loaded later binds to them), each forwarding through
// LIB_FORWARD to the slot of a table of calls. The first call, from any thread, loads the set
// through its load procedure while other first callers wait; later calls go straight through.
// When the set cannot be had, its report procedure hears the reason once and every call
// answers as the libraries answer a failure: null, -ENOSYS, or nothing done, so that the
// callers' own failure paths take over and the program goes on without the libraries.
//
// Threads: any.
#pragma once

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

// Opens a library by its file name ("libX11.so.6") with the system's loader, local to the
// caller: the program resolves its own calls through dlsym. Null with the reason in *why.
void *LIB_OPEN(const char *file, std::string *why);
// A function of an open library; null when it has none.
void *LIB_FIND(void *library, const char *name);

// The file fontconfig's library was loaded from (loading it); empty without the library.
std::string LIB_FONTCONFIG_FILE();
// The file FreeType's library was loaded from (loading it); empty without the library.
std::string LIB_FREETYPE_FILE();

// One set of libraries and its table of calls.
template <typename Calls>
class LIB_SET {
 public:
  // Opens the libraries and fills every slot; false with the reason when one is missing.
  using LoadProc = bool (*)(Calls *calls, std::string *why);
  using ReportProc = void (*)(const std::string &why);

  LIB_SET(LoadProc load, ReportProc report) : load_(load), report_(report) {}

  // The calls, loading them when that was not tried yet; null when they cannot be had.
  const Calls *loaded() {
    if (const Calls *c = ready_.load(std::memory_order_acquire)) return c;
    bool failed = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (const Calls *c = ready_.load(std::memory_order_relaxed)) return c;
      if (tried_) return nullptr;
      tried_ = true;
      why_.clear();
      calls_ = Calls{};
      if (load_(&calls_, &why_))
        ready_.store(&calls_, std::memory_order_release);
      else
        failed = true;
    }
    if (failed && report_) report_(why_);
    return ready_.load(std::memory_order_acquire);
  }

  // Why the last load failed (empty when it did not).
  std::string why() {
    std::lock_guard<std::mutex> g(mu_);
    return why_;
  }

  // Forgets the result of an earlier load, so that the next call loads again; only while no
  // other thread calls the libraries.
  void forget() {
    std::lock_guard<std::mutex> g(mu_);
    tried_ = false;
    ready_.store(nullptr, std::memory_order_release);
  }

 private:
  LoadProc load_;
  ReportProc report_;
  std::mutex mu_;
  bool tried_ = false;
  std::string why_;
  Calls calls_;
  std::atomic<const Calls *> ready_{nullptr};
};

// One call through the set's table; without the libraries the failure they answer themselves.
template <auto Set, auto Slot, typename... A>
auto LIB_FORWARD(A... a) {
  using Calls = std::remove_cvref_t<decltype(*Set().loaded())>;
  using R = decltype((std::declval<const Calls &>().*Slot)(a...));
  if (const Calls *c = Set().loaded()) return (c->*Slot)(a...);
  if constexpr (std::is_pointer_v<R>)
    return R(nullptr);
  else if constexpr (!std::is_void_v<R>)
    return R(-ENOSYS);
}

// Fills *slot with the function name of library, or answers false with the reason in *why:
// the rows of a load procedure.
template <typename F>
bool LIB_FIND_SLOT(F *slot, void *library, const char *file, const char *name, std::string *why) {
  *slot = reinterpret_cast<F>(LIB_FIND(library, name));
  if (*slot) return true;
  *why = std::string(file) + " has no " + name;
  return false;
}
