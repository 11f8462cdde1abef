// Movie output and level metering: binding a movie to a window or to one of its elements, the
// element hook that draws and refits movie elements, the hooks of movie windows and of the
// meter window, and turning sound-level metering on. The windows and elements are the GUI
// layer's, reached through the procs it installs (QT_SET_WINDOW_PROCS); headless, without
// them, binding only computes the display rectangle and the meter window is not made.
#include <algorithm>
#include <vector>

#include "qt_bindings.h"
#include "qt_movie.h"
#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_view.h"

namespace {

constexpr s16 kMETER_WINDOW_RES = 2302;
constexpr RGBColor kMOVIE_BACKGROUND = {0x2800, 0x2800, 0x2800};
// One pixel rather than an empty rectangle: what a movie gets when it has no window or its target
// is hidden.
constexpr Rect kNOWHERE = {0, 0, 1, 1};
constexpr s16 kMETER_STEP = 10;   // pixels between meters
constexpr s16 kMETER_WIDTH = 20;  // pixels of window width per metered track

// gQTELEMS: the bindings of QT_MOVIE objects.
using Binding = qt_bindings::Binding<QT_MOVIE>;
// One shared list, returned by reference. QT_MOVIE_SET_OUTPUT adds to it and unbind_element edits
// it, so an iterator over it must not be held across either call.
std::vector<Binding> &bindings() { return qt_bindings::all<QT_MOVIE>(); }

// An entry of the table may be null when the GUI layer has not installed it, so test a proc before
// calling it.
const QT_WINDOW_PROCS &procs() { return _QT_WINDOW_PROCS(); }

// Compares edges for equality only, so a rectangle with its edges swapped does not count as empty.
bool rect_empty(const Rect &r) { return r.right == r.left || r.bottom == r.top; }

// The movie box fitted into target, its aspect ratio kept and centred; target itself when the
// box has no width.
Rect fitted(QT_MOVIE *m, const Rect &target) {
  // The box is read on first need and then kept in the movie, because QT_MOVIE_IDLE later changes
  // the movie's own box and the aspect ratio must come from the one it had before.
  if (rect_empty(m->movieBox)) GetMovieBox(m->movie, &m->movieBox);
  if (m->movieBox.right == m->movieBox.left) return target;
  Rect out{};
  DRW_LETTERBOX_RECT(&m->movieBox, &target, &out);
  return out;
}

// Paints between GDI_ENTER and GDI_LEAVE with the state held in save, so the colour set here does
// not leak into later drawing. A window without a view is left unpainted.
void paint_background(QX_WINDOW *window, const Rect &r, const RGBColor &c) {
  QX_VIEW *view = procs().viewOf ? procs().viewOf(window) : nullptr;
  if (!view) return;
  QX_GDI *gdi = QX_VIEW_GET_GDI(view);
  QX_GDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
  DRW_PAINT_RECT(gdi, &r);
  GDI_LEAVE(gdi, &save);
}

// The content rectangle of the window, or the bounds of its element with that index (found
// through *element); whether it shows.
Rect output_target(QX_WINDOW *window, u16 *index, QX_ELEMENT **element, bool *visible) {
  *element = *index && procs().elementAt ? procs().elementAt(window, *index) : nullptr;
  // Stays all zero if the element exists but no elementBounds proc is installed.
  Rect r{};
  if (*element) {
    if (procs().elementBounds) procs().elementBounds(*element, &r);
    *visible = procs().elementVisible ? procs().elementVisible(*element) != 0 : true;
    return r;
  }
  *index = 0;
  // By now the index has been cleared: an index without an element falls back to the whole window,
  // and the caller then records 0.
  u16 w = 0, h = 0;
  QX_VIEW *view = procs().viewOf ? procs().viewOf(window) : nullptr;
  QX_VIEW_GET_SIZE(view, &w, &h);
  // Rect runs top, left, bottom, right, so the height comes before the width: a view 640 wide and
  // 480 high gives {0, 0, 480, 640}.
  r = Rect{0, 0, s16(h), s16(w)};
  *visible = !(procs().flagsOf && (procs().flagsOf(window) & kQT_WIND_FLAG_PAGE_HIDDEN));
  return r;
}

// Only movies bound to an element have an entry in the list. The output window is left alone,
// since QT_MOVIE_SET_OUTPUT still has to compare it with the new one.
void unbind_element(QT_MOVIE *m) {
  if (!m->outputElement) return;
  qt_bindings::unbind(m);
  m->outputElement = nullptr;
  m->outputElementIndex = 0;
}

// Refits every movie bound to the element into its bounds.
void refit(QX_ELEMENT *element) {
  Rect bounds{};
  if (procs().elementBounds) procs().elementBounds(element, &bounds);
  // This only posts requests and leaves the list unchanged, so the loop over it stays valid;
  // QT_MOVIE_IDLE moves the pictures on its next pass.
  for (const Binding &b : bindings())
    if (b.element == element) _QT_MOVIE_SET_DISPLAY_RECT(b.movie, fitted(b.movie, bounds));
  // A negative inset grows the rectangle by two pixels on each side: {10, 10, 110, 210} becomes
  // {8, 8, 112, 212}.
  Rect focus = bounds;
  DRW_INSETRECT(&focus, -2, -2);
  if (procs().setElementRects) procs().setElementRects(element, &bounds, &focus);
}

void draw_element(QX_ELEMENT *element) {
  QX_WINDOW *window = procs().elementWindow ? procs().elementWindow(element) : nullptr;
  Rect bounds{};
  if (procs().elementBounds) procs().elementBounds(element, &bounds);
  if (window) {
    // The test is on the whole list, not on this element: black is used only while no movie is
    // bound to an element anywhere.
    paint_background(window, bounds, bindings().empty() ? RGBColor{0, 0, 0} : kMOVIE_BACKGROUND);
    QX_VIEW *view = procs().viewOf ? procs().viewOf(window) : nullptr;
    if (view) QX_VIEW_SHADOWRECT(view, &bounds, 1, 0, 1);
  }
  // Comes after the background, which would otherwise cover the movie.
  for (const Binding &b : bindings())
    if (b.element == element) UpdateMovie(b.movie->movie);
}

// Both window hooks pass on here the messages they do not handle themselves.
s32 std_event(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  return procs().standardEvent ? procs().standardEvent(window, message, p2, index, element, ptr)
                                          : 0;
}

bool metered_type(OSType t) { return t == SoundMediaType || t == MusicMediaType || t == MPEGMediaType; }

}  // namespace

// Only requested: the playback control applies it. (Setting the box here would change the
// movie's matrix, which a later save would keep.)
void _QT_MOVIE_SET_DISPLAY_RECT(QT_MOVIE *m, const Rect &r) { m->requested.rect = r; }

// Moves the movie to a new output in a fixed order: deactivate, drop the old binding, work out the
// rectangle, set the port, bind the element, reactivate. A null window detaches the movie and
// leaves it inactive until it is bound again or played. The result is false only for a null movie.
bool QT_MOVIE_SET_OUTPUT(QT_MOVIE *m, QX_WINDOW *window, u16 index) {
  if (!m) return false;
  // Nothing is recomputed for the same target. A null window never takes this exit, so detaching
  // is always carried through.
  if (window && window == m->outputWindow && index == m->outputElementIndex) return true;
  if (m->movie) SetMovieActive(m->movie, false);
  // Has to precede the new binding, so that a movie has at most one entry in the list, and the
  // assignments at the end, because it clears the element index.
  unbind_element(m);
  QX_ELEMENT *element = nullptr;
  Rect display = kNOWHERE;
  if (window) {
    bool visible = false;
    const Rect target = output_target(window, &index, &element, &visible);
    // A hidden target is still bound below; it is only not painted, and the movie keeps the
    // one-pixel rectangle.
    if (visible) {
      paint_background(window, target, kMOVIE_BACKGROUND);
      display = m->movie ? fitted(m, target) : target;
    }
  }
  _QT_MOVIE_SET_DISPLAY_RECT(m, display);
  if (window) {
    // The old window is still in outputWindow here. Going from one element to another in the same
    // window keeps the port already set.
    if (window != m->outputWindow) {
      QT_SETUP_PORT(window);
      QX_VIEW *view = procs().viewOf ? procs().viewOf(window) : nullptr;
      m->outputDevice = nullptr;
      m->outputPort = view && view->window ? static_cast<void *>(WM_GET_PORT(view->window)) : nullptr;
      if (m->movie) SetMovieGWorld(m->movie, m->outputPort, nullptr);
    }
    // The hook and the list entry belong together: the hook receives the element's messages and
    // finds the movies to act on through the list.
    if (element) {
      if (procs().setElementHook) procs().setElementHook(element, _QT_MOVIE_ELEMENT_HOOK);
      m->outputElement = element;
      bindings().push_back({window, element, m});
    }
    if (m->movie) SetMovieActive(m->movie, true);
  } else if (m->movie) {
    SetMovieGWorld(m->movie, nullptr, nullptr);
    m->outputPort = m->outputDevice = nullptr;
  }
  m->outputWindow = window;
  m->outputElementIndex = index;
  return true;
}

s32 _QT_MOVIE_ELEMENT_HOOK(QX_ELEMENT *element, s16 message, u16, void *ptr, void *) {
  switch (message) {
    case kQT_ELEM_MSG_DRAW:
      draw_element(element);
      return 0;
    case kQT_ELEM_MSG_DRAW_FOCUS:
      return 1;
    case kQT_ELEM_MSG_HIT_TEST: {
      Rect bounds{};
      if (procs().elementBounds) procs().elementBounds(element, &bounds);
      // A null point is a miss; otherwise ptr has to be a Point in the same coordinates as the
      // element's bounds.
      return ptr && DRW_PTINRECT(*static_cast<const Point *>(ptr), &bounds);
    }
    case kQT_ELEM_MSG_DISPOSE: {
      // Unbinding edits the list: collect first.
      std::vector<QT_MOVIE *> shown;
      for (const Binding &b : bindings())
        if (b.element == element) shown.push_back(b.movie);
      // Detaching fully, not just unbinding, leaves no movie with a pointer to the element that is
      // going away.
      for (QT_MOVIE *m : shown) QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
      return 0;
    }
    case kQT_ELEM_MSG_RECT_CHANGED:
      refit(element);
      return 0;
    default:
      return 0;
  }
}

// A null element counts the bindings of all elements.
u32 _QT_MOVIE_BOUND_COUNT(const QX_ELEMENT *element) {
  return u32(std::count_if(bindings().begin(), bindings().end(),
                           [element](const Binding &b) { return !element || b.element == element; }));
}

s32 _QT_MOVIE_WINDOW_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                          void *data) {
  if (message == kQT_WIND_MSG_CLOSE) {
    _QT_WINDOW_KILL(window);
    return 0;
  }
  if (message == kQT_WIND_MSG_CLOSED) {
    auto *m = static_cast<QT_MOVIE *>(data);
    // Disposal waits for the closed message and applies only to movies opened with the owning
    // flag. It clears just the local pointer, so other pointers to the movie are stale afterwards.
    if (m && (m->openFlags & kQT_MOVIE_OPEN_WINDOW_OWNS)) QT_MOVIE_DISPOSE(&m);
    return 0;
  }
  return std_event(window, message, p2, index, element, ptr);
}

s32 _QT_MOVIE_WINDOW_VUHOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                            void *data) {
  // The meter window never owns its movie, so nothing is disposed here.
  if (message == kQT_WIND_MSG_CLOSED) return 0;
  if (message != kQT_WIND_MSG_IDLE) return std_event(window, message, p2, index, element, ptr);
  auto *m = static_cast<QT_MOVIE *>(data);
  if (!m || !procs().setElementValue) return 0;
  for (u16 k = 0; k < m->meterCount; ++k) {
    LevelMeterInfo info{};
    // Start at zero so that a meter falls to zero when its handler is null, fails or reports no
    // channels, instead of keeping the last level.
    u32 left = 0, right = 0;
    if (m->meters[k].handler && MediaGetSoundLevelMeterInfo(m->meters[k].handler, &info) == noErr &&
        info.numChannels) {
      left = info.leftMeter;
      right = info.rightMeter;
    }
    // Each entry drives two elements, numbered from 1: entry 0 has 1 and 2, entry 1 has 3 and 4.
    // _QT_MOVIE_OPEN_METER_WINDOW creates them with the same numbers.
    procs().setElementValue(window, u16(2 * k + 1), left);
    procs().setElementValue(window, u16(2 * k + 2), right);
  }
  return 0;
}

// Call it once per movie: entries are appended, and nothing checks whether a track is already
// listed.
void _QT_MOVIE_LEVEL_METERING_ON(QT_MOVIE *m) {
  if (!m || !m->movie) return;
  u32 n = 1;
  for (s32 t = 1; t <= GetMovieTrackCount(m->movie); ++t) {
    Track track = GetMovieIndTrack(m->movie, t);
    Media md = GetTrackMedia(track);
    if (!md) continue;
    const OSType type = _QT_MEDIA_TYPE(md);
    if (!metered_type(type)) continue;
    // The block is grown through a copy of the pointer, and m->meters is replaced only on success,
    // so a failed allocation skips the track and keeps the earlier entries.
    void *block = m->meters;
    if (!MEM_DB_ADD_AT_END(&block, sizeof(QT_MOVIE_METER), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) continue;
    m->meters = static_cast<QT_MOVIE_METER *>(block);
    QT_MOVIE_METER &e = m->meters[m->meterCount];
    // The track kind is in the upper 16 bits and a count of metered tracks in the lower. With
    // video as track 1 and sound as tracks 2 and 3, the sound tracks get 1 and 2 here, while
    // platformTrackID keeps the movie's own id, which the level property looks up.
    e.trackID = (kQT_TRACK_SOUND << 16) | n++;
    e.platformTrackID = u32(GetTrackID(track));
    e.mediaType = type;
    e.media = md;
    e.track = track;
    e.handler = GetMediaHandler(md);
    MediaSetSoundLevelMeteringEnabled(e.handler, true);
    // Raised last, because until then it is the index of the entry being filled.
    m->meterCount += 1;
  }
}

// Needs the entries made by _QT_MOVIE_LEVEL_METERING_ON; without one, no window is opened.
void _QT_MOVIE_OPEN_METER_WINDOW(QT_MOVIE *m) {
  if (!m || !m->meterCount || !procs().newWindow) return;
  m->meterWindow = procs().newWindow(kMETER_WINDOW_RES, kQT_MOVIE_WINDOW_KIND, _QT_MOVIE_WINDOW_VUHOOK, m);
  if (!m->meterWindow) return;
  QX_VIEW *view = procs().viewOf ? procs().viewOf(m->meterWindow) : nullptr;
  u16 w = 0, h = 0;
  QX_VIEW_GET_SIZE(view, &w, &h);
  // Each meter is 6 pixels wide and 10 further right than the last. Two tracks give four meters,
  // with left edges at 2, 12, 22 and 32, in a window 40 pixels wide.
  Rect r{2, 2, s16(h - 2), 8};
  for (u16 i = 1; i <= 2 * m->meterCount; ++i) {
    if (procs().addLevelMeter) procs().addLevelMeter(m->meterWindow, i, &r);
    DRW_OFFSETRECT(&r, kMETER_STEP, 0);
  }
  QX_VIEW_SET_SIZE(view, s16(kMETER_WIDTH * m->meterCount), s16(h), 0);
  // A Pascal string: the first byte is the length.
  Str255 title = {2, 'V', 'U'};
  QX_VIEW_SET_PROPERTY(view, kQX_VIEW_PROP_TITLE, 0, title);
  if (procs().setMenuName) procs().setMenuName(m->meterWindow, QXP("-"));
  if (procs().showWindow) procs().showWindow(m->meterWindow);
}
