// Movies on threads and playback: the attachment of a movie to the thread that uses it, and
// the play state. The stand-in has no media clock, so playback keeps only its rate.
#include "movies_internal.h"

namespace {
bool have(Movie movie) {
  if (movie) return true;
  MOVIES_FAIL(invalidMovie, "no movie");
  return false;
}
}  // namespace

OSErr CSSetComponentsThreadMode(s32) { return noErr; }

OSErr DetachMovieFromCurrentThread(Movie movie) {
  if (!have(movie)) return invalidMovie;
  std::thread::id self = std::this_thread::get_id();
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
  if (!movie->attached.compare_exchange_strong(none, self) && none != self)
    return MOVIES_FAIL(paramErr, "movie is attached to another thread");
  MOVIES_OK();
  return noErr;
}

OSErr GetMovieThreadAttachState(Movie movie, Boolean *outAttachedToCurrentThread, Boolean *outAttachedToAnyThread) {
  if (!have(movie)) return invalidMovie;
  const std::thread::id at = movie->attached.load();
  if (outAttachedToCurrentThread) *outAttachedToCurrentThread = at == std::this_thread::get_id();
  if (outAttachedToAnyThread) *outAttachedToAnyThread = at != std::thread::id();
  MOVIES_OK();
  return noErr;
}

void StartMovie(Movie movie) {
  if (!have(movie)) return;
  movie->playRate = movie->rate ? movie->rate : kMOVIES_FIXED_ONE;
  movie->active = true;
  MOVIES_OK();
}

void StopMovie(Movie movie) {
  if (!have(movie)) return;
  movie->playRate = 0;
  MOVIES_OK();
}

Fixed GetMovieRate(Movie movie) { return movie ? movie->playRate : 0; }

void SetMovieRate(Movie movie, Fixed rate) {
  if (!have(movie)) return;
  movie->playRate = rate;
  MOVIES_OK();
}

void MoviesTask(Movie movie, s32) {
  if (have(movie)) MOVIES_OK();
}

OSErr QTInstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackProcPtr, TimeScale, u32, void *) {
  return noErr;
}
