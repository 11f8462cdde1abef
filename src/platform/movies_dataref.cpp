// The movie model: data references (alias and URL) and their resolution.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bytes.h"
#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "movies_model_internal.h"

using namespace movies_detail;

// ---- data references -----------------------------------------------------------------------

namespace movies_detail {

// State, path and descriptor are left out, so a resolved reference equals an unresolved one to the
// same place. Of the flags only the self-reference bit counts.
bool same_ref(const MOVIES_DATAREF &a, const MOVIES_DATAREF &b) {
  return a.type == b.type && (a.flags & dataRefSelfReference) == (b.flags & dataRefSelfReference) && a.data == b.data;
}

// True when an alias names the movie's own file.
bool names_home(const MOVIE_REC *movie, const MOVIES_DATAREF &ref) {
  if (movie->home.empty() || ref.type != AliasDataHandlerSubType || ref.data.empty()) return false;
  Handle h = nullptr;
  if (PtrToHand(ref.data.data(), &h, s64(ref.data.size())) != noErr) return false;
  std::string path;
  OSErr err = MOVIES_RESOLVE_ALIAS(h, nullptr, true, false, &path, nullptr);
  DisposeHandle(h);
  // The home is brought to its real path, because text is compared and a link to the same file
  // would otherwise differ. It need not exist yet.
  return err == noErr && path == MOVIES_REAL_PATH(movie->home, false);
}

// Has no alias data: the flag alone carries the meaning, and MOVIES_DATAREF_RESOLVE tests it
// before the type.
MOVIES_DATAREF self_ref() {
  MOVIES_DATAREF r;
  r.type = AliasDataHandlerSubType;
  r.flags = dataRefSelfReference;
  return r;
}

}  // namespace movies_detail

OSErr MOVIES_DATAREF_FROM_HANDLE(Handle h, OSType type, MOVIES_DATAREF *out) {
  if (!h) return MOVIES_FAIL(dataNoDataRef, "no data reference");
  // The length is that of the address and size packed by MOVIES_NEW_POINTER_DATAREF, 8 + 4 bytes.
  if (type == FOURCC("ptr ") && GetHandleSize(h) != 12) return MOVIES_FAIL(paramErr, "malformed memory data reference");
  if (type != AliasDataHandlerSubType && type != URLDataHandlerSubType && type != FOURCC("ptr "))
    return MOVIES_FAIL(cantFindHandler, "no data handler for data references of type '" + bytes::fourcc_text(type) + "'");
  out->type = type;
  out->flags = 0;
  // The bytes are copied, so the handle stays the caller's. The checks above leave out untouched
  // when they fail.
  out->data.assign(*h, *h + GetHandleSize(h));
  // 0 means not resolved yet, 1 resolved and -1 failed.
  out->state = 0;
  out->path.clear();
  // The old descriptor is overwritten, not closed, so out must not hold an open one.
  out->fd = -1;
  return noErr;
}

void MOVIES_DATAREF_CLOSE(MOVIES_DATAREF &ref) {
  if (ref.fd >= 0) ::close(ref.fd);
  // Resetting the descriptor makes a second close harmless; the number may by then belong to
  // another file.
  ref.fd = -1;
}

namespace movies_detail {

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace movies_detail

bool MOVIES_URL_TO_PATH(const std::vector<u8> &data, const std::string &home, std::string *out) {
  std::string s;
  for (u8 c : data) {
    // The text ends at the first zero byte, if there is one.
    if (!c) break;
    s.push_back(char(c));
  }
  std::string path;
  if (s.compare(0, 7, "file://") == 0) {
    path = s.substr(7);
    if (path.compare(0, 9, "localhost") == 0) path = path.substr(9);
    if (path.empty() || path[0] != '/') return false;
  } else if (s.find(':') != std::string::npos) {
    return false;  // another scheme
  } else {
    // Without a scheme the URL is relative to the movie's folder: "b.mov" beside "/m/a.mov"
    // becomes "/m/b.mov". This needs a home, and an absolute path without a scheme is refused.
    if (s.empty() || s[0] == '/' || home.empty()) return false;
    std::size_t slash = home.find_last_of('/');
    path = (slash == std::string::npos ? std::string(".") : home.substr(0, slash)) + "/" + s;
  }
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // "%20" becomes 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it is
    // kept as it stands.
    if (path[i] == '%' && i + 2 < path.size() && hexval(path[i + 1]) >= 0 && hexval(path[i + 2]) >= 0) {
      char c = char(hexval(path[i + 1]) * 16 + hexval(path[i + 2]));
      // A decoded zero would end the path early once it is passed on as a C string.
      if (!c) return false;
      decoded.push_back(c);
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  *out = decoded;
  return true;
}

OSErr MOVIES_DATAREF_RESOLVE(const MOVIE_REC *movie, MOVIES_DATAREF &ref, bool for_write) {
  if (ref.type == FOURCC("ptr ")) {
    // Memory: read in place (never written: there is no file to append to).
    if (for_write) return MOVIES_FAIL(dataNotOpenForWrite, "a memory data reference is not written to");
    ref.state = 1;
    return noErr;
  }
  if (ref.state == 1) {
    struct stat sb;
    // An earlier result is reused for writing as it is, but for reading only while the file still
    // exists; otherwise it is resolved again. A failed state is not kept, so every call tries
    // anew.
    if (for_write || ::stat(ref.path.c_str(), &sb) == 0) return noErr;
  }
  std::string path;
  const char *home = movie && !movie->home.empty() ? movie->home.c_str() : nullptr;
  OSErr err = noErr;
  if (ref.flags & dataRefSelfReference) {
    if (!home) {
      err = MOVIES_FAIL(dataNoDataRef, "self-reference of a movie that has no file");
    } else {
      // A file to be written may still be missing, one to be read must exist.
      path = MOVIES_REAL_PATH(home, !for_write);
      if (path.empty()) err = MOVIES_FAIL(fnfErr, "movie file not found: " + movie->home);
    }
  } else if (ref.type == AliasDataHandlerSubType) {
    Handle h = nullptr;
    if (PtrToHand(ref.data.data(), &h, s64(ref.data.size())) != noErr) return MOVIES_FAIL(memFullErr, "no memory");
    err = MOVIES_RESOLVE_ALIAS(h, home, for_write, true, &path, nullptr);
    DisposeHandle(h);
  } else if (ref.type == URLDataHandlerSubType) {
    std::string p;
    if (!MOVIES_URL_TO_PATH(ref.data, home ? home : "", &p)) {
      err = MOVIES_FAIL(cantFindHandler, "URL data reference is not a file URL");
    } else if (!MOVIES_PATH_IS_ALLOWED(p, home, !for_write)) {
      err = MOVIES_FAIL(fnfErr, "data reference leads outside the allowed folders: " + p);
    } else {
      path = MOVIES_REAL_PATH(p, !for_write);
      if (path.empty()) err = MOVIES_FAIL(fnfErr, "file of URL not found: " + p);
    }
  } else {
    err = MOVIES_FAIL(cantFindHandler, "no data handler for '" + bytes::fourcc_text(ref.type) + "'");
  }
  if (err) {
    ref.state = -1;
    return err;
  }
  // The open descriptor belongs to the old path, so it is closed when the path changes and kept
  // when the same file is found again.
  if (ref.path != path) MOVIES_DATAREF_CLOSE(ref);
  ref.path = path;
  ref.state = 1;
  return noErr;
}
