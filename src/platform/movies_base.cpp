// Movie toolbox basics: the per-thread movie error, the allowed folders, matrices,
// time conversions and the raw I/O helpers.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "clock.h"
#include "fs.h"
#include "movies_internal.h"

// ---- errors --------------------------------------------------------------------------------

namespace {

// Error code and text are kept per thread, so one thread's failure does not show in another's
// GetMoviesError. The text may belong to an earlier failure, because MOVIES_SET_ERROR_ONLY changes
// the code alone.
thread_local OSErr tError = noErr;
thread_local std::string tErrorText;

std::mutex gAllowedLock;
std::vector<std::string> gAllowed;

}  // namespace

// Returns err unchanged so that a caller can record and return a failure in one statement.
OSErr MOVIES_FAIL(OSErr err, const std::string &text) {
  tError = err;
  tErrorText = text;
  return err;
}

void MOVIES_OK() {
  tError = noErr;
  tErrorText.clear();
}

void MOVIES_SET_ERROR_ONLY(OSErr err) { tError = err; }

OSErr GetMoviesError() { return tError; }
std::string MOVIES_GET_ERROR_TEXT() { return tErrorText; }

// ---- set-up --------------------------------------------------------------------------------

OSErr EnterMovies() {
  // Clears the error of the calling thread alone; the allowed folders and the component list are
  // left as they are.
  MOVIES_OK();
  return noErr;
}
void ExitMovies() {}

OSErr Gestalt(OSType selector, s32 *response) {
  if (!response) return paramErr;
  // An unknown selector leaves *response untouched.
  if (selector != gestaltQuickTime) return gestaltUndefSelectorErr;
  *response = s32(kMOVIES_QUICKTIME_VERSION);
  return noErr;
}
OSErr EnterMoviesOnThread(u32) {
  MOVIES_OK();
  return noErr;
}
OSErr ExitMoviesOnThread() { return noErr; }

// ---- allowed folders -----------------------------------------------------------------------

void MOVIES_SET_ALLOWED_FOLDERS(const std::vector<std::string> &folders) {
  // The list is swapped whole under the lock, and readers get a copy, so a check already running
  // finishes with the folders it started with.
  std::lock_guard<std::mutex> g(gAllowedLock);
  gAllowed = folders;
}

std::vector<std::string> MOVIES_GET_ALLOWED_FOLDERS() {
  std::lock_guard<std::mutex> g(gAllowedLock);
  return gAllowed;
}

std::string MOVIES_REAL_PATH(const std::string &path, bool must_exist) {
  if (path.empty()) return "";
  char buf[PATH_MAX];
  // An existing path resolves here, with its links and dots removed. What follows serves a file
  // about to be created: its folder must resolve, and the name is appended to it.
  if (::realpath(path.c_str(), buf)) return buf;
  if (must_exist) return "";
  std::size_t slash = path.find_last_of('/');
  // A bare name belongs to the current folder, and a name directly under the root keeps "/" as its
  // folder; substr(0, 0) would give an empty one.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // An empty name comes from a trailing slash, and the dot names mean folders, so none of them can
  // name a new file.
  if (name.empty() || name == "." || name == "..") return "";
  if (!::realpath(folder.c_str(), buf)) return "";
  struct stat sb;
  if (::stat(buf, &sb) != 0 || !S_ISDIR(sb.st_mode)) return "";
  std::string out = buf;
  // The root already ends in a slash; adding another would give "//name", which no longer compares
  // equal to a resolved path.
  if (out != "/") out += '/';
  return out + name;
}

namespace {

// Compares text, so both arguments must already be real paths. The character after the prefix must
// be a slash: "/media/a" contains "/media/a/x" but not "/media/ab". The root is handled apart
// because its own slash is the one that would be looked for.
bool inside(const std::string &real, const std::string &root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/');
}

}  // namespace

bool MOVIES_PATH_IS_ALLOWED(const std::string &path, const char *movie_path, bool must_exist) {
  // The path is resolved before any comparison, so links and ".." count by where they lead, not by
  // how they are spelled.
  std::string real = MOVIES_REAL_PATH(path, must_exist);
  if (real.empty()) return false;
  if (movie_path && *movie_path) {
    std::string movie = MOVIES_REAL_PATH(movie_path, false);
    // The movie's own folder and everything below it is allowed without being listed. A movie path
    // that does not resolve is empty here, finds no slash and grants nothing.
    std::size_t slash = movie.find_last_of('/');
    if (slash != std::string::npos && inside(real, slash == 0 ? "/" : movie.substr(0, slash))) return true;
  }
  for (const std::string &f : MOVIES_GET_ALLOWED_FOLDERS()) {
    char buf[PATH_MAX];
    // Folders are resolved at every check, so one that does not exist now grants nothing but
    // counts again once it appears.
    if (::realpath(f.c_str(), buf) && inside(real, buf)) return true;
  }
  return false;
}

// ---- matrices ------------------------------------------------------------------------------

void SetIdentityMatrix(MatrixRecord *m) {
  if (!m) return;
  std::memset(m, 0, sizeof *m);
  m->matrix[0][0] = 0x10000;
  m->matrix[1][1] = 0x10000;
  // The last element is 2.30 fixed point, where 1.0 is 0x40000000; the others set here are 16.16,
  // where 1.0 is 0x10000.
  m->matrix[2][2] = 0x40000000;
}

void TranslateMatrix(MatrixRecord *m, Fixed deltaH, Fixed deltaV) {
  if (!m) return;
  m->matrix[2][0] += deltaH;
  m->matrix[2][1] += deltaV;
}

void ScaleMatrix(MatrixRecord *m, Fixed scaleX, Fixed scaleY, Fixed aboutX, Fixed aboutY) {
  if (!m) return;
  // A 16.16 product has 32 fraction bits, so it is formed in 64 bits and shifted back by 16.
  auto mul = [](Fixed a, Fixed b) { return Fixed((s64(a) * s64(b)) >> 16); };
  for (int r = 0; r < 3; ++r) {
    m->matrix[r][0] = mul(m->matrix[r][0], scaleX);
    m->matrix[r][1] = mul(m->matrix[r][1], scaleY);
  }
  // Keeps the point (aboutX, aboutY) in place. Scaling by 2 about x = 10 adds 10 - 20 = -10, so x
  // = 10 maps to 20 - 10 = 10. It must follow the loop, which would otherwise scale this offset
  // too.
  m->matrix[2][0] += aboutX - mul(aboutX, scaleX);
  m->matrix[2][1] += aboutY - mul(aboutY, scaleY);
}

void RectMatrix(MatrixRecord *m, const Rect *src, const Rect *dst) {
  if (!m || !src || !dst) return;
  SetIdentityMatrix(m);
  s32 sw = src->right - src->left, sh = src->bottom - src->top;
  s32 dw = dst->right - dst->left, dh = dst->bottom - dst->top;
  // An empty source has no scale; the matrix stays the identity set above.
  if (sw == 0 || sh == 0) return;
  m->matrix[0][0] = Fixed((s64(dw) << 16) / sw);
  m->matrix[1][1] = Fixed((s64(dh) << 16) / sh);
  // The offset is taken after scaling. Source 10 to 110 onto destination 20 to 220 gives scale 2
  // and offset 20 - 2 * 10 = 0.
  m->matrix[2][0] = Fixed((s64(dst->left) << 16) - s64(m->matrix[0][0]) * src->left);
  m->matrix[2][1] = Fixed((s64(dst->top) << 16) - s64(m->matrix[1][1]) * src->top);
}

void TransformRect(const MatrixRecord *m, Rect *r) {
  if (!m || !r) return;
  const double a = m->matrix[0][0] / 65536.0, b = m->matrix[0][1] / 65536.0;
  const double c = m->matrix[1][0] / 65536.0, d = m->matrix[1][1] / 65536.0;
  const double tx = m->matrix[2][0] / 65536.0, ty = m->matrix[2][1] / 65536.0;
  double xs[2] = {double(r->left), double(r->right)}, ys[2] = {double(r->top), double(r->bottom)};
  // The result is the box around all four transformed corners, since a rotation or flip changes
  // which corner is leftmost. A quarter turn with X = -y and Y = x takes 0..100 by 0..50 to -50..0
  // by 0..100.
  double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
  for (double x : xs)
    for (double y : ys) {
      double X = a * x + c * y + tx, Y = b * x + d * y + ty;
      minx = std::min(minx, X);
      maxx = std::max(maxx, X);
      miny = std::min(miny, Y);
      maxy = std::max(maxy, Y);
    }
  // Limits before rounding, so the value always fits 16 bits.
  auto clamp16 = [](double v) { return s16(std::lround(std::max(-32768.0, std::min(32767.0, v)))); };
  r->left = clamp16(minx);
  r->right = clamp16(maxx);
  r->top = clamp16(miny);
  r->bottom = clamp16(maxy);
}

// ---- times ---------------------------------------------------------------------------------

s64 MOVIES_RESCALE(s64 value, s64 from, s64 to) {
  if (from <= 0 || to <= 0) return 0;
  if (from == to) return value;
  // The product of two 64-bit values fits 128 bits, so nothing overflows before the division.
  __int128 n = __int128(value) * to;
  __int128 half = from / 2;
  // Rounds to nearest, halves away from zero: 1 from scale 2 to scale 1 gives (1 + 1) / 2 = 1, and
  // -1 gives -1. Negative values are negated first because integer division truncates toward zero.
  __int128 q = n >= 0 ? (n + half) / from : -((-n + half) / from);
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return s64(q);
}

TimeValue MOVIES_CLAMP_TV(s64 v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return TimeValue(v);
}

void ConvertTimeScale(TimeRecord *tr, TimeScale newScale) {
  // An unusable scale on either side leaves the record unchanged.
  if (!tr || newScale <= 0 || tr->scale <= 0) return;
  tr->value = MOVIES_RESCALE(tr->value, tr->scale, newScale);
  tr->scale = newScale;
}

u32 MOVIES_NOW() {
  u32 s = 0;
  GetUTCDateTime(&s);
  return s;
}

// ---- raw I/O -------------------------------------------------------------------------------

OSErr MOVIES_PREAD(int fd, void *buf, u64 n, u64 offset) {
  u64 done = 0;
  OSErr err = FS_IO_AT(fd, false, buf, n, offset, done);
  if (err) return err;
  // A read that stops short without an error is reported as end of file, so noErr means all n
  // bytes arrived.
  return done < n ? OSErr(eofErr) : OSErr(noErr);
}

// A write the device takes nothing of is a failure (it would otherwise be tried forever).
OSErr MOVIES_PWRITE(int fd, const void *buf, u64 n, u64 offset) {
  u64 done = 0;
  OSErr err = FS_IO_AT(fd, true, const_cast<void *>(buf), n, offset, done);
  if (err) return err;
  return done < n ? OSErr(ioErr) : OSErr(noErr);
}

// ---- components ----------------------------------------------------------------------------

struct COMPONENT_REC {
  ComponentDescription desc;
  MOVIES_COMPONENT_OPEN_PROC open;
  MOVIES_COMPONENT_CLOSE_PROC close;
  void *refcon;
};

namespace {

std::mutex gComponentsLock;
// The address of a record is the Component handed out, so records are held by pointer: growing the
// vector does not move them.
std::vector<std::unique_ptr<COMPONENT_REC>> gComponents;
// Which component each open instance belongs to, for its closer.
std::vector<std::pair<ComponentInstance, COMPONENT_REC *>> gInstances;

// A zero type, subtype or manufacturer in want matches anything. Flags are compared only in the
// bits of the mask: have 5 and want 1 match under mask 1 but differ under mask 4.
bool component_matches(const ComponentDescription &have, const ComponentDescription &want) {
  return (!want.componentType || want.componentType == have.componentType) &&
         (!want.componentSubType || want.componentSubType == have.componentSubType) &&
         (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer) &&
         ((have.componentFlags ^ want.componentFlags) & want.componentFlagsMask) == 0;
}

}  // namespace

Component MOVIES_REGISTER_COMPONENT(const ComponentDescription &desc, MOVIES_COMPONENT_OPEN_PROC open,
                                    MOVIES_COMPONENT_CLOSE_PROC close, void *refcon) {
  std::lock_guard<std::mutex> g(gComponentsLock);
  gComponents.push_back(std::make_unique<COMPONENT_REC>(COMPONENT_REC{desc, open, close, refcon}));
  return gComponents.back().get();
}

void MOVIES_UNREGISTER_COMPONENT(Component c) {
  std::lock_guard<std::mutex> g(gComponentsLock);
  std::erase_if(gComponents, [c](const std::unique_ptr<COMPONENT_REC> &p) { return p.get() == c; });
}

Component FindNextComponent(Component aComponent, const ComponentDescription *looking) {
  if (!looking) return nullptr;
  std::lock_guard<std::mutex> g(gComponentsLock);
  auto it = gComponents.begin();
  // The search resumes after aComponent, so passing back the last result walks through all matches
  // in order of registration. A component no longer in the list runs to the end and answers null.
  if (aComponent) {
    while (it != gComponents.end() && it->get() != aComponent) ++it;
    if (it != gComponents.end()) ++it;
  }
  for (; it != gComponents.end(); ++it)
    if (component_matches((*it)->desc, *looking)) return it->get();
  return nullptr;
}

ComponentInstance OpenComponent(Component c) {
  if (!c || !c->open) return nullptr;
  // The opener runs without the lock; the mutex is not recursive, so an opener that itself looks
  // for or opens a component would otherwise deadlock.
  ComponentInstance ci = c->open(c->refcon);
  if (ci) {
    std::lock_guard<std::mutex> g(gComponentsLock);
    gInstances.emplace_back(ci, c);
  }
  return ci;
}

OSErr CloseComponent(ComponentInstance instance) {
  COMPONENT_REC *c = nullptr;
  {
    std::lock_guard<std::mutex> g(gComponentsLock);
    for (auto it = gInstances.begin(); it != gInstances.end(); ++it)
      if (it->first == instance) {
        c = it->second;
        // The entry is removed before the closer runs, so closing the same instance again answers
        // paramErr instead of calling the closer twice.
        gInstances.erase(it);
        break;
      }
  }
  if (!c) return paramErr;
  if (c->close) c->close(instance, c->refcon);
  return noErr;
}
