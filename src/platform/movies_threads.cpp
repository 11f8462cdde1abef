// Movies on threads: the attachment of a movie to the thread that uses it.
#include "movies_internal.h"

namespace {
// Records the error for a null movie; callers then return the same invalidMovie code.
bool have(Movie movie) {
  if (movie) return true;
  MOVIES_FAIL(invalidMovie, "no movie");
  return false;
}
}  // namespace

// Accepts whatever mode is given and keeps nothing.
OSErr CSSetComponentsThreadMode(s32) { return noErr; }

OSErr DetachMovieFromCurrentThread(Movie movie) {
  if (!have(movie)) return invalidMovie;
  std::thread::id self = std::this_thread::get_id();
  // On failure the exchange puts the actual holder into self, so the next test sees who that is.
  if (!movie->attached.compare_exchange_strong(self, std::thread::id())) {
    if (self == std::thread::id()) return noErr;  // attached to no thread: nothing to undo
    return MOVIES_FAIL(paramErr, "movie is attached to another thread");
  }
  MOVIES_OK();
  return noErr;
}

OSErr AttachMovieToCurrentThread(Movie movie) {
  if (!have(movie)) return invalidMovie;
  std::thread::id none;
  const std::thread::id self = std::this_thread::get_id();
  // On failure none holds the current owner. Attaching again on the same thread therefore
  // succeeds; another owner is an error.
  if (!movie->attached.compare_exchange_strong(none, self) && none != self)
    return MOVIES_FAIL(paramErr, "movie is attached to another thread");
  MOVIES_OK();
  return noErr;
}

OSErr GetMovieThreadAttachState(Movie movie, Boolean *outAttachedToCurrentThread, Boolean *outAttachedToAnyThread) {
  if (!have(movie)) return invalidMovie;
  // Loaded once so that both answers describe the same moment. A default id means no thread.
  const std::thread::id at = movie->attached.load();
  if (outAttachedToCurrentThread) *outAttachedToCurrentThread = at == std::this_thread::get_id();
  if (outAttachedToAnyThread) *outAttachedToAnyThread = at != std::thread::id();
  MOVIES_OK();
  return noErr;
}

// Reports success, but the callback is not kept and will not be called.
OSErr QTInstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackProcPtr, TimeScale, u32, void *) {
  return noErr;
}
