// bench-layer: widgets testsupport
// Redrawing a timeline of 100 tracks and 10,000 events while it scrolls: each frame moves the
// view start by a fiftieth of the span (the property with redraw, as the scroll bar and the
// shuttle do), the row view redraws its offscreen through the timeline's draw procedure and
// the owner's event drawing, and the offscreen goes to the window. The floor is the same
// picture drawn once per frame straight into an offscreen of the same size with the drawing
// layer's own calls (names, cells, events, the two-line scale, the cursor) and copied to the
// window the same way. Frames per second of both sides, alternating, medians, spread, CPU
// time, and the ratio floor time over ours (1 would be no cost for the timeline machinery).
//   timeline_redraw_bench [--rounds N] [--frames N] [--side ours|ref]   (--side: that side alone)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/widgets/app_window_fixture.h"
#include "../tests/widgets/timeline_demo.h"
#include "bench_support.h"
#include "qx_appearance.h"
#include "qx_draw.h"
#include "qx_gdi_pixels.h"

namespace {

constexpr u16 kTracks = 100;
constexpr u32 kEventsPerTrack = 100;  // 10,000 events in all
constexpr u16 kRowHeight = 7;         // every track in view

double now_ms() { return bench::NowMs(); }
double cpu_ms() { return bench::CpuMs(); }

// The window layer, the widgets and the resources on the headless window server, as the
// widget tests have them.
class Env : public widgets_test::AppWindowTest {
 public:
  void TestBody() override {}
  bool Start() {
    SetUp();
    QX_APPEARANCE look{};
    QX_APBE_APPE_DEFAULT(&look);
    QX_APBE_APPE_APPLY(&look);
    window = MakeWindow(kQX_VIEW_KIND_DOCUMENT, nullptr,
                        {gui_test::Item{kQX_ELEM_KIND_USER_ITEM, 1, Rect{10, 10, 860, 1270}}}, FOURCC("TLBN"));
    if (!window) return false;
    QX_VIEW_SET_SIZE(window->view, 1280, 870, 0);
    QX_WIND_SHOW(window);
    return true;
  }
  void Stop() { TearDown(); }
  QX_WINDOW *window = nullptr;
};

struct Side {
  std::vector<double> wall, cpu;  // ms per frame
};

// One frame of the floor: what the timeline's page shows of the list, drawn directly.
void draw_floor(QX_GDI *g, const N_TIMELINE &tl, const std::vector<std::vector<timeline_demo::Event>> &events,
                const Rect &area, s16 header, s16 footer) {
  QX_GDI_SAVE save;
  GDI_ENTER(g, &save);
  const Rect all{0, 0, s16(area.bottom - area.top), s16(area.right - area.left)};
  GDI_SET_FORE_RGB(g, 0xDDDD, 0xDDDD, 0xDDDD);
  DRW_PAINT_RECT(g, &all);
  const double fpp = timeline_demo::frames_per_pixel(&tl);
  const u64 first = timeline_demo::offset_of(tl.rangeStart, tl.viewStart);
  for (u16 i = 0; i < tl.trackCount; ++i) {
    const s16 top = s16(header + i * tl.rowHeight);
    if (top + tl.rowHeight > all.bottom - footer) break;
    Rect name{top, 0, s16(top + tl.rowHeight), s16(tl.nameWidth)};
    // the name cell's two-pixel frame, its name, and the line under the time cell
    GDI_SET_FORE_RGB(g, 0x8888, 0x8888, 0x8888);
    DRW_FRAME_RECT(g, &name);
    Rect inner{s16(name.top + 1), s16(name.left + 1), s16(name.bottom - 1), s16(name.right - 1)};
    DRW_FRAME_RECT(g, &inner);
    DRW_STRING_BOX(g, tl.tracks[i].name, name, 0);
    DRW_MOVETO(g, s16(tl.nameWidth), s16(top + tl.rowHeight - 1));
    DRW_LINETO(g, s16(all.right - 1), s16(top + tl.rowHeight - 1));
    Rect cell{top, s16(tl.nameWidth), s16(top + tl.rowHeight - 1), all.right};
    GDI_SET_FORE_RGB(g, 0xEEEE, 0xEEEE, 0xEEEE);
    DRW_PAINT_RECT(g, &cell);
    timeline_demo::draw_events(g, cell, events[i], first, tl.visibleSpan, fpp, u16(20000 + (i * 7919) % 40000));
  }
  // the two-line scale, header and footer
  const u32 step = 22500;
  GDI_SET_FORE_RGB(g, 0, 0, 0);
  for (u32 p = 0; p < 6; ++p) {
    const s16 x = s16(tl.nameWidth + (u64(p) * step + (step - first % step) % step) / fpp);
    QXT_TIME t = tl.viewStart;
    QXT_ADD_FRAMES(&t, u32(p * step));
    Str255 time, date;
    QXT_TO_FORMAT_STRING(&t, reinterpret_cast<ConstStringPtr>("\x0B" "HH:MM:SS:FF"), time);
    QXT_TO_FORMAT_STRING(&t, reinterpret_cast<ConstStringPtr>("\x0A" "dd-mm-yyyy"), date);
    for (s16 y : {s16(header - 3), s16(all.bottom - footer + 3)}) {
      DRW_MOVETO(g, x, y);
      DRW_LINETO(g, x, s16(y + (y < header ? -6 : 6)));
      DRW_MOVETO(g, s16(x + 4), s16(y < header ? y - 2 : y + 9));
      DRW_STRING(g, time);
    }
    if (p == 0) {
      DRW_MOVETO(g, s16(x + 4), s16(header - 15));
      DRW_STRING(g, date);
    }
  }
  GDI_SET_FORE_RGB(g, 65535, 0, 0);
  DRW_MOVETO(g, s16(tl.nameWidth + 200), header);
  DRW_LINETO(g, s16(tl.nameWidth + 200), s16(all.bottom - footer));
  GDI_LEAVE(g, &save);
}

void report(const Side &ours, const Side &ref, int frames) {
  auto line = [&](const char *who, const Side &s) {
    if (s.wall.empty()) return;
    const bench::Stats w = bench::Summary(s.wall), c = bench::Summary(s.cpu);
    std::printf("  %-6s %8.1f frames/s (median %.3f ms a frame, spread %.3f..%.3f ms), CPU median %.3f ms a frame\n",
                who, w.median > 0 ? 1000.0 / w.median : 0, w.median, w.min, w.max, c.median);
  };
  std::printf("scrolling redraw, %d frames a round\n", frames);
  line("ours", ours);
  line("floor", ref);
  if (!ours.wall.empty() && !ref.wall.empty()) {
    std::printf("  ");
    bench::PrintPairRatios("floor", ref.wall, "ours", ours.wall);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 11, frames = 50;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--frames" && i + 1 < argc) frames = std::max(1, std::atoi(argv[++i]));
    else if (a == "--side" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--frames N] [--side ours|ref]\n", argv[0]);
      return 2;
    }
  }
  const bool runOurs = only != "ref", runRef = only != "ours";
  Env env;
  if (!env.Start()) {
    std::fprintf(stderr, "timeline_redraw_bench: no window\n");
    return 1;
  }
  timeline_demo::Owner owner;
  if (!owner.Build(env.window, 1, kN_TIMELINE_FLAG_SELECT | kN_TIMELINE_FLAG_HZOOM | kN_TIMELINE_FLAG_ROW_LINES, kTracks,
                   kEventsPerTrack)) {
    std::fprintf(stderr, "timeline_redraw_bench: the timeline does not build\n");
    return 1;
  }
  N_TIMELINE *tl = &owner.tl_;
  u16 rowHeight = kRowHeight;
  N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_ROW_HEIGHT, &rowHeight, 1);
  N_ROWVIEW &rv = tl->rv;
  QX_GDI floor{};
  const Rect area = rv.elementRect;
  if (!GDI_NEW(&floor, u16(area.right - area.left), u16(area.bottom - area.top), kQX_GDI_FORMAT_32BIT, 0)) {
    std::fprintf(stderr, "timeline_redraw_bench: no memory for the floor's offscreen\n");
    return 1;
  }
  QX_GDI *view = &env.window->view->gdi;
  std::printf("%u tracks, %u events, %u rows shown, list %d x %d pixels, %d rounds, sides alternating, %s\n", kTracks,
              unsigned(kTracks * kEventsPerTrack), unsigned(rv.visibleRows), area.right - area.left,
              area.bottom - area.top, rounds, bench::LoadText().c_str());
  Side ours, ref;
  int status = 0;
  const u32 step = tl->visibleSpan / 50;
  for (int r = 0; r < rounds; ++r) {
    auto run_ours = [&] {
      const QXT_TIME from = tl->rangeStart;
      N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &from, 0);
      const u32 drawn = owner.drawnTracks;
      const double w = now_ms(), c = cpu_ms();
      for (int f = 0; f < frames; ++f) {
        QXT_TIME t = tl->viewStart;
        QXT_ADD_FRAMES(&t, step);
        N_TIMELINE_SET_PROPERTY(tl, kN_TIMELINE_PROP_VIEW_START, &t, 1);
        _N_RV_COPY_GDI_TO_VIEW(&rv);
      }
      ours.wall.push_back((now_ms() - w) / frames);
      ours.cpu.push_back((cpu_ms() - c) / frames);
      if (owner.drawnTracks - drawn < u32(frames) * std::min<u32>(rv.visibleRows, tl->visibleTrackCount)) {
        std::fprintf(stderr, "timeline_redraw_bench: round %d: tracks were not drawn\n", r + 1);
        status = 1;
      }
    };
    auto run_ref = [&] {
      QXT_TIME saved = tl->viewStart;
      tl->viewStart = tl->rangeStart;
      const double w = now_ms(), c = cpu_ms();
      for (int f = 0; f < frames; ++f) {
        QXT_ADD_FRAMES(&tl->viewStart, step);
        draw_floor(&floor, *tl, owner.events_, area, s16(rv.headerHeight), s16(rv.footerHeight));
        QX_GDI_SAVE save;
        GDI_ENTER(view, &save);
        const Rect all{0, 0, s16(area.bottom - area.top), s16(area.right - area.left)};
        GDI_COPYBITS_EXTENDED(&floor, nullptr, view, all, area, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
        GDI_LEAVE(view, &save);
      }
      ref.wall.push_back((now_ms() - w) / frames);
      ref.cpu.push_back((cpu_ms() - c) / frames);
      tl->viewStart = saved;
    };
    const bool oursFirst = bench::OursFirst(r);
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0) == oursFirst) {
        if (runOurs) run_ours();
      } else if (runRef) {
        run_ref();
      }
    }
  }
  report(ours, ref, frames);
  GDI_DISPOSE(&floor);
  owner.Dispose();
  env.Stop();
  return status;
}
