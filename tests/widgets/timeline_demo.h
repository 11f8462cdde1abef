// A timeline owner as a program would write one: it builds the record, the pane with the
// standard and list pages (item lists 2063 and 2064 of the application's resources) and the
// tracks, keeps its events per track, draws them into the time cells, and records every
// message it hears with the track id and, where one comes with it, the time. Tests answer
// messages through `answers`; the bench draws the same events without the timeline.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_gdi_pixels.h"
#include "qx_ntimeline.h"
#include "qx_pane.h"
#include "qx_wind.h"

namespace timeline_demo {

constexpr s16 kStandardPage = 2063;
constexpr s16 kListPage = 2064;
constexpr s32 kDay = 150000;  // the range's first day

struct Event {
  u64 start;  // frames from the range start
  u32 length;
};

struct Heard {
  u32 message;
  u32 track;
  QXT_TIME time;  // p6 where the message has one, else unset
};

inline std::string code(u32 m) {
  std::string s;
  for (int i = 3; i >= 0; --i) s += char((m >> (8 * i)) & 0xFF);
  return s;
}

// Frames per pixel of the time area, as the timeline itself counts them.
inline double frames_per_pixel(const N_TIMELINE *tl) {
  const s32 w = s32(tl->timeRight) - s32(tl->nameWidth) - 1;
  return w > 0 ? double(tl->visibleSpan) / double(w) : 1.0;
}

inline u64 offset_of(const QXT_TIME &from, const QXT_TIME &to) {
  QXD_DURATION d;
  QXT_COMPARE(&from, &to, &d);
  return QXD_TO_QXUInt64(&d);
}

// The events of one track that meet [first, first + span) as filled bars in the cell; the
// events are sorted by start, so the first one drawn is found by halving.
inline void draw_events(QX_GDI *gdi, const Rect &cell, const std::vector<Event> &events, u64 first, u32 span,
                        double fpp, u16 colour) {
  GDI_SET_FORE_RGB(gdi, colour, u16(65535 - colour), 20000);
  auto it = std::lower_bound(events.begin(), events.end(), first,
                             [](const Event &e, u64 f) { return e.start + e.length < f; });
  for (; it != events.end() && it->start < first + span; ++it) {
    const double a = (double(it->start) - double(first)) / fpp, b = a + double(it->length) / fpp;
    Rect r{s16(cell.top + 3), s16(cell.left + std::max(0.0, a)), s16(cell.bottom - 3),
           s16(cell.left + std::min(double(cell.right - cell.left), std::max(b, a + 1)))};
    DRW_PAINT_RECT(gdi, &r);
  }
}

class Owner {
 public:
  // Builds the timeline on element `host` of `w` with `trackCount` tracks of `perTrack`
  // events each, spread over the range's day, an hour across the time area; then sets the
  // selection and the cursor as a creator does once the page is open.
  bool Build(QX_WINDOW *w, s16 host, u32 flags, u16 trackCount, u32 perTrack) {
    const u32 every = 2160000 / std::max<u32>(perTrack, 1), length = every / 2;
    tracks_.assign(trackCount, N_TIMELINE_TRACK{});
    events_.assign(trackCount, {});
    for (u16 i = 0; i < trackCount; ++i) {
      N_TIMELINE_TRACK &t = tracks_[i];
      const std::string name = "Track " + std::to_string(i + 1);
      t.name[0] = u8(name.size());
      std::memcpy(t.name + 1, name.data(), name.size());
      t.visible = 1;
      t.selected = i % 2 == 0;
      t.id = 100 + i;
      for (u32 k = 0; k < perTrack; ++k) events_[i].push_back(Event{u64(k) * every + i * 97u % every, length});
    }
    N_TIMELINE &tl = tl_;
    tl = N_TIMELINE{};
    tl.flags = flags;
    tl.selectorEnabled = 1;
    tl.trackCount = trackCount;
    tl.tracks = tracks_.data();
    tl.visibleTrackCount = trackCount;
    tl.callback = Callback;
    tl.userData = this;
    tl.pageKeyCount = u16(pageKeys_.size());
    tl.pageKeys = pageKeys_.data();
    tl.menuItemCount = u16(menuItems_.size());
    tl.menuItems = menuItems_.data();
    tl.baseRowHeight = tl.rowHeight = 20;
    tl.nameWidth = 100;
    tl.hZoomMin = -4, tl.hZoomMax = 4;
    tl.vZoomMin = -2, tl.vZoomMax = 2;
    tl.rangeStart = QXT_TIME{SMPTE_TIME{0, 0, 0, 0}, kDay};
    tl.rangeEnd = QXT_TIME{SMPTE_TIME{0, 0, 0, 0}, kDay + 1};
    tl.viewStart = QXT_TIME{SMPTE_TIME{10, 0, 0, 0}, kDay};
    tl.cursor = tl.selStart = QXT_TIME{SMPTE_TIME{10, 12, 0, 0}, kDay};
    tl.selEnd = QXT_TIME{SMPTE_TIME{10, 24, 0, 0}, kDay};
    tl.origin = tl.rangeStart;
    tl.cursorColor[0] = 65535;
    tl.scrollDivisor = 4;
    u32 span = 90000;  // an hour at 25 frames a second
    N_TIMELINE_SET_PROPERTY(&tl, kN_TIMELINE_PROP_BASE_SPAN, &span, 0);
    tl.pane = QX_PANE_NEW(w, u16(host), nullptr, kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS);
    if (!tl.pane) return false;
    if (!QX_PANE_ADD(tl.pane, nullptr, kN_TIMELINE_PAGE_STD, kStandardPage, 0, _N_TIMELINE_STD_VIEW_PANE_HOOK, &tl) ||
        !QX_PANE_ADD(tl.pane, nullptr, kN_TIMELINE_PAGE_LIST, kListPage, 0, _N_TIMELINE_LIST_VIEW_PANE_HOOK, &tl))
      return false;
    if (!QX_PANE_SELECT(tl.pane, kN_TIMELINE_PAGE_STD, 1) || !tl.pageWindow) return false;
    const QXT_TIME start = tl.selStart, end = tl.selEnd;
    N_TIMELINE_SET_PROPERTY(&tl, kN_TIMELINE_PROP_SEL_START, &start, 0);
    N_TIMELINE_SET_PROPERTY(&tl, kN_TIMELINE_PROP_SEL_END, &end, 0);
    return true;
  }
  void Dispose() {
    if (tl_.pane) QX_PANE_KILL(tl_.pane);
    tl_.pane = nullptr;
    if (tl_.bufferValid) GDI_DISPOSE(&tl_.selectorBuffer);
    tl_.bufferValid = 0;
  }
  ~Owner() { Dispose(); }

  static s32 Callback(N_TIMELINE *, u32 message, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6,
                      intptr_t p7, void *user) {
    auto *self = static_cast<Owner *>(user);
    if (message == kN_TIMELINE_MSG_DRAW_TRACK) return self->DrawTrack(u32(p2), *reinterpret_cast<Rect *>(p4),
                                                                        reinterpret_cast<QX_GDI *>(p5));
    if (message == kN_TIMELINE_MSG_DRAW_NAME || message == kN_TIMELINE_MSG_DRAW_HEADER ||
        message == kN_TIMELINE_MSG_DRAW_FOOTER)
      return 1;
    // p6 is a time wherever a message has one; the position and the scrub's start carry it in p3
    Heard h{message, u32(p2), QXT_UNSET()};
    if (p6) h.time = *reinterpret_cast<QXT_TIME *>(p6);
    if (message == kN_TIMELINE_MSG_POSITION || message == kN_TIMELINE_MSG_SCRUB_BEGIN)
      h.time = *reinterpret_cast<QXT_TIME *>(p3);
    if (message == kN_TIMELINE_MSG_MENU_ITEM) h.track = u32(*reinterpret_cast<s16 *>(p3));
    if (message == kN_TIMELINE_MSG_KEY) h.track = u32(*reinterpret_cast<s16 *>(p3));
    if (message >= kN_TIMELINE_MSG_CUT && message <= kN_TIMELINE_MSG_REDO && p3)
      h.track = *reinterpret_cast<u32 *>(p3);
    if (message == kN_TIMELINE_MSG_PAGE_CHANGED) h.track = *reinterpret_cast<u32 *>(p3);
    self->heard.push_back(h);
    if (self->on) {
      const s32 r = self->on(message, p2, p3, p4, p5, p6, p7);
      if (r != -1) return r;
    }
    auto it = self->answers.find(message);
    return it == self->answers.end() ? 1 : it->second;
  }

  s32 DrawTrack(u32 id, const Rect &cell, QX_GDI *gdi) {
    const u32 i = id - 100;
    if (i >= events_.size()) return 0;
    const N_TIMELINE &tl = tl_;
    draw_events(gdi, cell, events_[i], offset_of(tl.rangeStart, tl.viewStart), tl.visibleSpan, frames_per_pixel(&tl),
                u16(20000 + (i * 7919) % 40000));
    ++drawnTracks;
    return 0;
  }

  // The messages heard, as their four characters, without the ones listed.
  std::vector<std::string> Codes(std::initializer_list<u32> drop = {}) const {
    std::vector<std::string> out;
    for (const Heard &h : heard)
      if (std::find(drop.begin(), drop.end(), h.message) == drop.end()) out.push_back(code(h.message));
    return out;
  }
  const Heard *Last(u32 message) const {
    for (auto it = heard.rbegin(); it != heard.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }

  N_TIMELINE tl_{};
  std::vector<N_TIMELINE_TRACK> tracks_;
  std::vector<std::vector<Event>> events_;
  std::vector<u32> pageKeys_;
  std::vector<N_TIMELINE_MENU_ITEM> menuItems_;
  std::vector<Heard> heard;
  std::map<u32, s32> answers;
  // Answers a message before `answers`; -1 leaves it to them.
  std::function<s32(u32, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)> on;
  u32 drawnTracks = 0;
};

}  // namespace timeline_demo
