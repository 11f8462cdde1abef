// bench-layer: app
// The rows a monitor window draws from a long task list: a page of 40 rows asked in turn, as the
// row view asks them for its cells, at the top of a list of 10,000 tasks, in its middle and at its
// bottom, each frame after a task came and one went; and while the view scrolls down through the
// whole list a row at a time. The figures that matter are each frame's time over the top frame's:
// 1 when a row costs the same wherever it stands (a walk from the first task for each row makes
// it grow with the depth; the walk once a frame to the page after a change is what is left).
// Medians of several rounds, the depths in turn.
//   rln_task_rows_bench [tasks, default 10000] [rounds, default 9]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "vexa_rln.h"

namespace {

constexpr size_t kPage = 40;

constexpr int kFrames = 2000;

// A page of rows from `first`, the serials summed into *sink.
void Page(RLN_TASK_LIST &tasks, size_t first, u64 *sink) {
  for (size_t r = first; r < first + kPage; ++r) *sink += tasks.at_row(r)->serial;
}

// Nanoseconds a frame: a new task at the end and the oldest gone, as a drop and the expiry
// change the list between two redraws, then the page from `first` drawn again.
double FrameNs(RLN_TASK_LIST &tasks, size_t first, u64 *sink) {
  const double t0 = bench::NowMs();
  for (int k = 0; k < kFrames; ++k) {
    tasks.erase(tasks.begin());
    tasks.push_back(RLN_TASK{});
    Page(tasks, first, sink);
  }
  return (bench::NowMs() - t0) * 1e6 / kFrames;
}

}  // namespace

int main(int argc, char **argv) {
  const size_t n = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (n < kPage || rounds < 1) {
    std::fprintf(stderr, "usage: rln_task_rows_bench [tasks >= %zu] [rounds >= 1]\n", kPage);
    return 2;
  }
  RLN_TASK_LIST tasks;
  for (size_t k = 0; k < n; ++k) tasks.push_back(RLN_TASK{});
  u64 sink = 0;
  std::vector<double> top, middle, bottom, scroll;
  for (int round = 0; round < rounds; ++round) {
    // The three depths in a turning order, so none always follows the same one.
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: top.push_back(FrameNs(tasks, 0, &sink)); break;
        case 1: middle.push_back(FrameNs(tasks, n / 2, &sink)); break;
        default: bottom.push_back(FrameNs(tasks, n - kPage, &sink)); break;
      }
    }
    const double t0 = bench::NowMs();
    for (size_t first = 0; first + kPage <= n; ++first) Page(tasks, first, &sink);
    scroll.push_back((bench::NowMs() - t0) * 1e6 / double(n - kPage + 1));
  }
  const bench::Stats t = bench::Summary(top), m = bench::Summary(middle), b = bench::Summary(bottom),
                     s = bench::Summary(scroll);
  std::printf("a page of %zu rows of a %zu-task list, %d rounds (checksum %llu)\n", kPage, n, rounds,
              static_cast<unsigned long long>(sink % 1000));
  std::printf("  a frame at the top:    median %10.0f ns (%.0f-%.0f)\n", t.median, t.min, t.max);
  std::printf("  a frame in the middle: median %10.0f ns (%.0f-%.0f)\n", m.median, m.min, m.max);
  std::printf("  a frame at the bottom: median %10.0f ns (%.0f-%.0f)\n", b.median, b.min, b.max);
  std::printf("  scrolling a row at a time through the list: median %10.0f ns a page (%.0f-%.0f)\n", s.median,
              s.min, s.max);
  std::printf("ratio (the bottom frame's time / the top frame's; 1: a row costs the same at any depth): %.2f; "
              "the middle's / the top's: %.2f, %s\n",
              t.median > 0 ? b.median / t.median : 0.0, t.median > 0 ? m.median / t.median : 0.0,
              bench::LoadText().c_str());
  return 0;
}
