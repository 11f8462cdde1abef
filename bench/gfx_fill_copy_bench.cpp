// bench-layer: gui
// Filling and copying a 1920 x 1080 32-bit offscreen through the drawing layer
// (DRW_PAINT_RECT, GDI_COPYBITS_EXTENDED), next to memset and memcpy of the same bytes in
// the same run. The sides alternate (A B A B); medians, spread and CPU time are printed, and
// the ratio is the reference's time over ours (above 1: faster than the reference).
//   gfx_fill_copy_bench [--rounds N] [--only ours|ref]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qx_draw.h"
#include "qx_gdi_pixels.h"

namespace {

constexpr u16 kW = 1920, kH = 1080;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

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
  if (!ours.wall.empty() && !ref.wall.empty())
    std::printf("  ratio %s/ours %.2f\n", refName, median(ref.wall) / median(ours.wall));
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 21;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only ours|ref]\n", argv[0]);
      return 2;
    }
  }
  bool runOurs = only != "ref", runRef = only != "ours";
  QX_GDI src{}, dst{};
  if (!GDI_NEW(&src, kW, kH, kQX_GDI_FORMAT_32BIT, 0) || !GDI_NEW(&dst, kW, kH, kQX_GDI_FORMAT_32BIT, 0)) {
    std::fprintf(stderr, "gfx_fill_copy_bench: no memory for two %ux%u offscreens\n", kW, kH);
    return 1;
  }
  const size_t bytes = size_t(GDI_GET_ROWBYTES(&dst)) * kH;
  std::printf("1920 x 1080, 32 bits: %zu bytes a frame (row bytes %u), %d rounds, sides alternating\n", bytes,
              GDI_GET_ROWBYTES(&dst), rounds);
  std::vector<u8> a(bytes, 1), b(bytes, 2);
  Side fillOurs, fillRef, copyOurs, copyRef;
  const Rect all{0, 0, s16(kH), s16(kW)};
  QX_GDI_SAVE save;
  for (int r = 0; r < rounds; ++r) {
    u16 level = u16((r & 1) ? 0xFFFF : 0x4040);
    if (runOurs) {
      timed(fillOurs, [&] {
        GDI_ENTER(&dst, &save);
        GDI_SET_FORE_RGB(&dst, level, level, level);
        DRW_PAINT_RECT(&dst, &all);
        GDI_LEAVE(&dst, &save);
      });
    }
    if (runRef) timed(fillRef, [&] { std::memset(a.data(), level >> 8, bytes); });
    if (runOurs) {
      timed(copyOurs, [&] {
        GDI_ENTER(&dst, &save);
        GDI_COPYBITS_EXTENDED(&src, nullptr, &dst, all, all, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
        GDI_LEAVE(&dst, &save);
      });
    }
    if (runRef) timed(copyRef, [&] { std::memcpy(b.data(), a.data(), bytes); });
  }
  report("fill (DRW_PAINT_RECT / memset)", fillOurs, fillRef, "memset", double(bytes));
  report("copy (GDI_COPYBITS_EXTENDED / memcpy)", copyOurs, copyRef, "memcpy", double(bytes));
  // Keep the reference buffers observable so the copies are not optimised away.
  std::printf("(check %u %u)\n", unsigned(a[bytes / 2]), unsigned(b[bytes / 3]));
  GDI_DISPOSE(&src);
  GDI_DISPOSE(&dst);
  return 0;
}
