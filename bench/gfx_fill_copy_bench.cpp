// bench-layer: gui
// Filling and copying a 1920 x 1080 32-bit offscreen through the drawing layer
// (DRW_PAINT_RECT, GDI_COPYBITS_EXTENDED), next to memset and memcpy of the same bytes in
// the same run. The sides alternate, the first one swapping each round; medians, spread and
// CPU time are printed, and the ratio of each round's pair, the reference's time over ours
// (above 1: faster than the reference), with its spread and the load. Every round checks
// that each side did the work (every pixel of the fill has its colour, the copy equals its
// source), and the checks read both sides' buffers alike, so each side starts its next round
// from the same cache state; the reference's buffers are offscreens made the same way, on
// the same kind of pages. The timed part is the call alone.
//   gfx_fill_copy_bench [--rounds N] [--side ours|ref]   (--side: that side alone)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qx_draw.h"
#include "qx_gdi_pixels.h"

namespace {

constexpr u16 kW = 1920, kH = 1080;

double now_ms() { return bench::NowMs(); }
double cpu_ms() { return bench::CpuMs(); }

struct Side {
  std::vector<double> wall, cpu;
  void add(double w, double c) { wall.push_back(w), cpu.push_back(c); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F> void timed(Side &s, F f) {
  double w = now_ms(), c = cpu_ms();
  f();
  s.add(now_ms() - w, cpu_ms() - c);
}

// Every pixel of the offscreen is `pixel` (its row padding aside).
bool all_pixels(QX_GDI *g, u32 pixel) {
  for (u16 y = 0; y < kH; ++y) {
    const u8 *row = GDI_GET_BASE_OF_SCANLINE(g, y);
    for (u16 x = 0; x < kW; ++x)
      if (std::memcmp(row + 4 * size_t(x), &pixel, 4) != 0) return false;
  }
  return true;
}

bool same_pixels(QX_GDI *a, QX_GDI *b) {
  for (u16 y = 0; y < kH; ++y)
    if (std::memcmp(GDI_GET_BASE_OF_SCANLINE(a, y), GDI_GET_BASE_OF_SCANLINE(b, y), size_t(kW) * 4) != 0) return false;
  return true;
}

// Every byte of the reference's frame is `value`: read pixel by pixel like all_pixels.
bool all_bytes(const u8 *p, size_t bytes, u8 value) {
  const u32 word = u32(value) * 0x01010101u;
  for (size_t i = 0; i + 4 <= bytes; i += 4)
    if (std::memcmp(p + i, &word, 4) != 0) return false;
  return true;
}

void report(const char *what, const Side &ours, const Side &ref, const char *refName, double bytes) {
  auto mibps = [bytes](double ms) { return ms > 0 ? bytes / (1024.0 * 1024.0) / (ms / 1e3) : 0; };
  auto line = [&](const char *who, const Side &s) {
    if (s.wall.empty()) return;
    double m = median(s.wall);
    std::printf("  %-8s median %7.3f ms (%6.0f MiB/s), spread %.3f..%.3f ms, CPU median %.3f ms\n", who, m, mibps(m),
                *std::min_element(s.wall.begin(), s.wall.end()), *std::max_element(s.wall.begin(), s.wall.end()),
                median(s.cpu));
  };
  std::printf("%s\n", what);
  line("ours", ours);
  line(refName, ref);
  if (!ours.wall.empty() && !ref.wall.empty()) {
    std::printf("  ");
    bench::PrintPairRatios(refName, ref.wall, "ours", ours.wall);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 21;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--side" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--side ours|ref]\n", argv[0]);
      return 2;
    }
  }
  bool runOurs = only != "ref", runRef = only != "ours";
  QX_GDI src{}, dst{}, refSrc{}, refDst{};
  for (QX_GDI *g : {&src, &dst, &refSrc, &refDst})
    if (!GDI_NEW(g, kW, kH, kQX_GDI_FORMAT_32BIT, 0)) {
      std::fprintf(stderr, "gfx_fill_copy_bench: no memory for four %ux%u offscreens\n", kW, kH);
      return 1;
    }
  const size_t bytes = size_t(GDI_GET_ROWBYTES(&dst)) * kH;
  std::printf("1920 x 1080, 32 bits: %zu bytes a frame (row bytes %u), %d rounds, sides alternating, %s\n", bytes,
              GDI_GET_ROWBYTES(&dst), rounds, bench::LoadText().c_str());
  u8 *const a = GDI_GET_BASE(&refSrc), *const b = GDI_GET_BASE(&refDst);
  Side fillOurs, fillRef, copyOurs, copyRef;
  const Rect all{0, 0, s16(kH), s16(kW)};
  QX_GDI_SAVE save;
  // Sources of their own pattern, so that a copy that did nothing is seen.
  for (u16 y = 0; y < kH; ++y) {
    u8 *row = GDI_GET_BASE_OF_SCANLINE(&src, y);
    for (size_t x = 0; x < size_t(kW) * 4; ++x) row[x] = u8(x * 7 + y);
  }
  std::memcpy(a, GDI_GET_BASE(&src), bytes);
  int status = 0;
  for (int r = 0; r < rounds; ++r) {
    u16 level = u16((r & 1) ? 0xFFFF : 0x4040);
    auto fill_ours = [&] {
      timed(fillOurs, [&] {
        GDI_ENTER(&dst, &save);
        GDI_SET_FORE_RGB(&dst, level, level, level);
        DRW_PAINT_RECT(&dst, &all);
        GDI_LEAVE(&dst, &save);
      });
      const u8 *p = GDI_GET_BASE(&dst);
      u32 first;
      std::memcpy(&first, p, 4);
      if (p[1] != u8(level >> 8) || !all_pixels(&dst, first)) {
        std::fprintf(stderr, "gfx_fill_copy_bench: round %d: the fill left pixels unpainted\n", r + 1);
        status = 1;
      }
    };
    auto copy_ours = [&] {
      timed(copyOurs, [&] {
        GDI_ENTER(&dst, &save);
        GDI_COPYBITS_EXTENDED(&src, nullptr, &dst, all, all, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
        GDI_LEAVE(&dst, &save);
      });
      if (!same_pixels(&src, &dst)) {
        std::fprintf(stderr, "gfx_fill_copy_bench: round %d: the copy differs from its source\n", r + 1);
        status = 1;
      }
    };
    // The reference mirrors our side: it fills b, then copies a source of the same pattern
    // (a) over it.
    auto fill_ref = [&] {
      timed(fillRef, [&] { std::memset(b, level >> 8, bytes); });
      if (!all_bytes(b, bytes, u8(level >> 8))) {
        std::fprintf(stderr, "gfx_fill_copy_bench: round %d: memset left bytes unset\n", r + 1);
        status = 1;
      }
    };
    auto copy_ref = [&] {
      timed(copyRef, [&] { std::memcpy(b, a, bytes); });
      if (std::memcmp(a, b, bytes) != 0) {
        std::fprintf(stderr, "gfx_fill_copy_bench: round %d: memcpy's copy differs\n", r + 1);
        status = 1;
      }
    };
    const bool oursFirst = bench::OursFirst(r);
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0) == oursFirst) {
        if (runOurs) fill_ours();
      } else if (runRef) {
        fill_ref();
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0) == oursFirst) {
        if (runOurs) copy_ours();
      } else if (runRef) {
        copy_ref();
      }
    }
  }
  report("fill (DRW_PAINT_RECT / memset)", fillOurs, fillRef, "memset", double(bytes));
  report("copy (GDI_COPYBITS_EXTENDED / memcpy)", copyOurs, copyRef, "memcpy", double(bytes));
  for (QX_GDI *g : {&src, &dst, &refSrc, &refDst}) GDI_DISPOSE(g);
  return status;
}
